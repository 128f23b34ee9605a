// ZelRtpPacketCache: the recently sent RTP packets of one sending source,
// kept so that the sender can answer NACKs with retransmissions.
//
// A ring of preallocated entries indexed by the 16-bit sequence number modulo
// the ring size, with a valid window [startSequence, endSequence] in 16-bit
// serial arithmetic. A tracked entry keeps the header only, a cached one the
// payload pieces too ("#PKT", "#RXH"). Stale slots (gaps, shrinks) are never
// cleared: a lookup checks the slot's own sequence number.
//
// Each client sender owns one and serialises every call and every direct
// entry access under its own lock; the cache has no lock.
#ifndef ZEL_RTP_PACKET_CACHE_H
#define ZEL_RTP_PACKET_CACHE_H

#include "ZelAllocator.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"
#include "ZelTypes.h"

#define ZEL_RTP_PACKET_CACHE_MAX_SIZE 32767u

#define ZEL_RTP_PACKET_CACHE_EMPTY 0u
#define ZEL_RTP_PACKET_CACHE_TRACKED 1u
#define ZEL_RTP_PACKET_CACHE_CACHED 2u

typedef struct ZelRtpPacketCacheEntry
{
    ZelUint32 state;
    ZelRtpHeader header;  // its time is infinite in the cache
    ZelMediaPayload payload;
    ZelTime sentTime;            // infinite when empty
    ZelTime lastRetransmitTime;  // written by the sender
    ZelBool inShaperQueue;       // written by the sender
    ZelBool nacked;              // written by the sender
    ZelBool streamStart;
} ZelRtpPacketCacheEntry;

typedef struct ZelRtpPacketCache
{
    ZelRtpPacketCacheEntry *entries;  // the ring
    ZelUint32 size;
    ZelUint16 startSequence;
    ZelUint16 endSequence;
    ZelBool windowValid;
    ZelAllocator *allocator;
} ZelRtpPacketCache;

// Starts the base, OS, RTP and RTP media modules and registers the
// "ZelPacketCache" category; reference-counted.
ZelBool ZelPacketCacheInitialize(void);
void ZelPacketCacheUninitialize(void);

// A ring of size empty entries (capped at 32767 with a warning; 0 caches
// nothing); null, with nothing left allocated, on allocation failure.
ZelRtpPacketCache *ZelRtpPacketCacheConstruct(ZelRtpPacketCache *cache, ZelUint32 size, ZelAllocator *allocator);
void ZelRtpPacketCacheDestruct(ZelRtpPacketCache *cache);
// Adds or updates the entry of header's sequence number: cached with a copy
// of payload when storePayload, else tracked. A stream start older than the
// window resets the cache. False when not added (size 0, before the window,
// or a copy failed, which leaves the entry empty).
ZelBool ZelRtpPacketCacheAddEntry(ZelRtpPacketCache *cache, const ZelRtpHeader *header,
                                  const ZelMediaPayload *payload, ZelBool storePayload, ZelBool streamStart);
// The entry of sequence, or null when it is outside the window, empty or stale.
ZelRtpPacketCacheEntry *ZelRtpPacketCacheGetEntry(ZelRtpPacketCache *cache, ZelUint16 sequence);
// Keeps the newest entries that fit; false, with the cache unchanged, on
// allocation failure.
ZelBool ZelRtpPacketCacheSetSize(ZelRtpPacketCache *cache, ZelUint32 size);
ZelUint32 ZelRtpPacketCacheGetSize(const ZelRtpPacketCache *cache);
ZelUint16 ZelRtpPacketCacheGetStartSequence(const ZelRtpPacketCache *cache);
ZelUint16 ZelRtpPacketCacheGetEndSequence(const ZelRtpPacketCache *cache);
// The names the client's sender knows these by.
static inline ZelUint16 ZelRtpPacketCacheGetStreamStartSeq(const ZelRtpPacketCache *cache)
{
    return ZelRtpPacketCacheGetStartSequence(cache);
}
static inline ZelUint16 ZelRtpPacketCacheGetLatestSeq(const ZelRtpPacketCache *cache)
{
    return ZelRtpPacketCacheGetEndSequence(cache);
}

#endif  // ZEL_RTP_PACKET_CACHE_H
