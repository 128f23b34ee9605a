// Feeds a sequence of datagrams (each behind a one-byte length) into one
// reused RTCP packet, as the receiving session does, and writes every packet
// that parses back out, whole and split at a small maximum size.
#include <stdint.h>
#include <stdlib.h>

#include "ZelAllocator.h"
#include "ZelRtcpPacket.h"
#include "ZelRtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpInitialize();
    (void)started;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, allocator);
    ZelString datagram, written;
    ZelStringConstructDefault(&datagram, allocator);
    ZelStringConstructDefault(&written, allocator);

    size_t at = 0;
    while (at < size)
    {
        size_t length = data[at++];
        if (length == 0 || length > size - at)
            length = size - at;
        if (ZelStringAssignCStrLen(&datagram, (const char *)data + at, (ZelUint32)length) == nullptr)
            break;
        at += length;
        if (!ZelRtcpPacketAssignFromNetworkPacket(&packet, &datagram))
            continue;
        // Everything kept must be measurable and writable, except a BYE the
        // writer refuses (no sources).
        ZelUint32 full = ZelRtcpPacketGetFullNetworkPacketLength(&packet);
        if (ZelRtcpPacketGetFullNetworkPacket(&packet, &written) && ZelStringLength(&written) != full)
            abort();
        ZelUint32 next = 0;
        while (next < ZelRtcpPacketGetCount(&packet) &&
               ZelRtcpPacketGetPartialNetworkPacket(&packet, &written, next, 64, nullptr, &next))
        {
        }
        ZelRtcpPacket copy;
        if (ZelRtcpPacketConstructCopy(&copy, &packet, allocator) != nullptr)
        {
            ZelRtcpPacketAssign(&copy, &packet);
            ZelRtcpPacketDestruct(&copy);
        }
    }
    ZelStringDestruct(&written);
    ZelStringDestruct(&datagram);
    ZelRtcpPacketDestruct(&packet);
    return 0;
}
