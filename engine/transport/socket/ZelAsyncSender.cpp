// The async sender.
#include "ZelAsyncSender.h"

#include "ZelLog.h"
#include "ZelTime.h"
#include "ZelTransport.h"

#define ZEL_AS_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelTransportGetLogCategory(), __VA_ARGS__)

static void ZelAsyncSenderSendReady_(ZelSocketListener *listener, void *userData);
static void ZelAsyncSenderSendBlocked_(ZelSocketListener *listener, void *userData);

// Under the sender's mutex: the bytes still to send.
static ZelUint32 ZelAsyncSenderPending_(const ZelAsyncSender *sender)
{
    return ZelStringLength(&sender->buffer) - sender->sent;
}

// Under the sender's mutex: drops the bytes already sent from the front.
static void ZelAsyncSenderCompact_(ZelAsyncSender *sender)
{
    ZelStringErase(&sender->buffer, 0, sender->sent);
    sender->sent = 0;
}

// Under the sender's mutex. The wake-up a waiting engine is owed goes into
// *wakeupOwed, for the caller to write after releasing the mutex: the woken
// engine's first act is the ready callback, which takes that mutex.
static ZelBool ZelAsyncSenderArm_(ZelAsyncSender *sender, const char *prefix, ZelSocketEngine **wakeupOwed)
{
    ZelInt32 result = ZelSocketListenerSetCallbackAndNegative(sender->listener, ZelAsyncSenderSendReady_,
                                                              ZelAsyncSenderSendBlocked_,
                                                              ZEL_SOCKET_CONDITION_WRITABLE, sender, wakeupOwed);
    if (result == 1)
    {
        ZEL_AS_LOG(ZEL_LOG_LEVEL_ERROR, "%sSet listener callback failed.", prefix);
        return ZEL_FALSE;
    }
    if (result == 2)
    {
        ZEL_AS_LOG(ZEL_LOG_LEVEL_ERROR, "%sSet negative listener callback failed.", prefix);
        ZelSocketListenerSetCallback(sender->listener, NULL, ZEL_SOCKET_CONDITION_WRITABLE, NULL);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Without the sender's mutex: clearing a callback waits for a running one,
// and a running ready callback may be waiting for the mutex.
static void ZelAsyncSenderDisarm_(ZelSocketListener *listener)
{
    if (listener != NULL)
        ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKET_CONDITION_WRITABLE, NULL);
}

ZelAsyncSender *ZelAsyncSenderConstruct(ZelAsyncSender *sender, ZelSocketListener *listener,
                                        ZelAsyncSenderCloseCallback onClose, void *owner, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&sender->mutex) == NULL)
        return NULL;
    if (ZelStringConstructDefault(&sender->buffer, allocator) == NULL)
    {
        ZelMutexDestruct(&sender->mutex);
        return NULL;
    }
    sender->sent = 0;
    sender->state = ZEL_ASYNC_SENDER_OPEN;
    sender->listener = listener;
    sender->onClose = onClose;
    sender->congestedSince = ZEL_TIME_MAX;
    sender->owner = owner;
    return sender;
}

void ZelAsyncSenderDestruct(ZelAsyncSender *sender)
{
    ZelAsyncSenderCloseNow(sender);
    ZelStringDestruct(&sender->buffer);
    ZelMutexDestruct(&sender->mutex);
}

ZelBool ZelAsyncSenderSendMsg(ZelAsyncSender *sender, const ZelGatherBuffer *buffers, ZelUint32 count)
{
    ZelMutexLock(&sender->mutex);
    if (sender->state != ZEL_ASYNC_SENDER_OPEN)
    {
        ZelMutexUnlock(&sender->mutex);
        return ZEL_FALSE;
    }
    ZelUint64 old = ZelAsyncSenderPending_(sender), added = 0;
    for (ZelUint32 i = 0; i < count; i++)
        added += buffers[i].length;
    ZelUint64 needed = old + added;
    if (needed > ZEL_ASYNC_SENDER_MAX_BUFFER)
    {
        ZelMutexUnlock(&sender->mutex);
        ZEL_AS_LOG(ZEL_LOG_LEVEL_ERROR,
                   "Send failed. Send buffer for async sender %p full: requested send capacity %lu (%lu old + %lu new) > "
                   "max buffer size %lu.",
                   (void *)sender, (unsigned long)needed, (unsigned long)old, (unsigned long)added,
                   (unsigned long)ZEL_ASYNC_SENDER_MAX_BUFFER);
        return ZEL_FALSE;
    }
    // Reserving always reallocates (it may also shrink), so it runs only
    // when the capacity falls short: appending many small sends stays linear.
    // The bytes already sent go first then, as the copy is made anyway.
    if (sender->sent > 0 && ZelStringLength(&sender->buffer) + added > sender->buffer.capacity)
        ZelAsyncSenderCompact_(sender);
    if (needed > sender->buffer.capacity && !ZelStringReserve(&sender->buffer, (ZelUint32)needed))
    {
        ZelMutexUnlock(&sender->mutex);
        ZEL_AS_LOG(ZEL_LOG_LEVEL_ERROR, "Send failed. String reserve for async sender %p buffer capacity %lu failed.",
                   (void *)sender, (unsigned long)needed);
        return ZEL_FALSE;
    }
    for (ZelUint32 i = 0; i < count; i++)
        ZelStringAppendCStrLen(&sender->buffer, (const char *)buffers[i].data, buffers[i].length);
    ZelSocketEngine *wakeupOwed = NULL;
    if (old == 0 && sender->listener != NULL && added > 0 &&
        !ZelAsyncSenderArm_(sender, "Send failed. ", &wakeupOwed))
    {
        ZelStringErase(&sender->buffer, 0, ZelStringLength(&sender->buffer));
        sender->sent = 0;
        ZelMutexUnlock(&sender->mutex);
        ZelSocketEngineWriteOwedWakeup(wakeupOwed);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&sender->mutex);
    ZelSocketEngineWriteOwedWakeup(wakeupOwed);
    return ZEL_TRUE;
}

ZelBool ZelAsyncSenderSend(ZelAsyncSender *sender, const void *data, ZelUint32 length)
{
    ZelGatherBuffer one = {data, length};
    return ZelAsyncSenderSendMsg(sender, &one, 1);
}

ZelBool ZelAsyncSenderSetSocketListener(ZelAsyncSender *sender, ZelSocketListener *listener)
{
    ZelMutexLock(&sender->mutex);
    ZelSocketListener *old = sender->listener;
    ZelMutexUnlock(&sender->mutex);
    if (listener == old)
        return ZEL_TRUE;
    ZelAsyncSenderDisarm_(old);
    ZelMutexLock(&sender->mutex);
    ZelBool ok = ZEL_TRUE;
    ZelSocketEngine *wakeupOwed = NULL;
    {
        sender->listener = listener;
        sender->congestedSince = ZEL_TIME_MAX;
        if (sender->state != ZEL_ASYNC_SENDER_CLOSED && ZelAsyncSenderPending_(sender) > 0 && listener != NULL)
            ok = ZelAsyncSenderArm_(sender, "", &wakeupOwed);
    }
    ZelMutexUnlock(&sender->mutex);
    ZelSocketEngineWriteOwedWakeup(wakeupOwed);
    return ok;
}

// Called with the mutex released.
static void ZelAsyncSenderDoClose_(ZelAsyncSender *sender, ZelTransportStatus status)
{
    ZelMutexLock(&sender->mutex);
    ZelSocketListener *listener = sender->listener;
    sender->congestedSince = ZEL_TIME_MAX;
    ZelMutexUnlock(&sender->mutex);
    ZelAsyncSenderDisarm_(listener);
    if (status != ZEL_TRANSPORT_STATUS_OK)
        ZEL_AS_LOG(ZEL_LOG_LEVEL_DEBUG, "Abnormal async sender close: %s", ZelTransportStatusGetName(status));
    if (sender->onClose != NULL)
        sender->onClose(sender, status);
}

void ZelAsyncSenderShutDown(ZelAsyncSender *sender)
{
    ZelMutexLock(&sender->mutex);
    bool closeNow = false;
    if (sender->state == ZEL_ASYNC_SENDER_OPEN)
    {
        if (ZelAsyncSenderPending_(sender) > 0)
            sender->state = ZEL_ASYNC_SENDER_CLOSING;
        else
        {
            sender->state = ZEL_ASYNC_SENDER_CLOSED;
            closeNow = true;
        }
    }
    ZelMutexUnlock(&sender->mutex);
    if (closeNow)
        ZelAsyncSenderDoClose_(sender, ZEL_TRANSPORT_STATUS_OK);
}

void ZelAsyncSenderCloseNow(ZelAsyncSender *sender)
{
    ZelMutexLock(&sender->mutex);
    bool wasClosed = sender->state == ZEL_ASYNC_SENDER_CLOSED;
    sender->state = ZEL_ASYNC_SENDER_CLOSED;
    ZelMutexUnlock(&sender->mutex);
    if (!wasClosed)
        ZelAsyncSenderDoClose_(sender, ZEL_TRANSPORT_STATUS_OK);
}

static void ZelAsyncSenderSendReady_(ZelSocketListener *listener, void *userData)
{
    ZelAsyncSender *sender = (ZelAsyncSender *)userData;
    ZelMutexLock(&sender->mutex);
    int handle = listener->socket->handle;
    if (sender->congestedSince != ZEL_TIME_MAX)
    {
        ZelTime congested = ZelTimeGetCurrentMonotonicTime() - sender->congestedSince;
        ZEL_AS_LOG(ZEL_LOG_LEVEL_INFO, "Socket congestion cleared after %lld.%06ld ms on socket %u",
                   (long long)(congested / ZEL_TIME_NS_PER_MS), (long)(congested % ZEL_TIME_NS_PER_MS),
                   (unsigned)handle);
        sender->congestedSince = ZEL_TIME_MAX;
    }
    ZelUint32 buffered = ZelAsyncSenderPending_(sender);
    ZelUint32 sent = 0;
    ZelTransportStatus status =
        buffered > 0 ? ZelSocketSend(listener->socket, ZelStringCStr(&sender->buffer) + sender->sent, buffered, &sent)
                     : ZEL_TRANSPORT_STATUS_OK;
    if (status != ZEL_TRANSPORT_STATUS_OK)
    {
        ZEL_AS_LOG(ZEL_LOG_LEVEL_DEBUG, "Send %lu bytes to socket %u failed: %s", (unsigned long)buffered,
                   (unsigned)handle, ZelTransportStatusGetName(status));
        bool wasClosed = sender->state == ZEL_ASYNC_SENDER_CLOSED;
        sender->state = ZEL_ASYNC_SENDER_CLOSED;
        ZelMutexUnlock(&sender->mutex);
        if (!wasClosed)
            ZelAsyncSenderDoClose_(sender, status);
        return;
    }
    ZEL_AS_LOG(ZEL_LOG_LEVEL_LEAVE, "Sent %lu bytes (of %lu buffered) on async sender to socket %u",
               (unsigned long)sent, (unsigned long)buffered, (unsigned)handle);
    sender->sent += sent;
    if (sender->sent >= ZelAsyncSenderPending_(sender))
        ZelAsyncSenderCompact_(sender);
    if (ZelAsyncSenderPending_(sender) > 0)
    {
        if (!ZelSocketListenerSetNegativeCallback(listener, ZelAsyncSenderSendBlocked_, ZEL_SOCKET_CONDITION_WRITABLE,
                                                  sender))
            ZEL_AS_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting negative write callback for async sender on socket %u",
                       (unsigned)handle);
        ZelMutexUnlock(&sender->mutex);
        return;
    }
    if (sender->state == ZEL_ASYNC_SENDER_CLOSING)
    {
        sender->state = ZEL_ASYNC_SENDER_CLOSED;
        ZelMutexUnlock(&sender->mutex);
        ZelAsyncSenderDoClose_(sender, ZEL_TRANSPORT_STATUS_OK);
        return;
    }
    ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKET_CONDITION_WRITABLE, NULL);
    ZelMutexUnlock(&sender->mutex);
}

static void ZelAsyncSenderSendBlocked_(ZelSocketListener *listener, void *userData)
{
    ZelAsyncSender *sender = (ZelAsyncSender *)userData;
    ZelMutexLock(&sender->mutex);
    if (sender->congestedSince == ZEL_TIME_MAX)
        sender->congestedSince = ZelTimeGetCurrentMonotonicTime();
    ZEL_AS_LOG(ZEL_LOG_LEVEL_WARNING, "Socket %u congested, %lu bytes buffered", (unsigned)listener->socket->handle,
               (unsigned long)ZelAsyncSenderPending_(sender));
    ZelSocketListenerSetNegativeCallback(listener, NULL, ZEL_SOCKET_CONDITION_WRITABLE, NULL);
    ZelMutexUnlock(&sender->mutex);
}
