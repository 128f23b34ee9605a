/*
 * Checks the icon loader, icon drawing, DIB sections and buffered painting by comparing pixels
 * with values worked out by hand. The icon tests build a file in memory with the icon writer, load
 * it with CreateIconFromIconFile, and read the result back through GetIconInfo or by drawing it on
 * a Canvas. Canvas is the shared drawing target: it owns a memory DC with a bitmap selected and
 * returns its pixels as top-down 32-bit rows, so pixel (x, y) is at y * width + x. The theme test
 * also flips process-wide switches and puts them back before it ends.
 */
#include "gdi/Icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IconFileWriter.h"
#include "gdi/BufferedPaint.h"

namespace gdi {
namespace {

using testing::DibImage;
using testing::IconFile;
using testing::Image;


// An opaque square of one colour per size, so the chosen image shows in
// its pixels.
Image Solid(int size, uint32_t colour) {
  // The mask lambda answers false for each pixel, so the whole square is opaque. The colour is
  // captured by reference, which holds because DibImage calls the lambda before Solid returns.
  return {size, 32, DibImage(size, 32, [&](int, int) { return colour; }, [](int, int) { return false; })};
}

// The DC is declared before the bitmap because the bitmap's initialiser uses it; members are built
// in declaration order.
struct Canvas {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap;
  Canvas(int w, int h, uint32_t fill) : bitmap(CreateCompatibleBitmap(dc, w, h)) {
    SelectObject(dc, bitmap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, fill);
  }
  ~Canvas() {
    // The bitmap is deselected first, so that it is no longer in use by the DC when it is deleted.
    SelectObject(dc, nullptr);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  std::vector<uint32_t> Rows() {
    BITMAPINFO info{};
    info.bmiHeader.biWidth = Width();
    // A negative height asks for top-down rows; with a positive one the expected indexes in the
    // tests would be mirrored vertically.
    info.bmiHeader.biHeight = -Height();
    std::vector<uint32_t> rows(size_t(Width()) * Height());
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, uint32_t(Height()), rows.data(), &info, DIB_RGB_COLORS), Height());
    return rows;
  }
  int Width() {
    BITMAP b{};
    GetObjectA(bitmap, sizeof b, &b);
    return b.bmWidth;
  }
  int Height() {
    BITMAP b{};
    GetObjectA(bitmap, sizeof b, &b);
    return b.bmHeight;
  }
  void Set(int x, int y, uint32_t p) {
    // Through a one-pixel icon of that colour drawn with DrawIconEx would
    // test the code under test; a blit from a solid source does not.
    HDC source = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = -1;
    void* bits = nullptr;
    // The one-pixel section exposes its memory through bits, so the colour is written there
    // directly, alpha byte included, before it is blitted.
    HBITMAP one = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    *static_cast<uint32_t*>(bits) = p;
    SelectObject(source, one);
    BitBlt(dc, x, y, 1, 1, source, 0, 0, SRCCOPY);
    SelectObject(source, nullptr);
    DeleteObject(one);
    DeleteDC(source);
  }
};

// Each image is one solid colour, so scaling cannot blend in another value and all pixels can be
// compared. Size 20 lies 4 from both 16 and 24, and 40 lies 8 from both 32 and 48: the larger
// image is expected in both ties. A request of 0 takes the first image at its own size, 16.
TEST(IconTest, LoadingPicksTheNearestImageAndScalesIt) {
  const std::vector<uint8_t> file = IconFile({Solid(16, 0xFF000016), Solid(24, 0xFF000024), Solid(32, 0xFF000032),
                                              Solid(48, 0xFF000048)});
  struct Case {
    int ask;
    uint32_t colour;  // which image was chosen
  } cases[] = {{16, 0xFF000016}, {24, 0xFF000024}, {20, 0xFF000024}, {15, 0xFF000016},
               {40, 0xFF000048}, {64, 0xFF000048}, {0, 0xFF000016}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask);
    HICON icon = CreateIconFromIconFile(file, c.ask, c.ask);
    ASSERT_NE(icon, nullptr);
    int w = 0, h = 0;
    ASSERT_TRUE(GetIconSize(icon, &w, &h));
    EXPECT_EQ(w, c.ask ? c.ask : 16);
    EXPECT_EQ(h, w);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    // The probe canvas is here for its DC; its own single pixel is not looked at.
    Canvas probe(1, 1, 0);
    SelectObject(probe.dc, info.hbmColor);
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    std::vector<uint32_t> colour(size_t(w) * h);
    ASSERT_EQ(GetDIBits(probe.dc, info.hbmColor, 0, uint32_t(h), colour.data(), &bi, DIB_RGB_COLORS), h);
    // Puts the probe's bitmap back, which frees the icon's colour bitmap from the DC before it is
    // deleted below.
    SelectObject(probe.dc, probe.bitmap);
    for (uint32_t p : colour) ASSERT_EQ(p, c.colour);
    // GetIconInfo hands out bitmaps that belong to the caller, apart from the icon, so they are
    // deleted separately.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

TEST(IconTest, AnAlphaIconIsLaidOverPremultipliedAndAMaskIconByRasterOperation) {
  // 32-bit with alpha: left half opaque red, right half dark blue at half.
  const auto alphaFile = IconFile({{4, 32, DibImage(4, 32, [](int x, int) {
                                                       return x < 2 ? 0xFFFF0000u : 0x80000080u;
                                                     }, [](int, int) { return false; })}});
  Canvas canvas(6, 6, 0xFFFFFFFF);
  HICON alpha = CreateIconFromIconFile(alphaFile, 4, 4);
  // Width and height of 0 mean the icon's own 4 by 4 here. It covers (1, 1) to (5, 5), so icon
  // pixel (0, 0) is at row 1, column 1, and the half-blue pixel (3, 0) at row 1, column 4.
  ASSERT_TRUE(DrawIconEx(canvas.dc, 1, 1, alpha, 0, 0, 0, nullptr, DI_NORMAL));
  std::vector<uint32_t> rows = canvas.Rows();
  EXPECT_EQ(rows[1 * 6 + 1], 0xFFFF0000u);
  // Premultiplied blue 128 * 128 / 255 = 64, plus white * 127 / 255 = 127
  // in each channel.
  EXPECT_EQ(rows[1 * 6 + 4], 0xFF7F7FBFu);
  EXPECT_EQ(rows[0], 0xFFFFFFFFu) << "nothing outside the icon";
  DestroyIcon(alpha);

  // 24-bit with a mask: the top half transparent, the bottom half green.
  const auto maskFile = IconFile({{4, 24, DibImage(4, 24, [](int, int y) { return y < 2 ? 0u : 0x00FF00u; },
                                                   [](int, int y) { return y < 2; })}});
  // A mask icon is drawn as target AND mask, then XOR colour. Where the mask is set and the colour
  // is 0 the target stays; where it is clear the target becomes the colour word itself, whose
  // alpha is 0.
  HICON masked = CreateIconFromIconFile(maskFile, 4, 4);
  ASSERT_NE(masked, nullptr);
  Canvas second(4, 4, 0xFF102030);
  ASSERT_TRUE(DrawIconEx(second.dc, 0, 0, masked, 4, 4, 0, nullptr, DI_NORMAL));
  rows = second.Rows();
  EXPECT_EQ(rows[0], 0xFF102030u) << "kept under the mask";
  EXPECT_EQ(rows[3 * 4 + 3], 0x0000FF00u) << "colour, alpha 0";

  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(masked, &info));
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 4;
  bi.bmiHeader.biHeight = 4;  // bottom-up
  // Read bottom-up, so mask[0] is the bottom-left pixel and mask[15] the top-right one. The 1-bit
  // values widen to black for 0 and white for 1.
  std::vector<uint32_t> mask(16);
  ASSERT_EQ(GetDIBits(second.dc, info.hbmMask, 0, 4, mask.data(), &bi, DIB_RGB_COLORS), 4);
  EXPECT_EQ(mask[0], 0u) << "bottom row opaque";
  EXPECT_EQ(mask[15], 0x00FFFFFFu) << "top row transparent";
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(masked);
}

// Patches one field at a time in a file that is known to load. The directory header takes bytes 0
// to 5, the single entry 6 to 21, with the image offset at 18, and the DIB header starts at 22,
// with width at +4, height at +8 and compression at +16. The whole file is 22 + 40 + 1024 colour +
// 64 mask = 1150 bytes, so offsets of 65535 and 65536 both lie beyond it.
TEST(IconTest, DamagedFilesGiveNoIcon) {
  const std::vector<uint8_t> good = IconFile({Solid(16, 0xFF112233)});
  HICON fine = CreateIconFromIconFile(good, 16, 16);
  ASSERT_NE(fine, nullptr);
  DestroyIcon(fine);
  // Overwrites bytes in a copy and keeps the length, so at plus the patch must stay within the
  // file.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> f = good;
    std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
    return f;
  };
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"cursor file", patched(2, {2, 0})},
      {"no images", patched(4, {0, 0})},
      {"image past the end", patched(18, {0xFF, 0xFF, 0, 0})},
      {"offset past the end", patched(18, {0, 0, 1, 0})},
      {"odd height", patched(22 + 8, {33, 0, 0, 0})},
      {"too wide", patched(22 + 4, {0x01, 0x08, 0, 0})},
      {"compressed", patched(22 + 16, {1, 0, 0, 0})},
      {"file cut short", std::vector<uint8_t>(good.begin(), good.begin() + 22 + 40 + 100)},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    HICON icon = CreateIconFromIconFile(file, 16, 16);
    EXPECT_EQ(icon, nullptr);
    DestroyIcon(icon);
  }
  // Here the file is good and the requested width alone is out of range; 0 is a valid request, -1
  // is not.
  EXPECT_EQ(CreateIconFromIconFile(good, kMaxIconSide + 1, 16), nullptr);
  EXPECT_EQ(CreateIconFromIconFile(good, -1, 16), nullptr);
}

// With height 3 the first word in memory is the bottom-left pixel, which a top-down read of 2 by 3
// returns at 2 * 2 + 0 = 4. With height -3 it is the top-left pixel, at 0.
TEST(IconTest, DibSectionRowsFollowTheSignOfTheHeight) {
  for (int sign : {1, -1}) {
    SCOPED_TRACE(sign);
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 3 * sign;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    auto* words = static_cast<uint32_t*>(bits);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(words[i], 0u) << "zeroed";
    words[0] = 0xAABBCCDD;  // the first row in memory
    BITMAPINFO read{};
    read.bmiHeader.biWidth = 2;
    read.bmiHeader.biHeight = -3;
    std::vector<uint32_t> rows(6);
    ASSERT_EQ(GetDIBits(dc, section, 0, 3, rows.data(), &read, DIB_RGB_COLORS), 3);
    EXPECT_EQ(rows[sign > 0 ? 4 : 0], 0xAABBCCDDu) << "bottom-up sections start with the bottom row";
    DeleteObject(section);
    DeleteDC(dc);
  }
  BITMAPINFO wrong{};
  wrong.bmiHeader.biWidth = 2;
  wrong.bmiHeader.biHeight = 2;
  // The other headers leave the bit count at 0 and get 32-bit words; 24 is refused.
  wrong.bmiHeader.biBitCount = 24;
  EXPECT_EQ(CreateDIBSection(nullptr, &wrong, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

// The 2 by 2 buffer covers target (1, 1) to (3, 3) and is stored bottom row first. bits[0]
// therefore lands on target (1, 2) and bits[3] on (2, 1), while bits[2], left clear, belongs to
// (1, 1). Over black, the half grey stays 0x40 per channel and alpha becomes 128 + 127 = 255.
TEST(BufferedPaintTest, TheBufferIsLaidOverTheTargetWithItsBlend) {
  Canvas target(4, 4, 0xFF000000);
  const win::RECT area{1, 1, 3, 3};
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BP_PAINTPARAMS params{sizeof(BP_PAINTPARAMS), BPPF_ERASE, nullptr, &blend};
  HDC paintDc = nullptr;
  HPAINTBUFFER buffer = BeginBufferedPaint(target.dc, &area, BPBF_DIB, &params, &paintDc);
  ASSERT_NE(buffer, nullptr);
  ASSERT_NE(paintDc, nullptr);
  uint32_t* bits = nullptr;
  int rowWidth = 0;
  ASSERT_EQ(GetBufferedPaintBits(buffer, &bits, &rowWidth), 0);
  EXPECT_EQ(rowWidth, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits[i], 0u) << "erased";
  bits[0] = 0x80404040;  // premultiplied grey at half, in the bottom row of a bottom-up buffer
  bits[3] = 0xFFFF0000;
  ASSERT_EQ(EndBufferedPaint(buffer, true), 0);
  const std::vector<uint32_t> rows = target.Rows();
  EXPECT_EQ(rows[2 * 4 + 1], 0xFF404040u);
  EXPECT_EQ(rows[1 * 4 + 2], 0xFFFF0000u);
  EXPECT_EQ(rows[1 * 4 + 1], 0xFF000000u) << "a clear pixel leaves the target";
  EXPECT_EQ(BeginBufferedPaint(target.dc, &area, BPBF_DIB, &params, nullptr), nullptr);
  // Left equals right, so the area has no width and no buffer is made.
  const win::RECT empty{2, 2, 2, 3};
  EXPECT_EQ(BeginBufferedPaint(target.dc, &empty, BPBF_DIB, &params, &paintDc), nullptr);
}

TEST(BufferedPaintTest, TheThemeLibraryIsFoundByNameUnlessMissing) {
  void* library = LoadThemeLibrary(u"UXTHEME.DLL");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(GetThemeProcAddress(library, "BeginBufferedPaint"), reinterpret_cast<void*>(&BeginBufferedPaint));
  EXPECT_EQ(GetThemeProcAddress(library, "DrawThemeText"), nullptr);
  EXPECT_EQ(LoadThemeLibrary(u"uxtheme.dll.so"), nullptr);
  SetThemeFunctionMissingForTesting("EndBufferedPaint");
  EXPECT_EQ(GetThemeProcAddress(library, "EndBufferedPaint"), nullptr);
  // The switches last until they are undone, so each is cleared before the test ends and later
  // tests find the library whole.
  SetThemeFunctionMissingForTesting({});
  SetThemeLibraryMissingForTesting(true);
  EXPECT_EQ(LoadThemeLibrary(u"UxTheme.dll"), nullptr);
  SetThemeLibraryMissingForTesting(false);
  FreeThemeLibrary(library);
}

}  // namespace
}  // namespace gdi
