// Plane filters (3 x 3 smoothing, 5 x 5 blur, unsharp sharpening), the
// brightness and contrast mapping of 16 x 16 blocks, and the temporal noise
// filters that compare a macroblock (16 x 16 luma, two 8 x 8 chroma blocks)
// with the previous picture's.
//
// Planes are 8-bit samples with a pitch in bytes; flags are 32-bit arguments
// of which only the low byte is tested. The filters assume at least two rows
// and two columns. Kernels validate nothing and keep no state. Each public
// name forwards to its slot; the _c forms are the references.
#ifndef ZEL_FILTER_KERNELS_H
#define ZEL_FILTER_KERNELS_H

#include <stddef.h>

#include "ZelTypes.h"

// The encoder fills this record and hands it over unchanged, so its layout
// is an interface: packed, little-endian, fields in this order.
#pragma pack(push, 1)
typedef struct ZelTemporalNoiseParameters
{
    // Takes up offset 0 so that lumaChangeLimit lands at offset 1. ZelTemporalNoiseBits and the
    // temporal steps do not read it.
    ZelUint8 reserved0;
    // Greatest count of changed luma samples that still allows the LUMA_STILL bit; a count equal
    // to the limit passes. The block has 256 samples and the field ends at 255, so a block in
    // which every sample changed never counts as still. The sum test on lumaDifferenceSumLimit has
    // to pass as well.
    ZelUint8 lumaChangeLimit;
    // Greatest count of changed samples in the U block for U_STILL, equality included. The block
    // has 64 samples, so a limit of 64 or more sets the bit for any content.
    ZelUint8 chromaChangeLimit1;
    // The same limit for the V block and V_STILL. U and V are judged apart, so one may be still
    // while the other is not.
    ZelUint8 chromaChangeLimit2;
    // Compared with |sum of current - sum of previous| over the 256 luma samples, after any
    // brightness remap. At or below it the block is steady, which selects the Steady thresholds
    // below, otherwise the Changed ones. A uniform shift of 2 gives 2 x 256 = 512, so 512 here
    // still reads as steady and 511 does not. The largest possible level, 255 x 256 = 65280, fits
    // the field.
    ZelUint16 lumaLevelThreshold;
    // The same test for a chroma block of 64 samples, made once for U and once for V: a uniform
    // shift of 2 gives 128. Chroma is never remapped, so this compares the samples as they came
    // in.
    ZelUint16 chromaLevelThreshold;
    // Read by the blend only, for a steady luma block. A sample that differs from the previous one
    // by at most this becomes (7 x current + 9 x previous + 8) >> 4; a larger difference keeps the
    // current sample. With 4 here, current 100 and previous 104 give 1644 >> 4 = 102, while
    // previous 105 leaves 100. At 0 only equal samples are mixed, which gives them back unchanged.
    ZelUint8 lumaBlendThresholdSteady;
    // The blend threshold for a chroma plane whose own level is steady; U may use this one while V
    // uses the Changed one.
    ZelUint8 chromaBlendThresholdSteady;
    // Takes the place of lumaBlendThresholdSteady when the luma level difference is above
    // lumaLevelThreshold.
    ZelUint8 lumaBlendThresholdChanged;
    // Takes the place of chromaBlendThresholdSteady for a chroma plane whose level difference is
    // above chromaLevelThreshold.
    ZelUint8 chromaBlendThresholdChanged;
    // Upper limit, equality included, on the sum of absolute luma differences for LUMA_STILL. It
    // catches what the level test cannot, since there rises and falls cancel: 128 samples up by 10
    // and 128 down by 10 give a level difference of 0 but a sum of 2560.
    ZelUint32 lumaDifferenceSumLimit;
    // Takes up offsets 16 to 19 so that textureLimit stays at 20; the temporal steps do not read
    // it.
    ZelUint32 reserved1;
    // FLAT is set when the texture is strictly below this, so 0 never sets it. Texture adds |s[x -
    // 1] - s[x]| at each odd x: rows alternating 10, 12 give 8 pairs x 16 rows x 2 = 256, which is
    // flat at a limit of 257 but not at 256.
    ZelUint32 textureLimit;
    // A sample counts as changed when its absolute difference is greater than this: at 3, a
    // difference of 3 is not counted and 4 is. Luma and both chroma planes share the value, each
    // choosing between it and the next field by its own level.
    ZelUint8 changeThresholdSteady;
    // The counting threshold for a plane whose level is not steady. It affects the counts only;
    // which samples are blended depends on the blend thresholds.
    ZelUint8 changeThresholdChanged;
} ZelTemporalNoiseParameters;
#pragma pack(pop)
// These checks stop the build when a field is moved, resized or inserted, which would otherwise
// make the kernels read the encoder's record at wrong offsets without any error.
static_assert(offsetof(ZelTemporalNoiseParameters, lumaChangeLimit) == 1, "record layout");
static_assert(offsetof(ZelTemporalNoiseParameters, lumaLevelThreshold) == 4, "record layout");
static_assert(offsetof(ZelTemporalNoiseParameters, chromaLevelThreshold) == 6, "record layout");
static_assert(offsetof(ZelTemporalNoiseParameters, lumaBlendThresholdSteady) == 8, "record layout");
static_assert(offsetof(ZelTemporalNoiseParameters, chromaBlendThresholdChanged) == 11, "record layout");
static_assert(offsetof(ZelTemporalNoiseParameters, lumaDifferenceSumLimit) == 12, "record layout");
static_assert(offsetof(ZelTemporalNoiseParameters, reserved1) == 16, "record layout");
static_assert(offsetof(ZelTemporalNoiseParameters, textureLimit) == 20, "record layout");
static_assert(offsetof(ZelTemporalNoiseParameters, changeThresholdSteady) == 24, "record layout");
static_assert(offsetof(ZelTemporalNoiseParameters, changeThresholdChanged) == 25, "record layout");
static_assert(sizeof(ZelTemporalNoiseParameters) == 26, "record layout");

// Decision bits of the measuring and blending filters.
#define ZEL_TEMPORAL_NOISE_LUMA_STILL 0x01u
// In a pair result the second macroblock's bits are shifted up by 8, so its U bit is 0x0200. New
// bits must stay below 0x100, or the first macroblock's would run into the second's.
#define ZEL_TEMPORAL_NOISE_U_STILL 0x02u
#define ZEL_TEMPORAL_NOISE_V_STILL 0x04u
// Independent of the still bits: a moving block can be flat. The measure form takes the texture
// from its luma source after any remap, the blend form from the blended output, so the two may
// disagree on the same input. Only the horizontal pairs (0,1), (2,3) and so on are compared; a
// step between columns 1 and 2, or from row to row, adds nothing.
#define ZEL_TEMPORAL_NOISE_FLAT 0x10u

// A set row flag means the row just outside the plane is readable at one pitch above or below, and
// it is then used. Inside, an output is (8 x centre + the eight around + 8) >> 4: centre 100 among
// 84s gives 1480 >> 4 = 92. A first or last row without its outer neighbour uses (4 x centre +
// left + right + 2 x other row + 4) >> 3. Because only the low byte counts, a flag of 256 reads as
// unset. The output must not overlap the source: each row reads the source row above it, which
// would already be smoothed.
typedef void (*ZelSmoothPlaneFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                                   ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow);
// Unlike the smoothing, this takes a flag for each of the four sides, since it also runs on single
// blocks inside a picture. The argument called unused only holds its place;
// ZelVideoSmoothBlock16x16 passes 0 for it.
typedef void (*ZelBlurPlaneFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                                 ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 unused, ZelInt32 hasLeft,
                                 ZelInt32 hasRight, ZelInt32 hasAbove, ZelInt32 hasBelow, ZelInt32 strength);
// The working plane is lent by the caller and comes before the destination. Both are a pointer and
// a pitch of the same types, so exchanging them compiles without complaint.
typedef void (*ZelSharpenPlaneFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                                    ZelUint8 *scratch, ZelInt32 scratchPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                    ZelInt32 shift);
// The limits come before offset and gain. All four have the same type, so the compiler does not
// notice a wrong order; ZelVideoCopyRemapLuma16x16 takes them the other way round.
typedef void (*ZelBrightnessContrastFunc)(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                          ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain);
// When the low byte of gain is non-zero, luma is first remapped into scratch, which must hold 256
// bytes (16 rows, pitch 16), and every later luma step reads it there. Otherwise scratch, the
// limits and offset go unused. The level difference is stored on every call, and all three output
// blocks are written by the measure as well as by the blend. The type is also the template
// parameter of ZelTemporalNoisePairOf, so a change of signature has to be made there and in the
// pair macros too.
typedef ZelUint32 (*ZelTemporalNoiseFunc)(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                          const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                          ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                          const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch,
                                          ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
                                          ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum,
                                          ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch);
// The same for two macroblocks side by side: the second's blocks start 16
// luma and 8 chroma samples right of the first's. lumaLevelDifference holds
// both levels; the first's bits are the low byte of the result, the
// second's the next. The result is the two single calls', the first first.
typedef ZelUint32 (*ZelTemporalNoisePairFunc)(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                              const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                              ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                              const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch,
                                              ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
                                              ZelInt32 outCPitch, ZelUint32 lumaLevelDifference[2],
                                              ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain,
                                              ZelUint8 *scratch);
// Works without the parameter record: one threshold, placed first, stands in for it. Nothing is
// returned, so the caller gets no decision bits back.
typedef void (*ZelTemporalNoiseSelectFunc)(ZelInt32 threshold, const ZelUint8 *curY, const ZelUint8 *curU,
                                           const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch,
                                           const ZelUint8 *prevY, const ZelUint8 *prevU, const ZelUint8 *prevV,
                                           ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU,
                                           ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                           ZelInt32 blockFlags);

// Declares one full set of the single-block and plane kernels with the suffix s; an empty argument
// gives the bare public names. The last declaration brings its own semicolon, so the uses below
// have none. Lines are joined before comments are removed, so a // comment inside the macro would
// swallow the declarations after it.
#define ZEL_FILTER_KERNEL_FORMS(s)                                                                                 \
    void ZelSmoothPlane##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,              \
                           ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow);          \
    void ZelSmoothPlaneInterior##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,      \
                                   ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow);  \
    void ZelBlurPlane5x5##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,             \
                            ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 unused, ZelInt32 hasLeft, ZelInt32 hasRight, \
                            ZelInt32 hasAbove, ZelInt32 hasBelow, ZelInt32 strength);                              \
    void ZelSharpenPlane##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,             \
                            ZelUint8 *scratch, ZelInt32 scratchPitch, ZelUint8 *dst, ZelInt32 dstPitch,            \
                            ZelInt32 shift);                                                                       \
    void ZelBrightnessContrast16x16##s(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,   \
                                       ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain);        \
    ZelUint32 ZelTemporalNoiseMeasure##s(                                                                          \
        const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY, const ZelUint8 *curU,                  \
        const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU, \
        const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU,           \
        ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum,  \
        ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch);                                      \
    ZelUint32 ZelTemporalNoiseBlend##s(                                                                            \
        const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY, const ZelUint8 *curU,                  \
        const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU, \
        const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU,           \
        ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum,  \
        ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch);                                      \
    void ZelTemporalNoiseSelect##s(ZelInt32 threshold, const ZelUint8 *curY, const ZelUint8 *curU,                 \
                                   const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch,                   \
                                   const ZelUint8 *prevY, const ZelUint8 *prevU, const ZelUint8 *prevV,            \
                                   ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU,       \
                                   ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch, ZelInt32 blockFlags);

// Public entry points (forward to the slots) and plain references.
ZEL_FILTER_KERNEL_FORMS()
ZEL_FILTER_KERNEL_FORMS(_c)

#define ZEL_TEMPORAL_PAIR_FORMS(s)                                                                                 \
    ZelUint32 ZelTemporalNoiseMeasurePair##s(                                                                      \
        const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY, const ZelUint8 *curU,                  \
        const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU, \
        const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU,           \
        ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch, ZelUint32 lumaLevelDifference[2],                  \
        ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch);                    \
    ZelUint32 ZelTemporalNoiseBlendPair##s(                                                                        \
        const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY, const ZelUint8 *curU,                  \
        const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU, \
        const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU,           \
        ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch, ZelUint32 lumaLevelDifference[2],                  \
        ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch);

// Two macroblocks at once: entries, plain, SSE2 and AVX2 forms.
ZEL_TEMPORAL_PAIR_FORMS()
ZEL_TEMPORAL_PAIR_FORMS(_c)
ZEL_TEMPORAL_PAIR_FORMS(_sse2)
ZEL_TEMPORAL_PAIR_FORMS(_avx2)

// The names the encoder's preprocessing knows these slots by: the band
// pre-filter before decimation, the macroblock smoothing and remapping
// copy, the background analysis (plain, and while detection is on) and the
// background freeze.
static inline void ZelVideoPreFilterBand(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 rows,
                                         ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 hasBandAbove,
                                         ZelInt32 hasBandBelow)
{
    // The flags let a plane be smoothed in bands without seams. For the second 16-row band of a
    // taller plane both are set, so its first row reads row 15 of the source and comes out as it
    // would in one pass over the whole plane. That needs the neighbouring bands' source rows to be
    // still unsmoothed, hence a separate destination.
    ZelSmoothPlane(src, srcPitch, width, rows, dst, dstPitch, hasBandAbove, hasBandBelow);
}
static inline void ZelVideoSmoothBlock16x16(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                            ZelInt32 strength, ZelInt32 hasLeft, ZelInt32 hasRight, ZelInt32 hasAbove,
                                            ZelInt32 hasBelow)
{
    // Strength moves from before the side flags to the last place, and the 0 fills the unused
    // argument. Every argument here is an integer, so a slip in the order would go unnoticed by
    // the compiler.
    ZelBlurPlane5x5(src, srcPitch, 16, 16, dst, dstPitch, 0, hasLeft, hasRight, hasAbove, hasBelow, strength);
}
static inline void ZelVideoCopyRemapLuma16x16(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst,
                                              ZelInt32 dstPitch, ZelInt32 offset, ZelInt32 gain, ZelInt32 minimum,
                                              ZelInt32 maximum)
{
    // Reorders the arguments: the limits go ahead of offset and gain.
    ZelBrightnessContrast16x16(src, srcPitch, dst, dstPitch, minimum, maximum, offset, gain);
}
static inline ZelUint32 ZelVideoAnalyseBackgroundMb(
    const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
    ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU, const ZelUint8 *prevV,
    ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
    ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset,
    ZelInt32 gain, ZelUint8 *scratch)
{
    // The bits come back with the output blocks already filled: chroma copied as it is, luma
    // copied after the remap when gain asks for one. The caller need not copy the block itself.
    return ZelTemporalNoiseMeasure(parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                                   prevCPitch, outY, outU, outV, outYPitch, outCPitch, lumaLevelDifference, minimum,
                                   maximum, offset, gain, scratch);
}
// Same arguments and result bits as the plain analysis, but the output is the blended picture
// rather than a copy.
static inline ZelUint32 ZelVideoAnalyseBackgroundMbDetect(
    const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
    ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU, const ZelUint8 *prevV,
    ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
    ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset,
    ZelInt32 gain, ZelUint8 *scratch)
{
    // The still bits are measured on the source before blending, while FLAT describes the block
    // just written to the output.
    return ZelTemporalNoiseBlend(parameters, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch,
                                 prevCPitch, outY, outU, outV, outYPitch, outCPitch, lumaLevelDifference, minimum,
                                 maximum, offset, gain, scratch);
}
static inline void ZelVideoFreezeBackground(ZelInt32 strength, const ZelUint8 *inY, const ZelUint8 *inU,
                                            const ZelUint8 *inV, ZelInt32 inYPitch, ZelInt32 inCPitch,
                                            const ZelUint8 *refY, const ZelUint8 *refU, const ZelUint8 *refV,
                                            ZelInt32 refYPitch, ZelInt32 refCPitch, ZelUint8 *outY, ZelUint8 *outU,
                                            ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                            ZelInt32 planeFlags)
{
    // The in planes are passed as the current picture and the ref planes as the previous one.
    ZelTemporalNoiseSelect(strength, inY, inU, inV, inYPitch, inCPitch, refY, refU, refV, refYPitch, refCPitch, outY,
                           outU, outV, outYPitch, outCPitch, planeFlags);
}

// Vector forms.
void ZelSmoothPlane_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                         ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow);
// A form that is to fill a slot must keep the exact signature of the slot's function type above.
// The blur, the sharpening and the remap have no AVX2 form declared here.
void ZelBlurPlane5x5_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                          ZelInt32 dstPitch, ZelInt32 unused, ZelInt32 hasLeft, ZelInt32 hasRight, ZelInt32 hasAbove,
                          ZelInt32 hasBelow, ZelInt32 strength);
void ZelSmoothPlaneInterior_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                                 ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow);
void ZelSharpenPlane_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height,
                          ZelUint8 *scratch, ZelInt32 scratchPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelInt32 shift);
// Also called directly by the AVX2 temporal kernels for their remap into scratch, so a change to
// its result changes theirs too.
void ZelBrightnessContrast16x16_sse2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                                     ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain);
void ZelTemporalNoiseSelect_sse2(ZelInt32 threshold, const ZelUint8 *curY, const ZelUint8 *curU, const ZelUint8 *curV,
                                 ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                 const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                                 ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                 ZelInt32 blockFlags);
// Takes one macroblock; the form for two side by side is ZelTemporalNoiseMeasurePair_sse2.
ZelUint32 ZelTemporalNoiseMeasure_sse2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                       const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                       ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                       const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch,
                                       ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
                                       ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum,
                                       ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch);
ZelUint32 ZelTemporalNoiseBlend_sse2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                     const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                     ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                     const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                                     ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                     ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum,
                                     ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch);

// AVX2 forms (ZEL_VIDEO_CPU_AVX2).
void ZelSmoothPlane_avx2(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 height, ZelUint8 *dst,
                         ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow);
// Touches exactly 16 bytes of each luma row and 8 of each chroma row, so a block at the right edge
// of a plane needs no padding. The pair form calls it twice when gain asks for a remap, because
// scratch holds just one macroblock.
ZelUint32 ZelTemporalNoiseMeasure_avx2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                       const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                       ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                       const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch,
                                       ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch,
                                       ZelInt32 outCPitch, ZelUint32 *lumaLevelDifference, ZelInt32 minimum,
                                       ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch);
// Output may be the current or previous block itself, at the same address and pitch, since each
// row is read before it is written. An overlap shifted by some rows would read samples already
// blended. With a threshold of 6, current 50 against previous 54 becomes (350 + 486 + 8) >> 4 =
// 52, and against previous 60 it stays 50.
ZelUint32 ZelTemporalNoiseBlend_avx2(const ZelTemporalNoiseParameters *parameters, const ZelUint8 *curY,
                                     const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch,
                                     ZelInt32 curCPitch, const ZelUint8 *prevY, const ZelUint8 *prevU,
                                     const ZelUint8 *prevV, ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY,
                                     ZelUint8 *outU, ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                     ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum,
                                     ZelInt32 offset, ZelInt32 gain, ZelUint8 *scratch);

// |sum of a - sum of b| over a width x height block.
ZelUint32 ZelBlockLevelDifference(const ZelUint8 *a, ZelInt32 aPitch, const ZelUint8 *b, ZelInt32 bPitch,
                                  ZelUint32 width, ZelUint32 height);

#endif  // ZEL_FILTER_KERNELS_H
