// The stack connection: framing, incremental parsing and dispatch of the
// packets of one transport connection.
#include "ZelStackConnection.h"

#include "ZelLog.h"
#include "ZelPacket.h"
#include "ZelProtocolStack.h"
#include "ZelRemoteEntity.h"
#include "ZelTime.h"

static ZelBool Prepare(ZelStackConnection *c, ZelProtocolStack *stack, ZelTransport *transport,
                       ZelTransportSocket *socket)
{
    memset(c, 0, sizeof *c);
    if (ZelXsdParserConstruct(&c->parser, ZelPacketGetSchema(), stack->allocator) == NULL)
        return ZEL_FALSE;
    if (ZelPacketStreamFramerConstruct(&c->framer, ZEL_FALSE, stack->allocator) == NULL)
    {
        ZelXsdParserDestruct(&c->parser);
        return ZEL_FALSE;
    }
    ZelXsdParserSetPacketCallback(&c->parser, ZelStackConnectionPacketParsed, c);
    c->syntaxError = ZEL_FALSE;
    c->stack = stack;
    c->transport = transport;
    c->socket = socket;
    return ZEL_TRUE;
}

static void Unprepare(ZelStackConnection *c)
{
    ZelPacketStreamFramerDestruct(&c->framer);
    ZelXsdParserDestruct(&c->parser);
}

ZelStackConnection *ZelStackConnectionConstructOutbound(ZelStackConnection *c, ZelProtocolStack *stack,
                                                        ZelTransport *transport, ZelTransportSocket *socket,
                                                        ZelRemoteEntity *remote, const ZelTransportAddress *address,
                                                        ZelInt32 *connectState)
{
    *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    if (!Prepare(c, stack, transport, socket))
        return NULL;
    c->state = ZEL_STACK_CONNECTION_BOUND;
    c->remote = remote;
    c->connection = ZelTransportSocketCreateConnection(socket, address, c, connectState);
    if (c->connection == NULL)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelProtocolStackGetLogCategory(), "Could not create connection to %s",
                       ZelRemoteEntityGetUri(remote));
        Unprepare(c);
        *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
        return NULL;
    }
    return c;
}

ZelStackConnection *ZelStackConnectionConstructInbound(ZelStackConnection *c, ZelProtocolStack *stack,
                                                       ZelTransport *transport, ZelTransportSocket *socket,
                                                       ZelTransportConnection *connection)
{
    if (!Prepare(c, stack, transport, socket))
        return NULL;
    c->state = ZEL_STACK_CONNECTION_NEW;
    c->createdAt = ZelTimeGetCurrentMonotonicTime();
    c->connection = connection;
    return c;
}

void ZelStackConnectionDestruct(ZelStackConnection *c)
{
    if (c->connection != NULL)
        ZelTransportSocketDestroyConnection(c->socket, c->connection);
    c->connection = NULL;
    Unprepare(c);
}

ZelInt32 ZelStackConnectionGetConnectState(ZelStackConnection *c)
{
    return ZelTransportConnectionGetConnectState(c->connection);
}

static ZelBool SendFramed(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint32 count, void *argument)
{
    ZelTransportConnection *connection = (ZelTransportConnection *)argument;
    return connection->plugIn->SendMsg(connection, buffers, count);
}

ZelBool ZelStackConnectionSend(ZelStackConnection *c, const char *text, ZelUint32 length)
{
    if (ZelTransportIsMessageOriented(c->transport))
        return ZelTransportConnectionSend(c->connection, text, length);
    ZelGatherBuffer buffer = {text, length};
    return ZelStreamFramerSendMsg(&c->framer.framer, &buffer, 1, ZEL_TRUE, SendFramed, c->connection);
}

static void Deliver(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32,
                    void *userData)
{
    ZelStackConnectionParseFramed(data, (ZelStackConnection *)userData, length, complete);
}

ZelBool ZelStackConnectionProcessData(ZelStackConnection *c, const ZelUint8 *data, ZelUint32 length, ZelUint32,
                                      ZelUint32 passOn)
{
    if (ZelTransportIsMessageOriented(c->transport))
    {
        // Each delivery is a whole packet: ending the document here keeps one
        // malformed datagram from silencing the connection.
        ZelStackConnectionParseFramed(data, c, length, ZEL_TRUE);
        return ZEL_TRUE;
    }
    ZelStreamFramer *f = &c->framer.framer;
    return f->processData(f, f->context, data, length, passOn, Deliver, c);
}

void ZelStackConnectionParseFramed(const ZelUint8 *data, ZelStackConnection *c, ZelUint32 length, ZelBool complete)
{
    ZelInt32 category = ZelProtocolStackGetLogCategory();
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_RECEIVED, category))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_RECEIVED, category, "Received data (Packet %s)",
                       complete ? "complete" : "incomplete");
        ZelProtocolStackLogText(ZEL_LOG_LEVEL_RECEIVED, (const char *)data, length, &c->mask);
    }
    if (!c->syntaxError)
    {
        ZelXmlBufferReader reader;
        ZelXmlReader *r = ZelXmlBufferReaderConstruct(&reader, data, length, complete);
        if (!ZelXsdParserParse(&c->parser, r))
        {
            c->syntaxError = ZEL_TRUE;
            ZelXmlParser *x = &c->parser.tokenizer;
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, category, "Syntax Error: Line %u, Column %u. %s", x->line, x->column,
                           ZelStringCStr(ZelXmlParserGetError(x)));
            // The tokenizer keeps appending error texts; each failure is
            // reported on its own.
            ZelXmlParserSetError(x, "");
        }
    }
    if (complete)
    {
        c->syntaxError = ZEL_FALSE;
        c->mask.closing[0] = '\0';
    }
}

ZelBool ZelStackConnectionPacketParsed(ZelXsdParser *, void *packet, void *connection)
{
    ZelStackConnection *c = (ZelStackConnection *)connection;
    ZelRemoteEntity *remote = ZelProtocolStackBindConnection(c->stack, c, (const ZelPacket *)packet);
    if (remote != NULL)
    {
        ZelRemoteEntityProcessPacket(remote, (const ZelPacket *)packet);
        ZelRemoteEntityRelease(remote);
    }
    return ZEL_TRUE;
}
