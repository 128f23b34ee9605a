// What the logic's audio files share: the log macro and the application
// object's audio parts.
#ifndef APP_LOGIC_AUDIO_INTERNAL_H
#define APP_LOGIC_AUDIO_INTERNAL_H

#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "DeviceDetail.h"
#include "ZelLog.h"

#define AUDIO_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace applogicaudio {

// The capturer's microphone, or null (no object or no microphone).
inline ZelAudioCapturer *Microphone(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    return app != nullptr ? ZelAppCapturerGetAudioCapturer(&app->capturer) : nullptr;
}

// The application participant's local participant, or null.
inline ZelLocalParticipant *LocalParticipant(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    return app != nullptr && app->participant != nullptr ? ZelAppParticipantGetLocalParticipant(&app->participant)
                                                         : nullptr;
}

inline bool JoiningOrJoinedState(AppLogic *logic)
{
    const ZelUint32 state = logic->callState.load();
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

}  // namespace applogicaudio

#endif  // APP_LOGIC_AUDIO_INTERNAL_H
