// The microphone's master volume, read and changed through the device.
#include "ZelAppCapturer.h"
#include "ZelAppFramework.h"
#include "ZelAudioCapturer.h"
#include "ZelLog.h"

// Takes only the level and the message; the log category is filled in here so that the capturer's
// messages stay under the framework's one.
#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

// Reads into a local first, so *volume is written only once the outcome is known: the percentage
// on success, 0 when the read fails. A null microphone leaves *volume untouched. volume may be
// null, which turns the call into a test of whether the device can be read.
ZelBool ZelAppGetMicrophoneMasterVolume(ZelAudioCapturer *microphone, ZelUint32 *volume)
{
    if (microphone == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid audio capturer - cann't set master volume");
        return ZEL_FALSE;
    }
    ZelUint32 percent = 0;
    if (!ZelAudioCapturerGetMasterVolume(microphone, &percent))
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Attempt to read master volume failed for audio device(%s)",
                     ZelAudioCapturerGetName(microphone));
        if (volume != nullptr)
            *volume = 0;
        return ZEL_FALSE;
    }
    if (volume != nullptr)
        *volume = percent;
    return ZEL_TRUE;
}

// Asks the device twice, supported and then changeable, before writing; a query that itself fails
// counts as a no. volume goes to the device as given.
ZelBool ZelAppSetMicrophoneMasterVolume(ZelAudioCapturer *microphone, ZelUint32 volume)
{
    if (microphone == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid audio capturer - cann't set master volume");
        return ZEL_FALSE;
    }
    const char *name = ZelAudioCapturerGetName(microphone);
    ZelBool supported = ZEL_FALSE, changeable = ZEL_FALSE;
    if (!ZelAudioCapturerIsMasterVolumeSupported(microphone, &supported) || !supported)
        CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Master volume change is not supported");
    else if (!ZelAudioCapturerIsMasterVolumeChangeable(microphone, &changeable) || !changeable)
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Master volume is not changable for audio device(%s)", name);
    else if (ZelAudioCapturerSetMasterVolume(microphone, volume))
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Master volume changed for audio device(%s) to %d", name,
                     (ZelInt32)volume);
        return ZEL_TRUE;
    }
    else
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Attempt to change master volume failed for audio device(%s)", name);

    // Reached only when the volume was not changed. This read serves the log alone: it warns when
    // the device stands at 0, and its outcome does not alter the false result.
    ZelUint32 current = 0;
    if (!ZelAudioCapturerGetMasterVolume(microphone, &current))
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Reading Master volume is failed for audio device(%s)", name);
    else if (current == 0)
        CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Current master volume for audio device(%s) is 0", name);
    return ZEL_FALSE;
}
