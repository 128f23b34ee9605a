// Devices in a joined call: the manager's join to the router test peer over
// the platform's camera and audio-endpoint stand-ins. The call's start
// hands the selected devices to the capturer and renderer; a device the
// call uses that goes away is replaced and reported with its replacement.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "AppLogicDevicesInternal.h"
#include "LogicCallSupport.h"
#include "LogicDeviceSupport.h"
#include "LogicEventThreadHold.h"
#include "RouterPeerProcess.h"
#include "SarvoClientInternal.h"
#include "ZelCoreTestSupport.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioPlaybackDevice.h"

namespace {

using namespace logicdevicetest;
using RouterPeer = zelrouterpeer::RouterPeerProcess;

// The router's side up to an accepted join; it then waits until the test
// lets it go (ReleaseRouter).
std::string AcceptedAndHeld() { return AcceptedJoinScript() + "{\"count\":300,\"timeout\":300}\n"; }

class LogicDeviceCall : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        media::ResetForTesting();
        ma::ResetForTesting();
        win::ResetMonitorsForTesting();
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
        ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s2}", u"Headset"), false);
        for (const auto &[id, name] : {std::pair<std::u16string, std::u16string>{u"{m1}", u"Desk Mic"},
                                       std::pair<std::u16string, std::u16string>{u"{m2}", u"Headset Mic"}}) {
            ma::EndpointSpec microphone = Endpoint(ma::eCapture, id, name);
            microphone.volume = micVolume_;
            ma::AddEndpointForTesting(microphone, false);
        }
        camera_ = media::AddCameraForTesting(Camera(u"Cam", u"usb#cam"), false);
        if (secondCamera_) spare_ = media::AddCameraForTesting(Camera(u"Spare", u"usb#spare"), false);
        LogicCallTest::SetUp();
    }
    void TearDown() override
    {
        appLogic.muteAudioIn.store(0);
        if (router_ != nullptr) {
            // Frames the router counts as arrivals end its wait.
            for (int i = 0; i < 3; ++i) ReleaseRouter(router_->tcpPort);
            router_->Done();
        }
        LogicCallTest::TearDown();
        router_.reset();
        ZelComLeave();
        media::ResetForTesting();
        ma::ResetForTesting();
        win::ResetMonitorsForTesting();
    }
    // Signs in, joins the router peer and waits for the conference.
    void JoinCall()
    {
        SignInToManager();
        router_ = std::make_unique<RouterPeer>(AcceptedAndHeld());
        JoinConference(router_->tcpPort);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
        ASSERT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
    }
    // Delivers the audio notices sent so far through one 10 ms poll.
    static void AudioPoll()
    {
        ma::FlushNoticesForTesting();
        ZelTimeVirtualClockAdvance(10 * kMs);
        ASSERT_TRUE(devtest::WaitFor([] {
            return ZelAudioDeviceManagerCoreAudioGet()->pausedUntil.load() > ZelTimeGetCurrentMonotonicTime();
        }));
    }
    // Returns once the event thread handled everything queued before: the
    // microphone test's unknown action answers at once (CANCEL, the call
    // tests' barrier, would end the call).
    void Barrier()
    {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS);
        const ZelUint32 action = 99;
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, &action, sizeof(action)));
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, before + 1));
    }
    // Once the loss's report thread runs, moves the clock past its grace
    // period and its 3 s, and waits for the second report.
    void ReportLoss()
    {
        ASSERT_TRUE(devtest::WaitFor([] { return AppLogicDeviceReportThreadCount() >= 1; }));
        ZelTimeVirtualClockAdvance(3000 * kMs);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED)) << Trace();
    }
    static ZelApp *App() { return AppLogicGetApp(&appLogic); }
    // The device names the call's capturer and renderer hold ("" for none),
    // read under the managers' locks.
    static std::string MicrophoneName()
    {
        applogicdevices::DeviceListHold hold(AppLogicGetDevices(&appLogic), kMicrophone);
        ZelAudioCapturer *microphone = ZelAppCapturerGetAudioCapturer(&App()->capturer);
        return microphone != nullptr ? ZelAudioCapturerGetName(microphone) : "";
    }
    static std::string SpeakerName()
    {
        applogicdevices::DeviceListHold hold(AppLogicGetDevices(&appLogic), kSpeaker);
        ZelAudioPlaybackDevice *speaker = ZelAppRendererGetAudioPlaybackDevice(&App()->renderer);
        return speaker != nullptr ? ZelAudioPlaybackDeviceGetName(speaker) : "";
    }
    // Whether the named microphone captures.
    static bool MicrophoneStarted(const std::string &name)
    {
        applogicdevices::DeviceListHold hold(AppLogicGetDevices(&appLogic), kMicrophone);
        AppLogicDevices *devices = AppLogicGetDevices(&appLogic);
        for (ZelUint32 i = 0; i < ZelAudioCapturerManagerGetNumDevices(&devices->audioCapturerManager); ++i) {
            ZelAudioCapturer *m = ZelAudioCapturerManagerGetDeviceAt(&devices->audioCapturerManager, i);
            if (m != nullptr && name == ZelAudioCapturerGetName(m)) return ZelAudioCapturerIsStarted(m) != 0;
        }
        return false;
    }

    std::unique_ptr<RouterPeer> router_;
    media::CameraRef camera_, spare_;
    bool secondCamera_ = false;
    float micVolume_ = 1.0f;
};

// The engine on a counting allocator: what its stop leaves allocated.
class LogicDeviceCallCounted : public LogicDeviceCall
{
  protected:
    void SetUp() override
    {
        SarvoClientSetAllocatorForTest(counting_.get());
        LogicDeviceCall::SetUp();
    }
    void TearDown() override
    {
        LogicDeviceCall::TearDown();
        SarvoClientSetAllocatorForTest(nullptr);
    }
    zeltest::CountingAllocator counting_;
};

// Microphones at a master volume of 25, which the call raises to 40.
class LogicDeviceCallQuietMicrophones : public LogicDeviceCall
{
  protected:
    void SetUp() override
    {
        micVolume_ = 0.25f;
        LogicDeviceCall::SetUp();
    }
    static ZelUint32 Volume(const std::u16string &id)
    {
        return static_cast<ZelUint32>(lroundf(ma::VolumeForTesting(id) * 100));
    }
};

class LogicDeviceCallTwoCameras : public LogicDeviceCall
{
  protected:
    void SetUp() override
    {
        secondCamera_ = true;
        LogicDeviceCall::SetUp();
    }
};

// The call's start gives the selected camera and microphone to the capturer
// and the selected speaker to the renderer, and starts the microphone.
TEST_F(LogicDeviceCall, TheSelectedDevicesReachTheCallAtItsStart)
{
    std::string camera, microphone, speaker;
    ASSERT_TRUE(DeviceSelectionManagerGetSelectedDeviceName(kCamera, &camera));
    ASSERT_TRUE(DeviceSelectionManagerGetSelectedDeviceName(kMicrophone, &microphone));
    ASSERT_TRUE(DeviceSelectionManagerGetSelectedDeviceName(kSpeaker, &speaker));
    JoinCall();
    ZelVideoCapturer *cam = ZelAppCapturerGetVideoCapturer(&App()->capturer);
    ASSERT_NE(cam, nullptr);
    EXPECT_STREQ(ZelStringCStr(ZelVideoCapturerGetName(cam)), camera.c_str());
    EXPECT_EQ(MicrophoneName(), microphone);
    EXPECT_EQ(SpeakerName(), speaker);
    EXPECT_FALSE(microphone.empty());
    EXPECT_FALSE(speaker.empty());
    EXPECT_TRUE(MicrophoneStarted(microphone)) << Trace();
    AppLogicDevices *devices = AppLogicGetDevices(&appLogic);
    EXPECT_TRUE(devices->cameraSelected.load());
    EXPECT_TRUE(devices->microphoneSelected.load());
    EXPECT_TRUE(devices->speakerSelected.load());
    EXPECT_TRUE(devices->callSpeakerInUse.load());
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT));
}

// The speaker the call plays is unplugged: the listener takes it from the
// renderer, the event thread gives the renderer the other speaker, and the
// host hears of the loss after the grace period and of the replacement
// 3 s after the removal.
TEST_F(LogicDeviceCall, ALostSpeakerIsReplacedAndReportedWithItsReplacement)
{
    JoinCall();
    const std::string lost = SpeakerName();
    ASSERT_FALSE(lost.empty());
    const std::string other = lost == "Desk Speakers" ? "Headset" : "Desk Speakers";
    ma::RemoveEndpointForTesting(lost == "Desk Speakers" ? u"{s1}" : u"{s2}");
    AudioPoll();
    ASSERT_TRUE(devtest::WaitFor([&] { return SpeakerName() == other; })) << Trace();
    EXPECT_TRUE(AppLogicGetDevices(&appLogic)->callSpeakerInUse.load());
    ReportLoss();
    const auto selection = out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED);
    ASSERT_EQ(selection.size(), 1u);
    EXPECT_EQ(Word(selection[0].block, 0), kSpeaker);
    const auto changed = out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED);
    ASSERT_EQ(changed.size(), 1u);
    ASSERT_EQ(changed[0].block.size(), 264u);
    EXPECT_EQ(Word(changed[0].block, 0), kSpeaker);
    EXPECT_EQ(Word(changed[0].block, 4), 1u);
    EXPECT_EQ(BlockText(changed[0].block, 8), lost);
    EXPECT_EQ(BlockText(changed[0].block, 136), other);
    // The event thread logs it after it started the loss's report thread.
    EXPECT_TRUE(devtest::WaitFor([&] { return log_->Count(lost + " used for call is lost") == 1; }));
    EXPECT_EQ(SpeakerName(), other);
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
}

// The microphone the call captures is unplugged: the call moves to the
// other one, which captures, and the host hears of both.
TEST_F(LogicDeviceCall, ALostMicrophoneIsReplacedAndTheNewOneCaptures)
{
    JoinCall();
    const std::string lost = MicrophoneName();
    ASSERT_TRUE(MicrophoneStarted(lost));
    const std::string other = lost == "Desk Mic" ? "Headset Mic" : "Desk Mic";
    ma::RemoveEndpointForTesting(lost == "Desk Mic" ? u"{m1}" : u"{m2}");
    AudioPoll();
    ASSERT_TRUE(devtest::WaitFor([&] { return MicrophoneName() == other && MicrophoneStarted(other); }))
        << Trace();
    ReportLoss();
    const auto changed = out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(Word(changed[0].block, 0), kMicrophone);
    EXPECT_EQ(Word(changed[0].block, 4), 1u);
    EXPECT_EQ(BlockText(changed[0].block, 8), lost);
    EXPECT_EQ(BlockText(changed[0].block, 136), other);
}

// A microphone change while the call's microphone is muted stops audio on
// the old microphone and leaves the new one idle; unmuted, a change starts
// the new one.
TEST_F(LogicDeviceCall, AMicrophoneChangeWhileMutedStopsTheOldOneAndStartsNothing)
{
    JoinCall();
    const std::string first = MicrophoneName();
    ASSERT_TRUE(MicrophoneStarted(first));
    const std::string second = first == "Desk Mic" ? "Headset Mic" : "Desk Mic";
    const ZelInt32 secondIndex = static_cast<ZelInt32>(DeviceSelectionManagerGetDeviceIndexByName(kMicrophone,
                                                                                                  second.c_str()));
    const ZelInt32 firstIndex = static_cast<ZelInt32>(DeviceSelectionManagerGetDeviceIndexByName(kMicrophone,
                                                                                                 first.c_str()));
    ASSERT_LT(secondIndex, static_cast<ZelInt32>(kNone));
    ASSERT_LT(firstIndex, static_cast<ZelInt32>(kNone));
    // The change runs as the host's configuration request would, with the
    // event thread idle.
    Barrier();
    appLogic.muteAudioIn.store(1);
    SetAudioCaptureDevice(secondIndex, &appLogic, ZEL_FALSE);
    EXPECT_EQ(MicrophoneName(), second);
    EXPECT_EQ(1u, log_->Count("Stopping microphone as it is muted: " + first));
    EXPECT_FALSE(MicrophoneStarted(first));
    EXPECT_FALSE(MicrophoneStarted(second));

    appLogic.muteAudioIn.store(0);
    SetAudioCaptureDevice(firstIndex, &appLogic, ZEL_FALSE);
    EXPECT_EQ(MicrophoneName(), first);
    EXPECT_TRUE(MicrophoneStarted(first)) << Trace();
    EXPECT_FALSE(MicrophoneStarted(second));
    EXPECT_EQ(1u, log_->Count("Stopping microphone as it is muted: " + first));
}

// The pre-call tests that run when a join starts are stopped first, each
// stop reported to the host before the join's start (OUT 900); the sound
// thread has let go of the renderer, which plays the call's speaker.
TEST_F(LogicDeviceCall, TheJoinStopsRunningDeviceTests)
{
    std::vector<unsigned char> image = WaveImage();
    const SarvoClientSoundRecord sound{image.data(), static_cast<ZelUint32>(image.size())};
    for (const auto &start : std::vector<std::pair<ZelUint32, ZelUint32>>{
             {SARVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 1}, {SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 1}}) {
        ASSERT_TRUE(SarvoClientSendEvent(start.first, &start.second, sizeof(start.second)));
    }
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, &sound, SARVO_CLIENT_SOUND_RECORD_SIZE));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, 3));
    ASSERT_TRUE(AppLogicCameraTestRunning());
    ASSERT_TRUE(AppLogicMicrophoneTestRunning());
    ASSERT_TRUE(AppLogicSpeakerTestRunning());
    JoinCall();
    std::vector<std::vector<ZelUint32>> reports;
    for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS))
        reports.push_back({Word(e.block, 0), Word(e.block, 4), Word(e.block, 8)});
    EXPECT_EQ(reports, (std::vector<std::vector<ZelUint32>>{
                           {kCamera, 1, 1}, {kMicrophone, 1, 1}, {kSpeaker, 1, 1}, {kCamera, 2, 1}, {kSpeaker, 2, 1},
                           {kMicrophone, 2, 1}}));
    const std::vector<ZelUint32> order = Sequence({SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS,
                                                   SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, 900});
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), 900u);
    EXPECT_EQ(out_.Count(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE), 1u);
    EXPECT_FALSE(AppLogicCameraTestRunning());
    EXPECT_FALSE(AppLogicMicrophoneTestRunning());
    EXPECT_FALSE(AppLogicSpeakerTestRunning());
    EXPECT_FALSE(AppLogicSoundBusy());
    EXPECT_FALSE(SpeakerName().empty());
    EXPECT_TRUE(MicrophoneStarted(MicrophoneName()));
}

// Microphones and speakers come and go during a call faster than the event
// thread selects: a device it hands to the capturer or renderer may be
// removed by its manager meanwhile. Whatever the capturer and renderer hold
// at the end is a device their managers still list (ASan and TSan watch
// the hand-overs). The seed is printed; ZEL_DEVICE_STRESS_SEED replays one.
TEST_F(LogicDeviceCall, DevicesComingAndGoingDuringACallLeaveNothingFreedInUse)
{
    const char *given = getenv("ZEL_DEVICE_STRESS_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("device churn seed %u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    JoinCall();
    constexpr int kPool = 3;
    bool microphones[kPool] = {}, speakers[kPool] = {};
    for (int step = 0; step < 200; ++step) {
        const int n = static_cast<int>(random() % kPool);
        bool &present = random() % 2 ? microphones[n] : speakers[n];
        const bool microphone = &present == &microphones[n];
        const std::u16string id = Id(microphone ? "{cm" : "{cs", n);
        if (present)
            ma::RemoveEndpointForTesting(id);
        else
            ma::AddEndpointForTesting(Endpoint(microphone ? ma::eCapture : ma::eRender, id,
                                               Id(microphone ? "Churn Mic " : "Churn Speaker ", n)),
                                      true);
        present = !present;
        // The manager takes the change in; the event thread is waited for
        // only every fourth change (a full queue would hold the manager's
        // listener on the engine's clock, which stands still here).
        AudioPoll();
        if (step % 4 == 3) Barrier();
    }
    Barrier();
    ASSERT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load())) << "seed " << seed;
    AppLogicDevices *devices = AppLogicGetDevices(&appLogic);
    {
        applogicdevices::DeviceListHold hold(devices, kMicrophone);
        ZelAudioCapturer *held = ZelAppCapturerGetAudioCapturer(&App()->capturer);
        bool listed = held == nullptr;
        for (ZelUint32 i = 0; i < ZelAudioCapturerManagerGetNumDevices(&devices->audioCapturerManager); ++i)
            listed = listed || ZelAudioCapturerManagerGetDeviceAt(&devices->audioCapturerManager, i) == held;
        EXPECT_TRUE(listed) << "seed " << seed;
        EXPECT_NE(held, nullptr) << "seed " << seed;
    }
    {
        applogicdevices::DeviceListHold hold(devices, kSpeaker);
        ZelAudioPlaybackDevice *held = ZelAppRendererGetAudioPlaybackDevice(&App()->renderer);
        bool listed = held == nullptr;
        for (ZelUint32 i = 0; i < ZelAudioPlaybackManagerGetNumDevices(&devices->audioPlaybackManager); ++i)
            listed = listed || ZelAudioPlaybackManagerGetDeviceAt(&devices->audioPlaybackManager, i) == held;
        EXPECT_TRUE(listed) << "seed " << seed;
        EXPECT_NE(held, nullptr) << "seed " << seed;
    }
}

// The host's event handler, which the engine calls on its own thread, is
// where a host may well change devices: on the call's low microphone
// volume report, sent while the capture start is under way, the microphone
// goes (the call moves to the other one) before the handler returns.
class LogicDeviceCallUnpluggedOnLowVolume : public LogicDeviceCall
{
  protected:
    void SetUp() override
    {
        micVolume_ = 0.05f;
        LogicDeviceCall::SetUp();
        appConfig.booleans[APP_CONFIG_DoNotChangeMicMasterVolume].store(1);
    }
    void TearDown() override
    {
        appLogic.eventCallback = OutRecorder::Callback;
        appConfig.booleans[APP_CONFIG_DoNotChangeMicMasterVolume].store(0);
        LogicDeviceCall::TearDown();
    }
    static void Unplugging(ZelUint32 id, void *param, ZelUint32 size, void *data)
    {
        if (id == SARVO_CLIENT_PRIVATE_OUT_EVENT_LOW_MICROPHONE_VOLUME && !unplugged_.exchange(true)) {
            const std::string lost = MicrophoneName();
            const std::string other = lost == "Desk Mic" ? "Headset Mic" : "Desk Mic";
            ma::RemoveEndpointForTesting(lost == "Desk Mic" ? u"{m1}" : u"{m2}");
            AudioPoll();
            EXPECT_TRUE(devtest::WaitFor([&] { return MicrophoneName() == other; })) << lost;
        }
        OutRecorder::Callback(id, param, size, data);
    }
    static std::atomic<bool> unplugged_;
};
std::atomic<bool> LogicDeviceCallUnpluggedOnLowVolume::unplugged_{false};

// The capture start goes on with the call's microphone, not with the one it
// read before the report: that one is freed by then.
TEST_F(LogicDeviceCallUnpluggedOnLowVolume, TheCaptureStartUsesTheMicrophoneInUseAfterTheHostsHandler)
{
    unplugged_.store(false);
    ASSERT_EQ(appLogic.eventCallback, OutRecorder::Callback);
    appLogic.eventCallback = Unplugging;
    JoinCall();
    ASSERT_TRUE(unplugged_.load());
    EXPECT_TRUE(devtest::WaitFor([&] {
        return LogHas("Desk Mic used for call is lost") || LogHas("Headset Mic used for call is lost");
    })) << Trace();
    EXPECT_FALSE(MicrophoneName().empty());
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
}

// The call's camera is taken by the system and given back: the listener
// takes it from the capturer, the event thread selects again (the camera is
// still listed, so it returns to the capturer) and tells the host of both
// changes; the suspension is logged as the call's.
TEST_F(LogicDeviceCall, TheCallsCameraSuspendedAndBackIsSelectedAgain)
{
    JoinCall();
    ZelVideoCapturer *camera = ZelAppCapturerGetVideoCapturer(&App()->capturer);
    ASSERT_NE(camera, nullptr);
    // What the camera back end calls when the system takes the device.
    ASSERT_TRUE(ZelVideoCapturerNotifySuspended(camera));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, 1)) << Trace();
    Barrier();
    EXPECT_EQ(1u, log_->Count("Cam used for call is suspended"));
    EXPECT_EQ(ZelAppCapturerGetVideoCapturer(&App()->capturer), camera);
    ASSERT_TRUE(ZelVideoCapturerNotifyUnsuspended(camera));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, 2)) << Trace();
    Barrier();
    for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED))
        EXPECT_EQ(Word(e.block, 0), kCamera);
    EXPECT_EQ(ZelAppCapturerGetVideoCapturer(&App()->capturer), camera);
    EXPECT_TRUE(AppLogicGetDevices(&appLogic)->cameraSelected.load());
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED));
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
}

// Join and leave cycles through the router peer with microphones and
// speakers coming and going in each call and between the calls. Each call
// ends normally, and the engine's stop leaves no report thread. (Changes
// while the join or leave worker builds or takes down the application
// object are not made: the object's participant is written by those
// workers without a lock the device events could take.) The seed is
// printed; ZEL_DEVICE_STRESS_SEED replays one.
TEST_F(LogicDeviceCall, DevicesComingAndGoingDuringJoinAndLeaveCycles)
{
    const char *given = getenv("ZEL_DEVICE_STRESS_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("device cycle seed %u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kPool = 3;
    bool microphones[kPool] = {}, speakers[kPool] = {};
    int changes = 0;
    // One change, taken in by the manager at once; every second change
    // waits for the event thread.
    auto change = [&] {
        const int n = static_cast<int>(random() % kPool);
        bool &present = random() % 2 ? microphones[n] : speakers[n];
        const bool microphone = &present == &microphones[n];
        const std::u16string id = Id(microphone ? "{cm" : "{cs", n);
        if (present)
            ma::RemoveEndpointForTesting(id);
        else
            ma::AddEndpointForTesting(Endpoint(microphone ? ma::eCapture : ma::eRender, id,
                                               Id(microphone ? "Churn Mic " : "Churn Speaker ", n)),
                                      true);
        present = !present;
        AudioPoll();
        if (++changes % 2 == 0) Barrier();
    };
    SignInToManager();
    for (size_t cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle) + ", seed " + std::to_string(seed));
        RouterPeer router(AcceptedAndHeld());
        JoinConference(router.tcpPort);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, cycle)) << Trace();
        for (int i = 0; i < 20; ++i) change();
        Barrier();
        ASSERT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
        // The leave ends by the framework's answer or its timer on the
        // engine's clock.
        ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) >= cycle; }))
            << Trace();
        for (int i = 0; i < 3; ++i) ReleaseRouter(router.tcpPort, false);
        EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
        ASSERT_TRUE(devtest::WaitFor([] { return appLogic.callState.load() == APP_STATE_IDLE; }));
        for (int i = 0; i < 10; ++i) change();
        Barrier();
    }
    EXPECT_EQ(0u, log_->Count("Call is abnormally terminated"));
    EXPECT_TRUE(Errors().empty()) << Trace();
    {
        ClockPump pump;
        SarvoClientStop();
    }
    EXPECT_EQ(AppLogicDeviceReportThreadCount(), 0u);
}

// The camera and microphone tests do not start in a joined call, and the
// call keeps its devices.
TEST_F(LogicDeviceCall, DeviceTestsDoNotStartInAJoinedCall)
{
    JoinCall();
    Barrier();
    const std::string microphone = MicrophoneName();
    struct Case
    {
        ZelUint32 event, device;
    };
    for (const Case &c : {Case{SARVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, kCamera},
                          Case{SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, kMicrophone}}) {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS);
        const ZelUint32 start = 1;
        ASSERT_TRUE(SarvoClientSendEvent(c.event, &start, sizeof(start)));
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, before + 1));
        const OutEvent e = out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS)[before];
        EXPECT_EQ(c.device, Word(e.block, 0));
        EXPECT_EQ(1u, Word(e.block, 4)) << c.device;
        EXPECT_EQ(2u, Word(e.block, 8)) << c.device;
    }
    EXPECT_FALSE(AppLogicCameraTestRunning());
    EXPECT_FALSE(AppLogicMicrophoneTestRunning());
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
    EXPECT_EQ(microphone, MicrophoneName());
    EXPECT_TRUE(MicrophoneStarted(microphone));
    applogicdevices::DeviceListHold hold(AppLogicGetDevices(&appLogic), kCamera);
    EXPECT_NE(nullptr, ZelAppCapturerGetVideoCapturer(&App()->capturer));
}

// A microphone change in the call goes through the audio unit once the
// manager's lock is let go: the old microphone's raised master volume is put
// back before it is replaced, and the new one's volume is kept to be put
// back in turn.
TEST_F(LogicDeviceCallQuietMicrophones, AMicrophoneChangeInACallPutsTheOldOnesMasterVolumeBack)
{
    JoinCall();
    Barrier();
    const std::string first = MicrophoneName();
    const bool desk = first == "Desk Mic";
    const std::u16string firstId = desk ? u"{m1}" : u"{m2}", secondId = desk ? u"{m2}" : u"{m1}";
    const std::string second = desk ? "Headset Mic" : "Desk Mic";
    ASSERT_EQ(40u, Volume(firstId)) << Trace();
    const ZelInt32 secondIndex =
        static_cast<ZelInt32>(DeviceSelectionManagerGetDeviceIndexByName(kMicrophone, second.c_str()));
    ASSERT_LT(secondIndex, static_cast<ZelInt32>(kNone));
    SetAudioCaptureDevice(secondIndex, &appLogic, ZEL_FALSE);
    EXPECT_EQ(MicrophoneName(), second);
    EXPECT_EQ(25u, Volume(firstId)) << Trace();
    EXPECT_EQ(1u, log_->Count("Restored microphone master volume of " + first + " to 25")) << Trace();
    EXPECT_EQ(25u, Volume(secondId));
    EXPECT_TRUE(MicrophoneStarted(second));
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
}

// A speaker change in a call with the speaker muted: the new speaker is
// muted too, and the renderer plays it at the configured volume.
TEST_F(LogicDeviceCall, ASpeakerChangeInACallKeepsTheSpeakersMuteAndVolume)
{
    JoinCall();
    Barrier();
    const std::string first = SpeakerName();
    const std::string second = first == "Desk Speakers" ? "Headset" : "Desk Speakers";
    const ZelInt32 secondIndex =
        static_cast<ZelInt32>(DeviceSelectionManagerGetDeviceIndexByName(kSpeaker, second.c_str()));
    ASSERT_LT(secondIndex, static_cast<ZelInt32>(kNone));
    appLogic.muteAudioOut.store(1);
    ASSERT_TRUE(AppConfigurationSetSpeakerVolume(&appConfig, 32768));
    SetAudioPlaybackDevice(secondIndex, &appLogic);
    {
        applogicdevices::DeviceListHold hold(AppLogicGetDevices(&appLogic), kSpeaker);
        ZelAudioPlaybackDevice *speaker = ZelAppRendererGetAudioPlaybackDevice(&App()->renderer);
        ASSERT_NE(speaker, nullptr);
        EXPECT_EQ(second, ZelAudioPlaybackDeviceGetName(speaker));
        EXPECT_TRUE(ZelAudioPlaybackDeviceIsMuted(speaker));
    }
    EXPECT_NE(0u, ZelAppRendererGetSpeakerVolume(&App()->renderer));
    appLogic.muteAudioOut.store(0);
    const ZelInt32 firstIndex =
        static_cast<ZelInt32>(DeviceSelectionManagerGetDeviceIndexByName(kSpeaker, first.c_str()));
    SetAudioPlaybackDevice(firstIndex, &appLogic);
    applogicdevices::DeviceListHold hold(AppLogicGetDevices(&appLogic), kSpeaker);
    ZelAudioPlaybackDevice *speaker = ZelAppRendererGetAudioPlaybackDevice(&App()->renderer);
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(first, ZelAudioPlaybackDeviceGetName(speaker));
    EXPECT_FALSE(ZelAudioPlaybackDeviceIsMuted(speaker));
}

// The host's selections in a call, with their audio unit calls, run while
// the system's default devices and the audio lists keep changing (a list
// change's selection reads the system's default under the device-selection
// manager's lock, then the audio manager's): no lock is taken in the other
// order (ThreadSanitizer) and the call goes on.
TEST_F(LogicDeviceCall, SelectionsInACallRunAlongsideSystemDefaultChanges)
{
    JoinCall();
    Barrier();
    std::atomic<bool> done{false};
    std::thread defaults([&] {
        bool extra = false;
        for (int i = 0; !done.load() && i < 400; ++i) {
            if (i % 3 == 2) {
                // A list change: its selection reads the system's default.
                if (extra) {
                    ma::RemoveEndpointForTesting(u"{m3}");
                    ma::RemoveEndpointForTesting(u"{s3}");
                } else {
                    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m3}", u"Extra Mic"), true);
                    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s3}", u"Extra Speakers"), true);
                }
                extra = !extra;
            } else {
                ma::SetDefaultEndpointForTesting(i % 2 ? ma::eCapture : ma::eRender,
                                                 i % 2 ? (i % 4 == 1 ? u"{m1}" : u"{m2}")
                                                       : (i % 4 ? u"{s1}" : u"{s2}"));
            }
            ma::FlushNoticesForTesting();
            ZelTimeVirtualClockAdvance(10 * kMs);
        }
    });
    const char *microphones[] = {"Desk Mic", "Headset Mic"}, *speakers[] = {"Desk Speakers", "Headset"};
    for (int i = 0; i < 40; ++i) {
        SetAudioCaptureDevice(static_cast<ZelInt32>(
                                  DeviceSelectionManagerGetDeviceIndexByName(kMicrophone, microphones[i % 2])),
                              &appLogic, ZEL_FALSE);
        SetAudioPlaybackDevice(
            static_cast<ZelInt32>(DeviceSelectionManagerGetDeviceIndexByName(kSpeaker, speakers[i % 2])), &appLogic);
    }
    done.store(true);
    defaults.join();
    Barrier();
    EXPECT_GE(out_.Count(SARVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED), 1u) << Trace();
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
    EXPECT_TRUE(Errors().empty()) << Trace();
}

// Microphones, speakers and cameras come and go all along while calls are
// joined and left: the device events' handlers run while the join worker
// builds the application object and its participant and while the leave
// worker takes them down (ThreadSanitizer), the queue fills at times, and
// the stop leaves nothing behind, nothing allocated. The seed is printed;
// ZEL_DEVICE_CYCLE_SEED replays one.
TEST_F(LogicDeviceCallCounted, DevicesComingAndGoingWhileCallsAreBuiltAndTakenDown)
{
    const char *given = getenv("ZEL_DEVICE_CYCLE_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("device churn seed %u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    ZelVideoCapturerManagerInternal *internal = AppLogicGetDevices(&appLogic)->videoCapturerManager.internal;
    ASSERT_TRUE(devtest::WaitFor([] { return win::CountDeviceNotificationsForTesting() >= 1; }));
    ASSERT_TRUE(devtest::WaitFor([internal] { return internal->window.load() != nullptr; }));
    win::SendMessageA(static_cast<win::HWND>(internal->window.load()), win::WM_NULL, 0, 0);
    SignInToManager();

    constexpr int kChanges = 1000;
    std::atomic<int> changes{0};
    std::atomic<bool> done{false};
    std::thread churn([&] {
        std::mt19937 random(seed);
        // Extra microphones and speakers come and go; the system's default
        // moves between the call's own ones, so the call's selections
        // change. (The audio unit reads the call's microphone and speaker
        // without their manager's lock: the call's own audio devices are
        // not unplugged here.) Cameras, the call's one too, come and go.
        struct Audio
        {
            ma::EDataFlow flow;
            std::u16string id, name;
            bool present;
        };
        std::vector<Audio> audio = {{ma::eCapture, u"{cm0}", u"Churn Mic", false},
                                    {ma::eCapture, u"{cm1}", u"Other Churn Mic", false},
                                    {ma::eRender, u"{cs0}", u"Churn Speakers", false},
                                    {ma::eRender, u"{cs1}", u"Other Churn Speakers", false}};
        media::CameraRef cameras[3] = {camera_, nullptr, nullptr};
        const std::u16string cameraNames[3] = {u"Cam", u"Churn Cam", u"Other Cam"};
        const std::u16string cameraPaths[3] = {u"usb#cam", u"usb#churn", u"usb#other"};
        while (!done.load() && changes.load() < kChanges) {
            switch (random() % 3) {
            case 0: {
                const size_t n = random() % 3;
                if (cameras[n]) {
                    media::RemoveCameraForTesting(cameras[n]);
                    cameras[n] = nullptr;
                } else {
                    cameras[n] = media::AddCameraForTesting(Camera(cameraNames[n], cameraPaths[n]));
                }
                break;
            }
            case 1: {
                Audio &device = audio[random() % audio.size()];
                if (device.present)
                    ma::RemoveEndpointForTesting(device.id);
                else
                    ma::AddEndpointForTesting(Endpoint(device.flow, device.id, device.name), true);
                device.present = !device.present;
                break;
            }
            default: {
                const bool capture = random() % 2 != 0;
                const bool first = random() % 2 != 0;
                ma::SetDefaultEndpointForTesting(capture ? ma::eCapture : ma::eRender,
                                                 capture ? (first ? u"{m1}" : u"{m2}") : (first ? u"{s1}" : u"{s2}"));
                break;
            }
            }
            ma::FlushNoticesForTesting();
            // The audio manager polls every 10 ms, the camera detector scans
            // half a second after a notice.
            ZelTimeVirtualClockAdvance(10 * kMs);
            changes.fetch_add(1);
            // Changes come no faster than the event thread handles them.
            devtest::WaitFor([&] { return done.load() || ZelQueueGetSize(&appLogic.eventQueue) < 8; });
        }
    });
    struct JoinAtEnd
    {
        std::atomic<bool> &done;
        std::thread &thread;
        ~JoinAtEnd()
        {
            done.store(true);
            if (thread.joinable()) thread.join();
        }
    } joinAtEnd{done, churn};
    size_t cycle = 0;
    while (cycle < 3 || (changes.load() < kChanges && cycle < 40)) {
        ++cycle;
        SCOPED_TRACE("cycle " + std::to_string(cycle) + ", seed " + std::to_string(seed));
        RouterPeer router(AcceptedAndHeld());
        JoinConference(router.tcpPort);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, cycle)) << Trace();
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
        ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) >= cycle; }))
            << Trace();
        for (int i = 0; i < 3; ++i) ReleaseRouter(router.tcpPort, false);
        EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
        ASSERT_TRUE(devtest::WaitFor([] { return appLogic.callState.load() == APP_STATE_IDLE; }));
    }
    done.store(true);
    churn.join();
    std::printf("%d device changes in %zu calls\n", changes.load(), cycle);
    EXPECT_GE(changes.load(), kChanges);
    Barrier();
    EXPECT_EQ(0u, log_->Count("Call is abnormally terminated"));
    for (const CallError &error : Errors()) EXPECT_NE(error.code, 86u) << Trace();
    {
        ClockPump pump;
        SarvoClientStop();
    }
    EXPECT_EQ(AppLogicDeviceReportThreadCount(), 0u);
    SarvoClientUninitialize();
    EXPECT_EQ(0, counting_.outstandingBlocks());
    EXPECT_EQ(0, counting_.outstandingBytes());
}

// The camera the call sends is unplugged while another is present: the
// listener takes it from the capturer, the event thread gives the capturer
// the other one, and the host hears of the loss and of the replacement.
TEST_F(LogicDeviceCallTwoCameras, ALostCameraIsReplacedAndReportedWithItsReplacement)
{
    JoinCall();
    ZelVideoCapturer *used = ZelAppCapturerGetVideoCapturer(&App()->capturer);
    ASSERT_NE(used, nullptr);
    const std::string lost = ZelStringCStr(ZelVideoCapturerGetName(used));
    const std::string other = lost == "Cam" ? "Spare" : "Cam";
    // The camera detector listens once its window has answered a message.
    ASSERT_TRUE(devtest::WaitFor([] { return win::CountDeviceNotificationsForTesting() >= 1; }));
    ZelVideoCapturerManagerInternal *internal = AppLogicGetDevices(&appLogic)->videoCapturerManager.internal;
    ASSERT_TRUE(devtest::WaitFor([internal] { return internal->window.load() != nullptr; }));
    win::SendMessageA(static_cast<win::HWND>(internal->window.load()), win::WM_NULL, 0, 0);
    media::RemoveCameraForTesting(lost == "Cam" ? camera_ : spare_);
    // The detector scans half a second after the notice.
    auto current = [this] {
        applogicdevices::DeviceListHold hold(AppLogicGetDevices(&appLogic), kCamera);
        ZelVideoCapturer *camera = ZelAppCapturerGetVideoCapturer(&App()->capturer);
        return std::string(camera != nullptr ? ZelStringCStr(ZelVideoCapturerGetName(camera)) : "");
    };
    ASSERT_TRUE(devtest::WaitFor([&] {
        if (current() == other) return true;
        ZelTimeVirtualClockAdvance(10 * kMs);
        return false;
    })) << Trace();
    // The clock moves on to the loss's second report.
    ASSERT_TRUE(devtest::WaitFor([&] {
        if (out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED) != 0) return true;
        ZelTimeVirtualClockAdvance(10 * kMs);
        return false;
    })) << Trace();
    const auto changed = out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICES_CHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(Word(changed[0].block, 0), kCamera);
    EXPECT_EQ(Word(changed[0].block, 4), 1u);
    EXPECT_EQ(BlockText(changed[0].block, 8), lost);
    EXPECT_EQ(BlockText(changed[0].block, 136), other);
    // The event thread logs it after it started the loss's report thread.
    EXPECT_TRUE(devtest::WaitFor([&] { return log_->Count(lost + " used for call is lost") == 1; }));
    EXPECT_EQ(current(), other);
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
}


// The call's microphone is unplugged as the join starts its capture: the
// start finds none, the event thread puts the other microphone in its place
// while the call is still joining, and once joined the call captures with
// the replacement.
struct LoseAtCaptureStart
{
    static inline std::atomic<int> calls{0};
    static inline std::atomic<bool> lost{false};
    static inline std::string name;  // written before the join, read by the hook

    static void Hook(void *)
    {
        if (calls.fetch_add(1) != 0) return;
        // The loss's event waits behind the hold until the start has failed.
        if (!EventThreadHold::Hold()) return;
        ma::RemoveEndpointForTesting(name == "Desk Mic" ? u"{m1}" : u"{m2}");
        ma::FlushNoticesForTesting();
        ZelTimeVirtualClockAdvance(10 * kMs);
        lost.store(devtest::WaitFor([] {
            applogicdevices::DeviceListHold hold(AppLogicGetDevices(&appLogic), kMicrophone);
            return ZelAppCapturerGetAudioCapturer(&AppLogicGetApp(&appLogic)->capturer) == nullptr;
        }));
    }
};

TEST_F(LogicDeviceCall, AMicrophoneLostAsTheJoinStartsItsCaptureIsReplacedAndCaptures)
{
    SignInToManager();
    LoseAtCaptureStart::calls.store(0);
    LoseAtCaptureStart::lost.store(false);
    // The microphone the join will choose: the one the selections name.
    std::string chosen;
    ASSERT_TRUE(DeviceSelectionManagerGetSelectedDeviceName(kMicrophone, &chosen));
    if (chosen != "Desk Mic" && chosen != "Headset Mic") chosen = "Desk Mic";
    LoseAtCaptureStart::name = chosen;
    const std::string other = chosen == "Desk Mic" ? "Headset Mic" : "Desk Mic";
    AppLogicAudioSetCaptureStartHookForTest(LoseAtCaptureStart::Hook, nullptr);
    router_ = std::make_unique<RouterPeer>(AcceptedAndHeld());
    JoinConference(router_->tcpPort);
    const bool failed = devtest::WaitFor([&] { return LogHas("ZelAppCapturerStartAudio() returned error!"); });
    EventThreadHold::Release();
    AppLogicAudioSetCaptureStartHookForTest(nullptr, nullptr);
    ASSERT_TRUE(LoseAtCaptureStart::lost.load()) << Trace();
    ASSERT_TRUE(failed) << Trace();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    EXPECT_TRUE(devtest::WaitFor([&] { return MicrophoneName() == other && MicrophoneStarted(other); }))
        << MicrophoneName() << "\n" << Trace();
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
}


// The speaker a sound into the call plays on is unplugged mid-sound: the
// removal waits until the sound has let go of it, the sound ends with its
// report while the call goes on, and the call moves to the other speaker.
TEST_F(LogicDeviceCall, ASoundsSpeakerUnpluggedEndsTheSound)
{
    JoinCall();
    const std::string lost = SpeakerName();
    ASSERT_FALSE(lost.empty());
    const std::string other = lost == "Desk Speakers" ? "Headset" : "Desk Speakers";
    static const std::vector<unsigned char> image = SquareWaveImage(16000 * 30, 1000);  // 30 s
    const SarvoClientSoundRecord record = {image.data(), static_cast<ZelUint32>(image.size())};
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PLAY_SOUND, const_cast<SarvoClientSoundRecord *>(&record),
                                     sizeof(record)));
    // Unplugged once the sound plays on it (the thread takes its speaker after it starts).
    static std::atomic<int> played{0};
    played.store(0);
    AppLogicAudioSetFrameHookForTest([](ZelTime, void *) { played.fetch_add(1); }, nullptr);
    ASSERT_TRUE(devtest::WaitFor([] { return AppLogicAudioSoundBusy() != 0; }));
    ZelTimeVirtualClockAdvance(200 * kMs);
    const bool playing = devtest::WaitFor([] {
        ZelTimeVirtualClockAdvance(kMs);
        return played.load() > 0;
    });
    AppLogicAudioSetFrameHookForTest(nullptr, nullptr);
    ASSERT_TRUE(playing) << Trace();
    ma::RemoveEndpointForTesting(lost == "Desk Speakers" ? u"{s1}" : u"{s2}");
    AudioPoll();
    const std::string freedLine =
        "Audio Playback Device removed: " + lost + (lost == "Desk Speakers" ? " ({s1})" : " ({s2})");
    ASSERT_TRUE(devtest::WaitFor([&] { return LogHas(freedLine); })) << Trace();
    ASSERT_TRUE(devtest::WaitFor([&] {
        ZelTimeVirtualClockAdvance(10 * kMs);
        return out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE) == 1;
    })) << Trace();
    EXPECT_TRUE(LogHas("Sound's speaker " + lost + " is removed: stopping its sound"));
    // The sound let go of the speaker before its manager freed it.
    const std::vector<std::string> lines = log_->Lines();
    const auto ended = std::find(lines.begin(), lines.end(), "Audio player is disconnected while playing tone.");
    const auto freed = std::find(lines.begin(), lines.end(), freedLine);
    ASSERT_NE(ended, lines.end());
    EXPECT_LT(ended - lines.begin(), freed - lines.begin());
    EXPECT_TRUE(devtest::WaitFor([] { return !AppLogicAudioSoundBusy(); }));
    ASSERT_TRUE(devtest::WaitFor([&] { return SpeakerName() == other; })) << Trace();
    EXPECT_EQ(APP_STATE_JOINED, static_cast<ZelUint32>(appLogic.callState.load()));
}

}  // namespace
