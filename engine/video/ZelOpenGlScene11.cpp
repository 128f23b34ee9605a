// The OpenGL 1.1 drawing operations: the fixed-function matrix stack,
// client arrays, immediate mode and the texture environment.
#include <string.h>

#include "ZelOpenGlScene.h"
#include "ZelScene.h"
#include "ZelSceneShape.h"
#include "ZelSceneTexture.h"

// GL_REPLACE takes the texture's colour in place of the current one, so SetColor does not tint
// textured shapes. Needs the context current.
static ZelBool InitState(ZelOpenGlScene *renderer)
{
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (renderer->context.samples > 1)
        glEnable(GL_MULTISAMPLE);
    return ZEL_TRUE;
}

// Loads the projection with its window moved by dx, dy pixels. Both edges move alike, so the size
// stays the same: with halfWidth 2, an 800 pixel wide viewport and dx 0.5, the shift is 0.5 * 2 *
// 2 / 800 = 0.0025 and the window runs from -1.9975 to 2.0025. An empty viewport gives no shift
// instead of a division by zero.
static void LoadWindow(ZelOpenGlScene *renderer, double dx, double dy)
{
    const ZelScene *s = renderer->scene;
    const double shiftX = s->viewportWidth != 0 ? dx * 2.0 * s->halfWidth / s->viewportWidth : 0.0;
    const double shiftY = s->viewportHeight != 0 ? dy * 2.0 * s->halfHeight / s->viewportHeight : 0.0;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (s->orthographic)
        glOrtho(-s->halfWidth + shiftX, s->halfWidth + shiftX, -s->halfHeight + shiftY, s->halfHeight + shiftY,
                s->near, s->far);
    else
        glFrustum(-s->halfWidth + shiftX, s->halfWidth + shiftX, -s->halfHeight + shiftY, s->halfHeight + shiftY,
                  s->near, s->far);
    // The push, pop, translate and scale operations act on the current matrix mode, so the
    // model-view mode must be back before returning.
    glMatrixMode(GL_MODELVIEW);
}

static void LoadProjection(ZelOpenGlScene *renderer)
{
    LoadWindow(renderer, 0.0, 0.0);
    // Resets the model-view matrix, which LoadWindow left selected.
    glLoadIdentity();
}

static void PushMatrix(ZelOpenGlScene *)
{
    glPushMatrix();
}

static void PopMatrix(ZelOpenGlScene *)
{
    glPopMatrix();
}

// The matrix is in OpenGL's column-major order and applies to vertices before the transforms
// already on the stack. Undone by one PopMatrix.
static void PushMultMatrix(ZelOpenGlScene *, const float *matrix)
{
    glPushMatrix();
    glMultMatrixf(matrix);
}

static void Translate(ZelOpenGlScene *, double x, double y, double z)
{
    glTranslated(x, y, z);
}

static void Scale(ZelOpenGlScene *, double x, double y, double z)
{
    glScaled(x, y, z);
}

static void SetColor(ZelOpenGlScene *, const ZelUint8 *rgb, ZelUint8 alpha)
{
    glColor4ub(rgb[0], rgb[1], rgb[2], alpha);
}

static void EnableLighting(ZelOpenGlScene *)
{
    // Scaling also changes the length of normals; without this, scaled shapes would be lit too
    // brightly or too darkly.
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Lets the colour from SetColor act as the material colour while lighting is on.
    glEnable(GL_COLOR_MATERIAL);
}

static void DisableLighting(ZelOpenGlScene *)
{
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
    glDisable(GL_NORMALIZE);
}

static void DrawRect(ZelOpenGlScene *, double x0, double y0, double x1, double y1)
{
    glRectd(x0, y0, x1, y1);
}

static void DrawGradientRect(ZelOpenGlScene *, double x0, double y0, double x1, double y1,
                             const ZelUint8 (*colors)[3], const ZelUint8 *alphas)
{
    // The corners go round the edge, and colors and alphas follow the same order: index 0 is (x0,
    // y0), 2 is (x1, y1). The fourth colour stays current afterwards.
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    glBegin(GL_POLYGON);
    for (int i = 0; i < 4; ++i) {
        glColor4ub(colors[i][0], colors[i][1], colors[i][2], alphas[i]);
        glVertex2d(corners[i][0], corners[i][1]);
    }
    glEnd();
}

// The same pairs serve as positions and texture coordinates. OpenGL keeps only the pointer, so the
// array must stay valid until the shape is drawn.
static void BindArrays(ZelOpenGlScene *, const float *pairs, ZelUint32)
{
    glTexCoordPointer(2, GL_FLOAT, 0, pairs);
    glVertexPointer(2, GL_FLOAT, 0, pairs);
    glEnableClientState(GL_VERTEX_ARRAY);
}

static void UnbindArrays(ZelOpenGlScene *)
{
    glDisableClientState(GL_VERTEX_ARRAY);
}

// The texture matrix turns shape positions into texture coordinates: with scale 0.5 and offset
// 0.5, x from -1 to 1 becomes 0 to 1. Texturing is on only around the shape's own fill, so later
// plain fills stay untextured.
static void DrawTextured(ZelOpenGlScene *renderer, ZelSceneTextureSet *textures, ZelSceneShape *shape,
                         const float *textureMatrix)
{
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(textureMatrix);
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(GL_TEXTURE_2D, textures->textures[0]);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_TEXTURE_2D);
    shape->ops->fill(shape, renderer->scene);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Reloads the projection alone, so the model-view transforms in force are kept.
static void SetJitter(ZelOpenGlScene *renderer, double dx, double dy)
{
    LoadWindow(renderer, dx, dy);
}

// Each list moves the model-view matrix on by its advance, so the caller must push and pop around
// the text. Display list names belong to a context, so the font must be one made for this
// renderer's context.
static void DrawText(ZelOpenGlScene *, const ZelUint16 *text, ZelOpenGlFont *font)
{
    for (const ZelUint16 *p = text; *p != 0; ++p) {
        ZelOpenGlCharacter *glyph = ZelOpenGlFontGetCharacter(font, *p);
        if (glyph != NULL && font->useDisplayLists)
            glCallList(glyph->displayList);
    }
}

static void Destroy(ZelOpenGlScene *renderer, ZelAllocator *allocator)
{
    ZelOpenGlSceneDestructCommon(renderer);
    ZelAllocatorDeallocate(allocator, renderer, sizeof(ZelOpenGlScene));
}

// Entries are matched by position to ZelSceneRendererOps. Swapping two with the same signature,
// such as PushMatrix and PopMatrix, would still compile.
const ZelSceneRendererOps g_zelOpenGlScene11Ops = {
    InitState,    LoadProjection,   PushMatrix, PopMatrix,    PushMultMatrix, Translate, Scale,
    SetColor,     EnableLighting,   DisableLighting, DrawRect, DrawGradientRect, BindArrays, UnbindArrays,
    ZelSceneTextureUploadYuv11, ZelSceneTextureUploadRgba, DrawTextured, SetJitter,    DrawText,       Destroy,
};
