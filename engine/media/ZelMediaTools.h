// ZelMediaTools: the frame-rate tracker, the frame record shared by the
// frame trackers, and rate comparison.
//
// ZelFrameHistoryTracker remembers per source which frames were seen in the
// last 2.5 seconds, with three caller values per frame, in a hash multimap
// from the source key whose nodes come from a pool of its own.
//
// ZelFrameRateTracker counts the distinct frames seen in the last second:
// the client media session keeps one per sender and receiver and feeds it
// the frame identifier of every packet, so each frame counts once. It holds
// the 120 newest frames in a ring allocated at construction. Any thread may
// update or query a tracker (its own recursive lock); a process-wide lock
// serialises construction, copying and destruction.
#ifndef ZEL_MEDIA_TOOLS_H
#define ZEL_MEDIA_TOOLS_H

#include "ZelAllocator.h"
#include "ZelList.h"
#include "ZelMutex.h"
#include "ZelPair.h"
#include "ZelTypes.h"
#include "ZelUnordered.h"

#define ZEL_FRAME_RATE_TRACKER_SIZE 120u

extern ZelInt32 g_zelFrameRateTrackerLogCategory;
extern ZelInt32 g_zelFrameTrackerLogCategory;

typedef struct ZelFrameRateTrackerEntry
{
    ZelUint32 frameId;
    ZelTime time;
} ZelFrameRateTrackerEntry;

typedef struct ZelFrameRateTracker
{
    ZelFrameRateTrackerEntry *buffer;  // 120 entries
    ZelUint32 headIdx;                 // the oldest entry
    ZelUint32 tailIdx;                 // the newest entry
    ZelUint32 count;
    ZelMutex lock;
    ZelAllocator *allocator;
} ZelFrameRateTracker;

// The frame record of the frame trackers.
typedef struct ZelMediaFrameInfo
{
    ZelUint32 sourceKey;
    ZelTime time;
    ZelUint32 frameNumber;
    ZelUint32 values[3];  // the caller's
} ZelMediaFrameInfo;

ZEL_PAIR_DECLARE(ZelUint32, ZelMediaFrameInfo)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUint32, ZelMediaFrameInfo)
ZEL_LIST_DECLARE(ZelPair_ZelUint32__ZelMediaFrameInfo)
ZEL_UNORDERED_DECLARE(ZelUint32, ZelMediaFrameInfo)

typedef struct ZelFrameHistoryTracker
{
    ZelAllocator pool;  // one map node per item, 200 items a block
    ZelUnordered_ZelUint32__ZelMediaFrameInfo map;
    ZelTime lastCleanUp;
    ZelMutex lock;
    ZelAllocator *allocator;
} ZelFrameHistoryTracker;

// Registers "ZelFrameRateTracker" and "ZelFrameTracker" and makes the
// process-wide lock; reference-counted; false when a category cannot be
// registered.
ZelBool ZelMediaToolsInitialize(void);
void ZelMediaToolsUninitialize(void);

// Allocates and zeroes the 120 entries; null when that fails.
ZelFrameRateTracker *ZelFrameRateTrackerConstruct(ZelFrameRateTracker *tracker, ZelAllocator *allocator);
// A copy of source's entries; null when memory runs out.
ZelFrameRateTracker *ZelFrameRateTrackerConstructCopy(ZelFrameRateTracker *tracker,
                                                      const ZelFrameRateTracker *source);
void ZelFrameRateTrackerDestruct(ZelFrameRateTracker *tracker);
// Adds the frame at time unless it is already held; true when it is (now)
// held, false without a buffer or when the insertion fails (logged).
ZelBool ZelFrameRateTrackerUpdateWithTime(ZelFrameRateTracker *tracker, ZelUint32 frameId, ZelTime time);
ZelBool ZelFrameRateTrackerUpdate(ZelFrameRateTracker *tracker, ZelUint32 frameId);
// The frames whose time lies within 1 s before time.
ZelUint32 ZelFrameRateTrackerGetFrameRate(ZelFrameRateTracker *tracker, ZelTime time);
ZelUint32 ZelFrameRateTrackerGetCurrentFrameRate(ZelFrameRateTracker *tracker);

// Pool, map and lock; null (nothing left allocated, logged) on failure.
ZelFrameHistoryTracker *ZelFrameHistoryTrackerConstruct(ZelFrameHistoryTracker *tracker, ZelAllocator *allocator);
// The same, then every entry of source copied in.
ZelFrameHistoryTracker *ZelFrameHistoryTrackerConstructCopy(ZelFrameHistoryTracker *tracker,
                                                            const ZelFrameHistoryTracker *source);
// Destructs, then constructs as a copy; null on failure.
ZelFrameHistoryTracker *ZelFrameHistoryTrackerAssign(ZelFrameHistoryTracker *tracker,
                                                     const ZelFrameHistoryTracker *source);
void ZelFrameHistoryTrackerDestruct(ZelFrameHistoryTracker *tracker);
// True when the frame is (now) held; false when it cannot be stored (logged).
ZelBool ZelFrameHistoryTrackerAddFrame(ZelFrameHistoryTracker *tracker, ZelUint32 sourceKey, ZelUint32 frameNumber,
                                       ZelUint32 value0, ZelUint32 value1, ZelUint32 value2, ZelTime time);
// True, with the values, when the frame is held.
ZelBool ZelFrameHistoryTrackerHasFrame(ZelFrameHistoryTracker *tracker, ZelUint32 sourceKey, ZelUint32 frameNumber,
                                       ZelUint32 *value0, ZelUint32 *value1, ZelUint32 *value2, ZelTime time);
// True, with a pointer to the stored record (valid until the next change of
// the tracker), when the frame is held.
ZelBool ZelFrameHistoryTrackerGetFrame(ZelFrameHistoryTracker *tracker, ZelUint32 sourceKey, ZelUint32 frameNumber,
                                       ZelMediaFrameInfo **record, ZelTime time);
ZelAllocator *ZelFrameHistoryTrackerGetAllocator(const ZelFrameHistoryTracker *tracker);

// Source key and time 0.
ZelMediaFrameInfo *ZelMediaFrameInfoConstructDefault(ZelMediaFrameInfo *info);
// Null when either record is null.
ZelMediaFrameInfo *ZelMediaFrameInfoConstructCopy(ZelMediaFrameInfo *info, const ZelMediaFrameInfo *source);
ZelMediaFrameInfo *ZelMediaFrameInfoAssign(ZelMediaFrameInfo *info, const ZelMediaFrameInfo *source);
void ZelMediaFrameInfoDestruct(ZelMediaFrameInfo *info);

// True when a equals b or each is at least 90 % of the other (integer
// arithmetic).
ZelBool ZelMediaToolsAreRatesSimilar(ZelUint32 a, ZelUint32 b);

#endif  // ZEL_MEDIA_TOOLS_H
