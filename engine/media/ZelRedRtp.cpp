#include "ZelRedRtp.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelRtpMedia.h"

ZelRedRtp *ZelRedRtpConstruct(ZelRedRtp *red, ZelAllocator *allocator)
{
    red->allocator = allocator;
    red->blocks = NULL;
    red->count = 0;
    red->capacity = 0;
    ZelDataBufferConstruct(&red->output, 0, allocator);
    return red;
}

void ZelRedRtpClearBlocks(ZelRedRtp *red)
{
    for (ZelUint32 i = 0; i < red->count; ++i)
        ZelRedRtpBlockDestruct(&red->blocks[i]);
    red->count = 0;
}

void ZelRedRtpDestruct(ZelRedRtp *red)
{
    ZelRedRtpClearBlocks(red);
    if (red->blocks)
        ZelAllocatorDeallocate(red->allocator, red->blocks, red->capacity * (ZelUint32)sizeof(ZelRedRtpBlock));
    red->blocks = NULL;
    red->capacity = 0;
    ZelDataBufferDestruct(&red->output);
}

static bool Reserve(ZelRedRtp *red, ZelUint32 needed)
{
    if (needed <= red->capacity)
        return true;
    ZelUint32 capacity = red->capacity ? red->capacity * 2 : 4;
    while (capacity < needed)
        capacity *= 2;
    ZelRedRtpBlock *blocks =
        (ZelRedRtpBlock *)ZelAllocatorAllocate(red->allocator, capacity * (ZelUint32)sizeof(ZelRedRtpBlock));
    if (blocks == NULL)
        return false;
    if (red->count)
        memcpy(blocks, red->blocks, red->count * sizeof(ZelRedRtpBlock));  // views move by bytes
    if (red->blocks)
        ZelAllocatorDeallocate(red->allocator, red->blocks, red->capacity * (ZelUint32)sizeof(ZelRedRtpBlock));
    red->blocks = blocks;
    red->capacity = capacity;
    return true;
}

ZelBool ZelRedRtpAssign(ZelRedRtp *red, const ZelRedRtp *source)
{
    if (red == source)
        return ZEL_TRUE;
    if (red->allocator != source->allocator && red->blocks)
    {
        ZelRedRtpClearBlocks(red);
        ZelAllocatorDeallocate(red->allocator, red->blocks, red->capacity * (ZelUint32)sizeof(ZelRedRtpBlock));
        red->blocks = NULL;
        red->capacity = 0;
    }
    red->allocator = source->allocator;
    if (!Reserve(red, source->count))
        return ZEL_FALSE;
    ZelRedRtpClearBlocks(red);
    for (ZelUint32 i = 0; i < source->count; ++i)
    {
        const ZelRedRtpBlock *s = &source->blocks[i];
        ZelRedRtpBlock *d = &red->blocks[i];
        d->payloadType = s->payloadType;
        d->timestampOffset = s->timestampOffset;
        d->allocator = s->allocator;
        ZelDataBufferConstructCopy(&d->data, &s->data);
    }
    red->count = source->count;
    return ZEL_TRUE;
}

ZelRedRtpBlock *ZelRedRtpBlockConstruct(ZelRedRtpBlock *block, ZelUint8 payloadType, ZelUint16 timestampOffset,
                                        const ZelDataBuffer *data, ZelAllocator *allocator)
{
    if (data->length > ZEL_RED_RTP_MAX_BLOCK)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRedRtpLogCategory, "RED Data size %u exceeds maximum 1024 bytes",
                       (unsigned)data->length);
        return NULL;
    }
    block->payloadType = payloadType;
    block->timestampOffset = timestampOffset;
    block->allocator = allocator;
    ZelDataBufferConstructCopy(&block->data, data);
    return block;
}

void ZelRedRtpBlockDestruct(ZelRedRtpBlock *block)
{
    ZelDataBufferDestruct(&block->data);
}

ZelBool ZelRedRtpAddBlock(ZelRedRtp *red, ZelUint8 payloadType, ZelUint16 timestampOffset,
                          const ZelDataBuffer *data)
{
    if (!Reserve(red, red->count + 1))
        return ZEL_FALSE;
    if (!ZelRedRtpBlockConstruct(&red->blocks[red->count], payloadType, timestampOffset, data, red->allocator))
        return ZEL_FALSE;
    red->count++;
    return ZEL_TRUE;
}

// RFC 2198 section 3: the redundant header has a 14-bit offset and a 10-bit
// length, so a block of 1024 bytes or an offset of 16384 or more cannot be
// described; such a redundant block is left out rather than written with a
// wrong length or timestamp.
static bool Carriable(const ZelRedRtpBlock *b)
{
    return b->data.length < ZEL_RED_RTP_MAX_BLOCK && b->timestampOffset < 16384u;
}

ZelDataBuffer *ZelRedRtpEncodeToBuf(ZelRedRtp *red, ZelUint32 n)
{
    if (n > red->count)
        n = red->count;
    if (n == 0)
        return NULL;
    ZelUint32 first = red->count - n;
    ZelUint32 size = 0;
    for (ZelUint32 i = first; i < red->count; ++i)
    {
        const ZelRedRtpBlock *b = &red->blocks[i];
        if (b->data.length > ZEL_RED_RTP_MAX_BLOCK)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRedRtpLogCategory, "RED Payload size %u exceeds 1024 bytes",
                           (unsigned)b->data.length);
            return NULL;
        }
        if (i + 1 == red->count)
            size += 1 + b->data.length;
        else if (Carriable(b))
            size += 4 + b->data.length;
    }
    if (ZelDataBufferGetCapacity(&red->output) < size || !ZelDataBufferIsUnique(&red->output))
    {
        ZelDataBufferDestruct(&red->output);
        if (!ZelDataBufferConstruct(&red->output, size, red->allocator))
            return NULL;
    }
    red->output.bitPos = 0;
    red->output.length = 0;
    for (ZelUint32 i = first; i < red->count; ++i)
    {
        const ZelRedRtpBlock *b = &red->blocks[i];
        if (i + 1 == red->count)
        {
            ZelDataBufferWriteBits8(&red->output, (ZelUint8)(b->payloadType & 0x7Fu), 8);
        }
        else if (Carriable(b))
        {
            ZelUint32 word = 0x80000000u | ((ZelUint32)(b->payloadType & 0x7Fu) << 24) |
                             ((ZelUint32)b->timestampOffset << 10) | b->data.length;
            ZelDataBufferWriteBits32(&red->output, word, 32);
        }
    }
    for (ZelUint32 i = first; i < red->count; ++i)
    {
        const ZelRedRtpBlock *b = &red->blocks[i];
        if ((i + 1 == red->count || Carriable(b)) && b->data.length)
            ZelDataBufferAppendBytes(&red->output, b->data.data, b->data.length);
    }
    red->output.length = size;
    return &red->output;
}

ZelBool ZelRedRtpDecodeFromBuf(ZelRedRtp *red, const ZelDataBuffer *payload)
{
    ZelUint32 length = payload->length;
    if (length <= 1)
        return ZEL_FALSE;
    const ZelUint8 *p = payload->data;
    ZelUint32 remaining = length;
    ZelUint32 pos = 0;
    ZelUint32 firstNew = red->count;
    for (;;)
    {
        bool redundant = (p[pos] & 0x80u) != 0;
        ZelUint8 pt = p[pos] & 0x7Fu;
        ZelUint16 offset = 0;
        ZelUint32 blockLength;
        if (redundant)
        {
            if (remaining < 4)
                return ZEL_FALSE;
            ZelUint32 word = ((ZelUint32)p[pos] << 24) | ((ZelUint32)p[pos + 1] << 16) |
                             ((ZelUint32)p[pos + 2] << 8) | p[pos + 3];
            offset = (ZelUint16)((word >> 10) & 0x3FFFu);
            blockLength = word & 0x3FFu;
            pos += 4;
            remaining -= 4;
        }
        else
        {
            pos += 1;
            remaining -= 1;
            blockLength = remaining;
        }
        if (blockLength > remaining)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRedRtpLogCategory,
                           "RED Block payload size %u exceeds remaining packet size %u", (unsigned)blockLength,
                           (unsigned)remaining);
            return ZEL_FALSE;
        }
        remaining -= blockLength;
        if (!Reserve(red, red->count + 1))
            return ZEL_FALSE;
        ZelRedRtpBlock *b = &red->blocks[red->count];
        if (!ZelDataBufferConstruct(&b->data, blockLength, red->allocator))
            return ZEL_FALSE;
        b->payloadType = pt;
        b->timestampOffset = offset;
        b->allocator = red->allocator;
        red->count++;
        if (!redundant)
            break;
        if (remaining <= 1)
            return ZEL_FALSE;  // no primary block follows
    }
    // The data area follows the headers, in header order.
    for (ZelUint32 i = firstNew; i < red->count; ++i)
    {
        ZelRedRtpBlock *b = &red->blocks[i];
        ZelUint32 n = ZelDataBufferGetCapacity(&b->data);
        if (n)
        {
            memcpy(b->data.data, p + pos, n);
            pos += n;
        }
        b->data.length = n;
    }
    return ZEL_TRUE;
}
