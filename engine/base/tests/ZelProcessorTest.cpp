#include <stdio.h>

#include <fstream>
#include <map>
#include <string>

#include "ZelCoreTestSupport.h"
#include "ZelCpuTimes.h"
#include "ZelProcessor.h"

using zeltest::OsScope;

namespace {

// lscpu's "Key: value" lines.
std::map<std::string, std::string> Lscpu()
{
    std::map<std::string, std::string> facts;
    FILE *pipe = popen("LC_ALL=C lscpu 2>/dev/null", "r");
    if (!pipe)
        return facts;
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
        std::string text(line);
        size_t colon = text.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = text.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        facts[text.substr(0, colon)] = value;
    }
    pclose(pipe);
    return facts;
}

}  // namespace

TEST(ZelProcessor, NameAndCountsMatchLscpu)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    std::map<std::string, std::string> facts = Lscpu();
    ASSERT_FALSE(facts.empty()) << "lscpu gave nothing (scripts/packages.txt installs util-linux)";
    EXPECT_EQ(std::string(ZelProcessorGetName()), facts["Model name"]);
    EXPECT_EQ(ZelProcessorGetLogicalCount(), (ZelUint32)std::stoul(facts["CPU(s)"]));
    ZelUint32 sockets = (ZelUint32)std::stoul(facts["Socket(s)"]);
    ZelUint32 coresPerSocket = (ZelUint32)std::stoul(facts["Core(s) per socket"]);
    EXPECT_EQ(ZelProcessorGetPhysicalCoreCount(), sockets * coresPerSocket);
    EXPECT_NE(std::string(ZelProcessorGetIdentifier()), "Unknown");
}

TEST(ZelProcessor, CpuidFacts)
{
    char vendor[13];
    ASSERT_TRUE(ZelProcessorHasCpuid());
    ASSERT_TRUE(ZelProcessorGetVendorString(vendor));
    EXPECT_EQ(strlen(vendor), 12u);
    std::map<std::string, std::string> facts = Lscpu();
    if (!facts.empty()) {
        EXPECT_EQ(std::string(vendor), facts["Vendor ID"]);
        EXPECT_EQ(ZelProcessorGetFamily(), (ZelUint32)std::stoul(facts["CPU family"]));
        EXPECT_EQ(ZelProcessorGetModel(), (ZelUint32)std::stoul(facts["Model"]));
    }
    EXPECT_TRUE(ZelProcessorHasSse2());  // every x86-64 processor has it
    // The kernel lists a vector set in /proc/cpuinfo's flags only when it
    // also saves that set's registers, which is what the checks require.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, flags;
    while (std::getline(cpuinfo, line))
        if (line.rfind("flags", 0) == 0) {
            flags = line + " ";
            break;
        }
    ASSERT_FALSE(flags.empty());
    auto listed = [&](const char *flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos; };
    EXPECT_EQ(ZelProcessorHasAvx2() != 0, listed("avx2"));
    EXPECT_EQ(ZelProcessorHasAvx512Bw() != 0, listed("avx512f") && listed("avx512bw"));
    char brand[49];
    if (ZelProcessorGetBrandString(brand)) {
        EXPECT_NE(brand[0], ' ');
    }
    EXPECT_EQ(ZelProcessorGetArchitecture(), 1);
}

TEST(ZelProcessor, DecodesSignaturesPerVendor)
{
    auto signature = [](unsigned extFamily, unsigned extModel, unsigned family, unsigned model) {
        return (ZelUint32)((extFamily << 20) | (extModel << 16) | (family << 8) | (model << 4));
    };
    EXPECT_EQ(ZelProcessorDecodeFamily(ZEL_PROCESSOR_VENDOR_AMD, signature(1, 0, 15, 0)), 16u);
    EXPECT_EQ(ZelProcessorDecodeFamily(ZEL_PROCESSOR_VENDOR_AMD, signature(1, 0, 6, 0)), 6u);
    EXPECT_EQ(ZelProcessorDecodeFamily(ZEL_PROCESSOR_VENDOR_INTEL, signature(1, 0, 6, 0)), 7u);
    EXPECT_EQ(ZelProcessorDecodeModel(ZEL_PROCESSOR_VENDOR_INTEL, signature(0, 3, 6, 0xA)), 0x3Au);
    EXPECT_EQ(ZelProcessorDecodeModel(ZEL_PROCESSOR_VENDOR_AMD, signature(0, 3, 6, 0xA)), 0xAu);
    EXPECT_EQ(ZelProcessorLookupIntelGeneration(ZEL_PROCESSOR_VENDOR_INTEL, signature(0, 3, 6, 0xA)), 19);
    EXPECT_EQ(ZelProcessorLookupIntelGeneration(ZEL_PROCESSOR_VENDOR_AMD, signature(0, 3, 6, 0xA)), 0);
    EXPECT_EQ(ZelProcessorLookupIntelGeneration(ZEL_PROCESSOR_VENDOR_INTEL, signature(0, 2, 6, 0xF)), 20);
    EXPECT_EQ(ZelProcessorLookupIntelGeneration(ZEL_PROCESSOR_VENDOR_INTEL, signature(0, 0, 15, 6)), 17);
    EXPECT_EQ(ZelProcessorLookupIntelGeneration(ZEL_PROCESSOR_VENDOR_INTEL, signature(0, 0, 15, 5)), 0);
    EXPECT_STREQ(ZelProcessorGetGenerationName(19), "Intel Core i3/i5/i7");
    EXPECT_STREQ(ZelProcessorGetGenerationName(36), "Apple A8");
    EXPECT_STREQ(ZelProcessorGetGenerationName(37), "Unknown");
    EXPECT_STREQ(ZelProcessorGetArmArchitectureName(3), "4T");
    EXPECT_STREQ(ZelProcessorGetArmArchitectureName(11), "Unknown");
}

TEST(ZelProcessor, CoreCountsFromPackageFigures)
{
    ZelUint32 physical = 0;
    EXPECT_TRUE(ZelProcessorCoresFromPackage(ZEL_PROCESSOR_VENDOR_INTEL, 8, 16, 8, &physical));
    EXPECT_EQ(physical, 4u);
    EXPECT_FALSE(ZelProcessorCoresFromPackage(ZEL_PROCESSOR_VENDOR_INTEL, 8, 6, 4, &physical));
    EXPECT_TRUE(ZelProcessorCoresFromPackage(ZEL_PROCESSOR_VENDOR_AMD, 8, 16, 8, &physical));
    EXPECT_EQ(physical, 8u);
    EXPECT_TRUE(ZelProcessorCoresFromPackage(ZEL_PROCESSOR_VENDOR_INTEL, 6, 0, 4, &physical));
    EXPECT_EQ(physical, 6u);
}

TEST(ZelProcessor, ClockFloorsAt200Mhz)
{
    EXPECT_EQ(ZelProcessorMhzFromPower(0, 0), 200u);
    EXPECT_EQ(ZelProcessorMhzFromPower(3000, 0), 3000u);
    EXPECT_EQ(ZelProcessorMhzFromPower(3000, 2400), 2400u);
    EXPECT_GE(ZelProcessorGetMaxMhz(), 200u);
}

TEST(ZelCpuTimes, UsageBetweenSnapshots)
{
    ZelCpuTimes earlier = {100, 1000}, later = {150, 1100};
    EXPECT_EQ(ZelCpuTimesGetUsage(&earlier, &later), 50u);
    ZelCpuTimes idleHeavy = {199, 1200};
    EXPECT_EQ(ZelCpuTimesGetUsage(&later, &idleHeavy), 51u);  // idle 49 of 100, rounded
    // Equal snapshots fall back to usage since start: idle 150 of 1100.
    EXPECT_EQ(ZelCpuTimesGetUsage(&later, &later), 86u);
    ZelCpuTimes zero;
    ZelCpuTimesConstruct(&zero);
    EXPECT_EQ(ZelCpuTimesGetUsage(&zero, &zero), 0u);

    ZelCpuTimes now;
    ZelCpuTimesSample(&now);
    EXPECT_GT(now.total, 0u);
    EXPECT_LE(now.idle, now.total);
    EXPECT_LE(ZelCpuTimesGetUsage(&zero, &now), 100u);
}
