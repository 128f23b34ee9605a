// The tiles scene's test fixture: a 1280 x 720 headless window, the scene
// over it in render-now mode on test time, a fake owner recording what it
// is handed, solid I420 frames and the saved pictures to probe.
#ifndef ZEL_TILES_SCENE_TEST_SUPPORT_H
#define ZEL_TILES_SCENE_TEST_SUPPORT_H

#include <gtest/gtest.h>


#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelThread.h"
#include "ZelTilesScene.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelWindow.h"
#include "ZelYuv420Image.h"
#include "gdi/Bitmap.h"
#include "gdi/ClientImage.h"

namespace {

// Drives a scene through a headless window on a clock the tests step by hand, and gathers what
// comes out of it: pixels and owner callbacks. SetUp builds the window first and the scene over
// it, then Run advances the clock and renders, and Png captures the window for At and Near to
// probe. Solid supplies frames whose expected colour is known beforehand. Requests reach Owner
// through its static callbacks, and SetStreamParameters and WaitUntil share its mutex, so a test
// can block until a request has arrived. TearDown destroys the scene before it checks that the
// counting allocator has nothing outstanding.
struct Rgb
{
    int r, g, b;
};
std::ostream &operator<<(std::ostream &out, const Rgb &c) { return out << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb At(const gdi::Bitmap &image, int x, int y)
{
    // The pixel is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x88A5E1
    // gives (136,165,225). Anything above bit 23 is dropped.
    const uint32_t p = image.at(x, y);
    return {(int)((p >> 16) & 0xFF), (int)((p >> 8) & 0xFF), (int)(p & 0xFF)};
}

// The tolerance is inclusive and applies to each channel by itself, so 0 demands an exact match
// and 1 still accepts 0x81 for 0x80.
bool Near(const Rgb &a, const Rgb &b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// A fake owner: records the requests it is handed.
struct Owner
{
    std::mutex mutex;
    std::vector<std::string> threads;
    // Requests are appended in order of arrival and never merged, so back() is the latest one; a
    // test that counts the requests of one phase clears the list first. The tile pointer serves to
    // tell whose request it was.
    std::vector<std::pair<ZelTilesStream *, ZelTilesStreamRequest>> streams;
    std::vector<ZelTilesSlotRequest> slots;
    std::vector<std::vector<ZelUint32>> strips;

    static void SetStreamParameters(void *, const ZelTilesStreamRequest *s, ZelUint32 sc, const ZelTilesSlotRequest *l,
                                    ZelUint32 lc, void *self)
    {
        Owner *o = static_cast<Owner *>(self);
        std::lock_guard<std::mutex> lock(o->mutex);
        // The name is taken inside the callback, so it is that of the thread making the request,
        // not of the test's thread.
        o->threads.push_back(ZelThreadGetName(ZelThreadGetCurrent()));
        for (ZelUint32 i = 0; i < sc; ++i)
            o->streams.push_back({static_cast<ZelTilesStream *>(s[i].tile), s[i]});
        o->slots.insert(o->slots.end(), l, l + lc);
        o->changed.notify_all();
    }
    // Waits until what the owner was handed satisfies done.
    void WaitUntil(const std::function<bool()> &done)
    {
        // There is no timeout: a condition that never comes true hangs the test. The predicate
        // runs with the mutex held, so it may read the lists directly but must not lock the mutex
        // again.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, done);
    }
    // Notified by SetStreamParameters alone, so a WaitUntil condition should rest on threads,
    // streams or slots.
    std::condition_variable changed;
    // Events 0 to 2: the event, the URI text of event 1, the value.
    struct Control
    {
        ZelInt32 event;
        std::string uri;
        ZelUint32 value;
    };
    std::vector<Control> controls;
    std::vector<std::pair<bool, void *>> staticChanges;  // (added, tile's owner data)
    static void Event(void *self, ZelInt32 event, const void *data, ZelUint32 value)
    {
        Owner *o = static_cast<Owner *>(self);
        if (event == ZEL_TILES_EVENT_STRIPS)
        {
            const ZelUint32 *v = static_cast<const ZelUint32 *>(data);
            // The four values are copied out of the event's data, giving one entry per event, such
            // as {0,0,1,0}.
            o->strips.push_back({v[0], v[1], v[2], v[3]});
        }
        else
            o->controls.push_back({event, event == ZEL_TILES_EVENT_CAMERA && data ? (const char *)data : "", value});
    }
    static void AddStatic(void *self, void *data) { static_cast<Owner *>(self)->staticChanges.push_back({true, data}); }
    static void RemoveStatic(void *self, void *data)
    {
        static_cast<Owner *>(self)->staticChanges.push_back({false, data});
    }
    static ZelBool LocalUri(void *, char *out, ZelUint32 size)
    {
        snprintf(out, size, "sip:me@example.org");
        return ZEL_TRUE;
    }
};

// A solid I420 frame and the colour the engine's own conversion gives it.
struct Solid
{
    ZelYuv420Image image;
    ZelVideoFrame frame;
    Rgb rgb;
    // Fills a 64 x 36 luma plane and two 32 x 18 chroma planes. Rows are written one at a time
    // because a plane's pitch may be larger than its width.
    Solid(ZelUint8 y, ZelUint8 u, ZelUint8 v, ZelUint32 mark = 1)
    {
        ZelYuv420ImageConstruct(&image, 64, 36, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
        for (ZelUint32 row = 0; row < 36; ++row)
            memset(ZelYuv420ImageGetY(&image) + row * ZelYuv420ImageGetYPitch(&image), y, 64);
        for (ZelUint32 row = 0; row < 18; ++row)
        {
            memset(ZelYuv420ImageGetU(&image) + row * ZelYuv420ImageGetUPitch(&image), u, 32);
            memset(ZelYuv420ImageGetV(&image) + row * ZelYuv420ImageGetVPitch(&image), v, 32);
        }
        std::vector<ZelUint8> rgba(64 * 36 * 4);
        ZelYuv420ImageToRGBA(&image, rgba.data(), 64 * 4, 0);
        // The whole picture has one colour, so its first pixel stands for all of them.
        rgb = {rgba[0], rgba[1], rgba[2]};
        ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                               ZelAllocatorGetDefault());
        // Narrowed to eight bits: a mark of 256 would be stored as 0.
        frame.flag = (ZelUint8)mark;
    }
    ~Solid()
    {
        // The frame was constructed over the image, so it goes first.
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
    }
};

class ZelTilesSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One second, counted in nanoseconds; tests compare recorded times with this start value.
        ZelTimeVirtualClockInstall(1000000000);
        ASSERT_TRUE(ZelVideoInitialize());
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_NE(ZelWindowConstruct(&window_, "Tiles", 1280, 720, nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        const ZelTilesOwner owner = {&owner_, nullptr, &Owner::LocalUri, &Owner::AddStatic, &Owner::RemoveStatic,
                                     nullptr, nullptr};
        ASSERT_NE(ZelTilesSceneConstruct(&scene_, &window_.hwnd, 1280, 720, nullptr, &options, &owner,
                                         &Owner::SetStreamParameters, &owner_, ZEL_TRUE, counting_.Get()),
                  nullptr);
        // A failed ASSERT above leaves SetUp early, yet gtest still calls TearDown; this flag
        // keeps it from destroying a scene that was never constructed.
        made_ = true;
        ZelTilesSceneSetEventCallback(&scene_, &Owner::Event);
        // Lets Run draw on the test's thread. Tests that start the render loop turn this off
        // first.
        ZelTilesSceneSetRenderMode(&scene_, ZEL_TRUE);
    }
    void TearDown() override
    {
        if (made_)
            ZelTilesSceneDestruct(&scene_);
        EXPECT_EQ(counting_.Outstanding(), 0);
        EXPECT_EQ(counting_.SizeMismatches(), 0);
        ZelWindowDestruct(&window_);
        ZelUiUninitialize();
        ZelVideoUninitialize();
        ZelTimeVirtualClockUninstall();
    }

    // Renders a frame after every step of test time (the render scene paces
    // itself, so two frames never come at the same time).
    void Run(int ms, int step = 50)
    {
        // The time is rounded up to whole steps: Run(1100) renders 22 frames, while Run(120) would
        // render 3 and advance 150 ms.
        for (int t = 0; t < ms; t += step)
        {
            ZelTimeVirtualClockAdvance((ZelTime)step * 1000000);
            ZelConferenceSceneRenderNow(&scene_);
        }
    }

    gdi::Bitmap Png(const std::string &name)
    {
        std::optional<gdi::Bitmap> image = gdi::GetWindowClientImage(static_cast<win::HWND>(window_.hwnd));
        EXPECT_TRUE(image.has_value());
        if (!image)
            return {};
        std::string clsid;
        for (const gdi::ImageEncoder &e : gdi::ImageEncoders())
            if (e.mimeType == u"image/png")
                clsid = e.clsid;
        std::optional<std::string> png = gdi::EncodeImage(*image, clsid);
        EXPECT_TRUE(png.has_value());
        if (!png)
            return {};
        // Failing to open the file is not an error, since the probes read the picture decoded from
        // memory below.
        if (FILE *out = std::fopen((::testing::TempDir() + name + ".png").c_str(), "wb"))
        {
            std::fwrite(png->data(), 1, png->size(), out);
            std::fclose(out);
        }
        // Decoding the encoded bytes again means the probes see the same pixels as the saved
        // picture.
        std::optional<gdi::Bitmap> decoded =
            gdi::DecodeImage(std::span<const uint8_t>((const uint8_t *)png->data(), png->size()));
        EXPECT_TRUE(decoded.has_value());
        return decoded ? *decoded : gdi::Bitmap{};
    }

    // Four remote participants and the self view.
    void MakeCall()
    {
        for (int i = 0; i < 4; ++i)
        {
            participants_[i] = ZelConferenceSceneCreateParticipant(&scene_, ("p" + std::to_string(i)).c_str(), 0);
            ASSERT_NE(participants_[i], nullptr);
            tiles_[i] = ZelTilesParticipantCreateStream(participants_[i], "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
            ASSERT_NE(tiles_[i], nullptr);
        }
        self_ = ZelConferenceSceneCreateParticipant(&scene_, "me", 0);
        ASSERT_NE(self_, nullptr);
        selfTile_ = ZelTilesParticipantCreateStream(self_, "camera", 0, ZEL_FALSE, ZEL_FALSE, nullptr);
        ASSERT_NE(selfTile_, nullptr);
    }
    void EndCall()
    {
        // Each tile is removed before its participant is released, undoing MakeCall before
        // TearDown counts allocations.
        for (int i = 0; i < 4; ++i)
        {
            ZelTilesStreamRemove(tiles_[i]);
            ZelTilesParticipantRelease(participants_[i]);
        }
        ZelTilesStreamRemove(selfTile_);
        ZelTilesParticipantRelease(self_);
    }

    // Handed to the scene only; the window and the Solid frames use the default allocator and do
    // not count here.
    ZelRuntimeTestAllocator counting_;
    ZelWindow window_;
    ZelTilesScene scene_;
    bool made_ = false;
    Owner owner_;
    ZelTilesParticipant *participants_[4] = {};
    ZelTilesStream *tiles_[4] = {};
    ZelTilesParticipant *self_ = nullptr;
    ZelTilesStream *selfTile_ = nullptr;
};

}  // namespace

#endif  // ZEL_TILES_SCENE_TEST_SUPPORT_H
