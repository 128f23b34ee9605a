// The native dispatcher of one namespace node: serves, inside the helper,
// the functions that the API table marks "1". It finds the function by its
// full dotted name and serves it at once on the renderer thread; it never
// relays and never answers through the call's waiting callback.
//
// Owned by its node (counted reference); holds a plain pointer back to it.
#pragma once

#include <string>

#include "cef/V8.h"

namespace quorvel::renderer {

class BridgeV8Handler;

class NativeDispatcher : public CefBaseRefCounted {
 public:
  explicit NativeDispatcher(BridgeV8Handler* node) : node_(node) {}

  // True when a handler served the call (retval holds its result, if any);
  // false when no handler has the name. The call's pending callback is
  // forgotten in both cases.
  bool DispatchNativeFunction(const std::string& identifier, const std::string& fullName,
                              const std::string& name, CefRefPtr<CefV8Value> object,
                              const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                              CefString& exception);

  // The node this dispatcher serves (not owned).
  BridgeV8Handler* node() const { return node_; }

  NativeDispatcher(const NativeDispatcher&) = delete;
  NativeDispatcher& operator=(const NativeDispatcher&) = delete;

 private:
  BridgeV8Handler* node_;
  IMPLEMENT_REFCOUNTING(NativeDispatcher);
};

}  // namespace quorvel::renderer
