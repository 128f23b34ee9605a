// Far-end camera control and the conference's recording and webcast state.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppFeccInternal.h"
#include "AppLogicLecture.h"
#include "AppYcapTransaction.h"
#include "ZelAppRenderer.h"
#include "ZelDataBuffer.h"

namespace appfecc {

namespace {
// Keeps the list of participants whose cameras can be controlled, the one now under control, and
// the recording and webcast flags, in one State guarded by its lock. News arrives by two routes,
// the application-control client and the conference client, and both end in the same update steps,
// which change the state under the lock and send host events after releasing it. Host commands go
// out by whichever route last delivered a camera list. Code that needs the call's objects holds a
// Use, and ending the call waits until the last Use is gone.
ZelLogLazyCategory s_category = ZEL_LOG_LAZY_CATEGORY_INIT;
}  // namespace

// The State is created on first use, which C++ makes thread-safe for a local static, and is never
// deleted. A callback that arrives after the call has ended can therefore still lock it and find
// plus.valid at 0.
State &Fecc()
{
    static State *state = new State();  // lives for the process, as the engine's other singletons
    return *state;
}

// Takes a counted hold on the current call. The fields are copied and users is raised under one
// lock, so the copies belong to one call and AppFeccConfClientUninitCall cannot destroy the
// conference client while the hold lasts. Without a valid call nothing is counted, and the caller
// must check ok() before using the rest. The lock is not recursive, so a Use must not be created
// or destroyed while s.lock is held.
Use::Use()
{
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.plus.valid) return;
    ok_ = true;
    logic_ = s.plus.logic;
    lp_ = s.plus.localParticipant;
    client_ = &s.plus.confClient;
    renderer_ = s.plus.renderer;
    localUri_ = s.localUri;
    s.users++;
}

Use::~Use()
{
    // Only a hold that was counted may be given back. Lowering the count for a failed one would
    // take users below its true value and let the call's end go ahead too early.
    if (!ok_) return;
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    if (--s.users == 0) s.idle.notify_all();
}

// Copies text into a fixed field, cutting it to fit and always ending it with a zero byte. With
// size 4 and "abcdef", n is 3 and the field becomes "abc". Null text gives an empty field, and
// size 0 writes nothing. Bytes after the terminator keep their old values, which is why the event
// builders clear their blocks first.
void CopyText(char *field, size_t size, const char *text)
{
    if (size == 0) return;
    size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n != 0) memcpy(field, text, n);
    field[n] = '\0';
}

std::string LogSafe(const char *text)
{
    if (text == nullptr || text[0] == '\0') return std::string();
    // The digest is short; the plain form is the text itself.
    std::string out(strlen(text) + 129, '\0');
    // The converter fills a buffer larger than its output may need, so the string is afterwards
    // cut at the first zero byte. Without that cut the returned string would carry the unused zero
    // bytes in its length.
    ZelClientUtilsGetUnreadableCharInCharOut(text, &out[0], static_cast<ZelUint32>(out.size()),
                                             ZelAllocatorGetDefault());
    out.resize(strlen(out.c_str()));
    return out;
}

Found::~Found()
{
    // The handle is a reference of its own, taken by GetRemoteParticipant on a match. When nothing
    // matched, impl is still null and there is nothing to release.
    if (handle.impl != nullptr) ZelRemoteParticipantDestruct(&handle);
}

namespace {

// True when at least one of the participant's sources has type 0, the value this file treats as
// video. Each source's description is read under that source's own lock. If the sources cannot be
// fetched the answer is false, which ProcessFeccList and the list request turn into privacy 1.
bool HasVideo(const ZelRemoteParticipant *p)
{
    bool video = false;
    ZelVector_ZelRemoteSource sources;
    ZelVector_ZelRemoteSourceConstructDefault(&sources, ZelAllocatorGetDefault());
    if (ZelRemoteParticipantGetRemoteSources(p->impl, &sources))
        for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&sources); i++) {
            ZelRemoteSourceImpl *impl = ZelVector_ZelRemoteSourceAt(&sources, i)->impl;
            ZelMutexLock(&impl->lock);
            video = video || impl->description.type == 0;
            ZelMutexUnlock(&impl->lock);
        }
    ZelVector_ZelRemoteSourceDestruct(&sources);
    return video;
}

// The participant's first video source into out (referenced); false when
// it has none.
bool FirstVideoSource(const ZelRemoteParticipant *p, ZelRemoteSource *out, ZelUint32 *count)
{
    // The count reports all sources, not just the video ones, and is 0 when they cannot be
    // fetched. On true the caller owns the reference in out and must destruct it; on false out is
    // left untouched.
    bool found = false;
    *count = 0;
    ZelVector_ZelRemoteSource sources;
    ZelVector_ZelRemoteSourceConstructDefault(&sources, ZelAllocatorGetDefault());
    if (ZelRemoteParticipantGetRemoteSources(p->impl, &sources)) {
        *count = ZelVector_ZelRemoteSourceSize(&sources);
        for (ZelUint32 i = 0; i < *count && !found; i++) {
            const ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&sources, i);
            ZelMutexLock(&s->impl->lock);
            const bool video = s->impl->description.type == 0;
            ZelMutexUnlock(&s->impl->lock);
            if (video) {
                // The reference has to be taken here, because the vector that holds the source is
                // destroyed before the function returns.
                ZelRemoteSourceConstructCopy(out, s);
                found = true;
            }
        }
    }
    ZelVector_ZelRemoteSourceDestruct(&sources);
    return found;
}

}  // namespace

// Looks the URI up in the call's remote participants by exact text and fills out from the first
// match. The caller passes a fresh Found and reads out->found, since there is no return value.
// Null is treated as an empty URI.
void GetRemoteParticipant(const Use &use, const char *uri, bool refresh, Found *out)
{
    (void)refresh;  // the call's list is read afresh on every lookup
    if (uri == nullptr) uri = "";
    // The local user is not a remote participant, so found stays false, just as for an unknown
    // URI. AppFeccSetParticipantVideoMode relies on this: a lookup that finds nobody is passed on
    // as a request about the local side.
    if (!use.localUri().empty() && use.localUri() == uri) {
        FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Found self in %s", uri);
        return;
    }
    ZelVector_ZelRemoteParticipant list;
    ZelVector_ZelRemoteParticipantConstructDefault(&list, ZelAllocatorGetDefault());
    ZelLocalParticipantGetRemoteParticipants(use.lp(), &list);
    const ZelUint32 size = ZelVector_ZelRemoteParticipantSize(&list);
    for (ZelUint32 i = 0; i < size && !out->found; i++) {
        const ZelRemoteParticipant *p = ZelVector_ZelRemoteParticipantAt(&list, i);
        char text[1024];
        ZelUriToCStr(ZelRemoteParticipantGetUri(p), text, sizeof text);
        if (strcmp(text, uri) != 0) continue;
        out->found = true;
        out->uri = text;
        out->name = ZelRemoteParticipantGetName(p);
        out->hasVideo = HasVideo(p);
        out->position = ZelRemoteParticipantGetSelectionPosition(p);
        // The element p lives in the list destroyed below, so out gets its own copy of the handle.
        // It is what lets SetPinMode ask for the sources later, and the destructor of Found
        // releases it.
        ZelRemoteParticipantConstructCopy(&out->handle, p);
    }
    ZelVector_ZelRemoteParticipantDestruct(&list);
    if (!out->found) FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Could not find %s in list of %lu", uri, (unsigned long)size);
}

void SendOut(AppLogic *logic, ZelUint32 id, void *block, ZelUint32 size)
{
    if (logic != nullptr) AppLogicSendOutEvent(logic, id, block, size);
}

}  // namespace appfecc

using namespace appfecc;

namespace {

bool Joined(const AppLogic *logic)
{
    return logic != nullptr && logic->callState.load() == APP_STATE_JOINED;
}
bool JoiningOrJoined(const AppLogic *logic)
{
    if (logic == nullptr) return false;
    const ZelUint32 state = logic->callState.load();
    return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
}

// Counts the slots that can be controlled: privacy 0 and not the local user. With privacy values
// 0, 1, 0 and the third slot being the local URI, the result is 1. The caller must already hold
// s.lock, as taking it here again would deadlock.
ZelUint32 CountLocked(const State &s)
{
    ZelUint32 n = 0;
    for (ZelUint32 i = 0; i < s.count; i++)
        if (s.privacy[i] == 0 && (s.localUri.empty() || s.localUri != s.uris[i])) n++;
    return n;
}

void SendCount(AppLogic *logic, ZelUint32 count)
{
    SendOut(logic, SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, &count, sizeof count);
}

void SendLost(AppLogic *logic, ZelUint32 reason, const std::string &uri)
{
    AppFeccControlledLostEvent e;
    // Clearing the whole block also clears padding and the tail of the text field, which CopyText
    // leaves alone, so no leftover stack bytes go out with the event. The other event builders do
    // the same.
    memset(&e, 0, sizeof e);
    e.reason = reason;
    CopyText(e.participantUri, sizeof e.participantUri, uri.c_str());
    SendOut(logic, SARVO_CLIENT_OUT_EVENT_FECC_PARTICIPANT, &e, sizeof e);
}

void SendInfo(AppLogic *logic, ZelUint32 kind, ZelUint8 on)
{
    AppFeccConferenceInfoEvent e;
    memset(&e, 0, sizeof e);
    e.kind = kind;
    e.on = on;
    SendOut(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, &e, sizeof e);
}

void SendCameraEvent(AppLogic *logic, const char *uri, ZelUint32 code, const char *id, const char *data)
{
    AppFeccCameraControl e;
    memset(&e, 0, sizeof e);
    CopyText(e.participantUri, sizeof e.participantUri, uri);
    e.command = code;
    CopyText(e.commandId, sizeof e.commandId, id);
    CopyText(e.commandData, sizeof e.commandData, data);
    SendOut(logic, SARVO_CLIENT_OUT_EVENT_FECC_CAMERA_CONTROL, &e, sizeof e);
}

bool FeccEndpointOn() { return AppConfigurationGetFeccEndpoint(&appConfig) != 0; }
bool FeccControllerOn() { return AppConfigurationGetFeccController(&appConfig) != 0; }

// Host code <-> application-control camera command.
AppYcapCameraCommand YcapCommandOf(ZelUint32 code)
{
    switch (code) {
    case APP_FECC_PAN_RIGHT: return APPYCAP_CAMERA_COMMAND_PAN_RIGHT;
    case APP_FECC_PAN_LEFT: return APPYCAP_CAMERA_COMMAND_PAN_LEFT;
    case APP_FECC_TILT_UP: return APPYCAP_CAMERA_COMMAND_TILT_UP;
    case APP_FECC_TILT_DOWN: return APPYCAP_CAMERA_COMMAND_TILT_DOWN;
    case APP_FECC_ZOOM_IN: return APPYCAP_CAMERA_COMMAND_ZOOM_IN;
    case APP_FECC_ZOOM_OUT: return APPYCAP_CAMERA_COMMAND_ZOOM_OUT;
    case APP_FECC_VISCA_COMMAND: return APPYCAP_CAMERA_COMMAND_VISCA;
    default: return APPYCAP_CAMERA_COMMAND_NONE;
    }
}
// Inverts YcapCommandOf by trying the host codes in turn, so the switch there stays the only table
// to maintain. Code 6 is passed over and is therefore never returned. A command that no tried code
// maps to gives -1, which OnRemoteControl takes as a reason to drop the indication.
ZelInt32 HostCodeOf(AppYcapCameraCommand command)
{
    for (ZelUint32 code = 0; code <= APP_FECC_VISCA_COMMAND; code++)
        if (code != 6 && YcapCommandOf(code) == command) return static_cast<ZelInt32>(code);
    return -1;
}

// The list update, run on each new list of URIs.
void ProcessFeccList(const Use &use, const std::vector<std::string> *list)
{
    // A slot is prepared without the lock, because looking up participants calls into the local
    // participant and their sources. The default position is never compared, since sorting looks
    // only at slots that were found.
    struct Slot
    {
        std::string uri;
        ZelUint8 privacy = 0;
        bool found = false;
        ZelInt32 position = 24;
    };
    std::vector<Slot> slots;
    if (list != nullptr)
        for (const std::string &uri : *list) {
            // Once the list is full the remaining URIs are ignored, in the order they arrived and
            // before sorting. The local user is skipped after this check and takes no slot.
            if (slots.size() == APP_FECC_MAX_PARTICIPANTS) break;
            if (!use.localUri().empty() && uri == use.localUri()) continue;
            Slot slot;
            // Cutting the URI to the slot's size now keeps the lookup, the stored text and later
            // comparisons working on the same string.
            slot.uri = uri.substr(0, APP_FECC_URI_SIZE - 1);
            Found p;
            GetRemoteParticipant(use, slot.uri.c_str(), slots.empty(), &p);
            // A participant that is not found still gets a slot, with privacy 0, so it counts as
            // controllable. AppFeccOnGuiGetFeccListRequest looks it up again and leaves it out if
            // it is still missing.
            if (p.found) {
                slot.found = true;
                slot.privacy = p.hasVideo ? 0 : 1;
                slot.position = p.position;
            } else {
                FECC_LOG(ZEL_LOG_LEVEL_DEBUG,
                         "Failed to get details of remote participant of FECC Participant with URI = %s",
                         slot.uri.c_str());
            }
            FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "fecc part: %s", slot.uri.c_str());
            slots.push_back(std::move(slot));
        }
    // By selected position, lowest first; slots whose participant is not
    // found stay where they are.
    for (size_t i = 0; i < slots.size(); i++) {
        if (!slots[i].found) continue;
        // Found slots trade places only with found slots. With positions 5, not found, 2 the first
        // pass swaps the outer two and gives 2, not found, 5. After each swap best must be
        // renewed, or a later slot that is larger than the new value but smaller than the old one
        // would be swapped in.
        ZelInt32 best = slots[i].position;
        for (size_t j = i + 1; j < slots.size(); j++)
            if (slots[j].found && slots[j].position < best) {
                std::swap(slots[i], slots[j]);
                best = slots[i].position;
            }
    }

    State &s = Fecc();
    bool lost = false;
    std::string lostUri;
    ZelUint32 count;
    {
        // Replacing the slots and checking the controlled participant happen under one hold, so no
        // other thread sees the new list together with a controlled URI that is no longer in it. A
        // null or empty list ends up here with no slots, which clears everything and drops any
        // controlled participant.
        std::lock_guard<std::mutex> hold(s.lock);
        s.count = 0;
        memset(s.privacy, 0, sizeof s.privacy);
        memset(s.uris, 0, sizeof s.uris);
        for (const Slot &slot : slots) {
            CopyText(s.uris[s.count], APP_FECC_URI_SIZE, slot.uri.c_str());
            s.privacy[s.count] = slot.privacy;
            s.count++;
        }
        if (s.controlledSet) {
            bool present = false;
            for (ZelUint32 i = 0; i < s.count; i++) present = present || strcmp(s.uris[i], s.controlledUri) == 0;
            if (!present) {
                lost = true;
                // The URI is saved before it is erased, because the event that names it is sent
                // only after the lock is released.
                lostUri = s.controlledUri;
                s.controlledSet = 0;
                s.controlledUri[0] = '\0';
            }
        }
        count = CountLocked(s);
    }
    // Events go out with the lock free, since a handler that called back into an entry point of
    // this file would otherwise block on the same lock. The loss is reported before the new count,
    // and the count only while joining or joined.
    if (lost) SendLost(use.logic(), APP_FECC_LOST_LEFT_LIST, lostUri);
    if (JoiningOrJoined(use.logic())) SendCount(use.logic(), count);
}

// Chooses the route for later camera commands: 1 sends them as application-control indications, 0
// through the conference client. YcapEvent and CameraListChanged each set it when their route
// brings a camera list, so the latest one decides.
void SetOverYcap(ZelUint8 on)
{
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    s.plus.overYcap = on;
}

// Selects how YcapSend delivers text: 1 as "Camera" data, 2 as "Recording" conference data. It has
// to be set before a message or reply is sent, because YcapSend reads it at that moment.
void SetReplyChannel(ZelUint32 channel)
{
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    s.plus.replyChannel = channel;
}

// Null until AppFeccConfClientInit has started a client, and again after AppFeccConfClientUninit.
// The client outlives single calls, so a result that is not null does not mean that a call is
// valid.
AppYcapClient *Ycap()
{
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.ycap;
}

// --- The conference-information update ---------------------------------------

void ProcessConferenceInfoUpdate(AppLogic *logic, const ZelUint8 *recording, const ZelUint8 *webcasting)
{
    // A null pointer means that the update says nothing about that flag, and the flag keeps its
    // value. Changes are collected under the lock and sent after it, in the order they were found.
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "ConferenceInfoUpdate event received");
    State &s = Fecc();
    std::vector<std::pair<ZelUint32, ZelUint8>> events;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // An active webcast implies recording, so the recording value in the same update is not
        // looked at. On the change to webcast both events are sent, recording first, even if
        // recording was already on. A repeated webcast-on update sends nothing.
        if (webcasting != nullptr && *webcasting) {
            if (!s.webcastOn) {
                FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "ConferenceInfoUpdate - Webcast is ON. Hence recording is also ON");
                s.webcastOn = 1;
                events.push_back({APP_FECC_INFO_RECORDING, 1});
                s.recordingOn = 1;
                events.push_back({APP_FECC_INFO_WEBCAST, 1});
            } else {
                FECC_LOG(ZEL_LOG_LEVEL_INFO, "ConferenceInfoUpdate - Webcast was ON before and no status change identified");
            }
        } else {
            if (webcasting != nullptr) {
                // Ending the webcast leaves recordingOn as it is. If both were on and the update
                // says webcast 0 and recording 1, only the webcast event goes out; if recording is
                // 0 as well, its own event follows.
                if (s.webcastOn) {
                    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "ConferenceInfoUpdate - Webcast is OFF");
                    s.webcastOn = 0;
                    events.push_back({APP_FECC_INFO_WEBCAST, 0});
                } else {
                    FECC_LOG(ZEL_LOG_LEVEL_INFO,
                             "ConferenceInfoUpdate - Webcast was OFF before and no status change identified");
                }
            }
            if (recording != nullptr) {
                if (*recording && !s.recordingOn) {
                    FECC_LOG(ZEL_LOG_LEVEL_INFO, "ConferenceInfoUpdate - Recording is ON");
                    s.recordingOn = 1;
                    events.push_back({APP_FECC_INFO_RECORDING, 1});
                } else if (*recording) {
                    FECC_LOG(ZEL_LOG_LEVEL_INFO,
                             "ConferenceInfoUpdate - Recording is ON before and no status change identified");
                } else if (s.recordingOn) {
                    FECC_LOG(ZEL_LOG_LEVEL_INFO, "ConferenceInfoUpdate - Recording is OFF");
                    s.recordingOn = 0;
                    events.push_back({APP_FECC_INFO_RECORDING, 0});
                } else {
                    FECC_LOG(ZEL_LOG_LEVEL_INFO,
                             "ConferenceInfoUpdate - Recording is OFF before and no status change identified");
                }
            }
        }
    }
    for (const auto &e : events) SendInfo(logic, e.first, e.second);
}

// --- The application-control channel -------------------------------------------

ZelBool YcapSend(const char *text, ZelUint32 size, void *, AppYcapTransaction *)
{
    // The text comes with a length, while the logging and sending calls below take C strings, so a
    // terminated copy is made first.
    const std::string copy(text, size);
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Send: %s", LogSafe(copy.c_str()).c_str());
    Use use;
    if (!use.ok()) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "AppFecc ycapSend request is ignored: LogicPlus is not valid");
        return ZEL_FALSE;
    }
    ZelUint32 channel;
    {
        State &s = Fecc();
        std::lock_guard<std::mutex> hold(s.lock);
        channel = s.plus.replyChannel;
    }
    ZelInt32 result;
    if (channel == 1) {
        result = ZelLocalParticipantSendGenericData(use.lp(), "Camera", copy.c_str(), size);
    } else if (channel == 2) {
        result = ZelLocalParticipantSendConferenceGenericData(use.lp(), nullptr, "Recording", copy.c_str());
    } else {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "YcapSend: dataId %d is unknown", (int)channel);
        // Any value other than 0 counts as failure below, so an unknown channel ends in ZEL_FALSE
        // like a send that was refused.
        result = 3;
    }
    if (result != 0) {
        FECC_LOG(ZEL_LOG_LEVEL_INFO,
                 "FeccEndPointUpdate subscribe YCAP message send required for 2.1.4 backward compatibility "
                 "failed(%d) - server might be of newer version",
                 (int)result);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Turns a remote camera command into a host event, provided far-end control is on and the command
// names this endpoint. It never closes the transaction; YcapEvent does that afterwards, whichever
// way this returns. The id and data texts are copied into the event, so they need to last only for
// the call.
void OnRemoteControl(AppYcapTransaction *t)
{
    const char *source = AppYcapRemoteControlTransactionGetSourceUri(t);
    if (source == nullptr) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Remote Control Indication is missing a parameter");
        return;
    }
    Use use;
    if (!use.ok()) return;
    const YCAP20IndicationMessage *indication = AppYcapTransactionGetIndication(t);
    // Without an indication the destination is empty. It then cannot equal a local URI that is not
    // empty, and an empty local URI is refused as well, so such a message is always ignored below.
    const char *destination = indication != nullptr ? ZelStringCStr(&indication->DestinationUri) : "";
    if (!FeccEndpointOn()) {
        FECC_LOG(ZEL_LOG_LEVEL_WARNING, "Remote Control Indication from %s ignored: far-end control is off", source);
        return;
    }
    if (use.localUri().empty() || use.localUri() != destination) {
        FECC_LOG(ZEL_LOG_LEVEL_WARNING, "Remote Control Indication for %s is not for this endpoint", destination);
        return;
    }
    const ZelInt32 code = HostCodeOf(AppYcapRemoteControlTransactionGetCommand(t));
    if (code < 0) return;
    SendCameraEvent(use.logic(), source, static_cast<ZelUint32>(code), AppYcapRemoteControlTransactionGetCommandId(t),
                    AppYcapRemoteControlTransactionGetCommandData(t));
}

// Handles what the application-control client reports. Each branch has to finish the transaction:
// either it closes it, or it answers and closes it only if the answer could not be sent. A new
// event that does neither would leave its transaction open.
ZelBool YcapEvent(ZelUint32 event, AppYcapTransaction *t, void *)
{
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "YCAP Event: %i", (int)event);
    switch (event) {
    case APPYCAP_EVENT_TRANSACTION_TIMEOUT:
        FECC_LOG(ZEL_LOG_LEVEL_WARNING, "Transaction %d timed out\n", (int)AppYcapTransactionGetId(t));
        AppYcapTransactionClose(t);
        break;
    case APPYCAP_EVENT_REQUEST_EVENTNOTIFY:
        if (AppYcapEventNotifyTransactionIsFeccEndpointUpdate(t)) {
            SetOverYcap(1);
            Use use;
            YCAP20FeccEndpointListType *list = AppYcapEventNotifyTransactionGetFeccEndpointList(t);
            if (list != nullptr) {
                std::vector<std::string> uris;
                for (ZelUint32 i = 0; i < ZelVector_ZelStringSize(&list->FeccEndpointUri); i++)
                    uris.emplace_back(ZelStringCStr(ZelVector_ZelStringAt(&list->FeccEndpointUri, i)));
                // Without a valid call the list is dropped, but the notification is still answered
                // below. A missing list is passed on as null and empties the stored one.
                if (use.ok()) ProcessFeccList(use, &uris);
            } else {
                FECC_LOG(ZEL_LOG_LEVEL_INFO,
                         "Event APPYCAP_EVENT_REQUEST_EVENTNOTIFY received with no controllable camera");
                if (use.ok()) ProcessFeccList(use, nullptr);
            }
            // The answer travels through YcapSend, so the channel must be set before responding.
            // The conference-information branch selects channel 2 for the same reason, and its
            // answer goes out as "Recording" data.
            SetReplyChannel(1);
            if (!AppYcapEventNotifyTransactionRespond(t, 1, nullptr)) AppYcapTransactionClose(t);
        } else if (AppYcapEventNotifyTransactionIsConferenceInfoUpdate(t)) {
            AppLogic *logic;
            {
                State &s = Fecc();
                std::lock_guard<std::mutex> hold(s.lock);
                logic = s.plus.logic;
            }
            ProcessConferenceInfoUpdate(logic, AppYcapEventNotifyTransactionGetRecording(t),
                                        AppYcapEventNotifyTransactionGetWebcasting(t));
            SetReplyChannel(2);
            if (!AppYcapEventNotifyTransactionRespond(t, 1, nullptr)) AppYcapTransactionClose(t);
        } else {
            AppYcapTransactionClose(t);
        }
        break;
    case APPYCAP_EVENT_RESPONSE_EVENTSUBSCRIBE:
        FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Received APPYCAP_EVENT_RESPONSE_EVENTSUBSCRIBE event");
        AppYcapTransactionClose(t);
        break;
    case APPYCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES:
        FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Received APPYCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES event");
        AppYcapTransactionClose(t);
        break;
    case APPYCAP_EVENT_INDICATION_REMOTECONTROL:
        OnRemoteControl(t);
        AppYcapRemoteControlTransactionClose(t);
        break;
    default:
        FECC_LOG(ZEL_LOG_LEVEL_INFO, "Received unexpected event %d", (int)event);
        AppYcapTransactionClose(t);
        break;
    }
    return ZEL_TRUE;
}

ZelBool FeccInfoCb(const char *, const char *content, ZelUint32 length, void *, void *)
{
    AppFeccOnCameraGenericData(content, length);
    return ZEL_TRUE;
}

void GeneralConferenceDataCb(ZelLocalParticipant *, const char *sender, const char *name, const char *text, void *)
{
    // Null only for the router's own data; an empty sender is nobody.
    AppFeccOnConferenceGenericData(sender, name, text);
}

// --- The conference client's listener ------------------------------------------

void CameraListChanged(ZelCsConfClient *, void *, ZelUint8, ZelVector_ZelCsConfDataParserCameraType *)
{
    Use use;
    if (!use.ok()) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "camera list change while logicPlus is invalid");
        return;
    }
    // From here on camera commands use the conference client again, until the next endpoint update
    // arrives over application control.
    SetOverYcap(0);
    ZelVector_ZelCsConfDataParserCameraType table;
    ZelVector_ZelCsConfDataParserCameraTypeConstructDefault(&table, ZelAllocatorGetDefault());
    // The list is read afresh from the client, and the one handed to the callback is ignored.
    // Entries without a URI are skipped, and the URIs are copied into strings before the table is
    // destroyed.
    const ZelUint32 n = ZelCsConfClientCameraGetList(use.client(), &table);
    std::vector<std::string> uris;
    for (ZelUint32 i = 0; i < n; i++) {
        ZelCsConfDataParserItemType info;
        const ZelString *altId, *cameraId, *name, *type, *source, *uri = nullptr;
        ZelUint8 controlPresent, statusPresent;
        ZelUint32 control;
        ZelCsConfDataCameraStatus status;
        if (ZelCsConfClientCameraListGetInfo(&table, i, &info, &altId, &cameraId, &name, &type, &controlPresent,
                                             &control, &source, &statusPresent, &status, &uri) &&
            uri != nullptr)
            uris.emplace_back(ZelStringCStr(uri));
    }
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&table);
    ProcessFeccList(use, uris.empty() ? nullptr : &uris);
}

void CameraControlListener(ZelCsConfClient *, void *, const char *sender, const ZelString *, const ZelUint32 *pan,
                           const ZelUint32 *tilt, const ZelUint32 *zoom, const ZelUint32 *, ZelUint32)
{
    // A missing sender becomes an empty string, so the entry point gets text in every case. The
    // two VISCA listeners do the same and differ only in the flag that marks a response.
    AppFeccOnConfClientCameraControl(sender != nullptr ? sender : "", pan, tilt, zoom);
}

void ViscaCommandListener(ZelCsConfClient *, void *, const char *sender, const ZelString *, const ZelDataBuffer *b)
{
    AppFeccOnConfClientVisca(sender != nullptr ? sender : "", ZelDataBufferGetDataConst(b), ZelDataBufferGetLength(b),
                             ZEL_FALSE);
}

void ViscaResponseListener(ZelCsConfClient *, void *, const char *sender, const ZelString *, const ZelDataBuffer *b)
{
    AppFeccOnConfClientVisca(sender != nullptr ? sender : "", ZelDataBufferGetDataConst(b), ZelDataBufferGetLength(b),
                             ZEL_TRUE);
}

void RecorderListChanged(ZelCsConfClient *client, void *, ZelUint8, ZelVector_ZelCsConfDataParserRecorderType *)
{
    ZelUint8 recording = 0, webcast = 0;
    ZelCsConfClientRecorderGetState(client, &recording, &webcast);
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "recording: %u, webcast: %u", recording, webcast);
    State &s = Fecc();
    bool recordingChanged, webcastChanged, valid;
    AppLogic *logic;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // Old and new values are compared and stored under one hold, so two updates at once cannot
        // both report the same change. The flags are kept even when no call is valid; only the
        // events are held back then. Unlike ProcessConferenceInfoUpdate, this takes recording and
        // webcast as independent values.
        recordingChanged = s.recordingOn != recording;
        webcastChanged = s.webcastOn != webcast;
        s.recordingOn = recording;
        s.webcastOn = webcast;
        valid = s.plus.valid != 0;
        logic = s.plus.logic;
    }
    if (!valid) return;
    if (recordingChanged) SendInfo(logic, APP_FECC_INFO_RECORDING, recording);
    if (webcastChanged) SendInfo(logic, APP_FECC_INFO_WEBCAST, webcast);
}

// --- Video mode --------------------------------------------------------------------

bool SetPinMode(const Use &use, const Found *p, ZelUint32 mode, ZelUint32 action)
{
    // Applies a video mode to a participant, or to the local side when p is null. Action 0 sets
    // the mode of the first video source and action 100 pins it. The local side accepts only 100
    // and is pinned by passing no source. A missing renderer, a participant without video or an
    // unknown action gives false.
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Set Pin Mode");
    auto *renderer = static_cast<ZelAppRenderer *>(use.renderer());
    if (p == nullptr) {
        bool ok = false;
        if (action == 100) {
            FECC_LOG(ZEL_LOG_LEVEL_WARNING, "Setting self pin");
            ok = renderer != nullptr && ZelAppRendererPinVideo(renderer, nullptr, mode);
        } else {
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Action type unsupported for NULL rp: %d", (int)action);
        }
        FECC_LOG(ZEL_LOG_LEVEL_WARNING, "Self pin returning %d", ok ? 1 : 0);
        return ok;
    }
    ZelRemoteSource source{nullptr};
    ZelUint32 count = 0;
    const bool hasVideo = FirstVideoSource(&p->handle, &source, &count);
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "numSources: %d", (int)count);
    bool ok = false;
    if (action == 0) {
        if (hasVideo && renderer != nullptr) {
            ZelAppRendererSetVideoMode(renderer, &source, mode);
            ok = true;
        }
    } else if (action == 100) {
        FECC_LOG(ZEL_LOG_LEVEL_WARNING, "Pinning!");
        ok = hasVideo && renderer != nullptr && ZelAppRendererPinVideo(renderer, &source, mode);
    } else {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Unknown action type %d", (int)action);
    }
    // The source was constructed only if a video source was found, so only then is there a
    // reference to release.
    if (hasVideo) ZelRemoteSourceDestruct(&source);
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Set Pin Mode: %d", ok ? 1 : 0);
    return ok;
}

}  // namespace

// --- Entry points ---------------------------------------------------------------------

ZelInt32 AppFeccGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&s_category, "AppFecc", "Far-end camera control and conference messages");
}

void AppFeccSetAppParticipant(void *appParticipant)
{
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    s.appParticipant = appParticipant;
}

// Remembers the URI for this call and the following ones. A running call takes it over at once
// unless it is empty or null; that only clears the stored value, and the next call falls back to
// the participant's own URI. A Use that already exists keeps the URI it copied.
void AppFeccSetLocalUri(const char *uri)
{
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    s.callLocalUri = uri != nullptr ? uri : "";
    if (s.plus.valid && !s.callLocalUri.empty()) s.localUri = s.callLocalUri;
}

// Sets up a call in a fixed order: end the previous one, fill the state, make sure the
// application-control client runs, then build the conference client. The call becomes valid only
// in the last step, so until then every Use fails and callbacks that need one drop their data.
void AppFeccConfClientInit(AppLogic *logic, ZelLocalParticipant *lp, void *appRenderer, ZelTimerManager *timers)
{
    State &s = Fecc();
    if (logic == nullptr || lp == nullptr) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct ConfClient");
        return;
    }
    // The conference client is rebuilt in the same storage, so the previous one must be destroyed
    // first. This waits for all holders, so the calling thread must not own a Use.
    AppFeccConfClientUninitCall();
    char own[APP_FECC_URI_SIZE * 4];
    ZelUriToCStr(&lp->uri, own, sizeof own);
    AppYcapClient *ycap;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.plus.logic = logic;
        s.plus.localParticipant = lp;
        s.plus.renderer = appRenderer;
        s.plus.replyChannel = 1;
        // A URI given through AppFeccSetLocalUri wins over the participant's own. It decides who
        // counts as self in the list, in the count and in incoming commands.
        s.localUri = !s.callLocalUri.empty() ? s.callLocalUri : own;
        s.count = 0;
        memset(s.uris, 0, sizeof s.uris);
        memset(s.privacy, 0, sizeof s.privacy);
        s.controlledSet = 0;
        s.controlledUri[0] = '\0';
        s.recordingOn = 0;
        s.webcastOn = 0;
        ycap = s.ycap;
    }
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "First time lp: %08lx", (unsigned long)(uintptr_t)lp);
    if (ycap == nullptr) {
        // Created at most once and reused by later calls. Its context points into the State, which
        // is never freed, so the pointer stays good between calls. A client that was created but
        // did not start is destroyed here and never stored, so the next call tries again.
        ycap = AppYcapClientCreate("ConfInfoUpdate", &YcapEvent, &YcapSend, &s.plus, timers, logic->allocator);
        if (ycap == nullptr || !AppYcapClientStart(ycap)) {
            if (ycap != nullptr) AppYcapClientDestroy(ycap);
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to create YcapClient");
            std::lock_guard<std::mutex> hold(s.lock);
            s.plus.logic = nullptr;
            s.plus.localParticipant = nullptr;
            s.plus.renderer = nullptr;
            s.plus.replyChannel = 0;
            s.plus.overYcap = 0;
            return;
        }
        std::lock_guard<std::mutex> hold(s.lock);
        s.ycap = ycap;
    }
    ZelCsConfClientListener listener;
    memset(&listener, 0, sizeof listener);
    // The camera list is needed only for controlling others. Without the controller setting the
    // callback stays null from the memset, and the conference client's list never reaches
    // ProcessFeccList.
    if (FeccControllerOn()) listener.cameraListChanged = &CameraListChanged;
    listener.cameraControlStart = &CameraControlListener;
    listener.viscaCommand = &ViscaCommandListener;
    listener.viscaResponse = &ViscaResponseListener;
    listener.recorderListChanged = &RecorderListChanged;
    listener.textMessageReceived = &TextMessageListener;
    if (ZelCsConfClientConstruct(&s.plus.confClient, lp, &listener, &s.plus) != nullptr) {
        lp->callbacks.conferenceGenericData = &GeneralConferenceDataCb;
        std::lock_guard<std::mutex> hold(s.lock);
        // Set only after the conference client is complete, because from this moment a Use hands
        // out its address. If construction failed, valid stays 0 and AppFeccConfClientUninitCall
        // will not try to destroy it.
        s.plus.valid = 1;
    } else {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to construct ConfClient");
    }
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Registering for FECC Data - ZelLocalParticipantRegisterGenericDataCallback");
    if (!ZelLocalParticipantRegisterGenericDataCallback(lp, "Camera", &FeccInfoCb, &s.plus))
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Registration for FECC YCAP events failed");
}

// Announces the local camera and asks for updates about others, each according to its setting.
// Being an endpoint needs a valid call, because the camera is published through the conference
// client. The subscription needs only the application-control client.
void AppFeccSubscribeNotifyFeccEvent(void)
{
    // The requests below leave through YcapSend, so the camera channel is selected first in case
    // the last message used the recording channel.
    SetReplyChannel(1);
    Use use;
    AppYcapClient *ycap = Ycap();
    if (FeccEndpointOn() && use.ok()) {
        ZelString id, name, type, source;
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelStringConstructCStr(&id, APP_FECC_CAMERA_ID, a);
        ZelStringConstructCStr(&name, APP_FECC_CAMERA_NAME, a);
        ZelStringConstructCStr(&type, "unknown", a);
        ZelStringConstructCStr(&source, "", a);
        if (!ZelCsConfClientCameraPublish(use.client(), 1, &id, &name, &type, 3, &source,
                                          (ZelCsConfDataCameraStatus)1))
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to publish camera");
        ZelStringDestruct(&id);
        ZelStringDestruct(&name);
        ZelStringDestruct(&type);
        ZelStringDestruct(&source);
        if (ycap != nullptr) {
            AppYcapTransaction *t = AppYcapPublishCapabilitiesTransactionCreate(ycap, APP_FECC_CAMERA_NAME);
            // A transaction that could not be sent is destroyed here. Once sent, it is closed by
            // YcapEvent when its response or timeout arrives, so it must not be touched after
            // success.
            if (t != nullptr && !AppYcapClientSendRequest(t)) AppYcapTransactionDestroy(t);
        }
    }
    if (FeccControllerOn() && ycap != nullptr) {
        AppYcapTransaction *t = AppYcapEventSubscribeTransactionCreate(ycap, 0, ZEL_TRUE);
        if (t == nullptr) {
            FECC_LOG(ZEL_LOG_LEVEL_ERROR,
                     "Failed to subscribe FECC YCAP event notifications - create transaction failed");
        } else if (!AppYcapClientSendRequest(t)) {
            AppYcapTransactionDestroy(t);
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to subscribe FECC YCAP event notifications - send failed");
        }
    }
}

// Ends the call's part: the conference client goes once no caller uses it.
// The call's local participant may be gone already, so it is not touched;
// its callbacks find the state invalid and drop what they get.
void AppFeccConfClientUninitCall(void)
{
    State &s = Fecc();
    {
        std::unique_lock<std::mutex> hold(s.lock);
        if (!s.plus.valid) return;
        // Clearing valid before waiting stops new holds from being counted, so users can only
        // fall. The wait releases the lock, which lets the destructor of Use lower the count and
        // wake this thread. A thread that holds a Use itself would wait here forever.
        s.plus.valid = 0;
        s.idle.wait(hold, [&] { return s.users == 0; });
    }
    // Runs after the lock is released. Nobody can reach the client any more: the last hold is gone
    // and valid is 0. A second call returns early above, so it is destroyed once.
    ZelCsConfClientDestruct(&s.plus.confClient);
}

void AppFeccConfClientUninit(void)
{
    State &s = Fecc();
    AppFeccConfClientUninitCall();
    AppYcapClient *ycap;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // The pointer is taken out of the state first, so Ycap() gives null to later callers.
        // Stopping happens without the lock, because YcapEvent and YcapSend take it and a callback
        // running during the stop would block.
        ycap = s.ycap;
        s.ycap = nullptr;
    }
    if (ycap != nullptr) {
        AppYcapClientStop(ycap);
        AppYcapClientDestroy(ycap);
    }
    std::lock_guard<std::mutex> hold(s.lock);
    s.recordingOn = 0;
    s.webcastOn = 0;
}

ZelUint32 AppFeccCountControllableParticipants(void)
{
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    return CountLocked(s);
}

void AppFeccOnCameraGenericData(const char *text, ZelUint32 length)
{
    if (text == nullptr) return;
    // The text may lack a terminator, so the scan is limited to length; a zero byte inside it ends
    // the message early.
    const std::string copy(text, strnlen(text, length));
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "FECC Info Rcvd: %s", LogSafe(copy.c_str()).c_str());
    AppYcapClient *ycap = Ycap();
    if (ycap != nullptr) AppYcapClientReceive(ycap, copy.data(), static_cast<ZelUint32>(copy.size()));
}

void AppFeccOnConferenceGenericData(const char *sender, const char *name, const char *text)
{
    if (name == nullptr) name = "";
    if (text == nullptr) text = "";
    Use use;
    if (!use.ok()) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "logicPlus is invalid, data: %s", LogSafe(text).c_str());
        return;
    }
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "General Conf data: %s", LogSafe(text).c_str());
    // Recording messages belong to the application-control client, and everything else goes to the
    // conference client. The name is compared without regard to case, so "recording" takes this
    // path and its sender check too.
    if (strcasecmp(name, "Recording") == 0) {
        // As the conference client takes ConfData: from the router only.
        if (sender != nullptr) {
            FECC_LOG(ZEL_LOG_LEVEL_WARNING, "Recording data from participant %s dropped", sender);
            return;
        }
        AppYcapClient *ycap = Ycap();
        if (ycap != nullptr) AppYcapClientReceive(ycap, text, static_cast<ZelUint32>(strlen(text)));
        return;
    }
    ZelCsConfClientGenericDataReceived(use.client(), use.lp(), sender, name, text, use.lp()->userData);
}

// Turns the conference client's movement values into one host code. Later axes win: pan 0 with
// zoom 1 first gives pan right and then becomes zoom in. A tilt or zoom value other than 0 or 1
// leaves the earlier code standing, and if no axis gives a code nothing is sent.
void AppFeccOnConfClientCameraControl(const char *participantUri, const ZelUint32 *pan, const ZelUint32 *tilt,
                                      const ZelUint32 *zoom)
{
    Use use;
    if (!use.ok() || !FeccEndpointOn()) return;
    ZelInt32 code = -1;
    if (pan != nullptr) code = *pan == 0 ? APP_FECC_PAN_RIGHT : *pan == 1 ? APP_FECC_PAN_LEFT : -1;
    if (tilt != nullptr && (*tilt == 0 || *tilt == 1)) code = *tilt == 1 ? APP_FECC_TILT_UP : APP_FECC_TILT_DOWN;
    if (zoom != nullptr && (*zoom == 0 || *zoom == 1)) code = *zoom == 1 ? APP_FECC_ZOOM_IN : APP_FECC_ZOOM_OUT;
    if (code < 0) return;
    SendCameraEvent(use.logic(), participantUri, static_cast<ZelUint32>(code), "", "");
}

// The message is exactly 256 bytes: the command id in the first 128 and the data in the second.
// Any other length is refused before the copies, which read up to offset 254.
void AppFeccOnConfClientVisca(const char *participantUri, const ZelUint8 *bytes, ZelUint32 length, ZelBool response)
{
    if (length != 256 || bytes == nullptr) {
        if (response)
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "invalid visca response len: %lu", (unsigned long)length);
        else
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "invalid visca command len: %lu", (unsigned long)length);
        return;
    }
    Use use;
    if (!use.ok() || !FeccEndpointOn()) return;
    char id[128], data[128];
    // Each half gives 127 bytes and a terminator, since the sender may have filled it without one.
    // The last byte of each half, at offsets 127 and 255, is not carried over.
    memcpy(id, bytes, 127);
    id[127] = '\0';
    memcpy(data, bytes + 128, 127);
    data[127] = '\0';
    SendCameraEvent(use.logic(), participantUri, response ? APP_FECC_VISCA_RESPONSE : APP_FECC_VISCA_COMMAND, id,
                    data);
}

// Sends a host command to a participant by the route in use, or hands it straight back if it is
// aimed at the local user. ZEL_FALSE means that the command was not accepted: no valid call, not
// joined, no block, a bad code or no buffer. A send that fails afterwards still gives ZEL_TRUE.
ZelBool AppFeccSendCameraControl(AppLogic *logic, const AppFeccCameraControl *block)
{
    Use use;
    if (!use.ok()) {
        FECC_LOG(ZEL_LOG_LEVEL_WARNING, "send cmd will invalid");
        return ZEL_FALSE;
    }
    if (!Joined(logic) || block == nullptr) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "AppFeccSendCameraControl is not allowed in current state of SarvoClient!");
        return ZEL_FALSE;
    }
    char uri[APP_FECC_URI_SIZE], commandId[129], commandData[129];
    // The block's texts need not be terminated, so bounded copies are used for comparing, logging
    // and sending. The id and data copies have 129 bytes, room for 128 characters and the
    // terminator.
    CopyText(uri, sizeof uri, block->participantUri);
    CopyText(commandId, sizeof commandId, block->commandId);
    CopyText(commandData, sizeof commandData, block->commandData);
    if (!use.localUri().empty() && use.localUri() == uri) {
        AppFeccCameraControl back = *block;
        back.participantUri[APP_FECC_URI_SIZE - 1] = '\0';
        SendOut(logic, SARVO_CLIENT_OUT_EVENT_FECC_CAMERA_CONTROL, &back, sizeof back);
        return ZEL_TRUE;
    }
    State &s = Fecc();
    bool overYcap;
    std::string controlled;
    {
        // Route and controlled URI are read together and copied, so the sends below run without
        // the lock and a change made meanwhile affects only the next command.
        std::lock_guard<std::mutex> hold(s.lock);
        overYcap = s.plus.overYcap != 0;
        if (s.controlledSet) controlled = s.controlledUri;
    }
    const ZelUint32 code = block->command;
    if (overYcap) {
        // Code 6 is refused on this route before the mapping is asked, matching HostCodeOf, which
        // never yields it. Codes that YcapCommandOf does not know are refused in the same way.
        const AppYcapCameraCommand command = code == 6 ? APPYCAP_CAMERA_COMMAND_NONE : YcapCommandOf(code);
        if (command == APPYCAP_CAMERA_COMMAND_NONE) {
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Bad command: %i to participantID %s", (int)code, uri);
            return ZEL_FALSE;
        }
        const bool visca = command == APPYCAP_CAMERA_COMMAND_VISCA;
        SetReplyChannel(1);
        AppYcapClient *ycap = Ycap();
        AppYcapTransaction *t =
            ycap == nullptr ? nullptr
                            : AppYcapRemoteControlTransactionCreate(
                                  ycap, use.localUri().c_str(), uri, command,
                                  visca && commandId[0] != '\0' ? commandId : nullptr,
                                  visca && commandData[0] != '\0' ? commandData : nullptr);
        if (t != nullptr && !AppYcapClientSendIndication(t)) AppYcapTransactionDestroy(t);
        return ZEL_TRUE;
    }
    ZelString cameraId;
    ZelStringConstructCStr(&cameraId, APP_FECC_CAMERA_ID, ZelAllocatorGetDefault());
    ZelBool result = ZEL_TRUE;
    if (code <= APP_FECC_ZOOM_OUT) {
        // For movements an empty target means the participant now under control. The VISCA branch
        // and the application-control route use the URI exactly as given.
        const std::string destination = uri[0] != '\0' ? std::string(uri) : controlled;
        ZelUint32 value = 0;
        const ZelUint32 *pan = nullptr, *tilt = nullptr, *zoom = nullptr;
        switch (code) {
        // One axis pointer is set and the others stay null. The values mirror those read in
        // AppFeccOnConfClientCameraControl: 1 is left, up and in, 0 is right, down and out. A
        // change on one side must be made on the other.
        case APP_FECC_PAN_RIGHT: value = 0; pan = &value; break;
        case APP_FECC_PAN_LEFT: value = 1; pan = &value; break;
        case APP_FECC_TILT_UP: value = 1; tilt = &value; break;
        case APP_FECC_TILT_DOWN: value = 0; tilt = &value; break;
        case APP_FECC_ZOOM_IN: value = 1; zoom = &value; break;
        default: value = 0; zoom = &value; break;
        }
        if (!ZelCsConfClientCameraDefaultControlStart(use.client(), destination.c_str(), &cameraId, pan, tilt, zoom,
                                                      nullptr, 330))
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "failed to send start command");
    } else if (code == APP_FECC_VISCA_COMMAND || code == APP_FECC_VISCA_RESPONSE) {
        ZelUint8 bytes[256];
        // Packs the two halves as AppFeccOnConfClientVisca unpacks them, id at offset 0 and data
        // at 128. They are copied as raw bytes, not as text, so bytes after a zero are sent too.
        memcpy(bytes, block->commandId, 128);
        memcpy(bytes + 128, block->commandData, 128);
        ZelDataBuffer buffer;
        if (ZelDataBufferConstructWithBytes(&buffer, bytes, sizeof bytes, ZelAllocatorGetDefault()) == nullptr) {
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "failed to create DataBuffer");
            result = ZEL_FALSE;
        } else {
            if (code == APP_FECC_VISCA_COMMAND) {
                if (!ZelCsConfClientCameraViscaControlCommand(use.client(), uri, &cameraId, &buffer))
                    FECC_LOG(ZEL_LOG_LEVEL_ERROR, "failed to send visca passthrough command");
            } else if (!ZelCsConfClientCameraViscaControlResponse(use.client(), uri, &cameraId, &buffer)) {
                FECC_LOG(ZEL_LOG_LEVEL_ERROR, "failed to send visca passthrough response");
            }
            ZelDataBufferDestruct(&buffer);
        }
    } else {
        FECC_LOG(ZEL_LOG_LEVEL_WARNING, "invalid cmd: %i", (int)code);
        result = ZEL_FALSE;
    }
    ZelStringDestruct(&cameraId);
    return result;
}

// Applies the requested mode and then reports the outcome to the host, whether it worked or not.
// Only an invalid call or a null request returns without an event. Modes above 4 are refused
// without touching the renderer.
ZelBool AppFeccSetParticipantVideoMode(AppLogic *logic, const AppFeccVideoModeRequest *request)
{
    Use use;
    if (!use.ok() || request == nullptr) return ZEL_FALSE;
    char uri[APP_FECC_URI_SIZE];
    CopyText(uri, sizeof uri, request->participantUri);
    Found p;
    GetRemoteParticipant(use, uri, true, &p);
    bool ok = false;
    if (request->videoMode > 4) {
        FECC_LOG(ZEL_LOG_LEVEL_DEBUG, p.found ? "Remote pvm->videoMode invalid" : "Local pvm->videoMode invalid");
    } else {
        ok = SetPinMode(use, p.found ? &p : nullptr, request->videoMode, request->action);
        if (!ok) FECC_LOG(ZEL_LOG_LEVEL_DEBUG, p.found ? "Remote setPinMode failed" : "Local setPinMode failed");
    }
    if (!ok) FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Failed to set video mode of %s to %i", uri, (int)request->videoMode);
    // Pinning, action 100, does not change who is controlled. For other actions mode 2 starts
    // control, but only if it succeeded; a failed attempt leaves the earlier participant in place.
    // Every other mode ends control, even when applying it failed.
    if (request->action != 100) {
        State &s = Fecc();
        std::lock_guard<std::mutex> hold(s.lock);
        if (request->videoMode == 2) {
            if (ok) {
                s.controlledSet = 1;
                CopyText(s.controlledUri, sizeof s.controlledUri, uri);
            }
        } else {
            s.controlledSet = 0;
            s.controlledUri[0] = '\0';
        }
    }
    AppFeccVideoModeEvent e;
    memset(&e, 0, sizeof e);
    CopyText(e.participantUri, sizeof e.participantUri, uri);
    e.videoMode = request->videoMode;
    e.success = ok ? 1 : 0;
    SendOut(logic, SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE, &e, sizeof e);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// Stores a participant's new privacy value and sends the new count. A URI that is not in the list
// is ignored without an event. If the participant is under control, any call for it ends that
// control, whatever the new value is, and the host is told before it gets the count.
void AppFeccSetParticipantFeccState(AppLogic *logic, const char *participantUri, ZelUint8 privacy)
{
    if (participantUri == nullptr) return;
    State &s = Fecc();
    bool lost = false;
    std::string lostUri;
    ZelUint32 count;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        ZelUint32 i = 0;
        while (i < s.count && strcmp(s.uris[i], participantUri) != 0) i++;
        if (i == s.count) return;
        s.privacy[i] = privacy;
        if (s.controlledSet && strcmp(s.controlledUri, participantUri) == 0) {
            lost = true;
            lostUri = s.controlledUri;
            s.controlledSet = 0;
            s.controlledUri[0] = '\0';
        }
        count = CountLocked(s);
    }
    if (lost) SendLost(logic, APP_FECC_LOST_VIDEO_CHANGED, lostUri);
    if (JoiningOrJoined(logic)) SendCount(logic, count);
}

void AppFeccClearControlledParticipant(void)
{
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    s.controlledSet = 0;
    s.controlledUri[0] = '\0';
}

// Fills the host's block with the participants that can be found right now. It returns 2 for a bad
// block, 1 outside a joined call and 0 on success. The block is written only after these checks.
ZelUint32 AppFeccOnGuiGetFeccListRequest(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != sizeof(AppFeccListRequest) || block == nullptr) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "AppFeccOnGuiGetFeccListRequest:Parameter size is invalid!");
        return 2;
    }
    State &s = Fecc();
    void *appParticipant;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        appParticipant = s.appParticipant;
    }
    Use use;
    if (logic == nullptr || appParticipant == nullptr || !Joined(logic) || !use.ok()) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "AppFeccOnGuiGetFeccListRequest is not allowed in current state of SarvoClient!");
        return 1;
    }
    auto *out = static_cast<AppFeccListRequest *>(block);
    memset(out, 0, sizeof *out);
    // An index one past the last possible slot means that nobody is controlled, since 0 is a valid
    // entry. During a lecture the request succeeds with this value and an empty list.
    out->controlledIndex = APP_FECC_MAX_PARTICIPANTS;
    if (AppLogicGetLecture(logic)->started.load()) return 0;
    // A copy of the slots, walked without the lock.
    ZelUint32 count;
    char uris[APP_FECC_MAX_PARTICIPANTS][APP_FECC_URI_SIZE];
    ZelUint8 privacy[APP_FECC_MAX_PARTICIPANTS];
    std::string controlled;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        count = s.count;
        memcpy(uris, s.uris, sizeof uris);
        memcpy(privacy, s.privacy, sizeof privacy);
        if (s.controlledSet) controlled = s.controlledUri;
    }
    ZelUint32 n = 0;
    for (ZelUint32 i = 0; i < count; i++) {
        if (!use.localUri().empty() && use.localUri() == uris[i]) continue;
        Found p;
        // Participants who have left since the last update are skipped, so the output index n can
        // fall behind i. If the first of three slots is missing, slots 1 and 2 become entries 0
        // and 1, and controlledIndex counts in those terms.
        GetRemoteParticipant(use, uris[i], true, &p);
        if (!p.found) continue;
        CopyText(out->uris[n], APP_FECC_URI_SIZE, uris[i]);
        CopyText(out->names[n], APP_FECC_NAME_SIZE, p.name.c_str());
        out->privacy[n] = privacy[i];
        const ZelUint8 actual = p.hasVideo ? 0 : 1;
        if (actual != privacy[i]) {
            FECC_LOG(ZEL_LOG_LEVEL_INFO, "Invalid privacy mode for fecc participant %s. Local = %u and actual = %u",
                     LogSafe(p.name.c_str()).c_str(), privacy[i], actual);
            out->privacy[n] = actual;
            std::lock_guard<std::mutex> hold(s.lock);
            // The lock was free during the lookup and the slots may have been replaced or
            // reordered, so the entry is found again by its URI. Writing to index i could change
            // another participant.
            for (ZelUint32 k = 0; k < s.count; k++)
                if (strcmp(s.uris[k], uris[i]) == 0) s.privacy[k] = actual;
        }
        if (!controlled.empty() && controlled == uris[i]) out->controlledIndex = n;
        n++;
    }
    out->count = n;
    return 0;
}

// The answer is two bytes, recording first and webcast second. It needs no valid call and reports
// the last stored flags, which are reset when a call is set up and on AppFeccConfClientUninit.
ZelUint32 AppFeccOnGuiGetGeneralConferenceInfoRequest(AppLogic *, void *block, ZelUint32 size)
{
    if (size != 2 || block == nullptr) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "AppFeccOnGuiGetGeneralConferenceDataRequest:Parameter size is invalid!");
        return 2;
    }
    State &s = Fecc();
    std::lock_guard<std::mutex> hold(s.lock);
    static_cast<ZelUint8 *>(block)[0] = s.recordingOn;
    static_cast<ZelUint8 *>(block)[1] = s.webcastOn;
    return 0;
}
