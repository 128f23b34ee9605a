// The user's own choices of devices and of echo cancellation and gain
// control, the rules that set those two bits whenever a microphone is
// selected, and recording the selections in force in the databases.
#include <mutex>
#include <string>

#include "AppConfiguration.h"
#include "SarvoClientDeviceSelectionDB.h"
#include "DeviceSelectionInternal.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "SarvoClientDefaultSystemDevice.h"

using namespace devsel;

namespace {

// Limits what a user's choice carries over from the previous microphone to these two bits; its
// other properties stay behind.
constexpr ZelUint32 kProcessingBits = DEVICE_PROPERTY_ECHO_CANCELLATION | DEVICE_PROPERTY_GAIN_CONTROL;

// Changes only the given bit: properties 5 with bit 4 switched off become 1, and switching it off
// again changes nothing.
void SetBit(DeviceDetail *device, ZelUint32 bit, bool on)
{
    device->properties = on ? (device->properties | bit) : (device->properties & ~bit);
}

bool ConfiguredEchoCancellation() { return AppConfigurationGetEchoCancellation(&appConfig) != 0; }
bool ConfiguredGainControl() { return AppConfigurationGetAudioAGC(&appConfig) != 0; }

// Copies the configuration into the microphone and leaves the configuration itself alone, unlike
// the decision by recommendation below.
void ConfigurationRule(DeviceDetail *microphone)
{
    SetBit(microphone, DEVICE_PROPERTY_ECHO_CANCELLATION, ConfiguredEchoCancellation());
    SetBit(microphone, DEVICE_PROPERTY_GAIN_CONTROL, ConfiguredGainControl());
}

// Changes the shared configuration, so a later pass through ConfigurationRule repeats the decision
// made here.
void PersistEchoCancellation(bool on)
{
    if (on)
        AppConfigurationEnableEchoCancellation(&appConfig);
    else
        AppConfigurationDisableEchoCancellation(&appConfig);
}

// Off for a pair that cancels its own echo, on otherwise; the configuration
// follows. Without a speaker list there is no pair: on.
void DecideByRecommendation(DeviceSelectionCurrentList *microphones, DeviceDetail *microphone)
{
    DeviceSelectionCurrentList *speakers = Existing(kSpeaker);
    // Without a selected speaker its index lies outside the list, the check answers false, and
    // echo cancellation therefore goes on.
    const bool on = !speakers || !DeviceSelectionManagerIsEchoCancellationNotRecommended(microphones->selectedIndex,
                                                                                      speakers->selectedIndex);
    SetBit(microphone, DEVICE_PROPERTY_ECHO_CANCELLATION, on);
    PersistEchoCancellation(on);
    // The pair of devices has no say in gain control; it follows the configuration here too.
    SetBit(microphone, DEVICE_PROPERTY_GAIN_CONTROL, ConfiguredGainControl());
}

// Selects index of list (the caller checked it) and stores "%s:DevId=%s" as
// the selected device; failures to store are logged and keep the selection.
void SelectAndStore(DeviceSelectionCurrentList *list, ZelUint32 type, ZelUint32 index)
{
    // Set first, because the store is given only the list and no index of its own.
    list->selectedIndex = index;
    DeviceSelectionStoreSelectedDevice(type, list);
}

std::string SelectedText(const DeviceDetail &device)
{
    std::string text;
    DeviceSelectionGetSelectedTextFromDeviceDetail(&device, &text);
    return text;
}

ZelAllocator *Allocator() { return ZelAllocatorGetDefault(); }

// The caller holds both audio locks.
bool RecordAudio()
{
    // Both indexes refer to the merged list built here, not to the separate microphone and speaker
    // lists. The camera's place in the update is filled with kNone.
    ZelUint32 microphoneIndex = kNone, speakerIndex = kNone;
    ZelVector_DeviceDetail devices;
    if (!DeviceSelectionCreateCurrentAudioDeviceList(&microphoneIndex, &devices, &speakerIndex)) return false;
    return DeviceSelectionManagerUpdateDeviceSetMap(microphoneIndex, speakerIndex, kNone, Allocator(),
                                                    DEVICE_SELECTION_DB_AUDIO, &devices);
}

}  // namespace

// Echo cancellation and gain control ---------------------------------------------

ZelBool SelectAecAndAgcForAudioDevice(ZelUint32 cause, ZelUint32 properties)
{
    // Works in place on the microphone that is selected now, so callers must set selectedIndex
    // before calling. The cause picks the rule; properties matters only for a user's choice. False
    // means that there was no list, no selected microphone or no known cause, and that no bit was
    // changed.
    DeviceSelectionCurrentList *microphones = Existing(kMicrophone);
    if (!microphones) {
        DEVSEL_DEBUG("No mic for setting AEC and AGC");
        return ZEL_FALSE;
    }
    DeviceDetail *microphone = Selected(microphones);
    if (!microphone) {
        DEVSEL_DEBUG("No valid device selected for setting AEC and AGC");
        return ZEL_FALSE;
    }
    switch (cause) {
    // These causes take both bits from the configuration, whatever speaker is selected.
    case DEVICE_SELECTION_CAUSE_KIOSK:
    case DEVICE_SELECTION_CAUSE_ENGINE_SELECTION:
    case DEVICE_SELECTION_CAUSE_OS_DEFAULT_USER_CHOICE:
        ConfigurationRule(microphone);
        break;
    // At start, a microphone that matches the configured one keeps the configured bits. For a
    // different one the configured echo setting says nothing about the new pair, so it is decided
    // afresh and written back.
    case DEVICE_SELECTION_CAUSE_START_USER_OS_DEFAULT:
    case DEVICE_SELECTION_CAUSE_START_OS_DEFAULT:
    case DEVICE_SELECTION_CAUSE_START_FIRST_DEVICE:
        if (IsSelectedDeviceSameFromConfiguration(Allocator(), microphone, kMicrophone)) {
            ConfigurationRule(microphone);
            DEVSEL_INFO("Selecting old mic %s during init and properties is %d", microphone->name.c_str(),
                        static_cast<int>(microphone->properties));
        } else {
            DecideByRecommendation(microphones, microphone);
            DEVSEL_INFO("Selecting mic %s during init and properties is %d", microphone->name.c_str(),
                        static_cast<int>(microphone->properties));
        }
        break;
    case DEVICE_SELECTION_CAUSE_AUTO_OS_DEFAULT:
    case DEVICE_SELECTION_CAUSE_AUTO_USER_OS_DEFAULT:
    case DEVICE_SELECTION_CAUSE_AUTO_FIRST_DEVICE:
        DecideByRecommendation(microphones, microphone);
        DEVSEL_INFO("Selecting mic %s during auto device selection and properties is %d", microphone->name.c_str(),
                    static_cast<int>(microphone->properties));
        break;
    // The branch without speakers sets the same bits as DecideByRecommendation would, but leaves
    // the configured echo setting as it is.
    case DEVICE_SELECTION_CAUSE_LIST_CHANGE:
        if (Existing(kSpeaker)) {
            DecideByRecommendation(microphones, microphone);
        } else {
            SetBit(microphone, DEVICE_PROPERTY_ECHO_CANCELLATION, true);
            SetBit(microphone, DEVICE_PROPERTY_GAIN_CONTROL, ConfiguredGainControl());
        }
        break;
    case DEVICE_SELECTION_CAUSE_USER_CHOICE:
        // Bits are only added. If the previous microphone had echo cancellation and the new one
        // already has gain control, the new one ends up with both.
        microphone->properties |= properties & kProcessingBits;
        break;
    // A new speaker makes a new pair, so the microphone is judged again although it did not
    // change. Without a speaker list its bits stay as they are, and the call still succeeds.
    case DEVICE_SELECTION_CAUSE_SPEAKER_OS_DEFAULT:
    case DEVICE_SELECTION_CAUSE_SPEAKER_USER_OS_DEFAULT:
    case DEVICE_SELECTION_CAUSE_SPEAKER_FIRST_DEVICE:
        if (Existing(kSpeaker)) DecideByRecommendation(microphones, microphone);
        break;
    default:
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid device selection cause %d", static_cast<int>(cause));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Answers true only when both devices resolve to the same row of known devices and the microphone
// is not listed as an echo cancellation headset. With rows 4 and 4 and no such listing the answer
// is true, and DecideByRecommendation switches the bit off; with rows 4 and 7 it is false and the
// bit goes on. Every failed lookup also gives false, so doubt leaves echo cancellation on.
ZelBool DeviceSelectionManagerIsEchoCancellationNotRecommended(ZelUint32 microphoneIndex, ZelUint32 speakerIndex)
{
    DeviceSelectionCurrentList *microphones = Existing(kMicrophone);
    DeviceSelectionCurrentList *speakers = Existing(kSpeaker);
    if (!microphones && !speakers) {
        DEVSEL_DEBUG("Both mic and speaker list are not valid");
        return ZEL_FALSE;
    }
    // Each size under its own lock, one after the other.
    auto size = [](DeviceSelectionCurrentList *list) -> size_t {
        // A missing list counts as empty, so the range check below rejects any index into it.
        if (!list) return 0;
        std::lock_guard<std::recursive_mutex> hold(list->lock);
        return list->devices.size();
    };
    if (microphoneIndex >= size(microphones) || speakerIndex >= size(speakers)) return ZEL_FALSE;
    // The known-device lookup goes by name, so a "Same as system" entry is first replaced by the
    // device it follows.
    DeviceDetail microphone, speaker;
    if (!DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(microphoneIndex, &microphone, kMicrophone) ||
        !DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(speakerIndex, &speaker, kSpeaker))
        return ZEL_FALSE;
    ZelUint32 microphoneRow = 0, speakerRow = 0;
    if (!DeviceSelectionGetKnownDeviceIndex(kMicrophone, microphone.name.c_str(), &microphoneRow) ||
        !DeviceSelectionGetKnownDeviceIndex(kSpeaker, speaker.name.c_str(), &speakerRow) ||
        microphoneRow != speakerRow)
        return ZEL_FALSE;
    return DeviceSelectionIsEchoCancellationHeadset(microphone.name.c_str()) ? ZEL_FALSE : ZEL_TRUE;
}

// The physical device behind the virtual one --------------------------------------

namespace {

// The list a lookup of the physical device reads; null, logged, when there
// is none or no detail to fill.
DeviceSelectionCurrentList *PhysicalLookupList(const DeviceDetail *detail, ZelUint32 type)
{
    // The list is returned unlocked; both callers take its lock before they read devices or the
    // device manager.
    DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
    if (!list) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return nullptr;
    }
    if (!list->present) {
        DEVSEL_DEBUG("No %s in current device list", TypeName(type));
        return nullptr;
    }
    if (!detail) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid parameter");
        return nullptr;
    }
    return list;
}

}  // namespace

// Fills only the name and id and leaves the other fields of detail as they were.
ZelBool GetPhysicalDeviceDetailsOfVirtualDevice(DeviceDetail *detail, ZelUint32 type)
{
    DeviceSelectionCurrentList *list = PhysicalLookupList(detail, type);
    if (!list) return ZEL_FALSE;
    // The list lock is taken before the manager's own lock, which the lookup takes inside. Code
    // that needs both has to keep this order, or two threads can block each other.
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    // Locals take the result, so a failed lookup leaves detail untouched.
    std::string name, id;
    if (!SarvoClientGetPhysicalDeviceOfVirtualDevice(type, list->deviceManager, &name, &id)) return ZEL_FALSE;
    detail->name = name;
    detail->id = id;
    return ZEL_TRUE;
}

// Gives a copy of the entry, with name and id replaced when it is the virtual device. The copy
// keeps the properties of the virtual entry, since only those two fields are exchanged.
ZelBool DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(ZelUint32 index, DeviceDetail *detail, ZelUint32 type)
{
    DeviceSelectionCurrentList *list = PhysicalLookupList(detail, type);
    if (!list) return ZEL_FALSE;
    std::lock_guard<std::recursive_mutex> hold(list->lock);
    if (index >= list->devices.size()) return ZEL_FALSE;
    *detail = list->devices[index];
    if (!DeviceSelectionEqualNoCase(detail->name, DeviceSelectionGetSameAsSystemName())) return ZEL_TRUE;
    DeviceDetail physical;
    // An unresolved virtual device is no failure: the caller gets the virtual entry's own name and
    // id. The nested call locks the same list again, which the recursive mutex allows.
    if (!GetPhysicalDeviceDetailsOfVirtualDevice(&physical, type)) return ZEL_TRUE;
    DEVSEL_DEBUG("Selected %s with name %s is virtual and using %s", TypeName(type), detail->name.c_str(),
                 physical.name.c_str());
    detail->name = physical.name;
    // Ids that differ only in case count as equal, and the list's spelling is then kept.
    if (!DeviceSelectionEqualNoCase(detail->id, physical.id)) {
        DEVSEL_DEBUG("Correcting device id for %s old = %s new = %s", TypeName(type), detail->id.c_str(),
                     physical.id.c_str());
        detail->id = physical.id;
    }
    return ZEL_TRUE;
}

// The user's selection ---------------------------------------------------------

ZelBool KioskModeSetSelectedDevice(DeviceSelectionCurrentList *list, ZelUint32 index, ZelUint32 type)
{
    // DeviceSelectionManagerSetSelectedDevice calls this with the selection lock held; no lock is
    // taken here. True is returned only when a listed device was selected. Clearing with kNone is
    // carried out and stored but returns false, and any other index changes nothing.
    if (!list || !DeviceSelectionGetCurrentList(type)) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    if (index < list->devices.size()) {
        list->selectedIndex = index;
        DeviceDetail &device = list->devices[index];
        device.properties |= DeviceDetailTypeBits(type);
        // Has to follow the assignment of selectedIndex, because the rule is applied to whichever
        // microphone the list has selected.
        if (type == kMicrophone) SelectAecAndAgcForAudioDevice(DEVICE_SELECTION_CAUSE_KIOSK, 0);
        const std::string text = SelectedText(device);
        // The same text goes into the kiosk setting and the general selection, so both name this
        // device.
        DeviceSelectionStoreSetting(type, DEVICE_SELECTION_SETTING_KIOSK, text);
        DeviceSelectionStoreSetting(type, DEVICE_SELECTION_SETTING_SELECTED, text);
        DEVSEL_INFO("Selecting %s with device name = %s properties = %d", TypeName(type), device.name.c_str(),
                    static_cast<int>(device.properties));
        return ZEL_TRUE;
    }
    if (index == kNone) {
        SelectAndStore(list, type, kNone);
        return ZEL_FALSE;
    }
    DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Device is not in current list.");
    return ZEL_FALSE;
}

// Returns the index that was selected, or kNone both when the selection was cleared and when the
// index is not in the list. In the latter case the earlier selection stays. The caller is expected
// to hold the selection lock.
ZelUint32 OsDefaultModeSetSelectedDevice(DeviceSelectionCurrentList *list, ZelUint32 type, ZelUint32 index)
{
    if (!list || !IsAudio(type)) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return kNone;
    }
    if (index < list->devices.size()) {
        DeviceDetail &device = list->devices[index];
        const std::string text = SelectedText(device);
        // The device's text is stored as the user's own choice only when it differs from the
        // current OS default.
        if (IsDeviceCurrentOsDefaultDevice(type, &device)) {
            DEVSEL_INFO("User selected %s is the current OS default device", TypeName(type));
            DeviceSelectionStoreSetting(type, DEVICE_SELECTION_SETTING_OS_DEFAULT, "");
        } else {
            DeviceSelectionStoreSetting(type, DEVICE_SELECTION_SETTING_OS_DEFAULT, text);
            DEVSEL_INFO("User selected %s is not current OS default device. Device selection mode is OS default",
                        TypeName(type));
        }
        SelectAndStore(list, type, index);
        device.properties |= DeviceDetailTypeBits(type);
        // Runs after SelectAndStore, since it changes the bits of the selected microphone; device
        // refers to that same entry, so the log below shows the final properties.
        if (type == kMicrophone) SelectAecAndAgcForAudioDevice(DEVICE_SELECTION_CAUSE_OS_DEFAULT_USER_CHOICE, 0);
        DEVSEL_INFO("User selected %s with device name = %s properties = %d in OS default mode", TypeName(type),
                    device.name.c_str(), static_cast<int>(device.properties));
        return index;
    }
    if (index == kNone) {
        SelectAndStore(list, type, kNone);
        DeviceSelectionStoreSetting(type, DEVICE_SELECTION_SETTING_OS_DEFAULT, "");
        return kNone;
    }
    DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Device is not in current list.");
    return kNone;
}

// The selection method decides who handles the request. A false result does not prove that nothing
// was selected: the OS-default methods return false for audio even after a change, and a failed
// recording in a conference returns false with the new device in force. Callers that need to know
// must read the selected index afterwards.
ZelBool DeviceSelectionManagerSetSelectedDevice(ZelUint32 type, ZelUint32 index, ZelBool inConference)
{
    if (!DeviceSelectionGetCurrentList(type)) {
        DEVSEL_DEBUG("Device type %u is unknown", type);
        return ZEL_FALSE;
    }
    DeviceSelectionCurrentList *list = Existing(type);
    if (!list) {
        DEVSEL_DEBUG("Current device list for device type %s is NULL.", TypeName(type));
        return ZEL_FALSE;
    }
    // An audio selection in a conference reads the other audio list too: both
    // locks, microphone first, for the whole call.
    SelectionLock hold(type);
    const SelectionMethod method = Method();
    if (method == METHOD_KIOSK) {
        DEVSEL_INFO("Working in Kiosk mode - Should select kiosk camera only");
        return KioskModeSetSelectedDevice(list, index, type);
    }
    // The requested index is ignored here, and the OS defaults are selected again. A camera never
    // enters this branch or the next, so it takes the ordinary path below under these methods too.
    if (IsAudio(type) && method == METHOD_OS_DEFAULT) {
        SelectOsDefaultAudioDevices(ZEL_FALSE);
        return ZEL_FALSE;
    }
    if (IsAudio(type) && method == METHOD_OS_DEFAULT_USER_CHOICE) {
        OsDefaultModeSetSelectedDevice(list, type, index);
        return ZEL_FALSE;
    }
    if (index < list->devices.size()) {
        // Read before selectedIndex moves, because it takes the properties of the microphone being
        // left. Moving from index 0 with echo cancellation to index 2 adds that bit to device 2;
        // read one line later, it would give device 2's own bits.
        const ZelUint32 noted = type == kMicrophone ? SelectedProperties(list) : 0;
        list->selectedIndex = index;
        if (type == kMicrophone) SelectAecAndAgcForAudioDevice(DEVICE_SELECTION_CAUSE_USER_CHOICE, noted);
        const DeviceDetail &device = list->devices[index];
        DEVSEL_DEBUG("Selecting %s with device id = %s and device name = %s.", TypeName(type), device.id.c_str(),
                     device.name.c_str());
        // Stored whether or not a conference is running; only the database update below depends on
        // that.
        DeviceSelectionStoreSelectedDevice(type, list);
        if (!inConference) return ZEL_TRUE;
        DEVSEL_DEBUG("Device selection while in conference. Writting device list & selection to DB.");
        // A camera index refers to the camera list itself. Audio has to go through RecordAudio,
        // which translates both selections into the merged list.
        if (type == kCamera)
            return DeviceSelectionManagerUpdateDeviceSetMap(kNone, kNone, index, Allocator(), DEVICE_SELECTION_DB_VIDEO,
                                                            &list->devices);
        return RecordAudio() ? ZEL_TRUE : ZEL_FALSE;
    }
    // Clearing the selection takes effect but is reported as false. Any other index outside the
    // list leaves the old selection in place.
    if (index == kNone) {
        SelectAndStore(list, type, kNone);
        return ZEL_FALSE;
    }
    DEVSEL_DEBUG("Device is not in current list.");
    return ZEL_FALSE;
}

// The user's echo cancellation and gain control -------------------------------------

ZelBool DeviceSelectionManagerSetAudioSetting(ZelBool echoCancellation, ZelBool gainControl, ZelBool record)
{
    // Sets both bits exactly as asked, on the selected microphone only; the configuration is not
    // written here. Without a microphone list or a selected microphone it fails and changes
    // nothing.
    DeviceSelectionCurrentList *microphones = Existing(kMicrophone);
    if (!microphones) {
        DEVSEL_DEBUG("No microphone devices in current device list");
        return ZEL_FALSE;
    }
    // The recording below takes the speaker list after this one; holding
    // both from here keeps the one order.
    SelectionLock hold(kMicrophone);
    DeviceDetail *microphone = Selected(microphones);
    if (!microphone) return ZEL_FALSE;
    // Kept to detect a real change: if both bits were on and both are asked for again, nothing is
    // recorded and the call succeeds.
    const ZelUint32 before = microphone->properties;
    SetBit(microphone, DEVICE_PROPERTY_ECHO_CANCELLATION, echoCancellation != ZEL_FALSE);
    SetBit(microphone, DEVICE_PROPERTY_GAIN_CONTROL, gainControl != ZEL_FALSE);
    const bool changed = microphone->properties != before;
    // The result depends on the database only in this case. If the write fails, the new bits stay
    // in force although false is returned.
    if (Method() == METHOD_AUTOMATIC && changed && record) return DeviceSelectionWriteAudioDeviceSelection();
    return ZEL_TRUE;
}

namespace {

// Without a microphone list the answer is false, the same as for a bit that is off.
ZelBool SelectedMicrophoneHas(ZelUint32 bit)
{
    DeviceSelectionCurrentList *microphones = Existing(kMicrophone);
    if (!microphones) {
        DEVSEL_DEBUG("No microphone devices in current device list");
        return ZEL_FALSE;
    }
    std::lock_guard<std::recursive_mutex> hold(microphones->lock);
    return (SelectedProperties(microphones) & bit) ? ZEL_TRUE : ZEL_FALSE;
}

}  // namespace

ZelBool DeviceSelectionManagerEchoCancellationEnabled(void)
{
    return SelectedMicrophoneHas(DEVICE_PROPERTY_ECHO_CANCELLATION);
}

ZelBool DeviceSelectionManagerAgcEnabled(void) { return SelectedMicrophoneHas(DEVICE_PROPERTY_GAIN_CONTROL); }

// Recording the selections ---------------------------------------------------------

ZelBool DeviceSelectionCreateCurrentAudioDeviceList(ZelUint32 *microphoneIndex, ZelVector_DeviceDetail *devices,
                                                   ZelUint32 *speakerIndex)
{
    // Merges speakers and microphones into devices and finds both selections in the result. On
    // false the outputs must not be used, since the later failures come after devices and the
    // indexes may have been filled.
    if (!devices || !microphoneIndex || !speakerIndex) {
        DEVSEL_DEBUG("Invalid paramater");
        return ZEL_FALSE;
    }
    DeviceSelectionCurrentList *microphones = Existing(kMicrophone);
    DeviceSelectionCurrentList *speakers = Existing(kSpeaker);
    if (!microphones || !speakers) {
        DEVSEL_DEBUG("No microphone or speaker devices in current device list.");
        return ZEL_FALSE;
    }
    // Held to the end, because the two pointers below point into the lists' own storage.
    AudioLocks hold(microphones, speakers);
    const DeviceDetail *microphone = Selected(microphones);
    const DeviceDetail *speaker = Selected(speakers);
    // There must be a real choice to record: one microphone and two speakers make 3 and are
    // refused, two of each make 4 and go on. One microphone with three speakers also passes, as
    // neither list is empty.
    if (microphones->devices.empty() || speakers->devices.empty() ||
        microphones->devices.size() + speakers->devices.size() <= 3 || !microphone || !speaker) {
        DEVSEL_DEBUG("Conditions to create union set for audio devices for writing to device selection DB is not "
                     "satisfied.");
        return ZEL_FALSE;
    }
    if (!CreateVectorUnionSet(&speakers->devices, &microphones->devices, devices)) {
        DEVSEL_DEBUG("Failed to create union set for audio devices.");
        return ZEL_FALSE;
    }
    *microphoneIndex = DeviceSelectionIsDeviceInList(devices, microphone);
    *speakerIndex = DeviceSelectionIsDeviceInList(devices, speaker);
    // The positions are looked up again in the merged list, as an index into a single list need
    // not match there. A device that is not found ends the call.
    if (*microphoneIndex >= kNone || *speakerIndex >= kNone) {
        DEVSEL_DEBUG("Invalid device selection for audio devices");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Takes both audio locks before RecordAudio, which relies on its caller holding them.
ZelBool DeviceSelectionWriteAudioDeviceSelection(void)
{
    DeviceSelectionCurrentList *microphones = Existing(kMicrophone);
    DeviceSelectionCurrentList *speakers = Existing(kSpeaker);
    if (!microphones || !speakers) {
        DEVSEL_DEBUG("No microphone or speaker devices in current device list.");
        return ZEL_FALSE;
    }
    AudioLocks hold(microphones, speakers);
    return RecordAudio() ? ZEL_TRUE : ZEL_FALSE;
}

// Records the selections in force for a conference, camera first and then audio. Kiosk mode
// succeeds without writing. The OS-default methods skip only the audio part, so there the camera
// part alone decides the result.
ZelBool DeviceSelectionManagerInConference(void)
{
    const SelectionMethod method = Method();
    if (method == METHOD_KIOSK) {
        DEVSEL_DEBUG("In conference - No action is required in Kioks mode");
        return ZEL_TRUE;
    }
    DeviceSelectionCurrentList *cameras = Existing(kCamera);
    if (!cameras && !Existing(kMicrophone) && !Existing(kSpeaker)) {
        DEVSEL_DEBUG("Current device list for all devices are NULL");
        return ZEL_FALSE;
    }
    bool cameraDone = false;
    if (!cameras) {
        DEVSEL_DEBUG("No camera devices in current device list.");
    } else {
        // The scope ends before the audio part, so the camera lock is not held while the audio
        // locks are taken.
        std::lock_guard<std::recursive_mutex> hold(cameras->lock);
        // With fewer than two cameras, or none selected, there is no choice to record, and the
        // camera part counts as done.
        if (cameras->devices.size() < 2 || !Selected(cameras))
            cameraDone = true;
        else
            cameraDone = DeviceSelectionManagerUpdateDeviceSetMap(kNone, kNone, cameras->selectedIndex, Allocator(),
                                                                  DEVICE_SELECTION_DB_VIDEO, &cameras->devices);
    }
    if (method == METHOD_OS_DEFAULT || method == METHOD_OS_DEFAULT_USER_CHOICE) {
        DEVSEL_DEBUG("In conference - No action is required in OS default audio device selection mode");
    } else if (!DeviceSelectionWriteAudioDeviceSelection()) {
        // The camera record may already have been written at this point; it is not taken back.
        return ZEL_FALSE;
    }
    return cameraDone ? ZEL_TRUE : ZEL_FALSE;
}
