// The capturer attached to a real app participant on loopback: the slots it
// fills, the local sources appearing on the participant as camera,
// microphone and application video start and going as they
// stop, an encoder created for the application video, and what detaching
// resets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ZelAppCapturer.h"
#include "ZelAppCapturerAudio.h"
#include "ZelAppCapturerParticipantSupport.h"
#include "ZelAppFramework.h"
#include "ZelAudioTestSupport.h"
#include "ZelDevicesTestSupport.h"
#include "ZelRateTracker.h"
#include "ZelTestCodecPlugIn.h"
#include "ZelVideoCapturer.h"

namespace {

namespace ma = media::audio;
using devtest::Fourcc;
using media::MakeMode;

// The test encoder, counting the frames handed to it.
std::atomic<int> g_encoded{0};
extern const ZelEncoderPlugInOps g_countingOps;
ZelEncoderPlugInOps CountingEncoder()
{
    ZelEncoderPlugInOps ops = zeltest::g_testEncoderOps;
    ops.create = [](const ZelSource *source, const ZelMedia *format, void *owner, ZelUint32 data,
                    ZelAllocator *allocator) -> ZelCodecInstanceHead * {
        ZelCodecInstanceHead *head = zeltest::g_testEncoderOps.create(source, format, owner, data, allocator);
        if (head != nullptr)
            head->ops = &g_countingOps;
        return head;
    };
    ops.sendFrame = [](ZelCodecInstanceHead *encoder, const ZelMediaSample *frame) -> ZelBool {
        g_encoded++;
        return zeltest::g_testEncoderOps.sendFrame(encoder, frame);
    };
    return ops;
}
const ZelEncoderPlugInOps g_countingOps = CountingEncoder();

class AppCapturerParticipantTest : public devtest::DevicesTest
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelAppFrameworkInitialize()); }
    static void TearDownTestSuite() { ZelAppFrameworkUninitialize(); }

    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        ASSERT_TRUE(ZelRateTrackerInitialize());
        ma::ResetForTesting();
        devtest::DevicesTest::SetUp();
        zeltest::TestCodec().Reset();
        g_encoded = 0;
        participant_ = new zeltest::AppCapturerParticipant(&g_countingOps);
        ASSERT_TRUE(participant_->Made());
        ASSERT_NE(nullptr, ZelAppCapturerConstruct(&c_, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr, &OnEvent,
                                                   participant_->Handle(), this, ZelAllocatorGetDefault()));
        constructed_ = true;
    }
    void TearDown() override
    {
        if (constructed_)
            ZelAppCapturerDestruct(&c_);
        delete participant_;
        for (ZelVideoCapturer *camera : cameras_)
        {
            ZelVideoCapturerDestruct(camera);
            delete camera;
        }
        if (micOpened_)
            ZelAudioCapturerDestruct(&mic_);
        devtest::DevicesTest::TearDown();
        ma::ResetForTesting();
        ZelRateTrackerUninitialize();
    }
    static void OnEvent(ZelAppCapturer *, ZelUint32 event, const void *, void *userData)
    {
        ((AppCapturerParticipantTest *)userData)->events_.push_back(event);
    }

    ZelVideoCapturer *OpenCamera()
    {
        media::AddCameraForTesting(devtest::Camera(u"Cam", u"cam", {MakeMode(Fourcc("YUY2"), 640, 480, 333333,
                                                                               333333)}),
                                   false);
        ZelVideoCapturer *camera = new ZelVideoCapturer;
        if (ZelVideoCapturerConstruct(camera, "Cam", "cam", "", ZelAllocatorGetDefault()) == nullptr)
        {
            delete camera;
            return nullptr;
        }
        cameras_.push_back(camera);
        return camera;
    }
    ZelAudioCapturer *OpenMicrophone()
    {
        ma::EndpointSpec endpoint = audiotest::Endpoint(ma::eCapture, u"{m1}", u"Mic");
        endpoint.source = ma::Source::Sine;
        endpoint.sineHz = 440;
        endpoint.sineAmplitude = 0.3;
        ma::AddEndpointForTesting(endpoint);
        if (ZelAudioCapturerConstruct(&mic_, "Desk", "{m1}", "Maker", nullptr, ZEL_FALSE, ZEL_FALSE,
                                      ZelAllocatorGetDefault()) == nullptr)
            return nullptr;
        micOpened_ = true;
        return &mic_;
    }

    std::vector<std::string> Sources() { return participant_->SourceNames(); }
    bool HasSource(const std::string &name)
    {
        std::vector<std::string> names = Sources();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    zeltest::OsScope os_;
    zeltest::AppCapturerParticipant *participant_ = nullptr;
    ZelAppCapturer c_;
    bool constructed_ = false;
    std::vector<ZelVideoCapturer *> cameras_;
    ZelAudioCapturer mic_;
    bool micOpened_ = false;
    std::vector<ZelUint32> events_;
};

}  // namespace

TEST_F(AppCapturerParticipantTest, AttachFillsTheSlotsOnce)
{
    ZelLocalParticipant *lp = participant_->Local();
    EXPECT_EQ(&c_, lp->capturer);
    EXPECT_EQ(lp, c_.localParticipant);
    EXPECT_EQ(ZelAppParticipantGetAes(participant_->Handle()), c_.aes);
    EXPECT_NE(nullptr, lp->callbacks.localSourceShown);
    EXPECT_NE(nullptr, lp->callbacks.localSourceHidden);
    EXPECT_NE(nullptr, lp->callbacks.encoderCreated);
    EXPECT_NE(nullptr, lp->callbacks.encoderDestroying);
    EXPECT_FALSE(ZelAppCapturerAttachParticipant(&c_, participant_->Handle()));
    EXPECT_TRUE(Sources().empty());

    ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
    EXPECT_FALSE(ZelAppCapturerDetachParticipant(&c_));
    EXPECT_EQ(nullptr, lp->capturer);
    EXPECT_EQ(nullptr, lp->callbacks.encoderCreated);
    EXPECT_EQ(nullptr, c_.localParticipant);
    EXPECT_EQ(nullptr, c_.aes);
    EXPECT_TRUE(ZelAppCapturerAttachParticipant(&c_, participant_->Handle()));
    EXPECT_EQ(&c_, lp->capturer);
    // A handle holding no participant cannot be attached.
    ZelAppParticipant *none = nullptr;
    ZelAppCapturer other;
    EXPECT_EQ(nullptr, ZelAppCapturerConstruct(&other, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr, nullptr, &none,
                                               nullptr, ZelAllocatorGetDefault()));
}

TEST_F(AppCapturerParticipantTest, SourcesFollowTheirStartsAndStops)
{
    // The camera's source exists from the switch and is added by video.
    ZelVideoCapturer *camera = OpenCamera();
    ASSERT_NE(nullptr, camera);
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, camera, nullptr, ZEL_FALSE));
    EXPECT_TRUE(c_.cameraRecord->hasSource);
    EXPECT_TRUE(Sources().empty());
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));
    EXPECT_EQ(std::vector<std::string>{"Cam"}, Sources());
    // The send bit rate of the 640x360 crop reaches the session.
    EXPECT_EQ(ZelAppCapturerApplySendBitRate(&c_, 640, 360, nullptr),
              c_.cameraRecord->source.impl->maxEncodeBitRate);
    ZelAppCapturerStopVideo(&c_);
    EXPECT_TRUE(Sources().empty());

    // The microphone's source goes in with audio; the encode thread runs.
    ZelAudioCapturer *mic = OpenMicrophone();
    ASSERT_NE(nullptr, mic);
    ASSERT_TRUE(ZelAppCapturerSetAudioCapturer(&c_, mic, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartAudio(&c_));
    EXPECT_TRUE(HasSource("Desk"));
    EXPECT_NE(nullptr, c_.audioThread);
    ZelAppCapturerUnshareAudio_(&c_);
    EXPECT_FALSE(HasSource("Desk"));
    ASSERT_TRUE(ZelAppCapturerShareAudio_(&c_));
    EXPECT_TRUE(HasSource("Desk"));
    ZelAppCapturerStopAudio(&c_, ZEL_FALSE);
    EXPECT_FALSE(HasSource("Desk"));
    EXPECT_EQ(nullptr, c_.audioThread);

    // Application video under its name.
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, nullptr, nullptr, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, 640, 360, 30));
    EXPECT_EQ(std::vector<std::string>{"Application-External-Video"}, Sources());
    ZelAppCapturerStopExternalVideo(&c_);
    EXPECT_TRUE(Sources().empty());
}

TEST_F(AppCapturerParticipantTest, EncoderOfApplicationVideoAndTheDetachReset)
{
    ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, 640, 360, 30));
    ZelAppCapturerCamera *record = c_.externalVideo;
    ASSERT_NE(nullptr, record);
    events_.clear();
    // Slot 17 configures the encoder, keeps it and reports event 1.
    ASSERT_TRUE(participant_->StartTestEncoder(&record->source, ZEL_CLIENT_MEDIA_TYPE_VIDEO));
    EXPECT_NE(nullptr, record->encoder);
    EXPECT_EQ(30u, record->encoderFps);
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_DEBUG, "Video Encoder configuration is completed").empty());
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Setting encoder for 640x360 and encode rate 30").empty());
    EXPECT_EQ(std::vector<ZelUint32>{1u}, events_);

    // Frames now reach the encoder.
    std::vector<ZelUint8> picture(640 * 360 * 3 / 2, 128);
    ZelMediaFormat i420;
    ZelMediaFormatConstruct(&i420, ZEL_MEDIA_FORMAT_I420);
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstructFromBuffer(&frame, picture.data(), (ZelUint32)picture.size(), &i420, 640,
                                                        360, 16, 9, 0, 0, ZelAllocatorGetDefault()));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(ZelAppCapturerSendExternalVideoFrame(&c_, &frame));
    EXPECT_EQ(3, g_encoded.load());
    EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_DEBUG, "Video frame send to encoder failed").empty());

    // After a second the shaper folds the session's send bandwidth left to
    // video into avgSendBw: none is known yet, so 0 weighs in.
    EXPECT_EQ(250000u, c_.avgSendBw);
    ZelTimeVirtualClockAdvance(1000000001);
    ASSERT_TRUE(ZelAppCapturerSendExternalVideoFrame(&c_, &frame));
    EXPECT_EQ(225000u, c_.avgSendBw);
    ASSERT_TRUE(ZelAppCapturerSendExternalVideoFrame(&c_, &frame));
    EXPECT_EQ(225000u, c_.avgSendBw);  // not again within the second
    // Slot 12: the source starts showing, and avgSendBw starts over.
    ZelLocalParticipantApplyShow(participant_->Local(), &record->source, ZEL_TRUE, nullptr);
    EXPECT_EQ(250000u, c_.avgSendBw);
    EXPECT_EQ(ZelTimeGetCurrentMonotonicTime(), c_.timeBase);
    ZelVideoFrameDestruct(&frame);
    ZelMediaFormatDestruct(&i420);

    // Detaching resets what PACE and the participant set, and takes the
    // source away while the application video runs on.
    ZelMutexLock(&c_.stateLock);
    c_.bandwidth = c_.applied = ZelAppCapturerRatio{3, 4};
    c_.cpu = ZelAppCapturerRatio{1, 2};
    c_.paceFlags = ZEL_APP_CAPTURER_PACE_UPLINK_BW | ZEL_APP_CAPTURER_PACE_HALF_RATE_BW;
    c_.lowRateHd = 1;
    ZelMutexUnlock(&c_.stateLock);
    ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
    EXPECT_EQ(1u, c_.bandwidth.numerator);
    EXPECT_EQ(1u, c_.bandwidth.denominator);
    EXPECT_EQ(1u, c_.applied.numerator);
    EXPECT_EQ(1u, c_.applied.denominator);
    EXPECT_EQ(1u, c_.cpu.numerator);  // the CPU's own ratio stays
    EXPECT_EQ(2u, c_.cpu.denominator);
    EXPECT_EQ(0u, ZelAppCapturerGetPaceFlags(&c_));
    EXPECT_EQ(0u, c_.lowRateHd);
    EXPECT_TRUE(Sources().empty());
    EXPECT_EQ(nullptr, c_.externalVideo);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.videoState);
}

TEST_F(AppCapturerParticipantTest, DetachKeepsTheDevicesAndStates)
{
    ZelVideoCapturer *camera = OpenCamera();
    ASSERT_NE(nullptr, camera);
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, camera, nullptr, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));
    ZelAudioCapturer *mic = OpenMicrophone();
    ASSERT_NE(nullptr, mic);
    ASSERT_TRUE(ZelAppCapturerSetAudioCapturer(&c_, mic, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartAudio(&c_));
    ASSERT_EQ(2u, Sources().size());

    ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
    EXPECT_TRUE(Sources().empty());
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_RUNNING, c_.videoState);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_RUNNING, c_.audioState);
    EXPECT_TRUE(ZelVideoCapturerIsStarted(camera));
    EXPECT_EQ(nullptr, c_.audioThread);  // it fed the participant's session
    EXPECT_FALSE(c_.cameraRecord->hasSource);

    // Attached again, the sources exist and go in with the next starts.
    ASSERT_TRUE(ZelAppCapturerAttachParticipant(&c_, participant_->Handle()));
    EXPECT_TRUE(c_.cameraRecord->hasSource);
    EXPECT_TRUE(c_.microphoneRecord->hasSource);
    ZelAppCapturerStopVideo(&c_);
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));
    EXPECT_EQ(std::vector<std::string>{"Cam"}, Sources());
}

TEST_F(AppCapturerParticipantTest, AudioEncoderAtAnotherRateRestartsTheMicrophone)
{
    ZelAudioCapturer *mic = OpenMicrophone();
    ASSERT_NE(nullptr, mic);
    ASSERT_TRUE(ZelAppCapturerSetAudioCapturer(&c_, mic, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartAudio(&c_));
    ZelAppCapturerMicrophone *record = c_.microphoneRecord;
    ASSERT_EQ(32000u, record->sampleRate);
    // An encoder at the microphone's own rate changes nothing.
    ASSERT_TRUE(participant_->StartTestEncoder(&record->source, ZEL_CLIENT_MEDIA_TYPE_AUDIO, 32000));
    EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_DEBUG, "Restarting microphone due audio Encoder configuration callback").empty());
    ASSERT_TRUE(participant_->StartTestEncoder(&record->source, ZEL_CLIENT_MEDIA_TYPE_AUDIO, 16000));
    EXPECT_EQ(1u,
              Messages(ZEL_LOG_LEVEL_DEBUG, "Restarting microphone due audio Encoder configuration callback").size());
    EXPECT_EQ(16000u, record->sampleRate);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_RUNNING, c_.audioState);
    EXPECT_TRUE(ZelAudioCapturerIsStarted(mic));
    ZelAppCapturerStopAudio(&c_, ZEL_FALSE);
    EXPECT_FALSE(ZelAudioCapturerIsStarted(mic));
}
