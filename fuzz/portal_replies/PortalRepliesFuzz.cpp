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

void RunCatalog(AppYcsoapRequestContext *context)
{
    static Catalog *c = new Catalog;
    memset(c, 0, sizeof *c);
    AppYcsoapGetEntityByRoomKey(context, &c->entity);
    AppYcsoapMyAccountRequest(context, &c->entity);
    CheckEntity(c->entity.entity);
    c->search.limit = 40;
    AppYcsoapSearchRequest(context, &c->search);
    EntitiesTerminated(c->search.entities, c->search.count);
    AppYcsoapSearchMyContactsRequest(context, &c->search);
    EntitiesTerminated(c->search.entities, c->search.count);
    AppYcsoapSearchByEntityIdRequest(context, &c->search);
    EntitiesTerminated(c->search.entities, c->search.count);
    AppYcsoapGetEntityByEntityIdRequest(context, &c->search);
    EntitiesTerminated(c->search.entities, c->search.count);
    AppYcsoapDirectCallRequest(context, &c->call);
    AppYcsoapAddToMyContactsRequest(context, &c->contact);
    AppYcsoapRemoveFromMyContactsRequest(context, &c->contact);
    AppYcsoapInviteToConferenceRequest(context, &c->invite);
    AppYcsoapDropParticipantRequest(context, &c->drop);
    c->participants.limit = 40;
    AppYcsoapGetParticipantsRequest(context, &c->participants);
    EntitiesTerminated(c->participants.entities, c->participants.count);
    AppYcsoapCreateRoomRequest(context, &c->room);
    CheckEntity(c->room.entity);
    AppYcsoapDeleteRoomRequest(context, &c->room);
    AppYcsoapCreateRoomPinRequest(context, &c->room);
    AppYcsoapRemoveRoomPinRequest(context, &c->room);
    AppYcsoapLockRoomRequest(context, &c->room);
    AppYcsoapUnlockRoomRequest(context, &c->room);
    AppYcsoapLogoutRequest(context, &c->plain);
    AppYcsoapCreateWebcastUrlRequest(context, &c->roomPin);
    AppYcsoapRemoveWebcastUrlRequest(context, &c->roomPin);
    AppYcsoapCreateWebcastPinRequest(context, &c->roomPin);
    AppYcsoapRemoveWebcastPinRequest(context, &c->roomPin);
    AppYcsoapGetWebcastUrlRequest(context, &c->webcast);
    AppYcsoapWebcastUrlRecordDestruct(&c->webcast);
    AppYcsoapCreateModeratorPinRequest(context, &c->roomPin);
    AppYcsoapRemoveModeratorPinRequest(context, &c->roomPin);
    AppYcsoapCreateScheduledRoomRequest(context, &c->scheduled);
    Terminated(c->scheduled.extension);
    Terminated(c->scheduled.pin);
    Terminated(c->scheduled.inviteContent);
    Terminated(c->scheduled.inviteSubject);
    Terminated(c->scheduled.roomUrl);
    AppYcsoapGetInviteContentRequest(context, &c->inviteContent);
    Terminated(c->inviteContent.content);
    Terminated(c->inviteContent.subject);
    AppYcsoapGetConferenceIdRequest(context, &c->conference);
    Terminated(c->conference.conferenceId);
    AppYcsoapGenerateAuthTokenRequest(context, &c->token);
    Terminated(c->token.authToken);
    AppYcsoapGetPortalFeaturesRequest(context, &c->features);
    if (c->features.featureCount > APP_YCSOAP_FEATURE_LIST_SIZE)
        std::abort();
    for (ZelUint32 i = 0; i < c->features.featureCount; i++)
        if (c->features.features[i].feature < 1 || c->features.features[i].feature > 16)
            std::abort();
    AppYcsoapLoginWelcomeBannerRequest(context, &c->banner);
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
    AppYcsoapGetModeratorURLRequest(context, &c->moderator);
    Terminated(c->moderator.moderatorUrl);
    AppYcsoapStartRecordingRequest(context, &c->recording);
    AppYcsoapStopRecordingRequest(context, &c->recording);
    AppYcsoapPauseRecordingRequest(context, &c->recording);
    AppYcsoapResumeRecordingRequest(context, &c->recording);
    AppYcsoapGetRecordingProfilesRequest(context, &c->profiles);
    for (const AppYcsoapRecordingProfile &p : c->profiles.profiles)
    {
        Terminated(p.recorderPrefix);
        Terminated(p.description);
    }
    AppYcsoapCreateRoomUrlRequest(context, &c->roomPin);
    AppYcsoapRemoveRoomUrlRequest(context, &c->roomPin);
    AppYcsoapUpdatePasswordRequest(context, &c->password);
    AppYcsoapGetUserNameRequest(context, &c->user);
    Terminated(c->user.userName);
    AppYcsoapGetRoomAccessOptionsRequest(context, &c->access);
    if (c->access.optionCount > APP_YCSOAP_ACCESS_OPTION_LIST_SIZE)
        std::abort();
    for (const AppYcsoapAccessOption &o : c->access.options)
        Terminated(o.value);
    AppYcsoapGetPortalPrefixRequest(context, &c->prefix);
    Terminated(c->prefix.portalPrefix);
    AppYcsoapLectureRaiseHand(context, &c->hand);
    AppYcsoapLectureUnraiseHand(context, &c->hand);
    AppYcsoapSetEndpointDetails(context, &c->details);
    AppYcsoapLogoutAllOtherSessionsRequest(context, &c->plain);
    AppYcsoapGetChangePasswordHtmlUrlWithTokenRequest(context, &c->page);
    AppYcsoapPageUrlRecordDestruct(&c->page);
    AppYcsoapDropAllRequest(context, &c->control);
    AppYcsoapControlAudioServerAllRequest(context, &c->control);
    AppYcsoapMuteAudioClientAllRequest(context, &c->control);
    AppYcsoapControlPrivacyServerAllRequest(context, &c->control);
    AppYcsoapPrivacyOnClientAllRequest(context, &c->control);
    AppYcsoapLoginTypeRequest(context, &c->loginType);
    Terminated(c->loginType.redirectUrl);
    Terminated(c->loginType.signInUrl);
    AppYcsoapSilenceSpeakerServerRequest(context, &c->silence);
    AppYcsoapSilenceSpeakerServerAllRequest(context, &c->silence);
    Terminated(c->silence.conferenceId);
    Terminated(c->silence.moderatorPin);
}

void RunAll(AppYcsoapRequestContext *context)
{
#ifdef PORTAL_FUZZ_CATALOGUE_ONLY
    // The catalogue's own target: its readers get every input to themselves.
    RunCatalog(context);
    return;
#endif
    ZelInt32 status = 0;
    AppYcsoapClientVersionRecord version = {};
    AppYcsoapGetClientVersion(context, &version, &status);
    AppYcsoapGetClientVersionAsGuest(context, &version, &status);
    Terminated(version.currentTag);
    Terminated(version.installerUri);
    AppYcsoapBrowserAccessKeyRecord key = {};
    AppYcsoapGetBrowserAccessKey(context, &key, &status);
    Terminated(key.key);
    AppYcsoapJoinConferenceRecord join = {};
    AppYcsoapJoinConference(context, &join);
    AppYcsoapJoinIpcConferenceRecord ipc = {};
    AppYcsoapJoinIpcConference(context, &ipc);
    AppYcsoapStartMyConferenceRecord mine = {};
    AppYcsoapStartMyConference(context, &mine);
    Terminated(mine.status);
    AppYcsoapLogInRecord login = {};
    AppYcsoapLogIn(context, &login, ZEL_TRUE);
    CheckSignIn(login.signIn);
    Terminated(login.redirectAddress);
    AppYcsoapLinkEndpointRecord link = {};
    AppYcsoapLinkEndpoint(context, &link);
    CheckEntity(link.entity);
    AppYcsoapLogInGuestRecord guest = {};
    AppYcsoapLogInGuest(context, &guest);
    CheckSignIn(guest.signIn);
    Terminated(guest.userName);
    AppYcsoapLinkEndpointGuestRecord linkGuest = {};
    AppYcsoapLinkEndpointGuest(context, &linkGuest);
    AppYcsoapJoinConferenceGuestRecord joinGuest = {};
    AppYcsoapJoinConferenceGuest(context, &joinGuest);
    AppYcsoapPortalVersionRecord portal = {};
    AppYcsoapGetPortalVersionRequest(context, &portal, "SarvoPortalGuestService");
    Terminated(portal.portalVersion);
    Terminated(context->portalVersion);
    AppYcsoapParticipantMediaRecord media = {};
    AppYcsoapMuteAudioRequest(context, &media);
    AppYcsoapUnmuteAudioRequest(context, &media);
    AppYcsoapStartVideoRequest(context, &media);
    AppYcsoapStopVideoRequest(context, &media);
    RunCatalog(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    static ZelHttpStack stack = {&kStack, ZelAllocatorGetDefault()};
    if (!ready)
        std::abort();
    static bool installed = (AppYcsoapClientSetHttpStackForTest(&stack), true);
    (void)installed;
    // The client hands replies on as NUL-terminated text.
    const std::string reply((const char *)data, strnlen((const char *)data, size));
    s_reply = &reply;
    AppYcsoapRequestContext context;
    memset(&context, 0, sizeof context);
    AppYcsoapRequestContextConstruct(&context, ZelAllocatorGetDefault(), "portal.test", "SarvoPortalGuestService",
                                     "", "", "", "", "", "", 1);
    for (int status : {200, 500})
    {
        s_status = status;
        RunAll(&context);
    }
    // The entity lists of whatever reply reads.
    YcsoapResponseBody *body = nullptr;
    if (ParseResponse(reply.c_str(), ZelAllocatorGetDefault(), &body))
    {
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
    return 0;
}
