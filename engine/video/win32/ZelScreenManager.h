// ZelScreenManager: the list of the computer's screens, one record per active
// display, refreshed whenever the system reports a display or settings
// change; its listener hears which screens were added, removed or changed,
// and each screen's own listener what changed about it.
//
// The owner constructs the manager, sets the three callbacks in the record,
// starts it and stops it. A thread "Screen Manager" with a hidden window
// receives the change notices; the listeners run there with the manager's
// lock held, except the removals reported by a stop, which run on the
// stopping thread. Find takes the lock; GetScreens works on the caller's
// list only.
#ifndef ZEL_SCREEN_MANAGER_H
#define ZEL_SCREEN_MANAGER_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelRect.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelVector.h"

typedef struct ZelScreen ZelScreen;
typedef struct ZelScreenManager ZelScreenManager;

// Change flags of a screen.
#define ZEL_SCREEN_REMOVED 0x01u
#define ZEL_SCREEN_POSITION_CHANGED 0x02u
#define ZEL_SCREEN_SIZE_CHANGED 0x04u
#define ZEL_SCREEN_WORK_AREA_CHANGED 0x08u
#define ZEL_SCREEN_DPI_CHANGED 0x10u
#define ZEL_SCREEN_PRIMARY_CHANGED 0x20u
#define ZEL_SCREEN_ROTATION_CHANGED 0x40u

typedef void (*ZelScreenListener)(ZelScreen *screen, ZelUint32 flags, void *userData);

struct ZelScreen
{
    ZelString id;           // the display device's DeviceID; screens are matched by it
    ZelString name;         // DeviceString
    ZelString description;  // DeviceString again
    ZelRect rect;           // from the display mode, virtual-screen coordinates
    ZelRect workArea;
    ZelUint32 dpiX;
    ZelUint32 dpiY;
    ZelUint8 primary;
    ZelUint32 rotation;  // 0, 90, 180 or 270
    ZelAllocator *allocator;
    void *listenerUserData;
    ZelScreenListener listener;
};

// The screen with copies of the texts; the listener cleared. Null when
// memory runs out.
ZelScreen *ZelScreenConstruct(ZelScreen *screen, const char *id, const char *name, const char *description,
                              const ZelRect *rect, const ZelRect *workArea, ZelUint32 dpiX, ZelUint32 dpiY,
                              ZelUint8 primary, ZelUint32 rotation, ZelAllocator *allocator);
// Copies every field, the listener too; null when memory runs out.
ZelScreen *ZelScreenConstructCopy(ZelScreen *screen, const ZelScreen *source);
ZelScreen *ZelScreenAssign(ZelScreen *screen, const ZelScreen *source);
void ZelScreenDestruct(ZelScreen *screen);
// Logs the screen at DEBUG.
void ZelScreenDump(const ZelScreen *screen);

ZEL_VECTOR_DECLARE(ZelScreen)

typedef void (*ZelScreenManagerScreenCallback)(ZelScreenManager *manager, ZelScreen *screen, void *userData);
typedef void (*ZelScreenManagerChangedCallback)(ZelScreenManager *manager, ZelScreen *screen, ZelUint32 flags,
                                                void *userData);

typedef struct ZelScreenManagerWin32 ZelScreenManagerWin32;

struct ZelScreenManager
{
    ZelAllocator *allocator;
    ZelVector_ZelScreen screens;
    ZelScreenManagerScreenCallback added;
    ZelScreenManagerScreenCallback removed;
    ZelScreenManagerChangedCallback changed;
    void *userData;
    ZelMutex lock;
    ZelScreenManagerWin32 *win32;
};

// An empty manager with null callbacks; null when memory runs out.
ZelScreenManager *ZelScreenManagerConstruct(ZelScreenManager *manager, void *userData, ZelAllocator *allocator);
// Stops (when running) and frees everything.
void ZelScreenManagerDestruct(ZelScreenManager *manager);
// Starts the thread; false (logged) when it cannot be made or started.
ZelBool ZelScreenManagerStart(ZelScreenManager *manager);
// Ends the thread, then reports every listed screen as removed; the list
// keeps them until destruction. Nothing when not running.
void ZelScreenManagerStop(ZelScreenManager *manager);
// Refreshes the list and tells the listeners.
void ZelScreenManagerUpdate(ZelScreenManager *manager);
ZelUint32 ZelScreenManagerUpdateAndCount(ZelScreenManager *manager);
// The current screens into list (cleared first); false when memory ran out.
ZelBool ZelScreenManagerGetScreens(ZelScreenManager *manager, ZelVector_ZelScreen *list);
// The listed screen with that id, or null.
ZelScreen *ZelScreenManagerFindScreen(ZelScreenManager *manager, const ZelString *id);

// The hidden window's handle while it exists, for tests that send it
// messages; null otherwise.
void *ZelScreenManagerGetWindow(ZelScreenManager *manager);
// Whether the thread ended, with or without a window.
ZelBool ZelScreenManagerThreadEnded(ZelScreenManager *manager);

// Registers "ZelScreenManager" once per process; true.
ZelBool ZelScreenManagerInitialize(void);
ZelInt32 ZelScreenManagerGetLogCategory(void);

#endif  // ZEL_SCREEN_MANAGER_H
