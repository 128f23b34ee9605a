// The decoder's entropy readers' view of the RBSP reader over one residual
// block: the position in a register and the next bits in a window, so that
// the bins or codewords of a block chain through shifts instead of a
// bounded load each.
#ifndef ZEL_H264_DECODER_BITS_H
#define ZEL_H264_DECODER_BITS_H

#include <string.h>

#include "ZelH264BitReader.h"
#include "ZelH264Nal.h"
#include "ZelTypes.h"

// Under AddressSanitizer the compiler leaves the window's steps out of line,
// which keeps the window's fields in memory, each use a checked load; there
// they are forced inline so that the fields stay in registers. Elsewhere
// the compiler's own choice is the faster one.
#if !defined(ZEL_H264_BITS_INLINE) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_H264_BITS_INLINE __attribute__((always_inline))
#endif
#endif
#if !defined(ZEL_H264_BITS_INLINE) && defined(__SANITIZE_ADDRESS__)
#define ZEL_H264_BITS_INLINE __attribute__((always_inline))
#endif
#ifndef ZEL_H264_BITS_INLINE
#define ZEL_H264_BITS_INLINE
#endif

// The reader's position held in a register across one residual block, with
// the next bits from it in a 64-bit window (at least 32 of them valid, most
// significant first), reloaded only when a skip leaves fewer: the
// codewords of a block chain through the window's shifts, not through a
// load each. The reader's three position fields are written back once when
// the block ends (by the destructor, on every return). Reads are the
// reader's: bytes at or past the length read as 0.
struct ZelH264BlockBits
{
    ZelH264BitReader *reader;
    const ZelUint8 *data;
    ZelUint32 length;
    ZelUint32 pos;
    ZelUint64 window;
    ZelUint32 valid;

    ZEL_H264_BITS_INLINE explicit ZelH264BlockBits(ZelH264BitReader *r) : reader(r), data(r->data), length(r->length), pos(r->bitPosition)
    {
        Load();
    }
    ZEL_H264_BITS_INLINE ~ZelH264BlockBits() { ZelH264BitReaderSetPosition(reader, pos); }
    ZelH264BlockBits(const ZelH264BlockBits &) = delete;
    ZelH264BlockBits &operator=(const ZelH264BlockBits &) = delete;

    // The eight bytes from the byte of bit position at, most significant
    // first, shifted to start at that bit. Kept apart from the window so
    // that the window's fields can stay in registers around the call.
    static ZelUint64 WindowAt(const ZelUint8 *data, ZelUint32 length, ZelUint32 at)
    {
        const ZelUint32 byte = at >> 3;
        ZelUint64 eight;
        if ((ZelUint64)byte + 8 <= length)
        {
            memcpy(&eight, data + byte, sizeof eight);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            eight = __builtin_bswap64(eight);
#endif
        }
        else
        {
            eight = 0;
            for (ZelUint32 i = 0; i < 8; i++)
            {
                const ZelUint64 index = (ZelUint64)byte + i;
                eight = (eight << 8) | (index < length ? data[index] : 0u);
            }
        }
        return eight << (at & 7);
    }
    ZEL_H264_BITS_INLINE void Load()
    {
        window = WindowAt(data, length, pos);
        valid = 64 - (pos & 7);
    }
    // The next 32 bits, first bit most significant.
    ZEL_H264_BITS_INLINE ZelUint32 Peek32() const { return (ZelUint32)(window >> 32); }
    ZEL_H264_BITS_INLINE ZelUint32 Peek(ZelUint32 n) const
    {
        return (ZelUint32)(window >> (64 - n));  // n 1..32
    }
    ZEL_H264_BITS_INLINE void Skip(ZelUint32 n)  // n 0..32
    {
        pos += n;
        window <<= n;
        valid -= n;
        if (valid < 32)
            Load();
    }
    ZEL_H264_BITS_INLINE ZelUint32 Read(ZelUint32 n)
    {
        const ZelUint32 v = Peek(n);
        Skip(n);
        return v;
    }
};

#endif  // ZEL_H264_DECODER_BITS_H
