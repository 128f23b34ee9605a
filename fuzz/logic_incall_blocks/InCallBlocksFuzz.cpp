// The host's in-call blocks with arbitrary sizes and bytes, to a started
// engine whose application object has a capturer and a renderer attached to
// the renderer's call fake (one participant, "scxp:bob@example.com"): the
// frame of IN 3227 (width, height and code as the input says), the display
// names of IN 3000 and 3100, the external video start of IN 3225, the
// private layout rectangle, the label request, and the background picture
// of private IN 200600 (code, width and height from the block's first
// words, the pixels a malloc block of the block's remaining bytes, which the
// engine frees).
//
// Kind 8 asks one of the participant and statistics queries (the table
// below, chosen by bits 1-5 of the flags) with the block; a private one
// takes its participant index from the block's first word.
//
// Input: kind (byte 0: 0 frame, 1 set name, 2 reset name, 3 video start, 4
// layout rectangle, 5 label, 6 background, 8 query), flags (byte 1: bit 0 in a call; bits 1-4 a
// code from the table put in the frame's code word, 0 leaves the input's),
// block size (bytes 2-3, below 8,192), then the bytes the block repeats.
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>
#include <algorithm>

#include "../StartedEngine.h"
#include "AppLogic.h"
#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "AppLogicInCall.h"
#include "AppLogicQueries.h"
#include "SarvoClient.h"
#include "ZelCallFake.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelVideoMediaFormat.h"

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

struct Call
{
    ZelApp *app = nullptr;
    zeltest::CallFake *fake = nullptr;
    ZelRemoteParticipant bob{};
    bool attached = false;
};

Call *StartOnce()
{
    static Call *call = [] {
        fuzzengine::StartEngine("/tmp/incall-blocks-fuzz-XXXXXX", Callback);
        if (!AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, kBarrierEvent, &OnBarrier)) abort();
        if (!ZelVideoInitialize() || !ZelUiInitialize()) abort();
        auto *c = new Call();
        c->app = new ZelApp();
        c->fake = new zeltest::CallFake();
        if (ZelResourceMonitorConstruct(&c->app->resourceMonitor) == nullptr) abort();
        if (ZelAppCapturerConstruct(&c->app->capturer, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr, nullptr, nullptr,
                                    nullptr, ZelAllocatorGetDefault()) == nullptr)
            abort();
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        if (ZelAppRendererConstruct(&c->app->renderer, 0, 0, 0, &options, 16, 0, &c->app->resourceMonitor, "Me",
                                    nullptr, nullptr, &appLogic, ZEL_TRUE, ZEL_TRUE, ZelAllocatorGetDefault()) == nullptr)
            abort();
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

void SetInCall(Call *c, bool inCall)
{
    appLogic.callState.store(inCall ? APP_STATE_JOINED : APP_STATE_IDLE);
    if (inCall == c->attached) return;
    ZelLocalParticipantCallbacks &slots = c->fake->participant.callbacks;
    if (inCall) {
        if (!c->fake->Attach(&c->app->renderer)) abort();
        slots.participantAdded(&c->fake->participant, &c->bob, nullptr);
    } else {
        slots.participantRemoved(&c->fake->participant, &c->bob, nullptr);
        ZelAppRendererDetachParticipant(&c->app->renderer);
    }
    c->attached = inCall;
}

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

const ZelUint32 kCodes[] = {ZEL_MEDIA_FORMAT_I420, ZEL_MEDIA_FORMAT_YU12, ZEL_MEDIA_FORMAT_NV12,
                            ZEL_MEDIA_FORMAT_NV21, ZEL_MEDIA_FORMAT_M420, ZEL_MEDIA_FORMAT_YUY2,
                            ZEL_MEDIA_FORMAT_UYVY, ZEL_MEDIA_FORMAT_24BG, ZEL_MEDIA_FORMAT_RAW,
                            ZEL_MEDIA_FORMAT_BGRA, ZEL_MEDIA_FORMAT_RGBA, ZEL_MEDIA_FORMAT_ARGB,
                            ZEL_MEDIA_FORMAT_BYR1, ZEL_MEDIA_FORMAT_BYR2, ZEL_MEDIA_FORMAT_YUV420_IMAGE};

// The participant and statistics queries; private ones from 300000.
const ZelUint32 kQueries[] = {101503, 101509, 101604, 101609, 101610, 101611, 101612, 101613, 101614,
                              101615, 101800, 300201, 300202, 300204, 300206, 300207, 300208, 300209,
                              300210, 300211, 300702, 300703, 300704, 300705, 300706, 300707, 300708,
                              300709, 300710, 300711, 300712, 300713, 300714, 300715, 300716, 300717,
                              302510};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    Call *call = StartOnce();
    const ZelUint32 kind = data[0] % 9;
    const ZelUint32 blockSize = (data[2] | data[3] << 8) % 8192;
    const uint8_t *bytes = data + 4;
    const size_t length = size - 4;
    std::vector<uint8_t> block(blockSize);
    for (ZelUint32 i = 0; i < blockSize && length != 0; ++i) block[i] = bytes[i % length];
    const ZelUint32 code = (data[1] >> 1) & 0xF;
    if (kind == 0 && code != 0 && blockSize >= 12)
        memcpy(block.data() + 8, &kCodes[(code - 1) % (sizeof(kCodes) / sizeof(kCodes[0]))], 4);
    // The event thread is idle between inputs: the call changes only then.
    SetInCall(call, data[1] & 1);
    void *pointer = blockSize != 0 ? block.data() : nullptr;
    switch (kind) {
    case 0:
        SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SEND_VIDEO_FRAME, pointer, blockSize);
        break;
    case 1:
        SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, pointer, blockSize);
        break;
    case 2:
        SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_RESET_DISPLAY_NAME, pointer, blockSize);
        break;
    case 3:
        SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_VIDEO_SEND, pointer, blockSize);
        break;
    case 4: {
        SarvoClientPrivateRequest request = {SARVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, pointer, blockSize, 0};
        SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
        break;
    }
    case 5:
        SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_LABEL, pointer, blockSize);
        break;
    case 8: {
        const ZelUint32 id = kQueries[(data[1] >> 1) % (sizeof(kQueries) / sizeof(kQueries[0]))];
        if (id < 300000) {
            SarvoClientSendRequest(id, pointer, blockSize);
        } else {
            ZelUint32 index = 0;
            if (blockSize >= 4) memcpy(&index, block.data(), 4);
            SarvoClientPrivateRequest request = {id, pointer, blockSize, index};
            SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
        }
        break;
    }
    case 7:
        // The room system's monitor record, as the private event gives it.
        appLogic.roomSystem = 1;
        SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, pointer, blockSize);
        Drain();
        appLogic.roomSystem = 0;
        break;
    default: {
        SarvoClientPrivateInEventSetBackground record = {};
        if (blockSize != 0) memcpy(&record, block.data(), std::min<size_t>(blockSize, 12));
        const size_t pixels = blockSize > 12 ? blockSize - 12 : 1;
        record.pixels = calloc(1, pixels);
        if (blockSize > 12) memcpy(record.pixels, block.data() + 12, pixels);
        // Outside a call the thread ends after its second try; it is over
        // before the next input, so every request is accepted and freed.
        appLogic.callState.store(APP_STATE_IDLE);
        SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, &record, sizeof(record));
        Drain();
        while (AppLogicBackgroundRunning()) Drain();
        break;
    }
    }
    Drain();
    return 0;
}
