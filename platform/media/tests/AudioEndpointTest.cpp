// The synthetic audio endpoints: listing, format answers, capture packets in
// the client's format, render loopback and padding, events and notices.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/AudioEndpoint.h"
#include "media/WavFile.h"

namespace {

namespace ma = media::audio;
using media::HRESULT;

// A hand-moved clock: waits end at once when their deadline has passed.
class ManualTime : public media::TimeSource
{
public:
    class NoWaiter : public media::Waiter
    {
    public:
        bool WaitUntil(int64_t) override { return true; }
        void Wake() override {}
    };
    int64_t Now() override { return now.load(); }
    std::unique_ptr<media::Waiter> NewWaiter() override { return std::make_unique<NoWaiter>(); }
    std::atomic<int64_t> now{1000000000};
};

class AudioEndpointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ma::ResetForTesting();
        ma::SetTimeSource(&time_);
    }
    void TearDown() override
    {
        ma::SetTimeSource(nullptr);
        ma::ResetForTesting();
    }
    ma::EndpointRef Find(ma::EDataFlow flow, const std::u16string &id)
    {
        ma::EnumeratorRef e;
        EXPECT_EQ(ma::CreateEnumerator(&e), media::S_OK);
        std::unique_ptr<ma::EndpointCollection> c;
        EXPECT_EQ(e->EnumAudioEndpoints(flow, ma::DEVICE_STATE_ACTIVE, &c), media::S_OK);
        uint32_t n = 0;
        c->GetCount(&n);
        for (uint32_t i = 0; i < n; ++i)
        {
            ma::EndpointRef ep;
            c->Item(i, &ep);
            std::u16string got;
            ep->GetId(&got);
            if (got == id)
                return ep;
        }
        return nullptr;
    }
    ManualTime time_;
};

TEST_F(AudioEndpointTest, AnswersFormatQueriesAsScripted)
{
    ma::EndpointSpec spec;
    spec.id = u"{m}";
    spec.mixFormat = ma::MakeWaveFormat(ma::WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32);
    ma::AddEndpointForTesting(spec, false);
    ma::AudioClientRef client;
    ASSERT_EQ(Find(ma::eCapture, u"{m}")->ActivateAudioClient(&client), media::S_OK);
    std::optional<ma::WaveFormat> closest;
    EXPECT_EQ(client->IsFormatSupported(0, ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 2, 48000, 16), &closest),
              media::S_OK);
    EXPECT_EQ(client->IsFormatSupported(0, ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 32000, 16), &closest),
              media::S_FALSE);
    ASSERT_TRUE(closest.has_value());
    EXPECT_EQ(closest->nSamplesPerSec, 48000u);
    EXPECT_EQ(client->Initialize(0, ma::AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 100000, 0,
                                 ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 32000, 16)),
              ma::AUDCLNT_E_UNSUPPORTED_FORMAT);
}

TEST_F(AudioEndpointTest, CapturePacketsComeEveryPeriodInTheClientsFormat)
{
    ma::EndpointSpec spec;
    spec.id = u"{m}";
    spec.mixFormat = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 32000, 16);
    spec.source = ma::Source::Samples;
    spec.samples = {0.25f, -0.25f};
    ma::AddEndpointForTesting(spec, false);
    ma::AudioClientRef client;
    ASSERT_EQ(Find(ma::eCapture, u"{m}")->ActivateAudioClient(&client), media::S_OK);
    ASSERT_EQ(client->Initialize(0, ma::AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 1600000, 0, spec.mixFormat), media::S_OK);
    uint32_t frames = 0;
    ASSERT_EQ(client->GetBufferSize(&frames), media::S_OK);
    EXPECT_EQ(frames, 5120u);  // 160 ms
    ma::EventRef ready = ma::CreateEvent();
    ASSERT_EQ(client->SetEventHandle(ready), media::S_OK);
    ASSERT_EQ(client->Start(), media::S_OK);
    EXPECT_EQ(ma::WaitForEvents(&ready, 1, 0), ma::WAIT_TIMEOUT);
    time_.now += 10000000;
    EXPECT_EQ(ma::WaitForEvents(&ready, 1, 0), 0u);
    const uint8_t *data = nullptr;
    uint32_t flags = 0;
    ASSERT_EQ(client->GetBuffer(&data, &frames, &flags), media::S_OK);
    EXPECT_EQ(frames, 320u);
    int16_t first[2];
    memcpy(first, data, 4);
    EXPECT_EQ(first[0], 8192);
    EXPECT_EQ(first[1], -8192);
    uint32_t padding = 0;
    client->GetCurrentPadding(&padding);
    EXPECT_EQ(padding, 320u);
    EXPECT_EQ(client->ReleaseBuffer(frames), media::S_OK);
    EXPECT_EQ(client->GetBuffer(&data, &frames, &flags), ma::AUDCLNT_S_BUFFER_EMPTY);
}

// A sox-made stereo WAV file as the capture source: packets carry the file's
// samples in its own rate and channel count, from the first one on, and the
// file loops. A file the reader does not take is refused with its reason.
TEST_F(AudioEndpointTest, CaptureCanPlayAWavFile)
{
    char folder[] = "/tmp/endpoint-wav-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/tone.wav";
    ASSERT_EQ(std::system((std::string(QUORVEL_SOX) + " -n -r 16000 -c 2 -b 16 -e signed-integer " + path +
                           " synth 0.015 sine 500 sine 900 vol 0.7").c_str()),
              0);
    ma::EndpointSpec spec;
    spec.id = u"{w}";
    std::string error;
    ASSERT_TRUE(ma::PlayWavFileForTesting(&spec, path, &error)) << error;
    EXPECT_EQ(spec.mixFormat.nSamplesPerSec, 16000u);
    EXPECT_EQ(spec.mixFormat.nChannels, 2u);
    media::wav::Header header;
    std::vector<int16_t> file;
    ASSERT_TRUE(media::wav::ReadFile(path, &header, &file, &error)) << error;
    ASSERT_EQ(file.size(), 480u);  // 240 frames of two channels
    ma::AddEndpointForTesting(spec, false);
    ma::AudioClientRef client;
    ASSERT_EQ(Find(ma::eCapture, u"{w}")->ActivateAudioClient(&client), media::S_OK);
    ASSERT_EQ(client->Initialize(0, ma::AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 1600000, 0, spec.mixFormat), media::S_OK);
    ASSERT_EQ(client->Start(), media::S_OK);
    std::vector<int16_t> captured;
    for (int period = 0; period < 2; ++period)
    {
        time_.now += 10000000;
        const uint8_t *data = nullptr;
        uint32_t frames = 0, flags = 0;
        ASSERT_EQ(client->GetBuffer(&data, &frames, &flags), media::S_OK);
        ASSERT_EQ(frames, 160u);
        const int16_t *samples = reinterpret_cast<const int16_t *>(data);
        captured.insert(captured.end(), samples, samples + 2 * frames);
        client->ReleaseBuffer(frames);
    }
    for (size_t i = 0; i < captured.size(); ++i)
        ASSERT_EQ(captured[i], file[i % file.size()]) << i;
    std::string text = std::string(folder) + "/text.wav";
    ASSERT_EQ(std::system(("echo not a wave > " + text).c_str()), 0);
    EXPECT_FALSE(ma::PlayWavFileForTesting(&spec, text, &error));
    EXPECT_NE(error.find(text), std::string::npos) << error;
    std::system((std::string("rm -rf ") + folder).c_str());
}

TEST_F(AudioEndpointTest, RenderKeepsExactlyWhatWasWrittenAndCountsUnderruns)
{
    ma::EndpointSpec spec;
    spec.flow = ma::eRender;
    spec.id = u"{s}";
    ma::AddEndpointForTesting(spec, false);
    ma::AudioClientRef client;
    ASSERT_EQ(Find(ma::eRender, u"{s}")->ActivateAudioClient(&client), media::S_OK);
    ASSERT_EQ(client->Initialize(0, ma::AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 400000, 0, spec.mixFormat), media::S_OK);
    ASSERT_EQ(client->GetRenderClient(), media::S_OK);
    ASSERT_EQ(client->Start(), media::S_OK);
    uint8_t *out = nullptr;
    ASSERT_EQ(client->GetRenderBuffer(400, &out), media::S_OK);
    for (int i = 0; i < 800; ++i)
        out[i] = uint8_t(i);
    ASSERT_EQ(client->ReleaseRenderBuffer(400, 0), media::S_OK);
    EXPECT_EQ(client->GetRenderBuffer(1000, &out), ma::AUDCLNT_E_BUFFER_TOO_LARGE);
    time_.now += 10000000;
    uint32_t padding = 0;
    client->GetCurrentPadding(&padding);
    EXPECT_EQ(padding, 80u);
    time_.now += 10000000;
    client->GetCurrentPadding(&padding);
    EXPECT_EQ(padding, 0u);
    EXPECT_EQ(ma::EndpointInfoForTesting(u"{s}").underruns, 1u);
    std::vector<uint8_t> loop = ma::LoopbackForTesting(u"{s}");
    ASSERT_EQ(loop.size(), 800u);
    EXPECT_EQ(loop[799], uint8_t(799));
}

class CountingClient : public ma::NotificationClient
{
public:
    HRESULT QueryInterface(const media::GUID &, void **) override { return media::E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HRESULT OnDeviceStateChanged(const std::u16string &, uint32_t) override { return ++states, media::S_OK; }
    HRESULT OnDeviceAdded(const std::u16string &) override { return ++added, media::S_OK; }
    HRESULT OnDeviceRemoved(const std::u16string &) override { return ++removed, media::S_OK; }
    HRESULT OnDefaultDeviceChanged(ma::EDataFlow, ma::ERole role, const std::u16string &) override
    {
        EXPECT_EQ(role, ma::eCommunications);
        return ++defaults, media::S_OK;
    }
    HRESULT OnPropertyValueChanged(const std::u16string &, ma::PropertyKey key) override
    {
        properties += key == ma::PropertyKey::FriendlyName;
        return media::S_OK;
    }
    std::atomic<int> refs{1}, states{0}, added{0}, removed{0}, defaults{0}, properties{0};
};

TEST_F(AudioEndpointTest, NoticesReachRegisteredClientsOnTheServiceThread)
{
    ma::EnumeratorRef e;
    ASSERT_EQ(ma::CreateEnumerator(&e), media::S_OK);
    CountingClient client;
    ASSERT_EQ(e->RegisterEndpointNotificationCallback(&client), media::S_OK);
    EXPECT_EQ(client.refs.load(), 2);
    ma::EndpointSpec spec;
    spec.id = u"{m}";
    ma::AddEndpointForTesting(spec);
    ma::RenameEndpointForTesting(u"{m}", u"Renamed");
    ma::RemoveEndpointForTesting(u"{m}");
    ma::FlushNoticesForTesting();
    EXPECT_EQ(client.properties.load(), 1);
    EXPECT_EQ(client.added.load(), 1);
    EXPECT_EQ(client.removed.load(), 1);
    EXPECT_EQ(client.states.load(), 2);
    EXPECT_EQ(client.defaults.load(), 2);  // became the default, then none
    ASSERT_EQ(e->UnregisterEndpointNotificationCallback(&client), media::S_OK);
    EXPECT_EQ(client.refs.load(), 1);
    ma::SendDefaultDeviceNoticesForTesting(ma::eCapture, 3);
    ma::FlushNoticesForTesting();
    EXPECT_EQ(client.defaults.load(), 2);
}

TEST_F(AudioEndpointTest, TheSettingChoosesTheImplementation)
{
    EXPECT_TRUE(ma::EndpointServiceAvailable());
    setenv("QUORVEL_MEDIA_BACKEND", "pulse", 1);
    EXPECT_FALSE(ma::EndpointServiceAvailable());
    ma::EnumeratorRef e;
    EXPECT_NE(ma::CreateEnumerator(&e), media::S_OK);
    setenv("QUORVEL_MEDIA_BACKEND", "synthetic", 1);
    EXPECT_TRUE(ma::EndpointServiceAvailable());
    unsetenv("QUORVEL_MEDIA_BACKEND");
}

}  // namespace
