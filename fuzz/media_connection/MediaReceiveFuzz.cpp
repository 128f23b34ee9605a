// The receive path of a media connection's RTP session fed arbitrary
// datagrams on either channel, from public, private or IPv6 sources, with and
// without the security plug-in: decryption, the RTP parse, re-targeting,
// the RTCP session's accounting and the extension handlers of the
// connection. Sends go to a recording transport, so nothing leaves.
//
// Input: a flag byte (bit 0: protected, bit 1: AVPF), then datagrams, each
// a byte (bit 0 channel, bits 1-2 source), a 16-bit length and the bytes
// (bit 3 of that byte: the protected form of the bytes is delivered).
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "ZelMediaConnection.h"
#include "ZelMediaPayload.h"
#include "ZelRtpMedia.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelTestSecurityPlugIn.h"
#include "ZelTime.h"

using namespace zelsessiontest;

namespace {

ZelTime g_now = 1000 * ZEL_TIME_NS_PER_SEC;
ZelTime Now(void *) { return g_now; }

void Received(ZelRtpSession *session, const ZelRtpHeader *header, ZelDataBuffer *payload, ZelBool,
              const ZelTransportPacketInfo *)
{
    ZelMediaConnection *mc = (ZelMediaConnection *)ZelRtpSessionGetOwner(session);
    if (ZelDataBufferGetLength(payload) > 65536)
        abort();
    if (header->extension)
    {
        ZelMediaPayload media;
        if (ZelMediaPayloadConstruct(&media, ZelAllocatorGetDefault()) != NULL)
        {
            ZelRtpExtensionHeaderParserParseExtension(mc->extensionHandlers, &header->extensionData, &media);
            ZelMediaPayloadDestruct(&media);
        }
    }
}

void Subpacket(ZelRtpSession *, const ZelRtcpSubpacket *) {}

const char *const kSources[4] = {"203.0.113.7:40000", "10.1.2.3:40000", "[2001:db8::7]:40000",
                                 "192.168.1.20:6000"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpMediaInitialize();
    (void)started;
    if (size < 1)
        return 0;
    ZelTimeSetMonotonicHook(Now, nullptr);
    RecordingTransport transport;
    zeltest::TestSecurityFactory security;
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 8, 1, ZelAllocatorGetDefault());
    ZelRtpSessionParams params = {Received, Subpacket, nullptr, nullptr, nullptr, &timers,
                                  ZEL_RTCP_DEFAULT_REGULAR_INTERVAL, 90000, nullptr, ZelAllocatorGetDefault()};
    bool protect = data[0] & 1;
    if (protect)
        params.securityFactory = &security.base;
    ZelVector_ZelTransportAddress rtp;
    ZelVectorConstructDefault(ZelTransportAddress)(&rtp, ZelAllocatorGetDefault());
    PushAddress(&rtp, &transport.base, "10.0.0.5:5000");
    ZelConnection local, remote;
    ZelUint32 profile = (data[0] & 2) ? ZEL_PROFILE_AVPF : ZEL_PROFILE_AVP;
    MakeDescription(&local, ZEL_SOURCE_TYPE_AUDIO, profile, &rtp, nullptr, protect);
    ZelMediaConnectionAddLocalExtensionHeaders(&local, ZelAllocatorGetDefault());
    ZelVectorClear(ZelTransportAddress)(&rtp);
    PushAddress(&rtp, &transport.base, "192.168.1.20:6000");
    MakeDescription(&remote, ZEL_SOURCE_TYPE_AUDIO, profile, &rtp, nullptr, protect);
    ZelMediaConnectionAddLocalExtensionHeaders(&remote, ZelAllocatorGetDefault());
    ZelVectorDestruct(ZelTransportAddress)(&rtp);
    ZelMediaConnection mc;
    if (ZelMediaConnectionConstruct(&mc, &params, &local, "fuzz@example.com", "fuzz", 1, nullptr, nullptr, nullptr,
                                    ZelAllocatorGetDefault()) == NULL ||
        !ZelMediaConnectionSetRemoteConnection(&mc, &remote, ZEL_TRUE))
        abort();
    size_t at = 1;
    while (at + 3 <= size)
    {
        uint8_t op = data[at];
        size_t length = ((size_t)data[at + 1] << 8) | data[at + 2];
        at += 3;
        if (length > size - at)
            length = size - at;
        std::string bytes((const char *)data + at, length);
        at += length;
        ZelUint32 channel = op & 1;
        if (op & 8)
            bytes = zeltest::TestSecurityProtect(bytes, channel == 1);
        const char *source = kSources[(op >> 1) & 3];
        ZelTransportAddress from;
        if (ZelTransportAddressConstructFromString(&from, &transport.base, source, (ZelUint32)strlen(source)) == NULL)
            abort();
        ZelRtpSessionReceiveDatagram(&mc.rtpSession, channel, (const ZelUint8 *)bytes.data(),
                                     (ZelUint32)bytes.size(), &from, nullptr);
        ZelTransportAddressDestruct(&from);
    }
    ZelMediaConnectionDestruct(&mc);
    ZelConnectionDestruct(&local);
    ZelConnectionDestruct(&remote);
    ZelTimerManagerDestruct(&timers);
    return 0;
}
