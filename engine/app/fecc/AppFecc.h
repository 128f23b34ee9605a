// AppFecc: far-end camera control, the conference's recording and webcast
// state, in-conference text messages and application commands, and the
// participant details read from the ConfData participant table.
//
// One state per process joins three parties: the host (OUT events 2100 to
// 2104, 2600, 2601, 4000, 4001 and the requests below), the conference
// client (ConfData camera, recorder and participant tables, ConfMsg camera
// commands and texts) and the "ConfInfoUpdate" application-control client,
// which talks to the conference server over the call's "Camera" generic data
// and the conference's "Recording" generic data.
//
// Camera commands go by the last source of the list of controllable
// participants: after the server's FECC endpoint update as RemoteControl
// indications, after a change of the ConfData camera table as ConfMsg.
//
// This endpoint is recognised by exact equality with its URI. A far end
// moves the local camera (OUT 2101) only while "Fecc Endpoint" is on: over
// the application-control channel when the indication is addressed to the
// local URI, over ConfMsg after the conference client's sender check.
// Conference generic data "Recording" is taken only from the router.
//
// Threads: the application-control client's thread, the local participant's
// callback threads and the client logic's threads all use the state; one
// lock guards it. The lock is never held while calling the conference
// client, the local participant or the application-control client, nor
// while an OUT event is delivered.
#ifndef APP_FECC_H
#define APP_FECC_H

#include <stddef.h>

#include "AppLogic.h"
#include "ZelCsConfClient.h"
#include "ZelLocalParticipant.h"
#include "ZelTimer.h"
#include "ZelTypes.h"

#define APP_FECC_MAX_PARTICIPANTS 24u
#define APP_FECC_URI_SIZE 257u
#define APP_FECC_NAME_SIZE 128u
// Published as the local camera's name in the ConfData camera table and as
// the camera identifier of PublishCapabilities.
#define APP_FECC_CAMERA_NAME "SarvoCamera"
#define APP_FECC_CAMERA_ID "camera"

// OUT events.
#define SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED 2100u
#define SARVO_CLIENT_OUT_EVENT_FECC_CAMERA_CONTROL 2101u
#define SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE 2102u
#define SARVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE 2103u
#define SARVO_CLIENT_OUT_EVENT_FECC_PARTICIPANT 2104u
#define SARVO_CLIENT_OUT_EVENT_GROUP_CHAT 2600u
#define SARVO_CLIENT_OUT_EVENT_PRIVATE_CHAT 2601u
#define SARVO_CLIENT_OUT_EVENT_GROUP_CHAT_LONG 4000u
#define SARVO_CLIENT_OUT_EVENT_PRIVATE_CHAT_LONG 4001u
// IN event raised for a guest's display-name override.
#define SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME 3000u
// The portal feature that enables participant details.
#define SARVO_CLIENT_FEATURE_PARTICIPANT_DETAILS 15u

// Host camera command codes (6 is not used).
enum
{
    APP_FECC_PAN_RIGHT = 0,
    APP_FECC_PAN_LEFT = 1,
    APP_FECC_TILT_UP = 2,
    APP_FECC_TILT_DOWN = 3,
    APP_FECC_ZOOM_IN = 4,
    APP_FECC_ZOOM_OUT = 5,
    APP_FECC_VISCA_COMMAND = 7,
    APP_FECC_VISCA_RESPONSE = 8,
};

// The host's camera-control request and the block of OUT 2101 (520 bytes).
typedef struct AppFeccCameraControl
{
    char participantUri[APP_FECC_URI_SIZE];  // 0
    char pad[3];
    ZelUint32 command;       // 260
    char commandId[128];     // 264
    char commandData[128];   // 392
} AppFeccCameraControl;
static_assert(sizeof(AppFeccCameraControl) == 520 && offsetof(AppFeccCameraControl, command) == 260 &&
                  offsetof(AppFeccCameraControl, commandId) == 264 && offsetof(AppFeccCameraControl, commandData) == 392,
              "camera-control block");

// OUT 2102 (268 bytes).
typedef struct AppFeccVideoModeEvent
{
    char participantUri[APP_FECC_URI_SIZE];
    char pad[3];
    ZelUint32 videoMode;  // 260
    ZelUint8 success;     // 264
    char pad2[3];
} AppFeccVideoModeEvent;
static_assert(sizeof(AppFeccVideoModeEvent) == 268 && offsetof(AppFeccVideoModeEvent, success) == 264, "2102");

// The video-mode request (268 bytes).
typedef struct AppFeccVideoModeRequest
{
    ZelUint32 action;                        // 0
    char participantUri[APP_FECC_URI_SIZE];  // 4
    char pad[3];
    ZelUint32 videoMode;                     // 264
} AppFeccVideoModeRequest;
static_assert(sizeof(AppFeccVideoModeRequest) == 268 && offsetof(AppFeccVideoModeRequest, videoMode) == 264,
              "video-mode request");

// OUT 2103 (8 bytes).
#define APP_FECC_INFO_WEBCAST 0u
#define APP_FECC_INFO_RECORDING 1u
typedef struct AppFeccConferenceInfoEvent
{
    ZelUint32 kind;
    ZelUint8 on;  // 4
    char pad[3];
} AppFeccConferenceInfoEvent;
static_assert(sizeof(AppFeccConferenceInfoEvent) == 8, "2103");

// OUT 2104 (264 bytes).
#define APP_FECC_LOST_LEFT_LIST 0u
#define APP_FECC_LOST_VIDEO_CHANGED 1u
typedef struct AppFeccControlledLostEvent
{
    ZelUint32 reason;
    char participantUri[APP_FECC_URI_SIZE];  // 4
    char pad[3];
} AppFeccControlledLostEvent;
static_assert(sizeof(AppFeccControlledLostEvent) == 264, "2104");

// The FECC list request (9272 bytes).
typedef struct AppFeccListRequest
{
    char uris[APP_FECC_MAX_PARTICIPANTS][APP_FECC_URI_SIZE];    // 0
    char names[APP_FECC_MAX_PARTICIPANTS][APP_FECC_NAME_SIZE];  // 6168
    ZelUint8 privacy[APP_FECC_MAX_PARTICIPANTS];                // 9240
    ZelUint32 count;                                            // 9264
    ZelUint32 controlledIndex;                                  // 9268
} AppFeccListRequest;
static_assert(sizeof(AppFeccListRequest) == 9272 && offsetof(AppFeccListRequest, names) == 6168 &&
                  offsetof(AppFeccListRequest, privacy) == 9240 && offsetof(AppFeccListRequest, count) == 9264,
              "FECC list request");

// Received messages: OUT 2600/2601 (1410 bytes) and 4000/4001 (4481 bytes).
#define APP_FECC_COMMAND_MARKER "#SARVO_API% Request "
#define APP_FECC_COMMAND_MARKER_LENGTH 20u
typedef struct AppFeccTextMessageEvent
{
    char senderUri[APP_FECC_URI_SIZE];
    char senderName[APP_FECC_NAME_SIZE];  // 257
    char text[1025];                      // 385
} AppFeccTextMessageEvent;
static_assert(sizeof(AppFeccTextMessageEvent) == 1410, "2600");
typedef struct AppFeccCommandEvent
{
    char senderUri[APP_FECC_URI_SIZE];
    char senderName[APP_FECC_NAME_SIZE];
    char text[4096];  // 385
} AppFeccCommandEvent;
static_assert(sizeof(AppFeccCommandEvent) == 4481, "4000");

// The host's private send: destination URI, then the text (at 257).
#define APP_FECC_PRIVATE_TEXT_OFFSET APP_FECC_URI_SIZE

// The participant details block.
typedef struct AppFeccParticipantDetails
{
    char participantUri[APP_FECC_URI_SIZE];  // 0
    char displayName[APP_FECC_NAME_SIZE];    // 257
    char userIdPart1[129];                   // 385
    char userIdPart2[129];                   // 514
    char pad;
    ZelUint32 kind;          // 644
    ZelUint32 clearance;     // 648
    ZelUint8 videoBlocked;   // 652
    ZelUint8 shareBlocked;   // 653
    ZelUint8 audioBlocked;   // 654
    char pad2;
} AppFeccParticipantDetails;
static_assert(offsetof(AppFeccParticipantDetails, kind) == 644 && offsetof(AppFeccParticipantDetails, audioBlocked) == 654,
              "participant details");

// The display-name override raised as IN 3000 (385 bytes).
typedef struct SarvoClientInEventSetDisplayName
{
    char participantUri[APP_FECC_URI_SIZE];
    char displayName[APP_FECC_NAME_SIZE];
} SarvoClientInEventSetDisplayName;
static_assert(sizeof(SarvoClientInEventSetDisplayName) == 385, "3000");

// What the call gives camera control beyond the logic object. The client
// logic sets them when it builds the call's app participant and clears them
// (null, empty) when the call ends. The local URI is the one this endpoint
// is known by in the conference; without one the local participant's own
// URI is used.
void AppFeccSetAppParticipant(void *appParticipant);
void AppFeccSetLocalUri(const char *uri);

// Life cycle.
void AppFeccConfClientInit(AppLogic *logic, ZelLocalParticipant *lp, void *appRenderer, ZelTimerManager *timers);
void AppFeccSubscribeNotifyFeccEvent(void);
void AppFeccConfClientUninit(void);
// Ends the call's conference client (the next init does it too); the
// application-control client stays.
void AppFeccConfClientUninitCall(void);

// Camera control, video mode and privacy.
ZelBool AppFeccSendCameraControl(AppLogic *logic, const AppFeccCameraControl *block);
ZelBool AppFeccSetParticipantVideoMode(AppLogic *logic, const AppFeccVideoModeRequest *request);
void AppFeccSetParticipantFeccState(AppLogic *logic, const char *participantUri, ZelUint8 privacy);
void AppFeccClearControlledParticipant(void);
// The name the client logic's service list gives it.
static inline void AppFeccReleaseControlledCamera(void)
{
    AppFeccClearControlledParticipant();
}
ZelUint32 AppFeccCountControllableParticipants(void);

// Host requests: 0 done, 1 wrong state, 2 wrong size.
ZelUint32 AppFeccOnGuiGetFeccListRequest(AppLogic *logic, void *block, ZelUint32 size);
ZelUint32 AppFeccOnGuiGetGeneralConferenceInfoRequest(AppLogic *logic, void *block, ZelUint32 size);

// Far ends, as the conference client's listener delivers them (also
// callable directly: sender null is the router).
void AppFeccOnConfClientCameraControl(const char *participantUri, const ZelUint32 *pan, const ZelUint32 *tilt,
                                      const ZelUint32 *zoom);
void AppFeccOnConfClientVisca(const char *participantUri, const ZelUint8 *bytes, ZelUint32 length,
                              ZelBool response);
// Conference generic data of the call (the local participant's callback).
void AppFeccOnConferenceGenericData(const char *sender, const char *name, const char *text);
// The call's "Camera" generic data (a text of length bytes).
void AppFeccOnCameraGenericData(const char *text, ZelUint32 length);

// Messages: 1 sent, 0 refused.
ZelUint32 AppFeccSendBroadcastTextMessage(const char *text);
ZelUint32 AppFeccSendBroadcastCommand(const char *text);
// The request is the destination URI (257 characters) then the text; size
// bounds the text.
ZelUint32 AppFeccSendPrivateTextMessage(const void *request, ZelUint32 size);
ZelUint32 AppFeccSendPrivateCommand(const void *request, ZelUint32 size);
void AppFeccTextMessageReceived(const char *senderUri, const char *text, ZelUint8 broadcast);

// Participant names and details.
ZelBool GetRemoteParticipantNameFromUri(AppLogic *logic, const char *uri, char name[APP_FECC_NAME_SIZE]);
void UpdateParticipantMap(AppLogic *logic);
void AppFeccFillParticipantsDetailsFromUri(const char *uri, AppFeccParticipantDetails *details, ZelUint8 kinds);
// A copy of the ParticipantUri stored for userId into out; false when none.
ZelBool AppFeccGetParticipantUriByUserId(AppLogic *logic, const char *userId, char *out, ZelUint32 size);

// Registers the host's camera, video-mode, chat and command events and the
// FECC list and conference-information requests with the logic's tables.
void AppFeccRegisterCommands(void);

// The log category "AppFecc".
ZelInt32 AppFeccGetLogCategory(void);

#endif  // APP_FECC_H
