/*
 * Brings the engine's speaker, microphone and camera lists together with the device-selection
 * manager's stored choice, and hands the chosen device to the call's capturer or renderer. A
 * request stores an index with that manager; SelectMic, SelectSpeaker or SelectCamera then has
 * LogicSelectDevice compare both lists and turn the stored choice into an engine index, which is
 * applied. Engine indices count hidden cameras while SdkDeviceList positions do not, so devices
 * are matched by name and id rather than by position alone. Device pointers belong to the engine's
 * managers, so hand-overs of microphones and speakers happen under a DeviceListHold.
 */
#include "AppLogicDevices.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAudio.h"
#include "AppLogicCamera.h"
#include "AppLogicDevicesInternal.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioCapturerManagerInternal.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelAudioPlaybackManagerInternal.h"
#include "ZelString.h"
#include "ZelVideoCapturer.h"
#include "ZelVideoCapturerManagerInternal.h"

using namespace applogicdevices;

namespace {

// Doubles as the exclusive upper bound of usable indices: 0 to 29 can name a device and 30 means
// none, so a test for index < kNone is enough to tell whether something was found.
constexpr ZelUint32 kNone = DEVICE_SELECTION_NO_DEVICE;
constexpr ZelUint32 kSpeaker = SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
constexpr ZelUint32 kMicrophone = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
constexpr ZelUint32 kCamera = SARVO_CLIENT_DEVICE_TYPE_CAMERA;

// One instance for the whole process: AppLogicGetDevices ignores its argument, so two AppLogic
// objects would share the managers, the selection flags and the local table.
AppLogicDevices s_devices;

const char *TypeName(ZelUint32 type) { return DeviceSelectionDeviceTypeName(type); }

// Both overloads turn null into an empty string, so that a name or id the engine does not supply
// can be stored in a std::string or passed to strcasecmp, neither of which accepts null.
const char *Text(const ZelString *text) { return text != nullptr ? ZelStringCStr(text) : ""; }
const char *Text(const char *text) { return text != nullptr ? text : ""; }

ZelUint32 Properties(ZelUint32 type, const char *name)
{
    ZelUint32 properties = DeviceSelectionManagerIsRecommendedDevice(type, name) ? DEVICE_PROPERTY_RECOMMENDED : 0;
    if (type == kSpeaker) properties |= DEVICE_PROPERTY_SPEAKER;
    if (type == kMicrophone) properties |= DEVICE_PROPERTY_MICROPHONE;
    return properties;
}

// Either mute is enough: the local one or the one set by the server. SelectMic starts the
// microphone of a joined call only when both are off.
bool MicrophoneMuted(AppLogic *logic) { return logic->muteAudioIn.load() || logic->mutedServerAudioIn.load(); }

// The engine index of the selected device of the type by name and id, or 30.
ZelUint32 FindByNameAndId(AppLogic *logic, ZelUint32 type, const DeviceDetail &detail)
{
    return GetSDKDeviceIndexByDeviceNameAndId(logic, type, detail.name.c_str(), detail.id.c_str());
}

// Pushes an engine list into the device-selection manager. A failure is only logged, so the caller
// goes on with whatever list and selection the manager still has. useRecordSelection tells the
// manager whether list->selectedIndex is to be used.
void SetNewDeviceList(AppLogic *logic, const SdkDeviceList *list, ZelBool useRecordSelection, ZelBool force)
{
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    if (!DeviceSelectionManagerSetNewDeviceList(logic->allocator, list, useRecordSelection, ZEL_FALSE, ZEL_FALSE,
                                                ZEL_FALSE, force, EngineManager(devices, list->type)))
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to update %s list to device selection manager",
                    TypeName(list->type));
}

// Starts the microphone of a joined call that is not muted.
void StartMicrophoneInCall(ZelAppCapturer *capturer)
{
    if (!ZelAppCapturerStartAudio(capturer))
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppCapturerStartAudio() returned error!");
}

// The current stored selection of the type, as the device-selection
// manager's index of its list; 30 when none.
ZelUint32 ManagerSelectedIndex(ZelUint32 type)
{
    // The manager's index is signed, so both -1 and anything from 30 up become 30 here; 7 stays 7.
    // Callers can then compare it with other unsigned indices without a sign check.
    const ZelInt32 index = DeviceSelectionManagerGetSelectedDeviceIndex(type);
    return index >= 0 && index < static_cast<ZelInt32>(kNone) ? static_cast<ZelUint32>(index) : kNone;
}

}  // namespace

namespace applogicdevices {

// Number of engine devices of the type, hidden cameras included. A manager that has not started
// counts as empty, which makes lookups before start-up end in "no device" without touching the
// manager.
ZelUint32 EngineCount(AppLogicDevices *devices, ZelUint32 type)
{
    ZelUint32 count = 0;
    switch (type) {
    case kSpeaker:
        if (devices->audioPlaybackManagerStarted.load())
            count = ZelAudioPlaybackManagerGetNumDevices(&devices->audioPlaybackManager);
        break;
    case kMicrophone:
        if (devices->audioCapturerManagerStarted.load())
            count = ZelAudioCapturerManagerGetNumDevices(&devices->audioCapturerManager);
        break;
    case kCamera:
        if (devices->videoManagerStarted.load())
            count = ZelVideoCapturerManagerGetNumDevices(&devices->videoCapturerManager);
        break;
    default:
        break;
    }
    // Capped at 30, so that the highest index a loop can reach is 29 and no real device can be
    // mistaken for kNone. With 34 devices present, the last four are never looked at.
    return count < kNone ? count : kNone;
}

// The mutex that guards the engine's list of the type, or null while that manager has no internal
// state yet or the type is unknown. Callers have to accept null.
ZelMutex *ManagerLock(AppLogicDevices *devices, ZelUint32 type)
{
    switch (type) {
    case kSpeaker:
        return devices->audioPlaybackManager.internal != nullptr ? &devices->audioPlaybackManager.internal->lock
                                                                 : nullptr;
    case kMicrophone:
        return devices->audioCapturerManager.manager != nullptr ? &devices->audioCapturerManager.manager->lock
                                                                : nullptr;
    case kCamera:
        return devices->videoCapturerManager.internal != nullptr
                   ? &devices->videoCapturerManager.internal->deviceLock
                   : nullptr;
    default:
        return nullptr;
    }
}

// Reads one engine device into a record. The texts are copied into strings and stay valid, but the
// handle is a bare pointer owned by the manager, and this function's own hold ends at the return.
// A caller that uses the handle must therefore hold the same list around the call and the use, as
// SelectMic and SelectSpeaker do; the hold must nest on one thread for that.
bool EngineDeviceAt(AppLogicDevices *devices, ZelUint32 type, ZelUint32 index, EngineDevice *device)
{
    // Taken before the count is read, so the range check and the fetch see the same list. Without
    // it, a removal in between could leave the index past the end.
    DeviceListHold hold(devices, type);
    if (index >= EngineCount(devices, type)) return false;
    switch (type) {
    case kSpeaker: {
        ZelAudioPlaybackDevice *speaker = ZelAudioPlaybackManagerGetDeviceAt(&devices->audioPlaybackManager, index);
        if (speaker == nullptr) return false;
        *device = {speaker, Text(ZelAudioPlaybackDeviceGetName(speaker)), Text(ZelAudioPlaybackDeviceGetId(speaker)),
                   Text(ZelAudioPlaybackDeviceGetPhysicalName(speaker)), false, false};
        return true;
    }
    case kMicrophone: {
        ZelAudioCapturer *microphone = ZelAudioCapturerManagerGetDeviceAt(&devices->audioCapturerManager, index);
        if (microphone == nullptr) return false;
        ZelBool voiceProcessing = ZEL_FALSE;
        // A failed query counts as "not supported", whatever the call may have left in the
        // variable.
        if (!ZelAudioCapturerIsVoiceProcessingSupported(microphone, &voiceProcessing)) voiceProcessing = ZEL_FALSE;
        *device = {microphone, Text(ZelAudioCapturerGetName(microphone)), Text(ZelAudioCapturerGetId(microphone)),
                   Text(ZelAudioCapturerGetPhysicalName(microphone)), false, voiceProcessing != 0};
        return true;
    }
    case kCamera: {
        ZelVideoCapturer *camera = ZelVideoCapturerManagerGetDeviceAt(&devices->videoCapturerManager, index);
        // Cameras are the one type with a hidden state, and their physical name is left empty.
        // Hidden ones are still returned with true, so each caller decides whether to skip them,
        // reject them or list them as disabled.
        if (camera == nullptr) return false;
        *device = {camera, Text(ZelVideoCapturerGetName(camera)), Text(ZelVideoCapturerGetId(camera)), "",
                   ZelVideoCapturerIsHidden(camera) != 0, false};
        return true;
    }
    default:
        return false;
    }
}

// The manager's address without its type; whoever receives it has to cast according to the device
// type passed along with it.
void *EngineManager(AppLogicDevices *devices, ZelUint32 type)
{
    switch (type) {
    case kSpeaker:
        return &devices->audioPlaybackManager;
    case kMicrophone:
        return &devices->audioCapturerManager;
    case kCamera:
        return &devices->videoCapturerManager;
    default:
        return nullptr;
    }
}

// Copies at most size - 1 bytes and always terminates when size is not 0. With size 4, "abcdef"
// becomes "abc". Because strnlen stops at size - 1, a source of at least that many bytes need not
// be terminated. The cut is by bytes, so it can split a multi-byte character.
void CopyText(char *slot, size_t size, const char *text)
{
    if (size == 0) return;
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0) memcpy(slot, text, n);
    slot[n] = '\0';
}

bool EqualNoCase(const char *a, const char *b) { return strcasecmp(Text(a), Text(b)) == 0; }

// Points into the application object, so the result is good only as long as that object lives; the
// Select functions take an AppObjectHold before they ask for it. Null when there is no application
// object.
ZelAppCapturer *Capturer(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    return app != nullptr ? &app->capturer : nullptr;
}

ZelAppRenderer *Renderer(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    return app != nullptr ? &app->renderer : nullptr;
}

ZelAppParticipant *Participant(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    // The acquire load makes the participant's contents, written before a release store of this
    // pointer, visible to the thread that reads it here.
    return app != nullptr ? app->participantPublished.load(std::memory_order_acquire) : nullptr;
}

void SetSelected(AppLogic *logic, ZelUint32 type, ZelUint32 index)
{
    // The application object's state keeps what its construction and the
    // call's media start stored (the join worker reads it there); the
    // selections of later events, on the event thread, are kept here.
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    // The flag is derived from the index, so the two agree after each call. The index is stored
    // first: a reader on another thread that sees the flag change from 0 to 1 already finds the
    // new index.
    const ZelUint8 flag = index < kNone ? 1 : 0;
    switch (type) {
    case kSpeaker:
        devices->speakerIndex.store(index);
        devices->speakerSelected.store(flag);
        break;
    case kMicrophone:
        devices->microphoneIndex.store(index);
        devices->microphoneSelected.store(flag);
        break;
    case kCamera:
        devices->cameraIndex.store(index);
        devices->cameraSelected.store(flag);
        break;
    default:
        break;
    }
}

bool Joined(AppLogic *logic) { return logic->callState.load() == APP_STATE_JOINED; }
bool JoiningOrJoined(AppLogic *logic)
{
    const ZelUint32 state = logic->callState.load();
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

}  // namespace applogicdevices

AppLogicDevices *AppLogicGetDevices(AppLogic *logic)
{
    (void)logic;
    return &s_devices;
}

// Lists ---------------------------------------------------------------------------

ZelUint32 GetDevicesFromManager(AppLogic *logic, SdkDeviceList *list, ZelUint32 size)
{
    // The size acts as a check that the caller was built with the same record layout; a mismatch
    // returns 2 and leaves the list untouched.
    if (size != sizeof(SdkDeviceList)) return 2;
    // The type is an input inside the record that is about to be cleared, so it is saved first and
    // put back afterwards.
    const ZelUint32 type = list->type;
    memset(list, 0, sizeof(*list));
    list->type = type;
    // This is the selection manager's index into its own list. It need not match a position in the
    // entries filled in below, so callers that rely on it, such as LogicAuditDeviceList, replace
    // it first.
    list->selectedIndex = DeviceSelectionManagerGetSelectedDeviceIndex(type);
    if (type != kSpeaker && type != kMicrophone && type != kCamera) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "unknown device type %u!", type);
        return 0;
    }
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    const ZelUint32 count = EngineCount(devices, type);
    for (ZelUint32 i = 0; i < count && list->count < kNone; ++i) {
        EngineDevice device;
        // A device that vanished since the count was read is skipped, and so is a hidden camera.
        // Positions in the list can therefore be lower than engine indices: with a hidden camera
        // at engine index 0 and a visible one at 1, the visible one becomes entry 0.
        if (!EngineDeviceAt(devices, type, i, &device) || device.hidden) continue;
        SdkDeviceListEntry &entry = list->entries[list->count++];
        CopyText(entry.name, sizeof(entry.name), device.name.c_str());
        CopyText(entry.id, sizeof(entry.id), device.id.c_str());
        entry.properties = Properties(type, entry.name);
    }
    return 0;
}

// Finds where the stored selection sits in the given list, comparing name and id without regard to
// case. Both have to match, since two devices of the same model can share a name. Returns 30 when
// nothing is selected or the stored index lies beyond this list.
ZelUint32 LogicFindSelectedDeviceInSdkList(AppLogic *logic, const SdkDeviceList *list)
{
    (void)logic;
    DeviceDetail selected;
    ZelUint32 index = kNone;
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(list->type, &selected, &index) || index >= list->count)
        return kNone;
    for (ZelUint32 i = 0; i < list->count && i < kNone; ++i)
        if (EqualNoCase(list->entries[i].name, selected.name.c_str()) &&
            EqualNoCase(list->entries[i].id, selected.id.c_str()))
            return i;
    return kNone;
}

// Fills list from the engine and compares it with the selection manager's. False means the device
// sets differ and the caller has to push the list itself. True means they agree, if necessary
// after the manager was given the new order here.
ZelBool LogicAuditDeviceList(ZelUint32 type, SdkDeviceList *list, AppLogic *logic)
{
    list->type = type;
    GetDevicesFromManager(logic, list, sizeof(*list));
    if (!DeviceSelectionManagerIsSameDeviceList(list)) return ZEL_FALSE;
    if (!DeviceSelectionManagerExactSameToSdkDeviceList(list)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "SDK device list index is different w.r.t device selection manager for %s",
                    TypeName(type));
        // Same devices, different order: the selection has to follow its device to the new
        // position. If the chosen device was entry 1 and the engine now lists it first,
        // selectedIndex becomes 0 before the list is pushed, and the manager is told to use it.
        list->selectedIndex = static_cast<ZelInt32>(LogicFindSelectedDeviceInSdkList(logic, list));
        SetNewDeviceList(logic, list, ZEL_TRUE, ZEL_TRUE);
    }
    return ZEL_TRUE;
}

// Position of the first entry whose name the selection manager regards as the same; ids are not
// compared, so of two equally named devices the first wins. A null list or name gives 30.
ZelUint32 SdkDeviceListFindByName(const SdkDeviceList *list, const char *name)
{
    if (list == nullptr || name == nullptr) return kNone;
    for (ZelUint32 i = 0; i < list->count && i < kNone; ++i)
        if (DeviceSelectionManagerIsSameDeviceName(list->type, list->entries[i].name, name)) return i;
    return kNone;
}

// Maps a name and id to an index in the engine's own numbering, which is what
// ZelAudioCapturerManagerGetDeviceAt and its counterparts expect. Null texts are compared as empty
// ones.
ZelUint32 GetSDKDeviceIndexByDeviceNameAndId(AppLogic *logic, ZelUint32 type, const char *name, const char *id)
{
    if (type != kSpeaker && type != kMicrophone && type != kCamera) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid device type %d for device %s", static_cast<int>(type), Text(name));
        return kNone;
    }
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    const ZelUint32 count = EngineCount(devices, type);
    for (ZelUint32 i = 0; i < count; ++i) {
        EngineDevice device;
        if (!EngineDeviceAt(devices, type, i, &device)) continue;
        if (!DeviceSelectionIsSameDeviceByNameAndId(type, device.name.c_str(), device.id.c_str(), Text(name),
                                                    Text(id)))
            continue;
        // The match is the wanted camera, but a hidden one cannot be used, so the search ends with
        // 30 instead of moving on to another device that also matches.
        if (device.hidden) {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Found selected camera %s camera is in disabled state", Text(name));
            return kNone;
        }
        return i;
    }
    return kNone;
}

// The index is an engine index, not a list position. On false, for a wrong type, an index out of
// range or a hidden camera, the name buffer is left as it was.
ZelBool GetSDKDeviceNameAtIndex(ZelUint32 type, AppLogic *logic, ZelUint32 index, char *name, ZelUint32 size)
{
    if (type != kSpeaker && type != kMicrophone && type != kCamera) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid device type %d", static_cast<int>(type));
        return ZEL_FALSE;
    }
    EngineDevice device;
    if (!EngineDeviceAt(AppLogicGetDevices(logic), type, index, &device) || device.hidden) return ZEL_FALSE;
    CopyText(name, size, device.name.c_str());
    return ZEL_TRUE;
}

// Selection -------------------------------------------------------------------------

ZelUint32 LogicSelectDevice(AppLogic *logic, ZelUint32 type)
{
    SdkDeviceList list;
    if (!LogicAuditDeviceList(type, &list, logic)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "SDK device list is different w.r.t device selection manager for %s",
                    TypeName(type));
        // The device set itself changed, so an old position means nothing in the new list. It is
        // set to 30 and the manager is told not to take the selection from this record.
        list.selectedIndex = static_cast<ZelInt32>(kNone);
        SetNewDeviceList(logic, &list, ZEL_FALSE, ZEL_FALSE);
    }
    DeviceDetail selected;
    ZelUint32 index = kNone;
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(type, &selected, &index)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get selected device for %s.", TypeName(type));
        return kNone;
    }
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    // The stored index is beyond the engine's list, for example 2 when two devices are left. The
    // position is useless then, but the stored name and id may still find the device elsewhere.
    if (index >= EngineCount(devices, type)) {
        if (selected.name.empty()) {
            DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Selected device for %s at index %u is not currect device selection",
                        TypeName(type), index);
            return kNone;
        }
        const ZelUint32 found = FindByNameAndId(logic, type, selected);
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Device %s at index %d (%s) is selected", selected.name.c_str(),
                    static_cast<int>(found), TypeName(type));
        return found;
    }
    // Name and id are checked even though the index is in range, because hidden cameras shift the
    // numbering. With hidden camera A at engine index 0 and visible camera B at 1, the manager
    // stores 0 for B; the lookup finds 1, the device at 0 has another name, and 1 is returned.
    const ZelUint32 found = FindByNameAndId(logic, type, selected);
    if (found == index) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Device %s at index %d (%s) is selected", selected.name.c_str(),
                    static_cast<int>(found), TypeName(type));
        return index;
    }
    EngineDevice atIndex;
    // The lookup led elsewhere or nowhere, but the device at the stored index goes by the same
    // name. The stored index is then kept, so that a device whose id changed, or one of two
    // equally named devices, stays selected.
    if (EngineDeviceAt(devices, type, index, &atIndex) && !atIndex.name.empty() &&
        DeviceSelectionManagerIsSameDeviceName(type, atIndex.name.c_str(), selected.name.c_str())) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Device %s at index %d and %d are same (%s). So seelcting device at index %d",
                    selected.name.c_str(), static_cast<int>(index), static_cast<int>(found), TypeName(type),
                    static_cast<int>(index));
        return index;
    }
    return found;
}

namespace {

// The microphone at index as the capturer would take it, read under the
// caller's hold of the microphone list.
struct MicrophoneChoice
{
    // Both pointers belong to the microphone manager and may be used only while the caller's hold
    // lasts. The names are copies, made for the log lines and the lookup.
    ZelAudioCapturer *chosen = nullptr;
    std::string chosenName;
    ZelAudioCapturer *current = nullptr;
    std::string currentName;
    bool retained = false;     // the capturer has it already
    bool disappeared = false;  // the capturer's one is no longer listed
};

// Decides how the microphone at index relates to the one the capturer has, without changing
// either. False means that the index can no longer be read. When the microphone is retained it
// returns early, and currentName and disappeared keep their defaults.
bool ChooseMicrophone(AppLogic *logic, ZelAppCapturer *capturer, ZelUint32 index, MicrophoneChoice *choice)
{
    EngineDevice chosen;
    if (!EngineDeviceAt(AppLogicGetDevices(logic), kMicrophone, index, &chosen)) return false;
    choice->chosen = static_cast<ZelAudioCapturer *>(chosen.handle);
    choice->chosenName = chosen.name;
    choice->current = ZelAppCapturerGetAudioCapturer(capturer);
    if (choice->current != nullptr &&
        (choice->current == choice->chosen || ZelAudioCapturerEqual(choice->current, choice->chosen))) {
        choice->retained = true;
        return true;
    }
    if (choice->current != nullptr) {
        choice->currentName = Text(ZelAudioCapturerGetName(choice->current));
        // The current microphone counts as gone when its name and id no longer lead to an engine
        // index. SelectMic then leaves its master volume alone and passes the fact on to the
        // capturer.
        choice->disappeared = GetSDKDeviceIndexByDeviceNameAndId(logic, kMicrophone, choice->currentName.c_str(),
                                                                 ZelAudioCapturerGetId(choice->current)) == kNone;
    }
    return true;
}

}  // namespace

// Applies the stored microphone choice to the capturer and returns its engine index, or 30.
// Without an application object the index is returned but nothing is applied or recorded.
ZelUint32 SelectMic(AppLogic *logic)
{
    AppObjectHold object(logic);
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    const ZelUint32 index = LogicSelectDevice(logic, kMicrophone);
    ZelAppCapturer *capturer = Capturer(logic);
    if (capturer == nullptr) return index;
    if (index == kNone) {
        ZelAppCapturerSetAudioCapturer(capturer, nullptr, ZEL_FALSE);
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "No microphone device selected");
        SetSelected(logic, kMicrophone, kNone);
        return kNone;
    }
    bool retained = false;
    {
        // The microphone goes to the capturer under the manager's hold: a
        // removal cannot free it, nor the one it replaces, in between. The
        // master volume calls of the audio unit made here take no lock of
        // the device-selection manager (that lock is taken before a
        // manager's, never under it).
        DeviceListHold hold(devices, kMicrophone);
        MicrophoneChoice choice;
        // The index was worked out before the hold was taken, so the list may have shrunk since.
        // The device is read again under the hold, and the function gives up if it is no longer
        // there.
        if (!ChooseMicrophone(logic, capturer, index, &choice)) return kNone;
        if (choice.retained) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Selected microphone remain: %s", choice.chosenName.c_str());
            SetSelected(logic, kMicrophone, index);
            retained = true;
        } else {
            // A muted microphone of a running call is stopped before it is replaced. The new one
            // is not started while the mute lasts, since the start after the hold makes the same
            // check.
            if (MicrophoneMuted(logic) && choice.current != nullptr && Participant(logic) != nullptr) {
                DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Stopping microphone as it is muted: %s", choice.currentName.c_str());
                ZelAppCapturerStopAudio(capturer, choice.disappeared ? ZEL_TRUE : ZEL_FALSE);
            }
            // The microphone about to be replaced gets its master volume back.
            if (choice.current != nullptr && !choice.disappeared) LogicRestoreMicMasterVolume(logic);
            if (choice.current != nullptr)
                DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Changed microphone from: %s to: %s", choice.currentName.c_str(),
                            choice.chosenName.c_str());
            else
                DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Selected microphone is: %s", choice.chosenName.c_str());
            ZelAppCapturerSetAudioCapturer(capturer, choice.chosen, choice.disappeared ? ZEL_TRUE : ZEL_FALSE);
            // The order is restore, swap, save: the old microphone gets its volume back while the
            // capturer still has it, and the new one's volume is noted once it is in place.
            LogicSaveMicMasterVolume(logic);
            SetSelected(logic, kMicrophone, index);
        }
    }
    // The audio processing stages run after the hold: they take the
    // device-selection manager's lock.
    if (retained) {
        // Nothing was swapped, so the microphone needs no start. In a joined call the processing
        // stages are still applied again, because this function also runs when the lists or
        // settings around an unchanged microphone may differ.
        if (Joined(logic)) LogicApplyAudioProcessing(logic);
        return index;
    }
    // A failed start is logged by the helper and does not change the result: the microphone stays
    // selected, and the caller still gets its index.
    if (!MicrophoneMuted(logic) && Joined(logic)) StartMicrophoneInCall(capturer);
    return index;
}

namespace {

// Starts speaker on the call's renderer (restart: after a failed start);
// true when it plays.
bool StartCallSpeaker(AppLogic *logic, ZelAppRenderer *renderer, ZelAudioPlaybackDevice *speaker, bool restart)
{
    // The lock covers both the in-use mark and the start, so code that takes the same lock sees
    // them as one step.
    ZelMutexLock(&logic->speakerControlLock);
    AppLogicGetDevices(logic)->callSpeakerInUse.store(1);
    const bool started = ZelAppRendererControlAudioPlaybackDevice(renderer, speaker, restart ? ZEL_TRUE : ZEL_FALSE, 0);
    ZelMutexUnlock(&logic->speakerControlLock);
    return started;
}

}  // namespace

// Applies the stored speaker choice to the renderer and returns its engine index, or 30. A speaker
// that fails to start twice still ends up recorded as selected, so a returned index does not prove
// that sound is playing.
ZelUint32 SelectSpeaker(AppLogic *logic)
{
    AppObjectHold object(logic);
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    const ZelUint32 index = LogicSelectDevice(logic, kSpeaker);
    ZelAppRenderer *renderer = Renderer(logic);
    if (renderer == nullptr) return index;
    if (index == kNone) {
        ZelAppRendererControlAudioPlaybackDevice(renderer, nullptr, ZEL_FALSE, 0);
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "No speaker device selected");
        SetSelected(logic, kSpeaker, kNone);
        devices->callSpeakerInUse.store(0);
        return kNone;
    }
    {
        // The speaker goes to the renderer under the manager's hold: a
        // removal cannot free it between the lookup and the hand-over. The
        // audio unit's calls made here (stopping every speaker, the mute and
        // volume) take no lock of the device-selection manager.
        DeviceListHold hold(devices, kSpeaker);
        EngineDevice chosen;
        // As in SelectMic, the index dates from before the hold, so the device is looked up again
        // and may be gone by now.
        if (!EngineDeviceAt(devices, kSpeaker, index, &chosen)) return kNone;
        auto *speaker = static_cast<ZelAudioPlaybackDevice *>(chosen.handle);
        ZelAudioPlaybackDevice *current = ZelAppRendererGetAudioPlaybackDevice(renderer);
        // Pointer equality alone would miss a device that the manager lists again under a new
        // object, so the engine's own comparison is asked too. A retained speaker is not
        // restarted, and its mute and volume stay as they are.
        if (current != nullptr && (current == speaker || ZelAudioPlaybackDeviceEqual(current, speaker))) {
            DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Selected speaker is retained: %s", chosen.name.c_str());
            SetSelected(logic, kSpeaker, index);
        } else {
            bool disappeared = false;
            if (current != nullptr &&
                GetSDKDeviceIndexByDeviceNameAndId(logic, kSpeaker, ZelAudioPlaybackDeviceGetName(current),
                                                   ZelAudioPlaybackDeviceGetId(current)) == kNone) {
                DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Speaker %s is missing in SDK list",
                            Text(ZelAudioPlaybackDeviceGetName(current)));
                disappeared = true;
            }
            // Unlike the microphone, the speaker is started while the call is still joining. In
            // other states, or without a participant, the start is skipped and only mute, volume
            // and the recorded selection are updated.
            if (Participant(logic) != nullptr && JoiningOrJoined(logic)) {
                // The first attempt asks for a restart only when the previous speaker has
                // disappeared. If it fails, all speakers are stopped and the second attempt always
                // asks for one; there is no third.
                if (StartCallSpeaker(logic, renderer, speaker, disappeared)) {
                    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Selected speaker and is started: %s", chosen.name.c_str());
                } else {
                    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Failed to start selected speaker: %s", chosen.name.c_str());
                    StopAllSpeakers(logic);
                    if (StartCallSpeaker(logic, renderer, speaker, true))
                        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Selected speaker and is started on 2nd attempt: %s",
                                    chosen.name.c_str());
                    else
                        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Failed to start selected speaker again: %s",
                                    chosen.name.c_str());
                }
            }
            // Mute state and volume are applied after the start attempts, so that the newly chosen
            // speaker takes over the settings of the one before it.
            if (logic->muteAudioOut.load())
                MuteSpeaker(logic);
            else
                UnmuteSpeaker(logic);
            ApplySpeakerVolumeToDevice(logic);
            SetSelected(logic, kSpeaker, index);
        }
    }
    // The audio processing stages run after the hold: they take the
    // device-selection manager's lock.
    if (Joined(logic)) LogicApplyAudioProcessing(logic);
    return index;
}

// Applies the stored camera choice. For a found camera the result is whatever the configuration
// step returns, not the index found above, so callers must test the returned value against 30.
ZelUint32 SelectCamera(AppLogic *logic)
{
    AppObjectHold object(logic);
    const ZelUint32 index = LogicSelectDevice(logic, kCamera);
    ZelAppCapturer *capturer = Capturer(logic);
    if (capturer == nullptr) return index;
    if (index != kNone) return SelectAndConfigureCameraWithOptimumCapabilities(logic, ZEL_FALSE);
    ZelAppCapturerSetVideoCapturer(capturer, nullptr, nullptr, ZEL_FALSE);
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "No camera selected.");
    SetSelected(logic, kCamera, kNone);
    return kNone;
}

namespace {

// Stores the choice with the selection manager; any negative index means "no device" and is stored
// as 30. A refusal is only logged, and the Select call that follows works with the selection the
// manager still has.
ZelUint32 SetSelectionByIndex(AppLogic *logic, ZelUint32 type, ZelInt32 index, ZelBool inCall)
{
    const ZelUint32 wanted = index < 0 ? kNone : static_cast<ZelUint32>(index);
    if (!DeviceSelectionManagerSetSelectedDevice(type, wanted, inCall))
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to update current device selection for %s.", TypeName(type));
    (void)logic;
    return wanted;
}

}  // namespace

ZelUint32 SetAudioCaptureDevice(ZelInt32 index, AppLogic *logic, ZelBool speakerFollows)
{
    // The change counts as made in a call only when the state is not idle and the microphone is
    // not being changed together with the speaker.
    const ZelBool inCall = logic->callState.load() != APP_STATE_IDLE && !speakerFollows ? ZEL_TRUE : ZEL_FALSE;
    SetSelectionByIndex(logic, kMicrophone, index, inCall);
    // The index is not passed on: SelectMic reads the choice back from the selection manager, so
    // it has to be stored first.
    return SelectMic(logic);
}

ZelUint32 SetAudioPlaybackDevice(ZelInt32 index, AppLogic *logic)
{
    SetSelectionByIndex(logic, kSpeaker, index, logic->callState.load() != APP_STATE_IDLE ? ZEL_TRUE : ZEL_FALSE);
    return SelectSpeaker(logic);
}

ZelUint32 SetVideoCaptureDevice(ZelInt32 index, AppLogic *logic)
{
    AppObjectHold object(logic);
    SetSelectionByIndex(logic, kCamera, index, logic->callState.load() != APP_STATE_IDLE ? ZEL_TRUE : ZEL_FALSE);
    const ZelUint32 result = SelectCamera(logic);
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    ZelAppCapturer *capturer = Capturer(logic);
    // A camera change replaces the capturer's device, so a preview that is wanted (previewMode not
    // 0) is started again on the new camera. With no camera selected there is nothing to show, and
    // the step is skipped.
    if (devices->cameraSelected.load() && capturer != nullptr && static_cast<ZelInt32>(AppLogicGetAppState(logic)->previewMode) != 0)
        ZelAppCapturerStartPreview(capturer, Renderer(logic));
    return result;
}

// The local device table -------------------------------------------------------------

void LogicRefreshLocalDeviceList(ZelUint32 type, AppLogic *logic)
{
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    LocalDeviceTable &table = devices->table;
    LocalDeviceEntry *entries;
    ZelUint32 *count;
    switch (type) {
    case kSpeaker:
        entries = table.speakers;
        count = &table.speakerCount;
        break;
    case kMicrophone:
        entries = table.microphones;
        count = &table.microphoneCount;
        break;
    case kCamera:
        entries = table.cameras;
        count = &table.cameraCount;
        break;
    default:
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "unknown device type %u!", type);
        return;
    }
    // The devices are collected before the table's lock is taken, so that lock is never held while
    // a manager's lock is acquired, and readers of the table do not wait for engine calls.
    std::vector<EngineDevice> found;
    const ZelUint32 n = EngineCount(devices, type);
    for (ZelUint32 i = 0; i < n; ++i) {
        EngineDevice device;
        if (EngineDeviceAt(devices, type, i, &device)) found.push_back(device);
    }
    std::lock_guard<std::mutex> hold(table.lock);
    // The whole section is cleared, not just the part about to be filled; otherwise entries of a
    // formerly longer list would remain behind the new count.
    memset(entries, 0, sizeof(LocalDeviceEntry) * APP_LOGIC_MAX_DEVICES);
    for (size_t i = 0; i < found.size(); ++i) {
        LocalDeviceEntry &entry = entries[i];
        CopyText(entry.name, sizeof(entry.name), found[i].name.c_str());
        CopyText(entry.id, sizeof(entry.id), found[i].id.c_str());
        if (type != kCamera) CopyText(entry.ownName, sizeof(entry.ownName), found[i].ownName.c_str());
        if (type == kMicrophone) entry.voiceProcessing = found[i].voiceProcessing ? 1 : 0;
        if (type == kCamera) entry.disabled = found[i].hidden ? 1 : 0;
    }
    *count = static_cast<ZelUint32>(found.size());
}

// Answers from the local table, so the result is as fresh as the last LogicRefreshLocalDeviceList
// for cameras. The first entry with that name, ignoring case, decides; an unknown name counts as
// not disabled.
ZelBool LogicIsCameraDisabled(AppLogic *logic, const char *name)
{
    LocalDeviceTable &table = AppLogicGetDevices(logic)->table;
    std::lock_guard<std::mutex> hold(table.lock);
    for (ZelUint32 i = 0; i < table.cameraCount; ++i)
        if (EqualNoCase(table.cameras[i].name, name)) return table.cameras[i].disabled ? ZEL_TRUE : ZEL_FALSE;
    return ZEL_FALSE;
}

// Start-up checks ------------------------------------------------------------------------

namespace {

bool KnownType(ZelUint32 type) { return type == kSpeaker || type == kMicrophone || type == kCamera; }

}  // namespace

// Checks whether the device selected in the stored configuration is present in the engine's
// current list. Once the parameters are accepted, list is filled either way; on false its
// selectedIndex is 30, on true it is the position of the stored device.
ZelBool LogicIsCurrentSelectedDeviceInDeviceList(SdkDeviceList *list, ZelUint32 type, AppLogic *logic)
{
    if (list == nullptr) {
        DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Invalid parameter");
        return ZEL_FALSE;
    }
    if (!KnownType(type)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Unknown device type %u", type);
        return ZEL_FALSE;
    }
    list->type = type;
    GetDevicesFromManager(logic, list, sizeof(*list));
    list->selectedIndex = static_cast<ZelInt32>(kNone);
    const ZelInt32 stored = SarvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(logic->allocator,
                                                                                                       type);
    if (stored < 0 || stored > 29) return ZEL_FALSE;
    std::vector<std::string> entries;
    // The stored index and the stored entries are separate pieces of configuration and may
    // disagree. Index 1 with a single stored entry, for example, is treated as no selection.
    if (!DeviceSelectionGetStoredDevices(type, &entries) || static_cast<size_t>(stored) >= entries.size())
        return ZEL_FALSE;
    DeviceDetail detail;
    if (!DeviceSelectionGetDeviceDetailFromText(entries[stored].c_str(), &detail)) return ZEL_FALSE;
    // Only the name is compared here, so a stored device that comes back with a different id is
    // still recognised.
    const ZelUint32 index = SdkDeviceListFindByName(list, detail.name.c_str());
    if (index == kNone) return ZEL_FALSE;
    list->selectedIndex = static_cast<ZelInt32>(index);
    return ZEL_TRUE;
}

// Tells whether the stored entries still have the old text form. The first entry alone decides: if
// it cannot be parsed as a device detail, the list counts as old. When false is returned, because
// of an unknown type or an empty list, oldFormat is not written.
ZelBool IsCurrentDeviceListInOldFormat(ZelUint32 type, AppLogic *logic, ZelBool *oldFormat)
{
    (void)logic;
    if (!KnownType(type)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Unknown device type %u", type);
        return ZEL_FALSE;
    }
    std::vector<std::string> entries;
    if (!DeviceSelectionGetStoredDevices(type, &entries) || entries.empty()) return ZEL_FALSE;
    DeviceDetail detail;
    if (DeviceSelectionGetDeviceDetailFromText(entries[0].c_str(), &detail)) {
        *oldFormat = ZEL_FALSE;
        DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Stored device details for %s is in new format.", TypeName(type));
    } else {
        *oldFormat = ZEL_TRUE;
        DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "Stored device details for %s is in old format.", TypeName(type));
    }
    return ZEL_TRUE;
}

// Host requests ---------------------------------------------------------------------------

namespace {

constexpr ZelUint32 kWrongType = 0x400000u;

// GET_DEVICES's reading of the state, without the type check.
void ReadDevicesWithState(DevicesWithState *record, AppLogic *logic)
{
    record->count = 0;
    record->selectedIndex = -1;
    memset(record->entries, 0, sizeof(record->entries));
    SdkDeviceList all;
    memset(&all, 0, sizeof(all));
    all.type = kCamera;
    // On failure the record has already been reset to zero entries and selectedIndex -1, so the
    // host receives an empty list and not leftovers.
    if (!DeviceSelectionManagerGetAllDeviceDetails(kCamera, &all)) return;
    ZelUint32 count = all.count;
    if (count > APP_LOGIC_MAX_DEVICES) {
        DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Found %d cameras. Will return only %d", static_cast<int>(count),
                    static_cast<int>(APP_LOGIC_MAX_DEVICES));
        count = APP_LOGIC_MAX_DEVICES;
    }
    for (ZelUint32 i = 0; i < count; ++i) {
        CopyText(record->entries[i].name, sizeof(record->entries[i].name), all.entries[i].name);
        record->entries[i].enabled = 1;
    }
    record->count = count;
    const ZelUint32 selected = ManagerSelectedIndex(kCamera);
    // The enabled cameras are copied in the manager's order, so its index can serve as the
    // position in the record; "none" is reported as -1, not 30.
    record->selectedIndex = selected <= 29 ? static_cast<ZelInt32>(selected) : -1;
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    const ZelUint32 n = EngineCount(devices, kCamera);
    // Hidden cameras are appended after the enabled ones, as long as there is room, so they do not
    // shift the selected position. Two enabled cameras and one hidden one give three entries, the
    // last with enabled 0.
    for (ZelUint32 i = 0; i < n && record->count < APP_LOGIC_MAX_DEVICES; ++i) {
        EngineDevice device;
        if (!EngineDeviceAt(devices, kCamera, i, &device) || !device.hidden) continue;
        DevicesWithStateEntry &entry = record->entries[record->count++];
        CopyText(entry.name, sizeof(entry.name), device.name.c_str());
        entry.enabled = 0;
    }
}

}  // namespace

ZelUint32 OnGuiGetDevicesWithState(DevicesWithState *record, AppLogic *logic)
{
    if (record->type != kCamera) return kWrongType;
    ReadDevicesWithState(record, logic);
    return 0;
}

// Changes the camera at the host's request. Returns 0 when done or already so, 4 when the index
// equals the present one, 128 for an index outside the record, 256 for a disabled camera and
// kWrongType for other device types.
ZelUint32 OnGuiSetDevicesWithState(AppLogic *logic, const DevicesWithState *record)
{
    if (record->type != kCamera) return kWrongType;
    DevicesWithState current;
    current.type = kCamera;
    ReadDevicesWithState(&current, logic);
    // The present state is read afresh for this comparison. Asking for -1 while no camera is
    // selected therefore also ends here with 4.
    if (record->selectedIndex == current.selectedIndex) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera selection change request via GUI is invalid");
        return 4;
    }
    if (record->selectedIndex == -1) {
        SetVideoCaptureDevice(-1, logic);
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera selection is removed via GUI");
        return 0;
    }
    // The count comes from the host, so it is limited to the size of the entries array before the
    // index is checked against it. The check after it also catches negative values other than -1,
    // which was handled above.
    const ZelUint32 count = record->count < APP_LOGIC_MAX_DEVICES ? record->count : APP_LOGIC_MAX_DEVICES;
    if (record->selectedIndex < 0 || static_cast<ZelUint32>(record->selectedIndex) >= count) return 128;
    char name[sizeof(record->entries[0].name)];
    // The copy is bounded and always terminated, so the lookups below get a proper string even if
    // the host's entry fills its whole field.
    CopyText(name, sizeof(name), record->entries[record->selectedIndex].name);
    if (LogicIsCameraDisabled(logic, name)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Selected a disabled camera via GUI");
        return 256;
    }
    // The host's index refers to the record it sent, whose order may differ from the manager's, so
    // the camera is found by name. If entry 1 of the record is the camera the manager has selected
    // at 0, the positions differ but nothing has to change, and 0 is returned.
    const ZelUint32 index = DeviceSelectionManagerGetDeviceIndexByName(kCamera, name);
    if (index == ManagerSelectedIndex(kCamera)) {
        DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera %s remain selected after change from GUI", name);
        return 0;
    }
    SetVideoCaptureDevice(static_cast<ZelInt32>(index), logic);
    DEVICES_LOG(ZEL_LOG_LEVEL_INFO, "Camera selection changed via GUI to %s", name);
    return 0;
}

// The pre-call tests' selections -----------------------------------------------------------

ZelBool LogicSelectCameraForTest(AppLogic *logic)
{
    AppLogicDevices *devices = AppLogicGetDevices(logic);
    const ZelInt32 configured = static_cast<ZelInt32>(AppConfigurationGetVideoPreferences(&appConfig));
    if (devices->cameraSelected.load()) {
        // A selected camera is reused only if the configured video preference still equals the one
        // in the application's state. Otherwise the capturer lets go of it first, so that
        // SelectCamera sets it up anew.
        if (configured == static_cast<ZelInt32>(AppLogicGetAppState(logic)->videoPreference)) return ZEL_TRUE;
        if (ZelAppCapturer *capturer = Capturer(logic))
            ZelAppCapturerSetVideoCapturer(capturer, nullptr, nullptr, ZEL_FALSE);
    }
    if (SelectCamera(logic) < kNone) return ZEL_TRUE;
    DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to select camera to start camera test");
    return ZEL_FALSE;
}

ZelBool LogicSelectMicrophoneForTest(AppLogic *logic)
{
    // SelectMic runs only when no microphone is selected yet; an existing selection is kept as it
    // is.
    if (AppLogicGetDevices(logic)->microphoneSelected.load() || SelectMic(logic) < kNone) return ZEL_TRUE;
    DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to select microphone to start microphone test");
    return ZEL_FALSE;
}

// Asks the capturer to run the selected microphone for the test. Selecting one is a separate step,
// LogicSelectMicrophoneForTest, and has to come first. A missing application object is reported
// like a failed start.
ZelBool LogicStartMicrophoneForTest(AppLogic *logic)
{
    ZelAppCapturer *capturer = Capturer(logic);
    if (capturer != nullptr && ZelAppCapturerStartMicrophoneForTest(capturer)) return ZEL_TRUE;
    DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to start microphone for testing");
    return ZEL_FALSE;
}
