// The microphone's lifecycles on the audio endpoint stand-in: the switch,
// the test-only start whose level follows a sine microphone, audio start
// without a participant, sharing on and off, and stopping with the device
// kept running.
#include <gtest/gtest.h>

#include "ZelAppCapturer.h"
#include "ZelAppCapturerAudio.h"
#include "ZelAppFramework.h"
#include "ZelAudioTestSupport.h"
#include "ZelDevicesTestSupport.h"
#include "ZelRateTracker.h"

namespace {

namespace ma = media::audio;
using audiotest::Endpoint;

class AppCapturerMicrophoneTest : public devtest::DevicesTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        ASSERT_TRUE(ZelRateTrackerInitialize());
        ZelAppFrameworkGetLogCategory();
        ma::ResetForTesting();
        devtest::DevicesTest::SetUp();
        ASSERT_NE(nullptr, ZelAppCapturerConstruct(&c_, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr, nullptr,
                                                   nullptr, nullptr, ZelAllocatorGetDefault()));
        constructed_ = true;
    }
    void TearDown() override
    {
        if (constructed_)
            ZelAppCapturerDestruct(&c_);
        for (int i = 0; i < opened_; i++)
            ZelAudioCapturerDestruct(&mics_[i]);
        devtest::DevicesTest::TearDown();
        ma::ResetForTesting();
        ZelRateTrackerUninitialize();
    }
    ZelAudioCapturer *Open(const char16_t *id, const char *narrowId, const char *name, double amplitude)
    {
        ma::EndpointSpec endpoint = Endpoint(ma::eCapture, id, u"Mic");
        endpoint.source = ma::Source::Sine;
        endpoint.sineHz = 440;
        endpoint.sineAmplitude = amplitude;
        ma::AddEndpointForTesting(endpoint);
        ZelAudioCapturer *mic = &mics_[opened_];
        if (ZelAudioCapturerConstruct(mic, name, narrowId, "Maker", nullptr, ZEL_FALSE, ZEL_FALSE,
                                      ZelAllocatorGetDefault()) == nullptr)
            return nullptr;
        opened_++;
        return mic;
    }
    // Moves test time through n device periods of the microphone.
    void Run(ZelAudioCapturer *mic, const std::u16string &id, int n)
    {
        ZelThreadId tid = ZelThreadGetId(&mic->captureThread);
        audiotest::WaitIdle(tid);
        for (int i = 0; i < n; i++)
            audiotest::StepDevice(id, tid);
    }

    zeltest::OsScope os_;
    ZelAppCapturer c_;
    bool constructed_ = false;
    ZelAudioCapturer mics_[2];
    int opened_ = 0;
};

}  // namespace

TEST_F(AppCapturerMicrophoneTest, TestStartFollowsTheMicrophone)
{
    ZelAudioCapturer *mic = Open(u"{m1}", "{m1}", "Desk", 0.3);
    ASSERT_NE(nullptr, mic);
    ASSERT_TRUE(ZelAppCapturerSetAudioCapturer(&c_, mic, ZEL_FALSE));
    EXPECT_EQ(mic, ZelAppCapturerGetAudioCapturer(&c_));
    EXPECT_TRUE(ZelAppCapturerSetAudioCapturer(&c_, mic, ZEL_FALSE));
    EXPECT_EQ(32000u, c_.microphoneRecord->sampleRate);

    // Sending needs a participant's source: without one audio stays idle.
    EXPECT_FALSE(ZelAppCapturerStartAudio(&c_));
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.audioState);
    EXPECT_FALSE(ZelAudioCapturerIsStarted(mic));
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_ERROR, "Invalid paramater!").empty());

    // The test start processes without sending; the level rises at once.
    ASSERT_TRUE(ZelAppCapturerStartMicrophoneForTest(&c_));
    EXPECT_TRUE(ZelAudioCapturerIsStarted(mic));
    EXPECT_EQ(-100, ZelAppCapturerGetLevel(&c_));
    Run(mic, u"{m1}", 40);
    EXPECT_GT(ZelAppCapturerGetLevel(&c_), -60);  // a steady tone is partly suppressed as noise
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_ERROR, "Invalid paramters - no audio frame is send").empty());

    // Unsharing keeps the capture; sharing again needs audio running.
    ZelAppCapturerUnshareAudio_(&c_);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.audioSendState);
    EXPECT_TRUE(ZelAudioCapturerIsStarted(mic));
    EXPECT_TRUE(ZelAppCapturerShareAudio_(&c_));
    EXPECT_FALSE(ZelAppCapturerShareAudio_(&c_));

    // Stopping with the device kept running.
    ZelAppCapturerStopAudio(&c_, ZEL_TRUE);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.audioState);
    EXPECT_TRUE(ZelAudioCapturerIsStarted(mic));
    ZelAppCapturerStopAudio(&c_, ZEL_FALSE);  // idle: nothing to do
    EXPECT_TRUE(ZelAudioCapturerIsStarted(mic));
}

TEST_F(AppCapturerMicrophoneTest, SwitchMovesTheRunningCapture)
{
    ZelAudioCapturer *first = Open(u"{m1}", "{m1}", "First", 0.3);
    ZelAudioCapturer *second = Open(u"{m2}", "{m2}", "Second", 0.0005);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_TRUE(ZelAppCapturerSetAudioCapturer(&c_, first, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartMicrophoneForTest(&c_));
    Run(first, u"{m1}", 40);
    ZelInt32 loud = ZelAppCapturerGetLevel(&c_);
    EXPECT_GT(loud, -60);

    // Even asked to keep it running, the old device stops: its callback's
    // record goes with it.
    ASSERT_TRUE(ZelAppCapturerSetAudioCapturer(&c_, second, ZEL_TRUE));
    EXPECT_FALSE(ZelAudioCapturerIsStarted(first));
    EXPECT_TRUE(ZelAudioCapturerIsStarted(second));
    EXPECT_EQ(nullptr, ZelAudioCapturerGetUserData(first));
    EXPECT_EQ(c_.microphoneRecord, ZelAudioCapturerGetUserData(second));
    EXPECT_STREQ("Second", c_.microphoneRecord->name);
    size_t before = Messages(ZEL_LOG_LEVEL_ERROR, "Invalid paramters - no audio frame is send").size();
    Run(second, u"{m2}", 20);
    // One line per frame processed; the level falls 1 dB per frame.
    size_t frames = Messages(ZEL_LOG_LEVEL_ERROR, "Invalid paramters - no audio frame is send").size() - before;
    ASSERT_GT(frames, 0u);
    EXPECT_EQ(loud - (ZelInt32)frames, ZelAppCapturerGetLevel(&c_));

    ASSERT_TRUE(ZelAppCapturerSetAudioCapturer(&c_, nullptr, ZEL_FALSE));
    EXPECT_FALSE(ZelAudioCapturerIsStarted(second));
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.audioState);
}
