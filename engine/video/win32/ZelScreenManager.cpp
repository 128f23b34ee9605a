// The screen manager: the generic list keeping and the Windows part (the
// "Screen Manager" thread and its hidden window).
#include "ZelScreenManager.h"

#include <chrono>
#include <thread>

#include <atomic>
#include <new>

#include "ZelLog.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelVectorImpl.h"
#include "win/Display.h"
#include "win/Window.h"

// Reads the category at each use, so the same calls keep working when the category is registered
// anew.
#define SCREEN_LOG(level, ...) ZEL_LOG_PRINTF((level), s_screenCategory, __VA_ARGS__)

// -1 until ZelScreenManagerInitialize has registered the category.
static ZelInt32 s_screenCategory = -1;

static const char kScreenManagerClass[] = "Sarvo Screen Manager";

// What the manager's thread shares with its callers. Made by placement new on the manager's
// allocator and destroyed by hand in ZelScreenManagerDestruct.
struct ZelScreenManagerWin32
{
    ZelThread thread;
    // Published by the manager's thread and read by others. Null before the window exists, after
    // the thread's end, and when the window could not be made.
    std::atomic<win::HWND> window{nullptr};
    // Set by the thread as its last act, window or not, so that a stop never
    // waits for a window that will not come.
    std::atomic<bool> ended{false};
    // The thread object exists and needs a destruct. It stays true after a stop, which joins the
    // thread but does not destroy the object.
    bool constructed = false;
    // The thread was started and has not been joined yet; a second Start or Stop does nothing on
    // the strength of this flag.
    bool running = false;
};

namespace {

// A screen owns three strings, so the vector is given functions that copy, assign and destroy an
// element properly instead of treating it as plain bytes.
struct ScreenOps
{
    static constexpr bool kPlain = false;
    static ZelScreen *CopyConstruct(ZelScreen *d, const ZelScreen *s) { return ZelScreenConstructCopy(d, s); }
    static ZelScreen *Assign(ZelScreen *d, const ZelScreen *s) { return ZelScreenAssign(d, s); }
    static void Destruct(ZelScreen *e) { ZelScreenDestruct(e); }
};

}  // namespace

ZEL_VECTOR_DEFINE(ZelScreen, ScreenOps)

// Registered at every start of the library (the log may have stopped in
// between and forgotten it).
ZelBool ZelScreenManagerInitialize(void)
{
    s_screenCategory = ZelLogRegisterCategory("ZelScreenManager", "Screen Manager");
    return ZEL_TRUE;
}

ZelInt32 ZelScreenManagerGetLogCategory(void)
{
    return s_screenCategory;
}

// Screens ------------------------------------------------------------------------------------

ZelScreen *ZelScreenConstruct(ZelScreen *screen, const char *id, const char *name, const char *description,
                              const ZelRect *rect, const ZelRect *workArea, ZelUint32 dpiX, ZelUint32 dpiY,
                              ZelUint8 primary, ZelUint32 rotation, ZelAllocator *allocator)
{
    // The strings are built one after the other, and a failure destroys those already made, so a
    // null result leaves nothing to clean up.
    if (ZelStringConstructCStr(&screen->id, id, allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&screen->name, name, allocator) == NULL)
    {
        ZelStringDestruct(&screen->id);
        return NULL;
    }
    if (ZelStringConstructCStr(&screen->description, description, allocator) == NULL)
    {
        ZelStringDestruct(&screen->name);
        ZelStringDestruct(&screen->id);
        return NULL;
    }
    screen->rect = *rect;
    screen->workArea = *workArea;
    screen->dpiX = dpiX;
    screen->dpiY = dpiY;
    screen->primary = primary;
    screen->rotation = rotation;
    screen->allocator = allocator;
    // A new screen has no listener. ZelScreenConstructCopy therefore sets both fields again after
    // calling this function.
    screen->listenerUserData = NULL;
    screen->listener = NULL;
    return screen;
}

// The copy gets strings of its own from the source's allocator and keeps the source's listener, so
// a screen that the vector copies does not lose its subscriber.
ZelScreen *ZelScreenConstructCopy(ZelScreen *screen, const ZelScreen *source)
{
    if (ZelScreenConstruct(screen, ZelStringCStr(&source->id), ZelStringCStr(&source->name),
                           ZelStringCStr(&source->description), &source->rect, &source->workArea, source->dpiX,
                           source->dpiY, source->primary, source->rotation, source->allocator) == NULL)
        return NULL;
    screen->listenerUserData = source->listenerUserData;
    screen->listener = source->listener;
    return screen;
}

ZelScreen *ZelScreenAssign(ZelScreen *screen, const ZelScreen *source)
{
    if (screen == source)
        return screen;
    // The strings come first because they can fail; the numbers and the listener are touched only
    // after all three succeeded. The screen's allocator is not changed.
    if (ZelStringAssign(&screen->id, &source->id) == NULL || ZelStringAssign(&screen->name, &source->name) == NULL ||
        ZelStringAssign(&screen->description, &source->description) == NULL)
        return NULL;
    screen->rect = source->rect;
    screen->workArea = source->workArea;
    screen->dpiX = source->dpiX;
    screen->dpiY = source->dpiY;
    screen->primary = source->primary;
    screen->rotation = source->rotation;
    screen->listenerUserData = source->listenerUserData;
    screen->listener = source->listener;
    return screen;
}

void ZelScreenDestruct(ZelScreen *screen)
{
    ZelStringDestruct(&screen->description);
    ZelStringDestruct(&screen->name);
    ZelStringDestruct(&screen->id);
}

// x1 and y1 lie just past the last pixel, so no 1 is added: a screen from x -1920 to 0 is 0 -
// (-1920) = 1920 wide.
static ZelUint32 Width(const ZelRect *r) { return (ZelUint32)(r->x1 - r->x0); }
static ZelUint32 Height(const ZelRect *r) { return (ZelUint32)(r->y1 - r->y0); }

void ZelScreenDump(const ZelScreen *s)
{
    SCREEN_LOG(ZEL_LOG_LEVEL_DEBUG,
               "Screen %s (%s) - position:(%d,%d), resolution: %u x %u, work area: (%d, %d) %ux%u DPI: %u x %u "
               "primary: %s rotation: %u",
               ZelStringCStr(&s->name), ZelStringCStr(&s->id), s->rect.x0, s->rect.y0, Width(&s->rect),
               Height(&s->rect), s->workArea.x0, s->workArea.y0, Width(&s->workArea), Height(&s->workArea), s->dpiX,
               s->dpiY, s->primary ? "yes" : "no", s->rotation);
}

// Enumeration --------------------------------------------------------------------------------

static const char *YesNo(bool value) { return value ? "yes" : "no"; }

// Logs what Windows reports for one output. The mode's values are printed only when their bit in
// dmFields is set, as the others carry no meaning.
static void DumpDisplay(ZelUint32 number, const win::MONITORINFOEXA *info, const win::DISPLAY_DEVICEA *device,
                        const win::DEVMODEA *mode)
{
    const ZelLogLevel D = ZEL_LOG_LEVEL_DEBUG;
    SCREEN_LOG(D, "========================================== screen #%u =====================================\n",
               number);
    SCREEN_LOG(D, "info.szDevice=%s\n", info->szDevice);
    SCREEN_LOG(D, "info.rcMonitor=(%ld, %ld), %ld x %ld\n", info->rcMonitor.left, info->rcMonitor.top,
               info->rcMonitor.right - info->rcMonitor.left, info->rcMonitor.bottom - info->rcMonitor.top);
    SCREEN_LOG(D, "info.rcWork=(%ld, %ld), %ld x %ld\n", info->rcWork.left, info->rcWork.top,
               info->rcWork.right - info->rcWork.left, info->rcWork.bottom - info->rcWork.top);
    SCREEN_LOG(D, "info.dwFlags & MONITORINFOF_PRIMARY=%s\n", YesNo(info->dwFlags & win::MONITORINFOF_PRIMARY));
    SCREEN_LOG(D, "device.DeviceName=%s\n", device->DeviceName);
    SCREEN_LOG(D, "device.DeviceString=%s\n", device->DeviceString);
    SCREEN_LOG(D, "device.DeviceID=%s\n", device->DeviceID);
    SCREEN_LOG(D, "device.StateFlags & DISPLAY_DEVICE_ACTIVE=%s\n",
               YesNo(device->StateFlags & win::DISPLAY_DEVICE_ACTIVE));
    SCREEN_LOG(D, "device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER=%s\n",
               YesNo(device->StateFlags & win::DISPLAY_DEVICE_MIRRORING_DRIVER));
    SCREEN_LOG(D, "device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE=%s\n",
               YesNo(device->StateFlags & win::DISPLAY_DEVICE_PRIMARY_DEVICE));
    SCREEN_LOG(D, "devmode.dmDeviceName=%s\n", mode->dmDeviceName);
    SCREEN_LOG(D, "devmode.dmSpecVersion=%hu\n", mode->dmSpecVersion);
    SCREEN_LOG(D, "devmode.dmDriverVersion=%hu\n", mode->dmDriverVersion);
    const ZelUint32 f = mode->dmFields;
    SCREEN_LOG(D, "devmode.dmFields & DM_POSITION=%s\n", YesNo(f & win::DM_POSITION));
    SCREEN_LOG(D, "devmode.dmFields & DM_DISPLAYORIENTATION=%s\n", YesNo(f & win::DM_DISPLAYORIENTATION));
    SCREEN_LOG(D, "devmode.dmFields & DM_DISPLAYFIXEDOUTPUT=%s\n", YesNo(f & win::DM_DISPLAYFIXEDOUTPUT));
    SCREEN_LOG(D, "devmode.dmFields & DM_LOGPIXELS=%s\n", YesNo(f & win::DM_LOGPIXELS));
    SCREEN_LOG(D, "devmode.dmFields & DM_BITSPERPEL=%s\n", YesNo(f & win::DM_BITSPERPEL));
    SCREEN_LOG(D, "devmode.dmFields & DM_PELSWIDTH=%s\n", YesNo(f & win::DM_PELSWIDTH));
    SCREEN_LOG(D, "devmode.dmFields & DM_PELSHEIGHT=%s\n", YesNo(f & win::DM_PELSHEIGHT));
    SCREEN_LOG(D, "devmode.dmFields & DM_DISPLAYFLAGS=%s\n", YesNo(f & win::DM_DISPLAYFLAGS));
    SCREEN_LOG(D, "devmode.dmFields & DM_DISPLAYFREQUENCY=%s\n", YesNo(f & win::DM_DISPLAYFREQUENCY));
    if (f & win::DM_POSITION)
        SCREEN_LOG(D, "devmode.dmPosition=(%ld, %ld)\n", mode->dmPosition.x, mode->dmPosition.y);
    if (f & win::DM_DISPLAYORIENTATION)
    {
        static const char *const kDegrees[] = {"0", "90", "180", "270"};
        // The value is the index into the table, with 1 for 90 degrees; anything above 3 is
        // printed as unknown instead of being looked up.
        ZelUint32 o = mode->dmDisplayOrientation;
        SCREEN_LOG(D, "devmode.dmDisplayOrientation=%s\n", o < 4 ? kDegrees[o] : "unknown");
    }
    if (f & win::DM_DISPLAYFIXEDOUTPUT)
    {
        ZelUint32 o = mode->dmDisplayFixedOutput;
        const char *text = o == win::DMDFO_DEFAULT   ? "default"
                           : o == win::DMDFO_STRETCH ? "stretch"
                           : o == win::DMDFO_CENTER  ? "center"
                                                     : "unknown";
        SCREEN_LOG(D, "devmode.dmDisplayFixedOutput=%s\n", text);
    }
    if (f & win::DM_LOGPIXELS)
        SCREEN_LOG(D, "devmode.dmLogPixels=%hu per inch\n", mode->dmLogPixels);
    if (f & win::DM_BITSPERPEL)
        SCREEN_LOG(D, "devmode.dmBitsPerPel=%u\n", mode->dmBitsPerPel);
    if (f & win::DM_PELSWIDTH)
        SCREEN_LOG(D, "devmode.dmPelsWidth=%u\n", mode->dmPelsWidth);
    if (f & win::DM_PELSHEIGHT)
        SCREEN_LOG(D, "devmode.dmPelsHeight=%u\n", mode->dmPelsHeight);
    if (f & win::DM_DISPLAYFLAGS)
        SCREEN_LOG(D, "devmode.dmDisplayFlags & DM_INTERLACED=%s\n",
                   (mode->dmDisplayFlags & win::DM_INTERLACED) ? "interlaced" : "non-interlaced");
    if (f & win::DM_DISPLAYFREQUENCY)
        SCREEN_LOG(D, "devmode.dmDisplayFrequency=%u\n", mode->dmDisplayFrequency);
}

// Travels through the enumeration's LPARAM. A failure is noted here and the enumeration goes on,
// so the list still gets the screens that could be stored.
struct EnumerationContext
{
    ZelVector_ZelScreen *list;
    ZelAllocator *allocator;
    ZelBool failed;
};

// All four edges must be equal; screens that merely overlap count as different.
static bool RectListed(const ZelVector_ZelScreen *list, const ZelRect *rect)
{
    for (const ZelScreen *s = list->begin; s != list->end; s++)
        if (s->rect.x0 == rect->x0 && s->rect.y0 == rect->y0 && s->rect.x1 == rect->x1 && s->rect.y1 == rect->y1)
            return true;
    return false;
}

// Called by Windows for each monitor of the desktop. It returns true on each path, as false would
// end the enumeration and drop the remaining monitors.
static bool ProcessMonitor(win::HMONITOR monitor, void *, win::RECT *, win::LPARAM data)
{
    EnumerationContext *context = (EnumerationContext *)data;
    win::MONITORINFOEXA info{};
    // The size tells GetMonitorInfoA that the larger structure was passed; szDevice is filled only
    // for that one.
    info.cbSize = sizeof(info);
    if (!win::GetMonitorInfoA(monitor, reinterpret_cast<win::MONITORINFO *>(&info)))
        return true;
    win::DISPLAY_DEVICEA device{};
    device.cb = sizeof(device);
    // Given an adapter's name, the call lists the monitors attached to it until it returns false.
    // The flag makes DeviceID the device interface name, which becomes the screen's id and is what
    // later updates match on.
    for (ZelUint32 n = 0; win::EnumDisplayDevicesA(info.szDevice, n, &device, win::EDD_GET_DEVICE_INTERFACE_NAME);
         n++)
    {
        win::DEVMODEA mode{};
        mode.dmSize = sizeof(mode);
        // The current settings are preferred and the registry's are the fallback. A device with
        // neither has no usable rectangle and is skipped without counting as a failure.
        if (!win::EnumDisplaySettingsA(info.szDevice, win::ENUM_CURRENT_SETTINGS, &mode))
        {
            SCREEN_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get current display settings, looking in registry.");
            if (!win::EnumDisplaySettingsA(info.szDevice, win::ENUM_REGISTRY_SETTINGS, &mode))
            {
                SCREEN_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get display settings from registry.");
                continue;
            }
        }
        // The mode gives a position and a size: 1280 x 1024 at (1920, 0) becomes the rectangle
        // (1920, 0) to (3200, 1024).
        ZelRect rect{(ZelInt32)mode.dmPosition.x, (ZelInt32)mode.dmPosition.y,
                     (ZelInt32)(mode.dmPosition.x + (long)mode.dmPelsWidth),
                     (ZelInt32)(mode.dmPosition.y + (long)mode.dmPelsHeight)};
        // Mirrored outputs show the same rectangle and count once.
        if ((device.StateFlags & win::DISPLAY_DEVICE_ACTIVE) == 0 || RectListed(context->list, &rect))
            continue;
        ZelUint8 primary = (info.dwFlags & win::MONITORINFOF_PRIMARY) ? 1 : 0;
        // The orientation counts quarter turns, so 1 gives 90 and 3 gives 270. Without the field,
        // or with a value out of range, the rotation stays 0.
        ZelUint32 rotation = 0;
        if ((mode.dmFields & win::DM_DISPLAYORIENTATION) && mode.dmDisplayOrientation <= win::DMDO_270)
            rotation = mode.dmDisplayOrientation * 90;
        // The number is the list's length before this screen is added, so the first one is logged
        // as #0.
        DumpDisplay((ZelUint32)(context->list->end - context->list->begin), &info, &device, &mode);
        // Both stay 0 when no device context can be made; the screen is listed all the same.
        ZelUint32 dpiX = 0, dpiY = 0;
        win::HDC dc = win::CreateDCA("DISPLAY", info.szDevice, nullptr, nullptr);
        if (dc != nullptr)
        {
            dpiX = (ZelUint32)win::GetDeviceCaps(dc, win::LOGPIXELSX);
            dpiY = (ZelUint32)win::GetDeviceCaps(dc, win::LOGPIXELSY);
            win::DeleteDC(dc);
        }
        // The work area comes from the monitor's data, not from the mode, because it leaves out
        // the taskbar and docked bars.
        ZelRect work{(ZelInt32)info.rcWork.left, (ZelInt32)info.rcWork.top, (ZelInt32)info.rcWork.right,
                     (ZelInt32)info.rcWork.bottom};
        ZelScreen screen;
        if (ZelScreenConstruct(&screen, device.DeviceID, device.DeviceString, device.DeviceString, &rect, &work,
                               dpiX, dpiY, primary, rotation, context->allocator) == NULL)
        {
            context->failed = ZEL_TRUE;
            continue;
        }
        // The vector makes its own copy, so the local screen is destroyed whether or not the push
        // succeeded.
        if (!ZelVector_ZelScreenPushBack(context->list, &screen))
            context->failed = ZEL_TRUE;
        ZelScreenDestruct(&screen);
    }
    return true;
}

// Takes no lock; for the manager's own list the caller must hold it. The result points into the
// vector and is good only until the vector changes.
static ZelScreen *FindIn(ZelVector_ZelScreen *list, const ZelString *id)
{
    for (ZelScreen *s = list->begin; s != list->end; s++)
        if (ZelStringEqual(&s->id, id))
            return s;
    return NULL;
}

// Replaces the list's content with the screens present now. False means that at least one could
// not be stored, and the list then holds the others. The manager's own list is not touched, so no
// lock is needed here.
ZelBool ZelScreenManagerGetScreens(ZelScreenManager *manager, ZelVector_ZelScreen *list)
{
    ZelVector_ZelScreenClear(list);
    EnumerationContext context{list, manager->allocator, ZEL_FALSE};
    win::EnumDisplayMonitors(nullptr, nullptr, ProcessMonitor, (win::LPARAM)&context);
    return !context.failed;
}

// Updates ------------------------------------------------------------------------------------

static void LogScreen(const char *format, const ZelScreen *s)
{
    // Each format passed in must take these fourteen values in this order and with these types.
    SCREEN_LOG(ZEL_LOG_LEVEL_INFO, format, ZelStringCStr(&s->name), ZelStringCStr(&s->id), s->rect.x0, s->rect.y0,
               Width(&s->rect), Height(&s->rect), s->workArea.x0, s->workArea.y0, Width(&s->workArea),
               Height(&s->workArea), s->dpiX, s->dpiY, s->primary ? "yes" : "no", s->rotation);
}

// Adds the found screens whose id the manager does not know yet. Because they are stored as found,
// the later pass for changes sees no difference in them.
static ZelBool ZelScreenManagerProcessAddedScreens(ZelScreenManager *manager, ZelVector_ZelScreen *found)
{
    ZelBool any = ZEL_FALSE;
    for (ZelScreen *s = found->begin; s != found->end; s++)
    {
        if (FindIn(&manager->screens, &s->id) != NULL)
            continue;
        LogScreen("Screen added: %s (%s) - position:(%d,%d), resolution: %ux%u, work area: (%d, %d) %u x %u DPI: %u "
                  "x %u primary: %s rotation: %u",
                  s);
        // A push may move the whole array, so the callback gets the address of the stored copy
        // after it, not one taken before. A screen that cannot be stored is not reported, and the
        // next update tries it again.
        if (!ZelVector_ZelScreenPushBack(&manager->screens, s))
            continue;
        any = ZEL_TRUE;
        if (manager->added != NULL)
            manager->added(manager, manager->screens.end - 1, manager->userData);
    }
    return any;
}

// Drops the screens whose id was not found this time. An empty found list would drop them all,
// which is why ZelScreenManagerUpdate does not call this for one.
static ZelBool ZelScreenManagerProcessRemovedScreens(ZelScreenManager *manager, ZelVector_ZelScreen *found)
{
    ZelBool any = ZEL_FALSE;
    ZelScreen *s = manager->screens.begin;
    while (s != manager->screens.end)
    {
        if (FindIn(found, &s->id) != NULL)
        {
            s++;
            continue;
        }
        LogScreen("Screen removed: %s (%s) - position:(%d,%d), resolution: %ux%u, work area: (%d, %d) %u x %u DPI: "
                  "%u x %u primary: %s rotation: %u",
                  s);
        // Both callbacks run before the erase, while the screen is still intact. After it, this
        // address belongs to the next screen.
        if (manager->removed != NULL)
            manager->removed(manager, s, manager->userData);
        if (s->listener != NULL)
            s->listener(s, ZEL_SCREEN_REMOVED, s->listenerUserData);
        // Erasing moves the next screen into this slot, which is examined next.
        s = ZelVector_ZelScreenErase(&manager->screens, s);
        any = ZEL_TRUE;
    }
    return any;
}

// Compares the size apart from the position, since a move changes x1 and y1 too. A 1920 x 1080
// screen that moves from (0,0) to (1920,0) together with its work area gives the position and work
// area flags but not the size flag. Name and description are not compared.
static ZelUint32 ChangeFlags(const ZelScreen *a, const ZelScreen *b)
{
    ZelUint32 flags = 0;
    if (a->rect.x0 != b->rect.x0 || a->rect.y0 != b->rect.y0)
        flags |= ZEL_SCREEN_POSITION_CHANGED;
    if (Width(&a->rect) != Width(&b->rect) || Height(&a->rect) != Height(&b->rect))
        flags |= ZEL_SCREEN_SIZE_CHANGED;
    if (a->workArea.x0 != b->workArea.x0 || a->workArea.y0 != b->workArea.y0 ||
        Width(&a->workArea) != Width(&b->workArea) || Height(&a->workArea) != Height(&b->workArea))
        flags |= ZEL_SCREEN_WORK_AREA_CHANGED;
    if (a->dpiX != b->dpiX || a->dpiY != b->dpiY)
        flags |= ZEL_SCREEN_DPI_CHANGED;
    if (a->primary != b->primary)
        flags |= ZEL_SCREEN_PRIMARY_CHANGED;
    if (a->rotation != b->rotation)
        flags |= ZEL_SCREEN_ROTATION_CHANGED;
    return flags;
}

// Compares the screens known on both sides, matched by id, and reports the differences after the
// stored screen has taken the new values.
static ZelBool ZelScreenManagerProcessChangedScreens(ZelScreenManager *manager, ZelVector_ZelScreen *found)
{
    ZelBool any = ZEL_FALSE;
    for (ZelScreen *s = manager->screens.begin; s != manager->screens.end; s++)
    {
        ZelScreen *n = FindIn(found, &s->id);
        if (n == NULL)
            continue;
        ZelUint32 flags = ChangeFlags(s, n);
        if (flags == 0)
            continue;
        SCREEN_LOG(ZEL_LOG_LEVEL_INFO,
                   "Screen %s (%s) changed - position: (%d,%d) -> (%d,%d), resolution: %ux%u -> %ux%u, work area: "
                   "(%d, %d) %ux%u -> (%d, %d) %ux%u, DPI: %ux%u -> %ux%u, primary status: %s -> %s, rotation: %u "
                   "-> %u",
                   ZelStringCStr(&s->name), ZelStringCStr(&s->id), s->rect.x0, s->rect.y0, n->rect.x0, n->rect.y0,
                   Width(&s->rect), Height(&s->rect), Width(&n->rect), Height(&n->rect), s->workArea.x0,
                   s->workArea.y0, Width(&s->workArea), Height(&s->workArea), n->workArea.x0, n->workArea.y0,
                   Width(&n->workArea), Height(&n->workArea), s->dpiX, s->dpiY, n->dpiX, n->dpiY,
                   s->primary ? "primary" : "secondary", n->primary ? "primary" : "secondary", s->rotation,
                   n->rotation);
        // ZelScreenAssign also copies the listener, and a freshly enumerated screen has none.
        // Without saving and restoring the pair, the first change would cut off the subscriber.
        ZelScreenListener listener = s->listener;
        void *listenerUserData = s->listenerUserData;
        // On failure the old numbers are still in place, so the next update finds the same
        // difference and reports it then.
        if (ZelScreenAssign(s, n) == NULL)
            continue;
        s->listener = listener;
        s->listenerUserData = listenerUserData;
        any = ZEL_TRUE;
        // The screen's own listener hears of a change before the manager's callback; for a removal
        // the order is the other way round.
        if (s->listener != NULL)
            s->listener(s, flags, s->listenerUserData);
        if (manager->changed != NULL)
            manager->changed(manager, s, flags, manager->userData);
    }
    return any;
}

// Enumerates the screens, then brings the stored list in line with the result and reports each
// difference. The callbacks run on the calling thread while the lock is held.
void ZelScreenManagerUpdate(ZelScreenManager *manager)
{
    ZelVector_ZelScreen found;
    ZelVector_ZelScreenConstructDefault(&found, manager->allocator);
    // Done before the lock is taken, so other threads are not kept waiting while Windows is asked
    // about its displays.
    ZelScreenManagerGetScreens(manager, &found);
    ZelMutexLock(&manager->lock);
    // An empty result leaves the list alone, so a moment in which Windows reports no display does
    // not remove the known screens.
    if (found.begin != found.end)
    {
        // Added screens come first. When one screen takes the place of the only other, the list
        // goes from one to two and back to one, without being empty in between.
        ZelBool added = ZelScreenManagerProcessAddedScreens(manager, &found);
        ZelBool removed = ZelScreenManagerProcessRemovedScreens(manager, &found);
        ZelBool changed = ZelScreenManagerProcessChangedScreens(manager, &found);
        if (added || removed || changed)
            for (const ZelScreen *s = manager->screens.begin; s != manager->screens.end; s++)
                ZelScreenDump(s);
    }
    ZelMutexUnlock(&manager->lock);
    ZelVector_ZelScreenDestruct(&found);
}

// The lock is let go between the update and the count, so the number may already include an update
// made by the manager's thread in that gap.
ZelUint32 ZelScreenManagerUpdateAndCount(ZelScreenManager *manager)
{
    ZelScreenManagerUpdate(manager);
    ZelMutexLock(&manager->lock);
    ZelUint32 count = (ZelUint32)(manager->screens.end - manager->screens.begin);
    ZelMutexUnlock(&manager->lock);
    return count;
}

ZelScreen *ZelScreenManagerFindScreen(ZelScreenManager *manager, const ZelString *id)
{
    ZelMutexLock(&manager->lock);
    ZelScreen *found = FindIn(&manager->screens, id);
    ZelMutexUnlock(&manager->lock);
    return found;
}

// The Windows part ---------------------------------------------------------------------------

static win::LRESULT ZelScreenManagerWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                               win::LPARAM lParam)
{
    switch (message)
    {
    // The manager arrives as the last argument of CreateWindowExA. Messages sent before this one
    // find no property, hence the null check below.
    case win::WM_CREATE:
        win::SetPropA(window, "WindowData", reinterpret_cast<win::CREATESTRUCTA *>(lParam)->lpCreateParams);
        break;
    // Windows broadcasts the first message when system settings such as the work area change, the
    // second when the resolution does. Both lead to a full comparison, and DefWindowProcA still
    // gets the message afterwards.
    case win::WM_WININICHANGE:
    case win::WM_DISPLAYCHANGE:
    {
        ZelScreenManager *manager = (ZelScreenManager *)win::GetPropA(window, "WindowData");
        if (manager != NULL)
            ZelScreenManagerUpdate(manager);
        break;
    }
    case win::WM_CLOSE:
        win::DestroyWindow(window);
        return 0;
    case win::WM_DESTROY:
        // Posts WM_QUIT, which ends the message loop in ZelScreenManagerThread.
        win::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return win::DefWindowProcA(window, message, wParam, lParam);
}

// Makes the hidden window, fills the list once and then handles messages until the window is
// closed. The window belongs to this thread, so updates caused by messages run here too.
static ZelInt32 ZelScreenManagerThread(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelScreenManager *manager = (ZelScreenManager *)argument;
    win::WNDCLASSA windowClass{};
    windowClass.style = win::CS_HREDRAW | win::CS_VREDRAW;
    windowClass.lpfnWndProc = ZelScreenManagerWindowProc;
    windowClass.hInstance = win::GetModuleHandleA(nullptr);
    windowClass.hCursor = win::LoadCursorA(nullptr, win::IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<win::HBRUSH>(static_cast<uintptr_t>(win::COLOR_WINDOW + 1));
    windowClass.lpszClassName = kScreenManagerClass;
    // Registered once per process; a later manager finds it there.
    win::RegisterClassA(&windowClass);
    // It has no parent and no visible style: a hidden top-level window. A message-only window
    // would not receive the broadcasts on which the updates depend.
    win::HWND window = win::CreateWindowExA(0, kScreenManagerClass, kScreenManagerClass, 0, 0, 0, 0, 0, nullptr,
                                            nullptr, windowClass.hInstance, manager);
    if (window == nullptr)
    {
        // Tells a waiting ZelScreenManagerStop_ that no window will come, so that it goes on to
        // the join.
        manager->win32->ended.store(true);
        return 1;
    }
    // Published before the first update, so a stop need not wait for the enumeration to begin.
    // Seeing the window therefore does not mean that the list is filled.
    manager->win32->window.store(window);
    ZelScreenManagerUpdate(manager);
    win::MSG message;
    // GetMessageA returns 0 for WM_QUIT and -1 for an error; the comparison with 0 ends the loop
    // in both cases.
    while (win::GetMessageA(&message, nullptr, 0, 0) > 0)
    {
        win::TranslateMessage(&message);
        win::DispatchMessageA(&message);
    }
    // After a WM_CLOSE the window is already gone; this covers a loop that ended in some other
    // way.
    if (win::IsWindow(window))
        win::DestroyWindow(window);
    manager->win32->window.store(nullptr);
    manager->win32->ended.store(true);
    return 0;
}

static ZelBool ZelScreenManagerStart_(ZelScreenManager *manager)
{
    ZelScreenManagerWin32 *w = manager->win32;
    // Starting a running manager counts as success and changes nothing.
    if (w->running)
        return ZEL_TRUE;
    // The thread object of an earlier run, or of a start that failed, is still there and has to go
    // before a new one is built in its place.
    if (w->constructed)
    {
        ZelThreadDestruct(&w->thread);
        w->constructed = false;
    }
    // Must be reset before the thread starts. A true left from the last run would let a quick stop
    // skip its wait, find no window to close and then join a thread that goes on running.
    w->ended.store(false);
    if (ZelThreadConstruct(&w->thread, "Screen Manager", ZelThreadGetMaxPriority(), 0, ZelScreenManagerThread,
                           manager) == NULL)
    {
        SCREEN_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to construct screen manager thread");
        return ZEL_FALSE;
    }
    w->constructed = true;
    SCREEN_LOG(ZEL_LOG_LEVEL_INFO, "Starting screen manager");
    if (!ZelThreadStart(&w->thread))
    {
        // The flag constructed stays true here, so the next start or ZelScreenManagerDestruct
        // disposes of the thread object.
        SCREEN_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to start screen manager thread");
        return ZEL_FALSE;
    }
    w->running = true;
    return ZEL_TRUE;
}

// True when it stopped a running thread.
static ZelBool ZelScreenManagerStop_(ZelScreenManager *manager)
{
    ZelScreenManagerWin32 *w = manager->win32;
    if (!w->running)
        return ZEL_FALSE;
    SCREEN_LOG(ZEL_LOG_LEVEL_INFO, "Stopping screen manager");
    // The thread either publishes its window or ends without one, soon
    // after its start; the wait is on real time, not the engine's clock (a
    // stopped virtual clock would hold it for good).
    while (w->window.load() == nullptr && !w->ended.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Still null when the thread ended without a window; then there is nothing to close and only
    // the join remains.
    win::HWND window = w->window.load();
    // The message is handled on the manager's thread, and this call waits for that. The caller
    // must not hold the manager's lock, since the thread may need it to finish an update first.
    if (window != nullptr)
        win::SendMessageA(window, win::WM_CLOSE, 0, 0);
    ZelThreadJoin(&w->thread);
    w->running = false;
    return ZEL_TRUE;
}

ZelScreenManager *ZelScreenManagerConstruct(ZelScreenManager *manager, void *userData, ZelAllocator *allocator)
{
    manager->allocator = allocator;
    ZelVector_ZelScreenConstructDefault(&manager->screens, allocator);
    // No callbacks yet. The first update after a start reports each screen it adds, so a caller
    // who wants those reports sets them before ZelScreenManagerStart.
    manager->added = NULL;
    manager->removed = NULL;
    manager->changed = NULL;
    manager->userData = userData;
    if (ZelMutexConstruct(&manager->lock) == NULL)
        return NULL;
    void *block = ZelAllocatorAllocate(allocator, sizeof(ZelScreenManagerWin32));
    // The mutex already exists at this point and is destroyed again before the failure is
    // returned.
    if (block == NULL)
    {
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    manager->win32 = new (block) ZelScreenManagerWin32;
    return manager;
}

ZelBool ZelScreenManagerStart(ZelScreenManager *manager)
{
    return ZelScreenManagerStart_(manager);
}

// After the thread has ended, each screen still listed is reported as removed, to the manager's
// callback and then to the screen's listener. These calls come on the stopping thread. If no
// thread was running, nothing is reported, so a repeated stop is silent.
void ZelScreenManagerStop(ZelScreenManager *manager)
{
    if (!ZelScreenManagerStop_(manager))
        return;
    ZelMutexLock(&manager->lock);
    for (ZelScreen *s = manager->screens.begin; s != manager->screens.end; s++)
    {
        if (manager->removed != NULL)
            manager->removed(manager, s, manager->userData);
        if (s->listener != NULL)
            s->listener(s, ZEL_SCREEN_REMOVED, s->listenerUserData);
    }
    ZelMutexUnlock(&manager->lock);
}

// The stop comes first, because the thread uses the list, the lock and the shared data released
// below. Stopping also sends the removal callbacks, so their user data must still be valid.
void ZelScreenManagerDestruct(ZelScreenManager *manager)
{
    ZelScreenManagerStop(manager);
    ZelScreenManagerWin32 *w = manager->win32;
    // True after a normal stop as well as after a start that failed; false if no thread object was
    // ever made.
    if (w->constructed)
        ZelThreadDestruct(&w->thread);
    w->~ZelScreenManagerWin32();
    ZelAllocatorDeallocate(manager->allocator, w, sizeof(ZelScreenManagerWin32));
    manager->win32 = NULL;
    ZelVector_ZelScreenDestruct(&manager->screens);
    ZelMutexDestruct(&manager->lock);
}

void *ZelScreenManagerGetWindow(ZelScreenManager *manager)
{
    return manager->win32->window.load();
}

// False before the first start, and again from each new start until that thread ends. It is also
// true when the thread gave up for lack of a window.
ZelBool ZelScreenManagerThreadEnded(ZelScreenManager *manager)
{
    return manager->win32->ended.load() ? ZEL_TRUE : ZEL_FALSE;
}
