// The kernel table and the processor dispatch that fills it.
//
// The dispatch writes every slot it knows with the plain form first and then
// applies three replacement sets in ascending instruction-set order: the
// "MMX with SSE integer extensions" set (block primitives, written here with
// SSE2 intrinsics on 64-bit halves), the SSE2 set (every other slot except
// the two mirrors), and the SSSE3 set (the shuffle-based deinterleave, the
// packed 4:2:2 readers, the 24-bit RGB converters, the fixed-ratio
// scalers but 4:3 and the byte-input resamplers). Later sets overwrite
// earlier ones, so each slot ends with the highest form that applies.
// Families are added to the three sets as their kernels are built.
#include "ZelBlockKernels.h"
#include "ZelColorKernels.h"
#include "ZelFilterKernels.h"
#include "ZelPlaneKernels.h"
#include "ZelProcessor.h"
#include "ZelScaleKernels.h"
#include "ZelVideoKernels.h"

// Holds one pointer per video kernel and chooses, from a mask of processor features, which form
// each pointer names. The initializer is positional, so its 80 entries must stand in the order of
// ZelVideoKernelSlot; a swapped pair would compile and call the wrong kernel until the first
// dispatch. ZelVideoCpuDispatch reads the processor's features and passes them to
// ZelVideoCpuDispatchWithFeatures, which resets every slot to its plain form and then lets the
// SSE, SSE2, SSSE3 and AVX2 installers overwrite the slots they have forms for. The table is the
// only shared state and is written without a lock, so no kernel call may overlap a dispatch.
ZelVideoKernelFunc g_ZelVideoKernels[ZEL_VIDEO_KERNEL_COUNT] = {
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneCopy_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneAverageRowPairs_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneDeinterleave_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneMirror_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneDeinterleaveMirror_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneRotate_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneDeinterleaveRotate_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertAbgrToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertI420ToAbgr_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertArgbToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertI420ToArgb_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertBgraToI420Bt709_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertI420ToBgraBt709_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertBgraToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertI420ToBgra_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertRgbaToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertI420ToRgba_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertRgb24ToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertBgr24ToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertYUY2ToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertI420ToYUY2_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertUYVYToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertI420ToUYVY_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertSignedYUY2ToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertM420ToI420_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelI420FlipVertical_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertYUY2ToI420Rotate_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelConvertUYVYToI420Rotate_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSad4x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSad8x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSad4x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSad8x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSad8x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSad16x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSad16x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSadReconstructed16x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSsd4x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSsd8x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSsd16x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopy4x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopy8x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopy4x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopy8x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopy16x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopy8x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopy16x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopyCoefficients4x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopyCoefficients8x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelCopyCoefficients16x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResidual4x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResidual8x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResidualMinus4x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelReconstruct4x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelReconstruct8x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelReconstruct16x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelAddCoefficients4x4_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelAddCoefficients8x8_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelAddCoefficients16x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelScalePlaneHalf_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelScalePlaneHalfBox_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelScalePlaneQuarter_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelScalePlaneThreeQuarters_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResampleRowsLinear_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResampleRowsCubic_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResampleRowsCubicTo16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResampleRowsCubicFrom16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResampleColumnsLinear_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResampleColumnsCubic_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResampleColumnsCubicTo16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelResampleColumnsCubicFrom16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSmoothPlane_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSmoothPlaneInterior_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelBlurPlane5x5_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelSharpenPlane_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelBrightnessContrast16x16_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelTemporalNoiseMeasure_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelTemporalNoiseBlend_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelTemporalNoiseSelect_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelTemporalNoiseMeasurePair_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelTemporalNoiseBlendPair_c),
};

// Writes all 80 slots, although the table already starts out with the same pointers. A dispatch
// can follow an earlier one with a wider mask, and the later sets only overwrite, never clear;
// without this full reset, a mask of 0 after a mask of 0xF would leave the old vector forms in
// place.
static void ZelVideoInstallPlain(void)
{
    // ZEL_VIDEO_KERNEL_SET casts its function with reinterpret_cast, so the compiler does not
    // check that the slot and the function belong together. When adding a line, compare both names
    // by eye.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_COPY, ZelPlaneCopy_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_AVERAGE_ROW_PAIRS, ZelPlaneAverageRowPairs_c);
    // This slot can be written three times in one dispatch: plain here, then the SSE2 form, then
    // the SSSE3 form. The last write wins.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE, ZelPlaneDeinterleave_c);
    // No later set writes this slot or the deinterleaving mirror after it, so the plain forms are
    // the final ones for every mask.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_MIRROR, ZelPlaneMirror_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_MIRROR, ZelPlaneDeinterleaveMirror_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_ROTATE, ZelPlaneRotate_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_ROTATE, ZelPlaneDeinterleaveRotate_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_ABGR_TO_I420, ZelConvertAbgrToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_ABGR, ZelConvertI420ToAbgr_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_ARGB_TO_I420, ZelConvertArgbToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_ARGB, ZelConvertI420ToArgb_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_BGRA_TO_I420_BT709, ZelConvertBgraToI420Bt709_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_BGRA_BT709, ZelConvertI420ToBgraBt709_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_BGRA_TO_I420, ZelConvertBgraToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_BGRA, ZelConvertI420ToBgra_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_RGBA_TO_I420, ZelConvertRgbaToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_RGBA, ZelConvertI420ToRgba_c);
    // The RGB24 and BGR24 readers go straight from plain to SSSE3. With mask 0x3 (SSE and SSE2)
    // they still run the plain code, unlike the four-byte RGB readers above them.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_RGB24_TO_I420, ZelConvertRgb24ToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_BGR24_TO_I420, ZelConvertBgr24ToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_YUY2_TO_I420, ZelConvertYUY2ToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_YUY2, ZelConvertI420ToYUY2_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_UYVY_TO_I420, ZelConvertUYVYToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_UYVY, ZelConvertI420ToUYVY_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_SIGNED_YUY2_TO_I420, ZelConvertSignedYUY2ToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_M420_TO_I420, ZelConvertM420ToI420_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_I420_FLIP_VERTICAL, ZelI420FlipVertical_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_YUY2_TO_I420_ROTATE, ZelConvertYUY2ToI420Rotate_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_UYVY_TO_I420_ROTATE, ZelConvertUYVYToI420Rotate_c);
    // The 30 block primitives start here and run to the 16x16 coefficient add. The SSE set
    // replaces 15 of them and the SSE2 set the other 15, so a mask with just one of those bits
    // leaves half of the family plain.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_4X4, ZelSad4x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_8X4, ZelSad8x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_4X8, ZelSad4x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_8X8, ZelSad8x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_8X16, ZelSad8x16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_16X8, ZelSad16x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_16X16, ZelSad16x16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_RECONSTRUCTED_16X16, ZelSadReconstructed16x16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SSD_4X4, ZelSsd4x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SSD_8X8, ZelSsd8x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SSD_16X16, ZelSsd16x16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_4X4, ZelCopy4x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_8X4, ZelCopy8x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_4X8, ZelCopy4x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_8X8, ZelCopy8x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_16X8, ZelCopy16x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_8X16, ZelCopy8x16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_16X16, ZelCopy16x16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_4X4, ZelCopyCoefficients4x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_8X8, ZelCopyCoefficients8x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_16X16, ZelCopyCoefficients16x16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESIDUAL_4X4, ZelResidual4x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESIDUAL_8X8, ZelResidual8x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESIDUAL_MINUS_4X4, ZelResidualMinus4x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RECONSTRUCT_4X4, ZelReconstruct4x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RECONSTRUCT_8X8, ZelReconstruct8x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RECONSTRUCT_16X16, ZelReconstruct16x16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_4X4, ZelAddCoefficients4x4_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_8X8, ZelAddCoefficients8x8_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_16X16, ZelAddCoefficients16x16_c);
    // With a full mask the 2:1 scaler is the slot rewritten most often: plain, SSE2, SSSE3 and
    // finally AVX2.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF, ZelScalePlaneHalf_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF_BOX, ZelScalePlaneHalfBox_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_QUARTER, ZelScalePlaneQuarter_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_THREE_QUARTERS, ZelScalePlaneThreeQuarters_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_LINEAR, ZelResampleRowsLinear_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC, ZelResampleRowsCubic_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_TO16, ZelResampleRowsCubicTo16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_FROM16, ZelResampleRowsCubicFrom16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_LINEAR, ZelResampleColumnsLinear_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC, ZelResampleColumnsCubic_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC_TO16, ZelResampleColumnsCubicTo16_c);
    // Of the twelve scaling slots this is the one that the SSSE3 set leaves alone, so its highest
    // form is the SSE2 one.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC_FROM16, ZelResampleColumnsCubicFrom16_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SMOOTH_PLANE, ZelSmoothPlane_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SMOOTH_PLANE_INTERIOR, ZelSmoothPlaneInterior_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_BLUR_PLANE_5X5, ZelBlurPlane5x5_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SHARPEN_PLANE, ZelSharpenPlane_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_BRIGHTNESS_CONTRAST_16X16, ZelBrightnessContrast16x16_c);
    // Four of the five temporal slots have both an SSE2 and an AVX2 form. The select kernel stops
    // at SSE2.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE, ZelTemporalNoiseMeasure_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND, ZelTemporalNoiseBlend_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_SELECT, ZelTemporalNoiseSelect_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE_PAIR, ZelTemporalNoiseMeasurePair_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND_PAIR, ZelTemporalNoiseBlendPair_c);
}

// Block primitives only: the 4- and 8-wide forms that work on 64-bit
// halves.
static void ZelVideoInstallSse(void)
{
    // These 15 slots and the 61 of the SSE2 set do not overlap, so neither of the two sets can
    // undo the other. A kernel moved from one set to the other must be removed from its old place
    // to keep that true.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_4X4, ZelSad4x4_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_8X4, ZelSad8x4_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_4X8, ZelSad4x8_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_8X8, ZelSad8x8_sse2);
    // The 4x4 size is the only SSD kernel in this set; 8x8 and 16x16 are installed with SSE2.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SSD_4X4, ZelSsd4x4_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_4X4, ZelCopy4x4_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_8X4, ZelCopy8x4_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_4X8, ZelCopy4x8_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_8X8, ZelCopy8x8_sse2);
    // The 8x16 copy belongs here, while the SAD of the same size is in the SSE2 set. The block
    // size alone therefore does not tell which feature bit a kernel depends on.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_8X16, ZelCopy8x16_sse2);
    // From here on the set covers just the 4x4 sizes of the coefficient, residual and
    // reconstruction kernels. With mask 0x1 a caller gets these vector forms next to plain 8x8 and
    // 16x16 forms.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_4X4, ZelCopyCoefficients4x4_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESIDUAL_4X4, ZelResidual4x4_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESIDUAL_MINUS_4X4, ZelResidualMinus4x4_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RECONSTRUCT_4X4, ZelReconstruct4x4_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_4X4, ZelAddCoefficients4x4_sse2);
}

// Never the mirrors (slots 3 and 4): they have no vector form.
static void ZelVideoInstallSse2(void)
{
    // Writes 61 slots. Together with the 15 of the SSE set that makes 76 of 80; the four left over
    // are the two mirrors and the RGB24 and BGR24 readers.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_COPY, ZelPlaneCopy_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_AVERAGE_ROW_PAIRS, ZelPlaneAverageRowPairs_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE, ZelPlaneDeinterleave_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_ROTATE, ZelPlaneRotate_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_ROTATE, ZelPlaneDeinterleaveRotate_sse2);
    // The order of the lines differs from the enum here, with the I420 readers before most of the
    // I420 writers. That has no effect, because every store names its slot.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_ABGR, ZelConvertI420ToAbgr_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_ARGB, ZelConvertI420ToArgb_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_BGRA_BT709, ZelConvertI420ToBgraBt709_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_BGRA, ZelConvertI420ToBgra_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_RGBA, ZelConvertI420ToRgba_sse2);
    // The YUY2, UYVY and M420 readers are replaced again when the SSSE3 bit is set. The I420 to
    // YUY2 and UYVY writers and the signed YUY2 reader keep their SSE2 forms for every mask that
    // includes SSE2.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_YUY2_TO_I420, ZelConvertYUY2ToI420_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_YUY2, ZelConvertI420ToYUY2_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_UYVY_TO_I420, ZelConvertUYVYToI420_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_I420_TO_UYVY, ZelConvertI420ToUYVY_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_SIGNED_YUY2_TO_I420, ZelConvertSignedYUY2ToI420_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_M420_TO_I420, ZelConvertM420ToI420_sse2);
    // The five readers of four-byte RGB pixels have no higher form in any set, so these stores are
    // final. There is no line for the 24-bit readers.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_ABGR_TO_I420, ZelConvertAbgrToI420_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_ARGB_TO_I420, ZelConvertArgbToI420_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_BGRA_TO_I420_BT709, ZelConvertBgraToI420Bt709_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_BGRA_TO_I420, ZelConvertBgraToI420_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_RGBA_TO_I420, ZelConvertRgbaToI420_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_I420_FLIP_VERTICAL, ZelI420FlipVertical_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_YUY2_TO_I420_ROTATE, ZelConvertYUY2ToI420Rotate_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_UYVY_TO_I420_ROTATE, ZelConvertUYVYToI420Rotate_sse2);
    // The block primitives that the SSE set leaves out: these 15 stores complete the family.
    // Dropping one would leave its slot plain on every processor, with no error to show it.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_8X16, ZelSad8x16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_16X8, ZelSad16x8_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_16X16, ZelSad16x16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SAD_RECONSTRUCTED_16X16, ZelSadReconstructed16x16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SSD_8X8, ZelSsd8x8_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SSD_16X16, ZelSsd16x16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_16X8, ZelCopy16x8_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_16X16, ZelCopy16x16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_8X8, ZelCopyCoefficients8x8_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_16X16, ZelCopyCoefficients16x16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESIDUAL_8X8, ZelResidual8x8_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RECONSTRUCT_8X8, ZelReconstruct8x8_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RECONSTRUCT_16X16, ZelReconstruct16x16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_8X8, ZelAddCoefficients8x8_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_16X16, ZelAddCoefficients16x16_sse2);
    // All twelve scaling slots get an SSE2 form here, and the SSSE3 set then replaces eleven of
    // them. These forms are what remains on a processor that reports SSE2 without SSSE3.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF, ZelScalePlaneHalf_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF_BOX, ZelScalePlaneHalfBox_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_QUARTER, ZelScalePlaneQuarter_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_THREE_QUARTERS, ZelScalePlaneThreeQuarters_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_LINEAR, ZelResampleRowsLinear_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC, ZelResampleRowsCubic_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_TO16, ZelResampleRowsCubicTo16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_FROM16, ZelResampleRowsCubicFrom16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_LINEAR, ZelResampleColumnsLinear_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC, ZelResampleColumnsCubic_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC_TO16, ZelResampleColumnsCubicTo16_sse2);
    // Stays in use even with a full mask, since neither the SSSE3 nor the AVX2 set has a line for
    // this slot.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC_FROM16, ZelResampleColumnsCubicFrom16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SMOOTH_PLANE, ZelSmoothPlane_sse2);
    // The interior smoothing, the blur, the sharpening, the brightness kernel and the temporal
    // select end at this level. The AVX2 set replaces the plane smoothing and the other four
    // temporal kernels.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SMOOTH_PLANE_INTERIOR, ZelSmoothPlaneInterior_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_BLUR_PLANE_5X5, ZelBlurPlane5x5_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SHARPEN_PLANE, ZelSharpenPlane_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_BRIGHTNESS_CONTRAST_16X16, ZelBrightnessContrast16x16_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE, ZelTemporalNoiseMeasure_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND, ZelTemporalNoiseBlend_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_SELECT, ZelTemporalNoiseSelect_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE_PAIR, ZelTemporalNoiseMeasurePair_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND_PAIR, ZelTemporalNoiseBlendPair_sse2);
}

// Overwrites 15 slots that the SSE2 set has filled and two, RGB24 and BGR24, that are still plain.
// It has to run after ZelVideoInstallSse2; in the opposite order the SSE2 stores would replace
// these 15 faster choices and only the two 24-bit readers would keep their SSSE3 form.
static void ZelVideoInstallSsse3(void)
{
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE, ZelPlaneDeinterleave_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_YUY2_TO_I420, ZelConvertYUY2ToI420_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_UYVY_TO_I420, ZelConvertUYVYToI420_ssse3);
    // M420 is raised together with YUY2 and UYVY, but the signed YUY2 reader and the two rotating
    // readers are not in this set.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_M420_TO_I420, ZelConvertM420ToI420_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_RGB24_TO_I420, ZelConvertRgb24ToI420_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_CONVERT_BGR24_TO_I420, ZelConvertBgr24ToI420_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF, ZelScalePlaneHalf_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_QUARTER, ZelScalePlaneQuarter_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF_BOX, ZelScalePlaneHalfBox_ssse3);
    // The three-quarters scaler is part of this set too, so with the SSSE3 bit all four
    // fixed-ratio scalers leave their SSE2 forms.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_THREE_QUARTERS, ZelScalePlaneThreeQuarters_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_LINEAR, ZelResampleRowsLinear_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC, ZelResampleRowsCubic_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_TO16, ZelResampleRowsCubicTo16_ssse3);
    // The row resampler that reads 16-bit input is included, while its column counterpart is not.
    // After a full dispatch the two 16-bit readers therefore come from different instruction sets.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_FROM16, ZelResampleRowsCubicFrom16_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_LINEAR, ZelResampleColumnsLinear_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC, ZelResampleColumnsCubic_ssse3);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC_TO16, ZelResampleColumnsCubicTo16_ssse3);
}

// The temporal filters, two rows a register, the plane smoothing, and,
// over the SSSE3 form's edges, the 2:1 scaler's inner steps.
static void ZelVideoInstallAvx2(ZelUint32 mask)
{
    // The first five stores depend on the AVX2 bit alone. With mask 0x8 they are the only slots
    // that change, and the other 75 stay plain.
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE, ZelTemporalNoiseMeasure_avx2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND, ZelTemporalNoiseBlend_avx2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE_PAIR, ZelTemporalNoiseMeasurePair_avx2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND_PAIR, ZelTemporalNoiseBlendPair_avx2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SMOOTH_PLANE, ZelSmoothPlane_avx2);
    // The AVX2 form of the 2:1 scaler relies on the SSSE3 form for the edges, so it needs both
    // bits. For mask 0xB (no SSSE3) the slot keeps the SSE2 form written earlier, and for mask 0x8
    // the plain one.
    if (mask & ZEL_VIDEO_CPU_SSSE3)
        ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF, ZelScalePlaneHalf_avx2);
}

// Asks about each feature separately and collects the answers as bits; no bit is derived from
// another. A processor that reports all four gives 0xF, and one with SSE and SSE2 only gives 0x3.
// The table is not touched.
ZelUint32 ZelVideoCpuGetFeatures(void)
{
    ZelUint32 mask = 0;
    if (ZelProcessorHasSse())
        mask |= ZEL_VIDEO_CPU_SSE;
    if (ZelProcessorHasSse2())
        mask |= ZEL_VIDEO_CPU_SSE2;
    if (ZelProcessorHasSsse3())
        mask |= ZEL_VIDEO_CPU_SSSE3;
    // Reported as its own bit even where SSSE3 is absent; ZelVideoInstallAvx2 receives the whole
    // mask so that it can test for the pair.
    if (ZelProcessorHasAvx2())
        mask |= ZEL_VIDEO_CPU_AVX2;
    return mask;
}

// Takes the mask as given and does not compare it with the processor. Installing a form the
// processor lacks is harmless until the slot is called, so a caller that goes on to use kernels
// must pass only bits that ZelVideoCpuGetFeatures reports. Bits other than the four known ones are
// ignored.
void ZelVideoCpuDispatchWithFeatures(ZelUint32 mask)
{
    // Must come first: run after any other set, it would wipe out that set's forms.
    ZelVideoInstallPlain();
    // The four tests are independent, so a higher bit does not bring in the lower sets. Mask 0x4
    // gives 17 SSSE3 forms over an otherwise plain table.
    if (mask & ZEL_VIDEO_CPU_SSE)
        ZelVideoInstallSse();
    if (mask & ZEL_VIDEO_CPU_SSE2)
        ZelVideoInstallSse2();
    if (mask & ZEL_VIDEO_CPU_SSSE3)
        ZelVideoInstallSsse3();
    // Last, because it overwrites SSE2 stores for the temporal and smoothing kernels and the SSSE3
    // store for the 2:1 scaler.
    if (mask & ZEL_VIDEO_CPU_AVX2)
        ZelVideoInstallAvx2(mask);
}

// Also serves to undo a forced mask: the result depends on the processor alone and not on what the
// table held before.
void ZelVideoCpuDispatch(void)
{
    ZelVideoCpuDispatchWithFeatures(ZelVideoCpuGetFeatures());
}
