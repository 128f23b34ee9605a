// The scalable (SVC) parts of the H.264 RTP payload (RFC 6190): the four-byte
// SVC NAL unit header of NAL types 14, 20 and 30 (H.264 Annex G), the PACSI
// NAL unit, and the scalability layer of a packet.
#ifndef ZEL_H264_SVC_RTP_H
#define ZEL_H264_SVC_RTP_H

#include "ZelDataBuffer.h"
#include "ZelH264Rtp.h"

// ZelH264SvcNalHeader: one byte per field in memory; 32 bits on the wire, F
// first, with the SVC extension flag (always 1) after the type and two
// reserved bits (always 11) at the end.
#include "ZelH264SvcNalHeader.h"

// Reads 32 bits at reader's cursor and advances it; false (cursor kept) when
// fewer remain, the extension flag is 0 or the reserved bits are not 11.
ZelBool ZelH264SvcNalHeaderParse(ZelDataBuffer *reader, ZelH264SvcNalHeader *header);
// Writes the 32 bits at buffer's cursor, first making room (the block becomes
// the buffer's own); false when memory runs out.
ZelBool ZelH264SvcNalHeaderWrite(const ZelH264SvcNalHeader *header, ZelDataBuffer *buffer, ZelAllocator *allocator);
void ZelH264SvcNalHeaderAssign(ZelH264SvcNalHeader *destination, const ZelH264SvcNalHeader *source);
// Range-checked setters: false (nothing stored) for a value out of range.
ZelBool ZelH264SvcNalHeaderSetNri(ZelH264SvcNalHeader *header, ZelUint8 nri);
ZelBool ZelH264SvcNalHeaderSetPriorityId(ZelH264SvcNalHeader *header, ZelUint8 priorityId);
ZelBool ZelH264SvcNalHeaderSetDependencyId(ZelH264SvcNalHeader *header, ZelUint8 dependencyId);
ZelBool ZelH264SvcNalHeaderSetQualityId(ZelH264SvcNalHeader *header, ZelUint8 qualityId);
ZelBool ZelH264SvcNalHeaderSetTemporalId(ZelH264SvcNalHeader *header, ZelUint8 temporalId);

// The PACSI NAL unit (type 30). T and DONC are not kept: skipped when read,
// T written as 0.
typedef struct ZelH264Pacsi
{
    ZelH264SvcNalHeader header;
    ZelUint8 x;
    ZelUint8 y;
    ZelUint8 a;
    ZelUint8 p;
    ZelUint8 c;
    ZelUint8 s;
    ZelUint8 e;
    ZelUint8 tl0PicIdx;
    ZelUint16 idrPicId;
    ZelAllocator *allocator;
    ZelVector_ZelDataBuffer nalUnits;  // contained units, views
} ZelH264Pacsi;

// Header zeroed with type 30, flags 0, no units.
ZelH264Pacsi *ZelH264PacsiConstruct(ZelH264Pacsi *pacsi, ZelAllocator *allocator);
// Null when the unit list cannot be copied.
ZelH264Pacsi *ZelH264PacsiConstructCopy(ZelH264Pacsi *pacsi, const ZelH264Pacsi *source);
ZelH264Pacsi *ZelH264PacsiAssign(ZelH264Pacsi *pacsi, const ZelH264Pacsi *source);
void ZelH264PacsiDestruct(ZelH264Pacsi *pacsi);
// The SVC header, the flag byte, TL0PICIDX and IDRPICID when Y, DONC skipped
// when T; the units are left alone.
ZelBool ZelH264PacsiParseHeader(ZelH264Pacsi *pacsi, ZelDataBuffer *reader);
// The header, then the contained units as views; on failure the units are
// released.
ZelBool ZelH264PacsiParse(ZelH264Pacsi *pacsi, ZelDataBuffer *reader, ZelAllocator *allocator);
// The name the SVC payload's readers know it by.
static inline ZelBool ZelH264RtpPacketParsePacsi(ZelH264Pacsi *pacsi, ZelDataBuffer *reader, ZelAllocator *allocator)
{
    return ZelH264PacsiParse(pacsi, reader, allocator);
}
ZelBool ZelH264PacsiWriteHeader(const ZelH264Pacsi *pacsi, ZelDataBuffer *buffer, ZelAllocator *allocator);
ZelBool ZelH264PacsiWrite(const ZelH264Pacsi *pacsi, ZelDataBuffer *buffer, ZelAllocator *allocator);
// A negative index appends; false for an index not below the count, a unit
// above 65535 bytes, or no memory.
ZelBool ZelH264PacsiInsertNal(ZelH264Pacsi *pacsi, const ZelDataBuffer *nal, ZelInt16 index);
// An index not below the count changes nothing.
void ZelH264PacsiRemoveNal(ZelH264Pacsi *pacsi, ZelUint32 index);

// The temporal, dependency and quality id of a packet (single SVC unit, the
// leading PACSI of a STAP-A or the minimum over its units, an FU-A start
// fragment); any output may be null. False when the packet has no layer.
ZelBool ZelH264SvcRtpPacketGetLayerInfo(const ZelDataBuffer *packet, ZelUint8 *temporalId, ZelUint8 *dependencyId,
                                        ZelUint8 *qualityId);

#endif  // ZEL_H264_SVC_RTP_H
