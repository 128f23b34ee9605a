// The stock objects' makers, one in the source of each object family.
#pragma once

namespace gdi {

struct Brush_;
struct Font_;

// Each returns the same object on every call.
Brush_* StockBlackBrush();
// Null when no face can be found; the next call tries again.
Font_* StockDefaultGuiFont();

}  // namespace gdi
