/*
 * Builds, links and tears down what the encoder keeps for one layer, and fills the tables its
 * macroblock coding reads. Construction derives the macroblock counts first, then allocates, with
 * the layer links already set by the caller deciding which pictures exist. A failed step jumps to
 * the ordinary destructor, which works on a half-built layer because the owned pointers were
 * nulled before the first allocation. Source picture, pyramid and search state are created by
 * separate calls after construction, each replacing what an earlier call made, and are released by
 * the same destructor.
 */
#include "ZelH264EncLayer.h"

#include <string.h>

#include "ZelH264HierarchicalSearch.h"

namespace {

// The memory comes back zeroed, or null on failure. The element count has to be kept, since
// FreeArray hands the same byte size back to the allocator.
template <typename T>
T *AllocateArray(ZelAllocator *allocator, ZelUint32 count)
{
    T *array = (T *)ZelAllocatorAllocate(allocator, count * (ZelUint32)sizeof(T));
    if (array != nullptr)
        memset(array, 0, count * sizeof(T));
    return array;
}

// Takes the pointer by reference and nulls it, so freeing twice or freeing an array that was never
// allocated does nothing. The count must equal the one given to AllocateArray.
template <typename T>
void FreeArray(ZelAllocator *allocator, T *&array, ZelUint32 count)
{
    if (array != nullptr)
        ZelAllocatorDeallocate(allocator, array, count * (ZelUint32)sizeof(T));
    array = nullptr;
}

ZelH264Picture *NewPicture(ZelAllocator *allocator, ZelUint32 width, ZelUint32 height, bool padded)
{
    ZelH264Picture *picture = (ZelH264Picture *)ZelAllocatorAllocate(allocator, sizeof(ZelH264Picture));
    if (picture == nullptr)
        return nullptr;
    if (ZelH264PictureConstruct(picture, width, height, ZEL_FALSE, padded ? ZEL_TRUE : ZEL_FALSE, allocator) ==
        nullptr)
    {
        // A picture that failed to construct is not destructed; just the record allocated above
        // goes back.
        ZelAllocatorDeallocate(allocator, picture, sizeof(ZelH264Picture));
        return nullptr;
    }
    return picture;
}

ZelH264Picture *NewWidePicture(ZelAllocator *allocator, ZelUint32 width, ZelUint32 height)
{
    ZelH264Picture *picture = (ZelH264Picture *)ZelAllocatorAllocate(allocator, sizeof(ZelH264Picture));
    if (picture == nullptr)
        return nullptr;
    if (ZelH264PictureConstructWide(picture, width, height, ZEL_FALSE, allocator) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, picture, sizeof(ZelH264Picture));
        return nullptr;
    }
    return picture;
}

void FreePicture(ZelAllocator *allocator, ZelH264Picture *&picture)
{
    if (picture == nullptr)
        return;
    ZelH264PictureDestruct(picture);
    ZelAllocatorDeallocate(allocator, picture, sizeof(ZelH264Picture));
    picture = nullptr;
}

// False just for the lowest layer of several: a single layer, a middle layer and the top layer all
// get workA. It looks at the links as they stand during construction, so a later
// ZelH264EncLayerLink changes nothing here.
bool HasWorkA(const ZelH264EncLayer *layer)
{
    return layer->lowerLayer != nullptr || layer->upperLayer == nullptr;
}

bool HasWorkB(const ZelH264EncLayer *layer)
{
    return layer->upperLayer == nullptr;
}

// One range table: column (or row) b of a picture `size` samples across,
// in units of 1/scale sample.
void FillRanges(ZelH264Range *ranges, ZelUint32 size, ZelInt32 scale, ZelInt32 below, ZelInt32 above)
{
    for (ZelUint32 b = 0; b < size / 16; b++)
    {
        ZelInt32 start = 16 * (ZelInt32)b * scale;
        // The limits are displacements from the macroblock's own position, so they shift by one
        // macroblock per entry. For size 64, scale 4, margins 72 and 8, entry 1 has start 64 and
        // gets -136 to 200, that is -34 to +50 samples: the block at 16 may move to between -18
        // and 66.
        ranges[b].minimum = (ZelInt16)(-start - below);
        // Both limits are narrowed to 16 bits, which bounds the picture size: at scale 4 with a
        // margin of 8, size 8176 gives 32712 and still fits, while 8192 would give 32776.
        ranges[b].maximum = (ZelInt16)((ZelInt32)size * scale - start + above);
    }
}

// Walks the macroblocks in raster order with running offsets. The flag selects which pair of
// record fields is written, so the source and the padded pictures can have different pitches
// without disturbing each other's offsets.
void FillOffsets(ZelUint32 width, ZelUint32 height, ZelH264MbRecord *macroblocks, ZelInt32 lumaPitch,
                 ZelInt32 chromaPitch, bool source)
{
    ZelInt32 luma = 0, chroma = 0;
    ZelH264MbRecord *mb = macroblocks;
    for (ZelUint32 row = 0; row < height / 16; row++)
    {
        for (ZelUint32 column = 0; column < width / 16; column++, mb++)
        {
            (source ? mb->sourceLumaOffset : mb->lumaOffset) = luma;
            (source ? mb->sourceChromaOffset : mb->chromaOffset) = chroma;
            luma += 16;
            chroma += 8;
        }
        // The row has already advanced by width, so this moves to the start of the next macroblock
        // row. With width 64 and pitch 128, luma stands at 64, gains 2048 - 64 and becomes 2048,
        // which is 16 lines down. This holds only for widths that are multiples of 16.
        luma += 16 * lumaPitch - (ZelInt32)width;
        chroma += 8 * chromaPitch - (ZelInt32)width / 2;
    }
}

}  // namespace

void ZelH264EncInitMvRanges(ZelUint32 width, ZelUint32 height, ZelH264Range *columns, ZelH264Range *rows)
{
    // In quarter samples: a vector inside keeps the 16x16 block within 18
    // samples of the picture.
    FillRanges(columns, width, 4, 72, 8);
    FillRanges(rows, height, 4, 72, 8);
}

// Here the margin is 8 whole samples on both sides. For width 64, column 1 gets -24 to 56, so the
// block's left edge stays between -8 and 72.
void ZelH264EncInitSearchRanges(ZelUint32 width, ZelUint32 height, ZelH264Range *columns, ZelH264Range *rows)
{
    FillRanges(columns, width, 1, 8, 8);
    FillRanges(rows, height, 1, 8, 8);
}

void ZelH264EncInitAvailability(ZelUint32 widthInMbs, ZelUint32 heightInMbs, ZelUint8 *map)
{
    const ZelUint32 count = widthInMbs * heightInMbs;
    // An empty picture has no entry 0 to edit, and heightInMbs - 1 or widthInMbs - 1 would wrap
    // around below.
    if (count == 0)
        return;
    // Every macroblock starts with all six neighbours, and the picture edges then remove theirs. A
    // 3x2 picture ends as 0x30, 0x38, 0x28 in the first row and 0x16, 0x1F, 0x0D in the second.
    memset(map, 0x3F, count);
    for (ZelUint32 c = 0; c < widthInMbs; c++)
    {
        map[c] &= (ZelUint8)~0x07u;
        map[(heightInMbs - 1) * widthInMbs + c] &= (ZelUint8)~0x20u;
    }
    // The top row has already lost its three upper neighbours, so its corners lose just left and
    // right. Later rows also drop the upper-left or upper-right bit, hence the wider masks 0x09
    // and 0x12. In a picture one macroblock wide both masks hit the same entry.
    map[0] &= (ZelUint8)~0x08u;
    map[widthInMbs - 1] &= (ZelUint8)~0x10u;
    for (ZelUint32 r = 1; r < heightInMbs; r++)
    {
        map[r * widthInMbs] &= (ZelUint8)~0x09u;
        map[r * widthInMbs + widthInMbs - 1] &= (ZelUint8)~0x12u;
    }
}

void ZelH264EncInitPaddedOffsets(ZelUint32 width, ZelUint32 height, ZelH264MbRecord *macroblocks,
                                 ZelInt32 lumaPitch, ZelInt32 chromaPitch)
{
    FillOffsets(width, height, macroblocks, lumaPitch, chromaPitch, false);
}

void ZelH264EncInitSourceOffsets(ZelUint32 width, ZelUint32 height, ZelH264MbRecord *macroblocks,
                                 ZelInt32 lumaPitch, ZelInt32 chromaPitch)
{
    FillOffsets(width, height, macroblocks, lumaPitch, chromaPitch, true);
}

// Searches upwards for a period that shares no factor with mbCount. For 1620 macroblocks and
// period 8, the remainder 4 shares a factor with 8, then 9 and 10 divide 1620, and 11 leaves 3 and
// is returned.
ZelUint32 ZelH264RefreshPeriodCoprime(ZelUint32 mbCount, ZelUint32 period)
{
    if (period == 0)
        return 0;
    for (ZelUint32 m = period; m < 617; m++)
    {
        ZelUint32 r = mbCount % m;
        // Neighbouring integers share no factor, so these remainders need no further test. The
        // check has to precede the one for zero: for m = 1 the remainder 0 equals m - 1, and
        // period 1 is accepted here.
        if (r == 1 || r == m - 1)
            return m;
        if (r == 0)
            continue;
        // r and m coprime: no j in 2..m-1 makes j*r a multiple of m.
        ZelUint32 a = m, b = r;
        // Euclid's algorithm; a ends as the greatest common divisor of m and r.
        while (b != 0)
        {
            ZelUint32 t = a % b;
            a = b;
            b = t;
        }
        if (a == 1)
            return m;
    }
    // Reached when no candidate below 617 fits, and at once for a requested period of 617 or more,
    // so the result can be smaller than the request.
    return 617;
}

// In modes 3 and 4 the slot follows from how often the code divides by two. Codes 0 to 7 give
// slots 0, 3, 2, 3, 1, 3, 2, 3. In other modes every nonzero code gives slot 2.
ZelUint8 ZelH264TemporalSlotFromStructure(ZelUint32 temporalMode, ZelInt32 structureCode)
{
    if (structureCode == 0)
        return 0;
    if (temporalMode != 3 && temporalMode != 4)
        return 2;
    if (structureCode & 1)
        return 3;
    return structureCode % 4 == 0 ? 1 : 2;
}

void ZelH264EncLayerSetTemporalSlot(ZelH264EncLayer *layer)
{
    // Without a reconstruction picture there is no structure code to read, and the previous
    // temporalId stays.
    if (layer->reconstruction == nullptr)
        return;
    layer->nalHeader.temporalId =
        ZelH264TemporalSlotFromStructure(layer->temporalMode, layer->reconstruction->structureCode);
}

// Releases nothing, so calling it on a layer that still owns memory loses that memory. The
// embedded source with its ownership value, the layer links, the sizes and the allocator are left
// alone.
void ZelH264EncLayerClear(ZelH264EncLayer *layer)
{
    layer->sourcePicture = nullptr;
    layer->reconstruction = nullptr;
    layer->workA = layer->workB = layer->residual = layer->texture = layer->levels = nullptr;
    layer->dpb = nullptr;
    layer->macroblocks = nullptr;
    layer->analysis = nullptr;
    layer->availability = layer->mbMap1 = layer->mbMap2 = nullptr;
    layer->boundaryFlags = layer->refreshMap = nullptr;
    layer->mvColumnRange = layer->mvRowRange = nullptr;
    layer->searchColumnRange = layer->searchRowRange = nullptr;
    layer->pyramid = nullptr;
    layer->hmeLevels = nullptr;
}

ZelH264EncLayer *ZelH264EncLayerConstruct(ZelH264EncLayer *layer, ZelUint32 maxFrameNum, ZelAllocator *allocator)
{
    memset(layer->state, 0, sizeof layer->state);
    layer->lowest = layer->lowerLayer == nullptr ? 1 : 0;
    layer->counters[0] = layer->counters[1] = 0;
    layer->flag = 1;
    // Set before anything can fail: the destructor destructs the embedded source only when it is
    // marked as owned.
    layer->sourceOwnership = ZEL_H264_SOURCE_INPUT;
    layer->allocator = allocator;
    layer->maxFrameNum = maxFrameNum;
    layer->refreshPeriod = layer->refreshPosition = layer->refreshCount = layer->refreshPhase = 0;
    memset(&layer->source, 0, sizeof layer->source);
    // Must come before the first allocation, because the failure path frees whatever pointer is
    // not null.
    ZelH264EncLayerClear(layer);
    layer->widthInMbs = (ZelUint16)(layer->width / 16);
    layer->heightInMbs = (ZelUint16)(layer->height / 16);
    // The cast makes the product unsigned; two 16-bit operands would otherwise be multiplied as
    // signed int.
    layer->mbCount = (ZelUint32)layer->widthInMbs * layer->heightInMbs;
    const ZelUint32 w = layer->width, h = layer->height, n = layer->mbCount;

    if (HasWorkA(layer) && (layer->workA = NewPicture(allocator, w, h, false)) == nullptr)
        goto fail;
    if (HasWorkB(layer) && (layer->workB = NewPicture(allocator, w, h, false)) == nullptr)
        goto fail;
    // The levels picture stays null here; ZelH264EncLayerLink is what allocates it.
    if (layer->upperLayer != nullptr)
    {
        if ((layer->residual = NewWidePicture(allocator, w, h)) == nullptr)
            goto fail;
        if ((layer->texture = NewPicture(allocator, w, h, true)) == nullptr)
            goto fail;
    }
    layer->macroblocks = AllocateArray<ZelH264MbRecord>(allocator, n);
    layer->analysis = AllocateArray<ZelH264EncMbInfo>(allocator, n);
    layer->availability = AllocateArray<ZelUint8>(allocator, n);
    layer->mbMap1 = AllocateArray<ZelUint8>(allocator, n);
    layer->mbMap2 = AllocateArray<ZelUint8>(allocator, n);
    if (layer->macroblocks == nullptr || layer->analysis == nullptr || layer->availability == nullptr ||
        layer->mbMap1 == nullptr || layer->mbMap2 == nullptr)
        goto fail;
    ZelH264MbRecordsInit(layer->macroblocks, n);
    ZelH264EncInitAvailability(layer->widthInMbs, layer->heightInMbs, layer->availability);

    layer->dpb = AllocateArray<ZelH264Dpb>(allocator, 1);
    if (layer->dpb == nullptr)
        goto fail;
    layer->dpb->mode = layer->temporalMode;
    layer->dpb->maxFrameNum = maxFrameNum;
    if (ZelH264DpbConstruct(layer->dpb, layer->numRefFrames, w, h, ZEL_TRUE, allocator) == nullptr)
    {
        // The record is released and nulled here so that the destructor does not run
        // ZelH264DpbDestruct on a buffer whose construction failed.
        ZelAllocatorDeallocate(allocator, layer->dpb, sizeof(ZelH264Dpb));
        layer->dpb = nullptr;
        goto fail;
    }
    // The offsets into the padded pictures follow the reference pictures'
    // own pitches, so that one offset addresses a macroblock in all of them.
    ZelH264EncInitPaddedOffsets(w, h, layer->macroblocks, layer->dpb->pictures[0]->lumaPitch,
                                layer->dpb->pictures[0]->chromaPitch);
    // A failure here leaves dpb set, since the buffer itself is complete, and the destructor then
    // frees the scaled pictures and the buffer together.
    if (layer->lowerLayer == nullptr && layer->me.hme.numLayers > 0 &&
        ZelH264DpbAddScaledPictures(layer->dpb, layer->me.hme.numLayers, allocator) != ZEL_H264_OK)
        goto fail;

    layer->mvColumnRange = AllocateArray<ZelH264Range>(allocator, layer->widthInMbs);
    layer->mvRowRange = AllocateArray<ZelH264Range>(allocator, layer->heightInMbs);
    layer->searchColumnRange = AllocateArray<ZelH264Range>(allocator, layer->widthInMbs);
    layer->searchRowRange = AllocateArray<ZelH264Range>(allocator, layer->heightInMbs);
    if (layer->mvColumnRange == nullptr || layer->mvRowRange == nullptr || layer->searchColumnRange == nullptr ||
        layer->searchRowRange == nullptr)
        goto fail;
    ZelH264EncInitMvRanges(w, h, layer->mvColumnRange, layer->mvRowRange);
    ZelH264EncInitSearchRanges(w, h, layer->searchColumnRange, layer->searchRowRange);

    layer->boundaryFlags = AllocateArray<ZelUint8>(allocator, n);
    if (layer->boundaryFlags == nullptr)
        goto fail;
    if (layer->lowerLayer == nullptr && (layer->refreshMap = AllocateArray<ZelUint8>(allocator, n)) == nullptr)
        goto fail;
    return layer;

fail:
    ZelH264EncLayerDestruct(layer);
    return nullptr;
}

ZelBool ZelH264EncLayerLink(ZelH264EncLayer *lower, ZelH264EncLayer *upper)
{
    // Pictures the lower layer already has are reused. New ones come from its own allocator and
    // belong to it, so its destructor frees them. The links change only after the last allocation,
    // and a failure on the levels picture keeps residual and texture for a later attempt.
    if (lower->residual == nullptr &&
        (lower->residual = NewWidePicture(lower->allocator, lower->width, lower->height)) == nullptr)
        return ZEL_FALSE;
    if (lower->texture == nullptr &&
        (lower->texture = NewPicture(lower->allocator, lower->width, lower->height, true)) == nullptr)
    {
        FreePicture(lower->allocator, lower->residual);
        return ZEL_FALSE;
    }
    // A layer of the same size refines this one's levels.
    if (lower->width == upper->width && lower->height == upper->height && lower->levels == nullptr &&
        (lower->levels = NewWidePicture(lower->allocator, lower->width, lower->height)) == nullptr)
        return ZEL_FALSE;
    lower->upperLayer = upper;
    upper->lowerLayer = lower;
    // A layer constructed without a lower layer was marked as lowest, which no longer holds.
    upper->lowest = 0;
    return ZEL_TRUE;
}

// Array sizes are recomputed from mbCount, widthInMbs and heightInMbs, so these must not change
// after construction. Everything released is nulled, which makes a second call harmless, but
// neighbouring layers keep their links to this one.
ZelH264EncLayer *ZelH264EncLayerDestruct(ZelH264EncLayer *layer)
{
    if (layer == nullptr)
        return nullptr;
    ZelAllocator *allocator = layer->allocator;
    const ZelUint32 n = layer->mbCount;
    FreePicture(allocator, layer->workA);
    FreePicture(allocator, layer->workB);
    FreePicture(allocator, layer->residual);
    FreePicture(allocator, layer->texture);
    FreePicture(allocator, layer->levels);
    ZelH264EncLayerDestroySource(layer);
    ZelH264EncLayerDestroyPyramid(layer);
    ZelH264EncLayerDestroyHmeState(layer);
    FreeArray(allocator, layer->macroblocks, n);
    FreeArray(allocator, layer->analysis, n);
    FreeArray(allocator, layer->availability, n);
    FreeArray(allocator, layer->mbMap1, n);
    FreeArray(allocator, layer->mbMap2, n);
    if (layer->dpb != nullptr)
    {
        // The scaled pictures hang on the buffer and are released before it is destructed.
        ZelH264DpbFreeScaledPictures(layer->dpb);
        ZelH264DpbDestruct(layer->dpb);
        FreeArray(allocator, layer->dpb, 1);
    }
    FreeArray(allocator, layer->mvColumnRange, layer->widthInMbs);
    FreeArray(allocator, layer->mvRowRange, layer->heightInMbs);
    FreeArray(allocator, layer->searchColumnRange, layer->widthInMbs);
    FreeArray(allocator, layer->searchRowRange, layer->heightInMbs);
    FreeArray(allocator, layer->boundaryFlags, n);
    FreeArray(allocator, layer->refreshMap, n);
    ZelH264EncLayerClear(layer);
    return layer;
}

ZelBool ZelH264EncLayerCreateSource(ZelH264EncLayer *layer)
{
    ZelH264EncLayerDestroySource(layer);
    if (ZelH264PictureConstruct(&layer->source, layer->width, layer->height, ZEL_FALSE, ZEL_FALSE,
                                layer->allocator) == nullptr)
        return ZEL_FALSE;
    // Ownership is recorded only after the picture exists, so a failed construction leaves nothing
    // to destruct.
    layer->sourceOwnership = ZEL_H264_SOURCE_OWNED;
    layer->sourcePicture = &layer->source;
    return ZEL_TRUE;
}

void ZelH264EncLayerDestroySource(ZelH264EncLayer *layer)
{
    // An input picture or one shared from the lower layer is not this layer's to destruct. In
    // those cases sourcePicture is kept and only the ownership value is reset.
    if (layer->sourceOwnership == ZEL_H264_SOURCE_OWNED)
    {
        ZelH264PictureDestruct(&layer->source);
        memset(&layer->source, 0, sizeof layer->source);
        if (layer->sourcePicture == &layer->source)
            layer->sourcePicture = nullptr;
    }
    layer->sourceOwnership = ZEL_H264_SOURCE_INPUT;
}

ZelBool ZelH264EncLayerCreatePyramid(ZelH264EncLayer *layer)
{
    ZelH264EncLayerDestroyPyramid(layer);
    layer->pyramid =
        ZelH264PyramidBuild(layer->me.hme.numLayers, layer->width / 2, layer->height / 2, layer->allocator);
    return layer->pyramid != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

void ZelH264EncLayerDestroyPyramid(ZelH264EncLayer *layer)
{
    // Called with null too, on the first creation and when a layer without a pyramid is
    // destructed, so ZelH264PyramidFree has to accept null.
    ZelH264PyramidFree(layer->pyramid, layer->allocator);
    layer->pyramid = nullptr;
}

ZelBool ZelH264EncLayerCreateHmeState(ZelH264EncLayer *layer)
{
    ZelH264EncLayerDestroyHmeState(layer);
    layer->hmeLevels = (ZelH264HmeLevel *)ZelAllocatorAllocate(layer->allocator, sizeof(ZelH264HmeLevel));
    if (layer->hmeLevels == nullptr)
        return ZEL_FALSE;
    // Zeroed, and given its allocator, before the build, because ZelH264HmeFreeLevels also runs on
    // this record when the build fails.
    memset(layer->hmeLevels, 0, sizeof(ZelH264HmeLevel));
    layer->hmeLevels->allocator = layer->allocator;
    const ZelH264EncHmeCfg &hme = layer->me.hme;
    // The grid has two blocks per macroblock in each direction: 1280x720 samples are 80x45
    // macroblocks and give 160x90 blocks.
    if (ZelH264HmeBuildLevels(layer->hmeLevels, 2u * layer->widthInMbs, 2u * layer->heightInMbs, hme.sparseLevelX,
                              hme.sparseLevelY, hme.bottomRangeX, hme.bottomRangeY, hme.numLayers) != ZEL_H264_OK)
    {
        ZelH264EncLayerDestroyHmeState(layer);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelH264EncLayerDestroyHmeState(ZelH264EncLayer *layer)
{
    if (layer->hmeLevels == nullptr)
        return;
    ZelH264HmeFreeLevels(layer->hmeLevels);
    ZelAllocatorDeallocate(layer->allocator, layer->hmeLevels, sizeof(ZelH264HmeLevel));
    layer->hmeLevels = nullptr;
}
