// The app monitor: the declarations and their checks, the events and their
// JSON, and commits through the exports to the records in the store.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "AppMonitor.h"
#include "KqForPC.h"
#include "KqLog.h"
#include "KqSingleton.h"
#include "KqThreadLoops.h"
#include "MonitorAggregator.h"
#include "MonitorEvents.h"
#include "MonitorJson.h"
#include "TestFiles.h"
#include "SdkContext.h"
#include "SdkFlags.h"
#include "UploadScheduler.h"

// Local days in a zone eight hours east of universal time, before anything
// reads the zone.
static const bool kZone = [] {
  // The sign in a POSIX TZ value is the opposite of the usual one: "CST-8" lies eight hours ahead
  // of universal time. Running it as a static initialiser sets the zone before any test starts.
  setenv("TZ", "CST-8", 1);
  tzset();
  return true;
}();

#include "ApiTestSupport.h"

// Allocations minus releases on the counting thread while counting is on.
namespace {
// Thread-local, so what the SDK's loops allocate meanwhile does not disturb the count.
thread_local bool counting = false;
thread_local long liveBlocks = 0;
}  // namespace

// Replaces the global allocator for the whole test program; the standard array forms end up here
// too. Size 0 becomes 1 because malloc may return null for 0, which would be mistaken for
// exhausted memory.
void* operator new(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  if (counting) ++liveBlocks;
  return block;
}
void operator delete(void* block) noexcept {
  // Deleting a null pointer releases nothing and must not lower the count.
  if (block && counting) --liveBlocks;
  std::free(block);
}
// The sized form has to be replaced along with the plain one, and passes on to it so that each
// release is counted once.
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

// Atomic because the tests set it on their own thread while commits read the clock on a loop.
std::atomic<int64_t> wallMs{0};
int64_t Wall() { return wallMs.load(); }

// A parse failure is recorded with the text that caused it, but the function still returns, so the
// checks that follow may fail as well.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << "\n" << text;
  return value;
}

// The body under the data key: the only further property of an app-monitor
// record, written as "key=body" into ARGS.
std::string Body(const Record& record, const std::string& dataKey) {
  const std::string& args = record.at("ARGS");
  const std::string prefix = dataKey + "=";
  EXPECT_EQ(args.compare(0, prefix.size(), prefix), 0) << args;
  // The size test keeps substr from throwing when ARGS is shorter than the prefix, so a wrong
  // record shows up as a failed expectation.
  return args.size() > prefix.size() ? args.substr(prefix.size()) : std::string();
}

// Lets a second, independent JSON reader judge the writer's output, since jsoncpp might be lenient
// where others are not.
bool PythonParses(const std::string& text) {
  char path[] = "/tmp/kqmonitor.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // python opens it.
  std::ofstream(path, std::ios::binary) << text;
  const int status = std::system(("python3 -m json.tool " + std::string(path) + " > /dev/null").c_str());
  unlink(path);
  return status == 0;
}

// Runs whatever is queued, then flushes every kind and reads the records.
std::vector<Record> FlushAndTake() {
  // The queue is emptied first, so the flush finds the effect of each commit posted so far.
  Settle();
  AppMonitorAggregator::PostFlushAll();
  return TakeRecords();
}

// Each test starts from an initialised SDK and empty aggregates. The aggregator, the metric
// repository and the store are shared by the whole process, which is why tests use different
// module names for their metrics.
class MonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    initKqPC("monitortestkey", nullptr, "1.0", "");
    ASSERT_TRUE(SdkFlags::initialised.load());
    // Throws away whatever an earlier test left behind, which would otherwise count towards this
    // test's thresholds and records.
    FlushAndTake();
  }
  // Gives the real clock back even if a test stopped early at a failed ASSERT.
  void TearDown() override { KqPC::SetClockHooks(nullptr, nullptr); }
};

}  // namespace

// The lower limit is included and the upper one excluded: with {0, 100}, 0 passes and 100 does
// not. No bounds mean -2147483648 up to but not including 2147483647. A single bound is a lower
// limit alone, so {10} accepts 1000. Of {0, 100, 0, 100} the first and last entries count, so 50
// passes. Not-a-number fails.
TEST(MonitorDeclarationsTest, MeasureValidityFollowsTheFirstAndLastBound) {
  struct Case {
    std::vector<double> bounds;
    double value;
    bool valid;
  } cases[] = {
      {{}, -2147483648.0, true},   {{}, 2147483646.5, true}, {{}, 2147483647.0, false},
      {{10}, 10, true},            {{10}, 1000, true},       {{10}, 9.99, false},
      {{0, 100}, 0, true},         {{0, 100}, 99.5, true},   {{0, 100}, 100, false},
      {{0, 100}, -1, false},       {{0, 100, 0, 100}, 50, true}, {{0, 100}, std::nan(""), false},
  };
  for (const Case& c : cases) {
    Measure measure;
    measure.SetBounds(c.bounds);
    // The check prints a line on standard output each time, so the output is captured to keep the
    // test log readable.
    testing::internal::CaptureStdout();
    EXPECT_EQ(measure.valid(MeasureValue{c.value, 0, {}}), c.valid) << c.value;
    testing::internal::GetCapturedStdout();
  }
  Measure measure;
  // A range adds its two ends as bounds, and the printed line shows them as min and max.
  measure.AddRange(0, 100);
  testing::internal::CaptureStdout();
  measure.valid(MeasureValue{5.25, 0, {}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Measure valid value : 5.25 min : 0 max : 100\n");
}

// Both checks go through the declarations in the order they were added and print each name before
// looking for its value. "cost" is there and valid, "size" is missing and ends the check.
TEST(MonitorDeclarationsTest, SetChecksPrintTheirNamesUpToTheFirstMissing) {
  MeasureSet measures;
  measures.Add({"cost", 0, {0, 10}});
  measures.Add({"size", 0, {}});
  MeasureValueSet values;
  values.Set("cost", {5, 0, {}});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(measures.valid(values));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "measureName : cost\nMeasure valid value : 5 min : 0 max : 10\nmeasureName : size\n");

  DimensionSet dimensions;
  // The declared value "wifi" is a default. It does not stand in for a missing value during the
  // check; FillDefaults has to be called for that.
  dimensions.Add({"net", "wifi"});
  dimensions.Add({"os", ""});
  dimensions.Add({"app", ""});
  DimensionValueSet given;
  given.Add("net", "4g");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(dimensions.valid(given));
  // "net" is found, "os" is missing, and "app" is never reached, so its name does not appear.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " dimensionName net\n dimensionName os\nDimensionSet::valid ==false \n");

  // Adds "os" and "app" with their declared empty values but leaves the "4g" that was given,
  // rather than the default "wifi".
  dimensions.FillDefaults(given);
  EXPECT_EQ(given.values, (std::map<std::string, std::string>{{"app", ""}, {"net", "4g"}, {"os", ""}}));
  MeasureValueSet filled;
  measures.FillDefaults(filled);
  EXPECT_TRUE(filled.Contains("cost") && filled.Contains("size"));
}

// The order is that of a map: pair by pair, with a set that is the beginning of another coming
// first. Sets serve as keys, so two sets with the same pairs have to compare as equal.
TEST(MonitorDeclarationsTest, DimensionValueSetsOrderPairByPair) {
  DimensionValueSet a1, a1b2, a2;
  a1.Add("a", "1");
  a1b2.Add("a", "1");
  a1b2.Add("b", "2");
  a2.Add("a", "2");
  EXPECT_TRUE(a1 < a1b2);
  EXPECT_FALSE(a1b2 < a1);
  EXPECT_TRUE(a1 < a2);
  // Asking for the id of a set that has pairs but no EVENTID gives 0 and leaves an EVENTID entry
  // in the set. The comparisons above therefore come first; afterwards this set would compare
  // differently.
  EXPECT_EQ(a1b2.EventId(), 0);
  EXPECT_TRUE(a1b2.values.count("EVENTID"));
  DimensionValueSet empty;
  // An empty set also gives 0 but stays empty.
  EXPECT_EQ(empty.EventId(), 0);
  EXPECT_TRUE(empty.values.empty());
}

// A set handed on (a taken entry's key, a commit's held key) takes the
// pairs along and leaves its source empty; a copy leaves both whole.
TEST(MonitorDeclarationsTest, DimensionValueSetsMoveTheirPairs) {
  const std::map<std::string, std::string> pairs{{"ACCESS", ""}, {"EVENTID", "65502"}, {"commitDay", "2018-03-05"}};
  KqDimensionValueSet source;
  for (const auto& [name, value] : pairs) source.Add(name, value);
  KqDimensionValueSet copied(source);
  EXPECT_EQ(copied.values, pairs);
  EXPECT_EQ(source.values, pairs);
  KqDimensionValueSet moved(std::move(source));
  EXPECT_EQ(moved.values, pairs);
  EXPECT_TRUE(source.values.empty());
  KqDimensionValueSet assigned;
  // Holds a pair of its own before the move, so the test sees that assignment replaces the old
  // pairs and does not merge them.
  assigned.Add("a", "1");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.values, pairs);
  // Reading the moved-from set is intended: being empty after the move is part of what this type
  // promises here.
  EXPECT_TRUE(moved.values.empty());
}

// Pairs are separated by "#L#", a name and its value by "*F*". The first of two equal names wins,
// an empty value is kept, empty parts are skipped, and a part with more than one "*F*", such as
// "x*F*y*F*z", is dropped whole.
TEST(MonitorEventsTest, ParseEventArgTable) {
  const std::pair<std::string, KqPC::PropertyMap> cases[] = {
      {"a*F*1#L#b*F*2", {{"a", "1"}, {"b", "2"}}},
      {"a*F*1#L#a*F*2", {{"a", "1"}}},
      {"x*F*y*F*z", {}},
      {"k*F*", {{"k", ""}}},
      {"#L##L#k*F*v", {{"k", "v"}}},
      {"", {}},
      {"#L#", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseEventArg(text), expected) << text;
}

TEST(MonitorEventsTest, AlarmErrorsAndEventJson) {
  AlarmEvent alarm;
  alarm.Init("65501", "mod", "point", "");
  // Begin starts at 2^31, above any time used here, and end at 0, so the first time given sets
  // both. An event without any update keeps these values in its JSON.
  EXPECT_EQ(alarm.begin, 2147483648LL);
  EXPECT_EQ(alarm.end, 0);
  Json::Value json = alarm.ToJson();
  // Without errors or an arg, those keys are left out entirely.
  EXPECT_FALSE(json.isMember("errors"));
  EXPECT_FALSE(json.isMember("arg"));
  EXPECT_EQ(WriteCompactJson(json),
            "{\"begin\":2147483648,\"end\":0,\"failCount\":0,\"monitorPoint\":\"point\",\"page\":\"mod\","
            "\"successCount\":0}\n");

  // The message is cut to 100 of its 150 characters. The second E2 raises the count to 2 but keeps
  // the first message, E1 has no message and so no errorMsg key, and the empty code is not
  // recorded. The result is sorted by code, so E1 comes first although it was added later.
  alarm.AddError("E2", std::string(150, 'x'));
  alarm.AddError("E2", "second");
  alarm.AddError("E1", "");
  alarm.AddError("", "ignored");
  json = alarm.ToJson();
  ASSERT_EQ(json["errors"].size(), 2u);
  EXPECT_EQ(json["errors"][0]["errorCode"].asString(), "E1");
  EXPECT_FALSE(json["errors"][0].isMember("errorMsg"));
  EXPECT_EQ(json["errors"][0]["errorCount"].asInt(), 1);
  EXPECT_EQ(json["errors"][1]["errorMsg"].asString(), std::string(100, 'x'));
  EXPECT_EQ(json["errors"][1]["errorCount"].asInt(), 2);

  KqPC::SetClockHooks(&Wall, nullptr);
  // Zero passed to UpdateTime means now, and 1000999 ms is cut down to 1000 s. Begin and end
  // become 1000; 900 then lowers begin alone, and 950 lies between the two and changes nothing.
  wallMs = 1000999;
  alarm.UpdateTime(0);
  alarm.UpdateTime(900);
  alarm.UpdateTime(950);
  EXPECT_EQ(alarm.begin, 900);
  EXPECT_EQ(alarm.end, 1000);
  KqPC::SetClockHooks(nullptr, nullptr);

  CountEvent counter;
  // The part "bad" has no separator and is dropped. The rest becomes a JSON object written as text
  // inside the event's JSON, hence the doubled escaping in the expected output.
  counter.Init("65502", "p", "q", "k*F*v#L#bad");
  counter.count = 2;
  counter.value = 3.0;
  EXPECT_EQ(WriteCompactJson(counter.ToJson()),
            "{\"arg\":\"{\\\"k\\\":\\\"v\\\"}\",\"begin\":2147483648,\"count\":2,\"end\":0,\"monitorPoint\":\"q\","
            "\"page\":\"p\",\"value\":3}\n");
  // A text without any pair gives an empty arg, not an empty object.
  counter.arg = "nothing";
  EXPECT_EQ(counter.ToJson()["arg"].asString(), "");
  // The string map writes the value with six decimals, where the JSON above has a plain 3.
  EXPECT_EQ(counter.ToStringMap().at("value"), "3.000000");
  // Kinds without an event type give a null event, which callers have to check for.
  EXPECT_FALSE(EventFactory::Instance()->Create(3));
}

// Members come out sorted by their bytes, capitals before small letters and bytes above 0x7F last.
TEST(MonitorJsonTest, CompactWriterTable) {
  Json::Value object(Json::objectValue);
  object["b"] = 3.5;
  object["B"] = 1;
  object["a"] = Json::Value(-7);
  object["\xC3\xA9"] = true;
  EXPECT_EQ(WriteCompactJson(object), "{\"B\":1,\"a\":-7,\"b\":3.5,\"\xC3\xA9\":true}\n");
  const std::pair<Json::Value, std::string> cases[] = {
      {Json::Value(3.0), "3"},
      {Json::Value(0.1), "0.1"},
      {Json::Value(1e21), "1e+21"},
      {Json::Value(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\x80\xff", 16)),
       "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\x80\xff\""},
      {Json::Value(std::string("a\0b", 3)), "\"a\\u0000b\""},
      {Json::Value(Json::arrayValue), "[]"},
      {Json::Value(Json::objectValue), "{}"},
      {Json::Value(), "null"},
      {Json::Value(std::numeric_limits<double>::infinity()), "1e+9999"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(WriteCompactJson(value), text + "\n");
  // Elements in index order, one the array never set as null.
  Json::Value sparse(Json::arrayValue);
  // Setting index 3 first makes the array four long; 0 and 2 are never set and have to come out as
  // null.
  sparse[3] = 4;
  sparse[1] = "b";
  EXPECT_EQ(WriteCompactJson(sparse), "[null,\"b\",null,4]\n");
  Json::Value dense(Json::arrayValue);
  // Twelve elements, so that sorting the indices as text, with 10 right after 1, would show.
  for (int i = 0; i < 12; ++i) dense.append(i);
  EXPECT_EQ(WriteCompactJson(dense), "[0,1,2,3,4,5,6,7,8,9,10,11]\n");
  // An empty map gives an empty text and not "{}", unlike an empty object in the table above.
  EXPECT_EQ(StringMapToJsonText({}), "");
  EXPECT_EQ(StringMapToJsonText({{"k", "v"}}), "{\"k\":\"v\"}\n");
}

TEST(MonitorEventsTest, StatBucketsFromTheOpenEnds) {
  StatEvent event;
  // Three bounds make two buckets. The value -5 falls into the first, whose lower end prints as a
  // sign and two raw bytes instead of a number.
  event.metric.measures.Add({"cost", 0, {-2147483648.0, 0, 2147483647.0}});
  // A single bound makes no bucket, so "flat" reports its value and offset alone. "other" below is
  // not declared in the metric and leaves no trace in the JSON.
  event.metric.measures.Add({"flat", 0, {5}});
  DimensionValueSet none;
  MeasureValueSet values;
  values.Set("cost", {-5, 0, {}});
  values.Set("flat", {7, 1.5, {}});
  values.Set("other", {1, 0, {}});
  testing::internal::CaptureStdout();
  event.Commit(none, values);
  // Equal to the upper limit, which is excluded: the commit is counted as noise, and count and
  // value keep what the first commit gave them.
  values.Set("cost", {2147483647.0, 0, {}});
  event.Commit(none, values);
  testing::internal::GetCapturedStdout();
  const std::string text = WriteCompactJson(event.ToJson());
  EXPECT_NE(text.find("\"measures\":[{\"cost\":{\"buckets\":{\"-\xA1\xDE,0.000000\":1},\"value\":-5},"
                      "\"flat\":{\"offset\":1.5,\"value\":7}}]"),
            std::string::npos)
      << text;
  // The label's bytes as an outside tool shows them: "-", A1 DE, ",0.000000".
  char path[] = "/tmp/kqbucket.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary) << text;
  // The line breaks xxd puts into its output are removed, because one could fall inside the bytes
  // searched for.
  const std::string hex = storetest::Shell("xxd -p " + std::string(path) + " | tr -d '\\n'");
  unlink(path);
  // Read in pairs: 22 2d is the opening quote and the sign, a1 de the two raw bytes, 2c the comma,
  // then "0.000000", the closing quote, a colon and the count 1.
  EXPECT_NE(hex.find("222da1de2c302e303030303030223a31"), std::string::npos) << hex;
  EXPECT_NE(text.find("\"count\":1,\"dimensions\":{},"), std::string::npos) << text;
  EXPECT_NE(text.find("\"noise\":1"), std::string::npos) << text;
}

TEST(MonitorAggregationTest, KeysAndKinds) {
  KqPC::SetClockHooks(&Wall, nullptr);
  wallMs = 1520179200000;  // 2018-03-04 16:00 UTC, 2018-03-05 00:00 in the zone
  // The day in the key is the local one: this instant is still March 4 in universal time but
  // midnight of March 5 in the zone set above. The two empty access texts are kept as pairs, so
  // they take part in comparisons.
  KqDimensionValueSet key = AppMonitorAggregator::MakeKey(65502, "", "");
  KqPC::SetClockHooks(nullptr, nullptr);
  EXPECT_EQ(key.values, (std::map<std::string, std::string>{
                            {"ACCESS", ""}, {"ACCESS_SUBTYPE", ""}, {"EVENTID", "65502"}, {"commitDay", "2018-03-05"}}));
  EXPECT_EQ(key.EventId(), 65502);
  const EventType* stat = EventTypes::Instance()->ForEventId(65503);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->DataKey(), "statData");
  EXPECT_EQ(stat->flushThreshold, 20);
  // 6699 appears as the EVENTID of real-time records, yet it names no event type, so nothing can
  // be aggregated under it.
  EXPECT_FALSE(EventTypes::Instance()->ForEventId(6699));
  EXPECT_FALSE(EventTypes::Instance()->ForKind(3));
  EXPECT_EQ(EventTypes::Instance()->List().size(), 3u);
}

// Taking a set's events gives what Events gives, the stat metrics' first,
// and leaves the set empty, to make its events anew.
TEST(MonitorAggregationTest, TakenEventsAreTheSetsInOrderAndLeaveItEmpty) {
  auto metric = std::make_shared<Metric>();
  metric->module = "take";
  metric->monitorPoint = "stat";
  // Registered under the same module and monitor point that the stat event below asks for.
  MetricRepository::Instance()->Add(metric);
  const int32_t alarmId = EventTypes::Instance()->ForKind(kAlarmKind)->eventId;
  const int32_t counterId = EventTypes::Instance()->ForKind(kCounterKind)->eventId;
  const int32_t statId = EventTypes::Instance()->ForKind(kStatKind)->eventId;
  MetricValueSet set;
  // Made in the order counter, stat, alarm. The stat event is expected first, and the other two
  // keep the order in which they were made.
  Event* counter = set.FindOrMakeEvent(counterId, "take", "c", "", kCounterKind);
  Event* stat = set.FindOrMakeEvent(statId, "take", "stat", "", kStatKind);
  Event* alarm = set.FindOrMakeEvent(alarmId, "take", "a", "", kAlarmKind);
  ASSERT_TRUE(counter && stat && alarm);
  const std::vector<Event*> expected = {stat, counter, alarm};
  // Compares addresses, so the test sees that the very same events come back and not equal copies.
  auto pointers = [](const std::vector<std::shared_ptr<Event>>& events) {
    std::vector<Event*> out;
    for (const auto& event : events) out.push_back(event.get());
    return out;
  };
  EXPECT_EQ(pointers(set.Events()), expected);
  const std::vector<std::shared_ptr<Event>> taken = set.TakeEvents();
  EXPECT_EQ(pointers(taken), expected);
  EXPECT_TRUE(set.Events().empty());
  EXPECT_TRUE(set.TakeEvents().empty());
  EXPECT_EQ(taken[1]->monitorPoint, "c");
  Event* again = set.FindOrMakeEvent(statId, "take", "stat", "", kStatKind);
  ASSERT_TRUE(again);
  // The vector "taken" still holds the old event, so its memory cannot have been used again and a
  // different address really means a new event.
  EXPECT_NE(again, stat);
  EXPECT_EQ(pointers(set.Events()), std::vector<Event*>{again});
}

// The events of one key's alarm and counter commits: each commit gets an
// event of its own that never moves while later ones are made, and Events
// gives them all back in commit order. Table: how many of a kind come in a
// row, across the runs in which the events are made.
TEST(MonitorAggregationTest, CommitEventsStayPutAndComeBackInOrder) {
  struct Row {
    int32_t kind;
    int count;
  };
  // The runs add up to 1 + 20 + 3 + 41 + 21 = 86 events. The long ones make the set's storage grow
  // while raw pointers to earlier events are still held, and the change of kind tests the order
  // across runs.
  const Row rows[] = {{kCounterKind, 1}, {kCounterKind, 20}, {kAlarmKind, 3}, {kCounterKind, 41}, {kAlarmKind, 21}};
  MetricValueSet set;
  std::vector<Event*> made;
  std::vector<std::string> points;
  for (const Row& row : rows) {
    const int32_t eventId = EventTypes::Instance()->ForKind(row.kind)->eventId;
    for (int i = 0; i < row.count; i++) {
      const std::string point = "p" + std::to_string(made.size());
      Event* event = set.FindOrMakeEvent(eventId, "module", point, "a*F*b", row.kind);
      ASSERT_TRUE(event);
      // One is added because a time of 0 would mean now; each event thus gets a begin of its own,
      // its index plus 1, that can be checked later.
      event->UpdateTime(static_cast<int64_t>(made.size()) + 1);
      made.push_back(event);
      points.push_back(point);
    }
  }
  const std::vector<std::shared_ptr<Event>> events = set.Events();
  ASSERT_EQ(events.size(), made.size());
  for (size_t i = 0; i < made.size(); i++) {
    // The same address as when it was made: the event has not moved, so a pointer returned by
    // FindOrMakeEvent stays good while others are added.
    EXPECT_EQ(events[i].get(), made[i]) << i;
    EXPECT_EQ(events[i]->monitorPoint, points[i]) << i;
    EXPECT_EQ(events[i]->page, "module") << i;
    EXPECT_EQ(events[i]->arg, "a*F*b") << i;
    EXPECT_EQ(events[i]->begin, static_cast<int64_t>(i) + 1) << i;
    // Exactly one of the two casts must succeed, since an event is either a counter or an alarm.
    const bool counter = dynamic_cast<CountEvent*>(events[i].get()) != nullptr;
    const bool alarm = dynamic_cast<AlarmEvent*>(events[i].get()) != nullptr;
    EXPECT_NE(counter, alarm) << i;
  }
  // The events outlive the set that made them while a pointer holds them.
  std::weak_ptr<Event> last = events.back();
  // The vector "events" still shares ownership, so clearing the set must not destroy the last
  // event.
  set.Clear();
  EXPECT_FALSE(last.expired());
  EXPECT_EQ(last.lock()->monitorPoint, points.back());
}

TEST_F(MonitorTest, TwentyCounterCommitsGiveOneRecord) {
  // Nineteen is one below the threshold of 20. The next commit then writes the record by itself,
  // without any flush being asked for.
  for (int i = 0; i < 19; ++i) counterCommit("net", "reconnect", 1.0);
  Settle();
  EXPECT_TRUE(TakeRecords().empty());
  counterCommit("net", "reconnect", 1.0);
  std::vector<Record> records = TakeRecords();
  ASSERT_EQ(records.size(), 1u);
  const Record& record = records[0];
  EXPECT_EQ(record.at("EVENTID"), "65502");
  std::string pages = "net";
  for (int i = 1; i < 20; ++i) pages += ",net";
  // ARG1 lists the page of each event in turn, joined by commas, with repeats kept.
  EXPECT_EQ(record.at("ARG1"), pages);
  const std::string body = Body(record, "counterData");
  EXPECT_EQ(body.back(), '\n');
  EXPECT_TRUE(PythonParses(body));
  const Json::Value json = Parse(body);
  // The inner event id belongs to real-time records, whose outer EVENTID is a different one; an
  // aggregated record does without it.
  EXPECT_FALSE(json.isMember("_event_id"));
  ASSERT_EQ(json["data"].size(), 20u);
  for (const Json::Value& event : json["data"]) {
    EXPECT_EQ(event["count"].asInt(), 1);
    EXPECT_EQ(event["value"].asDouble(), 1.0);
    EXPECT_EQ(event["monitorPoint"].asString(), "reconnect");
  }
  ASSERT_TRUE(json["meta"].isObject());
  EXPECT_EQ(json["meta"].getMemberNames(),
            (std::vector<std::string>{"bid", "bv", "hv", "pid", "pt", "sdk-version"}));
  EXPECT_EQ(json["meta"]["sdk-version"].asString(), "1.3.0.4090");

  counterCommit("net", "reconnect", 1.0);
  Settle();
  // The threshold flush set the count back, so this commit is number 1 and not 21.
  EXPECT_EQ(AppMonitorAggregator::Instance()->CommitCount(65502), 1);
  EXPECT_TRUE(TakeRecords().empty());
  // Nineteen alarms and one counter flush nothing.
  for (int i = 0; i < 19; ++i) alarmCommitSuccess("net", "login");
  Settle();
  EXPECT_TRUE(TakeRecords().empty());
  EXPECT_EQ(FlushAndTake().size(), 2u);
  EXPECT_EQ(AppMonitorAggregator::Instance()->CommitCount(65501), 0);
}

// The upload timer's hook, as a tick runs it: one flush of every kind,
// queued behind the commits already posted.
TEST_F(MonitorTest, TheUploadTickFlushesBehindTheQueuedCommits) {
  for (int i = 0; i < 3; ++i) counterCommit("net", "reconnect", 1.0);
  alarmCommitSuccess("net", "login");
  // No Settle before this, so the commits may still be waiting in the queue. The flush has to come
  // after them, or the three counters would be missing from the record.
  UploadScheduler::RunPostFlushAll();
  const std::vector<Record> records = TakeRecords();
  ASSERT_EQ(records.size(), 2u);
  // The alarm record comes first although the counters were committed earlier: records follow the
  // order of the keys, not that of the commits.
  EXPECT_EQ(records[0].at("EVENTID"), "65501");
  EXPECT_EQ(records[1].at("EVENTID"), "65502");
  EXPECT_EQ(Parse(Body(records[1], "counterData"))["data"].size(), 3u);
  EXPECT_EQ(AppMonitorAggregator::Instance()->CommitCount(65502), 0);

  // An entry whose event id names no kind has no data key: no record.
  KqDimensionValueSet unknown = AppMonitorAggregator::MakeKey(6699, "", "");
  auto event = EventFactory::Instance()->Create(kCounterKind);
  event->Init("6699", "net", "reconnect", "");
  // Both writers are called directly, past the aggregator, because no commit would give an event
  // such a key.
  BatchRecordWriter({{unknown, {event}}});
  RealTimeRecordWriter(unknown, event);
  EXPECT_TRUE(TakeRecords().empty());
}

TEST_F(MonitorTest, RealTimeDebuggingWritesARecordPerCommit) {
  // From here on each commit writes a record at once, under EVENTID 6699, and names its true event
  // id inside the body.
  turnOnRealTimeDebug("debug_key*F*abc");
  counterCommit2("net", "reconnect", "k*F*v", 2.5);
  std::vector<Record> records = TakeRecords();
  // Switched off before the first ASSERT, so a failure there cannot leave the mode on for later
  // tests.
  turnOffRealTimeDebug();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("EVENTID"), "6699");
  EXPECT_EQ(records[0].at("PAGE"), "-");
  EXPECT_EQ(records[0].at("ARG1"), "-");
  const std::string body = Body(records[0], "counterData");
  EXPECT_EQ(body.find("commitDay"), std::string::npos);
  // A search from the end limited to position 0 is a test for the beginning of the text: the id
  // has to be the first member.
  EXPECT_EQ(body.rfind("{\"_event_id\":65502,\"data\":[{\"arg\":\"{\\\"k\\\":\\\"v\\\"}\",", 0), 0u) << body;
  EXPECT_NE(body.find("],\"meta\":{\"bid\":\"\","), std::string::npos) << body;
  const Json::Value json = Parse(body);
  ASSERT_EQ(json["data"].size(), 1u);
  EXPECT_EQ(json["data"][0]["value"].asDouble(), 2.5);
  // The aggregate counted the commit too.
  records = FlushAndTake();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("EVENTID"), "65502");
}

// A stat commit in real-time debugging hands over the metric's shared
// event, so each 6699 record shows the day's stat as far as it has come.
TEST_F(MonitorTest, RealTimeStatRecordsShowTheSharedEvent) {
  MeasureSet* measures = createMeasureSet();
  addMeasure(measures, createMeasure("cost"));
  statRegister("rt", "p", measures, nullptr, 0);
  turnOnRealTimeDebug("debug_key*F*abc");
  testing::internal::CaptureStdout();
  for (double number : {2.0, 3.0}) {
    // The test frees none of these sets: statCommit takes them over, together with the values
    // added to them.
    MeasureValueSet* values = createMeasureValueSet();
    MeasureValue* one = createMeasureValue();
    setValueForMeasureValue(one, number);
    addMeasureValue(values, "cost", one);
    statCommit("rt", "p", values, nullptr);
  }
  std::vector<Record> records = TakeRecords();
  turnOffRealTimeDebug();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(records.size(), 2u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].at("EVENTID"), "6699");
    const Json::Value json = Parse(Body(records[i], "statData"));
    EXPECT_EQ(json["_event_id"].asInt(), 65503);
    ASSERT_EQ(json["data"].size(), 1u);
    const Json::Value& entry = json["data"][0]["values"][0];
    // The first record shows count 1 and value 2, the second count 2 and value 2 + 3 = 5, since
    // both were written from the one event that keeps adding up.
    EXPECT_EQ(entry["count"].asInt(), static_cast<int>(i + 1));
    EXPECT_EQ(entry["measures"][0]["cost"]["value"].asDouble(), i == 0 ? 2.0 : 5.0);
  }
  records = FlushAndTake();
  // The two commits share one event, so the flush gives a single stat record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("EVENTID"), "65503");
}

TEST_F(MonitorTest, StatsMergeValidCommitsIntoBuckets) {
  testing::internal::CaptureStdout();
  MeasureValueSet* early = createMeasureValueSet();
  MeasureValue* value = createMeasureValue();
  setValueForMeasureValue(value, 5);
  addMeasureValue(early, "cost", value);
  // The metric is not registered yet, so the commit is dropped. The empty module in the next call
  // is refused as well, and neither gets as far as the checks that print.
  statCommit("m", "p", early, nullptr);
  statCommit("", "p", createMeasureValueSet(), createDimensionValueSet());
  // Waits for the queued commits before the capture ends; otherwise their output could come too
  // late to be noticed.
  Settle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  MeasureSet* measures = createMeasureSet();
  Measure* cost = createMeasure("cost");
  // Two buckets, 0 to 10 and 10 to 100. Of the values below, 5 goes into the first, 50 into the
  // second, and 500 is out of range.
  const double bounds[] = {0, 10, 100};
  setBoundsForMeasure(cost, bounds, 3);
  addMeasure(measures, cost);
  DimensionSet* dimensions = createDimensionSet();
  addDimension(dimensions, createDimension("net", ""));
  statRegister("m", "p", measures, dimensions, 0);
  testing::internal::CaptureStdout();
  for (double number : {5.0, 50.0, 500.0}) {
    MeasureValueSet* values = createMeasureValueSet();
    MeasureValue* one = createMeasureValue();
    setValueForMeasureValue(one, number);
    addMeasureValue(values, "cost", one);
    DimensionValueSet* given = createDimensionValueSet();
    addDimensionValue(given, createDimensionValue("net", "wifi"));
    statCommit("m", "p", values, given);
  }
  std::vector<Record> records = FlushAndTake();
  const std::string printed = testing::internal::GetCapturedStdout();
  // The dimensions are checked before the measures, and the result 0 is printed last, for the
  // commit with 500.
  EXPECT_NE(printed.find(" dimensionName net\nmeasureName : cost\nMeasure valid value : 500 min : 0 max : 100\nvalid : 0\n"),
            std::string::npos)
      << printed;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("EVENTID"), "65503");
  const std::string body = Body(records[0], "statData");
  EXPECT_TRUE(PythonParses(body));
  const Json::Value json = Parse(body);
  ASSERT_EQ(json["data"].size(), 1u);
  const Json::Value& values = json["data"][0]["values"];
  // The three commits carry the same dimension values, so they fall into one entry.
  ASSERT_EQ(values.size(), 1u);
  // Count and noise are kept apart: the two valid commits give 2, and the one with 500 adds to
  // noise without touching value or buckets.
  EXPECT_EQ(values[0]["count"].asInt(), 2);
  EXPECT_EQ(values[0]["noise"].asInt(), 1);
  EXPECT_EQ(WriteCompactJson(values[0]["dimensions"]), "{\"net\":\"wifi\"}\n");
  // The value is the sum 5 + 50 = 55, and each bucket holds one commit.
  EXPECT_EQ(WriteCompactJson(values[0]["measures"]),
            "[{\"cost\":{\"buckets\":{\"0.000000,10.000000\":1,\"10.000000,100.000000\":1},\"value\":55}}]\n");
  // Registered with 0 as the last argument. The second registration below passes 1 and other
  // measures, and the test checks that the first measures stay.
  EXPECT_FALSE(json["data"][0]["isCommitDetail"].asBool());

  // A second registration with other measures leaves the first in force.
  MeasureSet* other = createMeasureSet();
  addMeasure(other, createMeasure("other"));
  statRegister("m", "p", other, nullptr, 1);
  EXPECT_EQ(MetricRepository::Instance()->GetMetric("m", "p")->measures.measures.at(0).name, "cost");
  EXPECT_FALSE(MetricRepository::Instance()->GetMetric("", "p"));
}

TEST_F(MonitorTest, QuickCommitRegistersOnceAndReadsNumericPrefixes) {
  testing::internal::CaptureStdout();
  // Nothing has registered "m2" before, so this call does it from the measure names in the text.
  // The second call finds the metric and merely commits.
  statQuickCommit("m2", "p", nullptr, "cost*F*12.5#L#size*F*abc");
  statQuickCommit("m2", "p", nullptr, "cost*F*1e1x#L#size*F*");
  std::vector<Record> records = FlushAndTake();
  testing::internal::GetCapturedStdout();
  const auto metric = MetricRepository::Instance()->GetMetric("m2", "p");
  ASSERT_TRUE(metric);
  ASSERT_EQ(metric->measures.measures.size(), 2u);
  EXPECT_TRUE(metric->dimensions.dimensions.empty());
  ASSERT_EQ(records.size(), 1u);
  const Json::Value json = Parse(Body(records[0], "statData"));
  const Json::Value& entry = json["data"][0]["values"][0];
  EXPECT_EQ(entry["count"].asInt(), 2);
  // Only the leading number of a value is read: "12.5" gives 12.5 and "1e1x" gives 10, together
  // 22.5. "abc" and the empty value both count as 0 and do not make the commit invalid.
  EXPECT_EQ(entry["measures"][0]["cost"]["value"].asDouble(), 22.5);
  EXPECT_EQ(entry["measures"][0]["size"]["value"].asDouble(), 0.0);
}

TEST_F(MonitorTest, AlarmsAcrossLocalMidnightFlushTheEarlierDayFirst) {
  KqPC::SetClockHooks(&Wall, nullptr);
  wallMs = 1520179199000;  // 2018-03-04 23:59:59 local
  alarmCommitFail("login", "token", "E2", "expired");
  alarmCommitFail2("login", "token", "a*F*1", "E1", "refused");
  // The clock is read when a commit runs on the loop. Without waiting here, the two alarms could
  // run after the clock has moved on and land in the new day.
  Settle();
  wallMs = 1520179201000;  // 2018-03-05 00:00:01 local
  alarmCommitSuccess2("login", "token", nullptr);
  std::vector<Record> records = FlushAndTake();
  // The local day is part of the key, so the same module and point give one entry for each day,
  // and the earlier day sorts first.
  ASSERT_EQ(records.size(), 2u);
  const Json::Value first = Parse(Body(records[0], "alarmData"));
  const Json::Value second = Parse(Body(records[1], "alarmData"));
  ASSERT_EQ(first["data"].size(), 2u);
  ASSERT_EQ(second["data"].size(), 1u);
  // The clock hook works in milliseconds, the events in whole seconds.
  EXPECT_EQ(first["data"][0]["end"].asInt64(), 1520179199);
  EXPECT_EQ(second["data"][0]["begin"].asInt64(), 1520179201);
  EXPECT_EQ(second["data"][0]["successCount"].asInt(), 1);
  EXPECT_FALSE(second["data"][0].isMember("errors"));
  // Like ARG1 with the pages, ARG2 lists the monitor point of each event, so two alarms at one
  // point name it twice.
  EXPECT_EQ(records[0].at("ARG2"), "token,token");
}

// Commits many to a key find their entry again without a search; a flush
// that removes the entry, another kind in between and a new local day must
// each send the next commit to the entry its key names now.
TEST_F(MonitorTest, CommitsFollowTheirKeyThroughFlushesKindsAndDays) {
  KqPC::SetClockHooks(&Wall, nullptr);
  wallMs = 1520179190000;  // 2018-03-04 23:59:50 local
  // The 20th commit writes the record and removes the entry. The counters that follow must get a
  // new entry and not the one that is gone.
  for (int i = 0; i < 20; ++i) counterCommit("net", "reconnect", 1.0);
  std::vector<Record> records = TakeRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Parse(Body(records[0], "counterData"))["data"].size(), 20u);

  // Counters and alarms take turns, so the key changes with each commit and an entry remembered
  // from the previous one is the wrong one.
  for (int i = 0; i < 5; ++i) {
    counterCommit("net", "after", 2.0);
    alarmCommitSuccess("net", "login");
  }
  // The day changes right after a counter commit, with no other key between.
  counterCommit("net", "after", 2.0);
  counterCommit("net", "after", 2.0);
  // Lets the last two counters run while the clock still shows the old day.
  Settle();
  wallMs = 1520179201000;  // 2018-03-05 00:00:01 local
  for (int i = 0; i < 3; ++i) counterCommit("net", "nextday", 1.0);
  records = FlushAndTake();
  struct Expected {
    const char* eventId;
    const char* dataKey;
    size_t events;
    const char* point;
    int64_t begin;
  };
  // Five counters from the loop and the two after it make 7 for the old day. Records come sorted
  // by event id first and by day second, so the alarms lead.
  const Expected table[] = {
      {"65501", "alarmData", 5, "login", 1520179190},
      {"65502", "counterData", 7, "after", 1520179190},
      {"65502", "counterData", 3, "nextday", 1520179201},
  };
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].at("EVENTID"), table[i].eventId);
    const Json::Value data = Parse(Body(records[i], table[i].dataKey))["data"];
    ASSERT_EQ(data.size(), table[i].events);
    for (const Json::Value& event : data) {
      EXPECT_EQ(event["monitorPoint"].asString(), table[i].point);
      EXPECT_EQ(event["begin"].asInt64(), table[i].begin);
    }
  }
}

TEST_F(MonitorTest, HostileTextsComeBackUnchanged) {
  // A backslash followed by n and a real line break must stay different, quotes and brackets must
  // not end the JSON early, and the last text is two raw bytes that are not valid UTF-8.
  const std::string points[] = {"a\\nb\"}", "a\nb", "x\"[{\\", "\xA1\xDE"};
  for (const std::string& point : points) counterCommit2("mod\\n", point.c_str(), "k*F*\"}\\n", 1);
  std::vector<Record> records = FlushAndTake();
  ASSERT_EQ(records.size(), 1u);
  const std::string body = Body(records[0], "counterData");
  const Json::Value json = Parse(body);
  ASSERT_EQ(json["data"].size(), 4u);
  std::vector<std::string> seen;
  for (const Json::Value& event : json["data"]) {
    seen.push_back(event["monitorPoint"].asString());
    EXPECT_EQ(event["page"].asString(), "mod\\n");
    // The arg is JSON inside a JSON string, so it is parsed a second time to reach the original
    // value.
    EXPECT_EQ(Parse(event["arg"].asString())["k"].asString(), "\"}\\n");
  }
  // Both lists are sorted, so this test compares the set of texts and says nothing about their
  // order.
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected(std::begin(points), std::end(points));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

// Counter commits with texts short and long (kept inside the string or on
// the heap), some while real-time debugging is on: each aggregated event
// and each real-time record carries its own commit's texts.
TEST_F(MonitorTest, CounterTextsReachTheAggregateAndTheRealTimeRecords) {
  struct Row {
    bool realTime;
    const char* module;
    const char* point;
    const char* argValue;
  };
  // Has to outlive the table, which keeps plain pointers into it. Forty characters are too many
  // for the usual short-string storage.
  const std::string longText(40, 'm');
  const Row rows[] = {
      {false, "net", "reconnect", "v"},
      {false, longText.c_str(), "a point longer than fifteen bytes", "a value longer than fifteen bytes"},
      {true, "rt", "short", "w"},
      {true, longText.c_str(), "a real-time point of some length", "a real-time value of some length"},
      {false, "net", "after", "x"},
  };
  std::vector<Record> realTimeRecords;
  for (const Row& row : rows) {
    // The flag is read when the commit runs on the loop.
    Settle();
    if (row.realTime) turnOnRealTimeDebug("debug_key*F*abc");
    // The joined argument text is destroyed at the end of this statement, possibly before the
    // commit has run, so the SDK must work on a copy of its own.
    counterCommit2(row.module, row.point, (std::string("k*F*") + row.argValue).c_str(), 1.5);
    if (row.realTime) {
      // The records are taken before the mode is switched off, so the commit has run while the
      // flag was still on.
      for (Record& record : TakeRecords()) realTimeRecords.push_back(std::move(record));
      turnOffRealTimeDebug();
    }
  }
  const std::vector<Record> records = FlushAndTake();
  ASSERT_EQ(records.size(), 1u);
  const Json::Value data = Parse(Body(records[0], "counterData"))["data"];
  // All five rows are here, the real-time ones included, and five commits are far below the
  // threshold of 20.
  ASSERT_EQ(data.size(), std::size(rows));
  std::string modules, points;
  size_t realTimeSeen = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& row = rows[i];
    // The cast picks the index overload; a size_t would be ambiguous between jsoncpp's two integer
    // types for the index.
    EXPECT_EQ(data[int(i)]["page"].asString(), row.module);
    EXPECT_EQ(data[int(i)]["monitorPoint"].asString(), row.point);
    EXPECT_EQ(Parse(data[int(i)]["arg"].asString())["k"].asString(), row.argValue);
    EXPECT_EQ(data[int(i)]["value"].asDouble(), 1.5);
    modules += (i ? "," : "") + std::string(row.module);
    points += (i ? "," : "") + std::string(row.point);
    if (!row.realTime) continue;
    ASSERT_LT(realTimeSeen, realTimeRecords.size());
    const Json::Value single = Parse(Body(realTimeRecords[realTimeSeen++], "counterData"))["data"];
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0]["page"].asString(), row.module);
    EXPECT_EQ(single[0]["monitorPoint"].asString(), row.point);
    EXPECT_EQ(Parse(single[0]["arg"].asString())["k"].asString(), row.argValue);
  }
  // No real-time record may be left over, as one would be if a row with the mode off had written
  // it.
  EXPECT_EQ(realTimeSeen, realTimeRecords.size());
  EXPECT_EQ(records[0].at("ARG1"), modules);
  EXPECT_EQ(records[0].at("ARG2"), points);
}

TEST_F(MonitorTest, HandlesKeepTheirFirstOrLastEntry) {
  DimensionSet* dimensions = createDimensionSet();
  addDimension(dimensions, createDimension("net", "wifi"));
  addDimension(dimensions, createDimension("net", "wifi"));
  addDimension(dimensions, createDimension("net", "4g"));
  // A repeated pair of name and value is added once, but the same name with another value is an
  // entry of its own: wifi and 4g remain.
  EXPECT_EQ(dimensions->dimensions.size(), 2u);
  MeasureSet* measures = createMeasureSet();
  Measure* first = createMeasure("latency");
  setRangeForMeasure(first, 0, 100);
  setRangeForMeasure(first, 0, 100);
  // A range is appended and does not replace the one before, so two calls leave four bounds.
  EXPECT_EQ(first->bounds, (std::vector<double>{0, 100, 0, 100}));
  addMeasure(measures, first);
  addMeasure(measures, createMeasure("latency"));
  ASSERT_EQ(measures->measures.size(), 1u);
  // The second "latency" is ignored: the four bounds show that the first measure stayed.
  EXPECT_EQ(measures->measures[0].bounds.size(), 4u);
  Measure* emptied = createMeasure("x");
  setRangeForMeasure(emptied, 1, 2);
  // Setting bounds replaces what was there, and a null pointer with count 0 empties the list.
  setBoundsForMeasure(emptied, nullptr, 0);
  EXPECT_TRUE(emptied->bounds.empty());
  DimensionValueSet* given = createDimensionValueSet();
  addDimensionValue(given, createDimensionValue("network", "wifi"));
  addDimensionValue(given, createDimensionValue("network", "4g"));
  // For dimension values the first one given stays, unlike measure values below, where the last
  // one wins and 2.0 replaces 1.0.
  EXPECT_EQ(given->values.at("network"), "wifi");
  MeasureValueSet* values = createMeasureValueSet();
  for (double number : {1.0, 2.0}) {
    MeasureValue* value = createMeasureValue();
    setValueForMeasureValue(value, number);
    addMeasureValue(values, "latency", value);
  }
  EXPECT_EQ(values->values.at("latency").value, 2.0);
  // This measure was never added to a set, so the test itself has to free it.
  delete emptied;
  statRegister("handles", "p", measures, dimensions, 0);
  statCommit("handles", "p", values, given);
  FlushAndTake();

  // A null module: both sets freed on the calling thread, nothing queued.
  Settle();
  // Taken after the queue has run empty, so a later change could only come from the commit under
  // test.
  const int32_t before = AppMonitorAggregator::Instance()->CommitCount(65503);
  // Counts from here to the commit, on this thread alone. The balance can return to zero only if
  // statCommit frees both sets before it returns.
  counting = true;
  liveBlocks = 0;
  MeasureValueSet* dropped = createMeasureValueSet();
  MeasureValue* one = createMeasureValue();
  addMeasureValue(dropped, "latency", one);
  DimensionValueSet* droppedDimensions = createDimensionValueSet();
  addDimensionValue(droppedDimensions, createDimensionValue("net", "wifi"));
  // Makes sure that the counting works at all; otherwise the zero below would prove nothing.
  EXPECT_GT(liveBlocks, 0);
  statCommit(nullptr, "p", dropped, droppedDimensions);
  // Stopped before the comparison, so that memory used by later code does not change the balance.
  counting = false;
  EXPECT_EQ(liveBlocks, 0);
  Settle();
  EXPECT_EQ(AppMonitorAggregator::Instance()->CommitCount(65503), before);
}

// Python's own reader over the writer's output for every seed of the
// writer's fuzz target: each reads back (bytes taken one to one) as the seed.
TEST(MonitorJsonTest, PythonReadsTheWrittenSeedsBack) {
  char folder[] = "/tmp/kqmonitorjson.XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MONITOR_JSON_CORPUS)) {
    const std::string seed = quorveltest::ReadFileText(entry.path().string());
    const std::string name = std::string(folder) + "/" + entry.path().filename().string();
    std::ofstream(name + ".in", std::ios::binary) << seed;
    // Built from two pointers, so seeds with zero bytes are written in full.
    std::ofstream(name + ".json", std::ios::binary) << WriteCompactJson(Json::Value(seed.data(), seed.data() + seed.size()));
    ++seeds;
  }
  // Without this an empty folder would pass, since the script would have nothing to compare.
  ASSERT_GT(seeds, 0);
  // Latin-1 turns each byte into one character, so seeds that are not valid UTF-8 can still be
  // compared. The script also demands exactly one line break, at the very end, which means that
  // breaks inside the seed were escaped.
  const std::string script =
      "import glob, json, sys\n"
      "for path in glob.glob(sys.argv[1] + '/*.json'):\n"
      "    text = open(path, 'rb').read().decode('latin-1')\n"
      "    seed = open(path[:-5] + '.in', 'rb').read().decode('latin-1')\n"
      "    assert text.endswith('\\n') and text.count('\\n') == 1, path\n"
      "    assert json.loads(text) == seed, path\n";
  const std::string scriptPath = std::string(folder) + "/check.py";
  std::ofstream(scriptPath) << script;
  EXPECT_EQ(std::system(("python3 " + scriptPath + " " + folder).c_str()), 0);
  std::filesystem::remove_all(folder);
}

// Tasks that run before the SDK's initialisation completed (posted straight
// to the loop, as the exports would not) discard their commits with their
// lines; an empty module or point is refused first. In a child: nothing may
// have initialised the process.
TEST(MonitorDiscardTest, CommitsBeforeInitialisationAreDiscardedWithTheirLines) {
  // In this style the child starts the test program anew and runs just this test, so no earlier
  // test has initialised the SDK in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The two alarms log the discard line with its prefix and the counter logs one without, so the
  // shorter text is found three times. The counter with an empty module is refused with a line of
  // its own, and the stat reports on standard output. Failed expectations in the child would not
  // reach the parent, so the result travels in the exit code and the details go to standard error.
  EXPECT_EXIT(
      {
        auto* log = Kq::Base::Singleton<Util::Log::Log_Manager>::Instance();
        testing::internal::CaptureStdout();
        PostAlarmSuccess("m", "p", "");
        PostAlarmFailure("m", "p", "", "E1", "failed");
        PostCounter("m", "p", 1.0, "");
        PostCounter("", "p", 1.0, "");
        PostStat("m", "p", DimensionValueSet(), MeasureValueSet());
        RunDry(WorkLoopHolder::Instance()->Api());
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string lines = log->MemoryText();
        auto count = [&](const std::string& line) {
          size_t n = 0;
          // Moves on by one character after each hit, so each place where the text starts is
          // counted.
          for (size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1)) ++n;
          return n;
        };
        AppMonitorAggregator* aggregator = AppMonitorAggregator::Instance();
        const bool ok = printed == "log discard. sdkInit = 0 statEventType->isOpen() 1\n" &&
                        count("appmonitor:log discard ! \n") == 2 && count("log discard !") == 3 &&
                        count("appmonitor:module & monitorPoint must not null \n") == 1 &&
                        count("commitCount") == 0 && aggregator->CommitCount(65501) == 0 &&
                        aggregator->CommitCount(65502) == 0 && aggregator->TakeEvents(65502).empty();
        std::fprintf(stderr, "stdout=%s log=%s", printed.c_str(), lines.c_str());
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The shutdown stops the loops for the rest of the process, so it runs in a
// child: what the host committed before finiKqPC is flushed into the store,
// after the commits still queued, and nothing is lost.
// Table: the event loop idle when the commits come, or busy with a task
// that lasts until the shutdown has begun, so the commits still wait to be
// run when the shutdown queues its flush.
TEST(MonitorShutdownTest, FiniFlushesTheAggregatesAfterTheQueuedCommits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each round runs in a child of its own, since the loops cannot be started again after the
  // shutdown.
  for (const bool loopBusyUntilTheStop : {false, true}) {
    SCOPED_TRACE(loopBusyUntilTheStop);
    EXPECT_EXIT(
        {
          initKqPC("monitortestkey", nullptr, "1.0", "");
          FlushAndTake();
          if (loopBusyUntilTheStop) {
            Kq::Thread::KqThreadLoop* loop = WorkLoopHolder::Instance()->Event();
            // Static, so the task can use the flag without capturing it. The child goes on only
            // once the flag is set: from then on the event loop is occupied, and the commits have
            // to queue behind a task that ends when the pool stops running.
            static std::atomic<bool> holding{false};
            PostTask(loop, [loop] {
              holding = true;
              while (loop->pool->GetState() == Kq::Common::Running) std::this_thread::yield();
            });
            while (!holding) std::this_thread::yield();
          }
          for (int i = 0; i < 45; ++i) counterCommit("net", "reconnect", 1.0);
          for (int i = 0; i < 3; ++i) alarmCommitSuccess("net", "login");
          static std::promise<void> called;
          finiKqPC([] { called.set_value(); });
          called.get_future().wait();
          const std::string rows = storetest::Shell(
              "sqlite3 " + storetest::Quoted(storetest::StorePath("monitortestkey")) +
              " \"select eventid, count(*) from kq_log group by eventid order by eventid\"");
          std::fprintf(stderr, "rows=%s", rows.c_str());
          // Two counter records at the 20th and 40th commits, one for the
          // last five and one for the alarms at shutdown.
          std::exit(rows == "65501|1\n65502|3\n" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}
