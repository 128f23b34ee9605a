// The device and application context: identifier, device values, the
// record sequence and the server time against testpeers/trackserver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <json/json.h>
#include <map>
#include <sstream>
#include <vector>
#include <future>
#include <memory>

#include "ErrorReport.h"
#include "KqHttp.h"
#include "KqPool.h"
#include "SdkFlags.h"
#include "SdkText.h"
#include "KqLogBuilder.h"
#include "SdkContext.h"
#include "SdkSettings.h"
#include "SdkSystem.h"
#include "StoreTestSupport.h"
#include "TrackServer.h"
#include "win/Window.h"

namespace {

// The trusted CA of the time test: its path is a setting read once, so it
// is fixed before main and the file is made when the test runs.
const std::string& CaPath() {
  static const std::string path = [] {
    std::string made = storetest::Home() + "/ca.pem";
    setenv("KQFORPC_CA_BUNDLE", made.c_str(), 1);
    return made;
  }();
  return path;
}
const bool kCaReady = !CaPath().empty();

TEST(SdkContextTest, DeviceIdentifierFromKqDidOrTheMacDigest) {
  const std::string mac = "0a1b2c3d4e5f";
  const std::string digest = Md5Hex(mac);
  struct Case {
    const char* mode;
    std::string library;
    std::string expected;
  };
  const Case cases[] = {
      {"text", KQDID_LIBRARY, "KQDID-STANDIN-0001"},
      {"empty", KQDID_LIBRARY, digest},
      {"null", KQDID_LIBRARY, digest},
      {"text", "/nonexistent/libKqDID.so", digest},
      {"text", KQDID_WITHOUT_EXPORT, digest},
      {"text", "libKqDID.so", digest},  // never by the library search
  };
  for (const auto& c : cases) {
    setenv("KQDID_MODE", c.mode, 1);
    EXPECT_EQ(SdkContext::DeviceIdentifier(c.library, mac), c.expected) << c.mode << " " << c.library;
  }
  unsetenv("KQDID_MODE");
  EXPECT_EQ(digest.size(), 32u);
  EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(SdkContextTest, DeviceValues) {
  SdkContext* context = SdkContext::Instance();
  const std::string mac = Util::GetMacAddress();
  EXPECT_EQ(context->device.imei, mac);
  EXPECT_EQ(context->device.imsi, mac);
  EXPECT_EQ(context->device.deviceId, Md5Hex(mac));
  EXPECT_EQ(context->device.os, "win");
  EXPECT_EQ(context->device.resolution, std::to_string(win::GetSystemMetrics(win::SM_CXSCREEN)) + "x" +
                                            std::to_string(win::GetSystemMetrics(win::SM_CYSCREEN)));
  EXPECT_EQ(context->device.osVersion, Util::QueryOsInfo() + "_" + Util::IsWow64());
  EXPECT_EQ(context->sdkVersion, "1.0.0");
  const auto properties = context->DeviceProperties();
  EXPECT_EQ(properties.count("BRAND"), 0u);  // empty values are left out
  EXPECT_EQ(properties.at("DEVICE_MODEL"), "-");
  EXPECT_EQ(properties.at("KqDID"), context->device.deviceId);
}

TEST(SdkContextTest, SequencesAdvanceApartFromOnePrefix) {
  SdkContext* context = SdkContext::Instance();
  char prefix[4];
  std::snprintf(prefix, sizeof prefix, "%02d", int(context->startSessionTimestamp % 100));
  int32_t other, page;
  {
    auto guard = context->Lock();
    other = context->recordSequence;
    page = context->recordSequence2202;
  }
  auto text = [&](int32_t n) {
    char out[16];
    std::snprintf(out, sizeof out, "%s%06d", prefix, n);
    return std::string(out);
  };
  EXPECT_EQ(context->NextSequence("1"), text(other));
  EXPECT_EQ(context->NextSequence("2202"), text(page));
  EXPECT_EQ(context->NextSequence("1"), text(other + 1));
  EXPECT_EQ(context->NextSequence("2202"), text(page + 1));
}

TEST(SdkContextTest, TimeAnswersThatMoveTheOffsetAndThoseThatDoNot) {
  int64_t ms = 0;
  EXPECT_TRUE(ReadTimeAnswer("{\"api\":\"t\",\"data\":{\"t\":\"1700000000123\"}}", &ms));
  EXPECT_EQ(ms, 1700000000123);
  EXPECT_TRUE(ReadTimeAnswer("{\"data\":{\"t\":\" +25x\"}}", &ms));
  EXPECT_EQ(ms, 25);
  EXPECT_TRUE(ReadTimeAnswer("{\"data\":{\"t\":1700000000123}}", &ms));
  for (const char* body : {"{\"data\":{\"t\":\"x\"}}", "{\"data\":{\"t\":\"0\"}}", "{\"data\":{\"t\":\"-5\"}}",
                           "{\"data\":{}}", "{}", "not json", "{\"data\":{\"t\":{}}}", "{\"api\":[],\"data\":1}",
                           ""}) {
    EXPECT_FALSE(ReadTimeAnswer(body, &ms)) << body;
  }
  // Nested deeper than the reader's limit: refused, and the process lives.
  for (const char* open : {"[", "{\"a\":"}) {
    std::string deep;
    for (int i = 0; i < 5000; i++) deep += open;
    EXPECT_FALSE(ReadTimeAnswer(deep, &ms)) << open;
  }
}

class TimeSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KqPC::SdkSettings::Get().caBundle, CaPath());
    pki_ = std::make_unique<trackingtest::TestPki>(dir_, "time");
    ASSERT_TRUE(pki_->ok);
    std::filesystem::copy_file(pki_->ca, CaPath(), std::filesystem::copy_options::overwrite_existing);
    server_ = std::make_unique<trackingtest::TrackServer>(pki_->cert, pki_->key);
    ASSERT_TRUE(server_->Ok());
    // The context's own synchronisation has run (without a client) before
    // the client is there.
    SdkContext::Instance();
    RunOnTimeLoop([] {});
    auto client = std::make_shared<CKqLibcurlImpl>();
    client->GlobalInit();
    KqPC::SetProcessHttpClient(client);
    url_ = server_->Https("/gw/qgate.common.getTimestamp/*");
  }
  void TearDown() override {
    KqPC::SetProcessHttpClient(nullptr);
    auto guard = SdkContext::Instance()->Lock();
    SdkContext::Instance()->serverTimeOffsetMs = 0;
  }

  // The server reads one command a line.
  void Script(std::string json) {
    for (char& c : json)
      if (c == '\n') c = ' ';
    ASSERT_EQ(server_->Command(json), "{\"ok\": true}");
  }

  static void RunOnTimeLoop(std::function<void()> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    PostTask(SdkContext::TimeSyncLoop().get(), [task, done] {
      task();
      done->set_value();
    });
    future.wait();
  }

  // One synchronisation with a 10 ms wait on the time-sync loop.
  void Sync() {
    const std::string url = url_;
    RunOnTimeLoop([url] { SdkContext::Instance()->RunTimeSync(10, url); });
  }

  trackingtest::TempDir dir_;
  std::unique_ptr<trackingtest::TestPki> pki_;
  std::unique_ptr<trackingtest::TrackServer> server_;
  std::string url_;
};

TEST_F(TimeSyncTest, ServerClockAheadMovesRecordTimes) {
  Script(R"({"cmd": "script", "path": "/gw/qgate.common.getTimestamp/*", "status": 200, "clock_ahead_ms": 25000,
             "body": "{\"api\":\"qgate.common.getTimestamp\",\"data\":{\"t\":\"{clock_ms}\"}}"})");
  Sync();
  const int64_t offset = SdkContext::Instance()->ServerTimeOffsetMs();
  EXPECT_NEAR(double(offset), 25000.0, 200.0);
  testing::internal::CaptureStdout();
  KqLogBuilder builder;
  const int64_t local = KqPC::LocalTimeMs();
  const LogItem item = builder.Build({{"EVENTID", "1"}});
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(double(std::stoll(item.time) - local), 25000.0, 200.0);

  // Answers that change nothing: "t" not a number, a refusal.
  Script(R"({"cmd": "script", "path": "/gw/qgate.common.getTimestamp/*", "status": 200,
             "body": "{\"data\":{\"t\":\"x\"}}"})");
  Sync();
  EXPECT_EQ(SdkContext::Instance()->ServerTimeOffsetMs(), offset);
  Script(R"({"cmd": "script", "path": "/gw/qgate.common.getTimestamp/*", "status": 500, "clock_ahead_ms": 90000,
             "body": "{\"data\":{\"t\":\"{clock_ms}\"}}"})");
  Sync();
  EXPECT_EQ(SdkContext::Instance()->ServerTimeOffsetMs(), offset);
}

TEST_F(TimeSyncTest, NoClientAsksNothing) {
  KqPC::SetProcessHttpClient(nullptr);
  Script(R"({"cmd": "script", "path": "/gw/qgate.common.getTimestamp/*", "status": 200, "clock_ahead_ms": 25000,
             "body": "{\"data\":{\"t\":\"{clock_ms}\"}}"})");
  Sync();
  EXPECT_EQ(SdkContext::Instance()->ServerTimeOffsetMs(), 0);
  EXPECT_EQ(server_->Command("{\"cmd\": \"requests\"}"), "{\"requests\": []}");
}

}  // namespace

namespace {

class ErrorReportTest : public TimeSyncTest {
 protected:
  void TearDown() override {
    SdkFlags::initialised = false;
    TimeSyncTest::TearDown();
  }

  static void DrainAsyncLoader() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    PostTask(Kq::Pool::AsyncLoader()->NextLoop(0), [done] { done->set_value(); });
    future.wait();
  }

  // The requests the server saw for /pclog: query pairs (decoded) and body.
  std::vector<std::pair<std::map<std::string, std::string>, std::string>> Reports() {
    Json::Value all;
    std::istringstream(server_->Command("{\"cmd\": \"requests\"}")) >> all;
    std::vector<std::pair<std::map<std::string, std::string>, std::string>> out;
    for (const auto& request : all["requests"]) {
      const std::string path = request["path"].asString();
      if (path.rfind("/pclog?", 0) != 0) continue;
      std::map<std::string, std::string> pairs;
      std::vector<std::string> keys;
      for (const std::string& pair : Util::SplitString(path.substr(7), "&")) {
        const size_t at = pair.find('=');
        pairs[pair.substr(0, at)] = Decoded(pair.substr(at + 1));
        keys.push_back(pair.substr(0, at));
      }
      pairs["(order)"] = "";
      for (const auto& key : keys) pairs["(order)"] += key + ",";
      out.emplace_back(pairs, Util::Base64Decode(request["body"].asString()));
    }
    return out;
  }

  static std::string Decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out.push_back(char(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  }
};

TEST_F(ErrorReportTest, QueryAndBodyAsTheServiceReadsThem) {
  Script(R"({"cmd": "script", "path": "/pclog", "status": 200, "body": ""})");
  SdkContext* context = SdkContext::Instance();
  const std::string nick(100, 'n');
  {
    auto guard = context->Lock();
    context->longNick = nick;
    context->appVersion = "2.0 beta";
  }
  // Not initialised, then no client: nothing leaves.
  const std::string endpoint = server_->Https("/pclog");
  EXPECT_EQ(ErrorReport::SendTo(endpoint, "openDB", "-1", "/p", {}, ""), -1);
  SdkFlags::initialised = true;
  auto client = KqPC::ProcessHttpClient();
  KqPC::SetProcessHttpClient(nullptr);
  EXPECT_EQ(ErrorReport::SendTo(endpoint, "openDB", "-1", "/p", {}, ""), -1);
  KqPC::SetProcessHttpClient(client);
  DrainAsyncLoader();
  EXPECT_TRUE(Reports().empty());

  const std::string body(991, 'b');
  EXPECT_EQ(
      ErrorReport::SendTo(endpoint, "UploadFail", "5", "a+b/c=d", {"1", "2", "3", "4", "5", "6 x", "7", "8"}, body),
      0);
  EXPECT_EQ(ErrorReport::SendTo(endpoint, "insertLogs", "-1", "", {}, ""), 0);
  DrainAsyncLoader();
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  const auto& [query, sent] = reports[0];
  EXPECT_EQ(query.at("(order)"),
            "cid,ver,pid,rid,mac,kqdid,os,asn,loc,sdkver,uid,username,logtype,subtype,errcode,reason,"
            "ext1,ext2,ext3,ext4,ext5,ext6,");
  EXPECT_EQ(query.at("cid"), "kqsdk");
  EXPECT_EQ(query.at("ver"), "2.0 beta");
  EXPECT_EQ(query.at("mac"), context->device.imei);
  EXPECT_EQ(query.at("kqdid"), context->device.deviceId);
  EXPECT_EQ(query.at("username"), Util::Base64Encode(nick));
  EXPECT_NE(query.at("username").find("\r\n"), std::string::npos);
  EXPECT_EQ(query.at("subtype"), "UploadFail");
  EXPECT_EQ(query.at("errcode"), "5");
  EXPECT_EQ(Util::Base64Decode(query.at("reason")), "a+b/c=d");
  EXPECT_EQ(query.at("ext6"), "6 x");  // encoded once, like every other value
  const std::string head = body.substr(0, 990);
  EXPECT_EQ(sent, "rbody=" + Util::UrlEncode(Util::Base64EncodeFlat(
                                                 reinterpret_cast<const unsigned char*>(head.data()), head.size()),
                                             false, false));
  EXPECT_EQ(reports[1].second, "rbody=-");
  EXPECT_EQ(reports[1].first.at("reason"), "");
}

}  // namespace
