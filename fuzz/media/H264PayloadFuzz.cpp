// Runs every reader of the H.264 / SVC RTP payload over arbitrary bytes: the
// STAP-A walk and parse, FU-A, PACSI with units, layer info and the intra
// test; then rebuilds what parsed.
#include <stdint.h>
#include <stdlib.h>

#include "ZelAllocator.h"
#include "ZelH264Rtp.h"
#include "ZelH264SvcRtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelH264RtpInitialize();
    (void)started;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    if (size > 70000)
        return 0;
    ZelDataBuffer packet;
    if (ZelDataBufferConstructWithBytes(&packet, data, (ZelUint32)size, allocator) == nullptr)
        return 0;

    ZelVector_ZelDataBuffer units;
    ZelVector_ZelDataBufferConstructDefault(&units, allocator);
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, allocator);
    if (ZelH264RtpPacketParseStapA(&packet, &units))
    {
        if (ZelH264RtpPacketBuildStapA(&units, &out, allocator) && out.length != packet.length)
            abort();
    }
    ZelDataBuffer reader, nal;
    ZelDataBufferConstructCopy(&reader, &packet);
    ZelDataBufferConstruct(&nal, 0, allocator);
    ZelBool error;
    while (ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
    {
        if (nal.data < packet.data || nal.data + nal.length > packet.data + packet.length)
            abort();
    }

    ZelDataBuffer fragment;
    ZelDataBufferConstruct(&fragment, 0, allocator);
    ZelBool start, end;
    ZelUint8 header;
    if (ZelH264RtpPacketParseFuA(&packet, &fragment, &start, &end, &header) && packet.length > 2)
        ZelH264RtpPacketBuildFuA(&packet, 1, packet.length / 2 + 1, &out, allocator);

    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, allocator);
    ZelDataBufferAssign(&reader, &packet);
    if (ZelH264PacsiParse(&pacsi, &reader, allocator))
        ZelH264PacsiWrite(&pacsi, &out, allocator);
    ZelH264PacsiDestruct(&pacsi);

    ZelUint8 t, d, q;
    ZelH264SvcRtpPacketGetLayerInfo(&packet, &t, &d, &q);
    ZelH264RtpPacketContainsIntraOrParameterSet(&packet);

    ZelDataBufferDestruct(&fragment);
    ZelDataBufferDestruct(&nal);
    ZelDataBufferDestruct(&reader);
    ZelDataBufferDestruct(&out);
    ZelVector_ZelDataBufferDestruct(&units);
    ZelDataBufferDestruct(&packet);
    return 0;
}
