// A slice's reconstruction taken over by another thread while the slice's
// own thread goes on reading its macroblocks.
//
// A slice's thread reconstructs each macroblock as it reads it. A thread
// whose slice has ended may ask for the reconstruction of one still being
// read (ZelH264SliceHandoffRequest, under the layer's lock); the reading
// thread hands it over at its next macroblock and from then on only reads,
// queueing each macroblock's syntax in a ring, while the taker
// reconstructs the queued macroblocks in order with the slice's own
// picture state and working context. Reading and reconstruction of a slice
// then overlap, and the slice ends when the slower of the two does. Nothing
// is handed over when no thread asks, or when the reading ends first: the
// slice decodes on its own thread as before.
//
// The outcome is the one of reconstructing each macroblock right after
// reading it: the macroblocks are reconstructed in the order read, each
// with the syntax read for it, and a reconstruction that fails stops the
// reading at the next macroblock, whose state ZelH264SliceHandoffResult
// leaves for the caller to give back (the macroblocks read past the
// failure are claimed, not reconstructed).
//
// Waits spin for a short while and then sleep until the other side wakes
// them.
#ifndef ZEL_H264_DECODER_HANDOFF_H
#define ZEL_H264_DECODER_HANDOFF_H

#include "ZelAllocator.h"
#include "ZelH264DecoderMb.h"
#include "ZelSemaphore.h"
#include "ZelTypes.h"

// One side's sleep: set while its thread sleeps on sem.
typedef struct ZelH264HandoffWaiter
{
    ZelUint32 sleeping;  // atomic
    ZelSemaphore sem;
} ZelH264HandoffWaiter;

// Where a slice's reconstruction is (phase, atomic).
#define ZEL_H264_HANDOFF_IDLE 0u       // no slice, or one that cannot be handed over
#define ZEL_H264_HANDOFF_OPEN 1u       // being read and reconstructed on its thread
#define ZEL_H264_HANDOFF_REQUESTED 2u  // a taker waits for it
#define ZEL_H264_HANDOFF_HANDED 3u     // the taker reconstructs it
#define ZEL_H264_HANDOFF_CLOSED 4u     // read to its end on its own thread

typedef struct ZelH264SliceHandoff
{
    ZelAllocator *allocator;
    ZelBool made;  // the waiters' semaphores exist
    // The queue of macroblocks read and not yet reconstructed: syntax and
    // address per slot, made on the first request.
    ZelH264MbSyntax *slots;
    ZelUint32 *addresses;
    ZelUint32 capacity;
    ZelH264DecPictureState *state;  // the slice's, while open
    ZelInt32 sliceNumber;           // the caller's, for the slice's end

    // Each side writes its own cache lines and reads the other's only
    // every few macroblocks: a line written by one core and read by
    // another at every macroblock costs both a transfer each time.
    ZelUint8 spare0[64];
    ZelUint32 phase;  // read by the reader at every macroblock until the handover
    ZelUint8 spare1[64];

    // Written by the reader.
    ZelBool queueing;
    ZelUint32 inlineMbs;  // reconstructed on the slice's thread before the handover
    ZelUint32 queued;     // macroblocks queued since the handover (atomic)
    // The reader's target while it waits for room: wake it once
    // reconstructed reaches it (atomic).
    ZelUint32 roomAt;
    // The reading ended (atomic), with its result and macroblock count.
    ZelUint32 readEnded;
    ZelUint32 readResult;
    ZelUint32 readMbs;
    ZelUint32 reconstructedSeen;  // the reader's last look at reconstructed
    ZelUint8 spare2[64];

    // Written by the taker.
    ZelUint32 reconstructed;  // published every few macroblocks (atomic)
    // The first failure of a reconstruction and its queue position (the
    // code atomic; 0 none).
    ZelUint32 failure;
    ZelUint32 failedAt;
    // The taker is through: the slice's end is accounted (atomic).
    ZelUint32 done;
    ZelUint8 spare3[64];

    ZelH264HandoffWaiter reader;
    ZelUint8 spare4[64];
    ZelH264HandoffWaiter taker;
} ZelH264SliceHandoff;

// False when its semaphores cannot be made (nothing is ever handed over).
ZelBool ZelH264SliceHandoffConstruct(ZelH264SliceHandoff *handoff, ZelAllocator *allocator);
void ZelH264SliceHandoffDestruct(ZelH264SliceHandoff *handoff);

// Under the lock, as a slice begins on this thread with state: its
// reconstruction may be asked for until it ends.
void ZelH264SliceHandoffOpen(ZelH264SliceHandoff *handoff, ZelH264DecPictureState *state, ZelInt32 sliceNumber);
// The slice walk's per-macroblock callback (opaque: the handoff) of an
// open slice.
ZelUint32 ZelH264SliceHandoffOnMb(void *opaque, ZelUint32 mbAddr, const ZelH264MbSyntax *mb);
// What a slice's thread finds when its walk ends.
#define ZEL_H264_HANDOFF_READ_HERE 0u   // reconstructed here, and nobody asked for it
#define ZEL_H264_HANDOFF_READ_TAKEN 1u  // a taker reconstructs it and accounts the slice's end
// Reconstructed here, but a taker asked for it and has yet to see that it
// ended: the thread accounts the slice's end itself, and the handoff (with
// its slice context) is not opened again until the taker lets go.
#define ZEL_H264_HANDOFF_READ_ASKED 2u

// On the slice's thread when its walk returns result after mbs macroblocks.
// Unless it answers ZEL_H264_HANDOFF_READ_HERE, a taker is bound to the
// handoff and the thread waits for it (ZelH264SliceHandoffWaitDone) before
// the slice context is given back.
ZelUint32 ZelH264SliceHandoffReadEnds(ZelH264SliceHandoff *handoff, ZelUint32 result, ZelUint32 mbs);

// Under the lock, from a thread whose own slice has ended: whether the
// open slice may be asked for.
ZelBool ZelH264SliceHandoffAvailable(const ZelH264SliceHandoff *handoff);
// Under the lock: asks for the open slice's reconstruction; false when its
// queue cannot be made.
ZelBool ZelH264SliceHandoffRequest(ZelH264SliceHandoff *handoff);
// Without the lock, after a request: waits for the handover and
// reconstructs the slice's macroblocks as they are read. False when the
// slice ended on its own thread (nothing to do but let go,
// ZelH264SliceHandoffRelease); true when the taker must now account the
// slice's end (ZelH264SliceHandoffResult) and then call
// ZelH264SliceHandoffRelease. Until it lets go the handoff is the taker's
// own: its slice context is not given to another slice.
// Whenever it has caught up with the reading it calls idle(opaque) (may be
// null) first, which does other work if there is some and returns non-zero
// when it did.
ZelBool ZelH264SliceHandoffTake(ZelH264SliceHandoff *handoff, ZelUint32 (*idle)(void *opaque), void *opaque);
// After the reconstruction: the slice's result and its macroblocks counted
// as decoded, as on one thread.
void ZelH264SliceHandoffResult(const ZelH264SliceHandoff *handoff, ZelUint32 *result, ZelUint32 *mbs);
// Under the lock, after ZelH264SliceHandoffTake: the taker lets go of the
// handoff (and has accounted the slice's end, when it took it); the
// slice's thread may go on.
void ZelH264SliceHandoffRelease(ZelH264SliceHandoff *handoff);
// On the slice's thread: whether the taker is through, and waiting for it
// (without the lock).
ZelBool ZelH264SliceHandoffDone(const ZelH264SliceHandoff *handoff);
void ZelH264SliceHandoffWaitDone(ZelH264SliceHandoff *handoff);

#endif  // ZEL_H264_DECODER_HANDOFF_H
