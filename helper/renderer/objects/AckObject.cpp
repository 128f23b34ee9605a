#include "AckObject.h"

#include "JsCallback.h"
#include "NativeHandlers.h"
#include "cef/Values.h"

namespace quorvel::renderer {

CefRefPtr<AckHandler> AckHandler::GetInstance() { return GetHandlerInstance<AckHandler>(); }

bool AckHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                         CefRefPtr<CefV8Value>& /*retval*/, CefString& exception) {
  if (name != "Ack") return false;
  SyncAck(object, arguments, exception);
  return true;
}

void AckHandler::SyncAck(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments, CefString& exception) {
  if (arguments.empty() || !arguments[0] || !arguments[0]->IsInt()) {
    exception = "Invalid function parameters";
    return;
  }
  CefRefPtr<CefBaseRefCounted> data = object ? object->GetUserData() : nullptr;
  auto* record = dynamic_cast<AckUserData*>(data.get());
  if (!record) {
    exception = "Invalid Ack instance";
    return;
  }
  CefRefPtr<CefListValue> parameters = CefListValue::Create();
  parameters->SetString(0, record->messageId);
  parameters->SetInt(1, arguments[0]->GetIntValue());
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
  if (browser) {
    NetFrameCallbacks::GetForFrame(browser)->SendNetAction(record->sync ? "syncack" : "ack", parameters);
  }
  object->SetUserData(nullptr);
}

CefRefPtr<CefV8Value> CreateAckObject(const std::string& messageId, bool sync) {
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return nullptr;
  AddHandlerMethod(object, "ack", "Ack", AckHandler::GetInstance());
  object->SetUserData(new AckUserData(messageId, sync));
  return object;
}

}  // namespace quorvel::renderer
