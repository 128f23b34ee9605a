// Stock objects: the brushes and fonts that GDI keeps for the whole
// process. Each is made on first use and lives until the process ends; a
// DeleteObject on one returns true and leaves it as it was, as GDI allows
// for stock objects. Any thread may ask for one.
#pragma once

#include "win/Display.h"

namespace gdi {

inline constexpr int BLACK_BRUSH = 4;
// The font of the shell's dialogs and controls: 8 points (11 pixels at
// 96 dpi), normal weight, in the system's sans-serif face.
inline constexpr int DEFAULT_GUI_FONT = 17;

// The stock object of the index, to be cast to its type (HBRUSH for a
// brush, HFONT for a font); null for an index the layer does not keep, or
// when no face can be found for the font.
win::HGDIOBJ GetStockObject(int index);

}  // namespace gdi
