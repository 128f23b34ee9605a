// Shared between the RTCP record units: string helpers, the placeholder that
// keeps a slot constructed when a rebuild fails, and the macro that turns a
// record's typed operations into the eight generic slots of its table entry.
#ifndef ZEL_RTCP_INTERNAL_H
#define ZEL_RTCP_INTERNAL_H

#include <string.h>

#include "ZelLog.h"
#include "ZelRtcpPacket.h"
#include "ZelRtp.h"

// Empties a string, keeping its buffer (the shared empty text is never
// written: a string with length 0 is left alone).
static inline void ZelRtcpStringClear(ZelString *s)
{
    if (s->length > 0)
    {
        s->length = 0;
        s->data[0] = '\0';
    }
}

static inline const ZelUint8 *ZelRtcpBytes(const ZelString *s)
{
    return (const ZelUint8 *)ZelStringCStr(s);
}

// The bounded readers and the appenders of every record, inline: a compound
// packet is dozens of fields. Reads check position + size against the body
// end and the string length before touching a byte.
static inline ZelBool ZelRtcpFitsIn(const ZelString *network, ZelUint32 position, ZelUint32 end, ZelUint32 size)
{
    ZelUint64 last = (ZelUint64)position + size;
    return last <= end && last <= network->length;
}

static inline ZelBool ZelRtcpGet8(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint8 *value)
{
    if (!ZelRtcpFitsIn(network, *position, end, 1))
        return ZEL_FALSE;
    *value = (ZelUint8)network->data[*position];
    *position += 1;
    return ZEL_TRUE;
}

static inline ZelBool ZelRtcpGet16(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint16 *value)
{
    if (!ZelRtcpFitsIn(network, *position, end, 2))
        return ZEL_FALSE;
    const ZelUint8 *p = (const ZelUint8 *)network->data + *position;
    *value = (ZelUint16)(((ZelUint32)p[0] << 8) | p[1]);
    *position += 2;
    return ZEL_TRUE;
}

static inline ZelBool ZelRtcpGet32(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint32 *value)
{
    if (!ZelRtcpFitsIn(network, *position, end, 4))
        return ZEL_FALSE;
    const ZelUint8 *p = (const ZelUint8 *)network->data + *position;
    *value = ((ZelUint32)p[0] << 24) | ((ZelUint32)p[1] << 16) | ((ZelUint32)p[2] << 8) | p[3];
    *position += 4;
    return ZEL_TRUE;
}

// Appends count octets; spare capacity (never the shared empty text, whose
// capacity is 0) is written in place.
static inline ZelBool ZelRtcpPutBytes(ZelString *network, const char *bytes, ZelUint32 count)
{
    if (count > 0 && network->capacity - network->length >= count)
    {
        memcpy(network->data + network->length, bytes, count);
        network->length += count;
        network->data[network->length] = '\0';
        return ZEL_TRUE;
    }
    return ZelStringAppendCStrLen(network, bytes, count) != nullptr;
}

static inline ZelBool ZelRtcpPut8(ZelString *network, ZelUint32 value)
{
    char byte = (char)(ZelUint8)value;
    return ZelRtcpPutBytes(network, &byte, 1);
}

static inline ZelBool ZelRtcpPut16(ZelString *network, ZelUint32 value)
{
    char bytes[2] = {(char)(ZelUint8)(value >> 8), (char)(ZelUint8)value};
    return ZelRtcpPutBytes(network, bytes, 2);
}

static inline ZelBool ZelRtcpPut32(ZelString *network, ZelUint32 value)
{
    char bytes[4] = {(char)(ZelUint8)(value >> 24), (char)(ZelUint8)(value >> 16), (char)(ZelUint8)(value >> 8),
                     (char)(ZelUint8)value};
    return ZelRtcpPutBytes(network, bytes, 4);
}

static inline ZelBool ZelRtcpPutHeader(ZelString *network, ZelBool padding, ZelUint32 count, ZelInt32 packetType,
                                       ZelUint32 bytes)
{
    char header[4] = {(char)(ZelUint8)(0x80 | (padding ? 0x20 : 0) | (count & 0x1F)), (char)(ZelUint8)packetType,
                      (char)(ZelUint8)((bytes / 4 - 1) >> 8), (char)(ZelUint8)(bytes / 4 - 1)};
    return ZelRtcpPutBytes(network, header, 4);
}

static inline ZelBool ZelRtcpPutString(ZelString *network, const ZelString *value)
{
    return value->length == 0 || ZelRtcpPutBytes(network, value->data, value->length);
}

// Takes count octets at position into target; the caller has checked that
// they lie inside the body and the string.
static inline ZelBool ZelRtcpTakeBytes(ZelString *target, const ZelString *network, ZelUint32 position,
                                       ZelUint32 count)
{
    if (count == 0)
    {
        ZelRtcpStringClear(target);
        return ZEL_TRUE;
    }
    return ZelStringAssignCStrLen(target, ZelStringCStr(network) + position, count) != nullptr;
}

// The body end, cut to the string's length (reads are bounded by both).
static inline ZelUint32 ZelRtcpBodyLimit(const ZelString *network, ZelUint32 end)
{
    ZelUint32 length = ZelStringLength(network);
    return end < length ? end : length;
}

// Constructs an empty ZelRtcpUnknown (packet type 0) in a slot whose record
// was destroyed and could not be rebuilt, so that the slot stays valid.
void ZelRtcpSubpacketConstructPlaceholder(ZelRtcpSubpacket *subpacket, ZelAllocator *allocator);

// The allocator to rebuild a record with: its own, else the network string's.
ZelAllocator *ZelRtcpRebuildAllocator(const ZelRtcpSubpacket *subpacket, const ZelString *network);

// Application-layer identifier of an AFB body: 1 or 2 for "Qh" and that kind,
// the kind read for other "Qh" kinds, 0 without the identifier.
ZelInt32 ZelRtcpAfbPeekKind(const ZelString *network, ZelUint32 start, ZelUint32 end);

// The eight slots of a record type whose typed operations follow the naming
// of ZelRtcpPacket.h, reached through member of the variant.
#define ZEL_RTCP_DEFINE_SLOTS(Type, member)                                                                       \
    ZelRtcpSubpacket *Type##SlotConstructCopy(ZelRtcpSubpacket *d, const ZelRtcpSubpacket *s,             \
                                                     ZelAllocator *a)                                            \
    {                                                                                                            \
        return Type##ConstructCopy(&d->member, &s->member, a) != nullptr ? d : nullptr;                          \
    }                                                                                                            \
    void Type##SlotDestruct(ZelRtcpSubpacket *p)                                                           \
    {                                                                                                            \
        Type##Destruct(&p->member);                                                                              \
    }                                                                                                            \
    ZelRtcpSubpacket *Type##SlotAssign(ZelRtcpSubpacket *d, const ZelRtcpSubpacket *s)                    \
    {                                                                                                            \
        return Type##Assign(&d->member, &s->member) != nullptr ? d : nullptr;                                    \
    }                                                                                                            \
    ZelAllocator *Type##SlotGetAllocator(const ZelRtcpSubpacket *p)                                        \
    {                                                                                                            \
        return Type##GetAllocator(&p->member);                                                                   \
    }                                                                                                            \
    ZelBool Type##SlotWritePacket(const ZelRtcpSubpacket *p, ZelString *n, ZelBool padding)               \
    {                                                                                                            \
        return Type##WritePacket(&p->member, n, padding);                                                        \
    }                                                                                                            \
    ZelUint32 Type##SlotGetPacketLength(const ZelRtcpSubpacket *p)                                         \
    {                                                                                                            \
        return Type##GetPacketLength(&p->member);                                                                \
    }                                                                                                            \
    ZelBool Type##SlotConstructFromBuffer(ZelRtcpSubpacket *p, const ZelString *n, ZelUint32 start,       \
                                                 ZelUint32 end, ZelInt32 packetType, ZelUint32 count,            \
                                                 ZelAllocator *a)                                                \
    {                                                                                                            \
        return Type##ConstructFromBuffer(&p->member, n, start, end, packetType, count, a);                       \
    }                                                                                                            \
    ZelBool Type##SlotAssignFromBuffer(ZelRtcpSubpacket *p, const ZelString *n, ZelUint32 start,          \
                                              ZelUint32 end, ZelInt32 packetType, ZelUint32 count)               \
    {                                                                                                            \
        return Type##AssignFromBuffer(&p->member, n, start, end, packetType, count);                             \
    }

#define ZEL_RTCP_SLOTS(Type)                                                                                   \
    Type##SlotConstructCopy, Type##SlotDestruct, Type##SlotAssign, Type##SlotGetAllocator,                     \
        Type##SlotWritePacket, Type##SlotGetPacketLength, Type##SlotConstructFromBuffer,                      \
        Type##SlotAssignFromBuffer

// Declarations of the slots each record unit defines with
// ZEL_RTCP_DEFINE_SLOTS; the tables in ZelRtcpPacket.cpp list them.
#define ZEL_RTCP_DECLARE_SLOTS(Type)                                                                            \
    ZelRtcpSubpacket *Type##SlotConstructCopy(ZelRtcpSubpacket *d, const ZelRtcpSubpacket *s, ZelAllocator *a); \
    void Type##SlotDestruct(ZelRtcpSubpacket *p);                                                               \
    ZelRtcpSubpacket *Type##SlotAssign(ZelRtcpSubpacket *d, const ZelRtcpSubpacket *s);                         \
    ZelAllocator *Type##SlotGetAllocator(const ZelRtcpSubpacket *p);                                            \
    ZelBool Type##SlotWritePacket(const ZelRtcpSubpacket *p, ZelString *n, ZelBool padding);                    \
    ZelUint32 Type##SlotGetPacketLength(const ZelRtcpSubpacket *p);                                             \
    ZelBool Type##SlotConstructFromBuffer(ZelRtcpSubpacket *p, const ZelString *n, ZelUint32 start,            \
                                          ZelUint32 end, ZelInt32 packetType, ZelUint32 count, ZelAllocator *a); \
    ZelBool Type##SlotAssignFromBuffer(ZelRtcpSubpacket *p, const ZelString *n, ZelUint32 start, ZelUint32 end, \
                                       ZelInt32 packetType, ZelUint32 count);

ZEL_RTCP_DECLARE_SLOTS(ZelRtcpSr)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpRr)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpSdes)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpBye)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpApp)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpUnknown)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpRtpfbNack)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpRtpfbTmmbr)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpRtpfbFmt3)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpRtpfbOldAbafb)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpRtpfbUnknown)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbPli)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbSli)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbRpsi)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbFir)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbTstr)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbTstn)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbUnknown)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbAfbAbafb)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbAfbAlbr)
ZEL_RTCP_DECLARE_SLOTS(ZelRtcpPsfbAfbUnknown)

// A generic NACK built from FCI entry index of a received body (the SSRCs at
// start, the entry at start + 8 + 4 x index), in place when the slot holds a
// generic NACK, else rebuilt. The slot must hold a constructed record.
ZelBool ZelRtcpRtpfbNackAssignFromEntry(ZelRtcpSubpacket *subpacket, const ZelString *network, ZelUint32 start,
                                        ZelUint32 end, ZelUint32 index);

#endif  // ZEL_RTCP_INTERNAL_H
