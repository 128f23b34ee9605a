/*
 * Tracks which decoded H.264 pictures may still be referred to and builds the list 0 that the next
 * picture predicts from. The `pictures` array owns the pictures, and the short-term, long-term and
 * reference lists, `pending` and the reserved pictures are borrowed pointers into it. Modes 0 and
 * 1 pick a free picture and follow the standard's list and marking rules; modes 2 to 4 rotate
 * reserved pictures by structure position. A picture is first taken, then list 0 is built for it,
 * and after coding it is marked or stored, which updates the lists and `prevRefFrameNum` that the
 * next frame depends on.
 */
#include "ZelH264Dpb.h"

#include <assert.h>
#include <string.h>

#ifdef NDEBUG
// With NDEBUG the argument is dropped unevaluated, so a checked expression must have no side
// effects.
#define DPB_CHECK(dpb) ((void)0)
#else
// Runs at the end of functions that change the lists, so a broken rule stops close to its cause.
#define DPB_CHECK(dpb) assert(ZelH264DpbCheck(dpb))
#endif

namespace {

// Sized for the maximum and not for `count`, so ZelH264DpbGrow can append a picture without moving
// the array. The same size goes to the allocation and to its release.
ZelUint32 PointerArrayBytes()
{
    return (ZelUint32)(sizeof(ZelH264Picture *) * ZEL_H264_DPB_MAX_PICTURES);
}

// Returns a constructed picture or null, with nothing left allocated on failure. The caller puts
// the result into `pictures`, from where DeletePicture later releases it.
ZelH264Picture *NewPicture(ZelH264Dpb *dpb, ZelUint32 width, ZelUint32 height, ZelBool halfSamplePlanes)
{
    ZelH264Picture *picture = (ZelH264Picture *)ZelAllocatorAllocate(dpb->allocator, sizeof(ZelH264Picture));
    if (picture == nullptr)
        return nullptr;
    if (ZelH264PictureConstruct(picture, width, height, halfSamplePlanes, ZEL_TRUE, dpb->allocator) == nullptr)
    {
        // Construction failed, so the raw memory is given back without a call to
        // ZelH264PictureDestruct.
        ZelAllocatorDeallocate(dpb->allocator, picture, sizeof(ZelH264Picture));
        return nullptr;
    }
    return picture;
}

// Undoes NewPicture in reverse order: the picture's own resources first, then the memory that
// holds it.
void DeletePicture(ZelH264Dpb *dpb, ZelH264Picture *picture)
{
    ZelH264PictureDestruct(picture);
    ZelAllocatorDeallocate(dpb->allocator, picture, sizeof(ZelH264Picture));
}

// Compares pointers, not frame numbers, since two pictures can carry the same number.
bool InList(ZelH264Picture *const *list, ZelUint32 count, const ZelH264Picture *picture)
{
    for (ZelUint32 i = 0; i < count; i++)
        if (list[i] == picture)
            return true;
    return false;
}

bool InLists(const ZelH264Dpb *dpb, const ZelH264Picture *picture)
{
    return InList(dpb->shortTerm, dpb->shortTermCount, picture) || InList(dpb->longTerm, dpb->longTermCount, picture);
}

// Closes the gap and keeps the order, which the short-term list needs because its oldest entry
// stands first. With four entries and index 1, two pointers move down and slot 3 becomes null.
// `index` must be below `*count`, or the unsigned length wraps.
void RemoveAt(ZelH264Picture **list, ZelUint32 *count, ZelUint32 index)
{
    memmove(&list[index], &list[index + 1], sizeof(list[0]) * (*count - index - 1));
    list[--*count] = nullptr;
}

// The unmarking rule, applied after the picture's entry has left its list.
void Leave(ZelH264Dpb *dpb, ZelH264Picture *picture, bool base)
{
    // The pending picture keeps its marks and stays in use even after its entry is gone;
    // ZelH264DpbDropPending releases it later.
    if (picture == dpb->pending)
        return;
    // One entry stands for one kind of mark, so just that mark goes. A picture marked for both
    // base and layer survives the removal of its first entry.
    if (base)
        picture->markedBase = 0;
    else
        picture->markedLayer = 0;
    // A picture still listed keeps what it has; one in no list, or with no
    // mark left, is free again (a frame made up for a gap carries both
    // marks and must not stay in use once its one entry is gone).
    if ((picture->markedBase || picture->markedLayer) && InLists(dpb, picture))
        return;
    ZelH264PictureUnmark(picture);
}

// The pointer is read before RemoveAt shifts the entries, and Leave runs last because it looks
// through the lists to see whether the picture is still held.
void RemoveShortTerm(ZelH264Dpb *dpb, ZelUint32 index, bool base)
{
    ZelH264Picture *picture = dpb->shortTerm[index];
    RemoveAt(dpb->shortTerm, &dpb->shortTermCount, index);
    Leave(dpb, picture, base);
}

void RemoveLongTerm(ZelH264Dpb *dpb, ZelUint32 index, bool base)
{
    ZelH264Picture *picture = dpb->longTerm[index];
    RemoveAt(dpb->longTerm, &dpb->longTermCount, index);
    // The long-term flag goes once no entry is left, and before Leave decides whether the picture
    // is free.
    if (!InList(dpb->longTerm, dpb->longTermCount, picture))
        picture->longTerm = 0;
    Leave(dpb, picture, base);
}

bool MarkedFor(const ZelH264Picture *picture, bool base)
{
    return base ? picture->markedBase != 0 : picture->markedLayer != 0;
}

// Brings a number into 0..maxFrameNum-1. The C++ remainder keeps the sign of the dividend, hence
// the correction: with a maximum of 16, 18 gives 2, while -3 stays -3 and then becomes 13. The
// 64-bit argument lets callers subtract unsigned header values without overflow. `maxFrameNum`
// must not be zero, which ZelH264DpbConstruct ensures by putting 16 in its place.
ZelInt32 WrapPicNum(const ZelH264Dpb *dpb, ZelInt64 picNum)
{
    ZelInt64 max = dpb->maxFrameNum;
    picNum %= max;
    if (picNum < 0)
        picNum += max;
    return (ZelInt32)picNum;
}

// In mode 4 the pair gets the codes 4 and 8, both multiples of four, so either one counts as
// position 0 when the code is taken modulo 4.
void SetFixedCodes(ZelH264Dpb *dpb)
{
    if (dpb->mode == 4)
    {
        dpb->pair[0]->structureCode = 4;
        dpb->pair[1]->structureCode = 8;
    }
    else if (dpb->mode >= 2)
        dpb->pair[0]->structureCode = dpb->pair[1]->structureCode = 0;
}

// Returns the rotation to its start. The next picture is taken from the place after the current
// one, so `activePair` 1 leads to pair[0] and `ringIndex` 2 leads to ring[0].
void ResetFixed(ZelH264Dpb *dpb)
{
    if (dpb->mode < 2)
        return;
    if (dpb->mode == 4)
    {
        dpb->pair[0]->structureCode = 4;
        dpb->pair[1]->structureCode = 8;
    }
    dpb->activePair = 1;
    dpb->ringIndex = 2;
    // Long-term indices 0 and 1 are allowed, matching the two ring pictures that mode 4 keeps as
    // references.
    dpb->maxLongTermFrameIdx = 1;
    dpb->structureCounter = 0;
}

// Mode 2's reserved picture: the scratch picture carries the odd frames.
void ZelH264DpbSetupMode2(ZelH264Dpb *dpb)
{
    dpb->pictureA = dpb->scratch;
    dpb->pictureA->structureCode = 1;
}

// Mode 3's reserved pictures: a third picture and the scratch picture.
void ZelH264DpbSetupMode3(ZelH264Dpb *dpb)
{
    // Places 0 and 1 belong to the pair, so the third picture is the first one free for this use.
    dpb->pictureA = dpb->pictures[2];
    dpb->pictureA->structureCode = 1;
    dpb->pictureB = dpb->scratch;
    dpb->pictureB->structureCode = 2;
}

// Mode 4's reserved pictures: the three-picture long-term ring, then the
// two pictures of mode 3.
void ZelH264DpbSetupMode4(ZelH264Dpb *dpb)
{
    for (int i = 0; i < 3; i++)
    {
        // The ring takes places 2 to 4, after the pair and before pictureA at place 5.
        dpb->ring[i] = dpb->pictures[2 + i];
        dpb->ring[i]->structureCode = 0;
    }
    dpb->pictureA = dpb->pictures[5];
    dpb->pictureA->structureCode = 1;
    dpb->pictureB = dpb->scratch;
    dpb->pictureB->structureCode = 2;
    dpb->ringIndex = 2;
    dpb->maxLongTermFrameIdx = 1;
}

// Hands out the reserved pictures of modes 2 to 4. Modes 0 and 1 reserve nothing and succeed at
// once; an unknown mode or too few pictures fails, and the caller then tears the buffer down.
bool SetupFixedMode(ZelH264Dpb *dpb)
{
    // Pictures needed per mode, the scratch picture included: 2+1 for mode 2, 2+1+1 for mode 3 and
    // 2+3+1+1 for mode 4. As the buffer starts with maxRefFrames + 3 pictures, mode 3 needs at
    // least one reference frame and mode 4 at least four.
    const ZelUint32 needed[5] = {0, 0, 3, 4, 7};
    // Must come before `needed` is indexed, as the table ends at mode 4.
    if (dpb->mode > 4)
        return false;
    if (dpb->mode < 2)
        return true;
    if (dpb->count < needed[dpb->mode])
        return false;
    dpb->pair[0] = dpb->pictures[0];
    dpb->pair[1] = dpb->pictures[1];
    SetFixedCodes(dpb);
    if (dpb->mode == 2)
        ZelH264DpbSetupMode2(dpb);
    else if (dpb->mode == 3)
        ZelH264DpbSetupMode3(dpb);
    else
        ZelH264DpbSetupMode4(dpb);
    dpb->activePair = 1;
    return true;
}

// Appends one list command and ignores it when the header is full. For short-term commands `value`
// is already the difference minus one; for idc 2 it is the long-term number itself.
void AddModification(ZelH264SliceHeader *header, ZelUint8 idc, ZelUint32 value)
{
    if (header->numRefListModifications >= ZEL_H264_MAX_REF_LIST_MODIFICATIONS)
        return;
    ZelH264RefListModification *m = &header->refListModifications[header->numRefListModifications++];
    memset(m, 0, sizeof *m);
    m->modification_of_pic_nums_idc = idc;
    if (idc == 2)
        m->long_term_pic_num = value;
    else
        m->abs_diff_pic_num_minus1 = value;
}

// Appends one marking command, ignored when the header is full. `value` goes to the field that
// belongs to the operation, and the memset leaves the other fields zero.
void AddMarking(ZelH264SliceHeader *header, ZelUint8 operation, ZelUint32 value)
{
    if (header->numMarkingOperations >= ZEL_H264_MAX_MARKING_OPERATIONS)
        return;
    ZelH264MarkingOperation *m = &header->markingOperations[header->numMarkingOperations++];
    memset(m, 0, sizeof *m);
    m->memory_management_control_operation = operation;
    if (operation == 1 || operation == 3)
        m->difference_of_pic_nums_minus1 = value;
    else if (operation == 2)
        m->long_term_pic_num = value;
    else if (operation == 4)
        m->max_long_term_frame_idx_plus1 = value;
    else if (operation == 6)
        m->long_term_frame_idx = value;
}

void SetList0(ZelH264Dpb *dpb, ZelH264Picture *first, ZelH264Picture *second)
{
    // The whole array is cleared, so no pointer from an earlier picture remains behind the one or
    // two entries set here.
    memset(dpb->refList0, 0, sizeof dpb->refList0);
    dpb->refList0[0] = first;
    dpb->refList0Size = 1;
    if (second != nullptr)
    {
        dpb->refList0[1] = second;
        dpb->refList0Size = 2;
    }
}

// The mode-3 list choice on structure position p, writing the matching
// commands; returns whether a command was written.
bool Mode3List(ZelH264Dpb *dpb, ZelH264SliceHeader *header, ZelUint32 p, bool f3)
{
    if (p == 3)
    {
        // Position 3 predicts from pictureA, which position 2 has just filled, and needs no
        // command.
        SetList0(dpb, dpb->pictureA, nullptr);
        return false;
    }
    // `activePair` changes when a position 0 picture is stored. Positions 1 and 2 therefore get
    // the position 0 picture of their own group, while position 0 still gets that of the group
    // before.
    SetList0(dpb, dpb->pair[dpb->activePair], nullptr);
    if (p == 0 || (f3 && p == 2))
    {
        header->ref_pic_list_modification_flag_l0 = 1;
        // The value is a difference minus one: 1 reaches two picture numbers back and 3 reaches
        // four back. With f3 set, position 0 uses 3 and position 2 uses 1; without it just
        // position 0 writes a command, with 1.
        AddModification(header, 0, (f3 && p == 0) ? 3 : 1);
        return true;
    }
    return false;
}

// Sets list 0 for modes 2 to 4 from the reserved pictures and writes the header commands by which
// a decoder arrives at the same order. List and commands must change together.
ZelH264Result ModifyFixed(const ZelH264RefListRequest *r)
{
    ZelH264Dpb *dpb = r->dpb;
    ZelH264SliceHeader *header = r->header;
    // Commands left from an earlier picture would be added to, so the header starts empty.
    header->ref_pic_list_modification_flag_l0 = 0;
    header->numRefListModifications = 0;
    if (dpb->mode == 2)
    {
        SetList0(dpb, dpb->pair[dpb->activePair], nullptr);
        return ZEL_H264_OK;
    }
    if (dpb->mode == 3)
    {
        Mode3List(dpb, header, r->frameNum % 4, r->f3);
        return ZEL_H264_OK;
    }
    ZelInt32 code = r->current != nullptr ? r->current->structureCode : 0;
    // Codes 1, 2 and 4 come before a pair picture has been stored after the newest ring picture,
    // so they predict from the ring like code 0. Code 3 is absent because it follows pictureA at
    // code 2.
    if (code == 0 || code == 1 || code == 2 || code == 4)
    {
        // Adding 2 modulo 3 steps one place back in the ring: from 0 to 2, from 1 to 0. With f1, a
        // code 0 picture predicts from the ring picture before the newest.
        ZelUint32 index = (code == 0 && r->f1) ? (dpb->ringIndex + 2) % 3 : dpb->ringIndex;
        ZelH264Picture *second = nullptr;
        // More than one long-term entry is required, so that the earlier ring place holds a stored
        // picture. It is left out when f1 already made it the first entry.
        if (r->f2 && dpb->longTermCount > 1 && !(code == 0 && r->f1))
            second = dpb->ring[(dpb->ringIndex + 2) % 3];
        SetList0(dpb, dpb->ring[index], second);
        header->ref_pic_list_modification_flag_l0 = 1;
        // Ring pictures are long-term references, so they are named by long-term index. The
        // commands follow list order, because each one fills the next place.
        AddModification(header, 2, (ZelUint32)dpb->ring[index]->longTermFrameIdx);
        if (second != nullptr)
            AddModification(header, 2, (ZelUint32)second->longTermFrameIdx);
        return ZEL_H264_OK;
    }
    // Later groups repeat the mode 3 pattern: code 7 acts as position 3 and code 8 as position 0.
    bool wrote = Mode3List(dpb, header, (ZelUint32)code % 4, r->f3);
    if (r->f2 && dpb->longTermCount > 0)
    {
        ZelH264Picture *ring = dpb->ring[dpb->ringIndex];
        dpb->refList0[1] = ring;
        dpb->refList0Size = 2;
        header->ref_pic_list_modification_flag_l0 = 1;
        // Commands fill the list from place 0. Without a short-term command first, the long-term
        // one would land at place 0, so the preceding picture number (difference 1, written as 0)
        // is named explicitly.
        if (!wrote)
            AddModification(header, 0, 0);
        AddModification(header, 2, (ZelUint32)ring->longTermFrameIdx);
    }
    return ZEL_H264_OK;
}

// Fails the list: the current picture cannot be decoded, so it is freed.
ZelH264Result MissingReference(ZelH264Picture *current)
{
    // The current picture may be null when a list is built without one.
    if (current != nullptr)
        ZelH264PictureUnmark(current);
    return ZEL_H264_ERR_MISSING_REFERENCE;
}

// Clause 8.2.4.3: the modification commands of a received header.
ZelH264Result ModifyStandard(const ZelH264RefListRequest *r)
{
    ZelH264Dpb *dpb = r->dpb;
    const ZelH264SliceHeader *header = r->header;
    // The active count is held one below the array size, so refList0[active] exists as the spare
    // slot for insertions.
    ZelUint32 active = (ZelUint32)header->num_ref_idx_l0_active_minus1 + 1;
    if (active > ZEL_H264_DPB_LIST_SIZE - 1)
        active = ZEL_H264_DPB_LIST_SIZE - 1;
    // Entries past the active count are discarded; the spare slot takes the
    // entry pushed out by an insertion.
    for (ZelUint32 i = active; i < ZEL_H264_DPB_LIST_SIZE; i++)
        dpb->refList0[i] = nullptr;
    if (dpb->refList0Size > active)
        dpb->refList0Size = active;
    if (header->ref_pic_list_modification_flag_l0)
    {
        ZelUint32 count = header->numRefListModifications;
        if (count > ZEL_H264_MAX_REF_LIST_MODIFICATIONS)
            count = ZEL_H264_MAX_REF_LIST_MODIFICATIONS;
        // Each short-term command counts from the number the previous one reached, beginning at
        // the current frame number.
        ZelInt64 picNumPred = r->frameNum;
        ZelUint32 refIdx = 0;
        // Stops when the active places are filled, even if commands remain.
        for (ZelUint32 c = 0; c < count && refIdx < active; c++)
        {
            const ZelH264RefListModification *m = &header->refListModifications[c];
            ZelH264Picture *picture = nullptr;
            if (m->modification_of_pic_nums_idc == 3)
                break;
            if (m->modification_of_pic_nums_idc == 0 || m->modification_of_pic_nums_idc == 1)
            {
                ZelInt64 step = (ZelInt64)m->abs_diff_pic_num_minus1 + 1;
                // A step of at most maxFrameNum means that a single addition or subtraction below
                // is enough to return to range.
                if (step > dpb->maxFrameNum)
                    return MissingReference(r->current);
                // idc 0 goes back and idc 1 goes forward. With a maximum of 16 and frame number 2,
                // a coded 4 means a step of 5: 2 - 5 = -3, wrapped to 13. A following idc 0 with a
                // coded 0 then gives 12.
                ZelInt64 picNum = m->modification_of_pic_nums_idc == 0 ? picNumPred - step : picNumPred + step;
                if (picNum < 0)
                    picNum += dpb->maxFrameNum;
                else if (picNum >= dpb->maxFrameNum)
                    picNum -= dpb->maxFrameNum;
                picNumPred = picNum;
                // Takes the first entry with this number and the wanted kind of mark, as a picture
                // can be listed once for base and once for layer.
                for (ZelUint32 i = 0; i < dpb->shortTermCount && picture == nullptr; i++)
                    if (dpb->shortTerm[i]->frameNum == picNum && MarkedFor(dpb->shortTerm[i], r->base != 0))
                        picture = dpb->shortTerm[i];
            }
            else if (m->modification_of_pic_nums_idc == 2)
            {
                for (ZelUint32 i = 0; i < dpb->longTermCount && picture == nullptr; i++)
                    if ((ZelUint32)dpb->longTerm[i]->longTermFrameIdx == m->long_term_pic_num &&
                        MarkedFor(dpb->longTerm[i], r->base != 0))
                        picture = dpb->longTerm[i];
            }
            // Reached when the named picture is not held, and also for an idc above 3, which
            // matches no branch.
            if (picture == nullptr)
                return MissingReference(r->current);
            // Shifts the tail up by one to open place refIdx, from the end so that nothing is
            // overwritten; the last active entry moves into the spare slot.
            for (ZelUint32 i = active; i > refIdx; i--)
                dpb->refList0[i] = dpb->refList0[i - 1];
            dpb->refList0[refIdx++] = picture;
            // Removes the picture's older occurrence behind its new place. With three active
            // entries A B C and C requested, the shift and insertion give C A B C; the pass skips
            // the last C, leaving C A B and null in the spare slot.
            ZelUint32 kept = refIdx;
            for (ZelUint32 i = refIdx; i <= active; i++)
                if (dpb->refList0[i] != picture)
                    dpb->refList0[kept++] = dpb->refList0[i];
            for (ZelUint32 i = kept; i <= active; i++)
                dpb->refList0[i] = nullptr;
        }
        // When the picture was not in the list before, the spare slot still holds the entry pushed
        // out, which is not part of the result.
        dpb->refList0[active] = nullptr;
        ZelUint32 size = 0;
        // The size ends at the first null, so a list shorter than the active count is reported at
        // its real length.
        while (size < active && dpb->refList0[size] != nullptr)
            size++;
        dpb->refList0Size = size;
    }
    // Entry 0 must be a picture that was really decoded; one made up by ZelH264DpbFillFrameNumGap
    // carries `nonExisting` and fails the list.
    if (dpb->refList0Size == 0 || dpb->refList0[0] == nullptr || dpb->refList0[0]->nonExisting)
        return MissingReference(r->current);
    return ZEL_H264_OK;
}

void AppendLongTerm(ZelH264Dpb *dpb, ZelH264Picture *picture)
{
    // A full list gives up its first entry, so the write below stays inside the array.
    if (dpb->longTermCount == ZEL_H264_DPB_LIST_SIZE)
        RemoveLongTerm(dpb, 0, false);
    dpb->longTerm[dpb->longTermCount++] = picture;
}

// Operation 6 and its relatives: the long-term picture already holding the
// index gives it up.
void DropLongTermIndex(ZelH264Dpb *dpb, ZelInt32 index, const ZelH264Picture *keep)
{
    // After a removal the next entry slides into place i, so i advances just when nothing was
    // removed. `keep` is spared so that marking a picture again under its own index does not free
    // it.
    for (ZelUint32 i = 0; i < dpb->longTermCount;)
        if (dpb->longTerm[i]->longTermFrameIdx == index && dpb->longTerm[i] != keep)
            RemoveLongTerm(dpb, i, false);
        else
            i++;
}

// The scratch picture is never a reference in modes 0 and 1: every
// non-reference frame is decoded into it, so it must stay out of the lists.
ZelH264Picture *FirstNotInUse(ZelH264Dpb *dpb, const ZelH264Picture *except)
{
    // Finds a picture that may be overwritten: not in use, not being decoded, not pending and not
    // `except`. Returns null when there is none.
    for (ZelUint32 i = 0; i < dpb->count; i++)
    {
        ZelH264Picture *p = dpb->pictures[i];
        if (!p->inUse && !p->decoding && p != except && p != dpb->pending && (dpb->mode >= 2 || p != dpb->scratch))
            return p;
    }
    return nullptr;
}

}  // namespace

// Tests the rules the rest of the code relies on: counts within bounds, and listed pictures that
// belong to this buffer, are in use and carry a mark. It changes nothing.
ZelBool ZelH264DpbCheck(const ZelH264Dpb *dpb)
{
    // The counts are tested first because the loops below index with them.
    if (dpb->shortTermCount > ZEL_H264_DPB_LIST_SIZE || dpb->longTermCount > ZEL_H264_DPB_LIST_SIZE ||
        dpb->refList0Size > ZEL_H264_DPB_LIST_SIZE || dpb->count > ZEL_H264_DPB_MAX_PICTURES)
        return ZEL_FALSE;
    for (int list = 0; list < 2; list++)
    {
        ZelH264Picture *const *entries = list ? dpb->longTerm : dpb->shortTerm;
        ZelUint32 count = list ? dpb->longTermCount : dpb->shortTermCount;
        for (ZelUint32 i = 0; i < count; i++)
        {
            const ZelH264Picture *p = entries[i];
            if (!InList(dpb->pictures, dpb->count, p) || !p->inUse)
                return ZEL_FALSE;
            // The pending picture is exempt, since it is held by `pending` and not by its marks.
            if (p != dpb->pending && !p->markedLayer && !p->markedBase)
                return ZEL_FALSE;
            if (list && !p->longTerm)
                return ZEL_FALSE;
        }
    }
    // List 0 may hold null places, and its pictures need only belong to the buffer.
    for (ZelUint32 i = 0; i < dpb->refList0Size; i++)
        if (dpb->refList0[i] != nullptr && !InList(dpb->pictures, dpb->count, dpb->refList0[i]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// The caller sets `mode` and `maxFrameNum` in the structure before the call; other fields are
// overwritten. Returns null on failure with no picture left allocated, and a later
// ZelH264DpbDestruct is then harmless because `pictures` is null.
ZelH264Dpb *ZelH264DpbConstruct(ZelH264Dpb *dpb, ZelUint32 maxRefFrames, ZelUint32 width, ZelUint32 height,
                                ZelBool halfSamplePlanes, ZelAllocator *allocator)
{
    // These two inputs are read before the memset wipes them; a maxFrameNum of 0 becomes 16.
    ZelUint32 mode = dpb->mode, maxFrameNum = dpb->maxFrameNum ? dpb->maxFrameNum : 16;
    memset(dpb, 0, sizeof *dpb);
    dpb->mode = mode;
    dpb->headerMode = mode == 4 ? 3 : mode;
    dpb->maxFrameNum = maxFrameNum;
    dpb->allocator = allocator;
    dpb->maxRefFrames = maxRefFrames;
    // -1 means that no long-term index is allowed yet.
    dpb->maxLongTermFrameIdx = -1;
    dpb->lastTaken = -1;
    // Rejected before anything is allocated, so there is nothing to undo.
    if (maxRefFrames > ZEL_H264_DPB_MAX_REF_FRAMES || mode > 4)
        return nullptr;
    dpb->pictures = (ZelH264Picture **)ZelAllocatorAllocate(allocator, PointerArrayBytes());
    if (dpb->pictures == nullptr)
        return nullptr;
    memset(dpb->pictures, 0, PointerArrayBytes());
    // Four reference frames give seven pictures, just enough for mode 4. The last one becomes the
    // scratch picture.
    const ZelUint32 count = maxRefFrames + 3;
    for (ZelUint32 i = 0; i < count; i++)
    {
        bool last = i + 1 == count;
        // The last picture, the scratch one, is built without half-sample planes.
        dpb->pictures[i] = NewPicture(dpb, width, height, halfSamplePlanes && !last);
        if (dpb->pictures[i] == nullptr)
        {
            ZelH264DpbDestruct(dpb);
            return nullptr;
        }
        // Counted only once it exists, so ZelH264DpbDestruct releases exactly the pictures built
        // when a later one fails.
        dpb->count++;
    }
    dpb->scratch = dpb->pictures[count - 1];
    if (!SetupFixedMode(dpb))
    {
        ZelH264DpbDestruct(dpb);
        return nullptr;
    }
    // One below the wrap point, so a first frame numbered 0 follows without a gap: with 16, 0 + 16
    // - 15 - 1 = 0 missing frames.
    dpb->prevRefFrameNum = (ZelInt32)maxFrameNum - 1;
    DPB_CHECK(dpb);
    return dpb;
}

// Hangs a chain of `levels` smaller pictures on the pictures, each half the width and height of
// the one above: 640 wide leads to 320, then 160. On failure all the chains are released again.
ZelH264Result ZelH264DpbAddScaledPictures(ZelH264Dpb *dpb, ZelUint32 levels, ZelAllocator *allocator)
{
    // Existing chains go first, while `scaledAllocator` still names the allocator they came from.
    ZelH264DpbFreeScaledPictures(dpb);
    dpb->scaledAllocator = allocator;
    // The last picture of the array gets no chain; that is the scratch picture as long as
    // ZelH264DpbGrow has added none.
    for (ZelUint32 i = 0; i + 1 < dpb->count; i++)
    {
        ZelH264Picture *larger = dpb->pictures[i];
        for (ZelUint32 level = 0; level < levels; level++)
        {
            ZelH264Picture *smaller = (ZelH264Picture *)ZelAllocatorAllocate(allocator, sizeof(ZelH264Picture));
            if (smaller == nullptr || ZelH264PictureConstruct(smaller, larger->width / 2, larger->height / 2, ZEL_TRUE,
                                                              ZEL_TRUE, allocator) == nullptr)
            {
                // This picture is not linked yet, so the call below would not find it and it is
                // released here.
                if (smaller != nullptr)
                    ZelAllocatorDeallocate(allocator, smaller, sizeof(ZelH264Picture));
                ZelH264DpbFreeScaledPictures(dpb);
                return ZEL_H264_ERR_MEMORY;
            }
            smaller->larger = larger;
            larger->smaller = smaller;
            // The next level is derived from the one just made, not from the full-size picture.
            larger = smaller;
        }
    }
    return ZEL_H264_OK;
}

void ZelH264DpbFreeScaledPictures(ZelH264Dpb *dpb)
{
    for (ZelUint32 i = 0; i < dpb->count; i++)
    {
        ZelH264Picture *p = dpb->pictures[i]->smaller;
        // Unlinked before the chain is released, so a second call finds nothing to free.
        dpb->pictures[i]->smaller = nullptr;
        while (p != nullptr)
        {
            // The link is read before the memory that holds it is given back.
            ZelH264Picture *next = p->smaller;
            ZelH264PictureDestruct(p);
            ZelAllocatorDeallocate(dpb->scaledAllocator, p, sizeof(ZelH264Picture));
            p = next;
        }
    }
}

// Releases the pictures and their array but not the structure itself. A second call returns at
// once, as `pictures` is null by then.
void ZelH264DpbDestruct(ZelH264Dpb *dpb)
{
    if (dpb->pictures == nullptr)
        return;
    // The chains are reachable only through the full-size pictures, so they go first.
    ZelH264DpbFreeScaledPictures(dpb);
    for (ZelUint32 i = 0; i < dpb->count; i++)
        DeletePicture(dpb, dpb->pictures[i]);
    ZelAllocatorDeallocate(dpb->allocator, dpb->pictures, PointerArrayBytes());
    dpb->pictures = nullptr;
    dpb->count = 0;
    dpb->shortTermCount = dpb->longTermCount = dpb->refList0Size = dpb->refList1Size = 0;
}

// Adds one picture of the same size. ZEL_H264_OK does not promise a new picture: at the maximum,
// or in an empty buffer, nothing is added, so the caller has to search again.
ZelH264Result ZelH264DpbGrow(ZelH264Dpb *dpb)
{
    if (dpb->count >= ZEL_H264_DPB_MAX_PICTURES || dpb->count == 0)
        return ZEL_H264_OK;
    ZelH264Picture *first = dpb->pictures[0];
    ZelH264Picture *picture = NewPicture(dpb, first->width, first->height, ZEL_FALSE);
    if (picture == nullptr)
        return ZEL_H264_ERR_MEMORY;
    // The newcomer takes the window stored by ZelH264DpbSetCropWindow and so matches the pictures
    // made earlier.
    ZelH264PictureSetCropWindow(picture, dpb->crop[0], dpb->crop[1], dpb->crop[2], dpb->crop[3]);
    dpb->pictures[dpb->count++] = picture;
    DPB_CHECK(dpb);
    return ZEL_H264_OK;
}

void ZelH264DpbSetCropWindow(ZelH264Dpb *dpb, ZelUint32 top, ZelUint32 bottom, ZelUint32 left, ZelUint32 right)
{
    // Kept as well as applied, because pictures added later need the same window.
    dpb->crop[0] = top;
    dpb->crop[1] = bottom;
    dpb->crop[2] = left;
    dpb->crop[3] = right;
    for (ZelUint32 i = 0; i < dpb->count; i++)
        ZelH264PictureSetCropWindow(dpb->pictures[i], top, bottom, left, right);
}

// Restarts the rotation in mode 4 without touching the lists or marks; other modes are left as
// they are.
void ZelH264DpbResetMode4(ZelH264Dpb *dpb)
{
    if (dpb->mode != 4)
        return;
    ResetFixed(dpb);
}

// Drops the references of the buffer. `keep` escapes the unmarking but leaves the lists like the
// others, so the caller must enter it again, as ZelH264DpbMarkReferences does for a long-term
// current picture.
void ZelH264DpbFlush(ZelH264Dpb *dpb, ZelH264Picture *keep)
{
    memset(dpb->refList0, 0, sizeof dpb->refList0);
    memset(dpb->refList1, 0, sizeof dpb->refList1);
    dpb->refList0Size = dpb->refList1Size = 0;
    for (ZelUint32 i = 0; i < dpb->count; i++)
        if (dpb->pictures[i] != keep)
            ZelH264PictureUnmark(dpb->pictures[i]);
    memset(dpb->shortTerm, 0, sizeof dpb->shortTerm);
    memset(dpb->longTerm, 0, sizeof dpb->longTerm);
    dpb->shortTermCount = dpb->longTermCount = 0;
    dpb->pending = nullptr;
    // Sets `maxLongTermFrameIdx` back to 1 in these modes, so a caller wanting another limit must
    // set it after the flush.
    if (dpb->mode >= 2)
        ResetFixed(dpb);
    DPB_CHECK(dpb);
}

// Finds a picture to decode into, preferring one that no output shares. The result is entered in
// no list; marking does that after decoding. Returns null when nothing is free.
ZelH264Picture *ZelH264DpbGetFreePicture(ZelH264Dpb *dpb, ZelInt32 frameNum, ZelBool isReference, ZelBool linkBase,
                                         ZelBool output)
{
    ZelH264Picture *found = nullptr;
    // The second pass can find the picture that ZelH264DpbGrow appended. At the maximum the grow
    // succeeds without adding one, and the second pass also comes up empty.
    for (int attempt = 0; attempt < 2 && found == nullptr; attempt++)
    {
        for (ZelUint32 i = 0; i < dpb->count && found == nullptr; i++)
            if (!dpb->pictures[i]->inUse && !dpb->pictures[i]->decoding && dpb->pictures[i] != dpb->pending &&
                ZelH264PictureIsExclusive(dpb->pictures[i]))
                found = dpb->pictures[i];
        // Every free picture is still shared by an output: one more.
        if (found == nullptr && attempt == 0 && ZelH264DpbGrow(dpb) != ZEL_H264_OK)
            break;
    }
    // Last choice: a picture that is free as a reference but may still be shared.
    if (found == nullptr)
        found = FirstNotInUse(dpb, nullptr);
    if (found == nullptr)
        return nullptr;
    // The marks of the earlier use go before the new values are set.
    ZelH264PictureUnmark(found);
    found->reference = isReference ? 1 : 0;
    found->frameNum = frameNum;
    found->structureCode = 0;
    // A picture with a base points to itself here. List building and long-term marking test this
    // link for null.
    found->base = linkBase ? found : nullptr;
    found->output = output ? 1 : 0;
    DPB_CHECK(dpb);
    return found;
}

// Reads the position without advancing it. A counter of 6 gives 0 in mode 2, which alternates, and
// 2 in modes 3 and 4, which repeat over four. Frame types 1 and 3 start a new structure at
// position 0.
ZelUint32 ZelH264DpbStructurePosition(const ZelH264Dpb *dpb, ZelUint32 frameType)
{
    if (dpb->mode < 2 || frameType == 1 || frameType == 3)
        return 0;
    return dpb->structureCounter & (dpb->mode == 2 ? 1u : 3u);
}

ZelUint32 ZelH264TemporalModeLayers(ZelUint32 mode)
{
    if (mode <= 1)
        return 1;
    if (mode == 3)
        return 3;
    if (mode == 4)
        return 4;
    // Mode 2, whose even pictures are references and odd ones are not.
    return 2;
}

// Chooses the picture for the next frame and writes the marking commands that go with it. The call
// advances `structureCounter`, so it belongs once per frame, before ModifyFixed and
// ZelH264DpbStoreReference read the picture's `structureCode`. Null is returned just in modes 0
// and 1, when no picture is free.
ZelH264Picture *ZelH264DpbTakePicture(ZelH264Dpb *dpb, ZelH264SliceHeader *header, ZelInt32 frameNum,
                                      ZelBool isReference, ZelUint32 frameType, ZelBool pairReference)
{
    // Marking commands of the previous frame are cleared first, so a path that adds none leaves
    // the header without any.
    header->long_term_reference_flag = 0;
    header->adaptive_ref_pic_marking_mode_flag = 0;
    header->numMarkingOperations = 0;
    header->adaptive_ref_base_pic_marking_mode_flag = 0;
    header->numBaseMarkingOperations = 0;
    ZelH264Picture *picture = nullptr;
    if (dpb->mode < 2)
    {
        // Non-reference frames share the scratch picture, which FirstNotInUse does not hand out in
        // these modes.
        picture = isReference ? FirstNotInUse(dpb, nullptr) : dpb->scratch;
        if (picture == nullptr)
            return nullptr;
        ZelH264PictureUnmark(picture);
        picture->reference = isReference ? 1 : 0;
        picture->structureCode = 0;
    }
    else if (dpb->mode == 2)
    {
        if (frameType == 1 || frameType == 3)
            dpb->structureCounter = 0;
        if (dpb->structureCounter & 1)
        {
            picture = dpb->pictureA;
            picture->reference = 0;
            picture->structureCode = 1;
        }
        else
        {
            // The pair member that is not the current reference, so the new frame does not
            // overwrite the one it predicts from. Storing the frame swaps the roles.
            picture = dpb->pair[1 - dpb->activePair];
            picture->reference = 1;
            picture->inUse = 1;
            picture->structureCode = 0;
        }
        // Wrapping at an even number keeps odd and even in step: 7 is followed by 0.
        dpb->structureCounter = (dpb->structureCounter + 1) % 8;
    }
    else if (dpb->mode == 3 || frameType == 0)
    {
        if (dpb->mode == 3 && (frameType == 1 || frameType == 3))
            dpb->structureCounter = 0;
        ZelUint32 p = dpb->structureCounter % 4;
        // Position 0 goes to the pair and position 2 to pictureA. Both are references; the odd
        // positions share pictureB.
        if (p == 0 || p == 2)
        {
            picture = p == 0 ? dpb->pair[1 - dpb->activePair] : dpb->pictureA;
            picture->reference = 1;
            picture->inUse = 1;
        }
        else
        {
            picture = dpb->pictureB;
            // The odd positions are references only on request, and `inUse` follows so that the
            // two agree.
            picture->reference = pairReference ? 1 : 0;
            picture->inUse = pairReference ? 1 : 0;
        }
        // Mode 4 stores the full count and not the position, which lets later code tell the first
        // group (1, 2, 4) from those after it (5, 6, 8).
        picture->structureCode = (ZelInt32)dpb->structureCounter;
        dpb->structureCounter = dpb->mode == 3 ? (dpb->structureCounter + 1) % 4 : dpb->structureCounter + 1;
    }
    else
    {
        // The place after the newest. `ringIndex` itself moves in ZelH264DpbStoreReference, so the
        // newest stays available as a reference while this frame is coded.
        ZelUint32 slot = (dpb->ringIndex + 1) % 3;
        picture = dpb->ring[slot];
        picture->reference = 1;
        picture->inUse = 1;
        picture->longTerm = 1;
        if (frameType == 3)
        {
            header->long_term_reference_flag = 1;
            picture->longTermFrameIdx = 0;
        }
        else
        {
            header->adaptive_ref_pic_marking_mode_flag = 1;
            // Operation 4 carries the highest index plus one, so 2 allows the indices 0 and 1.
            AddMarking(header, 4, 2);
            // The two newest temporal-base pictures stay references: the
            // new one takes the index the newest does not hold. (Counting
            // the index from the ring place alone gives three places two
            // indices, so every third turn the new picture would replace the
            // newest and leave a decoder without the one before it.)
            const ZelH264Picture *newest = dpb->ring[dpb->ringIndex];
            // If the newest holds index 0, the new picture takes 1 and replaces the older holder
            // of 1. If the newest is no listed long-term picture, the place decides: slot 1 gives
            // index 1 for frame type 2 and index 0 for other types.
            if (newest->longTerm && (newest->longTermFrameIdx == 0 || newest->longTermFrameIdx == 1) &&
                InList(dpb->longTerm, dpb->longTermCount, newest))
                picture->longTermFrameIdx = 1 - newest->longTermFrameIdx;
            else
                picture->longTermFrameIdx = (ZelInt32)(((frameType != 2 ? 1u : 0u) + slot) % 2);
            AddMarking(header, 6, (ZelUint32)picture->longTermFrameIdx);
            // When the short-term list has reached this length, the picture 3 or 5 numbers back is
            // unmarked. The value is a difference minus one: with frame number 9 and value 2,
            // picture 6 goes.
            if (dpb->shortTermCount == (pairReference ? 5u : 3u))
            {
                ZelUint32 difference = pairReference ? 4 : 2;
                AddMarking(header, 1, difference);
                // The same picture is named again for the base marks, which have their own command
                // list.
                header->adaptive_ref_base_pic_marking_mode_flag = 1;
                ZelH264BaseMarkingOperation *b = &header->baseMarkingOperations[0];
                memset(b, 0, sizeof *b);
                b->memory_management_base_control_operation = 1;
                b->difference_of_base_pic_nums_minus1 = difference;
                header->numBaseMarkingOperations = 1;
            }
        }
        // The ring picture is position 0 of a new structure, so the next frame of type 0 gets
        // position 1.
        dpb->structureCounter = 0;
        picture->structureCode = 0;
        dpb->structureCounter++;
    }
    picture->frameNum = frameNum;
    picture->nonExisting = 0;
    DPB_CHECK(dpb);
    return picture;
}

// Builds the initial list 0, newest short-term entry first and then long-term entries by rising
// index. ModifyStandard reorders the result.
void ZelH264DpbInitRefList(ZelH264Dpb *dpb, ZelBool base)
{
    memset(dpb->refList0, 0, sizeof dpb->refList0);
    ZelUint32 size = 0;
    auto qualifies = [base](const ZelH264Picture *p) {
        // For a base list, a picture marked only for the layer still counts if it has no separate
        // base.
        return base ? (p->markedBase || (p->markedLayer && p->base == nullptr)) : p->markedLayer != 0;
    };
    // Walks from the end because new entries are appended there. One place stays free for the
    // insertion step of ModifyStandard.
    for (ZelUint32 i = dpb->shortTermCount; i-- > 0 && size < ZEL_H264_DPB_LIST_SIZE - 1;)
        if (qualifies(dpb->shortTerm[i]))
            dpb->refList0[size++] = dpb->shortTerm[i];
    // Ordered by index and not by list place; with a maximum of -1 no long-term picture enters.
    for (ZelInt32 index = 0; index <= dpb->maxLongTermFrameIdx; index++)
        for (ZelUint32 i = 0; i < dpb->longTermCount && size < ZEL_H264_DPB_LIST_SIZE - 1; i++)
            if (dpb->longTerm[i]->longTermFrameIdx == index && qualifies(dpb->longTerm[i]))
                dpb->refList0[size++] = dpb->longTerm[i];
    dpb->refList0Size = size;
}

// Makes the same kind of choice as ModifyFixed but writes no header commands. In mode 4
// `frameType` plays the part that the structure code plays there.
ZelH264Result ZelH264DpbBuildFixedRefList(ZelH264Dpb *dpb, ZelBool first, ZelBool second, ZelUint32 frameType)
{
    if (dpb->mode > 4)
        return ZEL_H264_ERR_GENERAL;
    if (dpb->mode < 2)
    {
        ZelH264DpbInitRefList(dpb, ZEL_FALSE);
        return ZEL_H264_OK;
    }
    if (dpb->mode == 2)
        SetList0(dpb, dpb->pair[dpb->activePair], nullptr);
    else if (dpb->mode == 3)
        SetList0(dpb, frameType == 3 ? dpb->pictureA : dpb->pair[dpb->activePair], nullptr);
    else if (frameType == 0 && first)
        SetList0(dpb, dpb->ring[(dpb->ringIndex + 2) % 3], nullptr);
    else if (frameType <= 2 || frameType == 4)
        SetList0(dpb, dpb->ring[dpb->ringIndex],
                 second && dpb->longTermCount > 1 ? dpb->ring[(dpb->ringIndex + 2) % 3] : nullptr);
    else
        SetList0(dpb, frameType % 4 == 3 ? dpb->pictureA : dpb->pair[dpb->activePair],
                 second && dpb->longTermCount > 0 ? dpb->ring[dpb->ringIndex] : nullptr);
    return ZEL_H264_OK;
}

// Builds list 0 for the current picture. Modes 2 to 4 write commands into the header, while modes
// 0 and 1 read them from it.
ZelH264Result ZelH264DpbModifyRefList(const ZelH264RefListRequest *request)
{
    ZelH264Dpb *dpb = request->dpb;
    ZelH264Result result;
    if (dpb->mode >= 2)
        result = ModifyFixed(request);
    else
    {
        result = ZEL_H264_OK;
        // Filling a gap adds and removes short-term entries, so it has to happen before the
        // initial list is made. It is skipped when both flags say it was done.
        if (!(request->gapHandled[0] && request->gapHandled[1]))
            result = ZelH264DpbFillFrameNumGap(dpb, request->current, nullptr);
        if (result == ZEL_H264_OK)
        {
            ZelH264DpbInitRefList(dpb, request->base);
            result = ModifyStandard(request);
        }
    }
    DPB_CHECK(dpb);
    return result;
}

// Puts the pending picture in front of list 0. Nothing changes without a pending picture or when
// the list has exactly one entry.
ZelH264Result ZelH264DpbUsePendingReference(ZelH264Dpb *dpb)
{
    if (dpb->refList0Size == 1 || dpb->pending == nullptr)
        return ZEL_H264_OK;
    if (!dpb->pending->inUse)
        return ZEL_H264_ERR_GENERAL;
    // The last place falls off the end, so the size grows just until the array is full.
    memmove(&dpb->refList0[1], &dpb->refList0[0], sizeof(dpb->refList0[0]) * (ZEL_H264_DPB_LIST_SIZE - 1));
    dpb->refList0[0] = dpb->pending;
    if (dpb->refList0Size < ZEL_H264_DPB_LIST_SIZE)
        dpb->refList0Size++;
    DPB_CHECK(dpb);
    return ZEL_H264_OK;
}

ZelBool ZelH264DpbContains(const ZelH264Dpb *dpb, const ZelH264Picture *picture)
{
    return InLists(dpb, picture) ? ZEL_TRUE : ZEL_FALSE;
}

// Unmarks the first entry with this number and kind of mark; an unknown number is ignored. One
// wrap is applied to a negative number, so -3 becomes 13 with a maximum of 16.
void ZelH264DpbUnmarkShortTerm(ZelH264Dpb *dpb, ZelInt32 picNum, ZelBool base)
{
    if (picNum < 0)
        picNum += (ZelInt32)dpb->maxFrameNum;
    for (ZelUint32 i = 0; i < dpb->shortTermCount; i++)
        if (dpb->shortTerm[i]->frameNum == picNum && MarkedFor(dpb->shortTerm[i], base != 0))
        {
            RemoveShortTerm(dpb, i, base != 0);
            break;
        }
    DPB_CHECK(dpb);
}

void ZelH264DpbUnmarkLongTerm(ZelH264Dpb *dpb, ZelInt32 longTermPicNum, ZelBool base)
{
    for (ZelUint32 i = 0; i < dpb->longTermCount; i++)
        if (dpb->longTerm[i]->longTermFrameIdx == longTermPicNum && MarkedFor(dpb->longTerm[i], base != 0))
        {
            RemoveLongTerm(dpb, i, base != 0);
            // The removal has shifted the entries, and one command names one picture.
            break;
        }
    DPB_CHECK(dpb);
}

// Moves a short-term picture to the long-term list under the given index and reports a missing
// reference if the number is not held.
ZelH264Result ZelH264DpbShortToLongTerm(ZelH264Dpb *dpb, ZelInt32 picNum, ZelInt32 longTermFrameIdx)
{
    if (picNum < 0)
        picNum += (ZelInt32)dpb->maxFrameNum;
    for (ZelUint32 i = 0; i < dpb->shortTermCount; i++)
    {
        ZelH264Picture *picture = dpb->shortTerm[i];
        if (picture->frameNum != picNum)
            continue;
        // The earlier holder of the index leaves first, so two pictures do not share it.
        DropLongTermIndex(dpb, longTermFrameIdx, picture);
        // RemoveAt and not RemoveShortTerm: the picture stays a reference, so its marks must
        // survive the move.
        RemoveAt(dpb->shortTerm, &dpb->shortTermCount, i);
        picture->longTerm = 1;
        picture->longTermFrameIdx = longTermFrameIdx;
        // The picture may have arrived already through its other short-term entry, and a second
        // long-term entry is avoided.
        if (!InList(dpb->longTerm, dpb->longTermCount, picture))
            AppendLongTerm(dpb, picture);
        DPB_CHECK(dpb);
        return ZEL_H264_OK;
    }
    return ZEL_H264_ERR_MISSING_REFERENCE;
}

// Sets the highest allowed index and unmarks what lies above it: 0 keeps just index 0, and -1 or
// less empties the list.
void ZelH264DpbSetMaxLongTermIndex(ZelH264Dpb *dpb, ZelInt32 maxIndex)
{
    dpb->maxLongTermFrameIdx = maxIndex < -1 ? -1 : maxIndex;
    for (ZelUint32 i = 0; i < dpb->longTermCount;)
        if (dpb->longTerm[i]->longTermFrameIdx > dpb->maxLongTermFrameIdx)
            RemoveLongTerm(dpb, i, false);
        else
            i++;
    DPB_CHECK(dpb);
}

// Empties both lists from the end, so no entries have to be shifted. Passing false also frees
// pictures with a base mark, because Leave unmarks a picture that no list holds.
void ZelH264DpbUnmarkAll(ZelH264Dpb *dpb)
{
    while (dpb->shortTermCount > 0)
        RemoveShortTerm(dpb, dpb->shortTermCount - 1, false);
    while (dpb->longTermCount > 0)
        RemoveLongTerm(dpb, dpb->longTermCount - 1, false);
    dpb->maxLongTermFrameIdx = -1;
    DPB_CHECK(dpb);
}

// May run once for the base and once for the layer of the same picture: both marks are set but one
// entry is made.
void ZelH264DpbMarkCurrentLongTerm(ZelH264Dpb *dpb, ZelH264Picture *current, ZelBool base, ZelInt32 longTermFrameIdx)
{
    DropLongTermIndex(dpb, longTermFrameIdx, current);
    current->inUse = 1;
    current->longTerm = 1;
    current->longTermFrameIdx = longTermFrameIdx;
    if (base)
        current->markedBase = 1;
    else
        current->markedLayer = 1;
    if (!InList(dpb->longTerm, dpb->longTermCount, current))
        AppendLongTerm(dpb, current);
    DPB_CHECK(dpb);
}

void ZelH264DpbAppendShortTerm(ZelH264Dpb *dpb, ZelH264Picture *picture, ZelBool base)
{
    // Received marking commands may keep more references than the buffer
    // holds; the list never overflows, the oldest entry goes first.
    if (dpb->shortTermCount == ZEL_H264_DPB_LIST_SIZE)
        RemoveShortTerm(dpb, 0, false);
    // Set after the eviction above, which could clear these marks if the entry pushed out belonged
    // to this same picture.
    picture->inUse = 1;
    if (base)
        picture->markedBase = 1;
    else
        picture->markedLayer = 1;
    // No test for duplicates: a picture marked for base and for layer has two entries, which
    // ZelH264DpbSlidingWindow takes into account.
    dpb->shortTerm[dpb->shortTermCount++] = picture;
    DPB_CHECK(dpb);
}

// Brings the number of references down to maxRefFrames. Long-term pictures over the index limit go
// first, then the oldest short-term entries, and other long-term ones only when no short-term
// entry is left.
ZelH264Result ZelH264DpbSlidingWindow(ZelH264Dpb *dpb)
{
    for (ZelUint32 i = 0; i < dpb->longTermCount;)
        if (dpb->longTerm[i]->longTermFrameIdx > dpb->maxLongTermFrameIdx)
            RemoveLongTerm(dpb, i, false);
        else
            i++;
    while (dpb->shortTermCount + dpb->longTermCount > dpb->maxRefFrames)
    {
        // Two equal entries in front are one picture with two marks: the first entry takes the
        // base mark with it, and the second then goes as the layer entry.
        if (dpb->shortTermCount >= 2 && dpb->shortTerm[0] == dpb->shortTerm[1])
            RemoveShortTerm(dpb, 0, true);
        else if (dpb->shortTermCount > 0)
            RemoveShortTerm(dpb, 0, false);
        else
            RemoveLongTerm(dpb, 0, false);
    }
    DPB_CHECK(dpb);
    return ZEL_H264_OK;
}

// Makes up pictures for frame numbers that were skipped between the last reference and `current`,
// so the window moves as if they had arrived. `filled`, if given, receives how many were made.
ZelH264Result ZelH264DpbFillFrameNumGap(ZelH264Dpb *dpb, ZelH264Picture *current, ZelUint32 *filled)
{
    if (filled != nullptr)
        *filled = 0;
    const ZelInt64 max = dpb->maxFrameNum;
    ZelInt64 frameNum = current != nullptr ? current->frameNum : 0;
    // With a maximum of 16, a previous number 14 and a current number 1, this is 1 + 16 - 14 - 1 =
    // 2: the frames 15 and 0.
    ZelInt64 missing = frameNum + max - dpb->prevRefFrameNum - 1;
    if (missing < 0 || frameNum >= max)
        return ZEL_H264_ERR_MISSING_REFERENCE;
    missing %= max;
    if (missing == 0)
        return ZEL_H264_OK;
    // Filling a gap this long would push every older short-term reference out of the window, so
    // the list is emptied directly and no pictures are made up.
    if (missing >= (ZelInt64)dpb->maxRefFrames)
    {
        while (dpb->shortTermCount > 0)
            RemoveShortTerm(dpb, dpb->shortTermCount - 1, false);
        dpb->prevRefFrameNum = (ZelInt32)frameNum;
        DPB_CHECK(dpb);
        return ZEL_H264_OK;
    }
    for (ZelInt64 i = 0; i < missing; i++)
    {
        // `current` is passed as the exception because it may not be marked in use yet and must
        // not be handed out as a filler.
        ZelH264Picture *picture = FirstNotInUse(dpb, current);
        if (picture == nullptr)
            return ZEL_H264_ERR_MISSING_REFERENCE;
        ZelH264PictureUnmark(picture);
        picture->inUse = 1;
        // Both marks, so that one entry serves base and layer lookups alike; Leave frees the
        // picture when that entry goes.
        picture->markedLayer = picture->markedBase = 1;
        picture->structureCode = 0;
        picture->nonExisting = 1;
        // Counts on from `prevRefFrameNum`, which therefore stays unchanged until the loop is
        // over.
        picture->frameNum = WrapPicNum(dpb, dpb->prevRefFrameNum + i + 1);
        if (dpb->shortTermCount == ZEL_H264_DPB_LIST_SIZE)
            RemoveShortTerm(dpb, 0, false);
        dpb->shortTerm[dpb->shortTermCount++] = picture;
        // Run after each picture and not once at the end, since it may free the picture that the
        // next turn needs.
        ZelH264DpbSlidingWindow(dpb);
        if (filled != nullptr)
            (*filled)++;
    }
    dpb->prevRefFrameNum = WrapPicNum(dpb, dpb->prevRefFrameNum + missing);
    DPB_CHECK(dpb);
    return ZEL_H264_OK;
}

// Applies the header's marking rules after a reference picture and enters `current` in a list. It
// handles base or layer marks according to `base`. An error can come after some changes are
// already made.
ZelH264Result ZelH264DpbMarkReferences(ZelH264Dpb *dpb, const ZelH264SliceHeader *header, ZelH264Picture *current,
                                       ZelBool updatePrevious, ZelBool usePending, ZelBool base)
{
    const ZelInt32 currentPicNum = current->frameNum;
    bool done = false;
    if (base)
    {
        if (header->adaptive_ref_base_pic_marking_mode_flag)
        {
            ZelUint32 count = header->numBaseMarkingOperations;
            // The count comes from the header, so it is limited to the size of the array.
            if (count > ZEL_H264_MAX_MARKING_OPERATIONS)
                count = ZEL_H264_MAX_MARKING_OPERATIONS;
            for (ZelUint32 i = 0; i < count; i++)
            {
                const ZelH264BaseMarkingOperation *op = &header->baseMarkingOperations[i];
                if (op->memory_management_base_control_operation == 1)
                    ZelH264DpbUnmarkShortTerm(
                        dpb, WrapPicNum(dpb, (ZelInt64)currentPicNum - op->difference_of_base_pic_nums_minus1 - 1),
                        ZEL_TRUE);
                else if (op->memory_management_base_control_operation == 2)
                    ZelH264DpbUnmarkLongTerm(dpb, (ZelInt32)op->long_term_base_pic_num, ZEL_TRUE);
            }
        }
        else
            ZelH264DpbSlidingWindow(dpb);
    }
    if (header->adaptive_ref_pic_marking_mode_flag)
    {
        // The first reference is remembered before the commands run, so that Leave keeps it usable
        // even if a command removes it.
        if (usePending && dpb->refList0Size > 0 && dpb->refList0[0] != nullptr)
            dpb->pending = dpb->refList0[0];
        ZelUint32 count = header->numMarkingOperations;
        if (count > ZEL_H264_MAX_MARKING_OPERATIONS)
            count = ZEL_H264_MAX_MARKING_OPERATIONS;
        // Operation 6 sets `done`: the current picture has its long-term place, and later commands
        // are not applied.
        for (ZelUint32 i = 0; i < count && !done; i++)
        {
            const ZelH264MarkingOperation *op = &header->markingOperations[i];
            ZelH264Result result;
            switch (op->memory_management_control_operation)
            {
            case 1:
                // The coded value is the difference minus one: picture number 9 with a coded 2
                // unmarks 9 - 2 - 1 = 6. The wrap handles results below zero.
                ZelH264DpbUnmarkShortTerm(
                    dpb, WrapPicNum(dpb, (ZelInt64)currentPicNum - op->difference_of_pic_nums_minus1 - 1), base);
                break;
            case 2:
                ZelH264DpbUnmarkLongTerm(dpb, (ZelInt32)op->long_term_pic_num, base);
                break;
            case 3:
                result = ZelH264DpbShortToLongTerm(
                    dpb, WrapPicNum(dpb, (ZelInt64)currentPicNum - op->difference_of_pic_nums_minus1 - 1),
                    (ZelInt32)(op->long_term_frame_idx & 0x7FFFFFFF));
                // The named picture is not held. Earlier commands stay in effect and the current
                // picture is not added.
                if (result != ZEL_H264_OK)
                    return result;
                break;
            case 4:
                // The coded value is the highest index plus one, so 0 becomes -1 and allows none.
                // The mask keeps the conversion to a signed number from going negative.
                ZelH264DpbSetMaxLongTermIndex(dpb, (ZelInt32)(op->max_long_term_frame_idx_plus1 & 0x7FFFFFFF) - 1);
                break;
            case 5:
                ZelH264DpbUnmarkAll(dpb);
                break;
            case 6:
                ZelH264DpbMarkCurrentLongTerm(dpb, current, base, (ZelInt32)(op->long_term_frame_idx & 0x7FFFFFFF));
                done = true;
                break;
            default:
                break;
            }
        }
        // Without operation 6 the current picture becomes a short-term reference.
        if (!done)
            ZelH264DpbAppendShortTerm(dpb, current, base);
    }
    else if (header->long_term_reference_flag)
    {
        // Other references are dropped only for a picture without a base link.
        if (current->base == nullptr)
            ZelH264DpbFlush(dpb, current);
        ZelH264DpbMarkCurrentLongTerm(dpb, current, base, 0);
        // Set last, because the flush puts another limit here in modes 2 to 4.
        dpb->maxLongTermFrameIdx = 0;
    }
    else
    {
        // Must come before the window slides, which could otherwise free the picture that is to
        // stay pending.
        if (usePending && dpb->refList0Size > 0 && dpb->refList0[0] != nullptr)
            dpb->pending = dpb->refList0[0];
        ZelH264DpbAppendShortTerm(dpb, current, base);
        ZelH264DpbSlidingWindow(dpb);
    }
    if (updatePrevious)
        dpb->prevRefFrameNum = WrapPicNum(dpb, current->frameNum);
    DPB_CHECK(dpb);
    // Marking commands may leave more references than allowed; this is reported, though the new
    // state stays in place.
    return dpb->shortTermCount + dpb->longTermCount > dpb->maxRefFrames ? ZEL_H264_ERR_MISSING_REFERENCE
                                                                        : ZEL_H264_OK;
}

// Enters a finished reference picture without reading header commands and advances the rotation of
// modes 2 to 4. It relies on the `structureCode` and long-term fields set when the picture was
// taken.
ZelH264Result ZelH264DpbStoreReference(ZelH264Dpb *dpb, ZelH264Picture *current)
{
    // Clears the record on the picture and on each smaller version in its chain.
    for (ZelH264Picture *p = current; p != nullptr; p = p->smaller)
        p->derivedPlanes = 0;
    ZelInt32 code = current->structureCode;
    if (dpb->mode == 2)
        dpb->activePair ^= 1;
    else if (dpb->mode == 3 && code % 4 == 0)
        dpb->activePair ^= 1;
    else if (dpb->mode == 4)
    {
        if (code == 0)
        {
            dpb->activePair ^= 1;
            // Moves to the slot that ZelH264DpbTakePicture computed from the old value.
            dpb->ringIndex = (dpb->ringIndex + 1) % 3;
        }
        else if (code % 4 == 0)
            dpb->activePair ^= 1;
    }
    current->inUse = 1;
    current->nonExisting = 0;
    current->markedLayer = 1;
    if (current->longTerm)
    {
        ZelUint32 i = 0;
        while (i < dpb->longTermCount && dpb->longTerm[i]->longTermFrameIdx != current->longTermFrameIdx)
            i++;
        // Another picture holds the index, so it is released and its entry reused in place; the
        // list keeps its length. If the holder is `current` itself, nothing changes.
        if (i < dpb->longTermCount && dpb->longTerm[i] != current)
        {
            ZelH264Picture *old = dpb->longTerm[i];
            old->inUse = 0;
            old->longTerm = 0;
            old->markedLayer = old->markedBase = 0;
            dpb->longTerm[i] = current;
        }
        else if (i == dpb->longTermCount)
            AppendLongTerm(dpb, current);
    }
    else if (!InList(dpb->shortTerm, dpb->shortTermCount, current))
        ZelH264DpbAppendShortTerm(dpb, current, ZEL_FALSE);
    dpb->prevRefFrameNum = current->frameNum;
    if (dpb->shortTermCount + dpb->longTermCount > dpb->maxRefFrames)
        ZelH264DpbSlidingWindow(dpb);
    DPB_CHECK(dpb);
    return ZEL_H264_OK;
}

// Ends the protection of the pending picture and frees it whatever marks it has. Does nothing when
// there is none.
void ZelH264DpbDropPending(ZelH264Dpb *dpb)
{
    ZelH264Picture *pending = dpb->pending;
    if (pending == nullptr)
        return;
    dpb->pending = nullptr;
    for (ZelUint32 i = 0; i < dpb->longTermCount; i++)
        if (dpb->longTerm[i] == pending)
        {
            // RemoveAt alone is enough, because the unmarking follows once for both lists.
            RemoveAt(dpb->longTerm, &dpb->longTermCount, i);
            break;
        }
    for (ZelUint32 i = 0; i < dpb->shortTermCount; i++)
        if (dpb->shortTerm[i] == pending)
        {
            RemoveAt(dpb->shortTerm, &dpb->shortTermCount, i);
            break;
        }
    // Comes after the entries are gone, since a listed picture has to be in use.
    ZelH264PictureUnmark(pending);
    DPB_CHECK(dpb);
}
