// The processor rating and the budgets, on described machines and on this one.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ZelAppFramework.h"
#include "ZelCoreTestSupport.h"
#include "ZelProcessor.h"
#include "ZelFakeMachine.h"
#include "ZelResourceMonitor.h"

namespace {

using zeltest::FakeMachine;
using zeltest::Intel;
using zeltest::IntelSignature;

// Gives each test a listener that captures the log, because the rating explains itself only in its
// messages. The listener sits behind a pointer so that a test can replace it and start with no
// records.
class ResourceMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        log_ = new zeltest::CapturingListener;
    }
    void TearDown() override { delete log_; }

    // Matches a whole message, not a part of it, so the expected texts must be complete. A message
    // with a line break inside counts as one record.
    bool Logged(const std::string &line)
    {
        for (const auto &record : log_->Records())
            if (record.message == line)
                return true;
        return false;
    }

    zeltest::OsScope os_;
    zeltest::CapturingListener *log_ = nullptr;
};

// Runs the rating on machines described by their CPUID answers and checks the numbers together
// with the messages that tell which rules were applied.
TEST_F(ResourceMonitorTest, RatesDescribedMachines)
{
    struct Case
    {
        const char *name;
        FakeMachine machine;
        ZelUint32 processors;
        ZelUint32 score;
        ZelUint32 adjusted;
        bool coreIxHt;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    // Differs from core2Brand in the brand text alone, so the gap between their scores, 2160
    // against 3600, comes from the brand.
    FakeMachine core2Xeon = Intel(0x0F, 2, 1, 2000);
    core2Xeon.brand = "Intel(R) Xeon(R) CPU 5160";
    FakeMachine core2Brand = Intel(0x0F, 2, 1, 2000);
    core2Brand.brand = "Intel(R) Core(TM)2 CPU 6400";
    FakeMachine amd;
    amd.vendor = "AuthenticAMD";
    amd.signature = 0x00800F12;
    // The low byte holds the number of cores less one, so 5 means six. The 3 in bits 12 to 15 is
    // the ApicIdCoreIdSize that the expected message quotes.
    amd.amdEcx = (3u << 12) | 5;
    amd.cpus = {0, 1, 2, 3, 4, 5};
    amd.mhz = 2000;
    FakeMachine pentium4;
    pentium4.signature = 0x00000F29;
    // With 2 as the highest leaf the machine does not offer leaf 4 for the core count. Its two
    // logical processors must still be rated as one.
    pentium4.maxLeaf = 2;
    pentium4.logicalPerPackage = 2;
    pentium4.htt = true;
    pentium4.cpus = {0, 1};
    pentium4.mhz = 3000;
    FakeMachine noCpuid;
    noCpuid.hasCpuid = false;
    noCpuid.mhz = 1000;
    FakeMachine vista = Intel(0x17, 2, 1, 2000);
    vista.vista = true;

    // A score is processors x MHz, then the percentages in the messages. Four cores at 3000 MHz
    // give 12000, plus 80% is 21600, less 10% is 19440. The AMD gives 12000, less 19% is 9720,
    // less 10% is 8748. Vista's 20% replaces the 10%: 4000 becomes 3200. Model 0x25 gets the 80%
    // but not the Core iX flag, so the two are separate decisions.
    const Case cases[] = {
        {"4-core Core iX with HT, 3000 MHz",
         Intel(0x3C, 4, 2, 3000),
         4,
         19440,
         51640,
         true,
         {"Core2 detected.", "Core Ix with hyper threading detected. CPU rating increased by 80%.",
          "Windows detected. CPU rating reduced by 10%.", "Intel Core iX CPU with Hyper-threading support Detected.",
          "Processors with Hyper-Threading Technology enabled were detected.", "CPU rating = 19440 MHz.",
          "CPU Score = 19440 & Adjusted CPU Score = 51640"},
         {}},
        {"2-core Core 2, 2000 MHz",
         Intel(0x17, 2, 1, 2000),
         2,
         3600,
         3600,
         false,
         {"Core2 detected.", "Processors with Hyper-Threading Technology enabled were not detected.",
          "Base CPU rating = 4000 MHz. (processors = 2, processor speed = 2000 MHz)"},
         {"Core Ix with hyper threading detected. CPU rating increased by 80%."}},
        {"score 9000 on 2 cores", Intel(0x17, 2, 1, 5000), 2, 9000, 8800, false, {}, {}},
        {"model 0x25 with HT",
         Intel(0x25, 2, 2, 2000),
         2,
         2 * 2000 * 81 / 50,
         ZelResourceMonitorAdjustScore(2 * 2000 * 81 / 50, 2),
         false,
         {"Core Ix with hyper threading detected. CPU rating increased by 80%."},
         {"Intel Core iX CPU with Hyper-threading support Detected."}},
        {"Core 2 model 15 branded Core(TM)2", core2Brand, 2, 3600, 3600, false, {"Core2 detected."}, {}},
        {"Core 2 model 15 branded otherwise", core2Xeon, 2, 2160, 2160, false,
         {"Not Core2, not AMD. CPU rating reduced by 40%."}, {}},
        {"AMD, six processors", amd, 6, 8748, ZelResourceMonitorAdjustScore(8748, 6), false,
         {"Not Core2, but AMD. CPU rating reduced by 19%.", "As of July 2007, AMD only supports one thread per core\nApicIdCoreIdSize: 3"},
         {}},
        {"Pentium 4 with HT, old leaves", pentium4, 1, 1620, 1620, false,
         {"Not Core2, not AMD. CPU rating reduced by 40%.", "Hyper-Threading Technology is available."}, {}},
        {"no CPUID", noCpuid, 1, 540, 540, false, {"CPUID is not available, assume single core."}, {}},
        {"Vista", vista, 2, 3200, 3200, false, {"Vista detected. CPU rating reduced by 20%."},
         {"Windows detected. CPU rating reduced by 10%."}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        delete log_;
        // A new listener for each case, or a line logged by an earlier machine could satisfy this
        // one's list or spoil its absent lines.
        log_ = new zeltest::CapturingListener;
        // Facts keeps a pointer to the machine and the callbacks record visits in it, so the
        // constant table entry is copied first and the copy must outlive the facts.
        FakeMachine machine = c.machine;
        ZelProcessorFacts facts = machine.Facts();
        ZelResourceMonitor monitor;
        ASSERT_EQ(&monitor, ZelResourceMonitorConstructWithFacts(&monitor, &facts));
        EXPECT_EQ(c.processors, ZelResourceMonitorGetProcessors(&monitor));
        EXPECT_EQ(c.score, ZelResourceMonitorGetCpuScore(&monitor));
        EXPECT_EQ(c.adjusted, ZelResourceMonitorGetAdjustedCpuScore(&monitor));
        EXPECT_EQ(c.coreIxHt, (bool)ZelResourceMonitorIsCoreIxHt(&monitor));
        EXPECT_EQ(50u, ZelResourceMonitorGetEncodeCpuPercent(&monitor));
        EXPECT_EQ(50u, ZelResourceMonitorGetDecodeCpuPercent(&monitor));
        for (const std::string &line : c.lines)
            EXPECT_TRUE(Logged(line)) << line;
        for (const std::string &line : c.absent)
            EXPECT_FALSE(Logged(line)) << line;
        // Every processor visited once, and the thread's mask given back.
        if (machine.hasCpuid)
        {
            // The fake notes a visit when the thread is pinned to a single processor, and sets
            // restored when a later mask names as many processors as the machine has.
            EXPECT_EQ(machine.cpus.size(), machine.visits.size());
            EXPECT_TRUE(machine.restored);
        }
        ZelResourceMonitorDestruct(&monitor);
    }
}

TEST_F(ResourceMonitorTest, FixedProcessorsAreVisitedOnceWhileTheMasksStay)
{
    // Each framework start builds a monitor; pinning the thread to every
    // processor waits for each of them on a busy machine. Processors that
    // stay as they are need the visit once, and the monitor built again
    // says and finds the same.
    struct Case
    {
        const char *name;
        bool fixed;
        int refused;
        size_t visitsAfterSecond;
    };
    // Two cores with two threads make four visits per build: 4 if the second build reuses them, 8
    // if not. A refused pin is not recorded, so that case has 3 per build and 6 in total.
    const Case cases[] = {
        {"fixed", true, -1, 4},
        {"not fixed", false, -1, 8},
        // A refused pin may be taken next time: such a visit is not kept.
        {"fixed, one processor refused", true, 1, 6},
    };
    // Kept visits are told apart by the facts' address: each case has its own.
    std::vector<ZelProcessorFacts> allFacts;
    // Room for all cases up front keeps push_back from moving the elements, so the references stay
    // valid and no two cases share an address.
    allFacts.reserve(sizeof cases / sizeof cases[0]);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeMachine machine = Intel(0x2A, 2, 2, 2000);  // Core iX with hyper-threading
        // fixed must be set before Facts is called, which copies it into the facts. refused is
        // read through the pointer at each pin.
        machine.fixed = c.fixed;
        machine.refused = c.refused;
        allFacts.push_back(machine.Facts());
        ZelProcessorFacts &facts = allFacts.back();
        std::vector<std::vector<std::string>> lines;
        std::vector<ZelUint32> processors, scores;
        // Both builds use the same facts and machine, so the visits add up over the two.
        for (int build = 0; build < 2; build++)
        {
            delete log_;
            log_ = new zeltest::CapturingListener;
            ZelResourceMonitor monitor;
            ASSERT_EQ(&monitor, ZelResourceMonitorConstructWithFacts(&monitor, &facts));
            processors.push_back(ZelResourceMonitorGetProcessors(&monitor));
            scores.push_back(ZelResourceMonitorGetAdjustedCpuScore(&monitor));
            std::vector<std::string> said;
            // Keeps just the messages about the processor visits, which a build that skips them
            // must still log in the same words.
            for (const auto &record : log_->Records())
                if (record.message.find("Affinity") != std::string::npos ||
                    record.message.find("Core ID") != std::string::npos ||
                    record.message.find("Hyper-Threading") != std::string::npos)
                    said.push_back(record.message);
            lines.push_back(said);
            ZelResourceMonitorDestruct(&monitor);
        }
        EXPECT_EQ(c.visitsAfterSecond, machine.visits.size());
        EXPECT_EQ(2u, processors[0]);
        EXPECT_EQ(processors[0], processors[1]);
        EXPECT_EQ(scores[0], scores[1]);
        EXPECT_EQ(lines[0], lines[1]);
        EXPECT_TRUE(machine.restored);
        // Two empty lists would also have compared equal.
        ASSERT_FALSE(lines[0].empty());

        // One processor fewer for the thread: visited again.
        machine.cpus.pop_back();
        // Leaves only the visits of the next build to count.
        machine.visits.clear();
        ZelResourceMonitor monitor;
        ASSERT_EQ(&monitor, ZelResourceMonitorConstructWithFacts(&monitor, &facts));
        // Changing the thread's mask makes a kept visit useless even for fixed processors. Three
        // processors remain; with number 1 refused, two visits are recorded.
        EXPECT_EQ(c.refused < 0 ? 3u : 2u, machine.visits.size());
        // APIC ids 0, 1 and 2 are left: the first two share a core and 2 is on the other, so there
        // are still two cores.
        EXPECT_EQ(2u, ZelResourceMonitorGetProcessors(&monitor));
        ZelResourceMonitorDestruct(&monitor);
    }
}

TEST_F(ResourceMonitorTest, AdjustedScoreBands)
{
    // Scores up to 7000 stay as they are. Above that the processor count matters: with 4, the 3000
    // points from 7000 to 10000 count as 6000 and give 13000; with 2, the 2000 points up to 9000
    // count as 1800 and give 8800.
    const struct
    {
        ZelUint32 score, processors, adjusted;
    } cases[] = {
        {7000, 2, 7000}, {7000, 4, 7000}, {7001, 4, 7002}, {9000, 2, 8800}, {12000, 4, 19000},
        {19440, 4, 51640}, {0, 1, 0},     {10000, 4, 13000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.adjusted, ZelResourceMonitorAdjustScore(c.score, c.processors)) << c.score << " " << c.processors;
}

TEST_F(ResourceMonitorTest, CapacitiesStopAtTheCeilingWithoutWrapping)
{
    // 64 Core iX cores with hyper-threading at 3000 MHz: the products pass
    // 2^32, and unsigned 32-bit arithmetic would wrap them to a small budget.
    FakeMachine machine = Intel(0x3C, 64, 2, 3000);
    ZelProcessorFacts facts = machine.Facts();
    ZelResourceMonitor monitor;
    ZelResourceMonitorConstructWithFacts(&monitor, &facts);
    ASSERT_EQ(64u, ZelResourceMonitorGetProcessors(&monitor));
    // 64 x 3000 = 192000, plus 80% is 345600, less 10% is 311040.
    EXPECT_EQ(311040u, ZelResourceMonitorGetCpuScore(&monitor));
    EXPECT_EQ(1887436800u, ZelResourceMonitorGetMaxDecodePixelRate(&monitor));
    EXPECT_EQ(1028505600u, ZelResourceMonitorGetMaxEncodePixelRate(&monitor));
    ZelResourceMonitorSetEncodeCpuPercent(&monitor, 55);
    EXPECT_EQ(55u, ZelResourceMonitorGetEncodeCpuPercent(&monitor));
    // The ceiling grows as the share shrinks: 514252800 / 50 x 100 is the 1028505600 above, and a
    // share of 55 gives 935005000. The division comes first, since 514252800 x 100 does not fit in
    // 32 bits, and it drops the remainder.
    EXPECT_EQ((514252800u / 55) * 100, ZelResourceMonitorGetMaxEncodePixelRate(&monitor));
    // A share of 0 has no ceiling to compare with (and divides nothing).
    ZelResourceMonitorSetDecodeCpuPercent(&monitor, 0);
    // With a share of 0 the result is the largest 32-bit value.
    EXPECT_EQ(0xFFFFFFFFu, ZelResourceMonitorGetMaxDecodePixelRate(&monitor));
    ZelResourceMonitorDestruct(&monitor);

    // Below the ceilings the capacity is the score's: the 4-core Core iX
    // (adjusted 51640) and the 2-core Core 2 (score 3600, no adjustment
    // below 4 processors for encoding).
    FakeMachine fast = Intel(0x3C, 4, 2, 3000);
    facts = fast.Facts();
    ZelResourceMonitorConstructWithFacts(&monitor, &facts);
    // 51640 x 11880 = 613483200 is well below the decode ceiling, so the product is returned as it
    // is. Encoding counts a quarter as much for each point of score.
    EXPECT_EQ(51640u * 11880u, ZelResourceMonitorGetMaxDecodePixelRate(&monitor));
    EXPECT_EQ(51640u * 2970u, ZelResourceMonitorGetMaxEncodePixelRate(&monitor));
    ZelResourceMonitorDestruct(&monitor);
    FakeMachine slow = Intel(0x17, 2, 1, 5000);
    facts = slow.Facts();
    ZelResourceMonitorConstructWithFacts(&monitor, &facts);
    ZelResourceMonitorSetEncodeCpuPercent(&monitor, 55);
    // On two processors encoding uses the plain score of 9000 while decoding uses the adjusted
    // 8800. The share of 55 moves only the ceiling, so it does not show in this result.
    EXPECT_EQ(9000u * 2970u, ZelResourceMonitorGetMaxEncodePixelRate(&monitor));
    EXPECT_EQ(8800u * 11880u, ZelResourceMonitorGetMaxDecodePixelRate(&monitor));
    ZelResourceMonitorDestruct(&monitor);
}

// Asks for the mask of the calling thread (pid 0), which is the one that the monitor changes while
// it visits processors.
std::set<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::set<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &set))
            cpus.insert(i);
    return cpus;
}

// Distinct cores (per socket) of the allowed processors, as lscpu lists them.
size_t LscpuCores(const std::set<int> &allowed)
{
    FILE *pipe = popen("lscpu -p=CPU,CORE,SOCKET", "r");
    std::set<std::pair<int, int>> cores;
    char line[256];
    while (pipe != nullptr && fgets(line, sizeof(line), pipe) != nullptr)
    {
        int cpu, core, socket = 0;
        // Skips the header lines, which start with #. Two numbers are enough: where the socket
        // column is empty, socket keeps its 0.
        if (line[0] == '#' || sscanf(line, "%d,%d,%d", &cpu, &core, &socket) < 2)
            continue;
        // Hardware threads of one core give the same pair and count once, while the socket keeps
        // equal core numbers of different sockets apart.
        if (allowed.count(cpu))
            cores.insert({socket, core});
    }
    if (pipe != nullptr)
        pclose(pipe);
    return cores.size();
}

TEST_F(ResourceMonitorTest, RatesThisMachine)
{
    const std::set<int> before = AllowedCpus();
    ZelResourceMonitor monitor;
    ASSERT_EQ(&monitor, ZelResourceMonitorConstruct(&monitor));
    // Building the monitor pins this thread to one processor after another, so the mask read
    // beforehand must be in place again.
    EXPECT_EQ(before, AllowedCpus());
    EXPECT_TRUE(Logged("Windows detected. CPU rating reduced by 10%."));
    EXPECT_FALSE(ZelResourceMonitorIsVista());
    EXPECT_GE(ZelResourceMonitorGetProcessorMhz(), 200u);

    char vendor[13] = "";
    ZelProcessorGetVendorString(vendor);
    // The AMD rule takes one thread per core, so each allowed processor counts. On Intel with
    // hyper-threading the cores listed by lscpu are the measure, and elsewhere only a lower limit
    // of one is checked.
    if (strcmp(vendor, "AuthenticAMD") == 0)
    {
        EXPECT_TRUE(Logged("Not Core2, but AMD. CPU rating reduced by 19%."));
        EXPECT_EQ(before.size(), ZelResourceMonitorGetProcessors(&monitor));
    }
    else if (strcmp(vendor, "GenuineIntel") == 0 && ZelProcessorHasHyperThreading())
        EXPECT_EQ(LscpuCores(before), ZelResourceMonitorGetProcessors(&monitor));
    else
        EXPECT_GE(ZelResourceMonitorGetProcessors(&monitor), 1u);

    EXPECT_LE(ZelResourceMonitorGetCpuUsage(&monitor), 100u);
    ZelResourceMonitorDestruct(&monitor);
}

}  // namespace
