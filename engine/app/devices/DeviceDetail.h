// One camera, speaker or microphone as device selection holds it, its two
// text forms in the configuration, and the rules that decide when two names
// or records denote the same physical device. Nothing here keeps state except
// the current device lists, which the manager fills and guards; every other
// operation is a pure function of its arguments. Any thread may call.
#ifndef DEVICE_DETAIL_H
#define DEVICE_DETAIL_H

#include <mutex>
#include <string>
#include <vector>

#include "ZelTypes.h"

// Shared with the client logic.
enum SarvoClientDeviceType : ZelUint32
{
    SARVO_CLIENT_DEVICE_TYPE_SPEAKER = 1,
    SARVO_CLIENT_DEVICE_TYPE_MICROPHONE = 2,
    SARVO_CLIENT_DEVICE_TYPE_CAMERA = 3,
};

#define DEVICE_PROPERTY_RECOMMENDED 0x1u
#define DEVICE_PROPERTY_SPEAKER 0x2u
#define DEVICE_PROPERTY_MICROPHONE 0x4u
#define DEVICE_PROPERTY_ECHO_CANCELLATION 0x8u
#define DEVICE_PROPERTY_GAIN_CONTROL 0x10u
// Index meaning "no device" in results, selections and stored selections; the
// engine reports at most this many devices of a type.
#define DEVICE_SELECTION_NO_DEVICE 30u
#define DEVICE_SELECTION_MAX_NAME 127u
#define DEVICE_SELECTION_MAX_ID 256u

struct DeviceDetail
{
    std::string id;
    std::string name;
    ZelUint32 properties = 0;
};
typedef std::vector<DeviceDetail> ZelVector_DeviceDetail;

// "speaker", "microphone", "camera" or "<unknown>".
const char *DeviceSelectionDeviceTypeName(ZelUint32 type);
const char *DeviceSelectionGetSameAsSystemName(void);
// The type bits of a properties word read as a device type (camera when 0).
ZelUint32 DeviceDetailTypeOf(ZelUint32 properties);
// The type bits for a device type (none for a camera or an unknown type).
ZelUint32 DeviceDetailTypeBits(ZelUint32 type);

// Texts equal ignoring ASCII case, as every comparison of device selection
// that ignores case compares them.
bool DeviceSelectionEqualNoCase(const std::string &a, const std::string &b);
// Ids equal ignoring ASCII case.
ZelBool DeviceDetailIsSameId(const DeviceDetail *a, const DeviceDetail *b);

// Text forms ------------------------------------------------------------------
// "%s:DevId=%s:DevType=%s"; false when the name or the id is empty.
ZelBool DeviceSelectionGetTextFromDeviceDetail(const DeviceDetail *detail, std::string *buffer);
// Parses a device text; false (detail's properties cleared) when malformed.
ZelBool DeviceSelectionGetDeviceDetailFromText(const char *text, DeviceDetail *detail);
// "%s:DevId=%s", the user's selected device.
ZelBool DeviceSelectionGetSelectedTextFromDeviceDetail(const DeviceDetail *detail, std::string *buffer);
ZelBool GetUserSelectedDeviceDetailFromText(const char *text, DeviceDetail *detail, ZelUint32 type);

// Identity --------------------------------------------------------------------
// The text after a "N- " instance tag up to ")"; false when there is no tag.
ZelBool DeviceSelectionDBGetInstanceName(const char *name, std::string *instance);
ZelBool DeviceSelectionDBIsSameDeviceName(ZelUint32 type, const char *nameA, const char *nameB);
ZelBool DeviceSelectionManagerIsSameDeviceName(ZelUint32 type, const char *nameA, const char *nameB);
ZelBool DeviceDetailIsSameDevice(const DeviceDetail *a, const DeviceDetail *b);
ZelBool DeviceSelectionIsSameDeviceByNameAndId(ZelUint32 type, const char *nameA, const char *idA, const char *nameB,
                                               const char *idB);
// Index of the first record that is the same device, else 30.
ZelUint32 DeviceSelectionIsDeviceInList(const ZelVector_DeviceDetail *list, const DeviceDetail *detail);
// Whether more than one device of the current list of the type has a name
// containing text. Reads the list without its lock: its callers hold it.
ZelBool DeviceSelectionHasMultipleDevicesOfThisName(ZelUint32 type, const char *text);

// Sets ------------------------------------------------------------------------
// 0 a list missing, 1 same devices, 2 candidate a proper subset of existing,
// 3 a proper superset, 4 otherwise.
ZelUint32 DeviceSelectionCompareDeviceSets(const ZelVector_DeviceDetail *existing,
                                           const ZelVector_DeviceDetail *candidate);
// The longer list (a when equal) followed by the other's devices it lacks;
// true when at least one was added.
ZelBool CreateVectorUnionSet(const ZelVector_DeviceDetail *a, const ZelVector_DeviceDetail *b,
                             ZelVector_DeviceDetail *unionSet);

// Preference ------------------------------------------------------------------
ZelBool DeviceSelectionGetKnownDeviceIndex(ZelUint32 type, const char *name, ZelUint32 *row);
ZelBool DeviceSelectionManagerIsRecommendedDevice(ZelUint32 type, const char *name);
ZelUint32 DeviceSelectionGetHighPreferredDevice(const ZelVector_DeviceDetail *list, ZelUint32 type);
ZelBool DeviceSelectionIsGenericDeviceName(const char *name);
ZelBool DeviceSelectionIsEchoCancellationHeadset(const char *name);

// Current device lists ----------------------------------------------------------
// One list per type, each with its own recursive lock. Operations that need
// both audio lists take the microphone list's lock first, then the speaker's.
struct DeviceSelectionCurrentList
{
    std::recursive_mutex lock;
    ZelVector_DeviceDetail devices;
    ZelUint32 selectedIndex = DEVICE_SELECTION_NO_DEVICE;
    ZelBool present = ZEL_FALSE;
    // The engine's device manager of the type (a ZelAudioPlaybackManager,
    // ZelAudioCapturerManager or ZelVideoCapturerManager), asked only for the
    // operating system's default device; may be null.
    void *deviceManager = nullptr;
};
// The list of the type, or null for an unknown type.
DeviceSelectionCurrentList *DeviceSelectionGetCurrentList(ZelUint32 type);
// Replaces (present) or removes the current list of the type under its lock.
ZelBool DeviceSelectionSetCurrentList(ZelUint32 type, const ZelVector_DeviceDetail *devices);

#endif  // DEVICE_DETAIL_H
