// The two device-selection databases. Each remembers, most recent first,
// which devices were present when the user selected in a conference and what
// was selected: the video database the camera, the audio database the
// speaker and microphone among all audio devices together, with the
// microphone's echo-cancellation and gain-control bits. They persist as the
// list settings "Video Device Selection DB V01" and "Audio Device Selection
// DB V01" of appConfig, one entry per map. Each database has its own
// recursive lock, always taken after a current-list lock.
#ifndef SARVO_CLIENT_DEVICE_SELECTION_DB_H
#define SARVO_CLIENT_DEVICE_SELECTION_DB_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceDetail.h"
#include "ZelAllocator.h"

#define DEVICE_SELECTION_DB_VIDEO 1u
#define DEVICE_SELECTION_DB_AUDIO 2u
#define DEVICE_SELECTION_DB_MAX_TEXT 8096u
#define DEVICE_SELECTION_DB_MAX_ENTRIES 64u
#define DEVICE_SELECTION_DB_KEPT_ENTRIES 50u

struct DeviceSetMapList
{
    ZelUint32 cameraIndex = DEVICE_SELECTION_NO_DEVICE;
    ZelUint32 speakerIndex = DEVICE_SELECTION_NO_DEVICE;
    ZelUint32 microphoneIndex = DEVICE_SELECTION_NO_DEVICE;
    ZelVector_DeviceDetail devices;
};

struct DeviceSelectionList
{
    std::recursive_mutex lock;
    ZelAllocator *allocator = nullptr;  // the database's own block came from it
    ZelUint32 type = 0;
    std::vector<DeviceSetMapList> maps;  // most recent first
};

// A database of the type with no maps, in a block of the allocator; null
// without an allocator or when the block cannot be had.
DeviceSelectionList *DeviceSelectionListConstruct(ZelAllocator *allocator, ZelUint32 type);
// Destroys the maps and gives the block back to the database's allocator.
void DeviceSelectionListDestruct(DeviceSelectionList *database);

// "Video Device Selection DB", "Audio Device Selection DB" or
// "<Unknown Device Selection DB>".
const char *DeviceSelectionDBTypeName(ZelUint32 type);
// The database of the type, or null while it does not exist.
DeviceSelectionList *DeviceSelectionDBGet(ZelUint32 type);

// Whether the two maps hold the same device set.
ZelBool DeviceSetMapListIsSameSet(const DeviceSetMapList *a, const DeviceSetMapList *b);

// One map's stored text; false when a selection index is out of range or the
// text would pass 8096 characters.
ZelBool DeviceSelectionGetTextFromDeviceSetMap(ZelUint32 type, const DeviceSetMapList *map, std::string *buffer);

// How reading one stored entry ended.
enum DeviceSetMapEntryResult
{
    DEVICE_SET_MAP_ENTRY_ACCEPTED,      // map holds a valid map
    DEVICE_SET_MAP_ENTRY_REJECTED,      // bad entry; the setting is rewritten without it
    DEVICE_SET_MAP_ENTRY_DROPPED_QUIET  // first device text unreadable before anything else happened
};
// Reads one stored entry of a database of the type (index for the log).
// quiet: nothing earlier in this load added a device, was rejected or was in
// the old format. oldFormat is set for an audio entry without properties.
DeviceSetMapEntryResult DeviceSelectionDBReadEntry(ZelUint32 type, const char *entry, ZelUint32 index, bool quiet,
                                                   DeviceSetMapList *map, bool *oldFormat, bool *addedDevice);

// Loads both databases from appConfig; false when either load fails.
ZelBool DeviceSelectionDBInitialize(ZelAllocator *allocator);
ZelBool InitializeDeviceSetMapList(ZelUint32 type, ZelAllocator *allocator, ZelBool allValid);
// Destroys both databases. Always true.
ZelBool DeviceSelectionDBUninitialize(ZelAllocator *allocator);
// Writes the database whole into its list setting; false for an empty one.
ZelBool DeviceSelectionStoreSelectionMapSet(DeviceSelectionList *database);
// Keeps the 50 most recent maps and stores the database when it cut any.
ZelBool CleanExtraDeviceSetMap(ZelUint32 type, DeviceSelectionList *database);

// Records one device set with its selection. written: the database changed
// and was stored. When *subsetPending is set on return, subsetDevices with
// the subset indexes must be recorded next.
ZelBool DeviceSelectionDBUpdateDeviceSetMap(ZelAllocator *allocator, ZelUint32 type,
                                            const ZelVector_DeviceDetail *devices, ZelUint32 cameraIndex,
                                            ZelUint32 speakerIndex, ZelUint32 microphoneIndex, ZelBool *written,
                                            ZelVector_DeviceDetail *subsetDevices, ZelBool *subsetPending,
                                            ZelUint32 *subsetCameraIndex, ZelUint32 *subsetSpeakerIndex,
                                            ZelUint32 *subsetMicrophoneIndex);
// The update with every subset it asks for; true when any pass succeeded.
ZelBool DeviceSelectionManagerUpdateDeviceSetMap(ZelUint32 microphoneIndex, ZelUint32 speakerIndex,
                                                 ZelUint32 cameraIndex, ZelAllocator *allocator, ZelUint32 type,
                                                 const ZelVector_DeviceDetail *devices);
// Whether the database of the type holds a map of the same device set.
ZelBool HaveDuplicatedSet(ZelUint32 type, const ZelVector_DeviceDetail *devices);

// Index into the current cameras of the camera the video database proposes,
// with a copy of its stored record; 30 when none.
ZelUint32 DeviceSelectionDBSelectVideoDevice(const ZelVector_DeviceDetail *cameras, DeviceDetail *camera);
// Indexes into the current audio devices (speakers and microphones together);
// true only when both were found.
ZelBool DeviceSelectionDBSelectAudioDevices(const ZelVector_DeviceDetail *audioDevices, ZelUint32 *microphoneIndex,
                                            ZelUint32 *speakerIndex, DeviceDetail *microphone,
                                            DeviceDetail *speaker);

// Moves the selection onto one physical device where the records allow:
// indexes are into microphones and speakers; true when both end on one id.
ZelBool FinalizeAudioDeviceSelection(const ZelVector_DeviceDetail *microphones, const ZelVector_DeviceDetail *speakers,
                                     ZelUint32 *microphoneIndex, ZelUint32 *speakerIndex, DeviceDetail *microphone,
                                     DeviceDetail *speaker);

#endif  // SARVO_CLIENT_DEVICE_SELECTION_DB_H
