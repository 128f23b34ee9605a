#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Os/ZelOsThread.h"
#include "ZelCom.h"
#include "ZelCoreTestSupport.h"
#include "ZelThread.h"
#include "ZelTime.h"

using zeltest::OsScope;

namespace {

struct Probe
{
    char name[ZEL_THREAD_NAME_SIZE];
    bool comInitialized;
    bool currentIsSelf;
};

ZelInt32 ProbeEntry(ZelThread *thread, void *argument)
{
    Probe *probe = (Probe *)argument;
    strcpy(probe->name, ZelThreadGetName(ZelThreadGetCurrent()));
    probe->currentIsSelf = ZelThreadGetCurrent() == thread;
    ZelComGuard guard;
    // Engine threads run in the multi-threaded apartment.
    probe->comInitialized = ZelComGuardConstructWithMode(&guard, ZEL_COM_MODE_MULTI) != nullptr;
    if (probe->comInitialized)
        ZelComGuardDestruct(&guard);
    return 7;
}

ZelInt32 ReturnArgument(ZelThread *, void *argument)
{
    return (ZelInt32)(intptr_t)argument;
}

std::atomic<int> g_exitCalls{0};
void CountExit(ZelThread *, void *key)
{
    g_exitCalls += (int)(intptr_t)key;
}

}  // namespace

TEST(ZelThread, RunsEntryNamedInMultiThreadedApartment)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    Probe probe = {};
    ZelThread thread;
    const char *longName = "0123456789012345678901234567890123456789";
    ASSERT_NE(ZelThreadConstruct(&thread, longName, 0, 0, ProbeEntry, &probe), nullptr);
    EXPECT_EQ(strlen(thread.name), 31u);
    EXPECT_EQ(std::string(thread.name), std::string(longName, 31));
    ASSERT_TRUE(ZelThreadStart(&thread));
    EXPECT_FALSE(ZelThreadStart(&thread));
    EXPECT_EQ(ZelThreadJoin(&thread), 7);
    EXPECT_EQ(thread.state, ZEL_THREAD_STATE_JOINED);
    EXPECT_EQ(std::string(probe.name), std::string(longName, 31));
    EXPECT_TRUE(probe.currentIsSelf);
    EXPECT_TRUE(probe.comInitialized);
    EXPECT_EQ(ZelThreadGetCurrent(), nullptr);
    EXPECT_STREQ(ZelThreadGetName(nullptr), "unknown");
    ZelThreadDestruct(&thread);
}

TEST(ZelThread, NeverStartedThreadJoinsAtOnceAndDestructsCleanly)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelThread thread;
    ASSERT_NE(ZelThreadConstruct(&thread, "idle", 0, 0, ReturnArgument, (void *)5), nullptr);
    EXPECT_EQ(ZelThreadJoin(&thread), 0);
    EXPECT_EQ(thread.state, ZEL_THREAD_STATE_CREATED);
    ZelThreadDestruct(&thread);
    EXPECT_EQ(thread.result, 0);
    EXPECT_FALSE(ZelThreadStart(&thread));
}

TEST(ZelThread, MapsEnginePrioritiesToSystemPriorities)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ASSERT_EQ(ZelThreadGetMinPriority(), -3);
    ASSERT_EQ(ZelThreadGetMaxPriority(), 3);
    struct Case
    {
        ZelInt32 engine;
        ZelInt32 system;
    } cases[] = {{3, 15}, {-3, -15}, {2, 2}, {0, 0}, {-1, -1}};
    for (const Case &c : cases) {
        ZelThread thread;
        ASSERT_NE(ZelThreadConstruct(&thread, "prio", c.engine, 0, ReturnArgument, nullptr), nullptr);
        EXPECT_EQ(ZelOsThreadGetPriority(thread.handle), c.system) << c.engine;
        ASSERT_TRUE(ZelThreadStart(&thread));
        ZelThreadDestruct(&thread);
    }
}

TEST(ZelThread, ExitCallbacksRunOncePerPairInOrder)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    g_exitCalls = 0;
    EXPECT_TRUE(ZelThreadRegisterExitCallback(CountExit, (void *)1));
    EXPECT_TRUE(ZelThreadRegisterExitCallback(CountExit, (void *)1));
    EXPECT_TRUE(ZelThreadRegisterExitCallback(CountExit, (void *)10));
    ZelThread thread;
    ASSERT_NE(ZelThreadConstruct(&thread, "exit", 0, 0, ReturnArgument, nullptr), nullptr);
    ASSERT_TRUE(ZelThreadStart(&thread));
    ZelThreadJoin(&thread);
    EXPECT_EQ(g_exitCalls.load(), 11);

    EXPECT_TRUE(ZelThreadUnregisterExitCallback(CountExit, (void *)1));
    EXPECT_FALSE(ZelThreadUnregisterExitCallback(CountExit, (void *)1));
    ZelThread second;
    ASSERT_NE(ZelThreadConstruct(&second, "exit2", 0, 0, ReturnArgument, nullptr), nullptr);
    ASSERT_TRUE(ZelThreadStart(&second));
    ZelThreadJoin(&second);
    EXPECT_EQ(g_exitCalls.load(), 21);
    EXPECT_TRUE(ZelThreadUnregisterExitCallback(CountExit, (void *)10));
}

// The id is the kernel's id of the calling thread, on every thread and in a
// forked child (whose one thread has a new id).
TEST(ZelThread, CurrentIdIsTheKernelsThreadIdAlsoAfterAFork)
{
    ZelThreadId main = ZelOsThreadGetCurrentId();
    EXPECT_EQ(main, (ZelThreadId)syscall(SYS_gettid));
    EXPECT_EQ(ZelOsThreadGetCurrentId(), main);
    ZelThreadId other = 0, otherKernel = 0;
    std::thread([&] {
        other = ZelOsThreadGetCurrentId();
        otherKernel = (ZelThreadId)syscall(SYS_gettid);
    }).join();
    EXPECT_EQ(other, otherKernel);
    EXPECT_NE(other, main);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(ZelOsThreadGetCurrentId() == (ZelThreadId)syscall(SYS_gettid) && ZelOsThreadGetCurrentId() != main ? 0
                                                                                                                  : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child reads its own thread's id";
}

TEST(ZelTime, ClocksAndCalendarText)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelTime a = ZelTimeGetCurrentMonotonicTime();
    ZelTime b = ZelTimeGetCurrentMonotonicTime();
    EXPECT_LE(a, b);
    EXPECT_GT(ZelTimeGetCurrentWallClockTime(), 1600000000LL * ZEL_TIME_NS_PER_SEC);

    ZelDateTime t = {2026, 3, 0, 7, 9, 5, 4, 21};
    char small[23], exact[24];
    EXPECT_EQ(ZelDateTimeFormat(&t, small, sizeof(small)), nullptr);
    ASSERT_EQ(ZelDateTimeFormat(&t, exact, sizeof(exact)), exact);
    EXPECT_STREQ(exact, "2026-03-07 09:05:04.021");

    setenv("TZ", "UTC", 1);
    tzset();
    ZelDateTime local;
    ASSERT_NE(ZelTimeToLocalSystemTime(&local, 86400LL * ZEL_TIME_NS_PER_SEC + 250 * ZEL_TIME_NS_PER_MS), nullptr);
    EXPECT_EQ(local.year, 1970);
    EXPECT_EQ(local.day, 2);
    EXPECT_EQ(local.millisecond, 250);
    EXPECT_EQ(local.dayOfWeek, 5);
}

namespace {
ZelTime g_virtualNow = 0;
ZelTime VirtualClock(void *context)
{
    return *(ZelTime *)context;
}
}  // namespace

TEST(ZelTime, MonotonicClockCanBeDrivenVirtually)
{
    g_virtualNow = 5 * ZEL_TIME_NS_PER_SEC;
    ZelTimeSetMonotonicHook(VirtualClock, &g_virtualNow);
    EXPECT_EQ(ZelTimeGetCurrentMonotonicTime(), 5 * ZEL_TIME_NS_PER_SEC);
    g_virtualNow += 1500;
    EXPECT_EQ(ZelTimeGetCurrentMonotonicTime(), 5 * ZEL_TIME_NS_PER_SEC + 1500);
    // A deadline already reached on the virtual clock returns at once.
    ZelThreadSleepUntil(g_virtualNow - 1);
    ZelTimeSetMonotonicHook(nullptr, nullptr);
    EXPECT_NE(ZelTimeGetCurrentMonotonicTime(), g_virtualNow);
}
