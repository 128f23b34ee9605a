// The injected bridge script as pages meet it: window.name, the container
// message protocol, the init handshake, events and the Backspace guard.
#include <stdlib.h>

#include "BridgeHarness.h"
#include "BridgeSettings.h"
#include "ValueText.h"

namespace quorvel::renderer::testing {
namespace {

const std::string kOrigin = kContainerOrigin;

class BridgeScriptTest : public BridgeTest {
 protected:
  void SetUp() override {
    setenv("version", "1.2.3", 1);
    BridgeTest::SetUp();
  }
  std::string Post(const std::string& message) {
    return "window.postMessage(" + message + ", '" + kOrigin + "')";
  }
};

TEST_F(BridgeScriptTest, AnnouncesTheContainerInWindowName) {
  for (const char* url : {kAppUrl, kUntrustedUrl}) {
    CefRefPtr<CefBrowser> browser = Open(url);
    EXPECT_EQ(Eval(browser, "window.name"), QuoteText("{\"hostOrigin\":\"" + kOrigin + "\",\"containerId\":" +
                                                      std::to_string(browser->GetIdentifier()) +
                                                      ",\"hostVersion\":\"1.2.3\",\"language\":\"\"}"))
        << url;
    bool injected = false;
    for (const auto& line : harness_->TakeConsoleLines())
      if (line.text == "injected") injected = true;
    EXPECT_TRUE(injected) << url;
  }
}

TEST_F(BridgeScriptTest, ContainerRequestsGoToInvokeApiAndSlidePanelsLater) {
  for (const char* url : {kAppUrl, kUntrustedUrl}) {
    CefRefPtr<CefBrowser> browser = Open(url);
    Sent();
    EXPECT_EQ(
        Eval(browser, "typeof " + Post("{type: 'request', msgId: 'm1', methodName: 'app.util.openSlidePanel',"
                                       " body: {agentId: 5}}")),
        "\"undefined\"");
    EXPECT_EQ(
        Eval(browser, "typeof " + Post("{msgId: 'm2', methodName: 'app.x.run', body: {agentId: 6, v: 1}}")),
        "\"undefined\"");
    auto sent = Sent("dazad_rpc_message");
    ASSERT_EQ(sent.size(), 1u) << url;
    EXPECT_EQ(ListText(sent[0]->GetArgumentList(), 1),
              "[\"platform\",\"invokeAPI\",0,\"m2\",\"app.x.run\",{\"agentId\":\"6\",\"v\":1}]");
    harness_->AdvanceTime(49);
    EXPECT_TRUE(Sent("dazad_rpc_message").empty());
    harness_->AdvanceTime(1);
    sent = Sent("dazad_rpc_message");
    ASSERT_EQ(sent.size(), 1u) << url;
    EXPECT_EQ(ListText(sent[0]->GetArgumentList(), 1),
              "[\"platform\",\"invokeAPI\",0,\"m1\",\"app.util.openSlidePanel\",{\"agentId\":\"5\"}]");

    // Other message types to the container, and malformed ones, are dropped.
    Eval(browser, Post("{type: 'event', msgId: 'm3', methodName: 'a.b'}") + ";" + Post("null") + ";" +
                      Post("'text'") + "; 0");
    harness_->AdvanceTime(100);
    EXPECT_TRUE(Sent("dazad_rpc_message").empty());
    harness_->CloseBrowser(browser);
  }
}

TEST_F(BridgeScriptTest, OtherOriginsUseThePagesOwnPostMessage) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl,
                                       "window.addEventListener('message', function (e) {"
                                       " if (e.data && e.data.own) window.own = e.data.own; });");
  Sent();
  EXPECT_EQ(Eval(browser, "typeof window.postMessage({own: 'yes'}, '*')"), "\"undefined\"");
  harness_->RunUntilIdle();
  EXPECT_EQ(Eval(browser, "window.own"), "\"yes\"");
  std::string exception;
  harness_->EvalJson(browser->GetMainFrame(), "window.postMessage({own: 1})", &exception);
  EXPECT_NE(exception, "");  // the page's function's own argument check
  EXPECT_TRUE(Sent("dazad_rpc_message").empty());
}

TEST_F(BridgeScriptTest, InitRequestRepeatsUntilThePageAnswers) {
  CefRefPtr<CefBrowser> browser =
      Open(kAppUrl,
           "window.inits = [];"
           "window.addEventListener('message', function (e) {"
           "  if (e.data && e.data.methodName === 'SYS_openHubContainerInit')"
           "    window.inits.push([e.origin, e.source === window, e.data.type, e.data.containerId,"
           "                       typeof e.data.msgId, JSON.stringify(e.data.body)]);"
           "  window.initId = e.data && e.data.msgId;"
           "});");
  EXPECT_EQ(Eval(browser, "window.inits.length"), "1");
  EXPECT_EQ(Eval(browser, "window.inits[0]"),
            "[\"" + kOrigin + "\",true,\"request\",11111111,\"number\",\"{}\"]");
  harness_->AdvanceTime(50);
  EXPECT_EQ(Eval(browser, "window.inits.length"), "2");
  harness_->AdvanceTime(100);
  EXPECT_EQ(Eval(browser, "window.inits.length"), "4");
  // A response with another id does not stop it; the right one does.
  Eval(browser, Post("{type: 'response', msgId: 1}") + "; 0");
  harness_->AdvanceTime(50);
  EXPECT_EQ(Eval(browser, "window.inits.length"), "5");
  Eval(browser, Post("{type: 'response', msgId: window.initId}") + "; 0");
  harness_->AdvanceTime(500);
  EXPECT_EQ(Eval(browser, "window.inits.length"), "5");
}

TEST_F(BridgeScriptTest, ContainerEventsArriveAsMessages) {
  CefRefPtr<CefBrowser> browser = Open(
      kAppUrl,
      "window.events = [];"
      "window.addEventListener('message', function (e) {"
      "  if (e.data && e.data.kind) window.events.push([e.origin, e.data.kind, e.source === window]); });");
  for (const char* name : {"openhub.event.emit", "other.event"}) {
    auto event = Message("dazad_event_rpc_message");
    event->GetArgumentList()->SetString(0, name);
    auto data = CefDictionaryValue::Create();
    data->SetString("kind", name);
    event->GetArgumentList()->SetDictionary(1, data);
    EXPECT_TRUE(Deliver(browser, event));
  }
  EXPECT_EQ(Eval(browser, "window.events"), "[[\"" + kOrigin + "\",\"openhub.event.emit\",true]]");
}

TEST_F(BridgeScriptTest, BackspaceIsStoppedOnTheBodyOnly) {
  CefRefPtr<CefBrowser> browser =
      Open(kAppUrl,
           "window.press = function (target, init) {"
           "  init.cancelable = true; init.bubbles = true;"
           "  return !target.dispatchEvent(new KeyboardEvent('keydown', init)); };"
           "window.input = document.createElement('input'); document.body.appendChild(window.input);"
           "window.area = document.createElement('textarea'); document.body.appendChild(window.area);"
           "window.link = document.createElement('a'); document.body.appendChild(window.link);");
  struct Case {
    const char* target;
    const char* init;
    bool prevented;
  } cases[] = {
      {"document.body", "{keyCode: 8}", true},
      {"document.body", "{keyIdentifier: 'U+0008'}", true},
      {"document.body", "{keyIdentifier: 'Backspace'}", true},
      {"document.body", "{keyCode: 65}", false},
      {"document.body", "{keyIdentifier: 'U+0041', keyCode: 8}", false},
      {"window.input", "{keyCode: 8}", false},
      {"window.area", "{keyCode: 8}", false},
      {"window.link", "{keyCode: 8}", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Eval(browser, std::string("press(") + c.target + ", " + c.init + ")"),
              c.prevented ? "true" : "false")
        << c.target << " " << c.init;
}

}  // namespace
}  // namespace quorvel::renderer::testing
