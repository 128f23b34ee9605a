// Residual coding of a macroblock whose prediction is decided: source minus
// prediction to quantised levels, the coded block pattern, and the
// reconstruction the decoder makes of those levels, bit for bit. Every
// per-block step goes through the codec and video kernel tables.
//
// Levels stay in raster order inside their blocks (the writers scan them):
// luma as four 8x8 quadrants of 64 values one after another (4x4 block k of
// luma4x4BlkIdx order at quadrant k / 4, offset 0, 4, 32 or 36, pitch 8),
// chroma as Cb's four 4x4 blocks of 16 values then Cr's (raster block
// order, pitch 4). Position 0 of a chroma block, and of an Intra_16x16 luma
// block, holds the quantised core-transform DC, which nothing codes: the
// separate DC levels stand for it.
#ifndef ZEL_H264_ENC_RESIDUAL_H
#define ZEL_H264_ENC_RESIDUAL_H

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZelH264CodecCommon.h"
#include "ZelH264KernelEntry.h"
#include "ZelTypes.h"

// What residual coding works on for one macroblock.
typedef struct ZelH264EncMbResidual
{
    ZelH264Inverse4x4Func inverse4x4;  // the one the decoder uses too
    ZelBool rateEstimation;            // ZelH264MbRdCost adds the rate term

    // Predictions: inter (and base-layer intra) luma pitch 16 and chroma
    // pitch 8; Intra_4x4 one 4x4 block of pitch 4 per block index;
    // Intra_16x16 pitch 16; intra chroma pitch 8.
    ZelUint8 predLuma[256];
    ZelUint8 predCb[64];
    ZelUint8 predCr[64];
    ZelUint8 intra4x4Pred[16][16];
    ZelUint8 intra16x16Pred[256];
    ZelUint8 intraPredCb[64];
    ZelUint8 intraPredCr[64];

    ZelInt16 lumaLevels[256];
    ZelInt16 chromaLevels[128];
    // Per component: the residual sums of the four blocks, then their 2x2
    // Hadamard transform, then the quantised DC levels.
    ZelInt16 chromaDc[2][4];
    // The quantised levels times the scale factor (before the inverse 2x2
    // transform), and the dequantised DC of each block.
    ZelInt32 chromaDcScaled[2][4];
    ZelInt32 chromaDcDequant[2][4];
    // Intra_16x16 DC: raster block order (pitch 4), and its dequantised
    // inverse.
    ZelInt16 lumaDc[16];
    ZelInt32 lumaDcDequant[16];

    // The base layer's residual for residual prediction.
    ZelInt16 baseResidualLuma[256];  // pitch 16
    ZelInt16 baseResidualCb[64];     // pitch 8
    ZelInt16 baseResidualCr[64];

    ZelUint32 cbpLuma;        // bit q: quadrant q keeps a level
    ZelUint32 cbpChroma;      // 0 none, 1 DC only, 2 AC
    ZelUint32 intra16x16Ac;   // 0 or 15
    // The slice's block-flag mode (the encoder's codec version): above 2,
    // refined 8x8-transform macroblocks flag whole quadrants.
    ZelUint32 blockFlagMode;
} ZelH264EncMbResidual;

// Zeroes the state and selects the row-first 4x4 inverse transform.
void ZelH264EncMbResidualInit(ZelH264EncMbResidual *mb);

// The cost of n (1 or 4) 4x4 blocks of levels: each walked in zig-zag order,
// a non-zero level adding 3, 2, 2, 1, 1, 1 for a run of 0 to 5 zeros before
// it (0 for longer runs); 255 at once when a level's magnitude exceeds 1.
// With n = 4 the blocks lie at offsets 0, 4, 32 and 36 (a luma quadrant,
// pitch 8).
ZelUint32 ZelH264CoeffCost(const ZelInt16 *levels, ZelUint32 n, ZelInt32 pitch);

// Small arithmetic of clauses 8.5.10 and 8.5.11.
ZelInt32 ZelH264Block4x4Sum(const ZelInt16 *values, ZelInt32 pitch);
// out (pitch 8) = source - prediction - base.
void ZelH264Diff8x8MinusBase(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                             ZelInt32 predictionPitch, const ZelInt16 *base, ZelInt32 basePitch, ZelInt16 *out);
// The Intra_16x16 DC array (raster, 16 values): forward 4x4 Hadamard with
// each output halved; the inverse Hadamard; the scaling (c * s + 2) >> 2.
void ZelH264LumaDcForwardHadamard(ZelInt16 dc[16]);
void ZelH264LumaDcInverseHadamard(const ZelInt16 levels[16], ZelInt32 out[16]);
void ZelH264LumaDcDequant(ZelInt32 values[16], ZelInt32 qp);
// One chroma component's DC: the plain 2x2 Hadamard; the scaling c * s; the
// scaling followed by the halved 2x2 Hadamard.
void ZelH264ChromaDcForwardHadamard(ZelInt16 dc[4]);
void ZelH264ChromaDcDequant(const ZelInt16 levels[4], ZelInt32 qp, ZelInt32 scaled[4]);
void ZelH264ChromaDcDequantInverse(const ZelInt16 levels[4], ZelInt32 qp, ZelInt32 scaled[4], ZelInt32 dc[4]);

// The kernel pairs residual coding runs as one step. Each forward form
// transforms `in` into `out` and quantises there, so out == in works in
// place and a second buffer leaves the input as it was; *count is the
// quantiser's (non-zero levels, plus 0x80 when the first is). The DC arrays
// are the Intra_16x16 one (16 values, raster block order) and one chroma
// component's four. The inverse form scales a 4x4 block of levels into
// `coefficients`, puts *dc (when given) at the DC position, and
// inverse-transforms that into the residual with the given routine.
struct ZelH264TransformQuantComposite
{
    static inline void forwardQuant4x4(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch,
                                       ZelInt32 qp, ZelInt32 intra, ZelUint32 *count)
    {
        ZelH264KernelEntry::forward4x4(in, inPitch, out, outPitch);
        ZelH264KernelEntry::quant4x4(out, outPitch, out, outPitch, qp, intra, count);
    }
    static inline void forwardQuant8x8(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch,
                                       ZelInt32 qp, ZelInt32 intra, ZelUint32 *count)
    {
        ZelH264KernelEntry::forward8x8(in, inPitch, out, outPitch);
        ZelH264KernelEntry::quant8x8(out, outPitch, out, outPitch, qp, intra, count);
    }
    static inline void forwardQuantLumaDc(const ZelInt16 in[16], ZelInt16 out[16], ZelInt32 qp, ZelUint32 *count)
    {
        if (out != in)
            memcpy(out, in, 16 * sizeof *out);
        ZelH264LumaDcForwardHadamard(out);
        ZelH264KernelEntry::quantLumaDc(out, 4, out, 4, qp, count);
    }
    static inline void forwardQuantChromaDc(const ZelInt16 in[4], ZelInt16 out[4], ZelInt32 qp, ZelInt32 intra,
                                            ZelUint32 *count)
    {
        if (out != in)
            memcpy(out, in, 4 * sizeof *out);
        ZelH264ChromaDcForwardHadamard(out);
        ZelH264KernelEntry::quantChromaDc(out, out, qp, intra, count);
    }
    static inline void dequantInverse4x4(const ZelInt16 *levels, ZelInt32 levelPitch, ZelInt16 *coefficients,
                                         ZelInt32 coefficientPitch, ZelInt32 qp, const ZelInt16 *dc,
                                         ZelH264Inverse4x4Func inverse, ZelInt16 *residual, ZelInt32 residualPitch)
    {
        ZelH264KernelEntry::dequant4x4(levels, levelPitch, coefficients, coefficientPitch, qp);
        if (dc != nullptr)
            coefficients[0] = *dc;
        inverse(coefficients, coefficientPitch, residual, residualPitch);
    }
};

// Luma and chroma residuals against the inter prediction into the level
// buffers (minus the base-layer residual with residual prediction), and the
// chroma DC sums.
void ZelH264InterMbResidual(const ZelUint8 *luma, const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 lumaPitch,
                            ZelInt32 chromaPitch, ZelH264EncMbResidual *mb, ZelBool residualPrediction);
// The two halves of the step below, without elimination: forward
// transforms in place (luma 4x4 or 8x8, chroma 4x4, the chroma DC 2x2);
// quantisation with the coded block pattern.
void ZelH264InterMbTransform(ZelH264EncMbResidual *mb, ZelBool transform8x8);
void ZelH264InterMbQuantise(ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC, ZelBool intra, ZelBool transform8x8);
// Forward transforms, quantisation and the coded block pattern, with
// coefficient elimination for inter macroblocks when asked.
void ZelH264InterMbTransformQuantise(ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC, ZelBool intra,
                                     ZelBool transform8x8, ZelBool eliminate);

// The elimination step of an inter macroblock's quantisation: quadrants of
// cost 4 or less dropped, then every quadrant when their costs total 5 or
// less; when a chroma component has AC levels, a component whose blocks
// cost less than 4 loses them (its flag becomes 0).
void ZelH264InterMbEliminate(ZelH264EncMbResidual *mb, ZelUint32 *luma, ZelUint32 *cbFlag, ZelUint32 *crFlag);

// Where a reconstruction writes: dequantised levels (16x16 luma, 8x8 per
// chroma component; each chroma block's DC position ends holding its DC
// before the inverse 2x2 transform, which a refining layer adds to its
// own), residuals, and the reconstructed picture.
typedef struct ZelH264EncMbOutputs
{
    ZelInt16 *lumaLevels;
    ZelInt16 *cbLevels;
    ZelInt16 *crLevels;
    ZelInt32 lumaLevelPitch;
    ZelInt32 chromaLevelPitch;
    ZelInt16 *lumaResidual;
    ZelInt16 *cbResidual;
    ZelInt16 *crResidual;
    ZelInt32 lumaResidualPitch;
    ZelInt32 chromaResidualPitch;
    ZelUint8 *luma;
    ZelUint8 *cb;
    ZelUint8 *cr;
    ZelInt32 lumaPitch;
    ZelInt32 chromaPitch;
    // Nothing reads the level and residual outputs after the call (no layer
    // above keeps them): the luma of a macroblock without any level, and a
    // chroma component without any, then leave them as they were instead of
    // clearing them (with residual prediction they are cleared as ever).
    ZelBool scratch;
} ZelH264EncMbOutputs;

// Dequantisation, inverse transforms, the base-layer residual added with
// residual prediction, and reconstruction with clipping. Luma quadrants
// outside mb->cbpLuma count as without levels, as the decoder reads none
// there (the quantiser leaves none there).
void ZelH264InterMbReconstruct(const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpY,
                               ZelInt32 qpC, ZelBool transform8x8, ZelBool residualPrediction);
// The reference layer's dequantised levels that a quality refinement adds
// its own to (16x16 luma, 8x8 per chroma component, laid out as the level
// outputs of a reconstruction).
typedef struct ZelH264EncRefLevels
{
    const ZelInt16 *luma;
    const ZelInt16 *cb;
    const ZelInt16 *cr;
    ZelInt32 lumaPitch;
    ZelInt32 chromaPitch;
} ZelH264EncRefLevels;

// Quality refinement: the macroblock's dequantised levels plus the
// reference layer's, then as the reconstruction above. blockFlags gets the
// non-zero flags of the combined luma levels in block order (per quadrant
// with the 8x8 transform and a block-flag mode above 2). The first form
// reconstructs block by block; the second adds the base-layer residual and
// reconstructs the whole macroblock.
void ZelH264InterMbReconstructRefined(const ZelH264EncRefLevels *reference, const ZelH264EncMbOutputs *out,
                                      ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC, ZelBool transform8x8,
                                      ZelUint8 blockFlags[16]);
void ZelH264InterMbReconstructRefinedResidual(const ZelH264EncRefLevels *reference, const ZelH264EncMbOutputs *out,
                                              ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC,
                                              ZelBool transform8x8, ZelUint8 blockFlags[16]);

// The inter path split in its halves, which share nothing: luma levels,
// cbpLuma and the luma reconstruction (levels, residual and picture into
// out's luma fields), and the same for chroma with cbpChroma. Whichever
// transform size the luma half is coded with, the chroma half comes out
// the same, so a choice between sizes need code chroma only once.
void ZelH264InterMbCodeLuma(const ZelUint8 *luma, ZelInt32 lumaPitch, const ZelH264EncMbOutputs *out,
                            ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelBool transform8x8, ZelBool eliminate,
                            ZelBool residualPrediction);
void ZelH264InterMbCodeChroma(const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 chromaPitch,
                              const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC,
                              ZelBool eliminate, ZelBool residualPrediction);

// The whole inter path against the prediction (no residual prediction);
// the reconstruction only when reconstruct is set.
void ZelH264InterMbCode(const ZelUint8 *luma, const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 lumaPitch,
                        ZelInt32 chromaPitch, const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpY,
                        ZelInt32 qpC, ZelBool intra, ZelBool transform8x8, ZelBool eliminate, ZelBool reconstruct);

// One Intra_4x4 block (blocks go in order: each prediction reads its
// neighbours' reconstruction). Sets the block's quadrant bit in cbpLuma,
// which the caller clears before the first block.
void ZelH264Intra4x4BlockCode(const ZelUint8 *source, ZelInt32 sourcePitch, ZelInt16 *residual,
                              ZelInt32 residualPitch, ZelUint8 *picture, ZelInt32 picturePitch,
                              ZelH264EncMbResidual *mb, ZelInt32 qp, ZelUint32 block);
// Intra_16x16 luma: AC and DC levels, intra16x16Ac, reconstruction.
void ZelH264Intra16x16LumaCode(const ZelUint8 *source, ZelInt32 sourcePitch, ZelInt16 *residual,
                               ZelInt32 residualPitch, ZelUint8 *picture, ZelInt32 picturePitch,
                               ZelH264EncMbResidual *mb, ZelInt32 qp);
// Intra chroma (no DC elimination): levels, cbpChroma, reconstruction.
void ZelH264IntraChromaCode(const ZelUint8 *sourceCb, const ZelUint8 *sourceCr, ZelInt32 sourcePitch,
                            ZelInt16 *residualCb, ZelInt16 *residualCr, ZelInt32 residualPitch, ZelUint8 *pictureCb,
                            ZelUint8 *pictureCr, ZelInt32 picturePitch, ZelH264EncMbResidual *mb, ZelInt32 qpC);

// The luma SAD of source and reconstruction (8x8 or 4x4 blocks), plus with
// rate estimation (1.228 A + 3.802 N + 0.125 Z) * lambda[qp] over the luma
// levels: A the magnitudes, N the non-zero levels, Z the zeros before the
// last non-zero level of each quadrant in 8x8 zig-zag order.
double ZelH264MbRdCost(const ZelH264EncMbResidual *mb, ZelBool transform8x8, ZelInt32 qp, const ZelUint8 *source,
                       ZelInt32 sourcePitch, const ZelUint8 *reconstructed, ZelInt32 reconstructedPitch);

// Clears a run of levels (a multiple of eight) with plain vector stores, four
// to a step where the run allows: a macroblock's buffers are cleared piece
// by piece, and a string store's start-up costs more than such a piece. The
// empty statement on the pointer keeps the compiler from turning the loop
// back into one.
static inline void ZelH264EncZeroLevels(ZelInt16 *levels, ZelUint32 count)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    ZelInt16 *const end = levels + count;
    for (ZelInt16 *wide = levels + (count & ~31u); levels < wide; levels += 32)
    {
        _mm_storeu_si128((__m128i *)levels, zero);
        _mm_storeu_si128((__m128i *)(levels + 8), zero);
        _mm_storeu_si128((__m128i *)(levels + 16), zero);
        _mm_storeu_si128((__m128i *)(levels + 24), zero);
        __asm__("" : "+r"(levels));
    }
    for (; levels < end; levels += 8)
    {
        _mm_storeu_si128((__m128i *)levels, zero);
        __asm__("" : "+r"(levels));
    }
#else
    memset(levels, 0, count * sizeof *levels);
#endif
}

// Whether `rows` rows of four levels, `pitch` levels apart, are all zero;
// with fromSecond the very first level (a block's DC, coded apart) is not
// looked at. Most blocks of a P picture quantise to nothing, and the paths
// that scan, scale and transform levels skip those.
static inline bool ZelH264EncLevelsZero(const ZelInt16 *levels, ZelUint32 pitch, ZelUint32 rows,
                                        bool fromSecond = false)
{
    ZelUint64 any = 0;
    for (ZelUint32 y = 0; y < rows; y++)
    {
        ZelUint64 row;
        memcpy(&row, levels + pitch * y, sizeof row);
        any |= y == 0 && fromSecond ? row & ~(ZelUint64)0xFFFF : row;
    }
    return any == 0;
}

// Whether the four 4x4 blocks of one chroma component's levels (sixteen
// values each, in raster order) hold no level past their first positions,
// which hold the blocks' DC sums.
static inline bool ZelH264EncChromaAcZero(const ZelInt16 *levels)
{
    ZelUint64 any = 0;
    for (ZelUint32 w = 0; w < 16; w++)
    {
        ZelUint64 word;
        memcpy(&word, levels + 4 * w, sizeof word);
        any |= w % 4 == 0 ? word & ~(ZelUint64)0xFFFF : word;
    }
    return any == 0;
}

// Bit b set where luma 4x4 block b (block order: quadrant b / 4 of 64
// values, pitch 8) holds a level, for the quadrants whose bits are set in
// quadrants (the others' blocks count as empty).
static inline ZelUint32 ZelH264EncLumaBlockMask(const ZelInt16 *levels, ZelUint32 quadrants = 0xFu)
{
    ZelUint32 mask = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (ZelUint32 q = 0; q < 4; q++)
    {
        if (!(quadrants & (1u << q)))
            continue;
        // Rows 0-3 hold blocks 0 and 1 side by side, rows 4-7 blocks 2 and 3.
        const __m128i *rows = (const __m128i *)(levels + 64 * q);
        const __m128i upper = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(rows), _mm_loadu_si128(rows + 1)),
                                           _mm_or_si128(_mm_loadu_si128(rows + 2), _mm_loadu_si128(rows + 3)));
        const __m128i lower = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(rows + 4), _mm_loadu_si128(rows + 5)),
                                           _mm_or_si128(_mm_loadu_si128(rows + 6), _mm_loadu_si128(rows + 7)));
        // One byte per value (signed saturation keeps a level non-zero).
        const ZelUint32 zeros =
            (ZelUint32)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(upper, lower), zero));
        // A block's four bits all set: no level. Each nibble's bits are
        // folded into its lowest, and the four lowest gathered by one
        // product whose partial terms fall on distinct bits.
        ZelUint32 any = ~zeros & 0xFFFFu;
        any |= any >> 1;
        any |= any >> 2;
        mask |= (((any & 0x1111u) * 0x1248u) >> 12 & 0xFu) << (4 * q);
    }
#else
    for (ZelUint32 b = 0; b < 16; b++)
        if ((quadrants & (1u << (b / 4))) &&
            !ZelH264EncLevelsZero(levels + 64 * (b / 4) + 32 * ((b / 2) % 2) + 4 * (b % 2), 8, 4))
            mask |= 1u << b;
#endif
    return mask;
}

// Bit 4c + b set where chroma block b of component c (sixteen values each)
// holds a level past its first position, which holds its DC sum.
static inline ZelUint32 ZelH264EncChromaAcMask(const ZelInt16 *levels)
{
    ZelUint32 mask = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), notFirst = _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0);
    for (ZelUint32 k = 0; k < 8; k += 2)
    {
        const __m128i *at = (const __m128i *)(levels + 16 * k);
        const __m128i one = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), notFirst), _mm_loadu_si128(at + 1));
        const __m128i two = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at + 2), notFirst), _mm_loadu_si128(at + 3));
        const ZelUint32 zeros = (ZelUint32)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(one, two), zero));
        mask |= ((zeros & 0xFFu) != 0xFFu ? 1u : 0u) << k;
        mask |= ((zeros >> 8) != 0xFFu ? 1u : 0u) << (k + 1);
    }
#else
    for (ZelUint32 k = 0; k < 8; k++)
        if (!ZelH264EncLevelsZero(levels + 16 * k, 4, 4, true))
            mask |= 1u << k;
#endif
    return mask;
}

#endif  // ZEL_H264_ENC_RESIDUAL_H
