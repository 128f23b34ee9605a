// Construction of the transport plug-in tables.
#include "ZelTransportPlugIn.h"

// Fills a table in the caller's storage. A transport refers to its table by pointer and addresses
// reach their hooks through it, so the table must outlive both. Nothing is checked here: the
// address code tests its hooks for null before calling them, and a null copyAddressPlugInData
// makes copying an address that carries plug-in data fail. The initialiser is positional, and
// reliable, datagram and messageOriented share one type, so swapping them would still compile.
ZelTransportPlugIn *ZelTransportPlugInConstruct(
    ZelTransportPlugIn *table, ZelTransportCreateSocketFunc createSocket,
    ZelTransportCreateSocketPairFunc createSocketPair, ZelTransportDestroySocketFunc destroySocket,
    ZelTransportConstructDefaultAddressFunc constructDefaultAddress,
    ZelTransportConstructAddressFromSocketAddressFunc constructAddressFromSocketAddress,
    ZelTransportConstructAddressFromStringFunc constructAddressFromString,
    ZelTransportCopyAddressPlugInDataFunc copyAddressPlugInData,
    ZelTransportDestructAddressPlugInDataFunc destructAddressPlugInData, ZelTransportGetAddressAsStrFunc getAddressAsStr,
    const char *name, ZelUint8 reliable, ZelUint8 datagram, ZelUint8 messageOriented)
{
    *table = ZelTransportPlugIn{createSocket,
                                createSocketPair,
                                destroySocket,
                                constructDefaultAddress,
                                constructAddressFromSocketAddress,
                                constructAddressFromString,
                                copyAddressPlugInData,
                                destructAddressPlugInData,
                                getAddressAsStr,
                                name,
                                reliable,
                                datagram,
                                messageOriented};
    // Gives back the pointer it was passed, so a result that differs from table or signals failure
    // does not occur.
    return table;
}

// Fills the table for a socket in the same way, storing null entries as they come. The three
// getters for send buffer, receive buffer and precedence have one signature and their setters
// another, so the compiler cannot notice two of them changing places. It does tell getLocalAddress
// from isAddressCompatible, because only the latter takes a const address. The initialiser below
// reads row by row, two entries to a row, not down the columns.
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
    ZelBool (*isAddressCompatible)(ZelTransportSocket *, const ZelTransportAddress *))
{
    *table = ZelTransportSocketPlugIn{start,           stop,
                                      createConnection, destroyConnection,
                                      getLocalAddress,  getSendBufferSize,
                                      setSendBufferSize, getReceiveBufferSize,
                                      setReceiveBufferSize, getPrecedence,
                                      setPrecedence,    isAddressCompatible};
    return table;
}

// Table for one connection, filled by position with three entries to a row. As with sockets, the
// buffer size and precedence functions can be swapped unnoticed, and so can getLocalAddress and
// getRemoteAddress, which would report the wrong end of the connection. When an entry is added,
// the parameter, the initialiser and the struct member must take the same place in their lists.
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
    ZelBool (*getExtraOption)(ZelTransportConnection *, ZelBool *), ZelBool (*setExtraOption)(ZelTransportConnection *, ZelBool))
{
    *table = ZelTransportConnectionPlugIn{getConnectState,   shutDown,          send,
                                          sendMsg,           getLocalAddress,   getRemoteAddress,
                                          getRemoteAddressAsStr, getSendBufferSize, setSendBufferSize,
                                          getReceiveBufferSize, setReceiveBufferSize, getPrecedence,
                                          setPrecedence,     getExtraOption,    setExtraOption};
    return table;
}

// Callbacks from the transport to its user, where the tables above are calls in the other
// direction. All five signatures differ, so entries passed or listed in the wrong order do not
// compile here.
ZelTransportReceiverPlugIn *ZelTransportReceiverPlugInConstruct(
    ZelTransportReceiverPlugIn *table,
    void *(*newConnection)(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *),
    void (*connectComplete)(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool),
    void (*connectionClosed)(ZelTransportReceiver *, ZelTransportConnection *, void *),
    void (*processData)(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint32, ZelUint32,
                        ZelUint32),
    void (*processPacket)(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint32, ZelTransport *,
                          const ZelTransportAddress *, const ZelTransportPacketInfo *))
{
    *table = ZelTransportReceiverPlugIn{newConnection, connectComplete, connectionClosed, processData, processPacket};
    return table;
}
