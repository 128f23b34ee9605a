// The SCEL description reader on arbitrary bytes: the capabilities element
// must write and read back as every signalling document does, and what binds
// is converted to the description model over a transport manager with the
// UDP and TCP transports, then written back as SCEL.
#include <cstdlib>

#include "SignalingFuzz.h"
#include "ZelScelTranslation.h"
#include "ZelSocketEngine.h"
#include "ZelTcpTransport.h"
#include "ZelTransport.h"
#include "ZelUdpTransport.h"

namespace {

// One manager for the whole run, built at the first input.
ZelTransportManager *Manager()
{
    static ZelSocketEngine engine;
    static ZelUdpTransport udp;
    static ZelTcpTransport tcp;
    static ZelTransportManager manager;
    static bool ready = ZelTransportInitialize() && ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault()) &&
                        ZelUdpTransportConstruct(&udp, &engine, ZelAllocatorGetDefault()) &&
                        ZelTcpTransportConstruct(&tcp, &engine, ZelAllocatorGetDefault()) &&
                        ZelTransportManagerConstruct(&manager, ZelAllocatorGetDefault()) &&
                        ZelTransportManagerRegisterTransport(&manager, ZelUdpTransportGetTransport(&udp)) &&
                        ZelTransportManagerRegisterTransport(&manager, ZelTcpTransportGetTransport(&tcp));
    if (!ready)
        std::abort();
    return &manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SignalingFuzzOps<ZelScelCapabilities> ops = {ZelScelCapabilitiesParseBuffer,
                                                              ZelScelCapabilitiesSerializeRoot,
                                                              ZelScelCapabilitiesDelete};
    SignalingFuzzRoundTrip(ops, data, size);
    ZelScelCapabilities *scel = ZelScelCapabilitiesParseBuffer((const char *)data, (ZelUint32)size,
                                                               ZelAllocatorGetDefault());
    if (scel == nullptr)
        return 0;
    ZelSessionCapabilities model;
    if (ZelSessionCapabilitiesConstructFromScel(&model, scel, Manager(), ZelAllocatorGetDefault()) != nullptr)
    {
        ZelScelCapabilities back;
        if (ZelScelCapabilitiesConstructFromGeneric(&back, &model, ZelAllocatorGetDefault()) == nullptr)
            std::abort();  // the default allocator does not run out here
        std::string text = SignalingFuzzWrite(ops, &back, false, true);
        ZelScelCapabilities *again = SignalingFuzzParse(ops, text);
        if (again == nullptr)
            std::abort();  // what the translation writes must read back
        ZelScelCapabilitiesDelete(again);
        ZelScelCapabilitiesDestruct(&back);
        ZelSessionCapabilitiesDestruct(&model);
    }
    ZelScelCapabilitiesDelete(scel);
    return 0;
}
