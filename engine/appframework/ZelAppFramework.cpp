// The framework's module table, log category and process-wide network loop.
#include "ZelAppFramework.h"

#include "ZelClient.h"
#include "ZelCmcpSignalingStack.h"
#include "ZelDevices.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelScxpSignalingStack.h"
#include "ZelThread.h"
#include "ZelTransportManager.h"
#include "ZelUi.h"
#include "ZelUtils.h"

// The log numbers its categories afresh when it is stopped and started
// again, and this module's entry 8 has no stop to forget the index; the slot
// keeps the index together with the log run it belongs to.
static ZelLogLazyCategory s_logCategory = ZEL_LOG_LAZY_CATEGORY_INIT;
static ZelInt32 s_refCount = 0;
static ZelAppFrameworkSocketTimerLoop s_network;

// The signalling entry: the SCXP stack with its session dialogs, then CMCP.
// The signalling library has no single start pair of its own, so the
// framework counts this pair the way every module counts its table.
static const ZelInitTablePair s_signalingTable[] = {
    {ZelScxpSignalingInitialize, ZelScxpSignalingUninitialize},
    {ZelCmcpInitialize, ZelCmcpUninitialize},
};
static ZelInt32 s_signalingRefCount = 0;

static ZelBool AppFrameworkSignalingInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_signalingTable, ZEL_ARRAY_SIZE(s_signalingTable), &s_signalingRefCount);
}

static void AppFrameworkSignalingUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_signalingTable, ZEL_ARRAY_SIZE(s_signalingTable), &s_signalingRefCount);
}

static const ZelInitTablePair s_moduleTable[ZEL_APP_FRAMEWORK_MODULE_COUNT] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelUiInitialize, ZelUiUninitialize},
    {ZelClientInitialize, ZelClientUninitialize},
    {ZelDeviceManagerInitialize, ZelDeviceManagerUninitialize},
    {AppFrameworkSignalingInitialize, AppFrameworkSignalingUninitialize},
    {ZelH264SvcPlugInInitialize, ZelH264SvcPlugInUninitialize},
    {ZelAppFrameworkNetworkInitialize, ZelAppFrameworkNetworkUninitialize},
    {ZelAppFrameworkLogInitialize, nullptr},
};

static const ZelInitTablePair *s_activeTable = s_moduleTable;

ZelBool ZelAppFrameworkInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_activeTable, ZEL_APP_FRAMEWORK_MODULE_COUNT, &s_refCount);
}

void ZelAppFrameworkUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_activeTable, ZEL_APP_FRAMEWORK_MODULE_COUNT, &s_refCount);
}

ZelBool ZelAppFrameworkLogInitialize(void)
{
    ZelAppFrameworkGetLogCategory();
    return ZEL_TRUE;
}

ZelInt32 ZelAppFrameworkGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&s_logCategory, "ZelAppFramework", "Application framework");
}

const ZelInitTablePair *ZelAppFrameworkGetModuleTable(void)
{
    return s_moduleTable;
}

void ZelAppFrameworkSetModuleTableForTest(const ZelInitTablePair *table)
{
    s_activeTable = table != nullptr ? table : s_moduleTable;
}

ZelInt32 ZelAppFrameworkGetRefCount(void)
{
    return s_refCount;
}

ZelBool ZelAppFrameworkNetworkInitialize(void)
{
    return ZelAppFrameworkSocketTimerLoopConstruct(&s_network, ZelAllocatorGetDefault()) != nullptr;
}

void ZelAppFrameworkNetworkUninitialize(void)
{
    ZelAppFrameworkSocketTimerLoopDestruct(&s_network);
}

ZelAppFrameworkSocketTimerLoop *ZelAppFrameworkSocketTimerLoopConstruct(ZelAppFrameworkSocketTimerLoop *record,
                                                                        ZelAllocator *allocator)
{
    record->constructed = 0;
    // The loop's thread applies the priority best effort: a process that may
    // not raise it keeps the loop at the default instead of failing.
    ZelInt32 priority = ZelThreadGetMaxPriority();
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    if (manager == nullptr)
        return nullptr;
    if (ZelSocketTimerLoopConstruct(&record->loop, "Socket/Timer loop", priority, allocator) == nullptr)
        return nullptr;
    ZelSocketEngine *engine = ZelSocketTimerLoopGetSocketEngine(&record->loop);
    if (ZelTcpTransportConstruct(&record->tcp, engine, allocator) == nullptr)
    {
        ZelSocketTimerLoopDestruct(&record->loop);
        return nullptr;
    }
    if (ZelUdpTransportConstruct(&record->udp, engine, allocator) == nullptr)
    {
        ZelTcpTransportDestruct(&record->tcp);
        ZelSocketTimerLoopDestruct(&record->loop);
        return nullptr;
    }
    if (!ZelTransportManagerRegisterTransport(manager, ZelTcpTransportGetTransport(&record->tcp)))
    {
        ZelUdpTransportDestruct(&record->udp);
        ZelTcpTransportDestruct(&record->tcp);
        ZelSocketTimerLoopDestruct(&record->loop);
        return nullptr;
    }
    if (!ZelTransportManagerRegisterTransport(manager, ZelUdpTransportGetTransport(&record->udp)))
    {
        ZelTransportManagerUnregisterTransport(manager, ZelTcpTransportGetTransport(&record->tcp));
        ZelUdpTransportDestruct(&record->udp);
        ZelTcpTransportDestruct(&record->tcp);
        ZelSocketTimerLoopDestruct(&record->loop);
        return nullptr;
    }
    record->constructed = 1;
    return record;
}

void ZelAppFrameworkSocketTimerLoopDestruct(ZelAppFrameworkSocketTimerLoop *record)
{
    if (record->constructed != 1)
        return;
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    if (manager != nullptr)
    {
        ZelTransportManagerUnregisterTransport(manager, ZelUdpTransportGetTransport(&record->udp));
        ZelTransportManagerUnregisterTransport(manager, ZelTcpTransportGetTransport(&record->tcp));
    }
    // The loop's thread dispatches the transports' sockets: it ends before
    // their connections are freed.
    ZelSocketTimerLoopStop(&record->loop);
    ZelUdpTransportDestruct(&record->udp);
    ZelTcpTransportDestruct(&record->tcp);
    ZelSocketTimerLoopDestruct(&record->loop);
    record->constructed = 0;
}

ZelSocketTimerLoop *ZelAppFrameworkGetSocketTimerLoop(void)
{
    return s_network.constructed == 1 ? &s_network.loop : nullptr;
}

ZelTransport *ZelAppGetTcpTransport(void)
{
    return s_network.constructed == 1 ? ZelTcpTransportGetTransport(&s_network.tcp) : nullptr;
}

ZelTransport *ZelAppGetUdpTransport(void)
{
    return s_network.constructed == 1 ? ZelUdpTransportGetTransport(&s_network.udp) : nullptr;
}

static void AppFrameworkUnregister(ZelTransport *transport)
{
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    if (transport == nullptr || manager == nullptr)
        return;
    ZelTransportManagerUnregisterTransport(manager, transport);
}

static ZelBool AppFrameworkRegister(ZelTransport *transport)
{
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    if (transport == nullptr || manager == nullptr)
        return ZEL_FALSE;
    return ZelTransportManagerRegisterTransport(manager, transport);
}

void ZelAppFrameworkUnregisterTcpTransport(void)
{
    AppFrameworkUnregister(ZelAppGetTcpTransport());
}

void ZelAppFrameworkUnregisterUdpTransport(void)
{
    AppFrameworkUnregister(ZelAppGetUdpTransport());
}

ZelBool ZelAppFrameworkRegisterTcpTransport(void)
{
    return AppFrameworkRegister(ZelAppGetTcpTransport());
}

ZelBool ZelAppFrameworkRegisterUdpTransport(void)
{
    return AppFrameworkRegister(ZelAppGetUdpTransport());
}
