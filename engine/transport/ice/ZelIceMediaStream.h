// ZelIceMediaStream: the ICE state of one media stream (one RTP session):
// its components (1 carries RTP, 2 RTCP), each with its local candidates,
// and the gathering of those candidates: a host candidate on every local
// address (an active and a passive one on stream transports), a
// server-reflexive one per host candidate when the session knows a STUN
// server of the family, static-mapping candidates, NAT64 prefix discovery
// for global IPv6 hosts, the default candidate of each component and the
// keepalives towards the STUN server.
//
// Candidate states (the address's state member):
//   host, static mapping: created valid.
//   server-reflexive: created pending, waiting for a pacing tick
//     -> StartServerReflexiveCandidate: pending, request sent (or invalid)
//     -> BindingRequestResponseReceived: valid (keepalive every 15 s) or
//        duplicate (answer equal to an existing candidate's address)
//     -> BindingRequestFailed, StopGathering: invalid.
//   valid -> invalid when a keepalive fails or its answer changes.
// Every state change goes through SetCandidateState, which keeps the
// component's pendingWaiting, pendingSent and validCount; a debug check
// recounts them after each change.
//
// Gathering: 0 startup -> 1 gathering (StartAddressGathering) -> 2 gathered
// when no component has a pending candidate or a NAT64 lookup left.
//
// Ownership: the RTP session constructs it over a session that outlives
// it. Threads: all state is under the session's lock; transport, STUN and
// timer callbacks enter the stream's guard first; released candidates are
// destroyed only where no lock is held (Reset and destruction).
#ifndef ZEL_ICE_MEDIA_STREAM_H
#define ZEL_ICE_MEDIA_STREAM_H

#include "ZelCallbackGuard.h"
#include "ZelDataBuffer.h"
#include "ZelHost.h"
#include "ZelIceMultimediaSession.h"
#include "ZelIpAddress.h"
#include "ZelStreamFramer.h"
#include "ZelStunEndpoint.h"
#include "ZelTimer.h"
#include "ZelTransportAddress.h"
#include "ZelTypes.h"

typedef struct ZelIceLocalCandidate ZelIceLocalCandidate;
typedef struct ZelIceRemoteCandidate ZelIceRemoteCandidate;
typedef struct ZelIceCandidatePair ZelIceCandidatePair;
typedef struct ZelIceValidPair ZelIceValidPair;
typedef struct ZelIcePendingPair ZelIcePendingPair;

#define ZEL_ICE_TRANSACTION_NONE 0
#define ZEL_ICE_TRANSACTION_SERVER_REFLEXIVE 1
#define ZEL_ICE_TRANSACTION_KEEPALIVE 2
#define ZEL_ICE_TRANSACTION_CHECK 3
#define ZEL_ICE_TRANSACTION_NOMINATION 4

// The user data of every STUN request ICE sends.
typedef struct ZelIceTransaction
{
    ZelInt32 kind;
    ZelDataBuffer transactionId;
    void *owner;  // the candidate (kinds 1, 2) or the pair (3, 4)
} ZelIceTransaction;

#define ZEL_ICE_ROLE_OPEN 1
#define ZEL_ICE_ROLE_CLOSED 4

struct ZelIceLocalCandidate
{
    ZelUint32 component;
    ZelTransportAddress address;  // type, foundation, priority, mode, related address, state
    ZelIceMediaStream *stream;
    // Host candidates.
    ZelTransportSocket *socket;
    ZelStunEndpoint endpoint;
    ZelBool endpointMade;
    ZelUint32 addressIndex;
    ZelHostRequest *nat64Lookup;
    ZelVector_ZelIpPrefix nat64Prefixes;
    // Server-reflexive and static-mapping candidates.
    ZelStunConnection *serverConnection;
    ZelBool serverConnectionOpened;  // ever
    ZelIceLocalCandidate *base;
    ZelIceTransaction transaction;
    ZelInt32 connectionRole;
    ZelBool requestActive;
    ZelCallbackGuard guard;
    ZelBool guardMade;
    ZelTimer keepaliveTimer;
    ZelBool hasKeepaliveTimer;
    ZelBool requestSent;
    ZelBool onDefaultInterface;
    ZelIceLocalCandidate *next;
};

// A peer's candidate: signalled, or learned (peer-reflexive) from a check.
struct ZelIceRemoteCandidate
{
    ZelUint32 component;
    ZelTransportAddress address;
    ZelIceMediaStream *stream;
    ZelBool learned;
    ZelIceRemoteCandidate *next;
};

// Pair states; the values are the ones the stream's log lines print.
typedef enum ZelIceCandidatePairState
{
    ZEL_ICE_PAIR_RELEASED = 0,
    ZEL_ICE_PAIR_FROZEN = 1,
    ZEL_ICE_PAIR_WAITING = 2,
    ZEL_ICE_PAIR_WAITING_FOR_PEER = 3,
    ZEL_ICE_PAIR_IN_PROGRESS = 4,
    ZEL_ICE_PAIR_SUCCEEDED = 5,
    ZEL_ICE_PAIR_FAILED = 6,
    ZEL_ICE_PAIR_NOMINATING = 7,
    ZEL_ICE_PAIR_SELECTED = 8,
} ZelIceCandidatePairState;

#define ZEL_ICE_ROLE_NONE 0
#define ZEL_ICE_ROLE_CHECKS 2
#define ZEL_ICE_ROLE_DEFAULT 3

struct ZelIceCandidatePair
{
    ZelUint64 priority;
    ZelIceCandidatePairState state;
    ZelStunConnection *connection;
    // The connection is up: opened connected, reported connected, or
    // accepted. Kept here because asking the transport under the session's
    // lock would take a connection's lock in the opposite order to an accept.
    ZelBool connected;
    // RFC 4571 framing of the pair's checks and media on a stream transport.
    ZelRtpStreamFramer framer;
    ZelTime checkTime;  // start of the last check; its round-trip time once succeeded
    ZelIceLocalCandidate *local;
    ZelIceRemoteCandidate *remote;
    ZelIceValidPair *validPair;
    ZelIceTransaction transaction;
    ZelInt32 connectionRole;
    ZelBool requestActive;
    ZelTimer keepaliveTimer;
    ZelBool nominatedByPeer;
    ZelBool mediaSent;
    ZelBool stopPending;  // its request is stopped once the lock is released
    ZelBool sentControlling;  // the role its outstanding request claims
    ZelIpPrefix nat64Prefix;  // length 0 unless the remote is reached through NAT64
    ZelIceMediaStream *stream;
    ZelIceCandidatePair *next;
};

struct ZelIceValidPair
{
    ZelUint64 priority;
    ZelIceCandidatePair *pair;
    ZelIceLocalCandidate *local;
    ZelIceRemoteCandidate *remote;
    ZelIceValidPair *next;
};

// A check answered before checking started, acted on when it starts.
struct ZelIcePendingPair
{
    ZelIceLocalCandidate *local;
    ZelSocketAddress source;
    ZelString remoteUfrag;
    ZelUint32 priority;
    ZelBool useCandidate;
    ZelIcePendingPair *next;
};

typedef struct ZelIceComponent
{
    ZelIceLocalCandidate *localCandidates;  // in creation order
    ZelIceLocalCandidate *retiredLocalCandidates;
    ZelUint32 localCount;
    ZelUint32 pendingWaiting;
    ZelUint32 pendingSent;
    ZelUint32 validCount;
    ZelUint32 nat64Lookups;
    ZelIceLocalCandidate *defaultLocal;
    ZelIceRemoteCandidate *remoteCandidates;
    ZelIceRemoteCandidate *retiredRemoteCandidates;
    ZelIceRemoteCandidate *defaultRemote;
    ZelIceCandidatePair *checkList;
    ZelIceCandidatePair *retiredPairs;
    ZelUint32 pairCount;
    ZelUint32 frozenCount;
    ZelUint32 waitingCount;
    ZelUint32 inProgressCount;
    ZelUint32 activeCount;
    ZelIceValidPair *validList;
    ZelUint32 validListCount;
    ZelUint32 succeededCount;
    ZelUint32 nominatingCount;
    ZelUint32 selectedCount;
    ZelIcePendingPair *pendingPairs;
    ZelIceCandidatePair *selectedPair;
    ZelInt32 dscp;
    ZelBool dscpSet;
    ZelBool released;
} ZelIceComponent;

// packetInfo is the transport's pass-on value of the datagram.
typedef void (*ZelIcePacketCallback)(ZelIceMediaStream *stream, ZelUint32 component, const ZelUint8 *data,
                                     ZelUint32 length, ZelUintPtr packetInfo);
typedef void (*ZelIceComponentClosedCallback)(ZelIceMediaStream *stream, ZelUint32 component);
typedef void (*ZelIceGatheringCallback)(ZelIceMediaStream *stream, ZelBool complete, ZelBool success,
                                        void *userData);
typedef void (*ZelIceCheckingCallback)(ZelIceMediaStream *stream, ZelBool success, void *userData);

struct ZelIceMediaStream
{
    ZelVector_ZelTransportAddress localAddresses;
    ZelIceComponent *components;  // numbered from 1
    ZelUint32 numComponents;
    ZelString remoteUfrag;
    ZelString remotePassword;
    ZelIceMultimediaSession *session;
    ZelUint32 index;
    ZelIcePacketCallback packetCallback;
    ZelIceComponentClosedCallback componentClosedCallback;
    void *userData;
    ZelInt32 gatheringState;
    ZelInt32 checkingState;
    ZelIceGatheringCallback gatheringCallback;
    void *gatheringUserData;
    ZelIceCheckingCallback checkingCallback;
    void *checkingUserData;
    ZelTimer timer;  // nomination while checking, release once complete
    // A start of timer decided under the session's lock, made after it is
    // released (a start waits for a running expiry, which takes the lock).
    ZelTime pendingTimer;
    ZelSocketAddress stunServerV4;
    ZelSocketAddress stunServerV6;
    ZelBool hasStunServerV4;
    ZelBool hasStunServerV6;
    ZelBool controlling;
    ZelBool remoteStateKnown;
    ZelBool remoteIsIce;
    ZelBool remoteIceLite;
    ZelBool gatheringPaced;
    ZelBool checkingPaced;
    ZelBool checkingMember;
    ZelCallbackGuard guard;
    ZelAllocator *allocator;
};

// Null for 0 components or no local address.
ZelIceMediaStream *ZelIceMediaStreamConstruct(ZelIceMediaStream *stream, ZelUint32 numComponents,
                                              ZelIceMultimediaSession *session,
                                              const ZelVector_ZelTransportAddress *localAddresses,
                                              ZelIcePacketCallback packetCallback,
                                              ZelIceComponentClosedCallback componentClosedCallback, void *userData,
                                              ZelAllocator *allocator);
void ZelIceMediaStreamDestruct(ZelIceMediaStream *stream);
// Back to startup with empty components; false when a component cannot be
// emptied.
ZelBool ZelIceMediaStreamReset(ZelIceMediaStream *stream);
// The name the RTP session starts a stream by, before it gathers.
static inline ZelBool ZelIceMediaStreamStart(ZelIceMediaStream *stream)
{
    return ZelIceMediaStreamReset(stream);
}
// Stops every request, keepalive, NAT64 lookup and socket of the stream.
void ZelIceMediaStreamStop(ZelIceMediaStream *stream);

// Builds the candidates and starts the server-reflexive requests (one at
// once, the others on pacing ticks). gatheringCallback(stream, complete,
// success) follows; when gathering completes inside the start it is called
// before the start returns. False when not in startup or no candidate set
// could be built.
ZelBool ZelIceMediaStreamStartAddressGathering(ZelIceMediaStream *stream, ZelIceGatheringCallback gatheringCallback,
                                               void *userData);
// The session's pacing tick for gathering, and the gathering time-out.
void ZelIceMediaStreamPaceGathering(ZelIceMediaStream *stream);
void ZelIceMediaStreamStopGathering(ZelIceMediaStream *stream);

// Copies of the addresses of component's local candidates in list order
// (only valid ones when onlyValid); false for component 0 or above the count.
ZelBool ZelIceMediaStreamGetLocalCandidateAddresses(ZelIceMediaStream *stream, ZelUint32 component,
                                                    ZelVector_ZelTransportAddress *out, ZelBool onlyValid);
ZelBool ZelIceMediaStreamGetLocalIceState(ZelIceMediaStream *stream, const char **ufrag, const char **password,
                                          ZelBool *iceLite);
ZelBool ZelIceMediaStreamSetRemoteIceState(ZelIceMediaStream *stream, const char *ufrag, const char *password,
                                           ZelBool remoteIceLite);
ZelBool ZelIceMediaStreamGetRemoteIceState(ZelIceMediaStream *stream, const char **ufrag, const char **password,
                                           ZelBool *iceLite);
ZelUint32 ZelIceMediaStreamGetNumComponents(const ZelIceMediaStream *stream);
ZelBool ZelIceMediaStreamIsControlling(ZelIceMediaStream *stream);
// The DSCP value for the component's sockets and connections, applied now
// and to those made later.
ZelBool ZelIceMediaStreamSetComponentDscp(ZelIceMediaStream *stream, ZelUint32 component, ZelInt32 dscp);
ZelBool ZelIceMediaStreamSetDscp(ZelIceMediaStream *stream, ZelInt32 dscp);
// Media on the component's selected pair; false (logged) without one.
ZelBool ZelIceMediaStreamSend(ZelIceMediaStream *stream, ZelUint32 component, const void *data, ZelUint32 length);

// The peer's candidates of a component (foundation and priority required
// from an ICE peer). Before checking they are kept; while checking they
// are paired at once.
ZelBool ZelIceMediaStreamSetRemoteAddresses(ZelIceMediaStream *stream, ZelUint32 component,
                                            const ZelVector_ZelTransportAddress *remote);
// Forms the pairs and starts the paced checks; checkingCallback(stream,
// success) follows once, without the lock, when every component has a
// selected pair or has failed. False when not in startup, before gathering
// or before the remote state.
ZelBool ZelIceMediaStreamStartConnectivityChecking(ZelIceMediaStream *stream, ZelIceCheckingCallback checkingCallback,
                                                   void *userData);
// The session's pacing tick for checking: one ordinary check.
void ZelIceMediaStreamPaceChecking(ZelIceMediaStream *stream);
// The time-out of a session-wide checking run: while checking and
// controlling, every component's best succeeded pair is nominated now (a
// component without one waits for the nomination timer); then the
// completion rule.
void ZelIceMediaStreamForceNomination(ZelIceMediaStream *stream);
// While checking, every unfinished check and every unselected succeeded or
// nominating pair of every component stops and fails for good; then the
// completion rule (a component without a selected pair fails the run).
void ZelIceMediaStreamStopChecks(ZelIceMediaStream *stream);
// The frozen pairs with these foundations become waiting.
void ZelIceMediaStreamUnfreezeFoundations(ZelIceMediaStream *stream, const char *localFoundation,
                                          const char *remoteFoundation);
// Media on the component's selected pair, gathered from several buffers.
ZelBool ZelIceMediaStreamSendMsg(ZelIceMediaStream *stream, ZelUint32 component, const ZelGatherBuffer *buffers,
                                 ZelUint32 count);
ZelTransportSocket *ZelIceMediaStreamGetSelectedSocket(ZelIceMediaStream *stream, ZelUint32 component);
ZelTransport *ZelIceMediaStreamGetSelectedTransport(ZelIceMediaStream *stream, ZelUint32 component);
ZelTransportConnection *ZelIceMediaStreamGetSelectedConnection(ZelIceMediaStream *stream, ZelUint32 component);
// *out constructed as a copy; false without a selected pair.
ZelBool ZelIceMediaStreamGetSelectedLocalAddress(ZelIceMediaStream *stream, ZelUint32 component,
                                                 ZelTransportAddress *out);
ZelBool ZelIceMediaStreamGetSelectedRemoteAddress(ZelIceMediaStream *stream, ZelUint32 component,
                                                  ZelTransportAddress *out);
ZelBool ZelIceMediaStreamGetRemoteCandidateAddresses(ZelIceMediaStream *stream, ZelUint32 component,
                                                     ZelVector_ZelTransportAddress *out);
// Pair counts of a component (for diagnostics and tests).
ZelBool ZelIceMediaStreamGetPairCounts(ZelIceMediaStream *stream, ZelUint32 component, ZelUint32 *pairCount,
                                       ZelUint32 *validCount, ZelUint32 *selectedCount);

// Under the lock, at the release after checking: every local candidate of
// the component but keep and keepToo leaves it (state 0) for the retired
// list.
void ZelIceMediaStreamReleaseLocalCandidates(ZelIceMediaStream *stream, ZelUint32 component,
                                             const ZelIceLocalCandidate *keep, const ZelIceLocalCandidate *keepToo);
// Without the lock: stops and destroys the retired local candidates (their
// requests, server connections, keepalives and sockets).
void ZelIceMediaStreamDrainReleasedCandidates(ZelIceMediaStream *stream);

// The default local candidate of a component, or null.
const ZelIceLocalCandidate *ZelIceMediaStreamGetDefaultLocalCandidate(ZelIceMediaStream *stream,
                                                                     ZelUint32 component);
// Local candidate counts of a component (for diagnostics and tests).
ZelBool ZelIceMediaStreamGetComponentCounts(ZelIceMediaStream *stream, ZelUint32 component, ZelUint32 *localCount,
                                            ZelUint32 *pendingWaiting, ZelUint32 *pendingSent, ZelUint32 *validCount,
                                            ZelUint32 *nat64Lookups);

#endif  // ZEL_ICE_MEDIA_STREAM_H
