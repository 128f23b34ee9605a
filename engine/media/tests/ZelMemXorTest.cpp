// The SSE2 XOR form against the plain reference on random lengths and
// alignments. ZEL_MEM_XOR_SEED=<n> replays a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "ZelProcessor.h"
#include "ZelUlpFecRtp.h"

namespace {

TEST(MemXorTest, Sse2MatchesPlainOnRandomLengthsAndAlignments)
{
    const char *env = getenv("ZEL_MEM_XOR_SEED");
    std::uint32_t seed = env ? (std::uint32_t)strtoul(env, nullptr, 10) : std::random_device{}();
    std::printf("ZEL_MEM_XOR_SEED=%u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    ASSERT_TRUE(ZelProcessorHasSse2()) << "the build machines are x86-64";
    for (int round = 0; round < 2000; ++round)
    {
        std::uint32_t length = rng() % (round < 1000 ? 80 : 2100);
        std::uint32_t dOff = rng() % 16, sOff = rng() % 16;
        std::vector<std::uint8_t> d(length + 32), s(length + 32);
        for (auto &b : d)
            b = (std::uint8_t)rng();
        for (auto &b : s)
            b = (std::uint8_t)rng();
        std::vector<std::uint8_t> expected = d;
        ZelMemXorPlain(expected.data() + dOff, s.data() + sOff, length);
        for (std::uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(expected[dOff + i], (std::uint8_t)(d[dOff + i] ^ s[sOff + i]));
        std::vector<std::uint8_t> got = d;
        ZelMemXorSse2(got.data() + dOff, s.data() + sOff, length);
        ASSERT_EQ(got, expected) << "length " << length << " offsets " << dOff << "/" << sOff;
    }
}

TEST(MemXorTest, FeatureMaskChoosesTheForm)
{
    ZelMemXorInitialize(0);
    EXPECT_EQ(ZelMemXorGetFunction(), &ZelMemXorPlain);
    ZelMemXorInitialize(ZEL_MEM_XOR_FEATURE_SSE2);
    EXPECT_EQ(ZelMemXorGetFunction(), &ZelMemXorSse2);
    std::uint8_t a[3] = {1, 2, 3}, b[3] = {3, 2, 1};
    ZelMemXor(a, b, 3);
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 2);
    ZelMemXorInitialize(ZEL_MEM_XOR_ALL_FEATURES);
}

}  // namespace
