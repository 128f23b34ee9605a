// The native event emitter (quorvel.event.eventemit): a page registers
// listener functions under event names and fires events with arguments,
// all inside its renderer.
//
// EventEmitHandler is one process-wide instance serving every emitter
// object; each object's listeners live in its own EventEmitState user data.
// Renderer thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cef/V8.h"

namespace quorvel::renderer {

struct EmitterListener {
  CefRefPtr<CefV8Context> context;  // current when the listener was added
  CefRefPtr<CefV8Value> function;
  bool once = false;
};

class EventEmitState : public CefBaseRefCounted {
 public:
  EventEmitState() = default;

  // Event name (exact UTF-16 comparison) to its listeners in registration
  // order; an event leaves the map with its last listener.
  std::map<std::u16string, std::vector<EmitterListener>> listeners;

  EventEmitState(const EventEmitState&) = delete;
  EventEmitState& operator=(const EventEmitState&) = delete;

 private:
  IMPLEMENT_REFCOUNTING(EventEmitState);
};

class EventEmitHandler : public CefV8Handler {
 public:
  static CefRefPtr<EventEmitHandler> GetInstance();

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(EventEmitHandler);
};

// A new emitter object with an empty state (needs a current script context).
CefRefPtr<CefV8Value> CreateEventEmitterObject();

}  // namespace quorvel::renderer
