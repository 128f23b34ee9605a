// Drives a live RTCP session with received datagrams, interleaved with RTP
// arrivals, NACK requests, clock steps and report rounds: members are made
// by SR, SDES and RTP, removed by BYE, and reports are checked against the
// local members. Every datagram the session sends must parse back, start
// with a report and stay within the network packet limit.
//
// Input: a sequence of operations, each an operation byte and its operands:
//   0 n bytes[n]  a received RTCP datagram (n 0: the rest of the input)
//   1 s hi lo     RTP from source s (of eight) with sequence hi*256+lo
//   2 s hi lo     NACK request for that packet (with a window of 1024)
//   3 t           the clock moves t milliseconds
//   4             the regular timer's round;   5: the feedback timer's
//   6 s           FIR for source s;            7 s: BYE from the peer side
#include <stdint.h>
#include <stdlib.h>

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelRtcpSession.h"
#include "ZelRtp.h"
#include "ZelTime.h"
#include "ZelTimer.h"

namespace {

ZelTime g_now = 1000 * ZEL_TIME_NS_PER_SEC;

ZelTime Now(void *)
{
    return g_now;
}

void Transmit(ZelRtcpSession *session)
{
    const ZelString *network = &session->network;
    if (ZelStringLength(network) + session->overhead > ZEL_RTCP_MAX_NETWORK_PACKET)
        abort();
    ZelRtcpPacket parsed;
    ZelRtcpPacketConstruct(&parsed, ZelAllocatorGetDefault());
    if (!ZelRtcpPacketAssignFromNetworkPacket(&parsed, network) || !ZelRtcpPacketIsReport(&parsed, 0))
        abort();
    ZelRtcpPacketDestruct(&parsed);
}

void SubpacketReceived(ZelRtcpSession *, const ZelRtcpSubpacket *subpacket)
{
    // The owner may read every subpacket it is handed.
    if (ZelRtcpSubpacketGetPacketLength(subpacket) > 65536 * 4)
        abort();
}

void Removed(ZelRtcpSession *, ZelUint32) {}

const ZelUint32 kSources[8] = {0x11, 0x22, 0x33, 0x44, 1, 2, 0xFFFFFFFFu, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpInitialize() && ZelTimerInitialize();
    (void)started;
    ZelTimeSetMonotonicHook(Now, nullptr);
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelMutex lock;
    ZelMutexConstruct(&lock);
    ZelTimerManager manager;
    ZelTimerManagerConstruct(&manager, 4, 1, allocator);
    ZelRtcpSession session;
    if (ZelRtcpSessionConstruct(&session, ZEL_RTCP_PROFILE_FEEDBACK, 1, Transmit, SubpacketReceived, Removed, Removed,
                                &manager, 5 * ZEL_TIME_NS_PER_SEC, 90000, 64000, nullptr, &lock,
                                allocator) == nullptr)
        abort();
    ZelRtcpSessionSetAbandonedFeedbackRoutine(&session, Removed);
    ZelRtcpSessionSetLocalReceiver(&session, 1);
    ZelRtcpSessionSetLocalMemberSdesItem(&session, 1, ZEL_RTCP_SDES_CNAME, "fuzz@example.com");
    ZelRtcpSessionAssociateTimestamps(&session, 1, 1000, 0xE000000000000000ull);
    ZelRtcpSessionStartRtcp(&session);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator);
    header.ssrc = 1;
    ZelRtcpSessionRtpSent(&session, &header, nullptr, 100, ZEL_TIME_MAX);

    size_t at = 0;
    while (at < size)
    {
        uint8_t op = data[at++] % 8;
        auto operand = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
        switch (op)
        {
        case 0:
        {
            size_t length = operand();
            if (length == 0 || length > size - at)
                length = size - at;
            ZelDataBuffer datagram;
            ZelDataBufferConstructWithBytes(&datagram, data + at, (ZelUint32)length, allocator);
            at += length;
            ZelRtcpSessionRtcpReceived(&session, &datagram);
            ZelDataBufferDestruct(&datagram);
            break;
        }
        case 1:
        case 2:
        {
            ZelUint32 source = kSources[operand() % 8];
            ZelUint16 sequence = (ZelUint16)(operand() << 8);
            sequence = (ZelUint16)(sequence | operand());
            if (op == 1)
            {
                header.ssrc = source;
                header.sequenceNumber = sequence;
                header.timestamp = (ZelUint32)(g_now / 11111);
                ZelRtcpSessionRtpReceived(&session, &header, nullptr);
            }
            else
            {
                ZelRtcpSessionSetNackWindow(&session, source, 1024);
                ZelRtcpSessionSendNack(&session, source, sequence);
            }
            break;
        }
        case 3:
            g_now += (ZelTime)operand() * ZEL_TIME_NS_PER_MS;
            break;
        case 4:
            SendRegularRtcp(&session.regularTimer, &session);
            break;
        case 5:
            SendRtcpFeedback(&session.feedbackTimer, &session);
            break;
        case 6:
            ZelRtcpSessionSendFir(&session, kSources[operand() % 8]);
            break;
        default:
            ZelRtcpSessionRemoveRemoteMember(&session, kSources[operand() % 8]);
            break;
        }
    }
    ZelRtcpSessionSendByeAndStop(&session, "fuzz");
    ZelRtpHeaderDestruct(&header);
    ZelRtcpSessionDestruct(&session);
    ZelTimerManagerDestruct(&manager);
    ZelMutexDestruct(&lock);
    ZelTimeSetMonotonicHook(nullptr, nullptr);
    return 0;
}
