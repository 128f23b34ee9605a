// The RTCP session's three paths at once: RTP and RTCP arriving on a
// receive thread, both timers firing on the timer-manager thread, and the
// owner's control calls (FIR, NACK, bandwidth messages, bandwidth changes,
// member changes) on a third. Run under ThreadSanitizer; the virtual clock
// is moved by the timer thread only.
#include <atomic>
#include <mutex>
#include <thread>

#include "ZelRtcpSessionTestSupport.h"

using namespace zelmediatest;

namespace {

std::atomic<ZelTime> g_clock{1000 * ZEL_TIME_NS_PER_SEC};

ZelTime ReadClock(void *)
{
    return g_clock.load();
}

std::mutex g_sentLock;
std::vector<Bytes> g_sent;

void Transmit(ZelRtcpSession *s)
{
    std::lock_guard<std::mutex> guard(g_sentLock);
    g_sent.push_back(Of(&s->network));
}

std::atomic<int> g_subpackets{0};
void SubpacketReceived(ZelRtcpSession *, const ZelRtcpSubpacket *)
{
    g_subpackets++;
}
void Removed(ZelRtcpSession *, ZelUint32) {}

class ZelRtcpSessionThreadedTest : public MediaTest
{
protected:
    static void SetUpTestSuite()
    {
        MediaTest::SetUpTestSuite();
        ASSERT_TRUE(ZelTimerInitialize());
    }
};

TEST_F(ZelRtcpSessionThreadedTest, ReceiveTimerAndControlPathsTogether)
{
    ZelTimeSetMonotonicHook(ReadClock, nullptr);
    ZelMutex lock;
    ASSERT_NE(ZelMutexConstruct(&lock), nullptr);
    ZelTimerManager manager;
    ASSERT_NE(ZelTimerManagerConstruct(&manager, 8, 1, alloc.Get()), nullptr);
    ZelRtcpSession session;
    ASSERT_NE(ZelRtcpSessionConstruct(&session, ZEL_RTCP_PROFILE_FEEDBACK, 1, Transmit, SubpacketReceived, Removed,
                                      Removed, &manager, 500 * ZEL_TIME_NS_PER_MS, 90000, 64000, nullptr, &lock,
                                      alloc.Get()),
              nullptr);
    ZelRtcpSessionSetAbandonedFeedbackRoutine(&session, Removed);
    ASSERT_TRUE(ZelRtcpSessionSetLocalReceiver(&session, 1));
    ASSERT_TRUE(ZelRtcpSessionSetLocalMemberSdesItem(&session, 1, ZEL_RTCP_SDES_CNAME, "me@example.com"));
    ASSERT_TRUE(ZelRtcpSessionStartRtcp(&session));

    std::atomic<bool> done{false};
    std::thread timers([&] {
        while (!done.load())
        {
            ZelTime next = ZelTimerManagerExecute(&manager, 0);
            ZelTime now = g_clock.load();
            // Straight to the next expiry when it is near, else a 1 ms step.
            g_clock.store(next > now && next - now < 20 * ZEL_TIME_NS_PER_MS ? next : now + ZEL_TIME_NS_PER_MS);
            std::this_thread::yield();
        }
    });
    std::thread receive([&] {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, alloc.Get());
        const Bytes sr = Hex("80C80006 00000011 E1234567 89ABCDEF 00001000 00000001 00000064"
                             "81CA0004 00000011 0108612D 62636465 66670000");
        const Bytes rr = Hex("81C90007 00000022 00000001 00000000 00000000 00000000 00008000 00004000");
        const Bytes bye = Hex("81CB0001 00000033");
        for (int i = 0; i < 6000; i++)
        {
            header.ssrc = 0x11 * (ZelUint32)(1 + i % 3);
            header.sequenceNumber = (ZelUint16)(i / 3 + (i % 7 == 0 ? 2 : 0));
            header.timestamp = (ZelUint32)i * 300;
            ZelRtcpSessionRtpReceived(&session, &header, nullptr);
            if (i % 50 == 0)
            {
                const Bytes &datagram = i % 150 == 0 ? sr : i % 150 == 50 ? rr : bye;
                ZelDataBuffer b;
                ZelDataBufferConstructWithBytes(&b, datagram.data(), (ZelUint32)datagram.size(), alloc.Get());
                ZelRtcpSessionRtcpReceived(&session, &b);
                ZelDataBufferDestruct(&b);
            }
        }
        ZelRtpHeaderDestruct(&header);
    });
    std::thread control([&] {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, alloc.Get());
        header.ssrc = 1;
        for (int i = 0; i < 3000; i++)
        {
            header.sequenceNumber = (ZelUint16)i;
            ZelRtcpSessionRtpSent(&session, &header, nullptr, 200, ZEL_TIME_MAX);
            ZelRtcpSessionSetNackWindow(&session, 0x22, 1024);
            ZelRtcpSessionSendNack(&session, 0x22, (ZelUint16)(i / 3 + 1));
            if (i % 5 == 0)
                ZelRtcpSessionClearNacksBefore(&session, 0x22, (ZelUint16)(i / 3));
            if (i % 11 == 0)
                ZelRtcpSessionSendFir(&session, 0x33);
            if (i % 13 == 0)
                ZelRtcpSessionClearFir(&session, 0x33);
            ZelRtcpSessionSendAbaFeedback(&session, (ZelUint32)i, 0, 1000, 1, 900, -1, 2);
            if (i % 3 == 0)
                ZelRtcpSessionSendAvailableLinkBitrate(&session, 64000 + (ZelUint32)i);
            if (i % 400 == 399)
                ZelRtcpSessionSetSessionBandwidth(&session, 0);
            if (i % 400 == 0)
                ZelRtcpSessionSetSessionBandwidth(&session, 64000);
            if (i % 700 == 0)
                ZelRtcpSessionSetLocalMemberSdesItem(&session, 2, ZEL_RTCP_SDES_CNAME, "second@example.com");
            if (i % 700 == 350)
                ZelRtcpSessionRemoveLocalMember(&session, 2, "gone");
        }
        ZelRtpHeaderDestruct(&header);
    });
    receive.join();
    control.join();
    done.store(true);
    timers.join();

    ZelRtcpSessionSendByeAndStop(&session, "end");
    ZelRtcpSessionDestruct(&session);
    ZelTimerManagerDestruct(&manager);
    ZelMutexDestruct(&lock);
    ZelTimeSetMonotonicHook(nullptr, nullptr);

    // Whatever interleaving happened, every datagram is a valid compound.
    std::lock_guard<std::mutex> guard(g_sentLock);
    EXPECT_FALSE(g_sent.empty());
    EXPECT_GT(g_subpackets.load(), 0);
    for (const Bytes &d : g_sent)
    {
        ZelString s;
        ZelStringConstructCStrLen(&s, (const char *)d.data(), (ZelUint32)d.size(), alloc.Get());
        ZelRtcpPacket packet;
        ZelRtcpPacketConstruct(&packet, alloc.Get());
        EXPECT_TRUE(ZelRtcpPacketAssignFromNetworkPacket(&packet, &s));
        EXPECT_TRUE(ZelRtcpPacketIsReport(&packet, 0));
        EXPECT_LE(d.size(), ZEL_RTCP_MAX_NETWORK_PACKET - ZEL_RTCP_DEFAULT_OVERHEAD);
        ZelRtcpPacketDestruct(&packet);
        ZelStringDestruct(&s);
    }
    g_sent.clear();
}

}  // namespace
