// The framed transport's uploader end to end: the loopback stand-in of the
// transport against testpeers/corvexpeer on 127.0.0.1:443 in a network
// namespace of the test's own (the port is fixed).
#include <gtest/gtest.h>
#include <json/json.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KqCrvexUploader.h"
#include "KqPersistentManager.h"
#include "KqRecord.h"
#include "KqThreadLoops.h"
#include "StoreTestSupport.h"
#include "UploadScheduler.h"

namespace {

class NamespaceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "the test needs root for a network namespace";
    ASSERT_EQ(system("ip link set lo up"), 0);
    setenv("KQFORPC_CORVEX_HOST", "127.0.0.1", 1);
  }
};
const auto* kEnvironment = ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

// The peer as a child process; its JSON lines are read one a request.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& answers) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> args = {"/usr/bin/python3", CORVEXPEER_PATH, "--listen", "127.0.0.1:443", "--answer"};
      args.insert(args.end(), answers.begin(), answers.end());
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv("/usr/bin/python3", argv.data());
      _exit(127);
    }
    close(out[1]);
    lines_ = fdopen(out[0], "r");
    EXPECT_EQ(Line(), "listening");
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (lines_) fclose(lines_);
  }
  std::string Line() {
    std::string line;
    for (int c; lines_ && (c = fgetc(lines_)) != EOF && c != '\n';) line.push_back(char(c));
    return line;
  }
  Json::Value Request() {
    Json::Value value;
    std::istringstream(Line()) >> value;
    return value;
  }

 private:
  pid_t pid_ = -1;
  FILE* lines_ = nullptr;
};

template <typename Condition>
bool Within(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

LogItem Item(const std::string& eventId, const std::string& content) {
  LogItem item;
  item.eventId = eventId;
  item.priority = "3";
  item.content = content;
  item.time = "1";
  item.arg1 = "a";
  EncodeLogContent(item);  // as the store holds it
  return item;
}

class CrvexUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { storetest::OpenStore("crvex-key"); }
  // Every peer is gone by now, so every session has ended: the transport's
  // last reports have returned before the loops they post to run dry and
  // stop, and before the process ends under them.
  static void TearDownTestSuite() {
    NAL_test_WaitIdle();
    WorkLoopHolder::Instance()->Stop(Kq::Pool::kStopDrain);
  }
  void SetUp() override {
    uploader_ = KqCrvexUploader::Instance();
    uploader_->answerWaitMs = 60000;
    UploadScheduler::Instance()->forceHttps = 0;
    NAL_test_RefuseFrames(0);
    NAL_test_HoldConnects(0);
  }
  // Connects a session through an empty upload, which sends nothing.
  void Connect() {
    uploader_->RunUpload({}, {});
    ASSERT_TRUE(Within([this] { return uploader_->HasConnectedSession(); }));
  }
  // Ends the peer and waits until its sessions have ended and their last
  // reports returned.
  void EndPeer(std::unique_ptr<Peer>& peer) {
    peer.reset();
    NAL_test_WaitIdle();
    EXPECT_FALSE(uploader_->HasConnectedSession());
  }
  // Rows stored and read back with their ids.
  static std::vector<LogItem> Stored(const std::vector<LogItem>& items) {
    EXPECT_TRUE(KqPersistentManager::insertLogs(items));
    return KqPersistentManager::queryLogsByLimits();
  }
  static size_t Records(const Json::Value& request) {
    size_t count = 0;
    for (const auto& group : request["groups"]) count += group["records"].size();
    return count;
  }

  KqCrvexUploader* uploader_ = nullptr;
};

TEST_F(CrvexUploadTest, FirstUploadFindsNoConnectionThenTheSessionCarriesTheRows) {
  auto peer = std::make_unique<Peer>(std::vector<std::string>{"0:{}"});
  const auto rows = Stored({Item("2101", "x||y||z"), Item("2101", "x||y||w"), Item("19999", "q")});
  ASSERT_EQ(rows.size(), 3u);
  const auto batch = UploadScheduler::UploadBatch(rows);
  const uint32_t failsBefore = uploader_->FailCount();
  const int32_t successBefore = uploader_->SuccessCount();

  uploader_->RunUpload(rows, batch);  // the session is still connecting
  EXPECT_EQ(uploader_->FailCount(), failsBefore + 1);

  ASSERT_TRUE(Within([this] { return uploader_->HasConnectedSession(); }));
  uploader_->RunUpload(rows, batch);
  const Json::Value request = peer->Request();
  EXPECT_TRUE(request["problems"].empty()) << request;
  EXPECT_EQ(request["flag"].asInt(), 0x2A);
  EXPECT_EQ(Records(request), 3u);
  EXPECT_EQ(uploader_->FailCount(), 0u);
  EXPECT_EQ(uploader_->SuccessCount(), successBefore + 3);
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(std::to_string(row.rowId));
  // The rows are gone. Their ids may already be taken again: the first
  // upload's error report is stored by the store loop whenever it runs, and
  // the store reuses the ids of deleted rows.
  for (const auto& left : KqPersistentManager::queryLogsByIds(ids))
    for (const auto& row : rows)
      EXPECT_FALSE(left.eventId == row.eventId && left.content == row.content) << left.rowId;
  EndPeer(peer);
}

TEST_F(CrvexUploadTest, LargeRequestsGoOutInFramesAndARefusedFrameIsSentAgain) {
  auto peer = std::make_unique<Peer>(std::vector<std::string>{"0"});
  Connect();
  // Content that does not compress: a fixed generator, so no seed to give.
  uint32_t state = 12345;
  std::vector<LogItem> items;
  for (int i = 0; i < 40; ++i) {
    std::string text;
    for (int j = 0; j < 9000; ++j) {
      state = state * 1103515245u + 12345u;
      text.push_back(char('!' + (state >> 16) % 90));
    }
    if (text.find("||") != std::string::npos) text.erase(text.find("||"), 1);
    items.push_back(Item("2101", text));
  }
  const auto rows = Stored(items);
  ASSERT_GE(rows.size(), items.size());
  NAL_test_RefuseFrames(2);
  uploader_->RunUpload(rows, UploadScheduler::UploadBatch(rows));
  const Json::Value request = peer->Request();
  EXPECT_TRUE(request["problems"].empty()) << request["problems"];
  EXPECT_GT(request["dataLen"].asInt(), 2 * 131072);
  EXPECT_EQ(Records(request), rows.size());
  const auto& frames = request["frames"];
  ASSERT_GE(frames.size(), 3u);
  for (Json::ArrayIndex i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].asInt(), 131072);
  EXPECT_LE(frames[frames.size() - 1].asInt(), 131072);
  EXPECT_EQ(uploader_->FailCount(), 0u);
  EndPeer(peer);
}

TEST_F(CrvexUploadTest, FailuresCountAndSwitchToHttps) {
  // Four refusals, a success, nine refusals: no switch; the tenth switches.
  std::vector<std::string> answers(4, "5");
  answers.push_back("0");
  answers.insert(answers.end(), 10, "5");
  auto peer = std::make_unique<Peer>(answers);
  Connect();
  std::vector<LogItem> rows = {Item("2101", "a||b")};
  rows[0].rowId = 999999;
  const auto batch = UploadScheduler::UploadBatch(rows);
  for (int i = 0; i < 14; ++i) {
    uploader_->RunUpload(rows, batch);
    peer->Request();
    EXPECT_EQ(UploadScheduler::Instance()->forceHttps.load(), 0) << i;
  }
  EXPECT_EQ(uploader_->FailCount(), 9u);
  uploader_->RunUpload(rows, batch);
  peer->Request();
  EXPECT_EQ(uploader_->FailCount(), 10u);
  EXPECT_EQ(UploadScheduler::Instance()->forceHttps.load(), 1);
  EndPeer(peer);
}

TEST_F(CrvexUploadTest, ProtocolError107SwitchesAtOnceAndALateAnswerIsDropped) {
  {
    auto peer = std::make_unique<Peer>(std::vector<std::string>{"0", "107"});
    Connect();
    std::vector<LogItem> rows = {Item("2101", "a")};
    rows[0].rowId = 999998;
    uploader_->RunUpload(rows, UploadScheduler::UploadBatch(rows));  // the count starts again
    peer->Request();
    EXPECT_EQ(uploader_->FailCount(), 0u);
    uploader_->RunUpload(rows, UploadScheduler::UploadBatch(rows));
    peer->Request();
    EXPECT_EQ(UploadScheduler::Instance()->forceHttps.load(), 1);
    EndPeer(peer);
  }
  // No answer within the wait: a timeout, the session is not used again and
  // the next upload's codes are its own.
  UploadScheduler::Instance()->forceHttps = 0;
  // The peer holds its answer back and sends it, on the first session, just
  // before it answers the next request on the second.
  auto peer = std::make_unique<Peer>(std::vector<std::string>{"late:107", "0"});
  Connect();
  uploader_->answerWaitMs = 300;
  std::vector<LogItem> rows = {Item("2101", "b")};
  rows[0].rowId = 999997;
  const auto batch = UploadScheduler::UploadBatch(rows);
  const uint32_t fails = uploader_->FailCount();
  uploader_->RunUpload(rows, batch);
  EXPECT_EQ(peer->Request()["session"].asInt(), 0);
  EXPECT_EQ(uploader_->FailCount(), fails + 1);
  EXPECT_FALSE(uploader_->HasConnectedSession());
  // The earlier answer's 107 is not this upload's: no second switch.
  EXPECT_EQ(UploadScheduler::Instance()->forceHttps.load(), 0);
  uploader_->answerWaitMs = 60000;
  Connect();
  uploader_->RunUpload(rows, batch);
  EXPECT_EQ(peer->Request()["session"].asInt(), 1);
  EXPECT_EQ(uploader_->FailCount(), 0u);
  EXPECT_EQ(UploadScheduler::Instance()->forceHttps.load(), 0);
  EndPeer(peer);
}

TEST_F(CrvexUploadTest, SecondSessionConnectingBesideTheCurrentOneIsClosedAndThenDestroyed) {
  auto peer = std::make_unique<Peer>(std::vector<std::string>{"0"});
  const auto before = uploader_->Sessions();
  NAL_test_HoldConnects(1);
  uploader_->RunUpload({}, {});
  uploader_->RunUpload({}, {});  // the first is still connecting: a second
  EXPECT_EQ(uploader_->Sessions().open, before.open + 2);
  NAL_test_HoldConnects(0);
  // One becomes current; the other is closed and, on its error report,
  // destroyed.
  ASSERT_TRUE(Within([&] {
    const auto now = uploader_->Sessions();
    return now.open == before.open + 1 && now.closing == 0 && now.owned == before.owned + 1;
  }));
  ASSERT_TRUE(uploader_->HasConnectedSession());
  std::vector<LogItem> rows = {Item("2101", "c")};
  rows[0].rowId = 999996;
  uploader_->RunUpload(rows, UploadScheduler::UploadBatch(rows));
  EXPECT_TRUE(peer->Request()["problems"].empty());
  EXPECT_EQ(uploader_->FailCount(), 0u);
  EndPeer(peer);
}

// The upload timer's cycle: with forceHttps clear and the transport's
// library beside the SDK it hands batches to the framed uploader; once the
// uploader falls back, the next cycle goes over HTTPS.
TEST_F(CrvexUploadTest, CyclesGoOverTheTransportUntilItFallsBackToHttps) {
  auto peer = std::make_unique<Peer>(std::vector<std::string>{"107"});
  UploadScheduler* scheduler = UploadScheduler::Instance();
  ASSERT_TRUE(UploadScheduler::TransportLibrariesPresent());
  std::vector<LogItem> rows = {Item("2101", "d")};
  rows[0].rowId = 999995;
  scheduler->SetBatchReader([rows] { return rows; });
  const uint32_t fails = uploader_->FailCount();
  scheduler->StartUpload();  // a new session, still connecting
  ASSERT_TRUE(Within([&] { return uploader_->FailCount() == fails + 1; }));
  ASSERT_TRUE(Within([this] { return uploader_->HasConnectedSession(); }));
  scheduler->StartUpload();
  EXPECT_EQ(Records(peer->Request()), 1u);
  ASSERT_TRUE(Within([&] { return scheduler->forceHttps.load() == 1; }));
  const auto posts = [] {
    const std::string text = storetest::DebugText();
    size_t count = 0;
    for (size_t at = text.find("post response"); at != std::string::npos; at = text.find("post response", at + 1))
      ++count;
    return count;
  };
  const size_t before = posts();
  scheduler->StartUpload();  // over HTTPS, which the namespace refuses
  EXPECT_EQ(posts(), before + 1);
  scheduler->SetBatchReader(nullptr);
  EndPeer(peer);
}

// The transport's codes as the records carry them: an error's as an
// unsigned number, a disconnect's as a signed one.
TEST_F(CrvexUploadTest, SessionErrorAndDisconnectCodesAreRecorded) {
  auto peer = std::make_unique<Peer>(std::vector<std::string>{"0"});
  struct Case {
    int32_t how;
    const char* record;
    const char* field;
  };
  for (const Case& c : {Case{kNalEndWithError, "SessionError", "errorCode=4294967291"},
                        Case{kNalEndWithDisconnect, "SessionDisconnect", "errorCode=-5"}}) {
    Connect();
    ASSERT_EQ(NAL_test_EndSessions(c.how, -5), 1);
    ASSERT_TRUE(Within([this] { return !uploader_->HasConnectedSession(); }));
    NAL_test_WaitIdle();  // the report has returned, its record posted
    storetest::DrainStore();
    bool found = false;
    for (LogItem row : KqPersistentManager::queryLogsByLimits()) {
      DecodeLogContent(row);
      found = found || (row.content.find(c.record) != std::string::npos &&
                        row.content.find(c.field) != std::string::npos);
    }
    EXPECT_TRUE(found) << c.record;
  }
  EndPeer(peer);
}

}  // namespace
