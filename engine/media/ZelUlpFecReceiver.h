// ZelUlpFecReceiver: recovers lost media packets of one remote stream from the
// ULP FEC packets sent with it (RFC 5109, level 0).
//
// It keeps a window of the newest media packets by sequence number. An
// arriving FEC packet has every protected packet it already holds taken out;
// when one protected packet is then missing it is rebuilt, handed to the
// callback and stored as if received, and when more are missing the FEC
// packet waits in their slots and is tried again as each arrives. So
// recovery cascades in any arrival order. At most as many FEC packets wait
// as the window has slots: a peer's flood of FEC packets over packets that
// never come pushes out the oldest, which are counted as dropped.
//
// Owned by the client receiver of the stream; no lock, one thread at a time.
#ifndef ZEL_ULP_FEC_RECEIVER_H
#define ZEL_ULP_FEC_RECEIVER_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelRtp.h"
#include "ZelTypes.h"
#include "ZelUlpFecRtp.h"

struct ZelUlpFecReceiver;

// Receives each recovered packet; the header and payload are valid during the
// call only. The result is ignored.
typedef ZelBool (*ZelUlpFecReceiverCallback)(struct ZelUlpFecReceiver *receiver, void *userData,
                                             const ZelRtpHeader *header, const ZelDataBuffer *payload);

typedef struct ZelUlpFecReceiverSlot
{
    ZelBool received;
    ZelRtpHeader header;    // constructed only while received
    ZelDataBuffer payload;  // view of the packet's payload while received
    ZelVector_ZelUlpFecPacketPtr waiting;  // FEC packets still missing this packet
} ZelUlpFecReceiverSlot;

typedef struct ZelUlpFecReceiver
{
    ZelUlpFecReceiverSlot *window;  // packet n lives in slot n modulo the size
    ZelUint32 windowSize;
    ZelBool sawSomething;           // a packet was placed since construction, reset or a resize to 0
    ZelUint16 latestSeqSeen;        // the window covers latestSeqSeen - size + 1 .. latestSeqSeen
    ZelUint32 mediaSsrc;
    ZelUlpFecReceiverCallback callback;
    void *userData;
    ZelUint32 recoveredCount;
    ZelVector_ZelUlpFecPacketPtr held;  // the waiting FEC packets, oldest first; one no slot keeps has stopped
    ZelUint32 droppedFecCount;          // waiting FEC packets pushed out by newer ones
    ZelAllocator *allocator;
} ZelUlpFecReceiver;

// A window of windowSize empty slots; null when it cannot be allocated.
ZelUlpFecReceiver *ZelUlpFecReceiverConstruct(ZelUlpFecReceiver *receiver, ZelUint32 mediaSsrc,
                                              ZelUint32 windowSize, ZelUlpFecReceiverCallback callback,
                                              void *userData, ZelAllocator *allocator);
// Releases every slot's packet and waiting FEC references.
void ZelUlpFecReceiverDestruct(ZelUlpFecReceiver *receiver);
// Empties every slot, forgets the window's position and the waiting FEC
// packets; recovered and dropped counts 0.
void ZelUlpFecReceiverReset(ZelUlpFecReceiver *receiver);
// Stores a received media packet and tries the FEC packets waiting for it.
// True unless the packet could not be stored; packets older than the window
// and duplicates are logged and left.
ZelBool ZelUlpFecReceiverMediaPacketReceived(ZelUlpFecReceiver *receiver, const ZelRtpHeader *header,
                                             const ZelDataBuffer *payload);
// Parses a FEC payload (the bytes after its RTP header), recovers what it can
// and keeps it waiting otherwise. False for a window of size 0, a malformed
// or empty FEC packet, or an allocation failure; true when it was used or
// deliberately ignored (too old, nothing missing).
ZelBool ZelUlpFecReceiverFecPacketReceived(ZelUlpFecReceiver *receiver, const ZelDataBuffer *payload);
// Resizes the window, keeping the newest packets that still fit; false when
// the new window cannot be allocated (nothing changes).
ZelBool ZelUlpFecReceiverSetFecWindow(ZelUlpFecReceiver *receiver, ZelUint32 windowSize);
static inline ZelUint32 ZelUlpFecReceiverGetRecoveredCount(const ZelUlpFecReceiver *receiver)
{
    return receiver->recoveredCount;
}
// Waiting FEC packets dropped to make room for newer ones.
static inline ZelUint32 ZelUlpFecReceiverGetDroppedFecCount(const ZelUlpFecReceiver *receiver)
{
    return receiver->droppedFecCount;
}

#endif  // ZEL_ULP_FEC_RECEIVER_H
