// The commands document reader on arbitrary bytes, with the write-and-reread
// round trip.
#include "CmcpFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const CmcpFuzzOps<ZelCmcpCommands> ops = {ZelCmcpCommandsDecode, ZelCmcpCommandsEncode,
                                                     ZelCmcpCommandsDelete};
    return CmcpFuzzRoundTrip(ops, data, size);
}
