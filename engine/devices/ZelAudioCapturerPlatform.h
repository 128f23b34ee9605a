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
// The endpoint's voice processing, stage 0 echo cancellation, 1 gain
// control: false when the endpoint cannot be reached or refuses.
ZelBool ZelAudioCapturerCoreAudioGetVoiceStage(ZelAudioCapturer *capturer, ZelUint32 stage, ZelBool *supported,
                                               ZelBool *changeable, ZelBool *on);
ZelBool ZelAudioCapturerCoreAudioSetVoiceStage(ZelAudioCapturer *capturer, ZelUint32 stage, ZelBool on);
ZelBool ZelAudioCapturerCoreAudioSwitchVirtualDevice(ZelAudioCapturer *virtualCapturer, ZelAudioCapturer *target);
// The legacy back end (over the ring-buffer service): the part holds the
// device's mixer; start opens a 300 ms capture ring and its polling thread.
ZelBool ZelAudioCapturerDirectSoundConstruct(ZelAudioCapturer *capturer);
void ZelAudioCapturerDirectSoundDestruct(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerDirectSoundStart(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerDirectSoundStop(ZelAudioCapturer *capturer);
// Without a mixer both fail (a read reports 255).
ZelBool ZelAudioCapturerDirectSoundSetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 percent);
ZelBool ZelAudioCapturerDirectSoundGetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 *percent);
// The capturer's log category, for the back end's lines about it.
ZelInt32 ZelAudioCapturerGetLogCategory_(void);

#endif  // ZEL_AUDIO_CAPTURER_PLATFORM_H
