// A renderer with one page, for driving native objects from script without
// the dispatcher: Bind puts a factory's object on the page's window.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cef/Browser.h"
#include "cef/Harness.h"
#include "cef/V8.h"

namespace quorvel::renderer::testing {

class ScriptFixture : public ::testing::Test {
 protected:
  ScriptFixture() : harness_(nullptr) {
    browser_ = harness_.CreateBrowser("app://objects/index.html");
    frame_ = browser_->GetMainFrame();
  }

  void Bind(const std::string& name, const std::function<CefRefPtr<CefV8Value>()>& factory) {
    CefRefPtr<CefV8Context> context = frame_->GetV8Context();
    ASSERT_TRUE(context->Enter());
    CefRefPtr<CefV8Value> object = factory();
    ASSERT_TRUE(object);
    context->GetGlobal()->SetValue(name, object, V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
  }

  // The value of `code` as JSON text; on a script exception "throws:" and
  // its message.
  std::string Eval(const std::string& code) {
    std::string exception;
    std::string result = harness_.EvalJson(frame_, code, &exception);
    if (!exception.empty()) return "throws:" + exception;
    return result;
  }

  cefstandin::RendererHarness harness_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
};

}  // namespace quorvel::renderer::testing
