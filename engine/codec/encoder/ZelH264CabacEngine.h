// The CABAC arithmetic encoding engine of H.264 clause 9.3.4, writing through
// the RBSP bit writer. It is the mirror of the slice parser's decoding engine
// and shares its context store (ZelH264Cabac.h) and state tables.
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
