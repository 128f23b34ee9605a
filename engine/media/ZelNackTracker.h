// The receiver's window over the most recent RTP sequence numbers of one
// remote source: which packets arrived, which need a generic NACK
// (RFC 4585 section 6.2.1) and which were already NACKed, and the loss
// fraction over what the window has seen.
//
// Slot states: ZEL_NACK_UNKNOWN, RECEIVED, NEEDED (a NACK is due) and SENT
// (written into a packet at least once; sent again at every build until the
// packet arrives or the NACK is cleared). The slot of a sequence number s is
// s mod size; with a size dividing 65536 (the engine uses 1024) a slot keeps
// its numbers across the 16-bit wrap. The window is latest - size + 1 ...
// latest; needed and received count the slots of the window in their states.
//
// Owned by a remote RTCP member and only touched under the RTCP session's
// lock; no lock of its own.
#ifndef ZEL_NACK_TRACKER_H
#define ZEL_NACK_TRACKER_H

#include "ZelAllocator.h"
#include "ZelRtcpPacket.h"
#include "ZelTypes.h"

#define ZEL_NACK_UNKNOWN 0u
#define ZEL_NACK_RECEIVED 1u
#define ZEL_NACK_NEEDED 2u
#define ZEL_NACK_SENT 3u

// Sizes above half the sequence space make "older" and "newer" ambiguous.
#define ZEL_NACK_TRACKER_MAX_SIZE 32768u

typedef struct ZelNackTracker
{
    ZelAllocator *allocator;
    ZelUint32 *states;  // size slots
    ZelUint32 size;
    ZelUint32 needed;     // slots in NEEDED or SENT
    ZelUint32 received;   // slots in RECEIVED
    ZelUint32 nacksSent;  // NEEDED -> SENT transitions since construction or reset
    ZelUint16 earliest;   // lowest sequence number received, kept inside the window
    ZelUint16 latest;     // highest sequence number seen (received or asked for)
    ZelBool latestValid;
    ZelBool earliestValid;
} ZelNackTracker;

// Null for a size of 0 or above ZEL_NACK_TRACKER_MAX_SIZE, or when the state
// array cannot be allocated.
ZelNackTracker *ZelNackTrackerConstruct(ZelNackTracker *tracker, ZelUint32 size, ZelAllocator *allocator);
// Null when the array cannot be allocated (nothing is then held).
ZelNackTracker *ZelNackTrackerConstructCopy(ZelNackTracker *tracker, const ZelNackTracker *source);
// Null when the array cannot be allocated (the target is unchanged).
ZelNackTracker *ZelNackTrackerAssign(ZelNackTracker *tracker, const ZelNackTracker *source);
void ZelNackTrackerDestruct(ZelNackTracker *tracker);

// Every slot unknown, the counts 0, latest and earliest invalid.
void ZelNackTrackerReset(ZelNackTracker *tracker);
// Keeps the states of the most recent min(old, new) numbers; false (tracker
// unchanged) for a bad size or when memory runs out.
ZelBool ZelNackTrackerResize(ZelNackTracker *tracker, ZelUint32 size);
// False when the number is older than the window.
ZelBool ZelNackTrackerPacketReceived(ZelNackTracker *tracker, ZelUint16 sequence);
// Marks the number as needing a NACK; false when it is older than the window.
ZelBool ZelNackTrackerSendNack(ZelNackTracker *tracker, ZelUint16 sequence);
// The number is in the window and needs or was sent a NACK.
ZelBool ZelNackTrackerIsNackPending(const ZelNackTracker *tracker, ZelUint16 sequence);
// Drops the NACK of one number (the slot becomes unknown); true.
ZelBool ZelNackTrackerClearNack(ZelNackTracker *tracker, ZelUint16 sequence);
// Drops the NACKs of [first, end), cut to the window and never clearing
// latest itself; true.
ZelBool ZelNackTrackerClearNacks(ZelNackTracker *tracker, ZelUint16 first, ZelUint16 end);
// Drops the NACKs from the window start up to end - 1; true.
ZelBool ZelNackTrackerClearNacksBefore(ZelNackTracker *tracker, ZelUint16 end);
// Appends one generic NACK subpacket per PID/BLP group of the numbers that
// need or were sent a NACK; NEEDED slots become SENT. False when a subpacket
// cannot be made or appended (those appended before stay).
ZelBool ZelNackTrackerAppendNackPackets(ZelNackTracker *tracker, ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                        ZelRtcpPacket *packet);
// The fraction of the numbers from earliest to latest that did not arrive,
// as a 32-bit binary fraction; 0 before anything was received, and 0 when
// more arrived than the span expects.
ZelUint32 ZelNackTrackerGetLossFraction(const ZelNackTracker *tracker);

static inline ZelUint32 ZelNackTrackerGetNeeded(const ZelNackTracker *tracker)
{
    return tracker->needed;
}
static inline ZelUint32 ZelNackTrackerGetReceived(const ZelNackTracker *tracker)
{
    return tracker->received;
}
static inline ZelUint32 ZelNackTrackerGetNacksSent(const ZelNackTracker *tracker)
{
    return tracker->nacksSent;
}
static inline ZelBool ZelNackTrackerGetLatestValid(const ZelNackTracker *tracker)
{
    return tracker->latestValid;
}
static inline ZelBool ZelNackTrackerGetEarliestValid(const ZelNackTracker *tracker)
{
    return tracker->earliestValid;
}
static inline ZelUint16 ZelNackTrackerGetLatest(const ZelNackTracker *tracker)
{
    return tracker->latest;
}
static inline ZelUint16 ZelNackTrackerGetEarliest(const ZelNackTracker *tracker)
{
    return tracker->earliest;
}
static inline ZelUint32 ZelNackTrackerGetSize(const ZelNackTracker *tracker)
{
    return tracker->size;
}
// The state of a number's slot, whatever number the slot holds.
static inline ZelUint32 ZelNackTrackerGetSlotState(const ZelNackTracker *tracker, ZelUint16 sequence)
{
    return tracker->states[sequence % tracker->size];
}

#endif  // ZEL_NACK_TRACKER_H
