// The renderer's callbacks to the host and the framework callback events.
#include <string.h>

#include <vector>

#include "AppFecc.h"
#include "AppLogicCall.h"
#include "AppLogicDevices.h"
#include "AppLogicEndpoint.h"
#include "AppLogicEvents.h"
#include "AppLogicJoin.h"
#include "AppLogicWatch.h"
#include "ZelLog.h"
#include "ZelRemoteParticipant.h"
#include "ZelUri.h"

#define CALLBACKS_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED and _REMOVED.
struct RemoteSourceChanged
{
    // Takes only the values 0 and 2, which SendSourceChanged maps from the renderer's kinds 0 and
    // 1.
    ZelUint32 sourceType;
    char uri[257];
    char displayName[128];
    char sourceName[128];
    ZelUint8 reserved[3];
};
// The fields add up to 4 + 257 + 128 + 128 = 517 bytes, and the three reserved bytes bring that to
// 520, a multiple of the leading integer's 4-byte alignment. The compiler therefore adds no
// padding of its own, and a changed array size fails the build instead of shifting what the host
// reads.
static_assert(sizeof(RemoteSourceChanged) == 520, "the host's record is 520 bytes");

// Truncates to size - 1 bytes and always terminates; null is copied as an empty text. size must be
// at least 1, since size - 1 would wrap at 0. Bytes after the terminator are left as they were, so
// callers clear the record first.
void CopyText(char *to, size_t size, const char *from)
{
    if (from == nullptr) from = "";
    const size_t length = strnlen(from, size - 1);
    memcpy(to, from, length);
    to[length] = '\0';
}

// The URI text of the source's participant; false (logged) when it cannot
// be written.
bool SourceOwnerUri(const ZelRemoteSource *source, char *uri, size_t size)
{
    const ZelRemoteParticipant *participant = source != nullptr ? ZelRemoteSourceGetParticipant(source) : nullptr;
    const ZelUri *owner = participant != nullptr ? ZelRemoteParticipantGetUri(participant) : nullptr;
    uri[0] = '\0';
    // A source without a participant or URI is not a failure: the caller goes on with an empty
    // text and has to allow for it.
    if (owner == nullptr) return true;
    const ZelUint32 length = ZelUriToCStr(owner, uri, static_cast<ZelUint32>(size));
    // A returned length equal to size already counts as too long, because the terminator needs a
    // byte as well. With a 10-byte buffer, 9 is the longest URI accepted.
    if (length >= size) {
        CALLBACKS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstruct() returned error!");
        return false;
    }
    return true;
}

void SendSourceChanged(AppLogic *logic, ZelUint32 id, ZelInt32 kind, ZelRemoteSource *source, const char *uri)
{
    const ZelRemoteParticipant *participant = ZelRemoteSourceGetParticipant(source);
    // This is where a source without a participant is dropped, as SourceOwnerUri lets it through
    // with an empty URI. Kinds other than 0 and 1 have no sourceType and are not reported either.
    if (participant == nullptr || (kind != 0 && kind != 1)) return;
    RemoteSourceChanged record;
    // Clearing the whole record keeps stack contents out of the unused text tails and the reserved
    // bytes, all of which are sent to the host.
    memset(&record, 0, sizeof(record));
    record.sourceType = kind == 0 ? 0u : 2u;
    CopyText(record.uri, sizeof(record.uri), uri);
    CopyText(record.displayName, sizeof(record.displayName), ZelRemoteParticipantGetName(participant));
    CopyText(record.sourceName, sizeof(record.sourceName), ZelRemoteSourceGetName(source));
    AppLogicSendOutEvent(logic, id, &record, sizeof(record));
}

}  // namespace

ZelBool AppLogicSendEventRestartStaticWatchSource(AppLogic *logic, const SarvoClientInEventWatchVideoSource *watch)
{
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE, watch, sizeof(*watch), logic);
}

void ParticipantRemoteSourceAddEvent(ZelInt32 kind, ZelRemoteSource *source, AppLogic *logic)
{
    if (logic == nullptr || source == nullptr) return;
    char uri[SARVO_CLIENT_WATCH_URI_SIZE];
    // A URI that cannot be written ends the whole event: no camera-control state is set, no watch
    // is restarted and the host is not told.
    if (!SourceOwnerUri(source, uri, sizeof(uri))) return;
    if (kind == 0) AppFeccSetParticipantFeccState(logic, uri, 0);
    // Static watches are looked up by URI and only for kind 0, so an empty URI is kept away from
    // the search. On a match the lookup fills watch, which is then passed on as the block of the
    // internal event.
    if (kind == 0 && uri[0] != '\0') {
        SarvoClientInEventWatchVideoSource watch;
        if (LogicFindStaticWatchEntry(logic, &watch, uri)) {
            CALLBACKS_LOG(ZEL_LOG_LEVEL_INFO, "Remote Video source of %s being statically watched is added", uri);
            if (AppLogicIsRunning(logic))
                AppLogicSendEventRestartStaticWatchSource(logic, &watch);
        }
    }
    SendSourceChanged(logic, SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED, kind, source, uri);
}

void ParticipantRemoteSourceRemovedEvent(ZelInt32 kind, ZelRemoteSource *source, AppLogic *logic)
{
    if (logic == nullptr || source == nullptr) return;
    char uri[SARVO_CLIENT_WATCH_URI_SIZE];
    if (!SourceOwnerUri(source, uri, sizeof(uri))) return;
    // Mirrors the add callback, which passes 0 for the same participant; here the state is 1.
    if (kind == 0) AppFeccSetParticipantFeccState(logic, uri, 1);
    SendSourceChanged(logic, SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED, kind, source, uri);
}

void LogicOnParticipantsChanged(ZelAppRenderer *renderer, AppLogic *logic)
{
    LogicReportParticipantCount(renderer, logic);
}

void LogicReportParticipantCount(ZelAppRenderer *renderer, AppLogic *logic)
{
    if (logic == nullptr || renderer == nullptr) return;
    // Participant changes reach the host only while joined; one that comes
    // while the join is being finished (JOINING, or JOINED before JoinGood
    // sent the activation) is kept and reported by JoinGood.
    const ZelUint32 state = logic->callState.load();
    if (state == APP_STATE_JOINING || (state == APP_STATE_JOINED && !LogicConferenceActiveReported())) {
        // False ends the report here; true means that the change is not being held, and it is
        // reported at once like one that comes while joined.
        if (!LogicHoldParticipantChangeUntilJoined(logic)) return;
    } else if (state != APP_STATE_JOINED) {
        return;
    }
    UpdateParticipantMap(logic);
    ZelUint32 count = 0;
    // The renderer's query reads its participant under the resource lock,
    // which its detach writes it under. The participant itself stays: this
    // runs on one of its threads (its roster hooks) or on the event thread
    // before the leave can start; the object's lock is not taken here, as
    // the participant's release holds it while it waits for those threads.
    ZelRemoteParticipantList participants;
    if (ZelRemoteParticipantListConstruct(&participants, logic->allocator) != nullptr) {
        // When the list cannot be constructed or the query fails, count stays 0 and both events
        // are still sent with that value. The list is destructed only if its construction
        // succeeded.
        if (ZelAppRendererGetRemoteParticipants(renderer, &participants))
            count = ZelRemoteParticipantListGetSize(&participants);
        ZelRemoteParticipantListDestruct(&participants);
    }
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED, &count, sizeof(count));
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, &count, sizeof(count));
}

// Packs the fields one after another: button at 0, clicks at 4, x at 8, y at 12, the four single
// bytes at 16 to 19 and words at 20 to 31. action is left out. out must have room for 32 bytes,
// which is not checked here.
void LogicCopyVideoWindowMouseRecord(const AppVideoWindowInput *input, ZelUint8 *out)
{
    ZelUint8 *at = out;
    auto put = [&at](const void *value, size_t size) {
        memcpy(at, value, size);
        at += size;
    };
    put(&input->button, 4);
    put(&input->clicks, 4);
    put(&input->x, 4);
    put(&input->y, 4);
    put(&input->shift, 1);
    put(&input->control, 1);
    put(&input->alt, 1);
    put(&input->spare, 1);
    put(input->words, sizeof(input->words));
}

void LogicOnVideoWindowInput(ZelAppRenderer *renderer, ZelUint32 kind, const AppVideoWindowInput *input,
                             const AppVideoWindowTile *tile, AppLogic *logic)
{
    // Without a host callback nothing is handled at all, so a double click does not change the
    // renderer's video mode either.
    if (logic == nullptr || logic->eventCallback == nullptr || input == nullptr) return;
    // True only for a remote source's tile that shows an application share; the video mode changes
    // below apply to no other tile.
    const bool shareTile =
        tile != nullptr && tile->kind == 2 && tile->source != nullptr && ZelRemoteSourceIsApplication(tile->source);
    ZelUint8 mouse[32];
    switch (kind) {
    case 2: {
        if (!shareTile) return;
        ZelUint32 mode = 0;
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_VIDEO_MODE_CHANGED, &mode, sizeof(mode));
        return;
    }
    case 3:
    case 4: {
        // The key data goes out only with a key press; a release carries 0 in its place.
        const ZelUint32 record[2] = {input->words[0], kind == 3 ? input->words[1] : 0u};
        AppLogicSendOutEvent(logic, kind == 3 ? SARVO_CLIENT_OUT_EVENT_KEY_DOWN : SARVO_CLIENT_OUT_EVENT_KEY_UP,
                             const_cast<ZelUint32 *>(record), sizeof(record));
        return;
    }
    case 5:
        // A double click on a share tile switches its mode, to 4 when the tile's flag is set and
        // to 1 otherwise. The host gets the mode change first and then the ordinary mouse-down
        // record, which is sent for every press, whatever the tile.
        if (input->clicks == 2 && shareTile && renderer != nullptr) {
            ZelUint32 mode = tile->flag ? 4u : 1u;
            ZelAppRendererSetVideoMode(renderer, tile->source, mode);
            AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_VIDEO_MODE_CHANGED, &mode, sizeof(mode));
        }
        LogicCopyVideoWindowMouseRecord(input, mouse);
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_MOUSE_DOWN, mouse, sizeof(mouse));
        return;
    case 6:
    case 7:
        LogicCopyVideoWindowMouseRecord(input, mouse);
        AppLogicSendOutEvent(logic, kind == 6 ? SARVO_CLIENT_OUT_EVENT_MOUSE_UP : SARVO_CLIENT_OUT_EVENT_MOUSE_MOVE,
                             mouse, sizeof(mouse));
        return;
    case 9: {
        // Actions 0 to 2 pass unchanged and anything higher becomes 3, so an action of 7 is sent
        // as 3.
        const ZelUint32 action = input->action <= 2 ? input->action : 3u;
        // The order is y, clicks, x, action, unlike the mouse record. The casts keep the bits of
        // negative coordinates: -1 travels as 0xFFFFFFFF and reads as -1 again when taken as
        // signed.
        const ZelUint32 record[4] = {static_cast<ZelUint32>(input->y), input->clicks,
                                     static_cast<ZelUint32>(input->x), action};
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_VIDEO_WINDOW_INPUT, const_cast<ZelUint32 *>(record),
                             sizeof(record));
        return;
    }
    default:
        return;
    }
}

// Dispatches by id alone; block and size go to the handlers unchecked, so each handler has to
// validate them itself. An id without a handler is logged and dropped.
void OnCallbackEvent(ZelUint32 id, AppLogic *logic, const void *block, ZelUint32 size)
{
    switch (id) {
    case APP_CALLBACKEVENT_REMOTEDISCONNECT:
        CALLBACKS_LOG(ZEL_LOG_LEVEL_INFO, "Received %s", AppCallbackEventName(id));
        RemoteDisconnect(logic, block, size);
        return;
    case APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER:
        CALLBACKS_LOG(ZEL_LOG_LEVEL_INFO, "Received %s", AppCallbackEventName(id));
        SarvoClientHandleNetworkInterfaceChangeEvent(logic);
        return;
    default:
        // The device events (1 to 5) belong to the device logic, which logs
        // them as received.
        if (id >= 1 && id <= 5) {
            AppLogicOnDeviceCallbackEvent(logic, id, block, size);
            return;
        }
        CALLBACKS_LOG(ZEL_LOG_LEVEL_WARNING, "Got an unhandled AppCallbackEvent!");
        return;
    }
}
