// The video capturer manager: handles, the shared internal manager, scans
// and the polling detector. The device list and the notification detector
// are the platform part's (win32/).
#include "ZelVideoCapturerManager.h"

#include <new>

#include "ZelDevices.h"
#include "ZelListImpl.h"
#include "ZelLog.h"
#include "ZelStringOps.h"
#include "ZelVectorImpl.h"
#include "ZelVideoCapturerManagerInternal.h"
#include "ZelVideoCapturerPlatform.h"

namespace {

// Keeps one shared list of cameras in step with the devices present and tells the started handles
// what came and went. A scan builds a fresh device list and applies it under the device lock:
// cameras no longer listed are announced as removed and freed, new ones are constructed and
// announced as added. The first handle to start runs a scan and starts a detector thread that
// repeats it; the last to stop ends the thread and frees what is left. Starting and stopping take
// the start-stop lock before the device lock. Initialize must come before any Start, and
// Uninitialize after every started handle has been stopped.
struct ZelVideoCapturerDeviceRecordOps
{
    static constexpr bool kPlain = false;
    // On failure the strings copied so far are released, so the target counts as not constructed
    // and must not be destructed.
    static ZelVideoCapturerDeviceRecord *CopyConstruct(ZelVideoCapturerDeviceRecord *d,
                                                       const ZelVideoCapturerDeviceRecord *s)
    {
        if (ZelStringConstructCopy(&d->name, &s->name) == NULL)
            return NULL;
        if (ZelStringConstructCopy(&d->description, &s->description) == NULL)
        {
            ZelStringDestruct(&d->name);
            return NULL;
        }
        if (ZelStringConstructCopy(&d->id, &s->id) == NULL)
        {
            ZelStringDestruct(&d->description);
            ZelStringDestruct(&d->name);
            return NULL;
        }
        d->attributes = s->attributes;
        return d;
    }
    // When a later string fails, the earlier ones already have their new text. The target stays
    // constructed and still has to be destructed by its owner.
    static ZelVideoCapturerDeviceRecord *Assign(ZelVideoCapturerDeviceRecord *d, const ZelVideoCapturerDeviceRecord *s)
    {
        if (ZelStringAssign(&d->name, &s->name) == NULL || ZelStringAssign(&d->description, &s->description) == NULL ||
            ZelStringAssign(&d->id, &s->id) == NULL)
            return NULL;
        d->attributes = s->attributes;
        return d;
    }
    static void Destruct(ZelVideoCapturerDeviceRecord *r)
    {
        ZelStringDestruct(&r->id);
        ZelStringDestruct(&r->description);
        ZelStringDestruct(&r->name);
    }
};

}  // namespace

ZEL_VECTOR_DEFINE(ZelVideoCapturerDeviceRecord, ZelVideoCapturerDeviceRecordOps)
ZEL_LIST_DEFINE(ZelVideoCapturerManagerPtr, ZelScalarOps<ZelVideoCapturerManagerPtr>)

static ZelInt32 s_managerCategory = -1;
// The one manager that all handles share. It is null before Initialize and after Uninitialize, and
// the public functions that use it check for that.
static ZelVideoCapturerManagerInternal *s_manager = NULL;

#define MANAGER_LOG(level, ...) ZEL_LOG_PRINTF((level), s_managerCategory, __VA_ARGS__)

ZelInt32 ZelVideoCapturerManagerGetLogCategory_(void)
{
    return s_managerCategory;
}

// Called with the device lock held. The next node is taken only after the callback has returned,
// so a callback must not take its own handle off the list.
static void ZelVideoCapturerManagerNotify_(ZelVideoCapturerManagerInternal *manager, ZelUint32 event,
                                           ZelVideoCapturer *capturer)
{
    for (ZelListNode_ZelVideoCapturerManagerPtr *node = ZelList_ZelVideoCapturerManagerPtrBegin(&manager->listeners);
         node != ZelList_ZelVideoCapturerManagerPtrEnd(&manager->listeners);
         node = ZelList_ZelVideoCapturerManagerPtrIteratorNext(node))
    {
        ZelVideoCapturerManager *handle = node->value;
        if (handle->callback != NULL)
            handle->callback(handle, event, capturer, handle->userData);
    }
}

// Destructing stops a capture in progress and waits for suspension callbacks, so this can take a
// while. The block must have come from the manager's allocator with this same size.
static void ZelVideoCapturerManagerFreeCapturer_(ZelVideoCapturerManagerInternal *manager, ZelVideoCapturer *capturer)
{
    ZelVideoCapturerDestruct(capturer);
    ZelAllocatorDeallocate(manager->allocator, capturer, sizeof(ZelVideoCapturer));
}

// Both id and name have to match, so a camera whose name changed counts as one removed and one
// added. An empty list matches nothing, which RemoveAll relies on.
static ZelBool ZelVideoCapturerManagerHasRecord_(const ZelVector_ZelVideoCapturerDeviceRecord *devices,
                                                 const ZelVideoCapturer *capturer)
{
    for (const ZelVideoCapturerDeviceRecord *r = devices->begin; r != devices->end; ++r)
        if (ZelStringEqual(&r->id, &capturer->id) && ZelStringEqual(&r->name, &capturer->name))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// The removal and addition passes against a fresh device list; the device
// lock is held.
static void ZelVideoCapturerManagerApply_(ZelVideoCapturerManagerInternal *manager,
                                          const ZelVector_ZelVideoCapturerDeviceRecord *devices)
{
    // The index moves on only when the camera stays. With A, B and C in the list and B gone, B is
    // erased at index 1, C moves down to 1 and is looked at next.
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&manager->capturers);)
    {
        ZelVideoCapturer *capturer = (ZelVideoCapturer *)*ZelVector_ZelVoidPtrAt(&manager->capturers, i);
        if (ZelVideoCapturerManagerHasRecord_(devices, capturer))
        {
            ++i;
            continue;
        }
        MANAGER_LOG(ZEL_LOG_LEVEL_INFO, "Video Capturer Device removed: %s (%s)", ZelStringCStr(&capturer->name),
                    ZelStringCStr(&capturer->id));
        // Out of the list first, then announced, then freed: the listeners get a pointer that is
        // still valid during the notice and must not use it afterwards.
        ZelVector_ZelVoidPtrErase(&manager->capturers, ZelVector_ZelVoidPtrAt(&manager->capturers, i));
        ZelVideoCapturerManagerNotify_(manager, ZEL_VIDEO_CAPTURER_MANAGER_EVENT_REMOVED, capturer);
        ZelVideoCapturerManagerFreeCapturer_(manager, capturer);
    }
    // Additions come after the removals, so a camera that returns under the same id with a new
    // name has its old capturer closed before the new one opens the device.
    for (const ZelVideoCapturerDeviceRecord *r = devices->begin; r != devices->end; ++r)
    {
        ZelBool known = ZEL_FALSE;
        // The search also covers cameras added earlier in this pass, so two equal records in the
        // list give one capturer.
        for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&manager->capturers) && !known; ++i)
        {
            ZelVideoCapturer *c = (ZelVideoCapturer *)*ZelVector_ZelVoidPtrAt(&manager->capturers, i);
            known = ZelStringEqual(&r->id, &c->id) && ZelStringEqual(&r->name, &c->name);
        }
        if (known)
            continue;
        ZelVideoCapturer *capturer =
            (ZelVideoCapturer *)ZelAllocatorAllocate(manager->allocator, sizeof(ZelVideoCapturer));
        // The header has the constructor open the device, so it can fail for a camera that is
        // listed. The block is then given back without a destruct call, as the constructor has
        // released its own parts.
        if (capturer != NULL &&
            ZelVideoCapturerConstruct(capturer, ZelStringCStr(&r->name), ZelStringCStr(&r->id),
                                      ZelStringCStr(&r->description), manager->allocator) == NULL)
        {
            ZelAllocatorDeallocate(manager->allocator, capturer, sizeof(ZelVideoCapturer));
            capturer = NULL;
        }
        void *element = capturer;
        // Here the capturer is fully constructed, so it has to be destructed as well as
        // deallocated when the list cannot grow.
        if (capturer != NULL && !ZelVector_ZelVoidPtrPushBack(&manager->capturers, &element))
        {
            ZelVideoCapturerManagerFreeCapturer_(manager, capturer);
            capturer = NULL;
        }
        // A camera that could not be added is not remembered, so each later scan that lists it
        // tries again. The other records are still handled.
        if (capturer == NULL)
        {
            MANAGER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to add Video Capturer Device: %s (%s)", ZelStringCStr(&r->name),
                        ZelStringCStr(&r->id));
            continue;
        }
        // Set before the notice, so that listeners can already read the attributes in their
        // callback.
        ZelVideoCapturerSetAttributes(capturer, r->attributes);
        ZelVideoCapturerManagerNotify_(manager, ZEL_VIDEO_CAPTURER_MANAGER_EVENT_ADDED, capturer);
        MANAGER_LOG(ZEL_LOG_LEVEL_INFO, "Video Capturer Device added: %s (%s)", ZelStringCStr(&r->name),
                    ZelStringCStr(&r->id));
    }
}

// The device lock is held while the list is built and applied, so two scans never mix and queries
// wait for the result.
ZelBool ZelVideoCapturerManagerScan_(ZelVideoCapturerManagerInternal *manager)
{
    ZelMutexLock(&manager->deviceLock);
    ZelVector_ZelVideoCapturerDeviceRecord devices;
    ZelVector_ZelVideoCapturerDeviceRecordConstructDefault(&devices, manager->allocator);
    ZelBool ok = ZelVideoCapturerManagerBuildDeviceList_(&devices, manager->allocator);
    // When the device list cannot be built, the known cameras are kept. Applying the empty list
    // instead would report them all as removed.
    if (ok)
        ZelVideoCapturerManagerApply_(manager, &devices);
    ZelVector_ZelVideoCapturerDeviceRecordDestruct(&devices);
    ZelMutexUnlock(&manager->deviceLock);
    return ok;
}

// Applies an empty device list, so each camera goes through the normal removal with a notice to
// the handles still in the list.
void ZelVideoCapturerManagerRemoveAll_(ZelVideoCapturerManagerInternal *manager)
{
    ZelMutexLock(&manager->deviceLock);
    ZelVector_ZelVideoCapturerDeviceRecord none;
    ZelVector_ZelVideoCapturerDeviceRecordConstructDefault(&none, manager->allocator);
    ZelVideoCapturerManagerApply_(manager, &none);
    ZelVector_ZelVideoCapturerDeviceRecordDestruct(&none);
    ZelMutexUnlock(&manager->deviceLock);
}

// The detector for platforms without device notices: a scan, then a scan
// every 5 s while running; all cameras removed at the end. Stop wakes the
// sleep early so that it need not wait out the 5 s.
static ZelInt32 ZelVideoCapturerManagerPollingThread_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelVideoCapturerManagerInternal *manager = (ZelVideoCapturerManagerInternal *)argument;
    ZelVideoCapturerManagerScan_(manager);
    while (manager->running.load() == 1)
    {
        ZelVideoCapturerManagerScan_(manager);
        // A post made before the wait begins is kept by the semaphore, so a stop that falls
        // between the check of running and the sleep is not missed.
        ZelBinarySemaphoreWaitTimeout(&manager->pollWake, 5 * ZEL_TIME_NS_PER_SEC);
    }
    ZelVideoCapturerManagerRemoveAll_(manager);
    return 0;
}

static ZelBool ZelVideoCapturerManagerStartDetector_(ZelVideoCapturerManagerInternal *manager)
{
    // The midpoint of the allowed range: limits of 1 and 9 would give 5.
    ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    // These values are set before the thread exists, because it reads running early on. Setting it
    // later could let the polling loop see 0 and end at once.
    manager->window.store(NULL);
    manager->detectorEnded.store(ZEL_FALSE);
    manager->running.store(1);
    ZelThreadEntry entry =
        manager->polling ? ZelVideoCapturerManagerPollingThread_ : ZelVideoCapturerManagerDetectorThread_;
    if (ZelThreadConstruct(&manager->detectorThread, "ZelVideoCapturerManager", priority, 0, entry, manager) == NULL)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING,
                    "Failed to construct thread of internal video capturer manager device detector");
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&manager->detectorThread))
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start the Video Capturer Manager thread");
        // The thread object exists but does not run, so it is destructed here. The constructed
        // flag is still unset, which keeps EndDetector from doing it again.
        ZelThreadDestruct(&manager->detectorThread);
        return ZEL_FALSE;
    }
    manager->detectorConstructed = ZEL_TRUE;
    return ZEL_TRUE;
}

// Does nothing when no detector was started. The device lock must not be held by the caller, since
// the polling thread takes it for its last scan and for the final removal.
static void ZelVideoCapturerManagerEndDetector_(ZelVideoCapturerManagerInternal *manager)
{
    if (!manager->detectorConstructed)
        return;
    if (manager->polling)
    {
        // Cleared before the post, so the woken thread finds 0 in its loop condition and does not
        // sleep for another round.
        manager->running.store(0);
        ZelBinarySemaphorePost(&manager->pollWake);
    }
    else
        ZelVideoCapturerManagerStopDetector_(manager);
    ZelThreadDestruct(&manager->detectorThread);
    manager->detectorConstructed = ZEL_FALSE;
}

// Leaves the handle idle: with a null internal pointer the queries report no devices until Start
// succeeds.
ZelVideoCapturerManager *ZelVideoCapturerManagerConstruct(ZelVideoCapturerManager *handle, ZelAllocator *allocator)
{
    (void)allocator;
    handle->callback = NULL;
    handle->userData = NULL;
    handle->internal = NULL;
    return handle;
}

// Only clears the handle and does not take it off the shared list, so a started handle has to be
// stopped before this.
void ZelVideoCapturerManagerDestruct(ZelVideoCapturerManager *handle)
{
    handle->callback = NULL;
    handle->userData = NULL;
    handle->internal = NULL;
}

// Brings up the shared detector if this is the first handle, then adds the handle to the listeners
// and reports the cameras already known. The callback is therefore called before Start returns.
ZelBool ZelVideoCapturerManagerStart(ZelVideoCapturerManager *handle, ZelVideoCapturerManagerCallback callback,
                                     void *userData)
{
    if (ZelDevicesManagerStartFailsForTesting(ZEL_DEVICES_VIDEO_CAPTURER_MANAGER))
        return ZEL_FALSE;
    ZelVideoCapturerManagerInternal *manager = s_manager;
    if (manager == NULL)
        return ZEL_FALSE;
    handle->callback = callback;
    handle->userData = userData;
    ZelMutexLock(&manager->startStopLock);
    // The count is changed with both locks held, so either lock is enough to read it: the
    // start-stop lock here, the device lock in Rescan.
    if (manager->startedHandles == 0)
    {
        // This scan runs before the handle is in the listener list, so its additions are not
        // announced to it. The loop further down reports each camera to it once.
        if (!ZelVideoCapturerManagerScan_(manager) || !ZelVideoCapturerManagerStartDetector_(manager))
        {
            ZelMutexUnlock(&manager->startStopLock);
            return ZEL_FALSE;
        }
    }
    // Joining the list and reporting the known cameras happen in one hold of the device lock. A
    // scan on the detector thread comes wholly before or after, so no camera is missed or reported
    // twice.
    ZelMutexLock(&manager->deviceLock);
    ZelVideoCapturerManagerPtr element = handle;
    if (ZelList_ZelVideoCapturerManagerPtrInsert(&manager->listeners,
                                                 ZelList_ZelVideoCapturerManagerPtrEnd(&manager->listeners),
                                                 &element) == NULL)
    {
        ZelMutexUnlock(&manager->deviceLock);
        ZelMutexUnlock(&manager->startStopLock);
        return ZEL_FALSE;
    }
    handle->internal = manager;
    manager->startedHandles++;
    if (callback != NULL)
        for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&manager->capturers); ++i)
            callback(handle, ZEL_VIDEO_CAPTURER_MANAGER_EVENT_ADDED,
                     (ZelVideoCapturer *)*ZelVector_ZelVoidPtrAt(&manager->capturers, i), userData);
    // The position serves only the log line. New handles go to the end of the list, so with two
    // already started this one is number 3.
    unsigned long position = 0;
    for (ZelListNode_ZelVideoCapturerManagerPtr *node = ZelList_ZelVideoCapturerManagerPtrBegin(&manager->listeners);
         node != ZelList_ZelVideoCapturerManagerPtrEnd(&manager->listeners);
         node = ZelList_ZelVideoCapturerManagerPtrIteratorNext(node))
    {
        position++;
        if (node->value == handle)
            break;
    }
    MANAGER_LOG(ZEL_LOG_LEVEL_DEBUG, "Video Capturer Manager %lu has been started", position);
    ZelMutexUnlock(&manager->deviceLock);
    ZelMutexUnlock(&manager->startStopLock);
    return ZEL_TRUE;
}

// Takes the handle off the list and, when it was the last, shuts the detector down and frees the
// cameras. It returns only after that work is done.
void ZelVideoCapturerManagerStop(ZelVideoCapturerManager *handle)
{
    ZelVideoCapturerManagerInternal *manager = s_manager;
    if (manager == NULL)
        return;
    ZelMutexLock(&manager->startStopLock);
    ZelMutexLock(&manager->deviceLock);
    handle->internal = NULL;
    if (handle->callback != NULL)
        for (ZelUint32 i = ZelVector_ZelVoidPtrSize(&manager->capturers); i > 0; --i)
            handle->callback(handle, ZEL_VIDEO_CAPTURER_MANAGER_EVENT_REMOVED,
                             (ZelVideoCapturer *)*ZelVector_ZelVoidPtrAt(&manager->capturers, i - 1),
                             handle->userData);
    unsigned long position = 0;
    ZelBool found = ZEL_FALSE;
    for (ZelListNode_ZelVideoCapturerManagerPtr *node = ZelList_ZelVideoCapturerManagerPtrBegin(&manager->listeners);
         node != ZelList_ZelVideoCapturerManagerPtrEnd(&manager->listeners);
         node = ZelList_ZelVideoCapturerManagerPtrIteratorNext(node))
    {
        position++;
        if (node->value == handle)
        {
            // The loop ends right after the erase, because the node can no longer be used to find
            // the next one.
            ZelList_ZelVideoCapturerManagerPtrErase(&manager->listeners, node);
            found = ZEL_TRUE;
            break;
        }
    }
    // A handle that was not started is not counted off: the count stays
    // that of the handles in the list.
    if (found)
        manager->startedHandles--;
    MANAGER_LOG(ZEL_LOG_LEVEL_DEBUG, "Video Capturer Manager %lu has been stopped", position);
    // Found is part of the test so that stopping a handle that was not started, with the count
    // already at 0, does not count as the last stop.
    ZelBool last = manager->startedHandles == 0 && found;
    // Released before the detector is ended, as the polling thread needs this lock to finish. The
    // start-stop lock stays held, so no new Start can come in between.
    ZelMutexUnlock(&manager->deviceLock);
    if (last)
    {
        ZelVideoCapturerManagerEndDetector_(manager);
        ZelMutexLock(&manager->deviceLock);
        // Frees cameras still in the list once the detector has ended. No notice goes out, since
        // the last handle has left the list and was told above.
        for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&manager->capturers); ++i)
            ZelVideoCapturerManagerFreeCapturer_(manager,
                                                 (ZelVideoCapturer *)*ZelVector_ZelVoidPtrAt(&manager->capturers, i));
        // The list holds plain pointers, so clearing it frees no cameras; it only drops the
        // pointers to those freed above.
        ZelVector_ZelVoidPtrClear(&manager->capturers);
        ZelMutexUnlock(&manager->deviceLock);
    }
    ZelMutexUnlock(&manager->startStopLock);
}

// Gives 0 for a handle that is not started. The number can be out of date as soon as the lock is
// released.
ZelUint32 ZelVideoCapturerManagerGetNumDevices(ZelVideoCapturerManager *handle)
{
    ZelVideoCapturerManagerInternal *manager = handle->internal;
    if (manager == NULL)
        return 0;
    ZelMutexLock(&manager->deviceLock);
    ZelUint32 n = ZelVector_ZelVoidPtrSize(&manager->capturers);
    ZelMutexUnlock(&manager->deviceLock);
    return n;
}

ZelVideoCapturer *ZelVideoCapturerManagerGetDeviceAt(ZelVideoCapturerManager *handle, ZelUint32 index)
{
    ZelVideoCapturerManagerInternal *manager = handle->internal;
    if (manager == NULL)
        return NULL;
    ZelMutexLock(&manager->deviceLock);
    // The checked lookup matters because a camera may have gone since the caller asked for the
    // count; the result is then null.
    void **element = ZelVector_ZelVoidPtrAtChecked(&manager->capturers, index);
    ZelVideoCapturer *capturer = element != NULL ? (ZelVideoCapturer *)*element : NULL;
    ZelMutexUnlock(&manager->deviceLock);
    // The manager still owns the camera, and the pointer must be dropped at the removal notice.
    return capturer;
}

// The default is the first camera in the list. When that one is removed, the next in line takes
// its place; with no cameras the result is null.
ZelVideoCapturer *ZelVideoCapturerManagerGetDefaultDevice(ZelVideoCapturerManager *handle)
{
    return ZelVideoCapturerManagerGetDeviceAt(handle, 0);
}

// Scans in the calling thread, so listeners are called from here. With no manager or no started
// handle there is nothing to keep up to date, and that counts as success.
ZelBool ZelVideoCapturerManagerRescan(void)
{
    ZelVideoCapturerManagerInternal *manager = s_manager;
    if (manager == NULL)
        return ZEL_TRUE;
    ZelMutexLock(&manager->deviceLock);
    ZelBool started = manager->startedHandles > 0;
    // The lock covers only the look at the count, as the scan takes it for itself.
    ZelMutexUnlock(&manager->deviceLock);
    return started ? ZelVideoCapturerManagerScan_(manager) : ZEL_TRUE;
}

// To be set while no handle is started: the same flag picks the thread when the detector starts
// and the way to end it when it stops.
void ZelVideoCapturerManagerUsePollingDetectorForTesting(ZelBool polling)
{
    if (s_manager != NULL)
        s_manager->polling = polling;
}

// Logs its failures, so the manager's log category has to be registered before this is called.
static ZelVideoCapturerManagerInternal *ZelVideoCapturerManagerInternalCreate_(void)
{
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelVideoCapturerManagerInternal));
    if (block == NULL)
        return NULL;
    // The object is built in a block from the allocator, so it is taken down by an explicit
    // destructor call followed by the deallocation, and never by delete.
    ZelVideoCapturerManagerInternal *manager = new (block) ZelVideoCapturerManagerInternal();
    manager->allocator = allocator;
    if (ZelMutexConstruct(&manager->startStopLock) == NULL)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to construct start-stop mutex of internal video capturer manager");
        goto noStartStopLock;
    }
    if (ZelMutexConstruct(&manager->deviceLock) == NULL || ZelBinarySemaphoreConstruct(&manager->pollWake) == NULL ||
        ZelBinarySemaphoreConstruct(&manager->detectorReady) == NULL)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to construct platform specific video capturer manager");
        goto noDeviceLock;
    }
    // The list and the vector come after the last step that can fail, so the labels below need not
    // release them.
    ZelList_ZelVideoCapturerManagerPtrConstruct(&manager->listeners, allocator);
    ZelVector_ZelVoidPtrConstructDefault(&manager->capturers, allocator);
    manager->detectorConstructed = ZEL_FALSE;
    manager->startedHandles = 0;
    manager->polling = ZEL_FALSE;
    return manager;

noDeviceLock:
    ZelMutexDestruct(&manager->startStopLock);
noStartStopLock:
    manager->~ZelVideoCapturerManagerInternal();
    ZelAllocatorDeallocate(allocator, manager, sizeof(ZelVideoCapturerManagerInternal));
    return NULL;
}

// Expects that every handle has been stopped: the vector holds plain pointers and the cameras
// behind them are not freed here, nor is a detector ended.
static void ZelVideoCapturerManagerInternalDestroy_(ZelVideoCapturerManagerInternal *manager)
{
    // Read out first, because the manager that holds it is gone by the time its block is given
    // back.
    ZelAllocator *allocator = manager->allocator;
    ZelVector_ZelVoidPtrDestruct(&manager->capturers);
    ZelList_ZelVideoCapturerManagerPtrDestruct(&manager->listeners);
    ZelBinarySemaphoreDestruct(&manager->detectorReady);
    ZelBinarySemaphoreDestruct(&manager->pollWake);
    ZelMutexDestruct(&manager->deviceLock);
    ZelMutexDestruct(&manager->startStopLock);
    manager->~ZelVideoCapturerManagerInternal();
    ZelAllocatorDeallocate(allocator, manager, sizeof(ZelVideoCapturerManagerInternal));
}

// Registers the log category first so that the later steps can log, then brings up the platform
// part, the capturer module and the shared manager. A failure undoes the earlier steps in reverse.
ZelBool ZelVideoCapturerManagerInitialize(void)
{
    s_managerCategory = ZelLogRegisterCategory("ZelVideoCapturerManager", "Video Capturer Manager logging");
    if (!ZelVideoCapturerPlatformInitialize_())
        return ZEL_FALSE;
    ZelVideoCapturerInitialize();
    s_manager = ZelVideoCapturerManagerInternalCreate_();
    if (s_manager == NULL)
    {
        ZelVideoCapturerUninitialize();
        ZelVideoCapturerPlatformUninitialize_();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelVideoCapturerManagerUninitialize(void)
{
    if (s_manager != NULL)
        ZelVideoCapturerManagerInternalDestroy_(s_manager);
    // Reset so that a later Start fails and a later Stop returns at once instead of using the
    // freed manager.
    s_manager = NULL;
    ZelVideoCapturerUninitialize();
    ZelVideoCapturerPlatformUninitialize_();
}
