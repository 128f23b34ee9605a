/*
 * Connects the client logic to the device-selection manager through a table of plain functions.
 * Registration keeps the logic pointer and hands over the table. Selections and audio settings
 * then read the logic's call state to tell the manager whether to record the change, while the
 * list queries read the current device list under its own lock. The logic must stay alive while it
 * is registered, because its call state is read through the kept pointer.
 */
#include "DeviceSelectionLogicOperations.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "AppLogicConfiguration.h"
#include "DeviceSelectionLog.h"
#include "SarvoClientDeviceSelectionManager.h"

namespace {

std::atomic<AppLogic *> gLogic{nullptr};

bool InCall()
{
    // One load into a local, so that the null test and the dereference use the same pointer.
    AppLogic *logic = gLogic.load();
    return logic && logic->callState.load() != APP_STATE_IDLE;
}

ZelBool List(ZelUint32 type, ZelUint32 *count, ZelInt32 *selected)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list || !count || !selected) return ZEL_FALSE;
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    // A list that is present but empty still succeeds, with a count of 0 and a selection of -1.
    if (!list->present) return ZEL_FALSE;
    *count = static_cast<ZelUint32>(list->devices.size());
    *selected = list->selectedIndex < list->devices.size() ? static_cast<ZelInt32>(list->selectedIndex) : -1;
    return ZEL_TRUE;
}

ZelBool NameAt(ZelUint32 type, ZelUint32 index, char *name, ZelUint32 size)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list || !name || size == 0) return ZEL_FALSE;
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (!list->present || index >= list->devices.size()) return ZEL_FALSE;
    const std::string &text = list->devices[index].name;
    // One byte is kept for the terminator: with size 8, "Headset Mic" is cut to "Headset".
    const size_t n = std::min<size_t>(text.size(), size - 1);
    memcpy(name, text.data(), n);
    name[n] = '\0';
    return ZEL_TRUE;
}

// Succeeds when the device asked for is selected afterwards: the manager's
// own result also reports the database recording in a conference, and the
// OS-default methods may keep another device.
ZelBool Select(ZelUint32 type, ZelInt32 index)
{
    // Every negative index means that no device is to be selected.
    const ZelUint32 wanted = index < 0 ? DEVICE_SELECTION_NO_DEVICE : static_cast<ZelUint32>(index);
    if (!DeviceSelectionManagerSetSelectedDevice(type, wanted, InCall() ? ZEL_TRUE : ZEL_FALSE))
        DEVSEL_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to update current device selection for %s.",
                   DeviceSelectionDeviceTypeName(type));
    return DeviceSelectionManagerGetSelectedDeviceIndex(type) == static_cast<ZelInt32>(wanted) ? ZEL_TRUE : ZEL_FALSE;
}

void SetAudioSetting(ZelBool echoCancellation, ZelBool gainControl)
{
    if (!DeviceSelectionManagerSetAudioSetting(echoCancellation, gainControl, InCall() ? ZEL_TRUE : ZEL_FALSE))
        DEVSEL_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to update audio setting to device manager");
}

const AppLogicDeviceOperations kOperations = {List, NameAt, Select, SetAudioSetting,
                                             DeviceSelectionManagerGetDeviceIndexByName};

}  // namespace

void DeviceSelectionRegisterLogicOperations(AppLogic *logic)
{
    // Stored before the table is handed over, so that an operation called right afterwards already
    // sees the call state.
    gLogic.store(logic);
    AppLogicSetDeviceOperations(logic ? &kOperations : nullptr);
}
