// What the logic's device units share: the log macro and uniform access to
// the three engine device managers by device type.
#ifndef APP_LOGIC_DEVICES_INTERNAL_H
#define APP_LOGIC_DEVICES_INTERNAL_H

#include <string>

#include "AppLogicAppObject.h"
#include "AppLogicDevices.h"
#include "ZelLog.h"
#include "ZelMutex.h"

#define DEVICES_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace applogicdevices {

// One engine device of any type, read through its manager.
struct EngineDevice
{
    void *handle = nullptr;  // ZelAudioPlaybackDevice, ZelAudioCapturer or ZelVideoCapturer
    std::string name;
    std::string id;
    std::string ownName;  // audio: the physical device's name
    bool hidden = false;  // cameras the platform hides
    bool voiceProcessing = false;  // microphones the system offers echo cancellation for
};

// The engine manager's device count of the type, at most 30; 0 for another
// type or a manager that is not started.
ZelUint32 EngineCount(AppLogicDevices *devices, ZelUint32 type);
// The manager's own lock of the type (recursive); null without a manager.
ZelMutex *ManagerLock(AppLogicDevices *devices, ZelUint32 type);

// Holds the engine manager's lock of the type while a device read from it
// is used. The manager takes a removed device out of its list, tells its
// listeners and frees it, all under that lock, on its own thread; a device
// read and handed to the capturer or renderer under one hold cannot be
// freed in between, and once handed over the removal's listener takes it
// back from them before the free.
class DeviceListHold
{
  public:
    DeviceListHold(AppLogicDevices *devices, ZelUint32 type) : lock_(ManagerLock(devices, type))
    {
        if (lock_ != nullptr) ZelMutexLock(lock_);
    }
    ~DeviceListHold()
    {
        if (lock_ != nullptr) ZelMutexUnlock(lock_);
    }
    DeviceListHold(const DeviceListHold &) = delete;
    DeviceListHold &operator=(const DeviceListHold &) = delete;

  private:
    ZelMutex *lock_;
};

// The device at index; false when out of range.
bool EngineDeviceAt(AppLogicDevices *devices, ZelUint32 type, ZelUint32 index, EngineDevice *device);
// The manager handle of the type for the device-selection manager.
void *EngineManager(AppLogicDevices *devices, ZelUint32 type);

// Copies text into a slot of size bytes, cut and NUL-terminated.
void CopyText(char *slot, size_t size, const char *text);
bool EqualNoCase(const char *a, const char *b);

// The application object's parts; null without an object.
ZelAppCapturer *Capturer(AppLogic *logic);
ZelAppRenderer *Renderer(AppLogic *logic);
ZelAppParticipant *Participant(AppLogic *logic);
// Records the selection of the type (engine index or 30) in the flags and
// indexes of AppLogicDevices.
void SetSelected(AppLogic *logic, ZelUint32 type, ZelUint32 index);

// Whether the call is in one of the two media states.
bool Joined(AppLogic *logic);
bool JoiningOrJoined(AppLogic *logic);

}  // namespace applogicdevices

#endif  // APP_LOGIC_DEVICES_INTERNAL_H
