#include "ZelUlpFecRtp.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "ZelLog.h"
#include "ZelProcessor.h"
#include "ZelRtpMedia.h"
#include "ZelVectorImpl.h"

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define ZEL_MEM_XOR_HAVE_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZEL_MEM_XOR_HAVE_WIDE 1
#endif

void ZelMemXorPlain(void *destination, const void *source, ZelUint32 length)
{
    ZelUint8 *d = (ZelUint8 *)destination;
    const ZelUint8 *s = (const ZelUint8 *)source;
    for (ZelUint32 i = 0; i < length; ++i)
        d[i] ^= s[i];
}

#if ZEL_MEM_XOR_HAVE_SSE2
// Under 16 bytes, without a loop: two words of the largest size that fits,
// one from each end. Both are read before either is written, so where they
// overlap they carry the same result and the second store changes nothing.
// (A copy's overlapping tail works the same way; XOR is not idempotent, so
// the reads must come first.)
static inline void ZelMemXorShort_(ZelUint8 *d, const ZelUint8 *s, ZelUint32 length)
{
    if (length >= 8)
    {
        ZelUint64 a, b, c, e;
        memcpy(&a, d, 8);
        memcpy(&b, s, 8);
        memcpy(&c, d + length - 8, 8);
        memcpy(&e, s + length - 8, 8);
        a ^= b;
        c ^= e;
        memcpy(d, &a, 8);
        memcpy(d + length - 8, &c, 8);
    }
    else if (length >= 4)
    {
        ZelUint32 a, b, c, e;
        memcpy(&a, d, 4);
        memcpy(&b, s, 4);
        memcpy(&c, d + length - 4, 4);
        memcpy(&e, s + length - 4, 4);
        a ^= b;
        c ^= e;
        memcpy(d, &a, 4);
        memcpy(d + length - 4, &c, 4);
    }
    else if (length != 0)
    {
        // 1 to 3 bytes: the first, the middle one and the last (some the same).
        ZelUint8 a = (ZelUint8)(d[0] ^ s[0]);
        ZelUint8 b = (ZelUint8)(d[length >> 1] ^ s[length >> 1]);
        ZelUint8 c = (ZelUint8)(d[length - 1] ^ s[length - 1]);
        d[0] = a;
        d[length >> 1] = b;
        d[length - 1] = c;
    }
}

// 16 to 64 bytes without a loop: up to four vectors, two from each end, all
// read before any is written (where they overlap they carry the same result).
// A short audio payload or a header's extension is done in a dozen
// instructions, without the loop's set-up and exit branches.
__attribute__((target("sse2"))) static inline void ZelMemXorUpTo64Sse2_(ZelUint8 *d, const ZelUint8 *s,
                                                                        ZelUint32 length)
{
    if (length <= 32)
    {
        __m128i a = _mm_xor_si128(_mm_loadu_si128((const __m128i *)d), _mm_loadu_si128((const __m128i *)s));
        __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(d + length - 16)),
                                  _mm_loadu_si128((const __m128i *)(s + length - 16)));
        _mm_storeu_si128((__m128i *)d, a);
        _mm_storeu_si128((__m128i *)(d + length - 16), b);
        return;
    }
    __m128i a = _mm_xor_si128(_mm_loadu_si128((const __m128i *)d), _mm_loadu_si128((const __m128i *)s));
    __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(d + 16)), _mm_loadu_si128((const __m128i *)(s + 16)));
    __m128i c = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(d + length - 32)),
                              _mm_loadu_si128((const __m128i *)(s + length - 32)));
    __m128i e = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(d + length - 16)),
                              _mm_loadu_si128((const __m128i *)(s + length - 16)));
    _mm_storeu_si128((__m128i *)d, a);
    _mm_storeu_si128((__m128i *)(d + 16), b);
    _mm_storeu_si128((__m128i *)(d + length - 32), c);
    _mm_storeu_si128((__m128i *)(d + length - 16), e);
}

// One vector of the aligned run: the destination at p (aligned), the source
// at q (anywhere).
__attribute__((target("sse2"))) static inline void ZelMemXorVectorSse2_(ZelUint8 *p, const ZelUint8 *q)
{
    _mm_store_si128((__m128i *)p,
                    _mm_xor_si128(_mm_load_si128((const __m128i *)p), _mm_loadu_si128((const __m128i *)q)));
}

// Past 64 bytes: the first and the last 16 bytes are computed from the
// original bytes before anything is stored and written after the loop, so
// neither the unaligned head nor the tail needs a byte loop or branches, and
// the loop in between runs on whole aligned vectors of the destination (the
// FEC packet being built). The source is a received or queued packet at any
// offset, so it is loaded unaligned. The loop's loads never read a byte that
// an earlier store of this call wrote, so no load waits on a store.
//
// In the first-level cache the loop is bound by the processor's memory
// operations: two loads and a store per 16 bytes, where a 16-byte copy needs
// a load and a store, so it cannot come closer than 1.5 times such a copy's
// time. Each vector is stored as soon as it is computed, not four loads ahead
// of four stores, so stores leave the queue while the next loads issue (about
// 7 to 10 per cent faster on 500 to 1500 bytes than the grouped order).
__attribute__((target("sse2"))) void ZelMemXorSse2(void *destination, const void *source, ZelUint32 length)
{
    ZelUint8 *d = (ZelUint8 *)destination;
    const ZelUint8 *s = (const ZelUint8 *)source;
    if (length < 16)
    {
        ZelMemXorShort_(d, s, length);
        return;
    }
    if (length <= 64)
    {
        ZelMemXorUpTo64Sse2_(d, s, length);
        return;
    }
    __m128i first = _mm_xor_si128(_mm_loadu_si128((const __m128i *)d), _mm_loadu_si128((const __m128i *)s));
    __m128i last = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(d + length - 16)),
                                 _mm_loadu_si128((const __m128i *)(s + length - 16)));
    // The loop starts at the first aligned address past d and stops with 1 to
    // 16 bytes to go: first and last cover the rest, and where the
    // destination is aligned neither repeats a vector of the loop.
    size_t head = 16u - ((uintptr_t)d & 15u);
    ZelUint8 *p = d + head;
    const ZelUint8 *q = s + head;
    size_t body = (length - head - 1u) & ~(size_t)15u;
    size_t body64 = body & ~(size_t)63u;
    size_t i = 0;
    for (; i != body64; i += 64)
    {
        ZelMemXorVectorSse2_(p + i, q + i);
        ZelMemXorVectorSse2_(p + i + 16, q + i + 16);
        ZelMemXorVectorSse2_(p + i + 32, q + i + 32);
        ZelMemXorVectorSse2_(p + i + 48, q + i + 48);
    }
    for (; i != body; i += 16)
        ZelMemXorVectorSse2_(p + i, q + i);
    _mm_storeu_si128((__m128i *)d, first);
    _mm_storeu_si128((__m128i *)(d + length - 16), last);
}
#else
void ZelMemXorSse2(void *destination, const void *source, ZelUint32 length)
{
    ZelMemXorPlain(destination, source, length);
}
#endif

#if ZEL_MEM_XOR_HAVE_WIDE
// What is left after the wide loops: 32 bytes at a time, then 16, then the
// word-sized tail.
__attribute__((target("avx2"))) static inline void ZelMemXorTailAvx2_(ZelUint8 *d, const ZelUint8 *s,
                                                                      ZelUint32 length)
{
    while (length >= 32)
    {
        __m256i a = _mm256_loadu_si256((const __m256i *)d);
        _mm256_storeu_si256((__m256i *)d, _mm256_xor_si256(a, _mm256_loadu_si256((const __m256i *)s)));
        d += 32;
        s += 32;
        length -= 32;
    }
    if (length >= 16)
    {
        __m128i a = _mm_loadu_si128((const __m128i *)d);
        _mm_storeu_si128((__m128i *)d, _mm_xor_si128(a, _mm_loadu_si128((const __m128i *)s)));
        d += 16;
        s += 16;
        length -= 16;
    }
    ZelMemXorShort_(d, s, length);
}

// Unaligned loads and stores throughout: since AVX they cost the same as
// aligned ones unless they cross a cache line, so only long runs align the
// destination first (a 64 KiB run would otherwise split every other store).
__attribute__((target("avx2"))) void ZelMemXorAvx2(void *destination, const void *source, ZelUint32 length)
{
    ZelUint8 *d = (ZelUint8 *)destination;
    const ZelUint8 *s = (const ZelUint8 *)source;
    if (length >= 512)
    {
        ZelUint32 head = (ZelUint32)(-(uintptr_t)d & 31u);
        if (head & 16)
        {
            __m128i a = _mm_loadu_si128((const __m128i *)d);
            _mm_storeu_si128((__m128i *)d, _mm_xor_si128(a, _mm_loadu_si128((const __m128i *)s)));
        }
        ZelMemXorShort_(d + (head & 16), s + (head & 16), head & 15);
        d += head;
        s += head;
        length -= head;
    }
    while (length >= 128)
    {
        __m256i a0 = _mm256_loadu_si256((const __m256i *)d);
        __m256i a1 = _mm256_loadu_si256((const __m256i *)(d + 32));
        __m256i a2 = _mm256_loadu_si256((const __m256i *)(d + 64));
        __m256i a3 = _mm256_loadu_si256((const __m256i *)(d + 96));
        a0 = _mm256_xor_si256(a0, _mm256_loadu_si256((const __m256i *)s));
        a1 = _mm256_xor_si256(a1, _mm256_loadu_si256((const __m256i *)(s + 32)));
        a2 = _mm256_xor_si256(a2, _mm256_loadu_si256((const __m256i *)(s + 64)));
        a3 = _mm256_xor_si256(a3, _mm256_loadu_si256((const __m256i *)(s + 96)));
        _mm256_storeu_si256((__m256i *)d, a0);
        _mm256_storeu_si256((__m256i *)(d + 32), a1);
        _mm256_storeu_si256((__m256i *)(d + 64), a2);
        _mm256_storeu_si256((__m256i *)(d + 96), a3);
        d += 128;
        s += 128;
        length -= 128;
    }
    ZelMemXorTailAvx2_(d, s, length);
}

// The byte masks of AVX-512BW take the unaligned head of a long run in one
// operation: masked-off bytes are neither loaded nor stored.
__attribute__((target("avx512f,avx512bw"))) static inline void ZelMemXorMasked_(ZelUint8 *d, const ZelUint8 *s,
                                                                                   ZelUint32 length)
{
    __mmask64 m = (__mmask64)((1ull << length) - 1u);
    __m512i a = _mm512_maskz_loadu_epi8(m, d);
    _mm512_mask_storeu_epi8(d, m, _mm512_xor_si512(a, _mm512_maskz_loadu_epi8(m, s)));
}

__attribute__((target("avx512f,avx512bw"))) void ZelMemXorAvx512(void *destination, const void *source,
                                                                  ZelUint32 length)
{
    ZelUint8 *d = (ZelUint8 *)destination;
    const ZelUint8 *s = (const ZelUint8 *)source;
    if (length >= 1024)
    {
        ZelUint32 head = (ZelUint32)(-(uintptr_t)d & 63u);
        ZelMemXorMasked_(d, s, head);
        d += head;
        s += head;
        length -= head;
    }
    while (length >= 256)
    {
        __m512i a0 = _mm512_loadu_si512(d);
        __m512i a1 = _mm512_loadu_si512(d + 64);
        __m512i a2 = _mm512_loadu_si512(d + 128);
        __m512i a3 = _mm512_loadu_si512(d + 192);
        a0 = _mm512_xor_si512(a0, _mm512_loadu_si512(s));
        a1 = _mm512_xor_si512(a1, _mm512_loadu_si512(s + 64));
        a2 = _mm512_xor_si512(a2, _mm512_loadu_si512(s + 128));
        a3 = _mm512_xor_si512(a3, _mm512_loadu_si512(s + 192));
        _mm512_storeu_si512(d, a0);
        _mm512_storeu_si512(d + 64, a1);
        _mm512_storeu_si512(d + 128, a2);
        _mm512_storeu_si512(d + 192, a3);
        d += 256;
        s += 256;
        length -= 256;
    }
    while (length >= 64)
    {
        __m512i a = _mm512_loadu_si512(d);
        _mm512_storeu_si512(d, _mm512_xor_si512(a, _mm512_loadu_si512(s)));
        d += 64;
        s += 64;
        length -= 64;
    }
    // The tail in halving steps: a byte-masked store is slow on some
    // processors, and a packet's tail comes with every call.
    ZelMemXorTailAvx2_(d, s, length);
}
#else
void ZelMemXorAvx2(void *destination, const void *source, ZelUint32 length)
{
    ZelMemXorPlain(destination, source, length);
}

void ZelMemXorAvx512(void *destination, const void *source, ZelUint32 length)
{
    ZelMemXorPlain(destination, source, length);
}
#endif

static std::atomic<ZelMemXorFunc> s_memXor{ZelMemXorPlain};

void ZelMemXorInitialize(ZelUint32 featureMask)
{
    ZelMemXorFunc f = ZelMemXorPlain;
#if ZEL_MEM_XOR_HAVE_SSE2
    if ((featureMask & ZEL_MEM_XOR_FEATURE_SSE2) != 0 && ZelProcessorHasSse2())
        f = ZelMemXorSse2;
#endif
#if ZEL_MEM_XOR_HAVE_WIDE
    if ((featureMask & ZEL_MEM_XOR_FEATURE_AVX2) != 0 && ZelProcessorHasAvx2())
        f = ZelMemXorAvx2;
    if ((featureMask & ZEL_MEM_XOR_FEATURE_AVX512) != 0 && ZelProcessorHasAvx512Bw())
        f = ZelMemXorAvx512;
#endif
    s_memXor.store(f, std::memory_order_release);
}

ZelMemXorFunc ZelMemXorGetFunction(void)
{
    return s_memXor.load(std::memory_order_acquire);
}

void ZelMemXor(void *destination, const void *source, ZelUint32 length)
{
    s_memXor.load(std::memory_order_acquire)(destination, source, length);
}

// ULP FEC packet ---------------------------------------------------------------

ZelUlpFecPacket *ZelUlpFecPacketConstruct(ZelUlpFecPacket *packet, ZelAllocator *allocator)
{
    packet->snBase = 0;
    packet->mask = 0;
    packet->pRecovery = 0;
    packet->xRecovery = 0;
    packet->ccRecovery = 0;
    packet->mRecovery = 0;
    packet->ptRecovery = 0;
    packet->tsRecovery = 0;
    packet->lengthRecovery = 0;
    ZelDataBufferConstruct(&packet->payload, 0, allocator);
    packet->allocator = allocator;
    return packet;
}

void ZelUlpFecPacketDestruct(ZelUlpFecPacket *packet)
{
    ZelDataBufferDestruct(&packet->payload);
}

static ZelUint32 ZelUlpFecMaskBit(ZelUint32 offset)
{
    return ZEL_ULP_FEC_MAX_PROTECTED - 1u - offset;
}

// Offsets of the first and last set bits; the mask must not be empty.
static ZelUint32 ZelUlpFecFirstOffset(ZelUint64 mask)
{
    return ZelUlpFecMaskBit((ZelUint32)(63 - __builtin_clzll(mask)));
}

static ZelUint32 ZelUlpFecLastOffset(ZelUint64 mask)
{
    return ZelUlpFecMaskBit((ZelUint32)__builtin_ctzll(mask));
}

// Offsets 16..47 live in the low 32 bits; only they need the long mask.
static ZelBool ZelUlpFecNeedsLongMask(const ZelUlpFecPacket *packet)
{
    return (packet->mask & 0xFFFFFFFFull) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelUlpFecPacket *ZelUlpFecPacketConstructFromPayload(ZelUlpFecPacket *packet, const ZelDataBuffer *payload)
{
    ZelAllocator *allocator = payload->block != NULL ? payload->block->allocator : ZelAllocatorGetDefault();
    ZelUint32 size = payload->length;
    if (size < ZEL_ULP_FEC_SHORT_HEADER_LENGTH)
        return NULL;
    const ZelUint8 *p = payload->data;
    ZelUint8 first = ZelRtpReadUint8(&p);
    ZelBool longMask = (first & 0x40u) != 0 ? ZEL_TRUE : ZEL_FALSE;
    ZelUint8 second = ZelRtpReadUint8(&p);
    ZelUint16 snBase = ZelRtpReadUint16(&p);
    ZelUint32 tsRecovery = ZelRtpReadUint32(&p);
    ZelUint16 lengthRecovery = ZelRtpReadUint16(&p);
    ZelUint16 protectionLength = ZelRtpReadUint16(&p);
    ZelUint32 maskLength = longMask ? 6u : 2u;
    if (size - 12u < maskLength + protectionLength)
        return NULL;
    ZelUint64 mask;
    if (longMask)
        mask = ((ZelUint64)ZelRtpReadUint16(&p) << 32) | ZelRtpReadUint32(&p);
    else
        mask = (ZelUint64)ZelRtpReadUint16(&p) << 32;
    ZelUlpFecPacketConstruct(packet, allocator);
    if (ZelDataBufferAssignSubBuffer(&packet->payload, payload, 12u + maskLength, protectionLength) == NULL)
    {
        ZelUlpFecPacketDestruct(packet);
        return NULL;
    }
    packet->snBase = snBase;
    packet->mask = mask;
    packet->pRecovery = (first >> 5) & 1u;
    packet->xRecovery = (first >> 4) & 1u;
    packet->ccRecovery = first & 0x0Fu;
    packet->mRecovery = second >> 7;
    packet->ptRecovery = second & 0x7Fu;
    packet->tsRecovery = tsRecovery;
    packet->lengthRecovery = lengthRecovery;
    size_t extra = size - 12u - maskLength - protectionLength;
    if (extra != 0)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelFecLogCategory,
                       "Ignoring FEC layers 1+ (%zu extra bytes) in ULP FEC packet", extra);
    return packet;
}

ZelUint32 ZelUlpFecPacketGetLength(const ZelUlpFecPacket *packet)
{
    return packet->payload.length +
           (ZelUlpFecNeedsLongMask(packet) ? ZEL_ULP_FEC_LONG_HEADER_LENGTH : ZEL_ULP_FEC_SHORT_HEADER_LENGTH);
}

ZelBool ZelUlpFecPacketWrite(const ZelUlpFecPacket *packet, ZelDataBuffer *out, ZelAllocator *allocator)
{
    ZelUint32 payloadLength = packet->payload.length;
    if (payloadLength > 0xFFFFu)
        return ZEL_FALSE;
    ZelBool longMask = ZelUlpFecNeedsLongMask(packet);
    ZelUint32 length = ZelUlpFecPacketGetLength(packet);
    if (!ZelDataBufferReserveNoCopy(out, length, allocator))
        return ZEL_FALSE;
    ZelUint8 *p = out->data;
    ZelRtpWriteUint8(&p, (ZelUint8)((longMask ? 0x40u : 0u) | ((packet->pRecovery & 1u) << 5) |
                                    ((packet->xRecovery & 1u) << 4) | (packet->ccRecovery & 0x0Fu)));
    ZelRtpWriteUint8(&p, (ZelUint8)(((packet->mRecovery & 1u) << 7) | (packet->ptRecovery & 0x7Fu)));
    ZelRtpWriteUint16(&p, packet->snBase);
    ZelRtpWriteUint32(&p, packet->tsRecovery);
    ZelRtpWriteUint16(&p, packet->lengthRecovery);
    ZelRtpWriteUint16(&p, (ZelUint16)payloadLength);
    if (longMask)
    {
        ZelRtpWriteUint16(&p, (ZelUint16)(packet->mask >> 32));
        ZelRtpWriteUint32(&p, (ZelUint32)packet->mask);
    }
    else
    {
        ZelRtpWriteUint16(&p, (ZelUint16)(packet->mask >> 32));
    }
    if (payloadLength != 0)
        memcpy(p, packet->payload.data, payloadLength);
    out->length = length;
    out->bitPos = 0;
    return ZEL_TRUE;
}

// The offset of sequenceNumber from SN base, or -1 outside 0..47.
static ZelInt32 ZelUlpFecOffset(const ZelUlpFecPacket *packet, ZelUint16 sequenceNumber)
{
    ZelUint16 offset = (ZelUint16)(sequenceNumber - packet->snBase);
    return offset < ZEL_ULP_FEC_MAX_PROTECTED ? (ZelInt32)offset : -1;
}

ZelBool ZelUlpFecPacketProtects(const ZelUlpFecPacket *packet, ZelUint16 sequenceNumber)
{
    ZelInt32 offset = ZelUlpFecOffset(packet, sequenceNumber);
    if (offset < 0)
        return ZEL_FALSE;
    return (packet->mask >> ZelUlpFecMaskBit((ZelUint32)offset)) & 1u ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelUlpFecPacketIsRecoverable(const ZelUlpFecPacket *packet)
{
    return __builtin_popcountll(packet->mask) == 1 ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint16 ZelUlpFecPacketGetFirstSeq(const ZelUlpFecPacket *packet)
{
    if (packet->mask == 0)
        return packet->snBase;
    return (ZelUint16)(packet->snBase + ZelUlpFecFirstOffset(packet->mask));
}

ZelUint16 ZelUlpFecPacketGetLastSeq(const ZelUlpFecPacket *packet)
{
    if (packet->mask == 0)
        return packet->snBase;
    return (ZelUint16)(packet->snBase + ZelUlpFecLastOffset(packet->mask));
}

ZelBool ZelUlpFecPacketCanAdd(const ZelUlpFecPacket *packet, ZelUint16 sequenceNumber)
{
    if (packet->mask == 0)
        return ZEL_TRUE;
    ZelInt16 d = (ZelInt16)(ZelUint16)(sequenceNumber - packet->snBase);
    if (d < 0)
        return (ZelUint16)(ZelUlpFecPacketGetLastSeq(packet) - sequenceNumber) < ZEL_ULP_FEC_MAX_PROTECTED;
    if (d >= (ZelInt16)ZEL_ULP_FEC_MAX_PROTECTED)
        return (ZelUint16)(sequenceNumber - ZelUlpFecPacketGetFirstSeq(packet)) < ZEL_ULP_FEC_MAX_PROTECTED;
    return ZelUlpFecPacketProtects(packet, sequenceNumber) ? ZEL_FALSE : ZEL_TRUE;
}

// RFC 5109 section 7.3: everything after the fixed header as sent, the
// padding included.
static ZelUint32 ZelUlpFecProtectedLength(const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    return ZelRtpHeaderGetLength(header) + payload->length + header->paddingData.length - ZEL_RTP_FIXED_HEADER_LENGTH;
}

// XORs bytes into the FEC payload at *offset, as far as the payload reaches,
// and moves *offset on.
static void ZelUlpFecXorAt(ZelUlpFecPacket *packet, ZelUint32 *offset, const ZelUint8 *bytes, ZelUint32 count)
{
    ZelUint32 length = packet->payload.length;
    if (*offset < length && count != 0)
        ZelMemXor(packet->payload.data + *offset, bytes, count < length - *offset ? count : length - *offset);
    *offset += count;
}

// The XOR of RFC 5109 section 10 (level 0): the header's recovery fields, the
// header bytes after the fixed 12 (CSRCs and extension as on the wire), then
// the payload and the padding after it when a payload is given. The length
// recovery takes the protected length only with a payload; a header swap of
// equal lengths leaves it.
// The FEC payload must be the packet's own block.
static void ZelUlpFecXorIn(ZelUlpFecPacket *packet, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    if (payload != NULL)
        packet->lengthRecovery ^= (ZelUint16)ZelUlpFecProtectedLength(header, payload);
    packet->pRecovery ^= header->padding & 1u;
    packet->xRecovery ^= header->extension & 1u;
    packet->ccRecovery ^= (ZelUint8)(header->csrcCount & 0x0Fu);
    packet->mRecovery ^= header->marker & 1u;
    packet->ptRecovery ^= header->payloadType & 0x7Fu;
    packet->tsRecovery ^= header->timestamp;

    ZelUint32 offset = 0;
    for (ZelUint32 i = 0; i < header->csrcCount; ++i)
    {
        ZelUint8 word[4];
        ZelUint8 *w = word;
        ZelRtpWriteUint32(&w, header->csrcs[i]);
        ZelUlpFecXorAt(packet, &offset, word, 4);
    }
    if (header->extension)
    {
        ZelUint8 word[4];
        ZelUint8 *w = word;
        ZelRtpWriteUint16(&w, header->extensionProfile);
        ZelRtpWriteUint16(&w, (ZelUint16)(header->extensionData.length / 4u));
        ZelUlpFecXorAt(packet, &offset, word, 4);
        ZelUlpFecXorAt(packet, &offset, header->extensionData.data, header->extensionData.length);
    }
    if (payload != NULL)
    {
        ZelUlpFecXorAt(packet, &offset, payload->data, payload->length);
        ZelUlpFecXorAt(packet, &offset, header->paddingData.data, header->paddingData.length);
    }
}

ZelBool ZelUlpFecPacketAddMediaPacket(ZelUlpFecPacket *packet, const ZelRtpHeader *header,
                                      const ZelDataBuffer *payload)
{
    ZelUint16 seq = header->sequenceNumber;
    if (!ZelUlpFecPacketCanAdd(packet, seq))
        return ZEL_FALSE;
    ZelUint32 protectedLength = ZelUlpFecProtectedLength(header, payload);
    ZelUint32 current = packet->payload.length;
    if (!ZelDataBufferReserve(&packet->payload, current > protectedLength ? current : protectedLength,
                              packet->allocator))
        return ZEL_FALSE;

    if (packet->mask == 0)
    {
        packet->snBase = seq;
    }
    else
    {
        ZelInt16 d = (ZelInt16)(ZelUint16)(seq - packet->snBase);
        if (d < 0)
        {
            packet->mask >>= (ZelUint32)-d;
            packet->snBase = seq;
        }
        else if (d >= (ZelInt16)ZEL_ULP_FEC_MAX_PROTECTED)
        {
            ZelUint32 moved = ZelUlpFecFirstOffset(packet->mask);
            packet->mask = (packet->mask << moved) & ZEL_ULP_FEC_MASK_BITS;
            packet->snBase = (ZelUint16)(packet->snBase + moved);
        }
    }
    packet->mask |= 1ull << ZelUlpFecMaskBit((ZelUint32)ZelUlpFecOffset(packet, seq));
    if (packet->payload.length < protectedLength)
    {
        memset(packet->payload.data + packet->payload.length, 0, protectedLength - packet->payload.length);
        packet->payload.length = protectedLength;
    }
    ZelUlpFecXorIn(packet, header, payload);
    return ZEL_TRUE;
}

ZelBool ZelUlpFecPacketSubtractMediaPacket(ZelUlpFecPacket *packet, const ZelRtpHeader *header,
                                           const ZelDataBuffer *payload)
{
    if (packet->mask == 0 || !ZelUlpFecPacketProtects(packet, header->sequenceNumber))
        return ZEL_FALSE;
    // A parsed packet still shares the received datagram.
    if (!ZelDataBufferMakeUnique(&packet->payload))
        return ZEL_FALSE;
    packet->mask &= ~(1ull << ZelUlpFecMaskBit((ZelUint32)ZelUlpFecOffset(packet, header->sequenceNumber)));
    ZelUlpFecXorIn(packet, header, payload);
    return ZEL_TRUE;
}

ZelBool ZelUlpFecPacketReplaceMediaHeader(ZelUlpFecPacket *packet, const ZelRtpHeader *oldHeader,
                                          const ZelRtpHeader *newHeader)
{
    if (!ZelUlpFecPacketProtects(packet, oldHeader->sequenceNumber) ||
        newHeader->sequenceNumber != oldHeader->sequenceNumber ||
        ZelRtpHeaderGetLength(newHeader) != ZelRtpHeaderGetLength(oldHeader))
        return ZEL_FALSE;
    if (!ZelDataBufferMakeUnique(&packet->payload))
        return ZEL_FALSE;
    ZelUlpFecXorIn(packet, oldHeader, NULL);
    ZelUlpFecXorIn(packet, newHeader, NULL);
    return ZEL_TRUE;
}

ZelBool ZelUlpFecPacketRecover(const ZelUlpFecPacket *packet, ZelUint32 mediaSsrc, ZelRtpHeader *header,
                               ZelDataBuffer *payload)
{
    const ZelDataBuffer *fec = &packet->payload;
    if (!ZelUlpFecPacketIsRecoverable(packet) || packet->lengthRecovery > fec->length)
        return ZEL_FALSE;
    if (ZelRtpHeaderConstruct(header, packet->allocator) == NULL)
        return ZEL_FALSE;
    header->sequenceNumber = ZelUlpFecPacketGetFirstSeq(packet);
    header->padding = packet->pRecovery;
    header->extension = 0;
    header->marker = packet->mRecovery;
    header->payloadType = packet->ptRecovery;
    header->timestamp = packet->tsRecovery;
    header->ssrc = mediaSsrc;

    ZelUint32 offset = 0;
    if (packet->ccRecovery != 0 || packet->xRecovery != 0)
    {
        const ZelUint8 *p = fec->data;
        for (ZelUint32 i = 0; i < packet->ccRecovery; ++i)
        {
            if (fec->length - offset < 4u)
                goto fail;
            const ZelUint8 *w = p + offset;
            if (!ZelRtpHeaderAddCsrc(header, ZelRtpReadUint32(&w)))
                goto fail;
            offset += 4;
        }
        if (packet->xRecovery != 0)
        {
            if (fec->length - offset < 4u)
                goto fail;
            const ZelUint8 *w = p + offset;
            ZelUint16 profile = ZelRtpReadUint16(&w);
            ZelUint32 words = ZelRtpReadUint16(&w);
            offset += 4;
            if ((fec->length - offset) / 4u < words)
                goto fail;
            ZelDataBuffer data;
            ZelDataBufferConstruct(&data, 0, packet->allocator);
            ZelDataBufferAssignSubBuffer(&data, fec, offset, words * 4u);
            ZelBool set = ZelRtpHeaderSetExtension(header, profile, &data);
            ZelDataBufferDestruct(&data);
            if (!set)
                goto fail;
            offset += words * 4u;
        }
        // The length recovery covers the header bytes just read; less than
        // that is a corrupt FEC packet, not a negative payload.
        if (packet->lengthRecovery < offset)
            goto fail;
    }
    {
        // The packet comes back as it was sent and as the parse gives it: its
        // padding beside the payload, so that it is written whole again.
        ZelUint32 rest = packet->lengthRecovery - offset;
        ZelUint32 padding = header->padding ? ZelRtpGetPaddingLength(fec->data + offset, rest) : 0u;
        if (padding != 0 &&
            ZelDataBufferAssignSubBuffer(&header->paddingData, fec, offset + rest - padding, padding) == NULL)
            goto fail;
        if (ZelDataBufferAssignSubBuffer(payload, fec, offset, rest - padding) == NULL)
            goto fail;
    }
    return ZEL_TRUE;

fail:
    ZelRtpHeaderDestruct(header);
    return ZEL_FALSE;
}

// Shared references -------------------------------------------------------------

void ZelUlpFecPacketDestroy(ZelUlpFecPacket *packet, ZelAllocator *allocator)
{
    ZelUlpFecPacketDestruct(packet);
    ZelAllocatorDeallocate(allocator, packet, (ZelUint32)sizeof(ZelUlpFecPacket));
}

ZelUlpFecPacketPtr *ZelUlpFecPacketPtrConstructDefault(ZelUlpFecPacketPtr *ptr)
{
    ptr->count = NULL;
    return ptr;
}

ZelUlpFecPacketPtr *ZelUlpFecPacketPtrConstruct(ZelUlpFecPacketPtr *ptr, ZelUlpFecPacket *packet,
                                                ZelUlpFecPacketDestroyFunc destroy, ZelAllocator *allocator)
{
    ZelUlpFecPacketPtrCount *count =
        (ZelUlpFecPacketPtrCount *)ZelAllocatorAllocate(allocator, (ZelUint32)sizeof(ZelUlpFecPacketPtrCount));
    if (count == NULL)
    {
        ptr->count = NULL;
        return NULL;
    }
    count->strong = 1;
    count->weak = 1;
    count->packet = packet;
    count->destroy = destroy;
    count->allocator = allocator;
    ptr->count = count;
    return ptr;
}

ZelUlpFecPacketPtr *ZelUlpFecPacketPtrConstructNew(ZelUlpFecPacketPtr *ptr, ZelAllocator *allocator)
{
    ZelUlpFecPacket *packet = (ZelUlpFecPacket *)ZelAllocatorAllocate(allocator, (ZelUint32)sizeof(ZelUlpFecPacket));
    if (packet == NULL)
    {
        ptr->count = NULL;
        return NULL;
    }
    ZelUlpFecPacketConstruct(packet, allocator);
    if (ZelUlpFecPacketPtrConstruct(ptr, packet, ZelUlpFecPacketDestroy, allocator) == NULL)
    {
        ZelUlpFecPacketDestroy(packet, allocator);
        return NULL;
    }
    return ptr;
}

ZelUlpFecPacketPtr *ZelUlpFecPacketPtrConstructCopy(ZelUlpFecPacketPtr *ptr, const ZelUlpFecPacketPtr *source)
{
    ptr->count = source->count;
    if (ptr->count != NULL)
        ++ptr->count->strong;
    return ptr;
}

void ZelUlpFecPacketPtrDestruct(ZelUlpFecPacketPtr *ptr)
{
    ZelUlpFecPacketPtrCount *count = ptr->count;
    ptr->count = NULL;
    if (count == NULL || --count->strong != 0)
        return;
    ZelUlpFecPacket *packet = count->packet;
    count->packet = NULL;
    count->destroy(packet, count->allocator);
    if (--count->weak == 0)
        ZelAllocatorDeallocate(count->allocator, count, (ZelUint32)sizeof(ZelUlpFecPacketPtrCount));
}

ZelUlpFecPacketPtr *ZelUlpFecPacketPtrAssign(ZelUlpFecPacketPtr *ptr, const ZelUlpFecPacketPtr *source)
{
    if (ptr->count == source->count)
        return ptr;
    ZelUlpFecPacketPtr keep;
    ZelUlpFecPacketPtrConstructCopy(&keep, source);
    ZelUlpFecPacketPtrDestruct(ptr);
    ptr->count = keep.count;
    return ptr;
}

namespace {

struct ZelUlpFecPacketPtrOps
{
    static constexpr bool kPlain = false;
    static ZelUlpFecPacketPtr *CopyConstruct(ZelUlpFecPacketPtr *destination, const ZelUlpFecPacketPtr *source)
    {
        return ZelUlpFecPacketPtrConstructCopy(destination, source);
    }
    static ZelUlpFecPacketPtr *Assign(ZelUlpFecPacketPtr *destination, const ZelUlpFecPacketPtr *source)
    {
        return ZelUlpFecPacketPtrAssign(destination, source);
    }
    static void Destruct(ZelUlpFecPacketPtr *element) { ZelUlpFecPacketPtrDestruct(element); }
    // Two references are equal when they share the packet.
    static ZelBool Equal(const ZelUlpFecPacketPtr *a, const ZelUlpFecPacketPtr *b)
    {
        return a->count == b->count ? ZEL_TRUE : ZEL_FALSE;
    }
};

}  // namespace

ZEL_VECTOR_DEFINE(ZelUlpFecPacketPtr, ZelUlpFecPacketPtrOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelUlpFecPacketPtr)
ZEL_VECTOR_DEFINE_SEARCH(ZelUlpFecPacketPtr)

// Sender -----------------------------------------------------------------------

ZelBool ZelUlpFecSenderAddMediaPacket(ZelUlpFecPacketPtr *current, const ZelRtpHeader *header,
                                      const ZelDataBuffer *payload, ZelBool close,
                                      ZelVector_ZelUlpFecPacketPtr *perPacket,
                                      ZelVector_ZelUlpFecPacketPtr *completed)
{
    ZelUlpFecPacket *open = ZelUlpFecPacketPtrGet(current);
    if (open != NULL && !ZelUlpFecPacketCanAdd(open, header->sequenceNumber))
    {
        if (!ZelVectorPushBack(ZelUlpFecPacketPtr)(completed, current))
            return ZEL_FALSE;
        ZelUlpFecPacketPtrDestruct(current);
        open = NULL;
    }
    if (open == NULL)
    {
        if (ZelUlpFecPacketPtrConstructNew(current, header->allocator) == NULL)
            return ZEL_FALSE;
        open = ZelUlpFecPacketPtrGet(current);
    }
    if (!ZelUlpFecPacketAddMediaPacket(open, header, payload))
        return ZEL_FALSE;
    if (perPacket != NULL && !ZelVectorPushBack(ZelUlpFecPacketPtr)(perPacket, current))
        return ZEL_FALSE;
    if (close)
    {
        if (!ZelVectorPushBack(ZelUlpFecPacketPtr)(completed, current))
            return ZEL_FALSE;
        ZelUlpFecPacketPtrDestruct(current);
    }
    return ZEL_TRUE;
}

// Retransmission payload ---------------------------------------------------------

ZelRtxPacket *ZelRtxPacketConstructFromPayload(ZelRtxPacket *rtx, const ZelDataBuffer *payload)
{
    if (payload->length < 2u)
        return NULL;
    const ZelUint8 *p = payload->data;
    rtx->sequenceNumber = ZelRtpReadUint16(&p);
    ZelDataBufferConstruct(&rtx->payload, 0, NULL);
    if (ZelDataBufferAssignSubBuffer(&rtx->payload, payload, 2u, payload->length - 2u) == NULL)
        return NULL;
    return rtx;
}

ZelRtxPacket *ZelRtxPacketConstruct(ZelRtxPacket *rtx, ZelUint16 sequenceNumber, const ZelDataBuffer *payload)
{
    rtx->sequenceNumber = sequenceNumber;
    ZelDataBufferConstructCopy(&rtx->payload, payload);
    return rtx;
}

void ZelRtxPacketDestruct(ZelRtxPacket *rtx)
{
    ZelDataBufferDestruct(&rtx->payload);
}

ZelBool ZelRtxPacketWrite(const ZelRtxPacket *rtx, ZelDataBuffer *out, ZelAllocator *allocator)
{
    ZelUint32 length = rtx->payload.length;
    if (length > 0xFFFFFFFFu - 2u || !ZelDataBufferReserveNoCopy(out, 2u + length, allocator))
        return ZEL_FALSE;
    ZelUint8 *p = out->data;
    ZelRtpWriteUint16(&p, rtx->sequenceNumber);
    if (length != 0)
        memcpy(p, rtx->payload.data, length);
    out->length = 2u + length;
    out->bitPos = 0;
    return ZEL_TRUE;
}
