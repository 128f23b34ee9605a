// What the add-on's tests share: frame blocks as the engine sends them, the
// planes' fixed pattern, capture of the add-on's log lines, and waiting on a
// condition with a deadline that only guards against a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libcps/Log.h"

namespace quorvel::videoaddon::testing {

inline void Put32(std::vector<uint8_t>& block, size_t at, uint32_t value) {
  for (int b = 0; b < 4; ++b) block[at + b] = static_cast<uint8_t>(value >> (8 * b));
}

inline void PutText(std::vector<uint8_t>& block, size_t at, const std::string& text) {
  std::memcpy(block.data() + at, text.data(), text.size());
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// I420 planes of width x height in smooth ramps over the video range;
// `salt` shifts the luma.
// The chroma planes are (w + 1) / 2 x (h + 1) / 2, as ffmpeg's yuv420p has
// them for odd sizes too.
inline size_t PlanesSize(int32_t w, int32_t h) {
  const size_t cw = (static_cast<size_t>(w) + 1) / 2, ch = (static_cast<size_t>(h) + 1) / 2;
  return static_cast<size_t>(w) * static_cast<size_t>(h) + 2 * cw * ch;
}

inline std::vector<uint8_t> Planes(int32_t w, int32_t h, uint32_t salt) {
  std::vector<uint8_t> planes(PlanesSize(w, h));
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) planes[static_cast<size_t>(r) * w + c] =
          static_cast<uint8_t>(16 + c * 150 / w + r * 39 / h + salt % 30);
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint8_t* u = planes.data() + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int32_t r = 0; r < ch; ++r) {
    for (int32_t c = 0; c < cw; ++c) {
      u[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(16 + c * 224 / cw);
      v[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(16 + r * 224 / ch);
    }
  }
  return planes;
}

struct FrameShape {
  std::string uri;
  int32_t width = 0;
  int32_t height = 0;
  int32_t kind = 0;
  const char* format = "I420";
  int64_t count = -1;  // -1: the planes' size
  uint32_t salt = 0;
  int64_t planeBytes = -1;  // -1: the planes' size
};

inline std::vector<uint8_t> FrameBlock(const FrameShape& f) {
  const size_t full = f.width > 0 && f.height > 0 ? PlanesSize(f.width, f.height) : 0;
  const size_t planes = f.planeBytes >= 0 ? static_cast<size_t>(f.planeBytes) : full;
  std::vector<uint8_t> block(292 + planes, 0);
  std::memcpy(block.data(), f.uri.data(), std::min<size_t>(f.uri.size(), 292));
  Put32(block, 260, static_cast<uint32_t>(f.kind));
  Put32(block, 276, static_cast<uint32_t>(f.width));
  Put32(block, 280, static_cast<uint32_t>(f.height));
  std::memcpy(block.data() + 284, f.format, 4);
  Put32(block, 288, static_cast<uint32_t>(f.count >= 0 ? f.count : static_cast<int64_t>(full)));
  if (planes == full && full > 0) {
    std::vector<uint8_t> p = Planes(f.width, f.height, f.salt);
    std::memcpy(block.data() + 292, p.data(), p.size());
  }
  return block;
}

// Collects the add-on's log lines while it lives, then restores the hook.
class LogCapture {
 public:
  LogCapture() : saved_(CpS::LogHook) {
    Current() = this;
    CpS::LogHook = [](const char* text, size_t length, const char*, const char*, int, int) {
      std::lock_guard<std::mutex> lock(Current()->lock_);
      Current()->lines_.emplace_back(text, length);
    };
  }
  ~LogCapture() {
    CpS::LogHook = saved_;
    Current() = nullptr;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
  }
  size_t Count(const std::string& fragment) {
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(fragment) != std::string::npos;
    return n;
  }

 private:
  static LogCapture*& Current() {
    static LogCapture* current = nullptr;
    return current;
  }
  CpS::LogHookFn saved_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// True once `done` holds; false after `seconds` (a hang guard, not a pace).
inline bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace quorvel::videoaddon::testing
