// The decoded picture buffer of one layer: the fixed set of pictures the
// current picture is taken from, the short-term and long-term reference
// lists, reference list 0 of the current slice, and the marking of both
// representations SVC distinguishes (layer and base).
//
// States of a picture and the operation behind each transition:
//
//   free ---- TakePicture / GetFreePicture ----> current
//   current -- MarkReferences / StoreReference --> short-term or long-term
//   current -- (not marked, output done) -------> free
//   short-term -- ShortToLongTerm (op 3) --------> long-term
//   short-term -- SlidingWindow, UnmarkShortTerm (op 1), UnmarkAll (op 5),
//                 FillFrameNumGap (large gap), Flush ------------> free
//   long-term --- UnmarkLongTerm (op 2), SetMaxLongTermIndex (op 4),
//                 MarkCurrentLongTerm on its index (op 6), UnmarkAll,
//                 SlidingWindow, Flush ----------------------------> free
//   free -------- FillFrameNumGap -----> short-term, non-existing
//
// A picture leaves a list by the unmarking rule: the pending reference is
// left alone; otherwise the mark of the representation removed is cleared,
// and a picture that then is in neither list, or has no mark left, is
// unmarked completely (free for reuse). In debug builds every operation
// ends with a check of the invariants (see ZelH264DpbCheck).
//
// Reference modes 0 and 1 follow the standard's rules (clauses 8.2.4, 8.2.5
// and G.8.2) on commands read from a received slice header, which are all
// checked: a picture number or index naming nothing fails with code 15, a
// fixed-mode call in the wrong mode with 2. Modes 2, 3 and 4 run the
// encoder's fixed temporal structures and write the matching commands into
// the slice header. A buffer belongs to one layer and is used by the thread
// that handles that layer; nothing is locked.
#ifndef ZEL_H264_DPB_H
#define ZEL_H264_DPB_H

#include "ZelAllocator.h"
#include "ZelH264Error.h"
#include "ZelH264Picture.h"
#include "ZelH264SliceHeader.h"
#include "ZelTypes.h"

#define ZEL_H264_DPB_LIST_SIZE 17u       // 16 usable entries and one spare
#define ZEL_H264_DPB_MAX_PICTURES 21u    // growth stops here
#define ZEL_H264_DPB_MAX_REF_FRAMES 16u

typedef struct ZelH264Dpb
{
    ZelH264Picture **pictures;  // count entries (room for ZEL_H264_DPB_MAX_PICTURES)
    ZelH264Picture *scratch;    // for non-reference frames: the last at construction
    ZelInt32 lastTaken;
    ZelUint32 count;
    ZelH264Picture *shortTerm[ZEL_H264_DPB_LIST_SIZE];  // insertion order
    ZelH264Picture *longTerm[ZEL_H264_DPB_LIST_SIZE];
    ZelUint32 shortTermCount;
    ZelUint32 longTermCount;
    ZelInt32 maxLongTermFrameIdx;  // -1: no long-term pictures
    ZelUint32 maxRefFrames;
    ZelH264Picture *refList0[ZEL_H264_DPB_LIST_SIZE];
    ZelH264Picture *refList1[ZEL_H264_DPB_LIST_SIZE];
    ZelUint32 refList0Size;
    ZelUint32 refList1Size;
    ZelUint32 mode;        // 0 to 4; set by the caller before construction
    ZelUint32 headerMode;  // 3 in mode 4, else the mode
    ZelUint32 structureCounter;
    ZelH264Picture *pair[2];  // fixed modes: the alternating references
    ZelUint32 activePair;
    ZelH264Picture *ring[3];  // mode 4: the long-term ring
    ZelUint32 ringIndex;
    ZelH264Picture *pictureA;
    ZelH264Picture *pictureB;
    ZelUint32 maxFrameNum;  // set by the caller before construction (0 means 16)
    ZelAllocator *allocator;
    ZelInt32 prevRefFrameNum;
    ZelH264Picture *pending;  // set aside as list 0's first entry
    // Kept for growth: the cropping every picture's views share.
    ZelUint32 crop[4];
    ZelAllocator *scaledAllocator;  // owns the half-size chains
} ZelH264Dpb;
// The decoder knows a layer's picture store by this name.
typedef ZelH264Dpb ZelH264FrameList;

// What ZelH264DpbModifyRefList works on.
typedef struct ZelH264RefListRequest
{
    ZelH264Dpb *dpb;
    ZelH264SliceHeader *header;
    ZelH264Picture *current;
    ZelUint32 frameNum;
    ZelBool base;
    ZelBool gapHandled[2];  // both set: the frame-number gap was filled already
    ZelBool f1, f2, f3;     // encoder choices of the fixed modes
} ZelH264RefListRequest;

// maxRefFrames + 3 padded pictures (the last, the scratch picture, without
// half-sample planes) and the fixed mode's reserved pictures. Null (after
// releasing everything) when maxRefFrames exceeds 16, the fixed mode needs
// more pictures, or an allocation fails.
ZelH264Dpb *ZelH264DpbConstruct(ZelH264Dpb *dpb, ZelUint32 maxRefFrames, ZelUint32 width, ZelUint32 height,
                                ZelBool halfSamplePlanes, ZelAllocator *allocator);
void ZelH264DpbDestruct(ZelH264Dpb *dpb);
// The decoder's names for them.
inline ZelH264Dpb *ZelH264FrameListConstruct(ZelH264Dpb *dpb, ZelUint32 maxRefFrames, ZelUint32 width, ZelUint32 height,
                                             ZelBool halfSamplePlanes, ZelAllocator *allocator)
{
    return ZelH264DpbConstruct(dpb, maxRefFrames, width, height, halfSamplePlanes, allocator);
}
inline void ZelH264FrameListDestruct(ZelH264Dpb *dpb)
{
    ZelH264DpbDestruct(dpb);
}
// One more picture of the first one's size; ZEL_H264_OK also when the
// buffer already holds 21, ZEL_H264_ERR_MEMORY when allocation fails.
ZelH264Result ZelH264DpbGrow(ZelH264Dpb *dpb);
// Gives every picture but the last a chain of `levels` padded pictures with
// half-sample planes, each half the size of the one before (linked smaller
// and larger), for hierarchical motion search. ZEL_H264_ERR_MEMORY (every
// chain freed) when an allocation fails.
ZelH264Result ZelH264DpbAddScaledPictures(ZelH264Dpb *dpb, ZelUint32 levels, ZelAllocator *allocator);
void ZelH264DpbFreeScaledPictures(ZelH264Dpb *dpb);
void ZelH264DpbSetCropWindow(ZelH264Dpb *dpb, ZelUint32 top, ZelUint32 bottom, ZelUint32 left, ZelUint32 right);
// The decoder's name for it.
inline void ZelH264FrameListSetCropping(ZelH264Dpb *dpb, ZelUint32 top, ZelUint32 bottom, ZelUint32 left,
                                        ZelUint32 right)
{
    ZelH264DpbSetCropWindow(dpb, top, bottom, left, right);
}
void ZelH264DpbResetMode4(ZelH264Dpb *dpb);
// Empties both lists and reference lists and unmarks every picture but keep.
void ZelH264DpbFlush(ZelH264Dpb *dpb, ZelH264Picture *keep);

// The first picture not in use that no output shares, growing the buffer
// once when every free one is shared; else the first one not in use; null
// when none.
ZelH264Picture *ZelH264DpbGetFreePicture(ZelH264Dpb *dpb, ZelInt32 frameNum, ZelBool isReference, ZelBool linkBase,
                                         ZelBool output);
// The decoder's name for it.
inline ZelH264Picture *ZelH264FrameListGetFreePicture(ZelH264Dpb *dpb, ZelInt32 frameNum, ZelBool isReference,
                                                      ZelBool linkBase, ZelBool output)
{
    return ZelH264DpbGetFreePicture(dpb, frameNum, isReference, linkBase, output);
}
ZelH264Picture *ZelH264DpbTakePicture(ZelH264Dpb *dpb, ZelH264SliceHeader *header, ZelInt32 frameNum,
                                      ZelBool isReference, ZelUint32 frameType, ZelBool pairReference);
ZelUint32 ZelH264DpbStructurePosition(const ZelH264Dpb *dpb, ZelUint32 frameType);
ZelUint32 ZelH264TemporalModeLayers(ZelUint32 mode);

void ZelH264DpbInitRefList(ZelH264Dpb *dpb, ZelBool base);
ZelH264Result ZelH264DpbBuildFixedRefList(ZelH264Dpb *dpb, ZelBool first, ZelBool second, ZelUint32 frameType);
ZelH264Result ZelH264DpbModifyRefList(const ZelH264RefListRequest *request);
ZelH264Result ZelH264DpbUsePendingReference(ZelH264Dpb *dpb);
// The decoder's name for it: the held delayed picture becomes the first
// entry of list 0.
inline ZelH264Result ZelH264FrameListUseHeldPicture(ZelH264Dpb *dpb)
{
    return ZelH264DpbUsePendingReference(dpb);
}
ZelBool ZelH264DpbContains(const ZelH264Dpb *dpb, const ZelH264Picture *picture);

ZelH264Result ZelH264DpbMarkReferences(ZelH264Dpb *dpb, const ZelH264SliceHeader *header, ZelH264Picture *current,
                                       ZelBool updatePrevious, ZelBool usePending, ZelBool base);
// The decoder's name for it.
inline ZelH264Result ZelH264FrameListMarkReferences(ZelH264Dpb *dpb, const ZelH264SliceHeader *header,
                                                    ZelH264Picture *current, ZelBool updatePrevious, ZelBool usePending,
                                                    ZelBool base)
{
    return ZelH264DpbMarkReferences(dpb, header, current, updatePrevious, usePending, base);
}
ZelH264Result ZelH264DpbStoreReference(ZelH264Dpb *dpb, ZelH264Picture *current);
void ZelH264DpbDropPending(ZelH264Dpb *dpb);
// The decoder's names: the held delayed picture unmarked and let go; the
// whole buffer emptied but for keep.
inline void ZelH264FrameListDropHeldPicture(ZelH264Dpb *dpb)
{
    ZelH264DpbDropPending(dpb);
}
inline void ZelH264FrameListFlush(ZelH264Dpb *dpb, ZelH264Picture *keep)
{
    ZelH264DpbFlush(dpb, keep);
}

// The memory management operations 1 to 6.
void ZelH264DpbUnmarkShortTerm(ZelH264Dpb *dpb, ZelInt32 picNum, ZelBool base);
void ZelH264DpbUnmarkLongTerm(ZelH264Dpb *dpb, ZelInt32 longTermPicNum, ZelBool base);
ZelH264Result ZelH264DpbShortToLongTerm(ZelH264Dpb *dpb, ZelInt32 picNum, ZelInt32 longTermFrameIdx);
void ZelH264DpbSetMaxLongTermIndex(ZelH264Dpb *dpb, ZelInt32 maxIndex);
void ZelH264DpbUnmarkAll(ZelH264Dpb *dpb);
void ZelH264DpbMarkCurrentLongTerm(ZelH264Dpb *dpb, ZelH264Picture *current, ZelBool base,
                                   ZelInt32 longTermFrameIdx);
void ZelH264DpbAppendShortTerm(ZelH264Dpb *dpb, ZelH264Picture *picture, ZelBool base);

ZelH264Result ZelH264DpbSlidingWindow(ZelH264Dpb *dpb);
// Fills a gap in frame numbers before current (clause 8.2.5.2); *filled
// (when given) gets the number of frames made up.
ZelH264Result ZelH264DpbFillFrameNumGap(ZelH264Dpb *dpb, ZelH264Picture *current, ZelUint32 *filled);
// The decoder's name for it; it does not ask how many frames were made up.
inline ZelH264Result ZelH264FrameListProcessFrameNumGap(ZelH264Dpb *dpb, ZelH264Picture *current)
{
    return ZelH264DpbFillFrameNumGap(dpb, current, nullptr);
}

// The invariants: list counts within bounds, every list entry one of the
// buffer's pictures, in use and marked (the pending reference may have lost
// its marks), long-term entries with long-term set, list 0 naming only the
// buffer's pictures. True when they hold.
ZelBool ZelH264DpbCheck(const ZelH264Dpb *dpb);

#endif
