#include "ZelH264CodecCommon.h"

#include <string.h>

#include "ZelAssert.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelProcessor.h"
#include "ZelUtils.h"
#include "ZelVideo.h"
#include "ZelH264EncKernels.h"
#include "ZelH264Tables.h"

static ZelInt32 s_codecCommonCategory = -1;
static ZelInt32 s_codecCommonRefCount = 0;

// The log draws its instance key from the random pool that the OS layer
// starts, so the OS layer comes before the log, as in the video module.
static const ZelInitTablePair s_codecCommonInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelVideoInitialize, ZelVideoUninitialize},
    {ZelH264CodecCommonInitializeInternal, nullptr},
};

ZelBool ZelH264CodecCommonInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_codecCommonInitTable, ZEL_ARRAY_SIZE(s_codecCommonInitTable),
                                            &s_codecCommonRefCount);
}

void ZelH264CodecCommonUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_codecCommonInitTable, ZEL_ARRAY_SIZE(s_codecCommonInitTable),
                                       &s_codecCommonRefCount);
}

ZelBool ZelH264CodecCommonInitializeInternal(void)
{
    if (s_codecCommonCategory == -1)
        s_codecCommonCategory = ZelLogRegisterCategory("ZelH264CodecCommon", "H264CodecCommon related log");
    ZelH264CodecKernelsInstall();
    return ZEL_TRUE;
}

ZelInt32 ZelH264CodecCommonGetLogCategory(void)
{
    return s_codecCommonCategory;
}

ZelH264MbContext *ZelH264MbContextConstruct(ZelH264MbContext *context, ZelAllocator *allocator)
{
    memset(context, 0, sizeof *context);
    context->allocator = allocator;
    ZelUint8 *buffer = (ZelUint8 *)ZelAllocatorAllocate(allocator, ZEL_H264_NAL_BUFFER_INITIAL);
    if (buffer == nullptr)
        return nullptr;
    ZelH264BitReaderConstruct(&context->nal, buffer, ZEL_H264_NAL_BUFFER_INITIAL);
    context->sliceState = 1;
    ZelH264MbContextSelectInverse4x4(context, ZEL_FALSE);
    return context;
}

void ZelH264MbContextDestruct(ZelH264MbContext *context)
{
    if (context->nal.data != nullptr)
        ZelAllocatorDeallocate(context->allocator, context->nal.data, context->nal.capacity);
    memset(&context->nal, 0, sizeof context->nal);
}

// The buffer grows with 1000 bytes of slack over the need so that a stream
// of slowly growing units does not reallocate for every one; the old one is
// freed first so that two large buffers never coexist.
ZelBool ZelH264MbContextReserveNalBuffer(ZelH264MbContext *context, ZelUint32 payloadSize)
{
    if (payloadSize > ZEL_H264_NAL_BUFFER_MAX - 500u)
        return ZEL_FALSE;
    ZelUint32 need = payloadSize + 500u;
    if (context->nal.data != nullptr && context->nal.capacity >= need)
        return ZEL_TRUE;
    if (context->nal.data != nullptr)
        ZelAllocatorDeallocate(context->allocator, context->nal.data, context->nal.capacity);
    memset(&context->nal, 0, sizeof context->nal);
    ZelUint32 size = (payloadSize + 1500u) & ~15u;
    if (size > ZEL_H264_NAL_BUFFER_MAX)
        size = ZEL_H264_NAL_BUFFER_MAX;
    ZelUint8 *buffer = (ZelUint8 *)ZelAllocatorAllocate(context->allocator, size);
    if (buffer == nullptr)
        return ZEL_FALSE;
    ZelH264BitReaderConstruct(&context->nal, buffer, size);
    return ZEL_TRUE;
}

void ZelH264MbContextSelectInverse4x4(ZelH264MbContext *context, ZelBool layoutFlag)
{
    context->inverse4x4 =
        layoutFlag ? g_ZelH264CodecKernels.inverse4x4ColumnFirst : g_ZelH264CodecKernels.inverse4x4RowFirst;
}

void ZelH264InverseChromaDc(const ZelInt16 levels[4], ZelInt32 qpc, ZelInt32 dc[4])
{
    const ZelInt32 c0 = levels[0], c1 = levels[1], c2 = levels[2], c3 = levels[3];
    const ZelInt32 f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    const ZelInt32 scale = 16 * g_ZelH264DequantNormAdjust4x4Full[qpc % 6][ZEL_H264_DEQUANT_NORM_ADJUST4X4_FULL_P0];
    for (int k = 0; k < 4; k++)
    {
        const ZelInt64 v = (((ZelInt64)f[k] * scale) * (1 << (qpc / 6))) >> 5;
        dc[k] = v < -32768 ? -32768 : (v > 32767 ? 32767 : (ZelInt32)v);
    }
}
