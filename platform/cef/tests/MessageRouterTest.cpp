#include <gtest/gtest.h>

#include "cef/Cef.h"
#include "cef/Harness.h"

namespace {

class RouterHandler : public CefRenderProcessHandler {
 public:
  void OnWebKitInitialized() override {
    CefMessageRouterConfig config;
    router = CefMessageRouterRendererSide::Create(config);
  }
  void OnContextCreated(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefV8Context> c) override {
    router->OnContextCreated(b, f, c);
  }
  void OnContextReleased(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefV8Context> c) override {
    router->OnContextReleased(b, f, c);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> b, CefProcessId p, CefRefPtr<CefProcessMessage> m) override {
    return router->OnProcessMessageReceived(b, p, m);
  }
  CefRefPtr<CefMessageRouterRendererSide> router;
  IMPLEMENT_REFCOUNTING(RouterHandler);
};

class RouterApp : public CefApp {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return handler; }
  CefRefPtr<RouterHandler> handler = new RouterHandler();
  IMPLEMENT_REFCOUNTING(RouterApp);
};

CefRefPtr<CefProcessMessage> Answer(const CefRefPtr<CefProcessMessage>& query, bool success, const std::string& text,
                                    int code = 0) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("cefQueryMsg");
  auto a = m->GetArgumentList();
  a->SetInt(0, query->GetArgumentList()->GetInt(0));
  a->SetInt(1, query->GetArgumentList()->GetInt(1));
  a->SetBool(2, success);
  if (success) {
    a->SetString(3, text);
  } else {
    a->SetInt(3, code);
    a->SetString(4, text);
  }
  return m;
}

TEST(MessageRouterTest, QueriesGoToTheBrowserAndAnswersComeBack) {
  CefRefPtr<RouterApp> app = new RouterApp();
  cefstandin::RendererHarness harness(app.get());
  CefRefPtr<CefBrowser> browser = harness.CreateBrowserWithPage(
      "app://quorvel/r.html",
      "var got = [];"
      "var id = cefQuery({request: 'ping', onSuccess: function (r) { got.push('ok:' + r); },"
      "                   onFailure: function (c, m) { got.push('fail:' + c + ':' + m); }});"
      "var id2 = cefQuery({request: 'second', onFailure: function (c, m) { got.push('fail:' + c + ':' + m); }});"
      "var id3 = cefQuery({request: 'third'});");
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  auto sent = harness.TakeSentMessages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].message->GetName().ToString(), "cefQueryMsg");
  EXPECT_EQ(sent[0].message->GetArgumentList()->GetString(2).ToString(), "ping");
  EXPECT_FALSE(sent[0].message->GetArgumentList()->GetBool(3));
  EXPECT_EQ(app->handler->router->GetPendingCount(browser, nullptr), 3);

  EXPECT_TRUE(harness.SendToRenderer(browser, Answer(sent[0].message, true, "pong")));
  EXPECT_TRUE(harness.SendToRenderer(browser, Answer(sent[0].message, true, "again")));  // already done
  EXPECT_TRUE(harness.SendToRenderer(browser, Answer(sent[1].message, false, "no", 7)));
  EXPECT_EQ(harness.EvalJson(frame, "got"), R"(["ok:pong","fail:7:no"])");
  EXPECT_EQ(harness.EvalJson(frame, "cefQueryCancel(id3)"), "true");
  EXPECT_EQ(harness.EvalJson(frame, "cefQueryCancel(id3)"), "false");
  sent = harness.TakeSentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message->GetName().ToString(), "cefQueryCancelMsg");
  EXPECT_EQ(app->handler->router->GetPendingCount(browser, nullptr), 0);

  // Not the router's message: not handled.
  EXPECT_FALSE(harness.SendToRenderer(browser, CefProcessMessage::Create("something_else")));
  std::string ex;
  harness.EvalJson(frame, "cefQuery('not an object')", &ex);
  EXPECT_NE(ex.find("expecting a single object"), std::string::npos);
}

TEST(MessageRouterTest, ReleasingAContextCancelsItsQueries) {
  CefRefPtr<RouterApp> app = new RouterApp();
  cefstandin::RendererHarness harness(app.get());
  CefRefPtr<CefBrowser> browser =
      harness.CreateBrowserWithPage("app://quorvel/r.html", "cefQuery({request: 'x', persistent: true});");
  harness.TakeSentMessages();
  harness.Reload(browser->GetMainFrame());
  auto sent = harness.TakeSentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message->GetName().ToString(), "cefQueryCancelMsg");
  EXPECT_EQ(sent[0].message->GetArgumentList()->GetInt(1), -1);
  EXPECT_EQ(app->handler->router->GetPendingCount(browser, nullptr), 0);
}

}  // namespace
