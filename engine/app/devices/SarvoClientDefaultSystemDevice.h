// The operating system's default speaker and microphone as the engine's
// audio device managers report them.
#ifndef SARVO_CLIENT_DEFAULT_SYSTEM_DEVICE_H
#define SARVO_CLIENT_DEFAULT_SYSTEM_DEVICE_H

#include <string>

#include "ZelTypes.h"

// Type 1 asks a ZelAudioPlaybackManager, type 2 a ZelAudioCapturerManager;
// quiet logs a missing manager at DEBUG instead of ERROR. The outputs are
// untouched on failure.
ZelBool SarvoClientGetOSDefaultDevice(ZelUint32 type, void *deviceManager, std::string *name, std::string *id,
                                      ZelBool quiet);

// Tests stand in for the engine's managers here; null restores them.
typedef ZelBool (*SarvoClientOsDefaultDeviceQuery)(ZelUint32 type, void *deviceManager, std::string *name,
                                                   std::string *id, ZelBool quiet);
void SarvoClientSetOsDefaultDeviceQuery(SarvoClientOsDefaultDeviceQuery query);

#endif  // SARVO_CLIENT_DEFAULT_SYSTEM_DEVICE_H
