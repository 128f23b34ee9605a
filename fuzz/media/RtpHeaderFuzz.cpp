// Parses arbitrary bytes as an RTP packet into one reused header, then writes
// the header back and checks that it reads the same, and copies it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelAllocator.h"
#include "ZelRtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One header for every packet, as the receiving session keeps one.
    static ZelRtpHeader header;
    static bool started = ZelRtpInitialize() && ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    if (!started)
        abort();
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    if (size > 70000)
        return 0;

    ZelDataBuffer packet, payload;
    ZelDataBufferConstruct(&payload, 0, allocator);
    if (ZelDataBufferConstructWithBytes(&packet, data, (ZelUint32)size, allocator) == nullptr)
        return 0;
    if (ZelRtpHeaderParse(&header, &packet, &payload))
    {
        ZelUint32 headerLength = ZelRtpHeaderGetLength(&header);
        if (headerLength + payload.length > size || payload.data < packet.data ||
            payload.data + payload.length > packet.data + packet.length)
            abort();
        uint8_t *written = (uint8_t *)malloc(headerLength);
        if (ZelRtpHeaderWrite(&header, written) != written + headerLength || memcmp(written, data, headerLength) != 0)
            abort();
        free(written);

        ZelRtpHeader copy;
        if (ZelRtpHeaderConstructCopy(&copy, &header) != nullptr)
        {
            if (ZelRtpHeaderGetLength(&copy) != headerLength || copy.ssrc != header.ssrc)
                abort();
            ZelRtpHeaderAssign(&copy, &header);
            ZelRtpHeaderDestruct(&copy);
        }
    }
    ZelDataBufferDestruct(&payload);
    ZelDataBufferDestruct(&packet);
    return 0;
}
