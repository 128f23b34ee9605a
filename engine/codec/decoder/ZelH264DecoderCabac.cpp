/*
 * Parses the macroblock layer of a CABAC-coded slice. ZelH264ParseSliceDataCabac walks the
 * macroblocks in address order, and for one that is not skipped ZelGetMbDataCabac reads the syntax
 * elements in bitstream order, with ReadResidualCabac last. Results go to two places:
 * ZelH264MbSyntax is the record handed to the slice's callback, while ZelH264MbParseState stays in
 * slice->mbs, where later blocks and macroblocks read it to choose their contexts. A state field
 * therefore has to be stored before the next element whose context depends on it, since one wrong
 * context puts all later bins out of step.
 */
#include "ZelH264DecoderCabac.h"

#include <string.h>

#include <new>

#include "ZelH264DecoderCabacEngine.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264Tables.h"

// The reader must already stand on the byte where the arithmetic code begins. Only range and
// offset are set, not the context models, so the same call can restart decoding after PCM samples
// with the adapted contexts kept.
void ZelH264CabacDecoderStart(ZelH264CabacDecoder *decoder, ZelH264BitReader *reader)
{
    decoder->reader = reader;
    decoder->range = 510;
    decoder->offset = ZelH264BitReaderReadBits(reader, 9);
}

namespace {

using ZelH264CabacEngine::DecodeBypass;
using ZelH264CabacEngine::DecodeDecision;

}  // namespace

ZelUint32 ZelH264CabacDecodeDecision(ZelH264CabacDecoder *decoder, ZelUint32 ctxIdx)
{
    return DecodeDecision(decoder, ctxIdx);
}

ZelUint32 ZelH264CabacDecodeBypass(ZelH264CabacDecoder *decoder)
{
    return DecodeBypass(decoder);
}

// Takes the top two values of the range for bin 1: from range 510 it becomes 508, and an offset of
// 508 or 509 returns 1. In that case nothing is renormalised, so the caller must either stop or
// restart the engine before reading another bin.
ZelUint32 ZelH264CabacDecodeTerminate(ZelH264CabacDecoder *decoder)
{
    decoder->range -= 2;
    if (decoder->offset >= decoder->range)
        return 1;
    // Keeps the range at 256 or more, as the next bin expects: a range of 256 drops to 254 and is
    // doubled to 508, with one new bit shifted into the offset.
    while (decoder->range < 256)
    {
        decoder->range <<= 1;
        decoder->offset = (decoder->offset << 1) | ZelH264BitReaderReadBit(decoder->reader);
    }
    return 0;
}

namespace {

typedef ZelH264CabacDecoder Dec;

__attribute__((always_inline)) inline ZelUint32 Decision(Dec *d, ZelUint32 ctx)
{
    return DecodeDecision(d, ctx);
}

// The neighbouring macroblock of mbAddr to the left (a) or above, or null
// when it is outside the picture or in another slice.
const ZelH264MbParseState *Neighbour(const ZelH264SliceParse *slice, ZelUint32 mbAddr, bool left)
{
    if (left)
    {
        // In column 0 the address minus one would be the last macroblock of the row above: with a
        // width of 20, macroblock 40 would take 39 as its left neighbour.
        if (mbAddr % slice->widthInMbs == 0)
            return nullptr;
        mbAddr -= 1;
    }
    else
    {
        if (mbAddr < slice->widthInMbs)
            return nullptr;
        mbAddr -= slice->widthInMbs;
    }
    // The state array is shared by the slices of the picture, so an entry counts only when its
    // owner is this slice; prediction of contexts never crosses a slice boundary.
    const ZelH264MbParseState *n = &slice->mbs[mbAddr];
    return ZelH264MbParseStateOwner(n) == slice->sliceNumber ? n : nullptr;
}

// The macroblock state holding 4x4 position (x, y) of the current
// macroblock (x or y may be -1) and the raster index within it.
const ZelH264MbParseState *At(const ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelInt32 x, ZelInt32 y,
                              ZelInt32 size, ZelUint32 *index)
{
    // Size is the number of blocks per side: 4 for luma, 2 for chroma. A position inside the
    // macroblock yields the current state itself, which is why each block's result must be stored
    // before the next block is read. With size 4, (-1, 2) becomes column 3 of the left macroblock,
    // index 11. The index is set even when null is returned, so callers test the state first.
    const ZelH264MbParseState *state = &slice->mbs[mbAddr];
    if (x < 0)
    {
        state = Neighbour(slice, mbAddr, true);
        x += size;
    }
    else if (y < 0)
    {
        state = Neighbour(slice, mbAddr, false);
        y += size;
    }
    *index = (ZelUint32)(y * size + x);
    return state;
}

// Depends on the numeric order of the kinds: those up to IPCM count as intra. Base mode has to be
// judged by its own baseIntra flag instead.
bool IsIntra(ZelUint8 kind)
{
    return kind <= ZEL_H264_DEC_MB_IPCM;
}


// mb_type of an I macroblock (clause 9.3.2.5): prefix offset 3 in I
// slices (bin 0 with neighbour context), 17 as the suffix in P slices.
// Returns the I mb_type 0..25, or 0xFF when reading fails.
ZelUint32 DecodeIntraMbType(Dec *d, const ZelH264SliceParse *slice, ZelUint32 mbAddr, bool intraSlice)
{
    ZelUint32 base;
    if (intraSlice)
    {
        ZelUint32 inc = 0;
        for (int n = 0; n < 2; n++)
        {
            // A neighbour that exists and is neither I4x4 nor I8x8 raises the context by one, so
            // inc is 0 to 2.
            const ZelH264MbParseState *s = Neighbour(slice, mbAddr, n == 0);
            if (s && s->kind != ZEL_H264_DEC_MB_I4X4 && s->kind != ZEL_H264_DEC_MB_I8X8)
                inc++;
        }
        if (!Decision(d, 3 + inc))
            return 0;
        base = 3 + 3;
    }
    else
    {
        if (!Decision(d, 17))
            return 0;
        base = 17 + 1;
    }
    // PCM is announced by a terminate bin, which leaves the engine stopped; the caller restarts it
    // after the samples.
    if (ZelH264CabacDecodeTerminate(d))
        return 25;
    // The type is built as 1 + 12 * (luma AC coded) + 4 * chroma pattern + prediction mode. Bins
    // 1, then 1 0, then 1 0 give 1 + 12 + 4 + 2 = 19. In P slices the suffix has fewer contexts,
    // so the second chroma bin reuses base + 1 and both mode bins share base + 2.
    ZelUint32 type = 1 + 12 * Decision(d, base);
    if (Decision(d, base + 1))
        type += 4 + 4 * Decision(d, base + (intraSlice ? 2 : 1));
    type += 2 * Decision(d, base + (intraSlice ? 3 : 2));
    type += Decision(d, base + (intraSlice ? 4 : 2));
    return type;
}

// ref_idx_l0 of the partition whose top-left 4x4 block is (x, y).
ZelBool DecodeRefIdx(Dec *d, const ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelInt32 x, ZelInt32 y,
                     ZelUint32 range, ZelUint8 *value)
{
    // Each neighbour with a reference index above 0 contributes, left 1 and above 2; a skipped one
    // contributes nothing.
    ZelUint32 inc = 0, index;
    const ZelH264MbParseState *a = At(slice, mbAddr, x - 1, y, 4, &index);
    if (a && a->kind != ZEL_H264_DEC_MB_PSKIP && a->refIdx[index] > 0)
        inc += 1;
    const ZelH264MbParseState *b = At(slice, mbAddr, x, y - 1, 4, &index);
    if (b && b->kind != ZEL_H264_DEC_MB_PSKIP && b->refIdx[index] > 0)
        inc += 2;
    ZelUint32 ref = 0;
    if (Decision(d, 54 + inc))
    {
        // Unary code: the second bin uses context 58 and the later ones 59. Here range is the
        // highest index allowed, and testing it inside the loop also bounds the loop on damaged
        // data: with range 1, bins 1 1 fail at once.
        ref = 1;
        ZelUint32 ctx = 54 + 4;
        while (Decision(d, ctx))
        {
            ctx = 54 + 5;
            if (++ref > range)
                return ZEL_FALSE;
        }
    }
    if (ref > range)
        return ZEL_FALSE;
    *value = (ZelUint8)ref;
    return ZEL_TRUE;
}

// One mvd component of the partition at (x, y): UEG3, signed, uCoff 9.
ZelBool DecodeMvd(Dec *d, const ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelInt32 x, ZelInt32 y, int comp,
                  ZelInt16 *value)
{
    // Horizontal and vertical components have separate context sets, from 40 and from 47.
    ZelUint32 base = comp == 0 ? 40 : 47;
    ZelUint32 sum = 0, index;
    const ZelH264MbParseState *a = At(slice, mbAddr, x - 1, y, 4, &index);
    if (a)
        sum += a->absMvd[index][comp];
    const ZelH264MbParseState *b = At(slice, mbAddr, x, y - 1, 4, &index);
    if (b)
        sum += b->absMvd[index][comp];
    // The larger the neighbours' differences, the higher the context: sums of 0 to 2 give 0, 3 to
    // 32 give 1, and anything above gives 2.
    ZelUint32 inc = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
    if (!Decision(d, base + inc))
    {
        *value = 0;
        return ZEL_TRUE;
    }
    ZelInt32 mvd = 1;
    ZelUint32 ctx = base + 3;
    // Truncated unary prefix of at most 9; the context climbs from base + 3 to base + 6 and stays
    // there.
    while (mvd < 9 && Decision(d, ctx))
    {
        if (ctx < base + 6)
            ctx++;
        mvd++;
    }
    if (mvd >= 9)
    {
        // A full prefix is followed by an Exp-Golomb suffix of order 3 in bypass bins. Bins 1 0
        // add 8 and raise k to 4, then four bits 0101 add 5, so the magnitude is 9 + 8 + 5 = 22.
        ZelUint32 k = 3;
        while (DecodeBypass(d))
        {
            mvd += 1 << k;
            // Limits the escape length, so that damaged data cannot run the shift and the sum out
            // of 32 bits.
            if (++k > 20)
                return ZEL_FALSE;
        }
        while (k--)
            mvd += (ZelInt32)(DecodeBypass(d) << k);
    }
    // A magnitude of 32768 is let through here because -32768 fits in ZelInt16; once the sign is
    // known, the positive value is refused below.
    if (mvd > 32768)
        return ZEL_FALSE;
    if (DecodeBypass(d))
        mvd = -mvd;
    if (mvd > 32767)
        return ZEL_FALSE;
    *value = (ZelInt16)mvd;
    return ZEL_TRUE;
}

// coded_block_flag's ctxIdxInc part of one neighbour: its flag, or the
// rule for a macroblock that is missing (1 for an intra current one).
ZelUint32 CbfCond(const ZelH264MbParseState *n, bool currentIntra, ZelUint32 flag)
{
    // Callers may pass a coefficient count as the flag, since only zero or non-zero matters. They
    // must not read the flag through a null neighbour.
    if (!n)
        return currentIntra ? 1 : 0;
    if (n->kind == ZEL_H264_DEC_MB_IPCM)
        return 1;
    return flag ? 1 : 0;
}

// Reads the blocks in bitstream order: luma DC, luma, both chroma DC blocks, then chroma AC. The
// count of each block goes into the parse state, where it serves as the coded_block_flag that
// later blocks look at. A negative count from the block reader means failure and ends the
// macroblock.
ZelBool ReadResidualCabac(Dec *d, ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelH264MbSyntax *mb)
{
    ZelH264MbParseState *state = &slice->mbs[mbAddr];
    bool intra = IsIntra(mb->kind) || (mb->kind == ZEL_H264_DEC_MB_BASE && mb->baseIntra);
    const ZelH264MbParseState *left = Neighbour(slice, mbAddr, true);
    const ZelH264MbParseState *top = Neighbour(slice, mbAddr, false);
    ZelUint32 cbpLuma = mb->cbp & 15u, cbpChroma = mb->cbp >> 4;
    bool i16 = mb->kind == ZEL_H264_DEC_MB_I16X16;
    // The slice's scan range (0..15 outside scalable slices), as the CAVLC
    // reader takes it: the DC blocks belong to position 0, the AC blocks
    // start one position lower and are absent from a range that ends at DC,
    // an 8x8 block spans four positions per position of the range.
    const ZelInt32 start = slice->header->scan_idx_start, end = slice->header->scan_idx_end;
    // AC blocks are indexed without their DC coefficient: range 0..15 gives 0..14, and 4..7 gives
    // 3..6. A range of 0..0 holds DC alone, so acCoded is false.
    const ZelInt32 acStart = start > 0 ? start - 1 : 0;
    const bool acCoded = end > 0;
    if (i16 && start == 0)
    {
        // The left neighbour weighs 1 and the upper one 2, giving four contexts, 0 to 3; the other
        // block types below use the same weighting.
        ZelInt32 inc = (ZelInt32)(CbfCond(left, intra, left ? left->dcCodedBlockFlag[0] : 0) +
                                  2 * CbfCond(top, intra, top ? top->dcCodedBlockFlag[0] : 0));
        ZelInt32 n = ZelH264CabacReadResidualBlock(d, 0, mb->lumaDc, 16, 0, 15, inc);
        if (n < 0)
            return ZEL_FALSE;
        state->dcCodedBlockFlag[0] = n > 0;
    }
    for (ZelUint32 b8 = 0; b8 < 4; b8++)
    {
        if (!(cbpLuma & (1u << b8)))
            continue;
        if (mb->transform8x8)
        {
            // A range of 0..15 becomes 0..63, and 2..5 becomes 8..23. The increment is -1 because
            // H.264 codes no coded_block_flag for an 8x8 luma block in 4:2:0.
            ZelInt32 n = ZelH264CabacReadResidualBlock(d, 5, mb->luma8x8[b8], 64, 4 * start, 4 * end + 3, -1);
            if (n < 0)
                return ZEL_FALSE;
            for (ZelUint32 j = 0; j < 4; j++)
            {
                // The count is copied to all four 4x4 positions the block covers, so that a
                // neighbour using 4x4 transforms finds it at whichever edge position it looks up.
                ZelUint32 blk = b8 * 4 + j;
                state->totalCoeffLuma[ZelH264LumaBlockY(blk) * 4 + ZelH264LumaBlockX(blk)] = (ZelUint8)n;
            }
            continue;
        }
        for (ZelUint32 j = 0; j < 4; j++)
        {
            ZelUint32 blk = b8 * 4 + j;
            ZelInt32 x = (ZelInt32)ZelH264LumaBlockX(blk), y = (ZelInt32)ZelH264LumaBlockY(blk);
            ZelUint32 ia, ib;
            const ZelH264MbParseState *a = At(slice, mbAddr, x - 1, y, 4, &ia);
            const ZelH264MbParseState *b = At(slice, mbAddr, x, y - 1, 4, &ib);
            ZelInt32 inc = (ZelInt32)(CbfCond(a, intra, a ? a->totalCoeffLuma[ia] : 0) +
                                      2 * CbfCond(b, intra, b ? b->totalCoeffLuma[ib] : 0));
            // Stays 0 for a 16x16 intra macroblock whose scan range ends at DC: no bins are read,
            // yet the state is still written.
            ZelInt32 n = 0;
            if (!i16)
                n = ZelH264CabacReadResidualBlock(d, 2, mb->luma[blk], 16, start, end, inc);
            else if (acCoded)
                n = ZelH264CabacReadResidualBlock(d, 1, mb->luma[blk], 15, acStart, end - 1, inc);
            if (n < 0)
                return ZEL_FALSE;
            state->totalCoeffLuma[y * 4 + x] = (ZelUint8)n;
        }
    }
    if (cbpChroma != 0 && start == 0)
        for (int c = 0; c < 2; c++)
        {
            // The neighbour's flag is used only if its pattern says that chroma was coded. PCM
            // passes this test, as its pattern is stored as 0x2F.
            ZelUint32 fa = left && left->kind != ZEL_H264_DEC_MB_PSKIP && (left->cbp >> 4) != 0
                               ? left->dcCodedBlockFlag[1 + c]
                               : 0;
            ZelUint32 fb =
                top && top->kind != ZEL_H264_DEC_MB_PSKIP && (top->cbp >> 4) != 0 ? top->dcCodedBlockFlag[1 + c] : 0;
            ZelInt32 inc = (ZelInt32)(CbfCond(left, intra, fa) + 2 * CbfCond(top, intra, fb));
            ZelInt32 n = ZelH264CabacReadResidualBlock(d, 3, mb->chromaDc[c], 4, 0, 3, inc);
            if (n < 0)
                return ZEL_FALSE;
            state->dcCodedBlockFlag[1 + c] = n > 0;
        }
    // Pattern 1 means chroma DC only, 2 means DC and AC. These blocks form a 2x2 grid per
    // component, hence size 2 in the lookups.
    if (cbpChroma == 2 && acCoded)
        for (int c = 0; c < 2; c++)
            for (ZelUint32 blk = 0; blk < 4; blk++)
            {
                ZelInt32 x = (ZelInt32)(blk & 1), y = (ZelInt32)(blk >> 1);
                ZelUint32 ia, ib;
                const ZelH264MbParseState *a = At(slice, mbAddr, x - 1, y, 2, &ia);
                const ZelH264MbParseState *b = At(slice, mbAddr, x, y - 1, 2, &ib);
                ZelInt32 inc = (ZelInt32)(CbfCond(a, intra, a ? a->totalCoeffChroma[c][ia] : 0) +
                                          2 * CbfCond(b, intra, b ? b->totalCoeffChroma[c][ib] : 0));
                ZelInt32 n = ZelH264CabacReadResidualBlock(d, 4, mb->chromaAc[c][blk], 15, acStart, end - 1, inc);
                if (n < 0)
                    return ZEL_FALSE;
                state->totalCoeffChroma[c][blk] = (ZelUint8)n;
            }
    return ZEL_TRUE;
}

// motion_prediction_flag_l0 of `parts` partitions (read or inferred; none
// outside scalable slices).
void ReadMotionPredictionFlags(Dec *d, const ZelH264DecSvcMbFlags *svc, ZelUint32 parts, ZelH264MbSyntax *mb)
{
    // With svc null the loop does not run, and the flags keep the zeros of the cleared record.
    for (ZelUint32 k = 0; svc != nullptr && k < parts; k++)
        mb->motionPrediction[k] =
            svc->adaptiveMotionPrediction ? (ZelUint8)Decision(d, 1027) : svc->defaultMotionPrediction;
}

// Coordinates and sizes are in 4x4 blocks, as in FillMvd: an 8x8 partition is 2 by 2.
void FillRef(ZelH264MbParseState *state, ZelUint32 x0, ZelUint32 y0, ZelUint32 w, ZelUint32 h, ZelInt8 ref)
{
    for (ZelUint32 y = y0; y < y0 + h; y++)
        for (ZelUint32 x = x0; x < x0 + w; x++)
            state->refIdx[y * 4 + x] = ref;
}

void FillMvd(ZelH264MbParseState *state, ZelUint32 x0, ZelUint32 y0, ZelUint32 w, ZelUint32 h, const ZelInt16 mvd[2])
{
    for (ZelUint32 y = y0; y < y0 + h; y++)
        for (ZelUint32 x = x0; x < x0 + w; x++)
            for (int c = 0; c < 2; c++)
            {
                // Magnitudes are capped at 127 to fit a byte. This cannot change a context,
                // because DecodeMvd treats every sum above 32 alike: -300 is stored as 127 and
                // still selects increment 2.
                ZelInt32 a = mvd[c] < 0 ? -mvd[c] : mvd[c];
                state->absMvd[y * 4 + x][c] = (ZelUint8)(a > 127 ? 127 : a);
            }
}

}  // namespace

// The caller must have claimed the macroblock's state. The values behind qp and lastQpDeltaNonZero
// run through the whole slice, so they must be passed on from one macroblock to the next.
// ZEL_FALSE means that a value was out of range or that the data ran out; the record is then only
// partly filled.
ZelBool ZelGetMbDataCabac(ZelH264CabacDecoder *d, ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelUint8 *qp,
                          ZelBool *lastQpDeltaNonZero, ZelH264MbSyntax *mb)
{
    // Elements that are not coded rely on these zeros, such as reference index 0 when the slice
    // has a single reference.
    memset(mb, 0, sizeof *mb);
    ZelH264MbParseState *state = &slice->mbs[mbAddr];
    ZelH264MbParseStateStart(state, slice->sliceNumber);
    // All-ones bytes mark "no reference"; intra macroblocks keep them, and inter partitions
    // overwrite them through FillRef.
    memset(state->refIdx, 0xFF, sizeof state->refIdx);
    const ZelH264Pps *pps = slice->pps;
    bool pSlice = slice->header->slice_type == ZEL_H264_SLICE_P;
    const ZelH264MbParseState *left = Neighbour(slice, mbAddr, true);
    const ZelH264MbParseState *top = Neighbour(slice, mbAddr, false);

    // base_mode_flag: its context counts the neighbours missing or not in
    // base mode. Outside the layer below's window the macroblock is read as
    // in a slice without inter-layer prediction.
    const ZelH264DecSvcMbFlags *svc =
        slice->svc != nullptr && ZelH264DecSvcInWindow(slice->svc, mbAddr, slice->widthInMbs) ? slice->svc : nullptr;
    bool baseMode = false;
    if (svc != nullptr)
    {
        if (svc->adaptiveBaseMode)
            baseMode = Decision(d, 1024 + (left && left->baseMode ? 0u : 1u) + (top && top->baseMode ? 0u : 1u)) != 0;
        else
            baseMode = svc->defaultBaseMode != 0;
    }
    state->baseMode = baseMode ? 1 : 0;

    bool inter = false;
    ZelUint32 intraType = 0;
    if (baseMode)
    {
        // The layer below gives the type and the motion: later contexts see
        // reference index 0 (inter) or none (intra) and no vector
        // difference.
        mb->kind = ZEL_H264_DEC_MB_BASE;
        // The inherited type below ZEL_H264_MB_INTER marks the macroblock as intra, which later
        // settles its coded_block_flag contexts.
        mb->baseIntra = svc->inherited[mbAddr].type < ZEL_H264_MB_INTER ? 1 : 0;
        if (!mb->baseIntra)
            memset(state->refIdx, 0, sizeof state->refIdx);
    }
    else if (pSlice)
    {
        if (!Decision(d, 14))
        {
            inter = true;
            ZelUint32 type;
            // The bins after the first map as 0 0 to type 0 (16x16), 0 1 to type 3 (8x8), 1 0 to
            // type 2 (8x16) and 1 1 to type 1 (16x8).
            if (!Decision(d, 15))
                type = 3 * Decision(d, 16);
            else
                type = 2 - Decision(d, 17);
            static const ZelUint8 kinds[4] = {ZEL_H264_DEC_MB_P16X16, ZEL_H264_DEC_MB_P16X8, ZEL_H264_DEC_MB_P8X16,
                                              ZEL_H264_DEC_MB_P8X8};
            mb->kind = kinds[type];
            mb->mbType = (ZelUint8)type;
        }
        else
        {
            intraType = DecodeIntraMbType(d, slice, mbAddr, false);
            // In P slices the intra types are numbered after the five P types, so PCM, 25, becomes
            // 30.
            mb->mbType = (ZelUint8)(intraType + 5);
        }
    }
    else
    {
        intraType = DecodeIntraMbType(d, slice, mbAddr, true);
        mb->mbType = (ZelUint8)intraType;
    }

    if (!baseMode && !inter && intraType == 25)
    {
        mb->kind = ZEL_H264_DEC_MB_IPCM;
        state->kind = mb->kind;
        // The state is filled as if everything were coded, with all four luma bits, chroma pattern
        // 2, flags of 1 and counts of 16, so that later blocks derive their contexts from a fully
        // coded neighbour.
        state->cbp = 0x2F;
        memset(state->dcCodedBlockFlag, 1, sizeof state->dcCodedBlockFlag);
        memset(state->totalCoeffLuma, 16, sizeof state->totalCoeffLuma);
        memset(state->totalCoeffChroma, 16, sizeof state->totalCoeffChroma);
        ZelH264BitReader *reader = d->reader;
        // The samples start on a byte boundary: bit position 41 moves to 48, while 48 stays.
        ZelH264BitReaderSetPosition(reader, (reader->bitPosition + 7u) & ~7u);
        // 256 luma samples and two times 64 chroma samples, 8 bits each.
        for (ZelUint32 i = 0; i < 384; i++)
            mb->pcm[i] = (ZelUint8)ZelH264BitReaderReadBits(reader, 8);
        ZelH264CabacDecoderStart(d, reader);
        mb->qp = *qp;
        *lastQpDeltaNonZero = ZEL_FALSE;
        // Reading past the end yields zero bits rather than an error, so this comparison is what
        // catches truncated data. It leaves 16 bits of slack, as the arithmetic decoder takes in
        // bits ahead of the bins it returns.
        return reader->bitPosition <= reader->length * 8u + 16u;
    }

    bool noSubPartLessThan8x8 = true;
    // This is the highest index, not the count; at 0 no reference index is coded.
    ZelUint32 refRange = slice->header->num_ref_idx_l0_active_minus1;
    if (inter)
    {
        if (mb->kind == ZEL_H264_DEC_MB_P8X8)
        {
            for (ZelUint32 i = 0; i < 4; i++)
            {
                ZelUint32 sub;
                // Bin 1 gives 8x8, 0 0 gives 8x4, 0 1 1 gives 4x8 and 0 1 0 gives 4x4.
                if (Decision(d, 21))
                    sub = 0;
                else if (!Decision(d, 22))
                    sub = 1;
                else if (Decision(d, 23))
                    sub = 2;
                else
                    sub = 3;
                mb->subMbType[i] = (ZelUint8)sub;
                if (sub != 0)
                    noSubPartLessThan8x8 = false;
            }
            ReadMotionPredictionFlags(d, svc, 4, mb);
            // The bitstream holds all four reference indices before the first vector difference,
            // so the two loops cannot be merged. FillRef runs inside the loop because the next
            // partition's context looks at this one.
            for (ZelUint32 i = 0; i < 4; i++)
            {
                ZelUint32 x = (i & 1) * 2, y = (i >> 1) * 2;
                // A reference index taken from the layer below is not
                // read, and counts as 0 for the later contexts.
                if (!mb->motionPrediction[i] && refRange > 0 &&
                    !DecodeRefIdx(d, slice, mbAddr, (ZelInt32)x, (ZelInt32)y, refRange, &mb->refIdx[i]))
                    return ZEL_FALSE;
                FillRef(state, x, y, 2, 2, mb->motionPrediction[i] ? 0 : (ZelInt8)mb->refIdx[i]);
            }
            for (ZelUint32 i = 0; i < 4; i++)
            {
                const ZelH264SubMbTypesPRow *sub = &g_ZelH264SubMbTypesP[mb->subMbType[i]];
                ZelUint32 w = (ZelUint32)sub->sub_mb_part_width / 4, h = (ZelUint32)sub->sub_mb_part_height / 4;
                for (ZelUint32 p = 0; p < (ZelUint32)sub->num_sub_mb_part; p++)
                {
                    // Parts one block wide run left to right, then down: in quadrant 3, 4x4 part 2
                    // lies at x 2, y 3. Parts two blocks wide are stacked instead, which the next
                    // statement handles.
                    ZelUint32 x = (i & 1) * 2 + (p * w) % 2, y = (i >> 1) * 2 + ((p * w) / 2) * h;
                    if (w == 2)
                        y = (i >> 1) * 2 + p * h, x = (i & 1) * 2;
                    for (int c = 0; c < 2; c++)
                        if (!DecodeMvd(d, slice, mbAddr, (ZelInt32)x, (ZelInt32)y, c, &mb->mvd[4 * i + p][c]))
                            return ZEL_FALSE;
                    // Stored before the next part is read, as that part may have this one as its
                    // left or upper neighbour. Record entries are spaced four per quadrant,
                    // whatever the number of parts.
                    FillMvd(state, x, y, w, h, mb->mvd[4 * i + p]);
                }
            }
        }
        else
        {
            // 16x16 has one part; 16x8 has two, one above the other; 8x16 has two side by side.
            ZelUint32 parts = mb->kind == ZEL_H264_DEC_MB_P16X16 ? 1 : 2;
            ZelUint32 w = mb->kind == ZEL_H264_DEC_MB_P8X16 ? 2 : 4;
            ZelUint32 h = mb->kind == ZEL_H264_DEC_MB_P16X8 ? 2 : 4;
            ReadMotionPredictionFlags(d, svc, parts, mb);
            for (ZelUint32 p = 0; p < parts; p++)
            {
                ZelUint32 x = mb->kind == ZEL_H264_DEC_MB_P8X16 ? 2 * p : 0;
                ZelUint32 y = mb->kind == ZEL_H264_DEC_MB_P16X8 ? 2 * p : 0;
                if (!mb->motionPrediction[p] && refRange > 0 &&
                    !DecodeRefIdx(d, slice, mbAddr, (ZelInt32)x, (ZelInt32)y, refRange, &mb->refIdx[p]))
                    return ZEL_FALSE;
                FillRef(state, x, y, w, h, mb->motionPrediction[p] ? 0 : (ZelInt8)mb->refIdx[p]);
            }
            for (ZelUint32 p = 0; p < parts; p++)
            {
                ZelUint32 x = mb->kind == ZEL_H264_DEC_MB_P8X16 ? 2 * p : 0;
                ZelUint32 y = mb->kind == ZEL_H264_DEC_MB_P16X8 ? 2 * p : 0;
                for (int c = 0; c < 2; c++)
                    if (!DecodeMvd(d, slice, mbAddr, (ZelInt32)x, (ZelInt32)y, c, &mb->mvd[p][c]))
                        return ZEL_FALSE;
                FillMvd(state, x, y, w, h, mb->mvd[p]);
            }
        }
    }
    else if (!baseMode)
    {
        if (intraType == 0)
        {
            if (pps->transform_8x8_mode_flag)
            {
                // Counts the neighbours that use the 8x8 transform, giving contexts 399 to 401.
                ZelUint32 inc = (left && left->transform8x8) + (top && top->transform8x8);
                mb->transform8x8 = (ZelUint8)Decision(d, 399 + inc);
            }
            mb->kind = mb->transform8x8 ? ZEL_H264_DEC_MB_I8X8 : ZEL_H264_DEC_MB_I4X4;
            ZelUint32 count = mb->transform8x8 ? 4 : 16;
            for (ZelUint32 i = 0; i < count; i++)
            {
                mb->prevIntraPredModeFlag[i] = (ZelUint8)Decision(d, 68);
                if (!mb->prevIntraPredModeFlag[i])
                {
                    // The three bits arrive least significant first: bins 0 1 1 give 6. They are
                    // present only when the predicted mode is not taken over.
                    ZelUint32 rem = Decision(d, 69);
                    rem |= Decision(d, 69) << 1;
                    rem |= Decision(d, 69) << 2;
                    mb->remIntraPredMode[i] = (ZelUint8)rem;
                }
            }
        }
        else
        {
            // Type n sits in row n + 1 of the table. The row also supplies the coded block
            // pattern, so no pattern bins are read for this kind: type 19 gives 15 + 16 * 1 = 31.
            const ZelH264MbTypesIRow *info = &g_ZelH264MbTypesI[intraType + 1];
            mb->kind = ZEL_H264_DEC_MB_I16X16;
            mb->intra16x16PredMode = (ZelUint8)info->intra16x16_pred_mode;
            mb->cbp = (ZelUint8)(info->cbp_luma + 16 * info->cbp_chroma);
        }
        ZelUint32 inc = 0;
        // Only intra neighbours other than PCM with a non-zero chroma mode count; inter and
        // base-mode neighbours add nothing.
        if (left && IsIntra(left->kind) && left->kind != ZEL_H264_DEC_MB_IPCM && left->intraChromaPredMode != 0)
            inc++;
        if (top && IsIntra(top->kind) && top->kind != ZEL_H264_DEC_MB_IPCM && top->intraChromaPredMode != 0)
            inc++;
        ZelUint32 mode = 0;
        if (Decision(d, 64 + inc))
        {
            // Truncated unary with a maximum of 3: after three 1 bins there is no closing 0.
            mode = 1;
            while (mode < 3 && Decision(d, 64 + 3))
                mode++;
        }
        mb->intraChromaPredMode = (ZelUint8)mode;
        state->intraChromaPredMode = (ZelUint8)mode;
    }
    // Must be stored before the residual is read, because CbfCond also looks at the kind of the
    // current macroblock for blocks whose neighbour lies inside it.
    state->kind = mb->kind;
    state->transform8x8 = mb->transform8x8;

    // residual_prediction_flag of P slices, for base mode and inter
    // macroblocks.
    if (svc != nullptr && pSlice && (baseMode || inter))
    {
        if (svc->adaptiveResidualPrediction)
            mb->residualPrediction = (ZelUint8)Decision(d, 1029 + (baseMode ? 0u : 1u));
        else
            mb->residualPrediction = svc->defaultResidualPrediction;
    }

    if (mb->kind != ZEL_H264_DEC_MB_I16X16)
    {
        // coded_block_pattern: four luma bins, one per 8x8 block, then up to
        // two chroma bins.
        ZelUint32 cbp = 0;
        for (ZelUint32 b8 = 0; b8 < 4; b8++)
        {
            // The context counts neighbouring 8x8 blocks without coefficients, left 1 and above 2.
            // Block 0 looks at bit 1 of the left macroblock and bit 2 of the upper one; block 3
            // looks at bits 2 and 1 of the pattern being built. A missing or PCM neighbour adds
            // nothing, a skipped one counts as empty.
            ZelUint32 inc = 0;
            // Left: within the macroblock for the right column.
            if (b8 & 1)
                inc += ((cbp >> (b8 - 1)) & 1) == 0;
            else if (left)
                inc += left->kind != ZEL_H264_DEC_MB_IPCM &&
                       (left->kind == ZEL_H264_DEC_MB_PSKIP || ((left->cbp >> (b8 + 1)) & 1) == 0);
            if (b8 & 2)
                inc += 2 * (((cbp >> (b8 - 2)) & 1) == 0);
            else if (top)
                inc += 2 * (top->kind != ZEL_H264_DEC_MB_IPCM &&
                            (top->kind == ZEL_H264_DEC_MB_PSKIP || ((top->cbp >> (b8 + 2)) & 1) == 0));
            cbp |= Decision(d, 73 + inc) << b8;
        }
        ZelUint32 ca = left && (left->kind == ZEL_H264_DEC_MB_IPCM ||
                                (left->kind != ZEL_H264_DEC_MB_PSKIP && (left->cbp >> 4) != 0));
        ZelUint32 cb = top && (top->kind == ZEL_H264_DEC_MB_IPCM ||
                               (top->kind != ZEL_H264_DEC_MB_PSKIP && (top->cbp >> 4) != 0));
        // The first bin says whether chroma is coded at all, the second whether AC is too. Its
        // context asks the neighbours for pattern 2 instead of non-zero. Luma 15 with both bins 1
        // gives 0x2F.
        if (Decision(d, 77 + ca + 2 * cb))
        {
            ca = left && (left->kind == ZEL_H264_DEC_MB_IPCM ||
                          (left->kind != ZEL_H264_DEC_MB_PSKIP && (left->cbp >> 4) == 2));
            cb = top && (top->kind == ZEL_H264_DEC_MB_IPCM ||
                         (top->kind != ZEL_H264_DEC_MB_PSKIP && (top->cbp >> 4) == 2));
            cbp |= (1u + Decision(d, 77 + 4 + ca + 2 * cb)) << 4;
        }
        mb->cbp = (ZelUint8)cbp;
        // Intra macroblocks read this flag before their prediction modes; here it comes after the
        // pattern, and only when luma is coded and no partition is smaller than 8x8, which an 8x8
        // transform would straddle.
        if ((cbp & 15u) != 0 && pps->transform_8x8_mode_flag && (inter || baseMode) && noSubPartLessThan8x8)
        {
            ZelUint32 inc = (left && left->transform8x8) + (top && top->transform8x8);
            mb->transform8x8 = (ZelUint8)Decision(d, 399 + inc);
            state->transform8x8 = mb->transform8x8;
        }
    }
    state->cbp = mb->cbp;

    // A 16x16 intra macroblock carries a QP delta even with an empty pattern, as its luma DC block
    // is still read.
    if (mb->cbp != 0 || mb->kind == ZEL_H264_DEC_MB_I16X16)
    {
        ZelUint32 k = 0;
        if (Decision(d, 60 + (*lastQpDeltaNonZero ? 1 : 0)))
        {
            k = 1;
            ZelUint32 ctx = 60 + 2;
            while (Decision(d, ctx))
            {
                ctx = 60 + 3;
                if (++k > 52)
                    return ZEL_FALSE;
            }
        }
        // Unary values alternate in sign: 1, 2, 3, 4 become 1, -1, 2, -2. The loop's limit of 52
        // corresponds to -26, while 51 would be 26 and is refused below.
        ZelInt32 delta = (k & 1) ? (ZelInt32)(k + 1) / 2 : -(ZelInt32)(k / 2);
        if (delta < -26 || delta > 25)
            return ZEL_FALSE;
        // The QP wraps modulo 52: QP 50 with delta 5 becomes 3, and QP 2 with delta -5 becomes 49.
        mb->qpDelta = (ZelInt8)delta;
        *lastQpDeltaNonZero = delta != 0;
        *qp = (ZelUint8)(((ZelInt32)*qp + delta + 52) % 52);
        if (!ReadResidualCabac(d, slice, mbAddr, mb))
            return ZEL_FALSE;
    }
    else
        *lastQpDeltaNonZero = ZEL_FALSE;
    mb->qp = *qp;
    state->qp = *qp;
    return d->reader->bitPosition <= d->reader->length * 8u + 16u;
}

// Returns ZEL_H264_OK only when the end-of-slice bin was reached. On an error mbsDecoded still
// tells how many macroblocks were parsed, including one whose callback failed.
ZelUint32 ZelH264ParseSliceDataCabac(ZelH264BitReader *reader, ZelH264SliceParse *slice)
{
    slice->mbsDecoded = 0;
    ZelUint32 mbAddr = slice->header->first_mb_in_slice;
    if (mbAddr >= slice->picSizeInMbs)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    // CABAC data starts on a byte boundary, so the bits up to it are passed over.
    ZelH264BitReaderSetPosition(reader, (reader->bitPosition + 7u) & ~7u);
    ZelH264CabacDecoder *d = new (std::nothrow) ZelH264CabacDecoder;
    if (!d)
        return ZEL_H264_ERR_MEMORY;
    ZelH264CabacInitContexts(d->contexts, slice->header->slice_type, slice->header->sliceQp,
                             slice->header->cabac_init_idc);
    ZelH264CabacDecoderStart(d, reader);
    ZelUint8 qp = slice->header->sliceQp;
    ZelBool lastQpDeltaNonZero = ZEL_FALSE;
    bool pSlice = slice->header->slice_type == ZEL_H264_SLICE_P;
    ZelH264MbSyntax *mb = new (std::nothrow) ZelH264MbSyntax;
    ZelUint32 result = ZEL_H264_OK;
    // The loop is then never entered, and the common exit still frees the decoder.
    if (!mb)
        result = ZEL_H264_ERR_MEMORY;
    bool skipRecord = false;  // *mb holds a skipped macroblock's record
    while (result == ZEL_H264_OK)
    {
        ZelH264MbParseState *state = &slice->mbs[mbAddr];
        // Claiming comes before any write to the state, so a macroblock already taken is reported
        // as a duplicate without being overwritten.
        if (!ZelH264MbParseStateClaim(state, slice->sliceNumber, slice->firstSliceNumber, slice->alone))
        {
            result = ZEL_H264_ERR_DUPLICATE_SLICE;
            break;
        }
        bool skip = false;
        if (pSlice)
        {
            // Counts the neighbours that are present and not skipped, for contexts 11 to 13.
            ZelUint32 inc = 0;
            const ZelH264MbParseState *a = Neighbour(slice, mbAddr, true);
            const ZelH264MbParseState *b = Neighbour(slice, mbAddr, false);
            inc += a && a->kind != ZEL_H264_DEC_MB_PSKIP;
            inc += b && b->kind != ZEL_H264_DEC_MB_PSKIP;
            skip = Decision(d, 11 + inc) != 0;
        }
        if (skip)
        {
            ZelH264MbParseStateStart(state, slice->sliceNumber);
            state->kind = ZEL_H264_DEC_MB_PSKIP;
            state->qp = qp;
            // The callback takes the record as const: a skipped macroblock
            // after another finds it as that one left it.
            if (!skipRecord)
            {
                memset(mb, 0, sizeof *mb);
                mb->kind = ZEL_H264_DEC_MB_PSKIP;
                skipRecord = true;
            }
            mb->qp = qp;
            lastQpDeltaNonZero = ZEL_FALSE;
        }
        else
        {
            // The record is about to be overwritten, so the next skipped macroblock has to build
            // its own again.
            skipRecord = false;
            if (!ZelGetMbDataCabac(d, slice, mbAddr, &qp, &lastQpDeltaNonZero, mb))
            {
                result = ZEL_H264_ERR_INVALID_BITSTREAM;
                break;
            }
        }
        slice->mbsDecoded++;
        if (slice->onMb)
        {
            // The same record is reused for the next macroblock, so the callback must copy
            // whatever it wants to keep. Any result other than ZEL_H264_OK ends the slice and is
            // returned unchanged.
            result = slice->onMb(slice->opaque, mbAddr, mb);
            if (result != ZEL_H264_OK)
                break;
        }
        mbAddr++;
        // The end-of-slice bin follows every macroblock, skipped ones included.
        if (ZelH264CabacDecodeTerminate(d))
            break;
        // The slice claims to go on, so there must be another macroblock and data left for it;
        // without the first test the loop would index slice->mbs past the picture.
        if (mbAddr >= slice->picSizeInMbs || reader->bitPosition > reader->length * 8u + 16u)
            result = ZEL_H264_ERR_INVALID_BITSTREAM;
    }
    delete mb;
    delete d;
    return result;
}
