#include "win/GlobalMemory.h"

#include <cstdlib>
#include <cstring>

namespace win {
namespace {

// The size sits in front of the block, padded to keep the block aligned for
// any type.
constexpr size_t kPrefix = alignof(std::max_align_t);

unsigned char* Base(HGLOBAL memory) { return static_cast<unsigned char*>(memory) - kPrefix; }

}  // namespace

HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
  if (bytes > SIZE_MAX - kPrefix) return nullptr;
  auto* base = static_cast<unsigned char*>((flags & GMEM_ZEROINIT) != 0 ? std::calloc(kPrefix + bytes, 1)
                                                                         : std::malloc(kPrefix + bytes));
  if (!base) return nullptr;
  std::memcpy(base, &bytes, sizeof bytes);
  return base + kPrefix;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory) std::free(Base(memory));
  return nullptr;
}

void* GlobalLock(HGLOBAL memory) { return memory; }

bool GlobalUnlock(HGLOBAL memory) { return memory != nullptr; }

size_t GlobalSize(HGLOBAL memory) {
  if (!memory) return 0;
  size_t bytes;
  std::memcpy(&bytes, Base(memory), sizeof bytes);
  return bytes;
}

}  // namespace win
