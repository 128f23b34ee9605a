// The logic's device lists against the device-selection manager: the engine's
// lists over the platform's stand-ins, re-indexing a list the manager holds
// in another order, same-named cameras, the host's camera requests and the
// local device table.
#include "LogicDeviceSupport.h"

namespace {

using namespace logicdevicetest;

// The helpers read the manager's side of the camera selection, so a test can set these values
// against the index the engine's own calls return.
class LogicDeviceLists : public LogicDevicesTest
{
  protected:
    // The device-selection manager's selected camera name and index.
    static std::string SelectedCamera()
    {
        std::string name;
        DeviceSelectionManagerGetSelectedDeviceName(kCamera, &name);
        return name;
    }
    static ZelInt32 SelectedCameraIndex() { return DeviceSelectionManagerGetSelectedDeviceIndex(kCamera); }
};

TEST_F(LogicDeviceLists, EngineListsBecomeTheManagersListsAtStart)
{
    // The cameras and endpoints are in place before StartEngine, because the test checks the lists
    // the engine builds while starting.
    media::AddCameraForTesting(Camera(u"Front", u"usb#front"), false);
    media::AddCameraForTesting(Camera(u"Back", u"usb#back"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();

    SdkDeviceList list;
    list.type = kCamera;
    ASSERT_EQ(GetDevicesFromManager(&appLogic, &list, sizeof(list)), 0u);
    // The camera list has no "Same as system" entry, so index 0 is already a real camera. The
    // microphone and speaker lists put that entry at 0 and their first real device at 1.
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(list.entries[0].name, "Front");
    EXPECT_STREQ(list.entries[1].name, "Back");
    // The recommended bit is masked out, so either camera may carry it. Any other property bit
    // fails the check.
    EXPECT_EQ(list.entries[0].properties & ~DEVICE_PROPERTY_RECOMMENDED, 0u);
    // A buffer one byte short of the full structure is refused with 2, where the full size gives
    // 0.
    EXPECT_EQ(GetDevicesFromManager(&appLogic, &list, sizeof(list) - 1), 2u);

    list.type = kMicrophone;
    ASSERT_EQ(GetDevicesFromManager(&appLogic, &list, sizeof(list)), 0u);
    ASSERT_EQ(list.count, 2u);  // "Same as system" and the microphone
    EXPECT_STREQ(list.entries[1].name, "Desk Mic");
    EXPECT_NE(list.entries[1].properties & DEVICE_PROPERTY_MICROPHONE, 0u);
    list.type = kSpeaker;
    ASSERT_EQ(GetDevicesFromManager(&appLogic, &list, sizeof(list)), 0u);
    EXPECT_NE(list.entries[0].properties & DEVICE_PROPERTY_SPEAKER, 0u);

    // The manager holds the same lists, and the local table the names.
    for (ZelUint32 type : {kCamera, kMicrophone, kSpeaker})
        EXPECT_EQ(DeviceSelectionManagerGetNumDevices(type), EngineCount(type)) << type;
    // Taken after the last call into the manager and the engine, then held to the end of the test,
    // so the counts and names below are read as one state of the table.
    std::lock_guard<std::mutex> hold(Devices()->table.lock);
    EXPECT_EQ(Devices()->table.cameraCount, 2u);
    EXPECT_STREQ(Devices()->table.cameras[1].name, "Back");
    EXPECT_STREQ(Devices()->table.microphones[1].ownName, "Desk Mic");
    EXPECT_STREQ(Devices()->table.speakers[0].name, "Same as system");
    // For the "Same as system" entry the two names differ: name is the label shown, while ownName
    // is the device standing behind it. With one speaker present that is Desk Speakers.
    EXPECT_STREQ(Devices()->table.speakers[0].ownName, "Desk Speakers");
}

// The engine keeps Front at 0 and Back at 1 while the manager is given Back at 0 and Front at 1.
// LogicSelectDevice has to match by device and not by number: it returns the engine's index 1, and
// the manager's index moves from 0 to 1 with Back still selected.
TEST_F(LogicDeviceLists, AListInAnotherOrderIsReindexedWithoutANewSelection)
{
    media::AddCameraForTesting(Camera(u"Front", u"usb#front"), false);
    media::AddCameraForTesting(Camera(u"Back", u"usb#back"), false);
    StartEngine();
    ASSERT_EQ(SetVideoCaptureDevice(1, &appLogic), 1u);
    ASSERT_EQ(SelectedCamera(), "Back");

    // The manager takes the same cameras in the other order, Back first.
    SdkDeviceList reversed;
    reversed.type = kCamera;
    GetDevicesFromManager(&appLogic, &reversed, sizeof(reversed));
    std::swap(reversed.entries[0], reversed.entries[1]);
    // The selection follows Back to its new place. Index 1 would now mean Front and turn the
    // reordering into a change of camera.
    reversed.selectedIndex = 0;
    ASSERT_TRUE(DeviceSelectionManagerSetNewDeviceList(ZelAllocatorGetDefault(), &reversed, ZEL_TRUE, ZEL_FALSE,
                                                       ZEL_FALSE, ZEL_FALSE, ZEL_TRUE, nullptr));
    ASSERT_EQ(SelectedCameraIndex(), 0);
    ASSERT_EQ(SelectedCamera(), "Back");

    EXPECT_EQ(LogicSelectDevice(&appLogic, kCamera), 1u);
    EXPECT_TRUE(WaitLog("SDK device list index is different w.r.t device selection manager for camera"));
    // The two messages differ only in the word "index". This one must stay absent, since both
    // sides hold the same cameras and only their order differs.
    EXPECT_EQ(log_->Count("SDK device list is different w.r.t device selection manager for camera"), 0u);
    EXPECT_EQ(SelectedCamera(), "Back");
    EXPECT_EQ(SelectedCameraIndex(), 1);
    // The manager's list is back in the engine's order, not just its selected index.
    EXPECT_STREQ(DeviceSelectionManagerGetDeviceNameAtIndex(kCamera, 0), "Front");
}

// The cameras share a name and differ only in their ids, so a search by name that stops at the
// first match would answer 0 for both.
TEST_F(LogicDeviceLists, TwoCamerasOfOneNameSelectTheOneAtTheManagersIndex)
{
    media::AddCameraForTesting(Camera(u"Twin", u"usb#1"), false);
    media::AddCameraForTesting(Camera(u"Twin", u"usb#2"), false);
    StartEngine();
    // Going 1, 0, 1 selects each twin while the other one is current, so every later step is a
    // real change between equal names.
    for (ZelInt32 index : {1, 0, 1}) {
        EXPECT_EQ(SetVideoCaptureDevice(index, &appLogic), static_cast<ZelUint32>(index));
        EXPECT_EQ(SelectedCameraIndex(), index);
        EXPECT_EQ(LogicSelectDeviceInSDKDeviceManager(&appLogic, kCamera), static_cast<ZelUint32>(index));
    }
}

TEST_F(LogicDeviceLists, HostCameraRequests)
{
    media::AddCameraForTesting(Camera(u"Front", u"usb#front"), false);
    media::AddCameraForTesting(Camera(u"Back", u"usb#back"), false);
    StartEngine();

    DevicesWithState record;
    memset(&record, 0, sizeof(record));
    record.type = kCamera;
    // The request points at the record, so the answer is written into it in place, and the same
    // request can be sent again later once the type is set back.
    SarvoClientPrivateRequest request = {SARVO_CLIENT_PRIVATE_REQUEST_GET_DEVICES, &record, sizeof(record), 0};
    SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    ASSERT_EQ(record.count, 2u);
    EXPECT_STREQ(record.entries[1].name, "Back");
    EXPECT_EQ(record.entries[1].enabled, 1);
    // Which camera is selected after the start is not assumed here. It is read back and must not
    // be negative, or the first row below would ask for a removal instead of repeating the
    // selection.
    const ZelInt32 current = record.selectedIndex;
    ASSERT_GE(current, 0);

    struct Case
    {
        ZelInt32 selected;
        ZelUint32 result;
        ZelInt32 afterwards;  // the manager's selected index
    };
    // The rows depend on their order, each starting from the selection the previous one left.
    // Repeating the current index gives 4; index 2 is past the end of two cameras and gives 128,
    // with the selection kept; -1 clears it. Because of that, 1 is then a real change whatever was
    // selected at first, and asking for 1 again gives 4.
    const Case cases[] = {
        {current, 4, current},
        {2, 128, current},
        {-1, 0, static_cast<ZelInt32>(kNone)},
        {1, 0, 1},
        {1, 4, 1},
    };
    for (const Case &c : cases) {
        record.selectedIndex = c.selected;
        EXPECT_EQ(OnGuiSetDevicesWithState(&appLogic, &record), c.result) << c.selected;
        EXPECT_EQ(SelectedCameraIndex(), c.afterwards) << c.selected;
    }
    EXPECT_TRUE(WaitLog("Camera selection change request via GUI is invalid", 2));
    EXPECT_TRUE(WaitLog("Camera selection is removed via GUI"));
    EXPECT_TRUE(WaitLog("Camera selection changed via GUI to Back"));

    record.type = kMicrophone;
    EXPECT_EQ(OnGuiSetDevicesWithState(&appLogic, &record), 0x400000u);
    EXPECT_EQ(OnGuiGetDevicesWithState(&record, &appLogic), 0x400000u);
    // Through the request the camera's new selection is read back.
    record.type = kCamera;
    SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    EXPECT_EQ(record.selectedIndex, 1);
}

TEST_F(LogicDeviceLists, LongIdsAreCutInTheLocalTable)
{
    // Of the 200 characters the table keeps 127, followed by the terminating zero.
    const std::u16string path(200, u'p');
    media::AddCameraForTesting(Camera(u"Long", path), false);
    StartEngine();
    std::lock_guard<std::mutex> hold(Devices()->table.lock);
    ASSERT_EQ(Devices()->table.cameraCount, 1u);
    EXPECT_EQ(strlen(Devices()->table.cameras[0].id), 127u);
    EXPECT_EQ(std::string(Devices()->table.cameras[0].id), std::string(127, 'p'));
    EXPECT_FALSE(Devices()->table.cameras[0].disabled);
}

}  // namespace

namespace {

using namespace logicdevicetest;

class LogicDeviceSelection : public LogicDevicesTest
{
  protected:
    // The tests write the call state and the mute flag directly, so both are reset before the base
    // class tears down; otherwise it would run with a call still marked as joined.
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        appLogic.muteAudioIn.store(0);
        LogicDevicesTest::TearDown();
    }
};

TEST_F(LogicDeviceSelection, TheSpeakerTheRendererPlaysIsRetained)
{
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    StartEngine();
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    const ZelUint32 index = SelectSpeaker(&appLogic);
    ASSERT_LT(index, kNone);
    ZelAudioPlaybackDevice *speaker = ZelAudioPlaybackManagerGetDeviceAt(&Devices()->audioPlaybackManager, index);
    // The speaker is put on the renderer by hand, so the second SelectSpeaker finds its choice
    // already in use. It must return the same index and leave the renderer's device as it is.
    ZelAppRendererControlAudioPlaybackDevice(&app->renderer, speaker, ZEL_FALSE, 0);
    EXPECT_EQ(SelectSpeaker(&appLogic), index);
    EXPECT_TRUE(WaitLog(std::string("Selected speaker is retained: ") + ZelAudioPlaybackDeviceGetName(speaker)));
    EXPECT_EQ(ZelAppRendererGetAudioPlaybackDevice(&app->renderer), speaker);
    EXPECT_EQ(Devices()->speakerIndex.load(), index);
}

TEST_F(LogicDeviceSelection, AMicrophoneChangedWhileMutedIsNotStarted)
{
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Headset Mic"), false);
    ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
    StartEngine();
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    // Index 0 is "Same as system", so 1 is Desk Mic and 2 is Headset Mic.
    ASSERT_EQ(SetAudioCaptureDevice(1, &appLogic, ZEL_FALSE), 1u);
    ASSERT_STREQ(ZelAudioCapturerGetName(ZelAppCapturerGetAudioCapturer(&app->capturer)), "Desk Mic");

    appLogic.muteAudioIn.store(1);
    appLogic.callState.store(APP_STATE_JOINED);
    // The capturer takes the new microphone even while muted; only the start is left out.
    EXPECT_EQ(SetAudioCaptureDevice(2, &appLogic, ZEL_FALSE), 2u);
    EXPECT_STREQ(ZelAudioCapturerGetName(ZelAppCapturerGetAudioCapturer(&app->capturer)), "Headset Mic");
    EXPECT_TRUE(WaitLog("Changed microphone from: Desk Mic to: Headset Mic"));
    // Unmuted, the same change starts the new microphone (which fails here:
    // no participant sends it).
    appLogic.muteAudioIn.store(0);
    EXPECT_EQ(SetAudioCaptureDevice(1, &appLogic, ZEL_FALSE), 1u);
    EXPECT_TRUE(WaitLog("Changed microphone from: Headset Mic to: Desk Mic"));
    EXPECT_TRUE(WaitLog("ZelAppCapturerStartAudio() returned error!"));
    // One failed start in the whole test belongs to the unmuted change, which shows that the muted
    // one never tried to start its microphone.
    EXPECT_EQ(log_->Count("ZelAppCapturerStartAudio() returned error!"), 1u);
}

}  // namespace
