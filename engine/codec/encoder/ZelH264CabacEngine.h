// The CABAC arithmetic encoding engine of H.264 clause 9.3.4, writing through
// the RBSP bit writer. It is the mirror of the slice parser's decoding engine
// and shares its state tables; the bit-by-bit engine takes the parser's
// context store (ZelH264Cabac.h), the held engine a packed one of its own.
//
// Bits whose value is not yet known are only counted (bitsOutstanding) and
// written when the next known bit settles them, so the writer lags the
// engine; a macroblock's size is the writer's growth plus that count. The
// first bit the engine settles is always 0 and is not sent: the width of the
// next PutBit is 0 until then. An engine belongs to the working context of
// one thread and is copied whole to take a macroblock back.
#ifndef ZEL_H264_CABAC_ENGINE_H
#define ZEL_H264_CABAC_ENGINE_H

#include "ZelH264BitReader.h"
#include "ZelH264Cabac.h"
#include "ZelH264Tables.h"
#include "ZelTypes.h"

typedef struct ZelH264CabacEngine
{
    ZelUint16 codIRange;        // 256..510 between bins
    ZelUint16 codILow;          // ten significant bits between bins
    ZelUint32 bitsOutstanding;  // settled later by the opposite of the next bit
    ZelUint32 putBitWidth;      // 0 before the first PutBit, then 1
} ZelH264CabacEngine;

// codIRange 510, codILow 0, nothing outstanding, the first bit to be dropped.
void ZelH264CabacEngineInit(ZelH264CabacEngine *engine);

// The pending bit (when its width is 1), then the outstanding bits as its
// opposite; the width becomes 1. Returns the bits written.
ZelUint32 ZelH264CabacPutBit(ZelH264CabacEngine *engine, ZelH264BitReader *writer, ZelUint32 bit);

// Doublings that bring a range below 256 back to 256..510 (0 for a range
// already there); the number of bits RenormE settles or counts.
ZelUint32 ZelH264CabacRenormCount(ZelUint32 codIRange);

// RenormE (clause 9.3.4.2), for a range that a bin has left below 256.
void ZelH264CabacEncodeRenorm(ZelH264CabacEngine *engine, ZelH264BitReader *writer);

// One context-coded bin; the context's state moves as in decoding. Inline:
// most of a slice's bins come through here, and most leave the range at 256
// or more, with nothing to write.
inline void ZelH264CabacEncodeDecision(ZelH264CabacEngine *engine, ZelH264BitReader *writer,
                                       ZelH264CabacContext *context, ZelUint32 bin)
{
    const ZelUint32 state = context->pStateIdx & 63u;
    const ZelUint32 lps = g_ZelH264CabacRangeTabLps[state][1 + ((engine->codIRange >> 6) & 3u)];
    engine->codIRange = (ZelUint16)(engine->codIRange - lps);
    if (bin != context->valMPS)
    {
        engine->codILow = (ZelUint16)(engine->codILow + engine->codIRange);
        engine->codIRange = (ZelUint16)lps;
        if (state == 0)
            context->valMPS = (ZelUint16)(1u - context->valMPS);
        context->pStateIdx = g_ZelH264CabacTransIdx[state][ZEL_H264_CABAC_TRANS_IDX_TRANS_IDX_LPS];
    }
    else
        context->pStateIdx = g_ZelH264CabacTransIdx[state][ZEL_H264_CABAC_TRANS_IDX_TRANS_IDX_MPS];
    if (engine->codIRange < 256)
        ZelH264CabacEncodeRenorm(engine, writer);
}
// An engine held in locals across a run of bins (a residual block's), with
// the same bins giving the same bits and the same engine state at the end.
// The bit-by-bit engine settles or defers a bit at every doubling; held,
// the doublings only shift the bits into a word (value: the bits since the
// hold above the ten bits of the interval's low end), and the bits that are
// settled go out when the word fills or the engine is given back. What the
// bit-by-bit engine would hold outstanding follows from low as that engine
// holds it, kept beside the word: outstanding bits are the tail of the
// settled string that a carry may still reach, the last 0 and the 1s after
// it, and while there are any the word's low ten bits stand 512 above low
// (the 0 that waits); otherwise they equal low.
typedef struct ZelH264CabacHeld
{
    ZelUint64 value;  // bits since the hold, then low (plus 512 while bits are outstanding)
    ZelUint32 bits;   // bits in value above its low ten
    ZelUint32 range;
    ZelUint32 low;  // the bit-by-bit engine's codILow
    // The outstanding run at the hold (a 0 and 1s), ahead of value's bits;
    // a carry out of value turns it into a 1 and 0s.
    ZelUint32 outstanding;
} ZelH264CabacHeld;

// Bits in value above its low ten from which the settled ones go out. A
// bin starts with at most 47 and adds at most six doublings (the smallest
// LPS range is 6): 53 bits, its low ten and a carry fill the 64 of value.
#define ZEL_H264_CABAC_HELD_BITS 48u

// A held engine handed between a macroblock's writers one field at a time:
// the fields are stored one by one as its bins run, and a copy as a whole
// (which the compiler turns into one wide load and store) stalls until
// every one of those stores has reached the cache.
static inline void ZelH264CabacHeldCopy(ZelH264CabacHeld *to, const ZelH264CabacHeld *from)
{
    to->value = from->value;
    to->bits = from->bits;
    to->range = from->range;
    to->low = from->low;
    to->outstanding = from->outstanding;
}

static inline ZelH264CabacHeld ZelH264CabacHold(const ZelH264CabacEngine *engine)
{
    ZelH264CabacHeld held;
    held.range = engine->codIRange;
    held.low = engine->codILow;
    held.outstanding = engine->bitsOutstanding;
    held.value = held.low + (engine->bitsOutstanding ? 512u : 0u);
    held.bits = 0;
    return held;
}

// Writes the bits settled so far and starts the word afresh. By value, so
// that a held engine whose address is never taken stays in registers.
ZelH264CabacHeld ZelH264CabacHeldSettle(ZelH264CabacHeld held, ZelH264CabacEngine *engine, ZelH264BitReader *writer);

// Settles and gives the engine back as the bit-by-bit coding leaves it.
static inline void ZelH264CabacRelease(ZelH264CabacEngine *engine, ZelH264BitReader *writer, ZelH264CabacHeld *held)
{
    if (held->bits)
        *held = ZelH264CabacHeldSettle(*held, engine, writer);
    engine->codIRange = (ZelUint16)held->range;
    engine->codILow = (ZelUint16)held->low;
    engine->bitsOutstanding = held->outstanding;
}

// The bits the bit-by-bit engine would have written or hold outstanding at
// this point. Each doubling settles a bit or defers one, and only the first
// bit the engine settles is not sent: once it has gone, the count is the
// writer's, the run held at the hold and the word's bits, without writing
// them out.
static inline ZelUint64 ZelH264CabacHeldCount(ZelH264CabacHeld *held, ZelH264CabacEngine *engine,
                                              ZelH264BitReader *writer)
{
    if (!engine->putBitWidth)
        *held = ZelH264CabacHeldSettle(*held, engine, writer);
    return (ZelUint64)writer->bitPosition + held->outstanding + held->bits;
}

// n doublings of a held engine (RenormE). Of low's doublings: while bit 9
// is set, each settles a 1 and bit 8 becomes the new bit 9; otherwise bit 9
// stays clear. So after n, low keeps bit 9 only when bits 9 down to 9 - n
// were all set (and the engine then holds nothing outstanding); otherwise
// it defers when bit 9 - n was set, which the word's bit 9 shows.
static inline void ZelH264CabacHeldDouble(ZelH264CabacHeld *held, ZelH264CabacEngine *engine,
                                          ZelH264BitReader *writer, ZelUint32 n)
{
    const ZelUint32 keep = (held->low + (512u >> n)) >> 10;
    held->low = (held->low << n) & (511u | (keep << 9));
    held->value <<= n;
    held->range <<= n;
    held->bits += n;
    if (held->bits >= ZEL_H264_CABAC_HELD_BITS)
        *held = ZelH264CabacHeldSettle(*held, engine, writer);
}

// The encoder's context store holds each context in one byte, 2 *
// pStateIdx + valMPS, so that a bin moves both with one look-up and the
// less probable symbol is the bin that differs from the byte's low bit.
typedef ZelUint8 ZelH264CabacEncContext;

static inline ZelH264CabacEncContext ZelH264CabacEncPack(const ZelH264CabacContext *context)
{
    return (ZelH264CabacEncContext)(((context->pStateIdx & 63u) << 1) | (context->valMPS & 1u));
}

static inline ZelH264CabacContext ZelH264CabacEncUnpack(ZelH264CabacEncContext packed)
{
    ZelH264CabacContext context;
    context.pStateIdx = (ZelUint16)(packed >> 1);
    context.valMPS = (ZelUint16)(packed & 1u);
    return context;
}

// The whole store one way and the other (count contexts).
void ZelH264CabacEncPackStore(ZelH264CabacEncContext *to, const ZelH264CabacContext *from, ZelUint32 count);
void ZelH264CabacEncUnpackStore(ZelH264CabacContext *to, const ZelH264CabacEncContext *from, ZelUint32 count);

// By packed context: rangeTabLPS in the column of codIRange >> 6 (4..7,
// less 4), and the packed context after a bin of 0 or 1.
extern ZelUint8 g_ZelH264CabacEncRangeLps[128][4];
extern ZelUint8 g_ZelH264CabacEncNext[128][2];

// ZelH264CabacEncodeDecision on a held engine, without a branch on the bin:
// whether a bin is the less probable symbol is as hard to foresee as the
// bins are, so both outcomes are formed and one is selected by a mask, and
// the doublings are applied every time (none while the range stays at 256
// or more, which leaves low as it is).
static inline void ZelH264CabacEncodeDecisionHeld(ZelH264CabacHeld *held, ZelH264CabacEngine *engine,
                                                  ZelH264BitReader *writer, ZelH264CabacEncContext *context,
                                                  ZelUint32 bin)
{
    const ZelUint32 packed = *context;
    // One index (the column's 4 folds into the address).
    const ZelUint32 lps = (&g_ZelH264CabacEncRangeLps[0][0])[4 * packed + (held->range >> 6) - 4];
    const ZelUint32 mpsRange = held->range - lps;
    const ZelUint32 lpsMask = 0u - ((bin ^ packed) & 1u);
    const ZelUint32 add = mpsRange & lpsMask;
    held->low += add;
    held->value += add;
    held->range = mpsRange ^ ((mpsRange ^ lps) & lpsMask);
    *context = g_ZelH264CabacEncNext[packed][bin];
    ZelH264CabacHeldDouble(held, engine, writer, (ZelUint32)__builtin_clz(held->range) - 23);
}

// ZelH264CabacEncodeBypass on a held engine: low doubles with the range
// added for a 1, and the doubled value (below 2048) settles a 1 from 1024,
// a 0 below 512, and defers between; from 1536 low keeps bit 9.
static inline void ZelH264CabacEncodeBypassHeld(ZelH264CabacHeld *held, ZelH264CabacEngine *engine,
                                                ZelH264BitReader *writer, ZelUint32 bin)
{
    const ZelUint32 add = bin ? held->range : 0u;
    const ZelUint32 doubled = (held->low << 1) + add;
    const ZelUint32 keep = doubled >= 1536 ? 1u : 0u;
    held->low = doubled & (511u | (keep << 9));
    held->value = (held->value << 1) + add;
    held->bits += 1;
    if (held->bits >= ZEL_H264_CABAC_HELD_BITS)
        *held = ZelH264CabacHeldSettle(*held, engine, writer);
}

// A terminate bin of 0 (not I_PCM, not the slice's end) on a held engine.
static inline void ZelH264CabacEncodeTerminateZeroHeld(ZelH264CabacHeld *held, ZelH264CabacEngine *engine,
                                                       ZelH264BitReader *writer)
{
    held->range -= 2;
    if (held->range < 256)
        ZelH264CabacHeldDouble(held, engine, writer, (ZelUint32)__builtin_clz(held->range) - 23);
}

// One bin of probability one half (suffixes and signs).
void ZelH264CabacEncodeBypass(ZelH264CabacEngine *engine, ZelH264BitReader *writer, ZelUint32 bin);
// A bin of the terminate context: end_of_slice_flag or the I_PCM bin. A 1
// flushes the engine (ZelH264CabacEncodeFlush follows by itself).
void ZelH264CabacEncodeTerminate(ZelH264CabacEngine *engine, ZelH264BitReader *writer, ZelUint32 bin);
// Settles every pending bit and ends the arithmetic code: the last bit
// written is a 1, which serves as rbsp_stop_one_bit, followed by zero bits
// to the byte boundary. Called by a terminating bin of 1.
void ZelH264CabacEncodeFlush(ZelH264CabacEngine *engine, ZelH264BitReader *writer);

#endif  // ZEL_H264_CABAC_ENGINE_H
