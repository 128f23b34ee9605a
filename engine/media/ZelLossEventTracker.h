// ZelLossEventTracker: the loss event rate of TCP-friendly rate control
// (RFC 5348 sections 5.1 to 5.4) over the 24-bit session sequence numbers
// of received RTP packets.
//
// The three newest sequence numbers wait in a small ring until they settle:
// a missing number is declared lost once a number three or more after it has
// arrived (RFC 5348 section 5.1), and its loss time is interpolated between
// the received packets around it. Losses within one RTT of the first loss of
// an event belong to that event (section 5.2); the last nine loss intervals
// give the weighted average of section 5.4. The history discounting of
// section 5.5 and the first-interval synthesis of section 6.3.1 are not
// done: the interval before the first loss counts from the first packet.
//
// Owned by one ZelAba and used only under its lock; no lock, no memory.
#ifndef ZEL_LOSS_EVENT_TRACKER_H
#define ZEL_LOSS_EVENT_TRACKER_H

#include "ZelTypes.h"

#define ZEL_LOSS_EVENT_RECENT 3u
#define ZEL_LOSS_EVENT_INTERVALS 9u

typedef struct ZelLossEventPacket
{
    ZelUint32 seq;
    ZelTime arrivalTime;
    ZelUint32 rtt;  // microseconds
    ZelUint8 received;
} ZelLossEventPacket;

typedef struct ZelLossInterval
{
    ZelUint32 start;
    ZelUint32 end;
    ZelTime startTime;
} ZelLossInterval;

typedef struct ZelLossEventTracker
{
    ZelLossEventPacket recent[ZEL_LOSS_EVENT_RECENT];
    ZelUint32 numRecent;
    ZelUint32 latestRecent;  // ring index of the newest entry
    ZelLossEventPacket beforeRecent;
    ZelUint8 beforeRecentValid;
    ZelLossInterval intervals[ZEL_LOSS_EVENT_INTERVALS];
    ZelUint32 numIntervals;
    ZelUint32 currentInterval;
    ZelUint32 lossEventRtt;  // microseconds
} ZelLossEventTracker;

ZelLossEventTracker *ZelLossEventTrackerConstruct(ZelLossEventTracker *tracker);
void ZelLossEventTrackerDestruct(ZelLossEventTracker *tracker);
void ZelLossEventTrackerReset(ZelLossEventTracker *tracker);
// Processes one received packet; *newLossEvent tells whether a new loss
// event began with it.
void ZelLossEventTrackerUpdate(ZelLossEventTracker *tracker, ZelUint32 sequence, ZelUint32 rtt, ZelTime arrivalTime,
                               ZelBool *newLossEvent);
// The loss event rate as a fraction of 2^32: 0 without loss, 0xFFFFFFFF when
// every packet is a loss event.
ZelUint32 ZelLossEventTrackerGetLossEventRate(const ZelLossEventTracker *tracker);

#endif  // ZEL_LOSS_EVENT_TRACKER_H
