// Start and end of device selection, taking over engine lists and the
// automatic choice in them, against the configuration and a stand-in for
// the operating system's default devices.
#include "DeviceSelectionFixture.h"

using namespace devseltest;

namespace {

using DeviceSelectionLifecycleTest = DeviceSelectionFixture;

TEST_F(DeviceSelectionLifecycleTest, EngineListsRefusedUntilReady)
{
    const SdkDeviceList cameras = Record(kCamera, {Make(kCamera, "Cam A", "a")});
    EXPECT_FALSE(Take(cameras));
    // The getter answers -2 while the manager is not initialized, both before the start and after
    // the end.
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), -2);
    ASSERT_TRUE(DeviceSelectionManagerInitialize(allocator_, ZEL_FALSE));
    EXPECT_TRUE(Take(cameras));
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), 0);
    // A selection is stored as the name, then ":DevId=" and the id, so name "Cam A" with id "a"
    // becomes "Cam A:DevId=a".
    EXPECT_STREQ(AppConfigurationGetSelectedCamera(&appConfig), "Cam A:DevId=a");

    DeviceSelectionManagerUninitialize(allocator_);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), -2);
    EXPECT_FALSE(Take(cameras));
}

TEST_F(DeviceSelectionLifecycleTest, StartSelectsStoredSelectionWithoutWriting)
{
    // A generic name is found again by its id.
    ASSERT_TRUE(AppConfigurationAddCamera(&appConfig, "USB Video Device:DevId=c:DevType=V"));
    // Both entries share one name, so only the id can tell them apart.
    ASSERT_TRUE(AppConfigurationAddCamera(&appConfig, "USB Video Device:DevId=b:DevType=V"));
    // The id is in upper case and the entry has no DevType, yet it must match the second stored
    // camera, whose id is "b".
    ASSERT_TRUE(AppConfigurationSetSelectedCamera(&appConfig, "USB Video Device:DevId=B"));
    ASSERT_TRUE(AppConfigurationAddMicrophone(&appConfig, "Mic:DevId=m:DevType=M"));
    Ready();
    EXPECT_TRUE(DeviceSelectionManagerIsReady());
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCamera), 2u);
    EXPECT_STREQ(DeviceSelectionManagerGetDeviceNameAtIndex(kCamera, 1), "USB Video Device");
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), 1);
    EXPECT_EQ(AppConfigurationGetNumOfCameras(&appConfig), 2u);
    // Still the upper-case "B": a start that rewrote the selection from the matched entry would
    // have stored "b".
    EXPECT_STREQ(AppConfigurationGetSelectedCamera(&appConfig), "USB Video Device:DevId=B");
    // One microphone with no speaker list: the single decision takes it.
    EXPECT_EQ(SelectedName(kMicrophone), "Mic");
    // The choice of "Mic" exists in memory only; the start leaves the stored selection empty.
    EXPECT_STREQ(AppConfigurationGetSelectedMicrophone(&appConfig), "");
}

// Initialization itself succeeds, as Ready asserts, but with a stored entry that can't be parsed
// and no other, the manager doesn't become ready and goes on refusing engine lists.
TEST_F(DeviceSelectionLifecycleTest, StartWithAllStoredEntriesBroken)
{
    ASSERT_TRUE(AppConfigurationAddSpeaker(&appConfig, "no fields"));
    Ready();
    EXPECT_FALSE(DeviceSelectionManagerIsReady());
    EXPECT_FALSE(Take(Record(kCamera, {Make(kCamera, "Cam A", "a")})));
}

TEST_F(DeviceSelectionLifecycleTest, CameraChoice)
{
    const DeviceDetail a = Make(kCamera, "Cam A", "a"), b = Make(kCamera, "Cam B", "b"),
                       c = Make(kCamera, "Cam C", "c");
    const DeviceDetail knownA = Known(kCamera, "Cam A", "a");
    // One row is one run from an empty configuration. Method 0 is the automatic choice, 1 the
    // kiosk mode, which takes the configured camera or none, and 2 the OS default method, under
    // which a camera still follows the database.
    struct Case
    {
        const char *what;
        ZelUint32 method;
        std::vector<DeviceDetail> before;  // taken first with the first selected
        std::vector<DeviceDetail> devices;
        ZelInt32 databaseSelection;  // recorded for devices, -1 none
        bool retain;
        const char *kiosk;
        // "-" is what SelectedName returns when nothing is selected.
        const char *expected;
    } cases[] = {
        {"one camera", 0, {}, {a}, -1, false, "", "Cam A"},
        {"database", 0, {}, {a, b}, 1, false, "", "Cam B"},
        {"known camera", 0, {}, {knownA, b}, -1, false, "", "Cam A"},
        {"first camera", 0, {}, {a, b}, -1, false, "", "Cam A"},
        {"retained", 0, {c}, {a, b, c}, -1, true, "", "Cam C"},
        {"previous gone", 0, {c}, {a, b}, -1, true, "", "-"},
        {"kiosk", 1, {}, {a, b}, 0, false, "Cam B:DevId=b", "Cam B"},
        {"kiosk absent", 1, {}, {a, b}, 0, false, "Cam C:DevId=c", "-"},
        {"kiosk unset", 1, {}, {a, b}, 0, false, "", "-"},
        {"OS default method", 2, {}, {a, b}, 1, false, "", "Cam B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the clearing and before Ready, which loads whatever cameras the
        // configuration holds; those of the row before would otherwise count as the previous list.
        // Inside this loop c is the row and hides the camera of the same name.
        DeviceSelectionManagerUninitialize(allocator_);
        ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 0));
        ASSERT_TRUE(AppConfigurationSetSelectedCameraKioskMode(&appConfig, c.kiosk));
        ASSERT_TRUE(AppConfigurationClearCameras(&appConfig));
        ASSERT_TRUE(AppConfigurationSetSelectedCamera(&appConfig, ""));
        // A selection recorded by an earlier row for the same set {a, b} would otherwise decide
        // this one.
        ASSERT_TRUE(AppConfigurationClearVideoDeviceSelectionDb(&appConfig));
        Ready();
        if (c.databaseSelection >= 0) {
            // Records which of the row's devices was chosen for exactly this set of cameras; the
            // other two positions hold kNone. In the "database" row index 1 means Cam B, which
            // then wins over Cam A, the first in the list.
            ASSERT_TRUE(DeviceSelectionManagerUpdateDeviceSetMap(kNone, kNone, c.databaseSelection, allocator_,
                                                                 DEVICE_SELECTION_DB_VIDEO, &c.devices));
        }
        if (!c.before.empty()) {
            // With a single camera the automatic choice takes it, so Cam C is the previous
            // selection in both rows that use this.
            ASSERT_TRUE(Take(Record(kCamera, c.before)));
        }
        // Set only now, so that the list taken before is decided by method 0.
        ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, c.method));
        // With retain, the previous camera is kept if the new list has it. If it is gone, as in
        // "previous gone", nothing is selected, and the first camera does not step in.
        ASSERT_TRUE(Take(Record(kCamera, c.devices), c.retain));
        EXPECT_EQ(SelectedName(kCamera), c.expected);
        // The list is stored even in the rows that end without a selection.
        EXPECT_EQ(AppConfigurationGetNumOfCameras(&appConfig), c.devices.size());
    }
}

TEST_F(DeviceSelectionLifecycleTest, UnchangedAndEmptyLists)
{
    Ready();
    const DeviceDetail a = Make(kCamera, "Cam A", "a"), b = Make(kCamera, "Cam B", "b");
    // Fetched once and read again after later lists, so the manager has to refill this same
    // object.
    const DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(kCamera);
    SdkDeviceList record = Record(kCamera, {a, b});
    ASSERT_TRUE(Take(record));
    // A value that no list can produce: as long as it stays, nothing has written the selection.
    ASSERT_TRUE(AppConfigurationSetSelectedCamera(&appConfig, "marker"));
    // The same devices in another order, not forced: nothing happens.
    SdkDeviceList swapped = Record(kCamera, {b, a});
    EXPECT_FALSE(DeviceSelectionDeviceListModified(&swapped, kCamera, DeviceSelectionGetCurrentList(kCamera),
                                                   ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE));
    // True means the list was accepted, not that something changed.
    EXPECT_TRUE(Take(swapped));
    EXPECT_STREQ(AppConfigurationGetSelectedCamera(&appConfig), "marker");
    // The current list keeps its first order, because the swapped one was not copied in.
    EXPECT_EQ(list->devices[0].name, "Cam A");
    // A record that selects another of the same devices counts as a change.
    swapped.selectedIndex = 0;
    // The last argument makes the manager heed the record's own selectedIndex. Index 0 of the
    // swapped list is Cam B while Cam A is selected, so the same two devices now count as changed.
    EXPECT_TRUE(Take(swapped, false, false, true));
    EXPECT_EQ(SelectedName(kCamera), "Cam B");
    EXPECT_STREQ(AppConfigurationGetSelectedCamera(&appConfig), "Cam B:DevId=b");
    // Forced: taken again and stored.
    ASSERT_TRUE(AppConfigurationSetSelectedCamera(&appConfig, "marker"));
    EXPECT_TRUE(Take(swapped, false, true));
    EXPECT_STREQ(AppConfigurationGetSelectedCamera(&appConfig), "Cam B:DevId=b");
    // An empty engine list empties the list and stores nothing.
    ASSERT_TRUE(AppConfigurationSetSelectedCamera(&appConfig, "marker"));
    const SdkDeviceList empty = Record(kCamera, {});
    // This call empties the current list by itself, with no Take after it, and still returns
    // false. A caller can't read false as "left alone".
    EXPECT_FALSE(DeviceSelectionDeviceListModified(&empty, kCamera, DeviceSelectionGetCurrentList(kCamera),
                                                   ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE));
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCamera), 0u);
    EXPECT_STREQ(AppConfigurationGetSelectedCamera(&appConfig), "marker");
    // The two stored cameras outlive the empty list, so a later start could load them again.
    EXPECT_EQ(AppConfigurationGetNumOfCameras(&appConfig), 2u);
}

TEST_F(DeviceSelectionLifecycleTest, AudioPairDecision)
{
    const DeviceDetail headsetMic = Known(kMicrophone, "Logitech USB Headset", "hm");
    const DeviceDetail headsetSpk = Known(kSpeaker, "Logitech USB Headset", "hs");
    const DeviceDetail builtinMic = Make(kMicrophone, "Builtin Mic", "bm");
    const DeviceDetail builtinSpk = Make(kSpeaker, "Builtin Speakers", "bs");
    const DeviceDetail otherMic = Make(kMicrophone, "Other Mic", "om");
    const DeviceDetail otherSpk = Make(kSpeaker, "Other Speakers", "os");
    // Preference 1 tries known devices before the OS defaults, and 0 the other way round. If
    // neither yields a pair, the first device of each list is taken. The lists are ordered so that
    // the expected devices are second wherever a known device or a default has to win.
    struct Case
    {
        const char *what;
        ZelInt32 preference;
        bool osDefaults;
        std::vector<DeviceDetail> microphones, speakers;
        const char *microphone, *speaker;
    } cases[] = {
        {"known first", 1, true, {builtinMic, headsetMic}, {builtinSpk, headsetSpk}, "Logitech USB Headset",
         "Logitech USB Headset"},
        {"OS defaults first", 0, true, {headsetMic, builtinMic}, {headsetSpk, builtinSpk}, "Builtin Mic",
         "Builtin Speakers"},
        {"known after OS defaults", 0, false, {otherMic, headsetMic}, {otherSpk, headsetSpk},
         "Logitech USB Headset", "Logitech USB Headset"},
        {"first devices", 0, false, {otherMic, builtinMic}, {otherSpk, builtinSpk}, "Other Mic", "Other Speakers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceSelectionManagerUninitialize(allocator_);
        // Start without the lists the case before stored.
        ASSERT_TRUE(AppConfigurationClearMicrophones(&appConfig));
        ASSERT_TRUE(AppConfigurationClearSpeakers(&appConfig));
        Ready();
        // Set for each row because the fixture starts with 1 in both places.
        const ZelInt32 preference[2] = {c.preference, c.preference};
        SarvoClientPrivateSetDeviceSelectionPreference(preference);
        // An empty name makes FakeDefault report that there is no default.
        gDefaultMicrophone = c.osDefaults ? builtinMic : DeviceDetail();
        gDefaultSpeaker = c.osDefaults ? builtinSpk : DeviceDetail();
        ASSERT_TRUE(Take(Record(kSpeaker, c.speakers)));
        // The second list completes the pair, and this call settles the speaker too, which is why
        // both are checked only afterwards.
        ASSERT_TRUE(Take(Record(kMicrophone, c.microphones)));
        EXPECT_EQ(SelectedName(kMicrophone), c.microphone);
        EXPECT_EQ(SelectedName(kSpeaker), c.speaker);
        // Both lists are stored after the pair decision.
        EXPECT_EQ(AppConfigurationGetNumOfSpeakers(&appConfig), c.speakers.size());
        std::string stored = AppConfigurationGetSelectedSpeaker(&appConfig);
        // Cuts "Builtin Speakers:DevId=bs" down to "Builtin Speakers". Without the marker, find
        // returns npos and the whole string is compared.
        EXPECT_EQ(stored.substr(0, stored.find(":DevId=")), c.speaker);
    }
}

TEST_F(DeviceSelectionLifecycleTest, AudioWithEmptyOrMissingPartner)
{
    Ready();
    const DeviceDetail mic1 = Make(kMicrophone, "Mic One", "m1"), mic2 = Make(kMicrophone, "Mic Two", "m2");
    // No speaker list: the single decision takes the OS default by name and
    // takes over the id it reports.
    gDefaultMicrophone = Make(kMicrophone, "Mic Two", "m2-now");
    ASSERT_TRUE(Take(Record(kMicrophone, {mic1, mic2})));
    EXPECT_EQ(SelectedName(kMicrophone), "Mic Two");
    EXPECT_EQ(DeviceSelectionGetCurrentList(kMicrophone)->devices[1].id, "m2-now");
    // A speaker list that exists but is empty: a changed microphone list
    // selects nothing.
    ASSERT_TRUE(DeviceSelectionManagerUpdateSDKDeviceManagerPtr(allocator_, kSpeaker, &gDefaultSpeaker));
    // Down from two microphones to one, so the list counts as changed and a new decision is made.
    ASSERT_TRUE(Take(Record(kMicrophone, {mic1})));
    EXPECT_EQ(SelectedName(kMicrophone), "-");
    EXPECT_FALSE(DeviceSelectionManagerUpdateSDKDeviceManagerPtr(allocator_, kSpeaker, nullptr));
    // An unknown type is refused even when the pointer is not null.
    EXPECT_FALSE(DeviceSelectionManagerUpdateSDKDeviceManagerPtr(allocator_, 9, &gDefaultSpeaker));
}

TEST_F(DeviceSelectionLifecycleTest, OsDefaultMethodKeepsUsersOwnMicrophone)
{
    Ready();
    const DeviceDetail mic1 = Make(kMicrophone, "Mic One", "m1"), mic2 = Make(kMicrophone, "Mic Two", "m2");
    const DeviceDetail spk1 = Make(kSpeaker, "Spk One", "s1"), spk2 = Make(kSpeaker, "Spk Two", "s2");
    ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 2));
    // The user's own microphone for this method: it wins although the system's default is Mic One,
    // while the speaker follows the default.
    ASSERT_TRUE(AppConfigurationSetSelectedMicOsDefaultMode(&appConfig, "Mic Two:DevId=m2"));
    gDefaultMicrophone = mic1;
    gDefaultSpeaker = spk2;
    ASSERT_TRUE(Take(Record(kMicrophone, {mic1, mic2})));
    ASSERT_TRUE(Take(Record(kSpeaker, {spk1, spk2})));
    EXPECT_EQ(SelectedName(kMicrophone), "Mic Two");
    EXPECT_EQ(SelectedName(kSpeaker), "Spk Two");
    EXPECT_STREQ(AppConfigurationGetSelectedMicrophone(&appConfig), "Mic Two:DevId=m2");
    // Keeping in OS default mode: the previous device stays, or none.
    const SdkDeviceList onlySecond = Record(kSpeaker, {spk2}), onlyFirst = Record(kSpeaker, {spk1});
    // Called directly because Take passes false for the sixth argument, the one that keeps the
    // previous device.
    ASSERT_TRUE(DeviceSelectionManagerSetNewDeviceList(allocator_, &onlySecond, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE,
                                                       ZEL_TRUE, ZEL_FALSE, nullptr));
    EXPECT_EQ(SelectedName(kSpeaker), "Spk Two");
    // Spk Two is no longer in the list, so nothing is selected even though Spk One is there to
    // take.
    ASSERT_TRUE(DeviceSelectionManagerSetNewDeviceList(allocator_, &onlyFirst, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE,
                                                       ZEL_TRUE, ZEL_FALSE, nullptr));
    EXPECT_EQ(SelectedName(kSpeaker), "-");
    // Without an OS default the first devices are taken.
    gDefaultMicrophone = DeviceDetail();
    ASSERT_TRUE(AppConfigurationSetSelectedMicOsDefaultMode(&appConfig, ""));
    // Forced, since the same two microphones in another order would be skipped as unchanged. Mic
    // Two now wins by being first, as the user's own choice was just cleared.
    ASSERT_TRUE(Take(Record(kMicrophone, {mic2, mic1}), false, true));
    EXPECT_EQ(SelectedName(kMicrophone), "Mic Two");
    EXPECT_STREQ(AppConfigurationGetSelectedMicrophone(&appConfig), "Mic Two:DevId=m2");
    // The speaker named like the default is gone: the first one is taken.
    EXPECT_TRUE(DeviceSelectionManagerSelectOSDefaultAudioDevices(ZEL_FALSE));
    EXPECT_EQ(SelectedName(kSpeaker), "Spk One");
    // The comparison is with the system's default, not with the selection: Spk One is selected and
    // fails, while Spk Two passes although the current list no longer has it.
    EXPECT_FALSE(IsDeviceCurrentOsDefaultDevice(kSpeaker, &spk1));
    EXPECT_TRUE(IsDeviceCurrentOsDefaultDevice(kSpeaker, &spk2));
    EXPECT_FALSE(IsDeviceCurrentOsDefaultDevice(kCamera, &spk2));
}

}  // namespace

namespace {

TEST(OsDefaultDevice, RefusedWithoutAManagerOrForACamera)
{
    SarvoClientSetOsDefaultDeviceQuery(nullptr);
    // Both start with a value so the checks at the end can show that a refused query leaves its
    // outputs alone.
    std::string name = "kept", id = "kept";
    int notAManager = 0;
    for (ZelUint32 type : {kSpeaker, kMicrophone}) {
        EXPECT_FALSE(SarvoClientGetOSDefaultDevice(type, nullptr, &name, &id, ZEL_TRUE));
        EXPECT_FALSE(SarvoClientGetOSDefaultDevice(type, nullptr, &name, &id, ZEL_FALSE));
    }
    // The type is checked before the manager is used.
    EXPECT_FALSE(SarvoClientGetOSDefaultDevice(kCamera, &notAManager, &name, &id, ZEL_FALSE));
    EXPECT_FALSE(SarvoClientGetPhysicalDeviceOfVirtualDevice(kSpeaker, nullptr, &name, &id));
    EXPECT_FALSE(SarvoClientGetPhysicalDeviceOfVirtualDevice(kCamera, &notAManager, &name, &id));
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(id, "kept");
}

TEST(OsDefaultDevice, PhysicalDeviceBehindTheVirtualOne)
{
    using Devices = std::vector<SarvoClientAudioDeviceIds>;
    // Each device row holds a name, its own id and the id of the physical device. In "found" the
    // virtual row points to {b}, the row whose own id is {b} is Beta, and so Beta is the answer.
    // With two virtual rows the later one's {b} replaces the earlier {a}. An id without a row,
    // such as {c}, finds nothing.
    struct Case
    {
        const char *what;
        Devices devices;
        const char *name;  // null: not found
    } cases[] = {
        {"found", {{"Same as system", "0", "{b}"}, {"Alpha", "{a}", "{a}"}, {"Beta", "{b}", "{b}"}}, "Beta"},
        {"ids ignore case", {{"Same as system", "0", "{B}"}, {"Beta", "{b}", "{b}"}}, "Beta"},
        {"the later virtual device counts",
         {{"Same as system", "0", "{a}"},
          {"Alpha", "{a}", "{a}"},
          {"SAME AS SYSTEM", "1", "{b}"},
          {"Beta", "{b}", "{b}"}},
         "Beta"},
        {"default just removed", {{"Same as system", "0", "{c}"}, {"Alpha", "{a}", "{a}"}}, nullptr},
        {"no virtual device", {{"Alpha", "{a}", "{a}"}}, nullptr},
        {"no devices", {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "kept", id = "kept";
        // The result is compared with ZEL_TRUE first, so that two plain truth values are checked
        // against each other.
        EXPECT_EQ(SarvoClientFindPhysicalDeviceOfVirtualDevice(c.devices, &name, &id) == ZEL_TRUE, c.name != nullptr);
        // A failed search must leave the name as it was.
        EXPECT_EQ(name, c.name ? c.name : "kept");
    }
}

}  // namespace
