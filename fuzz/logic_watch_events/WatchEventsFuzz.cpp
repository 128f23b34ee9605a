// The host's video watch events (IN events 3210 to 3216) and the frame
// format requests, with arbitrary block sizes and bytes, to a started engine
// whose application object has a renderer. When the input asks for a call,
// the renderer is attached to the renderer's call fake, whose roster holds
// one participant "scxp:bob@example.com" with a camera (id 5) and a share
// (id 7), so that watch records can find their sources.
//
// Input: event (byte 0: 0-6 the IN events 3210 to 3216, 7 the format
// request), in a call (byte 1, low bit), block size (bytes 2-3, below
// 1,024), then the bytes the block repeats.
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "../StartedEngine.h"
#include "AppLogic.h"
#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "AppLogicWatch.h"
#include "SarvoClient.h"
#include "ZelCallFake.h"
#include "ZelUi.h"
#include "ZelVideo.h"

namespace {

// Internal event 33 does nothing of its own; here it marks how far the
// event thread got.
constexpr ZelUint32 kBarrierEvent = 33;
std::mutex s_lock;
std::condition_variable s_reached;
size_t s_passed = 0;

void Callback(ZelUint32, void *, ZelUint32, void *) {}

void OnBarrier(AppLogic *, const void *, ZelUint32)
{
    std::lock_guard<std::mutex> hold(s_lock);
    ++s_passed;
    s_reached.notify_all();
}

// The engine, the application object's renderer and the call, built once
// for the process (a fuzz run keeps them to its end).
struct Call
{
    ZelApp *app = nullptr;
    zeltest::CallFake *fake = nullptr;
    ZelRemoteParticipant bob{};
    ZelRemoteSource sources[2] = {};
    bool attached = false;
};

Call *StartOnce()
{
    static Call *call = [] {
        fuzzengine::StartEngine("/tmp/watch-events-fuzz-XXXXXX", Callback);
        if (!AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, kBarrierEvent, &OnBarrier)) abort();
        if (!ZelVideoInitialize() || !ZelUiInitialize()) abort();

        auto *c = new Call();
        c->app = new ZelApp();
        c->fake = new zeltest::CallFake();
        if (ZelResourceMonitorConstruct(&c->app->resourceMonitor) == nullptr) abort();
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        ZelAppRenderer *renderer =
            ZelAppRendererConstruct(&c->app->renderer, 0, 0, 0, &options, 16, 0, &c->app->resourceMonitor, "Me",
                                    nullptr, nullptr, &appLogic, ZEL_TRUE, ZEL_TRUE, ZelAllocatorGetDefault());
        if (renderer == nullptr) abort();
        ZelAppRendererSetWatchedFrameCallback(&c->app->renderer, &ReceivedWatchedSourceFrame);
        ZelAppRendererSetCallOps(&c->app->renderer, &zeltest::CallFake::Ops(), c->fake);

        ZelString name;
        ZelUri uri;
        ZelStringConstructCStr(&name, "Bob", ZelAllocatorGetDefault());
        ZelUriConstructCStr(&uri, "scxp:bob@example.com", ZelAllocatorGetDefault());
        if (ZelRemoteParticipantCreate(&c->bob, &name, &uri, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()) ==
            nullptr)
            abort();
        ZelUriDestruct(&uri);
        ZelStringDestruct(&name);
        const ZelUint32 kinds[2][2] = {{0, 5}, {2, 7}};
        for (int i = 0; i < 2; ++i) {
            ZelSource description;
            ZelSourceConstruct(&description, kinds[i][0], kinds[i][1], ZelAllocatorGetDefault());
            if (ZelRemoteSourceCreate(&c->sources[i], &description, &c->bob, ZelAllocatorGetDefault()) == nullptr)
                abort();
            ZelSourceDestruct(&description);
            ZelRemoteParticipantAddRemoteSource(c->bob.impl, &c->sources[i]);
        }
        c->fake->roster.push_back(&c->bob);
        appLogic.framework.store(c->app);
        // The framework object is this target's own, not one the logic
        // built: it is taken back before the engine's stop at exit (an exit
        // handler registered after the start runs before it), which would
        // otherwise tear it down as its own.
        atexit([] {
            appLogic.callState.store(APP_STATE_IDLE);
            appLogic.framework.store(nullptr);
        });
        return c;
    }();
    return call;
}

// Puts the renderer in or out of a joined call; the participant and its
// sources come and go with it, as the local participant reports them.
void SetInCall(Call *c, bool inCall)
{
    appLogic.callState.store(inCall ? APP_STATE_JOINED : APP_STATE_IDLE);
    if (inCall == c->attached) return;
    ZelLocalParticipantCallbacks &slots = c->fake->participant.callbacks;
    if (inCall) {
        if (!c->fake->Attach(&c->app->renderer)) abort();
        slots.participantAdded(&c->fake->participant, &c->bob, nullptr);
        for (ZelRemoteSource &source : c->sources) slots.sourceAdded(&c->fake->participant, &c->bob, &source, nullptr);
    } else {
        for (ZelRemoteSource &source : c->sources)
            slots.sourceRemoved(&c->fake->participant, &c->bob, &source, nullptr);
        slots.participantRemoved(&c->fake->participant, &c->bob, nullptr);
        ZelAppRendererDetachParticipant(&c->app->renderer);
    }
    c->attached = inCall;
}

// Waits until the event thread handled everything queued so far: the
// barrier event queued last is handled after them.
void Drain()
{
    size_t before;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        before = s_passed;
    }
    if (!AppLogicSendInternalEvent(kBarrierEvent, nullptr, 0, &appLogic)) return;
    std::unique_lock<std::mutex> hold(s_lock);
    s_reached.wait(hold, [before] { return s_passed > before; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    Call *call = StartOnce();
    const ZelUint32 event = data[0] % 8;
    const ZelUint32 blockSize = (data[2] | data[3] << 8) % 1024;
    const uint8_t *bytes = data + 4;
    const size_t length = size - 4;
    std::vector<uint8_t> block(blockSize);
    for (ZelUint32 i = 0; i < blockSize && length != 0; ++i) block[i] = bytes[i % length];
    // The event thread is idle between inputs: the call changes only then.
    SetInCall(call, data[1] & 1);
    if (event == 7) {
        SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, blockSize ? block.data() : nullptr,
                               blockSize);
        return 0;
    }
    SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE + event, blockSize ? block.data() : nullptr,
                         blockSize);
    Drain();
    return 0;
}
