// The tile catalogue: for every tile count n from 1 to 32, an ordered list of
// square-cell templates that the tile arrangement chooses from.
//
// Constant data built at compile time; read-only, shared by every thread.
// Each template is a grid of columns x rows units (columns >= rows) holding n
// square cells, listed from the largest to the smallest; a gap-free template's
// cells cover its whole grid.
#ifndef ZEL_TILES_CATALOGUE_H
#define ZEL_TILES_CATALOGUE_H

#include "ZelTypes.h"

#define ZEL_TILES_MAX_COUNT 32

typedef struct ZelTilesCell
{
    ZelUint32 x;     // column of the top-left unit
    ZelUint32 y;     // row of the top-left unit; row 0 is the top row
    ZelUint32 size;  // the cell is size x size units
} ZelTilesCell;

typedef struct ZelTilesTemplate
{
    ZelUint32 columns;
    ZelUint32 rows;
    ZelUint8 exact;       // 1 when the cells cover the grid without gaps
    ZelUint8 upright;     // usable as listed (1 in every template)
    ZelUint8 transposed;  // usable with the axes swapped
    ZelUint8 reserved;
    ZelUint32 cellCount;  // n
    ZelUint32 firstCell;  // index of the first cell in the catalogue's cell table
} ZelTilesTemplate;

// Number of templates for n tiles; 0 outside 1 to 32.
ZelUint32 ZelTilesCatalogueGetTemplateCount(ZelUint32 tileCount);
// Template index (catalogue order) of n tiles, or null when out of range.
const ZelTilesTemplate *ZelTilesCatalogueGetTemplate(ZelUint32 tileCount, ZelUint32 index);
// The template's cellCount cells.
const ZelTilesCell *ZelTilesTemplateGetCells(const ZelTilesTemplate *tilesTemplate);
// Number of templates over all tile counts.
ZelUint32 ZelTilesCatalogueGetTotalCount(void);

#endif  // ZEL_TILES_CATALOGUE_H
