// The host's questions about a call while it runs: the microphone volume,
// the camera's send figures, the remote participants' receive figures, the
// layout rectangle, the current user, the router of the conference and the
// media session's bandwidth and rate-shaper figures.
//
// Every answer runs on the host's calling thread, fills the host's block in
// place and returns the request's result: 0 done, 1 not available (no
// application object, no participant or not joined), 2 a block of the
// wrong size (the block is then left as it was). Nothing here changes the
// call; the engine's figures are snapshots.
#ifndef APP_LOGIC_QUERIES_H
#define APP_LOGIC_QUERIES_H

#include <stddef.h>

#include "AppLogic.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN 100300u
#define SARVO_CLIENT_REQUEST_GET_CURRENT_USER 101500u
#define SARVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO 101501u
#define SARVO_CLIENT_REQUEST_GET_CURRENT_SESSION_SARVO_ROUTER 101505u
#define SARVO_CLIENT_REQUEST_GET_CALL_STATE 101508u
#define SARVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO 101602u
#define SARVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION 101603u
#define SARVO_CLIENT_REQUEST_GET_MEDIA_INFO 101605u
#define SARVO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO 101606u
#define SARVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO 101608u
#define SARVO_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO 101616u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO 302000u
#define SARVO_CLIENT_REQUEST_SNAP_RESIZE 100800u
#define SARVO_CLIENT_REQUEST_SET_LAYOUT_RECT 101900u
#define SARVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT 300101u

// Block sizes.
#define APP_QUERY_VOLUME_SIZE 4u
#define APP_QUERY_CURRENT_USER_SIZE 870u
#define APP_QUERY_ROUTER_SIZE 128u
#define APP_QUERY_DISPLAY_INFO_SIZE 388u
#define APP_QUERY_DISPLAY_TEXT_SIZE 382u
#define APP_QUERY_BANDWIDTH_SIZE 64u
#define APP_QUERY_ENCODE_RESOLUTION_SIZE 16u
#define APP_QUERY_MEDIA_INFO_SIZE 16u
#define APP_QUERY_RATE_SHAPER_SIZE 64u
#define APP_QUERY_LAYOUT_RECT_SIZE 16u

// SARVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO: up to 24 remote participants,
// each array indexed by the participant's place in the roster.
#define APP_PARTICIPANT_INFO_MAX 24u
#define APP_PARTICIPANT_INFO_SIZE 9052u
#define APP_PARTICIPANT_INFO_NAME_SIZE 64u
#define APP_PARTICIPANT_INFO_URI_SIZE 257u
#define APP_PARTICIPANT_INFO_NAMES 0u
#define APP_PARTICIPANT_INFO_URIS 1536u
#define APP_PARTICIPANT_INFO_VIDEO_RECEIVED_FPS 8088u
#define APP_PARTICIPANT_INFO_VIDEO_DECODED_FPS 8184u
#define APP_PARTICIPANT_INFO_VIDEO_DISPLAYED_FPS 8280u
#define APP_PARTICIPANT_INFO_VIDEO_ZERO 8472u
#define APP_PARTICIPANT_INFO_AUDIO_ZERO 8568u
#define APP_PARTICIPANT_INFO_VIDEO_WIDTH 8664u
#define APP_PARTICIPANT_INFO_VIDEO_HEIGHT 8760u
#define APP_PARTICIPANT_INFO_VIDEO_BYTES 8856u
#define APP_PARTICIPANT_INFO_AUDIO_BYTES 8952u
#define APP_PARTICIPANT_INFO_COUNT 9048u
typedef struct SarvoClientRequestParticipantInfo
{
    char names[APP_PARTICIPANT_INFO_MAX][APP_PARTICIPANT_INFO_NAME_SIZE];
    char uris[APP_PARTICIPANT_INFO_MAX][APP_PARTICIPANT_INFO_URI_SIZE];
    ZelUint32 unused[4][APP_PARTICIPANT_INFO_MAX];
    ZelUint32 videoReceivedFps[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 videoDecodedFps[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 videoDisplayedFps[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 unused2[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 videoZero[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 audioZero[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 videoWidth[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 videoHeight[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 videoBytes[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 audioBytes[APP_PARTICIPANT_INFO_MAX];
    ZelUint32 count;  // participants described
} SarvoClientRequestParticipantInfo;
static_assert(sizeof(SarvoClientRequestParticipantInfo) == APP_PARTICIPANT_INFO_SIZE, "host record layout");
static_assert(offsetof(SarvoClientRequestParticipantInfo, uris) == APP_PARTICIPANT_INFO_URIS &&
                  offsetof(SarvoClientRequestParticipantInfo, videoReceivedFps) == APP_PARTICIPANT_INFO_VIDEO_RECEIVED_FPS &&
                  offsetof(SarvoClientRequestParticipantInfo, videoDecodedFps) == APP_PARTICIPANT_INFO_VIDEO_DECODED_FPS &&
                  offsetof(SarvoClientRequestParticipantInfo, videoDisplayedFps) ==
                      APP_PARTICIPANT_INFO_VIDEO_DISPLAYED_FPS &&
                  offsetof(SarvoClientRequestParticipantInfo, videoZero) == APP_PARTICIPANT_INFO_VIDEO_ZERO &&
                  offsetof(SarvoClientRequestParticipantInfo, audioZero) == APP_PARTICIPANT_INFO_AUDIO_ZERO &&
                  offsetof(SarvoClientRequestParticipantInfo, videoWidth) == APP_PARTICIPANT_INFO_VIDEO_WIDTH &&
                  offsetof(SarvoClientRequestParticipantInfo, videoHeight) == APP_PARTICIPANT_INFO_VIDEO_HEIGHT &&
                  offsetof(SarvoClientRequestParticipantInfo, videoBytes) == APP_PARTICIPANT_INFO_VIDEO_BYTES &&
                  offsetof(SarvoClientRequestParticipantInfo, audioBytes) == APP_PARTICIPANT_INFO_AUDIO_BYTES &&
                  offsetof(SarvoClientRequestParticipantInfo, count) == APP_PARTICIPANT_INFO_COUNT,
              "host record layout");

// The SARVO_CLIENT_REQUEST_GET_MEDIA_INFO result bits.
#define APP_MEDIA_INFO_NO_CAMERA_SEND 8u
#define APP_MEDIA_INFO_NO_CAMERA_SOURCE 16u

ZelUint32 OnGuiGetVolumeAudioIn(AppLogic *logic, void *block, ZelUint32 size);
// The media-info answer: the camera encoder's intra frames, the FIR and NACK
// counts its receivers sent, and the media round trip in milliseconds.
typedef struct SarvoClientRequestMediaInfo
{
    ZelUint32 intraFrames;
    ZelUint32 firCount;
    ZelUint32 nackCount;
    ZelUint32 roundTripMs;
} SarvoClientRequestMediaInfo;
static_assert(sizeof(SarvoClientRequestMediaInfo) == APP_QUERY_MEDIA_INFO_SIZE, "host record layout");
ZelUint32 OnGuiGetMediaInfo(AppLogic *logic, void *block, ZelUint32 size);
ZelUint32 OnGuiGetParticipantInfo(AppLogic *logic, void *block, ZelUint32 size);
// The speaker's and the microphone's energy (i32 each, 8 bytes): -100 both
// without an application object, 0 for a muted or idle side. A block
// shorter than 8 bytes is left as it was; the result is always 0.
#define APP_QUERY_AUDIO_ENERGY_SIZE 8u
typedef struct SarvoClientRequestAudioEnergyInfo
{
    ZelInt32 speakerEnergy;
    ZelInt32 microphoneEnergy;
} SarvoClientRequestAudioEnergyInfo;
static_assert(sizeof(SarvoClientRequestAudioEnergyInfo) == APP_QUERY_AUDIO_ENERGY_SIZE, "host record layout");
ZelUint32 OnGuiGetAudioEnergyInfo(AppLogic *logic, void *block, ZelUint32 size);
// The public request (exactly 16 bytes) and the private one (at least 16;
// a shorter block is not read).
ZelUint32 OnGuiSetLayoutRect(AppLogic *logic, const void *block, ZelUint32 size);
void OnGuiSetLayoutRectPrivate(AppLogic *logic, const void *block, ZelUint32 size);
// Snap resizing: the renderer has nothing to move on this platform; the
// public request answers 1 without an application object, else 0.
ZelUint32 OnGuiSnapResize(AppLogic *logic, const void *block, ZelUint32 size);
ZelUint32 OnGuiGetCurrentUser(AppLogic *logic, void *block, ZelUint32 size);
// The display kind (0 conference, 1 outgoing, 2 incoming, 3 none) in every
// state; the text (conference, callee or inviter) only in a joined call.
ZelUint32 OnGuiGetCurrentSessionDisplayInfo(AppLogic *logic, void *block, ZelUint32 size);
ZelUint32 OnGuiGetCurrentSessionRouter(AppLogic *logic, void *block, ZelUint32 size);
ZelUint32 OnGuiGetBandwidthInfo(AppLogic *logic, void *block, ZelUint32 size);
ZelUint32 OnGuiGetVideoEncodeResolution(AppLogic *logic, void *block, ZelUint32 size);
ZelUint32 OnGuiGetRateShaperInfo(AppLogic *logic, void *block, ZelUint32 size);

// Registers the answers with the command tables; called by the logic's start.
void AppLogicQueriesRegister(void);

#endif  // APP_LOGIC_QUERIES_H
