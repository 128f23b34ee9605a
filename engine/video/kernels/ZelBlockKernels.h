// Pixel-block primitives of the codecs: sums of absolute and squared
// differences, block copies, residuals, reconstruction with clipping and
// sums of coefficient blocks, each a fixed-size kernel-table slot.
//
// A pixel block is its first 8-bit sample and a pitch in bytes; a
// coefficient block its first signed 16-bit sample and a pitch in samples.
// No alignment is assumed. Sums are unsigned 32-bit. The slot signatures are
// an interface to the codecs. Each public name forwards to its slot; the _c
// forms are the references.
#ifndef ZEL_BLOCK_KERNELS_H
#define ZEL_BLOCK_KERNELS_H

#include "ZelTypes.h"

// Declares the block primitives in parallel sets, together with the function pointer types their
// table slots are called through. One macro lists the fixed-size functions and is expanded once
// for the public names, once for the plain forms and once for the vector forms, so the sets keep
// identical signatures. Inline ZelVideo... names forward to the public functions, which in turn go
// to the slots, so a call by either name reaches the same implementation. The general routines and
// the plane copies sit outside that scheme and are called directly with a run-time width and
// height.
typedef ZelUint32 (*ZelBlockSadFunc)(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch);
// An alias rather than a distinct type: the compiler accepts a squared-difference function where
// an absolute one is expected, so the slot constant alone keeps them apart.
typedef ZelBlockSadFunc ZelBlockSsdFunc;
// The source comes first, then the prediction and the residual that are added together before
// comparison. The residual pitch counts 16-bit samples, the other two bytes. The block size is
// fixed by the slot and is not passed.
typedef ZelUint32 (*ZelSadReconstructedFunc)(const ZelUint8 *src, ZelInt32 srcPitch, const ZelUint8 *pred,
                                             ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch);
// Source precedes destination, the reverse of memcpy. The plain forms copy with memcpy, so the two
// blocks must not overlap.
typedef void (*ZelBlockCopyFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch);
// Same shape as the pixel copy, but both pitches count 16-bit samples; a byte pitch passed here
// would step twice as far as intended.
typedef void (*ZelCoefficientCopyFunc)(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch);
// Gives a minus b in that order, so the source belongs in a and the prediction in b. Two 8-bit
// inputs give -255..255, which is why the output is 16-bit.
typedef void (*ZelResidualFunc)(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                                ZelInt16 *out, ZelInt32 outPitch);
// Gives a - b - c. The plain form keeps the low 16 bits when a large c pushes the result out of
// range.
typedef void (*ZelResidualMinusFunc)(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                                     const ZelInt16 *c, ZelInt32 cPitch, ZelInt16 *out, ZelInt32 outPitch);
// Prediction plus residual, clipped to 0..255 on output, so the result can be stored as pixels
// whatever the residual holds.
typedef void (*ZelReconstructFunc)(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual,
                                   ZelInt32 residualPitch, ZelUint8 *out, ZelInt32 outPitch);
// Works on signed 16-bit input and output; the plain form wraps on overflow instead of saturating.
typedef void (*ZelAddCoefficientsFunc)(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch,
                                       ZelInt16 *out, ZelInt32 outPitch);

// The argument is pasted onto each name: an empty one declares ZelSad4x4, _c declares ZelSad4x4_c
// and _sse2 declares ZelSad4x4_sse2. A primitive added here is therefore declared in every set at
// once and needs a definition in each where it is used. The last declaration carries its own
// semicolon, so the expansions are written without one.
#define ZEL_BLOCK_KERNEL_FORMS(s) \
    ZelUint32 ZelSad4x4##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    ZelUint32 ZelSad8x4##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    ZelUint32 ZelSad4x8##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    ZelUint32 ZelSad8x8##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    ZelUint32 ZelSad8x16##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    ZelUint32 ZelSad16x8##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    ZelUint32 ZelSad16x16##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    ZelUint32 ZelSadReconstructed16x16##s(const ZelUint8 *src, ZelInt32 srcPitch, const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch); \
    ZelUint32 ZelSsd4x4##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    ZelUint32 ZelSsd8x8##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    ZelUint32 ZelSsd16x16##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch); \
    void ZelCopy4x4##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch); \
    void ZelCopy8x4##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch); \
    void ZelCopy4x8##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch); \
    void ZelCopy8x8##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch); \
    void ZelCopy16x8##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch); \
    void ZelCopy8x16##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch); \
    void ZelCopy16x16##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch); \
    void ZelCopyCoefficients4x4##s(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch); \
    void ZelCopyCoefficients8x8##s(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch); \
    void ZelCopyCoefficients16x16##s(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch); \
    void ZelResidual4x4##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelInt16 *out, ZelInt32 outPitch); \
    void ZelResidual8x8##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelInt16 *out, ZelInt32 outPitch); \
    void ZelResidualMinus4x4##s(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, const ZelInt16 *c, ZelInt32 cPitch, ZelInt16 *out, ZelInt32 outPitch); \
    void ZelReconstruct4x4##s(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch, ZelUint8 *out, ZelInt32 outPitch); \
    void ZelReconstruct8x8##s(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch, ZelUint8 *out, ZelInt32 outPitch); \
    void ZelReconstruct16x16##s(const ZelUint8 *pred, ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch, ZelUint8 *out, ZelInt32 outPitch); \
    void ZelAddCoefficients4x4##s(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch, ZelInt16 *out, ZelInt32 outPitch); \
    void ZelAddCoefficients8x8##s(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch, ZelInt16 *out, ZelInt32 outPitch); \
    void ZelAddCoefficients16x16##s(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch, ZelInt16 *out, ZelInt32 outPitch);

// Public entry points (forward to the slots) and plain references.
ZEL_BLOCK_KERNEL_FORMS()
ZEL_BLOCK_KERNEL_FORMS(_c)

// The names the codec's reconstruction knows these slots by.
static inline void ZelVideoCopyBlock8x8(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    // Calls the public name rather than the _c form, so the table still decides which
    // implementation runs. The same holds for the other inline names below.
    ZelCopy8x8(src, srcPitch, dst, dstPitch);
}
static inline void ZelVideoCopyBlock16x16(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZelCopy16x16(src, srcPitch, dst, dstPitch);
}
// Words here are signed 16-bit samples, and the pitches count samples: rows stored without gaps in
// a 4x4 block have a pitch of 4, not 8.
static inline void ZelVideoCopyWords4x4(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch)
{
    ZelCopyCoefficients4x4(src, srcPitch, dst, dstPitch);
}
static inline void ZelVideoCopyWords8x8(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch)
{
    ZelCopyCoefficients8x8(src, srcPitch, dst, dstPitch);
}
// Sums of coefficients are not clipped to pixel range; that happens later, when a residual is
// added to a prediction by one of the reconstruct functions.
static inline void ZelVideoAddWords4x4(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch,
                                       ZelInt16 *out, ZelInt32 outPitch)
{
    ZelAddCoefficients4x4(a, aPitch, b, bPitch, out, outPitch);
}
static inline void ZelVideoAddWords8x8(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch,
                                       ZelInt16 *out, ZelInt32 outPitch)
{
    ZelAddCoefficients8x8(a, aPitch, b, bPitch, out, outPitch);
}
// An absolute difference is symmetric, so exchanging source and reference, each with its pitch,
// gives the same sum. The maximum for this size is 256 * 255 = 65280.
static inline ZelUint32 ZelVideoSad16x16(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *reference,
                                     ZelInt32 referencePitch)
{
    return ZelSad16x16(source, sourcePitch, reference, referencePitch);
}
static inline ZelUint32 ZelVideoSad16x8(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *reference,
                                     ZelInt32 referencePitch)
{
    return ZelSad16x8(source, sourcePitch, reference, referencePitch);
}
// Eight wide and sixteen high, the upright counterpart of ZelVideoSad16x8; the first number is the
// width throughout.
static inline ZelUint32 ZelVideoSad8x16(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *reference,
                                     ZelInt32 referencePitch)
{
    return ZelSad8x16(source, sourcePitch, reference, referencePitch);
}
static inline ZelUint32 ZelVideoSad8x8(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *reference,
                                     ZelInt32 referencePitch)
{
    return ZelSad8x8(source, sourcePitch, reference, referencePitch);
}
static inline ZelUint32 ZelVideoSad8x4(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *reference,
                                     ZelInt32 referencePitch)
{
    return ZelSad8x4(source, sourcePitch, reference, referencePitch);
}
static inline ZelUint32 ZelVideoSad4x8(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *reference,
                                     ZelInt32 referencePitch)
{
    return ZelSad4x8(source, sourcePitch, reference, referencePitch);
}
// Covers 16 samples, so the result is at most 16 * 255 = 4080.
static inline ZelUint32 ZelVideoSad4x4(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *reference,
                                     ZelInt32 referencePitch)
{
    return ZelSad4x4(source, sourcePitch, reference, referencePitch);
}
static inline void ZelVideoCopyBlock4x4(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch)
{
    ZelCopy4x4(src, srcPitch, dst, dstPitch);
}
// The order matters here: source 100 and prediction 90 give 10, and exchanging them gives -10,
// which would move the reconstruction away from the source.
static inline void ZelVideoDiff4x4(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                  ZelInt32 predictionPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    ZelResidual4x4(source, sourcePitch, prediction, predictionPitch, out, outPitch);
}
static inline void ZelVideoDiff8x8(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                  ZelInt32 predictionPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    ZelResidual8x8(source, sourcePitch, prediction, predictionPitch, out, outPitch);
}
// Subtracts a further 16-bit block from the difference in the same pass: source 100, prediction 90
// and word 4 give 6. In the plain form a null words pointer leaves the plain difference.
static inline void ZelVideoDiff4x4MinusWords(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                                             ZelInt32 predictionPitch, const ZelInt16 *words, ZelInt32 wordsPitch,
                                             ZelInt16 *out, ZelInt32 outPitch)
{
    ZelResidualMinus4x4(source, sourcePitch, prediction, predictionPitch, words, wordsPitch, out, outPitch);
}
// The counterpart of ZelVideoDiff4x4: adding an unaltered difference back to the same prediction
// returns the source, as in 90 + 10 = 100. An altered residual may overshoot, and the result is
// then clipped to 0..255.
static inline void ZelVideoReconstruct4x4(const ZelUint8 *prediction, ZelInt32 predictionPitch,
                                         const ZelInt16 *residual, ZelInt32 residualPitch, ZelUint8 *out,
                                         ZelInt32 outPitch)
{
    ZelReconstruct4x4(prediction, predictionPitch, residual, residualPitch, out, outPitch);
}
static inline void ZelVideoReconstruct8x8(const ZelUint8 *prediction, ZelInt32 predictionPitch,
                                         const ZelInt16 *residual, ZelInt32 residualPitch, ZelUint8 *out,
                                         ZelInt32 outPitch)
{
    ZelReconstruct8x8(prediction, predictionPitch, residual, residualPitch, out, outPitch);
}
// The residual must be one 16x16 block with a single pitch, since the sixteen rows are addressed
// from one base pointer.
static inline void ZelVideoReconstruct16x16(const ZelUint8 *prediction, ZelInt32 predictionPitch,
                                         const ZelInt16 *residual, ZelInt32 residualPitch, ZelUint8 *out,
                                         ZelInt32 outPitch)
{
    ZelReconstruct16x16(prediction, predictionPitch, residual, residualPitch, out, outPitch);
}
// Both inputs and the output have their own pitch, so blocks can be taken from buffers of
// different widths.
static inline void ZelVideoAddWords16x16(const ZelInt16 *a, ZelInt32 aPitch, const ZelInt16 *b, ZelInt32 bPitch,
                                         ZelInt16 *out, ZelInt32 outPitch)
{
    ZelAddCoefficients16x16(a, aPitch, b, bPitch, out, outPitch);
}
// Vector forms (64-bit halves for the 4- and 8-wide blocks).
ZEL_BLOCK_KERNEL_FORMS(_sse2)

// The general routines the fixed sizes are built on.
ZelUint32 ZelBlockSad_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelUint32 width,
                        ZelUint32 height);
// The 32-bit total limits the size: each sample can add 65025, so a 256x256 block still fits at
// full difference with 4261478400, while much larger areas may wrap.
ZelUint32 ZelBlockSsd_c(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch, ZelUint32 width,
                        ZelUint32 height);
// Compares the unclipped sum of prediction and residual with the source, so it can exceed the
// difference measured on the clipped output of a reconstruct function.
ZelUint32 ZelBlockSadReconstructed_c(const ZelUint8 *src, ZelInt32 srcPitch, const ZelUint8 *pred,
                                     ZelInt32 predPitch, const ZelInt16 *residual, ZelInt32 residualPitch,
                                     ZelUint32 width, ZelUint32 height);

// Plane copies the decoder calls directly (not through the table): width in
// bytes (or samples for 16-bit planes), pitches in bytes (or samples).
void ZelBlockPlaneCopy(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
                       ZelUint32 height);
// Takes the width in samples and doubles it to bytes internally, so a caller must not double it
// first. A zero width or height copies nothing.
void ZelBlockPlaneCopy16(const ZelInt16 *src, ZelInt32 srcPitch, ZelInt16 *dst, ZelInt32 dstPitch,
                         ZelUint32 width, ZelUint32 height);

#endif  // ZEL_BLOCK_KERNELS_H
