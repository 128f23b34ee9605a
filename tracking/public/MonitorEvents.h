// The app monitor's events: what the commits of one metric on one day add
// up to (counts, the earliest and latest commit second, per-dimension stat
// records), the container that finds or makes a metric's event, and the
// record-level event that carries one finished record to the core.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "AppMonitor.h"
#include "KqRecord.h"

// "k*F*v#L#k2*F*v2": pieces split at every "#L#", key and value at every
// "*F*"; a piece giving other than two parts is ignored, the first value of
// a key wins.
KqPC::PropertyMap ParseEventArg(const std::string& text);

enum MonitorKind : int32_t { kAlarmKind = 0, kCounterKind = 1, kStatKind = 2 };

// The configuration of one kind.
struct EventType {
  bool isOpen() const { return open; }
  const std::string& DataKey() const { return dataKey; }

  int32_t eventId = 0;
  bool open = false;
  int32_t flushThreshold = 0;
  std::string dataKey;
  std::string name;
};

// The fixed table of the three kinds: alarm 65501 "alarmData", counter
// 65502 "counterData", stat 65503 "statData", each open with threshold 20.
class EventTypes {
 public:
  // Inline, the made test too: every commit asks for it, some more than once.
  [[gnu::always_inline]] static const EventTypes* Instance() {
    static const EventTypes instance;
    return &instance;
  }
  const EventType* ForKind(int32_t kind) const;
  const EventType* ForEventId(int32_t eventId) const;
  std::vector<EventType> List() const;

 private:
  EventTypes();
  EventType kinds_[3];
};

class Event {
 public:
  Event() = default;
  // An event of a commit, made with the commit's texts.
  Event(int32_t id, std::string&& pageName, std::string&& point, std::string&& argText)
      : page(std::move(pageName)), monitorPoint(std::move(point)), arg(std::move(argText)), eventId(id) {}
  virtual ~Event() = default;
  virtual void Init(const std::string& eventIdText, const std::string& pageName, const std::string& point,
                    const std::string& argText);
  virtual void Reset();
  virtual KqPC::PropertyMap ToStringMap() const;
  virtual Json::Value ToJson() const;
  // t <= 0 is now (whole seconds of the wall clock).
  virtual void UpdateTime(int64_t t);

  std::string page;
  std::string monitorPoint;
  std::string arg;
  int32_t eventId = 0;
  int64_t begin = 2147483648LL;
  int64_t end = 0;
};

class CountEvent : public Event {
 public:
  using Event::Event;
  KqPC::PropertyMap ToStringMap() const override;
  Json::Value ToJson() const override;

  int32_t count = 0;
  double value = 0;
};

class AlarmEvent : public Event {
 public:
  using Event::Event;
  void Reset() override;
  KqPC::PropertyMap ToStringMap() const override;
  Json::Value ToJson() const override;
  // An empty code changes nothing; the first message of a code stays, cut
  // to maxErrorMessageLength bytes; every failure counts.
  void AddError(const std::string& code, const std::string& message);

  int32_t successCount = 0;
  int32_t failCount = 0;
  std::map<std::string, std::string> errorMessages;
  std::map<std::string, int32_t> errorCounts;
  int32_t maxErrorMessageLength = 100;
};

class StatEvent;

class StatRecord {
 public:
  void AddValues(const MeasureValueSet& committed);
  MeasureValueSet BuildValueSet(const MeasureValueSet& committed) const;
  Json::Value MeasuresToJson() const;

  const StatEvent* owner = nullptr;
  int32_t count = 0;
  int32_t noise = 0;
  std::vector<MeasureValueSet> valueSets;
};

class StatEvent : public Event {
 public:
  void Init(const std::string& eventIdText, const std::string& pageName, const std::string& point,
            const std::string& argText) override;
  Json::Value ToJson() const override;
  void Commit(const DimensionValueSet& dimensionValues, const MeasureValueSet& measureValues);

  Metric metric;
  std::map<DimensionValueSet, StatRecord> records;
};

class KqEvent {
 public:
  virtual ~KqEvent() = default;
  virtual void Reset();

  int32_t eventId = 0;
  std::string page;
  std::string arg1;
  std::string arg2;
  std::string arg3;
  KqPC::PropertyMap properties;
};

class EventFactory {
 public:
  static EventFactory* Instance();
  // Kind 0 alarm, 1 counter, 2 stat; none for any other kind.
  std::shared_ptr<Event> Create(int32_t kind) const;
};

// The events of one aggregation key, one per metric. Alarm and counter
// commits bring a new metric each, so each gets an event of its own; the
// commits of one registered stat metric share one.
class MetricValueSet {
 public:
  virtual ~MetricValueSet() = default;
  virtual void Clear() {
    events_.clear();
    ownEvents_.clear();
  }
  std::shared_ptr<Event> GetEvent(int32_t eventId, const std::string& module, const std::string& monitorPoint,
                                  const std::string& arg, int32_t kind);
  // GetEvent without the shared pointer: the event stays owned here (and
  // by the pointers Events gave out); null for none.
  Event* FindOrMakeEvent(int32_t eventId, const std::string& module, const std::string& monitorPoint,
                         const std::string& arg, int32_t kind);
  // The same with texts the caller lets go of: a new alarm or counter event
  // takes them over instead of copying them.
  Event* FindOrMakeEvent(int32_t eventId, std::string&& module, std::string&& monitorPoint, std::string&& arg,
                         int32_t kind);
  std::vector<std::shared_ptr<Event>> Events() const;
  // Events, leaving the set empty: the events go out as they are held.
  std::vector<std::shared_ptr<Event>> TakeEvents();

 private:
  // The registered stat metrics' events, by metric identity.
  std::map<std::shared_ptr<Metric>, std::shared_ptr<Event>> events_;
  // An alarm or counter commit's metric is its own and never found again,
  // so only its event is kept, in commit order.
  std::vector<std::shared_ptr<Event>> ownEvents_;
};

// Fixed-point text with six decimals in the C locale ("2.500000").
std::string FixedSix(double value);
