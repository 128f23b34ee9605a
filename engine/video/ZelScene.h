// ZelScene: one window's OpenGL drawing. A root group of nodes, a camera
// that maps scene units to the window, a renderer with one of the two
// drawing-operation tables, and a render thread "Scene" that redraws the
// whole scene at a fixed frame rate, paced on the runtime's clock, logging
// its frame and pixel rates every three seconds.
//
// The owner constructs, starts, stops and destructs the scene on one
// thread. While the thread runs it owns the GL context: ZelSceneRenderOnce
// must not be called then. The scene lock guards the viewport and each
// frame's drawing; nodes lock themselves, so a change to a node lands
// between two draws. The scenes of a process take turns at their GL work
// (making current, drawing, swapping) under one lock of their own, taken
// inside the scene lock. Lock order: scene lock, then that lock, then group
// and node locks.
#ifndef ZEL_SCENE_H
#define ZEL_SCENE_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelOpenGlScene.h"
#include "ZelSceneNode.h"
#include "ZelThread.h"
#include "ZelTypes.h"

struct ZelSceneOptions
{
    ZelUint8 allowOpenGl11;
    ZelUint8 allowOpenGl20;
    ZelUint8 usePbo;     // only with a 2.1 context or later
    ZelInt32 frameRate;  // 0 means 60
};

typedef void (*ZelScenePreRenderCallback)(ZelScene *scene, ZelUint32 frameCount, void *userData);

#define ZEL_SCENE_THREAD_STOPPED 0
#define ZEL_SCENE_THREAD_RUNNING 1
#define ZEL_SCENE_THREAD_STOPPING 2

struct ZelScene
{
    ZelMutex lock;
    ZelUint8 background[3];
    void *window;
    ZelSceneGroup root;
    ZelUint32 viewportWidth;
    ZelUint32 viewportHeight;
    ZelUint8 viewportChanged;
    volatile ZelInt32 threadState;
    ZelThread thread;
    ZelUint32 frameCount;
    ZelUint32 statFrames;
    ZelUint32 statPixels;
    ZelTime nextFrameTime;
    ZelTime lastStatTime;
    ZelTime framePeriod;
    ZelScenePreRenderCallback preRender;
    void *userData;
    ZelOpenGlScene *renderer;
    ZelAllocator *allocator;
    double width, height;
    double near, far;
    ZelUint8 fit;
    ZelUint8 orthographic;
    double halfWidth, halfHeight;
    ZelUint8 depthTest;
};

// Over the native window *window (or none) with its viewport in pixels;
// null when no renderer can be made.
ZelScene *ZelSceneConstruct(ZelScene *scene, void **window, ZelUint32 viewportWidth, ZelUint32 viewportHeight,
                            const ZelSceneOptions *options, void *userData, ZelAllocator *allocator);
// Stops the thread first.
void ZelSceneDestruct(ZelScene *scene);
// False when the thread cannot be started.
ZelBool ZelSceneStart(ZelScene *scene);
void ZelSceneStop(ZelScene *scene);
void ZelSceneSetSize(ZelScene *scene, ZelUint32 width, ZelUint32 height);
void ZelSceneSetOrthographic(ZelScene *scene, double width, double height, double near, double far, ZelBool fit);
void ZelSceneSetPerspective(ZelScene *scene, double width, double height, double near, double far, ZelBool fit);
// Every node hands its GL names back, the fonts are dropped and the GL
// state is set up again at the next frame.
void ZelSceneResetResources(ZelScene *scene);
// One frame on the calling thread, whose GL context must be current;
// false only when the surface cannot follow a viewport change.
ZelBool ZelSceneRender_(ZelScene *scene, ZelBool forceViewport);
// ZelSceneRender_ without forcing, under the renderer's lock.
void ZelSceneRenderLocked(ZelScene *scene);
// Makes the context current, renders, swaps when that succeeded, releases.
void ZelSceneRenderOnce(ZelScene *scene);
// Picks the node under the window point (pixels, y down) and delivers the
// pick to it; true when a node took it.
ZelBool ZelScenePick(ZelScene *scene, ZelInt32 x, ZelInt32 y, void *argument);
// Does nothing; the tiles layout's operation table calls it.
void ZelSceneNoOp(ZelScene *scene);
// The font cache: the renderer's font for the engine font of the
// reference, made on first use; null when it cannot be made.
ZelOpenGlFont *ZelSceneGetFont(ZelScene *scene, const ZelFontRef *font);
void ZelSceneDropFonts(ZelScene *scene);

#endif  // ZEL_SCENE_H
