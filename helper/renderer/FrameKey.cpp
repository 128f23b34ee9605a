#include "FrameKey.h"

#include <cinttypes>
#include <cstdio>

namespace quorvel::renderer {

std::string MakeFrameKey(int browserId, int64_t frameId) {
  char text[48];
  std::snprintf(text, sizeof text, "%d_%" PRId64, browserId, frameId);
  return text;
}

std::string MakeFrameKey(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  if (!browser) return std::string();
  if (!frame) frame = browser->GetMainFrame();
  return MakeFrameKey(browser->GetIdentifier(), frame ? static_cast<int64_t>(frame->GetIdentifier()) : 0);
}

}  // namespace quorvel::renderer
