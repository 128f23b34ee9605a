// Shared pieces of the audio tests: the replayable seed of random inputs.
#ifndef ZEL_AUDIO_TEST_SUPPORT_H
#define ZEL_AUDIO_TEST_SUPPORT_H

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "ZelAudio.h"
#include "ZelRuntimeTestAllocator.h"

// The seed of a random test: ZEL_TEST_SEED when set (to replay a failure),
// else the clock. Printed either way.
inline unsigned ZelAudioTestSeed(const char *test)
{
    const char *fixed = std::getenv("ZEL_TEST_SEED");
    unsigned seed = fixed != nullptr ? (unsigned)std::strtoul(fixed, nullptr, 0)
                                     : (unsigned)std::chrono::steady_clock::now().time_since_epoch().count();
    std::printf("%s: seed %u (replay with ZEL_TEST_SEED=%u)\n", test, seed, seed);
    return seed;
}

// Starts the audio module for each test and checks on the way out that the
// test's counting allocator has nothing outstanding.
class AudioModuleTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override
    {
        EXPECT_EQ(allocator.Outstanding(), 0);
        EXPECT_EQ(allocator.SizeMismatches(), 0);
        ZelAudioUninitialize();
    }
    ZelRuntimeTestAllocator allocator;
};

#endif  // ZEL_AUDIO_TEST_SUPPORT_H
