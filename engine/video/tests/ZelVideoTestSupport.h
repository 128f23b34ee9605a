// Shared helpers of the video tests: a replayable random source and planes
// with random geometry (odd or negative pitches, unaligned first samples)
// surrounded by known bytes, so that writes outside a plane show up.
#ifndef ZEL_VIDEO_TEST_SUPPORT_H
#define ZEL_VIDEO_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ZelColorKernels.h"
#include "ZelTypes.h"

// The seed of a randomised test: ZEL_VIDEO_TEST_SEED when set (to replay a
// failure), else a fresh one. Printed either way.
inline ZelUint32 ZelVideoTestSeed()
{
    const char *text = std::getenv("ZEL_VIDEO_TEST_SEED");
    ZelUint32 seed = text != nullptr ? (ZelUint32)std::strtoul(text, nullptr, 0) : std::random_device{}();
    std::printf("random seed %u (replay with ZEL_VIDEO_TEST_SEED=%u)\n", seed, seed);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

// rows x rowBytes samples inside a larger buffer. The pitch is rowBytes plus
// a random slack (so often odd), negative on request, and the first sample
// sits at a random misalignment.
struct ZelTestPlane
{
    std::vector<ZelUint8> buffer;
    ZelUint8 *first = nullptr;
    ZelInt32 pitch = 0;

    ZelTestPlane() = default;
    // tight: no slack and a positive pitch, so rows follow each other.
    ZelTestPlane(std::mt19937 &rng, ZelUint32 rows, ZelUint32 rowBytes, bool allowNegative, bool tight = false)
    {
        ZelUint32 slack = tight ? 0 : rng() % 19;
        ZelUint32 offset = rng() % 16;
        ZelUint32 absPitch = rowBytes + slack;
        buffer.resize((size_t)absPitch * (rows ? rows : 1) + offset + 32);
        for (auto &b : buffer)
            b = (ZelUint8)rng();
        bool negative = !tight && allowNegative && (rng() & 1);
        pitch = negative ? -(ZelInt32)absPitch : (ZelInt32)absPitch;
        first = buffer.data() + offset + (negative && rows ? (size_t)absPitch * (rows - 1) : 0);
    }
    // Same geometry and bytes as another plane, in a buffer of its own.
    ZelTestPlane(const ZelTestPlane &other) : buffer(other.buffer), pitch(other.pitch)
    {
        first = buffer.data() + (other.first - other.buffer.data());
    }
    ZelTestPlane &operator=(const ZelTestPlane &) = delete;
};

// A random source that hands out fixed 32-bit values in turn, installed as
// the video module's source while it lives, so dither starts are known.
struct ZelFixedRandomSource
{
    ZelRandomSource base;
    std::vector<ZelUint32> values;
    size_t next = 0;

    static ZelBool Get(ZelRandomSource *source, void *buffer, ZelUint32 count)
    {
        ZelFixedRandomSource *self = reinterpret_cast<ZelFixedRandomSource *>(source);
        ZelUint8 *out = (ZelUint8 *)buffer;
        while (count >= 4)
        {
            ZelUint32 v = self->values[self->next++ % self->values.size()];
            std::memcpy(out, &v, 4);
            out += 4;
            count -= 4;
        }
        return ZEL_TRUE;
    }
    explicit ZelFixedRandomSource(std::vector<ZelUint32> v) : values(std::move(v))
    {
        static const ZelRandomSourceOps ops = {Get};
        base.ops = &ops;
        ZelVideoSetRandomSource(&base);
    }
    ~ZelFixedRandomSource() { ZelVideoSetRandomSource(nullptr); }
};

#endif  // ZEL_VIDEO_TEST_SUPPORT_H
