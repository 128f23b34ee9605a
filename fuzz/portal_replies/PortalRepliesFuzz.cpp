// Every reader of the portal client on arbitrary reply text: ParseResponse
// and the operations' readers (status 200), the catalogue's among them, the
// fault readers (status 500) and the entity copies. Every text copied into a
// record must stay inside its field and be terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppYcsoapCatalog.h"
#include "AppYcsoapClient.h"
#include "AppYcsoapEntity.h"
#include "AppYcsoapOperations.h"
#include "ZelWinHttpStack.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

namespace {

const std::string *s_reply = nullptr;
int s_status = 200;

ZelBool Slot0(ZelHttpSession *) { return ZEL_TRUE; }
void Slot1(ZelHttpSession *) {}
ZelBool Send(ZelHttpSession *, const ZelString *, ZelHttpPropertyMap *, ZelHttpResponse *response)
{
    response->httpStatus = s_status;
    response->pluginResult = 0;
    ZelStringAssignCStrLen(&response->body, s_reply->data(), (ZelUint32)s_reply->size());
    return s_status == 200 ? ZEL_TRUE : ZEL_FALSE;
}
const ZelHttpSessionOperations kSession = {Slot0, Slot1, Send};

ZelHttpSession *Create(ZelHttpStack *, const ZelString *url, ZelAllocator *allocator)
{
    ZelHttpSession *session = (ZelHttpSession *)ZelAllocatorAllocate(allocator, sizeof(ZelHttpSession));
    if (session == nullptr)
        return nullptr;
    session->operations = &kSession;
    session->allocator = allocator;
    ZelStringConstructCopy(&session->url, url);
    return session;
}
const ZelHttpStackOperations kStack = {Create};

template <size_t N>
void Terminated(const char (&field)[N])
{
    if (memchr(field, '\0', N) == nullptr)
        std::abort();
}

void CheckEntity(const AppYcsoapPortalEntity &e)
{
    Terminated(e.entityId);
    Terminated(e.participantId);
    Terminated(e.ownerId);
    Terminated(e.displayName);
    Terminated(e.extension);
    Terminated(e.emailAddress);
    Terminated(e.tenant);
    Terminated(e.language);
    Terminated(e.roomAddress);
    Terminated(e.roomPin);
    Terminated(e.moderatorPin);
}

#ifndef PORTAL_FUZZ_CATALOGUE_ONLY
void CheckSignIn(const AppYcsoapSignInResult &s)
{
    Terminated(s.pak);
    Terminated(s.smAddress);
    Terminated(s.proxyAddress);
    Terminated(s.reverseProxy);
    Terminated(s.clientIpAddress);
    Terminated(s.locTag);
    Terminated(s.pak2);
}
#endif

template <size_t N>
void EntitiesTerminated(const AppYcsoapPortalEntity (&entities)[N], ZelInt32 count)
{
    if (count < 0 || (size_t)count > N)
        std::abort();
    for (const AppYcsoapPortalEntity &e : entities)
        CheckEntity(e);
}

// The records of the catalogue, large enough (32 entities a list) to live
// outside the stack; cleared before every run.
struct Catalog
{
    AppYcsoapEntityRecord entity;
    AppYcsoapSearchRecord search;
    AppYcsoapContactRecord contact;
    AppYcsoapDirectCallRecord call;
    AppYcsoapInviteRecord invite;
    AppYcsoapParticipantMediaRecord drop;
    AppYcsoapParticipantsRecord participants;
    AppYcsoapRoomRecord room;
    AppYcsoapPlainRecord plain;
    AppYcsoapRoomPinRecord roomPin;
    AppYcsoapWebcastUrlRecord webcast;
    AppYcsoapScheduledRoomRecord scheduled;
    AppYcsoapInviteContentRecord inviteContent;
    AppYcsoapConferenceIdRecord conference;
    AppYcsoapAuthTokenRecord token;
    AppYcsoapPortalFeaturesRecord features;
    AppYcsoapBannerRecord banner;
    AppYcsoapModeratorUrlRecord moderator;
    AppYcsoapRecordingRecord recording;
    AppYcsoapRecordingProfilesRecord profiles;
    AppYcsoapPasswordRecord password;
    AppYcsoapUserNameRecord user;
    AppYcsoapAccessOptionsRecord access;
    AppYcsoapPortalPrefixRecord prefix;
    AppYcsoapHandRecord hand;
    AppYcsoapEndpointDetailsRecord details;
    AppYcsoapPageUrlRecord page;
    AppYcsoapConferenceControlRecord control;
    AppYcsoapLoginTypeRecord loginType;
    AppYcsoapSilenceRecord silence;
};

// One operation of the client and its record's checks. Each input runs one
// of them, so that the time of an input goes to one reader and the fuzzer
// reaches all of them across inputs.
using Operation = void (*)(AppYcsoapRequestContext *context, Catalog *c);

void Search(AppYcsoapRequestContext *x, Catalog *c, auto request)
{
    c->search.limit = 40;
    request(x, &c->search);
    EntitiesTerminated(c->search.entities, c->search.count);
}

void Webcast(AppYcsoapRequestContext *x, Catalog *c, auto request)
{
    request(x, &c->roomPin);
}

const Operation kCatalogue[] = {
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapGetEntityByRoomKey(x, &c->entity); CheckEntity(c->entity.entity); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapMyAccountRequest(x, &c->entity); CheckEntity(c->entity.entity); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Search(x, c, AppYcsoapSearchRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Search(x, c, AppYcsoapSearchMyContactsRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Search(x, c, AppYcsoapSearchByEntityIdRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Search(x, c, AppYcsoapGetEntityByEntityIdRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapDirectCallRequest(x, &c->call); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapAddToMyContactsRequest(x, &c->contact); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapRemoveFromMyContactsRequest(x, &c->contact); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapInviteToConferenceRequest(x, &c->invite); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapDropParticipantRequest(x, &c->drop); },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        c->participants.limit = 40;
        AppYcsoapGetParticipantsRequest(x, &c->participants);
        EntitiesTerminated(c->participants.entities, c->participants.count);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapCreateRoomRequest(x, &c->room); CheckEntity(c->room.entity); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapDeleteRoomRequest(x, &c->room); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapCreateRoomPinRequest(x, &c->room); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapRemoveRoomPinRequest(x, &c->room); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapLockRoomRequest(x, &c->room); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapUnlockRoomRequest(x, &c->room); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapLogoutRequest(x, &c->plain); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Webcast(x, c, AppYcsoapCreateWebcastUrlRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Webcast(x, c, AppYcsoapRemoveWebcastUrlRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Webcast(x, c, AppYcsoapCreateWebcastPinRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Webcast(x, c, AppYcsoapRemoveWebcastPinRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetWebcastUrlRequest(x, &c->webcast);
        AppYcsoapWebcastUrlRecordDestruct(&c->webcast);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) { Webcast(x, c, AppYcsoapCreateModeratorPinRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Webcast(x, c, AppYcsoapRemoveModeratorPinRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapCreateScheduledRoomRequest(x, &c->scheduled);
        Terminated(c->scheduled.extension);
        Terminated(c->scheduled.pin);
        Terminated(c->scheduled.inviteContent);
        Terminated(c->scheduled.inviteSubject);
        Terminated(c->scheduled.roomUrl);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetInviteContentRequest(x, &c->inviteContent);
        Terminated(c->inviteContent.content);
        Terminated(c->inviteContent.subject);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetConferenceIdRequest(x, &c->conference);
        Terminated(c->conference.conferenceId);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGenerateAuthTokenRequest(x, &c->token);
        Terminated(c->token.authToken);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetPortalFeaturesRequest(x, &c->features);
        if (c->features.featureCount > APP_YCSOAP_FEATURE_LIST_SIZE)
            std::abort();
        for (ZelUint32 i = 0; i < c->features.featureCount; i++)
            if (c->features.features[i].feature < 1 || c->features.features[i].feature > 16)
                std::abort();
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapLoginWelcomeBannerRequest(x, &c->banner);
        Terminated(c->banner.loginBanner);
        Terminated(c->banner.welcomeBanner);
        Terminated(c->banner.passwordExpiryDate);
        if (c->banner.attemptCount > APP_YCSOAP_LOGIN_ATTEMPT_LIST_SIZE)
            std::abort();
        for (const AppYcsoapLoginAttempt &a : c->banner.attempts)
        {
            Terminated(a.result);
            Terminated(a.sourceAddress);
            Terminated(a.attemptTime);
        }
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetModeratorURLRequest(x, &c->moderator);
        Terminated(c->moderator.moderatorUrl);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapStartRecordingRequest(x, &c->recording); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapStopRecordingRequest(x, &c->recording); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapPauseRecordingRequest(x, &c->recording); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapResumeRecordingRequest(x, &c->recording); },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetRecordingProfilesRequest(x, &c->profiles);
        for (const AppYcsoapRecordingProfile &p : c->profiles.profiles)
        {
            Terminated(p.recorderPrefix);
            Terminated(p.description);
        }
    },
    [](AppYcsoapRequestContext *x, Catalog *c) { Webcast(x, c, AppYcsoapCreateRoomUrlRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { Webcast(x, c, AppYcsoapRemoveRoomUrlRequest); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapUpdatePasswordRequest(x, &c->password); },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetUserNameRequest(x, &c->user);
        Terminated(c->user.userName);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetRoomAccessOptionsRequest(x, &c->access);
        if (c->access.optionCount > APP_YCSOAP_ACCESS_OPTION_LIST_SIZE)
            std::abort();
        for (const AppYcsoapAccessOption &o : c->access.options)
            Terminated(o.value);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetPortalPrefixRequest(x, &c->prefix);
        Terminated(c->prefix.portalPrefix);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapLectureRaiseHand(x, &c->hand); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapLectureUnraiseHand(x, &c->hand); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapSetEndpointDetails(x, &c->details); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapLogoutAllOtherSessionsRequest(x, &c->plain); },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapGetChangePasswordHtmlUrlWithTokenRequest(x, &c->page);
        AppYcsoapPageUrlRecordDestruct(&c->page);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapDropAllRequest(x, &c->control); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapControlAudioServerAllRequest(x, &c->control); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapMuteAudioClientAllRequest(x, &c->control); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapControlPrivacyServerAllRequest(x, &c->control); },
    [](AppYcsoapRequestContext *x, Catalog *c) { AppYcsoapPrivacyOnClientAllRequest(x, &c->control); },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapLoginTypeRequest(x, &c->loginType);
        Terminated(c->loginType.redirectUrl);
        Terminated(c->loginType.signInUrl);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapSilenceSpeakerServerRequest(x, &c->silence);
        Terminated(c->silence.conferenceId);
        Terminated(c->silence.moderatorPin);
    },
    [](AppYcsoapRequestContext *x, Catalog *c) {
        AppYcsoapSilenceSpeakerServerAllRequest(x, &c->silence);
        Terminated(c->silence.conferenceId);
        Terminated(c->silence.moderatorPin);
    },
};

#ifndef PORTAL_FUZZ_CATALOGUE_ONLY
void ClientVersion(AppYcsoapRequestContext *x, auto request)
{
    ZelInt32 status = 0;
    AppYcsoapClientVersionRecord version = {};
    request(x, &version, &status);
    Terminated(version.currentTag);
    Terminated(version.installerUri);
}

void Media(AppYcsoapRequestContext *x, auto request)
{
    AppYcsoapParticipantMediaRecord media = {};
    request(x, &media);
}

const Operation kClient[] = {
    [](AppYcsoapRequestContext *x, Catalog *) { ClientVersion(x, AppYcsoapGetClientVersion); },
    [](AppYcsoapRequestContext *x, Catalog *) { ClientVersion(x, AppYcsoapGetClientVersionAsGuest); },
    [](AppYcsoapRequestContext *x, Catalog *) {
        ZelInt32 status = 0;
        AppYcsoapBrowserAccessKeyRecord key = {};
        AppYcsoapGetBrowserAccessKey(x, &key, &status);
        Terminated(key.key);
    },
    [](AppYcsoapRequestContext *x, Catalog *) {
        AppYcsoapJoinConferenceRecord join = {};
        AppYcsoapJoinConference(x, &join);
    },
    [](AppYcsoapRequestContext *x, Catalog *) {
        AppYcsoapJoinIpcConferenceRecord ipc = {};
        AppYcsoapJoinIpcConference(x, &ipc);
    },
    [](AppYcsoapRequestContext *x, Catalog *) {
        AppYcsoapStartMyConferenceRecord mine = {};
        AppYcsoapStartMyConference(x, &mine);
        Terminated(mine.status);
    },
    [](AppYcsoapRequestContext *x, Catalog *) {
        AppYcsoapLogInRecord login = {};
        AppYcsoapLogIn(x, &login, ZEL_TRUE);
        CheckSignIn(login.signIn);
        Terminated(login.redirectAddress);
    },
    [](AppYcsoapRequestContext *x, Catalog *) {
        AppYcsoapLinkEndpointRecord link = {};
        AppYcsoapLinkEndpoint(x, &link);
        CheckEntity(link.entity);
    },
    [](AppYcsoapRequestContext *x, Catalog *) {
        AppYcsoapLogInGuestRecord guest = {};
        AppYcsoapLogInGuest(x, &guest);
        CheckSignIn(guest.signIn);
        Terminated(guest.userName);
    },
    [](AppYcsoapRequestContext *x, Catalog *) {
        AppYcsoapLinkEndpointGuestRecord linkGuest = {};
        AppYcsoapLinkEndpointGuest(x, &linkGuest);
    },
    [](AppYcsoapRequestContext *x, Catalog *) {
        AppYcsoapJoinConferenceGuestRecord joinGuest = {};
        AppYcsoapJoinConferenceGuest(x, &joinGuest);
    },
    [](AppYcsoapRequestContext *x, Catalog *) {
        AppYcsoapPortalVersionRecord portal = {};
        AppYcsoapGetPortalVersionRequest(x, &portal, "SarvoPortalGuestService");
        Terminated(portal.portalVersion);
        Terminated(x->portalVersion);
    },
    [](AppYcsoapRequestContext *x, Catalog *) { Media(x, AppYcsoapMuteAudioRequest); },
    [](AppYcsoapRequestContext *x, Catalog *) { Media(x, AppYcsoapUnmuteAudioRequest); },
    [](AppYcsoapRequestContext *x, Catalog *) { Media(x, AppYcsoapStartVideoRequest); },
    [](AppYcsoapRequestContext *x, Catalog *) { Media(x, AppYcsoapStopVideoRequest); },
};

// The entity lists of whatever the reply reads, and its fault, straight
// from the response reader.
void EntityLists(const std::string &reply)
{
    YcsoapResponseBody *body = nullptr;
    if (!ParseResponse(reply.c_str(), ZelAllocatorGetDefault(), &body))
        return;
    const YcsoapResponses *r = YcsoapResponseBodyGetBody(body);
    AppYcsoapPortalEntity entities[APP_YCSOAP_ENTITY_LIST_SIZE] = {};
    const ZelVector_YcsoapEntityParam *lists[] = {
        YcsoapSearchResponseParamGetEntity(YcsoapResponsesGetSearchResponse(r)),
        YcsoapSearchMyContactsResponseParamGetEntity(YcsoapResponsesGetSearchMyContactsResponse(r)),
        YcsoapSearchByEntityIDResponseParamGetEntity(YcsoapResponsesGetSearchByEntityIDResponse(r)),
        YcsoapGetEntityByEntityIDResponseParamGetEntity(YcsoapResponsesGetGetEntityByEntityIDResponse(r)),
        YcsoapGetParticipantsResponseParamGetEntity(YcsoapResponsesGetGetParticipantsResponse(r))};
    for (const ZelVector_YcsoapEntityParam *list : lists)
    {
        ZelUint32 n = AppYcsoapCopyEntityList(list, entities);
        if (n > APP_YCSOAP_ENTITY_LIST_SIZE)
            std::abort();
        for (ZelUint32 i = 0; i < n; i++)
            CheckEntity(entities[i]);
    }
    ZelInt32 kind, code;
    ParseFaultResponse(&kind, &code, body);
    YcsoapResponseBodyDelete(body);
}
#endif

}  // namespace

// Input: the operation (byte 0, low seven bits, modulo the number of
// operations; the portal_replies target's last is the response reader's
// entity lists), the HTTP status (byte 0, top bit: 500 with the fault
// readers, else 200), then the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    static ZelHttpStack stack = {&kStack, ZelAllocatorGetDefault()};
    if (!ready)
        std::abort();
    static bool installed = (AppYcsoapClientSetHttpStackForTest(&stack), true);
    (void)installed;
    if (size < 1)
        return 0;
    const size_t catalogue = sizeof(kCatalogue) / sizeof(kCatalogue[0]);
#ifdef PORTAL_FUZZ_CATALOGUE_ONLY
    const size_t count = catalogue;
#else
    const size_t client = sizeof(kClient) / sizeof(kClient[0]);
    const size_t count = client + catalogue + 1;
#endif
    const size_t operation = (data[0] & 0x7F) % count;
    s_status = (data[0] & 0x80) ? 500 : 200;
    // The client hands replies on as NUL-terminated text.
    const char *text = (const char *)data + 1;
    const std::string reply(text, strnlen(text, size - 1));
    s_reply = &reply;
#ifndef PORTAL_FUZZ_CATALOGUE_ONLY
    if (operation == count - 1)
    {
        EntityLists(reply);
        return 0;
    }
#endif
    static Catalog *c = new Catalog;
    memset(c, 0, sizeof *c);
    AppYcsoapRequestContext context;
    memset(&context, 0, sizeof context);
    AppYcsoapRequestContextConstruct(&context, ZelAllocatorGetDefault(), "portal.test", "SarvoPortalGuestService",
                                     "", "", "", "", "", "", 1);
#ifdef PORTAL_FUZZ_CATALOGUE_ONLY
    kCatalogue[operation](&context, c);
#else
    if (operation < client)
        kClient[operation](&context, c);
    else
        kCatalogue[operation - client](&context, c);
#endif
    return 0;
}
