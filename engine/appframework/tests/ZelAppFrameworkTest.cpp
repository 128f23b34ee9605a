// The framework's module start, its log category and the shared network loop.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "ZelAppFramework.h"
#include "ZelCoreTestSupport.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelTimer.h"
#include "ZelTransportManager.h"

namespace {

// Names of this process's threads as the kernel keeps them (15 characters).
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return names;
    while (dirent *entry = readdir(tasks))
    {
        // Skips the entries for the directory itself and its parent; the others are named after
        // thread ids.
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

// Returns once the loop's thread has run a timer, so that it has named itself.
void WaitUntilLoopRuns(ZelSocketTimerLoop *loop)
{
    std::promise<void> fired;
    ZelTimer timer;
    ASSERT_NE(nullptr, ZelTimerConstruct(
                           &timer, [](ZelTimer *, void *data) { static_cast<std::promise<void> *>(data)->set_value(); },
                           &fired, ZelSocketTimerLoopGetTimerManager(loop)));
    ASSERT_TRUE(ZelTimerStart(&timer, 1));
    // The promise and the timer both live on this stack frame, so the function must not leave
    // before the callback has set the value.
    fired.get_future().wait();
    ZelTimerDestruct(&timer);
}

// The kernel cuts thread names to 15 characters, so the loop's thread is matched by the shortened
// form.
int LoopThreads()
{
    int count = 0;
    for (const std::string &name : ThreadNames())
        count += name == "Socket/Timer lo";
    return count;
}

TEST(AppFrameworkModule, SecondStartOnlyCountsAndTheLastStopEndsTheLoop)
{
    // The module's count is shared by the whole process, so this test needs every earlier start to
    // have been matched by a stop.
    ASSERT_EQ(0, ZelAppFrameworkGetRefCount());
    ASSERT_TRUE(ZelAppFrameworkInitialize());
    ASSERT_NE(nullptr, ZelAppFrameworkGetSocketTimerLoop());
    ZelSocketTimerLoop *loop = ZelAppFrameworkGetSocketTimerLoop();
    // Without the wait the thread might not have named itself yet and LoopThreads could count 0.
    WaitUntilLoopRuns(loop);
    EXPECT_EQ(1, LoopThreads());
    ASSERT_TRUE(ZelAppFrameworkInitialize());
    EXPECT_EQ(2, ZelAppFrameworkGetRefCount());
    // The second start must hand out the same loop and not create another thread beside it.
    EXPECT_EQ(loop, ZelAppFrameworkGetSocketTimerLoop());
    EXPECT_EQ(1, LoopThreads());

    ZelAppFrameworkUninitialize();
    // The first of two stops only lowers the count; the loop and its thread stay until the count
    // reaches 0.
    EXPECT_EQ(1, ZelAppFrameworkGetRefCount());
    EXPECT_EQ(1, LoopThreads());
    EXPECT_NE(nullptr, ZelAppFrameworkGetSocketTimerLoop());
    EXPECT_NE(ZEL_LOG_CATEGORY_INVALID, ZelAppFrameworkGetLogCategory());
    EXPECT_EQ(ZelAppFrameworkGetLogCategory(), ZelLogCategoryFind("ZelAppFramework"));
    EXPECT_STREQ("Application framework", ZelLogCategoryGetDescription(ZelAppFrameworkGetLogCategory()));

    ZelAppFrameworkUninitialize();
    EXPECT_EQ(0, ZelAppFrameworkGetRefCount());
    EXPECT_EQ(nullptr, ZelAppFrameworkGetSocketTimerLoop());
    EXPECT_EQ(nullptr, ZelAppGetTcpTransport());
}

// A table whose entries record their calls and run the framework's own
// entries, except the one told to fail.
std::vector<std::string> g_calls;
// No entry has the number -1, so with this value nothing is made to fail.
int g_failEntry = -1;

// The table holds plain functions without arguments, so the entry's number is built in as a
// template parameter and each entry gets its own function.
template <int N>
ZelBool RecordingInitialize()
{
    g_calls.push_back("init " + std::to_string(N));
    // Fails before the framework's own entry runs, so the failing entry has started nothing that
    // would need undoing.
    if (N == g_failEntry)
        return ZEL_FALSE;
    ZelInitFunc own = ZelAppFrameworkGetModuleTable()[N].initialize;
    // An entry without a start function counts as started.
    return own != nullptr ? own() : ZEL_TRUE;
}

template <int N>
void RecordingUninitialize()
{
    g_calls.push_back("uninit " + std::to_string(N));
    ZelUninitFunc own = ZelAppFrameworkGetModuleTable()[N].uninitialize;
    if (own != nullptr)
        own();
}

const ZelInitTablePair kRecordingTable[ZEL_APP_FRAMEWORK_MODULE_COUNT] = {
    {RecordingInitialize<0>, RecordingUninitialize<0>}, {RecordingInitialize<1>, RecordingUninitialize<1>},
    {RecordingInitialize<2>, RecordingUninitialize<2>}, {RecordingInitialize<3>, RecordingUninitialize<3>},
    {RecordingInitialize<4>, RecordingUninitialize<4>}, {RecordingInitialize<5>, RecordingUninitialize<5>},
    {RecordingInitialize<6>, RecordingUninitialize<6>}, {RecordingInitialize<7>, RecordingUninitialize<7>},
    {RecordingInitialize<8>, nullptr},
};

TEST(AppFrameworkModule, FailingEntryUndoesTheEarlierOnesInReverse)
{
    struct Case
    {
        int failEntry;
        std::vector<std::string> calls;
    };
    // The failing entry is recorded but not undone itself: a failure at 5 is followed by the stop
    // of 4 and on down to 0, and a failure at 0 by no stop at all.
    const Case cases[] = {
        {5,
         {"init 0", "init 1", "init 2", "init 3", "init 4", "init 5", "uninit 4", "uninit 3", "uninit 2", "uninit 1",
          "uninit 0"}},
        {0, {"init 0"}},
        {8,
         {"init 0", "init 1", "init 2", "init 3", "init 4", "init 5", "init 6", "init 7", "init 8", "uninit 7",
          "uninit 6", "uninit 5", "uninit 4", "uninit 3", "uninit 2", "uninit 1", "uninit 0"}},
    };
    ZelAppFrameworkSetModuleTableForTest(kRecordingTable);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.failEntry);
        g_calls.clear();
        g_failEntry = c.failEntry;
        EXPECT_FALSE(ZelAppFrameworkInitialize());
        EXPECT_EQ(c.calls, g_calls);
        // A failed start must leave the count at 0, or the next row's start would only count and
        // never run the table.
        EXPECT_EQ(0, ZelAppFrameworkGetRefCount());
        EXPECT_EQ(nullptr, ZelAppFrameworkGetSocketTimerLoop());
    }

    // With nothing failing the whole table runs once, and the last stop runs
    // every stop from entry 7 down (entry 8 has none).
    g_calls.clear();
    g_failEntry = -1;
    ASSERT_TRUE(ZelAppFrameworkInitialize());
    ZelAppFrameworkUninitialize();
    EXPECT_EQ((std::vector<std::string>{"init 0", "init 1", "init 2", "init 3", "init 4", "init 5", "init 6", "init 7",
                                        "init 8", "uninit 7", "uninit 6", "uninit 5", "uninit 4", "uninit 3",
                                        "uninit 2", "uninit 1", "uninit 0"}),
              g_calls);
    // Ends the recording, so that later tests in this process do not start through
    // kRecordingTable.
    ZelAppFrameworkSetModuleTableForTest(nullptr);
}

TEST(AppFrameworkModule, LogCategoryRegistersOnce)
{
    zeltest::OsScope os;
    ASSERT_TRUE(os.ok());
    ZelUint32 before = ZelLogGetCategoryCount();
    ASSERT_TRUE(ZelAppFrameworkLogInitialize());
    ZelInt32 first = ZelAppFrameworkGetLogCategory();
    ASSERT_TRUE(ZelAppFrameworkLogInitialize());
    EXPECT_EQ(first, ZelAppFrameworkGetLogCategory());
    // An earlier test in the same process may have registered the category already, so the count
    // grows by one or not at all, but never by two.
    EXPECT_LE(ZelLogGetCategoryCount(), before + 1);
    EXPECT_EQ(first, ZelLogCategoryFind("ZelAppFramework"));
}

TEST(AppFrameworkNetwork, SwitchesTakeTheTransportsOutAndPutThemBack)
{
    ASSERT_TRUE(ZelAppFrameworkInitialize());
    zeltest::CapturingListener log;
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(ZelAppGetTcpTransport(), ZelTransportManagerGetTransport(manager, "TCP"));
    EXPECT_EQ(ZelAppGetUdpTransport(), ZelTransportManagerGetTransport(manager, "UDP"));

    // Only takes the transport out of the manager. The framework still holds it, which is how the
    // same object can be registered again below.
    ZelAppFrameworkUnregisterTcpTransport();
    EXPECT_EQ(nullptr, ZelTransportManagerGetTransport(manager, "TCP"));
    EXPECT_EQ(ZelAppGetUdpTransport(), ZelTransportManagerGetTransport(manager, "UDP"));
    ZelAppFrameworkUnregisterUdpTransport();
    EXPECT_EQ(nullptr, ZelTransportManagerGetTransport(manager, "UDP"));

    EXPECT_TRUE(ZelAppFrameworkRegisterTcpTransport());
    EXPECT_TRUE(ZelAppFrameworkRegisterUdpTransport());
    EXPECT_EQ(ZelAppGetTcpTransport(), ZelTransportManagerGetTransport(manager, "TCP"));
    EXPECT_EQ(ZelAppGetUdpTransport(), ZelTransportManagerGetTransport(manager, "UDP"));

    // The name is taken again by now, so a second registration is refused and logged and does not
    // replace the first.
    EXPECT_FALSE(ZelAppFrameworkRegisterTcpTransport());
    bool logged = false;
    for (const zeltest::CapturedRecord &record : log.Records())
        logged |= record.message == "Transport TCP already registered.";
    EXPECT_TRUE(logged);
    ZelAppFrameworkUninitialize();
    EXPECT_EQ(0, ZelAppFrameworkGetRefCount());
}

TEST(AppFrameworkNetwork, DestroyingARecordNeverBuiltDoesNothing)
{
    // All fields are zero, so constructed is 0 as in a record that was never set up, and
    // destructing must leave it that way.
    ZelAppFrameworkSocketTimerLoop record = {};
    ZelAppFrameworkSocketTimerLoopDestruct(&record);
    EXPECT_EQ(0, record.constructed);
    // Stopping the network without a start before it must also do nothing, and leave no loop
    // behind.
    ZelAppFrameworkNetworkUninitialize();
    EXPECT_EQ(nullptr, ZelAppFrameworkGetSocketTimerLoop());
}

}  // namespace
