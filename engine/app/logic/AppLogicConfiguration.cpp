// The configuration record: filled from the configuration store and the
// device lists, and applied field by field, only where the host changed a
// value. Passwords travel in the record (the host edits them) but are never
// written to the log.
#include "AppLogicConfiguration.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "AppConfiguration.h"
#include "AppLogicAudio.h"
#include "AppLogicSignIn.h"
#include "AppWpad.h"
#include "SarvoClientSoapInterface.h"
#include "ZelLog.h"
#include "ZelStr.h"

namespace {

// Translates between a flat byte block, addressed by fixed offsets, and the live settings.
// AppLogicGetConfiguration fills the block; AppLogicSetConfiguration calls it first to take a
// snapshot of the present state, then compares the host's block with that snapshot and passes
// differences on to the setters. Failures are gathered as bits in one result, so a refused field
// does not stop the ones after it. Follow-up work, such as clearing proxy caches or resetting the
// manager path, is noted in Marks and done once near the end, after the new values have been
// handed over. Both directions share appConfig and the registered device table s_devices.
#define CONFIG_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

// Holds only a pointer, so the registered table must outlive its use here. Functions load it once
// into a local, so that the null check and the calls after it see the same table even if another
// thread replaces it.
std::atomic<const AppLogicDeviceOperations *> s_devices{nullptr};

using Bytes = unsigned char;

// Copies the bytes out instead of casting the pointer, so the offset needs no particular
// alignment. The value is in the machine's own byte order, and the offset is not checked: the
// caller keeps offset + 4 inside the record.
ZelUint32 GetWord(const Bytes *record, ZelUint32 offset)
{
    ZelUint32 value = 0;
    memcpy(&value, record + offset, sizeof(value));
    return value;
}

// The counterpart of GetWord, with the same rule: four bytes from offset on must lie inside the
// record.
void PutWord(Bytes *record, ZelUint32 offset, ZelUint32 value) { memcpy(record + offset, &value, sizeof(value)); }

// Writes a text that always ends in NUL within its slot: snprintf cuts a longer one to slot - 1
// bytes. A null text becomes an empty one, so getters may answer null.
void PutText(Bytes *record, ZelUint32 offset, ZelUint32 slot, const char *text)
{
    snprintf(reinterpret_cast<char *>(record + offset), slot, "%s", text != nullptr ? text : "");
}

// A text of the host's record, cut at its slot's end when it has no NUL.
struct SlotText
{
    // The slot must be at least 1, because length - 1 bytes are copied. With a slot of 8 filled by
    // "abcdefgh" and no NUL, 7 bytes are copied and the text reads "abcdefg".
    SlotText(const Bytes *record, ZelUint32 offset, ZelUint32 slot)
    {
        // The smaller of the slot and the buffer wins, so a slot wider than 400 bytes is read only
        // up to its first 399.
        const ZelUint32 length = slot < sizeof(text) ? slot : sizeof(text);
        memcpy(text, record + offset, length - 1);
        // Terminates the copy whatever the host wrote, which is what lets strcmp and the log use
        // it as a C string.
        text[length - 1] = '\0';
    }
    // Part of the object itself, so pointers to it are good only while the SlotText lives.
    char text[400];
};

// Describes one kind of device so that FillDevices can serve all three: the type passed to the
// device operations, the words for the log, and the record offsets of the name table, the count
// and the selected index.
struct DeviceRow
{
    ZelUint32 type;
    const char *plural;
    const char *shortName;
    // Used only in the log line for a list without a usable selection; its spelling differs from
    // shortName for microphones and speakers.
    const char *notSelected;
    ZelUint32 names, count, selected;
};
// The rows are filled by position, so their values must stay in the order in which DeviceRow
// declares its members.
const DeviceRow kMicrophones = {APP_DEVICE_MICROPHONE, "microphones", "Mic", "mic",
                                SARVO_CLIENT_CONFIGURATION_MIC_NAMES, SARVO_CLIENT_CONFIGURATION_MIC_COUNT,
                                SARVO_CLIENT_CONFIGURATION_MIC_SELECTED};
const DeviceRow kSpeakers = {APP_DEVICE_SPEAKER, "speakers", "Spk", "spk",
                             SARVO_CLIENT_CONFIGURATION_SPEAKER_NAMES, SARVO_CLIENT_CONFIGURATION_SPEAKER_COUNT,
                             SARVO_CLIENT_CONFIGURATION_SPEAKER_SELECTED};
const DeviceRow kCameras = {APP_DEVICE_CAMERA, "cameras", "Cam", "Cam",
                            SARVO_CLIENT_CONFIGURATION_CAMERA_NAMES, SARVO_CLIENT_CONFIGURATION_CAMERA_COUNT,
                            SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED};

// Writes one device list into the record. It relies on the record having been zeroed: when no list
// can be had it returns early, leaving a count of 0, empty names and a selection of -1.
void FillDevices(Bytes *record, const DeviceRow &row)
{
    // Written before anything can fail, so each early return below leaves "none selected" instead
    // of 0, which would mean the first device.
    PutWord(record, row.selected, static_cast<ZelUint32>(-1));
    const AppLogicDeviceOperations *devices = s_devices.load();
    ZelUint32 count = 0;
    ZelInt32 selected = -1;
    if (devices == nullptr || !devices->list(row.type, &count, &selected)) return;
    // The record has room for a fixed number of names. Without this cap the loop below would write
    // past the name table into the fields after it.
    if (count > SARVO_CLIENT_CONFIGURATION_MAX_DEVICES) {
        CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Found %d %s. Will return only %d", (int)count, row.plural,
                   (int)SARVO_CLIENT_CONFIGURATION_MAX_DEVICES);
        count = SARVO_CLIENT_CONFIGURATION_MAX_DEVICES;
    }
    for (ZelUint32 i = 0; i < count; ++i) {
        char *name = reinterpret_cast<char *>(record + row.names + i * SARVO_CLIENT_CONFIGURATION_NAME_SIZE);
        // A name that cannot be read becomes empty but keeps its place, so the indices in the
        // record still match those of the device operations.
        if (!devices->nameAt(row.type, i, name, SARVO_CLIENT_CONFIGURATION_NAME_SIZE)) name[0] = '\0';
        // Ends the name at the slot's last byte even if nameAt filled the whole slot; the log line
        // below reads it as a C string.
        name[SARVO_CLIENT_CONFIGURATION_NAME_SIZE - 1] = '\0';
        CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "Get Config - %s %s at index %d", row.shortName, name, (int)i);
    }
    PutWord(record, row.count, count);
    // A negative index, or one beyond the record's capacity, is not passed on: the -1 written at
    // the top stays. The sign is tested first, as the cast would turn -1 into a huge number.
    if (selected < 0 || static_cast<ZelUint32>(selected) >= SARVO_CLIENT_CONFIGURATION_MAX_DEVICES) {
        CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "Get Config - Total = %d and %s not selected", (int)count, row.notSelected);
        return;
    }
    PutWord(record, row.selected, static_cast<ZelUint32>(selected));
    CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "Get Config - Total = %d and Selected %s index = %d", (int)count, row.shortName,
               (int)selected);
}

// One on/off setting: where its word lies in the record, how it is read, and separate functions to
// turn it on and off. One table drives both get and set, so a new row is handled in both
// directions.
struct SwitchRow
{
    ZelUint32 offset;
    // Answers any non-zero value for on; the record receives 1 or 0.
    ZelUint8 (*get)(AppConfiguration_ *);
    ZelBool (*on)(AppConfiguration_ *);
    ZelBool (*off)(AppConfiguration_ *);
    // Or-ed into the result when on or off answers false. A row with 0 here still tries the
    // change, but its failure is not reported to the host.
    ZelUint32 failureBit;
};

// The switches that get reads from, and set writes to, the store.
const SwitchRow kSwitches[] = {
    {SARVO_CLIENT_CONFIGURATION_LOGGING, AppConfigurationGetLogging, AppConfigurationEnableLogging,
     AppConfigurationDisableLogging, SARVO_CLIENT_ERROR_SET_LOGGING},
    {SARVO_CLIENT_CONFIGURATION_AUTO_ANSWER, AppConfigurationGetAutoAnswer, AppConfigurationEnableAutoAnswer,
     AppConfigurationDisableAutoAnswer, SARVO_CLIENT_ERROR_SET_AUTO_ANSWER},
    {SARVO_CLIENT_CONFIGURATION_VIDEO_DISABLED, AppConfigurationGetLogWindow, AppConfigurationEnableLogWindow,
     AppConfigurationDisableLogWindow, SARVO_CLIENT_ERROR_SET_VIDEO_DISABLED},
    {SARVO_CLIENT_CONFIGURATION_ENTRY_TONE, AppConfigurationEntryToneEnabled, AppConfigurationEnableEntryTone,
     AppConfigurationDisableEntryTone, SARVO_CLIENT_ERROR_SET_ENTRY_TONE},
    {SARVO_CLIENT_CONFIGURATION_FULL_SCREEN_VIDEO, AppConfigurationGetFullScreenVideo,
     AppConfigurationEnableFullScreenVideo, AppConfigurationDisableFullScreenVideo, 0},
    {SARVO_CLIENT_CONFIGURATION_FULL_SCREEN_TOOLBAR, AppConfigurationGetShowToolbarInFullScreenVideo,
     AppConfigurationEnableShowToolbarInFullScreenVideo, AppConfigurationDisableShowToolbarInFullScreenVideo, 0},
    {SARVO_CLIENT_CONFIGURATION_AUTO_START, AppConfigurationGetAutoStart, AppConfigurationEnableAutoStart,
     AppConfigurationDisableAutoStart, 0},
    {SARVO_CLIENT_CONFIGURATION_AUTO_SIGN_IN, AppConfigurationGetAutoLogIn, AppConfigurationEnableAutoLogIn,
     AppConfigurationDisableAutoLogIn, 0},
    {SARVO_CLIENT_CONFIGURATION_SHOW_PARTICIPANT_NAMES, AppConfigurationGetShowConfParticipantName,
     AppConfigurationEnableShowConfParticipantName, AppConfigurationDisableShowConfParticipantName, 0},
    {SARVO_CLIENT_CONFIGURATION_MUTE_MICROPHONE_ON_JOIN, AppConfigurationGetMuteMicrophoneOnJoin,
     AppConfigurationEnableMuteMicrophoneOnJoin, AppConfigurationDisableMuteMicrophoneOnJoin, 0},
    {SARVO_CLIENT_CONFIGURATION_HIDE_CAMERA_ON_JOIN, AppConfigurationGetHideCameraOnJoin,
     AppConfigurationEnableHideCameraOnJoin, AppConfigurationDisableHideCameraOnJoin, 0},
    {SARVO_CLIENT_CONFIGURATION_MUTE_SPEAKER_ON_JOIN, AppConfigurationGetMuteSpeakerOnJoin,
     AppConfigurationEnableMuteSpeakerOnJoin, AppConfigurationDisableMuteSpeakerOnJoin, 0},
    {SARVO_CLIENT_CONFIGURATION_EULA_AGREED, AppConfigurationGetEulaAgreed, AppConfigurationEnableEulaAgreed,
     AppConfigurationDisableEulaAgreed, 0},
    {SARVO_CLIENT_CONFIGURATION_RENDERING, AppConfigurationGetRendering, AppConfigurationEnableRendering,
     AppConfigurationDisableRendering, 0},
    {SARVO_CLIENT_CONFIGURATION_BACKGROUNDING, AppConfigurationGetBackgrounding, AppConfigurationEnableBackgrounding,
     AppConfigurationDisableBackgrounding, 0},
    {SARVO_CLIENT_CONFIGURATION_PERSONAL_ROOM, AppConfigurationGetPersonalRoomForSchedulingMeeting,
     AppConfigurationEnablePersonalRoomForSchedulingMeeting, AppConfigurationDisablePersonalRoomForSchedulingMeeting,
     0},
    {SARVO_CLIENT_CONFIGURATION_FULL_DISPLAY_SHARING, AppConfigurationGetFullDisplaySharing,
     AppConfigurationEnableFullDisplaySharing, AppConfigurationDisableFullDisplaySharing, 0},
    {SARVO_CLIENT_CONFIGURATION_LOW_BACKGROUND_TIMEOUT, AppConfigurationGetLowBackgroundTimeout,
     AppConfigurationEnableLowBackgroundTimeout, AppConfigurationDisableLowBackgroundTimeout, 0},
    {SARVO_CLIENT_CONFIGURATION_LETTER_BOX_SCALING, AppConfigurationGetLetterBoxScaling,
     AppConfigurationAllowLetterBoxScaling, AppConfigurationDisallowLetterBoxScaling, 0},
};

// Accepts a fixed set of values with gaps between them: 0 to 4, 10 to 12, 20, 22 and 50 to 54. So
// 12 and 22 pass, while 13 and 21 are refused.
bool VideoPreferenceIsAllowed(ZelUint32 value)
{
    return value <= 4 || (value >= 10 && value <= 12) || value == 20 || value == 22 || (value >= 50 && value <= 54);
}

// Proxy bits the store merges in from the system whenever it is read, and
// two it never keeps.
constexpr ZelUint32 kProxyBitsNotStored = 0x2 | 0x4 | 0x40 | 0x80 | 0x100;

// A name as the log may show it under the confidentiality switch.
const char *LogName(const char *text) { return ZelLogGetConfidentialityLevel() == 1 ? "*****" : text; }

// Notes taken while fields are applied and acted on later in AppLogicSetConfiguration. Keeping
// them apart from the result lets several changed fields share a single cache reset or path reset.
struct Marks
{
    // Set when the selection went from none (-1) to a device, not on a change from one device to
    // another. It makes the echo and gain settings be applied even if their values are unchanged.
    bool micNew = false;
    bool speakerNew = false;
    bool serverChanged = false;
    bool proxyChanged = false;
    // Asks for the cached proxy decisions to be dropped; where it is set, proxyChanged is set too.
    bool cacheReset = false;
    // Set by a changed microphone or speaker as well as by applied echo or gain settings.
    bool audioChanged = false;
};

// The microphone and speaker steps: select a changed index below the count.
ZelUint32 ApplyAudioDevice(const Bytes *wanted, const Bytes *current, const DeviceRow &row, SarvoClientError wrongBit,
                           SarvoClientError failBit, const char *changedText, bool *newMark, bool *changed)
{
    // Both are unsigned, so "none selected" (-1) reads as the largest possible value.
    const ZelUint32 index = GetWord(wanted, row.selected), was = GetWord(current, row.selected);
    if (index == was) return 0;
    // Also refuses a change to no selection, because -1 as an unsigned number is not below the
    // count. Only the camera can be deselected through the record.
    if (index >= GetWord(current, row.count)) return wrongBit;
    const AppLogicDeviceOperations *devices = s_devices.load();
    // A missing device table counts as a failed selection, so the host gets failBit and no mark is
    // set.
    if (devices == nullptr || !devices->select(row.type, static_cast<ZelInt32>(index))) return failBit;
    SlotText name(current, row.names + index * SARVO_CLIENT_CONFIGURATION_NAME_SIZE,
                  SARVO_CLIENT_CONFIGURATION_NAME_SIZE);
    // changedText is the format string itself and must hold exactly one %s. The name comes from
    // the snapshot, not from the host's block.
    CONFIG_LOG(ZEL_LOG_LEVEL_INFO, changedText, name.text);
    if (was == static_cast<ZelUint32>(-1)) *newMark = true;
    *changed = true;
    return 0;
}

// Applies the camera choice. Unlike the audio devices, it accepts -1 for no camera and compares
// the name the host saw at the index with the present one, since the list may have shifted in
// between.
ZelUint32 ApplyCamera(const Bytes *wanted, const Bytes *current)
{
    // Read as signed so that -1 can be told apart as a request for no camera.
    const ZelInt32 index = static_cast<ZelInt32>(GetWord(wanted, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED));
    if (index == static_cast<ZelInt32>(GetWord(current, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED))) return 0;
    const AppLogicDeviceOperations *devices = s_devices.load();
    if (index == -1) {
        if (devices != nullptr && devices->select(APP_DEVICE_CAMERA, -1)) {
            CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "Camera selection changed via GUI to no selection");
            return 0;
        }
        CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to change camera from GUI to no selection");
        return SARVO_CLIENT_ERROR_SET_CAMERA;
    }
    // The cast sends every other negative index here as well. Past this point the index is below
    // the count, which keeps the name offsets below inside the record.
    if (static_cast<ZelUint32>(index) >= GetWord(current, SARVO_CLIENT_CONFIGURATION_CAMERA_COUNT))
        return SARVO_CLIENT_ERROR_WRONG_CAMERA_NUM;
    // What the present list calls this index; the text taken from the host's block next is what
    // the host saw there when it chose.
    SlotText name(current, SARVO_CLIENT_CONFIGURATION_CAMERA_NAMES + index * SARVO_CLIENT_CONFIGURATION_NAME_SIZE,
                  SARVO_CLIENT_CONFIGURATION_NAME_SIZE);
    SlotText asked(wanted, SARVO_CLIENT_CONFIGURATION_CAMERA_NAMES + index * SARVO_CLIENT_CONFIGURATION_NAME_SIZE,
                   SARVO_CLIENT_CONFIGURATION_NAME_SIZE);
    ZelInt32 chosen = index;
    const char *chosenName = name.text;
    // The host's list is older than the manager's: the camera it named is
    // looked up by that name, which must pick one camera only.
    if (asked.text[0] != '\0' && strcmp(asked.text, name.text) != 0) {
        // Rebuilds the snapshot's names in the form LogicIsDeviceNameAmbiguous takes. Suppose the
        // host's list was A, B and the present one is B, C. A choice of index 1 then asks for B
        // but would hit C, so B is looked up and index 0 is selected.
        SdkDeviceList list = {};
        // The cap keeps each index in the list below DEVICE_SELECTION_NO_DEVICE, so that value can
        // never be mistaken for a camera.
        list.count = std::min<ZelUint32>(GetWord(current, SARVO_CLIENT_CONFIGURATION_CAMERA_COUNT),
                                         DEVICE_SELECTION_NO_DEVICE);
        for (ZelUint32 i = 0; i < list.count; ++i) {
            SlotText entry(current, SARVO_CLIENT_CONFIGURATION_CAMERA_NAMES + i * SARVO_CLIENT_CONFIGURATION_NAME_SIZE,
                           SARVO_CLIENT_CONFIGURATION_NAME_SIZE);
            ZelStrLCpy(list.entries[i].name, entry.text, sizeof list.entries[i].name);
        }
        // indexByName is optional in the table. Without it, or when the name fits more than one
        // camera, the choice is refused instead of guessed.
        const ZelUint32 found = devices == nullptr || devices->indexByName == nullptr ||
                                        LogicIsDeviceNameAmbiguous(&list, asked.text)
                                    ? DEVICE_SELECTION_NO_DEVICE
                                    : devices->indexByName(APP_DEVICE_CAMERA, asked.text);
        // One test covers both the no-device answer and an index beyond the snapshot, as
        // list.count is at most DEVICE_SELECTION_NO_DEVICE.
        if (found >= list.count) {
            CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to change camera from GUI");
            return SARVO_CLIENT_ERROR_SET_CAMERA;
        }
        // The camera asked for is already in use and only its index differs in the host's list.
        // That counts as success, and the camera is not selected again.
        if (found == GetWord(current, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED)) {
            CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "Camera %s remain selected after change from GUI", asked.text);
            return 0;
        }
        chosen = static_cast<ZelInt32>(found);
        chosenName = asked.text;
    }
    // The null check is needed here too: when the names agree, the lookup above, with its own
    // check, is skipped.
    if (devices == nullptr || !devices->select(APP_DEVICE_CAMERA, chosen)) {
        CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to change camera from GUI");
        return SARVO_CLIENT_ERROR_SET_CAMERA;
    }
    CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "Camera selection changed via GUI to %s", chosenName);
    return 0;
}

// Echo cancellation and gain control may not be switched off for a
// microphone that offers the system's own voice processing.
bool LogicMayApplyAudioProcessingChange(const Bytes *current, ZelBool on)
{
    const ZelUint32 index = GetWord(current, SARVO_CLIENT_CONFIGURATION_MIC_SELECTED);
    // Switching on is always allowed. With no microphone selected the index is -1, which as an
    // unsigned number is not below the count, so there is no device to object.
    if (on || index >= GetWord(current, SARVO_CLIENT_CONFIGURATION_MIC_COUNT)) return true;
    return current[SARVO_CLIENT_CONFIGURATION_MIC_VOICE_PROCESSING + index] == 0;
}

// Stores a changed text of the record; true when it changed and was stored.
bool TextChanged(const Bytes *wanted, const Bytes *current, ZelUint32 offset, ZelUint32 slot, SlotText *text)
{
    *text = SlotText(wanted, offset, slot);
    // Only compares; calling the setter is left to the caller. The output text holds the host's
    // value even when the answer is false. Both sides are cut in the same way, so a missing NUL
    // alone does not count as a change.
    return strcmp(text->text, SlotText(current, offset, slot).text) != 0;
}

}  // namespace

// Returns nothing: a refused value is only logged and adds no bit to the result of
// AppLogicSetConfiguration.
void OnGuiSetFeccEndpoint(ZelUint32 value)
{
    CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "Setting FECC Endpoint to %d", (int)value);
    if (!AppConfigurationSetFeccEndpoint(&appConfig, value))
        CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "OnGuiSetFeccEndpoint:AppConfigurationSetFeccEndpoint() returned error!");
}

// Reports failure in the same way as OnGuiSetFeccEndpoint, through the log alone.
void OnGuiSetFeccController(ZelUint32 value)
{
    CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "Setting FECC Controller to %d", (int)value);
    if (!AppConfigurationSetFeccController(&appConfig, value))
        CONFIG_LOG(ZEL_LOG_LEVEL_WARNING,
                   "OnGuiSetFeccController:AppConfigurationSetFeccController() returned error!");
}

// Null removes the operations: device lists then come back empty and selections fail. The table is
// not copied.
void AppLogicSetDeviceOperations(const AppLogicDeviceOperations *operations) { s_devices.store(operations); }

// Tells whether a name fits more than one entry. A fit means that either text contains the other,
// with case counting: "Cam" against the entries "Cam" and "Cam HD" gives two matches, so it is
// ambiguous. No match or a single one answers false, so false does not mean that the name was
// found.
ZelBool LogicIsDeviceNameAmbiguous(const SdkDeviceList *list, const char *name)
{
    if (list == nullptr || name == nullptr || name[0] == '\0' || list->count == 0) return ZEL_FALSE;
    ZelUint32 matches = 0;
    const ZelUint32 count = std::min<ZelUint32>(list->count, DEVICE_SELECTION_NO_DEVICE);
    for (ZelUint32 i = 0; i < count; ++i) {
        const char *entry = list->entries[i].name;
        if (strstr(entry, name) != nullptr || strstr(name, entry) != nullptr) ++matches;
    }
    return matches > 1 ? ZEL_TRUE : ZEL_FALSE;
}

// Overwrites the whole block and reads nothing from it. Besides answering the host, it supplies
// the snapshot for AppLogicSetConfiguration, so a field that set compares must be filled here in
// the same form.
ZelUint32 AppLogicGetConfiguration(AppLogic *logic, void *block, ZelUint32 size)
{
    (void)logic;
    // Checked before the first write, since everything below trusts the fixed offsets.
    if (size != SARVO_CLIENT_CONFIGURATION_SIZE) return 2;
    Bytes *record = static_cast<Bytes *>(block);
    // Gives fields that are skipped below a defined value: empty texts, zero counts, and no
    // leftovers from the caller's memory.
    memset(record, 0, SARVO_CLIENT_CONFIGURATION_SIZE);
    AppConfiguration_ *config = &appConfig;

    PutWord(record, SARVO_CLIENT_CONFIGURATION_ECHO_DETECTION, AppConfigurationGetEchoDetection(config) ? 1 : 0);
    FillDevices(record, kMicrophones);
    FillDevices(record, kSpeakers);
    // Without a selected microphone and speaker the stored choices stand in
    // for the device's own.
    PutWord(record, SARVO_CLIENT_CONFIGURATION_ECHO_CANCELLATION, AppConfigurationGetEchoCancellation(config) ? 1 : 0);
    PutWord(record, SARVO_CLIENT_CONFIGURATION_GAIN_CONTROL, AppConfigurationGetAudioAGC(config) ? 1 : 0);
    FillDevices(record, kCameras);

    ZelUint32 proxies = AppConfigurationGetNumOfSarvoProxies(config);
    if (proxies > SARVO_CLIENT_CONFIGURATION_MAX_PROXIES) proxies = SARVO_CLIENT_CONFIGURATION_MAX_PROXIES;
    // Slots are PROXY_SLOT bytes apart, but a text may fill only PROXY_FILLED of them, the
    // terminating NUL included.
    for (ZelUint32 i = 0; i < proxies; ++i)
        PutText(record, SARVO_CLIENT_CONFIGURATION_PROXIES + i * SARVO_CLIENT_CONFIGURATION_PROXY_SLOT,
                SARVO_CLIENT_CONFIGURATION_PROXY_FILLED, AppConfigurationGetSarvoProxyAt(config, i));
    // The capped number, so it matches the slots filled above.
    PutWord(record, SARVO_CLIENT_CONFIGURATION_PROXY_COUNT, proxies);
    PutWord(record, SARVO_CLIENT_CONFIGURATION_CURRENT_PROXY, AppConfigurationGetCurrentSarvoProxy(config));

    PutText(record, SARVO_CLIENT_CONFIGURATION_USER_ID, SARVO_CLIENT_CONFIGURATION_USER_ID_SIZE,
            AppConfigurationGetUserID(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_PASSWORD, SARVO_CLIENT_CONFIGURATION_PASSWORD_SIZE,
            AppConfigurationGetPassword(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_SERVER_ADDRESS, SARVO_CLIENT_CONFIGURATION_SERVER_ADDRESS_SIZE,
            AppConfigurationGetServerAddress(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_SERVER_PORT, SARVO_CLIENT_CONFIGURATION_SERVER_PORT_SIZE,
            AppConfigurationGetServerPort(config));

    for (const SwitchRow &row : kSwitches) PutWord(record, row.offset, row.get(config) ? 1 : 0);
    // Not a row of kSwitches, so AppLogicSetConfiguration does not apply it: the host can read
    // this word, but a change to it has no effect.
    PutWord(record, SARVO_CLIENT_CONFIGURATION_FORCE_SARVO_PROXY, AppConfigurationGetForceSarvoProxy(config) ? 1 : 0);
    PutWord(record, SARVO_CLIENT_CONFIGURATION_MEDIA_LOW_PORT, AppConfigurationGetMediaLowPort(config));
    PutWord(record, SARVO_CLIENT_CONFIGURATION_MEDIA_HIGH_PORT, AppConfigurationGetMediaHighPort(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_ACCOUNT_WITHOUT_CERTIFICATE,
            SARVO_CLIENT_CONFIGURATION_ACCOUNT_WITHOUT_CERTIFICATE_SIZE, AppConfigurationGetverifyCertPortalAcct(config));
    // Read once, so the word in the record and the tests of bits 0x100 and 0x80 below agree with
    // each other.
    const ZelUint32 proxySettings = AppConfigurationGetProxySettings(config);
    PutWord(record, SARVO_CLIENT_CONFIGURATION_PROXY_SETTINGS, proxySettings);
    PutText(record, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_ADDRESS, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_ADDRESS_SIZE,
            AppConfigurationGetWebProxyAddress(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PORT, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PORT_SIZE,
            AppConfigurationGetWebProxyPort(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_USERNAME, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_USERNAME_SIZE,
            AppConfigurationGetWebProxyUsername(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PASSWORD, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PASSWORD_SIZE,
            AppConfigurationGetWebProxyPassword(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_SCRIPT_URL,
            SARVO_CLIENT_CONFIGURATION_WEB_PROXY_SCRIPT_URL_SIZE, AppConfigurationGetWebProxyScriptUrl(config));
    // The system address and port are filled only when this bit is set; otherwise their slots stay
    // empty from the memset.
    if (proxySettings & 0x100) {
        PutText(record, SARVO_CLIENT_CONFIGURATION_SYSTEM_PROXY_ADDRESS,
                SARVO_CLIENT_CONFIGURATION_SYSTEM_PROXY_ADDRESS_SIZE, AppConfigurationGetSystemWebProxyAddress(config));
        PutText(record, SARVO_CLIENT_CONFIGURATION_SYSTEM_PROXY_PORT, SARVO_CLIENT_CONFIGURATION_SYSTEM_PROXY_PORT_SIZE,
                AppConfigurationGetSystemWebProxyPort(config));
    }
    if (proxySettings & 0x80)
        PutText(record, SARVO_CLIENT_CONFIGURATION_SYSTEM_SCRIPT_URL, SARVO_CLIENT_CONFIGURATION_SYSTEM_SCRIPT_URL_SIZE,
                AppConfigurationGetSystemWebProxyScriptUrl(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_PORTAL_ADDRESS, SARVO_CLIENT_CONFIGURATION_PORTAL_ADDRESS_SIZE,
            AppConfigurationGetPortalAddress(config));
    PutWord(record, SARVO_CLIENT_CONFIGURATION_VIDEO_PREFERENCE, AppConfigurationGetVideoPreferences(config));
    PutText(record, SARVO_CLIENT_CONFIGURATION_RINGTONE_DEVICE, SARVO_CLIENT_CONFIGURATION_RINGTONE_DEVICE_SIZE,
            AppConfigurationGetRingtoneDeviceName(config));
    PutWord(record, SARVO_CLIENT_CONFIGURATION_FECC_ENDPOINT, AppConfigurationGetFeccEndpoint(config));
    PutWord(record, SARVO_CLIENT_CONFIGURATION_FECC_CONTROLLER, AppConfigurationGetFeccController(config));
    PutWord(record, SARVO_CLIENT_CONFIGURATION_SELF_VIEW_POLICY, AppConfigurationGetSelfViewLoopbackPolicy(config));
    return 0;
}

// Returns 0 when nothing was refused, or the or-ed failure bits. Changes are not undone on a
// failure: fields already applied stay applied. The 2 for a wrong size or a failed allocation
// comes back before anything has been changed.
ZelUint32 AppLogicSetConfiguration(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (size != SARVO_CLIENT_CONFIGURATION_SIZE) return 2;
    const Bytes *wanted = static_cast<const Bytes *>(block);
    // Released at the end of the function. There is no return between the two places, and one
    // added there would have to free this block first.
    Bytes *current = static_cast<Bytes *>(ZelAllocatorAllocate(logic->allocator, SARVO_CLIENT_CONFIGURATION_SIZE));
    if (current == nullptr) return 2;
    // Taken once and not refreshed, so each comparison below is against the state before this
    // call, even after a device has been switched.
    AppLogicGetConfiguration(logic, current, SARVO_CLIENT_CONFIGURATION_SIZE);
    CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "Received GUI request to change configuration");
    AppConfiguration_ *config = &appConfig;
    ZelUint32 result = 0;
    Marks marks;

    // The audio devices come before the echo and gain step, which needs micNew and speakerNew.
    result |= ApplyAudioDevice(wanted, current, kMicrophones, SARVO_CLIENT_ERROR_WRONG_MIC_NUM,
                               SARVO_CLIENT_ERROR_SET_MIC, "Mic selection changed via GUI to %s", &marks.micNew,
                               &marks.audioChanged);
    result |= ApplyAudioDevice(wanted, current, kSpeakers, SARVO_CLIENT_ERROR_WRONG_SPEAKER_NUM,
                               SARVO_CLIENT_ERROR_SET_SPEAKER, "Speaker selection changed via GUI to %s",
                               &marks.speakerNew, &marks.audioChanged);
    result |= ApplyCamera(wanted, current);

    const ZelUint32 feccEndpoint = GetWord(wanted, SARVO_CLIENT_CONFIGURATION_FECC_ENDPOINT);
    if (feccEndpoint != GetWord(current, SARVO_CLIENT_CONFIGURATION_FECC_ENDPOINT)) {
        CONFIG_LOG(ZEL_LOG_LEVEL_INFO, feccEndpoint ? "FECC Endpoint enabled" : "FECC Endpoint disabled");
        // Any non-zero word from the host is stored as 1.
        OnGuiSetFeccEndpoint(feccEndpoint ? 1 : 0);
    }
    const ZelUint32 feccController = GetWord(wanted, SARVO_CLIENT_CONFIGURATION_FECC_CONTROLLER);
    if (feccController != GetWord(current, SARVO_CLIENT_CONFIGURATION_FECC_CONTROLLER))
        OnGuiSetFeccController(feccController ? 1 : 0);

    // Echo cancellation and gain control are applied together.
    const bool devicesNew = marks.micNew || marks.speakerNew;
    // Reduced to 0 or 1, the form the snapshot uses. A host value of 7 against a stored 1 is
    // therefore no change.
    const ZelUint32 echo = GetWord(wanted, SARVO_CLIENT_CONFIGURATION_ECHO_CANCELLATION) != 0;
    const ZelUint32 gain = GetWord(wanted, SARVO_CLIENT_CONFIGURATION_GAIN_CONTROL) != 0;
    bool audioAccepted = false;
    // A device that replaces "none selected" makes this run even when the value is the same, so
    // that the new device receives the setting.
    if (echo != GetWord(current, SARVO_CLIENT_CONFIGURATION_ECHO_CANCELLATION) || devicesNew) {
        if (LogicMayApplyAudioProcessingChange(current, echo)) {
            audioAccepted = true;
        } else {
            CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid AEC value for the selected microphone (%d)", (int)echo);
            result |= SARVO_CLIENT_ERROR_ECHO_CANCELLATION;
        }
    }
    if (gain != GetWord(current, SARVO_CLIENT_CONFIGURATION_GAIN_CONTROL) || devicesNew) {
        if (LogicMayApplyAudioProcessingChange(current, gain)) {
            audioAccepted = true;
        } else {
            CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid AGC value for the selected microphone (%d)", (int)gain);
            result |= SARVO_CLIENT_ERROR_GAIN_CONTROL;
        }
    }
    if (audioAccepted) {
        marks.audioChanged = true;
        OnGuiSetAudioSetting(logic, echo ? ZEL_TRUE : ZEL_FALSE, gain ? ZEL_TRUE : ZEL_FALSE);
    }

    for (const SwitchRow &row : kSwitches) {
        const bool on = GetWord(wanted, row.offset) != 0;
        // Compared as on or off, not as numbers, so 2 against 1 is skipped and the store is not
        // written needlessly.
        if (on == (GetWord(current, row.offset) != 0)) continue;
        if (!(on ? row.on(config) : row.off(config))) result |= row.failureBit;
        // Affects the log only; the setting was already passed to the store on the line above.
        if (row.offset == SARVO_CLIENT_CONFIGURATION_SHOW_PARTICIPANT_NAMES && logic->framework.load() != nullptr)
            CONFIG_LOG(ZEL_LOG_LEVEL_INFO, on ? "Conf Turning ON the participant display name"
                                              : "Conf Turning OFF the participant display name");
    }
    const ZelUint32 policy = GetWord(wanted, SARVO_CLIENT_CONFIGURATION_SELF_VIEW_POLICY);
    if (policy != GetWord(current, SARVO_CLIENT_CONFIGURATION_SELF_VIEW_POLICY)) {
        // Allowed values are 0, 1 and 2. The word is unsigned, so a negative number from the host
        // is refused as well.
        if (policy > 2) {
            result |= SARVO_CLIENT_ERROR_SELF_VIEW_POLICY;
        } else {
            AppConfigurationSetSelfViewLoopbackPolicy(config, policy);
        }
    }

    // A text field with its setter. It is used for two tables: the credentials report a failed
    // setter through failureBit, while the later server table does not read that member.
    struct TextRow
    {
        ZelUint32 offset, slot;
        ZelBool (*set)(AppConfiguration_ *, const char *);
        ZelUint32 failureBit;
    };
    const TextRow credentials[] = {
        {SARVO_CLIENT_CONFIGURATION_USER_ID, SARVO_CLIENT_CONFIGURATION_USER_ID_SIZE, AppConfigurationSetUserID,
         SARVO_CLIENT_ERROR_SET_USER_ID},
        {SARVO_CLIENT_CONFIGURATION_PASSWORD, SARVO_CLIENT_CONFIGURATION_PASSWORD_SIZE, AppConfigurationSetPassword,
         SARVO_CLIENT_ERROR_SET_PASSWORD},
        {SARVO_CLIENT_CONFIGURATION_SERVER_ADDRESS, SARVO_CLIENT_CONFIGURATION_SERVER_ADDRESS_SIZE,
         AppConfigurationSetServerAddress, SARVO_CLIENT_ERROR_SET_SERVER_ADDRESS},
        {SARVO_CLIENT_CONFIGURATION_SERVER_PORT, SARVO_CLIENT_CONFIGURATION_SERVER_PORT_SIZE,
         AppConfigurationSetServerPort, SARVO_CLIENT_ERROR_SET_SERVER_PORT},
    };
    // A scratch buffer reused by the text steps below. SlotText has no default constructor; a slot
    // of 1 copies no bytes and gives an empty text.
    SlotText text(wanted, 0, 1);
    for (const TextRow &row : credentials) {
        if (!TextChanged(wanted, current, row.offset, row.slot, &text)) continue;
        if (row.set(config, text.text)) {
            // Set only when the setter accepted the value, so a refused text does not by itself
            // cause a path reset.
            marks.serverChanged = true;
        } else {
            result |= row.failureBit;
        }
    }

    struct PortRow
    {
        ZelUint32 offset;
        ZelBool (*set)(AppConfiguration_ *, ZelUint32);
        ZelUint32 failureBit;
    };
    const PortRow ports[] = {
        {SARVO_CLIENT_CONFIGURATION_MEDIA_LOW_PORT, AppConfigurationSetMediaLowPort, SARVO_CLIENT_ERROR_SET_MEDIA_LOW_PORT},
        {SARVO_CLIENT_CONFIGURATION_MEDIA_HIGH_PORT, AppConfigurationSetMediaHighPort,
         SARVO_CLIENT_ERROR_SET_MEDIA_HIGH_PORT},
    };
    for (const PortRow &row : ports) {
        const ZelUint32 value = GetWord(wanted, row.offset);
        // The setter runs only for a changed port, because && stops at the first false operand;
        // its refusal sets the row's bit.
        if (value != GetWord(current, row.offset) && !row.set(config, value)) result |= row.failureBit;
    }

    const ZelUint32 preference = GetWord(wanted, SARVO_CLIENT_CONFIGURATION_VIDEO_PREFERENCE);
    if (preference != GetWord(current, SARVO_CLIENT_CONFIGURATION_VIDEO_PREFERENCE)) {
        // The value is checked before it reaches the store; a refused one leaves the old
        // preference in place.
        if (VideoPreferenceIsAllowed(preference)) {
            AppConfigurationSetVideoPreferences(config, preference);
        } else {
            CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Attempt to set invalid (%d) video preference mode is ignored",
                       (int)preference);
            result |= SARVO_CLIENT_ERROR_VIDEO_PREFERENCE;
        }
    }

    const ZelUint32 oldProxy = GetWord(current, SARVO_CLIENT_CONFIGURATION_PROXY_SETTINGS);
    const ZelUint32 newProxy = GetWord(wanted, SARVO_CLIENT_CONFIGURATION_PROXY_SETTINGS);
    // Holds a 1 for each bit that differs. Old 0x20 and new 0x220 give 0x200.
    const ZelUint32 proxyDiff = oldProxy ^ newProxy;
    // Bits 0x30 matter whenever they change, but bits 0xe00 only while 0x20 is set in the new
    // value. Going from 0x20 to 0x220 sets both marks; going from 0x10 to 0x210 sets none here,
    // though the new value is still stored below.
    if ((proxyDiff & 0x30) != 0 || ((newProxy & 0x20) != 0 && (proxyDiff & 0xe00) != 0)) {
        marks.proxyChanged = true;
        marks.cacheReset = true;
    }
    // A change in these bits resets the manager path but leaves the cached proxy decisions alone.
    if ((proxyDiff & 0x1001) != 0) marks.proxyChanged = true;
    // The system's bits come back on every read: only the host's own bits
    // count as a change.
    if ((proxyDiff & ~kProxyBitsNotStored) != 0) {
        // The mask removes 0x1c6 in total, so a new value of 0x1a1 is stored as 0x21.
        AppConfigurationSetProxySettings(config, newProxy & ~kProxyBitsNotStored);
        CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "proxy setting changed to %x", newProxy & ~kProxyBitsNotStored);
    }

    // Like TextRow, but with a log format in place of the failure bit. logText must hold exactly
    // one %s, and the value is logged in full, so a secret text does not belong in this table.
    struct LoggedTextRow
    {
        ZelUint32 offset, slot;
        ZelBool (*set)(AppConfiguration_ *, const char *);
        const char *logText;
    };
    const LoggedTextRow webProxy[] = {
        {SARVO_CLIENT_CONFIGURATION_WEB_PROXY_ADDRESS, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_ADDRESS_SIZE,
         AppConfigurationSetWebProxyAddress, "Web proxy address changed to %s"},
        {SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PORT, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PORT_SIZE,
         AppConfigurationSetWebProxyPort, "Web proxy port changed to %s"},
        {SARVO_CLIENT_CONFIGURATION_WEB_PROXY_SCRIPT_URL, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_SCRIPT_URL_SIZE,
         AppConfigurationSetWebProxyScriptUrl, "Web proxy script url changed to %s"},
    };
    for (const LoggedTextRow &row : webProxy) {
        if (!TextChanged(wanted, current, row.offset, row.slot, &text)) continue;
        row.set(config, text.text);
        CONFIG_LOG(ZEL_LOG_LEVEL_INFO, row.logText, text.text);
    }
    // Handled outside the table because the name may have to be masked in the log, and because a
    // change must set both proxy marks.
    if (TextChanged(wanted, current, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_USERNAME,
                    SARVO_CLIENT_CONFIGURATION_WEB_PROXY_USERNAME_SIZE, &text)) {
        AppConfigurationSetWebProxyUsername(config, text.text);
        CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy UN set to %s", LogName(text.text));
        marks.proxyChanged = marks.cacheReset = true;
    }
    if (TextChanged(wanted, current, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PASSWORD,
                    SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PASSWORD_SIZE, &text)) {
        AppConfigurationSetWebProxyPassword(config, text.text);
        CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "Web Proxy PWD set to %s", "*****");  // never the password itself
        marks.proxyChanged = marks.cacheReset = true;
    }
    const TextRow server[] = {
        {SARVO_CLIENT_CONFIGURATION_PORTAL_ADDRESS, SARVO_CLIENT_CONFIGURATION_PORTAL_ADDRESS_SIZE,
         AppConfigurationSetPortalAddress, 0},
        {SARVO_CLIENT_CONFIGURATION_ACCOUNT_WITHOUT_CERTIFICATE,
         SARVO_CLIENT_CONFIGURATION_ACCOUNT_WITHOUT_CERTIFICATE_SIZE, AppConfigurationSetverifyCertPortalAcct, 0},
    };
    for (const TextRow &row : server) {
        if (!TextChanged(wanted, current, row.offset, row.slot, &text)) continue;
        // The setter's answer is not used: a changed text marks the server as changed either way.
        row.set(config, text.text);
        marks.serverChanged = true;
    }
    SlotText ringtone(wanted, SARVO_CLIENT_CONFIGURATION_RINGTONE_DEVICE, SARVO_CLIENT_CONFIGURATION_RINGTONE_DEVICE_SIZE);
    // Written on each call without a comparison, and its answer does not enter the result.
    AppConfigurationSetRingtoneDeviceName(config, ringtone.text);

    // Comes after all proxy fields have been handed over, so that a decision made anew from here
    // on finds the new settings.
    if (marks.cacheReset) {
        AppWpadCacheClear();
        // Portal requests decide between the web proxy and a direct path again.
        SoapInterfaceResetWebProxyChoice();
    }
    // The statistics thread's echo-coupling data follows the audio pair (it
    // does nothing while that data is not kept).
    if (marks.audioChanged) AudioEchoCouplingDataUpdate(logic);
    // Several changed fields lead to one event. The event carries no data.
    if (marks.proxyChanged || marks.serverChanged) {
        // The manager connection chooses its path again, on the event
        // thread: a sign-in there restarts the same connection.
        if (!AppLogicSendInternalEvent(APP_INTERNALEVENT_MANAGER_PATH_RESET, nullptr, 0, logic))
            CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() returned error!");
    }
    // Comes after the last comparison with the snapshot, and passes the same size that was
    // allocated.
    ZelAllocatorDeallocate(logic->allocator, current, SARVO_CLIENT_CONFIGURATION_SIZE);
    return result;
}
