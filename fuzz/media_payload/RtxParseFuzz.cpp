// Parses arbitrary bytes as a retransmission payload; what parses must write
// back to the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelAllocator.h"
#include "ZelRtpMedia.h"
#include "ZelUlpFecRtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpMediaInitialize();
    if (!started)
        abort();
    if (size > 70000)
        return 0;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelDataBuffer payload;
    ZelDataBufferConstructWithBytes(&payload, data, (ZelUint32)size, allocator);
    ZelRtxPacket rtx;
    bool parsed = ZelRtxPacketConstructFromPayload(&rtx, &payload) != NULL;
    // Parsing must succeed exactly when the two-byte original sequence number is there: sizes 0
    // and 1 must be refused, while size 2, a number with no payload after it, must still parse.
    if (parsed != (size >= 2))
        abort();
    if (parsed)
    {
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, allocator);
        // The length test comes before memcmp, so the comparison never reads past a shorter
        // output.
        if (!ZelRtxPacketWrite(&rtx, &out, allocator) || out.length != size || memcmp(out.data, data, size) != 0)
            abort();
        ZelDataBufferDestruct(&out);
        // Destructed only in this branch, because a failed construct leaves no packet.
        ZelRtxPacketDestruct(&rtx);
    }
    ZelDataBufferDestruct(&payload);
    return 0;
}
