// The device-selection manager's view of the current device lists: the
// engine's list record the client logic fills, storing a list and its
// selected device in the configuration, finding the stored selection again,
// and the queries the client logic and the configuration request make.
// Queries that read a list hold its lock for the call; those that read only
// the configuration take none.
#ifndef SARVO_CLIENT_DEVICE_SELECTION_MANAGER_H
#define SARVO_CLIENT_DEVICE_SELECTION_MANAGER_H

#include "DeviceDetail.h"
#include "ZelAllocator.h"

#define SDK_DEVICE_LIST_MAX_NAME 128u
#define SDK_DEVICE_LIST_MAX_ID 257u

struct SdkDeviceListEntry
{
    char name[SDK_DEVICE_LIST_MAX_NAME];
    char id[SDK_DEVICE_LIST_MAX_ID];
    ZelUint32 properties;
};

// The engine's list of one device type; zeroed before it is filled.
struct SdkDeviceList
{
    SdkDeviceListEntry entries[DEVICE_SELECTION_NO_DEVICE];
    ZelUint32 count;
    ZelInt32 selectedIndex;  // 30 or -1 when none
    ZelUint32 type;
};

// Fills one entry, cutting the name to 127 and the id to 256 characters.
void SdkDeviceListSetEntry(SdkDeviceListEntry *entry, const DeviceDetail *detail);

// Stores the list's devices and its selected device as the settings of the
// type; true when at least one device was added and the selection was set.
ZelBool DeviceSelectionStoreDeviceList(ZelUint32 type, DeviceSelectionCurrentList *list);

// Stores the list's selected device (empty text when none) as the selected
// device of the type; false when the configuration refuses it.
ZelBool DeviceSelectionStoreSelectedDevice(ZelUint32 type, const DeviceSelectionCurrentList *list);
// The stored device texts of the type, each cut to 1024 characters.
ZelBool DeviceSelectionGetStoredDevices(ZelUint32 type, std::vector<std::string> *entries);

// Index within the stored device list of the stored selected device; -1 when none.
ZelInt32 SarvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(ZelAllocator *allocator,
                                                                                  ZelUint32 type);
ZelBool SarvoClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(ZelAllocator *allocator,
                                                                                ZelUint32 type, std::string *name);

ZelBool DeviceSelectionManagerGetSelectedDeviceDetails(ZelUint32 type, DeviceDetail *detail, ZelUint32 *index);
ZelBool DeviceSelectionManagerGetSelectedDeviceName(ZelUint32 type, std::string *name);
// 30 when none is selected, -2 without a list, -1 for an unknown type.
ZelInt32 DeviceSelectionManagerGetSelectedDeviceIndex(ZelUint32 type);
// 0 without a list, 31 for an unknown type.
ZelUint32 DeviceSelectionManagerGetNumDevices(ZelUint32 type);
// Owned by the list and valid until it changes; null when out of range.
const char *DeviceSelectionManagerGetDeviceNameAtIndex(ZelUint32 type, ZelUint32 index);
ZelUint32 DeviceSelectionManagerGetDeviceIndexByName(ZelUint32 type, const char *name);
ZelBool DeviceSelectionManagerGetAllDeviceDetails(ZelUint32 type, SdkDeviceList *record);

// Whether the record holds other devices than the list, in any order. The
// caller holds the list's lock.
ZelBool IsDeviceListChanged(const DeviceSelectionCurrentList *list, ZelUint32 type, const SdkDeviceList *record);
// True also when there is nothing to compare ("nothing to do").
ZelBool DeviceSelectionManagerExactSameToSdkDeviceList(const SdkDeviceList *record);
ZelBool DeviceSelectionManagerIsSameDeviceList(const SdkDeviceList *record);

ZelBool DeviceSelectionManagerGetDeviceDetailFromText(const char *text, DeviceDetail *detail);
ZelBool DeviceSelectionManagerGetKioskDeviceDetail(ZelUint32 type, DeviceDetail *detail);
ZelBool DeviceSelectionManagerGetOsDefaultDeviceDetail(ZelUint32 type, DeviceDetail *detail);

// Sets *index to the first device named exactly name (not for an empty name);
// true when one was found.
ZelBool DeviceSelectionFindDeviceByName(const ZelVector_DeviceDetail *devices, const char *name, ZelUint32 *index);
// The same for each of the two indexes that is still 30.
void DeviceSelectionFindDefaultAudioDevices(const ZelVector_DeviceDetail *microphones,
                                            const ZelVector_DeviceDetail *speakers, const char *microphoneName,
                                            const char *speakerName, ZelUint32 *microphoneIndex,
                                            ZelUint32 *speakerIndex);

// Lifecycle ---------------------------------------------------------------------
// full: preferences, databases and the lists from the configuration; otherwise
// only the ready flag is set. Always true.
ZelBool DeviceSelectionManagerInitialize(ZelAllocator *allocator, ZelBool full);
// Sets the ready flag and builds camera, microphone and speaker lists from the
// configuration; a failure clears the flag again.
ZelBool DeviceSelectionManagerInitializeDeviceLists(ZelAllocator *allocator);
ZelBool InitializeDeviceList(ZelUint32 type, ZelAllocator *allocator, ZelBool initializing);
// Destroys the three lists and the databases. Always true.
ZelBool DeviceSelectionManagerUninitialize(ZelAllocator *allocator);
// Whether new engine lists are taken over.
ZelBool DeviceSelectionManagerIsReady(void);
ZelBool DeviceSelectionManagerUpdateSDKDeviceManagerPtr(ZelAllocator *allocator, ZelUint32 type, void *deviceManager);
// Takes over the engine's list of the record's type and selects in it (and,
// for audio, in the other audio list); stores both unless initializing.
ZelBool DeviceSelectionManagerSetNewDeviceList(ZelAllocator *allocator, const SdkDeviceList *record,
                                               ZelBool useRecordSelection, ZelBool initializing,
                                               ZelBool retainPrevious, ZelBool keepInOsDefaultMode, ZelBool force,
                                               void *deviceManager);

// Automatic selection -------------------------------------------------------------
// The caller holds the list's lock and its audio partner's. True when the
// list was rebuilt from a non-empty record.
ZelBool DeviceSelectionDeviceListModified(const SdkDeviceList *record, ZelUint32 type,
                                          DeviceSelectionCurrentList *list, ZelBool useRecordSelection,
                                          ZelBool retainPrevious, ZelBool initializing, ZelBool keepInOsDefaultMode,
                                          ZelBool force);
ZelBool SelectKioskDevice(ZelUint32 type);
// Each selects one device of the type and stores it as the selected device;
// the index or 30.
ZelUint32 SelectUserSelectedOsDefaultDevice(ZelBool initializing, ZelUint32 type);
ZelUint32 SelectOSDefaultDevice(ZelUint32 type, ZelBool initializing);
ZelUint32 SelectFirstDeviceInList(ZelUint32 type, ZelBool initializing);
// True when both a microphone and a speaker were selected.
ZelBool SelectOsDefaultAudioDevices(ZelBool initializing);
// Takes both audio locks; true when either type got a device.
ZelBool DeviceSelectionManagerSelectOSDefaultAudioDevices(ZelBool initializing);
// Whether the operating system's default device of the type is named like detail.
ZelBool IsDeviceCurrentOsDefaultDevice(ZelUint32 type, const DeviceDetail *detail);

// User selection and echo cancellation ----------------------------------------
// Why a microphone was selected; each cause applies one rule to its echo
// cancellation (bit 0x8) and gain control (bit 0x10).
enum DeviceSelectionCause : ZelUint32
{
    // The configuration's switches, nothing persisted.
    DEVICE_SELECTION_CAUSE_KIOSK = 0,
    DEVICE_SELECTION_CAUSE_ENGINE_SELECTION = 1,
    DEVICE_SELECTION_CAUSE_OS_DEFAULT_USER_CHOICE = 2,
    // At start: the stored microphone keeps the switches, another one is
    // decided by recommendation.
    DEVICE_SELECTION_CAUSE_START_USER_OS_DEFAULT = 3,
    DEVICE_SELECTION_CAUSE_START_OS_DEFAULT = 4,
    DEVICE_SELECTION_CAUSE_START_FIRST_DEVICE = 5,
    // Automatic selection outside start: decided by recommendation.
    DEVICE_SELECTION_CAUSE_AUTO_OS_DEFAULT = 6,
    DEVICE_SELECTION_CAUSE_AUTO_USER_OS_DEFAULT = 7,
    DEVICE_SELECTION_CAUSE_AUTO_FIRST_DEVICE = 8,
    // After a pair or single decision on a list change.
    DEVICE_SELECTION_CAUSE_LIST_CHANGE = 9,
    // The user's choice in the automatic method: the bits given stay on.
    DEVICE_SELECTION_CAUSE_USER_CHOICE = 10,
    // A speaker selected outside start: the microphone follows the new pair.
    DEVICE_SELECTION_CAUSE_SPEAKER_OS_DEFAULT = 11,
    DEVICE_SELECTION_CAUSE_SPEAKER_USER_OS_DEFAULT = 12,
    DEVICE_SELECTION_CAUSE_SPEAKER_FIRST_DEVICE = 13,
};

// Applies the cause's rule to the selected microphone; properties matter
// only for DEVICE_SELECTION_CAUSE_USER_CHOICE. The caller holds the audio
// locks. False when nothing was applied.
ZelBool SelectAecAndAgcForAudioDevice(ZelUint32 cause, ZelUint32 properties);
// True when the microphone and the speaker at the indexes are one known
// headset or speakerphone model that cancels its own echo.
ZelBool DeviceSelectionManagerIsEchoCancellationNotRecommended(ZelUint32 microphoneIndex, ZelUint32 speakerIndex);
// Whether device is the stored selected device of the type.
ZelBool IsSelectedDeviceSameFromConfiguration(ZelAllocator *allocator, const DeviceDetail *device, ZelUint32 type);

// The user selects index (30: none) of the current list of the type;
// inConference records the selection in the databases. The result follows
// the method: true for a selection taken (and, in a conference, recorded).
ZelBool DeviceSelectionManagerSetSelectedDevice(ZelUint32 type, ZelUint32 index, ZelBool inConference);
// The method-specific forms; the caller holds the list's lock.
ZelBool KioskModeSetSelectedDevice(DeviceSelectionCurrentList *list, ZelUint32 index, ZelUint32 type);
ZelUint32 OsDefaultModeSetSelectedDevice(DeviceSelectionCurrentList *list, ZelUint32 type, ZelUint32 index);

// The user's echo cancellation and gain control for the selected microphone;
// record writes a change into the audio database in the automatic method.
ZelBool DeviceSelectionManagerSetAudioSetting(ZelBool echoCancellation, ZelBool gainControl, ZelBool record);
ZelBool DeviceSelectionManagerEchoCancellationEnabled(void);
ZelBool DeviceSelectionManagerAgcEnabled(void);

// Media started in a conference: records the selections in force.
ZelBool DeviceSelectionManagerInConference(void);
ZelBool DeviceSelectionWriteAudioDeviceSelection(void);
// The speakers and microphones together, with the selected pair's indexes
// in them; needs more than three devices and a selection in each list.
ZelBool DeviceSelectionCreateCurrentAudioDeviceList(ZelUint32 *microphoneIndex, ZelVector_DeviceDetail *devices,
                                                   ZelUint32 *speakerIndex);

// The physical device behind the virtual device of the type.
ZelBool GetPhysicalDeviceDetailsOfVirtualDevice(DeviceDetail *detail, ZelUint32 type);
// A copy of the record at index, the virtual device replaced by the device
// it follows now.
ZelBool DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(ZelUint32 index, DeviceDetail *detail, ZelUint32 type);

// Which setting of a device type a text is stored as.
enum DeviceSelectionSetting
{
    DEVICE_SELECTION_SETTING_SELECTED,
    DEVICE_SELECTION_SETTING_KIOSK,
    DEVICE_SELECTION_SETTING_OS_DEFAULT,
};
// Stores text (cut to 1024 characters); false, logged, when the type has no
// such setting or the configuration refuses it.
ZelBool DeviceSelectionStoreSetting(ZelUint32 type, DeviceSelectionSetting which, const std::string &text);

// Selection preference ----------------------------------------------------------
// Two values, the first for the first audio decision of the process and the
// second for those after it; only a value of 1 puts known audio devices before
// the operating system's default devices. Values of 2 or more count as 1.
// Sets both values and starts over at the first decision.
void SarvoClientPrivateSetDeviceSelectionPreference(const ZelInt32 preferences[2]);
// At the start of device selection: both values 1 unless they were set.
void DeviceSelectionPreferenceSetDefaults(void);
// Whether the value that applies now is 1.
ZelBool DeviceSelectionPreferKnownAudioDevices(void);
// Moves on to the second value after the first audio decision.
void DeviceSelectionPreferenceFirstDecisionMade(void);

#endif  // SARVO_CLIENT_DEVICE_SELECTION_MANAGER_H
