// The add-on in a renderer sub-process driven by the browser-process
// stand-in, beside the stand-in engine: a page initialises, sees the
// completion, destroys, and the engine is uninitialised once at the
// helper's exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HostDriver.h"

namespace quorvel::renderer::testing {
namespace {

size_t Count(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

TEST(VideoAddonHost, PageRunStartsStopsAndUninitialisesTheEngineOnce) {
  const std::filesystem::path record =
      std::filesystem::temp_directory_path() / ("addon_host_" + std::to_string(getpid()) + ".jsonl");
  // A file left by an earlier process with the same id would add its calls to the counts below.
  std::filesystem::remove(record);
  HostOptions o;
  o.helper = VIDEOADDON_HELPER_PATH;
  o.url = "app://main/index.html";
  // Completion is delivered from inside sarvoLoop, so the destroy is issued in the middle of a
  // poll. Later polls wait for status 0, and clearing the flag there makes "ended" print once.
  o.page =
      "var v = quorvel.video.getvideo();"
      "console.log('keys:' + Object.keys(v).length + ':' + Object.keys(v)[0] + ':' + Object.keys(v)[25]);"
      "console.log('init:' + v.sarvoInit());"
      "var destroyed = false;"
      "var h = { onSarvoInitComplete: function (text) {"
      "  console.log('complete:' + text + ':' + v.sarvoInit()); v.sarvoDestroy(); destroyed = true; } };"
      "setInterval(function () {"
      "  v.sarvoLoop(h);"
      "  if (destroyed && v.sarvoGetInternalStatus() === 0) { destroyed = false; console.log('ended'); }"
      "}, 20);";
  o.extra = {"--until-console", "ended", "--timeout", "30000"};
  o.env = {{"QUORVEL_STUBENGINE_RECORD", record.string()}};
  HostRun run = RunHost(o);
  EXPECT_EQ(run.Find("console", {"keys:26:sarvoLoop:sarvoDestroy"}).size(), 1u) << run.All();
  EXPECT_EQ(run.Find("console", {"init:true"}).size(), 1u) << run.All();
  // The callback's own sarvoInit returns false because the add-on is already running. Console text
  // is matched with its quotes still escaped, hence the backslashes.
  EXPECT_EQ(run.Find("console", {"complete:{\\\"code\\\": 0}:false"}).size(), 1u) << run.All();
  EXPECT_EQ(run.Find("console", {"ended"}).size(), 1u) << run.All();
  EXPECT_EQ(run.exitCode, 0);

  std::stringstream text;
  text << std::ifstream(record.string()).rdbuf();
  std::filesystem::remove(record);
  const std::string calls = text.str();
  EXPECT_EQ(Count(calls, "\"call\":\"SarvoClientInitialize\""), 1u) << calls.substr(0, 2000);
  EXPECT_EQ(Count(calls, "\"call\":\"SarvoClientStart\""), 1u);
  EXPECT_EQ(Count(calls, "\"call\":\"SarvoClientStop\""), 1u);
  EXPECT_EQ(Count(calls, "\"call\":\"SarvoClientUninitialize\""), 1u);
  // Uninitialising is the engine's last call.
  EXPECT_LT(calls.find("\"call\":\"SarvoClientStop\""), calls.find("\"call\":\"SarvoClientUninitialize\""));
}

TEST(VideoAddonHost, PageJoinsAConferenceAndLeavesIt) {
  const std::string stem = (std::filesystem::temp_directory_path() / ("addon_join_" + std::to_string(getpid()))).string();
  const std::string record = stem + ".jsonl", script = stem + ".script";
  std::filesystem::remove(record);
  // The stand-in answers the room link with a guest sign-in and the
  // conference.
  std::string result(268 * 2, '0');
  // Two hex digits make a byte, so digit 8 is byte 4: the 268-byte block is zero except for a 3
  // there.
  result.replace(8, 2, "03");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the helper starts.
  std::ofstream(script) << R"({"on":"SarvoClientSendEvent:1606","fire":[{"out":2305,"hex":")" << result
                        << R"("},{"out":1200}]})" << "\n";
  HostOptions o;
  o.helper = VIDEOADDON_HELPER_PATH;
  o.url = "app://main/index.html";
  // Leaving is requested inside the joined callback at status 4. The timer waits for status 1
  // before destroying and for status 0 before printing "ended"; the flags let each step happen
  // once.
  o.page =
      "var v = quorvel.video.getvideo(); var joined = false, left = false, ended = false;"
      "var h = {"
      "  onSarvoInitComplete: function () { console.log('join:' + v.sarvoJoinConf('portal', 'Me', 'room', '1234', 0, 'abc')); },"
      "  onSarvoJoinedIn: function () { console.log('joined:' + v.sarvoGetInternalStatus()); v.sarvoLeaveConf(); joined = true; } };"
      "console.log('init:' + v.sarvoInit());"
      "setInterval(function () {"
      "  v.sarvoLoop(h);"
      "  if (joined && !left && v.sarvoGetInternalStatus() === 1) { left = true; console.log('left'); v.sarvoDestroy(); }"
      "  if (left && !ended && v.sarvoGetInternalStatus() === 0) { ended = true; console.log('ended'); }"
      "}, 20);";
  o.extra = {"--until-console", "ended", "--timeout", "30000"};
  o.env = {{"QUORVEL_STUBENGINE_RECORD", record}, {"QUORVEL_STUBENGINE_SCRIPT", script}};
  HostRun run = RunHost(o);
  EXPECT_EQ(run.Find("console", {"join:true"}).size(), 1u) << run.All();
  EXPECT_EQ(run.Find("console", {"joined:4"}).size(), 1u) << run.All();
  EXPECT_EQ(run.Find("console", {"ended"}).size(), 1u) << run.All();
  EXPECT_EQ(run.exitCode, 0);

  std::stringstream text;
  text << std::ifstream(record).rdbuf();
  std::filesystem::remove(record);
  std::filesystem::remove(script);
  const std::string calls = text.str();
  EXPECT_EQ(Count(calls, "\"id\":1606,\"size\":644"), 1u) << calls.substr(0, 2000);
  EXPECT_EQ(Count(calls, "\"id\":201,\"size\":0"), 1u);
  EXPECT_EQ(Count(calls, "\"id\":102521"), 1u);
  // The comma after 201 keeps longer ids that begin with the same digits from matching.
  EXPECT_LT(calls.find("\"id\":1606"), calls.find("\"id\":201,"));
}

}  // namespace
}  // namespace quorvel::renderer::testing
