// The "Audio Debug" window on its own thread: five rows from the speaker's
// active streams, the bar colours, a missing speaker, a second Show, and
// destruction from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZelAudioDebugDialog.h"
#include "ZelAudioTestSupport.h"
#include "ZelDialogTestSupport.h"
#include "gdi/StockObject.h"
#include "win/Dialog.h"

namespace {

using namespace devtest;
using namespace audiotest;
using namespace win;
using dialogtest::ControlFonts;

class AudioDebugDialogTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        ma::ResetForTesting();
        DevicesTest::SetUp();
        ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s}", u"Speaker", ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 32000, 16)),
                                  false);
        ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device, "Speaker", "{s}", "Maker", nullptr, ZEL_FALSE,
                                                  ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_EQ(ZelAudioDebugDialogConstruct(&dialog, &device, nullptr, ZelAllocatorGetDefault()), &dialog);
    }
    void TearDown() override
    {
        ZelAudioDebugDialogDestruct(&dialog);
        ZelAudioPlaybackDeviceRemoveAllStreams(&device);
        ZelAudioPlaybackDeviceDestruct(&device);
        DevicesTest::TearDown();
        ma::ResetForTesting();
    }

    // Streams named s0, s1, ... each with one 20 ms block queued.
    void AddActiveStreams(int count)
    {
        std::vector<ZelInt16> pcm(640, 9);
        for (int i = 0; i < count; ++i)
        {
            ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(&device, ZelUintPtr(i));
            ZelAudioPlaybackStreamSetName(s, ("s" + std::to_string(i)).c_str());
            ZelAudioPlaybackStreamStart(s);
            ZelAudioSamples block;
            ZelAudioSamplesConstruct(&block, 16, 32000, 1, ZelAllocatorGetDefault());
            ZelAudioSamplesSetData(&block, 640, pcm.data());
            ZelMediaFrame frame;
            ZelMediaFrameConstructFromAudioSamples(&frame, &block, 0, 0, ZelAllocatorGetDefault());
            ZelAudioPlaybackStreamPlayAudioFrame(s, &frame);
            ZelMediaFrameDestruct(&frame);
            ZelAudioSamplesDestruct(&block);
        }
    }

    HWND Open()
    {
        ZelAudioDebugDialogShow(&dialog);
        return static_cast<HWND>(ZelAudioDebugDialogWaitForWindow(&dialog));
    }

    // The timer's refresh, run on the window's thread and waited for.
    static void Refresh(HWND window) { SendMessageA(window, WM_TIMER, ZEL_AUDIO_DEBUG_TIMER, 0); }

    static std::string Text(HWND window, int id)
    {
        char buffer[64];
        GetWindowTextA(GetDlgItem(window, id), buffer, sizeof buffer);
        return buffer;
    }

    ZelAudioPlaybackDevice device;
    ZelAudioDebugDialog dialog;
};

TEST_F(AudioDebugDialogTest, SixActiveStreamsFillTheFiveRowsInActiveOrder)
{
    AddActiveStreams(6);
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetPropA(window, "stat"), &dialog);
    EXPECT_EQ(GetPropA(window, "audio"), &dialog);
    char caption[32];
    GetWindowTextA(window, caption, sizeof caption);
    EXPECT_STREQ(caption, "Audio Debug");
    Refresh(window);
    // The device's own figures, in ms, are what the rows show.
    ZelVector_ZelAudioBufferStats stats;
    ZelVector_ZelAudioBufferStatsConstructDefault(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetStreamStats(&device, &stats));
    ASSERT_EQ(stats.end - stats.begin, 6);
    auto ms = [](ZelUint64 ns) { return std::to_string(ns / 1000000u); };
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const ZelAudioBufferStats &r = stats.begin[i];
        int id = ZEL_AUDIO_DEBUG_ID_ROW(i);
        EXPECT_EQ(Text(window, id), "s" + std::to_string(i));
        EXPECT_EQ(Text(window, id + 2), ms(r.buffered));
        EXPECT_EQ(Text(window, id + 3), ms(r.over));
        EXPECT_EQ(Text(window, id + 4), ms(r.under));
        EXPECT_EQ(Text(window, id + 5), ms(r.low));
        EXPECT_EQ(Text(window, id + 6), ms(r.high));
        EXPECT_EQ(Text(window, id + 7), ms(r.max));
        HWND bar = GetDlgItem(window, id + 1);
        EXPECT_EQ(std::to_string(SendMessageA(bar, PBM_GETPOS, 0, 0)), ms(r.buffered));
        EXPECT_EQ(std::to_string(SendMessageA(bar, PBM_GETRANGE, 0, 0)), ms(r.max));
        ZelInt64 fill = ZelInt64(r.buffered / 1000000u);
        EXPECT_EQ(SendMessageA(bar, PBM_GETBARCOLOR, 0, 0),
                  LRESULT(ZelAudioDebugBarColour(fill, ZelInt64(r.low / 1000000u), ZelInt64(r.high / 1000000u),
                                                 ZelInt64(r.max / 1000000u))));
    }
    ZelVector_ZelAudioBufferStatsDestruct(&stats);
    EXPECT_EQ(Text(window, ZEL_AUDIO_DEBUG_ID_PLAYBACK_CLOCK), "0");
    EXPECT_EQ(Text(window, ZEL_AUDIO_DEBUG_ID_CAPTURER_CLOCK), "");
    EXPECT_EQ(dialog.statistics.begin, dialog.statistics.end);  // emptied after each refresh
}

// The window's own one-second timer drives the refresh: nothing before the
// period has passed on the model's timer clock, the rows once it has.
TEST_F(AudioDebugDialogTest, TheOneSecondTimerRefreshesTheRows)
{
    AddActiveStreams(1);
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    AdvanceTimersForTesting(ZEL_AUDIO_DEBUG_PERIOD_MS - 1);
    EXPECT_EQ(Text(window, ZEL_AUDIO_DEBUG_ID_ROW(0)), "");
    AdvanceTimersForTesting(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Text(window, ZEL_AUDIO_DEBUG_ID_ROW(0)) != "s0" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(Text(window, ZEL_AUDIO_DEBUG_ID_ROW(0)), "s0");
}

TEST_F(AudioDebugDialogTest, RowsWithoutAStreamAreBlankAndAMissingSpeakerKeepsThem)
{
    AddActiveStreams(2);
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    Refresh(window);
    EXPECT_EQ(Text(window, ZEL_AUDIO_DEBUG_ID_ROW(1)), "s1");
    EXPECT_EQ(Text(window, ZEL_AUDIO_DEBUG_ID_ROW(2)), "");
    HWND spare = GetDlgItem(window, ZEL_AUDIO_DEBUG_ID_ROW(2) + 1);
    EXPECT_EQ(SendMessageA(spare, PBM_GETRANGE, 0, 0), 1);
    EXPECT_EQ(SendMessageA(spare, PBM_GETPOS, 0, 0), 0);

    ZelAudioDebugDialogSetPlaybackDevice(&dialog, nullptr);
    Refresh(window);
    EXPECT_EQ(Text(window, ZEL_AUDIO_DEBUG_ID_PLAYBACK_CLOCK), "");
    EXPECT_EQ(Text(window, ZEL_AUDIO_DEBUG_ID_ROW(0)), "s0");
    EXPECT_NE(Text(window, ZEL_AUDIO_DEBUG_ID_ROW(1) + 2), "");
}

TEST(AudioDebugBar, ColourFollowsFillAgainstTheMarks)
{
    struct Case
    {
        ZelInt64 fill, low, high, max;
        ZelUint32 colour;
    };
    const Case cases[] = {
        {96, 40, 80, 100, ZEL_AUDIO_DEBUG_RED},     // within 5 ms of the maximum
        {95, 40, 80, 100, ZEL_AUDIO_DEBUG_YELLOW},  // above high, 5 ms below the maximum
        {81, 40, 80, 100, ZEL_AUDIO_DEBUG_YELLOW},
        {80, 40, 80, 100, ZEL_AUDIO_DEBUG_GREEN},
        {40, 40, 80, 100, ZEL_AUDIO_DEBUG_GREEN},
        {39, 40, 80, 100, ZEL_AUDIO_DEBUG_YELLOW},  // under low
        {4, 0, 80, 100, ZEL_AUDIO_DEBUG_RED},       // under 5 ms whatever the marks
        {5, 0, 80, 100, ZEL_AUDIO_DEBUG_GREEN},
        {0, 0, 0, 0, ZEL_AUDIO_DEBUG_RED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZelAudioDebugBarColour(c.fill, c.low, c.high, c.max), c.colour) << c.fill << " " << c.low;
}

TEST_F(AudioDebugDialogTest, SecondShowDoesNothingAndCloseLetsShowOpenAgain)
{
    AddActiveStreams(1);
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    size_t windows = CountWindowsForTesting();
    ZelAudioDebugDialogShow(&dialog);
    EXPECT_EQ(ZelAudioDebugDialogWaitForWindow(&dialog), window);
    EXPECT_EQ(CountWindowsForTesting(), windows);
    ZelAudioDebugDialogClose(&dialog);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_NE(Open(), nullptr);  // opens again after a close
}

TEST_F(AudioDebugDialogTest, DestructionFromAnotherThreadWaitsForTheWindowThread)
{
    AddActiveStreams(3);
    ZelAudioDebugDialogShow(&dialog);
    std::thread destroyer([&] {
        ZelAudioDebugDialogDestruct(&dialog);
        // Constructed again so that the fixture's own destruction has a dialog.
        ZelAudioDebugDialogConstruct(&dialog, &device, nullptr, ZelAllocatorGetDefault());
    });
    destroyer.join();
    EXPECT_EQ(ZelAudioDebugDialogWaitForWindow(&dialog), nullptr);
}


TEST_F(AudioDebugDialogTest, EveryControlDrawsWithTheDefaultGuiFont)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    // The two clocks with their labels, then fourteen controls a row.
    std::vector<void *> fonts = ControlFonts(window);
    EXPECT_EQ(fonts, std::vector<void *>(4 + 14 * ZEL_AUDIO_DEBUG_ROWS, gdi::GetStockObject(gdi::DEFAULT_GUI_FONT)));
    EXPECT_NE(gdi::GetStockObject(gdi::DEFAULT_GUI_FONT), nullptr);
}

}  // namespace
