/*
 * Asks the engine's audio managers for the default device and for the physical device behind the
 * "Same as system" entry. The device type decides which manager the untyped pointer is cast to, so
 * type and pointer must belong together. Each read holds the manager's own lock and copies names
 * and ids into strings before letting go, so no device pointer outlives the lock. The search for
 * the physical device then runs on that copy, without the lock.
 */
#include "SarvoClientDefaultSystemDevice.h"

#include "DeviceDetail.h"
#include "ZelAudioCapturerManager.h"
#include "ZelAudioCapturerManagerInternal.h"
#include "ZelAudioPlaybackManager.h"
#include "ZelAudioPlaybackManagerInternal.h"
#include "DeviceSelectionLog.h"

namespace {

// The manager's own lock, held while its devices are read: the manager
// frees a removed device on its own thread (the lock is recursive).
class ManagerHold
{
  public:
    // A null lock is accepted, and the object then does nothing at either end.
    explicit ManagerHold(ZelMutex *lock) : lock_(lock)
    {
        if (lock_) ZelMutexLock(lock_);
    }
    ~ManagerHold()
    {
        if (lock_) ZelMutexUnlock(lock_);
    }
    // A copy would unlock the same mutex a second time.
    ManagerHold(const ManagerHold &) = delete;
    ManagerHold &operator=(const ManagerHold &) = delete;

  private:
    ZelMutex *lock_;
};

// The overload follows the manager's type. The manager itself must not be null, which the callers
// check first; one without its internal part gives a null lock.
ZelMutex *LockOf(ZelAudioPlaybackManager *manager) { return manager->internal ? &manager->internal->lock : nullptr; }
ZelMutex *LockOf(ZelAudioCapturerManager *manager) { return manager->manager ? &manager->manager->lock : nullptr; }

SarvoClientOsDefaultDeviceQuery gQuery = nullptr;

// The format has to consume exactly one integer argument, the device type.
void Log(ZelUint32 level, const char *format, ZelUint32 type)
{
    DEVSEL_LOG(level, format, type);
}

}  // namespace

ZelBool SarvoClientGetOSDefaultDevice(ZelUint32 type, void *deviceManager, std::string *name, std::string *id,
                                      ZelBool quiet)
{
    // A query that is set replaces the whole lookup, including the check for a null manager.
    if (gQuery) return gQuery(type, deviceManager, name, id, quiet);
    if (!deviceManager) {
        Log(quiet ? ZEL_LOG_LEVEL_DEBUG : ZEL_LOG_LEVEL_ERROR, "Invalid device manager object for device = %d", type);
        return ZEL_FALSE;
    }
    const char *deviceName = nullptr;
    const char *deviceId = nullptr;
    if (type == SARVO_CLIENT_DEVICE_TYPE_SPEAKER) {
        auto *manager = static_cast<ZelAudioPlaybackManager *>(deviceManager);
        // Stays in force until the branch ends, after both strings have been assigned from the
        // device's text.
        ManagerHold hold(LockOf(manager));
        ZelAudioPlaybackDevice *device = ZelAudioPlaybackManagerGetDefaultDevice(manager);
        if (!device) return ZEL_FALSE;
        deviceName = ZelAudioPlaybackDeviceGetName(device);
        deviceId = ZelAudioPlaybackDeviceGetId(device);
        // Either output may be null when the caller does not want it; a missing text becomes an
        // empty string.
        if (name) name->assign(deviceName ? deviceName : "");
        if (id) id->assign(deviceId ? deviceId : "");
    } else if (type == SARVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        auto *manager = static_cast<ZelAudioCapturerManager *>(deviceManager);
        ManagerHold hold(LockOf(manager));
        ZelAudioCapturer *device = ZelAudioCapturerManagerGetDefaultDevice(manager);
        if (!device) return ZEL_FALSE;
        deviceName = ZelAudioCapturerGetName(device);
        deviceId = ZelAudioCapturerGetId(device);
        if (name) name->assign(deviceName ? deviceName : "");
        if (id) id->assign(deviceId ? deviceId : "");
    } else {
        Log(ZEL_LOG_LEVEL_ERROR, "Invalid device type = %d", type);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void SarvoClientSetOsDefaultDeviceQuery(SarvoClientOsDefaultDeviceQuery query) { gQuery = query; }

// Finds the virtual entry by name, then the first device whose id equals its physicalId, ignoring
// case. If the virtual entry has physicalId "b2" and the list holds "Desk Mic" with id "B2", the
// result is "Desk Mic" and "B2". The outputs are written only on success.
ZelBool SarvoClientFindPhysicalDeviceOfVirtualDevice(const std::vector<SarvoClientAudioDeviceIds> &devices,
                                                    std::string *name, std::string *id)
{
    // The last device so named is the virtual one.
    const SarvoClientAudioDeviceIds *virtualDevice = nullptr;
    for (size_t i = devices.size(); i-- > 0;) {
        if (DeviceSelectionEqualNoCase(devices[i].name, DeviceSelectionGetSameAsSystemName())) {
            virtualDevice = &devices[i];
            break;
        }
    }
    if (!virtualDevice) return ZEL_FALSE;
    for (const SarvoClientAudioDeviceIds &device : devices) {
        if (DeviceSelectionEqualNoCase(device.id, virtualDevice->physicalId)) {
            if (name) *name = device.name;
            if (id) *id = device.id;
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

ZelBool SarvoClientGetPhysicalDeviceOfVirtualDevice(ZelUint32 type, void *deviceManager, std::string *name,
                                                   std::string *id)
{
    // The name is required here, while id may be null.
    if (!deviceManager || !name) {
        Log(ZEL_LOG_LEVEL_ERROR, "Invalid device manager object for device = %d", type);
        return ZEL_FALSE;
    }
    auto text = [](const char *t) { return std::string(t ? t : ""); };
    // Filled under the lock in the manager's order, which decides the result when names or ids
    // occur twice.
    std::vector<SarvoClientAudioDeviceIds> devices;
    if (type == SARVO_CLIENT_DEVICE_TYPE_SPEAKER) {
        ZelAudioPlaybackManager *manager = static_cast<ZelAudioPlaybackManager *>(deviceManager);
        ManagerHold hold(LockOf(manager));
        const ZelUint32 count = ZelAudioPlaybackManagerGetNumDevices(manager);
        for (ZelUint32 i = 0; i < count; ++i) {
            ZelAudioPlaybackDevice *device = ZelAudioPlaybackManagerGetDeviceAt(manager, i);
            if (!device) break;  // the list shrank meanwhile
            devices.push_back({text(ZelAudioPlaybackDeviceGetName(device)), text(ZelAudioPlaybackDeviceGetId(device)),
                               text(ZelAudioPlaybackDeviceGetRealId(device))});
        }
    } else if (type == SARVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        ZelAudioCapturerManager *manager = static_cast<ZelAudioCapturerManager *>(deviceManager);
        ManagerHold hold(LockOf(manager));
        const ZelUint32 count = ZelAudioCapturerManagerGetNumDevices(manager);
        for (ZelUint32 i = 0; i < count; ++i) {
            ZelAudioCapturer *device = ZelAudioCapturerManagerGetDeviceAt(manager, i);
            // As with the speakers, a null entry ends the copying, and the search runs on what was
            // collected so far.
            if (!device) break;
            devices.push_back({text(ZelAudioCapturerGetName(device)), text(ZelAudioCapturerGetId(device)),
                               text(ZelAudioCapturerGetRealId(device))});
        }
    } else {
        Log(ZEL_LOG_LEVEL_ERROR, "Invalid device type = %d", type);
        return ZEL_FALSE;
    }
    // The lock is already released here; the search needs only the copied strings.
    return SarvoClientFindPhysicalDeviceOfVirtualDevice(devices, name, id);
}
