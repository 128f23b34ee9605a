// The endpoint service over a private PulseAudio server, in real time: every
// wait is for a state (a notice, a packet, bytes in a pipe) with a generous
// bound, so a loaded machine only makes the tests slower.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include "PulsePeer.h"
#include "media/AudioEndpoint.h"

namespace ma = media::audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kBound = std::chrono::seconds(10);

std::string Narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

// Records the notices as text ("added extra", "default 0 spk2", ...).
class Recorder : public ma::NotificationClient
{
public:
    media::HRESULT QueryInterface(const media::GUID&, void**) override { return media::E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    media::HRESULT OnDeviceStateChanged(const std::u16string& id, uint32_t state) override
    {
        return Add("state " + Narrow(id) + " " + std::to_string(state));
    }
    media::HRESULT OnDeviceAdded(const std::u16string& id) override { return Add("added " + Narrow(id)); }
    media::HRESULT OnDeviceRemoved(const std::u16string& id) override { return Add("removed " + Narrow(id)); }
    media::HRESULT OnDefaultDeviceChanged(ma::EDataFlow flow, ma::ERole, const std::u16string& id) override
    {
        return Add("default " + std::to_string(flow) + " " + Narrow(id));
    }
    media::HRESULT OnPropertyValueChanged(const std::u16string& id, ma::PropertyKey) override
    {
        return Add("property " + Narrow(id));
    }

    bool WaitFor(const std::string& notice)
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, kBound, [&] { return Count(notice) > 0; });
    }
    size_t CountOf(const std::string& notice)
    {
        std::lock_guard<std::mutex> lock(mu_);
        return Count(notice);
    }

    std::atomic<uint32_t> refs{1};

private:
    media::HRESULT Add(const std::string& notice)
    {
        std::lock_guard<std::mutex> lock(mu_);
        notices_.push_back(notice);
        cv_.notify_all();
        return media::S_OK;
    }
    size_t Count(const std::string& notice) const { return size_t(std::count(notices_.begin(), notices_.end(), notice)); }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> notices_;
};

// Keeps a recorder registered for a scope, so a failing test never leaves
// the service calling a recorder that has gone.
class Registration
{
public:
    Registration(ma::EnumeratorRef e, Recorder* rec) : e_(std::move(e)), rec_(rec)
    {
        EXPECT_EQ(e_->RegisterEndpointNotificationCallback(rec_), media::S_OK);
    }
    ~Registration() { e_->UnregisterEndpointNotificationCallback(rec_); }

private:
    ma::EnumeratorRef e_;
    Recorder* rec_;
};

struct Listed
{
    std::string id;
    std::string name;
};

std::vector<Listed> List(const ma::EnumeratorRef& e, ma::EDataFlow flow)
{
    std::unique_ptr<ma::EndpointCollection> c;
    EXPECT_EQ(e->EnumAudioEndpoints(flow, ma::DEVICE_STATE_ACTIVE, &c), media::S_OK);
    std::vector<Listed> out;
    uint32_t n = 0;
    if (!c || c->GetCount(&n) != media::S_OK)
        return out;
    for (uint32_t i = 0; i < n; ++i)
    {
        ma::EndpointRef ep;
        EXPECT_EQ(c->Item(i, &ep), media::S_OK);
        std::u16string id;
        ma::PropVariant name;
        EXPECT_EQ(ep->GetId(&id), media::S_OK);
        EXPECT_EQ(ep->GetProperty(ma::PropertyKey::FriendlyName, &name), media::S_OK);
        out.push_back({Narrow(id), Narrow(name.text)});
    }
    return out;
}

ma::EndpointRef Find(const ma::EnumeratorRef& e, ma::EDataFlow flow, const std::u16string& wanted)
{
    std::unique_ptr<ma::EndpointCollection> c;
    uint32_t n = 0;
    if (e->EnumAudioEndpoints(flow, ma::DEVICE_STATE_ACTIVE, &c) != media::S_OK || c->GetCount(&n) != media::S_OK)
        return nullptr;
    for (uint32_t i = 0; i < n; ++i)
    {
        ma::EndpointRef ep;
        std::u16string id;
        if (c->Item(i, &ep) == media::S_OK && ep->GetId(&id) == media::S_OK && id == wanted)
            return ep;
    }
    return nullptr;
}

class PulseEndpointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QUORVEL_MEDIA_BACKEND", "pulse", 1);
        ASSERT_TRUE(peer_.Start()) << "the private server did not start; see " << peer_.Dir();
        ASSERT_EQ(ma::CreateEnumerator(&e_), media::S_OK);
    }
    void TearDown() override
    {
        e_.reset();
        peer_.Stop();
        unsetenv("QUORVEL_MEDIA_BACKEND");
    }

    // An event-driven client of the endpoint, initialised at format.
    ma::AudioClientRef Open(ma::EDataFlow flow, const std::u16string& id, const ma::WaveFormat& format,
                            ma::EventRef* ready)
    {
        ma::EndpointRef ep = Find(e_, flow, id);
        EXPECT_TRUE(ep);
        if (!ep)
            return nullptr;
        ma::AudioClientRef client;
        EXPECT_EQ(ep->ActivateAudioClient(&client), media::S_OK);
        EXPECT_EQ(client->Initialize(ma::AUDCLNT_SHAREMODE_SHARED, ma::AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 400000, 0,
                                     format),
                  media::S_OK);
        *ready = ma::CreateEvent();
        EXPECT_EQ(client->SetEventHandle(*ready), media::S_OK);
        return client;
    }

    testpeers::PulsePeer peer_;
    ma::EnumeratorRef e_;
};

TEST_F(PulseEndpointTest, ListsSourcesWithoutMonitorsAndSinksByDescription)
{
    auto capture = List(e_, ma::eCapture);
    ASSERT_EQ(capture.size(), 1u);  // the sinks' monitors are no microphones
    EXPECT_EQ(capture[0].id, "mic");
    EXPECT_EQ(capture[0].name, "Pipe Microphone");
    auto render = List(e_, ma::eRender);
    ASSERT_EQ(render.size(), 2u);
    EXPECT_EQ(render[0].id, "spk");
    EXPECT_EQ(render[0].name, "Pipe Speaker");
    EXPECT_EQ(render[1].id, "spk2");
    EXPECT_EQ(render[1].name, "Null Speaker");

    // No vendor on these devices: an empty manufacturer, not a made-up one.
    ma::EndpointRef mic = Find(e_, ma::eCapture, u"mic");
    ASSERT_TRUE(mic);
    ma::PropVariant vendor;
    EXPECT_EQ(mic->GetProperty(ma::PropertyKey::Manufacturer, &vendor), media::S_OK);
    EXPECT_EQ(vendor.vt, ma::VT_EMPTY);

    // The defaults are the server's.
    std::string sink;
    ASSERT_TRUE(peer_.Pactl("get-default-sink", &sink));
    ma::EndpointRef def;
    std::u16string id;
    ASSERT_EQ(e_->GetDefaultAudioEndpoint(ma::eRender, ma::eCommunications, &def), media::S_OK);
    def->GetId(&id);
    EXPECT_EQ(Narrow(id) + "\n", sink);
    ASSERT_EQ(e_->GetDefaultAudioEndpoint(ma::eCapture, ma::eCommunications, &def), media::S_OK);
    def->GetId(&id);
    EXPECT_EQ(Narrow(id), "mic");

    // The mix format is the device's sample spec; any PCM format the server
    // converts is accepted, anything else gets the mix format as closest.
    ma::AudioClientRef client;
    ASSERT_EQ(Find(e_, ma::eRender, u"spk")->ActivateAudioClient(&client), media::S_OK);
    ma::WaveFormat mix;
    ASSERT_EQ(client->GetMixFormat(&mix), media::S_OK);
    EXPECT_EQ(mix.nChannels, 2);
    EXPECT_EQ(mix.nSamplesPerSec, 48000u);
    EXPECT_EQ(mix.wBitsPerSample, 16);
    std::optional<ma::WaveFormat> closest;
    EXPECT_EQ(client->IsFormatSupported(ma::AUDCLNT_SHAREMODE_SHARED,
                                        ma::MakeWaveFormat(ma::WAVE_FORMAT_IEEE_FLOAT, 1, 16000, 32), &closest),
              media::S_OK);
    EXPECT_EQ(client->IsFormatSupported(ma::AUDCLNT_SHAREMODE_SHARED,
                                        ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 2, 44100, 12), &closest),
              media::S_FALSE);
    ASSERT_TRUE(closest);
    EXPECT_EQ(closest->nSamplesPerSec, 48000u);
}

TEST_F(PulseEndpointTest, FollowsDevicesAndTheDefaultThroughTheServer)
{
    Recorder rec;
    Registration registration(e_, &rec);
    std::string module;
    ASSERT_TRUE(peer_.Pactl("load-module module-null-sink sink_name=extra", &module));
    ASSERT_TRUE(rec.WaitFor("added extra"));
    EXPECT_TRUE(Find(e_, ma::eRender, u"extra"));
    EXPECT_FALSE(Find(e_, ma::eCapture, u"extra.monitor"));  // its monitor is no microphone
    EXPECT_EQ(rec.CountOf("added extra.monitor"), 0u);

    ASSERT_TRUE(peer_.Pactl("unload-module " + module, nullptr));
    ASSERT_TRUE(rec.WaitFor("removed extra"));
    EXPECT_FALSE(Find(e_, ma::eRender, u"extra"));

    ASSERT_TRUE(peer_.Pactl("set-default-sink spk2", nullptr));
    ASSERT_TRUE(rec.WaitFor("default 0 spk2"));
    // Notices arrive in order: once a later change is heard, a repeated
    // default notice would have come before it.
    ASSERT_TRUE(peer_.Pactl("load-module module-null-sink sink_name=marker", nullptr));
    ASSERT_TRUE(rec.WaitFor("added marker"));
    EXPECT_EQ(rec.CountOf("default 0 spk2"), 1u);
    ma::EndpointRef def;
    ASSERT_EQ(e_->GetDefaultAudioEndpoint(ma::eRender, ma::eCommunications, &def), media::S_OK);
    std::u16string id;
    def->GetId(&id);
    EXPECT_EQ(id, u"spk2");

    EXPECT_EQ(rec.refs.load(), 2u);  // held while registered
}

TEST_F(PulseEndpointTest, VolumeIsTheChannelAverageOverTheNorm)
{
    ma::EndpointRef mic = Find(e_, ma::eCapture, u"mic");
    ASSERT_TRUE(mic);
    ASSERT_EQ(mic->SetMasterVolumeLevelScalar(0.5f), media::S_OK);
    std::string out;
    ASSERT_TRUE(peer_.Pactl("get-source-volume mic", &out));
    EXPECT_NE(out.find(" 50% "), std::string::npos) << out;
    float level = 0;
    ASSERT_EQ(mic->GetMasterVolumeLevelScalar(&level), media::S_OK);
    EXPECT_NEAR(level, 0.5f, 1e-4f);

    // Channels set apart: the reading is their average.
    ASSERT_TRUE(peer_.Pactl("set-sink-volume spk 20% 60%", nullptr));
    ASSERT_EQ(Find(e_, ma::eRender, u"spk")->GetMasterVolumeLevelScalar(&level), media::S_OK);
    EXPECT_NEAR(level, 0.4f, 1e-3f);
    EXPECT_EQ(mic->SetMasterVolumeLevelScalar(1.5f), media::E_INVALIDARG);
}

// sox's figure for a statistic of a raw mono 16-bit 48 kHz file.
double SoxStat(const std::string& path, const std::string& name)
{
    std::string out;
    EXPECT_TRUE(testpeers::PulsePeer::Run(
        std::string(QUORVEL_SOX) + " -t raw -r 48000 -e signed -b 16 -c 1 " + path + " -n stats", &out));
    auto at = out.find(name);
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 0 : std::atof(out.c_str() + at + name.size());
}

TEST_F(PulseEndpointTest, CapturesWhatThePipeSourceIsFed)
{
    const std::string tone = peer_.Dir() + "/tone.raw";
    ASSERT_TRUE(testpeers::PulsePeer::Run(std::string(QUORVEL_SOX) +
                                              " -n -t raw -r 48000 -e signed -b 16 -c 1 " + tone +
                                              " synth 0.5 sine 1000 gain -20",
                                          nullptr));
    const double soxRms = SoxStat(tone, "RMS lev dB");

    ma::EventRef ready;
    auto client = Open(ma::eCapture, u"mic", ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 48000, 16), &ready);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->GetCaptureClient(), media::S_OK);
    EXPECT_EQ(client->GetRenderClient(), media::E_NOINTERFACE);
    ASSERT_EQ(client->Start(), media::S_OK);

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

    // Samples until the tone has come and gone (or the bound passes).
    std::vector<int16_t> got;
    const auto deadline = Clock::now() + kBound;
    size_t loud = 0;
    while (Clock::now() < deadline && loud < 22000)
    {
        ma::WaitForEvents(&ready, 1, 200);
        const uint8_t* data = nullptr;
        uint32_t frames = 0, flags = 0;
        while (client->GetBuffer(&data, &frames, &flags) == media::S_OK && frames > 0)
        {
            const auto* s = reinterpret_cast<const int16_t*>(data);
            got.insert(got.end(), s, s + frames);
            loud += size_t(std::count_if(s, s + frames, [](int16_t v) { return v != 0; }));
            ASSERT_EQ(client->ReleaseBuffer(frames), media::S_OK);
        }
    }
    feeder.join();
    EXPECT_EQ(client->Stop(), media::S_OK);

    auto first = std::find_if(got.begin(), got.end(), [](int16_t v) { return v != 0; });
    auto last = std::find_if(got.rbegin(), got.rend(), [](int16_t v) { return v != 0; }).base();
    ASSERT_GT(last - first, 20000) << "captured " << got.size() << " samples";
    double sum = 0;
    for (auto it = first; it != last; ++it)
        sum += double(*it) * *it;
    const double rms = 20 * std::log10(std::sqrt(sum / double(last - first)) / 32768.0);
    EXPECT_NEAR(rms, soxRms, 1.0);
}

TEST_F(PulseEndpointTest, PlaysExactSamplesIntoThePipeSink)
{
    // The sink's own format at full volume: the server passes samples as
    // they are.
    const uint32_t frames = 12000;
    std::vector<int16_t> pattern(frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
    {
        pattern[2 * i] = int16_t(1 + (i * 7) % 30000);
        pattern[2 * i + 1] = int16_t(-pattern[2 * i]);
    }

    testpeers::SpeakerTap tap(peer_);
    ma::EventRef ready;
    auto client = Open(ma::eRender, u"spk", ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 2, 48000, 16), &ready);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->GetRenderClient(), media::S_OK);
    uint32_t bufferFrames = 0;
    ASSERT_EQ(client->GetBufferSize(&bufferFrames), media::S_OK);
    EXPECT_NEAR(double(bufferFrames), 48000 * 0.040, 48000 * 0.010);  // the 40 ms target

    // As the engine's playback thread does: start, then write 20 ms only
    // when the event says there is room, waiting for nothing else.
    ASSERT_EQ(client->Start(), media::S_OK);
    uint32_t written = 0;
    const auto deadline = Clock::now() + kBound;
    while (written < frames && Clock::now() < deadline)
    {
        ASSERT_EQ(ma::WaitForEvents(&ready, 1, uint32_t(std::chrono::milliseconds(kBound).count())), 0u)
            << "no room announced after " << written << " frames";
        uint32_t padding = 0;
        ASSERT_EQ(client->GetCurrentPadding(&padding), media::S_OK);
        const uint32_t n = std::min({bufferFrames - padding, frames - written, 48000u * 20 / 1000});
        if (n > 0)
        {
            uint8_t* data = nullptr;
            ASSERT_EQ(client->GetRenderBuffer(n, &data), media::S_OK);
            std::memcpy(data, pattern.data() + 2 * written, size_t(n) * 4);
            ASSERT_EQ(client->ReleaseRenderBuffer(n, 0), media::S_OK);
            written += n;
        }
    }
    ASSERT_EQ(written, frames);

    bool found = false;
    while (!(found = tap.Heard(pattern)) && Clock::now() < deadline)
        ma::WaitForEvents(&ready, 1, 100);
    EXPECT_TRUE(found) << "heard " << tap.Samples() / 2 << " frames; " << tap.Where(pattern) << "\nserver:\n"
                       << peer_.LogTail();
    client->Stop();
}

TEST_F(PulseEndpointTest, AKilledServerTakesItsDevicesAndHangsNothing)
{
    Recorder rec;
    Registration registration(e_, &rec);
    ma::EventRef ready;
    auto client = Open(ma::eCapture, u"mic", ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 48000, 16), &ready);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->Start(), media::S_OK);
    ma::EndpointRef mic = Find(e_, ma::eCapture, u"mic");

    peer_.Stop(true);
    for (const char* id : {"mic", "spk", "spk2"})
        ASSERT_TRUE(rec.WaitFor(std::string("removed ") + id)) << id;
    EXPECT_TRUE(List(e_, ma::eCapture).empty());
    EXPECT_TRUE(List(e_, ma::eRender).empty());
    ma::EndpointRef def;
    EXPECT_EQ(e_->GetDefaultAudioEndpoint(ma::eRender, ma::eCommunications, &def), ma::E_NOTFOUND);

    // Everything still held answers at once that the device has gone.
    const uint8_t* data = nullptr;
    uint32_t frames = 0, flags = 0, padding = 0;
    EXPECT_EQ(client->GetBuffer(&data, &frames, &flags), ma::AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(client->GetCurrentPadding(&padding), ma::AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(client->Stop(), ma::AUDCLNT_E_DEVICE_INVALIDATED);
    float level = 0;
    EXPECT_EQ(mic->GetMasterVolumeLevelScalar(&level), ma::AUDCLNT_E_DEVICE_INVALIDATED);
    ma::AudioClientRef again;
    EXPECT_EQ(mic->ActivateAudioClient(&again), ma::AUDCLNT_E_DEVICE_INVALIDATED);
    ma::EnumeratorRef none;
    EXPECT_NE(ma::CreateEnumerator(&none), media::S_OK);
    EXPECT_FALSE(ma::EndpointServiceAvailable());
}

}  // namespace
