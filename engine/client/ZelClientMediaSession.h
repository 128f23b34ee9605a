// ZelClientMediaSession: the media of one call, embedded in the local
// participant: the media connections per source type, the senders and
// receivers, the rate shapers and the bandwidth estimate. Its accessors take
// the session's own locks, so any thread may read the figures below.
//
// The record is given as far as its leading fields; the ICE session, the
// connections and the rest follow with the session's own operations.
#ifndef ZEL_CLIENT_MEDIA_SESSION_H
#define ZEL_CLIENT_MEDIA_SESSION_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

// Source types as the session counts them; ZEL_CLIENT_MEDIA_TYPE_TOTAL asks
// for the sum over all types.
#define ZEL_CLIENT_MEDIA_TYPE_VIDEO 0u
#define ZEL_CLIENT_MEDIA_TYPE_AUDIO 1u
#define ZEL_CLIENT_MEDIA_TYPE_APPLICATION 2u
#define ZEL_CLIENT_MEDIA_TYPE_TOTAL 5u

typedef struct ZelClientMediaSession
{
    ZelAllocator *allocator;
    ZelUint8 useIce;
} ZelClientMediaSession;

// Bits per second now: the rate at which the type's packets leave the shaper.
ZelUint32 ZelClientMediaSessionGetShaperRate(ZelClientMediaSession *session, ZelUint32 mediaType);
// Bits per second now: the senders' send bit rate of the type.
ZelUint32 ZelClientMediaSessionGetSendBitRate(ZelClientMediaSession *session, ZelUint32 mediaType);
// Bits per second, or 0xFFFFFFFF (-1) while there is no estimate.
ZelUint32 ZelClientMediaSessionGetAvailableSendBandwidth(ZelClientMediaSession *session);
ZelUint32 ZelClientMediaSessionGetAvailableReceiveBandwidth(ZelClientMediaSession *session);

#endif  // ZEL_CLIENT_MEDIA_SESSION_H
