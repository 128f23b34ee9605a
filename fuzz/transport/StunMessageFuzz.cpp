// Parses arbitrary bytes as a STUN message (with and without the cookie
// requirement), as the endpoint does with every datagram: an error response
// built for a malformed request must itself parse, and every getter and the
// integrity and fingerprint checks must stay inside the message.
#include <stdint.h>
#include <stdlib.h>

#include "ZelStunMessage.h"

namespace {

void Exercise(const ZelStunMessage *m)
{
    const char *text;
    ZelUint32 length, value32, code, count;
    ZelUint64 value64;
    ZelUint16 types[8];
    ZelSocketAddress address;
    ZelStunMessageGetUsername(m, &text, &length);
    ZelStunMessageGetPriority(m, &value32);
    ZelStunMessageHasUseCandidate(m);
    ZelStunMessageGetIceControlling(m, &value64);
    ZelStunMessageGetIceControlled(m, &value64);
    ZelStunMessageGetXorMappedAddress(m, &address);
    ZelStunMessageGetMappedAddress(m, &address);
    ZelStunMessageGetErrorCode(m, &code, &text, &length);
    ZelStunMessageGetUnknownAttributes(m, types, 8, &count);
    ZelStunMessageCheckMessageIntegrity(m, "VOkJxbRl1RmTxUk/WvJxBt", 22);
    ZelStunMessageCheckFingerprint(m);
    ZelDataBuffer id;
    if (ZelStunMessageGetTransactionId(m, &id) != NULL)
    {
        char printed[40];
        ZelStunMessagePrintTransactionId(&id, printed, sizeof(printed));
        ZelDataBufferDestruct(&id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelStunCryptoInitialize() != 0;
    (void)started;
    if (size > 70000)
        return 0;
    ZelAllocator allocator;
    ZelMallocAllocatorConstruct(&allocator);
    for (int cookie = 0; cookie < 2; cookie++)
    {
        ZelStunMessage m;
        ZelBool built = ZEL_FALSE;
        if (ZelStunMessageConstructFromBytes(&m, data, (ZelUint32)size, cookie, &built, &allocator) == NULL)
        {
            if (built)
                abort();
            continue;
        }
        Exercise(&m);
        if (built)
        {
            if (ZelStunMessageGetClass(&m) != ZEL_STUN_CLASS_ERROR_RESPONSE)
                abort();
            // What the endpoint sends back: integrity added, then re-read.
            if (!ZelStunMessageAddMessageIntegrity(&m, "password", 8))
                abort();
            ZelStunMessage again;
            ZelBool rebuilt = ZEL_FALSE;
            if (ZelStunMessageConstructFromBytes(&again, m.data, m.length, ZEL_FALSE, &rebuilt, &allocator) == NULL ||
                rebuilt || !ZelStunMessageCheckMessageIntegrity(&again, "password", 8))
                abort();
            ZelStunMessageDestruct(&again);
        }
        ZelDataBuffer encoded;
        if (ZelStunMessageEncode(&m, &encoded, &allocator) != NULL)
            ZelDataBufferDestruct(&encoded);
        ZelStunMessageDestruct(&m);
    }
    ZelMallocAllocatorDestruct(&allocator);
    return 0;
}
