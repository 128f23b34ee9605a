// ZelAsyncSender: an unbounded-looking send for a non-blocking stream
// socket. Callers on any thread append data and return at once; the bytes go
// out from the socket engine's thread whenever the socket is writable. It
// buffers up to 10 MiB, reports congestion (a socket that stays unwritable)
// and its end, and closes gracefully once the buffer has drained.
//
// States: 0 open -> (shutdown with data) 1 closing -> (drained) 2 closed; 0
// -> 2 by close now or by a send error. onClose is called exactly once, on
// the move to 2, without the sender's mutex held.
#ifndef ZEL_ASYNC_SENDER_H
#define ZEL_ASYNC_SENDER_H

#include "ZelMutex.h"
#include "ZelSocket.h"
#include "ZelSocketEngine.h"
#include "ZelString.h"
#include "ZelTypes.h"

#define ZEL_ASYNC_SENDER_MAX_BUFFER 10485760u

#define ZEL_ASYNC_SENDER_OPEN 0
#define ZEL_ASYNC_SENDER_CLOSING 1
#define ZEL_ASYNC_SENDER_CLOSED 2

typedef struct ZelAsyncSender ZelAsyncSender;
typedef void (*ZelAsyncSenderCloseCallback)(ZelAsyncSender *sender, ZelTransportStatus status);

struct ZelAsyncSender
{
    ZelMutex mutex;
    // The bytes not yet sent are buffer[sent, length): what a send takes is
    // dropped from the front only once it is half the buffer or all of it,
    // so draining a large backlog in socket-sized pieces stays linear.
    ZelString buffer;
    ZelUint32 sent;
    ZelInt32 state;
    ZelSocketListener *listener;
    ZelAsyncSenderCloseCallback onClose;
    ZelTime congestedSince;
    void *owner;
};

ZelAsyncSender *ZelAsyncSenderConstruct(ZelAsyncSender *sender, ZelSocketListener *listener,
                                        ZelAsyncSenderCloseCallback onClose, void *owner, ZelAllocator *allocator);
void ZelAsyncSenderDestruct(ZelAsyncSender *sender);
// Appends the buffers in order; false (nothing kept) when closing or closed,
// beyond 10 MiB buffered, or when memory or arming fails (logged).
ZelBool ZelAsyncSenderSendMsg(ZelAsyncSender *sender, const ZelGatherBuffer *buffers, ZelUint32 count);
ZelBool ZelAsyncSenderSend(ZelAsyncSender *sender, const void *data, ZelUint32 length);
ZelBool ZelAsyncSenderSetSocketListener(ZelAsyncSender *sender, ZelSocketListener *listener);
// Closes once the buffer is empty (at once when it is).
void ZelAsyncSenderShutDown(ZelAsyncSender *sender);
void ZelAsyncSenderCloseNow(ZelAsyncSender *sender);
static inline void *ZelAsyncSenderGetOwner(const ZelAsyncSender *sender) { return sender->owner; }

#endif  // ZEL_ASYNC_SENDER_H
