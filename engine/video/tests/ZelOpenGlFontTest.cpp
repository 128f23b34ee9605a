// Outline fonts: glyphs built from the engine font's outlines draw where
// the engine font's measures say, under both operation tables.
#include "ZelFont.h"
#include "ZelSceneTestSupport.h"

namespace {

using scenetest::At;
using scenetest::Rgb;

// Draws "O" (curves, and a hole) 100 pixels high with its origin at scene (-100, -50).
struct TextNode
{
    ZelSceneNode header;
    ZelOpenGlFont *font = nullptr;
};

void TextDraw(ZelSceneNode *node, ZelScene *scene)
{
    TextNode *t = reinterpret_cast<TextNode *>(node);
    t->font = ZelSceneGetFont(scene, nullptr);
    if (t->font == nullptr)
        return;
    ZelOpenGlScene *r = scene->renderer;
    const ZelUint8 white[3] = {255, 255, 255};
    const ZelUint16 text[] = {'O', 0};
    r->ops->pushMatrix(r);
    r->ops->translate(r, -100, -50, 0);
    r->ops->scale(r, 100, 100, 1);
    r->ops->setColor(r, white, 255);
    r->ops->drawText(r, text, t->font);
    r->ops->popMatrix(r);
}

const ZelSceneNodeOps kTextOps = {nullptr, nullptr, TextDraw, nullptr, nullptr};

class OpenGlFontTest : public scenetest::SceneFixture
{
};

TEST_F(OpenGlFontTest, DrawnGlyphsMatchTheEngineFontsMeasures)
{
    for (bool force11 : {false, true}) {
        SCOPED_TRACE(force11 ? "1.1" : "2.0");
        ZelSceneOptions options{1, 0, 0, 0};
        ASSERT_TRUE(MakeScene(force11 ? &options : nullptr));
        TextNode node;
        ZelSceneNodeConstruct(&node.header, &kTextOps);
        ASSERT_TRUE(ZelSceneGroupAddNode(&scene_.root, &node.header));
        const gdi::Bitmap image = RenderPng(force11 ? "glyph_gl11" : "glyph_gl20");
        ASSERT_NE(node.font, nullptr);
        EXPECT_FALSE(Logged("wglUseFontOutlines: error"));
        EXPECT_FALSE(Logged("OpenGL error"));

        // The white pixels' box against the glyph record, scaled by 100.
        int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (At(image, x, y).r > 128) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        const ZelFontGlyph *glyph = ZelFontGetGlyph(node.font->font.font, 'O');
        ASSERT_GT(maxX, 0);
        // Scene x = -100 + 100 * left is pixel column 60 + 100 * left.
        EXPECT_NEAR(minX, 60 + 100 * glyph->left, 2);
        EXPECT_NEAR(maxX + 1, 60 + 100 * glyph->right, 2);
        // Scene y = -50 + 100 * top is row 170 - 100 * top.
        EXPECT_NEAR(minY, 170 - 100 * glyph->top, 2);
        EXPECT_NEAR(maxY + 1, 170 - 100 * glyph->bottom, 2);

        // The counter of the O stays empty (the non-zero rule of its two
        // contours), its ring is filled.
        EXPECT_EQ(At(image, (minX + maxX) / 2, (minY + maxY) / 2), (Rgb{10, 20, 30}));
        EXPECT_EQ(At(image, minX + 2, (minY + maxY) / 2), (Rgb{255, 255, 255}));

        ZelOpenGlTextExtents box;
        ZelOpenGlTextExtentsReset(&box);
        ZelOpenGlTextExtentsExtendText8(&box, node.font, "OO");
        EXPECT_FLOAT_EQ(box.penX, 2 * glyph->advance);
        EXPECT_FLOAT_EQ(box.maxX, glyph->advance + glyph->right);
        EXPECT_FLOAT_EQ(box.minY, glyph->bottom);

        ZelSceneGroupRemoveNode(&scene_.root, &node.header);
        ZelSceneNodeDestruct(&node.header);
        ZelSceneDestruct(&scene_);
        haveScene_ = false;
    }
}

}  // namespace
