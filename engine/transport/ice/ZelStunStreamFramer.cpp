// The STUN stream framer.
#include "ZelStunStreamFramer.h"

#include "ZelAssert.h"
#include "ZelLog.h"
#include "ZelStunMessage.h"
#include "ZelTransport.h"

ZelStunStreamFramer *ZelStunStreamFramerConstruct(ZelStunStreamFramer *framer, ZelAllocator *allocator)
{
    if (ZelStringConstructDefault(&framer->buffer, allocator) == NULL)
        return NULL;
    framer->base.processData = ZelStunStreamFramerDataReceived;
    framer->base.sendMsg = ZelStunStreamFramerSendData;
    framer->base.reset = ZelStunStreamFramerReset;
    framer->base.context = framer;
    framer->pending = 0;
    framer->abortFlag = NULL;
    return framer;
}

void ZelStunStreamFramerDestruct(ZelStunStreamFramer *framer)
{
    // A parse of this framer is running further up the stack (the deliver
    // callback destroys it): tell it to stop touching the framer.
    if (framer->abortFlag != NULL)
        *framer->abortFlag = ZEL_TRUE;
    framer->abortFlag = NULL;
    ZelStringDestruct(&framer->buffer);
}

static ZelBool ZelStunStreamFramerParsePackets_(ZelStunStreamFramer *ss, ZelStreamFramerDeliverFunc deliver,
                                                void *userData)
{
    ZEL_ASSERT(ss->abortFlag == NULL);
    ZelBool destroyed = ZEL_FALSE;
    ss->abortFlag = &destroyed;
    ZelUint32 end = (ZelUint32)ss->buffer.length;
    ZelUint32 at = 0;
    while (at < end)
    {
        const ZelUint8 *data = (const ZelUint8 *)ss->buffer.data;
        ZelUint32 left = end - at;
        if (ss->pending == 0)
        {
            if (left < 4)
                break;
            if ((data[at] & 0xC0) != 0)
            {
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelTransportGetLogCategory(),
                               "Malformed packet on STUN packet stream");
                // The messages already delivered go, so that a caller who
                // feeds the framer again never gets them twice.
                if (at > 0)
                    ZelStringErase(&ss->buffer, 0, at);
                ss->abortFlag = NULL;
                return ZEL_FALSE;
            }
            ss->pending = ZEL_STUN_HEADER_LENGTH + ((ZelUint32)data[at + 2] << 8 | data[at + 3]);
        }
        if (left < ss->pending)
            break;
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_RECEIVED, ZelStunGetLogCategory(),
                       "Calling callback for complete packet received, %lu bytes", (unsigned long)ss->pending);
        deliver(&ss->base, data + at, ss->pending, ZEL_TRUE, 0, userData);
        if (destroyed)
            return ZEL_TRUE;
        at += ss->pending;
        ss->pending = 0;
    }
    if (at > 0)
        ZelStringErase(&ss->buffer, 0, at);
    ss->abortFlag = NULL;
    return ZEL_TRUE;
}

ZelBool ZelStunStreamFramerDataReceived(ZelStreamFramer *base, void *framer, const ZelUint8 *data, ZelUint32 length,
                                        ZelUint32 reserved, ZelStreamFramerDeliverFunc deliver, void *userData)
{
    (void)reserved;
    ZelStunStreamFramer *ss = (ZelStunStreamFramer *)framer;
    ZEL_ASSERT(framer == &ss->base && base == &ss->base);
    if (length > 0 && ZelStringAppendCStrLen(&ss->buffer, (const char *)data, length) == NULL)
        return ZEL_FALSE;
    return ZelStunStreamFramerParsePackets_(ss, deliver, userData);
}

ZelBool ZelStunStreamFramerSendData(ZelStreamFramer *base, void *framer, const ZelGatherBuffer *buffers,
                                    ZelUint32 count, ZelBool complete, ZelStreamFramerSendFunc send, void *argument)
{
    (void)complete;
    ZelStunStreamFramer *ss = (ZelStunStreamFramer *)framer;
    ZEL_ASSERT(framer == &ss->base && base == &ss->base);
    return send(base, buffers, count, argument);
}

void ZelStunStreamFramerReset(ZelStreamFramer *base, void *framer)
{
    ZelStunStreamFramer *ss = (ZelStunStreamFramer *)framer;
    ZEL_ASSERT(framer == &ss->base && base == &ss->base);
    ZelStringErase(&ss->buffer, 0, (ZelUint32)ss->buffer.length);
    ss->pending = 0;
    // A reset from inside a deliver callback ends the running parse, whose
    // positions point into the bytes just dropped.
    if (ss->abortFlag != NULL)
        *ss->abortFlag = ZEL_TRUE;
    ss->abortFlag = NULL;
}
