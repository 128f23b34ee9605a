// The log store, its user defaults, the log cache, the self-monitoring
// records and the server configuration, checked against the file with
// Debian's sqlite3 where an outside reader matters.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KqDao.h"
#include "KqLogBuilder.h"
#include "KqPersistentManager.h"
#include "KqThreadLoops.h"
#include "LogCache.h"
#include "SdkContext.h"
#include "SdkSystem.h"
#include "SdkText.h"
#include "SelfMonitor.h"
#include "ServerConfig.h"
#include "StoreTestSupport.h"
#include "TrackingTestSupport.h"

namespace {

using storetest::DrainStore;
using storetest::OpenStore;
using storetest::Quoted;
using storetest::Shell;
using storetest::StorePath;

std::string Sql(const std::string& key, const std::string& statement) {
  return Shell("sqlite3 " + Quoted(StorePath(key)) + " " + Quoted(statement));
}

int Rows(const std::string& key) { return std::stoi("0" + Sql(key, "select count(*) from kq_log")); }

LogItem Item(const std::string& eventId, const std::string& priority) {
  LogItem item;
  item.eventId = eventId;
  item.priority = priority;
  item.content = "c";
  item.time = "1";
  item.arg1 = "a";
  return item;
}

// A record text from the store's content column, deciphered outside the SDK:
// the CLI, base64(1) and a few lines of Python RC4 with the content key.
std::string DecipherOutside(const std::string& key, const std::string& where) {
  static const char kRc4[] =
      "import os,sys\n"
      "k=os.environ['KQKEY'].encode();d=sys.stdin.buffer.read();S=list(range(256));j=0\n"
      "for i in range(256):\n"
      " j=(j+S[i]+k[i%len(k)])%256;S[i],S[j]=S[j],S[i]\n"
      "i=j=0;o=bytearray()\n"
      "for c in d:\n"
      " i=(i+1)%256;j=(j+S[i])%256;S[i],S[j]=S[j],S[i];o.append(c^S[(S[i]+S[j])%256])\n"
      "sys.stdout.buffer.write(bytes(o))\n";
  const std::string script = storetest::Home() + "/rc4.py";
  if (FILE* file = std::fopen(script.c_str(), "w")) {
    std::fputs(kRc4, file);
    std::fclose(file);
  }
  return Shell("sqlite3 " + Quoted(StorePath(key)) + " " + Quoted("select content from kq_log " + where) +
               " | tr -d '\\r\\n' | base64 -d | KQKEY=" + Quoted(KqPC::ContentKey()) + " python3 " + script);
}

TEST(LogStoreTest, StartUpCreatesTheFiveTablesUnderTheKeysFolder) {
  OpenStore("schema-key");
  EXPECT_EQ(KqPersistentManager::CurrentPath(), StorePath("schema-key"));
  EXPECT_EQ(StorePath("schema-key"), storetest::Home() + "/kqForpc/c2NoZW1hLWtleQ==/KqForPC.db");
  // The CLI prints what SQLite keeps of each statement: the text after
  // "if not exists", behind its own "CREATE TABLE".
  EXPECT_EQ(Shell("sqlite3 " + Quoted(StorePath("schema-key")) + " .schema"),
            "CREATE TABLE kqap_system (sys_key text,sys_value text,CONSTRAINT tableID PRIMARY KEY (sys_key));\n"
            "CREATE TABLE timestamp_conf(sys_key text, sys_value text, CONSTRAINT tableID PRIMARY KEY(sys_key));\n"
            "CREATE TABLE kq_log (eventid text, priority text, content blob, arg1 text, time sqlite3_int64);\n"
            "CREATE TABLE kq_sample (eventid text,arg1 text,cp integer,CONSTRAINT tableID PRIMARY KEY "
            "(eventid,arg1));\n"
            "CREATE TABLE w_user_defaults (key text,value text);\n");

  // "???" is "Pz8/" in Base64: the slash becomes "_" rather than a folder.
  OpenStore("???");
  EXPECT_EQ(KqPersistentManager::CurrentPath(), storetest::Home() + "/kqForpc/Pz8_/KqForPC.db");
  EXPECT_EQ(Rows("???"), 0);

  // An empty key opens nothing.
  KqPersistentManager::InitStore("");
  EXPECT_EQ(KqPersistentManager::CurrentPath(), storetest::Home() + "/kqForpc/Pz8_/KqForPC.db");
}

TEST(LogStoreTest, UnusableKeyFolderFallsBackToTheDataFolder) {
  // A file where the key's folder should be: the folder cannot be made.
  const std::string blocked = storetest::Home() + "/kqForpc/" + KqPC::StoreFolderName("blocked-key");
  std::filesystem::create_directories(storetest::Home() + "/kqForpc");
  trackingtest::WriteFile(blocked, "not a folder");
  const std::string fallback = storetest::Home() + "/kqForpc/KqForPC.db";
  // The self-monitoring record may reach the store loop before the tables
  // exist on the new connection; here they are there from the start.
  Shell("sqlite3 " + Quoted(fallback) + " " +
        Quoted("create table if not exists kq_log (eventid text, priority text, content blob, arg1 text, time "
               "sqlite3_int64)"));
  testing::internal::CaptureStdout();
  KqPersistentManager::InitStore("blocked-key");
  DrainStore();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(KqPersistentManager::CurrentPath(), fallback);
  auto rows = KqPersistentManager::queryLogsByLimits();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].eventId, "19999");
  DecodeLogContent(rows[0]);
  EXPECT_NE(rows[0].content.find("||Kq||19999||SelfMonitor||OpenDBFailed||-||-"), std::string::npos)
      << rows[0].content;
}

TEST(LogStoreTest, QuotesRoundTripAndFailedReadsLeaveNoTransaction) {
  OpenStore("quote-key");
  LogItem item = Item("it's", "3");
  item.arg1 = "O'Neil";
  item.content = "'); drop table kq_log; --";
  ASSERT_TRUE(KqPersistentManager::insertLogs({item}));
  const auto rows = KqPersistentManager::queryLogsByLimits();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].eventId, "it's");
  EXPECT_EQ(rows[0].content, item.content);
  EXPECT_EQ(Sql("quote-key", "select arg1 from kq_log"), "O'Neil\n");

  KqPersistentManager::setUserDefault("nick", "O'Neil");
  EXPECT_EQ(KqPersistentManager::getUserDefault("nick"), "O'Neil");

  auto dao = KqPC::Persistence::Dao();
  KqPC::Persistence::QueryResult result;
  EXPECT_FALSE(dao->query("select * from no_such_table", &result));
  EXPECT_NE(sqlite3_get_autocommit(dao->handle()), 0);
  // The next insert is committed at once: another connection sees it.
  ASSERT_TRUE(KqPersistentManager::insertLogs({Item("2", "3")}));
  EXPECT_EQ(Rows("quote-key"), 2);
}

TEST(LogStoreTest, DaoQueriesAndClose) {
  OpenStore("dao-key");
  auto dao = KqPC::Persistence::Dao();
  KqPC::Persistence::QueryResult result;
  EXPECT_TRUE(dao->query("select * from kq_log", &result));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.rows.empty());
  int code = -1;
  EXPECT_FALSE(dao->execute("not sql", &code));
  EXPECT_NE(code, 0);
  KqPC::Persistence::QueryResult batch;
  EXPECT_TRUE(dao->executeBatch({"insert into kq_log(eventid, priority) values (?, ?)", {{"b1", 4}, {"b2", 5}}},
                                &batch));
  EXPECT_TRUE(dao->queryBatch({"select priority from kq_log where eventid = ?", {{"b1"}, {"b2"}}}, &batch));
  ASSERT_EQ(batch.rows.size(), 2u);
  EXPECT_EQ(batch.rows[0].at("priority").text(), "4");
  EXPECT_THROW(KqPC::Persistence::KqDbAny(int32_t(1)).text(), std::bad_cast);
  KqPC::Persistence::KqDaoManager other;
  EXPECT_TRUE(other.close());
  EXPECT_TRUE(other.close());
  EXPECT_FALSE(other.query("select 1", &result));  // no path: nothing opens
}

TEST(LogStoreTest, BatchOfHighestPriorityTextsAndDeleteByIds) {
  OpenStore("batch-key");
  std::vector<LogItem> items;
  items.push_back(Item("ten", "10"));
  for (int i = 0; i < 10; ++i) items.push_back(Item("nine", "9"));
  for (int i = 0; i < 340; ++i) items.push_back(Item("three", "3"));
  ASSERT_TRUE(KqPersistentManager::insertLogs(items));
  const auto batch = KqPersistentManager::queryLogsByLimits();
  ASSERT_EQ(batch.size(), 350u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(batch[i].priority, "9");
  for (const auto& row : batch) EXPECT_NE(row.priority, "10");  // "10" sorts below "3" as text

  const std::vector<std::string> ids = {std::to_string(batch[0].rowId), std::to_string(batch[1].rowId)};
  EXPECT_EQ(KqPersistentManager::queryLogsByIds(ids).size(), 2u);
  EXPECT_TRUE(KqPersistentManager::deleteLogsByIds(ids));
  EXPECT_TRUE(KqPersistentManager::queryLogsByIds(ids).empty());
  EXPECT_EQ(Rows("batch-key"), 349);
  EXPECT_TRUE(KqPersistentManager::deleteLogsByIds({}));
  EXPECT_TRUE(KqPersistentManager::queryLogsByIds({}).empty());
  EXPECT_TRUE(KqPersistentManager::queryLogsByIds({"1) or (1=1"}).empty());

  // Re-creating the file empties it and keeps the tables.
  ASSERT_TRUE(KqPersistentManager::recreate("batch-key"));
  EXPECT_EQ(Rows("batch-key"), 0);
  EXPECT_TRUE(KqPersistentManager::queryLogsByLimits().empty());
}

TEST(UserDefaultsTest, OneRowPerKeyEmptyNickIgnoredNewProcessReadsIt) {
  OpenStore("defaults-key");
  EXPECT_EQ(KqPersistentManager::getUserDefault("never"), "");
  SdkContext* context = SdkContext::Instance();
  context->SetLongNick("a");
  context->SetLongNick("b");
  context->SetLongNick("");
  EXPECT_EQ(context->longNick, "b");
  EXPECT_EQ(Sql("defaults-key", "select * from w_user_defaults"), "longNick|b\n");
  context->SetLongUserID("u1");
  EXPECT_EQ(KqPersistentManager::getUserDefault("longUserID"), "u1");

  // A new process on the same store: its context starts with the stored nick.
  const std::string out = Shell("KQ_CHILD_KEY=defaults-key KQ_STORE_HOME=" + Quoted(storetest::Home()) +
                                " /proc/" + std::to_string(getpid()) +
                                "/exe 2>&1");
  EXPECT_NE(out.find("longNick=[b] longUserID=[u1]"), std::string::npos) << out;
}

// The child of the test above: this binary started with KQ_CHILD_KEY set
// prints what its context read from the store and leaves before any test.
class PrintLongNickChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* key = getenv("KQ_CHILD_KEY");
    if (key == nullptr) return;
    OpenStore(key);
    SdkContext* context = SdkContext::Instance();
    std::printf("longNick=[%s] longUserID=[%s]\n", context->longNick.c_str(), context->longUserID.c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
};
[[maybe_unused]] ::testing::Environment* const kPrintLongNickChild =
    ::testing::AddGlobalTestEnvironment(new PrintLongNickChild);

TEST(LogCacheTest, AddStoresOneRowAndCommitGoesAllTheWay) {
  OpenStore("cache-key");
  testing::internal::CaptureStdout();
  LogCache::Instance()->SetThreshold(0);
  LogCache::Instance()->Add(Item("5", "3"));
  DrainStore();
  EXPECT_EQ(Rows("cache-key"), 1);
  LogCache::Instance()->Flush();  // empty: nothing more
  EXPECT_EQ(Rows("cache-key"), 1);

  SdkContext* context = SdkContext::Instance();
  int32_t sequence;
  {
    auto guard = context->Lock();
    sequence = context->recordSequence;
  }
  KqCore::Instance()->Commit({{"EVENTID", "2101"}, {"PAGE", "Home"}, {"ARG1", "btn"}});
  DrainStore();
  testing::internal::GetCapturedStdout();
  const std::string md5 = Shell("printf btn | md5sum | cut -c1-32 | tr a-f A-F");
  EXPECT_EQ(Sql("cache-key", "select eventid, priority, arg1 from kq_log where eventid = '2101'"),
            "2101|3|" + md5);
  const std::string text = DecipherOutside("cache-key", "where eventid = '2101'");
  const auto fields = Util::SplitString(text, "||");
  ASSERT_EQ(fields.size(), 34u) << text;
  EXPECT_EQ(fields[16], "win");
  EXPECT_EQ(fields[21], "windows");
  char expected[16];
  std::snprintf(expected, sizeof expected, "%02d%06d", int(context->startSessionTimestamp % 100), sequence);
  EXPECT_EQ(fields[23], expected);
  EXPECT_EQ(fields[20], Md5Hex(Util::GetMacAddress()));  // no KqDID beside the library
  EXPECT_EQ(fields[28], "Home");
  EXPECT_EQ(fields[30], "btn");
}

TEST(LogCacheTest, StoppedStoreLoopDropsTheItem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OpenStore("stopped-key");
  EXPECT_EXIT(
      {
        OpenStore("stopped-key");
        KqThreadLoops::Instance()->Stop();
        LogCache::Instance()->Add(Item("5", "3"));
        std::exit(Rows("stopped-key") == 0 && storetest::Home().size() > 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SelfMonitorTest, UploadErrorRecord) {
  OpenStore("monitor-key");
  testing::internal::CaptureStdout();
  SelfMonitor::ReportUploadError({Item("1", "3"), Item("2", "3"), Item("3", "3")}, -1, "DeleteDBError");
  DrainStore();
  // Outside real-time debugging the record's properties are not echoed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  auto rows = KqPersistentManager::queryLogsByLimits();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].eventId, "19999");
  DecodeLogContent(rows[0]);
  const auto fields = Util::SplitString(rows[0].content, "||");
  ASSERT_EQ(fields.size(), 34u);
  EXPECT_EQ(fields[28], "Kq");
  EXPECT_EQ(fields[29], "19999");
  EXPECT_EQ(fields[30], "SelfMonitor");
  EXPECT_EQ(fields[31], "Error");
  EXPECT_EQ(fields[33], "count=3,errorCode=DeleteDBError,statusCode=-1");
}

class ServerConfigTest : public ::testing::Test {
 protected:
  std::string Logged(const std::string& text) {
    const std::string before = storetest::DebugText();
    ParseServerConfig(text);
    const std::string after = storetest::DebugText();
    return after.size() >= before.size() ? after.substr(before.size()) : after;
  }
  std::string Stamp(const char* table) { return KqPersistentManager::getUserDefault(table); }
};

TEST_F(ServerConfigTest, StampsAreStoredAndTrailingBytesDropped) {
  OpenStore("config-key-1");
  EXPECT_NE(Logged("{\"config\":{\"ap_stat\":{\"timestamp\":7}}}junk").find("ap_stat : 7\n"), std::string::npos);
  EXPECT_EQ(Stamp("ap_stat"), "7");
  // A newer answer replaces that table's stamp only; 0 is logged, not stored.
  Logged("{\"config\":{\"ap_alarm\":{\"timestamp\":\"3\"}}}");
  const std::string log = Logged("{\"config\":{\"ap_stat\":{\"timestamp\":\" 9 \"},\"ap_alarm\":{\"timestamp\":0}}}");
  EXPECT_NE(log.find("ap_alarm : 0\n"), std::string::npos);
  EXPECT_EQ(Stamp("ap_stat"), "9");
  EXPECT_EQ(Stamp("ap_alarm"), "3");
  EXPECT_EQ(Logged("{\"config\":{\"other\":{\"timestamp\":5}}}"), "");
  EXPECT_EQ(Logged("{\"config\": 1}"), "");  // no tables to apply
  EXPECT_EQ(Logged(""), "");
}

TEST_F(ServerConfigTest, BadStampStopsAfterEarlierTablesAndErrorsAreLogged) {
  OpenStore("config-key-2");
  const std::string log = Logged(
      "{\"config\":{\"ap_counter\":{\"timestamp\":5},\"ap_stat\":{\"timestamp\":\"x\"},"
      "\"kq_sample\":{\"timestamp\":12},\"kqap_system\":{\"timestamp\":11}}}");
  EXPECT_NE(log.find("json read error\n"), std::string::npos);
  EXPECT_EQ(Stamp("kqap_system"), "11");
  EXPECT_EQ(Stamp("kq_sample"), "12");
  EXPECT_EQ(Stamp("ap_counter"), "");
  const std::pair<std::string, std::string> errors[] = {
      {"no brace at all", "error configs\n"},
      {"{\"other\":{}}", "json read error\n"},
      {"{\"config\":{\"ap_stat\":{\"timestamp\":\"1e3\"}}}", "json read error\n"},
      {"{\"config\":{\"ap_stat\":{\"timestamp\":99999999999999999999}}}", "json read error\n"},
      {"{[}", "json read error\n"},
      // Deeper than the reader's stack allows: refused, not followed.
      {"{\"config\":" + std::string(100000, '[') + "}", "json read error\n"},
  };
  for (const auto& [text, line] : errors) EXPECT_NE(Logged(text).find(line), std::string::npos) << text;
  EXPECT_EQ(Stamp("ap_stat"), "");
}

}  // namespace
