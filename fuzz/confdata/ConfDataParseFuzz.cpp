// The conference data reader on arbitrary bytes: a document that binds must
// write (with and without the namespace) into text that reads back, and a
// second write must give that text again.
#include "SignalingFuzz.h"
#include "ZelCsConfDataParserSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelCsConfDataParserMessage> ops = {
        ZelCsConfDataParserMessageCreateFromXml, ZelCsConfDataParserMessageEncodeRoot,
        ZelCsConfDataParserMessageDelete};
    return SignalingFuzzRoundTrip(ops, data, size);
}
