/*
 * Runs a scene's frames and keeps their timing. The render thread, or ZelSceneRenderOnce on the
 * caller's thread, makes the context current and calls ZelSceneRender_, which applies a changed
 * viewport, sets the renderer up on first need, draws the node tree, then counts the frame and
 * sleeps until the next is due; the swap follows. GL setup is put off to that point because it
 * needs the current context, so other calls leave flags such as viewportChanged and initialised
 * for the next frame to act on. Draw also stores the visible half extents, which ZelScenePick uses
 * to turn window points into scene coordinates.
 */
#include "ZelScene.h"

#include <string.h>

#include <mutex>

#include "ZelLog.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "gfx/Gl.h"

#define SCENE_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelUiGetLogCategory(), __VA_ARGS__)

#define STAT_INTERVAL_NS 3000000000LL

// Every scene's context lives on the one Mesa display of the GL layer, and
// its software rasteriser (Mesa 22.3's llvmpipe) reads the queued frames of
// every context on that display whenever one context uploads a texture or
// reads pixels back, without taking the other contexts' locks.
// A scene drawing while another uploads or swaps could then crash inside the
// driver (a freed bin block read as a reference list). So the scenes of a
// process do their GL work one at a time: making the context current,
// drawing and swapping each hold this lock, the pacing sleep does not.
static std::mutex &GlWorkLock()
{
    static std::mutex *lock = new std::mutex;  // outlives threads ending after main
    return *lock;
}

// Builds in steps and undoes the finished ones when a later one fails, so a null return leaves
// nothing to destruct. The default camera is orthographic, one unit wide and high, with depth from
// -1 to 1.
ZelScene *ZelSceneConstruct(ZelScene *scene, void **window, ZelUint32 viewportWidth, ZelUint32 viewportHeight,
                            const ZelSceneOptions *options, void *userData, ZelAllocator *allocator)
{
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexConstruct(&scene->lock);
    scene->background[0] = scene->background[1] = scene->background[2] = 0;
    scene->window = window != NULL ? *window : NULL;
    if (ZelSceneGroupConstruct(&scene->root, allocator) == NULL) {
        ZelMutexDestruct(&scene->lock);
        return NULL;
    }
    scene->viewportWidth = viewportWidth;
    scene->viewportHeight = viewportHeight;
    // Makes the first frame resize the surface and set the GL viewport.
    scene->viewportChanged = 1;
    scene->threadState = ZEL_SCENE_THREAD_STOPPED;
    scene->frameCount = scene->statFrames = scene->statPixels = 0;
    scene->nextFrameTime = scene->lastStatTime = now;
    // Missing options or a rate of zero or less give 60 frames a second, a period of 16,666,666 ns
    // after integer division.
    const ZelInt32 frameRate = options != NULL && options->frameRate > 0 ? options->frameRate : 60;
    scene->framePeriod = ZEL_TIME_NS_PER_SEC / frameRate;
    scene->preRender = NULL;
    scene->userData = userData;
    scene->allocator = allocator;
    scene->renderer = ZelSceneImplCreate(options, allocator, scene, window);
    if (scene->renderer == NULL) {
        ZelSceneGroupDestruct(&scene->root);
        ZelMutexDestruct(&scene->lock);
        return NULL;
    }
    scene->width = scene->height = 1.0;
    scene->near = -1.0;
    scene->far = 1.0;
    scene->fit = 1;
    scene->orthographic = 1;
    scene->halfWidth = scene->halfHeight = 0.5;
    scene->depthTest = 0;
    // The root is attached last, when the renderer and the camera that nodes may reach through the
    // scene are in place.
    scene->root.header.ops->attach(&scene->root.header, scene);
    return scene;
}

// The order matters: the thread must be gone before anything it draws with, the nodes are released
// while the renderer still exists, and the fonts go before the renderer because their list lives
// in it.
void ZelSceneDestruct(ZelScene *scene)
{
    ZelSceneStop(scene);
    scene->root.header.ops->release(&scene->root.header, scene);
    ZelSceneDropFonts(scene);
    scene->renderer->ops->destroy(scene->renderer, scene->allocator);
    scene->renderer = NULL;
    ZelSceneGroupDestruct(&scene->root);
    ZelMutexDestruct(&scene->lock);
}

// Records the size only. The surface is resized by the next frame, on the thread that has the
// context; several calls between two frames cost one resize.
void ZelSceneSetSize(ZelScene *scene, ZelUint32 width, ZelUint32 height)
{
    ZelMutexLock(&scene->lock);
    scene->viewportWidth = width;
    scene->viewportHeight = height;
    scene->viewportChanged = 1;
    ZelMutexUnlock(&scene->lock);
}

// Stores the requested camera. The extents really shown depend on the viewport as well and are
// worked out by Draw, so a change shows, and affects picking, from the next drawn frame.
static void SetCamera(ZelScene *scene, double width, double height, double near, double far, ZelBool fit,
                      ZelUint8 orthographic)
{
    scene->width = width;
    scene->height = height;
    scene->near = near;
    scene->far = far;
    scene->fit = fit ? 1 : 0;
    scene->orthographic = orthographic;
}

void ZelSceneSetOrthographic(ZelScene *scene, double width, double height, double near, double far, ZelBool fit)
{
    SetCamera(scene, width, height, near, far, fit, 1);
}

void ZelSceneSetPerspective(ZelScene *scene, double width, double height, double near, double far, ZelBool fit)
{
    SetCamera(scene, width, height, near, far, fit, 0);
}

void ZelSceneResetResources(ZelScene *scene)
{
    scene->root.header.ops->release(&scene->root.header, scene);
    ZelSceneDropFonts(scene);
    // Clearing both flags makes the next frame run initState again, and gives a setup that failed
    // before another try.
    scene->renderer->initialised = 0;
    scene->renderer->initFailed = 0;
    scene->root.header.ops->attach(&scene->root.header, scene);
}

// Called with the context current and both locks held. The viewport must not be empty, since its
// sides are divisors below.
static void Draw(ZelScene *scene)
{
    ZelOpenGlScene *renderer = scene->renderer;
    glClearColor(scene->background[0] / 255.0f, scene->background[1] / 255.0f, scene->background[2] / 255.0f, 1.0f);
    if (scene->depthTest) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // With GL_LEQUAL a later node at the same depth as an earlier one still draws over it, as
        // it would without the depth test.
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_DEPTH_TEST);
    } else {
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // A renderer whose programs could not be built shows the background
    // only: drawing would use programs that do not exist.
    if (renderer->initFailed) {
        glDisable(GL_DEPTH_TEST);
        return;
    }
    const double a = scene->width, c = scene->height;
    const double vw = scene->viewportWidth, vh = scene->viewportHeight;
    // Compares the aspect ratios by cross-multiplying and picks the side that sets the scale. A 4
    // by 3 scene in a 1920 by 1080 window gives 4320 > 5760, false. With fit the height rules:
    // halves of 1.5 and about 2.67, so the whole scene shows with room at the sides. Without fit
    // the width rules: halves of 2 and 1.125, so the window is filled and the height is cropped to
    // 2.25.
    if ((a * vh > vw * c) == (scene->fit != 0)) {
        scene->halfWidth = a / 2.0;
        scene->halfHeight = vh * (a / 2.0) / vw;
    } else {
        scene->halfHeight = c / 2.0;
        scene->halfWidth = vw * (c / 2.0) / vh;
    }
    renderer->ops->loadProjection(renderer);
    // Nodes can be shown or hidden from other threads, hence the atomic read; the root is checked
    // here because no parent does it.
    const ZelBool visible = __atomic_load_n(&scene->root.header.visible, __ATOMIC_ACQUIRE);
    if (visible)
        scene->root.header.ops->draw(&scene->root.header, scene);
    glDisable(GL_DEPTH_TEST);
}

ZelBool ZelSceneRender_(ZelScene *scene, ZelBool forceViewport)
{
    ZelOpenGlScene *renderer = scene->renderer;
    // Runs before either lock is taken, so the callback can call ZelSceneSetSize and have this
    // same frame use the new size.
    if (scene->preRender != NULL)
        scene->preRender(scene, scene->frameCount, scene->userData);
    ZelMutexLock(&scene->lock);
    std::unique_lock<std::mutex> glWork(GlWorkLock());
    if (scene->viewportChanged || forceViewport) {
        // On failure the frame is neither counted nor paced, and viewportChanged keeps its value,
        // so a pending change is tried again by the next call.
        if (!ZelOpenGlContextResize(&renderer->context)) {
            glWork.unlock();
            ZelMutexUnlock(&scene->lock);
            return ZEL_FALSE;
        }
        glViewport(0, 0, (GLsizei)scene->viewportWidth, (GLsizei)scene->viewportHeight);
        scene->viewportChanged = 0;
    }
    // An empty viewport skips setup and drawing, yet the frame is still counted and paced and the
    // call returns true.
    if (scene->viewportWidth != 0 && scene->viewportHeight != 0) {
        if (!renderer->initialised) {
            if (!renderer->ops->initState(renderer)) {
                SCENE_LOG(ZEL_LOG_LEVEL_ERROR, "Scene renderer state could not be set up; drawing the background only");
                renderer->initFailed = 1;
            }
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glPolygonOffset(-1.0f, -1.0f);
            // Set even when initState failed; otherwise every frame would build the shaders and
            // log the error again. ZelSceneResetResources clears it.
            renderer->initialised = 1;
        }
        ZelOpenGlSceneDeletePending(renderer);
        Draw(scene);
        // glGetError gives one recorded error at a time, so it is read until none is left; a
        // leftover would be reported against a later frame.
        for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
            SCENE_LOG(ZEL_LOG_LEVEL_ERROR, "OpenGL error %d. (%s)", (int)error,
                      (const char *)gluErrorString(error));
    }
    // Both locks are dropped before the sleep, so other scenes can draw and ZelSceneSetSize does
    // not wait for a frame period.
    glWork.unlock();
    ZelMutexUnlock(&scene->lock);
    scene->statPixels += scene->viewportWidth * scene->viewportHeight;
    scene->statFrames += 1;
    // Published last: whoever sees the new count sees the frame's counters.
    __atomic_store_n(&scene->frameCount, scene->frameCount + 1, __ATOMIC_RELEASE);

    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelTime late = now - scene->nextFrameTime;
    if (late >= scene->framePeriod) {
        // A whole period behind: start again from now rather than rushing
        // through the missed frames.
        scene->nextFrameTime = now;
    } else {
        // The sum equals nextFrameTime plus one period, so delays do not add up. With a period of
        // 16 ms, a frame due at 100 and finished at 105 is 5 late and sleeps until 105 + 11 = 116,
        // which is 100 + 16.
        ZelThreadSleepUntil(now + (scene->framePeriod - late));
        scene->nextFrameTime += scene->framePeriod;
    }
    const ZelTime elapsed = now - scene->lastStatTime;
    if (elapsed > STAT_INTERVAL_NS) {
        // The count is widened to 64 bits before the multiplication, as five frames times a
        // billion would already overflow 32 bits. The division rounds down: 180 frames in 3.01
        // seconds log as 59.
        const ZelUint64 fps = (ZelUint64)scene->statFrames * 1000000000ull / (ZelUint64)elapsed;
        const ZelUint64 pps = (ZelUint64)scene->statPixels * 1000000000ull / (ZelUint64)elapsed;
        SCENE_LOG(ZEL_LOG_LEVEL_INFO, "FPS: %u, PPS: %u", (unsigned)fps, (unsigned)pps);
        scene->statFrames = 0;
        scene->statPixels = 0;
        scene->lastStatTime = now;
    }
    return ZEL_TRUE;
}

// Neither makes the context current nor swaps; both are left to the caller.
void ZelSceneRenderLocked(ZelScene *scene)
{
    ZelMutexLock(&scene->renderer->lock);
    ZelSceneRender_(scene, ZEL_FALSE);
    ZelMutexUnlock(&scene->renderer->lock);
}

// This and the two functions below take the GL lock for one call each. It cannot be held across a
// whole frame, because ZelSceneRender_ locks it too and a std::mutex locked twice by one thread
// deadlocks.
static ZelBool MakeCurrent(ZelOpenGlContext *context)
{
    std::lock_guard<std::mutex> glWork(GlWorkLock());
    return ZelOpenGlContextMakeCurrent(context);
}

static void Swap(ZelOpenGlContext *context)
{
    std::lock_guard<std::mutex> glWork(GlWorkLock());
    ZelOpenGlContextSwap(context);
}

static void Release(ZelOpenGlContext *context)
{
    std::lock_guard<std::mutex> glWork(GlWorkLock());
    ZelOpenGlContextRelease(context);
}

void ZelSceneRenderOnce(ZelScene *scene)
{
    ZelOpenGlContext *context = &scene->renderer->context;
    if (!MakeCurrent(context))
        return;
    if (ZelSceneRender_(scene, ZEL_FALSE))
        Swap(context);
    // Done after a failed render as well, so that another thread can make the context current
    // later.
    Release(context);
}

// Keeps the context current for the whole life of the thread. If that fails the thread ends at
// once, but threadState stays RUNNING, so ZelSceneStop still joins and destructs it.
static ZelInt32 ZelSceneRenderThread(ZelThread *, void *argument)
{
    ZelScene *scene = (ZelScene *)argument;
    ZelOpenGlContext *context = &scene->renderer->context;
    if (!MakeCurrent(context))
        return 0;
    // Read once per frame, so a stop request takes effect after the current frame and its pacing
    // sleep.
    while (__atomic_load_n(&scene->threadState, __ATOMIC_ACQUIRE) == ZEL_SCENE_THREAD_RUNNING) {
        if (ZelSceneRender_(scene, ZEL_FALSE))
            Swap(context);
    }
    Release(context);
    return 0;
}

// In any state but STOPPED this starts nothing and returns true, so a second call does no harm.
ZelBool ZelSceneStart(ZelScene *scene)
{
    ZelBool ok = ZEL_TRUE;
    ZelMutexLock(&scene->lock);
    if (scene->threadState == ZEL_SCENE_THREAD_STOPPED) {
        const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
        if (ZelThreadConstruct(&scene->thread, "Scene", priority, 0, ZelSceneRenderThread, scene) == NULL) {
            ok = ZEL_FALSE;
        } else {
            // Must be stored before the thread starts: a thread that still read STOPPED would
            // leave its loop without drawing. A failed start puts the state back.
            __atomic_store_n(&scene->threadState, ZEL_SCENE_THREAD_RUNNING, __ATOMIC_RELEASE);
            if (!ZelThreadStart(&scene->thread)) {
                __atomic_store_n(&scene->threadState, ZEL_SCENE_THREAD_STOPPED, __ATOMIC_RELEASE);
                ZelThreadDestruct(&scene->thread);
                ok = ZEL_FALSE;
            }
        }
    }
    ZelMutexUnlock(&scene->lock);
    return ok;
}

// Does nothing unless the thread is running, which lets ZelSceneDestruct call it in every case.
void ZelSceneStop(ZelScene *scene)
{
    ZelMutexLock(&scene->lock);
    if (scene->threadState != ZEL_SCENE_THREAD_RUNNING) {
        ZelMutexUnlock(&scene->lock);
        return;
    }
    __atomic_store_n(&scene->threadState, ZEL_SCENE_THREAD_STOPPING, __ATOMIC_RELEASE);
    // The lock is released for the join because the render thread needs it to finish its frame;
    // holding it here would deadlock.
    ZelMutexUnlock(&scene->lock);
    ZelThreadJoin(&scene->thread);
    ZelMutexLock(&scene->lock);
    ZelThreadDestruct(&scene->thread);
    __atomic_store_n(&scene->threadState, ZEL_SCENE_THREAD_STOPPED, __ATOMIC_RELEASE);
    ZelMutexUnlock(&scene->lock);
}

// Turns the window point into a line from the near to the far plane and lets the root search along
// it. It uses the extents of the last drawn frame, or 0.5 each before the first.
ZelBool ZelScenePick(ZelScene *scene, ZelInt32 x, ZelInt32 y, void *argument)
{
    const double hw = scene->halfWidth, hh = scene->halfHeight;
    const double vw = scene->viewportWidth, vh = scene->viewportHeight;
    // Pixels become scene units with the origin in the centre and y turned upwards. With halves of
    // 2 and 1.5 in an 800 by 600 window, the point (400, 150) becomes (0, 0.75).
    const float sx = (float)(x * (2.0 * hw / vw) - hw);
    const float sy = (float)(hh - (2.0 * hh / vh) * y);
    float start[3], end[3];
    if (scene->orthographic) {
        start[0] = end[0] = sx;
        start[1] = end[1] = sy;
        start[2] = (float)-scene->near;
        end[2] = (float)-scene->far;
    } else {
        // The extents apply at the near plane, so the far end is the near point scaled by far /
        // near, on one line through the eye at the origin. With near 1 and far 10, (0.5, 0.2, -1)
        // leads to (5, 2, -10).
        const float k = (float)(scene->far / scene->near);
        start[0] = sx;
        start[1] = sy;
        start[2] = (float)-scene->near;
        end[0] = k * sx;
        end[1] = k * sy;
        end[2] = (float)(-k * scene->near);
    }
    float nearest = 1.0f;
    ZelUint32 path[ZEL_SCENE_PICK_PATH_LENGTH];
    ZelSceneNode *root = &scene->root.header;
    const ZelBool candidate =
        __atomic_load_n(&root->visible, __ATOMIC_ACQUIRE) && __atomic_load_n(&root->pickable, __ATOMIC_ACQUIRE);
    // A hidden or unpickable root ends the pick without a search. The path filled in by the search
    // is then handed to deliverPick, whose answer is the result.
    if (!candidate || !root->ops->pick(root, scene, start, end, &nearest, path, path + ZEL_SCENE_PICK_PATH_LENGTH))
        return ZEL_FALSE;
    return root->ops->deliverPick(root, path, path + ZEL_SCENE_PICK_PATH_LENGTH, argument, scene->userData);
}

void ZelSceneNoOp(ZelScene *)
{
}

// Fonts are matched by the address of the engine font, so two references to the same one share an
// entry. The cache owns the result: callers must not free it, and it is valid until
// ZelSceneDropFonts.
ZelOpenGlFont *ZelSceneGetFont(ZelScene *scene, const ZelFontRef *font)
{
    ZelOpenGlScene *renderer = scene->renderer;
    const ZelFont *wanted = font != NULL ? font->font : NULL;
    for (ZelVoidPtr *p = ZelVector_ZelVoidPtrBegin(&renderer->fonts); p != ZelVector_ZelVoidPtrEnd(&renderer->fonts);
         ++p) {
        ZelOpenGlFont *cached = (ZelOpenGlFont *)*p;
        if (cached->font.font == wanted)
            return cached;
    }
    ZelOpenGlFont *created = (ZelOpenGlFont *)ZelAllocatorAllocate(scene->allocator, sizeof(ZelOpenGlFont));
    if (created == NULL)
        return NULL;
    if (ZelOpenGlFontConstruct(created, &renderer->context, font, scene->allocator) == NULL) {
        ZelAllocatorDeallocate(scene->allocator, created, sizeof(ZelOpenGlFont));
        return NULL;
    }
    // The cache grows by doubling from two entries.
    if (renderer->fonts.end == renderer->fonts.capacityEnd) {
        const ZelUint32 size = ZelVector_ZelVoidPtrSize(&renderer->fonts);
        ZelVector_ZelVoidPtrReserve(&renderer->fonts, size == 0 ? 2 : size * 2);
    }
    ZelVoidPtr entry = created;
    // A font that cannot be listed is destroyed again, since nothing would free it later.
    if (!ZelVector_ZelVoidPtrPushBack(&renderer->fonts, &entry)) {
        ZelOpenGlFontDestruct(created);
        ZelAllocatorDeallocate(scene->allocator, created, sizeof(ZelOpenGlFont));
        return NULL;
    }
    return created;
}

// Frees every cached font, so pointers from ZelSceneGetFont are dead afterwards; its callers here
// release the nodes first. The list is emptied as well, so a second call finds nothing to free.
void ZelSceneDropFonts(ZelScene *scene)
{
    ZelOpenGlScene *renderer = scene->renderer;
    for (ZelVoidPtr *p = ZelVector_ZelVoidPtrBegin(&renderer->fonts); p != ZelVector_ZelVoidPtrEnd(&renderer->fonts);
         ++p) {
        ZelOpenGlFontDestruct((ZelOpenGlFont *)*p);
        ZelAllocatorDeallocate(scene->allocator, *p, sizeof(ZelOpenGlFont));
    }
    ZelVector_ZelVoidPtrClear(&renderer->fonts);
}
