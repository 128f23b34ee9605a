// The compound packet, the four operation tables with their dispatchers, and
// the big-endian helpers.
#include "ZelRtcpPacket.h"

#include <inttypes.h>
#include <string.h>

#include "ZelContainerOps.h"
#include "ZelRtcpInternal.h"
#include "ZelVectorImpl.h"

// The variant is as large as its largest record, the SR (88 octets on 64-bit).
static_assert(sizeof(void *) != 8 || sizeof(ZelRtcpSubpacket) == sizeof(ZelRtcpSr), "the SR is the largest record");

// Big-endian helpers ------------------------------------------------------------------

ZelBool ZelRtcpAppendUint8(ZelString *network, ZelUint32 value)
{
    return ZelRtcpPut8(network, value);
}

ZelBool ZelRtcpAppendUint16(ZelString *network, ZelUint32 value)
{
    return ZelRtcpPut16(network, value);
}

ZelBool ZelRtcpAppendUint32(ZelString *network, ZelUint32 value)
{
    return ZelRtcpPut32(network, value);
}

ZelBool ZelRtcpAppendHeader(ZelString *network, ZelBool padding, ZelUint32 count, ZelInt32 packetType,
                            ZelUint32 bytes)
{
    return ZelRtcpPutHeader(network, padding, count, packetType, bytes);
}

ZelBool ZelRtcpReadUint8(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint8 *value)
{
    return ZelRtcpGet8(network, position, end, value);
}

ZelBool ZelRtcpReadUint16(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint16 *value)
{
    return ZelRtcpGet16(network, position, end, value);
}

ZelBool ZelRtcpReadUint32(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint32 *value)
{
    return ZelRtcpGet32(network, position, end, value);
}

// Compatibility ------------------------------------------------------------------------

static inline ZelBool ZelRtcpIsKnownPacketType(ZelInt32 t)
{
    // A plain range test works because the seven known types, 200 to 206, have no gaps.
    return t >= ZEL_RTCP_PT_SR && t <= ZEL_RTCP_PT_PSFB;
}
static inline ZelBool ZelRtcpIsKnownRtpfbFmt(ZelInt32 f)
{
    // Must list exactly the FMTs with an entry of their own in g_zelRtcpRtpfbTable. One missing
    // here would count as unknown, and a record of that FMT could be assigned in place over a
    // record of another layout.
    return f == 1 || f == 2 || f == 3 || f == 30;
}
static inline ZelBool ZelRtcpIsKnownPsfbFmt(ZelInt32 f)
{
    // FMT 15 is known at this level although its content varies; the AFB kind below it tells those
    // records apart.
    return (f >= 1 && f <= 6) || f == 15;
}
static inline ZelBool ZelRtcpIsKnownAfbKind(ZelInt32 k)
{
    return k == 1 || k == 2;
}

ZelBool ZelRtcpPacketTypesCompatible(ZelInt32 a, ZelInt32 b)
{
    // Compatible means that both identifiers lead to the same table entry, so one record can be
    // assigned over the other in place. Types 207 and 210 both use the default entry and are
    // compatible; 200 and 201 are not, since their records differ in layout.
    return a == b || (!ZelRtcpIsKnownPacketType(a) && !ZelRtcpIsKnownPacketType(b));
}
ZelBool ZelRtcpRtpfbFmtsCompatible(ZelInt32 a, ZelInt32 b)
{
    // FMTs 4 and 29 pass, as both are served by the default entry; 1 and 4 do not.
    return a == b || (!ZelRtcpIsKnownRtpfbFmt(a) && !ZelRtcpIsKnownRtpfbFmt(b));
}
ZelBool ZelRtcpPsfbFmtsCompatible(ZelInt32 a, ZelInt32 b)
{
    return a == b || (!ZelRtcpIsKnownPsfbFmt(a) && !ZelRtcpIsKnownPsfbFmt(b));
}
ZelBool ZelRtcpAfbKindsCompatible(ZelInt32 a, ZelInt32 b)
{
    return a == b || (!ZelRtcpIsKnownAfbKind(a) && !ZelRtcpIsKnownAfbKind(b));
}

// Shared helpers of the records -----------------------------------------------------------

void ZelRtcpSubpacketConstructPlaceholder(ZelRtcpSubpacket *subpacket, ZelAllocator *allocator)
{
    // Fills a slot whose old record is destructed and whose new one failed to construct, so that
    // the owner can still destruct or assign it like any other.
    ZelRtcpUnknownConstructDefault(&subpacket->unknown, allocator);
    // Type 0 lies below the table's first type, 200, so each later dispatch on the slot reaches
    // the ZelRtcpUnknown entry, which matches what was constructed here.
    subpacket->unknown.packetType = 0;
}

// Call this before the record is destructed, since it reads the record. The network string's
// allocator steps in when the record gives none.
ZelAllocator *ZelRtcpRebuildAllocator(const ZelRtcpSubpacket *subpacket, const ZelString *network)
{
    ZelAllocator *allocator = ZelRtcpSubpacketGetAllocator(subpacket);
    return allocator != nullptr ? allocator : ZelStringGetAllocator(network);
}

// Finds the AFB kind without constructing anything, so that the right table entry can be chosen
// first. A short body or other leading letters give 0, which has no entry in the AFB table and so
// selects the unknown record.
ZelInt32 ZelRtcpAfbPeekKind(const ZelString *network, ZelUint32 start, ZelUint32 end)
{
    // Skips the sender and media SSRC, 4 octets each. The test below also catches a sum that
    // wrapped round.
    ZelUint32 position = start + 8;
    if (position < start || !ZelRtcpFitsIn(network, position, end, 4))
        return 0;
    const ZelUint8 *p = ZelRtcpBytes(network) + position;
    if (p[0] != 'Q' || p[1] != 'h')
        return 0;
    // The kind is big-endian after the two letters: the octets 'Q', 'h', 0, 2 give 2, the ALBR
    // kind.
    return (ZelInt32)(((ZelUint32)p[2] << 8) | p[3]);
}

// Level dispatchers ---------------------------------------------------------------------------
// One set of dispatching slots per level: the entry is found from the
// identifier the record holds (or, parsing, the one the wire gives).

namespace {

typedef const ZelRtcpSubpacketOps *(*OpsLookup)(ZelInt32 id);
typedef ZelBool (*Compatible)(ZelInt32 a, ZelInt32 b);

// One set of eight slots for a nested table. The template arguments supply the table lookup, the
// compatibility rule and two ways to get the identifier: kId from a constructed record, kWireId
// from the bytes being parsed. The functions keep no state, so their addresses can stand in a
// constant table.
template <OpsLookup kLookup, Compatible kCompatible, ZelInt32 (*kId)(const ZelRtcpSubpacket *),
          ZelInt32 (*kWireId)(const ZelString *, ZelUint32, ZelUint32, ZelUint32)>
struct Level
{
    // Dispatches on the source, because the destination is still raw storage and holds no
    // identifier.
    static ZelRtcpSubpacket *ConstructCopy(ZelRtcpSubpacket *d, const ZelRtcpSubpacket *s, ZelAllocator *a)
    {
        return kLookup(kId(s))->constructCopy(d, s, a);
    }
    static void Destruct(ZelRtcpSubpacket *p) { kLookup(kId(p))->destruct(p); }
    static ZelRtcpSubpacket *Assign(ZelRtcpSubpacket *d, const ZelRtcpSubpacket *s)
    {
        if (d == s)
            return d;
        // Same entry on both sides: the record's own assign can work in place, without a rebuild.
        if (kCompatible(kId(d), kId(s)))
            return kLookup(kId(d))->assign(d, s);
        // The allocator must be fetched before the destruct below, while the destination can still
        // be asked. The destination's own comes first, so the slot keeps its allocator when its
        // record type changes.
        ZelAllocator *allocator = kLookup(kId(d))->getAllocator(d);
        if (allocator == nullptr)
            allocator = kLookup(kId(s))->getAllocator(s);
        // From here the old content is gone, even when the copy fails.
        kLookup(kId(d))->destruct(d);
        if (kLookup(kId(s))->constructCopy(d, s, allocator) == nullptr)
        {
            // Without the placeholder the slot would be raw, and the owner's later destruct would
            // run on a dead record.
            ZelRtcpSubpacketConstructPlaceholder(d, allocator);
            return nullptr;
        }
        return d;
    }
    static ZelAllocator *GetAllocator(const ZelRtcpSubpacket *p) { return kLookup(kId(p))->getAllocator(p); }
    static ZelBool WritePacket(const ZelRtcpSubpacket *p, ZelString *n, ZelBool padding)
    {
        return kLookup(kId(p))->writePacket(p, n, padding);
    }
    static ZelUint32 GetPacketLength(const ZelRtcpSubpacket *p) { return kLookup(kId(p))->getPacketLength(p); }
    static ZelBool ConstructFromBuffer(ZelRtcpSubpacket *p, const ZelString *n, ZelUint32 start, ZelUint32 end,
                                       ZelInt32 packetType, ZelUint32 count, ZelAllocator *a)
    {
        // The record is raw here, so the identifier can only come from the wire.
        ZelInt32 id = kWireId(n, start, end, count);
        return kLookup(id)->constructFromBuffer(p, n, start, end, packetType, count, a);
    }
    static ZelBool AssignFromBuffer(ZelRtcpSubpacket *p, const ZelString *n, ZelUint32 start, ZelUint32 end,
                                    ZelInt32 packetType, ZelUint32 count)
    {
        ZelInt32 id = kWireId(n, start, end, count);
        // When compatible, the entry for the wire identifier is also the one for the record held,
        // so looking it up by id is correct for both.
        if (kCompatible(kId(p), id))
            return kLookup(id)->assignFromBuffer(p, n, start, end, packetType, count);
        // Same order as in Assign: allocator first, then destruct, then construct, with a
        // placeholder when that fails.
        ZelAllocator *allocator = ZelRtcpRebuildAllocator(p, n);
        kLookup(kId(p))->destruct(p);
        if (!kLookup(id)->constructFromBuffer(p, n, start, end, packetType, count, allocator))
        {
            // The placeholder's packet type is 0, so after a failure the slot is no longer a
            // feedback record at all and the next dispatch starts from the top table.
            ZelRtcpSubpacketConstructPlaceholder(p, allocator);
            return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }
};

ZelInt32 FmtOf(const ZelRtcpSubpacket *s)
{
    // Valid for feedback records alone; all of them hold the FMT as their second field, so the
    // common view reads it whichever record is stored.
    return s->feedback.fmt;
}
ZelInt32 KindOf(const ZelRtcpSubpacket *s)
{
    // Valid for FMT 15 records alone, which share the kind as fifth field.
    return s->afb.afbKind;
}
ZelInt32 WireFmt(const ZelString *, ZelUint32, ZelUint32, ZelUint32 count)
{
    // In a feedback packet the 5-bit field of the header that elsewhere holds a count carries the
    // FMT.
    return (ZelInt32)count;
}
ZelInt32 WireKind(const ZelString *n, ZelUint32 start, ZelUint32 end, ZelUint32)
{
    return ZelRtcpAfbPeekKind(n, start, end);
}

// The levels nest. Packet type 205 leads through RtpfbLevel to an FMT entry; 206 leads through
// PsfbLevel to an FMT entry, and for FMT 15 on through AfbLevel to the entry of the kind.
typedef Level<ZelRtcpRtpfbGetOps, ZelRtcpRtpfbFmtsCompatible, FmtOf, WireFmt> RtpfbLevel;
typedef Level<ZelRtcpPsfbGetOps, ZelRtcpPsfbFmtsCompatible, FmtOf, WireFmt> PsfbLevel;
typedef Level<ZelRtcpAfbGetOps, ZelRtcpAfbKindsCompatible, KindOf, WireKind> AfbLevel;

// The order must follow the slots of ZelRtcpSubpacketOps, since the tables initialise them by
// position.
#define ZEL_RTCP_LEVEL_SLOTS(L)                                                                                \
    L::ConstructCopy, L::Destruct, L::Assign, L::GetAllocator, L::WritePacket, L::GetPacketLength,             \
        L::ConstructFromBuffer, L::AssignFromBuffer

// Id 0 marks a gap in a table. Its slots are null and must not be called; ZelRtcpLookup passes
// over such an entry and returns the default instead.
const ZelRtcpSubpacketOps kEmpty = {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The tables ----------------------------------------------------------------------------------

const ZelRtcpSubpacketOps g_zelRtcpSubpacketTable[ZEL_RTCP_SUBPACKET_TABLE_SIZE + 1] = {
    {ZEL_RTCP_PT_SR, ZEL_RTCP_SLOTS(ZelRtcpSr)},
    {ZEL_RTCP_PT_RR, ZEL_RTCP_SLOTS(ZelRtcpRr)},
    {ZEL_RTCP_PT_SDES, ZEL_RTCP_SLOTS(ZelRtcpSdes)},
    {ZEL_RTCP_PT_BYE, ZEL_RTCP_SLOTS(ZelRtcpBye)},
    {ZEL_RTCP_PT_APP, ZEL_RTCP_SLOTS(ZelRtcpApp)},
    {ZEL_RTCP_PT_RTPFB, ZEL_RTCP_LEVEL_SLOTS(RtpfbLevel)},
    {ZEL_RTCP_PT_PSFB, ZEL_RTCP_LEVEL_SLOTS(PsfbLevel)},
    {0xFFFFFFFFu, ZEL_RTCP_SLOTS(ZelRtcpUnknown)},  // default
};

// Indexed by FMT - 1, so the fillers must stay complete: 3 entries and 26 empty ones put FMT 30 at
// index 29 and the default at index 30, which is ZEL_RTCP_RTPFB_TABLE_SIZE. A filler too few would
// shift both and leave the last entry zeroed.
const ZelRtcpSubpacketOps g_zelRtcpRtpfbTable[ZEL_RTCP_RTPFB_TABLE_SIZE + 1] = {
    {1, ZEL_RTCP_SLOTS(ZelRtcpRtpfbNack)},
    {2, ZEL_RTCP_SLOTS(ZelRtcpRtpfbTmmbr)},
    {3, ZEL_RTCP_SLOTS(ZelRtcpRtpfbFmt3)},
    kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,  // 4-14
    kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,  // 15-25
    kEmpty, kEmpty, kEmpty, kEmpty,                                                          // 26-29
    {30, ZEL_RTCP_SLOTS(ZelRtcpRtpfbOldAbafb)},
    {0xFFFFFFFFu, ZEL_RTCP_SLOTS(ZelRtcpRtpfbUnknown)},  // default
};

// Also indexed by FMT - 1: 6 entries and 8 fillers put FMT 15 at index 14 and the default at 15.
const ZelRtcpSubpacketOps g_zelRtcpPsfbTable[ZEL_RTCP_PSFB_TABLE_SIZE + 1] = {
    {1, ZEL_RTCP_SLOTS(ZelRtcpPsfbPli)},
    {2, ZEL_RTCP_SLOTS(ZelRtcpPsfbSli)},
    {3, ZEL_RTCP_SLOTS(ZelRtcpPsfbRpsi)},
    {4, ZEL_RTCP_SLOTS(ZelRtcpPsfbFir)},
    {5, ZEL_RTCP_SLOTS(ZelRtcpPsfbTstr)},
    {6, ZEL_RTCP_SLOTS(ZelRtcpPsfbTstn)},
    kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,  // 7-14
    {15, ZEL_RTCP_LEVEL_SLOTS(AfbLevel)},
    {0xFFFFFFFFu, ZEL_RTCP_SLOTS(ZelRtcpPsfbUnknown)},  // default
};

// Kind 0, which ZelRtcpAfbPeekKind returns for foreign messages, falls to the default entry.
const ZelRtcpSubpacketOps g_zelRtcpAfbTable[ZEL_RTCP_AFB_TABLE_SIZE + 1] = {
    {1, ZEL_RTCP_SLOTS(ZelRtcpPsfbAfbAbafb)},
    {2, ZEL_RTCP_SLOTS(ZelRtcpPsfbAfbAlbr)},
    {0xFFFFFFFFu, ZEL_RTCP_SLOTS(ZelRtcpPsfbAfbUnknown)},  // default
};

// Never returns null: an identifier below first, past the table or on a gap gets the default entry
// stored at index size. For packet types, 206 gives index 6 and its own entry, while 207 gives 7,
// not below 7, and so the default. FMT 10 of the RTPFB table finds index 9 with id 0, and also
// ends at the default.
static inline const ZelRtcpSubpacketOps *ZelRtcpLookup(const ZelRtcpSubpacketOps *table, ZelUint32 size,
                                                       ZelInt32 first, ZelInt32 id)
{
    // The test against first must come before the subtraction, which would otherwise go negative
    // and turn into a large unsigned number.
    if (id >= first && (ZelUint32)(id - first) < size && table[id - first].id != 0)
        return &table[id - first];
    return &table[size];
}

const ZelRtcpSubpacketOps *ZelRtcpSubpacketGetOps(ZelInt32 packetType)
{
    return ZelRtcpLookup(g_zelRtcpSubpacketTable, ZEL_RTCP_SUBPACKET_TABLE_SIZE, ZEL_RTCP_PT_SR, packetType);
}
const ZelRtcpSubpacketOps *ZelRtcpRtpfbGetOps(ZelInt32 fmt)
{
    return ZelRtcpLookup(g_zelRtcpRtpfbTable, ZEL_RTCP_RTPFB_TABLE_SIZE, 1, fmt);
}
const ZelRtcpSubpacketOps *ZelRtcpPsfbGetOps(ZelInt32 fmt)
{
    return ZelRtcpLookup(g_zelRtcpPsfbTable, ZEL_RTCP_PSFB_TABLE_SIZE, 1, fmt);
}
const ZelRtcpSubpacketOps *ZelRtcpAfbGetOps(ZelInt32 kind)
{
    return ZelRtcpLookup(g_zelRtcpAfbTable, ZEL_RTCP_AFB_TABLE_SIZE, 1, kind);
}

// Subpacket operations ------------------------------------------------------------------------

ZelRtcpSubpacket *ZelRtcpSubpacketConstructCopy(ZelRtcpSubpacket *destination, const ZelRtcpSubpacket *source)
{
    const ZelRtcpSubpacketOps *ops = ZelRtcpSubpacketGetOps(source->packetType);
    // The copy is made with the source's own allocator. A caller that needs another one has to use
    // the table slot directly, as ZelRtcpPacketConstructCopy does.
    return ops->constructCopy(destination, source, ops->getAllocator(source));
}

void ZelRtcpSubpacketDestruct(ZelRtcpSubpacket *subpacket)
{
    // Leaves the slot as raw storage: it must be constructed again before any other use.
    ZelRtcpSubpacketGetOps(subpacket->packetType)->destruct(subpacket);
}

ZelRtcpSubpacket *ZelRtcpSubpacketAssign(ZelRtcpSubpacket *destination, const ZelRtcpSubpacket *source)
{
    if (destination == source)
        return destination;
    // Two records of type 205 or 206 count as compatible here even with different FMTs; the level
    // behind the entry then compares the FMTs and rebuilds if needed.
    if (ZelRtcpPacketTypesCompatible(destination->packetType, source->packetType))
        return ZelRtcpSubpacketGetOps(destination->packetType)->assign(destination, source);
    const ZelRtcpSubpacketOps *destinationOps = ZelRtcpSubpacketGetOps(destination->packetType);
    const ZelRtcpSubpacketOps *sourceOps = ZelRtcpSubpacketGetOps(source->packetType);
    // Has to be read before the destruct, as afterwards the destination has no allocator to give.
    ZelAllocator *allocator = destinationOps->getAllocator(destination);
    if (allocator == nullptr)
        allocator = sourceOps->getAllocator(source);
    destinationOps->destruct(destination);
    if (sourceOps->constructCopy(destination, source, allocator) == nullptr)
    {
        // Keeps the slot destructible after a failed copy; the destination's old content is lost
        // in that case.
        ZelRtcpSubpacketConstructPlaceholder(destination, allocator);
        return nullptr;
    }
    return destination;
}

ZelAllocator *ZelRtcpSubpacketGetAllocator(const ZelRtcpSubpacket *subpacket)
{
    return ZelRtcpSubpacketGetOps(subpacket->packetType)->getAllocator(subpacket);
}

ZelBool ZelRtcpSubpacketWritePacket(const ZelRtcpSubpacket *subpacket, ZelString *network, ZelBool padding)
{
    return ZelRtcpSubpacketGetOps(subpacket->packetType)->writePacket(subpacket, network, padding);
}

ZelUint32 ZelRtcpSubpacketGetPacketLength(const ZelRtcpSubpacket *subpacket)
{
    return ZelRtcpSubpacketGetOps(subpacket->packetType)->getPacketLength(subpacket);
}

ZelBool ZelRtcpSubpacketConstructFromBuffer(ZelRtcpSubpacket *subpacket, const ZelString *network, ZelUint32 start,
                                            ZelUint32 end, ZelInt32 packetType, ZelUint32 count,
                                            ZelAllocator *allocator)
{
    // Chosen by the packetType argument, not by the record, which is raw storage at this point.
    return ZelRtcpSubpacketGetOps(packetType)->constructFromBuffer(subpacket, network, start, end, packetType, count,
                                                                   allocator);
}

ZelBool ZelRtcpSubpacketAssignFromBuffer(ZelRtcpSubpacket *subpacket, const ZelString *network, ZelUint32 start,
                                         ZelUint32 end, ZelInt32 packetType, ZelUint32 count)
{
    // The path that lets repeated parsing reuse the strings and vectors a record already holds.
    if (ZelRtcpPacketTypesCompatible(subpacket->packetType, packetType))
        return ZelRtcpSubpacketGetOps(packetType)->assignFromBuffer(subpacket, network, start, end, packetType,
                                                                     count);
    // A different kind of record has to be torn down and built anew, with the allocator saved
    // first.
    ZelAllocator *allocator = ZelRtcpRebuildAllocator(subpacket, network);
    ZelRtcpSubpacketDestruct(subpacket);
    if (!ZelRtcpSubpacketConstructFromBuffer(subpacket, network, start, end, packetType, count, allocator))
    {
        // The caller's packet still counts this slot, so it must hold something that can be
        // destructed.
        ZelRtcpSubpacketConstructPlaceholder(subpacket, allocator);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

namespace {

// Tells the vector template how to handle its elements. The functions go through the operation
// tables, because a record's real type is known only from its packet type.
struct ZelRtcpSubpacketElementOps
{
    // Not plain: the records own strings and vectors, and a bytewise copy would leave two owners
    // of the same storage.
    static constexpr bool kPlain = false;
    static ZelRtcpSubpacket *CopyConstruct(ZelRtcpSubpacket *destination, const ZelRtcpSubpacket *source)
    {
        return ZelRtcpSubpacketConstructCopy(destination, source);
    }
    static ZelRtcpSubpacket *Assign(ZelRtcpSubpacket *destination, const ZelRtcpSubpacket *source)
    {
        return ZelRtcpSubpacketAssign(destination, source);
    }
    static void Destruct(ZelRtcpSubpacket *element) { ZelRtcpSubpacketDestruct(element); }
};

}  // namespace

// Generates the vector functions used by the compound packet below, so it has to follow the
// element operations.
ZEL_VECTOR_DEFINE(ZelRtcpSubpacket, ZelRtcpSubpacketElementOps)

// The compound packet -------------------------------------------------------------------------

static inline ZelUint32 ZelRtcpPacketCount(const ZelRtcpPacket *packet)
{
    return (ZelUint32)(packet->subpackets.end - packet->subpackets.begin);
}

static inline ZelUint32 ZelRtcpPacketCapacity(const ZelRtcpPacket *packet)
{
    return (ZelUint32)(packet->subpackets.capacityEnd - packet->subpackets.begin);
}

ZelRtcpPacket *ZelRtcpPacketConstruct(ZelRtcpPacket *packet, ZelAllocator *allocator)
{
    ZelVector_ZelRtcpSubpacketConstructDefault(&packet->subpackets, allocator);
    return packet;
}

ZelBool ZelRtcpPacketIsValidForSending(const ZelRtcpPacket *packet)
{
    // An empty packet fails too, since index 0 is then out of range.
    return ZelRtcpPacketIsReport(packet, 0);
}

ZelRtcpPacket *ZelRtcpPacketConstructCopy(ZelRtcpPacket *packet, const ZelRtcpPacket *source,
                                          ZelAllocator *allocator)
{
    // With the same allocator the vector's own copy will do, as it copies each record with the
    // source's allocator. This path does not ask whether the source is valid for sending.
    if (allocator == source->subpackets.allocator)
        return ZelVector_ZelRtcpSubpacketConstructCopy(&packet->subpackets, &source->subpackets) != nullptr ? packet
                                                                                                            : nullptr;
    ZelRtcpPacketConstruct(packet, allocator);
    if (!ZelRtcpPacketIsValidForSending(source))
        return nullptr;
    ZelUint32 count = ZelRtcpPacketCount(source);
    // Reserving the whole count first means the loop can construct at end without growing the
    // storage.
    if (!ZelVector_ZelRtcpSubpacketReserve(&packet->subpackets, count))
    {
        ZelRtcpPacketDestruct(packet);
        return nullptr;
    }
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelRtcpSubpacket *from = source->subpackets.begin + i;
        // Calls the slot directly to pass the new allocator; ZelRtcpSubpacketConstructCopy would
        // use the source's.
        if (ZelRtcpSubpacketGetOps(from->packetType)->constructCopy(packet->subpackets.end, from, allocator) ==
            nullptr)
        {
            ZelRtcpPacketDestruct(packet);
            return nullptr;
        }
        // Moved only after a successful copy, so that the destruct on failure meets finished
        // records alone.
        packet->subpackets.end++;
    }
    return packet;
}

ZelRtcpPacket *ZelRtcpPacketConstructFromNetworkPacket(ZelRtcpPacket *packet, const ZelString *network,
                                                       ZelAllocator *allocator)
{
    ZelRtcpPacketConstruct(packet, allocator);
    // Parsing may fail after some records were stored; the destruct below releases them, so null
    // means that nothing is left to clean up.
    if (!ZelRtcpPacketAssignFromNetworkPacket(packet, network))
    {
        ZelRtcpPacketDestruct(packet);
        return nullptr;
    }
    return packet;
}

void ZelRtcpPacketDestruct(ZelRtcpPacket *packet)
{
    ZelVector_ZelRtcpSubpacketDestruct(&packet->subpackets);
}

ZelBool ZelRtcpPacketAssign(ZelRtcpPacket *packet, const ZelRtcpPacket *source)
{
    // Checked before anything is touched, so a refused source leaves the packet as it was.
    if (!ZelRtcpPacketIsValidForSending(source))
        return ZEL_FALSE;
    return ZelVector_ZelRtcpSubpacketAssign(&packet->subpackets, &source->subpackets) != nullptr;
}

ZelBool ZelRtcpPacketSetSubpacket(ZelRtcpPacket *packet, ZelUint32 index, const ZelRtcpSubpacket *subpacket)
{
    ZelUint32 count = ZelRtcpPacketCount(packet);
    // A failed replacement can leave a type 0 placeholder at this index; at index 0 the packet is
    // then no longer valid for sending.
    if (index < count)
        return ZelRtcpSubpacketAssign(packet->subpackets.begin + index, subpacket) != nullptr;
    // Index equal to the count appends; anything beyond would leave a gap and is refused.
    if (index == count)
        return ZelRtcpPacketAppendSubpacket(packet, subpacket);
    return ZEL_FALSE;
}

ZelBool ZelRtcpPacketAppendSubpacket(ZelRtcpPacket *packet, const ZelRtcpSubpacket *subpacket)
{
    return ZelVector_ZelRtcpSubpacketPushBack(&packet->subpackets, subpacket);
}

ZelBool ZelRtcpPacketAppendPacket(ZelRtcpPacket *packet, const ZelRtcpPacket *other)
{
    if (packet == other)
    {
        // Appending a packet to itself: the count is taken once, or the loop would chase its own
        // growing end. The source address is worked out anew from begin on each turn, because a
        // push may move the storage. After a failure the records already appended stay.
        ZelUint32 count = ZelRtcpPacketCount(packet);
        for (ZelUint32 i = 0; i < count; i++)
        {
            // PushBack copies from the old storage before it gives it back.
            if (!ZelVector_ZelRtcpSubpacketPushBack(&packet->subpackets, packet->subpackets.begin + i))
                return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }
    return ZelVector_ZelRtcpSubpacketInsertRange(&packet->subpackets, packet->subpackets.end, other->subpackets.begin,
                                                 other->subpackets.end);
}

ZelBool ZelRtcpPacketTruncate(ZelRtcpPacket *packet, ZelUint32 count)
{
    // Only this branch drops records. The null fill value is never needed, since the resize can
    // only shrink.
    if (count < ZelRtcpPacketCount(packet))
        return ZelVector_ZelRtcpSubpacketResize(&packet->subpackets, count, nullptr);
    // With a count at or above the present one this only makes room; no records are added.
    return ZelVector_ZelRtcpSubpacketReserve(&packet->subpackets, count);
}

ZelUint32 ZelRtcpPacketGetCount(const ZelRtcpPacket *packet)
{
    return ZelRtcpPacketCount(packet);
}

ZelRtcpSubpacket *ZelRtcpPacketGetSubpacket(const ZelRtcpPacket *packet, ZelUint32 index)
{
    // The pointer refers into the packet's storage, so it must not be kept across calls that add
    // or remove records.
    return index < ZelRtcpPacketCount(packet) ? packet->subpackets.begin + index : nullptr;
}

ZelBool ZelRtcpPacketIsReport(const ZelRtcpPacket *packet, ZelUint32 index)
{
    if (index >= ZelRtcpPacketCount(packet))
        return ZEL_FALSE;
    ZelInt32 type = packet->subpackets.begin[index].packetType;
    return type == ZEL_RTCP_PT_SR || type == ZEL_RTCP_PT_RR;
}

ZelUint32 ZelRtcpPacketGetFullNetworkPacketLength(const ZelRtcpPacket *packet)
{
    if (!ZelRtcpPacketIsValidForSending(packet))
        return 0;
    ZelUint32 total = 0;
    for (const ZelRtcpSubpacket *s = packet->subpackets.begin; s != packet->subpackets.end; ++s)
    {
        ZelUint32 length = ZelRtcpSubpacketGetPacketLength(s);
        // A length of 0 stands for a record that cannot be written, so the whole packet reports 0
        // rather than a sum that leaves it out.
        if (length == 0)
            return 0;
        total += length;
    }
    return total;
}

ZelBool ZelRtcpPacketGetFullNetworkPacket(const ZelRtcpPacket *packet, ZelString *network)
{
    // Returns before the clear, so for an invalid packet the string keeps its old content. A
    // failure later on leaves the records written so far, which the caller must discard.
    if (!ZelRtcpPacketIsValidForSending(packet))
        return ZEL_FALSE;
    ZelRtcpStringClear(network);
    for (const ZelRtcpSubpacket *s = packet->subpackets.begin; s != packet->subpackets.end; ++s)
        if (!ZelRtcpSubpacketWritePacket(s, network, ZEL_FALSE))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Splits a long packet over several datagrams. Writes the prefix, then as many whole records from
// start as fit in maximumSize, and sets nextOut to the first one not written. The caller passes
// that as the next start until it reaches the count, where the call returns false. nextOut is set
// on success only.
ZelBool ZelRtcpPacketGetPartialNetworkPacket(const ZelRtcpPacket *packet, ZelString *network, ZelUint32 start,
                                             ZelUint32 maximumSize, const ZelRtcpPacket *prefix,
                                             ZelUint32 *nextOut)
{
    ZelUint32 count = ZelRtcpPacketCount(packet);
    if (start >= count)
        return ZEL_FALSE;
    ZelRtcpStringClear(network);
    if (prefix != nullptr && ZelRtcpPacketCount(prefix) > 0)
    {
        // Each datagram has to begin with an SR or RR: either the prefix supplies it, or the
        // record at start must be one. The prefix is written whole without a size check, but its
        // octets count against the limit below.
        if (!ZelRtcpPacketIsReport(prefix, 0))
            return ZEL_FALSE;
        for (const ZelRtcpSubpacket *s = prefix->subpackets.begin; s != prefix->subpackets.end; ++s)
            if (!ZelRtcpSubpacketWritePacket(s, network, ZEL_FALSE))
                return ZEL_FALSE;
    }
    else if (!ZelRtcpPacketIsReport(packet, start))
    {
        return ZEL_FALSE;
    }
    ZelUint32 i = start;
    for (; i < count; i++)
    {
        const ZelRtcpSubpacket *s = packet->subpackets.begin + i;
        ZelUint32 size = ZelRtcpSubpacketGetPacketLength(s);
        if (size == 0)
            return ZEL_FALSE;
        // The sum is made in 64 bits so that it cannot wrap and slip under the limit. With a limit
        // of 100 and 80 octets written, a record of 20 still fits, while one of 24 gives 104 and
        // ends the loop.
        if ((ZelUint64)ZelStringLength(network) + size > maximumSize)
            break;
        if (!ZelRtcpSubpacketWritePacket(s, network, ZEL_FALSE))
            return ZEL_FALSE;
    }
    // At least one record went in, so the caller makes progress.
    if (i > start)
    {
        *nextOut = i;
        return ZEL_TRUE;
    }
    // Not even the first record fits. It is written alone over the limit, with a warning;
    // otherwise nextOut would equal start and a caller looping on it would never finish.
    const ZelRtcpSubpacket *first = packet->subpackets.begin + start;
    // Logged before the write, while the string length is still that of the prefix.
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpLogCategory,
                   "Partial network packet must violate maxSize %" PRIu32 ": first subpacket %" PRIu32
                   " (type %u) is %" PRIu32 " bytes (after %" PRIu32 " byte prefix)",
                   maximumSize, start, (unsigned)first->packetType, ZelRtcpSubpacketGetPacketLength(first),
                   ZelStringLength(network));
    if (!ZelRtcpSubpacketWritePacket(first, network, ZEL_FALSE))
        return ZEL_FALSE;
    *nextOut = start + 1;
    return ZEL_TRUE;
}

// Parsing ---------------------------------------------------------------------------------------

// The slot the next record is parsed into: the packet's record at index when
// it has one (reused), else the raw slot just past the end, after growing the
// storage to twice the count (2 when empty). Null when storage runs out.
static ZelRtcpSubpacket *ZelRtcpPacketParseSlot(ZelRtcpPacket *packet, ZelUint32 index, ZelBool *constructed)
{
    ZelUint32 count = ZelRtcpPacketCount(packet);
    // The index never exceeds the count, as the parser passes the number of records parsed so far
    // and a new slot is used only at index == count.
    if (index < count)
    {
        *constructed = ZEL_TRUE;
        return packet->subpackets.begin + index;
    }
    // Capacity grows 2, 4, 8 and so on. Growing may move the storage, so a slot pointer from an
    // earlier call must not be used after this.
    if (count == ZelRtcpPacketCapacity(packet) &&
        !ZelVector_ZelRtcpSubpacketReserve(&packet->subpackets, count == 0 ? 2 : 2 * count))
        return nullptr;
    *constructed = ZEL_FALSE;
    return packet->subpackets.end;
}

// Parses one record into slot; a raw slot that parses is counted into the
// packet. False when the body could not be read (the slot then stays as it
// was: constructed when it was, raw when it was raw).
static ZelBool ZelRtcpPacketParseRecord(ZelRtcpPacket *packet, ZelRtcpSubpacket *slot, ZelBool constructed,
                                        const ZelString *network, ZelUint32 start, ZelUint32 end,
                                        ZelInt32 packetType, ZelUint32 count, ZelInt32 nackEntry)
{
    ZelBool ok;
    // A nackEntry of -1 means an ordinary subpacket; 0 and up picks one FCI entry of a generic
    // NACK.
    if (nackEntry >= 0)
    {
        // The entry parser assigns into an existing record, so a raw slot gets a default NACK
        // first. A reused slot is handed over with whatever record it holds.
        if (!constructed)
            ZelRtcpRtpfbNackConstructDefault(&slot->nack);
        ok = ZelRtcpRtpfbNackAssignFromEntry(slot, network, start, end, (ZelUint32)nackEntry);
        // Makes the slot raw again: it is not counted in the packet, so nobody else would destruct
        // it.
        if (!ok && !constructed)
            ZelRtcpSubpacketDestruct(slot);
    }
    else if (constructed)
    {
        ok = ZelRtcpSubpacketAssignFromBuffer(slot, network, start, end, packetType, count);
    }
    else
    {
        ok = ZelRtcpSubpacketConstructFromBuffer(slot, network, start, end, packetType, count,
                                                 packet->subpackets.allocator);
    }
    // A reused slot is already counted; a new one becomes part of the packet here and nowhere
    // else.
    if (ok && !constructed)
        packet->subpackets.end++;
    return ok;
}

// Walks the datagram subpacket by subpacket, overwriting the packet's records from index 0. A
// false return can leave a mix of new and old records: all still constructed, but not to be used
// as a result.
ZelBool ZelRtcpPacketAssignFromNetworkPacket(ZelRtcpPacket *packet, const ZelString *network)
{
    ZelUint32 length = ZelStringLength(network);
    if (length == 0)
        return ZEL_FALSE;
    const ZelUint8 *bytes = ZelRtcpBytes(network);
    ZelUint32 parsed = 0;
    ZelUint32 position = 0;
    while (position < length)
    {
        // The header: framing faults reject the datagram.
        if (length - position < 4)
            return ZEL_FALSE;
        ZelUint8 first = bytes[position];
        // The top two bits hold the version, which must be 2: 0x81 passes, 0x41 is rejected.
        if ((first & 0xC0) != 0x80)
            return ZEL_FALSE;
        ZelBool padding = (first & 0x20) != 0;
        ZelUint32 count = first & 0x1F;
        ZelInt32 packetType = bytes[position + 1];
        // The length field counts 32-bit words without the header: octets 0 and 6 give a body of
        // 24 octets, 28 with the header.
        ZelUint32 bodyLength = 4u * (((ZelUint32)bytes[position + 2] << 8) | bytes[position + 3]);
        ZelUint32 start = position + 4;
        // Compares with what remains rather than adding to start, so that the test cannot
        // overflow.
        if (bodyLength > length - start)
            return ZEL_FALSE;
        ZelUint32 end = start + bodyLength;

        // A generic NACK gives one record per FCI entry (RFC 4585 6.2.1).
        ZelUint32 records = 1;
        // Two SSRCs and one entry make 12 octets. A shorter NACK goes the ordinary way as a single
        // record, and its parser decides on it.
        ZelBool nack = packetType == ZEL_RTCP_PT_RTPFB && count == ZEL_RTCP_RTPFB_NACK && bodyLength >= 12;
        // A body of 20 octets holds (20 - 8) / 4 = 3 entries and so gives 3 records.
        if (nack)
            records = (bodyLength - 8) / 4;
        for (ZelUint32 r = 0; r < records; r++)
        {
            ZelBool constructed;
            ZelRtcpSubpacket *slot = ZelRtcpPacketParseSlot(packet, parsed, &constructed);
            // Running out of storage fails the whole parse, unlike an unreadable body, which is
            // just left out.
            if (slot == nullptr)
                return ZEL_FALSE;
            if (ZelRtcpPacketParseRecord(packet, slot, constructed, network, start, end, packetType, count,
                                         nack ? (ZelInt32)r : -1))
            {
                // Advances on success only, so a slot whose record could not be read is offered to
                // the next one and leaves no hole.
                parsed++;
            }
            else
            {
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory,
                               "Leaving out RTCP subpacket of type %d (count field %" PRIu32 ", %" PRIu32
                               " octets) at offset %" PRIu32 ": its body cannot be read",
                               (int)packetType, count, bodyLength + 4, position);
                // Ends this subpacket alone: NACK entries already stored stay, the rest are
                // skipped, and the walk goes on with the next header.
                break;
            }
        }
        // Set from the header's length, not from what the record parser consumed, so an unreadable
        // body cannot put the walk out of step.
        position = end;
        if (padding)
        {
            // The padding follows the padded (last) subpacket outside its length.
            if (position == length)
                return ZEL_FALSE;
            ZelInt32 pad = (ZelInt8)bytes[length - 1];
            if ((ZelInt64)position + pad != (ZelInt64)length)
                return ZEL_FALSE;
            // Padding ends the datagram; without the break its octets would be taken for another
            // header.
            break;
        }
    }
    // Drops records left from an earlier, longer parse. If the packet held 5 and this datagram
    // gave 3, the last 2 go. When no body could be read, the packet ends up empty.
    return ZelRtcpPacketTruncate(packet, parsed);
}
