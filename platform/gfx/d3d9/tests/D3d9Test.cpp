// The software Direct3D 9 device: adapter checks, surfaces and blits,
// Present into the client image, the device-state and failure hooks, the
// raster status and the error texts.
#include "gfx/D3d9.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gdi/ClientImage.h"
#include "gdi/Font.h"
#include "win/Window.h"

namespace {

// Each test starts with a 64 x 48 popup window and an IDirect3D9 object, and gets a device only if
// it calls MakeDevice. TearDown gives these back and then expects the device and surface counts to
// be zero, so a test must release whatever it created or fetched itself, or it fails there even if
// its own checks passed.
class D3d9Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hooks used below act on the whole module and not on one object. The adapter test,
        // for example, leaves its altered settings in place, so the reset has to come before
        // anything is created.
        gfx::ResetForTesting();
        // The class registration outlives the fixture object, which is made anew for each test,
        // hence the static flag. It is set after the assertion, so a failed registration is tried
        // again by the next test.
        static bool registered = false;
        if (!registered)
        {
            win::WNDCLASSA c{};
            c.lpfnWndProc = win::DefWindowProcA;
            c.lpszClassName = "D3d9TestWindow";
            ASSERT_NE(win::RegisterClassA(&c), 0);
            registered = true;
        }
        window_ = win::CreateWindowExA(0, "D3d9TestWindow", "d3d9", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 64, 48,
                                       nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        d3d_ = gfx::Direct3DCreate9(gfx::D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
    }
    // The counts come last because they can reach zero only once the device has been released. A
    // null device_ is normal here: a test may make no device, or may expect its creation to be
    // refused.
    void TearDown() override
    {
        if (device_ != nullptr)
            device_->Release();
        d3d_->Release();
        win::DestroyWindow(window_);
        // The raster test installs a lambda that refers to one of its own local variables. That
        // variable is gone by now, so the clock must be dropped before a later test can read it.
        gfx::SetRasterClock(nullptr);
        EXPECT_EQ(gfx::CountDevicesForTesting(), 0u);
        EXPECT_EQ(gfx::CountSurfacesForTesting(), 0u);
    }
    // Returns the result code instead of asserting, so that a test can also expect a refusal. The
    // back buffer takes the given size whatever the window measures, which is how Present comes to
    // stretch. The new pointer overwrites device_ without releasing the old one, so a test that
    // makes a second device must save the first.
    gfx::HRESULT MakeDevice(uint32_t width, uint32_t height)
    {
        gfx::D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = width;
        p.BackBufferHeight = height;
        p.BackBufferFormat = gfx::D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = gfx::D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = window_;
        p.Windowed = 1;
        // Direct3D 9 refuses to lock a back buffer made without the lockable flag, and the device
        // context test locks it.
        p.Flags = gfx::D3DPRESENTFLAG_LOCKABLE_BACKBUFFER | gfx::D3DPRESENTFLAG_VIDEO;
        p.PresentationInterval = gfx::D3DPRESENT_INTERVAL_ONE;
        return d3d_->CreateDevice(0, gfx::D3DDEVTYPE_HAL, window_,
                                  gfx::D3DCREATE_SOFTWARE_VERTEXPROCESSING | gfx::D3DCREATE_MULTITHREADED, &p,
                                  &device_);
    }
    win::HWND window_ = nullptr;
    gfx::IDirect3D9* d3d_ = nullptr;
    gfx::IDirect3DDevice9* device_ = nullptr;
};

// Reads one pixel of a four-byte format straight from the surface memory, without a lock, so it
// also works between draw calls. The top byte is masked off because it carries no colour in
// X8R8G8B8: 0xFF0A141E comes back as 0x0A141E. Coordinates are not checked against the surface
// size.
uint32_t Pixel(gfx::IDirect3DSurface9* s, uint32_t x, uint32_t y)
{
    uint32_t p;
    // The pitch is the byte distance between rows and may exceed width * 4, so the row offset has
    // to use it. The cast makes that product 64 bits wide.
    std::memcpy(&p, s->bits() + int64_t(s->pitch()) * y + x * 4, 4);
    return p & 0xFFFFFFu;
}

TEST_F(D3d9Test, AdapterAnswersFromItsTestSettings)
{
    EXPECT_EQ(gfx::Direct3DCreate9(0x1234), nullptr);
    gfx::D3DCAPS9 caps;
    ASSERT_EQ(d3d_->GetDeviceCaps(0, gfx::D3DDEVTYPE_HAL, &caps), gfx::D3D_OK);
    EXPECT_EQ(caps.MaxTextureWidth, 8192u);
    gfx::D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), gfx::D3D_OK);
    EXPECT_EQ(mode.Format, gfx::D3DFMT_X8R8G8B8);
    EXPECT_EQ(d3d_->CheckDeviceFormatConversion(0, 1, gfx::D3DFMT_UYVY, gfx::D3DFMT_X8R8G8B8), gfx::D3D_OK);

    // d3d_ already exists at this point, yet its answers are expected to change, so the settings
    // must be looked up at each query and not captured when the object is made.
    gfx::SoftwareAdapter a;
    a.convertsUyvy = false;
    a.depthFormat = false;
    a.displayFormat = gfx::D3DFMT_R5G6B5;
    a.maxTextureWidth = 1024;
    gfx::SetSoftwareAdapterForTesting(a);
    EXPECT_EQ(d3d_->CheckDeviceFormatConversion(0, 1, gfx::D3DFMT_UYVY, gfx::D3DFMT_X8R8G8B8),
              gfx::D3DERR_NOTAVAILABLE);
    // Turning off UYVY must leave the other packed format convertible.
    EXPECT_EQ(d3d_->CheckDeviceFormatConversion(0, 1, gfx::D3DFMT_YUY2, gfx::D3DFMT_X8R8G8B8), gfx::D3D_OK);
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, 1, gfx::D3DFMT_X8R8G8B8, gfx::D3DUSAGE_DEPTHSTENCIL, gfx::D3DRTYPE_SURFACE,
                                      gfx::D3DFMT_D16),
              gfx::D3DERR_NOTAVAILABLE);
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), gfx::D3D_OK);
    EXPECT_EQ(mode.Format, gfx::D3DFMT_R5G6B5);
    // The width is twice the limit of 1024 set above. The pointer must stay null after the
    // refusal, since TearDown releases any device_ that is not null.
    EXPECT_EQ(MakeDevice(2048, 16), gfx::D3DERR_INVALIDCALL);
    EXPECT_EQ(device_, nullptr);
}

// The packed samples of three BT.601 colours (white, black, red), each a
// pixel pair, stretched to twice their size: the integer conversion of the
// engine gives (254, 254, 254), black and (253, 0, 0).
TEST_F(D3d9Test, StretchConvertsPackedYuvWithBt601Arithmetic)
{
    // The 6 x 1 source fills 12 x 2 pixels, so each source pixel covers a 2 x 2 block and each
    // pair four columns. That is why x / 4 selects the expected colour: columns 0 to 3 are white,
    // 4 to 7 black, 8 to 11 red.
    ASSERT_EQ(MakeDevice(12, 2), gfx::D3D_OK);
    const uint32_t expected[3] = {0xFEFEFE, 0x000000, 0xFD0000};
    // Both rows hold the same samples, in the order U Y V Y for UYVY and Y U Y V for YUY2, so one
    // list of expected colours serves both. White has Y = 235, and 1.164 * (235 - 16) is 254.9;
    // the expected 254 therefore pins the truncation, and a conversion that rounds would fail.
    struct Case
    {
        gfx::D3DFORMAT format;
        uint8_t bytes[12];
    } cases[] = {
        {gfx::D3DFMT_UYVY, {128, 235, 128, 235, 128, 16, 128, 16, 90, 81, 240, 81}},
        {gfx::D3DFMT_YUY2, {235, 128, 235, 128, 16, 128, 16, 128, 81, 90, 81, 240}},
    };
    for (const Case& c : cases)
    {
        // The samples take the usual route of a video frame: written into a system memory surface,
        // copied by UpdateSurface to one in the default pool, then converted and scaled by
        // StretchRect. UpdateSurface requires exactly this pair of pools.
        gfx::IDirect3DSurface9 *system = nullptr, *video = nullptr, *back = nullptr;
        ASSERT_EQ(device_->CreateOffscreenPlainSurface(6, 1, c.format, gfx::D3DPOOL_SYSTEMMEM, &system, nullptr),
                  gfx::D3D_OK);
        ASSERT_EQ(device_->CreateOffscreenPlainSurface(6, 1, c.format, gfx::D3DPOOL_DEFAULT, &video, nullptr),
                  gfx::D3D_OK);
        gfx::D3DLOCKED_RECT locked;
        ASSERT_EQ(system->LockRect(&locked, nullptr, gfx::D3DLOCK_NOSYSLOCK), gfx::D3D_OK);
        EXPECT_EQ(system->LockRect(&locked, nullptr, 0), gfx::D3DERR_INVALIDCALL);  // already locked
        // A single copy is enough because there is one row of 6 pixels at 2 bytes each. With more
        // rows, each would have to start at a multiple of the locked pitch.
        std::memcpy(locked.pBits, c.bytes, sizeof(c.bytes));
        ASSERT_EQ(system->UnlockRect(), gfx::D3D_OK);
        ASSERT_EQ(device_->UpdateSurface(system, nullptr, video, nullptr), gfx::D3D_OK);
        ASSERT_EQ(device_->GetBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, &back), gfx::D3D_OK);
        ASSERT_EQ(device_->StretchRect(video, nullptr, back, nullptr, gfx::D3DTEXF_NONE), gfx::D3D_OK);
        for (uint32_t x = 0; x < 12; x++)
            for (uint32_t y = 0; y < 2; y++)
                EXPECT_EQ(Pixel(back, x, y), expected[x / 4]) << x << "," << y << " format " << c.format;
        // GetBackBuffer adds a reference, so the back buffer is released in each pass just like
        // the two surfaces created here.
        back->Release();
        video->Release();
        system->Release();
    }
}

TEST_F(D3d9Test, PresentStretchesTheBackBufferIntoTheClientImage)
{
    // Stretched to the 64 x 48 client area, each back buffer pixel covers 16 x 24 image pixels.
    ASSERT_EQ(MakeDevice(4, 2), gfx::D3D_OK);
    ASSERT_EQ(device_->BeginScene(), gfx::D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, gfx::D3DCOLOR_ARGB(255, 10, 20, 30), 1, 0),
              gfx::D3D_OK);
    // The right and bottom edges are exclusive, so this covers columns 2 and 3 in both rows. After
    // the stretch the colours meet between image columns 31 and 32, which is where the checks
    // below look.
    win::RECT right{2, 0, 4, 2};
    ASSERT_EQ(device_->Clear(1, &right, gfx::D3DCLEAR_TARGET, gfx::D3DCOLOR_ARGB(255, 200, 0, 0), 1, 0),
              gfx::D3D_OK);
    ASSERT_EQ(device_->EndScene(), gfx::D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), gfx::D3D_OK);
    auto image = gdi::GetWindowClientImage(window_);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 64);
    EXPECT_EQ(image->at(0, 0), 0xFF0A141Eu);
    EXPECT_EQ(image->at(31, 47), 0xFF0A141Eu);
    EXPECT_EQ(image->at(32, 0), 0xFFC80000u);
    EXPECT_EQ(image->at(63, 47), 0xFFC80000u);

    // Into a rectangle partly outside the client area: the rest is cut.
    win::RECT d{48, 40, 80, 56};
    // The target is 32 x 16, so each back buffer pixel covers 8 x 8. Its visible part, 16 x 8,
    // shows just columns 0 and 1 of the top row, all in the first colour. Squeezing the picture
    // into the visible part would put red at (63, 47), and that whole area was red after the first
    // Present.
    ASSERT_EQ(device_->Present(nullptr, &d, nullptr, nullptr), gfx::D3D_OK);
    image = gdi::GetWindowClientImage(window_);
    EXPECT_EQ(image->at(48, 40), 0xFF0A141Eu);
    EXPECT_EQ(image->at(63, 47), 0xFF0A141Eu);
}

TEST_F(D3d9Test, LostDevicesAndFailedCallsReportTheirCodes)
{
    ASSERT_EQ(MakeDevice(4, 2), gfx::D3D_OK);
    // The state applies to devices that already exist. One made afterwards starts out working, and
    // setting D3D_OK brings the lost one back.
    gfx::SetDeviceStateForTesting(gfx::D3DERR_DEVICELOST);
    EXPECT_EQ(device_->TestCooperativeLevel(), gfx::D3DERR_DEVICELOST);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), gfx::D3DERR_DEVICELOST);
    // MakeDevice is about to overwrite device_, so the lost device is kept here and released by
    // hand, while TearDown takes care of the new one.
    gfx::IDirect3DDevice9* second = device_;
    device_ = nullptr;
    ASSERT_EQ(MakeDevice(4, 2), gfx::D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), gfx::D3D_OK);  // made after the loss
    gfx::SetDeviceStateForTesting(gfx::D3D_OK);
    EXPECT_EQ(second->TestCooperativeLevel(), gfx::D3D_OK);
    second->Release();

    // The number says how many of the coming calls fail: the first BeginScene is refused and the
    // second succeeds. The call counter includes the refused one, hence 2.
    gfx::FailCallsForTesting(gfx::Call::BeginScene, 1);
    EXPECT_EQ(device_->BeginScene(), gfx::D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->BeginScene(), gfx::D3D_OK);
    EXPECT_EQ(device_->EndScene(), gfx::D3D_OK);
    EXPECT_EQ(gfx::CountCallsForTesting(gfx::Call::BeginScene), 2u);
    gfx::IDirect3DSurface9* s = nullptr;
    // A failed creation must leave the output pointer null, so there is nothing to release
    // afterwards.
    gfx::FailCallsForTesting(gfx::Call::CreateSurface, 1);
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(4, 2, gfx::D3DFMT_UYVY, gfx::D3DPOOL_DEFAULT, &s, nullptr),
              gfx::D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(s, nullptr);
    // Odd widths cannot hold pixel pairs.
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(3, 2, gfx::D3DFMT_UYVY, gfx::D3DPOOL_DEFAULT, &s, nullptr),
              gfx::D3DERR_INVALIDCALL);
}

// Text drawn through the back buffer's device context lands in its pixels;
// the surface is locked while the context is out.
TEST_F(D3d9Test, BackBufferDeviceContextDrawsTextIntoItsPixels)
{
    ASSERT_EQ(MakeDevice(32, 24), gfx::D3D_OK);
    gfx::IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, 0, 0, &back), gfx::D3D_OK);
    win::HDC dc = nullptr;
    ASSERT_EQ(back->GetDC(&dc), gfx::D3D_OK);
    gfx::D3DLOCKED_RECT locked{};
    // While the context is out, both a lock and a second context are refused.
    EXPECT_EQ(back->LockRect(&locked, nullptr, 0), gfx::D3DERR_INVALIDCALL);
    win::HDC second = nullptr;
    EXPECT_EQ(back->GetDC(&second), gfx::D3DERR_INVALIDCALL);
    gdi::HFONT font = gdi::CreateFontW(20, 0, 0, 0, gdi::FW_NORMAL, 0, 0, 0, gdi::DEFAULT_CHARSET,
                                       gdi::OUT_DEFAULT_PRECIS, gdi::CLIP_DEFAULT_PRECIS, gdi::DEFAULT_QUALITY,
                                       gdi::DEFAULT_PITCH, nullptr);
    ASSERT_NE(font, nullptr);
    win::SelectObject(dc, font);
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    // A COLORREF keeps red in its low byte and blue in the third, the reverse of the surface's
    // order, so this value reads back as 0x0000FF.
    gdi::SetTextColor(dc, 0x00FF0000);  // blue as a COLORREF
    // A full block fills its character cell, so a pixel well inside it is covered whatever the
    // font's exact metrics. The text starts at x = 4: (8, 10) is inside, and (0, 10) lies to the
    // left and stays black.
    const char16_t text[] = u"\u2588";
    EXPECT_TRUE(gdi::ExtTextOutW(dc, 4, 0, 0, nullptr, text, 1, nullptr));
    // Handing back the wrong context is refused and leaves the real one out, as the successful
    // release on the next line shows. A second release of the same context is refused too.
    EXPECT_EQ(back->ReleaseDC(nullptr), gfx::D3DERR_INVALIDCALL);
    EXPECT_EQ(back->ReleaseDC(dc), gfx::D3D_OK);
    EXPECT_EQ(back->ReleaseDC(dc), gfx::D3DERR_INVALIDCALL);
    EXPECT_EQ(Pixel(back, 8, 10), 0x0000FFu);
    EXPECT_EQ(Pixel(back, 0, 10), 0u);
    EXPECT_EQ(back->LockRect(&locked, nullptr, 0), gfx::D3D_OK);
    EXPECT_EQ(back->UnlockRect(), gfx::D3D_OK);
    gdi::DeleteObject(font);

    // A GetDC that fails must not leave the surface marked as in use, because the same surface has
    // to hand out a context again below.
    gfx::FailCallsForTesting(gfx::Call::GetDC, 1);
    EXPECT_EQ(back->GetDC(&dc), gfx::D3DERR_INVALIDCALL);
    // Packed YUV surfaces have no device context.
    gfx::IDirect3DSurface9* yuv = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 2, gfx::D3DFMT_UYVY, gfx::D3DPOOL_DEFAULT, &yuv, nullptr),
              gfx::D3D_OK);
    EXPECT_EQ(yuv->GetDC(&dc), gfx::D3DERR_INVALIDCALL);
    yuv->Release();
    // A context left out goes with its surface.
    ASSERT_EQ(back->GetDC(&dc), gfx::D3D_OK);
    back->Release();
}

TEST_F(D3d9Test, RasterIsInTheBlankForTheLastTwentiethOfEachPeriod)
{
    ASSERT_EQ(MakeDevice(4, 1000), gfx::D3D_OK);  // 60 Hz: a period of 16,666,666 ns
    int64_t now = 0;
    // The lambda holds a reference, so assigning to now in the loop moves the device's time
    // without installing a new clock.
    gfx::SetRasterClock([&now] { return now; });
    struct Case
    {
        int64_t time;
        int32_t inBlank;
        uint32_t scanLine;
    } cases[] = {
        {0, 0, 0},
        {8333333, 0, 500},
        {15833332, 0, 949},
        {15833333, 1, 0},
        {16666665, 1, 0},
        {16666666, 0, 0},
    };
    for (const Case& c : cases)
    {
        now = c.time;
        gfx::D3DRASTER_STATUS status;
        ASSERT_EQ(device_->GetRasterStatus(0, &status), gfx::D3D_OK);
        EXPECT_EQ(status.InVBlank, c.inBlank) << c.time;
        EXPECT_EQ(status.ScanLine, c.scanLine) << c.time;
    }
}

// A quad as a four-vertex fan: every pixel is blended exactly once, the
// shared diagonal included; a texture is modulated by the diffuse colour.
TEST_F(D3d9Test, FansBlendEachPixelOnceAndModulateTheirTexture)
{
    ASSERT_EQ(MakeDevice(8, 6), gfx::D3D_OK);
    ASSERT_EQ(device_->BeginScene(), gfx::D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, gfx::D3DCOLOR_ARGB(255, 0, 0, 200), 1, 0), gfx::D3D_OK);
    gfx::IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(gfx::LabelVertex), 0, 0, gfx::D3DPOOL_DEFAULT, &vb, nullptr),
              gfx::D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), gfx::D3D_OK);
    gfx::D3DCOLOR red = gfx::D3DCOLOR_ARGB(128, 255, 0, 0);
    // The fields are x, y, z, rhw, diffuse colour, u and v, the order that the FVF below declares.
    // XYZRHW positions are already in pixels. The fan gives triangles 0-1-2 and 0-2-3, which share
    // the edge from (0, 0) to (6, 6); a pixel blended by both would show about 192 red instead of
    // 128.
    gfx::LabelVertex quad[4] = {{0, 0, 0, 1, red, 0, 0}, {6, 0, 0, 1, red, 1, 0}, {6, 6, 0, 1, red, 1, 1},
                                {0, 6, 0, 1, red, 0, 1}};
    std::memcpy(data, quad, sizeof(quad));
    vb->Unlock();
    ASSERT_EQ(device_->SetFVF(gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE | gfx::D3DFVF_TEX1), gfx::D3D_OK);
    device_->SetRenderState(gfx::D3DRS_ALPHABLENDENABLE, 1);
    device_->SetRenderState(gfx::D3DRS_SRCBLEND, gfx::D3DBLEND_SRCALPHA);
    device_->SetRenderState(gfx::D3DRS_DESTBLEND, gfx::D3DBLEND_INVSRCALPHA);
    ASSERT_EQ(device_->SetStreamSource(0, vb, 0, sizeof(gfx::LabelVertex)), gfx::D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(gfx::D3DPT_TRIANGLEFAN, 0, 2), gfx::D3D_OK);
    gfx::IDirect3DSurface9* back = nullptr;
    // The pixels are read while the scene is still open, so drawing has to take effect at the call
    // and not at EndScene.
    ASSERT_EQ(device_->GetBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, &back), gfx::D3D_OK);
    // 255 * 128/255 = 128 red; 200 * 127/255 = 99.6 blue.
    for (uint32_t y = 0; y < 6; y++)
        for (uint32_t x = 0; x < 8; x++)
            EXPECT_EQ(Pixel(back, x, y), x < 6 ? 0x800064u : 0x0000C8u) << x << "," << y;

    // A 2 x 1 texture (white, half-transparent green) over the left half,
    // modulated by an opaque grey diffuse colour, sampled at texel centres.
    gfx::IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(2, 1, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &texture, nullptr),
              gfx::D3D_OK);
    gfx::D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), gfx::D3D_OK);
    uint32_t texels[2] = {0xFFFFFFFFu, 0x8000FF00u};
    std::memcpy(locked.pBits, texels, sizeof(texels));
    texture->UnlockRect(0);
    gfx::D3DCOLOR grey = gfx::D3DCOLOR_ARGB(255, 128, 128, 128);
    // Two pixels by one, over the quad already drawn. The stream source, FVF and blend states are
    // still set from the first draw, so refilling the buffer is enough.
    gfx::LabelVertex left[4] = {{0, 0, 0, 1, grey, 0, 0}, {2, 0, 0, 1, grey, 1, 0}, {2, 1, 0, 1, grey, 1, 1},
                                {0, 1, 0, 1, grey, 0, 1}};
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), gfx::D3D_OK);
    std::memcpy(data, left, sizeof(left));
    vb->Unlock();
    ASSERT_EQ(device_->SetTexture(0, texture), gfx::D3D_OK);
    // Modulation gives white * 128 / 255 = 128 at full alpha, which replaces pixel 0 outright.
    // Pixel 1 keeps the texel's alpha of 128 and so mixes with the quad below.
    ASSERT_EQ(device_->DrawPrimitive(gfx::D3DPT_TRIANGLEFAN, 0, 2), gfx::D3D_OK);
    EXPECT_EQ(Pixel(back, 0, 0), 0x808080u);
    // Green 128 at alpha 128 over (128, 0, 100): 64 + 0, 0 + 64.2, 0 + 50.
    EXPECT_EQ(Pixel(back, 1, 0), 0x404032u);
    // The device holds a reference to a bound texture, so it is unbound before the test gives up
    // its own.
    device_->SetTexture(0, nullptr);
    device_->EndScene();
    texture->Release();
    vb->Release();
    back->Release();
}

// A plain TEST, since the lookups need neither window nor device. Unknown codes must yield fixed
// texts, not null, so that a caller can print the result unchecked.
TEST(D3d9ErrorText, NamesAndDescriptionsComeFromOneTable)
{
    EXPECT_STREQ(gfx::DXGetErrorStringA(gfx::D3DERR_DEVICELOST), "D3DERR_DEVICELOST");
    EXPECT_STREQ(gfx::DXGetErrorDescriptionA(gfx::D3DERR_DEVICELOST), "Device lost");
    EXPECT_STREQ(gfx::DXGetErrorStringA(gfx::D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
    EXPECT_STREQ(gfx::DXGetErrorStringA(0x12345), "Unknown");
    EXPECT_STREQ(gfx::DXGetErrorDescriptionA(0x12345), "n/a");
}

}  // namespace
