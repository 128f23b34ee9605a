#include "MacAddress.h"

#include <cstdio>

#include "NativeHandlers.h"

namespace quorvel::renderer {

std::string FirstMacAddress(const std::vector<win::NetworkAdapter>& adapters) {
  for (const win::NetworkAdapter& adapter : adapters) {
    const std::vector<uint8_t>& a = adapter.hardwareAddress;
    if (a.size() != 6) continue;
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
  }
  return std::string();
}

std::string QueryMacAddress() {
  std::vector<win::NetworkAdapter> adapters;
  if (!win::ListNetworkAdapters(&adapters)) return std::string();
  return FirstMacAddress(adapters);
}

CefRefPtr<MacAddressHandler> MacAddressHandler::GetInstance() { return GetHandlerInstance<MacAddressHandler>(); }

bool MacAddressHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                                const CefV8ValueList& /*arguments*/, CefRefPtr<CefV8Value>& retval,
                                CefString& /*exception*/) {
  if (name != "GetMacAddress") return false;
  retval = CefV8Value::CreateString(QueryMacAddress());
  return true;
}

CefRefPtr<CefV8Value> CreateMacAddressObject() {
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return nullptr;
  AddHandlerMethod(object, "getMacAddress", "GetMacAddress", MacAddressHandler::GetInstance());
  // The object's own user data is a handler of its own, apart from the one
  // that serves its method.
  object->SetUserData(new MacAddressHandler());
  return object;
}

}  // namespace quorvel::renderer
