#include <gtest/gtest.h>

#include "GpuProcessApp.h"
#include "HelperApp.h"
#include "cef/Harness.h"

namespace {

TEST(HelperAppTest, RegistersAppAsStandardNonLocalNotDisplayIsolated) {
  for (CefRefPtr<HelperApp> app : {CefRefPtr<HelperApp>(new HelperApp()), CefRefPtr<HelperApp>(new GpuProcessApp())}) {
    CefSchemeRegistrar registrar;
    app->OnRegisterCustomSchemes(&registrar);
    ASSERT_EQ(registrar.schemes().size(), 1u);
    const auto& s = registrar.schemes()[0];
    EXPECT_EQ(s.name.ToString(), "app");
    EXPECT_TRUE(s.is_standard);
    EXPECT_FALSE(s.is_local);
    EXPECT_FALSE(s.is_display_isolated);
  }
}

TEST(HelperAppTest, GpuProcessGivesNoHandlers) {
  CefRefPtr<CefApp> app = new GpuProcessApp();
  EXPECT_FALSE(app->GetRenderProcessHandler());
  EXPECT_FALSE(app->GetBrowserProcessHandler());
  EXPECT_FALSE(app->GetResourceBundleHandler());
}

TEST(HelperAppTest, RendererRuntimeSeesTheRegisteredSchemeAndOrigin) {
  // The scheme registration is what makes app:// pages have an origin.
  cefstandin::RendererHarness harness(new HelperApp());
  ASSERT_EQ(harness.RegisteredSchemes().size(), 1u);
  CefRefPtr<CefBrowser> browser = harness.CreateBrowser("app://quorvel/sample.html");
  EXPECT_EQ(harness.EvalJson(browser->GetMainFrame(), "location.origin"), "\"app://quorvel\"");
}

TEST(HelperAppTest, ReferenceCountingDeletesAtZero) {
  CefRefPtr<GpuProcessApp> app = new GpuProcessApp();
  EXPECT_TRUE(app->HasOneRef());
  {
    CefRefPtr<CefApp> other = app;
    EXPECT_FALSE(app->HasOneRef());
  }
  EXPECT_TRUE(app->HasOneRef());
}

}  // namespace
