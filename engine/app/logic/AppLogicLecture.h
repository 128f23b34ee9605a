// The conference side's control of this endpoint's media and views: the
// manager's MediaControl requests (mute, unmute, silence) and lecture mode
// (LectureMode requests: the lecture's stage, its presenter, the listeners'
// microphones and the raised hands), with the OUT events that tell the
// host: 2200 (a media command), 2800 (the lecture stage), 2802 (the
// presenter) and 2803 (a raised hand cleared).
//
// The YCAP requests are handled on the logic event thread; view changes and
// lecture mutes travel as internal events 27 and 28, so they too run there.
#ifndef APP_LOGIC_LECTURE_H
#define APP_LOGIC_LECTURE_H

#include <atomic>

#include "AppLogic.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_OUT_EVENT_MEDIA_CONTROL 2200u
#define SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE 2800u
#define SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED 2802u
#define SARVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED 2803u

// The most tiles the portal lets a view show.
#define APP_LECTURE_MAX_TILES 16u

// A media command (also the 12-byte block of OUT 2200).
#define APP_MEDIA_MUTE 0u
#define APP_MEDIA_UNMUTE 1u
#define APP_MEDIA_SILENCE 2u
#define APP_MEDIA_VIDEO 0u
#define APP_MEDIA_APPLICATION 1u
#define APP_MEDIA_AUDIO 2u
#define APP_MEDIA_SPEAKER 3u
#define APP_MEDIA_OTHER 4u
#define APP_MEDIA_SOURCE_LOCAL 0u
#define APP_MEDIA_SOURCE_REMOTE 1u
#define APP_MEDIA_SOURCE_NONE 2u
typedef struct AppMediaCommand
{
    ZelUint32 operation;
    ZelUint32 media;
    ZelUint32 source;  // carried to the host only
} AppMediaCommand;
static_assert(sizeof(AppMediaCommand) == 12, "OUT 2200 block");

// Lecture mode as the logic keeps it.
typedef struct AppLogicLecture
{
    std::atomic<ZelUint8> listener;  // this endpoint listens in a lecture
    std::atomic<ZelUint8> started;   // a lecture is on
    ZelUint8 presenterFlag;          // this endpoint presents
    ZelUint8 stage;
    ZelUint8 savedStage;
    ZelUint8 savedViewStage;
    // The tiled view to return to.
    ZelUint8 restoreListener;
    ZelUint32 restoreViews;
    ZelUint32 restorePreferred;
    ZelUint32 viewMode;  // 3: normal
    ZelUint32 requestedViewMode;
    ZelUint32 tileCount;
    ZelUint32 maxParticipants;  // the most participants shown
    char presenterUri[257];
} AppLogicLecture;

AppLogicLecture *AppLogicGetLecture(AppLogic *logic);

// MediaControl.
struct AppYcapTransaction;
void YcapMediaControlRequest(AppYcapTransaction *transaction, AppLogic *logic);
void ProcessMediaCommand(AppLogic *logic, const AppMediaCommand *command);
// Internal event 28: status 0 mutes the microphone, any other unmutes it.
void LogicSetLectureModeMute(AppLogic *logic, ZelUint32 status);

// LectureMode.
void YcapLectureModeRequest(AppLogic *logic, AppYcapTransaction *transaction);
// 2 without a Lecture flag, 1 for false (leave), 0 for true.
ZelUint32 YcapProcessLectureModeStage(AppLogic *logic, AppYcapTransaction *transaction);
// The presenter the request names (stored and sent as OUT 2802), or null.
const char *YcapProcessLectureModePresenter(AppLogic *logic, AppYcapTransaction *transaction);
void YcapProcessLectureModeStageAndPresenter(AppLogic *logic, AppYcapTransaction *transaction);
// A HandDismissedNotification in the request clears the host's raised hand
// (OUT LECTURE_HAND_CLEARED).
void YcapProcessLectureModeRaiseHandNotification(AppLogic *logic, AppYcapTransaction *transaction);
// Queue internal events 27 (view code) and 28 (mute flag) while the engine
// is started; a refusal is neither logged nor reported. True when queued.
ZelBool AppLogicSendEventLectureModeChangeView(AppLogic *logic, ZelUint32 view);
ZelBool AppLogicSendEventLectureModeMuteStatus(AppLogic *logic, ZelUint32 status);
void NotifyLectureModeStage(ZelUint32 stage, AppLogic *logic);
// A participant (its identifier) left during a lecture: when it presented,
// the listeners' view goes to no one and the presenter is forgotten. On the
// logic event thread, as every lecture change.
void ParticipantDroppedInLectureModeWithPresenter(const char *participant, AppLogic *logic);
void SetLectureModeRestoreInfo(ZelUint8 active, AppLogic *logic, ZelUint32 maximum, ZelUint8 listener,
                               ZelUint32 preferred, ZelUint8 resetStage);
void AppSetMaxParticipants(ZelUint32 count, AppLogic *logic);
// Internal event 27: 0 presenter only, 1 one tile, 2 and 3 back to the
// tiled view (stage 1 or the lecture's end).
void LogicSetLectureModeViews(AppLogic *logic, ZelUint32 mode);
void SetLectureModeViews(ZelUint32 views, AppLogic *logic, ZelUint32 preferred, ZelUint8 listener);

// IN event LECTURE_CLEAR_RAISE_HAND: the portal's raise-hand request (the
// block's first byte 1) or clear-hand request (any other value) for the
// current user.
#define SARVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND 3200u
void AppLogicClearRaisedHand(AppLogic *logic, const void *request, ZelUint32 size);

// Registers the YCAP and internal handlers and IN event 3200's operation;
// forgets the lecture.
void AppLogicLectureRegister(void);
void AppLogicLectureStop(AppLogic *logic);

#endif  // APP_LOGIC_LECTURE_H
