// The logic's side of device handling: the engine's device managers' lists
// turned into the device-selection manager's records and back, the chosen
// camera, microphone and speaker given to the application capturer and
// renderer, the host's device requests and the logic's local copy of the
// device names.
//
// Device types are SarvoClientDeviceType (1 speaker, 2 microphone, 3
// camera); index 30 (DEVICE_SELECTION_NO_DEVICE) means "no device" in every
// list and result here. Everything runs on the logic's event thread except
// the host's requests, which run on the host's calling thread and read the
// local device table under its lock.
#ifndef APP_LOGIC_DEVICES_H
#define APP_LOGIC_DEVICES_H

#include <atomic>
#include <mutex>

#include "AppLogic.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "ZelAudioCapturerManager.h"
#include "ZelAudioPlaybackManager.h"
#include "ZelTypes.h"
#include "ZelVideoCapturerManager.h"

#define APP_LOGIC_DEVICE_TEXT_SIZE 128u
#define APP_LOGIC_MAX_DEVICES DEVICE_SELECTION_NO_DEVICE

// Private requests of the host (their record is DevicesWithState).
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES 302520u
#define SARVO_CLIENT_PRIVATE_REQUEST_SET_DEVICES 302521u

// Device events.
#define APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER 1u
#define APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER 2u
#define APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER 3u
#define APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED 4u
#define APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE 5u
#define APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND 16u
#define SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED 601u
#define SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED 602u
#define SARVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED 603u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE 202100u
#define APP_LOGIC_LOST_DEVICE_SLOTS 16u

// The host's camera list with each camera's enabled state: 12 + 30 * 129
// bytes, packed.
#pragma pack(push, 1)
struct DevicesWithStateEntry
{
    char name[128];
    ZelUint8 enabled;
};
struct DevicesWithState
{
    ZelUint32 type;
    ZelUint32 count;
    ZelInt32 selectedIndex;  // -1: none
    DevicesWithStateEntry entries[APP_LOGIC_MAX_DEVICES];
};
#pragma pack(pop)
static_assert(sizeof(DevicesWithState) == 12 + 30 * 129, "host record layout");

// The logic's copy of the device names, for the host's requests.
struct LocalDeviceEntry
{
    char name[APP_LOGIC_DEVICE_TEXT_SIZE];
    char id[APP_LOGIC_DEVICE_TEXT_SIZE];
    // Speakers and microphones: the device's own name (for "Same as system"
    // the physical device behind it).
    char ownName[APP_LOGIC_DEVICE_TEXT_SIZE];
    ZelUint8 voiceProcessing;  // microphones: the system offers echo cancellation
    ZelUint8 disabled;         // cameras
};
struct LocalDeviceTable
{
    std::mutex lock;  // the device-list lock
    ZelUint32 speakerCount;
    LocalDeviceEntry speakers[APP_LOGIC_MAX_DEVICES];
    ZelUint32 microphoneCount;
    LocalDeviceEntry microphones[APP_LOGIC_MAX_DEVICES];
    ZelUint32 cameraCount;
    LocalDeviceEntry cameras[APP_LOGIC_MAX_DEVICES];
};

// The device state of the logic: the engine's three device managers, the
// selection flags and the local device table. One per logic object.
struct AppLogicDevices
{
    ZelVideoCapturerManager videoCapturerManager;
    ZelAudioCapturerManager audioCapturerManager;
    ZelAudioPlaybackManager audioPlaybackManager;
    std::atomic<ZelUint8> videoManagerStarted{0};
    std::atomic<ZelUint8> audioCapturerManagerStarted{0};
    std::atomic<ZelUint8> audioPlaybackManagerStarted{0};
    // The host's optional features left the manager out at construction.
    std::atomic<ZelUint8> videoManagerOff{0};
    std::atomic<ZelUint8> audioCapturerManagerOff{0};
    std::atomic<ZelUint8> audioPlaybackManagerOff{0};
    // A usable device of the kind is selected, and its engine index (30:
    // none), as the last Select operation of the kind left them; the
    // lost-device report threads and the join worker may read them.
    std::atomic<ZelUint8> cameraSelected{0};
    std::atomic<ZelUint8> microphoneSelected{0};
    std::atomic<ZelUint8> speakerSelected{0};
    std::atomic<ZelUint32> cameraIndex{DEVICE_SELECTION_NO_DEVICE};
    std::atomic<ZelUint32> microphoneIndex{DEVICE_SELECTION_NO_DEVICE};
    std::atomic<ZelUint32> speakerIndex{DEVICE_SELECTION_NO_DEVICE};
    // A speaker is given to the call's renderer (the sounds read it).
    std::atomic<ZelUint8> callSpeakerInUse{0};
    LocalDeviceTable table;
};

// The device state of logic (the process has one logic object).
AppLogicDevices *AppLogicGetDevices(AppLogic *logic);

// Lists -------------------------------------------------------------------------
// Fills list (of size bytes, 11,892) with the engine manager's devices of the
// list's type and the device-selection manager's selected index; 0, or 2 for
// a wrong size.
ZelUint32 GetDevicesFromManager(AppLogic *logic, SdkDeviceList *list, ZelUint32 size);
// False when the engine's devices differ from the device-selection manager's;
// the same devices in another order are re-indexed there.
ZelBool LogicAuditDeviceList(ZelUint32 type, SdkDeviceList *list, AppLogic *logic);
ZelUint32 LogicFindSelectedDeviceInSdkList(AppLogic *logic, const SdkDeviceList *list);
ZelUint32 SdkDeviceListFindByName(const SdkDeviceList *list, const char *name);
ZelUint32 GetSDKDeviceIndexByDeviceNameAndId(AppLogic *logic, ZelUint32 type, const char *name, const char *id);
// The engine's device name at index into name (of size bytes); false when none.
ZelBool GetSDKDeviceNameAtIndex(ZelUint32 type, AppLogic *logic, ZelUint32 index, char *name, ZelUint32 size);

// Selection ---------------------------------------------------------------------
// The engine index of the device of the type to use, or 30.
ZelUint32 LogicSelectDevice(AppLogic *logic, ZelUint32 type);
// Select the device of the kind and give it to the application endpoint (and,
// in a joined call, start it); each returns the engine index or 30.
ZelUint32 SelectCamera(AppLogic *logic);
ZelUint32 SelectMic(AppLogic *logic);
ZelUint32 SelectSpeaker(AppLogic *logic);
// The devices go to the application object's capturer and renderer
// (AppLogicGetApp); without an object the Select operations only choose.
//
// The host's choice by index of the device-selection manager's list (-1:
// none); each returns the Select result.
ZelUint32 SetAudioCaptureDevice(ZelInt32 index, AppLogic *logic, ZelBool speakerFollows);
ZelUint32 SetAudioPlaybackDevice(ZelInt32 index, AppLogic *logic);
ZelUint32 SetVideoCaptureDevice(ZelInt32 index, AppLogic *logic);

// The local device table ----------------------------------------------------------
void LogicRefreshLocalDeviceList(ZelUint32 type, AppLogic *logic);
ZelBool LogicIsCameraDisabled(AppLogic *logic, const char *name);

// Start-up checks -------------------------------------------------------------------
ZelBool LogicIsCurrentSelectedDeviceInDeviceList(SdkDeviceList *list, ZelUint32 type, AppLogic *logic);
ZelBool IsCurrentDeviceListInOldFormat(ZelUint32 type, AppLogic *logic, ZelBool *oldFormat);
// At construction: the three engine lists handed to the device-selection
// manager and the local table filled.
void UpdateDeviceSelectionManager(AppLogic *logic);
// After the start: lists stored in the old format are stored anew.
void AppLogicValidateDeviceList(AppLogic *logic);

// Host requests (their results: 0 done, 4 unchanged, 128 index out of range,
// 256 a disabled camera, 0x400000 a type other than camera).
ZelUint32 OnGuiGetDevicesWithState(DevicesWithState *record, AppLogic *logic);
ZelUint32 OnGuiSetDevicesWithState(AppLogic *logic, const DevicesWithState *record);

// The pre-call tests' selections ----------------------------------------------------
ZelBool LogicSelectCameraForTest(AppLogic *logic);
ZelBool LogicSelectMicrophoneForTest(AppLogic *logic);
ZelBool LogicStartMicrophoneForTest(AppLogic *logic);
ZelBool LogicStopMicrophoneTest(AppLogic *logic);
ZelBool LogicStopCameraTest(AppLogic *logic);

// Device events -----------------------------------------------------------------------
// The listeners registered with the engine's managers (on their threads).
void OnAudioCapturerManagerEvent(ZelAudioCapturerManager *manager, ZelAudioCapturerManagerEvent type,
                                 ZelAudioCapturer *device, void *logic);
void OnAudioPlaybackManagerEvent(ZelAudioPlaybackManager *manager, ZelUint32 type, ZelAudioPlaybackDevice *device,
                                 void *logic);
void OnVideoCapturerManagerEvent(ZelVideoCapturerManager *manager, ZelUint32 type, ZelVideoCapturer *camera,
                                 void *logic);
// The callback events the listeners queue (APP_CALLBACKEVENT 1 to 5), on the
// event thread: the callback dispatcher hands them here.
void AppLogicOnDeviceCallbackEvent(AppLogic *logic, ZelUint32 id, const void *block, ZelUint32 size);
void SarvoClientReportOSDefaultDeviceChange(AppLogic *logic, const char *name, ZelUint32 type);
void LogicReselectAudioDevice(ZelUint32 type, AppLogic *logic);

// Lost devices: a removal is recorded and reported by a thread of its own
// once "LostDeviceReportTimer" has passed without the device coming back;
// a device the call used gets a second report naming its replacement 3 s
// after the removal.
void DeviceRemovedDataConstruct(AppLogic *logic);
// With every slot in use the oldest pending loss is reported at once.
void AddDeviceRemovedData(AppLogic *logic, ZelUint32 type, const char *name);
ZelBool UpdateDeviceRemovedDataWithDeviceAddedBack(AppLogic *logic, ZelUint32 type, const char *name);
ZelBool SendDeviceChangedEvent(AppLogic *logic, ZelUint32 type, const char *name);
void ReportDeviceChangeAndSelectionChange(AppLogic *logic, ZelUint32 type, const char *name, ZelUint8 usedForCall);
// Report threads not yet joined.
ZelUint32 AppLogicDeviceReportThreadCount(void);
void SendKioskDeviceStateChangeEvent(ZelUint32 type, ZelUint32 change, const char *name, AppLogic *logic);
void LogicReportKioskDeviceAdded(const char *name, AppLogic *logic, ZelUint32 type, ZelUint32 change);

// Life cycle ------------------------------------------------------------------------
// At the logic's construction: the device managers and the screen manager
// built and started with the listeners of the device events; false (logged,
// the managers taken down again; the device selection manager stays started)
// when one cannot be built or started.
ZelBool AppLogicDevicesConstruct(AppLogic *logic);
// At the end of the logic's start: the screen table filled and device lists
// stored in the old format stored anew.
void AppLogicDevicesStarted(AppLogic *logic);
// At the logic's stop, before its queue goes away: every report thread
// ends and is joined, its record freed.
void AppLogicDevicesStop(AppLogic *logic);
// At the logic's destruction: managers stopped, report threads joined.
void AppLogicDevicesDestruct(AppLogic *logic);
// The handlers and operations of the device units, registered by the
// logic's start.
void AppLogicDeviceEventsRegister(void);

#endif  // APP_LOGIC_DEVICES_H
