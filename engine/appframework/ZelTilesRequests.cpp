/*
 * Moves request batches between the scene and a worker thread through two rings, one of pending
 * batches and one of free ones. A filled batch goes to the pending ring and raises the semaphore;
 * the worker pops it, filters it, calls the owner and returns it to the free ring with its arrays
 * still allocated. A batch belongs to whoever took it until it is pushed, and to the other side
 * from then on. Stream entries own a tile reference from the moment they are added, dropped again
 * when the batch is emptied or the entry filtered out.
 */
#include "ZelTilesRequests.h"

#include <string.h>

#include "ZelAppFramework.h"
#include "ZelLog.h"

#define TILES_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

// Grows one of a batch's arrays to hold one more element.
static ZelBool ZelTilesBatchMakeRoom(ZelAllocator *allocator, void **items, ZelUint32 count, ZelUint32 *capacity,
                                     ZelUint32 elementSize)
{
    if (count < *capacity)
        return ZEL_TRUE;
    // Capacity runs 8, 16, 32 and on. The sizes are worked out in 64 bits so that the limit check
    // sees the true product before it is narrowed.
    ZelUint64 newCapacity = *capacity == 0 ? 8u : (ZelUint64)*capacity * 2u;
    ZelUint64 bytes = newCapacity * elementSize;
    if (bytes > ZelAllocatorGetMaxSize(allocator) || bytes > 0xFFFFFFFFull)
        return ZEL_FALSE;
    void *grown = ZelAllocatorAllocate(allocator, (ZelUint32)bytes);
    if (grown == nullptr)
        return ZEL_FALSE;
    // The old array goes only after the copy, and the failures above return before it is touched,
    // so a batch that cannot grow keeps its entries.
    if (*items != nullptr)
    {
        memcpy(grown, *items, (size_t)count * elementSize);
        ZelAllocatorDeallocate(allocator, *items, *capacity * elementSize);
    }
    *items = grown;
    *capacity = (ZelUint32)newCapacity;
    return ZEL_TRUE;
}

// Drops the batch's references and empties it.
static void ZelTilesBatchEmpty(ZelTilesRequestQueue *queue, ZelTilesRequestBatch *batch)
{
    // Slot requests hold no reference, so resetting their count is enough. The arrays stay for the
    // batch's next use.
    for (ZelUint32 i = 0; i < batch->streamCount; i++)
        queue->tileOps->release(batch->streams[i].tile);
    batch->streamCount = 0;
    batch->slotCount = 0;
}

static void ZelTilesBatchFree(ZelTilesRequestQueue *queue, ZelTilesRequestBatch *batch)
{
    ZelTilesBatchEmpty(queue, batch);
    if (batch->streams != nullptr)
        ZelAllocatorDeallocate(batch->allocator, batch->streams,
                               batch->streamCapacity * (ZelUint32)sizeof(ZelTilesStreamRequest));
    if (batch->slots != nullptr)
        ZelAllocatorDeallocate(batch->allocator, batch->slots,
                               batch->slotCapacity * (ZelUint32)sizeof(ZelTilesSlotRequest));
    ZelAllocatorDeallocate(batch->allocator, batch, (ZelUint32)sizeof(*batch));
}

// Puts an empty batch back among the free ones (freed when even that fails).
static void ZelTilesBatchRecycle(ZelTilesRequestQueue *queue, ZelTilesRequestBatch *batch)
{
    void *entry = batch;
    ZelMutexLock(&queue->lock);
    ZelBool kept = ZelRingBuffer_ZelVoidPtrPush(&queue->free, &entry);
    ZelMutexUnlock(&queue->lock);
    if (!kept)
        ZelTilesBatchFree(queue, batch);
}

static ZelInt32 ZelTilesUpdateThread(ZelThread *, void *argument)
{
    ZelTilesRequestQueue *queue = (ZelTilesRequestQueue *)argument;
    for (;;)
    {
        ZelSemaphoreWait(&queue->semaphore);
        // The stop flag is looked at before the pop, so batches still pending at shutdown are left
        // for the destructor.
        if (__atomic_load_n(&queue->stop, __ATOMIC_ACQUIRE))
            return 0;
        void *entry = nullptr;
        ZelMutexLock(&queue->lock);
        ZelBool got = ZelRingBuffer_ZelVoidPtrPop(&queue->pending, &entry);
        ZelMutexUnlock(&queue->lock);
        if (!got)
            continue;
        ZelTilesRequestBatch *batch = (ZelTilesRequestBatch *)entry;
        // Held over both the filter and the callback: a tile marked removed under this lock is
        // either filtered out here or was marked after the callback had ended.
        ZelMutexLock(&queue->updateLock);
        for (ZelUint32 i = 0; i < batch->streamCount;)
        {
            if (queue->tileOps->removed(batch->streams[i].tile))
            {
                void *tile = batch->streams[i].tile;
                // The last entry fills the gap and i stays put, so the moved entry is tested too.
                // The tile pointer is read first because its entry is overwritten.
                batch->streams[i] = batch->streams[--batch->streamCount];
                queue->tileOps->release(tile);
            }
            else
                i++;
        }
        if ((batch->streamCount != 0 || batch->slotCount != 0) && queue->callback != nullptr)
            queue->callback(queue->scene, batch->streams, batch->streamCount, batch->slots, batch->slotCount,
                            queue->owner);
        ZelMutexUnlock(&queue->updateLock);
        // Dropping a last reference destroys the tile, so this waits until the owner is done with
        // the array.
        ZelTilesBatchEmpty(queue, batch);
        ZelTilesBatchRecycle(queue, batch);
    }
}

ZelTilesRequestQueue *ZelTilesRequestQueueConstruct(ZelTilesRequestQueue *queue, void *scene,
                                                    const ZelTilesRequestTileOps *tileOps,
                                                    ZelTilesSetStreamParameters callback, void *owner,
                                                    ZelAllocator *allocator)
{
    memset(queue, 0, sizeof(*queue));
    if (tileOps == nullptr || allocator == nullptr)
        return nullptr;
    queue->scene = scene;
    queue->tileOps = tileOps;
    queue->callback = callback;
    queue->owner = owner;
    queue->allocator = allocator;
    if (ZelMutexConstruct(&queue->lock) == nullptr)
        return nullptr;
    if (ZelMutexConstruct(&queue->updateLock) == nullptr)
    {
        ZelMutexDestruct(&queue->lock);
        return nullptr;
    }
    ZelRingBuffer_ZelVoidPtrConstruct(&queue->pending, allocator);
    ZelRingBuffer_ZelVoidPtrConstruct(&queue->free, allocator);
    if (ZelSemaphoreConstruct(&queue->semaphore, 0) == nullptr)
    {
        ZelMutexDestruct(&queue->updateLock);
        ZelMutexDestruct(&queue->lock);
        return nullptr;
    }
    if (ZelThreadConstruct(&queue->thread, "TilesUpdate", 0, 0, &ZelTilesUpdateThread, queue) == nullptr)
    {
        ZelSemaphoreDestruct(&queue->semaphore);
        ZelMutexDestruct(&queue->updateLock);
        ZelMutexDestruct(&queue->lock);
        return nullptr;
    }
    if (!ZelThreadStart(&queue->thread))
    {
        ZelThreadDestruct(&queue->thread);
        ZelSemaphoreDestruct(&queue->semaphore);
        ZelMutexDestruct(&queue->updateLock);
        ZelMutexDestruct(&queue->lock);
        return nullptr;
    }
    return queue;
}

void ZelTilesRequestQueueDestruct(ZelTilesRequestQueue *queue)
{
    // The flag is set before the semaphore is raised, so the woken thread finds it.
    __atomic_store_n(&queue->stop, 1, __ATOMIC_RELEASE);
    ZelSemaphoreRelease(&queue->semaphore);
    ZelThreadJoin(&queue->thread);
    ZelThreadDestruct(&queue->thread);
    void *entry = nullptr;
    // The thread is joined, so the rings are drained without the lock; nothing may take or submit
    // batches any more. Emptying a batch still calls the tiles' release, so the tile operations
    // must still work here.
    while (ZelRingBuffer_ZelVoidPtrPop(&queue->free, &entry))
        ZelTilesBatchFree(queue, (ZelTilesRequestBatch *)entry);
    while (ZelRingBuffer_ZelVoidPtrPop(&queue->pending, &entry))
        ZelTilesBatchFree(queue, (ZelTilesRequestBatch *)entry);
    ZelRingBuffer_ZelVoidPtrDestruct(&queue->free);
    ZelRingBuffer_ZelVoidPtrDestruct(&queue->pending);
    ZelSemaphoreDestruct(&queue->semaphore);
    ZelMutexDestruct(&queue->updateLock);
    ZelMutexDestruct(&queue->lock);
}

ZelTilesRequestBatch *ZelTilesRequestQueueTakeBatch(ZelTilesRequestQueue *queue)
{
    void *entry = nullptr;
    ZelMutexLock(&queue->lock);
    ZelBool got = ZelRingBuffer_ZelVoidPtrPop(&queue->free, &entry);
    ZelMutexUnlock(&queue->lock);
    if (got)
        return (ZelTilesRequestBatch *)entry;
    ZelTilesRequestBatch *batch =
        (ZelTilesRequestBatch *)ZelAllocatorAllocate(queue->allocator, (ZelUint32)sizeof(ZelTilesRequestBatch));
    if (batch == nullptr)
        return nullptr;
    // A new batch starts with null arrays and zero capacity, which the growth step takes as empty;
    // a recycled one has zero counts but keeps its capacity.
    memset(batch, 0, sizeof(*batch));
    batch->allocator = queue->allocator;
    return batch;
}

ZelBool ZelTilesRequestBatchAddStream(ZelTilesRequestQueue *queue, ZelTilesRequestBatch *batch, void *tile,
                                      const ZelTilesRequest *request)
{
    // Room comes first, so a failure leaves no reference to give back.
    if (!ZelTilesBatchMakeRoom(batch->allocator, (void **)&batch->streams, batch->streamCount,
                               &batch->streamCapacity, (ZelUint32)sizeof(ZelTilesStreamRequest)))
    {
        TILES_LOG(ZEL_LOG_LEVEL_WARNING, "ZelTilesRequestBatchAddStream: out of memory, request kept for later");
        return ZEL_FALSE;
    }
    ZelTilesStreamRequest *out = &batch->streams[batch->streamCount++];
    ZelBool sized = request->mode == ZEL_TILES_REQUEST_SIZE;
    out->tile = tile;
    out->mode = request->mode;
    out->hasSize = sized ? 1 : 0;
    out->width = sized ? request->width : 0;
    out->height = sized ? request->height : 0;
    out->frameRate = sized ? request->frameRate : 0;
    queue->tileOps->addRef(tile);
    return ZEL_TRUE;
}

ZelBool ZelTilesRequestBatchOffer(ZelTilesRequestQueue *queue, ZelTilesRequestBatch *batch, void *tile,
                                  ZelTilesRequest *last, const ZelTilesRequest *wanted)
{
    if (!ZelTilesRequestChanged(last, wanted))
        return ZEL_FALSE;
    if (!ZelTilesRequestBatchAddStream(queue, batch, tile, wanted))
        return ZEL_FALSE;
    *last = *wanted;
    return ZEL_TRUE;
}

ZelBool ZelTilesRequestBatchAddSlot(ZelTilesRequestBatch *batch, const ZelTilesSlotRequest *request)
{
    if (!ZelTilesBatchMakeRoom(batch->allocator, (void **)&batch->slots, batch->slotCount, &batch->slotCapacity,
                               (ZelUint32)sizeof(ZelTilesSlotRequest)))
        return ZEL_FALSE;
    batch->slots[batch->slotCount++] = *request;
    return ZEL_TRUE;
}

// Hands the batch over: once pushed, the thread may already be emptying it, so the caller must not
// touch it after this call, whatever the result. An empty batch may be submitted too; the thread
// then skips the callback and recycles it.
ZelBool ZelTilesRequestQueueSubmit(ZelTilesRequestQueue *queue, ZelTilesRequestBatch *batch)
{
    void *entry = batch;
    ZelMutexLock(&queue->lock);
    ZelBool queued = ZelRingBuffer_ZelVoidPtrPush(&queue->pending, &entry);
    ZelMutexUnlock(&queue->lock);
    if (!queued)
    {
        TILES_LOG(ZEL_LOG_LEVEL_WARNING, "ZelTilesRequestQueueSubmit: out of memory, batch of %u requests dropped",
                  batch->streamCount + batch->slotCount);
        ZelTilesBatchEmpty(queue, batch);
        ZelTilesBatchRecycle(queue, batch);
        return ZEL_FALSE;
    }
    // Raised after the push, so that the woken thread finds the batch in the ring.
    ZelSemaphoreRelease(&queue->semaphore);
    return ZEL_TRUE;
}

// Waits while a callback runs, since the thread holds this lock during it.
void ZelTilesRequestQueueLockUpdate(ZelTilesRequestQueue *queue)
{
    ZelMutexLock(&queue->updateLock);
}

void ZelTilesRequestQueueUnlockUpdate(ZelTilesRequestQueue *queue)
{
    ZelMutexUnlock(&queue->updateLock);
}
