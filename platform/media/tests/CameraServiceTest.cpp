// The camera service stand-in: the device list and its notices, the mode
// records, connections through the grabber, the JPEG codec against djpeg,
// and streaming paced on a hand-driven clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DjpegReference.h"
#include "media/CameraService.h"

namespace {

using namespace media;

// A clock moved by the test; waits end when it passes their deadline.
class ManualCameraTime : public TimeSource
{
public:
    class ManualWaiter : public Waiter
    {
    public:
        explicit ManualWaiter(ManualCameraTime* time) : time_(time) {}
        bool WaitUntil(int64_t deadline) override
        {
            std::unique_lock<std::mutex> lock(time_->mutex_);
            time_->waiting_++;
            time_->changed_.notify_all();
            time_->changed_.wait(lock, [&] { return woken_ || time_->now_ >= deadline; });
            time_->waiting_--;
            bool reached = !woken_;
            woken_ = false;
            return reached;
        }
        void Wake() override
        {
            std::lock_guard<std::mutex> lock(time_->mutex_);
            woken_ = true;
            time_->changed_.notify_all();
        }

    private:
        ManualCameraTime* time_;
        bool woken_ = false;
    };
    int64_t Now() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    std::unique_ptr<Waiter> NewWaiter() override { return std::make_unique<ManualWaiter>(this); }
    void Advance(int64_t by)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += by;
        changed_.notify_all();
    }
    void AwaitWaiter()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_ = 1000;
    int waiting_ = 0;
};

class CameraServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetForTesting(); }
    void TearDown() override
    {
        ResetForTesting();
        SetTimeSource(nullptr);
    }
};

TEST_F(CameraServiceTest, ListsDevicesInOrderAndScriptsEnumerationFailures)
{
    std::vector<DeviceEntry> devices;
    EXPECT_EQ(EnumerateVideoInputDevices(&devices), S_FALSE);
    EXPECT_TRUE(devices.empty());
    CameraSpec a;
    a.friendlyName = u"Cam A";
    a.devicePath = u"\\\\?\\usb#a";
    CameraSpec b;
    b.bagBinds = false;
    AddCameraForTesting(a, false);
    CameraRef cb = AddCameraForTesting(b, false);
    ASSERT_EQ(EnumerateVideoInputDevices(&devices), S_OK);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(*devices[0].friendlyName, u"Cam A");
    EXPECT_FALSE(devices[0].description.has_value());
    EXPECT_FALSE(devices[1].bagBinds);
    EXPECT_EQ(devices[1].camera, cb);
    SetEnumerationResultForTesting(E_OUTOFMEMORY);
    EXPECT_EQ(EnumerateVideoInputDevices(&devices), E_OUTOFMEMORY);
    RemoveCameraForTesting(cb, false);
    SetEnumerationResultForTesting(S_OK);
    ASSERT_EQ(EnumerateVideoInputDevices(&devices), S_OK);
    EXPECT_EQ(devices.size(), 1u);
}

TEST_F(CameraServiceTest, ModeRecordsCarryTheHeaderFields)
{
    Mode yuy2 = MakeMode(MakeFourcc('Y', 'U', 'Y', '2'), 640, 480, 333333, 2000000);
    EXPECT_EQ(yuy2.type.subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(yuy2.type.video.biBitCount, 16);
    EXPECT_EQ(yuy2.type.video.biSizeImage, 640u * 480 * 2);
    EXPECT_EQ(yuy2.caps.MaxFrameInterval, 2000000);
    Mode bgra = MakeMode(MakeFourcc('B', 'G', 'R', 'A'), 4, -2, 1, 1);
    EXPECT_EQ(bgra.type.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(bgra.type.video.biCompression, 0u);
    EXPECT_EQ(bgra.type.video.biSizeImage, 32u);
}

TEST_F(CameraServiceTest, GrabberConnectsThroughDecodersOnly)
{
    struct Case
    {
        uint32_t camera;
        GUID grabber;
        GUID category;
        bool preview;
        HRESULT expected;
    };
    const Case cases[] = {
        {MakeFourcc('Y', 'U', 'Y', '2'), GUID_NULL, PIN_CATEGORY_CAPTURE, true, S_OK},
        {MakeFourcc('Y', 'U', 'Y', '2'), GUID_NULL, PIN_CATEGORY_PREVIEW, false, VFW_S_NOPREVIEWPIN},
        {MakeFourcc('Y', 'U', 'Y', '2'), MEDIASUBTYPE_RGB32, PIN_CATEGORY_CAPTURE, true, VFW_E_CANNOT_CONNECT},
        {MakeFourcc('M', 'J', 'P', 'G'), MEDIASUBTYPE_RGB32, PIN_CATEGORY_CAPTURE, true, S_OK},
        {MakeFourcc('d', 'v', 's', 'd'), MEDIASUBTYPE_YUY2, PIN_CATEGORY_CAPTURE, true, S_OK},
        {MakeFourcc('d', 'v', 's', 'd'), MEDIASUBTYPE_RGB32, PIN_CATEGORY_CAPTURE, true, VFW_E_CANNOT_CONNECT},
    };
    for (const Case& c : cases)
    {
        CameraSpec spec;
        spec.modes = {MakeMode(c.camera, 64, 48, 333333, 333333)};
        spec.script.hasPreviewPin = c.preview;
        CameraRef camera = AddCameraForTesting(spec, false);
        EXPECT_EQ(camera->RenderStream(c.category, c.grabber), c.expected);
    }
}

TEST_F(CameraServiceTest, JpegDecodesAsDjpegDoes)
{
    const int w = 48, h = 32;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 37 / 5);
    std::vector<uint8_t> jpeg = EncodeJpeg(rgb.data(), w, h);
    ASSERT_FALSE(jpeg.empty());
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(DecodeJpegToBottomUpBgra(jpeg.data(), jpeg.size(), w, h, &bgra));
    int rw = 0, rh = 0;
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(DjpegBottomUpBgr(QUORVEL_DJPEG, jpeg, &rw, &rh, &bgr));
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    for (int i = 0; i < w * h; ++i)
    {
        ASSERT_EQ(bgra[i * 4 + 0], bgr[i * 3 + 0]) << i;
        ASSERT_EQ(bgra[i * 4 + 1], bgr[i * 3 + 1]) << i;
        ASSERT_EQ(bgra[i * 4 + 2], bgr[i * 3 + 2]) << i;
        ASSERT_EQ(bgra[i * 4 + 3], 255);
    }
    EXPECT_FALSE(DecodeJpegToBottomUpBgra(jpeg.data(), jpeg.size() / 3, w, h, &bgra) &&
                 DecodeJpegToBottomUpBgra(jpeg.data(), 10, w, h, &bgra));
    EXPECT_FALSE(DecodeJpegToBottomUpBgra(jpeg.data(), jpeg.size(), w + 1, h, &bgra));
}

// A 40 ms YUY2 camera with its format set and its grabber connected.
CameraRef ConnectedCamera(uint32_t shortenSamplesBy = 0)
{
    CameraSpec spec;
    spec.modes = {MakeMode(MakeFourcc('Y', 'U', 'Y', '2'), 8, 2, 400000, 400000)};
    spec.script.shortenSamplesBy = shortenSamplesBy;
    CameraRef camera = AddCameraForTesting(spec, false);
    EXPECT_EQ(camera->SetFormat(spec.modes[0].type), S_OK);
    EXPECT_EQ(camera->RenderStream(PIN_CATEGORY_CAPTURE, GUID_NULL), S_OK);
    return camera;
}

// What a streaming thread handed over; the callbacks record under mutex and
// then call Delivered.
struct Received
{
    std::mutex mutex;
    std::condition_variable delivered;
    size_t count = 0;

    void Delivered()
    {
        ++count;
        delivered.notify_all();
    }
    // Moves the clock one 40 ms frame on once the thread waits, and waits
    // for the frame it brings.
    void Step(ManualCameraTime* time)
    {
        size_t before;
        {
            std::lock_guard<std::mutex> lock(mutex);
            before = count;
        }
        time->AwaitWaiter();
        time->Advance(40000000);
        std::unique_lock<std::mutex> lock(mutex);
        delivered.wait(lock, [&] { return count == before + 1; });
    }
};

// Frames come one interval apart on the installed clock, carry their number,
// and none comes after Stop.
TEST_F(CameraServiceTest, StreamsOnTheInstalledClockUntilStopped)
{
    ManualCameraTime time;
    SetTimeSource(&time);
    CameraRef camera = ConnectedCamera();
    Received received;
    std::vector<Sample> samples;
    std::vector<uint32_t> numbers;
    ASSERT_EQ(camera->Run([&](const Sample& s) {
        std::lock_guard<std::mutex> lock(received.mutex);
        samples.push_back(s);
        numbers.push_back(uint32_t(s.buffer[0]) | s.buffer[1] << 8);
        received.Delivered();
    }),
              S_OK);
    for (int i = 0; i < 3; ++i)
        received.Step(&time);
    ASSERT_EQ(camera->Stop(), S_OK);
    EXPECT_FALSE(camera->IsRunningForTesting());
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_DOUBLE_EQ(samples[1].sampleTime, 0.08);
    EXPECT_EQ(samples[2].start, 1200000);
    EXPECT_EQ(samples[2].mediaStart, 2);
    EXPECT_EQ(samples[0].length, 32u);
}

// The buffer callback is handed the time, bytes and actual length of the
// very samples the sample callback would get.
TEST_F(CameraServiceTest, BufferCallbackCarriesTheSampleTimeBufferAndLength)
{
    ManualCameraTime time;
    SetTimeSource(&time);
    CameraRef camera = ConnectedCamera(2);
    Received received;
    std::vector<double> times;
    std::vector<uint32_t> numbers, lengths;
    ASSERT_EQ(camera->RunWithBufferCallback([&](double sampleTime, const uint8_t* buffer, uint32_t length) {
        std::lock_guard<std::mutex> lock(received.mutex);
        times.push_back(sampleTime);
        numbers.push_back(uint32_t(buffer[0]) | buffer[1] << 8);
        lengths.push_back(length);
        received.Delivered();
    }),
              S_OK);
    EXPECT_EQ(camera->RunWithBufferCallback([](double, const uint8_t*, uint32_t) {}), E_FAIL);  // already running
    for (int i = 0; i < 2; ++i)
        received.Step(&time);
    ASSERT_EQ(camera->Stop(), S_OK);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(lengths, (std::vector<uint32_t>{30, 30}));
    EXPECT_DOUBLE_EQ(times[0], 0.04);
    EXPECT_DOUBLE_EQ(times[1], 0.08);
}

// The running-object table hands out distinct keys, keeps what it holds
// until revoked, and fails as scripted; the property frame is recorded.
TEST_F(CameraServiceTest, RunningObjectTableAndPropertyFrames)
{
    CameraRef camera = AddCameraForTesting(CameraSpec{}, false);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(RegisterRunningObject(camera, u"!", u"one", &a), S_OK);
    ASSERT_EQ(RegisterRunningObject(camera, u"!", u"two", &b), S_OK);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterRunningObject(nullptr, u"!", u"three", &b), E_POINTER);
    EXPECT_EQ(RegisterRunningObject(camera, u"!", u"three", nullptr), E_POINTER);
    SetRunningObjectResultsForTesting(S_OK, S_OK, E_OUTOFMEMORY);
    EXPECT_EQ(RegisterRunningObject(camera, u"!", u"three", &b), E_OUTOFMEMORY);
    EXPECT_EQ(b, 0u);
    std::vector<RunningObject> table = RunningObjectsForTesting();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].item, u"two");
    EXPECT_EQ(RevokeRunningObject(a), S_OK);
    EXPECT_EQ(RevokeRunningObject(a), E_INVALIDARG);
    ASSERT_EQ(RunningObjectsForTesting().size(), 1u);
    EXPECT_EQ(RunningObjectsForTesting()[0].item, u"two");

    std::vector<GUID> pages = {PIN_CATEGORY_CAPTURE};
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 3, 4, u"caption", camera, pages, 9), S_OK);
    SetPropertyFrameResultForTesting(E_FAIL);
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"", camera, {}, 0), E_FAIL);
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"", nullptr, {}, 0), E_POINTER);
    std::vector<PropertyFrameCall> frames = PropertyFramesForTesting();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].x, 3);
    EXPECT_EQ(frames[0].y, 4);
    EXPECT_EQ(frames[0].caption, u"caption");
    EXPECT_EQ(frames[0].pages, pages);
    EXPECT_EQ(frames[0].locale, 9u);
    ResetForTesting();
    EXPECT_TRUE(RunningObjectsForTesting().empty());
    EXPECT_TRUE(PropertyFramesForTesting().empty());
}

}  // namespace
