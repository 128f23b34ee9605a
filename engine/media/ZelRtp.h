// RTP header and RTP module base: the parsed RTP fixed header
// (RFC 3550 section 5.1) with its writer and parser, the sending template of
// a media source, the static payload types of RFC 3551, engine time to NTP
// time, the network-byte-order cursor helpers, and the RTP module's start-up
// with its four log categories.
//
// Parsing never copies payload or extension bytes: both come out as views on
// the received packet's shared block (ZelDataBufferAssignSubBuffer).
#ifndef ZEL_RTP_H
#define ZEL_RTP_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelTypes.h"

#define ZEL_RTP_MAX_CSRCS 15u
#define ZEL_RTP_FIXED_HEADER_LENGTH 12u

typedef struct ZelRtpHeader
{
    ZelUint8 padding;    // P bit
    ZelUint8 extension;  // X bit
    ZelUint8 marker;     // M bit
    ZelUint8 payloadType;
    ZelUint16 sequenceNumber;
    ZelUint16 extensionProfile;  // profile-defined first word of the extension
    ZelUint32 timestamp;
    ZelUint32 ssrc;
    ZelUint32 csrcCount;
    ZelUint32 *csrcs;             // room for 15, allocated on first need, kept until destruction
    ZelDataBuffer extensionData;  // extension words, without profile and length words
    ZelDataBuffer paddingData;    // the padding the parse took off the payload, count byte last; else empty
    ZelAllocator *allocator;
    ZelTime time;  // monotonic; ZEL_TIME_MAX means unknown
} ZelRtpHeader;

// The sending template of one media source: the header and the random
// starting values of the stream.
typedef struct ZelRtpSenderHeader
{
    ZelRtpHeader header;
    ZelUint32 baseTimestamp;
    ZelUint16 baseSequenceNumber;
} ZelRtpSenderHeader;

// Flags false, payload type 0, no CSRCs, empty extension and padding, time = now.
ZelRtpHeader *ZelRtpHeaderConstruct(ZelRtpHeader *header, ZelAllocator *allocator);
// Null when the CSRC storage cannot be allocated (nothing is then held).
ZelRtpHeader *ZelRtpHeaderConstructCopy(ZelRtpHeader *header, const ZelRtpHeader *source);
// Null when the CSRC storage cannot be allocated (the target is unchanged).
ZelRtpHeader *ZelRtpHeaderAssign(ZelRtpHeader *header, const ZelRtpHeader *source);
void ZelRtpHeaderDestruct(ZelRtpHeader *header);
// Sets X and the profile word and takes the data, padded with zero bytes to a
// multiple of 4; false when memory runs out.
ZelBool ZelRtpHeaderSetExtension(ZelRtpHeader *header, ZelUint16 profile, const ZelDataBuffer *data);
// False when 15 CSRCs are present or the storage cannot be allocated.
ZelBool ZelRtpHeaderAddCsrc(ZelRtpHeader *header, ZelUint32 csrc);
// 12 + 4 x CSRCs, plus 4 + extension length when X is set.
ZelUint32 ZelRtpHeaderGetLength(const ZelRtpHeader *header);
// Writes the wire header (ZelRtpHeaderGetLength bytes) and returns the
// position after it. The padding bytes are not written: the packet on the
// wire is the header, the payload, then paddingData.
ZelUint8 *ZelRtpHeaderWrite(const ZelRtpHeader *header, ZelUint8 *output);
// Parses packet; payload becomes a view on the payload bytes, and with P
// set paddingData a view on the padding taken off them. False for a
// malformed packet (payload is then unchanged).
ZelBool ZelRtpHeaderParse(ZelRtpHeader *header, const ZelDataBuffer *packet, ZelDataBuffer *payload);
// The padding to take off the bytes after a header whose P bit is set: the
// count in the last byte when it is below their length, else none (a count
// that would swallow the whole payload is ignored).
static inline ZelUint32 ZelRtpGetPaddingLength(const ZelUint8 *bytes, ZelUint32 length)
{
    return length > 0 && bytes[length - 1] < length ? bytes[length - 1] : 0u;
}
static inline ZelTime ZelRtpHeaderGetTime(const ZelRtpHeader *header)
{
    return header->time;
}

// Random base timestamp, base sequence number below 32768 and SSRC; null when
// a random draw or the header construction fails.
ZelRtpSenderHeader *ZelRtpSenderHeaderConstruct(ZelRtpSenderHeader *sender, ZelAllocator *allocator);
void ZelRtpSenderHeaderDestruct(ZelRtpSenderHeader *sender);
// Mask all ones: the SSRC becomes value; otherwise random bits outside mask.
ZelBool ZelRtpSenderHeaderSetSsrc(ZelRtpSenderHeader *sender, ZelUint32 value, ZelUint32 mask);

// The static payload type of RFC 3551 tables 4 and 5, or -1. The name is
// compared without case; channels 0 stands for 1.
ZelInt32 ZelRtpGetStaticPayloadType(const char *encodingName, ZelUint32 clockRate, ZelUint32 channels);

// Wall-clock nanoseconds since 1970 as an NTP timestamp: seconds since 1900
// in the high word, binary fraction in the low word.
ZelUint64 ZelTimeToNtp(ZelTime time);

// Cursor helpers: each advances the cursor past what it handled.
static inline void ZelRtpWriteUint8(ZelUint8 **cursor, ZelUint8 value)
{
    *(*cursor)++ = value;
}
static inline void ZelRtpWriteUint16(ZelUint8 **cursor, ZelUint16 value)
{
    (*cursor)[0] = (ZelUint8)(value >> 8);
    (*cursor)[1] = (ZelUint8)value;
    *cursor += 2;
}
static inline void ZelRtpWriteUint32(ZelUint8 **cursor, ZelUint32 value)
{
    (*cursor)[0] = (ZelUint8)(value >> 24);
    (*cursor)[1] = (ZelUint8)(value >> 16);
    (*cursor)[2] = (ZelUint8)(value >> 8);
    (*cursor)[3] = (ZelUint8)value;
    *cursor += 4;
}
static inline ZelUint8 ZelRtpReadUint8(const ZelUint8 **cursor)
{
    return *(*cursor)++;
}
static inline ZelUint16 ZelRtpReadUint16(const ZelUint8 **cursor)
{
    ZelUint16 value = (ZelUint16)(((ZelUint32)(*cursor)[0] << 8) | (*cursor)[1]);
    *cursor += 2;
    return value;
}
static inline ZelUint32 ZelRtpReadUint32(const ZelUint8 **cursor)
{
    ZelUint32 value = ((ZelUint32)(*cursor)[0] << 24) | ((ZelUint32)(*cursor)[1] << 16) |
                      ((ZelUint32)(*cursor)[2] << 8) | (*cursor)[3];
    *cursor += 4;
    return value;
}
static inline ZelUint16 ZelRtpHostToNetwork16(ZelUint16 value)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap16(value);
#else
    return value;
#endif
}
static inline ZelUint32 ZelRtpHostToNetwork32(ZelUint32 value)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(value);
#else
    return value;
#endif
}

// Reference-counted start and stop of the RTP module: runtime utilities, OS
// layer, transport, STUN and ICE layers, then the four log categories.
ZelBool ZelRtpInitialize(void);
void ZelRtpUninitialize(void);

// The module's log categories (ZEL_LOG_CATEGORY_INVALID before the start).
extern ZelInt32 g_zelRtpLogCategory;          // "ZelRtp"
extern ZelInt32 g_zelRtcpLogCategory;         // "ZelRtcp"
extern ZelInt32 g_zelRtcpFeedbackLogCategory; // "ZelRtcpFeedback"
extern ZelInt32 g_zelRtpNackLogCategory;      // "ZelRtpNack"

#endif  // ZEL_RTP_H
