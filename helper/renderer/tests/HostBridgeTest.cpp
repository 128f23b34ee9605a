// The bridge as the browser process sees it: a renderer sub-process driven by
// the browser-process stand-in, with small page scripts and inbound
// messages, checked on the stand-in's JSON lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "BridgeSettings.h"
#include "HostDriver.h"
#include "TestRegex.h"

namespace quorvel::renderer::testing {
namespace {

HostOptions Bridge(const std::string& url, const std::string& page, const std::string& inbound = "") {
  HostOptions o;
  o.helper = BRIDGE_HELPER_PATH;
  o.url = url;
  o.page = page;
  o.inbound = inbound;
  o.env = {{"version", "4.5.6"}, {"env", "release"}};
  return o;
}

// A line without args yields an empty string, so a comparison fails with readable output instead
// of crashing.
std::string Args(const HostLine& line) { return line.Member("args"); }

// Follows one call all the way round. The page's close goes out as a message whose argument 2 is
// "close", which is what the inbound action's where clause picks out. The action answers with
// argument 0 of that message, the call id, as "$0", and the callback then runs with a null error
// and an empty result.
TEST(HostBridge, WindowCloseIsRelayedAndAnswered) {
  HostOptions o = Bridge(
      "app://main/index.html",
      "quorvel.window.close(function (e, r) { console.log('close:' + JSON.stringify([e, r])); });",
      R"({"after":"dazad_rpc_message","where":{"2":"close"},"name":"dazad_callback_rpc_message","args":["$0",true]})");
  // The page logs this text only from inside the callback, so waiting for it covers both
  // directions of the call.
  o.extra = {"--until-console", "close:[null,{}]"};
  HostRun run = RunHost(o);
  auto relayed = run.Find("message", {"\"dazad_rpc_message\""});
  ASSERT_EQ(relayed.size(), 1u) << run.All();
  // A pattern is needed because the id is generated; only its form, 32 upper-case hex digits, is
  // fixed. Nothing follows the 0 because the callback is the call's single argument, and it is not
  // sent along.
  EXPECT_TRUE(quorveltest::Regex(R"(\["[0-9A-F]{32}","window","close",0\])").Match(Args(relayed[0])))
      << Args(relayed[0]);
  EXPECT_EQ(run.Find("console", {"close:[null,{}]"}).size(), 1u) << run.All();
  EXPECT_EQ(run.exitCode, 0);
}

// The call's own arguments follow the four leading ones (id, namespace, function, 0), so "m1"
// lands at index 4, "demo.run" at 5 and the object at 6.
TEST(HostBridge, InvokeApiCarriesItsArguments) {
  HostOptions o = Bridge("app://main/", "quorvel.platform.invokeAPI('m1', 'demo.run', {a: 1});");
  // No callback is passed and no answer is queued, so the run waits for the outgoing message
  // itself.
  o.extra = {"--until-message", "dazad_rpc_message"};
  HostRun run = RunHost(o);
  auto relayed = run.Find("message", {"\"dazad_rpc_message\""});
  ASSERT_EQ(relayed.size(), 1u) << run.All();
  EXPECT_TRUE(quorveltest::Regex(R"(\["[0-9A-F]{32}","platform","invokeAPI",0,"m1","demo.run",\{"a":1\}\])")
                  .Match(Args(relayed[0])))
      << Args(relayed[0]);
}

// The page calls one function that is open to any page and two that are not. A refused call must
// return undefined without throwing and without sending anything to the browser process.
TEST(HostBridge, UntrustedPagesGetOnlyTheAllowedFunctions) {
  // The URLs are an ordinary web page, the app scheme in the wrong case, and the app prefix placed
  // in the query instead of at the start.
  for (const char* url :
       {"https://example.invalid/", "APP://x", "https://example.invalid/?next=app://main/"}) {
    HostOptions o = Bridge(url,
                           "console.log('version:' + quorvel.app.getVersion());"
                           "console.log('getenv:' + typeof quorvel.app.getenv());"
                           "console.log('close:' + typeof quorvel.window.close(function () {}));"
                           "console.log('done');");
    // The word is logged last, so it also shows that no refused call threw: an exception would
    // have ended the script before it.
    o.extra = {"--until-console", "done"};
    HostRun run = RunHost(o);
    EXPECT_EQ(run.Find("console", {"version:4.5.6"}).size(), 1u) << url << run.All();
    EXPECT_EQ(run.Find("console", {"getenv:undefined"}).size(), 1u) << url << run.All();
    EXPECT_EQ(run.Find("console", {"close:undefined"}).size(), 1u) << url << run.All();
    // The refusal happens in the renderer: close was called, yet no message left the process.
    EXPECT_TRUE(run.Find("message", {"\"dazad_rpc_message\""}).empty()) << url << run.All();
  }
}

// Runs six combinations, three channels times two schemes, with the same host and path. Only the
// scheme may decide the outcome, so a beta or rc channel must not open the API to the http page.
TEST(HostBridge, PlainHttpPreReleasePageIsNotTrustedOnAnyChannel) {
  const std::string http =
      std::string("http://") + kLiveStreamingPreReleaseHost + kLiveStreamingPath + "room";
  const std::string https =
      std::string("https://") + kLiveStreamingPreReleaseHost + kLiveStreamingPath + "room";
  for (const char* channel : {"beta", "rc", "release"}) {
    for (const std::string& url : {http, https}) {
      HostOptions o = Bridge(url, "console.log('getenv:' + quorvel.app.getenv()); console.log('done');");
      // This replaces the whole list from Bridge, so the version entry is dropped too; the page
      // script reads nothing but the channel.
      o.env = {{"env", channel}};
      o.extra = {"--until-console", "done"};
      HostRun run = RunHost(o);
      // The https page gets a real channel value, so the undefined line must be missing there (0
      // matches), while the http page must log it once.
      const bool trusted = url == https;
      EXPECT_EQ(run.Find("console", {"getenv:undefined"}).size(), trusted ? 0u : 1u)
          << channel << " " << url << run.All();
    }
  }
}

// The browser answers with a bare positional value, "zh", after the success flag. The callback
// must receive it under a field name, as {"locale":"zh"}, so the bridge has to know the result
// fields of getLocale.
TEST(HostBridge, ReplyFieldsNameTheAnswersValues) {
  HostOptions o = Bridge(
      "app://main/",
      "quorvel.my.getLocale(function (e, r) { console.log('locale:' + JSON.stringify([e, r])); });",
      R"({"after":"dazad_rpc_message","where":{"2":"getLocale"},"name":"dazad_callback_rpc_message","args":["$0",true,"zh"]})");
  o.extra = {"--until-console", "locale:[null,{\"locale\":\"zh\"}]"};
  HostRun run = RunHost(o);
  // Find searches the raw JSON line, where quotes inside the console text are escaped, hence the
  // extra backslashes. The argument of --until-console above is written as the plain console text.
  EXPECT_EQ(run.Find("console", {"locale:[null,{\\\"locale\\\":\\\"zh\\\"}]"}).size(), 1u) << run.All();
}

// Here the browser process asks and the page answers. Each reply repeats the id of its request,
// and a script that throws is still answered, with null, so the asker is not left waiting. The
// third script wraps its object in parentheses because a leading brace would be parsed as a block.
TEST(HostBridge, EvalRequestsAreAnswered) {
  HostOptions o = Bridge("app://main/", "",
                         "{\"name\":\"dazad_eval_rpc_message\",\"args\":[\"e1\",\"1+1\"]}\n"
                         "{\"name\":\"dazad_eval_rpc_message\",\"args\":[\"e2\",\"throw new Error('x')\"]}\n"
                         "{\"name\":\"dazad_eval_rpc_message\",\"args\":[\"e3\",\"({a: [1, 'x']})\"]}\n"
                         "{\"wait\":200}\n{\"quit\":true}\n");
  HostRun run = RunHost(o);
  auto replies = run.Find("message", {"\"dazad_eval_ret_rpc_message\""});
  ASSERT_EQ(replies.size(), 3u) << run.All();
  // The replies are expected in the order of the requests, so they can be checked by index.
  EXPECT_EQ(Args(replies[0]), "[\"e1\",2]");
  EXPECT_EQ(Args(replies[1]), "[\"e2\",null]");
  EXPECT_EQ(Args(replies[2]), "[\"e3\",{\"a\":[1,\"x\"]}]");
}

// nest(n) wraps 'core' in n arrays and shape undoes that, so nest(63) reads back as "63:core". The
// six identical inbound lines answer one call each: "$0" is the call id and "$5" the value, which
// sits at index 5 behind the four leading arguments and the key.
TEST(HostBridge, DeepAndUnsignedValuesCrossAndEveryCallbackIsAnswered) {
  // Each value goes out as a relayed call; the browser echoes it back to the
  // call's callback.
  HostOptions o = Bridge(
      "app://main/",
      "function nest(n) { var v = 'core'; for (var i = 0; i < n; ++i) v = [v]; return v; }"
      "function shape(v) { var n = 0; while (Array.isArray(v)) { v = v[0]; ++n; } return n + ':' + v; }"
      "var values = [['d63', nest(63)], ['d64', nest(64)], ['d5000', nest(5000)],"
      "  ['i', 2147483647], ['u', 2147483648], ['m', 4294967295]];"
      "values.forEach(function (kv) {"
      "  quorvel.platform.invokeAPI(kv[0], kv[1], function (v) {"
      "    console.log('answered ' + kv[0] + ' ' + (typeof v === 'number' ? v : shape(v)));"
      "  });"
      "});",
          R"({"after":"dazad_rpc_message","name":"dazad_callback_rpc_message2","args":["$0","$5"]})"
          "\n" R"({"after":"dazad_rpc_message","name":"dazad_callback_rpc_message2","args":["$0","$5"]})"
          "\n" R"({"after":"dazad_rpc_message","name":"dazad_callback_rpc_message2","args":["$0","$5"]})"
          "\n" R"({"after":"dazad_rpc_message","name":"dazad_callback_rpc_message2","args":["$0","$5"]})"
          "\n" R"({"after":"dazad_rpc_message","name":"dazad_callback_rpc_message2","args":["$0","$5"]})"
          "\n" R"({"after":"dazad_rpc_message","name":"dazad_callback_rpc_message2","args":["$0","$5"]})"
          "\n");
  // The key m belongs to the last value sent, so its answer is expected last, after the other five
  // have been logged.
  o.extra = {"--until-console", "answered m 4294967295"};
  HostRun run = RunHost(o);
  SCOPED_TRACE(run.All());
  auto relayed = run.Find("message", {"\"dazad_rpc_message\""});
  ASSERT_EQ(relayed.size(), 6u);
  // What the browser got: 63 levels whole; deeper ones cut to null at the limit.
  EXPECT_NE(Args(relayed[0]).find(std::string(63, '[') + "\"core\"" + std::string(63, ']')), std::string::npos);
  // Whatever sits inside the 64th array is replaced. For d64 that is 'core' itself, for d5000 it
  // is the 65th array, so both end as the same text.
  EXPECT_NE(Args(relayed[1]).find(std::string(64, '[') + "null" + std::string(64, ']')), std::string::npos);
  EXPECT_NE(Args(relayed[2]).find(std::string(64, '[') + "null" + std::string(64, ']')), std::string::npos);
  // Unsigned values beyond the int range go as doubles; ints stay ints.
  EXPECT_NE(Args(relayed[3]).find(",\"i\",2147483647]"), std::string::npos);
  // 2147483648 is one above the largest 32-bit int. The ".0" marks a double in the JSON text; the
  // page does not see it, since a JavaScript number prints as 2147483648 either way.
  EXPECT_NE(Args(relayed[4]).find(",\"u\",2147483648.0]"), std::string::npos);
  EXPECT_NE(Args(relayed[5]).find(",\"m\",4294967295.0]"), std::string::npos);
  // Every callback is answered, with what the browser got.
  for (const char* line : {"answered d63 63:core", "answered d64 64:null", "answered d5000 64:null",
                           "answered i 2147483647", "answered u 2147483648", "answered m 4294967295"})
    EXPECT_EQ(run.Find("console", {line}).size(), 1u) << line;
  // A value 5000 levels deep must not bring the run down either.
  EXPECT_EQ(run.exitCode, 0);
}

// Checks what the injected script does for a page built on the container protocol: it fills
// window.name, turns posted requests into invokeAPI calls, and swallows Backspace outside input
// fields. dispatchEvent returns false when a handler cancelled the event, so press reports true
// for a swallowed key.
TEST(HostBridge, BridgeScriptAdaptsTheContainerProtocol) {
  const std::string origin = kContainerOrigin;
  HostOptions o =
      Bridge("app://main/",
             "console.log('name:' + window.name);"
             "window.postMessage({type: 'request', msgId: 's1', methodName: 'app.util.openSlidePanel', body: "
             "{}}, '" +
                 origin +
                 "');"
                 "window.postMessage({type: 'request', msgId: 'n1', methodName: 'app.other', body: {agentId: "
                 "5}}, '" +
                 origin +
                 "');"
                 "var body = document.body, input = document.createElement('input'); body.appendChild(input);"
                 "function press(t) { return !t.dispatchEvent(new KeyboardEvent('keydown',"
                 " {keyCode: 8, cancelable: true, bubbles: true})); }"
                 "console.log('backspace body:' + press(body) + ' input:' + press(input));");
  // No single line marks the end of this test, so the inbound actions keep the run open for a
  // while before quitting. The slide panel call arrives late and would be missed without that
  // wait.
  o.inbound = "{\"wait\":300}\n{\"quit\":true}\n";
  o.extra = {"--timeout", "5000"};
  HostRun run = RunHost(o);
  // window.name holds JSON text, so its quotes appear escaped in the raw line. The hostVersion is
  // the version entry set by Bridge.
  EXPECT_EQ(
      run.Find("console",
               {"name:{\\\"hostOrigin\\\":\\\"" + origin +
                "\\\",\\\"containerId\\\":1,\\\"hostVersion\\\":\\\"4.5.6\\\",\\\"language\\\":\\\"\\\"}"})
          .size(),
      1u)
      << run.All();
  EXPECT_EQ(run.Find("console", {"backspace body:true input:false"}).size(), 1u) << run.All();
  // Two posted requests must give exactly two calls, with msgId and methodName as the first
  // arguments and the body last. The agentId was posted as the number 5 and must leave as the
  // string "5".
  auto relayed = run.Find("message", {"\"dazad_rpc_message\""});
  ASSERT_EQ(relayed.size(), 2u) << run.All();
  // The slide panel was posted first but arrives second.
  EXPECT_NE(Args(relayed[0]).find(R"("platform","invokeAPI",0,"n1","app.other",{"agentId":"5"}])"),
            std::string::npos)
      << Args(relayed[0]);
  EXPECT_NE(Args(relayed[1]).find(R"("platform","invokeAPI",0,"s1","app.util.openSlidePanel",{}])"),
            std::string::npos)
      << Args(relayed[1]);
  // The line comes from the bridge script, so a single match means it ran once for this page.
  EXPECT_EQ(run.Find("console", {"injected"}).size(), 1u) << run.All();
}

// The same page script runs in both frames and labels its line by comparing window.top with
// window. Object.keys lists string keys in the order they were added, so the main frame's line
// also pins the order in which the clip functions are set up.
TEST(HostBridge, SubframesGetNoBridgeAndClipKeysAreOrdered) {
  HostOptions o =
      Bridge("app://main/",
             "console.log((window.top === window ? 'main' : 'sub') + ':' + typeof window.quorvel +"
             " ':' + (window.quorvel ? Object.keys(quorvel.clip).join(',') : ''));");
  // Waiting for the subframe's line makes sure the inner page was loaded and its script ran before
  // the checks.
  o.extra = {"--subframe", "app://main/inner.html", "--until-console", "sub:undefined:"};
  HostRun run = RunHost(o);
  EXPECT_EQ(run.Find("console", {"main:object:copy,create,paste"}).size(), 1u) << run.All();
  EXPECT_EQ(run.Find("console", {"sub:undefined:"}).size(), 1u) << run.All();
}

// Uses the real helper program. The page crashes its own renderer, and the test then looks at
// three traces: a failing exit, the recorded start of the dump program, and a report file beside
// the helper.
TEST(HostBridge, CrashRenderEndsTheHelperThroughTheCrashGuard) {
  const std::string helper = QUORVEL_HELPER_PATH;
  ASSERT_TRUE(!helper.empty() && access(helper.c_str(), X_OK) == 0) << "QuorvelHelper is not built";
  std::string pattern = (std::filesystem::temp_directory_path() / "bridge-crash-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  const std::string record = folder + "/faultscribe.jsonl";
  // Taken before the run, so a report left by an earlier run is too old to pass the time check at
  // the end.
  const auto started = std::filesystem::file_time_type::clock::now();

  // The dump prefix arrives first; it must reach the dump program as data.
  HostOptions o = Bridge("app://main/", "",
                         R"({"name":"set_dump_prefix_rpc_message","args":["pre\" /files:\"evil"]})"
                         "\n"
                         R"x({"eval":"quorvel.util.crashRender()"})x");
  // The record file receives the dump program's arguments. Both XDG folders point into the
  // temporary folder, so the helper does not use the user's own data and configuration.
  o.helper = helper;
  o.env.push_back({"FAULTSCRIBE_RECORD", record});
  o.env.push_back({"XDG_DATA_HOME", folder});
  o.env.push_back({"XDG_CONFIG_HOME", folder});
  o.extra = {"--timeout", "20000"};
  HostRun run = RunHost(o);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back().event(), "exit") << run.All();
  // The exit line must be the last one, and a code of 0 would mean that the crash never ended the
  // process.
  EXPECT_EQ(run.lines.back().text.find("\"code\":0"), std::string::npos) << run.All();

  std::ifstream in(record);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << "FaultScribe was not started\n" << run.All();
  // The whole prefix must stay within one argument. The quote typed inside it has been dropped or
  // neutralised so that the text up to the final quote forms a single JSON string in the record.
  EXPECT_NE(line.find(R"("/dumpdirprefix:\"pre\" /files:\"evil\"")"), std::string::npos) << line;
  // If the prefix had been split, /files: would begin an argument of its own and so follow
  // directly after an opening quote.
  EXPECT_EQ(line.find(R"("/files:\"evil)"), std::string::npos) << line;

  // The crash report lies next to the program.
  const std::string report = std::filesystem::path(helper).replace_extension("RPT").string();
  // The report takes the helper's path with its extension replaced: a program at /x/helper gives
  // /x/helper.RPT.
  ASSERT_TRUE(std::filesystem::exists(report)) << report;
  EXPECT_GE(std::filesystem::last_write_time(report), started);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}

}  // namespace
}  // namespace quorvel::renderer::testing
