// ZelDirectXRenderer: the renderer each ZelWindow owns, and the process-wide
// device factory whose low-priority thread "ZelDirectXDeviceFactory" builds
// and releases the renderers' devices, so that no drawing thread stalls on
// it.
//
// A renderer draws one window's pictures on the window's renderer thread,
// either through an off-screen surface that the device stretches onto the
// back buffer, or straight into a back buffer of the picture's size (the
// colour conversion on the processor). Visibility and the settings may
// change from any thread; every call takes the renderer's lock. The factory
// lives from the user-interface library's start to its stop; renderers are
// made and unmade between them.
#ifndef ZEL_DIRECTX_RENDERER_H
#define ZEL_DIRECTX_RENDERER_H

#include "ZelAllocator.h"
#include "ZelRandom.h"
#include "ZelRect.h"
#include "ZelMutex.h"
#include "ZelRingBuffer.h"
#include "ZelSemaphore.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelTypes.h"

typedef struct ZelWindow ZelWindow;
typedef struct ZelYuv420Image ZelYuv420Image;
typedef struct ZelDirectXDeviceFactory ZelDirectXDeviceFactory;

// The methods: the picture goes through an off-screen surface, or straight
// into a back buffer with the colour conversion on the processor.
#define ZEL_DIRECTX_METHOD_BACK_BUFFER 1
#define ZEL_DIRECTX_METHOD_SURFACE 2

// What a draw did.
#define ZEL_DIRECTX_RESULT_DRAWN 1
#define ZEL_DIRECTX_RESULT_HIDDEN 2        // hidden window or empty client area
#define ZEL_DIRECTX_RESULT_OLD_DEVICE 4    // the new device's build failed, or no device could be built
#define ZEL_DIRECTX_RESULT_FAILED 5        // a drawing step failed
#define ZEL_DIRECTX_RESULT_NO_DEVICE 6     // the device is lost or missing
#define ZEL_DIRECTX_RESULT_OTHER_METHOD 7

// One device and what hangs on it; all null or 0 when empty.
typedef struct ZelDirectXRendererDevice
{
    ZelAllocator *allocator;
    ZelWindow *window;
    void *hwnd;
    void *d3d;
    void *d3dDevice;
    void *backBuffer;
    ZelUint32 adapter;
    ZelUint32 surfaceFormat;
    ZelUint32 displayFormat;
    ZelUint32 presentationInterval;
    ZelUint32 refreshRate;
    ZelUint32 backBufferWidth;
    ZelUint32 backBufferHeight;
    ZelUint32 maxWidth;
    ZelUint32 maxHeight;
    void *videoSurface;
    void *systemSurface;
    ZelUint32 surfaceWidth;
    ZelUint32 surfaceHeight;
    void *labelImages;  // the labels' cached resources on this device, a list
    void *labelFonts;   // the GDI fonts of the labels' text lines on this device, a list
} ZelDirectXRendererDevice;

// Request states: idle, requested, ready, failed, old device handed back for
// release, released.
#define ZEL_DEVICE_REQUEST_IDLE 0
#define ZEL_DEVICE_REQUEST_REQUESTED 1
#define ZEL_DEVICE_REQUEST_READY 2
#define ZEL_DEVICE_REQUEST_FAILED 3
#define ZEL_DEVICE_REQUEST_RELEASE 4
#define ZEL_DEVICE_REQUEST_RELEASED 5

typedef struct ZelDirectXRendererDeviceRequest
{
    ZelAllocator *allocator;
    ZelInt32 state;
    ZelSemaphore readySemaphore;
    ZelSemaphore releasedSemaphore;
    ZelWindow *window;
    ZelUint32 backBufferWidth;
    ZelUint32 backBufferHeight;
    ZelUint32 pictureWidth;
    ZelUint32 pictureHeight;
    ZelDirectXDeviceFactory *factory;
    ZelDirectXRendererDevice newDevice;
} ZelDirectXRendererDeviceRequest;

typedef struct ZelDirectXRenderer
{
    ZelAllocator *allocator;
    ZelMutex lock;
    ZelUint8 needsDevice;
    ZelUint8 visible;
    ZelDirectXRendererDevice device;
    ZelInt32 method;
    ZelTime lastReportTime;
    ZelUint32 frameCount;
    ZelUint8 vsync;
    ZelWindow *window;
    ZelDirectXRendererDeviceRequest request;
} ZelDirectXRenderer;

struct ZelDirectXDeviceFactory
{
    ZelAllocator *allocator;
    ZelInt32 running;  // read and written atomically
    ZelThread thread;
    ZelSemaphore semaphore;
    ZelMutex lock;
    ZelRingBuffer_ZelVoidPtr queue;
};

// The renderer without a device, hidden; null (everything undone) when its
// semaphores cannot be made or the library's factory is not running.
ZelDirectXRenderer *ZelDirectXRendererConstruct(ZelDirectXRenderer *renderer, ZelWindow *window,
                                                ZelAllocator *allocator);
// Releases the device through the factory, waiting for it.
void ZelDirectXRendererDestruct(ZelDirectXRenderer *renderer);
// Both return true.
ZelBool ZelDirectXRendererSetVsync(ZelDirectXRenderer *renderer, ZelBool on);
ZelBool ZelDirectXRendererSetCpuColorConversion(ZelDirectXRenderer *renderer, ZelBool on);
void ZelDirectXRendererShow(ZelDirectXRenderer *renderer);
void ZelDirectXRendererHide(ZelDirectXRenderer *renderer);
// Draws the picture (null or 0 x 0: none) into rect of the window's client
// area, then the window's labels, and presents; one of the results above.
ZelInt32 ZelDirectXRendererRenderImage(ZelDirectXRenderer *renderer, ZelWindow *window, const ZelRect *rect,
                                       const ZelYuv420Image *image);
// 0 when the native window's monitor is the primary one (or it is on
// none), else 1.
ZelUint32 ZelDirectXGetAdapter(void *hwnd);

// The library's start and stop of the renderer: the "ZelRenderer" category
// and the process's factory.
ZelBool ZelDirectXRendererInitialize(void);
void ZelDirectXRendererUninitialize(void);
ZelInt32 ZelDirectXRendererGetLogCategory(void);
// The running factory, or null.
ZelDirectXDeviceFactory *ZelDirectXDeviceFactoryGet(void);
// The source of the factory's random delay before each build; null
// restores the default source.
void ZelDirectXDeviceFactorySetRandomSource(ZelRandomSource *source);
// Draws the window's labels onto the back buffer (the drawing's last
// step); false when a step failed.
ZelBool ZelDirectXRendererDrawLabels(ZelDirectXRenderer *renderer);

#endif  // ZEL_DIRECTX_RENDERER_H
