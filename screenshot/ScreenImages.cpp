// The library's own images: the resize handle, the toolbar backgrounds, the
// tool and action pictograms, the colour swatches and the width dots, drawn
// here in their fixed sizes and formats.
#include <cmath>

#include "ScreenWnd.h"

namespace voravadi {
namespace {

using Gdiplus::Color;

constexpr uint32_t kBlue = 0xFF2C98E5;
constexpr uint32_t kTile = 0xFF2D8AE6;
constexpr uint32_t kGrey = 0xFF6B6B6B;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kSwatches[6] = {0xFFFC6151, 0xFFE8B04F, 0xFF2D8AE6, 0xFF29CC29, 0xFF000000, 0xFF666666};

std::unique_ptr<Gdiplus::Bitmap> Make(int width, int height, bool alpha, uint32_t fill) {
  auto image = std::make_unique<Gdiplus::Bitmap>(width, height, alpha ? Gdiplus::PixelFormat32bppARGB
                                                                      : Gdiplus::PixelFormat24bppRGB);
  std::fill(image->Pixels().pixels.begin(), image->Pixels().pixels.end(), fill);
  return image;
}

// Pictogram `index` (0 rectangle, 1 ellipse, 2 arrow, 3 pen, 4 text, 5 save,
// 6 cancel, 7 finish) in the colour.
void Pictogram(Gdiplus::Graphics& g, int index, uint32_t colour) {
  Gdiplus::Pen pen(Color(colour), 2);
  Gdiplus::SolidBrush brush{Color(colour)};
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  switch (index) {
    case 0: g.DrawRectangle(&pen, 8, 9, 16, 14); break;
    case 1: g.DrawEllipse(&pen, 7, 9, 18, 14); break;
    case 2: {
      Gdiplus::AdjustableArrowCap cap(3, 3, true);
      pen.SetCustomEndCap(&cap);
      g.DrawLine(&pen, 8.0f, 24.0f, 24.0f, 8.0f);
      break;
    }
    case 3: {
      Gdiplus::GraphicsPath path;
      path.AddLine(7.0f, 22.0f, 12.0f, 12.0f);
      path.AddLine(12.0f, 12.0f, 18.0f, 20.0f);
      path.AddLine(18.0f, 20.0f, 25.0f, 9.0f);
      g.DrawPath(&pen, &path);
      break;
    }
    case 4:
      g.FillRectangle(&brush, 9, 8, 14, 3);
      g.FillRectangle(&brush, 14, 8, 4, 16);
      break;
    case 5:
      g.DrawRectangle(&pen, 8, 8, 16, 16);
      g.FillRectangle(&brush, 12, 8, 8, 6);
      break;
    case 6:
      g.DrawLine(&pen, 9.0f, 9.0f, 23.0f, 23.0f);
      g.DrawLine(&pen, 23.0f, 9.0f, 9.0f, 23.0f);
      break;
    default:
      g.DrawLine(&pen, 8.0f, 16.0f, 14.0f, 22.0f);
      g.DrawLine(&pen, 14.0f, 22.0f, 24.0f, 10.0f);
      break;
  }
}

}  // namespace

std::unique_ptr<Gdiplus::Bitmap> LoadGdiplusBitmap(void*, const char16_t* name, const char16_t*) {
  if (uintptr_t(name) > 0xFFFF) {
    std::unique_ptr<Gdiplus::Bitmap> file(Gdiplus::Bitmap::FromFile(name));
    if (!file || file->GetLastStatus() != Gdiplus::Ok) return nullptr;
    return file;
  }
  const int id = int(uintptr_t(name));
  if (id == 2051) return Make(9, 9, false, kBlue);
  if (id == 2052 || id == 2053) {
    auto image = Make(311, id == 2052 ? 45 : 81, false, 0xFFF4F5F7);
    gdi::Bitmap& px = image->Pixels();
    for (int x = 0; x < px.width; x++) px.at(x, 0) = px.at(x, px.height - 1) = 0xFFC9CDD2;
    for (int y = 0; y < px.height; y++) px.at(0, y) = px.at(px.width - 1, y) = 0xFFC9CDD2;
    if (id == 2053)
      for (int x = 4; x < px.width - 4; x++) px.at(x, 45) = 0xFFC9CDD2;
    return image;
  }
  if (id >= 2054 && id <= 2069) {
    const bool selected = id >= 2062;
    auto image = Make(32, 32, true, selected ? kTile : 0x00FFFFFF);
    Gdiplus::Graphics g(image.get());
    Pictogram(g, (id - 2054) % 8, selected ? kWhite : kGrey);
    return image;
  }
  if (id >= 2070 && id <= 2081) {
    const bool selected = id >= 2076;
    auto image = Make(18, 18, false, kSwatches[(id - 2070) % 6]);
    if (selected) {
      Gdiplus::Graphics g(image.get());
      Gdiplus::Pen pen(Color(kWhite), 2);
      g.DrawLine(&pen, 4.0f, 9.0f, 8.0f, 13.0f);
      g.DrawLine(&pen, 8.0f, 13.0f, 14.0f, 5.0f);
    }
    return image;
  }
  if (id >= 2082 && id <= 2087) {
    const bool selected = id >= 2085;
    const float radius = float(2 + 2 * ((id - 2082) % 3));
    auto image = Make(18, 18, true, selected ? 0xFFD6E9FA : 0x00FFFFFF);
    Gdiplus::Graphics g(image.get());
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::SolidBrush brush{Color(selected ? kTile : 0xFF333333)};
    g.FillEllipse(&brush, 9 - radius, 9 - radius, 2 * radius, 2 * radius);
    return image;
  }
  return nullptr;
}

}  // namespace voravadi
