// The logic's table of the computer's screens, copied from the engine's
// screen manager on the event thread after every screen event, and the end
// of a screen share whose screen went away.
#ifndef APP_LOGIC_SCREENS_H
#define APP_LOGIC_SCREENS_H

#include "AppLogic.h"
#include "ZelScreenManager.h"
#include "ZelTypes.h"

#define APP_INTERNALEVENT_SCREEN_ADDED 34u
#define APP_INTERNALEVENT_SCREEN_REMOVED 35u
#define APP_INTERNALEVENT_SCREEN_CHANGED 36u
#define SARVO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED 2851u
#define APP_LOGIC_MAX_SCREENS 16u
#define APP_LOGIC_SCREEN_TEXT_SIZE 128u

struct LocalScreen
{
    ZelInt32 x, y, width, height;
    ZelInt32 workX, workY, workWidth, workHeight;
    char id[APP_LOGIC_SCREEN_TEXT_SIZE];
    char name[APP_LOGIC_SCREEN_TEXT_SIZE];
    ZelUint32 dpiX, dpiY;
    ZelUint8 primary;
};

// The screen manager's listeners (on its thread).
void LogicOnScreenAddedEvent(ZelScreenManager *manager, ZelScreen *screen, void *logic);
void LogicOnScreenRemovedEvent(ZelScreenManager *manager, ZelScreen *screen, void *logic);
void LogicOnScreenChangedEvent(ZelScreenManager *manager, ZelScreen *screen, ZelUint32 flags, void *logic);
// Rebuilds the table (only once the logic has started).
void UpdateLocalScreenList(AppLogic *logic);
// Copies at most max screens of the table; their number.
ZelUint32 AppLogicCopyLocalScreens(AppLogic *logic, LocalScreen *screens, ZelUint32 max);

// The screen being shared (its id), set by the share's start and cleared by
// its end; null or empty clears it.
void AppLogicSetSharedScreen(AppLogic *logic, const char *id);
// The screen manager, built and started with the logic's device managers.
ZelScreenManager *AppLogicGetScreenManager(AppLogic *logic);
ZelBool AppLogicScreensConstruct(AppLogic *logic);
void AppLogicScreensDestruct(AppLogic *logic);
void AppLogicScreensRegister(void);

#endif  // APP_LOGIC_SCREENS_H
