/*
 * Connects the message router to the page contexts and reports changes of editable focus to the
 * browser process. The router is made when WebKit is initialised; from then on contexts and
 * incoming messages are passed to it. Until then the context events do nothing and messages are
 * reported as unhandled.
 */
#include "RenderDelegate.h"

#include "RendererApp.h"

namespace quorvel::renderer {

void RenderDelegate::OnWebKitInitialized(CefRefPtr<RendererApp>) {
  CefMessageRouterConfig config;
  config.js_query_function = "cefQuery";
  config.js_cancel_function = "cefQueryCancel";
  router_ = CefMessageRouterRendererSide::Create(config);
}

void RenderDelegate::OnContextCreated(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
  if (router_) router_->OnContextCreated(browser, frame, context);
}

void RenderDelegate::OnContextReleased(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
  if (router_) router_->OnContextReleased(browser, frame, context);
}

void RenderDelegate::OnFocusedNodeChanged(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode> node) {
  const bool editable = node && node->IsEditable();
  // Only a change is sent, so moving from one text field to another stays silent. A null node,
  // meaning that focus was lost, counts as not editable.
  if (editable == lastNodeEditable_) return;
  lastNodeEditable_ = editable;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ClientRenderer.FocusedNodeChanged");
  message->GetArgumentList()->SetBool(0, editable);
  if (browser) browser->SendProcessMessage(PID_BROWSER, message);
}

bool RenderDelegate::OnProcessMessageReceived(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser> browser,
                                              CefProcessId sourceProcess,
                                              CefRefPtr<CefProcessMessage> message) {
  // False lets the caller offer the message to another delegate.
  return router_ && router_->OnProcessMessageReceived(browser, sourceProcess, message);
}

}  // namespace quorvel::renderer
