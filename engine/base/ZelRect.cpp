#include "ZelRect.h"

void ZelRectIntersect(const ZelRect *a, const ZelRect *b, ZelRect *out)
{
    ZelInt32 x0 = a->x0 > b->x0 ? a->x0 : b->x0;
    ZelInt32 y0 = a->y0 > b->y0 ? a->y0 : b->y0;
    ZelInt32 x1 = a->x1 < b->x1 ? a->x1 : b->x1;
    ZelInt32 y1 = a->y1 < b->y1 ? a->y1 : b->y1;
    out->x0 = x0;
    out->y0 = y0;
    out->x1 = x1 > x0 ? x1 : x0;
    out->y1 = y1 > y0 ? y1 : y0;
}

// The products and the quotient are 32-bit unsigned, as the renderers and the
// tile arrangement have always computed them; only the centring is signed.
void ZelRectFitAspect(ZelRect *rect, ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelBool fitInside)
{
    if (aspectWidth == 0 || aspectHeight == 0)
        return;
    ZelUint32 width = (ZelUint32)(rect->x1 - rect->x0);
    ZelUint32 height = (ZelUint32)(rect->y1 - rect->y0);
    ZelBool taller = aspectHeight * width < aspectWidth * height;
    if (taller == (fitInside ? ZEL_TRUE : ZEL_FALSE))
    {
        ZelInt64 newHeight = (ZelInt32)(aspectHeight * width / aspectWidth);
        rect->y0 = (ZelInt32)(((ZelInt64)rect->y0 + rect->y1 - newHeight) / 2);
        rect->y1 = (ZelInt32)(rect->y0 + newHeight);
    }
    else
    {
        ZelInt64 newWidth = (ZelInt32)(aspectWidth * height / aspectHeight);
        rect->x0 = (ZelInt32)(((ZelInt64)rect->x0 + rect->x1 - newWidth) / 2);
        rect->x1 = (ZelInt32)(rect->x0 + newWidth);
    }
}
