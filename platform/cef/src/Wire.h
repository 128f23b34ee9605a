// The framing and encoding of the link between the renderer runtime and the
// browser-process stand-in (cef-host): a Unix stream socket carrying frames
// of a 32-bit little-endian length and a payload; a payload is a command
// byte and its fields. Integers are little-endian; texts are UTF-16 code
// units (count, then units) so every script string crosses unchanged; values
// are a type byte and their content. Nothing depends on word size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cef/Values.h"

namespace cefstandin::wire {

// Commands, browser process to renderer.
enum Command : uint8_t {
  kCreateBrowser = 1,  // i32 browser, i64 main frame, str url, str page script
  kCreateFrame = 2,    // i32 browser, i64 frame, str url, str name, str page script
  kMessage = 3,        // i32 browser, str name, list args
  kEval = 4,           // i32 browser, i64 frame (0: main), i32 request, str code
  kReload = 5,         // i32 browser, i64 frame (0: main), str page script
  kCloseBrowser = 6,   // i32 browser
  kQuit = 7,
  // Renderer to browser process.
  kHello = 100,      // str process type, u8 has render handler, u32 n, n x (str name, u8 flags)
  kSent = 101,       // i32 browser, i64 frame, str name, list args
  kConsole = 102,    // i32 browser, i64 frame, str level, str text
  kLoaded = 103,     // i32 browser, i64 frame
  kEvalResult = 104, // i32 request, u8 ok, value result, str exception
  kDelivered = 105,  // i32 browser, str name, u8 handled
};

// Scheme flags in kHello.
enum SchemeFlag : uint8_t {
  kStandard = 1, kLocal = 2, kDisplayIsolated = 4, kSecure = 8, kCorsEnabled = 16, kCspBypassing = 32,
};

constexpr uint32_t kMaxFrame = 64u << 20;
// Values nested this deep or deeper are written as null (the cut), and a
// reader takes nothing but null there.
constexpr int kMaxDepth = 64;

class Writer {
 public:
  explicit Writer(uint8_t command) { U8(command); }
  void U8(uint8_t v) { buf_ += static_cast<char>(v); }
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v);
  void F64(double v);
  void Str(const CefString& s);
  void Value(CefRefPtr<CefValue> v, int depth = 0);
  void List(CefRefPtr<CefListValue> l, int depth = 0);
  void Dict(CefRefPtr<CefDictionaryValue> d, int depth = 0);
  // The frame: length prefix and payload.
  std::string Frame() const;

 private:
  std::string buf_;
};

// Reads a payload; every getter returns false (and the reader stays failed)
// on truncated or malformed input.
class Reader {
 public:
  explicit Reader(std::string_view payload) : data_(payload) {}
  bool U8(uint8_t& v);
  bool U32(uint32_t& v);
  bool I32(int32_t& v);
  bool I64(int64_t& v);
  bool F64(double& v);
  bool Str(CefString& s);
  bool Value(CefRefPtr<CefValue>& v, int depth = 0);
  bool List(CefRefPtr<CefListValue>& l, int depth = 0);
  bool Dict(CefRefPtr<CefDictionaryValue>& d, int depth = 0);
  bool AtEnd() const { return ok_ && pos_ == data_.size(); }
  bool ok() const { return ok_; }

 private:
  bool Take(size_t n, const char*& p);
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Accumulates bytes from a stream and cuts frames.
class FrameBuffer {
 public:
  void Append(const char* data, size_t n) { buf_.append(data, n); }
  // Next whole payload, if any. Sets `bad` on an oversized length.
  bool Next(std::string& payload, bool& bad);

 private:
  std::string buf_;
};

// Writes the whole frame to a blocking descriptor; false on error.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace cefstandin::wire
