// The OpenGL 2.0 drawing operations: transforms stay on the CPU in a
// 32-level matrix stack whose current level is uploaded at each change,
// all geometry goes through one array buffer refilled per draw, and four
// small programs colour it (plain, gradient, YUV and RGBA textures).
#include <stdio.h>
#include <string.h>

#include "ZelLog.h"
#include "ZelOpenGlScene.h"
#include "ZelScene.h"
#include "ZelSceneShape.h"
#include "ZelSceneTexture.h"
#include "ZelUi.h"

#define SCENE_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelUiGetLogCategory(), __VA_ARGS__)

// GLSL 1.10: no version line, and a precision only where OpenGL ES wants
// one.
static const char s_vertexPlain[] =
    "attribute vec4 myVertex;\n"
    "uniform mat4 matrixStack[32];\n"
    "uniform int stackIndex;\n"
    "uniform vec2 jitter;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    gl_Position.xy += jitter;\n"
    "}\n";

// The colour travels as a varying, so GL blends it across the rectangle between the corner values.
// This program has no jitter uniform, so an offset given to SetJitter moves plain shapes but
// leaves gradients where they are.
static const char s_vertexGradient[] =
    "attribute vec4 myVertex;\n"
    "attribute vec4 myColor;\n"
    "uniform mat4 matrixStack[32];\n"
    "uniform int stackIndex;\n"
    "varying vec4 yourColor;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    yourColor = myColor;\n"
    "}\n";

// Of texMatrix just the scale and the offset in s and t take part: elements 0, 5, 12 and 13 of the
// column-major array. A rotation or shear put into the matrix would have no effect on the texture
// coordinates.
static const char s_vertexTextured[] =
    "attribute vec4 myVertex;\n"
    "attribute vec2 myTexCoord;\n"
    "uniform mat4 matrixStack[32];\n"
    "uniform int stackIndex;\n"
    "uniform mat4 texMatrix;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    texCoord.s = texMatrix[0][0] * myTexCoord.s + texMatrix[3][0];\n"
    "    texCoord.t = texMatrix[1][1] * myTexCoord.t + texMatrix[3][1];\n"
    "}\n";

static const char s_fragmentPlain[] =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform vec4 color;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = color;\n"
    "}\n";

static const char s_fragmentGradient[] =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec4 yourColor;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = yourColor;\n"
    "}\n";

// Expects luma stored as 16 to 235 with chroma centred on 128. For y = 16 and u = v = 128 the sums
// come to about 0.006, 0.000 and 0.007, which is black; y = 235 gives about 1.0 in each channel,
// and GL clamps the excess. Alpha is fixed at 1, so video covers what lies behind it.
static const char s_fragmentYuv[] =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D textureY;\n"
    "uniform sampler2D textureU;\n"
    "uniform sampler2D textureV;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    float y = texture2D(textureY, texCoord).r;\n"
    "    float u = texture2D(textureU, texCoord).r;\n"
    "    float v = texture2D(textureV, texCoord).r;\n"
    "    float yy = 1.164 * y;\n"
    "    float r = yy + 1.59375 * v - 0.8672;\n"
    "    float g = yy - 0.390625 * u - 0.8125 * v + 0.53125;\n"
    "    float b = yy + 2.015625 * u - 1.078125;\n"
    "    gl_FragColor = vec4(r, g, b, 1.0);\n"
    "}\n";

// The texel's own alpha is passed on, so the blend function set in ZelSceneRender_ applies to it.
static const char s_fragmentRgba[] =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D texture;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(texture, texCoord);\n"
    "}\n";

// The order is a contract with InitState: entries 0 to 2 are vertex shaders and 3 to 6 fragment
// shaders, matching its types table and the indices it hands to BuildProgram. Inserting a source
// in the middle means changing both.
static const char *const s_sources[ZEL_OPENGL_SCENE_SHADER_COUNT] = {
    s_vertexPlain, s_vertexGradient, s_vertexTextured, s_fragmentPlain, s_fragmentGradient, s_fragmentYuv,
    s_fragmentRgba,
};

// Sources that tests put in place of the built-in ones.
static const char *s_testSources[ZEL_OPENGL_SCENE_SHADER_COUNT];

// Returns the built-in source even when a test source is set for the same index; an index past the
// table gives null.
const char *ZelOpenGlSceneShaderSource(ZelUint32 index)
{
    return index < ZEL_OPENGL_SCENE_SHADER_COUNT ? s_sources[index] : NULL;
}

// The pointer is kept, not the text, so the string must live as long as it may be used. InitState
// reads it, so it has to be set before a scene's first drawn frame or before the frame after
// ZelSceneResetResources. Null brings the built-in source back. The table is shared by all scenes
// of the process.
void ZelOpenGlSceneSetShaderSourceForTesting(ZelUint32 index, const char *source)
{
    if (index < ZEL_OPENGL_SCENE_SHADER_COUNT)
        s_testSources[index] = source;
}

// Valid only for a renderer allocated as a ZelOpenGlScene20 with the common part at its start;
// Destroy frees the same address with that size.
static inline ZelOpenGlScene20 *As20(ZelOpenGlScene *renderer)
{
    return (ZelOpenGlScene20 *)renderer;
}

// Links one program and looks up its uniforms. A uniform the program lacks, such as jitter in the
// gradient program, gets location -1, which GL ignores in later glUniform calls, so one struct
// serves all four programs.
static ZelBool BuildProgram(ZelOpenGlScene20 *r, ZelOpenGlSceneProgram *p, GLuint vertex, GLuint fragment)
{
    ZelOpenGlContext *c = &r->common.context;
    p->program = c->glCreateProgram();
    c->glAttachShader(p->program, vertex);
    c->glAttachShader(p->program, fragment);
    // Attribute locations take effect at the link, so they are bound before it. Every program then
    // has position at 0, texture coordinates at 1 and colour at 2, and the drawing code can set up
    // arrays without asking which program is in use. Binding a name that a shader does not declare
    // is allowed.
    c->glBindAttribLocation(p->program, 0, "myVertex");
    c->glBindAttribLocation(p->program, 1, "myTexCoord");
    c->glBindAttribLocation(p->program, 2, "myColor");
    if (!ZelOpenGlContextLinkProgramAndCheck(c, p->program))
        return ZEL_FALSE;
    // Each array element is looked up by its own name, so that UploadLevel can write a single
    // level. The longest name, matrixStack[31], takes 16 bytes with its terminator and fits the
    // buffer.
    for (int i = 0; i < ZEL_SCENE_MATRIX_STACK_DEPTH; ++i) {
        char name[24];
        snprintf(name, sizeof name, "matrixStack[%d]", i);
        p->matrixStack[i] = c->glGetUniformLocation(p->program, name);
    }
    p->stackIndex = c->glGetUniformLocation(p->program, "stackIndex");
    p->jitter = c->glGetUniformLocation(p->program, "jitter");
    p->color = c->glGetUniformLocation(p->program, "color");
    p->texMatrix = c->glGetUniformLocation(p->program, "texMatrix");
    return ZEL_TRUE;
}

// Needs the context current; ZelSceneRender_ calls it on the first frame with a non-empty viewport
// and again after a reset. On false it stops halfway, and the scene then draws the background
// only.
static ZelBool InitState(ZelOpenGlScene *renderer)
{
    ZelOpenGlScene20 *r = As20(renderer);
    ZelOpenGlContext *c = &renderer->context;
    static const GLenum types[ZEL_OPENGL_SCENE_SHADER_COUNT] = {
        GL_VERTEX_SHADER,   GL_VERTEX_SHADER,   GL_VERTEX_SHADER,  GL_FRAGMENT_SHADER,
        GL_FRAGMENT_SHADER, GL_FRAGMENT_SHADER, GL_FRAGMENT_SHADER,
    };
    for (ZelUint32 i = 0; i < ZEL_OPENGL_SCENE_SHADER_COUNT; ++i)
        if (!ZelOpenGlContextBuildShaderEx(c, &r->shaders[i], types[i],
                                           s_testSources[i] != NULL ? &s_testSources[i] : &s_sources[i], 1))
            return ZEL_FALSE;
    if (!BuildProgram(r, &r->plain, r->shaders[0], r->shaders[3]) ||
        !BuildProgram(r, &r->gradient, r->shaders[1], r->shaders[4]) ||
        !BuildProgram(r, &r->yuv, r->shaders[2], r->shaders[5]) ||
        !BuildProgram(r, &r->rgba, r->shaders[2], r->shaders[6]))
        return ZEL_FALSE;
    // glUniform writes to the program in use, so each program is selected before its samplers are
    // set. The units 0, 1 and 2 follow the order in which DrawTextured binds the Y, U and V
    // textures.
    c->glUseProgram(r->yuv.program);
    c->glUniform1i(c->glGetUniformLocation(r->yuv.program, "textureY"), 0);
    c->glUniform1i(c->glGetUniformLocation(r->yuv.program, "textureU"), 1);
    c->glUniform1i(c->glGetUniformLocation(r->yuv.program, "textureV"), 2);
    c->glUseProgram(r->rgba.program);
    c->glUniform1i(c->glGetUniformLocation(r->rgba.program, "texture"), 0);
    // From here on the plain program stays in use between operations. The transforms, SetColor and
    // SetJitter write through its locations without selecting it, so an operation that switches
    // programs must switch back before it returns.
    c->glUseProgram(r->plain.program);
    r->stack.index = 0;
    c->glUniform1i(r->plain.stackIndex, 0);
    c->glUniform2f(r->plain.jitter, 0.0f, 0.0f);
    c->glGenBuffers(1, &r->arrayBuffer);
    return ZEL_TRUE;
}

// Writes just the current level, at its own place in the uniform array. The program p must be the
// one in use.
static void UploadLevel(ZelOpenGlScene20 *r, const ZelOpenGlSceneProgram *p)
{
    r->common.context.glUniformMatrix4fv(p->matrixStack[r->stack.index], 1, GL_FALSE,
                                         r->stack.levels[r->stack.index]);
}

static void UploadIndexAndLevel(ZelOpenGlScene20 *r)
{
    r->common.context.glUniform1i(r->plain.stackIndex, r->stack.index);
    UploadLevel(r, &r->plain);
}

// Starts each frame's transforms: the index goes back to 0 whatever the last frame left, and the
// projection overwrites level 0. Draw must have worked out halfWidth and halfHeight first.
static void LoadProjection(ZelOpenGlScene *renderer)
{
    ZelOpenGlScene20 *r = As20(renderer);
    const ZelScene *s = renderer->scene;
    r->stack.index = 0;
    if (s->orthographic)
        ZelSceneMatrixOrthographic(r->stack.levels[0], -s->halfWidth, s->halfWidth, -s->halfHeight, s->halfHeight,
                                   s->near, s->far);
    else
        ZelSceneMatrixFrustum(r->stack.levels[0], -s->halfWidth, s->halfWidth, -s->halfHeight, s->halfHeight,
                              s->near, s->far);
    UploadIndexAndLevel(r);
}

static void PushMatrix(ZelOpenGlScene *renderer)
{
    ZelOpenGlScene20 *r = As20(renderer);
    // The uniforms are touched only when the stack accepts the push, so a refused push leaves the
    // program in step with the CPU copy.
    if (ZelSceneMatrixStackPush(&r->stack))
        UploadIndexAndLevel(r);
}

static void PopMatrix(ZelOpenGlScene *renderer)
{
    ZelOpenGlScene20 *r = As20(renderer);
    // The index alone is enough. The level below was uploaded to the plain program when it was
    // last changed, and uniforms keep their values, even across a change of program.
    if (ZelSceneMatrixStackPop(&r->stack))
        renderer->context.glUniform1i(r->plain.stackIndex, r->stack.index);
}

static void PushMultMatrix(ZelOpenGlScene *renderer, const float *matrix)
{
    ZelOpenGlScene20 *r = As20(renderer);
    if (ZelSceneMatrixStackPushMultiply(&r->stack, matrix))
        UploadIndexAndLevel(r);
}

// Changes the current level in place, so a caller that wants the old transform back has to push
// before and pop after.
static void Translate(ZelOpenGlScene *renderer, double x, double y, double z)
{
    ZelOpenGlScene20 *r = As20(renderer);
    ZelSceneMatrixTranslate(ZelSceneMatrixStackTop(&r->stack), x, y, z);
    UploadLevel(r, &r->plain);
}

static void Scale(ZelOpenGlScene *renderer, double x, double y, double z)
{
    ZelOpenGlScene20 *r = As20(renderer);
    ZelSceneMatrixScale(ZelSceneMatrixStackTop(&r->stack), x, y, z);
    UploadLevel(r, &r->plain);
}

static void SetColor(ZelOpenGlScene *renderer, const ZelUint8 *rgb, ZelUint8 alpha)
{
    // Bytes map to the range 0 to 1, so 255 gives 1.0 and 128 about 0.502. The colour stays in the
    // plain program until the next call.
    renderer->context.glUniform4f(As20(renderer)->plain.color, rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f,
                                  alpha / 255.0f);
}

static void NoLighting(ZelOpenGlScene *)
{
}

// Fills with the plain program, so the last SetColor, the current matrix and the jitter all apply.
static void DrawRect(ZelOpenGlScene *renderer, double x0, double y0, double x1, double y1)
{
    ZelOpenGlScene20 *r = As20(renderer);
    ZelOpenGlContext *c = &renderer->context;
    // The corners run around the rectangle, as a triangle fan needs; a row by row order would make
    // the two triangles overlap and leave a gap.
    const float corners[8] = {(float)x0, (float)y0, (float)x1, (float)y0, (float)x1, (float)y1, (float)x0, (float)y1};
    c->glBindBuffer(GL_ARRAY_BUFFER, r->arrayBuffer);
    c->glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    // With a buffer bound, the last argument is an offset into it rather than an address, so the
    // buffer must be bound before this call. Stride 0 means tightly packed pairs.
    c->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, NULL);
    c->glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    c->glDisableVertexAttribArray(0);
    c->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Takes four colours and four alphas, one for each corner in the order (x0, y0), (x1, y0), (x1,
// y1), (x0, y1).
static void DrawGradientRect(ZelOpenGlScene *renderer, double x0, double y0, double x1, double y1,
                             const ZelUint8 (*colors)[3], const ZelUint8 *alphas)
{
    ZelOpenGlScene20 *r = As20(renderer);
    ZelOpenGlContext *c = &renderer->context;
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    float vertices[4 * 6];
    for (int i = 0; i < 4; ++i) {
        vertices[i * 6 + 0] = (float)corners[i][0];
        vertices[i * 6 + 1] = (float)corners[i][1];
        vertices[i * 6 + 2] = colors[i][0] / 255.0f;
        vertices[i * 6 + 3] = colors[i][1] / 255.0f;
        vertices[i * 6 + 4] = colors[i][2] / 255.0f;
        vertices[i * 6 + 5] = alphas[i] / 255.0f;
    }
    c->glBindBuffer(GL_ARRAY_BUFFER, r->arrayBuffer);
    c->glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    // A vertex is six floats, two for position and four for colour: 24 bytes from one to the next,
    // with the colour starting at byte 8.
    c->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, NULL);
    c->glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 24, (const void *)8);
    c->glEnableVertexAttribArray(0);
    c->glEnableVertexAttribArray(2);
    c->glUseProgram(r->gradient.program);
    // The gradient program has its own uniforms, which the transforms do not keep up to date, so
    // the level and the index are sent at each draw, after the program is selected.
    UploadLevel(r, &r->gradient);
    c->glUniform1i(r->gradient.stackIndex, r->stack.index);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    c->glUseProgram(r->plain.program);
    c->glDisableVertexAttribArray(2);
    c->glDisableVertexAttribArray(0);
    c->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Feeds the same pairs to position and to texture coordinates; in a textured draw texMatrix then
// turns scene coordinates into texture ones. The size is in bytes. The caller issues its draw call
// after this and then calls UnbindArrays, which undoes the enables and the binding.
static void BindArrays(ZelOpenGlScene *renderer, const float *pairs, ZelUint32 size)
{
    ZelOpenGlScene20 *r = As20(renderer);
    ZelOpenGlContext *c = &renderer->context;
    c->glBindBuffer(GL_ARRAY_BUFFER, r->arrayBuffer);
    c->glBufferData(GL_ARRAY_BUFFER, size, pairs, GL_STATIC_DRAW);
    c->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, NULL);
    c->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, NULL);
    c->glEnableVertexAttribArray(0);
    c->glEnableVertexAttribArray(1);
}

static void UnbindArrays(ZelOpenGlScene *renderer)
{
    ZelOpenGlContext *c = &renderer->context;
    c->glDisableVertexAttribArray(1);
    c->glDisableVertexAttribArray(0);
    c->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Draws a shape through the program for the set's kind. The shape supplies the geometry, so any
// shape can carry a texture.
static void DrawTextured(ZelOpenGlScene *renderer, ZelSceneTextureSet *textures, ZelSceneShape *shape,
                         const float *textureMatrix)
{
    ZelOpenGlScene20 *r = As20(renderer);
    ZelOpenGlContext *c = &renderer->context;
    const ZelOpenGlSceneProgram *p = textures->kind == ZEL_SCENE_TEXTURE_YUV ? &r->yuv : &r->rgba;
    const ZelUint32 units = textures->kind == ZEL_SCENE_TEXTURE_YUV ? 3 : 1;
    // The second bound keeps the loop inside the set when it holds fewer textures than the program
    // samples.
    for (ZelUint32 i = 0; i < units && i < textures->textureCount; ++i) {
        c->glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures->textures[i]);
    }
    // Unit 0 is made active again so that later glBindTexture calls act on it rather than on the
    // last plane's unit.
    c->glActiveTexture(GL_TEXTURE0);
    c->glUseProgram(p->program);
    UploadLevel(r, p);
    c->glUniform1i(p->stackIndex, r->stack.index);
    c->glUniformMatrix4fv(p->texMatrix, 1, GL_FALSE, textureMatrix);
    // The textured program is in use during this call. Translate or PushMatrix called from a fill
    // would write through the plain program's locations, so a fill has to draw without them.
    shape->ops->fill(shape, renderer->scene);
    c->glUseProgram(r->plain.program);
}

// The offset is added after projection, where the window is 2 units wide. With an orthographic
// camera, dx = 1 at a width of 640 gives 1/640, which is half a pixel. An empty viewport gives 0
// instead of dividing by zero.
static void SetJitter(ZelOpenGlScene *renderer, double dx, double dy)
{
    const ZelScene *s = renderer->scene;
    const float jx = s->viewportWidth != 0 ? (float)(dx / s->viewportWidth) : 0.0f;
    const float jy = s->viewportHeight != 0 ? (float)(dy / s->viewportHeight) : 0.0f;
    renderer->context.glUniform2f(As20(renderer)->plain.jitter, jx, jy);
}

// The text ends at a zero unit. A character without a glyph is skipped and takes no width.
static void DrawText(ZelOpenGlScene *renderer, const ZelUint16 *text, ZelOpenGlFont *font)
{
    ZelOpenGlScene20 *r = As20(renderer);
    for (const ZelUint16 *p = text; *p != 0; ++p) {
        ZelOpenGlCharacter *glyph = ZelOpenGlFontGetCharacter(font, *p);
        if (glyph == NULL)
            continue;
        if (font->useDisplayLists)
            glCallList(glyph->displayList);
        // The advance builds up in the current level, which places each glyph after the one
        // before. The level is left at the end of the text, so callers that need the old position
        // push first.
        ZelSceneMatrixTranslate(ZelSceneMatrixStackTop(&r->stack), glyph->metrics->advance, 0.0, 0.0);
        UploadLevel(r, &r->plain);
    }
}

// The common part is torn down before its memory goes back; the size must be that of the whole
// ZelOpenGlScene20, not of the common part.
static void Destroy(ZelOpenGlScene *renderer, ZelAllocator *allocator)
{
    ZelOpenGlSceneDestructCommon(renderer);
    ZelAllocatorDeallocate(allocator, renderer, sizeof(ZelOpenGlScene20));
}

// The entries are matched to the operations by position. Several share a signature, PushMatrix and
// PopMatrix among them, so a swapped pair would still compile. NoLighting fills two slots because
// these programs compute no light.
const ZelSceneRendererOps g_zelOpenGlScene20Ops = {
    InitState, LoadProjection, PushMatrix, PopMatrix,    PushMultMatrix, Translate, Scale,
    SetColor,  NoLighting,     NoLighting, DrawRect,     DrawGradientRect, BindArrays, UnbindArrays,
    ZelSceneTextureUploadYuv20, ZelSceneTextureUploadRgba, DrawTextured, SetJitter,    DrawText,       Destroy,
};
