// The renderer's handlers of the call's events in any order and with any
// values: participants joining and leaving, sources arriving and going,
// selection changes with positions and totals of any value, video frames of
// any size, audio frames, pinning (also as the scene's pin button notes it)
// and time passing, the scene drawing a frame when it has passed (its first
// eight times in an input). The input is a list of 4-byte steps: the
// operation, then three argument bytes. Participants and sources are the
// media engine's own reference-counted objects; the call is the call fake.
// Whatever is left at the end of an input is removed as the call would, and
// the renderer is reset for the next input.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "ZelAppRenderer.h"
#include "ZelCallFake.h"
#include "ZelMediaFrame.h"
#include "ZelTilesScene.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "../UnfilledFrames.h"

namespace
{

constexpr int kParticipants = 4;
constexpr int kSources = 8;

struct World
{
    ZelResourceMonitor monitor;
    ZelAppRenderer renderer;
    zeltest::CallFake call;
    bool ok = false;

    World()
    {
        ZelTimeVirtualClockInstall(1000000000);
        FuzzDrawUnfilledFrames();
        if (!ZelVideoInitialize() || !ZelUiInitialize())
            return;
        ZelResourceMonitorConstruct(&monitor);
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        ok = ZelAppRendererConstruct(&renderer, 320, 180, 2, &options, 16, 0, &monitor, "Me", nullptr, nullptr,
                                     nullptr, ZEL_TRUE, ZEL_TRUE, ZelAllocatorGetMalloc()) != nullptr &&
             call.Attach(&renderer);
    }
};

World *TheWorld()
{
    static World *world = new World();
    return world;
}

struct Call
{
    World *w;
    ZelRemoteParticipant people[kParticipants] = {};
    bool joined[kParticipants] = {};
    ZelRemoteSource sources[kSources] = {};
    int owner[kSources] = {};
    bool live[kSources] = {};

    ZelLocalParticipantCallbacks &Slots() { return w->call.participant.callbacks; }

    void Join(int i)
    {
        if (joined[i])
            return;
        ZelString name;
        ZelUri uri;
        const std::string text = "scxp:p" + std::to_string(i) + "@example.com";
        ZelStringConstructCStr(&name, i == 3 ? "" : "P", ZelAllocatorGetMalloc());
        ZelUriConstructCStr(&uri, text.c_str(), ZelAllocatorGetMalloc());
        if (ZelRemoteParticipantCreate(&people[i], &name, &uri, nullptr, nullptr, nullptr, ZelAllocatorGetMalloc()) !=
            nullptr)
        {
            joined[i] = true;
            Slots().participantAdded(&w->call.participant, &people[i], nullptr);
        }
        ZelUriDestruct(&uri);
        ZelStringDestruct(&name);
    }
    void Leave(int i)
    {
        if (!joined[i])
            return;
        for (int s = 0; s < kSources; ++s)
            if (live[s] && owner[s] == i)
                Remove(s);
        Slots().participantRemoved(&w->call.participant, &people[i], nullptr);
        ZelRemoteParticipantDestruct(&people[i]);
        joined[i] = false;
    }
    void Add(int s, int i, ZelUint32 type)
    {
        if (live[s] || !joined[i])
            return;
        ZelSource d;
        ZelSourceConstruct(&d, type % 3, (ZelUint32)s + 1, ZelAllocatorGetMalloc());
        if (ZelRemoteSourceCreate(&sources[s], &d, &people[i], ZelAllocatorGetMalloc()) != nullptr)
        {
            live[s] = true;
            owner[s] = i;
            ZelRemoteParticipantAddRemoteSource(people[i].impl, &sources[s]);
            Slots().sourceAdded(&w->call.participant, &people[i], &sources[s], nullptr);
        }
        ZelSourceDestruct(&d);
    }
    void Remove(int s)
    {
        if (!live[s])
            return;
        // As the call does: the participant's list first, then the event.
        ZelVector_ZelRemoteSource all, keep;
        ZelVector_ZelRemoteSourceConstructDefault(&all, ZelAllocatorGetMalloc());
        ZelVector_ZelRemoteSourceConstructDefault(&keep, ZelAllocatorGetMalloc());
        ZelRemoteParticipantTakeRemoteSources(people[owner[s]].impl, &all);
        for (ZelUint32 k = 0; k < ZelVector_ZelRemoteSourceSize(&all); ++k)
            if (ZelVector_ZelRemoteSourceAt(&all, k)->impl != sources[s].impl)
                ZelRemoteParticipantAddRemoteSource(people[owner[s]].impl, ZelVector_ZelRemoteSourceAt(&all, k));
        ZelVector_ZelRemoteSourceDestruct(&keep);
        ZelVector_ZelRemoteSourceDestruct(&all);
        Slots().sourceRemoved(&w->call.participant, &people[owner[s]], &sources[s], nullptr);
        ZelRemoteSourceDestruct(&sources[s]);
        live[s] = false;
    }
    void Select(int i, ZelInt32 from, ZelInt32 to, ZelUint32 total)
    {
        if (!joined[i])
        {
            Slots().selectedChanged(&w->call.participant, nullptr, nullptr, nullptr, 0, total, nullptr);
            return;
        }
        Slots().selectedChanged(&w->call.participant, &people[i], &from, &to, 1, total, nullptr);
    }
    void Frame(int s, ZelInt32 width, ZelInt32 height)
    {
        if (!live[s])
            return;
        ZelVideoFrame frame;
        if (ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetMalloc()) == nullptr)
            return;
        frame.sample.mediaType = ZEL_MEDIA_TYPE_VIDEO;
        frame.width = width;
        frame.height = height;
        Slots().frameReady(&w->call.participant, &sources[s], &frame.sample, nullptr);
        ZelVideoFrameDestruct(&frame);
    }
    // A 20 ms frame of 32 kHz audio at level on any source.
    void Audio(int s, ZelInt32 level)
    {
        if (!live[s])
            return;
        ZelInt16 samples[640] = {};
        ZelAudioSamples block;
        ZelMediaFrame frame;
        ZelAudioSamplesConstruct(&block, 16, 32000, 1, ZelAllocatorGetMalloc());
        ZelAudioSamplesSetData(&block, 640, samples);
        if (ZelMediaFrameConstructFromAudioSamples(&frame, &block, 0, 0, ZelAllocatorGetMalloc()) != nullptr)
        {
            frame.level = level;
            frame.levelValid = 1;
            Slots().frameReady(&w->call.participant, &sources[s], &frame.sample, nullptr);
            ZelMediaFrameDestruct(&frame);
        }
        ZelAudioSamplesDestruct(&block);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World *w = TheWorld();
    if (!w->ok)
        return 0;
    Call call{w};
    int frames = 0;
    for (size_t at = 0; at + 4 <= size && at < 4 * 512; at += 4)
    {
        const uint8_t op = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
        switch (op % 8)
        {
        case 0: call.Join(a % kParticipants); break;
        case 1: call.Leave(a % kParticipants); break;
        case 2: call.Add(a % kSources, b % kParticipants, c); break;
        case 3: call.Remove(a % kSources); break;
        case 4: call.Select(a % kParticipants, (ZelInt32)(int8_t)b, (ZelInt32)(int8_t)c, a); break;
        case 5: call.Frame(a % kSources, (ZelInt32)b * 8 - 16, (ZelInt32)(int8_t)c * 8); break;
        case 6:
            // A frame drawn less than a frame period after the last waits on
            // the clock, which only this thread moves: a pass of nothing
            // draws none.
            ZelTimeVirtualClockAdvance((ZelTime)a * 50000000);
            if (a != 0 && w->renderer.scene != nullptr && frames < 8)
            {
                ZelConferenceSceneRenderNow(w->renderer.scene);
                ++frames;
            }
            break;
        default:
            if (b % 4 == 1)
                ZelAppRendererPinVideo(&w->renderer, call.live[a % kSources] ? &call.sources[a % kSources] : nullptr,
                                       c % 4);
            else if (b % 4 == 2)
                call.Audio(a % kSources, (ZelInt32)(int8_t)c);
            else if (b % 4 == 3)
            {
                // A tile's pin button as the scene reports it: the note under
                // its lock, and (not always before the source goes) the
                // pointer event's end.
                void *tileData = call.live[a % kSources] ? ZelRemoteSourceGetAppData(&call.sources[a % kSources])
                                                         : nullptr;
                if (c & 1)
                    ZelAppRendererOwnerAddStaticSource_(&w->renderer, tileData);
                else
                    ZelAppRendererOwnerRemoveStaticSource_(&w->renderer, tileData);
                if (c & 2)
                    ZelAppRendererOwnerInputDone_(&w->renderer);
            }
            else
                ZelAppRendererStartSourceWatch_(&w->renderer,
                                                call.live[a % kSources] ? &call.sources[a % kSources] : nullptr, b, c,
                                                30, 100, a);
            break;
        }
    }
    ZelAppRendererOwnerInputDone_(&w->renderer);
    for (int i = 0; i < kParticipants; ++i)
        call.Leave(i);
    ZelAppRendererOwnerInputDone_(&w->renderer);
    ZelAppRendererReset(&w->renderer);
    // Tiles removed wait for the scene's cycle to take them out (its
    // animations run on the clock); the scene has no render loop here. A
    // tile leaves with the transition after the one running: the running one
    // ends and settles, the next lays the tile out as leaving and deletes it
    // at its end. Frames until the cycle is idle with nothing asked for take
    // them all out, so the input frees what it made and the next one starts
    // from an idle scene: 300 ms apart while a transition animates (the
    // leaving tiles are drawn, and take their pictures, several times), else
    // 4.1 s (past a transition and its settling).
    if (w->renderer.scene != nullptr)
    {
        ZelTilesScene *scene = w->renderer.scene;
        bool animating = false;
        for (int frame = 0; frame < 16; ++frame)
        {
            ZelTimeVirtualClockAdvance(animating ? 300000000LL : 4100000000LL);
            ZelConferenceSceneRenderNow(scene);
            ZelMutexLock(&scene->lock);
            animating = scene->cycle.state == ZEL_TILES_TRANSITION_ANIMATING;
            const bool idle = scene->cycle.state == ZEL_TILES_TRANSITION_IDLE && !scene->cycle.requested;
            ZelMutexUnlock(&scene->lock);
            if (idle)
                break;
        }
    }
    // What the call fake recorded is of no use here: kept, it would grow
    // with every input.
    w->call.Clear();
    {
        std::lock_guard<std::mutex> lock(w->call.mutex);
        w->call.dynamicViewPolicies.clear();
        w->call.dynamicAudio.clear();
    }
    return 0;
}
