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
#include "ZelListImpl.h"
#include "ZelLog.h"
#include "ZelStringOps.h"

ZEL_LIST_DEFINE(ZelAudioPlaybackManagerPtr, ZelScalarOps<ZelAudioPlaybackManagerPtr>)

static ZelInt32 s_category = -1;
static ZelAudioPlaybackManagerInternal *s_manager = NULL;
static ZelInt32 s_backEndRefCount = 0;

#define MANAGER_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)

static const ZelInitTablePair s_backEndTable[] = {
    {ZelAudioCommonCoreAudioInitialize, ZelAudioCommonCoreAudioUninitialize},
    {ZelAudioDeviceManagerCoreAudioInitializeForPlayback, ZelAudioDeviceManagerCoreAudioUninitializeForPlayback},
    {ZelAudioCommonDirectSoundInitialize, ZelAudioCommonDirectSoundUninitialize},
};

// The legacy back end's detector window.
static ZelAudioDirectSoundDetector s_detector;

static ZelBool ZelAudioPlaybackManagerGetDevices_(ZelAudioPlaybackManagerInternal *manager,
                                                  ZelVector_ZelAudioDeviceDescription *devices)
{
    if (ZelAudioPlaybackManagerUsesCoreAudio())
        return ZelAudioDeviceManagerCoreAudioGetDevices(manager->backEnd, devices, ZEL_AUDIO_DIRECTION_RENDER);
    return ZelAudioCommonDirectSoundGetDevices_(devices, ZEL_AUDIO_DIRECTION_RENDER);
}

static ZelBool ZelAudioPlaybackManagerGetDefaultDeviceId_(ZelAudioPlaybackManagerInternal *manager, ZelString *id)
{
    if (ZelAudioPlaybackManagerUsesCoreAudio())
        return ZelAudioDeviceManagerCoreAudioGetDefaultDeviceId(manager->backEnd, ZEL_AUDIO_DIRECTION_RENDER, id);
    return ZelAudioCommonDirectSoundGetDefaultDeviceId_(ZEL_AUDIO_DIRECTION_RENDER, id);
}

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
    static constexpr const char *kVirtualRemovedText = "Virtual Audio Playback Device removed: %s (physical id %s)";
    static constexpr const char *kNotVirtualText = "Audio Playback Device at position 0 is not virtual: %s (%s)";
    static constexpr const char *kAddedText = "Audio Playback Device added: %s (%s)";
    static constexpr const char *kUnableToAddText = "Unable to add Audio Playback Device: %s (%s)";
    static constexpr const char *kNoFirstDeviceText = "Failed to get Audio Playback device at position 0";
    static constexpr const char *kNoDefaultText = "Failed to get system default playback device";

    static ZelVector_ZelVoidPtr *Devices(Manager *manager) { return &manager->devices; }
    static ZelInt32 Category(void) { return s_category; }
    ZEL_AUDIO_DEVICE_CHANGES_LISTENERS(ZelAudioPlaybackManager, internal)
    static constexpr bool kUnstartedHandleHearsRemovals = false;
    static constexpr const char *kStartedText = "Audio Playback Manager %lu has been started";
    static constexpr const char *kStoppedText = "Audio Playback Manager %lu has been stopped";
    static ZelBool StartTracking(Manager *manager) { return ZelAudioPlaybackManagerStartWatching_(manager); }
    static void StopTracking(Manager *manager) { ZelAudioPlaybackManagerStopWatching_(manager); }
    static const char *Name(Device *device) { return ZelAudioPlaybackDeviceGetName(device); }
    static const char *Id(Device *device) { return ZelAudioPlaybackDeviceGetId(device); }
    static const char *PhysicalId(Device *device) { return ZelAudioPlaybackDeviceGetPhysicalId(device); }
    static Device *Construct(Manager *manager, Device *device, const char *name, const char *id,
                             const char *manufacturer, ZelBool isVirtual)
    {
        return ZelAudioPlaybackDeviceConstruct(device, name, id, manufacturer, manager->deviceUserData, isVirtual,
                                               manager->allocator);
    }
    static void Destruct(Device *device) { ZelAudioPlaybackDeviceDestruct(device); }
    static ZelBool VirtualInUse(void) { return ZelAudioPlaybackManagerUsesCoreAudio(); }
    static ZelBool GetDevices(Manager *manager, ZelVector_ZelAudioDeviceDescription *devices)
    {
        return ZelAudioPlaybackManagerGetDevices_(manager, devices);
    }
    static ZelBool GetDefaultDeviceId(Manager *manager, ZelString *id)
    {
        return ZelAudioPlaybackManagerGetDefaultDeviceId_(manager, id);
    }
    static void LogRemoved(Device *device)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_INFO, "Audio Playback Device removed: %s (%s)", Name(device), Id(device));
    }
    static ZelBool IsCurrent(Device *virtualDevice, Device *target)
    {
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
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to switch default playback device from %s (%s) to %s (%s)",
                    Name(virtualDevice), PhysicalId(virtualDevice), Name(target), Id(target));
    }
};

typedef ZelAudioDeviceChanges<ZelAudioPlaybackManagerDevices_> Changes_;

ZelBool ZelAudioPlaybackManagerInternalUpdate(ZelAudioPlaybackManagerInternal *manager)
{
    Changes_::Update(manager);
    return ZEL_TRUE;
}

// A remove step with no descriptions: every non-virtual device goes.
static void ZelAudioPlaybackManagerRemovePhysical_(ZelAudioPlaybackManagerInternal *manager)
{
    ZelMutexLock(&manager->lock);
    ZelVector_ZelAudioDeviceDescription none;
    ZelVector_ZelAudioDeviceDescriptionConstructDefault(&none, manager->allocator);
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
    while (manager->running.load() == 1)
    {
        ZelAudioPlaybackManagerInternalUpdate(manager);
        ZelTime until = ZelTimeGetCurrentMonotonicTime() + 5 * ZEL_TIME_NS_PER_SEC;
        manager->pollPausedUntil.store(until);
        ZelBinarySemaphoreWaitUntil(&manager->pollWake, until);
        manager->pollPausedUntil.store(0);
    }
    // Every remove step runs under the manager lock.
    ZelAudioPlaybackManagerRemovePhysical_(manager);
    return 0;
}

ZelBool ZelAudioPlaybackManagerInternalStart(ZelAudioPlaybackManagerInternal *manager)
{
    ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&manager->detectorThread, "ZelAudioPlaybackManager", priority, 0,
                           ZelAudioPlaybackManagerPollingThread_, manager) == NULL)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING,
                    "Failed to construct thread of internal audio playback manager device detector");
        return ZEL_FALSE;
    }
    manager->running.store(1);
    if (!ZelThreadStart(&manager->detectorThread))
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start the Audio Playback Manager thread");
        manager->running.store(0);
        ZelThreadDestruct(&manager->detectorThread);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelAudioPlaybackManagerInternalStop(ZelAudioPlaybackManagerInternal *manager)
{
    manager->running.store(0);
    ZelBinarySemaphorePost(&manager->pollWake);
    ZelThreadDestruct(&manager->detectorThread);
}

static void ZelAudioPlaybackManagerDetectorScan_(void *manager)
{
    ZelAudioPlaybackManagerInternalUpdate((ZelAudioPlaybackManagerInternal *)manager);
}

static void ZelAudioPlaybackManagerDetectorRemoveAll_(void *manager)
{
    ZelAudioPlaybackManagerRemovePhysical_((ZelAudioPlaybackManagerInternal *)manager);
}

void *ZelAudioPlaybackManagerGetDetectorWindowForTesting(void)
{
    return s_detector.window.load();
}

// The legacy back end's tracking: a notification window on a thread of its
// own that rescans on every audio interface change.
static ZelBool ZelAudioPlaybackManagerDirectSoundStartDeviceDetector(ZelAudioPlaybackManagerInternal *manager)
{
    s_detector.windowClass = "Audio playback device notification window";
    s_detector.threadName = "ZelAudioPlaybackManager";
    s_detector.scan = ZelAudioPlaybackManagerDetectorScan_;
    s_detector.removeAll = ZelAudioPlaybackManagerDetectorRemoveAll_;
    s_detector.manager = manager;
    return ZelAudioDirectSoundDetectorStart(&s_detector, s_category,
                                            "Failed to construct thread of internal audio playback manager device "
                                            "detector",
                                            "Failed to start the Audio Playback Manager thread");
}

static ZelBool ZelAudioPlaybackManagerStartWatching_(ZelAudioPlaybackManagerInternal *manager)
{
    if (manager->polling)
        return ZelAudioPlaybackManagerInternalStart(manager);
    if (!ZelAudioPlaybackManagerUsesCoreAudio())
        return ZelAudioPlaybackManagerDirectSoundStartDeviceDetector(manager);
    return ZelAudioDeviceManagerCoreAudioStartDeviceDetector_(manager->backEnd, ZEL_AUDIO_DIRECTION_RENDER);
}

static void ZelAudioPlaybackManagerStopWatching_(ZelAudioPlaybackManagerInternal *manager)
{
    if (manager->polling)
        ZelAudioPlaybackManagerInternalStop(manager);
    else if (!ZelAudioPlaybackManagerUsesCoreAudio())
        ZelAudioDirectSoundDetectorStop(&s_detector);
    else
        ZelAudioDeviceManagerCoreAudioStopDeviceDetector_(manager->backEnd, ZEL_AUDIO_DIRECTION_RENDER);
}

// Handles -------------------------------------------------------------------------------

ZelAudioPlaybackManager *ZelAudioPlaybackManagerConstruct(ZelAudioPlaybackManager *handle)
{
    handle->callback = NULL;
    handle->userData = NULL;
    handle->internal = NULL;
    return handle;
}

void ZelAudioPlaybackManagerDestruct(ZelAudioPlaybackManager *handle)
{
    ZelAudioPlaybackManagerConstruct(handle);
}

ZelBool ZelAudioPlaybackManagerStart(ZelAudioPlaybackManager *handle, ZelAudioPlaybackManagerCallback callback,
                                     void *userData)
{
    ZelAudioPlaybackManagerInternal *manager = s_manager;
    if (manager == NULL)
        return ZEL_FALSE;
    handle->callback = callback;
    handle->userData = userData;
    return Changes_::Start(manager, handle);
}

void ZelAudioPlaybackManagerStop(ZelAudioPlaybackManager *handle)
{
    ZelAudioPlaybackManagerInternal *manager = s_manager;
    if (manager == NULL)
        return;
    Changes_::Stop(manager, handle);
}

ZelUint32 ZelAudioPlaybackManagerGetNumDevices(ZelAudioPlaybackManager *handle)
{
    return Changes_::CountOf(handle);
}

ZelAudioPlaybackDevice *ZelAudioPlaybackManagerGetDeviceAt(ZelAudioPlaybackManager *handle, ZelUint32 position)
{
    return Changes_::AtOf(handle, position);
}

ZelAudioPlaybackDevice *ZelAudioPlaybackManagerGetDefaultDevice(ZelAudioPlaybackManager *handle)
{
    return Changes_::DefaultDeviceOf(handle);
}

ZelAudioPlaybackDevice *ZelAudioPlaybackManagerGetVirtualDevice(ZelAudioPlaybackManager *handle)
{
    ZelAudioPlaybackManagerInternal *manager = handle->internal;
    if (manager == NULL || !ZelAudioPlaybackManagerDevices_::VirtualInUse())
        return NULL;
    ZelMutexLock(&manager->lock);
    ZelAudioPlaybackDevice *device = Changes_::Count(manager) > 0 ? Changes_::At(manager, 0) : NULL;
    ZelMutexUnlock(&manager->lock);
    return device;
}

ZelBool ZelAudioPlaybackManagerRefresh(void)
{
    ZelAudioPlaybackManagerInternal *manager = s_manager;
    if (manager == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&manager->startStopLock);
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
    if (s_manager != NULL)
        s_manager->polling = polling;
}

// Module ------------------------------------------------------------------------------

static ZelAudioPlaybackManagerInternal *ZelAudioPlaybackManagerInternalConstruct(void)
{
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelAudioPlaybackManagerInternal));
    if (block == NULL)
        return NULL;
    ZelAudioPlaybackManagerInternal *manager = new (block) ZelAudioPlaybackManagerInternal();
    manager->allocator = allocator;
    manager->listenerCount = 0;
    manager->deviceUserData = NULL;
    manager->backEnd = NULL;
    manager->running.store(0);
    manager->pollPausedUntil.store(0);
    manager->polling = ZEL_FALSE;
    if (ZelMutexConstruct(&manager->lock) == NULL)
        goto noLock;
    if (ZelMutexConstruct(&manager->startStopLock) == NULL || ZelBinarySemaphoreConstruct(&manager->pollWake) == NULL)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to construct start-stop mutex of internal audio playback manager");
        goto noStartStopLock;
    }
    ZelList_ZelAudioPlaybackManagerPtrConstruct(&manager->listeners, allocator);
    ZelVector_ZelVoidPtrConstructDefault(&manager->devices, allocator);
    if (ZelAudioPlaybackManagerUsesCoreAudio() &&
        !ZelAudioDeviceManagerCoreAudioAttachPlaybackManager(manager))
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct Core Audio");
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to construct platform specific audio playback manager");
        ZelVector_ZelVoidPtrDestruct(&manager->devices);
        ZelList_ZelAudioPlaybackManagerPtrDestruct(&manager->listeners);
        ZelBinarySemaphoreDestruct(&manager->pollWake);
        ZelMutexDestruct(&manager->startStopLock);
        goto noStartStopLock;
    }
    return manager;

noStartStopLock:
    ZelMutexDestruct(&manager->lock);
noLock:
    manager->~ZelAudioPlaybackManagerInternal();
    ZelAllocatorDeallocate(allocator, manager, sizeof(ZelAudioPlaybackManagerInternal));
    return NULL;
}

static void ZelAudioPlaybackManagerInternalDestruct(ZelAudioPlaybackManagerInternal *manager)
{
    ZelAllocator *allocator = manager->allocator;
    if (manager->backEnd != NULL)
        ZelAudioDeviceManagerCoreAudioDetach(ZEL_AUDIO_DIRECTION_RENDER);
    Changes_::FreeAll(manager);
    ZelVector_ZelVoidPtrDestruct(&manager->devices);
    ZelList_ZelAudioPlaybackManagerPtrDestruct(&manager->listeners);
    ZelBinarySemaphoreDestruct(&manager->pollWake);
    ZelMutexDestruct(&manager->startStopLock);
    ZelMutexDestruct(&manager->lock);
    manager->~ZelAudioPlaybackManagerInternal();
    ZelAllocatorDeallocate(allocator, manager, sizeof(ZelAudioPlaybackManagerInternal));
}

ZelBool ZelAudioPlaybackInitialize(void)
{
    s_category = ZelLogRegisterCategory("ZelAudioPlaybackManager", "Audio Playback Manager logging");
    if (!ZelInitTableInitializeRefCounted(s_backEndTable, ZEL_ARRAY_SIZE(s_backEndTable), &s_backEndRefCount))
        return ZEL_FALSE;
    if (!ZelAudioPlaybackDeviceInitialize())
        goto noDevice;
    ZelAudioPlaybackStreamInitialize();
    s_manager = ZelAudioPlaybackManagerInternalConstruct();
    if (s_manager == NULL)
        goto noManager;
    return ZEL_TRUE;

noManager:
    ZelAudioPlaybackStreamUninitialize();
    ZelAudioPlaybackDeviceUninitialize();
noDevice:
    ZelInitTableUninitializeRefCounted(s_backEndTable, ZEL_ARRAY_SIZE(s_backEndTable), &s_backEndRefCount);
    return ZEL_FALSE;
}

void ZelAudioPlaybackUninitialize(void)
{
    if (s_manager != NULL)
        ZelAudioPlaybackManagerInternalDestruct(s_manager);
    s_manager = NULL;
    ZelAudioPlaybackStreamUninitialize();
    ZelAudioPlaybackDeviceUninitialize();
    ZelInitTableUninitializeRefCounted(s_backEndTable, ZEL_ARRAY_SIZE(s_backEndTable), &s_backEndRefCount);
}
