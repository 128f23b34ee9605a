// The call's audio through a real join: the manager's join to the router
// test peer over the platform's synthetic audio endpoints (a microphone
// "Mic" and a speaker "Speakers"), on the virtual clock. The microphone's
// master volume raised at audio start and put back, the low-volume watch,
// the processing stages as the method setting chooses them, local and
// server mutes, the router's dynamic audio streams for acquired audio, and
// sounds played into the call.
#include <math.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "AppLogicDeviceTests.h"
#include "AppLogicDevices.h"
#include "AppLogicEvents.h"
#include "AppLogicJoin.h"
#include "AppLogicStats.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "SarvoClientConfiguration.h"
#include "TestFiles.h"
#include "ZelAudioAES.h"
#include "ZelAudioAesAnalysis.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelCom.h"
#include "capturer/ZelAppCapturerAudio.h"
#include "media/AudioEndpoint.h"

namespace {

namespace ma = media::audio;
using RouterPeer = zelrouterpeer::RouterPeerProcess;

std::string RouterScenario(const std::string &afterJoin)
{
    return "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
           "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
           "{\"scxp_expect\":\"sessionInitiate\"}\n"
           "{\"scxp_settled\":true}\n"
           "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n" +
           afterJoin;
}

// Accepts the join, then stays until released (ReleaseRouter).
const char *const kAcceptedThenWait =
    "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n{\"count\":100,\"timeout\":300}\n";

ma::EndpointSpec AudioEndpoint(ma::EDataFlow flow, const std::u16string &id, const std::u16string &name, float volume)
{
    ma::EndpointSpec endpoint;
    endpoint.flow = flow;
    endpoint.id = id;
    endpoint.friendlyName = name;
    endpoint.manufacturer = u"Maker";
    endpoint.mixFormat = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 16000, 16);
    endpoint.volume = volume;
    return endpoint;
}

// A one-channel (or two-channel) 16-bit WAVE image of count samples of a
// square wave.
std::vector<unsigned char> WaveImage(ZelUint16 channels, ZelUint32 frames)
{
    return SquareWaveImage(frames, 6000, channels);
}

SarvoClientSoundRecord SoundRecord(const std::vector<unsigned char> &image)
{
    return {image.data(), static_cast<ZelUint32>(image.size())};
}

const void *AddressIn(const OutEvent &e)
{
    const void *address = nullptr;
    if (e.block.size() == sizeof(address)) memcpy(&address, e.block.data(), sizeof(address));
    return address;
}

class LogicAudioCall : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        ma::ResetForTesting();
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        ma::EndpointSpec mic = AudioEndpoint(ma::eCapture, u"mic", u"Mic", micVolume_);
        mic.echoCancellation = micEcho_;
        mic.gainControl = micGain_;
        ma::AddEndpointForTesting(mic, false);
        ma::AddEndpointForTesting(AudioEndpoint(ma::eRender, u"spk", speakerName_, 1.0f), false);
        if (secondDevices_) {
            ma::AddEndpointForTesting(AudioEndpoint(ma::eCapture, u"mic2", u"Mic 2", 0.5f), false);
            ma::AddEndpointForTesting(AudioEndpoint(ma::eRender, u"spk2", u"Speakers 2", 1.0f), false);
            ma::SetDefaultEndpointForTesting(ma::eCapture, u"mic", false);
            ma::SetDefaultEndpointForTesting(ma::eRender, u"spk", false);
        }
        if (!realClock_) {
            LogicCallTest::SetUp();
            return;
        }
        // The engine on the monotonic clock itself.
        EngineFolders::SetUp();
        ZelTimeVirtualClockUninstall();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        LogicCallTest::TearDown();
        ZelComLeave();
        ma::ResetForTesting();
    }
    static ZelUint32 MicVolume() { return static_cast<ZelUint32>(lroundf(ma::VolumeForTesting(u"mic") * 100)); }

    // Signs in, joins the router peer and waits for the conference.
    void JoinCall(RouterPeer *router)
    {
        SignInToManager();
        ASSERT_GT(router->tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router->tcpPort) + ";transport=TCP\"}");
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
        Barrier();
    }
    // Returns once the event thread handled everything queued before: the
    // microphone test's unknown action answers at once in any call state
    // (a CANCEL would leave the call).
    void Barrier()
    {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS);
        const ZelUint32 action = 99;
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, const_cast<ZelUint32 *>(&action),
                                         sizeof(action)));
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, before + 1);
    }
    // Ends the router's wait: frames it counts as arrivals.
    static void ReleaseRouter(const RouterPeer &router)
    {
        for (int round = 0; round < 3; ++round) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(router.tcpPort));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(0, connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof(to)));
            const unsigned char frame[9] = {'Q', 'Z', 0, 0, 0, 0, 0, 1, 'x'};
            std::string frames;
            for (int i = 0; i < 100; ++i) frames.append(reinterpret_cast<const char *>(frame), sizeof(frame));
            EXPECT_EQ(static_cast<ssize_t>(frames.size()), write(s, frames.data(), frames.size()));
            close(s);
        }
    }
    static ZelApp *App() { return AppLogicGetApp(&appLogic); }
    static bool EngineAgcOn()
    {
        ZelApp *app = App();
        return app != nullptr && app->capturer.audioPipeline != nullptr &&
               ZelAudioOldAgcIsEnabled(app->capturer.audioPipeline->agc);
    }
    static bool CapturerMuted() { return __atomic_load_n(&App()->capturer.audioMuted, __ATOMIC_RELAXED) != 0; }
    // The router's CMCP documents from the engine.
    static std::vector<std::string> CmcpIn(const RouterPeer &router)
    {
        std::vector<std::string> docs;
        for (const std::string &line : router.lines)
            if (line.find("\"cmcp\":\"in\"") != std::string::npos) docs.push_back(line);
        return docs;
    }
    // Bytes the speaker endpoint rendered that are not silence.
    static size_t Loud(const std::u16string &id)
    {
        size_t loud = 0;
        for (unsigned char b : ma::LoopbackForTesting(id)) loud += b != 0 && b != 0xFF;
        return loud;
    }

    // Delivers the audio endpoints' notices sent so far through one poll of
    // the engine's audio device managers.
    static void AudioPoll()
    {
        ma::FlushNoticesForTesting();
        ZelTimeVirtualClockAdvance(10 * ZEL_TIME_NS_PER_MS);
        ASSERT_TRUE(zeltransporttest::Eventually([] {
            return ZelAudioDeviceManagerCoreAudioGet()->pausedUntil.load() > ZelTimeGetCurrentMonotonicTime();
        }));
    }
    size_t Count(ZelUint32 id) { return out_.Count(id); }
    size_t LogCount(const std::string &line) { return log_->Count(line); }

    float micVolume_ = 0.25f;
    std::u16string speakerName_ = u"Speakers";
    bool realClock_ = false;
    bool secondDevices_ = false;
    ma::VoiceStageState micEcho_, micGain_;
};

TEST_F(LogicAudioCall, MasterVolumeIsRaisedAtAudioStartAndPutBackAtMediaStop)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    EXPECT_EQ(40u, MicVolume()) << Trace();
    EXPECT_TRUE(LogHas("Changed microphone master volume of Mic from 25 to minimum required value (40)")) << Trace();
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    EXPECT_TRUE(PumpUntil([] { return MicVolume() == 25u; })) << Trace();
    // The line follows the volume's change.
    EXPECT_TRUE(PumpUntil([this] { return LogHas("Restored microphone master volume of Mic to 25"); })) << Trace();
    ReleaseRouter(router);
}

TEST_F(LogicAudioCall, MasterVolumeIsPutBackWhenTheEngineStopsInTheCall)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    ASSERT_EQ(40u, MicVolume()) << Trace();
    ReleaseRouter(router);
    {
        ClockPump pump;
        SarvoClientStop();
    }
    EXPECT_EQ(25u, MicVolume());
}

// The host's scale on the call's speaker: 0..200 %, and 0..125 % on a
// speaker of the reduced-boost list.
class LogicAudioChatSpeaker : public LogicAudioCall
{
  protected:
    void SetUp() override
    {
        speakerName_ = u"Headset Chat 50 Out";
        LogicAudioCall::SetUp();
    }
};

void CheckSpeakerVolumes(ZelUint32 fullPercent)
{
    ZelAppRenderer *renderer = &AppLogicGetApp(&appLogic)->renderer;
    ASSERT_NE(nullptr, ZelAppRendererGetAudioPlaybackDevice(renderer));
    // The media start gave the speaker the stored volume on its scale (a
    // first start halves the default 26214 to 13107).
    ASSERT_EQ(13107u, AppConfigurationGetSpeakerVolume(&appConfig));
    EXPECT_EQ(fullPercent == 200 ? 40u : 30u, ZelAppRendererGetSpeakerVolume(renderer));
    struct Case
    {
        ZelUint32 value, stored, percent;
    } cases[] = {{65535, 65535, fullPercent}, {26214, 26214, fullPercent == 200 ? 80u : 60u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ZelUint32 value = c.value;
        EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, &value, sizeof(value)));
        EXPECT_EQ(c.stored, value);
        EXPECT_EQ(c.stored, AppConfigurationGetSpeakerVolume(&appConfig));
        EXPECT_EQ(c.percent, ZelAppRendererGetSpeakerVolume(renderer));
        ZelUint32 read = 0;
        EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, &read, sizeof(read)));
        EXPECT_EQ(c.stored, read);
    }
}

TEST_F(LogicAudioCall, SpeakerVolumeOnTheCallsSpeaker)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    CheckSpeakerVolumes(200);
    ReleaseRouter(router);
}

TEST_F(LogicAudioChatSpeaker, SpeakerVolumeOnAReducedBoostSpeaker)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    CheckSpeakerVolumes(125);
    ReleaseRouter(router);
}

// A microphone whose system offers both voice stages, switchable, both off.
class LogicAudioSystemStages : public LogicAudioCall
{
  protected:
    void SetUp() override
    {
        micEcho_ = {true, true, false};
        micGain_ = {true, true, false};
        LogicAudioCall::SetUp();
    }
    void TearDown() override
    {
        AppConfigurationSetAecAgcMethod(&appConfig, 0);
        LogicAudioCall::TearDown();
    }
    static std::vector<std::pair<ma::VoiceStage, bool>> Switches() { return ma::VoiceStageSwitchesForTesting(u"mic"); }
    static bool SystemOn(ma::VoiceStage stage) { return ma::VoiceStageForTesting(u"mic", stage).on; }
};

// Method 3 on a started microphone: the system's gain control is switched
// on and the engine's stays off; the same for echo cancellation.
TEST_F(LogicAudioSystemStages, MethodThreePrefersTheSystemStagesOnAStartedMicrophone)
{
    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 3));
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    EXPECT_EQ(2u, LogicGetOsAutoGainSupport(&appLogic));
    EXPECT_EQ(2u, LogicGetOsVoiceProcessingSupport(&appLogic));
    EXPECT_TRUE(SystemOn(ma::VoiceStage::GainControl)) << Trace();
    EXPECT_TRUE(SystemOn(ma::VoiceStage::EchoCancellation));
    EXPECT_FALSE(EngineAgcOn());
    EXPECT_FALSE(ZelAppParticipantIsAesOn(&App()->participant));
    EXPECT_TRUE(LogHas("OS AGC is enabled for this microphone"));
    EXPECT_TRUE(LogHas("OS Echo cancellation is activated"));
    // The capturer's start applies its recorded wishes (none: off), then the
    // logic switches both on once.
    const std::vector<std::pair<ma::VoiceStage, bool>> expected = {{ma::VoiceStage::EchoCancellation, false},
                                                                   {ma::VoiceStage::GainControl, false},
                                                                   {ma::VoiceStage::EchoCancellation, true},
                                                                   {ma::VoiceStage::GainControl, true}};
    EXPECT_EQ(expected, Switches());
    // Method 0 moves both to the engine: the system's are switched off.
    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 0));
    LogicApplyAudioProcessing(&appLogic);
    EXPECT_FALSE(SystemOn(ma::VoiceStage::GainControl));
    EXPECT_FALSE(SystemOn(ma::VoiceStage::EchoCancellation));
    EXPECT_TRUE(EngineAgcOn());
    EXPECT_TRUE(ZelAppParticipantIsAesOn(&App()->participant));
    ReleaseRouter(router);
}

// A microphone muted before the join is never started: its system stage is
// left alone and method 3 falls back to the engine's gain control.
TEST_F(LogicAudioSystemStages, MethodThreeOnAStoppedMicrophoneFallsBackToTheEngine)
{
    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 3));
    const ZelUint8 mute = 1, off = 0, on = 1;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<ZelUint8 *>(&mute), 1));
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    ZelAudioCapturer *mic = ZelAppCapturerGetAudioCapturer(&App()->capturer);
    ASSERT_NE(nullptr, mic);
    ASSERT_FALSE(ZelAudioCapturerIsStarted(mic));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, const_cast<ZelUint8 *>(&off), 1));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, const_cast<ZelUint8 *>(&on), 1));
    Barrier();
    EXPECT_TRUE(LogHas("Microphone is not started. OS AGC may be disabled for this microphone")) << Trace();
    EXPECT_TRUE(LogHas("Failed to set OS AGC. So sarvo internal AGC is enabled for this microphone")) << Trace();
    EXPECT_TRUE(EngineAgcOn());
    EXPECT_FALSE(SystemOn(ma::VoiceStage::GainControl));
    EXPECT_TRUE(Switches().empty());
    ReleaseRouter(router);
}

// Echo cancellation switched off on a microphone whose system offers it:
// the request itself stands, the next application turns it back on.
TEST_F(LogicAudioSystemStages, EchoCancellationOffIsNotValidWhereTheSystemOffersIt)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    const ZelUint8 off = 0, mute = 1, unmute = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, const_cast<ZelUint8 *>(&off), 1));
    Barrier();
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_FALSE(LogHas("Disabled status of AEC for Mic is not valid. Enabling AEC for this device."));
    // An unmute applies the flags again.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<ZelUint8 *>(&mute), 1));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<ZelUint8 *>(&unmute), 1));
    Barrier();
    EXPECT_TRUE(LogHas("Disabled status of AEC for Mic is not valid. Enabling AEC for this device.")) << Trace();
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_EQ(1u, AppConfigurationGetEchoCancellation(&appConfig));
    ReleaseRouter(router);
}

class LogicAudioQuietMic : public LogicAudioCall
{
  protected:
    void SetUp() override
    {
        micVolume_ = 0.09f;
        LogicAudioCall::SetUp();
    }
};

TEST_F(LogicAudioQuietMic, WithTheVolumeLeftAloneALowVolumeIsReportedOnce)
{
    appConfig.booleans[APP_CONFIG_DoNotChangeMicMasterVolume].store(1);
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    EXPECT_EQ(9u, MicVolume());
    const auto low = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_LOW_MICROPHONE_VOLUME);
    ASSERT_EQ(1u, low.size()) << Trace();
    EXPECT_EQ(2u, Word(low[0].block, 0));
    EXPECT_EQ(9u, Word(low[0].block, 4));
    EXPECT_EQ("Mic", BlockText(low[0].block, 8));
    ReleaseRouter(router);
    {
        ClockPump pump;
        SarvoClientStop();
    }
    EXPECT_EQ(9u, MicVolume());
    appConfig.booleans[APP_CONFIG_DoNotChangeMicMasterVolume].store(0);
}

// Method 1 asks for the system's gain control only; the synthetic
// microphone has none, so both gain stages end off. Method 0 keeps the
// engine's on.
TEST_F(LogicAudioCall, GainStagesFollowTheMethod)
{
    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 1));
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    EXPECT_TRUE(LogHas("Enabling AGC and Configured for OS AGC.")) << Trace();
    EXPECT_TRUE(LogHas("OS AGC is not available for this microphone")) << Trace();
    EXPECT_FALSE(EngineAgcOn());
    ZelBool osAgc = ZEL_TRUE;
    ZelAudioCapturerGetAutoGain(ZelAppCapturerGetAudioCapturer(&App()->capturer), &osAgc);
    EXPECT_FALSE(osAgc);
    EXPECT_EQ(0u, LogicGetOsAutoGainSupport(&appLogic));

    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 0));
    // Gain control off and on again re-applies the method.
    const ZelUint8 off = 0, on = 1;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, const_cast<ZelUint8 *>(&off), 1));
    Barrier();
    EXPECT_FALSE(EngineAgcOn());
    EXPECT_TRUE(LogHas("Configured for disabling AGC."));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, const_cast<ZelUint8 *>(&on), 1));
    Barrier();
    EXPECT_TRUE(EngineAgcOn());
    EXPECT_TRUE(LogHas("Sarvo internal AGC is enabled for this microphone")) << Trace();
    ReleaseRouter(router);
}

TEST_F(LogicAudioCall, ServerMuteDuringALocalMuteLeavesTheMicrophoneMuted)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    const ZelUint8 mute = 1;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<ZelUint8 *>(&mute), 1));
    Barrier();
    ASSERT_TRUE(CapturerMuted());
    ASSERT_EQ(1u, out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN).back().block[0]);
    // The event thread is idle after the drain: the server's commands run
    // as its handler would run them.
    SetMicrophoneMuteByServer(ZEL_TRUE, &appLogic);
    EXPECT_EQ(1u, appLogic.mutedServerAudioIn.load());
    EXPECT_EQ(1u, appLogic.muteAudioIn.load());
    SetMicrophoneMuteByServer(ZEL_FALSE, &appLogic);
    EXPECT_EQ(0u, appLogic.mutedServerAudioIn.load());
    EXPECT_EQ(1u, appLogic.muteAudioIn.load());
    EXPECT_TRUE(CapturerMuted());
    const auto server = out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN);
    ASSERT_GE(server.size(), 2u);
    EXPECT_EQ(0u, server.back().block[0]);
    // The local unmute now unmutes.
    const ZelUint8 unmute = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<ZelUint8 *>(&unmute), 1));
    Barrier();
    EXPECT_FALSE(CapturerMuted());
    EXPECT_EQ(0u, out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN).back().block[0]);
    ReleaseRouter(router);
}

// The lecture's mute status reaches the microphone as the server's mute and
// is reported with the server flag.
TEST_F(LogicAudioCall, LectureMuteIsTheServersMicrophoneMute)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    ASSERT_FALSE(CapturerMuted());
    for (ZelUint32 status : {0u, 1u}) {
        const bool muted = status == 0;
        ASSERT_TRUE(AppLogicOnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS, &status,
                                    sizeof(status), &appLogic));
        Barrier();
        EXPECT_EQ(muted, CapturerMuted()) << status;
        EXPECT_EQ(muted ? 1u : 0u, appLogic.mutedServerAudioIn.load());
        EXPECT_EQ(0u, appLogic.muteAudioIn.load());
        const auto server = out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN);
        ASSERT_FALSE(server.empty());
        EXPECT_EQ(muted ? 1u : 0u, server.back().block[0]);
    }
    ReleaseRouter(router);
}

// The configuration request's echo cancellation and gain control go through
// the audio settings: stored in the device-selection manager and the
// configuration, and applied to the call's microphone.
TEST_F(LogicAudioCall, ConfigurationRequestAppliesTheAudioSettings)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    ASSERT_TRUE(DeviceSelectionManagerAgcEnabled());
    std::vector<unsigned char> record(SARVO_CLIENT_CONFIGURATION_SIZE);
    ASSERT_EQ(0u, SarvoClientSendRequest(100100, record.data(), static_cast<ZelUint32>(record.size())));
    const ZelUint32 off = 0, on = 1;
    memcpy(record.data() + SARVO_CLIENT_CONFIGURATION_GAIN_CONTROL, &off, 4);
    EXPECT_EQ(0u, SarvoClientSendRequest(100101, record.data(), static_cast<ZelUint32>(record.size())));
    EXPECT_FALSE(DeviceSelectionManagerAgcEnabled());
    EXPECT_EQ(0u, AppConfigurationGetAudioAGC(&appConfig));
    EXPECT_TRUE(LogHas("AudioAGC disabled")) << Trace();
    EXPECT_FALSE(EngineAgcOn());
    memcpy(record.data() + SARVO_CLIENT_CONFIGURATION_GAIN_CONTROL, &on, 4);
    EXPECT_EQ(0u, SarvoClientSendRequest(100101, record.data(), static_cast<ZelUint32>(record.size())));
    EXPECT_TRUE(DeviceSelectionManagerAgcEnabled());
    EXPECT_EQ(1u, AppConfigurationGetAudioAGC(&appConfig));
    EXPECT_TRUE(LogHas("AudioAGC enabled")) << Trace();
    EXPECT_TRUE(EngineAgcOn());
    ReleaseRouter(router);
}

TEST_F(LogicAudioCall, AcquireAsksTheRouterForAtLeastThreeStreams)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    for (ZelUint32 count : {1u, 5u}) {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_ACQUIRE_AUDIO, &count, sizeof(count)));
        Barrier();
    }
    EXPECT_TRUE(LogHas("Starting audio acquire for 3 audio streams. Speaker in unmuted")) << Trace();
    EXPECT_TRUE(LogHas("Starting audio acquire for 5 audio streams. Speaker in unmuted")) << Trace();
    EXPECT_EQ(1u, AppLogicGetAppState(&appLogic)->audioAcquire);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_STOP_ACQUIRE_AUDIO, nullptr, 0));
    Barrier();
    EXPECT_EQ(0u, AppLogicGetAppState(&appLogic)->audioAcquire);
    ReleaseRouter(router);
    ASSERT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    // The audio stream counts the engine asked for: the join's 3 (sent
    // when the join completes, in any order with the rest), count 1 raised
    // to 3, count 5, and 3 again at the stop.
    std::vector<int> counts;
    for (const std::string &doc : CmcpIn(router)) {
        const size_t at = doc.find("<aud><ct>");
        if (at != std::string::npos) counts.push_back(atoi(doc.c_str() + at + 9));
    }
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<int>{3, 3, 3, 5})) << ::testing::PrintToString(CmcpIn(router));
}

// The speaker's mute: no dynamic audio streams from the router and the
// speaker muted and stopped; the unmute asks for 3 again and restarts it.
TEST_F(LogicAudioCall, SpeakerMuteInTheCall)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    ZelAudioPlaybackDevice *speaker = ZelAppRendererGetAudioPlaybackDevice(&App()->renderer);
    ASSERT_NE(nullptr, speaker);
    const ZelUint8 mute = 1, unmute = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, const_cast<ZelUint8 *>(&mute), 1));
    Barrier();
    EXPECT_TRUE(ZelAudioPlaybackDeviceIsMuted(speaker));
    EXPECT_EQ(1u, appLogic.muteAudioOut.load());
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, const_cast<ZelUint8 *>(&unmute), 1));
    Barrier();
    EXPECT_FALSE(ZelAudioPlaybackDeviceIsMuted(speaker));
    EXPECT_TRUE(ZelAudioPlaybackDeviceIsStarted(speaker));
    const auto muted = out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT);
    ASSERT_EQ(2u, muted.size());
    EXPECT_EQ(1u, muted[0].block[0]);
    EXPECT_EQ(0u, Word(muted[0].block, 4));
    EXPECT_EQ(0u, muted[1].block[0]);
    ReleaseRouter(router);
    ASSERT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    std::vector<int> counts;
    for (const std::string &doc : CmcpIn(router)) {
        const size_t at = doc.find("<aud><ct>");
        if (at != std::string::npos) counts.push_back(atoi(doc.c_str() + at + 9));
    }
    // The join's 3 (in any order with the rest), the mute's 0, the unmute's 3.
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<int>{0, 3, 3})) << ::testing::PrintToString(CmcpIn(router));
}

// The host's own audio in place of the microphone: the application source
// takes whole frames of its format; blocks that do not hold their samples
// or do not match are dropped.
TEST_F(LogicAudioCall, HostAudioIsSentInWholeFramesOfTheSourcesFormat)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    const ZelUint32 start[3] = {16, 16000, 20};
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_AUDIO_SEND, const_cast<ZelUint32 *>(start),
                                     sizeof(start)));
    Barrier();
    ASSERT_TRUE(LogHas("Starting external audio send. rate = 16000, bps = 16, frame duration = 20")) << Trace();
    EXPECT_EQ(1u, AppLogicGetAppState(&appLogic)->externalAudioSend);
    ASSERT_NE(nullptr, App()->capturer.externalAudio);
    auto frame = [](ZelUint32 bits, ZelUint32 rate, ZelUint32 channels, ZelUint32 count, size_t bytes) {
        std::vector<unsigned char> block(20 + bytes);
        const ZelUint32 header[5] = {0, bits, rate, channels, count};
        memcpy(block.data(), header, sizeof(header));
        for (size_t i = 20; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7);
        return block;
    };
    struct Case
    {
        const char *name;
        std::vector<unsigned char> block;
        bool sent;
    } cases[] = {
        {"a 20 ms frame", frame(16, 16000, 1, 320, 640), true},
        {"short of its samples", frame(16, 16000, 1, 320, 639), false},
        {"stereo short of its samples", frame(16, 16000, 2, 320, 1000), false},
        {"three channels", frame(16, 16000, 3, 320, 1920), false},
        {"another length", frame(16, 16000, 1, 160, 320), false},
        {"another rate", frame(16, 8000, 1, 320, 640), false},
        {"header only", frame(16, 16000, 1, 0, 0), false},
        {"more bytes than samples", frame(16, 16000, 1, 320, 700), true},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ZelTime before = App()->capturer.externalAudioTime;
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SEND_AUDIO_FRAME, c.block.data(),
                                         static_cast<ZelUint32>(c.block.size())));
        Barrier();
        EXPECT_EQ(c.sent ? before + 20 * ZEL_TIME_NS_PER_MS : before, App()->capturer.externalAudioTime);
    }
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_STOP_AUDIO_SEND, nullptr, 0));
    Barrier();
    EXPECT_EQ(0u, AppLogicGetAppState(&appLogic)->externalAudioSend);
    EXPECT_TRUE(LogHas("Stopping external audio send."));
    ReleaseRouter(router);
}

TEST_F(LogicAudioCall, SoundsPlayIntoTheCallAndAlwaysEndWithTheirReport)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    // The host keeps its images until the end reports; static, they outlive
    // the engine whatever the test's outcome.
    static const std::vector<unsigned char> mono = WaveImage(1, 16000 / 5);  // 200 ms: 5 frames
    static const std::vector<unsigned char> stereo = WaveImage(2, 16000 / 5);
    struct Case
    {
        const char *name;
        const std::vector<unsigned char> *image;
        bool plays;
    } cases[] = {{"stereo", &stereo, false}, {"mono", &mono, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE);
        const size_t loudBefore = Loud(u"spk");
        const SarvoClientSoundRecord record = SoundRecord(*c.image);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PLAY_SOUND, const_cast<SarvoClientSoundRecord *>(&record),
                                         sizeof(record)));
        // The two reports go out one after the other: both are waited for.
        ASSERT_TRUE(PumpUntil([&] {
            return out_.Count(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE) > before &&
                   out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE) > before;
        })) << Trace();
        const auto done = out_.WithId(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE);
        const auto privateDone = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE);
        ASSERT_EQ(before + 1, done.size());
        EXPECT_EQ(c.image->data(), AddressIn(done.back()));
        ASSERT_EQ(before + 1, privateDone.size());
        EXPECT_EQ(c.image->data(), AddressIn(privateDone.back()));
        // The speaker renders what was played: the clock moves until it has
        // (a loaded machine's speaker thread may lag the clock); what does
        // not play leaves it silent for 200 ms.
        if (c.plays) {
            EXPECT_TRUE(PumpUntil([&] { return Loud(u"spk") > loudBefore; })) << Trace();
        } else {
            Advance(200 * ZEL_TIME_NS_PER_MS, 10 * ZEL_TIME_NS_PER_MS);
            EXPECT_EQ(Loud(u"spk"), loudBefore);
        }
    }
    ReleaseRouter(router);
}

// Pacing on the real clock: 2 s of sound are 50 frames, 40 ms apart on
// average, never more than two of them at once.
class LogicAudioRealClock : public LogicAudioCall
{
  protected:
    void SetUp() override
    {
        realClock_ = true;
        LogicAudioCall::SetUp();
    }
    void TearDown() override
    {
        AppLogicAudioSetFrameHookForTest(nullptr, nullptr);
        LogicAudioCall::TearDown();
    }
};

struct FrameTimes
{
    std::mutex lock;
    std::vector<ZelTime> times;
    static void Hook(ZelTime when, void *context)
    {
        auto *self = static_cast<FrameTimes *>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->times.push_back(when);
    }
};

TEST_F(LogicAudioRealClock, FramesArePacedAtFortyMilliseconds)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    FrameTimes frames;
    AppLogicAudioSetFrameHookForTest(&FrameTimes::Hook, &frames);
    static const std::vector<unsigned char> image = WaveImage(1, 32000);  // 2 s
    const SarvoClientSoundRecord record = SoundRecord(image);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PLAY_SOUND, const_cast<SarvoClientSoundRecord *>(&record),
                                     sizeof(record)));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE)) << Trace();
    std::vector<ZelTime> times;
    {
        std::lock_guard<std::mutex> hold(frames.lock);
        times = frames.times;
    }
    ASSERT_EQ(50u, times.size());
    // Frames are due on a fixed schedule, so the mean stays at 40 ms; a
    // thread held off the processor near the end (a machine running many
    // sanitizer builds) makes the last frames late with no time left to
    // catch up, hence the wider upper bound. A pacer that runs early fails
    // the burst check below.
    const double mean = static_cast<double>(times.back() - times.front()) / 49 / ZEL_TIME_NS_PER_MS;
    EXPECT_GE(mean, 38.0);
    EXPECT_LE(mean, 45.0);
    // A burst: three frames within one frame's time.
    for (size_t i = 2; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 2], 40 * ZEL_TIME_NS_PER_MS) << "frames " << i - 2 << " to " << i;
    ReleaseRouter(router);
}

// Answering an invitation applies the mute choices of the settings for the
// coming join.
TEST_F(LogicAudioCall, AnsweringTakesTheMuteChoicesOfTheSettings)
{
    ASSERT_TRUE(AppConfigurationEnableMuteMicrophoneOnJoin(&appConfig));
    ASSERT_TRUE(AppConfigurationEnableMuteSpeakerOnJoin(&appConfig));
    SignInToManager();
    Command("StartRing", "{\"Source\": \"Call: bob\", \"Duration\": \"3\"}");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL)) << Trace();
    EXPECT_EQ(0u, appLogic.muteAudioIn.load());
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_ANSWER, nullptr, 0));
    Barrier();
    EXPECT_EQ(1u, appLogic.muteAudioIn.load());
    EXPECT_EQ(1u, appLogic.muteAudioOut.load());
    EXPECT_EQ(0u, appLogic.mutedVideo.load());
    EXPECT_TRUE(LogHas("Microphone to be muted because of global setting"));
    EXPECT_TRUE(LogHas("Speaker to be muted because of global setting"));
    AppConfigurationDisableMuteMicrophoneOnJoin(&appConfig);
    AppConfigurationDisableMuteSpeakerOnJoin(&appConfig);
}

// A second microphone and speaker the system's defaults can move to.
class LogicAudioDefaults : public LogicAudioCall
{
  protected:
    void SetUp() override
    {
        secondDevices_ = true;
        LogicAudioCall::SetUp();
    }
    // The system's default of flow moves to id; returns once the host heard
    // of it (OUT 603) and the event thread handled what followed.
    void MoveDefault(ma::EDataFlow flow, const std::u16string &id)
    {
        const size_t before = Count(SARVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED);
        ma::SetDefaultEndpointForTesting(flow, id, true);
        AudioPoll();
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, before + 1);
        Barrier();
    }
    // The host chooses the microphone that follows the system's default, as
    // its configuration request would.
    void FollowSystemMicrophone()
    {
        const ZelUint32 index =
            DeviceSelectionManagerGetDeviceIndexByName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, "Same as system");
        ASSERT_LT(index, static_cast<ZelUint32>(DEVICE_SELECTION_NO_DEVICE));
        OnEventThread([index] { SetAudioCaptureDevice(static_cast<ZelInt32>(index), &appLogic, ZEL_FALSE); });
        std::string selected;
        ASSERT_TRUE(DeviceSelectionManagerGetSelectedDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, &selected));
        ASSERT_EQ("Same as system", selected);
    }
};

// In a joined call with echo cancellation on, a new system default resets
// the engine's echo suppressor for the side that changed; with echo
// cancellation off it is left alone.
TEST_F(LogicAudioDefaults, ASystemDefaultChangeInTheCallResetsTheEchoSuppressor)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    ASSERT_TRUE(ZelAppParticipantIsAesOn(&App()->participant)) << Trace();
    const struct
    {
        ma::EDataFlow flow;
        const char16_t *id;
        bool echo;
        const char *line;
    } cases[] = {
        {ma::eCapture, u"mic2", true, "Echo suppressor is reset for the new default microphone"},
        {ma::eRender, u"spk2", true, "Echo suppressor is reset for the new default speaker"},
        {ma::eCapture, u"mic", false, "Echo suppressor is reset for the new default microphone"},
        {ma::eRender, u"spk", false, "Echo suppressor is reset for the new default speaker"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line + std::string(c.echo ? " (echo cancellation on)" : " (off)"));
        const ZelUint8 echo = c.echo ? 1 : 0;
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, const_cast<ZelUint8 *>(&echo), 1));
        Barrier();
        ASSERT_EQ(c.echo, ZelAppParticipantIsAesOn(&App()->participant) != ZEL_FALSE);
        const size_t lines = LogCount(c.line);
        const size_t resets = LogCount("Aes is reset.");
        MoveDefault(c.flow, c.id);
        EXPECT_EQ(lines + (c.echo ? 1 : 0), LogCount(c.line)) << Trace();
        if (c.echo)
            EXPECT_GT(LogCount("Aes is reset."), resets);
        else
            EXPECT_EQ(LogCount("Aes is reset."), resets);
    }
    ReleaseRouter(router);
}

// Outside a call a new default resets nothing and restarts nothing.
TEST_F(LogicAudioDefaults, ASystemDefaultChangeOutsideACallLeavesTheAudioAlone)
{
    FollowSystemMicrophone();
    SignInToManager();
    MoveDefault(ma::eCapture, u"mic2");
    EXPECT_FALSE(LogHas("Echo suppressor is reset for the new default microphone")) << Trace();
    EXPECT_FALSE(LogicAudioRestarting());
}

// The audio restart on the engine's clock: an unmute the host sends while
// the call's audio restarts is held, and sent through the host's own event
// path when the restart ends, APP_AUDIO_RESTART_MS after its latest start;
// a side the host left muted stays muted, and a mute during the restart
// drops the unmute held before it.
TEST_F(LogicAudioDefaults, UnmutesDuringAnAudioRestartAreSentWhenItEnds)
{
    FollowSystemMicrophone();
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    const ZelUint8 mute = 1, unmute = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<ZelUint8 *>(&mute), 1));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, const_cast<ZelUint8 *>(&mute), 1));
    Barrier();
    ASSERT_TRUE(CapturerMuted());
    const size_t micReports = Count(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN);
    const size_t speakerReports = Count(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT);

    // The call's microphone follows the system's default: a new default
    // restarts the call's audio.
    MoveDefault(ma::eCapture, u"mic2");
    ASSERT_TRUE(LogicAudioRestarting()) << Trace();
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<ZelUint8 *>(&unmute), 1));
    Barrier();
    EXPECT_TRUE(LogHas("Request to unmute microphone is held until the audio restart ends")) << Trace();
    EXPECT_TRUE(CapturerMuted());
    EXPECT_EQ(micReports, Count(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN));

    // A second change 1 s later moves the end to 2 s after it.
    Advance(1000 * ZEL_TIME_NS_PER_MS);
    MoveDefault(ma::eCapture, u"mic");
    EXPECT_TRUE(LogHas("Audio restart is extended by 2000 ms")) << Trace();
    Advance(1900 * ZEL_TIME_NS_PER_MS);
    Barrier();
    EXPECT_TRUE(LogicAudioRestarting());
    EXPECT_EQ(micReports, Count(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN)) << Trace();
    // The clock now stands at the restart's end: the restart thread wakes
    // and the held unmute goes out without the clock moving further (a clock
    // run far ahead of a loaded machine's threads ends the call itself).
    Advance(100 * ZEL_TIME_NS_PER_MS);
    ASSERT_TRUE(out_.WaitWithin(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, micReports + 1, std::chrono::minutes(1)))
        << Trace();
    Barrier();
    EXPECT_FALSE(LogicAudioRestarting());
    EXPECT_EQ(0u, out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN).back().block[0]);
    EXPECT_FALSE(CapturerMuted());
    EXPECT_EQ(0u, appLogic.muteAudioIn.load());
    EXPECT_TRUE(LogHas("Delayed request to unmute microphone is send"));
    EXPECT_TRUE(LogHas("Delayed request to unmute speaker is NOT send - already muted"));
    EXPECT_EQ(speakerReports, Count(SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT));
    EXPECT_EQ(1u, appLogic.muteAudioOut.load());

    // The speaker's unmute, then a mute, during the next restart: the mute
    // wins and nothing is sent at the end.
    MoveDefault(ma::eCapture, u"mic2");
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, const_cast<ZelUint8 *>(&unmute), 1));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, const_cast<ZelUint8 *>(&mute), 1));
    Barrier();
    EXPECT_TRUE(LogHas("Request to unmute speaker is held until the audio restart ends")) << Trace();
    const size_t sent = LogCount("Delayed request to unmute speaker is NOT send - already muted");
    Advance(2100 * ZEL_TIME_NS_PER_MS);
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        return LogCount("Delayed request to unmute speaker is NOT send - already muted") > sent;
    })) << Trace();
    Barrier();
    EXPECT_EQ(1u, appLogic.muteAudioOut.load());
    EXPECT_FALSE(LogHas("Delayed request to unmute speaker is send"));
    ReleaseRouter(router);
}

// A restart that ends after the call: the held unmute is dropped with the
// wrong-state warning.
TEST_F(LogicAudioDefaults, AnUnmuteHeldPastTheCallsEndIsDropped)
{
    FollowSystemMicrophone();
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    const ZelUint8 mute = 1, unmute = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<ZelUint8 *>(&mute), 1));
    MoveDefault(ma::eCapture, u"mic2");
    ASSERT_TRUE(LogicAudioRestarting()) << Trace();
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<ZelUint8 *>(&unmute), 1));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ReleaseRouter(router);
    Advance(2100 * ZEL_TIME_NS_PER_MS);
    ASSERT_TRUE(zeltransporttest::Eventually([this] {
        return LogHas("Delayed request to unmute speaker is received at wrong CALL state");
    })) << Trace();
    EXPECT_FALSE(LogHas("Delayed request to unmute microphone is send"));
    EXPECT_EQ(0u, appLogic.audio.deferredMicUnmute);
}

// The statistics thread measures echo coupling for the call's pair: the
// pair is taken when it starts at the join, and the echo suppressor's
// coupling level counts once a second.
TEST_F(LogicAudioCall, TheStatisticsThreadMeasuresTheCallsEchoCoupling)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    ASSERT_TRUE(AppLogicStatisticsRunning(&appLogic));
    AppLogicEchoCouplingState state = AudioEchoCouplingGetState(&appLogic);
    EXPECT_TRUE(state.pairKnown);
    EXPECT_FALSE(state.coupled);
    std::string microphone, speaker;
    ASSERT_TRUE(DeviceSelectionManagerGetSelectedDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, &microphone));
    ASSERT_TRUE(DeviceSelectionManagerGetSelectedDeviceName(SARVO_CLIENT_DEVICE_TYPE_SPEAKER, &speaker));
    EXPECT_EQ(microphone, state.microphone);
    EXPECT_EQ(speaker, state.speaker);

    // The count's rule, with the clock still (the thread's cycles wait on it).
    struct Case
    {
        std::vector<ZelInt32> levels;
        ZelUint32 count;
        bool coupled;
    } cases[] = {
        {{-99}, 0, false},          {{-5}, 1, false},           {{-5, -6}, 0, false},
        {{0, -3, -80}, 0, false},   {{-4, 0, -5}, 0, true},     {{-5, -5, -5, -99}, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.levels));
        ASSERT_TRUE(AudioEchoCouplingDataStart(&appLogic));
        for (ZelInt32 level : c.levels) AudioEchoCouplingCount(&appLogic, level);
        state = AudioEchoCouplingGetState(&appLogic);
        EXPECT_EQ(c.count, state.count);
        EXPECT_EQ(c.coupled, state.coupled);
    }

    // The call's own suppressor: a measured coupling of 0 dB makes the pair
    // coupled on the third cycle.
    ASSERT_TRUE(AudioEchoCouplingDataStart(&appLogic));
    ZelAudioAES *aes = App()->capturer.aes;
    ASSERT_NE(nullptr, aes);
    ASSERT_TRUE(ZelAppParticipantIsAesOn(&App()->participant));
    ASSERT_TRUE(zeltransporttest::Eventually([aes] {
        ZelMutexLock(&aes->lock);
        const bool built = aes->micInfo != nullptr;
        ZelMutexUnlock(&aes->lock);
        return built;
    }));
    auto setCoupling = [aes] {
        ZelMutexLock(&aes->lock);
        ZelMutexLock(&aes->micInfo->lock);
        aes->micInfo->coupling = 1.0f;
        aes->micInfo->couplingUpdates = 10;
        ZelMutexUnlock(&aes->micInfo->lock);
        ZelMutexUnlock(&aes->lock);
    };
    setCoupling();
    ASSERT_EQ(0, ZelAudioAesGetEchoCoupling(aes));
    const ZelUint32 cycles = AppLogicStatisticsCycles(&appLogic);
    ASSERT_TRUE(PumpUntil([&] {
        setCoupling();
        return AudioEchoCouplingGetState(&appLogic).coupled;
    })) << Trace();
    // Three readings: a cycle under way when the count was taken may have
    // made the first, and the third's cycle may not have ended yet.
    EXPECT_GE(AppLogicStatisticsCycles(&appLogic), cycles + 2);
    EXPECT_TRUE(LogHas("Echo coupling of microphone " + microphone + " and speaker " + speaker + " is strong (0 dB)"))
        << Trace();
    // The leave stops the thread and forgets the pair.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ReleaseRouter(router);
    EXPECT_TRUE(PumpUntil([] {
        return !AppLogicStatisticsRunning(&appLogic) && !AudioEchoCouplingGetState(&appLogic).pairKnown;
    })) << Trace();
}

// The images of Python's wave module, as written and reshaped: the ones a
// player takes play into the call, the others play nothing; each ends with
// both reports carrying the host's address.
TEST_F(LogicAudioCall, ImagesOfTheWaveModuleInTheCall)
{
    char pattern[] = "/tmp/logic-call-wave-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    const std::string script =
        "import sys, wave\n"
        "def write(name, width):\n"
        "    w = wave.open(sys.argv[1] + '/' + name + '.wav', 'wb')\n"
        "    w.setnchannels(1); w.setsampwidth(width); w.setframerate(16000)\n"
        "    v = [6000 if (i // 20) % 2 else -6000 for i in range(3200)]\n"
        "    w.writeframes(b''.join(x.to_bytes(2, 'little', signed=True) if width == 2\n"
        "                           else bytes([128 + x // 256]) for x in v))\n"
        "    w.close()\n"
        "write('mono16', 2)\n"
        "write('mono8', 1)\n";
    std::ofstream(folder + "/make.py") << script;
    ASSERT_EQ(0, system((std::string(ZEL_PYTHON3) + " " + folder + "/make.py " + folder).c_str()));
    auto read = [&](const char *name) {
        return quorveltest::ReadFileBytes(folder + "/" + name + ".wav");
    };
    // The host keeps its images until the end reports; static, they outlive
    // the engine whatever the test's outcome.
    static std::vector<unsigned char> mono16, mono8, fmt12, dataFirst, bigRiff;
    mono16 = read("mono16");
    mono8 = read("mono8");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(44u + 6400u, mono16.size());
    ASSERT_EQ(0, memcmp(mono16.data() + 12, "fmt ", 4));
    ASSERT_EQ(0, memcmp(mono16.data() + 36, "data", 4));
    auto setWord = [](std::vector<unsigned char> *image, size_t at, ZelUint32 value) {
        memcpy(image->data() + at, &value, 4);
    };
    // The format chunk cut to 12 bytes (no bits per sample).
    fmt12.assign(mono16.begin(), mono16.begin() + 32);
    fmt12.insert(fmt12.end(), mono16.begin() + 36, mono16.end());
    setWord(&fmt12, 16, 12);
    setWord(&fmt12, 4, static_cast<ZelUint32>(fmt12.size() - 8));
    // The data chunk before the format chunk.
    dataFirst.assign(mono16.begin(), mono16.begin() + 12);
    dataFirst.insert(dataFirst.end(), mono16.begin() + 36, mono16.end());
    dataFirst.insert(dataFirst.end(), mono16.begin() + 12, mono16.begin() + 36);
    // A RIFF size ten times the image's.
    bigRiff = mono16;
    setWord(&bigRiff, 4, static_cast<ZelUint32>(mono16.size() * 10));

    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    struct Case
    {
        const char *name;
        const std::vector<unsigned char> *image;
        bool plays;
    } cases[] = {{"8-bit", &mono8, false},
                 {"12-byte fmt", &fmt12, false},
                 {"mono 16-bit", &mono16, true},
                 {"data before fmt", &dataFirst, true},
                 {"RIFF size past the image", &bigRiff, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE);
        const size_t privateBefore = out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE);
        const size_t loudBefore = Loud(u"spk");
        const SarvoClientSoundRecord record = SoundRecord(*c.image);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PLAY_SOUND, const_cast<SarvoClientSoundRecord *>(&record),
                                         sizeof(record)));
        ASSERT_TRUE(PumpUntil([&] {
            return out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE) > privateBefore;
        })) << Trace();
        const auto done = out_.WithId(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE);
        const auto privateDone = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE);
        ASSERT_EQ(before + 1, done.size());
        EXPECT_EQ(c.image->data(), AddressIn(done.back()));
        ASSERT_EQ(privateBefore + 1, privateDone.size());
        EXPECT_EQ(c.image->data(), AddressIn(privateDone.back()));
        // The speaker renders what was played: the clock moves until it has
        // (a loaded machine's speaker thread may lag the clock); what does
        // not play leaves it silent for 200 ms.
        if (c.plays) {
            EXPECT_TRUE(PumpUntil([&] { return Loud(u"spk") > loudBefore; })) << Trace();
        } else {
            Advance(200 * ZEL_TIME_NS_PER_MS, 10 * ZEL_TIME_NS_PER_MS);
            EXPECT_EQ(Loud(u"spk"), loudBefore);
        }
    }
    ReleaseRouter(router);
}

// SET_VOLUME_AUDIO_IN in the call: with gain control on, a level between
// the ends is refused and nothing is stored; 0 and 65535 are taken.
TEST_F(LogicAudioCall, MicrophoneVolumeInTheCall)
{
    RouterPeer router(RouterScenario(kAcceptedThenWait));
    JoinCall(&router);
    ASSERT_TRUE(DeviceSelectionManagerAgcEnabled());
    ASSERT_TRUE(LogicIsMicrophoneInUse(&appLogic));
    const ZelUint32 master = AppConfigurationGetMicrophoneMasterVolume(&appConfig);
    const ZelUint32 gain = AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig);
    ZelUint32 value = 30000;
    EXPECT_EQ(SARVO_CLIENT_REQUEST_AGC_ON,
              SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, &value, sizeof(value)));
    EXPECT_EQ(master, AppConfigurationGetMicrophoneMasterVolume(&appConfig));
    EXPECT_EQ(gain, AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig));
    for (ZelUint32 end : {0u, 65535u}) {
        value = end;
        EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, &value, sizeof(value))) << end;
        EXPECT_EQ(end, AppConfigurationGetMicrophoneMasterVolume(&appConfig));
        EXPECT_EQ(end, AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig));
    }
    ASSERT_TRUE(AppConfigurationSetMicrophoneMasterVolume(&appConfig, master));
    ASSERT_TRUE(AppConfigurationSetMicrophoneStreamVolumeGain(&appConfig, gain));
    ReleaseRouter(router);
}

}  // namespace
