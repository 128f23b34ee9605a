// What the bridge keeps to answer pages later: the callback of each relayed
// call under its identifier, the bare method name of each relayed call, the
// page event function of each frame and the frame channel procedures; and
// the delivery of answers, pushes and events to those functions.
//
// All maps are process-wide and touched only on the renderer thread; nothing
// is locked. Identifiers and frame keys are UTF-8 texts.
#pragma once

#include <string>

#include "cef/V8.h"
#include "cef/Values.h"

namespace quorvel::renderer {

// A counted holder of one script function (possibly none).
class ScriptFunctionRef : public CefBaseRefCounted {
 public:
  explicit ScriptFunctionRef(CefRefPtr<CefV8Value> function) : function_(function) {}
  CefRefPtr<CefV8Value> function() const { return function_; }

  ScriptFunctionRef(const ScriptFunctionRef&) = delete;
  ScriptFunctionRef& operator=(const ScriptFunctionRef&) = delete;

 private:
  CefRefPtr<CefV8Value> function_;
  IMPLEMENT_REFCOUNTING(ScriptFunctionRef);
};

// The callback of one relayed call and the page that made it.
class PendingCallback : public CefBaseRefCounted {
 public:
  PendingCallback(std::string frameKey, CefRefPtr<CefV8Value> function)
      : frameKey_(std::move(frameKey)), function_(function) {}
  const std::string& frameKey() const { return frameKey_; }
  CefRefPtr<CefV8Value> function() const { return function_; }

  PendingCallback(const PendingCallback&) = delete;
  PendingCallback& operator=(const PendingCallback&) = delete;

 private:
  std::string frameKey_;
  CefRefPtr<CefV8Value> function_;
  IMPLEMENT_REFCOUNTING(PendingCallback);
};

// Recording and forgetting.
void RecordPendingCallback(const std::string& id, const std::string& frameKey,
                           CefRefPtr<CefV8Value> function);
void RecordPendingMethodName(const std::string& id, const std::string& method);
void ForgetPendingCallback(const std::string& id);
void ForgetPendingMethodName(const std::string& id);
void ForgetFrameCallbacks(const std::string& frameKey);
void ForgetFrameEventHandler(const std::string& frameKey);
void RegisterFrameEventHandler(const std::string& frameKey, CefRefPtr<ScriptFunctionRef> handler);
void RegisterFrameChannelProc(const std::string& frameKey, const CefString& procName,
                              CefRefPtr<ScriptFunctionRef> handler);

// Lookups (null or empty when absent).
CefRefPtr<PendingCallback> FindPendingCallback(const std::string& id);
const std::string* FindPendingMethodName(const std::string& id);
CefRefPtr<ScriptFunctionRef> FindFrameEventHandler(const std::string& frameKey);
CefRefPtr<ScriptFunctionRef> FindFrameChannelProc(const std::string& frameKey, const CefString& procName);
size_t PendingCallbackCount();
size_t PendingMethodNameCount();

// Delivery. Each does nothing at all without a context.
void DeliverEvent(CefRefPtr<CefV8Context> context, const std::string& frameKey, const CefString& eventName,
                  const CefV8ValueList& values);
void DeliverCallbackResult(CefRefPtr<CefV8Context> context, const std::string& id,
                           const CefV8ValueList& values);
void ParseRpcResult(CefRefPtr<CefV8Context> context, const std::string& id, bool success,
                    const CefV8ValueList& values);

// Script values as message values, for the arguments of relayed calls:
// undefined, null and functions give null; signed 32-bit integers int; other
// numbers (unsigned ones beyond the int range too) double; strings string and
// dates an empty string; arrays lists; other objects dictionaries. Cycles and
// very deep nesting convert as null. An array longer than
// ScriptValuePath::kMaxArrayLength is refused: it converts as an empty list
// and *refusedArray (when given) is set.
CefRefPtr<CefValue> ConvertV8ToValue(CefRefPtr<CefV8Value> value, bool* refusedArray = nullptr);
CefRefPtr<CefListValue> ConvertV8ToListValue(CefRefPtr<CefV8Value> array);
CefRefPtr<CefDictionaryValue> ConvertV8ToDictionaryValue(CefRefPtr<CefV8Value> object);

}  // namespace quorvel::renderer
