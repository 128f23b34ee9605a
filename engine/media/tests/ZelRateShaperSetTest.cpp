// The rate shaper set: which elements exist, labels, pass-through to the
// shapers, and the layer and total trackers with the set's stopped flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelRateShaperSet.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTime.h"

namespace {

constexpr ZelTime kShaperSetMs = ZEL_TIME_NS_PER_MS;

// Fixture around one set that a test builds itself through Build, so it can change configs
// beforehand. Callbacks get the fixture as their user pointer and append packet handles to sent
// and dropped. Time stands still at 10 s unless a test advances it, and shapers act only when a
// test executes the timer slot.
class RateShaperSetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelRateShaperInitialize()); }
    static void TearDownTestSuite() { ZelRateShaperUninitialize(); }
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(10 * ZEL_TIME_NS_PER_SEC);
        ASSERT_NE(ZelTimerManagerConstruct(&manager, 4, 1, alloc.Get()), nullptr);
        // Elements 0 and 2 get room for packets. Element 1 has a limit of zero and becomes a
        // placeholder that refuses feeds, while elements 3 and 4, also zero, are not constructed
        // at all.
        ZelUint32 sizes[5] = {2000, 0, 4000, 0, 0};
        // Indexed by drop category, 0 to 7, in milliseconds. The two all-ones entries are the
        // largest 32-bit value, and scaling leaves them as they are.
        ZelUint32 thr[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 200, 150, 120, 100, 80, 60};
        for (int i = 0; i < 5; i++)
        {
            configs[i] = ZelRateShaperConfig{};
            configs[i].maxPackets = sizes[i];
            std::copy(thr, thr + 8, configs[i].dropThreshold);
            configs[i].minFrames = 2;
            configs[i].maxPDelay = 2000;
        }
    }
    void TearDown() override
    {
        // The set holds a pointer to the timer manager, so it goes first. After a failed or
        // skipped Build the flag is false and the raw storage is left alone.
        if (built)
            ZelRateShaperSetDestruct(&set);
        ZelTimerManagerDestruct(&manager);
        ZelTimeVirtualClockUninstall();
        // Checked last, once the set and the manager have both given back their blocks.
        EXPECT_EQ(alloc.Outstanding(), 0);
    }
    ZelRateShaperSet *Build()
    {
        ZelRateShaperSet *s = ZelRateShaperSetConstruct(&set, alloc.Get(), &manager, this, &OnSend, &OnDrop, configs);
        built = s != nullptr;
        return s;
    }
    // Packets are small integers cast to pointers. They serve as identities only and are never
    // dereferenced.
    static ZelBool OnSend(void *user, void *packet, ZelUint32, ZelUint32)
    {
        ((RateShaperSetTest *)user)->sent.push_back((std::uintptr_t)packet);
        return ZEL_TRUE;
    }
    static void OnDrop(void *user, void *packet) { ((RateShaperSetTest *)user)->dropped.push_back((std::uintptr_t)packet); }
    ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }

    ZelRuntimeTestAllocator alloc;
    zeltest::CapturingListener log;
    ZelTimerManager manager;
    ZelRateShaperConfig configs[5];
    ZelRateShaperSet set;
    bool built = false;
    std::vector<std::uintptr_t> sent, dropped;
};

TEST_F(RateShaperSetTest, BuildsRealShapersAtZeroAndTwoAndAPlaceholderAtOne)
{
    ASSERT_NE(Build(), nullptr);
    // Constructed and real differ for element 1 alone: it exists, but has no rate, takes no packet
    // and carries no label.
    struct { ZelUint32 index; bool constructed; bool real; const char *label; } cases[] = {
        {0, true, true, "[Video]"}, {1, true, false, ""}, {2, true, true, "[Data ]"},
        {3, false, false, ""},     {4, false, false, ""},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(set.element[c.index].constructed != 0, c.constructed);
        // 100 Mbit/s is the rate a real shaper has before one is assigned.
        EXPECT_EQ(ZelRateShaperSetGetBitRate(&set, c.index), c.real ? 100000000u : 0u);
        EXPECT_EQ(ZelRateShaperSetFeedPacket(&set, c.index, (void *)1, 100, 1, 1, 1, 0, 1) != 0, c.real);
        EXPECT_STREQ(ZelRateShaperSetGetLabel(&set, c.index), c.label);
        EXPECT_FALSE(ZelRateShaperSetIsLabelled(&set, c.index));
    }
    ZelRateShaperSetLabel(&set, 0, "Video");
    ZelRateShaperSetLabel(&set, 2, "Data");
    EXPECT_STREQ(ZelRateShaperSetGetLabel(&set, 0), "[Video] Video : ");
    EXPECT_STREQ(ZelRateShaperSetGetLabel(&set, 2), "[Data ] Data : ");
    EXPECT_TRUE(ZelRateShaperSetIsLabelled(&set, 2));
    // The loop above queued one packet in each real shaper, so one execution of slot 0 sends two.
    ZelTimerManagerExecute(&manager, 0);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(RateShaperSetTest, FailedShaperUndoesEarlierElements)
{
    // A zero threshold for category 7 makes element 2 fail after 0 and 1 were built. Build leaves
    // the flag false, so TearDown destructs nothing and its allocation count proves the
    // constructor released the earlier elements.
    configs[2].dropThreshold[7] = 0;
    EXPECT_EQ(Build(), nullptr);
}

TEST_F(RateShaperSetTest, OutOfRangeIndexOrLayerFeedsTheTotal)
{
    ASSERT_NE(Build(), nullptr);
    ZelTime t = Now();
    ZelRateShaperSetUpdateRate(&set, 0, 9, 1000, t);
    ZelRateShaperSetUpdateRate(&set, 7, 0, 500, t);
    ZelRateShaperSetUpdateRate(&set, 0, 3, 200, t);
    ZelRateShaperSetUpdateRate(&set, 3, 3, 999, t);  // element 3 has no trackers
    // Element 5 and layer 9 are both out of range, so this reads the total: 1000 + 500 = 1500. The
    // 200 went to a valid layer and is not part of it.
    EXPECT_EQ(ZelRateShaperSetGetRate(&set, 5, 9, t), 1500u);
    EXPECT_EQ(ZelRateShaperSetGetRate(&set, 0, 3, t), 200u);
    EXPECT_EQ(ZelRateShaperSetGetMaxRate(&set, 9, 0, t), 1000u);
    EXPECT_EQ(ZelRateShaperSetGetRate(&set, 3, 3, t), 0u);
    EXPECT_EQ(ZelRateShaperSetGetTracker(&set, 3, 3), nullptr);
    // A placeholder element still has trackers, and layer 8 is in range where layer 9 was not.
    EXPECT_EQ(ZelRateShaperSetGetTracker(&set, 1, 8), &set.element[1].tracker[8]);
}

TEST_F(RateShaperSetTest, StopAllClosesTrackersForGoodButStartReopensAShaper)
{
    ASSERT_NE(Build(), nullptr);
    ZelTime t = Now();
    ZelRateShaperSetUpdateRate(&set, 0, 0, 1000, t);
    // Index 5, one past the last element, addresses the whole set.
    ZelRateShaperSetStop(&set, 5);
    for (ZelUint32 i = 0; i < 6; i++)
        EXPECT_EQ(ZelRateShaperSetGetRate(&set, i, 0, t), 0u) << i;
    EXPECT_EQ(ZelRateShaperSetGetTracker(&set, 0, 0), nullptr);
    EXPECT_FALSE(ZelRateShaperSetFeedPacket(&set, 0, (void *)1, 100, 1, 1, 1, 0, 1));
    ZelRateShaperSetStart(&set, 0);
    EXPECT_TRUE(ZelRateShaperSetFeedPacket(&set, 0, (void *)2, 100, 1, 2, 1, 0, 1));
    // Restarting element 0 lets its shaper accept packets again, but the set's stopped flag stays
    // on, so this update is discarded.
    ZelRateShaperSetUpdateRate(&set, 0, 0, 1000, t);
    EXPECT_EQ(ZelRateShaperSetGetRate(&set, 0, 0, t), 0u);
}

// The drop thresholds follow a reference delay on the named shaper only; an
// index without a shaper changes nothing.
TEST_F(RateShaperSetTest, DelayThresholdsScaleTheNamedShaperOnly)
{
    ASSERT_NE(Build(), nullptr);
    const ZelUint32 configured[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 200, 150, 120, 100, 80, 60};
    const ZelUint32 scaled[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 399, 300, 240, 200, 159, 120};
    // Index 3 has no shaper and 9 is out of range. The case that really scales comes last because
    // the new thresholds stay on the shaper and would spoil the unchanged expectations.
    const struct
    {
        ZelUint32 index;
        const ZelUint32 *video, *data;
    } cases[] = {{3, configured, configured}, {9, configured, configured}, {0, scaled, configured}};
    for (const auto &c : cases)
    {
        ZelRateShaperSetDelayThresholds(&set, c.index, 120);
        for (ZelUint32 k = 0; k < 8; k++)
        {
            EXPECT_EQ(ZelRateShaperGetDropThreshold(ZelRateShaperSetGetShaper(&set, 0), k), c.video[k])
                << c.index << " " << k;
            EXPECT_EQ(ZelRateShaperGetDropThreshold(ZelRateShaperSetGetShaper(&set, 2), k), c.data[k])
                << c.index << " " << k;
        }
    }
}

TEST_F(RateShaperSetTest, PassesOperationsToTheElementShaper)
{
    ASSERT_NE(Build(), nullptr);
    ZelRateShaperSetAssignBitRate(&set, 3, 5000);
    EXPECT_EQ(ZelRateShaperSetGetBitRate(&set, 3), 0u);
    // A zero rate holds the packets fed below in the queue, so they can be counted, erased and
    // aged.
    ZelRateShaperSetAssignBitRate(&set, 2, 0);
    EXPECT_EQ(ZelRateShaperSetGetBitRate(&set, 2), 0u);
    for (std::uintptr_t id = 1; id <= 3; id++)
        ASSERT_TRUE(ZelRateShaperSetFeedPacket(&set, 2, (void *)id, 100, 10, (ZelUint16)id, 1, id == 1 ? 0 : 1, 4));
    ZelUint32 perMille = 0, packets = 0;
    EXPECT_EQ(ZelRateShaperSetGetQueueFill(&set, 2, 1, &perMille, &packets, nullptr), 0u);
    EXPECT_EQ(packets, 3u);
    // Protected category 0: the category-1 packets go.
    EXPECT_EQ(ZelRateShaperSetRemoveSource(&set, 2, 4, 0, 0), 2u);
    ZelTimeVirtualClockAdvance(30 * kShaperSetMs);
    EXPECT_EQ(ZelRateShaperSetGetQueueDelay(&set, 2, 1, 1, 0, Now()), 30u);
    ZelRateShaperSetStopAndFlush(&set, 5);
    // Packets 2 and 3 were erased but kept their slots, so the flush hands back all three in queue
    // order.
    EXPECT_EQ(dropped, (std::vector<std::uintptr_t>{1, 2, 3}));
    EXPECT_EQ(ZelRateShaperSetGetRate(&set, 0, 0, Now()), 0u);
}

}  // namespace
