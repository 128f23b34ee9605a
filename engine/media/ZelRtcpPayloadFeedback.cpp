// Payload-specific feedback records: PLI, SLI, RPSI, FIR, TSTR,
// TSTN, opaque FMTs and opaque application-layer feedback. The engine's own
// application-layer messages are in ZelRtcpBandwidthFeedback.cpp.
#include <string.h>

#include "ZelContainerOps.h"
#include "ZelRtcpInternal.h"
#include "ZelVectorImpl.h"

ZEL_VECTOR_DEFINE(ZelRtcpPsfbSliEntry, ZelPlainOps<ZelRtcpPsfbSliEntry>)
ZEL_VECTOR_DEFINE(ZelRtcpPsfbFirEntry, ZelPlainOps<ZelRtcpPsfbFirEntry>)
ZEL_VECTOR_DEFINE(ZelRtcpPsfbTstEntry, ZelPlainOps<ZelRtcpPsfbTstEntry>)

static ZelBool ZelRtcpPsfbWriteHead(ZelInt32 fmt, ZelUint32 senderSsrc, ZelUint32 mediaSsrc, ZelString *network,
                                    ZelBool padding, ZelUint32 length)
{
    return ZelRtcpPutHeader(network, padding, (ZelUint32)fmt, ZEL_RTCP_PT_PSFB, length) &&
           ZelRtcpPut32(network, senderSsrc) && ZelRtcpPut32(network, mediaSsrc);
}

static ZelBool ZelRtcpPsfbReadSsrcs(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint32 *sender,
                                    ZelUint32 *media)
{
    return ZelRtcpGet32(network, position, end, sender) && ZelRtcpGet32(network, position, end, media);
}

// Records whose storage is one vector: default construction, copy, assign,
// destruction and allocator, from the record's own ConstructDefault.
#define ZEL_RTCP_PSFB_VECTOR_RECORD(Type, VectorType, defaultCall)                                          \
    static void Type##Destruct(Type *record)                                                                   \
    {                                                                                                        \
        ZelVector_##VectorType##Destruct(&record->entries);                                                 \
    }                                                                                                        \
    static Type *Type##Assign(Type *record, const Type *source)                                              \
    {                                                                                                        \
        if (record == source)                                                                                \
            return record;                                                                                   \
        if (ZelVector_##VectorType##Assign(&record->entries, &source->entries) == nullptr)                  \
            return nullptr;                                                                                  \
        record->packetType = ZEL_RTCP_PT_PSFB;                                                               \
        record->fmt = source->fmt;                                                                           \
        record->senderSsrc = source->senderSsrc;                                                             \
        record->mediaSsrc = source->mediaSsrc;                                                               \
        return record;                                                                                       \
    }                                                                                                        \
    static Type *Type##ConstructCopy(Type *record, const Type *source, ZelAllocator *allocator)             \
    {                                                                                                        \
        defaultCall;                                                                                         \
        if (Type##Assign(record, source) == nullptr)                                                         \
        {                                                                                                    \
            Type##Destruct(record);                                                                          \
            return nullptr;                                                                                  \
        }                                                                                                    \
        return record;                                                                                       \
    }                                                                                                        \
    static ZelAllocator *Type##GetAllocator(const Type *record)                                              \
    {                                                                                                        \
        return record->entries.allocator;                                                                    \
    }

// PLI -----------------------------------------------------------------------------------------------

ZelRtcpPsfbPli *ZelRtcpPsfbPliConstruct(ZelRtcpPsfbPli *pli, ZelUint32 senderSsrc, ZelUint32 mediaSsrc)
{
    pli->packetType = ZEL_RTCP_PT_PSFB;
    pli->fmt = ZEL_RTCP_PSFB_PLI;
    pli->senderSsrc = senderSsrc;
    pli->mediaSsrc = mediaSsrc;
    return pli;
}

static ZelRtcpPsfbPli *ZelRtcpPsfbPliConstructCopy(ZelRtcpPsfbPli *pli, const ZelRtcpPsfbPli *source, ZelAllocator *)
{
    *pli = *source;
    return pli;
}

static ZelRtcpPsfbPli *ZelRtcpPsfbPliAssign(ZelRtcpPsfbPli *pli, const ZelRtcpPsfbPli *source)
{
    *pli = *source;
    return pli;
}

static void ZelRtcpPsfbPliDestruct(ZelRtcpPsfbPli *)
{
}

static ZelAllocator *ZelRtcpPsfbPliGetAllocator(const ZelRtcpPsfbPli *)
{
    return nullptr;
}

static ZelUint32 ZelRtcpPsfbPliGetPacketLength(const ZelRtcpPsfbPli *)
{
    return 12;
}

static ZelBool ZelRtcpPsfbPliWritePacket(const ZelRtcpPsfbPli *pli, ZelString *network, ZelBool padding)
{
    return ZelRtcpPsfbWriteHead(pli->fmt, pli->senderSsrc, pli->mediaSsrc, network, padding, 12);
}

static ZelBool ZelRtcpPsfbPliAssignFromBuffer(ZelRtcpPsfbPli *pli, const ZelString *network, ZelUint32 start,
                                              ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    if (!ZelRtcpPsfbReadSsrcs(network, &position, end, &pli->senderSsrc, &pli->mediaSsrc))
        return ZEL_FALSE;
    pli->packetType = ZEL_RTCP_PT_PSFB;
    pli->fmt = ZEL_RTCP_PSFB_PLI;
    return position == end;
}

static ZelBool ZelRtcpPsfbPliConstructFromBuffer(ZelRtcpPsfbPli *pli, const ZelString *network, ZelUint32 start,
                                                 ZelUint32 end, ZelInt32 packetType, ZelUint32 count, ZelAllocator *)
{
    ZelRtcpPsfbPliConstruct(pli, 0, 0);
    return ZelRtcpPsfbPliAssignFromBuffer(pli, network, start, end, packetType, count);
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpPsfbPli, pli)

// SLI -----------------------------------------------------------------------------------------------

ZelRtcpPsfbSli *ZelRtcpPsfbSliConstructDefault(ZelRtcpPsfbSli *sli, ZelAllocator *allocator)
{
    sli->packetType = ZEL_RTCP_PT_PSFB;
    sli->fmt = ZEL_RTCP_PSFB_SLI;
    sli->senderSsrc = 0;
    sli->mediaSsrc = 0;
    ZelVector_ZelRtcpPsfbSliEntryConstructDefault(&sli->entries, allocator);
    return sli;
}

ZEL_RTCP_PSFB_VECTOR_RECORD(ZelRtcpPsfbSli, ZelRtcpPsfbSliEntry, ZelRtcpPsfbSliConstructDefault(record, allocator))

ZelBool ZelRtcpPsfbSliAddEntry(ZelRtcpPsfbSli *sli, ZelUint16 first, ZelUint16 number, ZelUint8 pictureId)
{
    ZelRtcpPsfbSliEntry entry = {first, number, pictureId};
    return ZelVector_ZelRtcpPsfbSliEntryPushBack(&sli->entries, &entry);
}

static ZelUint32 ZelRtcpPsfbSliGetPacketLength(const ZelRtcpPsfbSli *sli)
{
    return 12 + 4 * ZelVector_ZelRtcpPsfbSliEntrySize(&sli->entries);
}

static ZelBool ZelRtcpPsfbSliWritePacket(const ZelRtcpPsfbSli *sli, ZelString *network, ZelBool padding)
{
    if (!ZelRtcpPsfbWriteHead(sli->fmt, sli->senderSsrc, sli->mediaSsrc, network, padding,
                              ZelRtcpPsfbSliGetPacketLength(sli)))
        return ZEL_FALSE;
    for (const ZelRtcpPsfbSliEntry *e = sli->entries.begin; e != sli->entries.end; ++e)
    {
        ZelUint32 word = ((ZelUint32)(e->first & 0x1FFF) << 19) | ((ZelUint32)(e->number & 0x1FFF) << 6) |
                         (e->pictureId & 0x3F);
        if (!ZelRtcpPut32(network, word))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool ZelRtcpPsfbSliAssignFromBuffer(ZelRtcpPsfbSli *sli, const ZelString *network, ZelUint32 start,
                                              ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    if (!ZelRtcpPsfbReadSsrcs(network, &position, end, &sli->senderSsrc, &sli->mediaSsrc))
        return ZEL_FALSE;
    sli->packetType = ZEL_RTCP_PT_PSFB;
    sli->fmt = ZEL_RTCP_PSFB_SLI;
    ZelVector_ZelRtcpPsfbSliEntryClear(&sli->entries);
    while (position < end)
    {
        ZelUint32 word;
        if (!ZelRtcpGet32(network, &position, end, &word))
            return ZEL_FALSE;
        ZelRtcpPsfbSliEntry entry = {(ZelUint16)(word >> 19), (ZelUint16)((word >> 6) & 0x1FFF),
                                     (ZelUint8)(word & 0x3F)};
        if (!ZelVector_ZelRtcpPsfbSliEntryPushBack(&sli->entries, &entry))
            return ZEL_FALSE;
    }
    return position == end;
}

static ZelBool ZelRtcpPsfbSliConstructFromBuffer(ZelRtcpPsfbSli *sli, const ZelString *network, ZelUint32 start,
                                                 ZelUint32 end, ZelInt32 packetType, ZelUint32 count,
                                                 ZelAllocator *allocator)
{
    ZelRtcpPsfbSliConstructDefault(sli, allocator);
    if (!ZelRtcpPsfbSliAssignFromBuffer(sli, network, start, end, packetType, count))
    {
        ZelRtcpPsfbSliDestruct(sli);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpPsfbSli, sli)

// RPSI ----------------------------------------------------------------------------------------------

ZelRtcpPsfbRpsi *ZelRtcpPsfbRpsiConstructDefault(ZelRtcpPsfbRpsi *rpsi, ZelAllocator *allocator)
{
    rpsi->packetType = ZEL_RTCP_PT_PSFB;
    rpsi->fmt = ZEL_RTCP_PSFB_RPSI;
    rpsi->senderSsrc = 0;
    rpsi->mediaSsrc = 0;
    rpsi->paddingBits = 0;
    rpsi->payloadType = 0;
    ZelStringConstructDefault(&rpsi->bitString, allocator);
    return rpsi;
}

static void ZelRtcpPsfbRpsiDestruct(ZelRtcpPsfbRpsi *rpsi)
{
    ZelStringDestruct(&rpsi->bitString);
}

static ZelRtcpPsfbRpsi *ZelRtcpPsfbRpsiAssign(ZelRtcpPsfbRpsi *rpsi, const ZelRtcpPsfbRpsi *source)
{
    if (rpsi == source)
        return rpsi;
    if (ZelStringAssign(&rpsi->bitString, &source->bitString) == nullptr)
        return nullptr;
    rpsi->packetType = ZEL_RTCP_PT_PSFB;
    rpsi->fmt = ZEL_RTCP_PSFB_RPSI;
    rpsi->senderSsrc = source->senderSsrc;
    rpsi->mediaSsrc = source->mediaSsrc;
    rpsi->paddingBits = source->paddingBits;
    rpsi->payloadType = source->payloadType;
    return rpsi;
}

static ZelRtcpPsfbRpsi *ZelRtcpPsfbRpsiConstructCopy(ZelRtcpPsfbRpsi *rpsi, const ZelRtcpPsfbRpsi *source,
                                                     ZelAllocator *allocator)
{
    ZelRtcpPsfbRpsiConstructDefault(rpsi, allocator);
    if (ZelRtcpPsfbRpsiAssign(rpsi, source) == nullptr)
    {
        ZelRtcpPsfbRpsiDestruct(rpsi);
        return nullptr;
    }
    return rpsi;
}

static ZelAllocator *ZelRtcpPsfbRpsiGetAllocator(const ZelRtcpPsfbRpsi *rpsi)
{
    return ZelStringGetAllocator(&rpsi->bitString);
}

// Zero octets after the bit string: 2 + string + zeros is a multiple of 4.
static ZelUint32 ZelRtcpPsfbRpsiZeros(ZelUint32 stringLength)
{
    return (4 - ((2 + stringLength) & 3)) & 3;
}

static ZelUint32 ZelRtcpPsfbRpsiGetPacketLength(const ZelRtcpPsfbRpsi *rpsi)
{
    ZelUint32 length = ZelStringLength(&rpsi->bitString);
    return 14 + length + ZelRtcpPsfbRpsiZeros(length);
}

static ZelBool ZelRtcpPsfbRpsiWritePacket(const ZelRtcpPsfbRpsi *rpsi, ZelString *network, ZelBool padding)
{
    ZelUint32 length = ZelStringLength(&rpsi->bitString);
    ZelUint32 zeros = ZelRtcpPsfbRpsiZeros(length);
    ZelUint32 pb = length > 0 ? 8 * zeros + rpsi->paddingBits : rpsi->paddingBits;
    return ZelRtcpPsfbWriteHead(rpsi->fmt, rpsi->senderSsrc, rpsi->mediaSsrc, network, padding,
                                ZelRtcpPsfbRpsiGetPacketLength(rpsi)) &&
           ZelRtcpPut8(network, pb) && ZelRtcpPut8(network, rpsi->payloadType & 0x7F) &&
           ZelRtcpPutString(network, &rpsi->bitString) && ZelStringAppendN(network, zeros, '\0') != nullptr;
}

static ZelBool ZelRtcpPsfbRpsiAssignFromBuffer(ZelRtcpPsfbRpsi *rpsi, const ZelString *network, ZelUint32 start,
                                               ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    ZelUint8 pb, payloadType;
    if (!ZelRtcpPsfbReadSsrcs(network, &position, end, &rpsi->senderSsrc, &rpsi->mediaSsrc) ||
        !ZelRtcpGet8(network, &position, end, &pb) || !ZelRtcpGet8(network, &position, end, &payloadType))
        return ZEL_FALSE;
    rpsi->packetType = ZEL_RTCP_PT_PSFB;
    rpsi->fmt = ZEL_RTCP_PSFB_RPSI;
    rpsi->payloadType = payloadType & 0x7F;
    ZelUint32 limit = ZelRtcpBodyLimit(network, end);
    ZelUint32 paddingOctets = pb / 8u;
    if ((ZelUint64)position + paddingOctets > limit)
        return ZEL_FALSE;
    ZelUint32 stringEnd = limit - paddingOctets;
    if (stringEnd == position)
    {
        rpsi->paddingBits = pb;
        ZelRtcpStringClear(&rpsi->bitString);
        return ZEL_TRUE;
    }
    rpsi->paddingBits = pb % 8u;
    return ZelRtcpTakeBytes(&rpsi->bitString, network, position, stringEnd - position);
}

static ZelBool ZelRtcpPsfbRpsiConstructFromBuffer(ZelRtcpPsfbRpsi *rpsi, const ZelString *network, ZelUint32 start,
                                                  ZelUint32 end, ZelInt32 packetType, ZelUint32 count,
                                                  ZelAllocator *allocator)
{
    ZelRtcpPsfbRpsiConstructDefault(rpsi, allocator);
    if (!ZelRtcpPsfbRpsiAssignFromBuffer(rpsi, network, start, end, packetType, count))
    {
        ZelRtcpPsfbRpsiDestruct(rpsi);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpPsfbRpsi, rpsi)

// FIR -----------------------------------------------------------------------------------------------

ZelRtcpPsfbFir *ZelRtcpPsfbFirConstructDefault(ZelRtcpPsfbFir *fir, ZelAllocator *allocator)
{
    fir->packetType = ZEL_RTCP_PT_PSFB;
    fir->fmt = ZEL_RTCP_PSFB_FIR;
    fir->senderSsrc = 0;
    fir->mediaSsrc = 0;
    ZelVector_ZelRtcpPsfbFirEntryConstructDefault(&fir->entries, allocator);
    return fir;
}

ZEL_RTCP_PSFB_VECTOR_RECORD(ZelRtcpPsfbFir, ZelRtcpPsfbFirEntry, ZelRtcpPsfbFirConstructDefault(record, allocator))

ZelBool ZelRtcpPsfbFirAddEntry(ZelRtcpPsfbFir *fir, ZelUint32 ssrc, ZelUint8 sequenceNumber)
{
    ZelRtcpPsfbFirEntry entry = {ssrc, sequenceNumber};
    return ZelVector_ZelRtcpPsfbFirEntryPushBack(&fir->entries, &entry);
}

static ZelUint32 ZelRtcpPsfbFirGetPacketLength(const ZelRtcpPsfbFir *fir)
{
    return 12 + 8 * ZelVector_ZelRtcpPsfbFirEntrySize(&fir->entries);
}

static ZelBool ZelRtcpPsfbFirWritePacket(const ZelRtcpPsfbFir *fir, ZelString *network, ZelBool padding)
{
    if (!ZelRtcpPsfbWriteHead(fir->fmt, fir->senderSsrc, fir->mediaSsrc, network, padding,
                              ZelRtcpPsfbFirGetPacketLength(fir)))
        return ZEL_FALSE;
    for (const ZelRtcpPsfbFirEntry *e = fir->entries.begin; e != fir->entries.end; ++e)
        if (!ZelRtcpPut32(network, e->ssrc) || !ZelRtcpPut32(network, (ZelUint32)e->sequenceNumber << 24))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static ZelBool ZelRtcpPsfbFirAssignFromBuffer(ZelRtcpPsfbFir *fir, const ZelString *network, ZelUint32 start,
                                              ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    if (!ZelRtcpPsfbReadSsrcs(network, &position, end, &fir->senderSsrc, &fir->mediaSsrc))
        return ZEL_FALSE;
    fir->packetType = ZEL_RTCP_PT_PSFB;
    fir->fmt = ZEL_RTCP_PSFB_FIR;
    if (position >= end)
        return ZEL_FALSE;
    ZelVector_ZelRtcpPsfbFirEntryClear(&fir->entries);
    while (position < end)
    {
        ZelUint32 ssrc, rest;
        if (!ZelRtcpGet32(network, &position, end, &ssrc) || !ZelRtcpGet32(network, &position, end, &rest))
            return ZEL_FALSE;
        ZelRtcpPsfbFirEntry entry = {ssrc, (ZelUint8)(rest >> 24)};
        if (!ZelVector_ZelRtcpPsfbFirEntryPushBack(&fir->entries, &entry))
            return ZEL_FALSE;
    }
    return position == end;
}

static ZelBool ZelRtcpPsfbFirConstructFromBuffer(ZelRtcpPsfbFir *fir, const ZelString *network, ZelUint32 start,
                                                 ZelUint32 end, ZelInt32 packetType, ZelUint32 count,
                                                 ZelAllocator *allocator)
{
    ZelRtcpPsfbFirConstructDefault(fir, allocator);
    if (!ZelRtcpPsfbFirAssignFromBuffer(fir, network, start, end, packetType, count))
    {
        ZelRtcpPsfbFirDestruct(fir);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpPsfbFir, fir)

// TSTR and TSTN -------------------------------------------------------------------------------------

ZelRtcpPsfbTst *ZelRtcpPsfbTstConstructDefault(ZelRtcpPsfbTst *tst, ZelInt32 fmt, ZelAllocator *allocator)
{
    tst->packetType = ZEL_RTCP_PT_PSFB;
    tst->fmt = fmt;
    tst->senderSsrc = 0;
    tst->mediaSsrc = 0;
    ZelVector_ZelRtcpPsfbTstEntryConstructDefault(&tst->entries, allocator);
    return tst;
}

ZEL_RTCP_PSFB_VECTOR_RECORD(ZelRtcpPsfbTst, ZelRtcpPsfbTstEntry,
                            ZelRtcpPsfbTstConstructDefault(record, source->fmt, allocator))

ZelBool ZelRtcpPsfbTstAddEntry(ZelRtcpPsfbTst *tst, ZelUint32 ssrc, ZelUint8 sequenceNumber, ZelUint8 index)
{
    ZelRtcpPsfbTstEntry entry = {ssrc, sequenceNumber, index};
    return ZelVector_ZelRtcpPsfbTstEntryPushBack(&tst->entries, &entry);
}

static ZelUint32 ZelRtcpPsfbTstGetPacketLength(const ZelRtcpPsfbTst *tst)
{
    return 12 + 8 * ZelVector_ZelRtcpPsfbTstEntrySize(&tst->entries);
}

static ZelBool ZelRtcpPsfbTstWritePacket(const ZelRtcpPsfbTst *tst, ZelString *network, ZelBool padding)
{
    ZelUint32 media = tst->fmt == ZEL_RTCP_PSFB_TSTR ? 0 : tst->mediaSsrc;
    if (!ZelRtcpPsfbWriteHead(tst->fmt, tst->senderSsrc, media, network, padding, ZelRtcpPsfbTstGetPacketLength(tst)))
        return ZEL_FALSE;
    for (const ZelRtcpPsfbTstEntry *e = tst->entries.begin; e != tst->entries.end; ++e)
        if (!ZelRtcpPut32(network, e->ssrc) ||
            !ZelRtcpPut32(network, ((ZelUint32)e->sequenceNumber << 24) | e->index))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static ZelBool ZelRtcpPsfbTstRead(ZelRtcpPsfbTst *tst, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                  ZelInt32 fmt)
{
    ZelUint32 position = start;
    if (!ZelRtcpPsfbReadSsrcs(network, &position, end, &tst->senderSsrc, &tst->mediaSsrc))
        return ZEL_FALSE;
    tst->packetType = ZEL_RTCP_PT_PSFB;
    tst->fmt = fmt;
    if (fmt == ZEL_RTCP_PSFB_TSTR && tst->mediaSsrc != 0)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpFeedbackLogCategory,
                       "Non-zero SSRC of media source in RTCP TSTR message");
    if (position >= end)
        return ZEL_FALSE;
    ZelVector_ZelRtcpPsfbTstEntryClear(&tst->entries);
    while (position < end)
    {
        ZelUint32 ssrc, rest;
        if (!ZelRtcpGet32(network, &position, end, &ssrc) || !ZelRtcpGet32(network, &position, end, &rest))
            return ZEL_FALSE;
        ZelRtcpPsfbTstEntry entry = {ssrc, (ZelUint8)(rest >> 24), (ZelUint8)(rest & 31)};
        if (!ZelVector_ZelRtcpPsfbTstEntryPushBack(&tst->entries, &entry))
            return ZEL_FALSE;
    }
    return position == end;
}

ZelBool ZelRtcpPsfbTstrAssignFromBuffer(ZelRtcpPsfbTst *tst, const ZelString *network, ZelUint32 start,
                                        ZelUint32 end, ZelInt32, ZelUint32)
{
    return ZelRtcpPsfbTstRead(tst, network, start, end, ZEL_RTCP_PSFB_TSTR);
}

static ZelBool ZelRtcpPsfbTstnAssignFromBuffer(ZelRtcpPsfbTst *tst, const ZelString *network, ZelUint32 start,
                                               ZelUint32 end, ZelInt32, ZelUint32)
{
    return ZelRtcpPsfbTstRead(tst, network, start, end, ZEL_RTCP_PSFB_TSTN);
}

#define ZEL_RTCP_PSFB_TST_FORWARDERS(Name, fmtValue)                                                             \
    static ZelRtcpPsfbTst *Name##ConstructCopy(ZelRtcpPsfbTst *t, const ZelRtcpPsfbTst *s, ZelAllocator *a)      \
    {                                                                                                           \
        return ZelRtcpPsfbTstConstructCopy(t, s, a);                                                            \
    }                                                                                                           \
    static void Name##Destruct(ZelRtcpPsfbTst *t)                                                               \
    {                                                                                                           \
        ZelRtcpPsfbTstDestruct(t);                                                                              \
    }                                                                                                           \
    static ZelRtcpPsfbTst *Name##Assign(ZelRtcpPsfbTst *t, const ZelRtcpPsfbTst *s)                              \
    {                                                                                                           \
        return ZelRtcpPsfbTstAssign(t, s);                                                                      \
    }                                                                                                           \
    static ZelAllocator *Name##GetAllocator(const ZelRtcpPsfbTst *t)                                            \
    {                                                                                                           \
        return ZelRtcpPsfbTstGetAllocator(t);                                                                   \
    }                                                                                                           \
    static ZelBool Name##WritePacket(const ZelRtcpPsfbTst *t, ZelString *n, ZelBool padding)                    \
    {                                                                                                           \
        return ZelRtcpPsfbTstWritePacket(t, n, padding);                                                        \
    }                                                                                                           \
    static ZelUint32 Name##GetPacketLength(const ZelRtcpPsfbTst *t)                                             \
    {                                                                                                           \
        return ZelRtcpPsfbTstGetPacketLength(t);                                                                \
    }                                                                                                           \
    static ZelBool Name##ConstructFromBuffer(ZelRtcpPsfbTst *t, const ZelString *n, ZelUint32 start,            \
                                             ZelUint32 end, ZelInt32 packetType, ZelUint32 count,               \
                                             ZelAllocator *a)                                                   \
    {                                                                                                           \
        ZelRtcpPsfbTstConstructDefault(t, fmtValue, a);                                                         \
        if (!Name##AssignFromBuffer(t, n, start, end, packetType, count))                                       \
        {                                                                                                       \
            ZelRtcpPsfbTstDestruct(t);                                                                          \
            return ZEL_FALSE;                                                                                   \
        }                                                                                                       \
        return ZEL_TRUE;                                                                                        \
    }                                                                                                           \
    ZEL_RTCP_DEFINE_SLOTS(Name, tst)

ZEL_RTCP_PSFB_TST_FORWARDERS(ZelRtcpPsfbTstr, ZEL_RTCP_PSFB_TSTR)
ZEL_RTCP_PSFB_TST_FORWARDERS(ZelRtcpPsfbTstn, ZEL_RTCP_PSFB_TSTN)

// Unknown FMT ---------------------------------------------------------------------------------------

static const char kPsfbRangeMessage[] = "Unknown Payload Specific Feedback type is not in the range 0 - 31";

ZelRtcpPsfbUnknown *ZelRtcpPsfbUnknownConstructDefault(ZelRtcpPsfbUnknown *feedback, ZelAllocator *allocator)
{
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = 0;
    feedback->senderSsrc = 0;
    feedback->mediaSsrc = 0;
    ZelStringConstructDefault(&feedback->data, allocator);
    return feedback;
}

static void ZelRtcpPsfbUnknownDestruct(ZelRtcpPsfbUnknown *feedback)
{
    ZelStringDestruct(&feedback->data);
}

ZelRtcpPsfbUnknown *ZelRtcpPsfbUnknownConstructFull(ZelRtcpPsfbUnknown *feedback, ZelInt32 fmt,
                                                    ZelUint32 senderSsrc, ZelUint32 mediaSsrc, const ZelString *data,
                                                    ZelAllocator *allocator)
{
    if ((fmt >= 1 && fmt <= 6) || fmt == 15)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory,
                       "Type field for unknown feedback is actually a known type");
        return nullptr;
    }
    if (ZelStringLength(data) % 4 != 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory,
                       "Length of Payload Specific Feedback data is not a multiple of 4");
        return nullptr;
    }
    if (fmt < 0 || fmt >= 32)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory, "%s", kPsfbRangeMessage);
        return nullptr;
    }
    ZelRtcpPsfbUnknownConstructDefault(feedback, allocator);
    feedback->fmt = fmt;
    feedback->senderSsrc = senderSsrc;
    feedback->mediaSsrc = mediaSsrc;
    if (ZelStringAssign(&feedback->data, data) == nullptr)
    {
        ZelRtcpPsfbUnknownDestruct(feedback);
        return nullptr;
    }
    return feedback;
}

ZelBool ZelRtcpPsfbUnknownSetFeedbackMessageType(ZelRtcpPsfbUnknown *feedback, ZelInt32 fmt)
{
    if (fmt < 0 || fmt >= 32)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory, "%s", kPsfbRangeMessage);
        return ZEL_FALSE;
    }
    feedback->fmt = fmt;
    return ZEL_TRUE;
}

ZelBool ZelRtcpPsfbUnknownSetData(ZelRtcpPsfbUnknown *feedback, const ZelString *data)
{
    if (ZelStringLength(data) % 4 != 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory,
                       "Length of unknown Payload Specific Feedback data is not a multiple of 4");
        return ZEL_FALSE;
    }
    return ZelStringAssign(&feedback->data, data) != nullptr;
}

static ZelRtcpPsfbUnknown *ZelRtcpPsfbUnknownAssign(ZelRtcpPsfbUnknown *feedback, const ZelRtcpPsfbUnknown *source)
{
    if (feedback == source)
        return feedback;
    if (ZelStringAssign(&feedback->data, &source->data) == nullptr)
        return nullptr;
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = source->fmt;
    feedback->senderSsrc = source->senderSsrc;
    feedback->mediaSsrc = source->mediaSsrc;
    return feedback;
}

static ZelRtcpPsfbUnknown *ZelRtcpPsfbUnknownConstructCopy(ZelRtcpPsfbUnknown *feedback,
                                                           const ZelRtcpPsfbUnknown *source, ZelAllocator *allocator)
{
    ZelRtcpPsfbUnknownConstructDefault(feedback, allocator);
    if (ZelRtcpPsfbUnknownAssign(feedback, source) == nullptr)
    {
        ZelRtcpPsfbUnknownDestruct(feedback);
        return nullptr;
    }
    return feedback;
}

static ZelAllocator *ZelRtcpPsfbUnknownGetAllocator(const ZelRtcpPsfbUnknown *feedback)
{
    return ZelStringGetAllocator(&feedback->data);
}

static ZelUint32 ZelRtcpPsfbUnknownGetPacketLength(const ZelRtcpPsfbUnknown *feedback)
{
    return 12 + ZelStringLength(&feedback->data);
}

static ZelBool ZelRtcpPsfbUnknownWritePacket(const ZelRtcpPsfbUnknown *feedback, ZelString *network, ZelBool padding)
{
    return ZelRtcpPsfbWriteHead(feedback->fmt, feedback->senderSsrc, feedback->mediaSsrc, network, padding,
                                ZelRtcpPsfbUnknownGetPacketLength(feedback)) &&
           ZelRtcpPutString(network, &feedback->data);
}

static ZelBool ZelRtcpPsfbUnknownAssignFromBuffer(ZelRtcpPsfbUnknown *feedback, const ZelString *network,
                                                  ZelUint32 start, ZelUint32 end, ZelInt32, ZelUint32 count)
{
    ZelUint32 position = start;
    if (!ZelRtcpPsfbReadSsrcs(network, &position, end, &feedback->senderSsrc, &feedback->mediaSsrc))
        return ZEL_FALSE;
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = (ZelInt32)(count & 0x1F);
    ZelUint32 limit = ZelRtcpBodyLimit(network, end);
    return ZelRtcpTakeBytes(&feedback->data, network, position, limit - position);
}

static ZelBool ZelRtcpPsfbUnknownConstructFromBuffer(ZelRtcpPsfbUnknown *feedback, const ZelString *network,
                                                     ZelUint32 start, ZelUint32 end, ZelInt32 packetType,
                                                     ZelUint32 count, ZelAllocator *allocator)
{
    ZelRtcpPsfbUnknownConstructDefault(feedback, allocator);
    if (!ZelRtcpPsfbUnknownAssignFromBuffer(feedback, network, start, end, packetType, count))
    {
        ZelRtcpPsfbUnknownDestruct(feedback);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpPsfbUnknown, psfbUnknown)

// Unknown application-layer feedback --------------------------------------------------------------------

ZelRtcpPsfbAfbUnknown *ZelRtcpPsfbAfbUnknownConstructDefault(ZelRtcpPsfbAfbUnknown *feedback,
                                                             ZelAllocator *allocator)
{
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = ZEL_RTCP_PSFB_AFB;
    feedback->senderSsrc = 0;
    feedback->mediaSsrc = 0;
    feedback->afbKind = 0;
    ZelStringConstructDefault(&feedback->data, allocator);
    return feedback;
}

static void ZelRtcpPsfbAfbUnknownDestruct(ZelRtcpPsfbAfbUnknown *feedback)
{
    ZelStringDestruct(&feedback->data);
}

ZelRtcpPsfbAfbUnknown *ZelRtcpPsfbAfbUnknownConstruct(ZelRtcpPsfbAfbUnknown *feedback, ZelUint32 senderSsrc,
                                                      ZelUint32 mediaSsrc, const ZelString *data,
                                                      ZelAllocator *allocator)
{
    if (ZelStringLength(data) % 4 != 0)
        return nullptr;
    ZelRtcpPsfbAfbUnknownConstructDefault(feedback, allocator);
    feedback->senderSsrc = senderSsrc;
    feedback->mediaSsrc = mediaSsrc;
    if (ZelStringAssign(&feedback->data, data) == nullptr)
    {
        ZelRtcpPsfbAfbUnknownDestruct(feedback);
        return nullptr;
    }
    return feedback;
}

ZelBool ZelRtcpPsfbAfbUnknownSetData(ZelRtcpPsfbAfbUnknown *feedback, const ZelString *data)
{
    if (ZelStringLength(data) % 4 != 0)
        return ZEL_FALSE;
    return ZelStringAssign(&feedback->data, data) != nullptr;
}

static ZelRtcpPsfbAfbUnknown *ZelRtcpPsfbAfbUnknownAssign(ZelRtcpPsfbAfbUnknown *feedback,
                                                          const ZelRtcpPsfbAfbUnknown *source)
{
    if (feedback == source)
        return feedback;
    if (ZelStringAssign(&feedback->data, &source->data) == nullptr)
        return nullptr;
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = ZEL_RTCP_PSFB_AFB;
    feedback->senderSsrc = source->senderSsrc;
    feedback->mediaSsrc = source->mediaSsrc;
    feedback->afbKind = source->afbKind;
    return feedback;
}

static ZelRtcpPsfbAfbUnknown *ZelRtcpPsfbAfbUnknownConstructCopy(ZelRtcpPsfbAfbUnknown *feedback,
                                                                 const ZelRtcpPsfbAfbUnknown *source,
                                                                 ZelAllocator *allocator)
{
    ZelRtcpPsfbAfbUnknownConstructDefault(feedback, allocator);
    if (ZelRtcpPsfbAfbUnknownAssign(feedback, source) == nullptr)
    {
        ZelRtcpPsfbAfbUnknownDestruct(feedback);
        return nullptr;
    }
    return feedback;
}

static ZelAllocator *ZelRtcpPsfbAfbUnknownGetAllocator(const ZelRtcpPsfbAfbUnknown *feedback)
{
    return ZelStringGetAllocator(&feedback->data);
}

static ZelUint32 ZelRtcpPsfbAfbUnknownGetPacketLength(const ZelRtcpPsfbAfbUnknown *feedback)
{
    return 12 + ZelStringLength(&feedback->data);
}

static ZelBool ZelRtcpPsfbAfbUnknownWritePacket(const ZelRtcpPsfbAfbUnknown *feedback, ZelString *network,
                                                ZelBool padding)
{
    return ZelRtcpPsfbWriteHead(ZEL_RTCP_PSFB_AFB, feedback->senderSsrc, feedback->mediaSsrc, network, padding,
                                ZelRtcpPsfbAfbUnknownGetPacketLength(feedback)) &&
           ZelRtcpPutString(network, &feedback->data);
}

static ZelBool ZelRtcpPsfbAfbUnknownAssignFromBuffer(ZelRtcpPsfbAfbUnknown *feedback, const ZelString *network,
                                                     ZelUint32 start, ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    if (!ZelRtcpPsfbReadSsrcs(network, &position, end, &feedback->senderSsrc, &feedback->mediaSsrc))
        return ZEL_FALSE;
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = ZEL_RTCP_PSFB_AFB;
    feedback->afbKind = 0;
    ZelUint32 limit = ZelRtcpBodyLimit(network, end);
    return ZelRtcpTakeBytes(&feedback->data, network, position, limit - position);
}

static ZelBool ZelRtcpPsfbAfbUnknownConstructFromBuffer(ZelRtcpPsfbAfbUnknown *feedback, const ZelString *network,
                                                        ZelUint32 start, ZelUint32 end, ZelInt32 packetType,
                                                        ZelUint32 count, ZelAllocator *allocator)
{
    ZelRtcpPsfbAfbUnknownConstructDefault(feedback, allocator);
    if (!ZelRtcpPsfbAfbUnknownAssignFromBuffer(feedback, network, start, end, packetType, count))
    {
        ZelRtcpPsfbAfbUnknownDestruct(feedback);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpPsfbAfbUnknown, afbUnknown)
