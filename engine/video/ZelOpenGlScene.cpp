/*
 * Creates and tears down the renderer part that both OpenGL generations share, and deletes GL
 * names handed over by other threads. ZelSceneImplCreate tries the 2.0 renderer and then the 1.1
 * one, each through ZelOpenGlSceneConstruct, which makes the context, checks its version and sets
 * up locks and lists. The operation table stored there decides how the renderer draws and how it
 * is destroyed. Texture and buffer names wait in two lists under pendingLock until
 * ZelOpenGlSceneDeletePending runs with the context current.
 */
#include "ZelOpenGlScene.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelScene.h"
#include "ZelUi.h"

#define SCENE_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelUiGetLogCategory(), __VA_ARGS__)

// The steps that can fail come before the vectors and mutexes are built, so a failed call has at
// most the context to undo. ZelOpenGlSceneDestructCommon is for a renderer that was fully
// constructed.
ZelOpenGlScene *ZelOpenGlSceneConstruct(const ZelSceneRendererOps *ops, ZelAllocator *allocator,
                                        ZelOpenGlScene *renderer, ZelUint32 requiredMajor, ZelUint32 requiredMinor,
                                        ZelScene *scene, const ZelSceneOptions *options, void **window)
{
    renderer->ops = ops;
    ZelOpenGlContextAttributes attributes;
    ZelOpenGlContextAttributesConstruct(&attributes);
    ZelOpenGlContextAttributesSetDepthBits(&attributes, 24);
    ZelOpenGlContextAttributesSetStencilBits(&attributes, 1);
    ZelOpenGlContextAttributesSetUseExtensions(&attributes, ZEL_TRUE);
    if (ZelOpenGlContextConstructEx(&renderer->context, window, &attributes, allocator) == NULL)
        return NULL;
    ZelOpenGlContext *c = &renderer->context;
    // The minor version counts only when the majors are equal: for a required 1.1, a 1.0 context
    // fails and 2.0 passes, although its minor is lower.
    if (c->major < requiredMajor || (c->major == requiredMajor && c->minor < requiredMinor)) {
        ZelOpenGlContextDestroy(c);
        return NULL;
    }
    ZelVector_ZelUint32ConstructDefault(&renderer->pendingTextures, allocator);
    ZelVector_ZelUint32ConstructDefault(&renderer->pendingBuffers, allocator);
    ZelVector_ZelVoidPtrConstructDefault(&renderer->fonts, allocator);
    ZelMutexConstruct(&renderer->lock);
    ZelMutexConstruct(&renderer->pendingLock);
    // Pixel buffer objects are core from OpenGL 2.1, so 2.0 leaves them off while 2.1 and 3.0
    // allow them. Null options also leave them off.
    renderer->usePbo = options != NULL && options->usePbo && (c->major > 2 || (c->major == 2 && c->minor >= 1));
    SCENE_LOG(ZEL_LOG_LEVEL_INFO, "PBO %s", renderer->usePbo ? "enabled" : "disabled");
    renderer->scene = scene;
    // The context is no longer current here, so GL state is left to the table's initState.
    renderer->initialised = 0;
    renderer->initFailed = 0;
    return renderer;
}

// Leaves the renderer's own memory to the caller, since ZelOpenGlScene and ZelOpenGlScene20 differ
// in size. No other thread may still use the locks or lists.
void ZelOpenGlSceneDestructCommon(ZelOpenGlScene *renderer)
{
    ZelMutexDestruct(&renderer->pendingLock);
    ZelMutexDestruct(&renderer->lock);
    ZelVector_ZelUint32Destruct(&renderer->pendingTextures);
    ZelVector_ZelUint32Destruct(&renderer->pendingBuffers);
    ZelVector_ZelVoidPtrDestruct(&renderer->fonts);
    ZelOpenGlContextDestroy(&renderer->context);
}

// Stops at the first failed push; names added before it stay in the list and will still be
// deleted.
static ZelBool AddPending(ZelOpenGlScene *renderer, ZelVector_ZelUint32 *list, const GLuint *names,
                          ZelUint32 count)
{
    ZelBool ok = ZEL_TRUE;
    ZelMutexLock(&renderer->pendingLock);
    for (ZelUint32 i = 0; i < count && ok; ++i) {
        const ZelUint32 name = names[i];
        ok = ZelVector_ZelUint32PushBack(list, &name);
    }
    ZelMutexUnlock(&renderer->pendingLock);
    return ok;
}

ZelBool ZelOpenGlSceneAddPendingTextures(ZelOpenGlScene *renderer, const GLuint *names, ZelUint32 count)
{
    return AddPending(renderer, &renderer->pendingTextures, names, count);
}

ZelBool ZelOpenGlSceneAddPendingBuffers(ZelOpenGlScene *renderer, const GLuint *names, ZelUint32 count)
{
    return AddPending(renderer, &renderer->pendingBuffers, names, count);
}

void ZelOpenGlSceneDeletePending(ZelOpenGlScene *renderer)
{
    // Held across delete and clear: a name added between the two would be dropped from the list
    // without being deleted.
    ZelMutexLock(&renderer->pendingLock);
    const ZelUint32 textures = ZelVector_ZelUint32Size(&renderer->pendingTextures);
    if (textures != 0) {
        glDeleteTextures((GLsizei)textures, ZelVector_ZelUint32Begin(&renderer->pendingTextures));
        ZelVector_ZelUint32Clear(&renderer->pendingTextures);
    }
    const ZelUint32 buffers = ZelVector_ZelUint32Size(&renderer->pendingBuffers);
    // The entry point is loaded by version and can be null; the names then stay in the list.
    if (buffers != 0 && renderer->context.glDeleteBuffers != NULL) {
        renderer->context.glDeleteBuffers((GLsizei)buffers, ZelVector_ZelUint32Begin(&renderer->pendingBuffers));
        ZelVector_ZelUint32Clear(&renderer->pendingBuffers);
    }
    ZelMutexUnlock(&renderer->pendingLock);
}

ZelOpenGlScene *ZelSceneImplCreate(const ZelSceneOptions *options, ZelAllocator *allocator, ZelScene *scene,
                                   void **window)
{
    if (options == NULL || options->allowOpenGl20) {
        ZelOpenGlScene20 *r = (ZelOpenGlScene20 *)ZelAllocatorAllocate(allocator, sizeof(ZelOpenGlScene20));
        if (r != NULL) {
            // Zeroes the 2.0 programs, shader names and matrix stack too, which
            // ZelOpenGlSceneConstruct does not touch.
            memset(r, 0, sizeof *r);
            if (ZelOpenGlSceneConstruct(&g_zelOpenGlScene20Ops, allocator, &r->common, 2, 0, scene, options,
                                        window) != NULL) {
                SCENE_LOG(ZEL_LOG_LEVEL_INFO, "Using OpenGL 2.0 Scene Renderer");
                return &r->common;
            }
            ZelAllocatorDeallocate(allocator, r, sizeof *r);
        }
    }
    // Reached when 2.0 was not allowed, its memory could not be had or its construction failed.
    // Null options allow this second try as well.
    if (options != NULL && !options->allowOpenGl11)
        return NULL;
    ZelOpenGlScene *r = (ZelOpenGlScene *)ZelAllocatorAllocate(allocator, sizeof(ZelOpenGlScene));
    if (r == NULL)
        return NULL;
    memset(r, 0, sizeof *r);
    if (ZelOpenGlSceneConstruct(&g_zelOpenGlScene11Ops, allocator, r, 1, 1, scene, options, window) != NULL) {
        SCENE_LOG(ZEL_LOG_LEVEL_INFO, "Using OpenGL 1.1 Scene Renderer");
        return r;
    }
    ZelAllocatorDeallocate(allocator, r, sizeof *r);
    return NULL;
}
