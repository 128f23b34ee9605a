// The drawing engine's Base64 coder: the RFC 4648 alphabet with '=' padding,
// and a line-break rule of its own (see Encode). Operation records carry raw
// integer arrays as element text in this form.
//
// Decoding never trusts the text: the output is sized from the text itself
// (at most 3 bytes per group of four characters), characters outside the
// alphabet count as 0, and a text cut inside a group yields what its
// characters hold without reading past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CBase64 {
 public:
  virtual ~CBase64() = default;

  // Encodes `count` bytes into `out` (replacing it). After each full group of
  // three bytes the group's four characters are added to a running line count;
  // once the count exceeds lineLength - 4, "\r\n" follows and the count
  // restarts. The final padded group is never followed by a break. Returns the
  // number of characters written.
  size_t Encode(const void* bytes, size_t count, int lineLength, std::string& out) const;

  // Decodes up to the end of the view or its first NUL. CR and LF between
  // groups are skipped; '=' in a group's third place ends it after one byte,
  // in its fourth after two.
  std::vector<uint8_t> Decode(std::string_view text) const;

  // The same over wide text (the drawing engine's strings). Characters beyond
  // 7 bits are outside the alphabet and count as 0.
  size_t EncodeToText(const void* bytes, size_t count, int lineLength, std::u16string& out) const;
  std::vector<uint8_t> DecodeText(std::u16string_view text) const;
};

// The name the canvas's notification reader knows the coder by.
using Base64IntArrayCodec = CBase64;
