// Text nodes: "Ag 123" in DejaVu Sans laid out in a margin and drawn with
// the renderer's outline fonts, under both operation tables and both text
// paths (one pass on a multisampled format, four jittered passes on a
// format with one sample, forced through the platform's format list);
// alignment, backgrounds, a run without a font, picking, and the runs'
// two text forms.
#include <cmath>

#include "ZelSceneTestSupport.h"
#include "ZelSceneText.h"

namespace {

using scenetest::At;
using scenetest::Rgb;

// One way of running every test in the fixture: which options the scene is made with and whether
// the pixel format has one sample. The name ends up both in the test's name and in front of the
// names of the images it writes.
struct Variant
{
    const char *name;
    bool force11;
    bool singleSample;
};
const Variant kVariants[] = {
    {"gl20_multisample", false, false},
    {"gl20_single", false, true},
    {"gl11_multisample", true, false},
    {"gl11_single", true, true},
};

class SceneTextTest : public scenetest::SceneFixture, public ::testing::WithParamInterface<Variant>
{
protected:
    // The order matters. The format list has to be in place before MakeScene creates the context,
    // and the node can join the root only once the scene exists.
    void SetUp() override
    {
        scenetest::SceneFixture::SetUp();
        if (GetParam().singleSample)
            gfx::SetPixelFormatsForTesting(std::vector<gfx::PixelFormatSpec>{{24, 8, 1}});
        ZelSceneOptions options{1, 0, 0, 0};
        ASSERT_TRUE(MakeScene(GetParam().force11 ? &options : nullptr));
        // Guards the variant itself. If the format list had no effect, the single-sample variants
        // would run the multisampled path again and still pass.
        ASSERT_EQ(scene_.renderer->context.samples == 1, GetParam().singleSample) << scene_.renderer->context.samples;
        ZelString name;
        ZelStringConstructCStr(&name, "DejaVu Sans", ZelAllocatorGetDefault());
        ASSERT_NE(ZelFontRefConstruct(&font_, &name, 0, ZelAllocatorGetDefault()), nullptr);
        ZelStringDestruct(&name);
        ZelSceneTextConstruct(&node_, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &node_.header));
    }
    void TearDown() override
    {
        // Teardown runs backwards: the node leaves the group before it is destructed, and the
        // scene, which the base class takes down last, is left with no pointer to it.
        ZelSceneGroupRemoveNode(&scene_.root, &node_.header);
        ZelSceneTextDestruct(&node_);
        ZelFontRefDestruct(&font_);
        // Checked here so that every test in the fixture also fails on a logged OpenGL error,
        // whatever its own expectations say.
        EXPECT_FALSE(Logged("OpenGL error"));
        scenetest::SceneFixture::TearDown();
    }

    // Builds a run with the fixture's font, adds it to the node and destroys the local one, so
    // tests reach the node's run through node_.runs. A failed ASSERT leaves only this helper: the
    // calling test goes on without the run.
    void AddRun(const char *text, const ZelUint8 *rgb, ZelUint8 alpha = 255)
    {
        ZelSceneTextLine run;
        ASSERT_NE(ZelSceneTextLineConstruct(&run, text, &font_, rgb, ZelAllocatorGetDefault()), nullptr);
        run.alpha = alpha;
        ASSERT_TRUE(ZelSceneTextAddLine(&node_, &run));
        ZelSceneTextLineDestruct(&run);
    }

    // The laid-out box in window pixels, inclusive: scene x maps to
    // x + 160, scene y to 120 - y.
    struct PixelBox
    {
        int x0, y0, x1, y1;
    };
    // Reads the box stored in the node, so a picture has to be rendered first. The y axis flips,
    // so the top row comes from boxY1: 50 gives row 70, and boxY0 = -50 gives row 170. Floor and
    // ceil round outwards, so partly covered edge pixels count as inside.
    PixelBox BoxPixels() const
    {
        return {(int)std::floor(node_.boxX0 + 160), (int)std::floor(120 - node_.boxY1),
                (int)std::ceil(node_.boxX1 + 160), (int)std::ceil(120 - node_.boxY0)};
    }

    // Lays the node out without drawing, with the scene's context current on this thread for the
    // duration. The checks are EXPECT because ASSERT can't be used in a function that returns a
    // value.
    ZelSceneTextLayout LayOut()
    {
        EXPECT_TRUE(ZelOpenGlContextMakeCurrent(&scene_.renderer->context));
        ZelSceneTextLayout layout{};
        EXPECT_TRUE(ZelSceneTextLayOut(&node_, &scene_, &layout));
        ZelOpenGlContextRelease(&scene_.renderer->context);
        return layout;
    }

    std::string Name(const char *what) { return std::string(GetParam().name) + "_text_" + what; }

    ZelFontRef font_;
    ZelSceneText node_;
};

const ZelUint8 kWhite[3] = {255, 255, 255};
const Rgb kBackground{10, 20, 30};

TEST_P(SceneTextTest, InkStaysInsideTheLaidOutBox)
{
    ZelSceneTextSetRect(&node_, -150, -50, 150, 50, 0);
    AddRun("Ag", kWhite);
    AddRun(" 123", kWhite);
    const gdi::Bitmap image = RenderPng(Name("ink"));
    ASSERT_TRUE(node_.boxValid);
    const PixelBox box = BoxPixels();
    int inside = 0, outside = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Any difference from the background counts as ink, so the faint pixels of smoothed
            // edges must lie inside the box as well.
            const bool ink = !(At(image, x, y) == kBackground);
            const bool in = x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
            (in ? inside : outside) += ink;
        }
    EXPECT_EQ(outside, 0);
    // An empty picture would also have no ink outside the box; this lower bound rules that out.
    EXPECT_GT(inside, 200);
}

TEST_P(SceneTextTest, AlignmentActsOnlyWhenTheHeightLimits)
{
    AddRun("Ag 123", kWhite);
    RenderPicture();  // builds the glyphs
    for (ZelInt32 alignment : {ZEL_SCENE_TEXT_ALIGN_CENTRE, ZEL_SCENE_TEXT_ALIGN_LEFT, ZEL_SCENE_TEXT_ALIGN_RIGHT}) {
        SCOPED_TRACE(alignment);
        ZelSceneTextSetAlignment(&node_, alignment);
        // Width limits: the box spans the width and is centred vertically.
        ZelSceneTextSetRect(&node_, -20, -100, 20, 100, 0);
        ZelSceneTextLayout wide = LayOut();
        // With the width as the limit there is no room left at the sides, so all three alignments
        // must give the same box.
        EXPECT_NEAR(wide.boxX0, -20, 1e-9);
        EXPECT_NEAR(wide.boxX1, 20, 1e-9);
        EXPECT_NEAR((wide.boxY0 + wide.boxY1) / 2, 0, 1e-9);
        // Height limits: the box spans the height and sits by the alignment.
        ZelSceneTextSetRect(&node_, -150, -20, 150, 20, 0);
        ZelSceneTextLayout tall = LayOut();
        EXPECT_NEAR(tall.boxY0, -20, 1e-9);
        EXPECT_NEAR(tall.boxY1, 20, 1e-9);
        const double boxW = tall.boxX1 - tall.boxX0;
        // Proves that the height was the limit. With a width of 300 the three expected positions
        // below would all be -150 and the alignment would not be tested.
        EXPECT_LT(boxW, 300);
        // For a box 100 wide in the rectangle from -150 to 150, centre gives -50, left gives -150
        // and right gives 50.
        const double expectedX0 = alignment == ZEL_SCENE_TEXT_ALIGN_CENTRE ? -boxW / 2
                                  : alignment == ZEL_SCENE_TEXT_ALIGN_LEFT ? -150
                                                                           : 150 - boxW;
        EXPECT_NEAR(tall.boxX0, expectedX0, 1e-9);
    }
}

TEST_P(SceneTextTest, GlyphInteriorIsSolidInEitherPath)
{
    // A full-height "I": its stem is wide enough to hold interior pixels.
    ZelSceneTextSetRect(&node_, -150, -100, 150, 100, 0);
    // Centring puts the stem across the middle of the window, where pixel (160, 120) is read
    // below.
    ZelSceneTextSetAlignment(&node_, ZEL_SCENE_TEXT_ALIGN_CENTRE);
    AddRun("I", kWhite);
    const gdi::Bitmap image = RenderPng(Name("solid"));
    // One pass at full alpha gives white; four passes at alpha 63 each
    // take the background most of the way: c += 63 / 255 (255 - c).
    Rgb expected = {255, 255, 255};
    // Each pass leaves 192/255 of the distance to white, so four leave about 0.321 of it. Red goes
    // from 10 to 255 - 0.321 * 245, about 176; green ends at 179 and blue at 183.
    if (GetParam().singleSample) {
        double c[3] = {10, 20, 30};
        for (int pass = 0; pass < 4; ++pass)
            for (double &v : c)
                v += 63.0 / 255.0 * (255.0 - v);
        expected = {(int)(c[0] + 0.5), (int)(c[1] + 0.5), (int)(c[2] + 0.5)};
    }
    const Rgb centre = At(image, 160, 120);
    // The tolerance leaves room for the rounding of stored colours after each pass, which the
    // calculation in doubles does not have.
    EXPECT_NEAR(centre.r, expected.r, 3) << centre;
    EXPECT_NEAR(centre.g, expected.g, 3) << centre;
    EXPECT_NEAR(centre.b, expected.b, 3) << centre;
    for (int dy : {-20, 20})
        EXPECT_EQ(At(image, 160, 120 + dy), centre) << dy;
}

TEST_P(SceneTextTest, RunWithoutAFontDrawsNothing)
{
    ZelSceneTextSetRect(&node_, -150, -50, 150, 50, 0);
    // With an opaque background set, a background box drawn for the empty text would show up too,
    // so the pixel checks cover both the glyphs and the box.
    ZelSceneTextSetBackgroundAlpha(&node_, 255);
    AddRun("Ag 123", kWhite);
    // The reference is released and then zeroed, so the run holds no pointer to the released font
    // when the node is drawn and later destructed.
    ZelFontRefDestruct(&node_.runs[0].font);
    memset(&node_.runs[0].font, 0, sizeof node_.runs[0].font);
    const gdi::Bitmap image = RenderPicture();
    for (int y = 0; y < image.height; y += 3)
        for (int x = 0; x < image.width; x += 3)
            ASSERT_EQ(At(image, x, y), kBackground) << x << "," << y;
    // This was the node's first picture, so the flag shows that no box was stored at all.
    EXPECT_FALSE(node_.boxValid);
}

TEST_P(SceneTextTest, GradientShowsItsFourCornerColours)
{
    ZelSceneTextSetRect(&node_, -150, -50, 150, 50, 0);
    AddRun("Ag 123", kWhite);
    const ZelUint8 c0[3] = {255, 0, 0}, c1[3] = {0, 255, 0}, c2[3] = {0, 0, 255}, c3[3] = {255, 255, 0};
    // The corners run counter-clockwise from the lower left: c0 at (0,0), c1 at (1,0), c2 at (1,1)
    // and c3 at (0,1) in the box's unit square, with v pointing up.
    ZelSceneTextSetGradient(&node_, c0, 255, c1, 255, c2, 255, c3, 255);
    const gdi::Bitmap image = RenderPng(Name("gradient"));
    // Pixels a few units inside each corner, against the colour the box's
    // two triangles (fanned from corner 0) give there.
    const ZelUint8 *colours[4] = {c0, c1, c2, c3};
    const double w = node_.boxX1 - node_.boxX0, h = node_.boxY1 - node_.boxY0;
    // The probes keep off the diagonal u = v, where the two triangles meet: three fall in the
    // triangle of corners 0, 1, 2 and the last in that of 0, 2, 3.
    const struct
    {
        double u, v;
    } probes[] = {{0.02, 0.01}, {0.98, 0.02}, {0.98, 0.96}, {0.02, 0.98}};
    for (const auto &p : probes) {
        const int px = (int)std::floor(node_.boxX0 + p.u * w + 160);
        const int py = (int)std::floor(120 - (node_.boxY0 + p.v * h));
        // The pixel's centre in the box's unit square.
        const double u = (px + 0.5 - 160 - node_.boxX0) / w, v = (120 - (py + 0.5) - node_.boxY0) / h;
        const Rgb got = At(image, px, py);
        const int gotChannels[3] = {got.r, got.g, got.b};
        for (int k = 0; k < 3; ++k) {
            // Each triangle interpolates linearly between its own three corners. At u = 0.98, v =
            // 0.02 the first form gives red 255 - 0.98 * 255 = 5.1, green 249.9 - 5.1 = 244.8 and
            // blue 5.1.
            const double want = u >= v ? colours[0][k] + u * (colours[1][k] - colours[0][k]) +
                                             v * (colours[2][k] - colours[1][k])
                                       : colours[0][k] + u * (colours[2][k] - colours[3][k]) +
                                             v * (colours[3][k] - colours[0][k]);
            EXPECT_NEAR(gotChannels[k], want, 2) << px << "," << py << " channel " << k;
        }
    }
}

TEST_P(SceneTextTest, PicksOnlyInsideTheLaidOutBox)
{
    // Static because the callback is a lambda without captures. The value outlives a test, so it
    // is set back to zero for each variant.
    static int picks;
    picks = 0;
    ZelSceneNodeSetPickCallback(&node_.header, [](ZelSceneNode *, void *, void *) { picks += 1; });
    ZelSceneTextSetRect(&node_, -150, -50, 150, 50, 0);
    ZelSceneTextSetAlignment(&node_, ZEL_SCENE_TEXT_ALIGN_LEFT);
    AddRun("Ag", kWhite);
    RenderPicture();
    const PixelBox box = BoxPixels();
    ASSERT_LT(box.x1, 300);  // the height limits, so the box ends short of the rectangle
    // Row 120 is the middle of the box. Column 300 is still inside the rectangle, whose right edge
    // is at 310, so it separates the box from the rectangle; row 60 lies above both, as the top
    // edge is row 70.
    const struct
    {
        int x, y;
        bool hit;
    } cases[] = {{box.x0 + 2, 120, true}, {box.x1 - 2, 120, true}, {box.x1 + 3, 120, false},
                 {300, 120, false}, {160, 120 - 60, false}};
    for (const auto &c : cases)
        EXPECT_EQ(ZelScenePick(&scene_, c.x, c.y, nullptr), c.hit) << c.x << "," << c.y;
    // Two of the five picks hit, so the callback ran once for each hit and not for the misses.
    EXPECT_EQ(picks, 2);
}

INSTANTIATE_TEST_SUITE_P(Variants, SceneTextTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant> &info) { return std::string(info.param.name); });

TEST(SceneTextLineTest, TwoTextFormsConvertLazily)
{
    // The library's default font stands in for a run given none.
    ASSERT_TRUE(ZelVideoInitialize());
    ASSERT_TRUE(ZelUiInitialize());
    const ZelUint8 rgb[3] = {1, 2, 3};
    ZelSceneTextLine run;
    // The text is an A and an e with an acute accent: three bytes in UTF-8 but two UTF-16 units,
    // the second being 0xE9. The two lengths below therefore differ.
    ASSERT_NE(ZelSceneTextLineConstruct(&run, "A\xC3\xA9", nullptr, rgb, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(run.alpha, 255);
    EXPECT_NE(run.font.font, nullptr);
    EXPECT_EQ(ZelSceneTextLineGetLength(&run), 3u);
    EXPECT_EQ(ZelSceneTextLineGetWideLength(&run), 2u);
    EXPECT_EQ(ZelSceneTextLineGetWide(&run)[1], 0xE9);
    const ZelUint16 wide[] = {'x', 0x20AC, 0};
    ASSERT_TRUE(ZelSceneTextLineSetWide(&run, wide));
    // Setting the wide form only marks the narrow one stale; the GetText call below rebuilds it,
    // turning the unit 0x20AC into three bytes.
    EXPECT_EQ(run.textValid, 0);
    EXPECT_STREQ(ZelSceneTextLineGetText(&run), "x\xE2\x82\xAC");
    ASSERT_TRUE(ZelSceneTextLinePrintf(&run, "%d fps", 30));
    // The same in the other direction: formatting writes the narrow text, and the wide length of 6
    // for "30 fps" shows that the older two-unit text is not used.
    EXPECT_EQ(run.wideValid, 0);
    EXPECT_EQ(ZelSceneTextLineGetWideLength(&run), 6u);
    ZelSceneTextLine copy;
    ASSERT_NE(ZelSceneTextLineConstructCopy(&copy, &run), nullptr);
    EXPECT_STREQ(ZelSceneTextLineGetText(&copy), "30 fps");
    ZelSceneTextLineDestruct(&copy);
    // The run holds the library's default font, so it is destructed before the libraries are shut
    // down.
    ZelSceneTextLineDestruct(&run);
    ZelUiUninitialize();
    ZelVideoUninitialize();
}

}  // namespace
