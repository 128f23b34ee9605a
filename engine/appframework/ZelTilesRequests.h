// ZelTilesRequestQueue: hands the tiles scene's stream and slot requests to
// its owner, in batches, on the scene's own "TilesUpdate" thread.
//
// The scene fills a batch (each stream request holds a reference to its
// tile) and submits it; the thread gives it to the owner's callback under the
// update lock, leaving out the requests of tiles removed meanwhile, then
// drops the references and recycles the batch. A batch that cannot be queued
// is recycled at once with its references dropped, and the thread is not
// woken for it.
//
// Threads: take, fill and submit from any thread (one batch is filled by one
// thread at a time); the queue's rings are guarded by its own lock, which is
// never held while a tile or the owner is called. The owner's callback may
// call back into the scene.
#ifndef ZEL_TILES_REQUESTS_H
#define ZEL_TILES_REQUESTS_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelRingBuffer.h"
#include "ZelSemaphore.h"
#include "ZelThread.h"
#include "ZelTilesRank.h"
#include "ZelTypes.h"

// How the queue reaches a tile: its reference count and its removed mark
// (read under the update lock).
typedef struct ZelTilesRequestTileOps
{
    void (*addRef)(void *tile);
    void (*release)(void *tile);
    ZelBool (*removed)(void *tile);
} ZelTilesRequestTileOps;

typedef struct ZelTilesStreamRequest
{
    void *tile;
    ZelUint32 mode;  // ZEL_TILES_REQUEST_*
    ZelUint8 hasSize;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRate;
} ZelTilesStreamRequest;

typedef struct ZelTilesRequestBatch
{
    ZelAllocator *allocator;
    ZelTilesStreamRequest *streams;
    ZelUint32 streamCount;
    ZelUint32 streamCapacity;
    ZelTilesSlotRequest *slots;
    ZelUint32 slotCount;
    ZelUint32 slotCapacity;
} ZelTilesRequestBatch;

// The owner's callback, on the TilesUpdate thread; called only with
// something to say.
typedef void (*ZelTilesSetStreamParameters)(void *scene, const ZelTilesStreamRequest *streams, ZelUint32 streamCount,
                                            const ZelTilesSlotRequest *slots, ZelUint32 slotCount, void *owner);

typedef struct ZelTilesRequestQueue
{
    void *scene;
    const ZelTilesRequestTileOps *tileOps;
    ZelTilesSetStreamParameters callback;
    void *owner;
    ZelMutex lock;          // the two rings
    ZelMutex updateLock;    // the callback and the tiles' removed marks
    ZelRingBuffer_ZelVoidPtr pending;
    ZelRingBuffer_ZelVoidPtr free;
    ZelSemaphore semaphore;  // one count per queued batch, one for stop
    ZelThread thread;
    ZelUint8 stop;  // read and written atomically
    ZelAllocator *allocator;
} ZelTilesRequestQueue;

// Starts the "TilesUpdate" thread; null (nothing left behind) on failure.
ZelTilesRequestQueue *ZelTilesRequestQueueConstruct(ZelTilesRequestQueue *queue, void *scene,
                                                    const ZelTilesRequestTileOps *tileOps,
                                                    ZelTilesSetStreamParameters callback, void *owner,
                                                    ZelAllocator *allocator);
// Stops and joins the thread, then frees every batch, dropping the
// references of requests never delivered.
void ZelTilesRequestQueueDestruct(ZelTilesRequestQueue *queue);

// A recycled batch or a new one; null when memory runs out.
ZelTilesRequestBatch *ZelTilesRequestQueueTakeBatch(ZelTilesRequestQueue *queue);
// Adds a request for tile (taking a reference); false, with nothing added,
// when the batch cannot grow.
ZelBool ZelTilesRequestBatchAddStream(ZelTilesRequestQueue *queue, ZelTilesRequestBatch *batch, void *tile,
                                      const ZelTilesRequest *request);
// Adds the request when wanted differs from *last enough to be sent, and
// only then, once it is in the batch, makes wanted the last request. A
// request that could not be added stays unsent in *last, so the next batch
// tries again. ZEL_TRUE when added.
ZelBool ZelTilesRequestBatchOffer(ZelTilesRequestQueue *queue, ZelTilesRequestBatch *batch, void *tile,
                                  ZelTilesRequest *last, const ZelTilesRequest *wanted);
ZelBool ZelTilesRequestBatchAddSlot(ZelTilesRequestBatch *batch, const ZelTilesSlotRequest *request);
// Queues the batch for the thread. False when it could not be queued: the
// batch is then emptied (references dropped) and recycled.
ZelBool ZelTilesRequestQueueSubmit(ZelTilesRequestQueue *queue, ZelTilesRequestBatch *batch);

// The update lock, around setting a tile's removed mark.
void ZelTilesRequestQueueLockUpdate(ZelTilesRequestQueue *queue);
void ZelTilesRequestQueueUnlockUpdate(ZelTilesRequestQueue *queue);

#endif  // ZEL_TILES_REQUESTS_H
