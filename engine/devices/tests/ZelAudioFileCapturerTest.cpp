// The audio file capturer: sox-made WAV files played packet by packet on
// test time, the end of the file with and without loop, the initial delay,
// the refused headers, and stop and start racing each other.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "ZelAudioFileCapturer.h"
#include "ZelAudioLevel.h"
#include "ZelDevicesTestSupport.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using namespace devtest;

std::string ReadBytes(const std::string &path)
{
    return quorveltest::ReadFileText(path);
}

void Put32(std::string &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

void Put16(std::string &bytes, size_t at, uint16_t value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

struct Received
{
    struct Frame
    {
        std::vector<int16_t> samples;
        ZelUint32 rate, channels;
        ZelTime mediaTime;
        ZelInt32 level;
        ZelUint8 levelValid;
    };
    std::mutex mutex;
    std::vector<Frame> frames;
    std::atomic<int> ends{0};

    static void OnFrame(ZelAudioFileCapturer *, const ZelMediaFrame *frame, void *userData)
    {
        Received *self = (Received *)userData;
        ZelAudioSamples *s = ZelMediaFrameGetAudioSamples(frame);
        const int16_t *data = ZelAudioSamplesGetData(s);
        Frame f{std::vector<int16_t>(data, data + ZelAudioSamplesGetNumSamples(s)), ZelAudioSamplesGetSampleRate(s),
                ZelAudioSamplesGetChannels(s), frame->mediaTime, frame->level, frame->levelValid};
        std::lock_guard<std::mutex> lock(self->mutex);
        self->frames.push_back(std::move(f));
    }
    static void OnEnd(ZelAudioFileCapturer *, void *userData) { ((Received *)userData)->ends++; }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};

class AudioFileCapturerTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        DevicesTest::SetUp();
        char folder[] = "/tmp/audio-file-capturer-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        ASSERT_NE(ZelAudioFileCapturerConstruct(&capturer_, counting_.Get()), nullptr);
    }
    void TearDown() override
    {
        ZelAudioFileCapturerDestruct(&capturer_);
        EXPECT_EQ(counting_.Outstanding(), 0);
        EXPECT_EQ(counting_.SizeMismatches(), 0);
        std::system(("rm -rf " + folder_).c_str());
        DevicesTest::TearDown();
    }
    // A sox-made file; sox's own arguments after the output's format.
    std::string Sox(const std::string &name, const std::string &format, const std::string &effects)
    {
        std::string path = folder_ + "/" + name;
        std::string out = RunCommand(std::string(QUORVEL_SOX) + " -n " + format + " " + path + " " + effects + " 2>&1");
        EXPECT_EQ(out, "") << path;
        return path;
    }
    std::string Write(const std::string &name, const std::string &bytes)
    {
        std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The interleaved 16-bit samples after the 44-byte header.
    static std::vector<int16_t> Samples(const std::string &path)
    {
        std::string bytes = ReadBytes(path);
        std::vector<int16_t> out((bytes.size() - 44) / 2);
        std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
        return out;
    }
    // Moves test time by step and waits for count frames with the pacing
    // thread asleep again.
    void Tick(Received &received, size_t count, ZelTime step = 20 * kMs)
    {
        ZelTimeVirtualClockAdvance(step);
        ASSERT_TRUE(WaitFor([&] { return received.Count() == count && Sleepers() == 1; })) << count;
    }
    // Stops from another thread and moves test time by step once the stop
    // waits for the pacing thread, which then sees the run end.
    void StopAcrossATick(ZelTime step)
    {
        std::thread stopper([this] { ZelAudioFileCapturerStop(&capturer_); });
        ASSERT_TRUE(WaitFor([&] {
            return ZelAudioFileCapturerGetState(&capturer_) == ZEL_AUDIO_FILE_CAPTURER_STATE_CLOSING && Sleepers() == 1;
        }));
        ZelTimeVirtualClockAdvance(step);
        stopper.join();
        EXPECT_EQ(ZelAudioFileCapturerGetState(&capturer_), ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED);
    }
    ZelRuntimeTestAllocator counting_;
    ZelAudioFileCapturer capturer_;
    std::string folder_;
};

// A 1-second 8 kHz mono file at 20 ms: 50 frames of 160 samples equal to the
// file's, one per tick from the start; the 51st tick reaches the end, which
// ends the run, calls the end callback once and delivers nothing. A second
// stop does nothing; a new start reads the file again from its header.
TEST_F(AudioFileCapturerTest, PlaysTheFileOnePacketPerTickAndEndsOnce)
{
    std::string path = Sox("tone.wav", "-r 8000 -c 1 -b 16 -e signed-integer", "synth 1 sine 440 vol 0.5");
    std::vector<int16_t> file = Samples(path);
    ASSERT_EQ(file.size(), 8000u);
    Received received;
    ZelTime start = Now();
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, &received, 20, ZEL_FALSE, 0,
                                          Received::OnEnd));
    EXPECT_EQ(ZelAudioFileCapturerGetState(&capturer_), ZEL_AUDIO_FILE_CAPTURER_STATE_STARTED);
    EXPECT_TRUE(ZelAudioFileCapturerIsRunning(&capturer_));
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 1 && Sleepers() == 1; }));
    for (size_t i = 2; i <= 50; ++i)
        Tick(received, i);
    EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_ERROR, "Audio Frame Create Failed!").empty());
    ZelTimeVirtualClockAdvance(20 * kMs);
    // The end callback runs before the tick's failure is logged.
    ASSERT_TRUE(WaitFor([&] {
        return received.ends.load() == 1 && Messages(ZEL_LOG_LEVEL_ERROR, "Audio Frame Create Failed!").size() == 1 &&
               Sleepers() == 0;
    }));
    EXPECT_FALSE(ZelAudioFileCapturerIsRunning(&capturer_));
    EXPECT_EQ(ZelAudioFileCapturerGetState(&capturer_), ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Audio Frame Create Failed!").size(), 1u);
    ASSERT_EQ(received.Count(), 50u);
    for (size_t i = 0; i < 50; ++i)
    {
        const Received::Frame &f = received.frames[i];
        ASSERT_EQ(f.samples, std::vector<int16_t>(file.begin() + 160 * i, file.begin() + 160 * (i + 1))) << i;
        EXPECT_EQ(f.rate, 8000u);
        EXPECT_EQ(f.channels, 1u);
        EXPECT_EQ(f.mediaTime, start + ZelTime(i) * 20 * kMs) << i;  // the tick's own time
        EXPECT_EQ(f.levelValid, 1);
        EXPECT_EQ(f.level, ZelAudioCalculateEnergy(f.samples.data(), 160, 1, ZEL_TRUE));
    }
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "bytesPerFrame"), std::vector<std::string>{"bytesPerFrame 320"});
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "20 8000"), std::vector<std::string>{"20 8000 1 16"});

    ZelAudioFileCapturerStop(&capturer_);  // already stopped: nothing happens
    EXPECT_EQ(received.ends.load(), 1);
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, &received, 20, ZEL_FALSE, 0,
                                          Received::OnEnd));
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 51 && Sleepers() == 1; }));
    EXPECT_EQ(received.frames[50].samples, received.frames[0].samples);
    StopAcrossATick(20 * kMs);
    EXPECT_FALSE(ZelAudioFileCapturerIsRunning(&capturer_));
    EXPECT_EQ(capturer_.file, nullptr);
    EXPECT_EQ(received.Count(), 51u);
    EXPECT_EQ(received.ends.load(), 1);  // a stop is not the end of the file
}

// With loop, the tick that reaches the end delivers nothing and logs the
// failure; the next one starts again with the first packet, on the same pace.
TEST_F(AudioFileCapturerTest, LoopStartsAgainAfterOneEmptyTick)
{
    std::string path = Sox("loop.wav", "-r 8000 -c 1 -b 16 -e signed-integer", "synth 1 whitenoise vol 0.3");
    Received received;
    ZelTime start = Now();
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, &received, 20, ZEL_TRUE, 0,
                                          Received::OnEnd));
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 1 && Sleepers() == 1; }));
    for (size_t i = 2; i <= 50; ++i)
        Tick(received, i);
    ZelTimeVirtualClockAdvance(20 * kMs);  // the 51st tick
    ASSERT_TRUE(WaitFor([&] {
        return Messages(ZEL_LOG_LEVEL_ERROR, "Audio Frame Create Failed!").size() == 1 && Sleepers() == 1;
    }));
    EXPECT_EQ(received.Count(), 50u);
    Tick(received, 51);
    Tick(received, 52);
    StopAcrossATick(20 * kMs);
    EXPECT_EQ(received.ends.load(), 0);
    EXPECT_EQ(received.frames[50].samples, received.frames[0].samples);
    EXPECT_EQ(received.frames[51].samples, received.frames[1].samples);
    EXPECT_EQ(received.frames[50].mediaTime, start + 51 * 20 * kMs);
}

// Stereo at 48 kHz and 10 ms: 960 samples per frame, interleaved as in the
// file; software gain scales them, saturating above full scale.
TEST_F(AudioFileCapturerTest, StereoPacketsWithSoftwareGain)
{
    std::string path = Sox("stereo.wav", "-r 48000 -c 2 -b 16 -e signed-integer", "synth 0.1 sine 300 sine 700 vol 0.6");
    std::vector<int16_t> file = Samples(path);
    Received received;
    ZelAudioFileCapturerSetVolume(&capturer_, 50);
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, &received, 10, ZEL_TRUE, 0,
                                          nullptr));
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 1 && Sleepers() == 1; }));
    ZelAudioFileCapturerSetVolume(&capturer_, 300);
    Tick(received, 2, 10 * kMs);
    ZelUint32 volume = 0;
    ZelAudioFileCapturerGetVolume(&capturer_, &volume);
    EXPECT_EQ(volume, 300u);
    StopAcrossATick(10 * kMs);
    ASSERT_EQ(received.frames[0].samples.size(), 960u);
    EXPECT_EQ(received.frames[0].channels, 2u);
    bool clipped = false;
    for (size_t i = 0; i < 960; ++i)
    {
        EXPECT_EQ(received.frames[0].samples[i], int16_t(file[i] * 50 / 100)) << i;
        int32_t loud = file[960 + i] * 3;
        int16_t expected = int16_t(loud > 32767 ? 32767 : loud < -32768 ? -32768 : loud);
        clipped |= expected != loud;
        EXPECT_EQ(received.frames[1].samples[i], expected) << i;
    }
    EXPECT_TRUE(clipped);
}

// An initial delay of 500 ms: nothing until then, the first frame at the end
// of the delay and later ones every interval from there. A stop during the
// delay returns once the delay has run out, without a frame.
TEST_F(AudioFileCapturerTest, InitialDelayHoldsTheFirstFrame)
{
    std::string path = Sox("delay.wav", "-r 8000 -c 1 -b 16 -e signed-integer", "synth 1 sine 440");
    Received received;
    ZelTime start = Now();
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, &received, 20, ZEL_FALSE, 500,
                                          Received::OnEnd));
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    ZelTimeVirtualClockAdvance(499 * kMs);
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    EXPECT_EQ(received.Count(), 0u);
    Tick(received, 1, kMs);
    Tick(received, 2);
    EXPECT_EQ(received.frames[0].mediaTime, start + 500 * kMs);
    EXPECT_EQ(received.frames[1].mediaTime, start + 520 * kMs);
    StopAcrossATick(20 * kMs);

    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, &received, 20, ZEL_FALSE, 500,
                                          Received::OnEnd));
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    StopAcrossATick(500 * kMs);
    EXPECT_EQ(received.Count(), 2u);
}

// Headers the capturer refuses, each with its reason; the capturer stays
// stopped with its file closed and nothing held.
TEST_F(AudioFileCapturerTest, RefusesHeadersItCannotPlay)
{
    std::string good = ReadBytes(Sox("good.wav", "-r 8000 -c 1 -b 16 -e signed-integer", "synth 0.1 sine 440"));
    ASSERT_EQ(good.size(), 44u + 1600u);
    auto with = [&](auto change) {
        std::string bytes = good;
        change(bytes);
        return bytes;
    };
    // An 18-byte format chunk moves "data" two bytes on, out of the fixed
    // layout.
    std::string longFormat = good.substr(0, 36) + std::string(2, '\0') + good.substr(36);
    Put32(longFormat, 4, uint32_t(longFormat.size() - 8));
    Put32(longFormat, 16, 18);
    struct Case
    {
        std::string name, bytes, error;
    };
    std::vector<Case> cases = {
        {"riff-size", with([](std::string &b) { Put32(b, 4, 1600 + 36 + 2); }),
         "File size 1644 does not match header 1638"},
        {"long-format", longFormat, "Unable to find DATA header"},
        {"eight-bit", ReadBytes(Sox("eight.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer", "synth 0.1 sine 440")),
         "Unsupported wave format: 1 channels, 8000 Hz, 8 bits, block align 1"},
        {"float", ReadBytes(Sox("float.wav", "-r 8000 -c 1 -b 32 -e floating-point", "synth 0.1 sine 440")),
         "Wrong Wave Type, Not PCM"},
        {"not-riff", with([](std::string &b) { b[0] = 'X'; }), "Unable to find RIFF header"},
        {"not-wave", with([](std::string &b) { b[8] = 'X'; }), "Unable to find WAVE header"},
        {"no-fmt", with([](std::string &b) { b[12] = 'X'; }), "Unable to find fmt header"},
        {"no-data", with([](std::string &b) { b[36] = 'X'; }), "Unable to find DATA header"},
        {"nine-channels", with([](std::string &b) { Put16(b, 22, 9), Put16(b, 32, 18); }),
         "Unsupported wave format: 9 channels, 8000 Hz, 16 bits, block align 18"},
        {"zero-channels", with([](std::string &b) { Put16(b, 22, 0), Put16(b, 32, 0); }),
         "Unsupported wave format: 0 channels"},
        {"slow-rate", with([](std::string &b) { Put32(b, 24, 7999); }), "Unsupported wave format: 1 channels, 7999 Hz"},
        {"fast-rate", with([](std::string &b) { Put32(b, 24, 192001); }),
         "Unsupported wave format: 1 channels, 192001 Hz"},
        {"block-align", with([](std::string &b) { Put16(b, 32, 4); }),
         "Unsupported wave format: 1 channels, 8000 Hz, 16 bits, block align 4"},
        {"short", good.substr(0, 40), "Unable to read  file due to size mismatch file size: 44 bytes read: 40"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        log_->Clear();
        std::string path = Write(c.name + ".wav", c.bytes);
        Received received;
        EXPECT_FALSE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, &received, 20, ZEL_TRUE,
                                               0, nullptr));
        EXPECT_EQ(ZelAudioFileCapturerGetState(&capturer_), ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED);
        EXPECT_FALSE(ZelAudioFileCapturerIsRunning(&capturer_));
        EXPECT_EQ(capturer_.file, nullptr);
        EXPECT_EQ(counting_.Outstanding(), 0);
        auto errors = Messages(ZEL_LOG_LEVEL_ERROR, "");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
    log_->Clear();
    EXPECT_FALSE(ZelAudioFileCapturerStart(&capturer_, (folder_ + "/none.wav").c_str(), Received::OnFrame, nullptr, 20,
                                           ZEL_TRUE, 0, nullptr));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, ""), std::vector<std::string>{"Unable to open  file " + folder_ + "/none.wav"});
    // A zero interval would make packets of nothing and a tick that never
    // waits.
    std::string path = Write("good.wav", good);
    EXPECT_FALSE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, nullptr, 0, ZEL_TRUE, 0,
                                           nullptr));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Packet interval"),
              std::vector<std::string>{"Packet interval 0 ms gives no usable packet"});
}

// A pacing thread that cannot be made fails the start and leaves nothing
// open or held; the next start works.
TEST_F(AudioFileCapturerTest, StartFailsWithoutItsThread)
{
    std::string path = Sox("thread.wav", "-r 8000 -c 1 -b 16 -e signed-integer", "synth 0.1 sine 440");
    Received received;
    counting_.FailAt(3);  // the path copy, the header block, then the thread
    EXPECT_FALSE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, &received, 20, ZEL_TRUE, 0,
                                           nullptr));
    counting_.FailAt(0);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "THREAD FAILED"), std::vector<std::string>{"THREAD FAILED (nil)"});
    EXPECT_EQ(ZelAudioFileCapturerGetState(&capturer_), ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED);
    EXPECT_FALSE(ZelAudioFileCapturerIsRunning(&capturer_));
    EXPECT_EQ(capturer_.file, nullptr);
    EXPECT_EQ(counting_.Outstanding(), 0);
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, path.c_str(), Received::OnFrame, &received, 20, ZEL_TRUE, 0,
                                          nullptr));
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 1 && Sleepers() == 1; }));
    StopAcrossATick(20 * kMs);
}

// A start issued while a stop waits for the pacing thread polls every
// 100 ms until the state is stopped, then plays its own file: the stop
// closes only the file of the run it ended.
TEST_F(AudioFileCapturerTest, StartWaitsOutAStopInProgress)
{
    std::string first = Sox("first.wav", "-r 8000 -c 1 -b 16 -e signed-integer", "synth 1 sine 440");
    std::string second = Sox("second.wav", "-r 8000 -c 1 -b 16 -e signed-integer", "synth 1 sine 1000");
    Received received;
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, first.c_str(), Received::OnFrame, &received, 20, ZEL_TRUE, 0,
                                          nullptr));
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 1 && Sleepers() == 1; }));
    std::thread stopper([this] { ZelAudioFileCapturerStop(&capturer_); });
    ASSERT_TRUE(WaitFor([&] {
        return ZelAudioFileCapturerGetState(&capturer_) == ZEL_AUDIO_FILE_CAPTURER_STATE_CLOSING && Sleepers() == 1;
    }));
    std::atomic<int> started{-1};
    std::thread starter([&] {
        started = ZelAudioFileCapturerStart(&capturer_, second.c_str(), Received::OnFrame, &received, 20, ZEL_TRUE, 0,
                                            nullptr);
    });
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 2; }));  // the pacing thread and the start's poll
    ZelTimeVirtualClockAdvance(20 * kMs);                   // the pacing thread ends, the stop finishes
    stopper.join();
    EXPECT_EQ(started.load(), -1);
    ZelTimeVirtualClockAdvance(80 * kMs);  // the poll sees stopped and starts
    starter.join();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "Closing state"),
              std::vector<std::string>{"Closing state, polling for close state."});
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 2 && Sleepers() == 1; }));
    EXPECT_NE(capturer_.file, nullptr);
    Tick(received, 3);
    std::vector<int16_t> secondSamples = Samples(second);
    EXPECT_EQ(received.frames[1].samples, std::vector<int16_t>(secondSamples.begin(), secondSamples.begin() + 160));
    StopAcrossATick(20 * kMs);
}

}  // namespace
