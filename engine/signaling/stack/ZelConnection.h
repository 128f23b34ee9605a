// One media connection of a session as an endpoint offers it (ZelConnection):
// its source type, ICE credentials, RTP and RTCP components, the payload
// formats it receives, its RTCP feedback messages, RTP header-extension
// mappings (ZelRtpExtensionHeader) and SRTP keys; with the enumerations
// ZelSourceType, ZelProfile and ZelDirection.
//
// Ownership: a connection owns its strings, lists and SRTP record (allocated
// from its allocator); copies take the source's allocator. The ICE password
// and the keys are secret: nothing here logs them. No lock: one thread at a time.
#ifndef ZEL_CONNECTION_H
#define ZEL_CONNECTION_H

#include "ZelComponent.h"
#include "ZelMedia.h"

typedef enum ZelSourceType
{
    ZEL_SOURCE_TYPE_VIDEO = 0,
    ZEL_SOURCE_TYPE_AUDIO = 1,
    ZEL_SOURCE_TYPE_APPLICATION = 2,
    ZEL_SOURCE_TYPE_TEXT = 3,
    ZEL_SOURCE_TYPE_MESSAGE = 4
} ZelSourceType;

typedef enum ZelProfile
{
    ZEL_PROFILE_AVP = 1,
    ZEL_PROFILE_AVPF = 2
} ZelProfile;

typedef enum ZelDirection
{
    ZEL_DIRECTION_SENDRECV = 0,
    ZEL_DIRECTION_INACTIVE = 1,
    ZEL_DIRECTION_RECVONLY = 2,
    ZEL_DIRECTION_SENDONLY = 3
} ZelDirection;

// "video", "audio", "application", "text", "message"; "unknown" for any other value.
const char *ZelSourceTypeToCStr(ZelUint32 type);
// The value of the first of the five texts equal to text ignoring ASCII case;
// false (out untouched) for any other text.
ZelBool ZelSourceTypeFromCStr(const char *text, ZelUint32 *type);

// Header-extension mapping -------------------------------------------------------

typedef struct ZelRtpExtensionHeader
{
    ZelString uri;
    ZelUint32 id;         // local id in RTP packets
    ZelUint32 direction;  // ZelDirection
} ZelRtpExtensionHeader;

ZEL_VECTOR_DECLARE(ZelRtpExtensionHeader)
ZEL_VECTOR_DECLARE_EQUAL(ZelRtpExtensionHeader)

// The URI from text, id 0, direction sendrecv; null when the URI cannot be stored.
ZelRtpExtensionHeader *ZelRtpExtensionHeaderConstructCStr(ZelRtpExtensionHeader *h, const char *uri,
                                                          ZelAllocator *allocator);
ZelRtpExtensionHeader *ZelRtpExtensionHeaderConstructCopy(ZelRtpExtensionHeader *h, const ZelRtpExtensionHeader *source);
// h becomes a copy of source; null (h unchanged) on failure.
ZelRtpExtensionHeader *ZelRtpExtensionHeaderAssign(ZelRtpExtensionHeader *h, const ZelRtpExtensionHeader *source);
void ZelRtpExtensionHeaderDestruct(ZelRtpExtensionHeader *h);
static inline ZelUint32 ZelRtpExtensionHeaderGetDirection(const ZelRtpExtensionHeader *h) { return h->direction; }
static inline ZelBool ZelRtpExtensionHeaderSetDirection(ZelRtpExtensionHeader *h, ZelUint32 direction)
{
    h->direction = direction;
    return ZEL_TRUE;
}
// Always false: mappings are not comparable, so two lists are equal only
// when both are empty.
ZelBool ZelRtpExtensionHeaderEqual(const ZelRtpExtensionHeader *a, const ZelRtpExtensionHeader *b);
// True when the list holds the header's URI, ASCII case ignored.
ZelBool ZelRtpExtensionHeaderListContainsUri(const ZelVector_ZelRtpExtensionHeader *list,
                                             const ZelRtpExtensionHeader *h);
// Answers a peer's mappings in place: keeps those whose URI the reference
// holds with recvonly and sendonly swapped, erases the others (order kept).
void ZelRtpExtensionHeaderListRetainReversed(ZelVector_ZelRtpExtensionHeader *list,
                                             const ZelVector_ZelRtpExtensionHeader *reference);

// Connection ---------------------------------------------------------------------

typedef struct ZelConnection
{
    ZelUint32 id;
    ZelUint32 sourceType;  // ZelSourceType
    ZelString username;    // ICE user name fragment; valid when usernamePresent
    ZelString password;    // ICE password; valid when passwordPresent
    ZelUint8 lite;         // ICE lite
    ZelUint32 profile;     // ZelProfile
    ZelVector_ZelComponent components;
    ZelVector_ZelMedia receiveMedia;                   // valid when receiveMediaPresent
    ZelVector_ZelFeedbackMessage feedbackMessages;     // valid when feedbackMessagesPresent
    ZelVector_ZelRtpExtensionHeader extensionHeaders;  // valid when extensionHeadersPresent
    ZelSrtp *srtp;  // owned; null when none
    ZelUint8 extensionHeadersEnabled;
    ZelUint8 extensionHeadersPresent;
    ZelUint8 feedbackMessagesPresent;
    ZelUint8 receiveMediaPresent;
    ZelUint8 usernamePresent;
    ZelUint8 passwordPresent;
    ZelAllocator *allocator;
} ZelConnection;

ZEL_VECTOR_DECLARE(ZelConnection)
ZEL_VECTOR_DECLARE_EQUAL(ZelConnection)

// Empty and absent credentials and lists, no SRTP, header extensions enabled.
ZelConnection *ZelConnectionConstruct(ZelConnection *c, ZelUint32 id, ZelUint32 sourceType, ZelUint32 profile,
                                      ZelAllocator *allocator);
void ZelConnectionDestruct(ZelConnection *c);
// Deep copy with the source's allocator; null (nothing left) on failure.
ZelConnection *ZelConnectionConstructCopy(ZelConnection *c, const ZelConnection *source);
// c becomes a deep copy of source; null (c unchanged) on failure.
ZelConnection *ZelConnectionAssign(ZelConnection *c, const ZelConnection *source);
// Ids, lite, source types, profiles, the presence and enabled flags, user
// names and passwords, the (uncomparable) feedback and extension lists, the
// receive formats by format and the components; not the SRTP keys.
ZelBool ZelConnectionEqual(const ZelConnection *a, const ZelConnection *b);
// The first component of that type, or null.
ZelComponent *ZelConnectionFindComponent(const ZelConnection *c, ZelUint32 type);
ZelBool ZelConnectionAddComponent(ZelConnection *c, const ZelComponent *component);
ZelBool ZelConnectionSetComponentList(ZelConnection *c, const ZelVector_ZelComponent *components);
ZelBool ZelConnectionClearComponentList(ZelConnection *c);
// Assign a list and mark it present; false (flag unchanged) on failure.
ZelBool ZelConnectionSetReceiveMedia(ZelConnection *c, const ZelVector_ZelMedia *media);
ZelBool ZelConnectionSetFeedbackMessages(ZelConnection *c, const ZelVector_ZelFeedbackMessage *messages);
ZelBool ZelConnectionSetRtpExtensionHeaders(ZelConnection *c, const ZelVector_ZelRtpExtensionHeader *headers);
// Copies srtp into the connection's record (made when it has none) and
// returns srtp; when memory runs out the connection keeps the record it had
// (or none).
const ZelSrtp *ZelConnectionSetSrtp(ZelConnection *c, const ZelSrtp *srtp);

#include "ZelConnectionInline.h"

#endif  // ZEL_CONNECTION_H
