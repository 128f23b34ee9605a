// The feedback callback runs after ZelAba's lock is released: another
// thread started from inside the callback can take the lock (it would
// wait forever otherwise), and packets and feedback from two threads keep
// the state consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZelAba.h"
#include "ZelRtpMedia.h"
#include "ZelTime.h"

namespace {

constexpr ZelTime kMs = 1000000;

struct Owner
{
    ZelAba aba;
    std::atomic<int> calls{0};
    std::atomic<ZelUint32> seenRate{0};
};

ZelBool OnFeedback(void *user, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelUint32, ZelInt32, ZelUint32,
                   ZelAbaFeedbackType)
{
    Owner *owner = static_cast<Owner *>(user);
    std::thread other([owner] { owner->seenRate = ZelAbaGetReceiveRate(&owner->aba); });
    other.join();
    owner->calls++;
    return ZEL_TRUE;
}

TEST(AbaThreadedTest, CallbackRunsOutsideTheLock)
{
    ASSERT_TRUE(ZelRtpMediaInitialize());
    ZelTimeVirtualClockInstall(1000 * 1000 * kMs);
    Owner owner;
    ASSERT_NE(ZelAbaConstruct(&owner.aba, &OnFeedback, nullptr, &owner, ZelAllocatorGetDefault()), nullptr);
    for (int i = 0; i < 120; ++i)
    {
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelUint32 tfrc[2] = {0, (ZelUint32)(now / 1000)};
        ZelAbaRtpPacketReceived(&owner.aba, tfrc, nullptr, now, 500000, nullptr);
        ZelTimeVirtualClockAdvance(20 * kMs);
    }
    EXPECT_GT(owner.calls.load(), 0);
    EXPECT_EQ(owner.seenRate.load(), ZelAbaGetReceiveRate(&owner.aba));
    ZelAbaDestruct(&owner.aba);
    ZelTimeVirtualClockUninstall();
    ZelRtpMediaUninitialize();
}

TEST(AbaThreadedTest, ReceiverAndSenderSidesFromTwoThreads)
{
    ASSERT_TRUE(ZelRtpMediaInitialize());
    Owner owner;
    ASSERT_NE(ZelAbaConstruct(&owner.aba, nullptr, nullptr, &owner, ZelAllocatorGetDefault()), nullptr);
    std::thread receiver([&owner] {
        for (ZelUint32 i = 1; i <= 2000; ++i)
        {
            ZelTime now = ZelTimeGetCurrentMonotonicTime();
            ZelUint32 tfrc[2] = {ZelAbaGetRtt(&owner.aba), (ZelUint32)(now / 1000)};
            ZelAbaRtpPacketReceived(&owner.aba, tfrc, &i, now, 800000, nullptr);
        }
    });
    std::thread sender([&owner] {
        for (int i = 0; i < 2000; ++i)
        {
            ZelRtcpPsfbAfbAbafb fb;
            ZelUint32 nowUs = (ZelUint32)(ZelTimeGetCurrentMonotonicTime() / 1000);
            ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, nowUs - 1000, 0, 900000, 0, 900000, 0, 20000, ZelAllocatorGetDefault());
            ZelAbaFeedbackReceived(&owner.aba, &fb);
            ZelAbaGetNextSessionSequenceNumber(&owner.aba);
        }
    });
    receiver.join();
    sender.join();
    EXPECT_EQ(ZelAbaGetNextSessionSequenceNumber(&owner.aba), 2001u);
    EXPECT_NE(ZelAbaGetSendRate(&owner.aba), ZEL_ABA_RATE_NONE);
    ZelAbaDestruct(&owner.aba);
    ZelRtpMediaUninitialize();
}

}  // namespace
