/*
 * Lists, for each temporal id, the DQ ids of the layers described by a scalability info. The build
 * first marks each layer in the slot numbered by its own DQ id and then packs the marked slots
 * into a list, so rows can be searched only once it has finished. Lookups by temporal id go
 * through one checked row accessor, whose null result the row functions turn into 0 or the absent
 * value.
 */
#include "ZelH264LayerTable.h"

#include <string.h>

// A fresh row is not empty: it lists DQ id 0, with one dependency and one quality level.
void ZelH264LayerTableRowInit(ZelH264LayerTableRow *row)
{
    row->count = 1;
    memset(row->dqId, 0, sizeof row->dqId);
    row->numD = 1;
    row->numQ = 1;
}

void ZelH264LayerTableRowAssign(ZelH264LayerTableRow *row, const ZelH264LayerTableRow *source)
{
    if (row != source)
        *row = *source;
}

ZelUint32 ZelH264LayerTableRowGetCount(const ZelH264LayerTableRow *row)
{
    return row ? row->count : 0;
}

ZelUint32 ZelH264LayerTableRowGetNumD(const ZelH264LayerTableRow *row)
{
    return row ? row->numD : 0;
}

ZelUint32 ZelH264LayerTableRowGetNumQ(const ZelH264LayerTableRow *row)
{
    return row ? row->numQ : 0;
}

ZelUint32 ZelH264LayerTableRowFindDq(const ZelH264LayerTableRow *row, ZelUint32 dq)
{
    if (!row)
        return ZEL_H264_LAYER_TABLE_ABSENT;
    // The search stops at count because the unused slots hold 0 and would otherwise look like DQ
    // id 0.
    for (ZelUint32 i = 0; i < row->count; i++)
        if (row->dqId[i] == dq)
            return i;
    return ZEL_H264_LAYER_TABLE_ABSENT;
}

ZelUint32 ZelH264LayerTableRowGetDq(const ZelH264LayerTableRow *row, ZelInt32 i)
{
    if (!row || i < 0 || i >= (ZelInt32)row->count)
        return ZEL_H264_LAYER_TABLE_ABSENT;
    return row->dqId[i];
}

ZelH264LayerTable *ZelH264LayerTableInit(ZelH264LayerTable *table)
{
    table->numRows = ZEL_H264_LAYER_TABLE_ROWS;
    for (ZelUint32 t = 0; t < ZEL_H264_LAYER_TABLE_ROWS; t++)
        ZelH264LayerTableRowInit(&table->rows[t]);
    return table;
}

void ZelH264LayerTableAssign(ZelH264LayerTable *table, const ZelH264LayerTable *source)
{
    if (table != source)
        *table = *source;
}

// Marked slots hold their own DQ id; moving the non-zero ones to the front
// keeps them ascending, after the always-present DQ id 0.
static void CompactRow(ZelH264LayerTableRow *row)
{
    // Packing in place works because count never exceeds dq, so a write cannot hit a slot still to
    // be read. With ids 1 and 3 marked, they go to slots 1 and 2, slot 3 is cleared, and the row
    // reads 0, 1, 3 with a count of 3.
    ZelUint32 count = 1;
    for (ZelUint32 dq = 1; dq < ZEL_H264_LAYER_TABLE_MAX_DQ; dq++)
        if (row->dqId[dq] == dq)
            row->dqId[count++] = (ZelUint8)dq;
    row->dqId[0] = 0;
    for (ZelUint32 i = count; i < ZEL_H264_LAYER_TABLE_MAX_DQ; i++)
        row->dqId[i] = 0;
    row->count = (ZelUint8)count;
}

ZelUint32 ZelH264LayerTableBuild(ZelH264LayerTable *table, const ZelH264ScalabilityInfo *info,
                                 const ZelH264LayersNotPresent *notPresent)
{
    if (!table || !info)
        return 0;
    ZelH264LayerTableInit(table);
    // All the rows were reset, but only row 0 counts until a layer with a higher temporal id turns
    // up.
    table->numRows = 1;
    for (ZelUint32 i = 0; i <= info->num_layers_minus1; i++)
    {
        const ZelH264ScalabilityLayer *layer = ZelH264ScalabilityInfoGetLayer(info, i);
        if (!layer)
            return 0;
        // The dependency id goes above four bits of quality id: dependency 1 with quality 2 gives
        // 18.
        ZelUint32 dq = (ZelUint32)layer->dependency_id * 16 + layer->quality_id;
        ZelUint32 t = layer->temporal_id;
        // Out of the table's range: the build stops with the rows as they
        // are, uncompacted, so each lists DQ id 0 only.
        if (dq >= ZEL_H264_LAYER_TABLE_MAX_DQ || t >= ZEL_H264_LAYER_TABLE_ROWS)
            return table->numRows;
        // Checked after the range test, so an out-of-range layer ends the build even when it is
        // listed as not present.
        if (notPresent && ZelH264LayersNotPresentContains(notPresent, layer->layer_id))
            continue;
        ZelH264LayerTableRow *row = &table->rows[t];
        // Layers that share a DQ id and temporal id mark the same slot, so the id is listed once.
        row->dqId[dq] = (ZelUint8)dq;
        if (t >= table->numRows)
            table->numRows++;
        if (layer->dependency_id >= row->numD)
            row->numD++;
        if (layer->quality_id >= row->numQ)
            row->numQ++;
    }
    for (ZelUint32 t = 0; t < table->numRows; t++)
        CompactRow(&table->rows[t]);
    return table->numRows;
}

ZelUint32 ZelH264LayerTableGetNumRows(const ZelH264LayerTable *table)
{
    return table ? table->numRows : 0;
}

static const ZelH264LayerTableRow *Row(const ZelH264LayerTable *table, ZelInt32 t)
{
    // The second upper bound keeps the index inside the array whatever numRows holds.
    if (!table || t < 0 || t >= (ZelInt32)table->numRows || t >= (ZelInt32)ZEL_H264_LAYER_TABLE_ROWS)
        return nullptr;
    return &table->rows[t];
}

ZelUint32 ZelH264LayerTableGetNumDq(const ZelH264LayerTable *table, ZelInt32 t)
{
    return ZelH264LayerTableRowGetCount(Row(table, t));
}

ZelUint32 ZelH264LayerTableGetDq(const ZelH264LayerTable *table, ZelInt32 t, ZelInt32 i)
{
    return ZelH264LayerTableRowGetDq(Row(table, t), i);
}

ZelUint32 ZelH264LayerTableFindDq(const ZelH264LayerTable *table, ZelInt32 t, ZelUint32 dq)
{
    return ZelH264LayerTableRowFindDq(Row(table, t), dq);
}
