// The portal request threads: creation, the common prologue and epilogue,
// the request types' steps, the shared state and the list of running
// threads with its shutdown wait.
#include "SarvoClientSoapInterface.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicConnectivity.h"
#include "AppLogicEvents.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "AppLogicWebProxy.h"
#include "AppWpad.h"
#include "SarvoClientInternal.h"
#include "PortalDataCache.h"
#include "SarvoClientRecordFields.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelLog.h"
#include "ZelStr.h"
#include "ZelThread.h"
#include "ZelTime.h"

// Some callers pass a kTypes text as the format itself, so a text changed there must still take
// exactly the arguments that its branch in RunType or LogFailure hands over.
#define SOAP_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

// Posted by a request thread on its way out with nothing but its record's pointer as data.
// SoapThreadListInit registers SoapRequestThreadEnd for it, and that handler joins the thread.
#define APP_INTERNALEVENT_YCSOAPTHREADEND 10u
#define APP_INTERNALEVENT_SELF_ACCOUNT_DATA 13u
#define APP_INTERNALEVENT_DIRECT_CALL_FAILED 31u

namespace {

using sarvo_record::ReadText;
using sarvo_record::ReadWord;
using sarvo_record::Wipe;

const char kUserService[] = "SarvoPortalUserService";
// This path already carries the version. ApplyServiceVersion puts "v1_1/" in front of the path a
// context holds, so the table gives MARK_V only to rows whose road yields an unversioned path, and
// a new row with ROAD_USER_V1_1 should not get that mark.
const char kUserServiceV1_1[] = "v1_1/SarvoPortalUserService";
const char kGuestService[] = "SarvoPortalGuestService";
const char kDesktopService[] = "SarvoDesktopService";
const char kCacService[] = "SarvoPortalCACService";

// A stop looks at the thread count at most 18 times with 2 seconds between looks, so it waits
// about 36 seconds at the longest for running requests.
const ZelUint32 kShutdownTries = 18;
const ZelTime kShutdownStep = 2 * ZEL_TIME_NS_PER_SEC;
// The pause between two offers of the same reply to a callback that returned false.
const ZelTime kDeliveryRetry = 10 * ZEL_TIME_NS_PER_MS;
// After a "not bound" fault the first send is followed by up to five more, one second apart: six
// sends at most, spread over five seconds plus the time the sends take.
const ZelTime kNotBoundRetry = ZEL_TIME_NS_PER_SEC;
const ZelUint32 kNotBoundTries = 5;

// One request, from its creation to its thread's join.
struct SoapRequestRecord
{
    // The type as it will run, not always as it was asked for: a request of type 14 is stored here
    // as type 13, and the table, the steps and the logs all see 13.
    ZelUint32 type;
    // Address, user and password are copied in at creation, cut to these sizes, so the request
    // thread does not depend on the caller's buffers after the creating call returns.
    char portalAddress[385];
    char user[128];
    char password[257];
    AppLogic *logic;
    ZelAllocator *allocator;
    // A separate block from the same allocator as the record. FreeRecord needs parametersSize to
    // give it back, so the two fields have to be set together.
    SoapParameterRecord *parameters;
    ZelUint32 parametersSize;
    ZelThread thread;
    // Null sends the reply to the host as an out event. Otherwise Deliver calls this on the
    // request thread, again and again until it returns true or the interface stops.
    SarvoClientSoapReplyCallback callback;
    // A logout's credentials, taken when it was made.
    char tokenUser[APP_LOGIC_ENDPOINT_ID_SIZE];
    char token[257];
};

// Shared state of the request threads.
std::mutex g_lock;
// 0 means not decided, 1 through the web proxy, 2 direct. Only requests of a signed-in user share
// this value; a guest request keeps its own in Run. It is guarded by g_lock, as are the texts,
// feature sets and account record below; the atomics are read without it.
ZelUint32 g_webProxyChoice = 0;
// ChooseRoad falls back on this when there is no authentication token. GenerateAuthToken clears it
// once the portal has issued a token.
char g_rememberedPassword[257];
// The password of the types on ROAD_SESSION_KEY. It may be replaced while a request is waiting, so
// GenerateAuthToken compares it with the one in its context before each retry.
char g_sessionKey[257];
// Empty means not known yet: ConferenceId then asks the portal and keeps the answer here for the
// requests that follow.
char g_conferenceId[129];
char g_portalPrefix[17];
SarvoClientPortalFeatures g_userFeatures;
SarvoClientPortalFeatures g_guestFeatures;
// The account's own portal entity, once a sign-in linked it.
SarvoClientPortalEntity g_selfAccount;
// Tells "no account linked" apart from a stored record; the getters answer from g_selfAccount only
// while this is true.
bool g_selfAccountStored = false;
std::atomic<ZelUint32> g_serial{0};
// The client type later link requests report, from the last version answer.
std::atomic<ZelUint32> g_clientType{2};
// Switched from outside through SoapInterfaceSetDisabled and checked at creation only, so requests
// already running carry on.
std::atomic<bool> g_disabled{false};
// Set at the end of the shutdown wait and cleared by the next SoapThreadListInit. While set, new
// requests are refused and a delivery whose callback keeps returning false gives up.
std::atomic<bool> g_stopping{false};

// Running threads (by record), and threads that have ended and wait to be
// joined: by the event thread when their end event is handled, else (an
// event refused or dropped by a stop) by the next reap. A host that ends its
// process without a stop leaves request threads running while the static
// destructors run: the lists are never destroyed (reachable, not leaked).
std::mutex g_listLock;
std::vector<SoapRequestRecord *> &g_threads = *new std::vector<SoapRequestRecord *>;
std::vector<SoapRequestRecord *> &g_ended = *new std::vector<SoapRequestRecord *>;

// The returned string is built before the lock guard is destroyed, so the copy cannot mix an old
// and a new value. The argument must be one of the texts g_lock guards, and the caller must not
// hold that lock, since the mutex is not recursive.
std::string Shared(const char *text)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return text;
}

// Request types --------------------------------------------------------------------

enum Marks : ZelUint8
{
    MARK_V = 1,       // service version applied first
    MARK_F = 2,       // one retry without the web proxy
    MARK_JOINED = 4,  // only while joined to a conference
    MARK_C = 8,       // needs the current conference's identifier
};

// How a type chooses its service and credentials.
enum Road : ZelUint8
{
    ROAD_USER,         // user service by SoapInterfaceUserServiceName, user token, no guest
    ROAD_USER_V1_1,    // "v1_1/SarvoPortalUserService", user token, no guest
    ROAD_SESSION_KEY,  // desktop service with the session key
    ROAD_GUEST_OR_USER,  // guest service while a guest is signed in, else v1_1 user
    ROAD_LICENSE,        // license service with the account's password, no guest
    ROAD_GUEST,          // guest service without credentials
};

// Zero counts as success and any other value as failure, whatever the record's header says. The
// header holds the result, HTTP status and fault code that the reply and the logs are made from.
typedef ZelInt32 (*Operation)(AppYcsoapRequestContext *context, SoapParameterRecord *parameters);

// One row describes everything that differs between plain request types, so a type without special
// steps needs only a row here and a case in FillParameters for its fields. RunType's default
// branch then sends it.
struct TypeRow
{
    ZelUint32 type;
    // Counted from the start of the record to the end of the last field required. Type 27 reads a
    // PIN of 17 bytes at offset 137, giving 154; type 5 ends with 64 bytes at 218, giving 282. A
    // shorter request is refused before any thread exists.
    ZelUint32 minimumSize;  // bytes of the request record the type reads
    ZelUint8 marks;
    Road road;
    Operation operation;
    // Used as a format with one number for types 1, 65 to 67, 77 and 79, and printed as plain text
    // for the others that log it. It may be null only where RunType writes its own line, as for 82
    // to 85.
    const char *sending;
    // A format for two numbers, the result and then the HTTP status. The download row is the
    // exception: its text takes a string, and Download never passes it to LogFailure.
    const char *failure;
    // Printed without a null check after a successful second attempt, so every row with MARK_F
    // must have it. The text for a failed second attempt may be null, because LogFailure skips
    // null.
    const char *fallbackSucceeded;
    const char *fallbackFailed;
};

// Makes a function that hands the operation its own member of p->op. The lambda captures nothing,
// which is what lets it convert to the plain function pointer the table stores; a capture added
// here would not compile.
#define OP(name, member)                                                               \
    [](AppYcsoapRequestContext *c, SoapParameterRecord *p) -> ZelInt32 { return name(c, &p->op.member); }

// Searched from the top by number, so the order of rows has no effect and each type may appear
// once. Types without a row are either rewritten before the lookup (14), left to the sign-in code,
// or refused.
const TypeRow kTypes[] = {
    {1, 13, MARK_F, ROAD_LICENSE,
     [](AppYcsoapRequestContext *c, SoapParameterRecord *p) -> ZelInt32 {
         // The call wants a place for a separate status, which is not used afterwards: the logs
         // and the reply read the outcome in op.header.
         ZelInt32 status = 0;
         return AppYcsoapGetClientVersion(c, &p->op.version, &status);
     },
     "Sending client version request (Client type %d)",
     "Client version request failed with plugin error %d, HTTP response code %d",
     "Request version failed using web proxy and successful without web-proxy",
     "Request version failed using web proxy and with no web proxy."},
    {10, 264, MARK_V, ROAD_USER, OP(AppYcsoapLinkEndpoint, link), "Sending SOAP link endpoint request",
     "Link endpoint Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {11, 557, MARK_V, ROAD_GUEST,
     [](AppYcsoapRequestContext *, SoapParameterRecord *p) -> ZelInt32 {
         // Only forms the link page's address; nothing goes to the portal.
         char url[1024];
         const ZelInt32 result =
             AppYcsoapBrowserBasedLinkEndpoint(p->linkPageAddress, p->op.link.endpointId, p->linkVersion,
                                               p->op.link.clientType, p->op.header.httpStatus, url, sizeof url);
         // The call above gets single fields instead of the record, so its result is put into the
         // header by hand; LogFailure reads it there.
         p->op.header.result = result;
         return result;
     },
     "Sending SOAP browser based link endpoint request",
     "browser based link endpoint Request failed with plugin error = %d and HTTP status code = %d", nullptr,
     nullptr},
    {55, 265, MARK_F, ROAD_GUEST, OP(AppYcsoapGetPortalFeaturesRequest, features),
     "Sending SOAP GetPortalFeatures request",
     "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d",
     "GetPortalFeatures request faied using WebProxy and successful without webProxy", nullptr},
    {2, 1464, 0, ROAD_SESSION_KEY,
     [](AppYcsoapRequestContext *c, SoapParameterRecord *p) -> ZelInt32 {
         ZelInt32 status = 0;
         return AppYcsoapGetFileDownload(c, &p->op.download, &status);
     },
     "Starting download of %s", "Download of %s failed", nullptr, nullptr},
    {4, 8, MARK_F, ROAD_SESSION_KEY,
     [](AppYcsoapRequestContext *c, SoapParameterRecord *p) -> ZelInt32 {
         ZelInt32 status = 0;
         return AppYcsoapGetBrowserAccessKey(c, &p->op.accessKey, &status);
     },
     "Sending Browser Access Key request",
     "Browser Access Key request failed with plugin error %d, HTTP response code %d",
     "Browser Access Key Request failed using web proxy and successful without web-proxy",
     "Browser Access Key Request failed without web proxy with plugin error = %d and HTTP status code = %d"},
    {7, 72, MARK_F, ROAD_SESSION_KEY, OP(AppYcsoapStartMyConference, startMy), "Sending start My Conference request",
     "start My Conference request failed with plugin error %d, HTTP response code %d",
     "start My Conference Request failed using web proxy and successful without web-proxy",
     "start My Conference Request failed without web proxy with plugin error = %d and HTTP status code = %d"},
    {9, 8, 0, ROAD_USER, OP(AppYcsoapLogoutRequest, plain), "Sending SOAP Logout request",
     "Logout Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {12, 152, MARK_V | MARK_F, ROAD_USER, OP(AppYcsoapSearchRequest, search), "Sending SOAP Search request",
     "Search Request failed with plugin error = %d and HTTP status code = %d",
     "Search Request failed using web proxy and successful without web-proxy",
     "Search Request failed without web proxy with plugin error = %d and HTTP status code = %d"},
    {13, 284, MARK_V, ROAD_USER, OP(AppYcsoapSearchByEntityIdRequest, search),
     "Sending SOAP Search by Entity ID request",
     "Search by Entity ID Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {15, 137, MARK_V, ROAD_USER, OP(AppYcsoapGetEntityByEntityIdRequest, search),
     "Sending SOAP Get Entity by Entity ID request",
     "Get Entity by Entity ID Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {16, 152, MARK_V | MARK_F, ROAD_USER, OP(AppYcsoapSearchMyContactsRequest, search),
     "Sending SOAP Search My Contacts request",
     "Search My Contacts Request failed with plugin error = %d and HTTP status code = %d",
     "Search my contacts failed using web proxy and successful without web-proxy",
     "Search My Contacts Request failed with no web proxy plugin error = %d and HTTP status code = %d"},
    {17, 152, MARK_V | MARK_F, ROAD_USER, OP(AppYcsoapSearchMyContactsRequest, search),
     "Sending SOAP Search My Contacts request",
     "Search My Contacts Request failed with plugin error = %d and HTTP status code = %d",
     "Search my contacts failed using web proxy and successful without web-proxy",
     "Search My Contacts Request failed with no web proxy plugin error = %d and HTTP status code = %d"},
    {20, 8, MARK_V | MARK_F, ROAD_USER, OP(AppYcsoapMyAccountRequest, entity), "Sending SOAP My Account request",
     "My account Request failed with plugin error = %d and HTTP status code = %d",
     "My account Request failed using web proxy and successful without web-proxy",
     "My account Request failed with no web proxy plugin error = %d and HTTP status code = %d"},
    {21, 137, 0, ROAD_USER, OP(AppYcsoapAddToMyContactsRequest, contact), "Sending SOAP Add to My Contacts request",
     "Add to My Contacts Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {22, 137, 0, ROAD_USER, OP(AppYcsoapRemoveFromMyContactsRequest, contact),
     "Sending SOAP Remove from My Contacts request",
     "Remove from My Contacts Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {26, 137, 0, ROAD_USER, OP(AppYcsoapDeleteRoomRequest, room), "Sending SOAP Delete Room request",
     "Delete Room Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {27, 154, 0, ROAD_USER, OP(AppYcsoapCreateRoomPinRequest, room), "Sending SOAP Create Room PIN request",
     "Create Room PIN Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {28, 137, 0, ROAD_USER, OP(AppYcsoapRemoveRoomPinRequest, room), "Sending SOAP Remove Room PIN request",
     "Remove Room PIN Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {30, 154, 0, ROAD_USER, OP(AppYcsoapLockRoomRequest, room), "Sending SOAP Lock Room request",
     "Lock Room Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {32, 154, 0, ROAD_USER, OP(AppYcsoapUnlockRoomRequest, room), "Sending SOAP Unlock Room request",
     "Unlock Room Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {35, 266, MARK_JOINED, ROAD_USER_V1_1, OP(AppYcsoapMuteAudioRequest, media), "Sending SOAP Mute Audio request",
     "Mute Audio Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {36, 266, MARK_JOINED, ROAD_USER_V1_1, OP(AppYcsoapUnmuteAudioRequest, media),
     "Sending SOAP Unmute video request",
     "Unmute Audio Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {37, 266, MARK_JOINED, ROAD_USER_V1_1, OP(AppYcsoapStartVideoRequest, media), "Sending SOAP Start Video request",
     "Start Video Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {38, 266, MARK_JOINED, ROAD_USER_V1_1, OP(AppYcsoapStopVideoRequest, media), "Sending SOAP Stop Video request",
     "Stop Video Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {40, 137, 0, ROAD_USER, OP(AppYcsoapCreateRoomUrlRequest, roomPin), "Sending SOAP Create Room Url request",
     "Create Room Url Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {41, 137, 0, ROAD_USER, OP(AppYcsoapRemoveRoomUrlRequest, roomPin), "Sending SOAP Remove Room Url request",
     "Remove Room Url Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {42, 265, 0, ROAD_USER, OP(AppYcsoapUpdatePasswordRequest, password), "Sending SOAP Update password request",
     "Update password Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {43, 137, 0, ROAD_USER_V1_1, OP(AppYcsoapCreateWebcastUrlRequest, roomPin),
     "Sending SOAP Create Webcast Url request",
     "Create Webcast Url Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {44, 137, 0, ROAD_USER_V1_1, OP(AppYcsoapRemoveWebcastUrlRequest, roomPin),
     "Sending SOAP Remove Webcast Url request",
     "Remove Webcast Url Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {46, 154, 0, ROAD_USER_V1_1, OP(AppYcsoapCreateWebcastPinRequest, roomPin),
     "Sending SOAP Create Webcast Pin request",
     "Create Webcast Pin Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {47, 137, 0, ROAD_USER_V1_1, OP(AppYcsoapRemoveWebcastPinRequest, roomPin),
     "Sending SOAP Remove Webcast Pin request",
     "Remove Webcast Pin Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {48, 154, 0, ROAD_USER_V1_1, OP(AppYcsoapCreateModeratorPinRequest, roomPin),
     "Sending SOAP Create Moderator Pin request",
     "Create Moderator Pin Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {49, 137, 0, ROAD_USER_V1_1, OP(AppYcsoapRemoveModeratorPinRequest, roomPin),
     "Sending SOAP Remove Moderator Pin request",
     "Remove Moderator Pin Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {52, 8, MARK_JOINED, ROAD_USER_V1_1, OP(AppYcsoapGetConferenceIdRequest, conferenceId),
     "Sending SOAP Get ConferenceID request",
     "Get Conference ID Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {53, 141, MARK_F, ROAD_SESSION_KEY, OP(AppYcsoapGenerateAuthTokenRequest, token),
     "Sending SOAP Generate Authentication Token request",
     "Generate Authentication Token Request failed with plugin error = %d and HTTP status code = %d",
     "GenerateAuthToken Request failed using web proxy and successful without web-proxy",
     "GenerateAuthToken Request failed with no web proxy plugin error = %d and HTTP status code = %d"},
    {54, 8, MARK_F, ROAD_GUEST_OR_USER, OP(AppYcsoapGetPortalFeaturesRequest, features),
     "Sending SOAP GetPortalFeatures request",
     "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d",
     "GetPortalFeatures request faied using WebProxy and successful without webProxy", nullptr},
    {70, 8, 0, ROAD_USER_V1_1, OP(AppYcsoapGetPortalPrefixRequest, prefix), "Sending SOAP GetPortalPrefix request",
     "GetPortalPrefix Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {72, 272, 0, ROAD_GUEST_OR_USER, OP(AppYcsoapSetEndpointDetails, endpointDetails),
     "Sending SOAP Set Endpoint details request",
     "Set endpoint details Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {73, 8, MARK_V, ROAD_USER, OP(AppYcsoapLogoutAllOtherSessionsRequest, plain),
     "Sending SOAP LogoutAllOtherSessions request",
     "LogoutAllOtherSessions Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {5, 282, MARK_V, ROAD_USER, OP(AppYcsoapJoinConference, join), "Sending SOAP Join Conference request",
     "Join Conference Request failed with plugin error = %d and HTTP response code = %d", nullptr, nullptr},
    {6, 217, MARK_V, ROAD_USER, OP(AppYcsoapJoinConference, join),
     "Sending SOAP Join Conference request with entity ID corresponding to display name",
     "Join Conference Request failed with plugin error = %d and HTTP status code =%d", nullptr, nullptr},
    {19, 136, 0, ROAD_USER, OP(AppYcsoapDirectCallRequest, directCall),
     "Sending SOAP direct call request with entity ID corresponding to display name",
     "Join Conference Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {18, 270, 0, ROAD_USER, OP(AppYcsoapDirectCallRequest, directCall), "Sending SOAP Direct Call request",
     "Direct Call Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {23, 399, MARK_V, ROAD_USER, OP(AppYcsoapInviteToConferenceRequest, invite),
     "Sending SOAP invite to conference request",
     "Invite to conference Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {24, 284, 0, ROAD_USER_V1_1, OP(AppYcsoapGetParticipantsRequest, participants),
     "Sending SOAP Get Participants request",
     "Get Participants Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {25, 200, 0, ROAD_USER, OP(AppYcsoapCreateRoomRequest, room), "Sending SOAP Create Room request",
     "Create Room Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {29, 154, MARK_C, ROAD_USER_V1_1, OP(AppYcsoapLockRoomRequest, room), "Sending SOAP request to lock room",
     "Lock Room Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {31, 154, MARK_C, ROAD_USER_V1_1, OP(AppYcsoapUnlockRoomRequest, room), "Sending SOAP request to unlock room",
     "Unlock Room Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {33, 266, MARK_JOINED, ROAD_USER_V1_1, OP(AppYcsoapDropParticipantRequest, media),
     "Sending SOAP drop participant from conference request",
     "Drop participant from conference Request failed with plugin error = %d and HTTP status code = %d", nullptr,
     nullptr},
    {45, 137, 0, ROAD_USER_V1_1, OP(AppYcsoapGetWebcastUrlRequest, webcastUrl), "Sending SOAP Get Webcast Url request",
     "Get Webcast Url Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {50, 9, 0, ROAD_USER_V1_1, OP(AppYcsoapCreateScheduledRoomRequest, scheduledRoom),
     "Sending SOAP Create Scheduled Room request",
     "Create Scheduled Room Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {51, 137, 0, ROAD_USER_V1_1, OP(AppYcsoapGetInviteContentRequest, inviteContent),
     "Sending SOAP Get Invite Content request",
     "Get Invite Content Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {56, 609, MARK_V, ROAD_USER, OP(AppYcsoapJoinIpcConference, joinIpc), "Sending SOAP Join IPC Conference request",
     "Join IPC Conference Request failed with plugin error = %d and HTTP response code = %d", nullptr, nullptr},
    {59, 136, MARK_V, ROAD_USER, OP(AppYcsoapGetEntityByRoomKey, entity), "Sending SOAP Get Entity by room key request",
     "Get Entity by RoomKey Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {61, 8, 0, ROAD_USER_V1_1, OP(AppYcsoapLoginWelcomeBannerRequest, banner),
     "Sending SOAP login welcome banner request",
     "login welcome banner Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {62, 137, 0, ROAD_USER_V1_1, OP(AppYcsoapGetModeratorURLRequest, moderatorUrl), "Sending SOAP get moderator url",
     "Get moderator url Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {63, 137, 0, ROAD_USER_V1_1, OP(AppYcsoapGetRoomAccessOptionsRequest, accessOptions),
     "Sending SOAP get room access options",
     "Get room access options Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {64, 219, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapStartRecordingRequest, recording),
     "Sending SOAP start recording", "Start recording request failed with plugin error = %d and HTTP status code = %d",
     nullptr, nullptr},
    {65, 161, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapPauseRecordingRequest, recording),
     "Sending SOAP control (%d) recording",
     "Start recording request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {66, 161, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapResumeRecordingRequest, recording),
     "Sending SOAP control (%d) recording",
     "Start recording request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {67, 161, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapStopRecordingRequest, recording),
     "Sending SOAP control (%d) recording",
     "Start recording request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {68, 137, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapGetParticipantsRequest, participants),
     "Sending SOAP Get recording Id which is currently get participants",
     "Get Participants Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {69, 8, 0, ROAD_USER_V1_1, OP(AppYcsoapGetRecordingProfilesRequest, profiles),
     "Sending SOAP Get recording profiles",
     "Get RecordingProfiles Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {71, 9, MARK_JOINED, ROAD_GUEST_OR_USER,
     [](AppYcsoapRequestContext *c, SoapParameterRecord *p) -> ZelInt32 {
         // Exactly 1 raises the hand. Any other value of the request's byte at offset 8 lowers it,
         // 0 and 2 alike.
         return p->requestedState == 1 ? AppYcsoapLectureRaiseHand(c, &p->op.hand)
                                       : AppYcsoapLectureUnraiseHand(c, &p->op.hand);
     },
     "Sending SOAP LectureClearRaiseHand request",
     "LectureClearRaiseHand Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {74, 284, 0, ROAD_USER_V1_1, OP(AppYcsoapGetParticipantsRequest, participants),
     "Sending SOAP Get Participants Ex request",
     "Get Participants Ex Request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {75, 8, 0, ROAD_USER_V1_1, OP(AppYcsoapGetChangePasswordHtmlUrlWithTokenRequest, pageUrl),
     "Sending SOAP Get Webcast Url request",
     "Get ChangePasswordHtmlUrlWithToken Request failed with plugin error = %d and HTTP status code = %d", nullptr,
     nullptr},
    {76, 154, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapDropAllRequest, control),
     "Sending SOAP request to drop all participants",
     "Drop all participants request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {77, 155, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapControlAudioServerAllRequest, control),
     "Sending SOAP request to control(%d) audio server all participants",
     "Control audio server all request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {78, 154, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapMuteAudioClientAllRequest, control),
     "Sending SOAP request to silence audio all",
     "Request to silence audio all request failed with plugin error = %d and HTTP status code = %d", nullptr,
     nullptr},
    {79, 155, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapControlPrivacyServerAllRequest, control),
     "Sending SOAP request to control(%d) privacy server all participants",
     "Control privacy server all request failed with plugin error = %d and HTTP status code = %d", nullptr, nullptr},
    {80, 154, MARK_JOINED | MARK_C, ROAD_USER_V1_1, OP(AppYcsoapPrivacyOnClientAllRequest, control),
     "Sending SOAP request to silence audio all",
     "Request to client privacy on for all request failed with plugin error = %d and HTTP status code = %d", nullptr,
     nullptr},
    {82, 284, MARK_C, ROAD_USER_V1_1, OP(AppYcsoapSilenceSpeakerServerRequest, silence), nullptr, nullptr, nullptr,
     nullptr},
    {83, 284, MARK_C, ROAD_USER_V1_1, OP(AppYcsoapSilenceSpeakerServerAllRequest, silence), nullptr, nullptr, nullptr,
     nullptr},
    {84, 284, MARK_C, ROAD_USER_V1_1, OP(AppYcsoapSilenceSpeakerServerRequest, silence), nullptr, nullptr, nullptr,
     nullptr},
    {85, 284, MARK_C, ROAD_USER_V1_1, OP(AppYcsoapSilenceSpeakerServerAllRequest, silence), nullptr, nullptr, nullptr,
     nullptr},
};
#undef OP

// Null is a normal answer, not an error: the sign-in types have no row, so callers must also ask
// SoapSignInHandlesType before they treat a type as unknown.
const TypeRow *FindType(ZelUint32 type)
{
    for (const TypeRow &row : kTypes)
        if (row.type == type)
            return &row;
    return nullptr;
}

// Types accepted only while joined to a conference.
bool NeedsJoined(ZelUint32 type)
{
    // Creation checks this list and not the MARK_JOINED bit of the row. The two name the same
    // types, and a new type that needs a conference has to be entered in both to keep it so.
    static const ZelUint32 kJoined[] = {33, 35, 36, 37, 38, 52, 64, 65, 66, 67, 68, 71, 76, 77, 78, 79, 80};
    for (ZelUint32 t : kJoined)
        if (t == type)
            return true;
    return false;
}

bool GuestSignedIn(AppLogic *logic) { return AppLogicGetManager(logic)->guestMode.load() != 0; }

const char *SoapInterfaceUserServiceName(AppLogic *logic, ZelUint32 type)
{
    // A sign-in of kind CAC moves types 8, 10 and 53 to the CAC service; other types get the user
    // service under either kind. Without CAC, type 53 goes to the desktop service and 8 and 10 to
    // the user service.
    const bool cac = logic->loginType.load() == APP_YCSOAP_SIGN_IN_CAC;
    if (type == 8 || type == 10)
        return cac ? kCacService : kUserService;
    if (type == 53)
        return cac ? kCacService : kDesktopService;
    return kUserService;
}

// Reads the type's fields into the parameter record.
void FillParameters(ZelUint32 type, const unsigned char *r, SoapParameterRecord *p)
{
    // Offsets count from the start of the record: the type at 0, the request number at 4, the
    // type's own fields from 8. The caller passes the full-size copy padded with zeros, so reading
    // a field beyond what was supplied yields zero or an empty text. A field of 129 bytes holds at
    // most 128 characters.
    switch (type)
    {
    case 7:
        ReadText(r, 8, 64, p->op.startMy.referenceNumber, sizeof p->op.startMy.referenceNumber);
        break;
    case 12:
    case 16:
    case 17:
    {
        AppYcsoapSearchRecord &s = p->op.search;
        p->startIndex = ReadWord(r, 8);
        s.start = (ZelInt32)p->startIndex;
        ZelUint32 limit = ReadWord(r, 12);
        // The comparison is made while the value is still unsigned, so 100 and 0xFFFFFFFF both
        // become 32. Converting first would turn the latter into -1 and let it past the limit.
        // Zero stays zero.
        s.limit = (ZelInt32)(limit > 32 ? 32 : limit);
        s.sortBy = ReadWord(r, 16) != 0 ? 1 : 0;
        s.direction = 0;
        ReadText(r, 24, 128, s.query, sizeof s.query);
        break;
    }
    case 13:
    {
        AppYcsoapSearchRecord &s = p->op.search;
        ReadText(r, 8, 129, s.entityId, sizeof s.entityId);
        // Only the value 1 turns this on; a 2 counts as off, unlike the flags nearby that accept
        // any value but zero. The two bytes after it are not read, and the next word starts at
        // 140.
        s.fullFilter = r[137] == 1 ? 1 : 0;
        p->startIndex = ReadWord(r, 140);
        s.start = (ZelInt32)p->startIndex;
        ZelUint32 limit = ReadWord(r, 144);
        s.limit = (ZelInt32)(limit > 32 ? 32 : limit);
        s.sortBy = ReadWord(r, 148) != 0 ? 1 : 0;
        s.direction = 0;
        ReadText(r, 156, 128, s.query, sizeof s.query);
        break;
    }
    case 15:
        ReadText(r, 8, 129, p->op.search.entityId, sizeof p->op.search.entityId);
        // The empty identifier is only noted in the log. The request is still made and the
        // portal's answer is what the caller gets.
        if (p->op.search.entityId[0] == '\0')
            SOAP_LOG(ZEL_LOG_LEVEL_INFO, "SearchByMyEntityId is not valid when entityID is null");
        break;
    case 21:
    case 22:
        ReadText(r, 8, 129, p->op.contact.entityId, sizeof p->op.contact.entityId);
        break;
    case 26:
    case 27:
    case 28:
        ReadText(r, 8, 129, p->op.room.roomId, sizeof p->op.room.roomId);
        if (type == 27)
            ReadText(r, 137, 17, p->op.room.pin, sizeof p->op.room.pin);
        break;
    case 30:
    case 32:
        ReadText(r, 8, 129, p->op.room.roomId, sizeof p->op.room.roomId);
        ReadText(r, 137, 17, p->op.room.moderatorPin, sizeof p->op.room.moderatorPin);
        break;
    case 35:
    case 36:
    case 37:
    case 38:
        ReadText(r, 8, 129, p->op.media.conferenceId, sizeof p->op.media.conferenceId);
        ReadText(r, 137, 129, p->op.media.participantId, sizeof p->op.media.participantId);
        break;
    case 40:
    case 41:
    case 43:
    case 44:
    case 46:
    case 47:
    case 48:
    case 49:
        ReadText(r, 8, 129, p->op.roomPin.roomId, sizeof p->op.roomPin.roomId);
        if (type == 46 || type == 48)
            ReadText(r, 137, 17, p->op.roomPin.pin, sizeof p->op.roomPin.pin);
        break;
    case 42:
        ReadText(r, 8, 257, p->op.password.password, sizeof p->op.password.password);
        break;
    case 53:
        p->op.token.validityTime = (ZelInt32)ReadWord(r, 8);
        ReadText(r, 12, 129, p->op.token.endpointId, sizeof p->op.token.endpointId);
        break;
    case 72:
        // Type 72 carries its request number at offset 12. This replaces the one that
        // SoapInterfaceReadRequest took from offset 4, so it has to run after that assignment.
        p->requestId = ReadWord(r, 12);
        ReadText(r, 16, 256, p->op.endpointDetails.endpointId, sizeof p->op.endpointDetails.endpointId);
        break;
    case 2:
        ReadText(r, 8, 936, p->op.download.url, sizeof p->op.download.url);
        p->downloadMode = ReadWord(r, 944);
        p->downloadFile = (ZelInt32)ReadWord(r, 948);
        // Copied as raw bytes because the path is UTF-16: ReadText would stop at the zero half of
        // the first plain letter, as in 61 00 for "a". PathFromUtf16 converts it later, and only
        // when the download creates its own file.
        memcpy(p->downloadPath, r + 952, sizeof p->downloadPath);
        // A cancel request starts out as state 4 and the others as 1. During the transfer progress
        // events say 2, and Download ends with 3 for done, 4 for cancelled or 5 for failed.
        p->downloadState = p->downloadMode == 4 ? 4 : 1;
        break;
    case 1:
        p->op.version.clientType = SoapInterfaceMapClientType(ReadWord(r, 8));
        p->requestedState = r[12] != 0 ? 1 : 0;
        break;
    case 10:
        ReadText(r, 8, 256, p->op.link.endpointId, sizeof p->op.link.endpointId);
        break;
    case 11:
        ReadText(r, 8, 256, p->op.link.endpointId, sizeof p->op.link.endpointId);
        ReadText(r, 268, 32, p->linkVersion, sizeof p->linkVersion);
        ReadText(r, 300, 257, p->linkPageAddress, sizeof p->linkPageAddress);
        break;
    case 6:
        // The name is kept outside op.join, whose conference identifier stays empty until the
        // search by display name finds the entity. PIN and reference number are already in place
        // by then.
        ReadText(r, 8, 128, p->displayName, sizeof p->displayName);
        ReadText(r, 136, 17, p->op.join.pin, sizeof p->op.join.pin);
        ReadText(r, 153, 64, p->op.join.referenceNumber, sizeof p->op.join.referenceNumber);
        break;
    case 19:
        ReadText(r, 8, 128, p->displayName, sizeof p->displayName);
        break;
    case 5:
        ReadText(r, 8, 129, p->op.join.conferenceId, sizeof p->op.join.conferenceId);
        ReadText(r, 137, 64, p->op.join.extension, sizeof p->op.join.extension);
        ReadText(r, 201, 17, p->op.join.pin, sizeof p->op.join.pin);
        ReadText(r, 218, 64, p->op.join.referenceNumber, sizeof p->op.join.referenceNumber);
        break;
    case 56:
        ReadText(r, 8, 260, p->op.joinIpc.localPart, sizeof p->op.joinIpc.localPart);
        ReadText(r, 268, 260, p->op.joinIpc.domain, sizeof p->op.joinIpc.domain);
        ReadText(r, 528, 17, p->op.joinIpc.pin, sizeof p->op.joinIpc.pin);
        ReadText(r, 545, 64, p->op.joinIpc.referenceNumber, sizeof p->op.joinIpc.referenceNumber);
        break;
    case 18:
    {
        // Form 1 names the entity; form 3 the entity when given, else the
        // invitation address; any other form sends neither.
        AppYcsoapDirectCallRecord &call = p->op.directCall;
        const ZelUint32 form = ReadWord(r, 8);
        // Forms 1 and 3 keep their number and every other value becomes 2, so a form of 0 or 7
        // gives kind 2 with neither text filled in.
        call.targetKind = form == 1 || form == 3 ? form : 2;
        if (form == 1 || form == 3)
            ReadText(r, 12, 129, call.entityId, sizeof call.entityId);
        if (form == 3 && call.entityId[0] == '\0')
            ReadText(r, 141, 129, call.invite, sizeof call.invite);
        break;
    }
    case 23:
    {
        AppYcsoapInviteRecord &invite = p->op.invite;
        const ZelUint32 form = ReadWord(r, 8);
        // The kind follows the same mapping as in a direct call, but form 3 here always takes the
        // invitation address at 270 and does not look at the entity field first.
        invite.inviteeKind = form == 1 || form == 3 ? form : 2;
        ReadText(r, 12, 129, invite.conferenceId, sizeof invite.conferenceId);
        if (form == 1)
            ReadText(r, 141, 129, invite.entityId, sizeof invite.entityId);
        else if (form == 3)
            ReadText(r, 270, 129, invite.invite, sizeof invite.invite);
        break;
    }
    case 24:
    case 74:
    {
        AppYcsoapParticipantsRecord &list = p->op.participants;
        ReadText(r, 8, 129, list.conferenceId, sizeof list.conferenceId);
        p->startIndex = ReadWord(r, 140);
        list.start = (ZelInt32)p->startIndex;
        const ZelUint32 limit = ReadWord(r, 144);
        list.limit = (ZelInt32)(limit > 32 ? 32 : limit);
        list.direction = 0;
        break;
    }
    case 68:
        ReadText(r, 8, 129, p->op.participants.conferenceId, sizeof p->op.participants.conferenceId);
        // A single entry is enough here. PrepareConference makes the same call with the same limit
        // when it needs the recorder's number, which comes back beside the list.
        p->op.participants.limit = 1;
        break;
    case 25:
        ReadText(r, 8, 128, p->op.room.name, sizeof p->op.room.name);
        ReadText(r, 136, 64, p->op.room.extension, sizeof p->op.room.extension);
        break;
    case 29:
    case 31:
        // The room identifier in the record is ignored for these two types: PrepareConference
        // fills op.room.roomId with the identifier of the current conference instead.
        ReadText(r, 137, 17, p->op.room.moderatorPin, sizeof p->op.room.moderatorPin);
        break;
    case 33:
        ReadText(r, 8, 129, p->op.media.conferenceId, sizeof p->op.media.conferenceId);
        ReadText(r, 137, 129, p->op.media.participantId, sizeof p->op.media.participantId);
        break;
    case 45:
        ReadText(r, 8, 129, p->op.webcastUrl.roomId, sizeof p->op.webcastUrl.roomId);
        break;
    case 50:
        p->op.scheduledRoom.setPin = r[8] != 0 ? 1 : 0;
        break;
    case 51:
    {
        // The user's own room goes without its identifier.
        ReadText(r, 8, 129, p->op.inviteContent.roomId, sizeof p->op.inviteContent.roomId);
        char self[129];
        AppLogicGetSelfEntityId(nullptr, self, sizeof self);
        if (self[0] != '\0' && strcmp(self, p->op.inviteContent.roomId) == 0)
            p->op.inviteContent.roomId[0] = '\0';
        break;
    }
    case 59:
        ReadText(r, 8, 128, p->op.entity.roomKey, sizeof p->op.entity.roomKey);
        if (p->op.entity.roomKey[0] == '\0')
            SOAP_LOG(ZEL_LOG_LEVEL_INFO, "GetEntityByRoomKey is not valid when roomKey is null");
        break;
    case 62:
        ReadText(r, 8, 129, p->op.moderatorUrl.roomId, sizeof p->op.moderatorUrl.roomId);
        break;
    case 63:
        ReadText(r, 8, 129, p->op.accessOptions.roomId, sizeof p->op.accessOptions.roomId);
        break;
    case 64:
        ReadText(r, 8, 129, p->op.recording.conferenceId, sizeof p->op.recording.conferenceId);
        ReadText(r, 137, 64, p->op.recording.recorderPrefix, sizeof p->op.recording.recorderPrefix);
        p->op.recording.webcast = r[201] != 0 ? 1 : 0;
        ReadText(r, 202, 17, p->op.recording.moderatorPin, sizeof p->op.recording.moderatorPin);
        break;
    case 65:
    case 66:
    case 67:
        ReadText(r, 8, 129, p->op.recording.conferenceId, sizeof p->op.recording.conferenceId);
        // Zero means the caller does not know the recorder. PrepareConference then looks it up
        // before the request is sent.
        p->op.recording.recorderId = (ZelInt32)ReadWord(r, 140);
        ReadText(r, 144, 17, p->op.recording.moderatorPin, sizeof p->op.recording.moderatorPin);
        break;
    case 71:
        p->requestedState = r[8];
        break;
    case 76:
    case 78:
    case 80:
        ReadText(r, 8, 17, p->op.control.moderatorPin, sizeof p->op.control.moderatorPin);
        ReadText(r, 25, 129, p->op.control.conferenceId, sizeof p->op.control.conferenceId);
        break;
    case 77:
    case 79:
        // The raw byte is kept for the log line, while muteState below is reduced to 0 or 1 for
        // the portal: a byte of 5 is logged as 5 and sent as 1.
        p->requestedState = r[8];
        p->op.control.muteState = r[8] != 0 ? 1 : 0;
        ReadText(r, 9, 17, p->op.control.moderatorPin, sizeof p->op.control.moderatorPin);
        ReadText(r, 26, 129, p->op.control.conferenceId, sizeof p->op.control.conferenceId);
        break;
    case 82:
    case 83:
    case 84:
    case 85:
    {
        AppYcsoapSilenceRecord &silence = p->op.silence;
        ReadText(r, 8, 129, silence.conferenceId, sizeof silence.conferenceId);
        if (type == 82 || type == 84)
        {
            char digits[130];
            ReadText(r, 137, 129, digits, sizeof digits);
            // Conversion stops at the first character that is not a digit, so "42x" gives 42 and
            // an empty text gives 0. Types 83 and 85 address all participants and leave the number
            // at 0.
            silence.participantId = (ZelInt32)strtoul(digits, nullptr, 10);
        }
        silence.silenceState = r[266];
        ReadText(r, 267, 17, silence.moderatorPin, sizeof silence.moderatorPin);
        break;
    }
    default:
        break;
    }
}

// The record as a whole, zero past the size the caller gave (all zero for
// no record).
void CopyRecord(const void *request, ZelUint32 size, unsigned char *bytes)
{
    // Clearing the whole buffer first is what allows FillParameters to read at fixed offsets
    // without checking each one against the caller's size. Bytes beyond the buffer's length are
    // dropped.
    memset(bytes, 0, SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE);
    if (request != nullptr)
        memcpy(bytes, request, size < SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE ? size : SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE);
}

// A search by the user's own entity identifier (type 14) runs as a search by
// entity identifier (type 13) naming the own entity: the record is rewritten
// into that form. False for a record too short for type 14's fields.
const ZelUint32 kMyEntitySearchSize = 156;

// The own-room request and its reference number.
const ZelUint32 kStartMyMeetingType = 7;
const size_t kReferenceNumberSize = 64;

// The common request number at offset 4 stays where it is. The filter byte moves from 8 to 137,
// start from 12 to 140, limit from 16 to 144, sort from 20 to 148 and the query from 28 to 156;
// the freed place at offset 8 takes the user's own entity identifier.
bool MyEntitySearchAsType13(unsigned char *bytes, ZelUint32 *size)
{
    if (*size < kMyEntitySearchSize)
        return false;
    unsigned char from[kMyEntitySearchSize];
    // The old fields must be saved before the buffer is cleared, because the new layout is written
    // over the same bytes.
    memcpy(from, bytes, sizeof from);
    memset(bytes + 8, 0, SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE - 8);
    const ZelUint32 type = 13;
    memcpy(bytes, &type, 4);
    char self[129];
    AppLogicGetSelfEntityId(nullptr, self, sizeof self);
    if (self[0] == '\0')
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "SearchByMyEntityId is not valid when entityID is null");
    // Copied without its terminator: the area was cleared just before, and 128 characters at most
    // leave a zero at offset 136, ahead of the filter byte.
    memcpy(bytes + 8, self, strlen(self));
    bytes[137] = from[8];
    memcpy(bytes + 140, from + 12, 4);
    memcpy(bytes + 144, from + 16, 4);
    memcpy(bytes + 148, from + 20, 4);
    memcpy(bytes + 156, from + 28, 128);
    *size = 284;
    return true;
}

// Thread list ------------------------------------------------------------------------

void ListAdd(SoapRequestRecord *record)
{
    // The lock also covers SoapInterfaceActiveThreadCount, so a stop that counts after this call
    // sees the request.
    std::lock_guard<std::mutex> hold(g_listLock);
    g_threads.push_back(record);
}

void ListRemove(SoapRequestRecord *record)
{
    // A record that is not in the list is passed over without effect. Only the pointer is
    // compared, so nothing is read from the record itself.
    std::lock_guard<std::mutex> hold(g_listLock);
    for (size_t i = 0; i < g_threads.size(); i++)
        if (g_threads[i] == record)
        {
            g_threads.erase(g_threads.begin() + (ptrdiff_t)i);
            break;
        }
}

void FreeRecord(SoapRequestRecord *record)
{
    // The allocator is taken out of the record first, since it is still needed for the call that
    // frees the record. The password and logout token are wiped before their memory goes back.
    ZelAllocator *allocator = record->allocator;
    if (record->parameters != nullptr)
        ZelAllocatorDeallocate(allocator, record->parameters, record->parametersSize);
    Wipe(record->password, sizeof record->password);
    Wipe(record->token, sizeof record->token);
    ZelAllocatorDeallocate(allocator, record, sizeof(SoapRequestRecord));
}

// Releases a request thread that is out of the list: waits for the thread
// to finish, closes it and frees its record.
void SarvoClientSoapReleaseThread(SoapRequestRecord *record)
{
    // This waits for the thread, so it must not be called by the request thread itself, nor with
    // g_listLock held: the thread takes that lock on its way out and both would wait forever.
    ZelThreadDestruct(&record->thread);
    FreeRecord(record);
}

// The thread-end event's handler, on the logic event thread.
void SoapRequestThreadEnd(AppLogic *logic, const void *data, ZelUint32 size)
{
    (void)logic;
    SoapRequestRecord *record = nullptr;
    if (data == nullptr || size != sizeof(record))
        return;
    // The event carries a pointer, and the record behind it may already have been freed by a reap.
    // It is therefore only compared with the entries of g_ended until it is found there.
    memcpy(&record, data, sizeof(record));
    {
        std::lock_guard<std::mutex> hold(g_listLock);
        bool found = false;
        for (size_t i = 0; i < g_ended.size() && !found; i++)
            if (g_ended[i] == record)
            {
                // Whoever takes a record out of g_ended under the lock owns it. The handler and
                // SoapInterfaceReapThreads can both go after the same record, and this removal
                // makes sure that only one of them frees it.
                g_ended.erase(g_ended.begin() + (ptrdiff_t)i);
                found = true;
            }
        if (!found)
            return;
    }
    // Outside the locked block on purpose of order: the ending thread may still have to pass
    // ListRemove, which needs the same lock, before the join can return.
    SarvoClientSoapReleaseThread(record);
}

// Delivery ----------------------------------------------------------------------------

void Deliver(SoapRequestRecord *record, ZelUint32 id, void *data, ZelUint32 size)
{
    // Without a callback the reply is offered to the host once and the result is not looked at.
    // With one, the thread stays here until the callback accepts, so a callback that keeps
    // returning false holds up the shutdown wait as well.
    if (record->callback == nullptr)
    {
        AppLogicSendOutEvent(record->logic, id, data, size);
        return;
    }
    while (!record->callback(record->logic, id, data, size))
    {
        // Checked only after a refusal, so even during a stop a reply is offered at least once
        // before it is given up.
        if (g_stopping.load())
            return;
        ZelThreadSleep(kDeliveryRetry);
    }
}

// The sign-in types deliver through this.
void SignInDeliver(void *owner, ZelUint32 id, void *data, ZelUint32 size)
{
    Deliver(static_cast<SoapRequestRecord *>(owner), id, data, size);
}

void DeliverResponse(SoapRequestRecord *record)
{
    SarvoClientPrivateSoapResponse *response = static_cast<SarvoClientPrivateSoapResponse *>(
        ZelAllocatorAllocate(record->allocator, sizeof(SarvoClientPrivateSoapResponse)));
    if (response == nullptr)
    {
        // The caller gets no reply in this case; the log line is the only trace.
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "Could not allocate the response of SOAP request %d", (int)record->type);
        return;
    }
    const ZelUint32 size = SarvoClientPrivateMakeSoapResponse(response, record->parameters);
    // A size of zero means no response was made for this record, and then nothing is delivered.
    if (size != 0)
        Deliver(record, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, response, size);
    ZelAllocatorDeallocate(record->allocator, response, sizeof(SarvoClientPrivateSoapResponse));
}

// The steps -----------------------------------------------------------------------------

struct Run
{
    SoapRequestRecord *record;
    const TypeRow *row;
    AppYcsoapRequestContext *context;
    // Set when the request goes to a guest service. It decides which proxy choice applies and, for
    // table types, that no user credentials are sent.
    bool guest;
    // A guest's proxy decision lives and dies with the request, so it does not change the route of
    // the signed-in user's later requests.
    ZelUint32 guestProxyChoice;
    // Keeps a 401 from the name search from signing the user out when the request itself was not
    // sent.
    bool skipSignOut;  // a display name that matched no one
};

void ResetOutcome(SoapParameterRecord *p)
{
    // The preset describes a failure without an answer: no plug-in error, HTTP 200, fault code
    // "failure". An operation overwrites what it learns, so a request that ends before reaching
    // the portal still replies as failed. It must run before every attempt, or the second would
    // show leftovers of the first.
    p->op.header.result = 0;
    p->op.header.httpStatus = 200;
    p->op.header.faultCode = (ZelInt32)SARVO_CLIENT_PORTAL_FAILURE;
    p->op.header.faultKind = 0;
}

void LogFailure(const char *text, const SoapParameterRecord *p, ZelLogLevel level = ZEL_LOG_LEVEL_ERROR)
{
    if (text != nullptr)
        SOAP_LOG(level, text, (int)p->op.header.result, (int)p->op.header.httpStatus);
}

bool ProxyInUse(const Run &run)
{
    // Only 1 counts as in use. The shared value can change while a request runs, so Send also
    // checks that this request's own context has a proxy address.
    if (run.guest)
        return run.guestProxyChoice == 1;
    std::lock_guard<std::mutex> hold(g_lock);
    return g_webProxyChoice == 1;
}

// Sends the operation once; with the fallback mark, once more without the
// proxy when the first attempt went through it and failed.
bool Send(Run &run)
{
    SoapParameterRecord *p = run.record->parameters;
    ResetOutcome(p);
    bool ok = run.row->operation(run.context, p) == 0;
    if (ok)
        return true;
    // For type 53 the first failure is logged as a warning, because GenerateAuthToken may still
    // send it again.
    LogFailure(run.row->failure, p, run.record->type == 53 ? ZEL_LOG_LEVEL_WARNING : ZEL_LOG_LEVEL_ERROR);
    // All three conditions are needed for a second attempt: the type allows it, the current choice
    // is the proxy, and this context really went through one. Otherwise the outcome of the first
    // attempt stands.
    if (!(run.row->marks & MARK_F) || !ProxyInUse(run) || run.context->webProxyAddress[0] == '\0')
        return false;
    // Four nulls take the proxy out of the context. The context keeps this state, so later sends
    // with it, such as the "not bound" retries, go direct too.
    AppYcsoapClientSetProxy(run.context, nullptr, nullptr, nullptr, nullptr);
    ResetOutcome(p);
    ok = run.row->operation(run.context, p) == 0;
    if (ok)
    {
        // Remembering the direct way spares later user requests the failing proxy. A guest has no
        // part in the shared choice, and type 54 leaves it unchanged even for a user.
        if (!run.guest && run.record->type != 54)
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_webProxyChoice = 2;
        }
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "%s", run.row->fallbackSucceeded);
    }
    else
        LogFailure(run.row->fallbackFailed, p);
    return ok;
}

void ApplyServiceVersion(AppYcsoapRequestContext *context)
{
    // Portals whose version text contains "2.0." or "2.1." keep the plain path and schema. An
    // unknown (null) version is treated as a newer one, so "SarvoPortalUserService" becomes
    // "v1_1/SarvoPortalUserService".
    const char *version = AppConfigurationGetPortalVersion(&appConfig);
    if (version != nullptr && (strstr(version, "2.1.") != nullptr || strstr(version, "2.0.") != nullptr))
        return;
    char service[APP_YCSOAP_ADDRESS_SIZE];
    ZelStrLCpy(service, "v1_1/", sizeof service);
    ZelStrLCat(service, context->servicePath, sizeof service);
    AppYcsoapClientSetServicePath(context, service);
    AppYcsoapClientSetSchemaVersion(context, "v1_1");
}

bool ManagerActive(AppLogic *logic) { return AppLogicGetManager(logic)->status.load() == APP_MANAGER_ACTIVE; }

void GenerateAuthToken(Run &run)
{
    SoapParameterRecord *p = run.record->parameters;
    AppLogic *logic = run.record->logic;
    // Read again before each retry below, since the kind of sign-in may change during the waits.
    p->op.token.signInKind = logic->loginType.load();
    bool ok = Send(run);
    for (ZelUint32 retry = 0; !ok && retry < kNotBoundTries; retry++)
    {
        // Only the "not bound" fault is worth waiting for, and only while the manager is active.
        // Another fault, or a manager that has left that state, ends the loop with the outcome
        // reached so far.
        if (p->op.header.faultCode != (ZelInt32)SARVO_CLIENT_PORTAL_NOT_BOUND || !ManagerActive(logic))
            break;
        ZelThreadSleep(kNotBoundRetry);
        const std::string key = Shared(g_sessionKey);
        // A key renewed during the wait would make every further attempt fail with the old one.
        // Only the password changes; address, service and user are passed back as the context
        // holds them.
        if (key != run.context->password)
        {
            // The keys themselves never reach the log.
            SOAP_LOG(ZEL_LOG_LEVEL_WARNING, "GenerateAuthToken Request SAK changed while waiting due to user not bond");
            AppYcsoapClientSetServer(run.context, run.context->portalAddress, run.context->servicePath,
                                             run.context->userName, key.c_str());
        }
        p->op.token.signInKind = logic->loginType.load();
        ok = Send(run);
    }
    if (ok)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Response received for GenerateAuthToken Request");
        // An answer without a token leaves both the configured token and the remembered password
        // alone. With one, the password can go, because ChooseRoad uses it only while there is no
        // token.
        if (p->op.token.authToken[0] != '\0')
        {
            AppConfigurationSetAuthToken(&appConfig, p->op.token.authToken);
            SoapInterfaceClearRememberedPassword();
        }
        return;
    }
    // The 401 is only logged here; signing the user out is decided at the end of the request
    // thread.
    if (p->op.header.httpStatus == 401)
        SOAP_LOG(ZEL_LOG_LEVEL_WARNING, "GenerateAuthToken Request failed with error = %d user = %s, EID = %s", 401,
                 run.context->userName, p->op.token.endpointId);
    bool remembered;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        remembered = g_rememberedPassword[0] != '\0';
    }
    // The failure is reported as it is, also with a remembered password.
    if (remembered)
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "GenerateAuthToken Request failed, but has password");
}

void SetEndpointDetails(Run &run)
{
    SoapParameterRecord *p = run.record->parameters;
    AppLogic *logic = run.record->logic;
    // Set without looking at the portal version, and for the guest service too, whose path gets no
    // "v1_1/" in front.
    AppYcsoapClientSetSchemaVersion(run.context, "v1_1");
    bool ok = Send(run);
    ZelUint32 retries = 0;
    // The same waiting as for the authentication token, except that a 401 ends it at once even if
    // the fault says "not bound".
    while (!ok && retries < kNotBoundTries && p->op.header.faultCode == (ZelInt32)SARVO_CLIENT_PORTAL_NOT_BOUND &&
           p->op.header.httpStatus != 401 && ManagerActive(logic))
    {
        ZelThreadSleep(kNotBoundRetry);
        retries++;
        // The user name equals the endpoint identifier when the request signs in with the
        // authentication token. With the remembered password it is the account's name, and
        // replacing that password by a token would pair it with the wrong user.
        if (!run.guest && strcmp(run.context->userName, AppLogicGetEndpointId(logic)) == 0)
        {
            const char *token = AppConfigurationGetAuthToken(&appConfig);
            if (token != nullptr && strcmp(token, run.context->password) != 0)
            {
                SOAP_LOG(ZEL_LOG_LEVEL_WARNING,
                         "SetEndPointDetailsRequest Authentication Token changed while waiting due to user not bond");
                AppYcsoapClientSetServer(run.context, run.context->portalAddress, run.context->servicePath,
                                                 run.context->userName, token);
            }
        }
        ok = Send(run);
    }
    // Only a success that needed a retry gets this line.
    if (ok && retries > 0)
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Response received for SetEndPointDetailsRequest Request after %d retry",
                 (int)retries);
}

void PortalFeatures(Run &run)
{
    SoapParameterRecord *p = run.record->parameters;
    if (!Send(run))
        return;
    SarvoClientPortalFeatures set;
    memset(&set, 0, sizeof set);
    ZelUint32 count = p->op.features.featureCount;
    // The count comes from the portal's answer, and both arrays are indexed with it, so it is
    // limited to the size of the destination first.
    if (count > SARVO_CLIENT_PORTAL_FEATURES_MAX)
        count = SARVO_CLIENT_PORTAL_FEATURES_MAX;
    set.count = count;
    for (ZelUint32 i = 0; i < count; i++)
    {
        set.features[i].feature = SarvoClientPrivateMapPortalFeaturesNames(p->op.features.features[i].feature);
        set.features[i].enabled = p->op.features.features[i].enable;
    }
    // Type 55 reports its features to the caller only. Type 54 also stores them, and later
    // requests read them back to set their context's flags.
    if (run.record->type == 55)
        return;
    // The service the request really used tells whose features these are, so a guest signing in or
    // out meanwhile does not put them in the wrong set.
    if (strstr(run.context->servicePath, kGuestService) != nullptr)
        AppLogicStoreGuestPortalFeatures(run.record->logic, &set);
    else
        AppLogicStoreUserPortalFeatures(run.record->logic, &set);
}

// The conference identifier a conference-scoped type sends: the request's
// own (unless it takes the logic's), else the logic's, else fetched from the
// portal. On a failed fetch its outcome becomes the request's.
bool ConferenceId(Run &run, const char *own, char *out, size_t size)
{
    SoapParameterRecord *p = run.record->parameters;
    // The request's own identifier wins and is not stored: the shared one stays that of the
    // current conference.
    if (own != nullptr && own[0] != '\0')
    {
        ZelStrLCpy(out, own, (ZelUint32)size);
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        ZelStrLCpy(out, g_conferenceId, (ZelUint32)size);
    }
    if (out[0] != '\0')
        return true;
    SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Sending SOAP request to Get ConferenceID");
    // A record of its own keeps the fetch from touching the fields of the request that is being
    // prepared. Its header gets the same failure preset as in ResetOutcome.
    AppYcsoapConferenceIdRecord fetch;
    memset(&fetch, 0, sizeof fetch);
    fetch.header.httpStatus = 200;
    fetch.header.faultCode = (ZelInt32)SARVO_CLIENT_PORTAL_FAILURE;
    if (AppYcsoapGetConferenceIdRequest(run.context, &fetch) != 0)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "Get Conference ID Request failed with plugin error = %d and HTTP status code = %d",
                 (int)fetch.header.result, (int)fetch.header.httpStatus);
        // The reply to the original request then explains why the fetch failed, since that request
        // itself is never sent.
        p->op.header.result = fetch.header.result;
        p->op.header.httpStatus = fetch.header.httpStatus;
        p->op.header.faultCode = fetch.header.faultCode;
        return false;
    }
    {
        // The lock is taken only for the copy. Holding it during the portal call would stall every
        // other user of the shared state for as long as the network takes.
        std::lock_guard<std::mutex> hold(g_lock);
        ZelStrLCpy(g_conferenceId, fetch.conferenceId, sizeof g_conferenceId);
    }
    SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Conference ID of this conference = %s", fetch.conferenceId);
    ZelStrLCpy(out, fetch.conferenceId, (ZelUint32)size);
    // A successful answer may still hold no identifier. The caller then stops, and the request
    // replies with the failure its header was preset to.
    return out[0] != '\0';
}

// The conference-scoped steps; false when the operation is not to be sent.
bool PrepareConference(Run &run)
{
    // Finds the field that must hold the conference identifier for this type, fills it, and for
    // recordings also makes sure of the recorder number. A false return leaves the reason in
    // op.header for the reply.
    SoapParameterRecord *p = run.record->parameters;
    const ZelUint32 type = run.record->type;
    char *target = nullptr;
    size_t size = 0;
    // Stays null for types 29 and 31, which always address the current conference. The other types
    // point it at the target field, where FillParameters put what the caller sent.
    const char *own = nullptr;
    switch (type)
    {
    case 29:
    case 31:
        target = p->op.room.roomId;
        size = sizeof p->op.room.roomId;
        break;
    case 64:
    case 65:
    case 66:
    case 67:
        target = p->op.recording.conferenceId;
        size = sizeof p->op.recording.conferenceId;
        own = target;
        break;
    case 68:
        target = p->op.participants.conferenceId;
        size = sizeof p->op.participants.conferenceId;
        own = target;
        break;
    case 82:
    case 83:
    case 84:
    case 85:
        target = p->op.silence.conferenceId;
        size = sizeof p->op.silence.conferenceId;
        own = target;
        break;
    default:
        target = p->op.control.conferenceId;
        size = sizeof p->op.control.conferenceId;
        own = target;
        break;
    }
    char id[129];
    const std::string ownText = own != nullptr ? own : "";
    if (!ConferenceId(run, ownText.c_str(), id, sizeof id))
        return false;
    ZelStrLCpy(target, id, (ZelUint32)size);
    if (type == 29 || type == 31 || (type >= 76 && type <= 79))
        AppYcsoapClientSetServicePath(run.context, kUserService);
    if (type == 29 || type == 31 || (type >= 76 && type <= 80))
        ApplyServiceVersion(run.context);
    // Pause, resume and stop need a recorder number. When the caller gave 0, one participants
    // request with a limit of 1 supplies it.
    if (type >= 65 && type <= 67 && p->op.recording.recorderId == 0)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Sending SOAP request to Get recorder ID");
        std::unique_ptr<AppYcsoapParticipantsRecord> list(new AppYcsoapParticipantsRecord());
        ZelStrLCpy(list->conferenceId, id, sizeof list->conferenceId);
        list->limit = 1;
        list->header.httpStatus = 200;
        list->header.faultCode = (ZelInt32)SARVO_CLIENT_PORTAL_FAILURE;
        if (AppYcsoapGetParticipantsRequest(run.context, list.get()) == 0)
        {
            p->op.recording.recorderId = list->recorderId;
            SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Recorder ID of this conference = %d", (int)list->recorderId);
        }
        else
        {
            SOAP_LOG(ZEL_LOG_LEVEL_ERROR,
                     "Get recorder ID Request failed with plugin error = %d and HTTP status code = %d",
                     (int)list->header.result, (int)list->header.httpStatus);
            p->op.header.result = list->header.result;
            p->op.header.httpStatus = list->header.httpStatus;
            p->op.header.faultCode = list->header.faultCode;
        }
        // Covers both a failed lookup and a successful one that reports no recorder. In the second
        // case the header still holds the preset failure, so the reply does not read as a success.
        if (p->op.recording.recorderId == 0)
            return false;
    }
    return true;
}

const char *SpeakerVerb(ZelUint32 type) { return type == 82 || type == 83 ? "Mute" : "Unmute"; }
// The blanks belong to the value, because the formats join verb, scope and "speaker" without any:
// type 83 gives "Mute all speaker" and type 84 "Unmute speaker".
const char *SpeakerScope(ZelUint32 type) { return type == 83 || type == 85 ? " all " : " "; }

// Downloads ------------------------------------------------------------------------------

std::atomic<bool> g_downloadCancel{false};

// A UTF-16 path of at most 256 code units as UTF-8; false for a broken pair.
bool PathFromUtf16(const ZelUint8 *units, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < 256; i++)
    {
        ZelUint32 c = (ZelUint32)units[2 * i] | (ZelUint32)units[2 * i + 1] << 8;
        // A zero unit ends the path, and an empty path is refused. If no zero turns up within the
        // 256 units, the final return refuses it too, so 255 units is the longest path accepted.
        if (c == 0)
            return !out->empty();
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            // A high half needs a partner, so the index moves on here and the pair counts as two
            // units. A high half in the last position has none and is refused.
            if (++i >= 256)
                return false;
            const ZelUint32 low = (ZelUint32)units[2 * i] | (ZelUint32)units[2 * i + 1] << 8;
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which the last
            // branch below writes as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        else if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        // One to four bytes by size of the code point: 0x41 stays 41, and 0xE9 becomes C3 A9,
        // since 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
        if (c < 0x80)
            *out += (char)c;
        else if (c < 0x800)
        {
            *out += (char)(0xC0 | c >> 6);
            *out += (char)(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            *out += (char)(0xE0 | c >> 12);
            *out += (char)(0x80 | ((c >> 6) & 0x3F));
            *out += (char)(0x80 | (c & 0x3F));
        }
        else
        {
            *out += (char)(0xF0 | c >> 18);
            *out += (char)(0x80 | ((c >> 12) & 0x3F));
            *out += (char)(0x80 | ((c >> 6) & 0x3F));
            *out += (char)(0x80 | (c & 0x3F));
        }
    }
    return false;
}

int SoapInterfaceDownloadProgress(void *data, double total, double received, double, double)
{
    SoapRequestRecord *record = static_cast<SoapRequestRecord *>(data);
    // Returning 1 asks for the transfer to end. Download then finds the flag still set and reports
    // a cancel instead of a failure.
    if (g_downloadCancel.load())
        return 1;
    // While the total size is unknown there is no percentage to give, and the division below would
    // be by zero.
    if (total <= 0)
        return 0;
    // A fresh record: type 2, state 2 and the percentage only.
    unsigned char block[1064];
    memset(block, 0, sizeof block);
    const ZelUint32 type = 2, state = 2;
    // 512 of 2048 bytes gives 25.0. The value lands at offset 24 of the block and the state at 16;
    // every other field except the type stays zero.
    const double percent = received * 100 / total;
    memcpy(block, &type, 4);
    memcpy(block + 16, &state, 4);
    memcpy(block + 24, &percent, 8);
    // Progress goes straight to the host as an out event and does not pass through the request's
    // callback, even when it has one.
    AppLogicSendOutEvent(record->logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, block, sizeof block);
    return 0;
}

void Download(Run &run)
{
    SoapRequestRecord *record = run.record;
    SoapParameterRecord *p = record->parameters;
    // One function serves the two sides of a download: mode 4 only signals, mode 6 writes to a
    // file it creates, and mode 1 writes to a descriptor the caller supplied.
    if (p->downloadMode == 4)
    {
        // Cancel: only the flag; a running download sees it.
        g_downloadCancel.store(true);
        // A cancel request gets no reply of its own. The cancelled download answers with state 4.
        return;
    }
    FILE *destination = nullptr;
    if (p->downloadMode == 6)
    {
        // A new file of this user's only, never through a symbolic link.
        std::string path;
        int fd = -1;
        if (PathFromUtf16(p->downloadPath, &path))
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        // When no stream can be made, nothing else owns the descriptor, so it has to be closed
        // here or it would leak.
        if (fd >= 0 && (destination = fdopen(fd, "wb")) == nullptr)
            close(fd);
        if (destination != nullptr)
            SOAP_LOG(ZEL_LOG_LEVEL_INFO, "create for download file succeeded");
        else
            SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "create for download file failed");
        p->downloadFile = destination != nullptr ? fileno(destination) : -1;
    }
    else
    {
        // The caller's file stays open: the download writes through a copy
        // of its descriptor.
        const int copy = dup(p->downloadFile);
        if (copy >= 0 && (destination = fdopen(copy, "wb")) == nullptr)
            close(copy);
    }
    // Cleared before the transfer so that a cancel meant for an earlier download does not end this
    // one at its first progress call.
    g_downloadCancel.store(false);
    p->op.download.progressCallback = SoapInterfaceDownloadProgress;
    p->op.download.progressData = record;
    p->op.download.destination = destination;
    SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Starting download of %s", p->op.download.url);
    ResetOutcome(p);
    // Without a destination the operation is not called at all, and the reply carries the preset
    // failure with state 5.
    const bool ok = destination != nullptr && run.row->operation(run.context, p) == 0;
    if (ok)
    {
        p->downloadState = 3;
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Sucessfully downloaded %s", p->op.download.url);
    }
    else if (g_downloadCancel.load())
    {
        p->downloadState = 4;
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Downloading cancelled");
    }
    else
    {
        p->downloadState = 5;
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "Download of %s failed", p->op.download.url);
    }
    // Closed before the reply goes out, so the buffered data has been handed to the file by the
    // time the receiver hears of the result.
    if (destination != nullptr)
        fclose(destination);
    p->op.download.destination = nullptr;
    DeliverResponse(record);
}

// Types 6 and 19: one search for the display name; on an exact match the
// request runs as its plain twin with the entity found, otherwise it
// answers "user not found" (or a failure when more pages were left).
void SarvoClientPrivateSoapSearchByDisplayName(Run &run)
{
    SoapRequestRecord *record = run.record;
    SoapParameterRecord *p = record->parameters;
    const ZelUint32 type = record->type;
    // The search works on a record of its own, so the PIN and reference number already read into
    // op.join survive it.
    std::unique_ptr<AppYcsoapSearchRecord> search(new AppYcsoapSearchRecord());
    ZelStrLCpy(search->query, p->displayName, sizeof search->query);
    search->limit = 32;
    search->header.httpStatus = 200;
    search->header.faultCode = (ZelInt32)SARVO_CLIENT_PORTAL_FAILURE;
    // The return value is not used; the fault code decides. It was preset to failure, so a search
    // that got no answer cannot pass as an empty result.
    AppYcsoapSearchRequest(run.context, search.get());
    const AppYcsoapPortalEntity *match = nullptr;
    if (search->header.faultCode != (ZelInt32)SARVO_CLIENT_PORTAL_SUCCESS)
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR,
                 type == 6 ? "Search Request sent as part of join conference by name failed with plugin error = %d "
                             "HTTP response code = %d result = %d"
                           : "Search Request sent as part of direct call by name failed with plugin error = %d HTTP "
                             "status code = %d result = %d",
                 (int)search->header.result, (int)search->header.httpStatus, (int)search->header.faultCode);
    else
        for (ZelInt32 i = 0; i < search->count && i < APP_YCSOAP_ENTITY_LIST_SIZE; i++)
            if (strcmp(search->entities[i].displayName, p->displayName) == 0)
            {
                match = &search->entities[i];
                break;
            }
    if (match == nullptr)
    {
        p->op.header.result = search->header.result;
        p->op.header.httpStatus = search->header.httpStatus;
        p->op.header.faultCode = search->header.faultCode;
        if (p->op.header.faultCode == (ZelInt32)SARVO_CLIENT_PORTAL_SUCCESS)
            p->op.header.faultCode = search->total > search->count ? (ZelInt32)SARVO_CLIENT_PORTAL_FAILURE
                                                                   : (ZelInt32)SARVO_CLIENT_PORTAL_USER_NOT_FOUND;
        run.skipSignOut = true;
        DeliverResponse(record);
        // For a direct call the host gets a separate report beside the reply, here and when the
        // call itself fails.
        if (type == 19)
            AppLogicSendEventDirectCallFailedReport(record->logic);
        return;
    }
    SOAP_LOG(ZEL_LOG_LEVEL_INFO, "%s", run.row->sending);
    if (type == 6)
        ZelStrLCpy(p->op.join.conferenceId, match->entityId, sizeof p->op.join.conferenceId);
    else
    {
        memset(&p->op.directCall, 0, sizeof p->op.directCall);
        // Kind 1 names an entity, the form type 18 uses for form 1, so from here on the request is
        // the same direct call.
        p->op.directCall.targetKind = 1;
        ZelStrLCpy(p->op.directCall.entityId, match->entityId, sizeof p->op.directCall.entityId);
    }
    ResetOutcome(p);
    const bool ok = run.row->operation(run.context, p) == 0;
    if (!ok)
        LogFailure(run.row->failure, p);
    DeliverResponse(record);
    if (!ok && type == 19)
        AppLogicSendEventDirectCallFailedReport(record->logic);
}

// Runs the type's steps and delivers its response.
void RunType(Run &run)
{
    SoapRequestRecord *record = run.record;
    SoapParameterRecord *p = record->parameters;
    const ZelUint32 type = record->type;
    // Downloads leave first because they deliver their own reply and handle their own logging and
    // file.
    if (type == 2)
    {
        Download(run);
        return;
    }
    // Applied before the branches below, so that the name search of type 6 and the join that
    // follows use the same service path.
    if (run.row->marks & MARK_V)
        ApplyServiceVersion(run.context);
    if (type == 6 || type == 19)
    {
        SarvoClientPrivateSoapSearchByDisplayName(run);
        return;
    }
    if (run.row->marks & MARK_C)
    {
        const bool speaker = type >= 82 && type <= 85;
        if (!PrepareConference(run))
        {
            if (speaker)
            {
                // Without a conference the speaker requests end unanswered.
                SOAP_LOG(ZEL_LOG_LEVEL_ERROR,
                         "%s%sspeaker request failed due to null conference id with plugin error = %d and HTTP "
                         "status code = %d",
                         SpeakerVerb(type), SpeakerScope(type), (int)p->op.header.result,
                         (int)p->op.header.httpStatus);
                return;
            }
            // The request was not sent, and op.header holds either the outcome of the failed fetch
            // or the preset failure, so this reply tells the caller why.
            DeliverResponse(record);
            return;
        }
    }
    if (type >= 82 && type <= 85)
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Sending SOAP %s%sspeaker request", SpeakerVerb(type), SpeakerScope(type));
    else if (type >= 65 && type <= 67)
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, run.row->sending, (int)type);
    else if (type == 77 || type == 79)
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, run.row->sending, (int)p->requestedState);
    else if (type == 1)
    {
        if (record->portalAddress[0] == '\0')
        {
            SOAP_LOG(ZEL_LOG_LEVEL_WARNING, "No portal address. Client version request not sent");
            // The reply goes out at once with this result and without any portal call, so the
            // caller is not left waiting.
            p->op.header.result = 2006;
            DeliverResponse(record);
            return;
        }
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, run.row->sending, (int)p->op.version.clientType);
    }
    else
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "%s", run.row->sending);
    switch (type)
    {
    case 53:
        GenerateAuthToken(run);
        break;
    case 54:
    case 55:
        PortalFeatures(run);
        break;
    case 72:
        SetEndpointDetails(run);
        break;
    case 52:
        if (Send(run))
        {
            std::lock_guard<std::mutex> hold(g_lock);
            // An identifier already known is kept; the fetched one fills the gap only. The caller
            // gets the fetched value in the reply either way.
            if (g_conferenceId[0] == '\0')
                ZelStrLCpy(g_conferenceId, p->op.conferenceId.conferenceId, sizeof g_conferenceId);
            SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Conference ID of this conference = %s", p->op.conferenceId.conferenceId);
        }
        break;
    case 70:
    {
        bool ok = Send(run);
        if (ok)
        {
            std::lock_guard<std::mutex> hold(g_lock);
            ZelStrLCpy(g_portalPrefix, p->op.prefix.portalPrefix, sizeof g_portalPrefix);
        }
        else
        {
            // A failed send must not be reported as a success, whatever fault code came with it. A
            // plain failure with HTTP 500 is then reported as 500.
            if (p->op.header.faultCode == (ZelInt32)SARVO_CLIENT_PORTAL_SUCCESS)
                p->op.header.faultCode = (ZelInt32)SARVO_CLIENT_PORTAL_FAILURE;
            if (p->op.header.httpStatus == 500 && p->op.header.faultCode == (ZelInt32)SARVO_CLIENT_PORTAL_FAILURE)
                p->op.header.faultCode = 500;
        }
        // With a callback the ordinary reply is delivered instead, and
        // AppLogicGetPortalPrefixResponse builds the same 24-byte event from it.
        if (record->callback == nullptr)
        {
            // The host's own prefix event: result and prefix.
            unsigned char block[24];
            memset(block, 0, sizeof block);
            const ZelUint32 result = SarvoClientPrivateMapResultCode((ZelUint32)p->op.header.faultCode);
            memcpy(block, &result, 4);
            // 4 bytes of result and 17 of text use 21 of the 24 bytes; the rest stays zero.
            ZelStrLCpy(reinterpret_cast<char *>(block) + 4, p->op.prefix.portalPrefix, 17);
            AppLogicSendOutEvent(record->logic, SARVO_CLIENT_OUT_EVENT_PORTAL_PREFIX, block, sizeof block);
            return;
        }
        break;
    }
    case 1:
        if (Send(run))
        {
            // Kept only after a successful answer; the link requests 10 and 11 pick it up.
            g_clientType.store(p->op.version.clientType);
            SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Client version response with version %s", p->op.version.currentTag);
        }
        break;
    case 10:
    {
        p->op.link.userKind = record->logic->loginType.load() == APP_YCSOAP_SIGN_IN_CAC ? APP_YCSOAP_SIGN_IN_CAC : 1;
        p->op.link.clientType = g_clientType.load();
        Send(run);
        // The linked account's entity, whatever the result, becomes the
        // logic's self-account record.
        SarvoClientPortalEntity self;
        SoapResponseCopyEntity(&self, &p->op.link.entity);
        if (!AppLogicSendEventSelfAccountDataSarvoClientThread(record->logic, &self))
            SOAP_LOG(ZEL_LOG_LEVEL_WARNING, "AppYcsoapLinkEndpoint for regular user: "
                                            "AppLogicSendEventSelfAccountDataSarvoClientThread() returned error!");
        SOAP_LOG(ZEL_LOG_LEVEL_DEBUG, "EntityID of linked user is %s", p->op.link.entity.entityId);
        break;
    }
    case 11:
        p->op.link.clientType = g_clientType.load();
        Send(run);
        break;
    case 18:
        // The report comes before the reply: the host hears of the failed call both ways.
        if (!Send(run))
            AppLogicSendEventDirectCallFailedReport(record->logic);
        break;
    case 21:
    case 22:
        // The contact cache follows a change the portal accepted.
        if (Send(run) && p->op.header.faultCode == (ZelInt32)SARVO_CLIENT_PORTAL_SUCCESS)
            PortalDataCacheManageCacheRequest(record->logic, type == 21 ? 1 : 2, 3, p->op.contact.entityId);
        break;
    case 5:
    {
        const bool ok = Send(run);
        // The caller's reply goes first. The refresh below starts another request and has no
        // influence on this one's outcome.
        DeliverResponse(record);
        if (!ok && p->op.join.conferenceId[0] == '\0' && p->op.join.extension[0] != '\0' &&
            p->op.header.faultCode == (ZelInt32)SARVO_CLIENT_PORTAL_INVALID_EXTENSION)
        {
            // An extension refused while the prefix is unknown, or one that
            // begins with the prefix: the prefix may have changed.
            char prefix[17];
            SoapInterfaceGetPortalPrefix(prefix, sizeof prefix);
            // With prefix "12", a refused extension "1234" triggers a refresh and "9934" does not.
            // An empty prefix triggers it for any refused extension.
            if (prefix[0] == '\0' || strncmp(p->op.join.extension, prefix, strlen(prefix)) == 0)
                AppLogicRefreshPortalPrefix(record->logic);
        }
        return;
    }
    case 82:
    case 83:
    case 84:
    case 85:
    {
        // The speaker types call the operation directly and never take the proxy fallback; their
        // log text is put together here because their rows have none.
        ResetOutcome(p);
        if (run.row->operation(run.context, p) != 0)
            SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "%s%sspeaker request failed with plugin error = %d and HTTP status code = %d",
                     SpeakerVerb(type), SpeakerScope(type), (int)p->op.header.result, (int)p->op.header.httpStatus);
        break;
    }
    default:
        Send(run);
        break;
    }
    DeliverResponse(record);
}

// Chooses service and credentials; false (logged) when the request is
// rejected.
bool ChooseRoad(Run &run, const char **service, std::string *user, std::string *password)
{
    // The guest roads return early with user and password left empty, which is intended for them,
    // so they must not reach the check for empty credentials at the end. When this returns false,
    // the thread ends with a log line and no reply is delivered.
    SoapRequestRecord *record = run.record;
    AppLogic *logic = record->logic;
    const bool guestIn = GuestSignedIn(logic);
    Road road = run.row->road;
    if (road == ROAD_GUEST_OR_USER)
    {
        if (guestIn)
        {
            // Has to be set before ChooseWebProxy runs, which goes by it to leave the shared
            // choice alone.
            run.guest = true;
            *service = kGuestService;
            return true;
        }
        // Without a guest the road becomes an ordinary user road, including its checks on
        // credentials.
        road = ROAD_USER_V1_1;
    }
    if (road == ROAD_GUEST)
    {
        run.guest = true;
        *service = kGuestService;
        return true;
    }
    if (road == ROAD_LICENSE)
    {
        if (guestIn)
        {
            SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "Rejecting SOAP request %d received when Guest is loggedin",
                     (int)record->type);
            return false;
        }
        const char *accountPassword = AppConfigurationGetPassword(&appConfig);
        *service = "SarvoLicenseService";
        *user = record->user;
        *password = accountPassword != nullptr ? accountPassword : "";
        return true;
    }
    if (road == ROAD_SESSION_KEY)
    {
        *service = record->type == 53 ? SoapInterfaceUserServiceName(logic, 53) : kDesktopService;
        *user = record->user;
        *password = Shared(g_sessionKey);
    }
    else
    {
        *service = road == ROAD_USER ? SoapInterfaceUserServiceName(logic, record->type) : kUserServiceV1_1;
        // A logout signs in with the pair saved at its creation, so a token cleared or replaced
        // since then does not affect it.
        if (record->type == 9)
        {
            *user = record->tokenUser;
            *password = record->token;
        }
        else
        {
            const char *token = AppConfigurationGetAuthToken(&appConfig);
            *user = AppLogicGetEndpointId(logic);
            *password = token != nullptr ? token : "";
        }
        // No token yet: the account's name goes with the remembered password. The user changes
        // together with the password, because the endpoint identifier is valid only with a token.
        if (password->empty())
        {
            *user = record->user;
            *password = Shared(g_rememberedPassword);
        }
        // These types act for a user account, so they are turned away while a guest is signed in,
        // even if stored credentials exist.
        if (guestIn)
        {
            SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "Rejecting SOAP request %d received when Guest is loggedin",
                     (int)record->type);
            return false;
        }
    }
    if (user->empty() || password->empty())
    {
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid authentication credentials. SOAP request %d is rejected",
                 (int)record->type);
        return false;
    }
    return true;
}

// The web-proxy decision for the destination; fills the four proxy texts.
void ChooseWebProxy(Run &run, const char *service, AppWpadResult *proxy)
{
    SoapRequestRecord *record = run.record;
    const char *destination = record->portalAddress;
    // All four texts start empty, and an empty proxy address means a direct connection. Each way
    // out without a proxy therefore leaves or makes the record zero.
    memset(proxy, 0, sizeof(*proxy));
    ZelUint32 shared;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        shared = g_webProxyChoice;
    }
    // Only a settled "direct" skips the discovery. With choice 1 the discovery runs again for each
    // request, because only the choice is remembered and not the proxy's address. A guest request
    // always goes through it.
    if (shared != 0 && shared != 1 && !run.guest)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_DEBUG,
                 "WebProxy is not required for %s. UsingWebproxy = %d Request = %d Feature Type = %d", service,
                 (int)shared, (int)record->type, 0);
        return;
    }
    SOAP_LOG(ZEL_LOG_LEVEL_DEBUG, "WebProxy might be required for %s", service);
    // Writes to the place ProxyInUse reads for the same kind of request, so Send later judges by
    // the decision made here.
    auto setChoice = [&](ZelUint32 choice) {
        if (run.guest)
            run.guestProxyChoice = choice;
        else
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_webProxyChoice = choice;
        }
    };
    AppWpadClientRequest wpadRequest;
    memset(&wpadRequest, 0, sizeof wpadRequest);
    if (!AppLogicCollectWebProxyConfiguration(&wpadRequest, proxy, destination))
    {
        setChoice(2);
        memset(proxy, 0, sizeof(*proxy));
        SOAP_LOG(ZEL_LOG_LEVEL_INFO,
                 "WebProxy is not required for destination %s. UsingWebproxy = %d Request = %d Feature Type = %d",
                 destination, 2, (int)record->type, 0);
        return;
    }
    SOAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Starting to Discover WebProxy for %s", destination);
    if (!AppWpadGetWebProxy(&wpadRequest, proxy, 1))
    {
        // A discovery that finds nothing is remembered as "direct". User requests then skip it
        // until SoapInterfaceResetWebProxyChoice or SoapInterfaceSetWebProxyChoice changes the
        // value.
        setChoice(2);
        memset(proxy, 0, sizeof(*proxy));
        SOAP_LOG(ZEL_LOG_LEVEL_INFO,
                 "WebProxy is not required for destination %s. UsingWebproxy = %d Request = %d Feature Type = %d",
                 destination, 2, (int)record->type, 0);
        return;
    }
    SOAP_LOG(ZEL_LOG_LEVEL_DEBUG, "Discover WebProxy for %s success", destination);
    const char *who = run.guest ? "guest" : "user";
    if (proxy->kind == APP_WPAD_KIND_PROXY)
    {
        setChoice(1);
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Using WebProxy %s:%s for destination %s and %s request %d", proxy->host,
                 proxy->port, destination, who, (int)record->type);
    }
    else
    {
        // Discovery worked but advised something other than a proxy. The record may hold other
        // findings, so it is cleared before its texts go into the context.
        setChoice(2);
        memset(proxy, 0, sizeof(*proxy));
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "WebProxy is not required for destination %s and %s request %d", destination,
                 who, (int)record->type);
    }
}

// Life of a request on its own thread: choose service and credentials, decide on the proxy, set up
// the context, run the steps, which deliver the reply themselves, then wipe, announce the end and
// leave the list. The record stays valid throughout, because it is freed only after this thread
// has been joined.
ZelInt32 YcSoapRequestThreadEntry(ZelThread *thread, void *argument)
{
    (void)thread;
    SoapRequestRecord *record = static_cast<SoapRequestRecord *>(argument);
    AppLogic *logic = record->logic;
    Run run{record, FindType(record->type), nullptr, false, 2, false};
    // The sign-in types choose their own service and credentials; the join
    // by room key takes the user's.
    static const TypeRow kSignInUserRow = {58, 0, 0, ROAD_USER, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The row decides which code runs the request: a type with a row goes to RunType, a type the
    // sign-in code knows goes there. Type 58 borrows a row only so that ChooseRoad can give it the
    // user's credentials.
    const bool signIn = run.row == nullptr && SoapSignInHandlesType(record->type);
    if (signIn && record->type == 58)
        run.row = &kSignInUserRow;
    AppYcsoapRequestContext *context = static_cast<AppYcsoapRequestContext *>(
        ZelAllocatorAllocate(record->allocator, sizeof(AppYcsoapRequestContext)));
    const char *service = nullptr;
    std::string user, password;
    bool signedOut = false;
    if (context == nullptr)
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "Could not allocate the SOAP client of request %d", (int)record->type);
    else if (signIn && record->type != 58 ? (run.guest = SoapSignInIsGuest(record->type) != 0,
                                             service = SoapSignInServiceName(logic, record->type), true)
                                          : ChooseRoad(run, &service, &user, &password))
    {
        AppWpadResult proxy;
        ChooseWebProxy(run, service, &proxy);
        // The memory comes uninitialized from the allocator, so it is cleared before the setters
        // below fill parts of it.
        memset(context, 0, sizeof(*context));
        // Peer verification is off only for the one account the
        // certificate exception names.
        const ZelUint8 verifyPeer =
            AppLogicIsCertificateCheckSkipped(record->user, record->portalAddress) ? 0 : 1;
        AppYcsoapClientSetConnection(context, record->allocator, record->portalAddress, service, user.c_str(),
                                     password.c_str(), proxy.host, proxy.port, proxy.user, proxy.password,
                                     verifyPeer);
        // Done at once, since it can contain the proxy's password.
        Wipe(&proxy, sizeof proxy);
        AppYcsoapClientSetTrustedCertificateFile(context, AppCertificateStoreFilePath);
        SarvoClientPortalFeatures features;
        // Features stored by an earlier type 54 request shape this one. Before any were stored the
        // set is empty, and both flags below stay 0.
        SoapInterfaceGetPortalFeatures(run.guest ? ZEL_TRUE : ZEL_FALSE, &features);
        ZelUint8 cdr = 0, details = 0;
        for (ZelUint32 i = 0; i < features.count && i < SARVO_CLIENT_PORTAL_FEATURES_MAX; i++)
        {
            if (features.features[i].feature == SARVO_CLIENT_FEATURE_CDR_VERSION_2_1 && features.features[i].enabled)
                cdr = 1;
            if (features.features[i].feature == SARVO_CLIENT_FEATURE_ENDPOINT_DETAILS && features.features[i].enabled)
                details = 1;
        }
        AppYcsoapClientSetApplicationDetailsMode(context, cdr ? 2 : 1);
        AppYcsoapClientSetEndpointDetailsFlag(context, details);
        run.context = context;
        if (signIn)
        {
            // The sign-in code receives the proxy choice as a value taken now, from the request
            // itself for a guest and from the shared state otherwise. Its replies come back
            // through SignInDeliver, with the record as owner.
            SoapSignInRun signInRun = {logic, context, record->parameters,
                                       run.guest ? run.guestProxyChoice : SoapInterfaceGetWebProxyChoice(),
                                       SignInDeliver, record};
            SoapSignInRunType(&signInRun);
        }
        else
            RunType(run);
        // These two types need their result records destructed. It happens after the run, because
        // the reply is made from them.
        if (record->type == 45)
            AppYcsoapWebcastUrlRecordDestruct(&record->parameters->op.webcastUrl);
        else if (record->type == 75)
            AppYcsoapPageUrlRecordDestruct(&record->parameters->op.pageUrl);
        // A 401 on a user service means the credentials no longer hold, so the user is signed out.
        // Excluded are types 8 and 9, anything sent to the guest service, and the time while a
        // guest is signed in, when a refusal says nothing about a user's session.
        signedOut = !run.skipSignOut && record->parameters->op.header.httpStatus == 401 && record->type != 8 && record->type != 9 &&
                    strstr(context->servicePath, kGuestService) == nullptr && !GuestSignedIn(logic);
    }
    // The local copy is overwritten before the string gives its memory back. For an empty password
    // the size is 0 and nothing is written.
    Wipe(&password[0], password.size());
    if (signedOut)
    {
        AppLogicSendEventSignedOutSarvoClientThread(logic, 3);
    }
    if (context != nullptr)
    {
        // The context holds the password used for the request, so it is wiped before the allocator
        // gets the memory back.
        Wipe(context, sizeof(*context));
        ZelAllocatorDeallocate(record->allocator, context, sizeof(AppYcsoapRequestContext));
    }
    // The event thread joins the thread and frees the records; when the end
    // cannot be posted (the logic stopped), the next reap does.
    {
        std::lock_guard<std::mutex> hold(g_listLock);
        // Before the event is posted, because the handler frees only what it finds in g_ended; the
        // other way round it could look too early and the record would wait for the next reap. The
        // record cannot vanish yet: releasing it waits for this thread to return.
        g_ended.push_back(record);
    }
    if (!AppLogicSendInternalEvent(APP_INTERNALEVENT_YCSOAPTHREADEND, &record, sizeof(record), logic))
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "AppLogicSendEventSoapDestructThread() returned error!");
    // Last, so that the shutdown wait counts this thread until its end event has been offered to
    // the logic.
    ListRemove(record);
    return 0;
}

}  // namespace

// Creation ------------------------------------------------------------------------------

ZelBool SarvoClientSoapInterfaceMakeSoapRequestSized(AppLogic *logic, const void *request, ZelUint32 size,
                                                     const char *portalAddress, const char *user,
                                                     const char *password, SarvoClientSoapReplyCallback callback)
{
    // A record shorter than 8 bytes lacks even the type and the request number, so it is refused
    // before anything is read from it.
    if (logic == nullptr || request == nullptr || size < 8)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "SOAP request record of %u bytes is too short", (unsigned)size);
        return ZEL_FALSE;
    }
    unsigned char bytes[SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE];
    CopyRecord(request, size, bytes);
    // Type 14 must be rewritten before the other checks, as it has no row in the table. The call
    // also raises size to 284, so the rewritten request passes the minimum of type 13.
    if (ReadWord(bytes, 0) == 14 && !MyEntitySearchAsType13(bytes, &size))
    {
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "SOAP request %d of %u bytes is too short, %u needed", 14, (unsigned)size,
                 (unsigned)kMyEntitySearchSize);
        return ZEL_FALSE;
    }
    const ZelUint32 type = ReadWord(bytes, 0);
    if (g_disabled.load() || AppLogicIsPortalInterfaceDisabled(logic))
    {
        SOAP_LOG(ZEL_LOG_LEVEL_WARNING, "SOAP interface to SarvoPortal is disabled. Ignoring SOAP request %d",
                 (int)type);
        return ZEL_FALSE;
    }
    // Once the logic's stop has waited for the request threads, a request
    // (from the cache, which stops after them) would start a thread nothing
    // waits for any more.
    if (g_stopping.load())
    {
        SOAP_LOG(ZEL_LOG_LEVEL_WARNING, "SOAP interface is stopping. Ignoring SOAP request %d", (int)type);
        return ZEL_FALSE;
    }
    // The state is checked here only. A conference left after this point does not stop the
    // request, and the portal's answer decides.
    if (NeedsJoined(type) && logic->callState.load() != APP_STATE_JOINED)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_WARNING, "Soap request %d is allowed only in connected state. Current state is %d",
                 (int)type, (int)logic->callState.load());
        return ZEL_FALSE;
    }
    const TypeRow *row = FindType(type);
    if (row == nullptr && !SoapSignInHandlesType(type))
    {
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Make Soap request for %d is not handled", (int)type);
        return ZEL_FALSE;
    }
    // The caller's size is checked and not the padded copy's. Otherwise a short record would run
    // with zeros in place of the fields it left out.
    const ZelUint32 minimumSize = row != nullptr ? row->minimumSize : SoapSignInMinimumSize(type);
    if (size < minimumSize)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "SOAP request %d of %u bytes is too short, %u needed", (int)type,
                 (unsigned)size, (unsigned)minimumSize);
        return ZEL_FALSE;
    }
    ZelAllocator *allocator = logic->allocator;
    SoapRequestRecord *record =
        static_cast<SoapRequestRecord *>(ZelAllocatorAllocate(allocator, sizeof(SoapRequestRecord)));
    if (record == nullptr)
        return ZEL_FALSE;
    // Zeroing makes FreeRecord usable from here on: it tells by the null pointer that no
    // parameters have been allocated yet.
    memset(record, 0, sizeof(*record));
    record->allocator = allocator;
    record->callback = callback;
    if (portalAddress != nullptr)
        ZelStrLCpy(record->portalAddress, portalAddress, sizeof record->portalAddress);
    if (user != nullptr)
        ZelStrLCpy(record->user, user, sizeof record->user);
    if (password != nullptr)
        ZelStrLCpy(record->password, password, sizeof record->password);
    record->type = type;
    record->parametersSize = sizeof(SoapParameterRecord);
    record->parameters = static_cast<SoapParameterRecord *>(ZelAllocatorAllocate(allocator, record->parametersSize));
    if (record->parameters == nullptr)
    {
        FreeRecord(record);
        return ZEL_FALSE;
    }
    memset(record->parameters, 0, record->parametersSize);
    SoapParameterRecord *p = record->parameters;
    // The result needs no check. The type is known to be handled, type 14 has already been
    // rewritten, and the full buffer size satisfies the minimum.
    SoapInterfaceReadRequest(bytes, SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE, p);
    // Modes 1, 4 and 6 are the ones Download handles. Others are refused while the caller can
    // still be told through the return value.
    if (type == 2 && p->downloadMode != 1 && p->downloadMode != 4 && p->downloadMode != 6)
    {
        FreeRecord(record);
        return ZEL_FALSE;
    }
    // Taken on the caller's thread, so the caller may clear the configured token as soon as this
    // function returns.
    if (type == 9)
    {
        const char *token = AppConfigurationGetAuthToken(&appConfig);
        ZelStrLCpy(record->tokenUser, AppLogicGetEndpointId(logic), sizeof record->tokenUser);
        ZelStrLCpy(record->token, token != nullptr ? token : "", sizeof record->token);
    }
    // Counts from 1 for the life of the process and tells the threads apart by name: the third
    // request runs as SarvoClientYcsoapThread_3.
    p->serial = g_serial.fetch_add(1) + 1;
    record->logic = logic;
    char name[ZEL_THREAD_NAME_SIZE];
    snprintf(name, sizeof name, "%s_%i", "SarvoClientYcsoapThread", (int)p->serial);
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&record->thread, name, priority, 0, YcSoapRequestThreadEntry, record) == nullptr)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        // No thread exists at this point, so the record is freed directly and not through
        // SarvoClientSoapReleaseThread, which would destruct one.
        FreeRecord(record);
        return ZEL_FALSE;
    }
    // In the list before it runs, so that a stop right now waits for it.
    ListAdd(record);
    if (!ZelThreadStart(&record->thread))
    {
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        // Taken out of the list first, or a stop would go on counting a thread that never ran. The
        // thread object was constructed, so this time the full release is needed.
        ListRemove(record);
        SarvoClientSoapReleaseThread(record);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool SoapInterfaceReadRequest(const void *request, ZelUint32 size, SoapParameterRecord *parameters)
{
    // Checks the form of a record only, not the state of the logic. All checks come before the
    // clearing below, so a false return leaves the caller's parameters as they were.
    if (request == nullptr || size < 8)
        return ZEL_FALSE;
    unsigned char bytes[SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE];
    CopyRecord(request, size, bytes);
    if (ReadWord(bytes, 0) == 14 && !MyEntitySearchAsType13(bytes, &size))
        return ZEL_FALSE;
    const ZelUint32 type = ReadWord(bytes, 0);
    const TypeRow *row = FindType(type);
    const bool signIn = row == nullptr && SoapSignInHandlesType(type);
    if ((row == nullptr && !signIn) || size < (signIn ? SoapSignInMinimumSize(type) : row->minimumSize))
        return ZEL_FALSE;
    memset(parameters, 0, sizeof(*parameters));
    parameters->type = type;
    parameters->requestId = ReadWord(bytes, 4);
    // The outcome starts as a failure, which is what a reply shows if the request never gets as
    // far as an operation.
    ResetOutcome(parameters);
    if (signIn)
        SoapSignInReadRequest(type, bytes, size, parameters);
    else
        FillParameters(type, bytes, parameters);
    return ZEL_TRUE;
}

void SarvoClientSoapInterfaceMakeSoapRequest(AppLogic *logic, const SarvoClientPrivateSoapRequest *request,
                                             const char *portalAddress, const char *user, const char *password,
                                             SarvoClientSoapReplyCallback callback)
{
    // The whole structure counts as given, so a type's minimum size is no obstacle here and fields
    // left at zero are taken as they are.
    SarvoClientSoapInterfaceMakeSoapRequestSized(logic, request, sizeof(*request), portalAddress, user, password,
                                                 callback);
}

// The thread list -----------------------------------------------------------------------

void SoapThreadListInit(AppLogic *logic)
{
    (void)logic;
    // Threads left over from an earlier run are joined before the flag is cleared. Records still
    // in the running list are not touched; they reach g_ended when their threads finish.
    SoapInterfaceReapThreads();
    g_stopping.store(false);
    AppLogicSetSelfAccountRecord(logic, nullptr);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_YCSOAPTHREADEND, &SoapRequestThreadEnd);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP, &SoapInterfaceOnPrivateInEvent);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, &SoapInterfaceOnStartMyMeeting);
}

ZelUint32 SoapInterfaceActiveThreadCount(void)
{
    // Threads that have ended but are not yet joined do not count; they are in the other list.
    std::lock_guard<std::mutex> hold(g_listLock);
    return (ZelUint32)g_threads.size();
}

ZelBool SarvoClientSoapUninitializeListOfThreads(AppLogic *logic)
{
    (void)logic;
    ZelUint32 active = 0;
    for (ZelUint32 i = 0; i < kShutdownTries; i++)
    {
        // Requests may still finish and deliver normally during this wait, which is why g_stopping
        // is not set until it is over.
        active = SoapInterfaceActiveThreadCount();
        if (active == 0)
            break;
        // The deadline is taken before the line, so a clock moved on seeing
        // the line ends this wait.
        const ZelTime until = ZelTimeGetCurrentMonotonicTime() + kShutdownStep;
        SOAP_LOG(ZEL_LOG_LEVEL_WARNING, "SOAP threads active = %d, shutdown delayed", (int)active);
        ZelThreadSleepUntil(until);
        // Counted once more after the sleep, so that the verdict after the last round reflects
        // threads that ended during it.
        active = SoapInterfaceActiveThreadCount();
    }
    // Deliveries still retrying give up now.
    g_stopping.store(true);
    if (active != 0)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_WARNING, "SOAP threads active = %d, shutdown continues", (int)active);
        // The caller learns that threads are still running. Their records are not freed here; each
        // thread puts its own into g_ended when it ends.
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool SoapInterfaceReapThreads(void)
{
    std::vector<SoapRequestRecord *> ended;
    {
        std::lock_guard<std::mutex> hold(g_listLock);
        // The swap takes all finished records over in one step, so an end event arriving now no
        // longer finds them. The joins then run without the lock, which the ending threads still
        // need for ListRemove.
        ended.swap(g_ended);
    }
    for (SoapRequestRecord *record : ended)
        SarvoClientSoapReleaseThread(record);
    // Judges the running threads only: true means that none was left at the moment of counting.
    return SoapInterfaceActiveThreadCount() == 0 ? ZEL_TRUE : ZEL_FALSE;
}

// Shared state ----------------------------------------------------------------------------

void SoapInterfaceResetWebProxyChoice(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Back to "not decided", so the next user request runs the discovery again, for instance after
    // a change of network settings.
    g_webProxyChoice = 0;
}

ZelUint32 SoapInterfaceGetWebProxyChoice(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_webProxyChoice;
}

void SoapInterfaceClearRememberedPassword(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    Wipe(g_rememberedPassword, sizeof g_rememberedPassword);
}

void SoapInterfaceRememberPassword(const char *password)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Wiped before the copy, since a shorter password would otherwise leave the tail of a longer
    // one behind its terminator. Null stores an empty text, which counts as no password.
    Wipe(g_rememberedPassword, sizeof g_rememberedPassword);
    ZelStrLCpy(g_rememberedPassword, password != nullptr ? password : "", sizeof g_rememberedPassword);
}

void SoapInterfaceSetSessionKey(const char *key)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // The same order as for the password. A type 53 request waiting for its next retry notices the
    // new key and goes on with it.
    Wipe(g_sessionKey, sizeof g_sessionKey);
    ZelStrLCpy(g_sessionKey, key != nullptr ? key : "", sizeof g_sessionKey);
}

void SoapInterfaceSetConferenceId(const char *conferenceId)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Null or an empty text makes the current conference unknown again; the next request that
    // needs the identifier fetches it.
    ZelStrLCpy(g_conferenceId, conferenceId != nullptr ? conferenceId : "", sizeof g_conferenceId);
}

void SoapInterfaceGetConferenceId(char *out, ZelUint32 size)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ZelStrLCpy(out, g_conferenceId, size);
}

void SoapInterfaceGetPortalFeatures(ZelBool guest, SarvoClientPortalFeatures *out)
{
    // The set is copied as a whole under the lock, so the count always belongs to the entries
    // returned with it.
    std::lock_guard<std::mutex> hold(g_lock);
    *out = guest ? g_guestFeatures : g_userFeatures;
}

void SoapInterfaceGetPortalPrefix(char *out, ZelUint32 size)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ZelStrLCpy(out, g_portalPrefix, size);
}

void SoapInterfaceClearPortalPrefix(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    memset(g_portalPrefix, 0, sizeof g_portalPrefix);
}

void AppLogicSetSelfAccountRecord(AppLogic *logic, const SarvoClientPortalEntity *record)
{
    (void)logic;
    std::lock_guard<std::mutex> hold(g_lock);
    if (record == nullptr)
        memset(&g_selfAccount, 0, sizeof g_selfAccount);
    else
    {
        g_selfAccount = *record;
        // The identifier is later read as a text, and the record comes from outside, so the last
        // byte is forced to zero.
        g_selfAccount.entityID[sizeof g_selfAccount.entityID - 1] = '\0';
    }
    g_selfAccountStored = record != nullptr;
}

ZelBool AppLogicGetSelfAccountRecord(AppLogic *logic, SarvoClientPortalEntity *out)
{
    (void)logic;
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_selfAccountStored)
    {
        // The output is cleared as well, so a caller that ignores the result reads empty fields
        // instead of stale ones.
        memset(out, 0, sizeof(*out));
        return ZEL_FALSE;
    }
    *out = g_selfAccount;
    return ZEL_TRUE;
}

// FillParameters and MyEntitySearchAsType13 pass a null logic, so this function must go on working
// without it. With no account stored the answer is an empty text.
void AppLogicGetSelfEntityId(AppLogic *logic, char *out, ZelUint32 size)
{
    (void)logic;
    if (out == nullptr || size == 0)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    ZelStrLCpy(out, g_selfAccountStored ? g_selfAccount.entityID : "", size);
}

ZelBool AppLogicSendEventSelfAccountDataSarvoClientThread(AppLogic *logic, const SarvoClientPortalEntity *record)
{
    if (logic == nullptr || record == nullptr)
        return ZEL_FALSE;
    // Only posts the record to the logic; it does not touch g_selfAccount, which
    // AppLogicSetSelfAccountRecord fills.
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, record, sizeof(*record), logic);
}

ZelBool AppLogicSendEventSignedInSarvoClientThread(AppLogic *logic, const SarvoClientPortalSignInRecord *record)
{
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_USER_SIGNED_IN, record, sizeof(*record), logic);
}

ZelBool AppLogicSendEventSignedOutSarvoClientThread(AppLogic *logic, ZelUint32 cause)
{
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_USER_SIGNED_OUT, &cause, sizeof cause, logic);
}

ZelBool AppLogicSendEventUpdatePortalHistory(AppLogic *logic, const char *address, const char *user)
{
    // The address takes the first 257 bytes and the user the 128 after them, 385 in all. The block
    // starts zeroed, so the unused rest of each field is zero.
    unsigned char block[APP_PORTAL_HISTORY_RECORD_SIZE] = {};
    ZelStrLCpy(reinterpret_cast<char *>(block), address, 257);
    ZelStrLCpy(reinterpret_cast<char *>(block) + 257, user, 128);
    return AppLogicSendInternalEvent(APP_UPDATE_PORTAL_HISTORY, block, sizeof block, logic);
}

ZelBool AppLogicSendEventDirectCallFailedReport(AppLogic *logic)
{
    // Without data: a refusal is logged but not reported to the host.
    if (logic == nullptr || SarvoClientGetApiState() != SARVO_CLIENT_STATE_STARTED)
        return ZEL_FALSE;
    if (AppLogicOnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_DIRECT_CALL_FAILED, nullptr, 0, logic))
        return ZEL_TRUE;
    // The state is asked for again because a stop during the call can be the reason for the
    // refusal, and then it is no error worth logging.
    if (SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED)
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "AppLogicSendEventDirectCallFailedReport: OnEvent() returned error!");
    return ZEL_FALSE;
}

void AppLogicRefreshPortalPrefix(AppLogic *logic)
{
    // Prefixes are refreshed for sign-ins of kind CAC only. For the others the call does nothing.
    if (logic == nullptr || logic->loginType.load() != APP_YCSOAP_SIGN_IN_CAC)
        return;
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    request.type = 70;
    // The callback makes RunType send the ordinary reply for type 70, and
    // AppLogicGetPortalPrefixResponse turns that into the stored prefix and the host's event.
    SarvoClientSoapInterfaceMakeSoapRequest(logic, &request, AppConfigurationGetPortalAddress(&appConfig),
                                            AppConfigurationGetUserID(&appConfig),
                                            AppConfigurationGetPassword(&appConfig), &AppLogicGetPortalPrefixResponse);
}

bool AppLogicGetPortalPrefixResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    if (eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT || data == nullptr || size < 40)
        return true;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    const ZelUint32 result = ReadWord(bytes, 16);
    unsigned char block[24];
    memset(block, 0, sizeof block);
    memcpy(block, &result, 4);
    if (result == SARVO_CLIENT_PORTAL_SUCCESS)
    {
        char prefix[17];
        // The prefix field begins right behind the result word and covers bytes 20 to 39, hence
        // the minimum of 40 above. At most 16 characters are kept.
        ReadText(bytes, 20, 20, prefix, sizeof prefix);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            ZelStrLCpy(g_portalPrefix, prefix, sizeof g_portalPrefix);
        }
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Portal Prefix %s is updated", prefix);
        memcpy(block + 4, prefix, strlen(prefix));
    }
    else
        SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to retrieve Portal Prefix. Reason = %d", (int)result);
    // The host is told in either case: after a failure the block carries the result code and an
    // empty prefix, and the stored prefix stays as it was.
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_PORTAL_PREFIX, block, sizeof block);
    return true;
}
void SoapInterfaceStorePortalFeatures(ZelBool guest, const SarvoClientPortalFeatures *features)
{
    std::lock_guard<std::mutex> hold(g_lock);
    (guest ? g_guestFeatures : g_userFeatures) = *features;
}

void SoapInterfaceSetWebProxyChoice(ZelUint32 choice)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Takes the value as it is: 0 makes the next user request decide again, 1 means proxy, and any
    // other value makes user requests go direct.
    g_webProxyChoice = choice;
}

void SoapInterfaceSetClientType(ZelUint32 clientType) { g_clientType.store(clientType); }

void SoapInterfaceSetDisabled(ZelBool disabled) { g_disabled.store(disabled != ZEL_FALSE); }

void SoapInterfaceSetLectureModeDisabled(ZelBool disabled)
{
    const ZelUint8 off = disabled != ZEL_FALSE ? 1 : 0;
    SarvoClientSetEndpointEnableFlag(&off);
}

ZelBool SoapRequestStartMyMeeting(AppLogic *logic, const void *host, ZelUint32 size, const char *portalAddress,
                                  const char *user, const char *password, SarvoClientSoapReplyCallback callback)
{
    unsigned char bytes[SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE];
    CopyRecord(host, size, bytes);
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    request.type = kStartMyMeetingType;
    request.requestId = ReadWord(bytes, 4);
    // Only the request number and the 64 bytes of the reference number are taken over, so nothing
    // else from the host's record reaches the request.
    memcpy(request.fields, bytes + 8, kReferenceNumberSize);
    // The host's size bounds the record as for its own requests: one too
    // short for the reference number is refused.
    const ZelUint32 given = size < sizeof request ? size : (ZelUint32)sizeof request;
    // Type 7 needs 8 + 64 = 72 bytes, so a host record of 40 bytes is refused although the rebuilt
    // one is full size. A null record is passed on with size 0 and refused as too short.
    return SarvoClientSoapInterfaceMakeSoapRequestSized(logic, &request, host != nullptr ? given : 0, portalAddress,
                                                        user, password, callback);
}

ZelBool SoapInterfaceOnStartMyMeeting(AppLogic *logic, const void *block, ZelUint32 size)
{
    // The record asks for the own room whatever type it names; its join
    // flags are kept for the call it starts.
    unsigned char bytes[SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE];
    CopyRecord(block, size, bytes);
    SarvoClientPrivateSoapRequest request;
    memcpy(&request, bytes, sizeof request);
    request.type = kStartMyMeetingType;
    // The logic may turn the request down. The event still counts as handled, so the return value
    // is the same on both ways out.
    if (!LogicHandleSoapRequestForConference(logic, &request))
        return ZEL_TRUE;
    PortalDataCacheSignIn current = {};
    AppLogicGetCacheSignIn(logic, &current);
    // Receives the host's block and size and not the padded copy, so the check on the record's
    // length still sees what the host really sent.
    SoapRequestStartMyMeeting(logic, block, size, current.portalAddress, current.user, current.password, nullptr);
    Wipe(current.password, sizeof current.password);
    return ZEL_TRUE;
}

void LogicGetSoapRequestPortalAddress(unsigned char *request, const char *current, char *address, size_t capacity)
{
    // Types 55 and 81 may name a portal of their own at offset 8. For other types, or when that
    // field is empty, the current address is used and the record stays as it is.
    const ZelUint32 type = ReadWord(request, 0);
    const char *suffix = type == 55 ? "/services" : type == 81 ? "/services/" : nullptr;
    char given[257];
    ReadText(request, 8, 257, given, sizeof given);
    if (suffix == nullptr || given[0] == '\0')
    {
        ZelStrLCpy(address, current, capacity);
        return;
    }
    // The whole stays within the field's 256 characters; the request thread
    // of a sign-in type reads its portal from the record, so it gets the
    // same text.
    ZelStrLCat(given, suffix, sizeof given);
    // The record is changed in place, so the caller must pass a buffer of its own. Clearing the
    // whole field first leaves nothing of the old text behind the new one.
    memset(request + 8, 0, 257);
    memcpy(request + 8, given, strlen(given));
    ZelStrLCpy(address, given, capacity);
}

ZelBool SoapInterfaceOnPrivateInEvent(AppLogic *logic, const void *block, ZelUint32 size)
{
    // The current credentials: a guest session's own, else the account's.
    PortalDataCacheSignIn current = {};
    AppLogicGetCacheSignIn(logic, &current);
    const char *user = current.user;
    const char *password = current.password;
    char portal[257] = {};
    ZelStrLCpy(portal, current.portalAddress, sizeof portal);
    unsigned char bytes[SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE] = {};
    // 265 is 8 bytes of head plus the address field of 257. A shorter block cannot hold that
    // field, so it is passed on unchanged with the current portal address.
    if (block != nullptr && size >= 265)
    {
        CopyRecord(block, size, bytes);
        LogicGetSoapRequestPortalAddress(bytes, current.portalAddress, portal, sizeof portal);
        // From here on the private copy stands in for the host's block, since its address may have
        // been completed. The size is limited to the copy's length so that it is not read past its
        // end.
        block = bytes;
        if (size > sizeof bytes)
            size = sizeof bytes;
    }
    // The logic sees the request first and can keep it from being sent. Whether a thread was
    // started or not, the event is reported as handled.
    if (LogicHandleHostSoapRequest(logic, block, size))
        SarvoClientSoapInterfaceMakeSoapRequestSized(logic, block, size, portal, user, password, nullptr);
    // Wiped only after the call above, which is given a pointer into this structure as the
    // password.
    Wipe(current.password, sizeof current.password);
    return ZEL_TRUE;
}
