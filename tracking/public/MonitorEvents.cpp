/*
 * Holds the state of aggregated app-monitor commits and turns it into string maps and JSON. A
 * MetricValueSet hands out the event a commit is applied to: stat commits with the same metric
 * share one event, while alarm and counter commits get a new one each time. Stat events split
 * further into one StatRecord per set of dimension values, which sums or lists the measures. When
 * a kind is flushed, the set gives its events up and ToJson builds the record body from them.
 * Nothing here locks the events or sets, so callers sharing them must do so, as the aggregator
 * does with its own lock.
 */
#include "MonitorEvents.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <utility>

#include "MonitorJson.h"
#include "SdkContext.h"
#include "SdkText.h"

namespace {

Json::Value Text(const std::string& value) { return Json::Value(value.data(), value.data() + value.size()); }

// "infinity" in code page 936.
const char kInfinity[] = "\xA1\xDE";

// The two ends of the 32-bit integer range stand for an open side and are written as the infinity
// sign; any other bound gets six decimals, so 10 becomes "10.000000". The comparison is exact, so
// an open bound must be given as precisely that number.
std::string LowerLabel(double min) { return min == -2147483648.0 ? std::string("-") + kInfinity : FixedSix(min); }
std::string UpperLabel(double max) { return max == 2147483647.0 ? std::string(kInfinity) : FixedSix(max); }

// The event ids of the alarm, counter and stat kinds, as the uploads spell them.
const char* const AppMonitorEventIds[3] = {"65501", "65502", "65503"};

// The kind is used as an index without a check, so it must be 0, 1 or 2, and the id table must
// keep the order of the kind constants.
int32_t DecimalEventId(int32_t kind) {
  int32_t value = 0;
  const char* text = AppMonitorEventIds[kind];
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

}  // namespace

// to_chars ignores the locale, so the decimal point stays a point: 1.5 gives "1.500000". The
// largest double has 309 digits before the point; with sign, point and six decimals that is 317
// characters, so the buffer is never too small and the result needs no error check.
std::string FixedSix(double value) {
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, result.ptr);
}

// Reads pairs parted by "#L#", with name and value parted by "*F*": "a*F*1#L#b*F*2" gives a=1 and
// b=2. A piece that does not split into exactly two parts is dropped silently, and emplace keeps
// the first value of a repeated name.
KqPC::PropertyMap ParseEventArg(const std::string& text) {
  KqPC::PropertyMap map;
  if (text.empty()) return map;
  for (const std::string& piece : Util::SplitString(text, "#L#")) {
    if (piece.empty()) continue;
    const std::vector<std::string> parts = Util::SplitString(piece, "*F*");
    if (parts.size() == 2) map.emplace(parts[0], parts[1]);
  }
  return map;
}

// The table is indexed by kind, and ForKind and List rely on all three slots being filled here.
EventTypes::EventTypes() {
  kinds_[kAlarmKind] = {DecimalEventId(kAlarmKind), true, 20, "alarmData", "ap_alarm"};
  kinds_[kCounterKind] = {DecimalEventId(kCounterKind), true, 20, "counterData", "ap_counter"};
  kinds_[kStatKind] = {DecimalEventId(kStatKind), true, 20, "statData", "ap_stat"};
}

// The pointer leads into the table itself, so callers neither own nor free it. A kind outside 0 to
// 2 gives null.
const EventType* EventTypes::ForKind(int32_t kind) const {
  return kind >= 0 && kind < 3 ? &kinds_[kind] : nullptr;
}

// An unknown id gives null, which the aggregator takes as "do not count" and the record writers as
// "do not write".
const EventType* EventTypes::ForEventId(int32_t eventId) const {
  for (const EventType& type : kinds_)
    if (type.eventId == eventId) return &type;
  return nullptr;
}

std::vector<EventType> EventTypes::List() const { return {kinds_[0], kinds_[1], kinds_[2]}; }

// stoi throws on text that does not start with a number, so pass the decimal text of an id. The
// begin and end times are not touched here; UpdateTime sets them.
void Event::Init(const std::string& eventIdText, const std::string& pageName, const std::string& point,
                 const std::string& argText) {
  eventId = std::stoi(eventIdText);
  page = pageName;
  monitorPoint = point;
  arg = argText;
}

void Event::Reset() {
  eventId = 0;
  // One above the largest 32-bit second, so the first UpdateTime after a reset lowers begin to its
  // own time, just as end rises from 0.
  begin = 2147483648LL;
  end = 0;
  page.clear();
  monitorPoint.clear();
  arg.clear();
}

// Widens the span from begin to end to take in t, in seconds; zero or less means the current time.
// Both tests must run, since the first time after a reset sets both ends: 100 followed by 90
// leaves begin 90 and end 100.
void Event::UpdateTime(int64_t t) {
  if (t <= 0) t = KqPC::LocalTimeMs() / 1000;
  if (t < begin) begin = t;
  if (t > end) end = t;
}

KqPC::PropertyMap Event::ToStringMap() const {
  KqPC::PropertyMap map{{"page", page},
                        {"monitorPoint", monitorPoint},
                        {"begin", std::to_string(begin)},
                        {"end", std::to_string(end)}};
  // A non-empty argument without a single valid pair still gets its "arg" entry, made from an
  // empty map.
  if (!arg.empty()) map["arg"] = StringMapToJsonText(ParseEventArg(arg));
  return map;
}

// "arg" holds the argument's own JSON text without its line feed: the
// record body nests it as a string, written once, so nothing in it is ever
// edited afterwards.
Json::Value Event::ToJson() const {
  Json::Value object(Json::objectValue);
  object[Json::StaticString("page")] = Text(page);
  object[Json::StaticString("monitorPoint")] = Text(monitorPoint);
  object[Json::StaticString("begin")] = Json::Value(static_cast<Json::Int64>(begin));
  object[Json::StaticString("end")] = Json::Value(static_cast<Json::Int64>(end));
  if (!arg.empty()) {
    std::string text = StringMapToJsonText(ParseEventArg(arg));
    // Drops the closing line feed of the JSON text; the check is needed because pop_back on an
    // empty string is undefined.
    if (!text.empty()) text.pop_back();
    object[Json::StaticString("arg")] = Text(text);
  }
  return object;
}

// Here the value is text with six decimals, while ToJson writes it as a JSON number.
KqPC::PropertyMap CountEvent::ToStringMap() const {
  KqPC::PropertyMap map = Event::ToStringMap();
  map.emplace("count", std::to_string(count));
  map.emplace("value", FixedSix(value));
  return map;
}

Json::Value CountEvent::ToJson() const {
  Json::Value object = Event::ToJson();
  object[Json::StaticString("count")] = Json::Value(count);
  object[Json::StaticString("value")] = Json::Value(value);
  return object;
}

// maxErrorMessageLength is a setting rather than collected data, so it survives the reset.
void AlarmEvent::Reset() {
  Event::Reset();
  successCount = 0;
  failCount = 0;
  errorMessages.clear();
  errorCounts.clear();
}

// Counts every non-empty code but keeps only the first non-empty message for it: "E1" with
// "timeout", then "E1" with "refused", leaves a count of 2 and "timeout". A failure without a code
// is left out here although the caller has already raised failCount, so the counts can add up to
// less than failCount. The limit is in bytes, and a negative one is raised to 0 so that the cast
// cannot turn it into a huge length.
void AlarmEvent::AddError(const std::string& code, const std::string& message) {
  if (code.empty()) return;
  if (!message.empty())
    errorMessages.emplace(code, message.substr(0, static_cast<size_t>(std::max(maxErrorMessageLength, 0))));
  ++errorCounts[code];
}

KqPC::PropertyMap AlarmEvent::ToStringMap() const {
  KqPC::PropertyMap map = Event::ToStringMap();
  map.emplace("successCount", std::to_string(successCount));
  map.emplace("failCount", std::to_string(failCount));
  if (!errorCounts.empty()) {
    Json::Value errors(Json::arrayValue);
    for (const auto& [code, number] : errorCounts) {
      KqPC::PropertyMap error{{"errorCode", code}, {"errorCount", std::to_string(number)}};
      const auto message = errorMessages.find(code);
      if (message != errorMessages.end()) error["errorMsg"] = message->second;
      // Each error goes into the array as a string holding its own JSON text; ToJson nests real
      // objects instead.
      errors.append(Text(StringMapToJsonText(error)));
    }
    map.emplace("errors", WriteCompactJson(errors));
  }
  return map;
}

Json::Value AlarmEvent::ToJson() const {
  Json::Value object = Event::ToJson();
  object[Json::StaticString("successCount")] = Json::Value(successCount);
  object[Json::StaticString("failCount")] = Json::Value(failCount);
  if (!errorCounts.empty()) {
    Json::Value& errors = object[Json::StaticString("errors")] = Json::Value(Json::arrayValue);
    for (const auto& [code, number] : errorCounts) {
      Json::Value error(Json::objectValue);
      error[Json::StaticString("errorCode")] = Text(code);
      error[Json::StaticString("errorCount")] = Json::Value(number);
      const auto message = errorMessages.find(code);
      if (message != errorMessages.end()) error[Json::StaticString("errorMsg")] = Text(message->second);
      errors.append(error);
    }
  }
  return object;
}

// Walks the metric's measures rather than the committed ones, so names the metric does not know
// are dropped. The buckets start empty whatever the commit carried; AddValues makes them where
// they are needed.
MeasureValueSet StatRecord::BuildValueSet(const MeasureValueSet& committed) const {
  MeasureValueSet set;
  for (const Measure& measure : owner->metric.measures.measures) {
    const MeasureValue value = committed.Get(measure.name);
    set.values.emplace(measure.name, MeasureValue{value.value, value.offset, {}});
  }
  return set;
}

// With isCommitDetail each commit adds a value set of its own and no buckets are made. Otherwise
// there is a single set: the first commit creates it with its buckets, and later ones are added
// into it.
void StatRecord::AddValues(const MeasureValueSet& committed) {
  const Metric& metric = owner->metric;
  if (metric.isCommitDetail) {
    valueSets.push_back(BuildValueSet(committed));
    return;
  }
  if (!valueSets.empty()) {
    for (auto& [name, held] : valueSets.front().values) {
      const MeasureValue value = committed.Get(name);
      held.value += value.value;
      held.offset += value.offset;
      // The bucket is chosen by this commit's value, not by the running sum. With bounds 0, 10, 20
      // and commits of 5 and then 12, the sum is 17 and both buckets hold 1. A bucket includes its
      // lower bound but not its upper one, and a value outside them all is counted in none.
      for (MeasureBucket& bucket : held.buckets)
        if (bucket.min <= value.value && value.value < bucket.max) {
          ++bucket.count;
          break;
        }
    }
    return;
  }
  MeasureValueSet set = BuildValueSet(committed);
  for (const Measure& measure : metric.measures.measures) {
    auto held = set.values.find(measure.name);
    // Fewer than two bounds make no range. The test for existing buckets keeps a measure name that
    // comes twice from getting its buckets twice.
    if (held == set.values.end() || measure.bounds.size() < 2 || !held->second.buckets.empty()) continue;
    MeasureValue& value = held->second;
    // Neighbouring bounds form the ranges, so three bounds give two buckets.
    for (size_t i = 0; i + 1 < measure.bounds.size(); ++i)
      value.buckets.push_back({measure.bounds[i], measure.bounds[i + 1], 0});
    for (MeasureBucket& bucket : value.buckets)
      if (bucket.min <= value.value && value.value < bucket.max) {
        bucket.count = 1;
        break;
      }
  }
  valueSets.push_back(std::move(set));
}

// Leaves out what carries nothing: empty sets, zero offsets, buckets without a hit and a "buckets"
// object without entries. A bucket from 0 to 10 hit once is written as "0.000000,10.000000": 1.
Json::Value StatRecord::MeasuresToJson() const {
  Json::Value measures(Json::arrayValue);
  for (const MeasureValueSet& set : valueSets) {
    if (set.values.empty()) continue;
    Json::Value object(Json::objectValue);
    for (const auto& [name, value] : set.values) {
      Json::Value measure(Json::objectValue);
      measure[Json::StaticString("value")] = Json::Value(value.value);
      if (value.offset != 0) measure[Json::StaticString("offset")] = Json::Value(value.offset);
      Json::Value buckets(Json::objectValue);
      for (const MeasureBucket& bucket : value.buckets)
        if (bucket.count > 0) buckets[LowerLabel(bucket.min) + "," + UpperLabel(bucket.max)] = Json::Value(bucket.count);
      if (!buckets.empty()) measure[Json::StaticString("buckets")] = buckets;
      object[name] = measure;
    }
    measures.append(object);
  }
  return measures;
}

void StatEvent::Init(const std::string& eventIdText, const std::string& pageName, const std::string& point,
                     const std::string& argText) {
  Event::Init(eventIdText, pageName, point, argText);
  // The event works on its own copy of the metric's fields, which validation and the records read
  // later. If none is registered, the copy stays as it was constructed.
  if (auto registered = MetricRepository::Instance()->GetMetric(pageName, point)) {
    metric.isCommitDetail = registered->isCommitDetail;
    metric.module = registered->module;
    metric.monitorPoint = registered->monitorPoint;
    metric.thirdName = registered->thirdName;
    metric.dimensions = registered->dimensions;
    metric.measures = registered->measures;
  }
}

// Works on a copy of the record and stores it at the end. A commit that fails validation raises
// noise instead of count, so two valid and one invalid commit give count 2 and noise 1; its
// measures are kept only in detail mode, so they never blur the sums. New records point back to
// this event, which therefore must stay at its address while they are in use.
void StatEvent::Commit(const DimensionValueSet& dimensionValues, const MeasureValueSet& measureValues) {
  auto stored = records.find(dimensionValues);
  StatRecord record = stored != records.end() ? stored->second : StatRecord{this, 0, 0, {}};
  const bool valid = metric.dimensions.valid(dimensionValues) && metric.measures.valid(measureValues);
  std::cout << "valid : " << (valid ? 1 : 0) << std::endl;
  if (valid) {
    ++record.count;
    record.AddValues(measureValues);
  } else {
    ++record.noise;
    if (metric.isCommitDetail) record.AddValues(measureValues);
  }
  records[dimensionValues] = std::move(record);
  UpdateTime(0);
}

Json::Value StatEvent::ToJson() const {
  Json::Value object = Event::ToJson();
  object[Json::StaticString("isCommitDetail")] = Json::Value(metric.isCommitDetail);
  Json::Value& values = object[Json::StaticString("values")] = Json::Value(Json::arrayValue);
  for (const auto& [dimensions, record] : records) {
    Json::Value entry(Json::objectValue);
    entry[Json::StaticString("count")] = Json::Value(record.count);
    entry[Json::StaticString("noise")] = Json::Value(record.noise);
    entry[Json::StaticString("measures")] = record.MeasuresToJson();
    Json::Value named(Json::objectValue);
    // An empty dimension value is written as the string "null", not as a JSON null.
    for (const auto& [name, value] : dimensions.values) named[name] = Text(value.empty() ? std::string("null") : value);
    entry[Json::StaticString("dimensions")] = named;
    values.append(entry);
  }
  return object;
}

void KqEvent::Reset() {
  eventId = 0;
  page.clear();
  arg1.clear();
  arg2.clear();
  arg3.clear();
  properties.clear();
}

EventFactory* EventFactory::Instance() {
  static EventFactory instance;
  return &instance;
}

// The events come without id or texts, so Init must follow. An unknown kind gives an empty
// pointer, which callers have to test.
std::shared_ptr<Event> EventFactory::Create(int32_t kind) const {
  switch (kind) {
    case kAlarmKind: return std::make_shared<AlarmEvent>();
    case kCounterKind: return std::make_shared<CountEvent>();
    case kStatKind: return std::make_shared<StatEvent>();
    default: return {};
  }
}

namespace {

// A kind is flushed at its twentieth commit: room for that many events is
// made at once.
constexpr size_t kOwnEventsAtOnce = 20;

// Each alarm or counter commit makes an event block (the event and its
// count), and a flush of the kind lets a score of them go at once: from the
// general heap each costs a search and, for the larger, a merge of the
// small freed blocks, so a thread keeps the blocks it let go for the next
// ones it makes.
template <typename T>
class RecycledBlocks {
 public:
  using value_type = T;
  RecycledBlocks() = default;
  // allocate_shared converts the allocator to the type of its combined block, event plus reference
  // counts. T in allocate is then that block type, and each such type has its own store of kept
  // blocks.
  template <typename U>
  RecycledBlocks(const RecycledBlocks<U>&) {}
  // Only single blocks are recycled, since they all have one size. The block let go last is reused
  // first; its old object is already destroyed, so it is raw memory.
  T* allocate(size_t n) {
    if (n == 1 && !keptGone_) {
      Kept& kept = Held();
      if (kept.count > 0) return static_cast<T*>(kept.blocks[--kept.count]);
    }
    return std::allocator<T>().allocate(n);
  }
  // A block is kept by the thread that lets it go, which need not be the one that made it. Once 64
  // are held, further ones go back to the heap.
  void deallocate(T* block, size_t n) {
    if (n == 1 && !keptGone_) {
      Kept& kept = Held();
      if (kept.count < Kept::kMost) {
        kept.blocks[kept.count++] = block;
        return;
      }
    }
    std::allocator<T>().deallocate(block, n);
  }
  // The allocator has no state of its own, so any copy may free what another allocated.
  template <typename U>
  bool operator==(const RecycledBlocks<U>&) const {
    return true;
  }

 private:
  struct Kept {
    static constexpr int kMost = 64;
    ~Kept() {
      // Must be set before the blocks are freed. The flag is a plain bool without a destructor, so
      // it can still be read late in the thread's end, when Kept itself is gone.
      keptGone_ = true;
      while (count > 0) std::allocator<T>().deallocate(static_cast<T*>(blocks[--count]), 1);
    }
    // Only the first count slots hold blocks; the rest are uninitialised.
    void* blocks[kMost];
    int count = 0;
  };
  static Kept& Held() {
    thread_local Kept kept;
    return kept;
  }
  // Set when the thread's kept blocks are gone: a block let go later (by a
  // destructor that runs after them) goes back to the heap.
  static inline thread_local bool keptGone_ = false;
};

// EventFactory::Create's kinds, with the commit's texts taken over.
std::shared_ptr<Event> MakeOwnEvent(int32_t kind, int32_t eventId, std::string&& module, std::string&& monitorPoint,
                                    std::string&& arg) {
  switch (kind) {
    case kAlarmKind:
      return std::allocate_shared<AlarmEvent>(RecycledBlocks<AlarmEvent>(), eventId, std::move(module),
                                              std::move(monitorPoint), std::move(arg));
    case kCounterKind:
      return std::allocate_shared<CountEvent>(RecycledBlocks<CountEvent>(), eventId, std::move(module),
                                              std::move(monitorPoint), std::move(arg));
    // A stat event needs Init to fetch its metric from the repository, so it takes the ordinary
    // route and copies the texts.
    case kStatKind: {
      std::shared_ptr<Event> event = std::make_shared<StatEvent>();
      event->Init(std::to_string(eventId), module, monitorPoint, arg);
      return event;
    }
    default: return {};
  }
}

}  // namespace

// FindOrMakeEvent returns a bare pointer, so the owning one is looked up by address. A new alarm
// or counter event is always the last in ownEvents_, which saves the search. For those kinds each
// call adds another event.
std::shared_ptr<Event> MetricValueSet::GetEvent(int32_t eventId, const std::string& module,
                                                const std::string& monitorPoint, const std::string& arg,
                                                int32_t kind) {
  Event* event = FindOrMakeEvent(eventId, module, monitorPoint, arg, kind);
  if (!event) return {};
  if (!ownEvents_.empty() && ownEvents_.back().get() == event) return ownEvents_.back();
  for (const auto& [metric, held] : events_)
    if (held.get() == event) return held;
  return {};
}

Event* MetricValueSet::FindOrMakeEvent(int32_t eventId, const std::string& module, const std::string& monitorPoint,
                                       const std::string& arg, int32_t kind) {
  // The two overloads hand over to each other on opposite tests of the same eventId, so the tests
  // must stay exact opposites or the calls would never end. The id picks the path; kind only picks
  // the class that is made.
  if (eventId != EventTypes::Instance()->ForKind(kStatKind)->eventId)
    return FindOrMakeEvent(eventId, std::string(module), std::string(monitorPoint), std::string(arg), kind);
  std::shared_ptr<Metric> metric = MetricRepository::Instance()->GetMetric(module, monitorPoint);
  // A stat commit for an unregistered metric has nothing to collect under, so the caller gets
  // null.
  if (!metric) return nullptr;
  const auto found = events_.find(metric);
  if (found != events_.end()) return found->second.get();
  std::shared_ptr<Event> event = EventFactory::Instance()->Create(kind);
  if (!event) return nullptr;
  event->Init(std::to_string(eventId), module, monitorPoint, arg);
  return events_.emplace(std::move(metric), std::move(event)).first->second.get();
}

Event* MetricValueSet::FindOrMakeEvent(int32_t eventId, std::string&& module, std::string&& monitorPoint,
                                       std::string&& arg, int32_t kind) {
  if (eventId == EventTypes::Instance()->ForKind(kStatKind)->eventId)
    return FindOrMakeEvent(eventId, std::as_const(module), std::as_const(monitorPoint), std::as_const(arg), kind);
  // A metric made for this call alone is found by no later call: the event
  // is always new.
  std::shared_ptr<Event> event = MakeOwnEvent(kind, eventId, std::move(module), std::move(monitorPoint), std::move(arg));
  if (!event) return nullptr;
  // Needed again after each flush that swapped the vector, and its storage, away.
  if (ownEvents_.empty()) ownEvents_.reserve(kOwnEventsAtOnce);
  ownEvents_.push_back(std::move(event));
  // The pointer leads to the event, not to the vector's slot, so it stays good when the vector
  // grows.
  return ownEvents_.back().get();
}

// Shares the events and leaves the set as it is, for a set that someone else still holds. Stat
// events come first, then the others in commit order; TakeEvents keeps the same order.
std::vector<std::shared_ptr<Event>> MetricValueSet::Events() const {
  std::vector<std::shared_ptr<Event>> events;
  events.reserve(events_.size() + ownEvents_.size());
  for (const auto& [metric, event] : events_) events.push_back(event);
  events.insert(events.end(), ownEvents_.begin(), ownEvents_.end());
  return events;
}

// Empties the set, so it suits a caller that is its only holder. Without stat events the whole
// vector is swapped out and no pointer is copied.
std::vector<std::shared_ptr<Event>> MetricValueSet::TakeEvents() {
  std::vector<std::shared_ptr<Event>> events;
  if (events_.empty()) {
    events.swap(ownEvents_);
    return events;
  }
  events.reserve(events_.size() + ownEvents_.size());
  for (auto& [metric, event] : events_) events.push_back(std::move(event));
  for (std::shared_ptr<Event>& event : ownEvents_) events.push_back(std::move(event));
  // The moves leave null pointers behind in both containers; without clearing, a later look-up
  // could find a metric with no event.
  events_.clear();
  ownEvents_.clear();
  return events;
}
