/*
 * Keeps a fixed-size ring of delay samples and answers with their mean and a separate running
 * maximum. Adding writes at the next slot and advances it, overwriting the oldest sample once the
 * ring is full. The mean is summed on each request, while the maximum is updated as samples
 * arrive. Copying and assigning give each history an array of its own, obtained before the target
 * is touched.
 */
#include "ZelRtpSendDelayHistory.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelRtp.h"

static ZelTime *AllocateSamples(ZelAllocator *allocator, ZelUint32 capacity)
{
    // The byte count is computed in 32 bits, so a capacity whose product would wrap is refused
    // instead of yielding a short array.
    if (capacity > UINT32_MAX / sizeof(ZelTime))
        return nullptr;
    return (ZelTime *)ZelAllocatorAllocate(allocator, capacity * (ZelUint32)sizeof(ZelTime));
}

static void FreeSamples(ZelAllocator *allocator, ZelTime *samples, ZelUint32 capacity)
{
    if (samples)
        ZelAllocatorDeallocate(allocator, samples, capacity * (ZelUint32)sizeof(ZelTime));
}

ZelRtpSendDelayHistory *ZelRtpSendDelayHistoryConstruct(ZelRtpSendDelayHistory *history, ZelUint32 capacity,
                                                        ZelAllocator *allocator)
{
    if (capacity == 0)
        return nullptr;
    ZelTime *samples = AllocateSamples(allocator, capacity);
    if (!samples)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtpLogCategory, "Unable to allocate send-delay history of %u samples",
                       capacity);
        return nullptr;
    }
    memset(samples, 0, capacity * sizeof(ZelTime));
    history->allocator = allocator;
    history->capacity = capacity;
    history->count = 0;
    history->next = 0;
    history->samples = samples;
    history->maximum = 0;
    return history;
}

ZelRtpSendDelayHistory *ZelRtpSendDelayHistoryConstructCopy(ZelRtpSendDelayHistory *history,
                                                            const ZelRtpSendDelayHistory *source)
{
    ZelTime *samples = AllocateSamples(source->allocator, source->capacity);
    if (!samples)
        return nullptr;
    memcpy(samples, source->samples, source->capacity * sizeof(ZelTime));
    *history = *source;
    // The struct copy has just placed the source's pointer here; replacing it keeps the two
    // histories from freeing one array.
    history->samples = samples;
    return history;
}

ZelRtpSendDelayHistory *ZelRtpSendDelayHistoryAssign(ZelRtpSendDelayHistory *history,
                                                     const ZelRtpSendDelayHistory *source)
{
    if (history == source)
        return history;
    // The new array comes from the target's allocator, which the target keeps, so the later free
    // in FreeSamples matches it.
    ZelTime *samples = AllocateSamples(history->allocator, source->capacity);
    if (!samples)
        return nullptr;
    memcpy(samples, source->samples, source->capacity * sizeof(ZelTime));
    FreeSamples(history->allocator, history->samples, history->capacity);
    history->capacity = source->capacity;
    history->count = source->count;
    history->next = source->next;
    history->samples = samples;
    history->maximum = source->maximum;
    return history;
}

void ZelRtpSendDelayHistoryDestruct(ZelRtpSendDelayHistory *history)
{
    FreeSamples(history->allocator, history->samples, history->capacity);
    history->samples = nullptr;
    history->count = 0;
}

ZelBool ZelRtpSendDelayHistoryAdd(ZelRtpSendDelayHistory *history, ZelTime sample)
{
    // The maximum starts at 0, so negative samples never show in it, though they do count in the
    // mean.
    if (sample > history->maximum)
        history->maximum = sample;
    history->samples[history->next] = sample;
    if (history->count < history->capacity)
        history->count++;
    // With 60 slots, slot 59 is followed by slot 0. The capacity cannot be 0 here because
    // construction refuses it.
    history->next = (history->next + 1) % history->capacity;
    return ZEL_TRUE;
}

ZelTime ZelRtpSendDelayHistoryGetMean(const ZelRtpSendDelayHistory *history)
{
    if (history->count == 0)
        return 0;
    ZelInt64 sum = 0;
    // Slots fill from 0 upwards, so the first count slots are the valid ones before and after the
    // ring wraps. Samples 10, 20 and 25 give 55 / 3 = 18.
    for (ZelUint32 i = 0; i < history->count; i++)
        sum += history->samples[i];
    return sum / (ZelInt64)history->count;
}

ZelTime ZelRtpSendDelayHistoryGetMax(const ZelRtpSendDelayHistory *history)
{
    return history->maximum;
}

ZelBool ZelRtpSendDelayHistoryReset(ZelRtpSendDelayHistory *history)
{
    // Old samples stay in the array but are not read, since the mean stops at count.
    history->count = 0;
    history->next = 0;
    history->maximum = 0;
    return ZEL_TRUE;
}
