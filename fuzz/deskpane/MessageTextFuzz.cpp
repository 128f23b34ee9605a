// The compressed text record of a received drawing message: the stated
// length and the payload are the sender's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MessageText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = DecodeMessageText(std::span<const uint8_t>(data, size));
  // A compressed text never holds more than its stated length allows (an odd
  // length's last unit takes its high byte from the zero padding).
  if (size >= 6 && (data[1] & 1)) {
    const uint64_t length = uint64_t{data[2]} | uint64_t{data[3]} << 8 | uint64_t{data[4]} << 16 |
                            uint64_t{data[5]} << 24;
    if (text.size() * 2 > length + 1) abort();
  }
  return 0;
}
