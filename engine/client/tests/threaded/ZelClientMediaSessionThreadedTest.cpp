#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZelClient.h"
#include "ZelClientLibraryTest.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelCoreTestSupport.h"
#include "ZelLog.h"
#include "ZelOs.h"

// A receiver that counts its references from any thread.
struct ZelClientReceiver
{
    ZelSource source;
    std::atomic<int> refs{1};
    std::atomic<int> decoderReleases{0};
};

namespace {
std::atomic<int> g_made{0};
std::atomic<int> g_freed{0};
}  // namespace

ZelClientReceiver *ZelClientReceiverCreate(const ZelSource *source, ZelClientMediaSession *, ZelRemoteSource *,
                                           ZelAllocator *)
{
    auto *r = new ZelClientReceiver();
    ZelSourceConstructCopy(&r->source, source);
    g_made++;
    return r;
}
void ZelClientReceiverAddReference(ZelClientReceiver *receiver) { receiver->refs++; }
ZelBool ZelClientReceiverRemoveReference(ZelClientReceiver *receiver)
{
    if (--receiver->refs > 0)
        return ZEL_FALSE;
    ZelSourceDestruct(&receiver->source);
    delete receiver;
    g_freed++;
    return ZEL_TRUE;
}
const ZelSource *ZelClientReceiverGetSource(const ZelClientReceiver *receiver) { return &receiver->source; }
void ZelClientReceiverReleaseDecoder(ZelClientReceiver *receiver) { receiver->decoderReleases++; }

namespace {

class ClientMediaSessionThreaded : public zeltest::ClientLibraryTest
{
protected:
    ClientMediaSessionThreaded()
    {
        ZelTimerManagerConstruct(&timers, 8, 1, alloc.get());
        ZelStringConstructCStr(&text, "x", alloc.get());
        made = ZelClientMediaSessionConstruct(alloc.get(), &session, &text, &text, ZEL_FALSE, nullptr, &timers,
                                              nullptr) != nullptr;
    }
    ~ClientMediaSessionThreaded() override
    {
        ZelStringDestruct(&text);
        ZelTimerManagerDestruct(&timers);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }

    zeltest::CountingAllocator alloc;
    ZelTimerManager timers;
    ZelString text;
    ZelClientMediaSession session{};
    bool made = false;
};

// Packets from many sources meet registrations and removals of the same
// identifiers: every receiver is freed exactly once, and the cache never
// holds more than its capacity.
TEST_F(ClientMediaSessionThreaded, RegistrationsLookupsAndTheCacheOnManyThreads)
{
    ASSERT_TRUE(made);
    session.state->decoderCacheSize = 3;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
    {
        threads.emplace_back([this, t] {
            for (ZelUint32 round = 0; round < 300; round++)
            {
                ZelUint32 id = 1 + (round + (ZelUint32)t) % 12;
                if (t % 4 == 0)
                {
                    ZelSource source;
                    ZelSourceConstruct(&source, id % 3 == 1 ? 1 : 0, id, alloc.get());
                    source.secondaryId = id + 100;
                    source.secondaryIdPresent = 1;
                    ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr);
                    ZelSourceDestruct(&source);
                }
                else if (t % 4 == 1)
                    ZelClientMediaSessionUnregisterRemoteSource(&session, id);
                else
                {
                    ZelClientReceiver *r = ZelClientMediaSessionFindReceiver(&session, t % 4 == 2 ? id : id + 100);
                    if (r != nullptr)
                    {
                        ZelClientMediaSessionUpdateDecoderLruCache(&session, r);
                        ZelClientReceiverRemoveReference(r);
                    }
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_LE(session.state->decoderCacheLength, 3u);
    ZelClientMediaSessionDestruct(&session);
    EXPECT_EQ(g_freed.load(), g_made.load());
}

// The shaper figures are read on the application's thread while the
// bandwidth timer sets the types' encoder shares: every reading is a share
// that was set.
TEST_F(ClientMediaSessionThreaded, ShaperStatisticsReadWhileTheSharesAreSet)
{
    ASSERT_TRUE(made);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (ZelUint32 round = 1; round <= 2000; round++)
            ZelClientMediaSessionSetTargetEncodeBitRate(&session, ZEL_CLIENT_MEDIA_TYPE_VIDEO, round * 1000);
        done = true;
    });
    ZelUint32 last = 0;
    while (!done)
    {
        ZelClientShaperStatistics stats;
        ASSERT_TRUE(ZelClientMediaSessionGetShaperStatistics(&session, ZEL_CLIENT_MEDIA_TYPE_VIDEO, 1, 1, 0, &stats));
        EXPECT_EQ(stats.targetEncodeBitRate % 1000, 0u);
        EXPECT_GE(stats.targetEncodeBitRate, last);
        last = stats.targetEncodeBitRate;
    }
    setter.join();
    ZelClientShaperStatistics stats;
    ASSERT_TRUE(ZelClientMediaSessionGetShaperStatistics(&session, ZEL_CLIENT_MEDIA_TYPE_VIDEO, 1, 1, 0, &stats));
    EXPECT_EQ(stats.targetEncodeBitRate, 2000000u);
    ZelClientMediaSessionDestruct(&session);
}

// Destruction waits for a callback in progress: the owner's callback is
// still running when destruction begins and has left before it ends.
TEST_F(ClientMediaSessionThreaded, DestructionWaitsForTheCallbackInProgress)
{
    ASSERT_TRUE(made);
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    std::thread callback([&] {
        ASSERT_TRUE(ZelClientMediaSessionEnterCallback(&session));
        entered = true;
        // Inner entries succeed until destruction has begun.
        while (ZelClientMediaSessionEnterCallback(&session))
        {
            ZelClientMediaSessionLeaveCallback(&session);
            std::this_thread::yield();
        }
        left = true;
        ZelClientMediaSessionLeaveCallback(&session);
    });
    while (!entered)
        std::this_thread::yield();
    ZelClientMediaSessionDestruct(&session);
    EXPECT_TRUE(left);
    callback.join();
}

}  // namespace
