// The exported calls driven in process, as a host drives them: the start-up
// rules, the properties every record carries, pages, events and the user,
// the real-time switch, and the shutdown that loses nothing handed over.
// Each case reads back what reached the store once the page, event and
// store loops have run what was queued on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KqForPC.h"
#include "KqLogBuilder.h"
#include "KqPersistentManager.h"
#include "KqRecord.h"
#include "KqThreadLoops.h"
#include "LogCache.h"
#include "PageStateStore.h"
#include "SdkContext.h"
#include "SdkFlags.h"
#include "UploadScheduler.h"

#include "ApiTestSupport.h"

namespace {

const char* const kKey = "apitestkey";

void Start() {
  initKqPC(kKey, nullptr, "1.0", "");
  ASSERT_TRUE(SdkFlags::initialised.load());
  TakeRecords();
}

class ApiTest : public testing::Test {
 protected:
  void SetUp() override { Start(); }
};

std::atomic<int64_t> wallMs{1700000000000};
std::atomic<int64_t> monotonicMs{5000};
int64_t Wall() { return wallMs.load(); }
int64_t Monotonic() { return monotonicMs.load(); }

}  // namespace

// Defined first: run as one program, the cases after it find the SDK started.
TEST(ApiStartTest, NothingBeforeAValidStartAndASecondStartChangesNothing) {
  customEvent("Chat", "early", "");
  setGlobalProperty("g", "early");
  initKqPC(kKey, nullptr, "", "");
  EXPECT_FALSE(SdkFlags::initialised.load());
  EXPECT_EQ(KqPC::SdkVersion(), "1.0.0");
  initKqPC(nullptr, nullptr, "1.0", "");
  initKqPC(kKey, nullptr, "1.0", nullptr);
  EXPECT_FALSE(SdkFlags::initialised.load());

  initKqPC(kKey, nullptr, "1.0", "");
  EXPECT_TRUE(SdkFlags::initialised.load());
  crossinitKqPC("other", nullptr, "2.0", "c");
  EXPECT_FALSE(SdkFlags::crossProcess.load());
  EXPECT_EQ(SdkContext::Instance()->appKey, kKey);

  customEvent("Chat", "emoji", "");
  customEvent("Chat", "r", "RESERVES*F*r");  // no session property yet
  const auto records = TakeRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("RESERVES"), "r,");
  const Record& r = records[0];
  EXPECT_EQ(r.at("EVENTID"), "19999");
  EXPECT_EQ(r.at("PAGE"), "Chat");
  EXPECT_EQ(r.at("ARG1"), "emoji");
  EXPECT_EQ(r.at("SDKVERSION"), "1.3.0.4090");
  EXPECT_EQ(r.at("CHANNEL"), "-");
  EXPECT_EQ(r.at("APPKEY"), kKey);
  EXPECT_EQ(r.at("ARGS").find("g="), std::string::npos) << "a property set before the start was kept";
}

TEST_F(ApiTest, PropertiesEveryRecordCarries) {
  customEvent("P", "a", "a*F*1#L#a*F*2");
  customEvent("P", "b", "a*F*1#L##L#b*F*2*F*3#L#c");
  updateSessionProperty("s1", "x y");
  updateSessionProperty("s2", "\xC3\xA9");
  customEvent("P", "c", "");
  customEvent("P", "d", "RESERVES*F*r");
  Settle();  // a global property reaches records already queued
  setGlobalProperty("k", "g");
  customEvent("P", "e", "k*F*r");
  Settle();
  setGlobalProperty("k2", "1");
  setGlobalProperty("k2", "2");
  getGlobalProperty("unknown");
  customEvent("P", "f", "");
  const auto records = TakeRecords();
  removeGlobalProperty("k");
  removeGlobalProperty("k2");
  ASSERT_EQ(records.size(), 6u);
  std::map<std::string, Record> byArg;
  for (const auto& r : records) byArg[r.at("ARG1")] = r;
  struct Case {
    const char* arg1;
    const char* field;
    const char* expected;
  } cases[] = {
      {"a", "ARGS", "a=1"},
      {"b", "ARGS", "a=1"},
      {"c", "RESERVES", "s1=x+y,s2=%C3%A9"},
      {"d", "RESERVES", "r,s1=x+y,s2=%C3%A9"},
      {"e", "ARGS", "k=r"},
      {"f", "ARGS", "k=g,k2=1"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(byArg.count(c.arg1)) << c.arg1;
    EXPECT_EQ(byArg[c.arg1].at(c.field), c.expected) << "record " << c.arg1;
  }
}

TEST_F(ApiTest, PagesTimedOnTheMonotonicClockAndNamedAsTheHostSaid) {
  KqPC::SetClockHooks(&Wall, &Monotonic);
  int a = 0, b = 0, c = 0, d = 0, e = 0;
  const std::string appearedAt = std::to_string(wallMs.load());
  pageAppear(&a, "Home");
  updatePageProperties(&a, "k*F*1");
  updatePageProperties(&a, "k*F*2");
  Settle();
  wallMs -= 3600000;  // the wall clock set back an hour while Home is shown
  monotonicMs += 1500;
  pageDisAppear(&a);
  auto records = TakeRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("EVENTID"), "2001");
  EXPECT_EQ(records[0].at("PAGE"), "Home");
  EXPECT_EQ(records[0].at("ARG3"), "1500");
  EXPECT_EQ(records[0].at("RECORD_TIMESTAMP"), appearedAt);
  EXPECT_EQ(records[0].at("ARGS"), "k=1");

  pageAppear(&b, "A");
  pageDisAppear(&b);
  pageAppear(&c, "B");
  updatePageProperties(&c, "PAGE*F*Other");
  pageDisAppear(&c);
  pageAppear(&d, "");
  updatePageName(&d, "Renamed");
  pageDisAppear(&d);
  pageAppear(&e, "");
  skipPage(&e);
  pageDisAppear(&e);
  pageDisAppear(&e);  // gone already: nothing
  records = TakeRecords();
  std::vector<std::array<std::string, 2>> seen;
  for (const auto& r : records) seen.push_back({r.at("PAGE"), r.at("ARG1")});
  const std::vector<std::array<std::string, 2>> expected = {{"A", "Home"}, {"Other", "A"}, {"Renamed", "B"}};
  EXPECT_EQ(seen, expected);

  pageAppear(&a, "");
  pageDisAppear(&a);
  records = TakeRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("PAGE"), "void *");
  KqPC::SetClockHooks(nullptr, nullptr);
}

TEST_F(ApiTest, EventsAndTheUser) {
  int page = 0;
  pageAppear(&page, "Home");
  Settle();
  enterBackground("");
  enterForeground("EVENTID*F*9");
  pageButtonClicked("send", "", "");
  sendData("EVENTID*F*2201#L#PAGE*F*X");
  originalEvent("", "P", "1", "2", "3", "");
  originalEvent("3001", "P", "1", "2", "3", "");
  userRegister("");
  updateUserAccountAndUserID("nick1", "");
  updateUserAccountAndUserID("", "u");
  customEvent("After", "x", "");
  const auto records = TakeRecords();
  std::vector<std::array<std::string, 5>> seen;
  for (const auto& r : records) seen.push_back({r.at("EVENTID"), r.at("PAGE"), r.at("ARG1"), r.at("ARG2"), r.at("USERID")});
  const std::vector<std::array<std::string, 5>> expected = {
      {"1010", "Kq", "-", "-", "-"},   {"9", "Kq", "-", "-", "-"},     {"2101", "Home", "send", "-", "-"},
      {"2201", "X", "-", "-", "-"},    {"3001", "P", "1", "2", "-"},   {"1007", "Kq", "nick1", "-", "-"},
      {"1007", "Kq", "-", "u", "u"},   {"19999", "After", "x", "-", "u"},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(KqPersistentManager::getUserDefault("longNick"), "nick1");
  EXPECT_EQ(KqPersistentManager::getUserDefault("longUserID"), "u");
  pageDisAppear(&page);
  TakeRecords();
}

// Custom events whose texts together fit in the task and ones that do not,
// on both sides of the edge (101 bytes in all, 255 for one text): each
// record carries its own page, argument and properties.
TEST_F(ApiTest, CustomEventTextsOfAnyLengthComeBack) {
  struct Row {
    size_t page;
    size_t value;
  };
  // The argument is "a" and two digits; the properties "k*F*" and the value.
  const Row rows[] = {{4, 1}, {1, 93}, {2, 93}, {300, 1}, {1, 256}, {50, 44}, {0, 0}};
  std::vector<std::array<std::string, 3>> sent;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string page = rows[i].page ? std::string(rows[i].page, char('A' + i)) : "Q";
    const std::string arg = "a" + std::to_string(10 + i);
    const std::string value(rows[i].value, char('a' + i));
    customEvent(page.c_str(), arg.c_str(), ("k*F*" + value).c_str());
    sent.push_back({page, arg, value});
  }
  const auto records = TakeRecords();
  ASSERT_EQ(records.size(), sent.size());
  std::map<std::string, Record> byArg;
  for (const auto& r : records) byArg[r.at("ARG1")] = r;
  for (const auto& [page, arg, value] : sent) {
    SCOPED_TRACE(arg);
    ASSERT_TRUE(byArg.count(arg));
    const Record& r = byArg[arg];
    EXPECT_EQ(r.at("PAGE"), page);
    EXPECT_EQ(r.at("ARGS"), "k=" + value);
  }
}

TEST_F(ApiTest, RealTimeDebugSwitch) {
  UploadScheduler* scheduler = UploadScheduler::Instance();
  const long normal = scheduler->intervalMs.load();
  const struct {
    const char* text;
    const char* printed;
  } refused[] = {{"x*F*1", "[Kq] configs is empty\n"}, {"", "[Kq] configs is empty\n"}};
  for (const auto& c : refused) {
    testing::internal::CaptureStdout();
    turnOnRealTimeDebug(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.text;
    EXPECT_FALSE(SdkFlags::realTimeDebug.load());
  }
  turnOnRealTimeDebug("debug_key*F*abc");
  EXPECT_TRUE(SdkFlags::realTimeDebug.load());
  EXPECT_EQ(scheduler->realTimeDebug.load(), 1);
  EXPECT_EQ(scheduler->intervalMs.load(), 500000);
  {
    auto guard = SdkContext::Instance()->Lock();
    EXPECT_EQ(SdkContext::Instance()->debugKey, "abc");
  }
  turnOffRealTimeDebug();
  EXPECT_FALSE(SdkFlags::realTimeDebug.load());
  EXPECT_EQ(scheduler->realTimeDebug.load(), 0);
  EXPECT_EQ(scheduler->intervalMs.load(), normal);
}

// Host threads call every kind of export while the properties, the carrier
// and the real-time mode change under them.
TEST_F(ApiTest, ExportsFromManyThreadsWhileStateChanges) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      int pages[50] = {};
      for (int i = 0; i < 50; ++i) {
        int& page = pages[i];
        const std::string n = std::to_string(t) + "-" + std::to_string(i);
        switch (t % 4) {
          case 0:
            customEvent("P", n.c_str(), "p*F*1");
            setCarrier(n.c_str());
            break;
          case 1:
            setGlobalProperty(("g" + n).c_str(), "1");
            updateSessionProperty(("s" + n).c_str(), "1");
            getGlobalProperty("g0-0");
            removeGlobalProperty(("g" + n).c_str());
            break;
          case 2:
            pageAppear(&page, n.c_str());
            updatePageProperties(&page, "k*F*1");
            pageDisAppear(&page);
            updateUserAccountAndUserID(n.c_str(), n.c_str());
            break;
          default:
            if (i % 2) turnOnRealTimeDebug("debug_key*F*k");
            else turnOffRealTimeDebug();
            originalEvent("3001", "P", n.c_str(), "", "", "");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  turnOffRealTimeDebug();
  const auto records = TakeRecords();
  EXPECT_EQ(records.size(), 4u * 50u + 2u * 50u * 2u);
}

// The shutdown stops the loops for the rest of the process, so it runs in
// a child of its own.
TEST(ApiShutdownTest, FiniRunsDryThenCallsBackOnceAndLaterCallsStoreNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Start();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
          threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) originalEvent("3001", "P", "a", "b", "c", "");
          });
        for (auto& thread : threads) thread.join();
        static std::promise<void> called;
        static std::atomic<int> calls{0};
        finiKqPC([] {
          if (calls++ == 0) called.set_value();
        });
        called.get_future().wait();
        const bool stopped =
            !WorkLoopHolder::Instance()->Event()->Started() && !WorkLoopHolder::Instance()->Store()->Started();
        const std::string count = storetest::Shell("sqlite3 " + storetest::Quoted(storetest::StorePath(kKey)) +
                                                   " \"select count(*) from kq_log where eventid='3001'\"");
        customEvent("After", "x", "");
        int page = 0;
        pageAppear(&page, "Late");
        pageDisAppear(&page);
        RunDry(PageLoopHolder::Instance()->Page());
        const std::string after = storetest::Shell("sqlite3 " + storetest::Quoted(storetest::StorePath(kKey)) +
                                                   " \"select count(*) from kq_log\"");
        std::fprintf(stderr, "stopped=%d count=%s after=%s calls=%d", stopped, count.c_str(), after.c_str(),
                     calls.load());
        std::exit(stopped && count == "2000\n" && after == "2000\n" && calls == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
