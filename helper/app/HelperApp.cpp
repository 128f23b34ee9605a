#include "HelperApp.h"

HelperApp::HelperApp() { customSchemes_.push_back(CefString("app")); }

void HelperApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine>) {}

void HelperApp::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) {
  // The registrar's answer is not looked at: a scheme the framework already
  // knows stays as it was, which is all the pages need.
  for (const CefString& scheme : customSchemes_)
    registrar->AddCustomScheme(scheme, /*is_standard=*/true, /*is_local=*/false, /*is_display_isolated=*/false);
}

CefRefPtr<CefResourceBundleHandler> HelperApp::GetResourceBundleHandler() { return nullptr; }
CefRefPtr<CefBrowserProcessHandler> HelperApp::GetBrowserProcessHandler() { return nullptr; }
CefRefPtr<CefRenderProcessHandler> HelperApp::GetRenderProcessHandler() { return nullptr; }
