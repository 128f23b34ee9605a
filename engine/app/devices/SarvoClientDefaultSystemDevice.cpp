#include "SarvoClientDefaultSystemDevice.h"

#include "DeviceDetail.h"
#include "ZelAudioCapturerManager.h"
#include "ZelAudioPlaybackManager.h"
#include "DeviceSelectionLog.h"

namespace {

SarvoClientOsDefaultDeviceQuery gQuery = nullptr;

void Log(ZelUint32 level, const char *format, ZelUint32 type)
{
    DEVSEL_LOG(level, format, type);
}

}  // namespace

ZelBool SarvoClientGetOSDefaultDevice(ZelUint32 type, void *deviceManager, std::string *name, std::string *id,
                                      ZelBool quiet)
{
    if (gQuery) return gQuery(type, deviceManager, name, id, quiet);
    if (!deviceManager) {
        Log(quiet ? ZEL_LOG_LEVEL_DEBUG : ZEL_LOG_LEVEL_ERROR, "Invalid device manager object for device = %d", type);
        return ZEL_FALSE;
    }
    const char *deviceName = nullptr;
    const char *deviceId = nullptr;
    if (type == SARVO_CLIENT_DEVICE_TYPE_SPEAKER) {
        ZelAudioPlaybackDevice *device =
            ZelAudioPlaybackManagerGetDefaultDevice(static_cast<ZelAudioPlaybackManager *>(deviceManager));
        if (!device) return ZEL_FALSE;
        deviceName = ZelAudioPlaybackDeviceGetName(device);
        deviceId = ZelAudioPlaybackDeviceGetId(device);
    } else if (type == SARVO_CLIENT_DEVICE_TYPE_MICROPHONE) {
        ZelAudioCapturer *device =
            ZelAudioCapturerManagerGetDefaultDevice(static_cast<ZelAudioCapturerManager *>(deviceManager));
        if (!device) return ZEL_FALSE;
        deviceName = ZelAudioCapturerGetName(device);
        deviceId = ZelAudioCapturerGetId(device);
    } else {
        Log(ZEL_LOG_LEVEL_ERROR, "Invalid device type = %d", type);
        return ZEL_FALSE;
    }
    if (name) name->assign(deviceName ? deviceName : "");
    if (id) id->assign(deviceId ? deviceId : "");
    return ZEL_TRUE;
}

void SarvoClientSetOsDefaultDeviceQuery(SarvoClientOsDefaultDeviceQuery query) { gQuery = query; }
