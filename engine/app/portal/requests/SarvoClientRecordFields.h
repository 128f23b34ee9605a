// Fields of the host's and the request threads' fixed records: little-endian
// words and bounded texts at byte offsets, the same on any word size, and a
// wipe the compiler keeps for copies of secrets.
#ifndef SARVO_CLIENT_RECORD_FIELDS_H
#define SARVO_CLIENT_RECORD_FIELDS_H

#include <stddef.h>
#include <string.h>

#include "ZelTypes.h"

namespace sarvo_record {

inline ZelUint32 ReadWord(const unsigned char *base, size_t offset)
{
    return (ZelUint32)base[offset] | (ZelUint32)base[offset + 1] << 8 | (ZelUint32)base[offset + 2] << 16 |
           (ZelUint32)base[offset + 3] << 24;
}

inline void PutWord(void *base, size_t offset, ZelUint32 value)
{
    unsigned char *p = static_cast<unsigned char *>(base) + offset;
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(value >> (8 * i));
}

// A text field of width bytes: at most size - 1 characters, terminated.
inline void ReadText(const unsigned char *base, size_t offset, size_t width, char *out, size_t size)
{
    size_t n = 0;
    while (n < width && n + 1 < size && base[offset + n] != 0)
        n++;
    memcpy(out, base + offset, n);
    out[n] = '\0';
}

inline void Wipe(void *data, size_t size)
{
    volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
    while (size-- > 0)
        *p++ = 0;
}

}  // namespace sarvo_record

#endif  // SARVO_CLIENT_RECORD_FIELDS_H
