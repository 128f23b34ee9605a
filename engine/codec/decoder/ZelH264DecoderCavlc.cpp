#include "ZelH264DecoderCavlc.h"

#include <stddef.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZelH264DecoderBits.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264Tables.h"

namespace {

// Clears n bytes (at least 16) with vector stores, the last overlapping the
// one before: the string store memset makes of these sizes takes longer to
// start than the clearing, and the level writes that follow wait for it.
inline void ClearBytes(void *p, size_t n)
{
#if defined(__SSE2__)
    unsigned char *bytes = static_cast<unsigned char *>(p);
    const __m128i zero = _mm_setzero_si128();
    size_t at = 0;
    for (; at + 16 <= n; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + at), zero);
    if (at < n)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + n - 16), zero);
#else
    memset(p, 0, n);
#endif
}

}  // namespace

void ZelH264ResetMbStates(ZelH264MbParseState *mbs, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
    {
        memset(&mbs[i], 0, sizeof mbs[i]);
        mbs[i].slice = -1;
    }
}

void ZelH264UnclaimMbStates(ZelH264MbParseState *mbs, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
        __atomic_store_n(&mbs[i].slice, -1, __ATOMIC_RELAXED);
}

void ZelH264MbParseStateStart(ZelH264MbParseState *state, ZelInt32 slice)
{
    static_assert(offsetof(ZelH264MbParseState, slice) == 0, "the slice number leads the state");
    memset(reinterpret_cast<char *>(state) + sizeof state->slice, 0, sizeof *state - sizeof state->slice);
    if (ZelH264MbParseStateOwner(state) != slice)
        __atomic_store_n(&state->slice, slice, __ATOMIC_RELAXED);
}

namespace {


// The macroblock's parse state and those of its left and upper neighbours
// when this slice holds them (else null), found once a macroblock: nC reads
// them for every block.
struct NcNeighbours
{
    const ZelH264MbParseState *current, *left, *above;

    NcNeighbours(const ZelH264SliceParse *slice, ZelUint32 mbAddr)
    {
        current = &slice->mbs[mbAddr];
        left = mbAddr % slice->widthInMbs != 0 ? &slice->mbs[mbAddr - 1] : nullptr;
        if (left != nullptr && ZelH264MbParseStateOwner(left) != slice->sliceNumber)
            left = nullptr;
        above = mbAddr >= slice->widthInMbs ? &slice->mbs[mbAddr - slice->widthInMbs] : nullptr;
        if (above != nullptr && ZelH264MbParseStateOwner(above) != slice->sliceNumber)
            above = nullptr;
    }
};

// TotalCoeff of the 4x4 block at (x, y) in units of blocks relative to the
// macroblock (x or y may be -1 for a neighbour), or -1 when that block lies
// in a macroblock not available to this slice. plane 0 luma (4x4 grid),
// 1 and 2 chroma (2x2 grid).
inline ZelInt32 NeighbourCount(const NcNeighbours &n, ZelInt32 x, ZelInt32 y, int plane)
{
    const ZelInt32 size = plane == 0 ? 4 : 2;
    const ZelH264MbParseState *state = n.current;
    if (x < 0)
    {
        state = n.left;
        x += size;
    }
    else if (y < 0)
    {
        state = n.above;
        y += size;
    }
    if (state == nullptr)
        return -1;
    if (plane == 0)
        return state->totalCoeffLuma[y * 4 + x];
    return state->totalCoeffChroma[plane - 1][y * 2 + x];
}

ZelBool ScanRestricted(const ZelH264SliceParse *slice)
{
    return slice->header->scan_idx_end - slice->header->scan_idx_start < 15 ? ZEL_TRUE : ZEL_FALSE;
}

// coded_block_pattern of the left macroblock when this slice holds it, else
// of the upper one, else 0.
ZelUint8 NeighbourCbp(const ZelH264SliceParse *slice, ZelUint32 mbAddr)
{
    if (mbAddr % slice->widthInMbs != 0 && ZelH264MbParseStateOwner(&slice->mbs[mbAddr - 1]) == slice->sliceNumber)
        return slice->mbs[mbAddr - 1].cbp;
    if (mbAddr >= slice->widthInMbs &&
        ZelH264MbParseStateOwner(&slice->mbs[mbAddr - slice->widthInMbs]) == slice->sliceNumber)
        return slice->mbs[mbAddr - slice->widthInMbs].cbp;
    return 0;
}

__attribute__((always_inline)) inline ZelInt32 PredictNc(const NcNeighbours &n, ZelInt32 x, ZelInt32 y, int plane)
{
    ZelInt32 a = NeighbourCount(n, x - 1, y, plane);
    ZelInt32 b = NeighbourCount(n, x, y - 1, plane);
    if (a >= 0 && b >= 0)
        return (a + b + 1) >> 1;
    if (a >= 0)
        return a;
    if (b >= 0)
        return b;
    return 0;
}

__attribute__((always_inline)) inline ZelUint32 PredictNcClass(const NcNeighbours &n, ZelInt32 x, ZelInt32 y,
                                                               int plane)
{
    return ZelH264CavlcTokenClass(PredictNc(n, x, y, plane));
}

ZelBool ReadMvd(ZelH264BitReader *reader, ZelInt16 mvd[2])
{
    for (int c = 0; c < 2; c++)
    {
        ZelInt32 v = 0;
        ZelH264BitReaderReadSe32(reader, &v);
        if (v < -32768 || v > 32767)
            return ZEL_FALSE;
        mvd[c] = (ZelInt16)v;
    }
    return ZEL_TRUE;
}

ZelBool ReadRefIdx(ZelH264BitReader *reader, ZelUint32 range, ZelUint8 *refIdx)
{
    ZelH264BitReaderReadTe8(reader, range, refIdx);
    return *refIdx <= range;
}

ZelBool ReadResidual(ZelH264BitReader *reader, ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelH264MbSyntax *mb)
{
    ZelH264MbParseState *state = &slice->mbs[mbAddr];
    ZelUint32 cbpLuma = mb->cbp & 15u, cbpChroma = mb->cbp >> 4;
    ZelBool i16 = mb->kind == ZEL_H264_DEC_MB_I16X16;
    // The slice's scan range (0..15 outside scalable slices): the DC blocks
    // belong to position 0, the AC blocks start one position lower and are
    // absent from a range that ends at DC.
    const ZelInt32 start = slice->header->scan_idx_start, end = slice->header->scan_idx_end;
    const ZelBool restricted = ScanRestricted(slice);
    const ZelInt32 acStart = start > 0 ? start - 1 : 0;
    const ZelBool acCoded = end > 0 ? ZEL_TRUE : ZEL_FALSE;
    const NcNeighbours neighbours(slice, mbAddr);
    // The levels its readers look at: the DC blocks of the kinds that have
    // them, and every 4x4 block of a coded 8x8 block or chroma part.
    if (i16)
        ClearBytes(mb->lumaDc, sizeof mb->lumaDc);
    for (ZelUint32 b8 = 0; b8 < 4; b8++)
        if (cbpLuma & (1u << b8))
            ClearBytes(mb->luma[4 * b8], 4 * sizeof mb->luma[0]);
    if (cbpChroma != 0)
        ClearBytes(mb->chromaDc, sizeof mb->chromaDc);
    if (cbpChroma == 2)
        ClearBytes(mb->chromaAc, sizeof mb->chromaAc);
    // Every block of the macroblock from one window over the reader.
    ZelH264BlockBits bits(reader);
    if (i16 && start == 0 &&
        ZelH264ReadClearedBlockCavlc(&bits, mb->lumaDc, 0, 15, 16, PredictNcClass(neighbours, 0, 0, 0), ZEL_FALSE) < 0)
        return ZEL_FALSE;
    // The luma blocks by 8x8 quadrant, in block order; a quadrant the
    // pattern leaves out counts no coefficients in any of its blocks.
    const ZelInt32 lumaStart = i16 ? acStart : start, lumaEnd = i16 ? end - 1 : end, lumaSize = i16 ? 15 : 16;
    const ZelUint32 lumaCoded = !i16 || acCoded ? cbpLuma : 0u;
    for (ZelUint32 b8 = 0; b8 < 4; b8++)
    {
        const ZelUint32 x0 = (b8 & 1) * 2, y0 = (b8 >> 1) * 2;
        ZelUint8 *counts = &state->totalCoeffLuma[y0 * 4 + x0];
        if (!(lumaCoded & (1u << b8)))
        {
            counts[0] = counts[1] = counts[4] = counts[5] = 0;
            continue;
        }
        for (ZelUint32 k = 0; k < 4; k++)
        {
            const ZelUint32 blk = 4 * b8 + k, x = x0 + (k & 1), y = y0 + (k >> 1);
            const ZelUint32 tokenClass = PredictNcClass(neighbours, (ZelInt32)x, (ZelInt32)y, 0);
            const ZelInt32 total = ZelH264ReadClearedBlockCavlc(&bits, mb->luma[blk], lumaStart, lumaEnd, lumaSize,
                                                                tokenClass, restricted);
            if (total < 0)
                return ZEL_FALSE;
            if (mb->transform8x8)
                for (ZelUint32 i = 0; i < 16; i++)
                    mb->luma8x8[b8][4 * i + k] = mb->luma[blk][i];
            counts[(k >> 1) * 4 + (k & 1)] = (ZelUint8)total;
        }
    }
    if ((cbpChroma & 3u) && start == 0)
        for (int c = 0; c < 2; c++)
            if (ZelH264ReadClearedBlockCavlc(&bits, mb->chromaDc[c], 0, 3, 4, ZelH264CavlcTokenClass(-1), ZEL_FALSE) < 0)
                return ZEL_FALSE;
    for (int c = 0; c < 2; c++)
        for (ZelUint32 b = 0; b < 4; b++)
        {
            ZelInt32 total = 0;
            if ((cbpChroma & 2u) && acCoded)
            {
                total = ZelH264ReadClearedBlockCavlc(
                    &bits, mb->chromaAc[c][b], acStart, end - 1, 15,
                    PredictNcClass(neighbours, (ZelInt32)(b & 1), (ZelInt32)(b >> 1), c + 1), restricted);
                if (total < 0)
                    return ZEL_FALSE;
            }
            state->totalCoeffChroma[c][b] = (ZelUint8)total;
        }
    return ZEL_TRUE;
}

// motion_prediction_flag_l0 of `parts` partitions (read or inferred; none
// outside scalable slices).
void ReadMotionPredictionFlags(ZelH264BitReader *reader, const ZelH264DecSvcMbFlags *svc, ZelUint32 parts,
                               ZelH264MbSyntax *mb)
{
    for (ZelUint32 k = 0; svc != nullptr && k < parts; k++)
        mb->motionPrediction[k] =
            svc->adaptiveMotionPrediction ? (ZelUint8)ZelH264BitReaderReadBit(reader) : svc->defaultMotionPrediction;
}

}  // namespace

ZelBool ZelGetMbDataCavlc(ZelH264BitReader *reader, ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelUint8 *qp,
                          ZelH264MbSyntax *mb)
{
    // The fields before the levels and after the I_PCM samples are cleared
    // here; the levels where the residual is read (their readers look only
    // at the blocks coded_block_pattern codes, and I_PCM writes all its
    // samples).
    static_assert(offsetof(ZelH264MbSyntax, qp) < offsetof(ZelH264MbSyntax, lumaDc) &&
                      offsetof(ZelH264MbSyntax, pcm) < offsetof(ZelH264MbSyntax, baseIntra),
                  "the levels lie between the fields cleared here");
    char *bytes = reinterpret_cast<char *>(mb);
    ClearBytes(bytes, offsetof(ZelH264MbSyntax, lumaDc));
    memset(bytes + offsetof(ZelH264MbSyntax, baseIntra), 0, sizeof *mb - offsetof(ZelH264MbSyntax, baseIntra));
    ZelH264MbParseState *state = &slice->mbs[mbAddr];
    ZelH264MbParseStateStart(state, slice->sliceNumber);

    const ZelH264Pps *pps = slice->pps;
    ZelBool pSlice = slice->header->slice_type == ZEL_H264_SLICE_P;
    // Slices in scalable extension: base_mode_flag first; in base mode the
    // type comes from the layer below and no mb_type is coded.
    // Outside the layer below's window the macroblock is read as in a slice
    // without inter-layer prediction.
    const ZelH264DecSvcMbFlags *svc =
        slice->svc != nullptr && ZelH264DecSvcInWindow(slice->svc, mbAddr, slice->widthInMbs) ? slice->svc : nullptr;
    ZelBool baseMode = ZEL_FALSE;
    if (svc != nullptr)
        baseMode = svc->adaptiveBaseMode ? (ZelBool)ZelH264BitReaderReadBit(reader) : (ZelBool)svc->defaultBaseMode;
    ZelUint32 mbType = 0;
    if (!baseMode)
        ZelH264BitReaderReadUe32(reader, &mbType);
    // Inter types are 0 to 4 of a P slice; intra types count from 0 after them.
    ZelBool inter = !baseMode && pSlice && mbType < 5;
    ZelUint32 intraType = pSlice ? mbType - 5 : mbType;
    if (!baseMode && !inter && intraType > 25)
        return ZEL_FALSE;  // "Invalid mb_type value"
    mb->mbType = (ZelUint8)mbType;

    state->baseMode = baseMode ? 1 : 0;
    if (baseMode)
    {
        mb->kind = ZEL_H264_DEC_MB_BASE;
        mb->baseIntra = svc->inherited[mbAddr].type < ZEL_H264_MB_INTER ? 1 : 0;
    }
    else if (intraType == 25)
    {
        mb->kind = ZEL_H264_DEC_MB_IPCM;
        state->kind = mb->kind;
        state->qp = 0;
        ZelH264BitReaderSetPosition(reader, (reader->bitPosition + 7u) & ~7u);
        for (ZelUint32 i = 0; i < 384; i++)
            mb->pcm[i] = (ZelUint8)ZelH264BitReaderReadBits(reader, 8);
        memset(state->totalCoeffLuma, 16, sizeof state->totalCoeffLuma);
        memset(state->totalCoeffChroma, 16, sizeof state->totalCoeffChroma);
        mb->qp = *qp;
        return reader->bitPosition <= reader->length * 8u;
    }

    ZelBool noSubPartLessThan8x8 = ZEL_TRUE;
    ZelUint32 refRange = slice->header->num_ref_idx_l0_active_minus1;
    if (inter)
    {
        static const ZelUint8 kinds[5] = {ZEL_H264_DEC_MB_P16X16, ZEL_H264_DEC_MB_P16X8, ZEL_H264_DEC_MB_P8X16,
                                          ZEL_H264_DEC_MB_P8X8, ZEL_H264_DEC_MB_P8X8REF0};
        mb->kind = kinds[mbType];
        ZelUint32 parts = (ZelUint32)g_ZelH264MbTypesP[mbType].num_mb_part;
        if (parts == 4)
        {
            for (ZelUint32 i = 0; i < 4; i++)
            {
                ZelUint32 sub = 0;
                ZelH264BitReaderReadUe32(reader, &sub);
                if (sub > 3)
                    return ZEL_FALSE;  // "Invalid sub_mb_type value"
                mb->subMbType[i] = (ZelUint8)sub;
                if (sub != 0)
                    noSubPartLessThan8x8 = ZEL_FALSE;
            }
            ReadMotionPredictionFlags(reader, svc, 4, mb);
            if (refRange > 0 && mb->kind != ZEL_H264_DEC_MB_P8X8REF0)
                for (ZelUint32 i = 0; i < 4; i++)
                    if (!mb->motionPrediction[i] && !ReadRefIdx(reader, refRange, &mb->refIdx[i]))
                        return ZEL_FALSE;
            for (ZelUint32 i = 0; i < 4; i++)
            {
                ZelUint32 subParts = (ZelUint32)g_ZelH264SubMbTypesP[mb->subMbType[i]].num_sub_mb_part;
                for (ZelUint32 p = 0; p < subParts; p++)
                    if (!ReadMvd(reader, mb->mvd[4 * i + p]))
                        return ZEL_FALSE;
            }
        }
        else
        {
            ReadMotionPredictionFlags(reader, svc, parts, mb);
            if (refRange > 0)
                for (ZelUint32 i = 0; i < parts; i++)
                    if (!mb->motionPrediction[i] && !ReadRefIdx(reader, refRange, &mb->refIdx[i]))
                        return ZEL_FALSE;
            for (ZelUint32 i = 0; i < parts; i++)
                if (!ReadMvd(reader, mb->mvd[i]))
                    return ZEL_FALSE;
        }
    }
    else if (!baseMode)
    {
        // Row 0 of the I table is I_NxN with 4x4 transforms, row 1 with 8x8,
        // then mb_type 1 to 25.
        const ZelH264MbTypesIRow *info = &g_ZelH264MbTypesI[intraType == 0 ? 0 : intraType + 1];
        if (intraType == 0)
        {
            if (pps->transform_8x8_mode_flag)
                mb->transform8x8 = (ZelUint8)ZelH264BitReaderReadBit(reader);
            mb->kind = mb->transform8x8 ? ZEL_H264_DEC_MB_I8X8 : ZEL_H264_DEC_MB_I4X4;
            ZelUint32 count = mb->transform8x8 ? 4 : 16;
            for (ZelUint32 i = 0; i < count; i++)
            {
                mb->prevIntraPredModeFlag[i] = (ZelUint8)ZelH264BitReaderReadBit(reader);
                if (!mb->prevIntraPredModeFlag[i])
                    mb->remIntraPredMode[i] = (ZelUint8)ZelH264BitReaderReadBits(reader, 3);
            }
        }
        else
        {
            mb->kind = ZEL_H264_DEC_MB_I16X16;
            mb->intra16x16PredMode = (ZelUint8)info->intra16x16_pred_mode;
            mb->cbp = (ZelUint8)(info->cbp_luma + 16 * info->cbp_chroma);
        }
        ZelUint32 chroma = 0;
        ZelH264BitReaderReadUe32(reader, &chroma);
        if (chroma > 3)
            return ZEL_FALSE;
        mb->intraChromaPredMode = (ZelUint8)chroma;
    }

    // residual_prediction_flag of P slices, for base mode and inter
    // macroblocks.
    if (svc != nullptr && pSlice && (baseMode || inter))
        mb->residualPrediction = svc->adaptiveResidualPrediction ? (ZelUint8)ZelH264BitReaderReadBit(reader)
                                                                 : svc->defaultResidualPrediction;

    if (mb->kind != ZEL_H264_DEC_MB_I16X16)
    {
        ZelUint32 code = 0;
        ZelH264BitReaderReadUe32(reader, &code);
        // Over a layer below with a restricted scan range the codes are
        // shifted by one: code 0 repeats the pattern of the left neighbour,
        // else of the upper one, else none.
        const ZelUint32 shift = slice->svc != nullptr && ScanRestricted(slice) ? 1u : 0u;
        if (code > 47 + shift)
            return ZEL_FALSE;  // "Invalid cbp code num"
        // A macroblock in base mode maps its pattern as an inter one.
        ZelBool intra = !inter && !baseMode;
        if (shift != 0 && code == 0)
            mb->cbp = NeighbourCbp(slice, mbAddr);
        else
            mb->cbp = g_ZelH264CbpMappingChroma420422[code - shift][intra ? ZEL_H264_CBP_MAPPING_CHROMA420422_CBP_INTRA
                                                                          : ZEL_H264_CBP_MAPPING_CHROMA420422_CBP_INTER];
        if ((mb->cbp & 15u) != 0 && pps->transform_8x8_mode_flag && !intra && noSubPartLessThan8x8)
            mb->transform8x8 = (ZelUint8)ZelH264BitReaderReadBit(reader);
    }
    if (mb->cbp != 0 || mb->kind == ZEL_H264_DEC_MB_I16X16)
    {
        ZelInt32 delta = 0;
        ZelH264BitReaderReadSe32(reader, &delta);
        if (delta < -26 || delta > 25)
            return ZEL_FALSE;
        mb->qpDelta = (ZelInt8)delta;
        *qp = (ZelUint8)(((ZelInt32)*qp + delta + 52) % 52);
        if (!ReadResidual(reader, slice, mbAddr, mb))
            return ZEL_FALSE;
    }
    mb->qp = *qp;
    state->kind = mb->kind;
    state->qp = *qp;
    state->cbp = mb->cbp;
    return reader->bitPosition <= reader->length * 8u;
}

ZelUint32 ZelH264ParseSliceDataCavlc(ZelH264BitReader *reader, ZelH264SliceParse *slice)
{
    slice->mbsDecoded = 0;
    ZelUint32 mbAddr = slice->header->first_mb_in_slice;
    ZelUint8 qp = slice->header->sliceQp;
    ZelBool pSlice = slice->header->slice_type == ZEL_H264_SLICE_P;
    ZelH264MbSyntax mb;
    if (mbAddr >= slice->picSizeInMbs)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    for (;;)
    {
        if (pSlice)
        {
            ZelUint32 run = 0;
            ZelH264BitReaderReadUe32(reader, &run);
            if (run > slice->picSizeInMbs - mbAddr)
                return ZEL_H264_ERR_INVALID_BITSTREAM;
            for (ZelUint32 i = 0; i < run; i++, mbAddr++)
            {
                ZelH264MbParseState *state = &slice->mbs[mbAddr];
                if (!ZelH264MbParseStateClaim(state, slice->sliceNumber, slice->firstSliceNumber, slice->alone))
                    return ZEL_H264_ERR_DUPLICATE_SLICE;
                ZelH264MbParseStateStart(state, slice->sliceNumber);
                state->kind = ZEL_H264_DEC_MB_PSKIP;
                state->qp = qp;
                // The callback takes the record as const: one clearing
                // serves the whole run.
                if (i == 0)
                {
                    memset(&mb, 0, sizeof mb);
                    mb.kind = ZEL_H264_DEC_MB_PSKIP;
                    mb.qp = qp;
                }
                slice->mbsDecoded++;
                if (slice->onMb)
                {
                    ZelUint32 r = slice->onMb(slice->opaque, mbAddr, &mb);
                    if (r != ZEL_H264_OK)
                        return r;
                }
            }
            if (reader->bitPosition > reader->length * 8u)
                return ZEL_H264_ERR_INVALID_BITSTREAM;
            if (run > 0 && !ZelH264BitReaderMoreRbspData(reader))
                return ZEL_H264_OK;
            if (mbAddr >= slice->picSizeInMbs)
                return ZEL_H264_ERR_INVALID_BITSTREAM;
        }
        if (!ZelH264MbParseStateClaim(&slice->mbs[mbAddr], slice->sliceNumber, slice->firstSliceNumber, slice->alone))
            return ZEL_H264_ERR_DUPLICATE_SLICE;
        if (!ZelGetMbDataCavlc(reader, slice, mbAddr, &qp, &mb))
            return ZEL_H264_ERR_INVALID_BITSTREAM;
        slice->mbsDecoded++;
        if (slice->onMb)
        {
            ZelUint32 r = slice->onMb(slice->opaque, mbAddr, &mb);
            if (r != ZEL_H264_OK)
                return r;
        }
        mbAddr++;
        if (!ZelH264BitReaderMoreRbspData(reader))
            return ZEL_H264_OK;
        if (mbAddr >= slice->picSizeInMbs)
            return ZEL_H264_ERR_INVALID_BITSTREAM;
    }
}
