// The HTTP client against testpeers/trackserver on loopback, with the SDK's
// times shortened through its deployment settings: first attempt 1 s,
// retries 3 s, 100 ms between attempts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "KqHttp.h"
#include "SdkSettings.h"
#include "TrackServer.h"

namespace {

using trackingtest::TestPki;
using trackingtest::TrackServer;

// The key pairs and the client are made once for the suite, while each test gets a TrackServer of
// its own, so scripts and request counts start afresh with every test.
class KqHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new trackingtest::TempDir;
    trusted_ = new TestPki(*dir_, "trusted");
    // This CA is never named in KQFORPC_CA_BUNDLE, so the client has no reason to accept a
    // certificate it issued.
    stranger_ = new TestPki(*dir_, "stranger");
    // Read once per process: set before the first request.
    setenv("KQFORPC_CA_BUNDLE", trusted_->ca.c_str(), 1);
    setenv("KQFORPC_FIRST_TIMEOUT_MS", "1000", 1);
    setenv("KQFORPC_RETRY_TIMEOUT_MS", "3000", 1);
    setenv("KQFORPC_RETRY_PAUSE_MS", "100", 1);
    // One client serves the whole suite, so each test also runs on a client that earlier tests may
    // have used, with failed requests among them.
    client_ = new CKqLibcurlImpl;
    client_->GlobalInit();
  }
  static void TearDownTestSuite() {
    // Deleted in the reverse order of their making, so the directory goes after the key pairs that
    // were created in it.
    delete client_;
    delete stranger_;
    delete trusted_;
    delete dir_;
  }

  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use server_
    // without checking it again.
    ASSERT_TRUE(trusted_->ok && stranger_->ok) << "openssl could not make the test PKI";
    // Proves that the environment was set in time. Had anything read the settings earlier, the
    // once-read bundle would be another one and the certificate tests would prove nothing.
    ASSERT_EQ(KqPC::SdkSettings::Get().caBundle, trusted_->ca);
    server_ = std::make_unique<TrackServer>(trusted_->cert, trusted_->key);
    ASSERT_TRUE(server_->Ok());
  }

  // The ASSERT leaves this helper, not the calling test: a refused script marks the test failed
  // but the test still runs on.
  void Script(const std::string& json) { ASSERT_EQ(server_->Command(json), "{\"ok\": true}"); }

  // The number of requests the server saw for a path (on either server).
  int Requests(const std::string& path) {
    const std::string all = server_->Command("{\"cmd\": \"requests\"}");
    int count = 0;
    // Searches the JSON as text. The closing quote belongs to the needle, so a path such as "/h"
    // does not also count requests for a longer path that starts the same way.
    const std::string needle = "\"path\": \"" + path + "\"";
    for (size_t at = 0; (at = all.find(needle, at)) != std::string::npos; at += needle.size()) count++;
    return count;
  }

  struct Answer {
    std::string body;
    // Starts at -1 because the client reports 0 for a request without an answer; a 0 seen by a
    // test was therefore written by the client.
    int status = -1;
    // Tells a null response apart from a body of length zero, which would both leave the body text
    // empty.
    bool hasBody = false;
  };

  Answer Get(const std::string& url, const KqPC::NetWork::HeaderMap& headers = {}) {
    Answer answer;
    char* response = nullptr;
    // A marker value that no body length can have, used below to show that the client leaves the
    // length alone when it hands back no buffer.
    int length = -7;
    EXPECT_EQ(client_->Get(url, &response, &length, headers, &answer.status), "");
    if (response) {
      answer.hasBody = true;
      // Built from pointer and length, so a body with zero bytes in it is kept whole.
      answer.body.assign(response, static_cast<size_t>(length));
      client_->FreeBuffer(response);
    } else {
      EXPECT_EQ(length, -7);  // untouched
    }
    return answer;
  }

  static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }

  static inline trackingtest::TempDir* dir_ = nullptr;
  static inline TestPki* trusted_ = nullptr;
  static inline TestPki* stranger_ = nullptr;
  static inline CKqLibcurlImpl* client_ = nullptr;
  std::unique_ptr<TrackServer> server_;
};

TEST_F(KqHttpTest, HeadersArriveAsSentInMapOrder) {
  Script(R"({"cmd": "script", "path": "/h", "status": 200, "body": "fine"})");
  // Given as x-t, x-k, x-s but expected on the wire in the map's sorted order: x-k, x-s, x-t.
  const Answer answer = Get(server_->Https("/h"), {{"x-t", "1700000000"}, {"x-k", "key"}, {"x-s", "a b"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "fine");
  const std::string all = server_->Command("{\"cmd\": \"requests\"}");
  EXPECT_NE(all.find(R"(["x-k", "key"], ["x-s", "a b"], ["x-t", "1700000000"])"), std::string::npos) << all;
  EXPECT_EQ(all.find("User-Agent"), std::string::npos) << all;
}

TEST_F(KqHttpTest, PostBodyAndErrorStatusAndEmptyBody) {
  Script(R"({"cmd": "script", "path": "/up", "status": 500, "body": "no"})");
  Script(R"({"cmd": "script", "path": "/none", "status": 204})");
  // The explicit length of 9 (two bytes and the seven letters of "payload") keeps the zero byte,
  // where a plain C string would end. The server reports the body in base64, so the same nine
  // bytes appear below as AQBwYXlsb2Fk.
  const std::string body("\x01\x00payload", 9);
  char* response = nullptr;
  int length = 0, status = 0;
  // An error status is still an answer: the 500 and its body both have to reach the caller.
  client_->Post(server_->Https("/up"), body.data(), static_cast<int>(body.size()), &response, &length, {}, &status);
  EXPECT_EQ(status, 500);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(std::string(response, static_cast<size_t>(length)), "no");
  client_->FreeBuffer(response);
  const std::string all = server_->Command("{\"cmd\": \"requests\"}");
  EXPECT_NE(all.find("\"method\": \"POST\""), std::string::npos);
  EXPECT_NE(all.find("\"body\": \"AQBwYXlsb2Fk\""), std::string::npos) << all;
  const Answer empty = Get(server_->Https("/none"));
  EXPECT_EQ(empty.status, 204);
  EXPECT_FALSE(empty.hasBody);
}

TEST_F(KqHttpTest, PostWithoutBodyMakesNoRequest) {
  char* response = nullptr;
  // Starts at 99 so that the expected 0 shows the client wrote the status although it sent
  // nothing.
  int length = 0, status = 99;
  client_->Post(server_->Https("/nobody"), nullptr, 0, &response, &length, {}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(response, nullptr);
  // A pointer with length 0 counts as no body too, just as the null pointer above.
  client_->Post(server_->Https("/nobody"), "x", 0, &response, &length, {}, &status);
  EXPECT_EQ(Requests("/nobody"), 0);
  EXPECT_EQ(Get("").status, 0);
}

TEST_F(KqHttpTest, SlowAnswerSucceedsOnTheSecondAttempt) {
  // The delay of 1.8 s outlasts the first attempt's 1 s but fits into the 3 s of a retry, so
  // exactly two requests are expected.
  Script(R"({"cmd": "script", "path": "/slow", "status": 200, "body": "late", "delay": 1.8})");
  const Answer answer = Get(server_->Https("/slow"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "late");
  EXPECT_EQ(Requests("/slow"), 2);
}

TEST_F(KqHttpTest, SilentServerGetsThreeAttemptsAndStatusZero) {
  Script(R"({"cmd": "script", "path": "/silent", "silence": true})");
  const auto start = std::chrono::steady_clock::now();
  const Answer answer = Get(server_->Https("/silent"));
  const double took = Seconds(start);
  EXPECT_EQ(answer.status, 0);
  EXPECT_FALSE(answer.hasBody);
  EXPECT_EQ(Requests("/silent"), 3);
  // 1 + 0.1 + 3 + 0.1 + 3 seconds.
  EXPECT_GE(took, 7.0);
  // The lower bound sits just under the 7.2 s sum, and the wide upper bound leaves room for a
  // loaded machine while still excluding two more 3 s attempts.
  EXPECT_LT(took, 12.0);
}

TEST_F(KqHttpTest, RedirectsAreFollowedOnlyToHttps) {
  Script(R"({"cmd": "script", "path": "/final", "status": 200, "body": "arrived"})");
  // The raw string stops inside the location value, so the last piece has to supply its closing
  // quote and brace. Status 307 keeps the method and the body, so the redirected request stays a
  // POST.
  Script(R"({"cmd": "script", "path": "/moved", "status": 307, "location": ")" + server_->Https("/final") + "\"}");
  Script(R"({"cmd": "script", "path": "/clear", "status": 200, "body": "in the clear"})");
  Script(R"({"cmd": "script", "path": "/down", "status": 307, "location": ")" + server_->Http("/clear") + "\"}");
  const std::string body = "signed";
  char* response = nullptr;
  int length = 0, status = 0;
  client_->Post(server_->Https("/moved"), body.data(), static_cast<int>(body.size()), &response, &length, {},
                &status);
  EXPECT_EQ(status, 200);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(std::string(response, static_cast<size_t>(length)), "arrived");
  client_->FreeBuffer(response);
  // Cleared so that a null pointer after the next call shows that no body was delivered for the
  // refused redirect.
  response = nullptr;
  client_->Post(server_->Https("/down"), body.data(), static_cast<int>(body.size()), &response, &length, {},
                &status);
  EXPECT_EQ(response, nullptr);
  EXPECT_EQ(Requests("/clear"), 0);
  // The refused redirect counts as a failed attempt, so the client asks /down three times without
  // once reaching /clear.
  EXPECT_EQ(Requests("/down"), 3);
}

TEST_F(KqHttpTest, CertificateOfAnUnconfiguredCaFails) {
  TrackServer stranger(stranger_->cert, stranger_->key);
  ASSERT_TRUE(stranger.Ok());
  // Scripted by hand because Script talks to server_, not to this second server.
  ASSERT_EQ(stranger.Command(R"({"cmd": "script", "path": "/ok", "status": 200, "body": "hi"})"), "{\"ok\": true}");
  const Answer answer = Get(stranger.Https("/ok"));
  EXPECT_EQ(answer.status, 0);
  EXPECT_FALSE(answer.hasBody);
  // The same server with its own CA named: curl gets through.
  const std::string command =
      "curl -s -o /dev/null -w '%{http_code}' --cacert " + stranger_->ca + " " + stranger.Https("/ok");
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Zero-filled, so the three digits curl prints, with no line break, stay a terminated string for
  // the comparison. The 200 shows that the server works and that only the unknown CA stopped the
  // client.
  char code[8] = {};
  ASSERT_NE(std::fgets(code, sizeof code, pipe), nullptr);
  pclose(pipe);
  EXPECT_STREQ(code, "200");
}

TEST_F(KqHttpTest, HostNameIsChecked) {
  // A certificate of the configured CA that names another host only.
  ASSERT_TRUE(trusted_->Issue("elsewhere", "DNS:elsewhere.test"));
  // The issuer is the configured CA, so the name is the one thing left for the client to object
  // to.
  TrackServer elsewhere(trusted_->Cert("elsewhere"), trusted_->Key("elsewhere"));
  ASSERT_TRUE(elsewhere.Ok());
  ASSERT_EQ(elsewhere.Command(R"({"cmd": "script", "path": "/ok", "status": 200, "body": "hi"})"), "{\"ok\": true}");
  const Answer answer = Get(elsewhere.Https("/ok"));
  EXPECT_EQ(answer.status, 0);
  EXPECT_FALSE(answer.hasBody);
}

TEST(ResponseBufferTest, GrowsExactlyAndKeepsItsEndByte) {
  ResponseBuffer buffer;
  EXPECT_TRUE(buffer.Append("abc", 3));
  // Three bytes of data and one end byte make 4; after two more bytes it is 5 + 1 = 6, with no
  // spare room added.
  EXPECT_EQ(buffer.capacity, 4u);
  EXPECT_TRUE(buffer.Append("de", 2));
  EXPECT_EQ(buffer.capacity, 6u);
  EXPECT_STREQ(buffer.Data(), "abcde");
  buffer.Clear();
  // Clear empties the buffer but keeps its block: "xyz" needs 4 bytes and the capacity stays at 6.
  EXPECT_TRUE(buffer.Append("xyz", 3));  // reuses the block
  EXPECT_EQ(buffer.capacity, 6u);
  EXPECT_STREQ(buffer.Data(), "xyz");
  EXPECT_EQ(buffer.Size(), 3u);
}

}  // namespace
