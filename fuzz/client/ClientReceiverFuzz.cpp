// Arbitrary datagrams into one client receiver of a live media session.
//
// Input: a sequence of records, each a flag byte, a 16-bit big-endian length
// and that many bytes of datagram. The datagram is parsed as RTP; flag bit 0
// sends it on the source's secondary SSRC, bit 1 on the primary (else the
// SSRC stays as parsed), bit 2 marks it a retransmission (payload type 98)
// and bit 3 FEC (payload type 100); bit 4 delivers a sender report of the
// datagram's first twelve bytes first. The session's video connection
// negotiates the standard test formats: 96 and 97 "TEST", 98 and 99 their
// "rtx", 100 "ulpfec". Each input gets a fresh receiver.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelClient.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientReceiver.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRtp.h"
#include "ZelTestCodecPlugIn.h"
#include "ZelTestSessionSupport.h"
#include "ZelTimer.h"

namespace {

const ZelUint32 kPrimary = 0x1111;
const ZelUint32 kSecondary = 0x2222;

ZelTimerManager s_timers;
ZelClientMediaSession s_session;
zeltest::TestTransport *s_transport;  // for the process's life, like the session

bool Start()
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    if (!ZelOsInitialize() || !ZelLogInitialize() || !ZelClientInitialize())
        return false;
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
    if (!ok || ZelClientMediaSessionRegisterDecoderPlugIn(&s_session, "TEST", &zeltest::g_testDecoderOps, 0) == nullptr)
        return false;
    if (zeltest::AddTestConnection(&s_session, s_transport, ZEL_CLIENT_MEDIA_TYPE_VIDEO, zeltest::StandardTestFormats()) == nullptr)
        return false;
    ZelMedia fec;
    ZelMediaConstruct(&fec, 100, "ulpfec", a);
    ok = ZelClientMediaSessionSetFecMedia(&s_session, 0, &fec);
    ZelMediaDestruct(&fec);
    zeltest::TestCodec().record = false;
    return ok;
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
    ZelSource source;
    ZelSourceConstruct(&source, 0, kPrimary, a);
    source.secondaryId = kSecondary;
    source.secondaryIdPresent = 1;
    ZelClientReceiver *receiver = ZelClientReceiverCreate(&source, &s_session, nullptr, a);
    ZelSourceDestruct(&source);
    if (receiver == nullptr)
        abort();

    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, a);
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
        if ((flags & 0x10) && length >= 12)
        {
            ZelClientSenderReport report;
            memcpy(&report.ntpTimestamp, bytes, 8);
            memcpy(&report.rtpTimestamp, bytes + 8, 4);
            ZelClientReceiverProcessSenderReport(receiver, &report);
            ZelClientReceiverGetPresentationTime(receiver, report.rtpTimestamp + 1);
        }
        ZelDataBuffer packet, payload;
        ZelDataBufferConstruct(&payload, 0, a);
        if (ZelDataBufferConstructWithBytes(&packet, bytes, (ZelUint32)length, a) == nullptr)
        {
            ZelDataBufferDestruct(&payload);
            break;
        }
        if (ZelRtpHeaderParse(&header, &packet, &payload))
        {
            if (flags & 0x01)
                header.ssrc = kSecondary;
            else if (flags & 0x02)
                header.ssrc = kPrimary;
            if (flags & 0x04)
                header.payloadType = 98;
            else if (flags & 0x08)
                header.payloadType = 100;
            ZelMediaPayload media;
            if (ZelMediaPayloadConstruct(&media, a) != nullptr)
            {
                ZelMediaPayloadDescription d;
                ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, &payload);
                ZelMediaPayloadInsert(&media, ZEL_MEDIA_PAYLOAD_PKT, &d);
                ZelMediaPayloadDescriptionDestruct(&d);
                ZelClientReceiverReceivePacket(receiver, &header, &media);
                ZelMediaPayloadDestruct(&media);
            }
            ZelClientReceiverGetElapsedTime(receiver, header.timestamp, header.payloadType * 1000u);
        }
        ZelDataBufferDestruct(&payload);
        ZelDataBufferDestruct(&packet);
    }
    ZelClientReceiverStatistics statistics;
    ZelClientReceiverGetStatistics(receiver, &statistics);
    ZelRtpHeaderDestruct(&header);
    if (!ZelClientReceiverRemoveReference(receiver))
        abort();
    return 0;
}
