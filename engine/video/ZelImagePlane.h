// ZelImagePlane: a reference-counted block of 8-bit samples that images
// share, and ZelImagePlaneRef, a view of one (record plus first sample).
//
// Copying a view takes a reference; the record and its block are freed with
// the last reference. Counts change only by atomic increments and
// decrements, so views of one record may be copied and released on any
// thread. Pixels, width and height may be written only by a holder whose
// view is exclusive (count 1). The pixel block always comes from the
// record's embedded 16-byte aligned allocator over the record's allocator.
#ifndef ZEL_IMAGE_PLANE_H
#define ZEL_IMAGE_PLANE_H

#include "ZelAlignedAllocator.h"
#include "ZelAllocator.h"
#include "ZelTypes.h"

typedef struct ZelImagePlane
{
    ZelInt32 refCount;              // atomic; 1 after construction
    ZelAllocator *allocator;        // allocated the record, frees it
    ZelAllocator *dataAllocator;    // allocated the block (the aligned allocator below)
    ZelAlignedAllocator aligned;    // over allocator, 16 bytes
    ZelUint32 width;                // samples per row of the picture area
    ZelUint32 height;               // rows of the picture area
    ZelInt32 bitsPerSample;         // always 8
    ZelInt32 pitch;                 // bytes from one row to the next
    ZelInt32 border;                // samples around the picture area on every side
    ZelUint8 *data;                 // first byte of the block
    ZelUint32 size;                 // bytes of the block
    ZelUint8 ownsData;              // 1: the block is freed with the record
} ZelImagePlane;

typedef struct ZelImagePlaneRef
{
    ZelImagePlane *plane;  // null for none
    ZelUint8 *first;       // first sample of the picture area as this view sees it
} ZelImagePlaneRef;

// A record with a block of (width, height rounded up to alignment) + 2 x
// border on each axis; alignment 0 rounds nothing. secondAllocator is
// accepted and not used. Null (view cleared) when bitsPerSample is not 8, the
// size does not fit 32 bits, or an allocation fails.
ZelImagePlaneRef *ZelImagePlaneConstruct(ZelImagePlaneRef *view, ZelUint32 width, ZelUint32 height,
                                         ZelInt32 bitsPerSample, ZelInt32 border, ZelUint32 alignment,
                                         ZelAllocator *secondAllocator, ZelAllocator *allocator);
// The same with alignment 0.
ZelImagePlaneRef *ZelImagePlaneConstructPadded(ZelImagePlaneRef *view, ZelUint32 width, ZelUint32 height,
                                               ZelInt32 bitsPerSample, ZelInt32 border,
                                               ZelAllocator *secondAllocator, ZelAllocator *allocator);
// A record without a block; null when the record cannot be allocated.
ZelImagePlaneRef *ZelImagePlaneConstructEmpty(ZelImagePlaneRef *view, ZelAllocator *allocator);
// Shares other's record and first sample. Never fails.
ZelImagePlaneRef *ZelImagePlaneConstructCopy(ZelImagePlaneRef *view, const ZelImagePlaneRef *other);
ZelImagePlaneRef *ZelImagePlaneAssign(ZelImagePlaneRef *view, const ZelImagePlaneRef *other);
// Releases the record and clears the view.
void ZelImagePlaneDestruct(ZelImagePlaneRef *view);

// True when the view has no record or holds its only reference.
ZelBool ZelImagePlaneIsExclusive(const ZelImagePlaneRef *view);
// Gives a shared view a record and block of its own holding a copy of the
// pixels; the view keeps its window. False without a record or when an
// allocation fails (the view then keeps the shared record).
ZelBool ZelImagePlaneMakeExclusive(ZelImagePlaneRef *view);
// As ZelImagePlaneMakeExclusive without copying the pixels.
ZelBool ZelImagePlaneMakeWritable(ZelImagePlaneRef *view);
// Stores width and height in the record and moves the first sample by x + y
// x pitch. Returns true.
ZelBool ZelImagePlaneSetView(ZelImagePlaneRef *view, ZelUint32 width, ZelUint32 height, ZelInt32 x, ZelInt32 y);

ZelUint8 *ZelImagePlaneGetData(const ZelImagePlaneRef *view);
ZelUint32 ZelImagePlaneGetWidth(const ZelImagePlaneRef *view);
ZelUint32 ZelImagePlaneGetHeight(const ZelImagePlaneRef *view);
ZelInt32 ZelImagePlaneGetBitsPerSample(const ZelImagePlaneRef *view);
ZelInt32 ZelImagePlaneGetPitch(const ZelImagePlaneRef *view);
ZelUint32 ZelImagePlaneGetSize(const ZelImagePlaneRef *view);
ZelInt32 ZelImagePlaneGetBorder(const ZelImagePlaneRef *view);
// First byte of the block.
ZelUint8 *ZelImagePlaneGetStorage(const ZelImagePlaneRef *view);
ZelAllocator *ZelImagePlaneGetDataAllocator(const ZelImagePlaneRef *view);
// The first sample as the record places it: data + (pitch + 1) x border.
ZelUint8 *ZelImagePlaneGetFirstSample(const ZelImagePlaneRef *view);

#endif  // ZEL_IMAGE_PLANE_H
