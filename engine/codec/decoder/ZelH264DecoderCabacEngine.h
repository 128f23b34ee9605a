// The decoder's CABAC engine (clause 9.3.3.2) as inline steps, shared by
// the macroblock layer's readers and the residual block reader, which live
// in units of their own.
#ifndef ZEL_H264_DECODER_CABAC_ENGINE_H
#define ZEL_H264_DECODER_CABAC_ENGINE_H

#include "ZelH264DecoderBits.h"
#include "ZelH264DecoderCabac.h"
#include "ZelH264Nal.h"
#include "ZelH264Tables.h"

// The engine is inlined into the slice walk's readers, which take a bin
// or more for nearly every syntax element, so that no bin costs a call. Its
// two registers and the source of its bits are the caller's: the decoder's
// own through the reader, or a residual block's held locally (BlockEngine).
namespace ZelH264CabacEngine
{

struct ReaderBits
{
    ZelH264BitReader *reader;
    ZelUint32 Read(ZelUint32 n) { return ZelH264BitReaderReadBits(reader, n); }
};

template <typename Bits>
__attribute__((always_inline)) inline ZelUint32 DecodeDecisionWith(ZelH264CabacContext *contexts, ZelUint32 &range,
                                                                   ZelUint32 &offset, Bits &bits, ZelUint32 ctxIdx)
{
    ZelH264CabacContext *ctx = &contexts[ZelH264CabacStoreIndex(ctxIdx)];
    ZelUint32 state = ctx->pStateIdx & 63u;
    ZelUint32 lps = g_ZelH264CabacRangeTabLps[state][1 + ((range >> 6) & 3u)];
    range -= lps;
    ZelUint32 bin;
    if (offset >= range)
    {
        bin = 1u - ctx->valMPS;
        offset -= range;
        range = lps;
        if (state == 0)
            ctx->valMPS = (ZelUint16)(1u - ctx->valMPS);
        ctx->pStateIdx = g_ZelH264CabacTransIdx[state][ZEL_H264_CABAC_TRANS_IDX_TRANS_IDX_LPS];
    }
    else
    {
        bin = ctx->valMPS;
        ctx->pStateIdx = g_ZelH264CabacTransIdx[state][ZEL_H264_CABAC_TRANS_IDX_TRANS_IDX_MPS];
    }
    // Renormalisation (clause 9.3.3.2.2) doubles the range until it reaches
    // 256, taking one bit into the offset each time: as many bits as the
    // range has leading zeros in nine, read at once.
    if (range < 256)
    {
        ZelUint32 shift = (ZelUint32)__builtin_clz(range) - 23u;
        range <<= shift;
        offset = (offset << shift) | bits.Read(shift);
    }
    return bin;
}

template <typename Bits>
__attribute__((always_inline)) inline ZelUint32 DecodeBypassWith(ZelUint32 range, ZelUint32 &offset, Bits &bits)
{
    offset = (offset << 1) | bits.Read(1);
    if (offset >= range)
    {
        offset -= range;
        return 1;
    }
    return 0;
}

__attribute__((always_inline)) inline ZelUint32 DecodeDecision(ZelH264CabacDecoder *decoder, ZelUint32 ctxIdx)
{
    ReaderBits bits = {decoder->reader};
    return DecodeDecisionWith(decoder->contexts, decoder->range, decoder->offset, bits, ctxIdx);
}

__attribute__((always_inline)) inline ZelUint32 DecodeBypass(ZelH264CabacDecoder *decoder)
{
    ReaderBits bits = {decoder->reader};
    return DecodeBypassWith(decoder->range, decoder->offset, bits);
}

// The engine over one residual block, whose bins come many to a block:
// the registers and the reader's position stay local, the bits come
// through a window, and all of it goes back to the decoder when the block
// ends (on every return). The bins and the bits they take are the
// decoder's own.
struct BlockEngine
{
    ZelH264CabacDecoder *decoder;
    ZelH264BlockBits bits;
    ZelUint32 range;
    ZelUint32 offset;

    ZEL_H264_BITS_INLINE explicit BlockEngine(ZelH264CabacDecoder *d)
        : decoder(d), bits(d->reader), range(d->range), offset(d->offset)
    {
    }
    ZEL_H264_BITS_INLINE ~BlockEngine()
    {
        decoder->range = range;
        decoder->offset = offset;
    }
    BlockEngine(const BlockEngine &) = delete;
    BlockEngine &operator=(const BlockEngine &) = delete;

    __attribute__((always_inline)) ZelUint32 Decision(ZelUint32 ctxIdx)
    {
        return DecodeDecisionWith(decoder->contexts, range, offset, bits, ctxIdx);
    }
    __attribute__((always_inline)) ZelUint32 Bypass() { return DecodeBypassWith(range, offset, bits); }
};

}  // namespace ZelH264CabacEngine

#endif  // ZEL_H264_DECODER_CABAC_ENGINE_H
