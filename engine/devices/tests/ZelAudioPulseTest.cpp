// The audio managers over a private PulseAudio server: what they list, how
// they follow devices plugged, unplugged and made default, and the master
// volume as the server sees it. The managers poll on test time; the server's
// notices arrive in real time, so each step waits until a recorder
// registered after the managers has heard the notice (notices reach the
// clients in registration order) before moving the managers' clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PulsePeer.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioCapturerManager.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelAudioPlaybackManager.h"
#include "ZelAudioPlaybackStream.h"
#include "ZelAudioTestSupport.h"
#include "ZelMediaFrame.h"

namespace {

using namespace devtest;
using namespace audiotest;
using Events = std::vector<std::string>;

struct PulseListener
{
    std::mutex mutex;
    Events events;
    static void Record(PulseListener *self, ZelUint32 event, const char *name, const char *physicalId)
    {
        static const char *const kinds[] = {"+", "-", "~"};
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(std::string(kinds[event]) + name + "|" + physicalId);
    }
    static void OnPlayback(ZelAudioPlaybackManager *, ZelUint32 event, ZelAudioPlaybackDevice *device, void *userData)
    {
        Record((PulseListener *)userData, event, ZelAudioPlaybackDeviceGetName(device),
               ZelAudioPlaybackDeviceGetPhysicalId(device));
    }
    static void OnCapture(ZelAudioCapturerManager *, ZelAudioCapturerManagerEvent event, ZelAudioCapturer *capturer,
                          void *userData)
    {
        Record((PulseListener *)userData, event, ZelAudioCapturerGetName(capturer), ZelAudioCapturerGetPhysicalId(capturer));
    }
    Events Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        Events out;
        out.swap(events);
        return out;
    }
};

// The endpoint notices as text, to know when the managers have had theirs.
class Heard : public ma::NotificationClient
{
public:
    media::HRESULT QueryInterface(const media::GUID &, void **) override { return media::E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    media::HRESULT OnDeviceStateChanged(const std::u16string &, uint32_t) override { return media::S_OK; }
    media::HRESULT OnDeviceAdded(const std::u16string &id) override { return Add("added " + Narrow(id)); }
    media::HRESULT OnDeviceRemoved(const std::u16string &id) override { return Add("removed " + Narrow(id)); }
    media::HRESULT OnDefaultDeviceChanged(ma::EDataFlow, ma::ERole, const std::u16string &id) override
    {
        return Add("default " + Narrow(id));
    }
    media::HRESULT OnPropertyValueChanged(const std::u16string &, ma::PropertyKey) override { return media::S_OK; }
    bool Has(const std::string &notice)
    {
        std::lock_guard<std::mutex> lock(mu_);
        return std::find(notices_.begin(), notices_.end(), notice) != notices_.end();
    }

private:
    static std::string Narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }
    media::HRESULT Add(const std::string &notice)
    {
        std::lock_guard<std::mutex> lock(mu_);
        notices_.push_back(notice);
        return media::S_OK;
    }
    std::mutex mu_;
    std::vector<std::string> notices_;
};

class AudioPulseTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        setenv("QUORVEL_MEDIA_BACKEND", "pulse", 1);
        ASSERT_TRUE(peer_.Start()) << "the private server did not start; see " << peer_.Dir();
        DevicesTest::SetUp();
        ZelAudioCapturerManagerConstruct(&mics_, nullptr);
        ZelAudioPlaybackManagerConstruct(&speakers_);
        ASSERT_TRUE(ZelAudioCapturerManagerStart(&mics_, PulseListener::OnCapture, &micEvents_));
        ASSERT_TRUE(ZelAudioPlaybackManagerStart(&speakers_, PulseListener::OnPlayback, &speakerEvents_));
        ASSERT_TRUE(WaitFor(Paused));
        ASSERT_EQ(ma::CreateEnumerator(&enumerator_), media::S_OK);
        ASSERT_EQ(enumerator_->RegisterEndpointNotificationCallback(&heard_), media::S_OK);
    }
    void TearDown() override
    {
        if (enumerator_)
            enumerator_->UnregisterEndpointNotificationCallback(&heard_);
        ZelAudioPlaybackManagerStop(&speakers_);
        ZelAudioCapturerManagerStop(&mics_);
        ZelAudioCapturerManagerDestruct(&mics_);
        DevicesTest::TearDown();
        peer_.Stop();
        unsetenv("QUORVEL_MEDIA_BACKEND");
    }
    static bool Paused()
    {
        return ZelAudioDeviceManagerCoreAudioGet()->pausedUntil.load() > ZelTimeGetCurrentMonotonicTime();
    }
    // Once the notice has reached the managers, one poll of theirs.
    void PollAfter(const std::string &notice)
    {
        ASSERT_TRUE(WaitFor([&] { return heard_.Has(notice); })) << notice;
        ZelTimeVirtualClockAdvance(10 * kMs);
        ASSERT_TRUE(WaitFor(Paused));
    }

    testpeers::PulsePeer peer_;
    ZelAudioCapturerManager mics_;
    ZelAudioPlaybackManager speakers_;
    PulseListener micEvents_, speakerEvents_;
    ma::EnumeratorRef enumerator_;
    Heard heard_;
};

TEST_F(AudioPulseTest, ManagersListTheServersDevicesAndFollowThem)
{
    EXPECT_EQ(micEvents_.Take(), (Events{"+Same as system|mic", "+Pipe Microphone|mic"}));
    EXPECT_EQ(speakerEvents_.Take(),
              (Events{"+Same as system|spk", "+Pipe Speaker|spk", "+Null Speaker|spk2"}));

    std::string module;
    ASSERT_TRUE(peer_.Pactl("load-module module-null-sink sink_name=extra sink_properties=device.description=Extra",
                            &module));
    PollAfter("added extra");
    EXPECT_EQ(speakerEvents_.Take(), (Events{"+Extra|extra"}));
    EXPECT_TRUE(micEvents_.Take().empty());  // its monitor is no microphone
    ASSERT_TRUE(peer_.Pactl("unload-module " + module, nullptr));
    PollAfter("removed extra");
    EXPECT_EQ(speakerEvents_.Take(), (Events{"-Extra|extra"}));

    ASSERT_TRUE(peer_.Pactl("set-default-sink spk2", nullptr));
    PollAfter("default spk2");
    EXPECT_EQ(speakerEvents_.Take(), (Events{"~Same as system|spk2"}));
    EXPECT_STREQ(ZelAudioPlaybackDeviceGetName(ZelAudioPlaybackManagerGetDefaultDevice(&speakers_)), "Null Speaker");
}

TEST_F(AudioPulseTest, MasterVolumeFiftyIsFiftyPercentOnTheServer)
{
    ZelAudioCapturer *mic = ZelAudioCapturerManagerGetDeviceAt(&mics_, 1);
    ASSERT_NE(mic, nullptr);
    ASSERT_STREQ(ZelAudioCapturerGetPhysicalId(mic), "mic");
    ASSERT_TRUE(ZelAudioCapturerSetMasterVolume(mic, 50));
    std::string out;
    ASSERT_TRUE(peer_.Pactl("get-source-volume mic", &out));
    EXPECT_NE(out.find(" 50% "), std::string::npos) << out;
}

struct Heard16
{
    std::mutex mutex;
    std::vector<ZelInt16> samples;
    size_t loud = 0;
    static void OnFrame(ZelAudioCapturer *, const ZelMediaFrame *frame, void *userData)
    {
        Heard16 *self = (Heard16 *)userData;
        ZelAudioSamples *block = ZelMediaFrameGetAudioSamples(frame);
        const ZelInt16 *data = ZelAudioSamplesGetData(block);
        const size_t n = ZelAudioSamplesGetNumSamples(block);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->samples.insert(self->samples.end(), data, data + n);
        self->loud += size_t(std::count_if(data, data + n, [](ZelInt16 v) { return v != 0; }));
    }
    size_t Loud()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return loud;
    }
};

TEST_F(AudioPulseTest, AToneFedToThePipeSourceArrivesAtItsLevel)
{
    const std::string tone = peer_.Dir() + "/tone.raw";
    ASSERT_TRUE(testpeers::PulsePeer::Run(std::string(QUORVEL_SOX) +
                                              " -n -t raw -r 48000 -e signed -b 16 -c 1 " + tone +
                                              " synth 0.5 sine 1000 gain -20",
                                          nullptr));
    std::string stats;
    ASSERT_TRUE(testpeers::PulsePeer::Run(
        std::string(QUORVEL_SOX) + " -t raw -r 48000 -e signed -b 16 -c 1 " + tone + " -n stats", &stats));
    const auto at = stats.find("RMS lev dB");
    ASSERT_NE(at, std::string::npos) << stats;
    const double soxRms = std::atof(stats.c_str() + at + 10);

    ZelAudioCapturer *mic = ZelAudioCapturerManagerGetDeviceAt(&mics_, 1);
    ASSERT_NE(mic, nullptr);
    ASSERT_STREQ(ZelAudioCapturerGetPhysicalId(mic), "mic");
    Heard16 heard;
    ASSERT_TRUE(ZelAudioCapturerStart(mic, Heard16::OnFrame, 48000, 1, 16, 20, &heard));
    std::thread feeder([&] {
        int out = open(peer_.MicFifo().c_str(), O_WRONLY);
        int in = open(tone.c_str(), O_RDONLY);
        char buffer[4096];
        ssize_t n;
        while (out >= 0 && in >= 0 && (n = read(in, buffer, sizeof buffer)) > 0)
            if (write(out, buffer, size_t(n)) != n)
                break;
        close(in);
        close(out);
    });
    // The capture thread keeps test time: each time it waits, the clock
    // moves on by one packet interval.
    const ZelThreadId tid = ZelThreadGetId(&mic->captureThread);
    const bool whole = WaitFor([&] {
        if (heard.Loud() >= 22000)
            return true;
        if (Idle(tid))
            ZelTimeVirtualClockAdvance(20 * kMs);
        return false;
    });
    feeder.join();
    ZelAudioCapturerStop(mic);
    ASSERT_TRUE(whole) << heard.Loud() << " non-zero samples";

    std::lock_guard<std::mutex> lock(heard.mutex);
    auto first = std::find_if(heard.samples.begin(), heard.samples.end(), [](ZelInt16 v) { return v != 0; });
    auto last = std::find_if(heard.samples.rbegin(), heard.samples.rend(), [](ZelInt16 v) { return v != 0; }).base();
    double sum = 0;
    for (auto it = first; it != last; ++it)
        sum += double(*it) * *it;
    const double rms = 20 * std::log10(std::sqrt(sum / double(last - first)) / 32768.0);
    EXPECT_NEAR(rms, soxRms, 1.0);
}

TEST_F(AudioPulseTest, AKilledServerTakesEveryDeviceAway)
{
    micEvents_.Take();
    speakerEvents_.Take();
    peer_.Stop(true);
    PollAfter("removed spk2");
    ASSERT_TRUE(WaitFor([&] { return heard_.Has("removed mic") && heard_.Has("removed spk"); }));
    ZelTimeVirtualClockAdvance(10 * kMs);
    ASSERT_TRUE(WaitFor(Paused));
    EXPECT_EQ(ZelAudioCapturerManagerGetNumDevices(&mics_), 0u);
    EXPECT_EQ(ZelAudioPlaybackManagerGetNumDevices(&speakers_), 0u);
}

TEST_F(AudioPulseTest, ASpeakerAtTheSinksFormatPlaysAStreamsExactSamples)
{
    ZelAudioPlaybackDevice *d = ZelAudioPlaybackManagerGetDeviceAt(&speakers_, 1);
    ASSERT_NE(d, nullptr);
    ASSERT_STREQ(ZelAudioPlaybackDeviceGetName(d), "Pipe Speaker");
    const ZelUint32 rate = testpeers::PulsePeer::kRate, channels = testpeers::PulsePeer::kSinkChannels;
    const ZelUint32 chunk = rate / 50 * channels;  // 20 ms
    // No zero sample anywhere, so the sink's silence cannot hide in it. The
    // stream goes on past the 300 ms looked for: the mixer holds its last
    // 5 ms back until more comes.
    auto sample = [](size_t i) { return ZelInt16(i % 2 == 0 ? 1 + (i / 2 * 7) % 30000 : -1 - (i / 2 * 13) % 30000); };
    std::vector<ZelInt16> pattern(15 * chunk);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = sample(i);

    testpeers::SpeakerTap tap(peer_);
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(d, rate, channels, 16, nullptr));
    ASSERT_EQ(ZelAudioPlaybackDeviceGetSampleRate(d), rate);
    ASSERT_EQ(ZelAudioPlaybackDeviceGetNumChannels(d), channels);
    ZelAudioPlaybackStream *s = ZelAudioPlaybackDeviceAddStream(d, 1);
    ASSERT_NE(s, nullptr);
    ZelAudioPlaybackStreamStart(s);

    // The render thread waits for the server's room notice in real time and
    // then pauses 5 ms on test time: each pause is ended by moving the clock
    // to its end. The stream is kept about 100 ms ahead of what was played.
    const ZelThreadId tid = ZelThreadGetId(&d->backEndThread);
    std::vector<ZelInt16> next(chunk);
    size_t fed = 0;
    const bool heard = WaitFor([&] {
        if (tap.Heard(pattern))
            return true;
        while (ZelAudioPlaybackStreamGetDelay(s) < 100 * kMs)
        {
            for (size_t i = 0; i < chunk; ++i)
                next[i] = sample(fed + i);
            Frame f(next.data(), chunk, rate, channels, ZelTime(fed / chunk) * 20 * kMs);
            EXPECT_TRUE(ZelAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
            fed += chunk;
        }
        const auto until = ma::WaitingUntilForTesting(tid);
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (until && *until != INT64_MAX && *until > now)
            ZelTimeVirtualClockAdvance(*until - now);
        return false;
    });
    ZelAudioPlaybackDeviceStop(d);
    EXPECT_TRUE(ZelAudioPlaybackDeviceRemoveStream(d, s));
    EXPECT_TRUE(heard) << "fed " << fed << " samples, the sink wrote " << tap.Samples() << "; " << tap.Where(pattern)
                       << "\nserver:\n"
                       << peer_.LogTail();
}

}  // namespace
