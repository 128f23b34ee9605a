// The STUN endpoint: client transactions, demultiplexing and framing.
//
// A client state has one owner at its end: whoever marks it stopping (the
// accepted response, the time-out or refused retransmission in the timer
// expiry, a stop) stops its timer with the lock released, then erases it
// from the map under the lock, and makes the completion callback. Every
// other path leaves a stopping state alone, so a transaction ends exactly
// once and no thread frees a state another one still touches.
#include "ZelStunEndpoint.h"

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelAssert.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelTime.h"
#include "ZelTransport.h"
#include "ZelUnorderedImpl.h"
#include "ZelUtils.h"

#define ZEL_STUN_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelStunGetLogCategory(), __VA_ARGS__)

namespace {

// Intervals are in nanoseconds. The first wait is 100 ms and doubles with each transmission, so on
// an unreliable transport sends fall at 0, 100, 300, 700, 1500, 3100 and 6300 ms, and the last
// wait of 1600 ms ends the request at 7900 ms. A reliable transport sends once and waits the same
// 7900 ms in one piece, so both kinds time out after equal time.
const ZelTime kInitialInterval = 100 * ZEL_TIME_NS_PER_MS;
const ZelTime kLastWaitUnreliable = 1600 * ZEL_TIME_NS_PER_MS;
const ZelTime kLastWaitReliable = 7900 * ZEL_TIME_NS_PER_MS;
const ZelUint32 kInitialBuckets = 16;
const ZelUint32 kAddressText = 128;

// The result also tells who owns the parsed message. With kNotStun no message was constructed, so
// it must not be destructed. With kDropped StunPacketReceived has already destructed it. With
// kAccepted it is alive and Deliver must destruct it after the callback.
enum PacketResult
{
    kNotStun,
    kAccepted,
    kDropped,
};

// The transport hands back only the receiver it was started with. That receiver is a member
// embedded in the endpoint, so subtracting its offset gives the endpoint. This holds only for
// receivers that sit inside a ZelStunEndpoint.
ZelStunEndpoint *EndpointOf(ZelTransportReceiver *receiver)
{
    return (ZelStunEndpoint *)((char *)receiver - offsetof(ZelStunEndpoint, receiver));
}

// Counts the first send as well as the repeats. On a reliable transport the single send uses up
// the allowance, so its first expiry is already the time-out.
ZelInt32 MaxTransmissions(const ZelStunEndpoint *ep) { return ZelTransportIsReliable(ep->transport) ? 1 : 7; }

// Reads the id as four big-endian 32-bit words and XORs them together: words 1, 2, 0 and 0 give 3.
// The id must be exactly 16 bytes long, which FindTransaction and ZelStunEndpointSendRequest check
// before the map gets to hash it.
ZelUint32 HashTransactionId(const ZelDataBuffer *id)
{
    ZEL_ASSERT(ZelDataBufferGetLength(id) == ZEL_STUN_TRANSACTION_ID_LENGTH);
    const ZelUint8 *p = ZelDataBufferGetDataConst(id);
    ZelUint32 hash = 0;
    for (int i = 0; i < 16; i += 4)
        hash ^= (ZelUint32)p[i] << 24 | (ZelUint32)p[i + 1] << 16 | (ZelUint32)p[i + 2] << 8 | p[i + 3];
    return hash;
}

typedef ZelListNode_ZelPair_ZelDataBuffer__ZelStunClientState TransactionNode;

// The transaction of id, or null; ids that are not 16 bytes match nothing.
TransactionNode *FindTransaction(ZelStunEndpoint *ep, const ZelDataBuffer *id)
{
    if (ZelDataBufferGetLength(id) != ZEL_STUN_TRANSACTION_ID_LENGTH)
        return NULL;
    // The map reports a miss with its end node, which is turned into NULL here so that StateOf and
    // FindState can pass a miss straight through.
    TransactionNode *node = ZelUnorderedMapFind(ZelDataBuffer, ZelStunClientState)(&ep->transactions, id);
    return node != ZelUnorderedMapEnd(ZelDataBuffer, ZelStunClientState)(&ep->transactions) ? node : NULL;
}

ZelStunClientState *StateOf(TransactionNode *node)
{
    return node != NULL ? &ZelUnorderedMapIteratorDeref(ZelDataBuffer, ZelStunClientState)(node)->second : NULL;
}

// Call with the endpoint's lock held. The result may be a state that is already stopping, so
// callers test that flag before they use it. The pointer outlives the lock only for the thread
// that set stopping itself.
ZelStunClientState *FindState(ZelStunEndpoint *ep, const ZelDataBuffer *id)
{
    return StateOf(FindTransaction(ep, id));
}

// The map's node that holds state.
TransactionNode *NodeOf(ZelStunClientState *state)
{
    // Walks back from the state to its pair and from the pair to the list node, undoing what
    // StateOf does. It is valid only for a state stored in the map. The temporary state that
    // ZelStunEndpointSendRequest builds in a bare pair has no node around it.
    return (TransactionNode *)((char *)state - offsetof(TransactionNode, value) -
                               offsetof(ZelPair_ZelDataBuffer__ZelStunClientState, second));
}

// Under the lock, by the state's owner once its timer is idle.
void EraseState(ZelStunEndpoint *ep, ZelStunClientState *state)
{
    ZelUnorderedMapErase(ZelDataBuffer, ZelStunClientState)(&ep->transactions, NodeOf(state));
}

// The array size in the parameter is not enforced by the language: text is a plain pointer here,
// and the length 40 is passed on regardless, so callers must bring a buffer of at least 40
// characters.
char *PrintId(const ZelDataBuffer *id, char text[40])
{
    return ZelStunMessagePrintTransactionId(id, text, 40);
}

void LocalAddressText(ZelStunEndpoint *ep, char *text, ZelUint32 size)
{
    // Starts with an empty string so that the log line can still be printed when the socket
    // reports no address. The address is constructed, and so destructed, only when the call
    // succeeds.
    text[0] = 0;
    ZelTransportAddress local;
    if (ZelTransportSocketGetLocalAddress(ep->socket, &local))
    {
        ZelTransportAddressGetAddressAsStr(&local, text, size);
        ZelTransportAddressDestruct(&local);
    }
}

void RemoteAddressText(ZelStunConnection *c, char *text, ZelUint32 size)
{
    // The connection is still NULL while ZelStunEndpointOpenConnection is creating it, in which
    // case the text stays empty.
    text[0] = 0;
    if (c->connection != NULL)
        ZelTransportConnectionGetRemoteAddressAsStr(c->connection, text, size);
}

// The output side of a framer: ZelStreamFramerSendMsg gets this function together with the
// transport connection as its argument, and the framed buffers go out through it.
ZelBool SendFramedToConnection(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint32 count, void *argument)
{
    return ZelTransportConnectionSendMsg((ZelTransportConnection *)argument, buffers, count);
}

// Sets the framer pointer and the state together, and only on success, so a failure leaves the
// connection as it was. The state OWN_FRAMER is what later tells DestroyOwnFramer that ownFramer
// is constructed.
bool ConstructOwnFramer(ZelStunEndpoint *ep, ZelStunConnection *c)
{
    if (ZelStunStreamFramerConstruct(&c->ownFramer, ep->allocator) == NULL)
        return false;
    c->framer = &c->ownFramer.base;
    c->state = ZEL_STUN_CONNECTION_OWN_FRAMER;
    return true;
}

// Reads the state to decide whether there is a framer to destruct, so it must run before the state
// is changed to CLOSED. It does not change the state itself: the caller has to move it on
// afterwards, or a second call would destruct the same framer again. A framer supplied by the user
// is only let go of, since it belongs to the user.
void DestroyOwnFramer(ZelStunConnection *c)
{
    if (c->state == ZEL_STUN_CONNECTION_OWN_FRAMER)
        ZelStunStreamFramerDestruct(&c->ownFramer);
    c->framer = NULL;
}

// Sends a whole STUN message, logged at SENT level.
ZelBool TransmitMessage(ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint32 length, const ZelDataBuffer *id,
                        ZelStunConnection *c, ZelUint16 messageClass)
{
    // Callers hold the endpoint's lock, because sending may build a framer and so change the
    // connection's state. The address texts are made only when the level is enabled, which spares
    // that work on ordinary sends.
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_SENT, ZelStunGetLogCategory()))
    {
        char idText[40] = "";
        if (id != NULL)
            PrintId(id, idText);
        char local[kAddressText], remote[kAddressText];
        LocalAddressText(ep, local, sizeof(local));
        RemoteAddressText(c, remote, sizeof(remote));
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_SENT, "STUN endpoint %p: sent %lu byte %s packet%s%s from %s socket %s to plugin connection %s.",
                     (void *)ep, (unsigned long)length, ZelStunMessageClassGetName(messageClass),
                     id != NULL ? " transaction ID " : "", idText, ZelTransportGetName(ep->transport), local, remote);
    }
    // Stream connections go through a framer so that the receiver can find the message boundaries.
    // Datagram and message-oriented transports keep boundaries themselves and get the bytes as
    // they are. A closed connection reaches the default and the send fails.
    switch (c->state)
    {
    case ZEL_STUN_CONNECTION_UNFRAMED:
        // A connection without a framer gets the built-in one at its first STUN message. The state
        // is then OWN_FRAMER, so the send continues below with c->framer set.
        if (!ConstructOwnFramer(ep, c))
            return ZEL_FALSE;
        [[fallthrough]];
    case ZEL_STUN_CONNECTION_USER_FRAMER:
    case ZEL_STUN_CONNECTION_OWN_FRAMER:
    {
        ZelGatherBuffer buffer = {bytes, length};
        return ZelStreamFramerSendMsg(c->framer, &buffer, 1, ZEL_TRUE, SendFramedToConnection, c->connection);
    }
    case ZEL_STUN_CONNECTION_DATAGRAM:
    case ZEL_STUN_CONNECTION_MESSAGE_ORIENTED:
        return ZelTransportConnectionSend(c->connection, bytes, length);
    default:
        return ZEL_FALSE;
    }
}

// One timed (or first) transmission: the deadline grows first, so that the
// schedule is anchored at the state's creation, not at each send.
ZelBool SendRequest(ZelStunEndpoint *ep, ZelStunClientState *state)
{
    // Called under the lock, for the first send and from the timer expiry. With 7 sends allowed, a
    // request created at T has its deadline at T+100 ms after the first send, T+300 after the
    // second and T+700 after the third. Callers must have checked that a transmission is left.
    ZelInt32 max = MaxTransmissions(ep);
    ZEL_ASSERT(state->transmissions < max);
    // The last permitted send gets the fixed final wait instead of a doubled one. On an unreliable
    // transport this is the send made with transmissions at 6: 1600 ms are added, not 6400.
    if (state->transmissions == max - 1)
        state->deadline += ZelTransportIsReliable(ep->transport) ? kLastWaitReliable : kLastWaitUnreliable;
    else
        state->deadline += kInitialInterval << state->transmissions;
    // If the send fails, the deadline has already grown but the count has not. That does no harm
    // because both callers end the transaction on failure and do not use the deadline again.
    if (!TransmitMessage(ep, ZelDataBufferGetDataConst(&state->request), ZelDataBufferGetLength(&state->request),
                         &state->transactionId, state->connection, ZEL_STUN_CLASS_REQUEST))
        return ZEL_FALSE;
    state->transmissions++;
    return ZEL_TRUE;
}

// The timer expiry of a request. It either resends and arms the timer for the next deadline, or
// ends the transaction as timed out or as failed to send. The guard is entered first, so once the
// endpoint's destruction has disabled it, an expiry returns without taking the lock.
void RetransmitRequest(ZelTimer *, void *data)
{
    ZelStunClientState *state = (ZelStunClientState *)data;
    ZelStunEndpoint *ep = state->endpoint;
    if (!ZelCallbackGuardEnter(&ep->guard))
        return;
    ZelMutexLock(&ep->lock);
    // Another thread has marked the state and will stop this timer, erase the state and report the
    // result. It waits in ZelTimerStop for this expiry to finish, so the expiry must give up the
    // lock and return without touching the state further.
    if (state->stopping)
    {
        ZelMutexUnlock(&ep->lock);
        ZelCallbackGuardLeave(&ep->guard);
        return;
    }
    ZelInt32 status;
    ZEL_ASSERT(state->transmissions <= MaxTransmissions(ep));
    // All sends are used up and the last wait has passed without an accepted response. With 7
    // sends this is the expiry at 7900 ms, unless manual retransmissions have used up the count
    // sooner.
    if (state->transmissions == MaxTransmissions(ep))
        status = ZEL_STUN_REQUEST_TIMED_OUT;
    else if (SendRequest(ep, state))
    {
        // The deadline is read while the lock still protects it. Because the timer is started for
        // an absolute time, an expiry that ran late does not push the following ones back. The
        // state stays in place after the unlock, since a thread ending it must first wait for this
        // expiry.
        ZelTime deadline = state->deadline;
        ZelMutexUnlock(&ep->lock);
        ZelTimerStartAbsolute(&state->timer, deadline);
        ZelCallbackGuardLeave(&ep->guard);
        return;
    }
    else
        status = ZEL_STUN_REQUEST_SEND_FAILED;
    state->stopping = ZEL_TRUE;
    // The user's pointer is copied out because erasing the state frees it, and the completion
    // callback is made only after the lock has been released.
    void *userData = state->userData;
    // Inside its own expiry the timer goes with the state without waiting.
    EraseState(ep, state);
    ZelMutexUnlock(&ep->lock);
    ep->requestCompleteCallback(ep, status, userData);
    ZelCallbackGuardLeave(&ep->guard);
}

// Under the lock: decides what a received packet is. An accepted message is
// left in *message for the caller to deliver after the unlock.
PacketResult StunPacketReceived(ZelStunEndpoint *ep, ZelStunConnection *c, const ZelDataBuffer *packet,
                                ZelStunMessage *message, void **requestUserData)
{
    *requestUserData = NULL;
    // Construction failing altogether means the packet is not STUN and goes to the data callback.
    // When it succeeds with errorResponse set, message does not hold the received packet but a
    // ready error reply to it, which is sent further down.
    ZelBool errorResponse = ZEL_FALSE;
    if (ZelStunMessageConstructFromBuffer(message, packet, ep->requireMagicCookie, &errorResponse, ep->allocator) ==
        NULL)
        return kNotStun;
    char idText[40];
    ZelDataBuffer id;
    if (ZelStunMessageGetTransactionId(message, &id) == NULL)
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing received packet");
        ZelStunMessageDestruct(message);
        return kDropped;
    }
    PrintId(&id, idText);
    char local[kAddressText], remote[kAddressText];
    LocalAddressText(ep, local, sizeof(local));
    RemoteAddressText(c, remote, sizeof(remote));
    if (errorResponse)
    {
        // The reply is signed with the endpoint's password when there is one. If signing fails,
        // that is logged and the reply is still sent.
        if (ep->password.length > 0 &&
            !ZelStunMessageAddMessageIntegrity(message, ep->password.data, (ZelUint32)ep->password.length))
            ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "Error adding MESSAGE-INTEGRITY to STUN parse error response");
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_INFO,
                     "STUN endpoint %p: error parsing %lu byte packet on %s socket %s from %s with transaction ID %s; sending error response.",
                     (void *)ep, (unsigned long)ZelDataBufferGetLength(packet), ZelTransportGetName(ep->transport),
                     local, remote, idText);
        // This send takes the endpoint's lock although the caller already holds it, so the path
        // depends on the mutex letting its owner lock it again.
        if (!ZelStunEndpointSendResponse(ep, message, c, ZEL_FALSE))
            ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "Error sending STUN parse error response");
        ZelStunMessageDestruct(message);
        ZelDataBufferDestruct(&id);
        return kDropped;
    }
    ZelUint16 messageClass = ZelStunMessageGetClass(message);
    ZEL_STUN_LOG(ZEL_LOG_LEVEL_RECEIVED, "STUN endpoint %p: received %lu byte %s packet transaction ID %s on %s socket %s from %s.",
                 (void *)ep, (unsigned long)ZelDataBufferGetLength(packet), ZelStunMessageClassGetName(messageClass),
                 idText, ZelTransportGetName(ep->transport), local, remote);
    // Requests and indications belong to no client transaction. They are accepted without a look
    // in the map, and requestUserData stays NULL for the message callback. No record of earlier
    // requests is kept, so a request the peer repeats is delivered again.
    if (messageClass == ZEL_STUN_CLASS_REQUEST || messageClass == ZEL_STUN_CLASS_INDICATION)
    {
        ZelDataBufferDestruct(&id);
        return kAccepted;
    }
    // A response: it must answer an outstanding request.
    ZelStunClientState *state = FindState(ep, &id);
    // The id is needed only for the lookup, and idText already holds its printed form for the log
    // lines that follow.
    ZelDataBufferDestruct(&id);
    if (state == NULL)
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG,
                     "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s does not match any outstanding requests.",
                     (void *)ep, remote, ZelTransportGetName(ep->transport), local, idText);
        ZelStunMessageDestruct(message);
        return kDropped;
    }
    // The request is being ended by another thread, which reports it. Accepting this response as
    // well would report the transaction twice, for example when two copies of the same response
    // arrive close together.
    if (state->stopping)
    {
        ZelStunMessageDestruct(message);
        return kDropped;
    }
    // An empty key means the request was sent without one, and the check is skipped. A response
    // that fails the check is dropped without ending the request: retransmission goes on, and a
    // later valid response or the time-out can still end it.
    if (state->key.length > 0 &&
        !ZelStunMessageCheckMessageIntegrity(message, state->key.data, (ZelUint32)state->key.length))
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG,
                     "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s failed HMAC validation.",
                     (void *)ep, remote, ZelTransportGetName(ep->transport), local, idText);
        ZelStunMessageDestruct(message);
        return kDropped;
    }
    *requestUserData = state->userData;
    // From here this thread owns the end of the transaction. Setting the flag under the lock keeps
    // the state in the map while the lock is released below, because other paths leave a stopping
    // state alone. The caller must hold the lock exactly once, or the unlock would not let a
    // waiting expiry in.
    state->stopping = ZEL_TRUE;
    // The timer is stopped with the lock released: a running expiry may be
    // waiting for the lock.
    ZelMutexUnlock(&ep->lock);
    ZelTimerStop(&state->timer);
    ZelMutexLock(&ep->lock);
    EraseState(ep, state);
    return kAccepted;
}

// Runs with the endpoint's lock released, so the callbacks may call back into the endpoint. An
// accepted response ends its request through messageCallback with that request's user data;
// requestCompleteCallback is not called for it. The message lives only until the callback returns.
void Deliver(ZelStunEndpoint *ep, PacketResult result, ZelStunMessage *message, const ZelDataBuffer *packet,
             ZelStunConnection *c, void *requestUserData, ZelUintPtr passOn)
{
    if (result == kAccepted)
    {
        ep->messageCallback(ep, message, packet, c, c->userData, requestUserData, passOn);
        ZelStunMessageDestruct(message);
    }
    else if (result == kNotStun && ep->dataCallback != NULL)
        ep->dataCallback(ep, ZelDataBufferGetDataConst(packet), ZelDataBufferGetLength(packet), c, c->userData, passOn);
}

void EndpointProcessFramedData(ZelStunEndpoint *ep, ZelStunConnection *c, const ZelUint8 *data, ZelUint32 length,
                               ZelBool complete, ZelUintPtr passOn)
{
    // Collects the pieces of one message until the complete one arrives. A 20-byte incomplete
    // piece followed by a 12-byte complete one gives a single 32-byte packet. Whole datagrams and
    // messages take the same path with one complete piece.
    ZelUint32 had = ZelDataBufferGetLength(&c->reassembly);
    if (!ZelDataBufferReserve(&c->reassembly, had + length, ep->allocator))
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing buffer for received packet");
        return;
    }
    // The write position counts in bits, so with 20 bytes already held the append starts at bit
    // 160, right behind them.
    c->reassembly.bitPos = had * 8;
    ZelDataBufferAppendBytes(&c->reassembly, data, length);
    ZelMutexLock(&ep->lock);
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_RECEIVED, ZelStunGetLogCategory()))
    {
        char local[kAddressText], remote[kAddressText];
        LocalAddressText(ep, local, sizeof(local));
        RemoteAddressText(c, remote, sizeof(remote));
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_RECEIVED, "STUN endpoint %p: received %lu bytes from plugin connection %s on %s socket %s (%s).",
                     (void *)ep, (unsigned long)length, remote, ZelTransportGetName(ep->transport), local,
                     complete ? "complete" : "incomplete");
    }
    if (!complete)
    {
        ZelMutexUnlock(&ep->lock);
        return;
    }
    ZelDataBuffer packet;
    // The packet gets its own buffer object and the reassembly buffer starts again empty before
    // the callbacks run. The next message then begins at byte 0, and the callback's packet does
    // not depend on the connection's buffer.
    ZelDataBufferConstructCopy(&packet, &c->reassembly);
    ZelDataBufferDestruct(&c->reassembly);
    ZelDataBufferConstruct(&c->reassembly, 0, ep->allocator);
    ZelStunMessage message;
    void *requestUserData;
    PacketResult result = StunPacketReceived(ep, c, &packet, &message, &requestUserData);
    ZelMutexUnlock(&ep->lock);
    Deliver(ep, result, &message, &packet, c, requestUserData, passOn);
    ZelDataBufferDestruct(&packet);
}

// Receives what a framer unpacks from the stream. It passes 0 as the pass-on value: for framed
// connections the transport's value goes to the framer and does not reach the user's callbacks.
void FramerDeliver(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32,
                   void *userData)
{
    ZelStunConnection *c = (ZelStunConnection *)userData;
    EndpointProcessFramedData(c->endpoint, c, data, length, complete, 0);
}

// Clearing the memory leaves the framer pointer NULL, which later code reads as having no framer
// yet. The connection argument is NULL when the user opens a connection, because the object must
// exist before the transport connection that refers to it.
ZelStunConnection *AllocateConnection(ZelStunEndpoint *ep, ZelTransportConnection *connection)
{
    ZelStunConnection *c = (ZelStunConnection *)ZelAllocatorAllocate(ep->allocator, sizeof(ZelStunConnection));
    if (c == NULL)
        return NULL;
    memset((void *)c, 0, sizeof(*c));
    if (ZelCallbackGuardConstruct(&c->guard, ep->allocator) == NULL)
    {
        ZelAllocatorDeallocate(ep->allocator, c, sizeof(*c));
        return NULL;
    }
    ZelDataBufferConstruct(&c->reassembly, 0, ep->allocator);
    c->connection = connection;
    c->endpoint = ep;
    // Datagram and message-oriented connections keep this state for as long as they are open. A
    // stream connection starts UNFRAMED and moves on once a framer is chosen or built.
    c->state = ZelTransportIsDatagram(ep->transport)          ? ZEL_STUN_CONNECTION_DATAGRAM
               : ZelTransportIsMessageOriented(ep->transport) ? ZEL_STUN_CONNECTION_MESSAGE_ORIENTED
                                                               : ZEL_STUN_CONNECTION_UNFRAMED;
    return c;
}

// Gives back the object only: the transport connection is the caller's to destroy. The state must
// still be accurate, since the framer is destructed only in OWN_FRAMER. After a close has set
// CLOSED, the framer is not destructed a second time.
void FreeConnection(ZelStunEndpoint *ep, ZelStunConnection *c)
{
    DestroyOwnFramer(c);
    ZelDataBufferDestruct(&c->reassembly);
    ZelCallbackGuardDestruct(&c->guard);
    ZelAllocatorDeallocate(ep->allocator, c, sizeof(*c));
}

// Receiver callbacks ------------------------------------------------------------------

void *EndpointTransportNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *socket,
                                     ZelTransportConnection *connection, ZelTransport *transport)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    // Holding the guard keeps the endpoint's destruction waiting until this callback has finished
    // with it. Once the guard is disabled, no new connection is set up.
    if (!ZelCallbackGuardEnter(&ep->guard))
        return NULL;
    ZelStunConnection *c = AllocateConnection(ep, connection);
    if (c == NULL)
    {
        ZelCallbackGuardLeave(&ep->guard);
        return NULL;
    }
    ZEL_ASSERT(transport != NULL && socket != NULL);
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_RECEIVED, ZelStunGetLogCategory()))
    {
        char local[kAddressText], remote[kAddressText];
        LocalAddressText(ep, local, sizeof(local));
        RemoteAddressText(c, remote, sizeof(remote));
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_RECEIVED, "STUN endpoint %p: new connection from plugin connection %s on %s socket %s.",
                     (void *)ep, remote, ZelTransportGetName(ep->transport), local);
    }
    // Without a callback the endpoint itself serves as a non-null user pointer, because NULL is
    // how a callback refuses the connection. A refused connection is freed at once and gets no
    // closed callback.
    c->userData = ep->newConnectionCallback != NULL ? ep->newConnectionCallback(ep, c) : (void *)ep;
    if (c->userData == NULL)
    {
        FreeConnection(ep, c);
        ZelCallbackGuardLeave(&ep->guard);
        return NULL;
    }
    // Tested only after the user's callback, which may have picked a framer through
    // ZelStunEndpointSetConnectionFramer. If the state is still UNFRAMED, the built-in framer is
    // used. On failure the user has already accepted the connection, so the closed callback is
    // made before it is freed.
    if (c->state == ZEL_STUN_CONNECTION_UNFRAMED && !ConstructOwnFramer(ep, c))
    {
        if (ep->connectionClosedCallback != NULL)
            ep->connectionClosedCallback(ep, c, c->userData);
        FreeConnection(ep, c);
        ZelCallbackGuardLeave(&ep->guard);
        return NULL;
    }
    ZelCallbackGuardLeave(&ep->guard);
    return c;
}

// Holds off both the endpoint's destruction and the closing of this connection while a receiver
// callback runs. The endpoint comes first, and its guard is given back if the connection is
// already closing, so a false result leaves neither guard held.
bool EnterBoth(ZelStunEndpoint *ep, ZelStunConnection *c)
{
    if (!ZelCallbackGuardEnter(&ep->guard))
        return false;
    if (!ZelCallbackGuardEnter(&c->guard))
    {
        ZelCallbackGuardLeave(&ep->guard);
        return false;
    }
    return true;
}

void LeaveBoth(ZelStunEndpoint *ep, ZelStunConnection *c)
{
    ZelCallbackGuardLeave(&c->guard);
    ZelCallbackGuardLeave(&ep->guard);
}

void EndpointTransportConnectComplete(ZelTransportReceiver *receiver, ZelTransportConnection *, void *userData,
                                      ZelBool success)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    ZelStunConnection *c = (ZelStunConnection *)userData;
    // A NULL user pointer means there is no connection object to report on.
    if (c == NULL || !EnterBoth(ep, c))
        return;
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_RECEIVED, ZelStunGetLogCategory()))
    {
        char local[kAddressText], remote[kAddressText];
        LocalAddressText(ep, local, sizeof(local));
        RemoteAddressText(c, remote, sizeof(remote));
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_RECEIVED, "STUN endpoint %p: connect to plugin connection %s from %s socket %s %s.",
                     (void *)ep, remote, ZelTransportGetName(ep->transport), local, success ? "complete" : "failed");
    }
    if (ep->connectCompleteCallback != NULL)
        ep->connectCompleteCallback(ep, c, c->userData, success);
    LeaveBoth(ep, c);
}

void EndpointTransportConnectionClosed(ZelTransportReceiver *receiver, ZelTransportConnection *, void *userData)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    ZelStunConnection *c = (ZelStunConnection *)userData;
    if (c == NULL || !EnterBoth(ep, c))
        return;
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_RECEIVED, ZelStunGetLogCategory()))
    {
        char local[kAddressText], remote[kAddressText];
        LocalAddressText(ep, local, sizeof(local));
        RemoteAddressText(c, remote, sizeof(remote));
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_RECEIVED, "STUN endpoint %p: connection closed on plugin connection %s from %s socket %s.",
                     (void *)ep, remote, ZelTransportGetName(ep->transport), local);
    }
    // The framer is destroyed under the lock because senders use it under the same lock in
    // TransmitMessage. After this, STUN sends on the connection fail. Datagram and
    // message-oriented connections have no framer and keep their state.
    ZelMutexLock(&ep->lock);
    if (c->state == ZEL_STUN_CONNECTION_OWN_FRAMER || c->state == ZEL_STUN_CONNECTION_USER_FRAMER)
    {
        DestroyOwnFramer(c);
        c->state = ZEL_STUN_CONNECTION_CLOSED;
    }
    ZelMutexUnlock(&ep->lock);
    // The connection object is still valid in the callback and afterwards. This function does not
    // free it; ZelStunEndpointCloseConnection does.
    if (ep->connectionClosedCallback != NULL)
        ep->connectionClosedCallback(ep, c, c->userData);
    LeaveBoth(ep, c);
}

void EndpointTransportProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *connection, void *userData,
                                  const ZelUint8 *data, ZelUint32 length, ZelUint32 reserved, ZelUint32 passOn)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    ZelStunConnection *c = (ZelStunConnection *)userData;
    ZEL_ASSERT(c != NULL && connection == c->connection);
    if (!EnterBoth(ep, c))
        return;
    switch (c->state)
    {
    case ZEL_STUN_CONNECTION_DATAGRAM:
    case ZEL_STUN_CONNECTION_MESSAGE_ORIENTED:
        // These transports deliver whole messages or marked parts of them, and a nonzero reserved
        // value marks the piece that completes a message.
        EndpointProcessFramedData(ep, c, data, length, reserved != 0, passOn);
        break;
    case ZEL_STUN_CONNECTION_USER_FRAMER:
    case ZEL_STUN_CONNECTION_OWN_FRAMER:
        // The framer calls FramerDeliver for what it unpacks, possibly several times for one block
        // of data. The endpoint's lock is not held here, since each delivery takes it and releases
        // it again before the user's callbacks.
        if (!c->framer->processData(c->framer, c->framer->context, data, length, passOn, FramerDeliver, c))
        {
            ZEL_STUN_LOG(ZEL_LOG_LEVEL_WARNING, "Error unframing received data");
            // A framer that reports failure has lost its place in the stream, so the connection is
            // given up. The user is told, the framer is destroyed before the state changes, and
            // data that arrives later is ignored in the CLOSED case.
            if (ep->connectionClosedCallback != NULL)
                ep->connectionClosedCallback(ep, c, c->userData);
            ZelMutexLock(&ep->lock);
            DestroyOwnFramer(c);
            c->state = ZEL_STUN_CONNECTION_CLOSED;
            ZelMutexUnlock(&ep->lock);
        }
        break;
    case ZEL_STUN_CONNECTION_CLOSED:
        break;
    default:
        ZEL_ASSERT(!"data on an unframed STUN connection");
        break;
    }
    LeaveBoth(ep, c);
}

void EndpointTransportProcessPacket(ZelTransportReceiver *receiver, ZelTransportSocket *socket, const ZelUint8 *data,
                                    ZelUint32 length, ZelTransport *transport, const ZelTransportAddress *source,
                                    const ZelTransportPacketInfo *info)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    if (!ZelCallbackGuardEnter(&ep->guard))
        return;
    // The answer to a datagram goes back to its source through a connection
    // that lives only for this delivery.
    ZelStunConnection temporary;
    // Only the fields a datagram needs are filled in. The reassembly buffer is left unconstructed
    // because this path hands over the whole packet at once, and the user data reaches the
    // callbacks as NULL.
    memset((void *)&temporary, 0, sizeof(temporary));
    temporary.state = ZEL_STUN_CONNECTION_DATAGRAM;
    temporary.endpoint = ep;
    if (ZelCallbackGuardConstruct(&temporary.guard, ep->allocator) == NULL)
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "STUN endpoint %p: transport=%p, socket=%p, address=%p: ZelCallbackGuardConstruct failed.",
                     (void *)ep, (void *)transport, (void *)socket, (const void *)source);
        ZelCallbackGuardLeave(&ep->guard);
        return;
    }
    ZelMutexLock(&ep->lock);
    ZEL_ASSERT(transport == ep->transport);
    ZEL_ASSERT(socket == ep->socket);
    ZelInt32 connectState = 0;
    // A real transport connection to the source lets replies, including the parse error response,
    // take the same sending path as on lasting connections.
    temporary.connection = ZelTransportSocketCreateConnection(socket, source, NULL, &connectState);
    if (temporary.connection == NULL)
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "STUN endpoint %p: transport=%p, socket=%p, address=%p: ZelTransportSocketCreateConnection failed.",
                     (void *)ep, (void *)transport, (void *)socket, (const void *)source);
        ZelMutexUnlock(&ep->lock);
        ZelCallbackGuardDestruct(&temporary.guard);
        ZelCallbackGuardLeave(&ep->guard);
        return;
    }
    ZelDataBuffer packet;
    if (ZelDataBufferConstructWithBytes(&packet, data, length, ep->allocator) == NULL)
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing received packet");
        ZelTransportSocketDestroyConnection(socket, temporary.connection);
        ZelMutexUnlock(&ep->lock);
        ZelCallbackGuardDestruct(&temporary.guard);
        ZelCallbackGuardLeave(&ep->guard);
        return;
    }
    ZelStunMessage message;
    void *requestUserData;
    PacketResult result = StunPacketReceived(ep, &temporary, &packet, &message, &requestUserData);
    ZelMutexUnlock(&ep->lock);
    // The callback sees a connection on this function's stack, so it must not keep the pointer
    // after it returns. A request's state stores its connection for retransmission, so a request
    // should not be sent over this one. The packet info is passed on as the last argument.
    Deliver(ep, result, &message, &packet, &temporary, requestUserData, (ZelUintPtr)info);
    ZelDataBufferDestruct(&packet);
    ZelTransportSocketDestroyConnection(socket, temporary.connection);
    ZelCallbackGuardDestruct(&temporary.guard);
    ZelCallbackGuardLeave(&ep->guard);
}

// The functions stand in the order of the plug-in's fields. The table has no state of its own, so
// all endpoints share it.
const ZelTransportReceiverPlugIn kReceiverTable = {
    EndpointTransportNewConnection, EndpointTransportConnectComplete, EndpointTransportConnectionClosed,
    EndpointTransportProcessData,   EndpointTransportProcessPacket,
};

ZelBool ZelStunLogInitialize(void)
{
    return ZelStunGetLogCategory() != ZEL_LOG_CATEGORY_INVALID;
}

// The subsystems this module needs, listed in pairs of start and stop functions. The log entry
// only checks that the category exists and has nothing to undo, hence its null stop function.
const ZelInitTablePair kStunTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelStunCryptoInitialize, ZelStunCryptoUninitialize},
    {ZelStunLogInitialize, nullptr},
};
// Shared by ZelStunInitialize and ZelStunUninitialize, so the two must be called in balanced
// numbers.
ZelInt32 s_stunRefCount = 0;

}  // namespace

ZelStunClientState *ZelStunClientStateConstructCopy(ZelStunClientState *state, const ZelStunClientState *source)
{
    ZelStunClientState *orig = (ZelStunClientState *)source;
    // A pending timer carries the original as its argument: its expiry
    // would never reach the copy.
    ZEL_ASSERT(!ZelTimerPending(&orig->timer));
    // The key is copied first because it is the only step whose failure is checked: returning here
    // leaves nothing constructed that would have to be undone.
    if (ZelStringConstructCopy(&state->key, &orig->key) == NULL)
        return NULL;
    ZelDataBufferConstructCopy(&state->transactionId, &orig->transactionId);
    ZelDataBufferConstructCopy(&state->request, &orig->request);
    state->deadline = orig->deadline;
    state->connection = orig->connection;
    state->transmissions = orig->transmissions;
    state->endpoint = orig->endpoint;
    state->userData = orig->userData;
    state->stopping = orig->stopping;
    // The link belongs to a list that ZelStunEndpointStopAllRequests builds of the originals, so
    // it is not carried over.
    state->stoppedNext = NULL;
    // The timer is made anew because its argument is the address of its own state. Copying it
    // would make the expiry work on the source.
    ZelTimerConstruct(&state->timer, RetransmitRequest, state, orig->endpoint->timerManager);
    return state;
}

ZelStunClientState *ZelStunClientStateAssign(ZelStunClientState *s, const ZelStunClientState *source)
{
    ZelStunClientState *orig = (ZelStunClientState *)source;
    ZEL_ASSERT(!ZelTimerPending(&orig->timer));
    ZEL_ASSERT(!ZelTimerPending(&s->timer));
    if (s == orig)
        return s;
    // The key goes first so that a failed assignment returns before the other fields have changed.
    if (ZelStringAssign(&s->key, &orig->key) == NULL)
        return NULL;
    ZelDataBufferAssign(&s->transactionId, &orig->transactionId);
    ZelDataBufferAssign(&s->request, &orig->request);
    s->deadline = orig->deadline;
    s->connection = orig->connection;
    s->transmissions = orig->transmissions;
    s->userData = orig->userData;
    s->stopping = orig->stopping;
    s->stoppedNext = NULL;
    // The timer stays bound to s, on the manager of s's new endpoint.
    if (s->endpoint != orig->endpoint)
    {
        ZelTimerDestruct(&s->timer);
        ZelTimerConstruct(&s->timer, RetransmitRequest, s, orig->endpoint->timerManager);
        s->endpoint = orig->endpoint;
    }
    return s;
}

void ZelStunClientStateDestruct(ZelStunClientState *state)
{
    // The timer goes first. Its destruction waits for an expiry running on another thread, and
    // that expiry may still be reading the request and the id that are released below.
    ZelTimerDestruct(&state->timer);
    ZelDataBufferDestruct(&state->transactionId);
    ZelDataBufferDestruct(&state->request);
    ZelStringDestruct(&state->key);
}

ZelBool ZelStunClientStateEqual(const ZelStunClientState *, const ZelStunClientState *)
{
    // The pair's operations ask for comparisons of both halves, but lookups compare only
    // transaction ids. Reaching this function means a state was used as a key.
    ZEL_ASSERT(!"STUN client states are never compared");
    return ZEL_FALSE;
}

ZelBool ZelStunClientStateLess(const ZelStunClientState *, const ZelStunClientState *)
{
    ZEL_ASSERT(!"STUN client states are never ordered");
    return ZEL_FALSE;
}

namespace {

// Tells the pair and map templates how to copy, compare and release a transaction id. The buffers
// are copied and released through their own functions and not byte by byte.
struct TransactionIdOps
{
    static constexpr bool kPlain = false;
    static ZelDataBuffer *CopyConstruct(ZelDataBuffer *d, const ZelDataBuffer *s) { return ZelDataBufferConstructCopy(d, s); }
    static ZelDataBuffer *Assign(ZelDataBuffer *d, const ZelDataBuffer *s) { return ZelDataBufferAssign(d, s); }
    static void Destruct(ZelDataBuffer *id) { ZelDataBufferDestruct(id); }
    // Keys are equal when their bytes are.
    static ZelBool Equal(const ZelDataBuffer *a, const ZelDataBuffer *b) { return ZelDataBufferEqual(a, b); }
    static ZelBool LessThan(const ZelDataBuffer *a, const ZelDataBuffer *b) { return ZelDataBufferLess(a, b); }
};

// Copies and assignments go through the functions above because a state contains a timer bound to
// its address, which a plain copy of the bytes would leave pointing at the source.
struct ClientStateOps
{
    static constexpr bool kPlain = false;
    static ZelStunClientState *CopyConstruct(ZelStunClientState *d, const ZelStunClientState *s)
    {
        return ZelStunClientStateConstructCopy(d, s);
    }
    static ZelStunClientState *Assign(ZelStunClientState *d, const ZelStunClientState *s)
    {
        return ZelStunClientStateAssign(d, s);
    }
    static void Destruct(ZelStunClientState *s) { ZelStunClientStateDestruct(s); }
    static ZelBool Equal(const ZelStunClientState *a, const ZelStunClientState *b)
    {
        return ZelStunClientStateEqual(a, b);
    }
    static ZelBool LessThan(const ZelStunClientState *a, const ZelStunClientState *b)
    {
        return ZelStunClientStateLess(a, b);
    }
};

}  // namespace

// Each definition builds on the one before: the list stores the pair and uses its operations, and
// the map finds ids with TransactionIdOps. The order must stay as it is.
ZEL_PAIR_DEFINE(ZelDataBuffer, ZelStunClientState, TransactionIdOps, ClientStateOps)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelDataBuffer, ZelStunClientState, TransactionIdOps, ClientStateOps)
ZEL_LIST_DEFINE(ZelPair_ZelDataBuffer__ZelStunClientState, ZelPairOps_ZelDataBuffer__ZelStunClientState)
ZEL_UNORDERED_DEFINE(ZelDataBuffer, ZelStunClientState, TransactionIdOps)

ZelBool ZelStunInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kStunTable, ZEL_ARRAY_SIZE(kStunTable), &s_stunRefCount);
}

void ZelStunUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kStunTable, ZEL_ARRAY_SIZE(kStunTable), &s_stunRefCount);
}

ZelStunEndpoint *ZelStunEndpointConstruct(ZelStunEndpoint *endpoint, ZelTransport *transport,
                                          ZelTransportSocket *socket, ZelBool requireMagicCookie,
                                          const char *password, ZelUint32 passwordLength,
                                          ZelStunMessageCallback messageCallback, ZelStunDataCallback dataCallback,
                                          ZelStunRequestCompleteCallback requestCompleteCallback,
                                          ZelStunNewConnectionCallback newConnectionCallback,
                                          ZelStunConnectCompleteCallback connectCompleteCallback,
                                          ZelStunConnectionClosedCallback connectionClosedCallback,
                                          ZelTimerManager *timerManager, void *userData, ZelAllocator *allocator)
{
    // Builds the lock, guard, password and map in turn, and takes down what exists when a step
    // fails. messageCallback and requestCompleteCallback are called without a null test and must
    // be given. The data, new connection, connect complete and connection closed callbacks may be
    // NULL.
    ZelStunEndpoint *ep = endpoint;
    if (ZelMutexConstruct(&ep->lock) == NULL)
        return NULL;
    if (ZelCallbackGuardConstruct(&ep->guard, allocator) == NULL)
    {
        ZelMutexDestruct(&ep->lock);
        return NULL;
    }
    // No password, or one of length 0, becomes an empty string. Its length is what later decides
    // whether parse error responses are signed.
    bool passwordOk = password != NULL && passwordLength != 0
                          ? ZelStringConstructCStrLen(&ep->password, password, passwordLength, allocator) != NULL
                          : ZelStringConstructDefault(&ep->password, allocator) != NULL;
    bool mapOk = passwordOk && ZelUnorderedMapConstruct(ZelDataBuffer, ZelStunClientState)(
                                   &ep->transactions, HashTransactionId, kInitialBuckets, allocator, allocator) != NULL;
    if (!mapOk)
    {
        if (passwordOk)
            ZelStringDestruct(&ep->password);
        ZelCallbackGuardDestruct(&ep->guard);
        ZelMutexDestruct(&ep->lock);
        return NULL;
    }
    ep->transport = transport;
    ep->socket = socket;
    ep->receiver.plugIn = &kReceiverTable;
    ep->requireMagicCookie = requireMagicCookie;
    ep->messageCallback = messageCallback;
    ep->dataCallback = dataCallback;
    ep->requestCompleteCallback = requestCompleteCallback;
    ep->newConnectionCallback = newConnectionCallback;
    ep->connectCompleteCallback = connectCompleteCallback;
    ep->connectionClosedCallback = connectionClosedCallback;
    ep->timerManager = timerManager;
    ep->userData = userData;
    ep->allocator = allocator;
    // Starting the socket comes last because receiver callbacks may run from this moment on other
    // threads, and they use the fields set above.
    if (!ZelTransportSocketStart(socket, &ep->receiver))
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "STUN endpoint %p: could not start socket", (void *)ep);
        ZelUnorderedMapDestruct(ZelDataBuffer, ZelStunClientState)(&ep->transactions);
        // ZelStunEndpointDestruct takes a null hash to mean that nothing is left to release, so
        // calling it after this failure does nothing.
        ep->transactions.hash = NULL;
        ZelStringDestruct(&ep->password);
        ZelCallbackGuardDestruct(&ep->guard);
        ZelMutexDestruct(&ep->lock);
        return NULL;
    }
    return ep;
}

void ZelStunEndpointDestruct(ZelStunEndpoint *endpoint)
{
    ZelStunEndpoint *ep = endpoint;
    if (ep->transactions.hash == NULL)
        return;
    // Disabling the guard turns new callbacks away and waits for those already inside, so the
    // fields released below are no longer in use. Requests still outstanding disappear without a
    // completion callback; call ZelStunEndpointStopAllRequests first if their owners must hear of
    // it.
    ZelCallbackGuardDisableAndWait(&ep->guard);
    ZelTransportSocketStop(ep->socket);
    ZelStringDestruct(&ep->password);
    // Each state's timer is destructed with it, which waits for an expiry
    // still leaving the disabled guard.
    ZelUnorderedMapDestruct(ZelDataBuffer, ZelStunClientState)(&ep->transactions);
    ep->transactions.hash = NULL;
    ZelCallbackGuardDestruct(&ep->guard);
    ZelMutexDestruct(&ep->lock);
}

ZelStunConnection *ZelStunEndpointOpenConnection(ZelStunEndpoint *endpoint, const ZelTransportAddress *remoteAddress,
                                                 ZelStreamFramer *framer, void *userData, ZelInt32 *connectState)
{
    ZelStunEndpoint *ep = endpoint;
    ZelMutexLock(&ep->lock);
    ZelTransport *transport = ZelTransportAddressGetTransport(remoteAddress);
    // The address must belong to the endpoint's transport. A different transport object with the
    // same name is accepted too. On a mismatch the function returns before it writes connectState.
    if (transport != ep->transport &&
        (transport == NULL || strcmp(ZelTransportGetName(transport), ZelTransportGetName(ep->transport)) != 0))
    {
        ZelMutexUnlock(&ep->lock);
        return NULL;
    }
    ZelStunConnection *c = AllocateConnection(ep, NULL);
    if (c == NULL)
    {
        ZelMutexUnlock(&ep->lock);
        return NULL;
    }
    c->userData = userData;
    if (c->state == ZEL_STUN_CONNECTION_UNFRAMED)
    {
        // A user framer is borrowed: it must live as long as the connection uses it, and closing
        // does not destruct it. On transports that keep message boundaries the framer argument is
        // ignored.
        if (framer != NULL)
        {
            c->framer = framer;
            c->state = ZEL_STUN_CONNECTION_USER_FRAMER;
        }
        else if (!ConstructOwnFramer(ep, c))
        {
            FreeConnection(ep, c);
            ZelMutexUnlock(&ep->lock);
            return NULL;
        }
    }
    *connectState = 0;
    // The object is passed along as the transport connection's user data, which is how later
    // receiver callbacks find it. It therefore has to be complete, framer included, before this
    // call.
    c->connection = ZelTransportSocketCreateConnection(ep->socket, remoteAddress, c, connectState);
    if (c->connection == NULL)
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN connection open failed");
        FreeConnection(ep, c);
        ZelMutexUnlock(&ep->lock);
        return NULL;
    }
    ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN connection %p open succeeded, transport connection=%p, status=%d", (void *)c,
                 (void *)c->connection, (int)*connectState);
    ZelMutexUnlock(&ep->lock);
    return c;
}

void ZelStunEndpointCloseConnection(ZelStunEndpoint *endpoint, ZelStunConnection *connection)
{
    ZelStunEndpoint *ep = endpoint;
    // Waits for receiver callbacks on this connection and keeps later ones out. Requests sent over
    // it are not ended here: their states keep the pointer and would retransmit through it, so
    // stop them before closing.
    ZelCallbackGuardDisableAndWait(&connection->guard);
    // The transport connection goes with the lock released: a stream
    // transport takes the connection's own lock there, and holds that lock
    // while it hands a new connection to this endpoint, which takes this
    // one. Marked closed first, no STUN goes out on it meanwhile.
    ZelMutexLock(&ep->lock);
    DestroyOwnFramer(connection);
    connection->state = ZEL_STUN_CONNECTION_CLOSED;
    // The pointer is copied out under the lock because the transport connection is destroyed
    // without it. The object itself is freed last, while the transport may still refer to it as
    // user data during the destruction.
    ZelTransportConnection *transportConnection = connection->connection;
    ZelMutexUnlock(&ep->lock);
    ZelTransportSocketDestroyConnection(ep->socket, transportConnection);
    ZelMutexLock(&ep->lock);
    FreeConnection(ep, connection);
    ZelMutexUnlock(&ep->lock);
}

namespace {

// Pieces an old framer still held when its connection switched framers,
// kept to be handled once the endpoint's lock is released.
struct FlushedPieces
{
    std::vector<std::string> data;
    std::vector<bool> complete;
};

void CollectFlushed(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32,
                    void *userData)
{
    FlushedPieces *pieces = (FlushedPieces *)userData;
    // The bytes are copied because the framer that owns them is destroyed before they are handled.
    // Entry i of data and entry i of complete describe the same piece.
    pieces->data.emplace_back((const char *)data, length);
    pieces->complete.push_back(complete != 0);
}

}  // namespace

ZelBool ZelStunEndpointSetConnectionFramer(ZelStunEndpoint *endpoint, ZelStunConnection *c, ZelStreamFramer *framer)
{
    ZelStunEndpoint *ep = endpoint;
    // The old framer's complete messages are taken out under the lock but
    // handled after it: handling a response frees its request, which waits
    // for a running retransmission of it, and that takes this lock; and the
    // user's callbacks never run under it.
    FlushedPieces flushed;
    ZelMutexLock(&ep->lock);
    ZelBool ok = ZEL_TRUE;
    switch (c->state)
    {
    case ZEL_STUN_CONNECTION_DATAGRAM:
    case ZEL_STUN_CONNECTION_MESSAGE_ORIENTED:
        break;
    case ZEL_STUN_CONNECTION_USER_FRAMER:
    case ZEL_STUN_CONNECTION_OWN_FRAMER:
    case ZEL_STUN_CONNECTION_UNFRAMED:
        // Choosing the framer already in use is a success that changes nothing. For the built-in
        // framer that choice is written as NULL.
        if (c->state == ZEL_STUN_CONNECTION_USER_FRAMER && framer == c->framer)
            break;
        if (c->state == ZEL_STUN_CONNECTION_OWN_FRAMER && framer == NULL)
            break;
        // An UNFRAMED connection has no old framer, so there is nothing to flush and the new one
        // is simply installed.
        if (c->framer != NULL)
        {
            // Messages the old framer completed still reach the user.
            c->framer->processData(c->framer, c->framer->context, NULL, 0, 0, CollectFlushed, &flushed);
            DestroyOwnFramer(c);
        }
        if (framer != NULL)
        {
            c->framer = framer;
            c->state = ZEL_STUN_CONNECTION_USER_FRAMER;
        }
        else if (!ConstructOwnFramer(ep, c))
        {
            // The old framer is gone and no new one could be built, so the connection cannot carry
            // on. One that was still UNFRAMED has lost nothing and keeps its state, and a later
            // send can try again.
            if (c->state != ZEL_STUN_CONNECTION_UNFRAMED)
                c->state = ZEL_STUN_CONNECTION_CLOSED;
            ok = ZEL_FALSE;
        }
        break;
    default:
        ok = ZEL_FALSE;
        break;
    }
    ZelMutexUnlock(&ep->lock);
    // Handled in the order the old framer gave them out. A last piece that is incomplete stays in
    // the reassembly buffer, in front of what the new framer delivers next.
    for (size_t i = 0; i < flushed.data.size(); i++)
        EndpointProcessFramedData(ep, c, (const ZelUint8 *)flushed.data[i].data(), (ZelUint32)flushed.data[i].size(),
                                  flushed.complete[i] ? ZEL_TRUE : ZEL_FALSE, 0);
    return ok;
}

ZelBool ZelStunEndpointSendRequest(ZelStunEndpoint *endpoint, const ZelStunMessage *message,
                                   ZelStunConnection *connection, const char *key, ZelUint32 keyLength,
                                   void *userData, ZelInt32 *status)
{
    ZelStunEndpoint *ep = endpoint;
    *status = ZEL_STUN_REQUEST_NOT_SENT;
    // Only requests may open a transaction. Failures before the first send leave the status at
    // NOT_SENT, while a refused send sets SEND_FAILED. In neither case is the completion callback
    // made, so the caller must act on the return value.
    if (ZelStunMessageGetClass(message) != ZEL_STUN_CLASS_REQUEST)
        return ZEL_FALSE;
    ZelMutexLock(&ep->lock);
    // The new state is built in a pair with its id and copied into the map,
    // which gives the copy a timer bound to it.
    ZelPair_ZelDataBuffer__ZelStunClientState entry;
    ZelStunClientState *made = &entry.second;
    // Members that are not constructed below because a step failed remain zeroed, as the id does
    // when the message yields none. The pair's copy and destruction then work on that zeroed form.
    memset((void *)made, 0, sizeof(*made));
    made->endpoint = ep;
    made->connection = connection;
    made->userData = userData;
    // The schedule starts from here. SendRequest adds the first wait to this time, giving 100 ms
    // from now on an unreliable transport.
    made->deadline = ZelTimeGetCurrentMonotonicTime();
    ZelTimerConstruct(&made->timer, RetransmitRequest, made, ep->timerManager);
    bool ok = ZelStunMessageGetTransactionId(message, &made->transactionId) != NULL;
    if (ok)
        ok = ZelStunMessageEncode(message, &made->request, ep->allocator) != NULL;
    else
        ZelDataBufferConstruct(&made->request, 0, ep->allocator);
    ZelBool keyOk = key != NULL && keyLength != 0
                        ? ZelStringConstructCStrLen(&made->key, key, keyLength, ep->allocator) != NULL
                        : ZelStringConstructDefault(&made->key, ep->allocator) != NULL;
    if (!keyOk)
        ZelStringConstructDefault(&made->key, ep->allocator);
    // The length is checked before the insert because the hash reads 16 bytes and FindTransaction
    // matches no other length.
    ok = ok && keyOk && ZelDataBufferGetLength(&made->transactionId) == ZEL_STUN_TRANSACTION_ID_LENGTH;
    ZelDataBufferConstructCopy(&entry.first, &made->transactionId);
    ZelBool inserted = ZEL_FALSE;
    TransactionNode *node =
        ok ? ZelUnorderedMapInsert(ZelDataBuffer, ZelStunClientState)(&ep->transactions, &entry, &inserted) : NULL;
    // The map's copy is the live state from now on and made is gone. The temporary timer was never
    // started, which the copy constructor requires of its source.
    ZelPairDestruct(ZelDataBuffer, ZelStunClientState)(&entry);
    // An id already outstanding is a duplicate.
    if (node == NULL || !inserted)
    {
        ZelMutexUnlock(&ep->lock);
        return ZEL_FALSE;
    }
    ZelStunClientState *state = StateOf(node);
    // On failure the state can be erased directly: its timer has not been started, and the lock
    // has been held since the insert, so no other thread has seen it.
    if (!SendRequest(ep, state))
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_INFO, "STUN endpoint %p: request transmission failed, status=%d", (void *)ep,
                     ZEL_STUN_REQUEST_SEND_FAILED);
        *status = ZEL_STUN_REQUEST_SEND_FAILED;
        EraseState(ep, state);
        ZelMutexUnlock(&ep->lock);
        return ZEL_FALSE;
    }
    // Started before the unlock, because from then on a response may end the request and erase the
    // state at once.
    ZelTimerStartAbsolute(&state->timer, state->deadline);
    ZelMutexUnlock(&ep->lock);
    return ZEL_TRUE;
}

ZelBool ZelStunEndpointRetransmitRequest(ZelStunEndpoint *endpoint, const ZelDataBuffer *transactionId)
{
    ZelStunEndpoint *ep = endpoint;
    char idText[40];
    PrintId(transactionId, idText);
    ZelMutexLock(&ep->lock);
    ZelStunClientState *state = FindState(ep, transactionId);
    ZelBool result = ZEL_FALSE;
    // An immediate extra send, asked for by the user. It counts towards the limit, so on a
    // reliable transport, where the first send uses up the only one, it is refused.
    if (state == NULL)
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                     (void *)ep, idText);
    else if (state->stopping)
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN endpoint %p: transaction is stopping, not retransmitting transaction ID %s.",
                     (void *)ep, idText);
    else if (state->transmissions < MaxTransmissions(ep))
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN endpoint %p: retransmitting transaction ID %s.", (void *)ep, idText);
        // The running timer and its deadline are left as they are, but the higher count lengthens
        // later waits. After one extra send following the first, the expiry at 100 ms adds 400 ms
        // instead of 200, so the next one comes at 500 ms.
        result = TransmitMessage(ep, ZelDataBufferGetDataConst(&state->request), ZelDataBufferGetLength(&state->request),
                                 &state->transactionId, state->connection, ZEL_STUN_CLASS_REQUEST);
        if (result)
            state->transmissions++;
    }
    else
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN endpoint %p: max retransmission count reached, not retransmitting transaction ID %s.",
                     (void *)ep, idText);
    ZelMutexUnlock(&ep->lock);
    return result;
}

ZelBool ZelStunEndpointStopRequest(ZelStunEndpoint *endpoint, const ZelDataBuffer *transactionId)
{
    ZelStunEndpoint *ep = endpoint;
    char idText[40];
    PrintId(transactionId, idText);
    ZelMutexLock(&ep->lock);
    ZelStunClientState *state = FindState(ep, transactionId);
    // False means this call did not end the request: it is unknown, or another thread is ending it
    // and will report it. Only the call that sets the flag goes on to the completion callback.
    if (state == NULL || state->stopping)
    {
        if (state == NULL)
            ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                         (void *)ep, idText);
        else
            ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN endpoint %p: transaction ID %s is already stopping.", (void *)ep,
                         idText);
        ZelMutexUnlock(&ep->lock);
        return ZEL_FALSE;
    }
    ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN endpoint %p: stopping transaction ID %s.", (void *)ep, idText);
    state->stopping = ZEL_TRUE;
    void *userData = state->userData;
    // The lock is released before the timer is stopped, because a running expiry may be waiting
    // for it. That expiry then finds the stopping flag and returns, and the state can be erased.
    ZelMutexUnlock(&ep->lock);
    ZelTimerStop(&state->timer);
    ZelMutexLock(&ep->lock);
    EraseState(ep, state);
    ZelMutexUnlock(&ep->lock);
    // Made on the calling thread before this function returns and with the lock released, so the
    // callback may send a new request.
    ep->requestCompleteCallback(ep, ZEL_STUN_REQUEST_STOPPED, userData);
    return ZEL_TRUE;
}

ZelBool ZelStunEndpointIsRequestOutstanding(ZelStunEndpoint *endpoint, const ZelDataBuffer *transactionId)
{
    ZelMutexLock(&endpoint->lock);
    ZelStunClientState *state = FindState(endpoint, transactionId);
    // A request that is being ended counts as finished, even though its state is still in the map
    // for a moment.
    ZelBool outstanding = state != NULL && !state->stopping;
    ZelMutexUnlock(&endpoint->lock);
    return outstanding;
}

ZelBool ZelStunEndpointStopAllRequests(ZelStunEndpoint *endpoint)
{
    ZelStunEndpoint *ep = endpoint;
    ZelMutexLock(&ep->lock);
    // Every live request becomes this call's to end; the ones already
    // stopping belong to the thread that is ending them.
    ZelStunClientState *taken = NULL;
    // Only marks and links the states, without erasing, so the walk over the map is not disturbed.
    // Requests sent after the unlock are not part of this stop.
    for (TransactionNode *node = ZelUnorderedMapBegin(ZelDataBuffer, ZelStunClientState)(&ep->transactions);
         node != ZelUnorderedMapEnd(ZelDataBuffer, ZelStunClientState)(&ep->transactions);
         node = ZelUnorderedMapIteratorNext(ZelDataBuffer, ZelStunClientState)(node))
    {
        ZelStunClientState *s = StateOf(node);
        if (s->stopping)
            continue;
        s->stopping = ZEL_TRUE;
        // Each state goes to the front of the list, so they are ended in reverse: visiting A and
        // then B ends B first.
        s->stoppedNext = taken;
        taken = s;
    }
    ZelMutexUnlock(&ep->lock);
    if (taken == NULL)
        return ZEL_FALSE;
    while (taken != NULL)
    {
        ZelStunClientState *s = taken;
        // The next state is read before this one is erased, since erasing frees the link too. The
        // list can be walked without the lock because its states are marked, and other threads
        // leave marked states alone.
        taken = s->stoppedNext;
        char idText[40];
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "STUN endpoint %p: stopping transaction ID %s.", (void *)ep,
                     PrintId(&s->transactionId, idText));
        // One state at a time is stopped, erased and reported, with the lock released for both the
        // timer and the callback. True is returned if at least one request was ended this way.
        ZelTimerStop(&s->timer);
        ZelMutexLock(&ep->lock);
        void *userData = s->userData;
        EraseState(ep, s);
        ZelMutexUnlock(&ep->lock);
        ep->requestCompleteCallback(ep, ZEL_STUN_REQUEST_STOPPED, userData);
    }
    return ZEL_TRUE;
}

static ZelBool ZelStunEndpointSendMessage_(ZelStunEndpoint *ep, const ZelStunMessage *message, ZelStunConnection *c)
{
    ZelMutexLock(&ep->lock);
    ZelDataBuffer id;
    // The id is wanted for the log line in TransmitMessage, but a message without one is not sent
    // at all. The bytes go out exactly as the message holds them, with no new encoding.
    if (ZelStunMessageGetTransactionId(message, &id) == NULL)
    {
        ZelMutexUnlock(&ep->lock);
        return ZEL_FALSE;
    }
    ZelBool ok = TransmitMessage(ep, message->data, message->length, &id, c, ZelStunMessageGetClass(message));
    ZelDataBufferDestruct(&id);
    ZelMutexUnlock(&ep->lock);
    return ok;
}

ZelBool ZelStunEndpointSendResponse(ZelStunEndpoint *endpoint, const ZelStunMessage *message,
                                    ZelStunConnection *connection, ZelBool rememberResponse)
{
    // Responses are not stored for later repeats, so the caller must not ask for it. The class
    // test keeps requests off this path, where they would go out with no timer and no state to
    // match the answer.
    ZEL_ASSERT(!rememberResponse);
    ZelUint16 messageClass = ZelStunMessageGetClass(message);
    if (messageClass != ZEL_STUN_CLASS_SUCCESS_RESPONSE && messageClass != ZEL_STUN_CLASS_ERROR_RESPONSE)
        return ZEL_FALSE;
    return ZelStunEndpointSendMessage_(endpoint, message, connection);
}

ZelBool ZelStunEndpointSendIndication(ZelStunEndpoint *endpoint, const ZelStunMessage *message,
                                      ZelStunConnection *connection)
{
    // Indications get no answer, so no state is created and nothing is retransmitted: the return
    // value covers this one send only.
    if (ZelStunMessageGetClass(message) != ZEL_STUN_CLASS_INDICATION)
        return ZEL_FALSE;
    return ZelStunEndpointSendMessage_(endpoint, message, connection);
}

ZelBool ZelStunEndpointSendPacketMsg(ZelStunEndpoint *, const ZelGatherBuffer *buffers, ZelUint32 count,
                                     ZelStunConnection *c)
{
    // No lock: media sends must not queue behind STUN work. A STUN-framed
    // connection cannot carry anything but STUN.
    switch (c->state)
    {
    case ZEL_STUN_CONNECTION_DATAGRAM:
    case ZEL_STUN_CONNECTION_MESSAGE_ORIENTED:
        return ZelTransportConnectionSendMsg(c->connection, buffers, count);
    case ZEL_STUN_CONNECTION_USER_FRAMER:
        return ZelStreamFramerSendMsg(c->framer, buffers, count, ZEL_TRUE, SendFramedToConnection, c->connection);
    // Covers the built-in STUN framer, a connection that has no framer yet, and a closed one.
    default:
        return ZEL_FALSE;
    }
}

ZelBool ZelStunEndpointSendPacket(ZelStunEndpoint *endpoint, const void *data, ZelUint32 length, ZelStunConnection *c)
{
    // Single buffers on transports that keep boundaries go straight to the transport. Other states
    // are left to ZelStunEndpointSendPacketMsg, which accepts only a user framer among them.
    if (c->state == ZEL_STUN_CONNECTION_DATAGRAM || c->state == ZEL_STUN_CONNECTION_MESSAGE_ORIENTED)
        return ZelTransportConnectionSend(c->connection, data, length);
    ZelGatherBuffer buffer = {data, length};
    return ZelStunEndpointSendPacketMsg(endpoint, &buffer, 1, c);
}
