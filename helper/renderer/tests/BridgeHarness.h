// A renderer with the bridge, driven in-process by the framework's test
// harness: pages are opened, messages delivered, and what the renderer sends
// is taken back, on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RendererApp.h"
#include "cef/Harness.h"

namespace quorvel::renderer::testing {

inline constexpr char kAppUrl[] = "app://main/index.html";
inline constexpr char kUntrustedUrl[] = "https://example.invalid/";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = new RendererApp();
    harness_ = std::make_unique<cefstandin::RendererHarness>(app_);
  }
  void TearDown() override { harness_.reset(); }

  CefRefPtr<CefBrowser> Open(const std::string& url, const std::string& page = std::string()) {
    CefRefPtr<CefBrowser> browser = harness_->CreateBrowserWithPage(url, page);
    harness_->RunUntilIdle();
    return browser;
  }

  std::string Eval(CefRefPtr<CefBrowser> browser, const std::string& code) {
    std::string exception;
    std::string result = harness_->EvalJson(browser->GetMainFrame(), code, &exception);
    EXPECT_EQ(exception, "") << code;
    return result;
  }

  // Messages the renderer sent since the last call, other than the memory report.
  std::vector<CefRefPtr<CefProcessMessage>> Sent(const std::string& name = std::string()) {
    std::vector<CefRefPtr<CefProcessMessage>> out;
    for (auto& sent : harness_->TakeSentMessages())
      if (name.empty() || sent.message->GetName().ToString() == name) out.push_back(sent.message);
    return out;
  }

  static CefRefPtr<CefProcessMessage> Message(const std::string& name) {
    return CefProcessMessage::Create(name);
  }

  bool Deliver(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
    bool handled = harness_->SendToRenderer(browser, message);
    harness_->RunUntilIdle();
    return handled;
  }

  CefRefPtr<RendererApp> app_;
  std::unique_ptr<cefstandin::RendererHarness> harness_;
};

}  // namespace quorvel::renderer::testing
