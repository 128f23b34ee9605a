// The detector end to end: tokens rendered as sound (tokgen.py, sox) played
// through the WAV back end at unlimited speed, the life cycle over the
// synthetic microphone, and one token through a private PulseAudio server.
// Every wait is for a state with a generous bound.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "PulsePeer.h"
#include "PwListenerLifecycle.h"
#include "PwSonicPipeline.h"
#include "SonicTestSupport.h"
#include "media/AudioEndpoint.h"

namespace ma = media::audio;
using Clock = std::chrono::steady_clock;

struct PwSonicTestAccess
{
    static uint64_t Fed(CPwSonicSDK& sdk) { return sdk.impl_->Pipeline()->SamplesFedForTesting(); }
    static bool CaptureRunning(CPwSonicSDK& sdk) { return sdk.impl_->CaptureRunning(); }
};

namespace {

using sonictest::Detector;
using Events = std::vector<std::string>;

// Waits (bounded) until the detector has fed at least samples more than
// before.
bool WaitFed(uint64_t before, uint64_t samples, std::chrono::seconds bound = std::chrono::seconds(60))
{
    const auto deadline = Clock::now() + bound;
    while (PwSonicTestAccess::Fed(Detector()) < before + samples)
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The reports of the whole file, played once (at unlimited or real speed),
// up to and without the stop report.
Events DetectFile(const std::string& path, bool unlimited = true)
{
    sonictest::Recorder rec;
    CPwSonicSDK& sdk = Detector();
    sdk.SetCallback(&rec);
    PwSonicCore::ResetWaveInForTesting();
    PwSonicCore::PlayWavFileForTesting(path, unlimited);
    const uint64_t samples = (std::filesystem::file_size(path) - 44) / 2;
    const uint64_t before = PwSonicTestAccess::Fed(sdk);
    sdk.Start();
    EXPECT_TRUE(WaitFed(before, samples)) << path;
    sdk.Stop();
    sdk.SetCallback(nullptr);
    PwSonicCore::ResetWaveInForTesting();
    Events events = rec.Events();
    EXPECT_FALSE(events.empty());
    if (!events.empty())
    {
        EXPECT_EQ(events.back(), "stop");
        events.pop_back();
    }
    return events;
}

// i:^1 for data symbols first .. last.
std::string Flip(int first, int last)
{
    std::string out = "--wrong ";
    for (int i = first; i <= last; ++i)
        out += std::to_string(i) + ":^1" + (i < last ? "," : "");
    return out;
}

class DetectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("QUORVEL_MEDIA_BACKEND");
        ma::ResetForTesting();
        PwSonicCore::ResetWaveInForTesting();
    }
    void TearDown() override
    {
        Detector().Stop();
        Detector().SetCallback(nullptr);
        ma::ResetForTesting();
        PwSonicCore::ResetWaveInForTesting();
    }
    sonictest::TempDir dir_;
};

TEST_F(DetectorTest, DecodesTokensRenderedAsSound)
{
    // Noise comes from fixed seeds: the preamble search has no floor above
    // the noise, and white noise of any level passes it about once in two
    // minutes, so a random recording would fail now and then. These are
    // recordings that do not.
    const Events abc12 = {"begin", "end abc12"};
    const std::string longToken = "AFbPCcKrhEVHH7YchcJ4UACwI";  // 25 characters, one repeat on air
    struct Case
    {
        const char* name;
        std::string args;
        Events want;
    };
    const Case cases[] = {
        {"clean", "--token abc12", abc12},
        {"white noise 20 dB below the tones", "--token abc12 --noise-db 20 --seed 1", abc12},
        {"tones 20 Hz high", "--token abc12 --detune 20", abc12},
        {"tones 20 Hz low", "--token abc12 --detune -20", abc12},
        {"repeats sent as symbol 32", "--token aaaaa", {"begin", "end aaaaa"}},
        {"second preamble tone not symbol 17", "--token abc12 --preamble 1,18", {}},
        {"first preamble tone not symbol 1", "--token abc12 --preamble 2,17", {}},
        {"twelve wrong symbols of five characters", "--token abc12 " + Flip(1, 12), abc12},
        {"thirteen wrong symbols of five characters", "--token abc12 " + Flip(1, 13), {"begin", "end "}},
        {"25 characters, nothing to correct", "--token " + longToken, {"begin", "end " + longToken}},
        {"seven characters, then five", "--token abcdefg --then abc12",
         {"begin", "end abcdefg", "begin", "end abc12"}},
        {"count 0", "--message 0,1,2", {"begin", "end "}},
        {"count 26", "--count 26 --token abcdefghijklmnopqrstuvwxy", {"begin", "end "}},
        {"one character by the worked example", "--message 1,1,2", {"begin", "end b"}},
        {"cut after ten data symbols", "--token abc12 --cut 10", {"begin", "end "}},
        {"a minute of noise", "--noise-only 60 --amplitude 0.1 --seed 3", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string wav = dir_ / "token.wav";
        ASSERT_TRUE(sonictest::Tokgen(wav, c.args));
        EXPECT_EQ(DetectFile(wav), c.want);
    }
}

TEST_F(DetectorTest, AFileAtRealSpeedDecodesToo)
{
    const std::string wav = dir_ / "token.wav";
    ASSERT_TRUE(sonictest::Tokgen(wav, "--token abc12 --lead 0.1 --tail 0.2"));
    const auto start = Clock::now();
    EXPECT_EQ(DetectFile(wav, false), (Events{"begin", "end abc12"}));
    // 2.1 s of audio cannot have been played in much less.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
}

TEST_F(DetectorTest, ARepeatSentAsItsOwnToneLosesTheVote)
{
    // Without the symbol-32 escape the repeated symbol's own tone is not
    // counted, and a 25-character token has no parity to restore it.
    const std::string token = "AFbPCcKrhEVHH7YchcJ4UACwI";
    const std::string wav = dir_ / "token.wav";
    ASSERT_TRUE(sonictest::Tokgen(wav, "--no-escape --token " + token));
    const Events events = DetectFile(wav);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "begin");
    EXPECT_NE(events[1], "end " + token);
}

TEST_F(DetectorTest, SoxRenderingDecodesToo)
{
    // sox renders the same tones on its own: one file per symbol,
    // concatenated after a lead-in of silence.
    std::string out;
    ASSERT_TRUE(sonictest::Tokgen(dir_ / "unused.wav", "--frequencies --token abc12", &out));
    std::istringstream in(out);
    const std::string sox = QUORVEL_SOX;
    std::string parts = dir_ / "lead.wav";
    ASSERT_TRUE(sonictest::Run(sox + " -n -r 48000 -b 16 -c 1 " + parts + " trim 0 0.3"));
    int i = 0;
    for (std::string f; in >> f; ++i)
    {
        const std::string part = dir_ / ("tone" + std::to_string(i) + ".wav");
        ASSERT_TRUE(sonictest::Run(sox + " -n -r 48000 -b 16 -c 1 " + part + " synth 0.055125 sine " + f, &out)) << out;
        parts += " " + part;
    }
    ASSERT_EQ(i, 33);
    const std::string tail = dir_ / "tail.wav";
    ASSERT_TRUE(sonictest::Run(sox + " -n -r 48000 -b 16 -c 1 " + tail + " trim 0 0.5"));
    const std::string token = dir_ / "sox.wav";
    ASSERT_TRUE(sonictest::Run(sox + " " + parts + " " + tail + " " + token, &out)) << out;
    EXPECT_EQ(DetectFile(token), (Events{"begin", "end abc12"}));

    // And with tokgen's noise, 20 dB below the tones, mixed in by sox.
    const std::string noise = dir_ / "noise.wav";
    const double seconds = double(std::filesystem::file_size(token) - 44) / 2 / 48000;
    ASSERT_TRUE(sonictest::Tokgen(noise, "--noise-only " + std::to_string(seconds) + " --amplitude 0.0707 --seed 1"));
    const std::string mixed = dir_ / "mixed.wav";
    ASSERT_TRUE(sonictest::Run(sox + " -m " + token + " " + noise + " " + mixed, &out)) << out;
    EXPECT_EQ(DetectFile(mixed), (Events{"begin", "end abc12"}));
}

TEST_F(DetectorTest, TokgenCodesAsLibfecDoes)
{
    // The renderer's parity is its own code; the codec tests hold ours to
    // libfec, so agreeing here ties all three together.
    std::vector<uint8_t> symbols = sonictest::TokgenSymbols("--token abc12");
    EXPECT_EQ(std::vector<uint8_t>(symbols.begin(), symbols.begin() + 7), (std::vector<uint8_t>{5, 0, 2, 8, 8, 7, 15}));
    PwRsCodec codec(7);
    EXPECT_EQ(codec.Decode(symbols.data()), 0);
}

// A synthetic microphone at the detector's format, the default one.
ma::EndpointSpec Microphone()
{
    ma::EndpointSpec spec;
    spec.flow = ma::eCapture;
    spec.id = u"mic";
    spec.friendlyName = u"Synthetic Microphone";
    spec.mixFormat = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 48000, 16);
    return spec;
}

TEST_F(DetectorTest, StopBeforeStartDoesNothing)
{
    sonictest::Recorder rec;
    ma::AddEndpointForTesting(Microphone(), false);
    Detector().SetCallback(&rec);
    Detector().Stop();
    EXPECT_TRUE(rec.Events().empty());
    EXPECT_EQ(PwSonicCore::WaveInStatsForTesting().opens, 0u);
}

TEST_F(DetectorTest, StartTwiceStartsOnceAndStopHandsBackEveryBuffer)
{
    sonictest::Recorder rec;
    ma::AddEndpointForTesting(Microphone(), false);
    CPwSonicSDK& sdk = Detector();
    sdk.SetCallback(&rec);
    const uint64_t before = PwSonicTestAccess::Fed(sdk);
    sdk.Start();
    sdk.Start();
    ASSERT_TRUE(WaitFed(before, 3 * 3072, std::chrono::seconds(20)));
    EXPECT_EQ(PwSonicCore::WaveInStatsForTesting().opens, 1u);
    EXPECT_EQ(ma::EndpointInfoForTesting(u"mic").clientsActivated, 1u);
    sdk.Stop();
    EXPECT_EQ(rec.Events(), Events{"stop"});
    const PwSonicCore::WaveInStats stats = PwSonicCore::WaveInStatsForTesting();
    EXPECT_EQ(stats.queued, 0u);
    EXPECT_EQ(stats.closes, 1u);
    EXPECT_FALSE(ma::EndpointInfoForTesting(u"mic").running);
    sdk.Stop();
    EXPECT_EQ(rec.Events(), Events{"stop"});

    // Started again, it captures again and stops once more.
    const uint64_t again = PwSonicTestAccess::Fed(sdk);
    sdk.Start();
    ASSERT_TRUE(WaitFed(again, 3072, std::chrono::seconds(20)));
    sdk.Stop();
    EXPECT_EQ(rec.Events(), (Events{"stop", "stop"}));
    EXPECT_EQ(PwSonicCore::WaveInStatsForTesting().queued, 0u);
}

TEST_F(DetectorTest, ADeviceThatFailsOpensAtTheNextStart)
{
    sonictest::Recorder rec;
    CPwSonicSDK& sdk = Detector();
    sdk.SetCallback(&rec);
    for (bool stopBetween : {false, true})
    {
        SCOPED_TRACE(stopBetween ? "stopped between" : "started twice");
        ma::ResetForTesting();
        PwSonicCore::ResetWaveInForTesting();
        ma::EndpointSpec broken = Microphone();
        broken.startResult = media::E_FAIL;
        ma::AddEndpointForTesting(broken, false);
        sdk.Start();
        EXPECT_FALSE(PwSonicTestAccess::CaptureRunning(sdk));
        EXPECT_EQ(PwSonicCore::WaveInStatsForTesting().opens, 1u);
        EXPECT_EQ(PwSonicCore::WaveInStatsForTesting().closes, 1u);
        if (stopBetween)
            sdk.Stop();

        ma::ResetForTesting();
        ma::AddEndpointForTesting(Microphone(), false);
        const uint64_t before = PwSonicTestAccess::Fed(sdk);
        sdk.Start();
        EXPECT_TRUE(PwSonicTestAccess::CaptureRunning(sdk));
        EXPECT_EQ(PwSonicCore::WaveInStatsForTesting().opens, 2u);
        EXPECT_TRUE(WaitFed(before, 3072, std::chrono::seconds(20)));
        sdk.Stop();
        EXPECT_FALSE(PwSonicTestAccess::CaptureRunning(sdk));
    }
    EXPECT_EQ(rec.Events(), (Events{"stop", "stop", "stop"}));
}

TEST_F(DetectorTest, DecodesATokenFromTheSyntheticMicrophone)
{
    const std::string wav = dir_ / "token.wav";
    ASSERT_TRUE(sonictest::Tokgen(wav, "--token abc12"));
    ma::EndpointSpec spec = Microphone();
    std::string error;
    ASSERT_TRUE(ma::PlayWavFileForTesting(&spec, wav, &error)) << error;
    ma::AddEndpointForTesting(spec, false);
    sonictest::Recorder rec;
    Detector().SetCallback(&rec);
    Detector().Start();
    // The device plays the file in a loop and, like a real one, drops what
    // arrives while no block is free: on a starved machine a pass can lose
    // blocks and end with an empty text, so up to three passes are read.
    bool decoded = false;
    for (size_t count = 2; !decoded && count <= 6 && rec.WaitForCount(count); count += 2)
    {
        const Events events = rec.Events();
        ASSERT_EQ(events[count - 2], "begin");
        decoded = events[count - 1] == "end abc12";
        if (!decoded) {
            EXPECT_EQ(events[count - 1], "end ") << "a pass may lose blocks, never decode another token";
        }
    }
    Detector().Stop();
    EXPECT_TRUE(decoded);
    EXPECT_EQ(rec.Events().back(), "stop");
}

TEST_F(DetectorTest, DecodesATokenThroughAPulseAudioServer)
{
    testpeers::PulsePeer peer;
    setenv("QUORVEL_MEDIA_BACKEND", "pulse", 1);
    ASSERT_TRUE(peer.Start()) << "the private server did not start; see " << peer.Dir();
    const std::string wav = dir_ / "token.wav";
    ASSERT_TRUE(sonictest::Tokgen(wav, "--token abc12 --lead 0.5 --tail 1"));
    sonictest::Recorder rec;
    Detector().SetCallback(&rec);
    Detector().Start();
    ASSERT_TRUE(PwSonicTestAccess::CaptureRunning(Detector()));
    std::thread feeder([&] {
        int out = open(peer.MicFifo().c_str(), O_WRONLY);
        int in = open(wav.c_str(), O_RDONLY);
        char buffer[4096];
        ssize_t n;
        if (in >= 0 && lseek(in, 44, SEEK_SET) == 44)
            while (out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0)
                if (write(out, buffer, size_t(n)) != n)
                    break;
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
    });
    EXPECT_TRUE(rec.WaitForCount(2));
    feeder.join();
    Detector().Stop();
    EXPECT_EQ(rec.Events(), (Events{"begin", "end abc12", "stop"}));
    unsetenv("QUORVEL_MEDIA_BACKEND");
}

// Takes the pipeline's reports and starts no device.
class Silent : public PwSonicCore::IPwListenerLifecycle
{
public:
    void SetCore(PwSonicCore::PwSonicPipeline*) override {}
    uint32_t BeginCapture() override { return 0; }
    void EndCapture() override { ++ends; }
    void OnTokenBegin() override {}
    void OnTokenChar(int) override {}
    void OnTokenEnd(int) override {}
    std::atomic<int> ends{0};
};

TEST(PipelineTest, ABufferThatDoesNotFitIsDroppedAndAnalysisGoesOn)
{
    Silent lifecycle;
    PwSonicCore::PwSonicPipeline pipeline(&lifecycle, 6144, 48000, 16, 1);
    ASSERT_TRUE(pipeline.Start());
    EXPECT_FALSE(pipeline.Start());
    std::vector<char> big(7000), right(6144);
    pipeline.PushCapture(big.data(), int(big.size()));
    pipeline.PushCapture(right.data(), 0);
    pipeline.PushCapture(right.data(), int(right.size()));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (pipeline.SamplesFedForTesting() < 3072 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(pipeline.SamplesFedForTesting(), 3072u);
    EXPECT_TRUE(pipeline.Stop());
    EXPECT_FALSE(pipeline.Stop());
    EXPECT_EQ(lifecycle.ends.load(), 1);
}

TEST(SonicLibraryTest, ExportsTheDetector)
{
    EXPECT_EQ(fnPwSonicSDK(), 42);
    EXPECT_EQ(nPwSonicSDK, 0);
    std::string out;
    ASSERT_TRUE(sonictest::Run(std::string("nm -D --defined-only ") + QUORVEL_SONIC_LIBRARY, &out)) << out;
    for (const char* symbol : {"_Z12fnPwSonicSDKv", "nPwSonicSDK", "_ZN11CPwSonicSDKC1Ev", "_ZN11CPwSonicSDK5StartEv",
                               "_ZN11CPwSonicSDK4StopEv", "_ZN11CPwSonicSDK11SetCallbackEP21PwListenerLifecycleCb",
                               "_ZN11CPwSonicSDK18onDetectTokenBeginEv", "_ZN11CPwSonicSDK17OnDetectTokenStopEv",
                               "_ZN11CPwSonicSDK16onDetectTokenEndEPKw"})
        EXPECT_NE(out.find(std::string(" ") + symbol + "\n"), std::string::npos) << symbol;
}

}  // namespace
