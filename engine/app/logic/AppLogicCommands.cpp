// The host's commands as data, and the four dispatchers that read them.
//
// Every row is checked the same way before anything reads the block: an IN
// event's copy must cover its record (the queue keeps the copy's size), a
// request's block must have the size its row names. Texts taken from a block
// end inside their field; texts written into one are bounded by its size.
#include "AppLogicCommands.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "AppLogSettings.h"
#include "AppLogicConfiguration.h"
#include "AppLogicSignIn.h"
#include "AppStrings.h"
#include "SarvoClient.h"
#include "SarvoClientInternal.h"
#include "SarvoClientSoapInterface.h"
#include "ZelLog.h"
#include "ZelLogFilter.h"

namespace {

// Used for requests and for what goes wrong inside a command. The "Received" lines of IN events
// take EventsCategory() instead, so the two streams can be filtered apart.
#define COMMAND_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

// Looks the "AppEvents" category up by name on each call and falls back to the logic's own
// category when the lookup finds none, so an event line is logged either way.
ZelInt32 EventsCategory()
{
    const ZelInt32 category = ZelLogCategoryFind("AppEvents");
    return category != ZEL_LOG_CATEGORY_INVALID ? category : AppLogicGetLogCategory();
}

// What the dispatcher itself does with an IN event beyond calling its
// operation.
enum InEventKind : ZelUint8
{
    IN_OPERATION,      // call the registered operation
    IN_LOG_ONLY,       // the "Received" line is all
    IN_SILENT,         // accepted without a log line
    // The OUT event follows whether or not the operation succeeded or was even registered; it
    // tells the host that the command is over, not that it worked.
    IN_ACKNOWLEDGED,   // the operation, then OUT 1100 carrying the id
    IN_BANDWIDTH,      // level 1..7 and kind 1..3, else ignored
    IN_ROOM_LINK,      // widened to the extended record
    IN_PREVIEW,        // mode 0..3
    IN_GROUP_CHAT,     // "not in call" unless joined; OUT 2610 on failure
    // Handled like the group form, but tested against its own portal feature, 9 instead of 10. The
    // failure event is the same 2610.
    IN_PRIVATE_CHAT,
    IN_GROUP_COMMAND,  // "not in call" unless joined; OUT 4010 on failure
    // Shares the group form's path entirely, including OUT 4010 on failure. Unlike the chats,
    // neither command kind asks the portal's feature list.
    IN_PRIVATE_COMMAND,
    IN_FONT_FILE,      // an ERROR line
    IN_SELECT_SPEAKER, // a WARNING line
    // The level is kept in the logic first, then the registered operation runs.
    IN_CHANGE_BANDWIDTHS,
    // Answered here through an OUT event; no registered operation is consulted.
    IN_GET_CONFIGURATION,
    // The first four bytes of the record are skipped and the rest is handed to the configuration
    // set.
    IN_SET_CONFIGURATION,
    IN_SHOW_LOG_SETTINGS,
};

// One IN event as data. A row's position in its table is also the position of its operation in the
// matching slot array, so the row itself holds nothing that changes at run time.
struct InEventRow
{
    ZelUint32 id;
    // Null for the silent rows, so test it before printing it with %s.
    const char *name;
    // Zero means that nothing is checked here: the operation must then look at the block pointer
    // and the size itself. A kind that reads the block in RunInEvent without a check of its own
    // needs a non-zero size that covers those reads.
    ZelUint32 size;  // the record the copy must cover
    // When this does not hold the event is dropped after its "Received" line, without an error or
    // an OUT event. Kinds that must report a refusal use ANY_STATE and test the call state
    // themselves.
    AppCommandGuard guard;
    InEventKind kind;
};

// Builds a row from short tokens: IN(800, "RESIZE", 0, IN_CALL, OPERATION) becomes id 800, the
// full event name, size 0, APP_COMMAND_IN_CALL and IN_OPERATION. The two silent rows are written
// out by hand because the macro would give them a name.
#define IN(id, name, size, guard, kind) {id, "SARVO_CLIENT_IN_EVENT_" name, size, APP_COMMAND_##guard, IN_##kind}
// Must stay in strictly ascending id order, since IndexOf searches it by halves; the static_assert
// below the tables stops the build otherwise. Inserting a row needs no other edit, because the
// slot array takes its length from this table.
constexpr InEventRow kInEvents[] = {
    IN(100, "SIGN_IN", 0, ANY_STATE, OPERATION),
    IN(200, "CANCEL", 0, ANY_STATE, ACKNOWLEDGED),
    IN(201, "LEAVE", 0, ANY_STATE, OPERATION),
    IN(300, "ANSWER", 0, ANY_STATE, OPERATION),
    IN(301, "DECLINE", 0, ANY_STATE, ACKNOWLEDGED),
    IN(400, "PREVIEW", 4, ANY_STATE, PREVIEW),
    IN(500, "MUTE_AUDIO_IN", 1, ANY_STATE, OPERATION),
    IN(501, "MUTE_AUDIO_OUT", 1, ANY_STATE, OPERATION),
    IN(502, "MUTE_VIDEO", 1, ANY_STATE, OPERATION),
    IN(503, "MUTE_DEFAULT_RENDERING", 1, ANY_STATE, OPERATION),
    IN(600, "SHARE", 0, ANY_STATE, OPERATION),
    IN(601, "UNSHARE", 0, ANY_STATE, ACKNOWLEDGED),
    IN(602, "SEND_FRAME", 0, ANY_STATE, OPERATION),
    IN(700, "SETUP_CAMERA", 0, ANY_STATE, LOG_ONLY),
    IN(800, "RESIZE", 0, IN_CALL, OPERATION),
    IN(900, "PARTICIPANTS_LIMIT", 4, ANY_STATE, OPERATION),
    IN(901, "LAYOUT", 0, ANY_STATE, OPERATION),
    IN(1000, "PLAY_SOUND", 0, JOINED, OPERATION),
    IN(1001, "PLAY_RINGTONE", 0, ANY_STATE, OPERATION),
    IN(1002, "PLAY_CALLING_TONE", 0, ANY_STATE, OPERATION),
    IN(1100, "SET_ECHO_DETECT", 0, ANY_STATE, LOG_ONLY),
    IN(1101, "SET_ECHO_CANCEL", 1, ANY_STATE, OPERATION),
    IN(1200, "SET_AUDIO_AGC", 1, ANY_STATE, OPERATION),
    IN(1300, "PLAY_DIAL_TONE", 8, ANY_STATE, OPERATION),
    IN(1301, "START_PLAYING_CONTINUOUS_DIAL_TONE", 1, ANY_STATE, OPERATION),
    IN(1302, "STOP_PLAYING_CONTINUOUS_DIAL_TONE", 0, ANY_STATE, LOG_ONLY),
    IN(1400, "CONTROL_CAMERA", 0, JOINED, OPERATION),
    IN(1401, "SET_PARTICIPANT_VIDEO_MODE", 0, JOINED, OPERATION),
    IN(1500, "START_FRAMEWORK", 0, ANY_STATE, OPERATION),
    IN(1501, "SET_MONITORS", 12, ANY_STATE, OPERATION),
    IN(1502, "SET_SEND_BANDWIDTH", 8, ANY_STATE, BANDWIDTH),
    IN(1503, "RAW_FRAME", 8, ANY_STATE, OPERATION),
    IN(1600, "LOGIN", 0, ANY_STATE, OPERATION),
    IN(1601, "LOGIN_CANCEL", 0, ANY_STATE, OPERATION),
    IN(1603, "SIGNOFF", 0, ANY_STATE, OPERATION),
    IN(1604, "ROOM_LINK", SARVO_CLIENT_ROOM_LINK_SIZE, ANY_STATE, ROOM_LINK),
    IN(1605, "CLIENT_VERSION_ON_SERVER", 0, ANY_STATE, OPERATION),
    IN(1606, "ROOM_LINK_EX", SARVO_CLIENT_ROOM_LINK_EX_SIZE, ANY_STATE, OPERATION),
    IN(1700, "SET_OFFLINE", 1, ANY_STATE, OPERATION),
    IN(1701, "SET_FREEZE_IMAGE", 1, JOINED, OPERATION),
    IN(1702, "SET_ORIENTATION", 0, ANY_STATE, LOG_ONLY),
    IN(1704, "TELEPHONE_CALL", 0, ANY_STATE, LOG_ONLY),
    IN(1705, "SET_FONT_FILE", 0, ANY_STATE, FONT_FILE),
    IN(1800, "ENABLE_STATUS_BAR", 0, ANY_STATE, LOG_ONLY),
    IN(1801, "ENABLE_BUTTON_BAR", 0, ANY_STATE, LOG_ONLY),
    IN(1802, "TOGGLE_VIDEO_DOCK", 0, ANY_STATE, LOG_ONLY),
    IN(1803, "TOGGLE_APPLICATION_DOCK", 0, ANY_STATE, LOG_ONLY),
    {1804, nullptr, 0, APP_COMMAND_ANY_STATE, IN_SILENT},
    {1805, nullptr, 0, APP_COMMAND_ANY_STATE, IN_SILENT},
    IN(1901, "RENDERER_SHOW_ICON", 0, ANY_STATE, LOG_ONLY),
    IN(2000, "GROUP_CHAT", 0, ANY_STATE, GROUP_CHAT),
    IN(2001, "PRIVATE_CHAT", 0, ANY_STATE, PRIVATE_CHAT),
    IN(3000, "SET_DISPLAY_NAME", 0, JOINED, OPERATION),
    IN(3100, "RESET_DISPLAY_NAME", 0, JOINED, OPERATION),
    IN(3200, "LECTURE_CLEAR_RAISE_HAND", 0, ANY_STATE, OPERATION),
    IN(3210, "START_WATCH_VIDEO_SOURCE", 0, ANY_STATE, OPERATION),
    IN(3211, "STOP_WATCH_VIDEO_SOURCE", 0, ANY_STATE, OPERATION),
    IN(3212, "SET_DYNAMIC_WATCH_VIDEO_SOURCE", 0, ANY_STATE, OPERATION),
    IN(3213, "START_WATCH_SELF_VIEW", 0, ANY_STATE, OPERATION),
    IN(3214, "STOP_WATCH_SELF_VIEW", 0, ANY_STATE, OPERATION),
    IN(3215, "SET_RENDERER_VISIBLE", 1, ANY_STATE, OPERATION),
    IN(3216, "RESTART_WATCH_VIDEO_SOURCE", 0, ANY_STATE, OPERATION),
    IN(3220, "START_ACQUIRE_AUDIO", 0, ANY_STATE, OPERATION),
    IN(3221, "STOP_ACQUIRE_AUDIO", 0, ANY_STATE, OPERATION),
    IN(3225, "START_VIDEO_SEND", 0, ANY_STATE, OPERATION),
    IN(3226, "STOP_VIDEO_SEND", 0, ANY_STATE, OPERATION),
    IN(3227, "SEND_VIDEO_FRAME", 0, ANY_STATE, OPERATION),
    IN(3230, "START_AUDIO_SEND", 0, ANY_STATE, OPERATION),
    IN(3231, "STOP_AUDIO_SEND", 0, ANY_STATE, OPERATION),
    IN(3232, "SEND_AUDIO_FRAME", 0, ANY_STATE, OPERATION),
    IN(3240, "CONTROL_CONFERENCE_ROOM_SETTINGS", 0, ANY_STATE, OPERATION),
    IN(3245, "PRECALL_TEST_CAMERA", 0, ANY_STATE, OPERATION),
    IN(3246, "PRECALL_TEST_MICROPHONE", 0, ANY_STATE, OPERATION),
    IN(3247, "START_PRECALL_TEST_SPEAKER", 0, ANY_STATE, OPERATION),
    IN(3248, "STOP_PRECALL_TEST_SPEAKER", 0, ANY_STATE, OPERATION),
    IN(3260, "CONFERENCE_CONTROL_ALL_PARTICIPANTS", 0, ANY_STATE, OPERATION),
    IN(3270, "CONFERENCE_CONTROL_PARTICIPANT", 0, ANY_STATE, OPERATION),
    IN(4000, "PORTAL_SERVICE", 0, ANY_STATE, OPERATION),
    IN(4010, "DISABLE_SHARE_EVENTS", 0, ANY_STATE, OPERATION),
    IN(4011, "ENABLE_SHARE_EVENTS", 0, ANY_STATE, OPERATION),
    IN(4020, "SELECT_SPEAKER", 0, ANY_STATE, SELECT_SPEAKER),
    IN(5000, "GROUP_COMMAND", 0, ANY_STATE, GROUP_COMMAND),
    IN(5010, "PRIVATE_COMMAND", 0, ANY_STATE, PRIVATE_COMMAND),
};
#undef IN

// Private events have no guard column: they are accepted in any call state, so an operation that
// needs a call has to test for it.
#define PIN(id, name, size, kind) {id, "SARVO_CLIENT_PRIVATE_IN_EVENT_" name, size, APP_COMMAND_ANY_STATE, IN_##kind}
// The ids run from 200100 to 250001 and the public ones from 100 to 5010, so the two tables share
// none and a lookup by id alone is unambiguous.
constexpr InEventRow kPrivateInEvents[] = {
    PIN(200100, "LAYOUT", 0, OPERATION),
    PIN(200200, "START_MY_MEETING", 0, OPERATION),
    PIN(200300, "SHOW_LOG_SETTINGS", 0, SHOW_LOG_SETTINGS),
    PIN(200400, "CHANGE_BANDWIDTHS", 4, CHANGE_BANDWIDTHS),
    PIN(200500, "SET_MONITORS", 12, OPERATION),
    PIN(200600, "SET_BACKGROUND", 0, OPERATION),
    PIN(200700, "GET_CONFIGURATION", 0, GET_CONFIGURATION),
    PIN(200701, "SET_CONFIGURATION", SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE, SET_CONFIGURATION),
    PIN(200800, "JOIN_SVCS", 0, OPERATION),
    PIN(201000, "YCSOAP", 4, OPERATION),
    PIN(201100, "PORTAL_DATA_CACHE", 0, OPERATION),
    PIN(201111, "STOP_EPMP", 0, OPERATION),
    PIN(201112, "RESTART_EPMP_USER", 0, OPERATION),
    PIN(201113, "RESTART_EPMP", 0, OPERATION),
    PIN(201114, "SET_PARTICIPANT_LIMIT", 4, OPERATION),
    PIN(201300, "LOW_MEMORY", 0, OPERATION),
    PIN(201502, "RESTART_DEVICE_MANAGER_SPEAKER", 0, OPERATION),
    PIN(201600, "GET_WINDOWS_EXT", 0, OPERATION),
    PIN(250000, "PREVIEW", 0, LOG_ONLY),
    PIN(250001, "VGA2USB", 0, LOG_ONLY),
};
#undef PIN

// How a request's block size is checked.
enum SizeRule : ZelUint8
{
    SIZE_ANY,       // the request's own operation checks it, or takes any
    SIZE_EXACT,     // exactly size bytes
    SIZE_AT_LEAST,  // at least size bytes
};

using RequestAnswer = ZelUint32 (*)(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index);

// One request as data, used by the public and the private table alike. The dispatcher tests the
// size rule, then the guard, and then takes the built-in answer or, without one, the registered
// operation.
struct RequestRow
{
    ZelUint32 id;
    const char *name;
    SizeRule rule;
    // Read according to the rule; SIZE_ANY ignores it, and those rows carry 0.
    ZelUint32 size;
    // A public request whose guard fails returns NOT_AVAILABLE. A private one just returns with
    // its block unchanged.
    AppCommandGuard guard;
    // When this is set, an operation registered for the same id is stored but not called, because
    // the dispatchers look here first.
    RequestAnswer answer;  // built in here; null: the registered operation
    // Raises the "Received" line from DEBUG to INFO. Only the public dispatcher reads it; the
    // private one logs at DEBUG.
    ZelUint8 logAtInfo;
};

// Built-in answers ---------------------------------------------------------------

ZelUint32 CopyText(void *block, ZelUint32 size, const char *text)
{
    // A null block reaches the answers as size 0, so this return also keeps the null pointer away
    // from snprintf. The request still counts as answered.
    if (size == 0) return SARVO_CLIENT_REQUEST_OK;
    // Cuts the text to fit and ends it with a zero: a 129-byte block takes up to 128 characters.
    snprintf(static_cast<char *>(block), size, "%s", text);
    return SARVO_CLIENT_REQUEST_OK;
}

// Copies bytes instead of storing through a ZelUint32 pointer, because the host's block need not
// be aligned. The caller's row must guarantee four bytes at the target.
void PutWord(void *block, ZelUint32 value) { memcpy(block, &value, sizeof(value)); }

// For requests that are accepted without doing anything; the block is neither read nor written.
ZelUint32 AnswerOk(AppLogic *, void *, ZelUint32, ZelUint32) { return SARVO_CLIENT_REQUEST_OK; }

ZelUint32 AnswerGetEid(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    const char *endpointId = AppLogicGetEndpointId(logic);
    // An empty id is reported by its own status, and the block is left as the host sent it.
    if (endpointId[0] == '\0') return SARVO_CLIENT_REQUEST_NO_ENDPOINT_ID;
    return CopyText(block, size, endpointId);
}

ZelUint32 AnswerGetPid(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    // The id can be replaced by PrivateSetPid while a host reads it, so the copy is made under the
    // lock that the setter also holds; a reader then never gets half of each id.
    ZelMutexLock(&logic->commandLock);
    CopyText(block, size, logic->participantId);
    ZelMutexUnlock(&logic->commandLock);
    return SARVO_CLIENT_REQUEST_OK;
}

// One function per flag, chosen at compile time through the member pointer, so a table row can
// name it as a plain RequestAnswer. It writes a single byte, which the rows ensure with an exact
// size of 1.
template <std::atomic<ZelUint8> AppLogic::*flag>
ZelUint32 AnswerFlag(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    *static_cast<ZelUint8 *>(block) = (logic->*flag).load();
    return SARVO_CLIENT_REQUEST_OK;
}

// The enable and disable requests differ only in the template value. Both tables use these two
// instances, so the public and the private form switch the same flag.
template <ZelUint8 value>
ZelUint32 AnswerStatistics(AppLogic *logic, void *, ZelUint32, ZelUint32)
{
    logic->statisticsEnabled.store(value);
    return SARVO_CLIENT_REQUEST_OK;
}

// Serves the public and the private request. The public row wants exactly four bytes and the
// private one at least four, and both cover the one word written.
ZelUint32 AnswerCpu(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    PutWord(block, logic->cpuUtilisation.load());
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerCallState(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    // The host gets the value from AppLogicGetPublicCallState, while the guards in this file
    // compare callState directly; the two need not use the same numbers.
    PutWord(block, AppLogicGetPublicCallState(logic));
    return SARVO_CLIENT_REQUEST_OK;
}

// No dock on this platform: 2 for a block too small for the counts, else 1.
ZelUint32 AnswerDockCounts(AppLogic *, void *, ZelUint32 size, ZelUint32)
{
    return size < 16 ? SARVO_CLIENT_REQUEST_WRONG_SIZE : SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
}

// Applies one filter text to settings 0 and 1 in turn. The host gets OK even when the text is
// refused, so a bad filter shows only as an ERROR line in the log.
ZelUint32 AnswerSetLogLevels(AppLogic *, void *block, ZelUint32 size, ZelUint32)
{
    // The filter text ends inside the block whatever the host sent.
    char filter[201] = {};
    // Copies at most 200 of the 201 bytes, so the last one keeps the zero from the initialiser. A
    // size other than 0 also means that the block is not null.
    if (size != 0) memcpy(filter, block, std::min<size_t>(size, sizeof(filter) - 1));
    COMMAND_LOG(ZEL_LOG_LEVEL_INFO, "setting log levels and categories to %s", filter);
    AppLogSettings *settings = SarvoClientGetLogSettings();
    // Without log settings there is nothing to apply the filter to, and the request is still
    // reported as done.
    if (settings == nullptr) return SARVO_CLIENT_REQUEST_OK;
    if (!AppLogSettingsSetFilter(settings, 0, filter))
        COMMAND_LOG(ZEL_LOG_LEVEL_ERROR, "bad log level/category string!");
    // Tried even when the first setting refused the text, so one bad filter can log the error
    // twice. Only success here leads on to the listener's description.
    if (!AppLogSettingsSetFilter(settings, 1, filter)) {
        COMMAND_LOG(ZEL_LOG_LEVEL_ERROR, "bad log level/category string!");
    } else if (settings->fileListener != nullptr) {
        char categories[201] = {};
        // Logs what the file listener reports after the change, not the host's text, so the line
        // shows what is really in force.
        ZelLogListenerDescribe(&settings->fileListener->base, categories, sizeof(categories));
        COMMAND_LOG(ZEL_LOG_LEVEL_INFO, "Log categories size = %d, set to  %s", (int)strlen(categories), categories);
    }
    return SARVO_CLIENT_REQUEST_OK;
}

// The way from the public request table into the private one. The exact-size rule has already
// turned away a null block, so the record can be read at once. The host gets OK even for an
// unknown or refused private request.
ZelUint32 AnswerPrivate(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    AppLogicOnGuiPrivateRequest(static_cast<SarvoClientPrivateRequest *>(block), logic);
    return SARVO_CLIENT_REQUEST_OK;
}

// Only adapts the signature. The row uses SIZE_ANY, so the size goes along for the callee to
// judge, and its status is returned to the host unchanged.
ZelUint32 AnswerGetConfiguration(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return AppLogicGetConfiguration(logic, block, size);
}

ZelUint32 AnswerSetConfiguration(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return AppLogicSetConfiguration(logic, block, size);
}

ZelUint32 AnswerGetString(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    // The block carries data both ways: the id is read from the record and the text is written
    // back into the same record.
    auto *request = static_cast<SarvoClientRequestGetString *>(block);
    request->text = AppStringsGetString(request->id);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerGetLanguage(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    PutWord(block, static_cast<ZelUint32>(AppStringsGetCurrentLanguage(&appStrings)));
    return SARVO_CLIENT_REQUEST_OK;
}

// The inviting user while a call rings, else "<None>"; for the public
// request and the private one.
ZelUint32 AnswerInvitingUser(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    // Any state other than ringing yields the placeholder, so a name left over from an earlier
    // call is not reported. This path needs no lock, because the text is a literal.
    if (logic->callState.load() != APP_STATE_ANSWERING) return CopyText(block, size, "<None>");
    // Holds the lock so that the name cannot change while it is being copied.
    ZelMutexLock(&logic->commandLock);
    CopyText(block, size, logic->invitingUser);
    ZelMutexUnlock(&logic->commandLock);
    return SARVO_CLIENT_REQUEST_OK;
}

// The participant count is cleared before the state is tested, so a host
// that is refused reads no stale count.
constexpr ZelUint32 kParticipantsSize = 7712, kParticipantsCountOffset = 7704;

// A null answer leaves the request to the registered operation; the last argument is logAtInfo.
// The rule and the guard are given without their prefixes, as in EXACT for SIZE_EXACT.
#define RQ(id, name, rule, size, guard, answer, info) \
    {id, "SARVO_CLIENT_REQUEST_" name, SIZE_##rule, size, APP_COMMAND_##guard, answer, info}
// Rows must be in strictly ascending id order, the one for SARVO_CLIENT_REQUEST_PRIVATE included.
// For an ANY row, whoever answers must cope with a size of 0 and a null block. Give a row EXACT or
// AT_LEAST when its answer writes without looking at the size.
constexpr RequestRow kRequests[] = {
    RQ(100100, "GET_CONFIGURATION", ANY, 0, ANY_STATE, AnswerGetConfiguration, 0),
    RQ(100101, "SET_CONFIGURATION", ANY, 0, ANY_STATE, AnswerSetConfiguration, 0),
    RQ(100200, "GET_EID", EXACT, 129, ANY_STATE, AnswerGetEid, 0),
    RQ(100202, "GET_PID", EXACT, 129, ANY_STATE, AnswerGetPid, 0),
    RQ(100204, "GET_CONNECTIVITY_INFO", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100300, "GET_VOLUME_AUDIO_IN", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100301, "SET_VOLUME_AUDIO_IN", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100302, "GET_VOLUME_AUDIO_OUT", ANY, 0, FRAMEWORK, nullptr, 0),
    RQ(100303, "SET_VOLUME_AUDIO_OUT", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100400, "GET_SEND_MAX_KBPS", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100401, "SET_SEND_MAX_KBPS", EXACT, 4, FRAMEWORK, nullptr, 0),
    RQ(100402, "GET_RECV_MAX_KBPS", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100403, "SET_RECV_MAX_KBPS", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100500, "GET_WINDOW_SHARES", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100501, "SET_WINDOW_SHARES", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100502, "ENABLE_APP_SHARE", EXACT, 1, ANY_STATE, nullptr, 0),
    RQ(100600, "SET_LABEL", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100605, "SET_PARTICIPANT_BORDER", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100700, "GET_PORTAL_HISTORY", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100701, "SET_PORTAL_HISTORY", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100800, "SNAP_RESIZE", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100801, "SETUP_CAMERA", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(100900, "GET_PREVIEW_MODE", EXACT, 8, ANY_STATE, nullptr, 0),
    RQ(101000, "GET_MUTE_AUDIO_IN", EXACT, 1, ANY_STATE, AnswerFlag<&AppLogic::muteAudioIn>, 0),
    RQ(101001, "GET_MUTE_AUDIO_OUT", EXACT, 1, ANY_STATE, AnswerFlag<&AppLogic::muteAudioOut>, 0),
    RQ(101002, "GET_MUTED_VIDEO", EXACT, 1, ANY_STATE, AnswerFlag<&AppLogic::mutedVideo>, 0),
    RQ(101003, "GET_MUTED_SERVER_AUDIO_IN", EXACT, 1, ANY_STATE, AnswerFlag<&AppLogic::mutedServerAudioIn>, 0),
    RQ(101004, "GET_MUTED_SERVER_VIDEO", EXACT, 1, ANY_STATE, AnswerFlag<&AppLogic::mutedServerVideo>, 0),
    RQ(101100, "GET_LANGUAGE", EXACT, 4, ANY_STATE, AnswerGetLanguage, 0),
    RQ(101200, "GET_SECURE_CONNECTION", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101300, "GET_ECHO_RECOMMENDATION", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101301, "CHECK_RECOMMENDED", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101400, "GET_WEB_PROXY_SETTING_VALID", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101401, "IS_WEBPROXY_SKIPPED", ANY, 0, ANY_STATE, AnswerOk, 0),
    RQ(101402, "SET_WEBPROXY_USERNAME_PASSWORD", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101500, "GET_CURRENT_USER", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101501, "GET_CURRENT_SESSION_DISPLAY_INFO", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101502, "GET_PARTICIPANTS_LIMIT", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101503, "GET_PARTICIPANTS", EXACT, kParticipantsSize, JOINED, nullptr, 0),
    RQ(101504, "GET_INVITING_USER", ANY, 0, ANY_STATE, AnswerInvitingUser, 0),
    RQ(101505, "GET_CURRENT_SESSION_SARVO_ROUTER", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101506, "GET_FECC_LIST", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101507, "GET_CONFERENCE_INFO", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101508, "GET_CALL_STATE", AT_LEAST, 4, ANY_STATE, AnswerCallState, 0),
    RQ(101509, "GET_RENDERED_PARTICIPANTS", EXACT, kParticipantsSize, JOINED, nullptr, 0),
    RQ(101600, "STATISTICS_ENABLE", ANY, 0, ANY_STATE, AnswerStatistics<1>, 0),
    RQ(101601, "STATISTICS_DISABLE", ANY, 0, ANY_STATE, AnswerStatistics<0>, 0),
    RQ(101602, "GET_BANDWIDTH_INFO", ANY, 0, JOINED, nullptr, 0),
    RQ(101603, "GET_VIDEO_ENCODE_RESOLUTION", ANY, 0, JOINED, nullptr, 0),
    RQ(101604, "GET_VIDEO_FRAME_RATE_INFO", EXACT, 12, JOINED, nullptr, 0),
    RQ(101605, "GET_MEDIA_INFO", ANY, 0, JOINED, nullptr, 0),
    RQ(101606, "GET_RATE_SHAPER_INFO", ANY, 0, JOINED, nullptr, 0),
    RQ(101607, "GET_CURRENT_CPU_UTIL", EXACT, 4, ANY_STATE, AnswerCpu, 0),
    RQ(101608, "GET_PARTICIPANT_INFO", ANY, 0, JOINED, nullptr, 0),
    RQ(101609, "GET_NUM_PARTICIPANTS", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101610, "GET_PARTICIPANT_NAME_AT", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101611, "GET_PARTICIPANT_STATISTICS_AT", ANY, 0, JOINED, nullptr, 0),
    RQ(101612, "GET_PARTICIPANT_NAME_LIST", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101613, "GET_PARTICIPANT_STATISTICS_LIST", ANY, 0, JOINED, nullptr, 0),
    RQ(101614, "GET_PARTICIPANT_DETAILS_AT", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101615, "GET_AUDIO_ACTIVE_USERS", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101616, "GET_AUDIO_ENERGY_INFO", ANY, 0, ANY_STATE, nullptr, 1),
    RQ(101700, "GET_STRING", EXACT, sizeof(SarvoClientRequestGetString), ANY_STATE, AnswerGetString, 0),
    RQ(101800, "GET_ENDPOINT_STATUS", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101900, "SET_LAYOUT_RECT", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(101901, "SET_GUI_WINDOW", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(102000, "SET_LOG_LEVELS_AND_CATEGORIES", ANY, 0, ANY_STATE, AnswerSetLogLevels, 1),
    RQ(102100, "GET_DOCK_COUNTS", ANY, 0, ANY_STATE, AnswerDockCounts, 0),
    RQ(102200, "GET_WINDOWS_AND_DESKTOPS", EXACT, 75228, ANY_STATE, nullptr, 0),
    RQ(102210, "GET_SHARABLE_WINDOW_WHITE_LIST", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(102211, "SET_SHARABLE_WINDOW_WHITE_LIST", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(102300, "SET_BACKGROUND", ANY, 0, ANY_STATE, AnswerOk, 1),  // accepted, no effect
    RQ(102400, "SET_RENDERING_MODE", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(102401, "RENDERER_ACTION", ANY, 0, FRAMEWORK, nullptr, 0),
    RQ(102500, "GET_ALARMS", AT_LEAST, 72, ANY_STATE, nullptr, 1),
    RQ(102510, "GET_PORTAL_FEATURES", ANY, 0, ANY_STATE, nullptr, 1),
    RQ(102515, "GET_LAYOUT", ANY, 0, ANY_STATE, nullptr, 1),
    RQ(102520, "GET_WATCH_VIDEO_FRAME_FORMAT", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(102521, "SET_WATCH_VIDEO_FRAME_FORMAT", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(102525, "GET_COMMUNICATION_STATUS", ANY, 0, ANY_STATE, nullptr, 0),
    RQ(102526, "SHOW_STATISTICS", ANY, 0, FRAMEWORK, nullptr, 0),
    RQ(SARVO_CLIENT_REQUEST_PRIVATE, "PRIVATE", EXACT, sizeof(SarvoClientPrivateRequest), ANY_STATE, AnswerPrivate, 0),
};
#undef RQ

// Private answers ----------------------------------------------------------------

ZelUint32 PrivateAlwaysOne(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    // A fixed answer that consults no state; the row ensures the four bytes.
    PutWord(block, 1);
    return SARVO_CLIENT_REQUEST_OK;
}

// Replaces the id that AnswerGetPid reports. The row demands exactly 129 bytes, so reading 127 of
// them stays inside the block.
ZelUint32 PrivateSetPid(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    ZelMutexLock(&logic->commandLock);
    memcpy(logic->participantId, block, 127);
    // The block need not hold a terminator of its own, so one is put after the copied bytes. A
    // text of 128 characters is therefore kept as its first 127.
    logic->participantId[127] = '\0';
    ZelMutexUnlock(&logic->commandLock);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 PrivateVersion(AppLogic *, void *block, ZelUint32 size, ZelUint32)
{
    SarvoClientGetVersion(static_cast<char *>(block), size);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 PrivateDockedWindows(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    PutWord(block, 1);  // without a framework object
    return SARVO_CLIENT_REQUEST_OK;
}

// The first byte says whether a tag follows, and the 20 bytes after it are the tag. The row asks
// for one byte only, so that a host can clear the tag with a one-byte block.
ZelUint32 PrivateGuestTag(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    const auto *bytes = static_cast<const unsigned char *>(block);
    ZelMutexLock(&logic->commandLock);
    // Cleared before the test, so each request that gets here either replaces the tag or removes
    // it. A block of 21 bytes starting with 1 sets it; the same block cut to 20 bytes leaves it
    // empty.
    memset(logic->guestTag, 0, sizeof(logic->guestTag));
    if (bytes[0] == 1 && size >= 21) memcpy(logic->guestTag, bytes + 1, 20);
    ZelMutexUnlock(&logic->commandLock);
    return SARVO_CLIENT_REQUEST_OK;
}

// Stores 0 or 1 whatever non-zero byte the host sent, so 7 is kept as 1 and later readers can rely
// on the two values.
template <std::atomic<ZelUint8> AppLogic::*flag>
ZelUint32 PrivateSetFlag(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    (logic->*flag).store(*static_cast<const ZelUint8 *>(block) != 0);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 PrivateLoginType(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    ZelUint32 type = 0;
    // Copied out because the host's block may be unaligned. The number is kept as sent, with no
    // range test here, so code that reads loginType must expect any value.
    memcpy(&type, block, sizeof(type));
    logic->loginType.store(type);
    return SARVO_CLIENT_REQUEST_OK;
}

// Same shape as RQ without the last column: logAtInfo is fixed at 0.
#define PRQ(id, name, rule, size, guard, answer) \
    {id, "SARVO_CLIENT_PRIVATE_REQUEST_" name, SIZE_##rule, size, APP_COMMAND_##guard, answer, 0}
// Order and size rules are as in kRequests, with one difference for the host: a row that does not
// match gives no status. Some rows reuse the public answers, so a change to AnswerCpu,
// AnswerStatistics or AnswerInvitingUser affects both tables.
constexpr RequestRow kPrivateRequests[] = {
    PRQ(300100, "SET_GUI_WINDOW", ANY, 0, ANY_STATE, nullptr),
    PRQ(300101, "SET_LAYOUT_RECT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300102, "SNAP_WINDOW_RESIZE", ANY, 0, ANY_STATE, nullptr),
    PRQ(300200, "GET_BW_STATUS", AT_LEAST, 4, ANY_STATE, PrivateAlwaysOne),
    PRQ(300201, "GET_BANDWIDTH_INFO", ANY, 0, JOINED, nullptr),
    PRQ(300202, "GET_VIDEO_CAPTURE_RESOLUTION", ANY, 0, JOINED, nullptr),
    PRQ(300203, "GET_VIDEO_CAPTURE_FRAME_RATE", ANY, 0, JOINED, nullptr),
    PRQ(300204, "GET_VIDEO_ENCODE_RESOLUTION", ANY, 0, JOINED, nullptr),
    PRQ(300205, "GET_VIDEO_ENCODE_FRAME_RATE", ANY, 0, JOINED, nullptr),
    PRQ(300206, "GET_VIDEO_FRAME_RATE_INFO", ANY, 0, JOINED, nullptr),
    PRQ(300207, "GET_NUM_IFRAMES", ANY, 0, JOINED, nullptr),
    PRQ(300208, "GET_NUM_FIRS", ANY, 0, JOINED, nullptr),
    PRQ(300209, "GET_NUM_NACKS", ANY, 0, JOINED, nullptr),
    PRQ(300210, "GET_MEDIA_RTT", ANY, 0, JOINED, nullptr),
    PRQ(300211, "GET_RATE_SHAPER_INFO", ANY, 0, JOINED, nullptr),
    PRQ(300212, "GET_CURRENT_CPU_UTIL", AT_LEAST, 4, ANY_STATE, AnswerCpu),
    PRQ(300300, "GET_CURRENT_USER", ANY, 0, ANY_STATE, nullptr),
    PRQ(300400, "GET_LAYOUT", ANY, 0, FRAMEWORK, nullptr),
    PRQ(300500, "GET_SEND_MAX_KBPS", ANY, 0, FRAMEWORK, nullptr),
    PRQ(300501, "SET_SEND_MAX_KBPS", ANY, 0, ANY_STATE, nullptr),
    PRQ(300502, "GET_RECV_MAX_KBPS", ANY, 0, FRAMEWORK, nullptr),
    PRQ(300503, "SET_RECV_MAX_KBPS", ANY, 0, FRAMEWORK, nullptr),
    PRQ(300700, "STATISTICS_ENABLE", ANY, 0, ANY_STATE, AnswerStatistics<1>),
    PRQ(300701, "STATISTICS_DISABLE", ANY, 0, ANY_STATE, AnswerStatistics<0>),
    PRQ(300702, "GET_TOTAL_VIDEO_RESOLUTION", ANY, 0, ANY_STATE, nullptr),
    PRQ(300703, "GET_NUM_PARTICIPANTS", AT_LEAST, 4, ANY_STATE, nullptr),
    PRQ(300704, "GET_PARTICIPANT_URI_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300705, "GET_PARTICIPANT_NAME_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300706, "GET_PARTICIPANT_NUM_FIRS_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300707, "GET_PARTICIPANT_NUM_NACKS_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300708, "GET_PARTICIPANT_VIDEO_FRAME_RATE_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300709, "GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300710, "GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300711, "GET_PARTICIPANT_VIDEO_RESOLUTION_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300712, "GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300713, "GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300714, "GET_PARTICIPANT_STATISTIC_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300715, "GET_VIDEO_ENCODER_LAYERS", ANY, 0, JOINED, nullptr),
    PRQ(300716, "GET_AUDIO_STATS", ANY, 0, JOINED, nullptr),
    PRQ(300717, "GET_PARTICIPANT_DETAILS_AT", ANY, 0, ANY_STATE, nullptr),
    PRQ(300718, "SET_GUEST_TAG", AT_LEAST, 1, ANY_STATE, PrivateGuestTag),
    PRQ(300800, "GET_INVITING_USER", ANY, 0, ANY_STATE, AnswerInvitingUser),
    PRQ(300900, "GET_OR_SET_WINDOW_SHARES", ANY, 0, ANY_STATE, nullptr),
    PRQ(301000, "GET_NUM_DOCKED_WINDOWS", AT_LEAST, 4, ANY_STATE, PrivateDockedWindows),
    PRQ(301100, "GET_MEDIA_SERVER_IP", ANY, 0, ANY_STATE, nullptr),
    PRQ(301200, "GET_ON_CALL_FLAG", ANY, 0, ANY_STATE, nullptr),
    PRQ(301300, "GET_USING_PROXY", ANY, 0, ANY_STATE, nullptr),
    PRQ(301400, "GET_CURRENT_LANGUAGE", AT_LEAST, 4, ANY_STATE, nullptr),
    PRQ(301401, "SET_CURRENT_LANGUAGE", ANY, 0, ANY_STATE, nullptr),
    PRQ(301600, "GET_PORTAL_SERVER_ADDRESS", ANY, 0, ANY_STATE, nullptr),
    PRQ(301700, "GET_WEB_PROXY_STATE", ANY, 0, ANY_STATE, nullptr),
    PRQ(301800, "SHOW_AUDIO_DEBUG_WINDOW", ANY, 0, FRAMEWORK, nullptr),
    PRQ(301900, "GET_SIGNED_INFO", AT_LEAST, 2, ANY_STATE, nullptr),
    PRQ(302000, "GET_AUDIO_ENERGY_INFO", ANY, 0, ANY_STATE, nullptr),
    PRQ(302100, "GET_PORTAL_DATA_CACHE", ANY, 0, ANY_STATE, nullptr),
    PRQ(302101, "SET_PORTAL_DATA_CACHE_DEBUG", ANY, 0, ANY_STATE, nullptr),
    PRQ(302102, "GET_PORTAL_DATA_CACHE_SUMMARY", ANY, 0, ANY_STATE, nullptr),
    PRQ(302105, "GET_ENTITY_INFO", ANY, 0, ANY_STATE, nullptr),
    PRQ(302150, "GET_SELF_ACCOUNT_DATA", ANY, 0, ANY_STATE, nullptr),
    PRQ(302200, "GET_RC_ENABLED", AT_LEAST, 1, ANY_STATE, nullptr),
    PRQ(302204, "GET_PLUGINS", AT_LEAST, 2 * sizeof(void *), ANY_STATE, nullptr),
    PRQ(302205, "GET_SARVO_CLIENT_VERSION", ANY, 0, ANY_STATE, PrivateVersion),
    PRQ(302300, "SET_PID", EXACT, 129, ANY_STATE, PrivateSetPid),
    PRQ(302400, "SET_ENABLE_CLIENT_LINK", AT_LEAST, 1, ANY_STATE, PrivateSetFlag<&AppLogic::clientLinkEnabled>),
    PRQ(302401, "SET_ENABLE_HELPER_PORT_ROOM_LINK", AT_LEAST, 1, ANY_STATE,
        PrivateSetFlag<&AppLogic::helperRoomLinkEnabled>),
    PRQ(302450, "GET_LECTURE_MODE_STATUS", ANY, 0, ANY_STATE, nullptr),
    PRQ(302455, "CONTROL_RESOURCE_MONITORING", ANY, 0, ANY_STATE, nullptr),
    PRQ(302510, "GET_AEC_AGC_INFORMATION", ANY, 0, ANY_STATE, nullptr),
    PRQ(302520, "GET_DEVICES", ANY, 0, ANY_STATE, nullptr),
    PRQ(302521, "SET_DEVICES", ANY, 0, ANY_STATE, nullptr),
    PRQ(302524, "SET_CALL_WINDOW_AUTO_CLEAN", AT_LEAST, 1, ANY_STATE, PrivateSetFlag<&AppLogic::callWindowAutoClean>),
    PRQ(302525, "SET_LOGIN_TYPE", AT_LEAST, 4, ANY_STATE, PrivateLoginType),
    PRQ(302526, "SET_AUTHENTICATION_CERTIFICATE", ANY, 0, ANY_STATE, nullptr),
    PRQ(307001, "IS_APPROVED_DOMAIN", ANY, 0, ANY_STATE, nullptr),
    PRQ(307002, "SAVE_APPROVED_DOMAIN", ANY, 0, ANY_STATE, nullptr),
    PRQ(350000, "SET_REMOTE_SHARE_ENABLED", ANY, 0, ANY_STATE, AnswerOk),
    PRQ(350001, "GET_CAMERA_STATUS", ANY, 0, ANY_STATE, AnswerOk),
    PRQ(350002, "SEND_KEYPRESS", ANY, 0, ANY_STATE, AnswerOk),
};
#undef PRQ

// Runs at compile time for the static_asserts. Equal neighbours fail as well, so a duplicated id
// stops the build along with a misplaced row.
template <typename Row, size_t N>
constexpr bool Ascending(const Row (&rows)[N])
{
    for (size_t i = 1; i < N; ++i)
        if (rows[i - 1].id >= rows[i].id) return false;
    return true;
}
static_assert(Ascending(kInEvents) && Ascending(kPrivateInEvents), "IN events in id order");
static_assert(Ascending(kRequests) && Ascending(kPrivateRequests), "requests in id order");

// Binary search for the row with this id, giving its index or -1. Callers use the index for the
// slot array too, so they must test it for being negative first.
template <typename Row, size_t N>
ptrdiff_t IndexOf(const Row (&rows)[N], ZelUint32 id)
{
    const Row *end = rows + N;
    const Row *found = std::lower_bound(rows, end, id, [](const Row &row, ZelUint32 key) { return row.id < key; });
    // lower_bound gives the first row whose id is not smaller, which may be another row or the
    // end. Public event 1602 lands on row 1603 and yields -1; 9999 lands on the end, which must be
    // tested before the id is read.
    return found != end && found->id == id ? found - rows : -1;
}

// The slot arrays take their lengths from these counts, which keeps one slot for each row when a
// table grows.
constexpr size_t kInEventCount = sizeof(kInEvents) / sizeof(kInEvents[0]);
constexpr size_t kPrivateInEventCount = sizeof(kPrivateInEvents) / sizeof(kPrivateInEvents[0]);
constexpr size_t kRequestCount = sizeof(kRequests) / sizeof(kRequests[0]);
constexpr size_t kPrivateRequestCount = sizeof(kPrivateRequests) / sizeof(kPrivateRequests[0]);

// The registered operations, one slot per row at the same index. Static storage starts them as
// null, meaning not registered. They are atomic so that a registration and a dispatch on different
// threads do not race on the pointer.
std::atomic<AppInEventOperation> s_inEventOperations[kInEventCount];
std::atomic<AppInEventOperation> s_privateInEventOperations[kPrivateInEventCount];
std::atomic<AppRequestOperation> s_requestOperations[kRequestCount];
std::atomic<AppRequestOperation> s_privateRequestOperations[kPrivateRequestCount];

// Tells whether a command may run now. The state can change right after the test, so an operation
// that depends on it may still have to check for itself.
bool GuardHolds(const AppLogic *logic, AppCommandGuard guard)
{
    // Read once, so the three comparisons for IN_CALL look at the same value and cannot miss a
    // state that changes between them.
    const ZelUint32 state = logic->callState.load();
    switch (guard) {
    case APP_COMMAND_ANY_STATE:
        return true;
    case APP_COMMAND_JOINED:
        return state == APP_STATE_JOINED;
    case APP_COMMAND_IN_CALL:
        return state == APP_STATE_JOINING || state == APP_STATE_JOINED || state == APP_STATE_LEAVING;
    case APP_COMMAND_FRAMEWORK:
        // Asks only whether the framework object exists and leaves the call state out of it.
        return logic->framework.load() != nullptr;
    }
    // Reached for a guard without a case above: a new guard refuses its commands until it is
    // handled here.
    return false;
}

// Gives ZEL_FALSE both for an operation that failed and for one that is not registered. SendInCall
// turns either into the failure event; the other callers ignore the result.
ZelBool RunOperation(std::atomic<AppInEventOperation> &slot, AppLogic *logic, const void *block, ZelUint32 size)
{
    // Taken into a local so that the pointer tested is the pointer called, even if another thread
    // stores to the slot in between.
    const AppInEventOperation operation = slot.load();
    return operation != nullptr ? operation(logic, block, size) : ZEL_FALSE;
}

// The payload is the four-byte id of the finished command, so the host can tell which one ended:
// 200, 301 or 601 with the present table.
void Acknowledge(AppLogic *logic, ZelUint32 id)
{
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_END_PROGRESS, &id, sizeof(id));
}

// Reads a word at any alignment. There is no bounds test here, so the row's size must cover offset
// + 4: the bandwidth event reads at 0 and 4 and demands 8 bytes.
ZelUint32 Word(const void *block, size_t offset)
{
    ZelUint32 value = 0;
    memcpy(&value, static_cast<const unsigned char *>(block) + offset, sizeof(value));
    return value;
}

// Portal features that switch the chat sends off.
constexpr ZelUint32 kFeaturePrivateChat = 9, kFeatureGroupChat = 10;

// False when the feature list of the current sign-in (the guest's during a
// guest sign-in) holds the feature switched off; no list or no entry allows.
bool PortalFeatureAllows(AppLogic *logic, ZelUint32 feature)
{
    SarvoClientPortalFeatures features;
    SoapInterfaceGetPortalFeatures(AppLogicGetManager(logic)->guestMode.load() != 0 ? ZEL_TRUE : ZEL_FALSE, &features);
    // Capped at the array's length, so a larger count in the answer cannot lead the loop past its
    // end.
    const ZelUint32 count = std::min<ZelUint32>(features.count, SARVO_CLIENT_PORTAL_FEATURES_MAX);
    for (ZelUint32 i = 0; i < count; ++i)
        if (features.features[i].feature == feature && features.features[i].enabled == 0) return false;
    // Reached when no entry for the feature is switched off. If the list repeats a feature, a
    // single entry switched off is enough to refuse it.
    return true;
}

// The chat and command sends: refused outside a call, answered with an OUT
// event when the send fails.
void SendInCall(AppLogic *logic, const InEventRow &row, std::atomic<AppInEventOperation> &slot, const void *block,
                ZelUint32 size, ZelUint32 failureEvent)
{
    // Tested here and not through the row's guard, because a failed guard is silent while these
    // sends must leave an ERROR line. The host gets no OUT event in this case; that is kept for a
    // send that was tried and failed.
    if (logic->callState.load() != APP_STATE_JOINED) {
        COMMAND_LOG(ZEL_LOG_LEVEL_ERROR, "Can't send %s, not in call.", row.name);
        return;
    }
    // The event has no payload. It is also sent when no operation is registered, so the host is
    // not left waiting for a message that never went out.
    if (!RunOperation(slot, logic, block, size)) AppLogicSendOutEvent(logic, failureEvent, nullptr, 0);
}

// Common path of both IN dispatchers: size, then guard, then the row's kind. The order matters, as
// several kinds read the block straight away and rely on the size test having passed.
void RunInEvent(AppLogic *logic, const InEventRow &row, std::atomic<AppInEventOperation> &slot, const void *block,
                ZelUint32 size)
{
    // A null block counts as zero bytes whatever size came with it, so it fails in every row that
    // names a size. Rows with size 0 pass through untested, null block included.
    if (row.size != 0 && !AppLogicEventSizeIsValid(block != nullptr ? size : 0, row.size)) return;
    if (!GuardHolds(logic, row.guard)) return;
    switch (row.kind) {
    case IN_OPERATION:
        RunOperation(slot, logic, block, size);
        break;
    case IN_LOG_ONLY:
    case IN_SILENT:
        break;
    case IN_ACKNOWLEDGED:
        RunOperation(slot, logic, block, size);
        // Sent after the operation has returned, so the host sees the end of the progress only
        // when the work done inside the call is finished.
        Acknowledge(logic, row.id);
        break;
    case IN_BANDWIDTH: {
        const ZelUint32 level = Word(block, 0), kind = Word(block, 4);
        // Values outside the ranges are dropped without a log line. Level 7 with kind 3 goes
        // through; level 0, level 8 or kind 4 does not. Both words are unsigned, so a negative
        // number from the host fails the upper limit.
        if (level >= 1 && level <= 7 && kind >= 1 && kind <= 3) RunOperation(slot, logic, block, size);
        break;
    }
    case IN_ROOM_LINK: {
        // The short form is the long one's first 604 bytes with its guest
        // data empty; both reach the extended form's one operation.
        unsigned char extended[SARVO_CLIENT_ROOM_LINK_EX_SIZE] = {};
        memcpy(extended, block, SARVO_CLIENT_ROOM_LINK_GUEST_DATA_OFFSET);
        // Uses the slot of 1606, not the one passed in, so an operation registered under 1604
        // would not be run. The row for 1606 must stay in the table: the index is used without a
        // test.
        const ptrdiff_t index = IndexOf(kInEvents, 1606);
        RunOperation(s_inEventOperations[index], logic, extended, sizeof(extended));
        break;
    }
    case IN_PREVIEW: {
        const ZelUint32 mode = Word(block, 0);
        // The mode is unsigned, so one comparison is enough: -1 from a host arrives as 4294967295
        // and is refused too.
        if (mode > 3) {
            COMMAND_LOG(ZEL_LOG_LEVEL_ERROR, "Illegal preview mode (%u) passed to Preview()", mode);
            break;
        }
        RunOperation(slot, logic, block, size);
        break;
    }
    case IN_GROUP_CHAT:
    case IN_PRIVATE_CHAT:
        // The portal's feature lists, learned at sign-in, may switch chat
        // off; without a list chat is allowed.
        if (!PortalFeatureAllows(logic, row.kind == IN_GROUP_CHAT ? kFeatureGroupChat : kFeaturePrivateChat)) {
            // The portal's switch is tested before the call state, so a host with chat disabled
            // gets this warning even outside a call, and no OUT event.
            COMMAND_LOG(ZEL_LOG_LEVEL_WARNING, row.kind == IN_GROUP_CHAT
                                                   ? "Sending group chat is disabled - so ignoring the request"
                                                   : "Sending private chat is disabled - so ignoring the request");
            break;
        }
        // Both chat kinds report a failed send with the same event, 2610.
        SendInCall(logic, row, slot, block, size, 2610);
        break;
    case IN_GROUP_COMMAND:
    case IN_PRIVATE_COMMAND:
        SendInCall(logic, row, slot, block, size, 4010);
        break;
    case IN_FONT_FILE:
        COMMAND_LOG(ZEL_LOG_LEVEL_ERROR,
                    "OnGuiSetFontFile: Action not required by this client platform. Failed to set font file");
        break;
    case IN_SELECT_SPEAKER:
        COMMAND_LOG(ZEL_LOG_LEVEL_WARNING, "OnEventSelectSpeaker not available for this platform");
        break;
    case IN_CHANGE_BANDWIDTHS:
        // Kept before the operation runs, so the operation already finds the new level in the
        // logic, and the level stays even if no operation is registered.
        logic->bandwidthLevel.store(Word(block, 0));
        RunOperation(slot, logic, block, size);
        break;
    case IN_GET_CONFIGURATION: {
        // Always answered with the whole block, also when the get refused a
        // copy of the wrong size; the answer carries what the host sent.
        auto *answer = static_cast<unsigned char *>(ZelAllocatorAllocate(logic->allocator,
                                                                         SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE));
        // Without memory there is no answer at all; this is the one case in which the host gets no
        // configuration event.
        if (answer == nullptr) break;
        // Zeroed first, so that a short copy from the host leaves zeros in the rest of the answer
        // and not old memory.
        memset(answer, 0, SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE);
        // Takes what the host sent up to the block's size: a shorter copy fills only the front, a
        // longer one is cut. The first four bytes reach the answer this way and are not
        // overwritten below.
        if (block != nullptr) memcpy(answer, block, std::min<ZelUint32>(size, SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE));
        // Only a copy of exactly the record's size gets its configuration filled in, from byte 4
        // on. For any other size the host gets its own bytes back, padded with zeros.
        if (size == SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE)
            AppLogicGetConfiguration(logic, answer + 4, SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE - 4);
        AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION, answer,
                             SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE);
        // The allocator is given the same size as at the allocation, so change the two together.
        ZelAllocatorDeallocate(logic->allocator, answer, SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE);
        break;
    }
    // The size test at the top has ensured the whole record, so taking off the four leading bytes
    // cannot wrap around below zero.
    case IN_SET_CONFIGURATION: {
        // The copy is private to this event, so the set may read it in place.
        AppLogicSetConfiguration(logic, static_cast<unsigned char *>(const_cast<void *>(block)) + 4, size - 4);
        break;
    }
    case IN_SHOW_LOG_SETTINGS:
        // Without log settings the event does nothing.
        if (AppLogSettings *settings = SarvoClientGetLogSettings()) AppLogSettingsShowDialog(settings, 1);
        break;
    }
}

// Stores an operation in the slot at its row's index. The shared N makes the compiler reject a
// table paired with a slot array of another length. Registering again replaces the earlier
// operation, and null empties the slot.
template <typename Row, size_t N, typename Operation>
ZelBool SetOperation(const Row (&rows)[N], std::atomic<Operation> (&slots)[N], ZelUint32 id, Operation operation)
{
    const ptrdiff_t index = IndexOf(rows, id);
    // An id that is not in this table is no error yet: the callers go on to the private table and
    // report false only when both miss.
    if (index < 0) return ZEL_FALSE;
    slots[index].store(operation);
    return ZEL_TRUE;
}

bool SizeHolds(const RequestRow &row, ZelUint32 size)
{
    switch (row.rule) {
    case SIZE_ANY:
        return true;
    case SIZE_EXACT:
        return size == row.size;
    case SIZE_AT_LEAST:
        return size >= row.size;
    }
    // As with the guards, a rule without a case refuses the request.
    return false;
}

}  // namespace

ZelBool AppLogicSetInEventOperation(ZelUint32 id, AppInEventOperation operation)
{
    // Tries the public table first and stops there on a hit. The result says only that the id
    // exists; for a kind such as IN_LOG_ONLY the stored operation is not called.
    return SetOperation(kInEvents, s_inEventOperations, id, operation) ||
           SetOperation(kPrivateInEvents, s_privateInEventOperations, id, operation);
}

ZelBool AppLogicSetRequestOperation(ZelUint32 id, AppRequestOperation operation)
{
    // Also succeeds for a request with a built-in answer, but that answer still takes precedence
    // over the operation stored here.
    return SetOperation(kRequests, s_requestOperations, id, operation) ||
           SetOperation(kPrivateRequests, s_privateRequestOperations, id, operation);
}

// The table numbers are 0 public IN events, 1 private IN events, 2 public requests and 3 private
// requests. Any other number counts as an empty table, which the two functions below build on.
ZelUint32 AppLogicCommandCount(ZelUint32 table)
{
    const size_t counts[] = {kInEventCount, kPrivateInEventCount, kRequestCount, kPrivateRequestCount};
    return table < 4 ? static_cast<ZelUint32>(counts[table]) : 0;
}

ZelUint32 AppLogicCommandId(ZelUint32 table, ZelUint32 index)
{
    // An unknown table has the count 0, so each index is refused here and the default case below
    // can only mean table 3. No row has the id 0, so 0 clearly means "no such row".
    if (index >= AppLogicCommandCount(table)) return 0;
    switch (table) {
    case 0:
        return kInEvents[index].id;
    case 1:
        return kPrivateInEvents[index].id;
    case 2:
        return kRequests[index].id;
    default:
        return kPrivateRequests[index].id;
    }
}

// Tells whether a command leads to any code at present: handled by the dispatcher, answered by a
// built-in, or backed by a registered operation. The result can change as operations are
// registered.
ZelBool AppLogicCommandIsCarriedOut(ZelUint32 table, ZelUint32 index)
{
    if (index >= AppLogicCommandCount(table)) return ZEL_FALSE;
    // Lists the kinds that are complete without an operation. A new kind falls to the default and
    // counts as needing one, so a kind handled entirely in RunInEvent must be added here.
    const auto needsOperation = [](InEventKind kind) {
        switch (kind) {
        case IN_LOG_ONLY:
        case IN_SILENT:
        case IN_FONT_FILE:
        case IN_SELECT_SPEAKER:
        case IN_GET_CONFIGURATION:
        case IN_SET_CONFIGURATION:
        case IN_SHOW_LOG_SETTINGS:
            return false;
        default:
            return true;
        }
    };
    switch (table) {
    case 0: {
        const InEventRow &row = kInEvents[index];
        // The short room link runs the extended one's operation.
        if (row.kind == IN_ROOM_LINK) return s_inEventOperations[IndexOf(kInEvents, 1606)].load() != nullptr;
        // Event 700 is only logged and so counts as carried out with an empty slot; event 100
        // counts only once its operation is registered.
        return !needsOperation(row.kind) || s_inEventOperations[index].load() != nullptr;
    }
    case 1:
        return !needsOperation(kPrivateInEvents[index].kind) || s_privateInEventOperations[index].load() != nullptr;
    case 2:
        // Either source is enough. AnswerOk counts as well, although it does nothing but accept
        // the request.
        return kRequests[index].answer != nullptr || s_requestOperations[index].load() != nullptr;
    default:
        return kPrivateRequests[index].answer != nullptr || s_privateRequestOperations[index].load() != nullptr;
    }
}

// Null means an unknown id, but also the known events 1804 and 1805, which have no name. Callers
// must test the result before printing it.
const char *AppInEventName(ZelUint32 id)
{
    ptrdiff_t index = IndexOf(kInEvents, id);
    if (index >= 0) return kInEvents[index].name;
    index = IndexOf(kPrivateInEvents, id);
    return index >= 0 ? kPrivateInEvents[index].name : nullptr;
}

const char *AppRequestName(ZelUint32 id)
{
    // Looks in the public table first. The names are literals, so the pointer stays valid and must
    // not be freed.
    ptrdiff_t index = IndexOf(kRequests, id);
    if (index >= 0) return kRequests[index].name;
    index = IndexOf(kPrivateRequests, id);
    return index >= 0 ? kPrivateRequests[index].name : nullptr;
}

void AppLogicOnInEvent(AppLogic *logic, ZelUint32 id, const void *block, ZelUint32 size)
{
    const ptrdiff_t index = IndexOf(kInEvents, id);
    if (index < 0) {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, EventsCategory(), "Received unknown public in event!");
        return;
    }
    const InEventRow &row = kInEvents[index];
    // Must come before the log line: the silent rows have a null name, which must not reach %s.
    if (row.kind == IN_SILENT) return;
    // Event 501 is logged at DEBUG and the others at INFO. The line appears before the size and
    // guard tests, so "Received" does not mean that the event was carried out.
    ZEL_LOG_PRINTF(id == 501 ? ZEL_LOG_LEVEL_DEBUG : ZEL_LOG_LEVEL_INFO, EventsCategory(), "Received %s", row.name);
    RunInEvent(logic, row, s_inEventOperations[index], block, size);
}

void AppLogicOnPrivateInEvent(AppLogic *logic, ZelUint32 id, const void *block, ZelUint32 size)
{
    const ptrdiff_t index = IndexOf(kPrivateInEvents, id);
    if (index < 0) {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, EventsCategory(), "Received unknown private in event!");
        return;
    }
    // No test for IN_SILENT here, since each private row has a name; a nameless row added to that
    // table would need one.
    const InEventRow &row = kPrivateInEvents[index];
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, EventsCategory(), "Received %s", row.name);
    RunInEvent(logic, row, s_privateInEventOperations[index], block, size);
}

// Answers a host request and returns a status: UNKNOWN for an id not in the table, WRONG_SIZE when
// the block does not fit, NOT_AVAILABLE when the guard fails or nobody answers, else what the
// answer returns.
ZelUint32 AppLogicOnGuiRequest(ZelUint32 id, void *block, ZelUint32 size, AppLogic *logic)
{
    const ptrdiff_t index = IndexOf(kRequests, id);
    if (index < 0) {
        COMMAND_LOG(ZEL_LOG_LEVEL_WARNING, "Got an unhandled SarvoClientRequest!");
        return SARVO_CLIENT_REQUEST_UNKNOWN;
    }
    const RequestRow &row = kRequests[index];
    COMMAND_LOG(row.logAtInfo ? ZEL_LOG_LEVEL_INFO : ZEL_LOG_LEVEL_DEBUG, "Received %s", row.name);
    // Makes a null block and an empty one the same case, so EXACT and AT_LEAST rows refuse it and
    // the answers of ANY rows can test the size alone.
    if (block == nullptr) size = 0;
    if (!SizeHolds(row, size)) {
        if (id == 101700) COMMAND_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    // Placed after the size test, which proves that the count lies inside the block, and before
    // the guard, which may return without calling anything.
    if (id == 101503) PutWord(static_cast<unsigned char *>(block) + kParticipantsCountOffset, 0);
    if (!GuardHolds(logic, row.guard)) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    // Public requests have no participant index, so 0 is passed for it; only the private record
    // carries one.
    if (row.answer != nullptr) return row.answer(logic, block, size, 0);
    const AppRequestOperation operation = s_requestOperations[index].load();
    // A request that is listed but has no operation yet looks to the host just like one refused by
    // its guard.
    return operation != nullptr ? operation(logic, block, size, 0) : SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
}

// Reads the type, data, size and index from the host's record and dispatches by type. The request
// itself must not be null; AnswerPrivate ensures that through its row's exact size.
void AppLogicOnGuiPrivateRequest(SarvoClientPrivateRequest *request, AppLogic *logic)
{
    const ptrdiff_t index = IndexOf(kPrivateRequests, request->type);
    if (index < 0) {
        COMMAND_LOG(ZEL_LOG_LEVEL_WARNING, "Received SARVO_CLIENT_REQUEST_PRIVATE that is unknown!(requestType = %d)",
                    (int)request->type);
        return;
    }
    const RequestRow &row = kPrivateRequests[index];
    COMMAND_LOG(ZEL_LOG_LEVEL_DEBUG, "Received %s", row.name);
    // The size counts only when there is data, as for public requests. It is kept in a local, so
    // the host's record is not changed.
    const ZelUint32 size = request->data != nullptr ? request->size : 0;
    // A private request reports only through its block: one it cannot
    // answer leaves the block as it was.
    if (!SizeHolds(row, size) || !GuardHolds(logic, row.guard)) return;
    if (row.answer != nullptr) {
        // The status is dropped, as the function has no way to return it. The built-in answers
        // ignore the index; it matters to the registered operations.
        row.answer(logic, request->data, size, request->index);
        return;
    }
    const AppRequestOperation operation = s_privateRequestOperations[index].load();
    // With no operation registered the block stays as it was, so a host that must tell the
    // difference has to fill the block with a known value beforehand.
    if (operation != nullptr) operation(logic, request->data, size, request->index);
}
