// Script functions kept for later calls, and the per-page record of the
// network relay's callbacks.
//
// JsCallback holds a function with the context it was given in; its holders
// share it. NetFrameCallbacks records are owned by a process-wide map under
// the page's frame key, from the page's first network call until its main
// frame's context is released. Renderer thread only; nothing is locked.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include "cef/Browser.h"
#include "cef/V8.h"
#include "cef/Values.h"

namespace quorvel::renderer {

class JsCallback {
 public:
  JsCallback(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function)
      : context_(context), function_(function) {}
  ~JsCallback() {
    function_ = nullptr;  // the function goes before its context
    context_ = nullptr;
  }

  // Calls the function in its context without a receiver; the result and
  // any exception are dropped. Does nothing when the context is gone.
  void Execute(const CefV8ValueList& arguments);

  JsCallback(const JsCallback&) = delete;
  JsCallback& operator=(const JsCallback&) = delete;

 private:
  CefRefPtr<CefV8Context> context_;
  CefRefPtr<CefV8Value> function_;
};

class NetFrameCallbacks {
 public:
  explicit NetFrameCallbacks(CefRefPtr<CefBrowser> browser) : browser(browser) {}

  // The page's record, made on first use.
  static NetFrameCallbacks* GetForFrame(CefRefPtr<CefBrowser> browser);
  // The record under a frame key, or null.
  static NetFrameCallbacks* Find(const std::string& frameKey);
  // Drops the page's record when its main frame's context goes.
  static void ReleaseForFrame(const std::string& frameKey);

  // Sends "ClientRenderer.NetAction" [action, parameters] to the browser process.
  void SendNetAction(const CefString& action, CefRefPtr<CefListValue> parameters);

  CefRefPtr<CefBrowser> browser;
  std::shared_ptr<JsCallback> onpush;
  std::shared_ptr<JsCallback> onsyncmsg;
  std::shared_ptr<JsCallback> ontwolong2;
  std::shared_ptr<JsCallback> onstatus;
  std::map<std::string, std::list<std::shared_ptr<JsCallback>>> requests;
};

}  // namespace quorvel::renderer
