// The transport module's start and stop.
#include <atomic>

#include "ZelHost.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelNetworkInterface.h"
#include "ZelNetworkInterfaceManager.h"
#include "ZelOs.h"
#include "ZelTransport.h"
#include "ZelTransportManager.h"
#include "ZelUtils.h"

static ZelLogLazyCategory s_transportCategory = ZEL_LOG_LAZY_CATEGORY_INIT;
static ZelLogLazyCategory s_socketEngineCategory = ZEL_LOG_LAZY_CATEGORY_INIT;
static ZelLogLazyCategory s_transportManagerCategory = ZEL_LOG_LAZY_CATEGORY_INIT;
static std::atomic<ZelInt32> s_winSockStarts{0};
static ZelInt32 s_moduleRefCount = 0;

// Categories are also looked up when asked before the module started, so
// that code used outside it (tests, tools) still logs under the right name;
// a slot from an earlier run of the log registers again.
ZelInt32 ZelTransportGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&s_transportCategory, "ZelTransport", "Networking and transport of data");
}

ZelInt32 ZelSocketEngineGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&s_socketEngineCategory, "ZelSocketEngine", "The loop that listens for network events");
}

ZelInt32 ZelTransportManagerGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&s_transportManagerCategory, "ZelTransportManager",
                                 "The manager of transport plug-ins.");
}

static ZelBool ZelTransportRegisterCategories_(void)
{
    ZelInt32 transport = ZelTransportGetLogCategory();
    ZelInt32 socketEngine = ZelSocketEngineGetLogCategory();
    return transport != ZEL_LOG_CATEGORY_INVALID && socketEngine != ZEL_LOG_CATEGORY_INVALID;
}

ZelBool ZelTransportWinSockInit(void)
{
    // POSIX sockets are ready without a start; the count keeps the pairing.
    ZelBool started = ZEL_TRUE;
    if (!started)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelTransportGetLogCategory(), "Error initializing Windows Sockets 2");
        return ZEL_FALSE;
    }
    s_winSockStarts++;
    return ZEL_TRUE;
}

void ZelTransportWinSockUninit(void)
{
    ZelBool stopped = s_winSockStarts.load() > 0;
    if (!stopped)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelTransportGetLogCategory(), "Error closing Windows Sockets 2");
        return;
    }
    s_winSockStarts--;
}

ZelInt32 ZelTransportWinSockGetStartCount(void)
{
    return s_winSockStarts.load();
}

// Traffic marking goes through the IP type-of-service byte; there is no
// marking library to load.
static ZelBool ZelTransportQosInitialize_(void)
{
    return ZEL_TRUE;
}

static const ZelInitTablePair s_transportTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportRegisterCategories_, nullptr},
    {ZelTransportWinSockInit, ZelTransportWinSockUninit},
    {ZelNetworkInterfaceInitialize, ZelNetworkInterfaceUninitialize},
    {ZelNetworkInterfaceMonitorInitialize, ZelNetworkInterfaceMonitorUninitialize},
    {ZelTransportManagerInitialize, ZelTransportManagerUninitialize},
    {ZelTransportQosInitialize_, nullptr},
    {ZelHostDefaultServiceInitialize, ZelHostDefaultServiceUninitialize},
};

ZelBool ZelTransportInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_transportTable, ZEL_ARRAY_SIZE(s_transportTable), &s_moduleRefCount);
}

void ZelTransportUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_transportTable, ZEL_ARRAY_SIZE(s_transportTable), &s_moduleRefCount);
}
