// The two conference transports: for media and for conference-control
// signalling, each a stack of engine transports on a socket/timer loop of its
// own (plain TCP or UDP, optionally wrapped by a web-proxy CONNECT transport,
// then a SarvoProxy transport, and for signalling TLS). The top of each
// stack is registered with the process-wide transport manager under its type
// name, in place of the framework's shared transport of that name while the
// conference uses it.
//
// Stacks that result (bottom to top):
//   inputs      media                              signalling
//   none        UDP                                TCP (, TLS)
//   web proxy   TCP, web proxy "UDP"               TCP, web proxy "TCP" (, TLS)
//   SarvoProxy  TCP, SarvoProxy UDP                TCP, SarvoProxy TCP (, TLS)
//   both        TCP, web proxy, SarvoProxy UDP     TCP, web proxy, SarvoProxy TCP (, TLS)
//
// The builders and destroyers run on the join thread, one at a time; the
// loops run the transports' callbacks on their own threads.
#ifndef APP_LOGIC_TRANSPORTS_H
#define APP_LOGIC_TRANSPORTS_H

#include "AppLogicConnectivity.h"
#include "ZelCsSarvoProxyTcpTransport.h"
#include "ZelCsSarvoProxyUdpTransport.h"
#include "ZelCsTlsTransport.h"
#include "ZelCsWebProxyTransport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelUdpTransport.h"

// What the builders are given; every text may be null or empty.
typedef struct AppLogicTransportInputs
{
    const char *sarvoProxyAddress;
    const char *sarvoProxyPort;
    const char *webProxyAddress;
    const char *webProxyPort;
    const char *webProxyUser;
    const char *webProxyPassword;
    ZelBool sarvoProxyTls;
} AppLogicTransportInputs;

// The layers of both stacks and which of them exist. The current transport
// of each stack (its top) is kept in AppLogicConnectivity, with the
// SarvoProxy and secure-signalling flags.
typedef struct AppLogicConferenceTransports
{
    ZelSocketTimerLoop signalingLoop;
    ZelTcpTransport signalingTcp;
    ZelCsWebProxyTransport signalingWebProxy;
    ZelCsSarvoProxyTcpTransport signalingSarvoProxy;
    ZelCsTlsTransport signalingTls;
    ZelSocketTimerLoop mediaLoop;
    ZelTcpTransport mediaTcp;
    ZelUdpTransport mediaUdp;
    ZelCsWebProxyTransport mediaWebProxy;
    ZelCsSarvoProxyUdpTransport mediaSarvoProxy;
    ZelUint8 signalingLoopBuilt;
    ZelUint8 mediaTcpLoopBuilt;
    ZelUint8 mediaUdpLoopBuilt;
    ZelUint8 signalingWebProxyBuilt;
    ZelUint8 mediaWebProxyBuilt;
    ZelUint8 signalingSarvoProxyBuilt;
    ZelUint8 mediaSarvoProxyBuilt;
    ZelUint8 signalingTlsBuilt;
    ZelUint8 signalingRegistered;
    ZelUint8 mediaRegistered;
    ZelUint8 viaWebProxy;
    ZelUint8 frameworkTcpTakenOut;
    ZelUint8 frameworkUdpTakenOut;
} AppLogicConferenceTransports;

// The conference transports of logic (one per process, like the logic).
AppLogicConferenceTransports *AppLogicGetConferenceTransports(AppLogic *logic);

// The framework's shared TCP and UDP transports, which the conference
// transports stand in for while registered (null: none to take out).
void AppLogicSetFrameworkTransports(ZelTransport *tcp, ZelTransport *udp);

// A loop named "Sig Socket/Timer loop" (media: "Media Socket/Timer loop") at
// the highest priority with a TCP (or UDP) transport on it, which becomes
// the current transport of its stack; false with nothing left on failure.
ZelBool LogicCreateSignalingSocketLoop(AppLogic *logic);
ZelBool LogicCreateMediaTcpSocketLoop(AppLogic *logic);
ZelBool LogicCreateMediaUdpSocketLoop(AppLogic *logic);
void LogicDestroySignalingSocketLoop(AppLogicConferenceTransports *transports);
void LogicDestroyMediaTcpSocketLoop(AppLogicConferenceTransports *transports);
void LogicDestroyMediaUdpSocketLoop(AppLogicConferenceTransports *transports);

// Build and register one stack; false after undoing every step on failure.
ZelBool CreateCsMediaTransport(AppLogic *logic, const AppLogicTransportInputs *inputs);
ZelBool CreateCsSignalingTransport(AppLogic *logic, const AppLogicTransportInputs *inputs);
// Unregister and destroy one stack, top first, and give the framework's
// transport its name back; harmless when nothing is built.
void DestroyCsMediaTransport(AppLogic *logic);
void DestroyCsSignalingTransport(AppLogic *logic);
// Media first, then signalling; a failed signalling stack takes the media
// stack down again.
ZelBool LogicCreateConferenceTransports(AppLogic *logic, const AppLogicTransportInputs *inputs);

// The proxy part of a sign-in record: which proxies the portal named. The
// texts are the portal's and need not end within their fields.
#define APP_LOGIC_PROXY_TYPE_NONE 0u
#define APP_LOGIC_PROXY_TYPE_SARVO 1u
#define APP_LOGIC_PROXY_TYPE_REVERSE 2u
#define APP_LOGIC_PROXY_ENTRIES 8u
#define APP_LOGIC_PROXY_HOST_SIZE 128u
#define APP_LOGIC_PROXY_PORT_SIZE 8u
typedef struct AppLogicSignInProxyPart
{
    ZelUint32 proxyType;
    ZelUint32 proxyCount;
    char sarvoProxyHost[APP_LOGIC_PROXY_ENTRIES][APP_LOGIC_PROXY_HOST_SIZE];
    char sarvoProxyPort[APP_LOGIC_PROXY_ENTRIES][APP_LOGIC_PROXY_PORT_SIZE];
    char reverseProxyHost[APP_LOGIC_PROXY_ENTRIES][APP_LOGIC_PROXY_HOST_SIZE];
    char reverseProxyPort[APP_LOGIC_PROXY_ENTRIES][APP_LOGIC_PROXY_PORT_SIZE];
} AppLogicSignInProxyPart;

// One "host:port" entry of a list, NUL-ended.
#define APP_LOGIC_PROXY_ENTRY_SIZE (APP_LOGIC_PROXY_HOST_SIZE + 1u + APP_LOGIC_PROXY_PORT_SIZE + 1u)
typedef struct AppLogicProxyEntries
{
    ZelUint32 count;
    char entry[APP_LOGIC_PROXY_ENTRIES][APP_LOGIC_PROXY_ENTRY_SIZE];
} AppLogicProxyEntries;

// The entries the part names for its type: in order, while below the count
// and the host is not empty; a host that starts with a colon is left out.
// Nothing for type 0 or an unknown type.
void LogicCollectProxyEntries(const AppLogicSignInProxyPart *part, AppLogicProxyEntries *entries);
// Empties "Sarvo Proxies" and "Reverse Proxies" and fills the one the part's
// type names; an all-zero part (signed out) leaves both empty.
void UpdateProxyList(AppLogic *logic, const AppLogicSignInProxyPart *part);

#endif  // APP_LOGIC_TRANSPORTS_H
