// The manager's MediaControl and LectureMode requests.
#include "AppLogicLecture.h"

#include <stdio.h>
#include <string.h>

#include "AppConfiguration.h"
#include "AppLogicAudio.h"
#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "AppLogicInCall.h"
#include "SarvoClientSoapInterface.h"
#include "AppYcapTransaction.h"
#include "SarvoClient.h"
#include "SarvoClientInternal.h"
#include "ZelLog.h"

// Every message of this unit goes to the logic's own log category, so callers give only the level
// and a printf format.
#define LECTURE_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// One record serves the whole process, so the logic argument of the functions below does not
// select a lecture. Only listener and started are atomic; the other fields are plain and have to
// stay on the logic event thread. Until AppLogicLectureRegister runs, static zero initialisation
// leaves the tile limits at 0 rather than 16.
AppLogicLecture s_lecture;

bool ApiStarted() { return SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED; }

// The event's payload is the pointer itself, not the transaction's contents, so the size must
// match a pointer exactly. memcpy avoids assuming that the block is aligned for a pointer. On null
// the handlers return without answering.
AppYcapTransaction *TransactionOf(const void *data, ZelUint32 size)
{
    AppYcapTransaction *transaction = nullptr;
    if (data == nullptr || size != sizeof(transaction)) return nullptr;
    memcpy(&transaction, data, sizeof(transaction));
    return transaction;
}

// Takes the first four bytes and ignores anything after them. Callers must test ok and not the
// value, because 0 is also a real view code and a real mute status.
ZelUint32 WordOf(const void *data, ZelUint32 size, bool *ok)
{
    ZelUint32 value = 0;
    *ok = data != nullptr && size >= sizeof(value);
    if (*ok) memcpy(&value, data, sizeof(value));
    return value;
}

// Refuses before touching the event queue when the engine is not started, so the caller gets
// ZEL_FALSE and the change is dropped, not kept for later.
ZelBool PostWord(AppLogic *logic, ZelUint32 id, ZelUint32 value)
{
    if (!ApiStarted()) return ZEL_FALSE;
    return AppLogicOnEvent(EVENT_SOURCE_INTERNAL, id, &value, sizeof(value), logic);
}

// Translates the protocol's media type into the host's numbering. A type without a case becomes
// APP_MEDIA_OTHER, which ProcessMediaCommand only logs, while the host still receives it in OUT
// 2200.
ZelUint32 MediaOf(AppYcapMediaType type)
{
    switch (type) {
    case APPYCAP_MEDIA_TYPE_VIDEO:
        return APP_MEDIA_VIDEO;
    case APPYCAP_MEDIA_TYPE_APPLICATION:
        return APP_MEDIA_APPLICATION;
    case APPYCAP_MEDIA_TYPE_AUDIO:
        return APP_MEDIA_AUDIO;
    case APPYCAP_MEDIA_TYPE_SPEAKER:
        return APP_MEDIA_SPEAKER;
    default:
        return APP_MEDIA_OTHER;
    }
}

ZelUint32 SourceOf(AppYcapMediaSource source)
{
    switch (source) {
    case APPYCAP_MEDIA_SOURCE_LOCAL:
        return APP_MEDIA_SOURCE_LOCAL;
    case APPYCAP_MEDIA_SOURCE_REMOTE:
        return APP_MEDIA_SOURCE_REMOTE;
    default:
        return APP_MEDIA_SOURCE_NONE;
    }
}

// Callers here send 3 when a lecture starts, 1 for view code 2 and 10 for view code 3. The lecture
// mute sends its own 0 or 2 under the same event.
void SendStage(AppLogic *logic, ZelUint32 stage)
{
    LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Sending SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE with  stage = %d", stage);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof(stage));
}

void SendPresenter(AppLogic *logic, const char *presenter)
{
    // The host always gets the full 257 bytes: zero-filled, with the text cut to 256 characters
    // and terminated. An empty presenter therefore arrives as a block of zeros, not as an event
    // without data.
    char block[257] = {};
    snprintf(block, sizeof(block), "%s", presenter);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, block, sizeof(block));
}

// The conference's application object exists from the join on.
bool InConference(AppLogic *logic) { return logic->framework.load() != nullptr; }

void OnMediaControl(AppLogic *logic, const void *data, ZelUint32 size)
{
    AppYcapTransaction *transaction = TransactionOf(data, size);
    if (transaction != nullptr) YcapMediaControlRequest(transaction, logic);
}

void OnLectureMode(AppLogic *logic, const void *data, ZelUint32 size)
{
    AppYcapTransaction *transaction = TransactionOf(data, size);
    if (transaction != nullptr) YcapLectureModeRequest(logic, transaction);
}

void OnChangeView(AppLogic *logic, const void *data, ZelUint32 size)
{
    bool ok = false;
    const ZelUint32 mode = WordOf(data, size, &ok);
    if (ok) LogicSetLectureModeViews(logic, mode);
}

void OnMuteStatus(AppLogic *logic, const void *data, ZelUint32 size)
{
    bool ok = false;
    const ZelUint32 status = WordOf(data, size, &ok);
    if (ok) LogicSetLectureModeMute(logic, status);
}

// Returns the record to the normal tiled view: view mode 3, 16 tiles and no listener or presenter.
// The restore values are set too, so a view change that comes before any lecture was saved
// restores 16 tiles and not 0.
void Forget(AppLogicLecture *l)
{
    l->listener.store(0);
    l->started.store(0);
    l->presenterFlag = 0;
    l->stage = 0;
    l->savedStage = 0;
    l->savedViewStage = 0;
    l->restoreListener = 0;
    l->restoreViews = APP_LECTURE_MAX_TILES;
    l->restorePreferred = 1;
    l->viewMode = 3;
    l->requestedViewMode = 3;
    l->tileCount = APP_LECTURE_MAX_TILES;
    l->maxParticipants = APP_LECTURE_MAX_TILES;
    memset(l->presenterUri, 0, sizeof(l->presenterUri));
}

}  // namespace

AppLogicLecture *AppLogicGetLecture(AppLogic *) { return &s_lecture; }

// Applies one command to the local devices; the source field is not looked at. Speaker commands
// are only logged, and application or other media end in the error branch. Nothing is returned, so
// callers report the command to the host whether or not it had an effect.
void ProcessMediaCommand(AppLogic *logic, const AppMediaCommand *command)
{
    switch (command->operation) {
    case APP_MEDIA_MUTE:
        if (command->media == APP_MEDIA_VIDEO)
            SetVideoMuteByServer(1, logic);
        else if (command->media == APP_MEDIA_AUDIO)
            SetMicrophoneMuteByServer(ZEL_TRUE, logic);
        else if (command->media == APP_MEDIA_SPEAKER)
            LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Received server MUTE for speaker");
        else
            LECTURE_LOG(ZEL_LOG_LEVEL_ERROR, "Unrecognized media type:%d for MUTE", command->media);
        break;
    case APP_MEDIA_UNMUTE:
        if (command->media == APP_MEDIA_VIDEO)
            SetVideoMuteByServer(0, logic);
        else if (command->media == APP_MEDIA_AUDIO)
            SetMicrophoneMuteByServer(ZEL_FALSE, logic);
        else if (command->media == APP_MEDIA_SPEAKER)
            LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Received server UNMUTE for speaker");
        else
            LECTURE_LOG(ZEL_LOG_LEVEL_ERROR, "Unrecognized media type:%d for UNMUTE", command->media);
        break;
    case APP_MEDIA_SILENCE:
        if (command->media == APP_MEDIA_VIDEO) {
            LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "User controllable video mute requested by server");
            // Silencing video goes through the user's privacy setting and not through the server
            // mute used above, which keeps the two kinds of mute apart.
            SetVideoPrivacy(1, logic);
        } else if (command->media == APP_MEDIA_AUDIO) {
            LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Audio silence requested by server");
            logic->muteAudioIn.store(1);
        } else if (command->media == APP_MEDIA_SPEAKER) {
            LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Received server SILENCE for speaker");
        } else {
            LECTURE_LOG(ZEL_LOG_LEVEL_ERROR, "Unrecognized media type:%d for SILENCE", command->media);
        }
        break;
    default:
        LECTURE_LOG(ZEL_LOG_LEVEL_ERROR, "Unrecognized media command from server");
        break;
    }
}

// One operation applies to all channels of the request. Each channel is first applied locally and
// then sent to the host. For example, a mute naming remote audio gives the block {0, 2, 1}: mute,
// audio, remote.
void YcapMediaControlRequest(AppYcapTransaction *transaction, AppLogic *logic)
{
    ZelUint32 operation = 0;
    switch (AppYcapMediaControlTransactionGetCommand(transaction)) {
    case APPYCAP_MEDIA_CONTROL_MUTE:
        operation = APP_MEDIA_MUTE;
        break;
    case APPYCAP_MEDIA_CONTROL_UNMUTE:
        operation = APP_MEDIA_UNMUTE;
        break;
    case APPYCAP_MEDIA_CONTROL_SILENCE:
        operation = APP_MEDIA_SILENCE;
        break;
    default:
        LECTURE_LOG(ZEL_LOG_LEVEL_ERROR, "YCAP MediaControl request contained an invalid/unknown command type");
        // Not answered: the manager times the request out. The client
        // still frees it.
        AppYcapTransactionClose(transaction);
        return;
    }
    const ZelUint32 count = AppYcapMediaControlTransactionGetChannelCount(transaction);
    // A request without channels skips the loop and is still answered as successful.
    for (ZelUint32 i = 0; i < count; ++i) {
        AppMediaCommand command = {operation, MediaOf(AppYcapMediaControlTransactionGetChannelMediaType(transaction, i)),
                                   SourceOf(AppYcapMediaControlTransactionGetChannelMediaSource(transaction, i))};
        ProcessMediaCommand(logic, &command);
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_MEDIA_CONTROL, &command, sizeof(command));
    }
    // The transaction is closed here only when the answer could not be sent; after a successful
    // answer this code must not touch it again.
    if (!AppYcapMediaControlTransactionRespond(transaction, 1, nullptr)) {
        LECTURE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed in sending response to MediaControl request");
        AppYcapTransactionClose(transaction);
    }
}

// Treats the lecture's mute as a MediaControl command for remote audio, so the microphone and the
// host see the same command as for a direct request. Status 0 gives {0, 2, 1}, and status 1 gives
// {1, 2, 1}.
void LogicSetLectureModeMute(AppLogic *logic, ZelUint32 status)
{
    AppMediaCommand command = {status == 0 ? APP_MEDIA_MUTE : APP_MEDIA_UNMUTE, APP_MEDIA_AUDIO,
                               APP_MEDIA_SOURCE_REMOTE};
    ProcessMediaCommand(logic, &command);
    LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Sending SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE with  mute status = %d", status);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_MEDIA_CONTROL, &command, sizeof(command));
    // Only a listener's host also gets a stage: 2 when the microphone is opened, 0 when it is
    // muted. Outside listener mode the media command alone is sent.
    if (s_lecture.listener.load()) {
        ZelUint32 stage = status != 0 ? 2 : 0;
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof(stage));
    }
}

void NotifyLectureModeStage(ZelUint32 stage, AppLogic *logic) { SendStage(logic, stage); }

// Records what to return to after the lecture; it changes no view itself. The active argument
// becomes the current listener flag, while the listener argument is the earlier flag to be
// restored, so the two must not be swapped.
void SetLectureModeRestoreInfo(ZelUint8 active, AppLogic *, ZelUint32 maximum, ZelUint8 listener,
                               ZelUint32 preferred, ZelUint8 resetStage)
{
    AppLogicLecture *l = &s_lecture;
    LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Lecture Mode : Saving :  (%d, %d, %d, %d)", active, listener, preferred, maximum);
    // The renderer learns the listener mode when the conference's endpoint
    // is built from these values.
    l->listener.store(active);
    l->restoreListener = listener;
    l->restorePreferred = preferred;
    l->restoreViews = maximum;
    if (active == 0) l->savedStage = 3;
    if (resetStage == 1) l->savedViewStage = 3;
}

// Only the first request with stage 0 starts a lecture. Stage 1 clears started so that a later
// lecture can start again, and stage 2 changes nothing.
ZelUint32 YcapProcessLectureModeStage(AppLogic *logic, AppYcapTransaction *transaction)
{
    AppLogicLecture *l = &s_lecture;
    const ZelUint32 stage = AppYcapLectureModeTransactionGetStage(transaction);
    if (stage == 1) l->started.store(0);
    if (stage != 0) return stage;
    // A repeated start must not save again. With 16 participants the first start saves 16; view
    // code 1 then lowers maxParticipants to 1, and a second save would make 1 the size of the view
    // to return to.
    if (l->started.load()) {
        LECTURE_LOG(ZEL_LOG_LEVEL_DEBUG, "Ignoring as We are already in lecture mode");
        return stage;
    }
    l->started.store(1);
    NotifyLectureModeStage(3, logic);
    // The saved size is capped at the portal's limit: a maximum of 20 is saved as 16, one of 9
    // stays 9.
    const ZelUint32 maximum = l->maxParticipants < APP_LECTURE_MAX_TILES ? l->maxParticipants : APP_LECTURE_MAX_TILES;
    const ZelUint32 preferred = InConference(logic) ? AppConfigurationGetPreferredLayout(&appConfig) : 1;
    // The listener flag is read as an argument, before the call overwrites it with 1, so the state
    // from before the lecture is what gets saved.
    SetLectureModeRestoreInfo(1, logic, maximum, l->listener.load(), preferred, 0);
    return stage;
}

// A missing or empty presenter leaves the stored one in place and sends nothing. The result is the
// transaction's own text, not the stored copy, which is cut to 256 characters.
const char *YcapProcessLectureModePresenter(AppLogic *logic, AppYcapTransaction *transaction)
{
    const char *presenter = AppYcapLectureModeTransactionGetPresenter(transaction);
    if (presenter == nullptr || presenter[0] == '\0') return nullptr;
    snprintf(s_lecture.presenterUri, sizeof(s_lecture.presenterUri), "%s", presenter);
    LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Sending SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED with  presenter = %s",
                presenter);
    SendPresenter(logic, presenter);
    return presenter;
}

// Turns the request into a view code and queues it. Leaving gives 3; during a lecture the code is
// 0 without a presenter, 2 when the presenter's text contains this endpoint's participant id, and
// 1 for any other presenter. A repeated start still gets here, so a new presenter in mid-lecture
// moves the view.
void YcapProcessLectureModeStageAndPresenter(AppLogic *logic, AppYcapTransaction *transaction)
{
    const ZelUint32 stage = YcapProcessLectureModeStage(logic, transaction);
    // Without a Lecture flag the presenter is not read and the view stays as it is, so a request
    // can carry just a mute or a dismissed hand.
    if (stage == 2) return;
    const char *presenter = YcapProcessLectureModePresenter(logic, transaction);
    ZelUint32 view = 0;
    if (stage == 1) {
        LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Lecture mode : Coming out of lecture mode visually");
        view = 3;
    } else if (presenter != nullptr) {
        // An endpoint without a participant id yet is never the presenter.
        view = logic->participantId[0] != '\0' && strstr(presenter, logic->participantId) != nullptr ? 2 : 1;
    }
    AppLogicSendEventLectureModeChangeView(logic, view);
}

void ParticipantDroppedInLectureModeWithPresenter(const char *participant, AppLogic *logic)
{
    LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "ParticipantRemovedInLectureModeWithPresenter");
    if (participant == nullptr) return;
    // This endpoint's own removal is only logged; the view and the stored presenter stay
    // untouched. The test for an empty id is needed because strstr finds an empty string in any
    // text.
    if (logic->participantId[0] != '\0' && strstr(participant, logic->participantId) != nullptr) {
        LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "I am being dropped in lecture mode= %s", participant);
        return;
    }
    // With no stored presenter the empty string would match every participant, so that case is
    // ruled out first.
    if (s_lecture.presenterUri[0] == '\0' || strstr(participant, s_lecture.presenterUri) == nullptr) return;
    LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Presenter is dropped = %s", participant);
    // View code 0 leaves the listeners with no tile. The stored presenter is then cleared and the
    // host gets an empty one, so a second drop of the same participant does nothing.
    AppLogicSendEventLectureModeChangeView(logic, 0);
    memset(s_lecture.presenterUri, 0, sizeof(s_lecture.presenterUri));
    SendPresenter(logic, "");
}

ZelBool AppLogicSendEventLectureModeChangeView(AppLogic *logic, ZelUint32 view)
{
    return PostWord(logic, APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, view);
}

ZelBool AppLogicSendEventLectureModeMuteStatus(AppLogic *logic, ZelUint32 status)
{
    return PostWord(logic, APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS, status);
}

// The accessor returns 0 when the notification is present, the same convention as the stage, so
// any other value means there is nothing to tell the host.
void YcapProcessLectureModeRaiseHandNotification(AppLogic *logic, AppYcapTransaction *transaction)
{
    if (AppYcapLectureModeTransactionHasHandDismissed(transaction) != 0) return;
    LECTURE_LOG(ZEL_LOG_LEVEL_DEBUG, "Sending SARVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED");
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED, nullptr, 0);
}

// The view change is queued ahead of the mute because the mute's handler reads the listener flag
// that the view change sets. Handled in that order, a request that both leaves the lecture and
// unmutes gives the host stage 10 without a stage 2 after it.
void YcapLectureModeRequest(AppLogic *logic, AppYcapTransaction *transaction)
{
    YcapProcessLectureModeStageAndPresenter(logic, transaction);
    YcapProcessLectureModeRaiseHandNotification(logic, transaction);
    const ZelUint32 mute = AppYcapLectureModeTransactionGetMuteAudio(transaction);
    // The value 2 queues nothing and leaves the microphone alone; 0 mutes it and any other value
    // unmutes it.
    if (mute != 2) AppLogicSendEventLectureModeMuteStatus(logic, mute);
    if (!AppYcapLectureModeTransactionRespond(transaction, 1, nullptr)) {
        LECTURE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed in sending response to Lecture mode request");
        AppYcapLectureModeTransactionClose(transaction);
    }
}

// A listener may show at most one participant. While listener is set, a count of 9 becomes 1 when
// a presenter is known and 0 when none is; counts of 0 and 1 pass unchanged.
void AppSetMaxParticipants(ZelUint32 count, AppLogic *)
{
    AppLogicLecture *l = &s_lecture;
    if (l->listener.load() && count > 1) {
        LECTURE_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid set max participant in lecture mode  = %d", count);
        count = l->presenterUri[0] != '\0' ? 1 : 0;
    }
    LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "updated set max participant = %d", count);
    l->maxParticipants = count;
}

// Sets the size of the view and whether it is a listener's. For a tiled view the size is capped,
// so 20 becomes 16, and kept in tileCount; a listener's view leaves tileCount alone. The preferred
// layout is only logged here.
void SetLectureModeViews(ZelUint32 views, AppLogic *logic, ZelUint32 preferred, ZelUint8 listener)
{
    AppLogicLecture *l = &s_lecture;
    LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Setting view :  (%d, %d)", views, preferred);
    if (!listener) {
        if (views > APP_LECTURE_MAX_TILES) {
            views = APP_LECTURE_MAX_TILES;
            LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Setting view readjusted depending on portal support:  (%d, %d)", views,
                        preferred);
        }
        l->tileCount = views;
    }
    AppSetMaxParticipants(views, logic);
    // Stored after the limit was applied, so AppSetMaxParticipants above still judged the count by
    // the previous listener flag.
    l->listener.store(listener);
}

// Carries out a view code on the event thread. Before the application object exists only
// requestedViewMode is kept; viewMode still tells the view in effect.
void LogicSetLectureModeViews(AppLogic *logic, ZelUint32 mode)
{
    AppLogicLecture *l = &s_lecture;
    if (!InConference(logic)) {
        l->requestedViewMode = mode;
        LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Postponing Setting view with value : (%d)", mode);
        return;
    }
    switch (mode) {
    case 0:
        SetLectureModeViews(0, logic, 1, 1);
        break;
    case 1:
        SetLectureModeViews(1, logic, 1, 1);
        break;
    case 2:
        // Listener mode has to be off before the tiled view is restored; with the flag still set,
        // AppSetMaxParticipants would cut a restored size of 16 to 1 or 0.
        LogicSetLectureListenerMode(logic, ZEL_FALSE);
        // Stage 1 keeps the restore values, because the lecture goes on and its end needs them
        // again.
        l->stage = 1;
        SetLectureModeViews(l->restoreViews, logic, l->restorePreferred, 0);
        SendStage(logic, 1);
        break;
    case 3: {
        LogicSetLectureListenerMode(logic, ZEL_FALSE);
        l->stage = 0;
        // The saved view is applied before the lines below replace the restore values with the
        // current layout and participant limit; the other order would lose the view from before
        // the lecture.
        SetLectureModeViews(l->restoreViews, logic, l->restorePreferred, 0);
        l->presenterFlag = 0;
        SendStage(logic, 10);
        const ZelUint32 preferred = AppConfigurationGetPreferredLayout(&appConfig);
        const ZelUint32 views = LogicGetEffectiveParticipantsLimit(logic);
        LECTURE_LOG(ZEL_LOG_LEVEL_INFO, "Lecture Mode : Saving :  (%d, %d, %d, %d)", 0, 0, preferred, views);
        l->restoreListener = 0;
        l->restoreViews = views;
        l->restorePreferred = preferred;
        l->viewMode = 3;
        break;
    }
    default:
        break;
    }
    // A code without a case changes no view but is still recorded in both fields.
    l->viewMode = mode;
    l->requestedViewMode = mode;
}

// Only the first byte of the host's block is used and it is passed on unchanged, so any block of
// at least one byte is accepted. The rest of the request is zeroed first so that no unset field
// goes out.
void AppLogicClearRaisedHand(AppLogic *logic, const void *request, ZelUint32 size)
{
    if (request == nullptr || size < 1) {
        LECTURE_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return;
    }
    SarvoClientPrivateSoapRequest soap;
    memset(&soap, 0, sizeof(soap));
    soap.type = 71;
    soap.fields[0] = *static_cast<const ZelUint8 *>(request);
    SarvoClientSoapInterfaceMakeSoapRequest(logic, &soap, AppConfigurationGetPortalAddress(&appConfig),
                                            AppConfigurationGetUserID(&appConfig),
                                            AppConfigurationGetPassword(&appConfig), nullptr);
}

namespace {

// Reports the event as handled even when the block was refused; a bad block shows only in the log.
ZelBool InClearRaisedHand(AppLogic *logic, const void *block, ZelUint32 size)
{
    AppLogicClearRaisedHand(logic, block, size);
    return ZEL_TRUE;
}

}  // namespace

// The state is reset before any handler is set, so the first event finds the defaults and nothing
// from an earlier run.
void AppLogicLectureRegister(void)
{
    Forget(&s_lecture);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &InClearRaisedHand);
    AppLogicSetEventHandler(EVENT_SOURCE_YCAP, APP_YCAP_EVENT_MEDIA_CONTROL, &OnMediaControl);
    AppLogicSetEventHandler(EVENT_SOURCE_YCAP, APP_YCAP_EVENT_LECTURE_MODE, &OnLectureMode);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, &OnChangeView);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS, &OnMuteStatus);
}

// Only the state is dropped; the handlers set at registration are not removed here.
void AppLogicLectureStop(AppLogic *) { Forget(&s_lecture); }
