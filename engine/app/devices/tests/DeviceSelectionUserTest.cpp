// The user's selections, the echo-cancellation and gain-control rules at
// each selection point, and recording selections in the databases.
#include <thread>

#include "DeviceSelectionFixture.h"

using namespace devseltest;

namespace {

constexpr ZelUint32 kAec = DEVICE_PROPERTY_ECHO_CANCELLATION;
constexpr ZelUint32 kAgc = DEVICE_PROPERTY_GAIN_CONTROL;

const DeviceDetail kMic1 = Make(kMicrophone, "Mic One", "m1"), kMic2 = Make(kMicrophone, "Mic Two", "m2");
const DeviceDetail kSpk1 = Make(kSpeaker, "Spk One", "s1"), kSpk2 = Make(kSpeaker, "Spk Two", "s2");

class DeviceSelectionUserTest : public DeviceSelectionFixture
{
  protected:
    // A fresh start with the lists given (none: no list of the type), taken
    // over in the automatic method with the first devices the OS defaults.
    void StartWith(const std::vector<DeviceDetail> &cameras, const std::vector<DeviceDetail> &microphones,
                   const std::vector<DeviceDetail> &speakers)
    {
        DeviceSelectionManagerUninitialize(allocator_);
        ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 0));
        for (auto clear : {AppConfigurationClearCameras, AppConfigurationClearMicrophones,
                           AppConfigurationClearSpeakers, AppConfigurationClearAudioDeviceSelectionDb,
                           AppConfigurationClearVideoDeviceSelectionDb})
            ASSERT_TRUE(clear(&appConfig));
        Ready();
        gDefaultMicrophone = microphones.empty() ? DeviceDetail() : microphones[0];
        gDefaultSpeaker = speakers.empty() ? DeviceDetail() : speakers[0];
        if (!speakers.empty()) { ASSERT_TRUE(Take(Record(kSpeaker, speakers))); }
        if (!microphones.empty()) { ASSERT_TRUE(Take(Record(kMicrophone, microphones))); }
        if (!cameras.empty()) { ASSERT_TRUE(Take(Record(kCamera, cameras))); }
    }
    static DeviceDetail *SelectedMicrophone()
    {
        DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(kMicrophone);
        return list->selectedIndex < list->devices.size() ? &list->devices[list->selectedIndex] : nullptr;
    }
    static ZelUint32 Entries(ZelUint32 database)
    {
        return database == DEVICE_SELECTION_DB_AUDIO ? AppConfigurationGetNumOfAudioDeviceSelectionDb(&appConfig)
                                                     : AppConfigurationGetNumOfVideoDeviceSelectionDb(&appConfig);
    }
};

TEST_F(DeviceSelectionUserTest, EchoCancellationFollowsTheSelectedPair)
{
    struct Case
    {
        const char *microphone, *speaker;
        bool notRecommended;
    } cases[] = {
        {"Microphone (Plantronics Savi 7xx)", "Speakers (Plantronics Savi 7xx)", true},
        // A headset that cancels echo itself only with the engine's help.
        {"Microphone (Logitech USB Headset)", "Speakers (Logitech USB Headset)", false},
        {"Microphone (Plantronics Savi 7xx)", "Speakers (Logitech H820e)", false},
        {"Mic One", "Spk One", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.microphone + std::string(" / ") + c.speaker);
        // The configuration starts opposite to what the decision writes.
        ASSERT_TRUE(AppConfigurationSetEchoCancellation(&appConfig, c.notRecommended ? 1 : 0));
        ASSERT_TRUE(AppConfigurationSetAudioAGC(&appConfig, 0));
        StartWith({}, {Known(kMicrophone, c.microphone, "hm"), kMic2}, {Known(kSpeaker, c.speaker, "hs"), kSpk2});
        EXPECT_EQ(SelectedName(kMicrophone), c.microphone);
        EXPECT_EQ(SelectedName(kSpeaker), c.speaker);
        EXPECT_EQ(DeviceSelectionManagerIsEchoCancellationNotRecommended(0, 0) == ZEL_TRUE, c.notRecommended);
        EXPECT_EQ(DeviceSelectionManagerEchoCancellationEnabled() == ZEL_TRUE, !c.notRecommended);
        EXPECT_FALSE(DeviceSelectionManagerAgcEnabled());
        EXPECT_EQ(AppConfigurationGetEchoCancellation(&appConfig), c.notRecommended ? 0u : 1u);
    }
    // Indexes past a list, or no lists at all.
    EXPECT_FALSE(DeviceSelectionManagerIsEchoCancellationNotRecommended(2, 0));
    EXPECT_FALSE(DeviceSelectionManagerIsEchoCancellationNotRecommended(0, kNone));
    DeviceSelectionManagerUninitialize(allocator_);
    EXPECT_FALSE(DeviceSelectionManagerIsEchoCancellationNotRecommended(0, 0));
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
}

TEST_F(DeviceSelectionUserTest, RuleOfEachCause)
{
    const DeviceDetail headsetMic = Known(kMicrophone, "Microphone (Plantronics Savi 7xx)", "hm");
    const DeviceDetail headsetSpk = Known(kSpeaker, "Speakers (Plantronics Savi 7xx)", "hs");
    struct Case
    {
        ZelUint32 cause;
        const char *storedMicrophone;  // "Selected Microphone"
        bool speakerList;
        ZelUint32 before, argument;
        bool applied;
        ZelUint32 after;
        ZelUint32 configuredAec;  // afterwards; 1 before
    } cases[] = {
        {DEVICE_SELECTION_CAUSE_KIOSK, "", true, kAgc, 0, true, kAec, 1},
        {DEVICE_SELECTION_CAUSE_OS_DEFAULT_USER_CHOICE, "", true, 0, 0, true, kAec, 1},
        // At start the stored microphone keeps the configuration's switches.
        {DEVICE_SELECTION_CAUSE_START_OS_DEFAULT, "Microphone (Plantronics Savi 7xx):DevId=hm", true, 0, 0, true,
         kAec, 1},
        {DEVICE_SELECTION_CAUSE_START_FIRST_DEVICE, "Mic Two:DevId=m2", true, kAec, 0, true, 0, 0},
        {DEVICE_SELECTION_CAUSE_AUTO_OS_DEFAULT, "", true, kAec | kAgc, 0, true, 0, 0},
        {DEVICE_SELECTION_CAUSE_LIST_CHANGE, "", true, kAec, 0, true, 0, 0},
        // Without a speaker there is no pair: on, and nothing persisted.
        {DEVICE_SELECTION_CAUSE_LIST_CHANGE, "", false, kAgc, 0, true, kAec, 1},
        {DEVICE_SELECTION_CAUSE_AUTO_FIRST_DEVICE, "", false, 0, 0, true, kAec, 1},
        // Carry-over sets the bits given and clears none.
        {DEVICE_SELECTION_CAUSE_USER_CHOICE, "", true, kAec, kAgc, true, kAec | kAgc, 1},
        {DEVICE_SELECTION_CAUSE_USER_CHOICE, "", true, kAgc, 0, true, kAgc, 1},
        {DEVICE_SELECTION_CAUSE_SPEAKER_FIRST_DEVICE, "", true, kAec, 0, true, 0, 0},
        {DEVICE_SELECTION_CAUSE_SPEAKER_OS_DEFAULT, "", false, kAgc, 0, true, kAgc, 1},
        {14, "", true, kAgc, 0, false, kAgc, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cause " << c.cause << " stored '" << c.storedMicrophone << "'");
        StartWith({}, {headsetMic, kMic2}, {headsetSpk, kSpk2});
        if (!c.speakerList) DeviceSelectionSetCurrentList(kSpeaker, nullptr);
        ASSERT_TRUE(AppConfigurationSetSelectedMicrophone(&appConfig, c.storedMicrophone));
        ASSERT_TRUE(AppConfigurationSetEchoCancellation(&appConfig, 1));
        ASSERT_TRUE(AppConfigurationSetAudioAGC(&appConfig, 0));
        DeviceDetail *microphone = SelectedMicrophone();
        ASSERT_NE(microphone, nullptr);
        microphone->properties = DEVICE_PROPERTY_MICROPHONE | c.before;
        EXPECT_EQ(SelectAecAndAgcForAudioDevice(c.cause, c.argument) == ZEL_TRUE, c.applied);
        EXPECT_EQ(microphone->properties, DEVICE_PROPERTY_MICROPHONE | c.after);
        EXPECT_EQ(AppConfigurationGetEchoCancellation(&appConfig), c.configuredAec);
    }
    DeviceSelectionGetCurrentList(kMicrophone)->selectedIndex = kNone;
    EXPECT_FALSE(SelectAecAndAgcForAudioDevice(DEVICE_SELECTION_CAUSE_KIOSK, 0));
}

TEST_F(DeviceSelectionUserTest, UserSelectionByMethod)
{
    struct Case
    {
        const char *what;
        ZelUint32 method, type, index;
        bool result;
        const char *selected;  // name, "-" for none
        const char *selectedSetting, *osDefaultSetting, *kioskSetting;
    } cases[] = {
        {"automatic", 0, kMicrophone, 1, true, "Mic Two", "Mic Two:DevId=m2", "Old:DevId=old", ""},
        {"automatic none", 0, kMicrophone, 30, false, "-", "", "Old:DevId=old", ""},
        {"automatic not in list", 0, kMicrophone, 5, false, "Mic One", "Mic One:DevId=m1", "Old:DevId=old", ""},
        {"kiosk", 1, kSpeaker, 1, true, "Spk Two", "Spk Two:DevId=s2", "Old:DevId=old", "Spk Two:DevId=s2"},
        {"kiosk none", 1, kSpeaker, 30, false, "-", "", "Old:DevId=old", ""},
        {"OS default ignores the choice", 2, kMicrophone, 1, false, "Mic One", "Mic One:DevId=m1", "Old:DevId=old",
         ""},
        {"own choice is the OS default", 3, kMicrophone, 0, false, "Mic One", "Mic One:DevId=m1", "", ""},
        {"own choice", 3, kMicrophone, 1, false, "Mic Two", "Mic Two:DevId=m2", "Mic Two:DevId=m2", ""},
        {"own choice none", 3, kSpeaker, 30, false, "-", "", "", ""},
        {"OS default method, camera as automatic", 2, kCamera, 1, true, "Cam B", "Cam B:DevId=b", "", ""},
    };
    auto setting = [](ZelUint32 type, int which) -> std::string {
        const char *text = "";
        if (type == kMicrophone)
            text = which == 0   ? AppConfigurationGetSelectedMicrophone(&appConfig)
                   : which == 1 ? AppConfigurationGetSelectedMicOsDefaultMode(&appConfig)
                                : AppConfigurationGetSelectedMicKioskMode(&appConfig);
        else if (type == kSpeaker)
            text = which == 0   ? AppConfigurationGetSelectedSpeaker(&appConfig)
                   : which == 1 ? AppConfigurationGetSelectedSpkOsDefaultMode(&appConfig)
                                : AppConfigurationGetSelectedSpkKioskMode(&appConfig);
        else
            text = which == 0 ? AppConfigurationGetSelectedCamera(&appConfig)
                   : which == 2 ? AppConfigurationGetSelectedCameraKioskMode(&appConfig)
                                : "";
        return text ? text : "";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StartWith({Make(kCamera, "Cam A", "a"), Make(kCamera, "Cam B", "b")}, {kMic1, kMic2}, {kSpk1, kSpk2});
        ASSERT_EQ(SelectedName(kMicrophone), "Mic One");
        for (auto set : {AppConfigurationSetSelectedMicOsDefaultMode, AppConfigurationSetSelectedSpkOsDefaultMode})
            ASSERT_TRUE(set(&appConfig, c.type == kCamera ? "" : "Old:DevId=old"));
        for (auto set : {AppConfigurationSetSelectedMicKioskMode, AppConfigurationSetSelectedSpkKioskMode,
                         AppConfigurationSetSelectedCameraKioskMode})
            ASSERT_TRUE(set(&appConfig, ""));
        ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, c.method));
        EXPECT_EQ(DeviceSelectionManagerSetSelectedDevice(c.type, c.index, ZEL_FALSE) == ZEL_TRUE, c.result);
        EXPECT_EQ(SelectedName(c.type), c.selected);
        EXPECT_EQ(setting(c.type, 0), c.selectedSetting);
        EXPECT_EQ(setting(c.type, 1), c.osDefaultSetting);
        EXPECT_EQ(setting(c.type, 2), c.kioskSetting);
        EXPECT_EQ(Entries(DEVICE_SELECTION_DB_AUDIO) + Entries(DEVICE_SELECTION_DB_VIDEO), 0u);
    }
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(9, 0, ZEL_FALSE));
    DeviceSelectionManagerUninitialize(allocator_);
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kCamera, 0, ZEL_FALSE));
}

TEST_F(DeviceSelectionUserTest, UsersAudioSettingsCarryOverAndAreRecorded)
{
    StartWith({}, {kMic1, kMic2}, {kSpk1, kSpk2});
    // The OS default microphone was decided by recommendation: AEC on.
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(ZEL_TRUE, ZEL_TRUE, ZEL_FALSE));
    EXPECT_EQ(Entries(DEVICE_SELECTION_DB_AUDIO), 0u);
    EXPECT_EQ(DeviceSelectionGetCurrentList(kMicrophone)->devices[1].properties & (kAec | kAgc), 0u);
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMicrophone, 1, ZEL_FALSE));
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_TRUE(DeviceSelectionManagerAgcEnabled());

    // A change with record set is written with the current pair; the same
    // bits again write nothing.
    EXPECT_TRUE(DeviceSelectionManagerSetAudioSetting(ZEL_FALSE, ZEL_TRUE, ZEL_TRUE));
    ASSERT_EQ(Entries(DEVICE_SELECTION_DB_AUDIO), 1u);
    const std::string written = AppConfigurationGetAudioDeviceSelectionDbAt(&appConfig, 0);
    EXPECT_NE(written.find("Mic Two:DevId=m2:DevType=M"), std::string::npos) << written;
    EXPECT_NE(written.find(";Dev Properties=" + std::to_string(DEVICE_PROPERTY_MICROPHONE | kAgc)), std::string::npos)
        << written;
    ASSERT_TRUE(AppConfigurationClearAudioDeviceSelectionDb(&appConfig));
    EXPECT_TRUE(DeviceSelectionManagerSetAudioSetting(ZEL_FALSE, ZEL_TRUE, ZEL_TRUE));
    EXPECT_EQ(Entries(DEVICE_SELECTION_DB_AUDIO), 0u);
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());

    // The OS-default methods do not record; no microphone selected: false.
    ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 2));
    EXPECT_TRUE(DeviceSelectionManagerSetAudioSetting(ZEL_TRUE, ZEL_TRUE, ZEL_TRUE));
    EXPECT_EQ(Entries(DEVICE_SELECTION_DB_AUDIO), 0u);
    DeviceSelectionGetCurrentList(kMicrophone)->selectedIndex = kNone;
    EXPECT_FALSE(DeviceSelectionManagerSetAudioSetting(ZEL_TRUE, ZEL_TRUE, ZEL_TRUE));
}

TEST_F(DeviceSelectionUserTest, SelectionInConferenceIsRecorded)
{
    const DeviceDetail camA = Make(kCamera, "Cam A", "a"), camB = Make(kCamera, "Cam B", "b");
    StartWith({camA, camB}, {kMic1, kMic2}, {kSpk1, kSpk2});
    EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCamera, 1, ZEL_TRUE));
    ASSERT_EQ(Entries(DEVICE_SELECTION_DB_VIDEO), 1u);
    DeviceDetail proposed;
    EXPECT_EQ(DeviceSelectionDBSelectVideoDevice(&DeviceSelectionGetCurrentList(kCamera)->devices, &proposed), 1u);

    EXPECT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, 1, ZEL_TRUE));
    ASSERT_EQ(Entries(DEVICE_SELECTION_DB_AUDIO), 1u);
    ZelVector_DeviceDetail audio;
    ZelUint32 microphoneIndex = kNone, speakerIndex = kNone;
    ASSERT_TRUE(DeviceSelectionCreateCurrentAudioDeviceList(&microphoneIndex, &audio, &speakerIndex));
    DeviceDetail microphone, speaker;
    ZelUint32 m = kNone, s = kNone;
    ASSERT_TRUE(DeviceSelectionDBSelectAudioDevices(&audio, &m, &s, &microphone, &speaker));
    EXPECT_EQ(speaker.name, "Spk Two");
    EXPECT_EQ(microphone.name, "Mic One");

    // Three audio devices are too few to record: the selection stays, the
    // result is false.
    StartWith({}, {kMic1}, {kSpk1, kSpk2});
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, 1, ZEL_TRUE));
    EXPECT_EQ(SelectedName(kSpeaker), "Spk Two");
    EXPECT_EQ(Entries(DEVICE_SELECTION_DB_AUDIO), 0u);
}

TEST_F(DeviceSelectionUserTest, MediaStartRecordsTheSelections)
{
    const DeviceDetail camA = Make(kCamera, "Cam A", "a"), camB = Make(kCamera, "Cam B", "b");
    struct Case
    {
        const char *what;
        std::vector<DeviceDetail> cameras, microphones, speakers;
        ZelUint32 method;
        bool result;
        ZelUint32 video, audio;  // entries written
    } cases[] = {
        {"one camera counts as done", {camA}, {kMic1, kMic2}, {kSpk1, kSpk2}, 0, true, 0, 1},
        {"two cameras", {camA, camB}, {kMic1, kMic2}, {kSpk1, kSpk2}, 0, true, 1, 1},
        {"three audio devices are too few", {camA}, {kMic1}, {kSpk1, kSpk2}, 0, false, 0, 0},
        {"no camera list", {}, {kMic1, kMic2}, {kSpk1, kSpk2}, 0, false, 0, 1},
        {"OS default audio not recorded", {camA, camB}, {kMic1}, {kSpk1, kSpk2}, 2, true, 1, 0},
        {"kiosk records nothing", {camA, camB}, {kMic1, kMic2}, {kSpk1, kSpk2}, 1, true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StartWith(c.cameras, c.microphones, c.speakers);
        ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, c.method));
        EXPECT_EQ(DeviceSelectionManagerInConference() == ZEL_TRUE, c.result);
        EXPECT_EQ(Entries(DEVICE_SELECTION_DB_VIDEO), c.video);
        EXPECT_EQ(Entries(DEVICE_SELECTION_DB_AUDIO), c.audio);
    }
    DeviceSelectionManagerUninitialize(allocator_);
    ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 0));
    EXPECT_FALSE(DeviceSelectionManagerInConference());
    EXPECT_FALSE(DeviceSelectionWriteAudioDeviceSelection());
}

// Each audio type updated from its own thread, 10,000 times: its engine
// list handed over (both locks) and now and then a selection in a
// conference (which reads the other list too). Every operation takes the
// audio locks in one order, so both threads finish.
TEST_F(DeviceSelectionUserTest, AudioUpdatesFromTwoThreads)
{
    StartWith({}, {kMic1, kMic2}, {kSpk1, kSpk2});
    constexpr int kRounds = 10000;
    auto updates = [this](ZelUint32 type, const SdkDeviceList &a, const SdkDeviceList &b) {
        for (int i = 0; i < kRounds; ++i) {
            Take(i % 2 ? a : b);
            if (i % 100 == 0) DeviceSelectionManagerSetSelectedDevice(type, 0, ZEL_TRUE);
        }
    };
    std::thread microphones(updates, kMicrophone, Record(kMicrophone, {kMic1, kMic2}),
                            Record(kMicrophone, {kMic2, kMic1}));
    std::thread speakers(updates, kSpeaker, Record(kSpeaker, {kSpk1, kSpk2}), Record(kSpeaker, {kSpk2, kSpk1}));
    microphones.join();
    speakers.join();
    EXPECT_EQ(SelectedName(kMicrophone), "Mic One");
    EXPECT_EQ(SelectedName(kSpeaker), "Spk One");
    EXPECT_EQ(Entries(DEVICE_SELECTION_DB_AUDIO), 1u);
}

}  // namespace
