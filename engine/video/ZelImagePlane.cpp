/*
 * Manages the reference-counted sample blocks behind image views. Views can point at one record,
 * whose atomic count decides when record and block are freed. Constructors start a record at count
 * 1, copies and assignments adjust the count, and Unshare swaps a shared record for a private one
 * before a holder writes. Width, height and pitch live in the shared record, while the start of
 * the window lives in the view.
 */
#include "ZelImagePlane.h"

#include <string.h>

namespace
{

// The zeroed record is already valid for FreeRecord, so a caller whose block allocation fails can
// hand it straight back. dataAllocator points into the record itself, so a record must not be
// duplicated byte for byte.
ZelImagePlane *NewRecord(ZelAllocator *allocator)
{
    ZelImagePlane *plane = (ZelImagePlane *)ZelAllocatorAllocate(allocator, (ZelUint32)sizeof(ZelImagePlane));
    if (plane == nullptr)
        return nullptr;
    memset(plane, 0, sizeof *plane);
    plane->refCount = 1;
    plane->allocator = allocator;
    ZelAlignedAllocatorConstruct(&plane->aligned, 16, allocator);
    plane->dataAllocator = &plane->aligned.allocator;
    plane->bitsPerSample = 8;
    return plane;
}

// The block goes first because its allocator is embedded in the record.
void FreeRecord(ZelImagePlane *plane)
{
    if (plane->ownsData && plane->data != nullptr)
        ZelAllocatorDeallocate(plane->dataAllocator, plane->data, plane->size);
    ZelAlignedAllocatorDestruct(&plane->aligned);
    ZelAllocatorDeallocate(plane->allocator, plane, (ZelUint32)sizeof(ZelImagePlane));
}

// Relaxed order is enough: the caller already reaches the record through a counted view, so it
// cannot vanish during the increment.
void Retain(ZelImagePlane *plane)
{
    __atomic_add_fetch(&plane->refCount, 1, __ATOMIC_RELAXED);
}

// Acquire-release order makes the other holders' writes visible to the last one before it frees
// the record.
void Release(ZelImagePlane *plane)
{
    if (plane != nullptr && __atomic_sub_fetch(&plane->refCount, 1, __ATOMIC_ACQ_REL) == 0)
        FreeRecord(plane);
}

// Rounds n up to a multiple of alignment in the unsigned arithmetic the
// sizing rule is written in, so 0 stays 0.
ZelUint64 RoundUp(ZelUint32 n, ZelUint32 alignment)
{
    if (alignment == 0)
        return n;
    // With alignment 16, 17 gives 17 + (16 - 0 - 1) = 32 and 16 gives 16 + (16 - 15 - 1) = 16.
    return (ZelUint64)n + (alignment - ((n - 1u) % alignment) - 1u);
}

// A count of 1 returns at once without allocating. Otherwise the view moves to a new block, so
// sample pointers fetched earlier no longer belong to it.
ZelBool Unshare(ZelImagePlaneRef *view, bool copyPixels)
{
    ZelImagePlane *old = view->plane;
    if (old == nullptr)
        return ZEL_FALSE;
    if (__atomic_load_n(&old->refCount, __ATOMIC_ACQUIRE) == 1)
        return ZEL_TRUE;
    ZelImagePlane *plane = NewRecord(old->allocator);
    if (plane == nullptr)
        return ZEL_FALSE;
    if (old->data != nullptr)
    {
        plane->data = (ZelUint8 *)ZelAllocatorAllocate(plane->dataAllocator, old->size);
        if (plane->data == nullptr)
        {
            FreeRecord(plane);
            return ZEL_FALSE;
        }
        if (copyPixels)
            memcpy(plane->data, old->data, old->size);
    }
    plane->pitch = old->pitch;
    plane->size = old->size;
    plane->width = old->width;
    plane->height = old->height;
    plane->border = old->border;
    plane->bitsPerSample = old->bitsPerSample;
    plane->ownsData = 1;
    // The view keeps its window: a cropped view made exclusive still shows
    // the samples it showed before.
    ZelUint8 *first = nullptr;
    // Both operands are addresses in the old block, so this must run before Release, which may
    // free it. The pitch is unchanged, so the same byte offset finds the same sample.
    if (view->first != nullptr && old->data != nullptr)
        first = plane->data + (view->first - old->data);
    Release(old);
    view->plane = plane;
    view->first = first;
    return ZEL_TRUE;
}

}  // namespace

// Width 20, height 10, border 4 and alignment 16 give a pitch of 32 + 8 = 40, 16 + 8 = 24 rows and
// 960 bytes. The view is overwritten without a release, so it must not hold a record.
ZelImagePlaneRef *ZelImagePlaneConstruct(ZelImagePlaneRef *view, ZelUint32 width, ZelUint32 height,
                                         ZelInt32 bitsPerSample, ZelInt32 border, ZelUint32 alignment,
                                         ZelAllocator *secondAllocator, ZelAllocator *allocator)
{
    (void)secondAllocator;
    view->plane = nullptr;
    view->first = nullptr;
    if (bitsPerSample != 8 || border < 0)
        return nullptr;
    ZelUint64 pitch = RoundUp(width, alignment) + 2u * (ZelUint64)border;
    ZelUint64 rows = RoundUp(height, alignment) + 2u * (ZelUint64)border;
    ZelUint64 size = pitch * rows;
    // Pitch and rows are bounded separately because for huge inputs their 64-bit product could
    // wrap and pass the size test alone.
    if (pitch > 0x7FFFFFFFu || rows > 0x7FFFFFFFu || size > 0x7FFFFFFFu)
        return nullptr;
    ZelImagePlane *plane = NewRecord(allocator);
    if (plane == nullptr)
        return nullptr;
    plane->data = (ZelUint8 *)ZelAllocatorAllocate(plane->dataAllocator, (ZelUint32)size);
    if (plane->data == nullptr)
    {
        FreeRecord(plane);
        return nullptr;
    }
    plane->width = width;
    plane->height = height;
    plane->pitch = (ZelInt32)pitch;
    plane->border = border;
    plane->size = (ZelUint32)size;
    plane->ownsData = 1;
    view->plane = plane;
    // Skips border rows, then border samples: border 4 and pitch 40 give 4 x 41 = 164 bytes.
    view->first = plane->data + (ptrdiff_t)border * ((ptrdiff_t)pitch + 1);
    return view;
}

ZelImagePlaneRef *ZelImagePlaneConstructPadded(ZelImagePlaneRef *view, ZelUint32 width, ZelUint32 height,
                                               ZelInt32 bitsPerSample, ZelInt32 border,
                                               ZelAllocator *secondAllocator, ZelAllocator *allocator)
{
    return ZelImagePlaneConstruct(view, width, height, bitsPerSample, border, 0, secondAllocator, allocator);
}

ZelImagePlaneRef *ZelImagePlaneConstructEmpty(ZelImagePlaneRef *view, ZelAllocator *allocator)
{
    view->plane = NewRecord(allocator);
    view->first = nullptr;
    return view->plane != nullptr ? view : nullptr;
}

ZelImagePlaneRef *ZelImagePlaneConstructCopy(ZelImagePlaneRef *view, const ZelImagePlaneRef *other)
{
    view->plane = other->plane;
    view->first = other->first;
    if (view->plane != nullptr)
        Retain(view->plane);
    return view;
}

// Needs a constructed view, because its old record is released. When both views already share a
// record the count stays as it is and the window start alone is copied.
ZelImagePlaneRef *ZelImagePlaneAssign(ZelImagePlaneRef *view, const ZelImagePlaneRef *other)
{
    if (view->plane != other->plane)
    {
        if (other->plane != nullptr)
            Retain(other->plane);
        Release(view->plane);
        view->plane = other->plane;
    }
    view->first = other->first;
    return view;
}

void ZelImagePlaneDestruct(ZelImagePlaneRef *view)
{
    Release(view->plane);
    view->plane = nullptr;
    view->first = nullptr;
}

// A view without a record counts as exclusive here, yet ZelImagePlaneMakeExclusive returns false
// for it.
ZelBool ZelImagePlaneIsExclusive(const ZelImagePlaneRef *view)
{
    return view->plane == nullptr || __atomic_load_n(&view->plane->refCount, __ATOMIC_ACQUIRE) == 1;
}

ZelBool ZelImagePlaneMakeExclusive(ZelImagePlaneRef *view)
{
    return Unshare(view, true);
}

// If the record was shared, the new samples are unset and the caller must write them before
// reading; a sole holder keeps its pixels.
ZelBool ZelImagePlaneMakeWritable(ZelImagePlaneRef *view)
{
    return Unshare(view, false);
}

// Requires a record. The offset adds to the current window start, so successive calls accumulate,
// and the caller must keep the window inside the block. The size changes for all views of the
// record.
ZelBool ZelImagePlaneSetView(ZelImagePlaneRef *view, ZelUint32 width, ZelUint32 height, ZelInt32 x, ZelInt32 y)
{
    view->plane->width = width;
    view->plane->height = height;
    view->first += (ptrdiff_t)x + (ptrdiff_t)y * view->plane->pitch;
    return ZEL_TRUE;
}

ZelUint8 *ZelImagePlaneGetData(const ZelImagePlaneRef *view)
{
    return view->first;
}

ZelUint32 ZelImagePlaneGetWidth(const ZelImagePlaneRef *view)
{
    return view->plane != nullptr ? view->plane->width : 0;
}

ZelUint32 ZelImagePlaneGetHeight(const ZelImagePlaneRef *view)
{
    return view->plane != nullptr ? view->plane->height : 0;
}

ZelInt32 ZelImagePlaneGetBitsPerSample(const ZelImagePlaneRef *view)
{
    return view->plane != nullptr ? view->plane->bitsPerSample : 0;
}

ZelInt32 ZelImagePlaneGetPitch(const ZelImagePlaneRef *view)
{
    return view->plane != nullptr ? view->plane->pitch : 0;
}

ZelUint32 ZelImagePlaneGetSize(const ZelImagePlaneRef *view)
{
    return view->plane != nullptr ? view->plane->size : 0;
}

ZelInt32 ZelImagePlaneGetBorder(const ZelImagePlaneRef *view)
{
    return view->plane != nullptr ? view->plane->border : 0;
}

ZelUint8 *ZelImagePlaneGetStorage(const ZelImagePlaneRef *view)
{
    return view->plane != nullptr ? view->plane->data : nullptr;
}

ZelAllocator *ZelImagePlaneGetDataAllocator(const ZelImagePlaneRef *view)
{
    return view->plane != nullptr ? view->plane->dataAllocator : nullptr;
}

// Ignores window moves made by ZelImagePlaneSetView, unlike ZelImagePlaneGetData.
ZelUint8 *ZelImagePlaneGetFirstSample(const ZelImagePlaneRef *view)
{
    const ZelImagePlane *plane = view->plane;
    if (plane == nullptr || plane->data == nullptr)
        return nullptr;
    return plane->data + ((ptrdiff_t)plane->pitch + 1) * plane->border;
}
