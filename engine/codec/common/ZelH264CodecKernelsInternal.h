// The plain forms of the codec kernel table and the install that takes an
// explicit feature mask. The plain forms are the references that every
// processor-specific form is tested against; tests and benchmarks force a
// path with the mask (ZEL_VIDEO_CPU_SSE, ZEL_VIDEO_CPU_SSE2; 0 = plain only).
#ifndef ZEL_H264_CODEC_KERNELS_INTERNAL_H
#define ZEL_H264_CODEC_KERNELS_INTERNAL_H

#include "ZelH264CodecKernels.h"

// Every slot to its plain form, then the forms of the features in mask.
void ZelH264CodecKernelsInstallWithFeatures(ZelUint32 mask);

// The flags are in raster order, not the z-scan order by which deblocking indexes a record's
// nonZero: a value at row 1, column 9 sets flags[2], while that block's z-scan index is 4.
void ZelH264NonZero4x4Flags_c(const ZelInt16 *values, ZelInt32 pitch, ZelUint8 flags[16]);
// With H.264's six taps (1, -5, 20, 20, -5, 1) a vertical sum lies in -2550..10710, which is why
// 16-bit scratch is enough for the centre plane's first stage.
void ZelH264HalfSamplePlanes_c(const ZelUint8 *source, ZelUint8 *horizontal, ZelUint8 *vertical, ZelUint8 *centre,
                               ZelInt32 pitch, ZelInt32 width, ZelInt32 height, ZelInt16 *scratch);
// By the H.264 formula, a sample of 100 with denominator exponent 5, weight 40 and offset -3
// becomes ((4000 + 16) >> 5) - 3 = 122; an exponent of 0 takes no rounding term.
void ZelH264WeightLuma8x8_c(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex, ZelUint8 *block,
                            ZelInt32 pitch);
// Cb and Cr share one flag and one denominator per reference index but have their own weight and
// offset, entry 0 for Cb and entry 1 for Cr.
void ZelH264WeightChroma4x4_c(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex, ZelUint8 *cbBlock,
                              ZelUint8 *crBlock, ZelInt32 pitch);
// A vector in[1] = (3, -5) fills out[4..7] with (6, -10). Components must lie in -16384..16383 for
// the doubled value to fit 16 bits.
void ZelH264UpsampleMotion_c(ZelH264Mv out[16], const ZelH264Mv in[4]);
void ZelH264UpsampleResidual8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
void ZelH264UpsampleResidual16_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
// The areas are the quadrant plus its filter margins: 2 + 8 + 2 luma samples and 1 + 4 + 1 chroma
// samples a side. The quadrant's first sample is therefore luma[34] and cb[9], and the margins
// must be filled before the call.
void ZelH264UpsampleIntraMb_c(ZelH264MbContext *context, const ZelUint8 *luma, const ZelUint8 *cb,
                              const ZelUint8 *cr);
void ZelH264Forward4x4_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
// Three non-zero levels give 0x83 when the first is among them and 0x03 otherwise, so a caller
// must mask off bit 7 before using the number.
void ZelH264Quant4x4_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                       ZelInt32 intra, ZelUint32 *count);
void ZelH264Forward8x8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
// Even a full block counts only 64 (0x40), so the 0x80 mark cannot collide with the number.
void ZelH264Quant8x8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                       ZelInt32 intra, ZelUint32 *count);
// There is no intra argument because H.264 has a separate luma DC block only in intra 16x16
// macroblocks.
void ZelH264QuantLumaDc_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                          ZelUint32 *count);
void ZelH264QuantChromaDc_c(const ZelInt16 in[4], ZelInt16 out[4], ZelInt32 qp, ZelInt32 intra, ZelUint32 *count);
// One qp serves both components, so a macroblock whose Cb and Cr QPs differ needs two separate
// quantChromaDc calls. Cb's levels answer in bits 0..3 and Cr's in bits 4..7: dc[5] alone non-zero
// gives 0x20.
void ZelH264QuantChromaDcPair_c(ZelInt16 dc[8], ZelInt32 qp, ZelInt32 intra, ZelUint32 *coded);
void ZelH264Dequant4x4_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp);
void ZelH264Inverse8x8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
void ZelH264Dequant8x8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp);
// Tests each segment in falling order of strength: intra gives 3, a coded block on either side 2,
// differing motion 1. Intra-base macroblocks under residualRule get only 1 or 0. Motion is
// compared only when the macroblock has several partitions. The direction is already in the
// tables, so vertical is ignored here. Transform size is not considered either: FilterMacroblock
// clears the first and third inner edges afterwards for an 8x8 transform.
void ZelH264InnerEdgeStrengths_c(const ZelH264MbRecord *macroblock, const ZelUint8 *blockTableP,
                                 const ZelUint8 *blockTableQ, const ZelUint8 *vectorTable, ZelInt32 vertical,
                                 ZelInt32 residualRule, ZelUint8 strengths[12]);
// Entry 0 of alpha and beta is for the outer edge, entry 1 for the three inner ones. Edges must be
// filtered left to right: at strength 4 the outer edge may change columns -3..2, and the next edge
// reads from column 1 or 0.
void ZelH264DeblockLumaVertical_c(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2], const ZelUint8 beta[2],
                                  const ZelUint8 *tc0, const ZelUint8 strengths[16]);
// strengths is the same sixteen-byte array luma gets, but only bytes 0..3 and 8..11 apply, each to
// two lines. tc0 is packed, so tc0[4] belongs to strengths[8].
void ZelH264DeblockChromaVertical_c(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                    const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
// FilterMacroblock calls this after the vertical edges of the same macroblock, so it works on
// samples they have already changed. The outer edge reaches up to four rows above samples.
void ZelH264DeblockLumaHorizontal_c(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                    const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
void ZelH264DeblockChromaHorizontal_c(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                      const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
// H.264's six-tap filter needs two samples before and three after the block in each direction with
// a fraction, so the reference must be readable there.
void ZelH264InterpolateLuma_c(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out, ZelInt32 outPitch,
                              ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width, ZelInt32 height);
// H.264 chroma prediction is bilinear in eighths: fractions (2, 4) weigh the four surrounding
// samples 24, 8, 24 and 8, which sum to 64. A non-zero fraction reads one column or row past the
// block.
void ZelH264InterpolateChroma_c(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out,
                                ZelInt32 outPitch, ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width,
                                ZelInt32 height);
// Each bit stands for a whole quadrant of 64 values: a level in 4x4 block 6 sets bit 1.
void ZelH264TransformQuantLuma_c(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *codedBits);
// The caller must set both flags beforehand, since a component without coded AC levels keeps what
// it had. Both components are quantised at the one qp.
void ZelH264TransformQuantChroma_c(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *cbFlag,
                                   ZelUint32 *crFlag);
// Levels 0, -1, 0, 0 sum to 1 and are cleared; 1, 0, -1, 0 sum to 2 and stay. If either component
// stays, the flag is left as it was.
void ZelH264DropWeakChromaDc_c(ZelInt16 dcLevels[8], ZelUint32 *chromaFlag);
void ZelH264LumaDifferences_c(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                              ZelInt32 predictionPitch, ZelInt16 quadrants[256]);

// The macroblock-wide transform and quantisation over given block kernels
// (the plain forms pass their own, the vector forms theirs).
void ZelH264TransformQuantLumaWith(ZelH264TransformFunc forward, ZelH264QuantFunc quant, ZelInt16 *coefficients,
                                   ZelInt32 qp, ZelInt32 intra, ZelUint32 *codedBits);
// Taking the kernels as arguments rather than from the table keeps a form on its own path whatever
// is installed. Both must be 4x4 kernels, as the blocks are 4x4.
void ZelH264TransformQuantChromaWith(ZelH264TransformFunc forward, ZelH264QuantFunc quant, ZelInt16 *coefficients,
                                     ZelInt32 qp, ZelInt32 intra, ZelUint32 *cbFlag, ZelUint32 *crFlag);

// The quantisers' forward multipliers by qp % 6 and position class.
extern const ZelInt32 g_ZelH264ForwardMf4x4[6][3];
// The second index is ZelH264QuantClass8x8's result, so the column order here and the class
// numbers there must change together.
extern const ZelInt32 g_ZelH264ForwardMf8x8[6][6];

// The multipliers' position classes of column i, row j.
inline int ZelH264QuantClass4x4(int i, int j)
{
    // Both coordinates even: 4 of the 16 positions, the DC among them.
    if (i % 2 == 0 && j % 2 == 0)
        return 0;
    // Both odd gives 1, as at (1, 3); one of each gives 2, as at (2, 1). The test is symmetric, so
    // a transposed block keeps its classes.
    return (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
}

// The position classes of the 8x8 scaling (shared with its normAdjust).
inline int ZelH264QuantClass8x8(int i, int j)
{
    // The six classes hold 4, 16, 4, 16, 8 and 16 positions in order, 64 together. This one holds
    // rows and columns 0 and 4.
    if (i % 4 == 0 && j % 4 == 0)
        return 0;
    if (i % 2 == 1 && j % 2 == 1)
        return 1;
    if (i % 4 == 2 && j % 4 == 2)
        return 2;
    // One coordinate a multiple of 4 and the other odd, in either order, as at (4, 3).
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return 4;
    // What remains is one coordinate of 2 or 6 with an odd one, as at (2, 5).
    return 5;
}

// Processor-specific forms (x86 only): slots 3 and 8 under the SSE bit, the
// others under the SSE2 bit. Each writes its plain form's results on the
// inputs the codec produces.
#if defined(__SSE2__)
void ZelH264WeightChroma4x4_sse(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex, ZelUint8 *cbBlock,
                                ZelUint8 *crBlock, ZelInt32 pitch);
void ZelH264InterpolateLuma_sse2(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out,
                                 ZelInt32 outPitch, ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width,
                                 ZelInt32 height);
void ZelH264InterpolateChroma_sse2(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out,
                                   ZelInt32 outPitch, ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width,
                                   ZelInt32 height);
// The second filtering of the centre plane can reach 475320 before rounding, too much for 16-bit
// lanes, so that stage needs wider arithmetic to match the plain form.
void ZelH264HalfSamplePlanes_sse2(const ZelUint8 *source, ZelUint8 *horizontal, ZelUint8 *vertical,
                                  ZelUint8 *centre, ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                  ZelInt16 *scratch);
// The AVX2 forms, installed with the SSE2 set when the processor has AVX2.
void ZelH264DeblockLumaVertical_avx2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                     const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
void ZelH264DeblockLumaHorizontal_avx2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                       const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
void ZelH264HalfSamplePlanes_avx2(const ZelUint8 *source, ZelUint8 *horizontal, ZelUint8 *vertical,
                                  ZelUint8 *centre, ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                  ZelInt16 *scratch);
void ZelH264TransformQuantLuma_avx2(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *codedBits);
void ZelH264TransformQuantChroma_avx2(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *cbFlag,
                                      ZelUint32 *crFlag);
void ZelH264LumaDifferences_avx2(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                 ZelInt32 predictionPitch, ZelInt16 quadrants[256]);
// The two orders are not interchangeable: the inverse halves some terms by a shift, which rounds
// down (-1 >> 1 is -1), so the order can alter the result.
void ZelH264Inverse4x4RowFirst_avx2(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                                    ZelInt32 residualPitch);
void ZelH264Inverse4x4ColumnFirst_avx2(const ZelInt16 *coefficients, ZelInt32 coefficientPitch, ZelInt16 *residual,
                                       ZelInt32 residualPitch);
// With H.264 weights of at most 128 in size, a product plus rounding stays within 255 * 128 + 64 =
// 32704, so 16-bit lanes can hold it.
void ZelH264WeightLuma8x8_sse2(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex, ZelUint8 *block,
                               ZelInt32 pitch);
void ZelH264UpsampleMotion_sse2(ZelH264Mv out[16], const ZelH264Mv in[4]);
void ZelH264UpsampleResidual8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
void ZelH264UpsampleResidual16_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
void ZelH264UpsampleIntraMb_sse2(ZelH264MbContext *context, const ZelUint8 *luma, const ZelUint8 *cb,
                                 const ZelUint8 *cr);
// As this goes in under the SSE bit alone, it must not use the 128-bit integer instructions that
// SSE2 brought.
void ZelH264Forward4x4_sse(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
void ZelH264Forward8x8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
void ZelH264Inverse8x8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch);
void ZelH264Quant4x4_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                          ZelInt32 intra, ZelUint32 *count);
void ZelH264Quant8x8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                          ZelInt32 intra, ZelUint32 *count);
void ZelH264QuantLumaDc_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                             ZelUint32 *count);
void ZelH264QuantChromaDc_sse2(const ZelInt16 in[4], ZelInt16 out[4], ZelInt32 qp, ZelInt32 intra,
                               ZelUint32 *count);
void ZelH264Dequant4x4_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp);
void ZelH264Dequant8x8_sse2(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp);
void ZelH264TransformQuantLuma_sse2(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *codedBits);
void ZelH264TransformQuantChroma_sse2(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *cbFlag,
                                      ZelUint32 *crFlag);
void ZelH264QuantChromaDcPair_sse2(ZelInt16 dc[8], ZelInt32 qp, ZelInt32 intra, ZelUint32 *coded);
void ZelH264DropWeakChromaDc_sse2(ZelInt16 dcLevels[8], ZelUint32 *chromaFlag);
void ZelH264LumaDifferences_sse2(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                 ZelInt32 predictionPitch, ZelInt16 quadrants[256]);
void ZelH264NonZero4x4Flags_sse2(const ZelInt16 *values, ZelInt32 pitch, ZelUint8 flags[16]);
// FilterMacroblock passes its strength array from byte 4 on, so the output is not 16-byte aligned
// and exactly twelve bytes may be written.
void ZelH264InnerEdgeStrengths_sse2(const ZelH264MbRecord *macroblock, const ZelUint8 *blockTableP,
                                    const ZelUint8 *blockTableQ, const ZelUint8 *vectorTable, ZelInt32 vertical,
                                    ZelInt32 residualRule, ZelUint8 strengths[12]);
void ZelH264DeblockLumaVertical_sse2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                     const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
// Only eight tc0 bytes are set for chroma, so nothing may depend on tc0[8..15].
void ZelH264DeblockChromaVertical_sse2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                       const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
// NoteEdgeFilter tells the race detector which samples an edge filter touches, so a change to this
// kernel's reach needs the same change in ReachOf.
void ZelH264DeblockLumaHorizontal_sse2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                       const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
void ZelH264DeblockChromaHorizontal_sse2(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                         const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16]);
#endif

#endif  // ZEL_H264_CODEC_KERNELS_INTERNAL_H
