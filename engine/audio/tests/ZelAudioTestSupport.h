// Shared pieces of the audio tests: the replayable seed of random inputs.
#ifndef ZEL_AUDIO_TEST_SUPPORT_H
#define ZEL_AUDIO_TEST_SUPPORT_H

#include <chrono>
#include <cstdio>
#include <cstdlib>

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

#endif  // ZEL_AUDIO_TEST_SUPPORT_H
