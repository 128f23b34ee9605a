// The compressed text record of a received drawing message:
//   byte 0      not read
//   byte 1      flags; bit 0 set: the payload is zlib-compressed
//   bytes 2-5   32-bit little-endian length of the uncompressed payload
//   bytes 6-    payload: UTF-16LE text when compressed, else an 8-bit text
//               (the ANSI code page) ending at a zero byte or the block's end
//
// The record arrives from another endpoint, so its stated length is not
// trusted: a length over kMaxInflatedBytes or over kMaxInflateRatio times the
// payload gives an empty text without allocating it, and a payload that does
// not inflate completely gives an empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr uint64_t kMaxInflatedBytes = 16u * 1024 * 1024;
inline constexpr uint64_t kMaxInflateRatio = 1024;

std::u16string DecodeMessageText(std::span<const uint8_t> block);

// The name the canvas's message reader knows the decoder by.
inline std::u16string ReadCompressedTextRecord(std::span<const uint8_t> block) { return DecodeMessageText(block); }
