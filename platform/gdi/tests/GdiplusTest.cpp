/*
 * Draws onto small in-memory bitmaps through the GDI+ style classes and compares the resulting
 * pixels, written as 0xAARRGGBB with straight alpha, with expected values. Tests build their own
 * bitmaps and contexts, so they share no state and can run in any order. Where a rule has several
 * variants, a table of cases drives one loop, and some tests reach the same picture by two routes
 * and require equal pixels. Memory contexts are painted through gdi handles and read back with
 * GetDIBits. The image test also needs a writable /tmp and a Python 3 with PIL.
 */
#include "gdi/Gdiplus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win/Text.h"

namespace Gdiplus {
namespace {

uint32_t PixelAt(const Bitmap& b, int x, int y) { return b.Pixels().at(x, y); }

// Compares two colours channel by channel, so a difference in one channel cannot be hidden by, or
// carried into, another. With tolerance 1, 0x80FE0000 passes for 0x80FF0000, while 0x80FD0000
// fails in its red channel.
void ExpectNear(uint32_t actual, uint32_t expected, int tolerance, const char* what)
{
    // Shifts of 0, 8, 16 and 24 pick blue, green, red and alpha. The casts to int come before the
    // subtraction because unsigned 0x7F - 0x80 would wrap instead of giving -1.
    for (int shift = 0; shift < 32; shift += 8)
        EXPECT_LE(std::abs(int((actual >> shift) & 0xFF) - int((expected >> shift) & 0xFF)), tolerance)
            << what << std::hex << " got 0x" << actual << " want 0x" << expected;
}

TEST(GdiplusTest, StraightAlphaSurvivesDrawingAndCopies)
{
    Bitmap canvas(8, 8);
    Graphics g(&canvas);
    // Half-transparent red drawn onto transparency reads back as written.
    SolidBrush red(Color(0x80FF0000));
    ASSERT_EQ(g.FillRectangle(&red, 0, 0, 2, 2), Ok);
    ExpectNear(PixelAt(canvas, 1, 1), 0x80FF0000, 1, "fill");
    // Through cairo (a stroke) as well.
    Pen pen(Color(0x80FF0000), 1);
    ASSERT_EQ(g.DrawLine(&pen, 0, 5, 7, 5), Ok);
    ExpectNear(PixelAt(canvas, 3, 5), 0x80FF0000, 1, "stroke");

    // A transparent pixel keeps its colour through a copy, and pixels a
    // stroke does not touch keep theirs too.
    Bitmap source(gdi::Bitmap{2, 1, {0x00FFFFFF, 0xFF00FF00}});
    // A new bitmap of this size starts as 0x00000000, so the white colour under zero alpha checked
    // below can only have come from the source.
    Bitmap target(4, 4);
    Graphics t(&target);
    ASSERT_EQ(t.DrawImage(&source, 1, 1), Ok);
    EXPECT_EQ(PixelAt(target, 1, 1), 0x00FFFFFFu);
    EXPECT_EQ(PixelAt(target, 2, 1), 0xFF00FF00u);
    // The stroke runs along row 3 and the image sits in row 1. Converting the whole bitmap to
    // premultiplied alpha and back would turn 0x00FFFFFF into 0, since zero alpha wipes out the
    // colour; untouched pixels must therefore not be written back.
    ASSERT_EQ(t.DrawLine(&pen, 0, 3, 3, 3), Ok);
    EXPECT_EQ(PixelAt(target, 1, 1), 0x00FFFFFFu);
    // Clone hands over a new bitmap that the caller must delete, hence the unique_ptr. The
    // rectangle starts at (1, 1), so pixel (0, 0) of the clone is pixel (1, 1) of the target.
    std::unique_ptr<Bitmap> clone(target.Clone(Rect(1, 1, 2, 1), PixelFormat32bppARGB));
    ASSERT_TRUE(clone);
    EXPECT_EQ(PixelAt(*clone, 0, 0), 0x00FFFFFFu);
    EXPECT_EQ(target.Clone(Rect(3, 3, 2, 2), PixelFormat32bppARGB), nullptr);  // leaves the bitmap
}

// A fill blends its colour into each pixel as a one-pixel picture of that
// colour drawn there does, whatever the pixels before it held: runs of one
// value, values that change at every pixel, and transparent pixels among
// the others.
TEST(GdiplusTest, AFillBlendsEachPixelAsAFillOfItAlone)
{
    // 0x7F102030 and 0x7F102031 differ only in the lowest blue bit, so a fill that reuses its last
    // result must compare whole pixel values before doing so.
    const std::vector<uint32_t> row = {0,          0,          0x80FF0000, 0x80FF0000, 0,          0xFF00FF00,
                                       0xFF00FF00, 0x01020304, 0,          0x7F102030, 0x7F102031, 0x00FFFFFF};
    struct Case
    {
        const char* name;
        uint32_t colour;
        CompositingMode mode;
    };
    const Case cases[] = {
        {"translucent", 0x80336699, CompositingModeSourceOver},
        {"nearly transparent", 0x01FFFFFF, CompositingModeSourceOver},
        {"opaque", 0xFF123456, CompositingModeSourceOver},
        {"transparent", 0x00123456, CompositingModeSourceOver},
        {"translucent copied", 0x80336699, CompositingModeSourceCopy},
    };
    const int width = int(row.size());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The second row is the first one reversed. Its first pixel therefore equals the last
        // pixel of the row above, 0x00FFFFFF, and a run of equal values continues across the row
        // boundary.
        Bitmap whole(gdi::Bitmap{width, 2, [&] {
                                     std::vector<uint32_t> both = row;
                                     both.insert(both.end(), row.rbegin(), row.rend());
                                     return both;
                                 }()});
        // Copied before anything is drawn, so both bitmaps start from the same pixels.
        Bitmap single(gdi::Bitmap{whole.Pixels()});
        SolidBrush brush{Color(c.colour)};
        const Bitmap dot(gdi::Bitmap{1, 1, {c.colour}});
        Graphics g(&whole), one(&single);
        // The mode has to be set on both sides, or the copied case would compare a replacing fill
        // with blended dots.
        g.SetCompositingMode(c.mode);
        one.SetCompositingMode(c.mode);
        ASSERT_EQ(g.FillRectangle(&brush, 0, 0, width, 2), Ok);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(one.DrawImage(&dot, x, y), Ok);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(PixelAt(whole, x, y), PixelAt(single, x, y)) << "pixel " << x << ", " << y;
    }
}

TEST(GdiplusTest, ClearFollowsRectangleExcludeAndRegionClips)
{
    // The clip functions are lambdas without captures, which convert to plain function pointers.
    // The expected string holds 18 characters, three rows of six joined without separators, in the
    // order in which the loop below reads the pixels.
    struct Case
    {
        const char* name;
        void (*clip)(Graphics&);
        const char* expected;  // 6x3, '#' cleared
    };
    const Case cases[] = {
        {"none", [](Graphics&) {}, "######"
                                   "######"
                                   "######"},
        {"rectangle", [](Graphics& g) { g.SetClip(Rect(1, 1, 2, 2)); }, "......"
                                                                         ".##..."
                                                                         ".##..."},
        {"exclude", [](Graphics& g) { g.ExcludeClip(Rect(1, 0, 4, 2)); }, "#....#"
                                                                           "#....#"
                                                                           "######"},
        {"rectangle then exclude (even-odd)",
         [](Graphics& g) {
             // Without a combine mode SetClip replaces the clip, here with columns 0 to 3 of all
             // three rows. The exclusion then cuts out columns 1 and 2 of row 1, which leaves
             // "#..#.." there.
             g.SetClip(Rect(0, 0, 4, 3));
             g.SetClip(Rect(1, 1, 2, 1), CombineModeExclude);
         },
         "####.."
         "#..#.."
         "####.."},
        {"translated rectangle",
         [](Graphics& g) {
             // The translation must come first because the clip rectangle is taken in the
             // coordinates in force when it is set. Rect(0, 0, 2, 5) becomes columns 3 and 4 from
             // row 1 down, and the bitmap's last row, 2, cuts it off.
             g.TranslateTransform(3, 1);
             g.SetClip(Rect(0, 0, 2, 5));
         },
         "......"
         "...##."
         "...##."},
        {"region",
         [](Graphics& g) {
             // The right and bottom edges of a region are exclusive, so this covers columns 4 and
             // 5 of rows 0 and 1.
             gdi::HRGN r = gdi::CreateRectRgn(4, 0, 6, 2);
             g.SetClip(r);
             // The region is deleted before Clear runs, so the clip has to hold without the
             // caller's handle.
             gdi::DeleteObject(r);
         },
         "....##"
         "....##"
         "......"},
    };
    for (const Case& c : cases)
    {
        Bitmap b(6, 3);
        Graphics g(&b);
        c.clip(g);
        ASSERT_EQ(g.Clear(Color(0xFF112233)), Ok) << c.name;
        std::string got;
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 6; x++)
                got += PixelAt(b, x, y) == 0xFF112233u ? '#' : '.';
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(GdiplusTest, OddStrokesCoverWholePixels)
{
    Bitmap b(12, 12);
    Graphics g(&b);
    // Centred on y = 5, a 1-pixel pen would cover 4.5 to 5.5, half of row 4 and half of row 5.
    // Moved by half a pixel it covers 5 to 6, which is exactly row 5, so the rows around it must
    // stay 0.
    Pen pen(Color(0xFF0000FF), 1);
    ASSERT_EQ(g.DrawLine(&pen, 2, 5, 9, 5), Ok);
    for (int y = 3; y <= 7; y++)
        EXPECT_EQ(PixelAt(b, 5, y), y == 5 ? 0xFF0000FFu : 0u) << "row " << y;
    // An even width is not shifted: a 2-pixel pen centred on the edge
    // y = 9 covers rows 8 and 9.
    Pen wide(Color(0xFF00FF00), 2);
    ASSERT_EQ(g.DrawLine(&wide, 2, 9, 9, 9), Ok);
    EXPECT_EQ(PixelAt(b, 5, 8), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(b, 5, 9), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(b, 5, 10), 0u);
}

TEST(GdiplusTest, DashedPensAlternateFromTheirOffset)
{
    // A 1-pixel line along row 5 from x 0.5: with 4, 4 dashes [0.5, 4.5) is
    // drawn and [4.5, 8.5) left; an offset of 2 starts two pixels into the
    // pattern. Partly covered end pixels are not checked.
    const REAL dashes[] = {4, 4};
    // With offset 2 the first dash has two pixels left and covers [0.5, 2.5), the gap is [2.5,
    // 6.5), the next dash [6.5, 10.5) and the next gap [10.5, 14.5). The lists name only pixels
    // wholly inside one of these, such as 7, 8 and 9 for the second dash.
    struct Case
    {
        REAL offset;
        std::vector<int> drawn, left;
    } cases[] = {{0, {1, 2, 3, 9, 10, 11}, {5, 6, 7, 13, 14, 15}}, {2, {1, 7, 8, 9}, {3, 4, 5, 11, 12, 13}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset);
        Bitmap b(20, 10);
        Graphics g(&b);
        Pen pen(Color(0xFFFFFFFF), 1);
        ASSERT_EQ(pen.SetDashPattern(dashes, 2), Ok);
        pen.SetDashOffset(c.offset);
        ASSERT_EQ(g.DrawLine(&pen, 0, 5, 19, 5), Ok);
        for (int x : c.drawn)
            EXPECT_EQ(PixelAt(b, x, 5), 0xFFFFFFFFu) << "x " << x;
        for (int x : c.left)
            EXPECT_EQ(PixelAt(b, x, 5), 0u) << "x " << x;
        // A solid pen after a dashed one is solid again.
        Pen solid(Color(0xFF0000FF), 1);
        // Drawn through the same Graphics on purpose, since a dash setting left over from the line
        // would show as gaps in this top edge. The rectangle ends at row 2 and does not touch the
        // dashed row.
        ASSERT_EQ(g.DrawRectangle(&solid, 0, 0, 18, 2), Ok);
        for (int x = 1; x < 18; x++)
            EXPECT_EQ(PixelAt(b, x, 0), 0xFF0000FFu) << "x " << x;
    }
    Pen pen(Color(0xFFFFFFFF), 1);
    // A dash length of zero is refused, as is a null array. Neither refused call may leave a
    // pattern behind, so the count stays 0.
    const REAL zero[] = {4, 0};
    EXPECT_EQ(pen.SetDashPattern(zero, 2), InvalidParameter);
    EXPECT_EQ(pen.SetDashPattern(nullptr, 2), InvalidParameter);
    EXPECT_EQ(pen.GetDashPatternCount(), 0);
}

TEST(GdiplusTest, CapsReachBeyondTheEndsAsSet)
{
    // A 4-wide line from x = 10 to 20 on row 10: flat ends stop at the
    // points, round and square ones reach 2 further; each end its own.
    struct Case
    {
        // The caps extend by half the pen width, 2 pixels: a start cap reaches from x = 10 back to
        // 8, an end cap from 20 on to 22. Pixels 8 and 21 lie inside those reaches, and pixel 7 is
        // beyond either style.
        LineCap start, end;
        bool before, after;  // pixel 8 / pixel 21 of row 10 painted
    };
    const Case cases[] = {{LineCapFlat, LineCapFlat, false, false},
                          {LineCapRound, LineCapRound, true, true},
                          {LineCapSquare, LineCapFlat, true, false},
                          {LineCapFlat, LineCapRound, false, true}};
    for (const Case& c : cases)
    {
        Bitmap b(32, 20);
        Graphics g(&b);
        Pen pen(Color(0xFF0000FF), 4);
        pen.SetLineCap(c.start, c.end, DashCapFlat);
        ASSERT_EQ(g.DrawLine(&pen, 10, 10, 20, 10), Ok);
        EXPECT_EQ(PixelAt(b, 8, 10) != 0, c.before) << c.start << "/" << c.end;
        EXPECT_EQ(PixelAt(b, 21, 10) != 0, c.after) << c.start << "/" << c.end;
        EXPECT_EQ(PixelAt(b, 7, 10), 0u);
        EXPECT_EQ(PixelAt(b, 15, 10), 0xFF0000FFu);
        // The square cap's corners are square.
        if (c.start == LineCapSquare)
        {
            // The centre of pixel (8, 8) is at (8.5, 8.5), about 2.12 from the line's start at
            // (10, 10). That is outside a round cap of radius 2 but inside a square one, so this
            // pixel tells the two apart.
            EXPECT_EQ(PixelAt(b, 8, 8), 0xFF0000FFu);
        }
    }

    // A path's figures are stroked apart, with caps at each figure's ends.
    Bitmap b(40, 20);
    Graphics g(&b);
    GraphicsPath path;
    path.StartFigure();
    path.AddLine(2, 5, 12, 5);
    // Without a new figure the second AddLine would be joined to the first by a segment from (12,
    // 5) to (20, 5), which would paint the pixel at x = 16 that must stay empty.
    path.StartFigure();
    path.AddLine(20, 5, 30, 5);
    EXPECT_EQ(path.GetPointCount(), 4);
    Pen pen(Color(0xFF00FF00), 2);
    ASSERT_EQ(g.DrawPath(&pen, &path), Ok);
    EXPECT_EQ(PixelAt(b, 5, 5), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(b, 16, 5), 0u);
    // A 2-pixel pen centred on y = 5 covers rows 4 and 5, so row 4 is painted too.
    EXPECT_EQ(PixelAt(b, 25, 4), 0xFF00FF00u);
}

TEST(GdiplusTest, ScaledImagesResampleByInterpolationMode)
{
    // Stretched from 2 to 8 pixels, each source pixel covers four. The centre of target pixel 3
    // maps to 3.5 / 4 = 0.875, still in the black pixel, and that of pixel 4 to 1.125, in the
    // white one.
    Bitmap source(gdi::Bitmap{2, 1, {0xFF000000, 0xFFFFFFFF}});
    Bitmap nearest(8, 1), bilinear(8, 1);
    {
        Graphics g(&nearest);
        g.SetInterpolationMode(InterpolationModeNearestNeighbor);
        ASSERT_EQ(g.DrawImage(&source, 0, 0, 8, 1), Ok);
    }
    {
        Graphics g(&bilinear);
        g.SetInterpolationMode(InterpolationModeHighQualityBilinear);
        ASSERT_EQ(g.DrawImage(&source, 0, 0, 8, 1), Ok);
    }
    EXPECT_EQ(PixelAt(nearest, 3, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(nearest, 4, 0), 0xFFFFFFFFu);
    // Between the two source pixel centres bilinear blends.
    const uint32_t mid = PixelAt(bilinear, 3, 0) & 0xFF;
    EXPECT_GT(mid, 0x20u);
    EXPECT_LT(mid, 0xE0u);
    // The end pixels lie outside the two source centres. They must repeat the edge colour in full,
    // not fade towards transparency beyond the image.
    EXPECT_EQ(PixelAt(bilinear, 0, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(bilinear, 7, 0), 0xFFFFFFFFu);
}

TEST(GdiplusTest, ContainersRestoreClipTranslationAndModes)
{
    Bitmap b(4, 4);
    Graphics g(&b);
    // Set before the container begins, so this clip belongs to the state that EndContainer must
    // bring back.
    g.SetClip(Rect(0, 0, 2, 2));
    const GraphicsContainer outer = g.BeginContainer();
    g.TranslateTransform(2, 2);
    g.ResetClip();
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.BeginContainer();  // dropped with the outer one
    // Ending the outer container while an inner one is still open closes both and restores the
    // state saved by the first BeginContainer.
    ASSERT_EQ(g.EndContainer(outer), Ok);
    EXPECT_EQ(g.GetSmoothingMode(), SmoothingModeDefault);
    SolidBrush brush(Color(0xFFFF0000));
    // Asks for the whole bitmap, so the pixels show what was restored. Red at (1, 1) proves that
    // the translation by (2, 2) is gone, and 0 at (2, 2) proves that the 2x2 clip is back.
    g.FillRectangle(&brush, 0, 0, 4, 4);
    EXPECT_EQ(PixelAt(b, 1, 1), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(b, 2, 2), 0u);
    // The container has already been ended, so its token is no longer accepted, and the failure is
    // also kept as the last status.
    EXPECT_EQ(g.EndContainer(outer), InvalidParameter);
    EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
}

// Over opaque pixels cairo draws straight into the bitmap; a single
// translucent pixel in the area the drawing may touch (one it leaves alone)
// sends the same drawing through a premultiplied copy instead. Every other
// pixel must come out the same either way.
TEST(GdiplusTest, OpaqueAreasDrawTheSamePixelsAsThePremultipliedCopy)
{
    // The probe has to lie within the drawing's bounding box, or it would not force the copy, yet
    // off the ink, or its value would change. For the first stroke, from (5, 5) to (40, 30), the
    // box corner near (38, 6) meets both needs.
    struct Case
    {
        const char* name;
        int probeX, probeY;  // inside the drawing's box, never inked
        void (*draw)(Graphics& g);
    };
    const Case cases[] = {
        {"stroke", 38, 6,
         [](Graphics& g) {
             const Pen pen(Color(0x80C03070), 3);
             g.DrawLine(&pen, 5, 5, 40, 30);
         }},
        {"smoothed stroke with round caps", 38, 6,
         [](Graphics& g) {
             g.SetSmoothingMode(SmoothingModeAntiAlias);
             Pen pen(Color(0xFF006400), 5);
             pen.SetStartCap(LineCapRound);
             pen.SetEndCap(LineCapRound);
             g.DrawLine(&pen, 5, 5, 40, 30);
         }},
        {"path of crossing figures", 7, 40,
         [](Graphics& g) {
             g.SetSmoothingMode(SmoothingModeAntiAlias);
             const Pen pen(Color(0xB0208040), 4);
             GraphicsPath path;
             path.StartFigure();
             path.AddLine(8, 8, 50, 30);
             path.StartFigure();
             path.AddLine(50, 8, 20, 40);
             g.DrawPath(&pen, &path);
         }},
        {"clipped and moved ellipse", 14, 13,
         [](Graphics& g) {
             g.SetSmoothingMode(SmoothingModeAntiAlias);
             // Both the clip and the ellipse are moved by (3, 2). The ellipse then spans x 13 to
             // 43 while the clip ends at x = 39, so its right side is cut off.
             g.TranslateTransform(3, 2);
             g.SetClip(Rect(0, 0, 36, 40));
             const SolidBrush brush(Color(0x60FF0000));
             g.FillEllipse(&brush, 10, 10, 30, 20);
         }},
        {"translucent ellipse copied in", 11, 11,
         [](Graphics& g) {
             // Source copy replaces pixels instead of blending, so translucent values are written
             // into a bitmap that was opaque when the drawing began.
             g.SetCompositingMode(CompositingModeSourceCopy);
             const SolidBrush brush(Color(0x60FF0000));
             g.FillEllipse(&brush, 10, 10, 30, 20);
         }},
    };
    // Gives each position its own opaque colour, so that a displaced or wrongly blended pixel
    // shows up. No channel overflows into the next: the largest values are 59 * 4 = 236, 47 * 5 =
    // 235 and 59 + 47 = 106.
    auto scene = [](int x, int y) { return 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8 | uint32_t(x + y); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bitmap direct(60, 48), copied(60, 48);
        for (Bitmap* b : {&direct, &copied})
            for (int y = 0; y < 48; y++)
                for (int x = 0; x < 60; x++)
                    b->Pixels().at(x, y) = scene(x, y);
        // An alpha of 0xFE, one step below opaque, is enough to choose the other route.
        copied.Pixels().at(c.probeX, c.probeY) = 0xFE204060;
        for (Bitmap* b : {&direct, &copied})
        {
            Graphics g(b);
            c.draw(g);
            ASSERT_EQ(g.GetLastStatus(), Ok);
        }
        EXPECT_EQ(PixelAt(copied, c.probeX, c.probeY), 0xFE204060u) << "the probe was inked";
        // Two untouched bitmaps would also agree, so the pixels that differ from the scene are
        // counted as well, and more than 20 are required to show that the drawing took place.
        int differing = 0, changed = 0;
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 60; x++)
            {
                changed += PixelAt(direct, x, y) != scene(x, y);
                if (x == c.probeX && y == c.probeY)
                    continue;
                differing += PixelAt(direct, x, y) != PixelAt(copied, x, y);
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(changed, 20);
    }
}

TEST(GdiplusTest, BitmapsWithoutAlphaStayOpaqueAndCachedBitmapsRedraw)
{
    // A format without alpha starts as opaque black, not transparent, and Clear with alpha 0 still
    // stores 0xFF.
    Bitmap rgb(3, 3, PixelFormat24bppRGB);
    EXPECT_EQ(PixelAt(rgb, 0, 0), 0xFF000000u);
    Graphics g(&rgb);
    g.Clear(Color(0x00102030));
    EXPECT_EQ(PixelAt(rgb, 2, 2), 0xFF102030u);

    Bitmap snap(gdi::Bitmap{1, 1, {0x80FF0000}});
    // The cached bitmap is made for a Graphics on an opaque bitmap but drawn on one with alpha. It
    // must keep the 0x80 of its source and not be flattened to suit the first.
    CachedBitmap cached(&snap, &g);
    ASSERT_EQ(cached.GetLastStatus(), Ok);
    Bitmap argb(2, 2);
    Graphics a(&argb);
    ASSERT_EQ(a.DrawCachedBitmap(&cached, 1, 1), Ok);
    EXPECT_EQ(PixelAt(argb, 1, 1), 0x80FF0000u);
    EXPECT_EQ(Bitmap(0, 5).GetLastStatus(), InvalidParameter);
    // The cast selects the bitmap constructor, as Graphics can also be made from an HDC.
    // Construction itself reports nothing here; the missing target shows up as WrongState at the
    // first drawing call.
    EXPECT_EQ(Graphics(static_cast<Bitmap*>(nullptr)).Clear(Color()), WrongState);
}

// A cached bitmap that shares a bitmap draws what a copying one draws and
// holds the bitmap's own pixels; it refuses what the copying one refuses.
TEST(GdiplusTest, ASharedCachedBitmapDrawsTheBitmapsOwnPixels)
{
    Bitmap target(4, 3);
    Graphics g(&target);
    const auto picture = std::make_shared<const Bitmap>(gdi::Bitmap{2, 2, {0x80FF0000, 0xFF00FF00, 0x00000000, 0xFF0000FF}});
    const CachedBitmap copied(picture.get(), &g);
    const CachedBitmap shared(picture, &g);
    ASSERT_EQ(shared.GetLastStatus(), Ok);
    // Equal addresses prove that no copy was made, while the next check compares the contents of
    // the two vectors.
    EXPECT_EQ(shared.Pixels().pixels.data(), picture->Pixels().pixels.data());
    EXPECT_EQ(shared.Pixels().pixels, copied.Pixels().pixels);
    Bitmap fromCopy(4, 3), fromShared(4, 3);
    Graphics c(&fromCopy), s(&fromShared);
    // An opaque ground makes the translucent and transparent pixels of the picture blend, so the
    // comparison covers more than plain copying.
    c.Clear(Color(0xFF102030));
    s.Clear(Color(0xFF102030));
    ASSERT_EQ(c.DrawCachedBitmap(&copied, 1, 1), Ok);
    ASSERT_EQ(s.DrawCachedBitmap(&shared, 1, 1), Ok);
    EXPECT_EQ(fromShared.Pixels().pixels, fromCopy.Pixels().pixels);

    struct Case {
        const char* name;
        std::shared_ptr<const Bitmap> bitmap;
        Graphics* graphics;
    };
    const Case refused[] = {{"no bitmap", nullptr, &g},
                            {"no graphics", picture, nullptr},
                            {"failed bitmap", std::make_shared<const Bitmap>(0, 5), &g}};
    for (const Case& r : refused)
        EXPECT_EQ(CachedBitmap(r.bitmap, r.graphics).GetLastStatus(), InvalidParameter) << r.name;
}

TEST(GdiplusTest, DrawsIntoMemoryContextsAndFillRectPaintsThem)
{
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(dc, 4, 2);
    gdi::SelectObject(dc, bitmap);
    gdi::HBRUSH blue = gdi::CreateSolidBrush(0x00FF0000);  // COLORREF: blue
    // Right and bottom are exclusive, so part covers only pixels 1 and 2 of the top row.
    const win::RECT all{0, 0, 4, 2}, part{1, 0, 3, 1};
    ASSERT_TRUE(gdi::FillRect(dc, &all, blue));
    {
        Graphics g(dc);
        SolidBrush red(Color(0xFFFF0000));
        ASSERT_EQ(g.FillRectangle(&red, 3, 1, 1, 1), Ok);
    }
    gdi::HBRUSH green = gdi::CreateSolidBrush(0x0000FF00);
    ASSERT_TRUE(gdi::FillRect(dc, &part, green));
    uint32_t pixels[8] = {};
    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = 4;
    // A negative height asks for the rows from top to bottom, so pixels[0] is the top left pixel
    // and pixels[7] is column 3 of row 1, the one drawn red.
    info.bmiHeader.biHeight = -2;
    ASSERT_EQ(gdi::GetDIBits(dc, bitmap, 0, 2, pixels, &info, gdi::DIB_RGB_COLORS), 2);
    // DIB pixels hold red in the high byte and COLORREF in the low one, so the brush value
    // 0x00FF0000 reads back as 0x0000FF. The mask drops the top byte, which carries no colour.
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(pixels[1] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(pixels[7] & 0xFFFFFF, 0xFF0000u);
    EXPECT_FALSE(gdi::FillRect(dc, nullptr, blue));
    gdi::DeleteObject(green);
    gdi::DeleteObject(blue);
    // The context goes before the bitmap, because a bitmap must not be deleted while it is
    // selected into a context.
    gdi::DeleteDC(dc);
    gdi::DeleteObject(bitmap);
}

// The pixels of a 12 by 9 memory context's bitmap after one fill, read as
// a DIB; every other pixel is the ground it started with.
std::vector<uint32_t> FilledPixels(const std::function<bool(gdi::HDC)>& fill)
{
    // A fresh context and bitmap for each call give two fills the same starting pixels, so their
    // results can be compared as a whole.
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(dc, 12, 9);
    gdi::SelectObject(dc, bitmap);
    gdi::HBRUSH ground = gdi::CreateSolidBrush(0x00102030);
    const win::RECT all{0, 0, 12, 9};
    // EXPECT is used instead of ASSERT because the fatal macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(gdi::FillRect(dc, &all, ground));
    EXPECT_TRUE(fill(dc));
    std::vector<uint32_t> pixels(12 * 9);
    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = 12;
    info.bmiHeader.biHeight = -9;
    EXPECT_EQ(gdi::GetDIBits(dc, bitmap, 0, 9, pixels.data(), &info, gdi::DIB_RGB_COLORS), 9);
    gdi::DeleteObject(ground);
    gdi::DeleteDC(dc);
    gdi::DeleteObject(bitmap);
    return pixels;
}

TEST(GdiplusTest, FillRectPaintsWhatTheRectangleRegionCoversClippedToTheBitmap)
{
    struct Case
    {
        const char* what;
        win::RECT rect;
        bool hatched;
        win::RECT covered;  // the pixels a fill of the rectangle paints
    };
    // Needs a long of 64 bits. The braces around the case values also reject narrowing, so the
    // table would not compile if the RECT fields could not hold this number.
    constexpr long kFar = 1L << 40;
    const Case cases[] = {
        {"inside", {2, 1, 7, 5}, false, {2, 1, 7, 5}},
        {"inside, hatched", {2, 1, 11, 8}, true, {2, 1, 11, 8}},
        {"over the left and top edges", {-3, -2, 4, 3}, false, {0, 0, 4, 3}},
        {"over the right and bottom edges, hatched", {9, 6, 20, 30}, true, {9, 6, 12, 9}},
        {"wholly outside", {13, 0, 20, 9}, false, {0, 0, 0, 0}},
        {"empty", {5, 5, 5, 8}, false, {0, 0, 0, 0}},
        {"inverted", {7, 5, 3, 2}, false, {0, 0, 0, 0}},
        // More pixels than any bitmap may hold, and coordinates beyond 32
        // bits: the bitmap's part of it is painted all the same.
        {"larger than a bitmap may be", {-100000, -100000, 100000, 100000}, false, {0, 0, 12, 9}},
        {"beyond 32-bit coordinates, hatched", {-kFar, -kFar, kFar, kFar}, true, {0, 0, 12, 9}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Creates a new brush on each call, which the caller deletes after its fill.
        auto brushOf = [&] {
            return c.hatched ? gdi::CreateHatchBrush(gdi::HS_BDIAGONAL, 0x000000FF) : gdi::CreateSolidBrush(0x000000FF);
        };
        const std::vector<uint32_t> filled = FilledPixels([&](gdi::HDC dc) {
            gdi::HBRUSH brush = brushOf();
            // The result is kept so that the brush can be deleted before returning. It must be
            // true even for empty, inverted and outside rectangles: painting nothing is no
            // failure.
            const bool done = gdi::FillRect(dc, &c.rect, brush);
            gdi::DeleteObject(brush);
            return done;
        });
        // The same pixels through the region of the covered part.
        const std::vector<uint32_t> expected = FilledPixels([&](gdi::HDC dc) {
            // With nothing covered, the expected picture is the bare ground.
            if (c.covered.right <= c.covered.left)
                return true;
            gdi::HBRUSH brush = brushOf();
            gdi::HRGN region = gdi::CreateRectRgn(int(c.covered.left), int(c.covered.top), int(c.covered.right),
                                                  int(c.covered.bottom));
            const bool done = gdi::FillRgn(dc, region, brush);
            gdi::DeleteObject(region);
            gdi::DeleteObject(brush);
            return done;
        });
        EXPECT_EQ(filled, expected);
        size_t painted = 0;
        for (uint32_t p : filled)
            painted += (p & 0xFFFFFF) == 0xFF0000u ? 1 : 0;
        // Guards against both fills agreeing because neither painted. Only whether red is present
        // is compared, not how many pixels, since a hatch brush colours just its lines.
        EXPECT_EQ(painted == 0, c.covered.right <= c.covered.left);
    }
}

TEST(GdiplusTest, FarAwayAndUndefinedCoordinatesDrawNothing)
{
    Bitmap b(4, 4);
    Graphics g(&b);
    Pen pen(Color(0xFFFF0000), 1);
    SolidBrush brush(Color(0xFFFF0000));
    EXPECT_EQ(g.DrawLine(&pen, 1e30f, 1e30f, 2e30f, -1e30f), Ok);
    EXPECT_EQ(g.DrawLine(&pen, NAN, 0.0f, 1.0f, NAN), Ok);
    // Left plus width exceeds the 32-bit range. The sum must not wrap round to a clip that reaches
    // the bitmap, which the green Clear would reveal.
    EXPECT_EQ(g.SetClip(Rect(0x7FFFFFF0, 0, 0x7FFFFFFF, 10), CombineModeReplace), Ok);
    EXPECT_EQ(g.Clear(Color(0xFF00FF00)), Ok);
    // Removes the far clip, so that the calls below have to draw nothing because of their own
    // coordinates.
    g.ResetClip();
    g.TranslateTransform(3e9f, -3e9f);
    EXPECT_EQ(g.FillRectangle(&brush, 0x7FFFFFF0, 0, 0x7FFFFFFF, 10), Ok);
    // The bitmap is drawn onto itself here. As in the calls above, the result is Ok although no
    // pixel is reached.
    EXPECT_EQ(g.DrawImage(&b, 0x7FFFFFF0, -0x7FFFFFF0), Ok);
    for (uint32_t p : b.Pixels().pixels)
        EXPECT_EQ(p, 0u);
}

TEST(GdiplusTest, ImagesSaveAndLoadThroughTheLayersCoders)
{
    // Save takes the encoder's clsid, so it is looked up by MIME type first; an empty string
    // afterwards means that no PNG encoder was listed.
    std::string png;
    for (const gdi::ImageEncoder& encoder : gdi::ImageEncoders())
        if (encoder.mimeType == u"image/png")
            png = encoder.clsid;
    ASSERT_FALSE(png.empty());
    // Must be a writable array, because mkdtemp replaces the six X characters in place with the
    // name it created.
    char dir[] = "/tmp/gdiplusXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::u16string path = win::Utf8ToUtf16(std::string(dir) + "/a.png");
    Bitmap original(gdi::Bitmap{2, 1, {0x80FF0000, 0x00FFFFFF}});
    ASSERT_EQ(original.Save(path.c_str(), png), Ok);
    std::unique_ptr<Bitmap> back(Bitmap::FromFile(path.c_str()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetLastStatus(), Ok);
    // An exact match is possible because PNG is lossless and stores straight alpha, so even the
    // white under zero alpha survives.
    EXPECT_EQ(back->Pixels().pixels, original.Pixels().pixels);
    // Another reader sees the same straight alpha: no premultiplied colour.
    std::string seen;
    // Only the command's standard output is read. If Python or PIL is missing, the string stays
    // empty and the comparison below fails.
    if (FILE* pipe = popen(("/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" + std::string(dir) +
                            "/a.png'); print(i.mode, i.getpixel((0, 0)), i.getpixel((1, 0)))\"")
                               .c_str(),
                           "r")) {
        char line[128];
        while (fgets(line, sizeof line, pipe) != nullptr)
            seen += line;
        pclose(pipe);
    }
    EXPECT_EQ(seen, "RGBA (255, 0, 0, 128) (255, 255, 255, 0)\n");
    EXPECT_EQ(original.Save(path.c_str(), "{not-an-encoder}"), UnknownImageFormat);
    const std::u16string missing = win::Utf8ToUtf16(std::string(dir) + "/missing.png");
    std::unique_ptr<Bitmap> none(Bitmap::FromFile(missing.c_str()));
    // A missing file still yields an object that the caller owns, and the failure is found in its
    // status, not in a null pointer.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetLastStatus(), FileNotFound);
    // The file has to go first, since rmdir removes only empty directories.
    std::remove((std::string(dir) + "/a.png").c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace Gdiplus
