// The native script objects that the dispatcher hands to pages, one factory
// per object. Each needs a current script context (the dispatcher's call is
// one) and returns null without it.
#pragma once

#include <string>

#include "cef/V8.h"

namespace quorvel::renderer {

// quorvel.event.eventemit
CefRefPtr<CefV8Value> CreateEventEmitterObject();
// quorvel.video.getlog
CefRefPtr<CefV8Value> CreateVideoLogObject();
// quorvel.video.getmacaddr
CefRefPtr<CefV8Value> CreateMacAddressObject();
// quorvel.voip.getvoip
CefRefPtr<CefV8Value> CreateVoipObject();
// The acknowledgement object the network relay passes with a pushed message.
CefRefPtr<CefV8Value> CreateAckObject(const std::string& messageId, bool sync);

}  // namespace quorvel::renderer
