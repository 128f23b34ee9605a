// The RTP session: construction, start and stop, destinations, the send
// and receive paths, connection and ICE events, and the socket options.
#include "ZelRtpSession.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "ZelLog.h"
#include "ZelSocket.h"
#include "ZelTime.h"

// Both macros fix the category, so a message lands in the RTP or the RTCP log by the macro chosen;
// the format string is the first argument after the level.
#define ZEL_RTP_LOG(level, ...) ZEL_LOG_PRINTF((level), g_zelRtpLogCategory, __VA_ARGS__)
#define ZEL_RTCP_LOG(level, ...) ZEL_LOG_PRINTF((level), g_zelRtcpLogCategory, __VA_ARGS__)

namespace {

// IP and UDP headers, in bits, counted with every received packet.
const ZelUint32 kLowerLayerBits = 224;
// Capacity of the send-delay ring: the average send delay covers at most the latest 60 packets
// that carried a time.
const ZelUint32 kSendDelaySamples = 60;
// Matches a 40-byte IPv6 header plus an 8-byte UDP header; the constructor hands it to the RTCP
// session when the local RTP address is IPv6.
const ZelUint32 kIpv6RtcpOverhead = 48;

// The transport hands back a pointer to the receiver member, and subtracting the member's offset
// gives the session around it. This works only while the receiver is embedded in ZelRtpSession by
// value.
inline ZelRtpSession *SessionOfReceiver(ZelTransportReceiver *receiver)
{
    return (ZelRtpSession *)((char *)receiver - offsetof(ZelRtpSession, receiver));
}

inline char Flag(ZelUint8 value) { return value ? 'T' : 'F'; }

// The chosen element of an address list: the only one, else the first
// marked default, else the first.
const ZelTransportAddress *ChooseAddress(const ZelVector_ZelTransportAddress *list)
{
    ZelUint32 n = ZelVectorSize(ZelTransportAddress)(list);
    if (n == 0)
        return NULL;
    // The n > 1 test skips the search for a default when there is nothing to choose between. The
    // pointer returned points into the list, so it is good only as long as the list is.
    for (ZelUint32 i = 0; n > 1 && i < n; i++)
        if (ZelTransportAddressIsDefault(&list->begin[i]))
            return &list->begin[i];
    return &list->begin[0];
}

bool IsPrivateIpv4(const ZelSocketAddress *a)
{
    if (a->family != ZEL_IPADDRESSFAMILY_IPV4)
        return false;
    return a->bytes[0] == 10 || (a->bytes[0] == 172 && a->bytes[1] >= 16 && a->bytes[1] <= 31) ||
           (a->bytes[0] == 192 && a->bytes[1] == 168);
}

// A compound RTCP packet at the header level (RFC 3550 6.1): version 2 in
// every subpacket and lengths that end exactly at the end of the datagram.
bool LooksLikeRtcp(const ZelUint8 *data, ZelUint32 length)
{
    if (length < 4)
        return false;
    ZelUint32 at = 0;
    while (at < length)
    {
        if (length - at < 4 || (data[at] >> 6) != 2)
            return false;
        // The length field counts 32-bit words less one: a field of 6 means (6 + 1) * 4 = 28
        // bytes. The size is therefore at least 4, so the loop always advances.
        ZelUint32 words = ((ZelUint32)data[at + 2] << 8) | data[at + 3];
        ZelUint32 size = (words + 1) * 4;
        // Compared with what is left, not by adding to the position, so a length reaching past the
        // datagram is refused and the position never passes the end.
        if (size > length - at)
            return false;
        at += size;
    }
    return true;
}

// The channel stored here tells ProcessBuffered later whether the bytes are RTP or RTCP. The
// buffer is given to the transport as the connection's user data, so it has to live as long as
// that connection.
ZelRtpSessionReceiveBuffer *NewReceiveBuffer(ZelRtpSession *s, ZelUint32 channel)
{
    ZelRtpSessionReceiveBuffer *b =
        (ZelRtpSessionReceiveBuffer *)ZelAllocatorAllocate(s->allocator, sizeof(ZelRtpSessionReceiveBuffer));
    if (b == NULL)
        return NULL;
    ZelDataBufferConstruct(&b->data, 0, s->allocator);
    b->channel = channel;
    return b;
}

// Accepts null, so cleanup code can pass both channels' buffers without checking which were made.
void FreeReceiveBuffer(ZelRtpSession *s, ZelRtpSessionReceiveBuffer *b)
{
    if (b == NULL)
        return;
    ZelDataBufferDestruct(&b->data);
    ZelAllocatorDeallocate(s->allocator, b, sizeof(*b));
}

// The session goes back to the factory in securityFactory, so this must run before that field is
// changed. The pointer is cleared, which makes a repeated call do nothing. Callers hold the
// session lock.
void DestroySecuritySession(ZelRtpSession *s)
{
    if (s->securitySession != NULL && s->securityFactory != NULL)
        s->securityFactory->plugIn->DestroySession(s->securityFactory, s->securitySession);
    s->securitySession = NULL;
}

// The shared shape of the plug-in's local and remote setters, which lets GiveCryptoData serve both
// directions.
typedef ZelBool (*CryptoSetter)(ZelSecuritySession *, const ZelSrtp *, const ZelEncryption *,
                                const ZelAuthentication *, const ZelEncryption *, const ZelAuthentication *);

// Component 0 is RTP and component 1 is RTCP. A component the description lacks is passed as null
// encryption and null authentication, leaving it to the setter to accept or refuse.
ZelBool GiveCryptoData(ZelSecuritySession *security, CryptoSetter setter, const ZelConnection *c)
{
    const ZelComponent *rtp = ZelConnectionFindComponent(c, 0);
    const ZelComponent *rtcp = ZelConnectionFindComponent(c, 1);
    return setter(security, ZelConnectionGetSrtp(c), rtp ? ZelComponentGetEncryption(rtp) : NULL,
                  rtp ? ZelComponentGetAuthentication(rtp) : NULL, rtcp ? ZelComponentGetEncryption(rtcp) : NULL,
                  rtcp ? ZelComponentGetAuthentication(rtcp) : NULL);
}

// A new security session over the stored description, or null.
ZelSecuritySession *MakeSecuritySession(ZelRtpSession *s, ZelSecurityFactory *factory)
{
    ZelSecuritySession *security = factory->plugIn->CreateSession(factory);
    if (security == NULL)
        return NULL;
    // Only the local side's data is given here; the peer's arrives through
    // ZelRtpSessionSetDestinations. A session that refuses its local data is destroyed at once, so
    // the caller gets a configured session or null.
    if (!GiveCryptoData(security, security->plugIn->SetLocalCryptoData, &s->description))
    {
        factory->plugIn->DestroySession(factory, security);
        return NULL;
    }
    return security;
}

// Frames and connections taken out of the session, destroyed after the lock
// is released.
struct Taken
{
    // Index 0 is RTP and index 1 is RTCP. The socket is kept beside each connection because a
    // connection is destroyed through its socket. A zeroed Taken holds nothing to destroy.
    ZelTransportSocket *socket[2];
    ZelTransportConnection *connection[2];
    ZelRtpSessionReceiveBuffer *buffer[2];
};

// Must run without the session lock: destroying a connection can wait for a delivery in progress,
// and that delivery may itself be waiting for the lock. The buffer is freed after its connection
// because a delivery still uses it until the connection is gone.
void DestroyTaken(ZelRtpSession *s, Taken *t)
{
    for (int i = 0; i < 2; i++)
    {
        if (t->connection[i] != NULL)
            ZelTransportSocketDestroyConnection(t->socket[i], t->connection[i]);
        FreeReceiveBuffer(s, t->buffer[i]);
    }
}

ZelUint32 FormatAddress(ZelTransport *transport, const ZelTransportAddress *address, char *buffer, ZelUint32 size)
{
    (void)transport;
    return ZelTransportAddressGetAddressAsStr(address, buffer, size);
}

void FormatLocal(ZelRtpSession *s, ZelTransportSocket *socket, char *buffer, ZelUint32 size)
{
    ZelTransportAddress local;
    if (socket == NULL || !ZelTransportSocketGetLocalAddress(socket, &local))
    {
        snprintf(buffer, size, "unknown address");
        return;
    }
    FormatAddress(s->transport, &local, buffer, size);
    ZelTransportAddressDestruct(&local);
}

void RemoteText(ZelTransportConnection *connection, char *buffer, ZelUint32 size)
{
    // Made an empty string first, so the caller can print the buffer even without a connection or
    // when the plug-in has no such routine. The size must be at least 1.
    buffer[0] = 0;
    if (connection != NULL && connection->plugIn->GetRemoteAddressAsStr != NULL)
        ZelTransportConnectionGetRemoteAddressAsStr(connection, buffer, size);
}

// Socket shape: opens the RTP and RTCP sockets on the chosen addresses.
bool OpenReceiveSockets(ZelRtpSession *s, const ZelTransportAddress *rtpAddress,
                        const ZelTransportAddress *rtcpAddress)
{
    ZelTransportAddress derived;
    bool derivedMade = false;
    if (rtcpAddress == NULL)
    {
        const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(rtpAddress);
        // With no RTCP address given, RTCP takes the next port, so RTP on 5004 puts RTCP on 5005.
        // Port 0 leaves the choice to the system, so there is no next port to compute and the RTP
        // address is used as it is for both sockets.
        if (sa != NULL && sa->port != 0)
        {
            ZelSocketAddress next;
            ZelSocketAddressCopyWithPort(&next, sa, (ZelUint16)(sa->port + 1));
            if (ZelTransportAddressConstructCopy(&derived, rtpAddress) == NULL)
            {
                ZEL_RTP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to construct local RTCP transport address.");
                return false;
            }
            ZelTransportAddressSetSocketAddress(&derived, &next);
            derivedMade = true;
            rtcpAddress = &derived;
        }
        else
            rtcpAddress = rtpAddress;
    }
    bool ok = false;
    // A transport that can open a pair does so in one call. Otherwise the sockets are opened one
    // by one, and the RTP socket is closed again if the RTCP one fails, so the session ends up
    // with both or neither.
    if (s->transport->plugIn->CreateSocketPair != NULL)
        ok = ZelTransportCreateSocketPair(s->transport, rtpAddress, rtcpAddress, &s->rtpSocket, &s->rtcpSocket);
    else
    {
        s->rtpSocket = ZelTransportCreateSocket(s->transport, rtpAddress);
        s->rtcpSocket = s->rtpSocket != NULL ? ZelTransportCreateSocket(s->transport, rtcpAddress) : NULL;
        if (s->rtpSocket != NULL && s->rtcpSocket == NULL)
        {
            ZelTransportDestroySocket(s->transport, s->rtpSocket);
            s->rtpSocket = NULL;
        }
        ok = s->rtcpSocket != NULL;
    }
    // The derived address is needed until the sockets exist and is released on both outcomes;
    // rtcpAddress may point at it until here.
    if (derivedMade)
        ZelTransportAddressDestruct(&derived);
    if (!ok)
    {
        s->rtpSocket = s->rtcpSocket = NULL;
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to open local RTP and RTCP sockets.");
        return false;
    }
    // The addresses are looked up and formatted only when the message will be printed.
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, g_zelRtpLogCategory))
    {
        char rtp[257], rtcp[257];
        FormatLocal(s, s->rtpSocket, rtp, sizeof(rtp));
        FormatLocal(s, s->rtcpSocket, rtcp, sizeof(rtcp));
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG, "Opened RTP ports: RTP=%s, RTCP=%s", rtp, rtcp);
    }
    return true;
}

// The RTCP session's routines ---------------------------------------------------------

ZelRtpSession *SessionOfRtcp(ZelRtcpSession *rtcp) { return (ZelRtpSession *)rtcp; }

ZelBool SendRtcpBytes(ZelRtpSession *s, const void *data, ZelUint32 length);

// The framer calls this with the framed bytes; the argument it carries is the connection that
// SendRtcpBytes or ZelRtpSessionSendRtp passed in.
ZelBool FramerSend(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint32 count, void *argument)
{
    return ZelTransportConnectionSendMsg((ZelTransportConnection *)argument, buffers, count);
}

// Sends bytes on the RTCP path with the lock held.
ZelBool SendRtcpBytes(ZelRtpSession *s, const void *data, ZelUint32 length)
{
    // With ICE, component 2 carries RTCP and the session has no connection of its own. Otherwise
    // the bytes need a connection, and on a stream transport they also go through the RTCP framer
    // so the peer can find the packet boundaries.
    if (s->useIce)
        return ZelIceMediaStreamSend(&s->iceStream, 2, data, length);
    if (s->rtcpConnection == NULL)
        return ZEL_FALSE;
    if (s->framed)
    {
        ZelGatherBuffer one = {data, length};
        return ZelStreamFramerSendMsg(&s->rtcpFramer.framer, &one, 1, ZEL_TRUE, FramerSend, s->rtcpConnection);
    }
    return ZelTransportConnectionSend(s->rtcpConnection, data, length);
}

// The RTCP session's send routine: it takes the packet left in rtcp->network, encrypts it if the
// session is protected, and passes it to SendRtcpBytes. An encryption failure drops the packet, so
// the plain bytes are not sent in its place.
void SendRtcp(ZelRtcpSession *rtcp)
{
    ZelRtpSession *s = SessionOfRtcp(rtcp);
    const void *data = ZelStringCStr(&rtcp->network);
    ZelUint32 length = ZelStringLength(&rtcp->network);
    ZelDataBuffer encrypted;
    bool haveEncrypted = false;
    if (s->securitySession != NULL)
    {
        if (!s->securitySession->plugIn->EncryptRtcp(s->securitySession, data, length, &encrypted, s->allocator))
        {
            ZEL_RTCP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to encrypt RTCP packet in RTP session %p", (void *)s);
            return;
        }
        // From here the encrypted buffer belongs to this function, and each way out has to
        // destruct it. The pointer and length now refer into it, so it must stay until the send is
        // over.
        haveEncrypted = true;
        data = ZelDataBufferGetDataConst(&encrypted);
        length = ZelDataBufferGetLength(&encrypted);
    }
    // Checked apart from the send so that a missing destination is just logged, while a send that
    // was tried and failed also reaches the owner's error callback.
    if (!s->useIce && s->rtcpConnection == NULL)
    {
        ZEL_RTCP_LOG(ZEL_LOG_LEVEL_ERROR, "SendRtcp invoked when RTCP destination is unspecified.");
        if (haveEncrypted)
            ZelDataBufferDestruct(&encrypted);
        return;
    }
    if (!SendRtcpBytes(s, data, length))
    {
        ZEL_RTCP_LOG(ZEL_LOG_LEVEL_ERROR, "RTP session %p: error sending to RTCP socket", (void *)s);
        if (s->error != NULL)
            s->error(s, ZEL_TRANSPORT_STATUS_MISCELLANEOUS, ZEL_RTP_SESSION_CHANNEL_RTCP, ZEL_TRUE);
    }
    else if (ZelLogIsEnabled(ZEL_LOG_LEVEL_SENT, g_zelRtcpLogCategory))
    {
        char remote[65] = "";
        if (!s->useIce)
            RemoteText(s->rtcpConnection, remote, sizeof(remote));
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        // The time is printed as seconds and nine digits of nanoseconds: 12345000000 ns appears as
        // 12.345000000.
        ZEL_RTCP_LOG(ZEL_LOG_LEVEL_SENT, "RTCP sent [%u.%09u] to %s {length=%u}",
                     (unsigned)(now / ZEL_TIME_NS_PER_SEC), (unsigned)(now % ZEL_TIME_NS_PER_SEC), remote, length);
    }
    if (haveEncrypted)
        ZelDataBufferDestruct(&encrypted);
}

void ForwardSubpacket(ZelRtcpSession *rtcp, const ZelRtcpSubpacket *subpacket)
{
    ZelRtpSession *s = SessionOfRtcp(rtcp);
    if (s->rtcpReceived != NULL)
        s->rtcpReceived(s, subpacket);
}

// Installed in the RTCP session only while the owner has a callback set, see
// ZelRtpSessionSetAbandonedFeedbackCallback.
void ForwardAbandoned(ZelRtcpSession *rtcp, ZelUint32 ssrc)
{
    ZelRtpSession *s = SessionOfRtcp(rtcp);
    if (s->feedbackAbandoned != NULL)
        s->feedbackAbandoned(s, ssrc);
}

// When the RTCP session drops a source, the security session is told as well, so that it does not
// go on holding a source the session no longer has. RemoteRemoved does the same for the peer's
// sources.
void LocalRemoved(ZelRtcpSession *rtcp, ZelUint32 ssrc)
{
    ZelRtpSession *s = SessionOfRtcp(rtcp);
    if (s->securitySession != NULL)
        s->securitySession->plugIn->RemoveLocalSource(s->securitySession, ssrc);
}

void RemoteRemoved(ZelRtcpSession *rtcp, ZelUint32 ssrc)
{
    ZelRtpSession *s = SessionOfRtcp(rtcp);
    if (s->securitySession != NULL)
        s->securitySession->plugIn->RemoveRemoteSource(s->securitySession, ssrc);
}

// Receiving ----------------------------------------------------------------------------

// Re-targets the channel's UDP connection to a packet's public source when
// it is aimed at a private address (a peer behind NAT that signalled its
// inside address). Called only for a packet that passed the security
// session's check and parsed, under the lock: a spoofed datagram must not be
// able to redirect the outgoing media. The replaced connection is returned
// for destruction once the lock is released.
ZelTransportConnection *Retarget(ZelRtpSession *s, ZelUint32 channel, const ZelTransportAddress *source)
{
    // Callers without a datagram source, such as stream and ICE deliveries, pass null and end
    // here, as do transports other than plain UDP.
    if (source == NULL || s->useIce || !s->retargetable)
        return NULL;
    const ZelSocketAddress *from = ZelTransportAddressGetSocketAddress(source);
    // A private source is no evidence of a NAT between the two sides, so the destination is left
    // alone. Only a public IPv4 source can replace it.
    if (from == NULL || from->family != ZEL_IPADDRESSFAMILY_IPV4 || IsPrivateIpv4(from))
        return NULL;
    ZelTransportConnection **slot = channel == ZEL_RTP_SESSION_CHANNEL_RTCP ? &s->rtcpConnection : &s->rtpConnection;
    ZelTransportSocket *socket = channel == ZEL_RTP_SESSION_CHANNEL_RTCP ? s->rtcpSocket : s->rtpSocket;
    if (*slot == NULL)
        return NULL;
    ZelTransportAddress current;
    if (!ZelTransportConnectionGetRemoteAddress(*slot, &current))
        return NULL;
    const ZelSocketAddress *to = ZelTransportAddressGetSocketAddress(&current);
    // Only a connection still aimed at a private address is moved. Once it points at a public one
    // this test fails, so later packets from another source do not move it again.
    bool aimedPrivate = to != NULL && IsPrivateIpv4(to);
    ZelTransportAddressDestruct(&current);
    if (!aimedPrivate)
        return NULL;
    ZelRtpSessionReceiveBuffer *buffer =
        channel == ZEL_RTP_SESSION_CHANNEL_RTCP ? s->rtcpReceiveBuffer : s->rtpReceiveBuffer;
    ZelInt32 state = ZEL_TRANSPORT_CONNECT_FAILED;
    // The replacement takes over the same receive buffer as its user data, so the buffer must not
    // be freed together with the old connection. If creation fails, the old connection stays in
    // use.
    ZelTransportConnection *replacement = ZelTransportSocketCreateConnection(socket, source, buffer, &state);
    if (replacement == NULL)
        return NULL;
    ZelTransportConnection *old = *slot;
    *slot = replacement;
    return old;
}

// Called after the lock is released, because the destroy may wait for a delivery that wants the
// lock. It leaves the receive buffer alone, since the replacement connection uses it.
void DestroyRetargeted(ZelRtpSession *s, ZelUint32 channel, ZelTransportConnection *old)
{
    if (old != NULL)
        ZelTransportSocketDestroyConnection(channel == ZEL_RTP_SESSION_CHANNEL_RTCP ? s->rtcpSocket : s->rtpSocket,
                                            old);
}

// Gives the tag length in bits, as the rate calculation needs it, or 0 when the description has no
// RTP authentication.
ZelUint32 RtpAuthenticationTagBits(ZelRtpSession *s)
{
    const ZelComponent *rtp = ZelConnectionFindComponent(&s->description, 0);
    const ZelAuthentication *a = rtp != NULL ? ZelComponentGetAuthentication(rtp) : NULL;
    return a != NULL ? ZelAuthenticationGetTagLength(a) : 0;
}

// Takes packet (a buffer the session owns).
void ProcessRtpPacket(ZelRtpSession *s, ZelDataBuffer *packet, const ZelTransportAddress *source,
                      const ZelTransportPacketInfo *info)
{
    // One received RTP packet goes through decryption, rate tracking, header parsing, re-targeting
    // and the RTCP session's statistics under the lock, and then to the owner's callback without
    // it. Each early return has to unlock and destruct the packet, since this function owns it.
    ZelMutexLock(&s->lock);
    // The time the socket wait returned is nearer to the real arrival than the clock read here.
    // The clock is the fallback, and is read only when there is a rate tracker to use it.
    ZelTime arrival = info != NULL ? info->waitReturned : ZEL_TIME_MAX;
    if (arrival == ZEL_TIME_MAX && s->rateTracker != NULL)
        arrival = ZelTimeGetCurrentMonotonicTime();
    ZelUint32 length = ZelDataBufferGetLength(packet);
    if (s->securitySession != NULL)
    {
        ZelDataBuffer plain;
        if (!s->securitySession->plugIn->DecryptRtp(s->securitySession, packet, &plain, s->allocator))
        {
            ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG, "Failure decrypting received RTP");
            if (s->rateTracker != NULL)
            {
                // The plain size the peer meant: what arrived, less its tag.
                ZelUint32 bits = 8 * length + kLowerLayerBits;
                // An undecryptable packet still used bandwidth, so it is counted. With 100 bytes
                // received and an 80-bit tag the tracker gets 800 + 224 - 80 = 944 bits; the
                // comparison keeps a short packet from wrapping below zero.
                ZelUint32 tag = RtpAuthenticationTagBits(s);
                ZelRateTrackerUpdate(s->rateTracker, bits > tag ? bits - tag : 0, arrival);
            }
            ZelMutexUnlock(&s->lock);
            ZelDataBufferDestruct(packet);
            return;
        }
        // The caller's packet now stands for the plain data, and the length is read again so that
        // the rate, the log and the parse below all use the decrypted size.
        ZelDataBufferAssign(packet, &plain);
        ZelDataBufferDestruct(&plain);
        length = ZelDataBufferGetLength(packet);
    }
    // Comes before the parse, so a packet with a malformed header is counted in the rate too.
    if (s->rateTracker != NULL)
        ZelRateTrackerUpdate(s->rateTracker, 8 * length + kLowerLayerBits, arrival);
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, s->allocator);
    if (!ZelRtpHeaderParse(&s->scratchHeader, packet, &payload))
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG, "Malformed RTP");
        ZelMutexUnlock(&s->lock);
        ZelDataBufferDestruct(&payload);
        ZelDataBufferDestruct(packet);
        return;
    }
    // Must stay behind the decryption and the parse, because a packet failing either has no say in
    // where media is sent.
    ZelTransportConnection *old = Retarget(s, ZEL_RTP_SESSION_CHANNEL_RTP, source);
    const ZelRtpHeader *h = &s->scratchHeader;
    ZEL_RTP_LOG(ZEL_LOG_LEVEL_RECEIVED,
                "RTP received {padding=%c extension=%c marker=%c payload=%u seq#=%u timestamp=%u ssrc=%u length=%u}",
                Flag(h->padding), Flag(h->extension), Flag(h->marker), (unsigned)h->payloadType,
                (unsigned)h->sequenceNumber, (unsigned)h->timestamp, (unsigned)h->ssrc, (unsigned)length);
    // A packet the RTCP session does not accept is not dropped here: the verdict is passed on and
    // the owner's callback decides.
    ZelBool accepted = ZelRtcpSessionRtpReceived(&s->rtcp, h, &payload);
    // Released before the old connection is destroyed, which may wait for another delivery, and
    // before the callback, so that the owner can call session functions that take this lock.
    ZelMutexUnlock(&s->lock);
    DestroyRetargeted(s, ZEL_RTP_SESSION_CHANNEL_RTP, old);
    // The scratch header stays the session's: only the receiving thread of
    // this session writes it, and the callback must copy what it keeps.
    if (s->rtpReceived != NULL)
        s->rtpReceived(s, h, &payload, accepted, info);
    // The payload is destructed as soon as the callback returns, so the callback has to keep its
    // own reference or copy.
    ZelDataBufferDestruct(&payload);
    ZelDataBufferDestruct(packet);
}

void ProcessRtcpPacket(ZelRtpSession *s, ZelDataBuffer *packet, const ZelTransportAddress *source)
{
    // Works like ProcessRtpPacket, but the lock covers just decryption and re-targeting. The RTCP
    // session is called after the unlock; it was constructed with a pointer to this same lock.
    ZelMutexLock(&s->lock);
    if (s->securitySession != NULL)
    {
        ZelDataBuffer plain;
        if (!s->securitySession->plugIn->DecryptRtcp(s->securitySession, packet, &plain, s->allocator))
        {
            ZEL_RTCP_LOG(ZEL_LOG_LEVEL_DEBUG, "Failure decrypting received RTCP");
            ZelMutexUnlock(&s->lock);
            ZelDataBufferDestruct(packet);
            return;
        }
        ZelDataBufferAssign(packet, &plain);
        ZelDataBufferDestruct(&plain);
    }
    ZelTransportConnection *old = NULL;
    // The full parse happens later inside the RTCP session, so this header-level check decides
    // whether the packet may move the destination. A packet that fails it is still handed on
    // below.
    if (LooksLikeRtcp(ZelDataBufferGetDataConst(packet), ZelDataBufferGetLength(packet)))
        old = Retarget(s, ZEL_RTP_SESSION_CHANNEL_RTCP, source);
    ZelMutexUnlock(&s->lock);
    DestroyRetargeted(s, ZEL_RTP_SESSION_CHANNEL_RTCP, old);
    ZelRtcpSessionRtcpReceived(&s->rtcp, packet);
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_RECEIVED, g_zelRtcpLogCategory))
    {
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZEL_RTCP_LOG(ZEL_LOG_LEVEL_RECEIVED, "RTCP arrived [%u.%09u] {length=%u}",
                     (unsigned)(now / ZEL_TIME_NS_PER_SEC), (unsigned)(now % ZEL_TIME_NS_PER_SEC),
                     (unsigned)ZelDataBufferGetLength(packet));
    }
    ZelDataBufferDestruct(packet);
}

// The transport's bytes are const and belong to the transport, while the processing functions
// replace and destruct their packet, so each datagram is copied into a buffer the session owns.
bool CopyPacket(ZelRtpSession *s, const ZelUint8 *data, ZelUint32 length, ZelDataBuffer *out)
{
    if (ZelDataBufferConstructWithBytes(out, data, length, s->allocator) == NULL)
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to allocate receive buffer");
        return false;
    }
    return true;
}

// Transport receiver -------------------------------------------------------------------

void *ZelRtpSessionOnNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *listening,
                                   ZelTransportConnection *connection, ZelTransport *)
{
    ZelRtpSession *s = SessionOfReceiver(receiver);
    // The listening socket is what tells the channels apart, since both sockets share this one
    // receiver.
    bool rtcp = listening == s->rtcpSocket;
    ZelMutexLock(&s->lock);
    ZelTransportConnection **slot = rtcp ? &s->rtcpConnection : &s->rtpConnection;
    // The first connection on a channel wins. It may be an accepted one or one that
    // ZelRtpSessionSetDestinations made; a later arrival gets null and changes nothing.
    if (*slot != NULL)
    {
        ZelMutexUnlock(&s->lock);
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG, rtcp ? "New connection for RTCP ignored, already connected"
                                               : "New connection for RTP ignored, already connected");
        return NULL;
    }
    ZelRtpSessionReceiveBuffer *buffer =
        NewReceiveBuffer(s, rtcp ? ZEL_RTP_SESSION_CHANNEL_RTCP : ZEL_RTP_SESSION_CHANNEL_RTP);
    if (buffer == NULL)
    {
        ZelMutexUnlock(&s->lock);
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to allocate receive buffer");
        return NULL;
    }
    *slot = connection;
    if (rtcp)
        s->rtcpReceiveBuffer = buffer;
    else
        s->rtpReceiveBuffer = buffer;
    // Marks the connections as the peer's: ZelRtpSessionSetDestinations then keeps them instead of
    // connecting out, and the close callback is allowed to remove them.
    s->incomingConnected = 1;
    if (rtcp)
        ZelRtcpSessionStartRtcp(&s->rtcp);
    ZelMutexUnlock(&s->lock);
    // The returned buffer becomes the connection's user data and comes back in
    // ZelRtpSessionProcessData.
    return buffer;
}

// A missing connection counts as failed. A plug-in without a state routine has no connect phase to
// report, so its connection counts as connected.
ZelInt32 ConnectState(ZelTransportConnection *c)
{
    if (c == NULL)
        return ZEL_TRANSPORT_CONNECT_FAILED;
    return c->plugIn->GetConnectState != NULL ? c->plugIn->GetConnectState(c) : ZEL_TRANSPORT_CONNECT_CONNECTED;
}

void ZelRtpSessionOnConnectComplete(ZelTransportReceiver *receiver, ZelTransportConnection *connection, void *,
                                    ZelBool success)
{
    ZelRtpSession *s = SessionOfReceiver(receiver);
    ZelMutexLock(&s->lock);
    // A completion can still arrive after a stop has cleared the flag; it must neither start RTCP
    // nor call the owner.
    if (!s->started)
    {
        ZelMutexUnlock(&s->lock);
        return;
    }
    ZelInt32 rtpState = ConnectState(s->rtpConnection);
    ZelInt32 rtcpState = ConnectState(s->rtcpConnection);
    bool isRtcp = connection == s->rtcpConnection;
    // The owner gets one result for both connections, so nothing is reported while either is
    // pending. RTCP may start early: if its connection completes first it starts here, and the
    // later RTP completion then reports true without starting it again.
    if (rtpState == ZEL_TRANSPORT_CONNECT_PENDING || rtcpState == ZEL_TRANSPORT_CONNECT_PENDING)
    {
        if (success && isRtcp)
            ZelRtcpSessionStartRtcp(&s->rtcp);
        ZelMutexUnlock(&s->lock);
        return;
    }
    // One failed side makes the whole result false, even when the other is connected.
    ZelBool overall =
        rtpState == ZEL_TRANSPORT_CONNECT_CONNECTED && rtcpState == ZEL_TRANSPORT_CONNECT_CONNECTED ? ZEL_TRUE
                                                                                                    : ZEL_FALSE;
    if (overall && isRtcp)
        ZelRtcpSessionStartRtcp(&s->rtcp);
    // The callback is copied under the lock and called after it, so the owner can use the session
    // from inside it.
    ZelRtpSessionResultCallback callback = s->connectivityComplete;
    ZelMutexUnlock(&s->lock);
    if (callback != NULL)
        callback(s, overall);
}

void ZelRtpSessionOnConnectionClosed(ZelTransportReceiver *receiver, ZelTransportConnection *connection, void *)
{
    ZelRtpSession *s = SessionOfReceiver(receiver);
    // Once the connection is out of the session a stop has nothing to wait
    // for, and the destruction would go on to destroy the sockets the
    // destroy below still uses: the guard holds it back until this ends.
    // Refused only once the destruction has taken every connection, or
    // when the guard cannot count this thread: the connection then stays
    // the session's, for the stop to destroy.
    if (!ZelCallbackGuardEnter(&s->closeGuard))
        return;
    Taken t = {};
    ZelMutexLock(&s->lock);
    // Only connections accepted from the peer are removed here. One that the session opened itself
    // stays in place until the next ZelRtpSessionSetDestinations or the stop takes it.
    if (s->incomingConnected)
    {
        if (connection == s->rtpConnection)
        {
            t.socket[0] = s->rtpSocket;
            t.connection[0] = connection;
            t.buffer[0] = s->rtpReceiveBuffer;
            s->rtpConnection = NULL;
            s->rtpReceiveBuffer = NULL;
        }
        else if (connection == s->rtcpConnection)
        {
            t.socket[1] = s->rtcpSocket;
            t.connection[1] = connection;
            t.buffer[1] = s->rtcpReceiveBuffer;
            s->rtcpConnection = NULL;
            s->rtcpReceiveBuffer = NULL;
        }
        // With both accepted connections gone the session is free again for a new incoming pair or
        // for destinations of its own.
        if (s->rtpConnection == NULL && s->rtcpConnection == NULL)
            s->incomingConnected = 0;
    }
    ZelMutexUnlock(&s->lock);
    // Runs after the unlock and before the guard is left: ZelRtpSessionDestruct waits on that
    // guard before it closes the sockets used here.
    DestroyTaken(s, &t);
    ZelCallbackGuardLeave(&s->closeGuard);
}

// What OnFrame needs for the frames of one delivery. It lives on the stack of
// ZelRtpSessionProcessData and is valid just for the framer call it is passed to.
struct FrameContext
{
    ZelRtpSession *session;
    ZelRtpSessionReceiveBuffer *buffer;
    const ZelTransportPacketInfo *info;
};

// Processes what the receive buffer holds and empties it for the next
// packet.
void ProcessBuffered(ZelRtpSession *s, ZelRtpSessionReceiveBuffer *buffer, const ZelTransportPacketInfo *info)
{
    // The packet is a second handle on the buffered bytes, which the processing functions consume.
    // No source is passed: a connection's peer is fixed, so Retarget has nothing to do for these
    // packets.
    ZelDataBuffer packet;
    ZelDataBufferConstructCopy(&packet, &buffer->data);
    if (buffer->channel == ZEL_RTP_SESSION_CHANNEL_RTCP)
        ProcessRtcpPacket(s, &packet, NULL);
    else
        ProcessRtpPacket(s, &packet, NULL, info);
    // The views handed out are gone; the block is reused when no one else
    // holds it.
    if (!ZelDataBufferMakeUnique(&buffer->data))
        ZelDataBufferDestruct(&buffer->data);
    // Emptied so that the next AppendToBuffer starts at offset 0; leftover bytes would be put in
    // front of the next packet. The bit position goes back to the start for the same reason.
    ZelDataBufferSetLength(&buffer->data, 0);
    buffer->data.bitPos = 0;
}

bool AppendToBuffer(ZelRtpSession *s, ZelRtpSessionReceiveBuffer *buffer, const ZelUint8 *data, ZelUint32 length)
{
    ZelUint32 have = ZelDataBufferGetLength(&buffer->data);
    // The block must be exclusive as well as large enough, because an earlier packet's view may
    // still share it and must not see the new bytes.
    if (!ZelDataBufferEnsureExclusiveCapacity(&buffer->data, have + length, s->allocator))
        return false;
    memcpy(ZelDataBufferGetData(&buffer->data) + have, data, length);
    ZelDataBufferSetLength(&buffer->data, have + length);
    return true;
}

// A frame may arrive in pieces: a 1000-byte frame read as 600 and 400 bytes gives two calls, and
// only the second, with complete set, processes the collected packet. One delivery can also finish
// several frames, each processed in turn.
void OnFrame(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32, void *userData)
{
    FrameContext *f = (FrameContext *)userData;
    if (!AppendToBuffer(f->session, f->buffer, data, length))
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to allocate receive buffer");
        ZelDataBufferSetLength(&f->buffer->data, 0);
        return;
    }
    if (complete)
        ProcessBuffered(f->session, f->buffer, f->info);
}

void ZelRtpSessionProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *connection, void *userData,
                              const ZelUint8 *data, ZelUint32 length, ZelUint32, ZelUint32 passOn)
{
    ZelRtpSession *s = SessionOfReceiver(receiver);
    const ZelTransportPacketInfo *info = (const ZelTransportPacketInfo *)(ZelUintPtr)passOn;
    ZelMutexLock(&s->lock);
    // Both comparisons are made under the lock because a stop, a re-target or a close can replace
    // the pointers at any time. Data from a connection the session has already let go of is logged
    // and dropped.
    bool known = connection == s->rtpConnection || connection == s->rtcpConnection;
    if (!known)
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_WARNING,
                    "Data received for RTP session %p on transport connection %p that is neither RTP connection %p "
                    "nor RTCP connection %p",
                    (void *)s, (void *)connection, (void *)s->rtpConnection, (void *)s->rtcpConnection);
        ZelMutexUnlock(&s->lock);
        return;
    }
    bool rtcp = connection == s->rtcpConnection;
    // Released before processing, since ProcessRtpPacket and ProcessRtcpPacket take the lock
    // themselves. The channel found above is kept in a local because the pointers may change from
    // here on.
    ZelMutexUnlock(&s->lock);
    ZelRtpSessionReceiveBuffer *buffer = (ZelRtpSessionReceiveBuffer *)userData;
    if (buffer == NULL)
        return;
    if (s->framed)
    {
        // Each channel has its own framer, which remembers a partly received frame between reads;
        // mixing the two would join bytes of different streams.
        FrameContext f = {s, buffer, info};
        ZelStreamFramer *framer = rtcp ? &s->rtcpFramer.framer : &s->rtpFramer.framer;
        if (!ZelStreamFramerProcessData(framer, data, length, OnFrame, &f))
            ZEL_RTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error unframing %s data on RTP session %p", rtcp ? "RTCP" : "RTP",
                        (void *)s);
        return;
    }
    // Without framing the transport keeps message boundaries, so one delivery is one whole packet
    // and is processed at once.
    if (!AppendToBuffer(s, buffer, data, length))
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to allocate receive buffer");
        return;
    }
    ProcessBuffered(s, buffer, info);
}

// Unconnected datagrams come in here with their source address, and this is the path on which
// re-targeting can happen. The socket tells RTCP from RTP.
void ZelRtpSessionProcessPacket(ZelTransportReceiver *receiver, ZelTransportSocket *socket, const ZelUint8 *data,
                                ZelUint32 length, ZelTransport *, const ZelTransportAddress *source,
                                const ZelTransportPacketInfo *info)
{
    ZelRtpSession *s = SessionOfReceiver(receiver);
    ZelUint32 channel = socket == s->rtcpSocket ? ZEL_RTP_SESSION_CHANNEL_RTCP : ZEL_RTP_SESSION_CHANNEL_RTP;
    ZelRtpSessionReceiveDatagram(s, channel, data, length, source, info);
}

const ZelTransportReceiverPlugIn *ReceiverTable()
{
    // One constant table serves all sessions, because SessionOfReceiver finds the session from the
    // receiver's address. The entries are positional and must keep the plug-in structure's order.
    static const ZelTransportReceiverPlugIn table = {ZelRtpSessionOnNewConnection, ZelRtpSessionOnConnectComplete,
                                                     ZelRtpSessionOnConnectionClosed, ZelRtpSessionProcessData,
                                                     ZelRtpSessionProcessPacket};
    return &table;
}

// ICE events ---------------------------------------------------------------------------

ZelRtpSession *SessionOfStream(ZelIceMediaStream *stream) { return (ZelRtpSession *)stream->userData; }

void ZelRtpSessionOnIcePacketReceived(ZelIceMediaStream *stream, ZelUint32 component, const ZelUint8 *data,
                                      ZelUint32 length, ZelUintPtr passOn)
{
    ZelRtpSession *s = SessionOfStream(stream);
    ZelDataBuffer packet;
    if (!CopyPacket(s, data, length, &packet))
        return;
    // Component 2 is RTCP and the other component is RTP. ICE picks the peer's address itself, so
    // no source is passed on.
    if (component == 2)
        ProcessRtcpPacket(s, &packet, NULL);
    else
        ProcessRtpPacket(s, &packet, NULL, (const ZelTransportPacketInfo *)passOn);
}

void ZelRtpSessionOnIceComponentClosed(ZelIceMediaStream *stream, ZelUint32 component)
{
    ZelRtpSession *s = SessionOfStream(stream);
    // Losing the RTCP component stops RTCP, so its timers do not go on producing packets that
    // cannot be sent. Losing the RTP component is only logged.
    if (component == 2)
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_INFO,
                    "RTP session %p: ICE component 2 (RTCP connection) closed.  Stopping RTCP.", (void *)s);
        ZelRtcpSessionStopRtcp(&s->rtcp);
    }
    else
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_INFO, "RTP session %p: ICE component %lu closed.", (void *)s,
                    (unsigned long)component);
}

void ZelRtpSessionOnIceAddressGatheringComplete(ZelIceMediaStream *, ZelBool complete, ZelBool success, void *userData)
{
    ZelRtpSession *s = (ZelRtpSession *)userData;
    // Reports with complete unset are progress, not the result, and are ignored.
    if (!complete)
        return;
    ZelMutexLock(&s->lock);
    bool started = s->started != 0;
    ZelRtpSessionResultCallback callback = s->gatheringComplete;
    ZelMutexUnlock(&s->lock);
    // Called without the lock, and not at all once the session has been stopped.
    if (started && callback != NULL)
        callback(s, success);
}

void ZelRtpSessionOnIceConnectivityCheckingComplete(ZelIceMediaStream *, ZelBool success, void *userData)
{
    ZelRtpSession *s = (ZelRtpSession *)userData;
    ZelMutexLock(&s->lock);
    if (!s->started)
    {
        ZelMutexUnlock(&s->lock);
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG,
                    "RTP session %p: connectivity checking complete (success=%s) when !started -- race with shutdown?",
                    (void *)s, success ? "true" : "false");
        return;
    }
    if (success)
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG, "RTP session %p: connectivity checking complete, success=true", (void *)s);
        // RTCP waits for a working path, so it starts here and not when the destinations are set.
        ZelRtcpSessionStartRtcp(&s->rtcp);
    }
    else
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_WARNING, "RTP session %p: connectivity checking complete, success=false",
                    (void *)s);
    // ZelRtpSessionStop reads this to decide whether a BYE can be sent, and
    // ZelRtpSessionSetDestinations returns it as the connected result.
    s->connectivitySucceeded = success ? 1 : 0;
    ZelRtpSessionResultCallback callback = s->connectivityComplete;
    ZelMutexUnlock(&s->lock);
    if (callback != NULL)
        callback(s, success);
}

// Socket options -----------------------------------------------------------------------

enum Option
{
    kSendBuffer,
    kReceiveBuffer,
    // Handled by GetOption only. SetOption treats whatever is not the send buffer as the receive
    // buffer, so setting this value has to go through SetDscp.
    kTos
};

// The channel's socket and connection under the lock; false with ICE and no
// selected pair.
bool ChannelEnds(ZelRtpSession *s, ZelUint32 channel, ZelTransportSocket **socket,
                 ZelTransportConnection **connection)
{
    if (s->useIce)
    {
        // Channels count from 0 and ICE components from 1, so RTP is channel 0 and component 1,
        // and RTCP is channel 1 and component 2.
        ZelUint32 component = channel + 1;
        *socket = ZelIceMediaStreamGetSelectedSocket(&s->iceStream, component);
        *connection = ZelIceMediaStreamGetSelectedConnection(&s->iceStream, component);
        return *socket != NULL || *connection != NULL;
    }
    *socket = channel == ZEL_RTP_SESSION_CHANNEL_RTCP ? s->rtcpSocket : s->rtpSocket;
    *connection = channel == ZEL_RTP_SESSION_CHANNEL_RTCP ? s->rtcpConnection : s->rtpConnection;
    // True does not promise that both are present: before any destination is set the connection is
    // null, and callers test each pointer.
    return true;
}

ZelBool GetOption(ZelRtpSession *s, ZelUint32 channel, Option option, ZelInt32 *value)
{
    ZelMutexLock(&s->lock);
    ZelTransportSocket *socket;
    ZelTransportConnection *connection;
    ZelBool ok = ZEL_FALSE;
    if (ChannelEnds(s, channel, &socket, &connection))
    {
        // The socket is asked first and the connection is the fallback, for transports where only
        // the connection knows the option. SetOption follows the same order.
        if (socket != NULL)
            ok = option == kSendBuffer      ? ZelTransportSocketGetSendBufferSize(socket, value)
                 : option == kReceiveBuffer ? ZelTransportSocketGetReceiveBufferSize(socket, value)
                                            : ZelTransportSocketGetPrecedence(socket, value);
        if (!ok && connection != NULL)
            ok = option == kSendBuffer      ? ZelTransportConnectionGetSendBufferSize(connection, value)
                 : option == kReceiveBuffer ? ZelTransportConnectionGetReceiveBufferSize(connection, value)
                                            : ZelTransportConnectionGetPrecedence(connection, value);
    }
    ZelMutexUnlock(&s->lock);
    return ok;
}

// Stops at the first of socket and connection that accepts the value, and returns false if neither
// does or ICE has no selected pair.
ZelBool SetOption(ZelRtpSession *s, ZelUint32 channel, Option option, ZelInt32 value)
{
    ZelMutexLock(&s->lock);
    ZelTransportSocket *socket;
    ZelTransportConnection *connection;
    ZelBool ok = ZEL_FALSE;
    if (ChannelEnds(s, channel, &socket, &connection))
    {
        if (socket != NULL)
            ok = option == kSendBuffer ? ZelTransportSocketSetSendBufferSize(socket, value)
                                       : ZelTransportSocketSetReceiveBufferSize(socket, value);
        if (!ok && connection != NULL)
            ok = option == kSendBuffer ? ZelTransportConnectionSetSendBufferSize(connection, value)
                                       : ZelTransportConnectionSetReceiveBufferSize(connection, value);
    }
    ZelMutexUnlock(&s->lock);
    return ok;
}

ZelBool SetDscp(ZelRtpSession *s, ZelUint32 channel, ZelInt32 dscp)
{
    // The ICE stream is given the value per component and is called without the session lock.
    if (s->useIce)
        return ZelIceMediaStreamSetComponentDscp(&s->iceStream, channel + 1, dscp);
    ZelMutexLock(&s->lock);
    // Testing the RTP socket is enough for both channels, because the two sockets are opened
    // together and closed together.
    ZelBool onSocket =
        s->rtpSocket != NULL &&
        ZelTransportSocketSetPrecedence(channel == ZEL_RTP_SESSION_CHANNEL_RTCP ? s->rtcpSocket : s->rtpSocket, dscp);
    ZelTransportConnection *c = channel == ZEL_RTP_SESSION_CHANNEL_RTCP ? s->rtcpConnection : s->rtpConnection;
    // Unlike SetOption, this sets the value on the connection even when the socket has taken it,
    // and succeeds if either did.
    ZelBool onConnection = c != NULL && ZelTransportConnectionSetPrecedence(c, dscp);
    ZelMutexUnlock(&s->lock);
    return onSocket || onConnection;
}

// Clears both pointers, so a second call does nothing; the constructor's cleanup relies on that
// when opening the sockets failed.
void CloseSockets(ZelRtpSession *s)
{
    if (s->rtcpSocket != NULL)
        ZelTransportDestroySocket(s->transport, s->rtcpSocket);
    if (s->rtpSocket != NULL)
        ZelTransportDestroySocket(s->transport, s->rtpSocket);
    s->rtpSocket = s->rtcpSocket = NULL;
}

}  // namespace

// Encryption or authentication on either the RTP or the RTCP component is enough to ask for a
// security session.
ZelBool ZelRtpSessionDescriptionWantsProtection(const ZelConnection *description)
{
    for (ZelUint32 type = 0; type < 2; type++)
    {
        const ZelComponent *k = ZelConnectionFindComponent(description, type);
        if (k != NULL && (ZelComponentGetEncryption(k) != NULL || ZelComponentGetAuthentication(k) != NULL))
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

// Construction and lifetime -------------------------------------------------------------

ZelRtpSession *ZelRtpSessionConstructFull(
    ZelRtpSession *session, ZelUint32 profile, ZelUint32 mode, ZelRtpSessionRtpReceivedCallback rtpReceived,
    ZelRtpSessionRtcpReceivedCallback rtcpReceived, ZelRtpSessionErrorCallback error,
    ZelRtpSessionResultCallback gatheringComplete, ZelRtpSessionResultCallback connectivityComplete,
    ZelTimerManager *timerManager, ZelTime regularInterval, ZelUint32 defaultClockRate,
    ZelSecurityFactory *securityFactory, ZelUint64 bandwidth, const ZelVector_ZelTransportAddress *localRtpAddresses,
    const ZelVector_ZelTransportAddress *localRtcpAddresses, ZelIceMultimediaSession *iceAgent,
    const ZelConnection *description, ZelRateTracker *rateTracker, void *owner, ZelAllocator *allocator)
{
    ZelRtpSession *s = session;
    // Zero is the starting state the rest relies on: no sockets, connections or buffers, no
    // security session, and all state flags off. The cleanup below can then test pointers that
    // were never set.
    memset((void *)s, 0, sizeof(*s));
    // The caller's interval counts only for the feedback profile; the others use the default.
    if (profile != ZEL_RTCP_PROFILE_FEEDBACK)
        regularInterval = ZEL_RTCP_DEFAULT_REGULAR_INTERVAL;
    if (ZelRtcpSessionConstruct(&s->rtcp, profile, mode, SendRtcp, ForwardSubpacket, LocalRemoved, RemoteRemoved,
                                timerManager, regularInterval, defaultClockRate, bandwidth, s, &s->lock,
                                allocator) == NULL)
        return NULL;
    if (ZelMutexConstruct(&s->lock) == NULL)
    {
        ZelRtcpSessionDestruct(&s->rtcp);
        return NULL;
    }
    if (ZelCallbackGuardConstruct(&s->closeGuard, allocator) == NULL)
    {
        ZelMutexDestruct(&s->lock);
        ZelRtcpSessionDestruct(&s->rtcp);
        return NULL;
    }
    s->allocator = allocator;
    ZelRtpHeaderConstruct(&s->scratchHeader, allocator);
    bool ok = ZelConnectionConstructCopy(&s->description, description) != NULL;
    // From here on failures do not return directly. The flags record which parts exist, and the
    // cleanup at the end undoes just those.
    bool descriptionMade = ok, iceMade = false, framersMade = false;
    s->useIce = iceAgent != NULL ? 1 : 0;
    s->receiver.plugIn = ReceiverTable();
    if (ok && s->useIce)
    {
        // Two components, RTP and RTCP. The session opens no sockets of its own in this case, so
        // the socket pointers stay null.
        ok = ZelIceMediaStreamConstruct(&s->iceStream, 2, iceAgent, localRtpAddresses,
                                        ZelRtpSessionOnIcePacketReceived, ZelRtpSessionOnIceComponentClosed, s,
                                        allocator) != NULL;
        iceMade = ok;
    }
    else if (ok)
    {
        const ZelTransportAddress *rtpAddress = ChooseAddress(localRtpAddresses);
        ok = rtpAddress != NULL && ZelRtpStreamFramerConstruct(&s->rtpFramer, ZEL_TRUE, allocator) != NULL;
        if (ok && ZelRtpStreamFramerConstruct(&s->rtcpFramer, ZEL_TRUE, allocator) == NULL)
        {
            // Undone at once, so that framersMade means both framers exist or neither does.
            ZelRtpStreamFramerDestruct(&s->rtpFramer);
            ok = false;
        }
        framersMade = ok;
        if (ok)
        {
            s->transport = ZelTransportAddressGetTransport(rtpAddress);
            // A byte stream has no packet boundaries, so RTP and RTCP packets need framing on it.
            // Datagram and message transports keep the boundaries themselves.
            s->framed = !ZelTransportIsDatagram(s->transport) && !ZelTransportIsMessageOriented(s->transport);
            // Only a plain UDP path may follow a packet's source: a relayed
            // or stream path has its peer fixed by the relay or the stream.
            s->retargetable = strcmp(ZelTransportGetName(s->transport), "UDP") == 0;
            const ZelTransportAddress *rtcpAddress =
                localRtcpAddresses != NULL ? ChooseAddress(localRtcpAddresses) : NULL;
            ok = OpenReceiveSockets(s, rtpAddress, rtcpAddress);
            const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(rtpAddress);
            if (ok && sa != NULL && sa->family == ZEL_IPADDRESSFAMILY_IPV6)
                ZelRtcpSessionSetPacketOverhead(&s->rtcp, kIpv6RtcpOverhead);
        }
    }
    // The callbacks, factory and tracker are stored before the start below, because packets and
    // ICE results can arrive before it returns, and the start itself reads the factory.
    s->rtpReceived = rtpReceived;
    s->rtcpReceived = rtcpReceived;
    s->error = error;
    s->gatheringComplete = gatheringComplete;
    s->connectivityComplete = connectivityComplete;
    s->securityFactory = securityFactory;
    s->rateTracker = rateTracker;
    s->owner = owner;
    bool historyMade = ok && ZelRtpSendDelayHistoryConstruct(&s->sendDelayHistory, kSendDelaySamples, allocator);
    // A null description keeps the copy made above. The start comes last, since deliveries may
    // begin at once and need every part in place; it also runs only if the history was made.
    ok = historyMade && ZelRtpSessionStart(s, NULL);
    if (ok)
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG, "Constructed ZelRtpSession %p", (void *)s);
        return s;
    }
    // Undoes the parts in roughly the reverse of their construction. The lock goes last because
    // the RTCP session holds a pointer to it.
    if (historyMade)
        ZelRtpSendDelayHistoryDestruct(&s->sendDelayHistory);
    CloseSockets(s);
    if (framersMade)
    {
        ZelRtpStreamFramerDestruct(&s->rtcpFramer);
        ZelRtpStreamFramerDestruct(&s->rtpFramer);
    }
    if (iceMade)
        ZelIceMediaStreamDestruct(&s->iceStream);
    if (descriptionMade)
        ZelConnectionDestruct(&s->description);
    ZelRtpHeaderDestruct(&s->scratchHeader);
    ZelRtcpSessionDestruct(&s->rtcp);
    ZelCallbackGuardDestruct(&s->closeGuard);
    ZelMutexDestruct(&s->lock);
    return NULL;
}

void ZelRtpSessionDestruct(ZelRtpSession *session)
{
    ZelRtpSession *s = session;
    ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG, "Destructed ZelRtpSession %p", (void *)s);
    // Stopping first sends the BYE and takes the connections away while the sockets, framers and
    // RTCP session it needs still exist.
    ZelRtpSessionStop(s, "Session terminated");
    // A close callback on another thread may have taken a connection out just before the stop and
    // still be destroying it through a socket. Waiting here holds back CloseSockets until it has
    // finished.
    ZelCallbackGuardDisableAndWait(&s->closeGuard);
    ZelRtpSendDelayHistoryDestruct(&s->sendDelayHistory);
    if (s->useIce)
        ZelIceMediaStreamDestruct(&s->iceStream);
    else
    {
        CloseSockets(s);
        ZelRtpStreamFramerDestruct(&s->rtcpFramer);
        ZelRtpStreamFramerDestruct(&s->rtpFramer);
    }
    ZelConnectionDestruct(&s->description);
    ZelRtpHeaderDestruct(&s->scratchHeader);
    ZelRtcpSessionDestruct(&s->rtcp);
    ZelCallbackGuardDestruct(&s->closeGuard);
    ZelMutexDestruct(&s->lock);
}

ZelBool ZelRtpSessionStart(ZelRtpSession *session, const ZelConnection *description)
{
    ZelRtpSession *s = session;
    ZelMutexLock(&s->lock);
    // The description is replaced even when the session is already running, but a running session
    // keeps the security session it has.
    if (description != NULL && ZelConnectionAssign(&s->description, description) == NULL)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    if (s->started)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_TRUE;
    }
    // Set before the sockets start, because the first callbacks check this flag and ignore a
    // session that is not started.
    s->started = 1;
    // A security session is made only when there is a factory and the description asks for
    // protection. If making it fails, the started flag is taken back, so the start can be tried
    // again.
    if (s->securityFactory != NULL && ZelRtpSessionDescriptionWantsProtection(&s->description))
    {
        s->securitySession = MakeSecuritySession(s, s->securityFactory);
        if (s->securitySession == NULL)
        {
            s->started = 0;
            ZelMutexUnlock(&s->lock);
            return ZEL_FALSE;
        }
    }
    ZelMutexUnlock(&s->lock);
    if (!s->useIce)
    {
        // Outside the lock, since the receiver callbacks that may now begin take it.
        ZelTransportSocketStart(s->rtpSocket, &s->receiver);
        ZelTransportSocketStart(s->rtcpSocket, &s->receiver);
        return ZEL_TRUE;
    }
    // The stream's own calls take the ICE session's lock, and its
    // gathering callback may come before the start returns: no session lock
    // here.
    if (!ZelIceMediaStreamStart(&s->iceStream) ||
        !ZelIceMediaStreamStartAddressGathering(&s->iceStream, ZelRtpSessionOnIceAddressGatheringComplete, s))
    {
        // Undoes a start that got part-way: the stream is stopped before the lock is taken, then
        // the security session and the started flag are rolled back.
        ZelIceMediaStreamStop(&s->iceStream);
        ZelMutexLock(&s->lock);
        DestroySecuritySession(s);
        s->started = 0;
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelRtpSessionStop(ZelRtpSession *session, const char *reason)
{
    ZelRtpSession *s = session;
    ZelMutexLock(&s->lock);
    // The old value is kept because only a session that was running sends a BYE and has sockets or
    // a stream to stop, while connections and buffers are cleaned up either way.
    bool wasStarted = s->started != 0;
    s->started = 0;
    if (wasStarted)
    {
        // A BYE needs a path: with ICE a successful connectivity check, otherwise an RTCP
        // connection.
        bool rtcpUp = s->useIce ? s->connectivitySucceeded != 0 : s->rtcpConnection != NULL;
        if (rtcpUp)
        {
            // The lock is released for the call, as sending goes through the RTCP session, which
            // shares it. The connections and the security session are taken down only afterwards,
            // because the BYE still has to be encrypted and sent.
            ZelMutexUnlock(&s->lock);
            ZelRtcpSessionSendByeAndStop(&s->rtcp, reason);
            ZelMutexLock(&s->lock);
        }
    }
    DestroySecuritySession(s);
    Taken t = {};
    if (!s->useIce)
    {
        s->incomingConnected = 0;
        t.socket[0] = s->rtpSocket;
        t.socket[1] = s->rtcpSocket;
        t.connection[0] = s->rtpConnection;
        t.connection[1] = s->rtcpConnection;
        t.buffer[0] = s->rtpReceiveBuffer;
        t.buffer[1] = s->rtcpReceiveBuffer;
        // Once these are null, a delivery that has not yet passed the connection check in
        // ZelRtpSessionProcessData is dropped.
        s->rtpConnection = s->rtcpConnection = NULL;
        s->rtpReceiveBuffer = s->rtcpReceiveBuffer = NULL;
    }
    ZelMutexUnlock(&s->lock);
    // RTCP stops whether or not a BYE went out: its timers must not outlive
    // the connections.
    ZelRtcpSessionStopRtcp(&s->rtcp);
    DestroyTaken(s, &t);
    // The framers are emptied only once the connections are gone: a delivery
    // already past the connection check runs the framer on the socket's
    // thread without the session lock, and destroying a connection from
    // another thread waits for it to end. Inside a delivery (the stop comes
    // from a callback) the reset ends that delivery's parse.
    if (!s->useIce)
    {
        ZelStreamFramerReset(&s->rtpFramer.framer);
        ZelStreamFramerReset(&s->rtcpFramer.framer);
    }
    // A session that was not running has no active sockets or ICE stream, so a second stop ends
    // here.
    if (!wasStarted)
        return;
    if (s->useIce)
    {
        ZelIceMediaStreamStop(&s->iceStream);
        ZelMutexLock(&s->lock);
        // Cleared so that a restarted session has to be given the peer's ICE state and run its
        // checks again.
        s->remoteIceStateSet = s->checkingStarted = s->connectivitySucceeded = 0;
        ZelMutexUnlock(&s->lock);
    }
    else
    {
        ZelTransportSocketStop(s->rtcpSocket);
        ZelTransportSocketStop(s->rtpSocket);
    }
}

// Destinations -------------------------------------------------------------------------

ZelBool ZelRtpSessionSetDestinations(ZelRtpSession *session, const ZelVector_ZelTransportAddress *remoteRtpAddresses,
                                     const ZelVector_ZelTransportAddress *remoteRtcpAddresses,
                                     const ZelConnection *remoteDescription, ZelBool *connected)
{
    ZelRtpSession *s = session;
    ZelMutexLock(&s->lock);
    if (!s->started)
    {
        ZelMutexUnlock(&s->lock);
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_ERROR, "SetDestinations called for stopped RTP session %p", (void *)s);
        return ZEL_FALSE;
    }
    // The peer has already connected to this session, so its connections are kept and the given
    // addresses are not used.
    if (!s->useIce && s->incomingConnected)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_TRUE;
    }
    // The peer's crypto data goes in before any connection is made, so that the first packets to
    // arrive can be decrypted.
    if (s->securitySession != NULL && remoteDescription != NULL &&
        !GiveCryptoData(s->securitySession, s->securitySession->plugIn->SetRemoteCryptoData, remoteDescription))
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    if (s->useIce)
    {
        // With ICE the peer's state must be set first through ZelRtpSessionSetRemoteIceState,
        // otherwise this returns false. Both flags are read under the lock, and the stream is then
        // called without it.
        bool ok = s->remoteIceStateSet != 0;
        bool startChecks = ok && !s->checkingStarted;
        ZelMutexUnlock(&s->lock);
        ok = ok && ZelIceMediaStreamSetRemoteAddresses(&s->iceStream, 1, remoteRtpAddresses);
        if (ok && remoteRtcpAddresses != NULL)
            ok = ZelIceMediaStreamSetRemoteAddresses(&s->iceStream, 2, remoteRtcpAddresses);
        // Checking is started once; later calls only update the addresses. It finishes in
        // ZelRtpSessionOnIceConnectivityCheckingComplete, so on the first call the connected
        // result is normally still false.
        if (ok && startChecks)
            ok = ZelIceMediaStreamStartConnectivityChecking(&s->iceStream,
                                                            ZelRtpSessionOnIceConnectivityCheckingComplete, s);
        ZelMutexLock(&s->lock);
        if (ok)
            s->checkingStarted = 1;
        if (connected != NULL)
            *connected = s->connectivitySucceeded;
        ZelMutexUnlock(&s->lock);
        return ok ? ZEL_TRUE : ZEL_FALSE;
    }
    const ZelTransportAddress *rtpRemote = remoteRtpAddresses != NULL ? ChooseAddress(remoteRtpAddresses) : NULL;
    if (rtpRemote == NULL)
    {
        ZelMutexUnlock(&s->lock);
        return ZEL_FALSE;
    }
    // The old pair is moved out of the session and destroyed without the lock. In the framed case
    // that happens just below, otherwise at the end, after the new connections have been made.
    Taken t = {};
    t.socket[0] = s->rtpSocket;
    t.socket[1] = s->rtcpSocket;
    t.connection[0] = s->rtpConnection;
    t.connection[1] = s->rtcpConnection;
    t.buffer[0] = s->rtpReceiveBuffer;
    t.buffer[1] = s->rtcpReceiveBuffer;
    s->rtpConnection = s->rtcpConnection = NULL;
    s->rtpReceiveBuffer = s->rtcpReceiveBuffer = NULL;
    if (s->framed && (t.connection[0] != NULL || t.connection[1] != NULL))
    {
        // A delivery already past the connection check runs the framers on
        // the socket's thread without the lock: the old streams go first
        // (their destroy waits for it), then the framers start afresh.
        ZelMutexUnlock(&s->lock);
        DestroyTaken(s, &t);
        // Emptied so that the DestroyTaken at the end does not destroy the same connections twice.
        t = Taken{};
        ZelMutexLock(&s->lock);
        if (!s->started || s->rtpConnection != NULL || s->rtcpConnection != NULL)
        {
            // Stopped, or given other streams, while the old ones closed.
            bool started = s->started != 0;
            ZelMutexUnlock(&s->lock);
            return started ? ZEL_TRUE : ZEL_FALSE;
        }
    }
    // A frame half received on the old stream must not be joined to the first bytes of the new
    // one.
    ZelStreamFramerReset(&s->rtpFramer.framer);
    ZelStreamFramerReset(&s->rtcpFramer.framer);
    bool ok = true;
    ZelInt32 rtpState = ZEL_TRANSPORT_CONNECT_FAILED, rtcpState = ZEL_TRANSPORT_CONNECT_FAILED;
    // Made before the connection because it is passed as the connection's user data, and data may
    // arrive as soon as the connection exists. If the connection fails, the buffer is freed again.
    s->rtpReceiveBuffer = NewReceiveBuffer(s, ZEL_RTP_SESSION_CHANNEL_RTP);
    if (s->rtpReceiveBuffer != NULL)
        s->rtpConnection = ZelTransportSocketCreateConnection(s->rtpSocket, rtpRemote, s->rtpReceiveBuffer, &rtpState);
    if (s->rtpConnection == NULL)
    {
        FreeReceiveBuffer(s, s->rtpReceiveBuffer);
        s->rtpReceiveBuffer = NULL;
        ok = false;
    }
    // The RTCP peer: the chosen element of a non-empty RTCP list, else the
    // RTP peer's next port.
    const ZelTransportAddress *rtcpRemote =
        remoteRtcpAddresses != NULL ? ChooseAddress(remoteRtcpAddresses) : NULL;
    ZelTransportAddress derived;
    bool derivedMade = false;
    if (ok && rtcpRemote == NULL)
    {
        const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(rtpRemote);
        if (sa == NULL || ZelTransportAddressConstructCopy(&derived, rtpRemote) == NULL)
            ok = false;
        else
        {
            ZelSocketAddress next;
            // With the RTP peer on port 5004 and no RTCP list, RTCP is sent to 5005. Unlike the
            // local side, a peer address without a socket address makes the call fail.
            ZelSocketAddressCopyWithPort(&next, sa, (ZelUint16)(sa->port + 1));
            ZelTransportAddressSetSocketAddress(&derived, &next);
            derivedMade = true;
            rtcpRemote = &derived;
        }
    }
    if (ok)
    {
        s->rtcpReceiveBuffer = NewReceiveBuffer(s, ZEL_RTP_SESSION_CHANNEL_RTCP);
        if (s->rtcpReceiveBuffer != NULL)
            s->rtcpConnection =
                ZelTransportSocketCreateConnection(s->rtcpSocket, rtcpRemote, s->rtcpReceiveBuffer, &rtcpState);
        if (s->rtcpConnection == NULL)
        {
            FreeReceiveBuffer(s, s->rtcpReceiveBuffer);
            s->rtcpReceiveBuffer = NULL;
            // Only the RTCP half is undone here. An RTP connection already made stays in the
            // session until the next call or the stop takes it.
            ok = false;
        }
    }
    if (derivedMade)
        ZelTransportAddressDestruct(&derived);
    // A connection still pending is not an error: the call returns true with connected false, and
    // ZelRtpSessionOnConnectComplete reports the outcome later.
    if (connected != NULL)
        *connected = ok && rtpState == ZEL_TRANSPORT_CONNECT_CONNECTED && rtcpState == ZEL_TRANSPORT_CONNECT_CONNECTED;
    // RTCP starts now if its connection is already up, as with a transport that has no connect
    // phase; otherwise the completion callback starts it.
    if (ok && rtcpState == ZEL_TRANSPORT_CONNECT_CONNECTED)
        ZelRtcpSessionStartRtcp(&s->rtcp);
    ZelMutexUnlock(&s->lock);
    DestroyTaken(s, &t);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelRtpSessionSetRemoteIceState(ZelRtpSession *session, const char *ufrag, const char *password,
                                       ZelBool iceLite)
{
    ZelRtpSession *s = session;
    // Fails for a session built without an ICE agent. With one, this has to succeed before
    // ZelRtpSessionSetDestinations can start the checks.
    if (!s->useIce)
        return ZEL_FALSE;
    ZelMutexLock(&s->lock);
    ZelBool ok = ZelIceMediaStreamSetRemoteIceState(&s->iceStream, ufrag, password, iceLite);
    if (ok)
        s->remoteIceStateSet = 1;
    ZelMutexUnlock(&s->lock);
    return ok;
}

ZelBool ZelRtpSessionGetRemoteRtpAddress(ZelRtpSession *session, ZelTransportAddress *address)
{
    ZelRtpSession *s = session;
    if (s->useIce)
        return ZelIceMediaStreamGetSelectedRemoteAddress(&s->iceStream, 1, address);
    ZelMutexLock(&s->lock);
    // False until there is a connection. After a re-target this gives the peer's public address,
    // not the one it signalled.
    ZelBool ok = s->rtpConnection != NULL && ZelTransportConnectionGetRemoteAddress(s->rtpConnection, address);
    ZelMutexUnlock(&s->lock);
    return ok;
}

ZelBool ZelRtpSessionGetLocalAddress(ZelRtpSession *session, ZelUint32 channel, ZelTransportAddress *address)
{
    ZelRtpSession *s = session;
    if (s->useIce)
        return ZEL_FALSE;
    // Read without the lock because the sockets are set during construction and cleared at
    // destruction, not by a start or stop. With ICE there are none, hence the early false.
    ZelTransportSocket *socket = channel == ZEL_RTP_SESSION_CHANNEL_RTCP ? s->rtcpSocket : s->rtpSocket;
    return socket != NULL && ZelTransportSocketGetLocalAddress(socket, address);
}

// Sending ------------------------------------------------------------------------------

namespace {

// Formats the log line for one sent packet; the caller has checked that the level is enabled. The
// remote address stays empty with ICE.
void LogSent(ZelRtpSession *s, const ZelRtpHeader *header, ZelUint32 length, ZelTime sampleTime)
{
    char remote[65] = "";
    if (!s->useIce)
        RemoteText(s->rtpConnection, remote, sizeof(remote));
    char date[33];
    if (sampleTime == ZEL_RTP_SESSION_UNKNOWN_SAMPLE_TIME)
        snprintf(date, sizeof(date), "Unknown");
    else
    {
        time_t seconds = (time_t)(sampleTime / ZEL_TIME_NS_PER_SEC);
        struct tm local;
        // The date buffer has to hold a string whatever the sample time is, so a negative time and
        // a failed conversion or formatting all give the same fallback text.
        if (sampleTime < 0 || localtime_r(&seconds, &local) == NULL ||
            strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local) == 0)
            snprintf(date, sizeof(date), "Invalid time");
    }
    ZEL_RTP_LOG(ZEL_LOG_LEVEL_SENT,
                "RTP session %p: RTP sent to %s {padding=%c extension=%c marker=%c payload=%u seq#=%u timestamp=%u "
                "ssrc=%u length=%u} sampleTime=%llu.%09lu (%s)",
                (void *)s, remote, Flag(header->padding), Flag(header->extension), Flag(header->marker),
                (unsigned)header->payloadType, (unsigned)header->sequenceNumber, (unsigned)header->timestamp,
                (unsigned)header->ssrc, (unsigned)length, (unsigned long long)(sampleTime / ZEL_TIME_NS_PER_SEC),
                (unsigned long)(sampleTime % ZEL_TIME_NS_PER_SEC), date);
}

}  // namespace

ZelBool ZelRtpSessionSendRtp(ZelRtpSession *session, const ZelRtpHeader *header, const void *payload,
                             ZelUint32 payloadLength, ZelTime sampleTime)
{
    ZelRtpSession *s = session;
    // The largest header: 12 bytes, 15 CSRCs, and an extension of at most
    // 65535 words is refused by the writer's caller long before; the
    // buffer covers what ZelRtpHeaderGetLength can report for the engine's
    // own extensions.
    ZelUint32 headerLength = ZelRtpHeaderGetLength(header);
    // Usual headers fit on the stack. A longer one gets a heap block, which each later exit must
    // release; comparing bytes with local tells the two apart.
    ZelUint8 local[512];
    ZelUint8 *bytes = local;
    if (headerLength > sizeof(local))
    {
        bytes = (ZelUint8 *)ZelAllocatorAllocate(s->allocator, headerLength);
        if (bytes == NULL)
            return ZEL_FALSE;
    }
    ZelRtpHeaderWrite(header, bytes);
    // The payload is sent from the caller's memory as a second part, so plain packets go out
    // without being copied together first.
    ZelGatherBuffer parts[2] = {{bytes, headerLength}, {payload, payloadLength}};
    const ZelGatherBuffer *gather = parts;
    ZelUint32 count = 2;
    ZelGatherBuffer encryptedPart;
    ZelDataBuffer encrypted;
    bool haveEncrypted = false;
    ZelBool sent = ZEL_FALSE;
    // Held from encryption to the end of the send, so that packets from several threads do not
    // interleave and the security session and connection cannot be replaced in between.
    ZelMutexLock(&s->lock);
    if (s->securitySession != NULL)
    {
        // A sample rate of 0 is taken as a source the RTCP session does not know yet, so it is
        // announced to the security session first. This has to come before ZelRtcpSessionRtpSent
        // below, which is given the same source.
        if (ZelRtcpSessionGetLocalMemberSampleRate(&s->rtcp, header->ssrc) == 0)
            s->securitySession->plugIn->AddSource(s->securitySession, header->ssrc);
        if (!s->securitySession->plugIn->EncryptRtp(s->securitySession, parts, 2, &encrypted, s->allocator))
        {
            ZEL_RTP_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to encrypt RTP packet seq %u ssrc %lu in RTP session %p",
                        (unsigned)header->sequenceNumber, (unsigned long)header->ssrc, (void *)s);
            ZelMutexUnlock(&s->lock);
            if (bytes != local)
                ZelAllocatorDeallocate(s->allocator, bytes, headerLength);
            return ZEL_FALSE;
        }
        haveEncrypted = true;
        encryptedPart.data = ZelDataBufferGetDataConst(&encrypted);
        encryptedPart.length = ZelDataBufferGetLength(&encrypted);
        // The encrypted packet is one block with header and payload together, so it replaces the
        // two plain parts.
        gather = &encryptedPart;
        count = 1;
    }
    // Given the plain header and payload, so the statistics do not include the encryption's extra
    // bytes. It runs before the send, so a packet that then fails to go out has been counted too.
    ZelRtcpSessionRtpSent(&s->rtcp, header, payload, payloadLength, sampleTime);
    // Only packets that carry a time add a delay sample. ZelRtpPacketCache keeps its headers with
    // an infinite time, so a packet resent with such a header does not distort the average.
    if (header->time != ZEL_TIME_MAX)
        ZelRtpSendDelayHistoryAdd(&s->sendDelayHistory, ZelTimeGetCurrentMonotonicTime() - header->time);
    if (s->useIce)
        sent = ZelIceMediaStreamSendMsg(&s->iceStream, 1, gather, count);
    else if (s->rtpConnection == NULL)
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG, "Unable to send RTP: no connection");
        ZelMutexUnlock(&s->lock);
        if (haveEncrypted)
            ZelDataBufferDestruct(&encrypted);
        if (bytes != local)
            ZelAllocatorDeallocate(s->allocator, bytes, headerLength);
        // Having no connection is an ordinary state before the destinations are set, so this
        // returns false without calling the error callback.
        return ZEL_FALSE;
    }
    else if (s->framed)
        sent = ZelStreamFramerSendMsg(&s->rtpFramer.framer, gather, count, ZEL_TRUE, FramerSend, s->rtpConnection);
    else
        sent = ZelTransportConnectionSendMsg(s->rtpConnection, gather, count);
    if (!sent)
    {
        ZEL_RTP_LOG(ZEL_LOG_LEVEL_DEBUG, "Error sending to RTP socket: %s",
                    ZelTransportStatusGetName(ZEL_TRANSPORT_STATUS_MISCELLANEOUS));
        // The error callback runs with the session lock still held, unlike the receive and connect
        // callbacks.
        if (s->error != NULL)
            s->error(s, ZEL_TRANSPORT_STATUS_MISCELLANEOUS, ZEL_RTP_SESSION_CHANNEL_RTP, ZEL_TRUE);
    }
    else if (ZelLogIsEnabled(ZEL_LOG_LEVEL_SENT, g_zelRtpLogCategory))
        LogSent(s, header, headerLength + payloadLength, sampleTime);
    ZelMutexUnlock(&s->lock);
    if (haveEncrypted)
        ZelDataBufferDestruct(&encrypted);
    if (bytes != local)
        ZelAllocatorDeallocate(s->allocator, bytes, headerLength);
    return sent;
}

// The bytes go straight to SendRtcpBytes and do not pass through the encryption in SendRtcp, so
// the caller supplies exactly what is to be sent.
ZelBool ZelRtpSessionSendRtcpData(ZelRtpSession *session, const void *data, ZelUint32 length)
{
    ZelRtpSession *s = session;
    ZelMutexLock(&s->lock);
    ZelBool ok = SendRtcpBytes(s, data, length);
    ZelMutexUnlock(&s->lock);
    return ok;
}

ZelBool ZelRtpSessionSetSecurityFactory(ZelRtpSession *session, ZelSecurityFactory *factory)
{
    ZelRtpSession *s = session;
    ZelMutexLock(&s->lock);
    ZelSecuritySession *replacement = NULL;
    // The replacement is built before the old session is touched, so a failure leaves the old
    // factory and session working. While stopped, only the factory is stored, and the next start
    // builds the session.
    if (s->started && factory != NULL && ZelRtpSessionDescriptionWantsProtection(&s->description))
    {
        replacement = MakeSecuritySession(s, factory);
        if (replacement == NULL)
        {
            ZelMutexUnlock(&s->lock);
            return ZEL_FALSE;
        }
    }
    // Has to come before the factory is replaced, because the old session is destroyed through the
    // factory that created it.
    DestroySecuritySession(s);
    s->securityFactory = factory;
    s->securitySession = replacement;
    ZelMutexUnlock(&s->lock);
    return ZEL_TRUE;
}

void ZelRtpSessionSetAbandonedFeedbackCallback(ZelRtpSession *session, ZelRtpSessionSsrcCallback callback)
{
    ZelMutexLock(&session->lock);
    session->feedbackAbandoned = callback;
    // The forwarding routine is installed only while there is a callback, so a null callback
    // switches the report off in the RTCP session itself.
    ZelRtcpSessionSetAbandonedFeedbackRoutine(&session->rtcp, callback != NULL ? ForwardAbandoned : NULL);
    ZelMutexUnlock(&session->lock);
}

// In nanoseconds, over at most the last 60 timed packets, and 0 when none has been sent.
ZelTime ZelRtpSessionGetAverageSendDelay(ZelRtpSession *session)
{
    ZelMutexLock(&session->lock);
    ZelTime t = ZelRtpSendDelayHistoryGetMean(&session->sendDelayHistory);
    ZelMutexUnlock(&session->lock);
    return t;
}

// Covers the time since the last ZelRtpSessionResetSendDelay, so it can exceed every sample still
// counted in the average.
ZelTime ZelRtpSessionGetMaxSendDelay(ZelRtpSession *session)
{
    ZelMutexLock(&session->lock);
    ZelTime t = ZelRtpSendDelayHistoryGetMax(&session->sendDelayHistory);
    ZelMutexUnlock(&session->lock);
    return t;
}

void ZelRtpSessionResetSendDelay(ZelRtpSession *session)
{
    ZelMutexLock(&session->lock);
    ZelRtpSendDelayHistoryReset(&session->sendDelayHistory);
    ZelMutexUnlock(&session->lock);
}

// The common entry for datagrams, also used by ZelRtpSessionProcessPacket. The data is copied
// first, so the caller may reuse it on return; if the copy fails the packet is dropped.
void ZelRtpSessionReceiveDatagram(ZelRtpSession *session, ZelUint32 channel, const ZelUint8 *data, ZelUint32 length,
                                  const ZelTransportAddress *source, const ZelTransportPacketInfo *info)
{
    ZelDataBuffer packet;
    if (!CopyPacket(session, data, length, &packet))
        return;
    if (channel == ZEL_RTP_SESSION_CHANNEL_RTCP)
        ProcessRtcpPacket(session, &packet, source);
    else
        ProcessRtpPacket(session, &packet, source, info);
}

// Socket options -----------------------------------------------------------------------

ZelBool ZelRtpSessionGetRtpSendBufferSize(ZelRtpSession *s, ZelInt32 *v) { return GetOption(s, 0, kSendBuffer, v); }
// In these wrappers channel 0 is RTP and channel 1 is RTCP.
ZelBool ZelRtpSessionSetRtpSendBufferSize(ZelRtpSession *s, ZelInt32 v) { return SetOption(s, 0, kSendBuffer, v); }
ZelBool ZelRtpSessionGetRtpReceiveBufferSize(ZelRtpSession *s, ZelInt32 *v)
{
    return GetOption(s, 0, kReceiveBuffer, v);
}
ZelBool ZelRtpSessionSetRtpReceiveBufferSize(ZelRtpSession *s, ZelInt32 v)
{
    return SetOption(s, 0, kReceiveBuffer, v);
}
ZelBool ZelRtpSessionGetRtpTos(ZelRtpSession *s, ZelInt32 *v) { return GetOption(s, 0, kTos, v); }
ZelBool ZelRtpSessionSetRtpDscp(ZelRtpSession *s, ZelInt32 dscp)
{
    // A value of -1 means leave the marking as it is, and counts as success.
    if (dscp == -1)
        return ZEL_TRUE;
    return SetDscp(s, ZEL_RTP_SESSION_CHANNEL_RTP, dscp);
}
ZelBool ZelRtpSessionGetRtcpSendBufferSize(ZelRtpSession *s, ZelInt32 *v) { return GetOption(s, 1, kSendBuffer, v); }
ZelBool ZelRtpSessionSetRtcpSendBufferSize(ZelRtpSession *s, ZelInt32 v) { return SetOption(s, 1, kSendBuffer, v); }
ZelBool ZelRtpSessionGetRtcpReceiveBufferSize(ZelRtpSession *s, ZelInt32 *v)
{
    return GetOption(s, 1, kReceiveBuffer, v);
}
ZelBool ZelRtpSessionSetRtcpReceiveBufferSize(ZelRtpSession *s, ZelInt32 v)
{
    return SetOption(s, 1, kReceiveBuffer, v);
}
ZelBool ZelRtpSessionGetRtcpTos(ZelRtpSession *s, ZelInt32 *v) { return GetOption(s, 1, kTos, v); }
// Despite its general name this sets the RTCP channel only, and it has no special case for -1; RTP
// has its own function above.
ZelBool ZelRtpSessionSetDscp(ZelRtpSession *s, ZelInt32 dscp) { return SetDscp(s, ZEL_RTP_SESSION_CHANNEL_RTCP, dscp); }
