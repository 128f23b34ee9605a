// The 16 render-frame slots: one per watched source (or the self view), each
// holding at most one converted ARGB frame until the page's poll takes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace quorvel::videoaddon {

constexpr int kFrameSlots = 16;
constexpr int kNoFrameSlot = kFrameSlots;
constexpr uint32_t kMinFrameBufferBytes = 8388608;  // 8 MiB: up to 1920 x 1080

// The I420 layout of a width x height frame: the Y plane, then the U and V
// planes of (width + 1) / 2 x (height + 1) / 2 bytes each (an odd edge
// keeps its chroma column and row).
constexpr uint64_t I420ChromaWidth(int32_t width) { return (static_cast<uint64_t>(width) + 1) / 2; }
constexpr uint64_t I420ChromaHeight(int32_t height) { return (static_cast<uint64_t>(height) + 1) / 2; }
constexpr uint64_t I420Bytes(int32_t width, int32_t height) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) +
         2 * I420ChromaWidth(width) * I420ChromaHeight(height);
}

struct RenderFrame {
  RenderFrame() = default;
  ~RenderFrame() { std::free(pixels); }
  RenderFrame(const RenderFrame&) = delete;
  RenderFrame& operator=(const RenderFrame&) = delete;

  // Converts an I420 frame of width x height (both positive, the
  // I420Bytes planes checked by the caller) into the slot's buffer, growing it when needed.
  // False (and nothing stored) when no buffer could be had.
  bool reset(uint32_t sourceId, int32_t kind, int32_t width, int32_t height, uint32_t byteCount,
             const uint8_t* i420);
  // Frees the buffer and zeroes every field.
  void clear();

  bool inUse = false;
  // The hand-over between the engine side (writes while clear) and the
  // renderer side (reads while set).
  std::atomic<bool> hasFrame{false};
  uint32_t sourceId = 0;
  int32_t kind = 0;
  int32_t viewPriority = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t byteCount = 0;
  uint32_t capacity = 0;
  uint8_t* pixels = nullptr;  // ARGB rows, blue-green-red-alpha in memory
};

}  // namespace quorvel::videoaddon
