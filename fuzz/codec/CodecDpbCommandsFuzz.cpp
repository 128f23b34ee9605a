// Input: a decoded picture buffer's size and MaxFrameNum, then a sequence of
// slices as received slice headers would describe them: frame_num,
// nal_ref_idc, an IDR or I-slice flag, num_ref_idx_l0_active_minus1, list
// modification commands and marking operations with any values. Each slice
// drives the buffer as a decoder does (take a picture, build list 0, mark),
// and the buffer's invariants are checked after every step.
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "ZelAllocator.h"
#include "ZelH264Dpb.h"

namespace
{

struct Reader
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint32_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() { return Byte() | Byte() << 8; }
};

void Check(const ZelH264Dpb *dpb)
{
    if (!ZelH264DpbCheck(dpb))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    ZelH264Dpb dpb;
    memset(&dpb, 0, sizeof dpb);
    ZelUint32 maxRefFrames = in.Byte() % 17;
    dpb.maxFrameNum = 1u << (4 + in.Byte() % 5);
    if (ZelH264DpbConstruct(&dpb, maxRefFrames, 16, 16, ZEL_FALSE, ZelAllocatorGetMalloc()) == nullptr)
        abort();
    for (int slice = 0; slice < 200 && in.More(); slice++)
    {
        ZelH264SliceHeader header;
        memset(&header, 0, sizeof header);
        ZelUint32 frameNum = in.Word() % (2 * dpb.maxFrameNum);
        ZelUint32 flags = in.Byte();
        bool reference = (flags & 3) != 0;  // nal_ref_idc
        bool idr = (flags & 4) != 0;
        bool intra = (flags & 8) != 0;
        bool usePending = (flags & 16) != 0;
        header.frame_num = (ZelUint16)frameNum;
        header.num_ref_idx_l0_active_minus1 = (ZelUint8)(in.Byte() % 32);
        ZelUint32 modifications = in.Byte() % 10;
        header.ref_pic_list_modification_flag_l0 = modifications > 0;
        header.numRefListModifications = (ZelUint8)modifications;
        for (ZelUint32 i = 0; i < modifications; i++)
        {
            ZelH264RefListModification *m = &header.refListModifications[i];
            m->modification_of_pic_nums_idc = (ZelUint8)(in.Byte() % 4);
            m->abs_diff_pic_num_minus1 = m->long_term_pic_num = in.Word();
        }
        ZelUint32 operations = in.Byte() % 10;

        ZelH264Picture *current = ZelH264DpbTakePicture(&dpb, &header, (ZelInt32)frameNum, reference, 0, ZEL_FALSE);
        Check(&dpb);
        if (current == nullptr)
            continue;
        if (idr)
        {
            ZelH264DpbFlush(&dpb, nullptr);
            dpb.prevRefFrameNum = (ZelInt32)dpb.maxFrameNum - 1;
            header.long_term_reference_flag = (flags & 32) != 0;
            Check(&dpb);
        }
        else
        {
            header.adaptive_ref_pic_marking_mode_flag = operations > 0;
            header.numMarkingOperations = (ZelUint8)operations;
            for (ZelUint32 i = 0; i < operations; i++)
            {
                ZelH264MarkingOperation *op = &header.markingOperations[i];
                op->memory_management_control_operation = (ZelUint8)(1 + in.Byte() % 6);
                op->difference_of_pic_nums_minus1 = op->long_term_pic_num = in.Word();
                op->long_term_frame_idx = in.Byte() % 20;
                op->max_long_term_frame_idx_plus1 = in.Byte() % 20;
            }
        }
        if (!intra && !idr)
        {
            ZelH264RefListRequest request = {&dpb, &header, current, frameNum, ZEL_FALSE,
                                             {ZEL_FALSE, ZEL_FALSE}, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE};
            ZelH264Result result = ZelH264DpbModifyRefList(&request);
            Check(&dpb);
            if (result != ZEL_H264_OK)
                continue;
            ZelH264DpbUsePendingReference(&dpb);
            Check(&dpb);
        }
        if (reference)
        {
            ZelH264DpbMarkReferences(&dpb, &header, current, ZEL_TRUE, usePending, ZEL_FALSE);
            Check(&dpb);
        }
        if (flags & 64)
        {
            ZelH264DpbDropPending(&dpb);
            Check(&dpb);
        }
        if ((flags & 128) && ZelH264DpbGetFreePicture(&dpb, (ZelInt32)frameNum, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE))
            Check(&dpb);
    }
    ZelH264DpbDestruct(&dpb);
    return 0;
}
