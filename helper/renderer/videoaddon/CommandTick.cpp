/*
 * Supplies a 32-bit millisecond tick from the monotonic clock, or from a replacement source while
 * one is set; the monotonic value wraps to zero after about 49.7 days.
 */
#include <time.h>

#include <atomic>

#include "AVCommand.h"

namespace quorvel::videoaddon {
namespace {

uint32_t MonotonicTick() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

std::atomic<TickSource> g_source{nullptr};

}  // namespace

uint32_t CommandTick() {
  const TickSource source = g_source.load();
  return source ? source() : MonotonicTick();
}

void SetCommandTickSource(TickSource source) { g_source = source; }

}  // namespace quorvel::videoaddon
