// The operating system's default speaker and microphone as the engine's
// audio device managers report them.
#ifndef SARVO_CLIENT_DEFAULT_SYSTEM_DEVICE_H
#define SARVO_CLIENT_DEFAULT_SYSTEM_DEVICE_H

#include <string>
#include <vector>

#include "ZelTypes.h"

// Type 1 asks a ZelAudioPlaybackManager, type 2 a ZelAudioCapturerManager;
// quiet logs a missing manager at DEBUG instead of ERROR. The outputs are
// untouched on failure.
ZelBool SarvoClientGetOSDefaultDevice(ZelUint32 type, void *deviceManager, std::string *name, std::string *id,
                                      ZelBool quiet);

// The name and id of the physical device that "Same as system" follows now.
ZelBool SarvoClientGetPhysicalDeviceOfVirtualDevice(ZelUint32 type, void *deviceManager, std::string *name,
                                                   std::string *id);

// One device of a manager as the lookup above reads it.
struct SarvoClientAudioDeviceIds
{
    std::string name;
    std::string id;
    std::string physicalId;
};
// The lookup over a copy of a manager's devices, in the manager's order.
ZelBool SarvoClientFindPhysicalDeviceOfVirtualDevice(const std::vector<SarvoClientAudioDeviceIds> &devices,
                                                    std::string *name, std::string *id);

// Tests stand in for the engine's managers here; null restores them.
typedef ZelBool (*SarvoClientOsDefaultDeviceQuery)(ZelUint32 type, void *deviceManager, std::string *name,
                                                   std::string *id, ZelBool quiet);
void SarvoClientSetOsDefaultDeviceQuery(SarvoClientOsDefaultDeviceQuery query);

#endif  // SARVO_CLIENT_DEFAULT_SYSTEM_DEVICE_H
