// The VoIP object (quorvel.voip.getvoip): each object owns one engine
// instance of the outside VoIP library, whose operations its methods call
// with the page's arguments; the engine reports back through the object's
// VoipEventSink, drained by the page's `messageLoop` calls.
//
// The library is loaded once per process by absolute path from the program's
// folder and never unloaded. VoipHandler is one process-wide instance;
// VoipEngine is each object's user data. Renderer thread only.
#pragma once

#include "VoipEventSink.h"
#include "cef/V8.h"
#include "voip/Voip.h"

namespace quorvel::renderer {

class VoipEngine : public CefBaseRefCounted {
 public:
  // Creates the library's engine and registers a new sink with it when the
  // library and its entry points are there; otherwise holds nothing.
  VoipEngine();
  ~VoipEngine() override;

  // Destroys the engine and deletes the sink when the library can destroy it
  // (not named Release: that is the reference count's).
  void ReleaseEngine();

  voip::IVoipEngine* engine() const { return engine_; }
  VoipEventSink* sink() const { return sink_; }

  VoipEngine(const VoipEngine&) = delete;
  VoipEngine& operator=(const VoipEngine&) = delete;

 private:
  CreateGxConferenceFn create_ = nullptr;
  DestroyGxConferenceFn destroy_ = nullptr;
  voip::IVoipEngine* engine_ = nullptr;
  VoipEventSink* sink_ = nullptr;
  IMPLEMENT_REFCOUNTING(VoipEngine);
};

class VoipHandler : public CefV8Handler {
 public:
  static CefRefPtr<VoipHandler> GetInstance();

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(VoipHandler);
};

// A new VoIP object with its own engine (needs a current script context).
CefRefPtr<CefV8Value> CreateVoipObject();

}  // namespace quorvel::renderer
