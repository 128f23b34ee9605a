// ZelRateShaperSet: the transmit shapers and send-rate trackers of one
// call, indexed by media index 0 to 4 (0 video, 2 data; 5 means all where an
// operation accepts it). Elements 0 to 2 are constructed, each with a shaper
// (a placeholder when its configuration holds no packets) and nine layer
// trackers with 1-second windows; one total tracker sits beside them.
//
// Owned by the client media session, which feeds, starts, stops and queries
// it from its own threads. The set adds no lock: each shaper and tracker
// locks itself, and the stopped flag is a relaxed atomic byte. Once stopped
// with index 5 the trackers stay closed for good; the shapers are not
// affected by that flag.
#ifndef ZEL_RATE_SHAPER_SET_H
#define ZEL_RATE_SHAPER_SET_H

#include "ZelRateShaper.h"

#define ZEL_RATE_SHAPER_SET_NUM_MEDIA 5u
#define ZEL_RATE_SHAPER_SET_ALL 5u
#define ZEL_RATE_SHAPER_SET_NUM_LAYERS 9u

typedef struct ZelRateShaperSetElement
{
    ZelRateShaper shaper;
    ZelRateTracker tracker[ZEL_RATE_SHAPER_SET_NUM_LAYERS];
    ZelUint32 mediaIndex;
    ZelUint8 constructed;
} ZelRateShaperSetElement;

typedef struct ZelRateShaperSet
{
    ZelRateShaperSetElement element[ZEL_RATE_SHAPER_SET_NUM_MEDIA];
    ZelRateTracker total;
    ZelUint8 stopped;
} ZelRateShaperSet;

// Builds the total tracker and elements 0 to 2 from configs[0..2] (configs
// holds five); null with nothing left allocated when a shaper fails.
ZelRateShaperSet *ZelRateShaperSetConstruct(ZelRateShaperSet *set, ZelAllocator *allocator,
                                            ZelTimerManager *timerManager, void *userData,
                                            ZelRateShaperSendCallback sendCallback,
                                            ZelRateShaperDropCallback dropCallback, const ZelRateShaperConfig *configs);
void ZelRateShaperSetDestruct(ZelRateShaperSet *set);
// Single elements; each acts only on a constructed element.
void ZelRateShaperSetElementStop(ZelRateShaperSet *set, ZelUint32 index);
void ZelRateShaperSetElementStopAndFlush(ZelRateShaperSet *set, ZelUint32 index);
void ZelRateShaperSetElementDestruct(ZelRateShaperSet *set, ZelUint32 index);

// index or 5 (5 also closes the trackers for good).
void ZelRateShaperSetStop(ZelRateShaperSet *set, ZelUint32 index);
void ZelRateShaperSetStart(ZelRateShaperSet *set, ZelUint32 index);
void ZelRateShaperSetStopAndFlush(ZelRateShaperSet *set, ZelUint32 index);
ZelBool ZelRateShaperSetFeedPacket(ZelRateShaperSet *set, ZelUint32 index, void *packet, ZelUint32 nBytes,
                                   ZelUint32 rtpTs, ZelUint16 seqNum, ZelUint32 prio, ZelUint32 dropCategory,
                                   ZelUint32 srcId);
// 0 for a placeholder or an unconstructed element.
ZelUint32 ZelRateShaperSetGetBitRate(ZelRateShaperSet *set, ZelUint32 index);
void ZelRateShaperSetAssignBitRate(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 bitRate);
// Tracker [index][layer], or the total tracker for index > 4 or layer > 8.
// Trackers of the never-constructed elements 3 and 4 are ignored: updates do
// nothing, queries answer 0 or null. Returns 0.
ZelUint32 ZelRateShaperSetUpdateRate(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 layer, ZelUint32 value,
                                     ZelTime time);
ZelUint32 ZelRateShaperSetGetRate(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 layer, ZelTime time);
ZelUint32 ZelRateShaperSetGetMaxRate(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 layer, ZelTime time);
ZelRateTracker *ZelRateShaperSetGetTracker(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 layer);
ZelUint32 ZelRateShaperSetGetQueueFill(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 queue, ZelUint32 *perMille,
                                       ZelUint32 *packets, ZelUint32 *bytes);
ZelUint32 ZelRateShaperSetGetQueueDelay(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 queue, ZelUint32 kind,
                                        ZelUint32 statistic, ZelTime time);
void ZelRateShaperSetGetStats(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 queue, ZelUint32 kind,
                              ZelUint32 statistic, ZelUint32 *delay, ZelUint32 *packets, ZelUint32 *dropped,
                              ZelUint32 *dropLevel);
// Null for an index above 4.
ZelRateShaper *ZelRateShaperSetGetShaper(ZelRateShaperSet *set, ZelUint32 index);
// The drop thresholds of the shaper of index, scaled to a queue delay of
// referenceMs (ZelRateShaperScaleDropThresholds); nothing for an index above 4.
void ZelRateShaperSetDelayThresholds(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 referenceMs);
void ZelRateShaperSetLabel(ZelRateShaperSet *set, ZelUint32 index, const char *name);
// The shaper's log prefix; "" for an index above 4.
const char *ZelRateShaperSetGetLabel(ZelRateShaperSet *set, ZelUint32 index);
ZelBool ZelRateShaperSetIsLabelled(ZelRateShaperSet *set, ZelUint32 index);
// Erases the source's packets of categories 1 to 7 before the protected
// packet (all of them for rtpTs 0) from the three queues; returns the count.
ZelUint32 ZelRateShaperSetRemoveSource(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 srcId, ZelUint32 rtpTs,
                                       ZelUint16 seqNum);
ZelBool ZelRateShaperSetRegisterThreshold(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 type, ZelUint32 value,
                                          ZelRateShaperThresholdCallback callback, void *userData);
void ZelRateShaperSetResetThreshold(ZelRateShaperSet *set, ZelUint32 index, ZelUint32 type);

#endif  // ZEL_RATE_SHAPER_SET_H
