// AppHelperServer: the localhost helper server. When the host starts the
// engine with a helper port other than 0 it listens on 127.0.0.1 and ::1 on
// that port, with TCP (a minimal HTTP/1.1 GET interface: browser sign-in
// hand-off, client link, guest-link question, identity and status reads,
// room-system camera commands) and UDP (ping, camera commands, quit), and
// turns requests into helper events for the logic's queue.
//
// Any local process, and any web page through the user's browser, can reach
// the port, so every request that changes state or reveals identity must
// carry the session identifier (AppSessionId.h): over TCP in the header
// "SecureID: ", over UDP as the password of the command URI
// ("zel://<user>:<identifier>/quit"). Requests must name a loopback Host and
// carry no Origin. Only the guest-link question and "ping" stay open.
//
// One process-wide instance, built and started by the engine start and
// stopped by the engine stop. Replies are made on the transports' socket
// threads; the event callback only copies and queues.
#ifndef APP_HELPER_SERVER_H
#define APP_HELPER_SERVER_H

#include <atomic>

#include "AppHelperEvent.h"
#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelThread.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

struct AppLogic;
struct AppConfiguration_;

#define APP_HELPER_ENDPOINT_ID_SIZE 52u
#define APP_HELPER_MAC_TEXT_SIZE 35u
// Every reply is built in a buffer of this size.
#define APP_HELPER_REPLY_SIZE 2048u
// The most a TCP request may take up to its blank line.
#define APP_HELPER_REQUEST_MAX 8192u

// Socket slots, in the order they are made.
#define APP_HELPER_UDP_V4 0u
#define APP_HELPER_UDP_V6 1u
#define APP_HELPER_TCP_V4 2u
#define APP_HELPER_TCP_V6 3u
#define APP_HELPER_SOCKET_COUNT 4u

// Start statuses.
#define APP_HELPER_START_OK 0u
#define APP_HELPER_START_FAILED 1u          // before any socket was made
#define APP_HELPER_START_SOCKETS_FAILED 2u  // no TCP socket could be made

typedef ZelBool (*AppHelperEventCallback)(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *logic);
// The logic's endpoint status (0 inactive, 1 registered, 2 bound).
typedef ZelUint32 (*AppHelperEndpointStatusReader)(AppLogic *logic);

// What the engine start hands over.
typedef struct AppHelperServerParams
{
    char endpointId[APP_HELPER_ENDPOINT_ID_SIZE];
    char macAddress[APP_HELPER_MAC_TEXT_SIZE];
    ZelUint16 port;
} AppHelperServerParams;

typedef struct AppHelperServer AppHelperServer;
typedef struct AppHelperConnection AppHelperConnection;

// A socket's receiver: its table, and the way back to the server and slot.
typedef struct AppHelperReceiver
{
    ZelTransportReceiver base;
    AppHelperServer *server;
    ZelUint32 slot;
} AppHelperReceiver;

struct AppHelperServer
{
    ZelAllocator *allocator;
    AppLogic *logic;  // may be null (no logic flags, no configuration reads)
    AppHelperEventCallback eventCallback;
    AppConfiguration_ *configuration;  // for the user and portal settings; may be null
    AppHelperEndpointStatusReader endpointStatus;  // the logic's when built with one; null reads 0
    ZelTransport *transports[APP_HELPER_SOCKET_COUNT];
    ZelTransportSocket *sockets[APP_HELPER_SOCKET_COUNT];
    AppHelperReceiver receivers[APP_HELPER_SOCKET_COUNT];
    ZelUint8 started[APP_HELPER_SOCKET_COUNT];
    char endpointId[APP_HELPER_ENDPOINT_ID_SIZE];
    char macAddress[APP_HELPER_MAC_TEXT_SIZE];
    ZelUint16 port;
    std::atomic<ZelUint8> quitting;
    ZelThread quitThread;
    // Live TCP connections, so that a stop can free the ones still open.
    ZelMutex connectionsLock;
    AppHelperConnection *connections;
    ZelUint8 constructed;
};

// The process's one server (built by the engine start when a port is given).
extern AppHelperServer appHelperServer;

// Fills the fields; the sockets start empty. Returns server, or null for a
// null server or parameter block.
AppHelperServer *AppHelperServerConstruct(AppHelperServer *server, const AppHelperServerParams *params,
                                          AppHelperEventCallback callback, AppLogic *logic, ZelAllocator *allocator);
// Opens the four sockets; true when at least one TCP socket serves. status
// gets APP_HELPER_START_*.
ZelBool AppHelperServerStart(AppHelperServer *server, ZelUint32 *status);
// Stops and destroys the sockets that started (TCP v6, TCP v4, UDP v6, UDP
// v4) and frees the connections still open. Harmless when not started.
void AppHelperServerStop(AppHelperServer *server);
// Stops, then clears the fields. A second call is harmless.
void AppHelperServerDestruct(AppHelperServer *server);

// The request handling, without sockets (the TCP and UDP paths, the tests and
// the fuzz targets use it).

// A reply: its bytes and how many of them go out; length 0 means none.
typedef struct AppHelperReply
{
    char buffer[APP_HELPER_REPLY_SIZE];
    ZelUint32 length;
} AppHelperReply;

// Reading state of one TCP connection's request.
#define APP_HELPER_READ_MORE 0u      // no blank line yet
#define APP_HELPER_READ_COMPLETE 1u  // *length bytes form the request
#define APP_HELPER_READ_TOO_LONG 2u  // APP_HELPER_REQUEST_MAX passed without a blank line
#define APP_HELPER_READ_POLICY 3u    // the policy request
// Classifies the bytes received so far on a connection.
ZelUint32 AppHelperServerScanRequest(const char *data, ZelUint32 size, ZelUint32 *length);

// Handles one complete HTTP request (up to its blank line): sends the events
// it asks for and builds at most one reply.
void AppHelperServerHandleRequest(AppHelperServer *server, const char *request, ZelUint32 length,
                                  AppHelperReply *reply);
// The policy reply.
void AppHelperServerPolicyReply(AppHelperServer *server, AppHelperReply *reply);
// Handles one UDP datagram: builds its reply (none while quitting) and
// returns the event the caller sends once the reply has gone, or -1. An
// accepted quit sets quitting; its caller then starts the watchdog.
ZelInt32 AppHelperServerHandleDatagram(AppHelperServer *server, const ZelUint8 *data, ZelUint32 length,
                                      AppHelperReply *reply);

// A parsed command URI "zel://user[:password]/key=value&key...": keys
// lower-cased, at most APP_HELPER_URI_KEYS pairs kept.
#define APP_HELPER_URI_KEYS 16u
#define APP_HELPER_URI_TEXT 128u
typedef struct AppHelperUri
{
    char user[APP_HELPER_URI_TEXT];
    char password[APP_HELPER_URI_TEXT];
    ZelUint32 count;
    char keys[APP_HELPER_URI_KEYS][APP_HELPER_URI_TEXT];
    char values[APP_HELPER_URI_KEYS][APP_HELPER_URI_TEXT];
} AppHelperUri;
// False (logged) for an empty text, a missing "zel://" prefix or a missing
// "/" after it; parts longer than their field are cut.
ZelBool AppHelperServerParseUri(const char *text, ZelUint32 length, AppHelperUri *uri);
// The value of key (lower case) or null.
const char *AppHelperUriFind(const AppHelperUri *uri, const char *key);


#endif  // APP_HELPER_SERVER_H
