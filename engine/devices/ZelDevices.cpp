// The devices module's init table.
#include "ZelDevices.h"

#include <atomic>

#include "ZelAudioCapturerManager.h"
#include "ZelAudioFileCapturer.h"
#include "ZelAudioPlaybackManager.h"
#include "ZelDesktopCapturer.h"
#include "ZelFileCapturer.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelUtils.h"
#include "ZelVideoCapturerManager.h"
#include "ZelWindowCapturer.h"

static ZelInt32 s_deviceManagerCategory = -1;
static ZelMutex s_devicesLock;
static ZelInt32 s_devicesRefCount = 0;

// The log is started here too: the utilities and the OS layer come first
// (the log draws its key from the OS layer's random pool).
static ZelBool ZelDeviceManagerCommonInitialize_(void)
{
    if (!ZelLogInitialize())
        return ZEL_FALSE;
    s_deviceManagerCategory = ZelLogRegisterCategory("ZelDeviceManager", "Device Manager logging");
    if (ZelMutexConstruct(&s_devicesLock) == NULL)
    {
        ZelLogUninitialize();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static void ZelDeviceManagerCommonUninitialize_(void)
{
    ZelMutexDestruct(&s_devicesLock);
    ZelLogUninitialize();
}

static const ZelInitTablePair s_devicesInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelDeviceManagerCommonInitialize_, ZelDeviceManagerCommonUninitialize_},
    {ZelAudioPlaybackInitialize, ZelAudioPlaybackUninitialize},
    {ZelAudioCapturerManagerInitialize, ZelAudioCapturerManagerUninitialize},
    {ZelVideoCapturerManagerInitialize, ZelVideoCapturerManagerUninitialize},
    {ZelDesktopCapturerInitialize, ZelDesktopCapturerUninitialize},
    {ZelWindowCapturerInitialize, ZelWindowCapturerUninitialize},
    {ZelFileCapturerInitialize, ZelFileCapturerUninitialize},
    {ZelAudioFileCapturerInitialize, ZelAudioFileCapturerUninitialize},
};
static_assert(ZEL_ARRAY_SIZE(s_devicesInitTable) == 10, "the devices module has ten entries");

ZelBool ZelDeviceManagerInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_devicesInitTable, ZEL_ARRAY_SIZE(s_devicesInitTable),
                                            &s_devicesRefCount);
}

void ZelDeviceManagerUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_devicesInitTable, ZEL_ARRAY_SIZE(s_devicesInitTable), &s_devicesRefCount);
}

ZelInt32 ZelDeviceManagerGetLogCategory(void)
{
    return s_deviceManagerCategory;
}

ZelMutex *ZelDeviceManagerGetLock(void)
{
    return &s_devicesLock;
}

static std::atomic<ZelUint32> s_failingStartsForTesting{0};

void ZelDevicesFailManagerStartForTesting(ZelUint32 managers)
{
    s_failingStartsForTesting.store(managers);
}

ZelBool ZelDevicesManagerStartFailsForTesting(ZelUint32 manager)
{
    return (s_failingStartsForTesting.load() & manager) != 0 ? ZEL_TRUE : ZEL_FALSE;
}
