#include <gtest/gtest.h>

#include <set>

#include "GuidString.h"
#include "ProcessMemory.h"

namespace quorvel::renderer {
namespace {

constexpr uint64_t MiB = 1048576;

TEST(ProcessMemory, ParsesProcStatus) {
  auto c = ParseProcStatus(
      "Name:\tQuorvelHelper\nVmRSS:\t  204800 kB\nRssAnon:\t  150000 kB\nRssFile:\t 54800 kB\n"
      "VmSwap:\t      24 kB\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->workingSetBytes, 204800u * 1024);
  EXPECT_EQ(c->pagefileBytes, (150000u + 24) * 1024);
  EXPECT_FALSE(ParseProcStatus("Name:\tx\nVmRSSX:\t1 kB\n"));
  auto own = ReadProcessMemoryCounters();
  ASSERT_TRUE(own);
  EXPECT_GT(own->workingSetBytes, 0u);
  EXPECT_GT(own->pagefileBytes >> 10, 0u);
}

TEST(ProcessMemory, WorkingSetLimitsFollowTheTrimRule) {
  auto at = [](uint64_t ws) { return ProcessMemoryCounters{ws, 0}; };
  EXPECT_FALSE(ComputeWorkingSetLimits(0.5, 70, at(60 * MiB)));
  auto hundred = ComputeWorkingSetLimits(0.5, 70, at(100 * MiB));
  ASSERT_TRUE(hundred);
  EXPECT_EQ(hundred->minimumBytes, MiB);
  EXPECT_EQ(hundred->maximumBytes, 70 * MiB);
  auto twoHundred = ComputeWorkingSetLimits(0.5, 70, at(200 * MiB));
  ASSERT_TRUE(twoHundred);
  EXPECT_EQ(twoHundred->minimumBytes, MiB);
  EXPECT_EQ(twoHundred->maximumBytes, 100 * MiB);
  EXPECT_FALSE(ComputeWorkingSetLimits(1.0, 70, at(500 * MiB)));
  EXPECT_TRUE(ComputeWorkingSetLimits(0.0, 70, at(1))->empty);
  auto unread = ComputeWorkingSetLimits(0.5, 70, std::nullopt);
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->maximumBytes, 70 * MiB);
  // Exactly at the threshold the trim applies.
  EXPECT_TRUE(ComputeWorkingSetLimits(0.5, 70, at(70 * MiB)));
  // A tiny threshold with a tiny target keeps half the target as minimum.
  auto small = ComputeWorkingSetLimits(0.5, 0, at(MiB));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->maximumBytes, MiB / 2);
  EXPECT_EQ(small->minimumBytes, MiB / 4);
}

TEST(GuidString, ThirtyTwoUpperHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = CreateGuidString();
    ASSERT_EQ(id.size(), 32u);
    for (char c : id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quorvel::renderer
