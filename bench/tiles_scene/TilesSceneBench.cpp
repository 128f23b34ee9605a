// The tiles scene's per-frame cycle (layout transitions, animations,
// borders, requests) with 32 tiles showing frames in a 1280 x 720 window,
// against the bare render pass that draws the same nodes, on Mesa's
// software renderer. Test time: each frame is 20 ms after the last, so the
// render scene's own pacing never sleeps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "RatioReporter.h"
#include "ZelTilesScene.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelWindow.h"
#include "ZelYuv420Image.h"

namespace {

constexpr int kTiles = 32;
constexpr ZelTime kFrame = 20 * 1000000;

struct TilesBench
{
    ZelWindow window;
    ZelTilesScene scene;
    ZelTilesParticipant *participants[kTiles] = {};
    ZelTilesStream *tiles[kTiles] = {};
    ZelYuv420Image image;
    ZelUint32 frames = 0;
    int rotation = 0;
    bool ok = false;

    static void Requests(void *, const ZelTilesStreamRequest *, ZelUint32, const ZelTilesSlotRequest *, ZelUint32,
                         void *)
    {
    }

    TilesBench()
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "1", 1);
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelTimeVirtualClockInstall(1000000000);
        if (!ZelVideoInitialize() || !ZelUiInitialize() ||
            ZelWindowConstruct(&window, "Tiles", 1280, 720, nullptr, nullptr, a) == nullptr)
            return;
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        if (ZelTilesSceneConstruct(&scene, &window.hwnd, 1280, 720, nullptr, &options, nullptr, &Requests, this, ZEL_TRUE, a) ==
            nullptr)
            return;
        ZelTilesSceneSetRenderMode(&scene, ZEL_TRUE);
        ZelYuv420ImageConstruct(&image, 320, 180, a, a);
        for (ZelUint32 row = 0; row < 180; ++row)
            for (ZelUint32 x = 0; x < 320; ++x)
                ZelYuv420ImageGetY(&image)[row * ZelYuv420ImageGetYPitch(&image) + x] = (ZelUint8)(x + row);
        for (int i = 0; i < kTiles; ++i)
        {
            participants[i] = ZelConferenceSceneCreateParticipant(&scene, ("p" + std::to_string(i)).c_str(), 0);
            tiles[i] = ZelTilesParticipantCreateStream(participants[i], "video", 0, ZEL_TRUE, ZEL_FALSE, nullptr);
            if (tiles[i] == nullptr)
                return;
            ZelVideoFrame frame;
            ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX, a);
            ZelTilesStreamAddFrame(tiles[i], &frame);
            ZelVideoFrameDestruct(&frame);
        }
        ZelConferenceSceneSetParticipantOrder(&scene, participants, kTiles);
        // Through the first layout's transition and settling.
        for (int i = 0; i < 300; ++i)
            Render();
        ok = true;
    }
    ~TilesBench()
    {
        for (int i = 0; i < kTiles; ++i)
        {
            if (tiles[i] != nullptr)
                ZelTilesStreamRemove(tiles[i]);
            if (participants[i] != nullptr)
                ZelTilesParticipantRelease(participants[i]);
        }
        ZelTilesSceneDestruct(&scene);
        ZelYuv420ImageDestruct(&image);
        ZelWindowDestruct(&window);
        ZelUiUninitialize();
        ZelVideoUninitialize();
        ZelTimeVirtualClockUninstall();
    }

    void Render()
    {
        ZelTimeVirtualClockAdvance(kFrame);
        ZelConferenceSceneRenderNow(&scene);
    }

    // The cycle alone; once a second of test time the loudest participant
    // changes, so layouts, glides and requests are part of the measure.
    void Cycle()
    {
        ZelTimeVirtualClockAdvance(kFrame);
        if (++frames % 60 == 0)
        {
            rotation = (rotation + 1) % kTiles;
            ZelTilesParticipant *order[kTiles];
            for (int i = 0; i < kTiles; ++i)
                order[i] = participants[(i + rotation) % kTiles];
            ZelConferenceSceneSetParticipantOrder(&scene, order, kTiles);
        }
        scene.render.preRender(&scene.render, frames, &scene);
    }
};

TilesBench *Bench()
{
    static TilesBench *bench = new TilesBench;
    return bench;
}

void BM_TilesSceneCycle(benchmark::State &state)
{
    TilesBench *b = Bench();
    if (!b->ok)
    {
        state.SkipWithError("no scene");
        return;
    }
    for (auto _ : state)
        b->Cycle();
}

void BM_BareRenderPass(benchmark::State &state)
{
    TilesBench *b = Bench();
    if (!b->ok)
    {
        state.SkipWithError("no scene");
        return;
    }
    ZelScenePreRenderCallback hook = b->scene.render.preRender;
    b->scene.render.preRender = nullptr;
    for (auto _ : state)
        b->Render();
    b->scene.render.preRender = hook;
}

BENCHMARK(BM_TilesSceneCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRenderPass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_TilesSceneCycle", "BM_BareRenderPass", "tiles per-frame cycle, 32 tiles (goal <= 0.25)");
    delete Bench();
    benchmark::Shutdown();
    return 0;
}
