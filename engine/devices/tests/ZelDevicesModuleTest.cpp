// The devices module's start and stop: reference-counted, and the log
// categories of its entries registered once started.
#include <gtest/gtest.h>

#include "ZelDevices.h"
#include "ZelLog.h"

namespace {

// Starting twice needs two stops, and both starts must report success, including the one that
// finds the module already running. The checks sit between the second start and the first stop,
// while both references are held.
TEST(ZelDevicesModule, StartsOnceAndRegistersItsCategories)
{
    ASSERT_TRUE(ZelDeviceManagerInitialize());
    ASSERT_TRUE(ZelDeviceManagerInitialize());
    // A lookup gives a negative index for an unknown name, so zero already counts as registered.
    for (const char *name : {"ZelDeviceManager", "ZelVideoCapturerManager", "ZelVideoCapturer", "ZelLogFileCapturer",
                             "ZelAudioCapturerManager", "ZelAudioCapturer", "ZelAudioCommonCoreAudio",
                             "ZelAudioDeviceManagerCoreAudio", "ZelAudioCapturerCoreAudio", "ZelAudioPlaybackManager",
                             "ZelAudioPlaybackDevice", "ZelAudioPlaybackStream", "ZelAudioPlaybackDeviceCoreAudio",
                             "ZelLogAudioFileCapturer"})
        EXPECT_GE(ZelLogCategoryFind(name), 0) << name;
    // The getter has to give the same index as the lookup by name.
    EXPECT_EQ(ZelDeviceManagerGetLogCategory(), ZelLogCategoryFind("ZelDeviceManager"));
    EXPECT_STREQ(ZelLogCategoryGetDescription(ZelLogCategoryFind("ZelLogFileCapturer")), "Reads frames from file.");
    EXPECT_STREQ(ZelLogCategoryGetDescription(ZelLogCategoryFind("ZelVideoCapturer")), "Video Capturer");
    EXPECT_STREQ(ZelLogCategoryGetDescription(ZelLogCategoryFind("ZelLogAudioFileCapturer")),
                 "Reads audio frames from file.");
    // The module's lock is usable from outside between start and last stop; here it is only taken
    // and released.
    ZelMutexLock(ZelDeviceManagerGetLock());
    ZelMutexUnlock(ZelDeviceManagerGetLock());
    ZelDeviceManagerUninitialize();
    ZelDeviceManagerUninitialize();
}

}  // namespace
