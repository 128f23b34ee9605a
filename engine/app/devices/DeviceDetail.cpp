// Device records, their text forms and the identity rules of device
// selection.
#include "DeviceDetail.h"

#include <cstring>

#include "DeviceSelectionLog.h"
#include "SarvoClientDeviceSelectionManager.h"

ZelInt32 DeviceSelectionLogCategory(void)
{
    static ZelLogLazyCategory category = ZEL_LOG_LAZY_CATEGORY_INIT;
    return ZelLogLazyCategoryGet(&category, "DeviceSelection", "Device selection and its databases");
}

namespace {

// Row order is the order of preference; entries match as case-sensitive
// substrings of a device name.
const char *const kKnownAudioDeviceTable[] = {
    "Microsoft LifeChat LX-3000", "Logitech ClearChat Comfort USB", "Logitech USB Headset", "Plantronics Savi 7",
    "Plantronics Voyager PRO UC B230", "Voyager PRO", "Plantronics C435", "Plantronics C520-M", "Chat 60",
    "Logitech H820e", "Konftel 300 Audio", "BCC950 ConferenceCam", "Phnx MT202PCS", "Phnx MT202pcs",
    "Phnx Quattro3", "Logitech B530 USB Headset", "Chat 50", "Plantronics P420", "Calisto P800 Series",
    "Calisto 800 Series", "Yamaha PJP-20UR", "YAMAHA PJP-20UR", "Yamaha PJP-25UR", "YAMAHA PJP-25UR",
    "YAMAHA PJP-10UR", "Yamaha PJP-10UR"};
const char *const kKnownCameraTable[] = {
    "VF0610 Live!Cam Socialize HD", "BCC950 ConferenceCam", "Microsoft LifeCam Studio",
    "Logitech HD Pro Webcam C920", "Logitech HD Pro Webcam C910", "Logitech B910 HD Webcam",
    "Logitech Webcam Pro 9000", "ConferenceCam CC3000e", "Logitech Webcam C930e"};
const char *const kGenericNames[] = {"USB Audio Device", "USB Video Device"};
const char *const kEchoCancellationHeadsets[] = {"Logitech ClearChat Comfort USB", "Logitech USB Headset"};

template <size_t N>
bool ContainsAny(const std::string &name, const char *const (&table)[N])
{
    if (name.empty()) return false;
    for (const char *entry : table)
        if (name.find(entry) != std::string::npos) return true;
    return false;
}


std::string Text(const char *s) { return s ? std::string(s) : std::string(); }

// Only the first 1023 characters of a stored text count.
std::string Bounded(const char *text) { return std::string(text, strnlen(text, 1023)); }

DeviceSelectionCurrentList gCurrentLists[3];

}  // namespace

const char *DeviceSelectionDeviceTypeName(ZelUint32 type)
{
    switch (type) {
    case SARVO_CLIENT_DEVICE_TYPE_SPEAKER: return "speaker";
    case SARVO_CLIENT_DEVICE_TYPE_MICROPHONE: return "microphone";
    case SARVO_CLIENT_DEVICE_TYPE_CAMERA: return "camera";
    default: return "<unknown>";
    }
}

const char *DeviceSelectionGetSameAsSystemName(void) { return "Same as system"; }

ZelUint32 DeviceDetailTypeOf(ZelUint32 properties)
{
    switch ((properties >> 1) & 3u) {
    case 1: return SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
    case 2: return SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    default: return SARVO_CLIENT_DEVICE_TYPE_CAMERA;
    }
}

ZelUint32 DeviceDetailTypeBits(ZelUint32 type)
{
    if (type == SARVO_CLIENT_DEVICE_TYPE_SPEAKER) return DEVICE_PROPERTY_SPEAKER;
    if (type == SARVO_CLIENT_DEVICE_TYPE_MICROPHONE) return DEVICE_PROPERTY_MICROPHONE;
    return 0;
}

ZelBool DeviceDetailIsSameId(const DeviceDetail *a, const DeviceDetail *b)
{
    if (!a || !b) return ZEL_FALSE;
    return DeviceSelectionEqualNoCase(a->id, b->id) ? ZEL_TRUE : ZEL_FALSE;
}

bool DeviceSelectionEqualNoCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Text forms ------------------------------------------------------------------

ZelBool DeviceSelectionGetTextFromDeviceDetail(const DeviceDetail *detail, std::string *buffer)
{
    if (!detail || !buffer) {
        DEVSEL_DEBUG("Invalid paramters");
        return ZEL_FALSE;
    }
    if (detail->name.empty() || detail->id.empty()) {
        DEVSEL_DEBUG("Device name or ID is invalid");
        return ZEL_FALSE;
    }
    const ZelUint32 bits = (detail->properties >> 1) & 3u;
    const char *letter = bits == 1 ? "S" : bits == 2 ? "M" : "V";
    *buffer = detail->name + ":DevId=" + detail->id + ":DevType=" + letter;
    return ZEL_TRUE;
}

ZelBool DeviceSelectionGetSelectedTextFromDeviceDetail(const DeviceDetail *detail, std::string *buffer)
{
    if (!detail || !buffer || detail->name.empty() || detail->id.empty()) {
        DEVSEL_DEBUG("Device name or ID is invalid");
        return ZEL_FALSE;
    }
    *buffer = detail->name + ":DevId=" + detail->id;
    return ZEL_TRUE;
}

ZelBool DeviceSelectionGetDeviceDetailFromText(const char *text, DeviceDetail *detail)
{
    if (!text || !*text || !detail) return ZEL_FALSE;
    detail->properties = 0;
    const std::string all = Bounded(text);
    const size_t idAt = all.find(":DevId=");
    if (idAt == std::string::npos) {
        DEVSEL_DEBUG("Device name is not in the device details text");
        return ZEL_FALSE;
    }
    if (idAt > DEVICE_SELECTION_MAX_NAME) {
        DEVSEL_DEBUG("Device name length is too large = %u", static_cast<unsigned>(idAt));
        return ZEL_FALSE;
    }
    const size_t typeAt = all.find(":DevType=", idAt + 7);
    if (typeAt == std::string::npos) {
        DEVSEL_DEBUG("Device ID is not in the device details text");
        return ZEL_FALSE;
    }
    const size_t idLength = typeAt - idAt - 7;
    if (idLength > DEVICE_SELECTION_MAX_ID) {
        DEVSEL_DEBUG("Device ID length is too large = %u", static_cast<unsigned>(idLength));
        return ZEL_FALSE;
    }
    const std::string letter = all.substr(typeAt + 9);
    ZelUint32 type;
    if (letter == "V")
        type = SARVO_CLIENT_DEVICE_TYPE_CAMERA;
    else if (letter == "S")
        type = SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
    else if (letter == "M")
        type = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    else
        return ZEL_FALSE;
    // An empty name or id would not survive being written back.
    if (idAt == 0 || idLength == 0) return ZEL_FALSE;
    detail->name = all.substr(0, idAt);
    detail->id = all.substr(idAt + 7, idLength);
    detail->properties = DeviceDetailTypeBits(type);
    if (DeviceSelectionManagerIsRecommendedDevice(type, detail->name.c_str()))
        detail->properties |= DEVICE_PROPERTY_RECOMMENDED;
    return ZEL_TRUE;
}

ZelBool GetUserSelectedDeviceDetailFromText(const char *text, DeviceDetail *detail, ZelUint32 type)
{
    if (!text || !*text || !detail) return ZEL_FALSE;
    detail->properties = 0;
    const std::string all = Bounded(text);
    const size_t idAt = all.find(":DevId=");
    if (idAt == std::string::npos) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Device name is not in the device details text");
        return ZEL_FALSE;
    }
    if (idAt > DEVICE_SELECTION_MAX_NAME) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Device name length is too large = %u", static_cast<unsigned>(idAt));
        return ZEL_FALSE;
    }
    std::string id = all.substr(idAt + 7, DEVICE_SELECTION_MAX_ID);
    if (idAt == 0 || id.empty()) return ZEL_FALSE;
    detail->name = all.substr(0, idAt);
    detail->id = std::move(id);
    detail->properties = DeviceDetailTypeBits(type);
    if (DeviceSelectionManagerIsRecommendedDevice(type, detail->name.c_str()))
        detail->properties |= DEVICE_PROPERTY_RECOMMENDED;
    return ZEL_TRUE;
}

// Identity --------------------------------------------------------------------

// The operating system numbers devices sharing a model name with a "N- " tag
// inside the name's parenthesis; the digits are tried in order 1 to 9, not by
// position, so "(2- X)" beats an earlier "9- " elsewhere in the name.
ZelBool DeviceSelectionDBGetInstanceName(const char *name, std::string *instance)
{
    if (!name || !instance) return ZEL_FALSE;
    const std::string text(name);
    for (char digit = '1'; digit <= '9'; ++digit) {
        const char tag[4] = {digit, '-', ' ', 0};
        const size_t at = text.find(tag);
        if (at == std::string::npos) continue;
        const size_t start = at + 3;
        const size_t end = text.find(')', start);
        *instance = text.substr(start, (end == std::string::npos ? text.size() : end) - start);
        if (instance->size() > DEVICE_SELECTION_MAX_NAME) instance->resize(DEVICE_SELECTION_MAX_NAME);
        return ZEL_TRUE;
    }
    instance->clear();
    return ZEL_FALSE;
}

ZelBool DeviceSelectionDBIsSameDeviceName(ZelUint32 type, const char *nameA, const char *nameB)
{
    const std::string a = Text(nameA), b = Text(nameB);
    if (DeviceSelectionEqualNoCase(a, b)) return ZEL_TRUE;
    std::string instanceA, instanceB;
    const bool hasA = DeviceSelectionDBGetInstanceName(a.c_str(), &instanceA) && !instanceA.empty();
    const bool hasB = DeviceSelectionDBGetInstanceName(b.c_str(), &instanceB) && !instanceB.empty();
    if (!hasA && !hasB) return ZEL_FALSE;
    if (hasA && hasB)
        return DeviceSelectionEqualNoCase(instanceA, instanceB) && !DeviceSelectionHasMultipleDevicesOfThisName(type, instanceA.c_str())
                   ? ZEL_TRUE
                   : ZEL_FALSE;
    const std::string &instance = hasA ? instanceA : instanceB;
    const std::string &other = hasA ? b : a;
    return other.find(instance) != std::string::npos &&
                   !DeviceSelectionHasMultipleDevicesOfThisName(type, instance.c_str())
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool DeviceSelectionManagerIsSameDeviceName(ZelUint32 type, const char *nameA, const char *nameB)
{
    return DeviceSelectionDBIsSameDeviceName(type, nameA, nameB);
}

ZelBool DeviceDetailIsSameDevice(const DeviceDetail *a, const DeviceDetail *b)
{
    if (!a || !b) return ZEL_FALSE;
    if (((a->properties ^ b->properties) >> 1 & 3u) != 0) return ZEL_FALSE;
    if (DeviceSelectionIsGenericDeviceName(a->name.c_str()) || DeviceSelectionIsGenericDeviceName(b->name.c_str()))
        return a->id == b->id ? ZEL_TRUE : ZEL_FALSE;
    return DeviceSelectionDBIsSameDeviceName(DeviceDetailTypeOf(a->properties), a->name.c_str(), b->name.c_str());
}

ZelBool DeviceSelectionIsSameDeviceByNameAndId(ZelUint32 type, const char *nameA, const char *idA, const char *nameB,
                                               const char *idB)
{
    const std::string na = Text(nameA), ia = Text(idA), nb = Text(nameB), ib = Text(idB);
    if (na.empty() || ia.empty() || nb.empty() || ib.empty()) return ZEL_FALSE;
    if (!DeviceSelectionEqualNoCase(ia, ib)) return ZEL_FALSE;
    if (DeviceSelectionIsGenericDeviceName(na.c_str()) || DeviceSelectionIsGenericDeviceName(nb.c_str()))
        return ZEL_TRUE;
    return DeviceSelectionDBIsSameDeviceName(type, na.c_str(), nb.c_str());
}

ZelUint32 DeviceSelectionIsDeviceInList(const ZelVector_DeviceDetail *list, const DeviceDetail *detail)
{
    if (!list || !detail) {
        DEVSEL_DEBUG("Invalid function paramters");
        return DEVICE_SELECTION_NO_DEVICE;
    }
    for (size_t i = 0; i < list->size() && i < DEVICE_SELECTION_NO_DEVICE; ++i)
        if (DeviceDetailIsSameDevice(&(*list)[i], detail)) return static_cast<ZelUint32>(i);
    return DEVICE_SELECTION_NO_DEVICE;
}

ZelBool DeviceSelectionHasMultipleDevicesOfThisName(ZelUint32 type, const char *text)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    if (!list->present || !text || !*text) {
        DEVSEL_DEBUG("There are no %s", DeviceSelectionDeviceTypeName(type));
        return ZEL_FALSE;
    }
    unsigned count = 0;
    for (const DeviceDetail &device : list->devices)
        if (device.name.find(text) != std::string::npos && ++count > 1) return ZEL_TRUE;
    return ZEL_FALSE;
}

// Sets ------------------------------------------------------------------------

ZelUint32 DeviceSelectionCompareDeviceSets(const ZelVector_DeviceDetail *existing,
                                           const ZelVector_DeviceDetail *candidate)
{
    if (!existing || !candidate) return 0;
    const bool smaller = candidate->size() <= existing->size();
    const ZelVector_DeviceDetail &inner = smaller ? *candidate : *existing;
    const ZelVector_DeviceDetail &outer = smaller ? *existing : *candidate;
    for (const DeviceDetail &device : inner) {
        bool found = false;
        for (const DeviceDetail &other : outer)
            if (DeviceDetailIsSameDevice(&other, &device)) {
                found = true;
                break;
            }
        if (!found) return 4;
    }
    if (!smaller) return 3;
    return candidate->size() == existing->size() ? 1 : 2;
}

ZelBool CreateVectorUnionSet(const ZelVector_DeviceDetail *a, const ZelVector_DeviceDetail *b,
                             ZelVector_DeviceDetail *unionSet)
{
    if (!a || !b || !unionSet) return ZEL_FALSE;
    const bool aLonger = a->size() >= b->size();
    const ZelVector_DeviceDetail &base = aLonger ? *a : *b;
    const ZelVector_DeviceDetail &other = aLonger ? *b : *a;
    ZelVector_DeviceDetail result = base;
    ZelBool added = ZEL_FALSE;
    for (const DeviceDetail &device : other) {
        bool found = false;
        for (size_t i = 0; i < base.size() && !found; ++i) found = DeviceDetailIsSameDevice(&base[i], &device);
        if (found) continue;
        result.push_back(device);
        added = ZEL_TRUE;
    }
    *unionSet = std::move(result);
    return added;
}

// Preference ------------------------------------------------------------------

ZelBool DeviceSelectionGetKnownDeviceIndex(ZelUint32 type, const char *name, ZelUint32 *row)
{
    if (!name || !*name) return ZEL_FALSE;
    const std::string text(name);
    const char *const *table = type == SARVO_CLIENT_DEVICE_TYPE_CAMERA ? kKnownCameraTable : kKnownAudioDeviceTable;
    const size_t rows = type == SARVO_CLIENT_DEVICE_TYPE_CAMERA ? std::size(kKnownCameraTable)
                                                                 : std::size(kKnownAudioDeviceTable);
    for (size_t i = 0; i < rows; ++i)
        if (text.find(table[i]) != std::string::npos) {
            if (row) *row = static_cast<ZelUint32>(i);
            return ZEL_TRUE;
        }
    return ZEL_FALSE;
}

ZelBool DeviceSelectionManagerIsRecommendedDevice(ZelUint32 type, const char *name)
{
    if (!name || !*name) return ZEL_FALSE;
    // The virtual device is as good as the physical one behind it, when that
    // can be found.
    if (DeviceSelectionEqualNoCase(name, DeviceSelectionGetSameAsSystemName())) {
        DeviceDetail physical;
        if (GetPhysicalDeviceDetailsOfVirtualDevice(&physical, type))
            return DeviceSelectionGetKnownDeviceIndex(type, physical.name.c_str(), nullptr);
    }
    return DeviceSelectionGetKnownDeviceIndex(type, name, nullptr);
}

ZelUint32 DeviceSelectionGetHighPreferredDevice(const ZelVector_DeviceDetail *list, ZelUint32 type)
{
    if (!list) {
        DEVSEL_DEBUG("Invalid function parameters");
        return DEVICE_SELECTION_NO_DEVICE;
    }
    if (list->empty()) {
        DEVSEL_DEBUG("No devices in the list");
        return DEVICE_SELECTION_NO_DEVICE;
    }
    const size_t count = std::min<size_t>(list->size(), DEVICE_SELECTION_NO_DEVICE);
    size_t firstRecommended = DEVICE_SELECTION_NO_DEVICE;
    for (size_t i = 0; i < count; ++i)
        if ((*list)[i].properties & DEVICE_PROPERTY_RECOMMENDED) {
            firstRecommended = i;
            break;
        }
    if (firstRecommended == DEVICE_SELECTION_NO_DEVICE) return DEVICE_SELECTION_NO_DEVICE;
    const char *const *table = type == SARVO_CLIENT_DEVICE_TYPE_CAMERA ? kKnownCameraTable : kKnownAudioDeviceTable;
    const size_t rows = type == SARVO_CLIENT_DEVICE_TYPE_CAMERA ? std::size(kKnownCameraTable)
                                                                 : std::size(kKnownAudioDeviceTable);
    for (size_t row = 0; row < rows; ++row)
        for (size_t i = 0; i < count; ++i)
            if (!(*list)[i].name.empty() && (*list)[i].name.find(table[row]) != std::string::npos)
                return static_cast<ZelUint32>(i);
    return static_cast<ZelUint32>(firstRecommended);
}

ZelBool DeviceSelectionIsGenericDeviceName(const char *name)
{
    return ContainsAny(Text(name), kGenericNames) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool DeviceSelectionIsEchoCancellationHeadset(const char *name)
{
    return ContainsAny(Text(name), kEchoCancellationHeadsets) ? ZEL_TRUE : ZEL_FALSE;
}

// Current device lists ----------------------------------------------------------

DeviceSelectionCurrentList *DeviceSelectionGetCurrentList(ZelUint32 type)
{
    if (type < SARVO_CLIENT_DEVICE_TYPE_SPEAKER || type > SARVO_CLIENT_DEVICE_TYPE_CAMERA) return nullptr;
    return &gCurrentLists[type - 1];
}

ZelBool DeviceSelectionSetCurrentList(ZelUint32 type, const ZelVector_DeviceDetail *devices)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (devices) {
        list->devices.assign(devices->begin(),
                             devices->begin() + std::min<size_t>(devices->size(), DEVICE_SELECTION_NO_DEVICE));
        list->present = ZEL_TRUE;
        if (list->selectedIndex >= list->devices.size()) list->selectedIndex = DEVICE_SELECTION_NO_DEVICE;
    } else {
        list->devices.clear();
        list->selectedIndex = DEVICE_SELECTION_NO_DEVICE;
        list->present = ZEL_FALSE;
        list->deviceManager = nullptr;
    }
    return ZEL_TRUE;
}
