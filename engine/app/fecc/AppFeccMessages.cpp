// In-conference text messages and application commands, the participant
// map read from the ConfData participant table and the participant details
// filled from it, and the host's commands that reach camera control.
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "AppFeccInternal.h"
#include "AppLogicCommands.h"
#include "AppLogicPortalAccount.h"
#include "ZelStr.h"

using namespace appfecc;

namespace {

// The participant map: a copy of the ConfData participant table, the
// UserId -> ParticipantUri map and the ParticipantUri -> index map (index as
// decimal text). The first entry with a key keeps it.
struct ParticipantMap
{
    // Guards everything below. It is separate from the state lock, and is taken after a Use where
    // both are needed. std::mutex is not recursive, so a method that holds it must not call
    // UpdateParticipantMap, which takes it again.
    std::mutex lock;
    bool constructed = false;
    ZelVector_ZelCsConfDataParserParticipantType list;
    ZelMap_ZelString__ZelString byUserId;
    ZelMap_ZelString__ZelString byUri;

    // Call with the lock held. The containers are constructed on first need, so each function that
    // touches them comes through here first, directly or by way of ClearLocked; later calls return
    // at once.
    void EnsureLocked()
    {
        if (constructed) return;
        ZelVector_ZelCsConfDataParserParticipantTypeConstructDefault(&list, ZelAllocatorGetDefault());
        ZelMap_ZelString__ZelStringConstruct(&byUserId, ZelAllocatorGetDefault());
        ZelMap_ZelString__ZelStringConstruct(&byUri, ZelAllocatorGetDefault());
        constructed = true;
    }
    // Empties all three together, with the lock held. The values in byUri are positions in list,
    // so clearing one without the other would leave indexes that point at the wrong entry or past
    // the end.
    void ClearLocked()
    {
        EnsureLocked();
        ZelVector_ZelCsConfDataParserParticipantTypeClear(&list);
        ZelMap_ZelString__ZelStringClear(&byUserId);
        ZelMap_ZelString__ZelStringClear(&byUri);
    }
};

// A function-local static is initialised once even when several threads arrive together, so they
// all get the same map and the same lock.
ParticipantMap &Map()
{
    static ParticipantMap *map = new ParticipantMap();  // lives for the process
    return *map;
}

// A command needs at least one character after the 20-character marker: the marker alone, with
// length 20, counts as an ordinary text message. Sending and receiving both use this test, so the
// two kinds are told apart in the same way in each direction.
bool IsCommand(const char *text)
{
    return strlen(text) > APP_FECC_COMMAND_MARKER_LENGTH &&
           strncmp(text, APP_FECC_COMMAND_MARKER, APP_FECC_COMMAND_MARKER_LENGTH) == 0;
}

const char *Scope(bool broadcast) { return broadcast ? "broadcast" : "private"; }
const char *Kind(bool command) { return command ? "command" : "text message"; }

// Common path of the four send functions: a null destination means broadcast, and command says
// which kind the caller claims the text to be. Returns 1 only when the conference client accepted
// the text; each refusal is logged and gives 0.
ZelUint32 Send(const char *destination, const char *text, bool command)
{
    const bool broadcast = destination == nullptr;
    const char *shown = broadcast ? "broadcast" : destination;
    if (text == nullptr || text[0] == '\0') {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "%s", broadcast ? (command ? "Ignoring null broadcast command" : "Ignoring null broadcast chat message")
                                                      : (command ? "Ignoring null private command" : "Ignoring null private chat message"));
        return 0;
    }
    // The log line at the end uses this form, so the message text itself goes to the log only
    // through LogSafe.
    const std::string safe = LogSafe(text);
    ZelUint32 result = 0;
    // Held until the function returns, so the conference client stays constructed during the send
    // below.
    Use use;
    if (!use.ok()) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Ignoring %s %s - logicPlus is invalid", Scope(broadcast), Kind(command));
    } else if (IsCommand(text) != command) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Ignoring invalid %s %s", Scope(broadcast), Kind(command));
    } else {
        ZelString s;
        if (ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()) == nullptr) {
            FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Ignoring %s %s - failed to construct ZelString", Scope(broadcast),
                     Kind(command));
        } else {
            if (ZelCsConfClientTextMessageSend(use.client(), destination, &s))
                result = 1;
            else
                FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to send %s %s", Scope(broadcast), Kind(command));
            ZelStringDestruct(&s);
        }
    }
    // Written for refused and failed sends too, once the text is known not to be empty; the result
    // tells them apart, not this line.
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Destination:[%s], Type:[%s], Data:[%s]", shown, Kind(command), safe.c_str());
    return result;
}

// The destination and text of a private request of size bytes.
ZelUint32 SendPrivate(const void *request, ZelUint32 size, bool command)
{
    // The text starts at byte 257 and need not be terminated, since strnlen stops at the end of
    // the block. With size 260 at most 3 characters are read; with size 257 or less there is no
    // text and the request is refused.
    const auto *bytes = static_cast<const char *>(request);
    char destination[APP_FECC_URI_SIZE] = {};
    std::string text;
    if (bytes != nullptr && size > APP_FECC_PRIVATE_TEXT_OFFSET) {
        CopyText(destination, sizeof destination, bytes);
        text.assign(bytes + APP_FECC_PRIVATE_TEXT_OFFSET,
                    strnlen(bytes + APP_FECC_PRIVATE_TEXT_OFFSET, size - APP_FECC_PRIVATE_TEXT_OFFSET));
    }
    if (text.empty()) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "%s", command ? "Ignoring null private command" : "Ignoring null private chat message");
        return 0;
    }
    // The destination is an array and so never null here, which means Send cannot take a private
    // request for a broadcast, even when the URI field is empty.
    return Send(destination, text.c_str(), command);
}

// Reads entry index of the list: the outs the details and the map use.
struct Entry
{
    // The pointers start as null and a null one is treated as a value the participant does not
    // have. Both users of Entry keep the map's lock for as long as they read through them.
    ZelCsConfDataParserItemType infoType;
    const ZelString *altId = nullptr, *endpointId = nullptr, *userId = nullptr, *uri = nullptr;
    const ZelCsConfDataClientType *clientType = nullptr;
    const ZelCsConfDataClearance *clearance = nullptr;
    const ZelCsConfDataJob *job = nullptr;
    const ZelUint8 *videoBlocked = nullptr, *shareBlocked = nullptr, *audioBlocked = nullptr;

    bool Read(const ZelVector_ZelCsConfDataParserParticipantType *list, ZelUint32 index)
    {
        return ZelCsConfClientParticipantListGetInfo(list, index, &infoType, &altId, &endpointId, &userId, &clientType,
                                                     &clearance, &job, &videoBlocked, &shareBlocked, &audioBlocked,
                                                     &uri) != ZEL_FALSE;
    }
};

// A null logic counts as the feature being off, so callers can pass theirs on without a check.
bool FeatureOn(AppLogic *logic)
{
    return logic != nullptr && AppLogicGetPortalFeature(logic, SARVO_CLIENT_FEATURE_PARTICIPANT_DETAILS, 0) != 0;
}

// --- The host's commands ---------------------------------------------------------

std::string TextOf(const void *block, ZelUint32 size)
{
    // The block may lack a terminator, so the length is bounded by size. A null block or a size of
    // 0 gives an empty text, which Send then refuses.
    const auto *bytes = static_cast<const char *>(block);
    return bytes != nullptr ? std::string(bytes, strnlen(bytes, size)) : std::string();
}

ZelBool ControlCamera(AppLogic *logic, const void *block, ZelUint32 size)
{
    // A shorter block is refused before the copy, which would otherwise read past its end; bytes
    // beyond the structure are ignored. The copy also spares the typed code any demand on the
    // alignment of the host's block.
    if (block == nullptr || size < sizeof(AppFeccCameraControl)) return ZEL_FALSE;
    AppFeccCameraControl copy;
    memcpy(&copy, block, sizeof copy);
    return AppFeccSendCameraControl(logic, &copy);
}
ZelBool VideoMode(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (block == nullptr || size < sizeof(AppFeccVideoModeRequest)) return ZEL_FALSE;
    AppFeccVideoModeRequest copy;
    memcpy(&copy, block, sizeof copy);
    return AppFeccSetParticipantVideoMode(logic, &copy);
}
ZelBool GroupChat(AppLogic *, const void *block, ZelUint32 size)
{
    // The send functions answer 1 or 0, turned here into the ZelBool that an IN event operation
    // returns.
    return AppFeccSendBroadcastTextMessage(TextOf(block, size).c_str()) == 1;
}
ZelBool PrivateChat(AppLogic *, const void *block, ZelUint32 size)
{
    return AppFeccSendPrivateTextMessage(block, size) == 1;
}
ZelBool GroupCommand(AppLogic *, const void *block, ZelUint32 size)
{
    return AppFeccSendBroadcastCommand(TextOf(block, size).c_str()) == 1;
}
ZelBool PrivateCommand(AppLogic *, const void *block, ZelUint32 size)
{
    return AppFeccSendPrivateCommand(block, size) == 1;
}
// Requests differ from IN events: the block is writable, so the answer can go back in it, and the
// status 0, 1 or 2 is passed through unchanged. The last argument is not used.
ZelUint32 FeccList(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return AppFeccOnGuiGetFeccListRequest(logic, block, size);
}
ZelUint32 ConferenceInfo(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return AppFeccOnGuiGetGeneralConferenceInfoRequest(logic, block, size);
}

}  // namespace

namespace appfecc {

// The client and user arguments are not needed, because the receiver reaches the state through its
// own Use. A null text is passed on as null and dropped there.
void TextMessageListener(ZelCsConfClient *, void *, const char *sender, const ZelString *text, ZelUint8 broadcast)
{
    AppFeccTextMessageReceived(sender, text != nullptr ? ZelStringCStr(text) : nullptr, broadcast);
}

}  // namespace appfecc

ZelUint32 AppFeccSendBroadcastTextMessage(const char *text) { return Send(nullptr, text, false); }
ZelUint32 AppFeccSendBroadcastCommand(const char *text) { return Send(nullptr, text, true); }
ZelUint32 AppFeccSendPrivateTextMessage(const void *request, ZelUint32 size) { return SendPrivate(request, size, false); }
ZelUint32 AppFeccSendPrivateCommand(const void *request, ZelUint32 size) { return SendPrivate(request, size, true); }

// Drops empty input and the endpoint's own messages, looks up the sender's name, then raises one
// of four OUT events, chosen by command or text and by broadcast or private.
void AppFeccTextMessageReceived(const char *senderUri, const char *text, ZelUint8 broadcast)
{
    if (senderUri == nullptr || senderUri[0] == '\0' || text == nullptr || text[0] == '\0') {
        FECC_LOG(ZEL_LOG_LEVEL_INFO, "Ignoring invalid text message");
        return;
    }
    const bool command = IsCommand(text);
    const bool toAll = broadcast != 0;
    Use use;
    if (!use.ok()) {
        FECC_LOG(ZEL_LOG_LEVEL_INFO, "Ignoring %s %s received before client is ready", Scope(toAll), Kind(command));
        return;
    }
    // With no local URI known the comparison is skipped, and the message is handled as coming from
    // a remote participant.
    if (!use.localUri().empty() && use.localUri() == senderUri) {
        FECC_LOG(ZEL_LOG_LEVEL_INFO, "Ignoring the %s %s received backed to itself", Scope(toAll), Kind(command));
        return;
    }
    char name[APP_FECC_NAME_SIZE] = {};
    // The lookup takes a second Use of its own. If it finds no participant or no name the message
    // is still delivered: the log shows the URI instead, and the event carries an empty
    // senderName.
    const bool named = GetRemoteParticipantNameFromUri(use.logic(), senderUri, name);
    const char *shown = named ? name : senderUri;
    FECC_LOG(ZEL_LOG_LEVEL_INFO, "Received %s %s from %s", Scope(toAll), Kind(command), shown);
    FECC_LOG(ZEL_LOG_LEVEL_DEBUG, "Type:[%s], Sender: [%s], Data:[%s]", Kind(command), shown, LogSafe(text).c_str());
    if (command) {
        // The 4481-byte block is kept off the stack of the calling thread. The parentheses zero
        // it, so the bytes after each text are zero when the event goes out. CopyText cuts the
        // command to 4095 characters.
        auto *e = new AppFeccCommandEvent();
        CopyText(e->senderUri, sizeof e->senderUri, senderUri);
        CopyText(e->senderName, sizeof e->senderName, named ? name : "");
        CopyText(e->text, sizeof e->text, text);
        SendOut(use.logic(), toAll ? SARVO_CLIENT_OUT_EVENT_GROUP_CHAT_LONG : SARVO_CLIENT_OUT_EVENT_PRIVATE_CHAT_LONG,
                e, sizeof *e);
        delete e;
    } else {
        AppFeccTextMessageEvent e;
        // Zeroed so that no leftover stack bytes reach the host in the 1410-byte block; the text
        // is cut to 1024 characters.
        memset(&e, 0, sizeof e);
        CopyText(e.senderUri, sizeof e.senderUri, senderUri);
        CopyText(e.senderName, sizeof e.senderName, named ? name : "");
        CopyText(e.text, sizeof e.text, text);
        SendOut(use.logic(), toAll ? SARVO_CLIENT_OUT_EVENT_GROUP_CHAT : SARVO_CLIENT_OUT_EVENT_PRIVATE_CHAT, &e,
                sizeof e);
    }
}

ZelBool GetRemoteParticipantNameFromUri(AppLogic *, const char *uri, char name[APP_FECC_NAME_SIZE])
{
    // Set first, so that the caller's buffer holds a terminated, empty name whenever ZEL_FALSE is
    // returned.
    name[0] = '\0';
    Use use;
    // Declared after use and therefore destroyed before it, so the participant handle is given up
    // while the local participant is still kept constructed.
    Found p;
    // The refresh argument is true, so the participant list is fetched again at every call;
    // someone who has just joined can be found, at the cost of a fetch for each name.
    if (use.ok()) GetRemoteParticipant(use, uri, true, &p);
    if (!p.found) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to find remote participant for %s.", uri != nullptr ? uri : "");
        return ZEL_FALSE;
    }
    if (p.name.empty()) {
        FECC_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to find name of remote participant %s.", uri);
        return ZEL_FALSE;
    }
    CopyText(name, APP_FECC_NAME_SIZE, p.name.c_str());
    return ZEL_TRUE;
}

// Rebuilds the map from the conference client's current participant table. When the feature is off
// or no Use can be had, it returns before the clear and the earlier map stays as it was.
void UpdateParticipantMap(AppLogic *logic)
{
    if (!FeatureOn(logic)) return;
    Use use;
    if (!use.ok()) {
        FECC_LOG(ZEL_LOG_LEVEL_WARNING, "UpdateParticipantMap can not be done now");
        return;
    }
    ParticipantMap &m = Map();
    std::lock_guard<std::mutex> hold(m.lock);
    // Cleared before the fetch, so a failed fetch leaves empty maps, not old ones.
    // AppFeccFillParticipantsDetailsFromUri takes an empty byUri as the sign to try again.
    m.ClearLocked();
    const ZelUint32 n = ZelCsConfClientParticipantGetList(use.client(), &m.list);
    if (n == 0) {
        FECC_LOG(ZEL_LOG_LEVEL_WARNING, "UpdateParticipantMap - ZelCsConfClientParticipantGetList error");
        ZelVector_ZelCsConfDataParserParticipantTypeClear(&m.list);
        return;
    }
    FECC_LOG(ZEL_LOG_LEVEL_INFO, "UpdateParticipantMap - participant number =  %lu", (unsigned long)n);
    ZelString empty;
    ZelStringConstructDefault(&empty, ZelAllocatorGetDefault());
    for (ZelUint32 i = 0; i < n; i++) {
        // An entry that cannot be read is skipped but still counted by i: if entry 2 fails, the
        // next one is stored as "3", which remains its true position in the list.
        Entry e;
        if (!e.Read(&m.list, i)) {
            FECC_LOG(ZEL_LOG_LEVEL_WARNING, "UpdateParticipantMap - ZelCsConfClientParticipantListGetInfo error");
            continue;
        }
        // Entries that lack a field share one key for it, and the first of them keeps that key.
        // The inserted flags are not looked at, so duplicates pass without a log line.
        const ZelString *userId = e.userId != nullptr ? e.userId : &empty;
        const ZelString *uri = e.uri != nullptr ? e.uri : &empty;
        ZelBool inserted;
        ZelMap_ZelString__ZelStringInsert(&m.byUserId, userId, uri, &inserted);
        char index[16];
        // Sixteen bytes hold any 32-bit index, which has at most 10 digits and a terminator. Entry
        // 7 is stored as "7" and read back with strtoul when the details are filled.
        snprintf(index, sizeof index, "%u", (unsigned)i);
        ZelString indexText;
        ZelStringConstructCStr(&indexText, index, ZelAllocatorGetDefault());
        ZelMap_ZelString__ZelStringInsert(&m.byUri, uri, &indexText, &inserted);
        ZelStringDestruct(&indexText);
    }
    ZelStringDestruct(&empty);
}

// The caller fills participantUri and displayName in details beforehand, as the guest tag step
// reads them. This function writes the user ID parts, kind, clearance and blocked flags, and
// leaves details untouched if it returns before an entry is read.
void AppFeccFillParticipantsDetailsFromUri(const char *uri, AppFeccParticipantDetails *details, ZelUint8 kinds)
{
    if (uri == nullptr || details == nullptr) return;
    AppLogic *logic;
    {
        // This Use only serves to fetch the logic pointer. It ends before UpdateParticipantMap
        // takes its own, and the rest works on the copied table and not on the conference client's
        // live one.
        Use use;
        if (!use.ok()) {
            FECC_LOG(ZEL_LOG_LEVEL_WARNING, "AppFeccFillParticipantsDetailsFromUri can not be done now");
            return;
        }
        logic = use.logic();
    }
    if (!FeatureOn(logic)) return;
    ParticipantMap &m = Map();
    bool empty;
    {
        // The lock covers just the size check and is released before UpdateParticipantMap, which
        // locks it again; holding it across that call would deadlock.
        std::lock_guard<std::mutex> hold(m.lock);
        m.EnsureLocked();
        empty = ZelMap_ZelString__ZelStringSize(&m.byUri) == 0;
    }
    if (empty) {
        UpdateParticipantMap(logic);
        std::lock_guard<std::mutex> hold(m.lock);
        if (ZelMap_ZelString__ZelStringSize(&m.byUri) == 0) {
            FECC_LOG(ZEL_LOG_LEVEL_WARNING, "AppFeccFillParticipantsDetailsFromUri returns as no map ready");
            return;
        }
    }
    ZelUint32 kind = 0;
    {
        // Finding the index and reading the entry happen under one hold of the lock, because
        // another thread may rebuild the map between the size check and here. An index belongs
        // only to the list it was built from.
        std::lock_guard<std::mutex> hold(m.lock);
        ZelString key;
        ZelStringConstructCStr(&key, uri, ZelAllocatorGetDefault());
        ZelMapNode_ZelString__ZelString *node = ZelMap_ZelString__ZelStringFind(&m.byUri, &key);
        ZelStringDestruct(&key);
        if (node == nullptr) return;
        const ZelUint32 index = static_cast<ZelUint32>(strtoul(ZelStringCStr(&node->value), nullptr, 10));
        Entry e;
        if (!e.Read(&m.list, index)) {
            FECC_LOG(ZEL_LOG_LEVEL_WARNING, "FillParticipantsDetailsFromUri - ZelCsConfClientParticipantListGetInfo error");
            return;
        }
        char userId[129];
        CopyText(userId, sizeof userId, e.userId != nullptr ? ZelStringCStr(e.userId) : "");
        // Both parts are cleared first, so a user ID that does not split leaves no earlier second
        // part behind.
        details->userIdPart1[0] = '\0';
        details->userIdPart2[0] = '\0';
        if (strstr(userId, "SID:") != nullptr) {
            // Split at every ':'; the second and third fields.
            std::string fields[3];
            // "SID:12:34" gives the fields "SID", "12" and "34", so the parts become "12" and
            // "34". A third ':' raises field to 3 and ends the loop, dropping what follows;
            // "SID:12" leaves the second part empty.
            size_t field = 0;
            for (const char *c = userId; *c != '\0' && field < 3; c++) {
                if (*c == ':')
                    field++;
                else if (field < 3)
                    fields[field] += *c;
            }
            CopyText(details->userIdPart1, sizeof details->userIdPart1, fields[1].c_str());
            CopyText(details->userIdPart2, sizeof details->userIdPart2, fields[2].c_str());
        } else {
            CopyText(details->userIdPart1, sizeof details->userIdPart1, userId);
        }
        // A missing client type falls to the default, kind 0. Recorder and legacy clients get
        // kinds 2 and 3 only for a caller that passes kinds as 1; for others they are reported as
        // kind 1, and then also go through the guest tag step below.
        const ZelUint32 type = e.clientType != nullptr ? *e.clientType : static_cast<ZelUint32>(ZEL_CS_CONF_DATA_CLIENT_TYPE_NONE);
        switch (type) {
        case ZEL_CS_CONF_DATA_CLIENT_TYPE_GUEST:
        case ZEL_CS_CONF_DATA_CLIENT_TYPE_CONTROL: kind = 1; break;
        case ZEL_CS_CONF_DATA_CLIENT_TYPE_RECORDER: kind = kinds == 1 ? 2 : 1; break;
        case ZEL_CS_CONF_DATA_CLIENT_TYPE_LEGACY: kind = kinds == 1 ? 3 : 1; break;
        default: kind = 0; break;
        }
        details->kind = kind;
        // Values the participant does not have become 0, so nothing from an earlier use of the
        // block remains.
        details->clearance = e.clearance != nullptr ? *e.clearance : 0;
        details->videoBlocked = e.videoBlocked != nullptr ? *e.videoBlocked : 0;
        details->shareBlocked = e.shareBlocked != nullptr ? *e.shareBlocked : 0;
        details->audioBlocked = e.audioBlocked != nullptr ? *e.audioBlocked : 0;
    }
    // The guest tag: the display name shown for a guest ends with it.
    char tag[sizeof logic->guestTag];
    // The tag is copied under the logic's command lock and used after its release, so neither this
    // lock nor the map's is held while the IN event is raised.
    ZelMutexLock(&logic->commandLock);
    memcpy(tag, logic->guestTag, sizeof tag);
    ZelMutexUnlock(&logic->commandLock);
    tag[sizeof tag - 1] = '\0';
    if (kind != 1 || tag[0] == '\0') return;
    char name[APP_FECC_NAME_SIZE];
    CopyText(name, sizeof name, details->displayName);
    if (strncmp(name, tag, strlen(tag)) == 0) return;
    // The new name travels in this event alone; the function does not write it to
    // details->displayName.
    SarvoClientInEventSetDisplayName e;
    memset(&e, 0, sizeof e);
    CopyText(e.participantUri, sizeof e.participantUri, details->participantUri);
    CopyText(e.displayName, sizeof e.displayName, name);
    ZelStrLCat(e.displayName, " ", sizeof e.displayName);
    ZelStrLCat(e.displayName, tag, sizeof e.displayName);
    AppLogicOnGuiEvent(SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, &e, sizeof e, logic);
}

// Answers from the map as last built and does not refresh it, so nothing is found before the first
// successful UpdateParticipantMap. A participant stored without a URI gives ZEL_TRUE with an empty
// text, and out is untouched on ZEL_FALSE.
ZelBool AppFeccGetParticipantUriByUserId(AppLogic *, const char *userId, char *out, ZelUint32 size)
{
    if (userId == nullptr || out == nullptr || size == 0) return ZEL_FALSE;
    ParticipantMap &m = Map();
    std::lock_guard<std::mutex> hold(m.lock);
    m.EnsureLocked();
    ZelString key;
    ZelStringConstructCStr(&key, userId, ZelAllocatorGetDefault());
    ZelMapNode_ZelString__ZelString *node = ZelMap_ZelString__ZelStringFind(&m.byUserId, &key);
    ZelStringDestruct(&key);
    if (node == nullptr) return ZEL_FALSE;
    // Copied while the lock is held, since a rebuild on another thread clears the node.
    CopyText(out, size, ZelStringCStr(&node->value));
    return ZEL_TRUE;
}

// IN events go to handlers that take a read-only block and answer a ZelBool; the two requests go
// to handlers that may write their answer into the block and return a status.
void AppFeccRegisterCommands(void)
{
    AppLogicSetInEventOperation(1400, &ControlCamera);
    AppLogicSetInEventOperation(1401, &VideoMode);
    AppLogicSetInEventOperation(2000, &GroupChat);
    AppLogicSetInEventOperation(2001, &PrivateChat);
    AppLogicSetInEventOperation(5000, &GroupCommand);
    AppLogicSetInEventOperation(5010, &PrivateCommand);
    AppLogicSetRequestOperation(101506, &FeccList);
    AppLogicSetRequestOperation(101507, &ConferenceInfo);
}
