// The renderer side of the message router: gives every context the query
// functions (by default window.cefQuery and window.cefQueryCancel) and passes
// queries to the browser process and answers back.
//
// Script use: var id = cefQuery({request: "text", persistent: false,
//   onSuccess: function (response) {}, onFailure: function (code, message) {}});
// cefQueryCancel(id).
// Messages (names from the configuration):
//   renderer -> browser  "<query>Msg":  0 int context id, 1 int request id,
//                                       2 string request, 3 bool persistent
//   renderer -> browser  "<cancel>Msg": 0 int context id, 1 int request id
//                                       (-1: all of the context's queries)
//   browser -> renderer  "<query>Msg":  0 int context id, 1 int request id,
//                                       2 bool success, then on success
//                                       3 string response, on failure
//                                       3 int error code, 4 string message
// A non-persistent query ends with its first answer; a failure always ends it.
// Releasing a context cancels its queries. Renderer thread only.
#pragma once

#include "cef/Browser.h"
#include "cef/CefString.h"
#include "cef/ProcessMessage.h"
#include "cef/RefCounting.h"
#include "cef/V8.h"

struct CefMessageRouterConfig {
  CefString js_query_function = "cefQuery";
  CefString js_cancel_function = "cefQueryCancel";
};

class CefMessageRouterRendererSide : public virtual CefBaseRefCounted {
 public:
  // Null when a function name is empty or both are equal.
  static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

  // Pending queries of a browser, or of one of its contexts (context given).
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) = 0;
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) = 0;
  // True for the router's own messages.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) = 0;
};
