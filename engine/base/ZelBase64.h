// Base64 (RFC 4648 section 4: the standard alphabet, "=" padding, no line
// breaks), for binary values in XML bindings and proxy authentication
// tokens. No state; safe from any thread.
#ifndef ZEL_BASE64_H
#define ZEL_BASE64_H

#include "ZelTypes.h"

// The bytes ZelBase64Encode writes for length input bytes, terminator included.
#define ZEL_BASE64_ENCODED_SIZE(length) ((((ZelUint64)(length) + 2) / 3) * 4 + 1)

// Encodes length bytes into output (ZEL_BASE64_ENCODED_SIZE(length) bytes)
// and terminates it.
void ZelBase64Encode(const void *bytes, ZelUint32 length, char *output);

// Decodes a terminated text into output, which must hold 3 bytes for every 4
// characters. True on success, with the number of bytes in *length (when not
// null). False on any character outside the alphabet (whitespace included),
// padding in the first two places of a group, padding before the end of the
// text, or a text that ends inside a group; the bytes written so far stay.
ZelBool ZelBase64Decode(const char *text, void *output, ZelUint32 *length);

#endif  // ZEL_BASE64_H
