// The page globals: events, keyboard handling, postMessage, timers, focus.
#include <gtest/gtest.h>

#include "cef/Cef.h"
#include "cef/Harness.h"

namespace {

using cefstandin::RendererHarness;

class DomRecordingHandler : public CefRenderProcessHandler {
 public:
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> ctx) override {
    events.push_back(std::string("created:") + (frame->IsMain() ? "main" : "sub"));
    // The context is current here, as pages' objects are made in it.
    EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(ctx));
    ctx->GetGlobal()->SetValue("fromHandler", CefV8Value::CreateString("yes"), V8_PROPERTY_ATTRIBUTE_NONE);
  }
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> ctx) override {
    events.push_back(std::string("released:") + (ctx->IsValid() ? "valid" : "gone"));
  }
  void OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                           CefRefPtr<CefV8Exception> e, CefRefPtr<CefV8StackTrace>) override {
    events.push_back("uncaught:" + e->GetMessage().ToString());
  }
  void OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode> node) override {
    events.push_back(node ? "focus:" + node->GetElementTagName().ToString() + ":" +
                                (node->IsEditable() ? "editable" : "fixed")
                          : std::string("focus:none"));
  }
  std::vector<std::string> events;
  IMPLEMENT_REFCOUNTING(DomRecordingHandler);
};

class TestApp : public CefApp {
 public:
  explicit TestApp(CefRefPtr<DomRecordingHandler> h) : h_(h) {}
  void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> r) override { r->AddCustomScheme("app", true, false, false); }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return h_; }

 private:
  CefRefPtr<DomRecordingHandler> h_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

class DomTest : public ::testing::Test {
 protected:
  DomTest() : harness(new TestApp(handler)) {}
  std::string Run(const std::string& code) {
    std::string ex;
    std::string out = harness.EvalJson(frame, code, &ex);
    EXPECT_TRUE(ex.empty()) << ex;
    return out;
  }
  void Load(const std::string& page) {
    browser = harness.CreateBrowserWithPage("app://quorvel/index.html", page);
    frame = browser->GetMainFrame();
  }
  CefRefPtr<DomRecordingHandler> handler = new DomRecordingHandler();
  RendererHarness harness;
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefFrame> frame;
};

TEST_F(DomTest, ContextCreatedBeforePageScriptThenLoadEvents) {
  Load("var seen = [typeof fromHandler, document.readyState];"
       "document.addEventListener('DOMContentLoaded', function () { seen.push('dcl:' + document.readyState); });"
       "window.addEventListener('load', function () { seen.push('load:' + document.readyState); });");
  EXPECT_EQ(Run("seen"), R"(["string","loading","dcl:interactive","load:complete"])");
  EXPECT_EQ(handler->events.front(), "created:main");
}

TEST_F(DomTest, CapturePhaseRunsOnWindowBeforeTheTarget) {
  Load("");
  EXPECT_EQ(Run("var order = [];"
                "var input = document.createElement('input'); document.body.appendChild(input);"
                "window.addEventListener('keydown', function (e) { order.push('win-capture:' + e.eventPhase); }, true);"
                "window.addEventListener('keydown', function (e) { order.push('win-bubble:' + e.eventPhase); });"
                "document.body.addEventListener('keydown', function () { order.push('body-bubble'); });"
                "input.addEventListener('keydown', function (e) { order.push('target:' + e.eventPhase); });"
                "input.dispatchEvent(new KeyboardEvent('keydown', {bubbles: true, keyCode: 8}));"
                "order"),
            R"(["win-capture:1","target:2","body-bubble","win-bubble:3"])");
  EXPECT_EQ(Run("var n = 0; var f = function () { n++; };"
                "window.addEventListener('x', f); window.addEventListener('x', f);"
                "window.dispatchEvent(new Event('x')); window.removeEventListener('x', f);"
                "window.dispatchEvent(new Event('x')); n"),
            "1");
}

TEST_F(DomTest, BackspaceIsPreventedOnTheBodyButNotInAnInput) {
  // The same kind of guard as the client's pages install.
  Load("window.addEventListener('keydown', function (e) {"
       "  var tag = e.target.tagName.toLowerCase();"
       "  if (tag === 'input' || tag === 'textarea') return;"
       "  if (tag === 'body') { var k = e.keyIdentifier !== undefined ? e.keyIdentifier : e.keyCode;"
       "    if (k === 'U+0008' || k === 'Backspace' || k === 8) e.preventDefault(); }"
       "}, true);");
  EXPECT_EQ(Run("document.body.dispatchEvent(new KeyboardEvent('keydown', {keyCode: 8, bubbles: true, cancelable: true}))"),
            "false");
  EXPECT_EQ(Run("var i = document.createElement('input'); document.body.appendChild(i);"
                "var e = new KeyboardEvent('keydown', {keyCode: 8, bubbles: true, cancelable: true});"
                "[i.dispatchEvent(e), e.defaultPrevented]"),
            "[true,false]");
  EXPECT_EQ(Run("var e2 = new KeyboardEvent('keydown', {keyIdentifier: 'U+0008', cancelable: true});"
                "document.body.dispatchEvent(e2); e2.defaultPrevented"),
            "true");
  EXPECT_EQ(Run("var e3 = new KeyboardEvent('keydown', {keyCode: 8});"
                "document.body.dispatchEvent(e3); e3.defaultPrevented"),
            "false");  // not cancelable
}

TEST_F(DomTest, PostMessageDispatchesAMessageEventLaterWithTheOrigin) {
  Load("var got = [];"
       "window.addEventListener('message', function (e) {"
       "  got.push([e instanceof MessageEvent, e.data.n, e.origin, e.source === window]); });");
  EXPECT_EQ(Run("window.postMessage({n: 1}, '*'); window.postMessage({n: 2}, 'app://quorvel');"
                "window.postMessage({n: 3}, 'https://elsewhere'); got.length"),
            "0");
  harness.RunUntilIdle();
  EXPECT_EQ(Run("got"), R"([[true,1,"app://quorvel",true],[true,2,"app://quorvel",true]])");
  auto lines = harness.TakeConsoleLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "error");
  EXPECT_NE(lines[0].text.find("does not match the recipient window's origin ('app://quorvel')"), std::string::npos);
  // The data is a copy.
  EXPECT_EQ(Run("var d = {v: 1}; window.postMessage(d, '*'); d.v = 2; 0"), "0");
  harness.RunUntilIdle();
  EXPECT_EQ(Run("got[2][1] === undefined && got.length"), "3");
}

TEST_F(DomTest, TimersRunOnTheClockAndCanBeCleared) {
  Load("var log = [];"
       "setTimeout(function () { log.push('t50'); }, 50);"
       "var cancelled = setTimeout(function () { log.push('never'); }, 10);"
       "clearTimeout(cancelled);"
       "var ticks = 0; var iv = setInterval(function () { if (++ticks === 3) clearInterval(iv); log.push('i' + ticks); }, 20);"
       "setTimeout(function (a, b) { log.push(a + b); }, 0, 'x', 'y');");
  EXPECT_EQ(Run("log"), "[]");
  harness.RunUntilIdle();
  EXPECT_EQ(Run("log"), R"(["xy"])");
  harness.AdvanceTime(49);
  EXPECT_EQ(Run("log"), R"(["xy","i1","i2"])");
  harness.AdvanceTime(100);
  EXPECT_EQ(Run("log"), R"(["xy","i1","i2","t50","i3"])");
  EXPECT_EQ(harness.NowMs(), 149);
}

TEST_F(DomTest, ZeroDelayChainsAreClampedAfterFiveLevels) {
  Load("var runs = 0; (function again() { runs++; setTimeout(again, 0); })();");
  harness.RunUntilIdle();
  EXPECT_EQ(Run("runs"), "6");  // the page run and five nested timers
  harness.AdvanceTime(8);
  EXPECT_EQ(Run("runs"), "8");
}

TEST_F(DomTest, ConsoleAndUncaughtErrors) {
  Load("console.log('a', 1, null, undefined, [1, 'b'], {k: true});"
       "console.warn('w'); console.error('e');"
       "setTimeout(function () { throw new Error('late'); }, 0);"
       "window.addEventListener('z', function () { throw new TypeError('in listener'); });"
       "window.dispatchEvent(new Event('z'));"
       "throw new Error('top');");
  harness.RunUntilIdle();
  auto lines = harness.TakeConsoleLines();
  std::vector<std::string> texts;
  for (auto& l : lines) texts.push_back(l.level + ":" + l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"log:a 1 null undefined [1,\"b\"] {\"k\":true}", "warn:w", "error:e",
                                             "error:Uncaught TypeError: in listener", "error:Uncaught Error: top",
                                             "error:Uncaught Error: late"}));
  int uncaught = 0;
  for (auto& e : handler->events)
    if (e.rfind("uncaught:", 0) == 0) ++uncaught;
  EXPECT_EQ(uncaught, 3);
}

TEST_F(DomTest, FocusReportsEditableElements) {
  Load("var input = document.createElement('input'); document.body.appendChild(input);"
       "var area = document.createElement('textarea'); document.body.appendChild(area);"
       "var link = document.createElement('a'); link.setAttribute('href', '#'); document.body.appendChild(link);"
       "var check = document.createElement('input'); check.type = 'checkbox'; document.body.appendChild(check);"
       "var div = document.createElement('div'); document.body.appendChild(div);");
  handler->events.clear();
  Run("input.focus(); area.focus(); link.focus(); div.focus(); check.focus(); check.blur(); 0");
  EXPECT_EQ(handler->events, (std::vector<std::string>{"focus:INPUT:editable", "focus:TEXTAREA:editable",
                                                        "focus:A:fixed", "focus:INPUT:fixed", "focus:none"}));
  EXPECT_EQ(Run("document.activeElement === document.body"), "true");
}

TEST_F(DomTest, WindowNameAndSubframes) {
  Load("");
  EXPECT_EQ(Run("window.name = JSON.stringify({hostOrigin: 'app://x'}); window.name"),
            R"("{\"hostOrigin\":\"app://x\"}")");
  CefRefPtr<CefFrame> sub = harness.CreateSubframe(browser, "app://quorvel/inner.html", "var inner = 1;");
  EXPECT_FALSE(sub->IsMain());
  EXPECT_EQ(sub->GetParent()->GetIdentifier(), frame->GetIdentifier());
  EXPECT_EQ(harness.EvalJson(sub, "[typeof inner, window.top === window, typeof seen]"),
            R"(["number",false,"undefined"])");
  EXPECT_EQ(browser->GetFrameCount(), 2u);
  harness.CloseBrowser(browser);
  EXPECT_EQ(handler->events.back(), "released:valid");
  EXPECT_FALSE(frame->GetV8Context());
}

}  // namespace
