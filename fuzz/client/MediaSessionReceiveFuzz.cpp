// Arbitrary RTP and RTCP datagrams through a live media session's two
// receive handlers, as its connection's RTP session hands them up.
//
// Input: a sequence of records, each a flag byte, a 16-bit big-endian length
// and that many bytes of datagram. Flag bit 0 makes the datagram RTCP (a
// compound packet whose subpackets go to the RTCP handler in order), else
// RTP (parsed, then to the RTP handler); bit 1 advances the virtual clock by
// 100 ms first and runs the session's timers (shapers, the bandwidth
// reallocation). The session holds a video sender (0x1111, secondary
// 0x2222) with the "TEST" encoder and two packets in its retransmission
// cache, a remote source (0x3333, secondary 0x4444) whose receiver learns a
// "TEST" decoder, and extension handlers for TFRC (1), the session sequence
// number (2) and the audio energy (3). State carries over between inputs.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelClient.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelLog.h"
#include "ZelMediaConnection.h"
#include "ZelMediaSample.h"
#include "ZelOs.h"
#include "ZelRtcpPacket.h"
#include "ZelRtp.h"
#include "ZelRtpExtensionHeader.h"
#include "ZelTestCodecPlugIn.h"
#include "ZelTestSessionSupport.h"
#include "ZelTime.h"
#include "ZelTimer.h"

// The media session reaches receivers weakly; the remote source needs the
// real ones, which nothing else in this target would link.
__attribute__((used)) static void *const g_usesReceivers = (void *)&ZelClientReceiverCreate;

namespace {

ZelTimerManager s_timers;
ZelClientMediaSession s_session;
ZelMediaConnection *s_connection;
zeltest::TestTransport *s_transport;  // for the process's life, like the session

bool Start()
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    if (!ZelOsInitialize() || !ZelLogInitialize() || !ZelClientInitialize())
        return false;
    ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
    if (ZelTimerManagerConstruct(&s_timers, 8, 1, a) == nullptr)
        return false;
    s_transport = new zeltest::TestTransport();
    ZelString cname, name;
    ZelStringConstructCStr(&cname, "scxp:fuzz@example.com", a);
    ZelStringConstructCStr(&name, "Fuzz", a);
    bool ok = ZelClientMediaSessionConstructWithSrtp(&s_session, &cname, &name, ZEL_FALSE, nullptr, &s_timers, nullptr,
                                                     a, nullptr) != nullptr;
    ZelStringDestruct(&name);
    ZelStringDestruct(&cname);
    if (!ok)
        return false;
    ZelClientMediaSessionRegisterDecoderPlugIn(&s_session, "TEST", &zeltest::g_testDecoderOps, 0);
    ZelClientMediaSessionRegisterEncoderPlugIn(&s_session, "TEST", &zeltest::g_testEncoderOps, 0);
    s_connection = zeltest::AddTestConnection(&s_session, s_transport, ZEL_CLIENT_MEDIA_TYPE_VIDEO,
                                              zeltest::StandardTestFormats(), ZEL_PROFILE_AVPF);
    if (s_connection == nullptr ||
        !zeltest::SetPeerFormats(&s_session, ZEL_CLIENT_MEDIA_TYPE_VIDEO, zeltest::StandardTestFormats()))
        return false;
    ZelRtpExtensionHeaderParserSetHandler(s_connection->extensionHandlers, 1, ZelRtpExtensionHeaderParseTfrc, nullptr);
    ZelRtpExtensionHeaderParserSetHandler(s_connection->extensionHandlers, 2, ZelRtpExtensionHeaderParseSessionSeq,
                                          nullptr);
    ZelRtpExtensionHeaderParserSetHandler(s_connection->extensionHandlers, 3, ZelRtpExtensionHeaderParseEnergy, nullptr);
    zeltest::TestCodec().record = false;
    zeltest::TestCodec().nackWindow = 64;

    ZelSource source;
    ZelSourceConstruct(&source, ZEL_CLIENT_MEDIA_TYPE_VIDEO, 0x1111, a);
    source.secondaryId = 0x2222;
    source.secondaryIdPresent = 1;
    ZelUint32 status = 0;
    ZelClientSender *sender = ZelClientMediaSessionRegisterLocalSource(&s_session, &source, nullptr, &status);
    source.id = 0x3333;
    source.secondaryId = 0x4444;
    ok = sender != nullptr && ZelClientMediaSessionRegisterRemoteSource(&s_session, &source, nullptr) != nullptr;
    ZelSourceDestruct(&source);
    if (!ok || !ZelClientMediaSessionStartSource(&s_session, 0x1111))
        return false;
    ZelMedia format;
    ZelMediaConstruct(&format, 96, "TEST", a);
    format.clockRate = 90000;
    ok = ZelClientSenderSelectCodec(sender, &format);
    ZelMediaDestruct(&format);
    ZelCodecInstanceHead *encoder = ok ? ZelClientSenderGetEncoder(sender) : nullptr;
    if (encoder == nullptr)
        return false;
    for (const char *bytes : {"first", "second"})
    {
        ZelMediaFormat f;
        ZelMediaFormatConstruct(&f, 0);
        ZelMediaSample sample;
        ZelMediaSampleConstruct(&sample, bytes, (ZelUint32)strlen(bytes), 1, &f, ZEL_MEDIA_TYPE_VIDEO, a);
        ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, &sample);
        ZelMediaSampleDestruct(&sample);
        ZelMediaFormatDestruct(&f);
    }
    ZelClientSenderReleaseEncoder(sender, encoder);
    ZelClientSenderRemoveReference(sender);  // the session keeps its own
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = Start();
    if (!started)
        abort();
    if (size > 200000)
        return 0;
    ZelAllocator *a = ZelAllocatorGetDefault();
    size_t at = 0;
    while (at + 3 <= size)
    {
        uint8_t flags = data[at];
        size_t length = (size_t)data[at + 1] << 8 | data[at + 2];
        at += 3;
        if (length > size - at)
            length = size - at;
        const uint8_t *bytes = data + at;
        at += length;
        if (flags & 0x02)
        {
            ZelTimeVirtualClockAdvance(100 * 1000000LL);
            ZelTimerManagerExecute(&s_timers, 0);
        }
        if (flags & 0x01)
        {
            ZelString network;
            if (ZelStringConstructCStrLen(&network, (const char *)bytes, (ZelUint32)length, a) == nullptr)
                break;
            ZelRtcpPacket packet;
            if (ZelRtcpPacketConstructFromNetworkPacket(&packet, &network, a) != nullptr)
            {
                for (ZelUint32 i = 0; i < ZelRtcpPacketGetCount(&packet); i++)
                    ZelClientMediaSessionOnRtcpReceived(&s_connection->rtpSession, ZelRtcpPacketGetSubpacket(&packet, i));
                ZelRtcpPacketDestruct(&packet);
            }
            ZelStringDestruct(&network);
            continue;
        }
        ZelDataBuffer datagram, payload;
        ZelDataBufferConstruct(&payload, 0, a);
        if (ZelDataBufferConstructWithBytes(&datagram, bytes, (ZelUint32)length, a) == nullptr)
        {
            ZelDataBufferDestruct(&payload);
            break;
        }
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, a);
        if (ZelRtpHeaderParse(&header, &datagram, &payload))
            ZelClientMediaSessionOnRtpReceived(&s_connection->rtpSession, &header, &payload, ZEL_TRUE, nullptr);
        ZelRtpHeaderDestruct(&header);
        ZelDataBufferDestruct(&payload);
        ZelDataBufferDestruct(&datagram);
    }
    return 0;
}
