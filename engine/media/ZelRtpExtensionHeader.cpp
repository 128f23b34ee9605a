#include "ZelRtpExtensionHeader.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelProtocolConstants.h"
#include "ZelRtpMedia.h"

#define ZEL_EXT_URI_PATH "/022009/extheaders.htm"

const char *ZelRtpExtensionHeaderTfrcUri(void)
{
    return ZEL_RTP_EXTENSION_URI_BASE ZEL_EXT_URI_PATH "#tfrc";
}

const char *ZelRtpExtensionHeaderSessionSeqUri(void)
{
    return ZEL_RTP_EXTENSION_URI_BASE ZEL_EXT_URI_PATH "#session-seq";
}

const char *ZelRtpExtensionHeaderEnergyUri(void)
{
    return ZEL_RTP_EXTENSION_URI_BASE ZEL_EXT_URI_PATH "#energy";
}

ZelBool ZelRtpExtensionHeaderParserSetHandler(ZelRtpExtensionHeaderParser *parser, ZelUint32 id,
                                              ZelRtpExtensionHeaderHandler handler, void *userData)
{
    if (id < 1 || id > ZEL_RTP_EXTENSION_MAX_ID)
        return ZEL_FALSE;
    parser[id - 1].handler = handler;
    parser[id - 1].userData = handler != NULL ? userData : NULL;
    return ZEL_TRUE;
}

// RFC 8285 section 4.2: ID 0 with length 0 is a padding byte, ID 15 ends
// the walk. The element views share the packet's block, so each holds its own
// reference while its handler runs.
ZelBool ZelRtpExtensionHeaderParserParseExtension(const ZelRtpExtensionHeaderParser *parser,
                                                  const ZelDataBuffer *extension, ZelMediaPayload *payload)
{
    ZelBool consumed = ZEL_FALSE;
    ZelUint32 length = extension->length;
    ZelUint32 pos = 0;
    ZelDataBuffer element;
    ZelDataBufferConstruct(&element, 0, NULL);
    while (pos < length)
    {
        ZelUint8 b = extension->data[pos++];
        ZelUint32 id = b >> 4;
        ZelUint32 l = b & 0x0Fu;
        if (id == 0)
        {
            if (l == 0)
                continue;
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelMediaPayloadLogCategory,
                           "Non-padding extension header byte %x has ID field 0", l);
            break;
        }
        if (id == 15)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelMediaPayloadLogCategory,
                           "Extension ID 15 encountered; terminating parse");
            break;
        }
        if (length - pos < l + 1)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelMediaPayloadLogCategory,
                           "Extension header length is wrong: field length is %lu, only %lu bytes remain in "
                           "compound header",
                           (unsigned long)l, (unsigned long)(length - pos));
            break;
        }
        if (!ZelDataBufferAssignSubBuffer(&element, extension, pos, l + 1))
            break;
        pos += l + 1;
        const ZelRtpExtensionHeaderParserEntry *entry = &parser[id - 1];
        if (entry->handler == NULL)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelMediaPayloadLogCategory, "Extension header had unknown ID %u",
                           id);
            continue;
        }
        if (entry->handler(parser, &element, payload, entry->userData))
            consumed = ZEL_TRUE;
    }
    ZelDataBufferDestruct(&element);
    return consumed;
}

static ZelAllocator *ZelRtpExtensionHeaderAllocatorOf(const ZelDataBuffer *buffer)
{
    return buffer->block != NULL ? buffer->block->allocator : ZelAllocatorGetDefault();
}

ZelBool ZelRtpExtensionHeaderAddElement(ZelDataBuffer *buffer, ZelUint32 id, const ZelUint8 *data,
                                        ZelUint32 length)
{
    if (id < 1 || id > ZEL_RTP_EXTENSION_MAX_ID || length == 0 || length > 16)
        return ZEL_FALSE;
    ZelUint32 used = buffer->length;
    ZelUint32 needed = (used + 1 + length + 3) & ~3u;
    if (!ZelDataBufferReserve(buffer, needed, ZelRtpExtensionHeaderAllocatorOf(buffer)))
        return ZEL_FALSE;
    buffer->bitPos = used * 8;
    ZelDataBufferWriteBits8(buffer, (ZelUint8)((id << 4) | (length - 1)), 8);
    ZelDataBufferWriteBytes(buffer, data, length);
    return ZEL_TRUE;
}

ZelDataBuffer *ZelRtpExtensionHeaderPad(ZelDataBuffer *buffer)
{
    ZelUint32 rest = buffer->bitPos % 32;
    if (rest == 0)
        return buffer;
    ZelUint32 padBits = 32 - rest;
    if (ZelDataBufferGetRemainingWritableBitCount(buffer) < padBits)
    {
        // Only a buffer this writer did not reserve can lack the room.
        ZelUint32 needed = (buffer->bitPos + padBits) / 8;
        if (!ZelDataBufferReserve(buffer, needed, ZelRtpExtensionHeaderAllocatorOf(buffer)))
            return buffer;
    }
    while (padBits >= 8)
    {
        ZelDataBufferWriteBits8(buffer, 0, 8);
        padBits -= 8;
    }
    if (padBits != 0)
        ZelDataBufferWriteBits8(buffer, 0, padBits);
    return buffer;
}

ZelBool ZelRtpExtensionHeaderAddTfrc(const ZelUint32 values[2], ZelDataBuffer *buffer, ZelUint32 id)
{
    ZelUint8 b[7];
    ZelUint32 rtt = values[0] & 0xFFFFFFu;
    ZelUint32 sent = values[1];
    b[0] = (ZelUint8)(rtt >> 16);
    b[1] = (ZelUint8)(rtt >> 8);
    b[2] = (ZelUint8)rtt;
    b[3] = (ZelUint8)(sent >> 24);
    b[4] = (ZelUint8)(sent >> 16);
    b[5] = (ZelUint8)(sent >> 8);
    b[6] = (ZelUint8)sent;
    return ZelRtpExtensionHeaderAddElement(buffer, id, b, 7);
}

ZelBool ZelRtpExtensionHeaderAddSessionSeq(ZelUint32 sequence, ZelDataBuffer *buffer, ZelUint32 id)
{
    ZelUint8 b[3] = {(ZelUint8)(sequence >> 16), (ZelUint8)(sequence >> 8), (ZelUint8)sequence};
    return ZelRtpExtensionHeaderAddElement(buffer, id, b, 3);
}

ZelBool ZelRtpExtensionHeaderAddEnergy(const ZelUint8 values[2], ZelDataBuffer *buffer, ZelUint32 id)
{
    ZelUint8 b = (ZelUint8)(((values[1] & 1u) << 7) | (values[0] & 0x7Fu));
    return ZelRtpExtensionHeaderAddElement(buffer, id, &b, 1);
}

// Inserts a new piece of size bytes from bytes under type; the insert keeps
// its own reference, so the description is released either way.
static ZelBool ZelRtpExtensionHeaderInsert(ZelMediaPayload *payload, ZelUint32 type, const void *bytes,
                                           ZelUint32 size)
{
    ZelMediaPayloadDescription description;
    if (!ZelMediaPayloadDescriptionConstructAlloc(&description, type, size, payload->allocator))
        return ZEL_FALSE;
    memcpy(description.data.data, bytes, size);
    ZelBool inserted = ZelMediaPayloadInsert(payload, type, &description);
    ZelMediaPayloadDescriptionDestruct(&description);
    return inserted;
}

ZelBool ZelRtpExtensionHeaderParseTfrc(const ZelRtpExtensionHeaderParser *, ZelDataBuffer *element,
                                       ZelMediaPayload *payload, void *)
{
    if (element->length != 7)
        return ZEL_FALSE;
    const ZelUint8 *b = element->data;
    ZelUint32 words[2];
    words[0] = ((ZelUint32)b[0] << 16) | ((ZelUint32)b[1] << 8) | b[2];
    words[1] = ((ZelUint32)b[3] << 24) | ((ZelUint32)b[4] << 16) | ((ZelUint32)b[5] << 8) | b[6];
    return ZelRtpExtensionHeaderInsert(payload, ZEL_MEDIA_PAYLOAD_TFR, words, sizeof(words));
}

ZelBool ZelRtpExtensionHeaderParseSessionSeq(const ZelRtpExtensionHeaderParser *, ZelDataBuffer *element,
                                             ZelMediaPayload *payload, void *)
{
    if (element->length != 3)
        return ZEL_FALSE;
    const ZelUint8 *b = element->data;
    ZelUint32 sequence = ((ZelUint32)b[0] << 16) | ((ZelUint32)b[1] << 8) | b[2];
    return ZelRtpExtensionHeaderInsert(payload, ZEL_MEDIA_PAYLOAD_SSQ, &sequence, sizeof(sequence));
}

ZelBool ZelRtpExtensionHeaderParseEnergy(const ZelRtpExtensionHeaderParser *, ZelDataBuffer *element,
                                         ZelMediaPayload *payload, void *)
{
    if (element->length != 1)
        return ZEL_FALSE;
    ZelUint8 values[2] = {(ZelUint8)(element->data[0] & 0x7Fu), (ZelUint8)(element->data[0] >> 7)};
    return ZelRtpExtensionHeaderInsert(payload, ZEL_MEDIA_PAYLOAD_ENG, values, sizeof(values));
}
