// Host commands answered from the configuration store, the sign-in's state
// and the device-selection manager: the preview-mode, participants-limit and
// device-recommendation requests, the language, signed-in, remote-control
// and plug-in private requests, and the manager-connection restarts of the
// private IN events; low memory ends the call; the dial tones, the private snap resize and the media
// server's address go to the call's endpoint and the queries, the frame
// rates to the call's capturer; the current
// user, the point-to-point flag and the lecture state are read under the
// event thread's hold; the authentication certificate is kept.
#ifndef APP_LOGIC_COMMAND_ANSWERS_H
#define APP_LOGIC_COMMAND_ANSWERS_H

#define SARVO_CLIENT_REQUEST_GET_PREVIEW_MODE 100900u
#define SARVO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT 101502u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_LANGUAGE 301400u
#define SARVO_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE 301401u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO 301900u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_RC_ENABLED 302200u
#define SARVO_CLIENT_REQUEST_CHECK_RECOMMENDED 101301u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS 302204u
#define SARVO_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE 300102u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP 301100u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE 300203u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE 300205u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER 300300u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG 301200u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS 302450u
#define SARVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE 302526u
#define SARVO_CLIENT_IN_EVENT_PLAY_DIAL_TONE 1300u
#define SARVO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE 1301u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY 201300u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EPMP_USER 201112u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EPMP 201113u

// The participants-limit request's block: bandwidth limit, CPU limit and
// the most participants shown (as OUT event 1800 carries them).
#define SARVO_CLIENT_PARTICIPANTS_LIMIT_SIZE 12u

#include "ZelTypes.h"

// The device-recommendation request's block (12 bytes): device type (1
// speaker, 2 microphone, 3 camera), index in the device-selection manager's
// list, the answer (1 recommended).
typedef struct SarvoClientRequestCheckRecommended
{
    ZelUint32 type;
    ZelUint32 index;
    ZelUint8 recommended;
    ZelUint8 padding[3];
} SarvoClientRequestCheckRecommended;

// The plug-in list request's block: the host's text buffer and its size
// (pointer-sized: 16 bytes on 64-bit builds).
typedef struct SarvoClientPrivateRequestPlugins
{
    char *buffer;
    ZelUint32 size;
} SarvoClientPrivateRequestPlugins;

// The certificate request's block: the text, then at this offset a 32-bit
// number.
#define SARVO_CLIENT_CERTIFICATE_NUMBER_OFFSET 512u

#include "AppLogic.h"

// The kept authentication certificate, "text;number" (empty until the host
// sets one), cut to size.
void AppLogicGetAuthenticationCertificate(AppLogic *logic, char *out, ZelUint32 size);

// Registers the operations above with the command tables (at each start).
void AppLogicCommandAnswersRegister(void);

#endif  // APP_LOGIC_COMMAND_ANSWERS_H
