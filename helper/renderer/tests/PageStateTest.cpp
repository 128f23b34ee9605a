// Per-page records of the renderer, and what the native objects share.
#include "BridgeHarness.h"
#include "BridgeV8Handler.h"
#include "FrameKey.h"
#include "JsCallback.h"
#include "NativeHandlers.h"
#include "ValueText.h"

namespace quorvel::renderer::testing {
namespace {

// The frame number is 64 bits wide: 1 shifted left by 40 is 1099511627776, which a 32-bit int
// would lose. The cast has to come before the shift for the same reason.
TEST(FrameKey, IsBrowserAndFrameIdentifiers) {
  EXPECT_EQ(MakeFrameKey(3, 12), "3_12");
  EXPECT_EQ(MakeFrameKey(-1, int64_t(1) << 40), "-1_1099511627776");
}

// A record is created on first request and shared by later ones under the same browser and frame
// key. A reload must drop it, so that callbacks of the old page are not kept for the new one.
TEST_F(BridgeTest, NetFrameRecordsLiveAsLongAsThePage) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  NetFrameCallbacks* first = NetFrameCallbacks::GetForFrame(browser);
  EXPECT_EQ(NetFrameCallbacks::GetForFrame(browser), first);
  EXPECT_EQ(NetFrameCallbacks::Find(MakeFrameKey(browser)), first);

  auto params = CefListValue::Create();
  params->SetBool(0, true);
  Sent();
  first->SendNetAction("onpush", params);
  auto sent = Sent("ClientRenderer.NetAction");
  ASSERT_EQ(sent.size(), 1u);
  // The parameters travel as one nested list behind the action name and are not spread out.
  EXPECT_EQ(ListText(sent[0]->GetArgumentList()), "[\"onpush\",[true]]");

  harness_->Reload(browser->GetMainFrame());
  harness_->RunUntilIdle();
  EXPECT_EQ(NetFrameCallbacks::Find(MakeFrameKey(browser)), nullptr);
  // The new record is judged by its empty fields; comparing addresses would prove nothing, as
  // freed memory can be reused.
  NetFrameCallbacks* fresh = NetFrameCallbacks::GetForFrame(browser);
  EXPECT_FALSE(fresh->onpush);
  EXPECT_TRUE(fresh->requests.empty());
}

TEST_F(BridgeTest, KeptFunctionsRunInTheirContextUntilItGoes) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl, "window.hits = 0; window.hit = function (n) { hits += n; };");
  CefRefPtr<CefV8Context> context = browser->GetMainFrame()->GetV8Context();
  ASSERT_TRUE(context->Enter());
  // The context is entered only to fetch the function and wrap it. Execute is called after Exit,
  // so the callback has to enter its stored context itself.
  auto callback = std::make_shared<JsCallback>(context, context->GetGlobal()->GetValue("hit"));
  context->Exit();
  callback->Execute({CefV8Value::CreateInt(2)});
  EXPECT_EQ(Eval(browser, "hits"), "2");
  harness_->Reload(browser->GetMainFrame(), "window.hits = 0;");
  harness_->RunUntilIdle();
  callback->Execute({CefV8Value::CreateInt(5)});  // the old context is gone: nothing happens
  // The new page starts hits at 0 again, so any effect of the late call would show here.
  EXPECT_EQ(Eval(browser, "hits"), "0");
}

// Counts are taken as differences, since handlers from elsewhere may be alive when the test
// begins.
TEST_F(BridgeTest, ReloadReplacesTheTreeAndFreesTheOldOne) {
  const int before = BridgeV8Handler::LiveCount();
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  const int oneTree = BridgeV8Handler::LiveCount() - before;
  EXPECT_EQ(oneTree, 49);  // the root and one node per namespace
  CefRefPtr<BridgeV8Handler> old = app_->FindBridgeRoot(MakeFrameKey(browser));
  ASSERT_TRUE(old);
  // This reference would keep the old root alive and spoil the count below.
  old = nullptr;
  for (int i = 0; i < 3; ++i) {
    harness_->Reload(browser->GetMainFrame());
    harness_->RunUntilIdle();
  }
  // If old trees stayed alive, three reloads would leave 4 times 49, or 196 handlers, in place of
  // 49.
  EXPECT_EQ(BridgeV8Handler::LiveCount() - before, oneTree);
  EXPECT_EQ(Eval(browser, "typeof quorvel.app.getVersion"), "\"function\"");
}

// Returns the name it was called with, and reports the call as handled only for "Release". That
// makes visible which name reaches Execute.
class CountingHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList&,
               CefRefPtr<CefV8Value>& retval, CefString&) override {
    retval = CefV8Value::CreateString(name);
    return name == CefString("Release");
  }
  static int made;
  CountingHandler() { ++made; }

 private:
  IMPLEMENT_REFCOUNTING(CountingHandler);
};
int CountingHandler::made = 0;

TEST_F(BridgeTest, HandlerMethodsAreReadOnlyAndKnownByFunctionName) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  CefRefPtr<CefV8Context> context = browser->GetMainFrame()->GetV8Context();
  ASSERT_TRUE(context->Enter());
  CefRefPtr<CountingHandler> a = GetHandlerInstance<CountingHandler>();
  CefRefPtr<CountingHandler> b = GetHandlerInstance<CountingHandler>();
  EXPECT_EQ(a.get(), b.get());
  // Both requests must share one object, so the constructor has run once.
  EXPECT_EQ(CountingHandler::made, 1);
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  object->SetUserData(new InstanceMarker());
  // The page sees "release", while the handler is called with "Release"; the two names are
  // independent.
  EXPECT_TRUE(AddHandlerMethod(object, "release", "Release", a));
  EXPECT_TRUE(AddHandlerMethod(object, "other", "Other", a));
  context->GetGlobal()->SetValue("obj", object, V8_PROPERTY_ATTRIBUTE_NONE);
  context->Exit();
  EXPECT_EQ(Eval(browser, "obj.release()"), "\"Release\"");
  // Execute does set a return value for "Other", but it returns false, so the page gets undefined.
  EXPECT_EQ(Eval(browser, "typeof obj.other()"), "\"undefined\"");
  // Writing to a read-only property outside strict mode is ignored without an error, so the
  // function is still there.
  EXPECT_EQ(Eval(browser, "obj.release = 1; typeof obj.release"), "\"function\"");
}

}  // namespace
}  // namespace quorvel::renderer::testing
