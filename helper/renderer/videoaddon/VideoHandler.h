// The video-conference object of quorvel.video.getvideo: 26 read-only
// functions sharing one handler, VideoHandler, which tells them apart by
// function name, checks and converts the arguments and calls the add-on's
// driver on the renderer thread.
#pragma once

#include "cef/V8.h"

namespace quorvel::videoaddon {

class VideoHandler : public CefV8Handler {
 public:
  VideoHandler() = default;
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(VideoHandler);
};

// A new video object (null without a current script context).
CefRefPtr<CefV8Value> CreateVideoObject();

}  // namespace quorvel::videoaddon
