#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "ZelCom.h"
#include "ZelCoreTestSupport.h"
#include "ZelInitTable.h"

using zeltest::CapturingListener;
using zeltest::OsScope;

namespace {

const char kNotInMulti[] =
    "The current thread is not initialized to a COM apartment mode.  The thread's COM apartment mode must be "
    "initialized to COINIT_MULTITHREADED.  See CoInitializeEx in Microsoft's COM Reference Guide for details.";
const char kWrongForMulti[] =
    "The current thread is initialized to the wrong COM apartment mode.  Change the thread's COM apartment mode to "
    "COINIT_MULTITHREADED.  See CoInitializeEx in Microsoft's COM Reference Guide for details.";
const char kNotInAny[] =
    "The current thread is not initialized to a COM apartment mode. See CoInitializeEx in Microsoft's COM Reference "
    "Guide for details.";
const char kNotInSingle[] =
    "The current thread is not initialized to a COM apartment mode.  The thread's COM apartment mode must be "
    "initialized to COINIT_APARTMENTTHREADED.  See CoInitializeEx in Microsoft's COM Reference Guide for details.";

std::vector<std::string> ErrorTexts(CapturingListener &capture)
{
    std::vector<std::string> texts;
    for (const zeltest::CapturedRecord &r : capture.Records())
        if (r.level == ZEL_LOG_LEVEL_ERROR && r.category == ZelLogCategoryFind("ZelCom"))
            texts.push_back(r.message);
    return texts;
}

}  // namespace

TEST(ZelCom, GuardOnThreadWithoutApartmentFailsWithTheText)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CapturingListener capture;
    std::thread foreign([] {
        ZelComGuard guard;
        EXPECT_EQ(ZelComGuardConstructWithMode(&guard, ZEL_COM_MODE_MULTI), nullptr);
        EXPECT_EQ(ZelComGuardConstructWithMode(&guard, ZEL_COM_MODE_ANY), nullptr);
        EXPECT_EQ(ZelComGuardConstructWithMode(&guard, ZEL_COM_MODE_SINGLE), nullptr);
        EXPECT_EQ(ZelComGuardConstructWithMode(&guard, 3), nullptr);
        // The failed checks left the thread as it was.
        EXPECT_FALSE(ZelComIsInitialized());
        EXPECT_EQ(ZelComGetGuardCount(), 0);
    });
    foreign.join();
    std::vector<std::string> texts = ErrorTexts(capture);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], kNotInMulti);
    EXPECT_EQ(texts[1], kNotInAny);
    EXPECT_EQ(texts[2], kNotInSingle);
}

TEST(ZelCom, GuardsCheckTheApartmentMode)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CapturingListener capture;
    std::thread worker([] {
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_SINGLE));
        ZelComGuard guard;
        EXPECT_EQ(ZelComGuardConstructWithMode(&guard, ZEL_COM_MODE_MULTI), nullptr);

        ASSERT_NE(ZelComGuardConstructWithMode(&guard, ZEL_COM_MODE_ANY), nullptr);
        EXPECT_EQ(ZelComGetGuardCount(), 1);
        ZelComGuardDestruct(&guard);
        // An "any" guard took no reference, so the thread's own entry stands.
        EXPECT_TRUE(ZelComIsInitialized());

        ASSERT_NE(ZelComGuardConstructWithMode(&guard, ZEL_COM_MODE_SINGLE), nullptr);
        ZelComGuardDestruct(&guard);
        EXPECT_TRUE(ZelComIsInitialized());
        ZelComLeave();
        EXPECT_FALSE(ZelComIsInitialized());

        ZelComGuardDestruct(&guard);  // one too many
        ZelComEnter(ZEL_COM_MODE_MULTI);
        EXPECT_FALSE(ZelComEnter(ZEL_COM_MODE_SINGLE));
        ZelComLeave();
    });
    worker.join();
    std::vector<std::string> texts = ErrorTexts(capture);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], kWrongForMulti);
    EXPECT_EQ(texts[1],
              "The current thread called ZelComGuardDestruct more times than ZelComGuardConstruct[WithMode].");
    EXPECT_EQ(texts[2],
              "The current thread is already initialized to a different COM apartment mode.  See CoInitializeEx in "
              "Microsoft's COM Reference Guide for details.");
}

TEST(ZelCom, ModeComesFromTheEnvironmentCaseSensitively)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CapturingListener capture;
    struct Case
    {
        const char *value;  // null: unset
        bool succeeds;      // on a single-threaded apartment
    } cases[] = {{"any", true}, {"single", true}, {"Any", false}, {nullptr, false}, {"multi", false}};
    for (const Case &c : cases) {
        if (c.value)
            setenv("SARVO_COM_MODE", c.value, 1);
        else
            unsetenv("SARVO_COM_MODE");
        bool succeeded = false;
        std::thread worker([&] {
            ZelComEnter(ZEL_COM_MODE_SINGLE);
            ZelComGuard guard;
            succeeded = ZelComGuardConstruct(&guard) != nullptr;
            if (succeeded)
                ZelComGuardDestruct(&guard);
            ZelComLeave();
        });
        worker.join();
        EXPECT_EQ(succeeded, c.succeeds) << (c.value ? c.value : "(unset)");
    }
    unsetenv("SARVO_COM_MODE");
}

TEST(ZelCom, LeaveReportsOutstandingGuards)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CapturingListener capture;
    std::thread worker([] {
        ZelComEnter(ZEL_COM_MODE_MULTI);
        ZelComGuard guard;
        ASSERT_NE(ZelComGuardConstructWithMode(&guard, ZEL_COM_MODE_ANY), nullptr);
        ZelComLeave();
        ZelComGuardDestruct(&guard);
    });
    worker.join();
    std::vector<std::string> texts = ErrorTexts(capture);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "ZelComLeave executed with 1 ZelComGuard's still outstanding (missing ZelComGuardDestruct "
                        "calls?).");
}

namespace {

std::string g_trace;
bool g_failThird = true;
ZelBool Init1() { g_trace += "i1 "; return ZEL_TRUE; }
ZelBool Init2() { g_trace += "i2 "; return ZEL_TRUE; }
ZelBool Init3() { g_trace += "i3 "; return g_failThird ? ZEL_FALSE : ZEL_TRUE; }
void Uninit1() { g_trace += "u1 "; }
void Uninit2() { g_trace += "u2 "; }
void Uninit3() { g_trace += "u3 "; }

const ZelInitTablePair kTable[] = {{Init1, Uninit1}, {Init2, Uninit2}, {nullptr, nullptr}, {Init3, Uninit3}};

}  // namespace

TEST(ZelInitTable, FailingInitialiseUndoesEarlierPairsInReverse)
{
    g_trace.clear();
    g_failThird = true;
    EXPECT_FALSE(ZelInitTableInitialize(kTable, 4));
    EXPECT_EQ(g_trace, "i1 i2 i3 u2 u1 ");
}

TEST(ZelInitTable, RefCountedStartsAndStopsOnce)
{
    g_trace.clear();
    g_failThird = false;
    ZelInt32 count = 0;
    EXPECT_TRUE(ZelInitTableInitializeRefCounted(kTable, 4, &count));
    EXPECT_TRUE(ZelInitTableInitializeRefCounted(kTable, 4, &count));
    EXPECT_EQ(count, 2);
    ZelInitTableUninitializeRefCounted(kTable, 4, &count);
    EXPECT_EQ(g_trace, "i1 i2 i3 ");
    ZelInitTableUninitializeRefCounted(kTable, 4, &count);
    EXPECT_EQ(g_trace, "i1 i2 i3 u3 u2 u1 ");
    EXPECT_TRUE(ZelInitTableInitializeRefCounted(kTable, 4, &count));
    EXPECT_EQ(g_trace, "i1 i2 i3 u3 u2 u1 i1 i2 i3 ");
    ZelInitTableUninitializeRefCounted(kTable, 4, &count);

    g_trace.clear();
    g_failThird = true;
    count = 0;
    EXPECT_FALSE(ZelInitTableInitializeRefCounted(kTable, 4, &count));
    EXPECT_EQ(count, 0);
}

TEST(ZelOs, StartsAndStopsAsOneReferenceCountedModule)
{
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelOsInitialize());
    ZelOsUninitialize();
    EXPECT_NE(ZelLogCategoryFind("ZelCom"), -1);
    EXPECT_NE(ZelLogCategoryFind("ZelMutex"), -1);
    EXPECT_NE(ZelLogCategoryFind("ZelQueue"), -1);
    EXPECT_NE(ZelLogCategoryFind("ZelTimer"), -1);
    EXPECT_NE(ZelLogCategoryFind("ZelMemory"), -1);
    EXPECT_NE(ZelLogCategoryFind("ZelPoolAllocator"), -1);
    ZelOsUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelCom"), -1);
    ASSERT_TRUE(ZelOsInitialize());
    EXPECT_NE(ZelLogCategoryFind("ZelCom"), -1);
    ZelOsUninitialize();
}
