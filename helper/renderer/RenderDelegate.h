// Render delegates: RendererApp passes every render-process event on to them.
// The one delegate, RenderDelegate, hosts the renderer side of the message
// router (the page functions "cefQuery" and "cefQueryCancel") and tells the
// browser process when the focus moves between editable and non-editable
// nodes. Counted; created with RendererApp and living as long as it.
// Renderer thread only.
#pragma once

#include "cef/Browser.h"
#include "cef/MessageRouter.h"
#include "cef/ProcessMessage.h"
#include "cef/RenderProcessHandler.h"
#include "cef/V8.h"
#include "cef/Values.h"

namespace quorvel::renderer {

// Only declared here: RendererApp.h includes this header, so including it back would be circular.
class RendererApp;

// The hooks a render delegate may override. Each default does nothing or gives the neutral answer,
// so a delegate overrides just the events it needs. Reference counting is left open here, so a
// concrete delegate has to supply it with IMPLEMENT_REFCOUNTING.
class RendererDelegate : public virtual CefBaseRefCounted {
 public:
  virtual void OnRenderThreadCreated(CefRefPtr<RendererApp>, CefRefPtr<CefListValue>) {}
  virtual void OnWebKitInitialized(CefRefPtr<RendererApp>) {}
  virtual void OnBrowserCreated(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser>) {}
  virtual void OnBrowserDestroyed(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser>) {}
  // Null means that this delegate has no load handler; RendererApp then asks the next one and uses
  // the first that is not null.
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<RendererApp>) { return nullptr; }
  // True ends RendererApp's loop and becomes its own answer to CEF, which cancels the navigation;
  // later delegates are then not asked.
  virtual bool OnBeforeNavigation(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                  CefRefPtr<CefRequest>, CefNavigationType, bool) {
    return false;
  }
  virtual void OnContextCreated(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                CefRefPtr<CefV8Context>) {}
  virtual void OnContextReleased(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                 CefRefPtr<CefV8Context>) {}
  virtual void OnUncaughtException(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                   CefRefPtr<CefV8Context>, CefRefPtr<CefV8Exception>,
                                   CefRefPtr<CefV8StackTrace>) {}
  virtual void OnFocusedNodeChanged(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                    CefRefPtr<CefDOMNode>) {}
  // True claims the message and keeps it from the remaining delegates. RendererApp offers only
  // messages whose name it does not handle itself.
  virtual bool OnProcessMessageReceived(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser>, CefProcessId,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

class RenderDelegate : public RendererDelegate {
 public:
  RenderDelegate() = default;

  void OnWebKitInitialized(CefRefPtr<RendererApp> app) override;
  void OnContextCreated(CefRefPtr<RendererApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<RendererApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  void OnFocusedNodeChanged(CefRefPtr<RendererApp> app, CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame, CefRefPtr<CefDOMNode> node) override;
  bool OnProcessMessageReceived(CefRefPtr<RendererApp> app, CefRefPtr<CefBrowser> browser,
                                CefProcessId sourceProcess, CefRefPtr<CefProcessMessage> message) override;

  RenderDelegate(const RenderDelegate&) = delete;
  RenderDelegate& operator=(const RenderDelegate&) = delete;

 private:
  // The last state reported. Starting at false means that a first focus on a non-editable node
  // sends nothing, while a first editable one does.
  bool lastNodeEditable_ = false;
  // Null until OnWebKitInitialized, so the methods that use it test it first.
  CefRefPtr<CefMessageRouterRendererSide> router_;
  IMPLEMENT_REFCOUNTING(RenderDelegate);
};

}  // namespace quorvel::renderer
