// The configuration request of a started engine reads the device lists from
// the device-selection manager and selects through it.
#include <string.h>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicConfiguration.h"
#include "DeviceTestSupport.h"
#include "DeviceSelectionFixture.h"
#include "SarvoClientDefaultSystemDevice.h"

namespace {

using devseltest::kSpeaker;
using devseltest::kMicrophone;
using devseltest::kCamera;

using Block = std::vector<unsigned char>;

// The first device of each audio type is the operating system's default.
ZelBool FirstIsDefault(ZelUint32 type, void *, std::string *name, std::string *id, ZelBool)
{
    *name = type == kMicrophone ? "Mic One" : "Spk One";
    *id = type == kMicrophone ? "m1" : "s1";
    return ZEL_TRUE;
}

class DeviceSelectionLogicOperations : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        SarvoClientSetOsDefaultDeviceQuery(FirstIsDefault);
        ASSERT_TRUE(DeviceSelectionManagerInitialize(ZelAllocatorGetDefault(), ZEL_FALSE));
        const SdkDeviceList lists[] = {
            Record(kSpeaker, {Make(kSpeaker, "Spk One", "s1"), Make(kSpeaker, "Spk Two", "s2")}),
            Record(kMicrophone, {Make(kMicrophone, "Mic One", "m1"), Make(kMicrophone, "Mic Two", "m2")}),
            Record(kCamera, {Make(kCamera, "Cam A", "a"), Make(kCamera, "Cam B", "b")})};
        for (const SdkDeviceList &list : lists)
            ASSERT_TRUE(DeviceSelectionManagerSetNewDeviceList(ZelAllocatorGetDefault(), &list, ZEL_FALSE, ZEL_FALSE,
                                                               ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, nullptr));
    }
    void TearDown() override
    {
        DeviceSelectionManagerUninitialize(ZelAllocatorGetDefault());
        SarvoClientSetOsDefaultDeviceQuery(nullptr);
        EngineFolders::TearDown();
    }
    Block Get()
    {
        Block block(SARVO_CLIENT_CONFIGURATION_SIZE, 0xEE);
        EXPECT_EQ(0u, SarvoClientSendRequest(100100, block.data(), block.size()));
        return block;
    }
    ZelUint32 Set(Block block) { return SarvoClientSendRequest(100101, block.data(), block.size()); }
    static void Put(Block &block, ZelUint32 offset, ZelUint32 value) { memcpy(&block[offset], &value, 4); }
    static std::string Name(const Block &block, ZelUint32 names, ZelUint32 index)
    {
        return reinterpret_cast<const char *>(&block[names + index * SARVO_CLIENT_CONFIGURATION_NAME_SIZE]);
    }
    static std::string Selected(ZelUint32 type)
    {
        std::string name;
        return DeviceSelectionManagerGetSelectedDeviceName(type, &name) ? name : "-";
    }
    OutRecorder out_;
};

TEST_F(DeviceSelectionLogicOperations, ConfigurationRequestReadsAndSelectsThroughTheManager)
{
    Block block = Get();
    EXPECT_EQ(2u, Word(block, SARVO_CLIENT_CONFIGURATION_MIC_COUNT));
    EXPECT_EQ("Mic Two", Name(block, SARVO_CLIENT_CONFIGURATION_MIC_NAMES, 1));
    EXPECT_EQ(0u, Word(block, SARVO_CLIENT_CONFIGURATION_MIC_SELECTED));
    EXPECT_EQ("Spk One", Name(block, SARVO_CLIENT_CONFIGURATION_SPEAKER_NAMES, 0));
    EXPECT_EQ(0u, Word(block, SARVO_CLIENT_CONFIGURATION_SPEAKER_SELECTED));
    EXPECT_EQ("Cam B", Name(block, SARVO_CLIENT_CONFIGURATION_CAMERA_NAMES, 1));
    EXPECT_EQ(0u, Word(block, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED));

    // A new microphone, no camera, and echo cancellation switched off for
    // the selected microphone.
    ASSERT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    Put(block, SARVO_CLIENT_CONFIGURATION_MIC_SELECTED, 1);
    Put(block, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED, 0xFFFFFFFFu);
    Put(block, SARVO_CLIENT_CONFIGURATION_ECHO_CANCELLATION, 0);
    EXPECT_EQ(0u, Set(block));
    EXPECT_EQ("Mic Two", Selected(kMicrophone));
    EXPECT_STREQ("Mic Two:DevId=m2", AppConfigurationGetSelectedMicrophone(&appConfig));
    EXPECT_EQ("-", Selected(kCamera));
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    block = Get();
    EXPECT_EQ(1u, Word(block, SARVO_CLIENT_CONFIGURATION_MIC_SELECTED));
    EXPECT_EQ(0xFFFFFFFFu, Word(block, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED));

    // The OS-default method keeps the default speaker: the change is refused.
    ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&appConfig, 2));
    Put(block, SARVO_CLIENT_CONFIGURATION_SPEAKER_SELECTED, 1);
    EXPECT_EQ(SARVO_CLIENT_ERROR_SET_SPEAKER, Set(block));
    EXPECT_EQ("Spk One", Selected(kSpeaker));
}

}  // namespace
