// The Direct3D renderer on the software device: device life (hidden
// windows, resizes through the factory, failed builds, lost devices, the
// adapter checks), the soft vsync, and the presented pictures of both
// methods read back from the window's client image.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "ZelDirectXRenderer.h"
#include "ZelRandom.h"
#include "ZelSceneText.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelVideoTestSupport.h"
#include "ZelCoreTestSupport.h"
#include "ZelWindow.h"
#include "ZelWindowLabel.h"
#include "ZelYuv420Image.h"
#include "gdi/Bitmap.h"
#include "gdi/ClientImage.h"
#include "gdi/Font.h"
#include "gfx/D3d9.h"
#include "win/Display.h"
#include "win/Window.h"

namespace {

// The factory's random delay is drawn just before each build. The test's
// source gives a delay of 0 and, while the gate is closed, holds the
// factory thread there: the build is requested but not done until the test
// opens the gate.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    int held = 0;  // builds waiting at the gate

    void Close()
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
    }
    // Waits for a build to arrive, then lets it go.
    void PassOne()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return held > 0; });
        closed = false;
        changed.notify_all();
    }
    void Enter()
    {
        std::unique_lock<std::mutex> guard(lock);
        held++;
        changed.notify_all();
        changed.wait(guard, [this] { return !closed; });
        held--;
    }
};
Gate g_gate;

ZelBool FixedDelayBytes(ZelRandomSource *, void *buffer, ZelUint32 count)
{
    g_gate.Enter();
    std::memset(buffer, 0, count);
    return ZEL_TRUE;
}
const ZelRandomSourceOps kFixedOps = {FixedDelayBytes};
ZelRandomSource g_fixed = {&kFixedOps};

win::HWND Hwnd(ZelWindow *w) { return static_cast<win::HWND>(w->hwnd); }

ZelInt32 State(ZelDirectXRenderer *r) { return __atomic_load_n(&r->request.state, __ATOMIC_ACQUIRE); }

// Waits until the factory has put the request in the state.
void WaitForState(ZelDirectXRenderer *r, ZelInt32 state)
{
    while (State(r) != state)
        std::this_thread::yield();
}

// The old device a swap hands back is released by the factory; this waits
// until it is gone (the renderer may already have taken note: idle).
void WaitForRelease(ZelDirectXRenderer *r)
{
    while (State(r) == ZEL_DEVICE_REQUEST_RELEASE)
        std::this_thread::yield();
}

// BT.601 studio range to RGB in the engine's integer steps.
ZelUint32 Bt601(int y, int u, int v)
{
    auto sat = [](int x) { return (ZelUint32)(x < 0 ? 0 : x > 255 ? 255 : x); };
    int yc = (y * 149) >> 7;
    return 0xFF000000u | (sat(yc + ((v * 204) >> 7) - 223) << 16) |
           (sat(yc + 135 - ((u * 25 + v * 52) >> 6)) << 8) | sat(yc + ((u * 129) >> 6) - 277);
}

// Eight vertical bars of the BT.601 colour-bar samples.
const int kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                         {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

void FillBars(ZelYuv420Image *image)
{
    ZelUint32 w = ZelYuv420ImageGetWidth(image), h = ZelYuv420ImageGetHeight(image);
    for (ZelUint32 y = 0; y < h; y++)
        for (ZelUint32 x = 0; x < w; x++)
            ZelYuv420ImageGetY(image)[y * ZelYuv420ImageGetYPitch(image) + x] = (ZelUint8)kBars[x * 8 / w][0];
    for (ZelUint32 y = 0; y < h / 2; y++)
        for (ZelUint32 x = 0; x < w / 2; x++)
        {
            ZelYuv420ImageGetU(image)[y * ZelYuv420ImageGetUPitch(image) + x] = (ZelUint8)kBars[x * 16 / w][1];
            ZelYuv420ImageGetV(image)[y * ZelYuv420ImageGetVPitch(image) + x] = (ZelUint8)kBars[x * 16 / w][2];
        }
}

void FillRandom(ZelYuv420Image *image, std::mt19937 &rng)
{
    ZelUint32 w = ZelYuv420ImageGetWidth(image), h = ZelYuv420ImageGetHeight(image);
    for (ZelUint32 y = 0; y < h; y++)
        for (ZelUint32 x = 0; x < w; x++)
            ZelYuv420ImageGetY(image)[y * ZelYuv420ImageGetYPitch(image) + x] = (ZelUint8)rng();
    for (ZelUint32 y = 0; y < h / 2; y++)
        for (ZelUint32 x = 0; x < w / 2; x++)
        {
            ZelYuv420ImageGetU(image)[y * ZelYuv420ImageGetUPitch(image) + x] = (ZelUint8)rng();
            ZelYuv420ImageGetV(image)[y * ZelYuv420ImageGetVPitch(image) + x] = (ZelUint8)rng();
        }
}

struct Picture
{
    ZelYuv420Image image;
    Picture(ZelUint32 w, ZelUint32 h)
    {
        EXPECT_NE(ZelYuv420ImageConstruct(&image, w, h, nullptr, ZelAllocatorGetDefault()), nullptr);
    }
    ~Picture() { ZelYuv420ImageDestruct(&image); }
};

// Saves what the window shows as PNG beside the test and reads it back, so
// the picture compared is the one a person would look at.
gdi::Bitmap SavedClientImage(ZelWindow *w, const char *file)
{
    auto image = gdi::GetWindowClientImage(Hwnd(w));
    EXPECT_TRUE(image.has_value());
    if (!image)
        return gdi::Bitmap{};
    auto png = gdi::EncodeImage(*image, gdi::ImageEncoders()[0].clsid);
    EXPECT_TRUE(png.has_value());
    FILE *f = std::fopen(file, "wb");
    if (f != nullptr)
    {
        std::fwrite(png->data(), 1, png->size(), f);
        std::fclose(f);
    }
    auto decoded = gdi::DecodeImage(std::span<const uint8_t>((const uint8_t *)png->data(), png->size()));
    EXPECT_TRUE(decoded.has_value());
    return decoded ? *decoded : gdi::Bitmap{};
}

class DirectXRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win::ResetMonitorsForTesting();
        gfx::ResetForTesting();
        ASSERT_TRUE(ZelUiInitialize());
        ZelDirectXDeviceFactorySetRandomSource(&g_fixed);
    }
    void TearDown() override
    {
        for (ZelWindow *w : windows_)
        {
            ZelWindowDestruct(w);
            delete w;
        }
        ZelDirectXDeviceFactorySetRandomSource(nullptr);
        ZelUiUninitialize();
        EXPECT_EQ(gfx::CountDevicesForTesting(), 0u);
        EXPECT_EQ(gfx::CountSurfacesForTesting(), 0u);
        gfx::ResetForTesting();
        win::ResetMonitorsForTesting();
    }
    ZelWindow *Make(ZelUint32 width, ZelUint32 height, bool show = true)
    {
        ZelWindow *w = new ZelWindow;
        EXPECT_EQ(ZelWindowConstruct(w, "Video", width, height, nullptr, nullptr, ZelAllocatorGetDefault()), w);
        windows_.push_back(w);
        if (show)
            ZelWindowShow(w);
        return w;
    }
    static ZelInt32 Draw(ZelWindow *w, const ZelYuv420Image *image, ZelRect rect)
    {
        return ZelDirectXRendererRenderImage(w->renderer, w, &rect, image);
    }
    std::vector<ZelWindow *> windows_;
};

TEST_F(DirectXRendererTest, HiddenWindowHoldsNoDeviceAndShowingBuildsOneAtTheNextDraw)
{
    ZelWindow *w = Make(641, 481, false);
    Picture p(320, 240);
    FillBars(&p.image);
    ZelDirectXRenderer *r = w->renderer;
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 641, 481}), ZEL_DIRECTX_RESULT_HIDDEN);
    EXPECT_EQ(gfx::CountDevicesForTesting(), 0u);

    ZelWindowShow(w);
    EXPECT_EQ(gfx::CountDevicesForTesting(), 0u);
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 641, 481}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(gfx::CountDevicesForTesting(), 1u);
    // The back buffer is the client area rounded down to even sizes.
    EXPECT_EQ(r->device.backBufferWidth, 640u);
    EXPECT_EQ(r->device.backBufferHeight, 480u);
    EXPECT_EQ(r->device.surfaceFormat, gfx::D3DFMT_UYVY);

    ZelWindowHide(w);
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 641, 481}), ZEL_DIRECTX_RESULT_HIDDEN);
    WaitForRelease(r);
    EXPECT_EQ(gfx::CountDevicesForTesting(), 0u);
    EXPECT_EQ(r->device.d3dDevice, nullptr);
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 641, 481}), ZEL_DIRECTX_RESULT_HIDDEN);

    // The back-buffer method: hidden releases in place.
    ZelWindowShow(w);
    ASSERT_TRUE(ZelWindowSetCpuColorConversion(w, ZEL_TRUE));
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 641, 481}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(r->device.backBufferWidth, 320u);
    EXPECT_EQ(gfx::CountDevicesForTesting(), 1u);
    ZelWindowHide(w);
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 641, 481}), ZEL_DIRECTX_RESULT_HIDDEN);
    EXPECT_EQ(gfx::CountDevicesForTesting(), 0u);
}

TEST_F(DirectXRendererTest, ResizeDrawsOnTheOldDeviceUntilTheSwapAndAFailedBuildGivesFourOnce)
{
    ZelWindow *w = Make(640, 480);
    ZelDirectXRenderer *r = w->renderer;
    Picture p(320, 240);
    FillBars(&p.image);
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 640, 480}), ZEL_DIRECTX_RESULT_DRAWN);
    void *first = r->device.d3dDevice;
    ASSERT_NE(first, nullptr);
    WaitForRelease(r);

    // The new size is asked for once the old device's release is done
    // (at the latest by the second draw), and built while drawing goes on.
    g_gate.Close();
    ZelWindowSetClientSize(w, 800, 600);
    for (int i = 0; i < 2; i++)
    {
        EXPECT_EQ(Draw(w, &p.image, {0, 0, 800, 600}), ZEL_DIRECTX_RESULT_DRAWN);
        EXPECT_EQ(r->device.d3dDevice, first);
        EXPECT_EQ(r->device.backBufferWidth, 640u);
    }
    EXPECT_EQ(State(r), ZEL_DEVICE_REQUEST_REQUESTED);
    g_gate.PassOne();
    WaitForState(r, ZEL_DEVICE_REQUEST_READY);
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 800, 600}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_NE(r->device.d3dDevice, first);
    EXPECT_EQ(r->device.backBufferWidth, 800u);
    EXPECT_EQ(r->device.backBufferHeight, 600u);

    // A build that fails: 4 for the draw that finds it, then a new try.
    void *second = r->device.d3dDevice;
    WaitForRelease(r);
    gfx::FailCallsForTesting(gfx::Call::CreateDevice, 1);
    g_gate.Close();
    ZelWindowSetClientSize(w, 1024, 768);
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 1024, 768}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 1024, 768}), ZEL_DIRECTX_RESULT_DRAWN);
    g_gate.PassOne();
    WaitForState(r, ZEL_DEVICE_REQUEST_FAILED);
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 1024, 768}), ZEL_DIRECTX_RESULT_OLD_DEVICE);
    EXPECT_EQ(r->device.d3dDevice, second);
    g_gate.Close();
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 1024, 768}), ZEL_DIRECTX_RESULT_DRAWN);
    g_gate.PassOne();
    WaitForState(r, ZEL_DEVICE_REQUEST_READY);
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 1024, 768}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(r->device.backBufferWidth, 1024u);
    EXPECT_EQ(r->device.backBufferHeight, 768u);
}

TEST_F(DirectXRendererTest, LostDeviceGivesSixOnceThenRecovers)
{
    ZelWindow *w = Make(320, 240);
    Picture p(320, 240);
    FillBars(&p.image);
    for (ZelBool cpu : {ZEL_FALSE, ZEL_TRUE})
    {
        ZelWindowSetCpuColorConversion(w, cpu);
        ASSERT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_DRAWN) << cpu;
        gfx::SetDeviceStateForTesting(gfx::D3DERR_DEVICELOST);
        EXPECT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_NO_DEVICE) << cpu;
        EXPECT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_DRAWN) << cpu;
        gfx::SetDeviceStateForTesting(gfx::D3D_OK);
    }
}

TEST_F(DirectXRendererTest, AdapterChecksChooseTheSurfaceFormatOrRefuseTheDevice)
{
    struct Case
    {
        bool uyvy, yuy2;
        gfx::D3DFORMAT display;
        bool depth;
        ZelUint32 format;  // 0: no device
    } cases[] = {
        {true, true, gfx::D3DFMT_X8R8G8B8, true, gfx::D3DFMT_UYVY},
        {false, true, gfx::D3DFMT_X8R8G8B8, true, gfx::D3DFMT_YUY2},
        {false, false, gfx::D3DFMT_X8R8G8B8, true, gfx::D3DFMT_X8R8G8B8},
        {false, false, gfx::D3DFMT_R5G6B5, true, 0},
        {true, true, gfx::D3DFMT_X8R8G8B8, false, 0},
    };
    Picture p(320, 240);
    FillBars(&p.image);
    for (const Case &c : cases)
    {
        gfx::SoftwareAdapter a;
        a.convertsUyvy = c.uyvy;
        a.convertsYuy2 = c.yuy2;
        a.displayFormat = c.display;
        a.depthFormat = c.depth;
        gfx::SetSoftwareAdapterForTesting(a);
        ZelWindow *w = Make(320, 240);
        EXPECT_EQ(Draw(w, &p.image, {0, 0, 320, 240}),
                  c.format != 0 ? ZEL_DIRECTX_RESULT_DRAWN : ZEL_DIRECTX_RESULT_NO_DEVICE);
        EXPECT_EQ(w->renderer->device.surfaceFormat, c.format);
        ZelWindowSetCpuColorConversion(w, ZEL_TRUE);
        EXPECT_EQ(Draw(w, &p.image, {0, 0, 320, 240}),
                  c.format != 0 ? ZEL_DIRECTX_RESULT_DRAWN : ZEL_DIRECTX_RESULT_OLD_DEVICE);
    }
}

TEST_F(DirectXRendererTest, VsyncWaitsForTheBlankOnlyForPicturesOfAtLeast640By480)
{
    ZelWindow *w = Make(640, 480);
    ZelWindowSetVsync(w, ZEL_TRUE);
    Picture small(320, 240), large(640, 480);
    FillBars(&small.image);
    FillBars(&large.image);
    ASSERT_EQ(Draw(w, &small.image, {0, 0, 640, 480}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(gfx::CountCallsForTesting(gfx::Call::GetRasterStatus), 0u);
    ASSERT_EQ(Draw(w, &large.image, {0, 0, 640, 480}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_GE(gfx::CountCallsForTesting(gfx::Call::GetRasterStatus), 2u);
    // A failing status read ends the wait.
    gfx::FailCallsForTesting(gfx::Call::GetRasterStatus, 2);
    ASSERT_EQ(Draw(w, &large.image, {0, 0, 640, 480}), ZEL_DIRECTX_RESULT_DRAWN);
}

TEST_F(DirectXRendererTest, DrawingStepFailuresGiveFive)
{
    ZelWindow *w = Make(320, 240);
    Picture p(320, 240);
    FillBars(&p.image);
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_DRAWN);
    for (gfx::Call call : {gfx::Call::BeginScene, gfx::Call::Clear, gfx::Call::LockRect, gfx::Call::UpdateSurface,
                           gfx::Call::StretchRect, gfx::Call::Present})
    {
        gfx::FailCallsForTesting(call, 1);
        // Clear runs only when the picture leaves part of the client area.
        EXPECT_EQ(Draw(w, &p.image, {0, 0, 160, 120}), ZEL_DIRECTX_RESULT_FAILED) << int(call);
        EXPECT_EQ(Draw(w, &p.image, {0, 0, 160, 120}), ZEL_DIRECTX_RESULT_DRAWN) << int(call);
    }
    // The back-buffer method reports a failed Present too.
    ZelWindowSetCpuColorConversion(w, ZEL_TRUE);
    for (gfx::Call call : {gfx::Call::LockRect, gfx::Call::Present})
    {
        gfx::FailCallsForTesting(call, 1);
        EXPECT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_FAILED) << int(call);
    }
    w->renderer->method = 9;
    EXPECT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_OTHER_METHOD);
    w->renderer->method = ZEL_DIRECTX_METHOD_SURFACE;
}

TEST_F(DirectXRendererTest, UyvySurfaceShowsEachBarAsTheBt601ConversionOfItsSamples)
{
    ZelWindow *w = Make(640, 480);
    Picture p(640, 480);
    FillBars(&p.image);
    ASSERT_EQ(w->ditherPolicy, 2);  // never dithers
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 640, 480}), ZEL_DIRECTX_RESULT_DRAWN);
    ASSERT_EQ(w->renderer->device.surfaceFormat, gfx::D3DFMT_UYVY);
    gdi::Bitmap shown = SavedClientImage(w, "renderer_uyvy_bars.png");
    ASSERT_EQ(shown.width, 640);
    for (int bar = 0; bar < 8; bar++)
        EXPECT_EQ(shown.at(bar * 80 + 40, 240), Bt601(kBars[bar][0], kBars[bar][1], kBars[bar][2])) << bar;
}

TEST_F(DirectXRendererTest, PicturesEqualTheProcessorConversionExactly)
{
    ZelUint32 seed = ZelVideoTestSeed();
    std::mt19937 rng(seed);
    Picture p(64, 48);
    FillRandom(&p.image, rng);
    std::vector<ZelUint32> expected(64 * 48);
    ASSERT_NE(ZelYuv420ImageToBGRA(&p.image, expected.data(), 64 * 4, 0), nullptr);
    struct Case
    {
        bool cpu;
        bool packed;  // the adapter converts packed YUV
        const char *file;
    } cases[] = {
        {true, true, "renderer_back_buffer.png"},
        {false, false, "renderer_rgb_surface.png"},
    };
    for (const Case &c : cases)
    {
        gfx::SoftwareAdapter a;
        a.convertsUyvy = a.convertsYuy2 = c.packed;
        gfx::SetSoftwareAdapterForTesting(a);
        ZelWindow *w = Make(64, 48);
        ZelWindowSetCpuColorConversion(w, c.cpu);
        ASSERT_EQ(Draw(w, &p.image, {0, 0, 64, 48}), ZEL_DIRECTX_RESULT_DRAWN);
        gdi::Bitmap shown = SavedClientImage(w, c.file);
        ASSERT_EQ(shown.width, 64);
        int mismatches = 0;
        for (int i = 0; i < 64 * 48; i++)
            mismatches += shown.pixels[i] != (expected[i] | 0xFF000000u);
        EXPECT_EQ(mismatches, 0) << c.file;
    }
}

TEST_F(DirectXRendererTest, BackgroundFillsWhatThePictureLeavesAndOverflowIsCut)
{
    ZelWindow *w = Make(64, 48);
    ZelWindowSetBackgroundColour(w, 10, 20, 30);
    Picture p(32, 24);
    FillBars(&p.image);
    for (ZelBool cpu : {ZEL_FALSE, ZEL_TRUE})
    {
        ZelWindowSetCpuColorConversion(w, cpu);
        ASSERT_EQ(Draw(w, &p.image, {16, 12, 48, 36}), ZEL_DIRECTX_RESULT_DRAWN);
        gdi::Bitmap shown = *gdi::GetWindowClientImage(Hwnd(w));
        EXPECT_EQ(shown.at(0, 0), 0xFF0A141Eu) << cpu;
        EXPECT_EQ(shown.at(63, 47), 0xFF0A141Eu) << cpu;
        EXPECT_EQ(shown.at(17, 13), Bt601(kBars[0][0], kBars[0][1], kBars[0][2])) << cpu;
        // No picture: the background everywhere.
        ASSERT_EQ(Draw(w, nullptr, {0, 0, 0, 0}), ZEL_DIRECTX_RESULT_DRAWN);
        EXPECT_EQ(gdi::GetWindowClientImage(Hwnd(w))->at(32, 24), 0xFF0A141Eu) << cpu;
    }
    // A picture twice the client's size centred on it: the middle half of
    // it fills the client area.
    ZelWindowSetCpuColorConversion(w, ZEL_FALSE);
    Picture big(128, 96);
    FillBars(&big.image);
    ASSERT_EQ(Draw(w, &big.image, {-32, -24, 96, 72}), ZEL_DIRECTX_RESULT_DRAWN);
    gdi::Bitmap shown = *gdi::GetWindowClientImage(Hwnd(w));
    EXPECT_EQ(shown.at(0, 0), Bt601(kBars[2][0], kBars[2][1], kBars[2][2]));
    EXPECT_EQ(shown.at(63, 47), Bt601(kBars[5][0], kBars[5][1], kBars[5][2]));
}

}  // namespace

namespace {

// Source-over with the source's alpha, rounded as the device does.
ZelUint32 Over(ZelUint32 src, int alpha, ZelUint32 dst)
{
    ZelUint32 out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8)
    {
        float v = float((src >> shift) & 0xFF) * alpha / 255.0f + float((dst >> shift) & 0xFF) * (255 - alpha) / 255.0f;
        out |= ZelUint32(int(v + 0.5f)) << shift;
    }
    return out;
}

TEST_F(DirectXRendererTest, LabelsBlendOverThePictureAndFollowTheDevice)
{
    ZelWindow *w = Make(64, 48);
    ZelWindowSetName(w, "Video");
    Picture p(64, 48);
    FillBars(&p.image);
    ZelUint32 bar0 = Bt601(kBars[0][0], kBars[0][1], kBars[0][2]);
    ZelUint32 bar7 = Bt601(kBars[7][0], kBars[7][1], kBars[7][2]);

    // A red background at alpha 128 over the top-left quarter, and a label
    // with an opaque 1 x 2 image (green over blue) in the bottom-right
    // quarter, kept in its aspect on the right.
    ZelWindowLabel labels[2];
    ZelWindowLabelConstruct(&labels[0], ZelAllocatorGetDefault());
    labels[0].width = 50;
    labels[0].height = 50;
    labels[0].red = 255;
    labels[0].alpha = 128;
    ZelWindowLabelConstruct(&labels[1], ZelAllocatorGetDefault());
    labels[1].left = 50;
    labels[1].top = 50;
    labels[1].width = 50;
    labels[1].height = 50;
    const ZelUint8 pixels[8] = {0, 255, 0, 255, 0, 0, 255, 255};
    ASSERT_TRUE(ZelWindowLabelSetImage(&labels[1], pixels, 1, 2));
    ASSERT_TRUE(ZelWindowSetLabels(w, labels, 2));
    ZelWindowLabelDestruct(&labels[0]);
    ZelWindowLabelDestruct(&labels[1]);

    ASSERT_EQ(Draw(w, &p.image, {0, 0, 64, 48}), ZEL_DIRECTX_RESULT_DRAWN);
    gdi::Bitmap shown = SavedClientImage(w, "renderer_labels.png");
    EXPECT_EQ(shown.at(4, 4), Over(0xFF0000u, 128, bar0));
    EXPECT_EQ(shown.at(33, 4), Bt601(kBars[4][0], kBars[4][1], kBars[4][2]));  // outside both labels
    // The image label's quad: 12 x 24 at the right of the 32 x 24 label.
    EXPECT_EQ(shown.at(63, 25), 0xFF00FF00u);
    EXPECT_EQ(shown.at(63, 46), 0xFF0000FFu);
    EXPECT_EQ(shown.at(40, 30), Bt601(kBars[5][0], kBars[5][1], kBars[5][2]));  // label background alpha 0
    EXPECT_EQ(shown.at(63, 0), 0xFF000000u | bar7);

    // A new device (the window grew) rebuilds the labels for its size.
    ZelWindowSetClientSize(w, 128, 96);
    Picture big(128, 96);
    FillBars(&big.image);
    for (int i = 0; i < 4 && w->renderer->device.backBufferWidth != 128; i++)
    {
        ASSERT_EQ(Draw(w, &big.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
        while (State(w->renderer) == ZEL_DEVICE_REQUEST_REQUESTED || State(w->renderer) == ZEL_DEVICE_REQUEST_RELEASE)
            std::this_thread::yield();
    }
    ASSERT_EQ(Draw(w, &big.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
    ASSERT_EQ(w->renderer->device.backBufferWidth, 128u);
    shown = *gdi::GetWindowClientImage(Hwnd(w));
    EXPECT_EQ(shown.at(60, 44), Over(0xFF0000u, 128, Bt601(kBars[3][0], kBars[3][1], kBars[3][2])));

    // Removed labels leave their resources behind once.
    zeltest::CapturingListener log;
    ZelWindowClearLabels(w);
    ASSERT_EQ(Draw(w, &big.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
    ASSERT_EQ(Draw(w, &big.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Stale label Images detected for (Video)").size(), 1u);
    EXPECT_EQ(gdi::GetWindowClientImage(Hwnd(w))->at(60, 44), Bt601(kBars[3][0], kBars[3][1], kBars[3][2]));
}

// A plain black picture: Y 16, U and V 128.
void FillBlack(ZelYuv420Image *image)
{
    ZelUint32 h = ZelYuv420ImageGetHeight(image);
    std::memset(ZelYuv420ImageGetY(image), 16, (size_t)ZelYuv420ImageGetYPitch(image) * h);
    std::memset(ZelYuv420ImageGetU(image), 128, (size_t)ZelYuv420ImageGetUPitch(image) * (h / 2));
    std::memset(ZelYuv420ImageGetV(image), 128, (size_t)ZelYuv420ImageGetVPitch(image) * (h / 2));
}

// A transparent label over the middle of the picture, (32, 24)-(96, 72) in
// a 128 x 96 back buffer, with a line of full blocks (wider than the label)
// in each colour.
void SetTextLabel(ZelWindow *w, const std::vector<std::array<ZelUint8, 3>> &colours)
{
    ZelWindowLabel label;
    ZelWindowLabelConstruct(&label, ZelAllocatorGetDefault());
    label.left = 25;
    label.top = 25;
    label.width = 50;
    label.height = 50;
    for (const auto &rgb : colours)
    {
        ZelSceneTextLine line;
        ASSERT_NE(ZelSceneTextLineConstruct(&line, "\u2588\u2588\u2588\u2588\u2588\u2588", nullptr, rgb.data(),
                                            ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(ZelVector_ZelSceneTextLinePushBack(&label.textLines, &line));
        ZelSceneTextLineDestruct(&line);
    }
    ASSERT_TRUE(ZelWindowSetLabels(w, &label, 1));
    ZelWindowLabelDestruct(&label);
}

// Counts the pixels of exactly the colour in the rows [top, bottom), and
// checks that every other pixel is black or a blend of black and one of the
// colours inside the label (32, 24)-(96, 72).
int CountInk(const gdi::Bitmap &shown, ZelUint32 colour, int top, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; y++)
        for (int x = 0; x < 128; x++)
            count += (shown.at(x, y) & 0xFFFFFFu) == colour ? 1 : 0;
    return count;
}

TEST_F(DirectXRendererTest, LabelTextLinesShowTheirColoursOnlyInsideTheLabel)
{
    struct Case
    {
        const char *file;
        std::vector<std::array<ZelUint8, 3>> colours;
    } cases[] = {
        {"renderer_label_text_one_line.png", {{0, 255, 0}}},
        {"renderer_label_text_two_lines.png", {{255, 0, 0}, {0, 0, 255}}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        ZelWindow *w = Make(128, 96);
        ZelWindowSetName(w, "Video");
        Picture p(128, 96);
        FillBlack(&p.image);
        SetTextLabel(w, c.colours);
        ASSERT_EQ(Draw(w, &p.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
        gdi::Bitmap shown = SavedClientImage(w, c.file);
        ASSERT_EQ(shown.width, 128);
        // Each line has its slice of the label's 48 rows; its ink is a blend
        // of black and its own colour, never outside its slice.
        int slice = 48 / (int)c.colours.size();
        for (size_t i = 0; i < c.colours.size(); i++)
        {
            ZelUint32 colour = (ZelUint32)c.colours[i][0] << 16 | (ZelUint32)c.colours[i][1] << 8 | c.colours[i][2];
            int top = 24 + (int)i * slice;
            EXPECT_GT(CountInk(shown, colour, top, top + slice), 0) << i;
            for (int y = 0; y < 96; y++)
                for (int x = 0; x < 128; x++)
                {
                    ZelUint32 v = shown.at(x, y) & 0xFFFFFFu;
                    bool inSlice = x >= 32 && x < 96 && y >= top && y < top + slice;
                    bool ofColour = v != 0 && (v & ~colour) == 0;
                    if (ofColour)
                    {
                        EXPECT_TRUE(inSlice) << x << "," << y << " " << std::hex << v;
                    }
                    if (v != 0 && !(x >= 32 && x < 96 && y >= 24 && y < 72))
                        ADD_FAILURE() << "ink outside the label at " << x << "," << y;
                }
        }
    }
}

TEST_F(DirectXRendererTest, RemovedTextLabelLogsItsStaleTextOnce)
{
    ZelWindow *w = Make(128, 96);
    ZelWindowSetName(w, "Video");
    Picture p(128, 96);
    FillBlack(&p.image);
    SetTextLabel(w, {{0, 255, 0}});
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
    zeltest::CapturingListener log;
    ZelWindowClearLabels(w);
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Stale label text detected for (Video)").size(), 1u);
    EXPECT_EQ(CountInk(*gdi::GetWindowClientImage(Hwnd(w)), 0x00FF00u, 0, 96), 0);
}

// A step of the text that fails fails that draw (5) with its text; the next
// draw builds and shows the text.
TEST_F(DirectXRendererTest, TextStepFailuresLogAndTheNextDrawRecovers)
{
    struct Case
    {
        std::function<void()> fail;
        const char *text;
    } cases[] = {
        {[] { gdi::FailCreateFontForTesting(1); }, "Could not create font for label (Video)"},
        {[] { gfx::FailCallsForTesting(gfx::Call::GetDC, 1); },
         "Unable to get Device Context for the back buffer (Video)"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelWindow *w = Make(128, 96);
        ZelWindowSetName(w, "Video");
        Picture p(128, 96);
        FillBlack(&p.image);
        SetTextLabel(w, {{0, 255, 0}});
        zeltest::CapturingListener log;
        c.fail();
        EXPECT_EQ(Draw(w, &p.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_FAILED);
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, c.text).size(), 1u);
        ASSERT_EQ(Draw(w, &p.image, {0, 0, 128, 96}), ZEL_DIRECTX_RESULT_DRAWN);
        EXPECT_GT(CountInk(*gdi::GetWindowClientImage(Hwnd(w)), 0x00FF00u, 24, 72), 0);
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, c.text).size(), 1u);
    }
}

}  // namespace

namespace {

// The adapter is 0 on the primary monitor (or on none) and 1 elsewhere; a
// window that moves to the other adapter gets a device built for it.
TEST_F(DirectXRendererTest, MovingToTheOtherMonitorBuildsADeviceOnItsAdapter)
{
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, {0, 0, 1920, 1080}, true),
                                win::MakeMonitorForTesting(2, {1920, 0, 3840, 1080}, false)},
                               0);
    ZelWindow *w = Make(320, 240);
    Picture p(320, 240);
    FillBars(&p.image);
    ZelDirectXRenderer *r = w->renderer;
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(r->device.adapter, 0u);
    EXPECT_EQ(ZelDirectXGetAdapter(w->hwnd), 0u);
    WaitForRelease(r);

    ZelRect there{2000, 100, 2000 + 320, 100 + 240};
    ZelWindowMove(w, &there);
    ASSERT_EQ(ZelDirectXGetAdapter(w->hwnd), 1u);
    // The draw that finds the release done asks; a later one swaps.
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_DRAWN);
    while (State(r) == ZEL_DEVICE_REQUEST_REQUESTED)
        std::this_thread::yield();
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(r->device.adapter, 1u);

    // Off every monitor: the primary adapter.
    zeltest::CapturingListener log;
    ZelRect nowhere{-5000, -5000, -4680, -4760};
    ZelWindowMove(w, &nowhere);
    EXPECT_EQ(ZelDirectXGetAdapter(w->hwnd), 0u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Window is not on a monitor").size(), 1u);
}

}  // namespace

namespace {

// Destroying a window while the factory still builds its next device waits
// for the build, hands the new device back and releases both.
TEST_F(DirectXRendererTest, DestructionWaitsForABuildInProgress)
{
    ZelWindow *w = Make(320, 240);
    Picture p(320, 240);
    FillBars(&p.image);
    ASSERT_EQ(Draw(w, &p.image, {0, 0, 320, 240}), ZEL_DIRECTX_RESULT_DRAWN);
    WaitForRelease(w->renderer);
    g_gate.Close();
    ZelWindowSetClientSize(w, 640, 480);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(Draw(w, &p.image, {0, 0, 640, 480}), ZEL_DIRECTX_RESULT_DRAWN);
    ASSERT_EQ(State(w->renderer), ZEL_DEVICE_REQUEST_REQUESTED);
    windows_.clear();
    std::thread destroyer([w] {
        ZelWindowDestruct(w);
        delete w;
    });
    g_gate.PassOne();
    destroyer.join();
    EXPECT_EQ(gfx::CountDevicesForTesting(), 0u);
}

}  // namespace
