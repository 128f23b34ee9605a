// The capturer attached to a real app participant on loopback: the slots it
// fills, the local sources appearing on the participant as camera,
// microphone and application video start and going as they
// stop, an encoder created for the application video, and what detaching
// resets. Also the hand-over to a real H.264 encoder whose queue is full
// while its thread reports PACE, an encoder made while application video
// starts, and frames racing a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelAppCapturer.h"
#include "ZelAppCapturerAudio.h"
#include "ZelAppCapturerParticipantSupport.h"
#include "ZelAppFramework.h"
#include "ZelAudioTestSupport.h"
#include "ZelClientSender.h"
#include "ZelDevicesTestSupport.h"
#include "ZelH264SvcEncoderPace.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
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

namespace {

// A 640x360 I420 picture of one grey as an application video frame.
struct GreyFrame
{
    GreyFrame() : picture(640 * 360 * 3 / 2, 128)
    {
        ZelMediaFormatConstruct(&i420, ZEL_MEDIA_FORMAT_I420);
        made = ZelVideoFrameConstructFromBuffer(&frame, picture.data(), (ZelUint32)picture.size(), &i420, 640, 360,
                                                16, 9, 0, 0, ZelAllocatorGetDefault()) != nullptr;
    }
    ~GreyFrame()
    {
        if (made)
            ZelVideoFrameDestruct(&frame);
        ZelMediaFormatDestruct(&i420);
    }
    std::vector<ZelUint8> picture;
    ZelMediaFormat i420;
    ZelVideoFrame frame;
    bool made = false;
};

// Holds the encoder's thread in its per-frame report of the first picture
// until opened, then hands PACE's recommendation to the listener PACE was
// given, on that thread, as the encoder's PACE update does.
struct EncoderGate
{
    static void OnEncoded(ZelH264SvcEncoderPlugIn *, const ZelH264EncodedFrameInfo *, void *data)
    {
        EncoderGate *g = (EncoderGate *)data;
        std::unique_lock<std::mutex> lock(g->mutex);
        if (g->reports++ != 0)
            return;
        g->changed.notify_all();
        g->changed.wait(lock, [g] { return g->open; });
        lock.unlock();
        g->listener(g->listenerData, &g->recommendation);
        lock.lock();
        g->paceReported = true;
        g->changed.notify_all();
    }
    bool Reports(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports >= n;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool PaceReported()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return paceReported;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int reports = 0;
    bool open = false;
    bool paceReported = false;
    ZelPaceListener listener = nullptr;
    void *listenerData = nullptr;
    ZelPaceInfo recommendation = {};
};

// Producers waiting in a push into the encoder's full queue.
ZelInt32 BlockedPushes(ZelH264SvcEncoderPlugIn *p)
{
    ZelConditionLockLock(&p->queue.lock);
    ZelInt32 n = p->queue.notFull.waiterCount;
    ZelConditionLockUnlock(&p->queue.lock);
    return n;
}

}  // namespace

// Application video into the real H.264 encoder, PACE on: while the
// encoder's thread is slow with a picture, the queue fills and the next
// picture's push waits; PACE's recommendation then arrives on the encoder's
// thread, takes the state lock and is applied, and every picture goes in.
TEST_F(AppCapturerParticipantTest, PaceReportsWhileAPictureWaitsForTheFullQueue)
{
    ASSERT_TRUE(ZelH264SvcPlugInInitialize());
    {
        zeltest::AppCapturerParticipant svc(ZelH264SvcEncoderPlugInGetOps(), "H264");
        ASSERT_TRUE(svc.Made());
        ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
        ASSERT_TRUE(ZelAppCapturerAttachParticipant(&c_, svc.Handle()));
        ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, 640, 360, 30));
        ZelAppCapturerCamera *record = c_.externalVideo;
        ASSERT_TRUE(svc.StartTestEncoder(&record->source, ZEL_CLIENT_MEDIA_TYPE_VIDEO));
        ZelMutexLock(&c_.stateLock);
        ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(record->encoder);
        ZelMutexUnlock(&c_.stateLock);
        ASSERT_NE(nullptr, p);
        ASSERT_TRUE(p->pace.enabled);
        EncoderGate gate;
        gate.listener = p->pace.listener;
        gate.listenerData = p->pace.listenerData;
        ASSERT_NE(nullptr, gate.listener);
        // 360 lines asked down to 270: three quarters per side.
        gate.recommendation.resolutionChange = 1;
        gate.recommendation.width = 480;
        gate.recommendation.height = 270;
        gate.recommendation.previousWidth = 640;
        gate.recommendation.previousHeight = 360;
        gate.recommendation.operatingMode = c_.paceOperatingMode;
        ZelH264SvcEncoderPlugInSetEncodedFrameListener(p, &EncoderGate::OnEncoded, &gate);

        GreyFrame grey;
        ASSERT_TRUE(grey.made);
        std::atomic<int> sent{0};
        std::thread frames([&] {
            for (int i = 0; i < 4; i++)
            {
                if (ZelAppCapturerSendExternalVideoFrame(&c_, &grey.frame))
                    sent++;
                if (i == 0)
                    devtest::WaitFor([&] { return gate.Reports(1); });
            }
        });
        // The first picture holds the encoder; two fill its queue, the
        // fourth waits in its push.
        ASSERT_TRUE(devtest::WaitFor([&] { return BlockedPushes(p) >= 1; }));
        EXPECT_EQ(3, sent.load());
        gate.Open();
        const bool through = devtest::WaitFor([&] { return sent.load() == 4 && gate.PaceReported(); });
        if (!through)
            frames.detach();  // stuck for good: fail rather than hang in the join
        ASSERT_TRUE(through) << "the PACE report and the waiting push block each other";
        frames.join();
        ZelMutexLock(&c_.stateLock);
        EXPECT_EQ(3u, c_.bandwidth.numerator);
        EXPECT_EQ(4u, c_.bandwidth.denominator);
        ZelMutexUnlock(&c_.stateLock);
        EXPECT_EQ(ZEL_APP_CAPTURER_PACE_UPLINK_BW, ZelAppCapturerGetPaceFlags(&c_));
        ASSERT_TRUE(devtest::WaitFor([&] { return gate.Reports(4); }));
        EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_DEBUG, "Video frame send to encoder failed").empty());
        ZelAppCapturerStopExternalVideo(&c_);
        ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
    }
    ZelH264SvcPlugInUninitialize();
}

// An encoder made for the application video's source while the start is
// still under way (in a call it comes from the network's thread as soon as
// the source is added) finds the source's record and gets its pictures.
TEST_F(AppCapturerParticipantTest, EncoderMadeWhileApplicationVideoStartsGetsItsPictures)
{
    GreyFrame grey;
    ASSERT_TRUE(grey.made);
    ZelLocalParticipant *lp = participant_->Local();
    for (int round = 0; round < 20; round++)
    {
        SCOPED_TRACE(round);
        ZelMutexLock(&lp->lock);
        const ZelUint32 id = lp->nextSourceId;
        ZelMutexUnlock(&lp->lock);
        bool encoderStarted = false;
        std::atomic<bool> watching{false};
        std::thread network([&] {
            // Once the start has taken the source's identifiers, the
            // participant's lock is kept (it is recursive, so the encoder's
            // making may take it again on this thread): the start cannot
            // finish adding the source, its list entry being the last step,
            // before the source's encoder is made the moment the session
            // knows the source.
            ZelMutexLock(&lp->lock);
            watching = true;
            while (lp->nextSourceId == id)
            {
                ZelMutexUnlock(&lp->lock);
                ZelMutexLock(&lp->lock);
            }
            for (;;)
            {
                ZelClientSender *sender = ZelClientMediaSessionFindSender(participant_->Session(), id);
                if (sender == nullptr)
                    continue;
                ZelClientSenderRemoveReference(sender);
                break;
            }
            encoderStarted = participant_->StartTestEncoder(id, ZEL_CLIENT_MEDIA_TYPE_VIDEO);
            ZelMutexUnlock(&lp->lock);
        });
        while (!watching)
            std::this_thread::yield();
        ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, 640, 360, 30));
        network.join();
        ASSERT_TRUE(encoderStarted);
        ZelMutexLock(&c_.stateLock);
        EXPECT_NE(nullptr, c_.externalVideo->encoder);
        ZelMutexUnlock(&c_.stateLock);
        const int before = g_encoded.load();
        ASSERT_TRUE(ZelAppCapturerSendExternalVideoFrame(&c_, &grey.frame));
        EXPECT_EQ(before + 1, g_encoded.load());
        ZelAppCapturerStopExternalVideo(&c_);
    }
}

// Application video sent from one thread while another stops and starts it:
// a stop never frees the record under a frame on its way.
TEST_F(AppCapturerParticipantTest, ApplicationVideoFramesRaceItsStops)
{
    GreyFrame grey;
    ASSERT_TRUE(grey.made);
    ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, 640, 360, 30));
    ASSERT_TRUE(participant_->StartTestEncoder(&c_.externalVideo->source, ZEL_CLIENT_MEDIA_TYPE_VIDEO));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread frames([&] {
        while (!stop.load())
            if (ZelAppCapturerSendExternalVideoFrame(&c_, &grey.frame))
                sent++;
    });
    for (int round = 0; round < 30; round++)
    {
        const int before = sent.load();
        ASSERT_TRUE(devtest::WaitFor([&] { return sent.load() > before; }));
        ZelAppCapturerStopExternalVideo(&c_);
        ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, 640, 360, 30));
    }
    stop = true;
    frames.join();
    ZelAppCapturerStopExternalVideo(&c_);
    EXPECT_EQ(nullptr, c_.externalVideo);
}

// Attaching, at construction or later, sets the session's sources-changed
// flag; a session no capturer attached to has it clear.
TEST_F(AppCapturerParticipantTest, AttachSetsTheSessionsSourcesChangedFlag)
{
    EXPECT_TRUE(ZelClientMediaSessionGetSourcesChanged(participant_->Session()));
    zeltest::AppCapturerParticipant other(nullptr);
    ASSERT_TRUE(other.Made());
    EXPECT_FALSE(ZelClientMediaSessionGetSourcesChanged(other.Session()));
    ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
    EXPECT_FALSE(ZelClientMediaSessionGetSourcesChanged(other.Session()));
    ASSERT_TRUE(ZelAppCapturerAttachParticipant(&c_, other.Handle()));
    EXPECT_TRUE(ZelClientMediaSessionGetSourcesChanged(other.Session()));
    ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
    EXPECT_TRUE(ZelClientMediaSessionGetSourcesChanged(other.Session()));
    EXPECT_FALSE(ZelClientMediaSessionGetSourcesChanged(nullptr));
}

// An application source's encoder made before any share of the capturer
// started gets one thread and the application settings: encoder mode 2
// (CPU profile 2) and option 0 (no background detection), on the real
// H.264 encoder.
TEST_F(AppCapturerParticipantTest, ApplicationEncoderBeforeAnyShareGetsOneThreadAndTheApplicationSettings)
{
    ASSERT_TRUE(ZelH264SvcPlugInInitialize());
    {
        zeltest::AppCapturerParticipant svc(ZelH264SvcEncoderPlugInGetOps(), "H264");
        ASSERT_TRUE(svc.Made());
        ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
        ASSERT_TRUE(ZelAppCapturerAttachParticipant(&c_, svc.Handle()));
        c_.maxEncodeThreads = 8;
        ZelLocalSource source;
        ZelUint8 hasSource = 0, added = 0;
        ASSERT_TRUE(ZelAppCapturerCreateSource(&c_, &source, &hasSource, ZEL_SOURCE_TYPE_APPLICATION, "Slides",
                                               nullptr));
        ASSERT_TRUE(ZelAppCapturerAddSource(&c_, &source, hasSource, &added));
        ZelClientSender *sender = ZelClientMediaSessionFindSender(svc.Session(), source.impl->description.id);
        ASSERT_NE(nullptr, sender);
        ZelCodecInstanceHead *head = ZelClientSenderGetEncoder(sender);
        EXPECT_EQ(nullptr, head);  // none before its codec is chosen
        ASSERT_TRUE(svc.StartTestEncoder(&source, ZEL_CLIENT_MEDIA_TYPE_APPLICATION));
        head = ZelClientSenderGetEncoder(sender);
        ASSERT_NE(nullptr, head);
        ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(head);
        ASSERT_NE(nullptr, p);
        ZelH264EncCfg cfg;
        ASSERT_EQ(0u, ZelH264EncoderGetEncCfg(&p->encoder, &cfg));
        EXPECT_EQ(1u, cfg.maxNumThreads);
        EXPECT_EQ(2u, cfg.complexityLevel);
        EXPECT_EQ(0u, cfg.preproc.bkgDetection);
        // Not the capturer's share: it keeps no record of it.
        EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_INFO, "Application Encoder configuration is completed").empty());
        ZelClientSenderReleaseEncoder(sender, head);
        ZelClientSenderRemoveReference(sender);
        ZelAppCapturerReleaseSource(&c_, &source, &hasSource, &added);
        ASSERT_TRUE(ZelAppCapturerDetachParticipant(&c_));
    }
    ZelH264SvcPlugInUninitialize();
}

// The microphone goes (the device detector's switch to none) while audio
// starts on another thread, then while the call's tear-down detaches the
// participant, each held on the microphone source's own lock with the
// microphone's record in hand: the switch waits for each, then stops what
// the start started; neither goes on with the record the switch frees.
TEST_F(AppCapturerParticipantTest, MicrophoneSwitchWaitsForAStartOrADetachUnderWay)
{
    ZelAudioCapturer *mic = OpenMicrophone();
    ASSERT_NE(nullptr, mic);
    struct Round
    {
        const char *what;
        bool startFirst;  // audio runs before the held step
        std::function<ZelBool()> held;
    };
    const Round rounds[] = {
        {"start", false, [&] { return ZelAppCapturerStartAudio(&c_); }},
        {"detach", true, [&] { return ZelAppCapturerDetachParticipant(&c_); }},
    };
    for (const Round &round : rounds)
    {
        SCOPED_TRACE(round.what);
        ASSERT_TRUE(ZelAppCapturerSetAudioCapturer(&c_, mic, ZEL_FALSE));
        ASSERT_NE(nullptr, c_.microphoneRecord);
        ASSERT_TRUE(c_.microphoneRecord->hasSource);
        if (round.startFirst)
        {
            ASSERT_TRUE(ZelAppCapturerStartAudio(&c_));
        }
        ZelLocalSourceImpl *source = c_.microphoneRecord->source.impl;
        std::atomic<ZelBool> done{ZEL_FALSE};
        const zeltest::HeldRace race = zeltest::RaceWhileHeld(
            &source->lock, [&] { done = round.held(); }, &c_.microphoneSwitchLock,
            [&] { ZelAppCapturerSetAudioCapturer(&c_, nullptr, ZEL_FALSE); });
        ASSERT_TRUE(race.held);
        ASSERT_TRUE(race.waitedOrEnded);
        EXPECT_FALSE(race.endedWhileHeld);
        EXPECT_TRUE(done.load());
        // The removal stopped what the start had started.
        EXPECT_EQ(nullptr, ZelAppCapturerGetAudioCapturer(&c_));
        EXPECT_EQ(nullptr, c_.microphoneRecord);
        EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.audioState);
        EXPECT_EQ(nullptr, c_.audioThread);
        EXPECT_FALSE(ZelAudioCapturerIsStarted(mic));
        EXPECT_TRUE(Sources().empty());
    }
    EXPECT_EQ(nullptr, c_.localParticipant);
}

// The client stops application video while an encoder setting on another
// thread uses its record, held on the source's own lock: the stop, which
// frees the record, waits for the setting.
TEST_F(AppCapturerParticipantTest, ApplicationVideoStopWaitsForAnEncoderSettingUnderWay)
{
    ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, 640, 360, 30));
    ASSERT_NE(nullptr, c_.externalVideo);
    const zeltest::HeldRace race = zeltest::RaceWhileHeld(
        &c_.externalVideo->source.impl->lock, [&] { ZelAppCapturerSetMaxVideoSendBitRate_(&c_, 300000); },
        &c_.cameraSwitchLock, [&] { ZelAppCapturerStopExternalVideo(&c_); });
    ASSERT_TRUE(race.held);
    ASSERT_TRUE(race.waitedOrEnded);
    EXPECT_FALSE(race.endedWhileHeld);
    EXPECT_EQ(300000u, c_.maxSendBitRate);
    EXPECT_EQ(nullptr, c_.externalVideo);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.videoState);
    EXPECT_TRUE(Sources().empty());
}
