// The legacy ("DirectSound") audio back ends over the ring-buffer service,
// chosen by SARVO_AUDIO_FRAMEWORK: capture from a polled 300 ms ring with
// rate halving and the mixer's master volume, and the capture manager's
// device list, default device and detector window. Everything runs on test
// time: the capture thread polls every 5 ms of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ZelAudioBackEnd.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioCapturerManager.h"
#include "ZelAudioCapturerManagerInternal.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelAudioPlaybackManager.h"
#include "ZelAudioPlaybackManagerInternal.h"
#include "ZelDevicesTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "media/RingAudio.h"
#include "win/Window.h"

namespace {

using namespace devtest;
namespace mr = media::ring;

const win::GUID kMicGuid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const win::GUID kHeadsetGuid = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 9}};
const char kMicPath[] = "\\\\?\\hdaudio#func_01&ven_1#mic";
const char kHeadsetPath[] = "\\\\?\\usb#vid_1&pid_2#headset";

mr::RingDeviceSpec Mic(const win::GUID &guid, const char16_t *description, const char *path, uint32_t waveId)
{
    mr::RingDeviceSpec spec;
    spec.dataFlow = mr::DataFlowCapture;
    spec.guid = guid;
    spec.description = description;
    spec.interfacePath = path;
    spec.waveDeviceId = waveId;
    return spec;
}

// A ramp no packet boundary can hide: sample i is i modulo a prime.
std::vector<int16_t> Ramp(size_t count)
{
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = int16_t(i % 30011 - 15000);
    return out;
}

class DirectSoundTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        setenv("SARVO_AUDIO_FRAMEWORK", "directsound", 1);
        ZelCoreAudioResetChoiceForTesting();
        mr::ResetForTesting();
        DevicesTest::SetUp();
    }
    void TearDown() override
    {
        DevicesTest::TearDown();
        mr::ResetForTesting();
        unsetenv("SARVO_AUDIO_FRAMEWORK");
        ZelCoreAudioResetChoiceForTesting();
    }
};

struct DirectSoundFrames
{
    std::mutex mutex;
    std::vector<std::vector<int16_t>> samples;
    std::vector<ZelUint32> rates;
    static void OnFrame(ZelAudioCapturer *, const ZelMediaFrame *frame, void *userData)
    {
        DirectSoundFrames *self = (DirectSoundFrames *)userData;
        ZelAudioSamples *s = ZelMediaFrameGetAudioSamples(frame);
        const int16_t *data = ZelAudioSamplesGetData(s);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->samples.emplace_back(data, data + ZelAudioSamplesGetNumSamples(s));
        self->rates.push_back(ZelAudioSamplesGetSampleRate(s));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }
};

class DirectSoundCaptureTest : public DirectSoundTest
{
protected:
    void Construct(const char *name, const char *path)
    {
        ASSERT_NE(ZelAudioCapturerConstruct(&capturer_, name, path, "none", nullptr, ZEL_FALSE, ZEL_FALSE,
                                            counting_.Get()),
                  nullptr);
        constructed_ = true;
    }
    void TearDown() override
    {
        if (constructed_)
            ZelAudioCapturerDestruct(&capturer_);
        EXPECT_EQ(counting_.Outstanding(), 0);
        DirectSoundTest::TearDown();
    }
    // Moves test time in 5 ms polls until ms have passed since the start.
    void PollUntil(ZelTime start, ZelTime ms)
    {
        while (ZelTimeGetCurrentMonotonicTime() < start + ms * kMs)
        {
            ZelTimeVirtualClockAdvance(5 * kMs);
            ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
        }
    }
    ZelRuntimeTestAllocator counting_;
    ZelAudioCapturer capturer_;
    bool constructed_ = false;
};

// 40 ms at 32 kHz mono 16-bit: 2,560-byte packets from a 19,200-byte ring,
// a packet read only once more than 2,560 bytes wait behind the read cursor
// (10 ms behind the capture cursor): the first at 55 ms. The frames are the
// device's samples in order, across the ring's wrap at 300 ms.
TEST_F(DirectSoundCaptureTest, PacketsFromThePolledRing)
{
    mr::RingDeviceSpec spec = Mic(kMicGuid, u"Microphone (HD Audio)", kMicPath, 3);
    spec.samples = Ramp(100000);
    mr::AddDeviceForTesting(spec);
    Construct("Microphone (HD Audio)", kMicPath);
    DirectSoundFrames frames;
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, DirectSoundFrames::OnFrame, 32000, 1, 16, 40, &frames));
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    EXPECT_EQ(mr::BufferRateForTesting(kMicGuid), 32000u);
    EXPECT_EQ(mr::BufferBytesForTesting(kMicGuid), 19200u);
    EXPECT_TRUE(mr::BufferRunningForTesting(kMicGuid));
    ASSERT_NO_FATAL_FAILURE(PollUntil(start, 50));
    EXPECT_EQ(frames.Count(), 0u);  // 2,560 bytes wait: not more than a packet
    ASSERT_NO_FATAL_FAILURE(PollUntil(start, 55));
    EXPECT_EQ(frames.Count(), 1u);
    ASSERT_NO_FATAL_FAILURE(PollUntil(start, 420));
    ZelAudioCapturerStop(&capturer_);
    EXPECT_FALSE(mr::BufferRunningForTesting(kMicGuid));
    ASSERT_EQ(frames.Count(), 10u);  // 400 ms of it behind the read cursor at 410 ms
    for (size_t k = 0; k < frames.Count(); ++k)
    {
        ASSERT_EQ(frames.samples[k].size(), 1280u);
        EXPECT_EQ(frames.rates[k], 32000u);
        EXPECT_EQ(frames.samples[k], std::vector<int16_t>(spec.samples.begin() + 1280 * k,
                                                          spec.samples.begin() + 1280 * (k + 1)))
            << k;
    }
    EXPECT_EQ(ZelAudioCapturerGetMeasuredSampleRate(&capturer_), 32000u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "has been st"),
              (std::vector<std::string>{"Audio capturer 'Microphone (HD Audio)' has been started",
                                        "Audio capturer 'Microphone (HD Audio)' has been stopped"}));
}

// A device that refuses 32 kHz opens at 16 kHz, saying so; the capturer
// converts back, so frames still come at 32 kHz and 40 ms.
TEST_F(DirectSoundCaptureTest, RefusedRateIsHalved)
{
    mr::RingDeviceSpec spec = Mic(kMicGuid, u"Mic", kMicPath, 0);
    spec.refusedRates = {32000};
    mr::AddDeviceForTesting(spec);
    Construct("Mic", kMicPath);
    DirectSoundFrames frames;
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, DirectSoundFrames::OnFrame, 32000, 1, 16, 40, &frames));
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    EXPECT_EQ(mr::BufferRateForTesting(kMicGuid), 16000u);
    EXPECT_EQ(mr::BufferBytesForTesting(kMicGuid), 9600u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Unable to create"),
              std::vector<std::string>{"Unable to create Direct Sound Capture buffer Mic with 32000 sampleRate"});
    ASSERT_NO_FATAL_FAILURE(PollUntil(start, 200));
    ZelAudioCapturerStop(&capturer_);
    ASSERT_GE(frames.Count(), 3u);
    EXPECT_EQ(frames.samples[0].size(), 1280u);
    EXPECT_EQ(frames.rates[0], 32000u);
    EXPECT_EQ(capturer_.actualSampleRate, 16000u);

    // A device that refuses every rate down to 8 kHz does not start.
    spec.guid = kHeadsetGuid;
    spec.interfacePath = kHeadsetPath;
    spec.refusedRates = {32000, 16000, 8000};
    mr::AddDeviceForTesting(spec);
    ZelAudioCapturer refusing;
    ASSERT_NE(ZelAudioCapturerConstruct(&refusing, "Headset", kHeadsetPath, "none", nullptr, ZEL_FALSE, ZEL_FALSE,
                                        counting_.Get()),
              nullptr);
    EXPECT_FALSE(ZelAudioCapturerStart(&refusing, DirectSoundFrames::OnFrame, 32000, 1, 16, 40, &frames));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "construction failed"),
              std::vector<std::string>{"Direct Sound Capturer construction failed for Headset"});
    ZelAudioCapturerDestruct(&refusing);
}

// A failed position read is logged and delivers nothing; a failed lock
// delivers nothing either and leaves the read offset, so the packet comes
// with the next poll and no sample is lost or repeated.
TEST_F(DirectSoundCaptureTest, FailedReadsAndLocksDeliverNothing)
{
    mr::RingDeviceSpec spec = Mic(kMicGuid, u"Mic", kMicPath, 0);
    spec.samples = Ramp(50000);
    mr::AddDeviceForTesting(spec);
    Construct("Mic", kMicPath);
    DirectSoundFrames frames;
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer_, DirectSoundFrames::OnFrame, 32000, 1, 16, 20, &frames));
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    ASSERT_NO_FATAL_FAILURE(PollUntil(start, 30));
    EXPECT_EQ(frames.Count(), 0u);
    mr::FailPositionReadsForTesting(kMicGuid, 2);
    ASSERT_NO_FATAL_FAILURE(PollUntil(start, 40));  // two polls, neither reads
    EXPECT_EQ(frames.Count(), 0u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "capture position").size(), 2u);
    // The poll at 45 ms fails to lock; the loop polls again at once (only
    // an empty poll pauses) and reads that packet.
    mr::FailLocksForTesting(kMicGuid, 1);
    ASSERT_NO_FATAL_FAILURE(PollUntil(start, 45));
    EXPECT_EQ(frames.Count(), 1u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Unable to lock"),
              std::vector<std::string>{"Unable to lock DirectSound capture buffer"});
    ASSERT_NO_FATAL_FAILURE(PollUntil(start, 100));
    ZelAudioCapturerStop(&capturer_);
    ASSERT_GE(frames.Count(), 3u);
    for (size_t k = 0; k < frames.Count(); ++k)
        EXPECT_EQ(frames.samples[k],
                  std::vector<int16_t>(spec.samples.begin() + 640 * k, spec.samples.begin() + 640 * (k + 1)))
            << k;
}

// Master volume through the wave-in line's microphone source: 50 % writes
// 32,767 and reads back 49. Without a mixer both calls fail and a read says
// 255.
TEST_F(DirectSoundCaptureTest, MasterVolumeThroughTheMixer)
{
    mr::AddDeviceForTesting(Mic(kMicGuid, u"Mic", kMicPath, 2));
    mr::RingDeviceSpec bare = Mic(kHeadsetGuid, u"Headset", kHeadsetPath, 5);
    bare.hasMixer = false;
    mr::AddDeviceForTesting(bare);
    Construct("Mic", kMicPath);
    ZelBool supported = ZEL_FALSE, changeable = ZEL_FALSE;
    EXPECT_TRUE(ZelAudioCapturerIsMasterVolumeSupported(&capturer_, &supported));
    EXPECT_TRUE(ZelAudioCapturerIsMasterVolumeChangeable(&capturer_, &changeable));
    EXPECT_TRUE(supported && changeable);
    ZelUint32 percent = 0;
    ASSERT_TRUE(ZelAudioCapturerGetMasterVolume(&capturer_, &percent));
    EXPECT_EQ(percent, 100u);
    ASSERT_TRUE(ZelAudioCapturerSetMasterVolume(&capturer_, 50));
    EXPECT_EQ(mr::MixerVolumeForTesting(kMicGuid), 32767u);
    ASSERT_TRUE(ZelAudioCapturerGetMasterVolume(&capturer_, &percent));
    EXPECT_EQ(percent, 49u);

    ZelAudioCapturer headset;
    ASSERT_NE(ZelAudioCapturerConstruct(&headset, "Headset", kHeadsetPath, "none", nullptr, ZEL_FALSE, ZEL_FALSE,
                                        counting_.Get()),
              nullptr);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "mixerOpen"), std::vector<std::string>{"mixerOpen failed with error 2"});
    EXPECT_FALSE(ZelAudioCapturerSetMasterVolume(&headset, 50));
    EXPECT_FALSE(ZelAudioCapturerGetMasterVolume(&headset, &percent));
    EXPECT_EQ(percent, 255u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "mixer handle is null"),
              (std::vector<std::string>{"mixer handle is null. Cannot change volume.",
                                        "mixer handle is null. Cannot get volume."}));
    ZelAudioCapturerDestruct(&headset);

    // A path no device has: no wave id, so no mixer (wave id 0 is another
    // device's, whose volume must not change).
    const win::GUID otherGuid = {0x12121212, 0x3434, 0x5656, {1, 2, 3, 4, 5, 6, 7, 12}};
    mr::AddDeviceForTesting(Mic(otherGuid, u"Line In", "\\\\?\\hdaudio#line", 0));
    ZelAudioCapturer unknown;
    ASSERT_NE(ZelAudioCapturerConstruct(&unknown, "Gone", "\\\\?\\gone", "none", nullptr, ZEL_FALSE, ZEL_FALSE,
                                        counting_.Get()),
              nullptr);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "wave id"), std::vector<std::string>{"failed to get wave id"});
    EXPECT_FALSE(ZelAudioCapturerSetMasterVolume(&unknown, 10));
    EXPECT_EQ(mr::MixerVolumeForTesting(otherGuid), 65535u);
    ZelAudioCapturerDestruct(&unknown);
}

// Manager events as "event name|id[|manufacturer]", from either manager.
struct Notices
{
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    static void OnEvent(ZelAudioCapturerManager *, ZelAudioCapturerManagerEvent event, ZelAudioCapturer *capturer,
                        void *userData)
    {
        ((Notices *)userData)
            ->Add(std::to_string(int(event)) + " " + ZelAudioCapturerGetName(capturer) + "|" +
                  ZelAudioCapturerGetId(capturer) + "|" + ZelAudioCapturerGetManufacturer(capturer));
    }
    static void OnPlaybackEvent(ZelAudioPlaybackManager *, ZelUint32 event, ZelAudioPlaybackDevice *device,
                                void *userData)
    {
        ((Notices *)userData)
            ->Add(std::to_string(event) + " " + ZelAudioPlaybackDeviceGetName(device) + "|" +
                  ZelAudioPlaybackDeviceGetId(device));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(events);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
};

// The capture manager lists the devices by description with their interface
// paths and no "Same as system"; the default is the default device's path.
// An audio interface arrival scans after 500 ms and again 1 s later; an
// arrival of another class scans nothing; the last stop removes every
// device.
TEST_F(DirectSoundTest, CaptureManagerListsAndFollowsDevices)
{
    mr::AddDeviceForTesting(Mic(kMicGuid, u"Microphone (HD Audio)", kMicPath, 0));
    ZelAudioCapturerManager handle;
    ZelAudioCapturerManagerConstruct(&handle, nullptr);
    Notices notices;
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&handle, Notices::OnEvent, &notices));
    // The detector scans once more after registering, then takes messages:
    // a message sent to its window returns only after that scan, so a
    // device added from here on is news to it.
    ASSERT_TRUE(WaitFor([] { return ZelAudioCapturerManagerGetDetectorWindowForTesting() != nullptr; }));
    win::SendMessageA(static_cast<win::HWND>(ZelAudioCapturerManagerGetDetectorWindowForTesting()), win::WM_NULL, 0,
                      0);
    EXPECT_EQ(notices.Take(), std::vector<std::string>{"0 Microphone (HD Audio)|" + std::string(kMicPath) + "|none"});
    EXPECT_EQ(ZelAudioCapturerManagerGetNumDevices(&handle), 1u);
    ZelAudioCapturer *mic = ZelAudioCapturerManagerGetDeviceAt(&handle, 0);
    EXPECT_EQ(ZelAudioCapturerManagerGetDefaultDevice(&handle), mic);

    mr::AddDeviceForTesting(Mic(kHeadsetGuid, u"Headset Microphone", kHeadsetPath, 1));
    // A notice of another interface class: the window answers it at once,
    // without a scan (a scan would have found the headset).
    media::SendDeviceChangeForTesting(win::DBT_DEVICEARRIVAL, win::KSCATEGORY_VIDEO, "camera");
    win::SendMessageA(static_cast<win::HWND>(ZelAudioCapturerManagerGetDetectorWindowForTesting()), win::WM_NULL, 0,
                      0);
    EXPECT_EQ(Sleepers(), 0u);
    EXPECT_EQ(notices.Count(), 0u);
    media::SendDeviceChangeForTesting(win::DBT_DEVICEARRIVAL, mr::KSCATEGORY_AUDIO, "headset");
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    ZelTimeVirtualClockAdvance(500 * kMs - 1);
    EXPECT_EQ(notices.Count(), 0u);
    ZelTimeVirtualClockAdvance(1);
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 1 && Sleepers() == 1; }));
    EXPECT_EQ(notices.Take(), std::vector<std::string>{"0 Headset Microphone|" + std::string(kHeadsetPath) + "|none"});
    mr::SetDefaultDeviceForTesting(mr::DataFlowCapture, kHeadsetGuid);
    EXPECT_EQ(ZelAudioCapturerManagerGetDefaultDevice(&handle), ZelAudioCapturerManagerGetDeviceAt(&handle, 1));
    mr::RemoveDeviceForTesting(kMicGuid);
    ZelTimeVirtualClockAdvance(1 * kSec);
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 1 && Sleepers() == 0; }));
    EXPECT_EQ(notices.Take(), std::vector<std::string>{"1 Microphone (HD Audio)|" + std::string(kMicPath) + "|none"});

    ZelAudioCapturerManagerStop(&handle);
    EXPECT_EQ(notices.Take(), std::vector<std::string>{"1 Headset Microphone|" + std::string(kHeadsetPath) + "|none"});
    EXPECT_EQ(ZelAudioCapturerManagerGetNumDevices(&handle), 0u);
    ZelAudioCapturerManagerDestruct(&handle);
}

// A detector whose window cannot be made ends at once, and the manager's
// stop does not wait for it for ever.
TEST_F(DirectSoundTest, StopDoesNotWaitForAWindowNeverMade)
{
    mr::AddDeviceForTesting(Mic(kMicGuid, u"Mic", kMicPath, 0));
    ZelAudioCapturerManager handle;
    ZelAudioCapturerManagerConstruct(&handle, nullptr);
    win::FailWindowCreationsForTesting(1);
    Notices notices;
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&handle, Notices::OnEvent, &notices));
    ZelAudioCapturerManagerStop(&handle);
    EXPECT_EQ(notices.Take(), (std::vector<std::string>{"0 Mic|" + std::string(kMicPath) + "|none",
                                                        "1 Mic|" + std::string(kMicPath) + "|none"}));
    ZelAudioCapturerManagerDestruct(&handle);
}

// Playback -----------------------------------------------------------------------------

const win::GUID kSpeakerGuid = {0x77777777, 0x8888, 0x9999, {1, 2, 3, 4, 5, 6, 7, 10}};
const win::GUID kHeadphoneGuid = {0x77777777, 0x8888, 0x9999, {1, 2, 3, 4, 5, 6, 7, 11}};
const char kSpeakerPath[] = "\\\\?\\hdaudio#func_01&ven_1#speakers";
const char kHeadphonePath[] = "\\\\?\\usb#vid_1&pid_3#headphones";

mr::RingDeviceSpec Speaker(const win::GUID &guid, const char16_t *description, const char *path)
{
    mr::RingDeviceSpec spec;
    spec.dataFlow = mr::DataFlowRender;
    spec.guid = guid;
    spec.description = description;
    spec.interfacePath = path;
    return spec;
}

// The minimum lead each underrun report names, in order.
std::vector<int> Leads(const std::vector<std::string> &messages)
{
    std::vector<int> out;
    for (const std::string &m : messages)
        out.push_back(std::stoi(m.substr(m.rfind(' ') + 1)));
    return out;
}

// 44.1 kHz 16-bit stereo: 176 bytes per ms, an 88,000-byte ring. The first
// poll finds the write cursor 10 ms past the empty ring's start and counts
// it as an underrun; every later one that leaves the play cursor short of
// the data but the write cursor past it grows the lead by 5 ms, up to
// 100 ms. A jump far past the data is a wraparound that clears the ring.
TEST_F(DirectSoundTest, PlaybackLeadGrowsAfterEachUnderrun)
{
    mr::AddDeviceForTesting(Speaker(kSpeakerGuid, u"Speakers (HD Audio)", kSpeakerPath));
    ZelAudioPlaybackDevice device;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device, "Speakers (HD Audio)", kSpeakerPath, "none", nullptr, ZEL_FALSE,
                                              ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device, 44100, 2, 16, nullptr));
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    EXPECT_EQ(mr::BufferBytesForTesting(kSpeakerGuid), 88000u);
    EXPECT_EQ(mr::BufferRateForTesting(kSpeakerGuid), 44100u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "missed write pointer"),
              std::vector<std::string>{"Playback pointer missed write pointer: dsDiff 10 offsetDiff 0 minBuff: 20"});
    // After an underrun the loop writes 20 ms chunks until the lead is met:
    // the data then reaches whole chunks past the write cursor.
    int lead = 25;
    std::vector<int> expected = {20};
    for (int i = 0; i < 18; ++i)
    {
        int ahead = (lead + 19) / 20 * 20;
        ZelTimeVirtualClockAdvance(ZelTime(ahead + 5) * kMs);
        expected.push_back(lead);
        ASSERT_TRUE(WaitFor([&] {
            return Messages(ZEL_LOG_LEVEL_WARNING, "missed write pointer").size() == expected.size() && Sleepers() == 1;
        })) << i;
        lead = lead < 100 ? lead + 5 : lead;
    }
    EXPECT_EQ(Leads(Messages(ZEL_LOG_LEVEL_WARNING, "missed write pointer")), expected);
    EXPECT_EQ(expected.back(), 100);
    EXPECT_TRUE(Messages(ZEL_LOG_LEVEL_WARNING, "wraparound").empty());

    // 100 ms of data ahead; a jump of 300 ms leaves 300 ms "ahead" of the
    // write cursor, the data 200 ms behind it.
    ZelTimeVirtualClockAdvance(300 * kMs);
    ASSERT_TRUE(WaitFor([&] { return !Messages(ZEL_LOG_LEVEL_WARNING, "wraparound").empty() && Sleepers() == 1; }));
    std::string wrap = Messages(ZEL_LOG_LEVEL_WARNING, "wraparound")[0];
    // 44.1 kHz plays 176.4 bytes a millisecond, the loop counts 176.
    int ms = 0;
    char rest[64] = "";
    ASSERT_EQ(std::sscanf(wrap.c_str(), "Player wraparound detected %d ms to play, clean entire %63s", &ms, rest), 2)
        << wrap;
    EXPECT_STREQ(rest, "buffer");
    EXPECT_NEAR(ms, 300, 2);
    ZelAudioPlaybackDeviceStop(&device);
    EXPECT_FALSE(mr::BufferRunningForTesting(kSpeakerGuid));
    // Nothing played here but the device's silence.
    std::vector<uint8_t> played = mr::LoopbackForTesting(kSpeakerGuid);
    EXPECT_GT(played.size(), 88000u);
    EXPECT_EQ(std::count(played.begin(), played.end(), 0), (long)played.size());
    ZelAudioPlaybackDeviceDestruct(&device);
}

// The mode follows the system version; 5.0 is not one the back end knows.
TEST_F(DirectSoundTest, PlaybackModeByVersion)
{
    mr::AddDeviceForTesting(Speaker(kSpeakerGuid, u"Speakers", kSpeakerPath));
    ZelAudioPlaybackDevice device;
    ASSERT_NE(ZelAudioPlaybackDeviceConstruct(&device, "Speakers", kSpeakerPath, "none", nullptr, ZEL_FALSE,
                                              ZelAllocatorGetDefault()),
              nullptr);
    struct Case
    {
        uint32_t major, minor;
        bool ok;
        ZelAudioPlaybackMode mode;
    } cases[] = {
        {5, 1, true, ZEL_AUDIO_PLAYBACK_MODE_EXCLUSIVE}, {5, 2, true, ZEL_AUDIO_PLAYBACK_MODE_EXCLUSIVE},
        {6, 0, true, ZEL_AUDIO_PLAYBACK_MODE_MIXED},     {6, 1, true, ZEL_AUDIO_PLAYBACK_MODE_DUCKED},
        {10, 0, true, ZEL_AUDIO_PLAYBACK_MODE_DUCKED},   {5, 3, true, ZEL_AUDIO_PLAYBACK_MODE_DUCKED},
        {4, 1, true, ZEL_AUDIO_PLAYBACK_MODE_DUCKED},    {5, 0, false, ZEL_AUDIO_PLAYBACK_MODE_MIXED},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        mr::SetVersionForTesting(c.major, c.minor);
        ZelAudioPlaybackMode mode = ZEL_AUDIO_PLAYBACK_MODE_MIXED;
        EXPECT_EQ(ZelAudioPlaybackDeviceGetMode(&device, &mode) != 0, c.ok);
        if (c.ok)
        {
            EXPECT_EQ(mode, c.mode);
        }
    }
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR, "Unexpected OS version"),
              std::vector<std::string>{"Unexpected OS version 5.0"});
    EXPECT_FALSE(ZelAudioPlaybackDeviceSetMode(&device, ZEL_AUDIO_PLAYBACK_MODE_MIXED));
    ZelAudioPlaybackDeviceDestruct(&device);
}

// The playback manager lists the speakers with no "Same as system" first;
// an audio interface arrival adds one after 500 ms; the last stop removes
// every speaker.
TEST_F(DirectSoundTest, PlaybackManagerListsAndFollowsSpeakers)
{
    mr::AddDeviceForTesting(Speaker(kSpeakerGuid, u"Speakers (HD Audio)", kSpeakerPath));
    ZelAudioPlaybackManager handle;
    ZelAudioPlaybackManagerConstruct(&handle);
    Notices notices;
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&handle, Notices::OnPlaybackEvent, &notices));
    ASSERT_TRUE(WaitFor([] { return ZelAudioPlaybackManagerGetDetectorWindowForTesting() != nullptr; }));
    win::SendMessageA(static_cast<win::HWND>(ZelAudioPlaybackManagerGetDetectorWindowForTesting()), win::WM_NULL, 0,
                      0);
    EXPECT_EQ(notices.Take(), std::vector<std::string>{"0 Speakers (HD Audio)|" + std::string(kSpeakerPath)});
    EXPECT_EQ(ZelAudioPlaybackManagerGetVirtualDevice(&handle), nullptr);
    EXPECT_EQ(ZelAudioPlaybackManagerGetDefaultDevice(&handle), ZelAudioPlaybackManagerGetDeviceAt(&handle, 0));
    EXPECT_STREQ(ZelAudioPlaybackDeviceGetManufacturer(ZelAudioPlaybackManagerGetDeviceAt(&handle, 0)), "none");

    mr::AddDeviceForTesting(Speaker(kHeadphoneGuid, u"Headphones", kHeadphonePath));
    media::SendDeviceChangeForTesting(win::DBT_DEVICEARRIVAL, mr::KSCATEGORY_AUDIO, "headphones");
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    ZelTimeVirtualClockAdvance(500 * kMs);
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 1 && Sleepers() == 1; }));
    EXPECT_EQ(notices.Take(), std::vector<std::string>{"0 Headphones|" + std::string(kHeadphonePath)});
    ZelTimeVirtualClockAdvance(1 * kSec);
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 0; }));
    EXPECT_EQ(ZelAudioPlaybackManagerGetNumDevices(&handle), 2u);

    ZelAudioPlaybackManagerStop(&handle);
    EXPECT_EQ(notices.Take(), (std::vector<std::string>{"1 Headphones|" + std::string(kHeadphonePath),
                                                        "1 Speakers (HD Audio)|" + std::string(kSpeakerPath)}));
    ZelAudioPlaybackManagerDestruct(&handle);
}

}  // namespace
