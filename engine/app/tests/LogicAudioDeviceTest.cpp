// The call's audio outside a call, over the platform's synthetic audio
// endpoints on the virtual clock: the echo-cancellation and gain-control
// switches and the headset-pair request, the volume requests while the
// pre-call tests run, the speaker mute without an endpoint, the ring tone,
// and acquired audio frames reaching the host as OUT 2810.
#include <string.h>

#include <algorithm>
#include <vector>

#include "AppLogicAudio.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "LogicDeviceSupport.h"
#include "ZelMediaFrame.h"
#include "ZelRemoteParticipant.h"

namespace {

using namespace logicdevicetest;

std::vector<unsigned char> MonoWave(ZelUint32 frames) { return SquareWaveImage(frames, 6000); }

class LogicAudioDevices : public LogicDevicesTest
{
  protected:
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        LogicDevicesTest::TearDown();
    }
    static ZelUint32 Request(ZelUint32 id, void *block, ZelUint32 size)
    {
        return SarvoClientSendRequest(id, block, size);
    }
    ZelUint32 Volume(ZelUint32 id, ZelUint32 value)
    {
        return Request(id, &value, sizeof(value));
    }
    void Test(ZelUint32 id, const void *block, ZelUint32 size)
    {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS);
        ASSERT_TRUE(SarvoClientSendEvent(id, const_cast<void *>(block), size));
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, before + 1);
    }
    void Event(ZelUint32 id, ZelUint8 value)
    {
        ASSERT_TRUE(SarvoClientSendEvent(id, &value, 1));
        Barrier();
    }
    static ZelUint32 RendererPercent() { return ZelAppRendererGetSpeakerVolume(&AppLogicGetApp(&appLogic)->renderer); }
    static size_t Loud(const std::u16string &id)
    {
        size_t loud = 0;
        for (unsigned char b : ma::LoopbackForTesting(id)) loud += b != 0 && b != 0xFF;
        return loud;
    }
};

TEST_F(LogicAudioDevices, EchoCancellationSwitchAndRecommendation)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();
    Barrier();
    unsigned char record[12] = {};
    EXPECT_EQ(2u, Request(SARVO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, record, 8));
    EXPECT_EQ(1u, log_->Count("Parameter size is invalid!"));
    record[8] = 7;
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, record, sizeof(record)));
    EXPECT_EQ(0u, record[8]);

    const bool echo = DeviceSelectionManagerEchoCancellationEnabled() != ZEL_FALSE;
    ASSERT_TRUE(echo);
    // The current value changes nothing.
    Event(SARVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, 1);
    EXPECT_EQ(0u, log_->Count("Echo cancellation enabled"));
    EXPECT_EQ(0u, log_->Count("Echo cancellation disabled"));
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    // Off: the flag and the setting follow; gain control keeps its value.
    const ZelBool agc = DeviceSelectionManagerAgcEnabled();
    Event(SARVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, 0);
    EXPECT_EQ(1u, log_->Count("Echo cancellation disabled"));
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_EQ(0u, AppConfigurationGetEchoCancellation(&appConfig));
    EXPECT_EQ(agc, DeviceSelectionManagerAgcEnabled());
    // The pair is not a headset pair: with the override it is switched back on.
    LogicUpdateEchoCancellationSetting(&appLogic, ZEL_FALSE);
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_TRUE(WaitLog("Selected pair of audio devices are not recommended. Echo cancellation is kept "
                        "disabled(default or current user setting)"));
    LogicUpdateEchoCancellationSetting(&appLogic, ZEL_TRUE);
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_TRUE(WaitLog("Echo cancellation is enabled for the selected pair of non-recommended audio devices"));
    EXPECT_EQ(1u, AppConfigurationGetEchoCancellation(&appConfig));
}

// A known headset's microphone and speaker: echo cancellation is not
// recommended for the pair and the recommendation switches it off.
TEST_F(LogicAudioDevices, AHeadsetPairTurnsEchoCancellationOff)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Microphone (Plantronics P420)"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Speakers (Plantronics P420)"), false);
    StartEngine();
    Barrier();
    // The selection starts the headset without echo cancellation; the host
    // switches it on.
    Event(SARVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, 1);
    ASSERT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    const ZelInt32 microphone = DeviceSelectionManagerGetSelectedDeviceIndex(kMicrophone);
    const ZelInt32 speaker = DeviceSelectionManagerGetSelectedDeviceIndex(kSpeaker);
    ASSERT_GE(microphone, 0);
    ASSERT_GE(speaker, 0);
    unsigned char record[12] = {};
    memcpy(record, &speaker, 4);
    memcpy(record + 4, &microphone, 4);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, record, sizeof(record)));
    EXPECT_EQ(1u, record[8]);
    // The event thread is idle: the device events' call runs as they would run it.
    LogicUpdateEchoCancellationSetting(&appLogic, ZEL_FALSE);
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_EQ(0u, AppConfigurationGetEchoCancellation(&appConfig));
    EXPECT_TRUE(WaitLog("Echo cancellation is disabled for the selected pair of recommended audio devices"));
    LogicUpdateEchoCancellationSetting(&appLogic, ZEL_TRUE);
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_TRUE(WaitLog("Echo cancellation kept disabled for the selected pair of recommended audio devices"));
}

TEST_F(LogicAudioDevices, MicrophoneVolumeIsRefusedWhileGainControlIsOn)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    StartEngine();
    ASSERT_TRUE(DeviceSelectionManagerAgcEnabled());
    const ZelUint32 master = AppConfigurationGetMicrophoneMasterVolume(&appConfig);
    const ZelUint32 gain = AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig);
    // Not in use: stored.
    EXPECT_EQ(0u, Volume(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, 30000));
    EXPECT_EQ(30000u, AppConfigurationGetMicrophoneMasterVolume(&appConfig));
    ASSERT_TRUE(AppConfigurationSetMicrophoneMasterVolume(&appConfig, master));
    ASSERT_TRUE(AppConfigurationSetMicrophoneStreamVolumeGain(&appConfig, gain));
    // In use by the microphone test.
    const ZelUint32 start = 1;
    Test(SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, &start, sizeof(start));
    ASSERT_TRUE(AppLogicMicrophoneTestRunning());
    EXPECT_EQ(SARVO_CLIENT_REQUEST_AGC_ON, Volume(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, 30000));
    EXPECT_EQ(master, AppConfigurationGetMicrophoneMasterVolume(&appConfig));
    EXPECT_EQ(gain, AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig));
    for (ZelUint32 value : {0u, 65535u, 70000u}) {
        EXPECT_EQ(0u, Volume(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, value)) << value;
        EXPECT_EQ(value > 65535u ? 65535u : value, AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig));
    }
    ZelUint32 small = 0;
    EXPECT_EQ(2u, Request(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, &small, 2));
}

// While the speaker test runs the volume reaches the renderer (which has no
// speaker outside a call: the full 200 % scale).
TEST_F(LogicAudioDevices, SpeakerVolumeScaleOnTheRenderersSpeaker)
{
    struct Case
    {
        const char16_t *name;
        ZelUint32 value, percent;
    } cases[] = {{u"Desk Speakers", 65535, 200}, {u"Desk Speakers", 26214, 80}};
    size_t round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ++round;
        ma::ResetForTesting();
        const std::u16string id = u"{s" + std::u16string(1, static_cast<char16_t>(u'0' + round)) + u"}";
        ma::AddEndpointForTesting(Endpoint(ma::eRender, id, c.name), false);
        StartEngine();
        // Not in a call and no test: stored, not applied.
        EXPECT_EQ(1u, Volume(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, 1000));
        EXPECT_EQ(1000u, AppConfigurationGetSpeakerVolume(&appConfig));
        static const std::vector<unsigned char> image = MonoWave(16000);
        const SarvoClientSoundRecord record{image.data(), static_cast<ZelUint32>(image.size())};
        Test(SARVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, &record, SARVO_CLIENT_SOUND_RECORD_SIZE);
        ASSERT_TRUE(AppLogicSpeakerTestRunning());
        EXPECT_EQ(0u, Volume(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, c.value));
        EXPECT_EQ(c.value, AppConfigurationGetSpeakerVolume(&appConfig));
        EXPECT_EQ(c.percent, RendererPercent());
        ZelUint32 read = 0;
        EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, &read, sizeof(read)));
        EXPECT_EQ(c.value, read);
        Test(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0);
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, round);
        {
            ClockPump pump;
            SarvoClientStop();
        }
    }
}

TEST_F(LogicAudioDevices, SpeakerMuteWithoutAnEndpointAndSoundsOutsideACall)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();
    ASSERT_EQ(nullptr, AppLogicGetApp(&appLogic));
    Event(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, 1);
    const auto muted = out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT);
    ASSERT_EQ(1u, muted.size());
    EXPECT_EQ(0u, muted[0].block[0]);
    EXPECT_EQ(1u, Word(muted[0].block, 4));
    // PLAY_SOUND outside a joined call: nothing, not even the end report.
    const std::vector<unsigned char> image = MonoWave(3200);
    const SarvoClientSoundRecord record = {image.data(), static_cast<ZelUint32>(image.size())};
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PLAY_SOUND, const_cast<SarvoClientSoundRecord *>(&record),
                                     sizeof(record)));
    Barrier();
    ZelTimeVirtualClockAdvance(500 * kMs);
    Barrier();
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE));
    EXPECT_FALSE(AppLogicAudioSoundBusy());
}

// The ring tone plays on the default speaker while the call is answered,
// repeating its sound; a second one is refused without a report; the tone
// ends with the answering state and reports once.
TEST_F(LogicAudioDevices, RingToneWhileAnswering)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();
    Barrier();
    appLogic.callState.store(APP_STATE_ANSWERING);
    static const std::vector<unsigned char> image = MonoWave(16000 / 10);  // 100 ms
    const SarvoClientSoundRecord record = {image.data(), static_cast<ZelUint32>(image.size())};
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PLAY_RINGTONE, const_cast<SarvoClientSoundRecord *>(&record),
                                     sizeof(record)));
    Barrier();
    ASSERT_TRUE(AppLogicAudioSoundBusy());
    EXPECT_TRUE(WaitLog("Using Desk Speakers to play ringtone"));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PLAY_RINGTONE, const_cast<SarvoClientSoundRecord *>(&record),
                                     sizeof(record)));
    Barrier();
    EXPECT_EQ(1u, log_->Count("Play Sound Thread created and busy!"));
    // The speaker renders the tone, and the tone goes on past the length of
    // its sound.
    ASSERT_TRUE(devtest::WaitFor([&] {
        ZelTimeVirtualClockAdvance(10 * kMs);
        return Loud(u"{s1}") > 0;
    }));
    for (int step = 0; step < 30; ++step) {
        ZelTimeVirtualClockAdvance(10 * kMs);
        std::this_thread::yield();
    }
    const size_t loud = Loud(u"{s1}");
    ASSERT_TRUE(devtest::WaitFor([&] {
        ZelTimeVirtualClockAdvance(10 * kMs);
        return Loud(u"{s1}") > loud;
    }));
    EXPECT_TRUE(AppLogicAudioSoundBusy());
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE));
    appLogic.callState.store(APP_STATE_IDLE);
    EXPECT_TRUE(devtest::WaitFor([&] {
        ZelTimeVirtualClockAdvance(10 * kMs);
        return out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE) != 0;
    }));
    Barrier();
    const auto done = out_.WithId(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE);
    ASSERT_EQ(1u, done.size());
    const void *address = nullptr;
    memcpy(&address, done[0].block.data(), sizeof(address));
    EXPECT_EQ(image.data(), address);
    EXPECT_TRUE(WaitLog("Stopped Desk Speakers after play ringtone"));
    EXPECT_FALSE(AppLogicAudioSoundBusy());
}

// The speaker a ring or calling tone plays on is unplugged mid-tone: the
// removal waits until the tone has let go of it, the tone ends while the
// call's state would keep it going and the host gets its image back;
// nothing plays on the freed device, and a new tone plays on what is left.
TEST_F(LogicAudioDevices, ATonesSpeakerUnpluggedEndsTheTone)
{
    const struct
    {
        const char *name;
        ZelUint32 state;
        ZelUint32 event;
        const char *using_;
        const char *disconnected;
    } cases[] = {
        {"ring tone", APP_STATE_ANSWERING, SARVO_CLIENT_IN_EVENT_PLAY_RINGTONE, "Using Desk Speakers to play ringtone",
         "Audio player is disconnected while playing ringing tone."},
        {"calling tone", APP_STATE_CALLING, SARVO_CLIENT_IN_EVENT_PLAY_CALLING_TONE,
         "Using Desk Speakers to play Callingtone", "Audio player is disconnected while playing Callingtone."},
    };
    // The room's speakers are the default; the tones ask for the desk's.
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s0}", u"Room Speakers"), false);
    StartEngine();
    Barrier();
    ASSERT_TRUE(AppConfigurationSetRingtoneDeviceName(&appConfig, "Desk Speakers"));
    static const std::vector<unsigned char> image = MonoWave(16000 / 10);
    const SarvoClientSoundRecord record = {image.data(), static_cast<ZelUint32>(image.size())};
    const std::string freedLine = "Audio Playback Device removed: Desk Speakers ({s1})";
    size_t round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const size_t done = out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE);
        ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), true);
        AudioPoll();
        ASSERT_TRUE(WaitLog("Audio Playback Device added: Desk Speakers ({s1})", round));
        appLogic.callState.store(c.state);
        ASSERT_TRUE(SarvoClientSendEvent(c.event, const_cast<SarvoClientSoundRecord *>(&record), sizeof(record)));
        ASSERT_TRUE(WaitLog(c.using_));
        const size_t loud = Loud(u"{s1}");
        ASSERT_TRUE(devtest::WaitFor([&] {
            ZelTimeVirtualClockAdvance(10 * kMs);
            return Loud(u"{s1}") > loud;
        }));
        ma::RemoveEndpointForTesting(u"{s1}");
        AudioPoll();
        ASSERT_TRUE(WaitLog(freedLine, round));
        ASSERT_TRUE(devtest::WaitFor([&] {
            ZelTimeVirtualClockAdvance(10 * kMs);
            return out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE) == done + 1;
        }));
        EXPECT_TRUE(WaitLog("Sound's speaker Desk Speakers is removed: stopping its sound", round));
        EXPECT_TRUE(WaitLog(c.disconnected));
        EXPECT_EQ(c.state, appLogic.callState.load());
        // The tone let go of the speaker before its manager freed it.
        const std::vector<std::string> lines = log_->Lines();
        const auto ended = std::find(lines.begin(), lines.end(), c.disconnected);
        const auto freed = std::find(lines.rbegin(), lines.rend(), freedLine);
        ASSERT_NE(ended, lines.end());
        EXPECT_LT(ended - lines.begin(), lines.rend() - freed - 1);
        EXPECT_TRUE(devtest::WaitFor([] { return !AppLogicAudioSoundBusy(); }));
        const auto ends = out_.WithId(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE);
        ASSERT_FALSE(ends.empty());
        const void *address = nullptr;
        memcpy(&address, ends.back().block.data(), sizeof(address));
        EXPECT_EQ(image.data(), address);
        // A new tone plays on the speaker that is left and ends with the
        // state.
        const size_t roomLoud = Loud(u"{s0}");
        ASSERT_TRUE(SarvoClientSendEvent(c.event, const_cast<SarvoClientSoundRecord *>(&record), sizeof(record)));
        ASSERT_TRUE(devtest::WaitFor([&] {
            ZelTimeVirtualClockAdvance(10 * kMs);
            return Loud(u"{s0}") > roomLoud;
        }));
        appLogic.callState.store(APP_STATE_IDLE);
        ASSERT_TRUE(devtest::WaitFor([&] {
            ZelTimeVirtualClockAdvance(10 * kMs);
            return out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE) == done + 2;
        }));
        EXPECT_TRUE(devtest::WaitFor([] { return !AppLogicAudioSoundBusy(); }));
    }
    ASSERT_TRUE(AppConfigurationSetRingtoneDeviceName(&appConfig, ""));
}

// The calling tone plays on the "Ringtone Device" named exactly, not on the
// default speaker, while the call is being placed.
TEST_F(LogicAudioDevices, CallingToneOnTheRingtoneDevice)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s2}", u"Ring Box"), false);
    StartEngine();
    Barrier();
    ASSERT_TRUE(AppConfigurationSetRingtoneDeviceName(&appConfig, "Ring Box"));
    appLogic.callState.store(APP_STATE_CALLING);
    static const std::vector<unsigned char> image = MonoWave(16000 / 10);
    const SarvoClientSoundRecord record = {image.data(), static_cast<ZelUint32>(image.size())};
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PLAY_CALLING_TONE,
                                     const_cast<SarvoClientSoundRecord *>(&record), sizeof(record)));
    Barrier();
    EXPECT_TRUE(WaitLog("About to Callingtone on Ring Box"));
    EXPECT_TRUE(WaitLog("Using Ring Box to play Callingtone"));
    ASSERT_TRUE(devtest::WaitFor([&] {
        ZelTimeVirtualClockAdvance(10 * kMs);
        return Loud(u"{s2}") > 0;
    }));
    EXPECT_EQ(0u, Loud(u"{s1}"));
    // The wait before calling keeps it going; idle ends it.
    appLogic.callState.store(APP_STATE_WAIT_CALLING);
    for (int step = 0; step < 10; ++step) ZelTimeVirtualClockAdvance(10 * kMs);
    EXPECT_TRUE(AppLogicAudioSoundBusy());
    appLogic.callState.store(APP_STATE_IDLE);
    EXPECT_TRUE(devtest::WaitFor([&] {
        ZelTimeVirtualClockAdvance(10 * kMs);
        return out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE) != 0;
    }));
    EXPECT_TRUE(WaitLog("Stopped Ring Box after play Callingtone"));
    ASSERT_TRUE(AppConfigurationSetRingtoneDeviceName(&appConfig, ""));
}

// A remote participant's audio frame as the renderer hands it over.
TEST_F(LogicAudioDevices, AcquiredFramesReachTheHost)
{
    StartEngine();
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelString name;
    ZelUri uri;
    ZelStringConstructCStr(&name, "Bob", allocator);
    ZelUriConstructCStr(&uri, "scxp:bob@example.com", allocator);
    ZelRemoteParticipant bob{};
    ASSERT_NE(nullptr, ZelRemoteParticipantCreate(&bob, &name, &uri, nullptr, nullptr, nullptr, allocator));
    ZelUriDestruct(&uri);
    ZelStringDestruct(&name);
    ZelRemoteSource sources[2] = {};
    for (ZelUint32 kind : {0u, 1u}) {
        ZelSource description;
        ZelSourceConstruct(&description, kind, 40 + kind, allocator);
        ASSERT_NE(nullptr, ZelRemoteSourceCreate(&sources[kind], &description, &bob, allocator));
        ZelSourceDestruct(&description);
    }
    // 320 samples of 16-bit mono audio.
    std::vector<ZelInt16> pcm(320);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<ZelInt16>(i * 97 - 15000);
    ZelAudioSamples samples;
    ASSERT_NE(nullptr, ZelAudioSamplesConstruct(&samples, 16, 8000, 1, allocator));
    ASSERT_TRUE(ZelAudioSamplesSetData(&samples, 320, pcm.data()));
    ZelMediaFrame frame;
    ASSERT_NE(nullptr, ZelMediaFrameConstructFromAudioSamples(&frame, &samples, 0, 0, allocator));
    frame.level = -20;
    frame.levelValid = 1;

    ReceivedAcquiredAudioFrame(nullptr, &sources[1], &frame, &appLogic);
    auto frames = out_.WithId(SARVO_CLIENT_OUT_EVENT_ACQUIRED_AUDIO_FRAME);
    ASSERT_EQ(1u, frames.size());
    const std::vector<unsigned char> &block = frames[0].block;
    ASSERT_EQ(932u, block.size());
    EXPECT_EQ("scxp:bob@example.com", Text(block, 0, 257));
    for (size_t i = strlen("scxp:bob@example.com"); i < 260; ++i) EXPECT_EQ(0u, block[i]) << i;
    EXPECT_EQ(41u, Word(block, 260));
    EXPECT_EQ(24u, Word(block, 264));
    EXPECT_EQ(static_cast<ZelUint32>(-20), Word(block, 268));
    EXPECT_EQ(16u, Word(block, 272));
    EXPECT_EQ(8000u, Word(block, 276));
    EXPECT_EQ(1u, Word(block, 280));
    EXPECT_EQ(320u, Word(block, 284));
    EXPECT_EQ(0, memcmp(block.data() + 288, pcm.data(), 640));
    EXPECT_EQ(0u, Word(block, 928));

    // A video source's frame and a stereo frame whose buffer is short are
    // dropped.
    ReceivedAcquiredAudioFrame(nullptr, &sources[0], &frame, &appLogic);
    EXPECT_EQ(1u, log_->Count("Bad media type in frame callback"));
    ZelAudioSamplesSetChannels(&samples, 2);
    ZelMediaFrame stereo;
    ASSERT_NE(nullptr, ZelMediaFrameConstructFromAudioSamples(&stereo, &samples, 0, 0, allocator));
    ReceivedAcquiredAudioFrame(nullptr, &sources[1], &stereo, &appLogic);
    EXPECT_EQ(1u, log_->Count("Size mismatch in audio frame"));
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_ACQUIRED_AUDIO_FRAME));

    ZelMediaFrameDestruct(&stereo);
    ZelMediaFrameDestruct(&frame);
    ZelAudioSamplesDestruct(&samples);
    for (ZelRemoteSource &source : sources) ZelRemoteSourceDestruct(&source);
    ZelRemoteParticipantDestruct(&bob);
}

}  // namespace
