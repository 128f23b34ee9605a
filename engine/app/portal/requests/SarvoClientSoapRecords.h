// The records a portal request and its outcome travel in between the host
// (or the logic) and the engine: the request record the caller fills, the
// response record the engine delivers (OUT event 200900 or the caller's
// callback), the portal entity, participant and feature records some
// responses carry, and the maps that normalise what the portal answered.
//
// Both records are little-endian, without padding, with fixed offsets; the
// request's fields depend on its type and are read at their offsets by
// SarvoClientSoapInterfaceMakeSoapRequest, the response is written at its
// offsets by SarvoClientPrivateMakeSoapResponse. Bytes no rule fills are 0.
#ifndef SARVO_CLIENT_SOAP_RECORDS_H
#define SARVO_CLIENT_SOAP_RECORDS_H

#include <stddef.h>

#include "AppYcsoapCatalog.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP 201000u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT 200900u
#define SARVO_CLIENT_OUT_EVENT_PORTAL_PREFIX 2710u

// Portal result codes.
#define SARVO_CLIENT_PORTAL_SUCCESS 1000u
#define SARVO_CLIENT_PORTAL_FAILURE 1001u
#define SARVO_CLIENT_PORTAL_USER_NOT_FOUND 1011u
#define SARVO_CLIENT_PORTAL_NOT_BOUND 1019u
#define SARVO_CLIENT_PORTAL_INVALID_EXTENSION 1024u

// The request record: type and request identifier, then the type's fields
// (the largest, a download's target path, ends at byte 1464).
#define SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE 1464u
typedef struct SarvoClientPrivateSoapRequest
{
    ZelUint32 type;
    ZelUint32 requestId;
    ZelUint8 fields[SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE - 8];
} SarvoClientPrivateSoapRequest;
static_assert(sizeof(SarvoClientPrivateSoapRequest) == SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE, "request record");

// The response record: a 16-byte header and the body of its kind; the
// largest kind (a participant list) is 45,600 bytes.
#define SARVO_CLIENT_PRIVATE_SOAP_RESPONSE_SIZE 45600u
typedef struct SarvoClientPrivateSoapResponse
{
    ZelUint32 type;
    ZelUint32 pluginError;
    ZelUint32 httpStatus;
    ZelUint32 requestId;
    ZelUint8 body[SARVO_CLIENT_PRIVATE_SOAP_RESPONSE_SIZE - 16];
} SarvoClientPrivateSoapResponse;
static_assert(sizeof(SarvoClientPrivateSoapResponse) == SARVO_CLIENT_PRIVATE_SOAP_RESPONSE_SIZE, "response");

// One portal entity (1,164 bytes).
typedef struct SarvoClientPortalEntity
{
    char entityID[129];
    char participantID[129];
    ZelUint8 reserved1[2];
    ZelUint32 EntityType;  // 1 Member, 2 Room, 3 Legacy
    char ownerID[129];
    char displayName[128];
    char extension[64];
    char emailAddress[128];
    char tenant[128];
    char Language[6];
    ZelUint8 reserved2;
    ZelUint32 MemberStatus;  // 1 Online ... 10 AlertCancelled
    ZelUint32 MemberMode;    // 1 Available, 2 Away, 3 DoNotDisturb
    ZelUint8 canCallDirect;
    ZelUint8 canJoinMeeting;
    ZelUint8 reserved3[2];
    ZelUint32 RoomStatus;  // 1 Empty, 2 Full, 3 Occupied
    char roomURL[257];
    ZelUint8 isLocked;
    ZelUint8 hasPIN;
    char roomPIN[17];
    ZelUint8 hasModeratorPIN;
    char moderatorPIN[17];
    ZelUint8 canControl;
    ZelUint8 inMyContacts;  // 0 from the portal; the contact cache marks its own copies
    ZelUint8 audio;
    ZelUint8 video;
    ZelUint8 appshare;
    ZelUint8 reserved5;
} SarvoClientPortalEntity;
static_assert(sizeof(SarvoClientPortalEntity) == 1164, "entity");
static_assert(offsetof(SarvoClientPortalEntity, EntityType) == 260, "entity");
static_assert(offsetof(SarvoClientPortalEntity, Language) == 841, "entity");
static_assert(offsetof(SarvoClientPortalEntity, MemberStatus) == 848, "entity");
static_assert(offsetof(SarvoClientPortalEntity, RoomStatus) == 860, "entity");
static_assert(offsetof(SarvoClientPortalEntity, roomURL) == 864, "entity");
static_assert(offsetof(SarvoClientPortalEntity, moderatorPIN) == 1141, "entity");
static_assert(offsetof(SarvoClientPortalEntity, audio) == 1160, "entity");

// One participant: the entity, an empty text and the guest flag (1,424 bytes).
typedef struct SoapParticipantEntry
{
    SarvoClientPortalEntity entity;
    char reserved[257];
    ZelUint8 guest;
    ZelUint8 padding[2];
} SoapParticipantEntry;
static_assert(sizeof(SoapParticipantEntry) == 1424, "participant");

#define SARVO_CLIENT_PORTAL_FEATURES_MAX 17u
typedef struct SarvoClientPortalFeature
{
    ZelUint32 feature;  // 1 to 16, 17 unknown
    ZelUint8 enabled;
    ZelUint8 padding[3];
} SarvoClientPortalFeature;
typedef struct SarvoClientPortalFeatures
{
    ZelUint32 count;
    SarvoClientPortalFeature features[SARVO_CLIENT_PORTAL_FEATURES_MAX];
} SarvoClientPortalFeatures;
static_assert(sizeof(SarvoClientPortalFeatures) == 140, "features");

// Feature numbers the request threads read.
#define SARVO_CLIENT_FEATURE_CDR_VERSION_2_1 11u
#define SARVO_CLIENT_FEATURE_ENDPOINT_DETAILS 12u

// The parameter record of one request: the request's type, serial and
// identifier, the list start a list response returns, and the portal
// operation's own record. Allocated zeroed by the request's creation and
// freed when its thread was joined.
typedef struct SoapParameterRecord
{
    ZelUint32 type;
    ZelUint32 serial;
    ZelUint32 requestId;
    ZelUint32 startIndex;
    ZelUint8 requestedState;  // types 77 and 79 (and 1's reply flag), returned in the response
    // A download: its mode (1 into the caller's file, 4 cancel, 6 into a new
    // file), state (2 to 5), progress, file descriptor and target path.
    ZelUint32 downloadMode;
    ZelUint32 downloadState;
    double downloadProgress;
    ZelInt32 downloadFile;
    ZelUint8 downloadPath[512];
    char displayName[128];  // types 6 and 19: whom to search for
    // Type 11: the base address of the portal's link page and the build tag
    // the link names as its version.
    char linkPageAddress[257];
    char linkVersion[33];
    union
    {
        AppYcsoapRecordHeader header;
        AppYcsoapPlainRecord plain;
        AppYcsoapBrowserAccessKeyRecord accessKey;
        AppYcsoapStartMyConferenceRecord startMy;
        AppYcsoapSearchRecord search;
        AppYcsoapEntityRecord entity;
        AppYcsoapContactRecord contact;
        AppYcsoapRoomRecord room;
        AppYcsoapRoomPinRecord roomPin;
        AppYcsoapParticipantMediaRecord media;
        AppYcsoapPasswordRecord password;
        AppYcsoapConferenceIdRecord conferenceId;
        AppYcsoapAuthTokenRecord token;
        AppYcsoapPortalFeaturesRecord features;
        AppYcsoapPortalPrefixRecord prefix;
        AppYcsoapEndpointDetailsRecord endpointDetails;
        AppYcsoapClientVersionRecord version;
        AppYcsoapFileDownloadRecord download;
        AppYcsoapLinkEndpointRecord link;
        AppYcsoapJoinConferenceRecord join;
        AppYcsoapJoinIpcConferenceRecord joinIpc;
        AppYcsoapDirectCallRecord directCall;
        AppYcsoapInviteRecord invite;
        AppYcsoapParticipantsRecord participants;
        AppYcsoapWebcastUrlRecord webcastUrl;
        AppYcsoapModeratorUrlRecord moderatorUrl;
        AppYcsoapPageUrlRecord pageUrl;
        AppYcsoapScheduledRoomRecord scheduledRoom;
        AppYcsoapInviteContentRecord inviteContent;
        AppYcsoapBannerRecord banner;
        AppYcsoapAccessOptionsRecord accessOptions;
        AppYcsoapRecordingRecord recording;
        AppYcsoapRecordingProfilesRecord profiles;
        AppYcsoapHandRecord hand;
        AppYcsoapConferenceControlRecord control;
        AppYcsoapSilenceRecord silence;
    } op;
} SoapParameterRecord;

// 500, 1000 to 1019, 1021 to 1024 and 1026 unchanged; anything else 1001
// (logged).
ZelUint32 SarvoClientPrivateMapResultCode(ZelUint32 result);
// 1 to 16 unchanged; anything else 17 (logged).
ZelUint32 SarvoClientPrivateMapPortalFeaturesNames(ZelUint32 feature);
// 0, 1 and 3 to 10 unchanged; anything else 2.
ZelUint32 SoapInterfaceMapClientType(ZelUint32 clientType);
// One outcome as one code (plugin error, HTTP status, portal result).
ZelUint32 PortalRequestCombinedError(ZelUint32 pluginError, ZelUint32 httpStatus, ZelUint32 result);

void SoapResponseCopyEntity(SarvoClientPortalEntity *target, const AppYcsoapPortalEntity *entity);
// Participants: each entity, an empty text and the guest flag (1 when the
// extension contains "Guest", case-sensitively).
void SoapResponseCopyParticipants(ZelUint32 count, const AppYcsoapPortalEntity *entities, SoapParticipantEntry *target);
void SoapResponseCopyEntityList(ZelUint32 count, const AppYcsoapPortalEntity *entities,
                                SarvoClientPortalEntity *target);

// The response size of a request type; 0 for a type without a response
// built here.
ZelUint32 SarvoClientPrivateSoapResponseSize(ZelUint32 type);
// The room access options of an access-options answer into its response:
// room address, extension, PIN and dial-in number by option number.
void SarvoClientPrivateMapRoomAccessOptionNames(SarvoClientPrivateSoapResponse *response,
                                                const SoapParameterRecord *parameters);
// Fills response (zeroed over its kind's size) from a finished parameter
// record; returns the size to deliver, 0 (logged, storage untouched) for a
// type without a response built here.
ZelUint32 SarvoClientPrivateMakeSoapResponse(SarvoClientPrivateSoapResponse *response,
                                             const SoapParameterRecord *parameters);

#endif  // SARVO_CLIENT_SOAP_RECORDS_H
