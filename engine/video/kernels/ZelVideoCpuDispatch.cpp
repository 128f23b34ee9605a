// The kernel table and the processor dispatch that fills it.
//
// The dispatch writes every slot it knows with the plain form first and then
// applies three replacement sets in ascending instruction-set order: the
// "MMX with SSE integer extensions" set (block primitives, written here with
// SSE2 intrinsics on 64-bit halves), the SSE2 set (every other slot except
// the two mirrors), and the SSSE3 set (the shuffle-based deinterleave and
// packed 4:2:2 readers). Later sets overwrite earlier ones, so each slot ends
// with the highest form that applies. Families are added to the three sets
// as their kernels are built.
#include "ZelPlaneKernels.h"
#include "ZelProcessor.h"
#include "ZelVideoKernels.h"

ZelVideoKernelFunc g_ZelVideoKernels[ZEL_VIDEO_KERNEL_COUNT] = {
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneCopy_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneAverageRowPairs_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneDeinterleave_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneMirror_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneDeinterleaveMirror_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneRotate_c),
    reinterpret_cast<ZelVideoKernelFunc>(ZelPlaneDeinterleaveRotate_c),
};

static void ZelVideoInstallPlain(void)
{
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_COPY, ZelPlaneCopy_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_AVERAGE_ROW_PAIRS, ZelPlaneAverageRowPairs_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE, ZelPlaneDeinterleave_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_MIRROR, ZelPlaneMirror_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_MIRROR, ZelPlaneDeinterleaveMirror_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_ROTATE, ZelPlaneRotate_c);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_ROTATE, ZelPlaneDeinterleaveRotate_c);
}

// Block primitives only; none of the plane kernels belongs to this set.
static void ZelVideoInstallSse(void)
{
}

// Never the mirrors (slots 3 and 4): they have no vector form.
static void ZelVideoInstallSse2(void)
{
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_COPY, ZelPlaneCopy_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_AVERAGE_ROW_PAIRS, ZelPlaneAverageRowPairs_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE, ZelPlaneDeinterleave_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_ROTATE, ZelPlaneRotate_sse2);
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE_ROTATE, ZelPlaneDeinterleaveRotate_sse2);
}

static void ZelVideoInstallSsse3(void)
{
    ZEL_VIDEO_KERNEL_SET(ZEL_VIDEO_KERNEL_PLANE_DEINTERLEAVE, ZelPlaneDeinterleave_ssse3);
}

ZelUint32 ZelVideoCpuGetFeatures(void)
{
    ZelUint32 mask = 0;
    if (ZelProcessorHasSse())
        mask |= ZEL_VIDEO_CPU_SSE;
    if (ZelProcessorHasSse2())
        mask |= ZEL_VIDEO_CPU_SSE2;
    if (ZelProcessorHasSsse3())
        mask |= ZEL_VIDEO_CPU_SSSE3;
    return mask;
}

void ZelVideoCpuDispatchWithFeatures(ZelUint32 mask)
{
    ZelVideoInstallPlain();
    if (mask & ZEL_VIDEO_CPU_SSE)
        ZelVideoInstallSse();
    if (mask & ZEL_VIDEO_CPU_SSE2)
        ZelVideoInstallSse2();
    if (mask & ZEL_VIDEO_CPU_SSSE3)
        ZelVideoInstallSsse3();
}

void ZelVideoCpuDispatch(void)
{
    ZelVideoCpuDispatchWithFeatures(ZelVideoCpuGetFeatures());
}
