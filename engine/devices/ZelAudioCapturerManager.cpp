// The audio capturer manager: handles, the shared internal manager and its
// refreshes. The device lists and the tracking come from the Core Audio
// device manager or the legacy back end's detector window (win32/).
#include "ZelAudioCapturerManager.h"

#include <new>

#include "ZelAudioBackEnd.h"
#include "ZelAudioCapturerManagerInternal.h"
#include "ZelAudioCommonDirectSound.h"
#include "ZelAudioDeviceChanges.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelInitTable.h"
#include "ZelListImpl.h"
#include "ZelLog.h"
#include "ZelStringOps.h"

ZEL_LIST_DEFINE(ZelAudioCapturerManagerPtr, ZelScalarOps<ZelAudioCapturerManagerPtr>)

static ZelInt32 s_category = -1;
static ZelAudioCapturerManagerInternal *s_manager = NULL;

#define MANAGER_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)

static const ZelInitTablePair s_platformTable[] = {
    {ZelAudioCommonCoreAudioInitialize, ZelAudioCommonCoreAudioUninitialize},
    {ZelAudioDeviceManagerCoreAudioInitializeForCapture, ZelAudioDeviceManagerCoreAudioUninitializeForCapture},
    {ZelAudioCommonDirectSoundInitialize, ZelAudioCommonDirectSoundUninitialize},
};

// The platform part: the endpoint service's device manager, or the legacy
// back end's lists and its detector window.
static ZelAudioDirectSoundDetector s_detector;

static ZelBool ZelAudioCapturerManagerGetDevices_(ZelAudioCapturerManagerInternal *manager,
                                                  ZelVector_ZelAudioDeviceDescription *devices)
{
    if (ZelAudioCapturerManagerUsesCoreAudio())
        return ZelAudioDeviceManagerCoreAudioGetDevices(manager->platform, devices, ZEL_AUDIO_DIRECTION_CAPTURE);
    return ZelAudioCommonDirectSoundGetDevices_(devices, ZEL_AUDIO_DIRECTION_CAPTURE);
}

static ZelBool ZelAudioCapturerManagerGetDefaultDeviceId_(ZelAudioCapturerManagerInternal *manager, ZelString *id)
{
    if (ZelAudioCapturerManagerUsesCoreAudio())
        return ZelAudioDeviceManagerCoreAudioGetDefaultDeviceId(manager->platform, ZEL_AUDIO_DIRECTION_CAPTURE, id);
    return ZelAudioCommonDirectSoundGetDefaultDeviceId_(ZEL_AUDIO_DIRECTION_CAPTURE, id);
}

static void ZelAudioCapturerManagerDetectorScan_(void *manager)
{
    ZelAudioCapturerManagerInternalUpdate((ZelAudioCapturerManagerInternal *)manager);
}

static void ZelAudioCapturerManagerDetectorRemoveAll_(void *manager)
{
    ZelAudioCapturerManagerInternalRemoveAll((ZelAudioCapturerManagerInternal *)manager);
}

// The legacy back end's tracking: a notification window on a thread of its
// own that rescans on every audio interface change.
static ZelBool ZelAudioCapturerManagerDirectSoundStartDeviceDetector(ZelAudioCapturerManagerInternal *manager)
{
    s_detector.windowClass = "Audio capture device notification window";
    s_detector.threadName = "ZelAudioCapturerManager";
    s_detector.scan = ZelAudioCapturerManagerDetectorScan_;
    s_detector.removeAll = ZelAudioCapturerManagerDetectorRemoveAll_;
    s_detector.manager = manager;
    return ZelAudioDirectSoundDetectorStart(&s_detector, s_category,
                                            "Failed to construct thread of internal audio capturer manager device "
                                            "detector",
                                            "Failed to start the Audio Capturer Manager thread");
}

static ZelBool ZelAudioCapturerManagerStartTracking_(ZelAudioCapturerManagerInternal *manager)
{
    if (ZelAudioCapturerManagerUsesCoreAudio())
        return ZelAudioDeviceManagerCoreAudioStartDeviceDetector_(manager->platform, ZEL_AUDIO_DIRECTION_CAPTURE);
    return ZelAudioCapturerManagerDirectSoundStartDeviceDetector(manager);
}

static void ZelAudioCapturerManagerStopTracking_(ZelAudioCapturerManagerInternal *manager)
{
    if (ZelAudioCapturerManagerUsesCoreAudio())
        ZelAudioDeviceManagerCoreAudioStopDeviceDetector_(manager->platform, ZEL_AUDIO_DIRECTION_CAPTURE);
    else
        ZelAudioDirectSoundDetectorStop(&s_detector);
}

// What the shared device-change handling needs of this manager.
struct ZelAudioCapturerManagerDevices_
{
    typedef ZelAudioCapturerManagerInternal Manager;
    typedef ZelAudioCapturer Device;
    typedef ZelAudioCapturerManagerEvent Event;
    static constexpr Event kAdded = ZEL_AUDIO_CAPTURER_MANAGER_DEVICE_ADDED;
    static constexpr Event kRemoved = ZEL_AUDIO_CAPTURER_MANAGER_DEVICE_REMOVED;
    static constexpr Event kSwitched = ZEL_AUDIO_CAPTURER_MANAGER_VIRTUAL_DEVICE_SWITCHED;
    static constexpr bool kLogRemovalAfterNotice = false;
    static constexpr bool kVirtualLoggedAsDescribed = true;
    static constexpr const char *kVirtualRemovedText = "Virtual Audio Capturer removed: %s (physical id %s)";
    static constexpr const char *kNotVirtualText = "Audio Capturer at position 0 is not virtual: %s (%s)";
    static constexpr const char *kAddedText = "Audio Capturer Device added: %s (%s)";
    static constexpr const char *kUnableToAddText = "Unable to add Audio Capturer Device: %s (%s)";
    static constexpr const char *kNoFirstDeviceText = "Failed to get Audio Capturer at position 0";
    static constexpr const char *kNoDefaultText = "Failed to get system default capturer";

    static ZelVector_ZelVoidPtr *Devices(Manager *manager) { return &manager->capturers; }
    static ZelInt32 Category(void) { return s_category; }
    ZEL_AUDIO_DEVICE_CHANGES_LISTENERS(ZelAudioCapturerManager, manager)
    static constexpr bool kUnstartedHandleHearsRemovals = true;
    static constexpr const char *kStartedText = "Audio Capturer Manager %lu has been started";
    static constexpr const char *kStoppedText = "Audio Capturer Manager %lu has been stopped";
    static ZelBool StartTracking(Manager *manager) { return ZelAudioCapturerManagerStartTracking_(manager); }
    static void StopTracking(Manager *manager) { ZelAudioCapturerManagerStopTracking_(manager); }
    static const char *Name(Device *capturer) { return ZelStringCStr(&capturer->name); }
    static const char *Id(Device *capturer) { return ZelStringCStr(&capturer->id); }
    static const char *PhysicalId(Device *capturer) { return ZelAudioCapturerGetPhysicalId(capturer); }
    static Device *Construct(Manager *manager, Device *capturer, const char *name, const char *id,
                             const char *manufacturer, ZelBool isVirtual)
    {
        return ZelAudioCapturerConstruct(capturer, name, id, manufacturer, manager->initialUserData, isVirtual,
                                         ZEL_FALSE, manager->allocator);
    }
    static void Destruct(Device *capturer) { ZelAudioCapturerDestruct(capturer); }
    // The virtual capturer exists only over the endpoint service.
    static ZelBool VirtualInUse(void) { return ZelAudioCapturerManagerUsesCoreAudio(); }
    static ZelBool GetDevices(Manager *manager, ZelVector_ZelAudioDeviceDescription *devices)
    {
        return ZelAudioCapturerManagerGetDevices_(manager, devices);
    }
    static ZelBool GetDefaultDeviceId(Manager *manager, ZelString *id)
    {
        return ZelAudioCapturerManagerGetDefaultDeviceId_(manager, id);
    }
    static void LogRemoved(Device *capturer)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_INFO, "Audio Capturer Device removed: %s (%s)", Name(capturer), Id(capturer));
    }
    static ZelBool IsCurrent(Device *virtualCapturer, Device *target)
    {
        return strcmp(PhysicalId(virtualCapturer), PhysicalId(target)) == 0;
    }
    static ZelBool Switch(Device *virtualCapturer, Device *target)
    {
        return ZelAudioCapturerSwitchVirtualDevice(virtualCapturer, target);
    }
    static void LogSwitchFailed(Device *, Device *target)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to switch default capturer to %s (%s)", Name(target), Id(target));
    }
};

typedef ZelAudioDeviceChanges<ZelAudioCapturerManagerDevices_> Changes_;

void ZelAudioCapturerManagerInternalUpdate(ZelAudioCapturerManagerInternal *manager)
{
    Changes_::Update(manager);
}

void ZelAudioCapturerManagerInternalRemoveAll(ZelAudioCapturerManagerInternal *manager)
{
    ZelMutexLock(&manager->lock);
    while (Changes_::Count(manager) > 0)
    {
        Changes_::Remove(manager, Changes_::Count(manager) - 1);
    }
    ZelMutexUnlock(&manager->lock);
}

void *ZelAudioCapturerManagerGetDetectorWindowForTesting(void)
{
    return s_detector.window.load();
}

ZelAudioCapturerManagerInternal *ZelAudioCapturerManagerGetInternalForTesting(void)
{
    return s_manager;
}

// Handles --------------------------------------------------------------------------

ZelAudioCapturerManager *ZelAudioCapturerManagerConstruct(ZelAudioCapturerManager *handle, ZelAllocator *allocator)
{
    (void)allocator;
    handle->callback = NULL;
    handle->userData = NULL;
    handle->manager = NULL;
    return handle;
}

void ZelAudioCapturerManagerDestruct(ZelAudioCapturerManager *handle)
{
    handle->callback = NULL;
    handle->userData = NULL;
    handle->manager = NULL;
}

ZelBool ZelAudioCapturerManagerStart(ZelAudioCapturerManager *handle, ZelAudioCapturerManagerCallback callback,
                                     void *userData)
{
    ZelAudioCapturerManagerInternal *manager = s_manager;
    if (manager == NULL)
        return ZEL_FALSE;
    handle->callback = callback;
    handle->userData = userData;
    return Changes_::Start(manager, handle);
}

ZelBool ZelAudioCapturerManagerStartListener(ZelAudioCapturerManager *handle,
                                             ZelAudioCapturerManagerCallback callback, void *userData)
{
    return ZelAudioCapturerManagerStart(handle, callback, userData);
}

void ZelAudioCapturerManagerStop(ZelAudioCapturerManager *handle)
{
    ZelAudioCapturerManagerInternal *manager = s_manager;
    if (manager == NULL)
        return;
    Changes_::Stop(manager, handle);
}

ZelUint32 ZelAudioCapturerManagerGetNumDevices(ZelAudioCapturerManager *handle)
{
    return Changes_::CountOf(handle);
}

ZelAudioCapturer *ZelAudioCapturerManagerGetDeviceAt(ZelAudioCapturerManager *handle, ZelUint32 index)
{
    return Changes_::AtOf(handle, index);
}

ZelAudioCapturer *ZelAudioCapturerManagerGetDefaultDevice(ZelAudioCapturerManager *handle)
{
    return Changes_::DefaultDeviceOf(handle);
}

// Module -----------------------------------------------------------------------------

static ZelAudioCapturerManagerInternal *ZelAudioCapturerManagerInternalCreate_(void)
{
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelAudioCapturerManagerInternal));
    if (block == NULL)
        return NULL;
    ZelAudioCapturerManagerInternal *manager = new (block) ZelAudioCapturerManagerInternal();
    manager->allocator = allocator;
    manager->listenerCount = 0;
    manager->platform = NULL;
    manager->initialUserData = NULL;
    if (ZelMutexConstruct(&manager->lock) == NULL)
        goto noLock;
    if (ZelMutexConstruct(&manager->startStopLock) == NULL)
        goto noStartStopLock;
    ZelList_ZelAudioCapturerManagerPtrConstruct(&manager->listeners, allocator);
    ZelVector_ZelVoidPtrConstructDefault(&manager->capturers, allocator);
    if (ZelAudioCapturerManagerUsesCoreAudio() &&
        !ZelAudioDeviceManagerCoreAudioAttachCapturerManager(manager))
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct Core Audio");
        MANAGER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to construct platform specific audio capturer manager");
        ZelVector_ZelVoidPtrDestruct(&manager->capturers);
        ZelList_ZelAudioCapturerManagerPtrDestruct(&manager->listeners);
        ZelMutexDestruct(&manager->startStopLock);
        goto noStartStopLock;
    }
    return manager;

noStartStopLock:
    ZelMutexDestruct(&manager->lock);
noLock:
    manager->~ZelAudioCapturerManagerInternal();
    ZelAllocatorDeallocate(allocator, manager, sizeof(ZelAudioCapturerManagerInternal));
    return NULL;
}

static void ZelAudioCapturerManagerInternalDestroy_(ZelAudioCapturerManagerInternal *manager)
{
    ZelAllocator *allocator = manager->allocator;
    if (manager->platform != NULL)
        ZelAudioDeviceManagerCoreAudioDetach(ZEL_AUDIO_DIRECTION_CAPTURE);
    Changes_::FreeAll(manager);
    ZelVector_ZelVoidPtrDestruct(&manager->capturers);
    ZelList_ZelAudioCapturerManagerPtrDestruct(&manager->listeners);
    ZelMutexDestruct(&manager->startStopLock);
    ZelMutexDestruct(&manager->lock);
    manager->~ZelAudioCapturerManagerInternal();
    ZelAllocatorDeallocate(allocator, manager, sizeof(ZelAudioCapturerManagerInternal));
}

ZelBool ZelAudioCapturerManagerInitialize(void)
{
    s_category = ZelLogRegisterCategory("ZelAudioCapturerManager", "Audio Capturer Manager logging");
    if (!ZelInitTableInitialize(s_platformTable, ZEL_ARRAY_SIZE(s_platformTable)))
        return ZEL_FALSE;
    if (!ZelAudioCapturerInitialize())
    {
        ZelInitTableUninitialize(s_platformTable, ZEL_ARRAY_SIZE(s_platformTable));
        return ZEL_FALSE;
    }
    s_manager = ZelAudioCapturerManagerInternalCreate_();
    if (s_manager == NULL)
    {
        ZelAudioCapturerUninitialize();
        ZelInitTableUninitialize(s_platformTable, ZEL_ARRAY_SIZE(s_platformTable));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelAudioCapturerManagerUninitialize(void)
{
    if (s_manager != NULL)
        ZelAudioCapturerManagerInternalDestroy_(s_manager);
    s_manager = NULL;
    ZelAudioCapturerUninitialize();
    ZelInitTableUninitialize(s_platformTable, ZEL_ARRAY_SIZE(s_platformTable));
}
