// HelperApp: the application object shared by every sub-process of
// QuorvelHelper. It registers the custom URL schemes (only "app") in each
// process; the sub-process kinds derive from it (GpuProcessApp here,
// RendererApp in helper/renderer). Reference-counted; created once on the
// main thread before CefExecuteProcess and kept until the process ends.
#pragma once

#include <vector>

#include "cef/App.h"

class HelperApp : public CefApp {
 public:
  HelperApp();
  HelperApp(const HelperApp&) = delete;
  HelperApp& operator=(const HelperApp&) = delete;

  // CefApp
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override;
  void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;
  CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

  const std::vector<CefString>& customSchemes() const { return customSchemes_; }

 private:
  // Registered in this order, each as a standard, non-local, not
  // display-isolated scheme.
  std::vector<CefString> customSchemes_;
  IMPLEMENT_REFCOUNTING(HelperApp);
};
