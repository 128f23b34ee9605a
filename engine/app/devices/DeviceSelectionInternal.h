// Helpers shared by the parts of the device-selection manager that select
// devices: the method in force, the lists that exist, the selected record and
// the one order of the audio list locks.
#ifndef DEVICE_SELECTION_INTERNAL_H
#define DEVICE_SELECTION_INTERNAL_H

#include <mutex>

#include "AppConfiguration.h"
#include "DeviceDetail.h"
#include "DeviceSelectionLog.h"

#define DEVSEL_INFO(...) DEVSEL_LOG(ZEL_LOG_LEVEL_INFO, __VA_ARGS__)

namespace devsel {

constexpr ZelUint32 kNone = DEVICE_SELECTION_NO_DEVICE;
constexpr ZelUint32 kSpeaker = SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
constexpr ZelUint32 kMicrophone = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
constexpr ZelUint32 kCamera = SARVO_CLIENT_DEVICE_TYPE_CAMERA;

enum SelectionMethod
{
    METHOD_AUTOMATIC = 0,
    METHOD_KIOSK = 1,
    METHOD_OS_DEFAULT = 2,
    METHOD_OS_DEFAULT_USER_CHOICE = 3,
};

// Read for every decision; values the method table does not know act as 0.
inline SelectionMethod Method()
{
    const ZelUint32 value = AppConfigurationGetDeviceSelectionMethod(&appConfig);
    return value <= METHOD_OS_DEFAULT_USER_CHOICE ? static_cast<SelectionMethod>(value) : METHOD_AUTOMATIC;
}

inline bool IsAudio(ZelUint32 type) { return type == kSpeaker || type == kMicrophone; }

inline const char *TypeName(ZelUint32 type) { return DeviceSelectionDeviceTypeName(type); }

// The list of the type when it has been created.
inline DeviceSelectionCurrentList *Existing(ZelUint32 type)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    return list && list->present ? list : nullptr;
}

inline DeviceDetail *Selected(DeviceSelectionCurrentList *list)
{
    return list && list->selectedIndex < list->devices.size() ? &list->devices[list->selectedIndex] : nullptr;
}
inline const DeviceDetail *Selected(const DeviceSelectionCurrentList *list)
{
    return list && list->selectedIndex < list->devices.size() ? &list->devices[list->selectedIndex] : nullptr;
}

inline const char *SelectedName(const DeviceSelectionCurrentList *list)
{
    const DeviceDetail *d = Selected(list);
    return d ? d->name.c_str() : "";
}

inline ZelUint32 SelectedProperties(const DeviceSelectionCurrentList *list)
{
    const DeviceDetail *d = Selected(list);
    return d ? d->properties : 0;
}

// The two audio locks in the one order every operation takes them:
// microphone, then speaker.
class AudioLocks
{
  public:
    AudioLocks(DeviceSelectionCurrentList *a, DeviceSelectionCurrentList *b)
    {
        DeviceSelectionCurrentList *microphone = DeviceSelectionGetCurrentList(kMicrophone);
        DeviceSelectionCurrentList *first = (a == microphone || b == microphone) ? microphone : a;
        DeviceSelectionCurrentList *second = first == a ? b : a;
        if (first) first_ = std::unique_lock<std::recursive_mutex>(first->lock);
        if (second && second != first) second_ = std::unique_lock<std::recursive_mutex>(second->lock);
    }

  private:
    std::unique_lock<std::recursive_mutex> first_;
    std::unique_lock<std::recursive_mutex> second_;
};

// The lock a selection in a list of the type needs. An audio selection may
// go on to the other audio list (the echo-cancellation decision reads both),
// so it holds both, in the one order.
class SelectionLock
{
  public:
    explicit SelectionLock(ZelUint32 type)
        : locks_(DeviceSelectionGetCurrentList(IsAudio(type) ? kMicrophone : type),
                 IsAudio(type) ? DeviceSelectionGetCurrentList(kSpeaker) : nullptr)
    {
    }

  private:
    AudioLocks locks_;
};

}  // namespace devsel

#endif  // DEVICE_SELECTION_INTERNAL_H
