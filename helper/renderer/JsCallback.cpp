#include "JsCallback.h"

#include "FrameKey.h"
#include "cef/ProcessMessage.h"

namespace quorvel::renderer {
namespace {

std::map<std::string, std::unique_ptr<NetFrameCallbacks>>& Records() {
  static auto* records = new std::map<std::string, std::unique_ptr<NetFrameCallbacks>>();
  return *records;
}

}  // namespace

void JsCallback::Execute(const CefV8ValueList& arguments) {
  if (!function_ || !context_) return;
  if (!context_->Enter()) return;
  function_->ExecuteFunctionWithContext(context_, nullptr, arguments);
  context_->Exit();
}

NetFrameCallbacks* NetFrameCallbacks::GetForFrame(CefRefPtr<CefBrowser> browser) {
  const std::string key = MakeFrameKey(browser);
  auto& records = Records();
  auto it = records.find(key);
  if (it == records.end()) it = records.emplace(key, std::make_unique<NetFrameCallbacks>(browser)).first;
  return it->second.get();
}

NetFrameCallbacks* NetFrameCallbacks::Find(const std::string& frameKey) {
  auto& records = Records();
  auto it = records.find(frameKey);
  return it == records.end() ? nullptr : it->second.get();
}

void NetFrameCallbacks::ReleaseForFrame(const std::string& frameKey) { Records().erase(frameKey); }

void NetFrameCallbacks::SendNetAction(const CefString& action, CefRefPtr<CefListValue> parameters) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("ClientRenderer.NetAction");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetString(0, action);
  args->SetList(1, parameters);
  if (browser) browser->SendProcessMessage(PID_BROWSER, message);
}

}  // namespace quorvel::renderer
