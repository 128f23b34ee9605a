// RTCP report subpackets: SR, RR, SDES, BYE, APP and the record
// that keeps any other packet type opaque.
#include <string.h>

#include "ZelContainerOps.h"
#include "ZelRtcpInternal.h"
#include "ZelVectorImpl.h"

// Every message goes out at error level under the one RTCP category, so call sites pass just a
// format and its arguments.
#define ZEL_RTCP_LOG_ERROR(...) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, __VA_ARGS__)

// Element vectors ------------------------------------------------------------------------------

namespace {

// An SDES item owns a string, so a vector of items has to copy and destroy each element through
// the item's own functions. CopyConstruct and Assign hand back null when the string could not be
// copied.
struct SdesItemOps
{
    static constexpr bool kPlain = false;
    static ZelRtcpSdesItem *CopyConstruct(ZelRtcpSdesItem *d, const ZelRtcpSdesItem *s)
    {
        return ZelRtcpSdesItemConstructCopy(d, s);
    }
    static ZelRtcpSdesItem *Assign(ZelRtcpSdesItem *d, const ZelRtcpSdesItem *s) { return ZelRtcpSdesItemAssign(d, s); }
    static void Destruct(ZelRtcpSdesItem *e) { ZelRtcpSdesItemDestruct(e); }
};

// A chunk owns a vector of items, so copying one chunk copies a vector whose elements in turn go
// through SdesItemOps. Null again means that the copy failed.
struct SdesChunkOps
{
    static constexpr bool kPlain = false;
    static ZelRtcpSdesChunk *CopyConstruct(ZelRtcpSdesChunk *d, const ZelRtcpSdesChunk *s)
    {
        return ZelRtcpSdesChunkConstructCopy(d, s);
    }
    static ZelRtcpSdesChunk *Assign(ZelRtcpSdesChunk *d, const ZelRtcpSdesChunk *s)
    {
        return ZelRtcpSdesChunkAssign(d, s);
    }
    static void Destruct(ZelRtcpSdesChunk *e) { ZelRtcpSdesChunkDestruct(e); }
};

}  // namespace

// Report blocks hold only numbers and can use the plain element operations. Items and chunks own
// storage and need the two structs above.
ZEL_VECTOR_DEFINE(ZelRtcpReportBlock, ZelPlainOps<ZelRtcpReportBlock>)
ZEL_VECTOR_DEFINE(ZelRtcpSdesItem, SdesItemOps)
ZEL_VECTOR_DEFINE(ZelRtcpSdesChunk, SdesChunkOps)

// Report blocks --------------------------------------------------------------------------------

ZelRtcpReportBlock *ZelRtcpReportBlockConstructDefault(ZelRtcpReportBlock *block)
{
    memset(block, 0, sizeof(*block));
    return block;
}

// Stores a signed count as 24-bit two's complement and clamps what does not fit. For example, -1
// becomes 0xFFFFFF, -9000000 becomes 0x800000 and 9000000 becomes 0x7FFFFF. Clamping is not
// reported: the result is true for every value.
ZelBool ZelRtcpReportBlockSetCumulativeLost(ZelRtcpReportBlock *block, ZelInt32 value)
{
    // The range is tested before the mask is applied, because masking alone would turn a large
    // loss into an unrelated number: -8388609 & 0xFFFFFF is 0x7FFFFF, the largest positive count.
    if (value < -8388608)
        block->cumulativeLost = 0x800000u;
    else if (value < 0)
        block->cumulativeLost = (ZelUint32)value & 0xFFFFFFu;
    else if (value > 8388607)
        block->cumulativeLost = 0x7FFFFFu;
    else
        block->cumulativeLost = (ZelUint32)value;
    return ZEL_TRUE;
}

// Appends six 32-bit words for each block. That is the 24 octets per block which the SR and RR
// length functions count, so a change to the layout must be made in all three places and in the
// reader below.
static ZelBool ZelRtcpWriteReportBlocks(const ZelVector_ZelRtcpReportBlock *blocks, ZelString *network)
{
    for (const ZelRtcpReportBlock *b = blocks->begin; b != blocks->end; ++b)
    {
        // The second word shares two fields: the loss fraction in the top 8 bits and the
        // cumulative count in the low 24. The mask stops a wider count from reaching the fraction.
        // A fraction of 0x40 with a count of -1 gives 0x40FFFFFF.
        if (!ZelRtcpPut32(network, b->ssrc) ||
            !ZelRtcpPut32(network, ((ZelUint32)b->fractionLost << 24) | (b->cumulativeLost & 0xFFFFFFu)) ||
            !ZelRtcpPut32(network, b->extendedHighestSequence) || !ZelRtcpPut32(network, b->jitter) ||
            !ZelRtcpPut32(network, b->lastSr) || !ZelRtcpPut32(network, b->delaySinceLastSr))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Empties blocks and reads count of them at *position.
static ZelBool ZelRtcpReadReportBlocks(ZelVector_ZelRtcpReportBlock *blocks, const ZelString *network,
                                       ZelUint32 *position, ZelUint32 end, ZelUint32 count)
{
    // Records can be filled from a buffer more than once, so blocks from an earlier packet are
    // dropped first. After a failure the vector holds the blocks that were read before it.
    ZelVector_ZelRtcpReportBlockClear(blocks);
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelRtcpReportBlock b;
        ZelUint32 lost;
        if (!ZelRtcpGet32(network, position, end, &b.ssrc) || !ZelRtcpGet32(network, position, end, &lost) ||
            !ZelRtcpGet32(network, position, end, &b.extendedHighestSequence) ||
            !ZelRtcpGet32(network, position, end, &b.jitter) ||
            !ZelRtcpGet32(network, position, end, &b.lastSr) ||
            !ZelRtcpGet32(network, position, end, &b.delaySinceLastSr))
            return ZEL_FALSE;
        // Undoes the packing of the writer. The count stays a raw 24-bit pattern without sign
        // extension, so a loss of -1 is held as 0xFFFFFF, the same form that the setter stores.
        b.fractionLost = (ZelUint8)(lost >> 24);
        b.cumulativeLost = lost & 0xFFFFFFu;
        if (!ZelVector_ZelRtcpReportBlockPushBack(blocks, &b))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The octets from *position to the end of the body.
static ZelBool ZelRtcpTakeRest(ZelString *target, const ZelString *network, ZelUint32 position, ZelUint32 end)
{
    // The length is worked out only when the position lies before the limit. Otherwise the
    // unsigned subtraction would wrap to a huge number, so zero octets are asked for instead.
    ZelUint32 limit = ZelRtcpBodyLimit(network, end);
    return ZelRtcpTakeBytes(target, network, position, position < limit ? limit - position : 0);
}

// SR ---------------------------------------------------------------------------------------------

ZelRtcpSr *ZelRtcpSrConstructDefault(ZelRtcpSr *sr, ZelAllocator *allocator)
{
    // Both containers are built empty on the same allocator and nothing here can report failure.
    // The copying and parsing constructors rely on this: once it has run, the record can be
    // destructed whatever happens next.
    sr->packetType = ZEL_RTCP_PT_SR;
    sr->ssrc = 0;
    sr->ntpTimestamp = 0;
    sr->rtpTimestamp = 0;
    sr->packetCount = 0;
    sr->octetCount = 0;
    ZelVector_ZelRtcpReportBlockConstructDefault(&sr->reportBlocks, allocator);
    ZelStringConstructDefault(&sr->extensions, allocator);
    return sr;
}

// Replaces the contents but keeps the target's own containers. The steps that can fail come first,
// so on a null result the numeric fields are unchanged, although the report blocks may already be
// those of the source.
ZelRtcpSr *ZelRtcpSrAssign(ZelRtcpSr *sr, const ZelRtcpSr *source)
{
    if (sr == source)
        return sr;
    if (ZelVector_ZelRtcpReportBlockAssign(&sr->reportBlocks, &source->reportBlocks) == nullptr ||
        ZelStringAssign(&sr->extensions, &source->extensions) == nullptr)
        return nullptr;
    sr->packetType = ZEL_RTCP_PT_SR;
    sr->ssrc = source->ssrc;
    sr->ntpTimestamp = source->ntpTimestamp;
    sr->rtpTimestamp = source->rtpTimestamp;
    sr->packetCount = source->packetCount;
    sr->octetCount = source->octetCount;
    return sr;
}

ZelRtcpSr *ZelRtcpSrConstructCopy(ZelRtcpSr *sr, const ZelRtcpSr *source, ZelAllocator *allocator)
{
    // The record is built empty and then assigned to, which lets the copy live on the given
    // allocator and leaves a valid object to destruct if the assignment fails.
    ZelRtcpSrConstructDefault(sr, allocator);
    if (ZelRtcpSrAssign(sr, source) == nullptr)
    {
        // After a null result the record has already been destructed, so the caller must not
        // destruct it again.
        ZelRtcpSrDestruct(sr);
        return nullptr;
    }
    return sr;
}

void ZelRtcpSrDestruct(ZelRtcpSr *sr)
{
    ZelVector_ZelRtcpReportBlockDestruct(&sr->reportBlocks);
    ZelStringDestruct(&sr->extensions);
}

// The report blocks and the extensions were constructed with the same allocator, so the vector's
// pointer answers for the whole record.
ZelAllocator *ZelRtcpSrGetAllocator(const ZelRtcpSr *sr)
{
    return sr->reportBlocks.allocator;
}

// The 28 fixed octets are the 4 of the common header, 4 of SSRC, 8 of NTP timestamp and 4 each for
// the RTP timestamp, packet count and octet count. Two report blocks and 8 octets of extensions
// give 28 + 48 + 8 = 84.
ZelUint32 ZelRtcpSrGetPacketLength(const ZelRtcpSr *sr)
{
    return 28 + 24 * ZelVector_ZelRtcpReportBlockSize(&sr->reportBlocks) + ZelStringLength(&sr->extensions);
}

// The header comes first and carries the block count and the full length, so the length function
// must agree with exactly what the following calls append. The 64-bit NTP timestamp goes out as
// two words, high half first. The chain stops at the first call that fails.
ZelBool ZelRtcpSrWritePacket(const ZelRtcpSr *sr, ZelString *network, ZelBool padding)
{
    ZelUint32 blocks = ZelVector_ZelRtcpReportBlockSize(&sr->reportBlocks);
    return ZelRtcpPutHeader(network, padding, blocks, ZEL_RTCP_PT_SR, ZelRtcpSrGetPacketLength(sr)) &&
           ZelRtcpPut32(network, sr->ssrc) && ZelRtcpPut32(network, (ZelUint32)(sr->ntpTimestamp >> 32)) &&
           ZelRtcpPut32(network, (ZelUint32)sr->ntpTimestamp) &&
           ZelRtcpPut32(network, sr->rtpTimestamp) && ZelRtcpPut32(network, sr->packetCount) &&
           ZelRtcpPut32(network, sr->octetCount) && ZelRtcpWriteReportBlocks(&sr->reportBlocks, network) &&
           ZelRtcpPutString(network, &sr->extensions);
}

// Expects start to be just past the common header, since the first word read is the SSRC. The
// packet type argument is ignored and count is the number of report blocks. Fields are written
// straight into the record, so a failure can leave it holding a mix of old and new values.
ZelBool ZelRtcpSrAssignFromBuffer(ZelRtcpSr *sr, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                  ZelInt32, ZelUint32 count)
{
    ZelUint32 position = start;
    ZelUint32 high, low;
    if (!ZelRtcpGet32(network, &position, end, &sr->ssrc) || !ZelRtcpGet32(network, &position, end, &high) ||
        !ZelRtcpGet32(network, &position, end, &low) ||
        !ZelRtcpGet32(network, &position, end, &sr->rtpTimestamp) ||
        !ZelRtcpGet32(network, &position, end, &sr->packetCount) ||
        !ZelRtcpGet32(network, &position, end, &sr->octetCount))
        return ZEL_FALSE;
    sr->packetType = ZEL_RTCP_PT_SR;
    // The high word is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. The words 1 and 2 give 0x100000002.
    sr->ntpTimestamp = ((ZelUint64)high << 32) | low;
    // The blocks must be read before the extensions, because reading them moves the position to
    // where the extensions begin. Whatever is left of the body after count blocks is kept as
    // extensions.
    return ZelRtcpReadReportBlocks(&sr->reportBlocks, network, &position, end, count) &&
           ZelRtcpTakeRest(&sr->extensions, network, position, end);
}

// Builds an empty record and parses into it. On false the record has been destructed again, so the
// caller owns something only after true.
ZelBool ZelRtcpSrConstructFromBuffer(ZelRtcpSr *sr, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                     ZelInt32 packetType, ZelUint32 count, ZelAllocator *allocator)
{
    ZelRtcpSrConstructDefault(sr, allocator);
    if (!ZelRtcpSrAssignFromBuffer(sr, network, start, end, packetType, count))
    {
        ZelRtcpSrDestruct(sr);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelRtcpSrAddReportBlock(ZelRtcpSr *sr, const ZelRtcpReportBlock *block)
{
    return ZelVector_ZelRtcpReportBlockPushBack(&sr->reportBlocks, block);
}

ZelBool ZelRtcpSrSetExtensions(ZelRtcpSr *sr, const ZelString *extensions)
{
    return ZelStringAssign(&sr->extensions, extensions) != nullptr;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpSr, sr)

// RR ---------------------------------------------------------------------------------------------

ZelRtcpRr *ZelRtcpRrConstructDefault(ZelRtcpRr *rr, ZelAllocator *allocator)
{
    // Has the same empty, destructible starting state as an SR, without the sender's timestamps
    // and counters.
    rr->packetType = ZEL_RTCP_PT_RR;
    rr->ssrc = 0;
    ZelVector_ZelRtcpReportBlockConstructDefault(&rr->reportBlocks, allocator);
    ZelStringConstructDefault(&rr->extensions, allocator);
    return rr;
}

// Follows the SR order: the containers, which can fail, come before the SSRC, so a null result
// leaves the old SSRC in place.
ZelRtcpRr *ZelRtcpRrAssign(ZelRtcpRr *rr, const ZelRtcpRr *source)
{
    if (rr == source)
        return rr;
    if (ZelVector_ZelRtcpReportBlockAssign(&rr->reportBlocks, &source->reportBlocks) == nullptr ||
        ZelStringAssign(&rr->extensions, &source->extensions) == nullptr)
        return nullptr;
    rr->packetType = ZEL_RTCP_PT_RR;
    rr->ssrc = source->ssrc;
    return rr;
}

ZelRtcpRr *ZelRtcpRrConstructCopy(ZelRtcpRr *rr, const ZelRtcpRr *source, ZelAllocator *allocator)
{
    // Starting from an empty record means the destruct on the failure path works on constructed
    // containers, even when the very first copy fails.
    ZelRtcpRrConstructDefault(rr, allocator);
    if (ZelRtcpRrAssign(rr, source) == nullptr)
    {
        ZelRtcpRrDestruct(rr);
        return nullptr;
    }
    return rr;
}

void ZelRtcpRrDestruct(ZelRtcpRr *rr)
{
    ZelVector_ZelRtcpReportBlockDestruct(&rr->reportBlocks);
    ZelStringDestruct(&rr->extensions);
}

ZelAllocator *ZelRtcpRrGetAllocator(const ZelRtcpRr *rr)
{
    return rr->reportBlocks.allocator;
}

// The fixed part is 8 octets, the common header and the SSRC. Three report blocks without
// extensions give 8 + 72 = 80.
ZelUint32 ZelRtcpRrGetPacketLength(const ZelRtcpRr *rr)
{
    return 8 + 24 * ZelVector_ZelRtcpReportBlockSize(&rr->reportBlocks) + ZelStringLength(&rr->extensions);
}

// Uses the same block writer as the SR. Only the fixed part before the blocks differs, so the
// blocks start right after the SSRC.
ZelBool ZelRtcpRrWritePacket(const ZelRtcpRr *rr, ZelString *network, ZelBool padding)
{
    ZelUint32 blocks = ZelVector_ZelRtcpReportBlockSize(&rr->reportBlocks);
    return ZelRtcpPutHeader(network, padding, blocks, ZEL_RTCP_PT_RR, ZelRtcpRrGetPacketLength(rr)) &&
           ZelRtcpPut32(network, rr->ssrc) && ZelRtcpWriteReportBlocks(&rr->reportBlocks, network) &&
           ZelRtcpPutString(network, &rr->extensions);
}

// Only the SSRC stands before the report blocks here. As with an SR, start must be just past the
// common header, and the octets after count blocks become the extensions.
ZelBool ZelRtcpRrAssignFromBuffer(ZelRtcpRr *rr, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                  ZelInt32, ZelUint32 count)
{
    ZelUint32 position = start;
    if (!ZelRtcpGet32(network, &position, end, &rr->ssrc))
        return ZEL_FALSE;
    rr->packetType = ZEL_RTCP_PT_RR;
    return ZelRtcpReadReportBlocks(&rr->reportBlocks, network, &position, end, count) &&
           ZelRtcpTakeRest(&rr->extensions, network, position, end);
}

ZelBool ZelRtcpRrConstructFromBuffer(ZelRtcpRr *rr, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                     ZelInt32 packetType, ZelUint32 count, ZelAllocator *allocator)
{
    // The record exists from here on, so a failed parse has to destruct it before false is
    // returned.
    ZelRtcpRrConstructDefault(rr, allocator);
    if (!ZelRtcpRrAssignFromBuffer(rr, network, start, end, packetType, count))
    {
        ZelRtcpRrDestruct(rr);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelRtcpRrAddReportBlock(ZelRtcpRr *rr, const ZelRtcpReportBlock *block)
{
    return ZelVector_ZelRtcpReportBlockPushBack(&rr->reportBlocks, block);
}

ZelBool ZelRtcpRrSetExtensions(ZelRtcpRr *rr, const ZelString *extensions)
{
    return ZelStringAssign(&rr->extensions, extensions) != nullptr;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpRr, rr)

// SDES items and chunks ---------------------------------------------------------------------------

ZelRtcpSdesItem *ZelRtcpSdesItemConstruct(ZelRtcpSdesItem *item, ZelInt32 type, const char *value,
                                          ZelUint32 length, ZelAllocator *allocator)
{
    // The string is the only part that can fail. On null the item counts as not constructed, and
    // ZelRtcpSdesChunkAddItem accordingly returns without destructing it.
    item->type = type;
    if (ZelStringConstructCStrLen(&item->value, value, length, allocator) == nullptr)
        return nullptr;
    return item;
}

// Works on raw storage, unlike the assign function below, which needs an item whose string is
// already constructed. On null nothing is destructed here.
ZelRtcpSdesItem *ZelRtcpSdesItemConstructCopy(ZelRtcpSdesItem *item, const ZelRtcpSdesItem *source)
{
    item->type = source->type;
    if (ZelStringConstructCopy(&item->value, &source->value) == nullptr)
        return nullptr;
    return item;
}

// The type is changed only after the string has been assigned, so a failed assignment does not
// pair the new type with the old value.
ZelRtcpSdesItem *ZelRtcpSdesItemAssign(ZelRtcpSdesItem *item, const ZelRtcpSdesItem *source)
{
    if (ZelStringAssign(&item->value, &source->value) == nullptr)
        return nullptr;
    item->type = source->type;
    return item;
}

void ZelRtcpSdesItemDestruct(ZelRtcpSdesItem *item)
{
    ZelStringDestruct(&item->value);
}

// Starts with an empty item vector and cannot report failure. Items added later use the allocator
// passed here, since ZelRtcpSdesChunkAddItem takes it from the vector.
ZelRtcpSdesChunk *ZelRtcpSdesChunkConstruct(ZelRtcpSdesChunk *chunk, ZelUint32 ssrc, ZelAllocator *allocator)
{
    chunk->ssrc = ssrc;
    ZelVector_ZelRtcpSdesItemConstructDefault(&chunk->items, allocator);
    return chunk;
}

ZelRtcpSdesChunk *ZelRtcpSdesChunkConstructCopy(ZelRtcpSdesChunk *chunk, const ZelRtcpSdesChunk *source)
{
    chunk->ssrc = source->ssrc;
    if (ZelVector_ZelRtcpSdesItemConstructCopy(&chunk->items, &source->items) == nullptr)
        return nullptr;
    return chunk;
}

// Items first, SSRC last: after a failure the chunk still carries its old SSRC.
ZelRtcpSdesChunk *ZelRtcpSdesChunkAssign(ZelRtcpSdesChunk *chunk, const ZelRtcpSdesChunk *source)
{
    if (ZelVector_ZelRtcpSdesItemAssign(&chunk->items, &source->items) == nullptr)
        return nullptr;
    chunk->ssrc = source->ssrc;
    return chunk;
}

void ZelRtcpSdesChunkDestruct(ZelRtcpSdesChunk *chunk)
{
    ZelVector_ZelRtcpSdesItemDestruct(&chunk->items);
}

// Builds a temporary item on the chunk's allocator and lets the vector copy it.
ZelBool ZelRtcpSdesChunkAddItem(ZelRtcpSdesChunk *chunk, ZelInt32 type, const char *value, ZelUint32 length)
{
    ZelRtcpSdesItem item;
    if (ZelRtcpSdesItemConstruct(&item, type, value, length, chunk->items.allocator) == nullptr)
        return ZEL_FALSE;
    ZelBool ok = ZelVector_ZelRtcpSdesItemPushBack(&chunk->items, &item);
    // The vector holds its own copy by now, so the temporary is destructed whether or not the push
    // worked. The result is kept in ok because this has to happen before returning.
    ZelRtcpSdesItemDestruct(&item);
    return ok;
}

// SDES -------------------------------------------------------------------------------------------

ZelRtcpSdes *ZelRtcpSdesConstructDefault(ZelRtcpSdes *sdes, ZelAllocator *allocator)
{
    sdes->packetType = ZEL_RTCP_PT_SDES;
    ZelVector_ZelRtcpSdesChunkConstructDefault(&sdes->chunks, allocator);
    return sdes;
}

ZelRtcpSdes *ZelRtcpSdesAssign(ZelRtcpSdes *sdes, const ZelRtcpSdes *source)
{
    if (sdes == source)
        return sdes;
    // This one call copies deeply: the chunks, their items and the strings of the items. Any
    // failed copy below shows up here as null.
    if (ZelVector_ZelRtcpSdesChunkAssign(&sdes->chunks, &source->chunks) == nullptr)
        return nullptr;
    sdes->packetType = ZEL_RTCP_PT_SDES;
    return sdes;
}

ZelRtcpSdes *ZelRtcpSdesConstructCopy(ZelRtcpSdes *sdes, const ZelRtcpSdes *source, ZelAllocator *allocator)
{
    // The same pattern as for the other records: an empty record on the given allocator, then an
    // assignment, then a destruct if that fails.
    ZelRtcpSdesConstructDefault(sdes, allocator);
    if (ZelRtcpSdesAssign(sdes, source) == nullptr)
    {
        ZelRtcpSdesDestruct(sdes);
        return nullptr;
    }
    return sdes;
}

void ZelRtcpSdesDestruct(ZelRtcpSdes *sdes)
{
    ZelVector_ZelRtcpSdesChunkDestruct(&sdes->chunks);
}

ZelAllocator *ZelRtcpSdesGetAllocator(const ZelRtcpSdes *sdes)
{
    return sdes->chunks.allocator;
}

// Octets of a chunk after its SSRC before the padding: the items and the
// ending zero octet.
static ZelUint32 ZelRtcpSdesChunkItemOctets(const ZelRtcpSdesChunk *chunk)
{
    // Starts at 1 for the ending zero octet. Each item adds a type octet, a length octet and its
    // value, so one item with a 5-octet value gives 1 + 2 + 5 = 8.
    ZelUint32 octets = 1;
    for (const ZelRtcpSdesItem *item = chunk->items.begin; item != chunk->items.end; ++item)
        octets += 2 + ZelStringLength(&item->value);
    return octets;
}

// Every chunk is rounded up to 32 bits by itself, not just the packet as a whole. A chunk with one
// 6-octet value takes 4 + 9 = 13, rounded to 16, which makes a packet of 20 with the header. A
// chunk without items still takes 8.
ZelUint32 ZelRtcpSdesGetPacketLength(const ZelRtcpSdes *sdes)
{
    ZelUint32 length = 4;
    for (const ZelRtcpSdesChunk *chunk = sdes->chunks.begin; chunk != sdes->chunks.end; ++chunk)
        length += (4 + ZelRtcpSdesChunkItemOctets(chunk) + 3) & ~3u;
    return length;
}

// Writes the chunks in vector order, each with its SSRC, its items and then its zeros. The header
// needs the total length up front, so the zeros written below must match the rounding in
// ZelRtcpSdesGetPacketLength.
ZelBool ZelRtcpSdesWritePacket(const ZelRtcpSdes *sdes, ZelString *network, ZelBool padding)
{
    if (!ZelRtcpPutHeader(network, padding, ZelVector_ZelRtcpSdesChunkSize(&sdes->chunks), ZEL_RTCP_PT_SDES,
                             ZelRtcpSdesGetPacketLength(sdes)))
        return ZEL_FALSE;
    for (const ZelRtcpSdesChunk *chunk = sdes->chunks.begin; chunk != sdes->chunks.end; ++chunk)
    {
        if (!ZelRtcpPut32(network, chunk->ssrc))
            return ZEL_FALSE;
        for (const ZelRtcpSdesItem *item = chunk->items.begin; item != chunk->items.end; ++item)
        {
            if (!ZelRtcpPut8(network, (ZelUint32)item->type) ||
                !ZelRtcpPut8(network, ZelStringLength(&item->value)) ||
                !ZelRtcpPutString(network, &item->value))
                return ZEL_FALSE;
        }
        ZelUint32 octets = ZelRtcpSdesChunkItemOctets(chunk);
        // Counts the ending zero and the padding together. With 9 octets, 8 of items and the
        // ending zero, the rounded size is 12, so 1 + 3 = 4 zeros follow the 8 item octets. With 8
        // octets just the ending zero is written. Leaving out the SSRC does not change the
        // rounding, as it is itself 4 octets.
        ZelUint32 zeros = 1 + (((octets + 3) & ~3u) - octets);
        if (ZelStringAppendN(network, zeros, '\0') == nullptr)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The record at index of a vector, reused when present, else a new empty one
// appended (which allocates only when the vector grows).
static ZelRtcpSdesChunk *ZelRtcpSdesChunkAt(ZelVector_ZelRtcpSdesChunk *chunks, ZelUint32 index)
{
    // A reused chunk still has its old SSRC and items. The caller must overwrite them, which
    // ZelRtcpSdesAssignFromBuffer does through its SSRC read and ZelRtcpSdesReadItems.
    if (index < ZelVector_ZelRtcpSdesChunkSize(chunks))
        return chunks->begin + index;
    ZelRtcpSdesChunk empty;
    ZelRtcpSdesChunkConstruct(&empty, 0, chunks->allocator);
    ZelBool ok = ZelVector_ZelRtcpSdesChunkPushBack(chunks, &empty);
    ZelRtcpSdesChunkDestruct(&empty);
    // The address is taken from the vector after the push, because growing may move the elements.
    // For the same reason a pointer obtained earlier must not be used after another call.
    return ok ? chunks->end - 1 : nullptr;
}

// Does for items what the function above does for chunks. A reused item keeps its old type and
// value until the caller replaces them, but its string object can be filled again.
static ZelRtcpSdesItem *ZelRtcpSdesItemAt(ZelVector_ZelRtcpSdesItem *items, ZelUint32 index)
{
    if (index < ZelVector_ZelRtcpSdesItemSize(items))
        return items->begin + index;
    ZelRtcpSdesItem empty;
    // The fields are set by hand because an empty string can be built without the failure check
    // that ZelRtcpSdesItemConstruct needs.
    empty.type = 0;
    ZelStringConstructDefault(&empty.value, items->allocator);
    ZelBool ok = ZelVector_ZelRtcpSdesItemPushBack(items, &empty);
    ZelRtcpSdesItemDestruct(&empty);
    return ok ? items->end - 1 : nullptr;
}

// Reads one chunk's items from *position (just after its SSRC) up to and
// including the ending zero octet. Items of a type above 8 are skipped; a
// chunk without items is accepted.
static ZelBool ZelRtcpSdesReadItems(ZelRtcpSdesChunk *chunk, const ZelString *network, ZelUint32 *position,
                                    ZelUint32 end)
{
    // Counts the items stored, not those seen, and doubles as the index of the next slot. A
    // skipped item therefore leaves no gap.
    ZelUint32 kept = 0;
    for (;;)
    {
        ZelUint8 type;
        // Running out of octets before a zero type octet is a failure, so a chunk has to contain
        // its ending zero.
        if (!ZelRtcpGet8(network, position, end, &type))
            return ZEL_FALSE;
        if (type == 0)
            break;
        ZelUint8 length;
        if (!ZelRtcpGet8(network, position, end, &length))
            return ZEL_FALSE;
        ZelUint32 valueEnd = *position + length;
        // A value that ends exactly at the end is refused too, since at least one octet must
        // remain for the ending zero. With the position at 15 and the end at 20, a length of 4
        // passes and a length of 5 fails. The second test applies the same rule to the octets
        // really present in the string.
        if (valueEnd >= end || valueEnd >= ZelStringLength(network))
            return ZEL_FALSE;
        if (type <= ZEL_RTCP_SDES_PRIV)
        {
            // The pointer is fetched anew for each item and used only until the next one, as
            // adding an item may move the vector's storage.
            ZelRtcpSdesItem *item = ZelRtcpSdesItemAt(&chunk->items, kept);
            if (item == nullptr || !ZelRtcpTakeBytes(&item->value, network, *position, length))
                return ZEL_FALSE;
            item->type = type;
            kept++;
        }
        *position = valueEnd;
    }
    // Drops items left over from an earlier, longer chunk. The vector already holds at least kept
    // items, so this call never has to add any and needs no fill value.
    return ZelVector_ZelRtcpSdesItemResize(&chunk->items, kept, nullptr);
}

// Parses into the existing chunks and items so that their storage can be used again. False may
// leave the record partly overwritten, with old chunks still at the end.
ZelBool ZelRtcpSdesAssignFromBuffer(ZelRtcpSdes *sdes, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                    ZelInt32, ZelUint32 count)
{
    sdes->packetType = ZEL_RTCP_PT_SDES;
    if (count == 0)
    {
        ZelVector_ZelRtcpSdesChunkClear(&sdes->chunks);
        // With no chunks announced the body must be empty; any octet in it makes the packet
        // invalid.
        return start == end;
    }
    ZelUint32 position = start;
    for (ZelUint32 c = 0; c < count; c++)
    {
        ZelRtcpSdesChunk *chunk = ZelRtcpSdesChunkAt(&sdes->chunks, c);
        if (chunk == nullptr || !ZelRtcpGet32(network, &position, end, &chunk->ssrc))
            return ZEL_FALSE;
        // Remembered because padding is measured from here. The SSRC before it is 4 octets long,
        // so it does not affect the rounding.
        ZelUint32 itemsStart = position;
        if (!ZelRtcpSdesReadItems(chunk, network, &position, end))
            return ZEL_FALSE;
        // The chunk ends at the next 32-bit boundary counted from its items.
        ZelUint64 padded = itemsStart + (((ZelUint64)position - itemsStart + 3) & ~(ZelUint64)3);
        // The sum is done in 64 bits, so rounding up near the 32-bit limit cannot wrap and slip
        // past this test. With items starting at 12 and reading stopped at 21, the 9 octets round
        // to 12 and the chunk ends at 24. The padding octets are not looked at.
        if (padded > end)
            return ZEL_FALSE;
        position = (ZelUint32)padded;
    }
    // Removes chunks that remain from an earlier packet with more of them. At this point at least
    // count chunks exist, so the vector is never extended here.
    if (!ZelVector_ZelRtcpSdesChunkResize(&sdes->chunks, count, nullptr))
        return ZEL_FALSE;
    // The chunks must fill the body exactly. Octets left after the last chunk make the parse fail.
    return position == end;
}

ZelBool ZelRtcpSdesConstructFromBuffer(ZelRtcpSdes *sdes, const ZelString *network, ZelUint32 start,
                                       ZelUint32 end, ZelInt32 packetType, ZelUint32 count,
                                       ZelAllocator *allocator)
{
    // Parsing into a fresh record means there is nothing to reuse, so every chunk and item is
    // appended through the helpers above.
    ZelRtcpSdesConstructDefault(sdes, allocator);
    if (!ZelRtcpSdesAssignFromBuffer(sdes, network, start, end, packetType, count))
    {
        ZelRtcpSdesDestruct(sdes);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelRtcpSdesAddChunk(ZelRtcpSdes *sdes, const ZelRtcpSdesChunk *chunk)
{
    return ZelVector_ZelRtcpSdesChunkPushBack(&sdes->chunks, chunk);
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpSdes, sdes)

// PRIV items -------------------------------------------------------------------------------------

ZelRtcpSdesPriv *ZelRtcpSdesPrivConstructFromItem(ZelRtcpSdesPriv *priv, const ZelRtcpSdesItem *item)
{
    // Splits an item value into a length octet, a prefix and the remaining value. The octets 3 a b
    // c x y give the prefix abc and the value xy. Fewer than 2 octets are refused before anything
    // is constructed, and the item's type is not examined.
    ZelUint32 length = ZelStringLength(&item->value);
    if (length < 2)
        return nullptr;
    ZelAllocator *allocator = ZelStringGetAllocator(&item->value);
    const ZelUint8 *bytes = ZelRtcpBytes(&item->value);
    ZelUint32 prefixLength = bytes[0];
    // A prefix length past the value is cut at its end.
    ZelUint32 prefixEnd = 1 + prefixLength < length ? 1 + prefixLength : length;
    // Keeps the length octet as it was received, even when the prefix was cut. With 9 a b c x y
    // the prefix is abcxy, the value is empty and 9 is stored, so ZelRtcpSdesPrivWriteItem
    // reproduces the same octets.
    priv->prefixLength = (ZelUint8)prefixLength;
    if (ZelStringConstructSubstring(&priv->prefix, &item->value, 1, prefixEnd - 1, allocator) == nullptr)
        return nullptr;
    if (ZelStringConstructSubstring(&priv->value, &item->value, prefixEnd, length - prefixEnd, allocator) == nullptr)
    {
        // The prefix was already constructed, and a caller that gets null will not destruct it.
        ZelStringDestruct(&priv->prefix);
        return nullptr;
    }
    return priv;
}

void ZelRtcpSdesPrivDestruct(ZelRtcpSdesPriv *priv)
{
    ZelStringDestruct(&priv->prefix);
    ZelStringDestruct(&priv->value);
}

// Rebuilds the item's value in place and leaves the item's type to the caller. The stored
// prefixLength is written as it is, not computed from the prefix. A failed append leaves the value
// incomplete.
ZelBool ZelRtcpSdesPrivWriteItem(const ZelRtcpSdesPriv *priv, ZelRtcpSdesItem *item)
{
    ZelRtcpStringClear(&item->value);
    return ZelStringAppendChar(&item->value, (char)priv->prefixLength) != nullptr &&
           ZelStringAppend(&item->value, &priv->prefix) != nullptr &&
           ZelStringAppend(&item->value, &priv->value) != nullptr;
}

// BYE --------------------------------------------------------------------------------------------

static const char kByeSourcesMessage[] = "Number of sources for bye subpacket is not in the range 1 -- 31.";
// Shared by the full constructor and the setter, which enforce the same limit.
static const char kByeReasonMessage[] = "Length of bye subpacket reason is greater than 255";

// The upper bound matches the 5-bit count field of the RTCP header. This rule covers building and
// writing only; the parser also accepts a count of 0.
static ZelBool ZelRtcpByeSourceCountValid(ZelUint32 count)
{
    return count >= 1 && count <= 31;
}

ZelRtcpBye *ZelRtcpByeConstructDefault(ZelRtcpBye *bye, ZelAllocator *allocator)
{
    bye->packetType = ZEL_RTCP_PT_BYE;
    ZelVector_ZelUint32ConstructDefault(&bye->sources, allocator);
    ZelStringConstructDefault(&bye->reason, allocator);
    return bye;
}

ZelRtcpBye *ZelRtcpByeConstructFull(ZelRtcpBye *bye, const ZelVector_ZelUint32 *sources, const ZelString *reason,
                                    ZelAllocator *allocator)
{
    // Both arguments are checked before anything is constructed, so a refusal leaves the storage
    // untouched. After a failed copy further down the record is destructed again. In either case
    // null means that there is nothing to destruct.
    if (!ZelRtcpByeSourceCountValid(ZelVector_ZelUint32Size(sources)))
    {
        ZEL_RTCP_LOG_ERROR("%s", kByeSourcesMessage);
        return nullptr;
    }
    // The reason is preceded on the wire by a single length octet, which can express at most 255.
    if (ZelStringLength(reason) > 255)
    {
        ZEL_RTCP_LOG_ERROR("%s", kByeReasonMessage);
        return nullptr;
    }
    ZelRtcpByeConstructDefault(bye, allocator);
    if (ZelVector_ZelUint32Assign(&bye->sources, sources) == nullptr ||
        ZelStringAssign(&bye->reason, reason) == nullptr)
    {
        ZelRtcpByeDestruct(bye);
        return nullptr;
    }
    return bye;
}

// Copies without testing the source count, so a parsed BYE with no sources can be copied even
// though it cannot be written.
ZelRtcpBye *ZelRtcpByeAssign(ZelRtcpBye *bye, const ZelRtcpBye *source)
{
    if (bye == source)
        return bye;
    if (ZelVector_ZelUint32Assign(&bye->sources, &source->sources) == nullptr ||
        ZelStringAssign(&bye->reason, &source->reason) == nullptr)
        return nullptr;
    bye->packetType = ZEL_RTCP_PT_BYE;
    return bye;
}

ZelRtcpBye *ZelRtcpByeConstructCopy(ZelRtcpBye *bye, const ZelRtcpBye *source, ZelAllocator *allocator)
{
    ZelRtcpByeConstructDefault(bye, allocator);
    if (ZelRtcpByeAssign(bye, source) == nullptr)
    {
        ZelRtcpByeDestruct(bye);
        return nullptr;
    }
    return bye;
}

void ZelRtcpByeDestruct(ZelRtcpBye *bye)
{
    ZelVector_ZelUint32Destruct(&bye->sources);
    ZelStringDestruct(&bye->reason);
}

ZelAllocator *ZelRtcpByeGetAllocator(const ZelRtcpBye *bye)
{
    return bye->sources.allocator;
}

// Gives the zeros that bring the length octet plus the reason to a multiple of 4. A reason of 5
// octets needs 2, as 1 + 5 + 2 = 8. A length such as 3 already fits and is handled apart, since
// the formula would give 4 instead of 0. An empty reason gives 3.
static ZelUint32 ZelRtcpByeReasonZeros(ZelUint32 reasonLength)
{
    return (reasonLength & 3) == 3 ? 0 : 4 - ((reasonLength + 1) & 3);
}

// Returns 0 when the source count is not valid. A real BYE takes at least 8 octets, so 0 cannot be
// mistaken for a length. Two sources and a 5-octet reason give 4 + 8 + 1 + 5 + 2 = 20.
ZelUint32 ZelRtcpByeGetPacketLength(const ZelRtcpBye *bye)
{
    ZelUint32 sources = ZelVector_ZelUint32Size(&bye->sources);
    if (!ZelRtcpByeSourceCountValid(sources))
    {
        ZEL_RTCP_LOG_ERROR("%s", kByeSourcesMessage);
        return 0;
    }
    ZelUint32 length = 4 + 4 * sources;
    ZelUint32 reason = ZelStringLength(&bye->reason);
    // An empty reason is left out completely, including its length octet.
    if (reason > 0)
        length += 1 + reason + ZelRtcpByeReasonZeros(reason);
    return length;
}

ZelBool ZelRtcpByeWritePacket(const ZelRtcpBye *bye, ZelString *network, ZelBool padding)
{
    // Doubles as the check of the source count, so an invalid record is refused before any octet
    // is appended. The error has then already been logged.
    ZelUint32 length = ZelRtcpByeGetPacketLength(bye);
    if (length == 0)
        return ZEL_FALSE;
    if (!ZelRtcpPutHeader(network, padding, ZelVector_ZelUint32Size(&bye->sources), ZEL_RTCP_PT_BYE, length))
        return ZEL_FALSE;
    for (const ZelUint32 *s = bye->sources.begin; s != bye->sources.end; ++s)
        if (!ZelRtcpPut32(network, *s))
            return ZEL_FALSE;
    ZelUint32 reason = ZelStringLength(&bye->reason);
    if (reason == 0)
        return ZEL_TRUE;
    // The zeros come from the same helper as in the length function, which keeps the header's
    // length and the octets written in step.
    return ZelRtcpPut8(network, reason) && ZelRtcpPutString(network, &bye->reason) &&
           ZelStringAppendN(network, ZelRtcpByeReasonZeros(reason), '\0') != nullptr;
}

ZelBool ZelRtcpByeAssignFromBuffer(ZelRtcpBye *bye, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                   ZelInt32, ZelUint32 count)
{
    // A source count of 0 is valid (RFC 3550 6.6).
    bye->packetType = ZEL_RTCP_PT_BYE;
    // The sources are appended one by one below, so those of an earlier packet have to go first.
    ZelVector_ZelUint32Clear(&bye->sources);
    ZelUint32 position = start;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelUint32 ssrc;
        if (!ZelRtcpGet32(network, &position, end, &ssrc) || !ZelVector_ZelUint32PushBack(&bye->sources, &ssrc))
            return ZEL_FALSE;
    }
    // A body that ends after the sources has no reason. The old reason is cleared so that a reused
    // record does not keep it.
    if (position == end)
    {
        ZelRtcpStringClear(&bye->reason);
        return ZEL_TRUE;
    }
    ZelUint8 reasonLength;
    if (!ZelRtcpGet8(network, &position, end, &reasonLength))
        return ZEL_FALSE;
    // The rest of the body must be exactly the reason and its zeros. A length octet of 5 calls for
    // 7 more octets; 5 or 8 are refused. A length octet of 0 is accepted if 3 octets follow. The
    // values of the padding octets are not checked.
    ZelUint32 expected = reasonLength + ZelRtcpByeReasonZeros(reasonLength);
    if (end - position != expected || end > ZelStringLength(network))
        return ZEL_FALSE;
    return ZelRtcpTakeBytes(&bye->reason, network, position, reasonLength);
}

ZelBool ZelRtcpByeConstructFromBuffer(ZelRtcpBye *bye, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                      ZelInt32 packetType, ZelUint32 count, ZelAllocator *allocator)
{
    // The record may come out with no sources. It is then valid to read and copy, but
    // ZelRtcpByeWritePacket refuses it until sources are set.
    ZelRtcpByeConstructDefault(bye, allocator);
    if (!ZelRtcpByeAssignFromBuffer(bye, network, start, end, packetType, count))
    {
        ZelRtcpByeDestruct(bye);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Replaces the whole list. A list of a wrong size is logged and refused before the old one is
// touched.
ZelBool ZelRtcpByeSetSources(ZelRtcpBye *bye, const ZelVector_ZelUint32 *sources)
{
    if (!ZelRtcpByeSourceCountValid(ZelVector_ZelUint32Size(sources)))
    {
        ZEL_RTCP_LOG_ERROR("%s", kByeSourcesMessage);
        return ZEL_FALSE;
    }
    return ZelVector_ZelUint32Assign(&bye->sources, sources) != nullptr;
}

// An empty reason is allowed and makes the writer leave the reason part out. One that is too long
// leaves the old reason as it was.
ZelBool ZelRtcpByeSetReason(ZelRtcpBye *bye, const ZelString *reason)
{
    if (ZelStringLength(reason) > 255)
    {
        ZEL_RTCP_LOG_ERROR("%s", kByeReasonMessage);
        return ZEL_FALSE;
    }
    return ZelStringAssign(&bye->reason, reason) != nullptr;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpBye, bye)

// APP --------------------------------------------------------------------------------------------

ZelRtcpApp *ZelRtcpAppConstructDefault(ZelRtcpApp *app, ZelAllocator *allocator)
{
    // The name starts out empty, not as 4 octets. The length function and the writer both use its
    // real length, so they agree with each other even before a name is set.
    app->packetType = ZEL_RTCP_PT_APP;
    app->ssrc = 0;
    ZelStringConstructDefault(&app->name, allocator);
    ZelStringConstructDefault(&app->data, allocator);
    return app;
}

// The strings are assigned before the SSRC. A failure on the data can thus leave the new name next
// to the old SSRC and data.
ZelRtcpApp *ZelRtcpAppAssign(ZelRtcpApp *app, const ZelRtcpApp *source)
{
    if (app == source)
        return app;
    if (ZelStringAssign(&app->name, &source->name) == nullptr || ZelStringAssign(&app->data, &source->data) == nullptr)
        return nullptr;
    app->packetType = ZEL_RTCP_PT_APP;
    app->ssrc = source->ssrc;
    return app;
}

ZelRtcpApp *ZelRtcpAppConstructFull(ZelRtcpApp *app, ZelUint32 ssrc, const ZelString *name, const ZelString *data,
                                    ZelAllocator *allocator)
{
    // Checked before construction, so a wrong name needs no cleanup. The length is in octets and
    // must be exactly 4. The data may have any length, as the writer pads it.
    if (ZelStringLength(name) != 4)
    {
        ZEL_RTCP_LOG_ERROR("Length of application name is not equal to 4");
        return nullptr;
    }
    ZelRtcpAppConstructDefault(app, allocator);
    app->ssrc = ssrc;
    if (ZelStringAssign(&app->name, name) == nullptr || ZelStringAssign(&app->data, data) == nullptr)
    {
        ZelRtcpAppDestruct(app);
        return nullptr;
    }
    return app;
}

ZelRtcpApp *ZelRtcpAppConstructCopy(ZelRtcpApp *app, const ZelRtcpApp *source, ZelAllocator *allocator)
{
    ZelRtcpAppConstructDefault(app, allocator);
    if (ZelRtcpAppAssign(app, source) == nullptr)
    {
        ZelRtcpAppDestruct(app);
        return nullptr;
    }
    return app;
}

void ZelRtcpAppDestruct(ZelRtcpApp *app)
{
    ZelStringDestruct(&app->name);
    ZelStringDestruct(&app->data);
}

ZelAllocator *ZelRtcpAppGetAllocator(const ZelRtcpApp *app)
{
    return ZelStringGetAllocator(&app->data);
}

// Counts the header and SSRC as 8 octets, adds both strings and rounds up to 32 bits. A 4-octet
// name with 5 octets of data gives 17, rounded to 20.
ZelUint32 ZelRtcpAppGetPacketLength(const ZelRtcpApp *app)
{
    return (8 + ZelStringLength(&app->name) + ZelStringLength(&app->data) + 3) & ~3u;
}

// The header's count field is always written as 0 for an APP packet.
ZelBool ZelRtcpAppWritePacket(const ZelRtcpApp *app, ZelString *network, ZelBool padding)
{
    ZelUint32 length = ZelRtcpAppGetPacketLength(app);
    // The difference between the rounded and the real length, 0 to 3. For 5 octets of data it is
    // 20 - 17 = 3. Nothing in the packet marks these zeros as padding, so
    // ZelRtcpAppAssignFromBuffer returns them as part of the data, 8 octets in this example.
    ZelUint32 zeros = length - (8 + ZelStringLength(&app->name) + ZelStringLength(&app->data));
    return ZelRtcpPutHeader(network, padding, 0, ZEL_RTCP_PT_APP, length) &&
           ZelRtcpPut32(network, app->ssrc) && ZelRtcpPutString(network, &app->name) &&
           ZelRtcpPutString(network, &app->data) && ZelStringAppendN(network, zeros, '\0') != nullptr;
}

// Ignores both the packet type and the count argument. Start must be just past the common header,
// where the SSRC lies.
ZelBool ZelRtcpAppAssignFromBuffer(ZelRtcpApp *app, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                   ZelInt32, ZelUint32)
{
    app->packetType = ZEL_RTCP_PT_APP;
    ZelUint32 position = start;
    if (!ZelRtcpGet32(network, &position, end, &app->ssrc))
        return ZEL_FALSE;
    ZelUint32 limit = ZelRtcpBodyLimit(network, end);
    // The position is compared with the limit first, because the unsigned subtraction after it
    // would wrap if the position were larger. Then the 4 octets of the name must be there.
    if (position > limit || limit - position < 4 || !ZelRtcpTakeBytes(&app->name, network, position, 4))
        return ZEL_FALSE;
    position += 4;
    ZelUint32 rest = limit - position;
    // The data must consist of whole 32-bit words. It may also be empty, since a rest of 0 passes.
    if (rest % 4 != 0)
    {
        ZEL_RTCP_LOG_ERROR("Length of application data is not a multiple of 4 octets");
        return ZEL_FALSE;
    }
    return ZelRtcpTakeBytes(&app->data, network, position, rest);
}

ZelBool ZelRtcpAppConstructFromBuffer(ZelRtcpApp *app, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                      ZelInt32 packetType, ZelUint32 count, ZelAllocator *allocator)
{
    ZelRtcpAppConstructDefault(app, allocator);
    if (!ZelRtcpAppAssignFromBuffer(app, network, start, end, packetType, count))
    {
        ZelRtcpAppDestruct(app);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpApp, app)

// Unknown packet types ---------------------------------------------------------------------------

static const char kUnknownSubtypeMessage[] = "Unknown subpacket subtype is not in the range 0 - 31";
// Used by both the constructor and the setter, which apply the same rule to the data.
static const char kUnknownDataMessage[] = "Length of unknown subpacket data is not a multiple of 4";

ZelRtcpUnknown *ZelRtcpUnknownConstructDefault(ZelRtcpUnknown *unknown, ZelAllocator *allocator)
{
    // Type 0 is only a starting value. The constructors that follow replace it with the type they
    // are given or copy.
    unknown->packetType = 0;
    unknown->subtype = 0;
    ZelStringConstructDefault(&unknown->data, allocator);
    return unknown;
}

ZelRtcpUnknown *ZelRtcpUnknownConstructFull(ZelRtcpUnknown *unknown, ZelInt32 packetType, ZelUint32 subtype,
                                            const ZelString *data, ZelAllocator *allocator)
{
    // Types from ZEL_RTCP_PT_SR to ZEL_RTCP_PT_PSFB, both included, are refused here. This and the
    // next two checks run before construction, so a refusal leaves nothing to destruct.
    if (packetType >= ZEL_RTCP_PT_SR && packetType <= ZEL_RTCP_PT_PSFB)
    {
        ZEL_RTCP_LOG_ERROR("Type field for unknown subpacket is actually a known type");
        return nullptr;
    }
    // The RTCP header states packet length in 32-bit words, and this record adds no padding of its
    // own as the APP writer does.
    if (ZelStringLength(data) % 4 != 0)
    {
        ZEL_RTCP_LOG_ERROR("%s", kUnknownDataMessage);
        return nullptr;
    }
    // The subtype travels in the 5-bit count field of the header, so 31 is the largest value.
    if (subtype >= 32)
    {
        ZEL_RTCP_LOG_ERROR("%s", kUnknownSubtypeMessage);
        return nullptr;
    }
    ZelRtcpUnknownConstructDefault(unknown, allocator);
    unknown->packetType = packetType;
    unknown->subtype = (ZelUint8)subtype;
    if (ZelStringAssign(&unknown->data, data) == nullptr)
    {
        ZelRtcpUnknownDestruct(unknown);
        return nullptr;
    }
    return unknown;
}

// Type and subtype change only after the data was copied, so a failed assignment leaves the record
// as the old type with its old subtype.
ZelRtcpUnknown *ZelRtcpUnknownAssign(ZelRtcpUnknown *unknown, const ZelRtcpUnknown *source)
{
    if (unknown == source)
        return unknown;
    if (ZelStringAssign(&unknown->data, &source->data) == nullptr)
        return nullptr;
    unknown->packetType = source->packetType;
    unknown->subtype = source->subtype;
    return unknown;
}

ZelRtcpUnknown *ZelRtcpUnknownConstructCopy(ZelRtcpUnknown *unknown, const ZelRtcpUnknown *source,
                                            ZelAllocator *allocator)
{
    ZelRtcpUnknownConstructDefault(unknown, allocator);
    if (ZelRtcpUnknownAssign(unknown, source) == nullptr)
    {
        ZelRtcpUnknownDestruct(unknown);
        return nullptr;
    }
    return unknown;
}

void ZelRtcpUnknownDestruct(ZelRtcpUnknown *unknown)
{
    ZelStringDestruct(&unknown->data);
}

ZelAllocator *ZelRtcpUnknownGetAllocator(const ZelRtcpUnknown *unknown)
{
    return ZelStringGetAllocator(&unknown->data);
}

// Only the 4 header octets are added. An SSRC, if the packet type has one, is part of the opaque
// data and is already counted.
ZelUint32 ZelRtcpUnknownGetPacketLength(const ZelRtcpUnknown *unknown)
{
    return ZelStringLength(&unknown->data) + 4;
}

// Passes the subtype where the other records pass a count, and the stored type in place of a fixed
// one. Type and data therefore go out as they were read.
ZelBool ZelRtcpUnknownWritePacket(const ZelRtcpUnknown *unknown, ZelString *network, ZelBool padding)
{
    return ZelRtcpPutHeader(network, padding, unknown->subtype, unknown->packetType,
                               ZelRtcpUnknownGetPacketLength(unknown)) &&
           ZelRtcpPutString(network, &unknown->data);
}

// Reads no field from the body: everything from start on is kept as data, including any SSRC. Type
// and count come from the caller, and unlike in ZelRtcpUnknownConstructFull the type is not
// compared with the known range.
ZelBool ZelRtcpUnknownAssignFromBuffer(ZelRtcpUnknown *unknown, const ZelString *network, ZelUint32 start,
                                       ZelUint32 end, ZelInt32 packetType, ZelUint32 count)
{
    unknown->packetType = packetType;
    // Keeps the low 5 bits, so the stored subtype stays within 0 to 31 for any count; 37 would
    // become 5.
    unknown->subtype = (ZelUint8)(count & 0x1F);
    return ZelRtcpTakeRest(&unknown->data, network, start, end);
}

ZelBool ZelRtcpUnknownConstructFromBuffer(ZelRtcpUnknown *unknown, const ZelString *network, ZelUint32 start,
                                          ZelUint32 end, ZelInt32 packetType, ZelUint32 count,
                                          ZelAllocator *allocator)
{
    ZelRtcpUnknownConstructDefault(unknown, allocator);
    if (!ZelRtcpUnknownAssignFromBuffer(unknown, network, start, end, packetType, count))
    {
        ZelRtcpUnknownDestruct(unknown);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Tests the full 32-bit value before narrowing it. Without that, 256 would be stored as 0.
ZelBool ZelRtcpUnknownSetSubtype(ZelRtcpUnknown *unknown, ZelUint32 subtype)
{
    if (subtype >= 32)
    {
        ZEL_RTCP_LOG_ERROR("%s", kUnknownSubtypeMessage);
        return ZEL_FALSE;
    }
    unknown->subtype = (ZelUint8)subtype;
    return ZEL_TRUE;
}

// Data of a wrong length is logged and refused before the assignment, so the record keeps its
// previous data. Empty data is accepted.
ZelBool ZelRtcpUnknownSetData(ZelRtcpUnknown *unknown, const ZelString *data)
{
    if (ZelStringLength(data) % 4 != 0)
    {
        ZEL_RTCP_LOG_ERROR("%s", kUnknownDataMessage);
        return ZEL_FALSE;
    }
    return ZelStringAssign(&unknown->data, data) != nullptr;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpUnknown, unknown)
