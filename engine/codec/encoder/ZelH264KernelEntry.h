// ZelH264KernelEntry: the encoder's way into the codec kernel table, one
// call-through entry per slot, each forwarding its arguments to the kernel
// the slot holds at the moment of the call.
//
// The entries read the slot on every call rather than keeping a copy, so a
// table the module's start-up has just rewritten (or a test that forces the
// plain forms) is obeyed at once. They are inline: a call through an entry
// costs what a call through the slot costs, one indirect jump.
#ifndef ZEL_H264_KERNEL_ENTRY_H
#define ZEL_H264_KERNEL_ENTRY_H

#include "ZelH264CodecKernels.h"
#include "ZelTypes.h"

// Gives encoder code a set of named static calls in place of direct use of the global kernel
// table. The struct holds no data, so nothing needs constructing and its entries share only that
// table. Each entry returns nothing: results come back through the writable pointers it is given.
// Arguments go through unchecked and in the same order, so buffer sizes and value ranges are a
// matter between the caller and the installed kernel, and a slot must hold a function before its
// entry is called.
struct ZelH264KernelEntry
{
    // The bound in flags[16] is not enforced: an array parameter is a plain pointer in C++, so the
    // caller has to bring room for 16 entries. The same goes for the other bounded parameters of
    // this struct.
    static inline void nonZero4x4Flags(const ZelInt16 *values, ZelInt32 pitch, ZelUint8 flags[16])
    {
        g_ZelH264CodecKernels.nonZero4x4Flags(values, pitch, flags);
    }
    // One pitch serves the source and the three output planes, so all four need the same row
    // stride. The outputs share a type, and swapping two of them still compiles. The scratch
    // buffer is the caller's; threads running at once need one each.
    static inline void halfSamplePlanes(const ZelUint8 *source, ZelUint8 *horizontal, ZelUint8 *vertical,
                                        ZelUint8 *centre, ZelInt32 pitch, ZelInt32 width, ZelInt32 height,
                                        ZelInt16 *scratch)
    {
        g_ZelH264CodecKernels.halfSamplePlanes(source, horizontal, vertical, centre, pitch, width, height, scratch);
    }
    // There is one sample pointer and it is writable, so the weighting happens in place and a
    // second call would weight the block again.
    static inline void weightLuma8x8(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex, ZelUint8 *block,
                                     ZelInt32 pitch)
    {
        g_ZelH264CodecKernels.weightLuma8x8(weights, referenceIndex, block, pitch);
    }
    static inline void weightChroma4x4(const ZelH264PredWeightTable *weights, ZelInt32 referenceIndex,
                                       ZelUint8 *cbBlock, ZelUint8 *crBlock, ZelInt32 pitch)
    {
        g_ZelH264CodecKernels.weightChroma4x4(weights, referenceIndex, cbBlock, crBlock, pitch);
    }
    // The output comes first here, unlike in the residual and transform entries, which take the
    // input first. Four vectors go in and sixteen come out.
    static inline void upsampleMotion(ZelH264Mv out[16], const ZelH264Mv in[4])
    {
        g_ZelH264CodecKernels.upsampleMotion(out, in);
    }
    static inline void upsampleResidual8(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
    {
        g_ZelH264CodecKernels.upsampleResidual8(in, inPitch, out, outPitch);
    }
    static inline void upsampleResidual16(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
    {
        g_ZelH264CodecKernels.upsampleResidual16(in, inPitch, out, outPitch);
    }
    // No pitch is passed for the three planes, so their layout has to be agreed between the caller
    // and the kernel.
    static inline void upsampleIntraMb(ZelH264MbContext *context, const ZelUint8 *luma, const ZelUint8 *cb,
                                       const ZelUint8 *cr)
    {
        g_ZelH264CodecKernels.upsampleIntraMb(context, luma, cb, cr);
    }
    static inline void forward4x4(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
    {
        g_ZelH264CodecKernels.forward4x4(in, inPitch, out, outPitch);
    }
    // qp and intra are neighbours of the same type: exchanging them compiles without a warning.
    // The entry does not clear count before the call.
    static inline void quant4x4(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                                ZelInt32 intra, ZelUint32 *count)
    {
        g_ZelH264CodecKernels.quant4x4(in, inPitch, out, outPitch, qp, intra, count);
    }
    static inline void forward8x8(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
    {
        g_ZelH264CodecKernels.forward8x8(in, inPitch, out, outPitch);
    }
    static inline void quant8x8(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                                ZelInt32 intra, ZelUint32 *count)
    {
        g_ZelH264CodecKernels.quant8x8(in, inPitch, out, outPitch, qp, intra, count);
    }
    // There is no intra argument because H.264 codes a separate luma DC block only in Intra 16x16
    // macroblocks.
    static inline void quantLumaDc(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp,
                                   ZelUint32 *count)
    {
        g_ZelH264CodecKernels.quantLumaDc(in, inPitch, out, outPitch, qp, count);
    }
    static inline void quantChromaDc(const ZelInt16 in[4], ZelInt16 out[4], ZelInt32 qp, ZelInt32 intra,
                                     ZelUint32 *count)
    {
        g_ZelH264CodecKernels.quantChromaDc(in, out, qp, intra, count);
    }
    // Takes two sets of four DC values in one array and overwrites them, where quantChromaDc
    // leaves its input intact and handles one set.
    static inline void quantChromaDcPair(ZelInt16 dc[8], ZelInt32 qp, ZelInt32 intra, ZelUint32 *coded)
    {
        g_ZelH264CodecKernels.quantChromaDcPair(dc, qp, intra, coded);
    }
    // qp must be the one the levels were quantised with. The H.264 step size doubles every 6 QP,
    // so levels made at 22 and scaled at 28 come out twice as large.
    static inline void dequant4x4(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp)
    {
        g_ZelH264CodecKernels.dequant4x4(in, inPitch, out, outPitch, qp);
    }
    static inline void inverse8x8(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
    {
        g_ZelH264CodecKernels.inverse8x8(in, inPitch, out, outPitch);
    }
    static inline void dequant8x8(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, ZelInt32 qp)
    {
        g_ZelH264CodecKernels.dequant8x8(in, inPitch, out, outPitch, qp);
    }
    // Twelve strengths are three inner edges of four blocks each; the macroblock's outer edge is
    // not among them.
    static inline void innerEdgeStrengths(const ZelH264MbRecord *macroblock, const ZelUint8 *blockTableP,
                                          const ZelUint8 *blockTableQ, const ZelUint8 *vectorTable, ZelInt32 vertical,
                                          ZelInt32 residualRule, ZelUint8 strengths[12])
    {
        g_ZelH264CodecKernels.innerEdgeStrengths(macroblock, blockTableP, blockTableQ, vectorTable, vertical,
                                                 residualRule, strengths);
    }
    // Expects 16 strengths, four more than innerEdgeStrengths delivers, so those of the outer edge
    // have to come from elsewhere. The samples are filtered in place.
    static inline void deblockLumaVertical(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                           const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
    {
        g_ZelH264CodecKernels.deblockLumaVertical(samples, pitch, alpha, beta, tc0, strengths);
    }
    // H.264 derives chroma strengths from the matching luma edges, which is why the array has the
    // luma entry's size.
    static inline void deblockChromaVertical(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                             const ZelUint8 beta[2], const ZelUint8 *tc0,
                                             const ZelUint8 strengths[16])
    {
        g_ZelH264CodecKernels.deblockChromaVertical(samples, pitch, alpha, beta, tc0, strengths);
    }
    // H.264 filters a macroblock's vertical edges before its horizontal ones. As each pass changes
    // the samples the next one reads, the reverse order would give another picture.
    static inline void deblockLumaHorizontal(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                             const ZelUint8 beta[2], const ZelUint8 *tc0,
                                             const ZelUint8 strengths[16])
    {
        g_ZelH264CodecKernels.deblockLumaHorizontal(samples, pitch, alpha, beta, tc0, strengths);
    }
    static inline void deblockChromaHorizontal(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                               const ZelUint8 beta[2], const ZelUint8 *tc0,
                                               const ZelUint8 strengths[16])
    {
        g_ZelH264CodecKernels.deblockChromaHorizontal(samples, pitch, alpha, beta, tc0, strengths);
    }
    // Only the fraction is passed, so the reference pointer must already include the whole-sample
    // part. In quarter samples a component of 13 is 3 whole samples and fraction 1; -3 is -1 and
    // fraction 1. The six-tap filter also reads two samples before and three after the block.
    static inline void interpolateLuma(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out,
                                       ZelInt32 outPitch, ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width,
                                       ZelInt32 height)
    {
        g_ZelH264CodecKernels.interpolateLuma(reference, referencePitch, out, outPitch, xFraction, yFraction, width,
                                              height);
    }
    // With 4:2:0 chroma the same vector counts eighths of a sample: 13 is 1 whole sample and
    // fraction 5.
    static inline void interpolateChroma(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out,
                                         ZelInt32 outPitch, ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width,
                                         ZelInt32 height)
    {
        g_ZelH264CodecKernels.interpolateChroma(reference, referencePitch, out, outPitch, xFraction, yFraction, width,
                                                height);
    }
    static inline void transformQuantLuma(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *codedBits)
    {
        g_ZelH264CodecKernels.transformQuantLuma(coefficients, qp, intra, codedBits);
    }
    static inline void transformQuantChroma(ZelInt16 *coefficients, ZelInt32 qp, ZelInt32 intra, ZelUint32 *cbFlag,
                                            ZelUint32 *crFlag)
    {
        g_ZelH264CodecKernels.transformQuantChroma(coefficients, qp, intra, cbFlag, crFlag);
    }
    // Works on quantised levels, so it belongs after the DC quantisation. Levels and flag are both
    // writable, so the two can be kept in step.
    static inline void dropWeakChromaDc(ZelInt16 dcLevels[8], ZelUint32 *chromaFlag)
    {
        g_ZelH264CodecKernels.dropWeakChromaDc(dcLevels, chromaFlag);
    }
    // 256 values are one 16x16 macroblock, stored without a pitch: 64 for each quadrant.
    static inline void lumaDifferences(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                       ZelInt32 predictionPitch, ZelInt16 quadrants[256])
    {
        g_ZelH264CodecKernels.lumaDifferences(source, sourcePitch, prediction, predictionPitch, quadrants);
    }
    // Not interchangeable with the column-first form: the H.264 inverse halves odd values with
    // truncation, so the order of the passes can change the result. The standard transforms rows
    // first.
    static inline void inverse4x4RowFirst(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
    {
        g_ZelH264CodecKernels.inverse4x4RowFirst(in, inPitch, out, outPitch);
    }
    // Equals the row-first form when the input block is transposed and the result is transposed
    // back.
    static inline void inverse4x4ColumnFirst(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
    {
        g_ZelH264CodecKernels.inverse4x4ColumnFirst(in, inPitch, out, outPitch);
    }
};

#endif  // ZEL_H264_KERNEL_ENTRY_H
