// The capture back end's entry points, called directly by the generic audio
// capturer (there is no operation table). The implementation over the
// platform's audio endpoint service lives in win32/.
#ifndef ZEL_AUDIO_CAPTURER_PLATFORM_H
#define ZEL_AUDIO_CAPTURER_PLATFORM_H

#include "ZelAudioCapturer.h"
#include "ZelTypes.h"

ZelBool ZelAudioCapturerCoreAudioInitialize(void);
void ZelAudioCapturerCoreAudioUninitialize(void);
// Holds the endpoint of the capturer's physical id; false when there is none.
ZelBool ZelAudioCapturerCoreAudioConstruct(ZelAudioCapturer *capturer);
void ZelAudioCapturerCoreAudioDestruct(ZelAudioCapturer *capturer);
// Opens the endpoint and starts the capture thread; called with the
// capturer's lock held and its started flag set.
ZelBool ZelAudioCapturerCoreAudioStart(ZelAudioCapturer *capturer);
// Ends and joins the capture thread; called after the started flag was
// cleared, without the lock.
ZelBool ZelAudioCapturerCoreAudioStop(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerCoreAudioSetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 percent);
ZelBool ZelAudioCapturerCoreAudioGetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 *percent);
ZelBool ZelAudioCapturerCoreAudioSwitchVirtualDevice(ZelAudioCapturer *virtualCapturer, ZelAudioCapturer *target);
// The capturer's log category, for the back end's lines about it.
ZelInt32 ZelAudioCapturerGetLogCategory_(void);

#endif  // ZEL_AUDIO_CAPTURER_PLATFORM_H
