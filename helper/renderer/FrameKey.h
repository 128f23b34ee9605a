// The frame key: "<browser id>_<frame id>", the key of every per-page record
// of the renderer. Without a frame, the browser's main frame is used.
#pragma once

#include <string>

#include "cef/Browser.h"

namespace quorvel::renderer {

std::string MakeFrameKey(int browserId, int64_t frameId);
std::string MakeFrameKey(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame = nullptr);

}  // namespace quorvel::renderer
