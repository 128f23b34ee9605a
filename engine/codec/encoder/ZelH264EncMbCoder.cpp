#include "ZelH264EncMbCoder.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZelBlockKernels.h"
#include "ZelH264BitWriter.h"
#include "ZelH264EncMbDecision.h"
#include "ZelH264EncQualityRefinement.h"
#include "ZelH264EnhancementMotion.h"
#include "ZelH264InterLayer.h"
#include "ZelH264IntraPrediction.h"
#include "ZelH264MbRecord.h"
#include "ZelH264MotionDecision.h"
#include "ZelH264SliceHeader.h"
#include "ZelH264Tables.h"

namespace {

const ZelUint32 kCoderLeft = ZEL_H264_NEIGHBOUR_A, kCoderAbove = ZEL_H264_NEIGHBOUR_B;
const ZelInt32 kCoderQuadrantBlock[4] = {0, 4, 32, 36};
// The edge threshold of the fast intra analysis, at every QP.
const ZelInt32 kCoderFlatEdge = 10;

// Top-left sample of 4x4 block b (z-scan) inside its macroblock.
inline ZelInt32 CoderBlockX(ZelUint32 b)
{
    return 4 * (ZelInt32)(2 * ((b >> 2) & 1) + (b & 1));
}
inline ZelInt32 CoderBlockY(ZelUint32 b)
{
    return 4 * (ZelInt32)(2 * (b >> 3) + ((b >> 1) & 1));
}

inline ZelInt32 CoderAbs(ZelInt32 v)
{
    return v < 0 ? -v : v;
}

ZelUint32 CoderZigZag4x4(ZelUint32 k)
{
    return g_ZelH264Scan4x4[k][ZEL_H264_SCAN4X4_ZIGZAG_POS];
}

// The zig-zag order as offsets into a 4x4 block of pitch 8 (luma quadrants)
// and pitch 4 (chroma), read once from the scan table.
struct CoderScanOffsets
{
    ZelUint8 pitch8[16];
    ZelUint8 pitch4[16];
    CoderScanOffsets()
    {
        for (ZelUint32 k = 0; k < 16; k++)
        {
            const ZelUint32 z = CoderZigZag4x4(k);
            pitch8[k] = (ZelUint8)((z / 4) * 8 + z % 4);
            pitch4[k] = (ZelUint8)z;
        }
    }
};

// Where the macroblock's planes lie.
struct CoderPlanes
{
    const ZelUint8 *source, *sourceCb, *sourceCr;
    ZelInt32 sourcePitch, sourceChromaPitch;
    ZelUint8 *luma, *cb, *cr;
    ZelInt32 pitch, chromaPitch;
};

CoderPlanes CoderPlanesOf(const ZelH264EncLayer *layer, const ZelH264MbRecord *mb)
{
    const ZelH264Picture *s = layer->sourcePicture, *r = layer->reconstruction;
    CoderPlanes p;
    p.source = s->y + mb->sourceLumaOffset;
    p.sourceCb = s->u + mb->sourceChromaOffset;
    p.sourceCr = s->v + mb->sourceChromaOffset;
    p.sourcePitch = s->lumaPitch;
    p.sourceChromaPitch = s->chromaPitch;
    p.luma = r->y + mb->lumaOffset;
    p.cb = r->u + mb->chromaOffset;
    p.cr = r->v + mb->chromaOffset;
    p.pitch = r->lumaPitch;
    p.chromaPitch = r->chromaPitch;
    return p;
}

// The fast analysis' mode set of one source block (bit m allows mode m) and
// its flatness.
ZelUint32 CoderFastModeSet(const ZelUint8 *p, ZelInt32 pitch, bool *columnsFlat, bool *rowsFlat)
{
    auto at = [&](ZelInt32 x, ZelInt32 y) { return (ZelInt32)p[y * pitch + x]; };
    bool a = CoderAbs(3 * at(0, 0) - at(0, 1) - at(0, 2) - at(0, 3)) < kCoderFlatEdge &&
             CoderAbs(3 * at(2, 0) - at(2, 1) - at(2, 2) - at(2, 3)) < kCoderFlatEdge;
    bool b = CoderAbs(3 * at(0, 0) - at(1, 0) - at(2, 0) - at(3, 0)) < kCoderFlatEdge &&
             CoderAbs(3 * at(0, 2) - at(1, 2) - at(2, 2) - at(3, 2)) < kCoderFlatEdge;
    *columnsFlat = a;
    *rowsFlat = b;
    if (a && b)
        return 1u << 2;
    if (a)
        return (1u << 0) | (1u << 2);
    if (b)
        return (1u << 1) | (1u << 2);
    bool d1 = CoderAbs(3 * at(0, 0) - at(1, 1) - at(2, 2) - at(3, 3)) < kCoderFlatEdge;
    bool d2 = CoderAbs(3 * at(3, 0) - at(2, 1) - at(1, 2) - at(0, 3)) < kCoderFlatEdge;
    if (d1 && d2)
        return 0x1FFu & ~3u;
    if (d1)
        return (1u << 4) | (1u << 5) | (1u << 6) | (1u << 2);
    if (d2)
        return (1u << 3) | (1u << 7) | (1u << 8) | (1u << 2);
    return 0x1FFu;
}

// The Intra_4x4 mode of the block left of (or above) block b, and whether
// that neighbour is available, for the mode prediction.
void CoderNeighbourMode(const ZelH264EncMbCoder *coder, const ZelH264MbRecord *records, ZelUint32 mbAddr,
                   ZelUint32 availability, ZelUint32 b, bool left, ZelBool *available, ZelUint32 *cls,
                   ZelUint32 *mode)
{
    ZelInt32 x = CoderBlockX(b) / 4, y = CoderBlockY(b) / 4;
    ZelInt32 nx = left ? x - 1 : x, ny = left ? y : y - 1;
    if (nx >= 0 && ny >= 0)
    {
        *available = ZEL_TRUE;
        *cls = ZEL_H264_MB_INTRA4X4;
        *mode = coder->intraModes[ZelH264ZScanOfRaster[4 * ny + nx]];
        return;
    }
    const ZelUint32 width = coder->layer->widthInMbs;
    *available = (availability & (left ? kCoderLeft : kCoderAbove)) ? ZEL_TRUE : ZEL_FALSE;
    if (!*available)
    {
        *cls = 0;
        *mode = 2;
        return;
    }
    const ZelH264MbRecord *n = left ? &records[mbAddr - 1] : &records[mbAddr - width];
    nx = (nx + 4) & 3;
    ny = (ny + 4) & 3;
    *cls = n->type;
    *mode = n->intraModes[ZelH264ZScanOfRaster[4 * ny + nx]] & 0x0Fu;
}

// For the race detector (ZelTsanAnnotate.h): the macroblock's source
// samples, read whole through kernels it does not check by every coding path
// that notes them.
void CoderNoteSourceRead(const ZelH264EncLayer *layer, const ZelH264MbRecord *mb)
{
    ZelH264PictureNoteMbRead(layer->sourcePicture, mb->sourceLumaOffset, mb->sourceChromaOffset);
}

// ue(v) lengths of intra_chroma_pred_mode 0..3.
const ZelUint32 kCoderChromaModeBits[4] = {1, 3, 3, 5};

}  // namespace

void ZelH264EncClearCoefficients(ZelH264EncMbCoder *coder)
{
    ZelUint32 dirty = coder->coefficientsDirty;
    if (dirty == 0)
        return;
    ZelH264EncMbCoefficients *c = &coder->coefficients;
    static_assert(sizeof c->lumaDc % 16 == 0 && sizeof c->luma[0] % 16 == 0 && sizeof c->luma8x8[0] % 16 == 0,
                  "the coefficients clear in vectors of eight");
    if (dirty & ZEL_H264_ENC_DIRTY_LUMA_DC)
        ZelH264EncZeroLevels(c->lumaDc, 16);
    for (ZelUint32 blocks = dirty & 0xFFFFu; blocks != 0; blocks &= blocks - 1)
        ZelH264EncZeroLevels(c->luma[__builtin_ctz(blocks)], 16);
    for (ZelUint32 quadrants = (dirty >> 16) & 0xFu; quadrants != 0; quadrants &= quadrants - 1)
        ZelH264EncZeroLevels(c->luma8x8[__builtin_ctz(quadrants)], 64);
    if (dirty & ZEL_H264_ENC_DIRTY_CHROMA_DC)
        memset(c->chromaDc, 0, sizeof c->chromaDc);
    for (ZelUint32 blocks = (dirty >> 20) & 0xFFu; blocks != 0; blocks &= blocks - 1)
    {
        const ZelUint32 k = (ZelUint32)__builtin_ctz(blocks);
        memset(c->chromaAc[k / 4][k % 4], 0, sizeof c->chromaAc[0][0]);
    }
    coder->coefficientsDirty = 0;
}

void ZelH264EncMbCoderInit(ZelH264EncMbCoder *coder)
{
    memset(coder, 0, sizeof *coder);
    ZelH264EncMbResidualInit(&coder->residual);
}

ZelUint32 ZelH264EncConstrainAvailability(const ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability)
{
    if (!coder->constrainedIntraPred)
        return availability;
    const ZelH264MbRecord *records = coder->layer->macroblocks;
    const ZelUint32 width = coder->layer->widthInMbs;
    struct
    {
        ZelUint32 bit;
        ZelInt64 offset;
    } neighbours[4] = {{ZEL_H264_NEIGHBOUR_A, -1},
                       {ZEL_H264_NEIGHBOUR_B, -(ZelInt64)width},
                       {ZEL_H264_NEIGHBOUR_C, 1 - (ZelInt64)width},
                       {ZEL_H264_NEIGHBOUR_D, -1 - (ZelInt64)width}};
    for (const auto &n : neighbours)
        if ((availability & n.bit) && records[(ZelInt64)mbAddr + n.offset].type >= ZEL_H264_MB_INTRA_BASE)
            availability &= ~n.bit;
    return availability;
}

ZelUint32 ZelH264EncIntra4x4BlockDecision(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *neighbours,
                                          ZelInt32 neighbourPitch, ZelUint32 availability, ZelUint32 allowed,
                                          ZelUint32 predicted, ZelUint32 lambda, ZelUint32 *mode,
                                          ZelUint8 prediction[16])
{
    allowed |= 1u << predicted;
    ZelUint32 order[9], n = 0;
    const bool left = availability & ZEL_H264_AVAIL_LEFT, above = availability & ZEL_H264_AVAIL_ABOVE,
               corner = availability & ZEL_H264_AVAIL_ABOVE_LEFT;
    if (!left && !above)
        order[n++] = 2;
    else if (!above)
    {
        order[n++] = 1;
        if (allowed & (1u << 8))
            order[n++] = 8;
        if (allowed & (1u << 2))
            order[n++] = 2;
    }
    else
    {
        order[n++] = 0;
        for (ZelUint32 m : {3u, 7u})
            if (allowed & (1u << m))
                order[n++] = m;
        if (left)
            for (ZelUint32 m : {1u, 8u})
                if (allowed & (1u << m))
                    order[n++] = m;
        if (left && corner)
            for (ZelUint32 m : {4u, 5u, 6u})
                if (allowed & (1u << m))
                    order[n++] = m;
        if (allowed & (1u << 2))
            order[n++] = 2;
    }
    // The neighbours and their filtered forms once for all the modes tried,
    // and every mode's prediction from them in one pass.
    ZelH264Intra4x4Edges edges;
    ZelH264GatherIntra4x4Edges(neighbours, neighbourPitch, availability, &edges);
    alignas(16) ZelUint8 candidates[9][16];
    ZelH264PredictIntra4x4ModesFromEdges(&edges, order, n, candidates);
#if defined(__SSE2__)
    // The source block packed once: each mode's SAD is then one vector sum.
    ZelUint32 rows[4];
    for (ZelInt32 y = 0; y < 4; y++)
        memcpy(&rows[y], source + y * sourcePitch, 4);
    const __m128i packed = _mm_setr_epi32((int)rows[0], (int)rows[1], (int)rows[2], (int)rows[3]);
#endif
    ZelUint32 best = 0xFFFFFFFFu, chosen = 0;
    for (ZelUint32 i = 0; i < n; i++)
    {
#if defined(__SSE2__)
        const __m128i sums = _mm_sad_epu8(packed, _mm_load_si128((const __m128i *)candidates[i]));
        const ZelUint32 sad = (ZelUint32)(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#else
        const ZelUint32 sad = ZelVideoSad4x4(source, sourcePitch, candidates[i], 4);
#endif
        const ZelUint32 cost = sad + (order[i] == predicted ? 0u : 4u * lambda);
        if (cost < best)
        {
            best = cost;
            chosen = i;
        }
    }
    *mode = order[chosen];
    memcpy(prediction, candidates[chosen], 16);
    return best;
}

ZelUint32 ZelH264EncIntra16x16Decision(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *neighbours,
                                       ZelInt32 neighbourPitch, ZelUint32 availability, ZelUint32 allowed,
                                       ZelUint32 *mode, ZelUint8 prediction[256])
{
    ZelUint32 order[4], n = 0;
    const bool left = availability & ZEL_H264_AVAIL_LEFT, above = availability & ZEL_H264_AVAIL_ABOVE,
               corner = availability & ZEL_H264_AVAIL_ABOVE_LEFT;
    // The fast analysis always allows DC, so some mode is tried.
    allowed |= 1u << 2;
    if (above && (allowed & (1u << 0)))
        order[n++] = 0;
    if (left && (allowed & (1u << 1)))
        order[n++] = 1;
    if (left && above && corner && (allowed & (1u << 3)))
        order[n++] = 3;
    order[n++] = 2;
    ZelUint32 best = 0xFFFFFFFFu;
    ZelUint8 candidate[256];
    for (ZelUint32 i = 0; i < n; i++)
    {
        if (ZelH264PredictIntra16x16(neighbours, neighbourPitch, candidate, 16, availability, order[i]) != ZEL_H264_OK)
            continue;
        ZelUint32 cost = ZelVideoSad16x16(source, sourcePitch, candidate, 16);
        if (cost < best)
        {
            best = cost;
            *mode = order[i];
            memcpy(prediction, candidate, 256);
        }
    }
    return best;
}

ZelUint32 ZelH264EncIntraChromaModeDecision(const ZelUint8 *sourceCb, const ZelUint8 *sourceCr, ZelInt32 sourcePitch,
                                            const ZelUint8 *neighboursCb, const ZelUint8 *neighboursCr,
                                            ZelInt32 neighbourPitch, ZelUint32 availability, ZelUint32 lambda,
                                            ZelUint32 *mode, ZelUint8 predictionCb[64], ZelUint8 predictionCr[64])
{
    ZelUint32 order[4], n = 0;
    const bool left = availability & ZEL_H264_AVAIL_LEFT, above = availability & ZEL_H264_AVAIL_ABOVE,
               corner = availability & ZEL_H264_AVAIL_ABOVE_LEFT;
    if (left || above)
    {
        if (above)
            order[n++] = 2;
        if (left)
            order[n++] = 1;
        if (left && above && corner)
            order[n++] = 3;
    }
    order[n++] = 0;
    // Each mode into a pair of its own; the winner's copied once.
    ZelUint32 best = 0xFFFFFFFFu, chosen = n;
    alignas(16) ZelUint8 cb[4][64], cr[4][64];
    for (ZelUint32 i = 0; i < n; i++)
    {
        if (ZelH264PredictIntraChroma(neighboursCb, neighbourPitch, cb[i], 8, availability, order[i]) != ZEL_H264_OK ||
            ZelH264PredictIntraChroma(neighboursCr, neighbourPitch, cr[i], 8, availability, order[i]) != ZEL_H264_OK)
            continue;
        ZelUint32 cost = ZelVideoSad8x8(sourceCb, sourcePitch, cb[i], 8) +
                         ZelVideoSad8x8(sourceCr, sourcePitch, cr[i], 8) + lambda * kCoderChromaModeBits[order[i]];
        if (cost < best)
        {
            best = cost;
            chosen = i;
        }
    }
    if (chosen < n)
    {
        *mode = order[chosen];
        memcpy(predictionCb, cb[chosen], 64);
        memcpy(predictionCr, cr[chosen], 64);
    }
    return best;
}

ZelUint32 ZelH264EncIntraChromaDecision(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability,
                                        ZelUint32 lambda)
{
    ZelH264MbRecord *mb = &coder->layer->macroblocks[mbAddr];
    const CoderPlanes p = CoderPlanesOf(coder->layer, mb);
    availability = ZelH264EncConstrainAvailability(coder, mbAddr, availability);
    ZelUint32 mode = 0;
    ZelUint32 cost = ZelH264EncIntraChromaModeDecision(p.sourceCb, p.sourceCr, p.sourceChromaPitch, p.cb, p.cr,
                                                       p.chromaPitch, availability, lambda, &mode,
                                                       coder->residual.intraPredCb, coder->residual.intraPredCr);
    mb->intraChromaPredMode = (ZelUint8)mode;
    return cost;
}

// Predicts block b from the reconstruction with its decided mode and codes
// it.
static void CoderCodeIntra4x4Block(ZelH264EncMbCoder *coder, const CoderPlanes &p, const ZelUint8 table[24], ZelUint32 qp,
                              ZelUint32 b)
{
    const ZelInt32 x = CoderBlockX(b), y = CoderBlockY(b);
    ZelH264PredictIntra4x4(p.luma + y * p.pitch + x, p.pitch, coder->residual.intra4x4Pred[b], 4, table[b],
                           coder->intraModes[b]);
    ZelH264Intra4x4BlockCode(p.source + y * p.sourcePitch + x, p.sourcePitch, coder->lumaResidual + 16 * y + x, 16,
                             p.luma + y * p.pitch + x, p.pitch, &coder->residual, (ZelInt32)qp, b);
}

namespace {

// ZelH264EncIntraLumaDecision for a caller to whom only a luma cost of at
// most bound matters: outside the exact mode, once no Intra_4x4 sum can end
// at or below it while Intra_16x16's cost is above it, the Intra_4x4 step
// stops and a cost above bound is returned (the modes are then not
// decided).
ZelUint32 CoderIntraLumaDecision(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability, ZelUint32 qp,
                                 ZelUint32 lambda, ZelUint32 intraCodingMode, ZelUint64 bound);

}  // namespace

ZelUint32 ZelH264EncIntraLumaDecision(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability,
                                      ZelUint32 qp, ZelUint32 lambda, ZelUint32 intraCodingMode)
{
    return CoderIntraLumaDecision(coder, mbAddr, availability, qp, lambda, intraCodingMode, ~(ZelUint64)0);
}

namespace {

ZelUint32 CoderIntraLumaDecision(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability, ZelUint32 qp,
                                 ZelUint32 lambda, ZelUint32 intraCodingMode, ZelUint64 bound)
{
    ZelH264EncLayer *layer = coder->layer;
    ZelH264MbRecord *records = layer->macroblocks, *mb = &records[mbAddr];
    const CoderPlanes p = CoderPlanesOf(layer, mb);
    availability = ZelH264EncConstrainAvailability(coder, mbAddr, availability);
    ZelUint8 table[24];
    ZelH264NeighbourTableBuild(table, availability);
    coder->discountUnits = 0;
    coder->allowed16x16 = 0xF;

    // 1. The flatness analysis of the fast mode.
    bool examine4x4 = intraCodingMode == ZEL_H264_INTRA_EXACT;
    ZelUint32 flat = 0, columns = 0, rows = 0;
    ZelUint32 fastModes[16];  // each block's mode set, for the Intra_4x4 step
    if (intraCodingMode == ZEL_H264_INTRA_FAST)
    {
        for (ZelUint32 b = 0; b < 16; b++)
        {
            bool a, r;
            fastModes[b] =
                CoderFastModeSet(p.source + CoderBlockY(b) * p.sourcePitch + CoderBlockX(b), p.sourcePitch, &a, &r);
            flat += a && r;
            columns += a;
            rows += r;
        }
        examine4x4 = flat < 12 && columns < 12 && rows < 12;
    }

    if (!examine4x4 && intraCodingMode == ZEL_H264_INTRA_FAST)
    {
        coder->allowed16x16 = flat >= 12 ? (1u << 2) : columns >= 12 ? ((1u << 0) | (1u << 2)) : ((1u << 1) | (1u << 2));
        coder->discountUnits++;
    }
    if (!(availability & (kCoderLeft | kCoderAbove)))
        coder->discountUnits++;

    // 2. Intra_16x16 first outside the exact mode, whose Intra_4x4 blocks
    // code nothing: the Intra_4x4 sum only grows, so its step can stop once
    // the sum can no longer matter.
    const bool exactMode = intraCodingMode == ZEL_H264_INTRA_EXACT;
    ZelUint32 mode16 = 2, cost16 = ZEL_H264_COST_SENTINEL;
    ZelUint64 stop = ~(ZelUint64)0;
    if (!exactMode)
    {
        cost16 = ZelH264EncIntra16x16Decision(p.source, p.sourcePitch, p.luma, p.pitch, availability,
                                              coder->allowed16x16, &mode16, coder->residual.intra16x16Pred);
        if ((ZelUint64)(cost16 - (cost16 >> 2) * coder->discountUnits) > bound)
            stop = bound + 1;
    }

    // 3. Intra_4x4.
    ZelUint32 cost4x4 = ZEL_H264_COST_SENTINEL;
    ZelUint32 sameMode = 0xFFFFFFFFu;
    if (examine4x4)
    {
        cost4x4 = 24 * lambda + (intraCodingMode != ZEL_H264_INTRA_EXACT ? ZelH264Intra4x4Extra[qp] : 0u);
        coder->residual.cbpLuma = 0;
        for (ZelUint32 b = 0; b < 16; b++)
        {
            ZelBool leftAvailable, upperAvailable;
            ZelUint32 leftClass, leftMode, upperClass, upperMode;
            CoderNeighbourMode(coder, records, mbAddr, availability, b, true, &leftAvailable, &leftClass, &leftMode);
            CoderNeighbourMode(coder, records, mbAddr, availability, b, false, &upperAvailable, &upperClass, &upperMode);
            const ZelUint32 predicted =
                ZelH264EncPredIntra4x4Mode(leftAvailable, leftClass, leftMode, upperAvailable, upperClass, upperMode);
            const ZelUint32 allowed = intraCodingMode == ZEL_H264_INTRA_FAST ? fastModes[b] : 0x1FFu;
            const ZelInt32 x = CoderBlockX(b), y = CoderBlockY(b);
            const bool exact = intraCodingMode == ZEL_H264_INTRA_EXACT;
            // The fast mode predicts from the source itself: the edge
            // gather reads only the neighbours table[b] says are there,
            // all inside the picture.
            const ZelUint8 *neighbours = exact ? p.luma + y * p.pitch + x : p.source + y * p.sourcePitch + x;
            const ZelInt32 neighbourPitch = exact ? p.pitch : p.sourcePitch;
            ZelUint32 mode = 2;
            cost4x4 += ZelH264EncIntra4x4BlockDecision(p.source + y * p.sourcePitch + x, p.sourcePitch, neighbours,
                                                       neighbourPitch, table[b], allowed, predicted, lambda, &mode,
                                                       coder->residual.intra4x4Pred[b]);
            coder->intraModes[b] = (ZelUint8)mode;
            coder->intraPredicted[b] = (ZelUint8)predicted;
            if (exact)
                ZelH264Intra4x4BlockCode(p.source + y * p.sourcePitch + x, p.sourcePitch,
                                         coder->lumaResidual + 16 * y + x, 16, p.luma + y * p.pitch + x, p.pitch,
                                         &coder->residual, (ZelInt32)qp, b);
            sameMode = b == 0 ? mode : sameMode == mode ? sameMode : 0xFFFFFFFEu;
            // Both costs above the bound: whatever the rest, the caller
            // gives up intra.
            if (cost4x4 >= stop)
            {
                coder->intraClass = ZEL_H264_MB_INTRA16X16;
                coder->intra16x16Mode = mode16;
                return cost4x4;
            }
        }
    }
    if (exactMode)
        cost16 = ZelH264EncIntra16x16Decision(p.source, p.sourcePitch, p.luma, p.pitch, availability,
                                              coder->allowed16x16, &mode16, coder->residual.intra16x16Pred);
    coder->intra16x16Mode = mode16;

    // 4. Intra_4x4 needs to beat Intra_16x16 without every block taking one
    // of the modes Intra_16x16 has too.
    if (examine4x4 && cost4x4 < cost16 && sameMode > 2)
    {
        coder->intraClass = ZEL_H264_MB_INTRA4X4;
        return cost4x4;
    }
    coder->intraClass = ZEL_H264_MB_INTRA16X16;
    return cost16 - (cost16 >> 2) * coder->discountUnits;
}

}  // namespace

void ZelH264EncCodeIntraMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelUint32 availability, ZelUint32 qp,
                           ZelUint32 intraCodingMode)
{
    ZelH264EncLayer *layer = coder->layer;
    ZelH264MbRecord *mb = &layer->macroblocks[mbAddr];
    const CoderPlanes p = CoderPlanesOf(layer, mb);
    ZelH264EncMbResidual *r = &coder->residual;
    ZelH264IntraChromaCode(p.sourceCb, p.sourceCr, p.sourceChromaPitch, coder->cbResidual, coder->crResidual, 8, p.cb,
                           p.cr, p.chromaPitch, r, mb->qpC);
    mb->type = (ZelUint16)coder->intraClass;
    mb->transform8x8 = 0;
    if (coder->intraClass == ZEL_H264_MB_INTRA4X4)
    {
        if (intraCodingMode != ZEL_H264_INTRA_EXACT)
        {
            ZelUint8 table[24];
            ZelH264NeighbourTableBuild(table, ZelH264EncConstrainAvailability(coder, mbAddr, availability));
            r->cbpLuma = 0;
            for (ZelUint32 b = 0; b < 16; b++)
                CoderCodeIntra4x4Block(coder, p, table, qp, b);
        }
        for (ZelUint32 b = 0; b < 16; b++)
            mb->intraModes[b] = ZelH264EncIntra4x4ModeByte(coder->intraModes[b], coder->intraPredicted[b]);
        coder->codedLuma = r->cbpLuma;
    }
    else
    {
        ZelH264Intra16x16LumaCode(p.source, p.sourcePitch, coder->lumaResidual, 16, p.luma, p.pitch, r,
                                  (ZelInt32)qp);
        memset(mb->intraModes, 0, sizeof mb->intraModes);
        mb->intraModes[0] = (ZelUint8)coder->intra16x16Mode;
        coder->codedLuma = r->intra16x16Ac;
    }
    coder->codedChroma = r->cbpChroma;
    ZelH264EncGatherLevels(coder, coder->intraClass == ZEL_H264_MB_INTRA16X16, ZEL_FALSE);
}

namespace {

// ZelH264EncGatherCoefficients for an out whose blocks outside *dirty are
// all zeros: a block without levels is stored (as zeros) only when its bit
// is set; *dirty becomes the blocks written with levels. Only the luma
// quadrants set in lumaQuadrants, and the chroma AC blocks when chromaAc,
// are looked at: the others are stored as blocks without levels.
void CoderGather(const ZelH264EncMbResidual *mb, ZelBool intra16x16, ZelBool transform8x8, ZelUint32 lumaQuadrants,
                 bool chromaAc, ZelUint32 *dirty, ZelH264EncMbCoefficients *out);

}  // namespace

void ZelH264EncGatherCoefficients(const ZelH264EncMbResidual *mb, ZelBool intra16x16, ZelBool transform8x8,
                                  ZelH264EncMbCoefficients *out)
{
    ZelUint32 every = ~0u;
    CoderGather(mb, intra16x16, transform8x8, 0xFu, true, &every, out);
}

void ZelH264EncGatherLevels(ZelH264EncMbCoder *coder, ZelBool intra16x16, ZelBool transform8x8)
{
    // The writers read the luma blocks of the pattern's quadrants and the
    // chroma AC blocks of a pattern of 2 only.
    CoderGather(&coder->residual, intra16x16, transform8x8, coder->codedLuma & 0xFu, coder->codedChroma == 2,
                &coder->coefficientsDirty, &coder->coefficients);
}

namespace {

void CoderGather(const ZelH264EncMbResidual *mb, ZelBool intra16x16, ZelBool transform8x8, ZelUint32 lumaQuadrants,
                 bool chromaAc, ZelUint32 *dirty, ZelH264EncMbCoefficients *out)
{
    // Every level of out ends as the residual's, those of blocks without
    // levels (most blocks of a P picture) zeros.
    static const CoderScanOffsets scan;
    const ZelUint32 before = *dirty;
    const ZelUint32 first = intra16x16 ? 1 : 0;
    if (intra16x16)
        for (ZelUint32 b = 0; b < 16; b++)
            out->lumaDc[b] = mb->lumaDc[CoderZigZag4x4(b)];
    else if (before & ZEL_H264_ENC_DIRTY_LUMA_DC)
        ZelH264EncZeroLevels(out->lumaDc, 16);

    const ZelUint32 luma = lumaQuadrants ? ZelH264EncLumaBlockMask(mb->lumaLevels, lumaQuadrants) : 0u;
    for (ZelUint32 stale = before & 0xFFFFu & ~luma; stale != 0; stale &= stale - 1)
        ZelH264EncZeroLevels(out->luma[__builtin_ctz(stale)], 16);
    for (ZelUint32 blocks = luma; blocks != 0; blocks &= blocks - 1)
    {
        const ZelUint32 b = (ZelUint32)__builtin_ctz(blocks);
        const ZelInt16 *block = mb->lumaLevels + 64 * (b / 4) + kCoderQuadrantBlock[b % 4];
        ZelInt16 *dst = out->luma[b];
#pragma GCC unroll 16
        for (ZelUint32 k = first; k < 16; k++)
            dst[k - first] = block[scan.pitch8[k]];
        if (first)
            dst[15] = 0;
    }
    // The 8x8 blocks of the quadrants with levels, with the 8x8 transform.
    ZelUint32 coded8x8 = 0;
    for (ZelUint32 q = 0; q < 4 && transform8x8; q++)
        coded8x8 |= ((luma >> (4 * q)) & 0xFu) != 0 ? 1u << q : 0u;
    for (ZelUint32 stale = (before >> 16) & 0xFu & ~coded8x8; stale != 0; stale &= stale - 1)
        ZelH264EncZeroLevels(out->luma8x8[__builtin_ctz(stale)], 64);
    for (ZelUint32 quadrants = coded8x8; quadrants != 0; quadrants &= quadrants - 1)
    {
        const ZelUint32 q = (ZelUint32)__builtin_ctz(quadrants);
        const ZelInt16 *quadrant = mb->lumaLevels + 64 * q;
        ZelInt16 *dst = out->luma8x8[q];
        for (ZelUint32 k = 0; k < 64; k++)
            dst[k] = quadrant[g_ZelH264Scan8x8[k][ZEL_H264_SCAN8X8_ZIGZAG_POS]];
    }
    const ZelUint32 luma8x8 = coded8x8 << 16;

    memcpy(out->chromaDc, mb->chromaDc, sizeof out->chromaDc);
    const ZelUint32 chroma = chromaAc ? ZelH264EncChromaAcMask(mb->chromaLevels) : 0u;
    for (ZelUint32 stale = (before >> 20) & 0xFFu & ~chroma; stale != 0; stale &= stale - 1)
    {
        const ZelUint32 k = (ZelUint32)__builtin_ctz(stale);
        memset(out->chromaAc[k / 4][k % 4], 0, sizeof out->chromaAc[0][0]);
    }
    for (ZelUint32 blocks = chroma; blocks != 0; blocks &= blocks - 1)
    {
        // The block's first position holds its DC, which goes separately.
        const ZelUint32 k = (ZelUint32)__builtin_ctz(blocks);
        const ZelInt16 *block = mb->chromaLevels + 16 * k;
        ZelInt16 *dst = out->chromaAc[k / 4][k % 4];
#pragma GCC unroll 15
        for (ZelUint32 i = 1; i < 16; i++)
            dst[i - 1] = block[scan.pitch4[i]];
    }
    *dirty = luma | luma8x8 | (chroma << 20) | (intra16x16 ? ZEL_H264_ENC_DIRTY_LUMA_DC : 0u) |
             ZEL_H264_ENC_DIRTY_CHROMA_DC;
}

}  // namespace

namespace {

// Copies the macroblock's reconstruction into the layer's inter-layer
// texture picture for the layer above.
void CoderCopyTexture(const ZelH264EncLayer *layer, const ZelH264MbRecord *mb)
{
    if (layer->upperLayer == nullptr || layer->texture == nullptr)
        return;
    const ZelH264Picture *r = layer->reconstruction;
    ZelH264Picture *t = layer->texture;
    ZelVideoCopyBlock16x16(r->y + mb->lumaOffset, r->lumaPitch, t->y + mb->lumaOffset, t->lumaPitch);
    ZelVideoCopyBlock8x8(r->u + mb->chromaOffset, r->chromaPitch, t->u + mb->chromaOffset, t->chromaPitch);
    ZelVideoCopyBlock8x8(r->v + mb->chromaOffset, r->chromaPitch, t->v + mb->chromaOffset, t->chromaPitch);
    ZelH264PictureNoteMbWritten(t, mb->lumaOffset, mb->chromaOffset);
}

// Whether the coder's level and residual buffers are read by nothing once a
// macroblock is coded: the layer keeps neither for a layer above
// (ZelH264EncKeepForUpperLayer reads them only into those).
ZelBool CoderScratchOutputs(const ZelH264EncMbCoder *coder)
{
    return coder->layer->residual == nullptr && coder->layer->levels == nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// Sum of absolute levels at zig-zag positions 16..63 of the four 8x8
// blocks.
ZelUint32 CoderHighFrequencyLevels(const ZelH264EncMbResidual *mb)
{
    ZelUint32 sum = 0;
    for (ZelUint32 q = 0; q < 4; q++)
        for (ZelUint32 k = 16; k < 64; k++)
            sum += (ZelUint32)CoderAbs(mb->lumaLevels[64 * q + g_ZelH264Scan8x8[k][ZEL_H264_SCAN8X8_ZIGZAG_POS]]);
    return sum;
}

void CoderCodeInter(ZelH264EncMbCoder *coder, const CoderPlanes &p, ZelUint8 *luma, ZelInt32 pitch, ZelUint8 *cb,
               ZelUint8 *cr, ZelInt32 chromaPitch, ZelUint32 qp, ZelUint32 qpC, ZelBool transform8x8,
               ZelBool reconstruct, ZelBool residualPrediction = ZEL_FALSE)
{
    ZelH264EncMbOutputs out = {coder->lumaLevels,   coder->cbLevels,   coder->crLevels,   16,    8,
                               coder->lumaResidual, coder->cbResidual, coder->crResidual, 16,    8,
                               luma,                cb,                cr,                pitch, chromaPitch,
                               CoderScratchOutputs(coder)};
    if (residualPrediction)
    {
        // Source minus prediction minus the layer below's residual.
        ZelH264InterMbResidual(p.source, p.sourceCb, p.sourceCr, p.sourcePitch, p.sourceChromaPitch,
                               &coder->residual, ZEL_TRUE);
        ZelH264InterMbTransformQuantise(&coder->residual, (ZelInt32)qp, (ZelInt32)qpC, ZEL_FALSE, transform8x8,
                                        coder->eliminate);
        if (reconstruct)
            ZelH264InterMbReconstruct(&out, &coder->residual, (ZelInt32)qp, (ZelInt32)qpC, transform8x8, ZEL_TRUE);
        return;
    }
    // The inter path reads source luma and chroma at one pitch pair.
    ZelH264InterMbCode(p.source, p.sourceCb, p.sourceCr, p.sourcePitch, p.sourceChromaPitch, &out, &coder->residual,
                       (ZelInt32)qp, (ZelInt32)qpC, ZEL_FALSE, transform8x8, coder->eliminate, reconstruct);
}

// The rate-distortion choice of the transform size: both sizes' luma is
// coded and costed, and the winner's is kept, so neither is coded twice;
// chroma, the same for both, is coded once after. The 8x8 trial writes
// apart and the 4x4 one into the coder's buffers, which therefore hold the
// 4x4 trial's levels and residual when the macroblock is not reconstructed.
ZelBool CoderCodeInterBothSizes(ZelH264EncMbCoder *coder, const CoderPlanes &p, ZelUint32 qp, ZelUint32 qpC,
                                ZelBool rp)
{
    ZelH264EncMbResidual *r = &coder->residual;
    ZelH264EncMbOutputs trial = {coder->trialLumaLevels, nullptr, nullptr, 16, 8,
                                 coder->trialLumaResidual, nullptr, nullptr, 16, 8,
                                 coder->trialLuma, nullptr, nullptr, 16, 8, CoderScratchOutputs(coder)};
    ZelH264InterMbCodeLuma(p.source, p.sourcePitch, &trial, r, (ZelInt32)qp, ZEL_TRUE, coder->eliminate, rp);
    const double cost8x8 = ZelH264MbRdCost(r, ZEL_TRUE, (ZelInt32)qp, p.source, p.sourcePitch, coder->trialLuma, 16);
    memcpy(coder->trialLevels, r->lumaLevels, sizeof coder->trialLevels);
    const ZelUint32 cbp8x8 = r->cbpLuma;

    const ZelBool reconstruct = coder->reconstruct;
    ZelH264EncMbOutputs out = {coder->lumaLevels,   coder->cbLevels,   coder->crLevels,   16, 8,
                               coder->lumaResidual, coder->cbResidual, coder->crResidual, 16, 8,
                               coder->scratchLuma,  reconstruct ? p.cb : coder->scratchCb,
                               reconstruct ? p.cr : coder->scratchCr, 16,
                               reconstruct ? p.chromaPitch : 8, CoderScratchOutputs(coder)};
    ZelH264InterMbCodeLuma(p.source, p.sourcePitch, &out, r, (ZelInt32)qp, ZEL_FALSE, coder->eliminate, rp);
    const double cost4x4 = ZelH264MbRdCost(r, ZEL_FALSE, (ZelInt32)qp, p.source, p.sourcePitch, coder->scratchLuma, 16);
    const ZelBool use8x8 = cost8x8 < cost4x4 ? ZEL_TRUE : ZEL_FALSE;
    if (use8x8)
    {
        memcpy(r->lumaLevels, coder->trialLevels, sizeof coder->trialLevels);
        r->cbpLuma = cbp8x8;
        if (reconstruct)
        {
            memcpy(coder->lumaLevels, coder->trialLumaLevels, sizeof coder->lumaLevels);
            memcpy(coder->lumaResidual, coder->trialLumaResidual, sizeof coder->lumaResidual);
        }
    }
    if (reconstruct)
        ZelVideoCopyBlock16x16(use8x8 ? coder->trialLuma : coder->scratchLuma, 16, p.luma, p.pitch);
    ZelH264InterMbCodeChroma(p.sourceCb, p.sourceCr, p.sourceChromaPitch, &out, r, (ZelInt32)qp, (ZelInt32)qpC,
                             coder->eliminate, rp);
    return use8x8;
}

// Residual coding of an inter macroblock with the transform size of the
// layer's 8x8 mode; returns whether the 8x8 transform was used.
ZelBool CoderCodeInterResidual(ZelH264EncMbCoder *coder, const CoderPlanes &p, ZelUint32 qp, ZelUint32 qpC,
                               ZelBool allow8x8, ZelBool rp = ZEL_FALSE)
{
    ZelH264EncMbResidual *r = &coder->residual;
    const ZelUint32 mode = allow8x8 ? coder->transform8x8Mode : 0;
    const ZelBool reconstruct = coder->reconstruct;
    switch (mode)
    {
    case 0:
        CoderCodeInter(coder, p, p.luma, p.pitch, p.cb, p.cr, p.chromaPitch, qp, qpC, ZEL_FALSE, reconstruct, rp);
        return ZEL_FALSE;
    case 1:
        CoderCodeInter(coder, p, p.luma, p.pitch, p.cb, p.cr, p.chromaPitch, qp, qpC, ZEL_TRUE, reconstruct, rp);
        return ZEL_TRUE;
    case 2:
        CoderCodeInter(coder, p, p.luma, p.pitch, p.cb, p.cr, p.chromaPitch, qp, qpC, ZEL_TRUE, reconstruct, rp);
        if (r->cbpLuma == 0 || CoderHighFrequencyLevels(r) <= 1)
            return ZEL_TRUE;
        CoderCodeInter(coder, p, p.luma, p.pitch, p.cb, p.cr, p.chromaPitch, qp, qpC, ZEL_FALSE, reconstruct, rp);
        return ZEL_FALSE;
    default:
        return CoderCodeInterBothSizes(coder, p, qp, qpC, rp);
    }
}

void CoderCopyPrediction(const ZelH264EncMbResidual *r, const CoderPlanes &p)
{
    ZelVideoCopyBlock16x16(r->predLuma, 16, p.luma, p.pitch);
    ZelVideoCopyBlock8x8(r->predCb, 8, p.cb, p.chromaPitch);
    ZelVideoCopyBlock8x8(r->predCr, 8, p.cr, p.chromaPitch);
}

}  // namespace

ZelUint32 ZelH264EncCodeBaseMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelBool refresh)
{
    ZelH264EncLayer *layer = coder->layer;
    ZelH264MbRecord *mb = &layer->macroblocks[mbAddr];
    ZelH264EncMbInfo *info = &layer->analysis[mbAddr];
    ZelH264EncMbResidual *r = &coder->residual;
    const ZelUint32 width = layer->widthInMbs;
    const ZelUint32 availability = layer->availability[mbAddr] & 0x0Fu;
    const CoderPlanes p = CoderPlanesOf(layer, mb);
    // The next macroblock's record and analysis were last touched by an
    // earlier pass over the picture and have mostly left the nearer caches:
    // they are fetched while this one is coded.
    if (mbAddr + 1 < layer->mbCount)
    {
        const char *next = (const char *)(mb + 1);
        for (size_t at = 0; at < sizeof *mb + 63; at += 64)
            __builtin_prefetch(next + at);
        __builtin_prefetch(info + 1);
        __builtin_prefetch((const char *)(info + 1) + sizeof *info - 1);
    }

    // 1. QP, chroma QP and lambda.
    ZelUint32 qp = coder->rc != nullptr ? ZelRcMacroblockQp(coder->rc, layer, mbAddr, info, coder->refreshSteps) : coder->fixedQp;
    if (qp > 51)
        qp = 51;
    mb->qpY = (ZelUint8)qp;
    ZelH264EncSetChromaQp(mb, coder->chromaQpIndexOffset);
    const ZelUint32 qpC = mb->qpC;
    coder->qpSum += qp;
    const ZelUint32 lambda = ZelH264EncLambdaTable[qp];
    mb->transform8x8 = 0;
    mb->residualPrediction = 0;
    memset(mb->predictedResidual, 0, sizeof mb->predictedResidual);
    ZelH264EncClearCoefficients(coder);
    coder->codedLuma = coder->codedChroma = 0;
    coder->intraExamined = ZEL_FALSE;
    coder->intraCost = ZEL_H264_COST_SENTINEL;
    coder->interCost = ZEL_H264_COST_SENTINEL;
    ZelH264SetCurrentMb(coder->work, mbAddr, availability, width);

    // 2. Intra slices and refreshed macroblocks.
    bool intra = coder->sliceType == ZEL_H264_SLICE_I || refresh;
    ZelUint32 intraMode = coder->sliceType == ZEL_H264_SLICE_I ? ZEL_H264_INTRA_EXACT : coder->intraCodingMode;
    if (!intra)
    {
        // 3. The inter decision and the prediction of its partitioning.
        ZelH264GatherNeighbourContext(mb, availability, width, coder->work);
        ZelUint32 cost = 0;
        ZelH264EncDecidePMacroblock(coder->me, layer, coder->work, mb, info, lambda, availability, &cost);
        ZelH264EncWriteMotion(layer->mvColumnRange, layer->mvRowRange, coder->work, mb, coder->me, width, ZEL_FALSE);
        const ZelH264Dpb *dpb = layer->dpb;
        ZelH264McMacroblock(layer, mb, dpb->refList0, r->predLuma, 16, r->predCb, r->predCr, 8, ZEL_FALSE);
        const ZelH264Mv skip = coder->me->skipVector[0];
        const bool skipCandidate = mb->partitionMode == ZEL_H264_PSKIP;
        mb->type = (ZelUint16)(skipCandidate ? ZEL_H264_MB_SKIP : ZEL_H264_MB_INTER);
        const bool background = (info->background & ZEL_H264_BACKGROUND_BITS) == ZEL_H264_BACKGROUND_BITS;
        const bool skipLike = mb->partitionMode == ZEL_H264_P16X16 && mb->refIdxL0[0] == 0 &&
                              ZelH264MvEqual(mb->mvL0[0], skip);

        // 4. No residual: P_Skip candidates and background macroblocks.
        if (skipCandidate || (coder->temporalSlot != 0 && background))
        {
            if (!skipCandidate && skipLike && !coder->work->codedBlockLuma && !coder->work->codedBlockChroma)
                mb->type = ZEL_H264_MB_SKIP;
            if (mb->type == ZEL_H264_MB_SKIP)
                mb->partitionMode = ZEL_H264_PSKIP;
            if (coder->reconstruct)
                CoderCopyPrediction(r, p);
            ZelH264EncZeroLevels(r->lumaLevels, sizeof r->lumaLevels / sizeof r->lumaLevels[0]);
            mb->codedBlockPattern = 0;
            coder->interCost = cost;
            // Outside the background the decision costed P_Skip on the
            // source's luma and chroma; a background macroblock may have
            // been decided on the analysis alone.
            if (!background)
                CoderNoteSourceRead(layer, mb);
            return 0;
        }

        // 5. Intra examined when inter looks poor.
        const ZelUint32 chromaSad =
            ZelVideoSad8x8(p.sourceCb, p.sourceChromaPitch, r->predCb, 8) + ZelVideoSad8x8(p.sourceCr, p.sourceChromaPitch, r->predCr, 8);
        if (!background && ZelH264EncIntraExamined(coder->intraSkipMode, qp, cost, chromaSad))
        {
            coder->intraExamined = ZEL_TRUE;
            ZelUint32 chroma = ZelH264EncIntraChromaDecision(coder, mbAddr, availability, lambda);
            const bool interOut = cost > ZelH264InterLimit[qp] || chromaSad > 4 * chroma;
            // Unless inter is ruled out, intra is taken only for a luma cost
            // that leaves luma + type bits + chroma at most the inter cost
            // with its chroma; the shortest intra type code gives the bound.
            const ZelUint64 typeBits =
                (ZelUint64)lambda * (ZelH264UeCodeLength(5) < ZelH264UeCodeLength(6) ? ZelH264UeCodeLength(5)
                                                                                      : ZelH264UeCodeLength(6));
            const ZelUint64 within = (ZelUint64)cost + chromaSad;
            if (!interOut && within < (ZelUint64)chroma + typeBits)
                coder->intraCost = ZEL_H264_COST_SENTINEL;
            else
            {
                const ZelUint64 bound = interOut ? ~(ZelUint64)0 : within - chroma - typeBits;
                ZelUint32 luma = CoderIntraLumaDecision(coder, mbAddr, availability, qp, lambda, intraMode, bound);
                ZelUint32 mbType = coder->intraClass == ZEL_H264_MB_INTRA4X4 ? 5u : 6u + coder->intra16x16Mode;
                coder->intraCost = luma + lambda * ZelH264UeCodeLength(mbType) + chroma;
            }
            if (interOut)
                cost = ZEL_H264_COST_SENTINEL;
            else
                cost += chromaSad;
        }
        coder->interCost = cost;
        intra = !(cost < coder->intraCost);
        if (!intra)
        {
            // 6. Inter residual with the layer's transform size, then the
            // P_Skip test.
            ZelBool allow8x8 = ZEL_TRUE;
            if (mb->partitionMode == ZEL_H264_P8X8 || mb->partitionMode == ZEL_H264_P8X8REF0)
                for (ZelUint32 q = 0; q < 4; q++)
                    if (mb->subPartitionMode[q] != ZEL_H264_SUB8X8)
                        allow8x8 = ZEL_FALSE;
            const ZelBool use8x8 = CoderCodeInterResidual(coder, p, qp, qpC, allow8x8);
            coder->codedLuma = r->cbpLuma;
            coder->codedChroma = r->cbpChroma;
            mb->transform8x8 = (ZelUint8)(use8x8 && r->cbpLuma != 0);
            if (skipLike && r->cbpLuma == 0 && r->cbpChroma == 0)
            {
                mb->type = ZEL_H264_MB_SKIP;
                mb->partitionMode = ZEL_H264_PSKIP;
            }
            mb->codedBlockPattern = (ZelUint8)(coder->codedChroma * 16 + coder->codedLuma);
            ZelH264EncGatherLevels(coder, ZEL_FALSE, mb->transform8x8);
            CoderNoteSourceRead(layer, mb);
            return 0;
        }
    }

    // 7. Intra coding.
    if (!coder->intraExamined)
    {
        ZelH264EncIntraLumaDecision(coder, mbAddr, availability, qp, lambda, intraMode);
        ZelH264EncIntraChromaDecision(coder, mbAddr, availability, lambda);
    }
    ZelH264MbRecordClearMotion(mb);
    for (ZelUint32 q = 0; q < 4; q++)
        mb->refIdxL0[q] = -1;
    ZelH264EncCodeIntraMb(coder, mbAddr, availability, qp, intraMode);
    // 8. The texture of the layer above.
    CoderCopyTexture(layer, mb);
    // 9. An intra macroblock ends its run of static frames.
    mb->codedBlockPattern = (ZelUint8)(coder->codedChroma * 16 + coder->codedLuma);
    if (coder->temporalSlot == 0)
        info->backgroundRun = 0;
    CoderNoteSourceRead(layer, mb);
    return 0;
}

namespace {

// QP, chroma QP and lambda of the current macroblock, and the per-macroblock
// state both coders clear.
ZelUint32 CoderStartMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelH264MbRecord *mb, ZelH264EncMbInfo *info,
                       ZelUint32 availability)
{
    ZelH264EncLayer *layer = coder->layer;
    ZelUint32 qp = coder->rc != nullptr ? ZelRcMacroblockQp(coder->rc, layer, mbAddr, info, coder->refreshSteps) : coder->fixedQp;
    if (qp > 51)
        qp = 51;
    mb->qpY = (ZelUint8)qp;
    ZelH264EncSetChromaQp(mb, coder->chromaQpIndexOffset);
    coder->qpSum += qp;
    mb->transform8x8 = 0;
    mb->residualPrediction = 0;
    memset(mb->predictedResidual, 0, sizeof mb->predictedResidual);
    ZelH264EncClearCoefficients(coder);
    coder->codedLuma = coder->codedChroma = 0;
    coder->intraExamined = ZEL_FALSE;
    coder->intraCost = ZEL_H264_COST_SENTINEL;
    coder->interCost = ZEL_H264_COST_SENTINEL;
    ZelH264SetCurrentMb(coder->work, mbAddr, availability, layer->widthInMbs);
    return qp;
}

// The layer below's residual under the current macroblock into the
// residual coder's base-residual buffers; false when it has none.
ZelBool CoderBaseResidual(ZelH264EncMbCoder *coder, const ZelH264EncLayer *lower, ZelBool spatial)
{
    ZelH264MbContext *work = coder->work;
    const ZelBool available =
        spatial ? ZelH264PredictResidualFromBase(lower->residual, lower->macroblocks, lower->widthInMbs, work)
                : ZelH264CopyBaseResidualMb(lower->residual, lower->macroblocks, lower->widthInMbs, work);
    if (!available)
        return ZEL_FALSE;
    ZelH264EncMbResidual *r = &coder->residual;
    for (ZelUint32 q = 0; q < 4; q++)
        for (ZelUint32 y = 0; y < 8; y++)
            memcpy(&r->baseResidualLuma[16 * (8 * (q >> 1) + y) + 8 * (q & 1)], &work->residual[64 * q + 8 * y],
                   8 * sizeof r->baseResidualLuma[0]);
    memcpy(r->baseResidualCb, work->residual + 256, sizeof r->baseResidualCb);
    memcpy(r->baseResidualCr, work->residual + 320, sizeof r->baseResidualCr);
    return ZEL_TRUE;
}

// Luma SAD of source minus prediction, less the base residual when asked.
ZelUint32 CoderResidualSad(const CoderPlanes &p, const ZelH264EncMbResidual *r, ZelBool minusBase)
{
    if (!minusBase)
        return ZelVideoSad16x16(p.source, p.sourcePitch, r->predLuma, 16);
    // One plain loop per row, which the compiler turns into vector sums.
    ZelUint32 sad = 0;
    for (ZelInt32 y = 0; y < 16; y++)
    {
        const ZelUint8 *source = p.source + y * p.sourcePitch, *prediction = r->predLuma + 16 * y;
        const ZelInt16 *base = r->baseResidualLuma + 16 * y;
        for (ZelInt32 x = 0; x < 16; x++)
            sad += (ZelUint32)CoderAbs((ZelInt32)source[x] - prediction[x] - base[x]);
    }
    return sad;
}

// Codes the current macroblock of a quality layer as a refinement of the
// co-located macroblock lowerMb of the layer below; returns whether the 8x8
// transform was used (lowerMb's).
ZelBool CoderRefine(ZelH264EncMbCoder *coder, const CoderPlanes &p, const ZelH264EncLayer *lower,
                    const ZelH264MbRecord *lowerMb, ZelUint32 qp, ZelUint32 qpC)
{
    ZelH264EncMbResidual *r = &coder->residual;
    // The residual lowerMb predicted from a layer of half its size is added
    // again after the refined levels' inverse transform.
    const ZelH264EncLayer *below = lower->lowerLayer;
    ZelH264EncPredictedResidual predicted;
    bool hasPredicted = lowerMb->residualPrediction && below != nullptr && below->width != lower->width &&
                        CoderBaseResidual(coder, below, ZEL_TRUE);
    if (hasPredicted)
    {
        memcpy(predicted.luma, r->baseResidualLuma, sizeof predicted.luma);
        memcpy(predicted.cb, r->baseResidualCb, sizeof predicted.cb);
        memcpy(predicted.cr, r->baseResidualCr, sizeof predicted.cr);
    }
    // What the refinement codes: source - prediction - the lower residual.
    if (!CoderBaseResidual(coder, lower, ZEL_FALSE))
    {
        memset(r->baseResidualLuma, 0, sizeof r->baseResidualLuma);
        memset(r->baseResidualCb, 0, sizeof r->baseResidualCb);
        memset(r->baseResidualCr, 0, sizeof r->baseResidualCr);
    }
    const ZelBool use8x8 = lowerMb->transform8x8 ? ZEL_TRUE : ZEL_FALSE;
    const ZelUint32 mbAddr = (ZelUint32)(lowerMb - lower->macroblocks);
    const ZelH264EncRefLevels reference =
        ZelH264EncLowerLevelsAt(lower, mbAddr % lower->widthInMbs, mbAddr / lower->widthInMbs);
    ZelH264EncMbOutputs out = {coder->lumaLevels,   coder->cbLevels,   coder->crLevels,   16,      8,
                               coder->lumaResidual, coder->cbResidual, coder->crResidual, 16,      8,
                               p.luma,              p.cb,              p.cr,              p.pitch, p.chromaPitch,
                               ZEL_FALSE};
    ZelH264EncRefineInterMb(p.source, p.sourceCb, p.sourceCr, p.sourcePitch, p.sourceChromaPitch, &reference,
                            hasPredicted ? &predicted : nullptr, &out, r, (ZelInt32)qp, (ZelInt32)qpC, use8x8,
                            coder->eliminate, coder->reconstruct, coder->blockFlags);
    return use8x8;
}

}  // namespace

ZelUint32 ZelH264EncCodeEnhMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr, ZelBool refresh)
{
    ZelH264EncLayer *layer = coder->layer;
    const ZelH264EncLayer *lower = layer->lowerLayer;
    ZelH264MbRecord *mb = &layer->macroblocks[mbAddr];
    ZelH264EncMbInfo *info = &layer->analysis[mbAddr];
    ZelH264EncMbResidual *r = &coder->residual;
    const ZelUint32 width = layer->widthInMbs;
    const ZelUint32 availability = layer->availability[mbAddr] & 0x0Fu;
    const CoderPlanes p = CoderPlanesOf(layer, mb);
    const ZelBool spatial = lower->width != layer->width ? ZEL_TRUE : ZEL_FALSE;

    // 1. QP as in the base layer; the macroblock starts in base mode.
    const ZelUint32 qp = CoderStartMb(coder, mbAddr, mb, info, availability);
    const ZelUint32 qpC = mb->qpC;
    const ZelUint32 lambda = ZelH264EncLambdaTable[qp];
    mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = 1;
    memset(mb->motionPredictionFlag, 0, sizeof mb->motionPredictionFlag);

    // 2. Over an intra macroblock of the layer below: its reconstruction,
    // upsampled or as it is, is the prediction.
    if (mb->type == ZEL_H264_MB_INTRA_BASE)
    {
        ZelH264MbContext *work = coder->work;
        if (spatial)
            ZelH264PredictIntraFromBase(lower->texture, lower->macroblocks, lower->widthInMbs, lower->heightInMbs, work,
                                        ZEL_FALSE);
        else
            ZelH264CopyIntraFromBase(lower->texture, lower->macroblocks, work);
        memcpy(r->predLuma, work->predLuma, sizeof r->predLuma);
        memcpy(r->predCb, work->predCb, sizeof r->predCb);
        memcpy(r->predCr, work->predCr, sizeof r->predCr);
        ZelH264MbRecordClearMotion(mb);
        for (ZelUint32 q = 0; q < 4; q++)
            mb->refIdxL0[q] = -1;
        mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = 1;
        // Its type as a P slice numbers intra types (mb_type 5 on).
        if (coder->sliceType == ZEL_H264_SLICE_P)
            mb->partitionMode = 5;
        const ZelBool t8 = coder->transform8x8Mode != 0 ? ZEL_TRUE : ZEL_FALSE;
        ZelH264EncMbOutputs out = {coder->lumaLevels,   coder->cbLevels,   coder->crLevels,   16,      8,
                                   coder->lumaResidual, coder->cbResidual, coder->crResidual, 16,      8,
                                   p.luma,              p.cb,              p.cr,              p.pitch, p.chromaPitch,
                                   CoderScratchOutputs(coder)};
        ZelH264InterMbCode(p.source, p.sourceCb, p.sourceCr, p.sourcePitch, p.sourceChromaPitch, &out, r,
                           (ZelInt32)qp, (ZelInt32)qpC, ZEL_TRUE, t8, ZEL_FALSE, coder->reconstruct);
        coder->codedLuma = r->cbpLuma;
        coder->codedChroma = r->cbpChroma;
        mb->transform8x8 = (ZelUint8)(t8 && r->cbpLuma != 0);
        mb->codedBlockPattern = (ZelUint8)(coder->codedChroma * 16 + coder->codedLuma);
        ZelH264EncGatherLevels(coder, ZEL_FALSE, mb->transform8x8);
        CoderCopyTexture(layer, mb);
        // An intra macroblock outside the background ends its static run.
        if (coder->temporalSlot == 0 && !(info->background & 1u))
            info->backgroundRun = 0;
        CoderNoteSourceRead(layer, mb);
        return 0;
    }

    // 3. A refreshed macroblock is coded intra on its own.
    if (refresh)
    {
        mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = 0;
        ZelH264EncIntraLumaDecision(coder, mbAddr, availability, qp, lambda, coder->intraCodingMode);
        ZelH264EncIntraChromaDecision(coder, mbAddr, availability, lambda);
        ZelH264MbRecordClearMotion(mb);
        for (ZelUint32 q = 0; q < 4; q++)
            mb->refIdxL0[q] = -1;
        ZelH264EncCodeIntraMb(coder, mbAddr, availability, qp, coder->intraCodingMode);
        CoderCopyTexture(layer, mb);
        mb->codedBlockPattern = (ZelUint8)(coder->codedChroma * 16 + coder->codedLuma);
        if (coder->temporalSlot == 0)
            info->backgroundRun = 0;
        CoderNoteSourceRead(layer, mb);
        return 0;
    }

    // 4. Inter: the motion derived from the layer below, refined, each
    // partition predicted from the derived motion.
    memset(mb->motionPredictionFlag, 1, sizeof mb->motionPredictionFlag);
    ZelH264GatherNeighbourContext(mb, availability, width, coder->work);
    ZelUint32 cost = 0;
    ZelH264EncDecideEnhMacroblock(coder->me, layer, coder->work, mb, info, lambda, availability, &cost);
    ZelH264EncWriteMotion(layer->mvColumnRange, layer->mvRowRange, coder->work, mb, coder->me, width, ZEL_TRUE);
    ZelH264McMacroblock(layer, mb, layer->dpb->refList0, r->predLuma, 16, r->predCb, r->predCr, 8, ZEL_FALSE);
    mb->type = ZEL_H264_MB_INTER;
    // Base mode takes the derived motion as it is; changed motion is coded.
    mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = mb->motionUnchanged ? 1 : 0;
    coder->interCost = cost;

    // 5. Residual prediction where it lowers the luma SAD.
    ZelBool residualPrediction = ZEL_FALSE;
    if (spatial && CoderBaseResidual(coder, lower, ZEL_TRUE))
        residualPrediction = CoderResidualSad(p, r, ZEL_TRUE) < CoderResidualSad(p, r, ZEL_FALSE) ? ZEL_TRUE : ZEL_FALSE;

    // 6. The residual with the layer's transform size (4x4 beside sub-8x8
    // partitions); a quality layer refines the levels of the layer below
    // with that layer's transform size.
    ZelBool allow8x8 = ZEL_TRUE;
    if (mb->partitionMode == ZEL_H264_P8X8 || mb->partitionMode == ZEL_H264_P8X8REF0)
        for (ZelUint32 q = 0; q < 4; q++)
            if (mb->subPartitionMode[q] != ZEL_H264_SUB8X8)
                allow8x8 = ZEL_FALSE;
    // (Sub-8x8 partitions cannot take the 8x8 transform a refinement of an
    // 8x8-transform macroblock needs: such a macroblock codes its own.)
    const ZelH264MbRecord *lowerMb = spatial ? nullptr : &lower->macroblocks[mbAddr];
    ZelBool use8x8;
    if (lowerMb != nullptr && layer->nalHeader.qualityId > 0 && ZelH264EncRefinesLowerLevels(lower, lowerMb) &&
        (allow8x8 || !lowerMb->transform8x8))
    {
        use8x8 = CoderRefine(coder, p, lower, lowerMb, qp, qpC);
        residualPrediction = ZEL_TRUE;
    }
    else
        use8x8 = CoderCodeInterResidual(coder, p, qp, qpC, allow8x8, residualPrediction);
    mb->residualPrediction = residualPrediction;
    coder->codedLuma = r->cbpLuma;
    coder->codedChroma = r->cbpChroma;

    // 7. Transform flag only with coded luma; P_Skip where nothing is left.
    mb->transform8x8 = (ZelUint8)(use8x8 && r->cbpLuma != 0);
    if (!r->cbpLuma && !r->cbpChroma && !residualPrediction && mb->partitionMode == ZEL_H264_P16X16 &&
        mb->refIdxL0[0] == 0)
    {
        ZelH264Mv skip;
        ZelH264PredictSkipMotionVector(coder->work->vectorWindow[0], coder->work->referenceWindow[0], availability,
                                       &skip);
        if (ZelH264MvEqual(mb->mvL0[0], skip))
        {
            mb->type = ZEL_H264_MB_SKIP;
            mb->partitionMode = ZEL_H264_PSKIP;
        }
    }

    // 9. The pattern and the levels for the writers.
    mb->codedBlockPattern = (ZelUint8)(coder->codedChroma * 16 + coder->codedLuma);
    ZelH264EncGatherLevels(coder, ZEL_FALSE, mb->transform8x8);
    CoderNoteSourceRead(layer, mb);
    return 0;
}

ZelUint32 ZelH264EncInferredMb(ZelH264EncMbCoder *coder, ZelUint32 mbAddr)
{
    ZelH264EncLayer *layer = coder->layer;
    const ZelH264EncLayer *lower = layer->lowerLayer;
    ZelH264MbRecord *mb = &layer->macroblocks[mbAddr];
    ZelH264EncMbResidual *r = &coder->residual;
    ZelH264MbContext *work = coder->work;
    const ZelUint32 availability = layer->availability[mbAddr] & 0x0Fu;
    const CoderPlanes p = CoderPlanesOf(layer, mb);
    const ZelBool spatial = lower->width != layer->width ? ZEL_TRUE : ZEL_FALSE;

    // The slice QP, no levels, base mode.
    const ZelUint32 qp = coder->fixedQp > 51 ? 51 : coder->fixedQp;
    mb->qpY = (ZelUint8)qp;
    ZelH264EncSetChromaQp(mb, coder->chromaQpIndexOffset);
    coder->qpSum += qp;
    mb->transform8x8 = 0;
    mb->codedBlockPattern = 0;
    memset(mb->nonZero, 0, sizeof mb->nonZero);
    memset(mb->predictedResidual, 0, sizeof mb->predictedResidual);
    ZelH264EncClearCoefficients(coder);
    coder->codedLuma = coder->codedChroma = 0;
    mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = 1;
    ZelH264SetCurrentMb(work, mbAddr, availability, layer->widthInMbs);
    memset(coder->lumaResidual, 0, sizeof coder->lumaResidual);
    memset(coder->cbResidual, 0, sizeof coder->cbResidual);
    memset(coder->crResidual, 0, sizeof coder->crResidual);

    // Over an intra macroblock: the lower layer's texture as it is.
    if (mb->type == ZEL_H264_MB_INTRA_BASE)
    {
        if (spatial)
            ZelH264PredictIntraFromBase(lower->texture, lower->macroblocks, lower->widthInMbs, lower->heightInMbs, work,
                                        ZEL_FALSE);
        else
            ZelH264CopyIntraFromBase(lower->texture, lower->macroblocks, work);
        ZelH264MbRecordClearMotion(mb);
        for (ZelUint32 q = 0; q < 4; q++)
            mb->refIdxL0[q] = -1;
        mb->residualPrediction = 0;
        ZelVideoCopyBlock16x16(work->predLuma, 16, p.luma, p.pitch);
        ZelVideoCopyBlock8x8(work->predCb, 8, p.cb, p.chromaPitch);
        ZelVideoCopyBlock8x8(work->predCr, 8, p.cr, p.chromaPitch);
        CoderCopyTexture(layer, mb);
        return 0;
    }

    // Over an inter one: the inherited motion and the lower layer's
    // residual, when it has one.
    mb->type = ZEL_H264_MB_INTER;
    mb->residualPrediction = 1;
    ZelH264McMacroblock(layer, mb, layer->dpb->refList0, r->predLuma, 16, r->predCb, r->predCr, 8, ZEL_FALSE);
    if (CoderBaseResidual(coder, lower, spatial))
    {
        memcpy(coder->lumaResidual, r->baseResidualLuma, sizeof coder->lumaResidual);
        memcpy(coder->cbResidual, r->baseResidualCb, sizeof coder->cbResidual);
        memcpy(coder->crResidual, r->baseResidualCr, sizeof coder->crResidual);
    }
    ZelVideoReconstruct16x16(r->predLuma, 16, coder->lumaResidual, 16, p.luma, p.pitch);
    ZelVideoReconstruct8x8(r->predCb, 8, coder->cbResidual, 8, p.cb, p.chromaPitch);
    ZelVideoReconstruct8x8(r->predCr, 8, coder->crResidual, 8, p.cr, p.chromaPitch);
    return 0;
}
