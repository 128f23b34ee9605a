// ZelRateShaper: paces outgoing media packets to an available bit rate C.
//
// A sender feeds each packet (an opaque handle the shaper never reads) with a
// priority (queue LOW 0, NORM 1, HIGH 2), a drop category (0 most important,
// 7 least), a source id and its RTP timestamp and sequence number. A pacing
// timer on the owner's timer manager releases the packets, HIGH first, no
// faster than C and hands each to the send callback. When the queues grow
// old the least important categories are dropped first, at feed time, by
// thinning the queues, or at release through the drop callback; the drop
// level moves between 2 and 8 by one step per 250 ms of persistent drops or
// of recovered delay. Every handle goes back through exactly one of the two
// callbacks, or stays with the caller when its feed is refused.
//
// Owned by its embedder (the rate shaper set of a call). Feeds come from the
// media senders' threads, runs of the timer (and so the send and drop
// callbacks) from the timer manager's thread, and start, stop, label, rate,
// threshold, removal and statistics calls from control threads. Each queue
// has its own recursive lock; the flush lock and the timer lock belong to
// the pacing timer. The words that the threads share without a lock (C, R,
// B, the stopped flag, the drop level and its timers, the category records,
// the thresholds' values, the queues' byte counts) are relaxed atomics. A
// send or drop callback may destruct the shaper.
#ifndef ZEL_RATE_SHAPER_H
#define ZEL_RATE_SHAPER_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelRateShaperSettings.h"
#include "ZelRateTracker.h"
#include "ZelTimer.h"
#include "ZelTypes.h"

#define ZEL_RATE_SHAPER_QUEUE_LOW 0u
#define ZEL_RATE_SHAPER_QUEUE_NORM 1u
#define ZEL_RATE_SHAPER_QUEUE_HIGH 2u
#define ZEL_RATE_SHAPER_QUEUE_ALL 3u
#define ZEL_RATE_SHAPER_NUM_QUEUES 3u
#define ZEL_RATE_SHAPER_NUM_CATEGORIES 8u
#define ZEL_RATE_SHAPER_MAX_SRC_ID 1024u
#define ZEL_RATE_SHAPER_THRESHOLD_ALL 3u
#define ZEL_RATE_SHAPER_NO_THRESHOLD 0xFFFFFFFFu
#define ZEL_RATE_SHAPER_INITIAL_BIT_RATE 100000000u

typedef struct ZelRateShaperConfig
{
    ZelUint32 maxPackets;  // per queue; 0 makes a placeholder
    ZelUint32 dropThreshold[ZEL_RATE_SHAPER_NUM_CATEGORIES];  // a-delay limits in ms
    ZelUint8 dropEnabled;
    ZelUint32 minFrames;
    ZelUint32 maxPDelay;
    ZelUint8 statsEnabled;
} ZelRateShaperConfig;

// One queue entry, copied by value into its ring.
typedef struct ZelRateShaperPacket
{
    void *data;
    ZelUint32 nBytes;  // 0 once erased
    ZelUint32 rtpTs;
    ZelUint8 dropCategory;
    ZelTime feedTime;
    ZelUint8 erased;
    ZelUint32 srcId;
    ZelUint16 seqNum;
} ZelRateShaperPacket;

// A ring of capacity + 1 slots; one stays empty so full and empty differ.
typedef struct ZelRateShaperPacketBuffer
{
    ZelRateShaperPacket *slots;
    ZelUint32 slotCount;
    ZelUint32 readPos;
    ZelUint32 writePos;
    ZelUint32 len;  // bytes of the live entries; read by p-delay without the lock
    ZelMutex lock;
    ZelAllocator *allocator;
} ZelRateShaperPacketBuffer;

typedef struct ZelRateShaperQueue
{
    ZelRateShaperPacketBuffer buffer;
    ZelUint32 index;
    ZelUint32 capacity;
    ZelUint32 frameCount;
    ZelUint8 hasOldest;
    ZelTime oldestFeedTime;
    ZelUint32 oldestRtpTs;
    ZelUint32 newestRtpTs;
    ZelUint8 flushRequest;
    ZelRateTracker pDelayTracker;
    ZelRateTracker aDelayTracker;
    ZelUint32 maxPDelay;  // since the last start
    ZelUint32 maxADelay;
} ZelRateShaperQueue;

// (user data, threshold type, new crossed state)
typedef void (*ZelRateShaperThresholdCallback)(void *userData, ZelUint32 type, ZelBool crossed);

typedef struct ZelRateShaperThreshold
{
    ZelUint32 type;   // 0 NORM len, 1 its frame count, 2 its fill in percent
    ZelUint32 value;
    ZelUint8 crossed;
    ZelRateShaperThresholdCallback callback;
    void *userData;
} ZelRateShaperThreshold;

// True when transmitted; the callee owns the packet either way.
typedef ZelBool (*ZelRateShaperSendCallback)(void *userData, void *packet, ZelUint32 prio, ZelUint32 rtpTs);
// The callee owns and disposes of the packet.
typedef void (*ZelRateShaperDropCallback)(void *userData, void *packet);

typedef struct ZelRateShaperCategoryRecord
{
    ZelTime lastFeed;
    ZelUint8 active;
} ZelRateShaperCategoryRecord;

typedef struct ZelRateShaper
{
    ZelUint8 constructed;
    ZelUint8 stopped;
    ZelRateShaperQueue queue[ZEL_RATE_SHAPER_NUM_QUEUES];
    ZelRateShaperSendCallback sendCallback;
    ZelRateShaperDropCallback dropCallback;
    void *userData;

    ZelTimer timer;
    ZelUint8 timerRunning;  // under the timer lock
    ZelTime refTime;        // R
    ZelTime scheduledTime;
    ZelTime lastSendTime;
    ZelUint8 watch;
    ZelUint32 burst;  // B
    ZelUint32 maxBurst;
    ZelUint32 bitRate;  // C
    ZelUint32 droppedCount;

    ZelRateShaperConfig config;
    ZelUint32 dropThreshold[ZEL_RATE_SHAPER_NUM_CATEGORIES];
    ZelUint32 thresholdPercent[ZEL_RATE_SHAPER_NUM_CATEGORIES];

    ZelRateTracker rxTracker;
    ZelRateTracker txTracker;
    ZelRateTracker txInstTracker;

    ZelUint32 dropLevel;
    ZelTime escalationTime;
    ZelTime recoveryTime;
    ZelRateShaperCategoryRecord category[ZEL_RATE_SHAPER_NUM_CATEGORIES];

    ZelTime statusTime;
    ZelUint8 congested;

    char mediaText[16];
    char prefix[128];
    char name[ZEL_RATE_SHAPER_NAME_SIZE];
    ZelUint32 mediaIndex;
    ZelUint8 labelled;

    ZelUint16 lastFedSeq[ZEL_RATE_SHAPER_MAX_SRC_ID];
    ZelUint16 lastSentSeq[ZEL_RATE_SHAPER_MAX_SRC_ID];

    ZelRateShaperThreshold threshold[3];

    ZelUint8 *destructed;  // the destroyed flag of the run in progress, or null
    ZelMutex flushLock;
    ZelMutex timerLock;
    ZelAllocator *allocator;
} ZelRateShaper;

// Builds the shaper in shaper's storage: a placeholder (every operation does
// nothing) when maxPackets is 0, else the queues, trackers, timer and locks.
// Null, logged and with nothing left allocated, when a step fails or the
// category-7 threshold is 0.
ZelRateShaper *ZelRateShaperConstruct(ZelRateShaper *shaper, const ZelRateShaperConfig *config,
                                      ZelTimerManager *timerManager, void *userData,
                                      ZelRateShaperSendCallback sendCallback, ZelRateShaperDropCallback dropCallback,
                                      ZelAllocator *allocator);
// Stops the timer, hands every queued packet to the drop callback and frees
// everything; may be called from the send or drop callback. A second call is
// harmless.
void ZelRateShaperDestruct(ZelRateShaper *shaper);
void ZelRateShaperStart(ZelRateShaper *shaper);
// Refuses feeds from now on; the next timer run flushes what is queued.
void ZelRateShaperStop(ZelRateShaper *shaper);
// Stops, stops the timer and flushes the three queues at once.
void ZelRateShaperStopAndFlush(ZelRateShaper *shaper);
// Sets the log prefix from the media index and an optional name.
void ZelRateShaperLabel(ZelRateShaper *shaper, const char *name, ZelUint32 mediaIndex);
void ZelRateShaperAssignBitRate(ZelRateShaper *shaper, ZelUint32 bitRate);
ZelUint32 ZelRateShaperGetBitRate(ZelRateShaper *shaper);
// True when queued; false when refused, and the caller keeps the packet.
ZelBool ZelRateShaperFeedPacket(ZelRateShaper *shaper, void *packet, ZelUint32 nBytes, ZelUint32 rtpTs,
                                ZelUint16 seqNum, ZelUint32 prio, ZelUint32 dropCategory, ZelUint32 srcId);
// The next timer run flushes that queue (3: all three).
void ZelRateShaperRequestFlush(ZelRateShaper *shaper, ZelUint32 queue);
// Rescales categories 2 to 7 from a reference a-delay in ms.
void ZelRateShaperScaleDropThresholds(ZelRateShaper *shaper, ZelUint32 referenceMs);
// 0 for an unconstructed shaper or a category above 7.
ZelUint32 ZelRateShaperGetDropThreshold(ZelRateShaper *shaper, ZelUint32 category);
ZelUint32 ZelRateShaperGetDropLevel(ZelRateShaper *shaper);
void ZelRateShaperResetDropLevel(ZelRateShaper *shaper);
// False for a type above 2 or an unconstructed shaper.
ZelBool ZelRateShaperRegisterThreshold(ZelRateShaper *shaper, ZelUint32 type, ZelUint32 value,
                                       ZelRateShaperThresholdCallback callback, void *userData);
void ZelRateShaperResetThreshold(ZelRateShaper *shaper, ZelUint32 type);
ZelBool ZelRateShaperIsThresholdCrossed(ZelRateShaper *shaper, ZelUint32 type, ZelUint32 value);

// Queues ---------------------------------------------------------------------------

// Erases in place the source's entries above the protected category (and,
// for a non-zero rtpTs, of another frame before seqNum); returns the count.
ZelUint32 ZelRateShaperRemoveSource(ZelRateShaper *shaper, ZelUint32 queue, ZelUint32 srcId, ZelUint32 rtpTs,
                                    ZelUint16 seqNum, ZelUint32 category);
// Erases the queue's entries with this sequence number; returns the count.
ZelUint32 ZelRateShaperRemoveDuplicate(ZelRateShaper *shaper, ZelUint32 queue, ZelUint16 seqNum);
ZelUint32 ZelRateShaperGetQueuePackets(ZelRateShaper *shaper, ZelUint32 queue);
// Percent fill; outputs (each may be null) untouched and 0 returned when
// unconstructed or stopped.
ZelUint32 ZelRateShaperGetQueueFill(ZelRateShaper *shaper, ZelUint32 queue, ZelUint32 *perMille,
                                    ZelUint32 *packets, ZelUint32 *bytes);
// kind 0 p-delay, 1 a-delay; statistic 0 current, 1 window average, 2 window
// maximum, 3 maximum since start.
ZelUint32 ZelRateShaperGetQueueDelay(ZelRateShaper *shaper, ZelUint32 queue, ZelUint32 kind, ZelUint32 statistic,
                                     ZelTime now);
void ZelRateShaperGetQueueStats(ZelRateShaper *shaper, ZelUint32 queue, ZelUint32 kind, ZelUint32 statistic,
                                ZelUint32 *delay, ZelUint32 *packets, ZelUint32 *dropped, ZelUint32 *dropLevel);
// p-delay(q) and a-delay(q, now) in ms.
ZelUint32 ZelRateShaperGetPDelay(ZelRateShaper *shaper, ZelUint32 queue);
ZelUint32 ZelRateShaperGetADelay(ZelRateShaper *shaper, ZelUint32 queue, ZelTime now);
ZelUint32 ZelRateShaperGetQueueFrames(ZelRateShaper *shaper, ZelUint32 queue);

// The pacing timer's callback (one run; exposed for the timer construction).
void ZelRateShaperTimerCallback(ZelTimer *timer, void *shaper);

#endif  // ZEL_RATE_SHAPER_H
