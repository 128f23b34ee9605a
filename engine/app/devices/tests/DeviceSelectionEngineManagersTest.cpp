// The operating system's default devices and the device behind "Same as
// system", asked of the engine's own audio managers over synthetic
// endpoints, and the echo-cancellation decision that follows the virtual
// speaker onto its physical device.
#include <gtest/gtest.h>

#include <string>

#include "SarvoClientDeviceSelectionManager.h"
#include "DeviceSelectionFixture.h"
#include "SarvoClientDefaultSystemDevice.h"
#include "ZelAudioCapturerManager.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelAudioPlaybackManager.h"
#include "ZelAudioTestSupport.h"

namespace {

using namespace devtest;
using namespace audiotest;

using devseltest::kSpeaker;
using devseltest::kMicrophone;

// Runs real speaker and microphone managers over synthetic endpoints and checks that the selection
// manager sees through the virtual speaker to the device behind it. SetUp builds both managers,
// and the test then adds endpoints, starts the managers and hands their addresses to the selection
// manager along with device lists. From then on a change of the default endpoint reaches the
// answers through Poll, without the lists being set again. TearDown runs in the reverse direction,
// so that nothing still refers to a manager when it is destructed.
class DeviceSelectionEngineManagersTest : public DevicesTest
{
  protected:
    void SetUp() override
    {
        ma::ResetForTesting();
        DevicesTest::SetUp();
        ZelAudioPlaybackManagerConstruct(&speakers_);
        ZelAudioCapturerManagerConstruct(&microphones_, nullptr);
        // The selection manager is reached through free functions and not through an object of the
        // fixture, so its state would otherwise carry over from one test to the next.
        DeviceSelectionManagerUninitialize(ZelAllocatorGetDefault());
    }
    void TearDown() override
    {
        // Goes first because the selection manager may hold the addresses of speakers_ and
        // microphones_, which are stopped and destructed below.
        DeviceSelectionManagerUninitialize(ZelAllocatorGetDefault());
        ZelAudioCapturerManagerStop(&microphones_);
        ZelAudioPlaybackManagerStop(&speakers_);
        ZelAudioCapturerManagerDestruct(&microphones_);
        ZelAudioPlaybackManagerDestruct(&speakers_);
        DevicesTest::TearDown();
        ma::ResetForTesting();
    }
    static bool Paused()
    {
        // True while the stored deadline still lies ahead of the monotonic clock; it turns false
        // again once the clock passes that deadline.
        return ZelAudioDeviceManagerCoreAudioGet()->pausedUntil.load() > ZelTimeGetCurrentMonotonicTime();
    }
    void Poll()
    {
        // The notices are delivered before the clock moves, so a change of endpoint is already
        // known when the wait below begins.
        ma::FlushNoticesForTesting();
        ZelTimeVirtualClockAdvance(10 * kMs);
        ASSERT_TRUE(WaitFor(Paused));
    }
    // The manager's devices as the client logic would hand them over.
    static ZelVector_DeviceDetail SpeakerList(ZelAudioPlaybackManager *manager)
    {
        ZelVector_DeviceDetail devices;
        for (ZelUint32 i = 0; i < ZelAudioPlaybackManagerGetNumDevices(manager); ++i) {
            ZelAudioPlaybackDevice *d = ZelAudioPlaybackManagerGetDeviceAt(manager, i);
            // The manager's order is kept, so an index into this list is also an index into the
            // manager's devices.
            devices.push_back({ZelAudioPlaybackDeviceGetId(d), ZelAudioPlaybackDeviceGetName(d),
                               DeviceDetailTypeBits(kSpeaker)});
        }
        return devices;
    }
    // Both are plain storage until SetUp constructs them, and they must stay at the same address
    // while the selection manager knows them.
    ZelAudioPlaybackManager speakers_;
    ZelAudioCapturerManager microphones_;
};

TEST_F(DeviceSelectionEngineManagersTest, DefaultsAndTheVirtualDevice)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Speakers (Plantronics Savi 7xx)"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s2}", u"Desk Speakers"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Microphone (Plantronics Savi 7xx)"), false);
    ASSERT_TRUE(ZelAudioPlaybackManagerStart(&speakers_, nullptr, nullptr));
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&microphones_, nullptr, nullptr));
    ASSERT_TRUE(WaitFor(Paused));

    // The manager travels as an untyped pointer, so type and manager must match in each row; the
    // compiler can't catch a mix-up.
    struct Query
    {
        ZelUint32 type;
        void *manager;
        const char *name, *id;
    } queries[] = {{kSpeaker, &speakers_, "Speakers (Plantronics Savi 7xx)", "{s1}"},
                   {kMicrophone, &microphones_, "Microphone (Plantronics Savi 7xx)", "{m1}"}};
    for (const Query &q : queries) {
        std::string name, id;
        ASSERT_TRUE(SarvoClientGetOSDefaultDevice(q.type, q.manager, &name, &id, ZEL_FALSE));
        EXPECT_EQ(name, q.name);
        EXPECT_EQ(id, q.id);
        // Emptied so that the second query can't pass on what the first one left behind.
        name.clear();
        id.clear();
        ASSERT_TRUE(SarvoClientGetPhysicalDeviceOfVirtualDevice(q.type, q.manager, &name, &id));
        EXPECT_EQ(name, q.name);
        EXPECT_EQ(id, q.id);
    }

    // The selected speaker is the virtual one; the microphone is the
    // headset's own.
    ASSERT_TRUE(DeviceSelectionManagerUpdateSDKDeviceManagerPtr(ZelAllocatorGetDefault(), kSpeaker, &speakers_));
    ASSERT_TRUE(DeviceSelectionManagerUpdateSDKDeviceManagerPtr(ZelAllocatorGetDefault(), kMicrophone, &microphones_));
    const ZelVector_DeviceDetail speakerList = SpeakerList(&speakers_);
    // Two render endpoints were added and the manager puts the virtual device in front: index 0 is
    // virtual and index 1 is the headset.
    ASSERT_EQ(speakerList.size(), 3u);
    ASSERT_EQ(speakerList[0].name, "Same as system");
    // Written by hand with the headset's microphone alone, which makes it index 0.
    const ZelVector_DeviceDetail microphoneList = {
        {"{m1}", "Microphone (Plantronics Savi 7xx)", DeviceDetailTypeBits(kMicrophone)}};
    ASSERT_TRUE(DeviceSelectionSetCurrentList(kSpeaker, &speakerList));
    ASSERT_TRUE(DeviceSelectionSetCurrentList(kMicrophone, &microphoneList));
    DeviceDetail physical;
    ASSERT_TRUE(DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(0, &physical, kSpeaker));
    EXPECT_EQ(physical.name, "Speakers (Plantronics Savi 7xx)");
    EXPECT_EQ(physical.id, "{s1}");
    // The microphone index comes first and the speaker index second: microphone 0 is the
    // headset's, speaker 0 the virtual device, which now resolves to {s1} of the same headset.
    EXPECT_TRUE(DeviceSelectionManagerIsEchoCancellationNotRecommended(0, 0));
    // The virtual speaker is recommended as the headset behind it is.
    EXPECT_TRUE(DeviceSelectionManagerIsRecommendedDevice(kSpeaker, "Same as system"));
    EXPECT_TRUE(DeviceSelectionManagerIsRecommendedDevice(kSpeaker, "SAME AS SYSTEM"));

    // The system's default moves to the desk speakers: the virtual device
    // follows, and so does the decision.
    ma::SetDefaultEndpointForTesting(ma::eRender, u"{s2}");
    // The new default arrives as a notice, so the queries below have to wait for it.
    Poll();
    std::string name, id;
    ASSERT_TRUE(SarvoClientGetOSDefaultDevice(kSpeaker, &speakers_, &name, &id, ZEL_FALSE));
    EXPECT_EQ(name, "Desk Speakers");
    ASSERT_TRUE(SarvoClientGetPhysicalDeviceOfVirtualDevice(kSpeaker, &speakers_, &name, &id));
    EXPECT_EQ(id, "{s2}");
    // The same indexes as before now give the opposite answer, although neither list was set
    // again: the virtual speaker is resolved when the question is asked, now to {s2}.
    EXPECT_FALSE(DeviceSelectionManagerIsEchoCancellationNotRecommended(0, 0));
    EXPECT_FALSE(DeviceSelectionManagerIsRecommendedDevice(kSpeaker, "Same as system"));
    // The headset's own speaker entry still pairs with its microphone.
    EXPECT_TRUE(DeviceSelectionManagerIsEchoCancellationNotRecommended(0, 1));
}

}  // namespace
