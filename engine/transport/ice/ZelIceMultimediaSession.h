// ZelIceMultimediaSession: the ICE agent of one call, shared by the call's
// media streams (one per RTP session). It keeps what ICE keeps per agent:
// the local username fragment and password, the 64-bit tie-breaker, the
// offer/answer role, the STUN server, the static NAT mappings and priority
// layout, the one recursive lock every stream of the call uses, and the
// pacing timer that starts one STUN transaction of all its streams every
// 20 ms. It also runs gathering on every stream at once and waits for the
// result (a blocking call: never from a socket/timer loop thread).
//
// Ownership: the client media session constructs it per call and destroys
// it after its streams. Threads: any thread; timers run on the session's
// timer manager; no user callback is called under the lock.
#ifndef ZEL_ICE_MULTIMEDIA_SESSION_H
#define ZEL_ICE_MULTIMEDIA_SESSION_H

#include "ZelAllocator.h"
#include "ZelCallbackGuard.h"
#include "ZelMutex.h"
#include "ZelSocketAddress.h"
#include "ZelString.h"
#include "ZelTimer.h"
#include "ZelTransportAddress.h"
#include "ZelTypes.h"

typedef struct ZelIceMediaStream ZelIceMediaStream;

#define ZEL_ICE_PACING_INTERVAL (20 * ZEL_TIME_NS_PER_MS)
#define ZEL_ICE_KEEPALIVE_INTERVAL ((ZelTime)15000 * ZEL_TIME_NS_PER_MS)
#define ZEL_ICE_RELEASE_DELAY ((ZelTime)10000 * ZEL_TIME_NS_PER_MS)
#define ZEL_ICE_NO_TIME_LIMIT ((ZelTime)0x7FFFFFFFFFFFFFFFLL)
#define ZEL_ICE_DEFAULT_STUN_PORT 3478

// Called for every bound host socket; each address appended to
// outAddresses becomes a static-mapping candidate. False fails that
// socket's candidates.
typedef ZelBool (*ZelIceStaticMappingCallback)(const ZelTransportAddress *localAddress,
                                               ZelVector_ZelTransportAddress *outAddresses, void *userData);

// A host candidate on internal's IP address (same transport type name) gets
// a static-mapping candidate on external's IP address with its own port.
typedef struct ZelIceStaticMapping
{
    ZelTransportAddress internal;
    ZelTransportAddress external;
} ZelIceStaticMapping;

typedef struct ZelIceMultimediaSessionConfig
{
    ZelIceStaticMappingCallback staticMappingCallback;
    void *staticMappingUserData;
    const ZelIceStaticMapping *staticMappings;  // copied by SetConfig
    ZelUint32 staticMappingCount;
    ZelBool interfaceFirst;  // interface preference above candidate type
    ZelBool nat64Discovery;  // NAT64 prefix discovery for global IPv6 hosts
} ZelIceMultimediaSessionConfig;

typedef struct ZelIceMultimediaSession
{
    ZelMutex lock;  // recursive; guards all ICE state of every stream of the call
    ZelCallbackGuard guard;
    ZelString localUfrag;     // 4 characters
    ZelString localPassword;  // 22 characters
    ZelUint64 tieBreaker;
    ZelTime pacingInterval;
    ZelTimer pacingTimer;
    ZelTime keepaliveInterval;
    ZelTime releaseDelay;
    ZelIceMediaStream **streams;  // a removed stream leaves a null entry
    ZelUint32 streamSlots;        // entries in use (the next stream's index)
    ZelUint32 streamCapacity;
    ZelUint32 streamCount;
    ZelUint32 pacedCount;
    ZelUint32 nextPaced;
    ZelUint32 remotePeerReflexiveCount;
    ZelIceStaticMappingCallback staticMappingCallback;
    void *staticMappingUserData;
    ZelIceStaticMapping *staticMappings;
    ZelUint32 staticMappingCount;
    ZelBool interfaceFirst;
    ZelBool nat64Discovery;
    ZelVector_ZelSocketAddress stunServerAddresses;
    ZelBool stunServerValid;
    const ZelSocketAddress *stunServerV4;
    const ZelSocketAddress *stunServerV6;
    ZelBool controlling;
    ZelBool roleKnown;
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
} ZelIceMultimediaSession;

// Module start and stop: base utilities, OS layer, transport layer, STUN
// and the "ZelIce" log category (reference-counted).
ZelBool ZelIceInitialize(void);
void ZelIceUninitialize(void);
ZelInt32 ZelIceGetLogCategory(void);

// n random bits as text over the 64-character alphabet (6 bits a
// character): 24 bits give 4 characters, 128 give 22. False when random
// bytes or memory fail (string unchanged).
ZelBool ZelIceDrawCredential(ZelString *out, ZelUint32 bits);

// The session with fresh credentials and tie-breaker, role unknown; null
// (nothing left) on failure.
ZelIceMultimediaSession *ZelIceMultimediaSessionConstruct(ZelIceMultimediaSession *session,
                                                          ZelTimerManager *timerManager, ZelAllocator *allocator);
// The streams must have been destroyed first.
void ZelIceMultimediaSessionDestruct(ZelIceMultimediaSession *session);
// Resolves the STUN server (port 0: 3478); false when it resolves to no
// address (the session then has no STUN server).
ZelBool ZelIceMultimediaSessionSetStunServer(ZelIceMultimediaSession *session, const char *hostName, ZelUint16 port);
ZelBool ZelIceMultimediaSessionSetConfig(ZelIceMultimediaSession *session, const ZelIceMultimediaSessionConfig *config);
ZelBool ZelIceMultimediaSessionSetControlling(ZelIceMultimediaSession *session, ZelBool controlling);
// New credentials and tie-breaker; the role becomes unknown. False (nothing
// changed) when the credentials cannot be drawn.
ZelBool ZelIceMultimediaSessionRestart(ZelIceMultimediaSession *session);
ZelBool ZelIceMultimediaSessionAddStream(ZelIceMultimediaSession *session, ZelIceMediaStream *stream);
void ZelIceMultimediaSessionRemoveStream(ZelIceMultimediaSession *session, ZelIceMediaStream *stream);
void ZelIceMultimediaSessionSetGatheringPaced(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                              ZelBool paced);
void ZelIceMultimediaSessionSetCheckingPaced(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                             ZelBool paced);
void ZelIceMultimediaSessionSetStreamChecking(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                              ZelBool checking);
// True when no earlier checking stream holds a pair with these two
// foundations.
ZelBool ZelIceMultimediaSessionIsFirstWithFoundations(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                                      const char *localFoundation, const char *remoteFoundation);
// The frozen pairs with these foundations of every other checking stream
// become waiting.
void ZelIceMultimediaSessionUnfreezeFoundations(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                                const char *localFoundation, const char *remoteFoundation);
// Warns about selected pairs of the session whose foundations differ from
// those of stream's (diagnostic only).
void ZelIceMultimediaSessionCompareSelectedFoundations(ZelIceMultimediaSession *session, ZelIceMediaStream *stream);
// One number per interface address across all streams and components: the
// host candidate's index when a stream has one on that address (same
// transport type name, family, bytes and scope), else the next free one.
ZelBool ZelIceMultimediaSessionGetAddressIndex(ZelIceMultimediaSession *session, const ZelTransportAddress *hostAddress,
                                               ZelUint32 *index);
// Gathers on every stream and waits until all report completion, or until
// timeLimit (nanoseconds, ZEL_ICE_NO_TIME_LIMIT for none) stops gathering.
// True when every stream succeeded. Blocks: not from a loop thread.
ZelBool ZelIceMultimediaSessionDoAddressGathering(ZelIceMultimediaSession *session, ZelTime timeLimit);
// Starts checking on every stream and waits until all report completion;
// at timeLimit (ZEL_ICE_NO_TIME_LIMIT for none) every stream nominates its
// best succeeded pairs. True when every stream succeeded; false at once
// when a stream cannot start (those started before it stop their checks).
// Blocks: not from a loop thread.
ZelBool ZelIceMultimediaSessionDoConnectivityChecking(ZelIceMultimediaSession *session, ZelTime timeLimit);

// The candidate priority (RFC 8445 section 5.1.2 with the engine's
// layout): type 1 host, 2 server-reflexive, 3 peer-reflexive; mode 0 for an
// address without connection mode; k the static-mapping index, a the address
// index, c the component, d the type-preference adjustment.
ZelUint32 ZelIceComputeCandidatePriority(ZelUint32 type, ZelUint32 connectionMode, ZelBool interfaceFirst,
                                         ZelUint32 addressIndex, ZelUint32 staticIndex, ZelUint32 component,
                                         ZelBool datagram, ZelInt32 adjustment);

#endif  // ZEL_ICE_MULTIMEDIA_SESSION_H
