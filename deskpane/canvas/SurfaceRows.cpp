// The client image's rows from the compose surface (see SurfaceRows.h).
#include "SurfaceRows.h"

#include <algorithm>
#include <cstddef>

namespace deskpane {

// Fills the image row by row, setting the alpha byte of each copied pixel; x carries on from the
// copy into the fill, so rows from `shown` down become `outside` over their whole width.
void ShowSurfaceRows(gdi::Bitmap& image, const uint32_t* surface, int32_t surfaceWidth, int32_t shown,
                     uint32_t outside) {
  const int32_t columns = std::min(image.width, surfaceWidth);
  for (int32_t y = 0; y < image.height; ++y) {
    uint32_t* row = &image.at(0, y);
    int32_t x = 0;
    if (y < shown)
      for (const uint32_t* from = surface + size_t(y) * size_t(surfaceWidth); x < columns; ++x)
        row[x] = from[x] | 0xFF000000u;
    std::fill(row + x, row + image.width, outside);
  }
}

}  // namespace deskpane
