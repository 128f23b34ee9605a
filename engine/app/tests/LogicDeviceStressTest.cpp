// Random arrivals and removals of microphones, speakers and cameras while
// the call state cycles through joining, joined and leaving over a built
// application object, with the clock moving in random steps: the engine
// stays consistent and its stop leaves no report thread behind. The seed is
// printed; ZEL_DEVICE_STRESS_SEED replays one.
#include <cstdlib>
#include <random>

#include "LogicDeviceSupport.h"

namespace {

using namespace logicdevicetest;

class LogicDeviceStress : public LogicDevicesTest
{
  protected:
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        LogicDevicesTest::TearDown();
    }
};

TEST_F(LogicDeviceStress, RandomArrivalsAndRemovalsDuringCallCycles)
{
    const char *given = getenv("ZEL_DEVICE_STRESS_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("device stress seed %u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);

    constexpr int kPool = 4;
    bool microphones[kPool] = {}, speakers[kPool] = {};
    media::CameraRef cameras[kPool];
    StartEngine();
    ASSERT_TRUE(devtest::WaitFor(AudioPaused));
    WaitForCameraDetector();
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    const ZelUint32 cycle[] = {APP_STATE_JOINING, APP_STATE_JOINED, APP_STATE_LEAVING, APP_STATE_IDLE};
    ZelUint32 present[3] = {0, 0, 0};  // cameras, microphones, speakers
    {
        // The clock moves all along: the managers, the capturer and the
        // report threads wait on it.
        ClockPump pump;
        for (int step = 0; step < 1000; ++step) {
            const int n = static_cast<int>(random() % kPool);
            switch (random() % 3) {
            case 0:
                if (microphones[n])
                    ma::RemoveEndpointForTesting(Id("{m", n));
                else
                    ma::AddEndpointForTesting(Endpoint(ma::eCapture, Id("{m", n), Id("Mic ", n)), true);
                microphones[n] = !microphones[n];
                ma::FlushNoticesForTesting();
                break;
            case 1:
                if (speakers[n])
                    ma::RemoveEndpointForTesting(Id("{s", n));
                else
                    ma::AddEndpointForTesting(Endpoint(ma::eRender, Id("{s", n), Id("Speaker ", n)), true);
                speakers[n] = !speakers[n];
                ma::FlushNoticesForTesting();
                break;
            default:
                if (cameras[n]) {
                    media::RemoveCameraForTesting(cameras[n]);
                    cameras[n] = nullptr;
                } else {
                    cameras[n] = media::AddCameraForTesting(Camera(Id("Cam ", n), Id("usb#", n)));
                }
                break;
            }
            if (step % 25 == 24) appLogic.callState.store(cycle[(step / 25) % 4]);
            Barrier();
        }
        appLogic.callState.store(APP_STATE_IDLE);
        for (int n = 0; n < kPool; ++n) {
            present[0] += cameras[n] ? 1 : 0;
            present[1] += microphones[n] ? 1 : 0;
            present[2] += speakers[n] ? 1 : 0;
        }
        // Report threads may still run (one whose end event a full queue
        // refused stays until the stop); the stop below joins them all.
        // "Same as system" leads the audio lists while they hold a device.
        const ZelUint32 microphonesListed = present[1] + (present[1] ? 1 : 0);
        const ZelUint32 speakersListed = present[2] + (present[2] ? 1 : 0);
        ASSERT_TRUE(devtest::WaitFor([&] {
            return EngineCount(kCamera) == present[0] && EngineCount(kMicrophone) == microphonesListed &&
                   EngineCount(kSpeaker) == speakersListed;
        })) << "seed " << seed << ": cameras " << EngineCount(kCamera) << "/" << present[0] << ", microphones "
            << EngineCount(kMicrophone) << "/" << microphonesListed << ", speakers " << EngineCount(kSpeaker) << "/"
            << speakersListed << ", report threads " << AppLogicDeviceReportThreadCount();
        Barrier();
    }
    Barrier();

    // The logic's lists follow the engine's once the device records are
    // handled. The barrier does not cover them all: a record the nearly full
    // queue could not take when its listener ran may still be with the
    // poster, which queues it after the barrier's event.
    for (ZelUint32 type : {kCamera, kMicrophone, kSpeaker}) {
        SdkDeviceList list;
        list.type = type;
        const bool followed = devtest::WaitFor([&] {
            GetDevicesFromManager(&appLogic, &list, sizeof(list));
            return DeviceSelectionManagerGetNumDevices(type) == list.count &&
                   (list.count == 0 || DeviceSelectionManagerIsSameDeviceList(&list));
        });
        EXPECT_TRUE(followed) << "seed " << seed << ": type " << type;
        EXPECT_EQ(list.count, EngineCount(type)) << type;
        EXPECT_EQ(DeviceSelectionManagerGetNumDevices(type), list.count) << type;
        if (list.count > 0) { EXPECT_TRUE(DeviceSelectionManagerIsSameDeviceList(&list)) << type; }
    }
    {
        ClockPump pump;
        SarvoClientStop();
    }
    EXPECT_EQ(AppLogicDeviceReportThreadCount(), 0u);
}

}  // namespace
