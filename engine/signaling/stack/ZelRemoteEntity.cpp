// The remote entity: packets to and from one peer of a protocol stack.
#include "ZelRemoteEntity.h"

#include <stdio.h>

#include "ZelAssert.h"
#include "ZelLog.h"
#include "ZelProtocolStack.h"
#include "ZelStackConnection.h"
#include "ZelTime.h"

#define NS_PER_MS 1000000LL
// Size of the fixed buffer ZelRemoteEntityFormatStatistics prints into. snprintf cuts the text
// there, so a very long uri costs the last lines of the report rather than memory beyond the
// buffer.
#define STATISTICS_MAX 700u

#define LOG(level, ...) ZEL_LOG_PRINTF((level), ZelProtocolStackGetLogCategory(), __VA_ARGS__)

typedef ZelVector_ZelVoidPtr TransactionList;

static void ListConstruct(TransactionList *l, ZelAllocator *a)
{
    ZelVector_ZelVoidPtrConstructDefault(l, a);
}

// Stores the bare pointer and takes no reference. A caller whose append succeeds has handed its
// own reference to the list; one whose append fails still holds it and has to drop it.
static ZelBool ListAppend(TransactionList *l, ZelTransaction *t)
{
    void *p = t;
    return ZelVector_ZelVoidPtrPushBack(l, &p);
}

// Moves every element of from to the end of to.
static void ListMoveAll(TransactionList *to, TransactionList *from)
{
    // Elements are copied in order and then cleared from the source, so the references move with
    // them and no count changes.
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(from); i++)
        ZelVector_ZelVoidPtrPushBack(to, ZelVector_ZelVoidPtrAt(from, i));
    ZelVector_ZelVoidPtrClear(from);
}

// Takes the first element, or null.
static ZelTransaction *ListTakeFirst(TransactionList *l)
{
    if (ZelVector_ZelVoidPtrSize(l) == 0)
        return NULL;
    ZelTransaction *t = (ZelTransaction *)*ZelVector_ZelVoidPtrBegin(l);
    // Erasing at the front keeps the list first in, first out: transactions are reported in the
    // order in which they were queued.
    ZelVector_ZelVoidPtrErase(l, ZelVector_ZelVoidPtrBegin(l));
    return t;
}

// Rebuilds the prepared start tag and end tag from localUri and uri,
// keeping any messages that follow the old start tag.
static ZelBool RebuildHeader(ZelRemoteEntity *r)
{
    // A throwaway packet with no contents is serialized to get the root element's text, which is
    // then cut in two. Runs under the entity's lock once the entity is shared, because senders
    // append to the same packet string.
    ZelPacket p;
    if (ZelPacketConstruct(&p, &r->localUri, &r->uri, ZEL_PACKET_CURRENT_VERSION, r->allocator) == NULL)
        return ZEL_FALSE;
    ZelString text;
    ZelStringConstructDefault(&text, r->allocator);
    ZelBool ok = ZelPacketSerializeRoot(&p, ZEL_FALSE, r->config->compact, &text);
    ZelPacketDestruct(&p);
    // The last '<' opens the end tag. For a root written as "<x></x>" it is at index 3, so "<x>"
    // becomes the header and "</x>" the end tag. A result at or past the length means that there
    // was none, and the rebuild is refused.
    ZelUint32 end = ok ? ZelStringFindLastChar(&text, ZelStringLength(&text), '<') : 0;
    if (!ok || end >= ZelStringLength(&text))
    {
        ZelStringDestruct(&text);
        return ZEL_FALSE;
    }
    // Only the first headerLength characters of the packet are replaced. If the header grows from
    // 40 to 46 characters, a packet of 100 becomes one of 106 and the 60 characters of messages
    // already gathered stay behind it. headerLength must follow at once, since it is also where
    // ZelRemoteEntitySendPacket cuts the packet back.
    ok = ZelStringAssignSubstring(&r->endTag, &text, end, ZelStringLength(&text) - end) != NULL &&
         ZelStringReplaceCStrLen(&r->packet, 0, r->headerLength, ZelStringCStr(&text), end) != NULL;
    if (ok)
        r->headerLength = end;
    ZelStringDestruct(&text);
    return ok;
}

// The entity starts with one reference, which belongs to the creator. config, transport and socket
// are kept as plain pointers and have to outlive the entity; the uri strings and the address are
// copied. On failure the mutex and whatever was built are taken down and null is returned, but the
// memory of r stays the caller's.
ZelRemoteEntity *ZelRemoteEntityConstruct(ZelRemoteEntity *r, const char *uri, const char *localUri,
                                          const ZelStackConfig *config, ZelTransport *transport,
                                          ZelTransportSocket *socket, const ZelTransportAddress *address,
                                          ZelProtocolStack *stack)
{
    ZelAllocator *a = stack->allocator;
    // Zeroing sets headerLength to 0, so the first RebuildHeader inserts into an empty packet
    // instead of replacing something. It also leaves strings that the construction chain below
    // never reached zeroed when the failure branch destructs them.
    memset(r, 0, sizeof *r);
    r->allocator = a;
    r->config = config;
    r->stack = stack;
    r->transport = transport;
    r->socket = socket;
    r->refs = 1;
    r->nextTransactionId = 1;
    if (ZelMutexConstruct(&r->lock) == NULL)
        return NULL;
    ZelStringConstructDefault(&r->packet, a);
    ZelStringConstructDefault(&r->endTag, a);
    ZelStringConstructDefault(&r->ackText, a);
    ListConstruct(&r->waitingForConnection, a);
    ListConstruct(&r->queued, a);
    ListConstruct(&r->sent, a);
    ListConstruct(&r->failed, a);
    ListConstruct(&r->tunnelPending, a);
    ListConstruct(&r->tunnelRelease, a);
    // The local uri is kept twice. localUri goes into outgoing packets and may change when the
    // peer addresses this side by another name; localUriText keeps the original for the log.
    ZelBool ok = ZelStringConstructCStr(&r->uri, uri, a) != NULL &&
                 ZelStringConstructCStr(&r->localUri, localUri, a) != NULL &&
                 ZelStringConstructCStr(&r->localUriText, localUri, a) != NULL && RebuildHeader(r);
    // hasAddress is set only when the copy succeeded, because both the failure branch and the
    // destructor use it to decide whether there is an address to destruct.
    if (ok && address != NULL)
    {
        ok = ZelTransportAddressConstructCopy(&r->address, address) != NULL;
        r->hasAddress = ok;
    }
    // The transaction manager comes last, so a failure there is the one case in which an already
    // copied address has to be undone. It is given ZelRemoteEntityResendTransaction with this
    // entity as the way to put a transaction back on the wire.
    if (ok && ZelTransactionManagerConstruct(&r->transactions, config, stack->timerManager, a, &stack->transactionPool,
                                             &stack->nodePool, &stack->timerPool, ZelRemoteEntityResendTransaction,
                                             r) == NULL)
    {
        if (r->hasAddress)
            ZelTransportAddressDestruct(&r->address);
        ok = ZEL_FALSE;
    }
    if (!ok)
    {
        ZelStringDestruct(&r->uri);
        ZelStringDestruct(&r->localUri);
        ZelStringDestruct(&r->localUriText);
        ZelStringDestruct(&r->packet);
        ZelStringDestruct(&r->endTag);
        ZelStringDestruct(&r->ackText);
        ZelVector_ZelVoidPtrDestruct(&r->waitingForConnection);
        ZelVector_ZelVoidPtrDestruct(&r->queued);
        ZelVector_ZelVoidPtrDestruct(&r->sent);
        ZelVector_ZelVoidPtrDestruct(&r->failed);
        ZelVector_ZelVoidPtrDestruct(&r->tunnelPending);
        ZelVector_ZelVoidPtrDestruct(&r->tunnelRelease);
        ZelMutexDestruct(&r->lock);
        return NULL;
    }
    LOG(ZEL_LOG_LEVEL_DEBUG, "Constructing remote = %p", (void *)r);
    return r;
}

// ZelRemoteEntityStop_ has to run first: connections are not destroyed here, and the lists are
// freed without dropping the references of transactions still on them.
void ZelRemoteEntityDestruct(ZelRemoteEntity *r)
{
    LOG(ZEL_LOG_LEVEL_DEBUG, "Destructing remote = %p", (void *)r);
    // The statistics are read from the transaction manager and the uri, so they are logged before
    // either is destructed.
    ZelRemoteEntityLogStatistics(r);
    // Tunnel sends may still hold vectors of referenced transactions, so the tunnel goes while the
    // transaction manager still stands.
    if (r->tunnel != NULL)
        r->tunnel->ops->Destroy(r->tunnel);
    r->tunnel = NULL;
    ZelTransactionManagerDestruct(&r->transactions);
    if (r->hasAddress)
        ZelTransportAddressDestruct(&r->address);
    ZelStringDestruct(&r->uri);
    ZelStringDestruct(&r->localUri);
    ZelStringDestruct(&r->localUriText);
    ZelStringDestruct(&r->packet);
    ZelStringDestruct(&r->endTag);
    ZelStringDestruct(&r->ackText);
    ZelVector_ZelVoidPtrDestruct(&r->waitingForConnection);
    ZelVector_ZelVoidPtrDestruct(&r->queued);
    ZelVector_ZelVoidPtrDestruct(&r->sent);
    ZelVector_ZelVoidPtrDestruct(&r->failed);
    ZelVector_ZelVoidPtrDestruct(&r->tunnelPending);
    ZelVector_ZelVoidPtrDestruct(&r->tunnelRelease);
    ZelMutexDestruct(&r->lock);
}

// References ---------------------------------------------------------------------

void ZelRemoteEntityAddReference_(ZelRemoteEntity *r)
{
    // The count is a plain integer and no lock is taken here. Other code uses
    // ZelRemoteEntityAddReference and ZelRemoteEntityRelease, which go through the stack.
    r->refs++;
    LOG(ZEL_LOG_LEVEL_DEBUG, "Remote <%s>: refs = %d. (+)", ZelStringCStr(&r->uri), r->refs);
}

// True tells the caller that it dropped the last reference. Nothing is stopped or freed here; that
// is left to the caller.
ZelBool ZelRemoteEntityRemoveReference_(ZelRemoteEntity *r)
{
    r->refs--;
    LOG(ZEL_LOG_LEVEL_DEBUG, "Remote <%s>: refs = %d. (-)", ZelStringCStr(&r->uri), r->refs);
    return r->refs == 0;
}

void ZelRemoteEntityAddReference(ZelRemoteEntity *r)
{
    ZelProtocolStackAddRemoteReference(r->stack, r);
}

void ZelRemoteEntityRelease(ZelRemoteEntity *r)
{
    ZelProtocolStackReleaseRemote(r->stack, r);
}

// Sending ------------------------------------------------------------------------

static ZelStackConnection *CurrentConnection(ZelRemoteEntity *r)
{
    // A known address decides for the outbound connection even if the peer has also connected to
    // us, and even if no outbound one exists yet, which makes the sender open it. Without an
    // address the peer can be reached only over the connection it opened itself.
    return r->hasAddress ? r->outbound : r->inbound;
}

// Hands the assembled packet to the tunnel or the connection (lock held).
static ZelBool ZelRemoteEntitySendPacket(ZelRemoteEntity *r)
{
    // The end tag is added only now, so that messages can be appended to the open packet until the
    // last moment.
    ZelBool ok = ZelStringAppend(&r->packet, &r->endTag) != NULL;
    const char *text = ZelStringCStr(&r->packet);
    ZelUint32 length = ZelStringLength(&r->packet);
    if (ok && r->tunnel != NULL)
    {
        // The tunnel gets the transactions of this packet in a heap vector of its own, and the
        // swap leaves tunnelPending empty for the next packet. After a successful Send the vector
        // belongs to the tunnel until it comes back through ZelRemoteEntityTunnelSendComplete.
        // After a failed one it is still ours, so its references go to tunnelRelease and it is
        // freed here.
        ZelVector_ZelVoidPtr *v = (ZelVector_ZelVoidPtr *)ZelAllocatorAllocate(r->allocator, sizeof *v);
        if (v == NULL)
            ok = ZEL_FALSE;
        else
        {
            ListConstruct(v, r->allocator);
            ZelVector_ZelVoidPtrSwap(v, &r->tunnelPending);
            ok = r->tunnel->ops->Send(r->tunnel, text, length, v);
            if (!ok)
            {
                ListMoveAll(&r->tunnelRelease, v);
                ZelVector_ZelVoidPtrDestruct(v);
                ZelAllocatorDeallocate(r->allocator, v, sizeof *v);
            }
        }
    }
    else if (ok)
    {
        ZelStackConnection *c = CurrentConnection(r);
        ok = c != NULL && ZelStackConnectionSend(c, text, length);
    }
    if (ok)
    {
        ZelInt32 category = ZelProtocolStackGetLogCategory();
        if (ZelLogIsEnabled(ZEL_LOG_LEVEL_SENT, category))
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_SENT, category, "%s->%s:", ZelStringCStr(&r->localUriText),
                           ZelStringCStr(&r->uri));
            ZelProtocolStackLogText(ZEL_LOG_LEVEL_SENT, text, length, NULL);
        }
        // The transactions are only moved to a list here because the entity's lock is held.
        // ZelRemoteEntityCompleteSends marks them afterwards without it, so whoever causes a send
        // has to call that function once the lock is released.
        ListMoveAll(&r->sent, &r->queued);
    }
    else
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Send to %s failed", ZelStringCStr(&r->uri));
        ListMoveAll(&r->failed, &r->queued);
        // A packet the tunnel never took leaves its transactions behind.
        if (r->tunnel != NULL)
            ListMoveAll(&r->tunnelRelease, &r->tunnelPending);
    }
    // The packet is cut back to its start tag after a failure as well, so its messages are gone
    // from here. Sending one again means appending it again from its transaction.
    ZelStringResize(&r->packet, r->headerLength, NULL);
    return ok;
}

static void ZelRemoteEntityCompleteSends(ZelRemoteEntity *r)
{
    // Takes one transaction per round and holds the lock only while taking it, so the transaction
    // calls run unlocked. Several threads may be in here at once; each transaction is taken by
    // just one of them. Sent ones go first, and the loop ends when both lists are empty.
    for (;;)
    {
        ZelMutexLock(&r->lock);
        ZelBool sent = ZelVector_ZelVoidPtrSize(&r->sent) > 0;
        ZelTransaction *t = ListTakeFirst(sent ? &r->sent : &r->failed);
        ZelMutexUnlock(&r->lock);
        if (t == NULL)
            break;
        if (sent)
            ZelTransactionSent(t);
        else
            ZelTransactionSendFailed(t);
        ZelTransactionRemoveReference(t);
    }
    if (r->tunnel != NULL)
    {
        for (;;)
        {
            ZelMutexLock(&r->lock);
            // These references were meant for the tunnel's delivery report. The packet never got
            // into the tunnel, so no report will come and they are dropped without marking the
            // transaction again.
            ZelTransaction *t = ListTakeFirst(&r->tunnelRelease);
            ZelMutexUnlock(&r->lock);
            if (t == NULL)
                break;
            ZelTransactionRemoveReference(t);
        }
    }
}

static void ZelRemoteEntitySendTimerExpired(ZelTimer *timer, void *data);

// Adds a message (with its transaction, or an acknowledgement without one)
// to the packet being assembled (lock held). *timerOut gets a send timer
// that the caller disposes of after the lock.
static int ZelRemoteEntityAddTransaction(ZelRemoteEntity *r, const ZelString *message, ZelTransaction *t,
                                         ZelTimer **timerOut)
{
    // After ZelRemoteEntityStop_ nothing may be added. Otherwise a late sender would open a new
    // outbound connection that nobody destroys.
    if (r->stopped)
        return ZEL_REMOTE_ADD_FAILED;
    const ZelStackConfig *c = r->config;
    if (r->tunnel == NULL)
    {
        ZelStackConnection *connection = CurrentConnection(r);
        ZelInt32 state;
        // With no connection and no address there is no way to reach the peer, so the message
        // fails at once instead of waiting for the peer to connect.
        if (connection != NULL)
            state = ZelStackConnectionGetConnectState(connection);
        else if (!r->hasAddress)
            return ZEL_REMOTE_ADD_FAILED;
        else
        {
            connection = (ZelStackConnection *)ZelAllocatorAllocate(r->allocator, sizeof(ZelStackConnection));
            if (connection == NULL)
                return ZEL_REMOTE_ADD_FAILED;
            state = ZEL_TRANSPORT_CONNECT_FAILED;
            if (ZelStackConnectionConstructOutbound(connection, r->stack, r->transport, r->socket, r, &r->address,
                                                    &state) == NULL)
            {
                ZelAllocatorDeallocate(r->allocator, connection, sizeof(ZelStackConnection));
                return ZEL_REMOTE_ADD_FAILED;
            }
            // The connection is stored even while it is still connecting, so the next message
            // finds it here and does not open a second one.
            r->outbound = connection;
        }
        // While the connection is pending, the message is not put into the packet. The transaction
        // is parked, and ZelRemoteEntityConnectComplete tells it the outcome. An acknowledgement
        // has no transaction to park and is not kept.
        if (state == ZEL_TRANSPORT_CONNECT_PENDING)
        {
            if (t != NULL && ListAppend(&r->waitingForConnection, t))
                return ZEL_REMOTE_ADD_WAITING;
            return t != NULL ? ZEL_REMOTE_ADD_FAILED : ZEL_REMOTE_ADD_WAITING;
        }
        if (state != ZEL_TRANSPORT_CONNECT_CONNECTED)
            return ZEL_REMOTE_ADD_FAILED;
    }
    ZelUint32 messageLength = ZelStringLength(message);
    ZelUint64 endLength = ZelStringLength(&r->endTag);
    // Checks the message against an otherwise empty packet, before anything already gathered is
    // disturbed. With a header of 60, an end tag of 9 and a limit of 1000, a message of 931 just
    // fits and one of 932 is refused. The sum is made in 64 bits so that large lengths cannot wrap
    // around.
    if ((ZelUint64)r->headerLength + messageLength + endLength > c->maxPacketSize)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Message exceeds maximum packet size");
        return ZEL_REMOTE_ADD_FAILED;
    }
    // Asks whether the message still fits behind those already gathered. With the same numbers and
    // 700 characters in the packet, a message of 300 would give 1009: the old packet is sent
    // first, and the message opens a new one of 60 + 300 + 9 = 369.
    ZelBool overflow = (ZelUint64)ZelStringLength(&r->packet) + messageLength + endLength > c->maxPacketSize;
    // The new message counts too. With a limit of 3 and two transactions queued, 2 + 1 reaches it,
    // so this message joins them and the packet leaves now. Acknowledgements are not on the queued
    // list and do not count.
    ZelBool full = !overflow && t != NULL && ZelVector_ZelVoidPtrSize(&r->queued) + 1 >= c->maxMessagesPerPacket;
    ZelBool flushed = ZEL_FALSE;
    // In both cases the current packet leaves before its timer fires, so the timer is detached. If
    // its callback is already waiting for the lock, it will find that sendTimer is no longer its
    // own and will leave the next packet alone. The caller destroys the timer after unlocking,
    // since that callback needs the same lock.
    if (overflow || full)
    {
        *timerOut = r->sendTimer;
        r->sendTimer = NULL;
        if (overflow)
        {
            ZelRemoteEntitySendPacket(r);
            flushed = ZEL_TRUE;
        }
    }
    if (ZelStringAppend(&r->packet, message) == NULL)
        return ZEL_REMOTE_ADD_FAILED;
    if (t != NULL)
    {
        // A tunnel transaction needs a second reference, held until the tunnel reports delivery.
        // It is added after an overflow flush, so it belongs to the new packet, and before the
        // send below, so that the vector handed to the tunnel includes it.
        if (r->tunnel != NULL)
        {
            ZelTransactionAddReference(t);
            if (!ListAppend(&r->tunnelPending, t))
                ZelTransactionRemoveReference(t);
        }
        // Here the transaction skips the queued list, so ZelRemoteEntityCompleteSends will not see
        // it. The returned result makes ZelRemoteEntitySendTransaction mark it, while any
        // transactions queued before it are completed through the lists.
        if (c->sendDelay == 0 || full)
            return ZelRemoteEntitySendPacket(r) ? ZEL_REMOTE_ADD_SENT : ZEL_REMOTE_ADD_FAILED;
        if (!ListAppend(&r->queued, t))
        {
            ZelStringResize(&r->packet, ZelStringLength(&r->packet) - messageLength, NULL);
            return ZEL_REMOTE_ADD_FAILED;
        }
        // Only the first queued transaction starts the timer, and later ones share its deadline.
        // With a delay of 20, a message queued at 0 and another at 15 both leave at 20. An
        // acknowledgement starts no timer; it travels with the next packet that is sent.
        if (ZelVector_ZelVoidPtrSize(&r->queued) == 1)
        {
            // A send timer exists only while transactions are queued: each path that sends the
            // packet also clears sendTimer. An empty queue that has just got its first entry must
            // therefore find none.
            ZEL_ASSERT(r->sendTimer == NULL);
            ZelTimer *timer =
                ZelTimerCreate(ZelRemoteEntitySendTimerExpired, r, r->stack->timerManager, &r->stack->timerPool);
            if (timer != NULL && ZelTimerStart(timer, c->sendDelay))
                r->sendTimer = timer;
            else
            {
                // Without a timer the packet cannot wait for company.
                ZelTimerDestroy(timer);
                ZelRemoteEntitySendPacket(r);
                return ZEL_REMOTE_ADD_FLUSHED_AND_QUEUED;
            }
        }
    }
    return flushed ? ZEL_REMOTE_ADD_FLUSHED_AND_QUEUED : ZEL_REMOTE_ADD_QUEUED;
}

static void ZelRemoteEntitySendTimerExpired(ZelTimer *timer, void *data)
{
    ZelRemoteEntity *r = (ZelRemoteEntity *)data;
    ZelBool mine = ZEL_FALSE;
    ZelMutexLock(&r->lock);
    // The timer may have been detached while this callback waited for the lock. Then the packet it
    // was meant for has gone and whoever detached it destroys it; sending here would cut short the
    // delay of the following packet, and destroying it would do so twice.
    if (r->sendTimer == timer)
    {
        ZelRemoteEntitySendPacket(r);
        r->sendTimer = NULL;
        mine = ZEL_TRUE;
    }
    ZelMutexUnlock(&r->lock);
    if (mine)
        ZelTimerDestroy(timer);
    ZelRemoteEntityCompleteSends(r);
}

// Uses up one reference to t whatever the outcome: it is dropped here after a failure or an
// immediate send, or passes to the queued or waiting list. A caller that needs t afterwards must
// hold another. False means that the transaction was marked as failed.
ZelBool ZelRemoteEntitySendTransaction(ZelRemoteEntity *r, ZelTransaction *t)
{
    ZelTimer *timer = NULL;
    // Once the transaction is on a list, the connection may complete on the
    // network thread and release the list's reference before this thread
    // has marked the transaction; a reference of our own keeps it alive
    // until the end of this function.
    ZelTransactionAddReference(t);
    ZelMutexLock(&r->lock);
    int result = ZelRemoteEntityAddTransaction(r, &t->message, t, &timer);
    ZelMutexUnlock(&r->lock);
    ZelTimerDestroy(timer);
    const char *kind = t->isClient ? "request" : "response";
    switch (result)
    {
    case ZEL_REMOTE_ADD_FAILED:
        ZelTransactionSendFailed(t);
        ZelTransactionRemoveReference(t);
        // An overflow may have flushed older transactions before this one failed, and a failed
        // immediate send moves those queued with it to the failed list, so the lists are emptied
        // on this path too.
        ZelRemoteEntityCompleteSends(r);
        break;
    case ZEL_REMOTE_ADD_SENT:
        ZelTransactionSent(t);
        ZelTransactionRemoveReference(t);
        ZelRemoteEntityCompleteSends(r);
        break;
    case ZEL_REMOTE_ADD_FLUSHED_AND_QUEUED:
        ZelRemoteEntityCompleteSends(r);
        [[fallthrough]];
    case ZEL_REMOTE_ADD_QUEUED:
        // The queued list holds the reference now.
        ZelTransactionQueued(t);
        LOG(ZEL_LOG_LEVEL_DEBUG, "Queued %s %u", kind, t->id);
        break;
    case ZEL_REMOTE_ADD_WAITING:
        ZelTransactionWaitConnected(t);
        LOG(ZEL_LOG_LEVEL_INFO, "%s %u waiting for connection", t->isClient ? "Request" : "Response", t->id);
        break;
    }
    ZelBool added = result != ZEL_REMOTE_ADD_FAILED;
    ZelTransactionRemoveReference(t);
    return added;
}

void ZelRemoteEntityResendTransaction(ZelTransaction *t, void *remote)
{
    // ZelRemoteEntitySendTransaction uses up a reference, and the caller of a resend does not give
    // one away, so one is added for it. The result can be ignored because a failure is marked on
    // the transaction itself.
    ZelTransactionAddReference(t);
    ZelRemoteEntitySendTransaction((ZelRemoteEntity *)remote, t);
}

// Returns the transaction, or null when it could not be created, written or sent. The reference
// from the transaction manager is used up by the send, so the returned pointer does not bring one
// with it.
ZelTransaction *ZelRemoteEntitySendRequest(ZelRemoteEntity *r, ZelRequest *request, ZelTransactionCallback callback,
                                           void *userData)
{
    ZelMutexLock(&r->lock);
    // Ids start at 1 and are taken under the lock, so that two threads sending at once cannot get
    // the same one. The lock is released before the transaction manager is called.
    ZelTransactionId id = r->nextTransactionId++;
    ZelMutexUnlock(&r->lock);
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&r->transactions, id, ZEL_TRUE, ZEL_TRUE);
    if (t == NULL)
        return NULL;
    // The callback has to be in place before the send, since the response may arrive on a network
    // thread before this function returns.
    ZelTransactionSetCallback(t, callback, userData);
    ZelRequestSetTransactionId(request, id);
    ZelStringClear(&t->message);
    if (!ZelRequestSerialize(request, "request", NULL, NULL, r->config->compact, &t->message))
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Request %u could not be written", id);
        ZelTransactionSendFailed(t);
        ZelTransactionRemoveReference(t);
        return NULL;
    }
    return ZelRemoteEntitySendTransaction(r, t) ? t : NULL;
}

// Each path uses up the caller's reference to t, which is the one the request handler was given. A
// null response declines the request: nothing is sent, and the result is still true.
ZelBool ZelRemoteEntitySendResponse(ZelRemoteEntity *r, ZelResponse *response, ZelTransaction *t)
{
    if (response == NULL)
    {
        ZelTransactionDecline(t);
        ZelTransactionRemoveReference(t);
        return ZEL_TRUE;
    }
    if (ZelTransactionGetState(t) == ZEL_TRANSACTION_TERMINATED)
    {
        // The application answered too late: the transaction ended without
        // a response, and none goes out now.
        LOG(ZEL_LOG_LEVEL_WARNING, "Response %u is too late", t->id);
        ZelTransactionRemoveReference(t);
        return ZEL_FALSE;
    }
    ZelResponseSetTransactionId(response, t->id);
    // The text is cleared and written again under the transaction's lock, so that another holder
    // of that lock cannot meet half a message.
    ZelMutexLock(&t->lock);
    ZelStringClear(&t->message);
    ZelBool ok = ZelResponseSerialize(response, "response", NULL, NULL, r->config->compact, &t->message);
    ZelMutexUnlock(&t->lock);
    if (!ok)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Response %u could not be written", t->id);
        ZelTransactionSendFailed(t);
        ZelTransactionRemoveReference(t);
        return ZEL_FALSE;
    }
    return ZelRemoteEntitySendTransaction(r, t);
}

void ZelRemoteEntitySendAck(ZelRemoteEntity *r, ZelTransactionId id)
{
    ZelTimer *timer = NULL;
    ZelMutexLock(&r->lock);
    int result = ZEL_REMOTE_ADD_FAILED;
    // ackText is a buffer shared by all acknowledgements of this entity, so it is filled, copied
    // into the packet and emptied within one hold of the lock.
    if (ZelStringAssignFormatted(&r->ackText, "<ack>%u</ack>", id) != NULL)
        result = ZelRemoteEntityAddTransaction(r, &r->ackText, NULL, &timer);
    ZelStringAssignCStr(&r->ackText, "");
    ZelMutexUnlock(&r->lock);
    ZelTimerDestroy(timer);
    // Only a flush moves queued transactions to the sent or failed list. An acknowledgement that
    // merely joined the packet leaves nothing to complete.
    if (result == ZEL_REMOTE_ADD_FLUSHED_AND_QUEUED)
        ZelRemoteEntityCompleteSends(r);
}

// Receiving ----------------------------------------------------------------------

static void ZelRemoteEntityProcessRequest(ZelRemoteEntity *r, const ZelRequest *request)
{
    ZelTransactionId id = request->attributes.transactionId;
    ZelInt32 category = ZelProtocolStackGetLogCategory();
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_RECEIVED, category, "Request %u. (%s)", id, ZelStringCStr(&r->uri));
    ZelProtocolStack *stack = r->stack;
    // Without a handler the request is dropped before a transaction is created for it, so no state
    // is left behind.
    if (stack->requestHandler == NULL)
        return;
    // The peer numbers its requests independently of ours. Its request 5 and our request 5 are
    // told apart by the first flag, which is false for transactions begun by the peer; the second
    // flag allows a new one to be created.
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&r->transactions, id, ZEL_FALSE, ZEL_TRUE);
    if (t == NULL)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "Ignoring duplicate request %u from %s. Response already acked.", id,
            ZelStringCStr(&r->uri));
        return;
    }
    // When the request goes to the handler, the reference goes with it and comes back through
    // ZelRemoteEntitySendResponse. Otherwise the handler is not called and the reference is
    // dropped here.
    if (ZelTransactionOnRcvdRequest(t))
        stack->requestHandler(stack, r, t, request, stack->userData);
    else
        ZelTransactionRemoveReference(t);
}

static void ZelRemoteEntityProcessResponse(ZelRemoteEntity *r, const ZelResponse *response)
{
    ZelTransactionId id = response->attributes.transactionId;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_RECEIVED, ZelProtocolStackGetLogCategory(), "Response %u. (%s)", id,
                   ZelStringCStr(&r->uri));
    // Creation is not allowed here: a response can only belong to a request we still track. One
    // that matches nothing is logged and dropped, and no acknowledgement is sent for it.
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&r->transactions, id, ZEL_TRUE, ZEL_FALSE);
    if (t == NULL)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "Received response to unknown request %u from %s", id, ZelStringCStr(&r->uri));
        return;
    }
    // The transaction decides whether the response is to be acknowledged. The acknowledgement is
    // appended to the outgoing packet without a transaction of its own, so its loss is not tracked
    // here.
    if (ZelTransactionOnRcvdResponse(t, response))
        ZelRemoteEntitySendAck(r, id);
    ZelTransactionRemoveReference(t);
}

static void ZelRemoteEntityProcessResponseAck(ZelRemoteEntity *r, ZelTransactionId id)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_RECEIVED, ZelProtocolStackGetLogCategory(), "Response ack %u. (%s)", id,
                   ZelStringCStr(&r->uri));
    ZelTransaction *t = ZelTransactionManagerGetTransaction(&r->transactions, id, ZEL_FALSE, ZEL_FALSE);
    if (t == NULL)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "Received response ack for unknown response %u from %s", id, ZelStringCStr(&r->uri));
        return;
    }
    ZelTransactionOnRcvdResponseAck(t);
    ZelTransactionRemoveReference(t);
}

void ZelRemoteEntityProcessPacket(ZelRemoteEntity *r, const ZelPacket *packet)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_RECEIVED, ZelProtocolStackGetLogCategory(), "%s<-%s",
                   ZelStringCStr(&r->localUriText), ZelStringCStr(&r->uri));
    // The version is checked first, so a packet of another version changes neither the local uri
    // nor any transaction.
    if (packet->attributes.version != ZEL_PACKET_CURRENT_VERSION)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Received packet with incompatible version %d from %s", packet->attributes.version,
            ZelStringCStr(&r->uri));
        return;
    }
    ZelMutexLock(&r->lock);
    // The peer's name for this side is adopted, and later packets carry it as their source.
    // Messages already waiting in the packet get the new start tag too. If the change cannot be
    // completed, the previous uri is put back and the header is rebuilt from it.
    if (!ZelStringEqual(&packet->attributes.dstUri, &r->localUri))
    {
        ZelString previous;
        ZelStringConstructCopy(&previous, &r->localUri);
        if (ZelStringAssign(&r->localUri, &packet->attributes.dstUri) != NULL && RebuildHeader(r))
            LOG(ZEL_LOG_LEVEL_INFO, "%s thinks my uri is %s", ZelStringCStr(&r->uri), ZelStringCStr(&r->localUri));
        else
        {
            ZelStringAssign(&r->localUri, &previous);
            RebuildHeader(r);
        }
        ZelStringDestruct(&previous);
    }
    // The contents are handled without the lock, because acknowledgements and responses sent from
    // the handlers below take it themselves.
    ZelMutexUnlock(&r->lock);
    const ZelVector_ZelContent *contents = ZelPacketGetContents(packet);
    ZelUint32 n = contents != NULL ? ZelVector_ZelContentSize(contents) : 0;
    for (ZelUint32 i = 0; i < n; i++)
    {
        const ZelContent *c = ZelVector_ZelContentAt(contents, i);
        switch (c->type)
        {
        case ZELCONTENT_request:
            ZelRemoteEntityProcessRequest(r, &c->value.request);
            break;
        case ZELCONTENT_response:
            ZelRemoteEntityProcessResponse(r, &c->value.response);
            break;
        case ZELCONTENT_ack:
            ZelRemoteEntityProcessResponseAck(r, c->value.ack);
            break;
        default:
            break;
        }
    }
}

// Connections and tunnel -----------------------------------------------------------

void ZelRemoteEntitySetAddress(ZelRemoteEntity *r, const ZelTransportAddress *address)
{
    ZelMutexLock(&r->lock);
    // Only the first address counts; later ones are ignored. Once it is set, messages go over an
    // outbound connection and no longer over an inbound one.
    if (!r->hasAddress && ZelTransportAddressConstructCopy(&r->address, address) != NULL)
        r->hasAddress = ZEL_TRUE;
    ZelMutexUnlock(&r->lock);
}

void ZelRemoteEntitySetTunnel(ZelRemoteEntity *r, ZelRemoteEntityTunnel *tunnel)
{
    ZelMutexLock(&r->lock);
    // A tunnel can be set only once. It then belongs to the entity, whose destructor calls its
    // Destroy.
    ZEL_ASSERT(r->tunnel == NULL);
    r->tunnel = tunnel;
    ZelMutexUnlock(&r->lock);
}

ZelBool ZelRemoteEntityAppendToLocalUri(ZelRemoteEntity *r, const char *text)
{
    ZelMutexLock(&r->lock);
    ZelUint32 old = ZelStringLength(&r->localUri);
    // If the text cannot be appended or the header cannot be rebuilt, the uri is cut back to its
    // old length. localUriText is left alone, so the log keeps the uri given at construction.
    ZelBool ok = ZelStringAppendCStr(&r->localUri, text) != NULL && RebuildHeader(r);
    if (!ok)
        ZelStringResize(&r->localUri, old, NULL);
    ZelMutexUnlock(&r->lock);
    return ok;
}

// The entity takes over c and hands back the connection it held before, which the caller now has
// to deal with. That may be null, or c itself if it was already set.
ZelStackConnection *ZelRemoteEntitySetInboundConnection(ZelRemoteEntity *r, ZelStackConnection *c)
{
    ZelMutexLock(&r->lock);
    ZelStackConnection *previous = r->inbound;
    r->inbound = c;
    ZelMutexUnlock(&r->lock);
    return previous;
}

// Detaches c without destroying it. True means that the caller now owns it. False means that the
// entity no longer held it, for example because ZelRemoteEntityStop_ has already taken it and
// destroys it itself; the caller must then leave it alone.
ZelBool ZelRemoteEntityRemoveConnection(ZelRemoteEntity *r, ZelStackConnection *c)
{
    ZelBool found = ZEL_FALSE;
    ZelMutexLock(&r->lock);
    if (r->outbound == c)
    {
        r->outbound = NULL;
        found = ZEL_TRUE;
    }
    if (r->inbound == c)
    {
        r->inbound = NULL;
        found = ZEL_TRUE;
    }
    ZelMutexUnlock(&r->lock);
    return found;
}

void ZelRemoteEntityConnectComplete(ZelRemoteEntity *r, ZelBool success)
{
    TransactionList waiting;
    ListConstruct(&waiting, r->allocator);
    ZelMutexLock(&r->lock);
    // The whole list is taken in one step and worked through without the lock. A transaction told
    // of success can then be sent through this entity, which takes the lock again, and new
    // arrivals on the member list do not disturb the loop.
    ZelVector_ZelVoidPtrSwap(&waiting, &r->waitingForConnection);
    ZelMutexUnlock(&r->lock);
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&waiting); i++)
    {
        ZelTransaction *t = (ZelTransaction *)*ZelVector_ZelVoidPtrAt(&waiting, i);
        ZelTransactionOnConnectComplete(t, success);
        ZelTransactionRemoveReference(t);
    }
    ZelVector_ZelVoidPtrDestruct(&waiting);
}

// The vector is the one ZelRemoteEntitySendPacket allocated for a single packet, and it is freed
// here. It must therefore come back exactly once for each Send that succeeded, and while the
// entity still exists, since its allocator is used.
void ZelRemoteEntityTunnelSendComplete(ZelRemoteEntity *r, ZelBool delivered, ZelVector_ZelVoidPtr *transactions)
{
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(transactions); i++)
    {
        ZelTransaction *t = (ZelTransaction *)*ZelVector_ZelVoidPtrAt(transactions, i);
        ZelTransactionSendAcked(t, delivered);
        ZelTransactionRemoveReference(t);
    }
    ZelVector_ZelVoidPtrDestruct(transactions);
    ZelAllocatorDeallocate(r->allocator, transactions, sizeof *transactions);
}

// Stop -------------------------------------------------------------------------------

void ZelRemoteEntityStop_(ZelRemoteEntity *r)
{
    LOG(ZEL_LOG_LEVEL_DEBUG, "Stopping remote = %p", (void *)r);
    TransactionList queued, waiting;
    ListConstruct(&queued, r->allocator);
    ListConstruct(&waiting, r->allocator);
    ZelMutexLock(&r->lock);
    // A packet waiting for its timer is sent at once, while the connections are still attached.
    // Taking the timer out of the member keeps a callback that is already running from sending
    // again.
    ZelTimer *timer = r->sendTimer;
    if (timer != NULL)
    {
        r->sendTimer = NULL;
        ZelRemoteEntitySendPacket(r);
    }
    ZelStackConnection *outbound = r->outbound, *inbound = r->inbound;
    // Detaching the connections and setting stopped happen under one hold of the lock, so no
    // sender can slip in between and open a new connection. ZelRemoteEntityRemoveConnection no
    // longer finds them either, which leaves their destruction to this function alone.
    r->outbound = r->inbound = NULL;
    r->stopped = ZEL_TRUE;
    ZelVector_ZelVoidPtrSwap(&queued, &r->queued);
    ZelVector_ZelVoidPtrSwap(&waiting, &r->waitingForConnection);
    ZelMutexUnlock(&r->lock);
    ZelRemoteEntityCompleteSends(r);
    ZelTimerDestroy(timer);
    // Connections are destroyed without the entity's lock, because their closing may lead back
    // into functions of this entity that take it.
    if (outbound != NULL)
    {
        ZelStackConnectionDestruct(outbound);
        ZelAllocatorDeallocate(r->allocator, outbound, sizeof(ZelStackConnection));
    }
    // Freed with the entity's allocator, so a connection passed to
    // ZelRemoteEntitySetInboundConnection has to come from the same one.
    if (inbound != NULL)
    {
        ZelStackConnectionDestruct(inbound);
        ZelAllocatorDeallocate(r->allocator, inbound, sizeof(ZelStackConnection));
    }
    // Transactions that never left fail now rather than at their timeouts.
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&queued); i++)
        ZelTransactionRemoveReference((ZelTransaction *)*ZelVector_ZelVoidPtrAt(&queued, i));
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&waiting); i++)
        ZelTransactionRemoveReference((ZelTransaction *)*ZelVector_ZelVoidPtrAt(&waiting, i));
    ZelVector_ZelVoidPtrDestruct(&queued);
    ZelVector_ZelVoidPtrDestruct(&waiting);
    // Comes last, when the connections are gone and the lists have given up their references, so
    // no traffic of this entity can reach the transactions during the shutdown.
    ZelTransactionManagerShutdown(&r->transactions);
}

// Statistics ---------------------------------------------------------------------------

ZelBool ZelRemoteEntityFormatStatistics(ZelRemoteEntity *r, ZelString *out)
{
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&r->transactions, &s);
    char text[STATISTICS_MAX + 1];
    // The times are kept in nanoseconds and printed in whole milliseconds, rounded towards zero:
    // 12,600,000 is shown as 12. The text begins with a line break so that the table starts below
    // the log line's prefix.
    snprintf(text, sizeof text,
             "\nEntity: %s\nConnections/Failures        %10u %10u\nRequests Sent               %10u\n"
             "    Resent/Total Resends    %10u %10u\n    Send Failures           %10u\n"
             "    Got Response/Timed Out  %10u %10u\n    Response Time Avg/Dev   %10d %10d ms\n"
             "Requests Received           %10u\n    Ignored/No App Response %10u %10u\n"
             "Responses Sent              %10u\n    Resent/Total Resends    %10u %10u\n"
             "    Send Failures           %10u\n    Acked/Timed Out         %10u %10u\n",
             ZelStringCStr(&r->uri), s.connections, s.connectionFailures, s.requestsSent, s.requestsResent,
             s.requestResends, s.requestSendFailures, s.responsesReceived, s.requestsTimedOut,
             (int)(s.srtt / NS_PER_MS), (int)(s.rttvar / NS_PER_MS), s.requestsReceived, s.requestsIgnored,
             s.noAppResponse, s.responsesSent, s.responsesResent, s.responseResends, s.responseSendFailures,
             s.responsesAcked, s.responsesTimedOut);
    return ZelStringAssignCStr(out, text) != NULL;
}

void ZelRemoteEntityLogStatistics(ZelRemoteEntity *r)
{
    ZelInt32 category = ZelProtocolStackGetStatsLogCategory();
    // Checked first, so that neither the statistics nor the text are gathered when nobody will see
    // them.
    if (!ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, category))
        return;
    ZelString text;
    ZelStringConstructDefault(&text, r->allocator);
    if (ZelRemoteEntityFormatStatistics(r, &text))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, category, "%s", ZelStringCStr(&text));
    ZelStringDestruct(&text);
}
