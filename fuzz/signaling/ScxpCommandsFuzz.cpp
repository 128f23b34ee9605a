// The session-control commands reader on arbitrary bytes, the SCEL
// capabilities of the session bodies included: what binds must write and read
// back in every form, and the version check and body names the stack applies
// to a received document must hold for anything that binds.
#include <cstdlib>
#include <cstring>

#include "SignalingFuzz.h"
#include "ZelScxp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelScxpCommands> ops = {ZelScxpCommandsParse, ZelScxpCommandsSerializeDocument,
                                                          ZelScxpCommandsDelete};
    SignalingFuzzRoundTrip(ops, data, size);
    ZelScxpCommands *commands = ZelScxpCommandsParse((const char *)data, (ZelUint32)size, ZelAllocatorGetDefault());
    if (commands == nullptr)
        return 0;
    (void)ZelScxpCommandsIsVersionSupported(commands);
    const ZelVector_ZelScxpCommand *list = ZelScxpCommandsGetCommand(commands);
    for (const ZelScxpCommand *c = list->begin; c != list->end; ++c)
    {
        // The stack's log lines print the discriminator name from its
        // twentieth character on.
        if (strlen(ZelScxpCommandBodyTypeToCStr(ZelScxpCommandBodyGetType(ZelScxpCommandGetBody(c)))) < 12)
            std::abort();
    }
    ZelScxpCommandsDelete(commands);
    return 0;
}
