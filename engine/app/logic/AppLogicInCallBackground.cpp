// The conference window's background picture (private IN event 200600): the
// host hands over pixels it allocated with malloc; a thread of its own
// builds the picture, applies it again while a join settles, and frees the
// pixels with free (one process, one heap). Its end comes back to the event
// thread as internal event 32, which joins it.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "AppLogicAppObject.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "AppLogicInCall.h"
#include "SarvoClient.h"
#include "SarvoClientInternal.h"
#include "ZelLog.h"
#include "ZelMediaFormat.h"
#include "ZelThread.h"
#include "ZelVideoMediaFormat.h"
#include "ZelYuv420Image.h"

#define BACKGROUND_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

struct Background
{
    ZelThread thread;
    std::atomic<ZelUint8> running{0};
    SarvoClientPrivateInEventSetBackground request{};
    // The picture last built, for the renderer's background.
    ZelYuv420Image picture;
    bool pictureBuilt = false;
    std::atomic<ZelUint32> applied{0};
};

Background s_background;

// Rebuilds the picture from the host's pixels: 24-bit for "24BG", 32-bit
// otherwise, rows of the width's pixels without padding. The record holds no
// size of the host's block, only what the sizes promise; the allocator's
// usable size of a block is at least what was asked for (exactly that under
// AddressSanitizer, rounded up to its granule by glibc, to whole pages for a
// mapped block), so a block short of it is refused in every build. A block
// short by less than glibc's rounding is read to within its usable end,
// which the allocator counts as the host's.
void Apply(AppLogic *logic)
{
    if (s_background.pictureBuilt) ZelYuv420ImageDestruct(&s_background.picture);
    s_background.pictureBuilt = false;
    const SarvoClientPrivateInEventSetBackground &r = s_background.request;
    const bool bgr = r.code == ZEL_MEDIA_FORMAT_24BG;
    const ZelUint64 need = AppLogicFrameBytes(bgr ? ZEL_MEDIA_FORMAT_24BG : ZEL_MEDIA_FORMAT_BGRA, r.width, r.height);
    if (r.pixels == nullptr || need == 0 || need > malloc_usable_size(r.pixels)) {
        BACKGROUND_LOG(ZEL_LOG_LEVEL_ERROR, "Background of %ux%u does not fit its pixels; not applied", r.width,
                       r.height);
        return;
    }
    ZelMediaFormat format;
    if (ZelMediaFormatConstruct(&format, bgr ? ZEL_MEDIA_FORMAT_24BG : ZEL_MEDIA_FORMAT_BGRA) == nullptr) return;
    s_background.pictureBuilt =
        ZelYuv420ImageConstructUsingMediaFormat(&s_background.picture, &format, r.pixels, static_cast<ZelInt32>(r.width),
                                                static_cast<ZelInt32>(r.width), static_cast<ZelInt32>(r.height),
                                                logic->allocator, logic->allocator) != nullptr;
    ZelMediaFormatDestruct(&format);
    if (!s_background.pictureBuilt) return;
    s_background.applied.fetch_add(1);
    // This thread is not the event thread: the object is held while its
    // renderer takes the picture.
    AppObjectHold hold(logic);
    ZelApp *app = AppLogicGetApp(logic);
    if (app != nullptr) ZelAppRendererSetBackground(&app->renderer, &s_background.picture, r.width, r.height);
}

// SetBackgroundThreadEntry.
ZelInt32 SetBackgroundThreadEntry(ZelThread *, void *argument)
{
    auto *logic = static_cast<AppLogic *>(argument);
    BACKGROUND_LOG(ZEL_LOG_LEVEL_INFO, "Set background for conference window");
    for (int attempt = 0; attempt < 10; ++attempt) {
        Apply(logic);
        const ZelUint32 state = logic->callState.load();
        if (state != APP_STATE_JOINED && state != APP_STATE_JOINING && !AppLogicGetCall(logic)->forceTerminate.load())
            break;
        ZelThreadSleep(200 * ZEL_TIME_NS_PER_MS);
    }
    Apply(logic);
    free(s_background.request.pixels);
    s_background.request.pixels = nullptr;
    if (!AppLogicOnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SETBACKGROUNDTHREADEND, nullptr, 0, logic) &&
        SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED) {
        BACKGROUND_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() returned error!");
        AppLogicSendCallError(logic, 86, nullptr);
    }
    return 0;
}

void OnBackgroundThreadEnd(AppLogic *, const void *, ZelUint32)
{
    if (!s_background.running.load()) return;
    ZelThreadDestruct(&s_background.thread);
    s_background.running.store(0);
}

ZelBool InSetBackground(AppLogic *logic, const void *block, ZelUint32 size)
{
    SetBackgroundImage(block, size, logic);
    return ZEL_TRUE;
}

}  // namespace

void SetBackgroundImage(const void *record, ZelUint32 size, AppLogic *logic)
{
    if (!AppLogicEventSizeIsValid(record != nullptr ? size : 0, sizeof(SarvoClientPrivateInEventSetBackground))) return;
    if (s_background.running.load()) {
        BACKGROUND_LOG(ZEL_LOG_LEVEL_WARNING, "Set background thread is already running");
        return;
    }
    memcpy(&s_background.request, record, sizeof(s_background.request));
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_background.thread, "AppLogicSetBackgroundThread", priority, 0, SetBackgroundThreadEntry,
                           logic) == nullptr) {
        BACKGROUND_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return;
    }
    s_background.running.store(1);
    if (!ZelThreadStart(&s_background.thread)) {
        BACKGROUND_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        s_background.running.store(0);
        ZelThreadDestruct(&s_background.thread);
    }
}

ZelUint32 AppLogicBackgroundsApplied(void) { return s_background.applied.load(); }

ZelBool AppLogicBackgroundRunning(void) { return s_background.running.load() != 0; }

void AppLogicInCallBackgroundRegister(void)
{
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, &InSetBackground);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SETBACKGROUNDTHREADEND, &OnBackgroundThreadEnd);
}

void AppLogicInCallBackgroundStop(void)
{
    if (s_background.running.load()) {
        ZelThreadDestruct(&s_background.thread);
        s_background.running.store(0);
    }
    if (s_background.pictureBuilt) ZelYuv420ImageDestruct(&s_background.picture);
    s_background.pictureBuilt = false;
}
