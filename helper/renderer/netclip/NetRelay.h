// The network relay behind quorvel.net: the page's network calls go to the
// browser process as "ClientRenderer.NetAction" messages, with the page's
// callbacks kept in its frame record under a fresh request identifier; the
// browser process's results, progress reports and pushed messages come back
// through DispatchNetResult and reach those callbacks. A pushed message that
// no listener can take is answered at once with code 500.
//
// Renderer thread only; the per-page records (NetFrameCallbacks) need no lock.
#pragma once

#include "cef/Browser.h"
#include "cef/V8.h"
#include "cef/Values.h"

namespace quorvel::renderer {

// Each raises "Invalid function parameters" (and sends nothing) when the
// arguments do not match exactly, and returns undefined.
class NetApi {
 public:
  using Arguments = const CefV8ValueList&;
  // (string, string, function progress, function result)
  static void DownloadFile(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                           CefString& exception);
  // (Base64 string, bool, string, function progress, function result)
  static void Upload(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                     CefString& exception);
  // (string, bool, string, function progress, function result)
  static void UploadFile(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                         CefString& exception);
  // (string, object: its string members are sent, string, function)
  static void Rpc(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                  CefString& exception);
  // (string, string, integer, string, string)
  static void SetProxy(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception);
  // Any arguments: tells the browser process and forgets every request and listener of the page.
  static void Reset(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                    CefString& exception);
  // One value: a function becomes the listener, anything else clears it.
  static void OnPush(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                     CefString& exception);
  static void OnStatus(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception);
  static void OnSyncMsg(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                        CefString& exception);
  static void OnTwoLong2(CefRefPtr<CefV8Value> object, Arguments arguments, CefRefPtr<CefV8Value>& retval,
                         CefString& exception);
};

// Delivers one "ClientRenderer.NetAction" from the browser process: its
// argument list holds the result kind and the payload list.
void DispatchNetResult(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> arguments);

}  // namespace quorvel::renderer
