// Decodes arbitrary bytes as a RED payload; a well-formed one must encode
// back to the same bytes when every block fits the redundant header.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelAllocator.h"
#include "ZelRedRtp.h"
#include "ZelRtpMedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpMediaInitialize();
    if (!started)
        abort();
    if (size > 70000)
        return 0;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelRedRtp red;
    ZelRedRtpConstruct(&red, allocator);
    ZelDataBuffer payload;
    ZelDataBufferConstructWithBytes(&payload, data, (ZelUint32)size, allocator);
    if (size != 0 && ZelRedRtpDecodeFromBuf(&red, &payload))
    {
        bool primaryFits = red.blocks[red.count - 1].data.length <= 1024;
        ZelDataBuffer *out = primaryFits ? ZelRedRtpEncodeToBuf(&red, red.count) : nullptr;
        if (primaryFits && (out == nullptr || out->length != size || memcmp(out->data, data, size) != 0))
            abort();
    }
    ZelDataBufferDestruct(&payload);
    ZelRedRtpDestruct(&red);
    return 0;
}
