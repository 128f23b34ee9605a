// VoipEventSink: the VoIP library's callback interface. The library calls it
// on threads of its own, where no script may run, so each callback only turns
// its arguments into an event (name, JSON text) and queues it under the lock;
// DeliverEvents, called by the page's `messageLoop` on the renderer thread,
// hands each event to the page function of the same name.
//
// Owned by its VoipEngine; destroyed right after the library's engine, which
// must not call it afterwards. The lock is recursive because one callback
// takes it nested.
#pragma once

#include <list>
#include <string>
#include <utility>

#include "cef/V8.h"
#include "libcps/Mutex.h"
#include "voip/Voip.h"

namespace quorvel::renderer {

class VoipEventSink : public voip::IVoipEventSink {
 public:
  VoipEventSink() = default;
  ~VoipEventSink() override = default;

  void onRegisterStatus(bool bSucceed, int32_t errCode) override;
  void onErrorOcurr(int32_t errCode, const char* userId, const char* errorInfo) override;
  void onMakeCallReady(const char* userId, const char* callId) override;
  void onMakeCallFailed(const char* userId, int32_t errCode, const char* errMsg, const char* bizMsg) override;
  void onAlerting(const char* userId, const char* callId, bool audioOnly, const char* extraMsg) override;
  void Unnamed5(const char*, const char*) override {}
  void onReceiveRing(const char* userId, const char* callId, const char* extraMsg) override;
  void onAnswer(const char* userId, const char* callId, bool audioOnly, bool remoteVideoEnabled) override;
  void onConnected(const char* userId, const char* callId) override;
  void Unnamed9(const char*, const char*) override {}
  void onDisconnected(const char* userId, const char* callId, int32_t errCode, const char* errorJson,
                      const char* bizMsg) override;
  void onHangup(const char* userId, const char* callId, int32_t errCode, const char* errorJson) override;
  void onMediaStart(const char* userId, const char* callId) override;
  void Unnamed13(const char*, const char*, const char*) override {}
  void onFetchLocalRender() override;
  void onFetchRemoteRender() override;
  void onConfLegCreated(const char* sdp) override;
  void Unnamed24(const char*, const char*, const char*) override {}
  void onLog(const char* text) override;
  void onNRPRequest(int32_t reqType, const char* domain, const char* path, const char* keyValues) override;

  // Renderer thread: calls handlers[event name](event text) in `context`
  // for every queued event, oldest first; events without a function handler
  // are dropped. Then queues the log text gathered so far as one "onLog"
  // event for the next call.
  void DeliverEvents(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> handlers);

  VoipEventSink(const VoipEventSink&) = delete;
  VoipEventSink& operator=(const VoipEventSink&) = delete;

 private:
  void Queue(const char* name, std::string text);

  CpS::Mutex lock_;
  std::list<std::pair<std::string, std::string>> events_;
  std::string pendingLogName_;
  std::string pendingLogText_;
};

}  // namespace quorvel::renderer
