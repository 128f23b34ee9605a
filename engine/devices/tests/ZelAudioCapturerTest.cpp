// The audio capturer over its Core Audio back end and synthetic endpoints,
// on test time: the back-end choice, endpoint lookups, re-blocking, formats,
// levels, timing logs, settings and the stop guarantee.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "TestFiles.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelAudioTestSupport.h"
#include "ZelLog.h"
#include "win/Environment.h"

namespace {

using namespace devtest;
using namespace audiotest;

// Runs capturers over made-up endpoints on a virtual clock: the test thread steps the device, and
// the capture thread delivers frames into a Frames object, which keeps copies of the samples,
// levels and times. Open hands the capturer to the fixture, which destructs it at the end. Start
// returns only when the capture thread is waiting for the device, and each StepDevice then brings
// one packet, so the tests can state frame counts, times and log lines exactly. The vectors are
// shared between both threads under the mutex, while count and inCallback are atomic and can be
// read without it.
struct Frames
{
    std::mutex mutex;
    std::vector<std::vector<ZelInt16>> samples;
    std::vector<ZelInt32> levels;
    std::vector<ZelTime> times;
    std::atomic<bool> inCallback{false};
    std::atomic<int> count{0};

    static void OnFrame(ZelAudioCapturer *, const ZelMediaFrame *frame, void *userData)
    {
        Frames *self = (Frames *)userData;
        // Raised before anything else and lowered last, so a callback still running after Stop
        // would be seen even before it has stored its frame.
        self->inCallback = true;
        ZelAudioSamples *block = ZelMediaFrameGetAudioSamples(frame);
        const ZelInt16 *data = ZelAudioSamplesGetData(block);
        std::lock_guard<std::mutex> lock(self->mutex);
        // The samples are copied, so the tests can look at them long after the callback has
        // returned.
        self->samples.emplace_back(data, data + ZelAudioSamplesGetNumSamples(block));
        self->levels.push_back(frame->level);
        self->times.push_back(frame->mediaTime);
        self->count++;
        self->inCallback = false;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }
};

class AudioCapturerTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        ma::ResetForTesting();
        DevicesTest::SetUp();
    }
    void TearDown() override
    {
        // The capturers go before the base class ends what its SetUp began, and before the
        // endpoints beneath them are reset.
        for (ZelAudioCapturer *c : capturers_)
        {
            ZelAudioCapturerDestruct(c);
            delete c;
        }
        capturers_.clear();
        DevicesTest::TearDown();
        ma::ResetForTesting();
    }
    // Returns null when construction fails. Otherwise the fixture owns the capturer, and a test
    // that deletes one itself must also take it out of capturers_.
    ZelAudioCapturer *Open(const char *name, const char *id, ZelBool isVirtual = ZEL_FALSE)
    {
        auto *c = new ZelAudioCapturer;
        // A null result means there is nothing to destruct, so the memory is simply freed.
        if (ZelAudioCapturerConstruct(c, name, id, "Maker", nullptr, isVirtual, ZEL_FALSE, ZelAllocatorGetDefault()) ==
            nullptr)
        {
            delete c;
            return nullptr;
        }
        capturers_.push_back(c);
        return c;
    }
    // Starts capture and waits until the capture thread waits for the device.
    bool Start(ZelAudioCapturer *c, Frames *frames, ZelUint32 rate = 32000, ZelUint32 channels = 1,
               ZelUint32 interval = 40)
    {
        if (!ZelAudioCapturerStart(c, Frames::OnFrame, rate, channels, 16, interval, frames))
            return false;
        // Without this wait the test could advance the clock before the thread has begun to wait,
        // and the first step would no longer match one packet.
        WaitIdle(Tid(c));
        return true;
    }
    // Read from the capturer at each call, so it names the present capture thread. It has a
    // meaning only after a successful start.
    ZelThreadId Tid(ZelAudioCapturer *c) { return ZelThreadGetId(&c->captureThread); }
    std::vector<ZelAudioCapturer *> capturers_;
};

// The back-end choice -------------------------------------------------------------

class AudioChoiceTest : public ::testing::Test
{
protected:
    // Both the variable and the remembered choice are process-wide, so either would carry over
    // into later tests.
    void TearDown() override
    {
        win::RemoveEnvironmentVariable("SARVO_AUDIO_FRAMEWORK");
        ZelCoreAudioResetChoiceForTesting();
    }
};

TEST_F(AudioChoiceTest, ReadsTheFrameworkSettingOnceIgnoringCase)
{
    ASSERT_TRUE(ZelDeviceManagerInitialize());
    // Only the whole word "directsound", in any case, selects the legacy interface. An unset
    // variable, another name, or a longer word such as "DirectSound2" leaves Core Audio chosen.
    struct Case
    {
        const char *setting;
        bool coreAudio;
        const char *text;
    } cases[] = {
        {"directsound", false, "ZelAudioCapturer using Direct Sound"},
        {"DIRECTSOUND", false, "ZelAudioCapturer using Direct Sound"},
        {nullptr, true, "ZelAudioCapturer using Core Audio"},
        {"CoreAudio", true, "ZelAudioCapturer using Core Audio"},
        {"DirectSound2", true, "ZelAudioCapturer using Core Audio"},
    };
    for (const Case &c : cases)
    {
        if (c.setting != nullptr)
            win::SetEnvironmentVariable("SARVO_AUDIO_FRAMEWORK", c.setting);
        else
            win::RemoveEnvironmentVariable("SARVO_AUDIO_FRAMEWORK");
        // The choice is remembered after the first query. Without this reset all later cases would
        // repeat the answer of the first.
        ZelCoreAudioResetChoiceForTesting();
        // Created anew for each case, so the single line expected below belongs to this setting
        // alone.
        zeltest::CapturingListener log;
        EXPECT_EQ(ZelCoreAudioIsSupported() != 0, c.coreAudio) << (c.setting ? c.setting : "(unset)");
        // The second call must give the same answer from memory. If it decided afresh, a second
        // "using" line would be logged.
        EXPECT_EQ(ZelCoreAudioIsSupported() != 0, c.coreAudio);
        auto lines = log.Find(ZEL_LOG_LEVEL_INFO, "ZelAudioCapturer using");
        ASSERT_EQ(lines.size(), 1u) << "a second call logs nothing";
        EXPECT_EQ(lines[0].message, c.text);
    }
    ZelDeviceManagerUninitialize();
}

TEST_F(AudioChoiceTest, WithoutTheEndpointServiceTheLegacyInterfaceIsChosen)
{
    // Forces the service check to fail while the variable is unset, so the fallback depends on
    // availability alone.
    ma::SetEndpointServiceAvailableForTesting(false);
    ZelCoreAudioResetChoiceForTesting();
    EXPECT_FALSE(ZelCoreAudioIsSupported());
    // An empty value lifts the override, so the next choice is made by the setting and not by the
    // forced failure.
    ma::SetEndpointServiceAvailableForTesting(std::nullopt);
    // The legacy back end runs over the ring-buffer service: the module
    // starts with it and its common entry is counted per user.
    win::SetEnvironmentVariable("SARVO_AUDIO_FRAMEWORK", "DirectSound");
    ZelCoreAudioResetChoiceForTesting();
    ASSERT_TRUE(ZelDeviceManagerInitialize());
    EXPECT_FALSE(ZelCoreAudioIsSupported());
    EXPECT_TRUE(ZelAudioCommonDirectSoundInitialize());
    // Pairs with the Initialize above. The entry is counted, so a missing call would leave one
    // user behind when the device manager shuts down.
    ZelAudioCommonDirectSoundUninitialize();
    EXPECT_GE(ZelLogCategoryFind("ZelAudioCommonDirectSound"), 0);
    ZelDeviceManagerUninitialize();
}

// Endpoint lookups ---------------------------------------------------------------------

TEST_F(AudioCapturerTest, ListsEndpointsWithUnknownForMissingOrNonTextNames)
{
    // The name holds a non-ASCII letter to check the conversion from UTF-16 to UTF-8: U+00E9 must
    // come out as the two bytes C3 A9.
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk mic \u00e9"));
    ma::EndpointSpec nameless = Endpoint(ma::eCapture, u"{m2}", nullptr);
    // This endpoint has neither a name nor a manufacturer, and each missing property is replaced
    // by "Unknown" separately.
    nameless.manufacturer.reset();
    ma::AddEndpointForTesting(nameless);
    ma::EndpointSpec numbers = Endpoint(ma::eCapture, u"{m3}", u"ignored");
    // The properties exist but do not hold text, so the name "ignored" must not show up in the
    // list.
    numbers.namesAreNotText = true;
    ma::AddEndpointForTesting(numbers);
    // A playback endpoint, which a listing for the capture direction must leave out.
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Speaker"));
    ZelVector_ZelAudioDeviceDescription list;
    ZelVector_ZelAudioDeviceDescriptionConstructDefault(&list, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelAudioDeviceManagerCoreAudioGetDevices(ZelAudioDeviceManagerCoreAudioGet(), &list,
                                                         ZEL_AUDIO_DIRECTION_CAPTURE));
    std::vector<std::string> got;
    for (const ZelAudioDeviceDescription *d = list.begin; d != list.end; ++d)
        got.push_back(std::string(ZelStringCStr(&d->name)) + "|" + ZelStringCStr(&d->manufacturer) + "|" +
                      ZelStringCStr(&d->id));
    EXPECT_EQ(got, (std::vector<std::string>{"Desk mic \xc3\xa9|Maker|{m1}", "Unknown|Unknown|{m2}",
                                             "Unknown|Unknown|{m3}"}));
    ZelVector_ZelAudioDeviceDescriptionDestruct(&list);

    // The second scripted result makes getting the collection fail. The call must then return
    // false, not report success with an empty list.
    ma::SetEnumerationResultsForTesting(media::S_OK, media::E_FAIL, media::S_OK, media::S_OK, media::S_OK);
    ZelVector_ZelAudioDeviceDescriptionConstructDefault(&list, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelAudioDeviceManagerCoreAudioGetDevices(ZelAudioDeviceManagerCoreAudioGet(), &list,
                                                          ZEL_AUDIO_DIRECTION_CAPTURE));
    // E_FAIL printed in hexadecimal without a prefix.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Unable to get device collection error:"),
              std::vector<std::string>{"Unable to get device collection error:80004005"});
    ZelVector_ZelAudioDeviceDescriptionDestruct(&list);
}

// The endpoint lookups hold a COM guard: a thread outside the engine's
// apartment lists nothing, opens nothing and gets no default.
TEST_F(AudioCapturerTest, LookupsRefuseAThreadOutsideTheApartment)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk mic"));
    // A new thread belongs to no COM apartment until it initializes one, and this one never does.
    std::thread outside([] {
        ZelVector_ZelAudioDeviceDescription list;
        ZelVector_ZelAudioDeviceDescriptionConstructDefault(&list, ZelAllocatorGetDefault());
        EXPECT_FALSE(ZelAudioDeviceManagerCoreAudioGetDevices(ZelAudioDeviceManagerCoreAudioGet(), &list,
                                                              ZEL_AUDIO_DIRECTION_CAPTURE));
        EXPECT_EQ(list.begin, list.end);
        ZelVector_ZelAudioDeviceDescriptionDestruct(&list);
        EXPECT_EQ(ZelAudioDeviceManagerCoreAudioGetDeviceFromId("{m1}", ZEL_AUDIO_DIRECTION_CAPTURE,
                                                                ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_EQ(ZelAudioCommonCoreAudioGetDefaultDevice(ZEL_AUDIO_DIRECTION_CAPTURE), nullptr);
        // A refused guard must not be counted. A leftover count here would mean that a failed
        // lookup never gave its guard back.
        EXPECT_EQ(ZelComGetGuardCount(), 0);
    });
    outside.join();
    // One error for each of the three lookups.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "The current thread is not initialized to a COM apartment mode").size(),
              3u);
    // The same lookup works on the test's own thread, so the refusals came from the thread and not
    // from the endpoint.
    EXPECT_NE(ZelAudioDeviceManagerCoreAudioGetDeviceFromId("{m1}", ZEL_AUDIO_DIRECTION_CAPTURE,
                                                             ZelAllocatorGetDefault()),
              nullptr);
}

TEST_F(AudioCapturerTest, LookupByIdOpensOnlyTheNamedEndpointAndZeroMeansTheDefault)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"First"));
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Second"));
    // The second endpoint is made the default, so an answer to "0" that merely took the first one
    // listed would be noticed.
    ma::SetDefaultEndpointForTesting(ma::eCapture, u"{m2}", false);
    auto idOf = [](const ma::EndpointRef &e) {
        std::u16string id;
        e->GetId(&id);
        return id;
    };
    auto found = ZelAudioDeviceManagerCoreAudioGetDeviceFromId("{m1}", ZEL_AUDIO_DIRECTION_CAPTURE, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(idOf(found), u"{m1}");
    auto def = ZelAudioDeviceManagerCoreAudioGetDeviceFromId("0", ZEL_AUDIO_DIRECTION_CAPTURE, nullptr);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(idOf(def), u"{m2}");
    EXPECT_EQ(ZelAudioDeviceManagerCoreAudioGetDeviceFromId("{gone}", ZEL_AUDIO_DIRECTION_CAPTURE, nullptr), nullptr);
    // The id exists, but as a microphone. The direction has to match too.
    EXPECT_EQ(ZelAudioDeviceManagerCoreAudioGetDeviceFromId("{m1}", ZEL_AUDIO_DIRECTION_RENDER, nullptr), nullptr);
    EXPECT_EQ(Open("Gone", "{gone}"), nullptr);
    // Three attempts have failed by now, yet only one line with this text is expected: the lookups
    // for "{gone}" and for the wrong direction returned null without adding one of their own.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Failed to get device from id"),
              std::vector<std::string>{"Failed to get device from id {gone}"});
}

// Capture ----------------------------------------------------------------------------------

TEST_F(AudioCapturerTest, ReblocksTenMillisecondChunksIntoFortyMillisecondFrames)
{
    ma::EndpointSpec spec = Endpoint(ma::eCapture, u"{m1}", u"Mic");
    spec.source = ma::Source::Sine;
    ma::AddEndpointForTesting(spec);
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    Frames frames;
    ASSERT_TRUE(Start(c, &frames));
    // The endpoint is opened at the rate passed to Start.
    EXPECT_EQ(ma::EndpointInfoForTesting(u"{m1}").format->nSamplesPerSec, 32000u);
    std::vector<size_t> after;
    for (int i = 0; i < 12; ++i)
    {
        StepDevice(u"{m1}", Tid(c));
        after.push_back(frames.Size());
    }
    // Each step brings 10 ms, which is 320 samples at 32 kHz. Four of them fill a frame of 1280,
    // so frames appear at steps 4, 8 and 12 and nothing is delivered in between.
    EXPECT_EQ(after, (std::vector<size_t>{0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3}));
    std::lock_guard<std::mutex> lock(frames.mutex);
    for (const auto &f : frames.samples)
        EXPECT_EQ(f.size(), 1280u);
    // The first frame is stamped 40 ms, not 0, and each later one a full frame length after the
    // one before.
    EXPECT_EQ(frames.times, (std::vector<ZelTime>{40 * kMs, 80 * kMs, 120 * kMs}));
    ZelAudioCapturerStop(c);
    EXPECT_EQ(ZelAudioCapturerGetState(c), ZEL_AUDIO_CAPTURER_STATE_STOPPED);
}

TEST_F(AudioCapturerTest, ConvertsEveryEndpointFormatToSixteenBits)
{
    // Values are given as fractions of full scale, where 1.0 stands for 32768: 0.5 gives 16384 and
    // -0.25 gives -8192. Since +1.0 would be 32768, one more than 16 bits can hold, it is capped
    // at 32767, and so is 3.0. The negative end fits exactly, at -32768.
    struct Case
    {
        const char *what;
        ma::WaveFormat format;
        float value;
        ZelInt16 expected;
    } cases[] = {
        {"int16", ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 48000, 16), 0.5f, 16384},
        {"packed 24-bit", ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 48000, 24), 0.5f, 16384},
        {"int32", ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 48000, 32), -0.25f, -8192},
        {"float", ma::MakeWaveFormat(ma::WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32), 0.5f, 16384},
        {"float +1.0", ma::MakeWaveFormat(ma::WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32), 1.0f, 32767},
        {"float above", ma::MakeWaveFormat(ma::WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32), 3.0f, 32767},
        {"float -1.0", ma::MakeWaveFormat(ma::WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32), -1.0f, -32768},
        // An extensible float mix format is opened as 32-bit integers.
        {"extensible float", ma::MakeWaveFormat(ma::WAVE_FORMAT_EXTENSIBLE, 1, 48000, 32,
                                                ma::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
         0.5f, 16384},
    };
    int n = 0;
    for (const Case &k : cases)
    {
        // Makes the ids {fa}, {fb} and so on. The endpoints of earlier cases stay registered, so
        // each case needs an id of its own.
        std::u16string id = u"{f" + std::u16string(1, char16_t(u'a' + n++)) + u"}";
        ma::EndpointSpec spec = Endpoint(ma::eCapture, id.c_str(), u"Mic", k.format);
        spec.source = ma::Source::Samples;
        // One sample repeated throughout gives a constant signal, so every output sample has the
        // same expected value.
        spec.samples = {k.value};
        ma::AddEndpointForTesting(spec, false);
        // Copying character by character is enough because these ids are plain ASCII.
        std::string narrow(id.begin(), id.end());
        ZelAudioCapturer *c = Open("Mic", narrow.c_str());
        ASSERT_NE(c, nullptr);
        Frames frames;
        // Captured at the endpoint's own 48 kHz in mono, so only the sample format is converted. A
        // frame of 10 ms then holds 480 samples.
        ASSERT_TRUE(Start(c, &frames, 48000, 1, 10)) << k.what;
        StepDevice(id, Tid(c));
        ZelAudioCapturerStop(c);
        ASSERT_EQ(frames.Size(), 1u) << k.what;
        EXPECT_EQ(frames.samples[0].size(), 480u);
        EXPECT_EQ(frames.samples[0][0], k.expected) << k.what;
        // The last sample is checked as well as the first: a wrong sample width, say four bytes
        // instead of three for packed 24-bit, would go wrong further into the buffer.
        EXPECT_EQ(frames.samples[0][479], k.expected) << k.what;
        if (k.format.wFormatTag == ma::WAVE_FORMAT_EXTENSIBLE)
        {
            // The endpoint was offered as extensible float but must have been opened with the
            // integer subtype at the same width.
            EXPECT_EQ(ma::EndpointInfoForTesting(id).format->SubFormat, ma::KSDATAFORMAT_SUBTYPE_PCM);
        }
    }
}

// The level of a -20 dBFS sine made by sox, captured from a 48 kHz float
// stereo endpoint at 32 kHz mono, against sox's own RMS level. The engine's
// dBFS counts the mean square against 96 dB rather than 16-bit full scale
// (90.31 dB) and rounds down to whole decibels.
TEST_F(AudioCapturerTest, LevelOfACapturedSoxToneMatchesSoxStats)
{
    // Named per process: test runs may go in parallel.
    std::string dir = ::testing::TempDir() + std::to_string(getpid()) + "_";
    std::string wav = dir + "capture_tone.wav", raw = dir + "capture_tone.f32", stats = dir + "capture_tone.txt";
    // The destructor deletes the files on every way out of the test, including an early return
    // from a failed ASSERT.
    struct Remove
    {
        std::vector<std::string> files;
        ~Remove()
        {
            for (const std::string &f : files)
                std::remove(f.c_str());
        }
    } cleanup{{wav, raw, stats}};
    // Needs sox on the path. It writes the tone, unpacks it to headerless 32-bit floats for the
    // endpoint, and saves the statistics, which sox prints to standard error. The && chain makes a
    // failure of any step show in the exit status.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 32 -e floating-point " + wav +
                           " synth 3 sine 1000 vol -20dB && sox " + wav + " -t f32 " + raw + " && sox " + wav +
                           " -n stats 2> " + stats)
                              .c_str()),
              0);
    const std::string bytes = quorveltest::ReadFileText(raw);
    std::vector<float> samples(bytes.size() / 4);
    // Copied, not cast, because the bytes of a string need not be aligned for floats.
    memcpy(samples.data(), bytes.data(), samples.size() * 4);
    // Three seconds at 48000 samples a second in two channels make 288000 values. A short file
    // would otherwise pass unnoticed.
    ASSERT_EQ(samples.size(), 3u * 48000 * 2);
    std::ifstream statsIn(stats);
    std::string line;
    double soxRms = 0;
    bool found = false;
    while (std::getline(statsIn, line))
        if (line.rfind("RMS lev dB", 0) == 0)
        {
            // The label "RMS lev dB" is ten characters long. The first number after it covers both
            // channels together, and atof stops there, before the figures for the single channels.
            soxRms = std::atof(line.substr(10).c_str());
            found = true;
        }
    ASSERT_TRUE(found);

    ma::EndpointSpec spec =
        Endpoint(ma::eCapture, u"{tone}", u"Tone", ma::MakeWaveFormat(ma::WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32));
    spec.source = ma::Source::Samples;
    spec.samples = samples;
    ma::AddEndpointForTesting(spec);
    ZelAudioCapturer *c = Open("Tone", "{tone}");
    ASSERT_NE(c, nullptr);
    Frames frames;
    ASSERT_TRUE(Start(c, &frames));
    // Twenty frames of 40 ms take 0.8 s of tone, well within the three seconds available.
    while (frames.Size() < 20)
        StepDevice(u"{tone}", Tid(c));
    ZelAudioCapturerStop(c);
    // A sine with its peak at -20 dB has an RMS level of about -23.01 dB. Adding 90.31 and taking
    // off 96 gives about -28.7, which the engine rounds down to -29. That is why the comparison
    // allows a difference of 1.
    const double expected = soxRms + 20 * std::log10(32768.0) - 96;
    std::lock_guard<std::mutex> lock(frames.mutex);
    // The first two frames are left out of the comparison.
    for (size_t i = 2; i < frames.levels.size(); ++i)
        EXPECT_NEAR(frames.levels[i], expected, 1.0) << "frame " << i;
}

TEST_F(AudioCapturerTest, MutedFramesAreZerosAtMinus96AndVolumeIsCappedAt100)
{
    ma::EndpointSpec spec = Endpoint(ma::eCapture, u"{m1}", u"Mic");
    spec.source = ma::Source::Sine;
    spec.sineAmplitude = 0.5;
    ma::AddEndpointForTesting(spec);
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    ZelAudioCapturerSetVolume(c, 150);
    EXPECT_EQ(ZelAudioCapturerGetVolume(c), 100u);
    // Muted before the start, so the very first frame is already covered.
    ZelAudioCapturerMute(c);
    Frames frames;
    ASSERT_TRUE(Start(c, &frames, 32000, 1, 10));
    StepDevice(u"{m1}", Tid(c));
    // Changed between two steps, while the thread waits for the device. With a 10 ms interval each
    // step makes one frame, so the first is entirely muted and the second not at all.
    ZelAudioCapturerUnmute(c);
    StepDevice(u"{m1}", Tid(c));
    ZelAudioCapturerStop(c);
    ASSERT_EQ(frames.Size(), 2u);
    EXPECT_EQ(frames.samples[0], std::vector<ZelInt16>(320, 0));
    // -96 is the level reported for a frame of zeros.
    EXPECT_EQ(frames.levels[0], -96);
    // At half amplitude the sine has an RMS of about 11585, or 81.3 dB, which less 96 is about
    // -15. The limit of -20 leaves some room below that.
    EXPECT_GT(frames.levels[1], -20);
}

TEST_F(AudioCapturerTest, TonesAreMixedIntoFrames)
{
    // No source is set for this endpoint and it delivers silence, as the first frame's -96
    // confirms. Any higher level must come from the tone.
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Mic"));
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    Frames frames;
    ASSERT_TRUE(Start(c, &frames, 32000, 1, 10));
    StepDevice(u"{m1}", Tid(c));
    ASSERT_TRUE(ZelAudioCapturerStartTone(c, '5'));
    StepDevice(u"{m1}", Tid(c));
    // The tone must be gone from the very next frame, which is back at -96.
    ZelAudioCapturerStopTones(c);
    StepDevice(u"{m1}", Tid(c));
    ZelAudioCapturerStop(c);
    ASSERT_EQ(frames.Size(), 3u);
    EXPECT_EQ(frames.levels[0], -96);
    EXPECT_GT(frames.levels[1], -40);
    EXPECT_EQ(frames.levels[2], -96);
}

TEST_F(AudioCapturerTest, StartChecksItsArgumentsAndASecondStartKeepsTheFirst)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Mic"));
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    // Rate and channel count are both zero, and both must be reported by the one call, so the
    // check cannot stop at the first bad argument.
    EXPECT_FALSE(ZelAudioCapturerStart(c, Frames::OnFrame, 0, 0, 16, 40, nullptr));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Input parameter"),
              (std::vector<std::string>{
                  "Failed to start audio capturer Mic ({m1}): Input parameter for \"sampling rate\" has invalid value 0.",
                  "Failed to start audio capturer Mic ({m1}): Input parameter for \"number of channels\" has invalid "
                  "value 0."}));
    Frames first, second;
    ASSERT_TRUE(Start(c, &first, 32000, 1, 10));
    // Starting again reports success but changes nothing: rate, interval and callback data remain
    // those of the first call, so `second` never receives a frame.
    EXPECT_TRUE(ZelAudioCapturerStart(c, Frames::OnFrame, 16000, 2, 16, 20, &second));
    EXPECT_EQ(ZelAudioCapturerGetSampleRate(c), 32000u);
    StepDevice(u"{m1}", Tid(c));
    ZelAudioCapturerStop(c);
    EXPECT_EQ(first.Size(), 1u);
    EXPECT_EQ(second.Size(), 0u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "started with"),
              std::vector<std::string>{"Audio capturer Mic ({m1}) started with sample rate:  32000(requested)/"
                                       "32000(actual), number of channels: 1(requested)/1(actual), bitsPerSample: "
                                       "16, packet interval: 10."});
    ZelAudioCapturerStop(c);  // a second stop does nothing
    // Still a single line after two stops.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Audio Capturer Mic ({m1}) stopped.").size(), 1u);
}

TEST_F(AudioCapturerTest, NoFrameCallbackRunsOnceStopHasReturned)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Mic"));
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    Frames frames;
    ASSERT_TRUE(Start(c, &frames, 32000, 1, 10));
    // One frame is delivered first, so Stop meets a capture that is really under way.
    StepDevice(u"{m1}", Tid(c));
    // Time moves on while Stop runs: the thread may deliver until Stop
    // returns, never after.
    ZelTimeVirtualClockAdvance(10 * kMs);
    // The clock was moved without waiting for the thread, so a delivery may be in progress at this
    // moment. Stop has to let it finish before returning.
    ZelAudioCapturerStop(c);
    EXPECT_FALSE(frames.inCallback.load());
    // Read only after Stop has returned, so a frame delivered during Stop is included and does not
    // count as late.
    int count = frames.count.load();
    // Enough time for ten more chunks, had anything still been running.
    ZelTimeVirtualClockAdvance(100 * kMs);
    EXPECT_EQ(frames.count.load(), count);
    EXPECT_FALSE(ma::EndpointInfoForTesting(u"{m1}").running);
}

// Exact timing logs ----------------------------------------------------------------------------

TEST_F(AudioCapturerTest, LogsDelayedDeliveriesAndAFallingBehindCaptureLoop)
{
    // The two cases lie on either side of the limit. A stall of 20 ms makes the gap 10 + 20 = 30
    // ms, which is still accepted, while 21 ms makes it 31 and brings both messages.
    struct Case
    {
        ZelTime stall;
        bool behind;
        const char *delayed;  // the capturer's line, or none
    } cases[] = {
        {21 * kMs, true, "Audio capturer Mic ({m1}) delayed for 21 ms."},
        {20 * kMs, false, nullptr},
    };
    for (const Case &k : cases)
    {
        // Each case adds {m1} anew and counts log lines exactly, so endpoints and log both start
        // empty.
        ma::ResetForTesting();
        log_->Clear();
        ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Mic"));
        ZelAudioCapturer *c = Open("Mic", "{m1}");
        ASSERT_NE(c, nullptr);
        Frames frames;
        ASSERT_TRUE(Start(c, &frames, 32000, 1, 40));
        // The first delivery is never judged late.
        ma::ScriptPacketsForTesting(u"{m1}", {{}, {0, k.stall, std::nullopt}});
        StepDevice(u"{m1}", Tid(c));
        ZelTime before = ZelTimeGetCurrentMonotonicTime();
        ZelTime at = StepDevice(u"{m1}", Tid(c));
        // StepDevice returns the time of the delivery, which confirms that the scripted stall
        // really happened before the logs are judged.
        EXPECT_EQ(at - before, 10 * kMs + k.stall);
        ZelAudioCapturerStop(c);
        auto behind = Messages(ZEL_LOG_LEVEL_WARNING, "Capture loop has fallen");
        if (k.behind)
            EXPECT_EQ(behind, std::vector<std::string>{"Capture loop has fallen 21 ms behind"});
        else
            EXPECT_TRUE(behind.empty());
        // A chunk of 10 ms is late after 30 ms.
        auto delayed = Messages(ZEL_LOG_LEVEL_DEBUG, "delayed for");
        if (k.delayed != nullptr)
            EXPECT_EQ(delayed, std::vector<std::string>{k.delayed});
        else
            EXPECT_TRUE(delayed.empty());
        // Destroyed here, before the next round resets the endpoints. Clearing the list afterwards
        // keeps TearDown from freeing the same capturer again.
        ZelAudioCapturerDestruct(c);
        delete c;
        capturers_.clear();
    }
}

TEST_F(AudioCapturerTest, MeasuresADeviceClockThatRunsHalfAPercentFast)
{
    ma::EndpointSpec spec = Endpoint(ma::eCapture, u"{m1}", u"Mic");
    // A clock half a percent fast delivers 32000 * 1.005 = 32160 samples in a second of test time.
    spec.drift = 0.005;
    ma::AddEndpointForTesting(spec);
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    Frames frames;
    ASSERT_TRUE(Start(c, &frames));
    std::vector<ZelTime> times;
    // Steps until the first and the last delivery lie more than 10 s apart. Stopping sooner would
    // leave the measuring window open and nothing would be logged.
    while (times.empty() || times.back() - times.front() <= 10 * kSec)
        times.push_back(StepDevice(u"{m1}", Tid(c)));
    ZelAudioCapturerStop(c);
    // The window closes at the first delivery more than 10 s after the
    // first; the samples before that delivery count.
    const ZelUint64 k = times.size() - 1;
    // Each delivery holds 320 samples and the times are in nanoseconds, hence the factor of
    // 1000000000. Multiplying in 64 bits before dividing keeps the precision: about a thousand
    // deliveries give some 3.2e14, far below the limit.
    const ZelUint32 expected = (ZelUint32)(320u * k * 1000000000u / (ZelUint64)(times.back() - times.front()));
    EXPECT_NEAR(expected, 32160, 2);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "clock skew"),
              std::vector<std::string>{"Audio capturer Mic ({m1}) clock skew " + std::to_string(expected) +
                                       " samples/sec"});
    EXPECT_EQ(ZelAudioCapturerGetMeasuredSampleRate(c), expected);
}

// Packets --------------------------------------------------------------------------------------

TEST_F(AudioCapturerTest, OversizedPacketsGoInPiecesAndEmptyOnesAreReported)
{
    ma::EndpointSpec spec = Endpoint(ma::eCapture, u"{m1}", u"Mic");
    spec.source = ma::Source::Sine;
    ma::AddEndpointForTesting(spec);
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    Frames frames;
    ASSERT_TRUE(Start(c, &frames, 32000, 1, 40));
    // Each entry gives a packet's flags, its extra delay and its number of frames. Without a
    // number the packet has the usual 320.
    ma::ScriptPacketsForTesting(u"{m1}", {{0, 0, 20000u}, {0, 0, 0u}, {ma::AUDCLNT_BUFFERFLAGS_SILENT, 0, std::nullopt},
                                          {ma::AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, 0, std::nullopt}});
    for (int i = 0; i < 4; ++i)
        StepDevice(u"{m1}", Tid(c));
    ZelAudioCapturerStop(c);
    // The buffer holds half a second at 32 kHz. A packet of 20000 therefore goes through as 16000
    // and then 4000, with one warning and nothing lost, as the frame count below shows.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Buffer size"),
              std::vector<std::string>{"Buffer size 16000 is insufficient for 20000 frames (Mic)"});
    // A packet of zero frames is reported and adds no samples, and capture goes on.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "No captured frames"),
              std::vector<std::string>{"No captured frames are available for Mic"});
    // The silent packet and the one with the timestamp error are only logged. Their 320 samples
    // each still count, which makes 20640 in all: sixteen frames and 160 samples over.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "Silence Detected").size(), 1u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Timestamp error for Mic").size(), 1u);
    // 20000 + 320 + 320 samples: sixteen whole frames of 1280.
    EXPECT_EQ(frames.Size(), 16u);
}

TEST_F(AudioCapturerTest, AnEndpointThatRefusesItsOwnFormatFailsToStart)
{
    ma::EndpointSpec spec =
        Endpoint(ma::eCapture, u"{m1}", u"Mic",
                 ma::MakeWaveFormat(ma::WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32, ma::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    // The endpoint answers with a similar format and not with a plain yes, and the start must
    // treat that as a refusal.
    spec.formatSupport = ma::FormatSupport::ClosestMatch;
    ma::AddEndpointForTesting(spec);
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(ZelAudioCapturerStart(c, Frames::OnFrame, 32000, 1, 16, 40, nullptr));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Failed to get supported format"),
              std::vector<std::string>{"Failed to get supported format for Mic"});
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "OS specific failure").size(), 1u);
    // A failed start must leave the capturer as it was before, stopped and not counted as started.
    EXPECT_EQ(ZelAudioCapturerGetState(c), ZEL_AUDIO_CAPTURER_STATE_STOPPED);
    EXPECT_FALSE(ZelAudioCapturerIsStarted(c));
}

TEST_F(AudioCapturerTest, OpeningFailuresUndoAndAreNamed)
{
    // Each case makes a different step of opening fail. A failing initialization is reported with
    // the same text as a failing format query, so two cases share a line. The last case leaves the
    // endpoint alone and makes the creation of one event fail.
    struct Case
    {
        const char *text;
        std::function<void(ma::EndpointSpec *)> script;
    } cases[] = {
        {"Failed to activate device Mic", [](ma::EndpointSpec *s) { s->activateResult = media::E_FAIL; }},
        {"Failed to get format for Mic", [](ma::EndpointSpec *s) { s->mixFormatResult = media::E_FAIL; }},
        {"Failed to get format for Mic", [](ma::EndpointSpec *s) { s->initializeResult = media::E_FAIL; }},
        {"Failed to create shutdown event for Mic", [](ma::EndpointSpec *) { ma::FailEventCreationForTesting(1); }},
    };
    for (const Case &k : cases)
    {
        ma::ResetForTesting();
        log_->Clear();
        ma::EndpointSpec spec = Endpoint(ma::eCapture, u"{m1}", u"Mic");
        k.script(&spec);
        ma::AddEndpointForTesting(spec, false);
        // Lives on the stack and outside capturers_, so it is destructed at the end of the loop
        // body and not by TearDown.
        ZelAudioCapturer c;
        // Construction still succeeds in each case. The scripted failures show only when Start
        // opens the device.
        ASSERT_NE(ZelAudioCapturerConstruct(&c, "Mic", "{m1}", "Maker", nullptr, ZEL_FALSE, ZEL_FALSE,
                                            ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_FALSE(ZelAudioCapturerStart(&c, Frames::OnFrame, 32000, 1, 16, 40, nullptr));
        EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, k.text).size(), 1u) << k.text;
        // The general line must come once in addition to the one naming the failed step.
        EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Core Audio Capturer construction failed for Mic").size(), 1u);
        ZelAudioCapturerDestruct(&c);
    }
}

// Settings and identity -------------------------------------------------------------------------

TEST_F(AudioCapturerTest, MasterVolumeGoesToTheEndpoint)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Mic"));
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    ZelBool flag = ZEL_FALSE;
    // The return value says whether the query worked and the flag holds the answer, so both are
    // needed.
    EXPECT_TRUE(ZelAudioCapturerIsMasterVolumeSupported(c, &flag) && flag);
    EXPECT_TRUE(ZelAudioCapturerSetMasterVolume(c, 50));
    // Percent is scaled to the endpoint's range from 0 to 1, so 50 becomes 0.5.
    EXPECT_FLOAT_EQ(ma::VolumeForTesting(u"{m1}"), 0.5f);
    ZelUint32 percent = 0;
    EXPECT_TRUE(ZelAudioCapturerGetMasterVolume(c, &percent));
    EXPECT_EQ(percent, 50u);
    // The old value in the message is 100, so the endpoint began at full volume.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Master volume changed"),
              std::vector<std::string>{"Master volume changed: 100 --> 50"});
}

TEST_F(AudioCapturerTest, VirtualCapturerShowsItsOwnIdentityAndFollowsSwitches)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"First"));
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Second"));
    // Opened with the name and id of {m1}, but as a virtual capturer it shows fixed values for
    // name, id and maker. The real device appears only through the physical getters.
    ZelAudioCapturer *v = Open("First", "{m1}", ZEL_TRUE);
    ZelAudioCapturer *second = Open("Second", "{m2}");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(ZelAudioCapturerGetName(v), "Same as system");
    EXPECT_STREQ(ZelAudioCapturerGetId(v), "0");
    EXPECT_STREQ(ZelAudioCapturerGetManufacturer(v), "Default OS device");
    EXPECT_STREQ(ZelAudioCapturerGetPhysicalId(v), "{m1}");
    EXPECT_TRUE(ZelAudioCapturerIsVirtual(v));
    ASSERT_TRUE(ZelAudioCapturerSwitchVirtualDevice(v, second));
    EXPECT_STREQ(ZelAudioCapturerGetPhysicalId(v), "{m2}");
    EXPECT_STREQ(ZelAudioCapturerGetPhysicalName(v), "Second");

    // Switched while running: the capture moves with its callback and settings.
    Frames frames;
    // Set while stopped and checked after the switch, to show that the settings belong to the
    // virtual capturer and not to the device beneath it.
    ZelAudioCapturerSetVolume(v, 40);
    ZelAudioCapturerMute(v);
    ASSERT_TRUE(Start(v, &frames, 32000, 1, 10));
    // A second, stopped capturer on {m1}, which only tells the switch where to go.
    ZelAudioCapturer *first = Open("First", "{m1}");
    ASSERT_TRUE(ZelAudioCapturerSwitchVirtualDevice(v, first));
    WaitIdle(Tid(v));
    EXPECT_STREQ(ZelAudioCapturerGetPhysicalId(v), "{m1}");
    // Exactly one endpoint may run after the switch: the new one started, the old one released.
    EXPECT_TRUE(ma::EndpointInfoForTesting(u"{m1}").running);
    EXPECT_FALSE(ma::EndpointInfoForTesting(u"{m2}").running);
    StepDevice(u"{m1}", Tid(v));
    // The frame arrives in the object given to the original Start, without the test starting
    // anything again.
    EXPECT_EQ(frames.Size(), 1u);
    EXPECT_EQ(ZelAudioCapturerGetVolume(v), 40u);
    EXPECT_TRUE(ZelAudioCapturerIsMuted(v));
    EXPECT_EQ(ZelAudioCapturerGetPacketInterval(v), 10u);
}

TEST_F(AudioCapturerTest, OsFeaturesAreNotOfferedHere)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Mic"));
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    // Preset to true here and before each later query, so the false checked afterwards must have
    // been written by the call. Asking succeeds with the answer "no", while switching the feature
    // on fails.
    ZelBool flag = ZEL_TRUE;
    EXPECT_TRUE(ZelAudioCapturerIsVoiceProcessingSupported(c, &flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(ZelAudioCapturerSetVoiceProcessing(c, ZEL_TRUE));
    EXPECT_FALSE(ZelAudioCapturerSetAutoGain(c, ZEL_TRUE));
    flag = ZEL_TRUE;
    EXPECT_TRUE(ZelAudioCapturerGetVoiceProcessing(c, &flag));
    EXPECT_FALSE(flag);
    flag = ZEL_TRUE;
    EXPECT_TRUE(ZelAudioCapturerGetAutoGain(c, &flag));
    EXPECT_FALSE(flag);
    // Turning the request down must not fill the log with warnings.
    EXPECT_TRUE(log_->Find(ZEL_LOG_LEVEL_WARNING, "Voice Processing").empty());
}

// The raw-frame callback sees each frame before mute and gain; the format
// queries give what Start asked for; user data and the changeability queries.
TEST_F(AudioCapturerTest, QueriesAndTheRawFrameCallbackBeforeMute)
{
    ma::EndpointSpec spec = Endpoint(ma::eCapture, u"{m1}", u"Mic");
    spec.source = ma::Source::Sine;
    ma::AddEndpointForTesting(spec);
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ZelAudioCapturerGetUserData(c), nullptr);
    int marker = 0;
    ZelAudioCapturerSetUserData(c, &marker);
    EXPECT_EQ(ZelAudioCapturerGetUserData(c), &marker);
    // These three queries have the same signature and must behave alike, succeeding and writing
    // false over the true put there before.
    struct Query
    {
        const char *name;
        ZelBool (*query)(ZelAudioCapturer *, ZelBool *);
    } queries[] = {{"voice processing changeable", ZelAudioCapturerIsVoiceProcessingChangeable},
                   {"auto gain supported", ZelAudioCapturerIsAutoGainSupported},
                   {"auto gain changeable", ZelAudioCapturerIsAutoGainChangeable}};
    for (const Query &q : queries)
    {
        ZelBool flag = ZEL_TRUE;
        EXPECT_TRUE(q.query(c, &flag)) << q.name;
        EXPECT_FALSE(flag) << q.name;
    }

    // Static because the callback is a plain function pointer: a lambda converts to one only
    // without captures, and it may still name a static object. A static also survives a repeated
    // run in the same process, so its samples are cleared first.
    static Frames raw;
    {
        std::lock_guard<std::mutex> lock(raw.mutex);
        raw.samples.clear();
    }
    ZelAudioCapturerSetRawFrameCallback(c, [](ZelAudioCapturer *, const ZelMediaFrame *frame, void *) {
        Frames::OnFrame(nullptr, frame, &raw);
    });
    ZelAudioCapturerMute(c);
    Frames frames;
    // A frame of 20 ms at 16 kHz in two channels holds 320 * 2 = 640 samples.
    ASSERT_TRUE(Start(c, &frames, 16000, 2, 20));
    EXPECT_EQ(ZelAudioCapturerGetSampleRate(c), 16000u);
    EXPECT_EQ(ZelAudioCapturerGetNumChannels(c), 2u);
    EXPECT_EQ(ZelAudioCapturerGetBitsPerSample(c), 16u);
    // The limit of ten steps lets the test fail instead of looping forever if no frames come.
    for (int i = 0; i < 10 && frames.Size() < 2; ++i)
        StepDevice(u"{m1}", Tid(c));
    ZelAudioCapturerStop(c);
    ASSERT_GE(frames.Size(), 2u);
    std::lock_guard<std::mutex> lockRaw(raw.mutex);
    std::lock_guard<std::mutex> lock(frames.mutex);
    // One raw frame for each delivered frame, so the two lists can be compared index by index.
    ASSERT_EQ(raw.samples.size(), frames.samples.size());
    for (size_t i = 0; i < frames.samples.size(); ++i)
    {
        // The delivered frame is all zeros because of the mute, while the raw frame with the same
        // index still carries the sine. That shows the raw callback ran first.
        EXPECT_EQ(frames.samples[i], std::vector<ZelInt16>(640, 0)) << i;
        ASSERT_EQ(raw.samples[i].size(), 640u);
        EXPECT_GT(*std::max_element(raw.samples[i].begin(), raw.samples[i].end()), 1000) << i;
    }
}

TEST_F(AudioCapturerTest, CopiesOnlyStoppedCapturers)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Mic"));
    ZelAudioCapturer *c = Open("Mic", "{m1}");
    ASSERT_NE(c, nullptr);
    ZelAudioCapturer copy;
    // The source is stopped at this point, which is what makes a copy possible.
    ASSERT_NE(ZelAudioCapturerConstructCopy(&copy, c), nullptr);
    EXPECT_TRUE(ZelAudioCapturerEqual(&copy, c));
    EXPECT_STREQ(ZelAudioCapturerGetPhysicalId(&copy), "{m1}");
    Frames frames;
    ASSERT_TRUE(Start(c, &frames, 32000, 1, 10));
    // Assigning from a running capturer is refused with null.
    EXPECT_EQ(ZelAudioCapturerAssign(&copy, c), nullptr);
    ZelAudioCapturer other;
    // The copy constructor refuses in the same way. `other` was therefore never constructed and
    // must not be destructed.
    EXPECT_EQ(ZelAudioCapturerConstructCopy(&other, c), nullptr);
    ZelAudioCapturerStop(c);
    // The copy has no back end of its own to release.
    ZelAudioCapturerDestruct(&copy);
}

}  // namespace
