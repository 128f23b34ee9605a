// A renderer with one page and a clipboard store of the test's own, for
// driving the objects from script.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "cef/Browser.h"
#include "cef/Harness.h"
#include "cef/V8.h"

namespace quorvel::renderer::testing {

class PageFixture : public ::testing::Test {
 protected:
  PageFixture() : harness_(nullptr) {
    char pattern[] = "/tmp/netclip-test-XXXXXX";
    if (mkdtemp(pattern)) folder_ = pattern;
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    browser_ = harness_.CreateBrowser("app://netclip/index.html");
    frame_ = browser_->GetMainFrame();
  }
  ~PageFixture() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  void Bind(const std::string& name, const std::function<CefRefPtr<CefV8Value>()>& factory) {
    CefRefPtr<CefV8Context> context = frame_->GetV8Context();
    ASSERT_TRUE(context->Enter());
    CefRefPtr<CefV8Value> object = factory();
    ASSERT_TRUE(object);
    context->GetGlobal()->SetValue(name, object, V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
  }

  // The value of `code` as JSON text; on a script exception "throws:" and its message.
  std::string Eval(const std::string& code) {
    std::string exception;
    std::string result = harness_.EvalJson(frame_, code, &exception);
    if (!exception.empty()) return "throws:" + exception;
    return result;
  }

  std::string folder_;
  cefstandin::RendererHarness harness_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
};

}  // namespace quorvel::renderer::testing
