// The legacy audio back ends' common module, device lookups, lists and the
// managers' device-change detector.
#include "ZelAudioCommonDirectSound.h"

#include <string.h>

#include <string>

#include "ZelDevicesPlatformShared.h"
#include "ZelLog.h"

namespace mr = media::ring;

// Stays -1 until the first initialize, and keeps its value after the last uninitialize, so later
// messages still carry a registered category.
static ZelInt32 s_category = -1;
// Number of initialize calls not yet matched by an uninitialize. It is a plain integer, so those
// calls must not overlap.
static ZelInt32 s_refCount = 0;

#define DS_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)

ZelInt32 ZelAudioCommonDirectSoundGetLogCategory_(void)
{
    return s_category;
}

// Shared by the capture and playback modules; the first start registers the
// category and puts the ring buffers on the engine's clock.
ZelBool ZelAudioCommonDirectSoundInitialize(void)
{
    // Only the call that takes the count from 0 to 1 does the work; later ones just add a user.
    if (s_refCount++ == 0)
    {
        s_category = ZelLogRegisterCategory("ZelAudioCommonDirectSound",
                                            "Direct Sound information for common operations of capture and playback");
        mr::SetTimeSource(ZelDevicesEngineTimeSource());
    }
    return ZEL_TRUE;
}

void ZelAudioCommonDirectSoundUninitialize(void)
{
    // The first test keeps a surplus call from taking the count below zero, which would make the
    // next initialize skip its work. With two users, the first call leaves the time source in
    // place and the second removes it.
    if (s_refCount > 0 && --s_refCount == 0)
        mr::SetTimeSource(NULL);
}

// Creates the property set and turns the step that failed into a log message. Failures to load the
// library or find its entry point are reported as E_FAIL; the later steps pass on their own result
// code.
media::HRESULT ZelAudioCommonDirectSoundCreate_(mr::PropertySetRef *propertySet)
{
    mr::PropertySetStep failed = mr::PropertySetStep::None;
    media::HRESULT hr = mr::CreatePropertySet(propertySet, &failed);
    switch (failed)
    {
    case mr::PropertySetStep::None:
        break;
    case mr::PropertySetStep::LoadLibrary:
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "LoadLibrary failed");
        return media::E_FAIL;
    case mr::PropertySetStep::GetProcAddress:
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "GetProcAddress failed");
        return media::E_FAIL;
    case mr::PropertySetStep::GetClassObject:
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "pfnDllGetClassObject failed error code %i", (int)hr);
        return hr;
    case mr::PropertySetStep::CreateInstance:
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "CreateInstance failed error code %i", (int)hr);
        return hr;
    }
    return hr;
}

// Finds the wave id and interface path of a known GUID, the reverse of
// ZelAudioCommonDirectSoundGetInfoFromInterface_. The path buffer holds size bytes, terminator
// included, and is written only on success.
ZelBool ZelAudioCommonDirectSoundGetInfoFromGUID_(const win::GUID &device, ZelUint32 *waveId, char *path,
                                                  ZelUint32 size)
{
    mr::PropertySetRef set;
    media::HRESULT hr = ZelAudioCommonDirectSoundCreate_(&set);
    if (hr != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCommonDirectSoundCreate_ failed. hr code %i", (int)hr);
        return ZEL_FALSE;
    }
    uint32_t needed = 0;
    // The first call passes no buffer and only asks for the size, which the second call then hands
    // in with the real buffer.
    hr = set->GetDescription(device, mr::kDescriptionRequestBytes, NULL, 0, &needed);
    if (hr != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "pKsPropertySet->Get failed. failed to get size. hr code %i", (int)hr);
        return ZEL_FALSE;
    }
    if (needed == 0)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "ulBytesReturned returned 0 bytes");
        return ZEL_FALSE;
    }
    mr::DeviceDescription data;
    uint32_t returned = 0;
    hr = set->GetDescription(device, mr::kDescriptionRequestBytes, &data, needed, &returned);
    if (hr != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "pKsPropertySet->Get failed. failed to get data. hr code %i", (int)hr);
        return ZEL_FALSE;
    }
    *waveId = data.waveDeviceId;
    DS_LOG(ZEL_LOG_LEVEL_DEBUG, "Wave ID %i", (int)data.waveDeviceId);
    // Equality is refused as well, because the terminator needs a byte: a 256-byte buffer takes at
    // most 255 characters. A path that is too long is an error rather than cut short, as a
    // shortened one would no longer match in a lookup.
    if (data.interfacePath.size() >= 256 || data.interfacePath.size() >= size)
        return ZEL_FALSE;
    memcpy(path, data.interfacePath.c_str(), data.interfacePath.size() + 1);
    DS_LOG(ZEL_LOG_LEVEL_DEBUG, "device id %s", path);
    return ZEL_TRUE;
}

namespace {

// The wanted path and direction go to the enumeration callback, and the
// result comes back, through its own context: lookups may run at once.
struct InterfaceLookup
{
    // Borrowed from the caller, which is enough because the enumeration ends before the lookup
    // returns.
    const char *path;
    mr::DataFlow flow;
    bool found;
    win::GUID device;
    ZelUint32 waveId;
};

// Enumeration callback: true asks for the next device, false ends the search, so the first match
// wins.
bool FindInterface(const mr::DeviceDescription &device, void *context)
{
    InterfaceLookup *lookup = static_cast<InterfaceLookup *>(context);
    // The path has to match exactly, including case. The direction is compared too, so a device
    // with the same path but the other direction is not taken.
    if (device.dataFlow == lookup->flow && device.type == mr::DeviceTypeWdm && device.interfacePath == lookup->path)
    {
        lookup->found = true;
        lookup->device = device.deviceId;
        lookup->waveId = device.waveDeviceId;
        return false;
    }
    return true;
}

}  // namespace

// Turns an interface path into the GUID and wave id needed to open the device. Both outputs are
// written only when a device was found, so on false the caller's values are unchanged.
ZelBool ZelAudioCommonDirectSoundGetInfoFromInterface_(const char *path, win::GUID *device, ZelUint32 *waveId,
                                                       ZelUint32 direction)
{
    mr::PropertySetRef set;
    media::HRESULT hr = ZelAudioCommonDirectSoundCreate_(&set);
    if (hr != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioCommonDirectSoundCreate_ failed. hr code %i", (int)hr);
        return ZEL_FALSE;
    }
    // Direction 1 looks among the capture devices, and any other value among the render devices.
    InterfaceLookup lookup{path, direction == 1 ? mr::DataFlowCapture : mr::DataFlowRender, false, {}, 0};
    hr = set->Enumerate(FindInterface, &lookup);
    if (hr != media::S_OK)
    {
        DS_LOG(ZEL_LOG_LEVEL_ERROR, "pKsPropertySet->Get failed. hr code %i", (int)hr);
        return ZEL_FALSE;
    }
    // An enumeration that ran through without a match also ends with S_OK, so the flag has to be
    // tested separately.
    if (!lookup.found)
        return ZEL_FALSE;
    *device = lookup.device;
    *waveId = lookup.waveId;
    DS_LOG(ZEL_LOG_LEVEL_DEBUG, "GUID %x-%x-%x-%x", (unsigned)device->Data1, (unsigned)device->Data2,
           (unsigned)device->Data3, (unsigned)device->Data4[0]);
    DS_LOG(ZEL_LOG_LEVEL_DEBUG, "Wave ID id %i", (int)*waveId);
    return ZEL_TRUE;
}

namespace {

struct ListContext
{
    ZelVector_ZelAudioDeviceDescription *list;
};

// Adds one enumerated device to the list. The path stored with it has the form that
// ZelAudioCommonDirectSoundGetInfoFromInterface_ compares against, so an entry can later be
// resolved to its device again.
bool AddDevice(const win::GUID *guid, const std::u16string &description, const std::u16string &, void *context)
{
    if (guid == NULL)
        return true;  // the primary driver
    char name[256];
    ZelDevicesUtf16ToUtf8(description, name, sizeof name);
    char path[256];
    ZelUint32 waveId = 0;
    if (!ZelAudioCommonDirectSoundGetInfoFromGUID_(*guid, &waveId, path, sizeof path))
        return false;
    return ZelAudioDeviceDescriptionAppend(static_cast<ListContext *>(context)->list, name, "none", path) != 0;
}

}  // namespace

// Appends to the caller's list without clearing it first.
ZelBool ZelAudioCommonDirectSoundGetDevices_(ZelVector_ZelAudioDeviceDescription *list, ZelUint32 direction)
{
    ListContext context{list};
    media::HRESULT hr = direction == ZEL_AUDIO_DIRECTION_CAPTURE ? mr::DirectSoundCaptureEnumerate(AddDevice, &context)
                                                                 : mr::DirectSoundEnumerate(AddDevice, &context);
    return hr == media::S_OK;
}

ZelBool ZelAudioCommonDirectSoundGetDefaultDeviceId_(ZelUint32 direction, ZelString *id)
{
    win::GUID device{};
    // The call's result is not tested. The GUID starts as zeros, and one whose first three fields
    // are still zero is taken to mean that there is no default device.
    mr::GetDeviceID(direction == ZEL_AUDIO_DIRECTION_CAPTURE ? mr::DSDEVID_DefaultCapture : mr::DSDEVID_DefaultPlayback,
                    &device);
    if (device.Data1 == 0 && device.Data2 == 0 && device.Data3 == 0)
        return ZEL_FALSE;
    char path[256];
    ZelUint32 waveId = 0;
    if (!ZelAudioCommonDirectSoundGetInfoFromGUID_(device, &waveId, path, sizeof path))
        return ZEL_FALSE;
    return ZelStringAssignCStr(id, path) != NULL;
}

// The detector -----------------------------------------------------------------------

static ZelInt32 ZelAudioDirectSoundDetectorThread_(ZelThread *thread, void *argument)
{
    (void)thread;
    auto *detector = static_cast<ZelAudioDirectSoundDetector *>(argument);
    ZelDeviceChangeWindow change{detector->windowClass, mr::KSCATEGORY_AUDIO, detector->scan, detector->manager,
                                 nullptr, nullptr};
    if (ZelDeviceChangeWindowOpen(&change) != ZEL_DEVICE_CHANGE_WINDOW_OPEN)
    {
        // Stop waits for this post, window or not.
        ZelBinarySemaphorePost(&detector->ready);
        return 1;
    }
    // Stored before the post, so that a stop woken by ready is sure to see the window.
    detector->window.store(change.window);
    ZelBinarySemaphorePost(&detector->ready);
    // The window is already open at the first scan, which leaves no gap between the two for a
    // device change to fall into.
    detector->scan(detector->manager);
    ZelDeviceChangeWindowRun(&change);
    // Runs after the message loop has ended, so no change notice from it can add a device again
    // afterwards.
    detector->removeAll(detector->manager);
    ZelDeviceChangeWindowDestroy(&change);
    return 0;
}

// Success means that the thread was started, not that its window opened; that outcome shows only
// in the window field once ready is posted. On failure everything built so far is destructed
// again.
ZelBool ZelAudioDirectSoundDetectorStart(ZelAudioDirectSoundDetector *detector, ZelInt32 category,
                                         const char *constructFailedText, const char *startFailedText)
{
    // Clears the field before the thread exists, so a detector used again cannot offer a window
    // from an earlier run.
    detector->window.store(nullptr);
    if (ZelBinarySemaphoreConstruct(&detector->ready) == NULL)
        return ZEL_FALSE;
    ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&detector->thread, detector->threadName, priority, 0, ZelAudioDirectSoundDetectorThread_,
                           detector) == NULL)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, category, "%s", constructFailedText);
        ZelBinarySemaphoreDestruct(&detector->ready);
        return ZEL_FALSE;
    }
    if (!ZelThreadStart(&detector->thread))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, category, "%s", startFailedText);
        ZelThreadDestruct(&detector->thread);
        ZelBinarySemaphoreDestruct(&detector->ready);
        return ZEL_FALSE;
    }
    // Set last, so that a stop after a failed start returns at once instead of waiting on a
    // destructed semaphore.
    detector->started.store(ZEL_TRUE);
    return ZEL_TRUE;
}

void ZelAudioDirectSoundDetectorStop(ZelAudioDirectSoundDetector *detector)
{
    // The exchange lets just one call through per successful start; a repeated stop returns here.
    if (!detector->started.exchange(ZEL_FALSE))
        return;
    // The thread either publishes its window or ends without one; waiting
    // for a window alone would never end in the second case.
    ZelBinarySemaphoreWaitTimeout(&detector->ready, ZEL_TIME_INFINITE);
    void *window = detector->window.exchange(nullptr);
    // Closing the window is what ends the thread's message loop. With no window the thread is
    // already on its way out, and the join alone is enough.
    if (window != nullptr)
        ZelDeviceChangeWindowClose(window);
    ZelThreadJoin(&detector->thread);
    ZelThreadDestruct(&detector->thread);
    // Destructed only after the join, since the thread posts to it.
    ZelBinarySemaphoreDestruct(&detector->ready);
}
