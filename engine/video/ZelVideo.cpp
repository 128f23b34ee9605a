#include "ZelVideo.h"

#include "ZelAlignedAllocator.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelUtils.h"
#include "ZelVideoKernels.h"

static ZelInt32 s_videoCommonCategory = -1;
static ZelInt32 s_videoBufferCategory = -1;
static ZelInt32 s_videoRefCount = 0;

// The log draws its instance key from the random pool that the OS layer
// starts, so the OS layer comes before the log entry.
static const ZelInitTablePair s_videoInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelVideoCommonInitialize, nullptr},
};

ZelBool ZelVideoCommonInitialize(void)
{
    if (s_videoCommonCategory == -1)
        s_videoCommonCategory = ZelLogRegisterCategory("ZelVideoCommon", "VideoCommon related log");
    if (s_videoBufferCategory == -1)
        s_videoBufferCategory = ZelLogRegisterCategory("ZelVideoBuffer", "Video Buffer logging");
    ZelVideoCpuDispatch();
    return ZEL_TRUE;
}

ZelBool ZelVideoInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_videoInitTable, ZEL_ARRAY_SIZE(s_videoInitTable), &s_videoRefCount);
}

void ZelVideoUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_videoInitTable, ZEL_ARRAY_SIZE(s_videoInitTable), &s_videoRefCount);
}

ZelAllocator *ZelVideoDefaultAlignedAllocator(void)
{
    // The default allocator is a static object whose address never changes,
    // so the aligned one may be built on first use by whichever thread comes
    // first (the construction is thread-safe) and never torn down.
    static struct Shared
    {
        ZelAlignedAllocator aligned;
        Shared() { ZelAlignedAllocatorConstruct(&aligned, 16, ZelAllocatorGetDefault()); }
    } s_shared;
    return &s_shared.aligned.allocator;
}

ZelInt32 ZelVideoCommonGetLogCategory(void)
{
    return s_videoCommonCategory;
}

ZelInt32 ZelVideoBufferGetLogCategory(void)
{
    return s_videoBufferCategory;
}
