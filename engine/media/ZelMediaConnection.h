// ZelMediaConnection: one connection description joined to one RTP session.
// It owns the local description and the last remote one, makes the local
// SRTP master key, numbers the payload types of the local receive media,
// learns the peer's one-byte extension ids for the engine's three
// extensions, and sends every packet through its send path (extension
// elements, DSCP, corrected FEC headers). Its module also offers the rules
// by which a local description advertises the engine's extensions and
// feedback messages (ZelMediaConnectionAddLocal...).
//
// ZelQueuedRtpPacket is the record in which a packet waits in the rate
// shaper before the send path takes it.
//
// Ownership: the client media session makes one per source type, and
// destructs it. Threads: frame-delivering threads, the shaper's timer
// thread, socket-engine threads and the call's control threads. The lock
// guards the two descriptions, payload numbering, key generation and the
// local address update; no RTP-session lock is taken under it. The send
// path takes no connection lock.
#ifndef ZEL_MEDIA_CONNECTION_H
#define ZEL_MEDIA_CONNECTION_H

#include "ZelAba.h"
#include "ZelAllocator.h"
#include "ZelConnection.h"
#include "ZelDataBuffer.h"
#include "ZelMutex.h"
#include "ZelRtpExtensionHeader.h"
#include "ZelRtpSession.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelUlpFecRtp.h"

// The one-byte extension id that stands for "not negotiated".
#define ZEL_MEDIA_CONNECTION_NO_EXTENSION_ID 15u
#define ZEL_MEDIA_CONNECTION_MINIMUM_RECEIVE_BUFFER 65536u
// IP and UDP headers counted in the send path's wire size.
#define ZEL_MEDIA_CONNECTION_WIRE_OVERHEAD 28u
// The extension ids a local description offers.
#define ZEL_MEDIA_CONNECTION_TFRC_ID 6u
#define ZEL_MEDIA_CONNECTION_SESSION_SEQ_ID 7u
#define ZEL_MEDIA_CONNECTION_ENERGY_ID 8u

typedef struct ZelMediaConnection
{
    ZelConnection description;
    ZelConnection *remoteDescription;  // owned; null until a remote description came
    ZelMutex lock;
    ZelRtpSession rtpSession;
    ZelRtpExtensionHeaderParser extensionHandlers[ZEL_RTP_EXTENSION_MAX_ID];
    ZelUint32 minimumReceiveBuffer;
    ZelBool destinationsReady;  // shared without the lock: relaxed atomics
    ZelAllocator *allocator;
    ZelString cname;
    ZelString name;
    void *owner;
    ZelBool enabled;  // shared without the lock: relaxed atomics
    ZelUint16 extensionIdMask;
    ZelUint8 tfrcId;
    ZelUint8 sessionSeqId;
    ZelUint8 energyId;
    ZelString remoteAddressText;
} ZelMediaConnection;

// Null (nothing held) on failure; the description must hold an RTP and an
// RTCP component. ssrc is the local receiver member (1 from the media
// session).
ZelMediaConnection *ZelMediaConnectionConstruct(ZelMediaConnection *connection, const ZelRtpSessionParams *params,
                                                const ZelConnection *description, const char *cname,
                                                const char *name, ZelUint32 ssrc, ZelIceMultimediaSession *ice,
                                                ZelRateTracker *rateTracker, void *owner, ZelAllocator *allocator);
void ZelMediaConnectionDestruct(ZelMediaConnection *connection);
// Adds the receiver member, makes a fresh SRTP key and starts the RTP
// session; whether it started.
ZelBool ZelMediaConnectionStart(ZelMediaConnection *connection);
// Clears enabled and stops the RTP session; descriptions and ids stay.
void ZelMediaConnectionStop(ZelMediaConnection *connection);
void ZelMediaConnectionEnable(ZelMediaConnection *connection);
void ZelMediaConnectionDisable(ZelMediaConnection *connection);
static inline ZelBool ZelMediaConnectionIsEnabled(const ZelMediaConnection *c)
{
    return __atomic_load_n(&c->enabled, __ATOMIC_RELAXED);
}
static inline ZelBool ZelMediaConnectionGetDestinationsReady(const ZelMediaConnection *c)
{
    return __atomic_load_n(&c->destinationsReady, __ATOMIC_RELAXED);
}
static inline void ZelMediaConnectionSetDestinationsReady(ZelMediaConnection *c, ZelBool ready)
{
    __atomic_store_n(&c->destinationsReady, ready, __ATOMIC_RELAXED);
}

// Sets the local receive media and numbers their payload types; false when
// the list cannot be stored.
ZelBool ZelMediaConnectionSetReceiveMedia(ZelMediaConnection *connection, const ZelVector_ZelMedia *media);
// Applies a remote description: ICE credentials, extension ids,
// destinations, the stored copy, and (renumber) payload numbering. False,
// sending nothing new, on refused credentials, a missing component, failed
// destinations or a failed copy.
ZelBool ZelMediaConnectionSetRemoteConnection(ZelMediaConnection *connection, const ZelConnection *remote,
                                              ZelBool renumber);
// Refreshes the components' local addresses (and the ICE credentials);
// false, description unchanged, when an address cannot be had.
ZelBool ZelMediaConnectionUpdateLocalAddresses(ZelMediaConnection *connection);
ZelBool ZelMediaConnectionRemoveLocalSource(ZelMediaConnection *connection, ZelUint32 ssrc, const char *reason);

ZelBool ZelMediaConnectionSendFir(ZelMediaConnection *connection, ZelUint32 ssrc);
ZelBool ZelMediaConnectionClearFir(ZelMediaConnection *connection, ZelUint32 ssrc);
ZelBool ZelMediaConnectionIsSendingFir(ZelMediaConnection *connection, ZelUint32 ssrc);
ZelBool ZelMediaConnectionSetNackWindow(ZelMediaConnection *connection, ZelUint32 ssrc, ZelUint32 size);
ZelBool ZelMediaConnectionSendNack(ZelMediaConnection *connection, ZelUint32 ssrc, ZelUint16 sequence);
ZelBool ZelMediaConnectionIsNackPending(ZelMediaConnection *connection, ZelUint32 ssrc, ZelUint16 sequence);
ZelBool ZelMediaConnectionClearNack(ZelMediaConnection *connection, ZelUint32 ssrc, ZelUint16 sequence);
ZelBool ZelMediaConnectionClearNacks(ZelMediaConnection *connection, ZelUint32 ssrc, ZelUint16 first,
                                     ZelUint16 last);
ZelBool ZelMediaConnectionClearNacksBefore(ZelMediaConnection *connection, ZelUint32 ssrc, ZelUint16 sequence);
ZelUint32 ZelMediaConnectionGetNackedPacketCount(ZelMediaConnection *connection, ZelUint32 ssrc);
ZelUint32 ZelMediaConnectionGetRemoteSourceLossFraction(ZelMediaConnection *connection, ZelUint32 ssrc);
// The names the client's statistics know these by.
static inline ZelUint32 ZelMediaConnectionGetNackCount(ZelMediaConnection *connection, ZelUint32 ssrc)
{
    return ZelMediaConnectionGetNackedPacketCount(connection, ssrc);
}
static inline ZelUint32 ZelMediaConnectionGetLossFraction(ZelMediaConnection *connection, ZelUint32 ssrc)
{
    return ZelMediaConnectionGetRemoteSourceLossFraction(connection, ssrc);
}
// 2 for an AVPF description, else 1.
ZelUint32 ZelMediaConnectionGetProfile(ZelMediaConnection *connection);
// The remote RTP address as text, "unknown" without one. Valid until the
// next call on this connection.
const char *ZelMediaConnectionGetRemoteAddressText(ZelMediaConnection *connection);

// Send path -----------------------------------------------------------------------------

// Appends the negotiated TFRC and session-sequence elements behind the
// caller's extension data, applies the precedence, corrects the FEC
// packets that protect the packet and sends it. The bytes on the wire
// (header + payload + 28), 0 when nothing was sent. extension and fecPackets
// may be null; the caller's header and extension are not changed.
ZelUint32 ZelMediaConnectionSendRtp(ZelMediaConnection *connection, const ZelRtpHeader *header,
                                    const ZelDataBuffer *extension, const ZelDataBuffer *payload, ZelTime sampleTime,
                                    ZelInt32 precedence, ZelAba *aba, const ZelVector_ZelUlpFecPacketPtr *fecPackets);
// Gives header the extension the send path will write, with zeroed values,
// so that FEC protects a header of the sent length; false on failure.
ZelBool ZelMediaConnectionAddDummyExtensionHeaders(ZelMediaConnection *connection, ZelRtpHeader *header,
                                                   const ZelDataBuffer *extension);

typedef struct ZelQueuedRtpPacket
{
    ZelMediaConnection *connection;
    ZelUint32 sourceType;
    ZelRtpHeader header;
    ZelDataBuffer extension;
    ZelDataBuffer payload;
    ZelVector_ZelUlpFecPacketPtr fecPackets;
    ZelBool hasExtension;
    ZelBool hasFecPackets;
    ZelUint16 realSequenceNumber;
    ZelTime sampleTime;
    ZelInt32 precedence;
    ZelUint32 ssrc;
    ZelBool isIntra;
    ZelAllocator *allocator;
    // What the owner needs once the packet leaves the shaper (zero from
    // ZelQueuedRtpPacketCreate): a video packet takes its wire sequence
    // number, its place in a FEC group and its retransmission cache entry
    // only then, so that a packet the shaper sheds spends none of them.
    ZelBool retransmission;
    ZelUint32 leaveFlags;
    ZelUint32 shaperCategory;
    ZelUint8 shaperLevel;
} ZelQueuedRtpPacket;

// Null when the record or its header copy cannot be made.
ZelQueuedRtpPacket *ZelQueuedRtpPacketCreate(ZelMediaConnection *connection, ZelUint32 sourceType,
                                             const ZelRtpHeader *header, const ZelDataBuffer *extension,
                                             const ZelDataBuffer *payload, ZelUint32 ssrc, ZelTime sampleTime,
                                             ZelInt32 precedence, ZelBool isIntra,
                                             const ZelVector_ZelUlpFecPacketPtr *fecPackets,
                                             ZelUint16 realSequenceNumber, ZelAllocator *allocator);
void ZelQueuedRtpPacketDestroy(ZelQueuedRtpPacket *packet);

// Capability advertising ----------------------------------------------------------------

// Replaces the extension headers with TFRC (id 6), session sequence (7)
// and, for audio, energy (8); true without change when the description has
// extension headers disabled.
ZelBool ZelMediaConnectionAddLocalExtensionHeaders(ZelConnection *description, ZelAllocator *allocator);
// AVPF only: "abafb" and "albr" with the engine's "app" domain, and "nack"
// and "ccm fir" on the H.264 receive formats of video.
ZelBool ZelMediaConnectionAddLocalFeedbackMessages(ZelConnection *description, ZelAllocator *allocator);
// The names the client's description building knows these by.
static inline ZelBool ZelMediaConnectionAddDefaultExtensionHeaders(ZelConnection *description, ZelAllocator *allocator)
{
    return ZelMediaConnectionAddLocalExtensionHeaders(description, allocator);
}
static inline ZelBool ZelMediaConnectionAddDefaultFeedback(ZelConnection *description, ZelAllocator *allocator)
{
    return ZelMediaConnectionAddLocalFeedbackMessages(description, allocator);
}
// 2 when the first of "abafb" and "albr" in the remote's list is "albr", else 1.
ZelUint32 ZelMediaConnectionGetRemoteFeedbackType(const ZelConnection *remote);

#endif  // ZEL_MEDIA_CONNECTION_H
