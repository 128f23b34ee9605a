// Every reader of the portal client on arbitrary reply text: ParseResponse
// and the operations' readers (status 200), the fault readers (status 500)
// and the entity copies. Every text copied into a record must stay inside
// its field and be terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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

void RunAll(AppYcsoapRequestContext *context)
{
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
