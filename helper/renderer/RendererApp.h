// The application object of the renderer process, and its render-process
// handler. It gives each page's main frame the `quorvel` object and runs the
// bridge script there, drops that state when the main frame's context goes,
// routes the browser process's messages to their handlers, and reports the
// process's memory every minute per browser. Every event is passed on to the
// render delegates as well.
//
// One per renderer process, created by the start-up before CEF runs and
// never destroyed. CEF calls it on the renderer thread only.
#pragma once

#include <map>
#include <set>
#include <string>

#include "BridgeV8Handler.h"
#include "HelperApp.h"
#include "RenderDelegate.h"
#include "cef/RenderProcessHandler.h"

namespace quorvel::renderer {

class RendererApp : public HelperApp, public CefRenderProcessHandler {
 public:
  RendererApp();

  // CefApp
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefRenderProcessHandler
  void OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) override;
  void OnWebKitInitialized() override;
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  CefRefPtr<CefLoadHandler> GetLoadHandler() override;
  bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefRequest> request, CefNavigationType navigationType,
                          bool isRedirect) override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace> stackTrace) override;
  void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefDOMNode> node) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // The page's bridge root under a frame key, or null.
  CefRefPtr<BridgeV8Handler> FindBridgeRoot(const std::string& frameKey) const;

  RendererApp(const RendererApp&) = delete;
  RendererApp& operator=(const RendererApp&) = delete;

 private:
  std::set<CefRefPtr<RendererDelegate>> delegates_;
  std::map<std::string, CefRefPtr<BridgeV8Handler>> bridgeRoots_;

  IMPLEMENT_REFCOUNTING(RendererApp);
};

}  // namespace quorvel::renderer
