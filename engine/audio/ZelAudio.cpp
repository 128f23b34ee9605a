/*
 * Starts and stops the audio layer through a reference-counted table of modules, and offers a few
 * plain loops over 32-bit integers. The start registers the log categories and keeps their indexes
 * in one static array, which ZelAudioGetLogCategory hands to callers such as AES_LOG; the stop
 * invalidates that array. The integer loops share no state with the start and stop.
 */
#include "ZelAudio.h"

#include "ZelAudioKernels.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelUtils.h"

static const struct
{
    const char *name;
    const char *description;
} s_audioLogCategories[ZEL_AUDIO_LOG_CATEGORY_COUNT] = {
    {"ZelAudio", "Common Audio logging"},
    {"ZelAudioBuffer", "Audio Buffer logging"},
    {"ZelAudioAec", "Acoustic Echo Cancellation Audio logging"},
    {"ZelAudioOldAgc", "Audio auto gain control logging"},
    {"ZelAudioAutoGain", "System audio auto gain control logging"},
    {"ZelAudioRecording", "Audio Recording logging"},
    {"ZelAudioUtils", "Audio utility functions logging."},
    {"ZelAudioBgnTracker", "Audio background noise tracker logging."},
    {"ZelAudioRfft", "Real fast fourier transform module logging."},
};

static ZelInt32 s_audioLogCategoryIndex[ZEL_AUDIO_LOG_CATEGORY_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};

static ZelBool ZelAudioStart(void)
{
    // Registered on every first start: a log that was stopped in between
    // has forgotten them (registering a known name returns its index).
    for (ZelUint32 i = 0; i < ZEL_AUDIO_LOG_CATEGORY_COUNT; i++)
        s_audioLogCategoryIndex[i] =
            ZelLogRegisterCategory(s_audioLogCategories[i].name, s_audioLogCategories[i].description);
    ZelAudioSetKernelMask(ZEL_AUDIO_SIMD_ALL);
    return ZEL_TRUE;
}

// The log forgets its categories when its last user stops, so a later start
// must register them afresh rather than keep the old indexes.
static void ZelAudioStop(void)
{
    for (ZelUint32 i = 0; i < ZEL_AUDIO_LOG_CATEGORY_COUNT; i++)
        s_audioLogCategoryIndex[i] = ZEL_LOG_CATEGORY_INVALID;
}

// The order counts: ZelAudioStart comes last so that it registers with both base modules up, and
// stopping runs the rows backwards, so ZelAudioStop drops the indexes before those modules go
// down.
static const ZelInitTablePair s_audioInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelAudioStart, ZelAudioStop},
};

static ZelInt32 s_audioRefCount = 0;

ZelBool ZelAudioInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_audioInitTable, sizeof(s_audioInitTable) / sizeof(s_audioInitTable[0]),
                                            &s_audioRefCount);
}

void ZelAudioUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_audioInitTable, sizeof(s_audioInitTable) / sizeof(s_audioInitTable[0]),
                                       &s_audioRefCount);
}

ZelInt32 ZelAudioGetLogCategory(ZelUint32 which)
{
    // The index is unsigned, so one upper check is enough: 9 and above give the invalid category
    // instead of reading past the array.
    return which < ZEL_AUDIO_LOG_CATEGORY_COUNT ? s_audioLogCategoryIndex[which] : ZEL_LOG_CATEGORY_INVALID;
}

ZelBool ZelAudioVectorCopy(ZelInt32 *destination, const ZelInt32 *source, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
        destination[i] = source[i];
    return ZEL_TRUE;
}

ZelBool ZelAudioVectorAddConstant(ZelInt32 *destination, const ZelInt32 *source, ZelInt32 constant, ZelUint32 count)
{
    // The sum is formed in unsigned arithmetic, where overflow wraps instead of being undefined:
    // 2147483647 plus 1 gives -2147483648. The multiplying loops below cast for the same reason.
    for (ZelUint32 i = 0; i < count; i++)
        destination[i] = (ZelInt32)((ZelUint32)source[i] + (ZelUint32)constant);
    return ZEL_TRUE;
}

ZelBool ZelAudioVectorMultiplyConstantInPlace(ZelInt32 *values, ZelInt32 constant, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
        values[i] = (ZelInt32)((ZelUint32)values[i] * (ZelUint32)constant);
    return ZEL_TRUE;
}

ZelBool ZelAudioVectorScale(ZelInt32 *destination, ZelInt32 constant, const ZelInt32 *source, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
        destination[i] = (ZelInt32)((ZelUint32)constant * (ZelUint32)source[i]);
    return ZEL_TRUE;
}

ZelUint32 ZelAudioIntegerLog2(ZelUint32 value)
{
    // __builtin_clz is undefined for 0, so 0 and 1 take the other branch. For 1000 it counts 22
    // leading zeros, giving 31 - 22 = 9.
    return value > 1 ? 31u - (ZelUint32)__builtin_clz(value) : 0u;
}
