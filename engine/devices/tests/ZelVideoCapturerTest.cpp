// The video capturer over scripted cameras: mode lists, the capabilities
// line, start and stop with their failures, frames and their times, and
// the order of Stop against frames and a concurrent Start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "DjpegReference.h"
#include "ZelDevicesTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelVideoCapturer.h"
#include "ZelVideoCapturerManager.h"
#include "ZelVideoCapturerDirectShow.h"
#include "win/Window.h"

namespace {

using namespace devtest;
using media::MakeMode;

// Returned by value, so a caller that has to pass a pointer, as to ZelVideoCapturerStart, first
// keeps the result in a named local that lives through the call.
ZelMediaFormat F(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f;
}

std::string Name(const ZelMediaFormat &f)
{
    // Four characters and the terminating null. The name is turned into a std::string before the
    // buffer goes out of scope, so the result does not point into it.
    char buffer[5];
    return ZelMediaFormatGetName(&f, buffer);
}

// A capability in a form gtest can compare and print. The format is held as text so that a failed
// comparison shows names such as YUY2 instead of raw bytes.
struct ModeText
{
    std::string format;
    ZelUint32 width, height;
    ZelTime interval;
    bool operator==(const ModeText &o) const
    {
        return format == o.format && width == o.width && height == o.height && interval == o.interval;
    }
};

// gtest finds this operator by argument-dependent lookup, so it has to stay in the same namespace
// as ModeText. Without it a mismatch would be printed as bytes.
std::ostream &operator<<(std::ostream &os, const ModeText &m)
{
    return os << m.format << " " << m.width << "x" << m.height << "@" << m.interval;
}

// Keeps the capturer's own index order and drops nothing. Comparing the result with an expected
// vector therefore checks the sorting and the removal of duplicates as well as the values.
std::vector<ModeText> Modes(ZelVideoCapturer *capturer)
{
    std::vector<ModeText> out;
    for (ZelUint32 i = 0; i < ZelVideoCapturerGetNumCapabilities(capturer); ++i)
    {
        const ZelVideoCapability *c = ZelVideoCapturerGetCapabilityAt(capturer, i);
        out.push_back({Name(c->format), c->width, c->height, c->frameInterval});
    }
    return out;
}

// Every capturer built here takes its memory from the counting allocator, and TearDown demands
// that all of it has come back with the sizes it was asked for. A test therefore has to destruct
// each capturer whose construction succeeded; a forgotten destruct fails in TearDown, not at the
// line that caused it.
class VideoCapturerTest : public DevicesTest
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(counting_.Outstanding(), 0);
        EXPECT_EQ(counting_.SizeMismatches(), 0);
        DevicesTest::TearDown();
    }
    // Adds the camera and constructs its capturer under the id "cam".
    bool Open(ZelVideoCapturer *capturer, std::vector<media::Mode> modes, media::CameraScript script = {})
    {
        // The id here and the one given to the constructor below have to agree, because the
        // capturer finds its camera by that id. An id with no camera behind it makes construction
        // fail, as OpeningFailuresLeaveNoCapturer shows.
        media::CameraSpec spec = Camera(u"Cam", u"cam", std::move(modes));
        spec.script = script;
        camera_ = media::AddCameraForTesting(spec, false);
        // After a false result there is no capturer, and the tests do not destruct it. After a
        // true result the caller owns it and has to destruct it.
        return ZelVideoCapturerConstruct(capturer, "Cam", "cam", "A camera", counting_.Get()) != nullptr;
    }
    ZelRuntimeTestAllocator counting_;
    // The camera added last. Tests use it to change the script after opening and to ask what the
    // device was told; a second Open replaces it.
    media::CameraRef camera_;
};

TEST_F(VideoCapturerTest, ModeListsExpandSortAndDeduplicate)
{
    // Stands for a mode with no longest interval: such a camera gets one extra entry with this
    // value, which sorts first because longer intervals come before shorter ones.
    const ZelTime kMax = ZEL_TIME_MAX;
    struct Case
    {
        const char *name;
        std::vector<media::Mode> modes;
        std::vector<ModeText> expected;
    };
    // Modes are given in 100 ns units and expected in nanoseconds, so 333333 becomes 33,333,300.
    // Within a range the list holds both ends and the fixed rates between them: from 200,000,000
    // (5 per second) down through 10, 15, 20 and 25 per second to the camera's own shortest
    // interval. Entries are ordered by format, width and height, then longest interval first. The
    // formats follow byte order, so lower-case dvsd comes after YUY2.
    std::vector<Case> cases = {
        {"fixed rates between the shortest and longest interval",
         {MakeMode(Fourcc("YUY2"), 640, 480, 333333, 2000000)},
         {{"YUY2", 640, 480, 200000000},
          {"YUY2", 640, 480, 100000000},
          {"YUY2", 640, 480, 66666666},
          {"YUY2", 640, 480, 50000000},
          {"YUY2", 640, 480, 40000000},
          {"YUY2", 640, 480, 33333300}}},
        {"no longest interval",
         {MakeMode(Fourcc("YUY2"), 320, 240, 333333, 0)},
         {{"YUY2", 320, 240, kMax},
          {"YUY2", 320, 240, 200000000},
          {"YUY2", 320, 240, 100000000},
          {"YUY2", 320, 240, 66666666},
          {"YUY2", 320, 240, 50000000},
          {"YUY2", 320, 240, 40000000},
          {"YUY2", 320, 240, 33333300}}},
        {"duplicates and the order of sizes and rates",
         {MakeMode(Fourcc("I420"), 640, 480, 333333, 333333), MakeMode(Fourcc("I420"), 640, 480, 666666, 666666),
          MakeMode(Fourcc("I420"), 320, 240, 333333, 333333), MakeMode(Fourcc("I420"), 640, 480, 333333, 333333),
          MakeMode(Fourcc("I420"), 320, 480, 333333, 333333)},
         {{"I420", 320, 240, 33333300},
          {"I420", 320, 480, 33333300},
          {"I420", 640, 480, 66666600},
          {"I420", 640, 480, 33333300}}},
        {"MJPG also as BGRA, DV also as YUY2, bottom-up heights made positive",
         {MakeMode(Fourcc("MJPG"), 64, 48, 333333, 333333), MakeMode(Fourcc("dvsd"), 720, 480, 333667, 333667),
          MakeMode(Fourcc("BGRA"), 32, -16, 333333, 333333)},
         {{"BGRA", 32, 16, 33333300},
          {"BGRA", 64, 48, 33333300},
          {"MJPG", 64, 48, 33333300},
          {"YUY2", 720, 480, 33366700},
          {"dvsd", 720, 480, 33366700}}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case adds a camera under the id "cam" again, so what the previous case set up is
        // reset before the next one is opened.
        media::ResetForTesting();
        ZelVideoCapturer capturer;
        ASSERT_TRUE(Open(&capturer, c.modes));
        EXPECT_EQ(Modes(&capturer), c.expected);
        // Before any start the configuration is the first entry of the sorted list, which for a
        // range is its slowest rate: 200,000,000 ns in the first case.
        const ZelVideoCapability *configuration = ZelVideoCapturerGetConfiguration(&capturer);
        EXPECT_EQ(Name(configuration->format), c.expected[0].format);
        EXPECT_EQ(configuration->frameInterval, c.expected[0].interval);
        ZelVideoCapturerDestruct(&capturer);
    }
}

TEST_F(VideoCapturerTest, ShortestAboveLongestIsWarnedOnceAndReplaced)
{
    ZelVideoCapturer capturer;
    // The shortest interval, 400000, lies above the longest, 300000. The longest wins for both
    // ends, so the range shrinks to one mode of 300000 * 100 = 30,000,000 ns.
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 160, 120, 400000, 300000)}));
    EXPECT_EQ(Modes(&capturer), (std::vector<ModeText>{{"YUY2", 160, 120, 30000000}}));
    // The whole list of matching warnings is compared, not just its first entry, so a second
    // warning for the same mode would fail the test too.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "invalid frame interval range"),
              std::vector<std::string>{"Video Capturer Cam (cam) has a capability with an invalid frame interval "
                                       "range [40000000 - 30000000].  Using [30000000 - 30000000] instead."});
    ZelVideoCapturerDestruct(&capturer);
}

TEST_F(VideoCapturerTest, CapabilitiesLineNamesEveryMode)
{
    ZelVideoCapturer capturer;
    // The larger size is given first, while the logged line has the smaller one first: the line is
    // written from the sorted list. Rates are rounded to two places, so 1e9 / 66,666,600 appears
    // as 15.00 and 1e9 / 33,333,300 as 30.00.
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 640, 480, 333333, 333333),
                                 MakeMode(Fourcc("YUY2"), 320, 240, 666666, 666666)}));
    // The filter has to match the logged spelling letter for letter. CameraWithoutModes uses the
    // same text to show that the line is absent, and that check would pass for any text that is
    // never logged.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Capbilities"),
              std::vector<std::string>{"Video Capturer Cam (cam) Capbilities: 320x240@15.00/YUY2, 640x480@30.00/YUY2"});
    ZelVideoCapturerDestruct(&capturer);
}

TEST_F(VideoCapturerTest, CameraWithoutModesHasTheNullConfigurationAndCannotStartWithoutFormat)
{
    ZelVideoCapturer capturer;
    ASSERT_TRUE(Open(&capturer, {}));
    // With no capability to take as the default, the configuration is a placeholder: format NULL,
    // one pixel by one, and the longest possible interval.
    const ZelVideoCapability *c = ZelVideoCapturerGetConfiguration(&capturer);
    EXPECT_EQ(Name(c->format), "NULL");
    EXPECT_EQ(c->width, 1u);
    EXPECT_EQ(c->height, 1u);
    EXPECT_EQ(c->frameInterval, ZEL_TIME_MAX);
    // A null format elsewhere in these tests means the format the camera already offers. Here
    // there is none to fall back on, so the start fails before a "started with" line is written.
    EXPECT_FALSE(ZelVideoCapturerStart(&capturer, 640, 480, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_INFO, "Capbilities").empty());
    EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_INFO, "started with").empty());
    ZelVideoCapturerDestruct(&capturer);
}

// Each scripted failure of opening the device leaves no capturer, with the
// failure's message, and gives back every block.
TEST_F(VideoCapturerTest, OpeningFailuresLeaveNoCapturer)
{
    struct Case
    {
        const char *name;
        media::CameraScript script;
        const char *message;
    };
    // Each script makes exactly one step of opening fail, so each expected message can be tied to
    // that step.
    media::CameraScript bind, pin, config;
    bind.bindFails = true;
    pin.noCapturePin = true;
    config.streamConfigFails = true;
    const Case cases[] = {
        {"bind", bind, "BindToObject failed for component Cam"},
        {"pin", pin, "Unable to find capture pin for component Cam"},
        {"stream configuration", config, "Unable to find streaming interface for component Cam"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        media::ResetForTesting();
        // Messages looks through the records kept so far, so the error of the previous case has to
        // go before this case's list can be compared as a whole.
        log_->Clear();
        ZelVideoCapturer capturer;
        EXPECT_FALSE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 64, 48, 333333, 333333)}, c.script));
        EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "for component"), std::vector<std::string>{c.message});
        // Construction has already failed at this point, so the blocks must have been returned by
        // the constructor itself; no destruct follows that could do it.
        EXPECT_EQ(counting_.Outstanding(), 0);
    }
    ZelVideoCapturer capturer;
    // No scripted failure is needed here: no camera was added under this id, so the lookup alone
    // fails.
    EXPECT_EQ(ZelVideoCapturerConstruct(&capturer, "Gone", "no such id", "", counting_.Get()), nullptr);
    EXPECT_EQ(counting_.Outstanding(), 0);
}

// Collects what the frame callback saw. Each call adds one entry to every list except pixels, so
// index i means the same frame in all of them. The streaming thread writes under the mutex; tests
// read the lists without it, but only after ZelVideoCapturerStop has returned, when no callback
// can still be writing.
struct FrameLog
{
    std::mutex mutex;
    std::vector<ZelTime> elapsed;
    std::vector<ZelInt32> heights;
    std::vector<ZelUint32> sizes;
    std::vector<std::string> formats;
    std::vector<uint32_t> numbers;
    std::vector<std::vector<uint8_t>> pixels;
    // Set before the start, because the callback reads it on the streaming thread. When it is off,
    // pixels stays empty and must not be indexed.
    bool keepPixels = false;

    // The capturer takes a plain function and a user pointer, so the log itself travels as
    // userData and has to outlive the capture.
    static void OnFrame(ZelVideoCapturer *, const ZelVideoFrame *frame, void *userData)
    {
        FrameLog *self = (FrameLog *)userData;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->elapsed.push_back(frame->elapsedTime);
        self->heights.push_back(frame->height);
        self->sizes.push_back(frame->sample.size);
        self->formats.push_back(Name(frame->sample.format));
        const uint8_t *data = (const uint8_t *)ZelVideoFrameGetImage(frame);
        // The scripted camera puts its frame number, low byte first, at the start of an
        // uncompressed picture: bytes 1 and 0 give frame 1. After MJPG decoding these bytes are
        // ordinary pixels and the number means nothing.
        self->numbers.push_back(data[0] | data[1] << 8);
        if (self->keepPixels)
            self->pixels.emplace_back(data, data + frame->sample.size);
    }
    // Called while frames may be arriving, so it needs the lock. Since OnFrame fills all lists
    // under the same lock, a raised count means the whole entry is there.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return elapsed.size();
    }
};

// Moves the clock by step and waits for the frame it brings.
void Step(FrameLog *frames, ZelTime step)
{
    // Taken before the clock moves, so the wait below can ask for exactly one more frame. A step
    // that brought two would never match and would fail by timeout.
    size_t before = frames->Count();
    // The streaming thread must already be asleep on the test clock. If the clock moved first, the
    // thread would work out its next wake-up from the later time and the frame of this step would
    // not come.
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    ZelTimeVirtualClockAdvance(step);
    // Waiting for the sleeper as well as the count means the callback has returned and the stream
    // is ready for the next step. A failed ASSERT leaves only this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to end the test too.
    ASSERT_TRUE(WaitFor([&] { return frames->Count() == before + 1 && Sleepers() == 1; }));
}

TEST_F(VideoCapturerTest, StartWithIntervalZeroRunsAt30PerSecondOnTestTime)
{
    ZelVideoCapturer capturer;
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 8, 2, 333333, 2000000)}));
    FrameLog frames;
    ZelMediaFormat yuy2 = F("YUY2");
    // Interval 0 is not taken from the camera's range of 33,333,300 to 200,000,000 ns; it becomes
    // 1e9 / 30 = 33,333,333, as the logged configuration shows.
    ASSERT_TRUE(ZelVideoCapturerStart(&capturer, 8, 2, &yuy2, 0, FrameLog::OnFrame, &frames));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "started with"),
              std::vector<std::string>{"Video capturer Cam (cam) started with configuration: {format=YUY2, fps=30, "
                                       "interval=33333333, width=8, height=2}"});
    EXPECT_TRUE(ZelVideoCapturerIsStarted(&capturer));
    EXPECT_TRUE(ZelVideoCapturerHasGraph(&capturer));
    EXPECT_EQ(ZelVideoCapturerGetFrameRate(&capturer), 30);
    // A start on a running capturer reports success and ignores its arguments. The interval stays
    // as it was, and the frames that follow show that the null callback did not replace the first
    // one.
    EXPECT_TRUE(ZelVideoCapturerStart(&capturer, 1, 1, nullptr, 5, nullptr, nullptr));  // already started
    EXPECT_EQ(ZelVideoCapturerGetFrameInterval(&capturer), 33333333);
    // The camera's own interval is 33,333,300 ns (100 ns units): each step
    // of 33,333,333 ns brings exactly one frame.
    for (int i = 1; i <= 6; ++i)
        ASSERT_NO_FATAL_FAILURE(Step(&frames, 33333333));
    ZelVideoCapturerStop(&capturer);
    EXPECT_FALSE(ZelVideoCapturerHasGraph(&capturer));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "stopped"), std::vector<std::string>{"Video capturer Cam (cam) stopped"});
    ASSERT_EQ(frames.Count(), 6u);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(frames.numbers[i], i);
        EXPECT_EQ(frames.formats[i], "YUY2");
        EXPECT_EQ(frames.heights[i], 2);
        // YUY2 takes two bytes a pixel: 8 * 2 * 2 = 32.
        EXPECT_EQ(frames.sizes[i], 32u);
        // The sample time passes through a double in seconds, and turning it back can lose a
        // nanosecond, so the expected value goes the same way. It counts the steps of the test
        // clock: the second frame is at 66,666,666 ns, not at twice the camera's 33,333,300.
        EXPECT_EQ(frames.elapsed[i], (ZelTime)((double)(ZelTime(i + 1) * 33333333) / 1e9 * 1e9));
    }
    ZelVideoCapturerDestruct(&capturer);
}

// The capture time comes from the sample time; else from the sample's
// start time when GetTime answers exactly S_OK; else from its media time;
// else from the clock.
TEST_F(VideoCapturerTest, CaptureTimeRules)
{
    const ZelTime step = 40 * kMs;
    struct Case
    {
        const char *name;
        bool zeroSampleTime;
        media::HRESULT getTime, getMediaTime;
        ZelTime expected;  // for the first frame, one step after the start
    };
    // Each row closes off one more source. VFW_S_NO_STOP_TIME is a success code but not S_OK, so
    // the third row passes over the start time and uses the media time, which is 0 for the first
    // frame. The last row refuses both and gets the clock's absolute time, while the others count
    // from the start of capture.
    const Case cases[] = {
        {"sample time", false, media::S_OK, media::S_OK, (ZelTime)((double)step / 1e9 * 1e9)},
        {"start time", true, media::S_OK, media::S_OK, step},
        {"media time when GetTime is not exactly S_OK", true, media::VFW_S_NO_STOP_TIME, media::S_OK, 0},
        {"clock", true, media::VFW_E_SAMPLE_TIME_NOT_SET, media::VFW_E_MEDIA_TIME_NOT_SET, kStart + step},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        media::ResetForTesting();
        media::CameraScript script;
        script.zeroSampleTime = c.zeroSampleTime;
        script.getTimeResult = c.getTime;
        script.getMediaTimeResult = c.getMediaTime;
        ZelVideoCapturer capturer;
        ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("UYVY"), 4, 2, 400000, 400000)}, script));
        FrameLog frames;
        // Test time moves only when a test advances it, so this is also the time at which the
        // capture starts.
        ZelTime started = Now();
        ASSERT_TRUE(ZelVideoCapturerStart(&capturer, 4, 2, nullptr, step, FrameLog::OnFrame, &frames));
        ASSERT_NO_FATAL_FAILURE(Step(&frames, step));
        ASSERT_NO_FATAL_FAILURE(Step(&frames, step));
        ZelVideoCapturerStop(&capturer);
        // Only the clock row expects an absolute time, and the clock may have moved on from kStart
        // in earlier cases, so that distance is added. The other expected values are small and
        // relative, and need no offset.
        ZelTime offset = c.expected >= kStart ? started - kStart : 0;
        EXPECT_EQ(frames.elapsed[0], c.expected + offset);
        // True for the media time row alone. Its second frame is needed because the 0 of the first
        // could also come from a time that was never set.
        if (c.getMediaTime == media::S_OK && c.getTime != media::S_OK)
        {
            EXPECT_EQ(frames.elapsed[1], 100);  // frame number 1, in 100 ns
        }
        ZelVideoCapturerDestruct(&capturer);
    }
}

// A short sample gives a frame of the sample's own length, which the image
// conversion then refuses instead of reading past it.
TEST_F(VideoCapturerTest, FramesCarryTheSampleLength)
{
    media::CameraScript script;
    script.shortenSamplesBy = 3;
    ZelVideoCapturer capturer;
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("BGRA"), 4, 2, 400000, 400000)}, script));
    FrameLog frames;
    ASSERT_TRUE(ZelVideoCapturerStart(&capturer, 4, 2, nullptr, 40 * kMs, FrameLog::OnFrame, &frames));
    ASSERT_NO_FATAL_FAILURE(Step(&frames, 40 * kMs));
    ZelVideoCapturerStop(&capturer);
    // A full picture has 4 * 2 * 4 = 32 bytes and the script takes off 3, leaving 29. The size
    // therefore comes from the sample and not from width and height.
    EXPECT_EQ(frames.sizes[0], 4u * 2 * 4 - 3);
    EXPECT_EQ(frames.heights[0], -2);  // BGRA rows are bottom-up
    ZelVideoCapturerDestruct(&capturer);
}

// BGRA from an MJPG camera: a decoder turns the JPEG into bottom-up RGB32,
// which matches djpeg's reading of the same JPEG.
TEST_F(VideoCapturerTest, BgraFromMjpgCameraMatchesDjpeg)
{
    const int w = 32, h = 16;
    ZelVideoCapturer capturer;
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("MJPG"), w, h, 333333, 333333)}));
    FrameLog frames;
    frames.keepPixels = true;
    ZelMediaFormat bgra = F("BGRA");
    ASSERT_TRUE(ZelVideoCapturerStart(&capturer, w, h, &bgra, 33333300, FrameLog::OnFrame, &frames));
    ASSERT_NO_FATAL_FAILURE(Step(&frames, 33333300));
    ZelVideoCapturerStop(&capturer);
    std::vector<std::vector<uint8_t>> jpegs = camera_->SentJpegsForTesting();
    // One step brings one frame, so exactly one JPEG was sent and jpegs[0] is the source of
    // pixels[0]. With more than one the pairing below would be a guess.
    ASSERT_EQ(jpegs.size(), 1u);
    EXPECT_EQ(frames.heights[0], -h);
    EXPECT_EQ(frames.formats[0], "BGRA");
    // The loop below reads up to the last pixel, so a short picture has to end the test here: 32 *
    // 16 * 4 = 2048 bytes.
    ASSERT_EQ(frames.pixels[0].size(), size_t(w * h * 4));
    int rw = 0, rh = 0;
    // Three bytes a pixel, against four in the frame. The loop strides each buffer by its own
    // pixel size and compares blue, green and red; the frame's fourth byte is not compared.
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(DjpegBottomUpBgr(QUORVEL_DJPEG, jpegs[0], &rw, &rh, &bgr));
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    // Both are bottom-up; turned upright, row r is row h - 1 - r of each.
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(frames.pixels[0][(size_t(h - 1 - row) * w + x) * 4 + c], bgr[(size_t(h - 1 - row) * w + x) * 3 + c])
                    << row << "," << x;
    auto format = camera_->CurrentFormatForTesting();
    ASSERT_TRUE(format.has_value());
    // The camera itself still runs in MJPG, so the BGRA pixels came from decoding and not from
    // switching the camera to another format.
    EXPECT_EQ(format->subtype, media::MEDIASUBTYPE_MJPG);
    ZelVideoCapturerDestruct(&capturer);
}

// What the configuration asks of the camera: an exact mode keeps its type,
// another size rewrites the header, formats no decoder gives fail quietly.
TEST_F(VideoCapturerTest, ConfigurationChoosesAndRewritesTheMediaType)
{
    ZelVideoCapturer capturer;
    // The negative height marks a top-down picture. It is listed as positive, but its sign has to
    // survive when the header is rewritten for another size, hence the -240 below.
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 640, -480, 333333, 2000000),
                                 MakeMode(Fourcc("dvsd"), 720, 480, 333667, 333667)}));
    ZelMediaFormat yuy2 = F("YUY2"), nv12 = F("NV12");
    // No listed mode is 320x240, so the YUY2 mode serves as a template with new size and timing.
    // The interval is cut to 100 ns units: 66,666,666 / 100 gives 666666.
    ASSERT_TRUE(ZelVideoCapturerStart(&capturer, 320, 240, &yuy2, 66666666, nullptr, nullptr));
    auto format = camera_->CurrentFormatForTesting();
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->subtype, media::MEDIASUBTYPE_YUY2);
    EXPECT_EQ(format->video.biWidth, 320);
    EXPECT_EQ(format->video.biHeight, -240);
    EXPECT_EQ(format->video.AvgTimePerFrame, 666666);
    // Sixteen bits a pixel over 320 * 240 pixels, divided by 8, gives 153,600 bytes.
    EXPECT_EQ(format->video.biSizeImage, 16u * 240 * 320 / 8);
    // Bits in a picture times pictures in a second: 1,228,800 * 10,000,000 / 666666 is 18,432,018
    // after truncation. The product before the division does not fit 32 bits, hence the ll suffix.
    EXPECT_EQ(format->video.dwBitRate, (ZelUint32)(16ll * 240 * 320 * 10000000 / 666666));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "Setting custom"),
              std::vector<std::string>{
                  "Setting custom capture filter parameters for Cam: 320x-240@666666 per frame bitCount: 16"});
    ZelVideoCapturerStop(&capturer);
    // Cleared so that the check for errors below covers the refused NV12 start alone.
    log_->Clear();
    EXPECT_FALSE(ZelVideoCapturerStart(&capturer, 320, 240, &nv12, 0, nullptr, nullptr));
    EXPECT_FALSE(ZelVideoCapturerHasGraph(&capturer));
    EXPECT_EQ(ZelVideoCapturerGetState(&capturer), ZEL_VIDEO_CAPTURER_STATE_STOPPED);
    EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_ERROR, "").empty());
    // The refused request stays in the configuration; the YUY2 of the last good start is not put
    // back. Code that reads the configuration after a failed start sees what was asked for.
    EXPECT_EQ(Name(ZelVideoCapturerGetConfiguration(&capturer)->format), "NV12");
    ZelVideoCapturerDestruct(&capturer);
}

// Scripted failures of the graph: each fails the start and leaves no graph.
TEST_F(VideoCapturerTest, StartFailuresLeaveNoGraph)
{
    struct Case
    {
        const char *name;
        media::CameraScript script;
        const char *error;  // an ERROR line expected, or null
    };
    media::CameraScript intermediate, stopped, setFormat, render, run;
    intermediate.getStateResult = media::VFW_S_STATE_INTERMEDIATE;
    stopped.stateAfterRun = media::FilterState::Stopped;
    setFormat.setFormatFails = true;
    render.renderStreamResult = media::E_FAIL;
    run.runResult = media::E_FAIL;
    const Case cases[] = {
        {"state still changing after 50 ms", intermediate, nullptr},
        {"graph stopped after Run", stopped, nullptr},
        {"SetFormat", setFormat, "Unable to set format on capture filter Cam"},
        {"Run", run, nullptr},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        media::ResetForTesting();
        log_->Clear();
        ZelVideoCapturer capturer;
        ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 8, 2, 333333, 333333)}, c.script));
        EXPECT_FALSE(ZelVideoCapturerStart(&capturer, 8, 2, nullptr, 33333300, nullptr, nullptr));
        EXPECT_FALSE(ZelVideoCapturerHasGraph(&capturer));
        EXPECT_FALSE(ZelVideoCapturerIsStarted(&capturer));
        // Some of these failures come after the graph was built or told to run, so the start has
        // to undo that work; the device must be idle again, not just the capturer's own state.
        EXPECT_FALSE(camera_->IsRunningForTesting());
        std::vector<std::string> errors = Messages(ZEL_LOG_LEVEL_ERROR, "");
        // A null error leaves the ERROR lines of that case unchecked; it does not claim that there
        // are none.
        if (c.error != nullptr)
        {
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
        }
        // Only the start failed. The capturer was constructed and still owns its memory, so it is
        // destructed as usual.
        ZelVideoCapturerDestruct(&capturer);
    }
    // A failing RenderStream is logged but the start goes on: with the
    // camera running anyway it succeeds.
    media::ResetForTesting();
    log_->Clear();
    ZelVideoCapturer capturer;
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 8, 2, 333333, 333333)}));
    media::CameraScript renderFails;
    renderFails.renderStreamResult = media::E_FAIL;
    // The script is changed after opening, through the shared camera reference, and takes effect
    // at the next start.
    camera_->SetScript(renderFails);
    EXPECT_TRUE(ZelVideoCapturerStart(&capturer, 8, 2, nullptr, 33333300, nullptr, nullptr));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, ""),
              std::vector<std::string>{"ICaptureGraphBuilder2::RenderStream failed for video capturer Cam"});
    // No stop comes before this, so the destruct has to end the running capture itself and give
    // back its blocks, which TearDown counts.
    ZelVideoCapturerDestruct(&capturer);
}

// The grabber's buffer callback gives the frames the sample callback gives
// (configured format, bottom-up height, the actual length), and the capture
// time from the sample time, or from the clock when that is 0: the sample's
// own start and media times are not there to fall back on.
TEST_F(VideoCapturerTest, BufferCallbackDeliversTheSameFramesAndTimes)
{
    const ZelTime step = 40 * kMs;
    struct Case
    {
        const char *name;
        bool zeroSampleTime;
        bool fromClock;  // in the buffer callback
    };
    const Case cases[] = {
        {"sample time", false, false},
        {"clock when the sample time is 0", true, true},
    };
    // The choice of callback is not tied to a capturer, so it would carry over into later tests.
    // The destructor puts it back even when an ASSERT leaves the test early.
    struct Reset
    {
        ~Reset() { ZelVideoCapturerSetGrabberCallbackForTesting_(0); }
    } reset;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Index 0 holds the run with the sample callback, index 1 the run with the buffer
        // callback.
        FrameLog frames[2];
        ZelTime started[2];
        for (ZelInt32 which = 0; which < 2; ++which)
        {
            media::ResetForTesting();
            ZelVideoCapturerSetGrabberCallbackForTesting_(which);
            media::CameraScript script;
            script.zeroSampleTime = c.zeroSampleTime;
            script.shortenSamplesBy = 3;
            ZelVideoCapturer capturer;
            ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("BGRA"), 4, 2, 400000, 400000)}, script));
            // Taken anew for each run, since the first run has already moved the clock by two
            // steps.
            started[which] = Now();
            ASSERT_TRUE(ZelVideoCapturerStart(&capturer, 4, 2, nullptr, step, FrameLog::OnFrame, &frames[which]));
            ASSERT_NO_FATAL_FAILURE(Step(&frames[which], step));
            ASSERT_NO_FATAL_FAILURE(Step(&frames[which], step));
            ZelVideoCapturerStop(&capturer);
            ZelVideoCapturerDestruct(&capturer);
        }
        const FrameLog &sample = frames[0], &buffer = frames[1];
        EXPECT_EQ(buffer.numbers, (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(buffer.numbers, sample.numbers);
        EXPECT_EQ(buffer.formats, sample.formats);
        EXPECT_EQ(buffer.heights, (std::vector<ZelInt32>{-2, -2}));
        EXPECT_EQ(buffer.sizes, (std::vector<ZelUint32>{4 * 2 * 4 - 3, 4 * 2 * 4 - 3}));
        for (size_t i = 0; i < 2; ++i)
        {
            ZelTime at = ZelTime(i + 1) * step;
            // For the second frame, at is 80 ms. From the sample time the result is those 80 ms
            // after the trip through double seconds; from the clock it is the start of the second
            // run plus 80 ms.
            EXPECT_EQ(buffer.elapsed[i], c.fromClock ? started[1] + at : (ZelTime)((double)at / 1e9 * 1e9));
        }
        if (!c.fromClock)
        {
            EXPECT_EQ(buffer.elapsed, sample.elapsed);
        }
        else
        {
            // The one place where the callbacks differ: with the sample itself at hand its start
            // time is used, so times stay relative to the start, 40 and 80 ms, instead of
            // absolute.
            EXPECT_EQ(sample.elapsed, (std::vector<ZelTime>{step, 2 * step}));  // its sample's start time
        }
    }
}

// Every entry point that makes camera objects holds a COM guard: from a
// thread outside the engine's apartment each one fails, creating nothing,
// and the guard says why. The same calls succeed once the thread enters.
TEST_F(VideoCapturerTest, EntryPointsRefuseAThreadOutsideTheApartment)
{
    media::CameraRef graph = media::AddCameraForTesting(Camera(u"Graph", u"graph", {}), false);
    ZelVideoCapturer capturer;
    // Opened on the test's own thread, where construction succeeds, so that the other thread can
    // be refused on a capturer that is otherwise ready to start.
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 8, 2, 333333, 333333)}));
    std::thread outside([&] {
        ZelVideoCapturer other;
        EXPECT_EQ(ZelVideoCapturerConstruct(&other, "Cam", "cam", "", counting_.Get()), nullptr);
        EXPECT_FALSE(ZelVideoCapturerStart(&capturer, 8, 2, nullptr, 33333300, nullptr, nullptr));
        EXPECT_FALSE(ZelVideoCapturerIsStarted(&capturer));
        EXPECT_FALSE(ZelVideoCapturerShowSettingsDialog(&capturer));
        EXPECT_FALSE(ZelVideoCapturerHasSettingsDialog(&capturer));
        // A value that is not 0, so the check below shows that the failing call wrote 0 and did
        // not just leave the key alone.
        ZelUint32 key = 7;
        EXPECT_EQ(ZelVideoCapturerRegisterGraph(graph, &key), media::E_FAIL);
        EXPECT_EQ(key, 0u);
        ZelVideoCapturerManager manager;
        ZelVideoCapturerManagerConstruct(&manager, counting_.Get());
        EXPECT_FALSE(ZelVideoCapturerManagerStart(&manager, nullptr, nullptr));
        ZelVideoCapturerManagerDestruct(&manager);
        // A guard that fails must not stay counted; otherwise the thread would leave with a guard
        // that nothing releases.
        EXPECT_EQ(ZelComGetGuardCount(), 0);
    });
    outside.join();
    EXPECT_TRUE(media::RunningObjectsForTesting().empty());
    EXPECT_TRUE(media::PropertyFramesForTesting().empty());
    // A lower bound, so a further guard taken inside one of these calls does not break the test.
    EXPECT_GE(Messages(ZEL_LOG_LEVEL_ERROR, "The current thread is not initialized to a COM apartment mode").size(),
              5u);

    ZelUint32 key = 0;
    // The same graph and capturer that were refused above, which shows that the refusals came from
    // the thread and not from the objects.
    EXPECT_EQ(ZelVideoCapturerRegisterGraph(graph, &key), media::S_OK);
    EXPECT_TRUE(ZelVideoCapturerShowSettingsDialog(&capturer));
    EXPECT_EQ(ZelComGetGuardCount(), 0);
    ZelVideoCapturerDestruct(&capturer);
}

// The running-object table entry for a graph viewer: the graph under an
// item moniker "!" / "FilterGraph <low 32 address bits> pid <pid>". A
// failure of the table is returned as it is and logged nowhere.
TEST_F(VideoCapturerTest, RegisterGraphEntersTheGraphInTheRunningObjectTable)
{
    media::CameraRef graph = media::AddCameraForTesting(Camera(u"Cam", u"cam", {}), false);
    ZelUint32 first = 0, second = 0;
    ASSERT_EQ(ZelVideoCapturerRegisterGraph(graph, &first), media::S_OK);
    // Registering the same graph again is not an error and is not merged with the first entry: it
    // gets its own key, and each key is revoked separately.
    ASSERT_EQ(ZelVideoCapturerRegisterGraph(graph, &second), media::S_OK);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    char item[64];
    // The casts keep the low 32 bits and both numbers are printed in hexadecimal with leading
    // zeros: an address 0x7f0012345678 gives 12345678, and process 4660 gives 00001234.
    snprintf(item, sizeof item, "FilterGraph %08x pid %08x", (unsigned)(uintptr_t)graph.get(), (unsigned)getpid());
    std::vector<media::RunningObject> table = media::RunningObjectsForTesting();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].registration, first);
    EXPECT_EQ(table[0].object, graph);
    EXPECT_EQ(table[0].delimiter, u"!");
    EXPECT_EQ(std::string(table[0].item.begin(), table[0].item.end()), item);
    // Removes the first entry only. The second stays in the table, and the checks below use that
    // count of one to show that nothing was added.
    EXPECT_EQ(media::RevokeRunningObject(first), media::S_OK);
    EXPECT_EQ(media::RunningObjectsForTesting().size(), 1u);

    struct Case
    {
        const char *name;
        media::HRESULT getTable, createMoniker, registerObject;
        media::HRESULT expected;
    };
    // The three rows fail with three different codes, so a call that returned a general failure
    // instead of the table's own result would be noticed.
    const Case cases[] = {
        {"no running-object table", media::E_FAIL, media::S_OK, media::S_OK, media::E_FAIL},
        {"no item moniker", media::S_OK, media::E_OUTOFMEMORY, media::S_OK, media::E_OUTOFMEMORY},
        {"registration refused", media::S_OK, media::S_OK, media::E_INVALIDARG, media::E_INVALIDARG},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        media::SetRunningObjectResultsForTesting(c.getTable, c.createMoniker, c.registerObject);
        ZelUint32 key = 7;
        EXPECT_EQ(ZelVideoCapturerRegisterGraph(graph, &key), c.expected);
        EXPECT_EQ(key, 0u);
        EXPECT_EQ(media::RunningObjectsForTesting().size(), 1u);
    }
    // Back to success, so that the null arguments below are the only possible cause of failure.
    media::SetRunningObjectResultsForTesting(media::S_OK, media::S_OK, media::S_OK);
    ZelUint32 key = 7;
    EXPECT_EQ(ZelVideoCapturerRegisterGraph(nullptr, &key), media::E_POINTER);
    EXPECT_EQ(key, 0u);
    // With nowhere to put the key the call refuses before registering, as the unchanged table
    // shows; an entry without a known key could not be revoked.
    EXPECT_EQ(ZelVideoCapturerRegisterGraph(graph, nullptr), media::E_POINTER);
    EXPECT_EQ(media::RunningObjectsForTesting().size(), 1u);
    // No capturer is opened in this test, so a record of any level would have come from the
    // registration calls.
    EXPECT_TRUE(log_->Records().empty());
}

// The settings dialog: the camera's own pages in a frame at 0,0 owned by the
// given window (the desktop for the second form), captioned with the
// filter's name, locale 0. Each failing call makes it false without a frame.
TEST_F(VideoCapturerTest, PropertyPagesShowTheCamerasOwnPages)
{
    const win::GUID pageA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    const win::GUID pageB = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
    // Built by hand because Open makes its own spec, with no property pages and no filter name.
    media::CameraSpec spec = Camera(u"Cam", u"cam", {MakeMode(Fourcc("YUY2"), 8, 2, 333333, 333333)});
    spec.propertyPages = {pageA, pageB};
    spec.filterName = u"Cam filter";
    camera_ = media::AddCameraForTesting(spec, false);
    ZelVideoCapturer capturer;
    ASSERT_NE(ZelVideoCapturerConstruct(&capturer, "Cam", "cam", "", counting_.Get()), nullptr);

    win::WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = win::DefWindowProcA;
    windowClass.lpszClassName = "Settings owner";
    ASSERT_NE(win::RegisterClassA(&windowClass), 0);
    win::HWND owner =
        win::CreateWindowExA(0, "Settings owner", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(ZelVideoCapturerShowPropertyPage(&capturer, owner));
    EXPECT_TRUE(ZelVideoCapturerShowSettingsDialog(&capturer));
    std::vector<media::PropertyFrameCall> shown = media::PropertyFramesForTesting();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].parent, owner);
    EXPECT_EQ(shown[1].parent, win::GetDesktopWindow());
    for (const media::PropertyFrameCall &call : shown)
    {
        EXPECT_EQ(call.x, 0);
        EXPECT_EQ(call.y, 0);
        // The caption comes from the filter, not from the name "Cam" given to the constructor; the
        // two differ here so that a mix-up shows.
        EXPECT_EQ(call.caption, u"Cam filter");
        EXPECT_EQ(call.object, camera_);
        EXPECT_EQ(call.pages, (std::vector<win::GUID>{pageA, pageB}));
        EXPECT_EQ(call.locale, 0u);
    }
    EXPECT_TRUE(win::DestroyWindow(owner));
    // Windows refuses to unregister a class while a window of it exists, so the owner is destroyed
    // first.
    EXPECT_TRUE(win::UnregisterClassA("Settings owner", nullptr));

    // offered is the answer of ZelVideoCapturerHasSettingsDialog, and framesShown is how many
    // frame calls are recorded. A frame call that fails is still recorded, hence the 1 in the last
    // row.
    struct Case
    {
        const char *name;
        media::CameraScript script;
        media::HRESULT frameResult;
        size_t framesShown;
        bool offered;
    };
    media::CameraScript bind, noPages, pages, info;
    bind.bindFails = true;
    noPages.noPropertyPages = true;
    pages.getPagesResult = media::E_OUTOFMEMORY;
    info.queryFilterInfoResult = media::E_FAIL;
    // The last two rows are still offered although showing fails: asking whether there is a dialog
    // depends on the page list, not on the filter's name or the frame. In the first three rows the
    // list cannot be had at all.
    const Case cases[] = {
        {"the filter cannot be bound", bind, media::S_OK, 0, false},
        {"no property pages", noPages, media::S_OK, 0, false},
        {"the page list fails", pages, media::S_OK, 0, false},
        {"the filter's name fails", info, media::S_OK, 0, true},
        {"the frame fails", {}, media::E_FAIL, 1, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Counted before both calls, so it also shows that asking whether a dialog exists does not
        // open one.
        size_t before = media::PropertyFramesForTesting().size();
        // The scripts work on a capturer that is already constructed because the settings calls
        // bind the camera's filter anew each time.
        camera_->SetScript(c.script);
        media::SetPropertyFrameResultForTesting(c.frameResult);
        EXPECT_EQ(ZelVideoCapturerHasSettingsDialog(&capturer), c.offered ? ZEL_TRUE : ZEL_FALSE);
        EXPECT_FALSE(ZelVideoCapturerShowSettingsDialog(&capturer));
        EXPECT_EQ(media::PropertyFramesForTesting().size(), before + c.framesShown);
    }
    media::SetPropertyFrameResultForTesting(media::S_OK);
    camera_->SetScript({});
    EXPECT_TRUE(ZelVideoCapturerHasSettingsDialog(&capturer));
    // The capturer outlives its camera. Its settings calls then fail as with an unknown id, and it
    // can still be destructed.
    media::RemoveCameraForTesting(camera_, false);
    EXPECT_FALSE(ZelVideoCapturerHasSettingsDialog(&capturer));
    EXPECT_FALSE(ZelVideoCapturerShowPropertyPage(&capturer, nullptr));
    ZelVideoCapturerDestruct(&capturer);
}

TEST_F(VideoCapturerTest, SuspensionReportsReachTheirCallbacks)
{
    ZelVideoCapturer capturer;
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 8, 2, 333333, 333333)}));
    int suspended = 0, unsuspended = 0;
    // A lambda without captures converts to the plain function pointer wanted here, so the counter
    // has to come in through the user pointer. Separate counters show that neither report reaches
    // the other's callback.
    ZelVideoCapturerRegisterSuspendedCallback(&capturer, [](ZelVideoCapturer *, void *u) { ++*(int *)u; }, &suspended);
    ZelVideoCapturerRegisterUnsuspendedCallback(&capturer, [](ZelVideoCapturer *, void *u) { ++*(int *)u; },
                                                &unsuspended);
    EXPECT_TRUE(ZelVideoCapturerNotifySuspended(&capturer));
    EXPECT_TRUE(ZelVideoCapturerNotifyUnsuspended(&capturer));
    // Repeated on purpose: a second report in a row is passed on and logged again, not swallowed
    // as no change.
    EXPECT_TRUE(ZelVideoCapturerNotifyUnsuspended(&capturer));
    EXPECT_EQ(suspended, 1);
    EXPECT_EQ(unsuspended, 2);
    // The filter matches inside a word, so it finds the "unsuspended" lines too, and the one list
    // checks all three reports in order.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "suspended"),
              (std::vector<std::string>{"Video Capturer Cam (cam) has been suspended",
                                        "Video Capturer Cam (cam) has been unsuspended",
                                        "Video Capturer Cam (cam) has been unsuspended"}));
    ZelVideoCapturer copy;
    // The copy is a capturer in its own right with its own destruct. Destructing it first must
    // leave the original usable, and TearDown checks that both gave back their blocks.
    ASSERT_NE(ZelVideoCapturerConstructCopy(&copy, &capturer), nullptr);
    EXPECT_TRUE(ZelVideoCapturerEqual(&copy, &capturer));
    EXPECT_EQ(ZelVideoCapturerGetNumCapabilities(&copy), 1u);
    ZelVideoCapturerDestruct(&copy);
    ZelVideoCapturerDestruct(&capturer);
}

// A stop while the streaming thread is inside the frame callback: Stop
// returns only after that callback, no callback begins after it, and a
// Start made meanwhile waits (in 500 ms steps of test time) until the stop
// has finished.
TEST_F(VideoCapturerTest, StopWaitsForTheStreamAndStartWaitsForTheStop)
{
    ZelVideoCapturer capturer;
    ASSERT_TRUE(Open(&capturer, {MakeMode(Fourcc("YUY2"), 8, 2, 333333, 333333)}));
    // Shared by the streaming thread, the stopping thread and the test, so every member is atomic.
    // The callback raises entered and then holds the stream until release is set.
    struct Shared
    {
        std::atomic<int> entered{0};
        std::atomic<bool> release{false};
        std::atomic<bool> stopReturned{false};
        std::atomic<int> afterStop{0};
    } shared;
    auto onFrame = [](ZelVideoCapturer *, const ZelVideoFrame *, void *u) {
        Shared *s = (Shared *)u;
        if (s->stopReturned.load())
            s->afterStop++;
        s->entered++;
        // Spins in real time instead of sleeping on the test clock. The streaming thread is then
        // not among the sleepers, so the single sleeper awaited further down can only be the
        // waiting start.
        while (!s->release.load())
            std::this_thread::yield();
    };
    ASSERT_TRUE(ZelVideoCapturerStart(&capturer, 8, 2, nullptr, 33333300, onFrame, &shared));
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    ZelTimeVirtualClockAdvance(33333300);
    // The stop must find the stream inside the callback. Begun earlier, it could finish before any
    // frame and prove nothing.
    ASSERT_TRUE(WaitFor([&] { return shared.entered.load() == 1; }));

    std::thread stopper([&] {
        ZelVideoCapturerStop(&capturer);
        shared.stopReturned = true;
    });
    // Once this state is visible the stop is under way but held up by the callback, so the start
    // made next is sure to fall within it.
    ASSERT_TRUE(WaitFor([&] { return ZelVideoCapturerGetState(&capturer) == ZEL_VIDEO_CAPTURER_STATE_STOPPING; }));
    std::atomic<bool> startReturned{false};
    std::atomic<bool> startedBeforeStop{false};
    std::thread starter([&] {
        // A start is refused on a thread outside the apartment, so this thread has to enter first
        // and leave when done. The stopping thread needs no such step.
        ZelComEnter(ZEL_COM_MODE_MULTI);
        EXPECT_TRUE(ZelVideoCapturerStart(&capturer, 8, 2, nullptr, 33333300, nullptr, nullptr));
        // Read straight after the start returns: if the stop had not returned by then, the start
        // has overtaken it.
        startedBeforeStop = !shared.stopReturned.load();
        startReturned = true;
        ZelComLeave();
    });
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));  // the start's 500 ms wait
    EXPECT_FALSE(shared.stopReturned.load());
    shared.release = true;
    // Joined without moving the clock, so finishing the stop takes no test time once the callback
    // lets go.
    stopper.join();
    // The stop is over, but the start is still asleep because test time has stood still; it
    // notices only when its 500 ms have passed.
    EXPECT_FALSE(startReturned.load());
    ZelTimeVirtualClockAdvance(500 * kMs);
    starter.join();
    EXPECT_FALSE(startedBeforeStop.load());
    EXPECT_TRUE(ZelVideoCapturerIsStarted(&capturer));
    ZelVideoCapturerStop(&capturer);
    // The second capture has a null callback and cannot touch these counters. One entry and none
    // after the stop therefore speak for the first capture alone.
    EXPECT_EQ(shared.afterStop.load(), 0);
    EXPECT_EQ(shared.entered.load(), 1);
    ZelVideoCapturerDestruct(&capturer);
}

}  // namespace
