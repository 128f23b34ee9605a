// The encoder's preprocessing stage: the per-macroblock background rules,
// and the stage run over small pictures (background found in still
// content, not in changing content nor with detection off, the threshold
// update, the halving into the layer below, the caller's planes untouched).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ZelAllocator.h"
#include "ZelFilterKernels.h"
#include "ZelH264EncCfg.h"
#include "ZelH264EncKernels.h"
#include "ZelH264EncPreprocess.h"
#include "ZelH264CodecKernels.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncPreprocessTestSupport.h"
#include "ZelH264Picture.h"
#include "ZelScaleKernels.h"

namespace {

using zelh264test::PreprocStage;

TEST(ZelH264EncPreprocessTest, HistoriesBorderCountdownAndStrength)
{
    const ZelUint32 histories[5][2] = {{0, 0}, {0, 1}, {0, 1}, {1, 1}, {0, 0}};
    for (ZelUint32 p = 0; p < 5; p++)
    {
        ZelUint32 a = 9, b = 9;
        ZelH264EncPreprocHistories(p, &a, &b);
        EXPECT_EQ(a, histories[p][0]) << p;
        EXPECT_EQ(b, histories[p][1]) << p;
    }
    // 4x3 macroblocks: corners 4, other edges 2, inside 0; one row or
    // column alone is missing both neighbours.
    EXPECT_EQ(ZelH264EncBorderScore(0, 0, 4, 3), 4u);
    EXPECT_EQ(ZelH264EncBorderScore(1, 0, 4, 3), 2u);
    EXPECT_EQ(ZelH264EncBorderScore(0, 1, 4, 3), 2u);
    EXPECT_EQ(ZelH264EncBorderScore(2, 1, 4, 3), 0u);
    EXPECT_EQ(ZelH264EncBorderScore(3, 2, 4, 3), 4u);
    EXPECT_EQ(ZelH264EncBorderScore(1, 0, 4, 1), 2u);

    EXPECT_EQ(ZelH264EncRefreshCountdown(-5, 3), 600);
    EXPECT_EQ(ZelH264EncRefreshCountdown(600, 0), 599);
    EXPECT_EQ(ZelH264EncRefreshCountdown(-239, 0), -240);
    EXPECT_EQ(ZelH264EncRefreshCountdown(-240, 0), -240);

    struct Strength
    {
        ZelUint32 level;
        ZelInt32 countdown;
        ZelUint32 n, expected;
    } strengths[] = {
        {2, 600, 8, 7},   // (600 + 60) / 120 + 2
        {1, 600, 8, 4},   // (600 + 150) / 300 + 2
        {2, 0, 8, 4},     // none left: at least 4 at level 2
        {1, -100, 8, 2},  // at least 2 at level 1
        {1, 10, 3, 2},    // few background neighbours, weak: 2
        {2, 59, 8, 4},    // 2, raised to the level's least
        {2, 200, 3, 4},   // 3 is not below 3
    };
    for (const Strength &s : strengths)
        EXPECT_EQ(ZelH264EncSmoothingStrength(s.level, s.countdown, s.n), s.expected)
            << s.level << " " << s.countdown << " " << s.n;
}

// The still neighbours of every macroblock of grids from one macroblock to
// several rows and columns, against a count over the eight positions around
// it: inside, along each edge and at the corners, in both of its measures.
TEST(ZelH264EncPreprocessTest, StillNeighboursCountEveryNeighbourThere)
{
    const ZelUint32 sizes[][2] = {{1, 1}, {4, 1}, {1, 4}, {3, 3}, {6, 5}};
    const ZelUint32 threshold = 100;
    std::mt19937 random(7);
    for (const auto &size : sizes)
    {
        const ZelUint32 width = size[0], height = size[1];
        std::vector<ZelH264BkgRecord> records(width * height);
        for (ZelH264BkgRecord &r : records)
        {
            r = {};
            r.flags = (ZelUint8)(random() & 0x0F);
            r.difference = (ZelUint32)(random() % (2 * threshold));
        }
        ZelH264EncPreproc preproc{};
        preproc.widthInMbs = width;
        preproc.heightInMbs = height;
        preproc.records = records.data();
        for (int background = 0; background < 2; background++)
            for (ZelUint32 row = 0; row < height; row++)
                for (ZelUint32 column = 0; column < width; column++)
                {
                    ZelUint32 expected = 0;
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++)
                        {
                            const int c = (int)column + dx, r = (int)row + dy;
                            if ((dx == 0 && dy == 0) || c < 0 || r < 0 || c >= (int)width || r >= (int)height)
                                continue;
                            const ZelH264BkgRecord &n = records[(size_t)r * width + (size_t)c];
                            expected += background ? (n.flags & ZEL_H264_BKG_BACKGROUND) != 0
                                                   : n.difference < threshold;
                        }
                    EXPECT_EQ(ZelH264EncStillNeighbours(&preproc, column, row, threshold,
                                                        background ? ZEL_TRUE : ZEL_FALSE),
                              expected)
                        << width << "x" << height << " at " << column << "," << row << " background " << background;
                }
    }
}

TEST(ZelH264EncPreprocessTest, BackgroundRecordRules)
{
    const ZelUint32 t = 100;
    struct Case
    {
        const char *what;
        ZelH264BkgRecord before;
        ZelUint32 position, still, limit;
        ZelUint8 flags, confirmed;
        ZelUint16 stillCount;
        ZelUint32 sinceBackground;
    } cases[] = {
        {"still at 0, profile 0: confirmed at once", {0x01, 0, 0, 10, 5}, 0, 7, 0, 0x0F, 1, 1, 0},
        {"still at 0, other profiles need seven", {0x01, 0, 5, 10, 5}, 0, 7, 6, 0x08, 0, 6, 6},
        {"the seventh still picture confirms", {0x01, 0, 6, 10, 5}, 0, 7, 6, 0x0F, 1, 7, 0},
        {"every neighbour changed: not confirmed", {0x01, 0, 9, 10, 5}, 0, 3, 0, 0x08, 0, 10, 6},
        {"changed at 0: count restarts", {0x00, 1, 9, 150, 0}, 0, 5, 0, 0x08, 0, 0, 1},
        {"below 2t with a still neighbourhood counts", {0x00, 0, 0, 150, 2}, 0, 7, 0, 0x0F, 1, 1, 0},
        {"below 2t alone does not", {0x00, 0, 4, 150, 2}, 0, 6, 0, 0x08, 0, 0, 3},
        {"confirmed, below 2t at 2", {0x00, 1, 3, 150, 4}, 2, 0, 0, 0x07, 1, 3, 0},
        {"confirmed, changed at 1", {0x06, 1, 3, 250, 0}, 1, 8, 0, 0x06, 1, 3, 1},
        {"still by its own flag at 1", {0x01, 1, 3, 250, 0}, 1, 0, 0, 0x07, 1, 3, 0},
        {"not confirmed at 3", {0x01, 0, 3, 10, 0}, 3, 8, 0, 0x00, 0, 3, 1},
        {"position 4: unchanged", {0x01, 0, 3, 10, 7}, 4, 8, 0, 0x01, 0, 3, 7},
    };
    for (const Case &c : cases)
    {
        ZelH264BkgRecord r = c.before;
        ZelH264EncBkgRecordUpdate(&r, c.position, c.still, t, c.limit);
        EXPECT_EQ(r.flags, c.flags) << c.what;
        EXPECT_EQ(r.confirmed, c.confirmed) << c.what;
        EXPECT_EQ(r.stillCount, c.stillCount) << c.what;
        EXPECT_EQ(r.sinceBackground, c.sinceBackground) << c.what;
    }
}

TEST(ZelH264EncPreprocessTest, StillContentBecomesBackground)
{
    struct Case
    {
        const char *what;
        ZelUint32 profileFlag;
        bool detection;
        std::vector<std::pair<ZelUint32, ZelUint32>> moving;  // changed every picture
        ZelUint32 firstBackground;  // the first picture with the background below
        ZelUint32 mask;
        int isolated;  // a still macroblock that must not be confirmed, or -1
    } cases[] = {
        {"profile 0: the first measured picture", 0, true, {}, 1, 0xFFF, -1},
        {"other profiles: seven still pictures", 1, true, {}, 7, 0xFFF, -1},
        {"one moving macroblock", 0, true, {{1, 1}}, 1, 0xFFF & ~(1u << 5), -1},
        // (2, 1)'s eight neighbours all change; it stays still itself. The
        // still ones on the left edge are confirmed but have fewer than six
        // background neighbours and the border.
        {"still among moving", 0, true, {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}, 1, 0, 6},
        {"detection off", 0, false, {}, 99, 0, -1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        PreprocStage stage(64, 48);
        stage.profileFlag = c.profileFlag;
        if (!c.detection)
        {
            stage.cfg_.preproc.bkgDetection = 0;
            stage.cfg_.preproc.bkgParam = 0;
        }
        // Picture counts from 24 on: the analysis records take the flags.
        for (ZelUint32 k = 0; k < 12; k++)
        {
            for (const auto &m : c.moving)
                stage.Change(m.first, m.second);
            stage.Run(0, 25 + k);
            if (k < c.firstBackground)
                EXPECT_EQ(stage.BackgroundMask(), 0u) << k;
            else
                EXPECT_EQ(stage.BackgroundMask(), c.mask) << k;
        }
        if (c.isolated >= 0)
        {
            const ZelH264BkgRecord &r = stage.state_->records[c.isolated];
            EXPECT_LT(r.difference, stage.cfg_.preproc.bkgDetectionLumaBlkThresh);
            EXPECT_EQ(r.confirmed, 0);
            EXPECT_TRUE(stage.state_->records[0].confirmed);  // (0, 0): border and one still neighbour
        }
    }
}

TEST(ZelH264EncPreprocessTest, FlagsWaitForTheTwentyFourthPictureAndTheThresholdFollowsEveryFourth)
{
    PreprocStage stage(64, 48);
    for (ZelUint32 k = 0; k < 24; k++)
    {
        const ZelUint16 before = stage.cfg_.preproc.bkgDetectionLumaBlkThresh;
        ZelH264EncBkgHistogram expected = stage.state_->histogram;
        stage.Run(0, k);
        EXPECT_EQ(stage.BackgroundMask(), 0u) << k;
        // Bit 3 marks a picture at position 0 meanwhile.
        EXPECT_EQ(stage.analysis_[0].background, 0x08) << k;
        if (k != 0 && k % 4 == 0)
        {
            std::vector<ZelUint32> differences;
            for (ZelUint32 i = 0; i < 12; i++)
                differences.push_back(stage.state_->records[i].difference);
            EXPECT_EQ(stage.cfg_.preproc.bkgDetectionLumaBlkThresh,
                      ZelH264EncBkgThreshold(&expected, differences.data(), 12, 20))
                << k;
        }
        else
            EXPECT_EQ(stage.cfg_.preproc.bkgDetectionLumaBlkThresh, before) << k;
    }
    stage.Run(0, 24);
    EXPECT_EQ(stage.BackgroundMask(), 0xFFFu);
}

TEST(ZelH264EncPreprocessTest, LowerLayerIsTheFilteredPictureHalved)
{
    // Two layers of 64x48 and 32x24; on one thread the band is the picture.
    PreprocStage stage(64, 48, 2);
    stage.Run(0, 0);
    const ZelH264Picture &w = stage.state_->working;
    const ZelH264Picture &lower = stage.lower_[0];
    struct Plane
    {
        const ZelUint8 *src;
        ZelInt32 pitch;
        const ZelUint8 *dst;
        ZelInt32 dstPitch;
        ZelUint32 width, height;
    } planes[] = {{w.y, w.lumaPitch, lower.y, lower.lumaPitch, 64, 48},
                  {w.u, w.chromaPitch, lower.u, lower.chromaPitch, 32, 24},
                  {w.v, w.chromaPitch, lower.v, lower.chromaPitch, 32, 24}};
    for (const Plane &p : planes)
    {
        std::vector<ZelUint8> filtered(p.width * p.height), half(p.width * p.height / 4);
        ZelSmoothPlane_c(p.src, p.pitch, p.width, p.height, filtered.data(), (ZelInt32)p.width, 0, 0);
        ZelScalePlaneHalf_c(filtered.data(), (ZelInt32)p.width, half.data(), (ZelInt32)p.width / 2, p.width / 2,
                            p.height / 2, 0, 0);
        for (ZelUint32 y = 0; y < p.height / 2; y++)
            for (ZelUint32 x = 0; x < p.width / 2; x++)
                ASSERT_EQ(p.dst[(ZelIntPtr)y * p.dstPitch + x], half[y * (p.width / 2) + x]) << x << "," << y;
    }
    // The first picture (nothing to compare with) is the input itself.
    for (ZelUint32 y = 0; y < 48; y++)
        for (ZelUint32 x = 0; x < 64; x++)
            ASSERT_EQ(w.y[(ZelIntPtr)y * w.lumaPitch + x], stage.picture_[y * 64 + x]);
}

TEST(ZelH264EncPreprocessTest, FilterLevelSmoothsIntoTheSourcePicture)
{
    // Still content at level 1: the second picture finds every macroblock
    // background with 599 pictures of countdown left, strength 4; the top
    // layer codes the source picture's smoothed luma and B's chroma.
    PreprocStage stage(64, 48);
    stage.filterLevel = 1;
    stage.Run(0, 30);
    const ZelH264Picture &w = stage.state_->working;
    for (ZelUint32 y = 0; y < 48; y++)
        for (ZelUint32 x = 0; x < 64; x++)
            ASSERT_EQ(w.y[(ZelIntPtr)y * w.lumaPitch + x], stage.picture_[y * 64 + x]);
    stage.Run(0, 31);
    EXPECT_EQ(stage.BackgroundMask(), 0xFFFu);
    EXPECT_EQ(w.y, stage.source_.y);
    EXPECT_EQ(w.u, stage.state_->history[0].u);
    std::vector<ZelUint8> expected(64 * 48);
    for (ZelUint32 row = 0; row < 3; row++)
        for (ZelUint32 column = 0; column < 4; column++)
            ZelBlurPlane5x5_c(stage.picture_.data() + row * 16 * 64 + column * 16, 64, 16, 16,
                              expected.data() + row * 16 * 64 + column * 16, 64, 0, column > 0, column<3, row> 0,
                              row < 2, 4);
    for (ZelUint32 y = 0; y < 48; y++)
        for (ZelUint32 x = 0; x < 64; x++)
            ASSERT_EQ(w.y[(ZelIntPtr)y * w.lumaPitch + x], expected[y * 64 + x]) << x << "," << y;
}

}  // namespace

// The bands' half-sample planes, in every split into threads, equal the
// kernel run over all the padded rows at once, border rows included (the
// bands copy the rows far above and below the picture from the row next to
// it).
TEST(ZelH264EncPreprocessTest, HalfPlaneBandsEqualTheWholePaddedPlanes)
{
    std::mt19937 rng(12345);
    const ZelUint32 sizes[][2] = {{48, 32}, {64, 16}, {80, 96}};
    for (const auto &size : sizes)
    {
        ZelH264Picture picture;
        ASSERT_NE(ZelH264PictureConstruct(&picture, size[0], size[1], ZEL_TRUE, ZEL_TRUE, ZelAllocatorGetDefault()),
                  nullptr);
        for (ZelUint32 y = 0; y < size[1]; y++)
            for (ZelUint32 x = 0; x < size[0]; x++)
                picture.y[(ZelIntPtr)y * picture.lumaPitch + x] = (ZelUint8)(rng() & 0xFF);
        ZelH264PicturePad(&picture);
        const ZelInt32 pitch = picture.lumaPitch, border = ZEL_H264_HALF_PLANE_BORDER;
        const ZelInt32 width = (ZelInt32)size[0] + 2 * border, rows = (ZelInt32)size[1] + 2 * border;
        const ZelIntPtr origin = -(ZelIntPtr)border * pitch - border;
        std::vector<ZelUint8> want(3 * (size_t)rows * pitch);
        std::vector<ZelInt16> scratch(4 * (size_t)pitch + 256);
        ZelH264HalfSamplePlanes_c(picture.y + origin, want.data(), want.data() + (size_t)rows * pitch,
                                  want.data() + 2 * (size_t)rows * pitch, pitch, width, rows, scratch.data());
        for (ZelUint32 threads : {1u, 2u, 3u, 7u})
        {
            for (int k = 0; k < 3; k++)
                for (ZelInt32 r = 0; r < rows; r++)
                    memset(picture.half[k] + origin + (ZelIntPtr)r * pitch, 0x5A, (size_t)width);
            for (ZelUint32 t = 0; t < threads; t++)
            {
                ZelUint32 first, end;
                ZelH264EncHalfPlaneBand(picture.height, t, threads, &first, &end);
                ZelH264EncHalfPlaneRows(&picture, first, end, scratch.data());
            }
            for (int k = 0; k < 3; k++)
                for (ZelInt32 r = 0; r < rows; r++)
                    ASSERT_EQ(0, memcmp(picture.half[k] + origin + (ZelIntPtr)r * pitch,
                                        want.data() + ((size_t)k * rows + r) * pitch, (size_t)width))
                        << size[0] << "x" << size[1] << " threads " << threads << " plane " << k << " row " << r;
        }
        ZelH264PictureDestruct(&picture);
    }
}

// The band filtered and halved a few rows at a time equals the whole band
// filtered by the plain smoothing and then halved by the plain decimation:
// bands shorter and longer than one run, odd row counts (whose last row
// only feeds the filter), narrow and wide rows, with and without the rows
// outside the band.
TEST(ZelH264EncPreprocessTest, FilterAndHalveEqualsTheBandFilteredThenHalved)
{
    std::mt19937 rng(777);
    const ZelUint32 widths[] = {8, 10, 24, 70, 352};
    const ZelUint32 rowCounts[] = {1, 2, 3, 17, 18, 19, 20, 34, 35, 36, 37, 50, 90};
    for (ZelUint32 width : widths)
        for (ZelUint32 rows : rowCounts)
            for (int flags = 0; flags < 4; flags++)
            {
                const ZelInt32 above = flags & 1, below = flags >> 1;
                const ZelInt32 pitch = (ZelInt32)width + 5;
                // One row above and below the band, read only where a flag says it exists.
                std::vector<ZelUint8> plane((size_t)pitch * (rows + 2));
                for (ZelUint8 &v : plane)
                    v = (ZelUint8)(rng() & 0xFF);
                const ZelUint8 *band = plane.data() + pitch;
                std::vector<ZelUint8> filtered((size_t)width * rows), want((size_t)(width / 2) * (rows / 2) + 1, 0);
                ZelSmoothPlane_c(band, pitch, width, rows, filtered.data(), (ZelInt32)width, above, below);
                ZelScalePlaneHalf_c(filtered.data(), (ZelInt32)width, want.data(), (ZelInt32)(width / 2), width / 2,
                                    rows / 2, 0, 0);
                const ZelInt32 scratchPitch = (ZelInt32)width + 3, dstPitch = (ZelInt32)(width / 2) + 2;
                std::vector<ZelUint8> scratch((size_t)scratchPitch * rows, 0xA5);
                std::vector<ZelUint8> got((size_t)dstPitch * (rows / 2 + 1), 0x5A);
                ZelH264EncFilterAndHalve(band, pitch, width, rows, scratch.data(), scratchPitch, got.data(), dstPitch,
                                         above, below);
                for (ZelUint32 y = 0; y < rows / 2; y++)
                    for (ZelUint32 x = 0; x < width / 2; x++)
                        ASSERT_EQ(got[(size_t)y * dstPitch + x], want[(size_t)y * (width / 2) + x])
                            << width << "x" << rows << " flags " << flags << " at " << x << "," << y;
                // Nothing written below the halved rows.
                for (ZelInt32 x = 0; x < dstPitch; x++)
                    ASSERT_EQ(got[(size_t)(rows / 2) * dstPitch + x], 0x5A) << width << "x" << rows;
            }
}

// The pre-filter's own smoothing equals the plane smoothing's plain form:
// widths around its vector steps (sixteen columns, the overlapping last
// step, the plain fallbacks below 18 columns), one and several rows, every
// pair of neighbour flags, extreme and random samples.
TEST(ZelH264EncPreprocessTest, PreFilterSmoothingEqualsThePlainPlaneSmoothing)
{
    std::mt19937 rng(4242);
    const ZelUint32 widths[] = {2, 9, 17, 18, 19, 31, 32, 33, 34, 47, 48, 49, 160, 321, 640, 1280};
    const ZelUint32 rowCounts[] = {1, 2, 3, 8};
    for (int fill = 0; fill < 3; fill++)
        for (ZelUint32 width : widths)
            for (ZelUint32 rows : rowCounts)
                for (int flags = 0; flags < 4; flags++)
                {
                    const ZelInt32 above = flags & 1, below = flags >> 1, pitch = (ZelInt32)width + 7;
                    std::vector<ZelUint8> plane((size_t)pitch * (rows + 2));
                    for (ZelUint8 &v : plane)
                        v = fill == 0 ? (ZelUint8)(rng() & 0xFF) : fill == 1 ? 255 : (ZelUint8)((rng() & 1) * 255);
                    const ZelUint8 *band = plane.data() + pitch;
                    const ZelInt32 dstPitch = (ZelInt32)width + 3;
                    std::vector<ZelUint8> want((size_t)dstPitch * rows, 0x33), got((size_t)dstPitch * rows, 0x33);
                    ZelSmoothPlane_c(band, pitch, width, rows, want.data(), dstPitch, above, below);
                    ZelH264EncSmoothRows(band, pitch, width, rows, got.data(), dstPitch, above, below);
                    for (ZelUint32 r = 0; r < rows; r++)
                        for (ZelInt32 x = 0; x < dstPitch; x++)
                            ASSERT_EQ(got[(size_t)r * dstPitch + x], want[(size_t)r * dstPitch + x])
                                << width << "x" << rows << " flags " << flags << " fill " << fill << " at " << x
                                << "," << r;
                }
}
