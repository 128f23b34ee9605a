/*
 * Compares the luma of each incoming picture, in 16x16 blocks, with the previous picture as it
 * stood after filtering, and smooths vertically, in place, the blocks that changed enough. Two
 * held images take turns: one is the reference, the other receives the finished picture and
 * becomes the reference for the next call. Construction must come first. The first picture, or one
 * of a new size, passes through unfiltered and only seeds both held images.
 */
#include "ZelCaptureLineFilter.h"

#include <string.h>

#include "ZelBlockKernels.h"
#include "ZelFilterKernels.h"
#include "ZelPlaneKernels.h"

// The signed casts let y be -1, which reaches the row above a block. The step is in bytes only
// when p is a byte pointer.
#define ZEL_ROW(p, pitch, y) ((p) + (ptrdiff_t)(pitch) * (ptrdiff_t)(y))

namespace
{

bool SameSize(const ZelYuv420Image *a, const ZelYuv420Image *b)
{
    return ZelYuv420ImageGetWidth(a) == ZelYuv420ImageGetWidth(b) &&
           ZelYuv420ImageGetHeight(a) == ZelYuv420ImageGetHeight(b);
}

// Rewrites one moved block row by row; each row is computed from the plane
// as it stands (the row above already rewritten) and copied back before the
// next.
void RewriteBlock(ZelCaptureLineFilter *f, ZelUint8 *block, ZelInt32 pitch, bool firstBlockRow, bool lastBlockRow)
{
    for (int l = 0; l < 16; l++)
    {
        const ZelUint8 *row = ZEL_ROW(block, pitch, l);
        const ZelUint8 *above = ZEL_ROW(block, pitch, l - 1);
        const ZelUint8 *below = ZEL_ROW(block, pitch, l + 1);
        ZelUint8 *out = f->scratch + 16 * l;
        for (int x = 0; x < 16; x++)
        {
            // The plane's first row has nothing above it and takes the row below; the last block
            // row's final row stays as it is. Other even rows drop their own pixels: 100 above and
            // 101 below give 101. Odd rows keep a weight of 6/8: 100, 20, 100 gives 324 >> 3 = 40.
            if (l == 0 && firstBlockRow)
                out[x] = below[x];
            else if (l == 15 && lastBlockRow)
                out[x] = row[x];
            else if ((l & 1) == 0)
                out[x] = (ZelUint8)((above[x] + below[x] + 1) >> 1);
            else
                out[x] = (ZelUint8)((above[x] + 6 * row[x] + below[x] + 4) >> 3);
        }
        memcpy(ZEL_ROW(block, pitch, l), out, 16);
    }
}

void FilterLuma(ZelCaptureLineFilter *f, ZelUint8 *current, ZelInt32 pitch, const ZelUint8 *previous,
                ZelInt32 previousPitch, ZelUint32 width, ZelUint32 height)
{
    // Division rounds down, so rows and columns beyond the last whole block are neither compared
    // nor rewritten.
    ZelUint32 blockRows = height / 16, blockColumns = width / 16;
    for (ZelUint32 by = 0; by < blockRows; by++)
    {
        for (ZelUint32 bx = 0; bx < blockColumns; bx++)
        {
            ZelUint8 *c = ZEL_ROW(current, pitch, 16 * by) + 16 * bx;
            const ZelUint8 *p = ZEL_ROW(previous, previousPitch, 16 * by) + 16 * bx;
            ZelUint32 level = ZelBlockLevelDifference(c, pitch, p, previousPitch, 16, 16);
            // A block whose level moved little needs larger pixel differences to count as changed;
            // past the limit, the lower threshold applies.
            int threshold = level <= f->levelThreshold ? f->changeThresholdSteady : f->changeThresholdChanged;
            ZelUint32 count = 0, sum = 0;
            for (int r = 0; r < 16; r++)
            {
                const ZelUint8 *rc = ZEL_ROW(c, pitch, r), *rp = ZEL_ROW(p, previousPitch, r);
                for (int x = 0; x < 16; x++)
                {
                    int d = rc[x] > rp[x] ? rc[x] - rp[x] : rp[x] - rc[x];
                    sum += (ZelUint32)d;
                    if (d > threshold)
                        count++;
                }
            }
            // Either limit is enough to trigger a rewrite. With a threshold of 10 and a limit of
            // 4, five pixels off by 11 do it; 256 pixels off by 5 count none but sum to 1280,
            // above 1024.
            if (count <= f->changeLimit && sum <= f->differenceSumLimit)
                continue;
            RewriteBlock(f, c, pitch, by == 0, by == blockRows - 1);
        }
    }
}

}  // namespace

ZelCaptureLineFilter *ZelCaptureLineFilterConstruct(ZelCaptureLineFilter *filter, ZelAllocator *allocator)
{
    // A negative index means no picture is held, so the next Process call starts over.
    filter->current = -1;
    if (ZelYuv420ImageConstructDefault(&filter->images[0], allocator) == nullptr)
        return nullptr;
    if (ZelYuv420ImageConstructDefault(&filter->images[1], allocator) == nullptr)
    {
        // A failed construction leaves nothing for the caller to destruct.
        ZelYuv420ImageDestruct(&filter->images[0]);
        return nullptr;
    }
    filter->changeLimit = 4;
    filter->levelThreshold = 256;
    filter->changeThresholdSteady = 10;
    filter->changeThresholdChanged = 2;
    filter->differenceSumLimit = 1024;
    memset(filter->scratch, 0, sizeof(filter->scratch));
    return filter;
}

void ZelCaptureLineFilterDestruct(ZelCaptureLineFilter *filter)
{
    ZelYuv420ImageDestruct(&filter->images[0]);
    ZelYuv420ImageDestruct(&filter->images[1]);
    filter->current = -1;
}

ZelBool ZelCaptureLineFilterProcess(ZelCaptureLineFilter *filter, ZelYuv420Image *image)
{
    if (filter->current < 0 || !SameSize(&filter->images[filter->current], image))
    {
        // Start over from this picture. The held pictures become private
        // copies; when memory for them is lacking the filter keeps its
        // state (a held picture that shared the caller's planes would be
        // overwritten by the next call's filtering).
        ZelYuv420Image first, second;
        ZelYuv420ImageConstructCopy(&first, image);
        ZelYuv420ImageConstructCopy(&second, image);
        bool ok = ZelYuv420ImageMakeExclusive(&first) && ZelYuv420ImageMakeWritable(&second);
        if (ok)
        {
            ZelYuv420ImageAssign(&filter->images[0], &first);
            ZelYuv420ImageAssign(&filter->images[1], &second);
            filter->current = 0;
        }
        ZelYuv420ImageDestruct(&first);
        ZelYuv420ImageDestruct(&second);
        return ok ? ZEL_TRUE : ZEL_FALSE;
    }
    ZelYuv420Image *previous = &filter->images[filter->current];
    ZelYuv420Image *next = &filter->images[filter->current ^ 1];
    // Done before the caller's luma is touched, so a failure here leaves both the picture and the
    // filter's index unchanged.
    if (!ZelYuv420ImageIsExclusive(next) && !ZelYuv420ImageMakeWritable(next))
        return ZEL_FALSE;
    ZelInt32 pitch = ZelYuv420ImageGetYPitch(image);
    // The held picture is read with its own pitch: a caller's image may be a
    // window of a wider plane.
    FilterLuma(filter, ZelYuv420ImageGetY(image), pitch, ZelYuv420ImageGetY(previous), ZelYuv420ImageGetYPitch(previous),
               ZelYuv420ImageGetWidth(image), ZelYuv420ImageGetHeight(image));
    // From here the index names next, which the copies below fill with the filtered luma and the
    // unaltered chroma.
    filter->current ^= 1;
    ZelUint32 width = ZelYuv420ImageGetWidth(image), height = ZelYuv420ImageGetHeight(image);
    ZelPlaneCopy(ZelYuv420ImageGetY(image), pitch, ZelYuv420ImageGetY(next), ZelYuv420ImageGetYPitch(next), width,
                 height);
    ZelPlaneCopy(ZelYuv420ImageGetU(image), ZelYuv420ImageGetUPitch(image), ZelYuv420ImageGetU(next),
                 ZelYuv420ImageGetUPitch(next), width / 2, height / 2);
    ZelPlaneCopy(ZelYuv420ImageGetV(image), ZelYuv420ImageGetVPitch(image), ZelYuv420ImageGetV(next),
                 ZelYuv420ImageGetVPitch(next), width / 2, height / 2);
    return ZEL_TRUE;
}
