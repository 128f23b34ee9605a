// The SVC layer table: a received scalability information message, minus
// the layers a layers-not-present message excludes, condensed to "which
// layer representations (DQ id = 16 x dependency_id + quality_id) exist at
// temporal level t, in ascending order".
//
// A plain value that owns nothing; copying copies it whole.
#ifndef ZEL_H264_LAYER_TABLE_H
#define ZEL_H264_LAYER_TABLE_H

#include "ZelH264Sei.h"
#include "ZelTypes.h"

#define ZEL_H264_LAYER_TABLE_ROWS 8u
#define ZEL_H264_LAYER_TABLE_MAX_DQ 128u
#define ZEL_H264_LAYER_TABLE_ABSENT 255u

typedef struct ZelH264LayerTableRow
{
    ZelUint8 count;  // DQ ids listed; the first is always 0
    ZelUint8 dqId[ZEL_H264_LAYER_TABLE_MAX_DQ];
    ZelUint8 numD;  // highest dependency_id + 1
    ZelUint8 numQ;  // highest quality_id + 1
} ZelH264LayerTableRow;

typedef struct ZelH264LayerTable
{
    ZelUint8 numRows;
    ZelH264LayerTableRow rows[ZEL_H264_LAYER_TABLE_ROWS];
} ZelH264LayerTable;

// Count 1, every DQ id 0, numD and numQ 1.
void ZelH264LayerTableRowInit(ZelH264LayerTableRow *row);
void ZelH264LayerTableRowAssign(ZelH264LayerTableRow *row, const ZelH264LayerTableRow *source);
ZelUint32 ZelH264LayerTableRowGetCount(const ZelH264LayerTableRow *row);  // 0 for no row
ZelUint32 ZelH264LayerTableRowGetNumD(const ZelH264LayerTableRow *row);   // 0 for no row
ZelUint32 ZelH264LayerTableRowGetNumQ(const ZelH264LayerTableRow *row);   // 0 for no row
// The position of dq among the listed ids, 255 when absent or no row.
ZelUint32 ZelH264LayerTableRowFindDq(const ZelH264LayerTableRow *row, ZelUint32 dq);
// The i-th listed id, 255 for a position out of range or no row.
ZelUint32 ZelH264LayerTableRowGetDq(const ZelH264LayerTableRow *row, ZelInt32 i);

// Eight rows, each listing DQ id 0 only; returns the table.
ZelH264LayerTable *ZelH264LayerTableInit(ZelH264LayerTable *table);
static inline void ZelH264LayerTableDestruct(ZelH264LayerTable *table)
{
    (void)table;
}
void ZelH264LayerTableAssign(ZelH264LayerTable *table, const ZelH264LayerTable *source);
// Builds from the information, leaving out the layer ids of the list (may be
// null); returns the number of rows, 0 when the table or the information is
// missing or an entry is missing.
ZelUint32 ZelH264LayerTableBuild(ZelH264LayerTable *table, const ZelH264ScalabilityInfo *info,
                                 const ZelH264LayersNotPresent *notPresent);
ZelUint32 ZelH264LayerTableGetNumRows(const ZelH264LayerTable *table);  // 0 for no table
// Number of DQ ids at level t; 0 when t is not a row.
ZelUint32 ZelH264LayerTableGetNumDq(const ZelH264LayerTable *table, ZelInt32 t);
// The i-th DQ id of level t in ascending order, 255 when absent.
ZelUint32 ZelH264LayerTableGetDq(const ZelH264LayerTable *table, ZelInt32 t, ZelInt32 i);
// The position of dq at level t, 255 when absent.
ZelUint32 ZelH264LayerTableFindDq(const ZelH264LayerTable *table, ZelInt32 t, ZelUint32 dq);
// The decoder's name for it.
static inline ZelUint32 ZelH264LayerTableLookup(const ZelH264LayerTable *table, ZelInt32 t, ZelUint32 dq)
{
    return ZelH264LayerTableFindDq(table, t, dq);
}

// The name the RTP layer's packet tracker uses for the count of a level.
static inline ZelUint32 ZelH264LayerTableGetCount(const ZelH264LayerTable *table, ZelInt32 t)
{
    return ZelH264LayerTableGetNumDq(table, t);
}

#endif  // ZEL_H264_LAYER_TABLE_H
