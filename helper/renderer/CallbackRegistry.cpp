#include "CallbackRegistry.h"

#include <map>
#include <optional>

#include "ApiTable.h"
#include "ValueMapping.h"

namespace quorvel::renderer {
namespace {

// Never destroyed: the renderer ends without running static destructors, and
// script values must not be released after the script engine is gone.
struct Registry {
  std::map<std::string, CefRefPtr<PendingCallback>> pendingCallbacks;
  std::map<std::string, std::string> pendingMethodNames;
  std::map<std::string, CefRefPtr<ScriptFunctionRef>> frameEventHandlers;
  std::map<std::string, std::map<CefString, CefRefPtr<ScriptFunctionRef>>> frameChannelProcs;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

void CallWithoutReceiver(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function,
                         const CefV8ValueList& arguments) {
  function->ExecuteFunctionWithContext(context, nullptr, arguments);
}

CefRefPtr<CefValue> ConvertOn(CefRefPtr<CefV8Value> value, ScriptValuePath& path);

CefRefPtr<CefListValue> ListOn(CefRefPtr<CefV8Value> array, ScriptValuePath& path) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  const std::optional<size_t> length = path.ArrayLength(array);
  if (!length) return list;
  list->SetSize(*length);
  for (size_t at = 0; at < *length; ++at) {
    CefRefPtr<CefValue> item = ConvertOn(array->GetValue(static_cast<int>(at)), path);
    switch (item->GetType()) {
      case VTYPE_BOOL:
        list->SetBool(at, item->GetBool());
        break;
      case VTYPE_INT:
        list->SetInt(at, item->GetInt());
        break;
      case VTYPE_DOUBLE:
        list->SetDouble(at, item->GetDouble());
        break;
      case VTYPE_STRING:
        list->SetString(at, item->GetString());
        break;
      case VTYPE_LIST:
        list->SetList(at, item->GetList());
        break;
      case VTYPE_DICTIONARY:
        list->SetDictionary(at, item->GetDictionary());
        break;
      default:
        list->SetNull(at);
        break;
    }
  }
  return list;
}

CefRefPtr<CefDictionaryValue> DictionaryOn(CefRefPtr<CefV8Value> object, ScriptValuePath& path) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  std::vector<CefString> keys;
  object->GetKeys(keys);
  for (const CefString& key : keys) dict->SetValue(key, ConvertOn(object->GetValue(key), path));
  return dict;
}

CefRefPtr<CefValue> ConvertOn(CefRefPtr<CefV8Value> value, ScriptValuePath& path) {
  CefRefPtr<CefValue> result = CefValue::Create();
  if (!value || !value->IsValid() || value->IsUndefined() || value->IsNull() || value->IsFunction()) {
    result->SetNull();
  } else if (value->IsBool()) {
    result->SetBool(value->GetBoolValue());
  } else if (value->IsInt()) {
    result->SetInt(value->GetIntValue());
  } else if (value->IsUInt()) {
    // Beyond the int range: as an int it would turn negative.
    result->SetDouble(static_cast<double>(value->GetUIntValue()));
  } else if (value->IsDouble()) {
    result->SetDouble(value->GetDoubleValue());
  } else if (value->IsString()) {
    result->SetString(value->GetStringValue());
  } else if (value->IsDate()) {
    result->SetString(CefString());
  } else if (!path.Enter(value)) {
    result->SetNull();
  } else {
    if (value->IsArray())
      result->SetList(ListOn(value, path));
    else
      result->SetDictionary(DictionaryOn(value, path));
    path.Leave();
  }
  return result;
}

}  // namespace

void RecordPendingCallback(const std::string& id, const std::string& frameKey,
                           CefRefPtr<CefV8Value> function) {
  TheRegistry().pendingCallbacks[id] = new PendingCallback(frameKey, function);
}

void RecordPendingMethodName(const std::string& id, const std::string& method) {
  TheRegistry().pendingMethodNames[id] = method;
}

void ForgetPendingCallback(const std::string& id) { TheRegistry().pendingCallbacks.erase(id); }

void ForgetPendingMethodName(const std::string& id) { TheRegistry().pendingMethodNames.erase(id); }

void ForgetFrameCallbacks(const std::string& frameKey) {
  auto& pending = TheRegistry().pendingCallbacks;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->second->frameKey() == frameKey)
      it = pending.erase(it);
    else
      ++it;
  }
}

void ForgetFrameEventHandler(const std::string& frameKey) {
  TheRegistry().frameEventHandlers.erase(frameKey);
}

void RegisterFrameEventHandler(const std::string& frameKey, CefRefPtr<ScriptFunctionRef> handler) {
  TheRegistry().frameEventHandlers[frameKey] = handler;
}

void RegisterFrameChannelProc(const std::string& frameKey, const CefString& procName,
                              CefRefPtr<ScriptFunctionRef> handler) {
  TheRegistry().frameChannelProcs[frameKey][procName] = handler;
}

CefRefPtr<PendingCallback> FindPendingCallback(const std::string& id) {
  auto& pending = TheRegistry().pendingCallbacks;
  auto it = pending.find(id);
  return it == pending.end() ? nullptr : it->second;
}

const std::string* FindPendingMethodName(const std::string& id) {
  auto& names = TheRegistry().pendingMethodNames;
  auto it = names.find(id);
  return it == names.end() ? nullptr : &it->second;
}

CefRefPtr<ScriptFunctionRef> FindFrameEventHandler(const std::string& frameKey) {
  auto& handlers = TheRegistry().frameEventHandlers;
  auto it = handlers.find(frameKey);
  return it == handlers.end() ? nullptr : it->second;
}

CefRefPtr<ScriptFunctionRef> FindFrameChannelProc(const std::string& frameKey, const CefString& procName) {
  auto& procs = TheRegistry().frameChannelProcs;
  auto frame = procs.find(frameKey);
  if (frame == procs.end()) return nullptr;
  auto it = frame->second.find(procName);
  return it == frame->second.end() ? nullptr : it->second;
}

size_t PendingCallbackCount() { return TheRegistry().pendingCallbacks.size(); }
size_t PendingMethodNameCount() { return TheRegistry().pendingMethodNames.size(); }

void DeliverEvent(CefRefPtr<CefV8Context> context, const std::string& frameKey, const CefString& eventName,
                  const CefV8ValueList& values) {
  if (!context) return;
  CefRefPtr<ScriptFunctionRef> handler = FindFrameEventHandler(frameKey);
  if (!handler || !handler->function()) return;
  CefV8ValueList arguments;
  arguments.push_back(CefV8Value::CreateString(eventName));
  arguments.insert(arguments.end(), values.begin(), values.end());
  CallWithoutReceiver(context, handler->function(), arguments);
}

void DeliverCallbackResult(CefRefPtr<CefV8Context> context, const std::string& id,
                           const CefV8ValueList& values) {
  if (!context) return;
  CefRefPtr<PendingCallback> pending = FindPendingCallback(id);
  if (pending) {
    // Forget first: the callback may well make the next call itself.
    ForgetPendingCallback(id);
    if (pending->function()) CallWithoutReceiver(context, pending->function(), values);
  }
  ForgetPendingMethodName(id);
}

void ParseRpcResult(CefRefPtr<CefV8Context> context, const std::string& id, bool success,
                    const CefV8ValueList& values) {
  if (!context) return;
  CefRefPtr<PendingCallback> pending = FindPendingCallback(id);
  if (!pending) {
    ForgetPendingMethodName(id);
    return;
  }
  std::vector<std::string> fields;
  bool unknownMethod = false;
  if (const std::string* method = FindPendingMethodName(id)) {
    if (const auto* registered = FindReplyFields(*method))
      fields = *registered;
    else
      unknownMethod = true;
  }
  ForgetPendingCallback(id);
  ForgetPendingMethodName(id);
  CefRefPtr<CefV8Value> function = pending->function();
  if (!function) return;

  if (!context->Enter()) return;
  if (!success) {
    CefRefPtr<CefV8Value> error = CefV8Value::CreateObject(nullptr, nullptr);
    if (values.size() == 2) {
      error->SetValue("code", values[0], V8_PROPERTY_ATTRIBUTE_READONLY);
      error->SetValue("msg", values[1], V8_PROPERTY_ATTRIBUTE_READONLY);
    } else if (values.size() == 1) {
      error->SetValue("code", values[0], V8_PROPERTY_ATTRIBUTE_READONLY);
    } else if (values.empty()) {
      error->SetValue("code", CefV8Value::CreateInt(-1), V8_PROPERTY_ATTRIBUTE_READONLY);
      error->SetValue("msg", CefV8Value::CreateString("error, but nothing"), V8_PROPERTY_ATTRIBUTE_READONLY);
    }
    CallWithoutReceiver(context, function, {error, CefV8Value::CreateObject(nullptr, nullptr)});
  } else {
    CefRefPtr<CefV8Value> result = CefV8Value::CreateObject(nullptr, nullptr);
    for (size_t i = 0; i < fields.size() && i < values.size(); ++i)
      result->SetValue(fields[i], values[i], V8_PROPERTY_ATTRIBUTE_READONLY);
    if (unknownMethod)
      CallWithoutReceiver(context, function, values);
    else
      CallWithoutReceiver(context, function, {CefV8Value::CreateNull(), result});
  }
  context->Exit();
}

CefRefPtr<CefValue> ConvertV8ToValue(CefRefPtr<CefV8Value> value, bool* refusedArray) {
  ScriptValuePath path;
  CefRefPtr<CefValue> result = ConvertOn(value, path);
  if (refusedArray) *refusedArray = path.refusedArray();
  return result;
}

CefRefPtr<CefListValue> ConvertV8ToListValue(CefRefPtr<CefV8Value> array) {
  ScriptValuePath path;
  if (!array || !array->IsArray() || !path.Enter(array)) return CefListValue::Create();
  return ListOn(array, path);
}

CefRefPtr<CefDictionaryValue> ConvertV8ToDictionaryValue(CefRefPtr<CefV8Value> object) {
  ScriptValuePath path;
  if (!object || !object->IsObject() || !path.Enter(object)) return CefDictionaryValue::Create();
  return DictionaryOn(object, path);
}

}  // namespace quorvel::renderer
