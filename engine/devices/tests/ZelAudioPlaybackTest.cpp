// Speakers on synthetic endpoints and test time: the stream's gain, the
// device's mix path into the endpoint's loopback, formats, timing logs, the
// manager with its virtual "Same as system" device, and streams fed from
// several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "TestFiles.h"
#include "ZelAudioBuffer.h"
#include "ZelAudioMixer.h"
#include "ZelAudioCapturerManager.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelAudioPlaybackManager.h"
#include "ZelAudioPlaybackManagerInternal.h"
#include "ZelAudioTestSupport.h"
#include "ZelListImpl.h"
#include "win/Environment.h"

namespace {

using namespace devtest;
using namespace audiotest;
using Events = std::vector<std::string>;

// Runs the sox command-line tool to make one second of a mono 16-bit sine and returns its samples.
// A failed run is recorded by the EXPECT but does not stop the caller, so callers check the size
// of the result before relying on it.
std::vector<ZelInt16> SoxTone(int hz, ZelUint32 rate)
{
    // Named per process: test runs may go in parallel.
    std::string file = ::testing::TempDir() + std::to_string(getpid()) + "_tone_" + std::to_string(hz) + ".s16";
    std::string command = "sox -n -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer " + file +
                          " synth 1 sine " + std::to_string(hz) + " vol -20dB";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = quorveltest::ReadFileText(file);
    // The bytes are already in memory, so the scratch file can go before they are converted.
    std::remove(file.c_str());
    // Two bytes make one sample: a second at 32000 Hz is 64000 bytes and so 32000 samples. An odd
    // last byte would be dropped by the division.
    std::vector<ZelInt16> out(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Copies what the endpoint has played into 16-bit samples. This fits 16-bit PCM endpoints only;
// the float endpoint's test reads the raw bytes itself.
std::vector<ZelInt16> LoopbackSamples(const std::u16string &id)
{
    std::vector<uint8_t> bytes = ma::LoopbackForTesting(id);
    std::vector<ZelInt16> out(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Looks the render thread's id up at the time of the call. Step asks again on each call, so it
// also works for a device whose render thread has been replaced by a switch to another endpoint.
ZelThreadId Tid(ZelAudioPlaybackDevice *d)
{
    return ZelThreadGetId(&d->backEndThread);
}

// Moves test time to the render thread's next wake (a device period or the
// end of its pause) and waits until it waits again.
ZelTime Step(const std::u16string &endpoint, ZelAudioPlaybackDevice *d)
{
    // Two things can wake the thread, the endpoint's next period and the end of the thread's own
    // pause, and either may be absent. The earlier one wins: with a period due at 110 ms and a
    // pause ending at 105 ms, the clock goes to 105 ms.
    auto next = ma::NextDeviceTimeForTesting(endpoint);
    auto until = ma::WaitingUntilForTesting(Tid(d));
    ZelTime target = next ? *next : INT64_MAX;
    if (until && *until < target)
        target = *until;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // With neither wake time known the target stays at INT64_MAX. The test is marked as failed and
    // the clock is left alone, since advancing by that amount would ruin all later times.
    EXPECT_NE(target, INT64_MAX);
    // A target that has already passed needs no advance, as the clock must not go backwards; the
    // thread is then just given the chance to finish its work.
    if (target > now && target != INT64_MAX)
        ZelTimeVirtualClockAdvance(target - now);
    // Returning only once the thread waits again is what lets the tests feed streams and read
    // results between steps without racing the mixer.
    WaitIdle(Tid(d));
    return target;
}

// Fixture for tests that drive devices directly, without a manager. Open hands out raw pointers
// that the fixture keeps and deletes, so tests must not destroy them.
class AudioPlaybackTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        // The synthetic endpoints are global to the process, so they are cleared before the base
        // fixture starts as well as after it ends. A test therefore does not depend on what ran
        // before it.
        ma::ResetForTesting();
        DevicesTest::SetUp();
    }
    void TearDown() override
    {
        // Devices go before the base fixture is torn down and the endpoints are reset. Their
        // streams are removed first, then the device is destructed, and only then is its memory
        // freed, since Construct was given memory from new.
        for (ZelAudioPlaybackDevice *d : devices_)
        {
            ZelAudioPlaybackDeviceRemoveAllStreams(d);
            ZelAudioPlaybackDeviceDestruct(d);
            delete d;
        }
        DevicesTest::TearDown();
        ma::ResetForTesting();
    }
    // Registers a render endpoint and builds a device with the same id, which is how the device
    // finds it. By default the endpoint is 32000 Hz, mono, 16 bits, where 640 samples are 20 ms.
    ZelAudioPlaybackDevice *Open(const char *name, const char *id, ma::WaveFormat format =
                                                                       ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 32000, 16))
    {
        // Widens the id one char at a time, which is right for plain ASCII ids such as "{s}".
        std::u16string wide(id, id + strlen(id));
        // The endpoint must exist before a device is opened on it. No notice is sent, because
        // these tests have no manager listening for one.
        ma::AddEndpointForTesting(Endpoint(ma::eRender, wide.c_str(), u"Speaker", format), false);
        auto *d = new ZelAudioPlaybackDevice;
        EXPECT_NE(ZelAudioPlaybackDeviceConstruct(d, name, id, "Maker", nullptr, ZEL_FALSE, ZelAllocatorGetDefault()),
                  nullptr);
        devices_.push_back(d);
        return d;
    }
    std::vector<ZelAudioPlaybackDevice *> devices_;
};

// Gain is a percentage, with 100 as 0 dB and silence pinned at -60. The table is not the plain
// formula rounded: 20*log10(0.15) is about -16.5, yet 15 must give -14, and 101 must give 1
// although the formula yields about 0.1. A change to the conversion has to keep these in-between
// values.
TEST_F(AudioPlaybackTest, GainInDecibels)
{
    struct Case
    {
        ZelUint32 gain;
        ZelInt32 db;
    } cases[] = {{0, -60}, {1, -40}, {9, -21}, {10, -20}, {15, -14}, {50, -6}, {100, 0},
                 {101, 1}, {400, 12}, {401, 12}, {500, 14}, {1000, 20}, {32767, 50}};
    for (const Case &c : cases)
        EXPECT_EQ(ZelAudioPlaybackStreamGainToDb(c.gain), c.db) << c.gain;
}

TEST_F(AudioPlaybackTest, StreamGainScalesItsOwnCopyOfTheFrame)
{
    ZelAudioPlaybackDevice *d = Open("Speaker", "{s}");
    ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(d, 7);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ZelAudioPlaybackStreamGetUserData(s), 7u);
    EXPECT_EQ(ZelAudioPlaybackStreamGetDevice(s), d);
    // At 32000 Hz mono, 640 samples last 20 ms, the frame length used through most of these tests.
    std::vector<ZelInt16> pcm(640, 1000);
    {
        // Never started: accepted, dropped, not active.
        Frame f(pcm.data(), 640, 32000, 1, 0);
        EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
        EXPECT_FALSE(ZelAudioPlaybackStreamIsActive(s));
    }
    ZelAudioPlaybackStreamStart(s);
    // A volume of 50 halves the samples, so 1000 must come out as 500.
    ZelAudioPlaybackStreamSetVolume(s, 50);
    // Five frames queue 100 ms, more than the two 20 ms reads below take out, so some delay is
    // left to measure afterwards.
    for (int i = 0; i < 5; ++i)
    {
        Frame f(pcm.data(), 640, 32000, 1, i * 20 * kMs);
        EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
        EXPECT_EQ(f.Data()[0], 1000) << "the caller's frame is untouched";
        // The level belongs to the unscaled samples: 20*log10(1000/32768) is about -30.3, while
        // the halved 500 would be about -36.
        EXPECT_EQ(f.frame.level, -30);
    }
    EXPECT_TRUE(ZelAudioPlaybackStreamIsActive(s));
    // The buffer fades the first block in; from the second on the samples
    // are the halved ones.
    std::vector<ZelInt16> out(640);
    ASSERT_TRUE(ZelAudioPlaybackStreamGetSamples(s, out.data(), 640));
    ASSERT_TRUE(ZelAudioPlaybackStreamGetSamples(s, out.data(), 640));
    EXPECT_EQ(out, std::vector<ZelInt16>(640, 500));
    EXPECT_GT(ZelAudioPlaybackStreamGetDelay(s), 0u);

    // A muted device drops frames of started, unmuted streams.
    ZelAudioPlaybackDeviceMute(d);
    // Media time goes on where the five frames ended: they began at 0, 20, 40, 60 and 80 ms.
    Frame f(pcm.data(), 640, 32000, 1, 100 * kMs);
    EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
    EXPECT_EQ(ZelAudioPlaybackStreamGetDelay(s), 0u) << "muting drops what was buffered";
    // A frame that is not audio is refused.
    ZelMediaFrame video = f.frame;
    video.sample.format.value = ZEL_MEDIA_FORMAT_420;
    EXPECT_FALSE(ZelAudioPlaybackStreamPlayAudioFrame(s, &video));
    // The device's volume is capped at 500, so 800 is stored as 500 rather than refused.
    ZelAudioPlaybackDeviceSetVolume(d, 800);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetVolume(d), 500u);
}

// Stream a gets 80 ms and b 160 ms, so a runs dry first while b keeps playing. New audio for a
// then puts it behind b, which shows that the active list is in order of activation, not of
// adding.
TEST_F(AudioPlaybackTest, ADryStreamLeavesTheActiveListAndReturnsAtItsTail)
{
    ZelAudioPlaybackDevice *d = Open("Speaker", "{s}");
    ZelAudioPlaybackStream *a = ZelAudioPlaybackDeviceAddStream(d, 1);
    ZelAudioPlaybackStream *b = ZelAudioPlaybackDeviceAddStream(d, 2);
    ZelAudioPlaybackStreamSetName(a, "a");
    ZelAudioPlaybackStreamSetName(b, "b");
    ZelAudioPlaybackStreamStart(a);
    ZelAudioPlaybackStreamStart(b);
    std::vector<ZelInt16> pcm(640, 100);
    auto feed = [&](ZelAudioPlaybackStream *s, int frames, ZelTime from) {
        for (int i = 0; i < frames; ++i)
        {
            Frame f(pcm.data(), 640, 32000, 1, from + i * 20 * kMs);
            ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame);
        }
    };
    // Joins the names of the active streams in list order, so one string checks both membership
    // and order. The list is walked under the device's lock, which guards it.
    auto active = [&] {
        std::string names;
        ZelMutexLock(&d->lock);
        for (auto *n = ZelList_ZelAudioPlaybackStreamPtrBegin(&d->activeStreams);
             n != ZelList_ZelAudioPlaybackStreamPtrEnd(&d->activeStreams);
             n = ZelList_ZelAudioPlaybackStreamPtrIteratorNext(n))
            names += ZelStringCStr(&n->value->name);
        ZelMutexUnlock(&d->lock);
        return names;
    };
    feed(a, 4, 0);
    feed(b, 8, 0);
    EXPECT_EQ(active(), "ab");
    std::vector<ZelInt16> out(640);
    int requests = 0;
    // The limit of ten keeps a stream that never goes inactive from hanging the test.
    while (ZelAudioPlaybackStreamIsActive(a) && requests < 10)
    {
        ASSERT_TRUE(ZelAudioPlaybackDeviceGetSamples(d, out.data(), 640));
        requests++;
    }
    // At 20 ms a request, 80 ms would last four requests; the bound leaves room for two more. Even
    // after six, b has used at most 120 of its 160 ms and is still active.
    EXPECT_LE(requests, 6);
    EXPECT_EQ(active(), "b");
    EXPECT_FALSE(ZelAudioPlaybackStreamIsActive(a));
    feed(a, 1, 80 * kMs);
    EXPECT_EQ(active(), "ba");
    // Positions count from 0, so with two streams position 2 is one past the end: the answer is
    // null and an error is logged.
    EXPECT_EQ(ZelAudioPlaybackDeviceGetStreamAt(d, 2), nullptr);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Position"),
              std::vector<std::string>{"Position 2 exceeds the number of present audio playback devices"});
    // Removal takes the stream off the active list too. A second removal of the same pointer finds
    // nothing and returns false.
    EXPECT_TRUE(ZelAudioPlaybackDeviceRemoveStream(d, a));
    EXPECT_EQ(active(), "b");
    EXPECT_FALSE(ZelAudioPlaybackDeviceRemoveStream(d, a));
}

TEST_F(AudioPlaybackTest, OversizedRequestsFailButCountAndSilenceStillReachesTheCallback)
{
    ZelAudioPlaybackDevice *d = Open("Speaker", "{s}");
    // The callback is a lambda without captures, so it can reach only static data. The counter
    // outlives one run of the test and has to be reset for the next.
    static std::atomic<int> calls{0};
    calls = 0;
    ZelAudioPlaybackDeviceSetMixedDataCallback(d, [](ZelAudioPlaybackDevice *, ZelAudioSamples *mixed, void *) {
        calls++;
        // The block may be shared, so it is made unique before it is written to; otherwise the 77
        // could show up in another holder's samples.
        ZelAudioSamplesMakeUnique(mixed);
        ZelAudioSamplesGetData(mixed)[0] = 77;
    });
    // Filled with 5 so that the zeros expected below must have been written by the request, not
    // left over.
    std::vector<ZelInt16> out(8193, 5);
    EXPECT_TRUE(ZelAudioPlaybackDeviceGetSamples(d, out.data(), 640));
    // No stream is playing, yet the callback ran and its change reached the output: 77 in the
    // first sample, silence after it.
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[1], 0);
    EXPECT_FALSE(ZelAudioPlaybackDeviceGetSamples(d, out.data(), 8193));
    // The refused request still counts towards the window that the rate measurement uses, giving
    // 640 + 8193 = 8833, but the callback is not run for it, so the calls stay at one.
    EXPECT_EQ(d->samplesInWindow, 640u + 8193u);
    EXPECT_EQ(calls.load(), 1);
    // A request more than three chunk durations after the last is late.
    ZelTimeVirtualClockAdvance(60 * kMs);
    EXPECT_TRUE(ZelAudioPlaybackDeviceGetSamples(d, out.data(), 640));
    ZelTimeVirtualClockAdvance(61 * kMs);
    EXPECT_TRUE(ZelAudioPlaybackDeviceGetSamples(d, out.data(), 640));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "delayed for"),
              std::vector<std::string>{"Audio playback device Speaker ({s}) delayed for 41 ms."});
}

// Statistics cover active streams, not merely started ones: "idle" is started but never fed, so it
// must be missing from the result.
TEST_F(AudioPlaybackTest, StreamStatsOfTheActiveStreams)
{
    ZelAudioPlaybackDevice *d = Open("Speaker", "{s}");
    std::vector<ZelInt16> pcm(640, 9);
    for (const char *name : {"one", "two", "idle"})
    {
        ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(d, 0);
        ZelAudioPlaybackStreamSetName(s, name);
        ZelAudioPlaybackStreamStart(s);
        if (strcmp(name, "idle") == 0)
            continue;
        Frame f(pcm.data(), 640, 32000, 1, 0);
        ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame);
    }
    // The caller constructs the vector, the device fills it, and the caller destructs it after
    // copying out the names.
    ZelVector_ZelAudioBufferStats stats;
    ZelVector_ZelAudioBufferStatsConstructDefault(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetStreamStats(d, &stats));
    std::vector<std::string> names;
    for (const ZelAudioBufferStats *r = stats.begin; r != stats.end; ++r)
        names.push_back(ZelStringCStr(&r->name));
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    ZelVector_ZelAudioBufferStatsDestruct(&stats);
}

// One request mixes at most 49 streams, here with a tone playing as well. Streams past that number
// must not lose audio: they are left unread, not drained and dropped.
TEST_F(AudioPlaybackTest, MoreThanFortyNineActiveStreamsWaitForLaterRequests)
{
    ZelAudioPlaybackDevice *d = Open("Speaker", "{s}");
    std::vector<ZelInt16> pcm(640, 1);
    // Four frames give each of the 52 streams 80 ms, so one 20 ms request leaves audio in all of
    // them and the delays can be compared.
    for (int i = 0; i < 52; ++i)
    {
        ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(d, i);
        ZelAudioPlaybackStreamStart(s);
        for (int j = 0; j < 4; ++j)
        {
            Frame f(pcm.data(), 640, 32000, 1, j * 20 * kMs);
            ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame);
        }
    }
    ASSERT_TRUE(ZelAudioPlaybackDeviceStartDtmfTone(d, '1'));
    std::vector<ZelInt16> out(640);
    EXPECT_TRUE(ZelAudioPlaybackDeviceGetSamples(d, out.data(), 640));
    // The last three streams kept their audio for the next request.
    const ZelUint64 full = ZelAudioPlaybackStreamGetDelay(ZelAudioPlaybackDeviceGetStreamAt(d, 51));
    for (int i = 49; i < 51; ++i)
        EXPECT_EQ(ZelAudioPlaybackStreamGetDelay(ZelAudioPlaybackDeviceGetStreamAt(d, i)), full) << i;
    // The first 49 streams each gave up exactly one 20 ms request, measured against a stream that
    // was not read.
    for (int i = 0; i < 49; ++i)
        EXPECT_EQ(ZelAudioPlaybackStreamGetDelay(ZelAudioPlaybackDeviceGetStreamAt(d, i)), full - 20 * kMs) << i;
}

// Each tone alone, then both: what reaches the loopback together is the
// sample-wise sum of what each did alone (the delay buffers treat a stream
// the same whatever else plays), and the mix runs 5 ms late.
TEST_F(AudioPlaybackTest, TwoSoxTonesLeaveTheirSumDelayedByTheMixerInTheLoopback)
{
    // The tones are made once and used by all three runs, so any difference between runs comes
    // from the mixing alone.
    std::vector<ZelInt16> a = SoxTone(500, 32000), b = SoxTone(700, 32000);
    ASSERT_EQ(a.size(), 32000u);
    // Plays about half a second on an endpoint of its own and returns its loopback. Both streams
    // are added and started in every run and only the feeding differs, which keeps the three runs
    // comparable sample by sample.
    auto play = [&](const char *id, bool withA, bool withB) {
        ZelAudioPlaybackDevice *d = Open("Speaker", id);
        EXPECT_TRUE(ZelAudioPlaybackDeviceStart(d, 32000, 1, 16, nullptr));
        WaitIdle(Tid(d));
        // So soon after the start no measuring window is complete, so the nominal rate is
        // reported.
        EXPECT_EQ(ZelAudioPlaybackDeviceGetMeasuredSampleRate(d), 32000u);
        ZelAudioPlaybackStream *sa = ZelAudioPlaybackDeviceAddStream(d, 1);
        ZelAudioPlaybackStream *sb = ZelAudioPlaybackDeviceAddStream(d, 2);
        ZelAudioPlaybackStreamStart(sa);
        ZelAudioPlaybackStreamStart(sb);
        const ZelTime start = ZelTimeGetCurrentMonotonicTime();
        ZelUint32 fed = 0;
        // Samples divided by 32 are milliseconds at 32000 Hz, so 640 gives 20. The first call
        // feeds the frames at 0, 20, 40, 60, 80 and 100 ms, six in all; later calls add whatever
        // the clock's advance has made due.
        auto feedUntil = [&](ZelTime now) {
            // Frames of 20 ms, kept 100 ms ahead of the test clock.
            while (fed + 640 <= a.size() && (ZelTime)(fed / 32) * kMs <= now - start + 100 * kMs)
            {
                Frame fa(a.data() + fed, 640, 32000, 1, (ZelTime)(fed / 32) * kMs);
                Frame fb(b.data() + fed, 640, 32000, 1, (ZelTime)(fed / 32) * kMs);
                if (withA)
                    ZelAudioPlaybackStreamPlayAudioFrame(sa, &fa.frame);
                if (withB)
                    ZelAudioPlaybackStreamPlayAudioFrame(sb, &fb.frame);
                fed += 640;
            }
        };
        feedUntil(start);
        std::u16string wide(id, id + strlen(id));
        // Feeding happens between steps, while the render thread waits. The frames thus arrive at
        // the same points in each run, without which the sample-wise comparison would not hold.
        // Half a second with 100 ms of lead also stays well inside the one-second tones.
        while (ZelTimeGetCurrentMonotonicTime() - start < 500 * kMs)
            feedUntil(Step(wide, d));
        // The device is stopped before the loopback is read, so nothing more is added to it.
        ZelAudioPlaybackDeviceStop(d);
        return LoopbackSamples(wide);
    };
    std::vector<ZelInt16> onlyA = play("{a}", true, false), onlyB = play("{b}", false, true),
                          both = play("{ab}", true, true);
    // 12800 samples are 400 ms, a lower bound that leaves some slack in the 500 ms run.
    ASSERT_GE(both.size(), 12800u);
    EXPECT_EQ(both.size() % 640, 0u) << "20 ms chunks";
    ASSERT_EQ(onlyA.size(), both.size());
    ASSERT_EQ(onlyB.size(), both.size());
    // The mixer's 5 ms are 160 samples at 32000 Hz, and they have to be silent at the very start.
    EXPECT_EQ(std::vector<ZelInt16>(both.begin(), both.begin() + 160), std::vector<ZelInt16>(160, 0));
    size_t heard = 0;
    for (size_t i = 0; i < both.size(); ++i)
    {
        // Comparing plain sums works because nothing saturates: at -20 dB each tone peaks near
        // 3277, so the sum stays under about 6600. The addition is done in int and cannot wrap.
        ASSERT_EQ(both[i], onlyA[i] + onlyB[i]) << "sample " << i;
        heard += both[i] != 0;
    }
    // Three silent loopbacks would pass the sum check too, so more than half of the samples must
    // be non-zero.
    EXPECT_GT(heard, both.size() / 2);
}

TEST_F(AudioPlaybackTest, AFloatStereoEndpointGetsChunksOf960FramesOfExactFloats)
{
    ZelAudioPlaybackDevice *d =
        Open("Speaker", "{f}", ma::MakeWaveFormat(ma::WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32));
    // The requested 32000 Hz mono gives way to the endpoint's own 48000 Hz stereo, as the two
    // queries below confirm.
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(d, 32000, 1, 16, nullptr));
    EXPECT_EQ(ZelAudioPlaybackDeviceGetSampleRate(d), 48000u);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetNumChannels(d), 2u);
    WaitIdle(Tid(d));
    ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(d, 1);
    ZelAudioPlaybackStreamStart(s);
    // Interleaved stereo: 1920 values are 960 frames, 20 ms at 48000 Hz, with even indexes left
    // and odd ones right. Different values per side would expose swapped or averaged channels.
    std::vector<ZelInt16> pcm(1920);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = i % 2 == 0 ? 1234 : -567;
    for (int i = 0; i < 6; ++i)
    {
        Frame f(pcm.data(), 1920, 48000, 2, i * 20 * kMs);
        ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame);
    }
    for (int i = 0; i < 6; ++i)
        Step(u"{f}", d);
    ZelAudioPlaybackDeviceStop(d);
    std::vector<uint8_t> bytes = ma::LoopbackForTesting(u"{f}");
    ASSERT_FALSE(bytes.empty());
    // A chunk is 960 frames of two 4-byte floats, 7680 bytes, and the loopback must hold whole
    // chunks.
    EXPECT_EQ(bytes.size() % (960 * 2 * 4), 0u);
    std::vector<float> floats(bytes.size() / 4);
    memcpy(floats.data(), bytes.data(), bytes.size());
    // Every float is a 16-bit sample times 1/32768, exactly; past the
    // buffer's fade-in whole frames of the input (left 1234, right -567)
    // appear as they were.
    for (float f : floats)
        ASSERT_EQ(f * 32768.0f, std::trunc(f * 32768.0f));
    bool found = false;
    // Looks for one run of 960 frames equal to the input. The start moves by two values at a time
    // so that left is always compared with left. The input repeats in every frame, so the run need
    // not begin at a chunk's edge.
    for (size_t j = 0; j + 1920 <= floats.size() && !found; j += 2)
    {
        found = true;
        // Stops at the first mismatch. The factor is 1/32768, a power of two, so a 16-bit value
        // scales without rounding and comparing floats with == is exact.
        for (size_t i = 0; i < 1920 && found; ++i)
            found = floats[j + i] == (float)pcm[i] * 3.0517578125e-05f;
    }
    EXPECT_TRUE(found);
}

TEST_F(AudioPlaybackTest, MeasuresARenderClockThatRunsHalfAPercentFast)
{
    ma::EndpointSpec spec = Endpoint(ma::eRender, u"{s}", u"Speaker");
    // A drift of 0.005 makes the endpoint ask for 32000 * 1.005 = 32160 samples a second. Open has
    // no parameter for it, so the device is built by hand here and handed to the fixture for
    // cleanup.
    spec.drift = 0.005;
    ma::AddEndpointForTesting(spec, false);
    auto *d = new ZelAudioPlaybackDevice;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(d, "Speaker", "{s}", "Maker", nullptr, ZEL_FALSE,
                                              ZelAllocatorGetDefault()),
              nullptr);
    devices_.push_back(d);
    // Static because the callback has no captures, and cleared because it outlives a single run.
    // The render thread appends to it, while the test reads it only after Step has seen that
    // thread go idle, so there is no lock.
    static std::vector<ZelTime> requests;
    requests.clear();
    ZelAudioPlaybackDeviceSetMixedDataCallback(d, [](ZelAudioPlaybackDevice *, ZelAudioSamples *, void *) {
        requests.push_back(ZelTimeGetCurrentMonotonicTime());
    });
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(d, 32000, 1, 16, nullptr));
    WaitIdle(Tid(d));
    // Runs until the first and last requests lie more than 10 s apart. The empty check has to come
    // first, since front and back need at least one element.
    while (requests.empty() || requests.back() - requests.front() <= 10 * kSec)
        Step(u"{s}", d);
    ZelAudioPlaybackDeviceStop(d);
    // n requests enclose n - 1 intervals, hence the minus one. With 20 ms chunks about 19.9 ms
    // apart, k is 503 after just over 10 s, and 640 * 503 samples over 10.01 s give about 32160.
    const ZelUint64 k = requests.size() - 1;
    const ZelUint32 expected = (ZelUint32)(640u * k * 1000000000u / (ZelUint64)(requests.back() - requests.front()));
    // One request more or less in a 10-s window moves the figure by 64.
    EXPECT_NEAR(expected, 32160, 70);
    // The device must log the same figure to the last digit, and only once, so its window has to
    // start and end at the same requests as the sum above.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "clock skew"),
              std::vector<std::string>{"Audio playback device Speaker ({s}) clock skew " + std::to_string(expected) +
                                       " samples/sec"});
}

TEST_F(AudioPlaybackTest, StartChecksArgumentsAndModesAreRefused)
{
    ZelAudioPlaybackDevice *d = Open("Speaker", "{s}");
    // Both bad arguments are reported in one call: the check goes on after the first, and the
    // valid channel count is not mentioned.
    EXPECT_FALSE(ZelAudioPlaybackDeviceStart(d, 0, 1, 0, nullptr));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Input parameter"),
              (std::vector<std::string>{
                  "Failed to start audio playback device Speaker ({s}): Input parameter for \"sampling rate\" has "
                  "invalid value 0.",
                  "Failed to start audio playback device Speaker ({s}): Input parameter for \"bits per sample\" has "
                  "invalid value 0."}));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(d, 32000, 1, 16, nullptr));
    // Starting a running device succeeds without changing it. The two channels asked for are
    // ignored, and the log shows a single start.
    EXPECT_TRUE(ZelAudioPlaybackDeviceStart(d, 16000, 2, 16, nullptr));
    EXPECT_EQ(ZelAudioPlaybackDeviceGetNumChannels(d), 1u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "started with"),
              std::vector<std::string>{
                  "Audio playback device Speaker ({s}) started with sample rate:  32000, number of channels: 1."});
    EXPECT_FALSE(ZelAudioPlaybackDeviceSetMode(d, ZEL_AUDIO_PLAYBACK_MODE_DUCKED));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "playback mode"),
              std::vector<std::string>{
                  "Audio playback device Speaker ({s}) failed to set audio playback mode to ducked"});
    // Preset to a different mode, so that reading back mixed proves the query wrote its result.
    ZelAudioPlaybackMode mode = ZEL_AUDIO_PLAYBACK_MODE_EXCLUSIVE;
    EXPECT_TRUE(ZelAudioPlaybackDeviceGetMode(d, &mode));
    EXPECT_EQ(mode, ZEL_AUDIO_PLAYBACK_MODE_MIXED);
    ZelAudioPlaybackDeviceStop(d);
    // The second stop does nothing, as the single log entry shows.
    ZelAudioPlaybackDeviceStop(d);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "stopped.").size(), 1u);
    EXPECT_EQ(ZelAudioPlaybackDeviceGetState(d), 2);
}

// The device's and stream's queries and toggles that no other path here
// reads: identity, started flag, mute and unmute, tones, a stopped stream and
// the stream's target delay and statistics.
TEST_F(AudioPlaybackTest, DeviceAndStreamQueriesFollowTheirSetters)
{
    // Two devices on different endpoints, so that Equal has a case where it must say no.
    ZelAudioPlaybackDevice *d = Open("Speaker", "{s}");
    ZelAudioPlaybackDevice *other = Open("Other", "{o}");
    EXPECT_TRUE(ZelAudioPlaybackDeviceEqual(d, d));
    EXPECT_FALSE(ZelAudioPlaybackDeviceEqual(d, other));
    EXPECT_STREQ(ZelAudioPlaybackDeviceGetPhysicalName(d), "Speaker");
    EXPECT_STREQ(ZelAudioPlaybackDeviceGetPhysicalId(d), "{s}");
    EXPECT_STREQ(ZelAudioPlaybackDeviceGetManufacturer(d), "Maker");
    EXPECT_FALSE(ZelAudioPlaybackDeviceIsVirtual(d));
    EXPECT_EQ(ZelAudioPlaybackDeviceGetBitsPerSample(d), 16u);

    EXPECT_FALSE(ZelAudioPlaybackDeviceIsStarted(d));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(d, 32000, 1, 16, nullptr));
    EXPECT_TRUE(ZelAudioPlaybackDeviceIsStarted(d));
    WaitIdle(Tid(d));
    ZelAudioPlaybackDeviceStop(d);
    EXPECT_FALSE(ZelAudioPlaybackDeviceIsStarted(d));

    // Mute drops frames; unmute lets them in again.
    ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(d, 1);
    ZelAudioPlaybackStreamSetName(s, "voice");
    ZelAudioPlaybackStreamStart(s);
    std::vector<ZelInt16> pcm(640, 100);
    ZelAudioPlaybackDeviceMute(d);
    EXPECT_TRUE(ZelAudioPlaybackDeviceIsMuted(d));
    {
        Frame f(pcm.data(), 640, 32000, 1, 0);
        EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
    }
    EXPECT_EQ(ZelAudioPlaybackStreamGetDelay(s), 0u);
    ZelAudioPlaybackDeviceUnmute(d);
    EXPECT_FALSE(ZelAudioPlaybackDeviceIsMuted(d));
    {
        Frame f(pcm.data(), 640, 32000, 1, 20 * kMs);
        EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
    }
    // Kept for the check after the stream is stopped: the delay has to be exactly the same then,
    // not merely above zero.
    const ZelUint64 buffered = ZelAudioPlaybackStreamGetDelay(s);
    EXPECT_GE(buffered, 20 * kMs);
    // Delays are in nanoseconds while the buffer's target is in milliseconds, hence the factor of
    // 1000000.
    EXPECT_EQ(ZelAudioPlaybackStreamGetTargetDelay(s),
              (ZelUint64)ZelAudioBufferGetTargetSizeInMilliseconds(&s->buffer) * 1000000u);
    EXPECT_GT(ZelAudioPlaybackStreamGetTargetDelay(s), 0u);
    EXPECT_STREQ(ZelStringCStr(&ZelAudioPlaybackStreamGetStats(s)->name), "voice");

    // A stopped stream takes frames without buffering them.
    ZelAudioPlaybackStreamStop(s);
    EXPECT_FALSE(ZelAudioPlaybackStreamIsStarted(s));
    {
        Frame f(pcm.data(), 640, 32000, 1, 40 * kMs);
        EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
    }
    EXPECT_EQ(ZelAudioPlaybackStreamGetDelay(s), buffered);

    // Activation appends once, at the tail.
    ZelAudioPlaybackStream *t = ZelAudioPlaybackDeviceAddStream(d, 2);
    ZelAudioPlaybackDeviceActivateStream(d, t);
    ZelAudioPlaybackDeviceActivateStream(d, t);
    EXPECT_TRUE(ZelAudioPlaybackStreamIsActive(t));
    std::vector<ZelAudioPlaybackStream *> active;
    // Walked without the device's lock, which works here because the device is stopped and no
    // render thread is using the list.
    for (auto *n = ZelList_ZelAudioPlaybackStreamPtrBegin(&d->activeStreams);
         n != ZelList_ZelAudioPlaybackStreamPtrEnd(&d->activeStreams); n = ZelList_ZelAudioPlaybackStreamPtrIteratorNext(n))
        active.push_back(n->value);
    EXPECT_EQ(active, (std::vector<ZelAudioPlaybackStream *>{s, t}));
    // The streams go before the tone checks, so that s and its buffered audio cannot add to the
    // levels measured below.
    ZelAudioPlaybackDeviceRemoveStream(d, s);
    ZelAudioPlaybackDeviceRemoveStream(d, t);

    // A 20 ms tone fills two 10 ms requests (the first behind the mixer's
    // 5 ms); its last 5 ms come out of the mixer with a request that mixes
    // nothing, which the device answers with zeros. A tone without end stops
    // when tones are stopped.
    const ZelUint32 chunk = ZelAudioPlaybackDeviceGetSampleRate(d) / 100 * ZelAudioPlaybackDeviceGetNumChannels(d);
    // Each call is a real request that uses up 10 ms of tone, so the number and order of calls
    // matter. A peak over 100 counts as sound.
    auto loud = [&] {
        std::vector<ZelInt16> out(chunk);
        EXPECT_TRUE(ZelAudioPlaybackDeviceGetSamples(d, out.data(), chunk));
        int peak = 0;
        for (ZelInt16 v : out)
            peak = std::max(peak, std::abs((int)v));
        return peak > 100;
    };
    ASSERT_TRUE(ZelAudioPlaybackDevicePlayDtmfTone(d, '5', 20));
    std::string heard;
    for (int i = 0; i < 6; ++i)
        heard += loud() ? 'x' : '.';
    EXPECT_EQ(heard, "xx....");
    ASSERT_TRUE(ZelAudioPlaybackDeviceStartDtmfTone(d, '#'));
    EXPECT_TRUE(loud());
    EXPECT_TRUE(loud());
    ZelAudioPlaybackDeviceStopDtmfTones(d);
    EXPECT_FALSE(loud());
    EXPECT_FALSE(loud());
}

// The names this layer's callers use for the delay buffer, the saturating
// sum and the explicit-format frame act as the operations they stand for.
TEST_F(AudioPlaybackTest, CallerNamesOfBufferMixAndFrameOperations)
{
    // The three columns cover a plain sum and both ends of the range: 3000 fits, 33000 is held at
    // 32767, and -33000 at -32768.
    const ZelInt16 a[3] = {1000, 32000, -32000}, b[3] = {2000, 1000, -1000};
    const ZelInt16 *inputs[2] = {a, b};
    ZelInt16 sum[3] = {};
    ZelAudioMixSamples(inputs, sum, 3, 2);
    EXPECT_EQ(std::vector<ZelInt16>(sum, sum + 3), (std::vector<ZelInt16>{3000, 32767, -32768}));

    std::vector<ZelInt16> pcm(320, 50);
    std::vector<ZelInt16> out(160);
    // While charging, the buffer holds audio back: it reports its 20 ms yet refuses a 10 ms
    // request. With charging off the same contents are handed out.
    for (bool charging : {true, false})
    {
        ZelAudioBuffer buffer;
        ASSERT_NE(ZelAudioBufferConstruct(&buffer, 16000, 16, 1, ZelAllocatorGetDefault()), nullptr);
        ZelAudioBufferSetCharging(&buffer, charging);
        ASSERT_TRUE(ZelAudioBufferAddSamples(&buffer, pcm.data(), 320, 16000, 1, 0, 0, 0));
        EXPECT_EQ(ZelAudioBufferGetSizeInMilliseconds(&buffer), 20u) << charging;
        EXPECT_EQ(ZelAudioBufferGetSamples(&buffer, out.data(), 160), !charging) << charging;
        ZelAudioBufferDestruct(&buffer);
    }

    ZelAudioSamples block;
    ZelAudioSamplesConstruct(&block, 16, 16000, 1, ZelAllocatorGetDefault());
    ZelAudioSamplesSetData(&block, 320, pcm.data());
    ZelMediaFormat format;
    format.value = ZEL_MEDIA_FORMAT_PCM;
    ZelMediaFrame frame;
    // The size passed is that of the samples struct, not of the 320 samples it refers to.
    ASSERT_NE(ZelMediaFrameConstructAudio(&frame, &block, sizeof(block), &format, 7 * kMs, 9, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(frame.mediaTime, 7 * kMs);
    EXPECT_EQ(ZelAudioSamplesGetNumSamples(ZelMediaFrameGetAudioSamples(&frame)), 320u);
    EXPECT_EQ(ZelAudioSamplesGetData(ZelMediaFrameGetAudioSamples(&frame))[0], 50);
    // The frame is destructed before the block it was built from, and each needs a destruct of its
    // own.
    ZelMediaFrameDestruct(&frame);
    ZelAudioSamplesDestruct(&block);
}

TEST_F(AudioPlaybackTest, SoundSettingsStartOnlyAConfiguredProgram)
{
    // The variable is removed at both ends of the test because the environment belongs to the
    // whole process. Unset, the call succeeds and starts nothing.
    win::RemoveEnvironmentVariable("QUORVEL_SOUND_SETTINGS_PROGRAM");
    EXPECT_TRUE(ZelAudioPlaybackDeviceShowControlPanel());
    EXPECT_TRUE(ma::SoundSettingsStartedForTesting().empty());
    win::SetEnvironmentVariable("QUORVEL_SOUND_SETTINGS_PROGRAM", "/bin/true");
    EXPECT_TRUE(ZelAudioPlaybackDeviceShowControlPanel());
    EXPECT_EQ(ma::SoundSettingsStartedForTesting(), std::vector<std::string>{"/bin/true"});
    // The whole value is taken as one program path, which does not exist, so the call fails. The
    // text after the semicolon is not run as a second command.
    win::SetEnvironmentVariable("QUORVEL_SOUND_SETTINGS_PROGRAM", "/nonexistent/settings; touch x");
    EXPECT_FALSE(ZelAudioPlaybackDeviceShowControlPanel());
    win::RemoveEnvironmentVariable("QUORVEL_SOUND_SETTINGS_PROGRAM");
}

// Streams fed from four threads while the render thread mixes them.
TEST_F(AudioPlaybackTest, StreamsFedFromFourThreads)
{
    ZelAudioPlaybackDevice *d = Open("Speaker", "{s}");
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(d, 32000, 1, 16, nullptr));
    WaitIdle(Tid(d));
    std::vector<ZelAudioPlaybackStream *> streams;
    for (int i = 0; i < 4; ++i)
    {
        streams.push_back(ZelAudioPlaybackDeviceAddStream(d, i));
        ZelAudioPlaybackStreamStart(streams.back());
        // Volumes of 40, 60, 80 and 100 run the gain path on several threads at once, with 100 as
        // the case that leaves samples as they are.
        ZelAudioPlaybackStreamSetVolume(streams.back(), 40 + 20 * i);
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> feeders;
    // The index is captured by value because the loop variable changes while threads start. The
    // stream vector is captured by reference, so it must be complete by now and not grow again.
    for (int i = 0; i < 4; ++i)
        feeders.emplace_back([&, i] {
            std::vector<ZelInt16> pcm(640, ZelInt16(100 * (i + 1)));
            // Ends after 50 frames, one second of audio, or earlier once the main thread is done
            // stepping.
            for (int j = 0; j < 50 && !done; ++j)
            {
                Frame f(pcm.data(), 640, 32000, 1, j * 20 * kMs);
                ZelAudioPlaybackStreamPlayAudioFrame(streams[i], &f.frame);
            }
        });
    for (int i = 0; i < 40; ++i)
        Step(u"{s}", d);
    // The feeders are told to end and joined before the device is stopped and the fixture removes
    // the streams, so no thread is left using a stream that is gone.
    done = true;
    for (auto &t : feeders)
        t.join();
    ZelAudioPlaybackDeviceStop(d);
    // How feeding and mixing interleave differs from run to run, so the test asks only that
    // something was played, not which samples.
    EXPECT_GT(ma::LoopbackForTesting(u"{s}").size(), 0u);
}

// The manager --------------------------------------------------------------------------

struct PlaybackListener
{
    // Guards the events, since the manager may call back on a thread other than the one that takes
    // them.
    std::mutex mutex;
    Events events;
    // Turns a callback into text such as "+Alpha|{a}": added, removed, or, for "~", moved to
    // another endpoint. The event number indexes a table of three and must be 0 to 2, and the user
    // data must be the listener given to Start.
    static void OnEvent(ZelAudioPlaybackManager *, ZelUint32 event, ZelAudioPlaybackDevice *device, void *userData)
    {
        PlaybackListener *self = (PlaybackListener *)userData;
        static const char *const kinds[] = {"+", "-", "~"};
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(std::string(kinds[event]) + ZelAudioPlaybackDeviceGetName(device) + "|" +
                               ZelAudioPlaybackDeviceGetPhysicalId(device));
    }
    // Swaps the list out under the lock, so each call returns just what came since the last one
    // and no event is seen twice.
    Events Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        Events out;
        out.swap(events);
        return out;
    }
};

// Fixture with two managers that share the process-wide Core Audio tracking, each with a listener
// of its own, so tests can check that both hear of the same change.
class AudioPlaybackManagerTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        ma::ResetForTesting();
        DevicesTest::SetUp();
        ZelAudioPlaybackManagerConstruct(&first_);
        ZelAudioPlaybackManagerConstruct(&second_);
    }
    void TearDown() override
    {
        // Both managers are stopped whether or not the test started or already stopped them, so
        // Stop has to accept either state.
        ZelAudioPlaybackManagerStop(&second_);
        ZelAudioPlaybackManagerStop(&first_);
        DevicesTest::TearDown();
        ma::ResetForTesting();
    }
    // True while the tracking thread is in a pause that ends after the current test time, which
    // means it has finished its last round.
    static bool Paused()
    {
        return ZelAudioDeviceManagerCoreAudioGet()->pausedUntil.load() > ZelTimeGetCurrentMonotonicTime();
    }
    // Waits for the first pause, so that the initial events are in and later clock moves find the
    // thread waiting. An ASSERT failing in here leaves this helper only, not the test that called
    // it.
    void StartFirst()
    {
        ASSERT_TRUE(ZelAudioPlaybackManagerStart(&first_, PlaybackListener::OnEvent, &a_));
        ASSERT_TRUE(WaitFor(Paused));
    }
    // Runs one round of tracking. Notices are delivered before the clock moves so that this round
    // sees them. The 10 ms must outlast the pause, or Paused would hold at once and the test would
    // look too early.
    void Poll()
    {
        ma::FlushNoticesForTesting();
        ZelTimeVirtualClockAdvance(10 * kMs);
        ASSERT_TRUE(WaitFor(Paused));
    }
    // Tests pass false for notify when no manager is running yet or when a scan, not a notice,
    // should find the speaker.
    void AddSpeaker(const char16_t *id, const char16_t *name, bool notify = true)
    {
        ma::AddEndpointForTesting(Endpoint(ma::eRender, id, name), notify);
    }
    ZelAudioPlaybackManager first_, second_;
    PlaybackListener a_, b_;
};

TEST_F(AudioPlaybackManagerTest, VirtualDeviceFirstAndUnpluggingRemovesBoth)
{
    AddSpeaker(u"{a}", u"Alpha", false);
    StartFirst();
    // The virtual device is announced first and carries the id of the endpoint it stands for, here
    // Alpha's.
    EXPECT_EQ(a_.Take(), (Events{"+Same as system|{a}", "+Alpha|{a}"}));
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&second_, PlaybackListener::OnEvent, &b_));
    // The second manager joins tracking that already runs and reports the known devices before
    // Start returns, so no Poll is needed.
    EXPECT_EQ(b_.Take(), (Events{"+Same as system|{a}", "+Alpha|{a}"}));
    EXPECT_STREQ(ZelAudioPlaybackDeviceGetName(ZelAudioPlaybackManagerGetVirtualDevice(&first_)), "Same as system");
    EXPECT_STREQ(ZelAudioPlaybackDeviceGetName(ZelAudioPlaybackManagerGetDefaultDevice(&first_)), "Alpha");
    ma::RemoveEndpointForTesting(u"{a}");
    Poll();
    // Removal goes in the reverse order, the real device first. With no speaker left there is
    // nothing for the virtual device to follow, so it goes as well.
    EXPECT_EQ(a_.Take(), (Events{"-Alpha|{a}", "-Same as system|{a}"}));
    EXPECT_EQ(b_.Take(), (Events{"-Alpha|{a}", "-Same as system|{a}"}));
    EXPECT_EQ(ZelAudioPlaybackManagerGetNumDevices(&first_), 0u);
}

TEST_F(AudioPlaybackManagerTest, TenNoticesCostOneRefreshOfEachManager)
{
    AddSpeaker(u"{a}", u"Alpha", false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m}", u"Mic"), false);
    StartFirst();
    ZelAudioCapturerManager mics;
    ZelAudioCapturerManagerConstruct(&mics, nullptr);
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&mics, nullptr, nullptr));
    // Drops what was logged while starting, so that the count below covers the notices alone.
    log_->Clear();
    ZelUint32 before = ZelAudioDeviceManagerCoreAudioGet()->refreshes.load();
    ma::SendDefaultDeviceNoticesForTesting(ma::eRender, 10);
    // The first round handles the ten notices together; the second would reveal a refresh that was
    // merely put off.
    Poll();
    Poll();
    EXPECT_EQ(ZelAudioDeviceManagerCoreAudioGet()->refreshes.load(), before + 1);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "System default playback device is same as current").size(), 1u);
    // Tracking goes on while the capture manager still runs.
    ZelAudioPlaybackManagerStop(&first_);
    EXPECT_TRUE(ZelAudioDeviceManagerCoreAudioGet()->started);
    // Tracking is shared by playback and capture and ends when the last manager using it stops.
    ZelAudioCapturerManagerStop(&mics);
    EXPECT_FALSE(ZelAudioDeviceManagerCoreAudioGet()->started);
}

TEST_F(AudioPlaybackManagerTest, VirtualSwitchWithThreeStreamsPlayingKeepsThem)
{
    AddSpeaker(u"{a}", u"Alpha", false);
    AddSpeaker(u"{b}", u"Beta", false);
    StartFirst();
    a_.Take();
    ZelAudioPlaybackDevice *v = ZelAudioPlaybackManagerGetVirtualDevice(&first_);
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(v, 32000, 1, 16, nullptr));
    WaitIdle(ZelThreadGetId(&v->backEndThread));
    std::vector<ZelAudioPlaybackStream *> streams;
    std::vector<ZelInt16> pcm(640, 300);
    for (int i = 0; i < 3; ++i)
    {
        // User data, name and volume differ for each stream and one of them is muted, so a stream
        // that was rebuilt, swapped or reset by the switch would show up in the checks below.
        ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(v, 10 + i);
        ZelAudioPlaybackStreamSetName(s, ("stream" + std::to_string(i)).c_str());
        ZelAudioPlaybackStreamSetVolume(s, 60 + i);
        if (i == 2)
            ZelAudioPlaybackStreamMute(s);
        ZelAudioPlaybackStreamStart(s);
        for (int j = 0; j < 5; ++j)
        {
            Frame f(pcm.data(), 640, 32000, 1, j * 20 * kMs);
            ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame);
        }
        streams.push_back(s);
    }
    const ZelTime before = ZelTimeGetCurrentMonotonicTime();
    ma::SetDefaultEndpointForTesting(ma::eRender, u"{b}");
    Poll();
    EXPECT_LE(ZelTimeGetCurrentMonotonicTime() - before, 100 * kMs);
    // A single change event with no removal or addition: the virtual device stays the same object,
    // so the pointer v and its streams remain valid.
    EXPECT_EQ(a_.Take(), (Events{"~Same as system|{b}"}));
    // The new render thread opens its client on its own time.
    WaitIdle(ZelThreadGetId(&v->backEndThread));
    // Just one endpoint may be running, or the old speaker would still be held open.
    EXPECT_TRUE(ma::EndpointInfoForTesting(u"{b}").running);
    EXPECT_FALSE(ma::EndpointInfoForTesting(u"{a}").running);
    ASSERT_EQ(ZelAudioPlaybackDeviceGetNumStreams(v), 3u);
    for (int i = 0; i < 3; ++i)
    {
        ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceGetStreamAt(v, i);
        // Comparing pointers shows that the streams were kept, not copied into new ones with the
        // same settings.
        EXPECT_EQ(s, streams[i]);
        EXPECT_EQ(ZelAudioPlaybackStreamGetUserData(s), ZelUintPtr(10 + i));
        EXPECT_STREQ(ZelAudioPlaybackStreamGetName(s), ("stream" + std::to_string(i)).c_str());
        EXPECT_EQ(ZelAudioPlaybackStreamGetVolume(s), ZelUint32(60 + i));
        EXPECT_EQ(ZelAudioPlaybackStreamIsMuted(s), i == 2);
        EXPECT_TRUE(ZelAudioPlaybackStreamIsStarted(s));
    }
    // The streams play on the new speaker.
    ZelAudioPlaybackStreamUnmute(streams[2]);
    for (int j = 0; j < 5; ++j)
    {
        // Times go on at 100 ms, right after the five frames fed before the switch, so the stream
        // sees no jump back.
        Frame f(pcm.data(), 640, 32000, 1, (5 + j) * 20 * kMs);
        ZelAudioPlaybackStreamPlayAudioFrame(streams[0], &f.frame);
    }
    for (int i = 0; i < 6; ++i)
        Step(u"{b}", v);
    EXPECT_FALSE(LoopbackSamples(u"{b}").empty());
    // Streams belong to whoever added them, not to the device.
    ZelAudioPlaybackDeviceRemoveAllStreams(v);
}

TEST_F(AudioPlaybackManagerTest, GenericPollingDetectorScansEveryFiveSeconds)
{
    // Has to be chosen before Start, and is switched back at the end because the setting outlives
    // this test.
    ZelAudioPlaybackManagerUsePollingDetectorForTesting(ZEL_TRUE);
    ZelAudioPlaybackManagerInternal *m = ZelAudioPlaybackManagerGetInternalForTesting();
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&first_, PlaybackListener::OnEvent, &a_));
    // The polling detector keeps its own pause time, so the fixture's Paused, which reads the Core
    // Audio one, does not apply.
    auto paused = [m] { return m->pollPausedUntil.load() > ZelTimeGetCurrentMonotonicTime(); };
    ASSERT_TRUE(WaitFor(paused));
    AddSpeaker(u"{a}", u"Alpha", false);
    // Four of the five seconds: the speaker was added without a notice, so nothing may be reported
    // until the scan at the fifth.
    ZelTimeVirtualClockAdvance(4 * kSec);
    ASSERT_TRUE(WaitFor(paused));
    EXPECT_TRUE(a_.Take().empty());
    ZelTimeVirtualClockAdvance(1 * kSec);
    ASSERT_TRUE(WaitFor(paused));
    // The virtual device first appears with id "0", not yet bound to an endpoint, and changes to
    // {a} once Alpha has been added. With Core Audio tracking it carries the real id from the
    // start.
    EXPECT_EQ(a_.Take(), (Events{"+Same as system|0", "+Alpha|{a}", "~Same as system|{a}"}));
    ZelAudioPlaybackManagerStop(&first_);
    // Stop itself reports the removals, real device first, with no further scan or clock move.
    EXPECT_EQ(a_.Take(), (Events{"-Alpha|{a}", "-Same as system|{a}"}));
    ZelAudioPlaybackManagerUsePollingDetectorForTesting(ZEL_FALSE);
}

}  // namespace
