// Character conversion between UTF-8 and UTF-16 at the operating-system
// boundary. No state; safe from any thread.
//
// Both directions agree: a surrogate pair becomes one four-byte UTF-8
// sequence and back, so text outside the Basic Multilingual Plane survives a
// round trip. Malformed input is refused rather than guessed at: overlong
// UTF-8 forms, UTF-8-encoded surrogates, stray continuation bytes and
// truncated sequences make the UTF-8 side fail; a lone surrogate on the
// UTF-16 side is written as U+FFFD.
#ifndef ZEL_UTF_H
#define ZEL_UTF_H

#include "ZelTypes.h"

typedef char16_t ZelUtf16Unit;

// The replacement character written for a UTF-16 unit that cannot be encoded.
#define ZEL_UTF_REPLACEMENT ((ZelUtf16Unit)0xFFFD)

// Encodes zero-terminated UTF-16 into destination, which must hold 3 bytes
// per unit plus the terminator. Returns the bytes written before the
// terminator.
ZelUint32 ZelUtf16ToUtf8(const ZelUtf16Unit *source, char *destination);

// Decodes terminated UTF-8 into destination, which must hold one unit per
// source byte plus the terminator. On success writes the zero unit, stores
// the number of units before it in *count (when count is not null) and
// returns ZEL_TRUE. Malformed input returns ZEL_FALSE; the units decoded
// before it stay in destination, unterminated.
ZelBool ZelUtf8ToUtf16(const char *text, ZelUtf16Unit *destination, ZelUint32 *count);

// Decodes the one character at *cursor into *unit and advances the cursor.
// ZEL_FALSE, with the cursor unchanged, for malformed input and for
// characters outside the Basic Multilingual Plane (they need two units).
ZelBool ZelUtf8DecodeChar(const char **cursor, ZelUtf16Unit *unit);

// Narrowing copy of at most size - 1 units, always terminated when size > 0;
// a unit above 0x7F is written as '?'. Returns the bytes written before the
// terminator.
ZelUint32 ZelUtf16ToAscii(char *destination, const ZelUtf16Unit *source, ZelUint32 size);

#endif  // ZEL_UTF_H
