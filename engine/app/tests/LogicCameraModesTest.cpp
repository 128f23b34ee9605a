// The camera's candidate modes: the prepared list of a stand-in camera, the
// desktop and room rules for each video preference with their fallbacks,
// and the preference a camera is configured with.
#include "LogicDeviceSupport.h"

namespace {

using namespace logicdevicetest;

// Builds one mode from a FourCC, a size and whole frames per second. The rate must not be 0,
// because it divides the nanoseconds of a second: 30 gives an interval of 33333333.
ZelVideoCapability Mode(const char *fourcc, ZelUint32 width, ZelUint32 height, ZelUint32 rate)
{
    ZelVideoCapability mode;
    ZelMediaFormatConstruct(&mode.format, devtest::Fourcc(fourcc));
    mode.width = width;
    mode.height = height;
    mode.frameInterval = 1000000000 / rate;
    return mode;
}

// Turns the interval back into a rate by whole division. Mode rounds the interval down, so the
// quotient does not fall below the rate: 15 is stored as 66666666 and reads as 15 again, giving
// for example "I420 640x480@15".
std::string Describe(const ZelVideoCapability &mode)
{
    // Four characters of the FourCC and the terminating NUL.
    char name[5];
    return std::string(ZelMediaFormatGetName(&mode.format, name)) + " " + std::to_string(mode.width) + "x" +
           std::to_string(mode.height) + "@" + std::to_string(1000000000 / mode.frameInterval);
}

// Keeps the list's order, so the comparisons below check the order of the modes as well as which
// ones are there.
std::vector<std::string> Describe(const ZelVector_ZelVideoCapability *list)
{
    std::vector<std::string> out;
    for (ZelUint32 i = 0; i < ZelVector_ZelVideoCapabilitySize(list); ++i)
        out.push_back(Describe(*ZelVector_ZelVideoCapabilityAt(list, i)));
    return out;
}

class LogicCameraModes : public LogicDevicesTest
{
  protected:
    void TearDown() override
    {
        // Cleared before the base fixture takes the engine down, so that a room flag does not
        // carry over into a later test.
        appLogic.roomSystem = 0;
        LogicDevicesTest::TearDown();
    }
    // The rules of the kind for preference over the modes (in the prepared
    // order), for the camera named name.
    std::vector<std::string> Candidates(bool room, ZelUint32 preference, const char *name,
                                        const std::vector<ZelVideoCapability> &modes)
    {
        // The rules read all and fill chosen. Mind the argument order: the room rules take chosen
        // before all, the desktop rules take all first and the name last.
        ZelVector_ZelVideoCapability all, chosen;
        ZelVector_ZelVideoCapabilityConstructDefault(&all, ZelAllocatorGetDefault());
        ZelVector_ZelVideoCapabilityConstructDefault(&chosen, ZelAllocatorGetDefault());
        for (const ZelVideoCapability &m : modes) ZelVector_ZelVideoCapabilityPushBack(&all, &m);
        // The rules get no preference as an argument, so it goes into the application state before
        // they run. It stays there after the call; each call sets its own.
        AppLogicGetAppState(&appLogic)->videoPreference = preference;
        if (room)
            BuildCameraCapabilitiesRoom(&appLogic, name, &chosen, &all);
        else
            BuildCameraCapabilitiesDesktop(&all, &appLogic, &chosen, name);
        // Copied into strings while the vectors still exist; both are destructed before the
        // return.
        std::vector<std::string> out = Describe(&chosen);
        ZelVector_ZelVideoCapabilityDestruct(&all);
        ZelVector_ZelVideoCapabilityDestruct(&chosen);
        return out;
    }
};

// Five offered modes become four: the two at 640x480@30 collapse into one, while 320x240 keeps
// both entries because 15 and 30 differ. The camera offers them in another order than the expected
// one, so the sorting is tested too.
TEST_F(LogicCameraModes, TheCamerasModesArePreparedOnePerSizeAndRate)
{
    media::AddCameraForTesting(Camera(u"Cam", u"usb#cam",
                                      {{"YUY2", 640, 480, 30},
                                       {"I420", 640, 480, 30},
                                       {"MJPG", 1280, 720, 30},
                                       {"NV12", 320, 240, 15},
                                       {"YUY2", 320, 240, 30}}),
                               false);
    StartEngine();
    ZelVideoCapturer *camera = ZelVideoCapturerManagerGetDeviceAt(&Devices()->videoCapturerManager, 0);
    ASSERT_NE(camera, nullptr);
    ZelVector_ZelVideoCapability list;
    // The caller constructs the list empty and destructs it; LogicGetCameraCapabilities only fills
    // it.
    ZelVector_ZelVideoCapabilityConstructDefault(&list, ZelAllocatorGetDefault());
    ASSERT_TRUE(LogicGetCameraCapabilities(&list, camera));
    // I420 wins over YUY2 at one size and rate; the lower rate of a size
    // comes first; the engine hands MJPG over decoded, as BGRA.
    EXPECT_EQ(Describe(&list), (std::vector<std::string>{"NV12 320x240@15", "YUY2 320x240@30", "I420 640x480@30",
                                                         "BGRA 1280x720@30"}));
    ZelVector_ZelVideoCapabilityDestruct(&list);
}

// Calls the rules directly on hand-written lists, so no camera is added. The lists are already in
// the prepared order, smaller sizes and lower rates first.
TEST_F(LogicCameraModes, DesktopAndRoomRules)
{
    StartEngine();
    const std::vector<ZelVideoCapability> hd = {Mode("I420", 640, 480, 30), Mode("I420", 1280, 720, 30)};
    const std::vector<ZelVideoCapability> wide = {Mode("YUY2", 640, 360, 30), Mode("YUY2", 640, 480, 30),
                                                  Mode("YUY2", 1280, 720, 30)};
    const std::vector<ZelVideoCapability> card = {Mode("YUY2", 1280, 720, 30), Mode("YUY2", 1280, 720, 60),
                                                  Mode("YUY2", 1920, 1080, 60)};
    const std::vector<ZelVideoCapability> full = {Mode("I420", 1280, 720, 30), Mode("I420", 1920, 1080, 30)};
    struct Case
    {
        bool room;
        ZelUint32 preference;
        const char *name;
        std::vector<ZelVideoCapability> modes;
        std::vector<std::string> expected;
    };
    // The name can decide the outcome: with preference 12 and the same card modes, "Decklink Video
    // Capture" keeps one mode and "USB Cam" two. An empty list need not give an empty result: for
    // "aja capture filter" the room rules supply 1280x720@60 themselves.
    const Case cases[] = {
        // 360p15: 640 wide lowered to 15, 1280 wide omitted.
        {false, 22, "Cam", hd, {"I420 640x480@15"}},
        // Limited bandwidth with nothing up to 352 wide: every mode of the
        // smallest width, at 15.
        {false, 3, "Cam", wide, {"YUY2 640x360@15", "YUY2 640x480@15"}},
        // The default keeps up to 960 wide, up to 640 for the two cameras.
        {false, 0, "Cam", hd, {"I420 640x480@30"}},
        {false, 0, "Logitech Webcam 9000", wide, {"YUY2 640x360@30", "YUY2 640x480@30"}},
        {false, 0, "Logitech QuickCam 905", hd, {"I420 640x480@30"}},
        // 720p30 drops a capture card's 60 frames a second.
        {false, 12, "Decklink Video Capture", card, {"YUY2 1280x720@30"}},
        {false, 12, "USB Cam", card, {"YUY2 1280x720@30", "YUY2 1280x720@60"}},
        {false, 20, "Sarvo Capture Source", card, {"YUY2 1280x720@30"}},
        {false, 11, "Cam", hd, {"I420 640x480@15", "I420 1280x720@15"}},
        // A room system with HD1080 keeps 1920x1080 at 15.
        {true, 54, "Room Cam", full, {"I420 1920x1080@15"}},
        {true, 53, "Room Cam", full, {"I420 1280x720@30"}},
        {true, 54, "Sarvo Capture Source", card, {"YUY2 1920x1080@60"}},
        {true, 0, "Sarvo Capture Source", card, {"YUY2 1280x720@60"}},
        {true, 0, "aja capture filter", {}, {"YUY2 1280x720@60"}},
        // Nothing 800 wide: the 640-wide modes, unchanged.
        {true, 50, "Room Cam", wide, {"YUY2 640x360@30", "YUY2 640x480@30"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Candidates(c.room, c.preference, c.name, c.modes), c.expected)
            << (c.room ? "room " : "desktop ") << c.preference << " " << c.name;

    // Configured limits keep what fits and nothing else.
    AppConfigurationSetMaxCaptureWidth(&appConfig, 800);
    AppConfigurationSetMaxCaptureHeight(&appConfig, 600);
    // Preference 22 gave 640x480@15 for these modes above. With the limits of 800x600 the same
    // call leaves the rate at 30, so the limits take the place of the preference's rule; 1280x720
    // exceeds both.
    EXPECT_EQ(Candidates(false, 22, "Cam", hd), (std::vector<std::string>{"I420 640x480@30"}));
    AppConfigurationSetMaxCaptureWidth(&appConfig, 0);
}

TEST_F(LogicCameraModes, AnUnknownPreferenceConfiguresBestFrameRate)
{
    media::AddCameraForTesting(Camera(u"Cam", u"usb#cam", {{"I420", 640, 480, 30}}), false);
    StartEngine();
    // 7 is a number IsValidVideoPreference rejects.
    AppConfigurationSetVideoPreferences(&appConfig, 7);
    EXPECT_EQ(SelectAndConfigureCameraWithOptimumCapabilities(&appLogic, ZEL_FALSE), 0u);
    // The replacement reaches only the application state, as 1; the configuration still holds the
    // 7 it was given.
    EXPECT_EQ(AppLogicGetAppState(&appLogic)->videoPreference, 1u);
    EXPECT_EQ(AppConfigurationGetVideoPreferences(&appConfig), 7u);
    // The text has to match the logged line letter for letter, its spelling included.
    EXPECT_TRUE(WaitLog("Changing unknown user video preferece (7) to Best Frame-rate"));
    EXPECT_TRUE(WaitLog("User selected video mode: Best Frame-rate"));
    EXPECT_TRUE(WaitLog("Selected camera: Cam"));
    EXPECT_TRUE(Devices()->cameraSelected.load());
}

TEST_F(LogicCameraModes, PreferenceTexts)
{
    // The codes are signed so that the table can hold -1; 7 covers a gap between valid codes.
    const std::pair<ZelInt32, const char *> texts[] = {{0, "Best Quality"}, {3, "Limited Bandwidth"}, {22, "360p15"},
                                                       {54, "HD1080"},      {7, "Unknown"},           {-1, "Unknown"}};
    for (const auto &t : texts) {
        EXPECT_STREQ(VideoPreferenceName(t.first), t.second);
        // Ties the two functions together: a code is valid exactly when its name is not "Unknown".
        // 22 is valid and named, 7 and -1 are neither, so a new preference has to be added to
        // both.
        EXPECT_EQ(IsValidVideoPreference(t.first) != 0, strcmp(t.second, "Unknown") != 0);
    }
    EXPECT_EQ(VideoCapabilityFormatScore(devtest::Fourcc("I420")), 3u);
    EXPECT_EQ(VideoCapabilityFormatScore(devtest::Fourcc("2vuy")), 2u);
    // The trailing space belongs to the code, which is four characters long.
    EXPECT_EQ(VideoCapabilityFormatScore(devtest::Fourcc("raw ")), 1u);
    EXPECT_EQ(VideoCapabilityFormatScore(devtest::Fourcc("MJPG")), 0u);
}

}  // namespace
