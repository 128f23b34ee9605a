// Reads the audio fuzz targets' parameters and samples from the input,
// big-endian, with zeros once the input runs out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// The reader's loops and bounds are the target's own bookkeeping, not the
// code under test: without coverage (or comparison tracing) they cost a
// fraction of what they did per input. Kept out of line, so that none of it
// is instrumented as part of a caller. GCC builds no coverage.
#if defined(__clang__)
#define AUDIO_FUZZ_READER_UNTRACED __attribute__((no_sanitize("coverage"), noinline))
#else
#define AUDIO_FUZZ_READER_UNTRACED
#endif

struct AudioFuzzReader
{
    const uint8_t *data;
    size_t size;
    size_t at;

    AUDIO_FUZZ_READER_UNTRACED uint64_t Take(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++)
            v = v << 8 | (at < size ? data[at++] : 0);
        return v;
    }
    // A length below limit: mostly below shortLimit, one time in 32 any.
    // Uniform lengths spent the runs on a few long blocks; the long ones are
    // still reached, and every short-block path far more often.
    AUDIO_FUZZ_READER_UNTRACED uint32_t Count(uint32_t limit, uint32_t shortLimit = 256)
    {
        uint32_t pick = (uint32_t)Take(1);
        uint32_t length = pick < 248 ? (uint32_t)Take(2) % shortLimit : (uint32_t)Take(3);
        return limit == 0 ? 0 : length % limit;
    }
    AUDIO_FUZZ_READER_UNTRACED void Samples(std::vector<int16_t> &out)
    {
        for (int16_t &s : out)
        {
            const unsigned high = at < size ? data[at++] : 0;
            const unsigned low = at < size ? data[at++] : 0;
            s = (int16_t)(high << 8 | low);
        }
    }
};
