// Packet cache windows: serial wrap, gaps, stream starts, resizes and the
// size cap, with the cached payload pieces shared by reference.
#include <gtest/gtest.h>

#include <vector>

#include "ZelMediaTestSupport.h"
#include "ZelRtpPacketCache.h"

using namespace zelmediatest;

namespace {

class RtpPacketCacheTest : public MediaTest
{
protected:
    static void SetUpTestSuite()
    {
        MediaTest::SetUpTestSuite();
        ASSERT_TRUE(ZelPacketCacheInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelPacketCacheUninitialize();
        MediaTest::TearDownTestSuite();
    }
    void SetUp() override { ZelRtpHeaderConstruct(&header, alloc.Get()); }
    void TearDown() override
    {
        ZelRtpHeaderDestruct(&header);
        MediaTest::TearDown();
    }
    ZelBool Add(ZelRtpPacketCache *cache, ZelUint16 s, bool streamStart = false)
    {
        header.sequenceNumber = s;
        return ZelRtpPacketCacheAddEntry(cache, &header, nullptr, ZEL_FALSE, streamStart ? ZEL_TRUE : ZEL_FALSE);
    }
    std::vector<int> Found(ZelRtpPacketCache *cache, std::initializer_list<int> seqs)
    {
        std::vector<int> out;
        for (int s : seqs)
            if (ZelRtpPacketCacheGetEntry(cache, (ZelUint16)s) != nullptr)
                out.push_back(s);
        return out;
    }

    ZelRtpHeader header;
};

TEST_F(RtpPacketCacheTest, SizeIsCappedAt32767)
{
    ZelRtpPacketCache cache;
    ASSERT_NE(ZelRtpPacketCacheConstruct(&cache, 40000, alloc.Get()), nullptr);
    EXPECT_EQ(ZelRtpPacketCacheGetSize(&cache), 32767u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Requested packet cache size 40000 too big, setting to 32767 for packet cache "),
              1u);
    log.Clear();
    EXPECT_TRUE(ZelRtpPacketCacheSetSize(&cache, 32767));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "too big"), 0u);
    ZelRtpPacketCacheDestruct(&cache);
}

TEST_F(RtpPacketCacheTest, SizeZeroCachesNothing)
{
    ZelRtpPacketCache cache;
    ASSERT_NE(ZelRtpPacketCacheConstruct(&cache, 0, alloc.Get()), nullptr);
    EXPECT_FALSE(Add(&cache, 1));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "seq=1: cacheSize == 0"), 1u);
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&cache, 1), nullptr);
    ZelRtpPacketCacheDestruct(&cache);
}

TEST_F(RtpPacketCacheTest, WindowsFollowSerialArithmetic)
{
    struct Case
    {
        const char *name;
        std::vector<std::pair<int, bool>> adds;  // sequence, stream start
        bool lastAdded;
        int start, end;
        std::vector<int> found;
    } cases[] = {
        {"1..5", {{1, false}, {2, false}, {3, false}, {4, false}, {5, false}}, true, 2, 5, {2, 3, 4, 5}},
        {"10 after 5", {{5, false}, {10, false}}, true, 7, 10, {10}},
        {"65535 then 0", {{65535, false}, {0, false}}, true, 65533, 0, {65535, 0}},
        {"3 before [5, 8]", {{5, false}, {6, false}, {7, false}, {8, false}, {3, false}}, false, 5, 8, {5, 6, 7, 8}},
        {"3 as a stream start", {{5, false}, {6, false}, {7, false}, {8, false}, {3, true}}, true, 3, 3, {3}},
        {"8 as a stream start after [5, 7]", {{5, false}, {6, false}, {7, false}, {8, true}}, true, 8, 8, {8}},
        {"stream start, then later packets", {{5, false}, {8, true}, {9, false}}, true, 8, 9, {8, 9}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelRtpPacketCache cache;
        ASSERT_NE(ZelRtpPacketCacheConstruct(&cache, 4, alloc.Get()), nullptr);
        ZelBool last = ZEL_FALSE;
        for (auto a : c.adds)
            last = Add(&cache, (ZelUint16)a.first, a.second);
        EXPECT_EQ(last != 0, c.lastAdded);
        EXPECT_EQ(ZelRtpPacketCacheGetStartSequence(&cache), c.start);
        EXPECT_EQ(ZelRtpPacketCacheGetEndSequence(&cache), c.end);
        EXPECT_EQ(Found(&cache, {65533, 65534, 65535, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), c.found);
        ZelRtpPacketCacheDestruct(&cache);
    }
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "seq=3: not in range from seq=5 to seq=8"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Resetting cache: start entry c="), 1u);
}

TEST_F(RtpPacketCacheTest, FiveTakesTheSlotOfOne)
{
    ZelRtpPacketCache cache;
    ASSERT_NE(ZelRtpPacketCacheConstruct(&cache, 4, alloc.Get()), nullptr);
    for (int s = 1; s <= 5; ++s)
        ASSERT_TRUE(Add(&cache, (ZelUint16)s));
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&cache, 5), &cache.entries[1]);
    ZelRtpPacketCacheDestruct(&cache);
}

TEST_F(RtpPacketCacheTest, RepeatedSequenceUpdatesInPlaceAndKeepsPayload)
{
    ZelRtpPacketCache cache;
    ASSERT_NE(ZelRtpPacketCacheConstruct(&cache, 8, alloc.Get()), nullptr);
    ZelMediaPayload payload;
    ASSERT_NE(ZelMediaPayloadConstruct(&payload, alloc.Get()), nullptr);
    ZelDataBuffer data;
    Buf(&data, {1, 2, 3});
    ZelMediaPayloadDescription d;
    ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, &data);
    ASSERT_TRUE(ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &d));
    ZelMediaPayloadDescriptionDestruct(&d);

    header.sequenceNumber = 100;
    header.time = 5;
    ASSERT_TRUE(ZelRtpPacketCacheAddEntry(&cache, &header, &payload, ZEL_TRUE, ZEL_FALSE));
    ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(&cache, 100);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, ZEL_RTP_PACKET_CACHE_CACHED);
    EXPECT_EQ(e->header.time, ZEL_TIME_MAX);
    EXPECT_EQ(e->lastRetransmitTime, ZEL_TIME_MAX);
    EXPECT_EQ(ZelMediaPayloadGet(&e->payload, ZEL_MEDIA_PAYLOAD_PKT)->data.block, data.block);
    e->nacked = ZEL_TRUE;
    ASSERT_TRUE(ZelRtpPacketCacheAddEntry(&cache, &header, &payload, ZEL_FALSE, ZEL_FALSE));
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&cache, 100), e);
    EXPECT_EQ(e->state, ZEL_RTP_PACKET_CACHE_TRACKED);
    EXPECT_EQ(ZelMediaPayloadGetCount(&e->payload), 0u);
    EXPECT_FALSE(e->nacked);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Updating repeated entry, c="), 1u);
    ZelDataBufferDestruct(&data);
    ZelMediaPayloadDestruct(&payload);
    ZelRtpPacketCacheDestruct(&cache);
}

TEST_F(RtpPacketCacheTest, ResizeKeepsTheNewest)
{
    ZelRtpPacketCache cache;
    ASSERT_NE(ZelRtpPacketCacheConstruct(&cache, 8, alloc.Get()), nullptr);
    for (int s = 1; s <= 8; ++s)
        ASSERT_TRUE(Add(&cache, (ZelUint16)s));
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache, 4));
    EXPECT_EQ(Found(&cache, {1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<int>{5, 6, 7, 8}));
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache, 16));
    EXPECT_EQ(Found(&cache, {1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<int>{5, 6, 7, 8}));
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache, 0));
    EXPECT_FALSE(cache.windowValid);
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&cache, 8), nullptr);
    ZelRtpPacketCacheDestruct(&cache);
}

TEST_F(RtpPacketCacheTest, AllocationFailuresLeaveTheCacheAsItWas)
{
    for (long n = 1; n <= 6; ++n)
    {
        ZelRtpPacketCache cache;
        alloc.FailAt(n);
        ZelRtpPacketCache *built = ZelRtpPacketCacheConstruct(&cache, 3, alloc.Get());
        alloc.FailAt(0);
        if (built == nullptr)
        {
            EXPECT_EQ(alloc.Outstanding(), 0) << n;
            continue;
        }
        ZelRtpPacketCacheDestruct(&cache);
    }
    ZelRtpPacketCache cache;
    ASSERT_NE(ZelRtpPacketCacheConstruct(&cache, 4, alloc.Get()), nullptr);
    for (int s = 1; s <= 4; ++s)
        ASSERT_TRUE(Add(&cache, (ZelUint16)s));
    alloc.FailAt(3);
    EXPECT_FALSE(ZelRtpPacketCacheSetSize(&cache, 8));
    alloc.FailAt(0);
    EXPECT_EQ(ZelRtpPacketCacheGetSize(&cache), 4u);
    EXPECT_EQ(Found(&cache, {1, 2, 3, 4}), (std::vector<int>{1, 2, 3, 4}));
    ZelRtpPacketCacheDestruct(&cache);
}

}  // namespace
