// A software Direct3D 9 device for the one renderer that draws through it:
// what that renderer calls of the adapter (caps, identifier, display mode,
// format and conversion checks), devices with a lockable back buffer,
// off-screen memory surfaces (UYVY, YUY2, X8R8G8B8, A8R8G8B8), surface
// copies and point-sampled stretches (packed YUV converted with the BT.601
// integer arithmetic of the engine's colour conversion, as the hardware's
// blit would), Present into the window's client image, a raster status that
// follows a clock, and the error-text functions.
//
// Objects are reference counted: Release frees the object when the count
// reaches 0 and returns what is left. A device and its surfaces may be used
// from any thread (each device serialises its calls, as a multithreaded
// device does). The adapter is process-wide and set by the test hooks at
// the end.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "com/Com.h"
#include "win/Display.h"
#include "win/Window.h"

namespace gfx {

using com::HRESULT;
using D3DFORMAT = uint32_t;
using D3DCOLOR = uint32_t;

inline constexpr uint32_t D3D_SDK_VERSION = 0x80000020u;

inline constexpr HRESULT D3D_OK = 0;
inline constexpr HRESULT MakeD3dError(uint32_t code) { return HRESULT(0x88760000u | code); }
inline constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = MakeD3dError(2072);
inline constexpr HRESULT D3DERR_NOTFOUND = MakeD3dError(2150);
inline constexpr HRESULT D3DERR_MOREDATA = MakeD3dError(2151);
inline constexpr HRESULT D3DERR_DEVICELOST = MakeD3dError(2152);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = MakeD3dError(2153);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = MakeD3dError(2154);
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MakeD3dError(380);
inline constexpr HRESULT D3DERR_INVALIDCALL = MakeD3dError(2156);
using com::E_OUTOFMEMORY;
using com::E_FAIL;

inline constexpr D3DFORMAT MakeFourCc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}
inline constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
inline constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
inline constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
inline constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
inline constexpr D3DFORMAT D3DFMT_D16 = 80;
inline constexpr D3DFORMAT D3DFMT_UYVY = MakeFourCc('U', 'Y', 'V', 'Y');
inline constexpr D3DFORMAT D3DFMT_YUY2 = MakeFourCc('Y', 'U', 'Y', '2');

inline constexpr uint32_t D3DADAPTER_DEFAULT = 0;
inline constexpr uint32_t D3DDEVTYPE_HAL = 1;

inline constexpr uint32_t D3DPOOL_DEFAULT = 0;
inline constexpr uint32_t D3DPOOL_MANAGED = 1;
inline constexpr uint32_t D3DPOOL_SYSTEMMEM = 2;

inline constexpr uint32_t D3DRTYPE_SURFACE = 1;
inline constexpr uint32_t D3DRTYPE_TEXTURE = 3;
inline constexpr uint32_t D3DUSAGE_DEPTHSTENCIL = 0x00000002;

inline constexpr uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0x00000000;
inline constexpr uint32_t D3DPRESENT_INTERVAL_ONE = 0x00000001;
inline constexpr uint32_t D3DPRESENT_INTERVAL_TWO = 0x00000002;
inline constexpr uint32_t D3DPRESENT_INTERVAL_THREE = 0x00000004;
inline constexpr uint32_t D3DPRESENT_INTERVAL_FOUR = 0x00000008;
inline constexpr uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

inline constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
inline constexpr uint32_t D3DCREATE_MULTITHREADED = 0x00000004;
inline constexpr uint32_t D3DSWAPEFFECT_DISCARD = 1;
inline constexpr uint32_t D3DMULTISAMPLE_NONE = 0;
inline constexpr uint32_t D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x00000001;
inline constexpr uint32_t D3DPRESENTFLAG_VIDEO = 0x00000010;
inline constexpr uint32_t D3DBACKBUFFER_TYPE_MONO = 0;

inline constexpr uint32_t D3DLOCK_NOSYSLOCK = 0x00000800;
inline constexpr uint32_t D3DCLEAR_TARGET = 0x00000001;
inline constexpr uint32_t D3DTEXF_NONE = 0;
inline constexpr uint32_t D3DTEXF_POINT = 1;
inline constexpr uint32_t D3DTEXF_LINEAR = 2;

inline constexpr D3DCOLOR D3DCOLOR_ARGB(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

struct D3DCAPS9
{
    uint32_t DeviceType;
    uint32_t AdapterOrdinal;
    uint32_t PresentationIntervals;
    uint32_t MaxTextureWidth;
    uint32_t MaxTextureHeight;
};

struct D3DADAPTER_IDENTIFIER9
{
    char Driver[512];
    char Description[512];
    char DeviceName[32];
    uint32_t VendorId;
    uint32_t DeviceId;
    uint32_t SubSysId;
    uint32_t Revision;
};

struct D3DDISPLAYMODE
{
    uint32_t Width;
    uint32_t Height;
    uint32_t RefreshRate;
    D3DFORMAT Format;
};

struct D3DPRESENT_PARAMETERS
{
    uint32_t BackBufferWidth;
    uint32_t BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    uint32_t BackBufferCount;
    uint32_t MultiSampleType;
    uint32_t MultiSampleQuality;
    uint32_t SwapEffect;
    win::HWND hDeviceWindow;
    int32_t Windowed;
    int32_t EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    uint32_t Flags;
    uint32_t FullScreen_RefreshRateInHz;
    uint32_t PresentationInterval;
};

struct D3DLOCKED_RECT
{
    int32_t Pitch;
    void* pBits;
};

struct D3DSURFACE_DESC
{
    D3DFORMAT Format;
    uint32_t Type;
    uint32_t Usage;
    uint32_t Pool;
    uint32_t Width;
    uint32_t Height;
};

struct D3DRASTER_STATUS
{
    int32_t InVBlank;
    uint32_t ScanLine;
};

class IDirect3DDevice9;

inline constexpr uint32_t D3DFVF_XYZRHW = 0x004;
inline constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
inline constexpr uint32_t D3DFVF_TEX1 = 0x100;
inline constexpr uint32_t D3DPT_TRIANGLEFAN = 6;

// Render states, texture stage states and sampler states the label drawing
// sets; the device keeps every value and acts on the ones marked.
inline constexpr uint32_t D3DRS_LIGHTING = 137;
inline constexpr uint32_t D3DRS_ALPHABLENDENABLE = 27;  // acted on
inline constexpr uint32_t D3DRS_SRCBLEND = 19;          // acted on: SRCALPHA
inline constexpr uint32_t D3DRS_DESTBLEND = 20;         // acted on: INVSRCALPHA
inline constexpr uint32_t D3DBLEND_SRCALPHA = 5;
inline constexpr uint32_t D3DBLEND_INVSRCALPHA = 6;
inline constexpr uint32_t D3DTSS_ALPHAOP = 4;
inline constexpr uint32_t D3DTSS_ALPHAARG1 = 5;
inline constexpr uint32_t D3DTSS_ALPHAARG2 = 6;
inline constexpr uint32_t D3DTOP_MODULATE = 4;
inline constexpr uint32_t D3DTA_DIFFUSE = 0;
inline constexpr uint32_t D3DTA_TEXTURE = 2;
inline constexpr uint32_t D3DSAMP_MAGFILTER = 5;  // acted on: POINT or LINEAR
inline constexpr uint32_t D3DSAMP_MINFILTER = 6;
inline constexpr uint32_t D3DSAMP_MIPFILTER = 7;

// One vertex of the labels' fans (XYZRHW | DIFFUSE | TEX1), 28 bytes.
struct LabelVertex
{
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};

// A counted object.
class Unknown
{
public:
    uint32_t AddRef();
    uint32_t Release();

protected:
    Unknown() = default;
    virtual ~Unknown() = default;
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

private:
    uint32_t references_ = 1;  // changed atomically
};

// A plain surface in memory: 2 bytes a pixel for the packed YUV formats and
// R5G6B5, 4 for the others, rows of `pitch` bytes. A surface does not keep
// its device: its owner releases it before the device.
class IDirect3DSurface9 : public Unknown
{
public:
    HRESULT LockRect(D3DLOCKED_RECT* locked, const win::RECT* rect, uint32_t flags);
    HRESULT UnlockRect();
    HRESULT GetDesc(D3DSURFACE_DESC* desc);
    // A GDI device context over the pixels of an X8R8G8B8 or A8R8G8B8
    // surface, for text; the surface stays locked until ReleaseDC.
    // D3DERR_INVALIDCALL for another format or a locked surface.
    HRESULT GetDC(win::HDC* dc);
    HRESULT ReleaseDC(win::HDC dc);

    // The layer's own view, for the device and tests.
    D3DFORMAT format() const { return format_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    int32_t pitch() const { return pitch_; }
    uint8_t* bits() { return pixels_.data(); }

private:
    friend class IDirect3DDevice9;

    friend class IDirect3D9;
    IDirect3DSurface9(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t pool);
    ~IDirect3DSurface9() override;

    std::mutex lock_;
    uint32_t width_, height_, pool_;
    D3DFORMAT format_;
    int32_t pitch_;
    std::vector<uint8_t> pixels_;
    bool locked_ = false;
    win::HDC dc_ = nullptr;
};

// A texture of one level: an A8R8G8B8 surface.
class IDirect3DTexture9 : public Unknown
{
public:
    HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const win::RECT* rect, uint32_t flags);
    HRESULT UnlockRect(uint32_t level);
    // The level's surface, counted up.
    HRESULT GetSurfaceLevel(uint32_t level, IDirect3DSurface9** surface);

private:
    friend class IDirect3DDevice9;
    explicit IDirect3DTexture9(IDirect3DSurface9* surface) : surface_(surface) {}
    ~IDirect3DTexture9() override;
    IDirect3DSurface9* surface_;
};

class IDirect3DVertexBuffer9 : public Unknown
{
public:
    HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    HRESULT Unlock();
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    friend class IDirect3DDevice9;
    explicit IDirect3DVertexBuffer9(uint32_t length) : bytes_(length, 0) {}
    ~IDirect3DVertexBuffer9() override;
    std::vector<uint8_t> bytes_;
};

class IDirect3DDevice9 : public Unknown
{
public:
    // D3D_OK, or D3DERR_DEVICELOST / D3DERR_DEVICENOTRESET after a test lost
    // the devices.
    HRESULT TestCooperativeLevel();
    HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t pool,
                                        IDirect3DSurface9** surface, void* sharedHandle);
    // Back buffer 0 of swap chain 0, counted up.
    HRESULT GetBackBuffer(uint32_t swapChain, uint32_t index, uint32_t type, IDirect3DSurface9** surface);
    HRESULT BeginScene();
    HRESULT EndScene();
    // Only D3DCLEAR_TARGET over the whole back buffer or the given rectangles.
    HRESULT Clear(uint32_t count, const win::RECT* rects, uint32_t flags, D3DCOLOR colour, float z,
                  uint32_t stencil);
    // A copy between surfaces of the same format (system memory to video
    // memory in the renderer).
    HRESULT UpdateSurface(IDirect3DSurface9* source, const win::RECT* sourceRect, IDirect3DSurface9* destination,
                          const win::POINT* destinationPoint);
    // A point-sampled stretch into an RGB surface; packed YUV sources are
    // converted on the way when the adapter converts their format.
    HRESULT StretchRect(IDirect3DSurface9* source, const win::RECT* sourceRect, IDirect3DSurface9* destination,
                        const win::RECT* destinationRect, uint32_t filter);
    // Stretches the back buffer's source rectangle (all of it for null)
    // into the destination rectangle (the whole client area for null) of
    // the window's client image, point-sampled; the window is the device's
    // unless one is given.
    HRESULT Present(const win::RECT* sourceRect, const win::RECT* destinationRect, win::HWND window,
                    const void* dirtyRegion);
    HRESULT GetRasterStatus(uint32_t swapChain, D3DRASTER_STATUS* status);

    // Label drawing: textures, vertex buffers, states and triangle fans of
    // LabelVertex, rasterised into the back buffer with pixel centres at
    // half pixels, colour and texture coordinates interpolated, the texture
    // sampled by the filter set and modulated by the diffuse colour, and
    // blended by source alpha when blending is on.
    HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3DFORMAT format,
                          uint32_t pool, IDirect3DTexture9** texture, void* sharedHandle);
    HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                               IDirect3DVertexBuffer9** buffer, void* sharedHandle);
    HRESULT SetVertexShader(void* shader);
    HRESULT SetFVF(uint32_t fvf);
    HRESULT SetRenderState(uint32_t state, uint32_t value);
    HRESULT SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
    HRESULT SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value);
    HRESULT SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset, uint32_t stride);
    HRESULT SetTexture(uint32_t stage, IDirect3DTexture9* texture);
    HRESULT DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount);

    const D3DPRESENT_PARAMETERS& parameters() const { return parameters_; }

private:
    friend class IDirect3D9;
    friend class IDirect3DSurface9;
    IDirect3DDevice9(const D3DPRESENT_PARAMETERS& parameters, uint32_t refreshRate, uint64_t generation);
    ~IDirect3DDevice9() override;

    std::mutex lock_;
    D3DPRESENT_PARAMETERS parameters_;
    uint32_t refreshRate_;
    uint64_t generation_;
    IDirect3DSurface9* backBuffer_ = nullptr;
    bool inScene_ = false;
    // Not counted: the caller keeps what it binds alive while it draws.
    IDirect3DVertexBuffer9* stream_ = nullptr;
    uint32_t streamOffset_ = 0, streamStride_ = 0;
    IDirect3DTexture9* texture_ = nullptr;
    bool blend_ = false;
    uint32_t srcBlend_ = 2, destBlend_ = 1;
    uint32_t magFilter_ = D3DTEXF_POINT;
};

class IDirect3D9 : public Unknown
{
public:
    uint32_t GetAdapterCount();
    HRESULT GetDeviceCaps(uint32_t adapter, uint32_t deviceType, D3DCAPS9* caps);
    HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t flags, D3DADAPTER_IDENTIFIER9* identifier);
    HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* mode);
    HRESULT CheckDeviceFormat(uint32_t adapter, uint32_t deviceType, D3DFORMAT adapterFormat, uint32_t usage,
                              uint32_t resourceType, D3DFORMAT checkFormat);
    HRESULT CheckDepthStencilMatch(uint32_t adapter, uint32_t deviceType, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat);
    HRESULT CheckDeviceFormatConversion(uint32_t adapter, uint32_t deviceType, D3DFORMAT sourceFormat,
                                        D3DFORMAT targetFormat);
    HRESULT CreateDevice(uint32_t adapter, uint32_t deviceType, win::HWND focusWindow, uint32_t behaviourFlags,
                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device);

private:
    friend IDirect3D9* Direct3DCreate9(uint32_t sdkVersion);
    IDirect3D9() = default;
};

// Null for another SDK version or when a test made creation fail.
IDirect3D9* Direct3DCreate9(uint32_t sdkVersion);

// The name of a result code ("D3DERR_DEVICELOST") and its description,
// from one table; "Unknown" and "n/a" for a code outside it.
const char* DXGetErrorStringA(HRESULT result);
const char* DXGetErrorDescriptionA(HRESULT result);

// Test hooks ----------------------------------------------------------------

// What the adapter offers. The defaults: caps 8192 × 8192 with every
// presentation interval, vendor 0x1AF4 device 0x1050, a 1920 × 1080
// X8R8G8B8 display mode at 60 Hz, D16 depth supported and matching, UYVY
// and YUY2 converted.
struct SoftwareAdapter
{
    uint32_t maxTextureWidth = 8192;
    uint32_t maxTextureHeight = 8192;
    uint32_t presentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_THREE |
                                     D3DPRESENT_INTERVAL_FOUR | D3DPRESENT_INTERVAL_IMMEDIATE;
    uint32_t vendorId = 0x1AF4;
    uint32_t deviceId = 0x1050;
    uint32_t displayWidth = 1920;
    uint32_t displayHeight = 1080;
    uint32_t refreshRate = 60;
    D3DFORMAT displayFormat = D3DFMT_X8R8G8B8;
    bool depthFormat = true;
    bool depthMatch = true;
    bool convertsUyvy = true;
    bool convertsYuy2 = true;
};
void SetSoftwareAdapterForTesting(const SoftwareAdapter& adapter);
SoftwareAdapter GetSoftwareAdapterForTesting();

// Every device that exists now reports the state from TestCooperativeLevel
// (D3DERR_DEVICELOST or D3DERR_DEVICENOTRESET; D3D_OK restores them);
// devices created later are not affected.
void SetDeviceStateForTesting(HRESULT state);

// Calls a test can make fail.
enum class Call
{
    Create,           // Direct3DCreate9
    CreateDevice,
    CreateSurface,    // CreateOffscreenPlainSurface
    GetBackBuffer,
    BeginScene,
    Clear,
    LockRect,
    UpdateSurface,
    StretchRect,
    Present,
    GetRasterStatus,
    CreateTexture,
    CreateVertexBuffer,
    DrawPrimitive,
    GetDC,            // IDirect3DSurface9::GetDC
    Count_,
};
// The next `count` calls of that kind fail (with D3DERR_INVALIDCALL, or
// D3DERR_OUTOFVIDEOMEMORY for surfaces and devices).
void FailCallsForTesting(Call call, int count);
// How many calls of that kind were made since the last reset.
uint64_t CountCallsForTesting(Call call);
// Clears the failures and counts, restores the default adapter and device
// state.
void ResetForTesting();
// Live devices and surfaces.
size_t CountDevicesForTesting();
size_t CountSurfacesForTesting();

// The clock the raster status follows, in nanoseconds; steady by default.
// The raster runs top to bottom once per refresh period and is in the
// vertical blank for the last 5% of it.
void SetRasterClock(std::function<int64_t()> clock);

}  // namespace gfx
