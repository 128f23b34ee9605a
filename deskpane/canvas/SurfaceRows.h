// The canvas window's client image as its compose surface shows it: rows
// copied from the surface and made opaque, grey where the client area
// reaches past the page.
#pragma once

#include <cstdint>

#include "gdi/Bitmap.h"

namespace deskpane {

// Writes every row of `image`: its first `shown` rows take the surface's
// rows (`surfaceWidth` pixels a row, at most the image's width of each),
// opaque, and every pixel past them is `outside`. The surface may be the
// image's own pixels when it is as wide as the image.
void ShowSurfaceRows(gdi::Bitmap& image, const uint32_t* surface, int32_t surfaceWidth, int32_t shown,
                     uint32_t outside);

}  // namespace deskpane
