// The tiles scene's request batches on the "TilesUpdate" thread, with a fake
// owner that records what it is handed: removed tiles' requests dropped,
// empty batches kept from the owner, a batch that cannot be queued recycled
// without waking the thread, and references balanced at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelThread.h"
#include "ZelTilesRequests.h"

namespace {

struct FakeTile
{
    int id = 0;
    std::atomic<int> refs{1};
    bool removed = false;  // under the update lock
};

void AddRef(void *tile) { static_cast<FakeTile *>(tile)->refs++; }
void Release(void *tile) { static_cast<FakeTile *>(tile)->refs--; }
ZelBool Removed(void *tile) { return static_cast<FakeTile *>(tile)->removed ? ZEL_TRUE : ZEL_FALSE; }
const ZelTilesRequestTileOps kTileOps = {&AddRef, &Release, &Removed};

struct Call
{
    std::string thread;
    std::vector<int> tiles;
    std::vector<ZelTilesStreamRequest> streams;
    std::vector<ZelTilesSlotRequest> slots;
};

// The owner: records every call; can hold the thread inside the callback.
class FakeOwner
{
public:
    static void SetStreamParameters(void *scene, const ZelTilesStreamRequest *streams, ZelUint32 streamCount,
                                    const ZelTilesSlotRequest *slots, ZelUint32 slotCount, void *owner)
    {
        auto *self = static_cast<FakeOwner *>(owner);
        Call call;
        call.thread = ZelThreadGetName(ZelThreadGetCurrent());
        for (ZelUint32 i = 0; i < streamCount; ++i)
        {
            call.tiles.push_back(static_cast<FakeTile *>(streams[i].tile)->id);
            call.streams.push_back(streams[i]);
            EXPECT_GE(static_cast<FakeTile *>(streams[i].tile)->refs.load(), 2);  // the batch holds one
        }
        call.slots.assign(slots, slots + slotCount);
        EXPECT_EQ(scene, self->scene);
        std::unique_lock<std::mutex> lock(self->mutex_);
        self->calls_.push_back(call);
        self->changed_.notify_all();
        self->changed_.wait(lock, [self] { return !self->hold_; });
    }

    // Waits until count calls have come.
    std::vector<Call> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return calls_.size() >= count; });
        return calls_;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = hold;
        changed_.notify_all();
    }

    void *scene = (void *)0x5CE7E;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    bool hold_ = false;
};

class ZelTilesRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        for (int i = 0; i < 5; ++i)
            tiles_[i].id = i;
        tiles_[4].id = 100;  // a marker
    }
    bool Start()
    {
        return ZelTilesRequestQueueConstruct(&queue_, owner_.scene, &kTileOps, &FakeOwner::SetStreamParameters,
                                             &owner_, counting_.Get()) != nullptr;
    }
    void Stop()
    {
        ZelTilesRequestQueueDestruct(&queue_);
        for (FakeTile &tile : tiles_)
            EXPECT_EQ(tile.refs.load(), 1) << tile.id;
        EXPECT_EQ(counting_.Outstanding(), 0);
        EXPECT_EQ(counting_.SizeMismatches(), 0);
    }
    ZelTilesRequestBatch *Batch(std::initializer_list<int> tiles, ZelUint32 mode = ZEL_TILES_REQUEST_SIZE)
    {
        ZelTilesRequestBatch *batch = ZelTilesRequestQueueTakeBatch(&queue_);
        EXPECT_NE(batch, nullptr);
        for (int id : tiles)
        {
            ZelTilesRequest request{mode, 640, 360, 30};
            EXPECT_TRUE(ZelTilesRequestBatchAddStream(&queue_, batch, &tiles_[id], &request));
        }
        return batch;
    }

    zeltest::OsScope os_;
    ZelRuntimeTestAllocator counting_;
    FakeOwner owner_;
    FakeTile tiles_[5];
    ZelTilesRequestQueue queue_;
};

TEST_F(ZelTilesRequestsTest, WithNoBatchTheOwnerIsNeverCalled)
{
    ASSERT_TRUE(Start());
    Stop();
    EXPECT_EQ(owner_.Count(), 0u);
}

TEST_F(ZelTilesRequestsTest, BatchesReachTheOwnerInOrderOnTheUpdateThread)
{
    ASSERT_TRUE(Start());
    // An empty batch is not handed over; the next one is.
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({})));
    ZelTilesRequestBatch *batch = Batch({0, 1}, ZEL_TILES_REQUEST_SIZE);
    ZelTilesRequest stop{ZEL_TILES_REQUEST_STOP, 640, 360, 30};
    ASSERT_TRUE(ZelTilesRequestBatchAddStream(&queue_, batch, &tiles_[2], &stop));
    const ZelTilesSlotRequest slot{3, 0, 0, 0, 0, 0};
    ASSERT_TRUE(ZelTilesRequestBatchAddSlot(batch, &slot));
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, batch));
    std::vector<Call> calls = owner_.WaitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, "TilesUpdate");
    EXPECT_EQ(calls[0].tiles, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(calls[0].streams[0].hasSize, 1);
    EXPECT_EQ(calls[0].streams[0].width, 640u);
    // Only a sized request carries its size.
    EXPECT_EQ(calls[0].streams[2].mode, ZEL_TILES_REQUEST_STOP);
    EXPECT_EQ(calls[0].streams[2].hasSize, 0);
    EXPECT_EQ(calls[0].streams[2].width, 0u);
    ASSERT_EQ(calls[0].slots.size(), 1u);
    EXPECT_EQ(calls[0].slots[0].slot, 3u);
    // Batches are recycled: steady operation allocates nothing more.
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({3})));
    owner_.WaitFor(2);
    // The thread puts the batch back after the owner's call returned; the
    // next batch is taken from the free ones once one is there.
    for (;;)
    {
        ZelMutexLock(&queue_.lock);
        const ZelUint32 free = ZelRingBuffer_ZelVoidPtrSize(&queue_.free);
        ZelMutexUnlock(&queue_.lock);
        if (free >= 1)
            break;
        std::this_thread::yield();
    }
    long calls2 = counting_.Calls();
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({3})));
    owner_.WaitFor(3);
    EXPECT_EQ(counting_.Calls(), calls2);
    Stop();
    EXPECT_EQ(owner_.Count(), 3u);
}

TEST_F(ZelTilesRequestsTest, RequestsOfTilesRemovedAfterQueuingAreDropped)
{
    ASSERT_TRUE(Start());
    // The update lock keeps the thread from looking at the batch until the
    // tile is marked removed.
    ZelTilesRequestQueueLockUpdate(&queue_);
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({0})));  // only the removed tile: never handed over
    ZelTilesRequestBatch *withSlot = Batch({0, 1, 0});
    const ZelTilesSlotRequest slot{0, 1, 1, 320, 180, 30};
    ASSERT_TRUE(ZelTilesRequestBatchAddSlot(withSlot, &slot));
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, withSlot));
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({0})));
    tiles_[0].removed = true;
    ZelTilesRequestQueueUnlockUpdate(&queue_);
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({2})));
    std::vector<Call> calls = owner_.WaitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tiles, (std::vector<int>{1}));
    EXPECT_EQ(calls[0].slots.size(), 1u);
    EXPECT_EQ(calls[1].tiles, (std::vector<int>{2}));
    Stop();
}

TEST_F(ZelTilesRequestsTest, ABatchThatCannotBeQueuedIsRecycledWithoutWakingTheThread)
{
    ASSERT_TRUE(Start());
    ZelTilesRequestBatch *batch = Batch({0, 1});
    EXPECT_EQ(tiles_[0].refs.load(), 2);
    counting_.FailAt(1);  // the pending ring's first block
    EXPECT_FALSE(ZelTilesRequestQueueSubmit(&queue_, batch));
    counting_.FailAt(0);
    EXPECT_EQ(tiles_[0].refs.load(), 1);
    EXPECT_EQ(tiles_[1].refs.load(), 1);
    // The same batch comes back, empty, and the next submission is the only
    // one the owner sees.
    ZelTilesRequestBatch *again = Batch({2});
    EXPECT_EQ(again, batch);
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, again));
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({3})));
    std::vector<Call> calls = owner_.WaitFor(2);
    EXPECT_EQ(calls[0].tiles, (std::vector<int>{2}));
    EXPECT_EQ(calls[1].tiles, (std::vector<int>{3}));
    Stop();
    EXPECT_EQ(owner_.Count(), 2u);
}

TEST_F(ZelTilesRequestsTest, ARequestThatCannotJoinTheBatchStaysToBeSent)
{
    ASSERT_TRUE(Start());
    ZelTilesRequest last{ZEL_TILES_REQUEST_STOP, 0, 0, 0};
    const ZelTilesRequest wanted{ZEL_TILES_REQUEST_SIZE, 640, 360, 30};
    ZelTilesRequestBatch *batch = ZelTilesRequestQueueTakeBatch(&queue_);
    ASSERT_NE(batch, nullptr);
    counting_.FailAt(1);  // the batch's first request block
    EXPECT_FALSE(ZelTilesRequestBatchOffer(&queue_, batch, &tiles_[0], &last, &wanted));
    counting_.FailAt(0);
    EXPECT_EQ(last.mode, ZEL_TILES_REQUEST_STOP);
    EXPECT_EQ(tiles_[0].refs.load(), 1);
    EXPECT_TRUE(ZelTilesRequestBatchOffer(&queue_, batch, &tiles_[0], &last, &wanted));
    EXPECT_EQ(last.width, 640u);
    // A pixel of difference is not worth a request.
    const ZelTilesRequest nudged{ZEL_TILES_REQUEST_SIZE, 641, 359, 30};
    EXPECT_FALSE(ZelTilesRequestBatchOffer(&queue_, batch, &tiles_[0], &last, &nudged));
    EXPECT_EQ(last.width, 640u);
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, batch));
    EXPECT_EQ(owner_.WaitFor(1)[0].tiles, (std::vector<int>{0}));
    Stop();
}

TEST_F(ZelTilesRequestsTest, StillPictureFallsBackAtTheEighthFrame)
{
    struct Case
    {
        bool dynamic;
        ZelUint32 pinMode;
        ZelInt32 slots;
        ZelUint32 mode;
    };
    const Case modes[] = {{true, ZEL_TILES_PIN_AUTO, 5, ZEL_TILES_REQUEST_SLOT},
                          {true, ZEL_TILES_PIN_AUTO, 0, ZEL_TILES_REQUEST_STOP},
                          {true, ZEL_TILES_PIN_PIN, 5, ZEL_TILES_REQUEST_STOP},
                          {false, ZEL_TILES_PIN_AUTO, 5, ZEL_TILES_REQUEST_STOP}};
    for (const Case &c : modes)
        EXPECT_EQ(ZelTilesFallbackMode(c.dynamic, c.pinMode, c.slots), c.mode);
    ZelUint32 frames = 0;
    for (int i = 1; i < 8; ++i)
        EXPECT_FALSE(ZelTilesStillPictureFrame(&frames, 1)) << i;
    EXPECT_TRUE(ZelTilesStillPictureFrame(&frames, 1));
    frames = 0;
    EXPECT_TRUE(ZelTilesStillPictureFrame(&frames, 0));  // a frame not marked by its producer
}

TEST_F(ZelTilesRequestsTest, PendingBatchesAreFreedAtDestruction)
{
    ASSERT_TRUE(Start());
    owner_.Hold(true);
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({0})));
    owner_.WaitFor(1);  // the thread is inside the callback
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({1, 2})));
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({3})));
    std::thread release([this] {
        while (!__atomic_load_n(&queue_.stop, __ATOMIC_ACQUIRE))
            std::this_thread::yield();
        owner_.Hold(false);
    });
    Stop();  // the later batches never reach the owner; their references go
    release.join();
    EXPECT_EQ(owner_.Count(), 1u);
}

TEST_F(ZelTilesRequestsTest, ProducersOnThreeThreadsWithRemovals)
{
    ASSERT_TRUE(Start());
    std::atomic<int> submitted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([this, p, &submitted] {
            for (int i = 0; i < 200; ++i)
            {
                ZelTilesRequestBatch *batch = ZelTilesRequestQueueTakeBatch(&queue_);
                ASSERT_NE(batch, nullptr);
                ZelTilesRequest request{ZEL_TILES_REQUEST_SIZE, (ZelUint32)i, 1, 1};
                ASSERT_TRUE(ZelTilesRequestBatchAddStream(&queue_, batch, &tiles_[(p + i) % 4], &request));
                ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, batch));
                submitted++;
            }
        });
    ZelTilesRequestQueueLockUpdate(&queue_);
    tiles_[3].removed = true;
    ZelTilesRequestQueueUnlockUpdate(&queue_);
    for (std::thread &t : producers)
        t.join();
    // A last marker batch: everything before it has been handled once it arrives.
    ASSERT_TRUE(ZelTilesRequestQueueSubmit(&queue_, Batch({4})));
    std::vector<Call> calls;
    for (size_t n = 1;; ++n)
    {
        calls = owner_.WaitFor(n);
        if (calls.back().tiles == std::vector<int>{100})
            break;
    }
    EXPECT_EQ(submitted.load(), 600);
    EXPECT_LE(calls.size(), 601u);
    EXPECT_GE(calls.size(), 601u - 150u);  // at most the removed tile's share dropped
    Stop();
}

}  // namespace
