/*
 * Fills the global kernel table through which picture averaging and residual clearing are called,
 * and ties that to the decoder module's reference-counted start-up. The table is usable from
 * static initialisation with the plain forms; the start-up step then reads the processor's
 * features and may swap in the SSE2 forms. Both averaging entries share one walk over the planes
 * and differ just in the routine they pass to it. Installing writes the table without a lock, so
 * it belongs before any thread calls through it.
 */
#include "ZelH264DecoderKernels.h"

#include <emmintrin.h>
#include <string.h>

#include "ZelH264CodecCommon.h"
#include "ZelH264DecoderConfig.h"
#include "ZelH264FrameInterpolation.h"
#include "ZelInitTable.h"
#include "ZelUtils.h"
#include "ZelVideoKernels.h"

ZelH264DecoderKernels g_ZelH264DecoderKernels = {ZelH264AveragePictures_c, ZelH264ClearResidualBlocks_c};

namespace {

ZelInt32 s_decoderRefCount = 0;

// The codec's common module comes first because the decoder's step builds on it. The decoder's
// step has no counterpart for shutdown: it leaves nothing here to free, and the table keeps its
// installed entries.
const ZelInitTablePair s_decoderInitTable[] = {
    {ZelH264CodecCommonInitialize, ZelH264CodecCommonUninitialize},
    {ZelH264DecoderInitializeInternal, nullptr},
};

// The three planes of a picture through one plane routine; chroma is half
// the luma size in each direction.
void AveragePlanes(const ZelYuv420Image *first, const ZelYuv420Image *second, ZelYuv420Image *out,
                   void (*plane)(const ZelUint8 *, ZelInt32, const ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32,
                                 ZelUint32, ZelUint32))
{
    // The size comes from out alone, so both inputs must hold at least that many samples. Clearing
    // the low bit keeps chroma at exactly half of luma: an out 101 wide gives 100 luma and 50
    // chroma samples per row, and its last luma column is left unwritten.
    const ZelUint32 width = ZelYuv420ImageGetWidth(out) & ~1u, height = ZelYuv420ImageGetHeight(out) & ~1u;
    plane(ZelYuv420ImageGetY(first), ZelYuv420ImageGetYPitch(first), ZelYuv420ImageGetY(second),
          ZelYuv420ImageGetYPitch(second), ZelYuv420ImageGetY(out), ZelYuv420ImageGetYPitch(out), width, height);
    plane(ZelYuv420ImageGetU(first), ZelYuv420ImageGetUPitch(first), ZelYuv420ImageGetU(second),
          ZelYuv420ImageGetUPitch(second), ZelYuv420ImageGetU(out), ZelYuv420ImageGetUPitch(out), width / 2,
          height / 2);
    plane(ZelYuv420ImageGetV(first), ZelYuv420ImageGetVPitch(first), ZelYuv420ImageGetV(second),
          ZelYuv420ImageGetVPitch(second), ZelYuv420ImageGetV(out), ZelYuv420ImageGetVPitch(out), width / 2,
          height / 2);
}

}  // namespace

void ZelH264AveragePictures_c(const ZelYuv420Image *first, const ZelYuv420Image *second, ZelYuv420Image *out)
{
    AveragePlanes(first, second, out, ZelH264AverageImages_c);
}

void ZelH264AveragePictures_sse2(const ZelYuv420Image *first, const ZelYuv420Image *second, ZelYuv420Image *out)
{
    AveragePlanes(first, second, out, ZelH264AverageImages);
}

void ZelH264ClearResidualBlocks_c(ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr, ZelInt32 lumaPitch,
                                  ZelInt32 chromaPitch)
{
    // Rows are cleared one by one because the pitch may exceed the block's width; values between
    // the rows belong to neighbouring macroblocks and must survive.
    for (int y = 0; y < 16; y++)
        memset(luma + (ptrdiff_t)y * lumaPitch, 0, 16 * sizeof(ZelInt16));
    for (int y = 0; y < 8; y++)
    {
        memset(cb + (ptrdiff_t)y * chromaPitch, 0, 8 * sizeof(ZelInt16));
        memset(cr + (ptrdiff_t)y * chromaPitch, 0, 8 * sizeof(ZelInt16));
    }
}

void ZelH264ClearResidualBlocks(ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr, ZelInt32 lumaPitch,
                                     ZelInt32 chromaPitch)
{
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 16; y++)
    {
        __m128i *row = (__m128i *)(luma + (ptrdiff_t)y * lumaPitch);
        // These stores fault on an address that is not 16-byte aligned. A pitch that is a multiple
        // of 8 values moves each row by a multiple of 16 bytes, so an aligned first row keeps the
        // rest aligned. Each store clears 8 values, hence two per luma row and one per chroma row.
        _mm_store_si128(row, zero);
        _mm_store_si128(row + 1, zero);
    }
    for (int y = 0; y < 8; y++)
    {
        _mm_store_si128((__m128i *)(cb + (ptrdiff_t)y * chromaPitch), zero);
        _mm_store_si128((__m128i *)(cr + (ptrdiff_t)y * chromaPitch), zero);
    }
}

ZelBool ZelH264DecoderKernelsInstallWithFeatures(ZelUint32 mask)
{
    // Resetting first lets a mask without SSE2 undo an earlier install.
    g_ZelH264DecoderKernels.averagePictures = ZelH264AveragePictures_c;
    g_ZelH264DecoderKernels.clearMbCoefficients = ZelH264ClearResidualBlocks_c;
    if ((mask & ZEL_VIDEO_CPU_SSE2) == 0)
        return ZEL_FALSE;
    g_ZelH264DecoderKernels.averagePictures = ZelH264AveragePictures_sse2;
    g_ZelH264DecoderKernels.clearMbCoefficients = ZelH264ClearResidualBlocks;
    return ZEL_TRUE;
}

ZelBool ZelH264DecoderKernelsInstall(void)
{
    return ZelH264DecoderKernelsInstallWithFeatures(ZelVideoCpuGetFeatures());
}

ZelBool ZelH264DecoderInitializeInternal(void)
{
    ZelH264DecoderGetLogCategory();
    // The result is dropped on purpose: false means the plain forms are in use, which is no
    // start-up failure.
    ZelH264DecoderKernelsInstall();
    return ZEL_TRUE;
}

ZelBool ZelH264DecoderInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_decoderInitTable, ZEL_ARRAY_SIZE(s_decoderInitTable),
                                            &s_decoderRefCount);
}

void ZelH264DecoderUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_decoderInitTable, ZEL_ARRAY_SIZE(s_decoderInitTable), &s_decoderRefCount);
}
