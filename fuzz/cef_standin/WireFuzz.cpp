// Frames from the other end of the renderer link: cut into payloads, then
// every field shape the commands use is read until the reader refuses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cefstandin::wire;
  FrameBuffer buffer;
  buffer.Append(reinterpret_cast<const char*>(data), size);
  std::string payload;
  bool bad = false;
  std::string raw(reinterpret_cast<const char*>(data), size);
  for (int pass = 0; pass < 2; ++pass) {
    const std::string& input = pass == 0 ? raw : payload;
    if (pass == 1 && !buffer.Next(payload, bad)) break;
    Reader r(pass == 0 ? std::string_view(raw) : std::string_view(payload));
    uint8_t cmd;
    if (!r.U8(cmd)) continue;
    int32_t i32;
    int64_t i64;
    CefString s;
    CefRefPtr<CefListValue> list;
    CefRefPtr<CefValue> value;
    switch (cmd % 4) {
      case 0: r.I32(i32) && r.I64(i64) && r.Str(s) && r.List(list); break;
      case 1: r.I32(i32) && r.Str(s) && r.List(list); break;
      case 2: r.I32(i32) && r.U8(cmd) && r.Value(value) && r.Str(s); break;
      default: while (r.Value(value)) {} break;
    }
    if (list) {
      Writer w(kSent);
      w.List(list);
      // What was read writes back to the same bytes (NaN payloads included).
      std::string framed = w.Frame().substr(5);
      Reader again(framed);
      CefRefPtr<CefListValue> back;
      if (!again.List(back)) __builtin_trap();
      Writer w2(kSent);
      w2.List(back);
      if (w2.Frame() != w.Frame()) __builtin_trap();
    }
    (void)input;
  }
  return 0;
}
