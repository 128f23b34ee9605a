/*
 * Keeps a small table of the computer's screens and ends a screen share whose screen is gone. The
 * manager's listeners run on its thread and queue an internal event; the event thread handles it
 * by rebuilding the table, so the engine's list is not walked inside a callback. Table, count and
 * shared id sit behind one lock, and readers get copies. AppLogicScreensRegister binds the events
 * to the rebuild, while AppLogicScreensConstruct must have started the manager before a rebuild
 * does anything.
 */
#include "AppLogicScreens.h"

#include <string.h>

#include <mutex>
#include <string>

#include "AppLogicAppObject.h"
#include "AppLogicDevicesInternal.h"
#include "AppLogicEvents.h"
#include "SarvoClientInternal.h"

using namespace applogicdevices;

namespace {

struct ScreenState
{
    // built and started record how far construction got, so teardown undoes just those steps. They
    // are read without the lock.
    ZelScreenManager manager;
    bool built = false;
    bool started = false;
    std::mutex lock;  // the screen-list lock: count, screens, shared
    ZelUint32 count = 0;
    LocalScreen screens[APP_LOGIC_MAX_SCREENS];
    std::string shared;  // the id of the screen being shared
};

ScreenState s_screens;

// Gate of the three listeners: until the client has started and screen events are enabled, a
// change in the screens queues nothing.
bool Listening(AppLogic *logic)
{
    return SarvoClientGetApiState() == SARVO_CLIENT_STATE_STARTED && logic->screenEventsEnabled.load() != 0;
}

void QueueScreenEvent(AppLogic *logic, ZelUint32 id, const char *refusal)
{
    if (!AppLogicSendInternalEvent(id, nullptr, 0, logic)) DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "%s", refusal);
}

void OnScreenEvent(AppLogic *logic, const void *, ZelUint32) { UpdateLocalScreenList(logic); }

}  // namespace

void LogicOnScreenAddedEvent(ZelScreenManager *manager, ZelScreen *screen, void *userData)
{
    (void)manager;
    (void)screen;
    auto *logic = static_cast<AppLogic *>(userData);
    if (Listening(logic)) QueueScreenEvent(logic, APP_INTERNALEVENT_SCREEN_ADDED, "Failed to send internal screen added event");
}

void LogicOnScreenChangedEvent(ZelScreenManager *manager, ZelScreen *screen, ZelUint32 flags, void *userData)
{
    (void)manager;
    (void)screen;
    (void)flags;
    auto *logic = static_cast<AppLogic *>(userData);
    if (Listening(logic))
        QueueScreenEvent(logic, APP_INTERNALEVENT_SCREEN_CHANGED, "Failed to send internal screen changed event");
}

// The rebuild is queued before the share checks, so the table is refreshed even when no share is
// affected or screen is null.
void LogicOnScreenRemovedEvent(ZelScreenManager *manager, ZelScreen *screen, void *userData)
{
    (void)manager;
    auto *logic = static_cast<AppLogic *>(userData);
    if (!Listening(logic)) return;
    QueueScreenEvent(logic, APP_INTERNALEVENT_SCREEN_REMOVED, "Failed to send internal screen removed event");
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || logic->callState.load() != APP_STATE_JOINED || screen == nullptr) return;
    {
        // The id is compared and cleared in one locked step, then the lock is dropped before the
        // capturer is called. Clearing it means a second removal of the same screen finds no share
        // to end. The empty test keeps a screen without an id from matching "nothing shared".
        std::lock_guard<std::mutex> hold(s_screens.lock);
        if (s_screens.shared.empty() || s_screens.shared != ZelStringCStr(&screen->id)) return;
        s_screens.shared.clear();
    }
    DEVICES_LOG(ZEL_LOG_LEVEL_WARNING, "Screen being shared is disconnected - stop sharing");
    ZelAppCapturerStopScreenShare(&app->capturer);
    AppLogicGetAppState(logic)->screenShare = 0;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED, nullptr, 0);
}

void UpdateLocalScreenList(AppLogic *logic)
{
    if (!logic->screenEventsEnabled.load() || !s_screens.started) return;
    ZelVector_ZelScreen list;
    ZelVector_ZelScreenConstructDefault(&list, logic->allocator);
    // The manager is asked before the lock is taken, so readers of the table wait for the copying
    // alone.
    ZelScreenManagerGetScreens(&s_screens.manager, &list);
    {
        std::lock_guard<std::mutex> hold(s_screens.lock);
        memset(s_screens.screens, 0, sizeof(s_screens.screens));
        const ZelUint32 total = ZelVector_ZelScreenSize(&list);
        DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelScreen - Number of screens %d", static_cast<int>(total));
        ZelUint32 count = 0;
        // Screens past the table's room are left out: with 20 found, 16 are stored and count
        // becomes 16.
        for (; count < total && count < APP_LOGIC_MAX_SCREENS; ++count) {
            const ZelScreen *screen = ZelVector_ZelScreenAt(&list, count);
            LocalScreen &out = s_screens.screens[count];
            // Rectangles come as corners and are stored as origin and size: x0 = 1920 and x1 =
            // 3840 give x = 1920 and width = 1920.
            out.x = screen->rect.x0;
            out.y = screen->rect.y0;
            out.width = screen->rect.x1 - screen->rect.x0;
            out.height = screen->rect.y1 - screen->rect.y0;
            out.workX = screen->workArea.x0;
            out.workY = screen->workArea.y0;
            out.workWidth = screen->workArea.x1 - screen->workArea.x0;
            out.workHeight = screen->workArea.y1 - screen->workArea.y0;
            CopyText(out.id, sizeof(out.id), ZelStringCStr(&screen->id));
            CopyText(out.name, sizeof(out.name), ZelStringCStr(&screen->name));
            out.dpiX = screen->dpiX;
            out.dpiY = screen->dpiY;
            out.primary = screen->primary;
            DEVICES_LOG(ZEL_LOG_LEVEL_DEBUG, "ZelScreen index = %d, (%s, %s)", static_cast<int>(count), out.id,
                        out.name);
        }
        s_screens.count = count;
    }
    ZelVector_ZelScreenDestruct(&list);
}

ZelUint32 AppLogicCopyLocalScreens(AppLogic *logic, LocalScreen *screens, ZelUint32 max)
{
    (void)logic;
    std::lock_guard<std::mutex> hold(s_screens.lock);
    const ZelUint32 count = s_screens.count < max ? s_screens.count : max;
    // With nothing to copy the memcpy is skipped, so a max of 0 leaves screens untouched. With 5
    // stored and a max of 3, the first 3 are copied.
    if (count > 0) memcpy(screens, s_screens.screens, count * sizeof(LocalScreen));
    return count;
}

void AppLogicSetSharedScreen(AppLogic *logic, const char *id)
{
    (void)logic;
    std::lock_guard<std::mutex> hold(s_screens.lock);
    s_screens.shared = id != nullptr ? id : "";
}

ZelScreenManager *AppLogicGetScreenManager(AppLogic *logic)
{
    (void)logic;
    return s_screens.built ? &s_screens.manager : nullptr;
}

ZelBool AppLogicScreensConstruct(AppLogic *logic)
{
    {
        std::lock_guard<std::mutex> hold(s_screens.lock);
        s_screens.count = 0;
        s_screens.shared.clear();
    }
    if (ZelScreenManagerConstruct(&s_screens.manager, logic, logic->allocator) == nullptr) {
        DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelScreenManagerConstruct() returned error!");
        return ZEL_FALSE;
    }
    // Set before the start is tried: if the start fails, AppLogicScreensDestruct still destructs
    // the manager.
    s_screens.built = true;
    // The listeners are in place before the start, so an event raised by the start itself finds
    // them.
    s_screens.manager.added = LogicOnScreenAddedEvent;
    s_screens.manager.removed = LogicOnScreenRemovedEvent;
    s_screens.manager.changed = LogicOnScreenChangedEvent;
    s_screens.started = ZelScreenManagerStart(&s_screens.manager) != 0;
    if (!s_screens.started) DEVICES_LOG(ZEL_LOG_LEVEL_ERROR, "ZelScreenManagerStart() returned error!");
    return s_screens.started ? ZEL_TRUE : ZEL_FALSE;
}

void AppLogicScreensDestruct(AppLogic *logic)
{
    (void)logic;
    if (!s_screens.built) return;
    // Stop comes before destruct, and both flags are lowered, so a second call returns at the
    // first check.
    if (s_screens.started) ZelScreenManagerStop(&s_screens.manager);
    s_screens.started = false;
    ZelScreenManagerDestruct(&s_screens.manager);
    s_screens.built = false;
}

void AppLogicScreensRegister(void)
{
    for (ZelUint32 id : {APP_INTERNALEVENT_SCREEN_ADDED, APP_INTERNALEVENT_SCREEN_REMOVED,
                         APP_INTERNALEVENT_SCREEN_CHANGED})
        AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, id, OnScreenEvent);
}
