// What the logic's audio files share: the log macro and the application
// object's audio parts.
#ifndef APP_LOGIC_AUDIO_INTERNAL_H
#define APP_LOGIC_AUDIO_INTERNAL_H

#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "AppLogicDevicesInternal.h"
#include "DeviceDetail.h"
#include "ZelLog.h"

#define AUDIO_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace applogicaudio {

// The capturer's microphone, or null (no object or no microphone). Only a
// comparison with null is safe without a DeviceHold: a removal frees the
// device on the manager's thread.
inline ZelAudioCapturer *Microphone(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    return app != nullptr ? ZelAppCapturerGetAudioCapturer(&app->capturer) : nullptr;
}

// The renderer's speaker, or null; the same rule as Microphone.
inline ZelAudioPlaybackDevice *Speaker(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    return app != nullptr ? ZelAppRendererGetAudioPlaybackDevice(&app->renderer) : nullptr;
}

// The call's microphone or speaker, read and kept under its device
// manager's lock for as long as the hold lives. The manager takes a removed
// device from the capturer or renderer (its listener) and frees it under
// that lock, and the object's destruction takes the lock once after
// unpublishing the object: a device read here is neither freed nor
// replaced, and the object not freed, until the hold ends. Taken after the
// object's lock, never before it; nothing run under it may take the
// device-selection manager's lock (taken before a manager's), nor wait for
// the manager's own thread.
template <typename Device, ZelUint32 type, Device *(*read)(AppLogic *)>
class DeviceHold
{
  public:
    explicit DeviceHold(AppLogic *logic) : hold_(AppLogicGetDevices(logic), type), device_(read(logic)) {}
    Device *get() const { return device_; }
    DeviceHold(const DeviceHold &) = delete;
    DeviceHold &operator=(const DeviceHold &) = delete;

  private:
    applogicdevices::DeviceListHold hold_;
    Device *device_;
};
using MicrophoneHold = DeviceHold<ZelAudioCapturer, SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, Microphone>;
using SpeakerHold = DeviceHold<ZelAudioPlaybackDevice, SARVO_CLIENT_DEVICE_TYPE_SPEAKER, Speaker>;

// The application participant's local participant, or null.
inline ZelLocalParticipant *LocalParticipant(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    return AppLogicAppHasParticipant(app) ? ZelAppParticipantGetLocalParticipant(&app->participant) : nullptr;
}

inline bool JoiningOrJoinedState(AppLogic *logic)
{
    const ZelUint32 state = logic->callState.load();
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

}  // namespace applogicaudio

#endif  // APP_LOGIC_AUDIO_INTERNAL_H
