#include <atomic>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelQueue.h"

using zeltest::CapturingListener;
using zeltest::CountingAllocator;
using zeltest::OsScope;

namespace {

void *Item(intptr_t n)
{
    return (void *)n;
}

}  // namespace

TEST(ZelQueue, StoppedQueueDrainsWithStatusesInOrder)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CountingAllocator counting;
    ZelQueue queue;
    ASSERT_NE(ZelQueueConstruct(&queue, 2, counting.get()), nullptr);
    ASSERT_TRUE(ZelQueuePush(&queue, Item(1)));
    ASSERT_TRUE(ZelQueuePush(&queue, Item(2)));
    ZelQueueStop(&queue);
    EXPECT_TRUE(ZelQueueIsStopped(&queue));
    EXPECT_FALSE(ZelQueuePush(&queue, Item(3)));
    EXPECT_FALSE(ZelQueueTryPush(&queue, Item(3)));

    void *item = Item(99);
    EXPECT_EQ(ZelQueuePop(&queue, &item), ZEL_QUEUE_STOPPED);
    EXPECT_EQ(item, Item(1));
    EXPECT_EQ(ZelQueuePop(&queue, &item), ZEL_QUEUE_STOPPED);
    EXPECT_EQ(item, Item(2));
    EXPECT_EQ(ZelQueuePop(&queue, &item), ZEL_QUEUE_STOPPED_AND_EMPTY);
    EXPECT_EQ(item, nullptr);
    item = Item(99);
    EXPECT_EQ(ZelQueueTryPop(&queue, &item), ZEL_QUEUE_STOPPED_AND_EMPTY);
    EXPECT_EQ(item, Item(99));
    ZelQueueDestruct(&queue);
    EXPECT_EQ(counting.outstandingBlocks(), 0);
}

TEST(ZelQueue, RingWrapsAndCountsItsSize)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelQueue queue;
    ASSERT_NE(ZelQueueConstruct(&queue, 2, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelQueueGetCapacity(&queue), 2u);
    EXPECT_TRUE(ZelQueueTryPush(&queue, Item(1)));
    EXPECT_TRUE(ZelQueueTryPush(&queue, Item(2)));
    EXPECT_TRUE(ZelQueueIsFull(&queue));
    EXPECT_FALSE(ZelQueueTryPush(&queue, Item(3)));
    void *item = nullptr;
    EXPECT_TRUE(ZelQueuePeek(&queue, &item));
    EXPECT_EQ(item, Item(1));
    EXPECT_EQ(ZelQueueTryPop(&queue, &item), ZEL_QUEUE_OK);
    EXPECT_EQ(item, Item(1));
    EXPECT_TRUE(ZelQueueTryPush(&queue, Item(3)));
    EXPECT_EQ(ZelQueueGetSize(&queue), 2u);
    EXPECT_EQ(ZelQueuePop(&queue, &item), ZEL_QUEUE_OK);
    EXPECT_EQ(item, Item(2));
    EXPECT_EQ(ZelQueuePop(&queue, &item), ZEL_QUEUE_OK);
    EXPECT_EQ(item, Item(3));

    item = Item(42);
    EXPECT_EQ(ZelQueueTryPop(&queue, &item), ZEL_QUEUE_EMPTY);
    EXPECT_EQ(item, Item(42));
    EXPECT_FALSE(ZelQueuePeek(&queue, &item));
    EXPECT_EQ(ZelQueueGetSize(&queue), 0u);
    ZelQueueDestruct(&queue);
}

TEST(ZelQueue, StopReleasesBlockedProducersAndConsumers)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelQueue full, zero, empty;
    ASSERT_NE(ZelQueueConstruct(&full, 1, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelQueueConstruct(&zero, 0, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelQueueConstruct(&empty, 4, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelQueuePush(&full, Item(1)));
    EXPECT_FALSE(ZelQueueTryPush(&zero, Item(1)));  // capacity 0 is always full

    std::atomic<int> finished{0};
    ZelBool fullResult = ZEL_TRUE, zeroResult = ZEL_TRUE;
    ZelQueueStatus emptyStatus = ZEL_QUEUE_OK;
    std::thread producer1([&] {
        fullResult = ZelQueuePush(&full, Item(2));
        finished++;
    });
    std::thread producer2([&] {
        zeroResult = ZelQueuePush(&zero, Item(2));
        finished++;
    });
    std::thread consumer([&] {
        void *item = nullptr;
        emptyStatus = ZelQueuePop(&empty, &item);
        finished++;
    });
    // Let them block (no time is assumed: stopping works either way).
    std::this_thread::yield();
    EXPECT_EQ(finished.load(), 0);
    ZelQueueStop(&full);
    ZelQueueStop(&zero);
    ZelQueueStop(&empty);
    producer1.join();
    producer2.join();
    consumer.join();
    EXPECT_FALSE(fullResult);
    EXPECT_FALSE(zeroResult);
    EXPECT_EQ(emptyStatus, ZEL_QUEUE_STOPPED_AND_EMPTY);
    void *item = nullptr;
    EXPECT_EQ(ZelQueuePop(&full, &item), ZEL_QUEUE_STOPPED);
    EXPECT_EQ(item, Item(1));
    ZelQueueDestruct(&full);
    ZelQueueDestruct(&zero);
    ZelQueueDestruct(&empty);
}

TEST(ZelQueue, ManyProducersAndConsumersLoseNothing)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelQueue queue;
    ASSERT_NE(ZelQueueConstruct(&queue, 8, ZelAllocatorGetDefault()), nullptr);
    const int kProducers = 4, kConsumers = 3, kItems = 3000;
    std::atomic<long long> sum{0};
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; c++) {
        threads.emplace_back([&] {
            void *item;
            ZelQueueStatus status;
            while ((status = ZelQueuePop(&queue, &item)) != ZEL_QUEUE_STOPPED_AND_EMPTY) {
                sum += (intptr_t)item;
                count++;
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++) {
        producers.emplace_back([&] {
            for (int i = 1; i <= kItems; i++)
                ASSERT_TRUE(ZelQueuePush(&queue, Item(i)));
        });
    }
    for (std::thread &t : producers)
        t.join();
    ZelQueueStop(&queue);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(count.load(), kProducers * kItems);
    EXPECT_EQ(sum.load(), (long long)kProducers * kItems * (kItems + 1) / 2);
    ZelQueueDestruct(&queue);
}

TEST(ZelQueue, LogsEveryOperationAtDebug)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CapturingListener capture;
    ZelQueue queue;
    ASSERT_NE(ZelQueueConstruct(&queue, 1, ZelAllocatorGetDefault()), nullptr);
    ZelQueuePush(&queue, Item(0x10));
    ZelQueueTryPush(&queue, Item(0x20));
    void *item;
    ZelQueueTryPop(&queue, &item);
    ZelQueueTryPop(&queue, &item);
    ZelQueueStop(&queue);
    char expected[256];
    snprintf(expected, sizeof(expected), "Pushing item %p onto queue %p: success", Item(0x10), (void *)&queue);
    EXPECT_EQ(capture.Find(ZEL_LOG_LEVEL_DEBUG, expected).size(), 1u);
    snprintf(expected, sizeof(expected), "Trying to push item %p onto queue %p: error", Item(0x20), (void *)&queue);
    EXPECT_EQ(capture.Find(ZEL_LOG_LEVEL_DEBUG, expected).size(), 1u);
    snprintf(expected, sizeof(expected), "Trying to pop item from queue %p: OK; *item=%p", (void *)&queue,
             Item(0x10));
    EXPECT_EQ(capture.Find(ZEL_LOG_LEVEL_DEBUG, expected).size(), 1u);
    snprintf(expected, sizeof(expected), "Trying to pop item from queue %p: Empty; *item=%p", (void *)&queue,
             (void *)nullptr);
    EXPECT_EQ(capture.Find(ZEL_LOG_LEVEL_DEBUG, expected).size(), 1u);
    snprintf(expected, sizeof(expected), "Stopping queue %p", (void *)&queue);
    std::vector<zeltest::CapturedRecord> stops = capture.Find(ZEL_LOG_LEVEL_DEBUG, expected);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].category, ZelLogCategoryFind("ZelQueue"));
    EXPECT_EQ(stops[0].function, "ZelQueueStop");
    EXPECT_STREQ(ZelQueueStatusToString((ZelQueueStatus)7), "Invalid queue status");
    ZelQueueDestruct(&queue);
}

TEST(ZelQueue, CountedPushGivesTheSizeItLeft)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelQueue queue;
    ASSERT_NE(ZelQueueConstruct(&queue, 3, ZelAllocatorGetDefault()), nullptr);
    struct Row
    {
        bool stopFirst;
        ZelBool pushed;
        ZelUint32 size;
    };
    const Row rows[] = {{false, ZEL_TRUE, 1}, {false, ZEL_TRUE, 2}, {false, ZEL_TRUE, 3},
                        {false, ZEL_FALSE, 3}, {true, ZEL_FALSE, 3}};
    intptr_t n = 1;
    for (const Row &row : rows) {
        if (row.stopFirst)
            ZelQueueStop(&queue);
        ZelUint32 size = 99;
        EXPECT_EQ(row.pushed, ZelQueueTryPushCounted(&queue, Item(n++), &size)) << n;
        EXPECT_EQ(row.size, size) << n;
    }
    ZelQueueDestruct(&queue);
}

// Every push to a queue whose consumer has gone to sleep again wakes it:
// the consumer never misses an item and no wake-up is left over for later.
// Also for a consumer that looks for items a while before it sleeps: after
// its looks it sleeps like any other and each push still wakes it.
TEST(ZelQueue, SleepingConsumerIsWokenByEachPush)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    for (ZelUint32 looks : {0u, 64u}) {
        ZelQueue queue;
        ASSERT_NE(ZelQueueConstruct(&queue, 1, ZelAllocatorGetDefault()), nullptr);
        constexpr intptr_t kItems = 300;
        std::atomic<intptr_t> last{0};
        std::thread consumer([&] {
            for (;;) {
                void *item = nullptr;
                const ZelQueueStatus status =
                    looks != 0 ? ZelQueuePopPolling(&queue, &item, looks) : ZelQueuePop(&queue, &item);
                if (status != ZEL_QUEUE_OK)
                    return;
                last.store((intptr_t)item);
            }
        });
        auto ConsumerSleeps = [&] {
            ZelConditionLockLock(&queue.lock);
            const bool waiting = queue.notEmpty.waiterCount == 1 && queue.readPos == queue.writePos;
            ZelConditionLockUnlock(&queue.lock);
            return waiting;
        };
        for (intptr_t n = 1; n <= kItems; ++n) {
            while (!ConsumerSleeps())
                std::this_thread::yield();
            ASSERT_TRUE(ZelQueuePush(&queue, Item(n)));
            while (last.load() != n)
                std::this_thread::yield();
        }
        ZelQueueStop(&queue);
        consumer.join();
        EXPECT_EQ(last.load(), kItems) << looks;
        ZelQueueDestruct(&queue);
    }
}
