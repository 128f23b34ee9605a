/*
 * Turns each portal operation into SOAP request text and reads the reply back into the caller's
 * record. The public functions hand their own name to Run, which finds the matching row of
 * kCatalog and passes it to AppYcsoapRunOperation together with the context and the record. A row
 * joins a builder, which appends the envelope to a ZelString through AppYcsoapRequestWriter, and a
 * reader, which picks the expected alternative out of the reply and copies its values out. Records
 * travel between these steps as void pointers, so the types are joined by agreement and not by the
 * compiler. The tables are constant, and results live in the record the caller owns.
 */
#include "AppYcsoapCatalog.h"

#include <stdio.h>
#include <string.h>

#include "AppYcsoapFrame.h"

using namespace ycsoapframe;

namespace {

// Gives a builder its typed view of the record. The cast is unchecked: the catalogue's common
// signature has erased the type, so a pointer to some other record would be read with the wrong
// layout and no diagnostic.
template <class Record>
const Record *As(const void *record) { return static_cast<const Record *>(record); }
// The writable overload for readers. Which one applies follows from the constness of the pointer,
// so a builder, which receives a const record, cannot obtain a mutable one through As.
template <class Record>
Record *As(void *record) { return static_cast<Record *>(record); }

// A 32-bit value written with "%d", as the templates give the numbers.
AppYcsoapRequestWriter &Number(AppYcsoapRequestWriter &w, int blanks, const char *prefix, const char *name,
                               ZelInt32 value)
{
    // The longest 32-bit value, -2147483648, takes 11 characters and a terminator, so 16 bytes
    // hold every result without truncation.
    char digits[16];
    snprintf(digits, sizeof digits, "%d", (int)value);
    return w.Child(blanks, prefix, name, digits);
}

// Only the value 1 counts as true: a flag of 2 is sent as "false". Reply flags are treated
// differently, since the readers take every non-zero byte as set.
const char *TrueFalse(ZelUint8 flag) { return flag == 1 ? "true" : "false"; }

// Decides from the service path alone whether the request goes to the guest service. It is a
// case-sensitive substring test, so the name may stand anywhere in the path, and servicePath must
// not be null because strstr needs a real string. The feature, hand and endpoint-detail builders
// use the answer to choose their namespace and children.
bool GuestService(const AppYcsoapRequestContext *context)
{
    return strstr(context->servicePath, "SarvoPortalGuestService") != nullptr;
}

// The v1 envelope (/user/v1_1, fixed) that most of the catalogue uses.
void V1Start(AppYcsoapRequestWriter &w, bool header) { FixedStart(w, "v1", APP_YCSOAP_NS_USER_V1_1, header); }

// Directory and contacts -------------------------------------------------------------------

void Filter(AppYcsoapRequestWriter &w, const AppYcsoapSearchRecord *r, bool full)
{
    // The paging pair is written in both forms of the filter. It is sent as the caller set it,
    // with no range check, and the same limit is used again when some of the list replies are
    // read.
    Number(w, 1, "user", "start", r->start);
    Number(w, 1, "user", "limit", r->limit);
    // The short form ends after start and limit. BuildSearchByEntityId is the caller that can ask
    // for it; BuildFilterSearch passes true.
    if (!full)
        return;
    // Zero selects the first-choice value and every other number the second one: sortBy 0 gives
    // "name" and 3 gives "extension", just as direction 0 gives "ASC" and 1 gives "DESC".
    w.Child(1, "user", "sortBy", r->sortBy != 0 ? "extension" : "name");
    w.Child(1, "user", "dir", r->direction != 0 ? "DESC" : "ASC");
    // The query element is written without a Given test, unlike optional values such as the
    // moderator PIN, so a full filter has the element in it even for a plain listing.
    w.Child(1, "user", "query", r->query);
}

// Shared body of the directory search and the contacts search, whose requests differ only in the
// element name. The name comes in bare, and Tag adds the prefix and makes the start and end forms,
// so both tags come from one string.
ZelBool BuildFilterSearch(const AppYcsoapRequestContext *c, const AppYcsoapSearchRecord *r, const char *element,
                          ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    VersionedStart(w, c, "user", APP_YCSOAP_NS_USER);
    w.Line(Tag("user", element, false).text).Line("<user:Filter>");
    // The full filter is used whatever fullFilter in the record says; that member matters only to
    // BuildSearchByEntityId.
    Filter(w, r, true);
    w.Line(" </user:Filter>").End(0, Tag("user", element, true).text);
    // The chained calls are not tested one by one. The writer's ok() is the one result that the
    // builder reports, so a caller should not use the text in the string when this is false.
    return w.ok();
}

// Asks for one directory entity by its room key. The key is the only member read;
// ReadGetEntityByRoomKey later fills the entity member of the same record.
ZelBool BuildGetEntityByRoomKey(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    VersionedStart(w, c, "user", APP_YCSOAP_NS_USER);
    w.Line("<user:GetEntityByRoomKeyRequest>").Child(1, "user", "roomKey", As<AppYcsoapEntityRecord>(record)->roomKey);
    w.End(1, "</user:GetEntityByRoomKeyRequest>");
    return w.ok();
}

// Searches the directory; the filter comes from the record and the element name from here.
ZelBool BuildSearch(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    return BuildFilterSearch(c, As<AppYcsoapSearchRecord>(record), "SearchRequest", s);
}

// The same filter and layout as BuildSearch, sent under the contacts element so that the portal
// looks in the user's own contacts.
ZelBool BuildSearchMyContacts(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    return BuildFilterSearch(c, As<AppYcsoapSearchRecord>(record), "SearchMyContactsRequest", s);
}

// Names the party to call either by an invite string or by entity ID, with one of the two elements
// and not both. The context is ignored, because the envelope uses the fixed user namespace.
ZelBool BuildDirectCall(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    const AppYcsoapDirectCallRecord *r = As<AppYcsoapDirectCallRecord>(record);
    AppYcsoapRequestWriter w(s);
    FixedStart(w, "user", APP_YCSOAP_NS_USER);
    w.Line("<user:DirectCallRequest>");
    // The entity ID wins whenever it is given. A legacy target with entity ID 42 and an invite
    // string sends entityID 42; the invite string goes out only for a legacy target without an ID.
    // A target of another kind sends entityID even when none was given. BuildInviteToConference
    // decides by the kind alone.
    if (r->targetKind == APP_YCSOAP_TARGET_LEGACY && !Given(r->entityId))
        w.Child(1, "user", "invite", r->invite);
    else
        w.Child(1, "user", "entityID", r->entityId);
    w.End(2, "</user:DirectCallRequest>");
    return w.ok();
}

// The request has no parameters, so the record is left unnamed here. It is still needed for the
// operation, as ReadMyAccount stores the returned entity in it.
ZelBool BuildMyAccount(const AppYcsoapRequestContext *c, const void *, const void *, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    VersionedStart(w, c, "user", APP_YCSOAP_NS_USER);
    w.Line("<user:MyAccountRequest>").End(1, "</user:MyAccountRequest>");
    return w.ok();
}

// Common shape of adding and removing a contact: one entity ID under a fixed user envelope. The
// two callers supply only the element name, so a change here alters both requests.
ZelBool BuildContact(const AppYcsoapContactRecord *r, const char *element, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    FixedStart(w, "user", APP_YCSOAP_NS_USER);
    w.Line(Tag("user", element, false).text).Child(1, "user", "entityID", r->entityId);
    w.End(2, Tag("user", element, true).text);
    return w.ok();
}

// Adds the record's entity to the contacts; the reply has to confirm it with the text OK.
ZelBool BuildAddToMyContacts(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildContact(As<AppYcsoapContactRecord>(record), "AddToMyContactsRequest", s);
}

// The counterpart of BuildAddToMyContacts, with the same record and layout under the other element
// name.
ZelBool BuildRemoveFromMyContacts(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildContact(As<AppYcsoapContactRecord>(record), "RemoveFromMyContactsRequest", s);
}

// Combines an entity ID with a filter. The ID element stands before the Filter element and outside
// it, and the filter may be the short one, which the other searches do not offer.
ZelBool BuildSearchByEntityId(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    const AppYcsoapSearchRecord *r = As<AppYcsoapSearchRecord>(record);
    AppYcsoapRequestWriter w(s);
    VersionedStart(w, c, "user", APP_YCSOAP_NS_USER);
    w.Line("<user:SearchByEntityIDRequest>").Child(1, "user", "entityID", r->entityId).Line(" <user:Filter>");
    // Only the value 1 asks for sorting, direction and query. With 0 or 2 the filter holds just
    // start and limit.
    Filter(w, r, r->fullFilter == 1);
    w.Line(" </user:Filter>").End(0, "</user:SearchByEntityIDRequest>");
    return w.ok();
}

// Takes the search record but reads only its entity ID; start, limit and the sorting members have
// no effect on this request. The record type is shared because the reply is a list that
// ReadGetEntityByEntityId stores in it.
ZelBool BuildGetEntityByEntityId(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    VersionedStart(w, c, "user", APP_YCSOAP_NS_USER);
    w.Line("<user:GetEntityByEntityIDRequest>");
    w.Child(1, "user", "entityID", As<AppYcsoapSearchRecord>(record)->entityId);
    w.End(1, "</user:GetEntityByEntityIDRequest>");
    return w.ok();
}

// Copies a list reply: total as sent, the count limited as the operation
// asks, then at most 32 entities whatever the count said.
void CopyList(const ZelInt32 *total, const ZelVector_YcsoapEntityParam *list, ZelInt32 limit, bool limited,
              ZelInt32 *outTotal, ZelInt32 *outCount, AppYcsoapPortalEntity *entities)
{
    *outTotal = total != nullptr ? *total : 0;
    // Starts from the total the portal reported, with a missing total counted as 0, so a reply
    // without a total is taken as empty even if it has a list.
    ZelInt32 count = *outTotal;
    if (limited && limit < count)
        count = limit;
    // Zero skips the copy and leaves the entities as they were. That happens for a total of 0, and
    // for a limit of 0 when the operation is limited. Otherwise the count becomes the number that
    // the copy returned: with a total of 50 and 20 entities copied, the caller gets total 50 and
    // count 20, and must loop over the count.
    if (count != 0)
        count = (ZelInt32)AppYcsoapCopyEntityList(list, entities);
    *outCount = count;
}

// Defines a reader that stores a list reply in an AppYcsoapSearchRecord. Getter is used twice,
// pasted into the accessor's name and turned into the same name as text, so the function and the
// name passed beside it cannot drift apart. Param is pasted before GetTotal and GetEntity, so a
// reply type fits only if its accessors follow that naming.
#define APP_YCSOAP_LIST_READER(Function, Reader, Getter, Param, Limited)                                            \
    ZelBool Function(AppYcsoapRequestContext *c, void *record, const char *reply)                                \
    {                                                                                                            \
        AppYcsoapSearchRecord *r = As<AppYcsoapSearchRecord>(record);                                            \
        return ReadAlternative(c, reply, Reader, YcsoapResponsesGet##Getter, "YcsoapResponsesGet" #Getter,       \
                               [r](const Param *a) {                                                             \
                                   CopyList(Param##GetTotal(a), Param##GetEntity(a), r->limit, Limited,          \
                                            &r->total, &r->count, r->entities);                                  \
                                   return true;                                                                  \
                               });                                                                               \
    }

// The two searches apply the record's limit and the two lookups by entity ID do not. With a limit
// of 0 and a total of 5, the searches therefore copy nothing, while the lookups still copy the
// list.
APP_YCSOAP_LIST_READER(ReadSearch, "ParseSearchResponse", SearchResponse, YcsoapSearchResponseParam, true)
APP_YCSOAP_LIST_READER(ReadSearchMyContacts, "ParseSearchMyContactsResponse", SearchMyContactsResponse,
                       YcsoapSearchMyContactsResponseParam, true)
APP_YCSOAP_LIST_READER(ReadSearchByEntityId, "ParseSearchByEntityIdResponse", SearchByEntityIDResponse,
                       YcsoapSearchByEntityIDResponseParam, false)
APP_YCSOAP_LIST_READER(ReadGetEntityByEntityId, "ParseGetEntityByEntityIdResponse", GetEntityByEntityIDResponse,
                       YcsoapGetEntityByEntityIDResponseParam, false)

ZelBool ReadGetEntityByRoomKey(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // The typed pointer is taken before the lambda and captured by value, so the lambda writes
    // straight into the caller's record.
    AppYcsoapEntityRecord *r = As<AppYcsoapEntityRecord>(record);
    // ReadAlternative gets the accessor for the one alternative this operation expects, the names
    // that go with it, and the lambda that takes the values. The lambda's return value says
    // whether the values could be stored; here the copy has no failure to report, so it is true.
    return ReadAlternative(c, reply, "ParseGetEntityByRoomKeyResponse", YcsoapResponsesGetGetEntityByRoomKeyResponse,
                           "YcsoapResponsesGetGetEntityByRoomKeyResponse",
                           [r](const YcsoapGetEntityByRoomKeyResponseParam *a) {
                               AppYcsoapCopyEntity(&r->entity, YcsoapGetEntityByRoomKeyResponseParamGetEntity(a));
                               return true;
                           });
}

// Stores the signed-in user's own entity. It shares AppYcsoapEntityRecord with the room-key
// lookup, but the room key in it plays no part here.
ZelBool ReadMyAccount(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    AppYcsoapEntityRecord *r = As<AppYcsoapEntityRecord>(record);
    return ReadAlternative(c, reply, "ParseMyAccountResponse", YcsoapResponsesGetMyAccountResponse,
                           "YcsoapResponsesGetMyAccountResponse", [r](const YcsoapMyAccountResponseParam *a) {
                               AppYcsoapCopyEntity(&r->entity, YcsoapMyAccountResponseParamGetEntity(a));
                               return true;
                           });
}

// A reader that only checks the alternative.
#define APP_YCSOAP_PRESENT_READER(Function, Reader, Getter, Param)                                                  \
    ZelBool Function(AppYcsoapRequestContext *c, void *, const char *reply)                                      \
    {                                                                                                            \
        return ReadAlternative(c, reply, Reader, YcsoapResponsesGet##Getter, "YcsoapResponsesGet" #Getter,       \
                               [](const Param *) { return true; });                                              \
    }

// A reader whose OK must be exactly "OK".
#define APP_YCSOAP_OK_READER(Function, Reader, Getter, Param)                                                       \
    ZelBool Function(AppYcsoapRequestContext *c, void *, const char *reply)                                      \
    {                                                                                                            \
        return ReadOk<Param>(c, reply, Reader, YcsoapResponsesGet##Getter, "YcsoapResponsesGet" #Getter,         \
                             Param##GetOKCStr);                                                                  \
    }

// A direct call counts as accepted once its response element is present, and nothing in it is
// read. The two contact operations are stricter: their response must also say OK.
APP_YCSOAP_PRESENT_READER(ReadDirectCall, "ParseDirectCallResponse", DirectCallResponse, YcsoapDirectCallResponseParam)
APP_YCSOAP_OK_READER(ReadAddToMyContacts, "ParseAddToMyContactsResponse", AddToMyContactsResponse,
                     YcsoapAddToMyContactsResponseParam)
APP_YCSOAP_OK_READER(ReadRemoveFromMyContacts, "ParseRemoveFromMyContactsResponse", RemoveFromMyContactsResponse,
                     YcsoapRemoveFromMyContactsResponseParam)

// Conference control and rooms ---------------------------------------------------------------

ZelBool BuildInviteToConference(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    // Invites one party to a running conference. Both the envelope and the naming of the invitee
    // vary, so the element prefix is kept in a variable and used for every tag and child.
    const AppYcsoapInviteRecord *r = As<AppYcsoapInviteRecord>(record);
    AppYcsoapRequestWriter w(s);
    // A context with a namespace version selects the fixed v1 envelope, without Header; one that
    // has none gets the user namespace through VersionedStart.
    const bool v1 = Given(c->namespaceVersion);
    // The prefix has to be the one that the chosen start call declares. A tag with an undeclared
    // prefix is not namespace-well-formed XML, so this line and the branch below must change
    // together.
    const char *p = v1 ? "v1" : "user";
    if (v1)
        V1Start(w, false);
    else
        VersionedStart(w, c, "user", APP_YCSOAP_NS_USER);
    w.Line(Tag(p, "InviteToConferenceRequest", false).text).Child(1, p, "conferenceID", r->conferenceId);
    // Here the kind alone decides. A legacy invitee is sent by its invite string even if the
    // record also has an entity ID, where BuildDirectCall would prefer the ID.
    if (r->inviteeKind == APP_YCSOAP_TARGET_LEGACY)
        w.Child(1, p, "invite", r->invite);
    else
        w.Child(1, p, "entityID", r->entityId);
    w.End(1, Tag(p, "InviteToConferenceRequest", true).text);
    return w.ok();
}

// Removing a participant is expressed as a LeaveConferenceRequest that names the participant, and
// the reply is read under the same Leave name by ReadDropParticipant. The participant ID goes
// through Child as text, not through Number as in the silence requests.
ZelBool BuildDropParticipant(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    const AppYcsoapParticipantMediaRecord *r = As<AppYcsoapParticipantMediaRecord>(record);
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    w.Line("<v1:LeaveConferenceRequest>").Child(1, "v1", "conferenceID", r->conferenceId);
    w.Child(1, "v1", "participantID", r->participantId).End(1, "</v1:LeaveConferenceRequest>");
    return w.ok();
}

// Lists a conference's participants page by page. The filter is written out here because Filter
// uses the user prefix and may add sortBy and query, while this request needs the v1 prefix and
// only start, limit and dir.
ZelBool BuildGetParticipants(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    const AppYcsoapParticipantsRecord *r = As<AppYcsoapParticipantsRecord>(record);
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    w.Line("<v1:GetParticipantsRequest>").Child(2, "v1", "conferenceID", r->conferenceId).Line("  <v1:Filter>");
    Number(w, 2, "v1", "start", r->start);
    // The same limit is applied again by ReadGetParticipants, so the record should keep its value
    // between request and reply.
    Number(w, 2, "v1", "limit", r->limit);
    w.Child(2, "v1", "dir", r->direction != 0 ? "DESC" : "ASC").Line("  </v1:Filter>");
    w.End(2, "</v1:GetParticipantsRequest>");
    return w.ok();
}

// Creates a room from a name and an extension, both sent without a Given test. The entity of the
// new room comes back in the same record.
ZelBool BuildCreateRoom(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    const AppYcsoapRoomRecord *r = As<AppYcsoapRoomRecord>(record);
    AppYcsoapRequestWriter w(s);
    FixedStart(w, "user", APP_YCSOAP_NS_USER);
    w.Line("<user:CreateRoomRequest>").Child(1, "user", "name", r->name).Child(2, "user", "extension", r->extension);
    w.End(1, "</user:CreateRoomRequest>");
    return w.ok();
}

// A fixed user request holding the room ID and, when pinName is given, the
// PIN; the end tag after two blanks.
ZelBool BuildRoomIdRequest(const AppYcsoapRoomRecord *r, const char *element, const char *pinName, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    FixedStart(w, "user", APP_YCSOAP_NS_USER);
    w.Line(Tag("user", element, false).text).Child(1, "user", "roomID", r->roomId);
    // A null pinName leaves the PIN out altogether, even if the record holds one. The name is
    // passed in rather than a flag, so the caller also fixes the element's spelling.
    if (pinName != nullptr)
        w.Child(2, "user", pinName, r->pin);
    w.End(2, Tag("user", element, true).text);
    return w.ok();
}

// Deletes by room ID alone.
ZelBool BuildDeleteRoom(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildRoomIdRequest(As<AppYcsoapRoomRecord>(record), "DeleteRoomRequest", nullptr, s);
}

// The only room-ID request here that sends a PIN element; the value is the record's pin.
ZelBool BuildCreateRoomPin(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildRoomIdRequest(As<AppYcsoapRoomRecord>(record), "CreateRoomPINRequest", "PIN", s);
}

// Passes no PIN name, so a record that was used to set a PIN can be used again to remove it
// without sending the old value.
ZelBool BuildRemoveRoomPin(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildRoomIdRequest(As<AppYcsoapRoomRecord>(record), "RemoveRoomPINRequest", nullptr, s);
}

// Common body of locking and unlocking. Unlike the room-ID requests above, it takes its namespace
// through VersionedStart and can carry a moderator PIN.
ZelBool BuildLock(const AppYcsoapRequestContext *c, const AppYcsoapRoomRecord *r, const char *element, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    VersionedStart(w, c, "user", APP_YCSOAP_NS_USER);
    w.Line(Tag("user", element, false).text).Child(1, "user", "roomID", r->roomId);
    // The element is left out completely when no PIN is given, so the portal does not see an empty
    // PIN in place of an absent one.
    if (Given(r->moderatorPin))
        w.Child(0, "user", "moderatorPIN", r->moderatorPin);
    w.End(0, Tag("user", element, true).text);
    return w.ok();
}

// Locking and unlocking are separate request elements, not one request with a state.
ZelBool BuildLockRoom(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    return BuildLock(c, As<AppYcsoapRoomRecord>(record), "LockRoomRequest", s);
}

// Takes the same record as the lock request, so one record can serve both in turn.
ZelBool BuildUnlockRoom(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    return BuildLock(c, As<AppYcsoapRoomRecord>(record), "UnlockRoomRequest", s);
}

// Neither context nor record is read: the request text is the same for each logout.
ZelBool BuildLogout(const AppYcsoapRequestContext *, const void *, const void *, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    FixedStart(w, "user", APP_YCSOAP_NS_USER);
    w.Line("<user:LogOutRequest>").End(2, "</user:LogOutRequest>");
    return w.ok();
}

// Getter and Param follow the spelling of the reply element, which can differ from the operation's
// own name, as in LeaveConferenceResponse for a dropped participant or LogOutResponse for a
// logout. Deleting a room needs only the presence of its response; the others here must also say
// OK.
APP_YCSOAP_OK_READER(ReadInviteToConference, "ParseInviteToConferenceResponse", InviteToConferenceResponse,
                     YcsoapInviteToConferenceResponseParam)
APP_YCSOAP_OK_READER(ReadDropParticipant, "ParseLeaveConferenceResponse", LeaveConferenceResponse,
                     YcsoapLeaveConferenceResponseParam)
APP_YCSOAP_PRESENT_READER(ReadDeleteRoom, "ParseDeleteRoomResponse", DeleteRoomResponse, YcsoapDeleteRoomResponseParam)
APP_YCSOAP_OK_READER(ReadCreateRoomPin, "ParseCreateRoomPINResponse", CreateRoomPINResponse,
                     YcsoapCreateRoomPINResponseParam)
APP_YCSOAP_OK_READER(ReadRemoveRoomPin, "ParseRemoveRoomPINResponse", RemoveRoomPINResponse,
                     YcsoapRemoveRoomPINResponseParam)
APP_YCSOAP_OK_READER(ReadLockRoom, "ParseLockRoomResponse", LockRoomResponse, YcsoapLockRoomResponseParam)
APP_YCSOAP_OK_READER(ReadUnlockRoom, "ParseUnlockRoomResponse", UnlockRoomResponse, YcsoapUnlockRoomResponseParam)
APP_YCSOAP_OK_READER(ReadLogout, "ParseLogoutResponse", LogOutResponse, YcsoapLogOutResponseParam)

ZelBool ReadGetParticipants(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // Besides the entity list this reply tells which recorder is at work in the conference, so it
    // does not fit the list-reader macro.
    AppYcsoapParticipantsRecord *r = As<AppYcsoapParticipantsRecord>(record);
    return ReadAlternative(c, reply, "ParseGetParticipantsResponse", YcsoapResponsesGetGetParticipantsResponse,
                           "YcsoapResponsesGetGetParticipantsResponse",
                           [r](const YcsoapGetParticipantsResponseParam *a) {
                               // The limit is applied as in the searches: a limit of 0 yields no
                               // entities, while the total is still reported.
                               CopyList(YcsoapGetParticipantsResponseParamGetTotal(a),
                                        YcsoapGetParticipantsResponseParamGetEntity(a), r->limit, true, &r->total,
                                        &r->count, r->entities);
                               const ZelInt32 *recorder = YcsoapGetParticipantsResponseParamGetRecorderID(a);
                               // A reply without a recorder ID stores 0, so an ID from an earlier
                               // poll with the same record does not linger after the recorder has
                               // gone.
                               r->recorderId = recorder != nullptr ? *recorder : 0;
                               return true;
                           });
}

ZelBool ReadCreateRoom(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // The created room is returned as an entity, which gives the caller its details without a
    // second lookup.
    AppYcsoapRoomRecord *r = As<AppYcsoapRoomRecord>(record);
    return ReadAlternative(c, reply, "ParseCreateRoomResponse", YcsoapResponsesGetCreateRoomResponse,
                           "YcsoapResponsesGetCreateRoomResponse", [r](const YcsoapCreateRoomResponseParam *a) {
                               AppYcsoapCopyEntity(&r->entity, YcsoapCreateRoomResponseParamGetEntity(a));
                               return true;
                           });
}

// Webcasts, PINs, scheduled rooms, invitations --------------------------------------------------

// A v1 request with Header holding the room ID and, when pin is true, the
// PIN; the end tag after one blank.
ZelBool BuildV1Room(const AppYcsoapRoomPinRecord *r, const char *element, bool pin, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    w.Line(Tag("v1", element, false).text).Child(1, "v1", "roomID", r->roomId);
    // With pin false the record's PIN is ignored, so the remove requests can be given a record
    // that still holds the PIN that was set.
    if (pin)
        w.Child(1, "v1", "PIN", r->pin);
    w.End(1, Tag("v1", element, true).text);
    return w.ok();
}

// Produces a builder of the catalogue's signature from an element name and the PIN flag. The
// context is dropped because BuildV1Room uses the fixed v1 envelope.
#define APP_YCSOAP_V1_ROOM_BUILDER(Function, Element, Pin)                                                          \
    ZelBool Function(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)            \
    {                                                                                                            \
        return BuildV1Room(As<AppYcsoapRoomPinRecord>(record), Element, Pin, s);                                  \
    }

// Only the two requests that set a PIN pass true. The ones that remove a PIN or deal with a URL
// identify the room and send nothing else.
APP_YCSOAP_V1_ROOM_BUILDER(BuildCreateWebcastUrl, "CreateWebcastURLRequest", false)
APP_YCSOAP_V1_ROOM_BUILDER(BuildRemoveWebcastUrl, "RemoveWebcastURLRequest", false)
APP_YCSOAP_V1_ROOM_BUILDER(BuildCreateWebcastPin, "CreateWebcastPINRequest", true)
APP_YCSOAP_V1_ROOM_BUILDER(BuildRemoveWebcastPin, "RemoveWebcastPINRequest", false)
APP_YCSOAP_V1_ROOM_BUILDER(BuildCreateModeratorPin, "CreateModeratorPINRequest", true)
APP_YCSOAP_V1_ROOM_BUILDER(BuildRemoveModeratorPin, "RemoveModeratorPINRequest", false)
APP_YCSOAP_V1_ROOM_BUILDER(BuildGetModeratorUrl, "GetModeratorURLWithTokenRequest", false)

ZelBool BuildGetWebcastUrl(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    // The webcast URL has a record type of its own, which also holds the returned string and its
    // made flag, so this builder does its own cast instead of using the room macro.
    const AppYcsoapWebcastUrlRecord *r = As<AppYcsoapWebcastUrlRecord>(record);
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    w.Line("<v1:GetWebcastURLRequest>").Child(1, "v1", "roomID", r->roomId).End(1, "</v1:GetWebcastURLRequest>");
    return w.ok();
}

// The only choice sent is whether the portal should set a PIN. Extension, PIN, room URL and
// invitation texts are all results, which ReadCreateScheduledRoom writes into the same record.
ZelBool BuildCreateScheduledRoom(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    // The set-PIN element shares the request's start line, and a line of one
    // blank follows it.
    w.Raw("<v1:CreateScheduledRoomRequest>");
    // setPin goes through TrueFalse, so only the value 1 asks for a PIN.
    w.Child(2, "v1", "setPIN", TrueFalse(As<AppYcsoapScheduledRoomRecord>(record)->setPin)).Line(" ");
    w.End(0, "</v1:CreateScheduledRoomRequest>");
    return w.ok();
}

// Fetches the invitation text. The room is optional here, and the request stays valid XML without
// it because the start and end tags are written in either case.
ZelBool BuildGetInviteContent(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    const AppYcsoapInviteContentRecord *r = As<AppYcsoapInviteContentRecord>(record);
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    w.Line("<v1:GetInviteContentRequest>");
    // Without a room ID the element is left out and the end tag follows with no blank in front;
    // with one, the end tag has a single blank.
    if (Given(r->roomId))
        w.Child(1, "v1", "roomID", r->roomId).End(1, "</v1:GetInviteContentRequest>");
    else
        w.End(0, "</v1:GetInviteContentRequest>");
    return w.ok();
}

// A v1 request without children: the end tag after blanks.
ZelBool BuildV1Empty(const char *element, bool header, int blanks, ZelString *s)
{
    // The element name is used for both tags, so a caller passes it bare, without prefix or angle
    // brackets. Header and blanks are parameters because the requests that share this body differ
    // in just these two points.
    AppYcsoapRequestWriter w(s);
    V1Start(w, header);
    w.Line(Tag("v1", element, false).text).End(blanks, Tag("v1", element, true).text);
    return w.ok();
}

// The request carries no input; the ID in the reply is stored in the record by
// ReadGetConferenceId.
ZelBool BuildGetConferenceId(const AppYcsoapRequestContext *, const void *, const void *, ZelString *s)
{
    return BuildV1Empty("GetConferenceIDRequest", true, 0, s);
}

// Creating a webcast URL returns a confirmation and not the URL. A caller that needs the address
// has to run the GetWebcastURL operation afterwards.
APP_YCSOAP_OK_READER(ReadCreateWebcastUrl, "ParseCreateWebcastUrlResponse", CreateWebcastURLResponse,
                     YcsoapCreateWebcastURLResponseParam)
APP_YCSOAP_OK_READER(ReadRemoveWebcastUrl, "ParseRemoveWebcastUrlResponse", RemoveWebcastURLResponse,
                     YcsoapRemoveWebcastURLResponseParam)
APP_YCSOAP_OK_READER(ReadCreateWebcastPin, "ParseCreateWebcastPinResponse", CreateWebcastPINResponse,
                     YcsoapCreateWebcastPINResponseParam)
APP_YCSOAP_OK_READER(ReadRemoveWebcastPin, "ParseRemoveWebcastPinResponse", RemoveWebcastPINResponse,
                     YcsoapRemoveWebcastPINResponseParam)
APP_YCSOAP_OK_READER(ReadCreateModeratorPin, "ParseCreateModeratorPinResponse", CreateModeratorPINResponse,
                     YcsoapCreateModeratorPINResponseParam)
APP_YCSOAP_OK_READER(ReadRemoveModeratorPin, "ParseRemoveModeratorPinResponse", RemoveModeratorPINResponse,
                     YcsoapRemoveModeratorPINResponseParam)

// Constructs the record's string on first use and assigns it after.
bool SetMadeString(ZelString *string, ZelUint8 *made, const char *text, ZelAllocator *allocator)
{
    // The flag tells whether the string object exists yet, so the caller must clear it before the
    // first use of a record: with a stray 1 here, memory that was never constructed would be
    // assigned to. When an assignment fails, the flag stays 1 and the string is still destructed
    // later.
    if (*made == 1)
        return ZelStringAssignCStr(string, text) != nullptr;
    // The allocator matters only for this first construction; later assignments do not receive it.
    if (ZelStringConstructCStr(string, text, allocator) == nullptr)
        return false;
    *made = 1;
    // Set only after construction succeeded. After a failed construction the flag is still clear,
    // so the destruct function does not touch the string and the next reply tries to construct it
    // again.
    return true;
}

// The URL is kept in a ZelString rather than a fixed array, so its length is not bounded by the
// record. In return the record owns memory, and the caller must pass it to
// AppYcsoapWebcastUrlRecordDestruct when done.
ZelBool ReadGetWebcastUrl(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    AppYcsoapWebcastUrlRecord *r = As<AppYcsoapWebcastUrlRecord>(record);
    return ReadAlternative(c, reply, "ParseGetWebcastUrlResponse", YcsoapResponsesGetGetWebcastURLResponse,
                           "YcsoapResponsesGetGetWebcastURLResponse", [c, r](const YcsoapGetWebcastURLResponseParam *a) {
                               const char *url = YcsoapGetWebcastURLResponseParamGetWebCastURLCStr(a);
                               // A reply without a URL is a failure, as is a string that cannot be
                               // stored. The null test comes first, so SetMadeString sees only a
                               // real string. In both cases hasWebcastPin keeps its former value.
                               if (url == nullptr || !SetMadeString(&r->webcastUrl, &r->webcastUrlMade, url,
                                                                    c->allocator))
                                   return false;
                               const ZelUint8 *pin = YcsoapGetWebcastURLResponseParamGetHasWebCastPIN(a);
                               // An absent flag counts as no PIN, and every non-zero byte is
                               // reduced to 1, so the caller can compare with 1.
                               r->hasWebcastPin = pin != nullptr && *pin != 0 ? 1 : 0;
                               return true;
                           });
}

// The invitation texts and the conference ID are kept one byte short of
// their members, so they stay terminated however long the portal's text is.
ZelBool ReadCreateScheduledRoom(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // Everything the portal chose for the new room is copied into arrays inside the record, so no
    // destruct call is needed for it.
    AppYcsoapScheduledRoomRecord *r = As<AppYcsoapScheduledRoomRecord>(record);
    return ReadAlternative(c, reply, "ParseCreateScheduledRoomResponse", YcsoapResponsesGetCreateScheduledRoomResponse,
                           "YcsoapResponsesGetCreateScheduledRoomResponse",
                           [r](const YcsoapCreateScheduledRoomResponseParam *a) {
                               // Each bound is the sizeof of the member itself. The members must
                               // therefore remain arrays: for a pointer, sizeof would give the
                               // size of the pointer and cut the text short.
                               AppYcsoapCopy(r->extension, sizeof r->extension,
                                             YcsoapCreateScheduledRoomResponseParamGetExtensionCStr(a));
                               AppYcsoapCopy(r->pin, sizeof r->pin, YcsoapCreateScheduledRoomResponseParamGetPinCStr(a));
                               AppYcsoapCopy(r->inviteContent, sizeof r->inviteContent,
                                             YcsoapCreateScheduledRoomResponseParamGetInviteContentCStr(a));
                               AppYcsoapCopy(r->roomUrl, sizeof r->roomUrl,
                                             YcsoapCreateScheduledRoomResponseParamGetRoomURLCStr(a));
                               AppYcsoapCopy(r->inviteSubject, sizeof r->inviteSubject,
                                             YcsoapCreateScheduledRoomResponseParamGetInviteSubjectCStr(a));
                               return true;
                           });
}

// Works the same way whether the request named a room or not; only the body and the subject of the
// invitation are taken from the reply.
ZelBool ReadGetInviteContent(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    AppYcsoapInviteContentRecord *r = As<AppYcsoapInviteContentRecord>(record);
    return ReadAlternative(c, reply, "ParseGetInviteContentResponse", YcsoapResponsesGetGetInviteContentResponse,
                           "YcsoapResponsesGetGetInviteContentResponse",
                           [r](const YcsoapGetInviteContentResponseParam *a) {
                               AppYcsoapCopy(r->content, sizeof r->content,
                                             YcsoapGetInviteContentResponseParamGetContentCStr(a));
                               AppYcsoapCopy(r->subject, sizeof r->subject,
                                             YcsoapGetInviteContentResponseParamGetSubjectCStr(a));
                               return true;
                           });
}

// The conference ID is the whole result. It is copied with CopyPresent, which is given the member
// without a separate size, unlike the AppYcsoapCopy calls around it.
ZelBool ReadGetConferenceId(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    AppYcsoapConferenceIdRecord *r = As<AppYcsoapConferenceIdRecord>(record);
    return ReadAlternative(c, reply, "ParseGetConferenceIDResponse", YcsoapResponsesGetGetConferenceIDResponse,
                           "YcsoapResponsesGetGetConferenceIDResponse",
                           [r](const YcsoapGetConferenceIDResponseParam *a) {
                               CopyPresent(r->conferenceId, YcsoapGetConferenceIDResponseParamGetConferenceIDCStr(a));
                               return true;
                           });
}

// Tokens, features, banners, recordings ---------------------------------------------------------

ZelBool BuildGenerateAuthToken(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    // Requests a token for an endpoint. The sign-in kind selects between two namespaces for the
    // same element, and the children are alike in both.
    const AppYcsoapAuthTokenRecord *r = As<AppYcsoapAuthTokenRecord>(record);
    // Only the CAC kind uses the cac prefix. For instance, the PORTAL kind produces
    // des:GenerateAuthTokenRequest in the desktop namespace.
    const bool cac = r->signInKind == APP_YCSOAP_SIGN_IN_CAC;
    const char *p = cac ? "cac" : "des";
    AppYcsoapRequestWriter w(s);
    // Prefix and namespace depend on the same flag, which keeps the declared prefix and the one
    // used in the tags together.
    FixedStart(w, p, cac ? APP_YCSOAP_NS_CAC : APP_YCSOAP_NS_DESKTOP);
    w.Line(Tag(p, "GenerateAuthTokenRequest", false).text);
    Number(w, 1, p, "validityTime", r->validityTime);
    w.Child(1, p, "endpointId", r->endpointId).End(1, Tag(p, "GenerateAuthTokenRequest", true).text);
    return w.ok();
}

ZelBool BuildGetPortalFeatures(const AppYcsoapRequestContext *c, const void *, const void *, ZelString *s)
{
    // The ordinary service gets an empty v1 request with Header, the guest service the same
    // element in its own namespace. Both put one blank before the end tag. The writer is created
    // only after this test, since BuildV1Empty makes its own on the same string.
    if (!GuestService(c))
        return BuildV1Empty("GetPortalFeaturesRequest", true, 1, s);
    AppYcsoapRequestWriter w(s);
    FixedStart(w, "gues", APP_YCSOAP_NS_GUEST);
    w.Line("<gues:GetPortalFeaturesRequest>").End(1, "</gues:GetPortalFeaturesRequest>");
    return w.ok();
}

// Asks for the banner texts and the list of login attempts; neither context nor record is read.
ZelBool BuildLoginWelcomeBanner(const AppYcsoapRequestContext *, const void *, const void *, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    // The element closes itself and so has no end tag to pass to End. The body and envelope ends
    // are therefore written as lines here; without them the document would stay open.
    w.Line("<v1:getLoginAndWelcomeBannerRequest/>").Line(" ").Line(APP_YCSOAP_BODY_END).Line(APP_YCSOAP_ENVELOPE_END);
    return w.ok();
}

// Starts a recording with a recorder chosen by prefix. No recorder ID is sent, as the later stop,
// pause and resume requests do.
ZelBool BuildStartRecording(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    const AppYcsoapRecordingRecord *r = As<AppYcsoapRecordingRecord>(record);
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    w.Line("<v1:StartRecordingRequest>").Child(1, "v1", "conferenceID", r->conferenceId);
    // webcast is sent as "true" only for the value 1.
    w.Child(1, "v1", "recorderPrefix", r->recorderPrefix).Child(1, "v1", "webcast", TrueFalse(r->webcast));
    w.End(1, "</v1:StartRecordingRequest>");
    return w.ok();
}

// Common body of stopping, pausing and resuming. These address one running recorder, so both the
// conference and the recorder ID are needed, the latter written as a decimal number.
ZelBool BuildRecordingControl(const AppYcsoapRecordingRecord *r, const char *element, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    w.Line(Tag("v1", element, false).text).Child(1, "v1", "conferenceID", r->conferenceId);
    Number(w, 1, "v1", "recorderID", r->recorderId);
    // The moderator PIN is optional: without one the element is missing rather than empty, and the
    // end tag follows the recorder ID directly.
    if (Given(r->moderatorPin))
        w.Child(0, "v1", "moderatorPIN", r->moderatorPin);
    w.End(0, Tag("v1", element, true).text);
    return w.ok();
}

// Makes a builder from the element name alone, as the three requests have the same children.
#define APP_YCSOAP_RECORDING_BUILDER(Function, Element)                                                             \
    ZelBool Function(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)            \
    {                                                                                                            \
        return BuildRecordingControl(As<AppYcsoapRecordingRecord>(record), Element, s);                           \
    }

// The operations are told apart only by these element names, so a wrong string here would perform
// another operation with valid-looking data.
APP_YCSOAP_RECORDING_BUILDER(BuildStopRecording, "StopRecordingRequest")
APP_YCSOAP_RECORDING_BUILDER(BuildPauseRecording, "PauseRecordingRequest")
APP_YCSOAP_RECORDING_BUILDER(BuildResumeRecording, "ResumeRecordingRequest")

ZelBool BuildGetRecordingProfiles(const AppYcsoapRequestContext *, const void *, const void *, ZelString *s)
{
    // Takes no input; ReadGetRecordingProfiles stores the answer.
    return BuildV1Empty("GetRecordingProfilesRequest", true, 0, s);
}

ZelBool ReadGenerateAuthToken(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // Only the token is taken from the reply. The validity time in the record stays the one that
    // was requested.
    AppYcsoapAuthTokenRecord *r = As<AppYcsoapAuthTokenRecord>(record);
    return ReadAlternative(c, reply, "ParseGenerateAuthTokenResponse", YcsoapResponsesGetGenerateAuthTokenResponse,
                           "YcsoapResponsesGetGenerateAuthTokenResponse",
                           [r](const YcsoapGenerateAuthTokenResponseParam *a) {
                               AppYcsoapCopy(r->authToken, sizeof r->authToken,
                                             YcsoapGenerateAuthTokenResponseParamGetAuthTokenCStr(a));
                               return true;
                           });
}

// One row of a table that maps a text used by the portal to the number used in the records. Lookup
// reads these rows.
struct TextNumber
{
    // Compared with strcmp, so spelling and case must match the portal's text exactly.
    const char *text;
    ZelUint32 number;
};

// By the feature's text, never by the binding's enumeration value.
const TextNumber kFeatures[] = {
    {"ScheduledRoom2", 1},      {"Guest", 2},           {"IPCoutbound", 3},         {"IPCinbound", 4},
    {"ModeratorURL", 5},        {"TlsTunneling", 6},    {"LoginBanner", 7},         {"WelcomeBanner", 8},
    {"EndpointPrivateChat", 9}, {"EndpointPublicChat", 10}, {"CDR2_1", 11},         {"EndpointDetails", 12},
    {"16TILES", 13},            {"HTMLChangePswd", 14}, {"RouterParticipantInformation", 15},
    {"ModeratedConference", 16}};

// The numbers run from 1 to 4, and AppYcsoapAccessOptionFromText answers 5 for a text that is not
// listed. A fifth row would need a number other than 5 to stay distinguishable.
const TextNumber kAccessOptions[] = {{"roomURL", 1}, {"extension", 2}, {"PIN", 3}, {"dial-in-Number", 4}};

// The PORTAL row gives the same kind as the fallback in AppYcsoapSignInKindFromText, so a reply
// that says PORTAL and one with an unlisted text end up alike.
const TextNumber kSignInKinds[] = {
    {"FACEBOOK_OAUTH2_CLIENT", APP_YCSOAP_SIGN_IN_OAUTH2}, {"SAML_BROWSER", APP_YCSOAP_SIGN_IN_SAML},
    {"CAC", APP_YCSOAP_SIGN_IN_CAC}, {"PORTAL", APP_YCSOAP_SIGN_IN_PORTAL}};

// Finds the number for a text by walking the table from the start. The size N is deduced from the
// array, so rows can be added without touching a count. With kFeatures, "Guest" gives 2, while
// "guest" gives the fallback because the comparison is case-sensitive.
template <size_t N>
ZelUint32 Lookup(const TextNumber (&table)[N], const char *text, ZelUint32 otherwise)
{
    // A null text is allowed and yields the fallback, which lets readers pass on a missing value
    // without a test of their own.
    if (text != nullptr)
        for (const TextNumber &row : table)
            if (strcmp(row.text, text) == 0)
                return row.number;
    return otherwise;
}

ZelBool ReadGetPortalFeatures(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // Turns the portal's feature list into number and enable pairs, keeping only the features
    // listed in kFeatures.
    AppYcsoapPortalFeaturesRecord *r = As<AppYcsoapPortalFeaturesRecord>(record);
    return ReadAlternative(
        c, reply, "ParseGetPortalFeaturesResponse", YcsoapResponsesGetGetPortalFeaturesResponse,
        "YcsoapResponsesGetGetPortalFeaturesResponse", [r](const YcsoapGetPortalFeaturesResponseParam *a) {
            const ZelVector_YcsoapPortalFeatureParam *list = YcsoapGetPortalFeaturesResponseParamGetPortalFeature(a);
            ZelUint32 n = list != nullptr ? ZelVector_YcsoapPortalFeatureParamSize(list) : 0;
            ZelUint32 stored = 0;
            // The bound is on the stored entries, not on the position in the reply. Unlisted
            // features use up no slot: from the three texts "Guest", an unlisted one and "CDR2_1",
            // entries 0 and 1 are filled with the numbers 2 and 11.
            for (ZelUint32 i = 0; i < n && stored < APP_YCSOAP_FEATURE_LIST_SIZE; i++)
            {
                const YcsoapPortalFeatureParam *f = ZelVector_YcsoapPortalFeatureParamAt(list, i);
                const YcsoapPortalFeatureNameEnum *name = YcsoapPortalFeatureParamGetFeature(f);
                // The binding's enumeration value is turned into its text first and the text into
                // a number, so a renumbered enumeration would not change what the caller sees.
                ZelUint32 number =
                    name != nullptr ? AppYcsoapPortalFeatureFromText(YcsoapPortalFeatureNameEnumToCStr(*name)) : 0;
                // The table's numbers begin at 1, which leaves 0 free to mean a missing or
                // unlisted feature.
                if (number == 0)
                    continue;
                const ZelUint8 *enable = YcsoapPortalFeatureParamGetEnable(f);
                r->features[stored].feature = number;
                // A feature without an enable value is recorded as switched off.
                r->features[stored].enable = enable != nullptr && *enable != 0 ? 1 : 0;
                stored++;
            }
            // Only entries below this count come from the reply; those above it keep whatever the
            // record held, so the caller must not read past it.
            r->featureCount = stored;
            return true;
        });
}

ZelBool ReadLoginWelcomeBanner(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // The reply has two parts: a login banner, and a welcome part that may be missing. They are
    // read in this order so that the first is kept even without the second.
    AppYcsoapBannerRecord *r = As<AppYcsoapBannerRecord>(record);
    return ReadAlternative(
        c, reply, "ParseGetLoginAndWelcomeBannerResponse", YcsoapResponsesGetGetLoginAndWelcomeBannerResponse,
        "YcsoapResponsesGetGetLoginAndWelcomeBannerResponse",
        [r](const YcsoapGetLoginAndWelcomeBannerResponseParam *a) {
            AppYcsoapCopy(r->loginBanner, sizeof r->loginBanner,
                          YcsoapGetLoginAndWelcomeBannerResponseParamGetLoginBannerTextCStr(a));
            const YcsoapWelcomeBannerContentParam *welcome =
                YcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(a);
            // A missing welcome part is no failure. The login banner has already been stored, and
            // the welcome text, the expiry date, the attempts and attemptCount stay as the caller
            // left them, so the record should be cleared before the call.
            if (welcome == nullptr)
                return true;
            AppYcsoapCopy(r->welcomeBanner, sizeof r->welcomeBanner,
                          YcsoapWelcomeBannerContentParamGetWelcomeBannerTextCStr(welcome));
            AppYcsoapCopy(r->passwordExpiryDate, sizeof r->passwordExpiryDate,
                          YcsoapWelcomeBannerContentParamGetWelcomeBannerPasswordExpiryDateCStr(welcome));
            const ZelVector_YcsoapLoginAttemptParam *list = YcsoapWelcomeBannerContentParamGetLoginAttempt(welcome);
            ZelUint32 n = list != nullptr ? ZelVector_YcsoapLoginAttemptParamSize(list) : 0;
            // Limits the loop to the array in the record. Attempts beyond that size are dropped
            // without an error, and the first ones in the portal's order are kept.
            if (n > APP_YCSOAP_LOGIN_ATTEMPT_LIST_SIZE)
                n = APP_YCSOAP_LOGIN_ATTEMPT_LIST_SIZE;
            for (ZelUint32 i = 0; i < n; i++)
            {
                const YcsoapLoginAttemptParam *from = ZelVector_YcsoapLoginAttemptParamAt(list, i);
                AppYcsoapLoginAttempt *to = &r->attempts[i];
                // All three values are kept as text, including the time, which is not parsed here.
                AppYcsoapCopy(to->result, sizeof to->result, YcsoapLoginAttemptParamGetResultCStr(from));
                AppYcsoapCopy(to->sourceAddress, sizeof to->sourceAddress,
                              YcsoapLoginAttemptParamGetSourceIPAddressCStr(from));
                AppYcsoapCopy(to->attemptTime, sizeof to->attemptTime, YcsoapLoginAttemptParamGetAttemptTimeCStr(from));
            }
            // Set after the loop, and equal to the number of entries just written; a missing list
            // gives 0.
            r->attemptCount = n;
            return true;
        });
}

ZelBool ReadGetModeratorUrl(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // The URL goes into a fixed array here, so this record needs neither the allocator nor a
    // destruct call, in contrast to the webcast and password page URLs.
    AppYcsoapModeratorUrlRecord *r = As<AppYcsoapModeratorUrlRecord>(record);
    return ReadAlternative(c, reply, "ParseGetModeratorURLWithTokenResponse",
                           YcsoapResponsesGetGetModeratorURLWithTokenResponse,
                           "YcsoapResponsesGetGetModeratorURLWithTokenResponse",
                           [r](const YcsoapGetModeratorURLWithTokenResponseParam *a) {
                               AppYcsoapCopy(r->moderatorUrl, sizeof r->moderatorUrl,
                                             YcsoapGetModeratorURLWithTokenResponseParamGetModeratorURLCStr(a));
                               const ZelUint8 *pin = YcsoapGetModeratorURLWithTokenResponseParamGetHasModeratorPIN(a);
                               // A missing flag reads as no moderator PIN, as for the webcast PIN.
                               r->hasModeratorPin = pin != nullptr && *pin != 0 ? 1 : 0;
                               return true;
                           });
}

// These replies are checked for presence only, so starting a recording does not put a recorder ID
// into the record. The stop, pause and resume requests need one; a participants reply is a place
// where the portal reports it.
APP_YCSOAP_PRESENT_READER(ReadStartRecording, "ParseStartRecordingResponse", StartRecordingResponse,
                          YcsoapStartRecordingResponseParam)
APP_YCSOAP_PRESENT_READER(ReadStopRecording, "ParseStopRecordingResponse", StopRecordingResponse,
                          YcsoapStopRecordingResponseParam)
APP_YCSOAP_PRESENT_READER(ReadPauseRecording, "ParsePauseRecordingResponse", PauseRecordingResponse,
                          YcsoapPauseRecordingResponseParam)
APP_YCSOAP_PRESENT_READER(ReadResumeRecording, "ParseResumeRecordingResponse", ResumeRecordingResponse,
                          YcsoapResumeRecordingResponseParam)

ZelBool ReadGetRecordingProfiles(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // Stores the available recorders as prefix and description. profileCount is used twice, first
    // for the portal's total and at the end for the number of entries stored.
    AppYcsoapRecordingProfilesRecord *r = As<AppYcsoapRecordingProfilesRecord>(record);
    return ReadAlternative(
        c, reply, "ParseGetRecordingProfilesResponse", YcsoapResponsesGetGetRecordingProfilesResponse,
        "YcsoapResponsesGetGetRecordingProfilesResponse", [r](const YcsoapGetRecordingProfilesResponseParam *a) {
            const ZelInt32 *total = YcsoapGetRecordingProfilesResponseParamGetTotal(a);
            r->profileCount = total != nullptr ? *total : 0;
            // A total of 0 ends the reading at once and with success; the list is not looked at
            // and the profiles stay unchanged.
            if (r->profileCount == 0)
                return true;
            const ZelVector_YcsoaprecorderParam *list = YcsoapGetRecordingProfilesResponseParamGetRecorder(a);
            ZelUint32 n = list != nullptr ? ZelVector_YcsoaprecorderParamSize(list) : 0;
            // Keeps the loop inside the profiles array; further recorders in the reply are left
            // out.
            if (n > APP_YCSOAP_RECORDING_PROFILE_LIST_SIZE)
                n = APP_YCSOAP_RECORDING_PROFILE_LIST_SIZE;
            for (ZelUint32 i = 0; i < n; i++)
            {
                const YcsoaprecorderParam *from = ZelVector_YcsoaprecorderParamAt(list, i);
                AppYcsoapRecordingProfile *to = &r->profiles[i];
                AppYcsoapCopy(to->recorderPrefix, sizeof to->recorderPrefix,
                              YcsoaprecorderParamGetRecorderPrefixCStr(from));
                CopyPresent(to->description, YcsoaprecorderParamGetDescriptionCStr(from));
            }
            // Replaces the portal's total with the number of entries that are really there. With a
            // total of 5 but 3 recorders in the list the caller gets 3, and with a total but no
            // list it gets 0.
            r->profileCount = (ZelInt32)n;
            return true;
        });
}

// Room URLs, account, room access ---------------------------------------------------------------

// A fixed user request with Header holding one child; the end tag after one
// blank.
ZelBool BuildUserOneChild(const char *element, const char *child, const char *value, ZelString *s)
{
    // The child's name and value are parameters, since the requests that use this body differ only
    // in those and in the element name.
    AppYcsoapRequestWriter w(s);
    FixedStart(w, "user", APP_YCSOAP_NS_USER, true);
    w.Line(Tag("user", element, false).text).Child(1, "user", child, value);
    w.End(1, Tag("user", element, true).text);
    return w.ok();
}

// Uses the room-and-PIN record but sends only its room ID.
ZelBool BuildCreateRoomUrl(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildUserOneChild("CreateRoomURLRequest", "roomID", As<AppYcsoapRoomPinRecord>(record)->roomId, s);
}

// Identical to BuildCreateRoomUrl except for the element, and the same record fits both.
ZelBool BuildRemoveRoomUrl(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildUserOneChild("RemoveRoomURLRequest", "roomID", As<AppYcsoapRoomPinRecord>(record)->roomId, s);
}

// Sends one child, the record's password. The reply has to say OK, so a changed password is
// reported as success only after the portal confirmed it.
ZelBool BuildUpdatePassword(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildUserOneChild("UpdatePasswordRequest", "password", As<AppYcsoapPasswordRecord>(record)->password, s);
}

// Asks for the user name that belongs to the session. As with the auth token, CAC sign-in has its
// own prefix and namespace, but here other kinds use the user namespace, and both go through
// VersionedStart.
ZelBool BuildGetUserName(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    const bool cac = As<AppYcsoapUserNameRecord>(record)->signInKind == APP_YCSOAP_SIGN_IN_CAC;
    // This prefix must agree with the namespace chosen two lines further down; both test the same
    // flag.
    const char *p = cac ? "cac" : "user";
    AppYcsoapRequestWriter w(s);
    VersionedStart(w, c, p, cac ? APP_YCSOAP_NS_CAC : APP_YCSOAP_NS_USER);
    w.Line(Tag(p, "GetUserNameRequest", false).text).End(2, Tag(p, "GetUserNameRequest", true).text);
    return w.ok();
}

// Lists the ways into a room. The builder's name says Get, while the element it sends is
// RoomAccessOptionsRequest, and the reply accessor is named after that element.
ZelBool BuildGetRoomAccessOptions(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    const AppYcsoapAccessOptionsRecord *r = As<AppYcsoapAccessOptionsRecord>(record);
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    w.Line("<v1:RoomAccessOptionsRequest>");
    // A missing room ID gives a request without children, handled as in BuildGetInviteContent.
    if (Given(r->roomId))
        w.Child(1, "v1", "roomID", r->roomId).End(1, "</v1:RoomAccessOptionsRequest>");
    else
        w.End(0, "</v1:RoomAccessOptionsRequest>");
    return w.ok();
}

// An empty v1 request without Header, which sets it apart from the other parameterless v1 requests
// that ask for one.
ZelBool BuildGetPortalPrefix(const AppYcsoapRequestContext *, const void *, const void *, ZelString *s)
{
    return BuildV1Empty("PortalPrefixRequest", false, 2, s);
}

// Creating a room URL confirms with OK and does not hand the URL back; the URL is a separate piece
// of information for the caller to fetch.
APP_YCSOAP_OK_READER(ReadCreateRoomUrl, "ParseCreateRoomUrlResponse", CreateRoomURLResponse,
                     YcsoapCreateRoomURLResponseParam)
APP_YCSOAP_OK_READER(ReadRemoveRoomUrl, "ParseRemoveRoomUrlResponse", RemoveRoomURLResponse,
                     YcsoapRemoveRoomURLResponseParam)
APP_YCSOAP_OK_READER(ReadUpdatePassword, "ParseUpdatePasswordResponse", UpdatePasswordResponse,
                     YcsoapUpdatePasswordResponseParam)

ZelBool ReadGetUserName(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // The value comes from the reply's real-user-name field and is stored under userName.
    AppYcsoapUserNameRecord *r = As<AppYcsoapUserNameRecord>(record);
    return ReadAlternative(c, reply, "ParseGetUserNameResponse", YcsoapResponsesGetGetUserNameResponse,
                           "YcsoapResponsesGetGetUserNameResponse", [r](const YcsoapGetUserNameResponseParam *a) {
                               AppYcsoapCopy(r->userName, sizeof r->userName,
                                             YcsoapGetUserNameResponseParamGetRealUserNameCStr(a));
                               return true;
                           });
}

ZelBool ReadGetRoomAccessOptions(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // Reads the options as kind and value pairs in the order of the reply.
    AppYcsoapAccessOptionsRecord *r = As<AppYcsoapAccessOptionsRecord>(record);
    return ReadAlternative(
        c, reply, "ParseGetRoomAccessOptionsResponse", YcsoapResponsesGetRoomAccessOptionsResponse,
        "YcsoapResponsesGetRoomAccessOptionsResponse", [r](const YcsoapRoomAccessOptionsResponseParam *a) {
            const ZelVector_YcsoapRoomAccessOptionsParam *list = YcsoapRoomAccessOptionsResponseParamGetRoomAccessOption(a);
            ZelUint32 n = list != nullptr ? ZelVector_YcsoapRoomAccessOptionsParamSize(list) : 0;
            // The number of entries is capped at the size of the options array before the loop, so
            // no index can run past it.
            if (n > APP_YCSOAP_ACCESS_OPTION_LIST_SIZE)
                n = APP_YCSOAP_ACCESS_OPTION_LIST_SIZE;
            for (ZelUint32 i = 0; i < n; i++)
            {
                const YcsoapRoomAccessOptionsParam *from = ZelVector_YcsoapRoomAccessOptionsParamAt(list, i);
                const YcsoapAccessOptionName *kind = YcsoapRoomAccessOptionsParamGetAccessOption(from);
                // An option with a missing or unlisted kind is kept and gets the fallback number 5
                // together with its value. The feature reader skips such entries, whereas here
                // position i in the record stays position i in the reply.
                r->options[i].kind =
                    AppYcsoapAccessOptionFromText(kind != nullptr ? YcsoapAccessOptionNameToCStr(*kind) : nullptr);
                AppYcsoapCopy(r->options[i].value, sizeof r->options[i].value,
                              YcsoapRoomAccessOptionsParamGetValueCStr(from));
            }
            // Tells the caller how many entries are valid; it is 0 when the reply has no list.
            r->optionCount = n;
            return true;
        });
}

ZelBool ReadGetPortalPrefix(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // The prefix is copied as text into the record, with the member's own size as the bound.
    AppYcsoapPortalPrefixRecord *r = As<AppYcsoapPortalPrefixRecord>(record);
    return ReadAlternative(c, reply, "ParseGetPortalPrefixResponse", YcsoapResponsesGetPortalPrefixResponse,
                           "YcsoapResponsesGetPortalPrefixResponse", [r](const YcsoapPortalPrefixResponseParam *a) {
                               AppYcsoapCopy(r->portalPrefix, sizeof r->portalPrefix,
                                             YcsoapPortalPrefixResponseParamGetPortalPrefixCStr(a));
                               return true;
                           });
}

// Lecture, endpoint details, sessions, moderation ------------------------------------------------

ZelBool BuildHand(const AppYcsoapRequestContext *c, const AppYcsoapHandRecord *r, const char *element, ZelString *s)
{
    // On the ordinary service the request is empty, so the guest ID and user name in the record
    // are ignored; the guest service gets both, so that it can tell which guest is meant. The end
    // tags differ too: two blanks in the v1 form, one in the guest form.
    if (!GuestService(c))
        return BuildV1Empty(element, false, 2, s);
    AppYcsoapRequestWriter w(s);
    FixedStart(w, "gues", APP_YCSOAP_NS_GUEST);
    w.Line(Tag("gues", element, false).text);
    Number(w, 1, "gues", "guestID", r->guestId);
    w.Child(1, "gues", "username", r->userName).End(1, Tag("gues", element, true).text);
    return w.ok();
}

// Raises the hand of the session's user or of the guest in the record, depending on the service
// path.
ZelBool BuildRaiseHand(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    return BuildHand(c, As<AppYcsoapHandRecord>(record), "RaiseHandRequest", s);
}

// Takes the hand down again; it needs the same guest ID and user name that were used to raise it.
ZelBool BuildUnraiseHand(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    return BuildHand(c, As<AppYcsoapHandRecord>(record), "UnraiseHandRequest", s);
}

ZelBool BuildSetEndpointDetails(const AppYcsoapRequestContext *c, const void *record, const void *, ZelString *s)
{
    // Reports what this endpoint is and can do. The request grows with the context: a guest ID for
    // guests, a feature block when endpointDetails is set, and descriptive fields at one
    // particular cdrLevel.
    const AppYcsoapEndpointDetailsRecord *r = As<AppYcsoapEndpointDetailsRecord>(record);
    const bool guest = GuestService(c);
    // The prefix follows the same guest flag as the start call below, so all later tags use the
    // namespace that was declared.
    const char *p = guest ? "gues" : "user";
    AppYcsoapRequestWriter w(s);
    if (guest)
        FixedStart(w, "gues", APP_YCSOAP_NS_GUEST);
    else
        VersionedStart(w, c, "user", APP_YCSOAP_NS_USER);
    w.Line(Tag(p, "SetEndpointDetailsRequest", false).text);
    // Only the guest namespace has this element in the request; for a user it is left out instead
    // of being sent as 0.
    if (guest)
        Number(w, 1, p, "guestID", r->guestId);
    w.Child(1, p, "EID", r->endpointId);
    // The feature block names LectureMode and takes its state from AppYcsoapGetEndpointEnableFlag,
    // not from the record. The caller therefore cannot set it per call through this record.
    if (c->endpointDetails != 0)
    {
        w.Line(Tag(p, "EndpointFeature", false).text).Child(0, p, "feature", "LectureMode");
        w.Child(0, p, "enable", AppYcsoapGetEndpointEnableFlag() ? "true" : "false");
        w.Line(Tag(p, "EndpointFeature", true).text);
    }
    // Exactly level 2 adds the descriptive fields. Levels 1 and 3 send none of them, so this is
    // not a minimum level.
    if (c->cdrLevel == 2)
    {
        // Pairs each element name with its value, so one loop can apply the same test to all of
        // them. The order of the rows is the order of the elements in the request.
        const struct
        {
            const char *name, *value;
        } details[] = {{"applicationName", r->applicationName},
                       {"applicationVersion", r->applicationVersion},
                       {"applicationOs", r->applicationOs},
                       {"deviceModel", r->deviceModel}};
        // Values that are not given are skipped one by one: with only the device model set,
        // deviceModel is the single element written.
        for (const auto &d : details)
            if (Given(d.value))
                w.Child(0, p, d.name, d.value);
    }
    w.End(0, Tag(p, "SetEndpointDetailsRequest", true).text);
    return w.ok();
}

// No input is needed; the request is for all sessions other than the current one.
ZelBool BuildLogoutAllOtherSessions(const AppYcsoapRequestContext *, const void *, const void *, ZelString *s)
{
    return BuildV1Empty("LogoutAllOtherSessionsRequest", false, 2, s);
}

// Asks for the address of the page on which the password can be changed. The reply is stored as a
// string that the record owns.
ZelBool BuildGetChangePasswordUrl(const AppYcsoapRequestContext *, const void *, const void *, ZelString *s)
{
    return BuildV1Empty("GetChangePasswordHtmlUrlWithTokenRequest", true, 0, s);
}

// The conference-wide controls: conferenceID, muteState for the server-side
// forms, moderatorPIN when set, the end tag without blanks.
ZelBool BuildConferenceControl(const AppYcsoapConferenceControlRecord *r, const char *element, bool mute,
                               ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    V1Start(w, true);
    w.Line(Tag("v1", element, false).text).Child(1, "v1", "conferenceID", r->conferenceId);
    // The flag belongs to the kind of request, not to the record. For a request without a state,
    // muteState in the record is ignored.
    if (mute)
        w.Child(1, "v1", "muteState", TrueFalse(r->muteState));
    // As in the recording requests, a PIN that is not given leaves no element behind.
    if (Given(r->moderatorPin))
        w.Child(0, "v1", "moderatorPIN", r->moderatorPin);
    w.End(0, Tag("v1", element, true).text);
    return w.ok();
}

// Makes a conference-wide builder from the element name and from whether that element carries a
// mute state.
#define APP_YCSOAP_CONTROL_BUILDER(Function, Element, Mute)                                                         \
    ZelBool Function(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)            \
    {                                                                                                            \
        return BuildConferenceControl(As<AppYcsoapConferenceControlRecord>(record), Element, Mute, s);            \
    }

// The two server-side requests carry a state, so one request can both mute and unmute. The
// client-side ones and the disconnect have no state and act in one direction. The element names
// begin with a lower-case letter and must stay so, because XML names are case-sensitive.
APP_YCSOAP_CONTROL_BUILDER(BuildDropAll, "disconnectConferenceAllRequest", false)
APP_YCSOAP_CONTROL_BUILDER(BuildControlAudioServerAll, "muteAudioServerAllRequest", true)
APP_YCSOAP_CONTROL_BUILDER(BuildMuteAudioClientAll, "muteAudioClientAllRequest", false)
APP_YCSOAP_CONTROL_BUILDER(BuildControlPrivacyServerAll, "muteVideoServerAllRequest", true)
APP_YCSOAP_CONTROL_BUILDER(BuildPrivacyOnClientAll, "muteVideoClientAllRequest", false)

ZelBool BuildLoginType(const AppYcsoapRequestContext *, const void *, const void *, ZelString *s)
{
    // Asks how users of this portal sign in. It has a namespace and prefix of its own, and nothing
    // from the context or the record goes into the text.
    AppYcsoapRequestWriter w(s);
    FixedStart(w, "gen", APP_YCSOAP_NS_GENERAL);
    w.Line("<gen:LogInTypeRequest>").End(1, "</gen:LogInTypeRequest>");
    return w.ok();
}

// Common body of silencing one speaker or all of them. The children are written without blanks in
// front, and the envelope has no Header, unlike that of the other conference-wide controls.
ZelBool BuildSilence(const AppYcsoapSilenceRecord *r, const char *element, bool single, ZelString *s)
{
    AppYcsoapRequestWriter w(s);
    V1Start(w, false);
    w.Line(Tag("v1", element, false).text).Child(0, "v1", "conferenceID", r->conferenceId);
    // The participant is written only for the single form. In the form for all speakers the
    // record's participant ID is ignored.
    if (single)
        Number(w, 0, "v1", "participantID", r->participantId);
    // The state goes out as a number, not as the true or false used for muteState, so a value
    // other than 0 and 1 would reach the portal unchanged.
    Number(w, 0, "v1", "silenceState", r->silenceState);
    if (Given(r->moderatorPin))
        w.Child(0, "v1", "moderatorPIN", r->moderatorPin);
    w.End(0, Tag("v1", element, true).text);
    return w.ok();
}

// The flag passed here has to match the one in ReadSilenceSpeaker, so that the participant is both
// sent and read back.
ZelBool BuildSilenceSpeaker(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildSilence(As<AppYcsoapSilenceRecord>(record), "SilenceSpeakerServerRequest", true, s);
}

// Works on the same record as the single form; conference, state and PIN have the same meaning in
// both.
ZelBool BuildSilenceSpeakerAll(const AppYcsoapRequestContext *, const void *record, const void *, ZelString *s)
{
    return BuildSilence(As<AppYcsoapSilenceRecord>(record), "SilenceSpeakerServerAllRequest", false, s);
}

// The hand replies are only checked for presence, the rest must say OK. Getter and Param are
// separate macro arguments because their spelling can differ in case: the accessor has
// DisconnectConferenceAllResponse where the type has disconnectConferenceAllResponse.
APP_YCSOAP_PRESENT_READER(ReadRaiseHand, "ParseRaiseHandResponse", RaiseHandResponse, YcsoapRaiseHandResponseParam)
APP_YCSOAP_PRESENT_READER(ReadUnraiseHand, "ParseUnraiseHandResponse", UnraiseHandResponse,
                          YcsoapUnraiseHandResponseParam)
APP_YCSOAP_OK_READER(ReadSetEndpointDetails, "ParseSetEndpointDetailsResponse", SetEndpointDetailsResponse,
                     YcsoapSetEndpointDetailsResponseParam)
APP_YCSOAP_OK_READER(ReadLogoutAllOtherSessions, "ParseLogoutAllOtherSessionsResponse",
                     LogoutAllOtherSessionsResponse, YcsoapLogoutAllOtherSessionsResponseParam)
APP_YCSOAP_OK_READER(ReadDropAll, "ParseDropAllResponse", DisconnectConferenceAllResponse,
                     YcsoapdisconnectConferenceAllResponseParam)
APP_YCSOAP_OK_READER(ReadControlAudioServerAll, "ParseControlAudioServerAllResponse", MuteAudioServerAllResponse,
                     YcsoapmuteAudioServerAllResponseParam)
APP_YCSOAP_OK_READER(ReadMuteAudioClientAll, "ParseMuteAudioClientAllResponse", MuteAudioClientAllResponse,
                     YcsoapmuteAudioClientAllResponseParam)
APP_YCSOAP_OK_READER(ReadControlPrivacyServerAll, "ParseControlPrivacyServerAllResponse", MuteVideoServerAllResponse,
                     YcsoapmuteVideoServerAllResponseParam)
APP_YCSOAP_OK_READER(ReadPrivacyOnClientAll, "ParsePrivacyOnClientAllResponse", MuteVideoClientAllResponse,
                     YcsoapmuteVideoClientAllResponseParam)

ZelBool ReadGetChangePasswordUrl(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // Like the webcast URL, the page address is held in a ZelString made on first use, so the
    // caller has to release it with AppYcsoapPageUrlRecordDestruct.
    AppYcsoapPageUrlRecord *r = As<AppYcsoapPageUrlRecord>(record);
    return ReadAlternative(
        c, reply, "ParseGetChangePasswordHtmlUrlWithTokenResponse",
        YcsoapResponsesGetGetChangePasswordHtmlUrlWithTokenResponse,
        "YcsoapResponsesGetGetChangePasswordHtmlUrlWithTokenResponse",
        [c, r](const YcsoapGetChangePasswordHtmlUrlWithTokenResponseParam *a) {
            const char *url = YcsoapGetChangePasswordHtmlUrlWithTokenResponseParamGetChangePasswordHtmlUrlWithTokenCStr(a);
            // The null test stops the expression before SetMadeString is reached. A reply without
            // an address is reported as a failure and leaves an earlier address in place.
            return url != nullptr && SetMadeString(&r->pageUrl, &r->pageUrlMade, url, c->allocator);
        });
}

ZelBool ReadLoginType(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // Stores the sign-in kind and the URL that goes with it. The record has a second URL member,
    // filled by LoginTypeRedirect and not here.
    AppYcsoapLoginTypeRecord *r = As<AppYcsoapLoginTypeRecord>(record);
    return ReadAlternative(c, reply, "ParseGetLoginTypeResponse", YcsoapResponsesGetLogInTypeResponse,
                           "YcsoapResponsesGetLogInTypeResponse", [r](const YcsoapLogInTypeResponseParam *a) {
                               const YcsoapLogInType *type = YcsoapLogInTypeResponseParamGetLogInType(a);
                               // A missing type is passed on as null and, like an unlisted text,
                               // becomes the PORTAL kind. The caller therefore gets a usable kind
                               // even from an incomplete reply.
                               r->signInKind = AppYcsoapSignInKindFromText(
                                   type != nullptr ? YcsoapLogInTypeToCStr(*type) : nullptr);
                               AppYcsoapCopy(r->signInUrl, sizeof r->signInUrl,
                                             YcsoapLogInTypeResponseParamGetUrlCStr(a));
                               return true;
                           });
}

// Keeps the target of a redirected login-type request. Only the login-type row of the catalogue
// names this function; the other rows have a null pointer in that place.
void LoginTypeRedirect(void *record, ZelInt32 status, const ZelString *redirect)
{
    // Only status 302 is taken as a redirect. With another status, 301 and 307 included,
    // redirectUrl is not written and keeps its former content.
    if (status == 302)
    {
        AppYcsoapLoginTypeRecord *r = As<AppYcsoapLoginTypeRecord>(record);
        AppYcsoapCopy(r->redirectUrl, sizeof r->redirectUrl, ZelStringCStr(redirect));
    }
}

// Both silence replies have the single-speaker shape; the all-speakers form
// leaves the participant alone.
bool CopySilence(AppYcsoapSilenceRecord *r, const YcsoapSilenceSpeakerServerResponseParam *a, bool single)
{
    AppYcsoapCopy(r->conferenceId, sizeof r->conferenceId, YcsoapSilenceSpeakerServerResponseParamGetConferenceIDCStr(a));
    // For one speaker the participant is taken from the reply, with 0 if it is missing. For all
    // speakers the member is skipped, so whatever the caller had there survives.
    if (single)
    {
        const ZelInt32 *participant = YcsoapSilenceSpeakerServerResponseParamGetParticipantID(a);
        r->participantId = participant != nullptr ? *participant : 0;
    }
    const ZelInt32 *state = YcsoapSilenceSpeakerServerResponseParamGetSilenceState(a);
    // A reply without a state leaves the value that was sent. Otherwise only the low byte is kept,
    // since the member is eight bits wide: 1 stays 1, and 257 would also become 1.
    if (state != nullptr)
        r->silenceState = (ZelUint8)(*state & 0xFF);
    CopyPresent(r->moderatorPin, YcsoapSilenceSpeakerServerResponseParamGetModeratorPINCStr(a));
    return true;
}

ZelBool ReadSilenceSpeaker(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    // The record that supplied the request is overwritten with what the portal reports, so
    // afterwards it shows the state in force and not the one asked for.
    AppYcsoapSilenceRecord *r = As<AppYcsoapSilenceRecord>(record);
    return ReadAlternative(c, reply, "ParseSilenceSpeakerServerResponse", YcsoapResponsesGetSilenceSpeakerServerResponse,
                           "YcsoapResponsesGetSilenceSpeakerServerResponse",
                           [r](const YcsoapSilenceSpeakerServerResponseParam *a) { return CopySilence(r, a, true); });
}

ZelBool ReadSilenceSpeakerAll(AppYcsoapRequestContext *c, void *record, const char *reply)
{
    AppYcsoapSilenceRecord *r = As<AppYcsoapSilenceRecord>(record);
    // The alternative has an accessor of its own, but its value has the same type as in the single
    // form, which is why CopySilence can serve both.
    return ReadAlternative(c, reply, "ParseSilenceSpeakerServerAllResponse",
                           YcsoapResponsesGetSilenceSpeakerServerAllResponse,
                           "YcsoapResponsesGetSilenceSpeakerServerAllResponse",
                           [r](const YcsoapSilenceSpeakerServerResponseParam *a) { return CopySilence(r, a, false); });
}

// The catalogue ----------------------------------------------------------------------------------

constexpr AppYcsoapFaultScheme kText = APP_YCSOAP_FAULT_SCHEME_TEXT;
// Used by the room-key, auth-token, portal-prefix and endpoint-details rows; the remaining rows
// use kText.
constexpr AppYcsoapFaultScheme kDetail = APP_YCSOAP_FAULT_SCHEME_DETAIL;
// Stands in every row except the room-key lookup, which limits its fault handling to the read and
// HTTP steps.
constexpr AppYcsoapFaultUse kEvery = APP_YCSOAP_FAULT_USE_EVERY_STEP;

// The banner, moderator-URL, recording, profile and hand operations run the
// whole frame like the others: their result and HTTP status are the
// exchange's own and a portal fault is read by its text, so a failed
// exchange never reaches the host as a success.
const AppYcsoapOperation kCatalog[] = {
    {"AppYcsoapGetEntityByRoomKey", "getEntityByRoomKey", "GenerateGetEntityByRoomKeyRequestHC",
     "ParseGetEntityByRoomKeyResponse", kDetail, APP_YCSOAP_FAULT_USE_READ_AND_HTTP, BuildGetEntityByRoomKey,
     ReadGetEntityByRoomKey, nullptr, false},
    {"AppYcsoapSearchRequest", "SearchRequest", "GenerateSearchRequestHC", "ParseSearchResponse", kText, kEvery,
     BuildSearch, ReadSearch, nullptr, false},
    {"AppYcsoapDirectCallRequest", "DirectCallRequest", "GenerateDirectCallRequestHC", "ParseDirectCallResponse",
     kText, kEvery, BuildDirectCall, ReadDirectCall, nullptr, false},
    {"AppYcsoapSearchMyContactsRequest", "SearchMyContactsRequest", "GenerateSearchMyContactsRequestHC",
     "ParseSearchMyContactsResponse", kText, kEvery, BuildSearchMyContacts, ReadSearchMyContacts, nullptr, false},
    {"AppYcsoapMyAccountRequest", "MyAccountRequest", "GenerateMyAccountRequestHC", "ParseMyAccountResponse", kText,
     kEvery, BuildMyAccount, ReadMyAccount, nullptr, false},
    {"AppYcsoapAddToMyContactsRequest", "AddToMyContactsRequest", "GenerateAddToMyContactsRequestHC",
     "ParseAddToMyContactsResponse", kText, kEvery, BuildAddToMyContacts, ReadAddToMyContacts, nullptr, false},
    {"AppYcsoapRemoveFromMyContactsRequest", "RemoveFromMyContactsRequest", "GenerateRemoveFromMyContactsRequestHC",
     "ParseRemoveFromMyContactsResponse", kText, kEvery, BuildRemoveFromMyContacts, ReadRemoveFromMyContacts, nullptr,
     false},
    {"AppYcsoapSearchByEntityIdRequest", "SearchByEntityIDRequest", "GenerateSearchByEntityIDRequestHC",
     "ParseSearchByEntityIdResponse", kText, kEvery, BuildSearchByEntityId, ReadSearchByEntityId, nullptr, false},
    {"AppYcsoapGetEntityByEntityIdRequest", "GetEntityByEntityIDRequest", "GenerateGetEntityByEntityIDRequestHC",
     "ParseGetEntityByEntityIdResponse", kText, kEvery, BuildGetEntityByEntityId, ReadGetEntityByEntityId, nullptr,
     false},

    {"AppYcsoapInviteToConferenceRequest", "InviteToConferenceInput", "GenerateInviteToConferenceRequestHC",
     "ParseInviteToConferenceResponse", kText, kEvery, BuildInviteToConference, ReadInviteToConference, nullptr, false},
    {"AppYcsoapDropParticipantRequest", "LeaveConferenceInput", "GenerateLeaveConferenceRequestHC",
     "ParseLeaveConferenceResponse", kText, kEvery, BuildDropParticipant, ReadDropParticipant, nullptr, false},
    {"AppYcsoapGetParticipantsRequest", "GetParticipantsRequest", "GenerateGetParticipantsRequestHC",
     "ParseGetParticipantsResponse", kText, kEvery, BuildGetParticipants, ReadGetParticipants, nullptr, false},
    {"AppYcsoapCreateRoomRequest", "CreateRoomRequest", "GenerateCreateRoomRequestHC", "ParseCreateRoomResponse",
     kText, kEvery, BuildCreateRoom, ReadCreateRoom, nullptr, false},
    {"AppYcsoapDeleteRoomRequest", "DeleteRoomRequest", "GenerateDeleteRoomRequestHC", "ParseDeleteRoomResponse",
     kText, kEvery, BuildDeleteRoom, ReadDeleteRoom, nullptr, false},
    {"AppYcsoapCreateRoomPinRequest", "CreateRoomPINRequest", "GenerateCreateRoomPINRequestHC",
     "ParseCreateRoomPINResponse", kText, kEvery, BuildCreateRoomPin, ReadCreateRoomPin, nullptr, false},
    {"AppYcsoapRemoveRoomPinRequest", "RemoveRoomPINRequest", "GenerateRemoveRoomPINRequestHC",
     "ParseRemoveRoomPINResponse", kText, kEvery, BuildRemoveRoomPin, ReadRemoveRoomPin, nullptr, false},
    {"AppYcsoapLockRoomRequest", "LockRoomRequest", "GenerateLockRoomRequestHC", "ParseLockRoomResponse", kText,
     kEvery, BuildLockRoom, ReadLockRoom, nullptr, false},
    {"AppYcsoapUnlockRoomRequest", "UnlockRoomRequest", "GenerateUnlockRoomRequestHC", "ParseUnlockRoomResponse",
     kText, kEvery, BuildUnlockRoom, ReadUnlockRoom, nullptr, false},
    {"AppYcsoapLogoutRequest", "LogoutRequest", "GenerateLogoutRequestHC", "ParseLogoutResponse", kText, kEvery,
     BuildLogout, ReadLogout, nullptr, false},

    {"AppYcsoapCreateWebcastUrlRequest", "CreateWebcastURLRequest", "GenerateCreateWebcastUrlRequestHC",
     "ParseCreateWebcastUrlResponse", kText, kEvery, BuildCreateWebcastUrl, ReadCreateWebcastUrl, nullptr, false},
    {"AppYcsoapRemoveWebcastUrlRequest", "RemoveWebcastURLRequest", "GenerateRemoveWebcastUrlRequestHC",
     "ParseRemoveWebcastUrlResponse", kText, kEvery, BuildRemoveWebcastUrl, ReadRemoveWebcastUrl, nullptr, false},
    {"AppYcsoapCreateWebcastPinRequest", "CreateWebcastPINRequest", "GenerateCreateWebcastPinRequestHC",
     "ParseCreateWebcastPinResponse", kText, kEvery, BuildCreateWebcastPin, ReadCreateWebcastPin, nullptr, false},
    {"AppYcsoapRemoveWebcastPinRequest", "RemoveWebcastPINRequest", "GenerateRemoveWebcastPinRequestHC",
     "ParseRemoveWebcastPinResponse", kText, kEvery, BuildRemoveWebcastPin, ReadRemoveWebcastPin, nullptr, false},
    {"AppYcsoapGetWebcastUrlRequest", "GetWebcastURLRequest", "GenerateGetWebcastUrlRequestHC",
     "ParseGetWebcastUrlResponse", kText, kEvery, BuildGetWebcastUrl, ReadGetWebcastUrl, nullptr, false},
    {"AppYcsoapCreateModeratorPinRequest", "CreateModeratorPINRequest", "GenerateCreateModeratorPinRequestHC",
     "ParseCreateModeratorPinResponse", kText, kEvery, BuildCreateModeratorPin, ReadCreateModeratorPin, nullptr,
     false},
    {"AppYcsoapRemoveModeratorPinRequest", "RemoveModeratorPINRequest", "GenerateRemoveModeratorPinRequestHC",
     "ParseRemoveModeratorPinResponse", kText, kEvery, BuildRemoveModeratorPin, ReadRemoveModeratorPin, nullptr,
     false},
    {"AppYcsoapCreateScheduledRoomRequest", "CreateScheduledRoomRequest", "GenerateCreateScheduledRoomRequestHC",
     "ParseCreateScheduledRoomResponse", kText, kEvery, BuildCreateScheduledRoom, ReadCreateScheduledRoom, nullptr,
     false},
    {"AppYcsoapGetInviteContentRequest", "GetInviteContentRequest", "GenerateGetInviteContentRequestHC",
     "ParseGetInviteContentResponse", kText, kEvery, BuildGetInviteContent, ReadGetInviteContent, nullptr, false},
    {"AppYcsoapGetConferenceIdRequest", "GetConferenceIDRequest", "GenerateGetConferenceIDRequestHC",
     "ParseGetConferenceIDResponse", kText, kEvery, BuildGetConferenceId, ReadGetConferenceId, nullptr, false},

    {"AppYcsoapGenerateAuthTokenRequest", "GenerateAuthTokenRequest", "GenerateGenerateAuthTokenRequestDesktopHC",
     "ParseGenerateAuthTokenResponse", kDetail, kEvery, BuildGenerateAuthToken, ReadGenerateAuthToken, nullptr, false},
    {"AppYcsoapGetPortalFeaturesRequest", "GetPortalFeaturesRequest", "GenerateGetPortalFeaturesRequestHC",
     "ParseGetPortalFeaturesResponse", kText, kEvery, BuildGetPortalFeatures, ReadGetPortalFeatures, nullptr, false},
    // The banner request goes out under the feature request's action: the
    // portal has none of its own for it.
    {"AppYcsoapLoginWelcomeBannerRequest", "GetPortalFeaturesRequest", "GenerateLoginAndWelcomeBannerRequestHC",
     "ParseGetLoginAndWelcomeBannerResponse", kText, kEvery, BuildLoginWelcomeBanner, ReadLoginWelcomeBanner, nullptr,
     false},
    {"AppYcsoapGetModeratorURLRequest", "GetModeratorURLWithTokenRequest", "GenerateGetModeratorURLWithTokenRequestHC",
     "ParseGetModeratorURLWithTokenResponse", kText, kEvery, BuildGetModeratorUrl, ReadGetModeratorUrl, nullptr,
     false},
    {"AppYcsoapStartRecordingRequest", "StartRecordingRequest", "GenerateStartRecordingRequestHC",
     "ParseStartRecordingResponse", kText, kEvery, BuildStartRecording, ReadStartRecording, nullptr, false},
    {"AppYcsoapStopRecordingRequest", "StopRecordingRequest", "GenerateStopRecordingRequestHC",
     "ParseStopRecordingResponse", kText, kEvery, BuildStopRecording, ReadStopRecording, nullptr, false},
    {"AppYcsoapPauseRecordingRequest", "PauseRecordingRequest", "GeneratePauseRecordingRequestHC",
     "ParsePauseRecordingResponse", kText, kEvery, BuildPauseRecording, ReadPauseRecording, nullptr, false},
    {"AppYcsoapResumeRecordingRequest", "ResumeRecordingRequest", "GenerateResumeRecordingRequestHC",
     "ParseResumeRecordingResponse", kText, kEvery, BuildResumeRecording, ReadResumeRecording, nullptr, false},
    {"AppYcsoapGetRecordingProfilesRequest", "GetRecordingProfilesRequest", "GenerateGetRecordingProfilesRequestHC",
     "ParseGetRecordingProfilesResponse", kText, kEvery, BuildGetRecordingProfiles, ReadGetRecordingProfiles, nullptr,
     false},

    {"AppYcsoapCreateRoomUrlRequest", "CreateRoomURLRequest", "GenerateCreateRoomUrlRequestHC",
     "ParseCreateRoomUrlResponse", kText, kEvery, BuildCreateRoomUrl, ReadCreateRoomUrl, nullptr, false},
    {"AppYcsoapRemoveRoomUrlRequest", "RemoveRoomURLRequest", "GenerateRemoveRoomUrlRequestHC",
     "ParseRemoveRoomUrlResponse", kText, kEvery, BuildRemoveRoomUrl, ReadRemoveRoomUrl, nullptr, false},
    {"AppYcsoapUpdatePasswordRequest", "UpdatePasswordRequest", "GenerateUpdatePasswordRequestHC",
     "ParseUpdatePasswordResponse", kText, kEvery, BuildUpdatePassword, ReadUpdatePassword, nullptr, false},
    {"AppYcsoapGetUserNameRequest", "GetUserNameRequest", "GenerateGetUserNameRequestHC", "ParseGetUserNameResponse",
     kText, kEvery, BuildGetUserName, ReadGetUserName, nullptr, false},
    {"AppYcsoapGetRoomAccessOptionsRequest", "GetRoomAccessOptionsRequest", "GenerateGetRoomAccessOptionsRequestHC",
     "ParseGetRoomAccessOptionsResponse", kText, kEvery, BuildGetRoomAccessOptions, ReadGetRoomAccessOptions, nullptr,
     false},
    {"AppYcsoapGetPortalPrefixRequest", "GetPortalPrefixRequest", "GenerateGetPortalPrefixRequestHC",
     "ParseGetPortalPrefixResponse", kDetail, kEvery, BuildGetPortalPrefix, ReadGetPortalPrefix, nullptr, false},

    {"AppYcsoapLectureRaiseHand", "RaiseHandRequest", "GenerateRaiseHandRequestHC", "ParseRaiseHandResponse", kText,
     kEvery, BuildRaiseHand, ReadRaiseHand, nullptr, false},
    {"AppYcsoapLectureUnraiseHand", "UnraiseHandRequest", "GenerateUnraiseHandRequestHC", "ParseUnraiseHandResponse",
     kText, kEvery, BuildUnraiseHand, ReadUnraiseHand, nullptr, false},
    {"AppYcsoapSetEndpointDetails", "SetEndpointDetails", "GenerateSetEndpointDetailsRequestHC",
     "ParseSetEndpointDetailsResponse", kDetail, kEvery, BuildSetEndpointDetails, ReadSetEndpointDetails, nullptr,
     false},
    {"AppYcsoapLogoutAllOtherSessionsRequest", "LogoutAllOtherSessionsRequest",
     "GenerateLogoutAllOtherSessionsRequestHC", "ParseLogoutAllOtherSessionsResponse", kText, kEvery,
     BuildLogoutAllOtherSessions, ReadLogoutAllOtherSessions, nullptr, false},
    {"AppYcsoapGetChangePasswordHtmlUrlWithTokenRequest", "GetChangePasswordHtmlUrlWithTokenRequest",
     "GenerateGetChangePasswordHtmlUrlWithTokenRequestHC", "ParseGetChangePasswordHtmlUrlWithTokenResponse", kText,
     kEvery, BuildGetChangePasswordUrl, ReadGetChangePasswordUrl, nullptr, false},
    {"AppYcsoapDropAllRequest", "disconnectConferenceAllRequest", "GenerateDropAllRequestHC", "ParseDropAllResponse",
     kText, kEvery, BuildDropAll, ReadDropAll, nullptr, false},
    {"AppYcsoapControlAudioServerAllRequest", "muteAudioServerAllRequest", "GenerateControlAudioServerAllRequestHC",
     "ParseControlAudioServerAllResponse", kText, kEvery, BuildControlAudioServerAll, ReadControlAudioServerAll,
     nullptr, false},
    {"AppYcsoapMuteAudioClientAllRequest", "muteAudioClientAllRequest", "GenerateMuteAudioClientAllRequestHC",
     "ParseMuteAudioClientAllResponse", kText, kEvery, BuildMuteAudioClientAll, ReadMuteAudioClientAll, nullptr,
     false},
    {"AppYcsoapControlPrivacyServerAllRequest", "muteVideoServerAllRequest",
     "GenerateControlPrivacyServerAllRequestHC", "ParseControlPrivacyServerAllResponse", kText, kEvery,
     BuildControlPrivacyServerAll, ReadControlPrivacyServerAll, nullptr, false},
    {"AppYcsoapPrivacyOnClientAllRequest", "muteVideoClientAllRequest", "GeneratePrivacyOnClientAllRequestHC",
     "ParsePrivacyOnClientAllResponse", kText, kEvery, BuildPrivacyOnClientAll, ReadPrivacyOnClientAll, nullptr,
     false},
    {"AppYcsoapLoginTypeRequest", "LogInTypeRequest", "GenerateGetLoginTypeRequestHCAnonymous",
     "ParseGetLoginTypeResponse", kText, kEvery, BuildLoginType, ReadLoginType, LoginTypeRedirect, false},
    {"AppYcsoapSilenceSpeakerServerRequest", "SilenceSpeakerServerRequest",
     "GenerateSilenceSpeakerServerRequestHCAnonymous", "ParseSilenceSpeakerServerResponse", kText, kEvery,
     BuildSilenceSpeaker, ReadSilenceSpeaker, nullptr, false},
    {"AppYcsoapSilenceSpeakerServerAllRequest", "SilenceSpeakerServerAllRequest",
     "GenerateSilenceSpeakerServerAllRequestHCAnonymous", "ParseSilenceSpeakerServerAllResponse", kText, kEvery,
     BuildSilenceSpeakerAll, ReadSilenceSpeakerAll, nullptr, false},
};

// Finds a row by the operation's name without its common prefix: "SearchRequest" matches the row
// "AppYcsoapSearchRequest". The comparison is exact and the first match wins, so row names have to
// be unique, and an unknown name gives null.
const AppYcsoapOperation *Find(const char *name)
{
    // sizeof counts the terminator, so the literal's 10 bytes less one give the 9 characters to
    // skip. Each row name must start with this prefix, as the comparison begins after it without
    // checking.
    static const size_t kPrefix = sizeof "AppYcsoap" - 1;
    for (const AppYcsoapOperation &op : kCatalog)
        if (strcmp(op.name + kPrefix, name) == 0)
            return &op;
    return nullptr;
}

// Common path of all public operations. The function name doubles as the key into kCatalog, so
// renaming an entry without its row, or the reverse, compiles but leaves the lookup without a
// result.
ZelInt32 Run(const char *function, AppYcsoapRequestContext *context, void *record)
{
    const AppYcsoapOperation *op = Find(function + sizeof "AppYcsoap" - 1);
    return AppYcsoapRunOperation(op, context, record);
}

}  // namespace

// Gives 0 for a null or unlisted text, which ReadGetPortalFeatures uses as the sign to skip an
// entry. "LoginBanner", for example, gives 7.
ZelUint32 AppYcsoapPortalFeatureFromText(const char *text) { return Lookup(kFeatures, text, 0); }
// Falls back to 5, the number after the last listed option, so that an unlisted option can be kept
// and still be recognised.
ZelUint32 AppYcsoapAccessOptionFromText(const char *text) { return Lookup(kAccessOptions, text, 5); }
// Falls back to a real kind instead of a separate unknown value, so the caller cannot tell an
// unlisted text from PORTAL.
ZelUint32 AppYcsoapSignInKindFromText(const char *text) { return Lookup(kSignInKinds, text, APP_YCSOAP_SIGN_IN_PORTAL); }

// Builds only the request text of an operation, without an exchange or a reply. The name is given
// without the AppYcsoap prefix, and record must be of the type that this operation's builder casts
// to.
ZelBool AppYcsoapCatalogBuildRequest(const char *name, const AppYcsoapRequestContext *context, const void *record,
                                     ZelString *request)
{
    const AppYcsoapOperation *op = name != nullptr ? Find(name) : nullptr;
    // A null or unknown name returns ZEL_FALSE before a builder runs, so the request string is
    // left untouched. The third argument can be null because the builders in this catalogue leave
    // that parameter unnamed and do not use it.
    return op != nullptr ? op->build(context, record, nullptr, request) : ZEL_FALSE;
}

void AppYcsoapWebcastUrlRecordDestruct(AppYcsoapWebcastUrlRecord *record)
{
    // Only a string that was really constructed is destructed, so the function may also be called
    // after a failed request or for a record that was cleared and never filled.
    if (record->webcastUrlMade == 1)
        ZelStringDestruct(&record->webcastUrl);
    // Clearing the flag makes a second call harmless, and lets the record be used again: the next
    // reply constructs a new string.
    record->webcastUrlMade = 0;
}

// The same ownership rule as for the webcast URL record, applied to the password page address.
void AppYcsoapPageUrlRecordDestruct(AppYcsoapPageUrlRecord *record)
{
    // The flag is the only evidence that the string exists, so it must have been 0 before the
    // first reply was read.
    if (record->pageUrlMade == 1)
        ZelStringDestruct(&record->pageUrl);
    record->pageUrlMade = 0;
}

// Inside the function it defines, __func__ is that function's plain name, which is exactly the
// name in its catalogue row. The typed parameter makes the compiler check the caller's record
// before Run receives it as a void pointer.
#define APP_YCSOAP_CATALOG_ENTRY(Function, Record)                                                                  \
    ZelInt32 Function(AppYcsoapRequestContext *context, Record *record) { return Run(__func__, context, record); }

// Each entry needs a row in kCatalog with the same name, and adding an operation means adding
// both. The two logout operations take AppYcsoapPlainRecord because neither their builders nor
// their readers look at the record.
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetEntityByRoomKey, AppYcsoapEntityRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapSearchRequest, AppYcsoapSearchRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapDirectCallRequest, AppYcsoapDirectCallRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapSearchMyContactsRequest, AppYcsoapSearchRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapMyAccountRequest, AppYcsoapEntityRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapAddToMyContactsRequest, AppYcsoapContactRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapRemoveFromMyContactsRequest, AppYcsoapContactRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapSearchByEntityIdRequest, AppYcsoapSearchRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetEntityByEntityIdRequest, AppYcsoapSearchRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapInviteToConferenceRequest, AppYcsoapInviteRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapDropParticipantRequest, AppYcsoapParticipantMediaRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetParticipantsRequest, AppYcsoapParticipantsRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapCreateRoomRequest, AppYcsoapRoomRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapDeleteRoomRequest, AppYcsoapRoomRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapCreateRoomPinRequest, AppYcsoapRoomRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapRemoveRoomPinRequest, AppYcsoapRoomRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapLockRoomRequest, AppYcsoapRoomRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapUnlockRoomRequest, AppYcsoapRoomRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapLogoutRequest, AppYcsoapPlainRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapCreateWebcastUrlRequest, AppYcsoapRoomPinRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapRemoveWebcastUrlRequest, AppYcsoapRoomPinRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapCreateWebcastPinRequest, AppYcsoapRoomPinRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapRemoveWebcastPinRequest, AppYcsoapRoomPinRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetWebcastUrlRequest, AppYcsoapWebcastUrlRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapCreateModeratorPinRequest, AppYcsoapRoomPinRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapRemoveModeratorPinRequest, AppYcsoapRoomPinRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapCreateScheduledRoomRequest, AppYcsoapScheduledRoomRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetInviteContentRequest, AppYcsoapInviteContentRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetConferenceIdRequest, AppYcsoapConferenceIdRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGenerateAuthTokenRequest, AppYcsoapAuthTokenRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetPortalFeaturesRequest, AppYcsoapPortalFeaturesRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapLoginWelcomeBannerRequest, AppYcsoapBannerRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetModeratorURLRequest, AppYcsoapModeratorUrlRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapStartRecordingRequest, AppYcsoapRecordingRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapStopRecordingRequest, AppYcsoapRecordingRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapPauseRecordingRequest, AppYcsoapRecordingRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapResumeRecordingRequest, AppYcsoapRecordingRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetRecordingProfilesRequest, AppYcsoapRecordingProfilesRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapCreateRoomUrlRequest, AppYcsoapRoomPinRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapRemoveRoomUrlRequest, AppYcsoapRoomPinRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapUpdatePasswordRequest, AppYcsoapPasswordRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetUserNameRequest, AppYcsoapUserNameRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetRoomAccessOptionsRequest, AppYcsoapAccessOptionsRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetPortalPrefixRequest, AppYcsoapPortalPrefixRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapLectureRaiseHand, AppYcsoapHandRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapLectureUnraiseHand, AppYcsoapHandRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapSetEndpointDetails, AppYcsoapEndpointDetailsRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapLogoutAllOtherSessionsRequest, AppYcsoapPlainRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapGetChangePasswordHtmlUrlWithTokenRequest, AppYcsoapPageUrlRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapDropAllRequest, AppYcsoapConferenceControlRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapControlAudioServerAllRequest, AppYcsoapConferenceControlRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapMuteAudioClientAllRequest, AppYcsoapConferenceControlRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapControlPrivacyServerAllRequest, AppYcsoapConferenceControlRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapPrivacyOnClientAllRequest, AppYcsoapConferenceControlRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapLoginTypeRequest, AppYcsoapLoginTypeRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapSilenceSpeakerServerRequest, AppYcsoapSilenceRecord)
APP_YCSOAP_CATALOG_ENTRY(AppYcsoapSilenceSpeakerServerAllRequest, AppYcsoapSilenceRecord)
