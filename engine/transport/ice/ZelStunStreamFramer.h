// ZelStunStreamFramer: cuts STUN messages out of a byte stream (TCP, TLS).
// STUN messages carry their own length, so they travel back to back without
// an extra header and are sent unchanged; the framer offers the stream-framer
// interface so that the STUN endpoint treats it like any other framer.
//
// A message starts with a byte whose two top bits are 0, and is 20 bytes
// plus the big-endian 16-bit length in its bytes 2 and 3. Any other first
// byte is a malformed stream.
//
// Ownership: embedded by its user, who destructs it; it may be destructed
// from inside its own deliver callback. Threads: the caller serialises all
// calls for one framer.
#ifndef ZEL_STUN_STREAM_FRAMER_H
#define ZEL_STUN_STREAM_FRAMER_H

#include "ZelAllocator.h"
#include "ZelStreamFramer.h"
#include "ZelString.h"
#include "ZelTypes.h"

typedef struct ZelStunStreamFramer
{
    ZelStreamFramer base;
    ZelString buffer;     // received bytes not yet delivered
    ZelUint32 pending;    // total length of the front message once its header was read, else 0
    ZelBool *abortFlag;   // the running parse's framer-destroyed flag, or null
} ZelStunStreamFramer;

// The framer, or null.
ZelStunStreamFramer *ZelStunStreamFramerConstruct(ZelStunStreamFramer *framer, ZelAllocator *allocator);
void ZelStunStreamFramerDestruct(ZelStunStreamFramer *framer);

// The interface's three operations. DataReceived returns false for a
// malformed stream (logged) or when the bytes cannot be kept.
ZelBool ZelStunStreamFramerDataReceived(ZelStreamFramer *base, void *framer, const ZelUint8 *data, ZelUint32 length,
                                        ZelUint32 reserved, ZelStreamFramerDeliverFunc deliver, void *userData);
ZelBool ZelStunStreamFramerSendData(ZelStreamFramer *base, void *framer, const ZelGatherBuffer *buffers,
                                    ZelUint32 count, ZelBool complete, ZelStreamFramerSendFunc send, void *argument);
void ZelStunStreamFramerReset(ZelStreamFramer *base, void *framer);

static inline ZelStreamFramer *ZelStunStreamFramerGetBase(ZelStunStreamFramer *framer) { return &framer->base; }

#endif  // ZEL_STUN_STREAM_FRAMER_H
