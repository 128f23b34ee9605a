// The configuration record the host reads with the get-configuration request
// and writes back with the set-configuration request (layout in
// SarvoClientConfiguration.h), and the device operations the two use.
#ifndef APP_LOGIC_CONFIGURATION_H
#define APP_LOGIC_CONFIGURATION_H

#include "AppLogic.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "SarvoClientConfiguration.h"
#include "ZelTypes.h"

// The private get/set IN events carry a 4-byte header before the record.
#define SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE (SARVO_CLIENT_CONFIGURATION_SIZE + 4u)

// Device types of the device operations.
#define APP_DEVICE_SPEAKER 1u
#define APP_DEVICE_MICROPHONE 2u
#define APP_DEVICE_CAMERA 3u

// What the device-selection manager answers for the record. Without it the
// record shows empty lists with no selection and every selection fails.
typedef struct AppLogicDeviceOperations
{
    // The number of devices of a type and the selected index (-1: none);
    // false when the list cannot be read.
    ZelBool (*list)(ZelUint32 type, ZelUint32 *count, ZelInt32 *selected);
    // The name of the device at index, cut to size (with its NUL).
    ZelBool (*nameAt)(ZelUint32 type, ZelUint32 index, char *name, ZelUint32 size);
    // Selects index (-1 deselects); false when that failed.
    ZelBool (*select)(ZelUint32 type, ZelInt32 index);
    // Applies echo cancellation and gain control together to the selected
    // microphone.
    void (*setAudioSetting)(ZelBool echoCancellation, ZelBool gainControl);
    // The index of the device that goes by name, 30 when none does.
    ZelUint32 (*indexByName)(ZelUint32 type, const char *name);
} AppLogicDeviceOperations;

// operations is kept (null removes them).
void AppLogicSetDeviceOperations(const AppLogicDeviceOperations *operations);

// True when more than one of the list's first count entries contains name
// or is contained in it (case-sensitive): a name that cannot pick one
// device. False for no list, an empty name or an empty list.
ZelBool LogicIsDeviceNameAmbiguous(const SdkDeviceList *list, const char *name);

// 2 for a size other than the record's without touching it, else 0.
ZelUint32 AppLogicGetConfiguration(AppLogic *logic, void *record, ZelUint32 size);
// 2 for a size other than the record's without reading it, else the sum of
// the refusal bits (0 when everything applied).
ZelUint32 AppLogicSetConfiguration(AppLogic *logic, const void *record, ZelUint32 size);
// Store the far-end camera control settings; a refused store is logged.
void OnGuiSetFeccEndpoint(ZelUint32 value);
void OnGuiSetFeccController(ZelUint32 value);

#endif  // APP_LOGIC_CONFIGURATION_H
