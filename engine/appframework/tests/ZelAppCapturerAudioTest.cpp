// The capture audio side: the smoothed level, application audio through the
// pipeline and "AudioEncoderThread" into the local source of an attached app
// participant, DTMF, the level override, muting, and a full queue on test
// time.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelAppCapturer.h"
#include "ZelAppCapturerAudio.h"
#include "ZelAppCapturerParticipantSupport.h"
#include "ZelAppFramework.h"
#include "ZelAudioSamples.h"
#include "ZelClientSender.h"
#include "ZelClientSessionTestFixture.h"
#include "ZelMediaConnection.h"
#include "ZelRateTracker.h"
#include "ZelThread.h"

namespace {

const ZelUint32 kAudio = ZEL_CLIENT_MEDIA_TYPE_AUDIO;
const ZelUint32 kRate = 32000;
// 32000 * 20 / 1000. The send call takes a pointer without a length, so each buffer given to it
// must hold this many samples.
const ZelUint32 kFrame = 640;  // 20 ms

// What the "TEST" encoder of the source received, and a gate that holds its
// thread inside the first frame when closed.
struct Received
{
    // Guards the fields below, which the encode thread writes while the test thread reads them.
    std::mutex mutex;
    // Signalled in both directions: by the encoder on entering and after recording a frame, and by
    // the test on opening the gate. Waiters therefore test a predicate.
    std::condition_variable changed;
    std::vector<ZelTime> mediaTimes;
    std::vector<ZelInt32> levels;
    std::vector<ZelInt16> samples;
    std::vector<std::string> threads;
    bool gateOpen = true;
    bool inside = false;
};
// The encoder operations are plain function pointers and can't capture the fixture, so they reach
// it through these two globals, which its constructor sets.
Received *g_received = nullptr;
const ZelEncoderPlugInOps *g_ops = nullptr;

// Takes over the test encoder's operations and replaces two: create, so that instances use this
// table, and sendFrame, which records.
ZelEncoderPlugInOps RecordingEncoder()
{
    ZelEncoderPlugInOps ops = zeltest::g_testEncoderOps;
    ops.create = [](const ZelSource *source, const ZelMedia *format, void *owner, ZelUint32 data,
                    ZelAllocator *allocator) -> ZelCodecInstanceHead * {
        ZelCodecInstanceHead *head = zeltest::g_testEncoderOps.create(source, format, owner, data, allocator);
        // Points the new instance at the fixture's table. The local ops can't be used here, as it
        // is gone once this function has returned its copy.
        if (head != nullptr)
            head->ops = g_ops;
        return head;
    };
    ops.sendFrame = [](ZelCodecInstanceHead *, const ZelMediaSample *sample) -> ZelBool {
        const ZelMediaFrame *frame = (const ZelMediaFrame *)sample;
        Received &r = *g_received;
        std::unique_lock<std::mutex> lock(r.mutex);
        // Set before the wait at the gate, so a test can tell that the thread has taken a frame
        // off the queue and is held here.
        r.inside = true;
        r.changed.notify_all();
        // The wait releases the mutex, so the test can still lock it to inspect the fields or open
        // the gate.
        r.changed.wait(lock, [&] { return r.gateOpen; });
        r.inside = false;
        r.mediaTimes.push_back(frame->mediaTime);
        r.levels.push_back(frame->level);
        ZelAudioSamples *audio = ZelMediaFrameGetAudioSamples(frame);
        const ZelInt16 *data = ZelAudioSamplesGetData(audio);
        r.samples.insert(r.samples.end(), data, data + ZelAudioSamplesGetNumSamples(audio));
        r.threads.push_back(ZelThreadGetName(ZelThreadGetCurrent()));
        // Comes after the frame has been recorded, since SendAndWait wakes on the growth of
        // mediaTimes.
        r.changed.notify_all();
        return ZEL_TRUE;
    };
    return ops;
}

class AppCapturerAudioTest : public zeltest::ClientSessionFixture
{
protected:
    static void SetUpTestSuite()
    {
        zeltest::ClientSessionFixture::SetUpTestSuite();
        ASSERT_TRUE(ZelAppFrameworkInitialize());
        ASSERT_TRUE(ZelRateTrackerInitialize());
        ZelAppFrameworkGetLogCategory();
    }
    static void TearDownTestSuite()
    {
        // Torn down in the reverse of the order of setup, with the session fixture last.
        ZelRateTrackerUninitialize();
        ZelAppFrameworkUninitialize();
        zeltest::ClientSessionFixture::TearDownTestSuite();
    }

    // The participant receives the address of ops, so ops must stay declared before it: members
    // are initialized in order of declaration.
    AppCapturerAudioTest() : ops(RecordingEncoder()), participant(&ops)
    {
        g_ops = &ops;
        g_received = &received;
    }
    ~AppCapturerAudioTest() override
    {
        // Stays false if SetUp stops early, so a capturer that was not constructed is not
        // destructed. This body runs before the members are destroyed, so the participant and the
        // record are still there for the destruct call.
        if (constructed)
            ZelAppCapturerDestruct(&c);
    }

    void SetUp() override
    {
        ASSERT_TRUE(made);
        ASSERT_TRUE(participant.Made());
        constructed = ZelAppCapturerConstruct(&c, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr, nullptr,
                                              participant.Handle(), nullptr, alloc.get()) != nullptr;
        ASSERT_TRUE(constructed);
    }

    // Application audio at kRate in 20 ms frames, its source given the
    // recording encoder.
    void StartExternalAudio()
    {
        ASSERT_TRUE(ZelAppCapturerStartExternalAudio(&c, kRate, 16, 20));
        ASSERT_NE(nullptr, c.externalAudio);
        ASSERT_TRUE(c.externalAudio->sourceAdded);
        ASSERT_TRUE(participant.StartTestEncoder(&c.externalAudio->source, kAudio));
    }

    // Sends n frames of the given samples, each once the encoder holds the
    // one before: the queue never fills, so the capture side never waits on
    // test time. The encoder then holds expected frames in all.
    void SendAndWait(const std::vector<ZelInt16> &samples, size_t n, size_t expected)
    {
        for (size_t i = 0; i < n; i++)
        {
            size_t before;
            {
                std::lock_guard<std::mutex> lock(received.mutex);
                // Taken before sending. The encoder may finish the frame before the wait below
                // begins; the predicate is then already true and no wakeup is missed.
                before = received.mediaTimes.size();
            }
            ASSERT_TRUE(ZelAppCapturerSendExternalAudioFrame(&c, samples.data()));
            std::unique_lock<std::mutex> lock(received.mutex);
            received.changed.wait(lock, [&] { return received.mediaTimes.size() > before; });
        }
        std::lock_guard<std::mutex> lock(received.mutex);
        EXPECT_EQ(expected, received.mediaTimes.size());
    }

    ZelEncoderPlugInOps ops;
    zeltest::AppCapturerParticipant participant;
    Received received;
    ZelAppCapturer c;
    bool constructed = false;
};

// Goertzel filter: the squared magnitude of x at one frequency. It isn't scaled by n, so compare
// only results over the same number of samples.
double Goertzel(const ZelInt16 *x, size_t n, double hz)
{
    double w = 2 * M_PI * hz / kRate, coefficient = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; i++)
    {
        double s = x[i] + coefficient * s1 - s2;
        // s2 must take the old s1 before s1 is overwritten.
        s2 = s1, s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

}  // namespace

// Each row is a single call. Louder frames are followed almost at once, as from -60 to -20, while
// quieter ones pull the level down slowly: a frame at -90 moves -20 only to -21.
TEST(ZelAppCapturerLevel, SmoothedLevel)
{
    const struct
    {
        ZelInt32 smoothed, frame, next;
    } cases[] = {
        {-60, -20, -20},  {-20, -90, -21}, {-20, -21, -20}, {-96, -100, -96},
        {-100, -30, -31}, {-50, -50, -50}, {-30, -34, -31}, {-40, 0, 0},
    };
    for (const auto &t : cases)
        EXPECT_EQ(t.next, ZelAppCapturerSmoothLevel(t.smoothed, t.frame)) << t.smoothed << " " << t.frame;
}

TEST_F(AppCapturerAudioTest, ApplicationFramesReachTheSessionInOrderFromTheEncodeThread)
{
    // Before application audio starts, a frame is refused.
    EXPECT_FALSE(ZelAppCapturerSendExternalAudioFrame(&c, std::vector<ZelInt16>(kFrame).data()));
    StartExternalAudio();
    EXPECT_EQ(-100, ZelAppCapturerGetLevel(&c));
    std::vector<ZelInt16> tone(kFrame);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = (ZelInt16)(3000 * std::sin(2 * M_PI * 440 * i / kRate));
    SendAndWait(tone, 25, 25);
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        ASSERT_EQ(25u, received.mediaTimes.size());
        for (size_t i = 0; i < received.mediaTimes.size(); i++)
        {
            // Media time counts from zero in nanoseconds, 20 ms a frame, so the last of the 25
            // frames is at 480000000.
            EXPECT_EQ((ZelTime)i * 20000000, received.mediaTimes[i]) << i;
            EXPECT_EQ("AudioEncoderThread", received.threads[i]);
        }
    }
    EXPECT_GT(ZelAppCapturerGetLevel(&c), -40);

    // The level override marks every frame -1; muting sends nothing.
    ZelAppCapturerSetLevelOverride(&c, ZEL_TRUE);
    SendAndWait(tone, 3, 28);
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        for (size_t i = 25; i < 28; i++)
            EXPECT_EQ(-1, received.levels[i]);
    }
    ZelAppCapturerMuteAudio(&c);
    // Sent directly and not through SendAndWait, which would wait forever for a frame that muting
    // keeps from the encoder. The calls still report success.
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(ZelAppCapturerSendExternalAudioFrame(&c, tone.data()));
    ZelAppCapturerStopExternalAudio(&c);
    EXPECT_EQ(28u, received.mediaTimes.size());
    // Stopping clears the mute too, and frames are refused again as before the start.
    EXPECT_EQ(0u, c.audioMuted);
    EXPECT_FALSE(ZelAppCapturerSendExternalAudioFrame(&c, tone.data()));
}

TEST_F(AppCapturerAudioTest, DtmfOverSilence)
{
    StartExternalAudio();
    // The key 5 is the pair 770 and 1336 Hz. Its 100 ms span exactly the five frames of silence
    // sent below.
    ASSERT_TRUE(ZelAppCapturerPlayDtmfTone(&c, '5', 100));
    std::vector<ZelInt16> silence(kFrame, 0);
    SendAndWait(silence, 5, 5);
    ZelAppCapturerStopExternalAudio(&c);
    std::lock_guard<std::mutex> lock(received.mutex);
    ASSERT_EQ(5u * kFrame, received.samples.size());
    const ZelInt16 *x = received.samples.data();
    // 2400 / 32000 is 75 ms, which ends before the tone does and separates frequencies about 13 Hz
    // apart, far finer than the 73 Hz to the nearest other DTMF tone.
    size_t n = 2400;  // 75 ms of the tone
    double low = Goertzel(x, n, 770), high = Goertzel(x, n, 1336);
    // The remaining row and column tones. Goertzel returns power, so a factor of 20 means at least
    // 13 dB above each of them.
    for (double other : {697.0, 852.0, 941.0, 1209.0, 1477.0})
    {
        EXPECT_GT(low, 20 * Goertzel(x, n, other)) << other;
        EXPECT_GT(high, 20 * Goertzel(x, n, other)) << other;
    }
}

TEST_F(AppCapturerAudioTest, FullQueueDropsAfterTwoTriesTenMillisecondsApart)
{
    StartExternalAudio();
    std::vector<ZelInt16> silence(kFrame, 0);
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        received.gateOpen = false;
    }
    // The first frame holds the thread; ten more fill the queue.
    ASSERT_TRUE(ZelAppCapturerSendExternalAudioFrame(&c, silence.data()));
    {
        std::unique_lock<std::mutex> lock(received.mutex);
        // Without this wait the first frame could still be in the queue, and the last of the ten
        // below would find no room.
        received.changed.wait(lock, [&] { return received.inside; });
    }
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(ZelAppCapturerSendExternalAudioFrame(&c, silence.data()));
    EXPECT_TRUE(log.Find(ZEL_LOG_LEVEL_ERROR, "queue probably full").empty());

    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    // On its own thread, because the send blocks on test time and only this thread advances it.
    std::thread capture([&] { ZelAppCapturerSendExternalAudioFrame(&c, silence.data()); });
    // The first log entry shows that the first try has failed and that the sender is on its way to
    // the second.
    while (log.Find(ZEL_LOG_LEVEL_ERROR, "ZelQueueTryPush() failed, queue probably full!").size() < 1)
        std::this_thread::yield();
    // The second try waits for 10 ms of test time.
    EXPECT_EQ(1u, log.Find(ZEL_LOG_LEVEL_ERROR, "ZelQueueTryPush() failed, queue probably full!").size());
    ZelTimeVirtualClockAdvance(10 * 1000000);
    // Returns only if the sender gives up after the second try; a further wait would hang, as
    // nothing moves the clock again.
    capture.join();
    EXPECT_EQ(2u, log.Find(ZEL_LOG_LEVEL_ERROR, "ZelQueueTryPush() failed, queue probably full!").size());
    EXPECT_EQ(start + 10 * 1000000, ZelTimeGetCurrentMonotonicTime());

    // Stopping with frames still queued releases them (the counting
    // allocator ends empty).
    ZelAppCapturerAudioThread *t = c.audioThread;
    // The encode thread is still held at the gate, so stopping here directly would block before
    // the gate could be opened.
    std::thread stopper([&] { ZelAppCapturerStopExternalAudio(&c); });
    // The gate opens only once the queue is stopped, so the stop really meets frames that are
    // still queued.
    while (!ZelQueueIsStopped(&t->queue))
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        received.gateOpen = true;
        received.changed.notify_all();
    }
    stopper.join();
    EXPECT_EQ(nullptr, c.audioThread);
    // One frame held in the encoder and ten in the queue is the most that can arrive; the one that
    // found the queue full was dropped.
    EXPECT_LE(received.mediaTimes.size(), 11u);
}

TEST_F(AppCapturerAudioTest, EchoSuppressorOfTheParticipantRunsOnEachFrame)
{
    ZelAudioAES *aes = ZelAppParticipantGetAes(participant.Handle());
    ASSERT_EQ(aes, c.aes);
    ASSERT_EQ(1280u, aes->frameLength);  // 40 ms, as the participant builds it
    // Application audio starts with the suppressor off; the application may
    // switch it on.
    ZelAppParticipantSetAesOn(participant.Handle());
    StartExternalAudio();
    EXPECT_FALSE(ZelAudioAesIsAesOn(aes));
    ZelAppParticipantSetAesOn(participant.Handle());
    std::vector<ZelInt16> tone(kFrame);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = (ZelInt16)(3000 * std::sin(2 * M_PI * 440 * i / kRate));
    SendAndWait(tone, 10, 10);
    // Rebuilt for the 20 ms frames it runs on, and on.
    EXPECT_EQ(kFrame, aes->frameLength);
    EXPECT_EQ(kRate, aes->sampleRate);
    EXPECT_TRUE(ZelAudioAesIsAesOn(aes));
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        // The suppressor leaves the media times as they were: still one step of 20 ms for each
        // frame.
        for (size_t i = 0; i < received.mediaTimes.size(); i++)
            EXPECT_EQ((ZelTime)i * 20000000, received.mediaTimes[i]) << i;
    }

    // Muted by the gain control, frames go out as silence.
    ZelAudioOldAgcMute(c.audioPipeline->agc);
    SendAndWait(tone, 1, 11);
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        ASSERT_EQ(11u * kFrame, received.samples.size());
        for (size_t i = 10 * kFrame; i < received.samples.size(); i++)
            ASSERT_EQ(0, received.samples[i]) << i;
    }
    ZelAppCapturerStopExternalAudio(&c);
}

// A frame of several 10-ms blocks: the gain control gets each block's own
// voicing, as the voice detector decided it, not the first block's alone.
TEST(ZelAppCapturerPipeline, EachBlockOfAFrameCarriesItsOwnVoiceDecision)
{
    // The block count is the frame length divided by 10 ms: a 40 ms frame at 32000 Hz is 1280
    // samples in four blocks of 320.
    const struct
    {
        ZelUint32 rate, frameMs, blocks;
    } cases[] = {{32000, 20, 2}, {32000, 40, 4}, {16000, 30, 3}, {48000, 20, 2}};
    for (const auto &t : cases)
    {
        SCOPED_TRACE(std::to_string(t.rate) + " Hz, " + std::to_string(t.frameMs) + " ms");
        ZelAppCapturerAudioPipeline p;
        ASSERT_NE(nullptr, ZelAppCapturerAudioPipelineConstruct(&p, t.rate, t.frameMs, nullptr));
        const ZelUint32 frame = t.rate * t.frameMs / 1000;
        std::vector<ZelInt16> x(frame);
        long n = 0;
        // Only the flags left by the last frame are checked; the 50 frames, at least a second of a
        // steady tone, give the detector time to settle on voice.
        for (int f = 0; f < 50; f++)
        {
            for (ZelInt16 &s : x)
                s = (ZelInt16)(8000 * std::sin(2 * M_PI * 700 * (double)n++ / t.rate));
            ZelUint8 voice = 0;
            ZelAppCapturerAudioPipelineProcess(&p, x.data(), frame, t.rate, 1, &voice, nullptr);
        }
        ASSERT_EQ(t.blocks, p.voiceDetector->slots);
        ASSERT_EQ(t.blocks, p.agc->blocksPerFrame);
        for (ZelUint32 b = 0; b < t.blocks; b++)
        {
            // Requiring 1 here matters, since the comparison after it would also hold if both
            // sides had left their flags at zero.
            EXPECT_EQ(1, p.voiceDetector->voiced[b]) << "block " << b;
            EXPECT_EQ(p.voiceDetector->voiced[b], p.agc->voiceFlags[b]) << "block " << b;
        }
        ZelAppCapturerAudioPipelineDestruct(&p);
    }
}
