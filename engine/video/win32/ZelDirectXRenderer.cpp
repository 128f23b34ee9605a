// The renderer's record and the device factory's request protocol.
//
// Request states, for one renderer's request:
//   idle (0) --request--> requested (1) --factory--> ready (2) or failed (3)
//   ready --swap--> release (4): the old device goes back to the factory
//   release --factory--> released (5) --waiter--> idle
// The request's two semaphores are the only hand-over between the renderer
// and the factory thread: readySemaphore after a requested build,
// releasedSemaphore after a release.
#include "ZelDirectXRenderer.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelWindow.h"

#define RENDERER_LOG(level, ...) ZEL_LOG_PRINTF((level), s_rendererCategory, __VA_ARGS__)

static ZelInt32 s_rendererCategory = -1;
static ZelDirectXDeviceFactory s_factory;
static ZelDirectXDeviceFactory *s_runningFactory = NULL;

static const char *WindowName(const ZelWindow *window)
{
    return window != NULL ? ZelStringCStr(&window->name) : "";
}

static void ZelDirectXRendererDeviceClear(ZelDirectXRendererDevice *device, ZelWindow *window,
                                          ZelAllocator *allocator)
{
    memset(device, 0, sizeof(*device));
    device->allocator = allocator;
    device->window = window;
}

// Releases what a device holds. The devices of this platform hold no
// Direct3D objects yet, so a device is only ever empty here.
static void ZelDirectXRendererDeviceDestruct(ZelDirectXRendererDevice *device)
{
    ZelDirectXRendererDeviceClear(device, device->window, device->allocator);
}

static void ZelDirectXDeviceFactoryQueue(ZelDirectXDeviceFactory *factory, ZelDirectXRendererDeviceRequest *request)
{
    void *item = request;
    ZelMutexLock(&factory->lock);
    ZelRingBuffer_ZelVoidPtrPush(&factory->queue, &item);
    ZelMutexUnlock(&factory->lock);
    ZelSemaphoreRelease(&factory->semaphore);
}

// Waits until a busy request is finished and leaves it idle; a device built
// meanwhile goes back to the factory for release first.
static void ZelDirectXRendererWaitForRequest(ZelDirectXRendererDeviceRequest *request)
{
    ZelInt32 state = request->state;
    if (state >= ZEL_DEVICE_REQUEST_REQUESTED && state <= ZEL_DEVICE_REQUEST_FAILED)
    {
        ZelSemaphoreWait(&request->readySemaphore);
        request->state = ZEL_DEVICE_REQUEST_RELEASE;
        ZelDirectXDeviceFactoryQueue(request->factory, request);
        state = ZEL_DEVICE_REQUEST_RELEASE;
    }
    if (state == ZEL_DEVICE_REQUEST_RELEASE || state == ZEL_DEVICE_REQUEST_RELEASED)
        ZelSemaphoreWait(&request->releasedSemaphore);
    request->state = ZEL_DEVICE_REQUEST_IDLE;
}

static ZelInt32 ZelDirectXDeviceFactoryThread(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelDirectXDeviceFactory *factory = (ZelDirectXDeviceFactory *)argument;
    while (__atomic_load_n(&factory->running, __ATOMIC_ACQUIRE))
    {
        ZelSemaphoreWait(&factory->semaphore);
        void *item = NULL;
        ZelMutexLock(&factory->lock);
        ZelBool popped = ZelRingBuffer_ZelVoidPtrPop(&factory->queue, &item);
        ZelMutexUnlock(&factory->lock);
        if (!popped || item == NULL)
            continue;
        ZelDirectXRendererDeviceRequest *request = (ZelDirectXRendererDeviceRequest *)item;
        if (request->state == ZEL_DEVICE_REQUEST_REQUESTED)
        {
            ZelDirectXRendererDeviceClear(&request->newDevice, request->window, request->allocator);
            // An empty device is always ready; a device with a back buffer
            // needs Direct3D, which this platform does not offer: the build
            // fails and the renderer keeps what it has.
            request->state = request->backBufferWidth == 0 || request->backBufferHeight == 0
                                 ? ZEL_DEVICE_REQUEST_READY
                                 : ZEL_DEVICE_REQUEST_FAILED;
            ZelSemaphoreRelease(&request->readySemaphore);
        }
        else if (request->state == ZEL_DEVICE_REQUEST_RELEASE)
        {
            ZelDirectXRendererDeviceDestruct(&request->newDevice);
            request->state = ZEL_DEVICE_REQUEST_RELEASED;
            ZelSemaphoreRelease(&request->releasedSemaphore);
        }
    }
    return 0;
}

static ZelDirectXDeviceFactory *ZelDirectXDeviceFactoryConstruct(ZelDirectXDeviceFactory *factory,
                                                                 ZelAllocator *allocator)
{
    factory->allocator = allocator;
    factory->running = 1;
    if (ZelSemaphoreConstruct(&factory->semaphore, 0) == NULL)
        return NULL;
    if (ZelMutexConstruct(&factory->lock) == NULL)
    {
        ZelSemaphoreDestruct(&factory->semaphore);
        return NULL;
    }
    ZelRingBuffer_ZelVoidPtrConstruct(&factory->queue, allocator);
    if (ZelThreadConstruct(&factory->thread, "ZelDirectXDeviceFactory", ZelThreadGetMinPriority(), 0,
                           ZelDirectXDeviceFactoryThread, factory) == NULL)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to construct DirectX factory thread");
        ZelRingBuffer_ZelVoidPtrDestruct(&factory->queue);
        ZelMutexDestruct(&factory->lock);
        ZelSemaphoreDestruct(&factory->semaphore);
        return NULL;
    }
    if (!ZelThreadStart(&factory->thread))
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to start DirectX factory thread");
        ZelThreadDestruct(&factory->thread);
        ZelRingBuffer_ZelVoidPtrDestruct(&factory->queue);
        ZelMutexDestruct(&factory->lock);
        ZelSemaphoreDestruct(&factory->semaphore);
        return NULL;
    }
    return factory;
}

static void ZelDirectXDeviceFactoryDestruct(ZelDirectXDeviceFactory *factory)
{
    __atomic_store_n(&factory->running, 0, __ATOMIC_RELEASE);
    ZelSemaphoreRelease(&factory->semaphore);
    ZelThreadDestruct(&factory->thread);
    ZelRingBuffer_ZelVoidPtrDestruct(&factory->queue);
    ZelMutexDestruct(&factory->lock);
    ZelSemaphoreDestruct(&factory->semaphore);
}

ZelBool ZelDirectXRendererInitialize(void)
{
    s_rendererCategory = ZelLogRegisterCategory("ZelRenderer", "Direct X Renderer Log");
    s_runningFactory = ZelDirectXDeviceFactoryConstruct(&s_factory, ZelAllocatorGetDefault());
    return s_runningFactory != NULL;
}

void ZelDirectXRendererUninitialize(void)
{
    if (s_runningFactory != NULL)
        ZelDirectXDeviceFactoryDestruct(s_runningFactory);
    s_runningFactory = NULL;
}

ZelInt32 ZelDirectXRendererGetLogCategory(void)
{
    return s_rendererCategory;
}

ZelDirectXDeviceFactory *ZelDirectXDeviceFactoryGet(void)
{
    return s_runningFactory;
}

ZelDirectXRenderer *ZelDirectXRendererConstruct(ZelDirectXRenderer *renderer, ZelWindow *window,
                                                ZelAllocator *allocator)
{
    if (s_runningFactory == NULL)
        return NULL;
    renderer->allocator = allocator;
    renderer->needsDevice = 1;
    renderer->visible = 0;
    ZelDirectXRendererDeviceClear(&renderer->device, window, allocator);
    renderer->method = ZEL_DIRECTX_METHOD_SURFACE;
    renderer->lastReportTime = ZelTimeGetCurrentMonotonicTime();
    renderer->frameCount = 0;
    renderer->vsync = 0;
    renderer->window = window;
    ZelDirectXRendererDeviceRequest *request = &renderer->request;
    request->allocator = allocator;
    request->state = ZEL_DEVICE_REQUEST_IDLE;
    request->window = window;
    request->backBufferWidth = request->backBufferHeight = 0;
    request->pictureWidth = request->pictureHeight = 0;
    request->factory = s_runningFactory;
    ZelDirectXRendererDeviceClear(&request->newDevice, window, allocator);
    if (ZelMutexConstruct(&renderer->lock) == NULL)
        return NULL;
    if (ZelSemaphoreConstruct(&request->readySemaphore, 0) == NULL)
    {
        ZelMutexDestruct(&renderer->lock);
        return NULL;
    }
    if (ZelSemaphoreConstruct(&request->releasedSemaphore, 0) == NULL)
    {
        ZelSemaphoreDestruct(&request->readySemaphore);
        ZelMutexDestruct(&renderer->lock);
        return NULL;
    }
    RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Renderer constructed for (%s)", WindowName(window));
    return renderer;
}

void ZelDirectXRendererDestruct(ZelDirectXRenderer *renderer)
{
    ZelMutexLock(&renderer->lock);
    renderer->needsDevice = 1;
    renderer->method = 0;
    ZelMutexUnlock(&renderer->lock);
    ZelDirectXRendererDeviceRequest *request = &renderer->request;
    // The current device goes back to the factory, which releases it on its
    // own thread, as every device is released.
    ZelDirectXRendererWaitForRequest(request);
    request->newDevice = renderer->device;
    ZelDirectXRendererDeviceClear(&renderer->device, renderer->window, renderer->allocator);
    request->state = ZEL_DEVICE_REQUEST_RELEASE;
    ZelDirectXDeviceFactoryQueue(request->factory, request);
    ZelSemaphoreWait(&request->releasedSemaphore);
    request->state = ZEL_DEVICE_REQUEST_IDLE;
    ZelDirectXRendererDeviceDestruct(&renderer->device);
    ZelDirectXRendererDeviceDestruct(&request->newDevice);
    ZelSemaphoreDestruct(&request->releasedSemaphore);
    ZelSemaphoreDestruct(&request->readySemaphore);
    ZelMutexDestruct(&renderer->lock);
    RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Renderer destructed for (%s)", WindowName(renderer->window));
}

ZelBool ZelDirectXRendererSetVsync(ZelDirectXRenderer *renderer, ZelBool on)
{
    RENDERER_LOG(ZEL_LOG_LEVEL_INFO, "Setting soft Vsync to %s", on ? "TRUE" : "FALSE");
    ZelMutexLock(&renderer->lock);
    renderer->vsync = on ? 1 : 0;
    ZelMutexUnlock(&renderer->lock);
    return ZEL_TRUE;
}

ZelBool ZelDirectXRendererSetCpuColorConversion(ZelDirectXRenderer *renderer, ZelBool on)
{
    RENDERER_LOG(ZEL_LOG_LEVEL_INFO, "Setting BackbufferMode to %s", on ? "TRUE" : "FALSE");
    ZelMutexLock(&renderer->lock);
    renderer->method = on ? ZEL_DIRECTX_METHOD_BACK_BUFFER : ZEL_DIRECTX_METHOD_SURFACE;
    ZelMutexUnlock(&renderer->lock);
    return ZEL_TRUE;
}

void ZelDirectXRendererShow(ZelDirectXRenderer *renderer)
{
    ZelMutexLock(&renderer->lock);
    renderer->visible = 1;
    ZelMutexUnlock(&renderer->lock);
}

void ZelDirectXRendererHide(ZelDirectXRenderer *renderer)
{
    ZelMutexLock(&renderer->lock);
    renderer->visible = 0;
    ZelMutexUnlock(&renderer->lock);
}
