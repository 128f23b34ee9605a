// The device-selection databases: their stored texts, loading, recording a
// device set with its selection, trimming and proposing a selection.
#include "SarvoClientDeviceSelectionDB.h"

#include <cstring>
#include <new>

#include "AppConfiguration.h"
#include "DeviceSelectionLog.h"

namespace {

// One slot per database type, indexed by type minus one, so a type has to pass IsKnownType before
// it is used here: a type of 0 would wrap to a huge index. A slot stays null until loading finds
// stored entries or a first device set is recorded, and it becomes null again on uninitialize.
// Within a database the front of maps is the most recent entry; loading, recording, trimming and
// selecting all rely on that order.
DeviceSelectionList *gDatabases[2];

#define DEVSEL_WARN(...) DEVSEL_LOG(ZEL_LOG_LEVEL_WARNING, __VA_ARGS__)

bool IsKnownType(ZelUint32 type) { return type == DEVICE_SELECTION_DB_VIDEO || type == DEVICE_SELECTION_DB_AUDIO; }

// Makes the database on first use and afterwards returns the same one, in which case the allocator
// argument is ignored. If construction fails the slot stays null, so a later call tries again. The
// type must already be known.
DeviceSelectionList *Create(ZelAllocator *allocator, ZelUint32 type)
{
    if (!gDatabases[type - 1]) gDatabases[type - 1] = DeviceSelectionListConstruct(allocator, type);
    return gDatabases[type - 1];
}


// Reads a decimal number at text[*at]; false without a digit. Values are
// capped so that a long run of digits cannot wrap into a valid index.
bool ReadDecimal(const std::string &text, size_t *at, ZelUint32 *value)
{
    size_t i = *at;
    ZelUint64 v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + static_cast<ZelUint64>(text[i] - '0');
        // Capping after every digit also keeps the 64-bit sum from overflowing: v is at most
        // 4294967295 before the next step, so ten times that plus 9 still fits. For example
        // "4294967296" gives 4294967295, which the later index checks refuse, where wrapping would
        // have given 0.
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
        ++i;
    }
    // On failure neither *at nor *value is touched, so an empty number such as the gap in "1,,2"
    // is reported as missing and does not read as 0.
    if (i == *at) return false;
    *at = i;
    *value = static_cast<ZelUint32>(v);
    return true;
}

// A name or id holding a separator of the stored form would read back as
// other devices or another selection, and one too long would not read back
// at all; such a device is not recorded.
bool IsStorable(const DeviceDetail &device)
{
    if (device.name.empty() || device.id.empty()) return false;
    if (device.name.size() > DEVICE_SELECTION_MAX_NAME || device.id.size() > DEVICE_SELECTION_MAX_ID) return false;
    // The reader ends a device text at the first "," or ";", so a name like "Cam, USB" would be
    // cut after "Cam" and the rest taken for another device.
    return device.name.find_first_of(",;=") == std::string::npos &&
           device.id.find_first_of(",;=") == std::string::npos;
}

// Checks just the indexes that matter for the type: the camera for video, speaker and microphone
// for audio. With an empty device list the answer is false for any index.
bool SelectionWithin(ZelUint32 type, const DeviceSetMapList &map)
{
    const size_t n = map.devices.size();
    if (type == DEVICE_SELECTION_DB_VIDEO) return map.cameraIndex < n;
    return map.speakerIndex < n && map.microphoneIndex < n;
}

// Index of the first device of the list that is the same device, or none.
size_t Find(const ZelVector_DeviceDetail &list, const DeviceDetail &device)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (DeviceDetailIsSameDevice(&list[i], &device)) return i;
    return std::string::npos;
}

// True when a stored map holds exactly these devices, whatever its selection; comparison result 1
// means equal sets. The map at position except is left out, so an entry about to be replaced does
// not count as its own duplicate. Passing npos leaves none out.
bool HasSameSet(const DeviceSelectionList &db, const ZelVector_DeviceDetail &devices, size_t except)
{
    for (size_t i = 0; i < db.maps.size(); ++i)
        if (i != except && DeviceSelectionCompareDeviceSets(&db.maps[i].devices, &devices) == 1) return true;
    return false;
}

// The map's devices less the first device that is the same as each excluded
// one, with the previously selected devices at their new indexes.
bool BuildSubset(const DeviceSetMapList &source, const std::vector<const DeviceDetail *> &excluded,
                 const DeviceSetMapList &previous, ZelUint32 type, DeviceSetMapList *subset)
{
    // Works on a copy, so source and previous may be the same stored map, as they are when a
    // selection is replaced. The caller must have checked that the indexes in previous lie within
    // previous.devices, because they are used unchecked below.
    subset->devices = source.devices;
    for (const DeviceDetail *device : excluded) {
        const size_t at = Find(subset->devices, *device);
        if (at == std::string::npos) {
            DEVSEL_DEBUG("The device to be excluded in not in the list.");
            return false;
        }
        subset->devices.erase(subset->devices.begin() + static_cast<std::ptrdiff_t>(at));
    }
    auto place = [&](ZelUint32 index, ZelUint32 *out) {
        // The index is looked up again by device because the erasures shift positions: with A, B,
        // C and B excluded, a selected C moves from index 2 to 1. If the selected device was
        // itself removed, nothing is found and the subset is refused.
        const size_t at = Find(subset->devices, previous.devices[index]);
        if (at == std::string::npos) {
            DEVSEL_DEBUG("Failed to find a valid selected device index.");
            return false;
        }
        *out = static_cast<ZelUint32>(at);
        return true;
    };
    subset->cameraIndex = subset->speakerIndex = subset->microphoneIndex = DEVICE_SELECTION_NO_DEVICE;
    if (type == DEVICE_SELECTION_DB_VIDEO) return place(previous.cameraIndex, &subset->cameraIndex);
    return place(previous.speakerIndex, &subset->speakerIndex) &&
           place(previous.microphoneIndex, &subset->microphoneIndex);
}

// Makes an entry the most recent one. The map is taken by value, so it is complete before the
// erase and may even be copied from an element of the same list. References into maps held by the
// caller must not be used after this call.
void MoveToFront(DeviceSelectionList *db, size_t index, DeviceSetMapList map)
{
    db->maps.erase(db->maps.begin() + static_cast<std::ptrdiff_t>(index));
    db->maps.insert(db->maps.begin(), std::move(map));
}

}  // namespace

// Accepts any value, so callers can fetch a name for their log lines before the type has been
// checked.
const char *DeviceSelectionDBTypeName(ZelUint32 type)
{
    if (type == DEVICE_SELECTION_DB_VIDEO) return "Video Device Selection DB";
    if (type == DEVICE_SELECTION_DB_AUDIO) return "Audio Device Selection DB";
    return "<Unknown Device Selection DB>";
}

// Looks up a database without creating it. Null means an unknown type or a database that does not
// exist yet, and callers treat both as nothing stored.
DeviceSelectionList *DeviceSelectionDBGet(ZelUint32 type)
{
    return IsKnownType(type) ? gDatabases[type - 1] : nullptr;
}

DeviceSelectionList *DeviceSelectionListConstruct(ZelAllocator *allocator, ZelUint32 type)
{
    if (!allocator) {
        DEVSEL_DEBUG("Invalid parameter - alloc");
        return nullptr;
    }
    // The allocator supplies raw memory, so the object is built in it with placement new. It keeps
    // the allocator pointer because destruction has to return the block to the same allocator.
    void *block = ZelAllocatorAllocate(allocator, sizeof(DeviceSelectionList));
    if (!block) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to allocate memory");
        return nullptr;
    }
    DeviceSelectionList *database = new (block) DeviceSelectionList;
    database->allocator = allocator;
    database->type = type;
    return database;
}

void DeviceSelectionListDestruct(DeviceSelectionList *database)
{
    if (!database) return;
    // The allocator pointer is copied out first, since the member ceases to exist with the
    // destructor on the next line. The size given back has to match the one requested in
    // DeviceSelectionListConstruct.
    ZelAllocator *allocator = database->allocator;
    database->~DeviceSelectionList();
    ZelAllocatorDeallocate(allocator, database, sizeof(DeviceSelectionList));
}

// Compares the devices alone; two maps with different selections still count as the same set. A
// null on either side gives false.
ZelBool DeviceSetMapListIsSameSet(const DeviceSetMapList *a, const DeviceSetMapList *b)
{
    return a && b && DeviceSelectionCompareDeviceSets(&a->devices, &b->devices) == 1 ? ZEL_TRUE : ZEL_FALSE;
}

// Builds the stored form that DeviceSelectionDBReadEntry parses: device texts joined by ",", then
// ";Selection=camera,speaker,microphone", and for audio also ";Dev Properties=" with the
// properties of the selected microphone. Three audio devices with speaker 0 and microphone 2 end
// in "Selection=c,0,2", where c is whatever the map holds as camera index. The buffer is written
// only on success.
ZelBool DeviceSelectionGetTextFromDeviceSetMap(ZelUint32 type, const DeviceSetMapList *map, std::string *buffer)
{
    if (!map || !buffer) {
        DEVSEL_DEBUG("Invalid paramters");
        return ZEL_FALSE;
    }
    std::string text, device;
    for (size_t i = 0; i < map->devices.size(); ++i) {
        if (!DeviceSelectionGetTextFromDeviceDetail(&map->devices[i], &device)) {
            DEVSEL_DEBUG("Failed to get device details text for %s %s.", DeviceSelectionDBTypeName(type),
                         map->devices[i].name.c_str());
            continue;
        }
        // The extra 1 is the comma, which is needed from the second device on. This limit covers
        // the device part alone; the tail is counted in the final check below.
        const size_t length = text.size() + (text.empty() ? 0 : 1) + device.size();
        if (length > DEVICE_SELECTION_DB_MAX_TEXT) {
            DEVSEL_DEBUG("Device set map list text is too long for %s at index = %u.", DeviceSelectionDBTypeName(type),
                         static_cast<unsigned>(i));
            continue;
        }
        if (!text.empty()) text += ',';
        text += device;
    }
    if (type == DEVICE_SELECTION_DB_VIDEO) {
        // 29 is the highest usable index, as 30 stands for no device. A map without a valid
        // selection is refused here, because the reader would reject its text anyway.
        if (map->cameraIndex > 29) {
            DEVSEL_WARN("Device set map - final check on device selection is failed camera index = %u",
                        map->cameraIndex);
            return ZEL_FALSE;
        }
    } else if (map->microphoneIndex > 29 || map->speakerIndex > 29) {
        DEVSEL_WARN("Device set map - final check on device selection is failed mic index = %u, spk index = %u",
                    map->microphoneIndex, map->speakerIndex);
        return ZEL_FALSE;
    }
    // Large enough for the longest tail: 43 characters for the selection with three ten-digit
    // numbers, 26 more for the properties and the terminator make 70.
    char tail[96];
    if (type == DEVICE_SELECTION_DB_AUDIO) {
        // Passing the check against 29 does not prove that the index lies inside this list, so the
        // lookup is guarded and falls back to 0.
        const ZelUint32 properties =
            map->microphoneIndex < map->devices.size() ? map->devices[map->microphoneIndex].properties : 0;
        snprintf(tail, sizeof tail, ";Selection=%u,%u,%u;Dev Properties=%u", map->cameraIndex, map->speakerIndex,
                 map->microphoneIndex, properties);
    } else {
        snprintf(tail, sizeof tail, ";Selection=%u,%u,%u", map->cameraIndex, map->speakerIndex,
                 map->microphoneIndex);
    }
    if (text.empty() || text.size() + strlen(tail) > DEVICE_SELECTION_DB_MAX_TEXT) {
        DEVSEL_DEBUG("Device set map list is invalid or too long");
        return ZEL_FALSE;
    }
    *buffer = text + tail;
    return ZEL_TRUE;
}

// Parses back to front: first the properties and the selection at the end, then the devices from
// the start. The selected microphone index has to be known before the devices are read, because
// that one device gets its properties from the end of the entry. The three outputs are reset at
// the start, but a rejected entry can leave a partly filled map, so use the map only when the
// result is accepted.
DeviceSetMapEntryResult DeviceSelectionDBReadEntry(ZelUint32 type, const char *entryText, ZelUint32 index,
                                                   bool quiet, DeviceSetMapList *map, bool *oldFormat,
                                                   bool *addedDevice)
{
    const char *name = DeviceSelectionDBTypeName(type);
    *oldFormat = false;
    *addedDevice = false;
    *map = DeviceSetMapList();
    // At most DEVICE_SELECTION_DB_MAX_TEXT characters are taken, so an overlong text is cut and
    // then has to pass the same checks as any other. A null text becomes an empty one and is
    // rejected.
    const std::string entry = entryText ? std::string(entryText, strnlen(entryText, DEVICE_SELECTION_DB_MAX_TEXT))
                                        : std::string();
    if (entry.empty()) {
        DEVSEL_WARN("Invalid device details at index %u for %s.", index, name);
        return DEVICE_SET_MAP_ENTRY_REJECTED;
    }
    ZelUint32 storedProperties = 0;
    if (type == DEVICE_SELECTION_DB_AUDIO) {
        const size_t at = entry.find("Dev Properties=");
        if (at == std::string::npos) {
            DEVSEL_WARN("Audio Device Selection DB at index %u is old format with no dev properties - will update to "
                        "current default.",
                        index);
            *oldFormat = true;
        } else {
            // 15 is the length of "Dev Properties=". The number must run to the very end of the
            // entry, so "Dev Properties=3x" is rejected, while a missing key marks the older audio
            // form and is accepted for conversion.
            size_t p = at + 15;
            if (!ReadDecimal(entry, &p, &storedProperties) || p != entry.size()) {
                DEVSEL_WARN("Invalid device selection at index %u for %s.", index, name);
                return DEVICE_SET_MAP_ENTRY_REJECTED;
            }
        }
    }
    const size_t selectionAt = entry.find("Selection=");
    if (selectionAt == std::string::npos) {
        DEVSEL_WARN("Invalid device selection at index %u for %s device set map list.", index, name);
        return DEVICE_SET_MAP_ENTRY_REJECTED;
    }
    // The three values must be exactly "%u,%u,%u", followed by the end of the
    // entry or by the properties; anything else is a cut or altered entry.
    size_t p = selectionAt + 10;
    ZelUint32 values[3];
    const char *const missing[3] = {"Invalid video device selection value at index %u for %s.",
                                    "Invalid speaker device selection value at index %u for %s.",
                                    "Invalid mic device selection value at index %u for %s."};
    if (p >= entry.size()) {
        DEVSEL_WARN("Invalid device selection at index %u for %s.", index, name);
        return DEVICE_SET_MAP_ENTRY_REJECTED;
    }
    // Only the current audio form carries anything after the third value.
    const bool tail = type == DEVICE_SELECTION_DB_AUDIO && !*oldFormat;
    for (int i = 0; i < 3; ++i) {
        // The '\0' stands for the end of the entry; it cannot match a real character, because the
        // text was cut at its first null. For video "Selection=0,1,2" must therefore end after the
        // 2, while the current audio form must continue with ";" there.
        const char next = i < 2 ? ',' : tail ? ';' : '\0';
        const bool ok = ReadDecimal(entry, &p, &values[i]) && (p < entry.size() ? entry[p] == next : next == '\0');
        if (!ok) {
            DEVSEL_WARN(missing[i], index, name);
            return DEVICE_SET_MAP_ENTRY_REJECTED;
        }
        ++p;
    }
    // Ties the properties to the place right after the selection. The earlier search alone would
    // accept ";Selection=0,0,1;x Dev Properties=5", which fails here. Taking the smaller of p and
    // the size keeps compare from throwing on a position past the end.
    if (tail && entry.compare(std::min(p, entry.size()), 15, "Dev Properties=") != 0) {
        DEVSEL_WARN("Invalid device selection at index %u for %s.", index, name);
        return DEVICE_SET_MAP_ENTRY_REJECTED;
    }
    // Just the values used by the type are range checked; the others need only be numbers. Whether
    // the index fits the actual list can be told only after the devices have been read.
    if (type == DEVICE_SELECTION_DB_VIDEO) {
        if (values[0] > 29) {
            DEVSEL_WARN("Invalid video device selection index value %u at list map index %u for %s.", values[0],
                        index, name);
            return DEVICE_SET_MAP_ENTRY_REJECTED;
        }
        map->cameraIndex = values[0];
    } else {
        if (values[1] >= DEVICE_SELECTION_NO_DEVICE || values[2] >= DEVICE_SELECTION_NO_DEVICE) {
            DEVSEL_WARN("Invalid audio device selection for list map index %u for %s. Mic = %u, Spk = %u", index,
                        name, values[2], values[1]);
            return DEVICE_SET_MAP_ENTRY_REJECTED;
        }
        map->speakerIndex = values[1];
        map->microphoneIndex = values[2];
    }

    // Device texts separated by "," up to the ";" before "Selection=".
    unsigned cameras = 0, speakers = 0, microphones = 0;
    size_t at = 0;
    bool complete = false, first = true;
    while (at <= entry.size()) {
        // The device part ends where the text from here to the next "=" is exactly "Selection",
        // ignoring case. Writing D0 and D1 for two device texts, "D0,D1;Selection=0,0,1" is read
        // at positions 0 and 3, and at position 6 the key matches and the list is complete.
        const size_t equals = entry.find('=', at);
        if (equals != std::string::npos && DeviceSelectionEqualNoCase(entry.substr(at, equals - at), "Selection")) {
            complete = true;
            break;
        }
        if (at == entry.size()) break;
        const size_t end = entry.find_first_of(",;", at);
        const std::string text = entry.substr(at, (end == std::string::npos ? entry.size() : end) - at);
        DeviceDetail device;
        if (!DeviceSelectionGetDeviceDetailFromText(text.c_str(), &device)) {
            // Quiet mode lets an entry whose very first device is unreadable be dropped without
            // counting as a bad one. Out of quiet mode the same entry leaves the loop with no
            // devices and is rejected below. A later unreadable device just ends the list, and the
            // entry is judged by the devices read so far.
            if (first && quiet) return DEVICE_SET_MAP_ENTRY_DROPPED_QUIET;
            break;
        }
        first = false;
        // Positions 0 to 29 are the valid ones, so a list holds at most 30 devices. A thirty-first
        // ends the loop before the selection key is reached.
        if (map->devices.size() >= DEVICE_SELECTION_NO_DEVICE) break;
        // The kind is taken before the properties are changed. The list size at this point is the
        // index the device is about to get, which is how the selected microphone is recognized.
        const ZelUint32 kind = DeviceDetailTypeOf(device.properties);
        if (type == DEVICE_SELECTION_DB_AUDIO && map->devices.size() == map->microphoneIndex &&
            kind == SARVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
            // The type bits stay those of the device text.
            if (*oldFormat)
                device.properties |= DEVICE_PROPERTY_GAIN_CONTROL;
            else
                device.properties = (storedProperties & ~(DEVICE_PROPERTY_SPEAKER | DEVICE_PROPERTY_MICROPHONE)) |
                                    DEVICE_PROPERTY_MICROPHONE;
        }
        map->devices.push_back(std::move(device));
        *addedDevice = true;
        // Counts per kind, since the minimum below is about cameras or audio devices; a device of
        // another kind stays in the list but does not help the entry to pass.
        cameras += kind == SARVO_CLIENT_DEVICE_TYPE_CAMERA;
        speakers += kind == SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
        microphones += kind == SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
        at = end == std::string::npos ? entry.size() : end + 1;
    }
    // The echo cancellation default for old entries has to wait until the whole list is read,
    // because the selected speaker may come after the microphone. It is left off when both have
    // the same id and the microphone is marked recommended.
    if (!complete) {
        DEVSEL_WARN("Unexpected end of string for device selection at index %u for %s.", index, name);
    } else if (*oldFormat && map->microphoneIndex < map->devices.size() && map->speakerIndex < map->devices.size()) {
        DeviceDetail &mic = map->devices[map->microphoneIndex];
        const DeviceDetail &spk = map->devices[map->speakerIndex];
        if (DeviceDetailTypeOf(mic.properties) == SARVO_CLIENT_DEVICE_TYPE_MICROPHONE &&
            !(DeviceDetailIsSameId(&mic, &spk) && (mic.properties & DEVICE_PROPERTY_RECOMMENDED)))
            mic.properties |= DEVICE_PROPERTY_ECHO_CANCELLATION;
    }
    // A selection is worth keeping only if there was something to choose: two cameras, or three
    // audio devices in total. One speaker with two microphones passes; one of each does not.
    // DeviceSelectionDBUpdateDeviceSetMap applies the same minimums to the size of the list it
    // records.
    bool valid;
    if (type == DEVICE_SELECTION_DB_VIDEO) {
        if (cameras < 2) DEVSEL_WARN("Video Device Selection DB with %u devices in an invalid entry", cameras);
        valid = cameras >= 2 && map->cameraIndex < cameras && map->cameraIndex < map->devices.size();
    } else {
        const unsigned audio = speakers + microphones;
        if (audio < 3)
            DEVSEL_WARN("Audio Device Selection DB with %u speakers and %u microphones is an invalid entry.", speakers,
                        microphones);
        valid = audio >= 3 && map->speakerIndex < audio && map->microphoneIndex < audio &&
                SelectionWithin(type, *map);
    }
    if (!valid) {
        DEVSEL_WARN("Invalid device selection or invalid number of devices for %s.", name);
        return DEVICE_SET_MAP_ENTRY_REJECTED;
    }
    return DEVICE_SET_MAP_ENTRY_ACCEPTED;
}

// Replaces the stored texts of one database with its maps in memory, front first, so stored index
// 0 is the most recent. The old texts are cleared before the new ones are added; if clearing
// fails, nothing is added and the maps in memory stay as they are.
ZelBool DeviceSelectionStoreSelectionMapSet(DeviceSelectionList *database)
{
    if (!database) {
        DEVSEL_DEBUG("Invalid function parameters");
        return ZEL_FALSE;
    }
    const ZelUint32 type = database->type;
    if (!IsKnownType(type)) {
        DEVSEL_DEBUG("Unknown device selection DB = %u", type);
        return ZEL_FALSE;
    }
    const char *name = DeviceSelectionDBTypeName(type);
    // The lock has to be recursive: loading, trimming and recording all call this function while
    // they already hold it.
    std::lock_guard<std::recursive_mutex> hold(database->lock);
    // An empty database is refused before the clear, so the stored texts are left alone in that
    // case.
    if (database->maps.empty()) {
        DEVSEL_DEBUG("Ignoring request to store in device DB with %u number of devices for %s", 0u, name);
        return ZEL_FALSE;
    }
    const bool video = type == DEVICE_SELECTION_DB_VIDEO;
    if (!(video ? AppConfigurationClearVideoDeviceSelectionDb(&appConfig)
                : AppConfigurationClearAudioDeviceSelectionDb(&appConfig))) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to clear %s.", name);
        return ZEL_FALSE;
    }
    ZelBool result = ZEL_FALSE;
    std::string text;
    for (size_t i = 0; i < database->maps.size(); ++i) {
        if (!DeviceSelectionGetTextFromDeviceSetMap(type, &database->maps[i], &text)) {
            DEVSEL_DEBUG("Failed to get device set map details text for %s at index = %u.", name,
                         static_cast<unsigned>(i));
            result = ZEL_FALSE;
            // A map that cannot be written as text is skipped and the following ones are still
            // stored.
            continue;
        }
        result = video ? AppConfigurationAddToVideoDeviceSelectionDb(&appConfig, text.c_str())
                       : AppConfigurationAddToAudioDeviceSelectionDb(&appConfig, text.c_str());
        if (!result)
            DEVSEL_DEBUG("Failed to store device set map at index = %u in %s", static_cast<unsigned>(i), name);
    }
    return result;
}

// Loads the stored texts of one type into its database. It adds to whatever the database already
// holds, so it is meant to run once before any set is recorded. Passing false for allValid forces
// the texts to be written back even when every entry reads well.
ZelBool InitializeDeviceSetMapList(ZelUint32 type, ZelAllocator *allocator, ZelBool allValid)
{
    if (!IsKnownType(type)) {
        DEVSEL_DEBUG("Unknown device DB type %u", type);
        return ZEL_FALSE;
    }
    const char *name = DeviceSelectionDBTypeName(type);
    const bool video = type == DEVICE_SELECTION_DB_VIDEO;
    ZelUint32 count = video ? AppConfigurationGetNumOfVideoDeviceSelectionDb(&appConfig)
                            : AppConfigurationGetNumOfAudioDeviceSelectionDb(&appConfig);
    // With nothing stored, no database is created, so DeviceSelectionDBGet keeps returning null
    // until a set is recorded. This still counts as success.
    if (count == 0) {
        DEVSEL_DEBUG("%s is null", name);
        return ZEL_TRUE;
    }
    if (count > DEVICE_SELECTION_DB_MAX_ENTRIES) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_INFO, "%s has more than max entries = %u", name, DEVICE_SELECTION_DB_MAX_ENTRIES);
        count = DEVICE_SELECTION_DB_MAX_ENTRIES;
    }
    DeviceSelectionList *db = Create(allocator, type);
    if (!db) return ZEL_FALSE;
    std::lock_guard<std::recursive_mutex> hold(db->lock);
    // Stays true while the entries read so far were all dropped quietly. Reading starts at the
    // oldest entry, so unreadable ones at that end are passed over without causing a rewrite,
    // while one found after a readable entry counts as rejected.
    bool quiet = true;
    // Walks from the last stored entry to the first and inserts each at the front, which keeps the
    // stored order: indexes 2, 1, 0 are read and the list ends up as 0, 1, 2.
    for (ZelUint32 i = count; i-- > 0;) {
        const char *entry = video ? AppConfigurationGetVideoDeviceSelectionDbAt(&appConfig, i)
                                  : AppConfigurationGetAudioDeviceSelectionDbAt(&appConfig, i);
        DeviceSetMapList map;
        bool oldFormat = false, added = false;
        const DeviceSetMapEntryResult result = DeviceSelectionDBReadEntry(type, entry, i, quiet, &map, &oldFormat,
                                                                          &added);
        if (result == DEVICE_SET_MAP_ENTRY_DROPPED_QUIET) continue;
        if (result == DEVICE_SET_MAP_ENTRY_ACCEPTED) db->maps.insert(db->maps.begin(), std::move(map));
        if (result == DEVICE_SET_MAP_ENTRY_REJECTED || oldFormat) allValid = ZEL_FALSE;
        if (added || result == DEVICE_SET_MAP_ENTRY_REJECTED || oldFormat) quiet = false;
    }
    // Writing back removes rejected entries from the stored texts and gives old audio entries
    // their properties, so they are not converted again on the next load. If no entry was accepted
    // the store call refuses the empty list and the texts stay.
    if (!allValid) DeviceSelectionStoreSelectionMapSet(db);
    return ZEL_TRUE;
}

ZelBool DeviceSelectionDBInitialize(ZelAllocator *allocator)
{
    if (!allocator) {
        DEVSEL_DEBUG("Invalid parameters");
        return ZEL_FALSE;
    }
    // Both databases are loaded before the results are combined, so a failure with video does not
    // keep audio from loading.
    const ZelBool video = InitializeDeviceSetMapList(DEVICE_SELECTION_DB_VIDEO, allocator, ZEL_TRUE);
    const ZelBool audio = InitializeDeviceSetMapList(DEVICE_SELECTION_DB_AUDIO, allocator, ZEL_TRUE);
    return video && audio ? video : ZEL_FALSE;
}

ZelBool DeviceSelectionDBUninitialize(ZelAllocator *allocator)
{
    // No lock is taken, and each lock is destroyed along with its database, so no other thread may
    // still be using the databases at this point. The allocator argument affects nothing but the
    // log line.
    for (DeviceSelectionList *&db : gDatabases) {
        if (db && !allocator) DEVSEL_DEBUG("Invalid parameter");
        // Each database goes back to the allocator it came from, whatever
        // the caller passes, so none is left behind.
        DeviceSelectionListDestruct(db);
        db = nullptr;
    }
    return ZEL_TRUE;
}

ZelBool CleanExtraDeviceSetMap(ZelUint32 type, DeviceSelectionList *database)
{
    if (!database) {
        DEVSEL_DEBUG("Invalid parameters");
        return ZEL_FALSE;
    }
    std::lock_guard<std::recursive_mutex> hold(database->lock);
    const size_t count = database->maps.size();
    if (count <= DEVICE_SELECTION_DB_KEPT_ENTRIES) {
        DEVSEL_DEBUG("Number of device set map (%u) in %s is within limit. No need to clean.",
                     static_cast<unsigned>(count), DeviceSelectionDBTypeName(type));
        return ZEL_TRUE;
    }
    DEVSEL_DEBUG("%u device set maps in %s will be erased.",
                 static_cast<unsigned>(count - DEVICE_SELECTION_DB_KEPT_ENTRIES), DeviceSelectionDBTypeName(type));
    // The newest maps are at the front, so shrinking the list discards the oldest. The shorter
    // list is stored at once.
    database->maps.resize(DEVICE_SELECTION_DB_KEPT_ENTRIES);
    DeviceSelectionStoreSelectionMapSet(database);
    return ZEL_TRUE;
}

// Goes through the stored maps from newest to oldest until one settles the request; if none does,
// the set becomes a new front entry. True means the request was acceptable, not that something
// changed: *written reports the change. When a selection is replaced, the subset outputs can
// describe a further set to record, and DeviceSelectionManagerUpdateDeviceSetMap feeds that back
// in.
ZelBool DeviceSelectionDBUpdateDeviceSetMap(ZelAllocator *allocator, ZelUint32 type,
                                            const ZelVector_DeviceDetail *devices, ZelUint32 cameraIndex,
                                            ZelUint32 speakerIndex, ZelUint32 microphoneIndex, ZelBool *written,
                                            ZelVector_DeviceDetail *subsetDevices, ZelBool *subsetPending,
                                            ZelUint32 *subsetCameraIndex, ZelUint32 *subsetSpeakerIndex,
                                            ZelUint32 *subsetMicrophoneIndex)
{
    // These two are cleared before the parameter check, so even a failed call leaves them defined.
    // The subset devices and indexes are filled in only when *subsetPending is set.
    if (written) *written = ZEL_FALSE;
    if (subsetPending) *subsetPending = ZEL_FALSE;
    if (!allocator || !devices || !written || !subsetDevices || !subsetPending || !subsetCameraIndex ||
        !subsetSpeakerIndex || !subsetMicrophoneIndex) {
        DEVSEL_DEBUG("Invalid parameters");
        return ZEL_FALSE;
    }
    const char *name = DeviceSelectionDBTypeName(type);
    const size_t n = devices->size();
    if (type == DEVICE_SELECTION_DB_VIDEO) {
        // Too few devices is a success with nothing written. Follow-up passes commonly end here:
        // changing the choice in the set A, B from A to B leaves just A to record.
        if (n < 2) {
            DEVSEL_DEBUG("Number of devices to be added to %s is less than 2. Ignoring", name);
            return ZEL_TRUE;
        }
        if (cameraIndex >= n) {
            DEVSEL_DEBUG("Invalid selection index for video device");
            return ZEL_FALSE;
        }
    } else if (type == DEVICE_SELECTION_DB_AUDIO) {
        if (n < 3) {
            DEVSEL_DEBUG("Number of devices to be added to %s is less than 3. Ignoring", name);
            return ZEL_TRUE;
        }
        if (speakerIndex >= n || microphoneIndex >= n) {
            DEVSEL_DEBUG("Invalid selection index for audio devices");
            return ZEL_FALSE;
        }
    } else {
        DEVSEL_DEBUG("Device DB type %d is unknown", static_cast<int>(type));
        return ZEL_FALSE;
    }
    // Thirty devices is the limit, since index 30 already means no device.
    if (n > DEVICE_SELECTION_NO_DEVICE) {
        DEVSEL_DEBUG("Too many devices (%u) for %s", static_cast<unsigned>(n), name);
        return ZEL_FALSE;
    }
    // One device that cannot be stored refuses the whole set. Leaving just that device out would
    // change the set and shift the selected indexes.
    for (const DeviceDetail &device : *devices)
        if (!IsStorable(device)) {
            DEVSEL_LOG(ZEL_LOG_LEVEL_WARNING, "Device %s cannot be stored in %s", device.name.c_str(), name);
            return ZEL_FALSE;
        }

    const bool video = type == DEVICE_SELECTION_DB_VIDEO;
    DeviceSetMapList fresh;
    fresh.devices = *devices;
    if (video) {
        fresh.cameraIndex = cameraIndex;
    } else {
        fresh.speakerIndex = speakerIndex;
        fresh.microphoneIndex = microphoneIndex;
    }
    DeviceSelectionList *db = Create(allocator, type);
    if (!db) return ZEL_FALSE;
    // Held until the function returns, so the scan, the change and the rewrite of the stored texts
    // form one step for other threads using the same lock.
    std::lock_guard<std::recursive_mutex> hold(db->lock);
    bool handled = false, changed = false;
    for (size_t i = 0; i < db->maps.size() && !handled; ++i) {
        DeviceSetMapList &map = db->maps[i];
        const unsigned at = static_cast<unsigned>(i);
        if (video && map.cameraIndex >= map.devices.size()) {
            DEVSEL_DEBUG("Invalid selected device for video selection DB at index %u", at);
            continue;
        }
        if (!video && map.speakerIndex >= map.devices.size()) {
            DEVSEL_DEBUG("Invalid selected speaker device for audio selection DB at index %u", at);
            continue;
        }
        if (!video && map.microphoneIndex >= map.devices.size()) {
            DEVSEL_DEBUG("Invalid selected mic device for audio selection DB at index %u", at);
            continue;
        }
        // Devices are compared, not indexes, because the same device can sit at different
        // positions in the stored and the new list. The range checks above make the stored indexes
        // usable here.
        const bool sameSpeaker =
            !video && DeviceDetailIsSameDevice(&map.devices[map.speakerIndex], &(*devices)[speakerIndex]);
        const bool sameMicrophone =
            !video && DeviceDetailIsSameDevice(&map.devices[map.microphoneIndex], &(*devices)[microphoneIndex]);
        const bool sameSelection =
            video ? DeviceDetailIsSameDevice(&map.devices[map.cameraIndex], &(*devices)[cameraIndex]) != 0
                  : sameSpeaker && sameMicrophone;
        const ZelUint32 newProperties = video ? 0 : (*devices)[microphoneIndex].properties;
        // Carries changed settings of the selected microphone into the stored map. It flags a
        // change only when the properties differ, so repeating an identical request does not
        // rewrite the stored texts. For video it does nothing.
        auto takeProperties = [&]() {
            if (video || map.devices[map.microphoneIndex].properties == newProperties) return false;
            map.devices[map.microphoneIndex].properties = newProperties;
            DEVSEL_DEBUG("Updating device set map at index = %u with modified audio setting.", at);
            changed = true;
            return true;
        };
        // The result relates the new set to the stored one: 1 equal, 2 the new set is a proper
        // subset, 3 it contains the stored set, 4 neither contains the other. A map that leaves
        // handled false passes the request on to the next older map.
        switch (DeviceSelectionCompareDeviceSets(&map.devices, devices)) {
        case 1:
            if (sameSelection) {
                if (!takeProperties())
                    DEVSEL_DEBUG("Update device DB request. Device set map is already present in DB at index = %u.",
                                 at);
                handled = true;
                break;
            }
            {
                DEVSEL_DEBUG("Update device DB request. Same set as at index = %u with different device selection. "
                             "So update the selection.",
                             at);
                // Holds the newly chosen devices that differ from the stored choice. Taking them
                // out of the set leaves a smaller one for which the former choice still stands:
                // with A, B, C changing from A to B, the full set now selects B and the subset A,
                // C keeps A. The pointers refer to the caller's list, so they survive the erase
                // below.
                std::vector<const DeviceDetail *> excluded;
                if (video) {
                    excluded.push_back(&(*devices)[cameraIndex]);
                } else {
                    if (!sameSpeaker) excluded.push_back(&(*devices)[speakerIndex]);
                    if (!sameMicrophone) excluded.push_back(&(*devices)[microphoneIndex]);
                }
                for (const DeviceDetail *device : excluded)
                    if (Find(map.devices, *device) == std::string::npos) {
                        DEVSEL_DEBUG(video ? "Unexpected error - Video device is not found in list."
                                           : "Unexpected error - Speaker device is not found in list.");
                        return ZEL_FALSE;
                    }
                DeviceSetMapList subset;
                // The subset must be built before the erase, because map refers to the element
                // that is about to be removed.
                const bool built = BuildSubset(map, excluded, map, type, &subset);
                if (!built && !video)
                    DEVSEL_DEBUG(sameSpeaker ? "Failed to create a subset device map by excluding newly selected mic."
                                             : "Failed to create a subset device map by excluding newly selected "
                                               "speaker.");
                db->maps.erase(db->maps.begin() + static_cast<std::ptrdiff_t>(i));
                // Checked after the erase, so the replaced entry does not count. The fresh map
                // goes in only if no other entry holds the same set.
                const bool duplicate = HasSameSet(*db, *devices, std::string::npos);
                if (!duplicate) db->maps.insert(db->maps.begin(), fresh);
                changed = true;
                if (built && (video || !duplicate)) {
                    *subsetDevices = std::move(subset.devices);
                    *subsetCameraIndex = subset.cameraIndex;
                    *subsetSpeakerIndex = subset.speakerIndex;
                    *subsetMicrophoneIndex = subset.microphoneIndex;
                    *subsetPending = ZEL_TRUE;
                }
                handled = true;
            }
            break;
        case 2:
            // No entry is needed here: when no exact match is stored, the selection functions fall
            // back to a larger set, which already yields this choice. With A, B, C selecting A,
            // recording A, B with A adds nothing except possibly new microphone settings. With
            // another choice the scan goes on, and the smaller set may get its own entry.
            if (sameSelection) {
                DEVSEL_DEBUG("Update device DB request - new set is a subset of set at index = %u with same device "
                             "selection.",
                             at);
                takeProperties();
                handled = true;
            } else {
                DEVSEL_DEBUG("Update device DB request - new set is a subset of set at index = %u but with different "
                             "device selection.",
                             at);
            }
            break;
        case 3:
            if (sameSelection) {
                DEVSEL_DEBUG("Update device DB request - new set is a Unionset of set at index %u with same device "
                             "selection.",
                             at);
                // The larger set takes the place of the smaller one and moves to the front. If
                // another entry already holds exactly the new set, replacing this one would create
                // a duplicate, so the scan goes on and that entry can settle the request as an
                // equal set.
                if (!HasSameSet(*db, *devices, i)) {
                    if (!video && map.devices[map.microphoneIndex].properties != newProperties)
                        DEVSEL_DEBUG("Updating device set map at index = %u with modified audio device setting.", at);
                    MoveToFront(db, i, fresh);
                    changed = true;
                    handled = true;
                }
            } else {
                DEVSEL_DEBUG("Update device DB request - new set is a subset of set at index = %u but with different "
                             "device selection.",
                             at);
            }
            break;
        case 4:
            // Two sets that agree on the choice are combined: A, B selecting A and A, C selecting
            // A become one entry of A, B, C selecting A. Without the same choice both sets have to
            // remain separate.
            if (sameSelection) {
                DEVSEL_DEBUG("Update device DB request - new set is different set compared with set at index = %u "
                             "with same selection. Merging sets to create a Unionset",
                             at);
                DeviceSetMapList merged;
                CreateVectorUnionSet(&map.devices, devices, &merged.devices);
                auto indexOf = [&](const DeviceDetail &device) {
                    const size_t k = Find(merged.devices, device);
                    return k == std::string::npos ? DEVICE_SELECTION_NO_DEVICE : static_cast<ZelUint32>(k);
                };
                if (video) {
                    // The new indexes do not fit the merged list, so each selected device is
                    // searched for in it. The microphone found there gets the properties of the
                    // current request.
                    merged.cameraIndex = indexOf((*devices)[cameraIndex]);
                } else {
                    merged.speakerIndex = indexOf((*devices)[speakerIndex]);
                    merged.microphoneIndex = indexOf((*devices)[microphoneIndex]);
                    if (merged.microphoneIndex < merged.devices.size())
                        merged.devices[merged.microphoneIndex].properties = newProperties;
                }
                // A union past the engine's limit could not be stored.
                if (merged.devices.size() <= DEVICE_SELECTION_NO_DEVICE && SelectionWithin(type, merged)) {
                    MoveToFront(db, i, std::move(merged));
                    changed = true;
                }
                // Set even when the union was too large: the request then counts as settled, the
                // stored map stays unchanged and nothing is written.
                handled = true;
            } else {
                DEVSEL_DEBUG("Update device DB request - new set is different set with different selection compared "
                             "with set at index = %u.",
                             at);
            }
            break;
        default:
            DEVSEL_DEBUG("Error occured while comparing device sets");
            break;
        }
    }
    if (!handled) {
        // Reaching the maximum trims down to the smaller kept count, not by a single entry, so
        // trimming is not repeated on each later insertion. It happens before the insert so that
        // the new entry cannot be the one discarded.
        if (db->maps.size() >= DEVICE_SELECTION_DB_MAX_ENTRIES && !CleanExtraDeviceSetMap(type, db))
            DEVSEL_DEBUG("%s is not updated.", name);
        db->maps.insert(db->maps.begin(), std::move(fresh));
        DeviceSelectionStoreSelectionMapSet(db);
        *written = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (changed) {
        DeviceSelectionStoreSelectionMapSet(db);
        *written = ZEL_TRUE;
    } else {
        DEVSEL_DEBUG("%s is not updated as it is up-to-date.", name);
    }
    return ZEL_TRUE;
}

// Records a set and then the smaller sets that a changed choice leaves behind. The index
// parameters come in the order microphone, speaker, camera, the reverse of
// DeviceSelectionDBUpdateDeviceSetMap; as they share one type, the compiler will not notice a
// swap. The result is true if at least one pass succeeded.
ZelBool DeviceSelectionManagerUpdateDeviceSetMap(ZelUint32 microphoneIndex, ZelUint32 speakerIndex,
                                                 ZelUint32 cameraIndex, ZelAllocator *allocator, ZelUint32 type,
                                                 const ZelVector_DeviceDetail *devices)
{
    if (!devices) {
        DEVSEL_LOG(ZEL_LOG_LEVEL_ERROR, "ZelVectorAssign failed");
        return ZEL_FALSE;
    }
    ZelVector_DeviceDetail working = *devices;
    ZelBool any = ZEL_FALSE, pending = ZEL_FALSE;
    // Each pass removes at least one device from the working set, so the
    // loop ends; the bound guards against a database that never converges.
    for (unsigned pass = 0; pass == 0 || (pending && pass <= DEVICE_SELECTION_NO_DEVICE); ++pass) {
        ZelBool written = ZEL_FALSE;
        ZelVector_DeviceDetail subset;
        ZelUint32 cam = DEVICE_SELECTION_NO_DEVICE, spk = DEVICE_SELECTION_NO_DEVICE, mic = DEVICE_SELECTION_NO_DEVICE;
        if (DeviceSelectionDBUpdateDeviceSetMap(allocator, type, &working, cameraIndex, speakerIndex, microphoneIndex,
                                                &written, &subset, &pending, &cam, &spk, &mic)) {
            if (pending) {
                // The next pass records the remaining devices with the former choice. After A, B,
                // C changes from A to B, pass 0 stores the full set with B and pass 1 works on A,
                // C with A. If that set is already stored with C, it is replaced in turn and the
                // lone C then ends the loop.
                working = std::move(subset);
                cameraIndex = cam;
                speakerIndex = spk;
                microphoneIndex = mic;
            }
            any = ZEL_TRUE;
            if (written) DEVSEL_DEBUG("Device selection map is written to DB.");
        } else {
            DEVSEL_DEBUG("Failed to write device selection map to DB.");
            pending = ZEL_FALSE;
        }
    }
    return any;
}

// Tells whether exactly this set is stored, with whatever selection. It does not create a
// database, so before anything is loaded or recorded the answer is false.
ZelBool HaveDuplicatedSet(ZelUint32 type, const ZelVector_DeviceDetail *devices)
{
    if (!IsKnownType(type)) {
        DEVSEL_DEBUG("Device DB type %d is unknown", static_cast<int>(type));
        return ZEL_FALSE;
    }
    if (!devices) {
        DEVSEL_DEBUG("Invalid parameters");
        return ZEL_FALSE;
    }
    DeviceSelectionList *db = DeviceSelectionDBGet(type);
    if (!db) return ZEL_FALSE;
    std::lock_guard<std::recursive_mutex> hold(db->lock);
    return HasSameSet(*db, *devices, std::string::npos) ? ZEL_TRUE : ZEL_FALSE;
}

namespace {

// The most recent map holding exactly the current set, else the most recent
// of which the current set is a proper subset, whose selection is present.
template <typename Accept>
bool SelectDevice(DeviceSelectionList *db, const ZelVector_DeviceDetail &current, bool *fromEqual, Accept accept)
{
    std::lock_guard<std::recursive_mutex> hold(db->lock);
    // The two rounds let an exact match win over a newer larger set. For the current devices A, B,
    // a stored A, B selecting B is used even if A, B, C selecting A lies in front of it. When
    // accept refuses a map, the search continues with older ones.
    for (ZelUint32 wanted : {1u, 2u})
        for (const DeviceSetMapList &map : db->maps) {
            if (map.devices.size() < current.size()) continue;
            if (DeviceSelectionCompareDeviceSets(&map.devices, &current) != wanted) continue;
            if (accept(map)) {
                *fromEqual = wanted == 1;
                return true;
            }
        }
    return false;
}

// The selection list of the type, or null (logged) while it holds nothing.
DeviceSelectionList *SelectionList(ZelUint32 type, const char *kind)
{
    DeviceSelectionList *db = DeviceSelectionDBGet(type);
    if (!db) DEVSEL_DEBUG("No devices in %s selection DB.", kind);
    return db;
}

}  // namespace

ZelUint32 DeviceSelectionDBSelectVideoDevice(const ZelVector_DeviceDetail *cameras, DeviceDetail *camera)
{
    if (!cameras || !camera) {
        DEVSEL_DEBUG("Invalid function parameters");
        return DEVICE_SELECTION_NO_DEVICE;
    }
    DeviceSelectionList *db = SelectionList(DEVICE_SELECTION_DB_VIDEO, "video");
    if (!db) return DEVICE_SELECTION_NO_DEVICE;
    ZelUint32 result = DEVICE_SELECTION_NO_DEVICE;
    bool equal = false;
    const bool found = SelectDevice(db, *cameras, &equal, [&](const DeviceSetMapList &map) {
        if (map.cameraIndex >= DEVICE_SELECTION_NO_DEVICE || map.cameraIndex >= map.devices.size()) return false;
        // The index returned is a position in the caller's list, not in the stored map, whose
        // order may differ. If the stored camera is not in the caller's list, the next map is
        // tried.
        result = DeviceSelectionIsDeviceInList(cameras, &map.devices[map.cameraIndex]);
        if (result == DEVICE_SELECTION_NO_DEVICE) return false;
        *camera = map.devices[map.cameraIndex];
        return true;
    });
    if (found) {
        DEVSEL_DEBUG(equal ? "Selected the camera with Id = %s & name = %s from equal set"
                           : "Selected the camera with Id = %s & name = %s from sub set",
                     camera->id.c_str(), camera->name.c_str());
        return result;
    }
    DEVSEL_DEBUG("Failed to find a matching set for video device selection");
    DEVSEL_DEBUG("No camera could be selected based on device selection DB.");
    return DEVICE_SELECTION_NO_DEVICE;
}

ZelBool DeviceSelectionDBSelectAudioDevices(const ZelVector_DeviceDetail *audioDevices, ZelUint32 *microphoneIndex,
                                            ZelUint32 *speakerIndex, DeviceDetail *microphone,
                                            DeviceDetail *speaker)
{
    if (!audioDevices || !microphoneIndex || !speakerIndex || !microphone || !speaker) {
        DEVSEL_DEBUG("Invalid function parameters");
        return ZEL_FALSE;
    }
    *microphoneIndex = *speakerIndex = DEVICE_SELECTION_NO_DEVICE;
    DeviceSelectionList *db = SelectionList(DEVICE_SELECTION_DB_AUDIO, "audio");
    if (!db) return ZEL_FALSE;
    bool equal = false;
    // Both devices must come from the same stored map; a speaker from one entry is never paired
    // with a microphone from another. The positions stay in locals until both are found, so a
    // refused map leaves the outputs alone. The details handed back are the stored copies, so the
    // microphone brings its recorded properties with it.
    const bool found = SelectDevice(db, *audioDevices, &equal, [&](const DeviceSetMapList &map) {
        if (map.speakerIndex >= map.devices.size() || map.microphoneIndex >= map.devices.size()) return false;
        const ZelUint32 spk = DeviceSelectionIsDeviceInList(audioDevices, &map.devices[map.speakerIndex]);
        const ZelUint32 mic = DeviceSelectionIsDeviceInList(audioDevices, &map.devices[map.microphoneIndex]);
        if (spk == DEVICE_SELECTION_NO_DEVICE || mic == DEVICE_SELECTION_NO_DEVICE) return false;
        *speakerIndex = spk;
        *microphoneIndex = mic;
        *speaker = map.devices[map.speakerIndex];
        *microphone = map.devices[map.microphoneIndex];
        return true;
    });
    if (found) {
        DEVSEL_DEBUG(equal ? "Selected speaker with Id = %s & name = %s & mic with id = %s & name = %s from equal set"
                           : "Selected speaker with Id = %s & name = %s & mic with id = %s & name = %s from sub set",
                     speaker->id.c_str(), speaker->name.c_str(), microphone->id.c_str(), microphone->name.c_str());
        return ZEL_TRUE;
    }
    DEVSEL_DEBUG("Failed to find a matching set for audio device selection");
    DEVSEL_DEBUG("Failed to select microphone using audio selection DB.");
    DEVSEL_DEBUG("Failed to select speaker using audio selection DB.");
    return ZEL_FALSE;
}

namespace {

// Index of the first device of the list with the reference's id (ignoring
// case), copied into detail; 30 when there is none.
ZelUint32 SelectSpecifiedDevice(const ZelVector_DeviceDetail &list, DeviceDetail *detail,
                                const DeviceDetail &reference)
{
    // The search stops at 30 entries, because a match at position 30 could not be told apart from
    // no device.
    for (size_t i = 0; i < list.size() && i < DEVICE_SELECTION_NO_DEVICE; ++i)
        if (DeviceDetailIsSameId(&list[i], &reference)) {
            *detail = list[i];
            return static_cast<ZelUint32>(i);
        }
    return DEVICE_SELECTION_NO_DEVICE;
}

}  // namespace

// Tries to bring microphone and speaker onto one physical device, judged by equal ids. The indexes
// it writes are positions in the separate microphone and speaker lists, not in a combined audio
// list. True means both now share an id; false leaves the indexes and details as they were.
ZelBool FinalizeAudioDeviceSelection(const ZelVector_DeviceDetail *microphones, const ZelVector_DeviceDetail *speakers,
                                     ZelUint32 *microphoneIndex, ZelUint32 *speakerIndex, DeviceDetail *microphone,
                                     DeviceDetail *speaker)
{
    if (!microphones || !speakers || !microphoneIndex || !speakerIndex || !microphone || !speaker) return ZEL_FALSE;
    if (*microphoneIndex >= DEVICE_SELECTION_NO_DEVICE || *speakerIndex >= DEVICE_SELECTION_NO_DEVICE)
        return ZEL_FALSE;
    if (DeviceDetailIsSameId(microphone, speaker)) {
        DEVSEL_DEBUG("Selected Mic and speaker are from the same device.");
        return ZEL_TRUE;
    }
    DEVSEL_DEBUG("Selected Mic and speaker are from different device. Attempting to select them from same device.");
    // The two searches below write through the output pointers, so they look for the ids in these
    // copies of the original pair.
    const DeviceDetail mic = *microphone, spk = *speaker;
    auto speakerOfMicrophone = [&]() {
        const ZelUint32 at = SelectSpecifiedDevice(*speakers, speaker, mic);
        if (at == DEVICE_SELECTION_NO_DEVICE) return false;
        *speakerIndex = at;
        return true;
    };
    auto microphoneOfSpeaker = [&]() {
        const ZelUint32 at = SelectSpecifiedDevice(*microphones, microphone, spk);
        if (at == DEVICE_SELECTION_NO_DEVICE) return false;
        *microphoneIndex = at;
        return true;
    };
    const bool micRecommended = (mic.properties & DEVICE_PROPERTY_RECOMMENDED) != 0;
    const bool spkRecommended = (spk.properties & DEVICE_PROPERTY_RECOMMENDED) != 0;
    bool moved;
    // A recommended device keeps its place and the other one moves to it. With a recommended
    // headset microphone and an ordinary monitor speaker, the speaker may move to the headset, but
    // the microphone never moves to the monitor. If both or neither are recommended, following the
    // microphone is tried first and following the speaker second.
    if (micRecommended)
        moved = speakerOfMicrophone() || (spkRecommended && microphoneOfSpeaker());
    else if (spkRecommended)
        moved = microphoneOfSpeaker();
    else
        moved = speakerOfMicrophone() || microphoneOfSpeaker();
    return moved ? ZEL_TRUE : ZEL_FALSE;
}
