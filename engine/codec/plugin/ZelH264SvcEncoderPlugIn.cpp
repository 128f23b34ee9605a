/*
 * Takes raw video frames, has them coded as H.264 and sends the coded units to the client as RTP
 * payloads, either as one AVC layer or as scalable SVC layers. SendFrame queues a frame for the
 * encoder thread or, in direct mode, encodes it on the caller's thread. EncodeSample adapts the
 * encoder to the frame, clears the per-frame packet state and starts the encoding, whose slice
 * callbacks put units in order and pass them to ProcessSlice. The packet state is shared under the
 * plug-in lock. The encoder's lock has to be taken before the plug-in lock, and the plug-in lock
 * before the PACE lock.
 */
#include "ZelH264SvcEncoderPlugIn.h"

#include <new>
#include <stdint.h>
#include <string.h>

#include "ZelH264EncCfg.h"
#include "ZelH264EncFrameControl.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264EncoderSetters.h"
#include "ZelH264Error.h"
#include "ZelH264Rtp.h"
#include "ZelH264SvcRtp.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelLog.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelSource.h"
#include "ZelStr.h"
#include "ZelTime.h"
#include "ZelVector.h"
#include "ZelVideoFrame.h"
#include "ZelVideoMediaFormat.h"
#include "ZelYuv420Image.h"

#define PLUGIN_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelH264SvcEncoderPlugInLogCategory, __VA_ARGS__)
#define DROP_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelH264SvcEncoderPlugInFrameDropLogCategory, __VA_ARGS__)

namespace
{
// Marks that no frame has been encoded yet. EncodeSample then has no earlier sample time to
// subtract and advances the timestamp by 1.
const ZelTime kNoSample = ZEL_TIME_MAX;
const ZelTime kSecond = 1000000000;
// The size of each output buffer. GetOutputBuffer allocates with it and ReleaseOutput hands the
// same size back to the allocator, so the two must keep using this one constant.
const ZelUint32 kOutputRoom = 2 * ZEL_SVC_ENCODER_MAX_PAYLOAD;

// One frame waiting for the encoder thread.
struct QueuedFrame
{
    // Owned by the entry: FreeQueued destructs it, so an entry whose image could not be built must
    // be deallocated without going through FreeQueued.
    ZelYuv420Image image;
    // Becomes the capture time stamped on each packet of the frame; it plays no part in the RTP
    // timestamp increment.
    ZelTime wallClock;
    // The difference between the sample times of two encoded frames gives the RTP timestamp
    // increment.
    ZelTime sampleTime;
    // On the monotonic clock, as is the time the encoder thread compares it with to get the
    // frame's age.
    ZelTime pushTime;
    ZelUint32 parNumerator;
    ZelUint32 parDenominator;
};

// The cast relies on the head lying at the very start of the plug-in: Create hands out the address
// of base, and the slots get that pointer back here.
ZelH264SvcEncoderPlugIn *Self(ZelCodecInstanceHead *head)
{
    return (ZelH264SvcEncoderPlugIn *)head;
}

void FreeQueued(ZelH264SvcEncoderPlugIn *p, QueuedFrame *entry)
{
    ZelYuv420ImageDestruct(&entry->image);
    ZelAllocatorDeallocate(p->allocator, entry, sizeof(QueuedFrame));
}

// Empties the queue without blocking. A stopped queue still hands out the entries left in it, with
// ZEL_QUEUE_STOPPED, so that status must also free the item; any other status carries none and
// ends the loop.
void DropQueued(ZelH264SvcEncoderPlugIn *p)
{
    void *item = nullptr;
    for (;;)
    {
        ZelQueueStatus status = ZelQueueTryPop(&p->queue, &item);
        if (status != ZEL_QUEUE_OK && status != ZEL_QUEUE_STOPPED)
            break;
        FreeQueued(p, (QueuedFrame *)item);
    }
}

// Clears the pointer after the release, so a second call on the same buffer does nothing. A copy
// of the buffer structure still holds the old pointer, therefore just one of the copies may be
// released.
void ReleaseOutput(ZelH264SvcEncoderPlugIn *p, ZelH264EncOutputBuffer *buffer)
{
    if (buffer->data != nullptr)
        ZelAllocatorDeallocate(p->allocator, buffer->data, kOutputRoom);
    buffer->data = nullptr;
}

// Every held slice released, every finished flag cleared; under the lock.
void DropHeld(ZelH264SvcEncoderPlugIn *p)
{
    for (ZelUint32 t = 0; t < ZEL_H264_ENCODER_MAX_THREADS; t++)
    {
        while (p->held[t] != nullptr)
        {
            // Read before the entry is deallocated, since the link lives inside it.
            ZelH264SvcHeldSlice *next = p->held[t]->next;
            ReleaseOutput(p, &p->held[t]->buffer);
            ZelAllocatorDeallocate(p->allocator, p->held[t], sizeof(ZelH264SvcHeldSlice));
            p->held[t] = next;
        }
        p->threadFinished[t] = 0;
    }
    // The next picture starts again with thread 0; a value left over from a broken-off picture
    // would let a later thread's slices out too early.
    p->activeThread = 0;
}

// Wraps one RTP payload and gives it to the client with its packet information. Returns what the
// client's send function returns, or 0 when memory ran out; in that case the pending timestamp
// increment and the resolution flag stay for the next payload. The caller holds the plug-in lock,
// which guards both.
ZelUint32 SendPayload(ZelH264SvcEncoderPlugIn *p, const ZelUint8 *bytes, ZelUint32 length,
                      ZelClientFramePacketInfo *info)
{
    ZelMediaPayload payload;
    ZelMediaPayloadConstruct(&payload, p->allocator);
    ZelDataBuffer data;
    if (ZelDataBufferConstructWithBytes(&data, bytes, length, p->allocator) == nullptr)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for a payload of %u bytes", length);
        ZelMediaPayloadDestruct(&payload);
        return 0;
    }
    ZelMediaPayloadDescription description;
    ZelMediaPayloadDescriptionConstruct(&description, ZEL_MEDIA_PAYLOAD_PKT, &data);
    ZelBool inserted = ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &description);
    ZelMediaPayloadDescriptionDestruct(&description);
    ZelDataBufferDestruct(&data);
    ZelUint32 sent = 0;
    if (inserted)
    {
        // The whole pending increment goes with the first payload that a
        // frame sends, so frames that send nothing lose no time.
        info->timestampIncrement = p->pendingIncrement;
        p->pendingIncrement = 0;
        sent = ZelClientEncoderSendEncodedFrame(&p->base, &payload, info, p->sendContext, p->resolutionChanged);
        // Only the first payload after a resolution change carries the flag.
        p->resolutionChanged = 0;
        // MeasuredOverhead sets this count against the encoder's own bytes in nalBytes, so just
        // payloads that were handed to the client are counted.
        p->bytesSent += length;
    }
    else
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory for a payload of %u bytes", length);
    ZelMediaPayloadDestruct(&payload);
    return sent;
}

// An SVC group goes out as one STAP-A: the PACSI unit made from the
// group's first prefix unit, for the first group of an IDR frame the
// parameter sets and SEI messages the encoder gave before its first slice,
// the held-back tail units when asked, then the prefix unit and the slice
// (none for a flush of held units alone). A group that cannot be built is
// dropped and the next frame is an IDR frame, so that no receiver decodes
// from a half-sent picture.
struct SvcGroup
{
    const ZelUint8 *prefix;  // null: none (an upper layer's slice) or a flush
    ZelUint32 prefixLength;
    const ZelH264EncOutputBuffer *slice;  // null: a flush of the held units
    ZelBool withHeld;
    ZelUint32 layer, t;
    ZelBool idrFrame, firstOfLayer, lastOfLayer, firstOfFrame, marker;
    ZelUint32 frameType;
};

// The PACSI unit of a group (RFC 6190): the scalable header of the group's
// first unit, with the group's layer and IDR flags and coding indices.
ZelBool ZelH264SvcEncoderPlugInBuildPacsi(ZelH264SvcEncoderPlugIn *p, ZelDataBuffer *out, const ZelUint8 *header,
                                          ZelUint32 headerLength, ZelBool isIdr, ZelBool firstOfLayer,
                                          ZelBool lastOfLayer, ZelUint32 tl0PicIdx, ZelUint32 idrPicId)
{
    // Without a header to copy there is no layer information to announce, so the whole group fails
    // and SendGroup drops it.
    if (headerLength == 0)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "No prefix NAL unit to build the PACSI NAL unit from");
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_TRUE;
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, p->allocator);
    ZelDataBuffer reader;
    ZelDataBufferConstructWithBytes(&reader, header, headerLength, p->allocator);
    if (!ZelH264SvcNalHeaderParse(&reader, &pacsi.header))
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to read the prefix NAL unit's header");
        ok = ZEL_FALSE;
    }
    ZelDataBufferDestruct(&reader);
    // 30 is the PACSI unit type. It replaces the type read from the copied header, whose layer
    // identifiers stay as they were parsed.
    pacsi.header.nalUnitType = 30;
    pacsi.x = 1;
    // Announces that the TL0PICIDX and IDRPICID fields are present; they are filled in below.
    pacsi.y = 1;
    pacsi.a = isIdr ? 1 : 0;
    pacsi.p = 0;
    pacsi.c = isIdr ? 1 : 0;
    // The start and end flags bracket one layer's slices within the picture. SendGroup's caller
    // must therefore give each of them to a single group of the layer.
    pacsi.s = firstOfLayer ? 1 : 0;
    pacsi.e = lastOfLayer ? 1 : 0;
    pacsi.tl0PicIdx = (ZelUint8)tl0PicIdx;
    pacsi.idrPicId = (ZelUint16)idrPicId;
    if (ok && !ZelH264PacsiWrite(&pacsi, out, p->allocator))
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to build the PACSI NAL unit");
        ok = ZEL_FALSE;
    }
    ZelH264PacsiDestruct(&pacsi);
    return ok;
}

// A copy of the unit at the end of units; false when it could not be made.
ZelBool AppendUnit(ZelH264SvcEncoderPlugIn *p, ZelVector_ZelDataBuffer *units, const ZelUint8 *bytes,
                   ZelUint32 length)
{
    ZelDataBuffer unit;
    if (ZelDataBufferConstructWithBytes(&unit, bytes, length, p->allocator) == nullptr)
        return ZEL_FALSE;
    const ZelBool ok = ZelVector_ZelDataBufferPushBack(units, &unit);
    ZelDataBufferDestruct(&unit);
    return ok;
}

// Each layer's sequence parameter set (subset SPS above the base) followed
// by its picture parameter set, lowest layer first, then the SEI messages;
// the encoder gives the sequence parameter sets of all layers before their
// picture parameter sets. False at the first unit that could not be added.
ZelBool ZelH264SvcEncoderPlugInAddParameterSets(ZelH264SvcEncoderPlugIn *p, ZelVector_ZelDataBuffer *units)
{
    // Eight entries match the limit ProcessSlice keeps when it collects these units; the loop
    // bounds below repeat that limit so the arrays cannot overrun.
    ZelUint32 starts[8], sps[8], pps[8], other[8];
    ZelUint32 spsCount = 0, ppsCount = 0, otherCount = 0, at = 0;
    for (ZelUint32 i = 0; i < p->intraUnitCount && i < 8; i++)
    {
        // The units lie packed one after the other in intraUnits with their lengths kept apart, so
        // each start is the sum of the lengths before it.
        starts[i] = at;
        const ZelUint32 type = p->intraUnitLengths[i] > 0 ? (p->intraUnits[at] & 0x1F) : 0;
        if (type == 7 || type == 15)
            sps[spsCount++] = i;
        else if (type == 8)
            pps[ppsCount++] = i;
        else
            other[otherCount++] = i;
        at += p->intraUnitLengths[i];
    }
    auto addUnit = [&](ZelUint32 i) { return AppendUnit(p, units, p->intraUnits + starts[i], p->intraUnitLengths[i]); };
    // With unequal counts the sets cannot be paired by position, so the units go out in the order
    // the encoder gave them.
    if (spsCount != ppsCount)
    {
        for (ZelUint32 i = 0; i < p->intraUnitCount && i < 8; i++)
            if (!addUnit(i))
                return ZEL_FALSE;
        return ZEL_TRUE;
    }
    // Pairs the k-th sequence set with the k-th picture set. Units collected as SPS, subset SPS,
    // PPS, PPS, SEI (0 to 4) leave in the order 0, 2, 1, 3, 4.
    for (ZelUint32 k = 0; k < spsCount; k++)
        if (!addUnit(sps[k]) || !addUnit(pps[k]))
            return ZEL_FALSE;
    for (ZelUint32 k = 0; k < otherCount; k++)
        if (!addUnit(other[k]))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Starts a group in the empty list units: its PACSI unit and, for the first
// group of an IDR frame, the parameter sets and SEI messages. False when a
// unit could not be built or added.
ZelBool ZelH264SvcEncoderPlugInPrepareGroup(ZelH264SvcEncoderPlugIn *p, ZelVector_ZelDataBuffer *units,
                                            const SvcGroup &g)
{
    ZelUint32 tl0PicIdx = 0, idrPicId = 0;
    ZelH264EncoderGetCodingIndices(&p->encoder, &tl0PicIdx, &idrPicId);
    // The PACSI unit copies the scalable header of the group's first unit:
    // a base-layer slice's prefix unit or an upper layer's slice.
    const ZelUint8 *header = g.slice == nullptr ? p->heldUnits : g.prefix != nullptr ? g.prefix : g.slice->data;
    // A flush takes the first held unit, which lies at the start of heldUnits. An upper layer's
    // slice gives its first four bytes, the NAL header byte and the three-byte scalable extension;
    // a shorter one gives 0, which makes the PACSI step fail.
    const ZelUint32 headerLength = g.slice == nullptr      ? p->heldLengths[0]
                                   : g.prefix != nullptr ? g.prefixLength
                                                         : (g.slice->length >= 4 ? 4 : 0);
    ZelDataBuffer pacsiUnit;
    ZelDataBufferConstruct(&pacsiUnit, 0, nullptr);
    ZelBool ok = ZelH264SvcEncoderPlugInBuildPacsi(p, &pacsiUnit, header, headerLength, g.idrFrame, g.firstOfLayer,
                                                   g.lastOfLayer, tl0PicIdx, idrPicId) &&
                 AppendUnit(p, units, pacsiUnit.data, pacsiUnit.length);
    ZelDataBufferDestruct(&pacsiUnit);
    // Only the base layer's first group qualifies, because firstOfFrame is set for layer 0 alone.
    // Later groups of the IDR frame rely on the sets sent with it.
    if (ok && g.idrFrame && g.firstOfFrame)
        ok = ZelH264SvcEncoderPlugInAddParameterSets(p, units);
    return ok;
}

// Collects the group's units, packs them into one STAP-A and sends it with its protection and
// shaping marks. Unit order matters: PACSI first, then parameter sets, held units, prefix and
// slice. The plug-in lock must be held, since the held units and the per-layer flags change here.
void ZelH264SvcEncoderPlugInSendGroup(ZelH264SvcEncoderPlugIn *p, const SvcGroup &g)
{
    ZelVector_ZelDataBuffer units;
    ZelVector_ZelDataBufferConstructDefault(&units, p->allocator);
    ZelBool ok = ZelH264SvcEncoderPlugInPrepareGroup(p, &units, g);
    // After the first failure nothing more is added; the ok flag then carries that failure down to
    // the single check before sending.
    auto add = [&](const ZelUint8 *bytes, ZelUint32 length) {
        if (ok)
            ok = AppendUnit(p, &units, bytes, length);
    };
    if (g.withHeld)
    {
        ZelUint32 at = 0;
        for (ZelUint32 i = 0; i < p->heldCount; i++)
        {
            add(p->heldUnits + at, p->heldLengths[i]);
            at += p->heldLengths[i];
        }
        // Cleared whether or not the units could be added, so a group that fails does not leave
        // old units behind to be mixed into a later one.
        p->heldCount = 0;
        p->heldBytes = 0;
    }
    if (g.slice != nullptr)
    {
        if (g.prefix != nullptr)
            add(g.prefix, g.prefixLength);
        add(g.slice->data, g.slice->length);
    }

    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, nullptr);
    if (ok && !ZelH264RtpPacketBuildStapA(&units, &payload, p->allocator))
        ok = ZEL_FALSE;
    ZelVector_ZelDataBufferDestruct(&units);
    // The size is checked on the finished STAP-A because the budget in ProcessSvcSlice is an
    // estimate: it reserves at most half the room for the parameter sets, and larger sets can
    // still push the result over the limit.
    if (!ok || payload.length > p->maxPayload)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Dropping a slice group of layer %u that could not be built (%u bytes)",
                   g.layer, payload.length);
        p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
        ZelDataBufferDestruct(&payload);
        // Leaves firstPacketSent as it was, so if this was the layer's first group, the next one
        // still counts as the first.
        return;
    }
    const ZelBool intraStart = g.idrFrame && g.firstOfFrame;
    // Protection covers temporal levels 0 and 1 of the layers that have fec set; construction sets
    // it for the base layer.
    const ZelBool protect = g.layer < 3 && p->fec[g.layer] && g.t <= 1;
    ZelClientFramePacketInfo info = {};
    info.marker = g.marker ? 1 : 0;
    info.protect = protect ? 1 : 0;
    // Here the protection group closes with the layer's last slice, while the AVC path closes it
    // with the frame's last packet.
    info.closeGroup = protect && g.lastOfLayer ? 1 : 0;
    info.captureTime = p->captureTime;
    // Frame type 0 means a temporal level above 0 outside an IDR frame; packets of such frames are
    // not marked for the retransmission cache.
    info.cacheable = g.frameType != 0 ? 1 : 0;
    info.intra = g.idrFrame ? 1 : 0;
    info.streamStart = intraStart ? 1 : 0;
    info.shaperCategory = ZelH264SvcEncoderPlugInPriority(g.layer, g.t);
    // The first group of an IDR frame gets level 0 whatever the source, since it carries the
    // parameter sets the rest depends on.
    info.shaperLevel = ZelH264SvcEncoderPlugInDropLevel(p->sourceType, g.layer, g.t, intraStart);
    SendPayload(p, payload.data, payload.length, &info);
    ZelDataBufferDestruct(&payload);
    if (g.layer < 3)
        p->firstPacketSent[g.layer] = 1;
}

// One SVC slice: a thread's tail slice is held back so that the next last
// slice can share its STAP-A when both fit.
void ProcessSvcSlice(ZelH264SvcEncoderPlugIn *p, const ZelH264EncOutputBuffer *nal, ZelUint32 layer, ZelUint32 t,
                     ZelBool idrFrame, ZelBool lastOfThread, ZelBool lastOfLayer, ZelBool lastOfFrame,
                     ZelUint32 frameType)
{
    // A base-layer slice goes behind its prefix unit; an upper layer's
    // slice (type 20) carries its scalable header itself.
    const ZelBool extended = (nal->data[0] & 0x1F) == 20;
    // Room for the prefix unit alone. The bytes live on this stack frame, which is enough because
    // both the send path and the held path copy them before returning.
    ZelUint8 prefixBytes[16];
    ZelH264EncOutputBuffer prefix = {prefixBytes, sizeof prefixBytes, 0, nullptr};
    const ZelUint32 code = extended ? (ZelUint32)ZEL_H264_OK : ZelH264EncoderWritePrefixNal(&p->encoder, &prefix);
    // Refuses a base-layer slice without its prefix unit and an upper layer's slice too short for
    // its four header bytes, as neither could supply the scalable header the PACSI unit needs. The
    // slice is lost, so an IDR frame is requested.
    if (code != ZEL_H264_OK || (!extended && prefix.length == 0) || (extended && nal->length < 4))
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error getting prefix NAL unit: %s (Err #%d)", ZelH264ErrorGetName(code),
                   (int)code);
        p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
        return;
    }
    SvcGroup g = {};
    g.layer = layer;
    g.t = t;
    g.idrFrame = idrFrame;
    // Layers above 2 share the last slot, here and in the other per-layer arrays, so the index
    // stays within three entries.
    g.firstOfLayer = !p->firstPacketSent[layer < 3 ? layer : 2];
    g.firstOfFrame = g.firstOfLayer && layer == 0;
    g.frameType = frameType;
    // The PACSI unit takes 8 bytes (four of header, one of flags, one of tl0PicIdx, two of
    // idrPicId) and a 2-byte STAP-A size field.
    ZelUint32 budget = p->maxPayload - 1 - (8 + 2);  // the STAP-A byte and the PACSI unit
    // Each parameter set or SEI unit costs its length plus a 2-byte size field. The reserve is
    // capped at half the budget, the same rule GetOutputBuffer uses for the slice size, so the two
    // must change together.
    if (idrFrame && g.firstOfFrame)
        budget -= p->intraUnitBytes + 2 * p->intraUnitCount < budget / 2 ? p->intraUnitBytes + 2 * p->intraUnitCount
                                                                          : budget / 2;
    // heldBytes already counts a 2-byte size field per held unit. With a held prefix of 8 bytes
    // and slice of 300 it is 312; a next prefix of 8 and slice of 500 make 312 + 10 + 502 = 824.
    const ZelUint32 needed = p->heldBytes + prefix.length + 2 + nal->length + 2;
    // Held units must leave before this slice unless it is itself a thread's last one and
    // everything fits. A later thread's ordinary slice thus pushes them out first, which keeps the
    // slices in coding order.
    if (p->heldCount > 0 && !(lastOfThread && needed <= budget && p->heldCount + 2 <= 16))
    {
        SvcGroup flush = g;
        // The flush takes over the first-of-layer and first-of-frame marks, and with them the
        // parameter sets of an IDR frame; they are cleared in g afterwards so the slice's own
        // group does not repeat them.
        flush.withHeld = ZEL_TRUE;
        flush.lastOfLayer = ZEL_FALSE;
        flush.marker = ZEL_FALSE;
        ZelH264SvcEncoderPlugInSendGroup(p, flush);
        g.firstOfLayer = ZEL_FALSE;
        g.firstOfFrame = ZEL_FALSE;
    }
    // The layer's last slice is not held, since nothing after it in the layer could carry it. A
    // layer coded by one thread therefore never holds a slice: its thread's last slice is also the
    // layer's last. Tails of several threads may gather here, up to 16 units.
    if (lastOfThread && !lastOfLayer && p->heldBytes + prefix.length + nal->length <= sizeof p->heldUnits &&
        p->heldCount + 2 <= 16)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_DEBUG, "Preserving tail slice for aggregation -- Layer:%i t:%i Len:%li Pending len:%li",
                   (int)layer, (int)t, (long)nal->length, (long)p->heldBytes);
        for (const ZelH264EncOutputBuffer *unit : {(const ZelH264EncOutputBuffer *)&prefix, nal})
        {
            // The prefix is empty for an upper layer's slice, and an empty unit must not take an
            // entry in heldLengths.
            if (unit->length == 0)
                continue;
            // The bytes are stored without size fields while heldBytes counts two for each unit,
            // hence the subtraction. After units of 8 and 300 bytes heldBytes is 312 and heldCount
            // 2, so the next unit goes to offset 308.
            memcpy(p->heldUnits + p->heldBytes - 2 * p->heldCount, unit->data, unit->length);
            p->heldLengths[p->heldCount++] = unit->length;
            p->heldBytes += unit->length + 2;
        }
        return;
    }
    g.prefix = extended ? nullptr : prefixBytes;
    g.prefixLength = prefix.length;
    g.slice = nal;
    // Whatever is still held at this point has passed the size test above; if it had not, the
    // flush would have emptied it.
    g.withHeld = lastOfThread && p->heldCount > 0;
    g.lastOfLayer = lastOfLayer;
    g.marker = lastOfFrame;  // the top layer's last slice ends the frame
    ZelH264SvcEncoderPlugInSendGroup(p, g);
}

// One NAL unit of spatial layer layer, in order; under the lock.
void ProcessSlice(ZelH264SvcEncoderPlugIn *p, const ZelH264EncOutputBuffer *nal, ZelUint32 layer, ZelBool lastOfThread)
{
    // An empty unit has no header byte to read the type from.
    if (nal->length == 0)
        return;
    const ZelUint32 type = nal->data[0] & 0x1F;
    const ZelBool avc = __atomic_load_n(&p->streamType, __ATOMIC_RELAXED) == ZEL_SVC_ENCODER_STREAM_AVC;
    // An AVC stream carries no SEI and no prefix units.
    if (avc && (type == 6 || type == 14))
        return;
    // Types 1 and 5 are base-layer or AVC slices and type 20 is an upper layer's slice. Just these
    // count towards the end of a layer or frame; the other types are parameter sets, SEI messages
    // and the like.
    const ZelBool vcl = type == 1 || type == 5 || type == 20;
    ZelUint32 t = 0, sliceQp = 0;
    ZelBool idrFrame = ZEL_FALSE;
    ZelH264EncoderGetCodingPicture(&p->encoder, &t, &idrFrame, &sliceQp);
    ZelBool lastOfFrame = ZEL_FALSE;
    // 3 for an IDR frame, 1 for a frame of temporal level 0, else 0.
    const ZelUint32 frameType = (vcl ? type == 5 || (type == 20 && idrFrame) : idrFrame) ? 3 : (t == 0 ? 1 : 0);
    ZelBool lastOfLayer = ZEL_FALSE;
    if (vcl)
    {
        p->frameType = frameType;
        // The quantiser is noted from pictures of temporal level 0 alone; the frame information
        // and the quality level are taken from it.
        if (t == 0)
            p->layerQp[layer < 3 ? layer : 2] = sliceQp;
        if (lastOfThread)
        {
            // A layer ends when each of its codec threads delivered its last
            // slice, the frame with the top layer.
            p->lastSliceSent++;
            const ZelUint32 l = layer < 3 ? layer : 2;
            ZelH264Encoder *coder = ZelH264EncoderGetLayerEncoder(&p->encoder, l);
            // The count comes from the layer's own encoder, because layers may run with different
            // numbers of threads; a missing encoder counts as one thread.
            const ZelUint32 threads = coder != nullptr ? coder->numCodecThreads : 1;
            // With two threads the first thread's last slice makes the count 1, which is below 2,
            // and the second's makes it 2 and ends the layer. The count is cleared for each frame
            // in EncodeSample.
            lastOfLayer = ++p->layerSlicesDone[l] >= threads;
            lastOfFrame = lastOfLayer && l + 1 >= ZelH264EncoderGetNumSpatialLayers(&p->encoder);
        }
    }
    if (!avc)
    {
        if (!vcl)
        {
            // Parameter sets and SEI messages wait for the first slice.
            if (p->intraUnitCount < 8 && p->intraUnitBytes + nal->length <= sizeof p->intraUnits)
            {
                memcpy(p->intraUnits + p->intraUnitBytes, nal->data, nal->length);
                p->intraUnitLengths[p->intraUnitCount++] = nal->length;
                p->intraUnitBytes += nal->length;
            }
            else
            {
                PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "No room for NAL unit type %u of %u bytes", type, nal->length);
                // A receiver could not decode the frame without the unit left out, so a fresh IDR
                // frame with all its sets is requested.
                p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
            }
            return;
        }
        ProcessSvcSlice(p, nal, layer, t, idrFrame, lastOfThread, lastOfLayer, lastOfFrame, frameType);
        return;
    }
    // From here on the stream is AVC, with one payload per unit or one per fragment. Parameter
    // sets of an IDR frame count as intra along with its slices.
    const ZelBool isIntra = idrFrame && (type == 5 || type == 7 || type == 8);
    const ZelBool intraStart = idrFrame && !p->firstPacketSent[layer < 3 ? layer : 2];
    const ZelBool protect = layer < 3 && p->fec[layer] && t <= 1;

    ZelClientFramePacketInfo info = {};
    info.protect = protect ? 1 : 0;
    info.captureTime = p->captureTime;
    // The SVC path has returned above, so avc is true here and the result is 0. This matches
    // GetRetransmitCacheSize, which gives an AVC stream no cache.
    info.cacheable = frameType != 0 && !avc ? 1 : 0;
    info.intra = isIntra ? 1 : 0;
    info.shaperCategory = ZelH264SvcEncoderPlugInPriority(layer, t);

    const ZelUint32 limit = p->maxPayload;
    // A unit of up to the limit goes out as it is, as a single NAL unit packet.
    if (nal->length <= limit)
    {
        info.marker = lastOfFrame ? 1 : 0;
        info.closeGroup = protect && lastOfFrame ? 1 : 0;
        info.streamStart = intraStart ? 1 : 0;
        info.shaperLevel = ZelH264SvcEncoderPlugInDropLevel(p->sourceType, layer, t, intraStart);
        SendPayload(p, nal->data, nal->length, &info);
    }
    else
    {
        // Too large for one payload: FU-A fragments, the unit's header byte
        // travelling in each fragment's two-byte header.
        ZelDataBuffer unit;
        if (ZelDataBufferConstructWithBytes(&unit, nal->data, nal->length, p->allocator) == nullptr)
        {
            PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory fragmenting a NAL unit of %u bytes", nal->length);
            p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
            return;
        }
        ZelUint32 start = 0;
        ZelBool first = ZEL_TRUE;
        while (start < nal->length)
        {
            // The first fragment skips the header byte, and 2 bytes of each payload go to the FU-A
            // header. With a limit of 1000 and a unit of 2500 bytes the ends are 999, 1997 and
            // 2500, so the fragments carry 998, 998 and 503 bytes, together the 2499 behind the
            // header byte.
            ZelUint32 end = (start == 0 ? 1 : start) + (limit - 2);
            if (end > nal->length)
                end = nal->length;
            ZelDataBuffer fragment;
            memset(&fragment, 0, sizeof(fragment));
            if (!ZelH264RtpPacketBuildFuA(&unit, start, end, &fragment, p->allocator))
            {
                PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to build an FU-A fragment of %u bytes", end - start);
                // Fragments already sent cannot be completed, so the receiver loses the unit; the
                // request brings a new IDR frame.
                p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
                break;
            }
            // The marker and the end of the protection group belong to the last fragment alone, or
            // a receiver would take the frame as finished in the middle of a unit.
            const ZelBool lastFragment = end == nal->length;
            info.marker = lastOfFrame && lastFragment ? 1 : 0;
            info.closeGroup = protect && lastOfFrame && lastFragment ? 1 : 0;
            // Stream start and drop level 0 go to the first fragment of the first packet; the
            // following fragments get the drop level of their layer and temporal level.
            info.streamStart = intraStart && first ? 1 : 0;
            info.shaperLevel = ZelH264SvcEncoderPlugInDropLevel(p->sourceType, layer, t, intraStart && first);
            SendPayload(p, ZelDataBufferGetDataConst(&fragment), ZelDataBufferGetLength(&fragment), &info);
            ZelDataBufferDestruct(&fragment);
            first = ZEL_FALSE;
            start = end;
        }
        ZelDataBufferDestruct(&unit);
    }
    // Set after the unit has been handled, so that each of its fragments was judged against the
    // same state.
    if (layer < 3)
        p->firstPacketSent[layer] = 1;
}

// Gives the encoder a buffer for one unit and the size a slice should stay within. The two differ:
// the room is kOutputRoom, while the limit is what still fits in one payload once the framing is
// added. The buffer belongs to the plug-in and comes back through ProcessEncodedBuffer. The
// plug-in lock is taken here while an encoding call holds the encoder's.
ZelBool ZelH264SvcEncoderPlugInGetOutputBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit, void *userData)
{
    ZelH264SvcEncoderPlugIn *p = (ZelH264SvcEncoderPlugIn *)userData;
    ZelMutexLock(&p->lock);
    ZelUint32 limit = p->maxPayload;
    if (__atomic_load_n(&p->streamType, __ATOMIC_RELAXED) != ZEL_SVC_ENCODER_STREAM_AVC)
    {
        // Room for the STAP-A framing, and in the first slice of an IDR
        // frame for the parameter sets and SEI messages that go with it.
        limit -= ZEL_SVC_ENCODER_SLICE_OVERHEAD;
        ZelUint32 temporalId = 0, qp = 0;
        ZelBool idr = ZEL_FALSE;
        ZelH264EncoderGetCodingPicture(&p->encoder, &temporalId, &idr, &qp);
        // Only thread 0 can produce the slice that travels with the parameter sets. If the limit
        // were 1100 and three units totalled 90 bytes, 96 would be taken off, leaving 1004; units
        // of 700 bytes would take off just the cap of 550.
        if (idr && thread == 0 && !p->firstPacketSent[0])
            limit -= p->intraUnitBytes + 2 * p->intraUnitCount < limit / 2 ? p->intraUnitBytes + 2 * p->intraUnitCount
                                                                              : limit / 2;
    }
    ZelMutexUnlock(&p->lock);
    // Allocated outside the lock, so that the slice threads do not wait for each other's
    // allocations. On failure the buffer is left untouched.
    ZelUint8 *data = (ZelUint8 *)ZelAllocatorAllocate(p->allocator, kOutputRoom);
    if (data == nullptr)
        return ZEL_FALSE;
    buffer->data = data;
    buffer->room = kOutputRoom;
    buffer->length = 0;
    buffer->owner = p;
    *sizeLimit = limit;
    return ZEL_TRUE;
}

// The encoder's slice threads hand their units back here, each thread's in
// its own order; units of a later thread wait until every earlier thread has
// delivered its last slice.
void ProcessEncodedBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, void *userData)
{
    ZelH264SvcEncoderPlugIn *p = (ZelH264SvcEncoderPlugIn *)userData;
    const ZelTime started = ZelTimeGetCurrentMonotonicTime();
    // The layer, the last-slice flag and the thread count are read from the encoder before the
    // plug-in lock is taken.
    const ZelUint32 layer = ZelH264EncoderGetSliceLayer(&p->encoder, thread);
    const ZelUint32 type = buffer->length > 0 ? (buffer->data[0] & 0x1F) : 0;
    const ZelBool slice = type == 1 || type == 5 || type == 20;
    // Parameter sets and SEI messages come on thread 0 before any slice; the
    // last-slice flag speaks only of slices.
    const ZelBool last = slice && ZelH264EncoderIsLastSlice(&p->encoder, thread);
    const ZelUint32 threads = ZelH264EncoderGetNumCodecThreads(&p->encoder);
    ZelMutexLock(&p->lock);
    // Counts what the encoder produced, also for units that are held or dropped later;
    // MeasuredOverhead compares it with the bytes sent.
    p->nalBytes += buffer->length;
    // Such layers skip the ordering: their units go out as they arrive and leave activeThread
    // alone. Construction sets this for layers 1 and 2, so the in-order delivery applies to the
    // base layer.
    const ZelBool freeOrder = layer < 3 && p->freeOrder[layer];
    // With three threads, units of thread 2 wait while thread 0 is active. Thread 0's last slice
    // makes thread 1 active, and thread 1's last slice releases those of thread 2; once thread 2
    // has finished as well, the count returns to 0.
    if (!freeOrder && thread > p->activeThread && thread < ZEL_H264_ENCODER_MAX_THREADS)
    {
        ZelH264SvcHeldSlice *entry =
            (ZelH264SvcHeldSlice *)ZelAllocatorAllocate(p->allocator, sizeof(ZelH264SvcHeldSlice));
        if (entry == nullptr)
        {
            PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Out of memory holding a slice of thread %u", thread);
            p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
            // The slice is lost, but its thread must still count as finished; otherwise delivery
            // would stop at this thread and the units of later threads would stay held.
            if (last)
                p->threadFinished[thread] = 1;
            ZelMutexUnlock(&p->lock);
            ReleaseOutput(p, buffer);
            return;
        }
        entry->next = nullptr;
        // The copy takes over the output buffer, which is why this path returns without releasing
        // it. It is released after delivery, or by DropHeld.
        entry->buffer = *buffer;
        entry->layer = layer;
        entry->last = last;
        // Appends at the end of the thread's list, because a thread's own slices have to leave in
        // the order they were coded.
        ZelH264SvcHeldSlice **tail = &p->held[thread];
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = entry;
        p->threadFinished[thread] = last ? 1 : 0;
        PLUGIN_LOG(ZEL_LOG_LEVEL_DEBUG, "Preserving slice for in-order delivery: current thread %u, active thread %u",
                   thread, p->activeThread);
        ZelMutexUnlock(&p->lock);
        return;
    }
    ProcessSlice(p, buffer, layer, last);
    // Only the active thread gets this far in an ordered layer, so its last slice passes the turn
    // on. A single-threaded encoder has no turn to pass.
    if (!freeOrder && threads > 1 && last)
    {
        p->activeThread++;
        // Delivers what the next threads left waiting, one thread after another, for as long as
        // each has already given its last slice.
        while (p->activeThread < threads)
        {
            ZelUint32 active = p->activeThread;
            while (p->held[active] != nullptr)
            {
                ZelH264SvcHeldSlice *entry = p->held[active];
                p->held[active] = entry->next;
                ProcessSlice(p, &entry->buffer, entry->layer, entry->last);
                ReleaseOutput(p, &entry->buffer);
                ZelAllocatorDeallocate(p->allocator, entry, sizeof(ZelH264SvcHeldSlice));
            }
            // The thread has become active but is still coding. Its further units now pass the
            // test above and go out directly.
            if (!p->threadFinished[active])
                break;
            // Cleared on use, so that the flag does not carry over into the next layer or picture.
            p->threadFinished[active] = 0;
            p->activeThread++;
        }
        // All threads have delivered, so the next picture begins again with thread 0.
        if (p->activeThread >= threads)
            p->activeThread = 0;
    }
    ZelMutexUnlock(&p->lock);
    ReleaseOutput(p, buffer);
    PLUGIN_LOG(ZEL_LOG_LEVEL_DEBUG, "Processed encoded buffer in %lld",
               (long long)((ZelTimeGetCurrentMonotonicTime() - started) / 1000));
}

// Encodes one frame on the calling thread in this order: adapt size and aspect ratio, work out the
// timestamp increment and frame rate, clear the per-frame state, encode, then report to the
// listener and PACE. It must be called without the plug-in lock. A frame that cannot be configured
// or encoded is dropped after logging; the caller gets no result.
void EncodeSample(ZelH264SvcEncoderPlugIn *p, const ZelYuv420Image *image, ZelUint32 parNumerator,
                  ZelUint32 parDenominator, ZelTime wallClock, ZelTime sampleTime, ZelTime frameAge, ZelTime now)
{
    // The encoder's lock is never taken under the plug-in lock: the slice
    // threads' callbacks take the plug-in lock while an encoding call holds
    // the encoder's, so the configuration is read and changed first.
    ZelH264EncCfg cfg;
    ZelH264EncoderGetEncCfg(&p->encoder, &cfg);
    const ZelUint32 width = ZelYuv420ImageGetWidth(image), height = ZelYuv420ImageGetHeight(image);
    const ZelBool sizeChanged = width != cfg.width || height != cfg.height;
    // The configuration keeps the ratio in 16 bits, so the frame's values are cut the same way
    // before comparing; otherwise a larger value would look like a change on each frame.
    const ZelBool aspectChanged =
        (ZelUint16)parNumerator != cfg.sarWidth || (ZelUint16)parDenominator != cfg.sarHeight;
    if (sizeChanged || aspectChanged)
    {
        if (!ZelH264SvcEncoderPlugInSetFrameDimensions(p, width, height, parNumerator, parDenominator))
        {
            if (sizeChanged)
                PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to automagically change resolution to %u x %u", width,
                           height);
            if (aspectChanged)
                PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to automagically change pixel aspect ratio to %u:%u",
                           parNumerator, parDenominator);
            return;
        }
    }
    ZelMutexLock(&p->lock);
    if (sizeChanged || aspectChanged)
    {
        if (sizeChanged)
        {
            p->resolutionChanged = 1;
            // Frames of the old size say nothing about the new rate. Setting the time to 0 makes
            // the code below start again from the encoder's own rate.
            ZelRateTrackerReset(&p->inputRate);
            p->rateMeasureTime = 0;
            PLUGIN_LOG(ZEL_LOG_LEVEL_INFO, "Automagically changed resolution from %u x %u to %u x %u", cfg.width,
                       cfg.height, width, height);
        }
        if (aspectChanged)
            PLUGIN_LOG(ZEL_LOG_LEVEL_INFO, "Automagically changed pixel aspect ratio from %u:%u to %u:%u",
                       cfg.sarWidth, cfg.sarHeight, parNumerator, parDenominator);
    }
    p->captureTime = wallClock;

    // The smallest step. It also applies when the sample time stands still or runs backwards, so
    // the RTP timestamp still moves forward.
    ZelUint32 increment = 1;
    if (p->previousSampleTime != kNoSample)
    {
        if (sampleTime > p->previousSampleTime)
        {
            // 128 bits: a gap of days at 90 kHz overflows 64; the increment
            // then wraps as the RTP timestamp itself does.
            const unsigned __int128 delta = (ZelUint64)(sampleTime - p->previousSampleTime);
            // Adding half a second before the division rounds to the nearest tick. At a clock of
            // 90000, a gap of 33,333,333 ns gives 2,999.99997 ticks, which becomes 3000 instead of
            // 2999.
            const unsigned __int128 ticks = (delta * p->clockRate + kSecond / 2) / kSecond;
            increment = ticks == 0 ? 1 : (ZelUint32)ticks;
        }
        else
            PLUGIN_LOG(ZEL_LOG_LEVEL_WARNING,
                       "Current sample time %lld.%09ld sec relative <= previous sample time %lld.%09ld sec relative",
                       (long long)(sampleTime / kSecond), (long)(sampleTime % kSecond),
                       (long long)(p->previousSampleTime / kSecond), (long)(p->previousSampleTime % kSecond));
    }
    // Added to rather than set: if the previous frame of 3000 ticks sent nothing, this one goes
    // out with 6000. A frame skipped for its age does not get here; the next encoded frame's gap
    // then spans it.
    p->pendingIncrement += increment;
    p->previousSampleTime = sampleTime;

    ZelRateTrackerUpdate(&p->inputRate, 1, now);
    ZelUint32 rate = 0;
    // Zero means the measurement has just been restarted. The tracker has too little behind it to
    // be trusted, so the encoder's present rate is used and PACE's hysteresis starts anew.
    if (p->rateMeasureTime == 0)
    {
        rate = p->encoder.frameRate.load(std::memory_order_relaxed);
        ZelPaceEncodeParamsResetHisteresis(&p->pace);
    }
    else
    {
        ZelTime since = now - p->rateMeasureTime;
        if (since < 0)
            since = 0;
        // The rate is measured once per tracker window, not on each frame. If it reads 0 the time
        // is left alone, so the next frame tries again.
        if (since >= ZelRateTrackerGetWindow(&p->inputRate))
            rate = ZelRateTrackerGetRate(&p->inputRate, now);
    }
    if (rate != 0)
    {
        ZelH264EncoderSetFrameRate(&p->encoder, rate);
        ZelPaceSetMeasuredFrameRate(&p->pace, rate);
        p->rateMeasureTime = now;
        PLUGIN_LOG(ZEL_LOG_LEVEL_INFO, "Frame rate: %u fps", rate);
    }

    const ZelUint32 request = p->intraRequest;
    // One request serves all three layers: an IDR frame is asked of the whole picture and not of a
    // single layer.
    const ZelUint32 requests[3] = {request, request, request};
    // Taken and cleared before encoding begins. A request that arrives while this frame is being
    // coded is thereby kept for the next one rather than wiped out afterwards.
    p->intraRequest = 0;
    // The callbacks build on this state from their first unit, so it is cleared before the
    // encoding call. Packetise repeats the packet part of this reset for units that come without
    // an encoding call.
    memset(p->firstPacketSent, 0, sizeof(p->firstPacketSent));
    memset(p->layerQp, 0, sizeof(p->layerQp));
    p->frameType = 0;
    p->lastSliceSent = 0;
    memset(p->layerSlicesDone, 0, sizeof(p->layerSlicesDone));
    p->intraUnitCount = 0;
    p->intraUnitBytes = 0;
    p->heldCount = 0;
    p->heldBytes = 0;
    // Must be released before encoding: the slice callbacks take this lock, possibly on other
    // threads, and would wait for it while this thread waits for them.
    ZelMutexUnlock(&p->lock);

    const ZelUint32 layerValues[3] = {0, 0, 0};
    const ZelUint32 result = ZelH264EncoderEncodeFromYuv420Image(&p->encoder, requests, image, ZelH264SvcEncoderPlugInGetOutputBuffer,
                                                                 ProcessEncodedBuffer, p, nullptr, layerValues,
                                                                 (ZelUint64)frameAge);
    if (result != ZEL_H264_OK)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error encoding: %s (Err #%d)", ZelH264ErrorGetName(result), (int)result);
        ZelMutexLock(&p->lock);
        // Slices kept for a thread's turn belong to the broken picture. Sending them with the next
        // one would mix two pictures, so they go, together with the tail units and the turn
        // itself.
        DropHeld(p);
        p->heldCount = 0;
        p->heldBytes = 0;
        // Part of the frame may have been sent already, and the request that this frame consumed
        // is gone, so a new IDR frame is asked for.
        p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
        ZelMutexUnlock(&p->lock);
        return;
    }
    // The layer's configuration changes under the encoder's lock (another
    // thread may set the operating mode), so it is read through it, before
    // the plug-in lock is taken.
    ZelH264EncSLyrCfg layerCfgs[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS] = {};
    const ZelUint32 codedLayers =
        ZelH264EncoderGetSLyrCfgs(&p->encoder, layerCfgs, ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS);
    const ZelH264EncSLyrCfg &layerCfg = layerCfgs[0];
    // So is the layer table behind the base layer's temporal id.
    ZelMutexLock(&p->encoder.lock);
    const ZelUint32 temporalId = ZelH264EncoderGetLayerTid(&p->encoder, 0);
    ZelMutexUnlock(&p->encoder.lock);
    ZelMutexLock(&p->lock);
    // Feeds the rate that ProcessFir uses to turn down requests coming too soon after an IDR
    // frame.
    if (p->frameType == 3)
    {
        ZelRateTrackerUpdate(&p->intraRate, 1, now);
        p->intraCount++;
    }
    ZelH264EncodedFrameInfo info = {};
    // The base layer's quantiser sits in the low byte and the next layer's above it: 28 and 30
    // give 28 + 30 * 256 = 7708. The third layer is not reported.
    info.qps = (p->layerQp[0] & 0xFF) | ((p->layerQp[1] & 0xFF) << 8);
    info.temporalId = temporalId;
    info.temporalMode = layerCfg.temporalMode;
    info.numSpatialLayers = codedLayers;
    const ZelBool dropped = ZelH264EncoderIsFrameDropped(&p->encoder);
    info.gdDropped = dropped ? 0x0101u : 0u;
    // Frames the encoder dropped leave the encoded rate untouched, so it can fall below the input
    // rate.
    if (!dropped)
        ZelRateTrackerUpdate(&p->encodedRate, 1, now);
    else
        DROP_LOG(ZEL_LOG_LEVEL_INFO, "source %u. frame dropped in the encoder due to GD (Graceful Degradation)",
                 p->sourceType);
    // The function and its data are copied together under the lock and called after it is
    // released; the listener may thus call plug-in functions that take the lock.
    ZelH264EncodedFrameListener listener = p->listener;
    void *listenerData = p->listenerData;
    ZelMutexUnlock(&p->lock);
    if (listener != nullptr)
        listener(p, &info, listenerData);
    // Each spatial layer's rate (kbps), read under the encoder's lock.
    ZelMutexLock(&p->encoder.lock);
    ZelUint32 layerRates[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS] = {};
    const ZelUint32 layerCount = ZelH264EncoderGetNumSpatialLayers(&p->encoder);
    for (ZelUint32 s = 0; s < layerCount && s < ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS; s++)
    {
        const ZelH264Encoder *coder = ZelH264EncoderGetLayerEncoder(&p->encoder, s);
        // A layer without an encoder reports a rate of 0 and keeps its place, so the index still
        // names the layer.
        layerRates[s] = coder != nullptr ? coder->assignedRate : 0;
    }
    ZelMutexUnlock(&p->encoder.lock);
    ZelPaceSetMeasured(&p->pace);
    // Neither lock is held: the PACE listener may call into the plug-in.
    ZelPaceUpdate(&p->pace, layerRates, layerCount);
}

// Encodes a queued frame unless the frames have been waiting too long on average. The check looks
// at the running average and not at this frame alone, so a single late frame does not cause a
// skip. The caller keeps the entry and frees it in either case.
void EncodeSampleFromQueue(ZelH264SvcEncoderPlugIn *p, QueuedFrame *entry, ZelTime now)
{
    const ZelTime age = now - entry->pushTime;
    ZelH264EncCfg cfg;
    ZelH264EncoderGetEncCfg(&p->encoder, &cfg);
    // The value 2 turns the age check off; the average is then not updated either.
    if (cfg.computeAdaptation != 2)
    {
        // One tenth of the new age plus nine tenths of the old average, in whole milliseconds.
        // From 30, an age of 100 gives (100 + 270) / 10 = 37 and a second one 43, above the
        // initial threshold of 40. The average is updated before the test and also for skipped
        // frames, so a frame aged 5 ms then brings it down to 39 and encoding resumes.
        p->averageAge = (ZelUint32)(((age > 0 ? age : 0) / 1000000 + 9 * (ZelInt64)p->averageAge) / 10);
        PLUGIN_LOG(ZEL_LOG_LEVEL_DEBUG, "Aged Based Encoding: curTime: %lldns; pushTime: %lldns; frameAge: %lldns.",
                   (long long)now, (long long)entry->pushTime, (long long)age);
        if (p->averageAge > p->ageThreshold.load(std::memory_order_relaxed))
        {
            DROP_LOG(ZEL_LOG_LEVEL_INFO, "source %u. Sample not encoded due to Age-based Encoding.", p->sourceType);
            PLUGIN_LOG(ZEL_LOG_LEVEL_DEBUG, "source %u. Sample not encoded due to Age-based Encoding.",
                       p->sourceType);
            return;
        }
    }
    EncodeSample(p, &entry->image, entry->parNumerator, entry->parDenominator, entry->wallClock, entry->sampleTime,
                 age, now);
}

// The encoder thread: pops frames until the queue is both stopped and empty. Frames found after
// the stop are freed without being encoded, which lets the thread end quickly and without leaking
// them.
ZelInt32 RunEncoder(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelH264SvcEncoderPlugIn *p = (ZelH264SvcEncoderPlugIn *)argument;
    for (;;)
    {
        void *item = nullptr;
        ZelQueueStatus status = ZelQueuePop(&p->queue, &item);
        if (status == ZEL_QUEUE_STOPPED_AND_EMPTY)
            break;
        if (status == ZEL_QUEUE_OK)
        {
            const ZelTime now = ZelTimeGetCurrentMonotonicTime();
            EncodeSampleFromQueue(p, (QueuedFrame *)item, now);
            PLUGIN_LOG(ZEL_LOG_LEVEL_INFO, "Encoded in %lld",
                       (long long)((ZelTimeGetCurrentMonotonicTime() - now) / 1000));
        }
        if (status == ZEL_QUEUE_OK || status == ZEL_QUEUE_STOPPED)
            FreeQueued(p, (QueuedFrame *)item);
    }
    return 0;
}

// The image of a frame: the "*420" frame's planes shared, anything else
// converted.
ZelBool ImageOfFrame(ZelH264SvcEncoderPlugIn *p, const ZelVideoFrame *frame, ZelYuv420Image *image)
{
    // The caller may destruct the image only after a true result; on false it just gives back the
    // memory around it.
    if (ZelMediaFormatGetValue(&frame->sample.format) == ZEL_MEDIA_FORMAT_YUV420_IMAGE)
        return ZelYuv420ImageConstructCopy(image, (const ZelYuv420Image *)ZelVideoFrameGetImage(frame)) != nullptr;
    const ZelInt32 width = frame->width;
    return ZelYuv420ImageConstructUsingMediaFormat(image, &frame->sample.format, ZelVideoFrameGetImage(frame), width,
                                                   width, frame->height, p->allocator, p->allocator) != nullptr;
}

// The graceful-degradation signals reach PACE through the plug-in; the
// encoder keeps the registration under its lock.
void RegisterGdCallback(ZelH264SvcEncoderPlugIn *p)
{
    // Takes the encoder's lock, so the caller must not hold the plug-in lock. It runs after
    // construction and again after each change of the layers or the operating mode.
    ZelMutexLock(&p->encoder.lock);
    ZelGdRegisterCallback(&p->encoder.gd, ZelH264SvcEncoderPlugInOnGdEvent, p);
    ZelMutexUnlock(&p->encoder.lock);
}

// What packetisation added to the encoder's output since the last call, in
// bits. Units held back for aggregation are counted when produced but sent
// later: what they still owe is carried to the next call, not lost.
ZelUint32 MeasuredOverhead(void *userData)
{
    ZelH264SvcEncoderPlugIn *p = (ZelH264SvcEncoderPlugIn *)userData;
    ZelMutexLock(&p->lock);
    ZelUint64 bits = 0;
    // With 1000 bytes coded and 1060 sent the result is 60 * 8 = 480 bits. With 1000 coded and 700
    // sent it is 0 and 300 are carried over; if the next period codes 1000 and sends 1360, 1360 -
    // 1300 again gives 480 bits.
    if (p->bytesSent >= p->nalBytes)
    {
        bits = (p->bytesSent - p->nalBytes) * 8;
        p->nalBytes = 0;
    }
    else
        p->nalBytes -= p->bytesSent;
    p->bytesSent = 0;
    ZelMutexUnlock(&p->lock);
    // Caps at the largest 32-bit value instead of wrapping to a small one.
    return bits > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZelUint32)bits;
}

// Slots -------------------------------------------------------------------------

void Destroy(ZelCodecInstanceHead *head)
{
    ZelH264SvcEncoderPlugIn *p = Self(head);
    // Read first, because the plug-in that holds it is gone by the time its memory is given back.
    // The steps undo Create in reverse: destruct the contents, end the object, free the block.
    ZelAllocator *allocator = p->allocator;
    ZelH264SvcEncoderPlugInDestruct(p);
    p->~ZelH264SvcEncoderPlugIn();
    ZelAllocatorDeallocate(allocator, p, sizeof(ZelH264SvcEncoderPlugIn));
}

ZelBool SendFrameSlot(ZelCodecInstanceHead *head, const ZelMediaSample *frame)
{
    // The frame is cast to a video frame further on, which holds just for video samples. The slot
    // uses the blocking push, so it may wait for room in the queue.
    if (frame == nullptr || frame->mediaType != ZEL_MEDIA_TYPE_VIDEO)
        return ZEL_FALSE;
    return ZelH264SvcEncoderPlugInSendFrame(frame, Self(head), ZEL_FALSE);
}

ZelBool GetInputFormats(ZelCodecInstanceHead *, ZelVector_ZelMediaFormat *formats)
{
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, ZEL_MEDIA_FORMAT_YUV420_IMAGE);
    ZelBool ok = ZelVector_ZelMediaFormatPushBack(formats, &format);
    ZelMediaFormatDestruct(&format);
    return ok;
}

ZelBool GetConvertibleInputFormats(ZelCodecInstanceHead *head, ZelVector_ZelMediaFormat *formats)
{
    // The native format comes first in the list, followed by those that ImageOfFrame would have to
    // convert.
    return GetInputFormats(head, formats) && ZelMediaFormatAppendAll(formats);
}

void SetShowResolution(ZelCodecInstanceHead *head, ZelUint32 width, ZelUint32 height)
{
    Self(head)->showWidth.store(width, std::memory_order_relaxed);
    Self(head)->showHeight.store(height, std::memory_order_relaxed);
}

void SetShowFrameRate(ZelCodecInstanceHead *head, ZelUint32 frameRate)
{
    Self(head)->showFrameRate.store(frameRate, std::memory_order_relaxed);
}

// The encoder's refusal is the result: PACE's update reports nothing.
ZelBool SetTargetBitRate(ZelCodecInstanceHead *head, ZelUint32 bitsPerSecond)
{
    ZelH264SvcEncoderPlugIn *p = Self(head);
    // Cut to whole kilobits, and PACE is given the same cut value so that both work with one rate:
    // 1,234,567 bps becomes 1234 kbps and 1,234,000 bps. PACE is told even when the encoder
    // refuses.
    const ZelUint32 kbps = bitsPerSecond / 1000;
    const ZelBool ok = ZelH264EncoderSetTargetBitRate(&p->encoder, kbps) == ZEL_H264_OK;
    ZelPaceEncoderParamsUpdateTargetBitrate(&p->pace, kbps * 1000);
    return ok;
}

ZelUint32 GetFrameRateSlot(ZelCodecInstanceHead *head)
{
    return ZelH264SvcEncoderPlugInGetFrameRate(Self(head));
}

ZelUint32 GetNominalBitRate(ZelCodecInstanceHead *head)
{
    return ZelH264EncoderGetNominalBitRate(&Self(head)->encoder) * 1000;
}

ZelUint32 GetMaxBitRate(ZelCodecInstanceHead *head)
{
    return ZelH264EncoderGetMaxBitRate(&Self(head)->encoder) * 1000;
}

// A fixed range of 50 kbps to 100 Mbps, whatever the stream type or the current configuration.
void GetBitRateRange(ZelCodecInstanceHead *, ZelUint32 *minimum, ZelUint32 *maximum)
{
    *minimum = 50000;
    *maximum = 100000000;
}

ZelUint32 GetRetransmitCacheSize(ZelCodecInstanceHead *head)
{
    return __atomic_load_n(&Self(head)->streamType, __ATOMIC_RELAXED) == ZEL_SVC_ENCODER_STREAM_AVC ? 0 : 1024;
}

// True when no intra request waits for the next frame. The request is cleared as its frame starts
// encoding, so true does not mean that the IDR frame has been sent.
ZelBool IsIntraNotPending(ZelCodecInstanceHead *head)
{
    ZelH264SvcEncoderPlugIn *p = Self(head);
    ZelMutexLock(&p->lock);
    const ZelBool notPending = p->intraRequest != ZEL_SVC_ENCODER_INTRA_REQUESTED;
    ZelMutexUnlock(&p->lock);
    return notPending;
}

void ProcessFirSlot(ZelCodecInstanceHead *head)
{
    ZelH264SvcEncoderPlugInProcessFir(Self(head));
}

void ProcessReceiverReport(ZelCodecInstanceHead *, ZelUint32, const ZelRtcpReportBlock *)
{
}

// The next frame becomes an IDR frame, a paused source runs again and the frame-rate measurement
// starts over. Queued frames stay, and the encoder keeps its configuration.
void Reset(ZelCodecInstanceHead *head)
{
    ZelH264SvcEncoderPlugIn *p = Self(head);
    ZelMutexLock(&p->lock);
    p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
    p->paused.store(0, std::memory_order_relaxed);
    p->rateMeasureTime = 0;
    ZelMutexUnlock(&p->lock);
}

void Stop(ZelCodecInstanceHead *head)
{
    ZelH264SvcEncoderPlugIn *p = Self(head);
    // Stopping the queue wakes the encoder thread and lets it reach its end. Joining first would
    // wait for a thread that still waits for frames.
    ZelQueueStop(&p->queue);
    ZelThreadJoin(&p->thread);
}

void SetPaused(ZelCodecInstanceHead *head, ZelUint32 value)
{
    // Read by SendFrame, which honours it for source type 2 in queued mode; other sources keep
    // encoding.
    Self(head)->paused.store(value, std::memory_order_relaxed);
}

ZelUint32 GetMaxSpatialLayers(ZelCodecInstanceHead *head)
{
    return ZelH264EncoderGetMaxSpatialLayers(&Self(head)->encoder);
}

void Reserved20(ZelCodecInstanceHead *)
{
}

// The frame-rate measurement restarts; the time is read and written under
// the lock, since the encoder thread reads it there.
void RestartRateMeasurement(ZelCodecInstanceHead *head)
{
    ZelH264SvcEncoderPlugIn *p = Self(head);
    ZelMutexLock(&p->lock);
    // Zero makes the next frame take the encoder's present rate and restart PACE's hysteresis. The
    // function serves two slots of the table.
    p->rateMeasureTime = 0;
    ZelMutexUnlock(&p->lock);
}

// The same name test as in construction, ignoring case: a format named H264 is a plain AVC stream.
// A missing format or name counts as an empty one and so as scalable.
ZelBool IsScalable(const ZelMedia *format)
{
    const char *name = format != nullptr ? ZelStringCStr(&format->name) : nullptr;
    return ZelStrCaseCmp(name != nullptr ? name : "", "H264") != 0;
}

void SetServerParams(ZelCodecInstanceHead *head, ZelCodecSize minimumSize, ZelCodecSize size, ZelUint32 frMin,
                     ZelUint32 frMax, ZelUint32 prMin, ZelUint32 prMax, ZelUint32 bwMin, ZelUint32 bwMax)
{
    ZelH264SvcEncoderPlugIn *p = Self(head);
    ZelMutexLock(&p->lock);
    ZelPaceSetServerParams(&p->pace, minimumSize.width, minimumSize.height, size.width, size.height, frMin, frMax,
                           prMin, prMax, bwMin, bwMax);
    ZelMutexUnlock(&p->lock);
}

ZelUint32 GetQualityLevel(ZelCodecInstanceHead *head)
{
    ZelH264SvcEncoderPlugIn *p = Self(head);
    ZelMutexLock(&p->lock);
    // The base layer's quantiser, copied under the lock because each new frame clears it and the
    // slice callbacks fill it in.
    const ZelUint32 qp = p->layerQp[0];
    ZelMutexUnlock(&p->lock);
    return ZelH264QpToQualityLevel(qp);
}

// The entries are matched to the table's slots by position alone, so a function added, removed or
// moved here has to keep the order of ZelEncoderPlugInOps.
const ZelEncoderPlugInOps kOps = {
    ZelH264SvcEncoderPlugInCreate,
    Destroy,
    SendFrameSlot,
    GetInputFormats,
    GetConvertibleInputFormats,
    SetShowResolution,
    SetShowFrameRate,
    SetTargetBitRate,
    GetFrameRateSlot,
    GetNominalBitRate,
    GetMaxBitRate,
    GetBitRateRange,
    GetRetransmitCacheSize,
    IsIntraNotPending,
    ProcessFirSlot,
    ProcessReceiverReport,
    Reset,
    Stop,
    SetPaused,
    GetMaxSpatialLayers,
    Reserved20,
    RestartRateMeasurement,
    RestartRateMeasurement,
    IsScalable,
    SetServerParams,
    GetQualityLevel,
};
}  // namespace

const ZelEncoderPlugInOps *ZelH264SvcEncoderPlugInGetOps(void)
{
    return &kOps;
}

// Gives a packet its drop level by source type, spatial layer and temporal level. The values do
// not fall as the temporal level rises. Source type 0 sets its layer 1 apart: at temporal level 1
// that layer has 3, where other sources have 2.
ZelUint8 ZelH264SvcEncoderPlugInDropLevel(ZelUint32 sourceType, ZelUint32 layer, ZelUint32 t, ZelBool intraStart)
{
    static const ZelUint8 kCamera[2][4] = {{1, 2, 3, 5}, {1, 3, 4, 6}};
    static const ZelUint8 kOther[2][4] = {{1, 2, 3, 5}, {1, 2, 3, 5}};
    if (intraStart)
        return 0;
    // Also keeps the indices within the two-by-four tables. Beyond them, temporal level 0 gets 1
    // like the layers in the tables, and everything else gets 7, the highest value used.
    if (layer > 1 || t > 3)
        return t == 0 ? 1 : 7;
    return sourceType == 0 ? kCamera[layer][t] : kOther[layer][t];
}

// Gives the shaper category, where temporal level 0 has the largest value, 2, in each layer. Layer
// 1 falls to 0 one temporal level sooner than the base layer: at level 2 it has 0 and the base
// layer 1.
ZelUint32 ZelH264SvcEncoderPlugInPriority(ZelUint32 layer, ZelUint32 t)
{
    static const ZelUint32 kPriority[2][4] = {{2, 1, 1, 0}, {2, 1, 0, 0}};
    if (layer > 1 || t > 3)
        return t == 0 ? 2 : 0;
    return kPriority[layer][t];
}

// Allocates and constructs the plug-in behind the common head; Destroy is its counterpart. Returns
// null on failure with nothing left allocated. A missing source counts as type 0, and plugInData
// is carried as the send context handed over with each payload.
ZelCodecInstanceHead *ZelH264SvcEncoderPlugInCreate(const ZelSource *source, const ZelMedia *media, void *owner,
                                                    ZelUint32 plugInData, ZelAllocator *allocator)
{
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelH264SvcEncoderPlugIn));
    if (block == nullptr)
        return nullptr;
    // The built flags have to read false before construction starts, since its error paths run
    // Destruct, which takes down what those flags mark.
    ZelH264SvcEncoderPlugIn *p = new (block) ZelH264SvcEncoderPlugIn();
    if (ZelH264SvcEncoderPlugInConstruct(p, source != nullptr ? source->type : 0, media, owner,
                                         (void *)(uintptr_t)plugInData, allocator) == nullptr)
    {
        p->~ZelH264SvcEncoderPlugIn();
        ZelAllocatorDeallocate(allocator, block, sizeof(ZelH264SvcEncoderPlugIn));
        return nullptr;
    }
    return &p->base;
}

// Builds the parts one by one and sets a flag after each, so that Destruct can undo a half-built
// plug-in from any failure on. The thread object is made early but started last, when each field
// it reads has its value.
ZelH264SvcEncoderPlugIn *ZelH264SvcEncoderPlugInConstruct(ZelH264SvcEncoderPlugIn *p, ZelUint32 sourceType,
                                                          const ZelMedia *media, void *owner, void *sendContext,
                                                          ZelAllocator *allocator)
{
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    p->allocator = allocator;
    p->sourceType = sourceType;
    // Nothing else exists yet, so this failure returns without Destruct.
    if (ZelMutexConstruct(&p->lock) == nullptr)
        return nullptr;
    p->lockBuilt = ZEL_TRUE;
    if (ZelPaceConstruct(&p->pace, allocator) == nullptr)
    {
        ZelH264SvcEncoderPlugInDestruct(p);
        return nullptr;
    }
    if (ZelQueueConstruct(&p->queue, 2, allocator) == nullptr)
    {
        ZelH264SvcEncoderPlugInDestruct(p);
        return nullptr;
    }
    p->queueBuilt = ZEL_TRUE;
    if (ZelThreadConstruct(&p->thread, "H264 Encoder", priority, 0, RunEncoder, p) == nullptr)
    {
        ZelH264SvcEncoderPlugInDestruct(p);
        return nullptr;
    }
    p->threadBuilt = ZEL_TRUE;

    const char *name = media != nullptr ? ZelStringCStr(&media->name) : nullptr;
    p->streamType = ZelStrCaseCmp(name != nullptr ? name : "", "H264") == 0 ? ZEL_SVC_ENCODER_STREAM_AVC
                                                                               : ZEL_SVC_ENCODER_STREAM_SVC;
    p->packetizationMode = -1;

    ZelH264EncCfg cfg;
    ZelH264EncCfgConstructDefault(&cfg);
    if (sourceType == 2)
        ZelH264EncCfgSetWindowSharing(&cfg, 1);
    // A starting size only. The first frame of another size makes EncodeSample set the real one,
    // which also marks its first payload as a resolution change.
    ZelH264EncCfgSetSize(&cfg, 32, 32);
    // Units come without start codes. The packet code depends on it, as it reads the first byte of
    // each unit as its NAL header.
    ZelH264EncCfgSetAnnexB(&cfg, 0);
    // An AVC stream codes one layer; an SVC stream starts with two, which
    // the middle operating mode below keeps.
    const ZelBool avc = p->streamType == ZEL_SVC_ENCODER_STREAM_AVC;
    const ZelUint32 layerCount = avc ? 1 : 2;
    ZelH264EncSLyrCfg layers[2];
    // One entry more than there are layers, so the list ends with a null, as the list from
    // CurrentLayers does.
    const ZelH264EncSLyrCfg *layerList[3] = {};
    for (ZelUint32 s = 0; s < layerCount; s++)
    {
        ZelH264EncSLyrCfgConstructDefault(&layers[s]);
        ZelH264EncSLyrCfgSetSpatialRatio(&layers[s], 1);
        if (avc)
            ZelH264EncSLyrCfgSetTemporalMode(&layers[s], 1);
        layerList[s] = &layers[s];
    }
    ZelUint32 status = 0;
    if (ZelH264EncoderConstructLayers(&p->encoder, allocator, &cfg, layerList, &status) == nullptr)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error constructing the encoder: %s (Err #%d)", ZelH264ErrorGetName(status),
                   (int)status);
        ZelH264SvcEncoderPlugInDestruct(p);
        return nullptr;
    }
    p->encoderBuilt = ZEL_TRUE;
    if (!avc)
    {
        const ZelH264OperatingMode middle = {ZEL_H264_LEVEL_MED, ZEL_H264_LEVEL_MED, ZEL_H264_LEVEL_MED};
        if (!ZelH264EncoderSetOperatingMode(&p->encoder, &middle))
        {
            PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting the operating mode");
            ZelH264SvcEncoderPlugInDestruct(p);
            return nullptr;
        }
    }
    // The encoder asks MeasuredOverhead for the bits that packets added to its output; the
    // plug-in's counters behind it are filled as slices come in and payloads go out.
    ZelH264EncoderSetOverheadCallback(&p->encoder, MeasuredOverhead, p);
    // Every layer above the base predicts from the one below it (base mode,
    // motion, residual and intra texture), so a receiver that lost an upper
    // layer's picture can make it again from the layer below.
    ZelH264EncoderSetInterLayerPrediction(&p->encoder, ZEL_TRUE);
    RegisterGdCallback(p);
    ZelRateTrackerConstruct(&p->inputRate, kSecond, allocator);
    ZelRateTrackerConstruct(&p->encodedRate, kSecond, allocator);
    ZelRateTrackerConstruct(&p->intraRate, kSecond, allocator);
    p->trackersBuilt = ZEL_TRUE;
    // A non-null ops pointer in the head is what Destruct takes as the sign that the head was
    // built, so no separate flag is kept.
    if (ZelCodecInstanceHeadConstruct(&p->base, &kOps, media, owner) == nullptr)
    {
        ZelH264SvcEncoderPlugInDestruct(p);
        return nullptr;
    }
    // A receiver can start only from an IDR frame with its parameter sets, so the first frame has
    // to be one.
    p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
    p->maxPayload = ZEL_SVC_ENCODER_MAX_PAYLOAD;
    p->fec[0] = 1;
    // Units of the upper layers go out in whatever order their threads finish, while the base
    // layer keeps thread order.
    p->freeOrder[1] = p->freeOrder[2] = 1;
    // The RTP timestamp runs on this clock. A format without a clock rate gets the usual video
    // rate of 90000, and a zero here would stop the timestamp.
    p->clockRate = media != nullptr && media->clockRate != 0 ? media->clockRate : 90000;
    p->captureTime = ZelTimeGetCurrentWallClockTime();
    p->previousSampleTime = kNoSample;
    p->sendContext = sendContext;
    // In milliseconds, compared with the average age of the queued frames.
    p->ageThreshold.store(40, std::memory_order_relaxed);
    if (!ZelThreadStart(&p->thread))
    {
        ZelH264SvcEncoderPlugInDestruct(p);
        return nullptr;
    }
    PLUGIN_LOG(ZEL_LOG_LEVEL_INFO, "source %u", sourceType);
    return p;
}

// Takes down what was built, in an order that matters: the encoder thread ends first, as it uses
// everything else, then the queue, the encoder and the held slices with their lock. It serves
// complete plug-ins as well as those that construction gave up on.
void ZelH264SvcEncoderPlugInDestruct(ZelH264SvcEncoderPlugIn *p)
{
    const ZelBool headBuilt = p->base.ops != nullptr;
    // The encoder thread may be blocked on the queue; without the stop it would not end and its
    // destruction could not finish.
    if (p->queueBuilt)
        ZelQueueStop(&p->queue);
    if (p->threadBuilt)
        ZelThreadDestruct(&p->thread);
    p->threadBuilt = ZEL_FALSE;
    if (p->queueBuilt)
    {
        // Frees frames the thread did not take, for example when it was never started.
        DropQueued(p);
        ZelQueueDestruct(&p->queue);
    }
    p->queueBuilt = ZEL_FALSE;
    if (p->encoderBuilt)
        ZelH264EncoderDestruct(&p->encoder);
    p->encoderBuilt = ZEL_FALSE;
    if (p->lockBuilt)
    {
        // Called without the lock: the encoder and its thread are gone, so no callback can touch
        // the lists any more. It needs the allocator but not the encoder.
        DropHeld(p);
        ZelMutexDestruct(&p->lock);
    }
    p->lockBuilt = ZEL_FALSE;
    ZelPaceDestruct(&p->pace);
    if (p->trackersBuilt)
    {
        ZelRateTrackerDestruct(&p->inputRate);
        ZelRateTrackerDestruct(&p->encodedRate);
        ZelRateTrackerDestruct(&p->intraRate);
    }
    p->trackersBuilt = ZEL_FALSE;
    if (headBuilt)
        ZelCodecInstanceHeadDestruct(&p->base);
    p->base.ops = nullptr;
}

// Takes one video frame. False means the frame could not be converted, stored or queued. True
// means it was accepted, not that it was encoded: it can still be skipped for its age, fail in the
// encoder or be discarded by a pause.
ZelBool ZelH264SvcEncoderPlugInSendFrame(const ZelMediaSample *sample, ZelH264SvcEncoderPlugIn *p, ZelBool nonBlocking)
{
    const ZelVideoFrame *frame = (const ZelVideoFrame *)sample;
    if (p->directMode.load(std::memory_order_relaxed))
    {
        ZelYuv420Image image;
        if (!ImageOfFrame(p, frame, &image))
        {
            char name[8] = {};
            PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to convert video frame with format: %s",
                       ZelMediaFormatGetName(&frame->sample.format, name));
            return ZEL_FALSE;
        }
        // Encodes at once on the caller's thread with an age of 0, past the queue and its age
        // check. The pause test below does not apply either.
        EncodeSample(p, &image, frame->aspectNumerator, frame->aspectDenominator, frame->presentationTime,
                     frame->elapsedTime, 0, ZelTimeGetCurrentMonotonicTime());
        ZelYuv420ImageDestruct(&image);
        return ZEL_TRUE;
    }
    if (p->sourceType == 2 && p->paused.load(std::memory_order_relaxed))
    {
        // A pause also discards the frames still waiting, so that no old picture is encoded when
        // the source resumes. The new frame is reported as taken, since dropping it is intended.
        DropQueued(p);
        return ZEL_TRUE;
    }
    QueuedFrame *entry = (QueuedFrame *)ZelAllocatorAllocate(p->allocator, sizeof(QueuedFrame));
    if (entry == nullptr)
        return ZEL_FALSE;
    if (!ImageOfFrame(p, frame, &entry->image))
    {
        ZelAllocatorDeallocate(p->allocator, entry, sizeof(QueuedFrame));
        return ZEL_FALSE;
    }
    entry->wallClock = frame->presentationTime;
    entry->sampleTime = frame->elapsedTime;
    entry->parNumerator = frame->aspectNumerator;
    entry->parDenominator = frame->aspectDenominator;
    // Taken before the push, so time spent waiting for room in the queue counts towards the
    // frame's age.
    entry->pushTime = ZelTimeGetCurrentMonotonicTime();
    const ZelBool pushed = nonBlocking ? ZelQueueTryPush(&p->queue, entry) : ZelQueuePush(&p->queue, entry);
    // Once pushed, the entry belongs to the encoder thread and must not be touched here; if the
    // push failed it is still ours to free.
    if (!pushed)
    {
        FreeQueued(p, entry);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelH264SvcEncoderPlugInProcessFir(ZelH264SvcEncoderPlugIn *p)
{
    ZelMutexLock(&p->lock);
    const ZelUint32 rate = ZelRateTrackerGetRate(&p->intraRate, ZelTimeGetCurrentMonotonicTime());
    // An IDR frame coded within the tracker's one-second window already answers the receiver, so a
    // request so soon after it is ignored. This keeps many receivers asking together from causing
    // a run of large frames. A request already pending is simply set again.
    if (p->intraRequest != ZEL_SVC_ENCODER_INTRA_REQUESTED && rate != 0)
        PLUGIN_LOG(ZEL_LOG_LEVEL_WARNING, "Ignoring FIR: current I frame rate %lu is >= max rate %d",
                   (unsigned long)rate, 1);
    else
        p->intraRequest = ZEL_SVC_ENCODER_INTRA_REQUESTED;
    ZelMutexUnlock(&p->lock);
}

namespace
{
// The number of coded spatial layers, read under the encoder's lock (another
// thread's configuration change may be rebuilding the layers).
ZelUint32 LayerCount(ZelH264SvcEncoderPlugIn *p)
{
    ZelMutexLock(&p->encoder.lock);
    const ZelUint32 n = ZelH264EncoderGetNumSpatialLayers(&p->encoder);
    ZelMutexUnlock(&p->encoder.lock);
    return n;
}

// The coded layers' records as a null-ended list, for a change that keeps them.
void CurrentLayers(ZelH264SvcEncoderPlugIn *p, ZelH264EncSLyrCfg *layers, const ZelH264EncSLyrCfg **list)
{
    // The list points into the layers array, so both must live until the change is made. The list
    // needs one entry more than the most layers possible, for the null at its end.
    const ZelUint32 n = ZelH264EncoderGetSLyrCfgs(&p->encoder, layers, ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS);
    for (ZelUint32 s = 0; s < n; s++)
        list[s] = &layers[s];
    list[n] = nullptr;
}
}  // namespace

// The one-layer form: wraps the record in a null-ended list and follows the same path.
ZelBool ZelH264SvcEncoderPlugInSetParams(ZelH264SvcEncoderPlugIn *p, const ZelH264EncCfg *cfg,
                                         const ZelH264EncSLyrCfg *layerCfg)
{
    const ZelH264EncSLyrCfg *const layers[2] = {layerCfg, nullptr};
    return ZelH264SvcEncoderPlugInSetParamsLayers(p, cfg, layers);
}

// The common path for configuration changes: set the encoder, refresh the packet overheads,
// register the degradation callback again and tell PACE. It takes the encoder's lock along the
// way, so it must be called without the plug-in lock. The layer list ends with a null and needs at
// least one record.
ZelBool ZelH264SvcEncoderPlugInSetParamsLayers(ZelH264SvcEncoderPlugIn *p, const ZelH264EncCfg *cfg,
                                               const ZelH264EncSLyrCfg *const *layerCfgs)
{
    if (layerCfgs == nullptr || layerCfgs[0] == nullptr)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting encoder configuration: no spatial layer");
        return ZEL_FALSE;
    }
    // An AVC stream has no layers to scale.
    if (layerCfgs[1] != nullptr &&
        __atomic_load_n(&p->streamType, __ATOMIC_RELAXED) == ZEL_SVC_ENCODER_STREAM_AVC)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting encoder configuration: an AVC stream has one spatial layer");
        return ZEL_FALSE;
    }
    ZelBool rebuilt = ZEL_FALSE;
    const ZelUint32 result = ZelH264EncoderSetEncCfgs(&p->encoder, cfg, layerCfgs, &rebuilt);
    if (result != ZEL_H264_OK)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting encoder configuration: %s (Err #%d)",
                   ZelH264ErrorGetName(result), (int)result);
        return ZEL_FALSE;
    }
    // The overheads are set per layer, so a change in the number of layers needs them set again
    // before the next frame.
    if (!ZelH264SvcEncoderPlugInUpdatePacketOverhead(p))
        return ZEL_FALSE;
    RegisterGdCallback(p);
    // A rebuilt encoder starts PACE's measurements again.
    ZelPaceSetEncoderParams(&p->pace, cfg->width, cfg->height, p->encoder.frameRate.load(std::memory_order_relaxed),
                            LayerCount(p), &cfg->operatingMode, rebuilt);
    return ZEL_TRUE;
}

// Tells the encoder how many bits of packet framing to expect for each layer and temporal level.
// The index runs over the quality layers of all spatial layers in turn. Two spatial layers with
// one quality layer each give 65 * 8 = 520 bits at index 0 and 59 * 8 = 472 at index 1; an AVC
// stream gives 48 * 8 = 384.
ZelBool ZelH264SvcEncoderPlugInUpdatePacketOverhead(ZelH264SvcEncoderPlugIn *p)
{
    ZelH264EncSLyrCfg layers[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
    const ZelUint32 n = ZelH264EncoderGetSLyrCfgs(&p->encoder, layers, ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS);
    ZelUint32 sqLayers = 0;
    for (ZelUint32 s = 0; s < n; s++)
        sqLayers += layers[s].numQLyr;
    const ZelBool avc = p->streamType == ZEL_SVC_ENCODER_STREAM_AVC;
    for (ZelUint32 sq = 0; sq < sqLayers; sq++)
    {
        const ZelUint32 bytes = avc ? 48u : sq == 0 ? 65u : 59u;
        for (ZelUint32 t = 0; t < 4; t++)
        {
            const ZelUint32 result = ZelH264EncoderSetNominalPacketOverhead(&p->encoder, sq, t, bytes * 8);
            if (result != ZEL_H264_OK)
            {
                PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR,
                           "Error setting nominal packet overhead for sqlyr %u, tlyr %u to %u: %s (Err #%d)", sq, t,
                           bytes * 8, ZelH264ErrorGetName(result), (int)result);
                return ZEL_FALSE;
            }
        }
    }
    return ZEL_TRUE;
}

ZelBool ZelH264SvcEncoderPlugInSetFrameDimensions(ZelH264SvcEncoderPlugIn *p, ZelUint32 width, ZelUint32 height,
                                                  ZelUint32 parNumerator, ZelUint32 parDenominator)
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layers[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
    const ZelH264EncSLyrCfg *list[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS + 1] = {};
    ZelH264EncoderGetEncCfg(&p->encoder, &cfg);
    CurrentLayers(p, layers, list);
    // A zero width or height is turned into the encoder's own size error, so it shares the one
    // error path below.
    const ZelUint32 result = width == 0 || height == 0 ? (ZelUint32)ZEL_H264_ERR_INVALID_SIZE : ZelH264EncCfgSetSize(&cfg, width, height);
    if (result != ZEL_H264_OK)
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting encoder resolution: %s (Err #%d)", ZelH264ErrorGetName(result),
                   (int)result);
        return ZEL_FALSE;
    }
    ZelH264EncCfgSetSar(&cfg, (ZelUint16)parNumerator, (ZelUint16)parDenominator);
    // Frames still waiting have the former size. If one were encoded after the change,
    // EncodeSample would set the encoder back to that size, so they are dropped first.
    DropQueued(p);
    return ZelH264SvcEncoderPlugInSetParamsLayers(p, &cfg, list);
}

ZelBool ZelH264SvcEncoderPlugInSetNumThreads(ZelH264SvcEncoderPlugIn *p, ZelUint32 count)
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layers[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
    const ZelH264EncSLyrCfg *list[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS + 1] = {};
    ZelH264EncoderGetEncCfg(&p->encoder, &cfg);
    CurrentLayers(p, layers, list);
    // Only the thread limit changes; the current configuration and layers are read and given back
    // unchanged with it.
    ZelH264EncCfgSetMaxNumThreads(&cfg, count);
    return ZelH264SvcEncoderPlugInSetParamsLayers(p, &cfg, list);
}

void ZelH264SvcEncoderPlugInSetAgeThreshold(ZelH264SvcEncoderPlugIn *p, ZelUint32 ms)
{
    p->ageThreshold.store(ms, std::memory_order_relaxed);
}

ZelUint32 ZelH264SvcEncoderPlugInGetAgeThreshold(ZelH264SvcEncoderPlugIn *p)
{
    return p->ageThreshold.load(std::memory_order_relaxed);
}

void ZelH264SvcEncoderPlugInSetDirectMode(ZelH264SvcEncoderPlugIn *p, ZelBool on)
{
    // Checked for each frame sent. The encoder thread keeps running in direct mode and still works
    // off the frames queued before the switch.
    p->directMode.store(on ? 1 : 0, std::memory_order_relaxed);
}

ZelUint32 ZelH264SvcEncoderPlugInGetCodecVersion(ZelH264SvcEncoderPlugIn *p)
{
    return ZelH264EncoderGetCodecVersion(&p->encoder);
}

void ZelH264SvcEncoderPlugInSetEncodedFrameListener(ZelH264SvcEncoderPlugIn *p, ZelH264EncodedFrameListener listener,
                                                    void *userData)
{
    // The function and its data change together under the lock, so EncodeSample cannot pair a new
    // listener with the old data.
    ZelMutexLock(&p->lock);
    p->listener = listener;
    p->listenerData = userData;
    ZelMutexUnlock(&p->lock);
}

ZelUint32 ZelH264SvcEncoderPlugInGetFrameRate(ZelH264SvcEncoderPlugIn *p)
{
    // An input that has stopped reports 0, although the encoder still remembers its last rate.
    if (ZelRateTrackerGetRate(&p->inputRate, ZelTimeGetCurrentMonotonicTime()) == 0)
        return 0;
    return p->encoder.frameRate.load(std::memory_order_relaxed);
}

ZelUint32 ZelH264SvcEncoderPlugInGetEncodedFrameRate(ZelH264SvcEncoderPlugIn *p)
{
    return ZelRateTrackerGetRate(&p->encodedRate, ZelTimeGetCurrentMonotonicTime());
}

// Sends a unit given by the caller through the same packet code as the encoder's output, without
// an encoding call. The caller keeps the bytes, and the thread ordering is passed over, so the
// units must come in sending order. Each access unit has to begin with a sequence parameter set,
// which is what clears the state of the one before.
void ZelH264SvcEncoderPlugInPacketise(ZelH264SvcEncoderPlugIn *p, const ZelUint8 *nal, ZelUint32 length,
                                      ZelUint32 layer, ZelBool lastOfThread)
{
    ZelH264EncOutputBuffer buffer = {(ZelUint8 *)nal, length, length, nullptr};
    ZelMutexLock(&p->lock);
    const ZelUint32 type = length > 0 ? (nal[0] & 0x1F) : 0;
    if (type == 7)
    {
        // A new access unit of the measured sequence.
        memset(p->firstPacketSent, 0, sizeof(p->firstPacketSent));
        p->lastSliceSent = 0;
        memset(p->layerSlicesDone, 0, sizeof(p->layerSlicesDone));
        p->intraUnitCount = 0;
        p->intraUnitBytes = 0;
        p->heldCount = 0;
        p->heldBytes = 0;
    }
    ProcessSlice(p, &buffer, layer, lastOfThread);
    ZelMutexUnlock(&p->lock);
}

void ZelH264SvcEncoderPlugInEnablePace(ZelH264SvcEncoderPlugIn *p)
{
    // The plug-in lock is taken before PACE's own, the order used wherever both are held.
    // Reversing it anywhere could leave two threads waiting for each other.
    ZelMutexLock(&p->lock);
    ZelPaceSetEnabled(&p->pace, ZEL_TRUE);
    ZelMutexUnlock(&p->lock);
}

void ZelH264SvcEncoderPlugInDisablePace(ZelH264SvcEncoderPlugIn *p)
{
    ZelMutexLock(&p->lock);
    ZelPaceSetEnabled(&p->pace, ZEL_FALSE);
    ZelMutexUnlock(&p->lock);
}

void ZelH264SvcEncoderPlugInSetPaceListener(ZelH264SvcEncoderPlugIn *p, ZelPaceListener listener)
{
    ZelMutexLock(&p->lock);
    ZelPaceSetListener(&p->pace, listener);
    ZelMutexUnlock(&p->lock);
}

void ZelH264SvcEncoderPlugInSetPaceListenerData(ZelH264SvcEncoderPlugIn *p, void *data)
{
    ZelMutexLock(&p->lock);
    ZelPaceSetListenerData(&p->pace, data);
    ZelMutexUnlock(&p->lock);
}

void ZelH264SvcEncoderPlugInSetPaceThreshLevel(ZelH264SvcEncoderPlugIn *p, ZelUint32 level)
{
    ZelMutexLock(&p->lock);
    ZelPaceSetThreshLevel(&p->pace, level);
    ZelMutexUnlock(&p->lock);
}

void ZelH264SvcEncoderPlugInSetMaxNumberOfFrameRatePoints(ZelH264SvcEncoderPlugIn *p, ZelUint32 count)
{
    // PACE's own lock is enough here, as no state of the plug-in is involved; the same holds for
    // the low-rate HD mode below.
    ZelPaceSetMaxNumberOfFrameRatePoints(&p->pace, count);
}

void ZelH264SvcEncoderPlugInSetLowRateHdMode(ZelH264SvcEncoderPlugIn *p, ZelBool on)
{
    ZelPaceSetLowRateHdMode(&p->pace, on);
}

void ZelH264SvcEncoderPlugInSetSingleResolutionMode(ZelH264SvcEncoderPlugIn *p, ZelBool on)
{
    ZelMutexLock(&p->lock);
    ZelPaceSetSingleResolutionMode(&p->pace, on);
    ZelMutexUnlock(&p->lock);
}

void ZelH264SvcEncoderPlugInSetMaxInputParams(ZelH264SvcEncoderPlugIn *p, ZelUint32 width, ZelUint32 height,
                                              ZelUint32 frameRate)
{
    ZelMutexLock(&p->lock);
    ZelPaceSetMaxInputParams(&p->pace, width, height, frameRate);
    ZelMutexUnlock(&p->lock);
}

// Changes the operating mode alone and then reports the resulting size, rate and layer count to
// PACE. The layer count is read back from the encoder afterwards, because the mode can change it.
// Call it without the plug-in lock, since the encoder's lock is taken inside.
ZelBool ZelH264SvcEncoderPlugInSetOperatingMode(ZelH264SvcEncoderPlugIn *p, const ZelH264OperatingMode *mode)
{
    if (mode == nullptr || !ZelH264EncoderSetOperatingMode(&p->encoder, mode))
    {
        PLUGIN_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting the operating mode");
        return ZEL_FALSE;
    }
    RegisterGdCallback(p);
    ZelH264EncCfg cfg;
    ZelH264EncoderGetEncCfg(&p->encoder, &cfg);
    // The false at the end keeps PACE's hysteresis running, where a rebuilt encoder in
    // SetParamsLayers restarts it.
    ZelPaceSetEncoderParams(&p->pace, cfg.width, cfg.height, p->encoder.frameRate.load(std::memory_order_relaxed),
                            LayerCount(p), mode, ZEL_FALSE);
    return ZEL_TRUE;
}

// Passes a degradation signal from the encoder on to PACE, provided someone listens; without a
// listener the signal is dropped. It runs on the encoder's side and takes the plug-in lock, then
// PACE's.
void ZelH264SvcEncoderPlugInOnGdEvent(const ZelH264GdResolutionSignal *signal, void *plugIn)
{
    ZelH264SvcEncoderPlugIn *p = (ZelH264SvcEncoderPlugIn *)plugIn;
    ZelMutexLock(&p->lock);
    ZelMutexLock(&p->pace.lock);
    const ZelBool listening = p->pace.listener != nullptr;
    ZelMutexUnlock(&p->pace.lock);
    if (listening)
    {
        const ZelUint32 size[2] = {signal->width, signal->height};
        // The signal brings a single size, so it serves as both the first and the second pair of
        // values.
        ZelPaceSetGdParams(&p->pace, signal->signal, size, size);
    }
    ZelMutexUnlock(&p->lock);
}

namespace
{
ZelBool Accepted(ZelUint32 result)
{
    return result == ZEL_H264_OK ? ZEL_TRUE : ZEL_FALSE;
}
}  // namespace

ZelBool ZelH264SvcEncoderPlugInSetGdTopLayerMode(ZelH264SvcEncoderPlugIn *p, ZelUint32 mode)
{
    return Accepted(ZelH264EncoderSetGdTopLayerMode(&p->encoder, mode));
}

ZelBool ZelH264SvcEncoderPlugInSetGdLowestTemporalLevel(ZelH264SvcEncoderPlugIn *p, ZelUint32 level)
{
    return Accepted(ZelH264EncoderSetGdLowestTemporalLevel(&p->encoder, level));
}

ZelBool ZelH264SvcEncoderPlugInSetGdMiddleQp(ZelH264SvcEncoderPlugIn *p, ZelUint32 index, ZelUint32 qp)
{
    // The index is checked first, so one outside 0 to 3 returns false without reaching the
    // encoder. The two setters below follow the same rule.
    return index < 4 && Accepted(ZelH264EncoderSetGdMiddleQp(&p->encoder, index, qp));
}

ZelBool ZelH264SvcEncoderPlugInSetGdHighQp(ZelH264SvcEncoderPlugIn *p, ZelUint32 index, ZelUint32 qp)
{
    return index < 4 && Accepted(ZelH264EncoderSetGdHighQp(&p->encoder, index, qp));
}

ZelBool ZelH264SvcEncoderPlugInSetGdLowQp(ZelH264SvcEncoderPlugIn *p, ZelUint32 index, ZelUint32 qp)
{
    return index < 4 && Accepted(ZelH264EncoderSetGdLowQp(&p->encoder, index, qp));
}

ZelBool ZelH264SvcEncoderPlugInSetAtbaMaxRatio(ZelH264SvcEncoderPlugIn *p, ZelUint32 layer, ZelUint32 percent)
{
    // Layers 0 to 5 are passed on, six in all, against the four entries of the quantiser setters
    // above.
    return layer <= 5 && Accepted(ZelH264EncoderSetAtbaMaxRatio(&p->encoder, layer, percent));
}
