// Shared pieces of the scene tests: a rectangle node drawn through the
// renderer's operations, and a fixture with a headless 320 x 240 video
// window whose scene uses the window's pixels as its units.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ZelCoreTestSupport.h"
#include "ZelScene.h"
#include "ZelSceneShape.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelWindow.h"
#include "gdi/Bitmap.h"
#include "gdi/ClientImage.h"
#include "gfx/Wgl.h"

namespace scenetest {

// A leaf of the tests' own type: a rectangle at a depth, filled with a
// colour through drawRect, a gradient, or the bordered rectangle shape.
struct RectNode
{
    ZelSceneNode header;
    double x0, y0, x1, y1, depth;
    ZelUint8 rgb[3];
    int kind = 0;  // 0 drawRect, 1 gradient, 2 bordered rectangle
    ZelUint8 corners[4][3];
    ZelUint8 borderRgb[3];
    double borderWidth = 0;
    double jitterX = 0, jitterY = 0;
    int picked = 0;
    void *pickArgument = nullptr;
    void *pickUserData = nullptr;
};

inline void RectDraw(ZelSceneNode *node, ZelScene *scene)
{
    RectNode *r = reinterpret_cast<RectNode *>(node);
    ZelOpenGlScene *renderer = scene->renderer;
    if (r->jitterX != 0 || r->jitterY != 0)
        renderer->ops->setJitter(renderer, r->jitterX, r->jitterY);
    if (r->kind == 0) {
        renderer->ops->setColor(renderer, r->rgb, 255);
        renderer->ops->drawRect(renderer, r->x0, r->y0, r->x1, r->y1);
    } else if (r->kind == 1) {
        const ZelUint8 alphas[4] = {255, 255, 255, 255};
        renderer->ops->drawGradientRect(renderer, r->x0, r->y0, r->x1, r->y1, r->corners, alphas);
    } else {
        ZelSceneBorderedRect shape;
        ZelSceneBorderedRectConstruct(&shape, r->x1 - r->x0, r->y1 - r->y0, r->borderWidth);
        renderer->ops->pushMatrix(renderer);
        renderer->ops->translate(renderer, r->x0, r->y0, r->depth);
        shape.shape.ops->bind(&shape.shape, scene);
        renderer->ops->setColor(renderer, r->rgb, 255);
        shape.shape.ops->fill(&shape.shape, scene);
        renderer->ops->setColor(renderer, r->borderRgb, 255);
        shape.shape.ops->border(&shape.shape, scene);
        shape.shape.ops->unbind(&shape.shape, scene);
        renderer->ops->popMatrix(renderer);
    }
    if (r->jitterX != 0 || r->jitterY != 0)
        renderer->ops->setJitter(renderer, 0, 0);
}

inline ZelBool RectPick(ZelSceneNode *node, ZelScene *, const float *start, const float *end, float *nearest,
                        ZelUint32 *, ZelUint32 *)
{
    RectNode *r = reinterpret_cast<RectNode *>(node);
    float t, x, y;
    if (!ZelSceneNodePlaneTest(r->depth, start, end, *nearest, &t, &x, &y))
        return ZEL_FALSE;
    if (x < r->x0 || x > r->x1 || y < r->y0 || y > r->y1)
        return ZEL_FALSE;
    *nearest = t;
    return ZEL_TRUE;
}

inline void RectPicked(ZelSceneNode *node, void *argument, void *userData)
{
    RectNode *r = reinterpret_cast<RectNode *>(node);
    r->picked += 1;
    r->pickArgument = argument;
    r->pickUserData = userData;
}

inline const ZelSceneNodeOps kRectOps = {nullptr, nullptr, RectDraw, RectPick, ZelSceneNodeDeliverPickLeaf};

inline void MakeRect(RectNode *r, double x0, double y0, double x1, double y1, ZelUint8 red, ZelUint8 green,
                     ZelUint8 blue, double depth = 0)
{
    ZelSceneNodeConstruct(&r->header, &kRectOps);
    ZelSceneNodeSetPickCallback(&r->header, RectPicked);
    r->x0 = x0;
    r->y0 = y0;
    r->x1 = x1;
    r->y1 = y1;
    r->depth = depth;
    r->rgb[0] = red;
    r->rgb[1] = green;
    r->rgb[2] = blue;
}

struct Rgb
{
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream &operator<<(std::ostream &out, const Rgb &c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline Rgb At(const gdi::Bitmap &image, int x, int y)
{
    const uint32_t p = image.at(x, y);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

// Sets (or clears, for null) Mesa's version override for the contexts made
// from now on.
inline void OverrideGlVersion(const char *version)
{
    if (version != nullptr)
        setenv("MESA_GL_VERSION_OVERRIDE", version, 1);
    else
        unsetenv("MESA_GL_VERSION_OVERRIDE");
}

// The user-interface library and the video module around each test, with
// a log listener, a 320 x 240 window and helpers to make its scene.
class SceneFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OverrideGlVersion(nullptr);
        ASSERT_TRUE(ZelVideoInitialize());
        ASSERT_TRUE(ZelUiInitialize());
        log_ = new zeltest::CapturingListener;
        ASSERT_NE(ZelWindowConstruct(&window_, "Scene test", 320, 240, nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        if (haveScene_)
            ZelSceneDestruct(&scene_);
        ZelWindowDestruct(&window_);
        delete log_;
        ZelUiUninitialize();
        ZelVideoUninitialize();
        OverrideGlVersion(nullptr);
        gfx::SetPixelFormatsForTesting(std::nullopt);
        gfx::SetExtensionsStringForTesting(std::nullopt);
        gfx::SetAttributeQueryHookForTesting(nullptr);
    }

    // The scene over the window, its camera one unit per pixel and the
    // background (10, 20, 30).
    bool MakeScene(const ZelSceneOptions *options, ZelUint32 width = 320, ZelUint32 height = 240)
    {
        if (ZelSceneConstruct(&scene_, &window_.hwnd, width, height, options, this, ZelAllocatorGetDefault()) ==
            nullptr)
            return false;
        haveScene_ = true;
        scene_.background[0] = 10;
        scene_.background[1] = 20;
        scene_.background[2] = 30;
        ZelSceneSetOrthographic(&scene_, 320, 240, -10, 10, ZEL_TRUE);
        return true;
    }

    gdi::Bitmap RenderPicture()
    {
        ZelSceneRenderOnce(&scene_);
        std::optional<gdi::Bitmap> image = gdi::GetWindowClientImage(static_cast<win::HWND>(window_.hwnd));
        EXPECT_TRUE(image.has_value());
        return image ? *image : gdi::Bitmap{};
    }

    // Renders one frame, saves the window's picture as PNG beside the
    // test's temporary files and reads the file back: the probes look at
    // what was saved.
    gdi::Bitmap RenderPng(const std::string &name)
    {
        gdi::Bitmap image = RenderPicture();
        std::string clsid;
        for (const gdi::ImageEncoder &e : gdi::ImageEncoders())
            if (e.mimeType == u"image/png")
                clsid = e.clsid;
        std::optional<std::string> png = gdi::EncodeImage(image, clsid);
        EXPECT_TRUE(png.has_value());
        if (!png)
            return {};
        const std::string path = ::testing::TempDir() + name + ".png";
        if (FILE *out = std::fopen(path.c_str(), "wb")) {
            std::fwrite(png->data(), 1, png->size(), out);
            std::fclose(out);
        }
        std::optional<gdi::Bitmap> decoded = gdi::DecodeImage(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(png->data()), png->size()));
        EXPECT_TRUE(decoded.has_value());
        return decoded ? *decoded : gdi::Bitmap{};
    }

    std::vector<std::string> Messages()
    {
        std::vector<std::string> out;
        for (const zeltest::CapturedRecord &r : log_->Records())
            if (r.category == ZelUiGetLogCategory())
                out.push_back(r.message);
        return out;
    }
    bool Logged(const std::string &text)
    {
        for (const std::string &m : Messages())
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

    zeltest::CapturingListener *log_ = nullptr;
    ZelWindow window_;
    ZelScene scene_;
    bool haveScene_ = false;
};

}  // namespace scenetest
