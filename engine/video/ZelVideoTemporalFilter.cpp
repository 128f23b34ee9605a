/*
 * Reduces noise by blending each picture with the previous filtered one, kept as a tightly packed
 * copy. Apply checks the image, blends whole macroblocks in place when a previous picture of the
 * same size exists, and then stores the result for the next call. A refused image or failed
 * allocation drops the stored picture, so filtering starts afresh with the next one.
 */
#include "ZelVideoTemporalFilter.h"

#include <string.h>

namespace {

// The encoder's preprocessing defaults.
constexpr ZelUint16 kLumaLevelThreshold = 256;
// A macroblock has 256 luma samples and 64 in each chroma block, so both level thresholds equal an
// average change of 1 per sample.
constexpr ZelUint16 kChromaLevelThreshold = 64;
// In a steady block a sample may differ by up to 10 and still be blended; in a changed block only
// by up to 2.
constexpr ZelUint8 kBlendThresholdSteady = 10;
constexpr ZelUint8 kBlendThresholdChanged = 2;

// May be called repeatedly. The size is cleared after the deallocation, which needs the size
// originally allocated.
void FreePrevious(ZelVideoTemporalFilter *f)
{
    if (f->previous != nullptr)
        ZelAllocatorDeallocate(f->allocator, f->previous, f->size);
    f->previous = nullptr;
    f->size = 0;
    f->width = 0;
    f->height = 0;
}

void CopyPlane(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 width,
               ZelUint32 height)
{
    // Rows are copied singly because the pitches can differ. The cast keeps the offset signed and
    // wide; a 32-bit product with the unsigned r would wrap.
    for (ZelUint32 r = 0; r < height; r++)
        memcpy(dst + (ptrdiff_t)dstPitch * r, src + (ptrdiff_t)srcPitch * r, width);
}

}  // namespace

ZelVideoTemporalFilter *ZelVideoTemporalFilterConstruct(ZelVideoTemporalFilter *filter, ZelAllocator *allocator)
{
    if (filter == nullptr || allocator == nullptr)
        return nullptr;
    // Leaves previous null, which Apply reads as having no earlier picture.
    memset(filter, 0, sizeof(*filter));
    filter->allocator = allocator;
    ZelTemporalNoiseParameters *p = &filter->parameters;
    p->lumaLevelThreshold = kLumaLevelThreshold;
    p->chromaLevelThreshold = kChromaLevelThreshold;
    p->lumaBlendThresholdSteady = kBlendThresholdSteady;
    p->chromaBlendThresholdSteady = kBlendThresholdSteady;
    p->lumaBlendThresholdChanged = kBlendThresholdChanged;
    p->chromaBlendThresholdChanged = kBlendThresholdChanged;
    return filter;
}

void ZelVideoTemporalFilterDestruct(ZelVideoTemporalFilter *filter)
{
    if (filter != nullptr)
        FreePrevious(filter);
}

void ZelVideoTemporalFilterReset(ZelVideoTemporalFilter *filter)
{
    FreePrevious(filter);
}

ZelBool ZelVideoTemporalFilterApply(ZelVideoTemporalFilter *f, ZelYuv420Image *image)
{
    const ZelUint32 width = ZelYuv420ImageGetWidth(image), height = ZelYuv420ImageGetHeight(image);
    const ZelUint32 cw = width / 2, ch = height / 2;
    // Computed in 64 bits so that a size too large for the allocator's 32-bit argument is noticed
    // before narrowing. For 640 x 480 it is 307200 + 2 x 76800 = 460800.
    const ZelUint64 bytes = (ZelUint64)width * height + 2ull * cw * ch;
    if (width == 0 || height == 0 || bytes > 0xFFFFFFFFull || !ZelYuv420ImageMakeExclusive(image))
    {
        FreePrevious(f);
        return ZEL_FALSE;
    }
    // Fetched after the planes are made exclusive, as that step may give them new memory.
    ZelUint8 *y = ZelYuv420ImageGetY(image), *u = ZelYuv420ImageGetU(image), *v = ZelYuv420ImageGetV(image);
    const ZelInt32 yPitch = ZelYuv420ImageGetYPitch(image), cPitch = ZelYuv420ImageGetUPitch(image);
    // The kernel takes one pitch for both chroma planes.
    if (ZelYuv420ImageGetVPitch(image) != cPitch)
    {
        FreePrevious(f);
        return ZEL_FALSE;
    }
    if (f->previous == nullptr || f->width != width || f->height != height)
    {
        FreePrevious(f);
        f->previous = (ZelUint8 *)ZelAllocatorAllocate(f->allocator, (ZelUint32)bytes);
        if (f->previous == nullptr)
            return ZEL_FALSE;
        f->size = (ZelUint32)bytes;
        f->width = width;
        f->height = height;
    }
    else
    {
        ZelUint8 *py = f->previous, *pu = py + (size_t)width * height, *pv = pu + (size_t)cw * ch;
        alignas(16) ZelUint8 scratch[16 * 16];
        // Width 40 gives blocks at 0 and 16; one at 32 would end at 48, so columns 32 to 39 stay
        // unfiltered.
        for (ZelUint32 my = 0; my + 16 <= height; my += 16)
            for (ZelUint32 mx = 0; mx + 16 <= width; mx += 16)
            {
                ZelUint8 *oy = y + (ptrdiff_t)yPitch * my + mx;
                ZelUint8 *ou = u + (ptrdiff_t)cPitch * (my / 2) + mx / 2;
                ZelUint8 *ov = v + (ptrdiff_t)cPitch * (my / 2) + mx / 2;
                ZelUint32 level = 0;
                ZelTemporalNoiseBlend(&f->parameters, oy, ou, ov, yPitch, cPitch, py + (size_t)width * my + mx,
                                      pu + (size_t)cw * (my / 2) + mx / 2, pv + (size_t)cw * (my / 2) + mx / 2,
                                      (ZelInt32)width, (ZelInt32)cw, oy, ou, ov, yPitch, cPitch, &level, 0, 255, 0, 0,
                                      scratch);
            }
    }
    // Runs for the first picture too. Storing the filtered samples rather than the input lets the
    // smoothing build up over successive pictures.
    ZelUint8 *py = f->previous, *pu = py + (size_t)width * height, *pv = pu + (size_t)cw * ch;
    CopyPlane(y, yPitch, py, (ZelInt32)width, width, height);
    CopyPlane(u, cPitch, pu, (ZelInt32)cw, cw, ch);
    CopyPlane(v, cPitch, pv, (ZelInt32)cw, cw, ch);
    return ZEL_TRUE;
}
