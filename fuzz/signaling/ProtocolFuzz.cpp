// The protocol schema reader (header documents) on arbitrary bytes, with the
// write-and-reread round trip.
#include "SignalingFuzz.h"
#include "ZelProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelProtocolHeaderInfo> ops = {ZelProtocolParseBuffer,
                                                                ZelProtocolHeaderInfoSerializeRoot,
                                                                ZelProtocolHeaderInfoDelete};
    return SignalingFuzzRoundTrip(ops, data, size);
}
