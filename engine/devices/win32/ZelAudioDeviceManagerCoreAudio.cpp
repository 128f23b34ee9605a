// The Core Audio device manager over the platform's audio endpoint service.
#include "ZelAudioDeviceManagerCoreAudio.h"

#include <new>
#include <string.h>

#include "ZelAudioCapturerManagerInternal.h"
#include "ZelAudioPlaybackManagerInternal.h"
#include "ZelDevicesPlatformShared.h"
#include "ZelLog.h"

namespace ma = media::audio;
using media::HRESULT;

// Logging is refused a real category until registration, so both categories start at -1. The
// common reference count and the device manager's user count are separate: the first covers the
// time source, the second the manager object. Neither is atomic or locked here, so calls that
// initialize or uninitialize must come one at a time.
static ZelInt32 s_commonCategory = -1;
static ZelInt32 s_commonRefCount = 0;
static ZelInt32 s_managerCategory = -1;
static ZelAudioDeviceManagerCoreAudio *s_deviceManager = NULL;
// Written once per initialize call for the direction and read again on uninitialize, so that the
// release matches the choice made at the start even if a new support query would answer
// differently.
static ZelBool s_captureUsesCoreAudio = ZEL_FALSE;
static ZelBool s_playbackUsesCoreAudio = ZEL_FALSE;

#define COMMON_LOG(level, ...) ZEL_LOG_PRINTF((level), s_commonCategory, __VA_ARGS__)
#define MANAGER_LOG(level, ...) ZEL_LOG_PRINTF((level), s_managerCategory, __VA_ARGS__)

// The notification client the device manager registers: every notice about
// endpoints calls the callback; property changes are ignored.
class ZelAudioNotificationClient final : public ma::NotificationClient
{
public:
    // The reference count starts at 1, and that reference belongs to whoever called new. It is
    // given back with Release, since the private destructor rules out a plain delete from outside.
    ZelAudioNotificationClient(ZelAudioDeviceManagerCoreAudioCallback callback, void *userData)
        : callback_(callback), userData_(userData)
    {
    }
    HRESULT QueryInterface(const media::GUID &iid, void **object) override
    {
        if (iid == ma::IID_IUnknown || iid == ma::IID_IMMNotificationClient)
        {
            // The pointer handed out carries its own reference, which the receiver gives back with
            // Release. A refused interface sets the output to NULL and leaves the count alone.
            AddRef();
            *object = this;
            return media::S_OK;
        }
        *object = NULL;
        return media::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override
    {
        // The new count is kept in a local because the object may be gone after the delete;
        // reading references_ for the return value would then touch freed memory.
        uint32_t left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    // The arguments are dropped because a notice leads to a full rescan of the tracked directions,
    // so which endpoint changed, and how, makes no difference.
    HRESULT OnDeviceStateChanged(const std::u16string &, uint32_t) override { return Notify(); }
    HRESULT OnDeviceAdded(const std::u16string &) override { return Notify(); }
    HRESULT OnDeviceRemoved(const std::u16string &) override { return Notify(); }
    HRESULT OnDefaultDeviceChanged(ma::EDataFlow, ma::ERole, const std::u16string &) override { return Notify(); }
    HRESULT OnPropertyValueChanged(const std::u16string &, ma::PropertyKey) override { return media::S_OK; }

private:
    ~ZelAudioNotificationClient() override = default;
    HRESULT Notify()
    {
        // Runs on the thread that delivers the notice, so the callback should return quickly; the
        // one registered by the detector start only sets a flag.
        callback_(userData_);
        return media::S_OK;
    }
    std::atomic<uint32_t> references_{1};
    ZelAudioDeviceManagerCoreAudioCallback callback_;
    void *userData_;
};

// Module entries ---------------------------------------------------------------

ZelBool ZelAudioCommonCoreAudioInitialize(void)
{
    // Only the step from 0 to 1 registers the category and installs the time source; later calls
    // just count. Two initializes therefore need two uninitializes before the time source is
    // removed.
    if (s_commonRefCount++ == 0)
    {
        s_commonCategory = ZelLogRegisterCategory("ZelAudioCommonCoreAudio", "Common Core Audio logging");
        // Endpoint clocks and waits follow the engine's clock.
        ma::SetTimeSource(ZelDevicesEngineTimeSource());
    }
    return ZEL_TRUE;
}

void ZelAudioCommonCoreAudioUninitialize(void)
{
    // The test for a positive count comes first, so a surplus call leaves the count at 0 instead
    // of driving it negative, which would keep the next initialize from seeing 0.
    if (s_commonRefCount > 0 && --s_commonRefCount == 0)
        ma::SetTimeSource(NULL);
}

static ZelBool ZelAudioDeviceManagerCoreAudioInit_(void)
{
    // Capture and playback share one manager. With both initialized users is 2, and the object
    // lives until the second release.
    if (s_deviceManager != NULL)
    {
        s_deviceManager->users++;
        return ZEL_TRUE;
    }
    s_managerCategory = ZelLogRegisterCategory("ZelAudioDeviceManagerCoreAudio", "Core Audio Device Manager logging");
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelAudioDeviceManagerCoreAudio));
    if (block == NULL)
        return ZEL_FALSE;
    // The block is raw memory, so the object is built in place. Each exit that frees it must first
    // call the destructor by hand, which lets go of the enumerator reference.
    ZelAudioDeviceManagerCoreAudio *manager = new (block) ZelAudioDeviceManagerCoreAudio();
    manager->allocator = allocator;
    // The order matters for the cleanup: if the enumerator fails, the mutex is never constructed,
    // and if the mutex fails there is nothing to destruct. Neither case may call ZelMutexDestruct.
    if (ma::CreateEnumerator(&manager->enumerator) != media::S_OK ||
        ZelMutexConstruct(&manager->trackingLock) == NULL)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create device enumerator");
        manager->~ZelAudioDeviceManagerCoreAudio();
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelAudioDeviceManagerCoreAudio));
        return ZEL_FALSE;
    }
    // From here on the mutex exists, so this failure path destructs it before the object and its
    // memory go.
    if (ZelBinarySemaphoreConstruct(&manager->processingWake) == NULL)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create device enumerator");
        ZelMutexDestruct(&manager->trackingLock);
        manager->~ZelAudioDeviceManagerCoreAudio();
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelAudioDeviceManagerCoreAudio));
        return ZEL_FALSE;
    }
    manager->notificationClient = NULL;
    manager->pending.store(0);
    manager->processing.store(0);
    for (ZelUint32 i = 0; i < 2; ++i)
    {
        manager->managers[i].store(NULL);
        manager->update[i].store(NULL);
    }
    manager->started = ZEL_FALSE;
    manager->trackers = 0;
    manager->tracking[0].store(ZEL_FALSE);
    manager->tracking[1].store(ZEL_FALSE);
    manager->users = 1;
    manager->pausedUntil.store(0);
    manager->refreshes.store(0);
    // Published only when fully set up. After a failed attempt the pointer is still NULL, and the
    // next initialize starts from the beginning.
    s_deviceManager = manager;
    return ZEL_TRUE;
}

static void ZelAudioDeviceManagerCoreAudioRelease_(void)
{
    ZelAudioDeviceManagerCoreAudio *manager = s_deviceManager;
    // Does nothing without a manager, and otherwise drops one user. The detector must already be
    // stopped when the last user leaves, because its thread and notification client hold pointers
    // into this block.
    if (manager == NULL || --manager->users > 0)
        return;
    s_deviceManager = NULL;
    // The allocator is copied out first, as the manager's own field cannot be read once its
    // destructor has run.
    ZelAllocator *allocator = manager->allocator;
    ZelBinarySemaphoreDestruct(&manager->processingWake);
    ZelMutexDestruct(&manager->trackingLock);
    manager->~ZelAudioDeviceManagerCoreAudio();
    ZelAllocatorDeallocate(allocator, manager, sizeof(ZelAudioDeviceManagerCoreAudio));
}

ZelBool ZelAudioDeviceManagerCoreAudioInitializeForCapture(void)
{
    s_captureUsesCoreAudio = ZelCoreAudioIsSupported();
    // Lack of Core Audio support is not a failure: the call returns true without creating a
    // manager, and ZelAudioCapturerManagerUsesCoreAudio then reports false.
    return s_captureUsesCoreAudio ? ZelAudioDeviceManagerCoreAudioInit_() : ZEL_TRUE;
}

void ZelAudioDeviceManagerCoreAudioUninitializeForCapture(void)
{
    if (s_captureUsesCoreAudio)
        ZelAudioDeviceManagerCoreAudioRelease_();
}

ZelBool ZelAudioDeviceManagerCoreAudioInitializeForPlayback(void)
{
    s_playbackUsesCoreAudio = ZelCoreAudioIsSupported();
    return s_playbackUsesCoreAudio ? ZelAudioDeviceManagerCoreAudioInit_() : ZEL_TRUE;
}

void ZelAudioDeviceManagerCoreAudioUninitializeForPlayback(void)
{
    if (s_playbackUsesCoreAudio)
        ZelAudioDeviceManagerCoreAudioRelease_();
}

ZelBool ZelAudioCapturerManagerUsesCoreAudio(void)
{
    return s_captureUsesCoreAudio;
}

ZelBool ZelAudioPlaybackManagerUsesCoreAudio(void)
{
    return s_playbackUsesCoreAudio;
}

ZelAudioDeviceManagerCoreAudio *ZelAudioDeviceManagerCoreAudioGet(void)
{
    // A borrowed pointer that adds no user. It is NULL before the first successful initialize and
    // again after the last release.
    return s_deviceManager;
}

// Lookups ----------------------------------------------------------------------

static ma::EDataFlow FlowOf(ZelUint32 direction)
{
    // Any value other than the capture direction is treated as render.
    return direction == ZEL_AUDIO_DIRECTION_CAPTURE ? ma::eCapture : ma::eRender;
}

// The property as UTF-8 in at most 256 bytes; "Unknown" when it is not a
// wide text.
static void ZelAudioPropertyText(const ma::PropVariant &value, char out[256])
{
    if (value.vt != ma::VT_LPWSTR)
    {
        strcpy(out, "Unknown");
        return;
    }
    // The size is written out because out is a pointer inside this function, so sizeof(out) would
    // give the size of a pointer and not 256.
    ZelDevicesUtf16ToUtf8(value.text, out, 256);
}

// One endpoint's record; false when a step fails (logged).
static ZelBool CreateCoreAudioDevice_(const ma::EndpointRef &endpoint, ZelVector_ZelAudioDeviceDescription *list)
{
    std::u16string wideId;
    HRESULT hr = endpoint->GetId(&wideId);
    if (hr != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get device ID error:%x", (unsigned)hr);
        return ZEL_FALSE;
    }
    // The buffer has the same size as the one in ZelAudioDeviceManagerCoreAudioGetDeviceFromId,
    // which compares converted ids byte by byte. Keep the two equal, so that an id from the list
    // is converted the same way when it is looked up.
    char id[256];
    ZelDevicesUtf16ToUtf8(wideId, id, sizeof(id));
    hr = endpoint->OpenPropertyStore();
    if (hr != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get property store for device error:%x", (unsigned)hr);
        return ZEL_FALSE;
    }
    ma::PropVariant value;
    hr = endpoint->GetProperty(ma::PropertyKey::FriendlyName, &value);
    if (hr != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get friendly name for device error:%x", (unsigned)hr);
        return ZEL_FALSE;
    }
    char name[256];
    ZelAudioPropertyText(value, name);
    hr = endpoint->GetProperty(ma::PropertyKey::Manufacturer, &value);
    if (hr != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get device description for device error:%x", (unsigned)hr);
        return ZEL_FALSE;
    }
    char manufacturer[256];
    ZelAudioPropertyText(value, manufacturer);
    // The record is appended only after every property has been read, so a failing endpoint leaves
    // no partial entry in the list.
    return ZelAudioDeviceDescriptionAppend(list, name, manufacturer, id);
}

ZelBool ZelAudioDeviceManagerCoreAudioGetDevices(ZelAudioDeviceManagerCoreAudio *manager,
                                                 ZelVector_ZelAudioDeviceDescription *list, ZelUint32 direction)
{
    // The scope is declared before the collection and the endpoints, so it is destroyed after them
    // and COM stays held while their references are dropped.
    ZelDevicesComScope com;
    if (!com.Held())
        return ZEL_FALSE;
    if (manager == NULL)
        return ZEL_FALSE;
    std::unique_ptr<ma::EndpointCollection> collection;
    // Only active endpoints are listed; disabled or unplugged ones do not appear.
    HRESULT hr = manager->enumerator->EnumAudioEndpoints(FlowOf(direction), ma::DEVICE_STATE_ACTIVE, &collection);
    if (hr != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get device collection error:%x", (unsigned)hr);
        return ZEL_FALSE;
    }
    uint32_t count = 0;
    hr = collection->GetCount(&count);
    if (hr != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get device collection count error:%x", (unsigned)hr);
        return ZEL_FALSE;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        ma::EndpointRef endpoint;
        hr = collection->Item(i, &endpoint);
        if (hr != media::S_OK)
        {
            COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get device (%d) from collection error:%x", (int)i, (unsigned)hr);
            // One bad endpoint does not spoil the list: with three endpoints and a failure at
            // index 1, the entries for 0 and 2 are still added and the result is true. An empty
            // collection also gives true.
            continue;
        }
        if (!CreateCoreAudioDevice_(endpoint, list))
            COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create core audio capturer device %u", i);
    }
    return ZEL_TRUE;
}

// Makes its own enumerator, so it works without the shared manager. The failure text is used as
// the format string with the HRESULT as its only argument: it may hold one %x or no conversion at
// all, as with the two callers here.
static ma::EndpointRef ZelAudioDefaultEndpoint_(ZelUint32 direction, const char *failure)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return NULL;
    ma::EnumeratorRef enumerator;
    if (ma::CreateEnumerator(&enumerator) != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create device enumerator");
        return NULL;
    }
    ma::EndpointRef endpoint;
    HRESULT hr = enumerator->GetDefaultAudioEndpoint(FlowOf(direction), ma::eCommunications, &endpoint);
    // The role is the communications default, which the user can set to a different device than
    // the general default.
    if (hr != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, failure, (unsigned)hr);
        return NULL;
    }
    return endpoint;
}

ZelBool ZelAudioDeviceManagerCoreAudioGetDefaultDeviceId(ZelAudioDeviceManagerCoreAudio *manager,
                                                         ZelUint32 direction, ZelString *id)
{
    (void)manager;
    ma::EndpointRef endpoint = ZelAudioDefaultEndpoint_(direction, "Failed to get default device enumerator");
    if (endpoint == NULL)
        return ZEL_FALSE;
    std::u16string wideId;
    if (endpoint->GetId(&wideId) != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to get default device enumerator");
        return ZEL_FALSE;
    }
    char text[512];
    ZelDevicesUtf16ToUtf8(wideId, text, sizeof(text));
    // False here means that the string could not be assigned, even though the endpoint was found.
    return ZelStringAssignCStr(id, text) != NULL;
}

ma::EndpointRef ZelAudioCommonCoreAudioGetDefaultDevice(ZelUint32 direction)
{
    return ZelAudioDefaultEndpoint_(direction, "Unable to get device collection error:%x");
}

// Finds an endpoint by comparing the id with every active endpoint of the direction. NULL covers
// both an error and no match, so the id of a disabled device, or of one from the other direction,
// gives NULL. The id must not be NULL, as it goes straight to strcmp.
ma::EndpointRef ZelAudioDeviceManagerCoreAudioGetDeviceFromId(const char *id, ZelUint32 direction,
                                                             ZelAllocator *allocator)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return NULL;
    (void)allocator;
    // A virtual device that has not been switched yet plays on the default
    // endpoint; any other id opens only the endpoint it names, never a
    // stand-in.
    if (strcmp(id, "0") == 0)
        return ZelAudioCommonCoreAudioGetDefaultDevice(direction);
    ma::EnumeratorRef enumerator;
    if (ma::CreateEnumerator(&enumerator) != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create device enumerator");
        return NULL;
    }
    std::unique_ptr<ma::EndpointCollection> collection;
    HRESULT hr = enumerator->EnumAudioEndpoints(FlowOf(direction), ma::DEVICE_STATE_ACTIVE, &collection);
    if (hr != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get device collection error:%x", (unsigned)hr);
        return NULL;
    }
    uint32_t count = 0;
    hr = collection->GetCount(&count);
    if (hr != media::S_OK)
    {
        COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get device collection count error:%x", (unsigned)hr);
        return NULL;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        ma::EndpointRef endpoint;
        hr = collection->Item(i, &endpoint);
        if (hr != media::S_OK)
        {
            COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get device (%d) from collection error:%x", (int)i, (unsigned)hr);
            // Unlike the device list, the search gives up at the first endpoint that cannot be
            // read, even if the wanted one might come later.
            return NULL;
        }
        std::u16string wideId;
        hr = endpoint->GetId(&wideId);
        if (hr != media::S_OK)
        {
            COMMON_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to get device ID error:%x", (unsigned)hr);
            return NULL;
        }
        char text[256];
        ZelDevicesUtf16ToUtf8(wideId, text, sizeof(text));
        if (strcmp(text, id) == 0)
            return endpoint;
    }
    return NULL;
}

// Notices and tracking -----------------------------------------------------------

ZelBool ZelAudioDeviceManagerCoreAudioRegisterEndpointNotificationCallback(
    ZelAudioDeviceManagerCoreAudio *manager, ZelAudioDeviceManagerCoreAudioCallback callback, void *userData)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return ZEL_FALSE;
    // A manager holds at most one client. A second call succeeds without looking at its callback
    // or user data; to change them, unregister first.
    if (manager->notificationClient != NULL)
        return ZEL_TRUE;
    ZelAudioNotificationClient *client = new (std::nothrow) ZelAudioNotificationClient(callback, userData);
    if (client == NULL || manager->enumerator->RegisterEndpointNotificationCallback(client) != media::S_OK)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to register notification callback");
        // Gives back the reference from construction, as no field has taken the client over.
        if (client != NULL)
            client->Release();
        return ZEL_FALSE;
    }
    manager->notificationClient = client;
    return ZEL_TRUE;
}

void ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(ZelAudioDeviceManagerCoreAudio *manager)
{
    ZelAudioNotificationClient *client = manager->notificationClient;
    if (client == NULL)
        return;
    // The client is unregistered before its reference is dropped, so it is still alive while the
    // service can call it. Clearing the field afterwards lets a later start register anew.
    manager->enumerator->UnregisterEndpointNotificationCallback(client);
    client->Release();
    manager->notificationClient = NULL;
}

// The direction indexes arrays of two entries, so it must be one of the two direction constants.
// On false, *slot is left as it was.
ZelBool ZelAudioDeviceManagerCoreAudioAttach(ZelUint32 direction, void *manager,
                                             ZelAudioDeviceManagerCoreAudioUpdate update,
                                             ZelAudioDeviceManagerCoreAudio **slot)
{
    if (s_deviceManager == NULL)
        return ZEL_FALSE;
    // The manager is stored before its update function. The processing loop loads the function
    // first and skips the direction when it is NULL, so once it sees the function the manager
    // pointer is already there.
    s_deviceManager->managers[direction].store(manager);
    s_deviceManager->update[direction].store(update);
    *slot = s_deviceManager;
    return ZEL_TRUE;
}

// Adapts the typed manager update to the void pointer signature that the processing loop calls.
static void ZelAudioDeviceManagerCoreAudioRefreshCapturers_(void *manager)
{
    ZelAudioCapturerManagerInternalUpdate((ZelAudioCapturerManagerInternal *)manager);
}

static void ZelAudioDeviceManagerCoreAudioRefreshSpeakers_(void *manager)
{
    ZelAudioPlaybackManagerInternalUpdate((ZelAudioPlaybackManagerInternal *)manager);
}

ZelBool ZelAudioDeviceManagerCoreAudioAttachCapturerManager(ZelAudioCapturerManagerInternal *manager)
{
    return ZelAudioDeviceManagerCoreAudioAttach(ZEL_AUDIO_DIRECTION_CAPTURE, manager,
                                                ZelAudioDeviceManagerCoreAudioRefreshCapturers_, &manager->platform);
}

ZelBool ZelAudioDeviceManagerCoreAudioAttachPlaybackManager(ZelAudioPlaybackManagerInternal *manager)
{
    return ZelAudioDeviceManagerCoreAudioAttach(ZEL_AUDIO_DIRECTION_RENDER, manager,
                                                ZelAudioDeviceManagerCoreAudioRefreshSpeakers_, &manager->backEnd);
}

void ZelAudioDeviceManagerCoreAudioDetach(ZelUint32 direction)
{
    if (s_deviceManager == NULL)
        return;
    // The reverse of the attach order: with the function cleared first, a pass that loads it from
    // now on skips this direction and does not read the manager pointer.
    s_deviceManager->update[direction].store(NULL);
    s_deviceManager->managers[direction].store(NULL);
}

// A notice: one pending refresh, however many notices arrive before it.
static void ZelAudioDeviceManagerCoreAudioOnNotice_(void *userData)
{
    ZelAudioDeviceManagerCoreAudio *manager = (ZelAudioDeviceManagerCoreAudio *)userData;
    ZelInt32 expected = 0;
    // Changes 0 to 1 and does nothing if it is already 1. The wake semaphore is not posted, so the
    // processing thread sees the flag on its next pass, after a wait of at most about 10 ms.
    manager->pending.compare_exchange_strong(expected, 1);
}

// The processing thread. The pending flag is taken (set to 0) before the
// refreshes, so a notice that arrives during them asks for one more.
static ZelInt32 ZelAudioDeviceManagerCoreAudioProcessing_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelAudioDeviceManagerCoreAudio *manager = (ZelAudioDeviceManagerCoreAudio *)argument;
    while (manager->processing.load() != 0)
    {
        // Five notices during one wait leave the flag at 1, so the exchange returns 1 once and a
        // single pass covers them all.
        if (manager->pending.exchange(0) > 0)
        {
            // The playback manager first, then the capture manager.
            for (ZelUint32 direction : {ZEL_AUDIO_DIRECTION_RENDER, ZEL_AUDIO_DIRECTION_CAPTURE})
            {
                ZelAudioDeviceManagerCoreAudioUpdate update = manager->update[direction].load();
                // The tracking flag is checked as well as the function, so an attached manager
                // whose detector was not started, or was stopped, is not refreshed.
                if (update != NULL && manager->tracking[direction].load())
                    update(manager->managers[direction].load());
            }
            // Counts passes, not manager updates: it goes up by one whether two, one or no
            // directions were refreshed.
            manager->refreshes.fetch_add(1);
        }
        ZelTime until = ZelTimeGetCurrentMonotonicTime() + 10 * ZEL_TIME_NS_PER_MS;
        // Holds the deadline only around the wait and is 0 while the thread is working, which
        // tells a waiting thread from a busy one.
        manager->pausedUntil.store(until);
        ZelBinarySemaphoreWaitUntil(&manager->processingWake, until);
        manager->pausedUntil.store(0);
    }
    return 0;
}

// The first direction to start brings up the registration and the thread; the second only joins
// them. The lock covers the whole call, so two directions starting together cannot create two
// threads.
ZelBool ZelAudioDeviceManagerCoreAudioStartDeviceDetector_(ZelAudioDeviceManagerCoreAudio *manager,
                                                          ZelUint32 direction)
{
    ZelMutexLock(&manager->trackingLock);
    if (manager->started)
    {
        // The exchange returns the old flag, so starting the same direction twice counts once.
        // Capture, capture, render gives trackers 2, not 3.
        if (!manager->tracking[direction].exchange(ZEL_TRUE))
            manager->trackers++;
        ZelMutexUnlock(&manager->trackingLock);
        return ZEL_TRUE;
    }
    if (!ZelAudioDeviceManagerCoreAudioRegisterEndpointNotificationCallback(
            manager, ZelAudioDeviceManagerCoreAudioOnNotice_, manager))
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to register notification callback");
        ZelMutexUnlock(&manager->trackingLock);
        return ZEL_FALSE;
    }
    // Set before the thread starts, because the loop tests it first and would end at once on 0.
    manager->processing.store(1);
    if (ZelThreadConstruct(&manager->processingThread, "ZelAudioCapturerManagerDeviceProcessing",
                           ZelThreadGetMaxPriority(), 0, ZelAudioDeviceManagerCoreAudioProcessing_, manager) == NULL)
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct capturer change processing thread");
        // A failed start undoes the registration, and started stays false, so a later call can try
        // again from the beginning.
        ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(manager);
        ZelMutexUnlock(&manager->trackingLock);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&manager->processingThread))
    {
        MANAGER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to start capturer change processing thread");
        // The thread object was constructed by this point, so it is destructed here, unlike in the
        // branch above.
        ZelThreadDestruct(&manager->processingThread);
        ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(manager);
        ZelMutexUnlock(&manager->trackingLock);
        return ZEL_FALSE;
    }
    manager->started = ZEL_TRUE;
    manager->trackers = 1;
    manager->tracking[direction].store(ZEL_TRUE);
    ZelMutexUnlock(&manager->trackingLock);
    return ZEL_TRUE;
}

void ZelAudioDeviceManagerCoreAudioStopDeviceDetector_(ZelAudioDeviceManagerCoreAudio *manager, ZelUint32 direction)
{
    ZelMutexLock(&manager->trackingLock);
    // The order of the tests carries the counting: the flag is cleared only when the detector
    // runs, and trackers drops only if the flag was set. With both directions tracked, stopping
    // capture takes trackers from 2 to 1 and returns; stopping render takes it to 0 and goes on to
    // the teardown.
    if (!manager->started || !manager->tracking[direction].exchange(ZEL_FALSE) || --manager->trackers > 0)
    {
        ZelMutexUnlock(&manager->trackingLock);
        return;
    }
    manager->started = ZEL_FALSE;
    // Notices are cut off first, then the thread is ended. The processing loop never takes
    // trackingLock, so it can finish while this function holds it.
    ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(manager);
    // The flag must be 0 before the post, otherwise the woken loop could test it too early and go
    // back to waiting. The post only saves the rest of the 10 ms wait.
    manager->processing.store(0);
    ZelBinarySemaphorePost(&manager->processingWake);
    ZelThreadDestruct(&manager->processingThread);
    // A notice that came in too late to be handled is dropped here, so it does not trigger a
    // refresh right after the next start.
    manager->pending.store(0);
    ZelMutexUnlock(&manager->trackingLock);
}
