// The video kernel table: one process-wide array of pixel-kernel pointers
// through which every conversion, scaler, block primitive and plane filter
// is called, and the processor dispatch that fills it.
//
// At load each slot of a kernel that exists holds its plain form. The
// dispatch (run once by the video module's start-up, before any video
// component) rewrites the slots with the vector forms the processor
// supports; afterwards the table is only read, from any thread.
#ifndef ZEL_VIDEO_KERNELS_H
#define ZEL_VIDEO_KERNELS_H

#include "ZelTypes.h"

typedef enum ZelVideoKernelSlot
{
    // Plane copy and geometry.
    ZEL_VIDEO_KERNEL_PLANE_COPY = 0,
    ZEL_VIDEO_KERNEL_PLANE_AVERAGE_ROW_PAIRS,
    ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE,
    ZEL_VIDEO_KERNEL_PLANE_MIRROR,
    ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_MIRROR,
    ZEL_VIDEO_KERNEL_PLANE_ROTATE,
    ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_ROTATE,
    // RGB and YUV conversion.
    ZEL_VIDEO_KERNEL_CONVERT_ABGR_TO_I420,
    ZEL_VIDEO_KERNEL_CONVERT_I420_TO_ABGR,
    ZEL_VIDEO_KERNEL_CONVERT_ARGB_TO_I420,
    ZEL_VIDEO_KERNEL_CONVERT_I420_TO_ARGB,
    ZEL_VIDEO_KERNEL_CONVERT_BGRA_TO_I420_BT709,
    ZEL_VIDEO_KERNEL_CONVERT_I420_TO_BGRA_BT709,
    ZEL_VIDEO_KERNEL_CONVERT_BGRA_TO_I420,
    ZEL_VIDEO_KERNEL_CONVERT_I420_TO_BGRA,
    ZEL_VIDEO_KERNEL_CONVERT_RGBA_TO_I420,
    ZEL_VIDEO_KERNEL_CONVERT_I420_TO_RGBA,
    ZEL_VIDEO_KERNEL_CONVERT_RGB24_TO_I420,
    ZEL_VIDEO_KERNEL_CONVERT_BGR24_TO_I420,
    // Packed 4:2:2 and M420.
    ZEL_VIDEO_KERNEL_CONVERT_YUY2_TO_I420,
    ZEL_VIDEO_KERNEL_CONVERT_I420_TO_YUY2,
    ZEL_VIDEO_KERNEL_CONVERT_UYVY_TO_I420,
    ZEL_VIDEO_KERNEL_CONVERT_I420_TO_UYVY,
    ZEL_VIDEO_KERNEL_CONVERT_SIGNED_YUY2_TO_I420,
    ZEL_VIDEO_KERNEL_CONVERT_M420_TO_I420,
    ZEL_VIDEO_KERNEL_I420_FLIP_VERTICAL,
    ZEL_VIDEO_KERNEL_CONVERT_YUY2_TO_I420_ROTATE,
    ZEL_VIDEO_KERNEL_CONVERT_UYVY_TO_I420_ROTATE,
    // Block primitives.
    ZEL_VIDEO_KERNEL_SAD_4X4,
    ZEL_VIDEO_KERNEL_SAD_8X4,
    ZEL_VIDEO_KERNEL_SAD_4X8,
    ZEL_VIDEO_KERNEL_SAD_8X8,
    ZEL_VIDEO_KERNEL_SAD_8X16,
    ZEL_VIDEO_KERNEL_SAD_16X8,
    ZEL_VIDEO_KERNEL_SAD_16X16,
    ZEL_VIDEO_KERNEL_SAD_RECONSTRUCTED_16X16,
    ZEL_VIDEO_KERNEL_SSD_4X4,
    ZEL_VIDEO_KERNEL_SSD_8X8,
    ZEL_VIDEO_KERNEL_SSD_16X16,
    ZEL_VIDEO_KERNEL_COPY_4X4,
    ZEL_VIDEO_KERNEL_COPY_8X4,
    ZEL_VIDEO_KERNEL_COPY_4X8,
    ZEL_VIDEO_KERNEL_COPY_8X8,
    ZEL_VIDEO_KERNEL_COPY_16X8,
    ZEL_VIDEO_KERNEL_COPY_8X16,
    ZEL_VIDEO_KERNEL_COPY_16X16,
    ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_4X4,
    ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_8X8,
    ZEL_VIDEO_KERNEL_COPY_COEFFICIENTS_16X16,
    ZEL_VIDEO_KERNEL_RESIDUAL_4X4,
    ZEL_VIDEO_KERNEL_RESIDUAL_8X8,
    ZEL_VIDEO_KERNEL_RESIDUAL_MINUS_4X4,
    ZEL_VIDEO_KERNEL_RECONSTRUCT_4X4,
    ZEL_VIDEO_KERNEL_RECONSTRUCT_8X8,
    ZEL_VIDEO_KERNEL_RECONSTRUCT_16X16,
    ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_4X4,
    ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_8X8,
    ZEL_VIDEO_KERNEL_ADD_COEFFICIENTS_16X16,
    // Scaling.
    ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF,
    ZEL_VIDEO_KERNEL_SCALE_PLANE_HALF_BOX,
    ZEL_VIDEO_KERNEL_SCALE_PLANE_QUARTER,
    ZEL_VIDEO_KERNEL_SCALE_PLANE_THREE_QUARTERS,
    ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_LINEAR,
    ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC,
    ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_TO16,
    ZEL_VIDEO_KERNEL_RESAMPLE_ROWS_CUBIC_FROM16,
    ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_LINEAR,
    ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC,
    ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC_TO16,
    ZEL_VIDEO_KERNEL_RESAMPLE_COLUMNS_CUBIC_FROM16,
    // Plane filters.
    ZEL_VIDEO_KERNEL_SMOOTH_PLANE,
    ZEL_VIDEO_KERNEL_SMOOTH_PLANE_INTERIOR,
    ZEL_VIDEO_KERNEL_BLUR_PLANE_5X5,
    ZEL_VIDEO_KERNEL_SHARPEN_PLANE,
    ZEL_VIDEO_KERNEL_BRIGHTNESS_CONTRAST_16X16,
    ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE,
    ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND,
    ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_SELECT,
    // The temporal measure and blend of two macroblocks side by side.
    ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_MEASURE_PAIR,
    ZEL_VIDEO_KERNEL_TEMPORAL_NOISE_BLEND_PAIR,
    ZEL_VIDEO_KERNEL_COUNT
} ZelVideoKernelSlot;

// A slot holds any kernel; callers convert it to the slot's own type.
typedef void (*ZelVideoKernelFunc)(void);

// The process-wide table, indexed by ZelVideoKernelSlot.
extern ZelVideoKernelFunc g_ZelVideoKernels[ZEL_VIDEO_KERNEL_COUNT];

#define ZEL_VIDEO_KERNEL_GET(type, slot) (reinterpret_cast<type>(g_ZelVideoKernels[(slot)]))
#define ZEL_VIDEO_KERNEL_SET(slot, function) (g_ZelVideoKernels[(slot)] = reinterpret_cast<ZelVideoKernelFunc>(function))

// Processor features a dispatch may use; a mask of 0 selects the plain forms.
#define ZEL_VIDEO_CPU_SSE 0x1u
#define ZEL_VIDEO_CPU_SSE2 0x2u
#define ZEL_VIDEO_CPU_SSSE3 0x4u
#define ZEL_VIDEO_CPU_AVX2 0x8u

// The features this processor reports (CPUID leaves 1 and 7, AVX2 only
// where the system saves the wide registers).
ZelUint32 ZelVideoCpuGetFeatures(void);

// Fills the table for this processor. Running it again writes the same
// pointers.
void ZelVideoCpuDispatch(void);

// Fills every slot with its plain form, then applies the replacement sets of
// the features in mask, in ascending instruction-set order. Tests and
// benchmarks use it to force a path.
void ZelVideoCpuDispatchWithFeatures(ZelUint32 mask);

// value limited to [low, high]: min with high first, then max with low, so a
// low above high gives low.
static inline ZelInt32 ZelClampInt(ZelInt32 low, ZelInt32 high, ZelInt32 value)
{
    ZelInt32 v = value < high ? value : high;
    return v > low ? v : low;
}

#endif  // ZEL_VIDEO_KERNELS_H
