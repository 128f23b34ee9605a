#include "VoipEventSink.h"

#include "libcps/EasyJson.h"

namespace quorvel::renderer {
namespace {

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

void VoipEventSink::Queue(const char* name, std::string text) {
  CpS::MutexLock lock(&lock_);
  events_.emplace_back(name, std::move(text));
}

void VoipEventSink::onRegisterStatus(bool bSucceed, int32_t errCode) {
  CpS::EasyJson json;
  json.SetBool("bSucceed", bSucceed);
  json.SetInt("errCode", errCode);
  CpS::MutexLock outer(&lock_);
  Queue("onRegisterStatus", json.ToString());
}

void VoipEventSink::onErrorOcurr(int32_t errCode, const char* userId, const char* errorInfo) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetInt("errCode", errCode);
  json.SetString("errorInfo", Text(errorInfo));
  Queue("onErrorOcurr", json.ToString());
}

void VoipEventSink::onMakeCallReady(const char* userId, const char* callId) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetString("callId", Text(callId));
  Queue("onMakeCallReady", json.ToString());
}

void VoipEventSink::onMakeCallFailed(const char* userId, int32_t errCode, const char* errMsg, const char* bizMsg) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetInt("errCode", errCode);
  json.SetString("errMsg", Text(errMsg));
  json.SetString("bizMsg", Text(bizMsg));
  Queue("onMakeCallFailed", json.ToString());
}

void VoipEventSink::onAlerting(const char* userId, const char* callId, bool audioOnly, const char* extraMsg) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetString("callId", Text(callId));
  json.SetInt("audioOnly", audioOnly ? 1 : 0);
  json.SetString("extraMsg", Text(extraMsg));
  Queue("onAlerting", json.ToString());
}

void VoipEventSink::onReceiveRing(const char* userId, const char* callId, const char* extraMsg) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetString("callId", Text(callId));
  json.SetString("extraMsg", Text(extraMsg));
  Queue("onReceiveRing", json.ToString());
}

void VoipEventSink::onAnswer(const char* userId, const char* callId, bool audioOnly, bool remoteVideoEnabled) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetString("callId", Text(callId));
  json.SetBool("audioOnly", audioOnly);
  json.SetBool("remoteVideoEnabled", remoteVideoEnabled);
  Queue("onAnswer", json.ToString());
}

void VoipEventSink::onConnected(const char* userId, const char* callId) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetString("callId", Text(callId));
  Queue("onConnected", json.ToString());
}

void VoipEventSink::onDisconnected(const char* userId, const char* callId, int32_t errCode, const char* errorJson,
                                   const char* bizMsg) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetString("callId", Text(callId));
  json.SetInt("errCode", errCode);
  json.SetString("errorJson", Text(errorJson));
  json.SetString("bizMsg", Text(bizMsg));
  Queue("onDisconnected", json.ToString());
}

void VoipEventSink::onHangup(const char* userId, const char* callId, int32_t errCode, const char* errorJson) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetString("callId", Text(callId));
  json.SetInt("errCode", errCode);
  json.SetString("errorJson", Text(errorJson));
  Queue("onHangup", json.ToString());
}

void VoipEventSink::onMediaStart(const char* userId, const char* callId) {
  CpS::EasyJson json;
  json.SetString("userId", Text(userId));
  json.SetString("callId", Text(callId));
  Queue("onMediaStart", json.ToString());
}

void VoipEventSink::onFetchLocalRender() { Queue("onFetchLocalRender", CpS::EasyJson().ToString()); }

void VoipEventSink::onFetchRemoteRender() { Queue("onFetchRemoteRender", CpS::EasyJson().ToString()); }

void VoipEventSink::onConfLegCreated(const char* sdp) {
  CpS::EasyJson json;
  json.SetString("sdp", Text(sdp));
  Queue("onConfLegCreated", json.ToString());
}

void VoipEventSink::onLog(const char* text) {
  CpS::MutexLock lock(&lock_);
  pendingLogName_ = "onLog";
  pendingLogText_ += Text(text);
}

void VoipEventSink::onNRPRequest(int32_t reqType, const char* domain, const char* path, const char* keyValues) {
  CpS::EasyJson json;
  json.SetInt("reqType", reqType);
  json.SetString("domain", Text(domain));
  json.SetString("path", Text(path));
  json.SetString("keyValues", Text(keyValues));
  Queue("onNRPRequest", json.ToString());
}

void VoipEventSink::DeliverEvents(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> handlers) {
  for (;;) {
    std::pair<std::string, std::string> event;
    {
      CpS::MutexLock lock(&lock_);
      if (events_.empty()) break;
      event = std::move(events_.front());
      events_.pop_front();
    }
    // Script runs with the lock released, so library threads never wait on it.
    CefRefPtr<CefV8Value> function = handlers ? handlers->GetValue(event.first) : nullptr;
    if (!function || !function->IsFunction() || !context || !context->Enter()) continue;
    function->ExecuteFunction(nullptr, CefV8ValueList{CefV8Value::CreateString(event.second)});
    context->Exit();
  }
  CpS::MutexLock lock(&lock_);
  if (!pendingLogText_.empty()) {
    events_.emplace_back(pendingLogName_, pendingLogText_);
    pendingLogName_.clear();
    pendingLogText_.clear();
  }
}

}  // namespace quorvel::renderer
