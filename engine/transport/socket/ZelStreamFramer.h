// Stream framers: restore packet boundaries on stream connections.
//
// ZelStreamFramer is the four-member interface every framer starts with
// (process received bytes, frame and send a gather list, reset, context).
// ZelPacketStreamFramer frames with an 8-byte header ('Q', 'Z', 0, type,
// 32-bit big-endian length) before each fragment; ZelRtpStreamFramer with
// the 16-bit length of RFC 4571. In complete-only mode whole packets are
// delivered; in partial mode each piece as it arrives, marked when it ends a
// packet.
//
// A deliver callback may destroy or reset its framer: the parse in progress
// then ends right after the callback. Threads: one framer per connection;
// receiving and sending share nothing but the allocator.
#ifndef ZEL_STREAM_FRAMER_H
#define ZEL_STREAM_FRAMER_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

typedef struct ZelStreamFramer ZelStreamFramer;

// data is valid only during the call.
typedef void (*ZelStreamFramerDeliverFunc)(ZelStreamFramer *framer, const ZelUint8 *data, ZelUint32 length,
                                           ZelBool complete, ZelUint32 reserved, void *userData);
typedef ZelBool (*ZelStreamFramerSendFunc)(ZelStreamFramer *framer, const ZelGatherBuffer *buffers, ZelUint32 count,
                                           void *argument);

struct ZelStreamFramer
{
    ZelBool (*processData)(ZelStreamFramer *framer, void *context, const ZelUint8 *data, ZelUint32 length,
                           ZelUint32 reserved, ZelStreamFramerDeliverFunc deliver, void *userData);
    ZelBool (*sendMsg)(ZelStreamFramer *framer, void *context, const ZelGatherBuffer *buffers, ZelUint32 count,
                       ZelBool complete, ZelStreamFramerSendFunc send, void *argument);
    void (*reset)(ZelStreamFramer *framer, void *context);
    void *context;
};

// The largest packet a complete-only packet framer buffers by default.
#define ZEL_PACKET_STREAM_FRAMER_DEFAULT_LIMIT (16u << 20)

typedef struct ZelPacketStreamFramer
{
    ZelStreamFramer framer;
    ZelString buffer;
    ZelUint32 remaining;
    ZelBool *abortFlag;  // of the parse in progress, or null
    ZelUint8 lastFragment;
    ZelUint32 limit;
    ZelAllocator *allocator;
} ZelPacketStreamFramer;

ZelPacketStreamFramer *ZelPacketStreamFramerConstruct(ZelPacketStreamFramer *framer, ZelBool completeOnly,
                                                      ZelAllocator *allocator);
// A complete-only framer refuses (as a malformed stream) a packet that
// announces more than limit bytes.
ZelPacketStreamFramer *ZelPacketStreamFramerConstructWithLimit(ZelPacketStreamFramer *framer, ZelBool completeOnly,
                                                               ZelUint32 limit, ZelAllocator *allocator);
void ZelPacketStreamFramerDestruct(ZelPacketStreamFramer *framer);

#define ZEL_RTP_STREAM_FRAMER_MAX_PACKET 65535u

typedef struct ZelRtpStreamFramer
{
    ZelStreamFramer framer;
    ZelString pending;
    ZelString buffer;
    ZelUint32 remaining;
    ZelBool *abortFlag;
    ZelAllocator *allocator;
} ZelRtpStreamFramer;

ZelRtpStreamFramer *ZelRtpStreamFramerConstruct(ZelRtpStreamFramer *framer, ZelBool completeOnly,
                                                ZelAllocator *allocator);
void ZelRtpStreamFramerDestruct(ZelRtpStreamFramer *framer);

// Calls through the interface.
static inline ZelBool ZelStreamFramerProcessData(ZelStreamFramer *f, const ZelUint8 *data, ZelUint32 length,
                                                 ZelStreamFramerDeliverFunc deliver, void *userData)
{
    return f->processData(f, f->context, data, length, 0, deliver, userData);
}
static inline ZelBool ZelStreamFramerSendMsg(ZelStreamFramer *f, const ZelGatherBuffer *buffers, ZelUint32 count,
                                             ZelBool complete, ZelStreamFramerSendFunc send, void *argument)
{
    return f->sendMsg(f, f->context, buffers, count, complete, send, argument);
}
static inline void ZelStreamFramerReset(ZelStreamFramer *f) { f->reset(f, f->context); }

#endif  // ZEL_STREAM_FRAMER_H
