// The protocol stack: listeners, tunnels, inbound connections, the remote
// table and the deletion of released remote entities.
#include "ZelProtocolStack.h"

#include <stddef.h>
#include <stdint.h>

#include "ZelInitTable.h"
#include "ZelOs.h"
#include "ZelPoolAllocator.h"
#include "ZelSecretNames.h"
#include "ZelStringOps.h"
#include "ZelTime.h"
#include "ZelTransport.h"
#include "ZelUtils.h"
#include "ZelXmlParser.h"

// Keeps a table of remote entities keyed by URI and routes what the transports and tunnels deliver
// to them. Transports and listeners are added before the start; from then on the transport calls
// the receiver functions, which find or create the entity of a packet's source, hand it the packet
// and drop their reference again. An inbound connection waits on the new-connection list until its
// first packet binds it to an entity. The stack lock guards the table, that list and the
// connection states. The last release takes an entity out of the table and queues it for a thread
// that deletes it, and destruction waits for running callbacks before it stops that queue.
#define TRANSACTIONS_PER_PAGE 42u
#define NODES_PER_PAGE 256u
#define TIMERS_PER_PAGE 146u
#define REMOTE_BUCKETS 64u
// Size of the buffers for printed addresses, terminator included, so at most 79 characters of an
// address reach the log.
#define ADDRESS_TEXT 80u

// The categories stay invalid until RegisterCategories has run, so the getters below return the
// invalid value before initialization.
static ZelInt32 gCategory = ZEL_LOG_CATEGORY_INVALID;
static ZelInt32 gStatsCategory = ZEL_LOG_CATEGORY_INVALID;
static ZelInt32 gRttCategory = ZEL_LOG_CATEGORY_INVALID;
// Shared by the initialize and uninitialize calls, which pass the same table and counter; each
// successful initialize therefore needs its own uninitialize.
static ZelInt32 gInitCount = 0;

#define LOG(level, ...) ZEL_LOG_PRINTF((level), gCategory, __VA_ARGS__)

ZelInt32 ZelProtocolStackGetLogCategory(void)
{
    return gCategory;
}

ZelInt32 ZelProtocolStackGetStatsLogCategory(void)
{
    return gStatsCategory;
}

ZelInt32 ZelProtocolStackGetRttLogCategory(void)
{
    return gRttCategory;
}

static ZelBool RegisterCategories(void)
{
    gCategory = ZelLogRegisterCategory("ZelProtocolStack", "Protocol stack");
    gStatsCategory = ZelLogRegisterCategory("ZelProtocolStackStats", "Protocol stack transaction statistics");
    gRttCategory = ZelLogRegisterCategory("ZelProtocolStackRtt", "Protocol stack round-trip time statistics");
    // One category that could not be registered makes the whole step fail, even if the other two
    // were registered.
    return gCategory != ZEL_LOG_CATEGORY_INVALID && gStatsCategory != ZEL_LOG_CATEGORY_INVALID &&
           gRttCategory != ZEL_LOG_CATEGORY_INVALID;
}

// The modules this stack builds on come first and its own log categories last. The NULL marks a
// step that has nothing to undo.
static const ZelInitTablePair kInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelXmlParserInitialize, ZelXmlParserUninitialize},
    {RegisterCategories, NULL},
};

ZelBool ZelProtocolStackInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

void ZelProtocolStackUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

// Secret masking ------------------------------------------------------------------

static ZelBool IsSecretName(const char *name, ZelUint32 length)
{
    return ZelIsSecretElementName(name, length);
}

// Tells where an element name ends. A colon counts as part of the name, so a prefixed name reaches
// the secret test with its prefix.
static ZelBool IsNameChar(char c)
{
    return c != '\0' && c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '<';
}

// Position of "</name>" at or after from, else length.
static ZelUint32 FindEndTag(const char *text, ZelUint32 length, ZelUint32 from, const char *name)
{
    ZelUint32 n = (ZelUint32)strlen(name);
    // Adding on the left avoids unsigned wrap: length - 2 - n would become huge for a text shorter
    // than the tag. With n = 8 and length = 30 the last position tried is 20. A tag whose name
    // ends exactly at the end of the text matches too, which is why the character after the name
    // is read only if there is one.
    for (ZelUint32 i = from; i + 2 + n < length + 1; i++)
        if (text[i] == '<' && i + 1 < length && text[i + 1] == '/' && i + 2 + n <= length &&
            memcmp(text + i + 2, name, n) == 0 && (i + 2 + n == length || !IsNameChar(text[i + 2 + n])))
            return i;
    return length;
}

// Appends text to out with the content of secret elements replaced by three asterisks. A caller
// that logs a stream in pieces passes the same state each time, so that content running over a
// piece's end stays masked in the next one; a caller with a complete text passes NULL. Returns
// false only when appending to out fails, and out may then hold a part of the text.
ZelBool ZelProtocolStackMaskSecrets(const char *text, ZelUint32 length, ZelString *out,
                                    ZelStackConnectionMaskState *state)
{
    ZelUint32 i = 0;
    // A non-empty closing name means that the previous piece ended before that element's end tag
    // was seen.
    if (state != NULL && state->closing[0] != '\0')
    {
        // The piece begins inside a secret element's content.
        ZelUint32 end = FindEndTag(text, length, 0, state->closing);
        if (ZelStringAppendCStr(out, "***") == NULL)
            return ZEL_FALSE;
        // The end tag is not in this piece either, so the name is kept and the next piece starts
        // masked as well.
        if (end == length)
            return ZEL_TRUE;
        state->closing[0] = '\0';
        i = end;
    }
    // First input character not yet written to out. Plain text is not copied as it is scanned but
    // in one run, when a secret element or the end of the text is reached.
    ZelUint32 copied = i;
    while (i < length)
    {
        // Only start tags can open a secret element. End tags, comments, declarations and
        // processing instructions are passed over one character at a time and copied with the
        // surrounding text.
        if (text[i] != '<' || i + 1 >= length || text[i + 1] == '/' || text[i + 1] == '!' || text[i + 1] == '?')
        {
            i++;
            continue;
        }
        ZelUint32 nameStart = i + 1, nameEnd = nameStart;
        while (nameEnd < length && IsNameChar(text[nameEnd]))
            nameEnd++;
        if (!IsSecretName(text + nameStart, nameEnd - nameStart))
        {
            // The scan always advances here, even for an empty name, because nameEnd is at least i
            // + 1.
            i = nameEnd;
            continue;
        }
        // Skip the attributes to the end of the start tag.
        ZelUint32 tagEnd = nameEnd;
        char quote = 0;
        // A closing bracket inside a quoted attribute value does not end the tag, and only the
        // same kind of quote that opened the value closes it.
        while (tagEnd < length && (quote != 0 || text[tagEnd] != '>'))
        {
            if (quote == 0 && (text[tagEnd] == '"' || text[tagEnd] == '\''))
                quote = text[tagEnd];
            else if (quote != 0 && text[tagEnd] == quote)
                quote = 0;
            tagEnd++;
        }
        if (tagEnd >= length || text[tagEnd - 1] == '/')
        {
            i = tagEnd;
            continue;
        }
        char name[sizeof state->closing];
        ZelUint32 nameLength = nameEnd - nameStart;
        // The copy must fit the state's buffer with its terminator. A shortened name does not
        // match the element's own end tag, since another name character follows there, so masking
        // goes on past it.
        if (nameLength >= sizeof name)
            nameLength = sizeof name - 1;
        memcpy(name, text + nameStart, nameLength);
        name[nameLength] = '\0';
        ZelUint32 contentStart = tagEnd + 1;
        ZelUint32 end = FindEndTag(text, length, contentStart, name);
        // Writes everything up to and including the start tag, then the mask. With a three-letter
        // name and four characters of content at the start of the text, contentStart is 5 and end
        // is 9: five characters and the mask are written here, and copying resumes at 9 with the
        // end tag.
        if (ZelStringAppendCStrLen(out, text + copied, contentStart - copied) == NULL ||
            ZelStringAppendCStr(out, "***") == NULL)
            return ZEL_FALSE;
        copied = end;
        i = end;
        // No end tag was found, so the name is remembered for the next piece. Without a state the
        // rest of this text is simply masked.
        if (end == length && state != NULL)
            memcpy(state->closing, name, nameLength + 1);
    }
    // Writes the plain text after the last masked element, or the whole text if there was none.
    return ZelStringAppendCStrLen(out, text + copied, length - copied) != NULL;
}

// Logs text with its secrets masked. The level is tested first, so a disabled level costs neither
// the copy nor the scan.
void ZelProtocolStackLogText(ZelLogLevel level, const char *text, ZelUint32 length,
                             ZelStackConnectionMaskState *state)
{
    if (!ZelLogIsEnabled(level, gCategory))
        return;
    ZelString masked;
    ZelStringConstructDefault(&masked, ZelAllocatorGetDefault());
    // If masking fails, nothing is printed; the unmasked text is never used as a fallback.
    if (ZelProtocolStackMaskSecrets(text, length, &masked, state))
        ZEL_LOG_PRINTF(level, gCategory, "%s", ZelStringCStr(&masked));
    ZelStringDestruct(&masked);
}

// Construction ---------------------------------------------------------------------

static ZelProtocolStack *StackFromReceiver(ZelTransportReceiver *receiver)
{
    // The receiver is a member of the stack, so subtracting its offset gives the stack that holds
    // it: a receiver at 1200 with an offset of 200 belongs to the stack at 1000. This holds only
    // for a receiver embedded in a stack.
    return (ZelProtocolStack *)((char *)receiver - offsetof(ZelProtocolStack, receiver));
}

// Sole consumer of the release queue. It stops, destroys and frees the entities without holding
// the stack lock, which stopping a tunnel entity requires. The loop ends only when the queue is
// both stopped and empty, so entities queued before the stop are still deleted.
static ZelInt32 ZelProtocolStackDeleteRemotesThread(ZelThread *, void *argument)
{
    ZelProtocolStack *stack = (ZelProtocolStack *)argument;
    for (;;)
    {
        void *item = NULL;
        ZelQueueStatus status = ZelQueuePop(&stack->releaseQueue, &item);
        if (status == ZEL_QUEUE_STOPPED_AND_EMPTY)
            break;
        // A waiter's mark (its semaphore, low bit set): everything queued
        // before it is deleted.
        if (((uintptr_t)item & 1) != 0)
        {
            // The low bit is cleared to get the semaphore's address back. It lives in the waiter's
            // frame and may be gone once released, so it is not touched afterwards.
            ZelSemaphoreRelease((ZelSemaphore *)((uintptr_t)item & ~(uintptr_t)1));
            continue;
        }
        ZelRemoteEntity *remote = (ZelRemoteEntity *)item;
        ZelRemoteEntityStop_(remote);
        ZelRemoteEntityDestruct(remote);
        ZelAllocatorDeallocate(stack->allocator, remote, sizeof(ZelRemoteEntity));
    }
    return 0;
}

// The mark's low bit needs a semaphore aligned to two bytes at least.
static_assert(alignof(ZelSemaphore) > 1, "a semaphore's address has a free low bit");

// Blocks until the entities queued before the call have been deleted, by sending a mark through
// the same queue. It must not be called on the delete thread, which would wait for a mark that
// only it can take out. If the semaphore cannot be made, it returns without waiting.
void ZelProtocolStackWaitForReleases(ZelProtocolStack *stack)
{
    ZelSemaphore done;
    if (ZelSemaphoreConstruct(&done, 0) == NULL)
        return;
    // A stopped queue has nothing left to delete: its thread is gone or
    // going, and later releases delete at once.
    if (ZelQueuePush(&stack->releaseQueue, (void *)((uintptr_t)&done | 1)))
        ZelSemaphoreWait(&done);
    // Reached only after the delete thread has used the semaphore or when the mark was never
    // queued, so no one else still refers to it.
    ZelSemaphoreDestruct(&done);
}

// Builds the stack in memory supplied by the caller and starts the delete thread. On failure it
// undoes what was built and returns NULL, while the memory stays the caller's. The stack must not
// be moved afterwards, because its receiver points into it and the thread holds its address.
ZelProtocolStack *ZelProtocolStackConstruct(ZelProtocolStack *stack, ZelTimerManager *timerManager, void *userData,
                                            ZelAllocator *allocator)
{
    // Leaves the stack not started, the new-connection list empty and the callback count at zero.
    memset(stack, 0, sizeof *stack);
    stack->allocator = allocator;
    stack->timerManager = timerManager;
    stack->userData = userData;
    // Counts the groups built so far, and the code at fail undoes exactly those. If the node pool
    // fails, step is 4: the transaction pool, the queue, the table, the vectors and the locks are
    // destroyed, and nothing later is touched.
    int step = 0;
    if (ZelMutexConstruct(&stack->lock) == NULL)
        goto fail;
    if (ZelMutexConstruct(&stack->callbackLock) == NULL)
    {
        // Step is still 0 here, for which the fail code destroys nothing, so the failures among
        // the first three objects clean up by hand.
        ZelMutexDestruct(&stack->lock);
        goto fail;
    }
    if (ZelSemaphoreConstruct(&stack->callbacksDone, 0) == NULL)
    {
        ZelMutexDestruct(&stack->callbackLock);
        ZelMutexDestruct(&stack->lock);
        goto fail;
    }
    step = 1;
    ZelVector_ZelVoidPtrConstructDefault(&stack->transports, allocator);
    ZelVector_ZelVoidPtrConstructDefault(&stack->listeners, allocator);
    ZelVector_ZelVoidPtrConstructDefault(&stack->tunnels, allocator);
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&stack->remotes, ZelStringHash, REMOTE_BUCKETS, allocator,
                                                    allocator) == NULL)
        goto fail;
    step = 2;
    if (ZelQueueConstruct(&stack->releaseQueue, ZEL_PROTOCOL_STACK_RELEASE_QUEUE, allocator) == NULL)
        goto fail;
    step = 3;
    if (ZelPoolAllocatorConstruct(&stack->transactionPool, allocator, allocator, sizeof(ZelTransaction),
                                  TRANSACTIONS_PER_PAGE) == NULL)
        goto fail;
    step = 4;
    if (ZelPoolAllocatorConstruct(&stack->nodePool, allocator, allocator,
                                  sizeof(ZelListNode_ZelPair_ZelTransactionId__ZelTransactionPtr),
                                  NODES_PER_PAGE) == NULL)
        goto fail;
    step = 5;
    if (ZelPoolAllocatorConstruct(&stack->timerPool, allocator, allocator, ZelTimerGetCreateSize(), TIMERS_PER_PAGE) == NULL)
        goto fail;
    step = 6;
    ZelTransportReceiverPlugInConstruct(&stack->receiverTable, ZelProtocolStackNewConnection,
                                        ZelProtocolStackConnectComplete, ZelProtocolStackConnectionClosed,
                                        ZelProtocolStackProcessData, ZelProtocolStackProcessPacket);
    // From here a transport given this receiver reaches the five callbacks below, and
    // StackFromReceiver leads them back to this stack.
    stack->receiver.plugIn = &stack->receiverTable;
    // The thread comes last because it uses the queue as soon as it runs. Its priority is the
    // middle of the range: with limits of 1 and 99 it would be 50.
    if (ZelThreadConstruct(&stack->deleteThread, "DeleteRemotes",
                           (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2, 0,
                           ZelProtocolStackDeleteRemotesThread, stack) == NULL)
        goto fail;
    step = 7;
    if (!ZelThreadStart(&stack->deleteThread))
        goto fail;
    return stack;
fail:
    LOG(ZEL_LOG_LEVEL_ERROR, "ZelProtocolStackConstruct failed at step %d", step);
    // The thread was constructed but could not be started, so there is nothing to join.
    if (step >= 7)
        ZelThreadDestruct(&stack->deleteThread);
    if (step >= 6)
        ZelPoolAllocatorDestruct(&stack->timerPool);
    if (step >= 5)
        ZelPoolAllocatorDestruct(&stack->nodePool);
    if (step >= 4)
        ZelPoolAllocatorDestruct(&stack->transactionPool);
    if (step >= 3)
        ZelQueueDestruct(&stack->releaseQueue);
    if (step >= 2)
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&stack->remotes);
    if (step >= 1)
    {
        ZelVector_ZelVoidPtrDestruct(&stack->transports);
        ZelVector_ZelVoidPtrDestruct(&stack->listeners);
        ZelVector_ZelVoidPtrDestruct(&stack->tunnels);
        ZelSemaphoreDestruct(&stack->callbacksDone);
        ZelMutexDestruct(&stack->callbackLock);
        ZelMutexDestruct(&stack->lock);
    }
    return NULL;
}

// A transport callback may take a remote entity's last reference away from
// the stack's own release and free it after the stack stopped; the release
// queue stops only once no callback is left running.
static void WaitForCallbacks(ZelProtocolStack *stack)
{
    // The count is read and the flag set in one hold of the lock that LeaveCallback takes. So
    // either the last callback has already left and zero is seen here, or it sees the flag and
    // releases the semaphore.
    ZelMutexLock(&stack->callbackLock);
    ZelUint32 running = stack->callbacksInFlight;
    stack->destroyWaiting = running != 0;
    ZelMutexUnlock(&stack->callbackLock);
    if (running == 0)
        return;
    LOG(ZEL_LOG_LEVEL_DEBUG, "Waiting for %u transport callbacks", running);
    ZelSemaphoreWait(&stack->callbacksDone);
}

// Tears the stack down in a fixed order: stop, let the callbacks finish, stop the queue, join the
// delete thread, then free what they used. A release that comes after the queue has stopped
// deletes its entity directly.
void ZelProtocolStackDestruct(ZelProtocolStack *stack)
{
    if (stack->started)
        ZelProtocolStackStop(stack);
    WaitForCallbacks(stack);
    ZelQueueStop(&stack->releaseQueue);
    // The thread empties the queue before it ends, so after the join no queued entity is left to
    // use the members destroyed below.
    ZelThreadJoin(&stack->deleteThread);
    // Entities still in the table are ones whose last reference was not released. They are counted
    // for the log but not deleted here.
    ZelUint32 left = ZelUnordered_ZelString__ZelVoidPtrSize(&stack->remotes);
    if (left != 0)
        LOG(ZEL_LOG_LEVEL_WARNING, "Remotes not deleted: %u", left);
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&stack->tunnels); i++)
    {
        ZelProtocolStackTunnel *t = (ZelProtocolStackTunnel *)*ZelVector_ZelVoidPtrAt(&stack->tunnels, i);
        ZelStringDestruct(&t->localUri);
        ZelAllocatorDeallocate(stack->allocator, t, sizeof *t);
    }
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&stack->listeners); i++)
    {
        ZelProtocolStackListener *l = (ZelProtocolStackListener *)*ZelVector_ZelVoidPtrAt(&stack->listeners, i);
        // Sockets are only stopped by ZelProtocolStackStop and destroyed here, which lets a
        // stopped stack be started again with the same listeners.
        ZelTransportDestroySocket(l->registration->transport, l->socket);
        ZelStringDestruct(&l->localUri);
        ZelAllocatorDeallocate(stack->allocator, l, sizeof *l);
    }
    // Freed after the listeners, whose registration pointers lead here when their sockets are
    // destroyed. The transports themselves are not destroyed; they stay the caller's.
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&stack->transports); i++)
        ZelAllocatorDeallocate(stack->allocator, *ZelVector_ZelVoidPtrAt(&stack->transports, i),
                               sizeof(ZelProtocolStackTransport));
    ZelPoolAllocatorDestruct(&stack->timerPool);
    ZelPoolAllocatorDestruct(&stack->nodePool);
    ZelPoolAllocatorDestruct(&stack->transactionPool);
    ZelThreadDestruct(&stack->deleteThread);
    ZelQueueDestruct(&stack->releaseQueue);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&stack->remotes);
    ZelVector_ZelVoidPtrDestruct(&stack->transports);
    ZelVector_ZelVoidPtrDestruct(&stack->listeners);
    ZelVector_ZelVoidPtrDestruct(&stack->tunnels);
    ZelSemaphoreDestruct(&stack->callbacksDone);
    ZelMutexDestruct(&stack->callbackLock);
    ZelMutexDestruct(&stack->lock);
}

// Registers a transport with its own copy of the configuration structure, to be used for entities
// on its listeners. It is refused once the stack has started. A transport added twice is not
// rejected, but listeners use its first registration.
ZelBool ZelProtocolStackAddTransport(ZelProtocolStack *stack, ZelTransport *transport, const ZelStackConfig *config)
{
    if (stack->started)
        return ZEL_FALSE;
    ZelProtocolStackTransport *t =
        (ZelProtocolStackTransport *)ZelAllocatorAllocate(stack->allocator, sizeof(ZelProtocolStackTransport));
    if (t == NULL)
        return ZEL_FALSE;
    t->transport = transport;
    t->config = *config;
    void *p = t;
    if (!ZelVector_ZelVoidPtrPushBack(&stack->transports, &p))
    {
        ZelAllocatorDeallocate(stack->allocator, t, sizeof *t);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Creates a socket on a transport that was registered before and records it with its local URI.
// Returns NULL if the stack is started, the transport is unknown or a step fails. The returned
// socket remains the stack's, which destroys it with the listener.
ZelTransportSocket *ZelProtocolStackAddListener(ZelProtocolStack *stack, const char *localUri, ZelTransport *transport,
                                                const ZelTransportAddress *address)
{
    if (stack->started)
        return NULL;
    ZelProtocolStackTransport *registration = NULL;
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&stack->transports) && registration == NULL; i++)
    {
        ZelProtocolStackTransport *t = (ZelProtocolStackTransport *)*ZelVector_ZelVoidPtrAt(&stack->transports, i);
        if (t->transport == transport)
            registration = t;
    }
    if (registration == NULL)
        return NULL;
    ZelTransportSocket *socket = ZelTransportCreateSocket(transport, address);
    if (socket == NULL)
        return NULL;
    ZelProtocolStackListener *l =
        (ZelProtocolStackListener *)ZelAllocatorAllocate(stack->allocator, sizeof(ZelProtocolStackListener));
    void *p = l;
    // The test for NULL comes first, so the string is constructed only in memory that exists. The
    // inner check then tells the two failures apart.
    if (l == NULL || ZelStringConstructCStr(&l->localUri, localUri, stack->allocator) == NULL)
    {
        if (l != NULL)
            ZelAllocatorDeallocate(stack->allocator, l, sizeof *l);
        ZelTransportDestroySocket(transport, socket);
        return NULL;
    }
    l->registration = registration;
    l->socket = socket;
    // The vector holds void pointers and takes the address of one, hence the separate p. If it
    // cannot grow, the string, the record and the socket are given back.
    if (!ZelVector_ZelVoidPtrPushBack(&stack->listeners, &p))
    {
        ZelStringDestruct(&l->localUri);
        ZelAllocatorDeallocate(stack->allocator, l, sizeof *l);
        ZelTransportDestroySocket(transport, socket);
        return NULL;
    }
    return socket;
}

// Records the local URI, a copy of the configuration and the factory for entities reached through
// a tunnel. The factory is later called with the stack lock held, when such an entity is created.
ZelBool ZelProtocolStackAddTunnel(ZelProtocolStack *stack, const char *localUri, const ZelStackConfig *config,
                                  ZelRemoteEntityTunnelFactory factory)
{
    ZelProtocolStackTunnel *t =
        (ZelProtocolStackTunnel *)ZelAllocatorAllocate(stack->allocator, sizeof(ZelProtocolStackTunnel));
    if (t == NULL)
        return ZEL_FALSE;
    if (ZelStringConstructCStr(&t->localUri, localUri, stack->allocator) == NULL)
    {
        ZelAllocatorDeallocate(stack->allocator, t, sizeof *t);
        return ZEL_FALSE;
    }
    t->config = *config;
    t->factory = factory;
    void *p = t;
    if (!ZelVector_ZelVoidPtrPushBack(&stack->tunnels, &p))
    {
        ZelStringDestruct(&t->localUri);
        ZelAllocatorDeallocate(stack->allocator, t, sizeof *t);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Returns false only if the stack is already started. A listener that cannot start is logged and
// skipped, so true does not mean that every listener is running.
ZelBool ZelProtocolStackStart(ZelProtocolStack *stack)
{
    if (stack->started)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&stack->listeners); i++)
    {
        ZelProtocolStackListener *l = (ZelProtocolStackListener *)*ZelVector_ZelVoidPtrAt(&stack->listeners, i);
        if (!ZelTransportSocketStart(l->socket, &stack->receiver))
            LOG(ZEL_LOG_LEVEL_ERROR, "Listener %s could not be started", ZelStringCStr(&l->localUri));
    }
    stack->started = ZEL_TRUE;
    return ZEL_TRUE;
}

// New-connection list (stack lock held) ------------------------------------------------

static void NewListAppend(ZelProtocolStack *stack, ZelStackConnection *c)
{
    // Appending at the tail keeps the list in order of arrival, which lets the expiry look only at
    // the head.
    c->newPrev = stack->newLast;
    c->newNext = NULL;
    if (stack->newLast != NULL)
        stack->newLast->newNext = c;
    else
        stack->newFirst = c;
    stack->newLast = c;
    c->onNewList = ZEL_TRUE;
}

// Does nothing for a connection that is not on the list, so it may be called more than once. A
// missing neighbour means that the connection was the head or the tail, and the stack's own
// pointer is changed instead.
static void NewListUnlink(ZelProtocolStack *stack, ZelStackConnection *c)
{
    if (!c->onNewList)
        return;
    if (c->newPrev != NULL)
        c->newPrev->newNext = c->newNext;
    else
        stack->newFirst = c->newNext;
    if (c->newNext != NULL)
        c->newNext->newPrev = c->newPrev;
    else
        stack->newLast = c->newPrev;
    c->newPrev = c->newNext = NULL;
    c->onNewList = ZEL_FALSE;
}

// Marks the bound connections of a released or stopping entity closing
// (stack lock held). The entity's own lock guards its connection fields;
// a tunnel entity has none, and its lock comes before the stack's.
static void MarkConnectionsClosingLocked(ZelRemoteEntity *r)
{
    if (r->tunnel != NULL)
        return;
    ZelMutexLock(&r->lock);
    // Only bound connections change state. ConnectComplete, ConnectionClosed and
    // ZelProtocolStackBindConnection act on none that is closing, so they neither take a new
    // reference through it nor free it.
    if (r->outbound != NULL && r->outbound->state == ZEL_STACK_CONNECTION_BOUND)
        r->outbound->state = ZEL_STACK_CONNECTION_CLOSING;
    if (r->inbound != NULL && r->inbound->state == ZEL_STACK_CONNECTION_BOUND)
        r->inbound->state = ZEL_STACK_CONNECTION_CLOSING;
    ZelMutexUnlock(&r->lock);
}

// The caller must have taken the connection off the new list or away from its entity first, as
// nothing is unlinked here.
static void FreeConnection(ZelProtocolStack *stack, ZelStackConnection *c)
{
    ZelStackConnectionDestruct(c);
    ZelAllocatorDeallocate(stack->allocator, c, sizeof(ZelStackConnection));
}

// Closes the connections that no packet has bound yet, taking the head again in each round because
// the lock is dropped in between.
static void ZelProtocolStackCloseNewConnections(ZelProtocolStack *stack)
{
    for (;;)
    {
        ZelMutexLock(&stack->lock);
        ZelStackConnection *c = stack->newFirst;
        if (c != NULL)
        {
            // The state and the list change in the same hold of the lock, so this thread alone
            // goes on to free the connection, which happens outside the lock.
            c->state = ZEL_STACK_CONNECTION_CLOSED;
            NewListUnlink(stack, c);
        }
        ZelMutexUnlock(&stack->lock);
        if (c == NULL)
            break;
        FreeConnection(stack, c);
    }
}

// Stops the listeners first so that they bring in no more work, then closes the unbound
// connections, then stops the entities. A stack that is not started is left as it is.
void ZelProtocolStackStop(ZelProtocolStack *stack)
{
    if (!stack->started)
        return;
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&stack->listeners); i++)
    {
        ZelProtocolStackListener *l = (ZelProtocolStackListener *)*ZelVector_ZelVoidPtrAt(&stack->listeners, i);
        ZelTransportSocketStop(l->socket);
    }
    ZelProtocolStackCloseNewConnections(stack);
    // The entities are gathered under the lock and stopped after it, since stopping a tunnel
    // entity needs a lock that comes before the stack's and a release may erase from the table
    // being walked.
    ZelVector_ZelVoidPtr taken;
    ZelVector_ZelVoidPtrConstructDefault(&taken, stack->allocator);
    ZelMutexLock(&stack->lock);
    for (ZelListNode_ZelPair_ZelString__ZelVoidPtr *n = ZelUnordered_ZelString__ZelVoidPtrBegin(&stack->remotes);
         n != ZelUnordered_ZelString__ZelVoidPtrEnd(&stack->remotes);
         n = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(n))
    {
        ZelRemoteEntity *r = (ZelRemoteEntity *)n->value.second;
        // The reference is taken only once the entity is in the vector, so each one has its
        // release in the loop below. If the vector cannot grow, that entity is passed over.
        if (!ZelVector_ZelVoidPtrPushBack(&taken, &n->value.second))
            continue;
        ZelRemoteEntityAddReference_(r);
        MarkConnectionsClosingLocked(r);
    }
    ZelMutexUnlock(&stack->lock);
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&taken); i++)
    {
        ZelRemoteEntity *r = (ZelRemoteEntity *)*ZelVector_ZelVoidPtrAt(&taken, i);
        ZelRemoteEntityStop_(r);
        // Gives back the reference taken above. An entity that others still refer to stays in the
        // table.
        ZelProtocolStackReleaseRemote(stack, r);
    }
    ZelVector_ZelVoidPtrDestruct(&taken);
    stack->started = ZEL_FALSE;
}

// Remote table ------------------------------------------------------------------------------

static ZelRemoteEntity *FindLocked(ZelProtocolStack *stack, const char *uri)
{
    // Needs the stack lock and returns the entity without a reference, so the caller must add one
    // before unlocking. NULL also results when the key cannot be built; if the URI is in fact
    // present, the duplicate check in ZelProtocolStackInsertRemote catches it.
    ZelString key;
    if (ZelStringConstructCStr(&key, uri, stack->allocator) == NULL)
        return NULL;
    ZelListNode_ZelPair_ZelString__ZelVoidPtr *n = ZelUnordered_ZelString__ZelVoidPtrFind(&stack->remotes, &key);
    ZelStringDestruct(&key);
    if (n == ZelUnordered_ZelString__ZelVoidPtrEnd(&stack->remotes))
        return NULL;
    return (ZelRemoteEntity *)n->value.second;
}

// Called with the stack lock held. It fails on a URI already in the table as well as on lack of
// memory. The table takes no reference of its own, so an entity lives only as long as its users
// hold it.
static ZelBool ZelProtocolStackInsertRemote(ZelProtocolStack *stack, ZelRemoteEntity *remote)
{
    ZelPair_ZelString__ZelVoidPtr pair;
    void *value = remote;
    if (ZelPair_ZelString__ZelVoidPtrConstruct(&pair, &remote->uri, &value) == NULL)
        return ZEL_FALSE;
    ZelBool inserted = ZEL_FALSE;
    ZelBool ok = ZelUnordered_ZelString__ZelVoidPtrInsert(&stack->remotes, &pair, &inserted) != NULL && inserted;
    ZelPair_ZelString__ZelVoidPtrDestruct(&pair);
    return ok;
}

// Allocates and constructs an entity without putting it in the table. Transport, socket and
// address are NULL in tunnel mode, and the address alone is NULL for an entity made from an
// inbound connection.
static ZelRemoteEntity *NewRemote(ZelProtocolStack *stack, const char *uri, const char *localUri,
                                  const ZelStackConfig *config, ZelTransport *transport, ZelTransportSocket *socket,
                                  const ZelTransportAddress *address)
{
    ZelRemoteEntity *r = (ZelRemoteEntity *)ZelAllocatorAllocate(stack->allocator, sizeof(ZelRemoteEntity));
    if (r == NULL)
        return NULL;
    if (ZelRemoteEntityConstruct(r, uri, localUri, config, transport, socket, address, stack) == NULL)
    {
        ZelAllocatorDeallocate(stack->allocator, r, sizeof *r);
        return NULL;
    }
    return r;
}

// Deletes an entity on the calling thread, for those that could not be completed or inserted and
// those released after the queue stopped. Call it without the stack lock.
static void DeleteRemote(ZelProtocolStack *stack, ZelRemoteEntity *r)
{
    ZelRemoteEntityStop_(r);
    ZelRemoteEntityDestruct(r);
    ZelAllocatorDeallocate(stack->allocator, r, sizeof *r);
}

// The listener whose transport is the address's and whose socket accepts it.
static ZelProtocolStackListener *ListenerForAddress(ZelProtocolStack *stack, ZelTransport *transport,
                                                    const ZelTransportAddress *address)
{
    // The first match in the order of adding wins. Without an address any listener of the
    // transport will do.
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&stack->listeners); i++)
    {
        ZelProtocolStackListener *l = (ZelProtocolStackListener *)*ZelVector_ZelVoidPtrAt(&stack->listeners, i);
        if (l->registration->transport == transport &&
            (address == NULL || ZelTransportSocketIsAddressCompatible(l->socket, address)))
            return l;
    }
    return NULL;
}

static ZelProtocolStackListener *ListenerForSocket(ZelProtocolStack *stack, ZelTransportSocket *socket)
{
    // Compares the socket itself, so a connection gets the URI and configuration of the very
    // listener it arrived on.
    for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&stack->listeners); i++)
    {
        ZelProtocolStackListener *l = (ZelProtocolStackListener *)*ZelVector_ZelVoidPtrAt(&stack->listeners, i);
        if (l->socket == socket)
            return l;
    }
    return NULL;
}

// The packet's source URI must name a remote entity that has no address or
// whose address is the datagram's source: otherwise any host could speak as
// a known peer.
static ZelBool SourceMatches(ZelRemoteEntity *r, const ZelTransportAddress *source)
{
    if (source == NULL)
        return ZEL_TRUE;
    ZelMutexLock(&r->lock);
    ZelBool ok = ZEL_TRUE;
    if (r->hasAddress)
    {
        const ZelSocketAddress *a = ZelTransportAddressGetSocketAddress(&r->address);
        const ZelSocketAddress *b = ZelTransportAddressGetSocketAddress(source);
        // If either side yields no socket address there is nothing to compare, and the packet
        // counts as not matching.
        ok = a != NULL && b != NULL && ZelSocketAddressEqual(a, b);
    }
    ZelMutexUnlock(&r->lock);
    return ok;
}

// Why a creation step made no entity. The steps run under the stack lock;
// their error is logged by the caller once the lock is released.
typedef enum ZelProtocolStackCreateFailure
{
    ZEL_PROTOCOL_STACK_CREATE_OK,
    ZEL_PROTOCOL_STACK_CREATE_NO_MEMORY,
    ZEL_PROTOCOL_STACK_CREATE_NO_LISTENER,
    ZEL_PROTOCOL_STACK_CREATE_NO_TUNNEL
} ZelProtocolStackCreateFailure;

// Called and returns with the stack lock held: a new entity on the listener
// that accepts the address, not yet in the table.
static ZelRemoteEntity *ZelProtocolStackCreateRemote(ZelProtocolStack *stack, const char *uri,
                                                     ZelTransport *transport, const ZelTransportAddress *address,
                                                     ZelProtocolStackCreateFailure *failure)
{
    ZelProtocolStackListener *l = ListenerForAddress(stack, transport, address);
    if (l == NULL)
    {
        *failure = ZEL_PROTOCOL_STACK_CREATE_NO_LISTENER;
        return NULL;
    }
    // The new entity takes its local URI and configuration from the listener, so entities on
    // different listeners can differ in both.
    ZelRemoteEntity *r =
        NewRemote(stack, uri, ZelStringCStr(&l->localUri), &l->registration->config, transport, l->socket, address);
    *failure = r != NULL ? ZEL_PROTOCOL_STACK_CREATE_OK : ZEL_PROTOCOL_STACK_CREATE_NO_MEMORY;
    return r;
}

// Called and returns with the stack lock held: a new entity on the first
// tunnel registration, with its tunnel, not yet in the table. An entity
// whose tunnel could not be made comes back in *discard: the caller deletes
// it after the lock, since deleting it stops its tunnel, whose lock comes
// before the stack's.
static ZelRemoteEntity *ZelProtocolStackCreateRemoteByTunnel(ZelProtocolStack *stack, const char *uri,
                                                             void *tunnelContext,
                                                             ZelProtocolStackCreateFailure *failure,
                                                             ZelRemoteEntity **discard)
{
    *discard = NULL;
    if (ZelVector_ZelVoidPtrSize(&stack->tunnels) == 0)
    {
        *failure = ZEL_PROTOCOL_STACK_CREATE_NO_TUNNEL;
        return NULL;
    }
    *failure = ZEL_PROTOCOL_STACK_CREATE_NO_MEMORY;
    // Only the first registration is used, whichever tunnel context is given.
    ZelProtocolStackTunnel *t = (ZelProtocolStackTunnel *)*ZelVector_ZelVoidPtrAt(&stack->tunnels, 0);
    ZelRemoteEntity *r = NewRemote(stack, uri, ZelStringCStr(&t->localUri), &t->config, NULL, NULL, NULL);
    if (r == NULL)
        return NULL;
    // The factory gets an entity that is fully constructed but has no tunnel yet.
    ZelRemoteEntityTunnel *tunnel = t->factory(r, tunnelContext, stack->allocator);
    if (tunnel == NULL)
    {
        *discard = r;
        return NULL;
    }
    // Not yet in the table, so no other thread can reach it: the entity's
    // lock is not taken under the stack's, which in tunnel mode comes after
    // it.
    r->tunnel = tunnel;
    *failure = ZEL_PROTOCOL_STACK_CREATE_OK;
    return r;
}

// mode 0: find only; 1: create on a listener; 2: create in tunnel mode.
// With verifySource, an existing entity is returned only when address
// matches its own.
static ZelRemoteEntity *ZelProtocolStackGetRemote(ZelProtocolStack *stack, const char *uri, int mode,
                                                  ZelTransport *transport, const ZelTransportAddress *address,
                                                  void *tunnelContext, ZelBool verifySource)
{
    // The search and the creation share one hold of the lock, so two threads asking for the same
    // URI cannot both insert an entity; the second finds the first one's.
    ZelMutexLock(&stack->lock);
    ZelRemoteEntity *r = FindLocked(stack, uri);
    if (r != NULL)
    {
        if (verifySource && !SourceMatches(r, address))
        {
            ZelMutexUnlock(&stack->lock);
            // Formatting and logging wait until the lock is released. Only uri and address are
            // used here, not the entity, which may be deleted from now on.
            char text[ADDRESS_TEXT] = "";
            ZelTransportAddressGetAddressAsStr(address, text, sizeof text);
            text[sizeof text - 1] = '\0';
            LOG(ZEL_LOG_LEVEL_WARNING, "Dropped packet from %s claiming to be %s", text, uri);
            return NULL;
        }
        // Taken before unlocking, since otherwise another thread could drop the last reference and
        // have the entity deleted before the caller gets it.
        ZelRemoteEntityAddReference_(r);
        ZelMutexUnlock(&stack->lock);
        // An address given with the lookup replaces the one the existing entity had.
        if (address != NULL)
            ZelRemoteEntitySetAddress(r, address);
        return r;
    }
    if (mode == 0)
    {
        ZelMutexUnlock(&stack->lock);
        return NULL;
    }
    ZelProtocolStackCreateFailure failure;
    ZelRemoteEntity *discard = NULL;
    if (mode == 1)
        r = ZelProtocolStackCreateRemote(stack, uri, transport, address, &failure);
    else
        r = ZelProtocolStackCreateRemoteByTunnel(stack, uri, tunnelContext, &failure, &discard);
    // The entity could not be entered in the table. It moves to discard and NULL is returned;
    // failure still says OK, so no message is logged for this case.
    if (r != NULL && !ZelProtocolStackInsertRemote(stack, r))
    {
        discard = r;
        r = NULL;
    }
    ZelMutexUnlock(&stack->lock);
    if (failure == ZEL_PROTOCOL_STACK_CREATE_NO_LISTENER)
        LOG(ZEL_LOG_LEVEL_ERROR, "Cannot create remote: No listener found for %s",
            transport != NULL ? ZelTransportGetName(transport) : "");
    else if (failure == ZEL_PROTOCOL_STACK_CREATE_NO_TUNNEL)
        LOG(ZEL_LOG_LEVEL_ERROR, "Cannot create remote: Tunnel mode not configured");
    // Done after unlocking, because DeleteRemote stops the entity. This covers both a failed
    // insertion and a tunnel that could not be made.
    if (discard != NULL)
        DeleteRemote(stack, discard);
    // A new entity is returned without adding a reference: the one it was constructed with is the
    // caller's, to be released like any other.
    return r;
}

// Without a transport this only searches; with one it creates a missing entity on a matching
// listener. Either way the result carries a reference that the caller must release.
ZelRemoteEntity *ZelProtocolStackGetRemoteByUri(ZelProtocolStack *stack, const char *uri, ZelTransport *transport,
                                                const ZelTransportAddress *address)
{
    return ZelProtocolStackGetRemote(stack, uri, transport != NULL ? 1 : 0, transport, address, NULL, ZEL_FALSE);
}

// The tunnel context matters only when an entity is created; one that already exists is returned
// as it is, with a reference to release.
ZelRemoteEntity *ZelProtocolStackGetRemoteByTunnel(ZelProtocolStack *stack, const char *uri, void *tunnelContext)
{
    return ZelProtocolStackGetRemote(stack, uri, 2, NULL, NULL, tunnelContext, ZEL_FALSE);
}

// Never creates an entity. NULL means that none was found, and a result must be released.
ZelRemoteEntity *ZelProtocolStackFindRemote(ZelProtocolStack *stack, const char *uri)
{
    return ZelProtocolStackGetRemote(stack, uri, 0, NULL, NULL, NULL, ZEL_FALSE);
}

// The caller must already hold a reference, since nothing here checks that the entity is still
// alive.
void ZelProtocolStackAddRemoteReference(ZelProtocolStack *stack, ZelRemoteEntity *remote)
{
    ZelMutexLock(&stack->lock);
    ZelRemoteEntityAddReference_(remote);
    ZelMutexUnlock(&stack->lock);
}

// Gives up the caller's reference, after which the caller must not use the entity. Going through
// the stack lock keeps the count and the table in step.
void ZelProtocolStackReleaseRemote(ZelProtocolStack *stack, ZelRemoteEntity *remote)
{
    ZelBool last = ZEL_FALSE;
    ZelMutexLock(&stack->lock);
    ZelListNode_ZelPair_ZelString__ZelVoidPtr *n = ZelUnordered_ZelString__ZelVoidPtrFind(&stack->remotes, &remote->uri);
    // The pointer is compared as well as the URI, because a newer entity may have taken the same
    // URI after this one left the table and must not be erased in its place.
    if (n != ZelUnordered_ZelString__ZelVoidPtrEnd(&stack->remotes) && n->value.second == remote)
    {
        last = ZelRemoteEntityRemoveReference_(remote);
        if (last)
        {
            // Erased in the same hold of the lock that dropped the last reference, so no lookup
            // can return an entity that is about to be deleted.
            ZelUnordered_ZelString__ZelVoidPtrErase(&stack->remotes, n);
            MarkConnectionsClosingLocked(remote);
        }
    }
    else
    {
        // An entity already out of the table (a stopped stack's) still
        // counts its references; the last one queues it for deletion.
        last = ZelRemoteEntityRemoveReference_(remote);
    }
    ZelMutexUnlock(&stack->lock);
    // A stopped queue deletes nothing more: the entity goes here.
    if (last && !ZelQueuePush(&stack->releaseQueue, remote))
        DeleteRemote(stack, remote);
}

// Counts a callback as running until its LeaveCallback, which has to be its last use of the stack.
static void EnterCallback(ZelProtocolStack *stack)
{
    ZelMutexLock(&stack->callbackLock);
    stack->callbacksInFlight++;
    ZelMutexUnlock(&stack->callbackLock);
}

static void LeaveCallback(ZelProtocolStack *stack)
{
    ZelMutexLock(&stack->callbackLock);
    // With two callbacks running and the destructor waiting, the first to leave brings the count
    // to 1 and wakes nobody, and the second brings it to 0 and does. Clearing the flag keeps the
    // semaphore from being released twice for one wait.
    ZelBool wake = --stack->callbacksInFlight == 0 && stack->destroyWaiting;
    if (wake)
        stack->destroyWaiting = ZEL_FALSE;
    ZelMutexUnlock(&stack->callbackLock);
    // Comes after the unlock, because the woken destructor goes on to destroy callbackLock.
    if (wake)
        ZelSemaphoreRelease(&stack->callbacksDone);
}

// Counts a release still to come as a running callback, so that destruction waits for it. It must
// be followed by exactly one ZelProtocolStackReleaseAnnounced.
void ZelProtocolStackAnnounceRelease(ZelProtocolStack *stack)
{
    EnterCallback(stack);
}

void ZelProtocolStackReleaseAnnounced(ZelProtocolStack *stack, ZelRemoteEntity *remote)
{
    ZelProtocolStackReleaseRemote(stack, remote);
    // Only after the release is done, so that the queue it may push to is still there.
    LeaveCallback(stack);
}

// Receiver callbacks ----------------------------------------------------------------------

// Connections that never sent anything are closed when a later one
// arrives: no timer watches them. Returns with the stack lock held, so that
// the caller lists its new connection in the same hold that found nothing
// more to expire; each expired one is logged and freed outside the lock.
static void ZelProtocolStackExpireNewConnections(ZelProtocolStack *stack)
{
    // With a current time of 1000 and a limit of 100 the cutoff is 900: a connection created at
    // 899 expires, one created at 900 stays.
    ZelTime cutoff = ZelTimeGetCurrentMonotonicTime() - ZEL_PROTOCOL_STACK_SILENT_CONNECTION;
    ZelMutexLock(&stack->lock);
    for (;;)
    {
        // The list is in order of arrival, so the search stops at the first connection that is
        // recent enough.
        ZelStackConnection *old = stack->newFirst;
        if (old == NULL || old->createdAt >= cutoff)
            return;
        old->state = ZEL_STACK_CONNECTION_CLOSED;
        NewListUnlink(stack, old);
        ZelMutexUnlock(&stack->lock);
        // The connection is off the list and marked closed, so it can be read here without the
        // lock. The address is fetched before the connection is freed.
        if (ZelLogIsEnabled(ZEL_LOG_LEVEL_WARNING, gCategory))
        {
            char text[ADDRESS_TEXT] = "";
            ZelTransportConnectionGetRemoteAddressAsStr(old->connection, text, sizeof text);
            text[sizeof text - 1] = '\0';
            LOG(ZEL_LOG_LEVEL_WARNING, "No data received on connection from %s. Closing.", text);
        }
        FreeConnection(stack, old);
        // Taken again before the next look at the head, so that the return above always leaves the
        // lock held.
        ZelMutexLock(&stack->lock);
    }
}

// Wraps a transport connection in a record of the stack. The pointer returned is the one the later
// callbacks receive as stackConnection; NULL means that no record was made.
static void *NewConnection(ZelProtocolStack *stack, ZelTransportSocket *listeningSocket,
                           ZelTransportConnection *connection, ZelTransport *transport)
{
    ZelStackConnection *c = (ZelStackConnection *)ZelAllocatorAllocate(stack->allocator, sizeof(ZelStackConnection));
    if (c == NULL)
        return NULL;
    if (ZelStackConnectionConstructInbound(c, stack, transport, listeningSocket, connection) == NULL)
    {
        ZelAllocatorDeallocate(stack->allocator, c, sizeof *c);
        return NULL;
    }
    ZelProtocolStackExpireNewConnections(stack);
    NewListAppend(stack, c);
    // Balances the lock that ZelProtocolStackExpireNewConnections returned with.
    ZelMutexUnlock(&stack->lock);
    return c;
}

void *ZelProtocolStackNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *listeningSocket,
                                    ZelTransportConnection *connection, ZelTransport *transport)
{
    ZelProtocolStack *stack = StackFromReceiver(receiver);
    // The callbacks from the transport run between EnterCallback and LeaveCallback, with the work
    // in a separate function so that its early returns cannot skip the second call.
    EnterCallback(stack);
    void *c = NewConnection(stack, listeningSocket, connection, transport);
    LeaveCallback(stack);
    return c;
}

static void ConnectComplete(ZelProtocolStack *stack, void *stackConnection, ZelBool success)
{
    ZelStackConnection *c = (ZelStackConnection *)stackConnection;
    ZelMutexLock(&stack->lock);
    // Only a bound connection has an entity to tell. The reference keeps that entity alive after
    // the lock is released.
    ZelRemoteEntity *r = c->state == ZEL_STACK_CONNECTION_BOUND ? c->remote : NULL;
    if (r != NULL)
        ZelRemoteEntityAddReference_(r);
    ZelMutexUnlock(&stack->lock);
    if (r == NULL)
        return;
    ZelRemoteEntityConnectComplete(r, success);
    if (success)
        ZelTransactionManagerConnectionSucceeded(&r->transactions);
    else
    {
        ZelTransactionManagerConnectionFailed(&r->transactions);
        // True means that the entity has given the connection up and this thread must free it;
        // otherwise it is not this thread's to free.
        if (ZelRemoteEntityRemoveConnection(r, c))
            FreeConnection(stack, c);
    }
    ZelRemoteEntityRelease(r);
}

void ZelProtocolStackConnectComplete(ZelTransportReceiver *receiver, ZelTransportConnection *,
                                     void *stackConnection, ZelBool success)
{
    ZelProtocolStack *stack = StackFromReceiver(receiver);
    EnterCallback(stack);
    ConnectComplete(stack, stackConnection, success);
    LeaveCallback(stack);
}

// Handles the end of a connection by the state it was in. A new one belongs to the list and is
// freed directly, a bound one is first taken from its entity, and one already closing or closed is
// left to whoever changed its state.
static void ConnectionClosed(ZelProtocolStack *stack, void *stackConnection)
{
    ZelStackConnection *c = (ZelStackConnection *)stackConnection;
    ZelMutexLock(&stack->lock);
    ZelStackConnectionState state = c->state;
    ZelRemoteEntity *r = NULL;
    if (state == ZEL_STACK_CONNECTION_NEW)
    {
        c->state = ZEL_STACK_CONNECTION_CLOSED;
        NewListUnlink(stack, c);
    }
    else if (state == ZEL_STACK_CONNECTION_BOUND)
    {
        // Set under the lock, so a second report for the same connection finds it closed and does
        // nothing.
        c->state = ZEL_STACK_CONNECTION_CLOSED;
        r = c->remote;
        ZelRemoteEntityAddReference_(r);
    }
    ZelMutexUnlock(&stack->lock);
    if (state == ZEL_STACK_CONNECTION_NEW)
        FreeConnection(stack, c);
    else if (r != NULL)
    {
        if (ZelRemoteEntityRemoveConnection(r, c))
            FreeConnection(stack, c);
        // Released last, since this may be the final reference and send the entity to deletion.
        ZelRemoteEntityRelease(r);
    }
}

void ZelProtocolStackConnectionClosed(ZelTransportReceiver *receiver, ZelTransportConnection *,
                                      void *stackConnection)
{
    ZelProtocolStack *stack = StackFromReceiver(receiver);
    EnterCallback(stack);
    ConnectionClosed(stack, stackConnection);
    LeaveCallback(stack);
}

void ZelProtocolStackProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *,
                                 void *stackConnection, const ZelUint8 *data, ZelUint32 length, ZelUint32 reserved,
                                 ZelUint32 passOn)
{
    ZelProtocolStack *stack = StackFromReceiver(receiver);
    EnterCallback(stack);
    ZelStackConnection *c = (ZelStackConnection *)stackConnection;
    // A false result is treated like a close reported by the transport. The connection may be
    // freed by this, so c is not used afterwards.
    if (!ZelStackConnectionProcessData(c, data, length, reserved, passOn))
        ConnectionClosed(stack, stackConnection);
    LeaveCallback(stack);
}

// Hands packet to the remote entity of its source.
static void ProcessParsed(ZelProtocolStack *stack, const ZelPacket *packet, ZelTransport *transport,
                          const ZelTransportAddress *source, void *tunnelContext, ZelBool tunnel)
{
    const char *uri = ZelPacketGetSrcUriCStr(packet);
    // A datagram's source address is checked against the entity named in the packet, while a
    // packet from a tunnel has no such address and is looked up by URI alone. Both ways create the
    // entity if it is missing.
    ZelRemoteEntity *r = tunnel ? ZelProtocolStackGetRemoteByTunnel(stack, uri, tunnelContext)
                                : ZelProtocolStackGetRemote(stack, uri, 1, transport, source, NULL, ZEL_TRUE);
    // Without an entity the packet is dropped; the lookup has already logged a missing listener or
    // a mismatched source.
    if (r != NULL)
    {
        ZelRemoteEntityProcessPacket(r, packet);
        ZelRemoteEntityRelease(r);
    }
}

// Returns a packet that the caller must free with ZelPacketFree, or NULL on a syntax error.
ZelPacket *ZelProtocolStackParsePacket(ZelProtocolStack *stack, const char *text, ZelUint32 length)
{
    // Logged before parsing, so the text of a packet that cannot be parsed is seen too. The NULL
    // state says that the text is complete and not one piece of a stream.
    ZelProtocolStackLogText(ZEL_LOG_LEVEL_RECEIVED, text, length, NULL);
    ZelPacket *packet = ZelPacketParse(text, length, stack->allocator);
    if (packet == NULL)
        LOG(ZEL_LOG_LEVEL_ERROR, "Syntax Error");
    return packet;
}

static void ProcessParsedText(ZelProtocolStack *stack, const char *text, ZelUint32 length, ZelTransport *transport,
                              const ZelTransportAddress *source, void *tunnelContext, ZelBool tunnel)
{
    ZelPacket *packet = ZelProtocolStackParsePacket(stack, text, length);
    if (packet == NULL)
        return;
    ProcessParsed(stack, packet, transport, source, tunnelContext, tunnel);
    // The packet is freed as soon as processing returns, so it is valid for the entity only during
    // that call.
    ZelPacketFree(packet);
}

void ZelProtocolStackProcessPacket(ZelTransportReceiver *receiver, ZelTransportSocket *, const ZelUint8 *data,
                                   ZelUint32 length, ZelTransport *transport, const ZelTransportAddress *source,
                                   const ZelTransportPacketInfo *)
{
    ZelProtocolStack *stack = StackFromReceiver(receiver);
    EnterCallback(stack);
    // The length goes along with the data, so the datagram needs no terminator.
    ProcessParsedText(stack, (const char *)data, length, transport, source, NULL, ZEL_FALSE);
    LeaveCallback(stack);
}

// The text must end with a zero, as its length is measured here.
void ZelProtocolStackProcessPacketFromTunnel(ZelProtocolStack *stack, const char *text, void *tunnelContext)
{
    ProcessParsedText(stack, text, (ZelUint32)strlen(text), NULL, NULL, tunnelContext, ZEL_TRUE);
}

void ZelProtocolStackProcessParsedPacketFromTunnel(ZelProtocolStack *stack, const ZelPacket *packet,
                                                   void *tunnelContext)
{
    // The packet remains the caller's and is not freed here, unlike one parsed from text.
    ProcessParsed(stack, packet, NULL, NULL, tunnelContext, ZEL_TRUE);
}

// Finds the entity for a packet that came over a connection, binding the connection to it on the
// first packet. The result carries a reference to release; NULL means that the connection is
// closing or closed, or that no entity could be made.
ZelRemoteEntity *ZelProtocolStackBindConnection(ZelProtocolStack *stack, ZelStackConnection *c,
                                                const ZelPacket *packet)
{
    ZelStackConnection *replaced = NULL;
    ZelRemoteEntity *r = NULL;
    ZelMutexLock(&stack->lock);
    switch (c->state)
    {
    case ZEL_STACK_CONNECTION_BOUND:
        // Once bound, a connection keeps its entity: the source URI of later packets is not looked
        // at here.
        r = c->remote;
        ZelRemoteEntityAddReference_(r);
        break;
    case ZEL_STACK_CONNECTION_NEW:
    {
        const char *uri = ZelPacketGetSrcUriCStr(packet);
        r = FindLocked(stack, uri);
        if (r != NULL)
            ZelRemoteEntityAddReference_(r);
        else
        {
            // The entity is made for the listener that accepted the connection and gets no
            // address.
            ZelProtocolStackListener *l = ListenerForSocket(stack, c->socket);
            if (l != NULL)
                r = NewRemote(stack, uri, ZelStringCStr(&l->localUri), &l->registration->config,
                              l->registration->transport, l->socket, NULL);
            if (r != NULL && !ZelProtocolStackInsertRemote(stack, r))
            {
                // The lock is dropped before the entity is deleted. The connection has not been
                // changed and is still new and on its list.
                ZelMutexUnlock(&stack->lock);
                DeleteRemote(stack, r);
                return NULL;
            }
        }
        // With no entity the connection stays on the new list, where expiry or a stop can still
        // close it.
        if (r == NULL)
            break;
        // Leaving the list and becoming bound happen in one hold of the lock, so a concurrent
        // expiry or close sees either a new connection or a bound one, never something in between.
        NewListUnlink(stack, c);
        c->state = ZEL_STACK_CONNECTION_BOUND;
        c->remote = r;
        // Hands back the inbound connection that the new one displaces, if there is one to free;
        // that is done after the lock is released.
        replaced = ZelRemoteEntitySetInboundConnection(r, c);
        ZelTransactionManagerConnectionSucceeded(&r->transactions);
        break;
    }
    default:
        break;
    }
    ZelMutexUnlock(&stack->lock);
    if (replaced != NULL)
        FreeConnection(stack, replaced);
    return r;
}

void ZelProtocolStackLogStatistics(ZelProtocolStack *stack)
{
    // Held for the whole walk, which keeps every entity in the table and so makes references
    // unnecessary. Lookups and releases wait until the last entity is logged.
    ZelMutexLock(&stack->lock);
    for (ZelListNode_ZelPair_ZelString__ZelVoidPtr *n = ZelUnordered_ZelString__ZelVoidPtrBegin(&stack->remotes);
         n != ZelUnordered_ZelString__ZelVoidPtrEnd(&stack->remotes);
         n = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(n))
        ZelRemoteEntityLogStatistics((ZelRemoteEntity *)n->value.second);
    ZelMutexUnlock(&stack->lock);
}
