// Stock objects (see gdi/StockObject.h).
#include "gdi/StockObject.h"

#include "StockInternal.h"

namespace gdi {

win::HGDIOBJ GetStockObject(int index)
{
    switch (index)
    {
    case BLACK_BRUSH:
        return StockBlackBrush();
    case DEFAULT_GUI_FONT:
        return StockDefaultGuiFont();
    default:
        return nullptr;
    }
}

}  // namespace gdi
