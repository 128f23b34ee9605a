// ZelRtpSession: the RTP and RTCP traffic of one media stream. It runs over
// two sockets of one local transport (UDP, or a stream transport whose
// packets carry the 2-byte length of RFC 4571), or over the two components
// of an ICE media stream (1 RTP, 2 RTCP). Every packet passes an optional
// security plug-in; received RTP is parsed into one scratch header and
// counted for RTCP before it reaches the owner.
//
// The RTCP session is embedded first, so a pointer to the RTP session is a
// pointer to its RTCP session, and both run under the one re-entrant lock
// held here.
//
// Ownership: the owner (the media connection) constructs, starts, stops and
// destructs it; the transport, timer manager, ICE agent, security factory and
// rate tracker outlive it.
//
// Threads: the owner's sending thread, the socket engine's loop thread
// (receiving, connection events), the ICE stream's threads and the timer
// manager's thread (RTCP timers). The RTP- and RTCP-received callbacks, the
// socket shape's connectivity callback and the BYE on stop run without the
// lock; the error callback runs with it held.
#ifndef ZEL_RTP_SESSION_H
#define ZEL_RTP_SESSION_H

#include "ZelAllocator.h"
#include "ZelCallbackGuard.h"
#include "ZelConnection.h"
#include "ZelDataBuffer.h"
#include "ZelIceMediaStream.h"
#include "ZelMutex.h"
#include "ZelRateTracker.h"
#include "ZelRtcpSession.h"
#include "ZelRtp.h"
#include "ZelRtpSendDelayHistory.h"
#include "ZelSecurityPlugIn.h"
#include "ZelStreamFramer.h"
#include "ZelTimer.h"
#include "ZelTransportAddress.h"
#include "ZelTypes.h"

typedef struct ZelRtpSession ZelRtpSession;

#define ZEL_RTP_SESSION_CHANNEL_RTP 0u
#define ZEL_RTP_SESSION_CHANNEL_RTCP 1u
// The sample time of a packet whose capture time is unknown.
#define ZEL_RTP_SESSION_UNKNOWN_SAMPLE_TIME ZEL_TIME_MAX

// info is the transport's record of the packet, null when it gave none. The
// header and payload are valid only during the call.
typedef void (*ZelRtpSessionRtpReceivedCallback)(ZelRtpSession *session, const ZelRtpHeader *header,
                                                 ZelDataBuffer *payload, ZelBool accepted,
                                                 const ZelTransportPacketInfo *info);
typedef void (*ZelRtpSessionRtcpReceivedCallback)(ZelRtpSession *session, const ZelRtcpSubpacket *subpacket);
// status is a transport status (28, "Miscellaneous error"); channel 0 RTP, 1 RTCP.
typedef void (*ZelRtpSessionErrorCallback)(ZelRtpSession *session, ZelUint32 status, ZelUint32 channel,
                                           ZelBool fatal);
typedef void (*ZelRtpSessionResultCallback)(ZelRtpSession *session, ZelBool result);
typedef void (*ZelRtpSessionSsrcCallback)(ZelRtpSession *session, ZelUint32 ssrc);

// What an owner gives every RTP session it makes, besides the per-stream
// addresses and description.
typedef struct ZelRtpSessionParams
{
    ZelRtpSessionRtpReceivedCallback rtpReceived;
    ZelRtpSessionRtcpReceivedCallback rtcpReceived;
    ZelRtpSessionErrorCallback error;
    ZelRtpSessionResultCallback gatheringComplete;
    ZelRtpSessionResultCallback connectivityComplete;
    ZelTimerManager *timerManager;
    ZelTime regularInterval;  // profile 2 only
    ZelUint32 defaultClockRate;
    ZelSecurityFactory *securityFactory;  // may be null
    ZelAllocator *allocator;
} ZelRtpSessionParams;

// The socket shape's receive buffer of one connection, handed back by the
// transport with every piece of stream data.
typedef struct ZelRtpSessionReceiveBuffer
{
    ZelDataBuffer data;
    ZelUint32 channel;
} ZelRtpSessionReceiveBuffer;

struct ZelRtpSession
{
    ZelRtcpSession rtcp;  // first: the session is its RTCP session too
    ZelMutex lock;
    ZelRtpHeader scratchHeader;
    ZelUint8 started;
    ZelUint8 useIce;
    // ICE shape.
    ZelIceMediaStream iceStream;
    // Socket shape.
    ZelTransport *transport;
    ZelTransportSocket *rtpSocket;
    ZelTransportSocket *rtcpSocket;
    ZelTransportConnection *rtpConnection;
    ZelTransportConnection *rtcpConnection;
    ZelRtpStreamFramer rtpFramer;
    ZelRtpStreamFramer rtcpFramer;
    ZelTransportReceiver receiver;
    ZelUint8 framed;
    ZelUint8 incomingConnected;
    ZelCallbackGuard closeGuard;  // a closed incoming connection's destroy
    ZelUint8 retargetable;  // a plain UDP transport
    // ICE flags.
    ZelUint8 remoteIceStateSet;
    ZelUint8 checkingStarted;
    ZelUint8 connectivitySucceeded;
    ZelRtpSessionReceiveBuffer *rtpReceiveBuffer;
    ZelRtpSessionReceiveBuffer *rtcpReceiveBuffer;
    ZelRtpSessionRtpReceivedCallback rtpReceived;
    ZelRtpSessionRtcpReceivedCallback rtcpReceived;
    ZelRtpSessionErrorCallback error;
    ZelRtpSessionSsrcCallback feedbackAbandoned;
    ZelRtpSessionResultCallback gatheringComplete;
    ZelRtpSessionResultCallback connectivityComplete;
    ZelRtpSendDelayHistory sendDelayHistory;
    ZelSecurityFactory *securityFactory;
    ZelSecuritySession *securitySession;
    ZelConnection description;
    ZelRateTracker *rateTracker;
    ZelAllocator *allocator;
    void *owner;
};

// Constructs and starts the session; null (nothing held) on a bad profile
// (1 or 2) or mode (1), a zero clock rate, an empty local RTP address list
// in the socket shape, sockets or ICE stream that cannot be made, or a
// failed start. bandwidth 0 keeps RTCP from starting. localRtcpAddresses
// may be null; its default-marked (else first) element is the local RTCP
// address when it is not empty.
ZelRtpSession *ZelRtpSessionConstructFull(
    ZelRtpSession *session, ZelUint32 profile, ZelUint32 mode, ZelRtpSessionRtpReceivedCallback rtpReceived,
    ZelRtpSessionRtcpReceivedCallback rtcpReceived, ZelRtpSessionErrorCallback error,
    ZelRtpSessionResultCallback gatheringComplete, ZelRtpSessionResultCallback connectivityComplete,
    ZelTimerManager *timerManager, ZelTime regularInterval, ZelUint32 defaultClockRate,
    ZelSecurityFactory *securityFactory, ZelUint64 bandwidth, const ZelVector_ZelTransportAddress *localRtpAddresses,
    const ZelVector_ZelTransportAddress *localRtcpAddresses, ZelIceMultimediaSession *iceAgent,
    const ZelConnection *description, ZelRateTracker *rateTracker, void *owner, ZelAllocator *allocator);
// Stops with the BYE reason "Session terminated" and frees everything.
void ZelRtpSessionDestruct(ZelRtpSession *session);

// Copies description when given, then starts sockets or ICE; whether the
// session is started.
ZelBool ZelRtpSessionStart(ZelRtpSession *session, const ZelConnection *description);
// BYE for every local member when the RTCP path is up, then RTCP stops and
// connections and the security session are dropped.
void ZelRtpSessionStop(ZelRtpSession *session, const char *reason);
// The peers: remote RTCP addresses may be null (the RTP port plus 1);
// *connected (may be null) tells that both channels are connected. False
// when stopped, on a refused remote crypto data or a failed connection.
ZelBool ZelRtpSessionSetDestinations(ZelRtpSession *session, const ZelVector_ZelTransportAddress *remoteRtpAddresses,
                                     const ZelVector_ZelTransportAddress *remoteRtcpAddresses,
                                     const ZelConnection *remoteDescription, ZelBool *connected);
// Protects, accounts and sends one packet (header and payload as a gather
// list); false when it was not sent.
ZelBool ZelRtpSessionSendRtp(ZelRtpSession *session, const ZelRtpHeader *header, const void *payload,
                             ZelUint32 payloadLength, ZelTime sampleTime);
// Raw bytes on the RTCP path; false without an RTCP path or when the send fails.
ZelBool ZelRtpSessionSendRtcpData(ZelRtpSession *session, const void *data, ZelUint32 length);
// Whether a connection description asks for protection: its RTP or RTCP
// component has an encryption or an authentication. A session with a
// security factory protects every packet of such a connection.
ZelBool ZelRtpSessionDescriptionWantsProtection(const ZelConnection *description);
// Switches factories (see the source for when a new security session is
// made); false, nothing changed, when that session cannot be made.
ZelBool ZelRtpSessionSetSecurityFactory(ZelRtpSession *session, ZelSecurityFactory *factory);
void ZelRtpSessionSetAbandonedFeedbackCallback(ZelRtpSession *session, ZelRtpSessionSsrcCallback callback);
// Gives the ICE stream the peer's credentials; false without ICE or when
// the stream refuses them.
ZelBool ZelRtpSessionSetRemoteIceState(ZelRtpSession *session, const char *ufrag, const char *password,
                                       ZelBool iceLite);
// The remote RTP address (the selected ICE pair's or the RTP connection's),
// constructed into *address; false when there is none.
ZelBool ZelRtpSessionGetRemoteRtpAddress(ZelRtpSession *session, ZelTransportAddress *address);
// The local address of the RTP or RTCP socket (socket shape), constructed
// into *address; false without the socket or when it cannot tell.
ZelBool ZelRtpSessionGetLocalAddress(ZelRtpSession *session, ZelUint32 channel, ZelTransportAddress *address);

ZelTime ZelRtpSessionGetAverageSendDelay(ZelRtpSession *session);
ZelTime ZelRtpSessionGetMaxSendDelay(ZelRtpSession *session);
void ZelRtpSessionResetSendDelay(ZelRtpSession *session);

static inline ZelRtcpSession *ZelRtpSessionGetRtcpSession(ZelRtpSession *session) { return &session->rtcp; }
static inline void *ZelRtpSessionGetOwner(const ZelRtpSession *session) { return session->owner; }

// Socket options: under the lock, on the channel's socket and connection
// (with ICE those of the selected pair; false without one). Getters and
// buffer setters try the socket and fall back to the connection; the DSCP
// setters apply to both. A missing operation counts as a failure.
ZelBool ZelRtpSessionGetRtpSendBufferSize(ZelRtpSession *session, ZelInt32 *value);
ZelBool ZelRtpSessionSetRtpSendBufferSize(ZelRtpSession *session, ZelInt32 value);
ZelBool ZelRtpSessionGetRtpReceiveBufferSize(ZelRtpSession *session, ZelInt32 *value);
ZelBool ZelRtpSessionSetRtpReceiveBufferSize(ZelRtpSession *session, ZelInt32 value);
ZelBool ZelRtpSessionGetRtpTos(ZelRtpSession *session, ZelInt32 *value);
// -1 returns true at once and changes nothing.
ZelBool ZelRtpSessionSetRtpDscp(ZelRtpSession *session, ZelInt32 dscp);
ZelBool ZelRtpSessionGetRtcpSendBufferSize(ZelRtpSession *session, ZelInt32 *value);
ZelBool ZelRtpSessionSetRtcpSendBufferSize(ZelRtpSession *session, ZelInt32 value);
ZelBool ZelRtpSessionGetRtcpReceiveBufferSize(ZelRtpSession *session, ZelInt32 *value);
ZelBool ZelRtpSessionSetRtcpReceiveBufferSize(ZelRtpSession *session, ZelInt32 value);
ZelBool ZelRtpSessionGetRtcpTos(ZelRtpSession *session, ZelInt32 *value);
ZelBool ZelRtpSessionSetDscp(ZelRtpSession *session, ZelInt32 dscp);

// The names the media connection uses for the RTP path's options.
static inline ZelBool ZelRtpSessionSetPrecedence(ZelRtpSession *session, ZelInt32 dscp)
{
    return ZelRtpSessionSetRtpDscp(session, dscp);
}
static inline ZelBool ZelRtpSessionGetReceiveBufferSize(ZelRtpSession *session, ZelInt32 *value)
{
    return ZelRtpSessionGetRtpReceiveBufferSize(session, value);
}
static inline ZelBool ZelRtpSessionSetReceiveBufferSize(ZelRtpSession *session, ZelInt32 value)
{
    return ZelRtpSessionSetRtpReceiveBufferSize(session, value);
}

// The receive paths, exposed for the fuzz target and for transports that
// deliver datagrams themselves: bytes arriving on the RTP or RTCP channel
// from source (null when unknown).
void ZelRtpSessionReceiveDatagram(ZelRtpSession *session, ZelUint32 channel, const ZelUint8 *data, ZelUint32 length,
                                  const ZelTransportAddress *source, const ZelTransportPacketInfo *info);

#endif  // ZEL_RTP_SESSION_H
