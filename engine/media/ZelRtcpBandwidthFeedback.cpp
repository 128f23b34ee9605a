// The engine's bandwidth feedback messages: the old ABAFB
// (transport-layer FMT 30) and the ABAFB and ALBR application-layer messages
// (payload-specific FMT 15, "Qh" kinds 1 and 2).
#include <string.h>

#include "ZelRtcpInternal.h"
#include "ZelTime.h"

// The delay to send: the stored one, or the time since the delay start in
// microseconds (low 32 bits) when measured at write time.
static ZelUint32 ZelRtcpDelayNow(ZelUint8 atWriteTime, ZelUint32 delay, ZelUint32 delayStartHigh)
{
    // In this mode delay is already a duration and is returned as it stands; delayStartHigh is not
    // read and may hold an old value.
    if (!atWriteTime)
        return delay;
    // In write-time mode delay is the low half of a 64-bit monotonic time in nanoseconds. High 1
    // and low 0x10 join to 0x100000010. The cast to 64 bits must come before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    ZelInt64 start = (ZelInt64)(((ZelUint64)delayStartHigh << 32) | delay);
    // The subtraction is done unsigned so that a wrap is defined, then read back as a signed
    // number of nanoseconds.
    ZelInt64 elapsed = (ZelInt64)((ZelUint64)ZelTimeGetCurrentMonotonicTime() - (ZelUint64)start);
    // Nanoseconds become microseconds: 2,500,000 ns gives 2500. The cast keeps the low 32 bits, so
    // the result starts again from 0 after 2^32 microseconds, about 71 minutes past the delay
    // start.
    return (ZelUint32)(elapsed / 1000);
}

// Writes the four octets that ZelRtcpReadIdentifier expects: the two letters, then the kind as 16
// bits, high octet first. Kind 1 therefore goes out as 'Q', 'h', 0, 1.
static ZelBool ZelRtcpAppendIdentifier(ZelString *network, ZelInt32 kind)
{
    return ZelRtcpPut8(network, 'Q') && ZelRtcpPut8(network, 'h') &&
           ZelRtcpPut16(network, (ZelUint32)kind);
}

// Reads the four identifier octets: "Qh" required, the kind not checked.
static ZelBool ZelRtcpReadIdentifier(const ZelString *network, ZelUint32 *position, ZelUint32 end)
{
    // The identifier is read as one big-endian word, so the letters land in the upper 16 bits and
    // the kind in the lower 16. A body too short for four octets fails here and leaves position
    // unmoved.
    ZelUint32 word;
    if (!ZelRtcpGet32(network, position, end, &word))
        return ZEL_FALSE;
    // Shifting the kind out means that each "Qh" body passes, whatever its kind. Code that calls a
    // FromBuffer function below must already have picked the record type by kind.
    return (word >> 16) == (('Q' << 8) | 'h');
}

// Old ABAFB ----------------------------------------------------------------------------------------

ZelRtcpRtpfbOldAbafb *ZelRtcpRtpfbOldAbafbConstructDefault(ZelRtcpRtpfbOldAbafb *feedback)
{
    // Zeroing gives the fields that the constructors do not take a defined value. Among them are
    // mediaSsrc, which is then sent as 0, and delayAtWriteTime, where 0 means that delay is a
    // finished duration.
    memset(feedback, 0, sizeof(*feedback));
    feedback->packetType = ZEL_RTCP_PT_RTPFB;
    feedback->fmt = ZEL_RTCP_RTPFB_OLD_ABAFB;
    return feedback;
}

// Takes a delay that is already measured, in microseconds. The allocator is accepted for a uniform
// signature and ignored, as the record owns no memory.
ZelRtcpRtpfbOldAbafb *ZelRtcpRtpfbOldAbafbConstruct(ZelRtcpRtpfbOldAbafb *feedback, ZelUint32 senderSsrc,
                                                    ZelUint32 timestamp, ZelUint32 delay, ZelUint32 rate,
                                                    ZelUint32 loss, ZelUint32 abaRate, ZelAllocator *)
{
    ZelRtcpRtpfbOldAbafbConstructDefault(feedback);
    feedback->senderSsrc = senderSsrc;
    feedback->timestamp = timestamp;
    feedback->delay = delay;
    feedback->rate = rate;
    feedback->loss = loss;
    feedback->abaRate = abaRate;
    return feedback;
}

ZelRtcpRtpfbOldAbafb *ZelRtcpRtpfbOldAbafbConstructWithDelayStart(ZelRtcpRtpfbOldAbafb *feedback,
                                                                  ZelUint32 senderSsrc, ZelUint32 timestamp,
                                                                  ZelUint32 delayStartLow, ZelUint32 delayStartHigh,
                                                                  ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate,
                                                                  ZelAllocator *allocator)
{
    // The 0 is a filler for delay. Construct clears the whole record, including the write-time
    // mode, so the delay start has to be set after it.
    ZelRtcpRtpfbOldAbafbConstruct(feedback, senderSsrc, timestamp, 0, rate, loss, abaRate, allocator);
    ZelRtcpRtpfbOldAbafbSetDelayStart(feedback, delayStartLow, delayStartHigh);
    return feedback;
}

// Switches the record back to a fixed delay. The value and the mode flag must change together, or
// GetDelay would read a duration as half of a start time.
ZelBool ZelRtcpRtpfbOldAbafbSetDelay(ZelRtcpRtpfbOldAbafb *feedback, ZelUint32 delay)
{
    feedback->delay = delay;
    feedback->delayAtWriteTime = 0;
    return ZEL_TRUE;
}

// Stores a start time in place of a duration: the low half reuses the delay field and the high
// half goes to delayStartHigh. From here on the delay is worked out anew whenever it is asked for.
ZelBool ZelRtcpRtpfbOldAbafbSetDelayStart(ZelRtcpRtpfbOldAbafb *feedback, ZelUint32 low, ZelUint32 high)
{
    feedback->delay = low;
    feedback->delayStartHigh = high;
    feedback->delayAtWriteTime = 1;
    return ZEL_TRUE;
}

// With a delay start set, each call reads the clock, so two calls can return different values.
// WritePacket also goes through here, which makes the delay on the wire the one at the moment of
// writing.
ZelUint32 ZelRtcpRtpfbOldAbafbGetDelay(const ZelRtcpRtpfbOldAbafb *feedback)
{
    return ZelRtcpDelayNow(feedback->delayAtWriteTime, feedback->delay, feedback->delayStartHigh);
}

// Copies the delay mode along with the value, so a copy of a record with a delay start goes on
// measuring from the same start. Both records must be constructed; nothing here can fail.
static ZelRtcpRtpfbOldAbafb *ZelRtcpRtpfbOldAbafbAssign(ZelRtcpRtpfbOldAbafb *feedback,
                                                        const ZelRtcpRtpfbOldAbafb *source)
{
    feedback->packetType = ZEL_RTCP_PT_RTPFB;
    feedback->fmt = ZEL_RTCP_RTPFB_OLD_ABAFB;
    feedback->senderSsrc = source->senderSsrc;
    feedback->mediaSsrc = source->mediaSsrc;
    feedback->timestamp = source->timestamp;
    feedback->delay = source->delay;
    // The high half has a meaning only in write-time mode. Otherwise the target keeps what it had,
    // which GetDelay does not read.
    if (source->delayAtWriteTime)
        feedback->delayStartHigh = source->delayStartHigh;
    feedback->rate = source->rate;
    feedback->loss = source->loss;
    feedback->abaRate = source->abaRate;
    feedback->delayAtWriteTime = source->delayAtWriteTime;
    return feedback;
}

static ZelRtcpRtpfbOldAbafb *ZelRtcpRtpfbOldAbafbConstructCopy(ZelRtcpRtpfbOldAbafb *feedback,
                                                               const ZelRtcpRtpfbOldAbafb *source, ZelAllocator *)
{
    // The target is raw memory at this point. Assign can leave delayStartHigh unwritten, so the
    // defaults go in first to give it a defined value.
    ZelRtcpRtpfbOldAbafbConstructDefault(feedback);
    return ZelRtcpRtpfbOldAbafbAssign(feedback, source);
}

// Nothing to release; it exists because ZEL_RTCP_DEFINE_SLOTS calls a Destruct for the type.
static void ZelRtcpRtpfbOldAbafbDestruct(ZelRtcpRtpfbOldAbafb *)
{
}

static ZelAllocator *ZelRtcpRtpfbOldAbafbGetAllocator(const ZelRtcpRtpfbOldAbafb *)
{
    // The record has no allocator of its own to report, so null stands for "none".
    return nullptr;
}

static ZelUint32 ZelRtcpRtpfbOldAbafbGetPacketLength(const ZelRtcpRtpfbOldAbafb *)
{
    // The header of 4 octets plus seven 32-bit fields: 4 + 7 x 4 = 32. This must stay equal to the
    // size that WritePacket passes to the header.
    return 32;
}

// Appends the packet field by field and stops at the first append that fails. What was appended
// before the failure stays in network. The padding argument only sets the header bit; no padding
// octets are added here.
static ZelBool ZelRtcpRtpfbOldAbafbWritePacket(const ZelRtcpRtpfbOldAbafb *feedback, ZelString *network,
                                               ZelBool padding)
{
    // The size 32 becomes the header's length field, counted in words less one: 32 / 4 - 1 = 7.
    // The fields after it must follow the order in which AssignFromBuffer reads them.
    return ZelRtcpPutHeader(network, padding, ZEL_RTCP_RTPFB_OLD_ABAFB, ZEL_RTCP_PT_RTPFB, 32) &&
           ZelRtcpPut32(network, feedback->senderSsrc) && ZelRtcpPut32(network, feedback->mediaSsrc) &&
           ZelRtcpPut32(network, feedback->timestamp) &&
           ZelRtcpPut32(network, ZelRtcpRtpfbOldAbafbGetDelay(feedback)) &&
           ZelRtcpPut32(network, feedback->rate) && ZelRtcpPut32(network, feedback->loss) &&
           ZelRtcpPut32(network, feedback->abaRate);
}

// Reads the body from the sender SSRC at start, after the common header. Fields are stored as they
// are read, so on failure the record can hold a mix of new and old values.
static ZelBool ZelRtcpRtpfbOldAbafbAssignFromBuffer(ZelRtcpRtpfbOldAbafb *feedback, const ZelString *network,
                                                    ZelUint32 start, ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    if (!ZelRtcpGet32(network, &position, end, &feedback->senderSsrc) ||
        !ZelRtcpGet32(network, &position, end, &feedback->mediaSsrc) ||
        !ZelRtcpGet32(network, &position, end, &feedback->timestamp) ||
        !ZelRtcpGet32(network, &position, end, &feedback->delay) ||
        !ZelRtcpGet32(network, &position, end, &feedback->rate) ||
        !ZelRtcpGet32(network, &position, end, &feedback->loss) ||
        !ZelRtcpGet32(network, &position, end, &feedback->abaRate))
        return ZEL_FALSE;
    feedback->packetType = ZEL_RTCP_PT_RTPFB;
    feedback->fmt = ZEL_RTCP_RTPFB_OLD_ABAFB;
    // A received delay is a plain duration. If the record was in write-time mode before, leaving
    // the flag set would turn that duration into the low half of a start time.
    feedback->delayAtWriteTime = 0;
    // The body must be exactly the 28 octets of the seven fields. With 32 octets each read
    // succeeds, yet the result is false because 4 octets are left over.
    return position == end;
}

static ZelBool ZelRtcpRtpfbOldAbafbConstructFromBuffer(ZelRtcpRtpfbOldAbafb *feedback, const ZelString *network,
                                                       ZelUint32 start, ZelUint32 end, ZelInt32 packetType,
                                                       ZelUint32 count, ZelAllocator *)
{
    // The defaults come first because the memory is raw and the reader does not set
    // delayStartHigh. They also leave a valid record behind when the read fails.
    ZelRtcpRtpfbOldAbafbConstructDefault(feedback);
    return ZelRtcpRtpfbOldAbafbAssignFromBuffer(feedback, network, start, end, packetType, count);
}

// Generates the generic slot functions that forward to the typed functions above. The macro pastes
// the type name in front of fixed suffixes such as ConstructCopy and WritePacket, so renaming one
// of those breaks the build here.
ZEL_RTCP_DEFINE_SLOTS(ZelRtcpRtpfbOldAbafb, oldAbafb)

// ABAFB ------------------------------------------------------------------------------------------------

ZelRtcpPsfbAfbAbafb *ZelRtcpPsfbAfbAbafbConstructDefault(ZelRtcpPsfbAfbAbafb *feedback)
{
    memset(feedback, 0, sizeof(*feedback));
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = ZEL_RTCP_PSFB_AFB;
    feedback->afbKind = ZEL_RTCP_AFB_ABAFB;
    // The one field whose default is not zero: WritePacket warns about an average arrival
    // difference of 0, so a default record has to start with another value.
    feedback->averageArrivalDifference = 1000000;
    return feedback;
}

// The arguments replace the defaults, including averageArrivalDifference. A caller who passes 0
// for it gets 0, and the warning when the packet is written.
ZelRtcpPsfbAfbAbafb *ZelRtcpPsfbAfbAbafbConstruct(ZelRtcpPsfbAfbAbafb *feedback, ZelUint32 senderSsrc,
                                                  ZelUint32 timestamp, ZelUint32 delay, ZelUint32 rate,
                                                  ZelUint32 loss, ZelUint32 abaRate, ZelInt32 averageDelayDifference,
                                                  ZelUint32 averageArrivalDifference, ZelAllocator *)
{
    ZelRtcpPsfbAfbAbafbConstructDefault(feedback);
    feedback->senderSsrc = senderSsrc;
    feedback->timestamp = timestamp;
    feedback->delay = delay;
    feedback->rate = rate;
    feedback->loss = loss;
    feedback->abaRate = abaRate;
    feedback->averageDelayDifference = averageDelayDifference;
    feedback->averageArrivalDifference = averageArrivalDifference;
    return feedback;
}

ZelRtcpPsfbAfbAbafb *ZelRtcpPsfbAfbAbafbConstructWithDelayStart(
    ZelRtcpPsfbAfbAbafb *feedback, ZelUint32 senderSsrc, ZelUint32 timestamp, ZelUint32 delayStartLow,
    ZelUint32 delayStartHigh, ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate, ZelInt32 averageDelayDifference,
    ZelUint32 averageArrivalDifference, ZelAllocator *allocator)
{
    ZelRtcpPsfbAfbAbafbConstruct(feedback, senderSsrc, timestamp, 0, rate, loss, abaRate, averageDelayDifference,
                                 averageArrivalDifference, allocator);
    // Must follow Construct, which resets the delay mode. It replaces the 0 passed above as delay.
    ZelRtcpPsfbAfbAbafbSetDelayStart(feedback, delayStartLow, delayStartHigh);
    return feedback;
}

// Fixes the delay to a measured value in microseconds and leaves write-time mode; a start time set
// earlier is forgotten.
ZelBool ZelRtcpPsfbAfbAbafbSetDelay(ZelRtcpPsfbAfbAbafb *feedback, ZelUint32 delay)
{
    feedback->delay = delay;
    feedback->delayAtWriteTime = 0;
    return ZEL_TRUE;
}

// The two halves form one monotonic time in nanoseconds. Passing microseconds here would give a
// wrong delay, because ZelRtcpDelayNow divides the difference by 1000.
ZelBool ZelRtcpPsfbAfbAbafbSetDelayStart(ZelRtcpPsfbAfbAbafb *feedback, ZelUint32 low, ZelUint32 high)
{
    feedback->delay = low;
    feedback->delayStartHigh = high;
    feedback->delayAtWriteTime = 1;
    return ZEL_TRUE;
}

ZelUint32 ZelRtcpPsfbAfbAbafbGetDelay(const ZelRtcpPsfbAfbAbafb *feedback)
{
    return ZelRtcpDelayNow(feedback->delayAtWriteTime, feedback->delay, feedback->delayStartHigh);
}

// The type fields are set from constants and the rest comes from source, including the delay mode,
// so a copied delay start is still resolved when the copy is written.
static ZelRtcpPsfbAfbAbafb *ZelRtcpPsfbAfbAbafbAssign(ZelRtcpPsfbAfbAbafb *feedback,
                                                      const ZelRtcpPsfbAfbAbafb *source)
{
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = ZEL_RTCP_PSFB_AFB;
    feedback->afbKind = ZEL_RTCP_AFB_ABAFB;
    feedback->senderSsrc = source->senderSsrc;
    feedback->mediaSsrc = source->mediaSsrc;
    feedback->timestamp = source->timestamp;
    feedback->delay = source->delay;
    if (source->delayAtWriteTime)
        feedback->delayStartHigh = source->delayStartHigh;
    feedback->rate = source->rate;
    feedback->loss = source->loss;
    feedback->abaRate = source->abaRate;
    feedback->averageDelayDifference = source->averageDelayDifference;
    feedback->delayAtWriteTime = source->delayAtWriteTime;
    feedback->averageArrivalDifference = source->averageArrivalDifference;
    return feedback;
}

static ZelRtcpPsfbAfbAbafb *ZelRtcpPsfbAfbAbafbConstructCopy(ZelRtcpPsfbAfbAbafb *feedback,
                                                             const ZelRtcpPsfbAfbAbafb *source, ZelAllocator *)
{
    // Needed before Assign on raw memory, since Assign writes delayStartHigh only when source uses
    // a delay start.
    ZelRtcpPsfbAfbAbafbConstructDefault(feedback);
    return ZelRtcpPsfbAfbAbafbAssign(feedback, source);
}

static void ZelRtcpPsfbAfbAbafbDestruct(ZelRtcpPsfbAfbAbafb *)
{
}

static ZelAllocator *ZelRtcpPsfbAfbAbafbGetAllocator(const ZelRtcpPsfbAfbAbafb *)
{
    return nullptr;
}

static ZelUint32 ZelRtcpPsfbAfbAbafbGetPacketLength(const ZelRtcpPsfbAfbAbafb *)
{
    // Header 4, two SSRCs 8, identifier 4 and seven 32-bit values 28: together 44. A field added
    // to WritePacket has to be counted here and in the header size too.
    return 44;
}

static ZelBool ZelRtcpPsfbAfbAbafbWritePacket(const ZelRtcpPsfbAfbAbafb *feedback, ZelString *network,
                                              ZelBool padding)
{
    // Zero is reported in the log but does not stop the write; the packet still goes out with 0 in
    // that field.
    if (feedback->averageArrivalDifference == 0)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpFeedbackLogCategory,
                       "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet.");
    // The length field comes out as 44 / 4 - 1 = 10. The signed average delay difference is sent
    // as its two's complement bits, so -5 travels as 0xFFFFFFFB and is restored by the cast in the
    // reader.
    return ZelRtcpPutHeader(network, padding, ZEL_RTCP_PSFB_AFB, ZEL_RTCP_PT_PSFB, 44) &&
           ZelRtcpPut32(network, feedback->senderSsrc) && ZelRtcpPut32(network, feedback->mediaSsrc) &&
           ZelRtcpAppendIdentifier(network, ZEL_RTCP_AFB_ABAFB) && ZelRtcpPut32(network, feedback->timestamp) &&
           ZelRtcpPut32(network, ZelRtcpPsfbAfbAbafbGetDelay(feedback)) &&
           ZelRtcpPut32(network, feedback->rate) && ZelRtcpPut32(network, feedback->loss) &&
           ZelRtcpPut32(network, feedback->abaRate) &&
           ZelRtcpPut32(network, (ZelUint32)feedback->averageDelayDifference) &&
           ZelRtcpPut32(network, feedback->averageArrivalDifference);
}

// Checks the "Qh" letters but not the kind. An ALBR body, 16 octets long, would pass the
// identifier and then fail at the delay, where the octets run out.
static ZelBool ZelRtcpPsfbAfbAbafbAssignFromBuffer(ZelRtcpPsfbAfbAbafb *feedback, const ZelString *network,
                                                   ZelUint32 start, ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    // ZelRtcpGet32 stores through an unsigned pointer, so the signed field needs this temporary.
    ZelUint32 averageDelayDifference;
    if (!ZelRtcpGet32(network, &position, end, &feedback->senderSsrc) ||
        !ZelRtcpGet32(network, &position, end, &feedback->mediaSsrc) ||
        !ZelRtcpReadIdentifier(network, &position, end) ||
        !ZelRtcpGet32(network, &position, end, &feedback->timestamp) ||
        !ZelRtcpGet32(network, &position, end, &feedback->delay) ||
        !ZelRtcpGet32(network, &position, end, &feedback->rate) ||
        !ZelRtcpGet32(network, &position, end, &feedback->loss) ||
        !ZelRtcpGet32(network, &position, end, &feedback->abaRate) ||
        !ZelRtcpGet32(network, &position, end, &averageDelayDifference) ||
        !ZelRtcpGet32(network, &position, end, &feedback->averageArrivalDifference))
        return ZEL_FALSE;
    feedback->averageDelayDifference = (ZelInt32)averageDelayDifference;
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = ZEL_RTCP_PSFB_AFB;
    feedback->afbKind = ZEL_RTCP_AFB_ABAFB;
    // Makes the delay just read count as a duration, also when the record held a delay start
    // before.
    feedback->delayAtWriteTime = 0;
    // Unlike the old ABAFB reader, this one does not compare position with end, so octets after
    // the last known field are ignored.
    return ZEL_TRUE;
}

static ZelBool ZelRtcpPsfbAfbAbafbConstructFromBuffer(ZelRtcpPsfbAfbAbafb *feedback, const ZelString *network,
                                                      ZelUint32 start, ZelUint32 end, ZelInt32 packetType,
                                                      ZelUint32 count, ZelAllocator *)
{
    // Gives delayStartHigh, which the reader does not touch, a defined value and keeps the record
    // valid if the body is too short.
    ZelRtcpPsfbAfbAbafbConstructDefault(feedback);
    return ZelRtcpPsfbAfbAbafbAssignFromBuffer(feedback, network, start, end, packetType, count);
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpPsfbAfbAbafb, abafb)

// ALBR -------------------------------------------------------------------------------------------------

ZelRtcpPsfbAfbAlbr *ZelRtcpPsfbAfbAlbrConstructDefault(ZelRtcpPsfbAfbAlbr *feedback)
{
    // mediaSsrc stays 0 unless it is set after construction, as ZelRtcpPsfbAfbAlbrConstruct does
    // not take it.
    memset(feedback, 0, sizeof(*feedback));
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = ZEL_RTCP_PSFB_AFB;
    feedback->afbKind = ZEL_RTCP_AFB_ALBR;
    return feedback;
}

ZelRtcpPsfbAfbAlbr *ZelRtcpPsfbAfbAlbrConstruct(ZelRtcpPsfbAfbAlbr *feedback, ZelUint32 senderSsrc,
                                                ZelUint32 bitrate, ZelAllocator *)
{
    ZelRtcpPsfbAfbAlbrConstructDefault(feedback);
    feedback->senderSsrc = senderSsrc;
    feedback->bitrate = bitrate;
    return feedback;
}

// A plain structure copy is enough to construct the record, as it owns nothing and has no field
// that depends on another. No defaults are needed first, because the whole target is overwritten.
static ZelRtcpPsfbAfbAlbr *ZelRtcpPsfbAfbAlbrConstructCopy(ZelRtcpPsfbAfbAlbr *feedback,
                                                           const ZelRtcpPsfbAfbAlbr *source, ZelAllocator *)
{
    *feedback = *source;
    return feedback;
}

static ZelRtcpPsfbAfbAlbr *ZelRtcpPsfbAfbAlbrAssign(ZelRtcpPsfbAfbAlbr *feedback, const ZelRtcpPsfbAfbAlbr *source)
{
    *feedback = *source;
    return feedback;
}

static void ZelRtcpPsfbAfbAlbrDestruct(ZelRtcpPsfbAfbAlbr *)
{
}

static ZelAllocator *ZelRtcpPsfbAfbAlbrGetAllocator(const ZelRtcpPsfbAfbAlbr *)
{
    return nullptr;
}

static ZelUint32 ZelRtcpPsfbAfbAlbrGetPacketLength(const ZelRtcpPsfbAfbAlbr *)
{
    // Header 4, two SSRCs 8, identifier 4 and the bitrate 4 make 20, the same size that
    // WritePacket gives the header.
    return 20;
}

static ZelBool ZelRtcpPsfbAfbAlbrWritePacket(const ZelRtcpPsfbAfbAlbr *feedback, ZelString *network, ZelBool padding)
{
    // The length field is 20 / 4 - 1 = 4 words. The identifier must come directly before the
    // bitrate, as the reader takes both at fixed places.
    return ZelRtcpPutHeader(network, padding, ZEL_RTCP_PSFB_AFB, ZEL_RTCP_PT_PSFB, 20) &&
           ZelRtcpPut32(network, feedback->senderSsrc) && ZelRtcpPut32(network, feedback->mediaSsrc) &&
           ZelRtcpAppendIdentifier(network, ZEL_RTCP_AFB_ALBR) && ZelRtcpPut32(network, feedback->bitrate);
}

// Stores each field as soon as it is read, so a body that ends early leaves the SSRCs changed
// although the result is false. Octets after the bitrate are ignored.
static ZelBool ZelRtcpPsfbAfbAlbrAssignFromBuffer(ZelRtcpPsfbAfbAlbr *feedback, const ZelString *network,
                                                  ZelUint32 start, ZelUint32 end, ZelInt32, ZelUint32)
{
    ZelUint32 position = start;
    if (!ZelRtcpGet32(network, &position, end, &feedback->senderSsrc) ||
        !ZelRtcpGet32(network, &position, end, &feedback->mediaSsrc) ||
        !ZelRtcpReadIdentifier(network, &position, end) ||
        !ZelRtcpGet32(network, &position, end, &feedback->bitrate))
        return ZEL_FALSE;
    feedback->packetType = ZEL_RTCP_PT_PSFB;
    feedback->fmt = ZEL_RTCP_PSFB_AFB;
    feedback->afbKind = ZEL_RTCP_AFB_ALBR;
    return ZEL_TRUE;
}

static ZelBool ZelRtcpPsfbAfbAlbrConstructFromBuffer(ZelRtcpPsfbAfbAlbr *feedback, const ZelString *network,
                                                     ZelUint32 start, ZelUint32 end, ZelInt32 packetType,
                                                     ZelUint32 count, ZelAllocator *)
{
    // The type fields are thus valid even when the read below fails before it reaches its own
    // assignments.
    ZelRtcpPsfbAfbAlbrConstructDefault(feedback);
    return ZelRtcpPsfbAfbAlbrAssignFromBuffer(feedback, network, start, end, packetType, count);
}

ZEL_RTCP_DEFINE_SLOTS(ZelRtcpPsfbAfbAlbr, albr)
