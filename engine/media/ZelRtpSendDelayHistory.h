// The send-delay history of an RTP session: how long media took from capture
// to the socket, kept for the most recent packets, with their mean and the
// largest delay seen since the last reset.
//
// Owned by the RTP session; not locked itself (the session calls it under its
// own lock).
#ifndef ZEL_RTP_SEND_DELAY_HISTORY_H
#define ZEL_RTP_SEND_DELAY_HISTORY_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

typedef struct ZelRtpSendDelayHistory
{
    ZelAllocator *allocator;
    ZelUint32 capacity;
    ZelUint32 count;  // samples stored, at most capacity
    ZelUint32 next;   // slot the next sample overwrites
    ZelTime *samples;
    ZelTime maximum;  // largest sample since construction or reset; starts at 0
} ZelRtpSendDelayHistory;

// Null for capacity 0 or when the array cannot be allocated.
ZelRtpSendDelayHistory *ZelRtpSendDelayHistoryConstruct(ZelRtpSendDelayHistory *history, ZelUint32 capacity,
                                                        ZelAllocator *allocator);
// Null when the array cannot be allocated (nothing is then held).
ZelRtpSendDelayHistory *ZelRtpSendDelayHistoryConstructCopy(ZelRtpSendDelayHistory *history,
                                                            const ZelRtpSendDelayHistory *source);
// Null when the array cannot be allocated (the target is unchanged).
ZelRtpSendDelayHistory *ZelRtpSendDelayHistoryAssign(ZelRtpSendDelayHistory *history,
                                                     const ZelRtpSendDelayHistory *source);
void ZelRtpSendDelayHistoryDestruct(ZelRtpSendDelayHistory *history);
// True.
ZelBool ZelRtpSendDelayHistoryAdd(ZelRtpSendDelayHistory *history, ZelTime sample);
// The mean of the stored samples (truncating), 0 when there are none.
ZelTime ZelRtpSendDelayHistoryGetMean(const ZelRtpSendDelayHistory *history);
// The running maximum; it does not forget samples that left the ring.
ZelTime ZelRtpSendDelayHistoryGetMax(const ZelRtpSendDelayHistory *history);
// Count, next and maximum to 0; the array is kept. True.
ZelBool ZelRtpSendDelayHistoryReset(ZelRtpSendDelayHistory *history);

static inline ZelUint32 ZelRtpSendDelayHistoryGetCount(const ZelRtpSendDelayHistory *history)
{
    return history->count;
}
static inline ZelUint32 ZelRtpSendDelayHistoryGetCapacity(const ZelRtpSendDelayHistory *history)
{
    return history->capacity;
}
// The sample in a slot below the capacity.
static inline ZelTime ZelRtpSendDelayHistoryGetSample(const ZelRtpSendDelayHistory *history, ZelUint32 slot)
{
    return history->samples[slot];
}

#endif  // ZEL_RTP_SEND_DELAY_HISTORY_H
