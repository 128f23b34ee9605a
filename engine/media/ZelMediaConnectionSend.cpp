// The media connection's send path, the queued packet of the rate shaper,
// and the rules by which a local description advertises the engine's RTP
// features.
#include <string.h>

#include "ZelLog.h"
#include "ZelMediaConnection.h"
#include "ZelProtocolConstants.h"
#include "ZelRtpMedia.h"
#include "ZelStr.h"
#include "ZelTime.h"

#define ZEL_MC_LOG(level, ...) ZEL_LOG_PRINTF((level), g_zelMediaConnectionLogCategory, __VA_ARGS__)

namespace {

const ZelUint32 kExtensionBlock = 32;
// Ceiling for the round-trip value in the TFRC element: 0xFFFFFF is the largest number that fits
// in 24 bits. An rtt of 0x1000000 is written as 0xFFFFFF instead of wrapping to a small value.
const ZelUint32 kMaxRtt = 0xFFFFFF;

// The extension data to write into: a counted reference to the caller's
// (appends copy the block before writing), or a new empty block.
bool TakeExtension(ZelMediaConnection *mc, const ZelDataBuffer *given, ZelDataBuffer *out)
{
    // On true the caller owns out and must destruct it; on false out holds nothing and must be
    // left alone. A given block with 8 bytes in it leaves bitPos at 64, so the first element
    // starts at byte 8; a new block starts at 0.
    if (given != NULL)
        ZelDataBufferConstructCopy(out, given);
    else if (ZelDataBufferConstruct(out, kExtensionBlock, mc->allocator) == NULL)
    {
        ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to construct local RTP extension header");
        return false;
    }
    // Elements go behind the data already there.
    out->bitPos = ZelDataBufferGetLength(out) * 8;
    return true;
}

// Appends the negotiated elements with the given values and attaches the
// result to header (or clears its extension flag when nothing is there).
bool WriteExtension(ZelMediaConnection *mc, ZelDataBuffer *extension, ZelRtpHeader *header, const ZelUint32 tfrc[2],
                    ZelUint32 sessionSequence, ZelAba *aba)
{
    // Each id is loaded once into a local, so the range test and the append below see the same
    // value even if another thread stores a new id in between. An id above
    // ZEL_RTP_EXTENSION_MAX_ID means its element is left out.
    ZelUint8 tfrcId = __atomic_load_n(&mc->tfrcId, __ATOMIC_RELAXED);
    ZelUint8 sessionSeqId = __atomic_load_n(&mc->sessionSeqId, __ATOMIC_RELAXED);
    if (tfrcId <= ZEL_RTP_EXTENSION_MAX_ID)
    {
        // The passed values count only without an aba, which is how the dummy pass gets its zeros.
        // With one, they give way to the clamped rtt and the monotonic clock in microseconds:
        // 5,000,000,000 ns becomes 5,000,000. The cast keeps the low 32 bits, so this stamp wraps
        // after about 71.6 minutes and can only be compared modulo 2^32.
        ZelUint32 values[2] = {tfrc[0], tfrc[1]};
        if (aba != NULL)
        {
            ZelUint32 rtt = ZelAbaGetRtt(aba);
            values[0] = rtt > kMaxRtt ? kMaxRtt : rtt;
            values[1] = (ZelUint32)(ZelTimeGetCurrentMonotonicTime() / ZEL_TIME_NS_PER_US);
        }
        if (!ZelRtpExtensionHeaderAddTfrc(values, extension, tfrcId))
        {
            ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to add TFRC extension header to RTP extension header");
            return false;
        }
    }
    if (sessionSeqId <= ZEL_RTP_EXTENSION_MAX_ID)
    {
        // The aba is asked for a number only when the element is negotiated, and not at all in the
        // dummy pass, which has no aba. Preparing a header for FEC therefore uses up no session
        // sequence number.
        ZelUint32 sequence = aba != NULL ? ZelAbaGetNextSessionSequenceNumber(aba) : sessionSequence;
        if (!ZelRtpExtensionHeaderAddSessionSeq(sequence, extension, sessionSeqId))
        {
            ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR,
                       "Unable to add session sequence extension header to RTP extension header");
            return false;
        }
    }
    // True only when neither element was negotiated and the caller gave no data. The flag has to
    // be cleared because the header may have arrived with it set, and a receiver would then read
    // payload bytes as an extension.
    if (ZelDataBufferGetLength(extension) == 0)
    {
        header->extension = 0;
        return true;
    }
    // RTP counts extension length in 32-bit words, so the data must end on a 4-byte boundary.
    // Padding comes after the last element and before the block is attached, because the header
    // must take the final length.
    ZelRtpExtensionHeaderPad(extension);
    if (!ZelRtpHeaderSetExtension(header, ZEL_RTP_EXTENSION_ONE_BYTE_PROFILE, extension))
    {
        ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to add RTP extension header to RTP header");
        return false;
    }
    return true;
}

}  // namespace

ZelUint32 ZelMediaConnectionSendRtp(ZelMediaConnection *connection, const ZelRtpHeader *header,
                                    const ZelDataBuffer *extension, const ZelDataBuffer *payload, ZelTime sampleTime,
                                    ZelInt32 precedence, ZelAba *aba, const ZelVector_ZelUlpFecPacketPtr *fecPackets)
{
    ZelMediaConnection *mc = connection;
    // The work is done on a copy because both headers are needed later: the FEC correction takes
    // the caller's header as the old one and this copy as the new one.
    ZelRtpHeader copy;
    if (ZelRtpHeaderConstructCopy(&copy, header) == NULL)
    {
        ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to construct local copy of RTP header");
        return 0;
    }
    ZelDataBuffer data;
    if (!TakeExtension(mc, extension, &data))
    {
        ZelRtpHeaderDestruct(&copy);
        return 0;
    }
    ZelUint32 result = 0;
    const ZelUint32 zeros[2] = {0, 0};
    if (WriteExtension(mc, &data, &copy, zeros, 0, aba))
    {
        // A failure here costs only the marking; the packet is still sent.
        if (!ZelRtpSessionSetPrecedence(&mc->rtpSession, precedence))
            ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to set RTP precedence");
        // This must follow WriteExtension, since only then does copy hold the values that go on
        // the wire. The caller's header should be the one the FEC packets were built over, as
        // prepared by ZelMediaConnectionAddDummyExtensionHeaders. An entry that is null or cannot
        // be corrected is logged, and the media packet goes out regardless.
        if (fecPackets != NULL)
            for (const ZelUlpFecPacketPtr *p = fecPackets->begin; p != fecPackets->end; p++)
            {
                ZelUlpFecPacket *fec = ZelUlpFecPacketPtrGet(p);
                if (fec == NULL || !ZelUlpFecPacketReplaceMediaHeader(fec, header, &copy))
                    ZEL_MC_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to update media header for FEC packet");
            }
        ZelUint32 payloadLength = ZelDataBufferGetLength(payload);
        // The length is read from copy, so the added extension is counted. A 24-byte header with
        // 1000 bytes of payload gives 24 + 1000 + 28 = 1052. A refused send leaves result at 0.
        if (ZelRtpSessionSendRtp(&mc->rtpSession, &copy, ZelDataBufferGetDataConst(payload), payloadLength,
                                 sampleTime))
            result = ZelRtpHeaderGetLength(&copy) + payloadLength + ZEL_MEDIA_CONNECTION_WIRE_OVERHEAD;
    }
    ZelDataBufferDestruct(&data);
    ZelRtpHeaderDestruct(&copy);
    return result;
}

// Changes the caller's header in place, unlike the send path. Call it before FEC is computed, and
// later give ZelMediaConnectionSendRtp the same header and extension. Both go through
// WriteExtension, so the same elements are written in the same order and only their values differ,
// provided the negotiated ids stay the same in between.
ZelBool ZelMediaConnectionAddDummyExtensionHeaders(ZelMediaConnection *connection, ZelRtpHeader *header,
                                                   const ZelDataBuffer *extension)
{
    ZelDataBuffer data;
    if (!TakeExtension(connection, extension, &data))
        return ZEL_FALSE;
    const ZelUint32 zeros[2] = {0, 0};
    bool ok = WriteExtension(connection, &data, header, zeros, 0, NULL);
    ZelDataBufferDestruct(&data);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// Queued packets ------------------------------------------------------------------------

ZelQueuedRtpPacket *ZelQueuedRtpPacketCreate(ZelMediaConnection *connection, ZelUint32 sourceType,
                                             const ZelRtpHeader *header, const ZelDataBuffer *extension,
                                             const ZelDataBuffer *payload, ZelUint32 ssrc, ZelTime sampleTime,
                                             ZelInt32 precedence, ZelBool isIntra,
                                             const ZelVector_ZelUlpFecPacketPtr *fecPackets,
                                             ZelUint16 realSequenceNumber, ZelAllocator *allocator)
{
    ZelQueuedRtpPacket *p = (ZelQueuedRtpPacket *)ZelAllocatorAllocate(allocator, sizeof(ZelQueuedRtpPacket));
    if (p == NULL)
        return NULL;
    // The zeroed record gives the fields that are not set below a defined start, and leaves
    // extension and fecPackets untouched memory when their flags are false.
    memset((void *)p, 0, sizeof(*p));
    // The header is copied first because this is the one copy whose failure gives up the record;
    // at this point only the allocation has to be undone.
    if (ZelRtpHeaderConstructCopy(&p->header, header) == NULL)
    {
        ZelAllocatorDeallocate(allocator, p, sizeof(*p));
        return NULL;
    }
    // A plain pointer: the record does not keep the connection alive and ZelQueuedRtpPacketDestroy
    // does not touch it, so the connection must outlast its queued packets.
    p->connection = connection;
    p->sourceType = sourceType;
    p->hasExtension = extension != NULL;
    if (extension != NULL)
        ZelDataBufferConstructCopy(&p->extension, extension);
    ZelDataBufferConstructCopy(&p->payload, payload);
    // The flag follows the argument, not the success of the copy. After a failed copy it stays
    // true over an empty list, which can still be destructed and makes the send loop run zero
    // times.
    p->hasFecPackets = fecPackets != NULL;
    if (fecPackets != NULL && ZelVectorConstructCopy(ZelUlpFecPacketPtr)(&p->fecPackets, fecPackets) == NULL)
    {
        // Without its FEC list the packet still goes: the FEC packets then
        // keep the placeholder values.
        ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&p->fecPackets, allocator);
    }
    p->realSequenceNumber = realSequenceNumber;
    p->sampleTime = sampleTime;
    p->precedence = precedence;
    p->ssrc = ssrc;
    p->isIntra = isIntra;
    p->allocator = allocator;
    return p;
}

void ZelQueuedRtpPacketDestroy(ZelQueuedRtpPacket *packet)
{
    // The flags decide what is destructed, because extension and fecPackets are constructed only
    // when the creator was given them. The header and payload are present in every record that was
    // returned.
    if (packet->hasExtension)
        ZelDataBufferDestruct(&packet->extension);
    ZelRtpHeaderDestruct(&packet->header);
    ZelDataBufferDestruct(&packet->payload);
    if (packet->hasFecPackets)
        ZelVectorDestruct(ZelUlpFecPacketPtr)(&packet->fecPackets);
    ZelAllocatorDeallocate(packet->allocator, packet, sizeof(*packet));
}

// Capability advertising ----------------------------------------------------------------

namespace {

bool PushExtension(ZelVector_ZelRtpExtensionHeader *list, const char *uri, ZelUint32 id, ZelAllocator *allocator)
{
    ZelRtpExtensionHeader h;
    if (ZelRtpExtensionHeaderConstructCStr(&h, uri, allocator) == NULL)
        return false;
    h.id = id;
    ZelRtpExtensionHeaderSetDirection(&h, ZEL_DIRECTION_SENDRECV);
    // h is destructed whether or not the push succeeded, so a failure leaks nothing.
    bool ok = ZelVectorPushBack(ZelRtpExtensionHeader)(list, &h);
    ZelRtpExtensionHeaderDestruct(&h);
    return ok;
}

// A feedback message, with one "app" attribute when app is set.
bool PushFeedback(ZelVector_ZelFeedbackMessage *list, const char *name, const char *app, ZelAllocator *allocator)
{
    ZelFeedbackMessage m;
    if (ZelFeedbackMessageConstructCStr(&m, name, allocator) == NULL)
        return false;
    bool ok = true;
    if (app != NULL)
    {
        ZelProperty p;
        ok = ZelPropertyConstructCStr(&p, "app", app, allocator) != NULL;
        if (ok)
        {
            ok = ZelVectorPushBack(ZelProperty)(&m.attributes, &p);
            ZelPropertyDestruct(&p);
        }
    }
    // The message is pushed only once its attribute is in place, so a failed attribute leaves the
    // list without a half-built entry. m is destructed on both outcomes.
    ok = ok && ZelVectorPushBack(ZelFeedbackMessage)(list, &m);
    ZelFeedbackMessageDestruct(&m);
    return ok;
}

bool IsH264(const ZelMedia *m)
{
    // Whole names are compared without regard to case: "h264" matches, while a name that merely
    // begins with "H264" does not unless it is one of the three.
    const char *name = ZelStringCStr(&m->name);
    return ZelStrCaseCmp(name, "H264-SVC") == 0 || ZelStrCaseCmp(name, "H264") == 0 ||
           ZelStrCaseCmp(name, "H264-SVC-Draft02") == 0;
}

}  // namespace

ZelBool ZelMediaConnectionAddLocalExtensionHeaders(ZelConnection *description, ZelAllocator *allocator)
{
    if (!description->extensionHeadersEnabled)
        return ZEL_TRUE;
    ZelVector_ZelRtpExtensionHeader list;
    ZelVectorConstructDefault(ZelRtpExtensionHeader)(&list, allocator);
    // The list is built completely before it is handed over in a single call, so a failed push
    // leaves the description as it was. Audio ends up with ids 6, 7 and 8, other source types with
    // 6 and 7. Ids must stay distinct within a description, since a receiver tells the elements
    // apart by id alone.
    bool ok = PushExtension(&list, ZelRtpExtensionHeaderTfrcUri(), ZEL_MEDIA_CONNECTION_TFRC_ID, allocator) &&
              PushExtension(&list, ZelRtpExtensionHeaderSessionSeqUri(), ZEL_MEDIA_CONNECTION_SESSION_SEQ_ID,
                            allocator);
    if (ok && description->sourceType == ZEL_SOURCE_TYPE_AUDIO)
        ok = PushExtension(&list, ZelRtpExtensionHeaderEnergyUri(), ZEL_MEDIA_CONNECTION_ENERGY_ID, allocator);
    ok = ok && ZelConnectionSetRtpExtensionHeaders(description, &list);
    ZelVectorDestruct(ZelRtpExtensionHeader)(&list);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelMediaConnectionAddLocalFeedbackMessages(ZelConnection *description, ZelAllocator *allocator)
{
    if (ZelConnectionGetProfile(description) != ZEL_PROFILE_AVPF)
        return ZEL_TRUE;
    ZelVector_ZelFeedbackMessage list;
    ZelVectorConstructDefault(ZelFeedbackMessage)(&list, allocator);
    // The description-wide messages are stored before the media formats are handled. If a later
    // step returns false, these two remain set.
    bool ok = PushFeedback(&list, "abafb", ZEL_MEDIA_FEEDBACK_APP_DOMAIN, allocator) &&
              PushFeedback(&list, "albr", ZEL_MEDIA_FEEDBACK_APP_DOMAIN, allocator) &&
              ZelConnectionSetFeedbackMessages(description, &list);
    ZelVectorDestruct(ZelFeedbackMessage)(&list);
    ZelVector_ZelMedia *media = ZelConnectionGetReceiveMedia(description);
    if (ok && description->sourceType == ZEL_SOURCE_TYPE_VIDEO && media != NULL)
    {
        ZelVector_ZelMedia copy;
        ok = ZelVectorConstructCopy(ZelMedia)(&copy, media) != NULL;
        // Kept apart from ok, which can turn false inside the loop. The copy must be destructed
        // exactly when it was constructed, even if a push or the final store failed.
        bool copied = ok;
        for (ZelMedia *m = copy.begin; ok && m != copy.end; m++)
        {
            if (!IsH264(m))
                continue;
            // Earlier messages of an H.264 format are replaced, so calling this twice does not
            // list "nack" and "ccm fir" twice. Other formats keep what they had.
            ZelVectorClear(ZelFeedbackMessage)(&m->feedbackMessages);
            ok = PushFeedback(&m->feedbackMessages, "nack", NULL, allocator) &&
                 PushFeedback(&m->feedbackMessages, "ccm fir", NULL, allocator);
        }
        ok = ok && ZelConnectionSetReceiveMedia(description, &copy);
        if (copied)
            ZelVectorDestruct(ZelMedia)(&copy);
    }
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 ZelMediaConnectionGetRemoteFeedbackType(const ZelConnection *remote)
{
    if (!remote->feedbackMessagesPresent)
        return 1;
    // List order decides and unrelated names are passed over: "nack", "albr", "abafb" gives 2. A
    // list made by ZelMediaConnectionAddLocalFeedbackMessages has "abafb" first and so gives 1.
    for (const ZelFeedbackMessage *m = remote->feedbackMessages.begin; m != remote->feedbackMessages.end; m++)
    {
        const char *name = ZelStringCStr(&m->name);
        if (strcmp(name, "abafb") == 0)
            return 1;
        if (strcmp(name, "albr") == 0)
            return 2;
    }
    return 1;
}
