#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelH264IntraPrediction.h"
#include "ZelH264ReconstructionTestSupport.h"

namespace {

// A plane with room for any block's neighbours: the block sits at (16, 16).
struct Plane
{
    static const int kPitch = 64;
    ZelUint8 samples[64 * 48];
    explicit Plane(ZelUint8 fill) { std::memset(samples, fill, sizeof samples); }
    ZelUint8 *Block() { return samples + 16 * kPitch + 16; }
    ZelUint8 &At(int x, int y) { return Block()[y * kPitch + x]; }
};

typedef ZelH264Result (*Predictor)(const ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelUint32, ZelUint32);

// Every mode of clause 8.3, with and without each neighbour, against the
// Python transcription. Samples the mask says are missing are random noise
// in the plane, so reading one shows up as a mismatch.
TEST(H264IntraPrediction, EqualsTheStandardOnRandomSamples)
{
    unsigned seed = ZelCodecTestSeed("H264IntraPrediction.EqualsTheStandardOnRandomSamples");
    std::vector<std::vector<int>> rows = ZelCodecReferenceRows("intra " + std::to_string(seed) + " 4000");
    ASSERT_EQ(rows.size(), 4000u);
    const Predictor predictors[4] = {ZelH264PredictIntra4x4, ZelH264PredictIntra8x8, ZelH264PredictIntra16x16,
                                     ZelH264PredictIntraChroma};
    std::mt19937 noise(seed);
    int index = 0;
    for (const std::vector<int> &row : rows)
    {
        int kind = row[0], n = row[1];
        ZelUint32 availability = (ZelUint32)row[2], mode = (ZelUint32)row[3];
        ASSERT_EQ(row.size(), 4u + (2u * n + 1) + n + n * n);
        Plane plane(0);
        for (ZelUint8 &s : plane.samples)
            s = (ZelUint8)noise();
        bool above = availability & ZEL_H264_AVAIL_ABOVE, left = availability & ZEL_H264_AVAIL_LEFT;
        bool corner = availability & ZEL_H264_AVAIL_ABOVE_LEFT;
        bool aboveRight = availability & ZEL_H264_AVAIL_ABOVE_RIGHT;
        // Modes 0, 1 and 3 of the 16x16 and chroma predictions do not look
        // at the mask: the caller only picks them with their samples present.
        bool everything = kind >= 2;
        const int *top = &row[4], *leftColumn = &row[4 + 2 * n + 1];
        if (corner || everything)
            plane.At(-1, -1) = (ZelUint8)top[0];
        for (int x = 0; x < n; x++)
            if (above || everything)
                plane.At(x, -1) = (ZelUint8)top[1 + x];
        for (int x = n; x < 2 * n; x++)
            if ((above && aboveRight) || everything)
                plane.At(x, -1) = (ZelUint8)top[1 + x];
        for (int y = 0; y < n; y++)
            if (left || everything)
                plane.At(-1, y) = (ZelUint8)leftColumn[y];
        ZelUint8 out[16 * 16];
        std::memset(out, 0xAA, sizeof out);
        ASSERT_EQ(predictors[kind](plane.Block(), Plane::kPitch, out, 16, availability, mode), 0);
        const int *expected = &row[4 + 2 * n + 1 + n];
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                ASSERT_EQ(out[y * 16 + x], expected[y * n + x])
                    << "case " << index << " kind " << kind << " mode " << mode << " availability " << availability
                    << " at (" << x << ", " << y << ")";
        index++;
    }
}

TEST(H264IntraPrediction, DcOfTheEdgeCases)
{
    Plane plane(200);
    for (int y = 0; y < 4; y++)
        plane.At(-1, y) = (ZelUint8)(10 * (y + 1));
    ZelUint8 out[16];
    ASSERT_EQ(ZelH264PredictIntra4x4(plane.Block(), Plane::kPitch, out, 4, 0, 2), 0);
    for (ZelUint8 v : out)
        EXPECT_EQ(v, 128);
    ASSERT_EQ(ZelH264PredictIntra4x4(plane.Block(), Plane::kPitch, out, 4, ZEL_H264_AVAIL_LEFT, 2), 0);
    for (ZelUint8 v : out)
        EXPECT_EQ(v, 25);

    // Chroma DC with only the samples above: the bottom quarters repeat the
    // top ones.
    Plane chroma(0);
    for (int x = 0; x < 8; x++)
        chroma.At(x, -1) = (ZelUint8)(x < 4 ? 40 : 100);
    ZelUint8 c[64];
    ASSERT_EQ(ZelH264PredictIntraChroma(chroma.Block(), Plane::kPitch, c, 8, ZEL_H264_AVAIL_ABOVE, 0), 0);
    EXPECT_EQ(c[0], 40);
    EXPECT_EQ(c[7], 100);
    EXPECT_EQ(c[7 * 8], 40);
    EXPECT_EQ(c[7 * 8 + 7], 100);
}

// The plane modes at the steepest edges either way, where the gradients
// and the sums before the clip are at their largest: every sample as
// clause 8.3.3.4 and clause 8.3.4.4 give it.
TEST(H264IntraPrediction, PlaneAtTheSteepestEdges)
{
    const struct
    {
        int kind, n;  // 2: Intra_16x16, 3: chroma
        bool topRises, leftRises;
        ZelUint8 corner;
    } cases[] = {{2, 16, true, true, 0},   {2, 16, false, false, 255}, {2, 16, true, false, 128},
                 {2, 16, false, true, 0},  {3, 8, true, true, 0},      {3, 8, false, false, 255},
                 {3, 8, true, false, 255}, {3, 8, false, true, 128}};
    for (const auto &c : cases)
    {
        Plane plane(0);
        const int half = c.n / 2;
        plane.At(-1, -1) = c.corner;
        for (int i = 0; i < c.n; i++)
        {
            plane.At(i, -1) = (ZelUint8)((i < half) != c.topRises ? 255 : 0);
            plane.At(-1, i) = (ZelUint8)((i < half) != c.leftRises ? 255 : 0);
        }
        int h = 0, v = 0;
        for (int i = 0; i < half; i++)
        {
            h += (i + 1) * (plane.At(half + i, -1) - plane.At(half - 2 - i, -1));
            v += (i + 1) * (plane.At(-1, half + i) - plane.At(-1, half - 2 - i));
        }
        const int a = 16 * (plane.At(-1, c.n - 1) + plane.At(c.n - 1, -1));
        const int b = ((c.n == 16 ? 5 : 34) * h + 32) >> 6, cy = ((c.n == 16 ? 5 : 34) * v + 32) >> 6;
        ZelUint8 out[16 * 16];
        const ZelH264Result result =
            c.kind == 2 ? ZelH264PredictIntra16x16(plane.Block(), Plane::kPitch, out, 16, 0xF, 3)
                        : ZelH264PredictIntraChroma(plane.Block(), Plane::kPitch, out, 16, 0xF, 3);
        ASSERT_EQ(result, ZEL_H264_OK);
        for (int y = 0; y < c.n; y++)
            for (int x = 0; x < c.n; x++)
            {
                const int want = (a + b * (x - half + 1) + cy * (y - half + 1) + 16) >> 5;
                ASSERT_EQ(out[16 * y + x], want < 0 ? 0 : want > 255 ? 255 : want)
                    << "size " << c.n << " rising " << c.topRises << c.leftRises << " at (" << x << ", " << y << ")";
            }
    }
}

TEST(H264IntraPrediction, MissingAboveRightRepeatsTheFourthSampleAbove)
{
    Plane missing(0), repeated(0);
    const ZelUint8 above[8] = {10, 60, 90, 140, 250, 3, 77, 1};
    for (int x = 0; x < 8; x++)
    {
        missing.At(x, -1) = above[x];
        repeated.At(x, -1) = x < 4 ? above[x] : above[3];
    }
    for (ZelUint32 mode : {3u, 7u})
    {
        ZelUint8 a[16], b[16];
        ZelH264PredictIntra4x4(missing.Block(), Plane::kPitch, a, 4, ZEL_H264_AVAIL_ABOVE, mode);
        ZelH264PredictIntra4x4(repeated.Block(), Plane::kPitch, b, 4,
                               ZEL_H264_AVAIL_ABOVE | ZEL_H264_AVAIL_ABOVE_RIGHT, mode);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << mode;
    }

    // Intra8x8 DC without the above-left sample filters the first sample
    // above as (3a + b + 2) >> 2.
    Plane eight(0);
    for (int x = 0; x < 16; x++)
        eight.At(x, -1) = (ZelUint8)(x == 0 ? 100 : (x == 1 ? 0 : 0));
    ZelUint8 top[16];
    ZelH264FilterIntra8x8Top(eight.Block(), Plane::kPitch, ZEL_H264_AVAIL_ABOVE | ZEL_H264_AVAIL_ABOVE_RIGHT, top);
    EXPECT_EQ(top[0], (3 * 100 + 0 + 2) >> 2);
}

TEST(H264IntraPrediction, RefusesModesThatDoNotExist)
{
    Plane plane(50);
    ZelUint8 out[256];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(ZelH264PredictIntra4x4(plane.Block(), Plane::kPitch, out, 16, 15, 9), ZEL_H264_ERR_UNSUPPORTED_PREDICTION);
    EXPECT_EQ(ZelH264PredictIntra8x8(plane.Block(), Plane::kPitch, out, 16, 15, 9), ZEL_H264_ERR_UNSUPPORTED_PREDICTION);
    EXPECT_EQ(ZelH264PredictIntra16x16(plane.Block(), Plane::kPitch, out, 16, 15, 4), ZEL_H264_ERR_UNSUPPORTED_PREDICTION);
    EXPECT_EQ(ZelH264PredictIntraChroma(plane.Block(), Plane::kPitch, out, 16, 15, 4), ZEL_H264_ERR_UNSUPPORTED_PREDICTION);
    for (ZelUint8 v : out)
        ASSERT_EQ(v, 0x5A);
}

}  // namespace

// The encoder's gathered edges give every 4x4 mode the samples the
// clause's prediction gives, for each availability mask and the modes it
// allows (vertical, diagonal down left and vertical left need the samples
// above; horizontal and horizontal up those on the left; the other three
// diagonals all three). Missing neighbours are random noise in the plane.
TEST(H264IntraPrediction, Intra4x4FromGatheredEdgesEqualsThePrediction)
{
    std::mt19937 rng(ZelCodecTestSeed("H264IntraPrediction.Intra4x4FromGatheredEdges"));
    const struct
    {
        ZelUint32 mode, needs;
    } modes[] = {{0, ZEL_H264_AVAIL_ABOVE},
                 {1, ZEL_H264_AVAIL_LEFT},
                 {2, 0},
                 {3, ZEL_H264_AVAIL_ABOVE},
                 {4, ZEL_H264_AVAIL_ABOVE | ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_ABOVE_LEFT},
                 {5, ZEL_H264_AVAIL_ABOVE | ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_ABOVE_LEFT},
                 {6, ZEL_H264_AVAIL_ABOVE | ZEL_H264_AVAIL_LEFT | ZEL_H264_AVAIL_ABOVE_LEFT},
                 {7, ZEL_H264_AVAIL_ABOVE},
                 {8, ZEL_H264_AVAIL_LEFT}};
    for (int trial = 0; trial < 400; trial++)
    {
        Plane plane(0);
        for (ZelUint8 &s : plane.samples)
            s = (ZelUint8)(trial < 8 ? (trial & 1 ? 255 : 0) : rng() & 0xFF);
        for (ZelUint32 availability = 0; availability < 16; availability++)
        {
            ZelH264Intra4x4Edges edges;
            ZelH264GatherIntra4x4Edges(plane.Block(), Plane::kPitch, availability, &edges);
            // Each mode alone, then every allowed mode in one call, last
            // mode first, each into its own place.
            ZelUint32 list[9], count = 0;
            ZelUint8 wants[9][16];
            for (const auto &m : modes)
            {
                if ((availability & m.needs) != m.needs)
                    continue;
                ZelUint8 want[16], got[16];
                ASSERT_EQ(ZelH264PredictIntra4x4(plane.Block(), Plane::kPitch, want, 4, availability, m.mode),
                          ZEL_H264_OK);
                ZelH264PredictIntra4x4FromEdges(&edges, m.mode, got);
                for (int k = 0; k < 16; k++)
                    ASSERT_EQ(got[k], want[k]) << "trial " << trial << " availability " << availability << " mode "
                                               << m.mode << " sample " << k;
                list[8 - count] = m.mode;
                std::memcpy(wants[8 - count], want, 16);
                count++;
            }
            ZelUint8 all[9][16];
            ZelH264PredictIntra4x4ModesFromEdges(&edges, list + 9 - count, count, all);
            for (ZelUint32 i = 0; i < count; i++)
                for (int k = 0; k < 16; k++)
                    ASSERT_EQ(all[i][k], wants[9 - count + i][k]) << "trial " << trial << " availability "
                                                                  << availability << " mode " << list[9 - count + i]
                                                                  << " sample " << k;
        }
    }
}
