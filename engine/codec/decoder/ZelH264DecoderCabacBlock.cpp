// residual_block_cabac (clause 7.3.5.3.3): the significance map and the
// levels of one block through the engine's block form. The macroblock layer
// around it is ZelH264DecoderCabac.cpp's.
#include "ZelH264DecoderCabacEngine.h"

namespace {

using ZelH264CabacEngine::BlockEngine;
using ZelH264CabacEngine::DecodeDecision;

// residual_block_cabac for ctxBlockCat cat over the scan positions
// startIdx..endIdx of the block's maxNumCoeff (the whole block outside
// scalable slices): the significance map runs from startIdx, the flag of
// endIdx is implied, each flag keeps the context of its position, and the
// levels outside the range stay 0. cbfInc < 0 when the block has no
// coded_block_flag (8x8 luma). Returns the number of non-zero levels, or -1.
ZelInt32 ReadResidualBlockCabac(ZelH264CabacDecoder *d, ZelUint32 cat, ZelInt16 *levels, ZelInt32 maxNumCoeff,
                                ZelInt32 startIdx, ZelInt32 endIdx, ZelInt32 cbfInc)
{
    const ZelH264CabacBlockCatOffsetsRow *row = &g_ZelH264CabacBlockCatOffsets[cat];
    for (ZelInt32 i = 0; i < maxNumCoeff; i++)
        levels[i] = 0;
    if (startIdx < 0 || startIdx > endIdx || endIdx >= maxNumCoeff)
        return -1;
    if (cbfInc >= 0 && !DecodeDecision(d, (ZelUint32)(row->cbf_offset + row->cbf_cat_offset + cbfInc)))
        return 0;
    BlockEngine e(d);
    ZelUint32 sigBase = (ZelUint32)(row->sig_frame_offset + row->sig_last_cat_offset);
    ZelUint32 lastBase = (ZelUint32)(row->last_frame_offset + row->sig_last_cat_offset);
    // The significant positions in scan order, as the map finds them: the
    // levels go through them backwards.
    ZelUint8 significant[64];
    ZelInt32 count = 0;
    ZelInt32 numCoeff = endIdx + 1;
    ZelInt32 i = startIdx;
    for (; i < numCoeff - 1; i++)
    {
        ZelUint32 sigInc, lastInc;
        if (cat == 5)
        {
            sigInc = g_ZelH264CabacCtxIdxInc8x8[i][ZEL_H264_CABAC_CTX_IDX_INC8X8_SIG_FRAME];
            lastInc = g_ZelH264CabacCtxIdxInc8x8[i][ZEL_H264_CABAC_CTX_IDX_INC8X8_LAST];
        }
        else if (cat == 3)
            sigInc = lastInc = (ZelUint32)(i < 2 ? i : 2);
        else
            sigInc = lastInc = (ZelUint32)i;
        if (e.Decision(sigBase + sigInc))
        {
            significant[count++] = (ZelUint8)i;
            if (e.Decision(lastBase + lastInc))
                break;
        }
    }
    if (i == numCoeff - 1)
        significant[count++] = (ZelUint8)i;
    ZelUint32 absBase = (ZelUint32)(row->abs_offset + row->abs_cat_offset);
    ZelUint32 eq1 = 0, gt1 = 0;
    for (ZelInt32 n = count - 1; n >= 0; n--)
    {
        const ZelInt32 k = significant[n];
        ZelUint32 inc0 = gt1 != 0 ? 0 : (1 + eq1 < 4 ? 1 + eq1 : 4);
        ZelInt32 value = 1;
        if (e.Decision(absBase + inc0))
        {
            ZelUint32 incN = 5 + (gt1 < (cat == 3 ? 3u : 4u) ? gt1 : (cat == 3 ? 3u : 4u));
            ZelInt32 prefix = 1;
            while (prefix < 14 && e.Decision(absBase + incN))
                prefix++;
            value = prefix + 1;
            if (prefix == 14)
            {
                ZelUint32 kk = 0;
                ZelInt32 suffix = 0;
                while (e.Bypass())
                {
                    suffix += 1 << kk;
                    if (++kk > 16)
                        return -1;
                }
                while (kk--)
                    suffix += (ZelInt32)(e.Bypass() << kk);
                value += suffix;
            }
        }
        if (value == 1)
            eq1++;
        else
            gt1++;
        if (value > 32767)
            return -1;
        levels[k] = (ZelInt16)(e.Bypass() ? -value : value);
    }
    return count;
}

}  // namespace

ZelInt32 ZelH264CabacReadResidualBlock(ZelH264CabacDecoder *decoder, ZelUint32 cat, ZelInt16 *levels,
                                       ZelInt32 maxNumCoeff, ZelInt32 startIdx, ZelInt32 endIdx, ZelInt32 cbfInc)
{
    if (decoder == nullptr || levels == nullptr || cat > 5 || maxNumCoeff < 1 || maxNumCoeff > 64)
        return -1;
    return ReadResidualBlockCabac(decoder, cat, levels, maxNumCoeff, startIdx, endIdx, cbfInc);
}
