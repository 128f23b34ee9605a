#include "ZelRtpSessionTestSupport.h"

#include <string.h>

namespace zelsessiontest {

namespace {

RecordingTransport *TransportOf(ZelTransport *t) { return reinterpret_cast<RecordingTransport *>(t); }
RecordingSocket *SocketOf(ZelTransportSocket *s) { return reinterpret_cast<RecordingSocket *>(s); }
RecordingConnection *ConnectionOf(ZelTransportConnection *c) { return reinterpret_cast<RecordingConnection *>(c); }

const ZelTransportSocketPlugIn *SocketTable();
const ZelTransportConnectionPlugIn *ConnectionTable();

ZelTransportSocket *CreateSocket(ZelTransport *transport, const ZelTransportAddress *local)
{
    RecordingTransport *t = TransportOf(transport);
    RecordingSocket *s = new RecordingSocket;
    s->base.plugIn = SocketTable();
    s->transport = t;
    const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(local);
    s->local = sa != nullptr ? AddressText(sa) : "";
    std::lock_guard<std::mutex> lock(t->mutex);
    s->rtcp = !t->socketsOpened.empty() && t->socketsOpened.size() % 2 == 1;
    t->socketsOpened.push_back(s->local);
    return &s->base;
}

void DestroySocket(ZelTransport *, ZelTransportSocket *socket) { delete SocketOf(socket); }

ZelBool Start(ZelTransportSocket *socket, ZelTransportReceiver *receiver)
{
    SocketOf(socket)->started = true;
    SocketOf(socket)->receiver = receiver;
    return ZEL_TRUE;
}

void Stop(ZelTransportSocket *socket) { SocketOf(socket)->started = false; }

ZelTransportConnection *CreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *,
                                         ZelInt32 *state)
{
    RecordingSocket *s = SocketOf(socket);
    const ZelSocketAddress *sa = ZelTransportAddressGetSocketAddress(remote);
    *state = ZEL_TRANSPORT_CONNECT_FAILED;
    if (sa == nullptr)
        return nullptr;
    RecordingConnection *c = new RecordingConnection;
    c->base.plugIn = ConnectionTable();
    c->socket = s;
    c->remote = *sa;
    std::lock_guard<std::mutex> lock(s->transport->mutex);
    s->transport->connectionsMade.push_back(AddressText(sa));
    *state = ZEL_TRANSPORT_CONNECT_CONNECTED;
    return &c->base;
}

void DestroyConnection(ZelTransportSocket *socket, ZelTransportConnection *connection)
{
    std::lock_guard<std::mutex> lock(SocketOf(socket)->transport->mutex);
    SocketOf(socket)->transport->connectionsDestroyed++;
    delete ConnectionOf(connection);
}

ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    RecordingSocket *s = SocketOf(socket);
    return ZelTransportAddressConstructFromString(address, &s->transport->base, s->local.data(),
                                                  (ZelUint32)s->local.size()) != nullptr;
}

ZelBool SocketSetPrecedence(ZelTransportSocket *socket, ZelInt32)
{
    std::lock_guard<std::mutex> lock(SocketOf(socket)->transport->mutex);
    SocketOf(socket)->transport->precedenceCalls++;
    return ZEL_TRUE;
}

ZelBool SendMsg(ZelTransportConnection *connection, const ZelGatherBuffer *buffers, ZelUint32 count)
{
    RecordingConnection *c = ConnectionOf(connection);
    RecordingTransport *t = c->socket->transport;
    if (t->failSends)
        return ZEL_FALSE;
    RecordedSend send{AddressText(&c->remote), std::string(), c->socket->rtcp};
    for (ZelUint32 i = 0; i < count; i++)
        send.bytes.append((const char *)buffers[i].data, buffers[i].length);
    std::lock_guard<std::mutex> lock(t->mutex);
    t->sends.push_back(send);
    return ZEL_TRUE;
}

ZelBool Send(ZelTransportConnection *connection, const void *data, ZelUint32 length)
{
    ZelGatherBuffer one = {data, length};
    return SendMsg(connection, &one, 1);
}

ZelBool GetRemoteAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
{
    RecordingConnection *c = ConnectionOf(connection);
    return ZelTransportAddressConstructFromSocketAddress(address, &c->socket->transport->base, &c->remote) != nullptr;
}

ZelUint32 GetRemoteAddressAsStr(ZelTransportConnection *connection, char *buffer, ZelUint32 size)
{
    return ZelSocketAddressFormat(&ConnectionOf(connection)->remote, buffer, size);
}

const ZelTransportSocketPlugIn *SocketTable()
{
    static const ZelTransportSocketPlugIn table = {Start,   Stop,    CreateConnection, DestroyConnection,
                                                   SocketGetLocalAddress, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, SocketSetPrecedence, nullptr};
    return &table;
}

const ZelTransportConnectionPlugIn *ConnectionTable()
{
    static const ZelTransportConnectionPlugIn table = {nullptr, nullptr, Send,    SendMsg, nullptr,
                                                       GetRemoteAddress, GetRemoteAddressAsStr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &table;
}

const ZelTransportPlugIn *TransportTable()
{
    static const ZelTransportPlugIn table = {CreateSocket, nullptr, DestroySocket, nullptr, nullptr, nullptr,
                                             nullptr,      nullptr, nullptr,       "UDP",   0,       1,
                                             1};
    return &table;
}

Reports *ReportsOf(ZelRtpSession *session) { return static_cast<Reports *>(ZelRtpSessionGetOwner(session)); }

}  // namespace

RecordingTransport::RecordingTransport() { base.plugIn = TransportTable(); }

std::string AddressText(const ZelSocketAddress *address)
{
    char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
    ZelSocketAddressFormat(address, text, sizeof(text));
    return text;
}

void PushAddress(ZelVector_ZelTransportAddress *list, ZelTransport *transport, const char *text, bool isDefault)
{
    ZelTransportAddress a;
    if (ZelTransportAddressConstructFromString(&a, transport, text, (ZelUint32)strlen(text)) == nullptr)
        return;
    ZelTransportAddressSetDefault(&a, isDefault ? ZEL_TRUE : ZEL_FALSE);
    ZelVectorPushBack(ZelTransportAddress)(list, &a);
    ZelTransportAddressDestruct(&a);
}

void MakeDescription(ZelConnection *c, ZelUint32 sourceType, ZelUint32 profile,
                     const ZelVector_ZelTransportAddress *rtp, const ZelVector_ZelTransportAddress *rtcp,
                     bool protect)
{
    ZelConnectionConstruct(c, 1, sourceType, profile, ZelAllocatorGetDefault());
    ZelVector_ZelTransportAddress empty;
    ZelVectorConstructDefault(ZelTransportAddress)(&empty, ZelAllocatorGetDefault());
    for (ZelUint32 type = 0; type < 2; type++)
    {
        const ZelVector_ZelTransportAddress *list = type == 0 ? rtp : rtcp;
        ZelComponent k;
        ZelComponentConstruct(&k, type, list != nullptr ? list : &empty, ZelAllocatorGetDefault());
        if (protect)
            ZelComponentSetAuthenticationCStr(&k, "SHA-1", "HMAC", 160, 80);
        ZelConnectionAddComponent(c, &k);
        ZelComponentDestruct(&k);
    }
    ZelVectorDestruct(ZelTransportAddress)(&empty);
}

void OnRtp(ZelRtpSession *session, const ZelRtpHeader *header, ZelDataBuffer *payload, ZelBool,
           const ZelTransportPacketInfo *)
{
    Reports *r = ReportsOf(session);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->payloads.emplace_back((const char *)ZelDataBufferGetDataConst(payload), ZelDataBufferGetLength(payload));
    r->sequences.push_back(header->sequenceNumber);
}

void OnRtcp(ZelRtpSession *session, const ZelRtcpSubpacket *subpacket)
{
    Reports *r = ReportsOf(session);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->rtcpTypes.push_back(subpacket->packetType);
}

void OnError(ZelRtpSession *session, ZelUint32 status, ZelUint32 channel, ZelBool fatal)
{
    Reports *r = ReportsOf(session);
    if (status == 28u && fatal)
    {
        r->lastErrorChannel = channel;
        r->errors++;
    }
}

void OnGathering(ZelRtpSession *session, ZelBool) { ReportsOf(session)->gathering++; }

void OnConnectivity(ZelRtpSession *session, ZelBool success)
{
    Reports *r = ReportsOf(session);
    // The count of results last: a test that saw it sees the success too.
    if (success)
        r->connectivitySuccess++;
    r->connectivity++;
}

std::string RtpPacket(ZelUint8 payloadType, ZelUint16 sequence, ZelUint32 timestamp, ZelUint32 ssrc,
                      const std::string &payload)
{
    std::string p;
    p.push_back((char)0x80);
    p.push_back((char)payloadType);
    p.push_back((char)(sequence >> 8));
    p.push_back((char)sequence);
    for (int shift = 24; shift >= 0; shift -= 8)
        p.push_back((char)(timestamp >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        p.push_back((char)(ssrc >> shift));
    return p + payload;
}

}  // namespace zelsessiontest
