// H.264 and H.264 SVC RTP payloads (RFC 6184, RFC 6190): classifying a
// payload, building and walking STAP-A packets, FU-A fragments, the four-byte
// SVC NAL unit header, the PACSI NAL unit, the scalability layer of a packet
// and the intra test.
//
// Everything works on ZelDataBuffer views; units inside a packet come out as
// views of the packet's block, never as copies, so a unit stays valid after
// the packet's own view is released. Every read checks the remaining bits
// first. Log lines go to "ZelH264Payload". The functions keep no state; a
// buffer is used by one thread at a time.
#ifndef ZEL_H264_RTP_H
#define ZEL_H264_RTP_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelTypes.h"

// Packet types, from the NAL unit type in the low 5 bits of the first byte.
typedef enum ZelH264RtpPacketType
{
    ZEL_H264_RTP_PACKET_UNKNOWN = 0,         // types 0 and 31, or an empty payload
    ZEL_H264_RTP_PACKET_SINGLE_VCL = 1,      // types 1 to 5 and 20
    ZEL_H264_RTP_PACKET_SINGLE_NON_VCL = 2,  // types 6 to 19 and 21 to 23
    ZEL_H264_RTP_PACKET_STAP_A = 24,
    ZEL_H264_RTP_PACKET_STAP_B = 25,
    ZEL_H264_RTP_PACKET_MTAP16 = 26,
    ZEL_H264_RTP_PACKET_MTAP24 = 27,
    ZEL_H264_RTP_PACKET_FU_A = 28,
    ZEL_H264_RTP_PACKET_FU_B = 29,
    ZEL_H264_RTP_PACKET_PACSI = 30,
} ZelH264RtpPacketType;

// The packet type of a NAL unit header byte, and of a payload's first byte.
ZelH264RtpPacketType ZelH264RtpPacketTypeFromNalType(ZelUint32 nalType);
ZelH264RtpPacketType ZelH264RtpPacketGetType(const ZelDataBuffer *packet);
// "single VCL NAL unit", "STAP-A", ...; "unknown H.264 packet type" for
// anything else.
const char *ZelH264RtpPacketTypeName(ZelH264RtpPacketType type);

// STAP-A -----------------------------------------------------------------------------

// Builds a STAP-A of units into output (sized to fit): false, with an ERROR
// line, for a unit of length 0 or above 65535, or of a type other than 1 to
// 23 (30 allowed as the first unit only).
ZelBool ZelH264RtpPacketBuildStapA(const ZelVector_ZelDataBuffer *units, ZelDataBuffer *output,
                                   ZelAllocator *allocator);
// Reads the next unit of the STAP-A under reader (cursor 0 before the first
// call) into nal as a view. False at the end: *error clear at the normal end,
// set when the packet is damaged.
ZelBool ZelH264RtpPacketGetNextNalFromStapA(ZelDataBuffer *reader, ZelDataBuffer *nal, ZelBool *error);
// Empties units and collects every unit of packet; false (units empty) when
// the packet is empty, not a STAP-A, or damaged.
ZelBool ZelH264RtpPacketParseStapA(const ZelDataBuffer *packet, ZelVector_ZelDataBuffer *units);

// FU-A -------------------------------------------------------------------------------

// One FU-A packet carrying nal's bytes from start up to end (from 1 when
// start is 0: the unit's header byte travels in the FU indicator and header).
// S is set for start 0, E only for a later fragment that reaches the end.
// False when output cannot be allocated or the range lies outside the unit.
ZelBool ZelH264RtpPacketBuildFuA(const ZelDataBuffer *nal, ZelUint32 start, ZelUint32 end, ZelDataBuffer *output,
                                 ZelAllocator *allocator);
// fragment becomes a view of the bytes after the first two; nalHeader is the
// rebuilt header byte of the fragmented unit.
ZelBool ZelH264RtpPacketParseFuA(const ZelDataBuffer *packet, ZelDataBuffer *fragment, ZelBool *start, ZelBool *end,
                                 ZelUint8 *nalHeader);

// True when the packet carries an IDR picture or a parameter set (NAL types
// 5, 7, 8, 13, 15; 14, 20 and 30 with the idr flag).
ZelBool ZelH264RtpPacketContainsIntraOrParameterSet(const ZelDataBuffer *packet);

// Module ------------------------------------------------------------------------------

// Reference-counted start and stop: runtime utilities, OS layer, then the log
// categories "ZelH264Payload" and "ZelH264SvcPacketTracker".
ZelBool ZelH264RtpInitialize(void);
void ZelH264RtpUninitialize(void);

extern ZelInt32 g_zelH264PayloadLogCategory;
extern ZelInt32 g_zelH264SvcPacketTrackerLogCategory;

#endif  // ZEL_H264_RTP_H
