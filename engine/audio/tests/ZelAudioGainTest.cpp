// The playback gain stage: plain scaling up to unity, a smooth bend above
// the knee when amplifying, and volumes only for mono and stereo blocks.
#include <gtest/gtest.h>

#include <vector>

#include "ZelAudioGain.h"

namespace {

TEST(ZelAudioGainTest, ScalesAndBendsAmplifiedPeaksBelowTheCeiling)
{
    ZelAudioGain gain;
    ASSERT_EQ(ZelAudioGainConstruct(&gain), &gain);
    EXPECT_EQ(gain.percent, 100u);
    EXPECT_EQ(gain.knee, 16000);
    EXPECT_EQ(gain.ceiling, 24000);
    EXPECT_EQ(gain.span, 8000);
    struct Case
    {
        ZelUint32 percent;
        ZelInt16 in;
        ZelInt16 out;
    } cases[] = {
        {100, 30000, 30000},    // unity leaves everything
        {50, -30000, -15000},   // attenuation is plain scaling
        {0, 12345, 0},
        {150, 10000, 15000},    // amplified below the knee: plain
        {200, 8000, 16000},     // at the knee
        {200, 12000, 20000},    // half the room for an excess of one span
        {200, -12000, -20000},  // the same for negative samples
        {200, 32767, 22887},    // excess 49534: never the ceiling
        {200, -32768, -22887},
    };
    for (const Case &c : cases)
    {
        ZelAudioGainSetVolume(&gain, c.percent, 0, 1);
        ZelInt16 sample = c.in;
        ZelAudioGainApply(&sample, &sample, 1, &gain);
        EXPECT_EQ(sample, c.out) << c.percent << " " << c.in;
    }
}

TEST(ZelAudioGainTest, OnlyMonoAndStereoVolumesAreTaken)
{
    ZelAudioGain gain;
    ZelAudioGainConstruct(&gain);
    struct Case
    {
        ZelUint32 channels;
        ZelUint32 percent;
    } cases[] = {{1, 50}, {0, 50}, {3, 50}, {2, 50}, {6, 100}};
    const ZelUint32 expected[] = {50, 50, 50, 50, 50};
    ZelUint32 i = 0;
    ZelAudioGainSetVolume(&gain, 80, 0, 2);
    ASSERT_EQ(gain.percent, 80u);
    for (const Case &c : cases)
    {
        ZelAudioGainSetVolume(&gain, c.percent, 0, c.channels);
        EXPECT_EQ(gain.percent, expected[i++]) << c.channels;
    }
    // Source and destination apart: the source stays.
    const std::vector<ZelInt16> source = {1000, -1000, 4000};
    std::vector<ZelInt16> destination(3, 0);
    ZelAudioGainApply(source.data(), destination.data(), 3, &gain);
    EXPECT_EQ(destination, (std::vector<ZelInt16>{500, -500, 2000}));
    EXPECT_EQ(source[0], 1000);
}

}  // namespace
