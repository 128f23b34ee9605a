// The packet envelope reader on arbitrary bytes, with the write-and-reread
// round trip.
#include "SignalingFuzz.h"
#include "ZelPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelPacket> ops = {ZelPacketParse, ZelPacketSerializeRoot, ZelPacketFree};
    return SignalingFuzzRoundTrip(ops, data, size);
}
