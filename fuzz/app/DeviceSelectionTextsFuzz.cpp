// The device-selection texts as loading reads them back from the
// configuration: each line of the input is one stored entry, read as a video
// and as an audio database entry, and as a stored device and selected-device
// text. Nothing may crash or read past an entry, and every accepted map must
// write a text that reads back to the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SarvoClientDeviceSelectionDB.h"

namespace {

bool SameMap(const DeviceSetMapList &a, const DeviceSetMapList &b)
{
    if (a.cameraIndex != b.cameraIndex || a.speakerIndex != b.speakerIndex ||
        a.microphoneIndex != b.microphoneIndex || a.devices.size() != b.devices.size())
        return false;
    for (size_t i = 0; i < a.devices.size(); ++i)
        if (a.devices[i].name != b.devices[i].name || a.devices[i].id != b.devices[i].id ||
            a.devices[i].properties != b.devices[i].properties)
            return false;
    return true;
}

void ReadAll(const std::string &entry)
{
    DeviceDetail detail;
    DeviceSelectionGetDeviceDetailFromText(entry.c_str(), &detail);
    GetUserSelectedDeviceDetailFromText(entry.c_str(), &detail, SARVO_CLIENT_DEVICE_TYPE_MICROPHONE);
    for (ZelUint32 type : {DEVICE_SELECTION_DB_VIDEO, DEVICE_SELECTION_DB_AUDIO}) {
        DeviceSetMapList map, again;
        bool oldFormat = false, added = false;
        if (DeviceSelectionDBReadEntry(type, entry.c_str(), 0, false, &map, &oldFormat, &added) !=
            DEVICE_SET_MAP_ENTRY_ACCEPTED)
            continue;
        std::string text;
        if (!DeviceSelectionGetTextFromDeviceSetMap(type, &map, &text)) continue;
        if (DeviceSelectionDBReadEntry(type, text.c_str(), 0, false, &again, &oldFormat, &added) !=
                DEVICE_SET_MAP_ENTRY_ACCEPTED ||
            !SameMap(map, again))
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        // Entries are C texts in the configuration: a NUL ends one.
        ReadAll(std::string(input.c_str() + start, strnlen(input.c_str() + start, end - start)));
        start = end + 1;
    }
    return 0;
}
