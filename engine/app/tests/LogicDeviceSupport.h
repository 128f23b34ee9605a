// What the logic's device tests share: a started engine over the
// platform's camera, audio-endpoint and monitor stand-ins on the virtual
// clock, a barrier through the event thread, and the engine's devices as
// the logic sees them.
#pragma once

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
#include "AppLogicCamera.h"
#include "AppLogicCommands.h"
#include "AppLogicDeviceTests.h"
#include "AppLogicDevices.h"
#include "SarvoClientInternal.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelCom.h"
#include "ZelDevicesTestSupport.h"
#include "ZelVideoCapturerManagerInternal.h"
#include "media/AudioEndpoint.h"
#include "media/CameraService.h"
#include "win/Display.h"
#include "win/Window.h"

namespace logicdevicetest {

namespace ma = media::audio;

constexpr ZelUint32 kSpeaker = SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
constexpr ZelUint32 kMicrophone = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
constexpr ZelUint32 kCamera = SARVO_CLIENT_DEVICE_TYPE_CAMERA;
constexpr ZelUint32 kNone = DEVICE_SELECTION_NO_DEVICE;
constexpr ZelTime kMs = ZEL_TIME_NS_PER_MS;

// A camera of the stand-in with modes of (fourcc, width, height, rate).
struct CameraMode
{
    const char *fourcc;
    int32_t width, height;
    int rate;
};
inline media::CameraSpec Camera(const std::u16string &name, const std::u16string &path,
                                const std::vector<CameraMode> &modes = {{"YUY2", 640, 480, 30}})
{
    media::CameraSpec camera;
    camera.friendlyName = name;
    camera.devicePath = path;
    for (const CameraMode &m : modes) {
        const int64_t interval = 10000000 / m.rate;
        camera.modes.push_back(media::MakeMode(devtest::Fourcc(m.fourcc), m.width, m.height, interval, interval));
    }
    return camera;
}

inline ma::EndpointSpec Endpoint(ma::EDataFlow flow, const std::u16string &id, const std::u16string &name)
{
    ma::EndpointSpec endpoint;
    endpoint.flow = flow;
    endpoint.id = id;
    endpoint.friendlyName = name;
    endpoint.manufacturer = u"Maker";
    endpoint.mixFormat = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 16000, 16);
    return endpoint;
}

class LogicDevicesTest : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        media::ResetForTesting();
        ma::ResetForTesting();
        win::ResetMonitorsForTesting();
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
    }
    void TearDown() override
    {
        {
            ClockPump pump;
            EngineFolders::TearDown();
        }
        ZelComLeave();
        log_.reset();
        media::ResetForTesting();
        ma::ResetForTesting();
        win::ResetMonitorsForTesting();
    }
    // The log recorder listens from the start on (the start begins a new
    // log run).
    void StartEngine()
    {
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
    }

    static bool AudioPaused()
    {
        return ZelAudioDeviceManagerCoreAudioGet()->pausedUntil.load() > ZelTimeGetCurrentMonotonicTime();
    }
    // Delivers the audio notices sent so far through one 10 ms poll.
    static void AudioPoll()
    {
        ma::FlushNoticesForTesting();
        ZelTimeVirtualClockAdvance(10 * kMs);
        ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    }
    // Returns once the camera detector listens: a message to its window
    // returns after its first scan.
    static void WaitForCameraDetector()
    {
        ASSERT_TRUE(devtest::WaitFor([] { return win::CountDeviceNotificationsForTesting() >= 1; }));
        ZelVideoCapturerManagerInternal *internal = Devices()->videoCapturerManager.internal;
        ASSERT_NE(internal, nullptr);
        ASSERT_TRUE(devtest::WaitFor([internal] { return internal->window.load() != nullptr; }));
        win::SendMessageA(static_cast<win::HWND>(internal->window.load()), win::WM_NULL, 0, 0);
    }
    // Moves the clock 10 ms at a time until the engine lists count cameras
    // (the detector scans half a second after a notice).
    static bool StepUntilCameras(ZelUint32 count)
    {
        return devtest::WaitFor([count] {
            if (EngineCount(kCamera) == count) return true;
            ZelTimeVirtualClockAdvance(10 * kMs);
            return false;
        });
    }
    // Returns once the event thread handled everything queued before: the
    // microphone test's unknown action answers at once.
    void Barrier()
    {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS);
        const ZelUint32 action = 99;
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, &action, sizeof(action)));
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, before + 1);
    }
    bool WaitLog(const std::string &line, size_t count = 1)
    {
        return devtest::WaitFor([&] { return log_->Count(line) >= count; });
    }
    // The OUT events of id as their first words.
    std::vector<ZelUint32> Firsts(ZelUint32 id)
    {
        std::vector<ZelUint32> words;
        for (const OutEvent &e : out_.WithId(id)) words.push_back(Word(e.block, 0));
        return words;
    }
    static std::string Text(const std::vector<unsigned char> &block, size_t offset, size_t size)
    {
        const char *begin = reinterpret_cast<const char *>(block.data() + offset);
        return std::string(begin, strnlen(begin, size));
    }
    static AppLogicDevices *Devices() { return AppLogicGetDevices(&appLogic); }
    static ZelUint32 EngineCount(ZelUint32 type)
    {
        switch (type) {
        case kCamera:
            return ZelVideoCapturerManagerGetNumDevices(&Devices()->videoCapturerManager);
        case kMicrophone:
            return ZelAudioCapturerManagerGetNumDevices(&Devices()->audioCapturerManager);
        default:
            return ZelAudioPlaybackManagerGetNumDevices(&Devices()->audioPlaybackManager);
        }
    }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
};

// A one-channel 16-bit WAVE image of a second of a quiet square wave.
inline std::vector<unsigned char> WaveImage() { return SquareWaveImage(16000, 1000); }

// An endpoint identifier or name: prefix and n.
inline std::u16string Id(const char *prefix, int n)
{
    const std::string text = std::string(prefix) + std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

}  // namespace logicdevicetest
