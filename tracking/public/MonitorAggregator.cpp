#include "MonitorAggregator.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <typeinfo>
#include <utility>

#include "KqLog.h"
#include "KqLogBuilder.h"
#include "KqProperties.h"
#include "KqSingleton.h"
#include "KqThreadLoops.h"
#include "MonitorJson.h"
#include "SdkContext.h"
#include "SdkFlags.h"

namespace {

using Util::Log::DebugLog;

constexpr int32_t kRealTimeEventId = 6699;

template <typename Task>
void PostToApiLoop(Task&& task) {
  Kq::Thread::KqThreadLoop* loop = WorkLoopHolder::Instance()->Api();
  if (loop && loop->started) PostCallable(loop, std::forward<Task>(task));
}
// The same for the task make() returns: the task's texts are copied once,
// straight into the queue.
template <typename Make>
void PostMadeToApiLoop(Make&& make) {
  Kq::Thread::KqThreadLoop* loop = WorkLoopHolder::Instance()->Api();
  if (loop && loop->started) PostMade(loop, std::forward<Make>(make));
}

Json::Value MetaJson() {
  Json::Value meta(Json::objectValue);
  for (const auto& [key, value] : BuildUploadMeta()) meta[key] = Json::Value(value.data(), value.data() + value.size());
  return meta;
}

// The key's pairs but the day become record properties.
std::shared_ptr<KqEvent> RecordEvent(int32_t eventId, const KqDimensionValueSet& key) {
  auto record = std::make_shared<KqEvent>();
  record->eventId = eventId;
  for (const auto& [name, value] : key.values)
    if (name != "commitDay") record->properties.emplace(name, value);
  return record;
}

// The local date of a wall-clock time, "%04d-%02d-%02d". Commits come many
// to a second, so the last second's date is kept per thread.
std::string LocalDay(int64_t ms) {
  thread_local std::time_t lastSecond = -1;
  thread_local std::string lastDay;
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  if (seconds != lastSecond || lastDay.empty()) {
    std::tm local{};
    localtime_r(&seconds, &local);
    char day[32];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    lastDay = day;
    lastSecond = seconds;
  }
  return lastDay;
}

// DimensionValueSet::EventId without the copy it would need to insert an
// empty "EVENTID" into a key that lacks one.
int32_t KeyEventId(const DimensionValueSet& key) {
  if (key.values.empty()) return 0;
  const auto id = key.values.find("EVENTID");
  if (id == key.values.end() || id->second.empty()) return 0;
  return static_cast<int32_t>(std::strtol(id->second.c_str(), nullptr, 10));
}

// The commits' events are nearly always of the kind itself, which a type
// comparison settles before the cast's search.
template <typename Kind>
Kind* KindOf(Event& event) {
  if (typeid(event) == typeid(Kind)) return static_cast<Kind*>(&event);
  return dynamic_cast<Kind*>(&event);
}

}  // namespace

AppMonitorAggregator* AppMonitorAggregator::Instance() {
  static AppMonitorAggregator* instance = new AppMonitorAggregator();
  return instance;
}

KqDimensionValueSet AppMonitorAggregator::MakeKey(int32_t eventId, const std::string& access,
                                                  const std::string& accessSubtype) {
  KqDimensionValueSet key;
  key.Add("EVENTID", std::to_string(eventId));
  key.Add("ACCESS", access);
  key.Add("ACCESS_SUBTYPE", accessSubtype);
  key.Add("commitDay", LocalDay(KqPC::LocalTimeMs()));
  return key;
}

std::shared_ptr<Event> AppMonitorAggregator::GetEvent(const KqDimensionValueSet& key, const std::string& module,
                                                      const std::string& monitorPoint, const std::string& arg,
                                                      int32_t kind) {
  std::lock_guard<std::mutex> guard(lock_);
  if (module.empty() || monitorPoint.empty()) return {};
  auto entry = entries_.find(key);
  if (entry == entries_.end()) entry = entries_.emplace(key, std::make_shared<MetricValueSet>()).first;
  else if (!entry->second) entry->second = std::make_shared<MetricValueSet>();
  return entry->second->GetEvent(KeyEventId(key), module, monitorPoint, arg, kind);
}

int32_t* AppMonitorAggregator::CountOf(int32_t eventId) {
  switch (eventId) {
    case 65501: return &alarmCommits_;
    case 65502: return &counterCommits_;
    case 65503: return &statCommits_;
    default: return nullptr;
  }
}

int32_t AppMonitorAggregator::CommitCount(int32_t eventId) {
  std::lock_guard<std::mutex> guard(lock_);
  const int32_t* count = CountOf(eventId);
  return count ? *count : 0;
}

TakenEvents AppMonitorAggregator::TakeEvents(int32_t eventId) {
  std::lock_guard<std::mutex> guard(lock_);
  TakenEvents taken;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (KeyEventId(entry->first) != eventId) {
      ++entry;
      continue;
    }
    if (lastKey_ && entry == lastEntry_) lastKey_ = nullptr;
    // The entry goes: its key moves into the taken map instead of a copy.
    auto node = entries_.extract(entry++);
    // A set held by the store alone hands its events over as they are.
    if (node.mapped())
      taken.emplace(std::move(node.key()),
                    node.mapped().use_count() == 1 ? node.mapped()->TakeEvents() : node.mapped()->Events());
    else DebugLog()->Log(1, "error:getUploadEvent utDimensionValues \n");
  }
  if (int32_t* count = CountOf(eventId)) *count = 0;
  return taken;
}

void AppMonitorAggregator::Flush(int32_t eventId) { BatchRecordWriter(TakeEvents(eventId)); }

void AppMonitorAggregator::FlushAll() {
  for (const EventType& type : EventTypes::Instance()->List()) BatchRecordWriter(TakeEvents(type.eventId));
}

void AppMonitorAggregator::PostFlushAll() {
  PostToApiLoop([] { AppMonitorAggregator::Instance()->FlushAll(); });
}

// The commit counts share the store's lock: the flush at shutdown and the
// timer's flush may come from other threads than the commits.
bool AppMonitorAggregator::CountCommitLocked(const EventType* type) {
  if (!type) return false;
  int32_t* count = CountOf(type->eventId);
  return count && ++*count >= type->flushThreshold;
}

void AppMonitorAggregator::CountCommit(int32_t eventId) {
  const EventType* type = EventTypes::Instance()->ForEventId(eventId);
  bool flush = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    flush = CountCommitLocked(type);
  }
  if (flush) Flush(type->eventId);
}

// The key of a commit: the same as MakeKey's, kept per thread and made anew
// only when the kind, the access texts or the local day change. Within one
// second of the wall clock the day cannot change, so the day's text is only
// looked at when the second does.
const KqDimensionValueSet& AppMonitorAggregator::CommitKey(int32_t eventId, const std::string& access,
                                                           const std::string& accessSubtype, int64_t ms,
                                                           uint64_t* version) {
  static std::atomic<uint64_t> versions{0};
  struct Held {
    int32_t eventId = 0;
    int64_t second = 0;
    uint64_t version = 0;  // 0: nothing held yet
    std::string day;
    std::string access;
    std::string accessSubtype;
    KqDimensionValueSet key;
  };
  thread_local Held held[3];
  Held& slot = held[static_cast<uint32_t>(eventId) % 3];
  const int64_t second = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  const bool sameKind = slot.version != 0 && slot.eventId == eventId && slot.access == access &&
                        slot.accessSubtype == accessSubtype;
  if (!sameKind || slot.second != second) {
    std::string day = LocalDay(ms);
    if (!sameKind || slot.day != day) {
      slot.key = KqDimensionValueSet();
      slot.key.Add("EVENTID", std::to_string(eventId));
      slot.key.Add("ACCESS", access);
      slot.key.Add("ACCESS_SUBTYPE", accessSubtype);
      slot.key.Add("commitDay", day);
      slot.eventId = eventId;
      slot.access = access;
      slot.accessSubtype = accessSubtype;
      slot.day = std::move(day);
      slot.version = ++versions;
    }
    slot.second = second;
  }
  *version = slot.version;
  return slot.key;
}

MetricValueSet* AppMonitorAggregator::CommitEntry(const KqDimensionValueSet& key, uint64_t version) {
  if (lastKey_ != &key || lastKeyVersion_ != version) {
    auto entry = entries_.find(key);
    if (entry == entries_.end()) entry = entries_.emplace(key, std::make_shared<MetricValueSet>()).first;
    lastKey_ = &key;
    lastKeyVersion_ = version;
    lastEntry_ = entry;
  }
  std::shared_ptr<MetricValueSet>& events = lastEntry_->second;
  if (!events) events = std::make_shared<MetricValueSet>();
  return events.get();
}

// One read of the wall clock serves the commit's day and its event's
// second; the event, its count and the kind's count are one hold of the
// lock. The texts are the commit's own: the aggregated event takes them
// over unless the real-time record needs them after it.
template <typename Text, typename Apply>
void AppMonitorAggregator::CommitSimple(int32_t eventId, int32_t kind, Text&& module, Text&& monitorPoint, Text&& arg,
                                        const std::string& access, const std::string& accessSubtype,
                                        const Apply& apply) {
  const int64_t ms = KqPC::LocalTimeMs();
  // UpdateTime's second of ms; one at or before the epoch is read anew there.
  const int64_t second = ms / 1000 > 0 ? ms / 1000 : 0;
  uint64_t version = 0;
  const KqDimensionValueSet& key = CommitKey(eventId, access, accessSubtype, ms, &version);
  const EventType* type = EventTypes::Instance()->ForEventId(eventId);
  const bool realTime = SdkFlags::realTimeDebug.load();
  bool flush = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!module.empty() && !monitorPoint.empty()) {
      MetricValueSet* events = CommitEntry(key, version);
      // The key was made from eventId: its "EVENTID" reads back as that id.
      Event* event = realTime ? events->FindOrMakeEvent(eventId, std::as_const(module), std::as_const(monitorPoint),
                                                        std::as_const(arg), kind)
                              : events->FindOrMakeEvent(eventId, std::forward<Text>(module),
                                                        std::forward<Text>(monitorPoint), std::forward<Text>(arg),
                                                        kind);
      if (event) apply(*event, second);
    }
    // With real-time debugging the commit is counted after its record.
    if (!realTime) flush = CountCommitLocked(type);
  }
  if (realTime) {
    if (std::shared_ptr<Event> single = EventFactory::Instance()->Create(kind)) {
      single->Init(std::to_string(eventId), module, monitorPoint, arg);
      apply(*single, 0);
      RealTimeRecordWriter(key, single);
    }
    CountCommit(eventId);
    return;
  }
  if (flush) Flush(type->eventId);
}

void AppMonitorAggregator::CommitAlarmSuccess(int32_t eventId, const std::string& module,
                                              const std::string& monitorPoint, const std::string& arg,
                                              const std::string& access, const std::string& accessSubtype) {
  CommitSimple<const std::string&>(eventId, kAlarmKind, module, monitorPoint, arg, access, accessSubtype, [](Event& event, int64_t now) {
    if (auto* alarm = KindOf<AlarmEvent>(event)) ++alarm->successCount;
    event.UpdateTime(now);
  });
}

void AppMonitorAggregator::CommitAlarmFailure(int32_t eventId, const std::string& module,
                                              const std::string& monitorPoint, const std::string& arg,
                                              const std::string& errorCode, const std::string& errorMsg,
                                              const std::string& access, const std::string& accessSubtype) {
  CommitSimple<const std::string&>(eventId, kAlarmKind, module, monitorPoint, arg, access, accessSubtype, [&](Event& event, int64_t now) {
    auto* alarm = KindOf<AlarmEvent>(event);
    if (alarm) ++alarm->failCount;
    event.UpdateTime(now);
    if (alarm) alarm->AddError(errorCode, errorMsg);
  });
}

namespace {

struct CounterApply {
  double value;
  void operator()(Event& event, int64_t now) const {
    if (auto* counter = KindOf<CountEvent>(event)) {
      ++counter->count;
      counter->value += value;
    }
    event.UpdateTime(now);
  }
};

}  // namespace

void AppMonitorAggregator::CommitCounter(int32_t eventId, const std::string& module, const std::string& monitorPoint,
                                         const std::string& arg, double value, const std::string& access,
                                         const std::string& accessSubtype) {
  CommitSimple<const std::string&>(eventId, kCounterKind, module, monitorPoint, arg, access, accessSubtype, CounterApply{value});
}

void AppMonitorAggregator::CommitCounter(int32_t eventId, std::string&& module, std::string&& monitorPoint,
                                         std::string&& arg, double value) {
  static const std::string kNone;
  CommitSimple<std::string>(eventId, kCounterKind, std::move(module), std::move(monitorPoint), std::move(arg), kNone,
                            kNone, CounterApply{value});
}

void AppMonitorAggregator::CommitStat(int32_t eventId, const std::string& module, const std::string& monitorPoint,
                                      DimensionValueSet dimensionValues, MeasureValueSet measureValues,
                                      const std::string& access, const std::string& accessSubtype) {
  const std::shared_ptr<Metric> metric = MetricRepository::Instance()->GetMetric(module, monitorPoint);
  if (!metric) return;
  metric->dimensions.FillDefaults(dimensionValues);
  metric->measures.FillDefaults(measureValues);
  uint64_t version = 0;
  const KqDimensionValueSet& key = CommitKey(eventId, access, accessSubtype, KqPC::LocalTimeMs(), &version);
  const bool realTime = SdkFlags::realTimeDebug.load();
  std::shared_ptr<Event> shared;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Event* event = module.empty() || monitorPoint.empty()
                       ? nullptr
                       : CommitEntry(key, version)->FindOrMakeEvent(eventId, module, monitorPoint, "", kStatKind);
    if (auto* stat = dynamic_cast<StatEvent*>(event)) stat->Commit(dimensionValues, measureValues);
    // The real-time record gets the shared event itself, found again.
    if (event && realTime) shared = lastEntry_->second->GetEvent(eventId, module, monitorPoint, "", kStatKind);
  }
  if (shared) RealTimeRecordWriter(key, shared);
  CountCommit(eventId);
}

namespace {

// The alarm and counter tasks' frame: both texts must be non-empty, a
// commit that finds the SDK not initialised is discarded with its line, and
// an exception is reported in the debug log without stopping the loop.
template <typename Commit>
void RunChecked(const std::string& module, const std::string& monitorPoint, const char* discardLine,
                const Commit& commit) {
  try {
    if (module.empty() || monitorPoint.empty()) {
      DebugLog()->Log(1, "appmonitor:module & monitorPoint must not null \n");
      return;
    }
    if (AppMonitor::Instance()->SdkInit()) commit();
    else DebugLog()->Log(1, "%s", discardLine);
  } catch (const std::exception& error) {
    DebugLog()->Log(1, "commit exception: %s\n", error.what());
  }
}

int32_t EventIdOf(int32_t kind) { return EventTypes::Instance()->ForKind(kind)->eventId; }

}  // namespace

void PostAlarmSuccess(const std::string& module, const std::string& monitorPoint, const std::string& arg) {
  PostToApiLoop([module, monitorPoint, arg] {
    RunChecked(module, monitorPoint, "appmonitor:log discard ! \n", [&] {
      AppMonitorAggregator::Instance()->CommitAlarmSuccess(EventIdOf(kAlarmKind), module, monitorPoint, arg);
    });
  });
}

void PostAlarmFailure(const std::string& module, const std::string& monitorPoint, const std::string& arg,
                      const std::string& errorCode, const std::string& errorMsg) {
  PostToApiLoop([module, monitorPoint, arg, errorCode, errorMsg] {
    RunChecked(module, monitorPoint, "log discard !", [&] {
      AppMonitorAggregator::Instance()->CommitAlarmFailure(EventIdOf(kAlarmKind), module, monitorPoint, arg,
                                                           errorCode, errorMsg);
    });
  });
}

// The task's texts go on into the aggregated event: the task ends with the
// commit.
void PostCounter(std::string_view module, std::string_view monitorPoint, double value, std::string_view arg) {
  PostMadeToApiLoop([&] {
    return [module = std::string(module), monitorPoint = std::string(monitorPoint), value,
            arg = std::string(arg)]() mutable {
      RunChecked(module, monitorPoint, "appmonitor:log discard ! \n", [&] {
        if (Util::Log::DebugLogPasses(1))
          DebugLog()->Log(1, "appmonitor:commitCount:module[%s],monitorPoint[%s],value[%f]\n", module.c_str(),
                          monitorPoint.c_str(), value);
        AppMonitorAggregator::Instance()->CommitCounter(EventIdOf(kCounterKind), std::move(module),
                                                        std::move(monitorPoint), std::move(arg), value);
      });
    };
  });
}

void PostStat(const std::string& module, const std::string& monitorPoint, const DimensionValueSet& dimensionValues,
              const MeasureValueSet& measureValues) {
  PostToApiLoop([module, monitorPoint, dimensionValues, measureValues] {
    const EventType* type = EventTypes::Instance()->ForKind(kStatKind);
    const bool init = AppMonitor::Instance()->SdkInit();
    if (init && type->isOpen()) {
      AppMonitorAggregator::Instance()->CommitStat(type->eventId, module, monitorPoint, dimensionValues,
                                                   measureValues);
    } else {
      std::cout << "log discard. sdkInit = " << (init ? 1 : 0) << " statEventType->isOpen() "
                << (type->isOpen() ? 1 : 0) << std::endl;
    }
  });
}

KqPC::PropertyMap BuildUploadMeta() {
  static std::once_flag filled;
  static KqPC::PropertyMap meta;
  std::call_once(filled, [] {
    for (const char* key : {"pt", "pid", "bid", "bv", "hv"}) meta.emplace(key, "");
    SdkContext* context = SdkContext::Instance();
    auto guard = context->Lock();
    meta.emplace("sdk-version", context->sdkVersion);
  });
  return meta;
}

// Both writers build the body as one tree ("meta" an object, "arg" its own
// JSON text as a string) and write it once; nothing edits the written text,
// so any module, point, page or argument comes back as it was committed.
void RealTimeRecordWriter(KqDimensionValueSet key, const std::shared_ptr<Event>& event) {
  if (!event) return;
  const int32_t eventId = key.EventId();
  const EventType* type = EventTypes::Instance()->ForEventId(eventId);
  if (!type) return;
  std::shared_ptr<KqEvent> record = RecordEvent(kRealTimeEventId, key);
  Json::Value document(Json::objectValue);
  document[Json::StaticString("meta")] = MetaJson();
  document[Json::StaticString("_event_id")] = Json::Value(eventId);
  document[Json::StaticString("data")] = Json::Value(Json::arrayValue);
  document[Json::StaticString("data")].append(event->ToJson());
  record->properties.emplace(type->DataKey(), WriteCompactJson(document));
  const auto id = record->properties.find("EVENTID");
  if (id != record->properties.end()) id->second = std::to_string(kRealTimeEventId);
  CommitKqEvent(record);
}

void BatchRecordWriter(TakenEvents taken) {
  for (auto& [entryKey, events] : taken) {
    if (events.empty()) continue;
    KqDimensionValueSet key = entryKey;
    const int32_t eventId = key.EventId();
    if (eventId <= 0) continue;
    const EventType* type = EventTypes::Instance()->ForEventId(eventId);
    if (!type) continue;
    std::shared_ptr<KqEvent> record = RecordEvent(eventId, key);
    Json::Value document(Json::objectValue);
    document[Json::StaticString("meta")] = MetaJson();
    Json::Value& data = document[Json::StaticString("data")] = Json::Value(Json::arrayValue);
    std::string pages, points;
    for (size_t i = 0; i < events.size(); ++i) {
      data.append(events[i]->ToJson());
      if (i) {
        pages += ',';
        points += ',';
      }
      pages += events[i]->page;
      points += events[i]->monitorPoint;
    }
    record->properties.emplace(type->DataKey(), WriteCompactJson(document));
    record->properties.emplace("ARG1", pages);
    record->properties.emplace("ARG2", points);
    record->arg1 = pages;
    record->arg2 = points;
    CommitKqEvent(record);
  }
}

void CommitKqEvent(const std::shared_ptr<KqEvent>& event) {
  if (!event) return;
  KqBaseBuilder builder;
  builder.SetProperty("EVENTID", std::to_string(event->eventId));
  builder.SetProperty("PAGE", event->page);
  builder.SetProperty("ARG1", event->arg1);
  builder.SetProperty("ARG2", event->arg2);
  builder.SetProperty("ARG3", event->arg3);
  builder.SetProperties(event->properties);
  CommitKqRecord(builder.Properties());
}

void CommitKqRecord(KqPC::PropertyMap properties) {
  ExtendReserves(properties);
  std::string& stamp = properties["RECORD_TIMESTAMP"];
  if (stamp.empty()) stamp = std::to_string(KqPC::LocalTimeMs());
  KqCore::Instance()->Commit(std::move(properties));
}
