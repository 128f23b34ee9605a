// ZelCsTlsTransport: a transport plug-in that layers TLS (OpenSSL) over an
// existing TCP transport. Each TLS socket wraps one underlying socket and
// each TLS connection one underlying connection; OpenSSL never touches a
// socket: it reads from one memory BIO and writes to another, and whatever
// it leaves in the outgoing BIO is sent at once through the underlying
// connection. Connections the transport opens play the client role, those
// accepted on a listening socket the server role. Plain text sent before
// the handshake ends is queued and sent, in order, as soon as it completes.
//
// Trust: TLS 1.2 at least. A client verifies the server's chain against the
// address's authority list, or the system's trusted certificates when the
// list is empty, and then checks the destination host name (ZelCsTlsCert.h)
// when the address asks for it (an address made from host text does). Only
// a caller with a named setting turns verification off (SetTlsInfo with
// verifyServerCertificate 0); its sockets log that they do not verify.
//
// Ownership: sockets belong to the transport, connections to their socket;
// the owner destroys its sockets and open connections before the transport.
// Incoming connections whose handshake has not finished belong to the
// transport until they open; with a timer manager they are destroyed,
// silently, once they are 10 s old (checked every 5 s).
//
// Threads: the underlying transport calls the receiver operations from its
// engine threads, owners call the rest from theirs, the cleanup timer runs on
// its manager's driver. A connection's lock guards its OpenSSL objects, state
// and queue and is never held during an owner callback; the transport lock
// guards the accept list (transport lock before a connection's).
#ifndef ZEL_CS_TLS_TRANSPORT_H
#define ZEL_CS_TLS_TRANSPORT_H

#include <openssl/ssl.h>

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelTimer.h"
#include "ZelTransportAddress.h"
#include "ZelLayeredTables.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

typedef struct ZelCsTlsConnection ZelCsTlsConnection;

typedef struct ZelCsTlsTransport
{
    ZelTransport base;  // points at tables.plugIn: the object is a ZelTransport
    ZelLayeredTables tables;
    ZelString registerName;
    ZelTransport *underlying;
    ZelCsTlsConnection *acceptHead;  // oldest first
    ZelCsTlsConnection *acceptTail;
    ZelMutex lock;
    ZelTimerManager *timerManager;
    ZelTimer cleanupTimer;  // constructed only with a timer manager
    ZelUint8 stopping;
    ZelAllocator *allocator;
} ZelCsTlsTransport;

// The TLS settings every address of a TLS transport carries.
typedef struct ZelCsTlsAddressData
{
    ZelTransportAddress baseAddress;  // the underlying transport's address
    ZelString certificate;            // PEM file of the own chain; empty: none
    ZelString privateKey;             // PEM file of its key
    ZelString privateKeyPassword;
    ZelString authorityList;  // PEM file of trusted CAs; empty: the system's
    ZelUint8 requireClientCertificate;
    ZelUint8 verifyServerCertificate;  // 1 for a new address
    ZelUint8 verifyHostName;
    ZelString hostName;    // sent as server name unless an IP literal
    ZelString cipherList;  // TLS 1.2 suites; empty: the default list
    ZelAllocator *allocator;
} ZelCsTlsAddressData;

// Connection states.
#define ZEL_CS_TLS_STATE_IDLE 0
#define ZEL_CS_TLS_STATE_CONNECTING 1
#define ZEL_CS_TLS_STATE_ACCEPTING 2
#define ZEL_CS_TLS_STATE_OPEN 3
#define ZEL_CS_TLS_STATE_CLOSED 4

// Incoming handshakes older than this are expired by the cleanup timer.
#define ZEL_CS_TLS_ACCEPT_EXPIRY (10 * ZEL_TIME_NS_PER_SEC)
#define ZEL_CS_TLS_CLEANUP_PERIOD (5 * ZEL_TIME_NS_PER_SEC)

// Module start and stop (base runtime, OS layer, transport module, the
// utilities with OpenSSL); reference-counted.
ZelBool ZelCsTlsInitialize(void);
void ZelCsTlsUninitialize(void);

// The transport, or null. A null register name means "TLS". Without
// transport, underlying transport or allocator: null, nothing logged.
ZelCsTlsTransport *ZelCsTlsTransportConstruct(ZelCsTlsTransport *transport, const char *registerName,
                                              ZelTransport *underlying, ZelTimerManager *timerManager,
                                              ZelAllocator *allocator);
void ZelCsTlsTransportDestruct(ZelCsTlsTransport *transport);
static inline ZelTransport *ZelCsTlsTransportGetTransport(ZelCsTlsTransport *transport) { return &transport->base; }

// Builds TLS data around a copy of source (or a default underlying
// address) and attaches it to address, which must already belong to the TLS
// transport. The address, or null (everything built released).
ZelTransportAddress *ZelCsTlsTransportAddressCreate(const ZelTransportAddress *source, ZelAllocator *allocator,
                                                    ZelTransportAddress *address, ZelCsTlsTransport *transport);
// The TLS data of an address of a transport registered as "TLS", else null.
ZelCsTlsAddressData *ZelCsTlsTransportAddressGetData(const ZelTransportAddress *address);

// Sets the files and the two verification flags; a certificate needs its
// private key. Null strings empty their members. False (logged) on a
// refused address or a failed step.
ZelBool ZelCsTlsTransportAddressSetTlsInfo(ZelTransportAddress *address, const ZelString *certificate,
                                           const ZelString *privateKey, const ZelString *privateKeyPassword,
                                           const ZelString *authorityList, ZelUint8 requireClientCertificate,
                                           ZelUint8 verifyServerCertificate);
// Null empties the list. False on a refused address or a failed step.
ZelBool ZelCsTlsTransportAddressSetTlsCipherList(ZelTransportAddress *address, const ZelString *cipherList);
// Switches the host check on; the data, or null for a refused address.
ZelCsTlsAddressData *ZelCsTlsTransportAddressSetVerifyHost(ZelTransportAddress *address);
// Sets the destination host name and switches the host check on for it.
ZelBool ZelCsTlsTransportAddressSetHostName(ZelTransportAddress *address, const ZelString *hostName);

// The peer's certificate (a new reference, release it with
// ZelCsTlsTransportCertificateFree), null for a connection of another
// transport, an idle one, or when the peer presented none or its chain
// failed. verifyResult (when given and the connection is not idle) gets the
// chain's verify result (X509_V_OK when nothing was verified).
X509 *ZelCsTlsTransportConnectionGetPeerCertificate(ZelTransportConnection *connection, long *verifyResult);
void ZelCsTlsTransportCertificateFree(X509 *certificate);
// The name the conference-manager client frees its peer's certificate by.
static inline void ZelCsTlsCertFree(X509 *certificate)
{
    ZelCsTlsTransportCertificateFree(certificate);
}

// Runs the accept-list expiry once (the cleanup timer's work, without
// restarting it).
void ZelCsTlsTransportAcceptListFailExpiredConnections(ZelCsTlsTransport *transport);
// Incoming handshakes now on the accept list.
ZelUint32 ZelCsTlsTransportAcceptListGetCount(ZelCsTlsTransport *transport);
// The state of a TLS connection (ZEL_CS_TLS_STATE_...); -1 for another
// transport's connection.
ZelInt32 ZelCsTlsTransportConnectionGetState(ZelTransportConnection *connection);

#endif  // ZEL_CS_TLS_TRANSPORT_H
