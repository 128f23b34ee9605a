#include "ZelOs.h"

#include "ZelAllocator.h"
#include "ZelCom.h"
#include "ZelCondition.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelPoolAllocator.h"
#include "ZelProcessor.h"
#include "ZelQueue.h"
#include "ZelRandom.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelTimer.h"
#include "ZelUtils.h"


static ZelInt32 s_osRefCount = 0;

// Linux timers already run at fine resolution; there is no system-wide
// period to raise and restore.
ZelBool ZelTimerResolutionInitialize(void)
{
    return ZEL_TRUE;
}

void ZelTimerResolutionUninitialize(void)
{
}

static ZelBool ZelTimeInitializePair_(void)
{
    return ZelTimeInitialize();
}

static ZelBool ZelMutexRegisterCategory_(void)
{
    ZelInt32 category = ZelLogRegisterCategory("ZelMutex", "Mutexes, semaphores, and condition variables");
    ZelMutexSetLogCategory(category);
    return category != ZEL_LOG_CATEGORY_INVALID;
}

static ZelBool ZelQueueRegisterCategory_(void)
{
    ZelInt32 category = ZelLogRegisterCategory("ZelQueue", "Queue management");
    ZelQueueSetLogCategory(category);
    return category != ZEL_LOG_CATEGORY_INVALID;
}

static const ZelInitTablePair s_osTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelRandomInitialize, ZelRandomUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelTimerResolutionInitialize, ZelTimerResolutionUninitialize},
    {ZelTimeInitializePair_, nullptr},
    {ZelMutexRegisterCategory_, nullptr},
    {ZelMemoryInitialize, ZelMemoryUninitialize},
    {ZelProcessorInitialize, nullptr},
    {ZelMallocAllocatorInitialize, ZelMallocAllocatorUninitialize},
    {ZelThreadInitialize, ZelThreadUninitialize},
    {ZelPoolAllocatorInitialize, ZelPoolAllocatorUninitialize},
    {ZelTimerInitialize, ZelTimerUninitialize},
    {ZelQueueRegisterCategory_, nullptr},
    {ZelComInitialize, ZelComUninitialize},
};

ZelBool ZelOsInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_osTable, ZEL_ARRAY_SIZE(s_osTable), &s_osRefCount);
}

void ZelOsUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_osTable, ZEL_ARRAY_SIZE(s_osTable), &s_osRefCount);
}
