#include "NetRelay.h"

#include <memory>
#include <string>
#include <vector>

#include "AckObject.h"
#include "Base64.h"
#include "GuidString.h"
#include "JsCallback.h"

namespace quorvel::renderer {
namespace {

constexpr const char* kInvalidParameters = "Invalid function parameters";
// The answer given on a page's behalf when no listener takes a pushed message.
constexpr int kNoListenerCode = 500;

enum class Arg { String, Bool, Int, Object, Function };

bool Matches(const CefV8ValueList& arguments, std::initializer_list<Arg> expected) {
  if (arguments.size() != expected.size()) return false;
  size_t i = 0;
  for (Arg kind : expected) {
    const CefRefPtr<CefV8Value>& value = arguments[i++];
    if (!value) return false;
    bool ok = false;
    switch (kind) {
      case Arg::String: ok = value->IsString(); break;
      case Arg::Bool: ok = value->IsBool(); break;
      case Arg::Int: ok = value->IsInt(); break;
      case Arg::Object: ok = value->IsObject(); break;
      case Arg::Function: ok = value->IsFunction(); break;
    }
    if (!ok) return false;
  }
  return true;
}

CefRefPtr<CefBrowser> CurrentBrowser(CefRefPtr<CefV8Context>* context = nullptr) {
  CefRefPtr<CefV8Context> current = CefV8Context::GetCurrentContext();
  if (context) *context = current;
  return current ? current->GetBrowser() : nullptr;
}

// Keeps the callbacks under a new request identifier and sends the action
// with the identifier put first in its parameter list.
void SendRequest(const char* action, CefRefPtr<CefListValue> parameters,
                 std::initializer_list<CefRefPtr<CefV8Value>> callbacks) {
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefBrowser> browser = CurrentBrowser(&context);
  if (!browser) return;
  NetFrameCallbacks* record = NetFrameCallbacks::GetForFrame(browser);
  const std::string requestId = CreateGuidString();
  std::list<std::shared_ptr<JsCallback>>& kept = record->requests[requestId];
  kept.clear();
  for (const CefRefPtr<CefV8Value>& callback : callbacks) kept.push_back(std::make_shared<JsCallback>(context, callback));
  parameters->SetString(0, requestId);
  record->SendNetAction(action, parameters);
}

void Transfer(const char* action, const CefV8ValueList& a, CefString& exception, bool withData) {
  CefRefPtr<CefListValue> parameters = CefListValue::Create();
  if (withData) {
    if (!Matches(a, {Arg::String, Arg::Bool, Arg::String, Arg::Function, Arg::Function})) {
      exception = kInvalidParameters;
      return;
    }
    if (std::string(action) == "upload") {
      const std::string bytes = DecodeBase64(a[0]->GetStringValue().ToString());
      parameters->SetBinary(1, CefBinaryValue::Create(bytes.data(), bytes.size()));
    } else {
      parameters->SetString(1, a[0]->GetStringValue());
    }
    parameters->SetBool(2, a[1]->GetBoolValue());
    parameters->SetString(3, a[2]->GetStringValue());
    SendRequest(action, parameters, {a[3], a[4]});
    return;
  }
  if (!Matches(a, {Arg::String, Arg::String, Arg::Function, Arg::Function})) {
    exception = kInvalidParameters;
    return;
  }
  parameters->SetString(1, a[0]->GetStringValue());
  parameters->SetString(2, a[1]->GetStringValue());
  SendRequest(action, parameters, {a[2], a[3]});
}

using Slot = std::shared_ptr<JsCallback> NetFrameCallbacks::*;

void RegisterListener(const char* action, Slot slot, const CefV8ValueList& arguments, CefString& exception) {
  if (arguments.size() != 1) {
    exception = kInvalidParameters;
    return;
  }
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefBrowser> browser = CurrentBrowser(&context);
  if (!browser) return;
  NetFrameCallbacks* record = NetFrameCallbacks::GetForFrame(browser);
  const bool isFunction = arguments[0] && arguments[0]->IsFunction();
  record->*slot = isFunction ? std::make_shared<JsCallback>(context, arguments[0]) : nullptr;
  CefRefPtr<CefListValue> parameters = CefListValue::Create();
  parameters->SetBool(0, isFunction);
  record->SendNetAction(action, parameters);
}

// Payload items, read with the type the result kind names; a missing item or
// one of another type reads as the empty string or 0.
CefString StringAt(CefRefPtr<CefListValue> list, size_t index) {
  return list->GetType(index) == VTYPE_STRING ? list->GetString(index) : CefString();
}
int IntAt(CefRefPtr<CefListValue> list, size_t index) {
  return list->GetType(index) == VTYPE_INT ? list->GetInt(index) : 0;
}

// The page's callbacks are made in its main frame's context, so that is the
// context their arguments are made in.
CefRefPtr<CefV8Context> PageContext(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  return frame ? frame->GetV8Context() : nullptr;
}

enum class ResultKind { Download, Upload, Rpc };

void DeliverResult(CefRefPtr<CefBrowser> browser, NetFrameCallbacks* record, CefRefPtr<CefListValue> payload,
                   ResultKind kind) {
  if (payload->GetSize() < 3) return;
  const size_t needed = kind == ResultKind::Rpc ? 1 : 2;
  auto it = record->requests.find(StringAt(payload, 0).ToString());
  if (it == record->requests.end() || it->second.size() < needed) return;
  const std::shared_ptr<JsCallback> callback = *std::next(it->second.begin(), static_cast<long>(needed - 1));
  record->requests.erase(it);

  CefV8ValueList arguments;
  if (payload->GetType(1) == VTYPE_NULL) {
    arguments.push_back(CefV8Value::CreateNull());
    if (kind != ResultKind::Download) arguments.push_back(CefV8Value::CreateString(StringAt(payload, 2)));
  } else {
    CefRefPtr<CefV8Context> context = PageContext(browser);
    if (!context || !context->Enter()) return;
    CefRefPtr<CefV8Value> error = CefV8Value::CreateObject(nullptr, nullptr);
    error->SetValue("code", CefV8Value::CreateString(StringAt(payload, 1)), V8_PROPERTY_ATTRIBUTE_NONE);
    error->SetValue(kind == ResultKind::Rpc ? "message" : "reason", CefV8Value::CreateString(StringAt(payload, 2)),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    error->SetValue("status", CefV8Value::CreateInt(IntAt(payload, 3)), V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
    arguments.push_back(error);
  }
  callback->Execute(arguments);
}

void DeliverProgress(NetFrameCallbacks* record, CefRefPtr<CefListValue> payload) {
  if (payload->GetSize() < 3) return;
  auto it = record->requests.find(StringAt(payload, 0).ToString());
  if (it == record->requests.end() || it->second.empty()) return;
  const std::shared_ptr<JsCallback> progress = it->second.front();
  progress->Execute({CefV8Value::CreateInt(IntAt(payload, 1)), CefV8Value::CreateInt(IntAt(payload, 2))});
}

void DeliverPush(CefRefPtr<CefBrowser> browser, NetFrameCallbacks* record, CefRefPtr<CefListValue> payload,
                 Slot slot, size_t needed, bool sync) {
  if (payload->GetSize() < needed) return;
  const CefString messageId = StringAt(payload, 0);
  const std::shared_ptr<JsCallback> listener = record->*slot;
  CefRefPtr<CefV8Context> context = listener ? PageContext(browser) : nullptr;
  if (listener && context && context->Enter()) {
    CefRefPtr<CefV8Value> ack = CreateAckObject(messageId.ToString(), sync);
    context->Exit();
    CefV8ValueList arguments;
    for (size_t i = 1; i < needed; ++i) arguments.push_back(CefV8Value::CreateString(StringAt(payload, i)));
    arguments.push_back(ack);
    listener->Execute(arguments);
    return;
  }
  CefRefPtr<CefListValue> parameters = CefListValue::Create();
  parameters->SetString(0, messageId);
  parameters->SetInt(1, kNoListenerCode);
  record->SendNetAction(sync ? "syncack" : "ack", parameters);
}

}  // namespace

void NetApi::DownloadFile(CefRefPtr<CefV8Value>, Arguments arguments, CefRefPtr<CefV8Value>&, CefString& exception) {
  Transfer("downloadfile", arguments, exception, false);
}

void NetApi::Upload(CefRefPtr<CefV8Value>, Arguments arguments, CefRefPtr<CefV8Value>&, CefString& exception) {
  Transfer("upload", arguments, exception, true);
}

void NetApi::UploadFile(CefRefPtr<CefV8Value>, Arguments arguments, CefRefPtr<CefV8Value>&, CefString& exception) {
  Transfer("uploadfile", arguments, exception, true);
}

void NetApi::Rpc(CefRefPtr<CefV8Value>, Arguments a, CefRefPtr<CefV8Value>&, CefString& exception) {
  if (!Matches(a, {Arg::String, Arg::Object, Arg::String, Arg::Function})) {
    exception = kInvalidParameters;
    return;
  }
  // Only the object's own string members travel; others are left out.
  CefRefPtr<CefDictionaryValue> members = CefDictionaryValue::Create();
  std::vector<CefString> keys;
  a[1]->GetKeys(keys);
  for (const CefString& key : keys) {
    CefRefPtr<CefV8Value> value = a[1]->GetValue(key);
    if (value && value->IsString()) members->SetString(key, value->GetStringValue());
  }
  CefRefPtr<CefListValue> parameters = CefListValue::Create();
  parameters->SetString(1, a[0]->GetStringValue());
  parameters->SetDictionary(2, members);
  parameters->SetString(3, a[2]->GetStringValue());
  SendRequest("rpc", parameters, {a[3]});
}

void NetApi::SetProxy(CefRefPtr<CefV8Value>, Arguments a, CefRefPtr<CefV8Value>&, CefString& exception) {
  if (!Matches(a, {Arg::String, Arg::String, Arg::Int, Arg::String, Arg::String})) {
    exception = kInvalidParameters;
    return;
  }
  CefRefPtr<CefBrowser> browser = CurrentBrowser();
  if (!browser) return;
  CefRefPtr<CefListValue> parameters = CefListValue::Create();
  parameters->SetString(0, a[0]->GetStringValue());
  parameters->SetString(1, a[1]->GetStringValue());
  parameters->SetInt(2, a[2]->GetIntValue());
  parameters->SetString(3, a[3]->GetStringValue());
  parameters->SetString(4, a[4]->GetStringValue());
  NetFrameCallbacks::GetForFrame(browser)->SendNetAction("setproxy", parameters);
}

void NetApi::Reset(CefRefPtr<CefV8Value>, Arguments, CefRefPtr<CefV8Value>&, CefString&) {
  CefRefPtr<CefBrowser> browser = CurrentBrowser();
  if (!browser) return;
  NetFrameCallbacks* record = NetFrameCallbacks::GetForFrame(browser);
  record->SendNetAction("reset", CefListValue::Create());
  record->requests.clear();
  record->onpush = nullptr;
  record->onsyncmsg = nullptr;
  record->ontwolong2 = nullptr;
  record->onstatus = nullptr;
}

void NetApi::OnPush(CefRefPtr<CefV8Value>, Arguments arguments, CefRefPtr<CefV8Value>&, CefString& exception) {
  RegisterListener("onpush", &NetFrameCallbacks::onpush, arguments, exception);
}

void NetApi::OnStatus(CefRefPtr<CefV8Value>, Arguments arguments, CefRefPtr<CefV8Value>&, CefString& exception) {
  RegisterListener("onstatus", &NetFrameCallbacks::onstatus, arguments, exception);
}

void NetApi::OnSyncMsg(CefRefPtr<CefV8Value>, Arguments arguments, CefRefPtr<CefV8Value>&, CefString& exception) {
  RegisterListener("onsyncmsg", &NetFrameCallbacks::onsyncmsg, arguments, exception);
}

void NetApi::OnTwoLong2(CefRefPtr<CefV8Value>, Arguments arguments, CefRefPtr<CefV8Value>&, CefString& exception) {
  RegisterListener("ontwolong2", &NetFrameCallbacks::ontwolong2, arguments, exception);
}

void DispatchNetResult(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> arguments) {
  if (!browser || !arguments || arguments->GetSize() < 2) return;
  const std::string kind = arguments->GetString(0).ToString();
  CefRefPtr<CefListValue> payload = arguments->GetType(1) == VTYPE_LIST ? arguments->GetList(1) : nullptr;
  if (!payload) payload = CefListValue::Create();
  NetFrameCallbacks* record = NetFrameCallbacks::GetForFrame(browser);

  if (kind == "downloadfile_progress" || kind == "upload_progress" || kind == "uploadfile_progress")
    DeliverProgress(record, payload);
  else if (kind == "downloadfile_result")
    DeliverResult(browser, record, payload, ResultKind::Download);
  else if (kind == "upload_result" || kind == "uploadfile_result")
    DeliverResult(browser, record, payload, ResultKind::Upload);
  else if (kind == "rpc_result")
    DeliverResult(browser, record, payload, ResultKind::Rpc);
  else if (kind == "pushdata")
    DeliverPush(browser, record, payload, &NetFrameCallbacks::onpush, 4, false);
  else if (kind == "syncmsg")
    DeliverPush(browser, record, payload, &NetFrameCallbacks::onsyncmsg, 2, true);
  else if (kind == "twolong2")
    DeliverPush(browser, record, payload, &NetFrameCallbacks::ontwolong2, 1, true);
  // "setproxy_result", "statuschanged" and anything else: nothing to deliver.
}

}  // namespace quorvel::renderer
