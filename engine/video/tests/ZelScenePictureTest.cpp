// Headless pictures of the scene on Mesa's software renderer, drawn by both
// operation tables (OpenGL 2.0, and 1.1 forced by the options), saved as
// PNG and probed: the background, filled and gradient rectangles, the
// bordered rectangle's strip, a node under a quarter-turn transform, the
// jitter's shift, and the two tables against each other.
#include <map>
#include <string>

#include "ZelSceneTestSupport.h"

namespace {

using scenetest::At;
using scenetest::MakeRect;
using scenetest::RectNode;
using scenetest::Rgb;

// One renderer variant under test; the name starts its picture files' names and, in
// ScenePictureTest, becomes the test's suffix.
struct Table
{
    const char *name;
    bool force11;
};
// DrawAndProbe is called with entries 0 and 1 by index, so the order here matters. The names must
// stay distinct, and use only letters, digits and underscores, to serve as test suffixes.
const Table kTables[] = {{"gl20", false}, {"gl11", true}};

// Runs each of its tests once per table, for checks that need only one table at a time.
class ScenePictureTest : public scenetest::SceneFixture, public ::testing::WithParamInterface<Table>
{
protected:
    bool MakeTableScene()
    {
        // The nonzero first option forces the 1.1 operations; null options leave the default
        // choice.
        ZelSceneOptions options{1, 0, 0, 0};
        return MakeScene(GetParam().force11 ? &options : nullptr);
    }
    // The table's prefix keeps the two runs from overwriting each other's PNG.
    std::string Name(const char *what) { return std::string(GetParam().name) + "_" + what; }
};

// Not parameterised, because comparing the tables needs the probes of both within a single test.
class SceneBothTablesTest : public scenetest::SceneFixture
{
protected:
    // Draws the pictures under one table, checks them and returns the probes.
    void DrawAndProbe(const Table &table, std::map<std::string, Rgb> &probes);
    std::string Name(const Table &table, const char *what) { return std::string(table.name) + "_" + what; }
};

// Makes and destroys its own scene, so one test can call it twice on the same window. It returns
// void because the ASSERT macros need that, and hands the probes back through the map.
void SceneBothTablesTest::DrawAndProbe(const Table &table, std::map<std::string, Rgb> &probes)
{
    SCOPED_TRACE(table.name);
    ZelSceneOptions options{1, 0, 0, 0};
    ASSERT_TRUE(MakeScene(table.force11 ? &options : nullptr));
    // Shows which table is really in use; otherwise both passes could draw with the same one and
    // still agree.
    EXPECT_TRUE(Logged(table.force11 ? "Using OpenGL 1.1 Scene Renderer" : "Using OpenGL 2.0 Scene Renderer"));

    // Pixel (px, py) of the window covers scene x in [px - 160, px - 159]
    // and y in [119 - py, 120 - py].
    RectNode red;
    // Scene x -50..50 fills columns 110..209 and y -40..40 fills rows 80..159, so the probes below
    // sit on the outermost filled pixels and one pixel beyond them.
    MakeRect(&red, -50, -40, 50, 40, 255, 0, 0);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &red.header));
    gdi::Bitmap image = RenderPng(Name(table, "rect"));
    // RenderPng returns an empty bitmap when encoding or decoding fails, so the size is settled
    // before any pixel is read.
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    const Rgb background{10, 20, 30}, pureRed{255, 0, 0};
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {0, 239}, {319, 239}})
        EXPECT_EQ(At(image, x, y), background) << x << "," << y;
    for (auto [x, y] : {std::pair{110, 80}, {209, 80}, {110, 159}, {209, 159}, {160, 120}})
        EXPECT_EQ(At(image, x, y), pureRed) << x << "," << y;
    for (auto [x, y] : {std::pair{109, 120}, {210, 120}, {160, 79}, {160, 160}})
        EXPECT_EQ(At(image, x, y), background) << x << "," << y;
    probes["rect inside"] = At(image, 110, 80);
    probes["rect outside"] = At(image, 109, 120);
    // Each node leaves the group before the next is added, so every picture shows one node alone.
    ZelSceneGroupRemoveNode(&scene_.root, &red.header);

    RectNode gradient;
    // Covers columns 60..259 and rows 40..199. The colour passed here is unused, since kind 1
    // draws from the corners.
    MakeRect(&gradient, -100, -80, 100, 80, 0, 0, 0);
    gradient.kind = 1;
    const ZelUint8 corners[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // MakeRect does not set the corner colours, so they must be filled in before the first render.
    memcpy(gradient.corners, corners, sizeof corners);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &gradient.header));
    image = RenderPng(Name(table, "gradient"));
    // Corners in the operation's order: (x0, y0), (x1, y0), (x1, y1), (x0, y1).
    const struct
    {
        int x, y, corner;
    } gradientProbes[] = {{60, 199, 0}, {259, 199, 1}, {259, 40, 2}, {60, 40, 3}};
    for (const auto &p : gradientProbes) {
        const Rgb got = At(image, p.x, p.y);
        // A corner pixel's centre lies half a pixel inside the rectangle on both axes, so its
        // colour is already slightly blended: 0.5 / 200 of 255 is about 0.6 across and 0.5 / 160
        // about 0.8 up.
        EXPECT_NEAR(got.r, corners[p.corner][0], 2) << p.x << "," << p.y;
        EXPECT_NEAR(got.g, corners[p.corner][1], 2) << p.x << "," << p.y;
        EXPECT_NEAR(got.b, corners[p.corner][2], 2) << p.x << "," << p.y;
        probes["gradient " + std::to_string(p.corner)] = got;
    }
    EXPECT_EQ(At(image, 59, 120), background);
    ZelSceneGroupRemoveNode(&scene_.root, &gradient.header);

    RectNode bordered;
    MakeRect(&bordered, -50, -40, 50, 40, 0, 0, 255);
    bordered.kind = 2;
    // Ten units of border take columns 110..119 and 200..209 and rows 80..89 and 150..159, leaving
    // the fill columns 120..199 and rows 90..149.
    bordered.borderWidth = 10;
    bordered.borderRgb[0] = 255;
    bordered.borderRgb[1] = 255;
    bordered.borderRgb[2] = 0;
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &bordered.header));
    image = RenderPng(Name(table, "bordered"));
    const Rgb yellow{255, 255, 0}, blue{0, 0, 255};
    // The 10-pixel strip on each side, and the fill inside it.
    for (auto [x, y] : {std::pair{112, 120}, {207, 120}, {160, 82}, {160, 157}, {110, 80}, {209, 159}})
        EXPECT_EQ(At(image, x, y), yellow) << x << "," << y;
    for (auto [x, y] : {std::pair{121, 120}, {198, 120}, {160, 91}, {160, 148}})
        EXPECT_EQ(At(image, x, y), blue) << x << "," << y;
    EXPECT_EQ(At(image, 109, 120), background);
    probes["border strip"] = At(image, 112, 120);
    probes["border fill"] = At(image, 160, 120);
    ZelSceneGroupRemoveNode(&scene_.root, &bordered.header);

    ZelSceneNodeDestruct(&red.header);
    ZelSceneNodeDestruct(&gradient.header);
    ZelSceneNodeDestruct(&bordered.header);
    // The listener lives as long as the test, so the second call also covers messages from the
    // first.
    EXPECT_FALSE(Logged("OpenGL error"));
    ZelSceneDestruct(&scene_);
    // Tells TearDown that the scene is already gone, so it is not destructed twice.
    haveScene_ = false;
}

TEST_F(SceneBothTablesTest, DrawsRectanglesGradientsAndBordersAlikeUnderBothTables)
{
    std::map<std::string, Rgb> probes20, probes11;
    DrawAndProbe(kTables[0], probes20);
    DrawAndProbe(kTables[1], probes11);
    // Must precede the lookups below, because operator[] would quietly insert black for a missing
    // probe.
    ASSERT_EQ(probes20.size(), probes11.size());
    for (const auto &[name, value] : probes20) {
        const Rgb other = probes11[name];
        EXPECT_NEAR(value.r, other.r, 1) << name;
        EXPECT_NEAR(value.g, other.g, 1) << name;
        EXPECT_NEAR(value.b, other.b, 1) << name;
    }
}

TEST_P(ScenePictureTest, QuarterTurnTransformLandsWhereThePreRotatedRectangleDoes)
{
    ASSERT_TRUE(MakeTableScene());
    // A quarter turn about z maps (x, y) to (-y, x).
    const double quarterTurn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    ZelSceneTransform transform;
    ASSERT_NE(ZelSceneMatrixTransformConstruct(&transform, 0, 0, 0, quarterTurn, ZelAllocatorGetDefault()), nullptr);
    RectNode turned;
    // The corners (10, 10) and (60, 30) turn to (-10, 10) and (-30, 60), which gives the rectangle
    // x -30..-10, y 10..60 drawn directly below.
    MakeRect(&turned, 10, 10, 60, 30, 0, 255, 0);
    ZelSceneNodeSetTransform(&turned.header, &transform);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &turned.header));
    const gdi::Bitmap viaTransform = RenderPng(Name("turned"));
    ZelSceneGroupRemoveNode(&scene_.root, &turned.header);

    RectNode preRotated;
    MakeRect(&preRotated, -30, 10, -10, 60, 0, 255, 0);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &preRotated.header));
    const gdi::Bitmap direct = RenderPng(Name("prerotated"));
    ZelSceneGroupRemoveNode(&scene_.root, &preRotated.header);

    ASSERT_EQ(viaTransform.pixels.size(), direct.pixels.size());
    EXPECT_TRUE(viaTransform.pixels == direct.pixels);
    // Two equally wrong or empty pictures would also compare equal, so these probes pin down where
    // the rectangle is.
    EXPECT_EQ(At(direct, 140, 80), (Rgb{0, 255, 0}));    // scene (-20, 40)
    EXPECT_EQ(At(direct, 140, 115), (Rgb{10, 20, 30}));  // scene (-20, 5), below it
    ZelSceneNodeDestruct(&turned.header);
    ZelSceneNodeDestruct(&preRotated.header);
    // The node refers to the transform, so the transform outlives it.
    ZelSceneMatrixTransformDestruct(&transform);
}

TEST_P(ScenePictureTest, JitterShiftsThePicture)
{
    ASSERT_TRUE(MakeTableScene());
    RectNode plain;
    MakeRect(&plain, -50, -40, 50, 40, 255, 0, 0);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &plain.header));
    const gdi::Bitmap before = RenderPng(Name("unjittered"));
    // RectDraw sets a nonzero jitter before drawing and puts it back to 0 afterwards, so it
    // affects this node only.
    plain.jitterX = 2;
    const gdi::Bitmap after = RenderPng(Name("jittered"));
    ZelSceneGroupRemoveNode(&scene_.root, &plain.header);

    // The left edge's first red column, before and after.
    auto leftEdge = [](const gdi::Bitmap &image) {
        for (int x = 0; x < image.width; ++x)
            if (At(image, x, 120) == (Rgb{255, 0, 0}))
                return x;
        // No red in row 120; the check for 110 then stops the test before any shift is computed.
        return -1;
    };
    ASSERT_EQ(leftEdge(before), 110);
    // 1.1 shifts the view window by the jitter, so the picture moves the
    // other way; 2.0 adds it to clip space, half a pixel per pixel.
    EXPECT_EQ(leftEdge(after) - leftEdge(before), GetParam().force11 ? -2 : 1);
    ZelSceneNodeDestruct(&plain.header);
}

INSTANTIATE_TEST_SUITE_P(Tables, ScenePictureTest, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<Table> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

using scenetest::At;
using scenetest::MakeRect;
using scenetest::RectNode;
using scenetest::Rgb;

class SceneInitFailureTest : public scenetest::SceneFixture
{
protected:
    void TearDown() override
    {
        // The replacement source is set without naming a scene, so it would carry over into later
        // tests if an ASSERT left the test early.
        ZelOpenGlSceneSetShaderSourceForTesting(3, nullptr);
        SceneFixture::TearDown();
    }
};

TEST_F(SceneInitFailureTest, FailedProgramsShowTheBackgroundUntilReset)
{
    // Set before the scene exists, so that its first render already meets the broken source.
    ZelOpenGlSceneSetShaderSourceForTesting(3, "void main() { this is no shader }\n");
    ASSERT_TRUE(MakeScene(nullptr));
    RectNode red;
    MakeRect(&red, -50, -40, 50, 40, 255, 0, 0);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &red.header));
    gdi::Bitmap image = RenderPicture();
    // The second frame shows that the failure is remembered: the setup message must still be
    // counted once, not once per frame.
    image = RenderPicture();
    EXPECT_TRUE(Logged("Error loading shader: "));
    int failures = 0;
    for (const std::string &m : Messages())
        failures += m == "Scene renderer state could not be set up; drawing the background only";
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(Logged("OpenGL error"));
    // The centre lies inside the red rectangle, so background here means the node was not drawn.
    EXPECT_EQ(At(image, 160, 120), (Rgb{10, 20, 30}));

    ZelOpenGlSceneSetShaderSourceForTesting(3, nullptr);
    // The same scene recovers without being rebuilt: once the source is restored, the reset lets
    // the next render set the programs up again and draw the node.
    ZelSceneResetResources(&scene_);
    image = RenderPicture();
    EXPECT_EQ(At(image, 160, 120), (Rgb{255, 0, 0}));
    ZelSceneGroupRemoveNode(&scene_.root, &red.header);
    ZelSceneNodeDestruct(&red.header);
}

}  // namespace
