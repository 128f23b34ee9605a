/*
 * Builds the request text of each portal operation and describes the operation to
 * AppYcsoapRunOperation, which sends the request and calls back to read the reply. A record
 * carries the inputs to the builder and takes the values the reader finds, with the outcome in its
 * header. Readers go through ReadAlternative, which deletes the parsed body once the copy lambda
 * has returned, so whatever is needed later must be copied into the record inside that lambda. The
 * exception is AppYcsoapBrowserBasedLinkEndpoint, which only formats a URL.
 */
#include "AppYcsoapOperations.h"

#include <stdio.h>
#include <string.h>

#include "AppYcsoapFrame.h"

using namespace ycsoapframe;

namespace {

// The letter of the sign-in and link requests: "ERROR!" beyond the table.
const char *SignInLetter(ZelUint32 clientType)
{
    // A client type of 11 or more has no letter. The sign-in and link builders then still succeed
    // and send the fallback text, whereas GenerateClientVersionRequestHC returns false for the
    // same type.
    const char *letter = AppYcsoapClientTypeLetter(clientType);
    return letter != nullptr ? letter : "ERROR!";
}

const char *PinElement(const AppYcsoapRequestContext *context)
{
    // XML names are case-sensitive, so the spelling has to match the interface in use: a context
    // with a namespace version gets "PIN", one without gets "pin". The guest join request does not
    // use this helper and writes "pin" in both cases.
    return Given(context->namespaceVersion) ? "PIN" : "pin";
}

// The endpoint details (each only when given, the device model cut to 73)
// and pak2, each on a line of its own without blanks.
void DetailsAndPak2(AppYcsoapRequestWriter &w, const char *prefix, const AppYcsoapEndpointDetails *details,
                    bool withDetails, ZelUint8 pak2)
{
    if (withDetails)
    {
        if (Given(details->applicationName))
            w.Child(0, prefix, "applicationName", details->applicationName);
        if (Given(details->applicationVersion))
            w.Child(0, prefix, "applicationVersion", details->applicationVersion);
        if (Given(details->applicationOs))
            w.Child(0, prefix, "applicationOs", details->applicationOs);
        if (Given(details->deviceModel))
        {
            // 73 characters and the terminator. The cut is made before escaping, so the limit
            // counts characters of the model name, and the text sent can be longer when it
            // contains characters such as an ampersand.
            char model[74];
            AppYcsoapCopy(model, sizeof model, details->deviceModel);
            w.Child(0, prefix, "deviceModel", model);
        }
    }
    // Only the value 1 writes the element; for any other value it is left out rather than sent as
    // "false".
    if (pak2 == 1)
        w.Child(0, prefix, "pak2", "true");
}

// Borrowed pointers into the parsed reply, null where an element is absent. They are valid only
// until ReadAlternative deletes the body. Callers fill the struct by position, so the order of
// these members must match their initialisers.
struct SignInTexts
{
    const char *pak, *smaddress, *proxyaddress, *reverseProxy, *clientIp, *loctag, *pak2;
};

// The sign-in replies' common copy; false when both paks are empty.
bool CopySignIn(const char *reader, bool guest, const SignInTexts &t, AppYcsoapSignInResult *out)
{
    const char *reply = guest ? "logInGuest" : "login";
    CopyPresent(out->pak, t.pak);
    // The guest reply is allowed 258 characters and the user reply 256, each further bounded by
    // the size of the field. A missing address is logged as an error but does not fail the
    // sign-in.
    if (!CopyPresent(out->smAddress, t.smaddress, guest ? 258 : 256))
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, reader, "ZelStringAssignCStr() returned error for SM address!");
    if (CopyPresent(out->proxyAddress, t.proxyaddress))
        out->proxyKind = APP_YCSOAP_PROXY_MEDIA;
    else
        AppYcsoapLog(ZEL_LOG_LEVEL_INFO, reader, "No Sarvo proxy address in %s response!", reply);
    // Tested after the media proxy so that a reverse proxy wins: when a reply holds both, both
    // addresses are kept and proxyKind ends as APP_YCSOAP_PROXY_REVERSE. When it holds neither,
    // proxyKind keeps its earlier value.
    if (CopyPresent(out->reverseProxy, t.reverseProxy))
        out->proxyKind = APP_YCSOAP_PROXY_REVERSE;
    else
        AppYcsoapLog(ZEL_LOG_LEVEL_INFO, reader, "No reverse proxy address in %s response!", reply);
    if (!CopyPresent(out->clientIpAddress, t.clientIp))
        AppYcsoapLog(ZEL_LOG_LEVEL_INFO, reader, "No client external IP address in %s response!", reply);
    if (!CopyPresent(out->locTag, t.loctag))
        AppYcsoapLog(ZEL_LOG_LEVEL_DEBUG, reader, "ZelStringAssignCStr() returned error for end point location tag!");
    // An absent pak2 is cleared instead of kept, so that one left in the record by an earlier
    // sign-in cannot satisfy the check below.
    if (!CopyPresent(out->pak2, t.pak2))
        out->pak2[0] = '\0';
    // Either pak alone is enough. Returning false makes the reader fail, so the operation ends
    // with APP_YCSOAP_RESULT_BAD_REPLY although the portal answered 200. The other fields have
    // been copied by then.
    if (out->pak[0] == '\0' && out->pak2[0] == '\0')
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, reader, "Paks are empty - login can not procceed!");
        return false;
    }
    return true;
}

}  // namespace

// Builders ---------------------------------------------------------------------------

ZelBool GenerateClientVersionRequestHC(const AppYcsoapRequestContext *, const AppYcsoapClientVersionRecord *record,
                                       ZelBool asGuest, ZelString *request)
{
    // The letter is checked before anything is written, so a client type of 11 or more fails with
    // the request text still untouched.
    const char *letter = AppYcsoapClientTypeLetter(record->clientType);
    if (letter == nullptr)
        return ZEL_FALSE;
    AppYcsoapRequestWriter w(request);
    const char *prefix = asGuest ? "gues" : "lic";
    FixedStart(w, prefix, asGuest ? APP_YCSOAP_NS_GUEST : APP_YCSOAP_NS_LICENSE);
    // The whole request element goes on one line, without blanks or line feeds inside it. Each Tag
    // is a temporary that lives until the end of its statement, which is long enough because Raw
    // appends the text at once.
    w.Raw(Tag(prefix, "ClientVersionRequest", false).text).Raw(Tag(prefix, "ClientType", false).text);
    w.Escaped(letter).Raw(Tag(prefix, "ClientType", true).text).Line(Tag(prefix, "ClientVersionRequest", true).text);
    w.Line(APP_YCSOAP_BODY_END).Line(APP_YCSOAP_ENVELOPE_END);
    return w.ok();
}

ZelBool GenerateBrowserAccessKeyRequestHC(const AppYcsoapRequestContext *, ZelString *request)
{
    AppYcsoapRequestWriter w(request);
    // This request uses the fixed namespace: the context's namespace version plays no part in it,
    // and the builder takes nothing from the record.
    FixedStart(w, "des", APP_YCSOAP_NS_DESKTOP);
    w.Line("<des:BrowserAccessKeyRequest>").End(1, "</des:BrowserAccessKeyRequest>");
    return w.ok();
}

ZelBool GenerateJoinConferenceRequestHC(const AppYcsoapRequestContext *context,
                                        const AppYcsoapJoinConferenceRecord *record, ZelString *request)
{
    AppYcsoapRequestWriter w(request);
    VersionedStart(w, context, "user", APP_YCSOAP_NS_USER);
    w.Line("<user:JoinConferenceRequest>");
    // The conference ID wins when both are given, and the extension is used only when it is the
    // sole one. When neither is given, an empty conferenceID element is sent, so the request still
    // has its first child.
    if (Given(record->conferenceId) || !Given(record->extension))
        w.Child(0, "user", "conferenceID", record->conferenceId);
    else
        w.Child(0, "user", "extension", record->extension);
    if (Given(record->pin))
        w.Child(0, "user", PinElement(context), record->pin);
    // A reference number is sent only at cdrLevel 2; at other levels it is dropped without an
    // error. The other join and start builders apply the same rule.
    if (Given(record->referenceNumber) && context->cdrLevel == 2)
        w.Child(0, "user", "referenceNumber", record->referenceNumber);
    w.End(0, "</user:JoinConferenceRequest>");
    return w.ok();
}

ZelBool GenerateJoinIpcConferenceRequestHC(const AppYcsoapRequestContext *context,
                                           const AppYcsoapJoinIpcConferenceRecord *record, ZelString *request)
{
    AppYcsoapRequestWriter w(request);
    VersionedStart(w, context, "user", APP_YCSOAP_NS_USER);
    w.Line("<user:JoinIPCConferenceRequest>");
    // Both parts of the address are written even when they are null or empty, which gives empty
    // elements.
    w.Child(1, "user", "local-part", record->localPart).Child(1, "user", "domain", record->domain);
    // The template leaves a blank after the domain line: the next line
    // starts with it.
    w.Raw(" ");
    // The blank written above lands in front of whichever line comes next: the PIN, the reference
    // number, or the end tag when neither is sent.
    if (Given(record->pin))
        w.Child(0, "user", PinElement(context), record->pin);
    if (Given(record->referenceNumber) && context->cdrLevel == 2)
        w.Child(0, "user", "referenceNumber", record->referenceNumber);
    w.End(0, "</user:JoinIPCConferenceRequest>");
    return w.ok();
}

ZelBool GenerateStartMyConferenceRequestHC(const AppYcsoapRequestContext *context,
                                           const AppYcsoapStartMyConferenceRecord *record, ZelString *request)
{
    AppYcsoapRequestWriter w(request);
    FixedStart(w, "des", APP_YCSOAP_NS_DESKTOP);
    w.Line("<des:StartMyConferenceRequest>");
    // The reference number is the only child this request can have; without it the element is sent
    // empty.
    if (Given(record->referenceNumber) && context->cdrLevel == 2)
        w.Child(0, "des", "referenceNumber", record->referenceNumber);
    w.End(0, "</des:StartMyConferenceRequest>");
    return w.ok();
}

ZelBool GenerateLogInRequestHC(const AppYcsoapRequestContext *context, const AppYcsoapLogInRecord *record,
                               ZelBool withClientType, ZelString *request)
{
    // The user kind selects the prefix and the namespace together. They must stay paired, because
    // every tag below uses the prefix that the envelope start declares.
    bool cac = record->userKind == APP_YCSOAP_USER_KIND_CAC;
    const char *prefix = cac ? "cac" : "user";
    AppYcsoapRequestWriter w(request);
    VersionedStart(w, context, prefix, cac ? APP_YCSOAP_NS_CAC : APP_YCSOAP_NS_USER);
    w.Line(Tag(prefix, "LogInRequest", false).text);
    // The client type is the only field of the record that goes into this body. The element is
    // spelled "ClientType" here but "clientType" in the link requests, and the two are not
    // interchangeable.
    if (withClientType)
        w.Child(1, prefix, "ClientType", SignInLetter(record->clientType));
    w.End(1, Tag(prefix, "LogInRequest", true).text);
    return w.ok();
}

ZelBool GenerateLinkEndpointRequestHC(const AppYcsoapRequestContext *context, const AppYcsoapLinkEndpointRecord *record,
                                      ZelString *request)
{
    bool cac = record->userKind == APP_YCSOAP_USER_KIND_CAC;
    const char *prefix = cac ? "cac" : "user";
    AppYcsoapRequestWriter w(request);
    VersionedStart(w, context, prefix, cac ? APP_YCSOAP_NS_CAC : APP_YCSOAP_NS_USER);
    w.Line(Tag(prefix, "LinkEndpointRequest", false).text);
    w.Child(1, prefix, "EID", record->endpointId).Child(1, prefix, "clientType", SignInLetter(record->clientType));
    // A CAC user sends the endpoint details at any cdrLevel, while other users send them only at
    // level 2. pak2 does not depend on either condition.
    DetailsAndPak2(w, prefix, &record->details, context->cdrLevel == 2 || cac, record->pak2);
    w.End(0, Tag(prefix, "LinkEndpointRequest", true).text);
    return w.ok();
}

ZelBool GenerateLogInGuestRequestHC(const AppYcsoapRequestContext *context, const AppYcsoapLogInGuestRecord *record,
                                    ZelString *request)
{
    AppYcsoapRequestWriter w(request);
    VersionedStart(w, context, "gues", APP_YCSOAP_NS_GUEST);
    w.Line("<gues:LogInAsGuestRequest>");
    // The room key and guest name are written without a check, so a null or empty one produces an
    // empty element rather than a failure.
    w.Child(1, "gues", "roomKey", record->roomKey).Child(1, "gues", "guestName", record->guestName);
    w.End(1, "</gues:LogInAsGuestRequest>");
    return w.ok();
}

ZelBool GenerateLinkEndpointGuestRequestHC(const AppYcsoapRequestContext *context,
                                           const AppYcsoapLinkEndpointGuestRecord *record, ZelString *request)
{
    AppYcsoapRequestWriter w(request);
    VersionedStart(w, context, "gues", APP_YCSOAP_NS_GUEST);
    w.Line("<gues:LinkEndpointToGuestRequest>");
    // The guest ID is written as an unsigned number and is sent even when it is 0, the value
    // AppYcsoapLogInGuest stores when its reply has no ID.
    w.ChildUnsigned(1, "gues", "guestID", record->guestId).Child(1, "gues", "EID", record->endpointId);
    w.Child(1, "gues", "vrIP", record->vrIp).Child(1, "gues", "clientType", SignInLetter(record->clientType));
    // Guests have no CAC case, so the details depend on the cdrLevel alone.
    DetailsAndPak2(w, "gues", &record->details, context->cdrLevel == 2, record->pak2);
    w.End(0, "</gues:LinkEndpointToGuestRequest>");
    return w.ok();
}

ZelBool GenerateJoinConferenceGuestRequestHC(const AppYcsoapRequestContext *context,
                                             const AppYcsoapJoinConferenceGuestRecord *record, ZelString *request)
{
    AppYcsoapRequestWriter w(request);
    VersionedStart(w, context, "gues", APP_YCSOAP_NS_GUEST);
    w.Line("<gues:GuestJoinConferenceRequest>");
    w.ChildUnsigned(1, "gues", "guestID", record->guestId);
    // The lower-case name is used here whatever the namespace version, unlike the user requests,
    // which go through PinElement.
    if (Given(record->pin))
        w.Child(0, "gues", "pin", record->pin);
    if (Given(record->referenceNumber) && context->cdrLevel == 2)
        w.Child(0, "gues", "referenceNumber", record->referenceNumber);
    w.End(0, "</gues:GuestJoinConferenceRequest>");
    return w.ok();
}

ZelBool GenerateGetPortalVersionRequestHC(const AppYcsoapRequestContext *context, const char *serviceName,
                                          ZelString *request)
{
    // 23 is the length of the service name in the comparison, so this is a prefix test: a longer
    // name that starts with it also counts as the guest service. Null and any other name select
    // the user service.
    bool guest = serviceName != nullptr && strncmp(serviceName, "SarvoPortalGuestService", 23) == 0;
    const char *prefix = guest ? "gues" : "user";
    AppYcsoapRequestWriter w(request);
    VersionedStart(w, context, prefix, guest ? APP_YCSOAP_NS_GUEST : APP_YCSOAP_NS_USER);
    w.Line(Tag(prefix, "GetPortalVersionRequest", false).text);
    w.End(2, Tag(prefix, "GetPortalVersionRequest", true).text);
    return w.ok();
}

ZelBool GenerateParticipantMediaRequestHC(const char *element, const AppYcsoapParticipantMediaRecord *record,
                                          ZelString *request)
{
    AppYcsoapRequestWriter w(request);
    // Unlike the other builders, this one asks for the empty Header line, and its namespace is
    // fixed whatever version the context holds. The same element name must be used for the start
    // and the end tag, so both are made from the one argument.
    FixedStart(w, "v1", APP_YCSOAP_NS_USER_V1_1, true);
    w.Line(Tag("v1", element, false).text);
    w.Child(1, "v1", "conferenceID", record->conferenceId).Child(1, "v1", "participantID", record->participantId);
    w.End(2, Tag("v1", element, true).text);
    return w.ok();
}

// Operations -------------------------------------------------------------------------

namespace {

// The fault scheme and use of each operation, from the operation tables.
constexpr AppYcsoapFaultScheme kNone = APP_YCSOAP_FAULT_SCHEME_NONE;
constexpr AppYcsoapFaultScheme kText = APP_YCSOAP_FAULT_SCHEME_TEXT;
constexpr AppYcsoapFaultScheme kDetail = APP_YCSOAP_FAULT_SCHEME_DETAIL;

// Gives the record its type back after the frame has passed it as a void pointer. Nothing checks
// the type, so Record must be the type the operation handed to AppYcsoapRunOperation. The const
// overload serves the builders and the other one the readers, so that a builder cannot change the
// record by accident.
template <class Record>
const Record *As(const void *record) { return static_cast<const Record *>(record); }
template <class Record>
Record *As(void *record) { return static_cast<Record *>(record); }

ZelBool ReadClientVersion(AppYcsoapRequestContext *context, void *record, const char *reply)
{
    AppYcsoapClientVersionRecord *r = As<AppYcsoapClientVersionRecord>(record);
    return ReadAlternative(context, reply, "ParseClientVersionResponse", YcsoapResponsesGetClientVersionResponse,
                           "YcsoapResponsesGetClientVersionResponse",
                           [r](const YcsoapClientVersionResponseParam *a) {
                               // The sizes include the terminator, leaving 256 characters for the
                               // tag and 935 for the URI. An absent element becomes "", and the
                               // reader still succeeds; a caller that needs either text must test
                               // it for being empty.
                               AppYcsoapCopy(r->currentTag, 257, YcsoapClientVersionResponseParamGetCurrentTagCStr(a));
                               AppYcsoapCopy(r->installerUri, 936,
                                             YcsoapClientVersionResponseParamGetInstallerURICStr(a));
                               return true;
                           });
}

ZelInt32 ClientVersion(AppYcsoapRequestContext *context, AppYcsoapClientVersionRecord *record, ZelInt32 *status,
                       bool asGuest, const char *name)
{
    // This description is made anew for each call because the name and the builder depend on the
    // arguments. A static one would keep the choice of the first call.
    AppYcsoapOperation op = {name, "getClientVersion", "GenerateClientVersionRequestHC", "ParseClientVersionResponse",
                             kNone, APP_YCSOAP_FAULT_USE_NONE, nullptr, ReadClientVersion, nullptr, true};
    // The build callback has no parameter for the guest choice, so each choice has a lambda of its
    // own. They must not capture anything, since only a lambda without captures converts to the
    // plain function pointer that build holds.
    op.build = asGuest ? [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
        return GenerateClientVersionRequestHC(c, As<AppYcsoapClientVersionRecord>(r), ZEL_TRUE, s);
    } : [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
        return GenerateClientVersionRequestHC(c, As<AppYcsoapClientVersionRecord>(r), ZEL_FALSE, s);
    };
    ZelInt32 result = AppYcsoapRunOperation(&op, context, record);
    // The status is passed on after success and failure alike; a caller not interested in it can
    // give null. If the request was not sent, this is the value the record held on entry.
    if (status != nullptr)
        *status = record->header.httpStatus;
    return result;
}

}  // namespace

ZelInt32 AppYcsoapGetClientVersion(AppYcsoapRequestContext *context, AppYcsoapClientVersionRecord *record,
                                   ZelInt32 *status)
{
    // __func__ is taken here and not in the shared helper, so that log lines carry the name of the
    // public function that was called.
    return ClientVersion(context, record, status, false, __func__);
}

ZelInt32 AppYcsoapGetClientVersionAsGuest(AppYcsoapRequestContext *context, AppYcsoapClientVersionRecord *record,
                                          ZelInt32 *status)
{
    return ClientVersion(context, record, status, true, __func__);
}

ZelInt32 AppYcsoapGetBrowserAccessKey(AppYcsoapRequestContext *context, AppYcsoapBrowserAccessKeyRecord *record,
                                      ZelInt32 *status)
{
    // One static description serves all calls. That works because it holds nothing that belongs to
    // a single call: the context and the record reach the callbacks as parameters.
    static const AppYcsoapOperation op = {
        __func__, "getBrowserAccessKey", "GenerateBrowserAccessKeyRequestHC", "ParseBrowserAccessKeyResponse", kNone,
        APP_YCSOAP_FAULT_USE_NONE,
        [](const AppYcsoapRequestContext *c, const void *, const void *, ZelString *s) {
            return GenerateBrowserAccessKeyRequestHC(c, s);
        },
        [](AppYcsoapRequestContext *c, void *r, const char *reply) {
            AppYcsoapBrowserAccessKeyRecord *k = As<AppYcsoapBrowserAccessKeyRecord>(r);
            return ReadAlternative(c, reply, "ParseBrowserAccessKeyResponse",
                                   YcsoapResponsesGetBrowserAccessKeyResponse,
                                   "YcsoapResponsesGetBrowserAccessKeyResponse",
                                   [k](const YcsoapBrowserAccessKeyResponseParam *a) {
                                       AppYcsoapCopy(k->key, sizeof k->key,
                                                     YcsoapBrowserAccessKeyResponseParamGetBrowserAccessKeyCStr(a));
                                       // A missing key and an empty one look the same after the
                                       // copy, since null is copied as "". Both fail the reader,
                                       // and the caller gets APP_YCSOAP_RESULT_BAD_REPLY with key
                                       // empty.
                                       if (k->key[0] != '\0')
                                           return true;
                                       AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, "ParseBrowserAccessKeyResponse",
                                                    "ZelStringAssignCStr() returned error!");
                                       return false;
                                   });
        },
        nullptr, false};
    ZelInt32 result = AppYcsoapRunOperation(&op, context, record);
    if (status != nullptr)
        *status = record->header.httpStatus;
    return result;
}

ZelInt32 AppYcsoapJoinConference(AppYcsoapRequestContext *context, AppYcsoapJoinConferenceRecord *record)
{
    // With this fault use the code is written on every path: 1001 when the request cannot be built
    // or sent or the reply cannot be read, and 1000 on success. After a status other than 200, the
    // fault detail in the reply may replace the 1001.
    static const AppYcsoapOperation op = {
        __func__, "joinConferenceInput", "GenerateJoinConferenceRequestHC", "ParseJoinConferenceResponse", kDetail,
        APP_YCSOAP_FAULT_USE_EVERY_STEP,
        [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
            return GenerateJoinConferenceRequestHC(c, As<AppYcsoapJoinConferenceRecord>(r), s);
        },
        [](AppYcsoapRequestContext *c, void *, const char *reply) {
            // The presence of the response element is the whole test. Nothing in it is copied, so
            // the record gains only its header values.
            return ReadAlternative(c, reply, "ParseJoinConferenceResponse", YcsoapResponsesGetJoinConferenceResponse,
                                   "YcsoapResponsesGetJoinConferenceResponse",
                                   [](const YcsoapJoinConferenceResponseParam *) { return true; });
        },
        nullptr, false};
    return AppYcsoapRunOperation(&op, context, record);
}

ZelInt32 AppYcsoapJoinIpcConference(AppYcsoapRequestContext *context, AppYcsoapJoinIpcConferenceRecord *record)
{
    // Follows the same fault rules as AppYcsoapJoinConference, and success likewise means only
    // that the response element was found.
    static const AppYcsoapOperation op = {
        __func__, "joinIpcConferenceInput", "GenerateJoinIpcConferenceRequestHC", "ParseJoinIpcConferenceResponse",
        kDetail, APP_YCSOAP_FAULT_USE_EVERY_STEP,
        [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
            return GenerateJoinIpcConferenceRequestHC(c, As<AppYcsoapJoinIpcConferenceRecord>(r), s);
        },
        [](AppYcsoapRequestContext *c, void *, const char *reply) {
            return ReadAlternative(c, reply, "ParseJoinIpcConferenceResponse",
                                   YcsoapResponsesGetJoinIPCConferenceResponse,
                                   "YcsoapResponsesGetJoinIpcConferenceResponse",
                                   [](const YcsoapJoinIPCConferenceResponseParam *) { return true; });
        },
        nullptr, false};
    return AppYcsoapRunOperation(&op, context, record);
}

ZelInt32 AppYcsoapStartMyConference(AppYcsoapRequestContext *context, AppYcsoapStartMyConferenceRecord *record)
{
    // The fault code is set to 1000 before the request is built, and neither a build failure nor
    // an unreadable reply changes it afterwards. A caller must therefore look at the return value
    // first. A failed exchange or a status other than 200 does set 1001, which the fault text may
    // then replace.
    static const AppYcsoapOperation op = {
        __func__, "startMyConferenceInput", "GenerateStartMyConferenceRequestHC", "ParseStartMyConferenceResponse",
        kText, APP_YCSOAP_FAULT_USE_ENTRY,
        [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
            return GenerateStartMyConferenceRequestHC(c, As<AppYcsoapStartMyConferenceRecord>(r), s);
        },
        [](AppYcsoapRequestContext *c, void *r, const char *reply) {
            AppYcsoapStartMyConferenceRecord *m = As<AppYcsoapStartMyConferenceRecord>(r);
            return ReadAlternative(c, reply, "ParseStartMyConferenceResponse",
                                   YcsoapResponsesGetStartMyConferenceResponse,
                                   "YcsoapResponsesGetStartMyConferenceResponse",
                                   [m](const YcsoapStartMyConferenceResponseParam *a) {
                                       AppYcsoapCopy(m->status, sizeof m->status,
                                                     YcsoapStartMyConferenceResponseParamGetStatusCStr(a));
                                       // The conference status is required: an absent or empty one
                                       // fails the reader, although the response element itself
                                       // was there.
                                       if (m->status[0] != '\0')
                                           return true;
                                       AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, "ParseStartMyConferenceResponse",
                                                    "ZelStringAssignCStr() returned error!");
                                       return false;
                                   });
        },
        nullptr, false};
    return AppYcsoapRunOperation(&op, context, record);
}

namespace {

ZelBool ReadLogIn(AppYcsoapRequestContext *c, void *r, const char *reply)
{
    AppYcsoapLogInRecord *l = As<AppYcsoapLogInRecord>(r);
    return ReadAlternative(c, reply, "ParseLogInResponse", YcsoapResponsesGetLogInResponse,
                           "YcsoapResponsesGetLogInResponse", [l](const YcsoapLogInResponseParam *a) {
                               // The values are matched to the members of SignInTexts by position.
                               // Swapping two lines would still compile, as all of them are C
                               // strings, and would put one address into the field of another.
                               SignInTexts t = {YcsoapLogInResponseParamGetPakCStr(a),
                                                YcsoapLogInResponseParamGetSmaddressCStr(a),
                                                YcsoapLogInResponseParamGetProxyaddressCStr(a),
                                                YcsoapLogInResponseParamGetReverseProxyCStr(a),
                                                YcsoapLogInResponseParamGetClientIPAddressCStr(a),
                                                YcsoapLogInResponseParamGetLoctagCStr(a),
                                                YcsoapLogInResponseParamGetPak2CStr(a)};
                               return CopySignIn("ParseLogInResponse", false, t, &l->signIn);
                           });
}

void LogInRedirect(void *r, ZelInt32 status, const ZelString *redirect)
{
    // Only a 302 brings an address worth keeping, cut at 256 characters. The operation still
    // counts as failed: the caller gets 302 as the return value and finds the target in
    // redirectAddress.
    if (status == 302)
        AppYcsoapCopy(As<AppYcsoapLogInRecord>(r)->redirectAddress, 257, ZelStringCStr(redirect));
}

}  // namespace

ZelInt32 AppYcsoapLogIn(AppYcsoapRequestContext *context, AppYcsoapLogInRecord *record, ZelBool withClientType)
{
    // No fault scheme and no fault use, so a sign-in leaves the record's fault code and kind as
    // they were. The reason for a failure is found in the return value and in the header's result
    // and HTTP status.
    AppYcsoapOperation op = {__func__, "logIn", "GenerateLogInRequestHC", "ParseLogInResponse", kNone,
                             APP_YCSOAP_FAULT_USE_NONE, nullptr, ReadLogIn, LogInRedirect, false};
    // As in ClientVersion, the option is fixed by choosing between two lambdas without captures,
    // because the build callback has no parameter for it.
    op.build = withClientType ? [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
        return GenerateLogInRequestHC(c, As<AppYcsoapLogInRecord>(r), ZEL_TRUE, s);
    } : [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
        return GenerateLogInRequestHC(c, As<AppYcsoapLogInRecord>(r), ZEL_FALSE, s);
    };
    return AppYcsoapRunOperation(&op, context, record);
}

ZelInt32 AppYcsoapLinkEndpoint(AppYcsoapRequestContext *context, AppYcsoapLinkEndpointRecord *record)
{
    // The fault code becomes 1000 after a good reply and 1001 after a bad one, a failed exchange
    // or a status other than 200. If the request cannot be built, the code keeps its earlier
    // value, so only the return value shows that case.
    static const AppYcsoapOperation op = {
        __func__, "linkEndpoint", "GenerateLinkEndpointRequestHC", "ParseLinkEndpointResponse", kNone,
        APP_YCSOAP_FAULT_USE_READ_AND_HTTP,
        [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
            return GenerateLinkEndpointRequestHC(c, As<AppYcsoapLinkEndpointRecord>(r), s);
        },
        [](AppYcsoapRequestContext *c, void *r, const char *reply) {
            AppYcsoapLinkEndpointRecord *l = As<AppYcsoapLinkEndpointRecord>(r);
            return ReadAlternative(c, reply, "ParseLinkEndpointResponse", YcsoapResponsesGetLinkEndpointResponse,
                                   "YcsoapResponsesLinkEndpointResponse",
                                   [l](const YcsoapLinkEndpointResponseParam *a) {
                                       // The copy updates the entity in place: texts absent from
                                       // the reply keep what the record held, and a reply without
                                       // an entity changes nothing. The operation succeeds in both
                                       // cases, so clear the entity first if old values must not
                                       // show through.
                                       AppYcsoapCopyEntity(&l->entity, YcsoapLinkEndpointResponseParamGetEntity(a));
                                       return true;
                                   });
        },
        nullptr, false};
    return AppYcsoapRunOperation(&op, context, record);
}

ZelInt32 AppYcsoapLogInGuest(AppYcsoapRequestContext *context, AppYcsoapLogInGuestRecord *record)
{
    // With this fault use only a status other than 200 changes the fault code. A build failure, a
    // failed exchange or an unreadable reply leaves it alone and is reported by the return value.
    static const AppYcsoapOperation op = {
        __func__, "logInGuest", "GenerateLogInGuestRequestHC", "ParseLogInGuestResponse", kDetail,
        APP_YCSOAP_FAULT_USE_HTTP_ONLY,
        [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
            return GenerateLogInGuestRequestHC(c, As<AppYcsoapLogInGuestRecord>(r), s);
        },
        [](AppYcsoapRequestContext *c, void *r, const char *reply) {
            AppYcsoapLogInGuestRecord *g = As<AppYcsoapLogInGuestRecord>(r);
            return ReadAlternative(
                c, reply, "ParseLogInGuestResponse", YcsoapResponsesGetLogInAsGuestResponse,
                "YcsoapResponsesGetLogInAsGuestResponse", [g](const YcsoapLogInGuestResponseParam *a) {
                    const ZelInt32 *id = YcsoapLogInGuestResponseParamGetGuestID(a);
                    const ZelUint8 *locked = YcsoapLogInGuestResponseParamGetIsLocked(a);
                    const ZelUint8 *hasPin = YcsoapLogInGuestResponseParamGetHasPin(a);
                    // A reply without a guest ID stores 0 and does not fail. The two room flags
                    // work the same way: absent means 0, and any nonzero value is stored as 1.
                    g->guestId = id != nullptr ? (ZelUint32)*id : 0;
                    g->roomLocked = locked != nullptr && *locked != 0 ? 1 : 0;
                    g->roomHasPin = hasPin != nullptr && *hasPin != 0 ? 1 : 0;
                    SignInTexts t = {YcsoapLogInGuestResponseParamGetPakCStr(a),
                                     YcsoapLogInGuestResponseParamGetSmaddressCStr(a),
                                     YcsoapLogInGuestResponseParamGetProxyaddressCStr(a),
                                     YcsoapLogInGuestResponseParamGetReverseProxyCStr(a),
                                     YcsoapLogInGuestResponseParamGetClientIPAddressCStr(a),
                                     YcsoapLogInGuestResponseParamGetLoctagCStr(a),
                                     nullptr};
                    t.pak2 = YcsoapLogInGuestResponseParamGetPak2CStr(a);
                    // The verdict is held back until the user name has been copied, so userName is
                    // filled even when both paks are empty and the reader is about to fail.
                    bool ok = CopySignIn("ParseLogInGuestResponse", true, t, &g->signIn);
                    // An absent name leaves the record's earlier userName in place.
                    CopyPresent(g->userName, YcsoapLogInGuestResponseParamGetUnCStr(a));
                    return ok;
                });
        },
        nullptr, false};
    return AppYcsoapRunOperation(&op, context, record);
}

ZelInt32 AppYcsoapLinkEndpointGuest(AppYcsoapRequestContext *context, AppYcsoapLinkEndpointGuestRecord *record)
{
    // The fault handling matches that of AppYcsoapLogInGuest: the code changes only after a status
    // other than 200, where the detail in the reply may refine it.
    static const AppYcsoapOperation op = {
        __func__, "linkEndpointGuest", "GenerateLinkEndpointGuestRequestHC", "ParseLinkEndpointGuestResponse",
        kDetail, APP_YCSOAP_FAULT_USE_HTTP_ONLY,
        [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
            return GenerateLinkEndpointGuestRequestHC(c, As<AppYcsoapLinkEndpointGuestRecord>(r), s);
        },
        [](AppYcsoapRequestContext *c, void *r, const char *reply) {
            AppYcsoapLinkEndpointGuestRecord *g = As<AppYcsoapLinkEndpointGuestRecord>(r);
            return ReadAlternative(c, reply, "ParseLinkEndpointGuestResponse",
                                   YcsoapResponsesGetLinkEndpointToGuestResponse,
                                   "YcsoapResponsesGetLinkEndpointToGuestResponse",
                                   [g](const YcsoapLinkEndpointGuesResponseParam *a) {
                                       // The answer is stored, not enforced. A reply whose text is
                                       // anything but "OK" gives ok 0 while the operation still
                                       // returns 0, so a caller must test both.
                                       g->ok = IsOk(YcsoapLinkEndpointGuesResponseParamGetOKCStr(a));
                                       return true;
                                   });
        },
        nullptr, false};
    return AppYcsoapRunOperation(&op, context, record);
}

ZelInt32 AppYcsoapJoinConferenceGuest(AppYcsoapRequestContext *context, AppYcsoapJoinConferenceGuestRecord *record)
{
    static const AppYcsoapOperation op = {
        __func__, "joinConferenceGuest", "GenerateJoinConferenceGuestRequestHC", "ParseJoinConferenceGuestResponse",
        kDetail, APP_YCSOAP_FAULT_USE_HTTP_ONLY,
        [](const AppYcsoapRequestContext *c, const void *r, const void *, ZelString *s) {
            return GenerateJoinConferenceGuestRequestHC(c, As<AppYcsoapJoinConferenceGuestRecord>(r), s);
        },
        [](AppYcsoapRequestContext *c, void *r, const char *reply) {
            AppYcsoapJoinConferenceGuestRecord *g = As<AppYcsoapJoinConferenceGuestRecord>(r);
            return ReadAlternative(c, reply, "ParseJoinConferenceGuestResponse",
                                   YcsoapResponsesGetGuestJoinConferenceResponse,
                                   "YcsoapResponsesGetGuestJoinConferenceResponse",
                                   [g](const YcsoapJoinConferenceGuestResponseParam *a) {
                                       // As for the guest link, a return value of 0 means only
                                       // that the reply was read; ok tells whether the portal
                                       // accepted the join.
                                       g->ok = IsOk(YcsoapJoinConferenceGuestResponseParamGetOKCStr(a));
                                       return true;
                                   });
        },
        nullptr, false};
    return AppYcsoapRunOperation(&op, context, record);
}

ZelInt32 AppYcsoapBrowserBasedLinkEndpoint(const char *portalAddress, const char *endpointId, const char *version,
                                           ZelUint32 clientType, ZelInt32 status, char *url, size_t size)
{
    // Null parts become empty texts, and the URL is cut to fit size. A null buffer or a size of 0
    // skips the formatting, yet the status is still checked and logged.
    if (url != nullptr && size > 0)
        snprintf(url, size, "%s/linkendpoint.ajax?id=%s&version=%s&clientType=%s",
                 portalAddress != nullptr ? portalAddress : "", endpointId != nullptr ? endpointId : "",
                 version != nullptr ? version : "", SignInLetter(clientType));
    if (status != 200)
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, __func__, "DoSoapRequest() returned HTTP code %i ", status);
    // This function performs no exchange itself, so it returns this value in every case, even for
    // status 200. The useful output is the text in url.
    return APP_YCSOAP_RESULT_NOT_SENT;
}

// Portal version and participant media ---------------------------------------------------

ZelInt32 AppYcsoapGetPortalVersionRequest(AppYcsoapRequestContext *context, AppYcsoapPortalVersionRecord *record,
                                          const char *serviceName)
{
    static const AppYcsoapOperation op = {
        __func__, "GetPortalVersionRequest", "GenerateGetPortalVersionRequestHC", "ParseGetPortalVersionResponse",
        kText, APP_YCSOAP_FAULT_USE_EVERY_STEP,
        [](const AppYcsoapRequestContext *c, const void *, const void *serviceName, ZelString *s) {
            // The service name is not part of the record. It travels through the frame's extra
            // argument as a void pointer, and the cast must name the type that
            // AppYcsoapGetPortalVersionRequest passes in.
            return GenerateGetPortalVersionRequestHC(c, static_cast<const char *>(serviceName), s);
        },
        [](AppYcsoapRequestContext *c, void *r, const char *reply) {
            AppYcsoapPortalVersionRecord *v = As<AppYcsoapPortalVersionRecord>(r);
            return ReadAlternative(c, reply, "ParseGetPortalVersionResponse",
                                   YcsoapResponsesGetGetPortalVersionResponse,
                                   "YcsoapResponsesGetGetPortalVersionResponse",
                                   [c, v](const YcsoapGetPortalVersionResponseParam *a) {
                                       // This lambda may capture c and v because ReadAlternative
                                       // takes it as a template parameter. The enclosing ones are
                                       // stored as function pointers and may not capture.
                                       AppYcsoapCopy(v->portalVersion, sizeof v->portalVersion,
                                                     YcsoapGetPortalVersionResponseParamGetPortalVersionCStr(a));
                                       // A version that was found is also handed to the context,
                                       // for use beyond this record. An empty one leaves the
                                       // context unchanged, and the operation succeeds with
                                       // portalVersion empty.
                                       if (v->portalVersion[0] != '\0')
                                           AppYcsoapRequestContextSetPortalVersion(c, v->portalVersion);
                                       return true;
                                   });
        },
        [](void *r, ZelInt32 status, const ZelString *redirect) {
            // As in the sign-in, the redirect target is kept only for a 302 and cut at 256
            // characters. The other statuses leave redirectUrl as it was.
            if (status == 302)
                AppYcsoapCopy(As<AppYcsoapPortalVersionRecord>(r)->redirectUrl, 257, ZelStringCStr(redirect));
        },
        false};
    // A null service name is allowed and asks the user service.
    return AppYcsoapRunOperation(&op, context, record, serviceName);
}

namespace {

// The common last step of the functions made by the macro below. It fixes the record type, so the
// readers and builders there can rely on it when they cast.
ZelInt32 ParticipantMedia(AppYcsoapRequestContext *context, AppYcsoapParticipantMediaRecord *record,
                          const AppYcsoapOperation *op)
{
    return AppYcsoapRunOperation(op, context, record);
}

// Makes one public function with its own static description, deriving the log names from the
// arguments: with MuteAudioRequest and MuteAudio they are "GenerateMuteAudioRequestHC" and
// "ParseMuteAudioResponse". The reader uses ReadOk, so a text other than "OK" fails the operation
// with APP_YCSOAP_RESULT_BAD_REPLY and fault code 1001, unlike the guest operations, which only
// store it. Every line of the body but the last must end in a backslash.
#define APP_YCSOAP_MEDIA_OPERATION(Function, Element, Name, Getter, Param)                                                \
    ZelInt32 Function(AppYcsoapRequestContext *context, AppYcsoapParticipantMediaRecord *record)                     \
    {                                                                                                                \
        static const AppYcsoapOperation op = {                                                                       \
            #Function, #Element, "Generate" #Element "HC", "Parse" #Name "Response", kText,                       \
            APP_YCSOAP_FAULT_USE_EVERY_STEP,                                                                         \
            [](const AppYcsoapRequestContext *, const void *r, const void *, ZelString *s) {                                       \
                return GenerateParticipantMediaRequestHC(#Element, As<AppYcsoapParticipantMediaRecord>(r), s);       \
            },                                                                                                       \
            [](AppYcsoapRequestContext *c, void *, const char *reply) {                                              \
                return ReadOk<Param>(c, reply, "Parse" #Name "Response", YcsoapResponsesGet##Getter,              \
                                     "YcsoapResponsesGet" #Getter, Param##GetOKCStr);                                \
            },                                                                                                       \
            nullptr, false};                                                                                         \
        return ParticipantMedia(context, record, &op);                                                               \
    }

}  // namespace

// These expansions stand outside the unnamed namespace so that the functions are visible to other
// sources; the macro itself is not bound by the namespace it is written in. Getter and Param must
// belong to the same response, and a mismatched pair does not compile. Element is also the name
// sent in the request, so a misspelling there would compile and only show in the portal's answer.
APP_YCSOAP_MEDIA_OPERATION(AppYcsoapMuteAudioRequest, MuteAudioRequest, MuteAudio, MuteAudioResponse, YcsoapMuteAudioResponseParam)
APP_YCSOAP_MEDIA_OPERATION(AppYcsoapUnmuteAudioRequest, UnmuteAudioRequest, UnmuteAudio, UnmuteAudioResponse,
                           YcsoapUnmuteAudioResponseParam)
APP_YCSOAP_MEDIA_OPERATION(AppYcsoapStartVideoRequest, StartVideoRequest, StartVideo, StartVideoResponse,
                           YcsoapStartVideoResponseParam)
APP_YCSOAP_MEDIA_OPERATION(AppYcsoapStopVideoRequest, StopVideoRequest, StopVideo, StopVideoResponse, YcsoapStopVideoResponseParam)
