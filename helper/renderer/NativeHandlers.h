// What the native script objects share: one process-wide handler per kind of
// object (made at first use, never destroyed), the method binding that puts a
// handler's function on an object under a read-only property, and the empty
// marker record some objects carry as user data.
//
// Renderer thread only; the slots are not locked.
#pragma once

#include "cef/V8.h"

namespace quorvel::renderer {

// A new reference to the process's handler of type T, made on first request.
template <class T>
CefRefPtr<T> GetHandlerInstance() {
  static T* slot = nullptr;
  if (!slot) {
    slot = new T();
    slot->AddRef();  // the slot's own reference, kept until the process ends
  }
  return slot;
}

// Sets on `object`, under `property` (read-only), a function named
// `functionName` whose handler is `handler`: the handler recognises the call
// by the function name, whatever property holds it.
bool AddHandlerMethod(CefRefPtr<CefV8Value> object, const CefString& property, const CefString& functionName,
                      CefRefPtr<CefV8Handler> handler);

// The user data of objects that need only to be told apart from others.
class InstanceMarker : public CefBaseRefCounted {
 public:
  InstanceMarker() = default;
  InstanceMarker(const InstanceMarker&) = delete;
  InstanceMarker& operator=(const InstanceMarker&) = delete;

 private:
  IMPLEMENT_REFCOUNTING(InstanceMarker);
};

}  // namespace quorvel::renderer
