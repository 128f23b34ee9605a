// ZelDirectXRenderer: the renderer each ZelWindow owns, and the process-wide
// device factory whose low-priority thread "ZelDirectXDeviceFactory" builds
// and releases the renderers' devices, so that no drawing thread stalls on
// it.
//
// Here: the renderer's record with its construction and destruction (which
// hands the renderer's device to the factory for release and waits for it),
// visibility and the two drawing settings, and the factory's thread with its
// request protocol. The factory lives from the user-interface library's
// start to its stop; renderers are made and unmade between them.
#ifndef ZEL_DIRECTX_RENDERER_H
#define ZEL_DIRECTX_RENDERER_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelRingBuffer.h"
#include "ZelSemaphore.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelTypes.h"

typedef struct ZelWindow ZelWindow;
typedef struct ZelDirectXDeviceFactory ZelDirectXDeviceFactory;

// The methods: the picture goes through an off-screen surface, or straight
// into a back buffer with the colour conversion on the processor.
#define ZEL_DIRECTX_METHOD_BACK_BUFFER 1
#define ZEL_DIRECTX_METHOD_SURFACE 2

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

// The library's start and stop of the renderer: the "ZelRenderer" category
// and the process's factory.
ZelBool ZelDirectXRendererInitialize(void);
void ZelDirectXRendererUninitialize(void);
ZelInt32 ZelDirectXRendererGetLogCategory(void);
// The running factory, or null.
ZelDirectXDeviceFactory *ZelDirectXDeviceFactoryGet(void);

#endif  // ZEL_DIRECTX_RENDERER_H
