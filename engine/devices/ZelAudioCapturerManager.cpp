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
#include "ZelDevices.h"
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

static ZelBool ZelAudioCapturerManagerConstruct_(ZelAudioCapturerManagerInternal *manager);
static ZelBool ZelAudioCapturerManagerStart_(ZelAudioCapturerManagerInternal *manager);
static void ZelAudioCapturerManagerStop_(ZelAudioCapturerManagerInternal *manager);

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
    static constexpr const char *kNoStartStopLockText = NULL;
    static constexpr const char *kNoPlatformText = "Failed to construct platform specific audio capturer manager";
    static void InitOwn(Manager *manager)
    {
        manager->platform = NULL;
        manager->initialUserData = NULL;
    }
    static ZelBool ConstructOwn(Manager *) { return ZEL_TRUE; }
    static void DestructOwn(Manager *) {}
    static ZelBool AttachToEndpointService(Manager *manager) { return ZelAudioCapturerManagerConstruct_(manager); }
    static ZelBool StartTracking(Manager *manager) { return ZelAudioCapturerManagerStart_(manager); }
    static void StopTracking(Manager *manager) { ZelAudioCapturerManagerStop_(manager); }
    static const char *Name(Device *capturer) { return ZelStringCStr(&capturer->name); }
    static const char *Id(Device *capturer) { return ZelStringCStr(&capturer->id); }
    static const char *PhysicalId(Device *capturer) { return ZelAudioCapturerGetPhysicalId(capturer); }
    static Device *Construct(Manager *manager, Device *capturer, const char *name, const char *id,
                             const char *manufacturer, ZelBool isVirtual)
    {
        // The endpoint service reports each device's voice processing.
        return ZelAudioCapturerConstruct(capturer, name, id, manufacturer, manager->initialUserData, isVirtual,
                                         ZelAudioCapturerManagerUsesCoreAudio(), manager->allocator);
    }
    static void Destruct(Device *capturer) { ZelAudioCapturerDestruct(capturer); }
    // The virtual capturer exists only over the endpoint service.
    static ZelBool UsesEndpointService(void) { return ZelAudioCapturerManagerUsesCoreAudio(); }
    static constexpr ZelUint32 kDirection = ZEL_AUDIO_DIRECTION_CAPTURE;
    static ZelAudioDeviceManagerCoreAudio *BackEnd(Manager *manager) { return manager->platform; }
    static constexpr const char *kDetectorWindowClass = "Audio capture device notification window";
    static constexpr const char *kDetectorThreadName = "ZelAudioCapturerManager";
    static constexpr const char *kDetectorNoThreadText =
        "Failed to construct thread of internal audio capturer manager device detector";
    static constexpr const char *kDetectorNoStartText = "Failed to start the Audio Capturer Manager thread";
    static void RemoveAllAtDetectorEnd(Manager *manager) { ZelAudioCapturerManagerInternalRemoveAll(manager); }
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

// The platform part: over the endpoint service the manager and the service's
// device manager know each other (false without a device manager).
static ZelBool ZelAudioCapturerManagerConstruct_(ZelAudioCapturerManagerInternal *manager)
{
    return ZelAudioDeviceManagerCoreAudioAttachCapturerManager(manager);
}

// The platform part's start and stop: the device detector.
static ZelBool ZelAudioCapturerManagerStart_(ZelAudioCapturerManagerInternal *manager)
{
    return Changes_::StartDeviceTracking(&s_detector, manager);
}

static void ZelAudioCapturerManagerStop_(ZelAudioCapturerManagerInternal *manager)
{
    Changes_::StopDeviceTracking(&s_detector, manager);
}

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
    if (ZelDevicesManagerStartFailsForTesting(ZEL_DEVICES_AUDIO_CAPTURER_MANAGER))
        return ZEL_FALSE;
    return Changes_::StartHandle(s_manager, handle, callback, userData);
}

ZelBool ZelAudioCapturerManagerStartListener(ZelAudioCapturerManager *handle,
                                             ZelAudioCapturerManagerCallback callback, void *userData)
{
    return ZelAudioCapturerManagerStart(handle, callback, userData);
}

void ZelAudioCapturerManagerStop(ZelAudioCapturerManager *handle)
{
    Changes_::StopHandle(s_manager, handle);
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
    s_manager = Changes_::CreateInternal();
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
        Changes_::DestroyInternal(s_manager);
    s_manager = NULL;
    ZelAudioCapturerUninitialize();
    ZelInitTableUninitialize(s_platformTable, ZEL_ARRAY_SIZE(s_platformTable));
}
