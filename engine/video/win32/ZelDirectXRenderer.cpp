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

#include <mutex>
#include <vector>

#include "ZelLog.h"
#include "ZelRandom.h"
#include "ZelUtf.h"
#include "ZelWindow.h"
#include "ZelWindowLabel.h"
#include "ZelYuv420Image.h"
#include "gdi/ClientImage.h"
#include "gdi/Desktop.h"
#include "gdi/Font.h"
#include "gfx/D3d9.h"
#include "win/Display.h"

// Draws video pictures and text or image labels into a window with Direct3D 9.
// ZelDirectXRendererRenderImage takes the renderer's lock, copies the window's state and follows
// one of two paths: through offscreen surfaces with devices built by the factory thread, or
// straight into the back buffer with a device built on the calling thread. Factory-built devices
// change hands by swapping the renderer's device with the request's newDevice, whose state word
// says which thread may touch it. Initialize must run before a renderer is constructed, and
// renderers must be destructed before Uninitialize, since their teardown waits for the factory
// thread.
#define RENDERER_LOG(level, ...) ZEL_LOG_PRINTF((level), s_rendererCategory, __VA_ARGS__)

static ZelInt32 s_rendererCategory = -1;
// The process has this one factory; s_runningFactory points to it from a successful Initialize
// until Uninitialize and is null otherwise, which is what ZelDirectXRendererConstruct tests.
static ZelDirectXDeviceFactory s_factory;
static ZelDirectXDeviceFactory *s_runningFactory = NULL;
// Serialises every Present of the process.
static std::mutex s_presentLock;
// Where the factory's random delay comes from; tests fix it.
static ZelRandomSource s_defaultRandom;
static ZelRandomSource *s_random = NULL;

// The request's state is handed between the renderer and the factory
// thread; the semaphores order the larger hand-overs, these the word.
static ZelInt32 LoadState(const ZelDirectXRendererDeviceRequest *request)
{
    // Acquire pairs with the release in StoreState: whoever sees ready or released also sees the
    // device fields written before that state was stored.
    return __atomic_load_n(&request->state, __ATOMIC_ACQUIRE);
}
static void StoreState(ZelDirectXRendererDeviceRequest *request, ZelInt32 state)
{
    __atomic_store_n(&request->state, state, __ATOMIC_RELEASE);
}

static gfx::IDirect3D9 *D3d(const ZelDirectXRendererDevice *device)
{
    return static_cast<gfx::IDirect3D9 *>(device->d3d);
}
static gfx::IDirect3DDevice9 *D3dDevice(const ZelDirectXRendererDevice *device)
{
    return static_cast<gfx::IDirect3DDevice9 *>(device->d3dDevice);
}
static gfx::IDirect3DSurface9 *Surface(void *surface)
{
    return static_cast<gfx::IDirect3DSurface9 *>(surface);
}

static const char *WindowName(const ZelWindow *window)
{
    return window != NULL ? ZelStringCStr(&window->name) : "";
}

// Forgets the fields without releasing the objects behind them, so the device must be empty
// already or have been copied elsewhere first, as ZelDirectXRendererDestruct does. Callers may
// pass the device's own window and allocator: arguments are read before the memset.
static void ZelDirectXRendererDeviceClear(ZelDirectXRendererDevice *device, ZelWindow *window,
                                          ZelAllocator *allocator)
{
    memset(device, 0, sizeof(*device));
    device->allocator = allocator;
    device->window = window;
}

// Releases one object of a device; references left over mean someone else
// still holds it.
static void ReleaseObject(gfx::Unknown *object)
{
    if (object == NULL)
        return;
    // Release returns the references that remain. The count is logged and not acted on; objects
    // still bound to the device would show up here.
    ZelUint32 left = object->Release();
    if (left != 0)
        RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Possible leak detected. %d", (int)left);
}

// The GDI fonts of one label's text lines on one device, one per line in
// the line's engine font at the height of its slice of the label.
struct LabelText
{
    // Links the device's labelFonts list. The device owns the entries; a LabelResource points at
    // its own through text without owning it.
    LabelText *next;
    // Parallel to faces: fonts[i] was made from faces[i] for text line i.
    std::vector<gdi::HFONT> fonts;
    std::vector<const ZelFont *> faces;  // the engine font each was made from
    // The pixel height the fonts were made at, also the distance between text lines; -1 in a new
    // entry, which matches no real height and so forces a build.
    long lineHeight;
};

static void ReleaseLabelText(LabelText *text)
{
    for (gdi::HFONT font : text->fonts)
        if (font != nullptr)
            gdi::DeleteObject(font);
    delete text;
}

static void ReleaseLabelTexts(LabelText *list)
{
    while (list != NULL)
    {
        LabelText *next = list->next;
        ReleaseLabelText(list);
        list = next;
    }
}

// What one label needs on one device: its background quad, its image's
// texture and quad, and its text lines' fonts.
struct LabelResource
{
    // Links the device's labelImages list, which owns the entry; the label's resource pointer only
    // borrows it.
    LabelResource *next;
    // Borrowed from the device's labelFonts list; null for a label without text lines.
    LabelText *text;
    win::RECT rect;
    // The back buffer size the quads were built for. ZelDirectXRendererDrawLabels writes width 0
    // after a failed build, so the comparison at the next draw fails and the label is rebuilt.
    ZelUint32 backBufferWidth, backBufferHeight;
    const ZelWindowLabelImage *image;
    gfx::IDirect3DVertexBuffer9 *background;
    gfx::IDirect3DVertexBuffer9 *imageQuad;
    gfx::IDirect3DTexture9 *texture;
};

// Frees the quads and the texture but not the text fonts, which live in the device's separate
// labelFonts list.
static void ZelDirectXRendererClearLabel(LabelResource *resource)
{
    ReleaseObject(resource->background);
    ReleaseObject(resource->imageQuad);
    ReleaseObject(resource->texture);
    delete resource;
}

static void ReleaseLabelResources(LabelResource *list)
{
    while (list != NULL)
    {
        LabelResource *next = list->next;
        ZelDirectXRendererClearLabel(list);
        list = next;
    }
}

// The labels are rebuilt on the next device: their links to this one's
// resources go.
static void ClearLabelLinks(ZelWindow *window)
{
    // ZelDirectXRendererDrawLabels finds a resource by comparing addresses. A link left behind
    // could equal the address of a resource allocated later, so callers clear the links before the
    // old device's resources are freed.
    ZelMutexLock(&window->labelLock);
    for (ZelVoidPtr *it = window->labels.begin; it != window->labels.end; it++)
        ((ZelWindowLabel *)*it)->resource = NULL;
    ZelMutexUnlock(&window->labelLock);
}

// Also used before surfaces of another size are made. Zeroing the size as well as the pointers
// makes the next DrawPictureOnSurface create a new pair.
static void ReleaseSurfaces(ZelDirectXRendererDevice *device)
{
    ReleaseObject(Surface(device->videoSurface));
    ReleaseObject(Surface(device->systemSurface));
    device->videoSurface = device->systemSurface = NULL;
    device->surfaceWidth = device->surfaceHeight = 0;
}

// Releases what a device holds and leaves it empty.
static void ZelDirectXRendererDeviceDestruct(ZelDirectXRendererDevice *device)
{
    // Children go before their parent: vertex buffers, textures and surfaces hold references to
    // the Direct3D device, and the device holds one to the Direct3D object, so the reverse order
    // would log left-over references. On an empty device this releases nothing, so a second call
    // does no harm.
    ReleaseLabelResources(static_cast<LabelResource *>(device->labelImages));
    device->labelImages = NULL;
    ReleaseLabelTexts(static_cast<LabelText *>(device->labelFonts));
    device->labelFonts = NULL;
    ReleaseSurfaces(device);
    ReleaseObject(Surface(device->backBuffer));
    ReleaseObject(D3dDevice(device));
    ReleaseObject(D3d(device));
    ZelDirectXRendererDeviceClear(device, device->window, device->allocator);
}

// Maps the window to an adapter number: 0 for the primary monitor, 1 for another one. A window off
// the monitors or a failed query also gives 0, so callers have no error path. The draw paths
// compare the result with the device's adapter to notice a move between monitors.
ZelUint32 ZelDirectXGetAdapter(void *hwnd)
{
    win::HMONITOR monitor = win::MonitorFromWindow(static_cast<win::HWND>(hwnd), win::MONITOR_DEFAULTTONULL);
    if (monitor == nullptr)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Window is not on a monitor");
        return 0;
    }
    win::MONITORINFO info;
    info.cbSize = sizeof(info);
    if (!win::GetMonitorInfoA(monitor, &info))
        return 0;
    return (info.dwFlags & win::MONITORINFOF_PRIMARY) ? 0 : 1;
}

static const char *ErrorName(gfx::HRESULT hr) { return gfx::DXGetErrorStringA(hr); }
static const char *ErrorDescription(gfx::HRESULT hr) { return gfx::DXGetErrorDescriptionA(hr); }

// The adapter's caps, mode and formats for the device; false (logged) when
// it cannot serve the renderer.
static ZelBool ZelDirectXRendererDeviceGetAdapterParameters(ZelDirectXRendererDevice *device)
{
    gfx::IDirect3D9 *d3d = D3d(device);
    gfx::D3DCAPS9 caps;
    if (d3d->GetDeviceCaps(device->adapter, gfx::D3DDEVTYPE_HAL, &caps) != gfx::D3D_OK)
        return ZEL_FALSE;
    device->maxWidth = caps.MaxTextureWidth;
    device->maxHeight = caps.MaxTextureHeight;
    // In order of preference: the first interval the adapter supports wins. With IMMEDIATE and TWO
    // both offered and ONE missing, IMMEDIATE is taken and logged as a warning.
    static const struct
    {
        ZelUint32 interval;
        ZelLogLevel level;
        const char *text;
    } kIntervals[] = {
        {gfx::D3DPRESENT_INTERVAL_ONE, ZEL_LOG_LEVEL_DEBUG, "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_ONE"},
        {gfx::D3DPRESENT_INTERVAL_IMMEDIATE, ZEL_LOG_LEVEL_WARNING,
         "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_IMMEDIATE"},
        {gfx::D3DPRESENT_INTERVAL_TWO, ZEL_LOG_LEVEL_WARNING, "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_TWO"},
        {gfx::D3DPRESENT_INTERVAL_THREE, ZEL_LOG_LEVEL_WARNING,
         "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_THREE"},
        {gfx::D3DPRESENT_INTERVAL_FOUR, ZEL_LOG_LEVEL_WARNING,
         "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_FOUR"},
    };
    bool chosen = false;
    for (const auto &i : kIntervals)
        if (caps.PresentationIntervals & i.interval)
        {
            device->presentationInterval = i.interval;
            RENDERER_LOG(i.level, "%s", i.text);
            chosen = true;
            break;
        }
    if (!chosen)
        return ZEL_FALSE;
    gfx::D3DADAPTER_IDENTIFIER9 identifier;
    // The identifier is for the log; failing to read it does not reject the adapter.
    if (d3d->GetAdapterIdentifier(device->adapter, 0, &identifier) == gfx::D3D_OK)
        RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Vendor ID %d, Device ID %d", (int)identifier.VendorId,
                     (int)identifier.DeviceId);
    gfx::D3DDISPLAYMODE mode;
    if (d3d->GetAdapterDisplayMode(device->adapter, &mode) != gfx::D3D_OK)
        return ZEL_FALSE;
    // Becomes the back buffer format in ZelDirectXRendererDeviceConstruct and is the target of the
    // conversion checks below.
    device->displayFormat = mode.Format;
    device->refreshRate = mode.RefreshRate;
    gfx::HRESULT hr = d3d->CheckDeviceFormat(device->adapter, gfx::D3DDEVTYPE_HAL, mode.Format,
                                             gfx::D3DUSAGE_DEPTHSTENCIL, gfx::D3DRTYPE_SURFACE, gfx::D3DFMT_D16);
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_ERROR, "Requested format is not supported: %s - %s", ErrorName(hr),
                     ErrorDescription(hr));
        return ZEL_FALSE;
    }
    hr = d3d->CheckDepthStencilMatch(device->adapter, gfx::D3DDEVTYPE_HAL, mode.Format, mode.Format, gfx::D3DFMT_D16);
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_ERROR, "Requested depth stencil is not supported: %s - %s", ErrorName(hr),
                     ErrorDescription(hr));
        return ZEL_FALSE;
    }
    // The surface format decides which conversion ConvertInto runs. The packed 4:2:2 formats come
    // first, at two bytes a pixel against four, and need the adapter to convert them to the
    // display format; X8R8G8B8 is taken only when the display already uses it, so the stretch
    // needs no conversion.
    if (d3d->CheckDeviceFormatConversion(device->adapter, gfx::D3DDEVTYPE_HAL, gfx::D3DFMT_UYVY, mode.Format) ==
        gfx::D3D_OK)
        device->surfaceFormat = gfx::D3DFMT_UYVY;
    else if (d3d->CheckDeviceFormatConversion(device->adapter, gfx::D3DDEVTYPE_HAL, gfx::D3DFMT_YUY2, mode.Format) ==
             gfx::D3D_OK)
        device->surfaceFormat = gfx::D3DFMT_YUY2;
    else if (mode.Format == gfx::D3DFMT_X8R8G8B8)
        device->surfaceFormat = gfx::D3DFMT_X8R8G8B8;
    else
        return ZEL_FALSE;
    return ZEL_TRUE;
}

// Builds a device with a back buffer of the requested size rounded down to
// even, on the calling thread. On failure the device is left empty (size
// 0) and false is returned.
static ZelBool ZelDirectXRendererDeviceConstruct(ZelDirectXRendererDevice *device, ZelWindow *window,
                                                 ZelUint32 width, ZelUint32 height)
{
    // The allocator must have been set before: it is read from the device itself. Objects the
    // fields still name are forgotten here, not released, so callers destruct or clear the device
    // first.
    ZelDirectXRendererDeviceClear(device, window, device->allocator);
    // The window procedure clears the handle when the native window goes.
    ZelMutexLock(&window->lock);
    // The lock is held just for this read. A thread that waits for the factory must not hold
    // window->lock, or the two would wait for each other.
    device->hwnd = window->hwnd;
    ZelMutexUnlock(&window->lock);
    // 641 x 481 becomes 640 x 480. The draw paths apply the same mask when they compare sizes;
    // without it an odd client size would keep asking for new devices.
    device->backBufferWidth = width & ~1u;
    device->backBufferHeight = height & ~1u;
    gfx::IDirect3D9 *d3d = gfx::Direct3DCreate9(gfx::D3D_SDK_VERSION);
    device->d3d = d3d;
    device->adapter = ZelDirectXGetAdapter(device->hwnd);
    bool ok = d3d != nullptr && ZelDirectXRendererDeviceGetAdapterParameters(device);
    if (ok)
    {
        gfx::D3DPRESENT_PARAMETERS p;
        memset(&p, 0, sizeof(p));
        p.BackBufferWidth = device->backBufferWidth;
        p.BackBufferHeight = device->backBufferHeight;
        p.BackBufferFormat = device->displayFormat;
        p.BackBufferCount = 1;
        p.MultiSampleType = gfx::D3DMULTISAMPLE_NONE;
        p.SwapEffect = gfx::D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = static_cast<win::HWND>(device->hwnd);
        p.Windowed = 1;
        p.EnableAutoDepthStencil = 0;
        // RenderWithBackBuffer writes into the back buffer through LockRect, which Direct3D 9
        // refuses unless the swap chain was made lockable.
        p.Flags = gfx::D3DPRESENTFLAG_LOCKABLE_BACKBUFFER | gfx::D3DPRESENTFLAG_VIDEO;
        p.PresentationInterval = device->presentationInterval;
        gfx::IDirect3DDevice9 *made = nullptr;
        // Multithreaded, because a device built on the factory thread is drawn with on the render
        // thread and released on the factory thread again.
        gfx::HRESULT hr = d3d->CreateDevice(device->adapter, gfx::D3DDEVTYPE_HAL, p.hDeviceWindow,
                                            gfx::D3DCREATE_SOFTWARE_VERTEXPROCESSING | gfx::D3DCREATE_MULTITHREADED,
                                            &p, &made);
        if (hr != gfx::D3D_OK)
        {
            RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "CreateDevice for (%s) with %d x %d buffer failed: %s - %s",
                         WindowName(window), (int)device->backBufferWidth, (int)device->backBufferHeight,
                         ErrorName(hr), ErrorDescription(hr));
            ok = false;
        }
        else
        {
            device->d3dDevice = made;
            gfx::IDirect3DSurface9 *back = nullptr;
            hr = made->GetBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, &back);
            if (hr != gfx::D3D_OK)
            {
                RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "GetBackBuffer for (%s) failed: %s - %s", WindowName(window),
                             ErrorName(hr), ErrorDescription(hr));
                // The device goes now and the Direct3D object below, so a failure leaves no
                // reference behind when the fields are cleared.
                ReleaseObject(made);
                device->d3dDevice = NULL;
                ok = false;
            }
            else
                device->backBuffer = back;
        }
    }
    if (!ok)
    {
        ReleaseObject(d3d);
        ZelDirectXRendererDeviceClear(device, window, device->allocator);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Pushes the request's address, not a copy, so the request must outlive its processing;
// ZelDirectXRendererDestruct waits for that. The state has to be stored before this call, as the
// thread acts on what it reads there. The semaphore is released after the push, so the woken
// thread finds the item.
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
    ZelInt32 state = LoadState(request);
    // Relies on the order of the state values: requested, ready and failed are consecutive. In
    // these three the factory signals readySemaphore once, and the signal must be consumed, or the
    // next request would be taken for finished too early.
    if (state >= ZEL_DEVICE_REQUEST_REQUESTED && state <= ZEL_DEVICE_REQUEST_FAILED)
    {
        ZelSemaphoreWait(&request->readySemaphore);
        // After a failed build newDevice is empty and its release does nothing, so the failed
        // state needs no case of its own.
        StoreState(request, ZEL_DEVICE_REQUEST_RELEASE);
        ZelDirectXDeviceFactoryQueue(request->factory, request);
        state = ZEL_DEVICE_REQUEST_RELEASE;
    }
    // The factory stores released before it signals, so even a request seen as released is waited
    // for; that consumes the signal and makes sure the factory is done with it.
    if (state == ZEL_DEVICE_REQUEST_RELEASE || state == ZEL_DEVICE_REQUEST_RELEASED)
        ZelSemaphoreWait(&request->releasedSemaphore);
    StoreState(request, ZEL_DEVICE_REQUEST_IDLE);
}

static ZelInt32 ZelDirectXDeviceFactoryThread(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelDirectXDeviceFactory *factory = (ZelDirectXDeviceFactory *)argument;
    while (__atomic_load_n(&factory->running, __ATOMIC_ACQUIRE))
    {
        // One signal stands for one queued request, or for the wake-up from
        // ZelDirectXDeviceFactoryDestruct, which comes without an item and leads back to the test
        // of running.
        ZelSemaphoreWait(&factory->semaphore);
        void *item = NULL;
        ZelMutexLock(&factory->lock);
        ZelBool popped = ZelRingBuffer_ZelVoidPtrPop(&factory->queue, &item);
        ZelMutexUnlock(&factory->lock);
        if (!popped || item == NULL)
            continue;
        ZelDirectXRendererDeviceRequest *request = (ZelDirectXRendererDeviceRequest *)item;
        ZelInt32 state = LoadState(request);
        if (state == ZEL_DEVICE_REQUEST_REQUESTED)
        {
            // The previous cycle has emptied newDevice by now, so clearing it loses nothing.
            ZelDirectXRendererDeviceClear(&request->newDevice, request->window, request->allocator);
            if (request->backBufferWidth != 0 && request->backBufferHeight != 0)
            {
                // Renderers asking together (a monitor change) do not all
                // build at once.
                ZelUint32 random = 0;
                ZelRandomSourceGetBytes(s_random, &random, sizeof(random));
                // ZelTime counts nanoseconds, so the delay stays below 100 ms: a random value of
                // 250000000 gives 50000000, which is 50 ms.
                ZelThreadSleep((ZelTime)(random % 100000000u));
                state = ZelDirectXRendererDeviceConstruct(&request->newDevice, request->window,
                                                          request->backBufferWidth, request->backBufferHeight)
                            ? ZEL_DEVICE_REQUEST_READY
                            : ZEL_DEVICE_REQUEST_FAILED;
            }
            else
                state = ZEL_DEVICE_REQUEST_READY;
            // A size of 0 skips the build and is ready at once with an empty device;
            // ReleaseDeviceThroughFactory uses that to get rid of a device. The state is stored
            // before the semaphore is released, so the woken renderer reads the outcome and not
            // requested.
            StoreState(request, state);
            ZelSemaphoreRelease(&request->readySemaphore);
        }
        else if (state == ZEL_DEVICE_REQUEST_RELEASE)
        {
            // newDevice holds the renderer's old device here, put there by SwapDevice or
            // ZelDirectXRendererDestruct, or a finished build that was not wanted.
            ZelDirectXRendererDeviceDestruct(&request->newDevice);
            StoreState(request, ZEL_DEVICE_REQUEST_RELEASED);
            ZelSemaphoreRelease(&request->releasedSemaphore);
        }
    }
    return 0;
}

static ZelDirectXDeviceFactory *ZelDirectXDeviceFactoryConstruct(ZelDirectXDeviceFactory *factory,
                                                                 ZelAllocator *allocator)
{
    factory->allocator = allocator;
    // Set before the thread starts, which would otherwise leave its loop at once.
    factory->running = 1;
    if (ZelSemaphoreConstruct(&factory->semaphore, 0) == NULL)
        return NULL;
    if (ZelMutexConstruct(&factory->lock) == NULL)
    {
        ZelSemaphoreDestruct(&factory->semaphore);
        return NULL;
    }
    ZelRingBuffer_ZelVoidPtrConstruct(&factory->queue, allocator);
    // The thread is made last because it uses the semaphore, lock and queue from its first pass;
    // the failure paths undo the steps in reverse. At the lowest priority, device builds give way
    // to other threads.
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
    // The flag first, then the signal: the other way round the thread could wake, still read
    // running as set and sleep again with nobody left to signal it. The queue, lock and semaphore
    // go after the thread that uses them.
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
    // Keeps a source that ZelDirectXDeviceFactorySetRandomSource set before.
    if (s_random == NULL)
        s_random = ZelRandomSourceGetDefault(&s_defaultRandom);
    // The raster the vsync wait polls follows the runtime's clock.
    gfx::SetRasterClock([] { return (int64_t)ZelTimeGetCurrentMonotonicTime(); });
    // Stays null on failure, which makes ZelDirectXRendererConstruct return null.
    s_runningFactory = ZelDirectXDeviceFactoryConstruct(&s_factory, ZelAllocatorGetDefault());
    return s_runningFactory != NULL;
}

// Does nothing if Initialize failed or did not run. Renderers must be gone by now: their requests
// point at the factory, and the signals they wait for come from its thread.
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

void ZelDirectXDeviceFactorySetRandomSource(ZelRandomSource *source)
{
    s_random = source != NULL ? source : ZelRandomSourceGetDefault(&s_defaultRandom);
}

// Builds no device: needsDevice makes the first visible draw do that, when the size is known. The
// renderer starts hidden, so Show must be called before pictures appear. The lock and semaphores
// are made last, each failure undoing the ones before it.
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
    // Waits for a draw in progress, which holds this lock throughout.
    ZelMutexLock(&renderer->lock);
    renderer->needsDevice = 1;
    renderer->method = 0;
    ZelMutexUnlock(&renderer->lock);
    ZelDirectXRendererDeviceRequest *request = &renderer->request;
    // The current device goes back to the factory, which releases it on its
    // own thread, as every device is released.
    ZelDirectXRendererWaitForRequest(request);
    // The wait above left the request idle and newDevice empty, so the copy overwrites nothing
    // that still needs releasing. Clearing renderer->device next leaves one owner of the objects.
    request->newDevice = renderer->device;
    ZelDirectXRendererDeviceClear(&renderer->device, renderer->window, renderer->allocator);
    StoreState(request, ZEL_DEVICE_REQUEST_RELEASE);
    ZelDirectXDeviceFactoryQueue(request->factory, request);
    // The factory thread uses the request until it signals; going on earlier would pull the
    // semaphores and the request from under it.
    ZelSemaphoreWait(&request->releasedSemaphore);
    StoreState(request, ZEL_DEVICE_REQUEST_IDLE);
    // Both devices are empty by now, so these two calls release nothing.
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

// Takes effect at the next draw. No device is dropped here: each path compares the current
// device's size with the one it needs, client area or picture, and replaces it on a difference.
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

// Drawing -------------------------------------------------------------------

// Asks the factory for a device of the size (0: an empty one). A busy
// request drops the ask unless wait is set, which first finishes it.
static void RequestDevice(ZelDirectXRenderer *renderer, ZelUint32 width, ZelUint32 height, ZelUint32 pictureWidth,
                          ZelUint32 pictureHeight, ZelBool wait)
{
    ZelDirectXRendererDeviceRequest *request = &renderer->request;
    // Dropping the ask loses nothing, because RenderWithSurface compares the sizes again at later
    // draws and repeats it once the request is idle.
    if (LoadState(request) != ZEL_DEVICE_REQUEST_IDLE)
    {
        if (!wait)
            return;
        ZelDirectXRendererWaitForRequest(request);
    }
    request->window = renderer->window;
    request->backBufferWidth = width;
    request->backBufferHeight = height;
    request->pictureWidth = pictureWidth;
    request->pictureHeight = pictureHeight;
    // Stored after the sizes and before queueing: the factory thread reads the sizes once it sees
    // requested.
    StoreState(request, ZEL_DEVICE_REQUEST_REQUESTED);
    ZelDirectXDeviceFactoryQueue(request->factory, request);
}

static void SwapDevice(ZelDirectXRenderer *renderer)
{
    ZelDirectXRendererDeviceRequest *request = &renderer->request;
    // Must come before the old device reaches the factory, which frees the resources the labels
    // point at.
    ClearLabelLinks(renderer->window);
    // A plain copy of both records trades ownership; no reference counts change. Pointers to
    // renderer->device stay good, while a d3dDevice read from it earlier does not.
    ZelDirectXRendererDevice old = renderer->device;
    renderer->device = request->newDevice;
    request->newDevice = old;
    if (renderer->device.d3dDevice != NULL)
        RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "New Device available for (%s)", WindowName(renderer->window));
    // The old device goes back to the factory, which releases it on its own
    // thread.
    StoreState(request, ZEL_DEVICE_REQUEST_RELEASE);
    ZelDirectXDeviceFactoryQueue(request->factory, request);
}

// Puts a ready device in place. False when the build failed: the renderer
// keeps the device it has.
static ZelBool SwapWhenReady(ZelDirectXRenderer *renderer, ZelBool wait)
{
    ZelDirectXRendererDeviceRequest *request = &renderer->request;
    // Also moves the request forward: a failed or released request is set back to idle here, so a
    // later RequestDevice can use it. Idle, release and, without wait, requested leave things as
    // they are and count as success.
    switch (LoadState(request))
    {
    case ZEL_DEVICE_REQUEST_REQUESTED:
        if (!wait)
            return ZEL_TRUE;
        // fall through
    case ZEL_DEVICE_REQUEST_READY:
        // In the ready state this blocks at most for the short time between the factory's store
        // and its signal; after requested with wait it blocks for the whole build.
        ZelSemaphoreWait(&request->readySemaphore);
        // A build waited for may have failed meanwhile.
        if (LoadState(request) == ZEL_DEVICE_REQUEST_FAILED)
        {
            StoreState(request, ZEL_DEVICE_REQUEST_IDLE);
            return ZEL_FALSE;
        }
        SwapDevice(renderer);
        return ZEL_TRUE;
    case ZEL_DEVICE_REQUEST_FAILED:
        // Takes the signal that came with the failed build, or the next request would be taken for
        // finished at once.
        ZelSemaphoreWait(&request->readySemaphore);
        StoreState(request, ZEL_DEVICE_REQUEST_IDLE);
        return ZEL_FALSE;
    case ZEL_DEVICE_REQUEST_RELEASED:
        // Collects the signal of the old device's release; from here a new ask is accepted.
        ZelSemaphoreWait(&request->releasedSemaphore);
        StoreState(request, ZEL_DEVICE_REQUEST_IDLE);
        return ZEL_TRUE;
    default:
        return ZEL_TRUE;
    }
}

// The window's state a draw reads, taken under its lock: the window
// procedure writes the rectangles on the message-loop thread.
struct WindowState
{
    void *hwnd;
    ZelInt32 width;
    ZelInt32 height;
    ZelUint8 background[3];
    ZelInt32 ditherPolicy;
};

static WindowState ReadWindow(ZelWindow *window)
{
    // A copy, so that the draw does not hold window->lock while it waits for the factory, whose
    // device build takes the same lock.
    WindowState w;
    ZelMutexLock(&window->lock);
    w.hwnd = window->hwnd;
    w.width = window->clientRect.x1 - window->clientRect.x0;
    w.height = window->clientRect.y1 - window->clientRect.y0;
    memcpy(w.background, window->backgroundColour, 3);
    w.ditherPolicy = window->ditherPolicy;
    ZelMutexUnlock(&window->lock);
    return w;
}

// Policy 1 always dithers, 0 only pictures of at least 1280 x 720 pixels.
static ZelInt32 DitherLevel(ZelInt32 policy, ZelUint32 width, ZelUint32 height)
{
    // 1280 x 720 is 921600. The product counts, not the sides, so 960 x 960 qualifies too; it is
    // formed in 64 bits so that large sizes cannot wrap. Other policies give 0.
    if (policy == 1 || (policy == 0 && (ZelUint64)width * height >= 921600u))
        return 2;
    return 0;
}

// Converts the picture into a locked surface of width x height (even, at
// most the picture's size). A picture of exactly that size goes straight
// in; any other through a buffer of its own size, of which the surface
// takes the top-left part, so that no conversion writes past the surface.
static ZelBool ConvertInto(const ZelYuv420Image *image, ZelUint32 format, ZelUint8 *bits, ZelInt32 pitch,
                           ZelUint32 width, ZelUint32 height, ZelInt32 dither)
{
    ZelUint32 w = ZelYuv420ImageGetWidth(image), h = ZelYuv420ImageGetHeight(image);
    ZelUint32 bytesPerPixel = format == gfx::D3DFMT_X8R8G8B8 ? 4 : 2;
    auto convert = [&](ZelUint8 *dst, ZelUint32 dstPitch) -> void * {
        if (format == gfx::D3DFMT_UYVY)
            return ZelYuv420ImageToUYVY(image, dst, dstPitch, dither);
        if (format == gfx::D3DFMT_YUY2)
            return ZelYuv420ImageToYUY2(image, dst, dstPitch, dither);
        return ZelYuv420ImageToBGRA(image, dst, dstPitch, dither);
    };
    // Writing directly is allowed only for equal sizes: the conversions write the picture's full
    // size, whatever the surface holds.
    if (w == width && h == height)
        return convert(bits, (ZelUint32)pitch) != NULL;
    // Odd widths are rounded up to a pixel pair: 641 pixels of a 2-byte format need 642 * 2 = 1284
    // bytes a row.
    ZelUint32 fullPitch = ((w + 1) & ~1u) * bytesPerPixel;
    std::vector<ZelUint8> full((size_t)fullPitch * h);
    if (convert(full.data(), fullPitch) == NULL)
        return ZEL_FALSE;
    // Needs width <= w and height <= h, or the copy would read past the buffer. The surface's
    // pitch can exceed the row's bytes, so rows are copied one at a time.
    for (ZelUint32 row = 0; row < height; row++)
        memcpy(bits + (ZelInt64)pitch * row, full.data() + (size_t)fullPitch * row, (size_t)width * bytesPerPixel);
    return ZEL_TRUE;
}

// Converts the picture into the device's surfaces and stretches its part
// inside the client area onto the back buffer.
static ZelBool DrawPictureOnSurface(ZelDirectXRenderer *renderer, const WindowState &w, const ZelRect *rect,
                                    const ZelYuv420Image *image)
{
    ZelDirectXRendererDevice *device = &renderer->device;
    gfx::IDirect3DDevice9 *d3dDevice = D3dDevice(device);
    const char *name = WindowName(renderer->window);
    ZelUint32 pw = ZelYuv420ImageGetWidth(image), ph = ZelYuv420ImageGetHeight(image);
    // The 4:2:2 formats share colour between two pixels, so the surface gets even sides: a 1281 x
    // 721 picture gives 1280 x 720 and loses its last column and row.
    ZelUint32 sw = pw & ~1u, sh = ph & ~1u;
    if (sw > device->maxWidth)
        sw = device->maxWidth & ~1u;
    if (sh > device->maxHeight)
        sh = device->maxHeight & ~1u;
    if (sw == 0 || sh == 0)
        return ZEL_TRUE;
    ZelInt32 dither = DitherLevel(w.ditherPolicy, pw, ph);
    // The surface pair is kept between pictures of one size. It belongs to the device, so after a
    // swap to a new device the pointers are null and a new pair is made.
    if (sw != device->surfaceWidth || sh != device->surfaceHeight || device->videoSurface == NULL)
    {
        ReleaseSurfaces(device);
        gfx::IDirect3DSurface9 *video = nullptr, *system = nullptr;
        gfx::HRESULT hr = d3dDevice->CreateOffscreenPlainSurface(sw, sh, device->surfaceFormat, gfx::D3DPOOL_DEFAULT,
                                                                 &video, nullptr);
        if (hr != gfx::D3D_OK)
        {
            RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Create surface in Video memory size %d x %d failed: %s - %s",
                         (int)sw, (int)sh, ErrorName(hr), ErrorDescription(hr));
            return ZEL_FALSE;
        }
        hr = d3dDevice->CreateOffscreenPlainSurface(sw, sh, device->surfaceFormat, gfx::D3DPOOL_SYSTEMMEM, &system,
                                                    nullptr);
        if (hr != gfx::D3D_OK)
        {
            RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Create surface in RAM size %d x %d failed: %s - %s", (int)sw,
                         (int)sh, ErrorName(hr), ErrorDescription(hr));
            // The device's fields are not set yet, so the first surface has to be released here.
            ReleaseObject(video);
            return ZEL_FALSE;
        }
        device->videoSurface = video;
        device->systemSurface = system;
        device->surfaceWidth = sw;
        device->surfaceHeight = sh;
    }

    // The part of the video rectangle inside the client area; the source
    // is cut in proportion and kept on pixel pairs, the destination scaled
    // from client to back-buffer coordinates.
    ZelInt64 vw = rect->x1 - rect->x0, vh = rect->y1 - rect->y0;
    if (vw <= 0 || vh <= 0)
        return ZEL_TRUE;
    ZelInt64 cx0 = rect->x0 > 0 ? rect->x0 : 0, cy0 = rect->y0 > 0 ? rect->y0 : 0;
    ZelInt64 cx1 = rect->x1 < w.width ? rect->x1 : w.width, cy1 = rect->y1 < w.height ? rect->y1 : w.height;
    if (cx0 >= cx1 || cy0 >= cy1)
        return ZEL_TRUE;
    win::RECT source;
    // Left and top round down to even, right and bottom up, so no visible pixel is cut off. With
    // x0 = -50, x1 = 250, a client 200 wide and sw = 640, left is 50 * 640 / 300 = 106, and right
    // is 250 * 640 / 300 = 533.3, rounded up to 534.
    source.left = (long)(((cx0 - rect->x0) * sw / vw) & ~1LL);
    source.top = (long)(((cy0 - rect->y0) * sh / vh) & ~1LL);
    source.right = (long)((((cx1 - rect->x0) * sw + vw - 1) / vw + 1) & ~1LL);
    source.bottom = (long)((((cy1 - rect->y0) * sh + vh - 1) / vh + 1) & ~1LL);
    if (source.right > (long)sw)
        source.right = (long)sw;
    if (source.bottom > (long)sh)
        source.bottom = (long)sh;
    if (source.right <= source.left || source.bottom <= source.top)
        return ZEL_TRUE;
    win::RECT destination;
    // The back buffer may still have the size of an earlier client area while a new device is
    // being built, so positions are scaled: client x 100 of 200 lands at 320 of 640.
    destination.left = (long)(cx0 * device->backBufferWidth / w.width);
    destination.top = (long)(cy0 * device->backBufferHeight / w.height);
    destination.right = (long)(cx1 * device->backBufferWidth / w.width);
    destination.bottom = (long)(cy1 * device->backBufferHeight / w.height);
    if (destination.right <= destination.left || destination.bottom <= destination.top)
        return ZEL_TRUE;

    gfx::IDirect3DSurface9 *system = Surface(device->systemSurface);
    gfx::D3DLOCKED_RECT locked;
    // The conversion writes to system memory and UpdateSurface moves the result to video memory;
    // UpdateSurface demands this pairing of pools and the same format on both sides.
    gfx::HRESULT hr = system->LockRect(&locked, nullptr, gfx::D3DLOCK_NOSYSLOCK);
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to lock Image surface in system memory for (%s): %s - %s", name,
                     ErrorName(hr), ErrorDescription(hr));
        return ZEL_FALSE;
    }
    ZelBool converted = ConvertInto(image, device->surfaceFormat, (ZelUint8 *)locked.pBits, locked.Pitch, sw, sh,
                                    dither);
    // Unlocked before the result is tested, so that a failed conversion does not leave the surface
    // locked.
    system->UnlockRect();
    if (!converted)
        return ZEL_FALSE;
    hr = d3dDevice->UpdateSurface(system, nullptr, Surface(device->videoSurface), nullptr);
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to update Image surface in video memory for (%s): %s - %s", name,
                     ErrorName(hr), ErrorDescription(hr));
        return ZEL_FALSE;
    }
    hr = d3dDevice->StretchRect(Surface(device->videoSurface), &source, Surface(device->backBuffer), &destination,
                                gfx::D3DTEXF_NONE);
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING,
                     "Unable to stretch Image surface from video memory to back buffer for (%s): %s - %s", name,
                     ErrorName(hr), ErrorDescription(hr));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Soft vsync: out of the current blank, then into the next one; a failed
// status read ends either wait.
static void WaitForVerticalBlank(gfx::IDirect3DDevice9 *d3dDevice)
{
    gfx::D3DRASTER_STATUS status;
    // Without this first loop a call late in a blank would return at once, with little of the
    // blank left. Both loops poll without sleeping.
    while (d3dDevice->GetRasterStatus(0, &status) == gfx::D3D_OK && status.InVBlank)
    {
    }
    while (d3dDevice->GetRasterStatus(0, &status) == gfx::D3D_OK && !status.InVBlank)
    {
    }
}

static ZelBool PresentBackBuffer(ZelDirectXRenderer *renderer, const win::RECT *destination)
{
    ZelDirectXRendererDevice *device = &renderer->device;
    win::RECT source{0, 0, (long)device->backBufferWidth, (long)device->backBufferHeight};
    gfx::HRESULT hr;
    {
        std::lock_guard<std::mutex> guard(s_presentLock);
        hr = D3dDevice(device)->Present(&source, destination, static_cast<win::HWND>(device->hwnd), nullptr);
    }
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to present back buffer for (%s): %s - %s",
                     WindowName(renderer->window), ErrorName(hr), ErrorDescription(hr));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Trades the current device for an empty one through the factory and
// waits, so that the old one is released on the factory's thread.
static void ReleaseDeviceThroughFactory(ZelDirectXRenderer *renderer)
{
    // Size 0 makes the factory answer with an empty device without building. The wait covers that
    // answer; the old device may still be queued for release on return, with the request in the
    // release state.
    RequestDevice(renderer, 0, 0, 0, 0, ZEL_TRUE);
    SwapWhenReady(renderer, ZEL_TRUE);
}

// One draw on the surface path. It blocks for the factory when there is no usable device, but
// after a resize or monitor change the new device is asked for in the background, while drawing
// goes on with the old one, stretched to the client area.
static ZelInt32 RenderWithSurface(ZelDirectXRenderer *renderer, const WindowState &w, const ZelRect *rect,
                                  const ZelYuv420Image *image, ZelUint32 pw, ZelUint32 ph)
{
    ZelWindow *window = renderer->window;
    const char *name = WindowName(window);
    if (!renderer->visible || w.width <= 0 || w.height <= 0)
    {
        // needsDevice here means that the device was given back at an earlier draw or that none
        // was built yet.
        if (renderer->needsDevice)
            return ZEL_DIRECTX_RESULT_HIDDEN;
        ZelDirectXRendererWaitForRequest(&renderer->request);
        ReleaseDeviceThroughFactory(renderer);
        renderer->needsDevice = 1;
        return ZEL_DIRECTX_RESULT_HIDDEN;
    }
    ZelUint32 W = (ZelUint32)w.width, H = (ZelUint32)w.height;
    if (!renderer->needsDevice && renderer->device.d3dDevice != NULL)
    {
        gfx::HRESULT level = D3dDevice(&renderer->device)->TestCooperativeLevel();
        // A lost device cannot be restored yet, so it is given back. needsDevice makes the next
        // visible draw build anew and wait for the result.
        if (level == gfx::D3DERR_DEVICELOST)
        {
            RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Device Lost for (%s)", name);
            ReleaseDeviceThroughFactory(renderer);
            renderer->needsDevice = 1;
            return ZEL_DIRECTX_RESULT_NO_DEVICE;
        }
        if (level == gfx::D3DERR_DEVICENOTRESET)
        {
            // The device could be reset now; a complete new one replaces it instead, so surfaces
            // and label resources need no handling of their own.
            RequestDevice(renderer, W, H, pw, ph, ZEL_TRUE);
            SwapWhenReady(renderer, ZEL_TRUE);
        }
    }
    else
    {
        RequestDevice(renderer, W, H, pw, ph, ZEL_TRUE);
        SwapWhenReady(renderer, ZEL_TRUE);
        // Cleared even if the build failed: the null d3dDevice then sends the next visible draw
        // into this branch again.
        renderer->needsDevice = 0;
    }
    ZelInt32 result = ZEL_DIRECTX_RESULT_DRAWN;
    // The record's address, which a swap does not change; d3dDevice is read below, after the last
    // possible swap.
    ZelDirectXRendererDevice *device = &renderer->device;
    // Repeated at later draws until a fitting device is in place. After a swap the request first
    // passes through release and released, and SwapWhenReady turns it idle again.
    if ((W & ~1u) != device->backBufferWidth || (H & ~1u) != device->backBufferHeight ||
        ZelDirectXGetAdapter(w.hwnd) != device->adapter)
        RequestDevice(renderer, W, H, pw, ph, ZEL_FALSE);
    // A failed build leaves the current device in use: the picture is still drawn, and the result
    // reports the failure.
    if (!SwapWhenReady(renderer, ZEL_FALSE))
        result = ZEL_DIRECTX_RESULT_OLD_DEVICE;
    gfx::IDirect3DDevice9 *d3dDevice = D3dDevice(device);
    if (d3dDevice == nullptr)
        return ZEL_DIRECTX_RESULT_NO_DEVICE;
    if (d3dDevice->BeginScene() != gfx::D3D_OK)
        return ZEL_DIRECTX_RESULT_FAILED;
    bool covered = pw != 0 && ph != 0 && rect->x1 - rect->x0 >= w.width && rect->y1 - rect->y0 >= w.height;
    if (!covered && d3dDevice->Clear(0, nullptr, gfx::D3DCLEAR_TARGET,
                                     gfx::D3DCOLOR_ARGB(255, w.background[0], w.background[1], w.background[2]), 1.0f,
                                     0) != gfx::D3D_OK)
    {
        // The scene has to be closed on failure paths too, or the next BeginScene would fail.
        d3dDevice->EndScene();
        return ZEL_DIRECTX_RESULT_FAILED;
    }
    // Labels come after the picture, so that they lie on top of it. They are drawn without a
    // picture as well.
    if ((pw != 0 && ph != 0 && !DrawPictureOnSurface(renderer, w, rect, image)) || !ZelDirectXRendererDrawLabels(renderer))
    {
        d3dDevice->EndScene();
        return ZEL_DIRECTX_RESULT_FAILED;
    }
    d3dDevice->EndScene();
    // Pictures below 640 x 480 in either side go out without waiting, even with vsync on.
    if (renderer->vsync && pw >= 640 && ph >= 480)
        WaitForVerticalBlank(d3dDevice);
    // The full client size, odd sides included; Present stretches the even-sized back buffer over
    // it.
    win::RECT destination{0, 0, (long)W, (long)H};
    if (!PresentBackBuffer(renderer, &destination))
        return ZEL_DIRECTX_RESULT_FAILED;
    return result;
}

// Fills the client area outside the video rectangle (all of it for null)
// with the background colour, as a GDI fill of the region would.
static void FillBackground(const WindowState &w, const ZelRect *rect)
{
    ZelUint32 colour = 0xFF000000u | ((ZelUint32)w.background[0] << 16) | ((ZelUint32)w.background[1] << 8) |
                       w.background[2];
    gdi::DrawWindowClientImage(static_cast<win::HWND>(w.hwnd), [&](gdi::Bitmap &bitmap) {
        // x1 and y1 lie outside the rectangle, so the fill meets the picture without gap or
        // overlap.
        for (ZelInt32 y = 0; y < bitmap.height; y++)
            for (ZelInt32 x = 0; x < bitmap.width; x++)
                if (rect == NULL || x < rect->x0 || x >= rect->x1 || y < rect->y0 || y >= rect->y1)
                    bitmap.at(x, y) = colour;
    });
}

// One draw on the back buffer path: the device has the picture's size, the picture is converted
// straight into the back buffer, and Present stretches it to the video rectangle. Devices are
// built and released on the calling thread, without the request, so a draw that rebuilds also
// takes the time of the build.
static ZelInt32 RenderWithBackBuffer(ZelDirectXRenderer *renderer, const WindowState &w, const ZelRect *rect,
                                     const ZelYuv420Image *image, ZelUint32 pw, ZelUint32 ph)
{
    ZelWindow *window = renderer->window;
    const char *name = WindowName(window);
    if (pw == 0 || ph == 0)
    {
        FillBackground(w, NULL);
        return ZEL_DIRECTX_RESULT_DRAWN;
    }
    // Present covers just the video rectangle on this path, so the rest of the client area is
    // painted separately.
    if (rect->x0 > 0 || rect->y0 > 0 || rect->x1 < w.width || rect->y1 < w.height)
        FillBackground(w, rect);
    ZelDirectXRendererDevice *device = &renderer->device;
    if (!renderer->visible)
    {
        if (!renderer->needsDevice)
        {
            // Links first, since the destruct frees the resources they point at.
            ClearLabelLinks(window);
            ZelDirectXRendererDeviceDestruct(device);
            renderer->needsDevice = 1;
        }
        return ZEL_DIRECTX_RESULT_HIDDEN;
    }
    bool rebuild = renderer->needsDevice || device->d3dDevice == NULL;
    if (!rebuild)
    {
        gfx::HRESULT level = D3dDevice(device)->TestCooperativeLevel();
        if (level == gfx::D3DERR_DEVICELOST)
        {
            RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Device Lost for (%s)", name);
            ClearLabelLinks(window);
            ZelDirectXRendererDeviceDestruct(device);
            renderer->needsDevice = 1;
            return ZEL_DIRECTX_RESULT_NO_DEVICE;
        }
        // Sizes are compared with the picture, not the client area: resizing the window needs no
        // new device, a new video size does.
        rebuild = level == gfx::D3DERR_DEVICENOTRESET || ZelDirectXGetAdapter(w.hwnd) != device->adapter ||
                  (pw & ~1u) != device->backBufferWidth || (ph & ~1u) != device->backBufferHeight;
    }
    if (rebuild)
    {
        ClearLabelLinks(window);
        ZelDirectXRendererDeviceDestruct(device);
        // On failure the device is empty and needsDevice stays set, so the next visible draw tries
        // again.
        renderer->needsDevice = ZelDirectXRendererDeviceConstruct(device, window, pw, ph) ? 0 : 1;
    }
    gfx::IDirect3DDevice9 *d3dDevice = D3dDevice(device);
    if (d3dDevice == nullptr)
        return ZEL_DIRECTX_RESULT_OLD_DEVICE;
    if (d3dDevice->BeginScene() != gfx::D3D_OK)
        return ZEL_DIRECTX_RESULT_FAILED;
    gfx::IDirect3DSurface9 *back = Surface(device->backBuffer);
    gfx::D3DLOCKED_RECT locked;
    gfx::HRESULT hr = back->LockRect(&locked, nullptr, 0);
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to lock back buffer for (%s): %s - %s", name, ErrorName(hr),
                     ErrorDescription(hr));
        d3dDevice->EndScene();
        return ZEL_DIRECTX_RESULT_FAILED;
    }
    // The back buffer has the picture's even size, so a 641 x 481 picture goes through
    // ConvertInto's own buffer and loses its last column and row, while an even-sized one is
    // converted in place.
    ZelBool converted = ConvertInto(image, gfx::D3DFMT_X8R8G8B8, (ZelUint8 *)locked.pBits, locked.Pitch,
                                    device->backBufferWidth, device->backBufferHeight,
                                    DitherLevel(w.ditherPolicy, pw, ph));
    back->UnlockRect();
    d3dDevice->EndScene();
    if (!converted)
        return ZEL_DIRECTX_RESULT_FAILED;
    if (renderer->vsync && pw >= 640 && ph >= 480)
        WaitForVerticalBlank(d3dDevice);
    win::RECT destination{(long)rect->x0, (long)rect->y0, (long)rect->x1, (long)rect->y1};
    // A failed Present is reported as a failed step, not as a drawn
    // picture.
    if (!PresentBackBuffer(renderer, &destination))
        return ZEL_DIRECTX_RESULT_FAILED;
    return ZEL_DIRECTX_RESULT_DRAWN;
}

ZelInt32 ZelDirectXRendererRenderImage(ZelDirectXRenderer *renderer, ZelWindow *window, const ZelRect *rect,
                                       const ZelYuv420Image *image)
{
    ZelUint32 pw = image != NULL ? ZelYuv420ImageGetWidth(image) : 0;
    ZelUint32 ph = image != NULL ? ZelYuv420ImageGetHeight(image) : 0;
    ZelRect none = {0, 0, 0, 0};
    if (rect == NULL)
        rect = &none;
    // Held for the whole draw, waits for the factory included; Show, Hide and the setters block
    // meanwhile.
    ZelMutexLock(&renderer->lock);
    renderer->frameCount++;
    if (renderer->frameCount % 120 == 0)
    {
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelInt64 ms = (now - renderer->lastReportTime) / ZEL_TIME_NS_PER_MS;
        // 120 frames in 2000 ms give 120000 / 2000 = 60. The first report measures from the
        // renderer's construction.
        ZelInt64 fps = ms > 0 ? 120000 / ms : 0;
        RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Rendered FPS for (%s): %d TotalFrames: %d @ %dx%d with method %d vsync %s",
                     WindowName(window), (int)fps, (int)renderer->frameCount, (int)pw, (int)ph, (int)renderer->method,
                     renderer->vsync ? "On" : "Off");
        renderer->lastReportTime = now;
    }
    WindowState w = ReadWindow(window);
    ZelInt32 result;
    if (renderer->method == ZEL_DIRECTX_METHOD_SURFACE)
        result = RenderWithSurface(renderer, w, rect, image, pw, ph);
    else if (renderer->method == ZEL_DIRECTX_METHOD_BACK_BUFFER)
        result = RenderWithBackBuffer(renderer, w, rect, image, pw, ph);
    else
        result = ZEL_DIRECTX_RESULT_OTHER_METHOD;
    ZelMutexUnlock(&renderer->lock);
    return result;
}

// A quad of the rectangle in the colour, texture coordinates 0 to 1.
static ZelBool MakeQuad(gfx::IDirect3DDevice9 *d3dDevice, const win::RECT &r, gfx::D3DCOLOR colour,
                        gfx::IDirect3DVertexBuffer9 **out, const char *name)
{
    // XYZRHW vertices are already in screen space: x and y are back buffer pixels and no transform
    // applies.
    gfx::HRESULT hr = d3dDevice->CreateVertexBuffer(4 * sizeof(gfx::LabelVertex), 0,
                                                    gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE | gfx::D3DFVF_TEX1,
                                                    gfx::D3DPOOL_DEFAULT, out, nullptr);
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to create vertex buffer for (%s) label: %s - %s", name,
                     ErrorName(hr), ErrorDescription(hr));
        return ZEL_FALSE;
    }
    float x0 = (float)r.left, y0 = (float)r.top, x1 = (float)r.right, y1 = (float)r.bottom;
    // Ordered round the rectangle from the top left, as DrawQuad's triangle fan of two triangles
    // expects.
    gfx::LabelVertex v[4] = {{x0, y0, 0, 1, colour, 0, 0},
                             {x1, y0, 0, 1, colour, 1, 0},
                             {x1, y1, 0, 1, colour, 1, 1},
                             {x0, y1, 0, 1, colour, 0, 1}};
    void *data = nullptr;
    // On failure the buffer stays in *out; the owning LabelResource releases it at the next build
    // or with the device.
    if ((*out)->Lock(0, 0, &data, 0) != gfx::D3D_OK)
        return ZEL_FALSE;
    memcpy(data, v, sizeof(v));
    (*out)->Unlock();
    return ZEL_TRUE;
}

// Builds the label's background quad and, with an image, its texture and
// the image's quad, kept in the image's aspect and placed on the axis with
// room by the label's alignment.
static ZelBool BuildLabel(gfx::IDirect3DDevice9 *d3dDevice, const ZelWindowLabel *label, LabelResource *res,
                          const char *name)
{
    // Handles a first build and a rebuild alike, as null fields are skipped. res->rect must be set
    // by the caller. What a failed step leaves behind stays in res for the next build to release.
    ReleaseObject(res->background);
    ReleaseObject(res->imageQuad);
    ReleaseObject(res->texture);
    res->background = res->imageQuad = nullptr;
    res->texture = nullptr;
    res->image = label->image;
    if (!MakeQuad(d3dDevice, res->rect, gfx::D3DCOLOR_ARGB(label->alpha, label->red, label->green, label->blue),
                  &res->background, name))
        return ZEL_FALSE;
    const ZelWindowLabelImage *image = label->image;
    if (image == NULL)
        return ZEL_TRUE;
    gfx::HRESULT hr = d3dDevice->CreateTexture(image->width, image->height, 1, 0, gfx::D3DFMT_A8R8G8B8,
                                               gfx::D3DPOOL_MANAGED, &res->texture, nullptr);
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to create texture for (%s) label: %s - %s", name, ErrorName(hr),
                     ErrorDescription(hr));
        return ZEL_FALSE;
    }
    gfx::D3DLOCKED_RECT locked;
    hr = res->texture->LockRect(0, &locked, nullptr, 0);
    if (hr != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to lock Label surface for (%s): %s - %s", name, ErrorName(hr),
                     ErrorDescription(hr));
        return ZEL_FALSE;
    }
    for (ZelUint32 y = 0; y < image->height; y++)
    {
        const ZelUint8 *src = image->pixels + (size_t)y * image->width * 4;
        ZelUint8 *dst = (ZelUint8 *)locked.pBits + (ZelInt64)locked.Pitch * y;
        for (ZelUint32 x = 0; x < image->width; x++)
        {
            // Swaps bytes 0 and 2: A8R8G8B8 lies in memory as blue, green, red, alpha, while the
            // label's pixels start with red. Rows step by the texture's pitch, which can be wider
            // than width * 4.
            dst[4 * x] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    res->texture->UnlockRect(0);
    ZelInt64 w = res->rect.right - res->rect.left, h = res->rect.bottom - res->rect.top;
    win::RECT q = res->rect;
    // Compares the aspects by cross-multiplying, without fractions. For an image of 200 x 100 in a
    // label of 100 x 100, 20000 > 10000, so the width fills, qh is 50 and room is 50; alignment 0
    // puts the quad 50 down, 1 puts it 25 down, 2 leaves it at the top.
    if ((ZelInt64)image->width * h > (ZelInt64)image->height * w)
    {
        ZelInt64 qh = (ZelInt64)image->height * w / image->width, room = h - qh;
        // Vertically 0 is the bottom, 2 the top.
        q.top = res->rect.top + (long)(label->imageAlignment == 0 ? room : label->imageAlignment == 1 ? room / 2 : 0);
        q.bottom = q.top + (long)qh;
    }
    else
    {
        // For an image of 100 x 100 in a label of 200 x 100, qw is 100 and room is 100; alignment
        // 0 is left, 1 moves the quad 50 to the right, 2 moves it 100.
        ZelInt64 qw = (ZelInt64)image->width * h / image->height, room = w - qw;
        q.left = res->rect.left + (long)(label->imageAlignment == 0 ? 0 : label->imageAlignment == 1 ? room / 2 : room);
        q.right = q.left + (long)qw;
    }
    // Opaque white leaves the texture's colours and alpha unchanged when the two are multiplied.
    return MakeQuad(d3dDevice, q, gfx::D3DCOLOR_ARGB(255, 255, 255, 255), &res->imageQuad, name);
}

static ZelBool DrawQuad(gfx::IDirect3DDevice9 *d3dDevice, gfx::IDirect3DVertexBuffer9 *quad,
                        gfx::IDirect3DTexture9 *texture)
{
    d3dDevice->SetTexture(0, texture);
    if (texture != nullptr)
    {
        d3dDevice->SetSamplerState(0, gfx::D3DSAMP_MINFILTER, gfx::D3DTEXF_LINEAR);
        d3dDevice->SetSamplerState(0, gfx::D3DSAMP_MAGFILTER, gfx::D3DTEXF_LINEAR);
        d3dDevice->SetSamplerState(0, gfx::D3DSAMP_MIPFILTER, gfx::D3DTEXF_LINEAR);
    }
    d3dDevice->SetStreamSource(0, quad, 0, sizeof(gfx::LabelVertex));
    gfx::HRESULT hr = d3dDevice->DrawPrimitive(gfx::D3DPT_TRIANGLEFAN, 0, 2);
    // Bound textures and streams are referenced by the device; unbinding lets a later Release of
    // the quad or texture reach zero.
    d3dDevice->SetTexture(0, nullptr);
    d3dDevice->SetStreamSource(0, nullptr, 0, 0);
    return hr == gfx::D3D_OK;
}

// Whether the fonts were made for these lines at this height.
static bool TextFits(const LabelText *text, ZelWindowLabel *label, long lineHeight)
{
    // The lines' colour and wording are not compared: they do not go into the fonts and are read
    // anew when the text is drawn.
    ZelUint32 count = (ZelUint32)(label->textLines.end - label->textLines.begin);
    if (text->lineHeight != lineHeight || text->faces.size() != count)
        return false;
    for (ZelUint32 i = 0; i < count; i++)
        if (text->faces[i] != label->textLines.begin[i].font.font)
            return false;
    return true;
}

// The GDI font of one line: its engine font's face and style at the line's
// height (a cell height, as the engine fonts measure). Null when it cannot
// be made.
static gdi::HFONT MakeLineFont(const ZelFont *face, long lineHeight)
{
    ZelUint32 style = face != NULL ? ZelFontGetStyle(face) : 0;
    const char *name = face != NULL ? ZelFontGetText(face) : "";
    // UTF-16 needs no more units than UTF-8 has bytes, so the name's length plus a terminator is
    // enough.
    std::vector<ZelUtf16Unit> wide(strlen(name) + 1, 0);
    ZelUint32 units = 0;
    if (name[0] != '\0' && !ZelUtf8ToUtf16(name, wide.data(), &units))
        return nullptr;
    // CreateFontW takes height 0 as its default height, so a label too low for its text lines gets
    // fonts of height 1. An empty face name is passed as null, which lets GDI choose a face by the
    // other attributes.
    return gdi::CreateFontW((int)(lineHeight > 0 ? lineHeight : 1), 0, 0, 0,
                            (style & ZEL_FONT_STYLE_BOLD) ? gdi::FW_BOLD : gdi::FW_NORMAL,
                            (style & ZEL_FONT_STYLE_ITALIC) != 0, (style & ZEL_FONT_STYLE_UNDERLINE) != 0,
                            (style & ZEL_FONT_STYLE_STRIKE_OUT) != 0, gdi::DEFAULT_CHARSET, gdi::OUT_DEFAULT_PRECIS,
                            gdi::CLIP_DEFAULT_PRECIS, gdi::DEFAULT_QUALITY, 0,
                            name[0] != '\0' ? reinterpret_cast<const char16_t *>(wide.data()) : nullptr);
}

// Makes the fonts of the label's text lines anew; false (logged) when one
// cannot be made.
static ZelBool BuildLabelText(LabelText *text, ZelWindowLabel *label, long lineHeight, const char *name)
{
    for (gdi::HFONT font : text->fonts)
        if (font != nullptr)
            gdi::DeleteObject(font);
    text->fonts.clear();
    text->faces.clear();
    text->lineHeight = lineHeight;
    for (ZelSceneTextLine *line = label->textLines.begin; line != label->textLines.end; line++)
    {
        gdi::HFONT font = MakeLineFont(line->font.font, lineHeight);
        if (font == nullptr)
        {
            RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Could not create font for label (%s)", name);
            text->fonts.clear();
            text->faces.clear();
            return ZEL_FALSE;
        }
        text->fonts.push_back(font);
        text->faces.push_back(line->font.font);
    }
    return ZEL_TRUE;
}

// Draws the label's text lines with GDI on the back buffer, one below the
// other from the label's top left, each clipped to the label.
static ZelBool DrawLabelText(ZelDirectXRendererDevice *device, ZelWindowLabel *label, const LabelResource *res,
                             const char *name)
{
    if (res->text == NULL)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to find directX text data for (%s)", name);
        return ZEL_FALSE;
    }
    win::HDC dc = nullptr;
    if (Surface(device->backBuffer)->GetDC(&dc) != gfx::D3D_OK)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to get Device Context for the back buffer (%s)", name);
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_TRUE;
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    win::HGDIOBJ previous = nullptr;
    ZelUint32 count = (ZelUint32)(label->textLines.end - label->textLines.begin);
    for (ZelUint32 i = 0; ok && i < count; i++)
    {
        ZelSceneTextLine *line = &label->textLines.begin[i];
        if (i >= res->text->fonts.size() || res->text->fonts[i] == nullptr)
        {
            RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to find directX text font for (%s)", name);
            ok = ZEL_FALSE;
            break;
        }
        win::HGDIOBJ old = win::SelectObject(dc, res->text->fonts[i]);
        if (i == 0)
            previous = old;
        gdi::SetTextColor(dc, gdi::RGB(line->color[0], line->color[1], line->color[2]));
        const ZelUint16 *wide = ZelSceneTextLineGetWide(line);
        ZelUint32 units = ZelSceneTextLineGetWideLength(line);
        // Text line i starts i * lineHeight below the label's top: with a height of 33, at 0, 33
        // and 66. ETO_CLIPPED cuts what goes beyond the label's rectangle.
        if (!gdi::ExtTextOutW(dc, (int)res->rect.left, (int)(res->rect.top + (long)i * res->text->lineHeight),
                              gdi::ETO_CLIPPED, &res->rect, reinterpret_cast<const char16_t *>(wide), units, nullptr))
        {
            RENDERER_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to render text to label for (%s)", name);
            ok = ZEL_FALSE;
        }
    }
    win::SelectObject(dc, previous);
    // Reached after a failure in the loop too; the device context has to go back before the back
    // buffer is used further.
    Surface(device->backBuffer)->ReleaseDC(dc);
    return ok;
}

// Draws the window's labels on the back buffer, inside the caller's scene and with renderer->lock
// held, as renderer->device is used without taking it. Both resource lists are emptied into
// holding lists; labels take back what is theirs, and the rest belonged to labels that are gone or
// were not reached. labelLock keeps the label list stable throughout.
ZelBool ZelDirectXRendererDrawLabels(ZelDirectXRenderer *renderer)
{
    ZelDirectXRendererDevice *device = &renderer->device;
    gfx::IDirect3DDevice9 *d3dDevice = D3dDevice(device);
    ZelWindow *window = renderer->window;
    const char *name = WindowName(window);
    ZelBool ok = ZEL_TRUE;
    ZelMutexLock(&window->labelLock);
    LabelResource *holding = static_cast<LabelResource *>(device->labelImages);
    device->labelImages = NULL;
    LabelText *holdingText = static_cast<LabelText *>(device->labelFonts);
    device->labelFonts = NULL;
    if (window->labels.begin != window->labels.end)
    {
        d3dDevice->SetVertexShader(nullptr);
        d3dDevice->SetFVF(gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE | gfx::D3DFVF_TEX1);
        d3dDevice->SetRenderState(gfx::D3DRS_LIGHTING, 0);
        // Blends by source alpha, so translucent labels let the picture through.
        d3dDevice->SetRenderState(gfx::D3DRS_ALPHABLENDENABLE, 1);
        d3dDevice->SetRenderState(gfx::D3DRS_SRCBLEND, gfx::D3DBLEND_SRCALPHA);
        d3dDevice->SetRenderState(gfx::D3DRS_DESTBLEND, gfx::D3DBLEND_INVSRCALPHA);
        d3dDevice->SetTextureStageState(0, gfx::D3DTSS_ALPHAOP, gfx::D3DTOP_MODULATE);
        d3dDevice->SetTextureStageState(0, gfx::D3DTSS_ALPHAARG1, gfx::D3DTA_TEXTURE);
        d3dDevice->SetTextureStageState(0, gfx::D3DTSS_ALPHAARG2, gfx::D3DTA_DIFFUSE);
    }
    for (ZelVoidPtr *it = window->labels.begin; ok && it != window->labels.end; it++)
    {
        ZelWindowLabel *label = (ZelWindowLabel *)*it;
        // Take the label's resource back from the holding list.
        LabelResource *res = NULL;
        // Found by address: the label's pointer is compared and not followed, since it may be null
        // or belong to a device that has gone.
        for (LabelResource **p = &holding; *p != NULL; p = &(*p)->next)
            if (*p == label->resource)
            {
                res = *p;
                *p = res->next;
                break;
            }
        bool fresh = res == NULL;
        if (fresh)
        {
            res = new LabelResource();
            res->next = NULL;
            res->text = NULL;
        }
        // And its text lines' fonts from theirs.
        LabelText *text = NULL;
        for (LabelText **p = &holdingText; *p != NULL; p = &(*p)->next)
            if (*p == res->text)
            {
                text = *p;
                *p = text->next;
                break;
            }
        res->text = NULL;
        if (label->textLines.begin != label->textLines.end)
        {
            if (text == NULL)
            {
                text = new LabelText();
                text->lineHeight = -1;
            }
            // Back on the device's list before anything is built, so that a failure below leaves
            // the entry owned and released with the device.
            text->next = static_cast<LabelText *>(device->labelFonts);
            device->labelFonts = text;
            res->text = text;
        }
        else if (text != NULL)
            ReleaseLabelText(text);
        res->next = static_cast<LabelResource *>(device->labelImages);
        device->labelImages = res;
        label->resource = res;
        ZelUint32 bw = device->backBufferWidth, bh = device->backBufferHeight;
        win::RECT rect;
        // Percent of the back buffer, multiplied in 64 bits. A width of 25 on 1366 pixels is 341,
        // cut to the even 340.
        rect.left = (long)((ZelUint64)label->left * bw / 100);
        rect.top = (long)((ZelUint64)label->top * bh / 100);
        rect.right = rect.left + (long)(((ZelUint64)label->width * bw / 100) & ~1ull);
        rect.bottom = rect.top + (long)(((ZelUint64)label->height * bh / 100) & ~1ull);
        // The size is compared besides the rectangle: percentages can round to the same rectangle
        // on another size, and the 0 left by a failed build forces a rebuild here.
        bool rebuild = fresh || memcmp(&rect, &res->rect, sizeof(rect)) != 0 || res->backBufferWidth != bw ||
                       res->backBufferHeight != bh;
        // A changed image alone rebuilds the quads and texture but not the fonts, which depend on
        // rebuild and TextFits.
        if (rebuild || res->image != label->image)
        {
            res->rect = rect;
            res->backBufferWidth = bw;
            res->backBufferHeight = bh;
            if (!BuildLabel(d3dDevice, label, res, name))
            {
                res->backBufferWidth = 0;  // rebuilt at the next draw
                ok = ZEL_FALSE;
                break;
            }
        }
        if (res->text != NULL)
        {
            ZelUint32 lines = (ZelUint32)(label->textLines.end - label->textLines.begin);
            // lines is at least 1, as res->text is set just for labels with text lines. 100 pixels
            // for 3 lines give 33 each, the last pixel staying empty.
            long lineHeight = (rect.bottom - rect.top) / (long)lines;
            if ((rebuild || !TextFits(res->text, label, lineHeight)) &&
                !BuildLabelText(res->text, label, lineHeight, name))
            {
                res->backBufferWidth = 0;  // rebuilt at the next draw
                ok = ZEL_FALSE;
                break;
            }
        }
        // A label too small for a pixel keeps its resources but draws nothing.
        if (rect.right <= rect.left || rect.bottom <= rect.top)
            continue;
        ok = DrawQuad(d3dDevice, res->background, nullptr);
        if (ok && res->imageQuad != nullptr)
            ok = DrawQuad(d3dDevice, res->imageQuad, res->texture);
        if (ok && label->textLines.begin != label->textLines.end)
            ok = DrawLabelText(device, label, res, name);
    }
    if (holding != NULL)
    {
        // After a failure this also covers the resources of labels that were not reached; those
        // are built anew at a later draw.
        RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Stale label Images detected for (%s)", name);
        ReleaseLabelResources(holding);
    }
    if (holdingText != NULL)
    {
        RENDERER_LOG(ZEL_LOG_LEVEL_DEBUG, "Stale label text detected for (%s)", name);
        ReleaseLabelTexts(holdingText);
    }
    ZelMutexUnlock(&window->labelLock);
    return ok;
}
