// The exported functions. Each checks its arguments and the initialised
// flag, copies its texts and either acts at once or queues a task that owns
// the copies; records are never built on the host's thread.
#include "KqForPC.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KqLog.h"
#include "KqLogBuilder.h"
#include "KqProperties.h"
#include "KqSingleton.h"
#include "KqThreadLoops.h"
#include "MonitorAggregator.h"
#include "PageStateStore.h"
#include "SdkContext.h"
#include "SdkFlags.h"

#define KQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool Ready() { return SdkFlags::initialised.load(); }

std::recursive_mutex& StartLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The exports' tasks go into the loop's queue as they are, one allocation a
// call.
template <typename Task>
void OnEventLoop(Task&& task) {
  PostCallable(WorkLoopHolder::Instance()->Event(), std::forward<Task>(task));
}
// The task make() returns, made in its place in the queue: its texts are
// copied once.
template <typename Make>
void OnEventLoopMade(Make&& make) {
  PostMade(WorkLoopHolder::Instance()->Event(), std::forward<Make>(make));
}
template <typename Task>
void OnPageLoop(Task&& task) {
  PostCallable(PageLoopHolder::Instance()->Page(), std::forward<Task>(task));
}

// Both start-up exports: the key and version must be non-empty, a second
// start after a successful one changes nothing.
void Start(const char* appKey, const char* appVersion, const char* channel, bool crossProcess) {
  std::lock_guard<std::recursive_mutex> guard(StartLock());
  if (!appKey || !appVersion || !channel || Ready()) return;
  const std::string key = appKey, version = appVersion, channelText = channel;
  if (crossProcess) {
    Util::Log::Log_Manager* log = Kq::Base::Singleton<Util::Log::Log_Manager>::Instance();
    log->outputMask = Util::Log::kOutputDebugger;
    log->levelMask = 1;
    log->Init(0, nullptr);
  }
  if (key.empty() || version.empty()) return;
  KqPC::SetSdkVersion("1.3.0.4090");
  KqCore* core = KqCore::Instance();
  if (!Ready()) core->Init(key, version, channelText);
  if (crossProcess) SdkFlags::crossProcess = true;
}

void CommitPage(const PageRecord& record, int64_t disappearMonotonicMs, const std::string& key) {
  KqPageBuilder builder;
  builder.SetProperty("PAGE", record.pageName);
  builder.SetProperty("ARG1", record.referrer);
  builder.SetProperty("ARG3", std::to_string(disappearMonotonicMs - record.beginMonotonicMs));
  builder.SetProperties(record.properties->Copy());
  builder.SetProperty("RECORD_TIMESTAMP", record.beginTime);
  CommitRecord(builder.Properties());
  PageStateStore::Instance()->Remove(key);
}

void Lifecycle(const char* properties, const char* eventId) {
  if (!properties || !Ready()) return;
  OnEventLoop([text = std::string(properties), eventId = std::string(eventId)] {
    KqBaseBuilder builder;
    builder.SetProperty("PAGE", "Kq");
    builder.SetProperty("EVENTID", eventId);
    builder.SetProperties(ParseArgs(text.c_str()));
    CommitRecord(builder.Properties());
  });
}

// The texts of a task, copied into the task itself when they are short
// together, as a host's page, argument and property texts mostly are: a
// byte copy each instead of a string each, and the task still fits its
// place in the queue. Texts that do not fit go into strings.
template <size_t Count>
class ShortTexts {
 public:
  static constexpr size_t kBytes = 104 - Count;
  static bool Fit(const size_t (&lengths)[Count]) {
    size_t total = 0;
    for (size_t length : lengths) {
      if (length > 255) return false;
      total += length;
    }
    return total <= kBytes;
  }
  ShortTexts(const char* const (&texts)[Count], const size_t (&lengths)[Count]) {
    char* at = bytes_;
    for (size_t i = 0; i < Count; ++i) {
      lengths_[i] = static_cast<uint8_t>(lengths[i]);
      std::memcpy(at, texts[i], lengths[i]);
      at += lengths[i];
    }
  }
  std::string Text(size_t i) const {
    size_t offset = 0;
    for (size_t j = 0; j < i; ++j) offset += lengths_[j];
    return std::string(bytes_ + offset, lengths_[i]);
  }

 private:
  uint8_t lengths_[Count];
  char bytes_[kBytes];
};

void CommitCustomEvent(const std::string& page, const std::string& arg, const std::string& text) {
  KqCustomEventBuilder builder;
  builder.SetProperty("PAGE", page);
  builder.SetProperty("ARG1", arg);
  builder.SetProperties(ParseArgs(text.c_str()));
  CommitRecord(builder.Properties());
}

// The longest numeric prefix of the text read in the C locale, whatever
// locale the host set; 0 when there is none.
double LeadingNumber(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return text.empty() ? 0.0 : strtod_l(text.c_str(), nullptr, cLocale);
}

}  // namespace

KQ_EXPORT void initKqPC(const char* appKey, const char*, const char* appVersion, const char* channel) {
  Start(appKey, appVersion, channel, false);
}

KQ_EXPORT void crossinitKqPC(const char* appKey, const char*, const char* appVersion, const char* channel) {
  Start(appKey, appVersion, channel, true);
}

KQ_EXPORT void finiKqPC(void (*callback)(void)) { KqCore::Instance()->Fini(callback); }

KQ_EXPORT void pageAppear(const void* page, const char* pageName) {
  if (!page || !pageName || !Ready()) return;
  PageRecord record;
  record.beginTime = std::to_string(KqPC::LocalTimeMs());
  record.beginMonotonicMs = KqPC::MonotonicMs();
  record.pageName = DefaultPageName(pageName);
  record.appeared = 1;
  OnPageLoop([key = PageHandleText(page), record] {
    PageStateStore* store = PageStateStore::Instance();
    PageRecord shown = record;
    shown.referrer = store->CurrentPageName();
    store->Put(key, shown);
    // Twice: the previous page becomes this one too, which a skip's revert
    // relies on.
    store->MakeCurrent(shown.pageName, key);
    store->MakeCurrent(shown.pageName, key);
  });
}

KQ_EXPORT void pageDisAppear(const void* page) {
  if (!page || !Ready()) return;
  OnPageLoop([key = PageHandleText(page), gone = KqPC::MonotonicMs()] {
    PageStateStore* store = PageStateStore::Instance();
    const PageRecord record = store->Get(key);
    if (!record.appeared || record.pageName.empty() || record.skipped) {
      store->Remove(key);
      return;
    }
    OnEventLoop([record, gone, key] { CommitPage(record, gone, key); });
  });
}

KQ_EXPORT void updatePageProperties(const void* page, const char* properties) {
  if (!page || !properties || !Ready()) return;
  KqPC::PropertyMap table = ParseArgs(properties);
  if (table.empty()) return;
  OnPageLoop([key = PageHandleText(page), table] {
    const PageRecord record = PageStateStore::Instance()->Get(key);
    if (!record.appeared) return;
    for (const auto& [name, value] : table) record.properties->Add(name, value);
  });
}

KQ_EXPORT void updatePageName(const void* page, const char* pageName) {
  if (!page || !pageName || !Ready() || !*pageName) return;
  OnPageLoop([key = PageHandleText(page), name = std::string(pageName)] {
    PageStateStore::Instance()->SetPageName(key, name);
    PageStateStore::Instance()->MakeCurrent(name, key);
  });
}

KQ_EXPORT void skipPage(const void* page) {
  if (!page || !Ready()) return;
  OnPageLoop([key = PageHandleText(page)] {
    PageStateStore* store = PageStateStore::Instance();
    store->MarkSkipped(key);
    if (key != store->CurrentPageKey()) store->RevertToPrevious();
  });
}

KQ_EXPORT void customEvent(const char* pageName, const char* arg1, const char* properties) {
  if (!pageName || !arg1 || !properties || !Ready()) return;
  const char* const texts[] = {pageName, arg1, properties};
  const size_t lengths[] = {std::strlen(pageName), std::strlen(arg1), std::strlen(properties)};
  if (ShortTexts<3>::Fit(lengths)) {
    OnEventLoopMade([&] {
      return [copied = ShortTexts<3>(texts, lengths)] { CommitCustomEvent(copied.Text(0), copied.Text(1), copied.Text(2)); };
    });
    return;
  }
  OnEventLoopMade([&] {
    return [page = std::string(pageName, lengths[0]), arg = std::string(arg1, lengths[1]),
            text = std::string(properties, lengths[2])] { CommitCustomEvent(page, arg, text); };
  });
}

KQ_EXPORT void originalEvent(const char* eventId, const char* pageName, const char* arg1, const char* arg2,
                             const char* arg3, const char* properties) {
  if (!eventId || !pageName || !arg1 || !arg2 || !arg3 || !properties || !Ready() || !*eventId) return;
  OnEventLoop([fields = std::array<std::string, 5>{eventId, pageName, arg1, arg2, arg3},
               text = std::string(properties)] {
    static const char* const keys[] = {"EVENTID", "PAGE", "ARG1", "ARG2", "ARG3"};
    KqBaseBuilder builder;
    for (size_t i = 0; i < fields.size(); ++i) builder.SetProperty(keys[i], fields[i]);
    builder.SetProperties(ParseArgs(text.c_str()));
    CommitRecord(builder.Properties());
  });
}

KQ_EXPORT void pageButtonClicked(const char* control, const char* pageName, const char* properties) {
  if (!control || !pageName || !properties || !Ready()) return;
  OnEventLoop([control = std::string(control), page = std::string(pageName), text = std::string(properties)] {
    KqControlClickBuilder builder(page, control);
    builder.SetProperties(ParseArgs(text.c_str()));
    CommitRecord(builder.Properties());
  });
}

KQ_EXPORT void sendData(const char* properties) {
  if (!properties || !Ready()) return;
  OnEventLoop([text = std::string(properties)] { CommitRecord(ParseArgs(text.c_str())); });
}

KQ_EXPORT void enterBackground(const char* properties) { Lifecycle(properties, "1010"); }
KQ_EXPORT void enterForeground(const char* properties) { Lifecycle(properties, "1009"); }

KQ_EXPORT void userRegister(const char* account) {
  if (!account || !Ready() || !*account) return;
  OnEventLoop([account = std::string(account)] {
    KqBaseBuilder builder;
    builder.SetProperty("EVENTID", "1006");
    builder.SetProperty("PAGE", "Kq");
    builder.SetProperty("ARG1", account);
    CommitRecord(builder.Properties());
  });
}

KQ_EXPORT void updateUserAccountAndUserID(const char* account, const char* userId) {
  if (!account || !userId || !Ready()) return;
  OnEventLoop([account = std::string(account), id = std::string(userId)] {
    SdkContext* context = SdkContext::Instance();
    {
      auto guard = context->Lock();
      context->userNick = account;
      context->userId = id;
    }
    context->SetLongNick(account);
    context->SetLongUserID(id);
    KqBaseBuilder builder;
    builder.SetProperty("EVENTID", "1007");
    builder.SetProperty("PAGE", "Kq");
    builder.SetProperty("ARG1", account);
    builder.SetProperty("ARG2", id);
    CommitRecord(builder.Properties());
  });
}

KQ_EXPORT void setCarrier(const char* carrier) {
  if (!carrier || !Ready()) return;
  SdkContext* context = SdkContext::Instance();
  auto guard = context->Lock();
  context->device.carrier = carrier;
}

KQ_EXPORT void turnOnRealTimeDebug(const char* configs) {
  if (!configs || !Ready()) return;
  KqCore::Instance()->TurnOnRealTimeDebug(ParseArgs(configs));
}

KQ_EXPORT void turnOffRealTimeDebug(void) { KqCore::Instance()->TurnOffRealTimeDebug(); }

KQ_EXPORT void setGlobalProperty(const char* key, const char* value) {
  if (!key || !value || !Ready()) return;
  PropertyStore::Instance()->SetGlobal(key, value);
}

KQ_EXPORT void getGlobalProperty(const char* key) {
  if (!key || !Ready()) return;
  PropertyStore::Instance()->GetGlobal(key);
}

KQ_EXPORT void removeGlobalProperty(const char* key) {
  if (!key || !Ready()) return;
  PropertyStore::Instance()->RemoveGlobal(key);
}

KQ_EXPORT void updateSessionProperty(const char* key, const char* value) {
  if (!key || !value || !Ready()) return;
  PropertyStore::Instance()->UpdateSession(key, value);
}

// The app monitor's handles: made here, freed by the export that consumes
// them; a refused call (null argument, not initialised) consumes nothing.
KQ_EXPORT Dimension* createDimension(const char* name, const char* value) {
  if (!name || !value || !Ready()) return nullptr;
  return new Dimension{name, value};
}
KQ_EXPORT Dimension* createDimensionValue(const char* name, const char* value)
    __attribute__((alias("createDimension")));
KQ_EXPORT DimensionSet* createDimensionSet(void) { return Ready() ? new DimensionSet() : nullptr; }
KQ_EXPORT DimensionValueSet* createDimensionValueSet(void) { return Ready() ? new DimensionValueSet() : nullptr; }
KQ_EXPORT Measure* createMeasure(const char* name) {
  if (!name || !Ready()) return nullptr;
  Measure* measure = new Measure();
  measure->name = name;
  return measure;
}
KQ_EXPORT MeasureSet* createMeasureSet(void) { return Ready() ? new MeasureSet() : nullptr; }
KQ_EXPORT MeasureValue* createMeasureValue(void) { return Ready() ? new MeasureValue() : nullptr; }
KQ_EXPORT MeasureValueSet* createMeasureValueSet(void) { return Ready() ? new MeasureValueSet() : nullptr; }
KQ_EXPORT void addDimension(DimensionSet* set, Dimension* dimension) {
  if (!set || !dimension || !Ready()) return;
  set->Add(*dimension);
  delete dimension;
}
KQ_EXPORT void addDimensionValue(DimensionValueSet* set, Dimension* value) {
  if (!set || !value || !Ready()) return;
  set->Add(value->name, value->value);
  delete value;
}
KQ_EXPORT void addMeasure(MeasureSet* set, Measure* measure) {
  if (!set || !measure || !Ready()) return;
  set->Add(*measure);
  delete measure;
}
KQ_EXPORT void addMeasureValue(MeasureValueSet* set, const char* name, MeasureValue* value) {
  if (!set || !name || !value || !Ready()) return;
  set->Set(name, *value);
  delete value;
}
KQ_EXPORT void setBoundsForMeasure(Measure* measure, const double* bounds, int count) {
  if (!Ready()) return;
  std::vector<double> values;
  if (bounds && count > 0) values.assign(bounds, bounds + count);
  if (measure) measure->SetBounds(std::move(values));
}
KQ_EXPORT void setRangeForMeasure(Measure* measure, double minimum, double maximum) {
  if (!measure || !Ready()) return;
  measure->AddRange(minimum, maximum);
}
KQ_EXPORT void setValueForMeasureValue(MeasureValue* value, double number) {
  if (!value || !Ready()) return;
  value->value = number;
}
KQ_EXPORT void alarmCommitSuccess(const char* module, const char* point) {
  if (!module || !point || !Ready()) return;
  PostAlarmSuccess(module, point, "");
}
KQ_EXPORT void alarmCommitSuccess2(const char* module, const char* point, const char* argument) {
  if (!module || !point || !Ready()) return;
  PostAlarmSuccess(module, point, argument ? argument : "");
}
KQ_EXPORT void alarmCommitFail(const char* module, const char* point, const char* code, const char* message) {
  if (!module || !point || !code || !message || !Ready()) return;
  PostAlarmFailure(module, point, "", code, message);
}
KQ_EXPORT void alarmCommitFail2(const char* module, const char* point, const char* argument, const char* code,
                                const char* message) {
  if (!module || !point || !code || !message || !Ready()) return;
  PostAlarmFailure(module, point, argument ? argument : "", code, message);
}
KQ_EXPORT void counterCommit(const char* module, const char* point, double value) {
  if (!module || !point || !Ready()) return;
  PostCounter(module, point, value, "");
}
KQ_EXPORT void counterCommit2(const char* module, const char* point, const char* argument, double value) {
  if (!module || !point || !argument || !Ready()) return;
  PostCounter(module, point, value, argument);
}
KQ_EXPORT void statRegister(const char* module, const char* point, MeasureSet* measures, DimensionSet* dimensions,
                            int commitDetail) {
  if (!module || !point || !Ready()) return;
  std::unique_ptr<MeasureSet> measureSet(measures ? measures : new MeasureSet());
  std::unique_ptr<DimensionSet> dimensionSet(dimensions ? dimensions : new DimensionSet());
  AppMonitor::Instance()->StatRegister(module, point, *measureSet, *dimensionSet,
                                       (static_cast<unsigned>(commitDetail) & 0xFFu) != 0);
}
KQ_EXPORT void statCommit(const char* module, const char* point, MeasureValueSet* measures,
                          DimensionValueSet* dimensions) {
  if (!Ready()) return;
  std::unique_ptr<MeasureValueSet> measureSet(measures);
  std::unique_ptr<DimensionValueSet> dimensionSet(dimensions);
  if (!module || !point) return;
  PostStat(module, point, dimensionSet ? *dimensionSet : DimensionValueSet(),
           measureSet ? *measureSet : MeasureValueSet());
}
// Registers on first use (dimensions with empty defaults, measures without
// bounds) and commits; a measure's text gives its longest numeric prefix, 0
// when there is none.
KQ_EXPORT void statQuickCommit(const char* module, const char* point, const char* dimensions, const char* measures) {
  if (!module || !point || !*module || !*point || !Ready()) return;
  const KqPC::PropertyMap dimensionTable = ParseArgs(dimensions);
  const KqPC::PropertyMap measureTable = ParseArgs(measures);
  if (!AppMonitor::Instance()->IsRegistered(module, point)) {
    DimensionSet* dimensionSet = nullptr;
    MeasureSet* measureSet = nullptr;
    if (!dimensionTable.empty()) {
      dimensionSet = createDimensionSet();
      for (const auto& [name, value] : dimensionTable) addDimension(dimensionSet, createDimension(name.c_str(), ""));
    }
    if (!measureTable.empty()) {
      measureSet = createMeasureSet();
      for (const auto& [name, value] : measureTable) addMeasure(measureSet, createMeasure(name.c_str()));
    }
    statRegister(module, point, measureSet, dimensionSet, 0);
  }
  DimensionValueSet* dimensionValues = nullptr;
  MeasureValueSet* measureValues = nullptr;
  if (!dimensionTable.empty()) {
    dimensionValues = createDimensionValueSet();
    for (const auto& [name, value] : dimensionTable)
      addDimensionValue(dimensionValues, createDimensionValue(name.c_str(), value.c_str()));
  }
  if (!measureTable.empty()) {
    measureValues = createMeasureValueSet();
    for (const auto& [name, text] : measureTable) {
      MeasureValue* value = createMeasureValue();
      setValueForMeasureValue(value, LeadingNumber(text));
      addMeasureValue(measureValues, name.c_str(), value);
    }
  }
  statCommit(module, point, measureValues, dimensionValues);
}
