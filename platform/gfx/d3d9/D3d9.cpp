// The software Direct3D 9 device: memory surfaces, the blits the video
// renderer makes, and Present into the window's client image.
#include "gfx/D3d9.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "gdi/ClientImage.h"
#include "gdi/Font.h"

namespace gfx {

namespace {

// Settings and counters shared by all devices and surfaces in the process. Each access goes
// through lock, which is not recursive: code holding it must not call Fails, Adapter, or create or
// destroy a device or surface.
struct Hooks
{
    std::mutex lock;
    SoftwareAdapter adapter;
    // How many of the next calls of each kind are still to fail; 0 lets them through.
    std::array<int, size_t(Call::Count_)> failures{};
    std::array<uint64_t, size_t(Call::Count_)> counts{};
    // Devices made before the generation of the last state change report
    // that state.
    uint64_t generation = 1;
    // Generations start at 1, so 0 here means that no device counts as lost.
    uint64_t lostBefore = 0;
    HRESULT lostState = D3D_OK;
    size_t devices = 0;
    size_t surfaces = 0;
    std::function<int64_t()> clock;
};

Hooks& GetHooks()
{
    // Allocated once and not freed, so surfaces and devices destroyed while the process shuts down
    // can still take the lock and lower their counts.
    static Hooks* hooks = new Hooks;
    return *hooks;
}

// Counts the call and answers whether a test made it fail.
bool Fails(Call call)
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    // Counted before the failure is decided, so failed calls are included in the figure.
    h.counts[size_t(call)]++;
    int& pending = h.failures[size_t(call)];
    if (pending > 0)
    {
        pending--;
        return true;
    }
    return false;
}

// Returns a copy, so a caller checks one call against a single consistent set of limits even if
// the settings change meanwhile.
SoftwareAdapter Adapter()
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.adapter;
}

bool IsPackedYuv(D3DFORMAT format) { return format == D3DFMT_UYVY || format == D3DFMT_YUY2; }

// Packed YUV averages 2 bytes per pixel, since a pair of pixels shares 4 bytes. Formats not named
// here count as 4, so callers check IsSurfaceFormat first.
uint32_t BytesPerPixel(D3DFORMAT format)
{
    return IsPackedYuv(format) || format == D3DFMT_R5G6B5 ? 2 : 4;
}

bool IsSurfaceFormat(D3DFORMAT format)
{
    return IsPackedYuv(format) || format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 ||
           format == D3DFMT_R5G6B5;
}

uint8_t Saturate(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 studio range to RGB in the integer steps of the engine's
// conversion, so that a picture converted by the blit and one converted on
// the processor agree exactly.
uint32_t YuvToXrgb(int y, int u, int v)
{
    // The products are shifted down and the offsets remove the bias of u and v. White (235, 128,
    // 128) gives yc = 273 and 273 + 204 - 223 = 254 for red, with 254 for green and blue too.
    // Black (16, 128, 128) gives yc = 18 and -1 in each channel, which Saturate lifts to 0.
    int yc = (y * 149) >> 7;
    int r = yc + ((v * 204) >> 7) - 223;
    int g = yc + 135 - ((u * 25 + v * 52) >> 6);
    int b = yc + ((u * 129) >> 6) - 277;
    return 0xFF000000u | (uint32_t(Saturate(r)) << 16) | (uint32_t(Saturate(g)) << 8) | Saturate(b);
}

// One pixel of a surface as 0xAARRGGBB (opaque for the formats without
// alpha).
uint32_t ReadPixel(const uint8_t* bits, int32_t pitch, D3DFORMAT format, uint32_t x, uint32_t y)
{
    // Widened to 64 bits before multiplying, so a large surface does not overflow the offset.
    const uint8_t* row = bits + int64_t(pitch) * y;
    switch (format)
    {
    case D3DFMT_UYVY:
    {
        // The bytes of a pair are U, Y0, V, Y1, and both pixels share U and V. For x = 5 the pair
        // starts at byte 8 and the luma is byte 3 of it.
        const uint8_t* pair = row + (x & ~1u) * 2;
        return YuvToXrgb(pair[(x & 1) ? 3 : 1], pair[0], pair[2]);
    }
    case D3DFMT_YUY2:
    {
        // The same pair in the order Y0, U, Y1, V, so the luma bytes are the even ones.
        const uint8_t* pair = row + (x & ~1u) * 2;
        return YuvToXrgb(pair[(x & 1) ? 2 : 0], pair[1], pair[3]);
    }
    case D3DFMT_R5G6B5:
    {
        uint16_t p = uint16_t(row[x * 2] | (row[x * 2 + 1] << 8));
        uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
        // The high bits are repeated in the low ones, so that full scale stays full: 31 becomes
        // 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
        return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
    }
    case D3DFMT_A8R8G8B8:
    {
        uint32_t p;
        std::memcpy(&p, row + x * 4, 4);
        return p;
    }
    default:
    {
        uint32_t p;
        std::memcpy(&p, row + x * 4, 4);
        // The top byte of an X8 pixel carries no meaning and may hold anything, so it is replaced
        // by full alpha.
        return p | 0xFF000000u;
    }
    }
}

// Stores one pixel in a 16-bit or 32-bit RGB format. There is no packed YUV case: StretchRect
// refuses such destinations and CreateDevice such back buffers, which keeps them from getting
// here.
void WritePixel(uint8_t* bits, int32_t pitch, D3DFORMAT format, uint32_t x, uint32_t y, uint32_t argb)
{
    uint8_t* row = bits + int64_t(pitch) * y;
    if (format == D3DFMT_R5G6B5)
    {
        // Low bits are dropped without rounding: a channel of 0x80 becomes 16 in 5 bits and 32 in
        // 6 bits.
        uint16_t p = uint16_t((((argb >> 19) & 31) << 11) | (((argb >> 10) & 63) << 5) | ((argb >> 3) & 31));
        row[x * 2] = uint8_t(p);
        row[x * 2 + 1] = uint8_t(p >> 8);
        return;
    }
    std::memcpy(row + x * 4, &argb, 4);
}

// Right and bottom are exclusive, so they may equal the width and height. Empty and reversed
// rectangles are refused, which also keeps the scaling code from dividing by zero.
bool RectInside(const win::RECT& r, uint32_t width, uint32_t height)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= long(width) &&
           r.bottom <= long(height);
}

win::RECT WholeRect(uint32_t width, uint32_t height) { return win::RECT{0, 0, long(width), long(height)}; }

}  // namespace

uint32_t Unknown::AddRef()
{
    return __atomic_add_fetch(&references_, 1, __ATOMIC_ACQ_REL);
}

uint32_t Unknown::Release()
{
    // The count after the decrement is kept in a local because the object may be gone by the
    // return. The acquire-release order makes writes by other owners visible to the thread that
    // deletes.
    uint32_t left = __atomic_sub_fetch(&references_, 1, __ATOMIC_ACQ_REL);
    if (left == 0)
        delete this;
    return left;
}

// Surfaces ------------------------------------------------------------------

IDirect3DSurface9::IDirect3DSurface9(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t pool)
    : width_(width), height_(height), pool_(pool), format_(format),
      pitch_(int32_t(width * BytesPerPixel(format))), pixels_(size_t(pitch_) * height, 0)
{
    // The count of living surfaces goes up here and down in the destructor, which lets a test find
    // references that were not released.
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.surfaces++;
}

IDirect3DSurface9::~IDirect3DSurface9()
{
    // A DC that was not given back still points into pixels_, so it goes before that memory does.
    if (dc_ != nullptr)
        gdi::DeleteDCOnBits(dc_);
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.surfaces--;
}

// Gives direct access to the surface memory. One lock may be held at a time, and GetDC shares the
// same locked_ flag. The flags have no effect.
HRESULT IDirect3DSurface9::LockRect(D3DLOCKED_RECT* locked, const win::RECT* rect, uint32_t flags)
{
    (void)flags;
    if (locked == nullptr)
        return D3DERR_INVALIDCALL;
    if (Fails(Call::LockRect))
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    win::RECT r = rect != nullptr ? *rect : WholeRect(width_, height_);
    if (locked_ || !RectInside(r, width_, height_))
        return D3DERR_INVALIDCALL;
    locked_ = true;
    locked->Pitch = pitch_;
    // The pointer starts at the rectangle's corner while the pitch stays that of a full row. On a
    // 32-bit surface 4 pixels wide, a rectangle at (2, 1) starts at 16 + 2 * 4 = 24 bytes.
    locked->pBits = pixels_.data() + int64_t(pitch_) * r.top + r.left * BytesPerPixel(format_);
    return D3D_OK;
}

HRESULT IDirect3DSurface9::UnlockRect()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!locked_)
        return D3DERR_INVALIDCALL;
    // The caller wrote straight into pixels_, so there is nothing to copy back.
    locked_ = false;
    return D3D_OK;
}

// Wraps the pixel memory in a GDI device context, for the two 32-bit formats. Drawing through it
// changes the surface at once.
HRESULT IDirect3DSurface9::GetDC(win::HDC* dc)
{
    if (dc == nullptr || (format_ != D3DFMT_X8R8G8B8 && format_ != D3DFMT_A8R8G8B8))
        return D3DERR_INVALIDCALL;
    if (Fails(Call::GetDC))
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    if (locked_)
        return D3DERR_INVALIDCALL;
    dc_ = gdi::CreateDCOnBits(pixels_.data(), int(width_), int(height_), pitch_);
    if (dc_ == nullptr)
        return D3DERR_INVALIDCALL;
    // Marks the surface as locked, so LockRect and a second GetDC fail until ReleaseDC.
    locked_ = true;
    *dc = dc_;
    return D3D_OK;
}

HRESULT IDirect3DSurface9::ReleaseDC(win::HDC dc)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The DC must be the one GetDC handed out; after a first release dc_ is null, so a repeated
    // release is refused.
    if (dc == nullptr || dc != dc_)
        return D3DERR_INVALIDCALL;
    gdi::DeleteDCOnBits(dc_);
    dc_ = nullptr;
    locked_ = false;
    return D3D_OK;
}

HRESULT IDirect3DSurface9::GetDesc(D3DSURFACE_DESC* desc)
{
    if (desc == nullptr)
        return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{format_, D3DRTYPE_SURFACE, 0, pool_, width_, height_};
    return D3D_OK;
}

// Devices -------------------------------------------------------------------

IDirect3DDevice9::IDirect3DDevice9(const D3DPRESENT_PARAMETERS& parameters, uint32_t refreshRate,
                                   uint64_t generation)
    : parameters_(parameters), refreshRate_(refreshRate), generation_(generation)
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.devices++;
}

IDirect3DDevice9::~IDirect3DDevice9()
{
    // This must come before the hooks lock is taken. If it drops the last reference, the surface's
    // destructor takes that same lock, and holding it here would deadlock. A caller that still
    // holds the back buffer keeps it alive past the device.
    if (backBuffer_ != nullptr)
        backBuffer_->Release();
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.devices--;
}

HRESULT IDirect3DDevice9::TestCooperativeLevel()
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    // Losing the device raises the generation from 1 to 2 and sets lostBefore to 2. A device of
    // generation 1 then reports the lost state, while one created afterwards carries 2 and is
    // fine.
    return generation_ < h.lostBefore ? h.lostState : D3D_OK;
}

HRESULT IDirect3DDevice9::CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                                      uint32_t pool, IDirect3DSurface9** surface, void* sharedHandle)
{
    (void)sharedHandle;
    if (surface == nullptr)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (Fails(Call::CreateSurface))
        return D3DERR_OUTOFVIDEOMEMORY;
    SoftwareAdapter adapter = Adapter();
    // Packed YUV needs an even width because its pixels are stored in pairs.
    if (width == 0 || height == 0 || width > adapter.maxTextureWidth || height > adapter.maxTextureHeight ||
        !IsSurfaceFormat(format) || (IsPackedYuv(format) && (width & 1)))
        return D3DERR_INVALIDCALL;
    *surface = new IDirect3DSurface9(width, height, format, pool);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetBackBuffer(uint32_t swapChain, uint32_t index, uint32_t type,
                                        IDirect3DSurface9** surface)
{
    (void)type;
    if (surface == nullptr)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (Fails(Call::GetBackBuffer) || swapChain != 0 || index != 0)
        return D3DERR_INVALIDCALL;
    // The caller gets a reference of its own and must release it.
    backBuffer_->AddRef();
    *surface = backBuffer_;
    return D3D_OK;
}

// Opens a scene, which DrawPrimitive requires. Scenes do not nest: a second call fails until
// EndScene.
HRESULT IDirect3DDevice9::BeginScene()
{
    if (Fails(Call::BeginScene))
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    if (inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::EndScene()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::Clear(uint32_t count, const win::RECT* rects, uint32_t flags, D3DCOLOR colour, float z,
                                uint32_t stencil)
{
    (void)z;
    (void)stencil;
    if (Fails(Call::Clear))
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    // There is no depth or stencil buffer, so a clear without the target flag succeeds and changes
    // nothing.
    if (!(flags & D3DCLEAR_TARGET))
        return D3D_OK;
    IDirect3DSurface9* target = backBuffer_;
    win::RECT whole = WholeRect(target->width_, target->height_);
    // Without a rectangle list the whole target is cleared and count is ignored; with a list, a
    // count of 0 clears nothing.
    uint32_t n = rects != nullptr ? count : 1;
    for (uint32_t i = 0; i < n; i++)
    {
        win::RECT r = rects != nullptr ? rects[i] : whole;
        // Rectangles are cut to the target instead of refused. One that lies wholly outside ends
        // up with x0 >= x1 or y0 >= y1, so its loops do not run.
        long x0 = std::max(r.left, 0L), y0 = std::max(r.top, 0L);
        long x1 = std::min(r.right, whole.right), y1 = std::min(r.bottom, whole.bottom);
        for (long y = y0; y < y1; y++)
            for (long x = x0; x < x1; x++)
                WritePixel(target->pixels_.data(), target->pitch_, target->format_, uint32_t(x), uint32_t(y), colour);
    }
    return D3D_OK;
}

// Copies pixels without scaling or conversion, so both surfaces must have the same format. Unlike
// Clear, a rectangle that reaches outside either surface fails the call.
HRESULT IDirect3DDevice9::UpdateSurface(IDirect3DSurface9* source, const win::RECT* sourceRect,
                                        IDirect3DSurface9* destination, const win::POINT* destinationPoint)
{
    if (Fails(Call::UpdateSurface))
        return D3DERR_INVALIDCALL;
    if (source == nullptr || destination == nullptr || source->format_ != destination->format_)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    win::RECT r = sourceRect != nullptr ? *sourceRect : WholeRect(source->width_, source->height_);
    long dx = destinationPoint != nullptr ? destinationPoint->x : 0;
    long dy = destinationPoint != nullptr ? destinationPoint->y : 0;
    // The destination takes its size from the source: a 3 by 2 source placed at (5, 1) becomes (5,
    // 1) to (8, 3).
    win::RECT d{dx, dy, dx + (r.right - r.left), dy + (r.bottom - r.top)};
    if (!RectInside(r, source->width_, source->height_) || !RectInside(d, destination->width_, destination->height_))
        return D3DERR_INVALIDCALL;
    uint32_t bpp = BytesPerPixel(source->format_);
    size_t rowBytes = size_t(r.right - r.left) * bpp;
    // Copied row by row, because the two surfaces may differ in pitch.
    for (long y = 0; y < r.bottom - r.top; y++)
        std::memcpy(destination->pixels_.data() + int64_t(destination->pitch_) * (d.top + y) + d.left * bpp,
                    source->pixels_.data() + int64_t(source->pitch_) * (r.top + y) + r.left * bpp, rowBytes);
    return D3D_OK;
}

// Scales and converts in one pass, reading each pixel as ARGB and writing it in the destination's
// format. The filter is ignored: sampling is by nearest pixel.
HRESULT IDirect3DDevice9::StretchRect(IDirect3DSurface9* source, const win::RECT* sourceRect,
                                      IDirect3DSurface9* destination, const win::RECT* destinationRect,
                                      uint32_t filter)
{
    (void)filter;
    if (Fails(Call::StretchRect))
        return D3DERR_INVALIDCALL;
    if (source == nullptr || destination == nullptr || IsPackedYuv(destination->format_))
        return D3DERR_INVALIDCALL;
    SoftwareAdapter adapter = Adapter();
    // The adapter settings decide which YUV sources may be blitted, in line with what
    // CheckDeviceFormatConversion answers.
    if ((source->format_ == D3DFMT_UYVY && !adapter.convertsUyvy) ||
        (source->format_ == D3DFMT_YUY2 && !adapter.convertsYuy2))
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    win::RECT s = sourceRect != nullptr ? *sourceRect : WholeRect(source->width_, source->height_);
    win::RECT d = destinationRect != nullptr ? *destinationRect : WholeRect(destination->width_, destination->height_);
    if (!RectInside(s, source->width_, source->height_) || !RectInside(d, destination->width_, destination->height_))
        return D3DERR_INVALIDCALL;
    int64_t sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
    // Each destination pixel takes the source pixel under its centre.
    for (int64_t y = 0; y < dh; y++)
    {
        // The centre of destination row y is (2y + 1) / (2 * dh) of the height. Shrinking 4 rows
        // to 2 picks rows 1 and 3; stretching 2 rows to 4 picks 0, 0, 1, 1. The result stays below
        // sh, so no clamp is needed.
        uint32_t sy = uint32_t(s.top + (2 * y + 1) * sh / (2 * dh));
        for (int64_t x = 0; x < dw; x++)
        {
            uint32_t sx = uint32_t(s.left + (2 * x + 1) * sw / (2 * dw));
            WritePixel(destination->pixels_.data(), destination->pitch_, destination->format_,
                       uint32_t(d.left + x), uint32_t(d.top + y),
                       ReadPixel(source->pixels_.data(), source->pitch_, source->format_, sx, sy));
        }
    }
    return D3D_OK;
}

// Scales the back buffer into the window's client image, with the same sampling as StretchRect.
// The back buffer is only read, so its content survives.
HRESULT IDirect3DDevice9::Present(const win::RECT* sourceRect, const win::RECT* destinationRect, win::HWND window,
                                  const void* dirtyRegion)
{
    (void)dirtyRegion;
    if (Fails(Call::Present))
        return D3DERR_DEVICELOST;
    // Any state other than D3D_OK comes back as device lost; TestCooperativeLevel tells the states
    // apart.
    if (TestCooperativeLevel() != D3D_OK)
        return D3DERR_DEVICELOST;
    // A window passed to the call overrides the one the device was made with.
    win::HWND target = window != nullptr ? window : parameters_.hDeviceWindow;
    std::lock_guard<std::mutex> guard(lock_);
    IDirect3DSurface9* b = backBuffer_;
    win::RECT s = sourceRect != nullptr ? *sourceRect : WholeRect(b->width_, b->height_);
    if (!RectInside(s, b->width_, b->height_))
        return D3DERR_INVALIDCALL;
    // The client size is known only inside the callback, so the default destination is worked out
    // there. If no image could be drawn, the call is reported as invalid.
    bool drawn = gdi::DrawWindowClientImage(target, [&](gdi::Bitmap& image) {
        win::RECT d = destinationRect != nullptr ? *destinationRect : WholeRect(uint32_t(image.width), uint32_t(image.height));
        int64_t sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
        // An empty destination leaves the image alone. This return ends the callback, not Present.
        if (dw <= 0 || dh <= 0)
            return;
        // Parts of the destination outside the client area are cut, as
        // the window's clipping would.
        for (int64_t y = std::max<int64_t>(0, -d.top); y < dh && d.top + y < image.height; y++)
        {
            uint32_t sy = uint32_t(s.top + (2 * y + 1) * sh / (2 * dh));
            for (int64_t x = std::max<int64_t>(0, -d.left); x < dw && d.left + x < image.width; x++)
            {
                uint32_t sx = uint32_t(s.left + (2 * x + 1) * sw / (2 * dw));
                // The alpha of an A8R8G8B8 back buffer is overridden, so the window's image comes
                // out opaque.
                image.at(int32_t(d.left + x), int32_t(d.top + y)) =
                    ReadPixel(b->pixels_.data(), b->pitch_, b->format_, sx, sy) | 0xFF000000u;
            }
        }
    });
    return drawn ? D3D_OK : D3DERR_INVALIDCALL;
}

// Works out a beam position from the time and the refresh rate, since there is no real display to
// ask.
HRESULT IDirect3DDevice9::GetRasterStatus(uint32_t swapChain, D3DRASTER_STATUS* status)
{
    if (Fails(Call::GetRasterStatus) || swapChain != 0 || status == nullptr)
        return D3DERR_INVALIDCALL;
    // The clock is copied out and called after the lock is dropped, so a test's clock may itself
    // use the hooks without deadlock.
    std::function<int64_t()> clock;
    {
        Hooks& h = GetHooks();
        std::lock_guard<std::mutex> guard(h.lock);
        clock = h.clock;
    }
    int64_t now = clock ? clock()
                        : std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    // Nanoseconds per frame, with 60 Hz assumed when the rate is 0: 1000000000 / 60 = 16666666.
    int64_t period = 1000000000 / int64_t(refreshRate_ != 0 ? refreshRate_ : 60);
    // The remainder of a negative time is negative, so the period is added and taken again: -1
    // becomes period - 1.
    int64_t position = ((now % period) + period) % period;
    // The last twentieth of each period counts as vertical blank: at 60 Hz, from 15833333 ns on.
    status->InVBlank = position >= period - period / 20 ? 1 : 0;
    status->ScanLine = status->InVBlank ? 0 : uint32_t(position * parameters_.BackBufferHeight / period);
    return D3D_OK;
}

// Textures and vertex buffers --------------------------------------------------

IDirect3DTexture9::~IDirect3DTexture9()
{
    // Gives up the reference the texture took over when it was made. A surface obtained from
    // GetSurfaceLevel lives on until its holder releases it.
    surface_->Release();
}

HRESULT IDirect3DTexture9::LockRect(uint32_t level, D3DLOCKED_RECT* locked, const win::RECT* rect, uint32_t flags)
{
    // A texture has one level, number 0. Other levels are refused before the surface is asked, so
    // they do not count as LockRect calls.
    if (level != 0)
        return D3DERR_INVALIDCALL;
    return surface_->LockRect(locked, rect, flags);
}

HRESULT IDirect3DTexture9::UnlockRect(uint32_t level)
{
    return level != 0 ? D3DERR_INVALIDCALL : surface_->UnlockRect();
}

HRESULT IDirect3DTexture9::GetSurfaceLevel(uint32_t level, IDirect3DSurface9** surface)
{
    if (level != 0 || surface == nullptr)
        return D3DERR_INVALIDCALL;
    // The reference added here belongs to the caller.
    surface_->AddRef();
    *surface = surface_;
    return D3D_OK;
}

IDirect3DVertexBuffer9::~IDirect3DVertexBuffer9() = default;

HRESULT IDirect3DVertexBuffer9::Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags)
{
    (void)flags;
    // The size is compared with what remains after offset, because offset + size could wrap
    // around. A size of 0 is accepted, even with offset at the very end.
    if (data == nullptr || offset > bytes_.size() || (size != 0 && size > bytes_.size() - offset))
        return D3DERR_INVALIDCALL;
    *data = bytes_.data() + offset;
    return D3D_OK;
}

// Lock hands out the buffer's own memory and keeps no state, so there is nothing to end.
HRESULT IDirect3DVertexBuffer9::Unlock() { return D3D_OK; }

HRESULT IDirect3DDevice9::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                        D3DFORMAT format, uint32_t pool, IDirect3DTexture9** texture,
                                        void* sharedHandle)
{
    (void)usage;
    (void)sharedHandle;
    if (texture == nullptr)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (Fails(Call::CreateTexture))
        return D3DERR_OUTOFVIDEOMEMORY;
    SoftwareAdapter a = Adapter();
    // Levels of 0 and 1 both give a single level. The format is fixed because SampleTexture reads
    // each texel as a 4-byte ARGB word.
    if (levels > 1 || format != D3DFMT_A8R8G8B8 || width == 0 || height == 0 || width > a.maxTextureWidth ||
        height > a.maxTextureHeight)
        return D3DERR_INVALIDCALL;
    *texture = new IDirect3DTexture9(new IDirect3DSurface9(width, height, format, pool));
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                                             IDirect3DVertexBuffer9** buffer, void* sharedHandle)
{
    (void)usage;
    (void)fvf;
    (void)pool;
    (void)sharedHandle;
    if (buffer == nullptr)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (Fails(Call::CreateVertexBuffer))
        return D3DERR_OUTOFVIDEOMEMORY;
    // A buffer without bytes is refused. This follows the failure hook, so such a call is still
    // counted.
    if (length == 0)
        return D3DERR_INVALIDCALL;
    *buffer = new IDirect3DVertexBuffer9(length);
    return D3D_OK;
}

// Shaders are not run; null, which selects the fixed pipeline, is the one accepted value.
HRESULT IDirect3DDevice9::SetVertexShader(void* shader) { return shader == nullptr ? D3D_OK : D3DERR_INVALIDCALL; }

HRESULT IDirect3DDevice9::SetFVF(uint32_t fvf)
{
    // DrawPrimitive reads one vertex layout: transformed position, diffuse colour and one texture
    // coordinate pair. The format is checked against that and not stored.
    return fvf == (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1) ? D3D_OK : D3DERR_INVALIDCALL;
}

// Keeps the three blend states that DrawPrimitive reads. Other states are accepted without effect.
HRESULT IDirect3DDevice9::SetRenderState(uint32_t state, uint32_t value)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (state == D3DRS_ALPHABLENDENABLE)
        blend_ = value != 0;
    else if (state == D3DRS_SRCBLEND)
        srcBlend_ = value;
    else if (state == D3DRS_DESTBLEND)
        destBlend_ = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value)
{
    (void)type;
    (void)value;
    // The stage settings are not stored: DrawPrimitive multiplies texture and diffuse colour
    // whatever they say.
    return stage == 0 ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT IDirect3DDevice9::SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value)
{
    if (sampler != 0)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    // Only the magnification filter is kept, and DrawPrimitive uses it when shrinking too.
    if (type == D3DSAMP_MAGFILTER)
        magFilter_ = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset,
                                          uint32_t stride)
{
    // The stride must match LabelVertex, since DrawPrimitive copies whole vertices of that type. A
    // null buffer unbinds the stream with any stride.
    if (stream != 0 || (buffer != nullptr && stride != sizeof(LabelVertex)))
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    stream_ = buffer;
    streamOffset_ = offset;
    streamStride_ = stride;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetTexture(uint32_t stage, IDirect3DTexture9* texture)
{
    if (stage != 0)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    // Null is allowed and makes later draws use the vertex colours alone.
    texture_ = texture;
    return D3D_OK;
}

namespace {

float Channel(D3DCOLOR c, int shift) { return float((c >> shift) & 0xFF); }

// A texel by the filter: the nearest one, or the four around the point
// weighted by distance, the texture clamped at its edges.
void SampleTexture(IDirect3DSurface9* t, float u, float v, bool linear, float out[4])
{
    int w = int(t->width()), h = int(t->height());
    auto texel = [&](int x, int y) {
        // Points off the edge repeat the edge texel, so the linear case can ask for neighbours at
        // -1 or w.
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        uint32_t p;
        std::memcpy(&p, t->bits() + int64_t(t->pitch()) * y + x * 4, 4);
        return p;
    };
    // Texel centres lie at half positions, hence the 0.5. With w = 4 and u = 0.5, fx is 1.5: the
    // nearest filter takes texel 2, and the linear one mixes texels 1 and 2 equally.
    float fx = u * float(w) - 0.5f, fy = v * float(h) - 0.5f;
    if (!linear)
    {
        uint32_t p = texel(int(std::floor(fx + 0.5f)), int(std::floor(fy + 0.5f)));
        for (int i = 0; i < 4; i++)
            out[i] = Channel(p, 24 - 8 * i);
        return;
    }
    // floor and not a cast, because fx can be negative near the left edge: -0.25 must give x0 = -1
    // and ax = 0.75. A cast would give 0 and a negative weight.
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    float ax = fx - float(x0), ay = fy - float(y0);
    uint32_t p00 = texel(x0, y0), p10 = texel(x0 + 1, y0), p01 = texel(x0, y0 + 1), p11 = texel(x0 + 1, y0 + 1);
    for (int i = 0; i < 4; i++)
    {
        int shift = 24 - 8 * i;
        // Blends along x in the upper and lower row, then between the two rows along y.
        float top = Channel(p00, shift) * (1 - ax) + Channel(p10, shift) * ax;
        float bottom = Channel(p01, shift) * (1 - ax) + Channel(p11, shift) * ax;
        out[i] = top * (1 - ay) + bottom * ay;
    }
}

// Clamps before converting, since a float outside the range of uint8_t has no defined conversion,
// and rounds halves up.
uint8_t Round255(float v) { return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v + 0.5f)); }

}  // namespace

// Rasterises a triangle fan into the back buffer in software. The vertices are copied out, and
// each triangle is tested pixel by pixel over its bounding box. Covered pixels get the
// interpolated vertex colour, multiplied by the texture if one is set and blended if enabled. It
// needs an open scene and a bound stream.
HRESULT IDirect3DDevice9::DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount)
{
    if (Fails(Call::DrawPrimitive))
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> guard(lock_);
    if (type != D3DPT_TRIANGLEFAN || stream_ == nullptr || !inScene_)
        return D3DERR_INVALIDCALL;
    // A fan of n triangles has n + 2 vertices, so a rectangle drawn as 2 triangles needs 4.
    // Reading past the end of the buffer is refused.
    size_t needed = streamOffset_ + size_t(startVertex + primitiveCount + 2) * sizeof(LabelVertex);
    if (needed > stream_->bytes_.size())
        return D3DERR_INVALIDCALL;
    std::vector<LabelVertex> v(primitiveCount + 2);
    std::memcpy(v.data(), stream_->bytes_.data() + streamOffset_ + startVertex * sizeof(LabelVertex),
                v.size() * sizeof(LabelVertex));
    IDirect3DSurface9* target = backBuffer_;
    IDirect3DSurface9* texture = texture_ != nullptr ? texture_->surface_ : nullptr;
    // One blend pair is supported, source alpha with its inverse. With another pair the drawing
    // goes ahead without blending.
    bool blend = blend_ && srcBlend_ == D3DBLEND_SRCALPHA && destBlend_ == D3DBLEND_INVSRCALPHA;
    for (uint32_t t = 0; t < primitiveCount; t++)
    {
        // Vertex 0 belongs to each triangle of a fan; the other two corners move along by one.
        LabelVertex a = v[0], b = v[t + 1], c = v[t + 2];
        // Twice the signed area. A flat triangle has area 0 and is skipped, since the weights
        // below are divided by it.
        float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (area == 0)
            continue;
        // Either winding is drawn. For (0, 0), (0, 4), (4, 0) the area is -16; swapping b and c
        // makes it 16, so that inside means positive for all three edges.
        if (area < 0)
        {
            std::swap(b, c);
            area = -area;
        }
        // Edge functions with a tie rule, so that the two triangles of a
        // fan sharing an edge never both cover a pixel on it.
        auto edge = [](const LabelVertex& p, const LabelVertex& q, float x, float y) {
            return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
        };
        auto owns = [](const LabelVertex& p, const LabelVertex& q, float e) {
            float dx = q.x - p.x, dy = q.y - p.y;
            // With positive area on a y-down surface, dy < 0 marks a left edge and a level edge
            // with dx > 0 a top edge; these own the pixels exactly on them. Neighbouring triangles
            // run a shared edge in opposite directions, so one of them owns it.
            return e > 0 || (e == 0 && (dy < 0 || (dy == 0 && dx > 0)));
        };
        // The bounding box is cut to the target, so the loops cannot write outside it.
        long x0 = std::max(0L, long(std::floor(std::min({a.x, b.x, c.x}))));
        long y0 = std::max(0L, long(std::floor(std::min({a.y, b.y, c.y}))));
        long x1 = std::min(long(target->width()), long(std::ceil(std::max({a.x, b.x, c.x}))));
        long y1 = std::min(long(target->height()), long(std::ceil(std::max({a.y, b.y, c.y}))));
        for (long y = y0; y < y1; y++)
            for (long x = x0; x < x1; x++)
            {
                // Coverage and interpolation are taken at the pixel's centre.
                float px = float(x) + 0.5f, py = float(y) + 0.5f;
                float ea = edge(b, c, px, py), eb = edge(c, a, px, py), ec = edge(a, b, px, py);
                if (!owns(b, c, ea) || !owns(c, a, eb) || !owns(a, b, ec))
                    continue;
                // Each edge value belongs to the corner opposite that edge. Divided by the area,
                // the three become weights that add up to 1.
                float wa = ea / area, wb = eb / area, wc = ec / area;
                float colour[4];  // a, r, g, b
                for (int i = 0; i < 4; i++)
                {
                    int shift = 24 - 8 * i;
                    colour[i] = Channel(a.diffuse, shift) * wa + Channel(b.diffuse, shift) * wb +
                                Channel(c.diffuse, shift) * wc;
                }
                if (texture != nullptr)
                {
                    float texel[4];
                    SampleTexture(texture, a.u * wa + b.u * wb + c.u * wc, a.v * wa + b.v * wb + c.v * wc,
                                  magFilter_ == D3DTEXF_LINEAR, texel);
                    for (int i = 0; i < 4; i++)
                        colour[i] = colour[i] * texel[i] / 255.0f;
                }
                uint32_t old = ReadPixel(target->pixels_.data(), target->pitch_, target->format_, uint32_t(x),
                                         uint32_t(y));
                uint32_t out = 0xFF000000u;
                // Starts at 1 to leave colour[0], the alpha, as it is while the other channels use
                // it. The written pixel has full alpha in any case.
                for (int i = 1; i < 4; i++)
                {
                    int shift = 24 - 8 * i;
                    float src = colour[i];
                    if (blend)
                        src = src * colour[0] / 255.0f + Channel(old, shift) * (255.0f - colour[0]) / 255.0f;
                    out |= uint32_t(Round255(src)) << shift;
                }
                WritePixel(target->pixels_.data(), target->pitch_, target->format_, uint32_t(x), uint32_t(y), out);
            }
    }
    return D3D_OK;
}

// The adapter ---------------------------------------------------------------

uint32_t IDirect3D9::GetAdapterCount() { return 2; }

// Both adapters answer from the same settings; the adapter number is just echoed back.
HRESULT IDirect3D9::GetDeviceCaps(uint32_t adapter, uint32_t deviceType, D3DCAPS9* caps)
{
    if (caps == nullptr || adapter >= GetAdapterCount())
        return D3DERR_INVALIDCALL;
    SoftwareAdapter a = Adapter();
    *caps = D3DCAPS9{deviceType, adapter, a.presentationIntervals, a.maxTextureWidth, a.maxTextureHeight};
    return D3D_OK;
}

HRESULT IDirect3D9::GetAdapterIdentifier(uint32_t adapter, uint32_t flags, D3DADAPTER_IDENTIFIER9* identifier)
{
    (void)flags;
    if (identifier == nullptr || adapter >= GetAdapterCount())
        return D3DERR_INVALIDCALL;
    SoftwareAdapter a = Adapter();
    // Fields that are not set below read as zero.
    std::memset(identifier, 0, sizeof(*identifier));
    std::strcpy(identifier->Driver, "software");
    std::strcpy(identifier->Description, "Software Direct3D 9 device");
    // The display name is the one field that differs between the two adapters.
    std::strcpy(identifier->DeviceName, adapter == 0 ? "\\\\.\\DISPLAY1" : "\\\\.\\DISPLAY2");
    identifier->VendorId = a.vendorId;
    identifier->DeviceId = a.deviceId;
    return D3D_OK;
}

HRESULT IDirect3D9::GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* mode)
{
    if (mode == nullptr || adapter >= GetAdapterCount())
        return D3DERR_INVALIDCALL;
    SoftwareAdapter a = Adapter();
    *mode = D3DDISPLAYMODE{a.displayWidth, a.displayHeight, a.refreshRate, a.displayFormat};
    return D3D_OK;
}

HRESULT IDirect3D9::CheckDeviceFormat(uint32_t adapter, uint32_t deviceType, D3DFORMAT adapterFormat,
                                      uint32_t usage, uint32_t resourceType, D3DFORMAT checkFormat)
{
    (void)deviceType;
    (void)adapterFormat;
    (void)resourceType;
    if (adapter >= GetAdapterCount())
        return D3DERR_INVALIDCALL;
    SoftwareAdapter a = Adapter();
    // A depth query is answered by the depthFormat setting and for D16 alone. Other usage bits do
    // not affect the answer.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return checkFormat == D3DFMT_D16 && a.depthFormat ? D3D_OK : D3DERR_NOTAVAILABLE;
    return IsSurfaceFormat(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D9::CheckDepthStencilMatch(uint32_t adapter, uint32_t deviceType, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat)
{
    (void)deviceType;
    (void)adapterFormat;
    (void)renderTargetFormat;
    if (adapter >= GetAdapterCount())
        return D3DERR_INVALIDCALL;
    SoftwareAdapter a = Adapter();
    // A setting apart from depthFormat, so D16 can be offered as a format and still fail to match.
    return depthStencilFormat == D3DFMT_D16 && a.depthMatch ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D9::CheckDeviceFormatConversion(uint32_t adapter, uint32_t deviceType, D3DFORMAT sourceFormat,
                                                D3DFORMAT targetFormat)
{
    (void)deviceType;
    if (adapter >= GetAdapterCount())
        return D3DERR_INVALIDCALL;
    SoftwareAdapter a = Adapter();
    // The targets are the RGB formats WritePixel can store.
    if (targetFormat != D3DFMT_X8R8G8B8 && targetFormat != D3DFMT_A8R8G8B8 && targetFormat != D3DFMT_R5G6B5)
        return D3DERR_NOTAVAILABLE;
    if (sourceFormat == D3DFMT_UYVY)
        return a.convertsUyvy ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (sourceFormat == D3DFMT_YUY2)
        return a.convertsYuy2 ? D3D_OK : D3DERR_NOTAVAILABLE;
    return IsSurfaceFormat(sourceFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D9::CreateDevice(uint32_t adapter, uint32_t deviceType, win::HWND focusWindow,
                                 uint32_t behaviourFlags, D3DPRESENT_PARAMETERS* parameters,
                                 IDirect3DDevice9** device)
{
    (void)behaviourFlags;
    if (device == nullptr)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (Fails(Call::CreateDevice))
        return D3DERR_OUTOFVIDEOMEMORY;
    if (parameters == nullptr || adapter >= GetAdapterCount() || deviceType != D3DDEVTYPE_HAL)
        return D3DERR_INVALIDCALL;
    // Works on a copy, so filling in the window below does not alter the caller's structure.
    D3DPRESENT_PARAMETERS p = *parameters;
    if (p.hDeviceWindow == nullptr)
        p.hDeviceWindow = focusWindow;
    SoftwareAdapter a = Adapter();
    // The back buffer must be an RGB format, since drawing and clearing go through WritePixel, and
    // the window must exist by now.
    if (!win::IsWindow(p.hDeviceWindow) || p.BackBufferWidth == 0 || p.BackBufferHeight == 0 ||
        p.BackBufferWidth > a.maxTextureWidth || p.BackBufferHeight > a.maxTextureHeight ||
        !IsSurfaceFormat(p.BackBufferFormat) || IsPackedYuv(p.BackBufferFormat))
        return D3DERR_INVALIDCALL;
    // Read in a scope of its own so the lock is free again before the constructors below, which
    // take it themselves. This generation places the device after any loss already announced.
    uint64_t generation;
    {
        Hooks& h = GetHooks();
        std::lock_guard<std::mutex> guard(h.lock);
        generation = h.generation;
    }
    IDirect3DDevice9* made = new IDirect3DDevice9(p, a.refreshRate, generation);
    // The device holds one reference on its back buffer; GetBackBuffer
    // hands out more.
    made->backBuffer_ = new IDirect3DSurface9(p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat,
                                              D3DPOOL_DEFAULT);
    *device = made;
    return D3D_OK;
}

IDirect3D9* Direct3DCreate9(uint32_t sdkVersion)
{
    // A wrong version returns before the hook runs, so it is neither counted nor does it use up a
    // pending failure.
    if (sdkVersion != D3D_SDK_VERSION || Fails(Call::Create))
        return nullptr;
    return new IDirect3D9();
}

// Error texts ---------------------------------------------------------------

namespace {

struct ErrorText
{
    HRESULT code;
    const char* name;
    const char* description;
};

const ErrorText kErrorTexts[] = {
    {D3D_OK, "S_OK", "The function completed successfully"},
    {D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT", "Wrong texture format"},
    {D3DERR_NOTFOUND, "D3DERR_NOTFOUND", "Not found"},
    {D3DERR_MOREDATA, "D3DERR_MOREDATA", "More data"},
    {D3DERR_DEVICELOST, "D3DERR_DEVICELOST", "Device lost"},
    {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET", "Device not reset"},
    {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE", "Not available"},
    {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY", "Out of video memory"},
    {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL", "Invalid call"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Ran out of memory"},
    {E_FAIL, "E_FAIL", "Unspecified error"},
};

// Searches the table from the top and returns null for a code that is not listed; both callers
// turn that into a fixed text.
const ErrorText* FindError(HRESULT result)
{
    for (const ErrorText& e : kErrorTexts)
        if (e.code == result)
            return &e;
    return nullptr;
}

}  // namespace

// The result is a static string: it is not null and must not be freed.
const char* DXGetErrorStringA(HRESULT result)
{
    const ErrorText* e = FindError(result);
    return e != nullptr ? e->name : "Unknown";
}

const char* DXGetErrorDescriptionA(HRESULT result)
{
    const ErrorText* e = FindError(result);
    return e != nullptr ? e->description : "n/a";
}

// Test hooks ----------------------------------------------------------------

void SetSoftwareAdapterForTesting(const SoftwareAdapter& adapter)
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    // Takes effect on the next call that asks for the adapter. Devices already made keep the
    // refresh rate they were given.
    h.adapter = adapter;
}

SoftwareAdapter GetSoftwareAdapterForTesting() { return Adapter(); }

void SetDeviceStateForTesting(HRESULT state)
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.lostState = state;
    // A loss covers all devices made so far: each one raises the generation, so devices made after
    // an earlier loss are caught too. D3D_OK sets the limit to 0 and leaves the generation where
    // it is.
    h.lostBefore = state == D3D_OK ? 0 : ++h.generation;
}

void FailCallsForTesting(Call call, int count)
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    // Replaces what was pending and does not add to it, so 0 cancels failures not yet used.
    h.failures[size_t(call)] = count;
}

uint64_t CountCallsForTesting(Call call)
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.counts[size_t(call)];
}

// Returns settings, failures and call counts to their start. The counts of living devices and
// surfaces stay, because destructors still to come will lower them. The generation stays too, or a
// device from a later generation would miss the next loss. The raster clock is also kept.
void ResetForTesting()
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.adapter = SoftwareAdapter{};
    h.failures.fill(0);
    h.counts.fill(0);
    h.lostBefore = 0;
    h.lostState = D3D_OK;
}

// Devices alive now, not those created in total; ResetForTesting does not change it.
size_t CountDevicesForTesting()
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.devices;
}

size_t CountSurfacesForTesting()
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.surfaces;
}

// An empty function brings back the steady clock. The clock must return nanoseconds, since
// GetRasterStatus measures it against a period in nanoseconds.
void SetRasterClock(std::function<int64_t()> clock)
{
    Hooks& h = GetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.clock = std::move(clock);
}

}  // namespace gfx
