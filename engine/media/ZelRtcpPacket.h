// RTCP compound packets and their subpacket records: reports,
// SDES, BYE, APP and unknown types, transport-layer feedback
//, payload-specific feedback and the engine's own
// bandwidth feedback messages.
//
// A ZelRtcpSubpacket is a fixed-size variant (a union of every record), tagged
// by the packet type in its first field; feedback records carry the FMT
// second and application-layer feedback records the AFB kind fifth. Every
// copy, assignment and destruction goes through the operation tables, never
// through a bytewise copy, since records own strings and vectors.
//
// Network packets are ZelString byte strings: writers append, readers take a
// read position and an end and never read outside either the end or the
// string. Parsing into a packet reuses its records (and their strings and
// vectors) when the identifiers line up, so a steady stream of compound
// packets is parsed without allocating.
//
// The reader is more lenient than the writer, as RFC 3550 and RFC 4585 allow
// (the writers never produce these forms):
// - a generic NACK with several FCI entries becomes one NACK record per
//   entry, in order;
// - SDES items of a type above 8 are skipped, a chunk without items and a BYE
//   with a source count of 0 are accepted;
// - a subpacket whose header and length are sound but whose body its record
//   cannot read is left out of the result (DEBUG line in "ZelRtcp"); framing
//   faults still reject the datagram;
// - a padded last subpacket is kept in the result.
#ifndef ZEL_RTCP_PACKET_H
#define ZEL_RTCP_PACKET_H

#include "ZelAllocator.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelVector.h"

// Packet types.
#define ZEL_RTCP_PT_SR 200
#define ZEL_RTCP_PT_RR 201
#define ZEL_RTCP_PT_SDES 202
#define ZEL_RTCP_PT_BYE 203
#define ZEL_RTCP_PT_APP 204
#define ZEL_RTCP_PT_RTPFB 205
#define ZEL_RTCP_PT_PSFB 206

// Transport-layer feedback FMTs known to the engine.
#define ZEL_RTCP_RTPFB_NACK 1
#define ZEL_RTCP_RTPFB_TMMBR 2
#define ZEL_RTCP_RTPFB_FMT3 3
#define ZEL_RTCP_RTPFB_OLD_ABAFB 30

// Payload-specific feedback FMTs known to the engine.
#define ZEL_RTCP_PSFB_PLI 1
#define ZEL_RTCP_PSFB_SLI 2
#define ZEL_RTCP_PSFB_RPSI 3
#define ZEL_RTCP_PSFB_FIR 4
#define ZEL_RTCP_PSFB_TSTR 5
#define ZEL_RTCP_PSFB_TSTN 6
#define ZEL_RTCP_PSFB_AFB 15

// Application-layer feedback kinds (after the letters "Qh").
#define ZEL_RTCP_AFB_ABAFB 1
#define ZEL_RTCP_AFB_ALBR 2

// SDES item types.
#define ZEL_RTCP_SDES_CNAME 1
#define ZEL_RTCP_SDES_NAME 2
#define ZEL_RTCP_SDES_EMAIL 3
#define ZEL_RTCP_SDES_PHONE 4
#define ZEL_RTCP_SDES_LOC 5
#define ZEL_RTCP_SDES_TOOL 6
#define ZEL_RTCP_SDES_NOTE 7
#define ZEL_RTCP_SDES_PRIV 8

// Report pieces ------------------------------------------------------

typedef struct ZelRtcpReportBlock
{
    ZelUint32 ssrc;
    ZelUint8 fractionLost;
    ZelUint32 cumulativeLost;  // the 24-bit two's-complement wire value
    ZelUint32 extendedHighestSequence;
    ZelUint32 jitter;
    ZelUint32 lastSr;
    ZelUint32 delaySinceLastSr;
} ZelRtcpReportBlock;
ZEL_VECTOR_DECLARE(ZelRtcpReportBlock)

typedef struct ZelRtcpSdesItem
{
    ZelInt32 type;
    ZelString value;  // at most 255 octets; a PRIV value keeps its prefix
} ZelRtcpSdesItem;
ZEL_VECTOR_DECLARE(ZelRtcpSdesItem)

typedef struct ZelRtcpSdesChunk
{
    ZelUint32 ssrc;
    ZelVector_ZelRtcpSdesItem items;
} ZelRtcpSdesChunk;
ZEL_VECTOR_DECLARE(ZelRtcpSdesChunk)

// Records of the subpacket table ----------------------------------------------------

typedef struct ZelRtcpSr
{
    ZelInt32 packetType;  // 200
    ZelUint32 ssrc;
    ZelUint64 ntpTimestamp;  // seconds in the high word
    ZelUint32 rtpTimestamp;
    ZelUint32 packetCount;
    ZelUint32 octetCount;
    ZelVector_ZelRtcpReportBlock reportBlocks;
    ZelString extensions;  // profile-specific, a multiple of 4 octets
} ZelRtcpSr;

typedef struct ZelRtcpRr
{
    ZelInt32 packetType;  // 201
    ZelUint32 ssrc;
    ZelVector_ZelRtcpReportBlock reportBlocks;
    ZelString extensions;
} ZelRtcpRr;

typedef struct ZelRtcpSdes
{
    ZelInt32 packetType;  // 202
    ZelVector_ZelRtcpSdesChunk chunks;
} ZelRtcpSdes;

typedef struct ZelRtcpBye
{
    ZelInt32 packetType;  // 203
    ZelVector_ZelUint32 sources;  // 1 to 31 to be written
    ZelString reason;             // 0 to 255 octets
} ZelRtcpBye;

typedef struct ZelRtcpApp
{
    ZelInt32 packetType;  // 204
    ZelUint32 ssrc;
    ZelString name;  // exactly 4 octets
    ZelString data;
} ZelRtcpApp;

typedef struct ZelRtcpUnknown
{
    ZelInt32 packetType;  // any type but 200-206 (written as its low octet)
    ZelUint8 subtype;     // 0 to 31
    ZelString data;       // the whole body, a multiple of 4 octets
} ZelRtcpUnknown;

// Feedback records: packet type, FMT, sender SSRC, media SSRC, then their own
// fields.
typedef struct ZelRtcpFeedbackCommon
{
    ZelInt32 packetType;
    ZelInt32 fmt;
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
} ZelRtcpFeedbackCommon;

// Transport-layer feedback.

typedef struct ZelRtcpRtpfbNack
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 1
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelUint16 pid;
    ZelUint16 blp;
} ZelRtcpRtpfbNack;

typedef struct ZelRtcpRtpfbTmmbrEntry
{
    ZelUint32 ssrc;
    ZelUint32 request;  // kept as on the wire
} ZelRtcpRtpfbTmmbrEntry;
ZEL_VECTOR_DECLARE(ZelRtcpRtpfbTmmbrEntry)

typedef struct ZelRtcpRtpfbTmmbr
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 2
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;  // written as 0
    ZelVector_ZelRtcpRtpfbTmmbrEntry entries;
} ZelRtcpRtpfbTmmbr;

typedef struct ZelRtcpRtpfbFmt3
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 3
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelUint32 value;
} ZelRtcpRtpfbFmt3;

// The old bandwidth feedback. With delayAtWriteTime set, delay
// and delayStartHigh hold the 64-bit monotonic time (ns) the delay began.
typedef struct ZelRtcpRtpfbOldAbafb
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 30
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelUint32 timestamp;
    ZelUint32 delay;  // or the delay start's low word
    ZelUint32 delayStartHigh;
    ZelUint32 rate;
    ZelUint32 loss;
    ZelUint32 abaRate;
    ZelUint8 delayAtWriteTime;
} ZelRtcpRtpfbOldAbafb;

typedef struct ZelRtcpRtpfbUnknown
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 0-31 but 1, 2, 3, 30
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelString data;
} ZelRtcpRtpfbUnknown;

// Payload-specific feedback.

typedef struct ZelRtcpPsfbPli
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 1
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
} ZelRtcpPsfbPli;

typedef struct ZelRtcpPsfbSliEntry
{
    ZelUint16 first;   // 13 bits
    ZelUint16 number;  // 13 bits
    ZelUint8 pictureId;  // 6 bits
} ZelRtcpPsfbSliEntry;
ZEL_VECTOR_DECLARE(ZelRtcpPsfbSliEntry)

typedef struct ZelRtcpPsfbSli
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 2
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelVector_ZelRtcpPsfbSliEntry entries;
} ZelRtcpPsfbSli;

typedef struct ZelRtcpPsfbRpsi
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 3
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelUint8 paddingBits;  // unused bits of the last octet; the whole PB with no bit string
    ZelUint8 payloadType;
    ZelString bitString;
} ZelRtcpPsfbRpsi;

typedef struct ZelRtcpPsfbFirEntry
{
    ZelUint32 ssrc;
    ZelUint8 sequenceNumber;
} ZelRtcpPsfbFirEntry;
ZEL_VECTOR_DECLARE(ZelRtcpPsfbFirEntry)

typedef struct ZelRtcpPsfbFir
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 4
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelVector_ZelRtcpPsfbFirEntry entries;
} ZelRtcpPsfbFir;

typedef struct ZelRtcpPsfbTstEntry
{
    ZelUint32 ssrc;
    ZelUint8 sequenceNumber;
    ZelUint8 index;  // 5 bits
} ZelRtcpPsfbTstEntry;
ZEL_VECTOR_DECLARE(ZelRtcpPsfbTstEntry)

// TSTR (FMT 5, media SSRC written as 0) and TSTN (FMT 6).
typedef struct ZelRtcpPsfbTst
{
    ZelInt32 packetType;
    ZelInt32 fmt;
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelVector_ZelRtcpPsfbTstEntry entries;
} ZelRtcpPsfbTst;
typedef ZelRtcpPsfbTst ZelRtcpPsfbTstr;
typedef ZelRtcpPsfbTst ZelRtcpPsfbTstn;

typedef struct ZelRtcpPsfbUnknown
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 0-31 but 1-6 and 15
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelString data;
} ZelRtcpPsfbUnknown;

// Application-layer feedback (FMT 15): the AFB kind follows the media SSRC.
typedef struct ZelRtcpPsfbAfbCommon
{
    ZelInt32 packetType;
    ZelInt32 fmt;
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelInt32 afbKind;
} ZelRtcpPsfbAfbCommon;

typedef struct ZelRtcpPsfbAfbAbafb
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 15
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelInt32 afbKind;  // 1
    ZelUint32 timestamp;
    ZelUint32 delay;  // or the delay start's low word
    ZelUint32 delayStartHigh;
    ZelUint32 rate;
    ZelUint32 loss;
    ZelUint32 abaRate;
    ZelInt32 averageDelayDifference;
    ZelUint8 delayAtWriteTime;
    ZelUint32 averageArrivalDifference;
} ZelRtcpPsfbAfbAbafb;

typedef struct ZelRtcpPsfbAfbAlbr
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 15
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelInt32 afbKind;  // 2
    ZelUint32 bitrate;
} ZelRtcpPsfbAfbAlbr;

typedef struct ZelRtcpPsfbAfbUnknown
{
    ZelInt32 packetType;
    ZelInt32 fmt;  // 15
    ZelUint32 senderSsrc;
    ZelUint32 mediaSsrc;
    ZelInt32 afbKind;  // 0 when parsed
    ZelString data;    // the whole FCI
} ZelRtcpPsfbAfbUnknown;

// The variant --------------------------------------------------------------------

typedef union ZelRtcpSubpacket
{
    ZelInt32 packetType;
    ZelRtcpSr sr;
    ZelRtcpRr rr;
    ZelRtcpSdes sdes;
    ZelRtcpBye bye;
    ZelRtcpApp app;
    ZelRtcpUnknown unknown;
    ZelRtcpFeedbackCommon feedback;
    ZelRtcpRtpfbNack nack;
    ZelRtcpRtpfbTmmbr tmmbr;
    ZelRtcpRtpfbFmt3 fmt3;
    ZelRtcpRtpfbOldAbafb oldAbafb;
    ZelRtcpRtpfbUnknown rtpfbUnknown;
    ZelRtcpPsfbPli pli;
    ZelRtcpPsfbSli sli;
    ZelRtcpPsfbRpsi rpsi;
    ZelRtcpPsfbFir fir;
    ZelRtcpPsfbTst tst;
    ZelRtcpPsfbUnknown psfbUnknown;
    ZelRtcpPsfbAfbCommon afb;
    ZelRtcpPsfbAfbAbafb abafb;
    ZelRtcpPsfbAfbAlbr albr;
    ZelRtcpPsfbAfbUnknown afbUnknown;
} ZelRtcpSubpacket;

// The transport-layer, payload-specific and application-layer variants are
// the same storage.
typedef ZelRtcpSubpacket ZelRtcpRtpfb;
typedef ZelRtcpSubpacket ZelRtcpPsfb;
typedef ZelRtcpSubpacket ZelRtcpPsfbAfb;

// One entry of an operation table: an identifier, then the eight slots.
typedef struct ZelRtcpSubpacketOps
{
    ZelUint32 id;  // 0: empty entry, served by the table's default
    ZelRtcpSubpacket *(*constructCopy)(ZelRtcpSubpacket *destination, const ZelRtcpSubpacket *source,
                                       ZelAllocator *allocator);
    void (*destruct)(ZelRtcpSubpacket *subpacket);
    ZelRtcpSubpacket *(*assign)(ZelRtcpSubpacket *destination, const ZelRtcpSubpacket *source);
    ZelAllocator *(*getAllocator)(const ZelRtcpSubpacket *subpacket);
    ZelBool (*writePacket)(const ZelRtcpSubpacket *subpacket, ZelString *network, ZelBool padding);
    ZelUint32 (*getPacketLength)(const ZelRtcpSubpacket *subpacket);
    // Body from start to end; count is the header's 5-bit field. On failure
    // nothing is left constructed.
    ZelBool (*constructFromBuffer)(ZelRtcpSubpacket *subpacket, const ZelString *network, ZelUint32 start,
                                   ZelUint32 end, ZelInt32 packetType, ZelUint32 count, ZelAllocator *allocator);
    // On failure the record stays constructed (its content unspecified).
    ZelBool (*assignFromBuffer)(ZelRtcpSubpacket *subpacket, const ZelString *network, ZelUint32 start,
                                ZelUint32 end, ZelInt32 packetType, ZelUint32 count);
} ZelRtcpSubpacketOps;

// The four tables: known entries by identifier, then the default entry last.
#define ZEL_RTCP_SUBPACKET_TABLE_SIZE 7u  // packet types 200-206
#define ZEL_RTCP_RTPFB_TABLE_SIZE 30u     // FMTs 1-30
#define ZEL_RTCP_PSFB_TABLE_SIZE 15u      // FMTs 1-15
#define ZEL_RTCP_AFB_TABLE_SIZE 2u        // kinds 1-2
extern const ZelRtcpSubpacketOps g_zelRtcpSubpacketTable[ZEL_RTCP_SUBPACKET_TABLE_SIZE + 1];
extern const ZelRtcpSubpacketOps g_zelRtcpRtpfbTable[ZEL_RTCP_RTPFB_TABLE_SIZE + 1];
extern const ZelRtcpSubpacketOps g_zelRtcpPsfbTable[ZEL_RTCP_PSFB_TABLE_SIZE + 1];
extern const ZelRtcpSubpacketOps g_zelRtcpAfbTable[ZEL_RTCP_AFB_TABLE_SIZE + 1];

// The entry serving an identifier (the default for unknown ones).
const ZelRtcpSubpacketOps *ZelRtcpSubpacketGetOps(ZelInt32 packetType);
const ZelRtcpSubpacketOps *ZelRtcpRtpfbGetOps(ZelInt32 fmt);
const ZelRtcpSubpacketOps *ZelRtcpPsfbGetOps(ZelInt32 fmt);
const ZelRtcpSubpacketOps *ZelRtcpAfbGetOps(ZelInt32 kind);

// Compatibility: equal, or both unknown at that level.
ZelBool ZelRtcpPacketTypesCompatible(ZelInt32 a, ZelInt32 b);
ZelBool ZelRtcpRtpfbFmtsCompatible(ZelInt32 a, ZelInt32 b);
ZelBool ZelRtcpPsfbFmtsCompatible(ZelInt32 a, ZelInt32 b);
ZelBool ZelRtcpAfbKindsCompatible(ZelInt32 a, ZelInt32 b);

// Subpacket operations (dispatch by packet type).
ZelRtcpSubpacket *ZelRtcpSubpacketConstructCopy(ZelRtcpSubpacket *destination, const ZelRtcpSubpacket *source);
void ZelRtcpSubpacketDestruct(ZelRtcpSubpacket *subpacket);
ZelRtcpSubpacket *ZelRtcpSubpacketAssign(ZelRtcpSubpacket *destination, const ZelRtcpSubpacket *source);
ZelAllocator *ZelRtcpSubpacketGetAllocator(const ZelRtcpSubpacket *subpacket);
ZelBool ZelRtcpSubpacketWritePacket(const ZelRtcpSubpacket *subpacket, ZelString *network, ZelBool padding);
ZelUint32 ZelRtcpSubpacketGetPacketLength(const ZelRtcpSubpacket *subpacket);
ZelBool ZelRtcpSubpacketConstructFromBuffer(ZelRtcpSubpacket *subpacket, const ZelString *network, ZelUint32 start,
                                            ZelUint32 end, ZelInt32 packetType, ZelUint32 count,
                                            ZelAllocator *allocator);
ZelBool ZelRtcpSubpacketAssignFromBuffer(ZelRtcpSubpacket *subpacket, const ZelString *network, ZelUint32 start,
                                         ZelUint32 end, ZelInt32 packetType, ZelUint32 count);

ZEL_VECTOR_DECLARE(ZelRtcpSubpacket)

// The compound packet --------------------------------------------------------------

typedef struct ZelRtcpPacket
{
    ZelVector_ZelRtcpSubpacket subpackets;
} ZelRtcpPacket;

ZelRtcpPacket *ZelRtcpPacketConstruct(ZelRtcpPacket *packet, ZelAllocator *allocator);
// With another allocator than the source's, only a source valid for sending
// is copied; null (nothing constructed) otherwise.
ZelRtcpPacket *ZelRtcpPacketConstructCopy(ZelRtcpPacket *packet, const ZelRtcpPacket *source,
                                          ZelAllocator *allocator);
ZelRtcpPacket *ZelRtcpPacketConstructFromNetworkPacket(ZelRtcpPacket *packet, const ZelString *network,
                                                       ZelAllocator *allocator);
void ZelRtcpPacketDestruct(ZelRtcpPacket *packet);
// False for a source not valid for sending.
ZelBool ZelRtcpPacketAssign(ZelRtcpPacket *packet, const ZelRtcpPacket *source);
ZelBool ZelRtcpPacketSetSubpacket(ZelRtcpPacket *packet, ZelUint32 index, const ZelRtcpSubpacket *subpacket);
ZelBool ZelRtcpPacketAppendSubpacket(ZelRtcpPacket *packet, const ZelRtcpSubpacket *subpacket);
ZelBool ZelRtcpPacketAppendPacket(ZelRtcpPacket *packet, const ZelRtcpPacket *other);
ZelBool ZelRtcpPacketTruncate(ZelRtcpPacket *packet, ZelUint32 count);
ZelUint32 ZelRtcpPacketGetCount(const ZelRtcpPacket *packet);
ZelRtcpSubpacket *ZelRtcpPacketGetSubpacket(const ZelRtcpPacket *packet, ZelUint32 index);  // null past the end
ZelBool ZelRtcpPacketIsReport(const ZelRtcpPacket *packet, ZelUint32 index);
// At least one subpacket, the first an SR or RR.
ZelBool ZelRtcpPacketIsValidForSending(const ZelRtcpPacket *packet);
ZelUint32 ZelRtcpPacketGetFullNetworkPacketLength(const ZelRtcpPacket *packet);
ZelBool ZelRtcpPacketGetFullNetworkPacket(const ZelRtcpPacket *packet, ZelString *network);
ZelBool ZelRtcpPacketGetPartialNetworkPacket(const ZelRtcpPacket *packet, ZelString *network, ZelUint32 start,
                                             ZelUint32 maximumSize, const ZelRtcpPacket *prefix,
                                             ZelUint32 *nextOut);
ZelBool ZelRtcpPacketAssignFromNetworkPacket(ZelRtcpPacket *packet, const ZelString *network);

// Big-endian helpers ----------------------------------------------------------------

ZelBool ZelRtcpAppendUint8(ZelString *network, ZelUint32 value);
ZelBool ZelRtcpAppendUint16(ZelString *network, ZelUint32 value);
ZelBool ZelRtcpAppendUint32(ZelString *network, ZelUint32 value);
// The subpacket header: version 2, padding flag, count field, packet type and
// the length field (bytes / 4 - 1).
ZelBool ZelRtcpAppendHeader(ZelString *network, ZelBool padding, ZelUint32 count, ZelInt32 packetType,
                            ZelUint32 bytes);
// Reads at *position when position + 1, 2 or 4 is at most end and at most the
// string length; advances the position.
ZelBool ZelRtcpReadUint8(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint8 *value);
ZelBool ZelRtcpReadUint16(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint16 *value);
ZelBool ZelRtcpReadUint32(const ZelString *network, ZelUint32 *position, ZelUint32 end, ZelUint32 *value);

// Report blocks -------------------------------------------------------------------

ZelRtcpReportBlock *ZelRtcpReportBlockConstructDefault(ZelRtcpReportBlock *block);
// Stores a signed value as 24 bits, clamped to -8388608..8388607.
ZelBool ZelRtcpReportBlockSetCumulativeLost(ZelRtcpReportBlock *block, ZelInt32 value);

// SR --------------------------------------------------------------------------------

ZelRtcpSr *ZelRtcpSrConstructDefault(ZelRtcpSr *sr, ZelAllocator *allocator);
ZelRtcpSr *ZelRtcpSrConstructCopy(ZelRtcpSr *sr, const ZelRtcpSr *source, ZelAllocator *allocator);
ZelRtcpSr *ZelRtcpSrAssign(ZelRtcpSr *sr, const ZelRtcpSr *source);
void ZelRtcpSrDestruct(ZelRtcpSr *sr);
ZelAllocator *ZelRtcpSrGetAllocator(const ZelRtcpSr *sr);
ZelBool ZelRtcpSrWritePacket(const ZelRtcpSr *sr, ZelString *network, ZelBool padding);
ZelUint32 ZelRtcpSrGetPacketLength(const ZelRtcpSr *sr);
ZelBool ZelRtcpSrConstructFromBuffer(ZelRtcpSr *sr, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                     ZelInt32 packetType, ZelUint32 count, ZelAllocator *allocator);
ZelBool ZelRtcpSrAssignFromBuffer(ZelRtcpSr *sr, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                  ZelInt32 packetType, ZelUint32 count);
ZelBool ZelRtcpSrAddReportBlock(ZelRtcpSr *sr, const ZelRtcpReportBlock *block);
ZelBool ZelRtcpSrSetExtensions(ZelRtcpSr *sr, const ZelString *extensions);

// RR --------------------------------------------------------------------------------

ZelRtcpRr *ZelRtcpRrConstructDefault(ZelRtcpRr *rr, ZelAllocator *allocator);
ZelRtcpRr *ZelRtcpRrConstructCopy(ZelRtcpRr *rr, const ZelRtcpRr *source, ZelAllocator *allocator);
ZelRtcpRr *ZelRtcpRrAssign(ZelRtcpRr *rr, const ZelRtcpRr *source);
void ZelRtcpRrDestruct(ZelRtcpRr *rr);
ZelAllocator *ZelRtcpRrGetAllocator(const ZelRtcpRr *rr);
ZelBool ZelRtcpRrWritePacket(const ZelRtcpRr *rr, ZelString *network, ZelBool padding);
ZelUint32 ZelRtcpRrGetPacketLength(const ZelRtcpRr *rr);
ZelBool ZelRtcpRrConstructFromBuffer(ZelRtcpRr *rr, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                     ZelInt32 packetType, ZelUint32 count, ZelAllocator *allocator);
ZelBool ZelRtcpRrAssignFromBuffer(ZelRtcpRr *rr, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                  ZelInt32 packetType, ZelUint32 count);
ZelBool ZelRtcpRrAddReportBlock(ZelRtcpRr *rr, const ZelRtcpReportBlock *block);
ZelBool ZelRtcpRrSetExtensions(ZelRtcpRr *rr, const ZelString *extensions);

// SDES ------------------------------------------------------------------------------

ZelRtcpSdesItem *ZelRtcpSdesItemConstruct(ZelRtcpSdesItem *item, ZelInt32 type, const char *value,
                                          ZelUint32 length, ZelAllocator *allocator);
ZelRtcpSdesItem *ZelRtcpSdesItemConstructCopy(ZelRtcpSdesItem *item, const ZelRtcpSdesItem *source);
ZelRtcpSdesItem *ZelRtcpSdesItemAssign(ZelRtcpSdesItem *item, const ZelRtcpSdesItem *source);
void ZelRtcpSdesItemDestruct(ZelRtcpSdesItem *item);

ZelRtcpSdesChunk *ZelRtcpSdesChunkConstruct(ZelRtcpSdesChunk *chunk, ZelUint32 ssrc, ZelAllocator *allocator);
ZelRtcpSdesChunk *ZelRtcpSdesChunkConstructCopy(ZelRtcpSdesChunk *chunk, const ZelRtcpSdesChunk *source);
ZelRtcpSdesChunk *ZelRtcpSdesChunkAssign(ZelRtcpSdesChunk *chunk, const ZelRtcpSdesChunk *source);
void ZelRtcpSdesChunkDestruct(ZelRtcpSdesChunk *chunk);
ZelBool ZelRtcpSdesChunkAddItem(ZelRtcpSdesChunk *chunk, ZelInt32 type, const char *value, ZelUint32 length);

ZelRtcpSdes *ZelRtcpSdesConstructDefault(ZelRtcpSdes *sdes, ZelAllocator *allocator);
ZelRtcpSdes *ZelRtcpSdesConstructCopy(ZelRtcpSdes *sdes, const ZelRtcpSdes *source, ZelAllocator *allocator);
ZelRtcpSdes *ZelRtcpSdesAssign(ZelRtcpSdes *sdes, const ZelRtcpSdes *source);
void ZelRtcpSdesDestruct(ZelRtcpSdes *sdes);
ZelAllocator *ZelRtcpSdesGetAllocator(const ZelRtcpSdes *sdes);
ZelBool ZelRtcpSdesWritePacket(const ZelRtcpSdes *sdes, ZelString *network, ZelBool padding);
ZelUint32 ZelRtcpSdesGetPacketLength(const ZelRtcpSdes *sdes);
ZelBool ZelRtcpSdesConstructFromBuffer(ZelRtcpSdes *sdes, const ZelString *network, ZelUint32 start,
                                       ZelUint32 end, ZelInt32 packetType, ZelUint32 count,
                                       ZelAllocator *allocator);
ZelBool ZelRtcpSdesAssignFromBuffer(ZelRtcpSdes *sdes, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                    ZelInt32 packetType, ZelUint32 count);
ZelBool ZelRtcpSdesAddChunk(ZelRtcpSdes *sdes, const ZelRtcpSdesChunk *chunk);

// A PRIV item's value split into prefix and value.
typedef struct ZelRtcpSdesPriv
{
    ZelUint8 prefixLength;
    ZelString prefix;
    ZelString value;
} ZelRtcpSdesPriv;
// Null when the item value holds fewer than 2 octets or memory runs out.
ZelRtcpSdesPriv *ZelRtcpSdesPrivConstructFromItem(ZelRtcpSdesPriv *priv, const ZelRtcpSdesItem *item);
void ZelRtcpSdesPrivDestruct(ZelRtcpSdesPriv *priv);
ZelBool ZelRtcpSdesPrivWriteItem(const ZelRtcpSdesPriv *priv, ZelRtcpSdesItem *item);

// BYE -------------------------------------------------------------------------------

ZelRtcpBye *ZelRtcpByeConstructDefault(ZelRtcpBye *bye, ZelAllocator *allocator);
// Null (ERROR logged) for a source count outside 1-31 or a reason above 255.
ZelRtcpBye *ZelRtcpByeConstructFull(ZelRtcpBye *bye, const ZelVector_ZelUint32 *sources, const ZelString *reason,
                                    ZelAllocator *allocator);
ZelRtcpBye *ZelRtcpByeConstructCopy(ZelRtcpBye *bye, const ZelRtcpBye *source, ZelAllocator *allocator);
ZelRtcpBye *ZelRtcpByeAssign(ZelRtcpBye *bye, const ZelRtcpBye *source);
void ZelRtcpByeDestruct(ZelRtcpBye *bye);
ZelAllocator *ZelRtcpByeGetAllocator(const ZelRtcpBye *bye);
ZelBool ZelRtcpByeWritePacket(const ZelRtcpBye *bye, ZelString *network, ZelBool padding);
ZelUint32 ZelRtcpByeGetPacketLength(const ZelRtcpBye *bye);
ZelBool ZelRtcpByeConstructFromBuffer(ZelRtcpBye *bye, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                      ZelInt32 packetType, ZelUint32 count, ZelAllocator *allocator);
ZelBool ZelRtcpByeAssignFromBuffer(ZelRtcpBye *bye, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                   ZelInt32 packetType, ZelUint32 count);
ZelBool ZelRtcpByeSetSources(ZelRtcpBye *bye, const ZelVector_ZelUint32 *sources);
ZelBool ZelRtcpByeSetReason(ZelRtcpBye *bye, const ZelString *reason);

// APP -------------------------------------------------------------------------------

ZelRtcpApp *ZelRtcpAppConstructDefault(ZelRtcpApp *app, ZelAllocator *allocator);
// Null (ERROR logged) when the name is not 4 octets.
ZelRtcpApp *ZelRtcpAppConstructFull(ZelRtcpApp *app, ZelUint32 ssrc, const ZelString *name, const ZelString *data,
                                    ZelAllocator *allocator);
ZelRtcpApp *ZelRtcpAppConstructCopy(ZelRtcpApp *app, const ZelRtcpApp *source, ZelAllocator *allocator);
ZelRtcpApp *ZelRtcpAppAssign(ZelRtcpApp *app, const ZelRtcpApp *source);
void ZelRtcpAppDestruct(ZelRtcpApp *app);
ZelAllocator *ZelRtcpAppGetAllocator(const ZelRtcpApp *app);
ZelBool ZelRtcpAppWritePacket(const ZelRtcpApp *app, ZelString *network, ZelBool padding);
ZelUint32 ZelRtcpAppGetPacketLength(const ZelRtcpApp *app);
ZelBool ZelRtcpAppConstructFromBuffer(ZelRtcpApp *app, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                      ZelInt32 packetType, ZelUint32 count, ZelAllocator *allocator);
ZelBool ZelRtcpAppAssignFromBuffer(ZelRtcpApp *app, const ZelString *network, ZelUint32 start, ZelUint32 end,
                                   ZelInt32 packetType, ZelUint32 count);

// Unknown packet type ---------------------------------------------------------------

ZelRtcpUnknown *ZelRtcpUnknownConstructDefault(ZelRtcpUnknown *unknown, ZelAllocator *allocator);
// Null (ERROR logged) for a known type, data not a multiple of 4, subtype >= 32.
ZelRtcpUnknown *ZelRtcpUnknownConstructFull(ZelRtcpUnknown *unknown, ZelInt32 packetType, ZelUint32 subtype,
                                            const ZelString *data, ZelAllocator *allocator);
ZelRtcpUnknown *ZelRtcpUnknownConstructCopy(ZelRtcpUnknown *unknown, const ZelRtcpUnknown *source,
                                            ZelAllocator *allocator);
ZelRtcpUnknown *ZelRtcpUnknownAssign(ZelRtcpUnknown *unknown, const ZelRtcpUnknown *source);
void ZelRtcpUnknownDestruct(ZelRtcpUnknown *unknown);
ZelAllocator *ZelRtcpUnknownGetAllocator(const ZelRtcpUnknown *unknown);
ZelBool ZelRtcpUnknownWritePacket(const ZelRtcpUnknown *unknown, ZelString *network, ZelBool padding);
ZelUint32 ZelRtcpUnknownGetPacketLength(const ZelRtcpUnknown *unknown);
ZelBool ZelRtcpUnknownConstructFromBuffer(ZelRtcpUnknown *unknown, const ZelString *network, ZelUint32 start,
                                          ZelUint32 end, ZelInt32 packetType, ZelUint32 count,
                                          ZelAllocator *allocator);
ZelBool ZelRtcpUnknownAssignFromBuffer(ZelRtcpUnknown *unknown, const ZelString *network, ZelUint32 start,
                                       ZelUint32 end, ZelInt32 packetType, ZelUint32 count);
ZelBool ZelRtcpUnknownSetSubtype(ZelRtcpUnknown *unknown, ZelUint32 subtype);
ZelBool ZelRtcpUnknownSetData(ZelRtcpUnknown *unknown, const ZelString *data);

// Transport-layer feedback ------------------------------------------------------------

ZelRtcpRtpfbNack *ZelRtcpRtpfbNackConstructDefault(ZelRtcpRtpfbNack *nack);
ZelRtcpRtpfbNack *ZelRtcpRtpfbNackConstruct(ZelRtcpRtpfbNack *nack, ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                            ZelUint16 pid, ZelUint16 blp, ZelAllocator *allocator);
ZelBool ZelRtcpRtpfbNackSetPid(ZelRtcpRtpfbNack *nack, ZelUint16 pid);
ZelBool ZelRtcpRtpfbNackSetBlp(ZelRtcpRtpfbNack *nack, ZelUint16 blp);

ZelRtcpRtpfbTmmbr *ZelRtcpRtpfbTmmbrConstructDefault(ZelRtcpRtpfbTmmbr *tmmbr, ZelAllocator *allocator);
ZelBool ZelRtcpRtpfbTmmbrAddEntry(ZelRtcpRtpfbTmmbr *tmmbr, ZelUint32 ssrc, ZelUint32 request);
ZelBool ZelRtcpRtpfbTmmbrAssignFromBuffer(ZelRtcpRtpfbTmmbr *tmmbr, const ZelString *network, ZelUint32 start,
                                          ZelUint32 end, ZelInt32 packetType, ZelUint32 count);

ZelRtcpRtpfbFmt3 *ZelRtcpRtpfbFmt3Construct(ZelRtcpRtpfbFmt3 *record, ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                            ZelUint32 value);

ZelRtcpRtpfbUnknown *ZelRtcpRtpfbUnknownConstructDefault(ZelRtcpRtpfbUnknown *feedback, ZelAllocator *allocator);
ZelRtcpRtpfbUnknown *ZelRtcpRtpfbUnknownConstructFull(ZelRtcpRtpfbUnknown *feedback, ZelInt32 fmt,
                                                      ZelUint32 senderSsrc, ZelUint32 mediaSsrc,
                                                      const ZelString *data, ZelAllocator *allocator);
ZelBool ZelRtcpRtpfbUnknownSetFeedbackMessageType(ZelRtcpRtpfbUnknown *feedback, ZelInt32 fmt);
ZelBool ZelRtcpRtpfbUnknownSetData(ZelRtcpRtpfbUnknown *feedback, const ZelString *data);

// Payload-specific feedback -------------------------------------------------------------

ZelRtcpPsfbPli *ZelRtcpPsfbPliConstruct(ZelRtcpPsfbPli *pli, ZelUint32 senderSsrc, ZelUint32 mediaSsrc);
ZelRtcpPsfbSli *ZelRtcpPsfbSliConstructDefault(ZelRtcpPsfbSli *sli, ZelAllocator *allocator);
ZelBool ZelRtcpPsfbSliAddEntry(ZelRtcpPsfbSli *sli, ZelUint16 first, ZelUint16 number, ZelUint8 pictureId);
ZelRtcpPsfbRpsi *ZelRtcpPsfbRpsiConstructDefault(ZelRtcpPsfbRpsi *rpsi, ZelAllocator *allocator);
ZelRtcpPsfbFir *ZelRtcpPsfbFirConstructDefault(ZelRtcpPsfbFir *fir, ZelAllocator *allocator);
ZelBool ZelRtcpPsfbFirAddEntry(ZelRtcpPsfbFir *fir, ZelUint32 ssrc, ZelUint8 sequenceNumber);
// FMT 5 (TSTR) or 6 (TSTN).
ZelRtcpPsfbTst *ZelRtcpPsfbTstConstructDefault(ZelRtcpPsfbTst *tst, ZelInt32 fmt, ZelAllocator *allocator);
ZelBool ZelRtcpPsfbTstAddEntry(ZelRtcpPsfbTst *tst, ZelUint32 ssrc, ZelUint8 sequenceNumber, ZelUint8 index);
ZelBool ZelRtcpPsfbTstrAssignFromBuffer(ZelRtcpPsfbTst *tst, const ZelString *network, ZelUint32 start,
                                        ZelUint32 end, ZelInt32 packetType, ZelUint32 count);
ZelRtcpPsfbUnknown *ZelRtcpPsfbUnknownConstructDefault(ZelRtcpPsfbUnknown *feedback, ZelAllocator *allocator);
ZelRtcpPsfbUnknown *ZelRtcpPsfbUnknownConstructFull(ZelRtcpPsfbUnknown *feedback, ZelInt32 fmt,
                                                    ZelUint32 senderSsrc, ZelUint32 mediaSsrc, const ZelString *data,
                                                    ZelAllocator *allocator);
ZelBool ZelRtcpPsfbUnknownSetFeedbackMessageType(ZelRtcpPsfbUnknown *feedback, ZelInt32 fmt);
ZelBool ZelRtcpPsfbUnknownSetData(ZelRtcpPsfbUnknown *feedback, const ZelString *data);
ZelRtcpPsfbAfbUnknown *ZelRtcpPsfbAfbUnknownConstructDefault(ZelRtcpPsfbAfbUnknown *feedback,
                                                             ZelAllocator *allocator);
// Null when the data is not a multiple of 4 octets.
ZelRtcpPsfbAfbUnknown *ZelRtcpPsfbAfbUnknownConstruct(ZelRtcpPsfbAfbUnknown *feedback, ZelUint32 senderSsrc,
                                                      ZelUint32 mediaSsrc, const ZelString *data,
                                                      ZelAllocator *allocator);
ZelBool ZelRtcpPsfbAfbUnknownSetData(ZelRtcpPsfbAfbUnknown *feedback, const ZelString *data);

// Engine bandwidth feedback ----------------------------------------------------

ZelRtcpRtpfbOldAbafb *ZelRtcpRtpfbOldAbafbConstructDefault(ZelRtcpRtpfbOldAbafb *feedback);
ZelRtcpRtpfbOldAbafb *ZelRtcpRtpfbOldAbafbConstruct(ZelRtcpRtpfbOldAbafb *feedback, ZelUint32 senderSsrc,
                                                    ZelUint32 timestamp, ZelUint32 delay, ZelUint32 rate,
                                                    ZelUint32 loss, ZelUint32 abaRate, ZelAllocator *allocator);
ZelRtcpRtpfbOldAbafb *ZelRtcpRtpfbOldAbafbConstructWithDelayStart(ZelRtcpRtpfbOldAbafb *feedback,
                                                                  ZelUint32 senderSsrc, ZelUint32 timestamp,
                                                                  ZelUint32 delayStartLow, ZelUint32 delayStartHigh,
                                                                  ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate,
                                                                  ZelAllocator *allocator);
ZelBool ZelRtcpRtpfbOldAbafbSetDelay(ZelRtcpRtpfbOldAbafb *feedback, ZelUint32 delay);
ZelBool ZelRtcpRtpfbOldAbafbSetDelayStart(ZelRtcpRtpfbOldAbafb *feedback, ZelUint32 low, ZelUint32 high);
// The stored delay, or (now - delay start) / 1000 with the write-time flag.
ZelUint32 ZelRtcpRtpfbOldAbafbGetDelay(const ZelRtcpRtpfbOldAbafb *feedback);

ZelRtcpPsfbAfbAbafb *ZelRtcpPsfbAfbAbafbConstructDefault(ZelRtcpPsfbAfbAbafb *feedback);
ZelRtcpPsfbAfbAbafb *ZelRtcpPsfbAfbAbafbConstruct(ZelRtcpPsfbAfbAbafb *feedback, ZelUint32 senderSsrc,
                                                  ZelUint32 timestamp, ZelUint32 delay, ZelUint32 rate,
                                                  ZelUint32 loss, ZelUint32 abaRate, ZelInt32 averageDelayDifference,
                                                  ZelUint32 averageArrivalDifference, ZelAllocator *allocator);
ZelRtcpPsfbAfbAbafb *ZelRtcpPsfbAfbAbafbConstructWithDelayStart(
    ZelRtcpPsfbAfbAbafb *feedback, ZelUint32 senderSsrc, ZelUint32 timestamp, ZelUint32 delayStartLow,
    ZelUint32 delayStartHigh, ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate, ZelInt32 averageDelayDifference,
    ZelUint32 averageArrivalDifference, ZelAllocator *allocator);
ZelBool ZelRtcpPsfbAfbAbafbSetDelay(ZelRtcpPsfbAfbAbafb *feedback, ZelUint32 delay);
ZelBool ZelRtcpPsfbAfbAbafbSetDelayStart(ZelRtcpPsfbAfbAbafb *feedback, ZelUint32 low, ZelUint32 high);
ZelUint32 ZelRtcpPsfbAfbAbafbGetDelay(const ZelRtcpPsfbAfbAbafb *feedback);

ZelRtcpPsfbAfbAlbr *ZelRtcpPsfbAfbAlbrConstructDefault(ZelRtcpPsfbAfbAlbr *feedback);
ZelRtcpPsfbAfbAlbr *ZelRtcpPsfbAfbAlbrConstruct(ZelRtcpPsfbAfbAlbr *feedback, ZelUint32 senderSsrc,
                                                ZelUint32 bitrate, ZelAllocator *allocator);

// Getters and setters of the scalar fields -------------------------------------------------
// Each record type T with field f has ZelRtcpTGetF and ZelRtcpTSetF (true).

#define ZEL_RTCP_ACCESSORS(Type, Name, FieldType, field)                          \
    static inline FieldType Type##Get##Name(const Type *record)                    \
    {                                                                              \
        return record->field;                                                      \
    }                                                                              \
    static inline ZelBool Type##Set##Name(Type *record, FieldType value)           \
    {                                                                              \
        record->field = value;                                                     \
        return ZEL_TRUE;                                                           \
    }

#define ZEL_RTCP_FEEDBACK_ACCESSORS(Type)                               \
    ZEL_RTCP_ACCESSORS(Type, SenderSsrc, ZelUint32, senderSsrc)          \
    ZEL_RTCP_ACCESSORS(Type, MediaSsrc, ZelUint32, mediaSsrc)            \
    static inline ZelInt32 Type##GetFeedbackMessageType(const Type *record) \
    {                                                                    \
        return record->fmt;                                              \
    }

ZEL_RTCP_ACCESSORS(ZelRtcpReportBlock, Ssrc, ZelUint32, ssrc)
ZEL_RTCP_ACCESSORS(ZelRtcpReportBlock, FractionLost, ZelUint8, fractionLost)
ZEL_RTCP_ACCESSORS(ZelRtcpReportBlock, ExtendedHighestSequence, ZelUint32, extendedHighestSequence)
ZEL_RTCP_ACCESSORS(ZelRtcpReportBlock, Jitter, ZelUint32, jitter)
ZEL_RTCP_ACCESSORS(ZelRtcpReportBlock, LastSr, ZelUint32, lastSr)
ZEL_RTCP_ACCESSORS(ZelRtcpReportBlock, DelaySinceLastSr, ZelUint32, delaySinceLastSr)
static inline ZelUint32 ZelRtcpReportBlockGetCumulativeLost(const ZelRtcpReportBlock *block)
{
    return block->cumulativeLost;
}

ZEL_RTCP_ACCESSORS(ZelRtcpSr, Ssrc, ZelUint32, ssrc)
ZEL_RTCP_ACCESSORS(ZelRtcpSr, NtpTimestamp, ZelUint64, ntpTimestamp)
ZEL_RTCP_ACCESSORS(ZelRtcpSr, RtpTimestamp, ZelUint32, rtpTimestamp)
ZEL_RTCP_ACCESSORS(ZelRtcpSr, PacketCount, ZelUint32, packetCount)
ZEL_RTCP_ACCESSORS(ZelRtcpSr, OctetCount, ZelUint32, octetCount)
ZEL_RTCP_ACCESSORS(ZelRtcpRr, Ssrc, ZelUint32, ssrc)
ZEL_RTCP_ACCESSORS(ZelRtcpApp, Ssrc, ZelUint32, ssrc)

ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpRtpfbNack)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpRtpfbTmmbr)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpRtpfbFmt3)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpRtpfbOldAbafb)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpRtpfbUnknown)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpPsfbPli)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpPsfbSli)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpPsfbRpsi)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpPsfbFir)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpPsfbTst)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpPsfbUnknown)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpPsfbAfbAbafb)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpPsfbAfbAlbr)
ZEL_RTCP_FEEDBACK_ACCESSORS(ZelRtcpPsfbAfbUnknown)

static inline ZelUint16 ZelRtcpRtpfbNackGetPid(const ZelRtcpRtpfbNack *nack)
{
    return nack->pid;
}
static inline ZelUint16 ZelRtcpRtpfbNackGetBlp(const ZelRtcpRtpfbNack *nack)
{
    return nack->blp;
}
ZEL_RTCP_ACCESSORS(ZelRtcpRtpfbFmt3, Value, ZelUint32, value)
ZEL_RTCP_ACCESSORS(ZelRtcpPsfbRpsi, PaddingBits, ZelUint8, paddingBits)
ZEL_RTCP_ACCESSORS(ZelRtcpPsfbRpsi, PayloadType, ZelUint8, payloadType)

ZEL_RTCP_ACCESSORS(ZelRtcpRtpfbOldAbafb, Timestamp, ZelUint32, timestamp)
ZEL_RTCP_ACCESSORS(ZelRtcpRtpfbOldAbafb, Rate, ZelUint32, rate)
ZEL_RTCP_ACCESSORS(ZelRtcpRtpfbOldAbafb, Loss, ZelUint32, loss)
ZEL_RTCP_ACCESSORS(ZelRtcpRtpfbOldAbafb, AbaRate, ZelUint32, abaRate)
static inline ZelBool ZelRtcpRtpfbOldAbafbGetDelayAtWriteTime(const ZelRtcpRtpfbOldAbafb *feedback)
{
    return feedback->delayAtWriteTime != 0;
}
ZEL_RTCP_ACCESSORS(ZelRtcpPsfbAfbAbafb, Timestamp, ZelUint32, timestamp)
ZEL_RTCP_ACCESSORS(ZelRtcpPsfbAfbAbafb, Rate, ZelUint32, rate)
ZEL_RTCP_ACCESSORS(ZelRtcpPsfbAfbAbafb, Loss, ZelUint32, loss)
ZEL_RTCP_ACCESSORS(ZelRtcpPsfbAfbAbafb, AbaRate, ZelUint32, abaRate)
ZEL_RTCP_ACCESSORS(ZelRtcpPsfbAfbAbafb, AverageDelayDifference, ZelInt32, averageDelayDifference)
ZEL_RTCP_ACCESSORS(ZelRtcpPsfbAfbAbafb, AverageArrivalDifference, ZelUint32, averageArrivalDifference)
static inline ZelBool ZelRtcpPsfbAfbAbafbGetDelayAtWriteTime(const ZelRtcpPsfbAfbAbafb *feedback)
{
    return feedback->delayAtWriteTime != 0;
}
ZEL_RTCP_ACCESSORS(ZelRtcpPsfbAfbAlbr, Bitrate, ZelUint32, bitrate)

#endif  // ZEL_RTCP_PACKET_H
