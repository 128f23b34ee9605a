// Start and end of device selection, taking over the engine's device lists,
// and the automatic choice of the selected devices in them.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "SarvoClientDeviceSelectionDB.h"
#include "DeviceSelectionInternal.h"
#include "DeviceSelectionLog.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "SarvoClientDefaultSystemDevice.h"

using namespace devsel;

namespace {

// Written at start, when a list is first created and at stop only.
std::atomic<bool> gReady{false};

// The operating system's default device of a list's type.
bool OsDefault(ZelUint32 type, const DeviceSelectionCurrentList *list, bool quiet, std::string *name,
               std::string *id)
{
    return list && SarvoClientGetOSDefaultDevice(type, list->deviceManager, name, id, quiet ? ZEL_TRUE : ZEL_FALSE);
}

// The echo-cancellation rule after a selection outside a list change: a
// microphone by the start or the automatic rule, a speaker outside start by
// the recommendation for the new pair.
void ApplySelectionRule(ZelUint32 type, bool initializing, DeviceSelectionCause startCause,
                        DeviceSelectionCause automaticCause, DeviceSelectionCause speakerCause)
{
    if (type == kMicrophone)
        SelectAecAndAgcForAudioDevice(initializing ? startCause : automaticCause, 0);
    else if (type == kSpeaker && !initializing)
        SelectAecAndAgcForAudioDevice(speakerCause, 0);
}

// The record's selection names a device of the rebuilt list.
bool RecordSelectionUsable(const SdkDeviceList *record, const DeviceSelectionCurrentList *list)
{
    return record->selectedIndex >= 0 && static_cast<ZelUint32>(record->selectedIndex) < list->devices.size();
}

// The record holds the list's devices but selects another one.
bool RecordSelectionDiffers(const SdkDeviceList *record, const DeviceSelectionCurrentList *list)
{
    const ZelUint32 count = std::min<ZelUint32>(record->count, kNone);
    if (record->selectedIndex < 0 || static_cast<ZelUint32>(record->selectedIndex) >= std::min(kNone, count))
        return false;
    const DeviceDetail *current = Selected(list);
    if (!current || list->selectedIndex >= kNone) return false;
    const SdkDeviceListEntry &entry = record->entries[record->selectedIndex];
    const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
    const std::string id(entry.id, strnlen(entry.id, sizeof entry.id));
    return !DeviceSelectionEqualNoCase(name, current->name) || !DeviceSelectionEqualNoCase(id, current->id);
}

void SelectCamera(const SdkDeviceList *record, DeviceSelectionCurrentList *list, bool useRecordSelection,
                  bool retainPrevious, const DeviceDetail *previous)
{
    if (Method() == METHOD_KIOSK) {
        DEVSEL_INFO("Working in Kiosk mode - Should select kiosk camera only");
        SelectKioskDevice(kCamera);
        return;
    }
    if (useRecordSelection && RecordSelectionUsable(record, list)) {
        list->selectedIndex = static_cast<ZelUint32>(record->selectedIndex);
        DEVSEL_INFO("Using previously selected camera = %s", SelectedName(list));
    }
    if (list->selectedIndex == kNone) {
        DeviceDetail proposed;
        ZelUint32 index = kNone;
        if (list->devices.size() == 1) {
            list->selectedIndex = 0;
            DEVSEL_INFO("Modification of camera list led to selection of new camera= %s", SelectedName(list));
        } else if ((index = DeviceSelectionDBSelectVideoDevice(&list->devices, &proposed)) < list->devices.size()) {
            list->selectedIndex = index;
            DEVSEL_INFO("Modification of camera list led to selection of new camera= %s", SelectedName(list));
        } else if ((index = DeviceSelectionGetHighPreferredDevice(&list->devices, kCamera)) < list->devices.size()) {
            list->selectedIndex = index;
            DEVSEL_INFO("Modification of camera list led to selection of recommended camera = %s", SelectedName(list));
        } else if (retainPrevious && previous) {
            list->selectedIndex = DeviceSelectionIsDeviceInList(&list->devices, previous);
            if (list->selectedIndex != kNone)
                DEVSEL_INFO("Retained previous camera = %s after modification of camera list", SelectedName(list));
        } else if (!list->devices.empty()) {
            list->selectedIndex = 0;
            DEVSEL_INFO("Modification of camera list led to selection of first camera from list= %s",
                        SelectedName(list));
        }
    }
    if (list->selectedIndex == kNone) DEVSEL_INFO("Modification of camera list led to selection no camera");
}

// Selects in list the device that is the same as previous; a microphone gets
// the previous properties back. False when it is not there.
bool SelectPrevious(ZelUint32 type, DeviceSelectionCurrentList *list, const DeviceDetail &previous)
{
    const ZelUint32 index = DeviceSelectionIsDeviceInList(&list->devices, &previous);
    list->selectedIndex = index;
    if (index >= list->devices.size()) return false;
    if (type == kMicrophone) list->devices[index].properties = previous.properties;
    return true;
}

void SelectPreferred(DeviceSelectionCurrentList *list, ZelUint32 type)
{
    if (list->selectedIndex == kNone) list->selectedIndex = DeviceSelectionGetHighPreferredDevice(&list->devices, type);
}

void PairDecision(ZelUint32 type, DeviceSelectionCurrentList *list, DeviceSelectionCurrentList *partner,
                  bool retainPrevious, bool initializing, const DeviceDetail *previous)
{
    DeviceSelectionCurrentList *microphones = type == kMicrophone ? list : partner;
    DeviceSelectionCurrentList *speakers = type == kMicrophone ? partner : list;
    const ZelUint32 partnerType = type == kMicrophone ? kSpeaker : kMicrophone;
    DeviceDetail partnerPrevious;
    const bool hadPartnerPrevious = Selected(partner) != nullptr;
    if (hadPartnerPrevious) partnerPrevious = *Selected(partner);
    partner->selectedIndex = kNone;

    ZelVector_DeviceDetail audio;
    if (!CreateVectorUnionSet(&speakers->devices, &microphones->devices, &audio)) return;

    auto unselected = [&] { return microphones->selectedIndex == kNone || speakers->selectedIndex == kNone; };
    ZelUint32 microphoneIndex = kNone, speakerIndex = kNone;
    DeviceDetail microphone, speaker;
    if (DeviceSelectionDBSelectAudioDevices(&audio, &microphoneIndex, &speakerIndex, &microphone, &speaker)) {
        speakers->selectedIndex = DeviceSelectionIsDeviceInList(&speakers->devices, &speaker);
        microphones->selectedIndex = DeviceSelectionIsDeviceInList(&microphones->devices, &microphone);
        if (microphones->selectedIndex < microphones->devices.size())
            microphones->devices[microphones->selectedIndex].properties = microphone.properties;
        DEVSEL_INFO("Modification of %s list led to selection of microphone = %s & speaker = %s from DB, "
                    "properties = %d",
                    TypeName(type), SelectedName(microphones), SelectedName(speakers),
                    static_cast<int>(SelectedProperties(microphones)));
        DeviceSelectionPreferenceFirstDecisionMade();
        return;
    }
    if (DeviceSelectionPreferKnownAudioDevices()) {
        SelectPreferred(microphones, kMicrophone);
        SelectPreferred(speakers, kSpeaker);
    }
    bool retained = false;
    if (unselected() && retainPrevious && previous) {
        SelectPrevious(type, list, *previous);
        if (hadPartnerPrevious) SelectPrevious(partnerType, partner, partnerPrevious);
        retained = true;
    }
    if (unselected() && list->devices.size() == 1) list->selectedIndex = 0;
    if (unselected() && partner->devices.size() == 1) partner->selectedIndex = 0;
    if (unselected()) {
        std::string microphoneName, microphoneId, speakerName, speakerId;
        if (OsDefault(kMicrophone, microphones, initializing, &microphoneName, &microphoneId) &&
            OsDefault(kSpeaker, speakers, initializing, &speakerName, &speakerId)) {
            const bool noneBefore = microphones->selectedIndex == kNone && speakers->selectedIndex == kNone;
            const bool microphoneOpen = microphones->selectedIndex == kNone;
            const bool speakerOpen = speakers->selectedIndex == kNone;
            ZelUint32 m = microphones->selectedIndex, s = speakers->selectedIndex;
            DeviceSelectionFindDefaultAudioDevices(&microphones->devices, &speakers->devices, microphoneName.c_str(),
                                                   speakerName.c_str(), &m, &s);
            microphones->selectedIndex = m;
            speakers->selectedIndex = s;
            // The engine may list the default under another id than it reports.
            if (microphoneOpen && m != kNone) microphones->devices[m].id = microphoneId;
            if (speakerOpen && s != kNone) speakers->devices[s].id = speakerId;
            if (noneBefore && m != kNone && s != kNone)
                DEVSEL_INFO("Selecting default system microphone = %s & default speaker = %s",
                            SelectedName(microphones), SelectedName(speakers));
        }
    }
    if (!DeviceSelectionPreferKnownAudioDevices()) {
        SelectPreferred(microphones, kMicrophone);
        SelectPreferred(speakers, kSpeaker);
    }
    if (speakers->selectedIndex == kNone) {
        if (speakers->devices.empty()) {
            DEVSEL_DEBUG("Failed to get a valid speaker from the list of current devices.");
        } else {
            speakers->selectedIndex = 0;
            DEVSEL_INFO("Selecting first speaker %s from the list", SelectedName(speakers));
        }
    }
    if (microphones->selectedIndex == kNone) {
        if (microphones->devices.empty()) {
            DEVSEL_DEBUG("Failed to get a valid microphone from the list of current devices.");
        } else {
            microphones->selectedIndex = 0;
            DEVSEL_INFO("Selecting first microphone %s from the list", SelectedName(microphones));
        }
    }
    const DeviceDetail *selectedMicrophone = Selected(microphones);
    const DeviceDetail *selectedSpeaker = Selected(speakers);
    if (selectedMicrophone && selectedSpeaker) {
        if (!retained) {
            DeviceDetail microphoneCopy = *selectedMicrophone, speakerCopy = *selectedSpeaker;
            ZelUint32 m = microphones->selectedIndex, s = speakers->selectedIndex;
            if (FinalizeAudioDeviceSelection(&microphones->devices, &speakers->devices, &m, &s, &microphoneCopy,
                                             &speakerCopy) &&
                m < kNone && s < kNone) {
                microphones->selectedIndex = m;
                speakers->selectedIndex = s;
            }
            // Retained devices came back with their own properties.
            SelectAecAndAgcForAudioDevice(DEVICE_SELECTION_CAUSE_LIST_CHANGE, 0);
        }
        DEVSEL_INFO("Modification of %s list led to selection of microphone = %s & speaker = %s properties = %d",
                    TypeName(type), SelectedName(microphones), SelectedName(speakers),
                    static_cast<int>(SelectedProperties(microphones)));
    } else if (!selectedMicrophone && !selectedSpeaker) {
        DEVSEL_INFO("No Mic and Speaker could be selected after device list modification");
    } else if (!selectedMicrophone) {
        DEVSEL_INFO("No mic could be selected after device list modification. Selected speaker = %s",
                    SelectedName(speakers));
    } else {
        DEVSEL_INFO("No speaker could be selected after device list modification. Selected mic = %s",
                    SelectedName(microphones));
    }
    DeviceSelectionPreferenceFirstDecisionMade();
}

void SingleDecision(ZelUint32 type, DeviceSelectionCurrentList *list, bool initializing)
{
    const char *typeName = TypeName(type);
    const bool prefer = DeviceSelectionPreferKnownAudioDevices();
    auto preferred = [&] {
        SelectPreferred(list, type);
        if (list->selectedIndex != kNone)
            DEVSEL_INFO("Selecting the preferred %s in the list = %s", typeName, SelectedName(list));
    };
    if (prefer) preferred();
    if (list->selectedIndex == kNone && list->devices.size() == 1) {
        list->selectedIndex = 0;
        DEVSEL_INFO("Selecting the only %s in the list = %s", typeName, SelectedName(list));
    }
    if (list->selectedIndex == kNone) {
        std::string name, id;
        ZelUint32 index = kNone;
        if (OsDefault(type, list, initializing, &name, &id) && !name.empty() &&
            DeviceSelectionFindDeviceByName(&list->devices, name.c_str(), &index)) {
            list->selectedIndex = index;
            if (list->devices[index].id != id) list->devices[index].id = id;
            DEVSEL_INFO("Selecting default system %s = %s ", typeName, SelectedName(list));
        }
    }
    if (list->selectedIndex == kNone && !prefer) preferred();
    if (list->selectedIndex == kNone) {
        if (list->devices.empty()) {
            DEVSEL_DEBUG("Failed to get a valid microphone from the list of current devices.");
        } else {
            list->selectedIndex = 0;
            DEVSEL_INFO("Selecting first %s %s from the list", typeName, SelectedName(list));
        }
    }
    if (type == kMicrophone && list->selectedIndex != kNone)
        SelectAecAndAgcForAudioDevice(DEVICE_SELECTION_CAUSE_LIST_CHANGE, 0);
}

void SelectAudio(const SdkDeviceList *record, ZelUint32 type, DeviceSelectionCurrentList *list,
                 bool useRecordSelection, bool retainPrevious, bool initializing, bool keepInOsDefaultMode,
                 const DeviceDetail *previous)
{
    const char *typeName = TypeName(type);
    const SelectionMethod method = Method();
    if (method == METHOD_KIOSK) {
        DEVSEL_INFO("Working in Kiosk mode - Should select kiosk audio devices only");
        SelectKioskDevice(type);
        return;
    }
    if (method == METHOD_OS_DEFAULT || method == METHOD_OS_DEFAULT_USER_CHOICE) {
        if (!keepInOsDefaultMode) {
            SelectOsDefaultAudioDevices(initializing);
            return;
        }
        if (previous && SelectPrevious(type, list, *previous)) {
            if (type == kMicrophone)
                DEVSEL_INFO("Modification of %s list led to selecting existing %s =  %s with properties = %d",
                            typeName, typeName, SelectedName(list), static_cast<int>(SelectedProperties(list)));
            else
                DEVSEL_INFO("Modification of %s list led to selecting existing %s =  %s", typeName, typeName,
                            SelectedName(list));
        } else {
            list->selectedIndex = kNone;
            DEVSEL_LOG(ZEL_LOG_LEVEL_WARNING, "Modification of %s list led to selecting no device", typeName);
        }
        return;
    }
    if (useRecordSelection && RecordSelectionUsable(record, list)) {
        list->selectedIndex = static_cast<ZelUint32>(record->selectedIndex);
        if (type == kMicrophone) SelectAecAndAgcForAudioDevice(DEVICE_SELECTION_CAUSE_ENGINE_SELECTION, 0);
        DeviceSelectionPreferenceFirstDecisionMade();
        DEVSEL_INFO("Modification %s list led to selecting previously selected %s = %s", typeName, typeName,
                    SelectedName(list));
        return;
    }
    DeviceSelectionCurrentList *partner = Existing(type == kMicrophone ? kSpeaker : kMicrophone);
    if (!partner) {
        SingleDecision(type, list, initializing);
    } else if (!partner->devices.empty()) {
        PairDecision(type, list, partner, retainPrevious, initializing, previous);
    }
}

}  // namespace

// Lifecycle ---------------------------------------------------------------------

ZelBool DeviceSelectionManagerInitialize(ZelAllocator *allocator, ZelBool full)
{
    if (!full) {
        gReady = true;
        return ZEL_TRUE;
    }
    DeviceSelectionPreferenceSetDefaults();
    if (!DeviceSelectionDBInitialize(allocator))
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to initialize device selection DB.");
    DeviceSelectionManagerInitializeDeviceLists(allocator);
    return ZEL_TRUE;
}

ZelBool DeviceSelectionManagerInitializeDeviceLists(ZelAllocator *allocator)
{
    gReady = true;
    bool ok = true;
    for (ZelUint32 type : {kCamera, kMicrophone, kSpeaker})
        if (!InitializeDeviceList(type, allocator, ZEL_TRUE)) ok = false;
    if (!ok) gReady = false;
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool InitializeDeviceList(ZelUint32 type, ZelAllocator *allocator, ZelBool initializing)
{
    std::vector<std::string> stored;
    if (!DeviceSelectionGetStoredDevices(type, &stored)) {
        DEVSEL_DEBUG("Unknown device type %u", type);
        return ZEL_FALSE;
    }
    if (stored.empty()) return ZEL_TRUE;
    SdkDeviceList record;
    memset(&record, 0, sizeof record);
    record.type = type;
    for (const std::string &text : stored) {
        if (record.count >= kNone) break;
        DeviceDetail detail;
        if (text.empty() || !DeviceSelectionGetDeviceDetailFromText(text.c_str(), &detail)) continue;
        SdkDeviceListSetEntry(&record.entries[record.count++], &detail);
    }
    if (record.count == 0) return ZEL_FALSE;
    const ZelInt32 selected = SarvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(allocator, type);
    record.selectedIndex = selected > static_cast<ZelInt32>(kNone) - 1 ? static_cast<ZelInt32>(kNone) : selected;
    return DeviceSelectionManagerSetNewDeviceList(allocator, &record, ZEL_TRUE, initializing, ZEL_FALSE, ZEL_FALSE,
                                                  ZEL_FALSE, nullptr);
}

ZelBool DeviceSelectionManagerUninitialize(ZelAllocator *allocator)
{
    for (ZelUint32 type : {kCamera, kMicrophone, kSpeaker}) {
        if (!allocator) DEVSEL_DEBUG("Invalid parameter");
        DeviceSelectionSetCurrentList(type, nullptr);
    }
    if (allocator && !DeviceSelectionDBUninitialize(allocator))
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to uninitialize device selection DB.");
    gReady = false;
    return ZEL_TRUE;
}

ZelBool DeviceSelectionManagerIsReady(void) { return gReady ? ZEL_TRUE : ZEL_FALSE; }

namespace {

// Creates the list of the type or replaces its device manager.
DeviceSelectionCurrentList *Attach(ZelUint32 type, void *deviceManager)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (!list->present) {
        const ZelVector_DeviceDetail none;
        DeviceSelectionSetCurrentList(type, &none);
        list->selectedIndex = kNone;
        list->deviceManager = deviceManager;
    } else if (deviceManager && list->deviceManager != deviceManager) {
        list->deviceManager = deviceManager;
    }
    return list;
}

}  // namespace

ZelBool DeviceSelectionManagerUpdateSDKDeviceManagerPtr(ZelAllocator *allocator, ZelUint32 type, void *deviceManager)
{
    (void)allocator;
    if (!DeviceSelectionGetCurrentList(type)) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    if (!deviceManager) {
        DEVSEL_DEBUG("Invalid device manager pointer for device type %s", TypeName(type));
        return ZEL_FALSE;
    }
    Attach(type, deviceManager);
    return ZEL_TRUE;
}

ZelBool DeviceSelectionManagerSetNewDeviceList(ZelAllocator *allocator, const SdkDeviceList *record,
                                               ZelBool useRecordSelection, ZelBool initializing,
                                               ZelBool retainPrevious, ZelBool keepInOsDefaultMode, ZelBool force,
                                               void *deviceManager)
{
    if (!allocator || !record) {
        DEVSEL_DEBUG("Invalid parameters");
        return ZEL_FALSE;
    }
    if (!gReady) {
        DEVSEL_DEBUG("Device selection manager is not ready to update device list.");
        return ZEL_FALSE;
    }
    const ZelUint32 type = record->type;
    if (!DeviceSelectionGetCurrentList(type)) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    DeviceSelectionCurrentList *list = Attach(type, deviceManager);
    DeviceSelectionCurrentList *partner =
        type == kCamera ? nullptr : Existing(type == kMicrophone ? kSpeaker : kMicrophone);
    // Both audio locks even while the partner list does not exist: the
    // selection may reach the other list, and only the one order is safe.
    SelectionLock hold(type);
    if (DeviceSelectionDeviceListModified(record, type, list, useRecordSelection, retainPrevious, initializing,
                                          keepInOsDefaultMode, force) &&
        !initializing) {
        DeviceSelectionStoreDeviceList(type, list);
        if (partner) DeviceSelectionStoreDeviceList(type == kMicrophone ? kSpeaker : kMicrophone, partner);
    }
    return ZEL_TRUE;
}

// Automatic selection -------------------------------------------------------------

ZelBool DeviceSelectionDeviceListModified(const SdkDeviceList *record, ZelUint32 type,
                                          DeviceSelectionCurrentList *list, ZelBool useRecordSelection,
                                          ZelBool retainPrevious, ZelBool initializing, ZelBool keepInOsDefaultMode,
                                          ZelBool force)
{
    if (!record || !list) {
        DEVSEL_DEBUG("Invalid parameter");
        return ZEL_FALSE;
    }
    SelectionLock order(type);
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    const bool changed = IsDeviceListChanged(list, type, record) ||
                         (useRecordSelection && RecordSelectionDiffers(record, list));
    if (!changed && !force) {
        DEVSEL_DEBUG("Device list is NOT changed");
        return ZEL_FALSE;
    }
    DeviceDetail previous;
    const bool hadPrevious = Selected(list) != nullptr;
    if (hadPrevious) previous = *Selected(list);
    list->devices.clear();
    const ZelUint32 count = std::min<ZelUint32>(record->count, kNone);
    for (ZelUint32 i = 0; i < count; ++i) {
        const SdkDeviceListEntry &entry = record->entries[i];
        DeviceDetail device;
        device.name.assign(entry.name, strnlen(entry.name, sizeof entry.name));
        device.id.assign(entry.id, strnlen(entry.id, sizeof entry.id));
        device.properties = entry.properties;
        list->devices.push_back(std::move(device));
    }
    if (list->devices.empty()) {
        DEVSEL_DEBUG("Failed to create new device list");
        return ZEL_FALSE;
    }
    list->selectedIndex = kNone;
    const DeviceDetail *previousDevice = hadPrevious ? &previous : nullptr;
    if (type == kCamera)
        SelectCamera(record, list, useRecordSelection, retainPrevious, previousDevice);
    else if (IsAudio(type))
        SelectAudio(record, type, list, useRecordSelection, retainPrevious, initializing, keepInOsDefaultMode,
                    previousDevice);
    return ZEL_TRUE;
}

ZelBool SelectKioskDevice(ZelUint32 type)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    DeviceDetail kiosk;
    if (!DeviceSelectionManagerGetKioskDeviceDetail(type, &kiosk)) {
        DEVSEL_DEBUG("No kiosk devices of type %s selected", TypeName(type));
        return ZEL_FALSE;
    }
    if (!list->present) {
        DEVSEL_DEBUG("No kiosk devices of type %s in current device list", TypeName(type));
        return ZEL_FALSE;
    }
    SelectionLock hold(type);
    list->selectedIndex = kNone;
    for (ZelUint32 i = 0; i < list->devices.size(); ++i) {
        if (DeviceDetailIsSameDevice(&list->devices[i], &kiosk)) {
            list->selectedIndex = i;
            break;
        }
    }
    if (list->selectedIndex == kNone) {
        DEVSEL_INFO("Kiosk %s is not in device list - no selection is made", TypeName(type));
        return ZEL_FALSE;
    }
    if (type == kMicrophone) SelectAecAndAgcForAudioDevice(DEVICE_SELECTION_CAUSE_KIOSK, 0);
    if (type == kMicrophone)
        DEVSEL_INFO("Kiosk mic selected is %s with properties = %d", SelectedName(list),
                    static_cast<int>(SelectedProperties(list)));
    else
        DEVSEL_INFO("Kiosk %s selected is %s", TypeName(type), SelectedName(list));
    return ZEL_TRUE;
}

ZelUint32 SelectUserSelectedOsDefaultDevice(ZelBool initializing, ZelUint32 type)
{
    if (!IsAudio(type)) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return kNone;
    }
    DeviceSelectionCurrentList *list = Existing(type);
    if (!list) {
        DEVSEL_DEBUG("No devices of type %s in current device list", TypeName(type));
        return kNone;
    }
    DeviceDetail own;
    if (!DeviceSelectionManagerGetOsDefaultDeviceDetail(type, &own)) return kNone;
    SelectionLock hold(type);
    const ZelUint32 index = DeviceSelectionIsDeviceInList(&list->devices, &own);
    if (index >= list->devices.size()) return kNone;
    if (list->selectedIndex == index) {
        DEVSEL_INFO("Selected %s is same - %s", TypeName(type), SelectedName(list));
    } else {
        list->selectedIndex = index;
        ApplySelectionRule(type, initializing, DEVICE_SELECTION_CAUSE_START_USER_OS_DEFAULT,
                           DEVICE_SELECTION_CAUSE_AUTO_USER_OS_DEFAULT, DEVICE_SELECTION_CAUSE_SPEAKER_USER_OS_DEFAULT);
        DEVSEL_INFO("Selecting user specified %s %s in OS default mode", TypeName(type), SelectedName(list));
    }
    DeviceSelectionStoreSelectedDevice(type, list);
    return index;
}

ZelUint32 SelectOSDefaultDevice(ZelUint32 type, ZelBool initializing)
{
    if (!IsAudio(type)) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return kNone;
    }
    DeviceSelectionCurrentList *list = Existing(type);
    std::string name, id;
    if (!list || !OsDefault(type, list, initializing, &name, &id) || name.empty()) return kNone;
    SelectionLock hold(type);
    ZelUint32 index = kNone;
    if (!DeviceSelectionFindDeviceByName(&list->devices, name.c_str(), &index)) return kNone;
    if (list->selectedIndex == index) {
        DEVSEL_INFO("Selected %s is same - %s", TypeName(type), SelectedName(list));
        return index;
    }
    list->selectedIndex = index;
    DeviceDetail &device = list->devices[index];
    // The virtual device follows the default; keep the id it follows now.
    if (DeviceSelectionEqualNoCase(device.name, DeviceSelectionGetSameAsSystemName()) &&
        !DeviceSelectionEqualNoCase(device.id, id))
        device.id = id;
    if (type == kSpeaker) DEVSEL_INFO("Selecting default system speaker = %s ", device.name.c_str());
    ApplySelectionRule(type, initializing, DEVICE_SELECTION_CAUSE_START_OS_DEFAULT,
                       DEVICE_SELECTION_CAUSE_AUTO_OS_DEFAULT, DEVICE_SELECTION_CAUSE_SPEAKER_OS_DEFAULT);
    DeviceSelectionStoreSelectedDevice(type, list);
    return index;
}

ZelUint32 SelectFirstDeviceInList(ZelUint32 type, ZelBool initializing)
{
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return kNone;
    }
    if (!list->present) return kNone;
    SelectionLock hold(type);
    if (list->devices.empty()) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "There are no device of type %d to select", static_cast<int>(type));
        return kNone;
    }
    list->selectedIndex = 0;
    DeviceSelectionStoreSelectedDevice(type, list);
    ApplySelectionRule(type, initializing, DEVICE_SELECTION_CAUSE_START_FIRST_DEVICE,
                       DEVICE_SELECTION_CAUSE_AUTO_FIRST_DEVICE, DEVICE_SELECTION_CAUSE_SPEAKER_FIRST_DEVICE);
    if (type == kMicrophone)
        DEVSEL_INFO("Selecting first microphone in device list = %s & set properties to %d", SelectedName(list),
                    static_cast<int>(SelectedProperties(list)));
    else
        DEVSEL_INFO("Selecting first %s %s from the device list", TypeName(type), SelectedName(list));
    return 0;
}

namespace {

ZelUint32 SelectOsDefaultOf(ZelUint32 type, ZelBool initializing, bool firstFallback)
{
    ZelUint32 index = SelectUserSelectedOsDefaultDevice(initializing, type);
    if (index == kNone) index = SelectOSDefaultDevice(type, initializing);
    if (index == kNone && firstFallback) index = SelectFirstDeviceInList(type, initializing);
    return index;
}

}  // namespace

ZelBool SelectOsDefaultAudioDevices(ZelBool initializing)
{
    const ZelUint32 microphone = SelectOsDefaultOf(kMicrophone, initializing, !initializing);
    const ZelUint32 speaker = SelectOsDefaultOf(kSpeaker, initializing, !initializing);
    return microphone != kNone && speaker != kNone ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool DeviceSelectionManagerSelectOSDefaultAudioDevices(ZelBool initializing)
{
    AudioLocks hold(DeviceSelectionGetCurrentList(kMicrophone), DeviceSelectionGetCurrentList(kSpeaker));
    ZelUint32 microphone = SelectOSDefaultDevice(kMicrophone, initializing);
    if (microphone == kNone) microphone = SelectFirstDeviceInList(kMicrophone, initializing);
    ZelUint32 speaker = SelectOSDefaultDevice(kSpeaker, initializing);
    if (speaker == kNone) speaker = SelectFirstDeviceInList(kSpeaker, initializing);
    return microphone != kNone || speaker != kNone ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool IsDeviceCurrentOsDefaultDevice(ZelUint32 type, const DeviceDetail *detail)
{
    if (!IsAudio(type)) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    DeviceSelectionCurrentList *list = Existing(type);
    if (!list || !detail) {
        DEVSEL_DEBUG("There are no device of type %d in the list", static_cast<int>(type));
        return ZEL_FALSE;
    }
    std::string name, id;
    return OsDefault(type, list, false, &name, &id) && !id.empty() && name == detail->name ? ZEL_TRUE : ZEL_FALSE;
}
