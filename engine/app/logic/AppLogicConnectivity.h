// The logic's view of the local network: which interface addresses media may
// bind to, the transport addresses built from them, the host's question
// whether signalling is secure, and the one account whose server
// certificate is not verified.
//
// The stored list is written only by the refresh on the logic event thread;
// the join thread reads it while it builds transport addresses. The
// interface monitor's thread only queues callback event 6.
#ifndef APP_LOGIC_CONNECTIVITY_H
#define APP_LOGIC_CONNECTIVITY_H

#include <atomic>

#include "AppLogic.h"
#include "ZelNetworkInterface.h"
#include "ZelSocketAddress.h"
#include "ZelTransportAddress.h"
#include "ZelUri.h"
#include "ZelTypes.h"

#define APP_LOGIC_MAX_ADDRESSES 16u
#define APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER 6u
#define SARVO_CLIENT_OUT_EVENT_IP_ADDRESS_CHANGED 2860u
#define SARVO_CLIENT_REQUEST_GET_SECURE_CONNECTION 101200u

#define SARVO_CLIENT_ACCOUNT_WITHOUT_CERTIFICATE_SIZE 385u

// The block of SARVO_CLIENT_REQUEST_GET_SECURE_CONNECTION.
typedef struct SarvoClientRequestSecureConnection
{
    ZelUint32 secure;  // 1 when signalling is (or will be) protected by TLS
    char accountWithoutCertificate[SARVO_CLIENT_ACCOUNT_WITHOUT_CERTIFICATE_SIZE];
    ZelUint8 reserved[3];
} SarvoClientRequestSecureConnection;
static_assert(sizeof(SarvoClientRequestSecureConnection) == 392, "the host's block is 392 bytes");

// What the connectivity keeps for the logic object. The call's own flags
// (through SarvoProxy, secure signalling) are set by the join when it builds
// the conference; they stay clear until then.
typedef struct AppLogicConnectivity
{
    ZelSocketAddress addresses[APP_LOGIC_MAX_ADDRESSES];
    ZelUint32 count;
    std::atomic<ZelUint8> networkChanged;  // the join clears it after the manager reset
    ZelTransport *mediaTransport;          // null until the stacks are built
    ZelTransport *signalingTransport;      // null until the stacks are built
    std::atomic<ZelUint8> viaSarvoProxy;
    std::atomic<ZelUint8> secureSignaling;
} AppLogicConnectivity;

// What the sign-in learnt that the connection choices depend on: whether
// the session is a room link's guest session, that sign-in's secure value,
// and the portal feature lists (user and room link), as the sign-in and the
// portal's features requests left them. Any thread.
#define APP_LOGIC_PORTAL_FEATURES_MAX 17u
#define APP_LOGIC_FEATURE_TLS_TUNNELING 6u
typedef struct AppLogicFeatureList
{
    ZelUint8 known;  // the features request answered
    ZelUint32 count;
    ZelUint32 feature[APP_LOGIC_PORTAL_FEATURES_MAX];
    ZelUint8 enabled[APP_LOGIC_PORTAL_FEATURES_MAX];
} AppLogicFeatureList;

typedef struct AppLogicSignInView
{
    ZelUint8 viaRoomLink;
    ZelUint8 roomLinkSecure;
    AppLogicFeatureList userFeatures;
    AppLogicFeatureList roomLinkFeatures;
} AppLogicSignInView;

void AppLogicGetSignInView(AppLogic *logic, AppLogicSignInView *view);
// Whether SarvoProxy connections use TLS: the room link's feature 6 in a
// room-link session (absent list: no), else the portal's feature 6 once
// known, else "Enable Sarvo proxy TLS".
ZelBool IsSarvoProxyTlsEnabled(AppLogic *logic);

// The connectivity state of logic (one per process, like the logic).
AppLogicConnectivity *AppLogicGetConnectivity(AppLogic *logic);

// Fills addresses (room for 16) with the usable interface addresses, wired
// before wireless; true when at least one was kept.
ZelBool LogicGetAllValidNetworkInferfaceAddresses(AppLogic *logic, ZelUint32 *count, ZelAllocator *allocator,
                                                  ZelSocketAddress *addresses);
// True when the list differs from the stored one (order and port ignored).
ZelBool LogicHaveNetworkInterfacesChanged(AppLogic *logic, const ZelSocketAddress *addresses, ZelUint32 count);
void LogicLogIpAddressList(AppLogic *logic, const ZelSocketAddress *addresses, ZelUint32 count);
// Collects again; on a real change stores the list, sets the
// network-changed flag, sends OUT 2860 and returns true.
ZelBool RefreshStoredValidIpAddress(AppLogic *logic);

// One transport address per stored address on the media transport, with
// the port range; false (addresses emptied) on failure.
ZelBool LogicCreateMediaTransportAddress(AppLogic *logic, ZelVector_ZelTransportAddress *addresses,
                                         ZelUint16 lowestPort, ZelUint16 highestPort);
ZelBool LogicCreateSarvoProxyMediaTransportAddress(AppLogic *logic, ZelVector_ZelTransportAddress *addresses,
                                                   ZelUint16 lowestPort, ZelUint16 highestPort);

// The local SCXP URI (host, transport "TCP") and the signalling addresses:
// two defaults, one through SarvoProxy. False (nothing left to free) on
// failure.
ZelBool LogicCreateSignalingTransportAddresses(ZelUri *uri, const char *host, ZelVector_ZelTransportAddress *addresses,
                                               AppLogic *logic);
// Appends one default signalling address in active connection mode.
ZelBool LogicCreateSignalingTransportAddress(AppLogic *logic, ZelVector_ZelTransportAddress *addresses);
// The same over TLS (URI transport "TLS"): each address trusts the
// trusted-certificate file and checks the server's certificate and host
// name, unless the signed-in account at its portal is the one named by
// "Account Without Certificate".
ZelBool LogicCreateSecureSignalingTransportAddresses(ZelUri *uri, const char *host,
                                                     ZelVector_ZelTransportAddress *addresses, AppLogic *logic);
ZelBool LogicCreateSecureSignalingTransportAddress(AppLogic *logic, ZelVector_ZelTransportAddress *addresses);

// Keeps "Account Without Certificate" only when it names this user at this
// portal; otherwise clears it.
void AppLogicCheckCertificateException(const char *user, const char *portal);
// True only when "Account Without Certificate" names exactly this user at
// this portal: the one connection whose certificate is not verified. Logs
// when it answers true.
ZelBool AppLogicIsCertificateCheckSkipped(const char *user, const char *portal);

// The first IPv4 address of a real, active adapter (loopback, virtual and
// placeholder adapters skipped), else the last IPv6 one; copied into
// address (48 characters, may be null) when found. The room system's start
// waits on it.
#define APP_LOGIC_CHECK_ADDRESS_SIZE 48u
ZelBool CheckIPAddr(ZelAllocator *allocator, char *address);

// The interface monitor's callback: queues callback event 6.
void OnNetworkInterfaceChangedCb(void *logic);

// Request 101200.
ZelUint32 GetSecureConnection(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index);
// Registers the requests answered here with the command tables.
void AppLogicConnectivityRegister(void);

// Test hook: the interface list comes from source instead of the system;
// null restores the system's.
typedef ZelBool (*AppLogicInterfaceSource)(ZelVector_ZelNetworkInterface *interfaces, ZelAllocator *allocator);
void AppLogicSetInterfaceSourceForTest(AppLogicInterfaceSource source);

#endif  // APP_LOGIC_CONNECTIVITY_H
