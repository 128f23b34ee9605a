// The end of a call raced from three sides: a late terminate completion and
// a remote hang-up on stack threads, and the participant's destruction on
// the application's. No ordering may deadlock, end the call twice or leave
// anything behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZelClientLibraryTest.h"
#include "ZelCoreTestSupport.h"
#include "ZelLocalParticipant.h"
#include "ZelParticipantTestDoubles.h"
#include "ZelTimer.h"

namespace {

std::atomic<int> g_ended{0};
void CountEnd(ZelLocalParticipant *, ZelInt32, ZelInt32, void *) { g_ended++; }

class LocalParticipantRaceTest : public zeltest::ClientLibraryTest
{
};

TEST_F(LocalParticipantRaceTest, LateCompletionHangUpAndDestructionNeverDeadlock)
{
    zeltest::CountingAllocator alloc;
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 8, 1, alloc.get());
    const int kRuns = 1000;
    for (int run = 0; run < kRuns; run++)
    {
        zeltest::FakeStack stack(alloc.get());
        zeltest::FakeSession session(alloc.get());
        session.terminateSends = (run & 1) != 0;
        stack.nextSessions.push_back(&session);
        ZelLocalParticipant lp;
        ZelInt32 status;
        ASSERT_NE(ZelLocalParticipantConstruct(&lp, "Me", stack.Handle(), nullptr, ZEL_FALSE, nullptr, &timers,
                                               nullptr, nullptr, alloc.get(), &status),
                  nullptr);
        lp.callbacks.callEnded = CountEnd;
        ZelUri uri;
        ZelUriConstructCStr(&uri, "scxp:peer@127.0.0.1:5071", alloc.get());
        ASSERT_EQ(ZelLocalParticipantCall(&lp, &uri), 0);
        ZelUriDestruct(&uri);
        lp.listener.ops->SessionEstablished(&lp.listener, session.Handle());
        ASSERT_EQ(ZelLocalParticipantGetCallState(&lp), ZEL_LP_CONNECTED);
        g_ended = 0;
        std::atomic<int> go{0};
        auto onStack = [&](auto op) {
            return std::thread([&, op] {
                go++;
                while (go.load() < 3)
                    std::this_thread::yield();
                if (stack.Enter())
                {
                    op();
                    stack.Leave();
                }
            });
        };
        std::thread hangUp = onStack([&] {
            lp.listener.ops->SessionTerminated(&lp.listener, session.Handle(), ZEL_SCXP_REASON_REMOTE_TERMINATED);
        });
        std::thread completion =
            onStack([&] { lp.listener.ops->TerminateCompleted(&lp.listener, session.Handle()); });
        std::thread destroy([&] {
            go++;
            while (go.load() < 3)
                std::this_thread::yield();
            ZelLocalParticipantDestruct(&lp);
        });
        destroy.join();
        hangUp.join();
        completion.join();
        EXPECT_EQ(g_ended.load(), 1) << "run " << run;
        EXPECT_EQ(session.released.load(), 1) << "run " << run;
        if (HasFailure())
            break;
    }
    ZelTimerManagerDestruct(&timers);
    EXPECT_EQ(alloc.outstandingBlocks(), 0);
}

}  // namespace
