// The current lists against the configuration: storing a list and its
// selection, finding the stored selection again, and the queries.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "../../config/tests/ConfigTestSupport.h"
#include "DeviceSelectionFixture.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "DeviceTestSupport.h"

namespace {

using devseltest::kSpeaker;
using devseltest::kMicrophone;
using devseltest::kCamera;


std::vector<std::string> StoredCameras()
{
    std::vector<std::string> out;
    for (ZelUint32 i = 0; i < AppConfigurationGetNumOfCameras(&appConfig); ++i)
        out.push_back(AppConfigurationGetCameraAt(&appConfig, i));
    return out;
}

class DeviceSelectionManagerTest : public ConfigFolders
{
  protected:
    void SetUp() override
    {
        ConfigFolders::SetUp();
        Start();
        for (ZelUint32 type = 1; type <= 3; ++type) DeviceSelectionSetCurrentList(type, nullptr);
    }
    void TearDown() override
    {
        for (ZelUint32 type = 1; type <= 3; ++type) DeviceSelectionSetCurrentList(type, nullptr);
        ConfigFolders::TearDown();
    }
    static DeviceSelectionCurrentList *Hold(ZelUint32 type, const ZelVector_DeviceDetail &devices, ZelUint32 selected)
    {
        DeviceSelectionSetCurrentList(type, &devices);
        DeviceSelectionCurrentList *list = DeviceSelectionGetCurrentList(type);
        list->selectedIndex = selected;
        return list;
    }
};

TEST_F(DeviceSelectionManagerTest, StoringWritesTheDevicesAndTheSelection)
{
    const ZelVector_DeviceDetail two = {Make(kCamera, "Cam A", "a1"), Make(kCamera, "Cam B", "b2")};
    struct Case
    {
        ZelVector_DeviceDetail devices;
        ZelUint32 selected;
        std::vector<std::string> stored;
        const char *selectedText;
        bool result;
    } cases[] = {
        {two, 1, {"Cam A:DevId=a1:DevType=V", "Cam B:DevId=b2:DevType=V"}, "Cam B:DevId=b2", true},
        {two, 30, {"Cam A:DevId=a1:DevType=V", "Cam B:DevId=b2:DevType=V"}, "", true},
        // An empty list still clears what was stored before.
        {{}, 30, {}, "", false},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(AppConfigurationAddCamera(&appConfig, "Old:DevId=o:DevType=V"));
        ASSERT_TRUE(AppConfigurationSetSelectedCamera(&appConfig, "Old:DevId=o"));
        DeviceSelectionCurrentList *list = Hold(kCamera, c.devices, c.selected);
        EXPECT_EQ(DeviceSelectionStoreDeviceList(kCamera, list), c.result ? ZEL_TRUE : ZEL_FALSE);
        EXPECT_EQ(StoredCameras(), c.stored);
        EXPECT_STREQ(AppConfigurationGetSelectedCamera(&appConfig), c.selectedText);
    }
    EXPECT_FALSE(DeviceSelectionStoreDeviceList(kCamera, nullptr));
    EXPECT_FALSE(DeviceSelectionStoreDeviceList(7, DeviceSelectionGetCurrentList(kCamera)));
}

TEST_F(DeviceSelectionManagerTest, StoredSelectionIsFoundAgain)
{
    // What is stored is found again at the index it was stored at.
    const ZelVector_DeviceDetail speakers = {Make(kSpeaker, "Spk A", "sa"), Make(kSpeaker, "Spk B", "sb")};
    ASSERT_TRUE(DeviceSelectionStoreDeviceList(kSpeaker, Hold(kSpeaker, speakers, 1)));
    EXPECT_EQ(SarvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(nullptr, kSpeaker), 1);
    std::string name;
    ASSERT_TRUE(SarvoClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(nullptr, kSpeaker, &name));
    EXPECT_EQ(name, "Spk B");

    struct Case
    {
        std::vector<const char *> stored;
        const char *selected;
        ZelInt32 index;
    } cases[] = {
        // A generic name is matched by its id alone, ignoring case.
        {{"USB Video Device:DevId=x1:DevType=V", "USB Video Device #2:DevId=X2:DevType=V"},
         "USB Video Device (other):DevId=x2", 1},
        {{"Cam A:DevId=a:DevType=V", "Cam B:DevId=b:DevType=V"}, "cam b:DevId=zzz", 1},
        // Skipped entries still count.
        {{"broken", "Cam B:DevId=b:DevType=V"}, "Cam B:DevId=b", 1},
        {{"Cam A:DevId=a:DevType=V"}, "Cam C:DevId=c", -1},
        {{"Cam A:DevId=a:DevType=V"}, "", -1},
        {{}, "Cam A:DevId=a", -1},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(AppConfigurationClearCameras(&appConfig));
        for (const char *entry : c.stored) ASSERT_TRUE(AppConfigurationAddCamera(&appConfig, entry));
        ASSERT_TRUE(AppConfigurationSetSelectedCamera(&appConfig, c.selected));
        EXPECT_EQ(SarvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(nullptr, kCamera), c.index)
            << c.selected;
    }
    EXPECT_EQ(SarvoClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(nullptr, 9), -1);
}

TEST_F(DeviceSelectionManagerTest, QueriesWithoutAListOrForAnUnknownType)
{
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(9), 31u);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(9), -1);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(9, "Cam A"), 30u);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceNameAtIndex(9, 0), nullptr);
    SdkDeviceList record;
    EXPECT_FALSE(DeviceSelectionManagerGetAllDeviceDetails(9, &record));
    DeviceDetail detail;
    EXPECT_FALSE(DeviceSelectionManagerGetSelectedDeviceDetails(9, &detail, nullptr));

    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCamera), 0u);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), -2);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceNameAtIndex(kCamera, 0), nullptr);
    ASSERT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(kCamera, &record));
    EXPECT_EQ(record.count, 0u);
    EXPECT_EQ(record.type, kCamera);
}

TEST_F(DeviceSelectionManagerTest, QueriesOfAList)
{
    const ZelVector_DeviceDetail mics = {Make(kMicrophone, "Microphone (2- Logitech USB Headset)", "m1"),
                                         Make(kMicrophone, "Mic B", "m2")};
    Hold(kMicrophone, mics, 1);
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kMicrophone), 2u);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kMicrophone), 1);
    EXPECT_STREQ(DeviceSelectionManagerGetDeviceNameAtIndex(kMicrophone, 1), "Mic B");
    EXPECT_EQ(DeviceSelectionManagerGetDeviceNameAtIndex(kMicrophone, 2), nullptr);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(kMicrophone, "Microphone (3- Logitech USB Headset)"), 0u);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(kMicrophone, "MIC B"), 1u);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(kMicrophone, ""), 30u);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(kMicrophone, "Mic C"), 30u);

    DeviceDetail selected;
    ZelUint32 index = 0;
    ASSERT_TRUE(DeviceSelectionManagerGetSelectedDeviceDetails(kMicrophone, &selected, &index));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(selected.id, "m2");

    SdkDeviceList record;
    ASSERT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(kMicrophone, &record));
    ASSERT_EQ(record.count, 2u);
    EXPECT_EQ(record.selectedIndex, 1);
    EXPECT_STREQ(record.entries[0].name, "Microphone (2- Logitech USB Headset)");
    EXPECT_STREQ(record.entries[1].id, "m2");
    EXPECT_EQ(record.entries[1].properties, DEVICE_PROPERTY_MICROPHONE);

    Hold(kMicrophone, {}, 30);
    ASSERT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(kMicrophone, &record));
    EXPECT_EQ(record.count, 0u);
    EXPECT_EQ(record.selectedIndex, -1);
    EXPECT_FALSE(DeviceSelectionManagerGetSelectedDeviceDetails(kMicrophone, &selected, &index));
}

TEST_F(DeviceSelectionManagerTest, ComparingWithAnEngineList)
{
    const DeviceDetail a = Make(kCamera, "Cam A", "a"), b = Make(kCamera, "Cam B", "b"), c = Make(kCamera, "Cam C", "c");
    const DeviceDetail upperA = Make(kCamera, "CAM A", "A");
    const SdkDeviceList empty = Record(kCamera, {});
    // Nothing to compare counts as "nothing to do" for the exact test only.
    EXPECT_TRUE(DeviceSelectionManagerExactSameToSdkDeviceList(nullptr));
    EXPECT_FALSE(DeviceSelectionManagerIsSameDeviceList(nullptr));
    const SdkDeviceList noList = Record(kCamera, {a});
    EXPECT_TRUE(DeviceSelectionManagerExactSameToSdkDeviceList(&noList));
    EXPECT_FALSE(DeviceSelectionManagerIsSameDeviceList(&noList));

    Hold(kCamera, {a, b}, 0);
    struct Case
    {
        std::vector<DeviceDetail> record;
        bool exact;
        bool same;
    } cases[] = {
        {{a, b}, true, true},
        {{upperA, b}, true, true},
        {{b, a}, false, true},
        {{a, c}, false, false},
        {{a}, false, false},
        {{a, b, c}, false, false},
    };
    for (const Case &cs : cases) {
        const SdkDeviceList record = Record(kCamera, cs.record);
        EXPECT_EQ(DeviceSelectionManagerExactSameToSdkDeviceList(&record), cs.exact ? ZEL_TRUE : ZEL_FALSE);
        EXPECT_EQ(DeviceSelectionManagerIsSameDeviceList(&record), cs.same ? ZEL_TRUE : ZEL_FALSE);
        std::lock_guard<std::recursive_mutex> hold(DeviceSelectionGetCurrentList(kCamera)->lock);
        EXPECT_EQ(IsDeviceListChanged(DeviceSelectionGetCurrentList(kCamera), kCamera, &record),
                  cs.same ? ZEL_FALSE : ZEL_TRUE);
    }
    EXPECT_TRUE(DeviceSelectionManagerExactSameToSdkDeviceList(&empty));
    EXPECT_FALSE(DeviceSelectionManagerIsSameDeviceList(&empty));

    // Texts filling their fields to the last byte are read no further.
    Hold(kCamera, {a}, 0);
    SdkDeviceList full = Record(kCamera, {a});
    memset(full.entries[0].name, 'n', sizeof full.entries[0].name);
    memset(full.entries[0].id, 'i', sizeof full.entries[0].id);
    memset(&full.entries[1], 'x', sizeof full.entries[1]);
    full.count = 1;
    EXPECT_FALSE(DeviceSelectionManagerExactSameToSdkDeviceList(&full));
    EXPECT_FALSE(DeviceSelectionManagerIsSameDeviceList(&full));
    full.count = 1000;
    EXPECT_FALSE(DeviceSelectionManagerIsSameDeviceList(&full));
}

TEST_F(DeviceSelectionManagerTest, KioskAndOsDefaultSettings)
{
    DeviceDetail detail;
    EXPECT_FALSE(DeviceSelectionManagerGetKioskDeviceDetail(kSpeaker, &detail));
    EXPECT_FALSE(DeviceSelectionManagerGetOsDefaultDeviceDetail(kCamera, &detail));
    EXPECT_FALSE(DeviceSelectionManagerGetKioskDeviceDetail(9, &detail));

    ASSERT_TRUE(AppConfigurationSetSelectedSpkKioskMode(&appConfig, "Kiosk Spk:DevId=k1"));
    ASSERT_TRUE(DeviceSelectionManagerGetKioskDeviceDetail(kSpeaker, &detail));
    EXPECT_EQ(detail.name, "Kiosk Spk");
    EXPECT_EQ(detail.id, "k1");
    EXPECT_EQ(detail.properties, DEVICE_PROPERTY_SPEAKER);

    ASSERT_TRUE(AppConfigurationSetSelectedMicOsDefaultMode(&appConfig, "Logitech USB Headset:DevId=m9"));
    ASSERT_TRUE(DeviceSelectionManagerGetOsDefaultDeviceDetail(kMicrophone, &detail));
    EXPECT_EQ(detail.id, "m9");
    EXPECT_EQ(detail.properties, DEVICE_PROPERTY_MICROPHONE | DEVICE_PROPERTY_RECOMMENDED);
}

TEST(DeviceSelectionDefaults, FoundByExactNameOnlyWhereStillUnselected)
{
    const ZelVector_DeviceDetail mics = {Make(kMicrophone, "Mic A", "m1"), Make(kMicrophone, "Mic B", "m2")};
    const ZelVector_DeviceDetail speakers = {Make(kSpeaker, "Spk A", "s1"), Make(kSpeaker, "Spk B", "s2")};
    struct Case
    {
        const char *microphoneName;
        const char *speakerName;
        ZelUint32 microphoneBefore, speakerBefore;
        ZelUint32 microphoneAfter, speakerAfter;
    } cases[] = {
        {"Mic B", "Spk B", 30, 30, 1, 1},
        {"mic b", "", 30, 30, 30, 30},
        {"Mic B", "Spk A", 0, 30, 0, 0},
        {"Mic", "Spk B", 30, 1, 30, 1},
    };
    for (const Case &c : cases) {
        ZelUint32 microphone = c.microphoneBefore, speaker = c.speakerBefore;
        DeviceSelectionFindDefaultAudioDevices(&mics, &speakers, c.microphoneName, c.speakerName, &microphone,
                                               &speaker);
        EXPECT_EQ(microphone, c.microphoneAfter) << c.microphoneName;
        EXPECT_EQ(speaker, c.speakerAfter) << c.speakerName;
    }
}

TEST(DeviceSelectionPreference, OnlyOneTurnsKnownDevicesFirst)
{
    struct Case
    {
        ZelInt32 values[2];
        bool first;
        bool later;
    } cases[] = {
        {{5, -1}, true, false},
        {{0, 1}, false, true},
        {{1, 2}, true, true},
    };
    for (const Case &c : cases) {
        SarvoClientPrivateSetDeviceSelectionPreference(c.values);
        // Values set by the host survive the start of device selection.
        DeviceSelectionPreferenceSetDefaults();
        EXPECT_EQ(DeviceSelectionPreferKnownAudioDevices(), c.first ? ZEL_TRUE : ZEL_FALSE) << c.values[0];
        DeviceSelectionPreferenceFirstDecisionMade();
        EXPECT_EQ(DeviceSelectionPreferKnownAudioDevices(), c.later ? ZEL_TRUE : ZEL_FALSE) << c.values[1];
    }
    SarvoClientPrivateSetDeviceSelectionPreference(nullptr);
    EXPECT_TRUE(DeviceSelectionPreferKnownAudioDevices());
}

}  // namespace
