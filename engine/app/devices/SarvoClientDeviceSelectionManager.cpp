#include "SarvoClientDeviceSelectionManager.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "AppConfiguration.h"
#include "DeviceSelectionLog.h"

namespace {

// Every text the configuration gives or takes here is cut to this length.
constexpr size_t kMaxSettingText = 1024;

typedef ZelUint32 (*CountFn)(AppConfiguration_ *);
typedef const char *(*AtFn)(AppConfiguration_ *, ZelUint32);
typedef ZelBool (*ClearFn)(AppConfiguration_ *);
typedef ZelBool (*AddFn)(AppConfiguration_ *, const char *);
typedef const char *(*GetFn)(AppConfiguration_ *);
typedef ZelBool (*SetFn)(AppConfiguration_ *, const char *);

// The settings of one device type; null where the type has no such setting.
struct TypeSettings
{
    const char *pluralName;    // as in the names of the configuration calls
    const char *singularName;
    CountFn count;
    AtFn at;
    ClearFn clear;
    AddFn add;
    GetFn getSelected;
    SetFn setSelected;
    GetFn kiosk;
    GetFn osDefault;
    SetFn setKiosk;
    SetFn setOsDefault;
};

const TypeSettings kSpeaker = {"Speaker", "Speaker", AppConfigurationGetNumOfSpeakers, AppConfigurationGetSpeakerAt,
                               AppConfigurationClearSpeakers, AppConfigurationAddSpeaker,
                               AppConfigurationGetSelectedSpeaker, AppConfigurationSetSelectedSpeaker,
                               AppConfigurationGetSelectedSpkKioskMode, AppConfigurationGetSelectedSpkOsDefaultMode,
                               AppConfigurationSetSelectedSpkKioskMode, AppConfigurationSetSelectedSpkOsDefaultMode};
const TypeSettings kMicrophone = {"Microphone", "Microphone", AppConfigurationGetNumOfMicrophones,
                                  AppConfigurationGetMicrophoneAt, AppConfigurationClearMicrophones,
                                  AppConfigurationAddMicrophone, AppConfigurationGetSelectedMicrophone,
                                  AppConfigurationSetSelectedMicrophone, AppConfigurationGetSelectedMicKioskMode,
                                  AppConfigurationGetSelectedMicOsDefaultMode,
                                  AppConfigurationSetSelectedMicKioskMode,
                                  AppConfigurationSetSelectedMicOsDefaultMode};
const TypeSettings kCamera = {"Camera", "Camera", AppConfigurationGetNumOfCameras, AppConfigurationGetCameraAt,
                              AppConfigurationClearCameras, AppConfigurationAddCamera,
                              AppConfigurationGetSelectedCamera, AppConfigurationSetSelectedCamera,
                              AppConfigurationGetSelectedCameraKioskMode, nullptr,
                              AppConfigurationSetSelectedCameraKioskMode, nullptr};

const TypeSettings *SettingsOf(ZelUint32 type)
{
    switch (type) {
    case SARVO_CLIENT_DEVICE_TYPE_SPEAKER: return &kSpeaker;
    case SARVO_CLIENT_DEVICE_TYPE_MICROPHONE: return &kMicrophone;
    case SARVO_CLIENT_DEVICE_TYPE_CAMERA: return &kCamera;
    default: return nullptr;
    }
}

std::string Cut(const char *text)
{
    if (!text) return std::string();
    return std::string(text, strnlen(text, kMaxSettingText));
}

// A record's texts need not be terminated: read no further than the field.
std::string EntryName(const SdkDeviceListEntry &entry)
{
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}
std::string EntryId(const SdkDeviceListEntry &entry) { return std::string(entry.id, strnlen(entry.id, sizeof entry.id)); }

void CopyCut(char *to, size_t size, const std::string &from)
{
    const size_t n = std::min(from.size(), size - 1);
    memcpy(to, from.data(), n);
    to[n] = '\0';
}

ZelUint32 RecordCount(const SdkDeviceList *record)
{
    return std::min<ZelUint32>(record->count, DEVICE_SELECTION_NO_DEVICE);
}

// The list of a record's type for the comparisons; null (after logging) when
// there is nothing to compare.
DeviceSelectionCurrentList *ComparableList(const SdkDeviceList *record)
{
    if (!record) {
        DEVSEL_DEBUG("Invalid parameter");
        return nullptr;
    }
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(record->type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", record->type);
        return nullptr;
    }
    if (!list->present || record->count == 0) {
        DEVSEL_DEBUG("There are no %s", DeviceSelectionDeviceTypeName(record->type));
        return nullptr;
    }
    return list;
}

ZelBool ParseUserSetting(ZelUint32 type, GetFn TypeSettings::*which, const char *emptyMessage, DeviceDetail *detail)
{
    const TypeSettings *settings = SettingsOf(type);
    if (!settings || !(settings->*which)) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    const std::string text = Cut((settings->*which)(&appConfig));
    if (text.empty()) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_INFO, emptyMessage, DeviceSelectionDeviceTypeName(type));
        return ZEL_FALSE;
    }
    return GetUserSelectedDeviceDetailFromText(text.c_str(), detail, type);
}

// Written by the export without a lock, as the host sets it before any
// device list arrives; atomics keep a late call well defined.
struct SelectionPreference
{
    std::atomic<bool> set{false};
    std::atomic<ZelInt32> values[2] = {1, 1};
    std::atomic<int> phase{0};
};
SelectionPreference gPreference;

}  // namespace

void SdkDeviceListSetEntry(SdkDeviceListEntry *entry, const DeviceDetail *detail)
{
    CopyCut(entry->name, sizeof entry->name, detail->name);
    CopyCut(entry->id, sizeof entry->id, detail->id);
    entry->properties = detail->properties;
}

// Storing ---------------------------------------------------------------------

ZelBool DeviceSelectionStoreDeviceList(ZelUint32 type, DeviceSelectionCurrentList *list)
{
    if (!list) {
        DEVSEL_DEBUG("Invalid parameter");
        return ZEL_FALSE;
    }
    const TypeSettings *settings = SettingsOf(type);
    if (!settings) {
        DEVSEL_DEBUG("Unknown device type %u", type);
        return ZEL_FALSE;
    }
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (!settings->clear(&appConfig)) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationClear%ss() returned error.", settings->pluralName);
        return ZEL_FALSE;
    }
    const char *typeName = DeviceSelectionDeviceTypeName(type);
    bool added = false;
    for (const DeviceDetail &device : list->devices) {
        std::string text;
        if (!DeviceSelectionGetTextFromDeviceDetail(&device, &text) || text.size() > kMaxSettingText) {
            DEVSEL_DEBUG("Failed to get device details text for %s %s.", typeName, device.name.c_str());
            continue;
        }
        if (!settings->add(&appConfig, text.c_str())) {
            DEVSEL_DEBUG("Failed to store device %s of current device list for %s.", device.name.c_str(), typeName);
            continue;
        }
        added = true;
    }
    if (!DeviceSelectionStoreSelectedDevice(type, list)) return ZEL_FALSE;
    return added ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool DeviceSelectionStoreSelectedDevice(ZelUint32 type, const DeviceSelectionCurrentList *list)
{
    const TypeSettings *settings = SettingsOf(type);
    if (!settings || !list) return ZEL_FALSE;
    std::string selected;
    if (list->selectedIndex != DEVICE_SELECTION_NO_DEVICE) {
        if (list->selectedIndex < list->devices.size()) {
            DeviceSelectionGetSelectedTextFromDeviceDetail(&list->devices[list->selectedIndex], &selected);
        } else {
            DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to find device details for selected %s",
                       DeviceSelectionDeviceTypeName(type));
        }
    }
    return DeviceSelectionStoreSetting(type, DEVICE_SELECTION_SETTING_SELECTED, selected);
}

ZelBool DeviceSelectionStoreSetting(ZelUint32 type, DeviceSelectionSetting which, const std::string &text)
{
    const TypeSettings *settings = SettingsOf(type);
    SetFn set = nullptr;
    const char *suffix = "";
    if (settings) {
        switch (which) {
        case DEVICE_SELECTION_SETTING_SELECTED: set = settings->setSelected; break;
        case DEVICE_SELECTION_SETTING_KIOSK: set = settings->setKiosk, suffix = "KioskMode"; break;
        case DEVICE_SELECTION_SETTING_OS_DEFAULT: set = settings->setOsDefault, suffix = "OsDefaultMode"; break;
        }
    }
    if (!set) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    if (!set(&appConfig, text.substr(0, kMaxSettingText).c_str())) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetSelected%s%s() returned error!", settings->singularName,
                   suffix);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool DeviceSelectionGetStoredDevices(ZelUint32 type, std::vector<std::string> *entries)
{
    const TypeSettings *settings = SettingsOf(type);
    if (!settings || !entries) return ZEL_FALSE;
    entries->clear();
    const ZelUint32 count = settings->count(&appConfig);
    for (ZelUint32 i = 0; i < count; ++i) entries->push_back(Cut(settings->at(&appConfig, i)));
    return ZEL_TRUE;
}

// The stored selection ----------------------------------------------------------

ZelInt32 SarvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(ZelAllocator *allocator,
                                                                                  ZelUint32 type)
{
    (void)allocator;
    const TypeSettings *settings = SettingsOf(type);
    if (!settings) {
        DEVSEL_DEBUG("Unknown device type %u", type);
        return -1;
    }
    const char *typeName = DeviceSelectionDeviceTypeName(type);
    const std::string text = Cut(settings->getSelected(&appConfig));
    if (text.empty()) {
        DEVSEL_DEBUG("The current %s is not selected", typeName);
        return -1;
    }
    const ZelUint32 count = settings->count(&appConfig);
    if (count == 0) {
        DEVSEL_DEBUG("There are not %s on this machine", typeName);
        return -1;
    }
    DeviceDetail selected;
    if (!GetUserSelectedDeviceDetailFromText(text.c_str(), &selected, type)) return -1;
    const bool selectedGeneric = DeviceSelectionIsGenericDeviceName(selected.name.c_str());
    for (ZelUint32 i = 0; i < count; ++i) {
        const std::string entry = Cut(settings->at(&appConfig, i));
        if (entry.empty()) {
            DEVSEL_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid %s at index %d", typeName, static_cast<int>(i));
            continue;
        }
        DeviceDetail stored;
        if (!DeviceSelectionGetDeviceDetailFromText(entry.c_str(), &stored)) continue;
        // A generic name tells nothing about the device: only its id does.
        const bool same = selectedGeneric || DeviceSelectionIsGenericDeviceName(stored.name.c_str())
                              ? DeviceSelectionEqualNoCase(selected.id, stored.id)
                              : DeviceSelectionDBIsSameDeviceName(type, selected.name.c_str(), stored.name.c_str());
        if (same) return static_cast<ZelInt32>(i);
    }
    return -1;
}

namespace {

// The stored selected-device text of the type, parsed; false when the type
// is unknown, nothing is selected or the text does not parse.
bool StoredSelection(ZelUint32 type, DeviceDetail *selected)
{
    const TypeSettings *settings = SettingsOf(type);
    if (!settings) {
        DEVSEL_DEBUG("Unknown device type %u", type);
        return false;
    }
    const std::string text = Cut(settings->getSelected(&appConfig));
    if (text.empty()) {
        DEVSEL_DEBUG("The current %s is not selected", DeviceSelectionDeviceTypeName(type));
        return false;
    }
    return GetUserSelectedDeviceDetailFromText(text.c_str(), selected, type);
}

}  // namespace

ZelBool SarvoClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(ZelAllocator *allocator,
                                                                                ZelUint32 type, std::string *name)
{
    (void)allocator;
    DeviceDetail selected;
    if (!name || !StoredSelection(type, &selected)) return ZEL_FALSE;
    *name = selected.name;
    return ZEL_TRUE;
}

ZelBool IsSelectedDeviceSameFromConfiguration(ZelAllocator *allocator, const DeviceDetail *device, ZelUint32 type)
{
    if (!allocator || !device) {
        DEVSEL_DEBUG("Invalid parameters");
        return ZEL_FALSE;
    }
    DeviceDetail stored;
    if (!StoredSelection(type, &stored)) return ZEL_FALSE;
    return DeviceSelectionIsSameDeviceByNameAndId(type, stored.name.c_str(), stored.id.c_str(), device->name.c_str(),
                                                  device->id.c_str());
}

// Queries of the current lists ----------------------------------------------------

ZelBool DeviceSelectionManagerGetSelectedDeviceDetails(ZelUint32 type, DeviceDetail *detail, ZelUint32 *index)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list || !detail) {
        DEVSEL_DEBUG("Invalid parameter");
        return ZEL_FALSE;
    }
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (!list->present || list->selectedIndex >= list->devices.size()) return ZEL_FALSE;
    *detail = list->devices[list->selectedIndex];
    if (index) *index = list->selectedIndex;
    return ZEL_TRUE;
}

ZelBool DeviceSelectionManagerGetSelectedDeviceName(ZelUint32 type, std::string *name)
{
    DeviceDetail detail;
    if (!name || !DeviceSelectionManagerGetSelectedDeviceDetails(type, &detail, nullptr)) return ZEL_FALSE;
    *name = detail.name;
    return ZEL_TRUE;
}

ZelInt32 DeviceSelectionManagerGetSelectedDeviceIndex(ZelUint32 type)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) return -1;
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (!list->present) return -2;
    return static_cast<ZelInt32>(list->selectedIndex);
}

ZelUint32 DeviceSelectionManagerGetNumDevices(ZelUint32 type)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return DEVICE_SELECTION_NO_DEVICE + 1;
    }
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    return list->present ? static_cast<ZelUint32>(list->devices.size()) : 0;
}

const char *DeviceSelectionManagerGetDeviceNameAtIndex(ZelUint32 type, ZelUint32 index)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (!list->present) {
        DEVSEL_DEBUG("No devices of type %s in current device list", DeviceSelectionDeviceTypeName(type));
        return nullptr;
    }
    if (index >= list->devices.size()) return nullptr;
    return list->devices[index].name.c_str();
}

ZelUint32 DeviceSelectionManagerGetDeviceIndexByName(ZelUint32 type, const char *name)
{
    if (!name || !*name) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid device name");
        return DEVICE_SELECTION_NO_DEVICE;
    }
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return DEVICE_SELECTION_NO_DEVICE;
    }
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (!list->present) return DEVICE_SELECTION_NO_DEVICE;
    for (size_t i = 0; i < list->devices.size(); ++i)
        if (DeviceSelectionDBIsSameDeviceName(type, name, list->devices[i].name.c_str()))
            return static_cast<ZelUint32>(i);
    return DEVICE_SELECTION_NO_DEVICE;
}

ZelBool DeviceSelectionManagerGetAllDeviceDetails(ZelUint32 type, SdkDeviceList *record)
{
    if (!record) {
        DEVSEL_DEBUG("Invalid parameter");
        return ZEL_FALSE;
    }
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    memset(record, 0, sizeof *record);
    record->type = type;
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (!list->present) {
        DEVSEL_DEBUG("No devices of type %s in current device list", DeviceSelectionDeviceTypeName(type));
        return ZEL_TRUE;
    }
    const ZelUint32 count = std::min<ZelUint32>(static_cast<ZelUint32>(list->devices.size()), DEVICE_SELECTION_NO_DEVICE);
    for (ZelUint32 i = 0; i < count; ++i) SdkDeviceListSetEntry(&record->entries[i], &list->devices[i]);
    record->count = count;
    record->selectedIndex = count > 0 ? static_cast<ZelInt32>(list->selectedIndex) : -1;
    return ZEL_TRUE;
}

// Comparing with an engine list -----------------------------------------------------

ZelBool IsDeviceListChanged(const DeviceSelectionCurrentList *list, ZelUint32 type, const SdkDeviceList *record)
{
    if (!list || !record) {
        DEVSEL_DEBUG("Invalid parameter");
        return ZEL_FALSE;
    }
    if (record->count != list->devices.size()) return ZEL_TRUE;
    for (ZelUint32 i = 0; i < RecordCount(record); ++i) {
        const std::string name = EntryName(record->entries[i]);
        const std::string id = EntryId(record->entries[i]);
        bool found = false;
        for (const DeviceDetail &device : list->devices) {
            if (DeviceSelectionIsSameDeviceByNameAndId(type, device.name.c_str(), device.id.c_str(), name.c_str(),
                                                       id.c_str())) {
                found = true;
                break;
            }
        }
        if (!found) return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

ZelBool DeviceSelectionManagerExactSameToSdkDeviceList(const SdkDeviceList *record)
{
    DeviceSelectionCurrentList *list = ComparableList(record);
    if (!list) return ZEL_TRUE;
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (record->count != list->devices.size()) return ZEL_FALSE;
    for (ZelUint32 i = 0; i < RecordCount(record); ++i) {
        if (!DeviceSelectionEqualNoCase(list->devices[i].name, EntryName(record->entries[i])) ||
            !DeviceSelectionEqualNoCase(list->devices[i].id, EntryId(record->entries[i])))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool DeviceSelectionManagerIsSameDeviceList(const SdkDeviceList *record)
{
    DeviceSelectionCurrentList *list = ComparableList(record);
    if (!list) return ZEL_FALSE;
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    return IsDeviceListChanged(list, record->type, record) ? ZEL_FALSE : ZEL_TRUE;
}

// Texts of the configuration ------------------------------------------------------------

ZelBool DeviceSelectionManagerGetDeviceDetailFromText(const char *text, DeviceDetail *detail)
{
    return DeviceSelectionGetDeviceDetailFromText(text, detail);
}

ZelBool DeviceSelectionManagerGetKioskDeviceDetail(ZelUint32 type, DeviceDetail *detail)
{
    return ParseUserSetting(type, &TypeSettings::kiosk, "No kiosk %s is selected.", detail);
}

ZelBool DeviceSelectionManagerGetOsDefaultDeviceDetail(ZelUint32 type, DeviceDetail *detail)
{
    return ParseUserSetting(type, &TypeSettings::osDefault, "User did not selected a specific %s in OS Default mode",
                            detail);
}

// Finding the operating system's defaults -------------------------------------------

ZelBool DeviceSelectionFindDeviceByName(const ZelVector_DeviceDetail *devices, const char *name, ZelUint32 *index)
{
    if (!devices || !name || !*name || !index) return ZEL_FALSE;
    for (size_t i = 0; i < devices->size(); ++i) {
        if ((*devices)[i].name == name) {
            *index = static_cast<ZelUint32>(i);
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

void DeviceSelectionFindDefaultAudioDevices(const ZelVector_DeviceDetail *microphones,
                                            const ZelVector_DeviceDetail *speakers, const char *microphoneName,
                                            const char *speakerName, ZelUint32 *microphoneIndex,
                                            ZelUint32 *speakerIndex)
{
    if (microphoneIndex && *microphoneIndex == DEVICE_SELECTION_NO_DEVICE)
        DeviceSelectionFindDeviceByName(microphones, microphoneName, microphoneIndex);
    if (speakerIndex && *speakerIndex == DEVICE_SELECTION_NO_DEVICE)
        DeviceSelectionFindDeviceByName(speakers, speakerName, speakerIndex);
}

// Selection preference ----------------------------------------------------------

void SarvoClientPrivateSetDeviceSelectionPreference(const ZelInt32 preferences[2])
{
    if (!preferences) return;
    gPreference.set = true;
    gPreference.phase = 0;
    for (int i = 0; i < 2; ++i) gPreference.values[i] = preferences[i] >= 2 ? 1 : preferences[i];
}

void DeviceSelectionPreferenceSetDefaults(void)
{
    if (gPreference.set) return;
    gPreference.values[0] = 1;
    gPreference.values[1] = 1;
    gPreference.set = true;
}

ZelBool DeviceSelectionPreferKnownAudioDevices(void)
{
    return gPreference.values[gPreference.phase == 1 ? 1 : 0] == 1 ? ZEL_TRUE : ZEL_FALSE;
}

void DeviceSelectionPreferenceFirstDecisionMade(void) { gPreference.phase = 1; }
