// The audio playback manager: handles, the shared internal manager, scans,
// and the generic polling detector. The device lists and the endpoint
// tracking come from the Core Audio device manager (win32/).
#include "ZelAudioPlaybackManager.h"

#include <new>
#include <string.h>

#include "ZelAudioBackEnd.h"
#include "ZelAudioCommonDirectSound.h"
#include "ZelAudioDeviceChanges.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelAudioPlaybackManagerInternal.h"
#include "ZelAudioPlaybackStream.h"
#include "ZelInitTable.h"
#include "ZelDevices.h"
#include "ZelListImpl.h"
#include "ZelLog.h"
#include "ZelStringOps.h"

ZEL_LIST_DEFINE(ZelAudioPlaybackManagerPtr, ZelScalarOps<ZelAudioPlaybackManagerPtr>)

static ZelInt32 s_category = -1;
// Set near the end of ZelAudioPlaybackInitialize and cleared by ZelAudioPlaybackUninitialize.
// Between those calls it is the manager passed to each handle that starts. Refresh and the polling
// switch test it for NULL, so they do nothing outside that span.
static ZelAudioPlaybackManagerInternal *s_manager = NULL;
static ZelInt32 s_backEndRefCount = 0;

// Reads s_category at the time of the call, so a message logged before ZelAudioPlaybackInitialize
// registers the category goes out under -1.
#define MANAGER_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)

// Each row pairs a start function with the one that undoes it, so a new back-end service needs
// both. Initialize and Uninitialize hand over this same table with the same counter.
static const ZelInitTablePair s_backEndTable[] = {
    {ZelAudioCommonCoreAudioInitialize, ZelAudioCommonCoreAudioUninitialize},
    {ZelAudioDeviceManagerCoreAudioInitializeForPlayback, ZelAudioDeviceManagerCoreAudioUninitializeForPlayback},
    {ZelAudioCommonDirectSoundInitialize, ZelAudioCommonDirectSoundUninitialize},
};

// The legacy back end's detector window.
static ZelAudioDirectSoundDetector s_detector;

// Declared ahead because the struct below calls both, while their bodies need Changes_, which can
// only be named once that struct exists.
static ZelBool ZelAudioPlaybackManagerStartWatching_(ZelAudioPlaybackManagerInternal *manager);
static void ZelAudioPlaybackManagerStopWatching_(ZelAudioPlaybackManagerInternal *manager);

// What the shared device-change handling needs of this manager.
struct ZelAudioPlaybackManagerDevices_
{
    typedef ZelAudioPlaybackManagerInternal Manager;
    typedef ZelAudioPlaybackDevice Device;
    typedef ZelUint32 Event;
    static constexpr Event kAdded = ZEL_AUDIO_PLAYBACK_MANAGER_DEVICE_ADDED;
    static constexpr Event kRemoved = ZEL_AUDIO_PLAYBACK_MANAGER_DEVICE_REMOVED;
    static constexpr Event kSwitched = ZEL_AUDIO_PLAYBACK_MANAGER_VIRTUAL_DEVICE_SWITCHED;
    static constexpr bool kLogRemovalAfterNotice = true;
    static constexpr bool kVirtualLoggedAsDescribed = false;
    // These texts are printf formats, so the number and order of the %s fields are fixed by the
    // arguments passed with them. A reworded text must keep them.
    static constexpr const char *kVirtualRemovedText = "Virtual Audio Playback Device removed: %s (physical id %s)";
    static constexpr const char *kNotVirtualText = "Audio Playback Device at position 0 is not virtual: %s (%s)";
    static constexpr const char *kAddedText = "Audio Playback Device added: %s (%s)";
    static constexpr const char *kUnableToAddText = "Unable to add Audio Playback Device: %s (%s)";
    static constexpr const char *kNoFirstDeviceText = "Failed to get Audio Playback device at position 0";
    static constexpr const char *kNoDefaultText = "Failed to get system default playback device";

    // Gives out the manager's own vector, not a copy, so changes made through the pointer change
    // the device list itself.
    static ZelVector_ZelVoidPtr *Devices(Manager *manager) { return &manager->devices; }
    static ZelInt32 Category(void) { return s_category; }
    ZEL_AUDIO_DEVICE_CHANGES_LISTENERS(ZelAudioPlaybackManager, internal)
    static constexpr bool kUnstartedHandleHearsRemovals = false;
    // The %lu here and in the stop text needs an unsigned long argument.
    static constexpr const char *kStartedText = "Audio Playback Manager %lu has been started";
    static constexpr const char *kStoppedText = "Audio Playback Manager %lu has been stopped";
    static constexpr const char *kNoStartStopLockText =
        "Failed to construct start-stop mutex of internal audio playback manager";
    static constexpr const char *kNoPlatformText = "Failed to construct platform specific audio playback manager";
    static void InitOwn(Manager *manager)
    {
        manager->deviceUserData = NULL;
        manager->backEnd = NULL;
        manager->running.store(0);
        manager->pollPausedUntil.store(0);
        // Starting at false sends the first start to the shared detector rather than to the
        // polling thread, unless the testing switch is set beforehand.
        manager->polling = ZEL_FALSE;
    }
    // The polling detector's wake-up.
    static ZelBool ConstructOwn(Manager *manager) { return ZelBinarySemaphoreConstruct(&manager->pollWake) != NULL; }
    // The semaphore is built for every manager, even one that does not poll. Polling can therefore
    // be switched on later without building anything more.
    static void DestructOwn(Manager *manager) { ZelBinarySemaphoreDestruct(&manager->pollWake); }
    static ZelBool AttachToEndpointService(Manager *manager)
    {
        return ZelAudioDeviceManagerCoreAudioAttachPlaybackManager(manager);
    }
    static ZelBool StartTracking(Manager *manager) { return ZelAudioPlaybackManagerStartWatching_(manager); }
    static void StopTracking(Manager *manager) { ZelAudioPlaybackManagerStopWatching_(manager); }
    static const char *Name(Device *device) { return ZelAudioPlaybackDeviceGetName(device); }
    static const char *Id(Device *device) { return ZelAudioPlaybackDeviceGetId(device); }
    static const char *PhysicalId(Device *device) { return ZelAudioPlaybackDeviceGetPhysicalId(device); }
    static Device *Construct(Manager *manager, Device *device, const char *name, const char *id,
                             const char *manufacturer, ZelBool isVirtual)
    {
        // The manager's deviceUserData becomes the device's callback user data. It is read at
        // construction, so a later change to the field does not by itself reach devices already
        // built.
        return ZelAudioPlaybackDeviceConstruct(device, name, id, manufacturer, manager->deviceUserData, isVirtual,
                                               manager->allocator);
    }
    static void Destruct(Device *device) { ZelAudioPlaybackDeviceDestruct(device); }
    static ZelBool UsesEndpointService(void) { return ZelAudioPlaybackManagerUsesCoreAudio(); }
    static constexpr ZelUint32 kDirection = ZEL_AUDIO_DIRECTION_RENDER;
    static ZelAudioDeviceManagerCoreAudio *BackEnd(Manager *manager) { return manager->backEnd; }
    static constexpr const char *kDetectorWindowClass = "Audio playback device notification window";
    static constexpr const char *kDetectorThreadName = "ZelAudioPlaybackManager";
    static constexpr const char *kDetectorNoThreadText =
        "Failed to construct thread of internal audio playback manager device detector";
    static constexpr const char *kDetectorNoStartText = "Failed to start the Audio Playback Manager thread";
    // Only declared here, because the body calls Changes_::RemoveDevices and Changes_ is a typedef
    // that follows this struct.
    static void RemoveAllAtDetectorEnd(Manager *manager);
    static void LogRemoved(Device *device)
    {
        // Reads the name and id out of the device, so it has to run before Destruct.
        MANAGER_LOG(ZEL_LOG_LEVEL_INFO, "Audio Playback Device removed: %s (%s)", Name(device), Id(device));
    }
    static ZelBool IsCurrent(Device *virtualDevice, Device *target)
    {
        // The virtual device has an id of its own, so the target's id is compared with the
        // physical id behind it. If the virtual device plays through "A", target "A" gives true
        // and no switch is needed, while target "B" gives false. The match is exact, including
        // case.
        if (strcmp(Id(target), PhysicalId(virtualDevice)) != 0)
            return ZEL_FALSE;
        MANAGER_LOG(ZEL_LOG_LEVEL_DEBUG, "System default playback device is same as current: %s",
                    PhysicalId(virtualDevice));
        return ZEL_TRUE;
    }
    static ZelBool Switch(Device *virtualDevice, Device *target)
    {
        return ZelAudioPlaybackDeviceSwitchVirtualDevice(virtualDevice, target);
    }
    static void LogSwitchFailed(Device *virtualDevice, Device *target)
    {
        // The old side shows the physical id, which names the speaker still in use, and the new
        // side shows the target's own id.
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to switch default playback device from %s (%s) to %s (%s)",
                    Name(virtualDevice), PhysicalId(virtualDevice), Name(target), Id(target));
    }
};

typedef ZelAudioDeviceChanges<ZelAudioPlaybackManagerDevices_> Changes_;

ZelBool ZelAudioPlaybackManagerInternalUpdate(ZelAudioPlaybackManagerInternal *manager)
{
    // The scan reports nothing back through this function: the result is true whatever the scan
    // found.
    Changes_::Update(manager);
    return ZEL_TRUE;
}

// A remove step with no descriptions: every non-virtual device goes.
void ZelAudioPlaybackManagerDevices_::RemoveAllAtDetectorEnd(ZelAudioPlaybackManagerInternal *manager)
{
    ZelMutexLock(&manager->lock);
    ZelVector_ZelAudioDeviceDescription none;
    ZelVector_ZelAudioDeviceDescriptionConstructDefault(&none, manager->allocator);
    // The empty list stands for a scan that found no speakers, so the ordinary remove step does
    // the work. The manager lock is held throughout, as listener callbacks expect.
    Changes_::RemoveDevices(manager, &none);
    ZelVector_ZelAudioDeviceDescriptionDestruct(&none);
    ZelMutexUnlock(&manager->lock);
}

// The generic polling detector ----------------------------------------------------

static ZelInt32 ZelAudioPlaybackManagerPollingThread_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelAudioPlaybackManagerInternal *manager = (ZelAudioPlaybackManagerInternal *)argument;
    ZelAudioPlaybackManagerInternalUpdate(manager);
    // Start stores 1 before the thread runs, so the first test passes unless Stop has already
    // cleared the flag.
    while (manager->running.load() == 1)
    {
        ZelAudioPlaybackManagerInternalUpdate(manager);
        // The pause counts from the end of a scan. A scan that starts at 100 s and takes 2 s is
        // followed by the next one at 107 s, not 105 s. The monotonic clock keeps changes to the
        // system time from stretching or shortening it.
        ZelTime until = ZelTimeGetCurrentMonotonicTime() + 5 * ZEL_TIME_NS_PER_SEC;
        // Holds the wake-up deadline during the pause and 0 while scanning, so another thread can
        // tell the two apart. It is stored before the wait and cleared after it for that reason.
        manager->pollPausedUntil.store(until);
        // Ends at the deadline or when Stop posts. A post that arrives between the loop test and
        // this wait stays pending, so the wait returns at once and the stop is not delayed.
        ZelBinarySemaphoreWaitUntil(&manager->pollWake, until);
        manager->pollPausedUntil.store(0);
    }
    // Every remove step runs under the manager lock.
    ZelAudioPlaybackManagerDevices_::RemoveAllAtDetectorEnd(manager);
    return 0;
}

ZelBool ZelAudioPlaybackManagerInternalStart(ZelAudioPlaybackManagerInternal *manager)
{
    // The middle of the priority range, rounded by integer division: a range of 1 to 10 gives 5.
    ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&manager->detectorThread, "ZelAudioPlaybackManager", priority, 0,
                           ZelAudioPlaybackManagerPollingThread_, manager) == NULL)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING,
                    "Failed to construct thread of internal audio playback manager device detector");
        return ZEL_FALSE;
    }
    // Must come before the thread starts. Set afterwards, the thread could still read 0, skip the
    // loop and remove the devices it had just found.
    manager->running.store(1);
    if (!ZelThreadStart(&manager->detectorThread))
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start the Audio Playback Manager thread");
        // Undoes both earlier steps. After a false return no thread object is left, so
        // ZelAudioPlaybackManagerInternalStop must not be called for this attempt.
        manager->running.store(0);
        ZelThreadDestruct(&manager->detectorThread);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelAudioPlaybackManagerInternalStop(ZelAudioPlaybackManagerInternal *manager)
{
    // The flag is cleared before the post. The other way round, the thread could wake, still read
    // 1, scan again and sleep for up to five more seconds. On its way out the thread takes the
    // manager lock to remove the devices, so it cannot finish while another thread holds that
    // lock.
    manager->running.store(0);
    ZelBinarySemaphorePost(&manager->pollWake);
    ZelThreadDestruct(&manager->detectorThread);
}

void *ZelAudioPlaybackManagerGetDetectorWindowForTesting(void)
{
    // Concerns the window detector only; the polling path does not touch s_detector.
    return s_detector.window.load();
}

// The manager both handles share, with its locks, lists and back-end part.
static ZelAudioPlaybackManagerInternal *ZelAudioPlaybackManagerInternalConstruct(void)
{
    return Changes_::CreateInternal();
}

static ZelBool ZelAudioPlaybackManagerStartWatching_(ZelAudioPlaybackManagerInternal *manager)
{
    // The same flag picks the path in ZelAudioPlaybackManagerStopWatching_, so it must keep its
    // value from start to stop. Otherwise the stop would act on a detector that was never started.
    if (manager->polling)
        return ZelAudioPlaybackManagerInternalStart(manager);
    return Changes_::StartDeviceTracking(&s_detector, manager);
}

static void ZelAudioPlaybackManagerStopWatching_(ZelAudioPlaybackManagerInternal *manager)
{
    if (manager->polling)
        ZelAudioPlaybackManagerInternalStop(manager);
    else
        Changes_::StopDeviceTracking(&s_detector, manager);
}

// Handles -------------------------------------------------------------------------------

ZelAudioPlaybackManager *ZelAudioPlaybackManagerConstruct(ZelAudioPlaybackManager *handle)
{
    // Allocates nothing; the caller owns the handle's storage. A NULL internal marks the handle as
    // not started.
    handle->callback = NULL;
    handle->userData = NULL;
    handle->internal = NULL;
    return handle;
}

void ZelAudioPlaybackManagerDestruct(ZelAudioPlaybackManager *handle)
{
    // Only resets the fields and does not tell the manager, so a started handle has to go through
    // ZelAudioPlaybackManagerStop first.
    ZelAudioPlaybackManagerConstruct(handle);
}

ZelBool ZelAudioPlaybackManagerStart(ZelAudioPlaybackManager *handle, ZelAudioPlaybackManagerCallback callback,
                                     void *userData)
{
    // The test hook is asked before the handle is touched, so a forced failure leaves the handle
    // as it was.
    if (ZelDevicesManagerStartFailsForTesting(ZEL_DEVICES_AUDIO_PLAYBACK_MANAGER))
        return ZEL_FALSE;
    return Changes_::StartHandle(s_manager, handle, callback, userData);
}

void ZelAudioPlaybackManagerStop(ZelAudioPlaybackManager *handle)
{
    Changes_::StopHandle(s_manager, handle);
}

ZelUint32 ZelAudioPlaybackManagerGetNumDevices(ZelAudioPlaybackManager *handle)
{
    return Changes_::CountOf(handle);
}

ZelAudioPlaybackDevice *ZelAudioPlaybackManagerGetDeviceAt(ZelAudioPlaybackManager *handle, ZelUint32 position)
{
    // No lock is held between a count call and this one, so outside a listener callback the list
    // may have changed since the position was worked out.
    return Changes_::AtOf(handle, position);
}

ZelAudioPlaybackDevice *ZelAudioPlaybackManagerGetDefaultDevice(ZelAudioPlaybackManager *handle)
{
    return Changes_::DefaultDeviceOf(handle);
}

ZelAudioPlaybackDevice *ZelAudioPlaybackManagerGetVirtualDevice(ZelAudioPlaybackManager *handle)
{
    ZelAudioPlaybackManagerInternal *manager = handle->internal;
    // NULL has three causes: the handle is not started, the endpoint service is not in use, or the
    // list is still empty. Without the endpoint service, position 0 would be an ordinary speaker,
    // so it is not returned.
    if (manager == NULL || !ZelAudioPlaybackManagerDevices_::UsesEndpointService())
        return NULL;
    ZelMutexLock(&manager->lock);
    ZelAudioPlaybackDevice *device = Changes_::Count(manager) > 0 ? Changes_::At(manager, 0) : NULL;
    ZelMutexUnlock(&manager->lock);
    // The manager keeps ownership and the lock is already released, so the pointer is good only
    // while the device stays in the list. Stopping the last handle destroys it.
    return device;
}

ZelBool ZelAudioPlaybackManagerRefresh(void)
{
    ZelAudioPlaybackManagerInternal *manager = s_manager;
    if (manager == NULL)
        return ZEL_FALSE;
    // Keeps handles from starting or stopping between the count test and the scan. Listener
    // callbacks already hold the manager lock, which comes after this one in the lock order, so
    // they must not call this function.
    ZelMutexLock(&manager->startStopLock);
    // With a listener the detector is already watching, so no extra scan is made.
    ZelBool result = manager->listenerCount > 0 ? ZEL_TRUE : ZelAudioPlaybackManagerInternalUpdate(manager);
    ZelMutexUnlock(&manager->startStopLock);
    return result;
}

ZelAudioPlaybackManagerInternal *ZelAudioPlaybackManagerGetInternalForTesting(void)
{
    return s_manager;
}

void ZelAudioPlaybackManagerUsePollingDetectorForTesting(ZelBool polling)
{
    // Change it only while no handle is started, since starting and stopping both read it. It has
    // no effect before the module is initialized, and a newly built manager begins with false
    // again.
    if (s_manager != NULL)
        s_manager->polling = polling;
}

// Module ------------------------------------------------------------------------------

ZelBool ZelAudioPlaybackInitialize(void)
{
    // Registered first so that messages from the later steps carry the right category.
    s_category = ZelLogRegisterCategory("ZelAudioPlaybackManager", "Audio Playback Manager logging");
    if (!ZelInitTableInitializeRefCounted(s_backEndTable, ZEL_ARRAY_SIZE(s_backEndTable), &s_backEndRefCount))
        return ZEL_FALSE;
    if (!ZelAudioPlaybackDeviceInitialize())
        goto noDevice;
    ZelAudioPlaybackStreamInitialize();
    // Built last, once the device and stream modules it depends on are ready.
    s_manager = ZelAudioPlaybackManagerInternalConstruct();
    if (s_manager == NULL)
        goto noManager;
    return ZEL_TRUE;

// The labels fall through and undo the steps in reverse. If the manager cannot be built, streams,
// devices and back ends are all shut down; if the device module fails, only the back ends are.
noManager:
    ZelAudioPlaybackStreamUninitialize();
    ZelAudioPlaybackDeviceUninitialize();
noDevice:
    ZelInitTableUninitializeRefCounted(s_backEndTable, ZEL_ARRAY_SIZE(s_backEndTable), &s_backEndRefCount);
    return ZEL_FALSE;
}

void ZelAudioPlaybackUninitialize(void)
{
    // The manager goes first, while the device, stream and back-end modules it may still need are
    // running.
    if (s_manager != NULL)
        Changes_::DestroyInternal(s_manager);
    s_manager = NULL;
    ZelAudioPlaybackStreamUninitialize();
    ZelAudioPlaybackDeviceUninitialize();
    ZelInitTableUninitializeRefCounted(s_backEndTable, ZEL_ARRAY_SIZE(s_backEndTable), &s_backEndRefCount);
}
