// OUT events as the engine hands them to the add-on: the first byte picks an
// event id (one the add-on handles, or the next four bytes as a raw id); a
// second byte of 0 passes no block; the rest is the block, frames included.
// Frame events first give the frame's source a slot, so that frames that
// pass the checks are converted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConfCallback.h"
#include "SarvoSupportImpl.h"
#include "StringHelpers.h"

namespace {

using namespace quorvel::videoaddon;

const uint32_t kIds[] = {200,  300,  400,  600,  601,  603,  900,  901,  1200, 1201, 1202, 1210, 1211, 1300, 1500,
                         1501, 1502, 1503, 1504, 1600, 1601, 1800, 2004, 2200, 2300, 2302, 2305, 2450, 2500, 2800,
                         2802, 2811, 2812, 100,  200200};
constexpr size_t kIdCount = sizeof(kIds) / sizeof(kIds[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ConfCallback& queue = ConfCallback::Instance();
  queue.resetStatus(true);
  size_t at = 0;
  uint32_t id = 0;
  const uint8_t pick = data[at++];
  if (pick < kIdCount) {
    id = kIds[pick];
  } else {
    if (size < at + 4) return 0;
    std::memcpy(&id, data + at, 4);
    at += 4;
  }
  const bool withBlock = at < size && data[at++] != 0;
  std::vector<uint8_t> block(data + at, data + size);
  if ((id == 2811 || id == 2812) && block.size() >= 292) {
    const std::string uri(reinterpret_cast<const char*>(block.data()), strnlen(reinterpret_cast<const char*>(block.data()), 256));
    const uint32_t source = quorvel::renderer::HashString(uri.c_str());
    queue.onSarvoUserEnter(source, "fuzz");
    queue.onShareAdd(source);
  }
  OnSarvoClientEvent(id, withBlock ? block.data() : nullptr, static_cast<uint32_t>(block.size()),
                     &SarvoSupportImpl::GetInstance());
  // The page's side: frames taken and slots cleared, the queue emptied.
  queue.resetStatus(false);
  queue.DeliverFrames(nullptr, nullptr);
  queue.CallJSFunc(nullptr, nullptr, false);
  return 0;
}
