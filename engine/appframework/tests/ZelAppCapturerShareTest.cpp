// Window and screen shares on the virtual desktop: the share's bit rate from
// its picture size, a second share refused, a vanished window reported as
// event 2, the share rates and the stop lines; on an attached participant,
// the share's local source and what reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ZelAppCapturer.h"
#include "ZelAppCapturerParticipantSupport.h"
#include "ZelAppFramework.h"
#include "ZelCaptureTestSupport.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelRateTracker.h"

namespace {

using devtest::Sleepers;
using devtest::WaitFor;

class AppCapturerShareTest : public captest::CaptureTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        ASSERT_TRUE(ZelRateTrackerInitialize());
        ZelAppFrameworkGetLogCategory();
        captest::CaptureTest::SetUp();
        win::MonitorSpec m = win::MakeMonitorForTesting(1, win::RECT{0, 0, 1920, 1080}, true);
        m.current.dmPelsWidth = 1920;
        m.current.dmPelsHeight = 1080;
        win::SetMonitorsForTesting({m}, 0);
        ASSERT_NE(nullptr, ZelAppCapturerConstruct(&c_, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr, &OnEvent,
                                                   nullptr, this, ZelAllocatorGetDefault()));
        constructed_ = true;
    }
    void TearDown() override
    {
        if (constructed_)
            ZelAppCapturerDestruct(&c_);
        captest::CaptureTest::TearDown();
        ZelRateTrackerUninitialize();
    }
    static void OnEvent(ZelAppCapturer *, ZelUint32 event, const void *, void *userData)
    {
        if (event == 2)
            ((AppCapturerShareTest *)userData)->gone_++;
    }
    ZelUint32 Frames()
    {
        ZelMutexLock(&c_.stateLock);
        ZelUint32 n = c_.windowShare ? __atomic_load_n(&c_.windowShare->frames, __ATOMIC_ACQUIRE) : 0;
        ZelMutexUnlock(&c_.stateLock);
        return n;
    }
    void Pass() { ZelTimeVirtualClockAdvance(1000000000 / c_.windowShareFps); }

    zeltest::OsScope os_;
    ZelAppCapturer c_;
    bool constructed_ = false;
    std::atomic<int> gone_{0};
};

}  // namespace

TEST_F(AppCapturerShareTest, WindowShareLifecycle)
{
    win::HWND window = Window({100, 100, 1380, 820}, captest::kRed);
    ASSERT_TRUE(ZelAppCapturerStartWindowShare(&c_, window, "Notes"));
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_RUNNING, c_.windowShareState);
    EXPECT_EQ(1u, c_.shareStarted);

    // A second share is refused while the first runs.
    EXPECT_FALSE(ZelAppCapturerStartWindowShare(&c_, window, "Again"));
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Window share start - appState is already running").empty());

    // The first picture sets the source's bit rate: 1280 x 720 / 2 + 100000.
    ASSERT_TRUE(WaitFor([] { return Sleepers() >= 1; }));
    Pass();
    ASSERT_TRUE(WaitFor([&] { return Frames() >= 1; }));
    EXPECT_EQ(560800u, __atomic_load_n(&c_.windowShare->sendBitRate, __ATOMIC_RELAXED));
    ZelAppCapturerVideoInfo info;
    EXPECT_TRUE(ZelAppCapturerGetShareInfo(&c_, &info));
    EXPECT_EQ(0u, info.captureFps);

    ZelAppCapturerStopWindowShare(&c_);
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Window share is stopped").empty());
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.windowShareState);
    ZelAppCapturerStopWindowShare(&c_);
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Window share is not stopped because the state is 0").empty());

    // A window that goes away ends the share with event 2.
    ASSERT_TRUE(ZelAppCapturerStartWindowShare(&c_, window, "Notes"));
    ASSERT_TRUE(win::DestroyWindow(window));
    windows_.clear();
    // The next pass (at the start, or one interval later) finds it gone.
    ASSERT_TRUE(WaitFor([&] { return gone_ == 1 || Sleepers() >= 1; }));
    if (gone_ == 0)
        Pass();
    ASSERT_TRUE(WaitFor([&] { return gone_ == 1; }));
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.windowShareState);

    // A new share starts over on another window.
    win::HWND next = Window({0, 0, 640, 360}, captest::kBlue);
    ASSERT_TRUE(ZelAppCapturerStartWindowShare(&c_, next, "Other"));
    ZelAppCapturerStopWindowShare(&c_);
}

TEST_F(AppCapturerShareTest, ScreenShareNeedsAScreenAndRates)
{
    EXPECT_FALSE(ZelAppCapturerStartScreenShare(&c_, nullptr, nullptr));
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_WARNING, "Screen share start - Invalid paramater").empty());
    ZelAppCapturerStopScreenShare(&c_);
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Screen share is not stopped because the state is 0").empty());

    // The rates apply at the next start.
    ZelAppCapturerSetWindowShareFps(&c_, 10);
    EXPECT_EQ(10u, c_.windowShareFps);
}

TEST_F(AppCapturerShareTest, WindowShareSourceOnTheParticipant)
{
    ASSERT_TRUE(ZelAppFrameworkInitialize());
    {
        zeltest::AppCapturerParticipant participant(nullptr);
        ASSERT_TRUE(participant.Made());
        ASSERT_TRUE(ZelAppCapturerAttachParticipant(&c_, participant.Handle()));
        win::HWND window = Window({100, 100, 1380, 820}, captest::kRed);
        ASSERT_TRUE(ZelAppCapturerStartWindowShare(&c_, window, "Notes"));
        EXPECT_EQ(std::vector<std::string>{"Notes"}, participant.SourceNames());
        ZelUint32 id = c_.windowShare->source.impl->description.id;
        // The first picture's bit rate is set on the source in the session.
        ASSERT_TRUE(WaitFor([] { return Sleepers() >= 1; }));
        Pass();
        ASSERT_TRUE(WaitFor([&] { return Frames() >= 1; }));
        EXPECT_EQ(560800u, ZelClientMediaSessionGetMaxEncodeBitRate(participant.Session(), id));
        ZelAppCapturerStopWindowShare(&c_);
        EXPECT_TRUE(participant.SourceNames().empty());

        // Detaching takes a running share's source away; the share runs on.
        ASSERT_TRUE(ZelAppCapturerStartWindowShare(&c_, window, "Notes"));
        EXPECT_EQ(1u, participant.SourceNames().size());
        ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
        EXPECT_TRUE(participant.SourceNames().empty());
        EXPECT_EQ(ZEL_APP_CAPTURER_STATE_RUNNING, c_.windowShareState);
        ZelAppCapturerStopWindowShare(&c_);
    }
    ZelAppFrameworkUninitialize();
}

// A window share on the participant with the real H.264 encoder: the
// capturer gives the share's encoder two threads and the application
// settings, and the share information
// carries what the source sent and what the encoder made, on test time.
TEST_F(AppCapturerShareTest, WindowShareThroughTheSvcEncoderReportsItsRates)
{
    ASSERT_TRUE(ZelAppFrameworkInitialize());
    ASSERT_TRUE(ZelH264SvcPlugInInitialize());
    {
        zeltest::AppCapturerParticipant participant(ZelH264SvcEncoderPlugInGetOps(), "H264");
        ASSERT_TRUE(participant.Made());
        c_.maxEncodeThreads = 8;
        ASSERT_TRUE(ZelAppCapturerAttachParticipant(&c_, participant.Handle()));
        win::HWND window = Window({100, 100, 420, 340}, captest::kRed);
        ASSERT_TRUE(ZelAppCapturerStartWindowShare(&c_, window, "Notes"));
        ASSERT_TRUE(participant.StartTestEncoder(&c_.windowShare->source, ZEL_CLIENT_MEDIA_TYPE_APPLICATION));
        ZelMutexLock(&c_.stateLock);
        ZelH264SvcEncoderPlugIn *encoder = ZelAppCapturerSvcEncoder(c_.windowShare->encoder);
        ZelMutexUnlock(&c_.stateLock);
        ASSERT_NE(nullptr, encoder);
        // Encoded on the share's thread: the encoder thread's waits would
        // run on test time too.
        ZelH264SvcEncoderPlugInSetDirectMode(encoder, ZEL_TRUE);
        ZelH264EncCfg cfg;
        ASSERT_EQ(0u, ZelH264EncoderGetEncCfg(&encoder->encoder, &cfg));
        EXPECT_EQ(2u, cfg.maxNumThreads);
        // Encoder mode 2 is CPU profile 2; option 0 turns background
        // detection off (the encoder's defaults are 1 and on).
        EXPECT_EQ(2u, cfg.complexityLevel);
        EXPECT_EQ(0u, cfg.preproc.bkgDetection);

        // Two pictures, each encoded and sent before test time moves on.
        ZelAppCapturerVideoInfo info = {};
        for (ZelUint32 n = 1; n <= 2; n++)
        {
            ASSERT_TRUE(WaitFor([] { return Sleepers() >= 1; }));
            Pass();
            ASSERT_TRUE(WaitFor([&] { return Frames() >= n; }));
            ASSERT_TRUE(WaitFor([&] {
                return ZelAppCapturerGetShareInfo(&c_, &info) && info.encoderOutputFps >= n && info.transmitFps >= n;
            }));
        }
        EXPECT_EQ(2u, info.encoderOutputFps);
        EXPECT_EQ(2u, info.transmitFps);
        EXPECT_EQ(1u, info.intraFrames);
        EXPECT_EQ(0u, info.captureFps);
        ZelAppCapturerStopWindowShare(&c_);
        ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
    }
    ZelH264SvcPlugInUninitialize();
    ZelAppFrameworkUninitialize();
}

// A window that vanished while shared on the participant: its source goes
// once, and a detach afterwards removes nothing twice.
TEST_F(AppCapturerShareTest, VanishedWindowShareBeforeADetach)
{
    ASSERT_TRUE(ZelAppFrameworkInitialize());
    {
        zeltest::AppCapturerParticipant participant(nullptr);
        ASSERT_TRUE(participant.Made());
        ASSERT_TRUE(ZelAppCapturerAttachParticipant(&c_, participant.Handle()));
        win::HWND window = Window({100, 100, 740, 460}, captest::kRed);
        ASSERT_TRUE(ZelAppCapturerStartWindowShare(&c_, window, "Notes"));
        EXPECT_EQ(std::vector<std::string>{"Notes"}, participant.SourceNames());
        ASSERT_TRUE(win::DestroyWindow(window));
        windows_.clear();
        ASSERT_TRUE(WaitFor([&] { return gone_ == 1 || Sleepers() >= 1; }));
        if (gone_ == 0)
            Pass();
        ASSERT_TRUE(WaitFor([&] { return gone_ == 1; }));
        EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.windowShareState);
        ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
        EXPECT_TRUE(participant.SourceNames().empty());

        // Attached again, a new share gets a source of its own.
        ASSERT_TRUE(ZelAppCapturerAttachParticipant(&c_, participant.Handle()));
        win::HWND next = Window({0, 0, 640, 360}, captest::kBlue);
        ASSERT_TRUE(ZelAppCapturerStartWindowShare(&c_, next, "Other"));
        EXPECT_EQ(std::vector<std::string>{"Other"}, participant.SourceNames());
        ZelAppCapturerStopWindowShare(&c_);
        EXPECT_TRUE(participant.SourceNames().empty());
        ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
    }
    ZelAppFrameworkUninitialize();
}
