// The end of a call raced from three sides: a late terminate completion and
// a remote hang-up on stack threads, and the participant's destruction on
// the application's. No ordering may deadlock, end the call twice or leave
// anything behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ZelClientLibraryTest.h"
#include "ZelCoreTestSupport.h"
#include "ZelLocalParticipant.h"
#include "ZelParticipantTestDoubles.h"
#include "ZelTime.h"
#include "ZelTimer.h"

namespace {

std::atomic<int> g_ended{0};
void CountEnd(ZelLocalParticipant *, ZelInt32, ZelInt32, void *) { g_ended++; }

class LocalParticipantRaceTest : public zeltest::ClientLibraryTest
{
};

// Busy work of a length chosen per run and side, so that each side in turn
// leads, trails or lands together with the others.
void Stagger(int units)
{
    volatile int sink = 0;
    for (int i = 0; i < units * 64; i++)
        sink = sink + i;
}

// The two stack threads live for the whole test and run one round per
// generation: starting a thread per round cost most of the test's time,
// above all under ThreadSanitizer.
struct Round
{
    ZelLocalParticipant *lp = nullptr;
    zeltest::FakeStack *stack = nullptr;
    zeltest::FakeSession *session = nullptr;
    int staggers[3] = {0, 0, 0};
};

TEST_F(LocalParticipantRaceTest, LateCompletionHangUpAndDestructionNeverDeadlock)
{
    zeltest::CountingAllocator alloc;
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 8, 1, alloc.get());
    const int kRuns = 1000;

    Round round;
    std::atomic<int> generation{0};
    std::atomic<int> arrived{0};
    std::atomic<int> finished{0};
    std::atomic<bool> quit{false};
    auto side = [&](int which) {
        return std::thread([&, which] {
            for (int seen = 0;;)
            {
                while (generation.load() == seen && !quit.load())
                    std::this_thread::yield();
                if (quit.load())
                    return;
                seen = generation.load();
                arrived++;
                while (arrived.load() < 3)
                    std::this_thread::yield();
                Stagger(round.staggers[which]);
                if (round.stack->Enter())
                {
                    ZelLocalParticipant *lp = round.lp;
                    if (which == 0)
                        lp->listener.ops->SessionTerminated(&lp->listener, round.session->Handle(),
                                                            ZEL_SCXP_REASON_REMOTE_TERMINATED);
                    else
                        lp->listener.ops->TerminateCompleted(&lp->listener, round.session->Handle());
                    round.stack->Leave();
                }
                finished++;
            }
        });
    };
    std::thread hangUp = side(0);
    std::thread completion = side(1);
    // Also on a failed assertion, the sides stop before the test returns.
    struct Stop
    {
        std::atomic<bool> &quit;
        std::thread &a, &b;
        void Now()
        {
            quit = true;
            if (a.joinable())
                a.join();
            if (b.joinable())
                b.join();
        }
        ~Stop() { Now(); }
    } stop{quit, hangUp, completion};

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

        // Every side waits 0, 1 or 3 units: the 27 combinations cover each
        // order of the three, and runs of each parity of terminateSends.
        round.lp = &lp;
        round.stack = &stack;
        round.session = &session;
        static const int kUnits[3] = {0, 1, 3};
        int code = (run / 2) % 27;
        for (int &s : round.staggers)
        {
            s = kUnits[code % 3];
            code /= 3;
        }
        arrived = 0;
        finished = 0;
        generation++;
        arrived++;
        while (arrived.load() < 3)
            std::this_thread::yield();
        Stagger(round.staggers[2]);
        ZelLocalParticipantDestruct(&lp);
        while (finished.load() < 2)
            std::this_thread::yield();

        EXPECT_EQ(g_ended.load(), 1) << "run " << run;
        EXPECT_EQ(session.released.load(), 1) << "run " << run;
        if (HasFailure())
            break;
    }
    stop.Now();
    ZelTimerManagerDestruct(&timers);
    EXPECT_EQ(alloc.outstandingBlocks(), 0);
}

// The renderer gives a new source its data on the signalling thread while
// the application's thread may already have found the source and asks for
// that data (a watch started as the source arrives).
TEST_F(LocalParticipantRaceTest, ASourcesDataIsGivenOnOneThreadWhileAnotherAsksForIt)
{
    zeltest::CountingAllocator alloc;
    ZelSource description;
    ASSERT_NE(ZelSourceConstruct(&description, 0, 77, alloc.get()), nullptr);
    ZelRemoteParticipant owner{};
    ZelRemoteSource source;
    ASSERT_NE(ZelRemoteSourceCreate(&source, &description, &owner, alloc.get()), nullptr);
    int data = 0;
    std::atomic<int> asked{0};
    std::thread application([&] {
        while (ZelRemoteSourceGetAppData(&source) == nullptr)
            asked++;
    });
    while (asked.load() == 0)
        std::this_thread::yield();
    ZelRemoteSourceSetAppData(&source, &data);
    application.join();
    EXPECT_EQ(ZelRemoteSourceGetAppData(&source), &data);
    ZelRemoteSourceSetAppData(&source, nullptr);
    ZelRemoteSourceDestruct(&source);
    ZelSourceDestruct(&description);
    EXPECT_EQ(alloc.outstandingBlocks(), 0);
}

}  // namespace

// A send that never comes back keeps its hold on the call: the
// participant's destruction waits for it only up to its bound on the
// monotonic clock, then logs and returns. The stuck sender, its session and
// the participant's memory are left to the process (as they would be in
// the product), so nothing runs on them after the test.
TEST_F(LocalParticipantRaceTest, DestructionGivesUpOnAnOperationThatNeverEnds)
{
    zeltest::CapturingListener log;
    ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
    ZelAllocator *alloc = ZelAllocatorGetDefault();
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 8, 1, alloc);
    auto *stack = new zeltest::FakeStack(alloc);
    auto *session = new zeltest::FakeSession(alloc);
    session->peerNames = {"Camera"};
    std::atomic<bool> sending{false};
    auto *stuck = new std::mutex();
    stuck->lock();
    // Left to the process with the stuck thread, as the mutex is.
    session->onSend = new std::function<void()>([&sending, stuck] {
        sending = true;
        stuck->lock();
    });
    stack->nextSessions.push_back(session);
    auto *lp = new ZelLocalParticipant();
    ZelInt32 status;
    ASSERT_NE(ZelLocalParticipantConstruct(lp, "Me", stack->Handle(), nullptr, ZEL_FALSE, nullptr, &timers, nullptr,
                                           nullptr, alloc, &status),
              nullptr);
    ZelUri uri;
    ZelUriConstructCStr(&uri, "scxp:peer@127.0.0.1:5071", alloc);
    ASSERT_EQ(ZelLocalParticipantCall(lp, &uri), 0);
    ZelUriDestruct(&uri);
    lp->listener.ops->SessionEstablished(&lp->listener, session->Handle());
    ASSERT_EQ(ZelLocalParticipantGetCallState(lp), ZEL_LP_CONNECTED);

    std::thread([lp] { ZelLocalParticipantSendGenericData(lp, "Camera", "pan", 3); }).detach();
    while (!sending.load())
        std::this_thread::yield();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        ZelLocalParticipantDestruct(lp);
        destroyed = true;
    });
    // The monotonic clock moves a second at a time; without a bound the
    // destruction never returns and the test gives up after 20 s of real time.
    const auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int seconds = 0;
    while (!destroyed.load() && std::chrono::steady_clock::now() < realLimit)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ZelTimeVirtualClockAdvance(ZEL_TIME_NS_PER_SEC);
        seconds++;
    }
    if (!destroyed.load())
    {
        destroyer.detach();
        FAIL() << "the destruction still waits for the stuck send";
    }
    destroyer.join();
    EXPECT_GE(seconds, (int)(ZEL_LOCAL_PARTICIPANT_END_WAIT / ZEL_TIME_NS_PER_SEC));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "Call not ended 10 s into the destruction (state DISCONNECTING, 1 holds "
                                            "left); destroying anyway")
                  .size(),
              1u);
    ZelTimerManagerDestruct(&timers);
    ZelTimeVirtualClockUninstall();
}
