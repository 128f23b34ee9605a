/*
 * Tests sample blocks that share a reference-counted buffer, and the media frames that carry them.
 * The tests follow one buffer through copying, assignment, adoption and copy-on-write, comparing
 * data pointers to tell sharing from copying. Frames are then built from blocks and must keep the
 * audio alive after their source is gone. Memory comes from the fixture's counting allocator,
 * which is checked after each test, so a successful construction needs its matching destruct call
 * before the test body ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelAudioSamples.h"
#include "ZelMediaFrame.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

// The objects under test are released by explicit Destruct calls, so a forgotten one leaves a
// nonzero outstanding count and fails in TearDown. This is also the leak check for the failure
// tests, which don't look at the count themselves.
class AudioSamplesTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(counting_.Outstanding(), 0);
        EXPECT_EQ(counting_.SizeMismatches(), 0);
    }
    ZelAllocator *Allocator() { return counting_.Get(); }
    ZelRuntimeTestAllocator counting_;
};

// Each value gives away its index: Ramp(320, 1) holds 1, 2, 3 and so on, so element 1 is 2.
std::vector<ZelInt16> Ramp(size_t n, int start = 0)
{
    std::vector<ZelInt16> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (ZelInt16)(start + (int)i);
    return v;
}

TEST_F(AudioSamplesTest, EmptyBlockHasNoDataAndHoldsNothing)
{
    // A format alone needs no memory: neither the constructor nor setting zero samples from a null
    // pointer may reach the allocator, as the call count of 0 shows. With no buffer to share, the
    // block counts as unique.
    ZelAudioSamples s;
    ASSERT_NE(ZelAudioSamplesConstruct(&s, 16, 32000, 2, Allocator()), nullptr);
    EXPECT_EQ(ZelAudioSamplesGetData(&s), nullptr);
    EXPECT_EQ(ZelAudioSamplesGetBuffer(&s), nullptr);
    EXPECT_TRUE(ZelAudioSamplesIsUnique(&s));
    EXPECT_TRUE(ZelAudioSamplesSetData(&s, 0, nullptr));
    EXPECT_EQ(ZelAudioSamplesGetData(&s), nullptr);
    EXPECT_EQ(counting_.Calls(), 0);
    ZelAudioSamplesDestruct(&s);
}

TEST_F(AudioSamplesTest, SetDataCopiesBytesAndKeepsFormat)
{
    // 10 ms of 32 kHz stereo: 640 samples, 1280 bytes.
    auto ramp = Ramp(640);
    ZelAudioSamples s;
    ZelAudioSamplesConstruct(&s, 16, 32000, 2, Allocator());
    ASSERT_TRUE(ZelAudioSamplesSetData(&s, 640, ramp.data()));
    EXPECT_EQ(ZelAudioSamplesGetNumSamples(&s), 640u);
    EXPECT_EQ(ZelDataBufferGetLength(ZelAudioSamplesGetBuffer(&s)), 1280u);
    EXPECT_EQ(std::memcmp(ZelAudioSamplesGetData(&s), ramp.data(), 1280), 0);
    EXPECT_EQ(ZelAudioSamplesGetSampleRate(&s), 32000u);
    EXPECT_EQ(ZelAudioSamplesGetChannels(&s), 2u);
    // A failed allocation leaves the block empty.
    counting_.FailAt(1);
    // The 640 samples held before are gone too, so a caller can't fall back on the old contents
    // after a failed SetData. A refused SetBuffer, in the next test, leaves them in place.
    EXPECT_FALSE(ZelAudioSamplesSetData(&s, 10, ramp.data()));
    EXPECT_EQ(ZelAudioSamplesGetNumSamples(&s), 0u);
    EXPECT_EQ(ZelAudioSamplesGetData(&s), nullptr);
    counting_.FailAt(0);
    ZelAudioSamplesDestruct(&s);
}

TEST_F(AudioSamplesTest, SetBufferRefusesShortBuffersAndZeroCount)
{
    auto ramp = Ramp(8);
    ZelDataBuffer buffer;
    ASSERT_NE(ZelDataBufferConstructWithBytes(&buffer, ramp.data(), 16, Allocator()), nullptr);
    ZelAudioSamples s;
    ZelAudioSamplesConstruct(&s, 16, 8000, 1, Allocator());
    // Gives the block contents of its own, samples 4 to 7, so that the refusals below have
    // something to damage. Count and data pointer must both survive them.
    ASSERT_TRUE(ZelAudioSamplesSetData(&s, 4, ramp.data() + 4));
    const ZelInt16 *before = ZelAudioSamplesGetData(&s);
    EXPECT_FALSE(ZelAudioSamplesSetBuffer(&s, 9, &buffer));  // needs 18 bytes
    EXPECT_FALSE(ZelAudioSamplesSetBuffer(&s, 0, &buffer));
    EXPECT_EQ(ZelAudioSamplesGetNumSamples(&s), 4u);
    EXPECT_EQ(ZelAudioSamplesGetData(&s), before);
    ASSERT_TRUE(ZelAudioSamplesSetBuffer(&s, 8, &buffer));
    // The block adopts the buffer instead of copying it: one address, two holders. Destructing the
    // local handle drops one reference and leaves the block as sole owner.
    EXPECT_EQ(ZelAudioSamplesGetData(&s), (ZelInt16 *)ZelDataBufferGetData(&buffer));
    EXPECT_FALSE(ZelAudioSamplesIsUnique(&s));
    ZelDataBufferDestruct(&buffer);
    EXPECT_TRUE(ZelAudioSamplesIsUnique(&s));
    ZelAudioSamplesDestruct(&s);
}

TEST_F(AudioSamplesTest, CopiesShareUntilMadeUnique)
{
    auto ramp = Ramp(160);
    ZelAudioSamples a, b, empty;
    ZelAudioSamplesConstruct(&a, 16, 16000, 1, Allocator());
    ZelAudioSamplesSetData(&a, 160, ramp.data());
    ZelAudioSamplesConstructCopy(&b, &a);
    EXPECT_EQ(ZelAudioSamplesGetData(&a), ZelAudioSamplesGetData(&b));
    EXPECT_FALSE(ZelAudioSamplesIsUnique(&a));
    // b gets its own buffer with the same bytes, so Equal compares contents and not addresses. The
    // 99 written below must then miss a, whose first sample is still the ramp's 0.
    ASSERT_TRUE(ZelAudioSamplesMakeUnique(&b));
    EXPECT_NE(ZelAudioSamplesGetData(&a), ZelAudioSamplesGetData(&b));
    EXPECT_TRUE(ZelAudioSamplesEqual(&a, &b));
    ZelAudioSamplesGetData(&b)[0] = 99;
    EXPECT_EQ(ZelAudioSamplesGetData(&a)[0], 0);
    // A failing copy-on-write leaves the shared view as it was.
    ZelAudioSamplesAssign(&b, &a);
    // b shares a's buffer again at this point; otherwise MakeUnique would have nothing to detach
    // from and the injected failure would test nothing.
    counting_.FailAt(1);
    EXPECT_FALSE(ZelAudioSamplesMakeUnique(&b));
    counting_.FailAt(0);
    EXPECT_EQ(ZelAudioSamplesGetData(&a), ZelAudioSamplesGetData(&b));
    // Assigning an empty block releases the reference.
    ZelAudioSamplesConstruct(&empty, 16, 8000, 1, Allocator());
    // Assignment carries the format along with the data, hence 8000 Hz in b afterwards. That a is
    // unique again shows that b's reference was dropped.
    ZelAudioSamplesAssign(&b, &empty);
    EXPECT_EQ(ZelAudioSamplesGetData(&b), nullptr);
    EXPECT_EQ(ZelAudioSamplesGetSampleRate(&b), 8000u);
    EXPECT_TRUE(ZelAudioSamplesIsUnique(&a));
    ZelAudioSamplesDestruct(&a);
    ZelAudioSamplesDestruct(&b);
    ZelAudioSamplesDestruct(&empty);
}

TEST_F(AudioSamplesTest, OrdersByFormatThenCountThenBytes)
{
    // An earlier key outranks the later ones: 8 bits at 48000 Hz sorts before 16 bits at 8000 Hz,
    // and one channel with two samples before two channels with none. In equal formats {1}
    // precedes {1, 2} by count, and {1, 3} precedes {2, 0} on the first sample.
    struct Case
    {
        ZelUint32 bits, rate, channels;
        std::vector<ZelInt16> samples;
    };
    // Each case is strictly less than the next one.
    std::vector<Case> cases = {
        {8, 48000, 2, {5}},
        {16, 8000, 2, {5}},
        {16, 16000, 1, {5, 5}},
        {16, 16000, 2, {}},
        {16, 16000, 2, {1}},
        {16, 16000, 2, {1, 2}},
        {16, 16000, 2, {1, 3}},
        {16, 16000, 2, {2, 0}},
    };
    std::vector<ZelAudioSamples> blocks(cases.size());
    for (size_t i = 0; i < cases.size(); i++)
    {
        ZelAudioSamplesConstruct(&blocks[i], cases[i].bits, cases[i].rate, cases[i].channels, Allocator());
        ZelAudioSamplesSetData(&blocks[i], (ZelUint32)cases[i].samples.size(), cases[i].samples.data());
    }
    for (size_t i = 0; i < cases.size(); i++)
    {
        // Covers all 64 ordered pairs, not just neighbours, so a block is neither less than itself
        // nor less than an earlier one.
        for (size_t j = 0; j < cases.size(); j++)
        {
            EXPECT_EQ(ZelAudioSamplesLess(&blocks[i], &blocks[j]) != 0, i < j) << i << " " << j;
            EXPECT_EQ(ZelAudioSamplesEqual(&blocks[i], &blocks[j]) != 0, i == j) << i << " " << j;
        }
    }
    for (auto &b : blocks)
        ZelAudioSamplesDestruct(&b);
}

TEST_F(AudioSamplesTest, FramesShareSamplesAndOutliveTheirSource)
{
    auto ramp = Ramp(320, 1);
    ZelAudioSamples source;
    ZelAudioSamplesConstruct(&source, 16, 32000, 1, Allocator());
    ZelAudioSamplesSetData(&source, 320, ramp.data());
    ZelMediaFrame frame, copy;
    ASSERT_NE(ZelMediaFrameConstructFromAudioSamples(&frame, &source, 10, 20, Allocator()), nullptr);
    EXPECT_EQ(frame.sample.format.value, ZEL_MEDIA_FORMAT_PCM);
    EXPECT_EQ(frame.sample.mediaType, ZEL_MEDIA_TYPE_AUDIO);
    EXPECT_EQ(frame.sample.external, 1);
    EXPECT_EQ(frame.mediaTime, 10);
    EXPECT_EQ(frame.wallClockTime, 20);
    EXPECT_EQ(frame.levelValid, 0);
    // The frame carries a block of its own, at another address than source, that refers to the
    // same buffer.
    ZelAudioSamples *carried = ZelMediaFrameGetAudioSamples(&frame);
    ASSERT_NE(carried, &source);
    // Writing through the source without copy-on-write shows in the frame.
    ZelAudioSamplesGetData(&source)[0] = -7;
    EXPECT_EQ(ZelAudioSamplesGetData(carried)[0], -7);
    // Moves source to a new buffer while the frame stays on the old one, so 42 doesn't reach the
    // frame and -7 remains. Element 1 was not overwritten and still holds the ramp's 2 after
    // source is destructed.
    ASSERT_TRUE(ZelAudioSamplesMakeUnique(&source));
    ZelAudioSamplesGetData(&source)[0] = 42;
    EXPECT_EQ(ZelAudioSamplesGetData(carried)[0], -7);
    ZelAudioSamplesDestruct(&source);
    EXPECT_EQ(ZelAudioSamplesGetData(carried)[1], 2);

    frame.levelValid = 1;
    frame.level = -30;
    frame.speech = 1;
    ZelStringAssignCStr(&frame.name, "mic");
    ASSERT_NE(ZelMediaFrameConstructCopy(&copy, &frame), nullptr);
    EXPECT_NE(ZelMediaFrameGetAudioSamples(&copy), carried);
    EXPECT_EQ(ZelAudioSamplesGetData(ZelMediaFrameGetAudioSamples(&copy)), ZelAudioSamplesGetData(carried));
    EXPECT_EQ(copy.level, -30);
    EXPECT_EQ(copy.speech, 1);
    EXPECT_STREQ(ZelStringCStr(&copy.name), "mic");
    ZelMediaFrameDestruct(&frame);
    EXPECT_EQ(ZelAudioSamplesGetData(ZelMediaFrameGetAudioSamples(&copy))[1], 2);
    ZelMediaFrameDestruct(&copy);
}

TEST_F(AudioSamplesTest, FrameAssignKeepsItsOwnBlockAndRefusesOtherFormats)
{
    auto a = Ramp(80, 100);
    auto b = Ramp(160, 200);
    ZelAudioSamples sa, sb;
    ZelAudioSamplesConstruct(&sa, 16, 8000, 1, Allocator());
    ZelAudioSamplesSetData(&sa, 80, a.data());
    ZelAudioSamplesConstruct(&sb, 16, 16000, 1, Allocator());
    ZelAudioSamplesSetData(&sb, 160, b.data());
    ZelMediaFrame fa, fb, other;
    ZelMediaFrameConstructFromAudioSamples(&fa, &sa, 0, 0, Allocator());
    ZelMediaFrameConstructFromAudioSamples(&fb, &sb, 5, 6, Allocator());
    // A pointer to the frame's block stays good across an assignment: the new audio and format go
    // into the block fa already has, which changes from 80 samples at 8000 Hz to 160 at 16000 Hz.
    ZelAudioSamples *own = ZelMediaFrameGetAudioSamples(&fa);
    ASSERT_NE(ZelMediaFrameAssign(&fa, &fb), nullptr);
    EXPECT_EQ(ZelMediaFrameGetAudioSamples(&fa), own);
    EXPECT_TRUE(ZelAudioSamplesEqual(own, &sb));
    EXPECT_EQ(fa.mediaTime, 5);
    ZelMediaFormat raw = {0x31323334u};
    const char bytes[4] = {1, 2, 3, 4};
    ASSERT_NE(ZelMediaFrameConstructFromData(&other, bytes, 4, &raw, 0, 0, Allocator()), nullptr);
    EXPECT_EQ(ZelMediaFrameAssign(&fa, &other), nullptr);
    EXPECT_EQ(ZelMediaFrameGetAudioSamples(&fa), own);
    ZelMediaFrameDestruct(&other);
    ZelMediaFrameDestruct(&fa);
    ZelMediaFrameDestruct(&fb);
    ZelAudioSamplesDestruct(&sa);
    ZelAudioSamplesDestruct(&sb);
}

TEST_F(AudioSamplesTest, FrameConstructionCleansUpEveryFailure)
{
    auto ramp = Ramp(16);
    ZelAudioSamples s;
    ZelAudioSamplesConstruct(&s, 16, 8000, 1, Allocator());
    ZelAudioSamplesSetData(&s, 16, ramp.data());
    ZelMediaFrame frame;
    ASSERT_NE(ZelMediaFrameConstructFromAudioSamples(&frame, &s, 0, 0, Allocator()), nullptr);
    ZelStringAssignCStr(&frame.name, "named");
    // Fails the first, second and third allocation of the copy in turn. A copy that needs fewer
    // than n succeeds and has to be destructed; one that fails must have released what it took,
    // since nothing here cleans up after it.
    for (long n = 1; n <= 3; n++)
    {
        ZelMediaFrame copy;
        counting_.FailAt(n);
        ZelMediaFrame *result = ZelMediaFrameConstructCopy(&copy, &frame);
        // Disarmed at once, so that a countdown that wasn't used up can't hit a later allocation.
        counting_.FailAt(0);
        if (result != nullptr)
            ZelMediaFrameDestruct(&copy);
    }
    counting_.FailAt(1);
    ZelMediaFrame second;
    EXPECT_EQ(ZelMediaFrameConstructFromAudioSamples(&second, &s, 0, 0, Allocator()), nullptr);
    counting_.FailAt(0);
    ZelMediaFrameDestruct(&frame);
    ZelAudioSamplesDestruct(&s);
}

}  // namespace
