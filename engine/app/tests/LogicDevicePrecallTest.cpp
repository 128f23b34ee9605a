// The pre-call device tests through the host's IN events and their OUT 2830
// reports, and the start-up rewrite of a device list stored in the old
// format.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "AppLogicAudio.h"
#include "LogicDeviceSupport.h"

namespace {

using namespace logicdevicetest;

struct Status
{
    ZelUint32 device, action, result;
    bool operator==(const Status &o) const { return device == o.device && action == o.action && result == o.result; }
};

void PrintTo(const Status &s, std::ostream *os) { *os << "(" << s.device << ", " << s.action << ", " << s.result << ")"; }

class LogicDevicePrecall : public LogicDevicesTest
{
  protected:
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        LogicDevicesTest::TearDown();
    }
    // Sends the IN event and returns the report it caused.
    Status Send(ZelUint32 id, const void *block, ZelUint32 size)
    {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS);
        EXPECT_TRUE(SarvoClientSendEvent(id, block, size));
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, before + 1);
        const OutEvent e = out_.WithId(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS)[before];
        return {Word(e.block, 0), Word(e.block, 4), Word(e.block, 8)};
    }
    Status Action(ZelUint32 id, ZelUint32 action) { return Send(id, &action, sizeof(action)); }
    // The sound record: the image's address and the length the host vouches
    // for.
    Status SpeakerStart(const void *image, ZelUint32 length)
    {
        const SarvoClientSoundRecord record{image, length};
        return Send(SARVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, &record, SARVO_CLIENT_SOUND_RECORD_SIZE);
    }
    Status SpeakerStart(const std::vector<unsigned char> &image)
    {
        return SpeakerStart(image.data(), static_cast<ZelUint32>(image.size()));
    }
};

TEST_F(LogicDevicePrecall, CameraTest)
{
    media::AddCameraForTesting(Camera(u"Cam", u"usb#cam"), false);
    StartEngine();
    const ZelUint32 camera = SARVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA;
    EXPECT_EQ(Action(camera, 2), (Status{3, 2, 2}));
    EXPECT_EQ(Action(camera, 1), (Status{3, 1, 1}));
    EXPECT_TRUE(AppLogicCameraTestRunning());
    EXPECT_NE(AppLogicGetApp(&appLogic), nullptr);
    // A second start restarts the test.
    EXPECT_EQ(Action(camera, 1), (Status{3, 1, 1}));
    EXPECT_TRUE(WaitLog("Request to test camera when camera test is already ongoing. Restarting the current test"));
    EXPECT_EQ(Action(camera, 7), (Status{3, 7, 2}));
    EXPECT_EQ(Action(camera, 2), (Status{3, 2, 1}));
    EXPECT_FALSE(AppLogicCameraTestRunning());
    EXPECT_EQ(Action(camera, 2), (Status{3, 2, 2}));

    // In a call the test does not start, and the call is left alone.
    appLogic.callState.store(APP_STATE_JOINED);
    EXPECT_EQ(Action(camera, 1), (Status{3, 1, 2}));
    EXPECT_FALSE(AppLogicCameraTestRunning());
    EXPECT_EQ(appLogic.callState.load(), static_cast<ZelUint32>(APP_STATE_JOINED));
}

TEST_F(LogicDevicePrecall, MicrophoneTest)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    StartEngine();
    const ZelUint32 microphone = SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE;
    EXPECT_EQ(Action(microphone, 7), (Status{2, 7, 2}));
    EXPECT_EQ(Action(microphone, 2), (Status{2, 2, 2}));
    EXPECT_EQ(Action(microphone, 1), (Status{2, 1, 1}));
    EXPECT_TRUE(AppLogicMicrophoneTestRunning());
    EXPECT_EQ(Action(microphone, 1), (Status{2, 1, 1}));
    EXPECT_EQ(Action(microphone, 2), (Status{2, 2, 1}));
    EXPECT_FALSE(AppLogicMicrophoneTestRunning());
}

TEST_F(LogicDevicePrecall, SpeakerTest)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();
    std::vector<unsigned char> image = WaveImage();
    EXPECT_EQ(SpeakerStart(image), (Status{1, 1, 1}));
    EXPECT_TRUE(AppLogicSpeakerTestRunning());
    // The host may change its image at once: the test plays its own copy.
    std::fill(image.begin(), image.end(), 0);
    ZelTimeVirtualClockAdvance(200 * kMs);
    // A second start stops the test.
    EXPECT_EQ(SpeakerStart(image), (Status{1, 1, 2}));
    EXPECT_FALSE(AppLogicSpeakerTestRunning());
    // The end report names the host's image: the engine is done with it.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, 1);
    const OutEvent done = out_.WithId(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE)[0];
    ASSERT_EQ(done.block.size(), sizeof(void *));
    const void *named = nullptr;
    memcpy(&named, done.block.data(), sizeof(named));
    EXPECT_EQ(named, image.data());
    EXPECT_TRUE(devtest::WaitFor([] { return !AppLogicSoundBusy(); }));
    EXPECT_TRUE(WaitLog("Speaker test stopped"));
    // A third runs.
    image = WaveImage();
    EXPECT_EQ(SpeakerStart(image), (Status{1, 1, 1}));
    EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0), (Status{1, 2, 1}));
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, 2);
    EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0), (Status{1, 2, 2}));
    // No image: refused.
    EXPECT_EQ(SpeakerStart(nullptr, 0), (Status{1, 1, 2}));
}

// The sound thread's end event and the engine's stop may both come to join
// the thread: it is joined once, and an end report names the host's image.
TEST_F(LogicDevicePrecall, TheSoundThreadsEndAndTheStopJoinItOnce)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();
    struct Meeting
    {
        std::mutex lock;
        std::condition_variable changed;
        int joins = 0;
    } meeting;
    // The first join waits a while for a second to begin.
    AppLogicSetSoundJoinHookForTest(
        [](void *context) {
            auto *m = static_cast<Meeting *>(context);
            std::unique_lock<std::mutex> hold(m->lock);
            m->changed.notify_all();
            if (++m->joins == 1) m->changed.wait_for(hold, std::chrono::milliseconds(300), [m] { return m->joins > 1; });
        },
        &meeting);
    const std::vector<unsigned char> image = WaveImage();
    EXPECT_EQ(SpeakerStart(image), (Status{1, 1, 1}));
    // The stop ends the sound; the thread's end event comes while the stop
    // joins it.
    {
        ClockPump pump;
        EXPECT_TRUE(SarvoClientStop());
    }
    AppLogicSetSoundJoinHookForTest(nullptr, nullptr);
    EXPECT_EQ(meeting.joins, 1);
    for (const OutEvent &done : out_.WithId(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE)) {
        const void *named = nullptr;
        ASSERT_EQ(done.block.size(), sizeof(named));
        memcpy(&named, done.block.data(), sizeof(named));
        EXPECT_EQ(named, image.data());
    }
}

// Host memory that ends where the host says: the page after it is not
// mapped, so a read past the given length faults.
class GuardedImage
{
  public:
    explicit GuardedImage(const std::vector<unsigned char> &bytes) : size_(bytes.size())
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        body_ = (size_ + page - 1) / page * page;
        mapped_ = mmap(nullptr, body_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped_ == MAP_FAILED) {
            mapped_ = nullptr;
            return;
        }
        mprotect(static_cast<unsigned char *>(mapped_) + body_, page, PROT_NONE);
        if (size_ != 0) memcpy(data(), bytes.data(), size_);
        total_ = body_ + page;
    }
    ~GuardedImage()
    {
        if (mapped_ != nullptr) munmap(mapped_, total_);
    }
    bool ok() const { return mapped_ != nullptr; }
    unsigned char *data() const { return static_cast<unsigned char *>(mapped_) + body_ - size_; }

  private:
    size_t size_, body_ = 0, total_ = 0;
    void *mapped_ = nullptr;
};

// The host's image is read no further than the length its record gives,
// whatever the image's own sizes claim; a bare address is refused.
TEST_F(LogicDevicePrecall, TheSpeakerTestReadsNoFurtherThanTheHostsLength)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    Barrier();
    const ZelUint32 desk = DeviceSelectionManagerGetDeviceIndexByName(kSpeaker, "Desk Speakers");
    ASSERT_LT(desk, kNone);
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, desk, ZEL_FALSE));
    const std::vector<unsigned char> whole = WaveImage();
    auto riffClaims = [&](ZelUint32 more) {
        std::vector<unsigned char> image = whole;
        const ZelUint32 riff = static_cast<ZelUint32>(whole.size()) - 8 + more;
        memcpy(image.data() + 4, &riff, 4);
        return image;
    };
    const struct Case
    {
        const char *name;
        std::vector<unsigned char> memory;  // what the host's memory holds
        bool plays;
    } cases[] = {
        {"the whole image", whole, true},
        {"the RIFF size claims 48 MiB more than the host has", riffClaims(48u << 20), true},
        {"the data chunk runs past the host's length", std::vector<unsigned char>(whole.begin(), whole.end() - 1000),
         false},
        {"only the RIFF mark and size", std::vector<unsigned char>(whole.begin(), whole.begin() + 8), false},
        {"nothing", {}, false},
    };
    size_t ends = 0, played = 0, refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GuardedImage memory(c.memory);
        ASSERT_TRUE(memory.ok());
        EXPECT_EQ(SpeakerStart(memory.data(), static_cast<ZelUint32>(c.memory.size())), (Status{1, 1, 1}));
        if (c.plays)
            EXPECT_TRUE(WaitLog("Using Desk Speakers to play sound until it is stopped", ++played));
        else
            EXPECT_TRUE(WaitLog("Speaker test sound is not a 16-bit one-channel WAVE image", ++refused));
        EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0), (Status{1, 2, 1}));
        // The engine is done with the host's memory before it is unmapped.
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, ++ends);
        EXPECT_TRUE(devtest::WaitFor([] { return !AppLogicSoundBusy(); }));
    }
    EXPECT_EQ(log_->Count("Using Desk Speakers to play sound until it is stopped"), played);

    // A block of the address alone gives no length: refused, nothing read.
    GuardedImage bare(whole);
    const void *address = bare.data();
    EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, &address, sizeof(address)), (Status{1, 1, 2}));
    EXPECT_FALSE(AppLogicSpeakerTestRunning());
    EXPECT_TRUE(WaitLog("Speaker test request of 8 bytes holds no image length"));
}

// The speaker the speaker test plays is unplugged: its manager's removal
// waits until the sound has let go of it, the sound ends and the host gets
// its image back; nothing plays on the freed device.
TEST_F(LogicDevicePrecall, TheSpeakerTestsSpeakerUnpluggedEndsItsSound)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s2}", u"Headset"), false);
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    Barrier();
    const ZelUint32 headset = DeviceSelectionManagerGetDeviceIndexByName(kSpeaker, "Headset");
    ASSERT_LT(headset, kNone);
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, headset, ZEL_FALSE));
    std::vector<unsigned char> image = WaveImage();
    EXPECT_EQ(SpeakerStart(image), (Status{1, 1, 1}));
    ASSERT_TRUE(WaitLog("Using Headset to play sound until it is stopped"));
    // The sound plays on: frames go to the device as the clock moves.
    ZelTimeVirtualClockAdvance(100 * kMs);
    Barrier();
    EXPECT_TRUE(AppLogicSoundBusy());
    EXPECT_EQ(log_->Count("Audio player is disconnected while playing Callingtone."), 0u);

    ma::RemoveEndpointForTesting(u"{s2}");
    AudioPoll();
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, 1);
    EXPECT_TRUE(WaitLog("Speaker test's speaker Headset is removed: stopping its sound"));
    EXPECT_TRUE(WaitLog("Stopped Headset after playing sound in idle state"));
    // The sound let go of the speaker before its manager freed it.
    const std::vector<std::string> lines = log_->Lines();
    const auto stopped = std::find(lines.begin(), lines.end(), "Stopped Headset after playing sound in idle state");
    const auto freed = std::find(lines.begin(), lines.end(), "Audio Playback Device removed: Headset ({s2})");
    EXPECT_LT(stopped - lines.begin(), freed - lines.begin());
    EXPECT_TRUE(devtest::WaitFor([] { return !AppLogicSoundBusy(); }));
    // The clock moves on: a sound still playing would play on the freed
    // device.
    ZelTimeVirtualClockAdvance(200 * kMs);
    Barrier();
    EXPECT_EQ(EngineCount(kSpeaker), 2u);  // "Same as system" and the desk speakers
    // A new test plays on what is left.
    image = WaveImage();
    EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0), (Status{1, 2, 1}));
    EXPECT_EQ(SpeakerStart(image), (Status{1, 1, 1}));
    EXPECT_EQ(Send(SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, nullptr, 0), (Status{1, 2, 1}));
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE, 2);
}

TEST_F(LogicDevicePrecall, AnOldFormatListIsRewrittenOnceAtStart)
{
    media::AddCameraForTesting(Camera(u"Front", u"usb#front"), false);
    StartEngine();
    ASSERT_TRUE(AppConfigurationClearCameras(&appConfig));
    ASSERT_TRUE(AppConfigurationAddCamera(&appConfig, "Front"));
    ZelBool oldFormat = ZEL_FALSE;
    ASSERT_TRUE(IsCurrentDeviceListInOldFormat(kCamera, &appLogic, &oldFormat));
    EXPECT_TRUE(oldFormat);
    for (int run = 0; run < 2; ++run) {
        {
            ClockPump pump;
            SarvoClientStop();
        }
        StartEngine();
        std::vector<std::string> stored;
        ASSERT_TRUE(DeviceSelectionGetStoredDevices(kCamera, &stored));
        ASSERT_EQ(stored.size(), 1u);
        DeviceDetail detail;
        EXPECT_TRUE(DeviceSelectionGetDeviceDetailFromText(stored[0].c_str(), &detail)) << stored[0];
        EXPECT_EQ(detail.name, "Front");
        ASSERT_TRUE(IsCurrentDeviceListInOldFormat(kCamera, &appLogic, &oldFormat));
        EXPECT_FALSE(oldFormat) << run;
    }
}

}  // namespace
