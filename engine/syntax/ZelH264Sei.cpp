/*
 * Stores, copies, writes and parses the SEI messages of an SVC stream: user data, scalability
 * information, layers not present, scalable nesting and the TL0 index. Writers put the payload
 * size (except for nesting) and the payload; for the two variable-length layer messages one size
 * byte is reserved and filled in once the length is known. Receiving starts with a scan that lists
 * the payload types, then a second call walks to one message by index and hands a reader confined
 * to its payload to the matching parser. Scalability records own their layer entries, user data
 * its bytes, through the allocator kept in the record.
 */
#include "ZelH264Sei.h"

#include <assert.h>
#include <string.h>

#include "ZelH264BitWriter.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"


void ZelH264ScalabilityLayerInit(ZelH264ScalabilityLayer *entry, ZelUint32 i)
{
    // Derives default ids from the bits of the position: i = 75 is 1 001 011 in binary, giving
    // quality 1, dependency 1 and temporal 3. ZelH264ScalabilityInfoFill numbers its layers by
    // another formula.
    memset(entry, 0, sizeof *entry);
    entry->layer_id = (ZelUint16)i;
    entry->temporal_id = (ZelUint8)(i & 7);
    entry->dependency_id = (ZelUint8)((i >> 3) & 7);
    entry->quality_id = (ZelUint8)((i >> 6) & 15);
}

void ZelH264ScalabilityLayerAssign(ZelH264ScalabilityLayer *entry, const ZelH264ScalabilityLayer *source)
{
    // Every field is a bounded scalar or array: the record copies whole.
    if (entry != source)
        *entry = *source;
}

static ZelH264ScalabilityLayer *AllocateEntry(ZelAllocator *allocator)
{
    // The entry comes back without defined contents; each caller initialises, zeroes or overwrites
    // it before it is read.
    return (ZelH264ScalabilityLayer *)ZelAllocatorAllocate(allocator, (ZelUint32)sizeof(ZelH264ScalabilityLayer));
}

static void FreeEntry(ZelAllocator *allocator, ZelH264ScalabilityLayer *entry)
{
    // The size passed has to equal the one used at allocation.
    ZelAllocatorDeallocate(allocator, entry, (ZelUint32)sizeof(ZelH264ScalabilityLayer));
}

static void ClearHeader(ZelH264ScalabilityInfo *info, ZelAllocator *allocator)
{
    // Forgets the entry pointers without freeing them, so it may run just on a record that owns no
    // entries: raw memory, or one whose entries were freed before.
    memset(info, 0, sizeof *info);
    info->allocator = allocator;
}

static void CopyHeader(ZelH264ScalabilityInfo *info, const ZelH264ScalabilityInfo *source)
{
    // The allocator, the entry pointers and entriesAllocated are left out on purpose: they
    // describe what the destination itself owns, and copying them would make two records free the
    // same entries.
    info->temporal_id_nesting_flag = source->temporal_id_nesting_flag;
    info->priority_layer_info_present_flag = source->priority_layer_info_present_flag;
    info->priority_id_setting_flag = source->priority_id_setting_flag;
    info->num_layers_minus1 = source->num_layers_minus1;
    info->pr_num_dId_minus1 = source->pr_num_dId_minus1;
    memcpy(info->pr_dependency_id, source->pr_dependency_id, sizeof info->pr_dependency_id);
    memcpy(info->pr_num_minus1, source->pr_num_minus1, sizeof info->pr_num_minus1);
    memcpy(info->pr_id, source->pr_id, sizeof info->pr_id);
    memcpy(info->pr_profile_level_idc, source->pr_profile_level_idc, sizeof info->pr_profile_level_idc);
    memcpy(info->pr_avg_bitrate, source->pr_avg_bitrate, sizeof info->pr_avg_bitrate);
    memcpy(info->pr_max_bitrate, source->pr_max_bitrate, sizeof info->pr_max_bitrate);
    // The URI up to and including its zero byte (a full buffer without one
    // copies whole).
    size_t uri = strnlen((const char *)source->priority_id_setting_uri, sizeof source->priority_id_setting_uri);
    memcpy(info->priority_id_setting_uri, source->priority_id_setting_uri,
           uri < sizeof info->priority_id_setting_uri ? uri + 1 : uri);
}

ZelBool ZelH264ScalabilityInfoConstruct(ZelH264ScalabilityInfo *info, ZelUint32 n, ZelAllocator *allocator)
{
    // A count out of range returns before the record is touched, so raw memory stays raw and must
    // not be cleared or assigned afterwards.
    if (n == 0 || n > ZEL_H264_MAX_SCALABILITY_LAYERS)
        return ZEL_FALSE;
    ClearHeader(info, allocator);
    for (ZelUint32 i = 0; i < n; i++)
    {
        info->entries[i] = AllocateEntry(allocator);
        if (!info->entries[i])
        {
            // The post-decrement starts at the entry before the failed one and ends after entry 0.
            // The header is then cleared so that no freed pointer stays behind.
            while (i-- > 0)
                FreeEntry(allocator, info->entries[i]);
            ClearHeader(info, allocator);
            return ZEL_FALSE;
        }
        ZelH264ScalabilityLayerInit(info->entries[i], i);
    }
    info->num_layers_minus1 = (ZelUint16)(n - 1);
    info->entriesAllocated = (ZelUint16)n;
    return ZEL_TRUE;
}

// Gives the record at least count entries; the ones added are freed again on
// failure.
static ZelBool EnsureEntries(ZelH264ScalabilityInfo *info, ZelUint32 count)
{
    // Grows but never shrinks. New entries are not initialised, and count must not exceed the size
    // of the entries array; the callers check that or take it from an existing record.
    ZelUint32 first = info->entriesAllocated;
    for (ZelUint32 i = first; i < count; i++)
    {
        info->entries[i] = AllocateEntry(info->allocator);
        if (!info->entries[i])
        {
            while (i-- > first)
            {
                FreeEntry(info->allocator, info->entries[i]);
                // Nulling matters here because the record lives on after the failure, still using
                // the entries it had before.
                info->entries[i] = nullptr;
            }
            return ZEL_FALSE;
        }
    }
    // Raised once all allocations have succeeded, so that entriesAllocated never covers a missing
    // entry.
    if (count > info->entriesAllocated)
        info->entriesAllocated = (ZelUint16)count;
    return ZEL_TRUE;
}

ZelBool ZelH264ScalabilityInfoConstructCopy(ZelH264ScalabilityInfo *info, const ZelH264ScalabilityInfo *source)
{
    // The copy shares the source's allocator, and has to own nothing before the assignment grows
    // it from zero entries.
    ClearHeader(info, source->allocator);
    if (!ZelH264ScalabilityInfoAssign(info, source))
    {
        ClearHeader(info, source->allocator);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelH264ScalabilityInfoAssign(ZelH264ScalabilityInfo *info, const ZelH264ScalabilityInfo *source)
{
    if (info == source)
        return ZEL_TRUE;
    // A source may announce more layers than it has entries, so the copy is limited to those that
    // exist. The announced number is still taken over by CopyHeader, and
    // ZelH264ScalabilityInfoGetLayer returns null for the gap.
    ZelUint32 count = (ZelUint32)source->num_layers_minus1 + 1;
    if (count > source->entriesAllocated)
        count = source->entriesAllocated;
    // The caller logs the failure under its own name.
    if (!EnsureEntries(info, count))
        return ZEL_FALSE;
    CopyHeader(info, source);
    for (ZelUint32 i = 0; i < count; i++)
        ZelH264ScalabilityLayerAssign(info->entries[i], source->entries[i]);
    return ZEL_TRUE;
}

void ZelH264ScalabilityInfoClear(ZelH264ScalabilityInfo *info)
{
    for (ZelUint32 i = 0; i < info->entriesAllocated && i < ZEL_H264_MAX_SCALABILITY_LAYERS; i++)
        if (info->entries[i])
        {
            FreeEntry(info->allocator, info->entries[i]);
            info->entries[i] = nullptr;
        }
    // With entriesAllocated at 0 a second clear frees nothing. The allocator stays in place, so
    // the record can grow again through an assignment or a parse.
    info->num_layers_minus1 = 0;
    info->entriesAllocated = 0;
}

ZelUint32 ZelH264ScalabilityInfoGetNumLayers(const ZelH264ScalabilityInfo *info)
{
    // The count is stored minus one, so an existing record reports at least 1; 0 stands for no
    // record.
    return info ? (ZelUint32)info->num_layers_minus1 + 1 : 0;
}

const ZelH264ScalabilityLayer *ZelH264ScalabilityInfoGetLayer(const ZelH264ScalabilityInfo *info, ZelUint32 i)
{
    // Both limits are needed: the announced count can exceed the allocated entries, and after
    // shrinking the allocated entries can exceed the count.
    if (!info || i > info->num_layers_minus1 || i >= info->entriesAllocated)
        return nullptr;
    return info->entries[i];
}

const ZelH264ScalabilityLayer *ZelH264ScalabilityInfoFindLayer(const ZelH264ScalabilityInfo *info, ZelUint32 layerId)
{
    // Linear search in which the first match wins if an id occurs twice. A null record has zero
    // layers, so the loop does not run.
    for (ZelUint32 i = 0; i < ZelH264ScalabilityInfoGetNumLayers(info); i++)
    {
        const ZelH264ScalabilityLayer *entry = ZelH264ScalabilityInfoGetLayer(info, i);
        if (entry && entry->layer_id == layerId)
            return entry;
    }
    return nullptr;
}

const ZelH264ScalabilityLayer *ZelH264ScalabilityInfoFindLayerTdq(const ZelH264ScalabilityInfo *info,
                                                                  ZelUint32 temporalId, ZelUint32 dependencyId,
                                                                  ZelUint32 qualityId)
{
    // Compares the three stored ids and does not look at layer_id, so it works for either way of
    // numbering the layers.
    for (ZelUint32 i = 0; i < ZelH264ScalabilityInfoGetNumLayers(info); i++)
    {
        const ZelH264ScalabilityLayer *entry = ZelH264ScalabilityInfoGetLayer(info, i);
        if (entry && entry->temporal_id == temporalId && entry->dependency_id == dependencyId &&
            entry->quality_id == qualityId)
            return entry;
    }
    return nullptr;
}

ZelBool ZelH264ScalabilityInfoSetNumLayers(ZelH264ScalabilityInfo *info, ZelUint32 n)
{
    if (!info || n == 0 || n > ZEL_H264_MAX_SCALABILITY_LAYERS)
        return ZEL_FALSE;
    // Only entries allocated by this call get the default ids. Going from 4 layers to 2 and back
    // to 3 brings the third entry back with its old values.
    ZelUint32 first = info->entriesAllocated;
    if (!EnsureEntries(info, n))
        return ZEL_FALSE;
    for (ZelUint32 i = first; i < n; i++)
        ZelH264ScalabilityLayerInit(info->entries[i], i);
    info->num_layers_minus1 = (ZelUint16)(n - 1);
    return ZEL_TRUE;
}

ZelBool ZelH264LayersNotPresentSetCount(ZelH264LayersNotPresent *record, ZelUint32 count)
{
    // Changes the count alone. When raising it, the caller has to fill in the added ids; a refused
    // count leaves the record as it was.
    if (count > ZEL_H264_MAX_LAYERS_NOT_PRESENT)
        return ZEL_FALSE;
    record->num_layers = (ZelUint16)count;
    return ZEL_TRUE;
}

ZelBool ZelH264LayersNotPresentInit(ZelH264LayersNotPresent *record, ZelUint32 count, const ZelUint16 *ids)
{
    if (!ZelH264LayersNotPresentSetCount(record, count))
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < count; i++)
        record->layer_id[i] = ids[i];
    return ZEL_TRUE;
}

void ZelH264LayersNotPresentAssign(ZelH264LayersNotPresent *record, const ZelH264LayersNotPresent *source)
{
    // A count beyond the array is cut down rather than refused, and ids past the copied ones keep
    // their previous values in the destination.
    ZelUint32 count = source->num_layers;
    if (count > ZEL_H264_MAX_LAYERS_NOT_PRESENT)
        count = ZEL_H264_MAX_LAYERS_NOT_PRESENT;
    record->num_layers = (ZelUint16)count;
    memcpy(record->layer_id, source->layer_id, count * sizeof record->layer_id[0]);
}

ZelBool ZelH264LayersNotPresentContains(const ZelH264LayersNotPresent *record, ZelUint32 layerId)
{
    // The second bound keeps the scan inside the array even if num_layers was set directly to
    // something larger.
    for (ZelUint32 i = 0; i < record->num_layers && i < ZEL_H264_MAX_LAYERS_NOT_PRESENT; i++)
        if (record->layer_id[i] == layerId)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// User data (payloadType 5) --------------------------------------------------------------------

void ZelH264UserDataConstruct(ZelH264UserData *record, ZelAllocator *allocator)
{
    // Expects raw memory or a released record: a buffer still held would be forgotten, not freed.
    memset(record, 0, sizeof *record);
    record->allocator = allocator;
}

ZelH264UserData *ZelH264UserDataConstructCopy(ZelH264UserData *record, const ZelUint8 *uuid, const ZelUint8 *bytes,
                                              ZelUint32 length, ZelAllocator *allocator)
{
    ZelH264UserDataConstruct(record, allocator);
    // Without a uuid the field stays all zero from the construction above. Without bytes the
    // buffer is allocated but not filled, leaving the caller to write it.
    if (uuid)
        memcpy(record->uuid_iso_iec_11578, uuid, sizeof record->uuid_iso_iec_11578);
    if (length > 0)
    {
        record->data = (ZelUint8 *)ZelAllocatorAllocate(allocator, length);
        // The record is then still a valid empty one with capacity 0, so destructing it does
        // nothing.
        if (!record->data)
            return nullptr;
        record->capacity = length;
        if (bytes)
            memcpy(record->data, bytes, length);
    }
    record->length = length;
    return record;
}

static void UserDataRelease(ZelH264UserData *record)
{
    // Freed with capacity, the size that was allocated; length can be smaller when a buffer is
    // reused.
    if (record->data)
        ZelAllocatorDeallocate(record->allocator, record->data, record->capacity);
    record->data = nullptr;
    record->capacity = 0;
    record->length = 0;
}

// Room for at least length bytes; the old bytes are not kept.
static ZelBool UserDataReserve(ZelH264UserData *record, ZelUint32 length)
{
    if (record->capacity >= length)
        return ZEL_TRUE;
    // Releasing first avoids holding both buffers at once, at the price that a failed allocation
    // leaves the record empty. On success the caller still has to set length.
    UserDataRelease(record);
    record->data = (ZelUint8 *)ZelAllocatorAllocate(record->allocator, length);
    if (!record->data)
        return ZEL_FALSE;
    record->capacity = length;
    return ZEL_TRUE;
}

ZelBool ZelH264UserDataAssign(ZelH264UserData *record, const ZelH264UserData *source)
{
    if (record == source)
        return ZEL_TRUE;
    // Reserves the source's capacity when that is larger, so the copy can take in later as much as
    // the source could without allocating again.
    if (!UserDataReserve(record, source->capacity > source->length ? source->capacity : source->length))
        return ZEL_FALSE;
    memcpy(record->uuid_iso_iec_11578, source->uuid_iso_iec_11578, sizeof record->uuid_iso_iec_11578);
    if (source->length > 0)
        memcpy(record->data, source->data, source->length);
    record->length = source->length;
    return ZEL_TRUE;
}

void ZelH264UserDataDestruct(ZelH264UserData *record)
{
    UserDataRelease(record);
}

ZelUint32 ZelH264UserDataWrite(const ZelH264UserData *record, ZelH264BitReader *writer)
{
    ZelUint32 size = record->length + 16;
    // Keeps the payload at 254 bytes or less, so that one size byte is enough; 255 would already
    // need two, FF 00. The longest data is therefore 238 bytes.
    if (record->length > 254 - 16)
        return 0;
    ZelH264BitWriterPutBits(writer, size, 8);
    for (ZelUint32 i = 0; i < 16; i++)
        ZelH264BitWriterPutBits(writer, record->uuid_iso_iec_11578[i], 8);
    for (ZelUint32 i = 0; i < record->length; i++)
        ZelH264BitWriterPutBits(writer, record->data[i], 8);
    // In bytes and without the size byte, unlike the parser below, which returns bits.
    return size;
}

ZelUint32 ZelH264UserDataParse(ZelH264UserData *record, ZelH264BitReader *reader, ZelUint32 payloadSize)
{
    // The 16 bytes of the uuid are mandatory, so a smaller size would make the subtraction below
    // wrap. A size of 20 gives 4 data bytes and a result of 160 bits.
    if (payloadSize < 16 || payloadSize > ZEL_H264_MAX_NAL_BYTES)
        return 0;
    ZelUint32 length = payloadSize - 16;
    // The size comes from the stream, but the check above has bounded what can be requested here.
    if (!UserDataReserve(record, length))
        return 0;
    for (ZelUint32 i = 0; i < 16; i++)
        record->uuid_iso_iec_11578[i] = (ZelUint8)ZelH264BitReaderReadBits(reader, 8);
    for (ZelUint32 i = 0; i < length; i++)
        record->data[i] = (ZelUint8)ZelH264BitReaderReadBits(reader, 8);
    record->length = length;
    return 8 * payloadSize;
}

// Payload framing ------------------------------------------------------------------------------

// The sei_payload alignment: a 1 bit and zeros to the boundary when not
// aligned.
static ZelUint32 PayloadAlign(ZelH264BitReader *writer)
{
    // At bitInByte 3 this puts a 1 and four zeros, 5 bits in all.
    if (writer->bitInByte == 0)
        return 0;
    return ZelH264BitWriterPutBits(writer, 1, 1) + ZelH264BitWriterAlign(writer, 8, ZEL_FALSE);
}

static ZelUint32 BeginSizedPayload(ZelH264BitReader *writer)
{
    // The size byte has to sit on a byte boundary, because EndSizedPayload patches it directly in
    // the buffer. An index is returned as the handle it needs for that.
    ZelH264BitWriterAlign(writer, 8, ZEL_FALSE);
    ZelUint32 sizeAt = writer->byteIndex;
    ZelH264BitWriterPutBits(writer, 0, 8);
    return sizeAt;
}

// Aligns the payload and fills in its size, s bytes written as floor(s / 255)
// bytes 0xFF and s mod 255; one size byte was reserved, so a payload of 255
// bytes or more first moves up to make room. Returns the bits of the size
// bytes and the payload.
static ZelUint32 EndSizedPayload(ZelH264BitReader *writer, ZelUint32 sizeAt)
{
    PayloadAlign(writer);
    // The subtracted 1 is the reserved size byte. A payload of 600 bytes gives extra = 2 and the
    // size bytes FF FF 5A (600 − 510 = 90); exactly 255 bytes give FF 00.
    ZelUint32 s = writer->byteIndex - sizeAt - 1;
    ZelUint32 extra = s / 255;
    if (extra > 0)
    {
        ZelUint32 from = sizeAt + 1;
        // All buffer accesses below are cut off at the capacity, while the position and the
        // returned size go on counting as if everything had fitted.
        if (from + extra < writer->capacity)
        {
            ZelUint32 count = s;
            if (from + extra + count > writer->capacity)
                count = writer->capacity - from - extra;
            // Source and destination overlap whenever the payload is longer than the shift, hence
            // memmove.
            memmove(writer->data + from + extra, writer->data + from, count);
        }
        // The write position follows the payload, so the next message starts behind the moved
        // bytes.
        ZelH264BitReaderSetPosition(writer, writer->bitPosition + 8 * extra);
    }
    for (ZelUint32 i = 0; i <= extra; i++)
        if (sizeAt + i < writer->capacity)
            writer->data[sizeAt + i] = (ZelUint8)(i < extra ? 0xFF : s % 255);
    return 8 * (s + 1 + extra);
}

static inline void SkipToByte(ZelH264BitReader *reader)
{
    // An aligned reader stays where it is, whereas ZelH264BitReaderByteAlign would skip a whole
    // byte.
    if (reader->bitInByte)
        ZelH264BitReaderSkipBits(reader, 8 - reader->bitInByte);
}

// Scalability information (payloadType 24) -----------------------------------------------------

ZelBool ZelH264ScalabilityInfoFill(ZelH264ScalabilityInfo *info, const ZelH264ScalabilityLayerSource *layers,
                                   ZelUint32 count, ZelUint32 frameRate)
{
    // Each spatial or quality layer expands to one entry per temporal level: modes 0 and 1 give
    // one, mode 2 gives three, any other mode four. Two layers with modes 1 and 3 make five
    // entries.
    ZelUint32 total = 0;
    for (ZelUint32 l = 0; l < count; l++)
    {
        ZelUint32 mode = layers[l].temporalLayeringMode;
        total += mode <= 1 ? 1 : mode == 2 ? 3 : 4;
    }
    // Nothing is allocated here: the record must already have been constructed or resized with
    // enough entries. The check stands before the first write, so a refusal changes nothing.
    if (total == 0 || total > ZEL_H264_MAX_SCALABILITY_LAYERS || total > info->entriesAllocated)
        return ZEL_FALSE;
    info->temporal_id_nesting_flag = 0;
    info->priority_layer_info_present_flag = 0;
    info->priority_id_setting_flag = 0;
    info->num_layers_minus1 = (ZelUint16)(total - 1);
    ZelUint32 e = 0;
    for (ZelUint32 l = 0; l < count; l++)
    {
        const ZelH264ScalabilityLayerSource *src = &layers[l];
        ZelUint32 mode = src->temporalLayeringMode;
        ZelUint32 n = mode <= 1 ? 1 : mode == 2 ? 3 : 4;
        // The layer id leaves three bits for the temporal level: dependency 1 and quality 2 give
        // dq = 18, and at t = 1 the id is 8 × 18 + 1 = 145.
        ZelUint32 dq = 16u * src->dependencyId + src->qualityId;
        for (ZelUint32 t = 0; t < n; t++, e++)
        {
            ZelH264ScalabilityLayer *entry = info->entries[e];
            // Clears what an earlier fill or parse left, so that the optional groups not set below
            // are signalled as absent.
            memset(entry, 0, sizeof *entry);
            entry->layer_id = (ZelUint16)(8 * dq + t);
            entry->dependency_id = src->dependencyId;
            entry->quality_id = src->qualityId;
            entry->temporal_id = (ZelUint8)t;
            entry->frm_rate_info_present_flag = 1;
            entry->constant_frm_rate_idc = 1;
            // In the standard's unit of frames per 256 seconds: a layer with one temporal level at
            // 30 frames per second gets 7680. Integer division rounds down.
            ZelUint32 rate = t == 0 ? 256 * frameRate / n
                             : t == 1 ? (n < 4 ? 256 * frameRate : 256 * frameRate / 4)
                             : t == 2 ? 512 * frameRate / n
                                      : 256 * frameRate;
            entry->avg_frm_rate = (ZelUint16)rate;
            entry->frm_size_info_present_flag = 1;
            entry->frm_width_in_mbs_minus1 = (ZelUint16)(src->widthInMbs - 1);
            entry->frm_height_in_mbs_minus1 = (ZelUint16)(src->heightInMbs - 1);
            entry->layer_dependency_info_present_flag = 1;
            ZelUint32 deps = 0;
            // The stored delta is one less than the distance, so 0 points at the id just below,
            // the same layer one temporal level lower.
            if (t > 0)
                entry->directly_dependent_layer_id_delta_minus1[deps++] = 0;
            if (l > 0)
                entry->directly_dependent_layer_id_delta_minus1[deps++] = (ZelUint16)(dq - src->referenceDqId - 1);
            entry->num_directly_dependent_layers = (ZelUint16)deps;
            // The set counts stay 0 from the memset. Since each list is written with count + 1
            // values, that sends exactly one id per list.
            entry->parameter_sets_info_present_flag = 1;
            entry->seq_parameter_set_id_delta[0] = src->spsId;
            entry->subset_seq_parameter_set_id_delta[0] = src->spsId;
            entry->pic_parameter_set_id_delta[0] = src->ppsId;
        }
    }
    return ZEL_TRUE;
}

static ZelBool LayerWritable(const ZelH264ScalabilityLayer *entry)
{
    // The record has fields for a single region, so without a grid one region is all that can be
    // written. ParseLayer refuses more for the same reason.
    if (entry->iroi_division_info_present_flag && !entry->iroi_grid_flag && entry->num_rois_minus1 != 0)
        return ZEL_FALSE;
    // Counts are checked just when their present flag is set, because WriteLayer ignores them
    // otherwise.
    if (entry->layer_dependency_info_present_flag && entry->num_directly_dependent_layers > 24)
        return ZEL_FALSE;
    // The lists are written with one value more than the count, so 31 stands for 32 SPS ids and
    // 255 for 256 PPS ids.
    if (entry->parameter_sets_info_present_flag &&
        (entry->num_seq_parameter_sets > 31 || entry->num_subset_seq_parameter_sets > 31 ||
         entry->num_pic_parameter_sets_minus1 > 255))
        return ZEL_FALSE;
    return ZEL_TRUE;
}

static ZelBool InfoWritable(const ZelH264ScalabilityInfo *info)
{
    // Runs before a single bit is put, so a refused record leaves the writer where it was. The
    // second condition makes sure that each announced layer has an allocated entry to write.
    if (info->num_layers_minus1 >= ZEL_H264_MAX_SCALABILITY_LAYERS || info->num_layers_minus1 >= info->entriesAllocated)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i <= info->num_layers_minus1; i++)
        if (!info->entries[i] || !LayerWritable(info->entries[i]))
            return ZEL_FALSE;
    if (info->priority_layer_info_present_flag)
    {
        // Up to three dependency ids with up to two priority entries each; the parser applies the
        // same limits.
        if (info->pr_num_dId_minus1 > 2)
            return ZEL_FALSE;
        for (ZelUint32 i = 0; i <= info->pr_num_dId_minus1; i++)
            if (info->pr_num_minus1[i] > 1)
                return ZEL_FALSE;
    }
    // The write loop for the URI stops at its zero byte and nowhere else, so a buffer without one
    // has to be refused.
    if (info->priority_id_setting_flag &&
        strnlen((const char *)info->priority_id_setting_uri, sizeof info->priority_id_setting_uri) >=
            sizeof info->priority_id_setting_uri)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

// Both macros expect a local named writer. PUT is undefined after the scalability writer and
// defined again further down, while UE stays in force until the TL0 functions end.
#define PUT(value, n) ZelH264BitWriterPutBits(writer, (ZelUint32)(value), (n))
#define UE(value) ZelH264BitWriterWriteUe32(writer, (ZelUint32)(value))

static void WriteLayer(ZelH264BitReader *writer, const ZelH264ScalabilityLayer *e)
{
    // The order and conditions of the fields must match ParseLayer line for line: no field carries
    // a tag, so one bit more or less shifts everything that follows. The entry must have passed
    // LayerWritable, because the counts are used here unchecked.
    UE(e->layer_id);
    PUT(e->priority_id, 6);
    PUT(e->discardable_flag, 1);
    PUT(e->dependency_id, 3);
    PUT(e->quality_id, 4);
    PUT(e->temporal_id, 3);
    PUT(e->sub_pic_layer_flag, 1);
    PUT(e->sub_region_layer_flag, 1);
    PUT(e->iroi_division_info_present_flag, 1);
    PUT(e->profile_level_info_present_flag, 1);
    PUT(e->bitrate_info_present_flag, 1);
    PUT(e->frm_rate_info_present_flag, 1);
    PUT(e->frm_size_info_present_flag, 1);
    PUT(e->layer_dependency_info_present_flag, 1);
    PUT(e->parameter_sets_info_present_flag, 1);
    PUT(e->bitstream_restriction_info_present_flag, 1);
    PUT(e->exact_inter_layer_pred_flag, 1);
    // Present only for sub-picture or region-divided layers; the parser tests the same two flags,
    // both already sent at this point.
    if (e->sub_pic_layer_flag || e->iroi_division_info_present_flag)
        PUT(e->exact_sample_value_match_flag, 1);
    PUT(e->layer_conversion_flag, 1);
    PUT(e->layer_output_flag, 1);
    if (e->profile_level_info_present_flag)
        PUT(e->layer_level_idc, 24);  // two zero profile bytes, then the level
    if (e->bitrate_info_present_flag)
    {
        PUT(e->avg_bitrate, 16);
        PUT(e->max_bitrate_layer, 16);
        PUT(e->max_bitrate_layer_representation, 16);
        PUT(e->max_bitrate_calc_window, 16);
    }
    if (e->frm_rate_info_present_flag)
    {
        PUT(e->constant_frm_rate_idc, 2);
        PUT(e->avg_frm_rate, 16);
    }
    // The frame size also goes out when just the region division is signalled, even if its own
    // flag is 0.
    if (e->frm_size_info_present_flag || e->iroi_division_info_present_flag)
    {
        UE(e->frm_width_in_mbs_minus1);
        UE(e->frm_height_in_mbs_minus1);
    }
    if (e->sub_region_layer_flag)
    {
        UE(e->base_region_layer_id);
        PUT(e->dynamic_rect_flag, 1);
        if (!e->dynamic_rect_flag)
        {
            PUT(e->horizontal_offset, 16);
            PUT(e->vertical_offset, 16);
            PUT(e->region_width, 16);
            PUT(e->region_height, 16);
        }
    }
    if (e->sub_pic_layer_flag)
        UE(e->roi_id);
    if (e->iroi_division_info_present_flag)
    {
        PUT(e->iroi_grid_flag, 1);
        if (e->iroi_grid_flag)
        {
            UE(e->grid_width_in_mbs_minus1);
            UE(e->grid_height_in_mbs_minus1);
        }
        else
        {
            // LayerWritable has made sure this is 0, so the three values below describe the one
            // region announced.
            UE(e->num_rois_minus1);
            UE(e->first_mb_in_roi);
            UE(e->roi_width_in_mbs_minus1);
            UE(e->roi_height_in_mbs_minus1);
        }
    }
    // Either the list itself is sent or a delta naming the layer whose list applies; the parameter
    // sets below follow the same scheme.
    if (e->layer_dependency_info_present_flag)
    {
        UE(e->num_directly_dependent_layers);
        for (ZelUint32 j = 0; j < e->num_directly_dependent_layers; j++)
            UE(e->directly_dependent_layer_id_delta_minus1[j]);
    }
    else
        UE(e->layer_dependency_info_src_layer_id_delta);
    if (e->parameter_sets_info_present_flag)
    {
        // The two SPS lists carry num + 1 values: the receivers of this
        // system read them so.
        UE(e->num_seq_parameter_sets);
        for (ZelUint32 j = 0; j <= e->num_seq_parameter_sets; j++)
            UE(e->seq_parameter_set_id_delta[j]);
        UE(e->num_subset_seq_parameter_sets);
        for (ZelUint32 j = 0; j <= e->num_subset_seq_parameter_sets; j++)
            UE(e->subset_seq_parameter_set_id_delta[j]);
        UE(e->num_pic_parameter_sets_minus1);
        for (ZelUint32 j = 0; j <= e->num_pic_parameter_sets_minus1; j++)
            UE(e->pic_parameter_set_id_delta[j]);
    }
    else
        UE(e->parameter_sets_info_src_layer_id_delta);
    if (e->bitstream_restriction_info_present_flag)
    {
        PUT(e->motion_vectors_over_pic_boundaries_flag, 1);
        UE(e->max_bytes_per_pic_denom);
        UE(e->max_bits_per_mb_denom);
        UE(e->log2_max_mv_length_horizontal);
        UE(e->log2_max_mv_length_vertical);
        UE(e->max_num_reorder_frames);
        UE(e->max_dec_frame_buffering);
    }
    if (e->layer_conversion_flag)
    {
        UE(e->conversion_type_idc);
        for (ZelUint32 j = 0; j < 2; j++)
        {
            PUT(e->rewriting_info_flag[j], 1);
            if (e->rewriting_info_flag[j])
            {
                PUT(e->rewriting_profile_level_idc[j], 24);
                PUT(e->rewriting_avg_bitrate[j], 16);
                PUT(e->rewriting_max_bitrate[j], 16);
            }
        }
    }
}

ZelUint32 ZelH264ScalabilityInfoWrite(ZelH264BitReader *writer, const ZelH264ScalabilityInfo *info)
{
    // A return of 0 means refused and nothing written. The message's payload type is not written
    // here; output starts with the size.
    if (!InfoWritable(info))
        return 0;
    ZelUint32 sizeAt = BeginSizedPayload(writer);
    PUT(info->temporal_id_nesting_flag, 1);
    PUT(info->priority_layer_info_present_flag, 1);
    PUT(info->priority_id_setting_flag, 1);
    UE(info->num_layers_minus1);
    for (ZelUint32 i = 0; i <= info->num_layers_minus1; i++)
        WriteLayer(writer, info->entries[i]);
    if (info->priority_layer_info_present_flag)
    {
        UE(info->pr_num_dId_minus1);
        for (ZelUint32 i = 0; i <= info->pr_num_dId_minus1; i++)
        {
            PUT(info->pr_dependency_id[i], 3);
            UE(info->pr_num_minus1[i]);
            for (ZelUint32 j = 0; j <= info->pr_num_minus1[i]; j++)
            {
                UE(info->pr_id[i][j]);
                PUT(info->pr_profile_level_idc[i][j], 24);
                PUT(info->pr_avg_bitrate[i][j], 16);
                PUT(info->pr_max_bitrate[i][j], 16);
            }
        }
    }
    if (info->priority_id_setting_flag)
    {
        ZelUint32 i = 0;
        do
            PUT(info->priority_id_setting_uri[i], 8);
        while (info->priority_id_setting_uri[i++] != 0);
    }
    // Aligns and patches the size, so it has to come after the last field.
    return EndSizedPayload(writer, sizeAt);
}

#undef PUT

// BITS and FLAG expect a local named reader and stay defined to the end of the file, where the
// scanning code uses BITS again.
#define BITS(n) ZelH264BitReaderReadBits(reader, (n))
#define FLAG() ((ZelUint8)ZelH264BitReaderReadBit(reader))

static ZelUint32 Ue(ZelH264BitReader *reader)
{
    ZelUint32 v;
    ZelH264BitReaderReadUe32(reader, &v);
    return v;
}

static inline ZelUint16 Ue16(ZelH264BitReader *reader)
{
    ZelUint32 v = Ue(reader);
    // Saturates instead of truncating: 65536 becomes 65535, not 0, so an oversized code cannot
    // pass as a small valid number.
    return v > 0xFFFF ? 0xFFFF : (ZelUint16)v;
}

static ZelBool ParseLayer(ZelH264ScalabilityInfo *info, ZelH264ScalabilityLayer *e, ZelH264BitReader *reader)
{
    // Expects the entry zeroed by the caller, since a field whose flag is 0 is not touched here. A
    // false return leaves the entry partly filled.
    e->layer_id = Ue16(reader);
    e->priority_id = (ZelUint8)BITS(6);
    e->discardable_flag = FLAG();
    e->dependency_id = (ZelUint8)BITS(3);
    e->quality_id = (ZelUint8)BITS(4);
    e->temporal_id = (ZelUint8)BITS(3);
    e->sub_pic_layer_flag = FLAG();
    e->sub_region_layer_flag = FLAG();
    e->iroi_division_info_present_flag = FLAG();
    e->profile_level_info_present_flag = FLAG();
    e->bitrate_info_present_flag = FLAG();
    e->frm_rate_info_present_flag = FLAG();
    e->frm_size_info_present_flag = FLAG();
    e->layer_dependency_info_present_flag = FLAG();
    e->parameter_sets_info_present_flag = FLAG();
    e->bitstream_restriction_info_present_flag = FLAG();
    e->exact_inter_layer_pred_flag = FLAG();
    if (e->sub_pic_layer_flag || e->iroi_division_info_present_flag)
        e->exact_sample_value_match_flag = FLAG();
    e->layer_conversion_flag = FLAG();
    e->layer_output_flag = FLAG();
    // The 24 bits are two profile bytes and the level; the cast keeps the level, the lowest byte.
    if (e->profile_level_info_present_flag)
        e->layer_level_idc = (ZelUint8)BITS(24);
    if (e->bitrate_info_present_flag)
    {
        e->avg_bitrate = (ZelUint16)BITS(16);
        e->max_bitrate_layer = (ZelUint16)BITS(16);
        e->max_bitrate_layer_representation = (ZelUint16)BITS(16);
        e->max_bitrate_calc_window = (ZelUint16)BITS(16);
    }
    if (e->frm_rate_info_present_flag)
    {
        e->constant_frm_rate_idc = (ZelUint8)BITS(2);
        e->avg_frm_rate = (ZelUint16)BITS(16);
    }
    if (e->frm_size_info_present_flag || e->iroi_division_info_present_flag)
    {
        e->frm_width_in_mbs_minus1 = Ue16(reader);
        e->frm_height_in_mbs_minus1 = Ue16(reader);
    }
    if (e->sub_region_layer_flag)
    {
        e->base_region_layer_id = Ue16(reader);
        e->dynamic_rect_flag = FLAG();
        if (!e->dynamic_rect_flag)
        {
            e->horizontal_offset = (ZelUint16)BITS(16);
            e->vertical_offset = (ZelUint16)BITS(16);
            e->region_width = (ZelUint16)BITS(16);
            e->region_height = (ZelUint16)BITS(16);
        }
    }
    if (e->sub_pic_layer_flag)
        e->roi_id = Ue16(reader);
    if (e->iroi_division_info_present_flag)
    {
        e->iroi_grid_flag = FLAG();
        if (e->iroi_grid_flag)
        {
            e->grid_width_in_mbs_minus1 = Ue16(reader);
            e->grid_height_in_mbs_minus1 = Ue16(reader);
        }
        else
        {
            // The value is the number of regions minus one. Anything but 0 would be followed by
            // more regions than the entry has fields for, so the message is refused.
            if (Ue(reader) != 0)
                return ZEL_FALSE;
            e->num_rois_minus1 = 0;
            e->first_mb_in_roi = Ue16(reader);
            e->roi_width_in_mbs_minus1 = Ue16(reader);
            e->roi_height_in_mbs_minus1 = Ue16(reader);
        }
    }
    if (e->layer_dependency_info_present_flag)
    {
        ZelUint32 count = Ue(reader);
        // The count comes from the stream and has to be checked before the loop writes through it.
        if (count > ZEL_ARRAY_SIZE(e->directly_dependent_layer_id_delta_minus1))
            return ZEL_FALSE;
        e->num_directly_dependent_layers = (ZelUint16)count;
        for (ZelUint32 j = 0; j < count; j++)
        {
            e->directly_dependent_layer_id_delta_minus1[j] = Ue16(reader);
            // Turns the relative value into an absolute id: layer 5 with a stored 0 depends on
            // layer 4.
            e->dependentLayerId[j] = (ZelUint16)(e->layer_id - e->directly_dependent_layer_id_delta_minus1[j] - 1);
        }
    }
    else
    {
        ZelUint32 delta = Ue(reader);
        // The first test keeps the subtraction from wrapping below 0, the second keeps the result
        // inside the entries array.
        if (delta > e->layer_id || e->layer_id - delta >= ZEL_H264_MAX_SCALABILITY_LAYERS)
            return ZEL_FALSE;
        e->layer_dependency_info_src_layer_id_delta = (ZelUint16)delta;
        ZelUint32 index = e->layer_id - delta;
        // The result is used as a position in the entries, which may hold fewer than the array has
        // room for.
        if (index >= info->entriesAllocated || !info->entries[index])
            return ZEL_FALSE;
        ZelUint32 count = e->num_directly_dependent_layers;
        if (count > ZEL_ARRAY_SIZE(e->dependentLayerId))
            return ZEL_FALSE;
        if (info->entries[index] != e)
            memcpy(e->dependentLayerId, info->entries[index]->dependentLayerId, count * sizeof e->dependentLayerId[0]);
    }
    if (e->parameter_sets_info_present_flag)
    {
        ZelUint32 count = Ue(reader);
        // The list has count + 1 values, so a count equal to the array size would already write
        // one past its end. The two lists below are checked in the same way.
        if (count >= ZEL_ARRAY_SIZE(e->seq_parameter_set_id_delta))
            return ZEL_FALSE;
        e->num_seq_parameter_sets = (ZelUint16)count;
        for (ZelUint32 j = 0; j <= count; j++)
            e->seq_parameter_set_id_delta[j] = Ue16(reader);
        count = Ue(reader);
        if (count >= ZEL_ARRAY_SIZE(e->subset_seq_parameter_set_id_delta))
            return ZEL_FALSE;
        e->num_subset_seq_parameter_sets = (ZelUint16)count;
        for (ZelUint32 j = 0; j <= count; j++)
            e->subset_seq_parameter_set_id_delta[j] = Ue16(reader);
        count = Ue(reader);
        if (count >= ZEL_ARRAY_SIZE(e->pic_parameter_set_id_delta))
            return ZEL_FALSE;
        e->num_pic_parameter_sets_minus1 = (ZelUint16)count;
        for (ZelUint32 j = 0; j <= count; j++)
            e->pic_parameter_set_id_delta[j] = Ue16(reader);
    }
    else
        e->parameter_sets_info_src_layer_id_delta = Ue16(reader);
    if (e->bitstream_restriction_info_present_flag)
    {
        e->motion_vectors_over_pic_boundaries_flag = FLAG();
        e->max_bytes_per_pic_denom = Ue16(reader);
        e->max_bits_per_mb_denom = Ue16(reader);
        e->log2_max_mv_length_horizontal = Ue16(reader);
        e->log2_max_mv_length_vertical = Ue16(reader);
        e->max_num_reorder_frames = Ue16(reader);
        e->max_dec_frame_buffering = Ue16(reader);
    }
    if (e->layer_conversion_flag)
    {
        e->conversion_type_idc = Ue16(reader);
        for (ZelUint32 j = 0; j < 2; j++)
        {
            e->rewriting_info_flag[j] = FLAG();
            if (e->rewriting_info_flag[j])
            {
                e->rewriting_profile_level_idc[j] = (ZelUint16)BITS(24);
                e->rewriting_avg_bitrate[j] = (ZelUint16)BITS(16);
                e->rewriting_max_bitrate[j] = (ZelUint16)BITS(16);
            }
        }
    }
    return ZEL_TRUE;
}

ZelUint32 ZelH264ScalabilityInfoParse(ZelH264ScalabilityInfo *info, ZelH264BitReader *reader)
{
    ZelUint32 start = reader->bitPosition;
    // The flags go into locals first, so that a refused layer count or a failed allocation leaves
    // the record's own fields as they were. Later refusals leave it partly overwritten.
    ZelUint8 nesting = FLAG();
    ZelUint8 priorityInfo = FLAG();
    ZelUint8 prioritySetting = FLAG();
    ZelUint32 num = Ue(reader);
    if (num >= ZEL_H264_MAX_SCALABILITY_LAYERS)
        return 0;
    // A record without an allocator can still be parsed into as long as its existing entries
    // suffice.
    if (num + 1 > info->entriesAllocated && (!info->allocator || !EnsureEntries(info, num + 1)))
        return 0;
    info->temporal_id_nesting_flag = nesting;
    info->priority_layer_info_present_flag = priorityInfo;
    info->priority_id_setting_flag = prioritySetting;
    info->num_layers_minus1 = (ZelUint16)num;
    // All entries are zeroed before the first is parsed: fields not signalled then read as 0, as
    // do layers the data ends before.
    for (ZelUint32 i = 0; i <= num; i++)
        memset(info->entries[i], 0, sizeof *info->entries[i]);
    for (ZelUint32 i = 0; i <= num && !ZelH264BitReaderAtEnd(reader); i++)
        if (!ParseLayer(info, info->entries[i], reader))
            return 0;
    // When the flag is 0 the priority fields keep what they held before, so readers must test the
    // flag first.
    if (priorityInfo)
    {
        ZelUint32 dIds = Ue(reader);
        if (dIds > 2)
            return 0;
        info->pr_num_dId_minus1 = (ZelUint16)dIds;
        for (ZelUint32 i = 0; i <= dIds; i++)
        {
            info->pr_dependency_id[i] = (ZelUint8)BITS(3);
            ZelUint32 n = Ue(reader);
            if (n > 1)
                return 0;
            info->pr_num_minus1[i] = (ZelUint16)n;
            for (ZelUint32 j = 0; j <= n; j++)
            {
                info->pr_id[i][j] = Ue16(reader);
                info->pr_profile_level_idc[i][j] = BITS(24);
                info->pr_avg_bitrate[i][j] = (ZelUint16)BITS(16);
                info->pr_max_bitrate[i][j] = (ZelUint16)BITS(16);
            }
        }
    }
    if (prioritySetting)
    {
        ZelUint32 i = 0;
        // Stops at the zero byte, at a full buffer or at the end of the data.
        while (i < sizeof info->priority_id_setting_uri && !ZelH264BitReaderAtEnd(reader))
        {
            ZelUint8 byte = (ZelUint8)BITS(8);
            info->priority_id_setting_uri[i++] = byte;
            if (byte == 0)
                break;
        }
        // Terminates a URI cut short by the end of the data. One that fills the buffer completely
        // stays without a zero byte, which is why the copy and the write check measure it with a
        // bound.
        if (i < sizeof info->priority_id_setting_uri)
            info->priority_id_setting_uri[i] = 0;
    }
    // The result then counts whole bytes for a payload that began on a byte boundary, which
    // ZelH264SeiParseMessage compares with the announced size.
    SkipToByte(reader);
    return reader->bitPosition - start;
}

// Layers not present (payloadType 28) ----------------------------------------------------------

#define PUT(value, n) ZelH264BitWriterPutBits(writer, (ZelUint32)(value), (n))

ZelUint32 ZelH264LayersNotPresentWrite(ZelH264BitReader *writer, const ZelH264LayersNotPresent *record)
{
    ZelUint32 count = record->num_layers;
    if (count > ZEL_H264_MAX_LAYERS_NOT_PRESENT)
        count = ZEL_H264_MAX_LAYERS_NOT_PRESENT;
    ZelUint32 sizeAt = BeginSizedPayload(writer);
    // The plain count is sent, not the count minus one, so an empty list can be expressed.
    UE(count);
    for (ZelUint32 i = 0; i < count; i++)
        UE(record->layer_id[i]);
    return EndSizedPayload(writer, sizeAt);
}

ZelUint32 ZelH264LayersNotPresentParse(ZelH264LayersNotPresent *record, ZelH264BitReader *reader)
{
    ZelUint32 start = reader->bitPosition;
    ZelUint32 count = Ue(reader);
    // Tested before the record is written, so a refused message leaves the previous list intact.
    if (count > ZEL_H264_MAX_LAYERS_NOT_PRESENT)
        return 0;
    record->num_layers = (ZelUint16)count;
    for (ZelUint32 i = 0; i < count; i++)
        record->layer_id[i] = Ue16(reader);
    SkipToByte(reader);
    return reader->bitPosition - start;
}

// Scalable nesting (payloadType 30) and TL0 index (payloadType 34) ------------------------------

ZelBool ZelH264ScalableNestingInit(ZelH264ScalableNesting *record, ZelBool all, ZelUint32 count,
                                   const ZelUint8 *dependencyIds, const ZelUint8 *qualityIds, ZelUint8 temporalId)
{
    // Zeroed first: a refused count therefore leaves an all-zero record, not the previous one.
    memset(record, 0, sizeof *record);
    if (all)
    {
        // The id lists are left empty because the writer skips them when this flag is set.
        record->all_layer_representations_in_au_flag = 1;
        return ZEL_TRUE;
    }
    if (count == 0 || count > ZEL_H264_MAX_SCALABILITY_LAYERS)
        return ZEL_FALSE;
    record->num_layer_representations_minus1 = (ZelUint16)(count - 1);
    // Copies count bytes from each array, so both have to hold that many; entry i of one pairs
    // with entry i of the other.
    memcpy(record->sei_dependency_id, dependencyIds, count);
    memcpy(record->sei_quality_id, qualityIds, count);
    record->sei_temporal_id = temporalId;
    return ZEL_TRUE;
}

void ZelH264ScalableNestingAssign(ZelH264ScalableNesting *record, const ZelH264ScalableNesting *source)
{
    *record = *source;
}

ZelUint32 ZelH264ScalableNestingWrite(const ZelH264ScalableNesting *record, ZelH264BitReader *writer)
{
    ZelUint32 bits = PUT(record->all_layer_representations_in_au_flag, 1);
    if (!record->all_layer_representations_in_au_flag)
    {
        // The stored number is the count minus one, so it is limited to one below the maximum and
        // the loop includes it.
        ZelUint32 count = record->num_layer_representations_minus1;
        if (count >= ZEL_H264_MAX_SCALABILITY_LAYERS)
            count = ZEL_H264_MAX_SCALABILITY_LAYERS - 1;
        bits += UE(count);
        for (ZelUint32 i = 0; i <= count; i++)
        {
            bits += PUT(record->sei_dependency_id[i], 3);
            bits += PUT(record->sei_quality_id[i], 4);
        }
        bits += PUT(record->sei_temporal_id, 3);
    }
    // Fills with zeros, not with the 1 bit that closes a payload, since the nested messages follow
    // directly. One layer takes 1 + 1 + 7 + 3 = 12 bits, and 4 zeros make it two bytes.
    bits += ZelH264BitWriterAlign(writer, 8, ZEL_FALSE);  // sei_nesting_zero_bit
    return bits;
}

ZelUint32 ZelH264ScalableNestingParse(ZelH264ScalableNesting *record, ZelH264BitReader *reader)
{
    ZelUint32 start = reader->bitPosition;
    memset(record, 0, sizeof *record);
    record->all_layer_representations_in_au_flag = FLAG();
    if (!record->all_layer_representations_in_au_flag)
    {
        // The record was zeroed beforehand, so a refused count leaves no mixture of old and new
        // ids.
        ZelUint32 count = Ue(reader);
        if (count >= ZEL_H264_MAX_SCALABILITY_LAYERS)
            return 0;
        record->num_layer_representations_minus1 = (ZelUint16)count;
        for (ZelUint32 i = 0; i <= count; i++)
        {
            record->sei_dependency_id[i] = (ZelUint8)BITS(3);
            record->sei_quality_id[i] = (ZelUint8)BITS(4);
        }
        record->sei_temporal_id = (ZelUint8)BITS(3);
    }
    SkipToByte(reader);
    return reader->bitPosition - start;
}

ZelUint32 ZelH264Tl0IndexWrite(ZelH264BitReader *writer, const ZelH264Tl0Index *record)
{
    // The first byte is the payload size, always 1, and the index follows. On an aligned writer
    // the alignment adds nothing and the result is 16.
    ZelUint32 bits = PUT(1, 8);
    bits += PUT(record->tl0_dep_rep_idx, 8);
    return bits + PayloadAlign(writer);
}

ZelUint32 ZelH264Tl0PicIdxParse(ZelH264Tl0Index *state, ZelH264BitReader *reader)
{
    // Takes one byte and always reports 8 bits; the caller compares that with the announced size.
    state->tl0_dep_rep_idx = (ZelUint8)BITS(8);
    return 8;
}

ZelUint32 ZelH264Tl0IndexParse(ZelH264Tl0Index *record, ZelH264BitReader *reader)
{
    return ZelH264Tl0PicIdxParse(record, reader);
}

#undef PUT
#undef UE

// Scanning ---------------------------------------------------------------------------------------

// A run of 0xFF bytes and the byte that ends it, summed. The sum is bounded
// by the data: past the end every byte reads as 0.
static ZelUint32 ReadSeiValue(ZelH264BitReader *reader, ZelUint32 *value)
{
    ZelUint32 start = reader->bitPosition;
    ZelUint32 sum = 0;
    ZelUint32 byte;
    // FF 05 gives 255 + 5 = 260. If the data ends on an FF, the loop stops there and that byte is
    // counted by the final addition.
    while ((byte = BITS(8)) == 0xFF && !ZelH264BitReaderAtEnd(reader))
        sum += 255;
    *value = sum + byte;
    return reader->bitPosition - start;
}

ZelUint32 ZelH264SeiReadPayloadType(ZelH264BitReader *reader, ZelUint32 *value)
{
    return ReadSeiValue(reader, value);
}

ZelUint32 ZelH264SeiReadPayloadSize(ZelH264BitReader *reader, ZelUint32 *value)
{
    return ReadSeiValue(reader, value);
}

ZelUint32 ZelH264SeiScan(const ZelUint8 *rbsp, ZelUint32 length, ZelUint32 *count,
                         ZelUint32 types[ZEL_H264_MAX_SEI_MESSAGES])
{
    *count = 0;
    // The size limit also bounds the sums read below, so that 8 × size stays within 32 bits.
    if (length > ZEL_H264_MAX_NAL_BYTES)
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, (ZelUint8 *)rbsp, length);
    // The end test follows the first message, so at least one type is recorded even for an RBSP
    // without messages.
    do
    {
        ZelUint32 type, size;
        ZelH264SeiReadPayloadType(&reader, &type);
        ZelH264SeiReadPayloadSize(&reader, &size);
        // Tested before storing, so on this error the array is full and its contents are still
        // valid.
        if (*count >= ZEL_H264_MAX_SEI_MESSAGES)
            return ZEL_H264_ERR_SEI_COUNT;
        types[(*count)++] = type;
        // A size larger than the data moves the reader past the end, where the more-data test ends
        // the loop.
        ZelH264BitReaderSkipBytes(&reader, size);
    } while (ZelH264BitReaderMoreRbspData(&reader));
    return ZEL_H264_OK;
}

ZelUint32 ZelH264SeiParseMessage(const ZelUint8 *rbsp, ZelUint32 length, ZelUint32 index, ZelUint32 expectedType,
                                 void *record)
{
    if (length > ZEL_H264_MAX_NAL_BYTES)
        return ZEL_H264_ERR_BITSTREAM_TOO_LARGE;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, (ZelUint8 *)rbsp, length);
    ZelUint32 type = 0, size = 0;
    for (ZelUint32 i = 0;; i++)
    {
        // An index beyond the last message returns OK with the record untouched; callers take the
        // valid range from ZelH264SeiScan. Message 0 is read without this test, as in the scan.
        if (i > 0 && !ZelH264BitReaderMoreRbspData(&reader))
            return ZEL_H264_OK;
        ZelH264SeiReadPayloadType(&reader, &type);
        ZelH264SeiReadPayloadSize(&reader, &size);
        if (i == index)
            break;
        ZelH264BitReaderSkipBytes(&reader, size);
        // Gives up at the same number of messages as the scan.
        if (i + 1 >= ZEL_H264_MAX_SEI_MESSAGES)
            return ZEL_H264_ERR_SEI_COUNT;
    }
    // Guards the casts below: record must point to the type that belongs to expectedType, so a
    // message of another type must not reach a parser.
    if (type != expectedType)
        return ZEL_H264_ERR_INVALID_SEI;
    // The payload's parser reads inside the payload only: bytes past it
    // read as 0.
    ZelUint32 at = reader.byteIndex < length ? reader.byteIndex : length;
    // The smaller of the announced size and the bytes left. With size 40 and 10 bytes left the
    // payload reader gets 10.
    ZelUint32 available = length - at < size ? length - at : size;
    ZelH264BitReader payload;
    ZelH264BitReaderConstruct(&payload, (ZelUint8 *)rbsp + at, available);
    ZelUint32 bits;
    switch (type)
    {
    case 24:
        bits = ZelH264ScalabilityInfoParse((ZelH264ScalabilityInfo *)record, &payload);
        break;
    case 28:
        bits = ZelH264LayersNotPresentParse((ZelH264LayersNotPresent *)record, &payload);
        break;
    case 30:
        bits = ZelH264ScalableNestingParse((ZelH264ScalableNesting *)record, &payload);
        // The nested messages fill the rest of the payload; they are parsed
        // as messages of their own.
        return bits == 0 || bits > 8 * size ? ZEL_H264_ERR_INVALID_SEI : ZEL_H264_OK;
    case 34:
    {
        // Only a one-byte payload is an index: a message of another size
        // (the nesting header where payloadSize belongs, as the encoder lays
        // it out) leaves the caller's index as it was.
        ZelH264Tl0Index parsed = {};
        bits = ZelH264Tl0IndexParse(&parsed, &payload);
        if (bits == 8 * size)
            *(ZelH264Tl0Index *)record = parsed;
        break;
    }
    // Types without a parser here succeed and leave the record alone.
    default:
        return ZEL_H264_OK;
    }
    // The parser has to consume exactly the announced size, 96 bits for 12 bytes. A parser that
    // refused returns 0, which fails the same comparison for any non-empty payload.
    return bits != 8 * size ? ZEL_H264_ERR_INVALID_SEI : ZEL_H264_OK;
}
