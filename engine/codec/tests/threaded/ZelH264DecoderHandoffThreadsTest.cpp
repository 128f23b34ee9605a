// A slice's hand-off between the thread reading it and a thread asking to
// reconstruct it. A taker that asked is bound to the hand-off until it lets
// go, even when the reading ended before it looked: a slice context given
// to the next slice meanwhile would leave the taker waiting on a slice no
// one hands over, or hand that slice to two takers at once.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264DecoderHandoff.h"
#include "ZelH264DecoderMb.h"
#include "ZelH264Error.h"

namespace {

struct Handoff
{
    ZelH264SliceHandoff h;
    ZelH264DecPictureState state;  // nothing in these cases reconstructs with it
    bool made;
    Handoff()
    {
        memset(&state, 0, sizeof state);
        made = ZelH264SliceHandoffConstruct(&h, ZelAllocatorGetDefault()) != ZEL_FALSE;
    }
    ~Handoff() { ZelH264SliceHandoffDestruct(&h); }
};

TEST(ZelH264DecoderHandoffThreadsTest, ATakerThatAskedHoldsTheHandoffUntilItLetsGo)
{
    // Each step on the hand-off, in order, with what it must answer.
    enum Step
    {
        kOpen,          // the slice begins on its thread
        kAvailable,     // whether a taker may ask for it
        kRequest,       // a taker asks
        kReadEnds,      // the reading ends after the last macroblock, reconstructed inline
        kTake,          // the taker looks (returns at once in these cases)
        kDone,          // whether the slice's thread may give its context back
        kRelease,       // the taker lets go
    };
    struct Expect
    {
        Step step;
        ZelUint32 answer;
    };
    const struct
    {
        const char *name;
        std::vector<Expect> steps;
    } kCases[] = {
        {"nobody asks",
         {{kOpen, 0}, {kAvailable, ZEL_TRUE}, {kReadEnds, ZEL_H264_HANDOFF_READ_HERE}, {kAvailable, ZEL_FALSE}}},
        {"asked as the reading ends",
         {{kOpen, 0},
          {kRequest, ZEL_TRUE},
          {kAvailable, ZEL_FALSE},
          {kReadEnds, ZEL_H264_HANDOFF_READ_ASKED},
          {kDone, ZEL_FALSE},
          {kTake, ZEL_FALSE},
          {kDone, ZEL_FALSE},
          {kRelease, 0},
          {kDone, ZEL_TRUE},
          // The context's next slice may be asked for afresh.
          {kOpen, 0},
          {kAvailable, ZEL_TRUE},
          {kDone, ZEL_FALSE},
          {kReadEnds, ZEL_H264_HANDOFF_READ_HERE}}},
        {"a second taker is refused",
         {{kOpen, 0},
          {kRequest, ZEL_TRUE},
          {kRequest, ZEL_FALSE},
          {kReadEnds, ZEL_H264_HANDOFF_READ_ASKED},
          {kRequest, ZEL_FALSE},
          {kTake, ZEL_FALSE},
          {kRelease, 0},
          {kDone, ZEL_TRUE}}},
    };
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        Handoff f;
        ASSERT_TRUE(f.made);
        for (size_t i = 0; i < c.steps.size(); i++)
        {
            SCOPED_TRACE("step " + std::to_string(i));
            const Expect &e = c.steps[i];
            switch (e.step)
            {
            case kOpen:
                ZelH264SliceHandoffOpen(&f.h, &f.state, 3);
                break;
            case kAvailable:
                EXPECT_EQ((ZelUint32)ZelH264SliceHandoffAvailable(&f.h), e.answer);
                break;
            case kRequest:
                EXPECT_EQ((ZelUint32)ZelH264SliceHandoffRequest(&f.h), e.answer);
                break;
            case kReadEnds:
                EXPECT_EQ(ZelH264SliceHandoffReadEnds(&f.h, ZEL_H264_OK, 10), e.answer);
                break;
            case kTake:
                EXPECT_EQ((ZelUint32)ZelH264SliceHandoffTake(&f.h, nullptr, nullptr), e.answer);
                break;
            case kDone:
                EXPECT_EQ((ZelUint32)ZelH264SliceHandoffDone(&f.h), e.answer);
                break;
            case kRelease:
                ZelH264SliceHandoffRelease(&f.h);
                break;
            }
        }
    }
}

// The same on two threads, the taker held back after asking until the
// reading has ended: the slice's thread waits for it to let go before the
// context goes to the next slice, and the taker, once it looks, sees the
// slice it asked for ended, not the next one open.
TEST(ZelH264DecoderHandoffThreadsTest, ATakerHeldBackSeesItsOwnSliceEnded)
{
    Handoff f;
    ASSERT_TRUE(f.made);
    for (int round = 0; round < 200; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ZelH264SliceHandoffOpen(&f.h, &f.state, round);
        ASSERT_TRUE(ZelH264SliceHandoffRequest(&f.h));
        std::atomic<bool> go{false};
        std::atomic<int> took{-1};
        std::thread taker([&]() {
            while (!go.load())
                std::this_thread::yield();
            took = ZelH264SliceHandoffTake(&f.h, nullptr, nullptr) ? 1 : 0;
            ZelH264SliceHandoffRelease(&f.h);
        });
        const ZelUint32 ends = ZelH264SliceHandoffReadEnds(&f.h, ZEL_H264_OK, 10);
        EXPECT_EQ(ends, (ZelUint32)ZEL_H264_HANDOFF_READ_ASKED);
        go = true;
        if (ends != ZEL_H264_HANDOFF_READ_HERE)
            ZelH264SliceHandoffWaitDone(&f.h);
        EXPECT_EQ(took.load(), 0);
        taker.join();
    }
}

}  // namespace
