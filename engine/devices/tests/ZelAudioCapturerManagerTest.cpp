// The audio capturer manager on injected endpoint notices and test time:
// listeners and their events, the virtual "Same as system" capturer, bursts
// of notices, unplugging, and the end of the last handle.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZelAudioCapturerManager.h"
#include "ZelAudioCapturerManagerInternal.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelAudioPlaybackManagerInternal.h"
#include "ZelAudioTestSupport.h"

namespace {

using namespace devtest;
using namespace audiotest;
using Events = std::vector<std::string>;

// Drives two manager handles over injected endpoints and compares what their listeners heard as
// strings such as "+Alpha|{a}". OnEvent records each event under a lock, and Take hands over the
// list and empties it, so a check sees only what came since the last Take. The clock is virtual
// and the tracking thread runs on its own, so order matters: StartFirst waits until that thread
// has paused, and Poll flushes the notices, advances 10 ms and waits for the next pause. A step
// taken earlier could race with a refresh still under way.
struct Listener
{
    std::mutex mutex;
    Events events;

    static void OnEvent(ZelAudioCapturerManager *, ZelAudioCapturerManagerEvent event, ZelAudioCapturer *capturer,
                        void *userData)
    {
        Listener *self = (Listener *)userData;
        // Indexed by the event's value, so the signs must keep the enum's order: added, removed,
        // virtual capturer switched. A new kind of event needs its own sign here.
        static const char *const kinds[] = {"+", "-", "~"};
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(std::string(kinds[event]) + ZelAudioCapturerGetName(capturer) + "|" +
                               ZelAudioCapturerGetPhysicalId(capturer));
    }
    Events Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        Events out;
        // Swapping under the lock empties the member in one step, so no event is lost or handed
        // out twice.
        out.swap(events);
        return out;
    }
};

class AudioCapturerManagerTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        // The endpoints are process-wide state. They are reset here and again after the tear-down,
        // because the tests compare complete event lists and one leftover microphone would break
        // them.
        ma::ResetForTesting();
        DevicesTest::SetUp();
        ZelAudioCapturerManagerConstruct(&first_, nullptr);
        ZelAudioCapturerManagerConstruct(&second_, nullptr);
    }
    void TearDown() override
    {
        // Most tests never start second_, and it is stopped all the same, so Stop has to accept a
        // handle that is not running.
        ZelAudioCapturerManagerStop(&second_);
        ZelAudioCapturerManagerStop(&first_);
        ZelAudioCapturerManagerDestruct(&second_);
        ZelAudioCapturerManagerDestruct(&first_);
        DevicesTest::TearDown();
        ma::ResetForTesting();
    }
    static ZelAudioDeviceManagerCoreAudio *Tracker() { return ZelAudioDeviceManagerCoreAudioGet(); }
    // True once the processing thread pauses until after now.
    static bool Paused() { return Tracker()->pausedUntil.load() > ZelTimeGetCurrentMonotonicTime(); }
    void StartFirst(Listener *listener)
    {
        ASSERT_TRUE(ZelAudioCapturerManagerStart(&first_, Listener::OnEvent, listener));
        ASSERT_TRUE(WaitFor(Paused));
    }
    // Delivers the notices sent so far, then lets one 10 ms poll pass.
    void Poll()
    {
        // The notices must have arrived before the clock moves, or the thread could wake without
        // them and refresh one poll later than the test expects.
        ma::FlushNoticesForTesting();
        // The advance brings the clock to the end of the current pause. Paused asks for a deadline
        // strictly later than now, so the wait below cannot be satisfied by the old pause, only by
        // one begun after this poll's work.
        ZelTimeVirtualClockAdvance(10 * kMs);
        ASSERT_TRUE(WaitFor(Paused));
    }
    // With notify false the endpoint exists but nothing announces it, so only an enumeration
    // started for another reason finds it.
    void AddMic(const char16_t *id, const char16_t *name, bool notify = true)
    {
        ma::AddEndpointForTesting(Endpoint(ma::eCapture, id, name), notify);
    }
    ZelAudioCapturerManager first_, second_;
    // The handles' listeners outlive the handles' last stop in TearDown.
    Listener a_, b_;
};

TEST_F(AudioCapturerManagerTest, ANewListenerHearsTheVirtualCapturerFirst)
{
    AddMic(u"{a}", u"Alpha", false);
    AddMic(u"{b}", u"Beta", false);
    Listener &first = a_, &second = b_;
    StartFirst(&first);
    // No default was set, and the first microphone added serves as one, so the virtual capturer
    // stands on {a}.
    EXPECT_EQ(first.Take(), (Events{"+Same as system|{a}", "+Alpha|{a}", "+Beta|{b}"}));
    ASSERT_TRUE(ZelAudioCapturerManagerStart(&second_, Listener::OnEvent, &second));
    // No poll lies in between: Start itself reports the capturers already known before it returns.
    EXPECT_EQ(second.Take(), (Events{"+Same as system|{a}", "+Alpha|{a}", "+Beta|{b}"}));
    EXPECT_EQ(ZelAudioCapturerManagerGetNumDevices(&second_), 3u);
    EXPECT_STREQ(ZelAudioCapturerGetId(ZelAudioCapturerManagerGetDeviceAt(&second_, 0)), "0");
    EXPECT_EQ(ZelAudioCapturerManagerGetDeviceAt(&second_, 3), nullptr);
    // The default device is the physical microphone, not the virtual entry at index 0.
    EXPECT_STREQ(ZelAudioCapturerGetName(ZelAudioCapturerManagerGetDefaultDevice(&second_)), "Alpha");
    ZelAudioCapturerManagerStop(&second_);
    // Stopping reports removals in reverse order of the additions, so the virtual capturer goes
    // last. The first handle still runs, yet this one now counts no devices.
    EXPECT_EQ(second.Take(), (Events{"-Beta|{b}", "-Alpha|{a}", "-Same as system|{a}"}));
    EXPECT_EQ(ZelAudioCapturerManagerGetNumDevices(&second_), 0u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "Audio Capturer Manager"),
              (std::vector<std::string>{"Audio Capturer Manager 1 has been started",
                                        "Audio Capturer Manager 2 has been started",
                                        "Audio Capturer Manager 2 has been stopped"}));
}

// Each internal manager is linked to the device manager and back, so the
// tracking thread refreshes the right one.
TEST_F(AudioCapturerManagerTest, BothManagersAreAttachedToTheDeviceManager)
{
    // The fixture has only constructed the handles, so these links must exist before any Start.
    ZelAudioCapturerManagerInternal *capture = ZelAudioCapturerManagerGetInternalForTesting();
    ZelAudioPlaybackManagerInternal *render = ZelAudioPlaybackManagerGetInternalForTesting();
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(capture->platform, Tracker());
    EXPECT_EQ(render->backEnd, Tracker());
    EXPECT_EQ(Tracker()->managers[ZEL_AUDIO_DIRECTION_CAPTURE].load(), capture);
    EXPECT_EQ(Tracker()->managers[ZEL_AUDIO_DIRECTION_RENDER].load(), render);
    EXPECT_NE(Tracker()->update[ZEL_AUDIO_DIRECTION_CAPTURE].load(), nullptr);
    EXPECT_NE(Tracker()->update[ZEL_AUDIO_DIRECTION_RENDER].load(), nullptr);
}

TEST_F(AudioCapturerManagerTest, ANewDefaultSwitchesTheVirtualCapturerOnce)
{
    AddMic(u"{a}", u"Alpha", false);
    AddMic(u"{b}", u"Beta", false);
    Listener &listener = a_;
    StartFirst(&listener);
    listener.Take();
    ma::SetDefaultEndpointForTesting(ma::eCapture, u"{b}");
    Poll();
    EXPECT_EQ(listener.Take(), (Events{"~Same as system|{b}"}));
    EXPECT_STREQ(ZelAudioCapturerGetName(ZelAudioCapturerManagerGetDefaultDevice(&first_)), "Beta");
    // The default is still {b}. The notice may cause a refresh, but a refresh that finds the same
    // default must stay silent.
    ma::SendDefaultDeviceNoticesForTesting(ma::eCapture, 1);
    Poll();
    EXPECT_TRUE(listener.Take().empty());
}

// A property notice asks for no refresh, and capturers are matched by id: a
// microphone with a new friendly name keeps its capturer at the next refresh.
TEST_F(AudioCapturerManagerTest, ARenamedMicrophoneKeepsItsCapturer)
{
    AddMic(u"{a}", u"Alpha", false);
    Listener &listener = a_;
    StartFirst(&listener);
    listener.Take();
    ZelUint32 before = Tracker()->refreshes.load();
    ma::RenameEndpointForTesting(u"{a}", u"Renamed");
    Poll();
    EXPECT_EQ(Tracker()->refreshes.load(), before);
    ma::SendDefaultDeviceNoticesForTesting(ma::eCapture, 1);
    Poll();
    EXPECT_EQ(Tracker()->refreshes.load(), before + 1);
    EXPECT_TRUE(listener.Take().empty());
    EXPECT_STREQ(ZelAudioCapturerGetName(ZelAudioCapturerManagerGetDeviceAt(&first_, 1)), "Alpha");
}

TEST_F(AudioCapturerManagerTest, TenNoticesWithinOnePollCostOneRefresh)
{
    AddMic(u"{a}", u"Alpha", false);
    Listener &listener = a_;
    StartFirst(&listener);
    ZelUint32 before = Tracker()->refreshes.load();
    ma::SendDefaultDeviceNoticesForTesting(ma::eCapture, 10);
    Poll();
    EXPECT_EQ(Tracker()->refreshes.load(), before + 1);
    // A second poll shows that none of the ten notices was left over to cause a late refresh.
    Poll();
    EXPECT_EQ(Tracker()->refreshes.load(), before + 1);
}

TEST_F(AudioCapturerManagerTest, PluggingAndUnplugging)
{
    Listener &listener = a_;
    StartFirst(&listener);
    // Without a microphone there is no virtual capturer either.
    EXPECT_TRUE(listener.Take().empty());
    AddMic(u"{a}", u"Alpha");
    Poll();
    // The virtual capturer is announced before it has a device, with physical id "0". It switches
    // to {a} only after Alpha has been added.
    EXPECT_EQ(listener.Take(), (Events{"+Same as system|0", "+Alpha|{a}", "~Same as system|{a}"}));
    ma::RemoveEndpointForTesting(u"{a}");
    Poll();
    EXPECT_EQ(listener.Take(), (Events{"-Alpha|{a}", "-Same as system|{a}"}));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "removed"),
              (std::vector<std::string>{"Audio Capturer Device removed: Alpha ({a})",
                                        "Virtual Audio Capturer removed: Same as system (physical id {a})"}));
    // The same device again is a new capturer.
    AddMic(u"{a}", u"Alpha");
    Poll();
    EXPECT_EQ(listener.Take(), (Events{"+Same as system|0", "+Alpha|{a}", "~Same as system|{a}"}));
}

TEST_F(AudioCapturerManagerTest, AFailedEnumerationChangesNothingAndTheNextRefreshCatchesUp)
{
    AddMic(u"{a}", u"Alpha", false);
    Listener &listener = a_;
    StartFirst(&listener);
    listener.Take();
    // Only the second of the five scripted results fails, and the notice from AddMic below makes a
    // refresh run into it.
    ma::SetEnumerationResultsForTesting(media::S_OK, media::E_FAIL, media::S_OK, media::S_OK, media::S_OK);
    AddMic(u"{b}", u"Beta");
    Poll();
    // A failed listing must not be taken for an empty one, which would have removed Alpha.
    EXPECT_TRUE(listener.Take().empty());
    ma::SetEnumerationResultsForTesting(media::S_OK, media::S_OK, media::S_OK, media::S_OK, media::S_OK);
    // Beta's own notice was used up by the failed refresh, so a new one is needed to start
    // another.
    ma::SendDefaultDeviceNoticesForTesting(ma::eCapture, 1);
    Poll();
    EXPECT_EQ(listener.Take(), (Events{"+Beta|{b}"}));
}

TEST_F(AudioCapturerManagerTest, AVanishedDeviceIsNotOpenedAndIsRetriedLater)
{
    AddMic(u"{a}", u"Alpha", false);
    Listener &listener = a_;
    StartFirst(&listener);
    listener.Take();
    AddMic(u"{b}", u"Beta");
    ma::VanishAfterNextListingForTesting(u"{b}");
    Poll();
    // Listed but gone when opened: no other microphone stands in for it.
    EXPECT_TRUE(listener.Take().empty());
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Unable to add"),
              std::vector<std::string>{"Unable to add Audio Capturer Device: Beta ({b})"});
    // Had the lookup fallen back to another endpoint, a client would have been activated on {a}.
    EXPECT_EQ(ma::EndpointInfoForTesting(u"{a}").clientsActivated, 0u);
    AddMic(u"{b}", u"Beta");
    Poll();
    EXPECT_EQ(listener.Take(), (Events{"+Beta|{b}"}));
}

TEST_F(AudioCapturerManagerTest, TheLastStopDestroysEverythingAndALaterStartEnumeratesAfresh)
{
    AddMic(u"{a}", u"Alpha", false);
    Listener &listener = a_;
    StartFirst(&listener);
    listener.Take();
    ZelAudioCapturerManagerStop(&first_);
    EXPECT_EQ(listener.Take(), (Events{"-Alpha|{a}", "-Same as system|{a}"}));
    EXPECT_FALSE(Tracker()->started);
    // Added without a notice, so only a full enumeration at the next start can bring it up.
    AddMic(u"{b}", u"Beta", false);
    StartFirst(&listener);
    EXPECT_EQ(listener.Take(), (Events{"+Same as system|{a}", "+Alpha|{a}", "+Beta|{b}"}));
}

}  // namespace
