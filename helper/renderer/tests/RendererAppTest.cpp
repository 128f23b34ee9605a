// The renderer's own duties around the bridge: the memory report chain, the
// render delegate's focus reports and message router, scheme registration.
#include "BridgeHarness.h"
#include "MemoryReport.h"
#include "RenderDelegate.h"
#include "ValueText.h"

namespace quorvel::renderer::testing {
namespace {

constexpr uint64_t kKiB = 1024;

class MemoryReportTest : public BridgeTest {
 protected:
  void SetUp() override {
    old_ = SetMemoryReportHooks({nullptr, [this] { return counters_; }});
    BridgeTest::SetUp();
  }
  void TearDown() override {
    BridgeTest::TearDown();
    SetMemoryReportHooks(old_);
  }
  MemoryReportHooks old_;
  std::optional<ProcessMemoryCounters> counters_ = ProcessMemoryCounters{100 * kKiB * kKiB, 5000 * kKiB};
};

TEST_F(MemoryReportTest, ReportsEveryMinuteUntilTheBrowserIsGone) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  harness_->AdvanceTime(kMemoryReportDelayMs - 1);
  EXPECT_TRUE(Sent("ClientRenderer.ProcessMemChanged").empty());
  harness_->AdvanceTime(1);
  auto sent = Sent("ClientRenderer.ProcessMemChanged");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ListText(sent[0]->GetArgumentList()), "[" + std::to_string(getpid()) + ",5000]");

  // Nothing to report is skipped, but the chain goes on.
  counters_ = std::nullopt;
  harness_->AdvanceTime(kMemoryReportDelayMs);
  EXPECT_TRUE(Sent("ClientRenderer.ProcessMemChanged").empty());
  counters_ = ProcessMemoryCounters{1, 1023};
  harness_->AdvanceTime(kMemoryReportDelayMs);
  EXPECT_TRUE(Sent("ClientRenderer.ProcessMemChanged").empty());
  counters_ = ProcessMemoryCounters{1, 2048};
  harness_->AdvanceTime(kMemoryReportDelayMs);
  EXPECT_EQ(Sent("ClientRenderer.ProcessMemChanged").size(), 1u);

  harness_->CloseBrowser(browser);
  harness_->AdvanceTime(5 * kMemoryReportDelayMs);
  EXPECT_TRUE(Sent("ClientRenderer.ProcessMemChanged").empty());
}

TEST_F(MemoryReportTest, EachBrowserHasItsOwnChain) {
  CefRefPtr<CefBrowser> a = Open(kAppUrl);
  harness_->AdvanceTime(30000);
  CefRefPtr<CefBrowser> b = Open(kAppUrl);
  Sent();
  harness_->AdvanceTime(30000);
  EXPECT_EQ(Sent("ClientRenderer.ProcessMemChanged").size(), 1u);
  harness_->AdvanceTime(30000);
  EXPECT_EQ(Sent("ClientRenderer.ProcessMemChanged").size(), 1u);
}

class FakeNode : public CefDOMNode {
 public:
  explicit FakeNode(bool editable) : editable_(editable) {}
  CefDOMNodeType GetType() override { return DOM_NODE_TYPE_ELEMENT; }
  bool IsText() override { return false; }
  bool IsElement() override { return true; }
  bool IsEditable() override { return editable_; }
  bool IsFormControlElement() override { return editable_; }
  CefString GetFormControlElementType() override { return CefString(); }
  CefString GetName() override { return editable_ ? "INPUT" : "A"; }
  CefString GetValue() override { return CefString(); }
  CefString GetElementTagName() override { return GetName(); }
  bool HasElementAttribute(const CefString&) override { return false; }
  CefString GetElementAttribute(const CefString&) override { return CefString(); }

 private:
  bool editable_;
  IMPLEMENT_REFCOUNTING(FakeNode);
};

TEST_F(BridgeTest, FocusReportsOnlyChangesOfEditability) {
  CefRefPtr<CefBrowser> a = Open(kAppUrl);
  CefRefPtr<CefBrowser> b = Open(kAppUrl);
  Sent();
  CefRefPtr<CefRenderProcessHandler> handler = app_->GetRenderProcessHandler();
  struct Step {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefDOMNode> node;
    const char* expect;  // "" when nothing is sent
  } steps[] = {
      {a, new FakeNode(true), "[true]"},
      {a, new FakeNode(true), ""},
      {b, new FakeNode(true), ""},  // one last value for the whole process
      {a, new FakeNode(false), "[false]"},
      {b, new FakeNode(true), "[true]"},
      {b, nullptr, "[false]"},
      {a, nullptr, ""},
  };
  for (const auto& step : steps) {
    handler->OnFocusedNodeChanged(step.browser, step.browser->GetMainFrame(), step.node);
    auto sent = Sent("ClientRenderer.FocusedNodeChanged");
    if (*step.expect) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(ListText(sent[0]->GetArgumentList()), step.expect);
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST_F(BridgeTest, MessageRouterFunctionsAreInEveryPage) {
  CefRefPtr<CefBrowser> browser = Open(kUntrustedUrl);
  EXPECT_EQ(Eval(browser, "[typeof cefQuery, typeof cefQueryCancel]"), "[\"function\",\"function\"]");
}

TEST_F(BridgeTest, RegistersTheAppSchemeAsStandard) {
  auto schemes = harness_->RegisteredSchemes();
  ASSERT_EQ(schemes.size(), 1u);
  EXPECT_EQ(schemes[0].name.ToString(), "app");
  EXPECT_TRUE(schemes[0].is_standard);
  EXPECT_FALSE(schemes[0].is_local);
  EXPECT_FALSE(schemes[0].is_display_isolated);
}

}  // namespace
}  // namespace quorvel::renderer::testing
