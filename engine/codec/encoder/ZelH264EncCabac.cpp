#include "ZelH264EncCabac.h"

#include <assert.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZelH264MotionSearch.h"
#include "ZelH264SliceHeader.h"
#include "ZelH264Tables.h"

ZelUint32 ZelH264CabacWriteResidualBlock(ZelH264CabacEngine *engine, ZelH264BitReader *writer,
                                         ZelH264CabacContext *contexts, ZelUint32 ctxBlockCat,
                                         const ZelInt16 *coefficients, ZelUint32 maxNumCoeff, ZelInt32 cbfInc,
                                         ZelUint8 *countOut)
{
    return ZelH264CabacWriteResidualBlockRange(engine, writer, contexts, ctxBlockCat, coefficients, maxNumCoeff, 0,
                                               maxNumCoeff - 1, cbfInc, countOut);
}

namespace {

// Bit k set where coefficients[k] is not zero, for k below n (at most 64).
// Each group of eight comes from one vector compare; a last group short of
// eight is read from n - 8 on, overlapping the one before, so nothing past
// coefficient n - 1 is read.
ZelUint64 NonZeroMap(const ZelInt16 *coefficients, ZelUint32 n)
{
#if defined(__SSE2__)
    if (n >= 8 && n <= 16)
    {
        // A 4x4 block (most blocks): both groups from one pack.
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128((const __m128i *)coefficients), zero);
        const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128((const __m128i *)(coefficients + n - 8)), zero);
        const ZelUint32 nonZero = ~(ZelUint32)_mm_movemask_epi8(_mm_packs_epi16(low, high)) & 0xFFFFu;
        return (ZelUint64)((nonZero & 0xFFu) | ((nonZero >> 8) << (n - 8)));
    }
    if (n > 16)
    {
        const __m128i zero = _mm_setzero_si128();
        ZelUint64 map = 0;
        for (ZelUint32 at = 0; at < n; at += 8)
        {
            const ZelUint32 from = at + 8 <= n ? at : n - 8;
            const __m128i v = _mm_loadu_si128((const __m128i *)(coefficients + from));
            const ZelUint32 zeros = (ZelUint32)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(v, zero), zero));
            map |= (ZelUint64)(~zeros & 0xFFu) << from;
        }
        return map;
    }
#endif
    ZelUint64 map = 0;
    for (ZelUint32 k = 0; k < n; k++)
        map |= (ZelUint64)(coefficients[k] != 0) << k;
    return map;
}

}  // namespace

namespace {

// A residual block with a level (map, bit k for coefficient k) on a held
// engine: coded_block_flag (when it has one), the significance map, the
// levels.
void WriteCodedResidualHeld(ZelH264CabacHeld *heldIn, ZelH264CabacEngine *engine, ZelH264BitReader *writer,
                            ZelH264CabacEncContext *contexts, ZelUint32 ctxBlockCat, const ZelInt16 *coefficients,
                            ZelUint64 map, ZelUint32 startIdx, ZelUint32 endIdx, ZelInt32 cbfInc, ZelUint8 *countOut)
{
    assert(map != 0);
    const ZelH264CabacBlockCatOffsetsRow *row = &g_ZelH264CabacBlockCatOffsets[ctxBlockCat];
    const ZelInt32 last = 63 - __builtin_clzll(map);
    // A copy of its own, so that the bins below keep it in registers.
    ZelH264CabacHeld held;
    ZelH264CabacHeldCopy(&held, heldIn);
    if (cbfInc >= 0)
        ZelH264CabacEncodeDecisionHeld(&held, engine, writer,
                                       &contexts[row->cbf_offset + row->cbf_cat_offset + cbfInc], 1);

    // The significance map: a flag per position up to the last non-zero one,
    // each significant one followed by whether it is the last; the final
    // position's significance is implied.
    ZelUint32 sigBase = (ZelUint32)(row->sig_frame_offset + row->sig_last_cat_offset);
    ZelUint32 lastBase = (ZelUint32)(row->last_frame_offset + row->sig_last_cat_offset);
    const ZelInt32 flagsEnd = (ZelInt32)endIdx - 1 < last ? (ZelInt32)endIdx - 1 : last;
    ZelH264CabacEncContext *sig = &contexts[sigBase], *lastFlag = &contexts[lastBase];
    assert(ctxBlockCat != 3 || flagsEnd <= 2);
    if (ctxBlockCat == 5)
        for (ZelInt32 i = (ZelInt32)startIdx; i <= flagsEnd; i++)
        {
            const ZelUint32 significant = (ZelUint32)(map >> i) & 1u;
            ZelH264CabacEncodeDecisionHeld(&held, engine, writer,
                                           &sig[g_ZelH264CabacCtxIdxInc8x8[i][ZEL_H264_CABAC_CTX_IDX_INC8X8_SIG_FRAME]],
                                           significant);
            if (significant)
                ZelH264CabacEncodeDecisionHeld(
                    &held, engine, writer, &lastFlag[g_ZelH264CabacCtxIdxInc8x8[i][ZEL_H264_CABAC_CTX_IDX_INC8X8_LAST]],
                    i == last ? 1u : 0u);
        }
    else
        // The position is the increment (chroma DC's is capped at 2, which
        // its flags, at positions 0 to 2, never pass).
        for (ZelInt32 i = (ZelInt32)startIdx; i <= flagsEnd; i++)
        {
            const ZelUint32 significant = (ZelUint32)(map >> i) & 1u;
            ZelH264CabacEncodeDecisionHeld(&held, engine, writer, &sig[i], significant);
            if (significant)
                ZelH264CabacEncodeDecisionHeld(&held, engine, writer, &lastFlag[i], i == last ? 1u : 0u);
        }

    // Levels, highest position first. Bin 0's context counts the levels of
    // magnitude 1 so far until one above 1 appears; the other prefix bins
    // count those above 1 (chroma DC caps the count one lower). Both counts
    // are the state of a small machine: states 0-3 before any level above 1
    // (one more level of 1 each, the last taking every further one), 4-7
    // with one, two, three, four or more above 1.
    struct LevelState
    {
        ZelUint8 inc0;     // bin 0's increment
        ZelUint8 incN[2];  // the other bins' (chroma DC's second)
        ZelUint8 next[2];  // after a level of 1, above 1
    };
    static constexpr LevelState kLevelStates[8] = {
        {1, {5, 5}, {1, 4}}, {2, {5, 5}, {2, 4}}, {3, {5, 5}, {3, 4}}, {4, {5, 5}, {3, 4}},
        {0, {6, 6}, {4, 5}}, {0, {7, 7}, {5, 6}}, {0, {8, 8}, {6, 7}}, {0, {9, 8}, {7, 7}},
    };
    ZelH264CabacEncContext *abs = &contexts[row->abs_offset + row->abs_cat_offset];
    const ZelUint32 chromaDc = ctxBlockCat == 3 ? 1u : 0u;
    ZelUint32 levelState = 0, count = 0;
    for (ZelUint64 left = map; left != 0;)
    {
        const ZelInt32 k = 63 - __builtin_clzll(left);
        left &= ~((ZelUint64)1 << k);
        ZelInt32 v = coefficients[k];
        ZelUint32 absMinus1 = (ZelUint32)(v < 0 ? -v : v) - 1;
        const LevelState &at = kLevelStates[levelState];
        const ZelUint32 above1 = absMinus1 ? 1u : 0u;
        ZelH264CabacEncodeDecisionHeld(&held, engine, writer, &abs[at.inc0], above1);
        levelState = at.next[above1];
        count++;
        if (absMinus1)
        {
            ZelH264CabacEncContext *ctxN = &abs[at.incN[chromaDc]];
            ZelUint32 prefix = absMinus1 < 14 ? absMinus1 : 14;
            for (ZelUint32 j = 1; j < prefix; j++)
                ZelH264CabacEncodeDecisionHeld(&held, engine, writer, ctxN, 1);
            if (prefix < 14)
                ZelH264CabacEncodeDecisionHeld(&held, engine, writer, ctxN, 0);
            else
            {
                // UEG0 suffix: unary count of the exponent, then its bits.
                ZelUint32 s = absMinus1 - 14;
                ZelUint32 k0 = 0;
                while (s >= (1u << k0))
                {
                    ZelH264CabacEncodeBypassHeld(&held, engine, writer, 1);
                    s -= 1u << k0;
                    k0++;
                }
                ZelH264CabacEncodeBypassHeld(&held, engine, writer, 0);
                while (k0--)
                    ZelH264CabacEncodeBypassHeld(&held, engine, writer, (s >> k0) & 1u);
            }
        }
        ZelH264CabacEncodeBypassHeld(&held, engine, writer, v < 0 ? 1u : 0u);
    }
    if (countOut)
        *countOut = (ZelUint8)count;
    ZelH264CabacHeldCopy(heldIn, &held);
}

// The residual block on a held engine (the macroblock writer holds it for
// the whole macroblock). An empty block (most blocks of a P picture) is its
// coded_block_flag of 0 alone, coded here in the caller.
inline void WriteResidualHeld(ZelH264CabacHeld *held, ZelH264CabacEngine *engine, ZelH264BitReader *writer,
                              ZelH264CabacEncContext *contexts, ZelUint32 ctxBlockCat, const ZelInt16 *coefficients,
                              ZelUint32 maxNumCoeff, ZelUint32 startIdx, ZelUint32 endIdx, ZelInt32 cbfInc,
                              ZelUint8 *countOut)
{
    assert(ctxBlockCat <= 5 && maxNumCoeff <= 64 && startIdx <= endIdx && endIdx < maxNumCoeff);
    (void)maxNumCoeff;  // read by the assertion only
    assert(ctxBlockCat != 5 || cbfInc < 0);  // 4:2:0 8x8 blocks carry no coded_block_flag
    // Bit k of the map: coefficient k is not zero, for k in startIdx..endIdx.
    // The levels are counted as they are written: the baseline instruction
    // set has no population count, and the compiler's stand-in is a call.
    const ZelUint64 map = NonZeroMap(coefficients, endIdx + 1) & (~(ZelUint64)0 << startIdx);
    if (map != 0)
    {
        WriteCodedResidualHeld(held, engine, writer, contexts, ctxBlockCat, coefficients, map, startIdx, endIdx,
                               cbfInc, countOut);
        return;
    }
    // A block without coded_block_flag (the coded_block_pattern marks it)
    // has no way to say it is empty.
    assert(cbfInc >= 0);
    const ZelH264CabacBlockCatOffsetsRow *row = &g_ZelH264CabacBlockCatOffsets[ctxBlockCat];
    ZelH264CabacEncodeDecisionHeld(held, engine, writer, &contexts[row->cbf_offset + row->cbf_cat_offset + cbfInc],
                                   0);
    if (countOut)
        *countOut = 0;
}

}  // namespace

ZelUint32 ZelH264CabacWriteResidualBlockRange(ZelH264CabacEngine *engine, ZelH264BitReader *writer,
                                              ZelH264CabacContext *contexts, ZelUint32 ctxBlockCat,
                                              const ZelInt16 *coefficients, ZelUint32 maxNumCoeff,
                                              ZelUint32 startIdx, ZelUint32 endIdx, ZelInt32 cbfInc,
                                              ZelUint8 *countOut)
{
    const ZelUint64 before = (ZelUint64)writer->bitPosition + engine->bitsOutstanding;
    ZelH264CabacHeld held = ZelH264CabacHold(engine);
    ZelH264CabacEncContext packed[ZEL_H264_CABAC_CONTEXT_COUNT];
    ZelH264CabacEncPackStore(packed, contexts, ZEL_H264_CABAC_CONTEXT_COUNT);
    WriteResidualHeld(&held, engine, writer, packed, ctxBlockCat, coefficients, maxNumCoeff, startIdx, endIdx,
                      cbfInc, countOut);
    ZelH264CabacEncUnpackStore(contexts, packed, ZEL_H264_CABAC_CONTEXT_COUNT);
    ZelH264CabacRelease(engine, writer, &held);
    return (ZelUint32)((ZelUint64)writer->bitPosition + engine->bitsOutstanding - before);
}

// ---------------------------------------------------------------------------

void ZelH264EncStartSliceCabac(ZelH264EncCabacSlice *slice, ZelUint32 sliceQp, ZelUint32 cabacInitIdc)
{
    ZelH264CabacContext contexts[ZEL_H264_CABAC_CONTEXT_COUNT];
    ZelH264CabacInitContexts(contexts, slice->sliceType, (ZelInt32)sliceQp, cabacInitIdc);
    ZelH264CabacEncPackStore(slice->contexts, contexts, ZEL_H264_CABAC_CONTEXT_COUNT);
    ZelH264CabacEngineInit(&slice->engine);
    slice->qpPred = sliceQp;
    slice->lastQpDeltaNonZero = ZEL_FALSE;
}

// The state of the macroblock holding 4x4 position (x, y) of the current
// one (x or y may be -1, reaching into A or B), and the block's raster index
// in it (size 4 for luma, 2 for chroma); null when that macroblock is
// missing.
static const ZelH264EncCabacMbState *CabacEncAt(const ZelH264EncCabacSlice *slice, ZelUint32 mbAddr,
                                                ZelUint32 availability, ZelInt32 x, ZelInt32 y, ZelInt32 size,
                                                ZelUint32 *index)
{
    const ZelH264EncCabacMbState *state = &slice->mbs[mbAddr];
    if (x < 0)
    {
        if (!(availability & ZEL_H264_NEIGHBOUR_A))
            return 0;
        state = &slice->mbs[mbAddr - 1];
        x += size;
    }
    else if (y < 0)
    {
        if (!(availability & ZEL_H264_NEIGHBOUR_B))
            return 0;
        state = &slice->mbs[mbAddr - slice->widthInMbs];
        y += size;
    }
    *index = (ZelUint32)(y * size + x);
    return state;
}

static inline void CabacEncBin(ZelH264EncCabacSlice *slice, ZelH264CabacHeld *held, ZelUint32 ctxIdx, ZelUint32 bin)
{
    ZelH264CabacEncodeDecisionHeld(held, &slice->engine, slice->writer,
                                   &slice->contexts[ZelH264CabacStoreIndex(ctxIdx)], bin);
}

// coded_block_flag's condition of one neighbour (clause 9.3.3.1.1.9): a
// missing one counts for an intra current macroblock only.
static inline ZelUint32 CabacEncCbfCond(const ZelH264EncCabacMbState *n, ZelBool currentIntra, ZelUint32 flag)
{
    if (!n)
        return currentIntra ? 1u : 0u;
    return flag ? 1u : 0u;
}

// ref_idx_l0 as unary bins; refIdx > 0 of the neighbours picks bin 0's
// context.
static void CabacEncRefIdx(ZelH264EncCabacSlice *slice, ZelH264CabacHeld *held, ZelUint32 mbAddr, ZelUint32 availability, ZelInt32 x,
                           ZelInt32 y, ZelUint32 ref)
{
    ZelUint32 inc = 0, index;
    const ZelH264EncCabacMbState *a = CabacEncAt(slice, mbAddr, availability, x - 1, y, 4, &index);
    if (a && !a->skip && a->refIdx[index] > 0)
        inc += 1;
    const ZelH264EncCabacMbState *b = CabacEncAt(slice, mbAddr, availability, x, y - 1, 4, &index);
    if (b && !b->skip && b->refIdx[index] > 0)
        inc += 2;
    CabacEncBin(slice, held, 54 + inc, ref ? 1u : 0u);
    if (!ref)
        return;
    for (ZelUint32 i = 1; i < ref; i++)
        CabacEncBin(slice, held, i == 1 ? 58u : 59u, 1);
    CabacEncBin(slice, held, ref == 1 ? 58u : 59u, 0);
}

// One mvd component: UEG3 with signedValFlag 1 and uCoff 9.
static void CabacEncMvd(ZelH264EncCabacSlice *slice, ZelH264CabacHeld *held, ZelUint32 mbAddr, ZelUint32 availability, ZelInt32 x,
                        ZelInt32 y, int comp, ZelInt32 mvd)
{
    ZelUint32 base = comp == 0 ? 40u : 47u;
    ZelUint32 sumA = 0, sumB = 0, index;
    const ZelH264EncCabacMbState *a = CabacEncAt(slice, mbAddr, availability, x - 1, y, 4, &index);
    if (a)
        sumA = a->absMvd[index][comp];
    const ZelH264EncCabacMbState *b = CabacEncAt(slice, mbAddr, availability, x, y - 1, 4, &index);
    if (b)
        sumB = b->absMvd[index][comp];
    ZelUint32 absValue = (ZelUint32)(mvd < 0 ? -mvd : mvd);
    CabacEncBin(slice, held, base + ZelH264CabacCtxIncMvd(sumA, sumB), absValue ? 1u : 0u);
    if (!absValue)
        return;
    ZelUint32 prefix = absValue < 9 ? absValue : 9;
    ZelUint32 ctx = base + 3;
    for (ZelUint32 i = 1; i < prefix; i++)
    {
        CabacEncBin(slice, held, ctx, 1);
        if (ctx < base + 6)
            ctx++;
    }
    if (prefix < 9)
        CabacEncBin(slice, held, ctx, 0);
    else
    {
        ZelUint32 s = absValue - 9, k = 3;
        while (s >= (1u << k))
        {
            ZelH264CabacEncodeBypassHeld(held, &slice->engine, slice->writer, 1);
            s -= 1u << k;
            k++;
        }
        ZelH264CabacEncodeBypassHeld(held, &slice->engine, slice->writer, 0);
        while (k--)
            ZelH264CabacEncodeBypassHeld(held, &slice->engine, slice->writer, (s >> k) & 1u);
    }
    ZelH264CabacEncodeBypassHeld(held, &slice->engine, slice->writer, mvd < 0 ? 1u : 0u);
}

// Sets the w4 x h4 blocks from (x, y) of a macroblock's grid of 4x4 blocks
// (raster order, four to a row, Bytes bytes a block) to value, a row of
// them in one store.
template <size_t Bytes>
static inline void CabacEncFillBlocks(void *grid, ZelInt32 x, ZelInt32 y, ZelInt32 w4, ZelInt32 h4,
                                      const void *value)
{
    ZelUint8 row[4 * Bytes];
    for (size_t k = 0; k < 4; k++)
        memcpy(row + k * Bytes, value, Bytes);
    for (ZelInt32 yy = y; yy < y + h4; yy++)
    {
        ZelUint8 *at = (ZelUint8 *)grid + (size_t)(4 * yy + x) * Bytes;
        if (w4 == 4)
            memcpy(at, row, 4 * Bytes);
        else if (w4 == 2)
            memcpy(at, row, 2 * Bytes);
        else
            memcpy(at, row, Bytes);
    }
}

// A macroblock's state before it is written: every field 0, the reference
// indices -1. Copied from a constant: a clear of this size becomes a string
// store, whose start-up costs more than the plain stores of a copy.
static inline void CabacEncFreshState(ZelH264EncCabacMbState *state, ZelInt32 sliceId)
{
    static constexpr ZelH264EncCabacMbState fresh = {
        0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {}, {}, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        0, {}};
    memcpy(state, &fresh, sizeof fresh);
    state->sliceId = sliceId;
}

ZelUint32 ZelH264EncWriteMbCabac(ZelH264EncCabacSlice *slice, ZelH264MbRecord *records, ZelUint32 mbAddr,
                                 ZelUint32 availability, const ZelH264EncMbCoefficients *coefficients,
                                 ZelUint32 *textureBits)
{
    ZelH264BitReader *w = slice->writer;
    ZelH264CabacEngine *e = &slice->engine;
    ZelUint64 start = (ZelUint64)w->bitPosition + e->bitsOutstanding;
    ZelH264CabacHeld heldEngine = ZelH264CabacHold(e);
    ZelH264CabacHeld *held = &heldEngine;
    ZelH264MbRecord *mb = &records[mbAddr];
    ZelH264EncCabacMbState *state = &slice->mbs[mbAddr];
    const ZelH264EncCabacMbState *left = (availability & ZEL_H264_NEIGHBOUR_A) ? state - 1 : 0;
    const ZelH264EncCabacMbState *top = (availability & ZEL_H264_NEIGHBOUR_B) ? state - slice->widthInMbs : 0;
    ZelBool pSlice = slice->sliceType == ZEL_H264_SLICE_P;
    CabacEncFreshState(state, slice->sliceId);
    memset(mb->nonZero, 0, sizeof mb->nonZero);
    if (textureBits)
        *textureBits = 0;

    if (pSlice)
    {
        ZelUint32 inc = (left && !left->skip ? 1u : 0u) + (top && !top->skip ? 1u : 0u);
        ZelUint32 skip = mb->type == ZEL_H264_MB_SKIP;
        CabacEncBin(slice, held, 11 + inc, skip);
        if (skip)
        {
            state->skip = 1;
            memset(state->refIdx, 0, sizeof state->refIdx);
            mb->qpY = (ZelUint8)slice->qpPred;
            ZelH264EncSetChromaQp(mb, slice->chromaQpIndexOffset);
            mb->intraChromaPredMode = 0;
            mb->transform8x8 = 0;
            mb->codedBlockPattern = 0;
            if (slice->scalable)
            {
                mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = 0;
                memset(mb->motionPredictionFlag, 0, sizeof mb->motionPredictionFlag);
            }
            slice->lastQpDeltaNonZero = ZEL_FALSE;
            ZelH264CabacRelease(e, w, held);
        return (ZelUint32)((ZelUint64)w->bitPosition + e->bitsOutstanding - start);
        }
    }

    // base_mode_flag: its context counts the neighbours that are missing
    // or were not coded in base mode.
    const ZelBool svc = slice->scalable;
    ZelBool baseMode = ZEL_FALSE;
    if (svc && slice->adaptiveBaseMode)
    {
        baseMode = mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] != 0;
        ZelUint32 inc = (left && left->baseMode ? 0u : 1u) + (top && top->baseMode ? 0u : 1u);
        CabacEncBin(slice, held, 1024 + inc, baseMode ? 1u : 0u);
    }
    else if (svc)
        baseMode = slice->defaultBaseMode;
    mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = baseMode ? 1 : 0;
    state->baseMode = baseMode ? 1 : 0;
    const ZelBool motionPredictionWritten = svc && slice->adaptiveMotionPrediction;
    const ZelUint8 inferredMotionPrediction = svc && slice->defaultMotionPrediction ? 1 : 0;

    // In base mode the type comes from the layer below: the record's kind
    // names no written prediction, but an intra base macroblock is still
    // intra for the coded-block contexts.
    ZelBool intra = !baseMode && mb->type < ZEL_H264_MB_INTER;
    ZelBool i16 = !baseMode && mb->type == ZEL_H264_MB_INTRA16X16;
    const ZelBool cbfIntra = mb->type < ZEL_H264_MB_INTER;
    ZelUint32 cbp = mb->codedBlockPattern;
    ZelUint32 cbpLuma = cbp & 15u, cbpChroma = cbp >> 4;
    ZelBool noSub8x8 = ZEL_TRUE;
    state->intra = cbfIntra ? 1 : 0;
    state->intraNxN = intra && !i16 ? 1 : 0;

    if (intra)
    {
        ZelUint32 base;
        if (pSlice)
        {
            CabacEncBin(slice, held, 14, 1);  // prefix: intra
            CabacEncBin(slice, held, 17, i16 ? 1u : 0u);
            base = 18;
        }
        else
        {
            ZelUint32 inc = (left && !left->intraNxN ? 1u : 0u) + (top && !top->intraNxN ? 1u : 0u);
            CabacEncBin(slice, held, 3 + inc, i16 ? 1u : 0u);
            base = 6;
        }
        if (i16)
        {
            ZelH264CabacEncodeTerminateZeroHeld(held, e, w);  // not I_PCM
            ZelUint32 mode = mb->intraModes[0];
            CabacEncBin(slice, held, base, cbpLuma ? 1u : 0u);
            CabacEncBin(slice, held, base + 1, cbpChroma ? 1u : 0u);
            if (cbpChroma)
                CabacEncBin(slice, held, base + (pSlice ? 1u : 2u), cbpChroma == 2 ? 1u : 0u);
            CabacEncBin(slice, held, base + (pSlice ? 2u : 3u), (mode >> 1) & 1u);
            CabacEncBin(slice, held, base + (pSlice ? 2u : 4u), mode & 1u);
        }
        else
        {
            if (slice->transform8x8Mode)
                CabacEncBin(slice, held, 399 + ZelH264CabacCtxIncTransform8x8(left && left->transform8x8,
                                                                        top && top->transform8x8),
                            0);
            mb->transform8x8 = 0;
            for (ZelUint32 b = 0; b < 16; b++)
            {
                ZelUint32 mode = mb->intraModes[b];
                CabacEncBin(slice, held, 68, (mode >> 7) & 1u);
                if (!(mode & 0x80u))
                {
                    ZelUint32 rem = (mode & 0x0Fu) - ((mode >> 6) & 1u);
                    CabacEncBin(slice, held, 69, rem & 1u);
                    CabacEncBin(slice, held, 69, (rem >> 1) & 1u);
                    CabacEncBin(slice, held, 69, (rem >> 2) & 1u);
                }
            }
        }
        ZelUint32 inc = (left && left->intra && left->intraChromaPredMode ? 1u : 0u) +
                        (top && top->intra && top->intraChromaPredMode ? 1u : 0u);
        ZelUint32 chroma = mb->intraChromaPredMode;
        CabacEncBin(slice, held, 64 + inc, chroma ? 1u : 0u);
        for (ZelUint32 i = 1; i < chroma; i++)
            CabacEncBin(slice, held, 67, 1);
        if (chroma && chroma < 3)
            CabacEncBin(slice, held, 67, 0);
        state->intraChromaPredMode = (ZelUint8)chroma;
    }
    else if (baseMode)
    {
        // The layer below gives the motion: later contexts see no
        // reference index above 0 and no vector difference.
        if (!cbfIntra)
            memset(state->refIdx, 0, sizeof state->refIdx);
    }
    else
    {
        ZelUint32 type = mb->partitionMode;
        CabacEncBin(slice, held, 14, 0);
        if (type == ZEL_H264_P16X16 || type >= ZEL_H264_P8X8)
        {
            CabacEncBin(slice, held, 15, 0);
            CabacEncBin(slice, held, 16, type >= ZEL_H264_P8X8 ? 1u : 0u);
        }
        else
        {
            CabacEncBin(slice, held, 15, 1);
            CabacEncBin(slice, held, 17, type == ZEL_H264_P16X8 ? 1u : 0u);
        }
        ZelUint32 range = slice->numRefIdxL0ActiveMinus1;
        ZelH264MbPartition parts[16];
        ZelUint32 n = ZelH264MbPartitions(type, mb->subPartitionMode, parts);
        if (type >= ZEL_H264_P8X8)
        {
            for (ZelUint32 q = 0; q < 4; q++)
            {
                ZelUint32 sub = mb->subPartitionMode[q];
                CabacEncBin(slice, held, 21, sub == 0 ? 1u : 0u);
                if (sub != 0)
                {
                    CabacEncBin(slice, held, 22, sub == 1 ? 0u : 1u);
                    if (sub != 1)
                        CabacEncBin(slice, held, 23, sub == 2 ? 1u : 0u);
                    noSub8x8 = ZEL_FALSE;
                }
            }
        }
        // motion_prediction_flag_l0 per partition (per 8x8 block of P8x8).
        ZelUint32 flagged = type >= ZEL_H264_P8X8 ? 4u : type == ZEL_H264_P16X16 ? 1u : 2u;
        for (ZelUint32 k = 0; k < 4 && svc; k++)
            if (k >= flagged)
                mb->motionPredictionFlag[k] = 0;
            else if (motionPredictionWritten)
                CabacEncBin(slice, held, 1027, mb->motionPredictionFlag[k] ? 1u : 0u);
            else
                mb->motionPredictionFlag[k] = inferredMotionPrediction;
        // Reference indices of the partitions, each visible to the next
        // one's context, then the vector differences likewise. P_8x8ref0's
        // zeros go out as ordinary ones.
        ZelUint32 refParts = type >= ZEL_H264_P8X8 ? 4u : n;
        for (ZelUint32 k = 0; k < refParts; k++)
        {
            ZelUint32 q = type >= ZEL_H264_P8X8 ? k : parts[k].quadrant;
            ZelInt32 x = type >= ZEL_H264_P8X8 ? (ZelInt32)(q & 1u) * 2 : parts[k].bx;
            ZelInt32 y = type >= ZEL_H264_P8X8 ? (ZelInt32)(q >> 1) * 2 : parts[k].by;
            ZelInt32 w4 = type >= ZEL_H264_P8X8 ? 2 : parts[k].w4, h4 = type >= ZEL_H264_P8X8 ? 2 : parts[k].h4;
            ZelInt8 ref = type == ZEL_H264_P8X8REF0 ? 0 : mb->refIdxL0[q];
            // A reference taken from the layer below is not written, and
            // counts as 0 for the later contexts.
            if (svc && mb->motionPredictionFlag[k])
                ref = 0;
            else if (range > 0)
                CabacEncRefIdx(slice, held, mbAddr, availability, x, y, (ZelUint32)ref);
            CabacEncFillBlocks<1>(state->refIdx, x, y, w4, h4, &ref);
        }
        for (ZelUint32 k = 0; k < n; k++)
        {
            const ZelH264MbPartition &p = parts[k];
            ZelH264Mv mvd = mb->mvdL0[ZelH264ZScanOfRaster[4 * p.by + p.bx]];
            CabacEncMvd(slice, held, mbAddr, availability, p.bx, p.by, 0, mvd.x);
            CabacEncMvd(slice, held, mbAddr, availability, p.bx, p.by, 1, mvd.y);
            ZelUint32 ax = (ZelUint32)(mvd.x < 0 ? -mvd.x : mvd.x), ay = (ZelUint32)(mvd.y < 0 ? -mvd.y : mvd.y);
            const ZelUint8 clipped[2] = {(ZelUint8)(ax > 127 ? 127 : ax), (ZelUint8)(ay > 127 ? 127 : ay)};
            CabacEncFillBlocks<2>(state->absMvd, p.bx, p.by, p.w4, p.h4, clipped);
        }
    }

    if (svc && pSlice && (baseMode || !intra))
    {
        if (slice->adaptiveResidualPrediction)
            CabacEncBin(slice, held, 1029 + (baseMode ? 0u : 1u), mb->residualPrediction ? 1u : 0u);
        else
            mb->residualPrediction = slice->defaultResidualPrediction ? 1 : 0;
    }
    else if (svc)
        mb->residualPrediction = 0;

    // The slice's scan range: an empty one carries no residual at all (the
    // decoder holds no coded block and the running QP); the DC blocks
    // belong to position 0, the AC blocks start one position lower.
    const ZelUint32 scanStart = svc ? slice->scanIdxStart : 0, scanEnd = svc ? slice->scanIdxEnd : 15;
    assert(scanStart <= 15 && scanEnd <= 15);
    if (scanStart > scanEnd)
    {
        state->cbp = 0;
        mb->codedBlockPattern = 0;
        mb->qpY = (ZelUint8)slice->qpPred;
        ZelH264EncSetChromaQp(mb, slice->chromaQpIndexOffset);
        mb->transform8x8 = 0;
        slice->lastQpDeltaNonZero = ZEL_FALSE;
        ZelH264CabacRelease(e, w, held);
        return (ZelUint32)((ZelUint64)w->bitPosition + e->bitsOutstanding - start);
    }
    const ZelUint32 acStart = scanStart ? scanStart - 1 : 0;
    const ZelBool acCoded = scanEnd > 0;

    if (!i16)
    {
        // coded_block_pattern: a luma bin per 8x8 block whose context asks
        // whether the neighbouring 8x8 blocks were left uncoded, then the
        // chroma bins.
        for (ZelUint32 b8 = 0; b8 < 4; b8++)
        {
            ZelUint32 inc = 0;
            if (b8 & 1u)
                inc += ((cbpLuma >> (b8 - 1)) & 1u) == 0;
            else if (left)
                inc += left->skip || ((left->cbp >> (b8 + 1)) & 1u) == 0;
            if (b8 & 2u)
                inc += 2 * (((cbpLuma >> (b8 - 2)) & 1u) == 0);
            else if (top)
                inc += 2 * (top->skip || ((top->cbp >> (b8 + 2)) & 1u) == 0);
            CabacEncBin(slice, held, 73 + inc, (cbpLuma >> b8) & 1u);
        }
        ZelUint32 ca = left && !left->skip && (left->cbp >> 4) != 0;
        ZelUint32 cb = top && !top->skip && (top->cbp >> 4) != 0;
        CabacEncBin(slice, held, 77 + ca + 2 * cb, cbpChroma ? 1u : 0u);
        if (cbpChroma)
        {
            ca = left && !left->skip && (left->cbp >> 4) == 2;
            cb = top && !top->skip && (top->cbp >> 4) == 2;
            CabacEncBin(slice, held, 81 + ca + 2 * cb, cbpChroma == 2 ? 1u : 0u);
        }
    }
    state->cbp = (ZelUint8)cbp;
    if (cbp == 0 && !i16)
    {
        mb->qpY = (ZelUint8)slice->qpPred;
        ZelH264EncSetChromaQp(mb, slice->chromaQpIndexOffset);
        mb->transform8x8 = 0;
        slice->lastQpDeltaNonZero = ZEL_FALSE;
        ZelH264CabacRelease(e, w, held);
        return (ZelUint32)((ZelUint64)w->bitPosition + e->bitsOutstanding - start);
    }
    // As in CAVLC: no transform_size_8x8_flag beside sub-8x8 partitions.
    if (intra || !noSub8x8 || !slice->transform8x8Mode || !cbpLuma)
    {
        if (!intra)
            mb->transform8x8 = 0;
    }
    else
        CabacEncBin(slice, held, 399 + ZelH264CabacCtxIncTransform8x8(left && left->transform8x8, top && top->transform8x8),
                    mb->transform8x8 ? 1u : 0u);
    state->transform8x8 = mb->transform8x8;

    // mb_qp_delta mapped to 1, -1, 2, -2, ... as unary bins.
    ZelInt32 delta = ZelH264EncQpDelta(mb->qpY, slice->qpPred);
    ZelUint32 k = delta > 0 ? (ZelUint32)(2 * delta - 1) : (ZelUint32)(-2 * delta);
    CabacEncBin(slice, held, 60 + (slice->lastQpDeltaNonZero ? 1u : 0u), k ? 1u : 0u);
    for (ZelUint32 i = 1; i <= k; i++)
        CabacEncBin(slice, held, i == 1 ? 62u : 63u, i < k ? 1u : 0u);
    slice->lastQpDeltaNonZero = delta != 0;
    slice->qpPred = mb->qpY;
    ZelH264EncSetChromaQp(mb, slice->chromaQpIndexOffset);

    const ZelUint64 textureStart = ZelH264CabacHeldCount(held, e, w);
    ZelH264CabacEncContext *ctx = slice->contexts;
    if (i16 && scanStart == 0)
    {
        ZelInt32 inc = (ZelInt32)(CabacEncCbfCond(left, cbfIntra, left ? left->dcCoded[0] : 0) +
                                  2 * CabacEncCbfCond(top, cbfIntra, top ? top->dcCoded[0] : 0));
        ZelUint8 n = 0;
        WriteResidualHeld(held, e, w, ctx, 0, coefficients->lumaDc, 16, 0, 15, inc, &n);
        state->dcCoded[0] = n > 0;
    }
    // coded_block_flag's conditions along the left and upper edges (the
    // neighbours' right column and bottom row, or the missing neighbour's);
    // inside, the blocks written before.
    ZelUint8 edgeA[4], edgeB[4];
    for (ZelUint32 k = 0; k < 4; k++)
    {
        edgeA[k] = (ZelUint8)CabacEncCbfCond(left, cbfIntra, left ? left->lumaCoded[k * 4 + 3] : 0);
        edgeB[k] = (ZelUint8)CabacEncCbfCond(top, cbfIntra, top ? top->lumaCoded[12 + k] : 0);
    }
    for (ZelUint32 b8 = 0; b8 < 4; b8++)
    {
        if (!(cbpLuma & (1u << b8)))
            continue;
        if (mb->transform8x8)
        {
            ZelUint8 n = 0;
            WriteResidualHeld(held, e, w, ctx, 5, coefficients->luma8x8[b8], 64, 4 * scanStart,
                                                4 * scanEnd + 3, -1, &n);
            for (ZelUint32 j = 0; j < 4; j++)
            {
                ZelUint32 blk = 4 * b8 + j;
                ZelUint32 x = ((blk >> 1) & 2u) | (blk & 1u), y = ((blk >> 2) & 2u) | ((blk >> 1) & 1u);
                state->lumaCoded[y * 4 + x] = n > 0;
                mb->nonZero[blk] = n;
            }
            continue;
        }
        for (ZelUint32 j = 0; j < 4; j++)
        {
            ZelUint32 blk = 4 * b8 + j;
            ZelUint32 x = ((blk >> 1) & 2u) | (blk & 1u), y = ((blk >> 2) & 2u) | ((blk >> 1) & 1u);
            const ZelUint32 condA = x ? state->lumaCoded[y * 4 + x - 1] : edgeA[y];
            const ZelUint32 condB = y ? state->lumaCoded[(y - 1) * 4 + x] : edgeB[x];
            ZelInt32 inc = (ZelInt32)(condA + 2 * condB);
            ZelUint8 n = 0;
            if (i16 && acCoded)
                WriteResidualHeld(held, e, w, ctx, 1, coefficients->luma[blk], 15, acStart, scanEnd - 1,
                                                    inc, &n);
            else if (!i16)
                WriteResidualHeld(held, e, w, ctx, 2, coefficients->luma[blk], 16, scanStart, scanEnd,
                                                    inc, &n);
            state->lumaCoded[y * 4 + x] = n > 0;
            mb->nonZero[blk] = n;
        }
    }
    if (cbpChroma && scanStart == 0)
        for (ZelUint32 c = 0; c < 2; c++)
        {
            ZelUint32 fa = left && !left->skip && (left->cbp >> 4) ? left->dcCoded[1 + c] : 0;
            ZelUint32 fb = top && !top->skip && (top->cbp >> 4) ? top->dcCoded[1 + c] : 0;
            ZelInt32 inc = (ZelInt32)(CabacEncCbfCond(left, cbfIntra, fa) + 2 * CabacEncCbfCond(top, cbfIntra, fb));
            ZelUint8 n = 0;
            WriteResidualHeld(held, e, w, ctx, 3, coefficients->chromaDc[c], 4, 0, 3, inc, &n);
            state->dcCoded[1 + c] = n > 0;
        }
    if (cbpChroma == 2 && acCoded)
        for (ZelUint32 c = 0; c < 2; c++)
            for (ZelUint32 blk = 0; blk < 4; blk++)
            {
                // As for luma: the edges' conditions, inside the blocks before.
                const ZelUint32 x = blk & 1u, y = blk >> 1;
                const ZelUint32 condA = x ? state->chromaCoded[c][blk - 1]
                                          : CabacEncCbfCond(left, cbfIntra, left ? left->chromaCoded[c][2 * y + 1] : 0);
                const ZelUint32 condB = y ? state->chromaCoded[c][blk - 2]
                                          : CabacEncCbfCond(top, cbfIntra, top ? top->chromaCoded[c][2 + x] : 0);
                ZelInt32 inc = (ZelInt32)(condA + 2 * condB);
                ZelUint8 n = 0;
                WriteResidualHeld(held, e, w, ctx, 4, coefficients->chromaAc[c][blk], 15, acStart,
                                                    scanEnd - 1, inc, &n);
                state->chromaCoded[c][blk] = n > 0;
            }
    ZelH264CabacRelease(e, w, held);
    ZelUint64 end = (ZelUint64)w->bitPosition + e->bitsOutstanding;
    if (textureBits)
        *textureBits = (ZelUint32)(end - textureStart);
    return (ZelUint32)(end - start);
}
