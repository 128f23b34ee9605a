// The matrix YUV-to-RGB conversion: each output row offsets the studio-range
// black level with its own luma factor, and with the BT.709 matrix or a
// matrix of the caller's it stays within a stated distance of libswscale
// (linked into this test only) given the same coefficients.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ZelColorKernels.h"
#include "ZelVideoTestSupport.h"

namespace
{

struct Picture
{
    const char *name;
    int w, h;
    std::vector<ZelUint8> y, u, v;
};

Picture MakePicture(const char *name, int w, int h)
{
    Picture p{name, w, h, std::vector<ZelUint8>((size_t)w * h), std::vector<ZelUint8>((size_t)w * h / 4),
              std::vector<ZelUint8>((size_t)w * h / 4)};
    return p;
}

// swscale's unscaled YUV 4:2:0 to BGRA path, which gives each 2 x 2 block
// its one chroma pair as the engine does, told the matrix through its
// inverse table (16.16 factors: V to red, U to blue, U and V to green) and a
// studio-range source. Its luma factor is 255 / 219 always: the matrices
// tried here use 298 / 256 for every row. That path converts 8 pixels at a
// time, so the pictures' widths are multiples of 8.
std::vector<ZelUint8> SwscaleBgra(const Picture &p, const ZelYuvToRgbMatrix &m)
{
    SwsContext *ctx = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGRA,
                                     SWS_POINT | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (ctx == nullptr)
        return {};
    const int inverse[4] = {m.m[0][2] * 256, m.m[2][1] * 256, -m.m[1][1] * 256, -m.m[1][2] * 256};
    const int *table = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(ctx, inverse, 0, table, 1, 0, 1 << 16, 1 << 16);
    std::vector<ZelUint8> out((size_t)p.w * p.h * 4);
    const uint8_t *src[3] = {p.y.data(), p.u.data(), p.v.data()};
    const int srcStride[3] = {p.w, p.w / 2, p.w / 2};
    uint8_t *dst[1] = {out.data()};
    const int dstStride[1] = {p.w * 4};
    int rows = sws_scale(ctx, src, srcStride, 0, p.h, dst, dstStride);
    sws_freeContext(ctx);
    if (rows != p.h)
        return {};
    return out;
}

}  // namespace

TEST(ZelColorMatrix, EachRowOffsetsBlackWithItsOwnLumaFactor)
{
    // (Y U V) -> (B G R A), worked from the conversion's formula: the luma
    // is scaled by the red row's factor, the black offset 16 x factor is
    // each row's own.
    const ZelYuvToRgbMatrix rows = {{{256, 0, 0}, {298, 0, 0}, {320, 0, 0}}};
    const ZelYuvToRgbMatrix mixed = {{{298, 0, 459}, {280, -55, -136}, {310, 541, 0}}};
    struct Case
    {
        const ZelYuvToRgbMatrix *m;
        ZelUint8 y, u, v;
        ZelUint8 bgra[4];
    } cases[] = {
        // Yc = 100; red 100 + floor(-3968 / 256), green floor(-4640 / 256),
        // blue floor(-4992 / 256).
        {&rows, 100, 128, 128, {80, 81, 84, 255}},
        {&rows, 16, 128, 128, {0, 0, 0, 255}},
        {&rows, 255, 128, 128, {235, 236, 239, 255}},
        // Yc = 116; red 116 + floor((459 * 20 - 4768 + 128) / 256) = 133,
        // green 116 + floor((-55 * -18 - 136 * 20 - 4480 + 128) / 256) = 92,
        // blue 116 + floor((541 * -18 - 4960 + 128) / 256) = 59.
        {&mixed, 100, 110, 148, {59, 92, 133, 255}},
    };
    for (const Case &c : cases)
    {
        ZelUint8 y[4] = {c.y, c.y, c.y, c.y}, u = c.u, v = c.v;
        std::vector<ZelUint8> out(16), expected;
        ZelConvertI420ToBgraWithMatrix(y, 2, &u, 1, &v, 1, out.data(), 8, 2, 2, c.m, 0);
        for (int px = 0; px < 4; px++)
            expected.insert(expected.end(), c.bgra, c.bgra + 4);
        EXPECT_EQ(out, expected) << "Y " << (int)c.y << " U " << (int)c.u << " V " << (int)c.v;
    }
}

// Largest difference per channel against swscale, over a table of pictures:
// every luma value under a spread of chroma pairs, random samples (seeded),
// and the range's corners including out-of-range bytes.
TEST(ZelColorMatrixReference, AgainstSwscale)
{
    std::vector<Picture> pictures;
    {
        Picture p = MakePicture("every luma", 256, 64);
        for (int r = 0; r < p.h; r++)
            for (int x = 0; x < p.w; x++)
                p.y[(size_t)r * p.w + x] = (ZelUint8)(x + r);
        for (int r = 0; r < p.h / 2; r++)
            for (int x = 0; x < p.w / 2; x++)
            {
                p.u[(size_t)r * (p.w / 2) + x] = (ZelUint8)(16 + (x * 37 + r * 11) % 225);
                p.v[(size_t)r * (p.w / 2) + x] = (ZelUint8)(16 + (x * 61 + r * 7) % 225);
            }
        pictures.push_back(std::move(p));
    }
    {
        ZelUint32 seed = ZelVideoTestSeed();
        std::mt19937 rng(seed);
        Picture p = MakePicture("random", 96, 48);
        for (auto *plane : {&p.y, &p.u, &p.v})
            for (ZelUint8 &b : *plane)
                b = (ZelUint8)rng();
        pictures.push_back(std::move(p));
    }
    {
        const ZelUint8 lumas[] = {0, 16, 17, 126, 235, 236, 255};
        const ZelUint8 chromas[] = {0, 16, 17, 128, 239, 240, 255};
        Picture p = MakePicture("corners", 2 * 56, 2 * 7);
        for (int r = 0; r < p.h; r++)
            for (int x = 0; x < p.w; x++)
                p.y[(size_t)r * p.w + x] = lumas[r / 2];
        for (int r = 0; r < p.h / 2; r++)
            for (int x = 0; x < p.w / 2; x++)
            {
                p.u[(size_t)r * (p.w / 2) + x] = chromas[x % 7];
                p.v[(size_t)r * (p.w / 2) + x] = chromas[(x / 7) % 7];
            }
        pictures.push_back(std::move(p));
    }

    struct Matrix
    {
        const char *name;
        ZelYuvToRgbMatrix m;
        int bound;
    } matrices[] = {
        // BT.709, studio range: 1.5748, 0.1873 and 0.4681, 1.8556 scaled by
        // 255 / 224, and 255 / 219 for luma, in 1/256.
        {"BT.709", {{{298, 0, 459}, {298, -55, -136}, {298, 541, 0}}}, 2},
        // A matrix of no standard's.
        {"custom", {{{298, 0, 420}, {298, -40, -180}, {298, 500, 0}}}, 2},
    };
    for (const Matrix &m : matrices)
    {
        for (const Picture &p : pictures)
        {
            std::vector<ZelUint8> reference = SwscaleBgra(p, m.m);
            ASSERT_EQ(reference.size(), (size_t)p.w * p.h * 4) << m.name << " " << p.name;
            std::vector<ZelUint8> ours((size_t)p.w * p.h * 4);
            ZelConvertI420ToBgraWithMatrix(p.y.data(), p.w, p.u.data(), p.w / 2, p.v.data(), p.w / 2, ours.data(),
                                           4 * p.w, p.w, p.h, &m.m, 0);
            int worst = 0;
            for (size_t i = 0; i < ours.size(); i++)
            {
                if (i % 4 == 3)
                    EXPECT_EQ(ours[i], 255);
                else
                    worst = std::max(worst, std::abs(ours[i] - reference[i]));
            }
            std::printf("%s, %s: largest difference %d\n", m.name, p.name, worst);
            EXPECT_LE(worst, m.bound) << m.name << " " << p.name;
        }
    }
}
