// The vector XOR forms against the plain reference at every short length
// and offset, and on random lengths and alignments. ZEL_MEM_XOR_SEED=<n>
// replays a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ZelProcessor.h"
#include "ZelUlpFecRtp.h"

namespace {

struct Form
{
    const char *name;
    ZelMemXorFunc f;
    bool available;
};

// Every vector form the processor runs. SSE2 is part of every machine the
// engine builds for; AVX2 and AVX-512 are checked wherever they exist (the
// processor test holds their detection to /proc/cpuinfo).
std::vector<Form> Forms()
{
    EXPECT_TRUE(ZelProcessorHasSse2()) << "the build machines are x86-64";
    std::vector<Form> all = {{"sse2", &ZelMemXorSse2, ZelProcessorHasSse2() != 0},
                             {"avx2", &ZelMemXorAvx2, ZelProcessorHasAvx2() != 0},
                             {"avx512", &ZelMemXorAvx512, ZelProcessorHasAvx512Bw() != 0}};
    std::vector<Form> usable;
    for (const Form &f : all)
        if (f.available)
            usable.push_back(f);
        else
            std::printf("this processor cannot run the %s form\n", f.name);
    return usable;
}

// Guard bytes on both sides of the destination catch a store past either end.
void CheckForm(const Form &form, std::mt19937 &rng, std::uint32_t length, std::uint32_t dOff, std::uint32_t sOff)
{
    std::vector<std::uint8_t> d(length + 160), s(length + 160);
    for (auto &b : d)
        b = (std::uint8_t)rng();
    for (auto &b : s)
        b = (std::uint8_t)rng();
    std::vector<std::uint8_t> expected = d;
    ZelMemXorPlain(expected.data() + 64 + dOff, s.data() + sOff, length);
    std::vector<std::uint8_t> got = d;
    form.f(got.data() + 64 + dOff, s.data() + sOff, length);
    ASSERT_EQ(got, expected) << form.name << " length " << length << " offsets " << dOff << "/" << sOff;
}

TEST(MemXorTest, PlainXorsEachByte)
{
    std::uint8_t d[5] = {0x00, 0xFF, 0x0F, 0xA5, 0x77}, s[5] = {0xFF, 0xFF, 0xF0, 0x5A, 0x00};
    ZelMemXorPlain(d, s, 4);
    const std::uint8_t expected[5] = {0xFF, 0x00, 0xFF, 0xFF, 0x77};
    EXPECT_EQ(0, memcmp(d, expected, 5));
}

TEST(MemXorTest, VectorFormsMatchPlainAtEveryShortLengthAndOffset)
{
    std::mt19937 rng(1);
    for (const Form &form : Forms())
        for (std::uint32_t length = 0; length <= 300; ++length)
            for (std::uint32_t off = 0; off < 64; off += 7)
            {
                CheckForm(form, rng, length, off, (off * 5 + 3) % 64);
                if (HasFatalFailure())
                    return;
            }
}

// Each length on either side of a change of path in some form (word pairs,
// two or four overlapping vectors, the aligned loop and its 64-byte steps)
// with the destination and the source at every position in a 16-byte block.
TEST(MemXorTest, VectorFormsMatchPlainAtPathEdgesForEveryAlignmentPair)
{
    const std::uint32_t lengths[] = {1,  3,  4,  7,  8,  15, 16, 17, 31,  32,  33,  47,  48,  63,
                                     64, 65, 79, 80, 81, 96, 127, 128, 129, 143, 144, 145, 255, 256};
    std::mt19937 rng(2);
    for (const Form &form : Forms())
        for (std::uint32_t length : lengths)
            for (std::uint32_t dOff = 0; dOff < 16; ++dOff)
                for (std::uint32_t sOff = 0; sOff < 16; ++sOff)
                {
                    CheckForm(form, rng, length, dOff, sOff);
                    if (HasFatalFailure())
                        return;
                }
}

TEST(MemXorTest, VectorFormsMatchPlainOnRandomLengthsAndAlignments)
{
    const char *env = getenv("ZEL_MEM_XOR_SEED");
    std::uint32_t seed = env ? (std::uint32_t)strtoul(env, nullptr, 10) : std::random_device{}();
    std::printf("ZEL_MEM_XOR_SEED=%u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<Form> forms = Forms();
    for (int round = 0; round < 2000; ++round)
    {
        std::uint32_t length = rng() % (round < 1000 ? 80 : round < 1900 ? 2100 : 70000);
        std::uint32_t dOff = rng() % 64, sOff = rng() % 64;
        for (const Form &form : forms)
        {
            CheckForm(form, rng, length, dOff, sOff);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(MemXorTest, FeatureMaskChoosesTheForm)
{
    ZelMemXorInitialize(0);
    EXPECT_EQ(ZelMemXorGetFunction(), &ZelMemXorPlain);
    ZelMemXorInitialize(ZEL_MEM_XOR_FEATURE_SSE2);
    EXPECT_EQ(ZelMemXorGetFunction(), &ZelMemXorSse2);
    ZelMemXorFunc avx2 = ZelProcessorHasAvx2() ? &ZelMemXorAvx2 : &ZelMemXorSse2;
    ZelMemXorInitialize(ZEL_MEM_XOR_FEATURE_SSE2 | ZEL_MEM_XOR_FEATURE_AVX2);
    EXPECT_EQ(ZelMemXorGetFunction(), avx2);
    ZelMemXorInitialize(ZEL_MEM_XOR_ALL_FEATURES);
    EXPECT_EQ(ZelMemXorGetFunction(), ZelProcessorHasAvx512Bw() ? &ZelMemXorAvx512 : avx2);
    std::uint8_t a[3] = {1, 2, 3}, b[3] = {3, 2, 1};
    ZelMemXor(a, b, 3);
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 2);
    ZelMemXorInitialize(ZEL_MEM_XOR_ALL_FEATURES);
}

}  // namespace
