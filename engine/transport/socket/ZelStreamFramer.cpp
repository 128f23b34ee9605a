// The packet and RTP stream framers.
#include "ZelStreamFramer.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelTransport.h"

#define ZEL_FRAMER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelTransportGetLogCategory(), __VA_ARGS__)

namespace {

const ZelUint32 kHeader = 8;
const ZelUint32 kLocalBuffers = 16;

ZelUint32 ReadBig32(const ZelUint8 *p)
{
    return (ZelUint32)p[0] << 24 | (ZelUint32)p[1] << 16 | (ZelUint32)p[2] << 8 | p[3];
}

// True for a valid header; *last tells a type-0 fragment.
bool CheckHeader(const ZelUint8 *p, bool *last)
{
    if (p[0] != 'Q' || p[1] != 'Z' || p[2] != 0 || p[3] > 1)
    {
        ZEL_FRAMER_LOG(ZEL_LOG_LEVEL_ERROR, "Malformed header on packet stream");
        return false;
    }
    *last = p[3] == 0;
    return true;
}

void Consume(ZelString *buffer, ZelUint32 count)
{
    if (count > 0)
        ZelStringErase(buffer, 0, count);
}

// Packet framer ------------------------------------------------------------------------

ZelPacketStreamFramer *PacketOf(void *context)
{
    return (ZelPacketStreamFramer *)context;
}

bool PacketParsePartial(ZelPacketStreamFramer *f, ZelStreamFramerDeliverFunc deliver, void *userData, ZelBool *abort)
{
    ZelUint32 at = 0;
    while (at < f->buffer.length)
    {
        const ZelUint8 *data = (const ZelUint8 *)f->buffer.data;
        ZelUint32 left = f->buffer.length - at;
        if (f->remaining != 0)
        {
            ZelUint32 piece = f->remaining < left ? f->remaining : left;
            f->remaining -= piece;
            ZelBool complete = f->lastFragment && f->remaining == 0;
            ZEL_FRAMER_LOG(ZEL_LOG_LEVEL_RECEIVED, "Calling callback for partial packet received, %lu bytes, complete=%s",
                           (unsigned long)piece, complete ? "TRUE" : "FALSE");
            deliver(&f->framer, data + at, piece, complete, 0, userData);
            if (*abort)
                return true;
            at += piece;
            continue;
        }
        if (left < kHeader)
            break;
        bool last;
        if (!CheckHeader(data + at, &last))
            return false;
        f->lastFragment = last ? 1 : 0;
        f->remaining = ReadBig32(data + at + 4);
        at += kHeader;
    }
    Consume(&f->buffer, at);
    return true;
}

bool PacketParseCompleteOnly(ZelPacketStreamFramer *f, ZelStreamFramerDeliverFunc deliver, void *userData,
                             ZelBool *abort)
{
    ZelUint32 consumed = 0;  // bytes of delivered packets
    ZelUint32 at = 0;        // the header being looked at
    ZelUint64 packetLength = 0;
    while ((ZelUint64)at + kHeader <= f->buffer.length)
    {
        ZelUint8 *data = (ZelUint8 *)f->buffer.data;
        bool last;
        if (!CheckHeader(data + at, &last))
            return false;
        ZelUint32 length = ReadBig32(data + at + 4);
        packetLength += length;
        if (packetLength > f->limit)
        {
            ZEL_FRAMER_LOG(ZEL_LOG_LEVEL_ERROR, "Malformed header on packet stream: packet of more than %lu bytes",
                           (unsigned long)f->limit);
            return false;
        }
        ZelUint64 end = (ZelUint64)at + kHeader + length;
        if (end > f->buffer.length)
            break;
        if (!last)
        {
            at = (ZelUint32)end;
            continue;
        }
        // Join the fragments' data in place over the headers between them.
        ZelUint32 write = consumed, read = consumed;
        while (read < end)
        {
            ZelUint32 fragment = ReadBig32(data + read + 4);
            memmove(data + write, data + read + kHeader, fragment);
            write += fragment;
            read += kHeader + fragment;
        }
        ZelUint32 total = write - consumed;
        ZEL_FRAMER_LOG(ZEL_LOG_LEVEL_RECEIVED, "Calling callback for complete packet received, %lu bytes",
                       (unsigned long)total);
        deliver(&f->framer, data + consumed, total, ZEL_TRUE, 0, userData);
        if (*abort)
            return true;
        consumed = at = (ZelUint32)end;
        packetLength = 0;
    }
    Consume(&f->buffer, consumed);
    return true;
}

ZelBool PacketProcess(ZelPacketStreamFramer *f, const ZelUint8 *data, ZelUint32 length,
                      ZelStreamFramerDeliverFunc deliver, void *userData, bool completeOnly)
{
    if (ZelStringAppendCStrLen(&f->buffer, (const char *)data, length) == NULL)
        return ZEL_FALSE;
    ZelBool abort = ZEL_FALSE;
    f->abortFlag = &abort;
    bool ok = completeOnly ? PacketParseCompleteOnly(f, deliver, userData, &abort)
                           : PacketParsePartial(f, deliver, userData, &abort);
    if (!abort)
        f->abortFlag = NULL;
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool PacketProcessPartial(ZelStreamFramer *, void *context, const ZelUint8 *data, ZelUint32 length, ZelUint32,
                             ZelStreamFramerDeliverFunc deliver, void *userData)
{
    return PacketProcess(PacketOf(context), data, length, deliver, userData, false);
}

ZelBool PacketProcessCompleteOnly(ZelStreamFramer *, void *context, const ZelUint8 *data, ZelUint32 length, ZelUint32,
                                  ZelStreamFramerDeliverFunc deliver, void *userData)
{
    return PacketProcess(PacketOf(context), data, length, deliver, userData, true);
}

// Sends header + buffers through a local or allocated gather list.
ZelBool SendWithHeader(ZelStreamFramer *framer, ZelAllocator *allocator, const ZelGatherBuffer *head,
                       ZelUint32 headCount, const ZelGatherBuffer *buffers, ZelUint32 count,
                       ZelStreamFramerSendFunc send, void *argument)
{
    ZelUint32 total = headCount + count;
    ZelGatherBuffer local[kLocalBuffers];
    ZelGatherBuffer *list = local;
    if (total > kLocalBuffers)
    {
        list = (ZelGatherBuffer *)ZelAllocatorAllocate(allocator, total * (ZelUint32)sizeof(ZelGatherBuffer));
        if (list == NULL)
            return ZEL_FALSE;
    }
    memcpy(list, head, headCount * sizeof(ZelGatherBuffer));
    if (count > 0)
        memcpy(list + headCount, buffers, count * sizeof(ZelGatherBuffer));
    ZelBool sent = send(framer, list, total, argument);
    if (list != local)
        ZelAllocatorDeallocate(allocator, list, total * (ZelUint32)sizeof(ZelGatherBuffer));
    return sent;
}

ZelBool PacketSendMsg(ZelStreamFramer *framer, void *context, const ZelGatherBuffer *buffers, ZelUint32 count,
                      ZelBool complete, ZelStreamFramerSendFunc send, void *argument)
{
    ZelPacketStreamFramer *f = PacketOf(context);
    ZelUint64 length = 0;
    for (ZelUint32 i = 0; i < count; i++)
        length += buffers[i].length;
    if (length > 0xFFFFFFFFu)
        return ZEL_FALSE;
    ZelUint8 header[kHeader] = {'Q', 'Z', 0, (ZelUint8)(complete ? 0 : 1), (ZelUint8)(length >> 24),
                                (ZelUint8)(length >> 16), (ZelUint8)(length >> 8), (ZelUint8)length};
    ZelGatherBuffer head = {header, kHeader};
    // Up to 15 caller buffers fit the local list with the header.
    return SendWithHeader(framer, f->allocator, &head, 1, buffers, count, send, argument);
}

void PacketReset(ZelStreamFramer *, void *context)
{
    ZelPacketStreamFramer *f = PacketOf(context);
    ZelStringErase(&f->buffer, 0, f->buffer.length);
    f->remaining = 0;
    if (f->abortFlag != NULL)
        *f->abortFlag = ZEL_TRUE;
    f->abortFlag = NULL;
    f->lastFragment = 0;
}

// RTP framer ----------------------------------------------------------------------------

ZelRtpStreamFramer *RtpOf(void *context)
{
    return (ZelRtpStreamFramer *)context;
}

ZelBool RtpProcess(ZelRtpStreamFramer *f, const ZelUint8 *bytes, ZelUint32 count, ZelStreamFramerDeliverFunc deliver,
                   void *userData, bool completeOnly)
{
    if (ZelStringAppendCStrLen(&f->buffer, (const char *)bytes, count) == NULL)
        return ZEL_FALSE;
    ZelBool abort = ZEL_FALSE;
    f->abortFlag = &abort;
    ZelUint32 at = 0;
    while (at < f->buffer.length)
    {
        const ZelUint8 *data = (const ZelUint8 *)f->buffer.data;
        ZelUint32 left = f->buffer.length - at;
        if (f->remaining != 0)
        {
            if (completeOnly)
            {
                if (left < f->remaining)
                    break;
                ZEL_FRAMER_LOG(ZEL_LOG_LEVEL_RECEIVED, "Calling callback for complete packet received, %lu bytes",
                               (unsigned long)f->remaining);
                ZelUint32 length = f->remaining;
                f->remaining = 0;
                deliver(&f->framer, data + at, length, ZEL_TRUE, 0, userData);
                if (abort)
                    return ZEL_TRUE;
                at += length;
            }
            else
            {
                ZelUint32 piece = f->remaining < left ? f->remaining : left;
                f->remaining -= piece;
                ZelBool complete = f->remaining == 0;
                ZEL_FRAMER_LOG(ZEL_LOG_LEVEL_RECEIVED,
                               "Calling callback for partial packet received, %lu bytes, complete=%s",
                               (unsigned long)piece, complete ? "TRUE" : "FALSE");
                deliver(&f->framer, data + at, piece, complete, 0, userData);
                if (abort)
                    return ZEL_TRUE;
                at += piece;
            }
            continue;
        }
        if (left < 2)
            break;
        f->remaining = (ZelUint32)data[at] << 8 | data[at + 1];
        at += 2;
    }
    Consume(&f->buffer, at);
    f->abortFlag = NULL;
    return ZEL_TRUE;
}

ZelBool RtpProcessPartial(ZelStreamFramer *, void *context, const ZelUint8 *data, ZelUint32 length, ZelUint32,
                          ZelStreamFramerDeliverFunc deliver, void *userData)
{
    return RtpProcess(RtpOf(context), data, length, deliver, userData, false);
}

ZelBool RtpProcessCompleteOnly(ZelStreamFramer *, void *context, const ZelUint8 *data, ZelUint32 length, ZelUint32,
                               ZelStreamFramerDeliverFunc deliver, void *userData)
{
    return RtpProcess(RtpOf(context), data, length, deliver, userData, true);
}

ZelBool RtpSendMsg(ZelStreamFramer *framer, void *context, const ZelGatherBuffer *buffers, ZelUint32 count,
                   ZelBool complete, ZelStreamFramerSendFunc send, void *argument)
{
    ZelRtpStreamFramer *f = RtpOf(context);
    if (!complete)
    {
        for (ZelUint32 i = 0; i < count; i++)
        {
            if (ZelStringAppendCStrLen(&f->pending, (const char *)buffers[i].data, buffers[i].length) == NULL)
            {
                ZelStringErase(&f->pending, 0, f->pending.length);
                return ZEL_FALSE;
            }
        }
        return ZEL_TRUE;
    }
    ZelUint64 length = f->pending.length;
    for (ZelUint32 i = 0; i < count; i++)
        length += buffers[i].length;
    if (length > ZEL_RTP_STREAM_FRAMER_MAX_PACKET)
    {
        ZelStringErase(&f->pending, 0, f->pending.length);
        return ZEL_FALSE;
    }
    ZelUint8 header[2] = {(ZelUint8)(length >> 8), (ZelUint8)length};
    ZelGatherBuffer head[2] = {{header, 2}, {f->pending.data, f->pending.length}};
    ZelBool sent = SendWithHeader(framer, f->allocator, head, f->pending.length > 0 ? 2 : 1, buffers, count, send,
                                  argument);
    ZelStringErase(&f->pending, 0, f->pending.length);
    return sent;
}

void RtpReset(ZelStreamFramer *, void *context)
{
    ZelRtpStreamFramer *f = RtpOf(context);
    ZelStringErase(&f->pending, 0, f->pending.length);
    ZelStringErase(&f->buffer, 0, f->buffer.length);
    f->remaining = 0;
    if (f->abortFlag != NULL)
        *f->abortFlag = ZEL_TRUE;
    f->abortFlag = NULL;
}

}  // namespace

ZelPacketStreamFramer *ZelPacketStreamFramerConstructWithLimit(ZelPacketStreamFramer *framer, ZelBool completeOnly,
                                                               ZelUint32 limit, ZelAllocator *allocator)
{
    memset((void *)framer, 0, sizeof(*framer));
    if (ZelStringConstructDefault(&framer->buffer, allocator) == NULL)
        return NULL;
    framer->framer.processData = completeOnly ? PacketProcessCompleteOnly : PacketProcessPartial;
    framer->framer.sendMsg = PacketSendMsg;
    framer->framer.reset = PacketReset;
    framer->framer.context = framer;
    framer->limit = limit;
    framer->allocator = allocator;
    return framer;
}

ZelPacketStreamFramer *ZelPacketStreamFramerConstruct(ZelPacketStreamFramer *framer, ZelBool completeOnly,
                                                      ZelAllocator *allocator)
{
    return ZelPacketStreamFramerConstructWithLimit(framer, completeOnly, ZEL_PACKET_STREAM_FRAMER_DEFAULT_LIMIT,
                                                   allocator);
}

void ZelPacketStreamFramerDestruct(ZelPacketStreamFramer *framer)
{
    if (framer->abortFlag != NULL)
        *framer->abortFlag = ZEL_TRUE;
    framer->abortFlag = NULL;
    ZelStringDestruct(&framer->buffer);
}

ZelRtpStreamFramer *ZelRtpStreamFramerConstruct(ZelRtpStreamFramer *framer, ZelBool completeOnly,
                                                ZelAllocator *allocator)
{
    memset((void *)framer, 0, sizeof(*framer));
    if (ZelStringConstructDefault(&framer->pending, allocator) == NULL)
        return NULL;
    if (ZelStringConstructDefault(&framer->buffer, allocator) == NULL)
    {
        ZelStringDestruct(&framer->pending);
        return NULL;
    }
    framer->framer.processData = completeOnly ? RtpProcessCompleteOnly : RtpProcessPartial;
    framer->framer.sendMsg = RtpSendMsg;
    framer->framer.reset = RtpReset;
    framer->framer.context = framer;
    framer->allocator = allocator;
    return framer;
}

void ZelRtpStreamFramerDestruct(ZelRtpStreamFramer *framer)
{
    if (framer->abortFlag != NULL)
        *framer->abortFlag = ZEL_TRUE;
    framer->abortFlag = NULL;
    ZelStringDestruct(&framer->pending);
    ZelStringDestruct(&framer->buffer);
}
