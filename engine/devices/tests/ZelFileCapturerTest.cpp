// The video file capturer: header lines, frames of ffmpeg-made raw video
// checked against ffmpeg's own frame MD5s, looping from memory, streaming
// with its buffer refills, pacing and its reset after a pause, and the
// bounds on malformed files.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestFiles.h"
#include "ZelDevicesTestSupport.h"
#include "ZelFileCapturer.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelVideoCapturer.h"

namespace {

using namespace devtest;

std::string Md5(const void *data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned i = 0; i < length; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 2 * length);
}

class FileCapturerTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        DevicesTest::SetUp();
        char folder[] = "/tmp/file-capturer-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        ASSERT_NE(ZelFileCapturerConstruct(&capturer_, counting_.Get()), nullptr);
    }
    void TearDown() override
    {
        ZelFileCapturerDestruct(&capturer_);
        EXPECT_EQ(counting_.Outstanding(), 0);
        EXPECT_EQ(counting_.SizeMismatches(), 0);
        std::system(("rm -rf " + folder_).c_str());
        DevicesTest::TearDown();
    }
    std::string Write(const std::string &name, const std::string &content)
    {
        std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // count records of size bytes each, frame i filled with bytes (i + j).
    static std::string Records(int count, const std::string &header, size_t size)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
        {
            out += header;
            for (size_t j = 0; j < size; ++j)
                out.push_back(char(i + j));
        }
        return out;
    }
    ZelRuntimeTestAllocator counting_;
    ZelFileCapturer capturer_;
    std::string folder_;
};

struct Played
{
    std::mutex mutex;
    std::vector<std::string> md5s;
    std::vector<ZelTime> elapsed;
    std::vector<int> firstBytes;
    std::vector<std::string> formats;

    static void OnFrame(ZelFileCapturer *, const ZelVideoFrame *frame, void *userData)
    {
        Played *self = (Played *)userData;
        const unsigned char *data = (const unsigned char *)ZelVideoFrameGetImage(frame);
        char name[5];
        std::lock_guard<std::mutex> lock(self->mutex);
        self->md5s.push_back(Md5(data, frame->sample.size));
        self->elapsed.push_back(frame->elapsedTime);
        self->firstBytes.push_back(data[0]);
        self->formats.push_back(std::string(ZelMediaFormatGetName(&frame->sample.format, name)) + " " +
                                std::to_string(frame->width) + "x" + std::to_string(frame->height));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return md5s.size();
    }
};

// Header keys and values: which lines make a record, and what they say.
TEST_F(FileCapturerTest, HeaderLines)
{
    struct Case
    {
        const char *line;
        bool valid;
        ZelTime interval;
    };
    const Case cases[] = {
        {"version=1,format=I420,width=4,height=2,rate=15,size=12\n", true, 66666667},
        {"version=1,format=I420,width=4,height=2,rate=30,size=12\n", true, 33333333},
        {"version=1,format=I420,width=4,height=2,rate=7,size=12\n", true, 142857143},
        {"version=1,format=I420,width=4,height=2,interval=5,size=12\n", true, 5},
        {"version=1,format=I420,width=4,height=2,rate=7,interval=9,size=12\n", true, 9},
        {"version=1,==format==I420,width=4,height=2,rate=7,colour=red,size=12\n", true, 142857143},
        {"version=1,format=MJPG,width=4,height=2,rate=7,size=3\n", true, 142857143},  // any size for others
        {"version=1,format=I420,width=4,height=2,size=12\n", false, 0},       // no interval
        {"version=1,format=I420,width=4,height=2,rate=0,size=12\n", false, 0},
        {"version=1,format=I420,width=4,height=2,interval=0,size=12\n", false, 0},
        {"version=1,width=4,height=2,rate=15,size=12\n", false, 0},           // no format
        {"version=1,format=I420,width=4,height=2,rate=15,size=13\n", false, 0}, // size not I420's
        {"version=1,format=*420,width=4,height=2,rate=15,size=12\n", false, 0},
        {"version=1,format=MJPG,width=9999999,height=2,rate=15,size=12\n", false, 0},
        {"version=1,format=MJPG,width=4,height=2,rate=15,size=999999999\n", false, 0},
        {"version=1,format=I420,Width=4,height=2,rate=15,size=12\n", false, 0},  // keys are exact
        {"version=1,format=I420,width=4x,height=2,rate=15,size=12\n", false, 0},
        {"ersion=1,format=I420,width=4,height=2,rate=15,size=12\n", false, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.line);
        std::string path = Write("one", std::string(c.line) + std::string(12, 'x'));
        Played played;
        EXPECT_EQ(ZelFileCapturerReadAll(&capturer_, path.c_str(), Played::OnFrame, &played) != 0, c.valid);
        EXPECT_EQ(played.Count(), c.valid ? 1u : 0u);
        if (c.valid && std::string(c.line).find("rate=") != std::string::npos &&
            std::string(c.line).find("interval=") == std::string::npos)
            continue;  // GetFileInfo reads no "rate"
        ZelTime interval = -1;
        ZelUint32 width = 0, height = 0;
        ZelMediaFormat format{0};
        EXPECT_EQ(ZelFileCapturerGetFileInfo(path.c_str(), &interval, &height, &width, &format) != 0, c.valid);
        if (c.valid)
        {
            EXPECT_EQ(interval, c.interval);
            EXPECT_EQ(width, 4u);
            EXPECT_EQ(height, 2u);
        }
    }
    // A file that cannot be opened has no information.
    ZelTime interval = 0;
    ZelUint32 width = 0, height = 0;
    ZelMediaFormat format{0};
    EXPECT_FALSE(ZelFileCapturerGetFileInfo((folder_ + "/none").c_str(), &interval, &height, &width, &format));
}

// 30 frames of ffmpeg's test picture with a header line before each play in
// order with the MD5s ffmpeg gives the same raw frames; with preload 100 the
// whole file is in memory and loops, even once the file is emptied.
TEST_F(FileCapturerTest, FfmpegFramesPlayInALoopFromMemory)
{
    std::string raw = folder_ + "/testsrc2.yuv";
    ASSERT_EQ(RunCommand(std::string(QUORVEL_FFMPEG) + " -v error -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 30 "
                                                "-pix_fmt yuv420p -f rawvideo -y " + raw + " 2>&1"),
              "");
    std::string md5Text = RunCommand(std::string(QUORVEL_FFMPEG) +
                              " -v error -f rawvideo -pix_fmt yuv420p -s 320x240 -r 15 -i " + raw + " -f framemd5 -");
    std::vector<std::string> expected;
    std::istringstream lines(md5Text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            expected.push_back(line.substr(line.rfind(' ') + 1));
    ASSERT_EQ(expected.size(), 30u);
    std::string pixels = quorveltest::ReadFileText(raw);
    ASSERT_EQ(pixels.size(), 30u * 115200);
    std::string file;
    for (int i = 0; i < 30; ++i)
        file += "version=1,format=I420,width=320,height=240,rate=15,size=115200\n" + pixels.substr(i * 115200, 115200);
    std::string path = Write("testsrc2.raw", file);

    Played played;
    ASSERT_TRUE(ZelFileCapturerStart(&capturer_, path.c_str(), 100, Played::OnFrame, &played));
    EXPECT_EQ(ZelFileCapturerGetState(&capturer_), ZEL_FILE_CAPTURER_STATE_RUNNING);
    EXPECT_FALSE(capturer_.streaming);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);  // nothing more comes from the disk
    ZelTime start = Now();
    ASSERT_TRUE(WaitFor([&] { return played.Count() == 1 && Sleepers() == 1; }));
    for (int i = 1; i < 45; ++i)
    {
        ZelTimeVirtualClockAdvance(66666667);
        ASSERT_TRUE(WaitFor([&] { return played.Count() == size_t(i + 1) && Sleepers() == 1; }));
    }
    ZelFileCapturerStop(&capturer_);
    EXPECT_EQ(ZelFileCapturerGetState(&capturer_), ZEL_FILE_CAPTURER_STATE_STOPPED);
    ASSERT_EQ(played.Count(), 45u);
    for (size_t i = 0; i < 45; ++i)
    {
        EXPECT_EQ(played.md5s[i], expected[i % 30]) << i;
        EXPECT_EQ(played.elapsed[i], start + ZelTime(i + 1) * 66666667) << i;
    }
    EXPECT_EQ(played.formats[0], "I420 320x240");
}

// 1,000 frames with preload 100 stream from disk: the play thread takes one
// frame per interval, and every 100 ms the buffer thread tops the queue up
// to 75 (100 - 25).
TEST_F(FileCapturerTest, StreamingRefillsTheQueueEvery100Ms)
{
    const ZelTime interval = 3500001;  // never on a 100 ms boundary
    std::string header = "version=1,format=I420,width=4,height=2,interval=3500001,size=12\n";
    std::string path = Write("long.raw", Records(1000, header, 12));
    Played played;
    ASSERT_TRUE(ZelFileCapturerStart(&capturer_, path.c_str(), 100, Played::OnFrame, &played));
    EXPECT_TRUE(capturer_.streaming);
    auto queued = [&] {
        ZelMutexLock(&capturer_.queueLock);
        ZelUint32 n = ZelRingBuffer_ZelVoidPtrSize(&capturer_.queue);
        ZelMutexUnlock(&capturer_.queueLock);
        return n;
    };
    ZelTime start = Now();
    ASSERT_TRUE(WaitFor([&] { return played.Count() == 1 && Sleepers() == 2; }));
    EXPECT_EQ(queued(), 99u);
    ZelTime nextPlay = start + interval, nextRefill = start + 100 * kMs;
    size_t frames = 1;
    int refills = 0;
    while (refills < 3)
    {
        ZelTime next = std::min(nextPlay, nextRefill);
        ZelTimeVirtualClockAdvance(next - Now());
        if (next == nextPlay)
        {
            frames++;
            nextPlay += interval;
            ASSERT_TRUE(WaitFor([&] { return played.Count() == frames && Sleepers() == 2; }));
        }
        else
        {
            refills++;
            nextRefill += 100 * kMs;
            ASSERT_TRUE(WaitFor([&] { return queued() == 75u && Sleepers() == 2; })) << queued();
        }
    }
    ZelFileCapturerStop(&capturer_);
    ASSERT_EQ(played.Count(), frames);
    for (size_t i = 0; i < frames; ++i)
    {
        EXPECT_EQ(played.firstBytes[i], int(i & 0xFF)) << i;
        EXPECT_EQ(played.elapsed[i], start + ZelTime(i + 1) * interval) << i;
    }
}

// A pause longer than four intervals resets the wake-up time (with the
// message) instead of delivering a burst of late frames.
TEST_F(FileCapturerTest, LongPauseResetsTheWakeUpTime)
{
    std::string header = "version=1,format=I420,width=4,height=2,rate=7,size=12\n";
    std::string path = Write("paused.raw", Records(40, header, 12));
    Played played;
    ASSERT_TRUE(ZelFileCapturerStart(&capturer_, path.c_str(), 20, Played::OnFrame, &played));
    ZelTime start = Now();
    ASSERT_TRUE(WaitFor([&] { return played.Count() == 1 && Sleepers() == 2; }));
    ZelTimeVirtualClockAdvance(142857143);
    ASSERT_TRUE(WaitFor([&] { return played.Count() == 2 && Sleepers() == 2; }));
    EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_DEBUG, "resetting").empty());
    ZelTimeVirtualClockAdvance(10 * 142857143);
    ASSERT_TRUE(WaitFor([&] { return played.Count() == 3 && Sleepers() == 2; }));
    ZelFileCapturerStop(&capturer_);
    EXPECT_EQ(played.elapsed[1], start + 2 * 142857143);
    EXPECT_EQ(played.elapsed[2], start + 12 * 142857143);  // now + one interval
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "resetting"),
              std::vector<std::string>{"File capturer thread woke up too early or too late; resetting wake up time"});
    EXPECT_EQ(played.Count(), 3u);
}

// A small preload count in streaming mode still plays: the play thread
// waits for fewer frames than 10 when the buffer keeps fewer.
TEST_F(FileCapturerTest, SmallPreloadStillStreams)
{
    // Target 4 - 1 = 3 queued frames, so the play thread needs only 3. One
    // interval is 130 ms, so that no play time meets a refill time (every
    // 100 ms) in the second that is played.
    const ZelTime interval = 130 * kMs;
    std::string path =
        Write("small.raw", Records(20, "version=1,format=I420,width=4,height=2,interval=130000000,size=12\n", 12));
    Played played;
    ASSERT_TRUE(ZelFileCapturerStart(&capturer_, path.c_str(), 4, Played::OnFrame, &played));
    EXPECT_TRUE(capturer_.streaming);
    ZelTime start = Now();
    ASSERT_TRUE(WaitFor([&] { return played.Count() == 1 && Sleepers() == 2; }));
    ZelTime nextPlay = start + interval, nextRefill = start + 100 * kMs;
    while (nextPlay < start + kSec)
    {
        ZelTime next = std::min(nextPlay, nextRefill);
        ZelTimeVirtualClockAdvance(next - Now());
        if (next == nextPlay)
            nextPlay += interval;
        else
            nextRefill += 100 * kMs;
        size_t expected = size_t((nextPlay - start) / interval);
        ASSERT_TRUE(WaitFor([&] { return played.Count() == expected && Sleepers() == 2; }))
            << (next - start) / kMs << " ms: " << played.Count() << " played";
    }
    ZelFileCapturerStop(&capturer_);
    EXPECT_EQ(played.Count(), 8u);
}

// Start fails on a malformed record before the end of the file and on an
// unopenable or empty file, releasing everything; a file that turns bad
// while streaming ends the stream with an error instead of rewinding for
// ever.
TEST_F(FileCapturerTest, MalformedFilesAreBounded)
{
    std::string good = "version=1,format=I420,width=4,height=2,rate=30,size=12\n" + std::string(12, 'a');
    Played played;
    EXPECT_FALSE(ZelFileCapturerStart(&capturer_, (folder_ + "/none").c_str(), 5, Played::OnFrame, &played));
    std::string bad = Write("bad.raw", good + "nonsense\n" + good);
    EXPECT_FALSE(ZelFileCapturerStart(&capturer_, bad.c_str(), 5, Played::OnFrame, &played));
    EXPECT_EQ(ZelFileCapturerGetState(&capturer_), ZEL_FILE_CAPTURER_STATE_STOPPED);
    EXPECT_EQ(counting_.Outstanding(), 1);  // the queue's storage only
    std::string empty = Write("empty.raw", "");
    EXPECT_FALSE(ZelFileCapturerStart(&capturer_, empty.c_str(), 5, Played::OnFrame, &played));
    std::string cut = Write("cut.raw", good + good.substr(0, 30));
    EXPECT_FALSE(ZelFileCapturerReadAll(&capturer_, cut.c_str(), Played::OnFrame, &played) &&
                 played.Count() == 2);

    std::string path = Write("turns-bad.raw", good + good + good);
    ASSERT_TRUE(ZelFileCapturerStart(&capturer_, path.c_str(), 1, Played::OnFrame, &played));
    ASSERT_TRUE(WaitFor([&] { return Sleepers() == 2; }));
    {
        std::fstream overwrite(path, std::ios::in | std::ios::out | std::ios::binary);
        overwrite << std::string(good.size() * 3, 'z');
    }
    // The buffer thread reads the rewritten file at its next rewind; every
    // 100 ms it reads again, until a whole pass has found nothing.
    for (int i = 0; i < 20 && ZelFileCapturerIsRunning(&capturer_); ++i)
    {
        ZelTimeVirtualClockAdvance(100 * kMs);
        ASSERT_TRUE(WaitFor([&] { return Sleepers() == 2 || !ZelFileCapturerIsRunning(&capturer_); }));
    }
    EXPECT_FALSE(ZelFileCapturerIsRunning(&capturer_));
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_ERROR, "no valid frame").empty());
    ZelFileCapturerStop(&capturer_);
    EXPECT_EQ(ZelFileCapturerGetState(&capturer_), ZEL_FILE_CAPTURER_STATE_STOPPED);
}

}  // namespace

namespace {

using namespace devtest;

struct Blocks
{
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    static void OnFile(ZelFileCapturer *, const ZelVideoFrame *frame, void *userData)
    {
        const uint8_t *data = (const uint8_t *)ZelVideoFrameGetImage(frame);
        ((Blocks *)userData)->frames.emplace_back(data, data + frame->sample.size);
    }
    static void OnCamera(ZelVideoCapturer *, const ZelVideoFrame *frame, void *userData)
    {
        const uint8_t *data = (const uint8_t *)ZelVideoFrameGetImage(frame);
        std::lock_guard<std::mutex> lock(((Blocks *)userData)->mutex);
        ((Blocks *)userData)->frames.emplace_back(data, data + frame->sample.size);
    }
};

// A file camera plays the pictures of a recorded file as a camera: what the
// capturer delivers is what the file holds, in order and in a loop.
TEST_F(FileCapturerTest, FileCameraPlaysTheRecordedPictures)
{
    std::string path = Write("camera.raw", Records(3, "version=1,format=I420,width=4,height=2,rate=15,size=12\n", 12));
    Blocks recorded;
    ASSERT_TRUE(ZelFileCapturerReadAll(&capturer_, path.c_str(), Blocks::OnFile, &recorded));
    ASSERT_EQ(recorded.frames.size(), 3u);
    media::CameraSpec spec = Camera(u"File", u"file", {media::MakeMode(Fourcc("I420"), 4, 2, 666667, 666667)});
    spec.frames = recorded.frames;
    media::AddCameraForTesting(spec, false);
    ZelVideoCapturer camera;
    ASSERT_NE(ZelVideoCapturerConstruct(&camera, "File", "file", "", counting_.Get()), nullptr);
    Blocks captured;
    ASSERT_TRUE(ZelVideoCapturerStart(&camera, 4, 2, nullptr, 66666700, Blocks::OnCamera, &captured));
    for (size_t i = 1; i <= 4; ++i)
    {
        ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
        ZelTimeVirtualClockAdvance(66666700);
        ASSERT_TRUE(WaitFor([&] { return captured.Count() == i && Sleepers() == 1; }));
    }
    ZelVideoCapturerStop(&camera);
    ZelVideoCapturerDestruct(&camera);
    ASSERT_EQ(captured.frames.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(captured.frames[i], recorded.frames[i % 3]) << i;
}

}  // namespace
