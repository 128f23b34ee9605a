// Background detection's threshold: the histogram of change measures, its
// peak, the bin where it falls away, its decay and the 320 ceiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "ZelH264EncBackground.h"

namespace {

// The same rule written from the description, over a copy.
ZelUint32 ReferenceThreshold(std::array<ZelUint32, 120> &bins, const std::vector<ZelUint32> &differences,
                             ZelUint32 percent)
{
    for (ZelUint32 d : differences)
        bins[std::clamp<long>((long)(d / 4) - 3, 0, 119)]++;
    const auto peak = std::max_element(bins.begin() + 1, bins.end());  // the first of equals
    const double fallen = (double)*peak * percent / 100.0;
    const auto low = std::find_if(peak + 1, bins.end(), [&](ZelUint32 count) {
        return count < (ZelUint32)fallen;
    });
    const ZelUint32 threshold =
        low == bins.end() ? 320u : std::min<ZelUint32>(320u, (ZelUint32)(low - bins.begin()) * 4 + 32);
    if (*peak > 2 * differences.size())
        for (ZelUint32 &count : bins)
            count /= 4;
    return threshold;
}

TEST(ZelH264EncoderBackgroundTest, ThresholdFollowsTheHistogramPeak)
{
    struct Case
    {
        const char *name;
        std::vector<ZelUint32> differences;
        ZelUint32 expected;
    } cases[] = {
        // Peak at bin 2 (differences 20..23), bin 3 empty: 3 x 4 + 32.
        {"peak_then_gap", {20, 21, 22, 23, 20, 40}, 44},
        // Bin 0 (everything below 16) is never the peak.
        {"bin_zero_ignored", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17}, 40},
        // A wide plateau: the first bin holding fewer than 20 % of the peak.
        {"plateau", {16, 20, 24, 28, 28, 28, 28, 28, 32, 36, 40, 44, 48}, 72},
        // Beyond the last bin: the ceiling.
        {"huge", {100000, 100000, 5000}, 320},
        // Bins up to 119 are filled: nothing lower above the peak.
        {"no_fall", {488, 488, 488}, 320},
        // A fall found at bin 74: 74 x 4 + 32 = 328, held to 320.
        {"fall_above_ceiling", {300, 300, 300, 300, 304, 304, 304, 304, 304}, 320},
    };
    for (const Case &c : cases)
    {
        ZelH264EncBkgHistogram h = {};
        EXPECT_EQ(ZelH264EncBkgThreshold(&h, c.differences.data(), (ZelUint32)c.differences.size(), 20), c.expected)
            << c.name;
    }
}

TEST(ZelH264EncoderBackgroundTest, HistogramPersistsAndDecays)
{
    // 10 macroblocks a picture, all at bin 5: the peak grows by 10 a picture
    // and is quartered once it exceeds 20.
    ZelH264EncBkgHistogram h = {};
    const std::vector<ZelUint32> d(10, 32);
    const ZelUint32 expectedPeak[] = {10, 20, 7, 17, 6};  // 30 / 4 = 7, 27 / 4 = 6
    for (ZelUint32 peak : expectedPeak)
    {
        EXPECT_EQ(ZelH264EncBkgThreshold(&h, d.data(), 10, 20), 6u * 4 + 32);
        EXPECT_EQ(h.bins[5], peak);
    }

    // Random pictures against the rule written out again, the histogram
    // carried across them.
    std::mt19937 rng(72);
    std::array<ZelUint32, 120> bins{};
    ZelH264EncBkgHistogram mine = {};
    for (int picture = 0; picture < 200; picture++)
    {
        std::vector<ZelUint32> differences(1 + rng() % 400);
        const ZelUint32 scale = 1u << (rng() % 10);
        for (ZelUint32 &x : differences)
            x = rng() % scale + (rng() % 4 == 0 ? rng() % 600 : 0);
        const ZelUint32 percent = rng() % 101;
        const ZelUint32 expected = ReferenceThreshold(bins, differences, percent);
        ASSERT_EQ(ZelH264EncBkgThreshold(&mine, differences.data(), (ZelUint32)differences.size(), percent), expected)
            << picture;
        ASSERT_TRUE(std::equal(bins.begin(), bins.end(), mine.bins)) << picture;
        ASSERT_LE(expected, 320u);
    }
}

}  // namespace
