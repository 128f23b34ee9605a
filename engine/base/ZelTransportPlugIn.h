// The transport plug-in interface: the four operation tables through which
// every transport of the engine is reached.
//
// A transport, a socket, a connection and a receiver are each handed around
// as a pointer to an object whose first member points to its table; callers
// pass that object pointer back as the first argument of every operation,
// and the implementation recovers its enclosing structure from it. An empty
// slot means the operation is not offered; the inline call wrappers below
// supply the defaults.
//
// Ownership: a socket belongs to the transport that created it and is freed
// only by its DestroySocket; a connection belongs to its socket and is freed
// only by the socket's DestroyConnection. Receivers and connection user data
// belong to the owner. Tables and names are static or live as long as the
// transport.
//
// Threads: receiver callbacks of a socket come on the thread of the engine
// serving it; any thread may send.
#ifndef ZEL_TRANSPORT_PLUG_IN_H
#define ZEL_TRANSPORT_PLUG_IN_H

#include "ZelSocketAddress.h"
#include "ZelTypes.h"

typedef struct ZelTransportAddress ZelTransportAddress;
typedef struct ZelTransportPlugIn ZelTransportPlugIn;
typedef struct ZelTransportSocketPlugIn ZelTransportSocketPlugIn;
typedef struct ZelTransportConnectionPlugIn ZelTransportConnectionPlugIn;
typedef struct ZelTransportReceiverPlugIn ZelTransportReceiverPlugIn;

typedef struct ZelTransport
{
    const ZelTransportPlugIn *plugIn;
} ZelTransport;

typedef struct ZelTransportSocket
{
    const ZelTransportSocketPlugIn *plugIn;
} ZelTransportSocket;

typedef struct ZelTransportConnection
{
    const ZelTransportConnectionPlugIn *plugIn;
} ZelTransportConnection;

typedef struct ZelTransportReceiver
{
    const ZelTransportReceiverPlugIn *plugIn;
} ZelTransportReceiver;

// One buffer of a gather list.
typedef struct ZelGatherBuffer
{
    const void *data;
    ZelUint32 length;
} ZelGatherBuffer;

// Engine-clock times of a datagram's delivery (nanoseconds).
typedef struct ZelTransportPacketInfo
{
    ZelTime waitReturned;      // the engine's previous socket wait returned
    ZelTime triggeredRunStart; // start of the listener's run of consecutive triggered cycles
    ZelTime callbackTime;      // this callback is made
    ZelTime outsideWait;       // estimated time spent outside the wait
} ZelTransportPacketInfo;

// The same record as the media code's receive metadata: its wake-up time is
// waitReturned, ZEL_TIME_MAX when unset.
typedef ZelTransportPacketInfo ZelTransportReceiveRecord;

// Connect states.
#define ZEL_TRANSPORT_CONNECT_FAILED 0
#define ZEL_TRANSPORT_CONNECT_CONNECTED 1
#define ZEL_TRANSPORT_CONNECT_PENDING 2

// The transport's table ----------------------------------------------------------

typedef ZelTransportSocket *(*ZelTransportCreateSocketFunc)(ZelTransport *transport,
                                                             const ZelTransportAddress *localAddress);
typedef ZelBool (*ZelTransportCreateSocketPairFunc)(ZelTransport *transport, const ZelTransportAddress *first,
                                                   const ZelTransportAddress *second, ZelTransportSocket **firstSocket,
                                                   ZelTransportSocket **secondSocket);
typedef void (*ZelTransportDestroySocketFunc)(ZelTransport *transport, ZelTransportSocket *socket);
typedef ZelTransportAddress *(*ZelTransportConstructDefaultAddressFunc)(ZelTransport *transport,
                                                                       ZelTransportAddress *address);
typedef ZelTransportAddress *(*ZelTransportConstructAddressFromSocketAddressFunc)(
    ZelTransport *transport, ZelTransportAddress *address, const ZelSocketAddress *socketAddress);
typedef ZelTransportAddress *(*ZelTransportConstructAddressFromStringFunc)(ZelTransport *transport,
                                                                          ZelTransportAddress *address,
                                                                          const char *text, ZelUint32 length);
typedef ZelBool (*ZelTransportCopyAddressPlugInDataFunc)(ZelTransport *transport, ZelTransportAddress *destination,
                                                        const ZelTransportAddress *source, void *sourceData);
typedef void (*ZelTransportDestructAddressPlugInDataFunc)(ZelTransport *transport, ZelTransportAddress *address,
                                                         void *data);
typedef ZelUint32 (*ZelTransportGetAddressAsStrFunc)(ZelTransport *transport, const ZelTransportAddress *address,
                                                     char *buffer, ZelUint32 size);

struct ZelTransportPlugIn
{
    ZelTransportCreateSocketFunc CreateSocket;
    ZelTransportCreateSocketPairFunc CreateSocketPair;
    ZelTransportDestroySocketFunc DestroySocket;
    ZelTransportConstructDefaultAddressFunc ConstructDefaultAddress;
    ZelTransportConstructAddressFromSocketAddressFunc ConstructAddressFromSocketAddress;
    ZelTransportConstructAddressFromStringFunc ConstructAddressFromString;
    ZelTransportCopyAddressPlugInDataFunc CopyAddressPlugInData;
    ZelTransportDestructAddressPlugInDataFunc DestructAddressPlugInData;
    ZelTransportGetAddressAsStrFunc GetAddressAsStr;
    const char *name;         // the type name it registers under ("TCP", "UDP", ...)
    ZelUint8 reliable;        // an ordered byte stream
    ZelUint8 datagram;        // datagrams (ICE's transport preference)
    ZelUint8 messageOriented; // each send arrives as one message (no framer needed)
};

// The socket's table -------------------------------------------------------------

struct ZelTransportSocketPlugIn
{
    ZelBool (*Start)(ZelTransportSocket *socket, ZelTransportReceiver *receiver);
    void (*Stop)(ZelTransportSocket *socket);
    // *connectState: 1 connected, 2 pending (ConnectComplete follows), 0 failed (null returned).
    ZelTransportConnection *(*CreateConnection)(ZelTransportSocket *socket, const ZelTransportAddress *remote,
                                                void *connectionUserData, ZelInt32 *connectState);
    void (*DestroyConnection)(ZelTransportSocket *socket, ZelTransportConnection *connection);
    // Constructs *address.
    ZelBool (*GetLocalAddress)(ZelTransportSocket *socket, ZelTransportAddress *address);
    ZelBool (*GetSendBufferSize)(ZelTransportSocket *socket, ZelInt32 *size);
    ZelBool (*SetSendBufferSize)(ZelTransportSocket *socket, ZelInt32 size);
    ZelBool (*GetReceiveBufferSize)(ZelTransportSocket *socket, ZelInt32 *size);
    ZelBool (*SetReceiveBufferSize)(ZelTransportSocket *socket, ZelInt32 size);
    ZelBool (*GetPrecedence)(ZelTransportSocket *socket, ZelInt32 *dscp);
    ZelBool (*SetPrecedence)(ZelTransportSocket *socket, ZelInt32 dscp);
    ZelBool (*IsAddressCompatible)(ZelTransportSocket *socket, const ZelTransportAddress *address);
};

// The connection's table ---------------------------------------------------------

struct ZelTransportConnectionPlugIn
{
    ZelInt32 (*GetConnectState)(ZelTransportConnection *connection);
    void (*ShutDown)(ZelTransportConnection *connection);
    ZelBool (*Send)(ZelTransportConnection *connection, const void *data, ZelUint32 length);
    ZelBool (*SendMsg)(ZelTransportConnection *connection, const ZelGatherBuffer *buffers, ZelUint32 count);
    ZelBool (*GetLocalAddress)(ZelTransportConnection *connection, ZelTransportAddress *address);
    ZelBool (*GetRemoteAddress)(ZelTransportConnection *connection, ZelTransportAddress *address);
    ZelUint32 (*GetRemoteAddressAsStr)(ZelTransportConnection *connection, char *buffer, ZelUint32 size);
    ZelBool (*GetSendBufferSize)(ZelTransportConnection *connection, ZelInt32 *size);
    ZelBool (*SetSendBufferSize)(ZelTransportConnection *connection, ZelInt32 size);
    ZelBool (*GetReceiveBufferSize)(ZelTransportConnection *connection, ZelInt32 *size);
    ZelBool (*SetReceiveBufferSize)(ZelTransportConnection *connection, ZelInt32 size);
    ZelBool (*GetPrecedence)(ZelTransportConnection *connection, ZelInt32 *dscp);
    ZelBool (*SetPrecedence)(ZelTransportConnection *connection, ZelInt32 dscp);
    ZelBool (*GetExtraOption)(ZelTransportConnection *connection, ZelBool *value);
    ZelBool (*SetExtraOption)(ZelTransportConnection *connection, ZelBool value);
};

// The receiver's table -----------------------------------------------------------

struct ZelTransportReceiverPlugIn
{
    // Returns the connection user data; null rejects (the transport destroys it).
    void *(*NewConnection)(ZelTransportReceiver *receiver, ZelTransportSocket *listeningSocket,
                           ZelTransportConnection *connection, ZelTransport *transport);
    void (*ConnectComplete)(ZelTransportReceiver *receiver, ZelTransportConnection *connection, void *userData,
                            ZelBool success);
    void (*ConnectionClosed)(ZelTransportReceiver *receiver, ZelTransportConnection *connection, void *userData);
    // reserved is always 0; passOn is 0 from TCP and handed on by layered transports.
    void (*ProcessData)(ZelTransportReceiver *receiver, ZelTransportConnection *connection, void *userData,
                        const ZelUint8 *data, ZelUint32 length, ZelUint32 reserved, ZelUint32 passOn);
    void (*ProcessPacket)(ZelTransportReceiver *receiver, ZelTransportSocket *socket, const ZelUint8 *data,
                          ZelUint32 length, ZelTransport *transport, const ZelTransportAddress *source,
                          const ZelTransportPacketInfo *info);
};

// Table construction: the arguments stored in order; the table is returned.
ZelTransportPlugIn *ZelTransportPlugInConstruct(
    ZelTransportPlugIn *table, ZelTransportCreateSocketFunc createSocket,
    ZelTransportCreateSocketPairFunc createSocketPair, ZelTransportDestroySocketFunc destroySocket,
    ZelTransportConstructDefaultAddressFunc constructDefaultAddress,
    ZelTransportConstructAddressFromSocketAddressFunc constructAddressFromSocketAddress,
    ZelTransportConstructAddressFromStringFunc constructAddressFromString,
    ZelTransportCopyAddressPlugInDataFunc copyAddressPlugInData,
    ZelTransportDestructAddressPlugInDataFunc destructAddressPlugInData, ZelTransportGetAddressAsStrFunc getAddressAsStr,
    const char *name, ZelUint8 reliable, ZelUint8 datagram, ZelUint8 messageOriented);
ZelTransportSocketPlugIn *ZelTransportSocketPlugInConstruct(
    ZelTransportSocketPlugIn *table, ZelBool (*start)(ZelTransportSocket *, ZelTransportReceiver *),
    void (*stop)(ZelTransportSocket *),
    ZelTransportConnection *(*createConnection)(ZelTransportSocket *, const ZelTransportAddress *, void *, ZelInt32 *),
    void (*destroyConnection)(ZelTransportSocket *, ZelTransportConnection *),
    ZelBool (*getLocalAddress)(ZelTransportSocket *, ZelTransportAddress *),
    ZelBool (*getSendBufferSize)(ZelTransportSocket *, ZelInt32 *), ZelBool (*setSendBufferSize)(ZelTransportSocket *, ZelInt32),
    ZelBool (*getReceiveBufferSize)(ZelTransportSocket *, ZelInt32 *),
    ZelBool (*setReceiveBufferSize)(ZelTransportSocket *, ZelInt32), ZelBool (*getPrecedence)(ZelTransportSocket *, ZelInt32 *),
    ZelBool (*setPrecedence)(ZelTransportSocket *, ZelInt32),
    ZelBool (*isAddressCompatible)(ZelTransportSocket *, const ZelTransportAddress *));
ZelTransportConnectionPlugIn *ZelTransportConnectionPlugInConstruct(
    ZelTransportConnectionPlugIn *table, ZelInt32 (*getConnectState)(ZelTransportConnection *),
    void (*shutDown)(ZelTransportConnection *), ZelBool (*send)(ZelTransportConnection *, const void *, ZelUint32),
    ZelBool (*sendMsg)(ZelTransportConnection *, const ZelGatherBuffer *, ZelUint32),
    ZelBool (*getLocalAddress)(ZelTransportConnection *, ZelTransportAddress *),
    ZelBool (*getRemoteAddress)(ZelTransportConnection *, ZelTransportAddress *),
    ZelUint32 (*getRemoteAddressAsStr)(ZelTransportConnection *, char *, ZelUint32),
    ZelBool (*getSendBufferSize)(ZelTransportConnection *, ZelInt32 *),
    ZelBool (*setSendBufferSize)(ZelTransportConnection *, ZelInt32),
    ZelBool (*getReceiveBufferSize)(ZelTransportConnection *, ZelInt32 *),
    ZelBool (*setReceiveBufferSize)(ZelTransportConnection *, ZelInt32),
    ZelBool (*getPrecedence)(ZelTransportConnection *, ZelInt32 *), ZelBool (*setPrecedence)(ZelTransportConnection *, ZelInt32),
    ZelBool (*getExtraOption)(ZelTransportConnection *, ZelBool *), ZelBool (*setExtraOption)(ZelTransportConnection *, ZelBool));
ZelTransportReceiverPlugIn *ZelTransportReceiverPlugInConstruct(
    ZelTransportReceiverPlugIn *table,
    void *(*newConnection)(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *),
    void (*connectComplete)(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool),
    void (*connectionClosed)(ZelTransportReceiver *, ZelTransportConnection *, void *),
    void (*processData)(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint32, ZelUint32,
                        ZelUint32),
    void (*processPacket)(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint32, ZelTransport *,
                          const ZelTransportAddress *, const ZelTransportPacketInfo *));

// Call wrappers ------------------------------------------------------------------

static inline const char *ZelTransportGetName(const ZelTransport *t) { return t->plugIn->name; }
static inline ZelBool ZelTransportIsReliable(const ZelTransport *t) { return t->plugIn->reliable; }
static inline ZelBool ZelTransportIsDatagram(const ZelTransport *t) { return t->plugIn->datagram; }
static inline ZelBool ZelTransportIsMessageOriented(const ZelTransport *t) { return t->plugIn->messageOriented; }

static inline ZelTransportSocket *ZelTransportCreateSocket(ZelTransport *t, const ZelTransportAddress *local)
{
    return t->plugIn->CreateSocket(t, local);
}
// False when the transport offers no socket pairs.
static inline ZelBool ZelTransportCreateSocketPair(ZelTransport *t, const ZelTransportAddress *first,
                                                   const ZelTransportAddress *second, ZelTransportSocket **a,
                                                   ZelTransportSocket **b)
{
    return t->plugIn->CreateSocketPair ? t->plugIn->CreateSocketPair(t, first, second, a, b) : ZEL_FALSE;
}
static inline void ZelTransportDestroySocket(ZelTransport *t, ZelTransportSocket *s)
{
    t->plugIn->DestroySocket(t, s);
}

static inline ZelBool ZelTransportSocketStart(ZelTransportSocket *s, ZelTransportReceiver *r)
{
    return s->plugIn->Start(s, r);
}
static inline void ZelTransportSocketStop(ZelTransportSocket *s) { s->plugIn->Stop(s); }
static inline ZelTransportConnection *ZelTransportSocketCreateConnection(ZelTransportSocket *s,
                                                                         const ZelTransportAddress *remote,
                                                                         void *userData, ZelInt32 *connectState)
{
    return s->plugIn->CreateConnection(s, remote, userData, connectState);
}
static inline void ZelTransportSocketDestroyConnection(ZelTransportSocket *s, ZelTransportConnection *c)
{
    s->plugIn->DestroyConnection(s, c);
}
static inline ZelBool ZelTransportSocketGetLocalAddress(ZelTransportSocket *s, ZelTransportAddress *a)
{
    return s->plugIn->GetLocalAddress(s, a);
}
#define ZEL_TRANSPORT_OPTIONAL_(object, slot, fallback, ...) \
    ((object)->plugIn->slot ? (object)->plugIn->slot((object) __VA_OPT__(, ) __VA_ARGS__) : (fallback))
static inline ZelBool ZelTransportSocketGetSendBufferSize(ZelTransportSocket *s, ZelInt32 *v)
{
    return ZEL_TRANSPORT_OPTIONAL_(s, GetSendBufferSize, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportSocketSetSendBufferSize(ZelTransportSocket *s, ZelInt32 v)
{
    return ZEL_TRANSPORT_OPTIONAL_(s, SetSendBufferSize, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportSocketGetReceiveBufferSize(ZelTransportSocket *s, ZelInt32 *v)
{
    return ZEL_TRANSPORT_OPTIONAL_(s, GetReceiveBufferSize, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportSocketSetReceiveBufferSize(ZelTransportSocket *s, ZelInt32 v)
{
    return ZEL_TRANSPORT_OPTIONAL_(s, SetReceiveBufferSize, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportSocketGetPrecedence(ZelTransportSocket *s, ZelInt32 *v)
{
    return ZEL_TRANSPORT_OPTIONAL_(s, GetPrecedence, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportSocketSetPrecedence(ZelTransportSocket *s, ZelInt32 v)
{
    return ZEL_TRANSPORT_OPTIONAL_(s, SetPrecedence, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportSocketIsAddressCompatible(ZelTransportSocket *s, const ZelTransportAddress *a)
{
    return ZEL_TRANSPORT_OPTIONAL_(s, IsAddressCompatible, ZEL_TRUE, a);
}

static inline ZelInt32 ZelTransportConnectionGetConnectState(ZelTransportConnection *c)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, GetConnectState, ZEL_TRANSPORT_CONNECT_CONNECTED);
}
static inline void ZelTransportConnectionShutDown(ZelTransportConnection *c)
{
    if (c->plugIn->ShutDown)
        c->plugIn->ShutDown(c);
}
static inline ZelBool ZelTransportConnectionSend(ZelTransportConnection *c, const void *data, ZelUint32 length)
{
    return c->plugIn->Send(c, data, length);
}
static inline ZelBool ZelTransportConnectionSendMsg(ZelTransportConnection *c, const ZelGatherBuffer *buffers,
                                                    ZelUint32 count)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, SendMsg, ZEL_FALSE, buffers, count);
}
static inline ZelBool ZelTransportConnectionGetLocalAddress(ZelTransportConnection *c, ZelTransportAddress *a)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, GetLocalAddress, ZEL_FALSE, a);
}
static inline ZelBool ZelTransportConnectionGetRemoteAddress(ZelTransportConnection *c, ZelTransportAddress *a)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, GetRemoteAddress, ZEL_FALSE, a);
}
static inline ZelUint32 ZelTransportConnectionGetRemoteAddressAsStr(ZelTransportConnection *c, char *buffer,
                                                                    ZelUint32 size)
{
    return c->plugIn->GetRemoteAddressAsStr(c, buffer, size);
}
static inline ZelBool ZelTransportConnectionGetSendBufferSize(ZelTransportConnection *c, ZelInt32 *v)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, GetSendBufferSize, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportConnectionSetSendBufferSize(ZelTransportConnection *c, ZelInt32 v)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, SetSendBufferSize, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportConnectionGetReceiveBufferSize(ZelTransportConnection *c, ZelInt32 *v)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, GetReceiveBufferSize, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportConnectionSetReceiveBufferSize(ZelTransportConnection *c, ZelInt32 v)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, SetReceiveBufferSize, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportConnectionGetPrecedence(ZelTransportConnection *c, ZelInt32 *v)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, GetPrecedence, ZEL_FALSE, v);
}
static inline ZelBool ZelTransportConnectionSetPrecedence(ZelTransportConnection *c, ZelInt32 v)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, SetPrecedence, ZEL_FALSE, v);
}
// Without the slot the option reads true.
static inline ZelBool ZelTransportConnectionGetExtraOption(ZelTransportConnection *c, ZelBool *value)
{
    if (c->plugIn->GetExtraOption)
        return c->plugIn->GetExtraOption(c, value);
    *value = ZEL_TRUE;
    return ZEL_TRUE;
}
static inline ZelBool ZelTransportConnectionSetExtraOption(ZelTransportConnection *c, ZelBool value)
{
    return ZEL_TRANSPORT_OPTIONAL_(c, SetExtraOption, ZEL_TRUE, value);
}

static inline void *ZelTransportReceiverNewConnection(ZelTransportReceiver *r, ZelTransportSocket *listening,
                                                      ZelTransportConnection *c, ZelTransport *t)
{
    return r->plugIn->NewConnection(r, listening, c, t);
}
static inline void ZelTransportReceiverConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *c,
                                                       void *userData, ZelBool success)
{
    r->plugIn->ConnectComplete(r, c, userData, success);
}
static inline void ZelTransportReceiverConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c,
                                                        void *userData)
{
    r->plugIn->ConnectionClosed(r, c, userData);
}
static inline void ZelTransportReceiverProcessData(ZelTransportReceiver *r, ZelTransportConnection *c,
                                                   void *userData, const ZelUint8 *data, ZelUint32 length,
                                                   ZelUint32 reserved, ZelUint32 passOn)
{
    r->plugIn->ProcessData(r, c, userData, data, length, reserved, passOn);
}
static inline void ZelTransportReceiverProcessPacket(ZelTransportReceiver *r, ZelTransportSocket *s,
                                                     const ZelUint8 *data, ZelUint32 length, ZelTransport *t,
                                                     const ZelTransportAddress *source,
                                                     const ZelTransportPacketInfo *info)
{
    r->plugIn->ProcessPacket(r, s, data, length, t, source, info);
}

#endif  // ZEL_TRANSPORT_PLUG_IN_H
