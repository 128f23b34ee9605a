// StretchBlt and AlphaBlend against ImageMagick and cairo, the cardinal
// curves against cairo's Bezier curves, and the encoder lookup by file
// extension.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gdi/Blend.h"
#include "gdi/Gdiplus.h"
#include "gdi/Icon.h"
#include "TestFiles.h"

namespace {

// Opaque, with a different step per axis in red and green, so swapped axes, swapped channels or a
// shifted origin change the values. At (4, 0) red is 148, green 20 and blue 7, giving 0xFF941407.
uint32_t Pattern(int x, int y) {
  return 0xFF000000u | uint32_t((x * 37 + y * 11) & 0xFF) << 16 | uint32_t((x * 5 + y * 23) & 0xFF) << 8 |
         uint32_t((x * y + 7) & 0xFF);
}

// Channel 0 is blue, 1 green, 2 red and 3 alpha.
int Channel(uint32_t p, int c) { return int((p >> (8 * c)) & 0xFF); }

// With `channels` at 3 the loop stops before alpha, so images are compared by colour alone.
bool Near(uint32_t a, uint32_t b, int tolerance, int channels = 4) {
  for (int c = 0; c < channels; c++)
    if (std::abs(Channel(a, c) - Channel(b, c)) > tolerance) return false;
  return true;
}

// A memory context with a top-down DIB section painted by `paint`.
struct MemoryImage {
  MemoryImage(int width, int height, uint32_t (*paint)(int, int)) : w(width), h(height) {
    dc = gdi::CreateCompatibleDC(nullptr);
    gdi::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // The negative height puts the top row first in memory, which is what lets `paint` and the
    // tests index pixels as y * width + x.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* pixels = nullptr;
    bitmap = gdi::CreateDIBSection(dc, &info, gdi::DIB_RGB_COLORS, &pixels, nullptr, 0);
    // Points into the section's own memory, so writes through it are what the context draws from,
    // and Get sees what was drawn. It holds as long as the bitmap does.
    bits = static_cast<uint32_t*>(pixels);
    gdi::SelectObject(dc, bitmap);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) bits[size_t(y) * size_t(width) + size_t(x)] = paint(x, y);
  }
  ~MemoryImage() {
    // The context goes first, so that the bitmap is no longer selected anywhere when it is
    // deleted.
    gdi::DeleteDC(dc);
    gdi::DeleteObject(bitmap);
  }
  // A copy, so a picture taken before a drawing call can be compared with one taken after it.
  std::vector<uint32_t> Get() const { return std::vector<uint32_t>(bits, bits + size_t(w) * size_t(h)); }
  int w, h;
  gdi::HDC dc;
  gdi::HBITMAP bitmap;
  uint32_t* bits = nullptr;
};

// Returns all that the command prints, or nothing when it cannot be started. The exit status is
// dropped, so callers must judge a command by its output or by the files it leaves.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// Empty when the list holds no PNG encoder.
std::string PngClsid() {
  for (const gdi::ImageEncoder& encoder : gdi::ImageEncoders())
    if (encoder.mimeType == u"image/png") return encoder.clsid;
  return {};
}

TEST(StretchBlt, SameSizeCopiesAsBitBltAndHalftoneAveragesAsImageMagickScales) {
  MemoryImage source(64, 48, Pattern);
  MemoryImage copied(64, 48, [](int, int) { return 0xFF000000u; });
  // The call returns the mode it replaces, so this also checks the mode of a new context. It has
  // to be the first mode change on it.
  EXPECT_EQ(gdi::SetStretchBltMode(copied.dc, gdi::HALFTONE), gdi::BLACKONWHITE);
  ASSERT_TRUE(gdi::StretchBlt(copied.dc, 0, 0, 64, 48, source.dc, 0, 0, 64, 48, gdi::SRCCOPY));
  EXPECT_EQ(copied.Get(), source.Get());

  // Half size: each pixel the mean of its 2 x 2 block, as "-scale 50%" has it.
  MemoryImage half(32, 24, [](int, int) { return 0xFF000000u; });
  gdi::SetStretchBltMode(half.dc, gdi::HALFTONE);
  ASSERT_TRUE(gdi::StretchBlt(half.dc, 0, 0, 32, 24, source.dc, 0, 0, 64, 48, gdi::SRCCOPY));
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/gdi-blend-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in.png", out = std::string(dir) + "/out.png";
  const auto png = gdi::EncodeImage(gdi::Bitmap{64, 48, source.Get()}, PngClsid());
  ASSERT_TRUE(png);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // convert opens it.
  std::ofstream(in, std::ios::binary) << *png;
  // PNG32 forces 8-bit RGBA output; without it convert could choose a palette or fewer channels.
  Shell("convert '" + in + "' -scale 50% -depth 8 'PNG32:" + out + "' 2>&1");
  const std::string bytes = quorveltest::ReadFileText(out);
  const auto reference =
      gdi::DecodeImage(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(reference);
  ASSERT_EQ(reference->width, 32);
  const std::vector<uint32_t> ours = half.Get();
  int far = 0;
  // A difference of 1 leaves room for rounding the mean either way. Counting the misses gives one
  // failure message instead of up to 768.
  for (size_t i = 0; i < ours.size(); i++) far += !Near(ours[i], reference->pixels[i], 1, 3);
  EXPECT_EQ(far, 0);
  Shell(std::string("rm -rf '") + dir + "'");

  // Without HALFTONE: the nearest source pixel; doubled, each pixel twice.
  MemoryImage twice(128, 96, [](int, int) { return 0xFF000000u; });
  EXPECT_EQ(gdi::SetStretchBltMode(twice.dc, gdi::COLORONCOLOR), gdi::BLACKONWHITE);
  ASSERT_TRUE(gdi::StretchBlt(twice.dc, 0, 0, 128, 96, source.dc, 0, 0, 64, 48, gdi::SRCCOPY));
  const auto big = twice.Get(), small = source.Get();
  // Steps of 7 and 5 visit odd and even coordinates alike, so both copies of a doubled pixel are
  // sampled: (35, 21) must equal source (17, 10).
  for (int y = 0; y < 96; y += 7)
    for (int x = 0; x < 128; x += 5)
      EXPECT_EQ(big[size_t(y) * 128 + size_t(x)], small[size_t(y / 2) * 64 + size_t(x / 2)]) << x << "," << y;
}

TEST(StretchBlt, RefusalsAndSourcesOutsideTheBitmap) {
  MemoryImage source(8, 8, Pattern);
  MemoryImage target(8, 8, [](int, int) { return 0xFF102030u; });
  // A context into which no bitmap has been selected.
  gdi::HDC empty = gdi::CreateCompatibleDC(nullptr);
  struct Case {
    gdi::HDC destination;
    int width, height, sourceWidth, sourceHeight;
    uint32_t rop;
  };
  // Each row changes one thing in a call that would otherwise be accepted, so a refusal can be put
  // down to that one thing.
  const Case refused[] = {{target.dc, 4, 4, 8, 8, 0x00EE0086u},  // another operation
                          {target.dc, -4, 4, 8, 8, gdi::SRCCOPY},   // mirrored
                          {target.dc, 4, 4, 0, 8, gdi::SRCCOPY},    // empty source
                          {empty, 4, 4, 8, 8, gdi::SRCCOPY},        // no bitmap
                          {nullptr, 4, 4, 8, 8, gdi::SRCCOPY}};
  for (const Case& c : refused)
    EXPECT_FALSE(gdi::StretchBlt(c.destination, 0, 0, c.width, c.height, source.dc, 0, 0, c.sourceWidth,
                                 c.sourceHeight, c.rop));
  // 0 reports failure here, for a number that is no stretch mode as well as for a null context.
  EXPECT_EQ(gdi::SetStretchBltMode(target.dc, 5), 0);
  EXPECT_EQ(gdi::SetStretchBltMode(nullptr, gdi::HALFTONE), 0);
  // The right half of the source lies outside: those pixels stay.
  ASSERT_TRUE(gdi::StretchBlt(target.dc, 0, 0, 4, 4, source.dc, 4, 0, 8, 8, gdi::SRCCOPY));
  // Eight source columns from x = 4 shrink to four, a step of 2: target columns 0 and 1 read
  // source 4 and 6, while 2 and 3 would read 8 and 10, past the edge. Index 9 is target (1, 1),
  // hence source (6, 2); index 10 is its right neighbour and keeps the old colour.
  const auto pixels = target.Get();
  EXPECT_EQ(pixels[0], source.Get()[4]);
  EXPECT_EQ(pixels[3], 0xFF102030u);
  EXPECT_EQ(pixels[9], source.Get()[2 * 8 + 6]);
  EXPECT_EQ(pixels[10], 0xFF102030u);
  gdi::DeleteDC(empty);
}

// cairo's OVER of a premultiplied source painted with a constant alpha.
std::vector<uint32_t> CairoOver(const std::vector<uint32_t>& destination, const std::vector<uint32_t>& source,
                                int width, int height, double alpha, bool sourceAlpha) {
  // cairo draws straight into this copy, so the caller's destination stays as it was.
  std::vector<uint32_t> out = destination;
  const int stride = width * 4;
  cairo_surface_t* d = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.data()),
                                                            CAIRO_FORMAT_ARGB32, width, height, stride);
  std::vector<uint32_t> in = source;
  // RGB24 ignores the top byte, which makes the source opaque: the counterpart of a blend without
  // AC_SRC_ALPHA. ARGB32 takes the channels as already multiplied by alpha.
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(in.data()), sourceAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width,
      height, stride);
  cairo_t* cr = cairo_create(d);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint_with_alpha(cr, alpha);
  // Everything cairo holds is released while `out` and `in` still own the memory that the surfaces
  // point to.
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  cairo_surface_destroy(d);
  return out;
}

TEST(AlphaBlend, ConstantAndPerPixelAlphaAsCairoBlends) {
  auto background = [](int x, int y) { return 0xFF000000u | uint32_t(x * 9) << 16 | uint32_t(y * 7) << 8 | 0x40u; };
  // Premultiplied: no channel above the alpha.
  auto premultiplied = [](int x, int y) {
    // The factors below stay within 0 to 255 for the 24 x 24 image, so dividing by 255 cannot lift
    // a channel above `a`. At (10, 0) alpha is 130, red 130 * 80 / 255 = 40, green 130 and blue
    // 65.
    const uint32_t a = uint32_t((x * 13 + y * 3) & 0xFF);
    return a << 24 | (a * uint32_t(x * 8) / 255) << 16 | (a * uint32_t(255 - y * 8) / 255) << 8 | (a / 2);
  };
  struct Case {
    uint8_t constant;
    uint8_t format;
  };
  // The constants cover both ends and the middle: 0 must leave the target alone, 255 without
  // per-pixel alpha is a plain copy, and 128 with it multiplies the two alphas.
  for (const Case& c : {Case{70, 0}, Case{255, 0}, Case{0, 0}, Case{255, gdi::AC_SRC_ALPHA},
                        Case{128, gdi::AC_SRC_ALPHA}}) {
    MemoryImage target(24, 24, background);
    // The plus turns the lambda into a function pointer, so both arms of the conditional have one
    // type.
    MemoryImage source(24, 24, c.format == 0 ? Pattern : +premultiplied);
    // Must be read before AlphaBlend, which overwrites the target; cairo then starts from the same
    // pixels.
    const auto before = target.Get();
    const auto expected = CairoOver(before, source.Get(), 24, 24, c.constant / 255.0, c.format != 0);
    ASSERT_TRUE(gdi::AlphaBlend(target.dc, 0, 0, 24, 24, source.dc, 0, 0, 24, 24,
                                gdi::BLENDFUNCTION{gdi::AC_SRC_OVER, 0, c.constant, c.format}));
    const auto ours = target.Get();
    int far = 0;
    for (size_t i = 0; i < ours.size(); i++) far += !Near(ours[i], expected[i], 1, 3);
    EXPECT_EQ(far, 0) << int(c.constant) << " " << int(c.format);
  }
  // The dimming of a screen grab: grey 127 under the screen at 70.
  MemoryImage grey(1, 1, [](int, int) { return 0xFF7F7F7Fu; });
  MemoryImage white(1, 1, [](int, int) { return 0xFFFFFFFFu; });
  gdi::AlphaBlend(grey.dc, 0, 0, 1, 1, white.dc, 0, 0, 1, 1, gdi::BLENDFUNCTION{gdi::AC_SRC_OVER, 0, 70, 0});
  EXPECT_EQ(grey.Get()[0] & 0xFFFFFF, 0xA2A2A2u);  // 127 + 128 * 70 / 255
  // Operation 1 and, below, source format 2 must each be refused although the contexts and sizes
  // are those of the call that worked.
  EXPECT_FALSE(gdi::AlphaBlend(grey.dc, 0, 0, 1, 1, white.dc, 0, 0, 1, 1, gdi::BLENDFUNCTION{1, 0, 70, 0}));
  EXPECT_FALSE(gdi::AlphaBlend(grey.dc, 0, 0, 1, 1, white.dc, 0, 0, 1, 1, gdi::BLENDFUNCTION{0, 0, 70, 2}));
}

TEST(CardinalCurve, DrawsCairosBeziersThroughEveryPoint) {
  const Gdiplus::PointF points[] = {{10, 50}, {40, 10}, {70, 60}, {100, 20}, {120, 55}};
  Gdiplus::Bitmap image(gdi::Bitmap{130, 70, std::vector<uint32_t>(130 * 70, 0xFFFFFFFFu)});
  {
    // The inner scope ends the Graphics before the image's pixels are read.
    Gdiplus::Graphics graphics(&image);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::Pen pen(Gdiplus::Color(255, 255, 0, 0), 4);
    ASSERT_EQ(graphics.DrawCurve(&pen, points, 5), Gdiplus::Ok);
    // A refused call must also draw nothing, as the same image is compared with cairo's below.
    EXPECT_EQ(graphics.DrawCurve(&pen, points, 1), Gdiplus::InvalidParameter);
  }
  // The same segments drawn by cairo, with the control points of tension
  // 0.5 worked out here.
  std::vector<uint32_t> reference(130 * 70, 0xFFFFFFFFu);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(reference.data()),
                                                                 CAIRO_FORMAT_ARGB32, 130, 70, 130 * 4);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_move_to(cr, points[0].X, points[0].Y);
  for (int i = 0; i < 4; i++) {
    // A segment runs from b to c; a and d are the points on either side, and at the ends of the
    // curve the end point stands in for the neighbour it lacks. The first segment, (10, 50) to
    // (40, 10), thus gets the control points (15, 43.3) and (30, 8.3).
    const auto& a = points[i > 0 ? i - 1 : 0];
    const auto& b = points[i];
    const auto& c = points[i + 1];
    const auto& d = points[i + 2 < 5 ? i + 2 : 4];
    cairo_curve_to(cr, b.X + (c.X - a.X) / 6.0, b.Y + (c.Y - a.Y) / 6.0, c.X - (d.X - b.X) / 6.0,
                   c.Y - (d.Y - b.Y) / 6.0, c.X, c.Y);
  }
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  const gdi::Bitmap& ours = image.Pixels();
  int ink = 0, far = 0;
  for (size_t i = 0; i < reference.size(); i++) {
    // Red ink on white shows as a low green channel. Counting it in the reference keeps the
    // comparison from passing on two blank images.
    ink += Channel(reference[i], 1) < 128;
    far += !Near(ours.pixels[i], reference[i], 2, 3);
  }
  EXPECT_GT(ink, 400);
  EXPECT_EQ(far, 0);
  // The inner points must be covered, as the curve runs through them. The two ends are left out,
  // because the flat stroke stops right there.
  for (int i = 1; i < 4; i++) EXPECT_LT(Channel(ours.at(int(points[i].X), int(points[i].Y)), 1), 128) << i;

  // Two points make a straight line.
  Gdiplus::GraphicsPath path;
  const Gdiplus::PointF two[] = {{0, 0}, {30, 0}};
  ASSERT_EQ(path.AddCurve(two, 2), Gdiplus::Ok);
  ASSERT_EQ(path.Figures().size(), 1u);
  // A straight line is still kept as a Bezier figure. By the formula above its control points are
  // (5, 0) and (25, 0), so each stored point has Y = 0.
  EXPECT_TRUE(path.Figures()[0].bezier);
  for (const auto& p : path.Figures()[0].points) EXPECT_EQ(p.Y, 0);
  // A chain of Bezier curves needs 4, 7, 10 and so on points: a start and three more per curve.
  EXPECT_EQ(path.AddBeziers(two, 2), Gdiplus::InvalidParameter);
}

TEST(ImageEncoderForFile, ExtensionsChooseTheEncoder) {
  struct Case {
    const char16_t* path;
    const char16_t* mime;  // null: none
  };
  // Case does not matter, the dot must be in the last path component (dir.png/file has none
  // there), and the whole extension must match, so "pn" finds nothing.
  const Case cases[] = {{u"/a/b/shot.png", u"image/png"}, {u"x.JPG", u"image/jpeg"}, {u"x.jpeg", u"image/jpeg"},
                        {u"x.Jfif", u"image/jpeg"},       {u"y.bmp", u"image/bmp"},  {u"y.dib", u"image/bmp"},
                        {u"z.gif", nullptr},              {u"noext", nullptr},       {u"dir.png/file", nullptr},
                        {u"x.", nullptr},                 {u"x.pn", nullptr}};
  for (const Case& c : cases) {
    const gdi::ImageEncoder* encoder = gdi::ImageEncoderForFile(c.path);
    if (c.mime == nullptr) {
      // The path's length stands for it in the message, since a narrow stream does not print
      // char16_t text.
      EXPECT_EQ(encoder, nullptr) << std::u16string(c.path).size();
    } else {
      ASSERT_NE(encoder, nullptr);
      EXPECT_EQ(encoder->mimeType, c.mime);
    }
  }
}

}  // namespace
