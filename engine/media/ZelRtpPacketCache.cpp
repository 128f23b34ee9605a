/*
 * Stores each sent packet's header, and optionally its payload, in the slot its sequence number
 * selects, and finds it again by that number. Adding moves the window first, then picks the slot
 * and copies into it, and a failed copy resets the slot, so a lookup cannot return half an entry.
 * Lookups trust neither the window nor the slot alone: both must agree on the number. Resizing
 * builds a second ring and swaps it in last. Module start-up runs through a reference-counted
 * table that ends with this code's own log category.
 */
#include "ZelRtpPacketCache.h"

#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRtpMedia.h"
#include "ZelTime.h"
#include "ZelUtils.h"

static ZelInt32 g_zelPacketCacheLogCategory = ZEL_LOG_CATEGORY_INVALID;

static ZelBool ZelPacketCacheLogInitialize(void)
{
    g_zelPacketCacheLogCategory = ZelLogRegisterCategory("ZelPacketCache", "Packet caching and tracking");
    return g_zelPacketCacheLogCategory != ZEL_LOG_CATEGORY_INVALID;
}

// The category registration comes last, behind the modules listed before it, and has no matching
// undo step. Both functions below must pass this same table and the same counter.
static const ZelInitTablePair s_packetCacheTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {nullptr, nullptr},  // transport layer
    {ZelRtpInitialize, ZelRtpUninitialize},
    {ZelRtpMediaInitialize, ZelRtpMediaUninitialize},
    {ZelPacketCacheLogInitialize, nullptr},
};

static ZelInt32 s_packetCacheRefCount = 0;

ZelBool ZelPacketCacheInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_packetCacheTable, ZEL_ARRAY_SIZE(s_packetCacheTable),
                                            &s_packetCacheRefCount);
}

void ZelPacketCacheUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_packetCacheTable, ZEL_ARRAY_SIZE(s_packetCacheTable),
                                       &s_packetCacheRefCount);
}

// 16-bit serial arithmetic: a is not after b when b - a is below 0x8000.
static inline bool NotAfter(ZelUint16 a, ZelUint16 b)
{
    // The cast brings the promoted int difference back to 16 bits, which makes the test work
    // across the wrap: for a = 65535 and b = 2 the difference is 3, so a is not after b, while the
    // reverse gives 65533 and fails.
    return (ZelUint16)(b - a) < 0x8000u;
}

static inline bool Before(ZelUint16 a, ZelUint16 b)
{
    return a != b && NotAfter(a, b);
}

// The payload comes first because its construction is the step checked for failure: a null return
// then leaves nothing in the entry to destruct.
static ZelRtpPacketCacheEntry *EntryConstruct(ZelRtpPacketCacheEntry *e, ZelAllocator *allocator)
{
    if (!ZelMediaPayloadConstruct(&e->payload, allocator))
        return NULL;
    ZelRtpHeaderConstruct(&e->header, allocator);
    e->header.time = ZEL_TIME_MAX;
    e->state = ZEL_RTP_PACKET_CACHE_EMPTY;
    e->sentTime = ZEL_TIME_MAX;
    e->lastRetransmitTime = ZEL_TIME_MAX;
    e->inShaperQueue = ZEL_FALSE;
    e->nacked = ZEL_FALSE;
    e->streamStart = ZEL_FALSE;
    return e;
}

static void EntryDestruct(ZelRtpPacketCacheEntry *e)
{
    ZelMediaPayloadDestruct(&e->payload);
    ZelRtpHeaderDestruct(&e->header);
}

// Back to empty without allocating: the payload keeps its buckets and the
// header its CSRC room, so a reset cannot fail half-way.
static void EntryReset(ZelRtpPacketCacheEntry *e)
{
    ZelMediaPayloadClear(&e->payload);
    // The allocator lives inside the header, so it is read out before the header is destructed and
    // handed back to the new one.
    ZelAllocator *allocator = e->header.allocator;
    ZelRtpHeaderDestruct(&e->header);
    ZelRtpHeaderConstruct(&e->header, allocator);
    e->header.time = ZEL_TIME_MAX;
    e->state = ZEL_RTP_PACKET_CACHE_EMPTY;
    e->sentTime = ZEL_TIME_MAX;
    e->lastRetransmitTime = ZEL_TIME_MAX;
    e->inShaperQueue = ZEL_FALSE;
    e->nacked = ZEL_FALSE;
    e->streamStart = ZEL_FALSE;
}

// Takes two counts because a ring can fail part-way: only the first built entries are destructed,
// but the block is returned with its full size.
static void RingFree(ZelRtpPacketCacheEntry *ring, ZelUint32 built, ZelUint32 size, ZelAllocator *allocator)
{
    for (ZelUint32 i = 0; i < built; ++i)
        EntryDestruct(&ring[i]);
    if (ring)
        ZelAllocatorDeallocate(allocator, ring, size * (ZelUint32)sizeof(ZelRtpPacketCacheEntry));
}

// A ring of size empty entries; null (nothing left) on failure; null with
// *ok true for size 0.
static ZelRtpPacketCacheEntry *RingCreate(ZelUint32 size, ZelAllocator *allocator, bool *ok)
{
    *ok = true;
    if (size == 0)
        return NULL;
    ZelRtpPacketCacheEntry *ring = (ZelRtpPacketCacheEntry *)ZelAllocatorAllocate(
        allocator, size * (ZelUint32)sizeof(ZelRtpPacketCacheEntry));
    if (ring == NULL)
    {
        *ok = false;
        return NULL;
    }
    for (ZelUint32 i = 0; i < size; ++i)
        if (!EntryConstruct(&ring[i], allocator))
        {
            // Entry i failed and cleaned up after itself, so exactly the i entries before it are
            // destructed.
            RingFree(ring, i, size, allocator);
            *ok = false;
            return NULL;
        }
    return ring;
}

// The limit of 32767 keeps a full window below half the 16-bit number space. Its ends are then at
// most 32766 apart, which NotAfter still orders correctly.
static ZelUint32 CapSize(ZelRtpPacketCache *cache, ZelUint32 size)
{
    if (size > ZEL_RTP_PACKET_CACHE_MAX_SIZE)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelPacketCacheLogCategory,
                       "Requested packet cache size %lu too big, setting to %d for packet cache %p",
                       (unsigned long)size, (int)ZEL_RTP_PACKET_CACHE_MAX_SIZE, (void *)cache);
        return ZEL_RTP_PACKET_CACHE_MAX_SIZE;
    }
    return size;
}

ZelRtpPacketCache *ZelRtpPacketCacheConstruct(ZelRtpPacketCache *cache, ZelUint32 size, ZelAllocator *allocator)
{
    size = CapSize(cache, size);
    bool ok;
    ZelRtpPacketCacheEntry *ring = RingCreate(size, allocator, &ok);
    if (!ok)
        return NULL;
    cache->entries = ring;
    cache->size = size;
    cache->allocator = allocator;
    cache->windowValid = ZEL_FALSE;
    cache->startSequence = 0;
    cache->endSequence = 0;
    return cache;
}

void ZelRtpPacketCacheDestruct(ZelRtpPacketCache *cache)
{
    RingFree(cache->entries, cache->size, cache->size, cache->allocator);
    cache->entries = NULL;
    cache->size = 0;
}

// Size 0 is refused before the modulo below. The slot's own number decides last: with 100 slots,
// 150 and 250 both map to slot 50, so a lookup of 250 may find 150 still there and must report
// nothing.
ZelRtpPacketCacheEntry *ZelRtpPacketCacheGetEntry(ZelRtpPacketCache *cache, ZelUint16 s)
{
    if (!cache->windowValid || cache->size == 0)
        return NULL;
    if (!NotAfter(s, cache->endSequence) || !NotAfter(cache->startSequence, s))
        return NULL;
    ZelRtpPacketCacheEntry *e = &cache->entries[s % cache->size];
    if (e->state == ZEL_RTP_PACKET_CACHE_EMPTY || e->header.sequenceNumber != s)
        return NULL;
    return e;
}

ZelBool ZelRtpPacketCacheAddEntry(ZelRtpPacketCache *cache, const ZelRtpHeader *header,
                                  const ZelMediaPayload *payload, ZelBool storePayload, ZelBool streamStart)
{
    ZelUint16 s = header->sequenceNumber;
    if (cache->size == 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelPacketCacheLogCategory,
                       "Not adding entry, c=%p, seq=%d: cacheSize == %lu", (void *)cache, (int)s, 0ul);
        return ZEL_FALSE;
    }
    // The packet is older than the window, for example 90 against a window of 100 to 163. An
    // ordinary late packet is refused, while a stream start means numbering began again, so
    // everything held is dropped.
    if (cache->windowValid && NotAfter(s, cache->endSequence) && Before(s, cache->startSequence))
    {
        if (!streamStart)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelPacketCacheLogCategory,
                           "Not adding entry, c=%p, seq=%d: not in range from seq=%d to seq=%d", (void *)cache,
                           (int)s, (int)cache->startSequence, (int)cache->endSequence);
            return ZEL_FALSE;
        }
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelPacketCacheLogCategory,
                       "Resetting cache: start entry c=%p, seq=%d not in range from seq=%d to seq=%d", (void *)cache,
                       (int)s, (int)cache->startSequence, (int)cache->endSequence);
        // Each slot is emptied, not just the window closed, because a leftover number could fall
        // inside the next window and be found as if it belonged to the new stream.
        for (ZelUint32 i = 0; i < cache->size; ++i)
            EntryReset(&cache->entries[i]);
        cache->windowValid = ZEL_FALSE;
    }
    ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(cache, s);
    if (e != NULL)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelPacketCacheLogCategory, "Updating repeated entry, c=%p, seq=%d",
                       (void *)cache, (int)s);
    else
    {
        // A number inside the window that has no entry fills its gap and leaves the bounds alone;
        // only a newer number, or the first one, moves them.
        if (!cache->windowValid || !NotAfter(s, cache->endSequence))
        {
            // The oldest number that still fits. With 64 slots, s = 500 gives 437, and s = 10
            // wraps to 65483.
            ZelUint16 first = (ZelUint16)(s - cache->size + 1);
            // The start moves forward only. After a stream start at 490, adding 500 computes 437,
            // and keeping 490 stops packets of the earlier stream from coming back into reach.
            if (!cache->windowValid || Before(cache->startSequence, first))
                cache->startSequence = first;
            cache->windowValid = ZEL_TRUE;
            cache->endSequence = s;
        }
        e = &cache->entries[s % cache->size];
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelPacketCacheLogCategory, "Adding entry, c=%p, seq=%d", (void *)cache,
                       (int)s);
    }
    if (streamStart)
    {
        // Cuts off everything before the stream start, so a lookup no longer returns the previous
        // stream's packets even though their slots are untouched.
        if (Before(cache->startSequence, s))
            cache->startSequence = s;
        e->streamStart = ZEL_TRUE;
    }
    else
        e->streamStart = ZEL_FALSE;
    if (!ZelRtpHeaderAssign(&e->header, header))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelPacketCacheLogCategory,
                       "Error adding RTP Header to cache entry, c=%p, seq=%d", (void *)cache, (int)s);
        // The window may already have moved to s, so the slot is emptied to make a lookup of s
        // return null instead of a partly copied entry.
        EntryReset(e);
        return ZEL_FALSE;
    }
    if (storePayload && payload != NULL)
    {
        if (!ZelMediaPayloadAssign(&e->payload, payload))
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelPacketCacheLogCategory, "Error adding entry, c=%p, seq=%d",
                           (void *)cache, (int)s);
            EntryReset(e);
            return ZEL_FALSE;
        }
        e->state = ZEL_RTP_PACKET_CACHE_CACHED;
    }
    else
    {
        // The slot may still hold the payload of the packet it served before, which must not be
        // kept under the new number.
        ZelMediaPayloadClear(&e->payload);
        e->state = ZEL_RTP_PACKET_CACHE_TRACKED;
    }
    e->sentTime = ZelTimeGetCurrentMonotonicTime();
    // The sender's marks belong to the previous use of the slot and start over. The header's time
    // is set again because the header copy has just overwritten it.
    e->lastRetransmitTime = ZEL_TIME_MAX;
    e->header.time = ZEL_TIME_MAX;
    e->inShaperQueue = ZEL_FALSE;
    e->nacked = ZEL_FALSE;
    return ZEL_TRUE;
}

// The two copies that can fail run before the plain fields. On false the target may be half
// filled, so the caller discards the whole new ring.
static bool EntryCopy(ZelRtpPacketCacheEntry *d, const ZelRtpPacketCacheEntry *s)
{
    if (!ZelRtpHeaderAssign(&d->header, &s->header) || !ZelMediaPayloadAssign(&d->payload, &s->payload))
        return false;
    d->state = s->state;
    d->sentTime = s->sentTime;
    d->lastRetransmitTime = s->lastRetransmitTime;
    d->inShaperQueue = s->inShaperQueue;
    d->nacked = s->nacked;
    d->streamStart = s->streamStart;
    return true;
}

ZelBool ZelRtpPacketCacheSetSize(ZelRtpPacketCache *cache, ZelUint32 size)
{
    if (size == cache->size)
        return ZEL_TRUE;
    // The second comparison is needed after capping: asking for 40000 when the ring already has
    // 32767 slots must not rebuild it.
    size = CapSize(cache, size);
    if (size == cache->size)
        return ZEL_TRUE;
    bool ok;
    ZelRtpPacketCacheEntry *ring = RingCreate(size, cache->allocator, &ok);
    if (!ok)
        return ZEL_FALSE;
    if (cache->windowValid && size != 0)
    {
        // The newest m sequence numbers counted back from the end move to
        // their slots in the new ring; the window's bounds stay.
        ZelUint32 m = size < cache->size ? size : cache->size;
        for (ZelUint32 k = 0; k < m; ++k)
        {
            ZelUint16 s = (ZelUint16)(cache->endSequence - k);
            const ZelRtpPacketCacheEntry *e = ZelRtpPacketCacheGetEntry(cache, s);
            // Numbers with no live entry come back null and are skipped, so stale slots are not
            // carried over.
            if (e != NULL && !EntryCopy(&ring[s % size], e))
            {
                RingFree(ring, size, size, cache->allocator);
                return ZEL_FALSE;
            }
        }
    }
    // The old ring is released only after the last copy has succeeded, which is what keeps the
    // cache unchanged on failure.
    RingFree(cache->entries, cache->size, cache->size, cache->allocator);
    cache->entries = ring;
    cache->size = size;
    // Without slots the old bounds mean nothing; closing the window lets a later growth start from
    // the next packet added.
    if (size == 0)
        cache->windowValid = ZEL_FALSE;
    return ZEL_TRUE;
}

ZelUint32 ZelRtpPacketCacheGetSize(const ZelRtpPacketCache *cache)
{
    return cache->size;
}

ZelUint16 ZelRtpPacketCacheGetStartSequence(const ZelRtpPacketCache *cache)
{
    return cache->startSequence;
}

ZelUint16 ZelRtpPacketCacheGetEndSequence(const ZelRtpPacketCache *cache)
{
    return cache->endSequence;
}
