// The geometry of the tiles scene's layout: the two-tile arrangements of a
// call with its self view, the split of the layout area into the grid and
// the two strips, a strip's row of tiles with its drag-and-fling scroll,
// and the stability swap that keeps tiles in the cells they held before.
//
// Scene pixels, origin at the lower left, y growing upwards. Plain values,
// no memory and no locking: the scene calls these under its own lock.
#ifndef ZEL_TILES_LAYOUT_H
#define ZEL_TILES_LAYOUT_H

#include "ZelRect.h"
#include "ZelTypes.h"

// Grid cell of a tile that holds none.
#define ZEL_TILES_NO_CELL 99u

typedef enum ZelTilesTwoTileKind
{
    ZEL_TILES_TWO_TILE_NONE = 0,         // the shape is too far from the tile's; use the grid
    ZEL_TILES_TWO_TILE_PIP_WIDE = 1,     // remote fills the height, self view small in the corner
    ZEL_TILES_TWO_TILE_SIDE_BY_SIDE = 2,
    ZEL_TILES_TWO_TILE_PIP_TALL = 3,     // remote fills the width at the top, self view small
    ZEL_TILES_TWO_TILE_STACKED = 4,
} ZelTilesTwoTileKind;

// Places a remote tile and the self view in area (tile aspect aw : ah). For
// the two picture-in-picture kinds the self view is the small picture drawn
// in front. Writes nothing for ZEL_TILES_TWO_TILE_NONE.
ZelTilesTwoTileKind ZelTilesTwoTileArrange(ZelUint32 aw, ZelUint32 ah, const ZelRect *area, ZelRect *remote,
                                           ZelRect *selfView);

// Splits layout into the grid area and the rectangles of the video and the
// share strip. A strip takes a row only when it is open and holds tiles;
// a strip without a row lies below the visible area.
void ZelTilesSplitArea(const ZelRect *layout, ZelBool videoStripShown, ZelBool shareStripShown, ZelRect *grid,
                       ZelRect *videoStrip, ZelRect *shareStrip);

typedef enum ZelTilesScrollState
{
    ZEL_TILES_SCROLL_REST = 0,
    ZEL_TILES_SCROLL_DRAGGING = 1,
    ZEL_TILES_SCROLL_COASTING = 2,
} ZelTilesScrollState;

// The scroll of one strip: the x of its first tile between two limits.
typedef struct ZelTilesStripScroll
{
    ZelInt32 position;
    ZelInt32 minimum;
    ZelInt32 maximum;
    double velocity;  // pixels per second
    ZelInt64 lastStep;  // ns
    ZelUint32 state;    // ZelTilesScrollState
    ZelUint8 overshootLeft;
    ZelUint8 overshootRight;
    ZelUint8 canScrollLeft;
    ZelUint8 canScrollRight;
} ZelTilesStripScroll;

// Sets the limits for tileCount tiles of the strip's height in rect and
// clamps the position at rest. A row that fits is centred and cannot scroll;
// a longer one scrolls between x1 - a * count and x0. Returns the tile
// width a (0: nothing was changed).
ZelInt32 ZelTilesStripSetLimits(ZelTilesStripScroll *scroll, const ZelRect *rect, ZelUint32 aw, ZelUint32 ah,
                                ZelUint32 tileCount);

// Where the tile at x = place (tile width a) goes: visible inside the strip;
// outside it, clipped (and parked just beyond) once it is more than a strip's
// width away. Returns the x to use.
ZelInt32 ZelTilesStripPlace(const ZelRect *rect, ZelInt32 a, ZelInt32 place, ZelBool *visible, ZelBool *clipped);

// Drag and fling: a move of u pixels over dtNs nanoseconds while dragging.
ZelBool ZelTilesStripDragStart(ZelTilesStripScroll *scroll);
void ZelTilesStripDragMove(ZelTilesStripScroll *scroll, ZelInt32 u, ZelInt64 dtNs);
void ZelTilesStripDragEnd(ZelTilesStripScroll *scroll, ZelInt64 nowNs);

// One frame of coasting at nowNs: moves, springs back from beyond a limit
// and slows down by friction within them. relayout runs where the strip is
// laid out again (it may set the limits); ZEL_TRUE while the strip moves.
ZelBool ZelTilesStripStep(ZelTilesStripScroll *scroll, ZelInt64 nowNs, void (*relayout)(void *context),
                          void *context);

// One grid tile for the stability swap.
typedef struct ZelTilesCellSlot
{
    ZelUint32 cell;          // this layout's cell
    ZelUint32 previousCell;  // the cell before it, ZEL_TILES_NO_CELL for none
    ZelUint32 cellOwner;     // index of the tile that holds the rectangle of cell <index>
    ZelRect target;
} ZelTilesCellSlot;

// Gives tiles back the cells they held before wherever the exchanged
// rectangles are within a factor of two in area. slots are the grid tiles in
// ranking order with cell = cellOwner = index on entry.
void ZelTilesStabilitySwap(ZelTilesCellSlot *slots, ZelUint32 count);

#endif  // ZEL_TILES_LAYOUT_H
