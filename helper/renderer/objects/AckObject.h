// The acknowledgement object that the network relay hands to a page with a
// pushed message: its one method `ack(code)` answers the message once, as a
// "ClientRenderer.NetAction" ("ack", or "syncack" for a sync message) with
// [message id, code], and then detaches the record so later calls fail.
//
// AckHandler is one process-wide instance; AckUserData is the per-object
// record. Renderer thread only.
#pragma once

#include <string>

#include "cef/V8.h"

namespace quorvel::renderer {

class AckUserData : public CefBaseRefCounted {
 public:
  AckUserData(std::string messageId, bool sync) : messageId(std::move(messageId)), sync(sync ? 1 : 0) {}

  const std::string messageId;
  const unsigned char sync;

  AckUserData(const AckUserData&) = delete;
  AckUserData& operator=(const AckUserData&) = delete;

 private:
  IMPLEMENT_REFCOUNTING(AckUserData);
};

class AckHandler : public CefV8Handler {
 public:
  static CefRefPtr<AckHandler> GetInstance();

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  void SyncAck(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments, CefString& exception);
  IMPLEMENT_REFCOUNTING(AckHandler);
};

// A new acknowledgement object for one pushed message (needs a current
// script context); null without one.
CefRefPtr<CefV8Value> CreateAckObject(const std::string& messageId, bool sync);

}  // namespace quorvel::renderer
