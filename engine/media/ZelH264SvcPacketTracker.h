// The SVC decoder's per-source record of its most recent RTP packets. From
// the PACSI that leads every STAP-A (RFC 6190) and the scalability SEI it
// decides, for each sequence number that did not arrive, whether the decoder
// needs it: a lost packet that the base temporal layer chain depends on is
// requested through the needed callback (the decoder NACKs it); a lost
// packet of a higher temporal layer between two intact TL0 pictures, or
// anything before the first decodable start, is withdrawn through the
// not-needed callback with a reason. What arrives that losses cannot explain
// (TL0 or IDR numbering jumping with nothing missing) is an inconsistency:
// PacketReceived returns false and the decoder asks for an intra picture.
//
// Slot states: UNMENTIONED (not in use) -> MISSING (wanted) when the window
// moves past it, or TENTATIVE_MISSING (requested) before the first packet;
// TENTATIVE_MISSING -> MISSING at the first completed point; MISSING or
// TENTATIVE_MISSING -> NOT_NEEDED by the gap and start rules; any ->
// RECEIVED when the packet arrives; every state -> UNMENTIONED at reset.
//
// The completed point is first set at the first IDR packet that starts its
// TL0 DQ range, moves forward over fully known received packets, and is lost
// when the window overwrites its slot; without one the completed index marks
// the earliest received slot.
//
// No lock: the decoder calls it under its own lock, and the callbacks run
// inside the call.
#ifndef ZEL_H264_SVC_PACKET_TRACKER_H
#define ZEL_H264_SVC_PACKET_TRACKER_H

#include "ZelAllocator.h"
#include "ZelH264LayerTable.h"
#include "ZelH264Sei.h"
#include "ZelH264SvcRtp.h"
#include "ZelTypes.h"

// States, and the reasons of the not-needed callback.
typedef enum ZelH264SvcPacketState
{
    ZEL_SVC_PACKET_UNMENTIONED = 0,
    ZEL_SVC_PACKET_MISSING = 1,
    ZEL_SVC_PACKET_TENTATIVE_MISSING = 2,
    ZEL_SVC_PACKET_RECEIVED = 3,   // reason: the requested packet arrived
    ZEL_SVC_PACKET_NOT_NEEDED = 4, // reason: the packet is not needed
    ZEL_SVC_PACKET_PURGED = 5,     // reason: a missing packet left the window
    ZEL_SVC_PACKET_TENTATIVE_PURGED = 6,
    ZEL_SVC_PACKET_TRACKER_DESTRUCTED = 7,
} ZelH264SvcPacketState;

#define ZEL_SVC_PACKET_TRACKER_MAX_SIZE 32767u

typedef struct ZelH264SvcPacketEntry
{
    ZelUint32 state;
    ZelUint16 sequenceNumber;
    ZelBool wanted;     // a request is due at the next request pass
    ZelBool requested;  // needed was called and not yet answered by not-needed
    ZelH264LayersNotPresent layersNotPresent;
    ZelBool hasLayersNotPresent;
    ZelUint8 startDq;  // lowest TL0 DQ of the picture
    ZelUint8 endDq;    // highest TL0 DQ of the picture
    ZelBool hasBounds;
    ZelUint16 idrPicId;
    ZelUint8 tl0PicIdx;
    ZelBool s, e;
    ZelUint8 temporalId, dependencyId, qualityId;
    ZelBool idr;
} ZelH264SvcPacketEntry;

typedef struct ZelH264SvcPacketTracker ZelH264SvcPacketTracker;
typedef ZelBool (*ZelH264SvcPacketNeededCallback)(ZelH264SvcPacketTracker *tracker, ZelUint16 sequence);
typedef void (*ZelH264SvcPacketNotNeededCallback)(ZelH264SvcPacketTracker *tracker, ZelUint16 sequence,
                                                  ZelH264SvcPacketState reason);

struct ZelH264SvcPacketTracker
{
    ZelH264SvcPacketEntry *entries;  // ring of size entries
    ZelH264SvcPacketNeededCallback needed;
    ZelH264SvcPacketNotNeededCallback notNeeded;
    ZelH264ScalabilityInfo ssei;  // valid while sseiHeld
    ZelUint16 sseiSequence;       // the packet that brought it
    ZelBool sseiRecent;           // that packet is still inside the window
    ZelBool sseiHeld;
    ZelBool hasCompleted;
    ZelUint32 latestIndex;
    ZelUint32 completedIndex;
    ZelUint32 size;
    void *userData;
    ZelAllocator *allocator;
};

// Null for a size of 0 or above 32767, or when the ring cannot be allocated.
ZelH264SvcPacketTracker *ZelH264SvcPacketTrackerConstruct(ZelH264SvcPacketTracker *tracker, ZelUint32 size,
                                                          ZelH264SvcPacketNeededCallback needed,
                                                          ZelH264SvcPacketNotNeededCallback notNeeded,
                                                          void *userData, ZelAllocator *allocator);
// Withdraws every outstanding request with reason 7, then frees the ring.
void ZelH264SvcPacketTrackerDestruct(ZelH264SvcPacketTracker *tracker);
// UNMENTIONED when empty or newer than the latest, PURGED when a whole
// window or more behind, else the state of its slot.
ZelH264SvcPacketState ZelH264SvcPacketTrackerGetState(const ZelH264SvcPacketTracker *tracker, ZelUint16 sequence);
// Tracks one received packet with its PACSI and the SEI payloads of its
// STAP-A (either may be null). False means an inconsistency; *duplicate
// tells the caller to ignore the packet (already received, or older than
// the window).
ZelBool ZelH264SvcPacketTrackerPacketReceived(ZelH264SvcPacketTracker *tracker, ZelUint16 sequence,
                                              const ZelH264Pacsi *pacsi, const ZelH264ScalabilityInfo *ssei,
                                              const ZelH264LayersNotPresent *layersNotPresent, ZelBool *duplicate);
// The name the decoder plug-in knows it by; *duplicate is its retransmission flag.
static inline ZelBool ZelH264SvcPacketTrackerProcessPacket(ZelH264SvcPacketTracker *tracker, ZelUint16 sequence,
                                                           const ZelH264Pacsi *pacsi,
                                                           const ZelH264ScalabilityInfo *ssei,
                                                           const ZelH264LayersNotPresent *layersNotPresent,
                                                           ZelBool *duplicate)
{
    return ZelH264SvcPacketTrackerPacketReceived(tracker, sequence, pacsi, ssei, layersNotPresent, duplicate);
}

static inline void *ZelH264SvcPacketTrackerGetUserData(const ZelH264SvcPacketTracker *tracker)
{
    return tracker->userData;
}

#endif  // ZEL_H264_SVC_PACKET_TRACKER_H
