// Walks arbitrary bytes as a one-byte extension block with the three handlers
// registered at ids taken from the first input byte, then checks that every
// piece a handler inserted has its fixed size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelAllocator.h"
#include "ZelRtpExtensionHeader.h"
#include "ZelRtpMedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpMediaInitialize();
    if (!started)
        abort();
    if (size < 1 || size > 70000)
        return 0;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelRtpExtensionHeaderParser table[ZEL_RTP_EXTENSION_MAX_ID];
    memset(table, 0, sizeof(table));
    // The ids may collide; a later registration wins, as a re-negotiation would.
    ZelRtpExtensionHeaderParserSetHandler(table, 1 + (data[0] & 0x0F) % 14, ZelRtpExtensionHeaderParseTfrc, nullptr);
    ZelRtpExtensionHeaderParserSetHandler(table, 1 + (data[0] >> 4) % 14, ZelRtpExtensionHeaderParseSessionSeq,
                                          nullptr);
    ZelRtpExtensionHeaderParserSetHandler(table, 3, ZelRtpExtensionHeaderParseEnergy, nullptr);

    ZelMediaPayload payload;
    if (!ZelMediaPayloadConstruct(&payload, allocator))
        return 0;
    ZelDataBuffer block;
    if (ZelDataBufferConstructWithBytes(&block, data + 1, (ZelUint32)(size - 1), allocator) == nullptr)
    {
        ZelMediaPayloadDestruct(&payload);
        return 0;
    }
    ZelBool consumed = ZelRtpExtensionHeaderParserParseExtension(table, &block, &payload);
    const struct
    {
        ZelUint32 code, size;
    } pieces[] = {{ZEL_MEDIA_PAYLOAD_TFR, 8}, {ZEL_MEDIA_PAYLOAD_SSQ, 4}, {ZEL_MEDIA_PAYLOAD_ENG, 2}};
    ZelUint32 found = 0;
    for (const auto &p : pieces)
    {
        ZelMediaPayloadDescription *d = ZelMediaPayloadGet(&payload, p.code);
        if (d == nullptr)
            continue;
        ++found;
        if (d->data.length != p.size)
            abort();
    }
    if ((found != 0) != (consumed != 0))
        abort();
    ZelDataBufferDestruct(&block);
    ZelMediaPayloadDestruct(&payload);
    return 0;
}
