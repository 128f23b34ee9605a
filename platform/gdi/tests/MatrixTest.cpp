/*
 * Checks matrix arithmetic first by mapping single points, then through Graphics, where the same
 * world transform must move images, fills and clip rectangles. The drawing tests use small bitmaps
 * and compare pixels, so a transform that is off by one pixel shows up. Expected values are exact
 * wherever the matrix holds quarter turns or whole scales, and a tolerance is used for the 30
 * degree turn.
 */
#include "gdi/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gdi/Gdiplus.h"

namespace Gdiplus {
namespace {

// TransformPoints works in place, so a copy of the point is mapped and returned.
PointF Map(const Matrix& m, float x, float y)
{
    PointF p{x, y};
    m.TransformPoints(&p, 1);
    return p;
}

// Each case builds on a fresh identity matrix. With the quarter turn, appending the shift gives
// (1, 0) -> (0, 1) -> (10, 1), while prepending gives (1, 0) -> (11, 0) -> (0, 11). The scale case
// gives (1 + 1) * 2 = 4 and (1 + 1) * 3 = 6.
TEST(MatrixTest, ComposesInBothOrdersWithExactQuarterTurns)
{
    struct Case
    {
        const char* name;
        void (*build)(Matrix&);
        PointF in, out;
    };
    const Case cases[] = {
        // A quarter turn is clockwise on a y-down surface, and exact.
        {"rotate 90", [](Matrix& m) { m.Rotate(90); }, {1, 0}, {0, 1}},
        {"rotate -270", [](Matrix& m) { m.Rotate(-270); }, {1, 0}, {0, 1}},
        {"rotate 180", [](Matrix& m) { m.Rotate(180); }, {3, 4}, {-3, -4}},
        // Append acts after what is there, prepend before.
        {"rotate then translate (append)",
         [](Matrix& m) {
             m.Rotate(90);
             m.Translate(10, 0, MatrixOrderAppend);
         },
         {1, 0}, {10, 1}},
        {"translate first (prepend)",
         [](Matrix& m) {
             m.Rotate(90);
             m.Translate(10, 0);
         },
         {1, 0}, {0, 11}},
        {"scale appended after a translation",
         [](Matrix& m) {
             m.Translate(1, 1);
             m.Scale(2, 3, MatrixOrderAppend);
         },
         {1, 1}, {4, 6}},
        {"multiply appended",
         [](Matrix& m) {
             const Matrix shift(1, 0, 0, 1, 5, 7);
             m.Scale(2, 2);
             m.Multiply(&shift, MatrixOrderAppend);
         },
         {1, 1}, {7, 9}},
    };
    for (const Case& c : cases)
    {
        Matrix m;
        c.build(m);
        const PointF p = Map(m, c.in.X, c.in.Y);
        EXPECT_EQ(p.X, c.out.X) << c.name;
        EXPECT_EQ(p.Y, c.out.Y) << c.name;
    }

    // A 30 degree turn has no exact float form, so the round trip is compared within 1e-4.
    Matrix turned;
    turned.Rotate(30);
    turned.Translate(4, -2, MatrixOrderAppend);
    Matrix inverse(turned);
    ASSERT_EQ(inverse.Invert(), Ok);
    const PointF there = Map(turned, 5, 6), back = Map(inverse, there.X, there.Y);
    EXPECT_NEAR(back.X, 5, 1e-4);
    EXPECT_NEAR(back.Y, 6, 1e-4);

    // The determinant is 1 * 4 - 2 * 2 = 0, so there is no inverse.
    Matrix flat(1, 2, 2, 4, 0, 0);
    EXPECT_FALSE(flat.IsInvertible());
    EXPECT_EQ(flat.Invert(), InvalidParameter);
    float e[6];
    flat.GetElements(e);
    EXPECT_EQ(e[3], 4);  // unchanged
}

// An image turned a quarter about the origin and moved right: pixel (ix, iy)
// lands on (9 - iy, ix), and nothing else changes.
TEST(MatrixTest, ImagesFollowTheWholeWorldTransform)
{
    Bitmap image(gdi::Bitmap{3, 2, {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006}});
    Bitmap canvas(12, 6);
    Graphics g(&canvas);
    // Nearest neighbour keeps the six source colours unmixed, so they can be compared exactly.
    g.SetInterpolationMode(InterpolationModeNearestNeighbor);
    Matrix world;
    // The transform takes (x, y) to (10 - y, x). The centre of pixel (0, 0), at (0.5, 0.5), goes
    // to (9.5, 0.5), which is in pixel (9, 0).
    world.Rotate(90);
    world.Translate(10, 0, MatrixOrderAppend);
    ASSERT_EQ(g.SetTransform(&world), Ok);
    ASSERT_EQ(g.DrawImage(&image, 0, 0, 3, 2), Ok);
    int changed = 0;
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 12; x++)
            changed += canvas.Pixels().at(x, y) != 0;
    // Six changed pixels, together with the six matches below, show that nothing else was drawn.
    EXPECT_EQ(changed, 6);
    for (int iy = 0; iy < 2; iy++)
        for (int ix = 0; ix < 3; ix++)
            EXPECT_EQ(canvas.Pixels().at(9 - iy, ix), image.Pixels().at(ix, iy)) << ix << "," << iy;

    // The own-size form takes the same path.
    Bitmap again(12, 6);
    Graphics h(&again);
    h.SetInterpolationMode(InterpolationModeNearestNeighbor);
    h.SetTransform(&world);
    ASSERT_EQ(h.DrawImage(&image, 0, 0), Ok);
    EXPECT_EQ(again.Pixels().pixels, canvas.Pixels().pixels);

    // A cached bitmap takes only the translation.
    Bitmap cachedTarget(12, 6);
    Graphics c(&cachedTarget);
    CachedBitmap cached(&image, &c);
    c.SetTransform(&world);
    ASSERT_EQ(c.DrawCachedBitmap(&cached, 0, 0), Ok);
    // The shift of 10 applies but the turn does not: image pixel (1, 1), the fifth colour, is at
    // (11, 1). The third column would start at x = 12, off the canvas.
    EXPECT_EQ(cachedTarget.Pixels().at(10, 0), 0xFF000001u);
    EXPECT_EQ(cachedTarget.Pixels().at(11, 1), 0xFF000005u);
}

TEST(MatrixTest, ScaledFillsAndClipsLandOnWholePixelsAndTurnedClipsAreRefused)
{
    Bitmap canvas(16, 16);
    Graphics g(&canvas);
    ASSERT_EQ(g.ScaleTransform(2, 3), Ok);
    ASSERT_EQ(g.SetClip(Rect(1, 1, 4, 4)), Ok);  // device (2, 3)-(10, 15)
    Rect bounds;
    // The bounds come back in world units, so the device clip is divided by the scale again.
    ASSERT_EQ(g.GetClipBounds(&bounds), Ok);
    EXPECT_EQ(bounds.X, 1);
    EXPECT_EQ(bounds.Y, 1);
    EXPECT_EQ(bounds.Width, 4);
    EXPECT_EQ(bounds.Height, 4);
    SolidBrush red(Color(0xFFFF0000));
    ASSERT_EQ(g.FillRectangle(&red, 0, 0, 3, 2), Ok);  // device (0, 0)-(6, 6), clipped to (2, 3)-(6, 6)
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(canvas.Pixels().at(x, y), (x >= 2 && x < 6 && y >= 3 && y < 6) ? 0xFFFF0000u : 0u)
                << x << "," << y;

    // A container keeps the transform; a turned clip rectangle is refused.
    const GraphicsContainer saved = g.BeginContainer();
    g.RotateTransform(45);
    EXPECT_EQ(g.SetClip(Rect(0, 0, 2, 2)), NotImplemented);
    ASSERT_EQ(g.GetClipBounds(&bounds), Ok);
    EXPECT_GT(bounds.Width, 4);  // the same clip, enclosed in the turned world
    g.EndContainer(saved);
    Matrix now;
    g.GetTransform(&now);
    EXPECT_TRUE(now.Equals(std::make_unique<Matrix>(2.0f, 0.0f, 0.0f, 3.0f, 0.0f, 0.0f).get()));
    g.ResetTransform();
    g.GetTransform(&now);
    EXPECT_TRUE(now.IsIdentity());
    // A single NaN element is enough for the transform to be refused.
    const Matrix broken(1, 0, 0, 1, NAN, 0);
    EXPECT_EQ(g.SetTransform(&broken), InvalidParameter);
}

}  // namespace
}  // namespace Gdiplus
