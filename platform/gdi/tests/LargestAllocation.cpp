// Replaces the global allocation functions of the test program: each block
// comes from malloc as before, and its size is noted while a probe is open.
#include "LargestAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both counters are constant-initialised, so they are ready even for operator new calls made while
// other globals are being constructed.
std::atomic<int> openProbes{0};
std::atomic<size_t> largest{0};

void* Allocate(size_t size) {
  if (openProbes.load(std::memory_order_relaxed) > 0) {
    size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
    // has stored one at least as large.
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  // malloc(0) may return null, which would be mistaken for running out of memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// The nothrow form must report failure as null, so the exception from Allocate stops here.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// All forms of delete go to free, matching the malloc in Allocate.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace gdi::testing {

LargestAllocation::LargestAllocation() {
  // The figure is shared, so opening another probe restarts it for those already open.
  largest.store(0, std::memory_order_relaxed);
  openProbes.fetch_add(1, std::memory_order_relaxed);
}

LargestAllocation::~LargestAllocation() { openProbes.fetch_sub(1, std::memory_order_relaxed); }

size_t LargestAllocation::Bytes() const { return largest.load(std::memory_order_relaxed); }

}  // namespace gdi::testing
