// The portal account in the logic: room links, the portal history, the
// self-account record, the portal communication status after a sign-in and
// the cancel of a running sign-in.
//
// Room links and the host's requests run on the logic event thread (the
// history requests on the host's thread, over the configuration store's own
// lock); the self-account record is written only by the event thread and
// read by request threads through a copy under a lock.
#ifndef APP_LOGIC_PORTAL_ACCOUNT_H
#define APP_LOGIC_PORTAL_ACCOUNT_H

#include "AppHelperEvent.h"
#include "AppLogic.h"
#include "SarvoClientSoapRecords.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_IN_EVENT_ROOM_LINK_EX 1606u
#define SARVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER 1605u
#define SARVO_CLIENT_REQUEST_GET_PORTAL_HISTORY 100700u
#define SARVO_CLIENT_REQUEST_SET_PORTAL_HISTORY 100701u
#define SARVO_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE 2307u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS 201900u
#define APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS 20u
#define SARVO_CLIENT_PORTAL_HISTORY_SIZE 1964u
#define SARVO_CLIENT_PORTAL_HISTORY_ENTRY 392u
#define SARVO_CLIENT_PORTAL_HISTORY_ENTRIES 5u
#define SARVO_CLIENT_IN_EVENT_LOGIN_CANCEL 1601u
#define SARVO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS 3240u
#define SARVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS 3260u
#define SARVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_PARTICIPANT 3270u
#define SARVO_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT 2820u
#define SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_RESULT 2855u
#define SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_PARTICIPANT_RESULT 2856u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS 301600u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO 302105u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA 302150u
#define SARVO_CLIENT_SELF_ACCOUNT_DATA_SIZE 1168u
#define SARVO_CLIENT_REQUEST_GET_PORTAL_FEATURES 102510u
#define SARVO_CLIENT_OUT_EVENT_PORTAL_FEATURES 2715u
// The features request's answer record: its header, then the list.
#define SARVO_CLIENT_PORTAL_FEATURES_RESPONSE_SIZE 160u
#define SARVO_CLIENT_FEATURE_SCHEDULED_ROOM 1u
#define SARVO_CLIENT_FEATURE_TLS_TUNNELING 6u
#define SARVO_CLIENT_IN_EVENT_PORTAL_SERVICE 4000u
#define SARVO_CLIENT_OUT_EVENT_PORTAL_SERVICE 3000u
#define SARVO_CLIENT_PORTAL_SERVICE_RECORD_SIZE 37280u
// The request type of a portal service that does not exist.
#define SARVO_CLIENT_PORTAL_SERVICE_UNKNOWN 88u
// The room-settings result of a request that was not sent.
#define SARVO_CLIENT_ROOM_SETTINGS_NOT_SENT 1025u
// Conference-control records: request identifier, command, PIN char[17],
// conference char[129], and for a participant its identifier char[129].
#define SARVO_CLIENT_CONTROL_ALL_SIZE 154u
#define SARVO_CLIENT_CONTROL_PARTICIPANT_SIZE 283u

// Cancels a running sign-in: state 0 and the sign-in waiter released.
void AppLogicCancelSignIn(AppLogic *logic);

// Whether a room link's portal is the signed-in user's: the hosts (scheme,
// user part, port, path and letter case dropped) are equal.
ZelBool AppLogicIsUsersPortal(const char *configuredPortal, const char *linkPortal);
// IN event ROOM_LINK_EX (644 bytes; the short form is widened before).
void OnGuiRoomLinkEx(AppLogic *logic, const void *record, ZelUint32 size);
// The join flags of the last room link or join request: privacy,
// microphone muted, speaker muted.
void AppLogicGetJoinFlags(ZelUint8 flags[3]);

// Requests 100700 and 100701: 0, or 2 for a size other than 1964.
ZelUint32 GetPortalHistory(void *record, ZelUint32 size);
ZelUint32 SetPortalHistory(const void *record, ZelUint32 size);
// APP_UPDATE_PORTAL_HISTORY: portal address char[257], user char[128].
void LogicProcessUpdatePortalHistory(const void *data, AppLogic *logic);

// APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS: one byte, 1 reachable.
// Queues it; true when queued.
ZelBool AppLogicSendEventPortalCommunicationStatus(AppLogic *logic, ZelUint8 reachable);
void LogicProcessPortalCommunicationStatus(const void *block, AppLogic *logic);
// APP_INTERNALEVENT_SELF_ACCOUNT_DATA.
void LogicProcessSelfAccountData(AppLogic *logic, const SarvoClientPortalEntity *record);
// Forgets the self account, the communication status, both feature lists,
// the web-proxy choice and the secure manager connection (sign-out).
void AppLogicForgetPortalAccount(AppLogic *logic);

// The current credentials: the guest session's sign-in record while a guest
// session runs, the configuration otherwise (cut to size - 1 characters).
void AppLogicGetCurrentPortalAddress(AppLogic *logic, char *out, ZelUint32 size);
void AppLogicGetCurrentUserId(AppLogic *logic, char *out, ZelUint32 size);
void AppLogicGetCurrentPortalVersion(AppLogic *logic, char *out, ZelUint32 size);
ZelBool AppLogicHasCurrentPassword(AppLogic *logic);
// "" unless the manager connection is Active; then the user the manager
// bound, or the current user when it bound none.
void AppLogicGetSignedInUserId(AppLogic *logic, char *out, ZelUint32 size);
// Request 302150 (1168 bytes): byte 0 is 1 and the self-account record
// follows at 4 when one is stored; 2 for another size.
ZelUint32 GetSelfAccountData(void *out, AppLogic *logic, ZelUint32 size);

// Asks the portal to end the user's other sessions (not on portals before
// 3.1, which cannot).
void OnGenerateAllLogout(AppLogic *logic);
// The callback of generate-authentication-token requests: the portal's
// reachability to the logic, then the logout of the other sessions.
bool AppLogicGenerateAuthenticationTokenResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size);

// The portal's features: a user list and a guest list, each unknown until
// a features request answered it (an answered list may be empty). The
// portal request threads store them: the user list is logged, decides the
// configuration's TLS-tunnelling mark ("Enable Sarvo proxy TLS") and goes to
// the host as OUT 2715; the guest list is logged.
void AppLogicStoreUserPortalFeatures(AppLogic *logic, const SarvoClientPortalFeatures *list);
void AppLogicStoreGuestPortalFeatures(AppLogic *logic, const SarvoClientPortalFeatures *list);
// Both lists (guestOnly: the guest list) empty and unknown again.
void AppLogicForgetPortalFeatures(AppLogic *logic, ZelBool guestOnly);
ZelBool AppLogicArePortalFeaturesKnown(AppLogic *logic, ZelBool guest);
// The callback of the features request: on the portal's success, the
// portal prefix (asked for in a certificate-card log-in when unknown) and
// the endpoint details, as the features allow.
bool AppLogicGetPortalFeaturesResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size);
// The portal-features request (type 54) with the current credentials,
// answered through AppLogicGetPortalFeaturesResponse.
void AppLogicRequestPortalFeatures(AppLogic *logic);
// The generate-authentication-token request (type 53) for the endpoint
// with the current credentials, answered through
// AppLogicGenerateAuthenticationTokenResponse; the request thread keeps the
// token it brings.
void AppLogicRequestAuthenticationToken(AppLogic *logic);
// The enabled byte of type from the guest list in a guest session, else the
// user list; unknown lists give fallback, 0 for TLS tunnelling and CDR 2.1
// (the configured "Sarvo proxy TLS" for TLS tunnelling of an unknown user
// list); unlisted TLS tunnelling and CDR 2.1 give 0.
ZelUint8 AppLogicGetPortalFeature(AppLogic *logic, ZelUint32 type, ZelUint8 fallback);
// 2 when the user features are unknown or lack the scheduled room, else 1
// when it is disabled and 0 when enabled.
ZelUint32 AppLogicIsScheduledRoomDisabled(AppLogic *logic);
// kind 1 the user list, kind 2 the guest list (any other kind: the guest
// list in a guest session): CDR version 2 when CDR 2.1 is enabled, else 1;
// whether endpoint details are enabled.
ZelUint32 AppLogicGetCdrVersion(AppLogic *logic, ZelUint32 kind);
ZelBool AppLogicIsEndpointDetailsEnabled(AppLogic *logic, ZelUint32 kind);
// Request 102510 (140 bytes): the user list in host form, types outside 1
// to 16 given as 17.
ZelUint32 AppLogicGetPortalFeatures(AppLogic *logic, void *out, ZelUint32 size);
void LogPortalFeatures(const SarvoClientPortalFeatures *list, ZelBool guest);

// IN event 4000: a portal service (the record's first u32 a service value,
// then the request's fields), made as its request type with the current
// credentials; the answer reaches the host as OUT 3000.
void OnGuiPortalService(AppLogic *logic, const void *data, ZelUint32 size);
// The services of IN event PORTAL_SERVICE, the first u32 of its block.
typedef enum SarvoClientPortalService
{
    SARVO_CLIENT_SERVICE_TYPE_DIRECT_CALL = 0,
    SARVO_CLIENT_SERVICE_SEARCH = 1,
    SARVO_CLIENT_SERVICE_INVITE_TO_CONFERENCE = 2,
    SARVO_CLIENT_SERVICE_DROP_PARTICIPANT = 3,
    SARVO_CLIENT_SERVICE_JOIN_CONFERENCE = 4,
    SARVO_CLIENT_SERVICE_GET_CONFERENCE_ID = 5,
} SarvoClientPortalService;
// The request type of a service value: 18, 12, 23, 33, 5, 52; 88 (logged)
// for an unknown one.
ZelUint32 GetPrivateFuncForPortalService(ZelUint32 service);
// Keeps the join flags of a joining request (and logs them); true when the
// request may be made.
ZelBool LogicHandleSoapRequestForConference(AppLogic *logic, const SarvoClientPrivateSoapRequest *request);
// The same for a host's own portal request (IN 201000) of size bytes.
ZelBool LogicHandleHostSoapRequest(AppLogic *logic, const void *block, ZelUint32 size);
// The callback of portal-service requests: OUT 3000 with the service value
// and the response's fields after its header.
bool AppLogicPortalServiceResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size);

// IN events 3240, 3260 and 3270: lock and unlock of the own room or the
// current conference's room, and the conference-control commands. A request
// that is not sent is answered at once (1025 or 1001).
void OnGuiControlConferenceRoomSettings(AppLogic *logic, const void *data, ZelUint32 size);
void OnGuiConferenceControlAllParticipants(const void *data, AppLogic *logic, ZelUint32 size);
void OnGuiConferenceControlParticipant(const void *data, AppLogic *logic, ZelUint32 size);

// The browser-based endpoint link of a sign-in that arrived with the
// portal's cookie: the sign-in record is kept (a copy, wiped when dropped)
// while the host's browser links the endpoint; the link request (type 11,
// to the kept record's portal) answers with the kept record, sent on as the
// host's sign-in with the cookie mark cleared. A new record replaces a kept
// one.
void AppLogicSaveSignInForBrowserLink(AppLogic *logic, const SarvoClientPortalSignInRecord *record);
ZelBool AppLogicHasSavedSignIn(void);
ZelBool LogicSendBrowserLinkRequest(AppLogic *logic);
bool AppLogicBrowserBasedLinkEndpointResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size);
// Both: keeps the record and asks for the link.
void LogicSignInThroughBrowserLink(AppLogic *logic, const SarvoClientPortalSignInRecord *record);

// The current sign-in's texts for the contact cache's searches (portal,
// user, password, own entity identifier).
struct PortalDataCacheSignIn;
void AppLogicGetCacheSignIn(AppLogic *logic, PortalDataCacheSignIn *texts);

// Ends the credential report thread and joins it (the logic's stop).
void AppLogicCredentialReportStop(AppLogic *logic);

// Registers the operations and handlers above; called at start.
void AppLogicPortalAccountRegister(void);

#endif  // APP_LOGIC_PORTAL_ACCOUNT_H
