// The lower transport under the media-proxy stream fuzz targets: it runs in
// memory, connects at once (or stays pending when asked), swallows what is
// sent and hands its receiver and connections to the target, which then
// plays the proxy's side by calling the receiver directly. No socket, no
// thread: thousands of inputs a second.
#ifndef MEDIA_PROXY_FUZZ_LOWER_H
#define MEDIA_PROXY_FUZZ_LOWER_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelTransportAddress.h"
#include "ZelTransportPlugIn.h"

namespace mediaproxyfuzz {

struct Lower;

struct LowerConnection
{
    ZelTransportConnection base;
    void *userData;
};

struct LowerSocket
{
    ZelTransportSocket base;
    Lower *lower;
    ZelTransportReceiver *receiver;
};

struct Lower
{
    ZelTransport base;
    ZelTransportPlugIn plugIn;
    ZelTransportSocketPlugIn socketPlugIn;
    ZelTransportConnectionPlugIn connectionPlugIn;
    ZelInt32 connectState = ZEL_TRANSPORT_CONNECT_CONNECTED;
    bool sendFails = false;
    std::string sent;  // everything sent, framed
    LowerSocket *lastSocket = nullptr;
    LowerConnection *lastConnection = nullptr;
    int liveSockets = 0, liveConnections = 0;
};

inline Lower *LowerOf(ZelTransport *t) { return reinterpret_cast<Lower *>(t); }
inline LowerSocket *SocketOf(ZelTransportSocket *s) { return reinterpret_cast<LowerSocket *>(s); }

inline ZelTransportSocket *CreateSocket(ZelTransport *t, const ZelTransportAddress *)
{
    LowerSocket *s = new LowerSocket{{&LowerOf(t)->socketPlugIn}, LowerOf(t), nullptr};
    LowerOf(t)->lastSocket = s;
    LowerOf(t)->liveSockets++;
    return &s->base;
}
inline void DestroySocket(ZelTransport *t, ZelTransportSocket *s)
{
    LowerOf(t)->liveSockets--;
    if (LowerOf(t)->lastSocket == SocketOf(s))
        LowerOf(t)->lastSocket = nullptr;
    delete SocketOf(s);
}
inline ZelTransportAddress *SameAddress(ZelTransport *, ZelTransportAddress *a) { return a; }
inline ZelTransportAddress *FromString(ZelTransport *, ZelTransportAddress *a, const char *, ZelUint32) { return a; }
inline ZelBool Start(ZelTransportSocket *s, ZelTransportReceiver *r)
{
    SocketOf(s)->receiver = r;
    return ZEL_TRUE;
}
inline void Stop(ZelTransportSocket *) {}
inline ZelTransportConnection *CreateConnection(ZelTransportSocket *s, const ZelTransportAddress *, void *userData,
                                               ZelInt32 *state)
{
    Lower *lower = SocketOf(s)->lower;
    LowerConnection *c = new LowerConnection{{&lower->connectionPlugIn}, userData};
    lower->lastConnection = c;
    lower->liveConnections++;
    *state = lower->connectState;
    return &c->base;
}
inline void DestroyConnection(ZelTransportSocket *s, ZelTransportConnection *c)
{
    Lower *lower = SocketOf(s)->lower;
    lower->liveConnections--;
    if (lower->lastConnection == reinterpret_cast<LowerConnection *>(c))
        lower->lastConnection = nullptr;
    delete reinterpret_cast<LowerConnection *>(c);
}
inline ZelBool GetLocalAddress(ZelTransportSocket *, ZelTransportAddress *) { return ZEL_FALSE; }
inline ZelBool Send(ZelTransportConnection *, const void *, ZelUint32) { return ZEL_TRUE; }
inline ZelUint32 RemoteText(ZelTransportConnection *, char *buffer, ZelUint32 size)
{
    if (size > 0)
        buffer[0] = '\0';
    return 0;
}

// Lower's SendMsg needs the Lower: connections find it through a global
// (one target runs one input at a time).
inline Lower *&Current()
{
    static Lower *current = nullptr;
    return current;
}
inline ZelBool SendMsg(ZelTransportConnection *, const ZelGatherBuffer *buffers, ZelUint32 count)
{
    Lower *lower = Current();
    if (lower->sendFails)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < count; i++)
        lower->sent.append((const char *)buffers[i].data, buffers[i].length);
    return ZEL_TRUE;
}

inline void Construct(Lower *lower)
{
    ZelTransportPlugInConstruct(&lower->plugIn, CreateSocket, nullptr, DestroySocket, SameAddress, nullptr, FromString,
                                nullptr, nullptr, nullptr, "TCP", 1, 0, 0);
    ZelTransportSocketPlugInConstruct(&lower->socketPlugIn, Start, Stop, CreateConnection, DestroyConnection,
                                      GetLocalAddress, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ZelTransportConnectionPlugInConstruct(&lower->connectionPlugIn, nullptr, nullptr, Send, SendMsg, nullptr, nullptr,
                                          RemoteText, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    lower->base.plugIn = &lower->plugIn;
    Current() = lower;
}

// One command framed as the proxy sends it.
inline std::string Frame(ZelUint32 type, ZelUint32 parameter, const std::string &body)
{
    std::string packet(16, '\0');
    ZelUint32 words[2] = {type, parameter};
    for (int w = 0; w < 2; w++)
        for (int i = 0; i < 4; i++)
            packet[w * 4 + i] = (char)(words[w] >> (24 - 8 * i));
    packet += body;
    ZelUint32 n = (ZelUint32)packet.size();
    std::string header = {'Q', 'Z', 0, 0, (char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    return header + packet;
}

// Cuts data into chunks whose sizes seed chooses and hands each to feed.
template <class Feed>
void Chunks(const uint8_t *data, size_t size, unsigned seed, Feed feed)
{
    for (size_t at = 0; at < size;)
    {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 64;
        if (n > size - at)
            n = size - at;
        feed(data + at, (ZelUint32)n);
        at += n;
    }
}

}  // namespace mediaproxyfuzz

#endif  // MEDIA_PROXY_FUZZ_LOWER_H
