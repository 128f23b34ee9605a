#include "ZelH264EncCabac.h"

#include <assert.h>

#include "ZelH264Tables.h"

ZelUint32 ZelH264CabacWriteResidualBlock(ZelH264CabacEngine *engine, ZelH264BitReader *writer,
                                         ZelH264CabacContext *contexts, ZelUint32 ctxBlockCat,
                                         const ZelInt16 *coefficients, ZelUint32 maxNumCoeff, ZelInt32 cbfInc,
                                         ZelUint8 *countOut)
{
    assert(ctxBlockCat <= 5 && maxNumCoeff <= 64);
    assert(ctxBlockCat != 5 || cbfInc < 0);  // 4:2:0 8x8 blocks carry no coded_block_flag
    const ZelH264CabacBlockCatOffsetsRow *row = &g_ZelH264CabacBlockCatOffsets[ctxBlockCat];
    ZelUint64 before = (ZelUint64)writer->bitPosition + engine->bitsOutstanding;
    ZelUint32 count = 0;
    ZelInt32 last = -1;
    for (ZelUint32 k = 0; k < maxNumCoeff; k++)
        if (coefficients[k])
        {
            count++;
            last = (ZelInt32)k;
        }
    if (countOut)
        *countOut = (ZelUint8)count;
    // A block without coded_block_flag (the coded_block_pattern marks it)
    // has no way to say it is empty.
    assert(cbfInc >= 0 || count > 0);
    if (cbfInc >= 0)
        ZelH264CabacEncodeDecision(engine, writer,
                                   &contexts[row->cbf_offset + row->cbf_cat_offset + cbfInc], count ? 1u : 0u);
    if (count == 0)
        return (ZelUint32)((ZelUint64)writer->bitPosition + engine->bitsOutstanding - before);

    // The significance map: a flag per position up to the last non-zero one,
    // each significant one followed by whether it is the last; the final
    // position's significance is implied.
    ZelUint32 sigBase = (ZelUint32)(row->sig_frame_offset + row->sig_last_cat_offset);
    ZelUint32 lastBase = (ZelUint32)(row->last_frame_offset + row->sig_last_cat_offset);
    for (ZelInt32 i = 0; i < (ZelInt32)maxNumCoeff - 1 && i <= last; i++)
    {
        ZelUint32 sigInc, lastInc;
        if (ctxBlockCat == 5)
        {
            sigInc = g_ZelH264CabacCtxIdxInc8x8[i][ZEL_H264_CABAC_CTX_IDX_INC8X8_SIG_FRAME];
            lastInc = g_ZelH264CabacCtxIdxInc8x8[i][ZEL_H264_CABAC_CTX_IDX_INC8X8_LAST];
        }
        else if (ctxBlockCat == 3)
            sigInc = lastInc = (ZelUint32)(i < 2 ? i : 2);
        else
            sigInc = lastInc = (ZelUint32)i;
        ZelUint32 significant = coefficients[i] ? 1u : 0u;
        ZelH264CabacEncodeDecision(engine, writer, &contexts[sigBase + sigInc], significant);
        if (significant)
            ZelH264CabacEncodeDecision(engine, writer, &contexts[lastBase + lastInc], i == last ? 1u : 0u);
    }

    // Levels, highest position first. Bin 0's context counts the levels of
    // magnitude 1 so far until one above 1 appears; the other prefix bins
    // count those above 1 (chroma DC caps the count one lower).
    ZelUint32 absBase = (ZelUint32)(row->abs_offset + row->abs_cat_offset);
    ZelUint32 gtCap = ctxBlockCat == 3 ? 3u : 4u;
    ZelUint32 eq1 = 0, gt1 = 0;
    for (ZelInt32 k = last; k >= 0; k--)
    {
        ZelInt32 v = coefficients[k];
        if (!v)
            continue;
        ZelUint32 absMinus1 = (ZelUint32)(v < 0 ? -v : v) - 1;
        ZelUint32 inc0 = gt1 ? 0u : (1 + eq1 < 4 ? 1 + eq1 : 4u);
        ZelH264CabacEncodeDecision(engine, writer, &contexts[absBase + inc0], absMinus1 ? 1u : 0u);
        if (absMinus1)
        {
            ZelH264CabacContext *ctxN = &contexts[absBase + 5 + (gt1 < gtCap ? gt1 : gtCap)];
            ZelUint32 prefix = absMinus1 < 14 ? absMinus1 : 14;
            for (ZelUint32 j = 1; j < prefix; j++)
                ZelH264CabacEncodeDecision(engine, writer, ctxN, 1);
            if (prefix < 14)
                ZelH264CabacEncodeDecision(engine, writer, ctxN, 0);
            else
            {
                // UEG0 suffix: unary count of the exponent, then its bits.
                ZelUint32 s = absMinus1 - 14;
                ZelUint32 k0 = 0;
                while (s >= (1u << k0))
                {
                    ZelH264CabacEncodeBypass(engine, writer, 1);
                    s -= 1u << k0;
                    k0++;
                }
                ZelH264CabacEncodeBypass(engine, writer, 0);
                while (k0--)
                    ZelH264CabacEncodeBypass(engine, writer, (s >> k0) & 1u);
            }
            gt1++;
        }
        else
            eq1++;
        ZelH264CabacEncodeBypass(engine, writer, v < 0 ? 1u : 0u);
    }
    return (ZelUint32)((ZelUint64)writer->bitPosition + engine->bitsOutstanding - before);
}
