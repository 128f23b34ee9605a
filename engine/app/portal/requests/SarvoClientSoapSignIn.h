// The sign-in request types of the portal request threads: the user's
// sign-in (8), the guest sign-in by room link (57), the join by room key
// (58), the guest client version (60) and the login type (81), with the
// address helpers they share, the linking of the endpoint to the signed-in
// user or guest, the wait for the manager connection and the reports to the
// host.
//
// The sign-in threads and the logic event thread share the logic's sign-in
// state (an atomic: the logic sets it to 0 to cancel, a thread never writes
// over a 0) and the sign-in waiter, which the logic releases whenever the
// manager connection changes and when it cancels.
#ifndef SARVO_CLIENT_SOAP_SIGN_IN_H
#define SARVO_CLIENT_SOAP_SIGN_IN_H

#include "AppLogic.h"
#include "AppYcsoapClient.h"
#include "SarvoClientSoapRecords.h"
#include "ZelTypes.h"

// Events of the sign-in.
#define SARVO_CLIENT_OUT_EVENT_LOGIN 2300u
#define SARVO_CLIENT_OUT_EVENT_LINKED 2302u
#define SARVO_CLIENT_OUT_EVENT_ROOM_LINK 2305u
#define SARVO_CLIENT_OUT_EVENT_ROOM_LINK_CONFERENCE 2306u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_STATUS 202000u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_STOP_EPMP 201111u
#define SARVO_CLIENT_LOGIN_EVENT_SIZE 392u
#define SARVO_CLIENT_ROOM_LINK_EVENT_SIZE 268u
#define SARVO_CLIENT_ROOM_LINK_CONFERENCE_EVENT_SIZE 296u
#define SARVO_CLIENT_GUEST_JOIN_FAILURE_SIZE 1800u
#define SARVO_CLIENT_ROOM_KEY_JOIN_SIZE 24u
#define SARVO_CLIENT_LOGIN_TYPE_RESPONSE_SIZE 284u
// Internal events the sign-in posts.
#define APP_INTERNALEVENT_SELF_ACCOUNT_DATA 13u
#define APP_UPDATE_PORTAL_HISTORY 17u
#define APP_PORTAL_HISTORY_RECORD_SIZE 385u  // portal address char[257], user char[128]

// Sign-in states (the logic's loginState).
#define APP_LOGIN_VERSION 2u
#define APP_LOGIN_VERSION_REDIRECTED 3u
#define APP_LOGIN_USER_NAME 4u
#define APP_LOGIN_LOGGING_IN 5u
#define APP_LOGIN_LOGGED_IN 6u
#define APP_LOGIN_WAIT_LINK 7u
#define APP_LOGIN_LINKING 8u
#define APP_LOGIN_WAIT_CONFIRM 9u
#define APP_LOGIN_WAIT_BIND 10u

// Result codes of the sign-in.
#define SARVO_CLIENT_SIGN_IN_REDIRECT_REFUSED 6u
#define SARVO_CLIENT_SIGN_IN_NOT_LINKED 2002u
#define SARVO_CLIENT_SIGN_IN_CANCELLED 2003u
#define SARVO_CLIENT_SIGN_IN_OLD_PORTAL 2004u
#define SARVO_CLIENT_SIGN_IN_NO_ADDRESS 2006u
#define SARVO_CLIENT_SIGN_IN_BUSY 2007u
#define SARVO_CLIENT_SIGN_IN_NO_NAME 1008u
#define SARVO_CLIENT_SIGN_IN_JOIN_REFUSED 1020u

// Address helpers ---------------------------------------------------------------

// "http://" + address when it holds no "//"; true when it changed.
ZelBool SoapInterfaceAddHttpScheme(char *address, ZelUint32 size);
// "https://" in place of "http://" (ignoring case); true when it changed.
ZelBool SoapInterfaceSwitchToHttps(char *address, ZelUint32 size);
// Whether the text after "//" names an IPv6 literal (two ':' after an
// optional scheme).
ZelBool SoapInterfaceIsIpv6Host(const char *text);
// A redirect from current (http) to the same address over https: result is
// the location cut after its first "/services/"; false (result untouched)
// for any other redirect.
ZelBool SoapInterfaceGetRedirectedPortalAddress(const char *current, const char *location, char *result,
                                                ZelUint32 size);

// The manager address of a sign-in answer ("identifier@host[:port][;...]"):
// identifier, host, port ("17992" when none) and whether the parameters ask
// for "transport" "tls". An empty address part takes the host of the
// sign-in address. False when the text holds no "@" (identifier empty, the
// whole text the address).
typedef struct SoapManagerAddress
{
    char identifier[64];
    char host[192];
    char port[8];
    ZelUint8 secure;
} SoapManagerAddress;
ZelBool SoapInterfaceParseManagerAddress(const char *smaddress, const char *signInAddress, SoapManagerAddress *out);
// A proxy text of a sign-in answer: kind 1 "host[:port]", kind 2 a reverse
// proxy "scheme://host[:port]" (the scheme stays in the host). Port "443"
// when none.
void SoapInterfaceParseProxyAddress(const char *text, ZelUint32 kind, char *host, ZelUint32 hostSize, char *port,
                                    ZelUint32 portSize);

// Reports --------------------------------------------------------------------------

// OUT ROOM_LINK: the outcome (0 success) of one stage of a room link, with
// the portal address or other text of that stage.
typedef struct SarvoClientOutEventRoomLink
{
    ZelUint32 error;
    ZelUint32 stage;
    char text[257];
    ZelUint8 reserved[3];
} SarvoClientOutEventRoomLink;
static_assert(sizeof(SarvoClientOutEventRoomLink) == SARVO_CLIENT_ROOM_LINK_EVENT_SIZE, "host record layout");
void SoapInterfaceSendRoomLinkEvent(AppLogic *logic, ZelUint32 stage, const char *address, ZelUint32 error);
void SoapInterfaceSendRoomLinkConferenceEvent(AppLogic *logic, const char *version, const char *download,
                                              ZelUint32 pluginError);
// LINKED with code, then SIGNED_IN (error 0 and linked) or SIGNED_OUT {0,
// code, guest}; the sign-in state becomes idle.
void LoginReportLinkState(AppLogic *logic, ZelUint32 error, ZelUint32 code, ZelBool linked, ZelBool guest);

// Whether the account password may go to a plain http address (off: the
// sign-in moves to https first). For portals that speak only http.
void SoapInterfaceSetPlainHttpPassword(ZelBool allowed);
ZelBool SoapInterfaceGetPlainHttpPassword(void);

// Hooks of the request threads ----------------------------------------------------

// Whether the type is one of this unit's; the bytes its record must hold.
ZelBool SoapSignInHandlesType(ZelUint32 type);
ZelUint32 SoapSignInMinimumSize(ZelUint32 type);
// The type's fields from the request record into the parameter record.
void SoapSignInReadRequest(ZelUint32 type, const unsigned char *bytes, ZelUint32 size, SoapParameterRecord *p);
// The service the thread's client starts with; whether the request is a
// guest's (no credentials, its own web-proxy choice).
const char *SoapSignInServiceName(AppLogic *logic, ZelUint32 type);
ZelBool SoapSignInIsGuest(ZelUint32 type);

// What the thread hands to the type's steps.
typedef struct SoapSignInRun
{
    AppLogic *logic;
    AppYcsoapRequestContext *context;
    SoapParameterRecord *parameters;
    ZelUint32 webProxyChoice;  // the request's own (guest) or the shared one when it started
    // Delivers the private result (to the caller's callback or the host).
    void (*deliver)(void *owner, ZelUint32 id, void *data, ZelUint32 size);
    void *owner;
} SoapSignInRun;
void SoapSignInRunType(SoapSignInRun *run);

#endif  // SARVO_CLIENT_SOAP_SIGN_IN_H
