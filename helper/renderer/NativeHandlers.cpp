/*
 * Puts a handler-backed function on a script object as a read-only property, answering false when
 * the object is missing or either engine call fails.
 */
#include "NativeHandlers.h"

namespace quorvel::renderer {

bool AddHandlerMethod(CefRefPtr<CefV8Value> object, const CefString& property, const CefString& functionName,
                      CefRefPtr<CefV8Handler> handler) {
  if (!object) return false;
  CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction(functionName, handler);
  return function && object->SetValue(property, function, V8_PROPERTY_ATTRIBUTE_READONLY);
}

}  // namespace quorvel::renderer
