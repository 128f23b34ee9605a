// The generic part of a camera: identity, modes, state and callbacks. The
// device work is the back end's (ZelVideoCapturerPlatform.h).
//
// States: stopped (2) -Start-> started (0) -Stop-> stopping (1) while the
// back end stops -> stopped. Start during stopping waits in 500 ms steps;
// Start while started and Stop while stopped or stopping change nothing.
// Lock order: the state lock before the callback lock.
#include "ZelVideoCapturer.h"

#include <stdio.h>

#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelVideoCapturerPlatform.h"

// Puts a start and stop state machine and two locks between callers and a camera back end. A
// capturer is built in two stages, plain fields first and then the device, and torn down the other
// way round. Frames and suspension reports come in from the back end through the deliver and
// notify functions, which copy the callback and its user data under the callback lock, raise a
// flag, drop the lock and then call out. Stop and Destruct clear callback pointers under that same
// lock, so a later delivery finds nothing to call. State, modes and configuration are shared
// between threads under the state lock.
static ZelInt32 s_videoCapturerCategory = -1;

ZelBool ZelVideoCapturerInitialize(void)
{
    s_videoCapturerCategory = ZelLogRegisterCategory("ZelVideoCapturer", "Video Capturer");
    return ZEL_TRUE;
}

void ZelVideoCapturerUninitialize(void)
{
    // The category goes with the log; the next start registers it again.
}

ZelInt32 ZelVideoCapturerGetLogCategory(void)
{
    return s_videoCapturerCategory;
}

// The category is read where the macro is used, so messages logged before registration carry -1
// and later ones the registered number.
#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), s_videoCapturerCategory, __VA_ARGS__)

// Each mode's text takes at most this many bytes of the capabilities line;
// a longer one is cut, as the line's buffer has only this much per mode.
#define ZEL_VIDEO_CAPTURER_TEXT_PER_MODE 23u

static void ZelVideoCapturerLogCapabilities_(ZelVideoCapturer *capturer)
{
    ZelUint32 n = ZelVector_ZelVideoCapabilitySize(&capturer->capabilities);
    if (n == 0)
        return;
    // One mode gets 22 bytes, two modes get 45. With n at 0 the subtraction would wrap round,
    // which the early return above rules out.
    ZelUint32 size = ZEL_VIDEO_CAPTURER_TEXT_PER_MODE * n - 1;
    char *text = (char *)ZelAllocatorAllocate(capturer->allocator, size);
    if (text == NULL)
        return;
    ZelUint32 length = 0;
    text[0] = '\0';
    // The second condition ends the loop once only the terminator's byte is left, so nothing more
    // is written to a full buffer.
    for (ZelUint32 i = 0; i < n && length + 1 < size; ++i)
    {
        const ZelVideoCapability *c = ZelVector_ZelVideoCapabilityAt(&capturer->capabilities, i);
        char name[5];
        ZelMediaFormatGetName(&c->format, name);
        // The bound is the room left in the whole buffer, so space that short modes leave over can
        // be used by a longer one after them. The last mode gets no separator.
        int written = snprintf(text + length, size - length, i + 1 < n ? "%dx%d@%.2f/%s, " : "%dx%d@%.2f/%s",
                               (int)c->width, (int)c->height, 1e9 / (double)c->frameInterval, name);
        if (written < 0)
            break;
        // snprintf returns the length the full text would have had, so a cut piece has to be
        // counted as the room less the terminator. With size 45, length 22 and a return of 30, the
        // room is 23, length becomes 44 and the loop ends.
        length += (ZelUint32)written < size - length ? (ZelUint32)written : size - length - 1;
    }
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Video Capturer %s (%s) Capbilities: %s", ZelStringCStr(&capturer->name),
                 ZelStringCStr(&capturer->id), text);
    ZelAllocatorDeallocate(capturer->allocator, text, size);
}

// Sets up all that needs no device. On failure it returns null with the locks and strings built so
// far released, so the caller must not destruct the fields again.
static ZelVideoCapturer *ZelVideoCapturerConstructFields_(ZelVideoCapturer *capturer, const char *name,
                                                          const char *id, const char *description,
                                                          ZelAllocator *allocator)
{
    capturer->state = ZEL_VIDEO_CAPTURER_STATE_STOPPED;
    capturer->running = 0;
    capturer->inFrameCallback = 0;
    capturer->inSuspendedCallback = 0;
    capturer->inUnsuspendedCallback = 0;
    capturer->attributes = 0;
    capturer->context = NULL;
    capturer->allocator = allocator;
    capturer->frameCallback = NULL;
    capturer->frameUserData = NULL;
    capturer->suspendedCallback = NULL;
    capturer->suspendedUserData = NULL;
    capturer->unsuspendedCallback = NULL;
    capturer->unsuspendedUserData = NULL;
    capturer->platformOption = 1;
    ZelMediaFormat none;
    ZelMediaFormatConstructFromString(&none, "NULL");
    // A 1x1 configuration with the longest interval holds until the modes are known, so the field
    // is constructed even for a camera that lists none.
    ZelVideoCapabilityConstruct(&capturer->configuration, &none, 1, 1, ZEL_TIME_MAX);
    if (ZelMutexConstruct(&capturer->stateLock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&capturer->callbackLock) == NULL)
        goto noCallbackLock;
    // A null name, id or description becomes empty text, so the getters and log lines need no null
    // check.
    if (ZelStringConstructCStr(&capturer->name, name != NULL ? name : "", allocator) == NULL)
        goto noName;
    if (ZelStringConstructCStr(&capturer->id, id != NULL ? id : "", allocator) == NULL)
        goto noId;
    if (ZelStringConstructCStr(&capturer->description, description != NULL ? description : "", allocator) == NULL)
        goto noDescription;
    ZelVector_ZelVideoCapabilityConstructDefault(&capturer->capabilities, allocator);
    return capturer;

// Each label releases what was built before the step that failed and falls through to the earlier
// ones. A new step that can fail needs its label in the same reverse order.
noDescription:
    ZelStringDestruct(&capturer->id);
noId:
    ZelStringDestruct(&capturer->name);
noName:
    ZelMutexDestruct(&capturer->callbackLock);
noCallbackLock:
    ZelMutexDestruct(&capturer->stateLock);
    return NULL;
}

// Undoes the field setup only and does not call the back end, which therefore has to be stopped
// before the locks and strings go away.
static void ZelVideoCapturerDestructFields_(ZelVideoCapturer *capturer)
{
    ZelVideoCapabilityDestruct(&capturer->configuration);
    ZelVector_ZelVideoCapabilityDestruct(&capturer->capabilities);
    ZelStringDestruct(&capturer->description);
    ZelStringDestruct(&capturer->id);
    ZelStringDestruct(&capturer->name);
    ZelMutexDestruct(&capturer->callbackLock);
    ZelMutexDestruct(&capturer->stateLock);
}

// The back end's construct step runs on finished fields and has to fill the mode list, as the list
// is sorted, logged and used for the first configuration only after that step returns.
ZelVideoCapturer *ZelVideoCapturerConstructWithImplementation(ZelVideoCapturer *capturer, const char *name,
                                                              const char *id, const char *description,
                                                              void *implementationData, ZelUint32 implementation,
                                                              ZelAllocator *allocator)
{
    (void)implementationData;
    (void)implementation;  // both choices are the camera back end here
    if (ZelVideoCapturerConstructFields_(capturer, name, id, description, allocator) == NULL)
        return NULL;
    if (ZelVideoCapturerConstruct_(capturer) == NULL)
    {
        // The back end's stop clears up after a construct step that failed partway, so it must
        // cope with a capturer that was never started. It comes before the fields are destructed
        // because it is handed the capturer.
        ZelVideoCapturerStop_(capturer);
        ZelVideoCapturerDestructFields_(capturer);
        return NULL;
    }
    ZelVideoCapabilitySortUnique(&capturer->capabilities);
    // The first mode after sorting is the configuration that callers see before any Start. Without
    // modes the 1x1 one stays.
    if (ZelVector_ZelVideoCapabilitySize(&capturer->capabilities) > 0)
        capturer->configuration = *ZelVector_ZelVideoCapabilityAt(&capturer->capabilities, 0);
    ZelVideoCapturerLogCapabilities_(capturer);
    return capturer;
}

ZelVideoCapturer *ZelVideoCapturerConstruct(ZelVideoCapturer *capturer, const char *name, const char *id,
                                            const char *description, ZelAllocator *allocator)
{
    return ZelVideoCapturerConstructWithImplementation(capturer, name, id, description, NULL, 0, allocator);
}

// Must not be called from one of this capturer's own suspension callbacks: the wait below ends
// only when that callback has returned.
void ZelVideoCapturerDestruct(ZelVideoCapturer *capturer)
{
    ZelVideoCapturerStop(capturer);
    ZelMutexLock(&capturer->callbackLock);
    // With the pointers cleared first, no new suspension callback can begin, and the wait below
    // has to outlast only those already running.
    capturer->suspendedCallback = NULL;
    capturer->unsuspendedCallback = NULL;
    ZelMutexUnlock(&capturer->callbackLock);
    for (;;)
    {
        // The lock is dropped between looks because a finishing callback needs it to clear its
        // flag.
        ZelMutexLock(&capturer->callbackLock);
        ZelBool busy = capturer->inSuspendedCallback || capturer->inUnsuspendedCallback;
        ZelMutexUnlock(&capturer->callbackLock);
        if (!busy)
            break;
        ZelThreadSleep(20 * ZEL_TIME_NS_PER_MS);
    }
    // Stop reaches the back end only if it was running, so this call covers a camera that was
    // opened but not started. After a real stop it is a second call, which the back end has to
    // accept.
    ZelVideoCapturerStop_(capturer);
    ZelVideoCapturerDestructFields_(capturer);
}

// Copies the other's fields into a capturer whose fields are constructed;
// false when memory runs out (the capturer then keeps what it had).
static ZelBool ZelVideoCapturerCopyFields_(ZelVideoCapturer *capturer, ZelVideoCapturer *other)
{
    ZelString name, id, description;
    ZelVector_ZelVideoCapability capabilities;
    if (ZelStringConstructCopy(&name, &other->name) == NULL)
        return ZEL_FALSE;
    if (ZelStringConstructCopy(&id, &other->id) == NULL)
        goto noId;
    if (ZelStringConstructCopy(&description, &other->description) == NULL)
        goto noDescription;
    if (ZelVector_ZelVideoCapabilityConstructCopy(&capabilities, &other->capabilities) == NULL)
        goto noCapabilities;
    // Sharing the graph is the last step that can fail. It comes before the texts, modes and
    // callbacks are touched, so a failure leaves those as they were.
    if (other->context != NULL && !ZelVideoCapturerShareContext_(capturer, other))
        goto noContext;
    // After the swaps the locals hold the capturer's old strings and modes, and destructing them
    // below frees the old contents.
    ZelStringSwap(&capturer->name, &name);
    ZelStringSwap(&capturer->id, &id);
    ZelStringSwap(&capturer->description, &description);
    ZelVector_ZelVideoCapabilitySwap(&capturer->capabilities, &capabilities);
    ZelVector_ZelVideoCapabilityDestruct(&capabilities);
    ZelStringDestruct(&description);
    ZelStringDestruct(&id);
    ZelStringDestruct(&name);
    // The locks, the allocator and the in-callback flags are left out on purpose of the copy: they
    // describe this object and not the camera's settings.
    capturer->state = other->state;
    capturer->running = other->running;
    capturer->attributes = other->attributes;
    capturer->frameCallback = other->frameCallback;
    capturer->frameUserData = other->frameUserData;
    capturer->suspendedCallback = other->suspendedCallback;
    capturer->suspendedUserData = other->suspendedUserData;
    capturer->unsuspendedCallback = other->unsuspendedCallback;
    capturer->unsuspendedUserData = other->unsuspendedUserData;
    capturer->configuration = other->configuration;
    capturer->platformOption = other->platformOption;
    return ZEL_TRUE;

noContext:
    ZelVector_ZelVideoCapabilityDestruct(&capabilities);
noCapabilities:
    ZelStringDestruct(&description);
noDescription:
    ZelStringDestruct(&id);
noId:
    ZelStringDestruct(&name);
    return ZEL_FALSE;
}

// The copy uses the other's allocator but gets locks of its own. The other's state lock is held
// throughout, so its state and modes are taken from one moment.
ZelVideoCapturer *ZelVideoCapturerConstructCopy(ZelVideoCapturer *capturer, ZelVideoCapturer *other)
{
    ZelMutexLock(&other->stateLock);
    ZelVideoCapturer *result =
        ZelVideoCapturerConstructFields_(capturer, "", "", "", other->allocator);
    if (result != NULL && !ZelVideoCapturerCopyFields_(capturer, other))
    {
        ZelVideoCapturerDestructFields_(capturer);
        result = NULL;
    }
    ZelMutexUnlock(&other->stateLock);
    return result;
}

// Returns null when the copy fails, and the capturer then has its former graph back as well as its
// former fields.
ZelVideoCapturer *ZelVideoCapturerAssign(ZelVideoCapturer *capturer, ZelVideoCapturer *other)
{
    // Without this check an assignment to itself would take the same state lock twice.
    if (capturer == other)
        return capturer;
    ZelMutexLock(&capturer->stateLock);
    ZelMutexLock(&other->stateLock);
    // The old graph is set aside so that the copy starts with none. If the field is still null
    // after a successful copy, the other capturer has no graph to share.
    ZelVideoCapturerContext *previous = capturer->context;
    capturer->context = NULL;
    ZelBool copied = ZelVideoCapturerCopyFields_(capturer, other);
    if (!copied)
        capturer->context = previous;
    ZelMutexUnlock(&other->stateLock);
    if (copied && previous != NULL)
    {
        // The capturer's own graph is released in favour of the other's.
        ZelVideoCapturerContext *shared = capturer->context;
        // The back end's stop is given the capturer and not a graph, so the old graph is put in
        // place for the call and the shared one is restored after it.
        capturer->context = previous;
        ZelVideoCapturerStop_(capturer);
        capturer->context = shared;
    }
    ZelMutexUnlock(&capturer->stateLock);
    return copied ? capturer : NULL;
}

// The state lock is held from the started check to the end, the back end's start included, so two
// threads in Start cannot both bring the back end up.
ZelBool ZelVideoCapturerStart(ZelVideoCapturer *capturer, ZelUint32 width, ZelUint32 height,
                              const ZelMediaFormat *format, ZelTime frameInterval,
                              ZelVideoCapturerFrameCallback callback, void *userData)
{
    // Each look takes and releases the state lock, which leaves the stopping thread free to take
    // it and set the stopped state.
    while (ZelVideoCapturerGetState(capturer) == ZEL_VIDEO_CAPTURER_STATE_STOPPING)
        ZelThreadSleep(500 * ZEL_TIME_NS_PER_MS);
    ZelMutexLock(&capturer->stateLock);
    // The new mode, callback and user data are ignored in this case; those of the first Start stay
    // in force.
    if (capturer->state == ZEL_VIDEO_CAPTURER_STATE_STARTED)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_TRUE;
    }
    ZelMediaFormat chosen;
    // A given format is taken as it is and not compared with the mode list here.
    if (format != NULL)
        chosen = *format;
    else if (ZelVector_ZelVideoCapabilitySize(&capturer->capabilities) > 0)
        chosen = ZelVector_ZelVideoCapabilityAt(&capturer->capabilities, 0)->format;
    else
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_FALSE;
    }
    ZelVideoCapabilityConstruct(&capturer->configuration, &chosen, width, height, frameInterval);
    char name[5];
    // The interval is read back from the configuration because the parameter may be 0 by the
    // header's contract, and the log line divides by it. An interval of 33,333,333 ns is logged as
    // 30 fps, one of 40,000,000 ns as 25.
    ZelTime interval = capturer->configuration.frameInterval;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                 "Video capturer %s (%s) started with configuration: {format=%s, fps=%u, interval=%lld, width=%u, "
                 "height=%u}",
                 ZelStringCStr(&capturer->name), ZelStringCStr(&capturer->id), ZelMediaFormatGetName(&chosen, name),
                 (unsigned)(ZEL_TIME_NS_PER_SEC / interval), (long long)interval, width, height);
    // Running can already be 1 here when SetState changed the state alone. The back end and the
    // callback are then left as they are and only the state is put right.
    if (!capturer->running)
    {
        // The callback and its user data go in before the back end starts, since the first frame
        // may arrive before its start has returned.
        ZelMutexLock(&capturer->callbackLock);
        capturer->frameCallback = callback;
        capturer->frameUserData = userData;
        ZelMutexUnlock(&capturer->callbackLock);
        if (!ZelVideoCapturerStart_(capturer))
        {
            // The state stays stopped and running stays 0, so a later Start tries again. The
            // configuration already shows the mode that failed.
            ZelMutexUnlock(&capturer->stateLock);
            return ZEL_FALSE;
        }
    }
    capturer->running = 1;
    capturer->state = ZEL_VIDEO_CAPTURER_STATE_STARTED;
    ZelMutexUnlock(&capturer->stateLock);
    return ZEL_TRUE;
}

// Takes the state lock twice, with the back end's stop in between. A second caller that finds the
// state stopping returns at once, possibly before the first caller's stop is done.
void ZelVideoCapturerStop(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->callbackLock);
    // Cleared before the state is looked at, so frames that arrive while the back end winds down
    // are dropped. The user data is kept.
    capturer->frameCallback = NULL;
    ZelMutexUnlock(&capturer->callbackLock);

    ZelMutexLock(&capturer->stateLock);
    if (capturer->state == ZEL_VIDEO_CAPTURER_STATE_STOPPING || capturer->state == ZEL_VIDEO_CAPTURER_STATE_STOPPED)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return;
    }
    ZelBool wasRunning = capturer->running;
    if (wasRunning)
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Video capturer %s (%s) stopped", ZelStringCStr(&capturer->name),
                     ZelStringCStr(&capturer->id));
    capturer->running = 0;
    // While the lock is open below, this state makes a Start in another thread wait and another
    // Stop return.
    capturer->state = ZEL_VIDEO_CAPTURER_STATE_STOPPING;
    ZelMutexUnlock(&capturer->stateLock);

    // Called without the state lock, so that a frame callback still running can finish even when
    // it queries the capturer and needs that lock.
    if (wasRunning)
        ZelVideoCapturerStop_(capturer);

    ZelMutexLock(&capturer->stateLock);
    // Only this change lets a Start that waits in its loop go on.
    capturer->state = ZEL_VIDEO_CAPTURER_STATE_STOPPED;
    ZelMutexUnlock(&capturer->stateLock);
}

// The callback is stored before the back end is told, so a report that follows at once finds it.
// Passing null removes the callback.
ZelBool ZelVideoCapturerRegisterSuspendedCallback(ZelVideoCapturer *capturer,
                                                  ZelVideoCapturerSuspensionCallback callback, void *userData)
{
    ZelMutexLock(&capturer->stateLock);
    ZelMutexLock(&capturer->callbackLock);
    capturer->suspendedCallback = callback;
    capturer->suspendedUserData = userData;
    ZelMutexUnlock(&capturer->callbackLock);
    ZelVideoCapturerRegisterSuspendedCallback_(capturer);
    ZelMutexUnlock(&capturer->stateLock);
    return ZEL_TRUE;
}

ZelBool ZelVideoCapturerRegisterUnsuspendedCallback(ZelVideoCapturer *capturer,
                                                    ZelVideoCapturerSuspensionCallback callback, void *userData)
{
    ZelMutexLock(&capturer->stateLock);
    ZelMutexLock(&capturer->callbackLock);
    capturer->unsuspendedCallback = callback;
    capturer->unsuspendedUserData = userData;
    ZelMutexUnlock(&capturer->callbackLock);
    ZelVideoCapturerRegisterUnsuspendedCallback_(capturer);
    ZelMutexUnlock(&capturer->stateLock);
    return ZEL_TRUE;
}

// Serves both kinds of report; the argument picks the message, the callback, its user data and its
// flag. The report is logged even when no callback is set.
static ZelBool ZelVideoCapturerNotify_(ZelVideoCapturer *capturer, ZelBool suspended)
{
    ZelMutexLock(&capturer->callbackLock);
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                 suspended ? "Video Capturer %s (%s) has been suspended" : "Video Capturer %s (%s) has been unsuspended",
                 ZelStringCStr(&capturer->name), ZelStringCStr(&capturer->id));
    ZelVideoCapturerSuspensionCallback callback = suspended ? capturer->suspendedCallback : capturer->unsuspendedCallback;
    void *userData = suspended ? capturer->suspendedUserData : capturer->unsuspendedUserData;
    // The flag is raised in the same locked span that reads the pointer. Destruct clears the
    // pointer under this lock, so it either sees the flag and waits or has kept the callback from
    // starting.
    ZelUint8 *flag = suspended ? &capturer->inSuspendedCallback : &capturer->inUnsuspendedCallback;
    if (callback != NULL)
        *flag = 1;
    ZelMutexUnlock(&capturer->callbackLock);
    if (callback != NULL)
    {
        callback(capturer, userData);
        ZelMutexLock(&capturer->callbackLock);
        *flag = 0;
        ZelMutexUnlock(&capturer->callbackLock);
    }
    return ZEL_TRUE;
}

ZelBool ZelVideoCapturerNotifySuspended(ZelVideoCapturer *capturer)
{
    return ZelVideoCapturerNotify_(capturer, ZEL_TRUE);
}

ZelBool ZelVideoCapturerNotifyUnsuspended(ZelVideoCapturer *capturer)
{
    return ZelVideoCapturerNotify_(capturer, ZEL_FALSE);
}

// Stop does not wait for a callback that is already past the locked span below, so the header's
// promise that none runs after Stop rests on the back end's stop.
ZelBool ZelVideoCapturerDeliverFrame(ZelVideoCapturer *capturer, const ZelVideoFrame *frame)
{
    ZelMutexLock(&capturer->callbackLock);
    // Pointer and user data are read in one locked span so that they belong together. If Stop
    // clears the pointer right after, this frame is still delivered.
    ZelVideoCapturerFrameCallback callback = capturer->frameCallback;
    void *userData = capturer->frameUserData;
    if (callback != NULL)
        capturer->inFrameCallback = 1;
    ZelMutexUnlock(&capturer->callbackLock);
    if (callback != NULL)
    {
        callback(capturer, frame, userData);
        ZelMutexLock(&capturer->callbackLock);
        capturer->inFrameCallback = 0;
        ZelMutexUnlock(&capturer->callbackLock);
    }
    return ZEL_TRUE;
}

// The getters for name, id and description return pointers into the capturer, which last no longer
// than it does; Assign changes the text behind them.
const ZelString *ZelVideoCapturerGetName(const ZelVideoCapturer *capturer)
{
    return &capturer->name;
}

const ZelString *ZelVideoCapturerGetId(const ZelVideoCapturer *capturer)
{
    return &capturer->id;
}

const ZelString *ZelVideoCapturerGetDescription(const ZelVideoCapturer *capturer)
{
    return &capturer->description;
}

ZelUint32 ZelVideoCapturerGetNumCapabilities(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelUint32 n = ZelVector_ZelVideoCapabilitySize(&capturer->capabilities);
    ZelMutexUnlock(&capturer->stateLock);
    return n;
}

// The pointer leads into the capturer's own list. It must not be kept past an Assign or the
// capturer's destruction.
const ZelVideoCapability *ZelVideoCapturerGetCapabilityAt(ZelVideoCapturer *capturer, ZelUint32 index)
{
    ZelMutexLock(&capturer->stateLock);
    const ZelVideoCapability *c = ZelVector_ZelVideoCapabilityAtChecked(&capturer->capabilities, index);
    ZelMutexUnlock(&capturer->stateLock);
    return c;
}

// Copies the list in one locked span, so it cannot change halfway, as it could between separate
// calls for the count and each mode.
ZelBool ZelVideoCapturerGetCapabilities(ZelVideoCapturer *capturer, ZelVector_ZelVideoCapability *vector)
{
    ZelMutexLock(&capturer->stateLock);
    ZelBool ok = ZelVector_ZelVideoCapabilityAssign(vector, &capturer->capabilities) != NULL;
    ZelMutexUnlock(&capturer->stateLock);
    return ok;
}

// Returns the live field and no copy: a later Start or SetConfiguration changes what the pointer
// shows.
const ZelVideoCapability *ZelVideoCapturerGetConfiguration(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    const ZelVideoCapability *c = &capturer->configuration;
    ZelMutexUnlock(&capturer->stateLock);
    return c;
}

// Only stores the value. The back end is not told, and the next Start that gets past its checks
// overwrites it with its own arguments.
ZelBool ZelVideoCapturerSetConfiguration(ZelVideoCapturer *capturer, const ZelVideoCapability *capability)
{
    ZelMutexLock(&capturer->stateLock);
    capturer->configuration = *capability;
    ZelMutexUnlock(&capturer->stateLock);
    return ZEL_TRUE;
}

// Worked out from the configuration, not measured from the frames that arrive.
ZelInt64 ZelVideoCapturerGetFrameRate(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelInt64 rate = ZelVideoCapabilityGetFrameRate(&capturer->configuration);
    ZelMutexUnlock(&capturer->stateLock);
    return rate;
}

ZelTime ZelVideoCapturerGetFrameInterval(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelTime interval = capturer->configuration.frameInterval;
    ZelMutexUnlock(&capturer->stateLock);
    return interval;
}

// Reports the running flag and not the state, so it is already false while a stop is still in
// progress.
ZelBool ZelVideoCapturerIsStarted(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelBool running = capturer->running ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&capturer->stateLock);
    return running;
}

ZelBool ZelVideoCapturerHasGraph(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelBool has = capturer->context != NULL ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&capturer->stateLock);
    return has;
}

ZelUint32 ZelVideoCapturerGetState(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelUint32 state = capturer->state;
    ZelMutexUnlock(&capturer->stateLock);
    return state;
}

// Changes the state alone: neither the running flag nor the back end follows. Setting the stopping
// state makes Start wait until something sets another one.
void ZelVideoCapturerSetState(ZelVideoCapturer *capturer, ZelUint32 state)
{
    ZelMutexLock(&capturer->stateLock);
    capturer->state = state;
    ZelMutexUnlock(&capturer->stateLock);
}

ZelUint32 ZelVideoCapturerGetAttributes(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelUint32 attributes = capturer->attributes;
    ZelMutexUnlock(&capturer->stateLock);
    return attributes;
}

void ZelVideoCapturerSetAttributes(ZelVideoCapturer *capturer, ZelUint32 attributes)
{
    ZelMutexLock(&capturer->stateLock);
    capturer->attributes = attributes;
    ZelMutexUnlock(&capturer->stateLock);
}

void ZelVideoCapturerSetOption(ZelVideoCapturer *capturer, ZelUint8 option)
{
    capturer->platformOption = option;
    ZelVideoCapturerSetOption_(capturer, option);
}

// Start and SetUserData write this field with both locks held, so the state lock alone is enough
// for reading it here.
void *ZelVideoCapturerGetUserData(ZelVideoCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    void *userData = capturer->frameUserData;
    ZelMutexUnlock(&capturer->stateLock);
    return userData;
}

void ZelVideoCapturerSetUserData(ZelVideoCapturer *capturer, void *userData)
{
    // The delivery path reads the user data under the callback lock.
    ZelMutexLock(&capturer->stateLock);
    ZelMutexLock(&capturer->callbackLock);
    capturer->frameUserData = userData;
    ZelMutexUnlock(&capturer->callbackLock);
    ZelMutexUnlock(&capturer->stateLock);
}

ZelBool ZelVideoCapturerIsHidden(const ZelVideoCapturer *capturer)
{
    (void)capturer;
    return ZEL_FALSE;
}

// Names are not compared, unlike in the manager's scan, which matches a camera by id and name
// together.
ZelBool ZelVideoCapturerEqual(const ZelVideoCapturer *a, const ZelVideoCapturer *b)
{
    return ZelStringEqual(&a->id, &b->id);
}

ZelBool ZelVideoCapturerShowPropertyPage(ZelVideoCapturer *capturer, void *parentWindow)
{
    return ZelVideoCapturerShowPropertyPage_(capturer, parentWindow);
}

ZelBool ZelVideoCapturerHasSettingsDialog(ZelVideoCapturer *capturer)
{
    return ZelVideoCapturerHasSettingsDialog_(capturer);
}

ZelBool ZelVideoCapturerShowSettingsDialog(ZelVideoCapturer *capturer)
{
    return ZelVideoCapturerShowPropertyPage_(capturer, NULL);
}
