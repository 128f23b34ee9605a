#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "MacAddress.h"
#include "StringHelpers.h"

namespace quorvel::renderer {
namespace {

using Pieces = std::vector<std::string>;

TEST(StringHelpersTest, SplitStringCases) {
  struct Case {
    const char* text;
    size_t limit;
    Pieces expected;
  } cases[] = {
      {"a_b_c", SIZE_MAX, {"a", "b", "c"}}, {"_a", SIZE_MAX, {"", "a"}},   {"a_", SIZE_MAX, {"a"}},
      {"a__b", SIZE_MAX, {"a", "", "b"}},   {"abc", SIZE_MAX, {"abc"}},    {"", SIZE_MAX, {""}},
      {"a_b_c", 1, {"a", "b_c"}},           {"a_b_c", 0, {"a_b_c"}},       {"_", SIZE_MAX, {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, strlen(c.text), '_', c.limit), c.expected) << c.text;
  EXPECT_TRUE(SplitString(nullptr, 0, '_', SIZE_MAX).empty());
}

TEST(StringHelpersTest, HashStringIsFnv1a) {
  EXPECT_EQ(HashString(""), 0x811c9dc5u);
  EXPECT_EQ(HashString("a"), 0xe40c292cu);
  EXPECT_EQ(HashString("foobar"), 0xbf9cf968u);
}

TEST(StringHelpersTest, FirstSixByteAddressIsFormatted) {
  using win::NetworkAdapter;
  EXPECT_EQ(FirstMacAddress({}), "");
  EXPECT_EQ(FirstMacAddress({NetworkAdapter{"lo", {}}, NetworkAdapter{"ib0", std::vector<uint8_t>(20, 1)}}), "");
  EXPECT_EQ(FirstMacAddress({NetworkAdapter{"lo", {}},
                             NetworkAdapter{"veth0", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
                             NetworkAdapter{"eth0", {1, 2, 3, 4, 5, 6}}}),
            "0A:1B:2C:3D:4E:5F");
}

}  // namespace
}  // namespace quorvel::renderer
