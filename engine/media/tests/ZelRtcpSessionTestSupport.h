// Fixture of the RTCP session tests: a session on a timer manager driven by
// hand on the virtual monotonic clock, a transmit routine that keeps every
// datagram with its send time, and recorders for the owner's routines.
#ifndef ZEL_RTCP_SESSION_TEST_SUPPORT_H
#define ZEL_RTCP_SESSION_TEST_SUPPORT_H

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ZelMediaTestSupport.h"
#include "ZelRtcpSession.h"
#include "ZelRtcpSessionInternal.h"
#include "ZelTime.h"
#include "ZelTimer.h"

namespace zelmediatest {

// Runs an RTCP session against a virtual clock, so tests decide when timers fall due and no real
// time has to pass. The clock is one static shared by every user of the header, and the monotonic
// hook reads it. A test calls Make before any helper that touches the session, feeds it packets,
// then advances the clock with Run or RunUntil. The session's callbacks find the fixture through
// the session's owner and append to its recorder vectors, which the test compares directly or as
// text through Describe.
inline ZelTime &VirtualNow()
{
    static ZelTime now;
    return now;
}

inline ZelTime ReadVirtualNow(void *)
{
    return VirtualNow();
}

// A seed from the environment (ZEL_TEST_SEED) or a fresh one; printed by the
// caller so a failure can be replayed.
inline ZelUint32 TestSeed()
{
    // Base 0 lets the text be decimal, 0x hexadecimal or octal with a leading zero, so "010" gives
    // 8. Text without a number gives 0.
    if (const char *fixed = std::getenv("ZEL_TEST_SEED"))
        return (ZelUint32)std::strtoul(fixed, nullptr, 0);
    return std::random_device{}();
}

struct Datagram
{
    ZelTime time;
    Bytes bytes;
};

class RtcpSessionTest : public MediaTest
{
protected:
    static constexpr ZelTime kSec = ZEL_TIME_NS_PER_SEC;
    static constexpr ZelTime kMs = ZEL_TIME_NS_PER_MS;
    static constexpr ZelTime kStart = 1000 * ZEL_TIME_NS_PER_SEC;

    static void SetUpTestSuite()
    {
        MediaTest::SetUpTestSuite();
        ASSERT_TRUE(ZelTimerInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelTimerUninitialize();
        MediaTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        // The clock outlives a test, so it is reset here; otherwise a test would begin at the time
        // where the previous one stopped. It is set before the hook goes in, so the first reading
        // is already kStart.
        VirtualNow() = kStart;
        ZelTimeSetMonotonicHook(ReadVirtualNow, nullptr);
        ASSERT_NE(ZelMutexConstruct(&lock), nullptr);
        ASSERT_NE(ZelTimerManagerConstruct(&manager, 8, 1, alloc.Get()), nullptr);
        ZelRtpHeaderConstruct(&header, alloc.Get());
    }
    void TearDown() override
    {
        // The session goes first because it was given pointers to the manager and the lock. The
        // flag skips it when Make was not called or its construction failed.
        if (made)
            ZelRtcpSessionDestruct(&session);
        ZelRtpHeaderDestruct(&header);
        ZelTimerManagerDestruct(&manager);
        ZelMutexDestruct(&lock);
        ZelTimeSetMonotonicHook(nullptr, nullptr);
        MediaTest::TearDown();
    }

    // Needs the lock and manager from SetUp. A failed assertion returns from Make only, not from
    // the calling test, and leaves made false.
    void Make(ZelUint32 profile, ZelUint64 bandwidth = 25000, ZelTime interval = 5 * kSec)
    {
        ASSERT_NE(ZelRtcpSessionConstruct(&session, profile, 1, Transmit, SubpacketReceived, LocalRemoved,
                                          RemoteRemoved, &manager, interval, 90000, bandwidth, this, &lock,
                                          alloc.Get()),
                  nullptr);
        made = true;
        ZelRtcpSessionSetAbandonedFeedbackRoutine(&session, Abandoned);
        // Fixed seed values make the session's random draws repeat from run to run; a test that
        // wants other draws must reseed after Make.
        ZelRand48Construct(&session.random, 0x1234ABCDu, 0x330E);
    }

    // Make stores this as an RtcpSessionTest pointer, so the cast must name this class and not the
    // class derived for a single test.
    static RtcpSessionTest *Self(ZelRtcpSession *s) { return (RtcpSessionTest *)ZelRtcpSessionGetOwner(s); }
    static void Transmit(ZelRtcpSession *s)
    {
        // The bytes are stored by value, so later use of the session's network buffer does not
        // change a recorded datagram.
        Self(s)->sent.push_back({VirtualNow(), Of(&s->network)});
        Self(s)->events.push_back("transmit");
    }
    static void SubpacketReceived(ZelRtcpSession *s, const ZelRtcpSubpacket *subpacket)
    {
        Self(s)->receivedTypes.push_back(subpacket->packetType);
    }
    static void LocalRemoved(ZelRtcpSession *s, ZelUint32 ssrc)
    {
        Self(s)->events.push_back("local removed " + std::to_string(ssrc));
    }
    static void RemoteRemoved(ZelRtcpSession *s, ZelUint32 ssrc)
    {
        Self(s)->events.push_back("remote removed " + std::to_string(ssrc));
    }
    static void Abandoned(ZelRtcpSession *s, ZelUint32 ssrc)
    {
        Self(s)->events.push_back("abandoned " + std::to_string(ssrc));
    }

    // Fires whatever is due now, including what the routines re-arm for now.
    void Run()
    {
        // A pass that returns a time later than the clock ends the loop. A timer that keeps
        // re-arming for the current time ends in a test failure after 100 passes instead of a
        // hang.
        for (int i = 0; i < 100; i++)
            if (ZelTimerManagerExecute(&manager, 0) > VirtualNow())
                return;
        ADD_FAILURE() << "timers keep falling due";
    }
    // Moves the clock to each expiry up to the time, firing as it goes.
    void RunUntil(ZelTime time)
    {
        Run();
        for (;;)
        {
            ZelTime next = ZelTimerManagerExecute(&manager, 0);
            // An expiry equal to the requested time still fires. Going from 1000 s to 1012 s with
            // expiries at 1005 s and 1010 s, the clock stops at 1005, 1010 and then 1012.
            if (next > time)
                break;
            // An expiry already behind the clock must not turn it back.
            VirtualNow() = next > VirtualNow() ? next : VirtualNow();
            Run();
        }
        // Set even when no timer was pending, so the time passed in should not lie before the
        // current one.
        VirtualNow() = time;
        Run();
    }

    void Local(ZelUint32 ssrc, const char *cname)
    {
        ASSERT_TRUE(ZelRtcpSessionSetLocalReceiver(&session, ssrc));
        ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, ssrc, ZEL_RTCP_SDES_CNAME, cname));
    }
    void SendRtp(ZelUint32 ssrc, ZelUint32 timestamp = 0)
    {
        // The header is shared with ReceiveRtp, and fields not assigned here keep their last
        // values, the sequence number among them.
        header.ssrc = ssrc;
        header.timestamp = timestamp;
        ZelRtcpSessionRtpSent(&session, &header, nullptr, 100, ZEL_TIME_MAX);
    }
    bool ReceiveRtp(ZelUint32 ssrc, int sequence, ZelUint32 timestamp = 0)
    {
        header.ssrc = ssrc;
        // The cast wraps to 16 bits, so a test can count past the end: 65536 is sent as 0.
        header.sequenceNumber = (ZelUint16)sequence;
        header.timestamp = timestamp;
        return ZelRtcpSessionRtpReceived(&session, &header, nullptr);
    }
    void ReceiveRtcp(const Bytes &bytes)
    {
        ZelDataBuffer b;
        Buf(&b, bytes);
        ZelRtcpSessionRtcpReceived(&session, &b);
        ZelDataBufferDestruct(&b);
    }

    // A datagram parsed back; the caller destructs it.
    void Parse(const Bytes &bytes, ZelRtcpPacket *packet)
    {
        // The packet is constructed here, so the caller passes a raw one and destructs it even
        // when parsing fails.
        ZelString s;
        Str(&s, bytes);
        ZelRtcpPacketConstruct(packet, alloc.Get());
        EXPECT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(packet, &s));
        ZelStringDestruct(&s);
    }
    // "SR15 RR5 SDES1 PSFB4 RTPFB1 PSFB15.2": types with their counts
    // (report blocks, chunks, sources) or feedback kinds.
    std::string Describe(const Bytes &bytes)
    {
        ZelRtcpPacket packet;
        Parse(bytes, &packet);
        std::string out;
        for (ZelUint32 i = 0; i < ZelRtcpPacketGetCount(&packet); i++)
        {
            const ZelRtcpSubpacket *s = ZelRtcpPacketGetSubpacket(&packet, i);
            if (!out.empty())
                out += " ";
            switch (s->packetType)
            {
            case ZEL_RTCP_PT_SR:
                out += "SR" + std::to_string(s->sr.reportBlocks.end - s->sr.reportBlocks.begin);
                break;
            case ZEL_RTCP_PT_RR:
                out += "RR" + std::to_string(s->rr.reportBlocks.end - s->rr.reportBlocks.begin);
                break;
            case ZEL_RTCP_PT_SDES:
                out += "SDES" + std::to_string(s->sdes.chunks.end - s->sdes.chunks.begin);
                break;
            case ZEL_RTCP_PT_BYE:
                out += "BYE" + std::to_string(s->bye.sources.end - s->bye.sources.begin);
                break;
            case ZEL_RTCP_PT_RTPFB:
                out += "RTPFB" + std::to_string(s->feedback.fmt);
                break;
            case ZEL_RTCP_PT_PSFB:
                out += "PSFB" + std::to_string(s->feedback.fmt);
                // The kind is read for this format only; other payload-specific feedback prints
                // just its format number.
                if (s->feedback.fmt == ZEL_RTCP_PSFB_AFB)
                    out += "." + std::to_string(s->afb.afbKind);
                break;
            default:
                out += "PT" + std::to_string(s->packetType);
            }
        }
        ZelRtcpPacketDestruct(&packet);
        return out;
    }
    std::vector<std::string> Described()
    {
        std::vector<std::string> out;
        for (const Datagram &d : sent)
            out.push_back(Describe(d.bytes));
        return out;
    }
    ZelRtcpRemoteMember *Remote(ZelUint32 ssrc) { return ZelRtcpSessionFindRemote(&session, ssrc); }
    ZelUint32 RemoteCount()
    {
        return ZelUnorderedMapSize(ZelUint32, ZelRtcpRemoteMember)(&session.remoteMembers);
    }
    ZelUint32 PendingCount() { return ZelRtcpSessionPendingCount(&session); }
    // The index is not checked and must be below PendingCount().
    const ZelRtcpSubpacket *Pending(ZelUint32 i) { return ZelRtcpSessionPendingBegin(&session) + i; }

    ZelMutex lock;
    ZelTimerManager manager;
    ZelRtcpSession session;
    bool made = false;
    ZelRtpHeader header;
    std::vector<Datagram> sent;
    // Transmissions, removals and abandoned feedback share this list, so a test can check their
    // relative order.
    std::vector<std::string> events;
    std::vector<ZelInt32> receivedTypes;
};

}  // namespace zelmediatest

#endif  // ZEL_RTCP_SESSION_TEST_SUPPORT_H
