// The endpoint of a call: the application participant in its three
// connection variants over the conference transports, its release, the
// stop of every medium, the camera encoder's tuning, the router's media
// proxy, DTMF, the renderer callbacks that report sources, participants and
// video-window input to the host, and the framework callback events.
//
// Threads: construction and release run on the join, clean-up and event
// threads, one at a time as the call states order them. The renderer
// callbacks run on the renderer's threads and call the host directly; the
// framework callback events run on the logic event thread.
#ifndef APP_LOGIC_ENDPOINT_H
#define APP_LOGIC_ENDPOINT_H

#include "AppLogic.h"
#include "AppLogicAppObject.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED 1210u
#define SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED 1211u
#define SARVO_CLIENT_OUT_EVENT_KEY_DOWN 2000u
#define SARVO_CLIENT_OUT_EVENT_KEY_UP 2001u
#define SARVO_CLIENT_OUT_EVENT_MOUSE_DOWN 2002u
#define SARVO_CLIENT_OUT_EVENT_MOUSE_UP 2003u
#define SARVO_CLIENT_OUT_EVENT_MOUSE_MOVE 2004u
#define SARVO_CLIENT_OUT_EVENT_VIDEO_WINDOW_INPUT 2006u
#define SARVO_CLIENT_OUT_EVENT_VIDEO_MODE_CHANGED 2007u
#define SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN 1503u
#define APP_INTERNALEVENT_VIDEO_ENCODER_CREATED 29u
#define APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE 37u

// Framework callback events (source "callback").
#define APP_CALLBACKEVENT_REMOTEDISCONNECT 0u

// Participant-construction errors as conference end reasons.
ZelUint32 SetEndReasonFromParticipantError(AppLogic *logic, ZelInt32 error);

// The three variants; false with no transport registered, no factory and
// no participant left (the construction error is the end reason).
ZelBool CreateLocalParticipant(AppLogic *logic, const char *displayName, const char *localHost, ZelUint16 lowestPort,
                               ZelUint16 highestPort);
ZelBool CreateSecureLocalParticipant(const char *displayName, AppLogic *logic, const char *localHost,
                                     ZelUint16 lowestPort, ZelUint16 highestPort);
ZelBool CreateLocalParticipantProxied(const char *displayName, const char *sarvoProxyPort, const char *webProxyAddress,
                                      AppLogic *logic, const char *localHost, ZelUint16 lowestPort,
                                      ZelUint16 highestPort, const char *sarvoProxyAddress, const char *webProxyPort,
                                      const char *webProxyUser, const char *webProxyPassword);
// The seven precedence settings; true when any is non-zero.
ZelBool LogicGetIpPrecedences(AppLogic *logic, ZelAppIpPrecedence *precedence);
// The builder the three variants share: over the media proxy when
// sarvoProxyAddress is given (a web proxy below it when webProxyAddress is),
// TLS signalling and SRTP media when secure.
ZelBool AppLogicCreateParticipant(AppLogic *logic, const char *displayName, const char *localHost,
                                  ZelUint16 lowestPort, ZelUint16 highestPort, const char *sarvoProxyAddress,
                                  const char *sarvoProxyPort, const char *webProxyAddress, const char *webProxyPort,
                                  const char *webProxyUser, const char *webProxyPassword, ZelBool secure);
// Releases app's participant, both transports and the SRTP factory (app may
// already be detached from the logic).
void AppLogicReleaseParticipantOf(AppLogic *logic, ZelApp *app);
// Test hook: the participant's construction (null: ZelAppParticipantConstructEx).
typedef ZelInt32 (*AppParticipantConstructor)(ZelAppParticipant **handle, const char *name, const ZelUri *localUri,
                                              const ZelVector_ZelTransportAddress *signaling,
                                              const ZelVector_ZelTransportAddress *media, ZelBool useIce,
                                              const char *stun, ZelInt32 reducedAudioRate, ZelUint8 precedenceOn,
                                              const ZelAppIpPrecedence *precedence, ZelSecurityFactory *secureMedia,
                                              void *userData);
void AppLogicSetParticipantConstructorForTest(AppParticipantConstructor constructor);
// Media, then signalling.
void DestroyCsTransports(AppLogic *logic);
void LogicReleaseLocalParticipant(AppLogic *logic);
void LogicReleaseSecureLocalParticipant(AppLogic *logic);
void LogicReleaseSecureProxiedLocalParticipant(AppLogic *logic);
// Detaches and releases the participant and resets the per-call members.
void DestroyZelAppParticipant(AppLogic *logic);

// Starts the call's media on the built object (devices, capture, renderer).
void StartMedia(AppLogic *logic);
// Stops every capture, share, preview and playback.
void StopMedia(AppLogic *logic);
// Queues internal event 29 (the camera encoder is ready for the CPU
// alarms); true when queued.
ZelBool AppLogicSendEventVideoEncoderCreated(AppLogic *logic);
// The capturer's encoder-created callback.
void EncoderCallback(void *encoder, ZelBool isWindowShare, AppLogic *logic);
// The media proxy for the join's router: host (128) and port (8); both
// empty when there is none.
void GetCurrentSarvoRouterProxyAddress(AppLogic *logic, char *host, char *port);
void LogicPlayDtmfTone(AppLogic *logic, ZelUint8 digit, ZelUint32 durationMs);

// Renderer callbacks.
void ParticipantRemoteSourceAddEvent(ZelInt32 kind, ZelRemoteSource *source, AppLogic *logic);
void ParticipantRemoteSourceRemovedEvent(ZelInt32 kind, ZelRemoteSource *source, AppLogic *logic);
void LogicOnParticipantsChanged(ZelAppRenderer *renderer, AppLogic *logic);
void LogicReportParticipantCount(ZelAppRenderer *renderer, AppLogic *logic);

// The renderer's video-window input record and tile record.
typedef struct AppVideoWindowInput
{
    ZelUint32 action;
    ZelUint32 button;
    ZelUint32 clicks;  // 1 press, 2 double click, 0 release or move
    ZelInt32 x;
    ZelInt32 y;
    ZelUint8 shift;
    ZelUint8 control;
    ZelUint8 alt;
    ZelUint8 spare;
    ZelUint32 words[3];  // keys: the virtual key code, then the key data
} AppVideoWindowInput;
typedef struct AppVideoWindowTile
{
    ZelUint8 flag;
    ZelUint32 kind;  // 2: a remote source's tile
    ZelRemoteSource *source;
} AppVideoWindowTile;
void LogicOnVideoWindowInput(ZelAppRenderer *renderer, ZelUint32 kind, const AppVideoWindowInput *input,
                             const AppVideoWindowTile *tile, AppLogic *logic);
// The 32-byte mouse record of OUT 2002 to 2004.
void LogicCopyVideoWindowMouseRecord(const AppVideoWindowInput *input, ZelUint8 *out);

// The logic event thread's handler of callback events.
void OnCallbackEvent(ZelUint32 id, AppLogic *logic, const void *block, ZelUint32 size);

#endif  // APP_LOGIC_ENDPOINT_H
