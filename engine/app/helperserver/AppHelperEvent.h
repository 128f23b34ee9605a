// The events the localhost helper server hands to the client logic, and the
// records two of them carry. The server fills the records on a socket thread
// and queues a copy (AppLogicOnHelperEvent); the logic reads them on its
// event thread. Records are little-endian, zero-filled, texts NUL-terminated
// within their space, so the offsets below are the layout.
#ifndef APP_HELPER_EVENT_H
#define APP_HELPER_EVENT_H

#include <stddef.h>

#include "ZelTypes.h"

typedef enum AppHelperEvent
{
    APP_HELPEREVENT_SIGNIN = 0,        // sign-in record
    APP_HELPEREVENT_CLIENT_LINK = 1,   // client-link record
    APP_HELPEREVENT_QUIT = 2,          // no data
    APP_HELPEREVENT_PING = 3,          // never sent by the server
    APP_HELPEREVENT_ECHO = 4,          // never sent by the server
    APP_HELPEREVENT_CAMERA_RESET = 5,  // no data
    APP_HELPEREVENT_CAMERA_BLOFF = 6,  // no data
    APP_HELPEREVENT_CAMERA_BLON = 7,   // no data
} AppHelperEvent;

// The sign-in record, byte for byte as the host (IN event SIGN_IN) and the
// server (APP_HELPEREVENT_SIGNIN) hand it to the logic's sign-in; texts end
// with a NUL within their field (a text filling its field is read up to the
// field's end). The server fills the fields named below; the rest (among
// them the cookie text at the end) stay zero.
#define SARVO_CLIENT_SIGN_IN_SIZE 5944u
typedef struct SarvoClientPortalSignInRecord
{
    char managerAddress[192];  // empty: no manager to sign in to
    char managerPort[8];
    char userName[190];
    char password[257];
    char portalAddress[128];
    char portalVersion[256];
    char managerIdentity[64];
    char locationTag[40];
    char externalAddress[48];
    ZelUint8 reserved1[1];
    ZelUint32 proxyType;  // 0 none, 1 media proxies, 2 reverse proxies
    char proxyHost[8][128];
    char proxyPort[8][8];
    char reverseProxyHost[8][128];
    char reverseProxyPort[8][8];
    char passphrase[1024];
    char externalAccessToken[1024];
    ZelUint32 proxyCount;
    ZelUint32 secured;  // the manager connection uses TLS
    ZelUint8 guest;
    ZelUint8 showDialPad;
    ZelUint8 showStartMeeting;
    ZelUint8 reserved2[1];
    ZelUint32 guestId;  // the portal's guest identifier; 0 for a user sign-in
    ZelUint8 reserved4[4];
    ZelUint32 cookieSignIn;
    ZelUint8 reserved3[508];
} SarvoClientPortalSignInRecord;
static_assert(sizeof(SarvoClientPortalSignInRecord) == SARVO_CLIENT_SIGN_IN_SIZE, "the sign-in record is 5,944 bytes");
static_assert(offsetof(SarvoClientPortalSignInRecord, managerPort) == 192, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, userName) == 200, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, password) == 390, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, portalAddress) == 647, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, portalVersion) == 775, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, managerIdentity) == 1031, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, locationTag) == 1095, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, externalAddress) == 1135, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, proxyType) == 1184, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, proxyHost) == 1188, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, proxyPort) == 2212, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, reverseProxyHost) == 2276, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, passphrase) == 3364, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, externalAccessToken) == 4388, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, proxyCount) == 5412, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, secured) == 5416, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, guest) == 5420, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, guestId) == 5424, "record layout");
static_assert(offsetof(SarvoClientPortalSignInRecord, cookieSignIn) == 5432, "record layout");

// The server writes the record as bytes (it runs on socket threads and
// fills it key by key): the offsets of the fields it fills.
#define APP_HELPER_SIGNIN_RECORD_SIZE SARVO_CLIENT_SIGN_IN_SIZE
#define APP_HELPER_SIGNIN_MANAGER_HOST offsetof(SarvoClientPortalSignInRecord, managerAddress)
#define APP_HELPER_SIGNIN_MANAGER_PORT offsetof(SarvoClientPortalSignInRecord, managerPort)
#define APP_HELPER_SIGNIN_USER_NAME offsetof(SarvoClientPortalSignInRecord, userName)
#define APP_HELPER_SIGNIN_USER_KEY offsetof(SarvoClientPortalSignInRecord, password)
#define APP_HELPER_SIGNIN_PORTAL_ADDRESS offsetof(SarvoClientPortalSignInRecord, portalAddress)
#define APP_HELPER_SIGNIN_PORTAL_VERSION offsetof(SarvoClientPortalSignInRecord, portalVersion)
#define APP_HELPER_SIGNIN_MANAGER_USER offsetof(SarvoClientPortalSignInRecord, managerIdentity)
#define APP_HELPER_SIGNIN_LOCATION_TAG offsetof(SarvoClientPortalSignInRecord, locationTag)
#define APP_HELPER_SIGNIN_CLIENT_ADDRESS offsetof(SarvoClientPortalSignInRecord, externalAddress)
#define APP_HELPER_SIGNIN_PROXY_MODE offsetof(SarvoClientPortalSignInRecord, proxyType)
#define APP_HELPER_SIGNIN_MEDIA_PROXIES offsetof(SarvoClientPortalSignInRecord, proxyHost)  // 8 hosts, then 8 ports
#define APP_HELPER_SIGNIN_REVERSE_PROXIES offsetof(SarvoClientPortalSignInRecord, reverseProxyHost)  // 8 hosts, then 8 ports
#define APP_HELPER_SIGNIN_PASSPHRASE offsetof(SarvoClientPortalSignInRecord, passphrase)
#define APP_HELPER_SIGNIN_TOKEN offsetof(SarvoClientPortalSignInRecord, externalAccessToken)
#define APP_HELPER_SIGNIN_PROXY_COUNT offsetof(SarvoClientPortalSignInRecord, proxyCount)
#define APP_HELPER_SIGNIN_SECURED offsetof(SarvoClientPortalSignInRecord, secured)
#define APP_HELPER_SIGNIN_GUEST offsetof(SarvoClientPortalSignInRecord, guest)
#define APP_HELPER_SIGNIN_SHOW_DIAL_PAD offsetof(SarvoClientPortalSignInRecord, showDialPad)
#define APP_HELPER_SIGNIN_SHOW_START_MEETING offsetof(SarvoClientPortalSignInRecord, showStartMeeting)
#define APP_HELPER_PROXY_SLOTS 8u
#define APP_HELPER_PROXY_HOST_SIZE 128u
#define APP_HELPER_PROXY_PORT_SIZE 8u

// The client-link record: a flag byte (0 from the server), the portal
// address (257) and the key (128).
#define APP_HELPER_CLIENT_LINK_RECORD_SIZE 386u
#define APP_HELPER_CLIENT_LINK_PORTAL 1u
#define APP_HELPER_CLIENT_LINK_KEY 258u

#endif  // APP_HELPER_EVENT_H
