// cef-host driven with the small test renderer.
#include <gtest/gtest.h>


#include "HostJson.h"
#include "HostRunner.h"

namespace {

const char kPage[] = R"JS(
console.log('hello', 1, {a: [1, 'x']});
window.addEventListener('load', function () { send('ready', 1, 2.5, 'three', true, isMainFrame === true); });
window.reply = function (id, text) { console.log('reply', id, text); };
)JS";

TEST(CefHostTest, RelaysConsoleMessagesInboundAndEval) {
  std::string page = WriteTempFile("page.js", kPage);
  std::string inbound = WriteTempFile("in.jsonl",
                                      "# answer the ready message with its third argument\n"
                                      "{\"after\":\"ready\",\"name\":\"call\",\"args\":[\"reply\",\"$2\",\"ok\"]}\n"
                                      "{\"name\":\"unknown\"}\n"
                                      "{\"eval\":\"({a:[1,2.5,null,'s'], b: 7.0})\"}\n"
                                      "{\"eval\":\"throw new Error('no')\"}\n"
                                      "{\"quit\":true}\n");
  HostRun run = RunHost(CEF_HOST_PATH, {"--helper", TEST_RENDERER_PATH, "--url", "app://quorvel/x.html", "--page",
                                        page, "--inbound", inbound, "--timeout", "20000"});
  SCOPED_TRACE(run.All());
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.front().rfind("{\"event\":\"start\",\"type\":\"renderer\",\"renderHandler\":true,", 0), 0u);
  EXPECT_TRUE(run.Has({R"("event":"console","browser":1,"frame":1,"level":"log","text":"hello 1 {\"a\":[1,\"x\"]}")"}));
  EXPECT_TRUE(run.Has({R"("event":"message","browser":1,"frame":1,"name":"ready","args":[1,2.5,"three",true,true])"}));
  EXPECT_TRUE(run.Has({R"("event":"inbound","browser":1,"name":"call","args":["reply","three","ok"])"}));
  EXPECT_TRUE(run.Has({R"("text":"reply three ok")"}));
  EXPECT_TRUE(run.Has({R"("event":"delivered","browser":1,"name":"call","handled":true)"}));
  EXPECT_TRUE(run.Has({R"("event":"delivered","browser":1,"name":"unknown","handled":false)"}));
  EXPECT_TRUE(run.Has({R"("event":"eval","id":3,"ok":true,"result":{"a":[1,2.5,null,"s"],"b":7})"}));
  EXPECT_TRUE(run.Has({R"("event":"eval","id":4,"ok":false,"exception":"Uncaught Error: no")"}));
  EXPECT_EQ(run.lines.back(), R"({"event":"exit","code":0})");
}

TEST(CefHostTest, DeepMessagesAreDeliveredAndTheLinkGoesOn) {
  std::string page = WriteTempFile("page.js", kPage);
  std::string inbound;
  for (int depth : {63, 64, 100, 200})
    inbound += "{\"name\":\"deep\",\"args\":[" + std::string(depth, '[') + "1" + std::string(depth, ']') + "]}\n";
  inbound += "{\"name\":\"call\",\"args\":[\"reply\",\"after\",\"deep\"]}\n"
             "{\"eval\":\"[[[[1]]]]\"}\n"
             "{\"quit\":true}\n";
  HostRun run = RunHost(CEF_HOST_PATH, {"--helper", TEST_RENDERER_PATH, "--page", page, "--inbound",
                                        WriteTempFile("in.jsonl", inbound), "--timeout", "20000"});
  SCOPED_TRACE(run.All());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Find({R"("event":"delivered","browser":1,"name":"deep","handled":false)"}).size(), 4u);
  EXPECT_TRUE(run.Has({R"("text":"reply after deep")"}));
  EXPECT_TRUE(run.Has({R"("event":"eval","id":6,"ok":true,"result":[[[[1]]]])"}));
}

TEST(CefHostTest, SubframesGetThePageToo) {
  std::string page = WriteTempFile("page.js", kPage);
  HostRun run = RunHost(CEF_HOST_PATH, {"--helper", TEST_RENDERER_PATH, "--url", "app://quorvel/x.html", "--page",
                                        page, "--subframe", "app://quorvel/frame.html", "--until-message", "ready",
                                        "--timeout", "20000"});
  SCOPED_TRACE(run.All());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.Has({R"("event":"loaded","browser":1,"frame":1)"}));
  // The run ends at the first "ready"; the main frame's comes first.
  EXPECT_TRUE(run.Has({R"("frame":1,"name":"ready")"}));
}

TEST(CefHostTest, EndsAtUntilConsoleAndReportsTheHelperExit) {
  std::string page = WriteTempFile("page.js", "setInterval(function () { console.log('tick'); }, 5);");
  HostRun run = RunHost(CEF_HOST_PATH, {"--helper", TEST_RENDERER_PATH, "--page", page, "--until-console", "tick",
                                        "--timeout", "20000"});
  SCOPED_TRACE(run.All());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.Has({R"("text":"tick")"}));
  EXPECT_EQ(run.lines.back(), R"({"event":"exit","code":0})");
}

TEST(CefHostTest, OtherProcessTypesReturnAtOnce) {
  HostRun run = RunHost(CEF_HOST_PATH, {"--helper", TEST_RENDERER_PATH, "--type", "gpu-process", "--timeout", "20000"});
  SCOPED_TRACE(run.All());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.Has({R"("event":"start","type":"gpu-process")", R"("name":"app","standard":true)"}));
}

TEST(CefHostTest, AHelperThatNeverConnectsGivesOnlyItsExit) {
  HostRun run = RunHost(CEF_HOST_PATH, {"--helper", "/bin/false", "--timeout", "20000"});
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"event":"exit","code":1})");
}

TEST(CefHostTest, ValueJsonTypingRoundTrips) {
  const char* cases[] = {
      "null", "true", "7", "-2147483648", "7.0", "2.5", "2147483648.0", "\"t\xC3\xA9xt\\n\"",
      "{\"$binary\":\"AAEC/w==\"}", "{\"$double\":\"NaN\"}", "{\"$double\":\"-Infinity\"}",
      "{\"b\":1,\"a\":[[],{}]}",
      // Dictionaries shaped like the typed forms travel wrapped.
      "{\"$dict\":{\"$double\":3.0}}", "{\"$dict\":{\"$binary\":\"!\"}}", "{\"$dict\":{\"$dict\":{}}}",
  };
  for (const char* c : cases) {
    std::string error;
    json_t* d = ParseJson(c, error);
    ASSERT_TRUE(d) << c << ": " << error;
    EXPECT_EQ(ValueToJson(JsonToValue(d)), c);
    json_decref(d);
  }
  // A lone surrogate is written as an escape.
  CefRefPtr<CefValue> lone = CefValue::Create();
  lone->SetString(std::u16string(1, char16_t(0xD800)));
  EXPECT_EQ(ValueToJson(lone), "\"\\ud800\"");
  std::string error;
  // Objects read as dictionaries print so that they read back the same.
  const char* readOnly[][2] = {
      {"{\"$double\":{\"$double\":3}}", "{\"$dict\":{\"$double\":3.0}}"},
      {"{\"$binary\":\"not base64\"}", "{\"$dict\":{\"$binary\":\"not base64\"}}"},
      {"{\"$double\":\"pi\"}", "{\"$dict\":{\"$double\":\"pi\"}}"},
      {"{\"$dict\":1}", "{\"$dict\":{\"$dict\":1}}"},
      {"{\"$dict\":{\"a\":1}}", "{\"a\":1}"},
  };
  for (const auto& c : readOnly) {
    json_t* d = ParseJson(c[0], error);
    ASSERT_TRUE(d) << c[0] << ": " << error;
    EXPECT_EQ(ValueToJson(JsonToValue(d)), c[1]) << c[0];
    json_decref(d);
  }
  json_t* big = ParseJson("2147483648", error);
  EXPECT_EQ(JsonToValue(big)->GetType(), VTYPE_DOUBLE);
  json_decref(big);
}

}  // namespace
