// The camera's lifecycles on the camera stand-in: the switch with the
// camera's own mode list, video and preview sharing one device, frames on
// test time, a camera without a usable mode, destruction while running, and
// a switch on another thread while a start or a participant's detach is
// under way.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelAppCapturer.h"
#include "ZelAppCapturerParticipantSupport.h"
#include "ZelAppFramework.h"
#include "ZelAppRenderer.h"
#include "ZelCodecPlugIn.h"
#include "ZelDevicesTestSupport.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelRateTracker.h"
#include "ZelResourceMonitor.h"
#include "ZelSource.h"
#include "ZelTilesScene.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelVideoCapturer.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace {

using devtest::Fourcc;
using media::MakeMode;

class AppCapturerCameraTest : public devtest::DevicesTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        ASSERT_TRUE(ZelRateTrackerInitialize());
        ZelAppFrameworkGetLogCategory();
        devtest::DevicesTest::SetUp();
        ASSERT_NE(nullptr, ZelAppCapturerConstruct(&c_, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr, &OnEvent,
                                                   nullptr, this, ZelAllocatorGetDefault()));
        constructed_ = true;
        // The self view's renderer: a scene in manual mode (no scene thread)
        // with a preview record, so a preview gets a tile.
        ASSERT_TRUE(ZelVideoInitialize());
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_NE(nullptr, ZelResourceMonitorConstruct(&monitor_));
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        ASSERT_NE(nullptr, ZelAppRendererConstruct(&renderer_, 640, 360, ZEL_APP_RENDERER_MODE_MANUAL, &options, 16, 0,
                                                   &monitor_, "Me", nullptr, nullptr, nullptr, ZEL_TRUE, ZEL_TRUE,
                                                   ZelAllocatorGetDefault()));
        rendererMade_ = true;
        ZelAppRendererSetPreviewMode(&renderer_, 1);
    }
    void TearDown() override
    {
        if (constructed_)
            ZelAppCapturerDestruct(&c_);
        if (rendererMade_)
            ZelAppRendererDestruct(&renderer_);
        ZelResourceMonitorDestruct(&monitor_);
        ZelUiUninitialize();
        ZelVideoUninitialize();
        for (ZelVideoCapturer *camera : cameras_)
        {
            ZelVideoCapturerDestruct(camera);
            delete camera;
        }
        devtest::DevicesTest::TearDown();
        ZelRateTrackerUninitialize();
    }
    static void OnEvent(ZelAppCapturer *, ZelUint32 event, const void *data, void *userData)
    {
        AppCapturerCameraTest *self = (AppCapturerCameraTest *)userData;
        if (self->onEvent_)
            self->onEvent_(event);
        std::lock_guard<std::mutex> lock(self->eventsLock_);
        self->events_.push_back({event, *(const ZelAppCapturerEvent *)data});
    }
    ZelVideoCapturer *Open(const char16_t *name, const char16_t *id, std::vector<media::Mode> modes)
    {
        media::AddCameraForTesting(devtest::Camera(name, id, std::move(modes)), false);
        ZelVideoCapturer *camera = new ZelVideoCapturer;
        std::string n(name, name + std::char_traits<char16_t>::length(name)), i(id, id + std::char_traits<char16_t>::length(id));
        if (ZelVideoCapturerConstruct(camera, n.c_str(), i.c_str(), "", ZelAllocatorGetDefault()) == nullptr)
        {
            delete camera;
            return nullptr;
        }
        cameras_.push_back(camera);
        return camera;
    }
    size_t Starts() { return Messages(ZEL_LOG_LEVEL_INFO, "started with").size(); }
    ZelUint32 Pictures()
    {
        return c_.cameraRecord ? __atomic_load_n(&c_.cameraRecord->picturesMade, __ATOMIC_RELAXED) : 0;
    }
    // Moves test time by one frame and waits for the picture it brings.
    void Step()
    {
        ZelUint32 before = Pictures();
        ASSERT_TRUE(devtest::WaitFor([] { return devtest::Sleepers() == 1; }));
        ZelTimeVirtualClockAdvance(33333333);
        ASSERT_TRUE(devtest::WaitFor([&] { return Pictures() == before + 1 && devtest::Sleepers() == 1; }));
    }

    struct Event
    {
        ZelUint32 event;
        ZelAppCapturerEvent data;
    };
    zeltest::OsScope os_;
    ZelAppCapturer c_;
    bool constructed_ = false;
    std::vector<ZelVideoCapturer *> cameras_;
    // Events come from every thread that starts or switches the camera;
    // onEvent_, when set, sees each first, on its thread.
    std::mutex eventsLock_;
    std::vector<Event> events_;
    std::function<void(ZelUint32 event)> onEvent_;
    ZelResourceMonitor monitor_;
    ZelAppRenderer renderer_;
    bool rendererMade_ = false;
};

}  // namespace

TEST_F(AppCapturerCameraTest, VideoAndPreviewShareTheCamera)
{
    ZelVideoCapturer *camera = Open(u"Cam", u"cam",
                                    {MakeMode(Fourcc("YUY2"), 640, 480, 333333, 333333),
                                     MakeMode(Fourcc("MJPG"), 1280, 720, 333333, 333333)});
    ASSERT_NE(nullptr, camera);
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, camera, nullptr, ZEL_FALSE));
    // Without a decoder the MJPG mode is refused, and the stand-in's own
    // decoding of it (offered as BGRA) wins by its size.
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Camera option: MJPG. Format not supported.").empty());
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO,
                          "Optimal configuration for Cam: BGRA. Capture 1280x720 at 30 FPS. Encode 1280x720 at 30 FPS.")
                     .empty());
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(0u, events_[0].event);
    EXPECT_EQ(1280u, events_[0].data.captureWidth);
    EXPECT_EQ(ZEL_MEDIA_FORMAT_BGRA, events_[0].data.format);
    EXPECT_EQ(c_.cameraRecord, ZelVideoCapturerGetUserData(camera));
    EXPECT_EQ(camera, ZelAppCapturerGetVideoCapturer(&c_));
    EXPECT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, camera, nullptr, ZEL_FALSE));  // the same camera

    // The preview starts the camera; video joins it without a second start.
    ASSERT_TRUE(ZelAppCapturerStartPreview(&c_, &renderer_));
    EXPECT_TRUE(ZelVideoCapturerIsStarted(camera));
    EXPECT_EQ(1u, Starts());
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));
    EXPECT_TRUE(ZelAppCapturerStartVideo(&c_));
    EXPECT_EQ(1u, Starts());
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_RUNNING, c_.videoState);
    EXPECT_EQ(1507200u, c_.cameraRecord->sendBitRate);

    // Frames on test time become 1280x720 pictures for the encoder and the
    // self view.
    for (int i = 0; i < 3; i++)
        ASSERT_NO_FATAL_FAILURE(Step());
    EXPECT_EQ(3u, __atomic_load_n(&c_.previewFrames, __ATOMIC_RELAXED));
    // The renderer's self-view tile shows them.
    ZelTilesStream *tile = renderer_.previewStream;
    ASSERT_NE(nullptr, tile);
    EXPECT_EQ(renderer_.selfNode, tile->participant);
    EXPECT_TRUE(tile->hasFrame);
    EXPECT_EQ(1280u, tile->frameWidth);
    EXPECT_EQ(720u, tile->frameHeight);
    EXPECT_EQ(3u, tile->framesSinceStatistics);
    ZelAppCapturerVideoInfo info;
    ASSERT_TRUE(ZelAppCapturerGetVideoInfo(&c_, &info));
    EXPECT_EQ(3u, info.captureFps);  // three frames within the last second
    EXPECT_EQ(0u, info.encoderOutputFps);
    EXPECT_FALSE(ZelAppCapturerGetShareInfo(&c_, &info));

    // Stopping video keeps the camera for the preview.
    ZelAppCapturerStopVideo(&c_);
    EXPECT_TRUE(ZelVideoCapturerIsStarted(camera));
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.videoState);
    EXPECT_FALSE(ZelAppCapturerGetVideoInfo(&c_, &info));
    ZelAppCapturerStopPreview(&c_);
    EXPECT_FALSE(ZelVideoCapturerIsStarted(camera));
    EXPECT_EQ(nullptr, renderer_.previewStream);
    EXPECT_FALSE(renderer_.previewEnabled);
    ASSERT_TRUE(c_.cameraRecord->hasPicture);
    EXPECT_EQ(1280u, ZelYuv420ImageGetWidth(&c_.cameraRecord->picture));
    EXPECT_EQ(720u, ZelYuv420ImageGetHeight(&c_.cameraRecord->picture));

    // Video alone starts and stops the device.
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));
    EXPECT_EQ(2u, Starts());
    EXPECT_TRUE(ZelVideoCapturerIsStarted(camera));
    ZelAppCapturerStopVideo(&c_);
    EXPECT_FALSE(ZelVideoCapturerIsStarted(camera));
}

TEST_F(AppCapturerCameraTest, SwitchRestoresStatesAndRefusesUnusableCameras)
{
    ZelVideoCapturer *first = Open(u"Cam", u"cam", {MakeMode(Fourcc("YUY2"), 640, 480, 333333, 333333)});
    ZelVideoCapturer *second = Open(u"Cam2", u"cam2", {MakeMode(Fourcc("I420"), 1280, 720, 333333, 333333)});
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, first, nullptr, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));
    ASSERT_TRUE(ZelAppCapturerStartPreview(&c_, &renderer_));

    // Video and preview move to the new camera.
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, second, nullptr, ZEL_FALSE));
    EXPECT_FALSE(ZelVideoCapturerIsStarted(first));
    EXPECT_TRUE(ZelVideoCapturerIsStarted(second));
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_RUNNING, c_.videoState);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_RUNNING, c_.previewState);
    EXPECT_EQ(1280u, c_.cameraRecord->cropWidth);
    EXPECT_EQ(0u, c_.switching);

    // A camera without a usable mode leaves none.
    c_.maxEncodePixelRate = 20000000;
    ZelAppCapturerStopPreview(&c_);
    ZelAppCapturerStopVideo(&c_);
    ZelVector_ZelVideoCapability none;
    ZelVector_ZelVideoCapabilityConstructDefault(&none, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, first, nullptr, ZEL_FALSE));
    // An empty list takes the camera's own.
    EXPECT_FALSE(ZelAppCapturerSetVideoCapturer(&c_, second, &none, ZEL_TRUE));
    ZelVector_ZelVideoCapabilityDestruct(&none);
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Cam2 not supported").empty());
    EXPECT_EQ(nullptr, ZelAppCapturerGetVideoCapturer(&c_));
    EXPECT_EQ(nullptr, ZelVideoCapturerGetUserData(second));
    EXPECT_FALSE(ZelAppCapturerStartVideo(&c_));
    EXPECT_FALSE(ZelAppCapturerStartPreview(&c_, &renderer_));

    // Destruction stops a running camera.
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, first, nullptr, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));
    ZelAppCapturerDestruct(&c_);
    constructed_ = false;
    EXPECT_FALSE(ZelVideoCapturerIsStarted(first));
}

namespace {

ZelUint32 Discard(ZelCodecInstanceHead *, const ZelMediaPayload *payload, const ZelClientFramePacketInfo *, void *,
                  ZelBool)
{
    return ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT)->data.length;
}

// The real SVC encoder for the camera's source, sending into nothing; the
// plug-in library is up while it lives.
class CameraSvcEncoder
{
public:
    CameraSvcEncoder()
    {
        ZelSourceConstruct(&source_, 0, 5, ZelAllocatorGetDefault());
        ZelMediaConstruct(&media_, 96, "H264", ZelAllocatorGetDefault());
        media_.clockRate = 90000;
    }
    ~CameraSvcEncoder()
    {
        if (head_ != nullptr)
        {
            ZelH264SvcEncoderPlugInGetOps()->stop(head_);
            ZelH264SvcEncoderPlugInGetOps()->destroy(head_);
        }
        if (initialized_)
            ZelH264SvcPlugInUninitialize();
        ZelMediaDestruct(&media_);
        ZelSourceDestruct(&source_);
    }
    CameraSvcEncoder(const CameraSvcEncoder &) = delete;
    CameraSvcEncoder &operator=(const CameraSvcEncoder &) = delete;

    // Null when the plug-in cannot start or make one.
    ZelCodecInstanceHead *Make()
    {
        initialized_ = ZelH264SvcPlugInInitialize() != ZEL_FALSE;
        if (!initialized_)
            return nullptr;
        head_ = ZelH264SvcEncoderPlugInGetOps()->create(&source_, &media_, nullptr, 7, ZelAllocatorGetDefault());
        if (head_ != nullptr)
        {
            ownerOps_.sendEncodedFrame = &Discard;
            head_->ownerOps = &ownerOps_;
        }
        return head_;
    }

private:
    ZelSource source_;
    ZelMedia media_;
    ZelCodecOwnerOps ownerOps_ = {};
    ZelCodecInstanceHead *head_ = nullptr;
    bool initialized_ = false;
};

}  // namespace

// The video information carries the camera encoder's input and output rates
// and its intra-frame count, on test time.
TEST_F(AppCapturerCameraTest, VideoInfoCarriesTheEncodersRates)
{
    ZelVideoCapturer *camera = Open(u"Cam", u"cam", {MakeMode(Fourcc("I420"), 320, 180, 333333, 333333)});
    ASSERT_NE(nullptr, camera);
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, camera, nullptr, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));

    CameraSvcEncoder encoder;
    ZelCodecInstanceHead *head = encoder.Make();
    ASSERT_NE(nullptr, head);
    ZelH264SvcEncoderPlugInSetDirectMode((ZelH264SvcEncoderPlugIn *)head, ZEL_TRUE);
    ConfigureVideoEncoder(&c_, head, 0, 320 * 180);
    ASSERT_EQ((void *)head, c_.cameraRecord->encoder);

    // Two frames a test-time frame apart; the first is an IDR frame.
    for (int n = 0; n < 2; n++)
    {
        ZelYuv420Image image;
        ZelYuv420ImageConstruct(&image, 320, 180, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
        memset(ZelYuv420ImageGetY(&image), 60 + n, (size_t)ZelYuv420ImageGetYPitch(&image) * 180);
        memset(ZelYuv420ImageGetU(&image), 128, (size_t)ZelYuv420ImageGetUPitch(&image) * 90);
        memset(ZelYuv420ImageGetV(&image), 128, (size_t)ZelYuv420ImageGetVPitch(&image) * 90);
        ZelVideoFrame frame;
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelVideoFrameConstruct(&frame, &image, 1, 1, now, now, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelH264SvcEncoderPlugInGetOps()->sendFrame(head, &frame.sample));
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        ZelTimeVirtualClockAdvance(33333333);
    }
    ZelAppCapturerVideoInfo info;
    ASSERT_TRUE(ZelAppCapturerGetVideoInfo(&c_, &info));
    EXPECT_EQ(ZelH264SvcEncoderPlugInGetFrameRate((ZelH264SvcEncoderPlugIn *)head), info.encoderInputFps);
    EXPECT_EQ(30u, info.encoderInputFps);
    EXPECT_EQ(2u, info.encoderOutputFps);
    EXPECT_EQ(1u, info.intraFrames);

    ZelAppCapturerStopVideo(&c_);
    c_.cameraRecord->encoder = nullptr;  // what the encoder's removal report does
}

// A PACE report for the camera's encoder lets the state lock go before it
// changes the encoder's operating mode (held here, on the encoder's lock),
// and a switch to no camera frees the camera's record meanwhile: the report
// then sends the encode size of the record current by then, none, and never
// reads the record it had.
TEST_F(AppCapturerCameraTest, PaceReportDuringACameraSwitchReadsNoFreedRecord)
{
    ZelVideoCapturer *camera = Open(u"Cam", u"cam", {MakeMode(Fourcc("I420"), 320, 180, 333333, 333333)});
    ASSERT_NE(nullptr, camera);
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, camera, nullptr, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));

    CameraSvcEncoder encoder;
    ZelCodecInstanceHead *head = encoder.Make();
    ASSERT_NE(nullptr, head);
    ConfigureVideoEncoder(&c_, head, 0, 320 * 180);
    ASSERT_EQ((void *)head, c_.cameraRecord->encoder);

    std::mutex eventsLock;
    std::vector<ZelUint32> events;
    onEvent_ = [&](ZelUint32 event) {
        std::lock_guard<std::mutex> lock(eventsLock);
        events.push_back(event);
    };
    ZelAppPaceInfo info = {};
    info.operatingModePresent = 1;
    info.operatingMode = ZelH264OperatingMode{ZEL_H264_LEVEL_LOW, ZEL_H264_LEVEL_LOW, ZEL_H264_LEVEL_LOW};
    const zeltest::HeldRace race = zeltest::RaceWhileHeld(
        &((ZelH264SvcEncoderPlugIn *)head)->encoder.lock, [&] { OnPaceInfo(&c_, &info); }, &c_.cameraSwitchLock,
        [&] { ZelAppCapturerSetVideoCapturer(&c_, nullptr, nullptr, ZEL_FALSE); });
    onEvent_ = nullptr;
    ASSERT_TRUE(race.held);
    ASSERT_TRUE(race.waitedOrEnded);
    // The switch need not wait for the report: it does not read the record.
    EXPECT_TRUE(race.endedWhileHeld);
    EXPECT_EQ(nullptr, c_.cameraRecord);
    EXPECT_EQ(std::vector<ZelUint32>{}, events);

}

namespace {

// Pictures the self view got, and those it got after its preview had
// stopped.
std::atomic<bool> g_previewStopped{false};
std::atomic<int> g_selfViewPictures{0};
std::atomic<int> g_lateSelfViewPictures{0};

void OnSelfViewPicture(ZelAppRenderer *, ZelInt32 kind, const ZelRemoteSource *, const ZelVideoFrame *, ZelUint32,
                       void *)
{
    if (kind != 1)
        return;
    g_selfViewPictures++;
    if (g_previewStopped.load())
        g_lateSelfViewPictures++;
}

}  // namespace

// Pictures keep coming while the preview starts and stops over and over:
// once a stop has returned no picture reaches the renderer any more (the
// renderer's self-view watch reports every picture handed to it), and no
// picture is handed to the renderer while it enables or drops its tile.
TEST_F(AppCapturerCameraTest, PreviewStartsAndStopsWhilePicturesArrive)
{
    ZelVideoCapturer *camera = Open(u"Cam", u"cam", {MakeMode(Fourcc("I420"), 640, 360, 333333, 333333)});
    ASSERT_NE(nullptr, camera);
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, camera, nullptr, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));
    // The device waits for test time, which stays put: the pictures below
    // are the only ones.
    ASSERT_TRUE(devtest::WaitFor([] { return devtest::Sleepers() == 1; }));
    ZelAppCapturerCamera *record = c_.cameraRecord;
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(1u, record->decimation);
    g_previewStopped = false;
    g_selfViewPictures = 0;
    g_lateSelfViewPictures = 0;
    ZelAppRendererSetWatchedFrameCallback(&renderer_, OnSelfViewPicture);
    ZelAppRendererControlSelfViewWatch_(&renderer_, ZEL_TRUE);

    std::vector<ZelUint8> data(640 * 360 * 3 / 2, 100);
    ZelMediaFormat i420;
    ZelMediaFormatConstruct(&i420, ZEL_MEDIA_FORMAT_I420);
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstructFromBuffer(&frame, data.data(), (ZelUint32)data.size(), &i420, 640, 360,
                                                        16, 9, 0, 0, ZelAllocatorGetDefault()));
    std::atomic<bool> done{false};
    std::thread pictures([&] {
        while (!done.load())
            ProcessVideoSample(nullptr, &frame, record);
    });
    for (int i = 0; i < 100; i++)
    {
        g_previewStopped = false;
        ASSERT_TRUE(ZelAppCapturerStartPreview(&c_, &renderer_));
        const int seen = g_selfViewPictures.load();
        ASSERT_TRUE(devtest::WaitFor([&] { return g_selfViewPictures.load() > seen; }));
        ZelAppCapturerStopPreview(&c_);
        g_previewStopped = true;
        // Let pictures run past the stop before the next start.
        const ZelUint32 made = __atomic_load_n(&record->picturesMade, __ATOMIC_RELAXED);
        ASSERT_TRUE(devtest::WaitFor([&] { return __atomic_load_n(&record->picturesMade, __ATOMIC_RELAXED) > made + 1; }));
    }
    done = true;
    pictures.join();
    EXPECT_EQ(0, g_lateSelfViewPictures.load());
    EXPECT_EQ(nullptr, renderer_.previewStream);
    ZelAppRendererControlSelfViewWatch_(&renderer_, ZEL_FALSE);
    ZelVideoFrameDestruct(&frame);
    ZelMediaFormatDestruct(&i420);
    ZelAppCapturerStopVideo(&c_);
}

namespace {

using zeltest::ApartmentThread;

// Set on the thread whose video start is held.
thread_local bool t_holdStart = false;

}  // namespace

// The camera goes (the device detector's switch to none) or changes while
// video or the self view starts on another thread: the switch waits for the
// start under way, then stops what it started; no start goes on with the
// record the switch frees, and no camera is left running for it.
TEST_F(AppCapturerCameraTest, SwitchWaitsForAStartUnderWay)
{
    ZelVideoCapturer *first = Open(u"Cam", u"cam", {MakeMode(Fourcc("I420"), 640, 360, 333333, 333333)});
    ZelVideoCapturer *second = Open(u"Cam2", u"cam2", {MakeMode(Fourcc("I420"), 1280, 720, 333333, 333333)});
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, first, nullptr, ZEL_FALSE));

    // Video's start is held at its report of the camera's mode, with the
    // record in use, until the removal has either ended or waits.
    std::atomic<bool> held{false}, switched{false}, switchedWhileHeld{false};
    onEvent_ = [&](ZelUint32 event) {
        if (event != 0 || !t_holdStart)
            return;
        t_holdStart = false;
        held = true;
        EXPECT_TRUE(devtest::WaitFor([&] { return switched.load() || zeltest::LockAwaited(&c_.cameraSwitchLock); }));
        switchedWhileHeld = switched.load();
    };
    std::atomic<ZelBool> started{ZEL_FALSE};
    std::thread start = ApartmentThread([&] {
        t_holdStart = true;
        started = ZelAppCapturerStartVideo(&c_);
    });
    const bool startHeld = devtest::WaitFor([&] { return held.load(); });
    std::thread removal = ApartmentThread([&] {
        ZelAppCapturerSetVideoCapturer(&c_, nullptr, nullptr, ZEL_FALSE);
        switched = true;
    });
    start.join();
    removal.join();
    onEvent_ = nullptr;
    ASSERT_TRUE(startHeld);
    EXPECT_FALSE(switchedWhileHeld.load());
    EXPECT_TRUE(started.load());
    // The removal stopped the video the start had started.
    EXPECT_EQ(nullptr, ZelAppCapturerGetVideoCapturer(&c_));
    EXPECT_EQ(nullptr, c_.cameraRecord);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.videoState);
    EXPECT_FALSE(ZelVideoCapturerIsStarted(first));
    EXPECT_EQ(nullptr, ZelVideoCapturerGetUserData(first));

    // The self view's start is held where it gives the renderer its tile,
    // the camera started for it, until the change of camera has either
    // ended or waits.
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, second, nullptr, ZEL_FALSE));
    std::atomic<ZelBool> previewed{ZEL_FALSE};
    const zeltest::HeldRace change = zeltest::RaceWhileHeld(
        &renderer_.previewLock, [&] { previewed = ZelAppCapturerStartPreview(&c_, &renderer_); },
        &c_.cameraSwitchLock, [&] { ZelAppCapturerSetVideoCapturer(&c_, first, nullptr, ZEL_FALSE); });
    ASSERT_TRUE(change.held);
    ASSERT_TRUE(change.waitedOrEnded);
    EXPECT_FALSE(change.endedWhileHeld);
    EXPECT_TRUE(previewed.load());
    // The change moved the self view to the new camera.
    EXPECT_EQ(first, ZelAppCapturerGetVideoCapturer(&c_));
    ASSERT_NE(nullptr, c_.cameraRecord);
    EXPECT_EQ(c_.cameraRecord, ZelVideoCapturerGetUserData(first));
    EXPECT_EQ(640u, c_.cameraRecord->cropWidth);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_RUNNING, c_.previewState);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.videoState);
    EXPECT_EQ((void *)&renderer_, c_.previewRenderer);
    EXPECT_NE(nullptr, renderer_.previewStream);
    EXPECT_TRUE(ZelVideoCapturerIsStarted(first));
    EXPECT_FALSE(ZelVideoCapturerIsStarted(second));
    EXPECT_EQ(nullptr, ZelVideoCapturerGetUserData(second));
    EXPECT_EQ(0u, c_.switching);
    ZelAppCapturerStopPreview(&c_);
    EXPECT_FALSE(ZelVideoCapturerIsStarted(first));
}

namespace {

// The camera test on an app participant on loopback, for what a call's
// set-up and tear-down do with the camera's record.
class AppCapturerCameraCallTest : public AppCapturerCameraTest
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelAppFrameworkInitialize()); }
    static void TearDownTestSuite() { ZelAppFrameworkUninitialize(); }
    void SetUp() override
    {
        AppCapturerCameraTest::SetUp();
        participant_ = new zeltest::AppCapturerParticipant(nullptr);
        ASSERT_TRUE(participant_->Made());
    }
    void TearDown() override
    {
        AppCapturerCameraTest::TearDown();
        delete participant_;
    }
    zeltest::AppCapturerParticipant *participant_ = nullptr;
};

}  // namespace

// The camera goes (the device detector's switch to none) while the call's
// tear-down detaches the participant on another thread with the camera's
// record in hand, taking its running video's source out: the switch waits
// for the detach, and the detach never uses the record the switch frees.
TEST_F(AppCapturerCameraCallTest, SwitchWaitsForADetachUnderWay)
{
    ZelVideoCapturer *camera = Open(u"Cam", u"cam", {MakeMode(Fourcc("I420"), 640, 360, 333333, 333333)});
    ASSERT_NE(nullptr, camera);
    ASSERT_TRUE(ZelAppCapturerAttachParticipant(&c_, participant_->Handle()));
    ASSERT_TRUE(ZelAppCapturerSetVideoCapturer(&c_, camera, nullptr, ZEL_FALSE));
    ASSERT_TRUE(ZelAppCapturerStartVideo(&c_));
    ASSERT_NE(nullptr, c_.cameraRecord);
    ASSERT_TRUE(c_.cameraRecord->sourceAdded);
    EXPECT_EQ(std::vector<std::string>{"Cam"}, participant_->SourceNames());

    // The detach is held where it takes the camera's source out, on the
    // source's own lock (the participant keeps the source alive).
    std::atomic<ZelBool> detached{ZEL_FALSE};
    const zeltest::HeldRace race = zeltest::RaceWhileHeld(
        &c_.cameraRecord->source.impl->lock, [&] { detached = ZelAppCapturerDetachParticipant(&c_); },
        &c_.cameraSwitchLock, [&] { ZelAppCapturerSetVideoCapturer(&c_, nullptr, nullptr, ZEL_FALSE); });
    ASSERT_TRUE(race.held);
    ASSERT_TRUE(race.waitedOrEnded);
    EXPECT_FALSE(race.endedWhileHeld);
    EXPECT_TRUE(detached.load());
    EXPECT_EQ(nullptr, c_.localParticipant);
    EXPECT_TRUE(participant_->SourceNames().empty());
    EXPECT_EQ(nullptr, ZelAppCapturerGetVideoCapturer(&c_));
    EXPECT_EQ(nullptr, c_.cameraRecord);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.videoState);
    EXPECT_FALSE(ZelVideoCapturerIsStarted(camera));
}
