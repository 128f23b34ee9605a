// The app monitor's aggregation: commits kept in memory as events per kind
// and local day, written as records when a kind has had 20 commits, on each
// upload tick and at shutdown; the record writers and the road from a
// record-level event to the core.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "MonitorEvents.h"

using TakenEvents = std::map<KqDimensionValueSet, std::vector<std::shared_ptr<Event>>>;

class AppMonitorAggregator {
 public:
  static AppMonitorAggregator* Instance();

  // "ACCESS", "ACCESS_SUBTYPE", "EVENTID" and "commitDay" (the local date
  // of now, "%04d-%02d-%02d").
  static KqDimensionValueSet MakeKey(int32_t eventId, const std::string& access, const std::string& accessSubtype);

  std::shared_ptr<Event> GetEvent(const KqDimensionValueSet& key, const std::string& module,
                                  const std::string& monitorPoint, const std::string& arg, int32_t kind);
  // Removes and returns every entry of the kind, and sets its commit count
  // back to 0.
  TakenEvents TakeEvents(int32_t eventId);
  void Flush(int32_t eventId);
  void FlushAll();
  // FlushAll as a task on the API loop, after the commits posted before it;
  // dropped when that loop is not running.
  static void PostFlushAll();

  // Applied on the API loop, in posting order.
  void CommitAlarmSuccess(int32_t eventId, const std::string& module, const std::string& monitorPoint,
                          const std::string& arg, const std::string& access = {},
                          const std::string& accessSubtype = {});
  void CommitAlarmFailure(int32_t eventId, const std::string& module, const std::string& monitorPoint,
                          const std::string& arg, const std::string& errorCode, const std::string& errorMsg,
                          const std::string& access = {}, const std::string& accessSubtype = {});
  void CommitCounter(int32_t eventId, const std::string& module, const std::string& monitorPoint,
                     const std::string& arg, double value, const std::string& access = {},
                     const std::string& accessSubtype = {});
  // The same for texts the caller lets go of (empty access texts): the
  // aggregated event takes them over.
  void CommitCounter(int32_t eventId, std::string&& module, std::string&& monitorPoint, std::string&& arg,
                     double value);
  void CommitStat(int32_t eventId, const std::string& module, const std::string& monitorPoint,
                  DimensionValueSet dimensionValues, MeasureValueSet measureValues, const std::string& access = {},
                  const std::string& accessSubtype = {});

  int32_t CommitCount(int32_t eventId);

 private:
  AppMonitorAggregator() = default;
  int32_t* CountOf(int32_t eventId);
  // *version names the key's contents: it changes whenever the key is made
  // anew, and is never 0.
  // ms: the wall clock's time of the commit.
  static const KqDimensionValueSet& CommitKey(int32_t eventId, const std::string& access,
                                              const std::string& accessSubtype, int64_t ms, uint64_t* version);
  // The entry of a key from CommitKey, made when missing, for a caller that
  // holds the lock; it stays owned by the store.
  MetricValueSet* CommitEntry(const KqDimensionValueSet& key, uint64_t version);
  // Raises the kind's count, under the lock; whether the kind is now due
  // for its flush.
  bool CountCommitLocked(const EventType* type);
  void CountCommit(int32_t eventId);
  // Text: const std::string& for texts the caller keeps, std::string for
  // texts it lets go of.
  template <typename Text, typename Apply>
  void CommitSimple(int32_t eventId, int32_t kind, Text&& module, Text&& monitorPoint, Text&& arg,
                    const std::string& access, const std::string& accessSubtype, const Apply& apply);

  // Guards the entries and the counts. A plain lock: nothing done under it
  // (the event look-ups, the metric repository's own lock, a debug line)
  // comes back into the aggregator, and the records are written after it
  // is let go, so it is never taken twice by one thread.
  std::mutex lock_;
  std::map<KqDimensionValueSet, std::shared_ptr<MetricValueSet>> entries_;
  // The entry the last commit key found: commits come many to a key, and a
  // key compares four texts at every step of a search. Valid until an entry
  // is removed or another key (or version) comes.
  const KqDimensionValueSet* lastKey_ = nullptr;
  uint64_t lastKeyVersion_ = 0;
  std::map<KqDimensionValueSet, std::shared_ptr<MetricValueSet>>::iterator lastEntry_;
  int32_t alarmCommits_ = 0;
  int32_t counterCommits_ = 0;
  int32_t statCommits_ = 0;
};

// The posting side of the exported commits: copies into a task on the API
// loop (dropped when that loop is not running).
void PostAlarmSuccess(const std::string& module, const std::string& monitorPoint, const std::string& arg);
void PostAlarmFailure(const std::string& module, const std::string& monitorPoint, const std::string& arg,
                      const std::string& errorCode, const std::string& errorMsg);
void PostCounter(std::string_view module, std::string_view monitorPoint, double value, std::string_view arg);
void PostStat(const std::string& module, const std::string& monitorPoint, const DimensionValueSet& dimensionValues,
              const MeasureValueSet& measureValues);

// "pt", "pid", "bid", "bv", "hv" empty and "sdk-version" as the context
// held it at the first call; filled once, any thread.
KqPC::PropertyMap BuildUploadMeta();

// One record (event id 6699) for one commit while real-time debugging is
// on; its body holds "_event_id", a one-element "data" and "meta".
void RealTimeRecordWriter(KqDimensionValueSet key, const std::shared_ptr<Event>& event);
// One record per entry with events, under the kind's event id.
void BatchRecordWriter(TakenEvents taken);

void CommitKqEvent(const std::shared_ptr<KqEvent>& event);
// RESERVES extended by the session properties, RECORD_TIMESTAMP filled
// when empty, then the core's commit.
void CommitKqRecord(KqPC::PropertyMap properties);
