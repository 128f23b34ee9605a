// Image nodes on Mesa's software renderer under both operation tables: a
// 64 x 48 picture of eight vertical bars (uniform samples per bar) in a
// node of a 320 x 240 window, saved as PNG and probed at the bars' centres
// against the engine's own YUV to RGBA conversion; fit, border, mirror,
// zoom and pan, rotation, RGBA frames with alpha, refresh; the texture
// set's loads (alignment, powers of two, pixel buffers, padded pitches);
// and picking.
#include <atomic>
#include <thread>
#include <vector>

#include "ZelSceneImage.h"
#include "ZelSceneTestSupport.h"
#include "ZelTime.h"
#include "ZelVideoMediaFormat.h"

namespace {

using scenetest::At;
using scenetest::Rgb;

// One Y, U and V level per bar, left to right. The Y levels rise from bar to bar and no two are
// equal, so a bar drawn in the wrong place differs in its samples from the one expected there.
const ZelUint8 kBarY[8] = {30, 60, 90, 120, 150, 180, 210, 235};
const ZelUint8 kBarU[8] = {40, 200, 90, 128, 160, 60, 220, 110};
const ZelUint8 kBarV[8] = {200, 50, 128, 90, 220, 160, 60, 128};

// Eight vertical bars across width x height; yPitch and cPitch 0 take the
// image's own layout, else planes with exactly those pitches.
bool MakeBars(ZelYuv420Image *image, ZelUint32 width, ZelUint32 height, ZelInt32 yPitch = 0, ZelInt32 cPitch = 0)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    // Only yPitch selects the branch. A cPitch passed with a yPitch of 0 is ignored, and a
    // non-zero yPitch needs a cPitch with it, because both chroma planes are sized from it.
    if (yPitch == 0) {
        if (ZelYuv420ImageConstruct(image, width, height, a, a) == nullptr)
            return false;
    } else {
        ZelImagePlaneRef y, u, v;
        // Each plane is built as wide as its pitch, and the width is then cut back to the visible
        // part. For 640 x 480 with pitches 704 and 384, that leaves 64 padding bytes at the end of
        // every luma and chroma row.
        if (ZelImagePlaneConstruct(&y, (ZelUint32)yPitch, height, 8, 0, 0, nullptr, a) == nullptr ||
            ZelImagePlaneConstruct(&u, (ZelUint32)cPitch, height / 2, 8, 0, 0, nullptr, a) == nullptr ||
            ZelImagePlaneConstruct(&v, (ZelUint32)cPitch, height / 2, 8, 0, 0, nullptr, a) == nullptr)
            return false;
        y.plane->width = width;
        u.plane->width = v.plane->width = width / 2;
        // Padding bytes that would show if a row were read from the wrong place.
        memset(y.plane->data, 255, y.plane->size);
        memset(u.plane->data, 0, u.plane->size);
        memset(v.plane->data, 255, v.plane->size);
        // The three local references are dropped right after this call while the image is still
        // written below, so the image has to hold on to the planes by itself.
        ZelYuv420ImageConstructFromPlanes(image, &y, &u, &v);
        ZelImagePlaneDestruct(&y);
        ZelImagePlaneDestruct(&u);
        ZelImagePlaneDestruct(&v);
    }
    // Integer division, so width must be at least 8. Columns left over go to the last bar through
    // the clamp to 7: at width 66 a bar is 8 wide, and columns 64 and 65 give index 8, which
    // becomes 7.
    const ZelUint32 bar = width / 8;
    for (ZelUint32 row = 0; row < height; ++row)
        for (ZelUint32 x = 0; x < width; ++x)
            ZelYuv420ImageGetY(image)[row * ZelYuv420ImageGetYPitch(image) + x] = kBarY[std::min(x / bar, 7u)];
    // Chroma has half the columns and rows, so chroma column x stands for luma column 2x: at width
    // 64, chroma column 4 gives 8 / 8, bar 1. Keep bar widths even, or one chroma sample would
    // straddle two bars.
    for (ZelUint32 row = 0; row < height / 2; ++row)
        for (ZelUint32 x = 0; x < width / 2; ++x) {
            ZelYuv420ImageGetU(image)[row * ZelYuv420ImageGetUPitch(image) + x] = kBarU[std::min(2 * x / bar, 7u)];
            ZelYuv420ImageGetV(image)[row * ZelYuv420ImageGetVPitch(image) + x] = kBarV[std::min(2 * x / bar, 7u)];
        }
    return true;
}

// The engine's conversion of each bar: the exact value the OpenGL 1.1
// table must show.
std::vector<Rgb> BarColours()
{
    ZelYuv420Image image;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a vector.
    EXPECT_TRUE(MakeBars(&image, 64, 48));
    std::vector<ZelUint8> rgba(64 * 48 * 4);
    ZelYuv420ImageToRGBA(&image, rgba.data(), 64 * 4, 0);
    ZelYuv420ImageDestruct(&image);
    std::vector<Rgb> out;
    for (int i = 0; i < 8; ++i) {
        // Reads the middle row at each bar's centre column, away from its edges. Bar 2 is at
        // column 20, so its pixel starts at byte (24 * 64 + 20) * 4 = 6224.
        const ZelUint8 *p = &rgba[(24 * 64 + i * 8 + 4) * 4];
        out.push_back({p[0], p[1], p[2]});
    }
    return out;
}

// One run of the whole suite: force11 decides which options SetUp hands to the scene, tolerance is
// the allowed difference per colour channel, and name ends up in both the test names and the PNG
// names.
struct Table
{
    const char *name;
    bool force11;
    int tolerance;
};
// A tolerance of 0 turns the near checks into exact ones, so the gl11 row has to reproduce the
// engine's conversion bit for bit, while gl20 may be off by 4 levels per channel.
const Table kTables[] = {{"gl20", false, 4}, {"gl11", true, 0}};

// Gives each test a fresh scene under the table being tested, with one image node already in the
// root group and the expected bar colours ready. Tests set the node's rectangle, add frames and
// probe the rendering.
class SceneImageTest : public scenetest::SceneFixture, public ::testing::WithParamInterface<Table>
{
protected:
    void SetUp() override
    {
        scenetest::SceneFixture::SetUp();
        ZelSceneOptions options{1, 0, 0, 0};
        // The gl20 row passes null and takes whatever the scene chooses by default; the options
        // are handed over just for the forced table.
        ASSERT_TRUE(MakeScene(GetParam().force11 ? &options : nullptr));
        ASSERT_NE(ZelSceneImageConstruct(&node_, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &node_.header));
        bars_ = BarColours();
    }
    void TearDown() override
    {
        // The group refers to the node, so the node leaves it before being destroyed, while the
        // scene still exists. The log is searched after that and before the base class cleans up,
        // so GL errors logged while the node is destroyed fail the test too.
        ZelSceneGroupRemoveNode(&scene_.root, &node_.header);
        ZelSceneImageDestruct(&node_);
        EXPECT_FALSE(Logged("OpenGL error"));
        scenetest::SceneFixture::TearDown();
    }

    // Wraps a bar picture in a frame that is valid from now on without end and queues it on the
    // node. An ASSERT failing in here leaves just this helper; the calling test goes on and fails
    // at its probes.
    void AddBars(ZelUint32 rotation = 0, ZelUint32 width = 64, ZelUint32 height = 48, ZelInt32 yPitch = 0,
                 ZelInt32 cPitch = 0, ZelUint32 aspect = 1)
    {
        ZelYuv420Image image;
        ASSERT_TRUE(MakeBars(&image, width, height, yPitch, cPitch));
        ZelVideoFrame frame;
        ASSERT_NE(ZelVideoFrameConstruct(&frame, &image, aspect, aspect, ZelTimeGetCurrentMonotonicTime(),
                                         ZEL_TIME_MAX, ZelAllocatorGetDefault()),
                  nullptr);
        // The rotation is no constructor argument, so it has to be set before the frame is handed
        // to the node.
        frame.rotation = rotation;
        EXPECT_TRUE(ZelSceneImageAddFrame(&node_, &frame));
        // Both locals go away before anything is rendered, so the tests also show that the node
        // can draw a frame after its producer has let go of it.
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
    }

    void ExpectNear(const Rgb &got, const Rgb &want, int tolerance, const char *what, int index)
    {
        EXPECT_NEAR(got.r, want.r, tolerance) << what << " " << index << " got " << got << " want " << want;
        EXPECT_NEAR(got.g, want.g, tolerance) << what << " " << index << " got " << got << " want " << want;
        EXPECT_NEAR(got.b, want.b, tolerance) << what << " " << index << " got " << got << " want " << want;
    }

    // For example gl11_image_bars. The table's name in front keeps the second run from overwriting
    // the pictures of the first.
    std::string Name(const char *what) { return std::string(GetParam().name) + "_image_" + what; }
    int Tolerance() const { return GetParam().tolerance; }

    ZelSceneImage node_;
    std::vector<Rgb> bars_;
};

// The node covers scene x -128..128 and y -96..96: four window pixels per
// picture pixel. Pixel (px, py) covers scene x px - 160 .. px - 159 and y
// 119 - py .. 120 - py, so bar i's centre is at column 48 + 32 i.
TEST_P(SceneImageTest, ShowsEachBarAtItsCentre)
{
    ZelSceneNodeSetRect(&node_, -128, -96, 128, 96, 0);
    AddBars();
    const gdi::Bitmap image = RenderPng(Name("bars"));
    // The node covers window rows 24 to 215, so the three rows probe it near the top, in the
    // middle and near the bottom.
    for (int i = 0; i < 8; ++i)
        for (int py : {40, 120, 200})
            ExpectNear(At(image, 48 + 32 * i, py), bars_[i], Tolerance(), "bar", i);
    // Column 20 is left of the node, which starts at column 32. It shows the scene behind the
    // node, a different colour from the 32, 32, 32 the node paints where it has no picture.
    EXPECT_EQ(At(image, 20, 120), (Rgb{10, 20, 30}));
}

TEST_P(SceneImageTest, ZeroAspectDrawsSquarePixels)
{
    // Default frames carry a 0:0 pixel aspect: shown as 1:1, the bars fill
    // the rectangle exactly as with 1:1.
    ZelSceneNodeSetRect(&node_, -128, -96, 128, 96, 0);
    // In fit mode the pixel aspect decides the picture's size. 64 x 48 and 256 x 192 are both 4:3,
    // so square pixels fill the width, while narrower ones would pull the outer bars away from the
    // probed centres.
    ZelSceneImageSetScaleMode(&node_, ZEL_SCENE_IMAGE_FIT);
    AddBars(0, 64, 48, 0, 0, 0);
    const gdi::Bitmap image = RenderPng(Name("aspect0"));
    for (int i = 0; i < 8; ++i)
        ExpectNear(At(image, 48 + 32 * i, 120), bars_[i], Tolerance(), "bar", i);
    // 1.0 is what the node stores when nothing overflows, not an overflow of one pixel.
    EXPECT_DOUBLE_EQ(node_.overflowX, 1.0);
}

TEST_P(SceneImageTest, FitLeavesTheBackgroundBesideThePictureAndDrawsTheBorder)
{
    // A 256 x 96 rectangle: the fitted picture is 128 x 96 in its middle.
    ZelSceneNodeSetRect(&node_, -128, -48, 128, 48, 0);
    ZelSceneImageSetScaleMode(&node_, ZEL_SCENE_IMAGE_FIT);
    ZelSceneNodeSetBorderEnabled(&node_, ZEL_TRUE);
    ZelSceneNodeSetBorderWidth(&node_, 6);
    const ZelUint8 magenta[3] = {255, 0, 255};
    ZelSceneNodeSetBorderColor(&node_, magenta);
    AddBars();
    const gdi::Bitmap image = RenderPng(Name("fit"));
    const Rgb background{32, 32, 32}, border{255, 0, 255};
    // The rectangle covers columns 32 to 287 and the fitted picture 96 to 223. The border takes 6
    // pixels at each end, so 40 and 280 lie just inside it, and 90 and 230 just outside the
    // picture.
    for (int px : {40, 90, 230, 280})
        EXPECT_EQ(At(image, px, 120), background) << px;
    // One probe per side, a pixel in from the rectangle's edge at columns 32 and 287 and rows 72
    // and 167. Column 160 is inside the picture, which spans the full height, so the top and
    // bottom probes also show that the border is drawn over it.
    for (auto [x, y] : {std::pair{33, 120}, {286, 120}, {160, 73}, {160, 166}})
        EXPECT_EQ(At(image, x, y), border) << x << "," << y;
    // Bars of 16 pixels from column 96.
    for (int i = 0; i < 8; ++i)
        ExpectNear(At(image, 104 + 16 * i, 120), bars_[i], Tolerance(), "bar", i);
}

TEST_P(SceneImageTest, MirrorZoomPanAndRotation)
{
    ZelSceneNodeSetRect(&node_, -128, -96, 128, 96, 0);
    ZelSceneImageSetMirror(&node_, ZEL_TRUE);
    AddBars();
    gdi::Bitmap image = RenderPng(Name("mirror"));
    for (int i = 0; i < 8; ++i)
        ExpectNear(At(image, 48 + 32 * i, 120), bars_[7 - i], Tolerance(), "mirrored bar", i);
    // Mirroring has to be off again before the pan checks, which expect the bars in their normal
    // order.
    ZelSceneImageSetMirror(&node_, ZEL_FALSE);

    // Zoom 2: each bar is 64 pixels wide and half the picture shows.
    const struct
    {
        // Pan 0 shows the right half of the picture, bars 4 to 7, and pan 1 the left half, bars 0
        // to 3. The visible bars are 64 columns wide from column 32, so their centres are at 64 +
        // 64 j.
        double panX;
        int firstBar;
    } pans[] = {{0.0, 4}, {1.0, 0}};
    ZelSceneImageZoom(&node_, 2.0);
    for (const auto &p : pans) {
        ZelSceneImageSetPan(&node_, p.panX, 0.5);
        image = RenderPng(Name(p.panX == 0 ? "pan0" : "pan1"));
        for (int j = 0; j < 4; ++j)
            ExpectNear(At(image, 64 + 64 * j, 120), bars_[p.firstBar + j], Tolerance(), "zoomed bar", j);
    }
    // At zoom 2 the picture measures 512 x 384 in a rectangle of 256 x 192, and the overflow is
    // the difference.
    EXPECT_DOUBLE_EQ(node_.overflowX, 256.0);
    EXPECT_DOUBLE_EQ(node_.overflowY, 192.0);

    // A quarter turn clockwise: 48 x 64 with the first bar on top, in a
    // 144 x 192 rectangle (three pixels per picture pixel, bars 24 high).
    ZelSceneImageZoom(&node_, 0.5);
    ZelSceneNodeSetRect(&node_, -72, -96, 72, 96, 0);
    AddBars(90);
    image = RenderPng(Name("rotated"));
    // The rectangle covers columns 88 to 231 and rows 24 to 215. Bar i is 24 rows high, which puts
    // its centre at row 36 + 24 i.
    for (int i = 0; i < 8; ++i)
        for (int px : {100, 160, 220})
            ExpectNear(At(image, px, 36 + 24 * i), bars_[i], Tolerance(), "horizontal bar", i);
}

TEST_P(SceneImageTest, ZoomIsLimitedToFourAndToTheFittingFactor)
{
    ZelSceneNodeSetRect(&node_, -128, -96, 128, 96, 0);
    AddBars();
    ZelSceneImageZoom(&node_, 10.0);
    // A render comes between each zoom and the check of the field, so the test holds whether the
    // limit is applied in the call or while drawing.
    RenderPicture();
    EXPECT_DOUBLE_EQ(node_.zoom, 4.0);
    ZelSceneImageZoom(&node_, 0.01);
    RenderPicture();
    // Picture and rectangle have the same 4:3 shape, so the factor at which the picture fits is
    // exactly 1, and that is the lower limit here.
    EXPECT_DOUBLE_EQ(node_.zoom, 1.0);
    // Fill at zoom 1: no overflow in either direction, stored as 1.0, so
    // panning has no effect.
    EXPECT_DOUBLE_EQ(node_.overflowX, 1.0);
    ZelSceneImagePan(&node_, 0.25, 0);
    // The pan value itself still moves, from its starting 0.5 to 0.75. The probes below show that
    // the picture stays where it was.
    EXPECT_DOUBLE_EQ(node_.panX, 0.75);
    const gdi::Bitmap image = RenderPicture();
    for (int i = 0; i < 8; ++i)
        ExpectNear(At(image, 48 + 32 * i, 120), bars_[i], Tolerance(), "bar", i);
}

TEST_P(SceneImageTest, RgbaFrameBlendsOverTheBackground)
{
    ZelSceneNodeSetRect(&node_, -128, -96, 128, 96, 0);
    std::vector<ZelUint8> pixels(64 * 48 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 200;
        pixels[i + 1] = 100;
        pixels[i + 2] = 50;
        pixels[i + 3] = 128;
    }
    ZelMediaFormat rgba;
    ZelMediaFormatConstruct(&rgba, ZEL_MEDIA_FORMAT_RGBA);
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructCopyOfBuffer(&frame, pixels.data(), (ZelUint32)pixels.size(), &rgba, 64, 48, 1, 1,
                                                 ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                                                 ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_TRUE(ZelSceneImageAddFrame(&node_, &frame));
    ZelVideoFrameDestruct(&frame);
    const gdi::Bitmap image = RenderPng(Name("rgba"));
    // Source-over blending with alpha 128 on the node's background of 32, where adding 127 rounds
    // to the nearest level. For 200 this is (25600 + 4064 + 127) / 255 = 116; 100 gives 66 and 50
    // gives 41.
    const auto blend = [](int src) { return (src * 128 + 32 * 127 + 127) / 255; };
    // A fixed tolerance of 2 instead of the table's own, because the gl11 row's 0 would require
    // the renderer to round its blending exactly like this formula.
    ExpectNear(At(image, 160, 120), Rgb{blend(200), blend(100), blend(50)}, 2, "blended", 0);
    EXPECT_EQ(node_.textures->kind, ZEL_SCENE_TEXTURE_RGBA_FRAME);
}

TEST_P(SceneImageTest, RefreshShowsOnlyTheBackgroundAndDeletesTheTextures)
{
    ZelSceneNodeSetRect(&node_, -128, -96, 128, 96, 0);
    AddBars();
    gdi::Bitmap image = RenderPicture();
    ExpectNear(At(image, 48, 120), bars_[0], Tolerance(), "bar", 0);
    // The names are copied before the refresh, since the set no longer lists them afterwards and
    // they are needed for the deletion check.
    std::vector<GLuint> names(node_.textures->textures, node_.textures->textures + node_.textures->textureCount);
    // Without any names the loop at the end would pass without checking anything.
    ASSERT_FALSE(names.empty());
    ZelSceneImageRefreshFrame(&node_);
    image = RenderPng(Name("refreshed"));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(At(image, 48 + 32 * i, 120), (Rgb{32, 32, 32})) << i;
    EXPECT_EQ(node_.textures->kind, ZEL_SCENE_TEXTURE_NONE);
    // One more render before the names are tested, so that textures the renderer lets go of late
    // still count as deleted.
    RenderPicture();
    // glIsTexture answers for the context current on the calling thread, so the test has to take
    // the scene's context first and give it back afterwards.
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&scene_.renderer->context));
    for (GLuint name : names)
        EXPECT_FALSE(glIsTexture(name)) << name;
    ZelOpenGlContextRelease(&scene_.renderer->context);
}

TEST_P(SceneImageTest, OddWidthLoadsByteAlignedAndRestoresFour)
{
    // 66 pixels: bars of 8 and a last one of 10.
    ZelSceneNodeSetRect(&node_, -132, -96, 132, 96, 0);
    // Tightly packed rows would be 66 bytes of luma and 33 of chroma. With an unpack alignment of
    // 4, OpenGL would step 68 and 36 bytes per row and the picture would slant.
    AddBars(0, 66, 48);
    const gdi::Bitmap image = RenderPng(Name("odd"));
    // Still four window pixels per picture pixel, now from column 28. The last bar covers columns
    // 252 to 291, so its probe at 268 is off centre but well inside.
    for (int i = 0; i < 8; ++i)
        ExpectNear(At(image, 160 - 132 + 32 * i + 16, 120), bars_[i], Tolerance(), "bar", i);
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&scene_.renderer->context));
    GLint alignment = 0;
    // Alignment is state of the whole context. An upload that left it at 1 would change how later
    // uploads in the same context step through their rows.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
    ZelOpenGlContextRelease(&scene_.renderer->context);
}

TEST_P(SceneImageTest, PaddedPitchesShowLikeAnUnpaddedImage)
{
    ZelSceneNodeSetRect(&node_, -160, -120, 160, 120, 0);
    AddBars(0, 640, 480);
    const gdi::Bitmap plain = RenderPng(Name("unpadded"));
    // Same picture with 64 spare bytes per row, which MakeBars fills with values that would show
    // up if the upload took the pitch for the width.
    AddBars(0, 640, 480, 704, 384);
    const gdi::Bitmap padded = RenderPng(Name("padded"));
    for (int i = 0; i < 8; ++i)
        for (int py : {10, 120, 230}) {
            const int px = 20 + 40 * i;
            // The two renderings must agree exactly under either table, since the visible samples
            // are the same. The comparison with the bars then rules out that both are wrong in the
            // same way.
            EXPECT_EQ(At(padded, px, py), At(plain, px, py)) << px << "," << py;
            ExpectNear(At(padded, px, py), bars_[i], Tolerance(), "bar", i);
        }
}

TEST_P(SceneImageTest, FrameOfWidthZeroUploadsNothing)
{
    ZelYuv420Image empty;
    ASSERT_NE(ZelYuv420ImageConstructDefault(&empty, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&scene_.renderer->context));
    // Calls the table's upload directly, without a frame or a render, which is why the context is
    // made current by hand. An empty image must leave the set as it was, with no texture created.
    scene_.renderer->ops->uploadYuv(scene_.renderer, node_.textures, &empty);
    EXPECT_EQ(node_.textures->kind, ZEL_SCENE_TEXTURE_NONE);
    EXPECT_EQ(node_.textures->textureCount, 0u);
    ZelOpenGlContextRelease(&scene_.renderer->context);
    ZelYuv420ImageDestruct(&empty);
}

TEST_P(SceneImageTest, PicksEdgesInclusiveAndShapesThroughTheUnitSquare)
{
    struct Picked
    {
        int count = 0;
    };
    ZelSceneNodeSetRect(&node_, -100, -50, 100, 50, 0);
    // The callback is a plain function pointer, and a lambda converts to one only without
    // captures, so the counter has to be static. It is reset below because the test runs once per
    // table in the same process.
    static int picks;
    picks = 0;
    ZelSceneNodeSetPickCallback(&node_.header, [](ZelSceneNode *, void *, void *) { picks += 1; });
    RenderPicture();  // sets the camera's extents
    // Window (x, y) maps to scene (x - 160, 120 - y).
    const struct
    {
        // The rectangle's edges at x -100 and 100 and y 50 and -50 are window columns 60 and 260
        // and rows 70 and 170. These still hit, and one pixel further out misses.
        int x, y;
        bool hit;
    } rectCases[] = {{60, 120, true}, {260, 120, true}, {160, 70, true}, {160, 170, true},
                     {59, 120, false}, {261, 120, false}, {160, 69, false}, {160, 171, false}};
    for (const auto &c : rectCases) {
        const int before = picks;
        EXPECT_EQ(ZelScenePick(&scene_, c.x, c.y, nullptr), c.hit) << c.x << "," << c.y;
        // A hit calls the callback exactly once and a miss not at all.
        EXPECT_EQ(picks - before, c.hit ? 1 : 0);
    }
    // A triangle (0, 0), (1, 0), (0.5, 1) in the unit square, which sits
    // centred in the 200 x 100 rectangle over x -50..50.
    const double triangle[6] = {0, 0, 1, 0, 0.5, 1};
    ZelScenePolygon polygon;
    ASSERT_NE(ZelScenePolygonConstruct(&polygon, 3, triangle, ZelAllocatorGetDefault()), nullptr);
    ZelSceneImageSetShape(&node_, &polygon.shape);
    const struct
    {
        // The unit square covers window columns 110 to 210 and rows 70 to 170, with y upwards.
        // (130, 80) becomes (0.2, 0.9), where the triangle reaches only from 0.45 to 0.55, so it
        // misses; (100, 120) is inside the rectangle but left of the square.
        int x, y;
        bool hit;
    } shapeCases[] = {{160, 100, true}, {115, 165, true}, {205, 165, true}, {100, 120, false}, {130, 80, false}};
    for (const auto &c : shapeCases)
        EXPECT_EQ(ZelScenePick(&scene_, c.x, c.y, nullptr), c.hit) << c.x << "," << c.y;
    RenderPng(Name("triangle"));
    // The polygon is a local and the node lives until TearDown, so the node must drop the shape
    // before it is destroyed.
    ZelSceneImageSetShape(&node_, nullptr);
    ZelScenePolygonDestruct(&polygon);
}

// Names the instances after the table, as in Tables/SceneImageTest.MirrorZoomPanAndRotation/gl11,
// instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Tables, SceneImageTest, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<Table> &info) { return std::string(info.param.name); });

// Mesa reads its version override once per process, so the 1.4 context
// runs in a child process of its own, which prints what it found.
void ReportPowerOfTwoTextures()
{
    // Has to come before anything creates an OpenGL context, or the override would be read too
    // late.
    scenetest::OverrideGlVersion("1.4");
    ZelWindow window;
    ZelScene scene;
    ZelSceneImage node;
    // The exit code tells the parent how far the child got: 1 is setup, 2 the frame, 3 the
    // screenshot. _Exit runs no destructors or exit handlers, so nothing is torn down on any path.
    if (!ZelVideoInitialize() || !ZelUiInitialize() ||
        ZelWindowConstruct(&window, "Pow2", 320, 240, nullptr, nullptr, ZelAllocatorGetDefault()) == nullptr ||
        ZelSceneConstruct(&scene, &window.hwnd, 320, 240, nullptr, nullptr, ZelAllocatorGetDefault()) == nullptr ||
        ZelSceneImageConstruct(&node, ZelAllocatorGetDefault()) == nullptr)
        std::_Exit(1);
    ZelSceneSetOrthographic(&scene, 320, 240, -10, 10, ZEL_TRUE);
    ZelSceneNodeSetRect(&node, -160, -120, 160, 120, 0);
    ZelSceneGroupAddNode(&scene.root, &node.header);
    ZelYuv420Image image;
    ZelVideoFrame frame;
    if (!MakeBars(&image, 640, 480) ||
        ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                               ZelAllocatorGetDefault()) == nullptr)
        std::_Exit(2);
    ZelSceneImageAddFrame(&node, &frame);
    ZelSceneRenderOnce(&scene);
    std::optional<gdi::Bitmap> shot = gdi::GetWindowClientImage(static_cast<win::HWND>(window.hwnd));
    if (!shot)
        std::_Exit(3);
    const std::vector<Rgb> bars = BarColours();
    int matching = 0;
    // Nine probes per bar, 72 in all, compared exactly. They include the window's first and last
    // rows and columns close to both edges of each bar, where texels from the unused part of an
    // enlarged texture would show first.
    for (int i = 0; i < 8; ++i)
        for (int py : {0, 120, 239})
            for (int px : {40 * i + 1, 40 * i + 20, 40 * i + 38})
                matching += At(*shot, px, py) == bars[i];
    // Goes to stderr because that is the stream the death test matches, and the wording must agree
    // with the pattern there.
    std::fprintf(stderr, "version %u.%u texture %ux%u matching %d\n", scene.renderer->context.major,
                 scene.renderer->context.minor, node.textures->texWidth, node.textures->texHeight, matching);
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(SceneImageVersionTest, OpenGl14RoundsTexturesToPowersOfTwoAndStillFillsTheRectangle)
{
    // In this style the child runs the test binary afresh instead of continuing from a fork, so it
    // does not inherit a Mesa that earlier tests have already initialised.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 640 x 480 rounds up to 1024 x 512, and all 72 probes must match.
    EXPECT_EXIT(ReportPowerOfTwoTextures(), ::testing::ExitedWithCode(0),
                "version 1.4 texture 1024x512 matching 72\n");
}

// Pixel buffers under a 2.1 context or later: the first upload after a
// size change shows its frame at once, each later one the frame before.
class SceneImagePboTest : public scenetest::SceneFixture
{
};

TEST_F(SceneImagePboTest, ShowsTheFrameBeforeAfterTheFirstUpload)
{
    ZelSceneOptions options{1, 1, 1, 0};
    ASSERT_TRUE(MakeScene(&options));
    // Without pixel buffers the picture would show at once and the test would examine the wrong
    // path, so it stops here.
    ASSERT_TRUE(Logged("PBO enabled"));
    ZelSceneImage node;
    ASSERT_NE(ZelSceneImageConstruct(&node, ZelAllocatorGetDefault()), nullptr);
    ZelSceneNodeSetRect(&node, -128, -96, 128, 96, 0);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &node.header));
    // Frames of one grey level each: 60, 120, 180.
    const ZelUint8 levels[3] = {60, 120, 180};
    std::vector<Rgb> shown;
    for (ZelUint8 level : levels) {
        ZelYuv420Image image;
        ASSERT_NE(ZelYuv420ImageConstruct(&image, 64, 48, ZelAllocatorGetDefault(), ZelAllocatorGetDefault()),
                  nullptr);
        // Chroma of 128 is neutral, so red, green and blue come out equal and checking green alone
        // is enough.
        memset(ZelYuv420ImageGetY(&image), level, (size_t)ZelYuv420ImageGetYPitch(&image) * 48);
        memset(ZelYuv420ImageGetU(&image), 128, (size_t)ZelYuv420ImageGetUPitch(&image) * 24);
        memset(ZelYuv420ImageGetV(&image), 128, (size_t)ZelYuv420ImageGetVPitch(&image) * 24);
        ZelVideoFrame frame;
        ASSERT_NE(ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        ZelSceneImageAddFrame(&node, &frame);
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        // Exactly one render per added frame. A second one here could change which upload is on
        // show.
        shown.push_back(At(RenderPicture(), 160, 120));
    }
    // Three planes with two buffers each.
    EXPECT_EQ(node.textures->pboCount, 6u);
    // Grey g shows as about 1.164 (g - 16).
    const auto grey = [](int g) { return (int)(1.164 * (g - 16) + 0.5); };
    // That is 51, 51 and 121: the first frame shows at once, the second render still shows the
    // first, and the third shows the second. Level 180 is uploaded but never seen.
    const int expected[3] = {grey(60), grey(60), grey(120)};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(shown[i].g, expected[i], 4) << i;
    ZelSceneGroupRemoveNode(&scene_.root, &node.header);
    ZelSceneImageDestruct(&node);
    EXPECT_FALSE(Logged("OpenGL error"));
    EXPECT_FALSE(Logged("Unable to map PBO"));
}

TEST_F(SceneImagePboTest, RgbaThenYuvGetsABufferPairPerPlane)
{
    ZelSceneOptions options{1, 1, 1, 0};
    ASSERT_TRUE(MakeScene(&options));
    ZelSceneImage node;
    ASSERT_NE(ZelSceneImageConstruct(&node, ZelAllocatorGetDefault()), nullptr);
    ZelSceneNodeSetRect(&node, -128, -96, 128, 96, 0);
    ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &node.header));
    // Opaque white, which is far from most of the bars, so a leftover of this frame would be
    // noticed after the switch to YUV.
    std::vector<ZelUint8> pixels(64 * 48 * 4, 255);
    ZelMediaFormat rgba;
    ZelMediaFormatConstruct(&rgba, ZEL_MEDIA_FORMAT_RGBA);
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructCopyOfBuffer(&frame, pixels.data(), (ZelUint32)pixels.size(), &rgba, 64, 48, 1, 1,
                                                 ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                                                 ZelAllocatorGetDefault()),
              nullptr);
    ZelSceneImageAddFrame(&node, &frame);
    ZelVideoFrameDestruct(&frame);
    RenderPicture();
    // An RGBA frame is a single texture, hence a single pair of buffers.
    EXPECT_EQ(node.textures->pboCount, 2u);
    // The bars then come as YUV planes: three textures, each with its pair,
    // and the first upload of the new kind shows them at once.
    ZelYuv420Image image;
    ASSERT_TRUE(MakeBars(&image, 64, 48));
    ASSERT_NE(ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                                     ZelAllocatorGetDefault()),
              nullptr);
    ZelSceneImageAddFrame(&node, &frame);
    ZelVideoFrameDestruct(&frame);
    ZelYuv420ImageDestruct(&image);
    const gdi::Bitmap shot = RenderPicture();
    EXPECT_EQ(node.textures->pboCount, 6u);
    const std::vector<Rgb> bars = BarColours();
    for (int i = 0; i < 8; ++i) {
        const Rgb got = At(shot, 48 + 32 * i, 120);
        EXPECT_NEAR(got.r, bars[i].r, 4) << i;
        EXPECT_NEAR(got.g, bars[i].g, 4) << i;
        EXPECT_NEAR(got.b, bars[i].b, 4) << i;
    }
    ZelSceneGroupRemoveNode(&scene_.root, &node.header);
    ZelSceneImageDestruct(&node);
    EXPECT_FALSE(Logged("OpenGL error"));
}

}  // namespace

namespace {

// Three producers feed three nodes while the scene's own thread renders and
// a control thread moves, zooms, pans and refreshes them; run under the
// thread and address sanitizers, this is the concurrency check.
class SceneImageThreadTest : public scenetest::SceneFixture
{
};

TEST_F(SceneImageThreadTest, ProducersRendererAndControlShareNodes)
{
    ASSERT_TRUE(MakeScene(nullptr));
    ZelSceneImage nodes[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(ZelSceneImageConstruct(&nodes[i], ZelAllocatorGetDefault()), nullptr);
        // Three rectangles 90 wide at a spacing of 100, so they do not overlap: -150 to -60, -50
        // to 40 and 50 to 140.
        ZelSceneNodeSetRect(&nodes[i], -150 + 100 * i, -50, -60 + 100 * i, 50, 0);
        ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &nodes[i].header));
    }
    ASSERT_TRUE(ZelSceneStart(&scene_));
    constexpr int kFrames = 40;
    std::atomic<int> producersDone{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            // Each pass builds, queues and destroys its own frame, so the producers share nothing
            // but the nodes, the allocator and the counter. The index i is captured by value,
            // since the loop variable moves on while the thread runs.
            for (int f = 0; f < kFrames; ++f) {
                ZelYuv420Image image;
                if (MakeBars(&image, 64, 48)) {
                    ZelVideoFrame frame;
                    if (ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                                               ZelAllocatorGetDefault()) != nullptr) {
                        ZelSceneImageAddFrame(&nodes[i], &frame);
                        ZelVideoFrameDestruct(&frame);
                    }
                    ZelYuv420ImageDestruct(&image);
                }
            }
            producersDone += 1;
        });
    threads.emplace_back([&] {
        // Runs for at least 50 steps and until all three producers have finished, so the control
        // calls overlap the whole time frames are being added.
        for (int step = 0; producersDone.load() < 3 || step < 50; ++step) {
            ZelSceneImage *n = &nodes[step % 3];
            ZelSceneNodeSetRect(n, -150 + 100 * (step % 3), -50 + step % 7, -60 + 100 * (step % 3), 50, 0);
            // A node's turn comes every third step, so step is odd and even by turns for it, and
            // it gets both zooms and both mirror states alternately.
            ZelSceneImageZoom(n, step % 2 ? 1.5 : 1 / 1.5);
            ZelSceneImagePan(n, 0.1, -0.1);
            ZelSceneImageSetMirror(n, step % 2);
            // Steps 0, 10, 20 fall on nodes 0, 1, 2, so the refreshes go round all of them.
            if (step % 10 == 0)
                ZelSceneImageRefreshFrame(n);
            ZelSceneImageGetBufferStats(n);
        }
    });
    for (std::thread &t : threads)
        t.join();
    // Two more whole frames after everything stopped changing.
    const ZelUint32 seen = __atomic_load_n(&scene_.frameCount, __ATOMIC_ACQUIRE);
    // The first new count may belong to a frame that was already under way, so two are needed for
    // one that began after the last change. The count is read atomically because the render thread
    // advances it.
    while (__atomic_load_n(&scene_.frameCount, __ATOMIC_ACQUIRE) < seen + 2)
        std::this_thread::yield();
    // The nodes are locals that the render thread draws from, so it is stopped before they are
    // removed and destroyed.
    ZelSceneStop(&scene_);
    for (int i = 0; i < 3; ++i) {
        ZelSceneGroupRemoveNode(&scene_.root, &nodes[i].header);
        ZelSceneImageDestruct(&nodes[i]);
    }
    EXPECT_FALSE(Logged("OpenGL error"));
}

}  // namespace
