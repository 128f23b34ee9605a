#include "ZelH264Sei.h"

#include <string.h>


void ZelH264ScalabilityLayerInit(ZelH264ScalabilityLayer *entry, ZelUint32 i)
{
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
    return (ZelH264ScalabilityLayer *)ZelAllocatorAllocate(allocator, (ZelUint32)sizeof(ZelH264ScalabilityLayer));
}

static void FreeEntry(ZelAllocator *allocator, ZelH264ScalabilityLayer *entry)
{
    ZelAllocatorDeallocate(allocator, entry, (ZelUint32)sizeof(ZelH264ScalabilityLayer));
}

static void ClearHeader(ZelH264ScalabilityInfo *info, ZelAllocator *allocator)
{
    memset(info, 0, sizeof *info);
    info->allocator = allocator;
}

static void CopyHeader(ZelH264ScalabilityInfo *info, const ZelH264ScalabilityInfo *source)
{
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
    if (n == 0 || n > ZEL_H264_MAX_SCALABILITY_LAYERS)
        return ZEL_FALSE;
    ClearHeader(info, allocator);
    for (ZelUint32 i = 0; i < n; i++)
    {
        info->entries[i] = AllocateEntry(allocator);
        if (!info->entries[i])
        {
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
    ZelUint32 first = info->entriesAllocated;
    for (ZelUint32 i = first; i < count; i++)
    {
        info->entries[i] = AllocateEntry(info->allocator);
        if (!info->entries[i])
        {
            while (i-- > first)
            {
                FreeEntry(info->allocator, info->entries[i]);
                info->entries[i] = nullptr;
            }
            return ZEL_FALSE;
        }
    }
    if (count > info->entriesAllocated)
        info->entriesAllocated = (ZelUint16)count;
    return ZEL_TRUE;
}

ZelBool ZelH264ScalabilityInfoConstructCopy(ZelH264ScalabilityInfo *info, const ZelH264ScalabilityInfo *source)
{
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
    info->num_layers_minus1 = 0;
    info->entriesAllocated = 0;
}

ZelUint32 ZelH264ScalabilityInfoGetNumLayers(const ZelH264ScalabilityInfo *info)
{
    return info ? (ZelUint32)info->num_layers_minus1 + 1 : 0;
}

const ZelH264ScalabilityLayer *ZelH264ScalabilityInfoGetLayer(const ZelH264ScalabilityInfo *info, ZelUint32 i)
{
    if (!info || i > info->num_layers_minus1 || i >= info->entriesAllocated)
        return nullptr;
    return info->entries[i];
}

ZelBool ZelH264LayersNotPresentInit(ZelH264LayersNotPresent *record, ZelUint32 count, const ZelUint16 *ids)
{
    if (count > ZEL_H264_MAX_LAYERS_NOT_PRESENT)
        return ZEL_FALSE;
    record->num_layers = (ZelUint16)count;
    for (ZelUint32 i = 0; i < count; i++)
        record->layer_id[i] = ids[i];
    return ZEL_TRUE;
}

void ZelH264LayersNotPresentAssign(ZelH264LayersNotPresent *record, const ZelH264LayersNotPresent *source)
{
    ZelUint32 count = source->num_layers;
    if (count > ZEL_H264_MAX_LAYERS_NOT_PRESENT)
        count = ZEL_H264_MAX_LAYERS_NOT_PRESENT;
    record->num_layers = (ZelUint16)count;
    memcpy(record->layer_id, source->layer_id, count * sizeof record->layer_id[0]);
}

ZelBool ZelH264LayersNotPresentContains(const ZelH264LayersNotPresent *record, ZelUint32 layerId)
{
    for (ZelUint32 i = 0; i < record->num_layers && i < ZEL_H264_MAX_LAYERS_NOT_PRESENT; i++)
        if (record->layer_id[i] == layerId)
            return ZEL_TRUE;
    return ZEL_FALSE;
}
