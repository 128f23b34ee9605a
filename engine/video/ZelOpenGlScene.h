// ZelOpenGlScene: a scene's renderer, a WGL context with one of two tables
// of drawing operations: OpenGL 1.1's fixed-function pipeline, or OpenGL
// 2.0's CPU matrix stack, one vertex buffer and four shader programs. Nodes,
// shapes and transforms draw through the table; state both generations
// share (blending, stencil, polygon offset) is set directly.
//
// The renderer is used on the thread where its context is current (the
// scene's render thread); only the pending name lists are filled from
// other threads, under their own lock.
#ifndef ZEL_OPENGL_SCENE_H
#define ZEL_OPENGL_SCENE_H

#include "ZelMutex.h"
#include "ZelOpenGlContext.h"
#include "ZelScalarVectors.h"
#include "ZelSceneMatrix.h"
#include "ZelTypes.h"

typedef struct ZelScene ZelScene;
typedef struct ZelSceneOptions ZelSceneOptions;
typedef struct ZelSceneShape ZelSceneShape;
typedef struct ZelSceneTextureSet ZelSceneTextureSet;
typedef struct ZelYuv420Image ZelYuv420Image;
typedef struct ZelVideoFrame ZelVideoFrame;
typedef struct ZelOpenGlScene ZelOpenGlScene;

// The twenty operations in slot order. The texture operations (14 to 16)
// fill and sample an image node's texture set (ZelSceneTexture.h).
typedef struct ZelSceneRendererOps
{
    ZelBool (*initState)(ZelOpenGlScene *renderer);
    void (*loadProjection)(ZelOpenGlScene *renderer);
    void (*pushMatrix)(ZelOpenGlScene *renderer);
    void (*popMatrix)(ZelOpenGlScene *renderer);
    void (*pushMultMatrix)(ZelOpenGlScene *renderer, const float *matrix);
    void (*translate)(ZelOpenGlScene *renderer, double x, double y, double z);
    void (*scale)(ZelOpenGlScene *renderer, double x, double y, double z);
    void (*setColor)(ZelOpenGlScene *renderer, const ZelUint8 *rgb, ZelUint8 alpha);
    void (*enableLighting)(ZelOpenGlScene *renderer);
    void (*disableLighting)(ZelOpenGlScene *renderer);
    void (*drawRect)(ZelOpenGlScene *renderer, double x0, double y0, double x1, double y1);
    void (*drawGradientRect)(ZelOpenGlScene *renderer, double x0, double y0, double x1, double y1,
                             const ZelUint8 (*colors)[3], const ZelUint8 *alphas);
    void (*bindArrays)(ZelOpenGlScene *renderer, const float *pairs, ZelUint32 size);
    void (*unbindArrays)(ZelOpenGlScene *renderer);
    void (*uploadYuv)(ZelOpenGlScene *renderer, ZelSceneTextureSet *textures, const ZelYuv420Image *image);
    void (*uploadRgba)(ZelOpenGlScene *renderer, ZelSceneTextureSet *textures, const ZelVideoFrame *frame);
    void (*drawTextured)(ZelOpenGlScene *renderer, ZelSceneTextureSet *textures, ZelSceneShape *shape,
                         const float *textureMatrix);
    void (*setJitter)(ZelOpenGlScene *renderer, double dx, double dy);
    void (*drawText)(ZelOpenGlScene *renderer, const ZelUint16 *text, ZelOpenGlFont *font);
    void (*destroy)(ZelOpenGlScene *renderer, ZelAllocator *allocator);
} ZelSceneRendererOps;

struct ZelOpenGlScene
{
    const ZelSceneRendererOps *ops;
    ZelOpenGlContext context;
    ZelVector_ZelUint32 pendingTextures;
    ZelVector_ZelUint32 pendingBuffers;
    ZelVector_ZelVoidPtr fonts;  // ZelOpenGlFont pointers
    ZelMutex lock;               // held by ZelSceneRenderLocked
    ZelMutex pendingLock;        // guards the two pending lists
    ZelUint8 usePbo;
    ZelUint8 initialised;
    ZelUint8 initFailed;  // the 2.0 state could not be built; logged once
    ZelScene *scene;
};

// The OpenGL 2.0 program: its name and uniform locations.
typedef struct ZelOpenGlSceneProgram
{
    GLuint program;
    GLint matrixStack[ZEL_SCENE_MATRIX_STACK_DEPTH];
    GLint stackIndex;
    GLint jitter;     // plain program
    GLint color;      // plain program
    GLint texMatrix;  // YUV and RGBA programs
} ZelOpenGlSceneProgram;

typedef struct ZelOpenGlScene20
{
    ZelOpenGlScene common;
    ZelOpenGlSceneProgram plain;
    ZelOpenGlSceneProgram gradient;
    ZelOpenGlSceneProgram yuv;
    ZelOpenGlSceneProgram rgba;
    GLuint shaders[7];
    ZelSceneMatrixStack stack;
    GLuint arrayBuffer;
} ZelOpenGlScene20;

extern const ZelSceneRendererOps g_zelOpenGlScene11Ops;
extern const ZelSceneRendererOps g_zelOpenGlScene20Ops;

// The renderer for the window *window: OpenGL 2.0 when the options (null:
// all allowed) allow it and the context offers it, else 1.1 when allowed;
// null when neither can be made.
ZelOpenGlScene *ZelSceneImplCreate(const ZelSceneOptions *options, ZelAllocator *allocator, ZelScene *scene,
                                   void **window);
// Builds the common part over a context of at least the required version;
// null (context destroyed) when the context cannot be made or is older.
ZelOpenGlScene *ZelOpenGlSceneConstruct(const ZelSceneRendererOps *ops, ZelAllocator *allocator,
                                        ZelOpenGlScene *renderer, ZelUint32 requiredMajor, ZelUint32 requiredMinor,
                                        ZelScene *scene, const ZelSceneOptions *options, void **window);
// The common part of both tables' destroy: lock, vectors, context.
void ZelOpenGlSceneDestructCommon(ZelOpenGlScene *renderer);
// Hands GL names over for deletion on the render thread; any thread.
ZelBool ZelOpenGlSceneAddPendingTextures(ZelOpenGlScene *renderer, const GLuint *names, ZelUint32 count);
ZelBool ZelOpenGlSceneAddPendingBuffers(ZelOpenGlScene *renderer, const GLuint *names, ZelUint32 count);
// Deletes the pending names; on the render thread with the context current.
void ZelOpenGlSceneDeletePending(ZelOpenGlScene *renderer);

// The seven shader sources (GLSL 1.10), for checks outside the renderer:
// vertex plain, gradient, textured; fragment plain, gradient, YUV, RGBA.
const char *ZelOpenGlSceneShaderSource(ZelUint32 index);
#define ZEL_OPENGL_SCENE_SHADER_COUNT 7u
// Test hook: the source built in place of shader `index` from the next
// state set-up on; null restores the built-in one.
void ZelOpenGlSceneSetShaderSourceForTesting(ZelUint32 index, const char *source);

#endif  // ZEL_OPENGL_SCENE_H
