// The window's own picture path: the queue fed from any thread, the
// geometry of the video rectangle, and the renderer thread that drains the
// queue into the window's renderer.
//
// Semaphore protocol: every queued entry adds one count to renderSemaphore,
// and so does every lip-sync poll; each pass of the renderer thread
// consumes one, and entries removed for the queue limit consume their own
// count inside the pass. A synchronous request's waiter is released once
// its entry is handled: drawn, or discarded with the result 0, so that no
// caller waits for a picture that will never be drawn.
#include <string.h>

#include "ZelDirectXRenderer.h"
#include "ZelLog.h"
#include "ZelUi.h"
#include "ZelVideoFrame.h"
#include "ZelVideoMediaFormat.h"
#include "ZelWindow.h"
#include "ZelWindowLabel.h"

// Turns each picture given into a queue entry, places the video rectangle for it and wakes the
// renderer thread, which discards, holds back or draws the oldest entry. The window lock guards
// the ring, the last picture and the geometry, labelLock guards the label list, and syncLock
// admits one waiting caller at a time. An entry is pushed under the lock and its semaphore count
// is added after unlocking. ZelWindowPicturesConstruct must run before any of this, and
// ZelWindowPicturesDestruct only after the renderer thread has ended, since it empties the queue
// without locking.
#define UI_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelUiGetLogCategory(), __VA_ARGS__)

static const ZelUint32 kFirstSlots = 32;
// Serves both as the pause between lip-sync polls and as the margin taken off the smoothness sleep
// in RenderPass.
static const ZelTime kPollInterval = 5 * ZEL_TIME_NS_PER_MS;

// Set once by the stop, from another thread.
static bool Stopping(const ZelWindow *window)
{
    return __atomic_load_n(&window->stopping, __ATOMIC_ACQUIRE) != 0;
}

static const char *Name(const ZelWindow *window)
{
    return ZelStringCStr(&window->name);
}

// Queue -----------------------------------------------------------------------

static ZelUint32 Slots(const ZelWindowPictureQueue *q)
{
    // Before the first push both pointers are null and this is 0, which the two counting functions
    // check before taking a remainder.
    return (ZelUint32)(q->end - q->begin);
}

// The caller holds the window lock, or is the last user of the window.
static ZelUint32 QueueCount(const ZelWindowPictureQueue *q)
{
    ZelUint32 slots = Slots(q);
    // Adding the slots first keeps the unsigned difference from wrapping below 0: with 32 slots,
    // read 30 and write 2, it gives (2 + 32 - 30) % 32 = 4. Equal positions mean empty, which is
    // why one slot must stay free.
    return slots == 0 ? 0 : (q->write + slots - q->read) % slots;
}

// The intake counts without the lock, as a hint: the count word may be a
// moment old.
static ZelUint32 QueueCountUnlocked(const ZelWindowPictureQueue *q)
{
    // Only the distance between the pointers is used and no entry is read, since QueuePush may
    // replace the storage meanwhile. The atomic loads match the atomic stores in QueuePush and
    // QueuePop.
    ZelWindowPictureEntry *begin = __atomic_load_n(&q->begin, __ATOMIC_RELAXED);
    ZelWindowPictureEntry *end = __atomic_load_n(&q->end, __ATOMIC_RELAXED);
    ZelUint32 read = __atomic_load_n(&q->read, __ATOMIC_RELAXED);
    ZelUint32 write = __atomic_load_n(&q->write, __ATOMIC_RELAXED);
    ZelUint32 slots = (ZelUint32)(end - begin);
    return slots == 0 ? 0 : (write + slots - read) % slots;
}

// The n-th oldest entry. n must be below QueueCount, and the pointer holds only until the next
// push that grows the ring.
static ZelWindowPictureEntry *At(ZelWindowPictureQueue *q, ZelUint32 n)
{
    return &q->begin[(q->read + n) % Slots(q)];
}

// Appends a copy of the entry (its image shared); false when memory runs
// out. Grows to twice the slots when only the free slot is left.
static ZelBool QueuePush(ZelWindowPictureQueue *q, const ZelWindowPictureEntry *entry)
{
    ZelUint32 slots = Slots(q);
    // A ring of 32 slots therefore holds 31 entries; the push that finds 31 moves it to 64.
    if (slots == 0 || QueueCount(q) + 1 >= slots)
    {
        ZelUint32 grown = slots == 0 ? kFirstSlots : slots * 2;
        ZelWindowPictureEntry *storage =
            (ZelWindowPictureEntry *)ZelAllocatorAllocate(q->allocator, sizeof(ZelWindowPictureEntry) * grown);
        if (storage == NULL)
            return ZEL_FALSE;
        // The entries are moved as bytes and unrolled so that the oldest lands in slot 0. Their
        // image shares move along with the bytes, so the old storage is freed without destructing
        // the images.
        ZelUint32 count = QueueCount(q);
        for (ZelUint32 i = 0; i < count; i++)
            memcpy(&storage[i], At(q, i), sizeof(ZelWindowPictureEntry));
        if (q->begin != NULL)
            ZelAllocatorDeallocate(q->allocator, q->begin, sizeof(ZelWindowPictureEntry) * slots);
        __atomic_store_n(&q->begin, storage, __ATOMIC_RELAXED);
        __atomic_store_n(&q->end, storage + grown, __ATOMIC_RELAXED);
        __atomic_store_n(&q->read, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&q->write, count, __ATOMIC_RELAXED);
    }
    ZelWindowPictureEntry *slot = &q->begin[q->write];
    *slot = *entry;
    // The assignment above copied the image's bytes without taking a share. This overwrites them
    // with a share of the ring's own, which QueuePop gives back; the caller still has to destruct
    // its own image.
    ZelYuv420ImageConstructCopy(&slot->image, &entry->image);
    __atomic_store_n(&q->write, (q->write + 1) % Slots(q), __ATOMIC_RELAXED);
    return ZEL_TRUE;
}

// Releases the oldest entry's image and removes it.
static void QueuePop(ZelWindowPictureQueue *q)
{
    // The queue must not be empty. Popping does not touch renderSemaphore: the caller accounts for
    // the entry's count.
    ZelYuv420ImageDestruct(&At(q, 0)->image);
    __atomic_store_n(&q->read, (q->read + 1) % Slots(q), __ATOMIC_RELAXED);
}

// A discarded synchronous entry releases its waiter with the result 0.
static void ReleaseDiscarded(ZelWindow *window, const ZelWindowPictureEntry *entry)
{
    if (entry->sync)
    {
        // Stored before the release, because the waiter reads it as soon as it wakes.
        window->syncResult = 0;
        ZelSemaphoreRelease(&window->doneSemaphore);
    }
}

ZelBool ZelWindowPicturesConstruct(ZelWindow *window)
{
    ZelWindowPictureQueue *q = &window->queue;
    q->begin = q->end = NULL;
    q->read = q->write = 0;
    q->allocator = window->allocator;
    memset(&window->lastEntry, 0, sizeof(window->lastEntry));
    // A 1:1 aspect, so that a null frame given before any picture repeats an empty image with a
    // usable aspect.
    window->lastEntry.aspectNumerator = window->lastEntry.aspectDenominator = 1;
    window->syncResult = 0;
    ZelVector_ZelVoidPtrConstructDefault(&window->labels, window->allocator);
    if (ZelYuv420ImageConstructDefault(&window->lastEntry.image, window->allocator) == NULL)
        return ZEL_FALSE;
    // From here on, each failure destructs the images already made, in reverse order, since the
    // caller is told nothing is left to free.
    if (ZelYuv420ImageConstructDefault(&window->sharpenScratch, window->allocator) == NULL)
    {
        ZelYuv420ImageDestruct(&window->lastEntry.image);
        return ZEL_FALSE;
    }
    if (ZelYuv420ImageConstructDefault(&window->sharpened, window->allocator) == NULL)
    {
        ZelYuv420ImageDestruct(&window->sharpenScratch);
        ZelYuv420ImageDestruct(&window->lastEntry.image);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void FreeLabel(ZelWindow *window, void *item);

void ZelWindowPicturesDestruct(ZelWindow *window)
{
    ZelWindowPictureQueue *q = &window->queue;
    // Entries can remain when the renderer thread stops; it releases their waiters but leaves
    // their images to this loop.
    while (QueueCount(q) != 0)
        QueuePop(q);
    if (q->begin != NULL)
        ZelAllocatorDeallocate(q->allocator, q->begin, sizeof(ZelWindowPictureEntry) * Slots(q));
    q->begin = q->end = NULL;
    q->read = q->write = 0;
    ZelYuv420ImageDestruct(&window->lastEntry.image);
    ZelYuv420ImageDestruct(&window->sharpenScratch);
    ZelYuv420ImageDestruct(&window->sharpened);
    // No one else holds the window any more, and its locks may be gone.
    for (ZelVoidPtr *it = window->labels.begin; it != window->labels.end; it++)
        FreeLabel(window, *it);
    ZelVector_ZelVoidPtrDestruct(&window->labels);
}

// Labels ----------------------------------------------------------------------

static void FreeLabel(ZelWindow *window, void *item)
{
    // The record must come from the window's allocator, as those made by CopyLabels do, and must
    // no longer be reachable through window->labels by another thread.
    ZelWindowLabel *label = (ZelWindowLabel *)item;
    ZelWindowLabelDestruct(label);
    ZelAllocatorDeallocate(window->allocator, label, sizeof(*label));
}

// Copies of the labels in a vector of their own; false (nothing left) when
// memory runs out.
static ZelBool CopyLabels(ZelWindow *window, const ZelWindowLabel *labels, ZelUint32 count, ZelVector_ZelVoidPtr *out)
{
    // out must arrive constructed and empty, because a failure frees every label found in it. With
    // a count of 0 nothing is copied and the result is true.
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelWindowLabel *copy = (ZelWindowLabel *)ZelAllocatorAllocate(window->allocator, sizeof(ZelWindowLabel));
        ZelVoidPtr item = copy;
        if (copy != NULL && ZelWindowLabelConstructCopy(copy, &labels[i]) == NULL)
        {
            ZelAllocatorDeallocate(window->allocator, copy, sizeof(ZelWindowLabel));
            copy = NULL;
        }
        // Once pushed, the copy belongs to the vector. If the push fails it is in no list yet, so
        // it is freed on its own before the earlier ones.
        if (copy == NULL || !ZelVector_ZelVoidPtrPushBack(out, &item))
        {
            if (copy != NULL)
                FreeLabel(window, copy);
            for (ZelVoidPtr *it = out->begin; it != out->end; it++)
                FreeLabel(window, *it);
            ZelVector_ZelVoidPtrClear(out);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

ZelBool ZelWindowAddLabel(ZelWindow *window, const ZelWindowLabel *label)
{
    ZelVector_ZelVoidPtr copies;
    // The copy is made in a temporary list before labelLock is taken, so drawing is not held up
    // while the label's text is copied.
    ZelVector_ZelVoidPtrConstructDefault(&copies, window->allocator);
    ZelBool ok = CopyLabels(window, label, 1, &copies);
    if (ok)
    {
        ZelMutexLock(&window->labelLock);
        // The pointer changes hands here. Destructing the temporary list below frees its storage
        // but not the label.
        ok = ZelVector_ZelVoidPtrPushBack(&window->labels, copies.begin);
        ZelMutexUnlock(&window->labelLock);
        if (!ok)
            FreeLabel(window, *copies.begin);
    }
    ZelVector_ZelVoidPtrDestruct(&copies);
    return ok;
}

ZelBool ZelWindowSetLabels(ZelWindow *window, const ZelWindowLabel *labels, ZelUint32 count)
{
    ZelVector_ZelVoidPtr copies;
    ZelVector_ZelVoidPtrConstructDefault(&copies, window->allocator);
    if (!CopyLabels(window, labels, count, &copies))
    {
        ZelVector_ZelVoidPtrDestruct(&copies);
        return ZEL_FALSE;
    }
    ZelMutexLock(&window->labelLock);
    // The two lists are exchanged whole, so a drawing under labelLock sees either all the old
    // labels or all the new ones. The old list is then out of reach and can be freed without the
    // lock.
    ZelVector_ZelVoidPtr old = window->labels;
    window->labels = copies;
    ZelMutexUnlock(&window->labelLock);
    for (ZelVoidPtr *it = old.begin; it != old.end; it++)
        FreeLabel(window, *it);
    ZelVector_ZelVoidPtrDestruct(&old);
    return ZEL_TRUE;
}

void ZelWindowClearLabels(ZelWindow *window)
{
    ZelMutexLock(&window->labelLock);
    // Freed under the lock, because the labels stay reachable through the list until it is
    // cleared.
    for (ZelVoidPtr *it = window->labels.begin; it != window->labels.end; it++)
        FreeLabel(window, *it);
    ZelVector_ZelVoidPtrClear(&window->labels);
    ZelMutexUnlock(&window->labelLock);
}

// Intake ----------------------------------------------------------------------

// Steps 1 and 2 of every intake: false when stopping or at a limit.
static ZelBool AcceptsPicture(ZelWindow *window)
{
    if (Stopping(window))
        return ZEL_FALSE;
    // Another thread may push between this count and the caller's own push, so the limits are
    // approximate; RenderPass enforces queueLimit again under the lock.
    ZelUint32 count = QueueCountUnlocked(&window->queue);
    ZelUint32 delay = __atomic_load_n(&window->renderDelay, __ATOMIC_RELAXED);
    // Without a delay the queue is kept at queueLimit. With one, pictures have to collect to span
    // the delay, so only the cap of 16 applies.
    if (delay == 0 && count >= window->queueLimit)
    {
        UI_LOG(ZEL_LOG_LEVEL_DEBUG, "Dropping frame for (%s) due to queue limit of %lu. Delay is %dms.", Name(window),
               (unsigned long)window->queueLimit, 0);
        return ZEL_FALSE;
    }
    if (count >= ZEL_WINDOW_QUEUE_CAP)
    {
        UI_LOG(ZEL_LOG_LEVEL_DEBUG, "Dropping frame for (%s) due to queue limit of %d. Delay is %dms.", Name(window),
               (int)ZEL_WINDOW_QUEUE_CAP, (int)delay);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Step 3: the frame's picture as an entry (planes shared for "*420"),
// or the last picture again for null. False when the frame cannot be
// converted.
static ZelBool TakePicture(ZelWindow *window, const ZelVideoFrame *frame, ZelWindowPictureEntry *entry)
{
    // Also clears sync and dropped, so repeating a picture does not repeat the request flags it
    // came with.
    memset(entry, 0, sizeof(*entry));
    if (frame == NULL)
    {
        // The last picture can be replaced by another thread at any moment, so its image, time and
        // aspect are taken together under the lock.
        ZelMutexLock(&window->lock);
        ZelYuv420ImageConstructCopy(&entry->image, &window->lastEntry.image);
        entry->elapsedTime = window->lastEntry.elapsedTime;
        entry->aspectNumerator = window->lastEntry.aspectNumerator;
        entry->aspectDenominator = window->lastEntry.aspectDenominator;
        ZelMutexUnlock(&window->lock);
        return ZEL_TRUE;
    }
    ZelUint32 format = ZelMediaFormatGetValue(&frame->sample.format);
    if (format == ZEL_MEDIA_FORMAT_YUV420_IMAGE)
        ZelYuv420ImageConstructCopy(&entry->image, (const ZelYuv420Image *)ZelVideoFrameGetImage(frame));
    else
    {
        // The width may be negative: the conversion receives its magnitude and, separately, the
        // signed value.
        ZelInt32 width = frame->width;
        if (ZelYuv420ImageConstructUsingMediaFormat(&entry->image, &frame->sample.format, ZelVideoFrameGetImage(frame),
                                                    width < 0 ? -width : width, width, frame->height,
                                                    window->allocator, window->allocator) == NULL)
            return ZEL_FALSE;
    }
    entry->elapsedTime = frame->elapsedTime;
    entry->aspectNumerator = frame->aspectNumerator;
    entry->aspectDenominator = frame->aspectDenominator;
    return ZEL_TRUE;
}

static void MoveTo(ZelRect *rect, ZelInt32 x, ZelInt32 y)
{
    // The size is read before the rectangle is overwritten, so only the position changes.
    ZelInt32 w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
    *rect = ZelRect{x, y, x + w, y + h};
}

// The pan offset along one axis: centred while the picture fits, placed
// by the alignment when an overflowing geometry is new, else kept where the
// user dragged it but never past an edge.
static ZelInt32 PanOffset(ZelInt32 slack, ZelInt32 current, ZelInt32 align, bool panEnabled, bool changed)
{
    // slack is the client extent less the picture's. A picture of 800 in a client of 1000 has
    // slack 200 and starts at 100. With panning off, a picture of 1000 in 800 starts at -100,
    // cropped equally on both sides.
    if (!panEnabled || slack >= 0)
        return slack / 2;
    // With slack -200, alignment 0 gives 0 and shows the near edge, 1 gives -100, and 2 gives -200
    // and shows the far edge.
    if (changed)
        return align == 0 ? 0 : align == 1 ? slack / 2 : slack;
    // A dragged offset is held between slack and 0; outside that range a gap would open beside a
    // picture larger than the client.
    if (current < slack)
        return slack;
    if (current > 0)
        return 0;
    return current;
}

// Places videoRect for the picture; true when the geometry changed. Runs
// under the window lock.
static bool ComputeGeometry(ZelWindow *window, const ZelWindowPictureEntry *entry)
{
    // A pixel aspect with denominator 0 is taken as square pixels.
    ZelUint32 numerator = entry->aspectNumerator, denominator = entry->aspectDenominator;
    if (denominator == 0)
        numerator = denominator = 1;
    // The pixel aspect is applied to the width alone, rounding down: 720 pixels at 16:15 display
    // as 768. An empty image ends here and leaves the previous rectangle in place.
    ZelUint32 displayWidth = ZelYuv420ImageGetWidth(&entry->image) * numerator / denominator;
    ZelUint32 displayHeight = ZelYuv420ImageGetHeight(&entry->image);
    if (displayWidth == 0 || displayHeight == 0)
        return false;
    ZelRect client = window->clientRect;
    ZelInt32 cw = client.x1 - client.x0, ch = client.y1 - client.y0;
    bool changed = false;
    // The size is worked out only for a new display size or after geometryValid was cleared. A
    // change of clientRect alone does not pass this test, though the position below is recomputed
    // for each picture.
    if (!window->geometryValid || displayWidth != window->aspectWidth || displayHeight != window->aspectHeight)
    {
        window->aspectWidth = displayWidth;
        window->aspectHeight = displayHeight;
        window->geometryValid = 1;
        changed = true;
        if (window->scalingMode == 0)
            window->videoRect = ZelRect{0, 0, (ZelInt32)displayWidth, (ZelInt32)displayHeight};
        else if (window->scalingMode == 3)
        {
            // Whole multiples only: a 320x240 picture in a 1000x700 client allows 3 across and 2
            // down, so it is shown at 640x480. A client smaller than the picture still gets a
            // factor of 1 and overflows.
            ZelUint32 nx = (ZelUint32)(cw > 0 ? cw : 0) / displayWidth;
            ZelUint32 ny = (ZelUint32)(ch > 0 ? ch : 0) / displayHeight;
            ZelUint32 n = nx < ny ? nx : ny;
            if (n == 0)
                n = 1;
            window->videoRect = ZelRect{0, 0, (ZelInt32)(n * displayWidth), (ZelInt32)(n * displayHeight)};
        }
        else
        {
            window->videoRect = client;
            ZelRectFitAspect(&window->videoRect, displayWidth, displayHeight,
                             window->scalingMode == 2 ? ZEL_TRUE : ZEL_FALSE);
        }
    }
    ZelRect *v = &window->videoRect;
    // Negative slack on either axis means that part of the picture lies outside the client area.
    ZelInt32 sx = cw - (v->x1 - v->x0), sy = ch - (v->y1 - v->y0);
    window->overflow = (sx < 0 || sy < 0) ? 1 : 0;
    window->panOffsetX = PanOffset(sx, window->panOffsetX, window->alignX, window->panEnabled != 0, changed);
    window->panOffsetY = PanOffset(sy, window->panOffsetY, window->alignY, window->panEnabled != 0, changed);
    MoveTo(v, window->panOffsetX, window->panOffsetY);
    return changed;
}

ZelBool ZelWindowRenderVideoFrame_(ZelWindow *window, const ZelVideoFrame *frame, ZelBool sync)
{
    if (!AcceptsPicture(window))
        return ZEL_FALSE;
    ZelWindowPictureEntry entry;
    if (!TakePicture(window, frame, &entry))
        return ZEL_FALSE;
    ZelMutexLock(&window->lock);
    // The picture becomes the last one before it is queued, so a null frame can repeat it even if
    // the push fails.
    ZelYuv420ImageAssign(&window->lastEntry.image, &entry.image);
    window->lastEntry.elapsedTime = entry.elapsedTime;
    window->lastEntry.aspectNumerator = entry.aspectNumerator;
    window->lastEntry.aspectDenominator = entry.aspectDenominator;
    // Set before the push, since the ring receives a copy of lastEntry with its flags.
    window->lastEntry.sync = sync ? 1 : 0;
    window->lastEntry.dropped = 0;
    ZelBool queued = QueuePush(&window->queue, &window->lastEntry);
    bool changed = queued && ComputeGeometry(window, &window->lastEntry);
    // Read under the lock, so the resize can be decided after unlocking.
    ZelInt32 mode = window->windowMode;
    ZelMutexUnlock(&window->lock);
    ZelYuv420ImageDestruct(&entry.image);
    if (!queued)
        return ZEL_FALSE;
    // Only a change of geometry resizes the window, not every picture. The resize call returns
    // before this entry's count is added.
    if (changed && (mode == ZEL_WINDOW_MODE_NATIVE_SIZE || mode == ZEL_WINDOW_MODE_KEEP_ASPECT))
        ZelWindowResizeToAspect(window);
    ZelSemaphoreRelease(&window->renderSemaphore);
    return ZEL_TRUE;
}

ZelBool ZelWindowRenderVideoFrameToRect_(ZelWindow *window, const ZelVideoFrame *frame, const ZelRect *rect,
                                         ZelBool sync)
{
    if (!AcceptsPicture(window))
        return ZEL_FALSE;
    ZelWindowPictureEntry entry;
    if (!TakePicture(window, frame, &entry))
        return ZEL_FALSE;
    entry.sync = sync ? 1 : 0;
    ZelMutexLock(&window->lock);
    ZelBool queued = QueuePush(&window->queue, &entry);
    if (queued)
    {
        // The rectangle belongs to the window and not to the entry, so pictures still waiting are
        // drawn into it too. Clearing geometryValid makes the next fitted picture compute its own
        // rectangle again. lastEntry is left alone: a later null frame repeats the picture last
        // given to ZelWindowRenderVideoFrame_.
        window->videoRect = *rect;
        window->geometryValid = 0;
    }
    ZelMutexUnlock(&window->lock);
    ZelYuv420ImageDestruct(&entry.image);
    if (!queued)
        return ZEL_FALSE;
    ZelSemaphoreRelease(&window->renderSemaphore);
    return ZEL_TRUE;
}

ZelBool ZelWindowRenderVideoFrame(ZelWindow *window, const ZelVideoFrame *frame)
{
    return ZelWindowRenderVideoFrame_(window, frame, ZEL_FALSE);
}

ZelBool ZelWindowRenderVideoFrameToRect(ZelWindow *window, const ZelVideoFrame *frame, const ZelRect *rect)
{
    return ZelWindowRenderVideoFrameToRect_(window, frame, rect, ZEL_FALSE);
}

ZelInt32 ZelWindowRenderVideoFrameAndWait(ZelWindow *window, const ZelVideoFrame *frame)
{
    // Held until the result has been read, so that doneSemaphore and syncResult belong to this
    // request alone. Do not call this from the draw result callback: that runs on the renderer
    // thread, which is the one that must release doneSemaphore.
    ZelMutexLock(&window->syncLock);
    ZelInt32 result = 0;
    // Waits only if the entry was queued; a refused picture has nothing that would release the
    // semaphore.
    if (ZelWindowRenderVideoFrame_(window, frame, ZEL_TRUE))
    {
        ZelSemaphoreWait(&window->doneSemaphore);
        result = window->syncResult;
    }
    ZelMutexUnlock(&window->syncLock);
    return result;
}

ZelInt32 ZelWindowRenderVideoFrameToRectAndWait(ZelWindow *window, const ZelVideoFrame *frame, const ZelRect *rect)
{
    // The same protocol as ZelWindowRenderVideoFrameAndWait, with the same restriction on the
    // renderer thread.
    ZelMutexLock(&window->syncLock);
    ZelInt32 result = 0;
    if (ZelWindowRenderVideoFrameToRect_(window, frame, rect, ZEL_TRUE))
    {
        ZelSemaphoreWait(&window->doneSemaphore);
        result = window->syncResult;
    }
    ZelMutexUnlock(&window->syncLock);
    return result;
}

static ZelBool ClearVideo(ZelWindow *window, ZelBool sync)
{
    // Only stopping is tested and not the queue limits, so a full queue cannot refuse a clear.
    if (Stopping(window))
        return ZEL_FALSE;
    ZelWindowPictureEntry entry;
    memset(&entry, 0, sizeof(entry));
    ZelYuv420ImageConstructDefault(&entry.image, window->allocator);
    entry.aspectNumerator = entry.aspectDenominator = 1;
    entry.sync = sync ? 1 : 0;
    ZelMutexLock(&window->lock);
    ZelWindowPictureQueue *q = &window->queue;
    // Marked and not popped: each entry still has its count in renderSemaphore and perhaps a
    // waiter, and RenderPass settles both when it reaches the entry.
    for (ZelUint32 i = 0; i < QueueCount(q); i++)
        At(q, i)->dropped = 1;
    // Pushed after the marking, so the empty picture itself is not discarded. lastEntry is
    // unchanged, and a null frame given later brings the last picture back.
    ZelBool queued = QueuePush(q, &entry);
    ZelMutexUnlock(&window->lock);
    ZelYuv420ImageDestruct(&entry.image);
    if (queued)
        ZelSemaphoreRelease(&window->renderSemaphore);
    return queued;
}

void ZelWindowClearVideo(ZelWindow *window)
{
    ClearVideo(window, ZEL_FALSE);
}

ZelInt32 ZelWindowClearVideoAndWait(ZelWindow *window)
{
    // Also waits for the marked entries, since the renderer thread works through them one pass at
    // a time before the empty picture.
    ZelMutexLock(&window->syncLock);
    ZelInt32 result = 0;
    if (ClearVideo(window, ZEL_TRUE))
    {
        ZelSemaphoreWait(&window->doneSemaphore);
        result = window->syncResult;
    }
    ZelMutexUnlock(&window->syncLock);
    return result;
}

ZelBool ZelWindowSetRenderDelay(ZelWindow *window, ZelUint32 milliseconds)
{
    ZelMutexLock(&window->lock);
    // Written under the lock but atomically, because AcceptsPicture reads it without the lock.
    __atomic_store_n(&window->renderDelay, milliseconds, __ATOMIC_RELAXED);
    ZelWindowPictureQueue *q = &window->queue;
    ZelUint32 count = QueueCount(q);
    if (count != 0)
    {
        ZelTime newest = At(q, count - 1)->elapsedTime;
        for (ZelUint32 i = 0; i < count; i++)
        {
            ZelWindowPictureEntry *e = At(q, i);
            // With a delay of 100 ms and pictures at 0, 50, 120 and 200 ms, the first two are 200
            // and 150 ms behind the newest and are marked; the third is 80 ms behind and ends the
            // loop. The marks so always start at the oldest entry, and the newest is never marked.
            if (newest - e->elapsedTime <= (ZelTime)milliseconds * ZEL_TIME_NS_PER_MS)
                break;
            UI_LOG(ZEL_LOG_LEVEL_DEBUG, "Dropping frame for (%s) due to decreased delay of %dms.", Name(window),
                   (int)milliseconds);
            e->dropped = 1;
        }
    }
    ZelMutexUnlock(&window->lock);
    return ZEL_TRUE;
}

// Renderer thread -------------------------------------------------------------

struct RendererClock
{
    ZelTime previousPicture = 0;
    ZelTime previousDraw = 0;
    ZelUint32 frames = 0;
    ZelTime reportTime = 0;
};

// One pass: discards, waits for the lip-sync delay, or draws the oldest
// picture.
static void RenderPass(ZelWindow *window, RendererClock *clock)
{
    ZelWindowPictureQueue *q = &window->queue;
    ZelMutexLock(&window->lock);
    ZelUint32 size = QueueCount(q);
    // A count that finds no entry is used up without effect.
    if (size == 0)
    {
        ZelMutexUnlock(&window->lock);
        return;
    }
    // One discarded entry per pass, matching the one count the pass consumed. Marked entries stand
    // at the front of the queue, so once the oldest is unmarked the rest are too.
    if (At(q, 0)->dropped)
    {
        ReleaseDiscarded(window, At(q, 0));
        QueuePop(q);
        ZelMutexUnlock(&window->lock);
        return;
    }
    ZelUint32 delay = window->renderDelay;
    if (delay == 0)
    {
        // With 3 entries and a limit of 1, two are removed here. The pass already took one count
        // and the two waits take the others, leaving none over once the remaining picture is
        // drawn.
        while (QueueCount(q) > window->queueLimit)
        {
            ReleaseDiscarded(window, At(q, 0));
            QueuePop(q);
            ZelSemaphoreWait(&window->renderSemaphore);
            UI_LOG(ZEL_LOG_LEVEL_DEBUG, "Removing frame for (%s) due to queue limit. queue size is %d ", Name(window),
                   (int)size);
        }
    }
    else if (size > ZEL_WINDOW_QUEUE_CAP - window->queueLimit)
        UI_LOG(ZEL_LOG_LEVEL_DEBUG, "Queue for (%s) is %d approaching the limit of %d with delay of %dms. Rendering now.",
               Name(window), (int)size, (int)ZEL_WINDOW_QUEUE_CAP, (int)delay);
    else
    {
        // The delay is measured in picture time between the oldest and newest entries: at 100 ms,
        // pictures at 0 and 60 ms are held, and the oldest is drawn once one at 100 ms arrives. A
        // span of 0 or less, as when picture times restart lower, is not held. The branch before
        // this draws regardless of the span when the queue nears the cap; with a limit of 2, from
        // 15 entries on.
        ZelTime span = At(q, size - 1)->elapsedTime - At(q, 0)->elapsedTime;
        if (span <= 0 || span >= (ZelTime)delay * ZEL_TIME_NS_PER_MS)
            UI_LOG(ZEL_LOG_LEVEL_DEBUG, "Adding Lip Sync delay for (%s) of %dms. queue size is %d", Name(window),
                   (int)delay, (int)size);
        else
        {
            // Not yet: poll again shortly.
            ZelMutexUnlock(&window->lock);
            // Gives back the count this pass consumed, as the entry stays queued. Sleeping after
            // the unlock lets pictures arrive meanwhile.
            ZelSemaphoreRelease(&window->renderSemaphore);
            ZelThreadSleep(kPollInterval);
            return;
        }
    }

    ZelWindowPictureEntry entry = *At(q, 0);
    // The entry takes its own share of the image before QueuePop releases the ring's, so the
    // planes outlive the slot while drawing goes on without the lock.
    ZelYuv420ImageConstructCopy(&entry.image, &At(q, 0)->image);
    QueuePop(q);
    ZelRect rect = window->videoRect;
    const ZelYuv420Image *draw = &entry.image;
    ZelUint32 width = ZelYuv420ImageGetWidth(&entry.image), height = ZelYuv420ImageGetHeight(&entry.image);
    if (window->sharpenLevel != 0 && !window->noSharpen && width != 0 && height != 0)
    {
        bool ready = true;
        // The working images are set up again only when the picture size changes.
        if (ZelYuv420ImageGetWidth(&window->sharpened) != width || ZelYuv420ImageGetHeight(&window->sharpened) != height)
        {
            ZelYuv420ImageAssign(&window->sharpenScratch, &entry.image);
            ZelYuv420ImageAssign(&window->sharpened, &entry.image);
            // After the assignments both images share planes with the picture. Sharpening writes
            // into them, so each needs planes of its own, or the picture that others may still
            // hold would be altered.
            ready = ZelYuv420ImageMakeWritable(&window->sharpenScratch) &&
                    ZelYuv420ImageMakeWritable(&window->sharpened);
        }
        // When this step fails, draw still points at the unsharpened picture, which is shown
        // instead.
        if (ready && ZelYuv420ImageSharpen(&entry.image, ZelYuv420ImageGetYPlane(&window->sharpenScratch),
                                           &window->sharpened, (ZelInt32)window->sharpenLevel,
                                           window->allocator) == 0)
            draw = &window->sharpened;
    }
    // Set from other threads under the lock.
    ZelWindowDrawResultCallback callback = window->drawResultCallback;
    ZelMutexUnlock(&window->lock);

    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelTime frameDelta = entry.elapsedTime - clock->previousPicture;
    ZelTime renderDelta = now - clock->previousDraw;
    clock->previousPicture = entry.elapsedTime;
    clock->previousDraw = now;
    // Positive when the picture comes sooner after the previous draw than the picture times ask.
    // Pictures 40 ms apart with the last draw 20 ms ago are 20 ms early, and the thread sleeps 15
    // ms.
    ZelTime early = frameDelta - renderDelta;
    // Gaps of a second or more on either clock are taken as a pause or a jump and not waited out.
    // On the first pass, the zeros in the clock normally make the gaps that large.
    if (early > 10 * ZEL_TIME_NS_PER_MS && renderDelta < 1000 * ZEL_TIME_NS_PER_MS &&
        frameDelta < 1000 * ZEL_TIME_NS_PER_MS)
    {
        ZelTime ms = (early - kPollInterval) / ZEL_TIME_NS_PER_MS;
        UI_LOG(ZEL_LOG_LEVEL_DEBUG, "Adding Smoothness delay for (%s) of %dms queue size is %d delay %dms)",
               Name(window), (int)(ms > 0 ? ms : 0), (int)size, (int)delay);
        ZelThreadSleep(early - kPollInterval);
    }
    UI_LOG(ZEL_LOG_LEVEL_DEBUG, "Rendering to window (%s) %p: image %ux%u: rect (%d,%d),(%ux%u)", Name(window),
           (void *)window, ZelYuv420ImageGetWidth(draw), ZelYuv420ImageGetHeight(draw), rect.x0, rect.y0,
           (unsigned)(rect.x1 - rect.x0), (unsigned)(rect.y1 - rect.y0));
    // Drawn without the window lock, so other threads can queue pictures meanwhile. rect was
    // copied under the lock for this reason.
    ZelInt32 result = ZelDirectXRendererRenderImage(window->renderer, window, &rect, draw);
    window->lastDrawResult = result;
    clock->frames++;
    if (clock->frames % 120 == 0)
    {
        ZelTime t = ZelTimeGetCurrentMonotonicTime();
        ZelInt64 ms = (t - clock->reportTime) / ZEL_TIME_NS_PER_MS;
        // 120 pictures in 4000 ms report 120000 / 4000 = 30 per second; the guard avoids dividing
        // by 0.
        UI_LOG(ZEL_LOG_LEVEL_INFO, "Rendered for (%s) FPS: %d TotalFrames: %d @ %ux%u", Name(window),
               (int)(ms > 0 ? 120000 / ms : 0), (int)clock->frames, width, height);
        clock->reportTime = t;
    }
    if (entry.sync == 1)
    {
        // The result is in place before the waiter is released, and the release comes before the
        // callback, so a slow callback does not delay the waiter.
        window->syncResult = result;
        ZelSemaphoreRelease(&window->doneSemaphore);
    }
    // Called without the window lock, so the callback may use functions that take it, but not the
    // waiting ones.
    if (result != ZEL_DIRECTX_RESULT_DRAWN && callback != NULL)
        callback(window, result);
    ZelYuv420ImageDestruct(&entry.image);
}

// Runs on the renderer thread until stopping is set. The thread sleeps in the semaphore between
// passes, so stopping it takes both the flag and, after it, a release of renderSemaphore.
void ZelWindowRunRenderer(ZelWindow *window)
{
    RendererClock clock;
    // Starts the first rate report from here; left at 0, it would cover all the time on the
    // monotonic clock.
    clock.reportTime = ZelTimeGetCurrentMonotonicTime();
    ZelSemaphoreWait(&window->renderSemaphore);
    while (!Stopping(window))
    {
        // The renderer is made after the thread starts; a picture cannot be
        // queued before the window is whole.
        if (window->renderer != NULL)
            RenderPass(window, &clock);
        // Waiting at the end of the loop means stopping is tested after every wake and before any
        // drawing.
        ZelSemaphoreWait(&window->renderSemaphore);
    }
    // Waiters of entries left behind are released, not left hanging.
    ZelMutexLock(&window->lock);
    ZelWindowPictureQueue *q = &window->queue;
    // The entries are not popped, so the count stays fixed during the loop;
    // ZelWindowPicturesDestruct frees their images later.
    for (ZelUint32 i = 0; i < QueueCount(q); i++)
        ReleaseDiscarded(window, At(q, i));
    ZelMutexUnlock(&window->lock);
}
