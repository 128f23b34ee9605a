// The portal operations that bring an endpoint onto a portal and into a
// conference (version checks, the browser access key, user and guest
// sign-in, endpoint links, joins) and the portal version and participant
// media operations. Each runs the client's frame (AppYcsoapClient.h): it
// writes its request, posts it under its SOAP action to the context's
// service path, reads the expected reply into its record and returns 0,
// 2000, 2001 or the HTTP status. The records belong to the calling request
// thread; the operations read only the inputs named here.
#ifndef APP_YCSOAP_OPERATIONS_H
#define APP_YCSOAP_OPERATIONS_H

#include "AppYcsoapClient.h"
#include "AppYcsoapEntity.h"
#include "ZelProtocolConstants.h"

// The namespaces of the portal's interface on its two hosts.
#define APP_YCSOAP_NS_USER ZEL_NAMESPACE_YCSOAP_PORTAL_HOST "/user"
#define APP_YCSOAP_NS_USER_V1_1 ZEL_NAMESPACE_YCSOAP_PORTAL_HOST "/user/v1_1"
#define APP_YCSOAP_NS_GUEST ZEL_NAMESPACE_YCSOAP_PORTAL_HOST "/guest"
#define APP_YCSOAP_NS_GENERAL ZEL_NAMESPACE_YCSOAP_PORTAL_HOST "/general"
#define APP_YCSOAP_NS_DESKTOP ZEL_NAMESPACE_YCSOAP_WEB_SERVICES_HOST "/desktop"
#define APP_YCSOAP_NS_CAC ZEL_NAMESPACE_YCSOAP_WEB_SERVICES_HOST "/cac"
#define APP_YCSOAP_NS_LICENSE ZEL_NAMESPACE_YCSOAP_WEB_SERVICES_HOST "/license"

// The user kind of a smart-card (CAC) user.
#define APP_YCSOAP_USER_KIND_CAC 4

// Proxy kinds of the sign-in replies.
#define APP_YCSOAP_PROXY_MEDIA 1
#define APP_YCSOAP_PROXY_REVERSE 2

typedef struct AppYcsoapClientVersionRecord
{
    AppYcsoapRecordHeader header;
    ZelUint32 clientType;      // in
    char currentTag[257];      // out
    char installerUri[936];    // out
} AppYcsoapClientVersionRecord;

typedef struct AppYcsoapBrowserAccessKeyRecord
{
    AppYcsoapRecordHeader header;
    char key[257];  // out
} AppYcsoapBrowserAccessKeyRecord;

typedef struct AppYcsoapJoinConferenceRecord
{
    AppYcsoapRecordHeader header;
    char conferenceId[129];
    char extension[129];
    char pin[17];
    char referenceNumber[64];
} AppYcsoapJoinConferenceRecord;

typedef struct AppYcsoapJoinIpcConferenceRecord
{
    AppYcsoapRecordHeader header;
    char localPart[129];
    char domain[257];
    char pin[17];
    char referenceNumber[64];
} AppYcsoapJoinIpcConferenceRecord;

typedef struct AppYcsoapStartMyConferenceRecord
{
    AppYcsoapRecordHeader header;
    char referenceNumber[64];  // in
    char status[9];            // out
} AppYcsoapStartMyConferenceRecord;

// The sign-in replies' copy, shared by the user's and the guest's record.
typedef struct AppYcsoapSignInResult
{
    char pak[257];
    char smAddress[259];
    char proxyAddress[257];
    char reverseProxy[257];
    ZelUint32 proxyKind;
    char clientIpAddress[48];
    char locTag[40];
    char pak2[257];
} AppYcsoapSignInResult;

typedef struct AppYcsoapLogInRecord
{
    AppYcsoapRecordHeader header;
    ZelUint32 userKind;    // in
    ZelUint32 clientType;  // in
    AppYcsoapSignInResult signIn;
    char redirectAddress[257];  // the Location of a 302
} AppYcsoapLogInRecord;

// The endpoint's description some link requests carry.
typedef struct AppYcsoapEndpointDetails
{
    char applicationName[129];
    char applicationVersion[65];
    char applicationOs[129];
    char deviceModel[129];  // sent cut to 73 characters
} AppYcsoapEndpointDetails;

typedef struct AppYcsoapLinkEndpointRecord
{
    AppYcsoapRecordHeader header;
    ZelUint32 userKind;
    ZelUint32 clientType;
    char endpointId[129];
    AppYcsoapEndpointDetails details;
    ZelUint8 pak2;  // 1: ask for pak2
    AppYcsoapPortalEntity entity;  // out
} AppYcsoapLinkEndpointRecord;

typedef struct AppYcsoapLogInGuestRecord
{
    AppYcsoapRecordHeader header;
    char roomKey[128];    // in
    char guestName[128];  // in
    ZelUint32 guestId;    // out from here
    ZelUint8 roomLocked;
    ZelUint8 roomHasPin;
    char userName[40];
    AppYcsoapSignInResult signIn;
} AppYcsoapLogInGuestRecord;

typedef struct AppYcsoapLinkEndpointGuestRecord
{
    AppYcsoapRecordHeader header;
    ZelUint32 guestId;
    char endpointId[129];
    char vrIp[257];
    ZelUint32 clientType;
    AppYcsoapEndpointDetails details;
    ZelUint8 pak2;
    ZelUint8 ok;  // out: 1 when the reply's OK is exactly "OK"
} AppYcsoapLinkEndpointGuestRecord;

typedef struct AppYcsoapJoinConferenceGuestRecord
{
    AppYcsoapRecordHeader header;
    ZelUint32 guestId;
    char pin[17];
    char referenceNumber[64];
    ZelUint8 ok;  // out
} AppYcsoapJoinConferenceGuestRecord;

typedef struct AppYcsoapPortalVersionRecord
{
    AppYcsoapRecordHeader header;
    char redirectUrl[257];    // out, for a 302
    char portalVersion[256];  // out
} AppYcsoapPortalVersionRecord;

typedef struct AppYcsoapParticipantMediaRecord
{
    AppYcsoapRecordHeader header;
    char conferenceId[129];
    char participantId[129];
} AppYcsoapParticipantMediaRecord;

ZelInt32 AppYcsoapGetClientVersion(AppYcsoapRequestContext *context, AppYcsoapClientVersionRecord *record,
                                   ZelInt32 *status);
ZelInt32 AppYcsoapGetClientVersionAsGuest(AppYcsoapRequestContext *context, AppYcsoapClientVersionRecord *record,
                                          ZelInt32 *status);
ZelInt32 AppYcsoapGetBrowserAccessKey(AppYcsoapRequestContext *context, AppYcsoapBrowserAccessKeyRecord *record,
                                      ZelInt32 *status);
ZelInt32 AppYcsoapJoinConference(AppYcsoapRequestContext *context, AppYcsoapJoinConferenceRecord *record);
ZelInt32 AppYcsoapJoinIpcConference(AppYcsoapRequestContext *context, AppYcsoapJoinIpcConferenceRecord *record);
ZelInt32 AppYcsoapStartMyConference(AppYcsoapRequestContext *context, AppYcsoapStartMyConferenceRecord *record);
ZelInt32 AppYcsoapLogIn(AppYcsoapRequestContext *context, AppYcsoapLogInRecord *record, ZelBool withClientType);
ZelInt32 AppYcsoapLinkEndpoint(AppYcsoapRequestContext *context, AppYcsoapLinkEndpointRecord *record);
ZelInt32 AppYcsoapLogInGuest(AppYcsoapRequestContext *context, AppYcsoapLogInGuestRecord *record);
ZelInt32 AppYcsoapLinkEndpointGuest(AppYcsoapRequestContext *context, AppYcsoapLinkEndpointGuestRecord *record);
ZelInt32 AppYcsoapJoinConferenceGuest(AppYcsoapRequestContext *context, AppYcsoapJoinConferenceGuestRecord *record);
// Forms "<address>/linkendpoint.ajax?id=...&version=...&clientType=..." into
// url (url size bytes); nothing is sent. Logs the HTTP error line when
// status is not 200 and returns 2000.
ZelInt32 AppYcsoapBrowserBasedLinkEndpoint(const char *portalAddress, const char *endpointId, const char *version,
                                           ZelUint32 clientType, ZelInt32 status, char *url, size_t size);

ZelInt32 AppYcsoapGetPortalVersionRequest(AppYcsoapRequestContext *context, AppYcsoapPortalVersionRecord *record,
                                          const char *serviceName);
ZelInt32 AppYcsoapMuteAudioRequest(AppYcsoapRequestContext *context, AppYcsoapParticipantMediaRecord *record);
ZelInt32 AppYcsoapUnmuteAudioRequest(AppYcsoapRequestContext *context, AppYcsoapParticipantMediaRecord *record);
ZelInt32 AppYcsoapStartVideoRequest(AppYcsoapRequestContext *context, AppYcsoapParticipantMediaRecord *record);
ZelInt32 AppYcsoapStopVideoRequest(AppYcsoapRequestContext *context, AppYcsoapParticipantMediaRecord *record);

// The builders of the operations above: the request text appended to
// request; false when it cannot be made (or, for the version checks, for a
// client type beyond 10).
ZelBool GenerateClientVersionRequestHC(const AppYcsoapRequestContext *context,
                                       const AppYcsoapClientVersionRecord *record, ZelBool asGuest,
                                       ZelString *request);
ZelBool GenerateBrowserAccessKeyRequestHC(const AppYcsoapRequestContext *context, ZelString *request);
ZelBool GenerateJoinConferenceRequestHC(const AppYcsoapRequestContext *context,
                                        const AppYcsoapJoinConferenceRecord *record, ZelString *request);
ZelBool GenerateJoinIpcConferenceRequestHC(const AppYcsoapRequestContext *context,
                                           const AppYcsoapJoinIpcConferenceRecord *record, ZelString *request);
ZelBool GenerateStartMyConferenceRequestHC(const AppYcsoapRequestContext *context,
                                           const AppYcsoapStartMyConferenceRecord *record, ZelString *request);
ZelBool GenerateLogInRequestHC(const AppYcsoapRequestContext *context, const AppYcsoapLogInRecord *record,
                               ZelBool withClientType, ZelString *request);
ZelBool GenerateLinkEndpointRequestHC(const AppYcsoapRequestContext *context, const AppYcsoapLinkEndpointRecord *record,
                                      ZelString *request);
ZelBool GenerateLogInGuestRequestHC(const AppYcsoapRequestContext *context, const AppYcsoapLogInGuestRecord *record,
                                    ZelString *request);
ZelBool GenerateLinkEndpointGuestRequestHC(const AppYcsoapRequestContext *context,
                                           const AppYcsoapLinkEndpointGuestRecord *record, ZelString *request);
ZelBool GenerateJoinConferenceGuestRequestHC(const AppYcsoapRequestContext *context,
                                             const AppYcsoapJoinConferenceGuestRecord *record, ZelString *request);
ZelBool GenerateGetPortalVersionRequestHC(const AppYcsoapRequestContext *context, const char *serviceName,
                                          ZelString *request);
// element is "MuteAudioRequest", "UnmuteAudioRequest", "StartVideoRequest"
// or "StopVideoRequest".
ZelBool GenerateParticipantMediaRequestHC(const char *element, const AppYcsoapParticipantMediaRecord *record,
                                          ZelString *request);

#endif  // APP_YCSOAP_OPERATIONS_H
