#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelH264Dpb.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

class H264Dpb : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (built)
        {
            EXPECT_TRUE(ZelH264DpbCheck(&dpb));
            ZelH264DpbDestruct(&dpb);
        }
        EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind";
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }
    void Build(ZelUint32 maxRefFrames, ZelUint32 mode = 0, ZelUint32 maxFrameNum = 16)
    {
        if (built)
            ZelH264DpbDestruct(&dpb);
        built = false;
        std::memset(&dpb, 0, sizeof dpb);
        dpb.mode = mode;
        dpb.maxFrameNum = maxFrameNum;
        ASSERT_NE(ZelH264DpbConstruct(&dpb, maxRefFrames, 32, 32, ZEL_FALSE, alloc.Get()), nullptr);
        built = true;
        std::memset(&header, 0, sizeof header);
    }
    // Decodes a reference frame as a decoder would: take, build list 0 (the
    // first frame of a stream has nothing to predict from), mark.
    ZelH264Picture *Reference(ZelInt32 frameNum)
    {
        ZelH264Picture *p = ZelH264DpbTakePicture(&dpb, &header, frameNum, ZEL_TRUE, 0, ZEL_FALSE);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(ZelH264DpbMarkReferences(&dpb, &header, p, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE), ZEL_H264_OK);
        EXPECT_TRUE(ZelH264DpbCheck(&dpb));
        return p;
    }
    std::vector<ZelInt32> ShortTermFrameNums()
    {
        std::vector<ZelInt32> nums;
        for (ZelUint32 i = 0; i < dpb.shortTermCount; i++)
            nums.push_back(dpb.shortTerm[i]->frameNum);
        return nums;
    }

    ZelRuntimeTestAllocator alloc;
    ZelH264Dpb dpb;
    ZelH264SliceHeader header;
    bool built = false;
};

TEST_F(H264Dpb, ConstructionFailuresReleaseEverything)
{
    for (long failAt = 1;; failAt++)
    {
        alloc.FailAt(failAt);
        ZelH264Dpb d;
        std::memset(&d, 0, sizeof d);
        d.mode = 4;
        if (ZelH264DpbConstruct(&d, 4, 32, 32, ZEL_TRUE, alloc.Get()) != nullptr)
        {
            EXPECT_EQ(d.count, 7u);
            EXPECT_EQ(d.scratch->blocks[0], nullptr);  // no half-sample planes
            EXPECT_NE(d.pictures[0]->blocks[0], nullptr);
            ZelH264DpbDestruct(&d);
            break;
        }
        EXPECT_EQ(alloc.Outstanding(), 0) << failAt;
    }
    alloc.FailAt(0);
    ZelH264Dpb d;
    std::memset(&d, 0, sizeof d);
    EXPECT_EQ(ZelH264DpbConstruct(&d, 17, 32, 32, ZEL_FALSE, alloc.Get()), nullptr);
    d.mode = 4;  // mode 4 needs seven pictures
    EXPECT_EQ(ZelH264DpbConstruct(&d, 3, 32, 32, ZEL_FALSE, alloc.Get()), nullptr);
    EXPECT_EQ(alloc.Outstanding(), 0);
}

TEST_F(H264Dpb, HalfSizeChains)
{
    Build(1);
    ASSERT_EQ(ZelH264DpbAddScaledPictures(&dpb, 2, alloc.Get()), ZEL_H264_OK);
    ZelH264Picture *half = dpb.pictures[0]->smaller;
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->width, 16u);
    EXPECT_EQ(half->smaller->height, 8u);
    EXPECT_EQ(half->smaller->larger, half);
    EXPECT_NE(half->half[0], nullptr);
    EXPECT_EQ(dpb.scratch->smaller, nullptr);
    // A failure part way frees every chain.
    ZelH264DpbFreeScaledPictures(&dpb);
    alloc.FailAt(25);  // in the third half-size picture
    EXPECT_EQ(ZelH264DpbAddScaledPictures(&dpb, 2, alloc.Get()), ZEL_H264_ERR_MEMORY);
    alloc.FailAt(0);
    for (ZelUint32 i = 0; i < dpb.count; i++)
        EXPECT_EQ(dpb.pictures[i]->smaller, nullptr);
    // The destructor frees chains too (checked by the counting allocator).
    ASSERT_EQ(ZelH264DpbAddScaledPictures(&dpb, 1, alloc.Get()), ZEL_H264_OK);
}

TEST_F(H264Dpb, SlidingWindowKeepsTheNewest)
{
    Build(1);
    ZelH264Picture *first = Reference(0);
    ZelH264Picture *second = Reference(1);
    EXPECT_EQ(ShortTermFrameNums(), std::vector<ZelInt32>{1});
    EXPECT_EQ(first->inUse, 0);
    EXPECT_EQ(second->inUse, 1);

    Build(3);
    for (ZelInt32 n = 0; n < 6; n++)
        Reference(n);
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<ZelInt32>{3, 4, 5}));
    ZelH264DpbInitRefList(&dpb, ZEL_FALSE);
    ASSERT_EQ(dpb.refList0Size, 3u);
    EXPECT_EQ(dpb.refList0[0]->frameNum, 5);  // most recent first
}

TEST_F(H264Dpb, FrameNumGaps)
{
    // A gap of exactly the maximum reference count empties the list.
    Build(3);
    Reference(0);
    Reference(1);
    ZelH264Picture *current = ZelH264DpbTakePicture(&dpb, &header, 5, ZEL_TRUE, 0, ZEL_FALSE);
    ZelUint32 filled = 99;
    ASSERT_EQ(ZelH264DpbFillFrameNumGap(&dpb, current, &filled), ZEL_H264_OK);
    EXPECT_EQ(filled, 0u);
    EXPECT_EQ(dpb.shortTermCount, 0u);
    EXPECT_EQ(dpb.prevRefFrameNum, 5);

    // A smaller gap is filled with non-existing frames, wrapping at
    // MaxFrameNum; a list that starts with one fails with 15.
    Build(4);
    Reference(14);
    Reference(15);
    current = ZelH264DpbTakePicture(&dpb, &header, 2, ZEL_TRUE, 0, ZEL_FALSE);
    ASSERT_EQ(ZelH264DpbFillFrameNumGap(&dpb, current, &filled), ZEL_H264_OK);
    EXPECT_EQ(filled, 2u);
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<ZelInt32>{14, 15, 0, 1}));
    EXPECT_EQ(dpb.shortTerm[3]->nonExisting, 1);
    ZelH264RefListRequest request = {&dpb, &header, current, 2, ZEL_FALSE, {ZEL_TRUE, ZEL_TRUE}, 0, 0, 0};
    header.num_ref_idx_l0_active_minus1 = 3;
    EXPECT_EQ(ZelH264DpbModifyRefList(&request), ZEL_H264_ERR_MISSING_REFERENCE);
    EXPECT_EQ(current->inUse, 0);

    // Made-up frames leave the buffer again when the window passes them.
    for (ZelInt32 n = 2; n < 8; n++)
        Reference(n);
    ZelUint32 inUse = 0;
    for (ZelUint32 i = 0; i < dpb.count; i++)
        inUse += dpb.pictures[i]->inUse;
    EXPECT_EQ(inUse, 4u);
}

TEST_F(H264Dpb, ListModification)
{
    Build(4);
    for (ZelInt32 n = 13; n < 16; n++)
        Reference(n);
    Reference(0);
    ZelH264Picture *current = ZelH264DpbTakePicture(&dpb, &header, 1, ZEL_FALSE, 0, ZEL_FALSE);
    header.num_ref_idx_l0_active_minus1 = 3;
    header.ref_pic_list_modification_flag_l0 = 1;
    // picNumPred 1 - 3 wraps to 14, then + 1 gives 15.
    header.numRefListModifications = 3;
    header.refListModifications[0] = {0, 2, 0};
    header.refListModifications[1] = {1, 0, 0};
    header.refListModifications[2] = {3, 0, 0};
    ZelH264RefListRequest request = {&dpb, &header, current, 1, ZEL_FALSE, {ZEL_TRUE, ZEL_TRUE}, 0, 0, 0};
    ASSERT_EQ(ZelH264DpbModifyRefList(&request), ZEL_H264_OK);
    ASSERT_EQ(dpb.refList0Size, 4u);
    EXPECT_EQ(dpb.refList0[0]->frameNum, 14);
    EXPECT_EQ(dpb.refList0[1]->frameNum, 15);
    EXPECT_EQ(dpb.refList0[2]->frameNum, 0);
    EXPECT_EQ(dpb.refList0[3]->frameNum, 13);

    // A picture number naming nothing fails with 15 and frees the current
    // picture; so does a long-term number naming nothing.
    header.numRefListModifications = 1;
    header.refListModifications[0] = {0, 6, 0};  // 1 - 7 -> 10: absent
    current->inUse = 1;
    EXPECT_EQ(ZelH264DpbModifyRefList(&request), ZEL_H264_ERR_MISSING_REFERENCE);
    EXPECT_EQ(current->inUse, 0);
    header.refListModifications[0] = {2, 0, 7};
    EXPECT_EQ(ZelH264DpbModifyRefList(&request), ZEL_H264_ERR_MISSING_REFERENCE);
    header.refListModifications[0] = {0, 100000, 0};  // beyond MaxFrameNum
    EXPECT_EQ(ZelH264DpbModifyRefList(&request), ZEL_H264_ERR_MISSING_REFERENCE);
}

TEST_F(H264Dpb, MarkingOperations)
{
    Build(4);
    for (ZelInt32 n = 0; n < 3; n++)
        Reference(n);
    ZelH264Picture *current = ZelH264DpbTakePicture(&dpb, &header, 3, ZEL_TRUE, 0, ZEL_FALSE);
    header.adaptive_ref_pic_marking_mode_flag = 1;
    header.numMarkingOperations = 2;
    header.markingOperations[0] = {3, 2, 0, 1, 0};  // frame 0 becomes long-term 1
    header.markingOperations[1] = {1, 0, 0, 0, 0};  // frame 2 leaves
    dpb.maxLongTermFrameIdx = 1;
    ASSERT_EQ(ZelH264DpbMarkReferences(&dpb, &header, current, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE), ZEL_H264_OK);
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<ZelInt32>{1, 3}));
    ASSERT_EQ(dpb.longTermCount, 1u);
    EXPECT_EQ(dpb.longTerm[0]->frameNum, 0);
    EXPECT_EQ(dpb.longTerm[0]->longTermFrameIdx, 1);
    ZelH264DpbInitRefList(&dpb, ZEL_FALSE);
    EXPECT_EQ(dpb.refList0[2], dpb.longTerm[0]);  // long-term after short-term

    // Operation 4 with max_long_term_frame_idx_plus1 = 0 leaves no long-term
    // picture; operation 3 on an absent picture fails with 15.
    current = ZelH264DpbTakePicture(&dpb, &header, 4, ZEL_TRUE, 0, ZEL_FALSE);
    header.adaptive_ref_pic_marking_mode_flag = 1;
    header.numMarkingOperations = 1;
    header.markingOperations[0] = {4, 0, 0, 0, 0};
    ASSERT_EQ(ZelH264DpbMarkReferences(&dpb, &header, current, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE), ZEL_H264_OK);
    EXPECT_EQ(dpb.longTermCount, 0u);
    EXPECT_EQ(dpb.maxLongTermFrameIdx, -1);
    current = ZelH264DpbTakePicture(&dpb, &header, 5, ZEL_TRUE, 0, ZEL_FALSE);
    header.adaptive_ref_pic_marking_mode_flag = 1;
    header.numMarkingOperations = 1;
    header.markingOperations[0] = {3, 9, 0, 0, 0};
    EXPECT_EQ(ZelH264DpbMarkReferences(&dpb, &header, current, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE),
              ZEL_H264_ERR_MISSING_REFERENCE);

    // An IDR with long_term_reference_flag keeps only itself, long-term 0.
    current = ZelH264DpbTakePicture(&dpb, &header, 0, ZEL_TRUE, 0, ZEL_FALSE);
    std::memset(&header, 0, sizeof header);
    header.long_term_reference_flag = 1;
    ASSERT_EQ(ZelH264DpbMarkReferences(&dpb, &header, current, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE), ZEL_H264_OK);
    EXPECT_EQ(dpb.shortTermCount, 0u);
    ASSERT_EQ(dpb.longTermCount, 1u);
    EXPECT_EQ(dpb.longTerm[0], current);
    EXPECT_EQ(dpb.maxLongTermFrameIdx, 0);
}

// Mode 2: reference and non-reference pictures alternate, the two
// references ping-pong, and frame type 1 restarts with a reference.
TEST_F(H264Dpb, Mode2Alternates)
{
    Build(1, 2);
    ZelH264Picture *seen[5];
    for (int i = 0; i < 5; i++)
    {
        seen[i] = ZelH264DpbTakePicture(&dpb, &header, i, ZEL_TRUE, 0, ZEL_FALSE);
        ASSERT_NE(seen[i], nullptr);
        EXPECT_EQ(seen[i]->reference, i % 2 == 0 ? 1 : 0) << i;
        if (seen[i]->reference)
            ZelH264DpbStoreReference(&dpb, seen[i]);
    }
    EXPECT_EQ(seen[1], dpb.pictureA);
    EXPECT_NE(seen[0], seen[2]);
    EXPECT_EQ(seen[0], seen[4]);
    ZelH264DpbBuildFixedRefList(&dpb, ZEL_FALSE, ZEL_FALSE, 0);
    EXPECT_EQ(dpb.refList0[0], seen[4]);  // predicts from the newest reference
    ZelH264Picture *restart = ZelH264DpbTakePicture(&dpb, &header, 5, ZEL_TRUE, 1, ZEL_FALSE);
    EXPECT_EQ(restart->reference, 1);
    EXPECT_EQ(ZelH264DpbStructurePosition(&dpb, 0), 1u);
}

// Mode 3 writes its modification commands into the header.
TEST_F(H264Dpb, Mode3WritesItsCommands)
{
    Build(2, 3);
    ZelH264RefListRequest request = {&dpb, &header, nullptr, 4, ZEL_FALSE, {0, 0}, 0, 0, 0};
    ASSERT_EQ(ZelH264DpbModifyRefList(&request), ZEL_H264_OK);
    EXPECT_EQ(header.ref_pic_list_modification_flag_l0, 1);
    ASSERT_EQ(header.numRefListModifications, 1);
    EXPECT_EQ(header.refListModifications[0].abs_diff_pic_num_minus1, 1u);
    request.frameNum = 7;
    ASSERT_EQ(ZelH264DpbModifyRefList(&request), ZEL_H264_OK);
    EXPECT_EQ(header.ref_pic_list_modification_flag_l0, 0);
    EXPECT_EQ(dpb.refList0[0], dpb.pictureA);
    EXPECT_EQ(ZelH264TemporalModeLayers(3), 3u);
    EXPECT_EQ(ZelH264TemporalModeLayers(2), 2u);
}

// Mode 4: frames of type other than 0 cycle through the long-term ring and
// say so in the header; frames of type 0 predict from the ring picture last
// stored.
TEST_F(H264Dpb, Mode4LongTermRing)
{
    Build(4, 4);
    ZelH264Picture *key = ZelH264DpbTakePicture(&dpb, &header, 0, ZEL_TRUE, 3, ZEL_FALSE);
    EXPECT_EQ(key, dpb.ring[0]);
    EXPECT_EQ(header.long_term_reference_flag, 1);
    EXPECT_EQ(header.adaptive_ref_pic_marking_mode_flag, 0);
    ZelH264DpbStoreReference(&dpb, key);
    EXPECT_EQ(dpb.ringIndex, 0u);
    ASSERT_EQ(dpb.longTermCount, 1u);
    EXPECT_TRUE(ZelH264DpbCheck(&dpb));

    ZelH264DpbBuildFixedRefList(&dpb, ZEL_FALSE, ZEL_FALSE, 0);
    EXPECT_EQ(dpb.refList0[0], key);
    EXPECT_EQ(dpb.refList0Size, 1u);

    ZelH264Picture *next = ZelH264DpbTakePicture(&dpb, &header, 1, ZEL_TRUE, 1, ZEL_FALSE);
    EXPECT_EQ(next, dpb.ring[1]);
    EXPECT_EQ(header.long_term_reference_flag, 0);
    ASSERT_EQ(header.numMarkingOperations, 2);
    EXPECT_EQ(header.markingOperations[0].memory_management_control_operation, 4);
    EXPECT_EQ(header.markingOperations[0].max_long_term_frame_idx_plus1, 2u);
    EXPECT_EQ(header.markingOperations[1].memory_management_control_operation, 6);
    // The key picture holds index 0: the next one takes 1, and both stay.
    EXPECT_EQ(header.markingOperations[1].long_term_frame_idx, 1u);
    ZelH264RefListRequest request = {&dpb, &header, next, 1, ZEL_FALSE, {0, 0}, 0, 0, 0};
    ASSERT_EQ(ZelH264DpbModifyRefList(&request), ZEL_H264_OK);
    EXPECT_EQ(dpb.refList0[0], key);
    ASSERT_EQ(header.numRefListModifications, 1);
    EXPECT_EQ(header.refListModifications[0].modification_of_pic_nums_idc, 2);
    ZelH264DpbStoreReference(&dpb, next);
    EXPECT_EQ(dpb.ringIndex, 1u);
    EXPECT_EQ(dpb.longTermCount, 2u);
    EXPECT_TRUE(ZelH264DpbCheck(&dpb));

    // Round the ring: each new temporal-base picture replaces the older of
    // the two held, so the newest and the one before it are always there,
    // under the indices the second list entry names.
    ZelH264Picture *newest = next, *before = key;
    for (ZelInt32 turn = 2; turn < 8; turn++)
    {
        SCOPED_TRACE(turn);
        ZelH264Picture *p = ZelH264DpbTakePicture(&dpb, &header, turn, ZEL_TRUE, 1, ZEL_FALSE);
        EXPECT_EQ(p, dpb.ring[turn % 3]);
        ASSERT_EQ(header.numMarkingOperations, 2);
        EXPECT_EQ(header.markingOperations[1].long_term_frame_idx, (ZelUint32)before->longTermFrameIdx);
        ZelH264RefListRequest several = {&dpb, &header, p, (ZelUint32)turn, ZEL_FALSE, {0, 0}, 0, 1, 0};
        ASSERT_EQ(ZelH264DpbModifyRefList(&several), ZEL_H264_OK);
        ASSERT_EQ(dpb.refList0Size, 2u);
        EXPECT_EQ(dpb.refList0[0], newest);
        EXPECT_EQ(dpb.refList0[1], before);
        ASSERT_EQ(header.numRefListModifications, 2);
        EXPECT_EQ(header.refListModifications[0].long_term_pic_num, (ZelUint32)newest->longTermFrameIdx);
        EXPECT_EQ(header.refListModifications[1].long_term_pic_num, (ZelUint32)before->longTermFrameIdx);
        EXPECT_NE(newest->longTermFrameIdx, before->longTermFrameIdx);
        ZelH264DpbStoreReference(&dpb, p);
        ASSERT_EQ(dpb.longTermCount, 2u);
        EXPECT_TRUE(ZelH264DpbContains(&dpb, p));
        EXPECT_TRUE(ZelH264DpbContains(&dpb, newest));
        before = newest;
        newest = p;
        EXPECT_TRUE(ZelH264DpbCheck(&dpb));
    }
}

// When every free picture is still shared by an output the buffer grows by
// one picture, up to 21.
TEST_F(H264Dpb, GrowsWhileOutputsHoldEveryFreePicture)
{
    Build(1);
    std::vector<ZelYuv420Image> outputs;
    outputs.reserve(32);
    for (int round = 0; round < 25; round++)
    {
        ZelH264Picture *p = ZelH264DpbGetFreePicture(&dpb, round, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
        ASSERT_NE(p, nullptr) << round;
        outputs.emplace_back();
        ZelYuv420ImageConstructCopy(&outputs.back(), &p->image);
        EXPECT_EQ(dpb.count, round < 4 ? 4u : (round < 21 ? (ZelUint32)round + 1 : 21u)) << round;
    }
    for (ZelYuv420Image &image : outputs)
        ZelYuv420ImageDestruct(&image);
}

}  // namespace
