// The video capturer manager on injected device events: handles and their
// notices, scans after arrivals and removals, renames, devices without a
// path, cameras that fail to open, the end of the last handle, detectors
// that cannot get a window, and the polling detector.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZelDevicesTestSupport.h"
#include "ZelVideoCapturerManager.h"
#include "ZelVideoCapturerManagerInternal.h"
#include "win/Window.h"

namespace {

using namespace devtest;
using media::MakeMode;

// Records a handle's notices as text, "+name|id" for an added camera and "-name|id" for any other
// event. Notices of a scan made by the detector arrive on its thread while the test thread polls,
// so the list is only touched under the mutex.
struct Notices
{
    std::mutex mutex;
    std::vector<std::string> events;

    static void OnEvent(ZelVideoCapturerManager *, ZelUint32 event, ZelVideoCapturer *capturer, void *userData)
    {
        Notices *self = (Notices *)userData;
        std::lock_guard<std::mutex> lock(self->mutex);
        // The name and id are copied into the string at once. No capturer pointer is kept, so the
        // record can still be compared after the capturer has been destroyed.
        self->events.push_back(std::string(event == ZEL_VIDEO_CAPTURER_MANAGER_EVENT_ADDED ? "+" : "-") +
                               ZelStringCStr(ZelVideoCapturerGetName(capturer)) + "|" +
                               ZelStringCStr(ZelVideoCapturerGetId(capturer)));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        // Swapping empties the list under the same lock that reads it, so each check sees just the
        // notices since the previous Take and none falls in between.
        out.swap(events);
        return out;
    }
    // Leaves the notices in place, which lets WaitFor poll it before Take collects them.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
};

using Events = std::vector<std::string>;

// A camera with a single mode, enough to be listed and opened. A null name or path leaves that
// property of the spec unset.
media::CameraSpec Cam(const char16_t *name, const char16_t *path)
{
    return Camera(name, path, {MakeMode(Fourcc("YUY2"), 64, 48, 333333, 333333)});
}

// Gives each test two handles to the manager. They share one set of cameras, but each handle has
// its own callback and its own notices.
class VideoCapturerManagerTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        // The base goes first: it starts the devices module, enters the apartment and installs the
        // virtual clock that the detector's delays run on.
        DevicesTest::SetUp();
        ZelVideoCapturerManagerConstruct(&first_, nullptr);
        ZelVideoCapturerManagerConstruct(&second_, nullptr);
    }
    void TearDown() override
    {
        // Both handles go before the counts are read, so a window or a notice registration that a
        // detector left behind shows up as a failure here.
        ZelVideoCapturerManagerDestruct(&second_);
        ZelVideoCapturerManagerDestruct(&first_);
        EXPECT_EQ(win::CountDeviceNotificationsForTesting(), 0u);
        EXPECT_EQ(win::CountWindowsForTesting(), 0u);
        DevicesTest::TearDown();
    }
    // Starts the first handle and waits until its detector listens.
    void StartFirst(Notices *notices)
    {
        // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to end the test as well.
        ASSERT_TRUE(ZelVideoCapturerManagerStart(&first_, Notices::OnEvent, notices));
        ASSERT_TRUE(WaitFor([] { return win::CountDeviceNotificationsForTesting() == 1; }));
        // The detector scans once more after registering, then takes
        // messages: a message sent to its window returns only after that
        // scan, so a camera added from here on is news to it.
        ASSERT_TRUE(WaitFor([this] { return first_.internal->window.load() != nullptr; }));
        void *window = first_.internal->window.load();
        // WM_NULL asks for nothing; only the blocking call matters, as it returns once the
        // detector's thread has handled the message.
        win::SendMessageA(static_cast<win::HWND>(window), win::WM_NULL, 0, 0);
    }
    ZelVideoCapturerManager first_, second_;
};

TEST_F(VideoCapturerManagerTest, SecondHandleGetsTheCamerasAndStoppingTheFirstLeavesThem)
{
    // With false as the last argument the camera appears without a device-change notice, so only a
    // scan made for another reason can find it.
    media::AddCameraForTesting(Cam(u"Front", u"\\\\?\\usb#front"), false);
    media::AddCameraForTesting(Cam(u"Back", u"\\\\?\\usb#back"), false);
    Notices one, two;
    ASSERT_NO_FATAL_FAILURE(StartFirst(&one));
    EXPECT_EQ(one.Take(), (Events{"+Front|\\\\?\\usb#front", "+Back|\\\\?\\usb#back"}));
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&second_, Notices::OnEvent, &two));
    // There is no wait before this check: a starting handle is told of the cameras already known
    // before Start returns.
    EXPECT_EQ(two.Take(), (Events{"+Front|\\\\?\\usb#front", "+Back|\\\\?\\usb#back"}));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "has been started"),
              (std::vector<std::string>{"Video Capturer Manager 1 has been started",
                                        "Video Capturer Manager 2 has been started"}));
    ZelVideoCapturer *front = ZelVideoCapturerManagerGetDefaultDevice(&second_);
    ASSERT_NE(front, nullptr);
    EXPECT_STREQ(ZelStringCStr(ZelVideoCapturerGetDescription(front)), "unknown");

    ZelVideoCapturerManagerStop(&first_);
    // Removal notices come in the reverse order of the additions, and only the stopped handle gets
    // them.
    EXPECT_EQ(one.Take(), (Events{"-Back|\\\\?\\usb#back", "-Front|\\\\?\\usb#front"}));
    EXPECT_TRUE(two.Take().empty());
    EXPECT_EQ(ZelVideoCapturerManagerGetNumDevices(&first_), 0u);
    EXPECT_EQ(ZelVideoCapturerManagerGetDeviceAt(&first_, 0), nullptr);
    EXPECT_EQ(ZelVideoCapturerManagerGetNumDevices(&second_), 2u);
    // The same pointer as before the first handle stopped: the capturers live on while another
    // handle is started.
    EXPECT_EQ(ZelVideoCapturerManagerGetDeviceAt(&second_, 0), front);
    // An index equal to the number of devices is already out of range and gives null.
    EXPECT_EQ(ZelVideoCapturerManagerGetDeviceAt(&second_, 2), nullptr);

    // The last handle: removal notices, then every capturer goes.
    ZelVideoCapturerManagerStop(&second_);
    EXPECT_EQ(two.Take(), (Events{"-Back|\\\\?\\usb#back", "-Front|\\\\?\\usb#front"}));
    // The number does not belong to a handle: the second one started as 2, but stops as 1 because
    // the first has gone by then.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "has been stopped"),
              (std::vector<std::string>{"Video Capturer Manager 1 has been stopped",
                                        "Video Capturer Manager 1 has been stopped"}));
    // Two cameras give two log lines although four removal notices went out, so this is logged per
    // camera and not per handle.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Device removed"),
              (std::vector<std::string>{"Video Capturer Device removed: Front (\\\\?\\usb#front)",
                                        "Video Capturer Device removed: Back (\\\\?\\usb#back)"}));
}

// An arrival makes the detector scan 0.5 s later and again 1 s after that;
// a removal the same; a notice of another interface class makes none.
TEST_F(VideoCapturerManagerTest, DeviceChangesScanAfterHalfASecondAndAgainASecondLater)
{
    Notices notices;
    ASSERT_NO_FATAL_FAILURE(StartFirst(&notices));
    EXPECT_EQ(ZelVideoCapturerManagerGetNumDevices(&first_), 0u);

    // Added silently as a marker: any scan, whatever caused it, would report it.
    media::CameraRef early = media::AddCameraForTesting(Cam(u"Early", u"early"), false);
    media::SendDeviceChangeForTesting(win::DBT_DEVICEARRIVAL, win::KSCATEGORY_AUDIO, "mic");
    media::CameraRef cam = media::AddCameraForTesting(Cam(u"Cam", u"cam"));
    // The audio notice went first; had it scanned, "Early" would be there.
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    EXPECT_EQ(notices.Count(), 0u);
    // One nanosecond short of the half second, so the scan must not have run yet.
    ZelTimeVirtualClockAdvance(500 * kMs - 1);
    EXPECT_EQ(notices.Count(), 0u);
    ZelTimeVirtualClockAdvance(1);
    // The one sleeper left is the detector waiting for its second scan, due 1.5 s after the
    // arrival.
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 2 && Sleepers() == 1; }));
    EXPECT_EQ(notices.Take(), (Events{"+Early|early", "+Cam|cam"}));

    // Unplugged between the two scans: the second one finds it gone.
    media::RemoveCameraForTesting(early, false);
    ZelTimeVirtualClockAdvance(1 * kSec);
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 1; }));
    EXPECT_EQ(notices.Take(), (Events{"-Early|early"}));

    // Unplugged and plugged back: removed, then added as a new capturer.
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 0; }));
    // Nothing sleeps at this point, so the sleeper awaited next can only be the delay that this
    // removal's notice starts.
    media::RemoveCameraForTesting(cam);
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    ZelTimeVirtualClockAdvance(500 * kMs);
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 1 && Sleepers() == 1; }));
    EXPECT_EQ(notices.Take(), (Events{"-Cam|cam"}));
    // Put back without a notice, so it is the removal's second scan that finds it.
    media::AddCameraForTesting(Cam(u"Cam", u"cam"), false);
    ZelTimeVirtualClockAdvance(1 * kSec);
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 1 && Sleepers() == 0; }));
    EXPECT_EQ(notices.Take(), (Events{"+Cam|cam"}));
    ZelVideoCapturerManagerStop(&first_);
    EXPECT_EQ(notices.Take(), (Events{"-Cam|cam"}));
}

TEST_F(VideoCapturerManagerTest, RenamedCameraIsRemovedThenAdded)
{
    media::CameraRef cam = media::AddCameraForTesting(Cam(u"Old name", u"usb#1"), false);
    Notices notices;
    ASSERT_NO_FATAL_FAILURE(StartFirst(&notices));
    EXPECT_EQ(notices.Take(), (Events{"+Old name|usb#1"}));
    // The path stays the same, so this shows that a device is matched by its name as well as by
    // its path.
    media::RenameCameraForTesting(cam, std::u16string(u"New name"));
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    ZelTimeVirtualClockAdvance(500 * kMs);
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 2 && Sleepers() == 1; }));
    // The old entry goes before the new one comes, both within one scan.
    EXPECT_EQ(notices.Take(), (Events{"-Old name|usb#1", "+New name|usb#1"}));
    ZelTimeVirtualClockAdvance(1 * kSec);
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 0; }));
    ZelVideoCapturerManagerStop(&first_);
}

// Names and ids: a device without a path is known by its name (two such
// with one name are one camera); one without a name is "camera-N", counted
// among the devices whose property bag binds.
TEST_F(VideoCapturerManagerTest, DevicesWithoutPathOrNameAreNamedAndFound)
{
    media::AddCameraForTesting(Cam(u"Twin", nullptr), false);
    media::AddCameraForTesting(Cam(u"Twin", nullptr), false);
    media::CameraSpec unbound = Cam(u"Unbound", u"unbound");
    unbound.bagBinds = false;
    media::AddCameraForTesting(unbound, false);
    media::AddCameraForTesting(Cam(nullptr, u"usb#noname"), false);
    media::AddCameraForTesting(Cam(u"", u""), false);
    Notices notices;
    ASSERT_NO_FATAL_FAILURE(StartFirst(&notices));
    // The numbers follow from the order of the devices: the two Twins take 0 and 1, Unbound takes
    // none, and the next two become 2 and 3. The second Twin uses up a number although it adds no
    // camera. Where the path is missing too, the made-up name also serves as the id.
    EXPECT_EQ(notices.Take(), (Events{"+Twin|Twin", "+camera-2|usb#noname", "+camera-3|camera-3"}));
    // Start's scan and the detector's first.
    ASSERT_TRUE(WaitFor([&] { return Messages(ZEL_LOG_LEVEL_INFO, "property bag").size() == 2u; }));
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_DEBUG, "No DevicePath property for device Twin").empty());
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Acquiring information for capturer camera-2...").empty());
    ZelVideoCapturerManagerStop(&first_);
}

TEST_F(VideoCapturerManagerTest, CameraThatFailsToOpenIsTriedAtEveryScan)
{
    media::CameraSpec broken = Cam(u"Broken", u"broken");
    broken.script.bindFails = true;
    media::CameraRef cam = media::AddCameraForTesting(broken, false);
    Notices notices;
    ASSERT_NO_FATAL_FAILURE(StartFirst(&notices));
    // Start's scan and the detector's first.
    ASSERT_TRUE(WaitFor([&] { return cam->BindCountForTesting() == 2; }));
    // Rescan does its work before it returns, so the count can be read without waiting. It reports
    // success even though a camera could not be opened.
    EXPECT_TRUE(ZelVideoCapturerManagerRescan());
    EXPECT_EQ(cam->BindCountForTesting(), 3);
    EXPECT_EQ(notices.Count(), 0u);
    // One warning for each failed try: Start's scan, the detector's first and the Rescan above.
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Unable to add").size(), 3u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING, "Unable to add")[0], "Unable to add Video Capturer Device: Broken (broken)");
    // A default script has no bind failure, so the next scan can open the camera.
    cam->SetScript(media::CameraScript{});
    EXPECT_TRUE(ZelVideoCapturerManagerRescan());
    EXPECT_EQ(notices.Take(), (Events{"+Broken|broken"}));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO, "Device added"),
              std::vector<std::string>{"Video Capturer Device added: Broken (broken)"});
    ZelVideoCapturerManagerStop(&first_);
}

TEST_F(VideoCapturerManagerTest, EnumerationFailureFailsTheFirstStartOnly)
{
    media::SetEnumerationResultForTesting(media::E_FAIL);
    Notices notices;
    // The first start needs a scan that works. After this failure the same handle can be started
    // again, as happens below.
    EXPECT_FALSE(ZelVideoCapturerManagerStart(&first_, Notices::OnEvent, &notices));
    // Enumeration is still set to fail here, so success shows that no scan was tried.
    EXPECT_TRUE(ZelVideoCapturerManagerRescan());  // nothing started: nothing to scan
    media::SetEnumerationResultForTesting(media::S_OK);
    media::AddCameraForTesting(Cam(u"Cam", u"cam"), false);
    ASSERT_NO_FATAL_FAILURE(StartFirst(&notices));
    media::SetEnumerationResultForTesting(media::E_FAIL);
    EXPECT_FALSE(ZelVideoCapturerManagerRescan());
    // Succeeds while enumeration fails, because the cameras are already known from the first
    // handle. A handle may also be started without a callback.
    EXPECT_TRUE(ZelVideoCapturerManagerStart(&second_, nullptr, nullptr));
    EXPECT_EQ(ZelVideoCapturerManagerGetNumDevices(&second_), 1u);
    ZelVideoCapturerManagerStop(&second_);
    ZelVideoCapturerManagerStop(&first_);
    // A single "+" and a single "-": the failed scan did not make the known camera look unplugged.
    EXPECT_EQ(notices.Take(), (Events{"+Cam|cam", "-Cam|cam"}));
}

// A detector that gets no window, or cannot register for notices, ends and
// says so; Stop then still returns, and the cameras are destroyed.
TEST_F(VideoCapturerManagerTest, DetectorWithoutWindowStillStops)
{
    media::AddCameraForTesting(Cam(u"Cam", u"cam"), false);
    for (int registration = 0; registration < 2; ++registration)
    {
        SCOPED_TRACE(registration ? "registration fails" : "window creation fails");
        if (registration)
            win::FailDeviceNotificationRegistrationsForTesting(1);
        else
            win::FailWindowCreationsForTesting(1);
        // Without this, the error logged in the first pass would satisfy the wait of the second
        // pass at once.
        log_->Clear();
        Notices notices;
        // Start succeeds and reports the camera all the same, since its own scan does not need the
        // detector's window.
        ASSERT_TRUE(ZelVideoCapturerManagerStart(&first_, Notices::OnEvent, &notices));
        ASSERT_TRUE(WaitFor([&] { return !Messages(ZEL_LOG_LEVEL_ERROR, "Failed to").empty(); }));
        ZelVideoCapturerManagerStop(&first_);
        EXPECT_EQ(notices.Take(), (Events{"+Cam|cam", "-Cam|cam"}));
        // When registration fails the window already exists, so the detector has to destroy it on
        // its way out.
        EXPECT_EQ(win::CountWindowsForTesting(), 0u);
    }
}

TEST_F(VideoCapturerManagerTest, PollingDetectorScansEveryFiveSeconds)
{
    // Set before Start, which launches the detector. The switch takes no handle, so the test turns
    // it off again at the end.
    ZelVideoCapturerManagerUsePollingDetectorForTesting(ZEL_TRUE);
    Notices notices;
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&first_, Notices::OnEvent, &notices));
    ASSERT_TRUE(WaitFor([] { return Sleepers() == 1; }));
    // Added once the detector is asleep, so its earlier scans cannot have seen the camera, and
    // without a notice, so that only polling can find it.
    media::CameraRef cam = media::AddCameraForTesting(Cam(u"Cam", u"cam"), false);
    ZelTimeVirtualClockAdvance(5 * kSec - 1);
    EXPECT_EQ(notices.Count(), 0u);
    ZelTimeVirtualClockAdvance(1);
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 1 && Sleepers() == 1; }));
    media::RemoveCameraForTesting(cam, false);
    ZelTimeVirtualClockAdvance(5 * kSec);
    // Count does not empty the list, so the expected number grows by one with each poll: 1, 2, 3.
    // The sleeper shows that the next wait of 5 s has begun before the clock moves again.
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 2 && Sleepers() == 1; }));
    media::AddCameraForTesting(Cam(u"Cam", u"cam"), false);
    ZelTimeVirtualClockAdvance(5 * kSec);
    ASSERT_TRUE(WaitFor([&] { return notices.Count() == 3 && Sleepers() == 1; }));
    // The detector is asleep until a time the clock never reaches, so Stop has to end that wait
    // itself. The camera still present gives the last "-".
    ZelVideoCapturerManagerStop(&first_);
    EXPECT_EQ(notices.Take(), (Events{"+Cam|cam", "-Cam|cam", "+Cam|cam", "-Cam|cam"}));
    ZelVideoCapturerManagerUsePollingDetectorForTesting(ZEL_FALSE);
}

}  // namespace
