// The portal operations beyond sign-in: the directory and contacts,
// conference control and room administration, webcasts and PINs, tokens,
// portal features, banners and recordings, room URLs and the account, and
// the lecture, endpoint-details, session and moderation operations. Each runs
// the client's frame (AppYcsoapFrame.h) with its own request text, SOAP
// action and reader, and returns 0, 2000, 2001, the HTTP status or the
// plug-in result. The service path is the caller's: it is set on the context
// before the operation runs.
//
// Records belong to the calling request thread. List replies fill at most 32
// entities; every copied text is cut to its member and terminated. The two
// records holding a ZelString (the webcast URL and the password-change page)
// are freed with their Destruct function.
#ifndef APP_YCSOAP_CATALOG_H
#define APP_YCSOAP_CATALOG_H

#include "AppYcsoapOperations.h"

// Sign-in kinds, by the portal's login type texts.
#define APP_YCSOAP_SIGN_IN_PORTAL 1
#define APP_YCSOAP_SIGN_IN_OAUTH2 2
#define APP_YCSOAP_SIGN_IN_SAML 3
#define APP_YCSOAP_SIGN_IN_CAC 4

// The legacy-device kind of call and invitation targets.
#define APP_YCSOAP_TARGET_LEGACY 3

#define APP_YCSOAP_FEATURE_LIST_SIZE 17
#define APP_YCSOAP_ACCESS_OPTION_LIST_SIZE 17
#define APP_YCSOAP_LOGIN_ATTEMPT_LIST_SIZE 5
#define APP_YCSOAP_RECORDING_PROFILE_LIST_SIZE 16

// Directory and contacts ------------------------------------------------------------

// The searches (Search, SearchMyContacts, SearchByEntityID,
// GetEntityByEntityID) and their results.
typedef struct AppYcsoapSearchRecord
{
    AppYcsoapRecordHeader header;
    ZelInt32 start;
    ZelInt32 limit;
    ZelUint32 sortBy;     // non-zero: by extension, zero: by name
    ZelUint32 direction;  // non-zero: descending
    char query[257];
    char entityId[129];   // SearchByEntityID and GetEntityByEntityID
    ZelUint8 fullFilter;  // SearchByEntityID: 1 adds sortBy, dir and query
    ZelInt32 total;       // out
    ZelInt32 count;       // out: entities filled
    AppYcsoapPortalEntity entities[APP_YCSOAP_ENTITY_LIST_SIZE];
} AppYcsoapSearchRecord;

// GetEntityByRoomKey and MyAccount.
typedef struct AppYcsoapEntityRecord
{
    AppYcsoapRecordHeader header;
    char roomKey[257];
    AppYcsoapPortalEntity entity;  // out
} AppYcsoapEntityRecord;

typedef struct AppYcsoapContactRecord
{
    AppYcsoapRecordHeader header;
    char entityId[129];
} AppYcsoapContactRecord;

typedef struct AppYcsoapDirectCallRecord
{
    AppYcsoapRecordHeader header;
    ZelUint32 targetKind;
    char entityId[129];
    char invite[257];  // a legacy device's address
} AppYcsoapDirectCallRecord;

ZelInt32 AppYcsoapGetEntityByRoomKey(AppYcsoapRequestContext *context, AppYcsoapEntityRecord *record);
ZelInt32 AppYcsoapSearchRequest(AppYcsoapRequestContext *context, AppYcsoapSearchRecord *record);
ZelInt32 AppYcsoapDirectCallRequest(AppYcsoapRequestContext *context, AppYcsoapDirectCallRecord *record);
ZelInt32 AppYcsoapSearchMyContactsRequest(AppYcsoapRequestContext *context, AppYcsoapSearchRecord *record);
ZelInt32 AppYcsoapMyAccountRequest(AppYcsoapRequestContext *context, AppYcsoapEntityRecord *record);
ZelInt32 AppYcsoapAddToMyContactsRequest(AppYcsoapRequestContext *context, AppYcsoapContactRecord *record);
ZelInt32 AppYcsoapRemoveFromMyContactsRequest(AppYcsoapRequestContext *context, AppYcsoapContactRecord *record);
ZelInt32 AppYcsoapSearchByEntityIdRequest(AppYcsoapRequestContext *context, AppYcsoapSearchRecord *record);
ZelInt32 AppYcsoapGetEntityByEntityIdRequest(AppYcsoapRequestContext *context, AppYcsoapSearchRecord *record);

// Conference control and rooms ---------------------------------------------------------

typedef struct AppYcsoapInviteRecord
{
    AppYcsoapRecordHeader header;
    char conferenceId[129];
    ZelUint32 inviteeKind;
    char entityId[129];
    char invite[257];
} AppYcsoapInviteRecord;

typedef struct AppYcsoapParticipantsRecord
{
    AppYcsoapRecordHeader header;
    char conferenceId[129];
    ZelInt32 start;
    ZelInt32 limit;
    ZelUint32 direction;
    ZelInt32 total;       // out
    ZelInt32 count;       // out
    ZelInt32 recorderId;  // out, 0 when the reply has none
    AppYcsoapPortalEntity entities[APP_YCSOAP_ENTITY_LIST_SIZE];
} AppYcsoapParticipantsRecord;

// The room operations: create (name, extension; the new room comes back in
// entity), delete, room PIN, lock and unlock (moderatorPin when set).
typedef struct AppYcsoapRoomRecord
{
    AppYcsoapRecordHeader header;
    char roomId[129];
    char pin[17];
    char moderatorPin[17];
    char name[129];
    char extension[65];
    AppYcsoapPortalEntity entity;  // out
} AppYcsoapRoomRecord;

// Operations with nothing to send or keep besides the frame's members.
typedef struct AppYcsoapPlainRecord
{
    AppYcsoapRecordHeader header;
} AppYcsoapPlainRecord;

ZelInt32 AppYcsoapInviteToConferenceRequest(AppYcsoapRequestContext *context, AppYcsoapInviteRecord *record);
ZelInt32 AppYcsoapDropParticipantRequest(AppYcsoapRequestContext *context, AppYcsoapParticipantMediaRecord *record);
ZelInt32 AppYcsoapGetParticipantsRequest(AppYcsoapRequestContext *context, AppYcsoapParticipantsRecord *record);
ZelInt32 AppYcsoapCreateRoomRequest(AppYcsoapRequestContext *context, AppYcsoapRoomRecord *record);
ZelInt32 AppYcsoapDeleteRoomRequest(AppYcsoapRequestContext *context, AppYcsoapRoomRecord *record);
ZelInt32 AppYcsoapCreateRoomPinRequest(AppYcsoapRequestContext *context, AppYcsoapRoomRecord *record);
ZelInt32 AppYcsoapRemoveRoomPinRequest(AppYcsoapRequestContext *context, AppYcsoapRoomRecord *record);
ZelInt32 AppYcsoapLockRoomRequest(AppYcsoapRequestContext *context, AppYcsoapRoomRecord *record);
ZelInt32 AppYcsoapUnlockRoomRequest(AppYcsoapRequestContext *context, AppYcsoapRoomRecord *record);
ZelInt32 AppYcsoapLogoutRequest(AppYcsoapRequestContext *context, AppYcsoapPlainRecord *record);

// Webcasts, PINs, scheduled rooms, invitations ------------------------------------------

// The webcast URL and PIN and the moderator PIN of a room (pin only for the
// create-PIN operations).
typedef struct AppYcsoapRoomPinRecord
{
    AppYcsoapRecordHeader header;
    char roomId[129];
    char pin[17];
} AppYcsoapRoomPinRecord;

typedef struct AppYcsoapWebcastUrlRecord
{
    AppYcsoapRecordHeader header;
    char roomId[129];
    ZelString webcastUrl;          // out, made with the context's allocator
    ZelUint8 webcastUrlMade;       // 1 once webcastUrl was constructed
    ZelUint8 hasWebcastPin;        // out
} AppYcsoapWebcastUrlRecord;

typedef struct AppYcsoapScheduledRoomRecord
{
    AppYcsoapRecordHeader header;
    ZelUint8 setPin;
    char extension[17];           // out from here
    char pin[5];
    char inviteContent[1500];
    char inviteSubject[1500];
    char roomUrl[257];
} AppYcsoapScheduledRoomRecord;

typedef struct AppYcsoapInviteContentRecord
{
    AppYcsoapRecordHeader header;
    char roomId[129];
    char content[1500];  // out
    char subject[1500];  // out
} AppYcsoapInviteContentRecord;

typedef struct AppYcsoapConferenceIdRecord
{
    AppYcsoapRecordHeader header;
    char conferenceId[129];  // out; kept when the reply has none
} AppYcsoapConferenceIdRecord;

ZelInt32 AppYcsoapCreateWebcastUrlRequest(AppYcsoapRequestContext *context, AppYcsoapRoomPinRecord *record);
ZelInt32 AppYcsoapRemoveWebcastUrlRequest(AppYcsoapRequestContext *context, AppYcsoapRoomPinRecord *record);
ZelInt32 AppYcsoapCreateWebcastPinRequest(AppYcsoapRequestContext *context, AppYcsoapRoomPinRecord *record);
ZelInt32 AppYcsoapRemoveWebcastPinRequest(AppYcsoapRequestContext *context, AppYcsoapRoomPinRecord *record);
ZelInt32 AppYcsoapGetWebcastUrlRequest(AppYcsoapRequestContext *context, AppYcsoapWebcastUrlRecord *record);
ZelInt32 AppYcsoapCreateModeratorPinRequest(AppYcsoapRequestContext *context, AppYcsoapRoomPinRecord *record);
ZelInt32 AppYcsoapRemoveModeratorPinRequest(AppYcsoapRequestContext *context, AppYcsoapRoomPinRecord *record);
ZelInt32 AppYcsoapCreateScheduledRoomRequest(AppYcsoapRequestContext *context, AppYcsoapScheduledRoomRecord *record);
ZelInt32 AppYcsoapGetInviteContentRequest(AppYcsoapRequestContext *context, AppYcsoapInviteContentRecord *record);
ZelInt32 AppYcsoapGetConferenceIdRequest(AppYcsoapRequestContext *context, AppYcsoapConferenceIdRecord *record);
void AppYcsoapWebcastUrlRecordDestruct(AppYcsoapWebcastUrlRecord *record);

// Tokens, features, banners, recordings ---------------------------------------------------

typedef struct AppYcsoapAuthTokenRecord
{
    AppYcsoapRecordHeader header;
    ZelUint32 signInKind;
    ZelInt32 validityTime;
    char endpointId[129];
    char authToken[257];  // out
} AppYcsoapAuthTokenRecord;

typedef struct AppYcsoapPortalFeature
{
    ZelUint32 feature;  // 1 to 16, by the feature's text
    ZelUint8 enable;
} AppYcsoapPortalFeature;

typedef struct AppYcsoapPortalFeaturesRecord
{
    AppYcsoapRecordHeader header;
    ZelUint32 featureCount;  // out
    AppYcsoapPortalFeature features[APP_YCSOAP_FEATURE_LIST_SIZE];
} AppYcsoapPortalFeaturesRecord;

typedef struct AppYcsoapLoginAttempt
{
    char result[64];
    char sourceAddress[64];
    char attemptTime[64];
} AppYcsoapLoginAttempt;

typedef struct AppYcsoapBannerRecord
{
    AppYcsoapRecordHeader header;
    char loginBanner[2048];  // out from here
    char welcomeBanner[2048];
    char passwordExpiryDate[64];
    ZelUint32 attemptCount;
    AppYcsoapLoginAttempt attempts[APP_YCSOAP_LOGIN_ATTEMPT_LIST_SIZE];
} AppYcsoapBannerRecord;

typedef struct AppYcsoapModeratorUrlRecord
{
    AppYcsoapRecordHeader header;
    char roomId[129];
    char moderatorUrl[257];   // out
    ZelUint8 hasModeratorPin; // out
} AppYcsoapModeratorUrlRecord;

// Start (recorderPrefix, webcast) and stop, pause and resume (recorderId,
// moderatorPin when set) of a conference's recording.
typedef struct AppYcsoapRecordingRecord
{
    AppYcsoapRecordHeader header;
    char conferenceId[129];
    char recorderPrefix[64];
    ZelUint8 webcast;
    ZelInt32 recorderId;
    char moderatorPin[17];
} AppYcsoapRecordingRecord;

typedef struct AppYcsoapRecordingProfile
{
    char recorderPrefix[64];
    char description[64];
} AppYcsoapRecordingProfile;

typedef struct AppYcsoapRecordingProfilesRecord
{
    AppYcsoapRecordHeader header;
    ZelInt32 profileCount;  // out
    AppYcsoapRecordingProfile profiles[APP_YCSOAP_RECORDING_PROFILE_LIST_SIZE];
} AppYcsoapRecordingProfilesRecord;

ZelInt32 AppYcsoapGenerateAuthTokenRequest(AppYcsoapRequestContext *context, AppYcsoapAuthTokenRecord *record);
ZelInt32 AppYcsoapGetPortalFeaturesRequest(AppYcsoapRequestContext *context, AppYcsoapPortalFeaturesRecord *record);
ZelInt32 AppYcsoapLoginWelcomeBannerRequest(AppYcsoapRequestContext *context, AppYcsoapBannerRecord *record);
ZelInt32 AppYcsoapGetModeratorURLRequest(AppYcsoapRequestContext *context, AppYcsoapModeratorUrlRecord *record);
ZelInt32 AppYcsoapStartRecordingRequest(AppYcsoapRequestContext *context, AppYcsoapRecordingRecord *record);
ZelInt32 AppYcsoapStopRecordingRequest(AppYcsoapRequestContext *context, AppYcsoapRecordingRecord *record);
ZelInt32 AppYcsoapPauseRecordingRequest(AppYcsoapRequestContext *context, AppYcsoapRecordingRecord *record);
ZelInt32 AppYcsoapResumeRecordingRequest(AppYcsoapRequestContext *context, AppYcsoapRecordingRecord *record);
ZelInt32 AppYcsoapGetRecordingProfilesRequest(AppYcsoapRequestContext *context,
                                              AppYcsoapRecordingProfilesRecord *record);

// The feature number of a portal feature text, 0 for one without a number.
ZelUint32 AppYcsoapPortalFeatureFromText(const char *text);

// Room URLs, account, room access ------------------------------------------------------

typedef struct AppYcsoapPasswordRecord
{
    AppYcsoapRecordHeader header;
    char password[257];
} AppYcsoapPasswordRecord;

typedef struct AppYcsoapUserNameRecord
{
    AppYcsoapRecordHeader header;
    ZelUint32 signInKind;
    char userName[128];  // out
} AppYcsoapUserNameRecord;

typedef struct AppYcsoapAccessOption
{
    ZelUint32 kind;  // 1 room URL, 2 extension, 3 PIN, 4 dial-in number, 5 other
    char value[128];
} AppYcsoapAccessOption;

typedef struct AppYcsoapAccessOptionsRecord
{
    AppYcsoapRecordHeader header;
    char roomId[129];
    ZelUint32 optionCount;  // out
    AppYcsoapAccessOption options[APP_YCSOAP_ACCESS_OPTION_LIST_SIZE];
} AppYcsoapAccessOptionsRecord;

typedef struct AppYcsoapPortalPrefixRecord
{
    AppYcsoapRecordHeader header;
    char portalPrefix[17];  // out
} AppYcsoapPortalPrefixRecord;

ZelInt32 AppYcsoapCreateRoomUrlRequest(AppYcsoapRequestContext *context, AppYcsoapRoomPinRecord *record);
ZelInt32 AppYcsoapRemoveRoomUrlRequest(AppYcsoapRequestContext *context, AppYcsoapRoomPinRecord *record);
ZelInt32 AppYcsoapUpdatePasswordRequest(AppYcsoapRequestContext *context, AppYcsoapPasswordRecord *record);
ZelInt32 AppYcsoapGetUserNameRequest(AppYcsoapRequestContext *context, AppYcsoapUserNameRecord *record);
ZelInt32 AppYcsoapGetRoomAccessOptionsRequest(AppYcsoapRequestContext *context, AppYcsoapAccessOptionsRecord *record);
ZelInt32 AppYcsoapGetPortalPrefixRequest(AppYcsoapRequestContext *context, AppYcsoapPortalPrefixRecord *record);

ZelUint32 AppYcsoapAccessOptionFromText(const char *text);

// Lecture, endpoint details, sessions, moderation -----------------------------------------

// The hand requests (guestId and userName for the guest form).
typedef struct AppYcsoapHandRecord
{
    AppYcsoapRecordHeader header;
    ZelInt32 guestId;
    char userName[128];
} AppYcsoapHandRecord;

typedef struct AppYcsoapEndpointDetailsRecord
{
    AppYcsoapRecordHeader header;
    char endpointId[256];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[24];
    ZelInt32 guestId;
} AppYcsoapEndpointDetailsRecord;

typedef struct AppYcsoapPageUrlRecord
{
    AppYcsoapRecordHeader header;
    ZelString pageUrl;      // out, made with the context's allocator
    ZelUint8 pageUrlMade;   // 1 once pageUrl was constructed
} AppYcsoapPageUrlRecord;

// The conference-wide controls (muteState for the two server-side ones).
typedef struct AppYcsoapConferenceControlRecord
{
    AppYcsoapRecordHeader header;
    ZelUint8 muteState;
    char conferenceId[129];
    char moderatorPin[17];
} AppYcsoapConferenceControlRecord;

typedef struct AppYcsoapLoginTypeRecord
{
    AppYcsoapRecordHeader header;
    char redirectUrl[257];  // out, the Location of a 302
    char signInUrl[257];    // out
    ZelUint32 signInKind;   // out
} AppYcsoapLoginTypeRecord;

// Silencing one speaker (participantId) or all; the reply's values come back
// into the same members.
typedef struct AppYcsoapSilenceRecord
{
    AppYcsoapRecordHeader header;
    char conferenceId[129];
    ZelInt32 participantId;
    ZelUint8 silenceState;
    char moderatorPin[17];
} AppYcsoapSilenceRecord;

ZelInt32 AppYcsoapLectureRaiseHand(AppYcsoapRequestContext *context, AppYcsoapHandRecord *record);
ZelInt32 AppYcsoapLectureUnraiseHand(AppYcsoapRequestContext *context, AppYcsoapHandRecord *record);
ZelInt32 AppYcsoapSetEndpointDetails(AppYcsoapRequestContext *context, AppYcsoapEndpointDetailsRecord *record);
ZelInt32 AppYcsoapLogoutAllOtherSessionsRequest(AppYcsoapRequestContext *context, AppYcsoapPlainRecord *record);
ZelInt32 AppYcsoapGetChangePasswordHtmlUrlWithTokenRequest(AppYcsoapRequestContext *context,
                                                           AppYcsoapPageUrlRecord *record);
ZelInt32 AppYcsoapDropAllRequest(AppYcsoapRequestContext *context, AppYcsoapConferenceControlRecord *record);
ZelInt32 AppYcsoapControlAudioServerAllRequest(AppYcsoapRequestContext *context,
                                               AppYcsoapConferenceControlRecord *record);
ZelInt32 AppYcsoapMuteAudioClientAllRequest(AppYcsoapRequestContext *context, AppYcsoapConferenceControlRecord *record);
ZelInt32 AppYcsoapControlPrivacyServerAllRequest(AppYcsoapRequestContext *context,
                                                 AppYcsoapConferenceControlRecord *record);
ZelInt32 AppYcsoapPrivacyOnClientAllRequest(AppYcsoapRequestContext *context, AppYcsoapConferenceControlRecord *record);
ZelInt32 AppYcsoapLoginTypeRequest(AppYcsoapRequestContext *context, AppYcsoapLoginTypeRecord *record);
ZelInt32 AppYcsoapSilenceSpeakerServerRequest(AppYcsoapRequestContext *context, AppYcsoapSilenceRecord *record);
ZelInt32 AppYcsoapSilenceSpeakerServerAllRequest(AppYcsoapRequestContext *context, AppYcsoapSilenceRecord *record);
void AppYcsoapPageUrlRecordDestruct(AppYcsoapPageUrlRecord *record);

ZelUint32 AppYcsoapSignInKindFromText(const char *text);

// The request text of any operation above, for the record its operation
// takes; false when it cannot be made. name is the operation's function
// name without "AppYcsoap" ("SearchRequest", "LectureRaiseHand", ...).
ZelBool AppYcsoapCatalogBuildRequest(const char *name, const AppYcsoapRequestContext *context, const void *record,
                                     ZelString *request);

#endif  // APP_YCSOAP_CATALOG_H
