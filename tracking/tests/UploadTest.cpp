// The upload against testpeers/trackserver: what /upload receives and how
// each answer settles the batch, the timer's rhythm, a failing cycle, and
// two processes sharing one application key.
#include <gtest/gtest.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KqHttp.h"
#include "KqHttpsUploader.h"
#include "KqLogBuilder.h"
#include "KqPersistentManager.h"
#include "KqPool.h"
#include "KqRecord.h"
#include "SdkContext.h"
#include "SdkFlags.h"
#include "SdkText.h"
#include "StoreTestSupport.h"
#include "TrackServer.h"
#include "UploadScheduler.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using storetest::Quoted;
using storetest::Shell;

const std::string kSecret = "00112233445566778899aabbccddeeff";
const std::string kLockOpen = "\xA1\xBE";
const std::string kLockClose = "\xA1\xBF";

// Timer settings scaled down from 30 s / 30 s / 3 s so that a test runs in
// seconds; the tolerance scales with them (±0.5 s of 3 s).
constexpr long kFirstDelayMs = 2000;
constexpr long kIntervalMs = 3000;
constexpr long kRealTimeMs = 1200;

long Ms(Clock::duration d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The server, its CA and every setting that points at them, made before
// the settings are first read. A child process (KQ_UPLOAD_CHILD) inherits
// them from its parent.
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!Env("KQ_UPLOAD_CHILD").empty()) return;
    storetest::Home();
    // Made here, not with the object: a child leaves by _Exit and would
    // leave its own folder behind.
    dir = std::make_unique<trackingtest::TempDir>();
    pki = std::make_unique<trackingtest::TestPki>(*dir, "upload");
    ASSERT_TRUE(pki->ok);
    server = std::make_unique<trackingtest::TrackServer>(pki->cert, pki->key);
    ASSERT_TRUE(server->Ok());
    const std::string runtime = dir->File("runtime");
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::pair<const char*, std::string> settings[] = {
        {"KQFORPC_CA_BUNDLE", pki->ca},
        {"KQFORPC_UPLOAD_URL", server->Https("/upload")},
        {"KQFORPC_REPORT_URL", server->Https("/pclog")},
        {"KQFORPC_APP_SECRET", kSecret},
        {"KQFORPC_UPLOAD_FIRST_DELAY_MS", std::to_string(kFirstDelayMs)},
        {"KQFORPC_UPLOAD_INTERVAL_MS", std::to_string(kIntervalMs)},
        {"KQFORPC_REAL_TIME_INTERVAL_MS", std::to_string(kRealTimeMs)},
        {"KQFORPC_FIRST_TIMEOUT_MS", "1500"},
        {"KQFORPC_RETRY_TIMEOUT_MS", "1500"},
        {"KQFORPC_RETRY_PAUSE_MS", "100"},
        {"XDG_RUNTIME_DIR", runtime},
    };
    for (const auto& [name, value] : settings) setenv(name, value.c_str(), 1);
  }
  void TearDown() override { server.reset(); }

  std::unique_ptr<trackingtest::TempDir> dir;
  std::unique_ptr<trackingtest::TestPki> pki;
  std::unique_ptr<trackingtest::TrackServer> server;
};
ServerEnvironment* const kServer =
    static_cast<ServerEnvironment*>(::testing::AddGlobalTestEnvironment(new ServerEnvironment));

std::string LockFile(const std::string& key) {
  return Env("XDG_RUNTIME_DIR") + "/quorvel-locks/Local\\" + key;
}

void SetKey(const std::string& key) {
  storetest::OpenStore(key);
  SdkContext* context = SdkContext::Instance();
  auto guard = context->Lock();
  context->appKey = key;
  context->appVersion = context->appSysVersion = "3.1";
  context->debugKey.clear();
}

void StartClient() {
  // The context's own time synchronisation runs once, 1 ms after the
  // context is made; it has run, without a client, before the client is
  // there (it would otherwise still be asking when the process ends).
  SdkContext::Instance();
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  PostTask(SdkContext::TimeSyncLoop().get(), [done] { done->set_value(); });
  future.wait();
  auto client = std::make_shared<CKqLibcurlImpl>();
  client->GlobalInit();
  KqPC::SetProcessHttpClient(client);
  SdkFlags::initialised = true;
}

LogItem Built(const std::string& eventId, const std::string& arg1) {
  testing::internal::CaptureStdout();  // the assembly prints its extra properties
  KqLogBuilder builder;
  LogItem item = builder.Build({{"EVENTID", eventId}, {"ARG1", arg1}, {"extra", "v"}});
  testing::internal::GetCapturedStdout();
  return item;
}

std::string Decoded(LogItem item) {
  DecodeLogContent(item);
  return item.content;
}

std::vector<LogItem> AllRows() { return KqPersistentManager::queryLogsByLimits(); }

void EmptyStore() {
  storetest::DrainStore();
  for (auto rows = AllRows(); !rows.empty(); rows = AllRows()) {
    std::vector<std::string> ids;
    for (const LogItem& row : rows) ids.push_back(std::to_string(row.rowId));
    KqPersistentManager::deleteLogsByIds(ids);
  }
}

void DrainAsyncLoader() {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  PostTask(Kq::Pool::AsyncLoader()->NextLoop(0), [done] { done->set_value(); });
  future.wait();
}

void Script(std::string json) {
  for (char& c : json)
    if (c == '\n') c = ' ';
  ASSERT_EQ(kServer->server->Command(json), "{\"ok\": true}");
}

// The server's record of requests to a path (the query cut off).
std::vector<Json::Value> Requests(const std::string& path) {
  Json::Value all;
  std::istringstream(kServer->server->Command("{\"cmd\": \"requests\"}")) >> all;
  std::vector<Json::Value> out;
  for (const auto& request : all["requests"])
    if (request["path"].asString().substr(0, request["path"].asString().find('?')) == path) out.push_back(request);
  return out;
}

// Query pairs of a /pclog request, decoded.
std::map<std::string, std::string> ReportQuery(const Json::Value& request) {
  const std::string path = request["path"].asString();
  std::map<std::string, std::string> pairs;
  for (const std::string& pair : Util::SplitString(path.substr(path.find('?') + 1), "&")) {
    const size_t at = pair.find('=');
    std::string value;
    const std::string raw = pair.substr(at + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size()) {
        value.push_back(char(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        value.push_back(raw[i]);
      }
    }
    pairs[pair.substr(0, at)] = value;
  }
  return pairs;
}

// The self-monitoring "Error" rows of the store, as decoded texts.
std::vector<std::string> ErrorRows() {
  std::vector<std::string> out;
  for (const LogItem& row : AllRows()) {
    const std::string text = Decoded(row);
    if (row.eventId == "19999" && text.find("||SelfMonitor||Error||") != std::string::npos) out.push_back(text);
  }
  return out;
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetKey("upload-key");
    StartClient();
    EmptyStore();
    UploadScheduler::Instance()->SetBatchReader(nullptr);
    Script(R"({"cmd": "upload", "key": "upload-key", "secret": ")" + kSecret + "\"}");
    Script(R"({"cmd": "script", "path": "/pclog", "status": 200, "body": ""})");
    Script(R"({"cmd": "clear"})");
  }
  void TearDown() override {
    UploadScheduler::Instance()->SetBatchReader([] { return std::vector<LogItem>(); });
    SdkFlags::initialised = false;
    KqPC::SetProcessHttpClient(nullptr);
  }

  // Three rows of events 2001, 19999 and 1009 in the store.
  std::vector<LogItem> StoreThree() {
    std::vector<LogItem> rows = {Built("2001", "a"), Built("19999", "b"), Built("1009", "c")};
    EXPECT_TRUE(KqPersistentManager::insertLogs(rows));
    return AllRows();
  }
};

TEST_F(UploadTest, AcceptedBatchIsSignedFramedGroupedAndDeleted) {
  Script(R"({"cmd": "script", "path": "/upload", "status": 200,
             "frame": {"errorCode": 0, "data": "{\"config\":{\"ap_stat\":{\"timestamp\":7}}}"}})");
  const std::vector<LogItem> stored = StoreThree();
  ASSERT_EQ(stored.size(), 3u);
  UploadScheduler::Instance()->StartUpload();
  storetest::DrainStore();

  const auto uploads = Requests("/upload");
  ASSERT_EQ(uploads.size(), 1u);
  const Json::Value& check = uploads[0]["upload"];
  EXPECT_EQ(check["problems"].size(), 0u) << check["problems"].toStyledString();
  EXPECT_EQ(check["version"].asInt(), 1);
  EXPECT_EQ(check["type"].asInt(), 1);
  EXPECT_EQ(check["flag"].asInt(), 0x29);
  const std::string query = check["query"].asString();
  EXPECT_EQ(query.rfind("ak=upload-key&av=3.1&avsys=3.1&c=-&d=", 0), 0u) << query;
  EXPECT_NE(query.find("&_ap_stat=0&_kqap_system=0&_kq_sample=0&_ap_counter=0&_ap_alarm=0"), std::string::npos);
  EXPECT_EQ(query.find("&dk="), std::string::npos);

  // Groups in event id text order, each record the stored row's 34 fields.
  std::map<std::string, std::string> storedText;
  for (const LogItem& row : stored) storedText[row.eventId] = Decoded(row);
  std::vector<int> order;
  for (const auto& group : check["groups"]) {
    order.push_back(group["eventId"].asInt());
    ASSERT_EQ(group["records"].size(), 1u);
    std::string joined;
    for (const auto& field : group["records"][0]) joined += (joined.empty() ? "" : "||") + field.asString();
    EXPECT_EQ(group["records"][0].size(), 34u);
    EXPECT_EQ(joined, storedText[std::to_string(group["eventId"].asInt())]);
  }
  EXPECT_EQ(order, (std::vector<int>{1009, 19999, 2001}));

  // The saved body checked by the command-line tools.
  trackingtest::TempDir dir;
  const std::string body = Util::Base64Decode(uploads[0]["body"].asString());
  trackingtest::WriteFile(dir.File("body.bin"), body);
  std::map<std::string, std::string> headers;
  for (const auto& header : uploads[0]["headers"]) headers[header[0].asString()] = header[1].asString();
  const std::string md5 = Shell("md5sum " + Quoted(dir.File("body.bin")) + " | cut -c1-32 | tr -d '\\n'");
  ASSERT_EQ(md5.size(), 32u);
  EXPECT_EQ(Shell("printf %s " + md5 + " | openssl dgst -sha1 -hmac " + kSecret + " | sed 's/.*= //' | tr -d '\\n'"),
            headers["x-s"]);
  EXPECT_EQ(headers["x-k"], "upload-key");
  EXPECT_EQ(headers["x-t"], "3");
  const std::string plain = Shell("tail -c +9 " + Quoted(dir.File("body.bin")) + " | gzip -dc");
  ASSERT_GT(plain.size(), 2u);
  EXPECT_EQ(size_t(uint8_t(plain[0])) << 8 | uint8_t(plain[1]), query.size());
  EXPECT_EQ(plain.substr(2, query.size()), query);

  EXPECT_EQ(Shell("sqlite3 " + Quoted(storetest::StorePath("upload-key")) + " 'select count(*) from kq_log'"), "0\n");
  EXPECT_NE(BuildHeaderQuery().find("&_ap_stat=7&"), std::string::npos);
  EXPECT_NE(storetest::DebugText().find("upload success count : "), std::string::npos);
  EXPECT_TRUE(Requests("/pclog").empty());
}

TEST_F(UploadTest, EachAnswerSettlesTheBatch) {
  struct Case {
    const char* name;
    std::string script;
    const char* statusCode;  // of the self-monitoring "Error" row, none when empty
    const char* errorCode;
    bool report;  // an UploadFail report with errorCode
    size_t attempts;
  };
  const Case cases[] = {
      {"rejected", R"("status": 200, "frame": {"errorCode": 5, "data": ""})", "200", "5", true, 1},
      {"server error", R"("status": 500, "body": "oops")", "500", "0", false, 1},
      {"no content", R"("status": 204, "body": "")", "204", "0", false, 1},
      {"five bytes", R"("status": 200, "body": "12345")", "200", "", true, 1},
      {"silence", R"("status": 200, "silence": true)", "0", "0", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyStore();
    Script(R"({"cmd": "clear"})");
    Script(R"({"cmd": "script", "path": "/upload", )" + c.script + "}");
    const std::vector<LogItem> stored = StoreThree();
    UploadScheduler::Instance()->StartUpload();
    storetest::DrainStore();
    DrainAsyncLoader();

    EXPECT_EQ(Requests("/upload").size(), c.attempts);
    const std::vector<LogItem> rows = AllRows();
    EXPECT_EQ(rows.size(), stored.size() + 1);  // every row kept, one "Error" row added
    const std::vector<std::string> errors = ErrorRows();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(std::string("statusCode=") + c.statusCode), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(std::string("errorCode=") + c.errorCode + ","), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("count=3"), std::string::npos) << errors[0];

    const auto reports = Requests("/pclog");
    ASSERT_EQ(reports.size(), c.report ? 1u : 0u);
    if (c.report) {
      const auto query = ReportQuery(reports[0]);
      EXPECT_EQ(query.at("subtype"), "UploadFail");
      EXPECT_EQ(query.at("errcode"), c.errorCode);
      EXPECT_EQ(Util::Base64Decode(reports[0]["body"].asString()), "rbody=-");
    }
  }
}

TEST_F(UploadTest, BatchWithoutSendableRecordsSendsNothingAndKeepsItsRows) {
  Script(R"({"cmd": "script", "path": "/upload", "status": 200, "frame": {"errorCode": 0, "data": ""}})");
  LogItem empty = Built("2001", "a");
  empty.content.clear();
  ASSERT_TRUE(KqPersistentManager::insertLogs({empty, empty}));
  UploadScheduler::Instance()->StartUpload();
  storetest::DrainStore();
  EXPECT_TRUE(Requests("/upload").empty());
  EXPECT_EQ(AllRows().size(), 2u);
  EXPECT_TRUE(ErrorRows().empty());
}

TEST_F(UploadTest, ARecordTooLargeForOneRequestIsSetAsideAndTheRestUpload) {
  Script(R"({"cmd": "script", "path": "/upload", "status": 200, "frame": {"errorCode": 0, "data": ""}})");
  // Random text compresses to no less than 3/4 of itself: 24 MiB of it
  // does not fit the 16 MiB frame even alone.
  std::string noise(24u << 20, 'a');
  uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(state >> 16) & 63];
  }
  const LogItem huge = Built("2001", noise);
  struct Case {
    const char* what;
    size_t at;  // the large record's place among three
  };
  const Case cases[] = {{"first in the batch", 0}, {"second in the batch", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyStore();
    Script(R"({"cmd": "clear"})");
    std::vector<LogItem> rows = {Built("2001", "small-one"), Built("2001", "small-two")};
    rows.insert(rows.begin() + std::ptrdiff_t(c.at), huge);
    ASSERT_TRUE(KqPersistentManager::insertLogs(rows));
    for (int cycle = 0; cycle < 3; ++cycle) {
      UploadScheduler::Instance()->StartUpload();
      storetest::DrainStore();
    }
    std::string uploaded;
    for (const auto& request : Requests("/upload"))
      for (const auto& group : request["upload"]["groups"])
        for (const auto& record : group["records"])
          for (const auto& field : record) uploaded += field.asString() + "|";
    EXPECT_NE(uploaded.find("small-one"), std::string::npos);
    EXPECT_NE(uploaded.find("small-two"), std::string::npos);
    EXPECT_EQ(uploaded.find(noise.substr(0, 64)), std::string::npos);
    // Reported once, as its own error, and the report itself went up.
    size_t reports = 0;
    for (size_t at = uploaded.find("errorCode=RecordTooLarge"); at != std::string::npos;
         at = uploaded.find("errorCode=RecordTooLarge", at + 1))
      ++reports;
    EXPECT_EQ(reports, 1u) << uploaded.substr(0, 2000);
    // The large record stays in the store, alone.
    const std::vector<LogItem> left = AllRows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(Decoded(left[0]).find(noise.substr(0, 64)), std::string::npos);
    EXPECT_TRUE(ErrorRows().empty());
  }
}

// A child process (this binary with KQ_UPLOAD_CHILD set): one record of
// its own in its own store, the cross-process start with the shared key,
// and one line a firing: "<monotonic ms> success|failed|held". It ends
// when its standard input closes.
class UploadChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string name = Env("KQ_UPLOAD_CHILD");
    if (name.empty()) return;
    const std::string key = Env("KQ_UPLOAD_KEY");
    SetKey(key);
    StartClient();
    SdkFlags::crossProcess = true;
    KqPersistentManager::insertLogs({Built("2001", name)});
    const std::string success = "CallProcessLock-" + kLockOpen + "success" + kLockClose + ": [Local\\" + key + "]\n";
    const std::string failed = "CallProcessLock-" + kLockOpen + "failed" + kLockClose + ": [Local\\" + key + "]\n";
    auto seen = std::make_shared<size_t>(0);
    UploadScheduler::SetPostFlushAll([seen, success, failed] {
      const std::string text = storetest::DebugText();
      const std::string fresh = text.substr(std::min(*seen, text.size()));
      *seen = text.size();
      const char* state = fresh.find(success) != std::string::npos  ? "success"
                          : fresh.find(failed) != std::string::npos ? "failed"
                                                                    : "held";
      std::printf("%ld %s\n", Ms(Clock::now().time_since_epoch()), state);
      std::fflush(stdout);
    });
    UploadScheduler::Instance()->Start();
    while (std::fgetc(stdin) != EOF) {
    }
    std::_Exit(0);
  }
};
[[maybe_unused]] ::testing::Environment* const kUploadChild =
    ::testing::AddGlobalTestEnvironment(new UploadChild);

class Child {
 public:
  Child(const std::string& name, const std::string& key, const std::string& home) {
    // Close-on-exec, so that the other child does not hold this one's
    // standard input open.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env = {"KQ_UPLOAD_CHILD=" + name, "KQ_UPLOAD_KEY=" + key, "KQ_STORE_HOME=" + home};
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    char* argv[] = {exe.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = fdopen(out[0], "r");
  }
  ~Child() { End(); }
  // The next firing: its time and state ("" when the child has ended).
  // Other lines (the test runner's) are passed over.
  std::pair<long, std::string> Next() {
    char line[4096];
    while (fromChild_ && std::fgets(line, sizeof line, fromChild_)) {
      long at = 0;
      char state[32] = "";
      char end = 0;
      if (std::sscanf(line, "%ld %31[a-z]%c", &at, state, &end) == 3 && end == '\n') return {at, state};
    }
    return {0, ""};
  }
  void End() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (fromChild_) fclose(fromChild_);
    fromChild_ = nullptr;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  FILE* fromChild_ = nullptr;
};

TEST_F(UploadTest, OneOfTwoProcessesUploadsUntilItEnds) {
  Script(R"({"cmd": "script", "path": "/upload", "status": 200, "frame": {"errorCode": 0, "data": ""}})");
  Script(R"({"cmd": "upload", "key": "shared-key", "secret": ")" + kSecret + "\"}");
  trackingtest::TempDir homes;
  std::filesystem::create_directories(homes.File("a"));
  std::filesystem::create_directories(homes.File("b"));
  Child first("first", "shared-key", homes.File("a"));
  EXPECT_EQ(first.Next().second, "success");
  EXPECT_TRUE(std::filesystem::exists(LockFile("shared-key")));
  Child second("second", "shared-key", homes.File("b"));
  EXPECT_EQ(second.Next().second, "failed");
  EXPECT_EQ(second.Next().second, "failed");
  EXPECT_EQ(first.Next().second, "held");
  first.End();
  const long ended = Ms(Clock::now().time_since_epoch());
  // Firings before the first process ended still fail; the first after it
  // takes over.
  std::pair<long, std::string> next;
  do next = second.Next();
  while (!next.second.empty() && next.first < ended && next.second == "failed");
  EXPECT_EQ(next.second, "success");
  second.End();

  std::vector<std::string> uploaders;
  for (const auto& upload : Requests("/upload")) {
    EXPECT_EQ(upload["upload"]["problems"].size(), 0u);
    for (const auto& group : upload["upload"]["groups"])
      for (const auto& record : group["records"])
        for (const auto& field : record)
          if (field.asString() == "first" || field.asString() == "second") uploaders.push_back(field.asString());
  }
  EXPECT_EQ(uploaders, (std::vector<std::string>{"first", "second"}));
}

// Firings of the scheduler as the flush hook sees them, at the end of each
// cycle, or as Mark notes them.
class Firings {
 public:
  explicit Firings(bool hook = true) {
    if (hook) UploadScheduler::SetPostFlushAll([this] { Mark(); });
  }
  ~Firings() { UploadScheduler::SetPostFlushAll(nullptr); }
  void Mark() {
    std::lock_guard<std::mutex> guard(lock_);
    times_.push_back(Clock::now());
    changed_.notify_all();
  }
  // The time of firing n (from 1), waiting for it.
  Clock::time_point At(size_t n) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(30), [&] { return times_.size() >= n; });
    return times_.size() >= n ? times_[n - 1] : Clock::time_point();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
};

TEST_F(UploadTest, FirstDelayThenRealTimeIntervalThenNormalAgain) {
  Script(R"({"cmd": "script", "path": "/upload", "status": 200, "frame": {"errorCode": 0, "data": ""}})");
  {
    auto guard = SdkContext::Instance()->Lock();
    SdkContext::Instance()->debugKey = "dbg7";
  }
  UploadScheduler* scheduler = UploadScheduler::Instance();
  // The time a cycle reads its batch, right after the re-arm: the cycles'
  // own length (an HTTPS post) stays out of the gaps.
  auto marks = std::make_shared<Firings>(false);
  Firings& firings = *marks;
  scheduler->SetBatchReader([marks] {
    marks->Mark();
    return std::vector<LogItem>{Built("2001", "t")};
  });
  const Clock::time_point start = Clock::now();
  // Real-time mode switched on before the start starts the scheduler; the
  // first cycle still waits the first delay.
  scheduler->SetRealTimeDebug(true);
  scheduler->Start();
  const long tolerance = kRealTimeMs / 6;
  EXPECT_GE(Ms(firings.At(1) - start), kFirstDelayMs - 5);
  EXPECT_LT(Ms(firings.At(1) - start), kFirstDelayMs + tolerance);
  EXPECT_NEAR(Ms(firings.At(2) - firings.At(1)), kRealTimeMs, tolerance);
  EXPECT_NEAR(Ms(firings.At(3) - firings.At(2)), kRealTimeMs, tolerance);
  scheduler->SetRealTimeDebug(false);
  // The pending wait keeps its expiry; the normal interval follows it.
  EXPECT_NEAR(Ms(firings.At(4) - firings.At(3)), kRealTimeMs, tolerance);
  EXPECT_NEAR(Ms(firings.At(5) - firings.At(4)), kIntervalMs, kIntervalMs / 6);
  // The next read begins after the fifth cycle's upload has ended.
  scheduler->SetBatchReader([marks] {
    marks->Mark();
    return std::vector<LogItem>();
  });
  firings.At(6);

  const auto uploads = Requests("/upload");
  ASSERT_GE(uploads.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(uploads[i]["upload"]["flag"].asInt(), 0x39);
    EXPECT_NE(uploads[i]["upload"]["query"].asString().find("&dk=dbg7&_ap_stat="), std::string::npos);
  }
  // Not started for cross-process use: no lock is ever made.
  EXPECT_FALSE(std::filesystem::exists(LockFile("upload-key")));
}

TEST_F(UploadTest, FailedStoreReadIsReportedAndTheTimerGoesOn) {
  Script(R"({"cmd": "script", "path": "/upload", "status": 200, "frame": {"errorCode": 0, "data": ""}})");
  auto reads = std::make_shared<Firings>(false);
  auto count = std::make_shared<std::atomic<int>>(0);
  UploadScheduler* scheduler = UploadScheduler::Instance();
  scheduler->SetBatchReader([reads, count] {
    reads->Mark();
    if (count->fetch_add(1) == 0) throw std::runtime_error("disk gone");
    return KqPersistentManager::queryLogsByLimits();
  });
  scheduler->Start();
  // The third read begins after the second cycle has uploaded the record
  // that the first one's exception left.
  reads->At(3);
  scheduler->SetBatchReader([] { return std::vector<LogItem>(); });
  const auto uploads = Requests("/upload");
  ASSERT_FALSE(uploads.empty());
  // One upload (a slow first answer may bring a retry of the same bytes).
  for (const auto& upload : uploads) {
    EXPECT_EQ(upload["upload"]["problems"].size(), 0u);
    EXPECT_EQ(upload["body"], uploads[0]["body"]);
  }
  ASSERT_EQ(uploads[0]["upload"]["groups"].size(), 1u);
  std::string text;
  for (const auto& field : uploads[0]["upload"]["groups"][0]["records"][0]) text += field.asString() + "||";
  EXPECT_NE(text.find("||SelfMonitor||UploadException||"), std::string::npos) << text;
  EXPECT_NE(text.find("exception=disk gone"), std::string::npos) << text;
  EXPECT_TRUE(AllRows().empty());
}

}  // namespace
