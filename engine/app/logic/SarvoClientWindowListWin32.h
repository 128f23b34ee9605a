// What the host may share: the shareable top-level windows and the screens
// (request 102200), the detailed list of every top-level window (private IN
// event 201600, answered in chunks of OUT 270002), the displays, and the
// white list of window titles that are offered although their styles would
// hide them.
//
// Window handles travel as 32-bit numbers. Threads: the request on the
// host's thread, the IN event on the logic event thread; each call builds
// its own list from the window model.
#ifndef SARVO_CLIENT_WINDOW_LIST_WIN32_H
#define SARVO_CLIENT_WINDOW_LIST_WIN32_H

#include <stddef.h>

#include "AppLogic.h"
#include "AppLogicScreens.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS 102200u
#define SARVO_CLIENT_REQUEST_ENABLE_APP_SHARE 100502u
#define SARVO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST 102210u
#define SARVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST 102211u
#define SARVO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT 201600u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_LIST_CHUNK 270002u

#define SARVO_CLIENT_WINDOWS_AND_DESKTOPS_SIZE 75228u
#define SARVO_CLIENT_WINDOWS_EXT_CHUNK_SIZE 102804u
#define SARVO_CLIENT_WHITE_LIST_SIZE 16452u
#define APP_SHARE_MAX_WINDOWS 128u
#define APP_SHARE_MAX_WHITE_LIST 64u
#define APP_SHARE_TEXT_SIZE 257u

// The record of requests 102210 and 102211: the white list of shareable
// window titles, at most 64 entries.
typedef struct SarvoClientRequestSharableWindowWhiteList
{
    ZelUint32 count;
    char entries[APP_SHARE_MAX_WHITE_LIST][APP_SHARE_TEXT_SIZE];
} SarvoClientRequestSharableWindowWhiteList;
static_assert(sizeof(SarvoClientRequestSharableWindowWhiteList) == SARVO_CLIENT_WHITE_LIST_SIZE, "host record layout");

// The record of request 102200: the shareable windows, then the screens.
// Fields no rule here fills keep what the host passed in. The host's block
// need not be aligned, so it is written through the offsets below.
typedef struct SarvoClientRequestWindowsAndDesktops
{
    ZelUint32 windowCount;  // at most APP_SHARE_MAX_WINDOWS
    char windowTexts[APP_SHARE_MAX_WINDOWS][APP_SHARE_TEXT_SIZE];
    char titles[APP_SHARE_MAX_WINDOWS][APP_SHARE_TEXT_SIZE];
    ZelUint32 handles[APP_SHARE_MAX_WINDOWS];
    ZelInt32 windowRects[APP_SHARE_MAX_WINDOWS][4];
    ZelUint32 screenCount;  // at most APP_LOGIC_MAX_SCREENS
    char screenNames[APP_LOGIC_MAX_SCREENS][APP_SHARE_TEXT_SIZE];
    char screenIds[APP_LOGIC_MAX_SCREENS][APP_LOGIC_SCREEN_TEXT_SIZE];
    ZelInt32 screenRects[APP_LOGIC_MAX_SCREENS][4];  // left, top, width, height
    ZelInt32 workRects[APP_LOGIC_MAX_SCREENS][4];
    struct
    {
        ZelUint32 dpiX;
        ZelUint32 dpiY;
        ZelUint8 primary;
        ZelUint8 reserved[3];
    } screenExtras[APP_LOGIC_MAX_SCREENS];
    ZelUint8 shareDisabled;
    ZelUint8 reserved[3];
} SarvoClientRequestWindowsAndDesktops;
static_assert(sizeof(SarvoClientRequestWindowsAndDesktops) == SARVO_CLIENT_WINDOWS_AND_DESKTOPS_SIZE,
              "host record layout");

#define APP_WD_WINDOW_COUNT offsetof(SarvoClientRequestWindowsAndDesktops, windowCount)
#define APP_WD_TITLES offsetof(SarvoClientRequestWindowsAndDesktops, titles)
#define APP_WD_HANDLES offsetof(SarvoClientRequestWindowsAndDesktops, handles)
#define APP_WD_SCREEN_COUNT offsetof(SarvoClientRequestWindowsAndDesktops, screenCount)
#define APP_WD_SCREEN_NAMES offsetof(SarvoClientRequestWindowsAndDesktops, screenNames)
#define APP_WD_SCREEN_IDS offsetof(SarvoClientRequestWindowsAndDesktops, screenIds)
#define APP_WD_SCREEN_RECTS offsetof(SarvoClientRequestWindowsAndDesktops, screenRects)
#define APP_WD_WORK_RECTS offsetof(SarvoClientRequestWindowsAndDesktops, workRects)
#define APP_WD_SCREEN_EXTRAS offsetof(SarvoClientRequestWindowsAndDesktops, screenExtras)
#define APP_WD_SHARE_DISABLED offsetof(SarvoClientRequestWindowsAndDesktops, shareDisabled)
static_assert(APP_WD_TITLES == 32900 && APP_WD_HANDLES == 65796 && APP_WD_SCREEN_COUNT == 68356 &&
                  APP_WD_SCREEN_NAMES == 68360 && APP_WD_SCREEN_IDS == 72472 && APP_WD_SCREEN_RECTS == 74520 &&
                  APP_WD_WORK_RECTS == 74776 && APP_WD_SCREEN_EXTRAS == 75032 && APP_WD_SHARE_DISABLED == 75224,
              "host record layout");

// Offsets in a chunk of OUT 270002.
#define APP_CHUNK_CONTEXT 0u
#define APP_CHUNK_COUNT 4u
#define APP_CHUNK_INDEX 8u
#define APP_CHUNK_TOTAL 12u
#define APP_CHUNK_WINDOWS 16u
#define APP_CHUNK_STYLES 20u
#define APP_CHUNK_EX_STYLES 532u
#define APP_CHUNK_PARENTS 1044u
#define APP_CHUNK_CLASSES 1556u
#define APP_CHUNK_HANDLES 34452u
#define APP_CHUNK_TITLES 34964u
#define APP_CHUNK_PARENT_TITLES 67860u
#define APP_CHUNK_RECTS 100756u

// True when the title contains an entry of "Sharable Window White List".
ZelBool IsWhiteListedWindowTitle(const char *title);
// Adds one window to the record when it qualifies; always true (the
// enumeration goes on).
ZelBool GetWindowTitles(void *window, void *record);
// The window part of the record: the count from 0, then every top-level
// window through GetWindowTitles; false when the enumeration failed.
ZelBool CollectShareableWindows(void *record);
// The displays into the display part: accepted displays in order, the
// count from 0. True.
ZelBool GetDisplayList(void *record);
// The screen part from the logic's screen table.
void LogicCopyScreenList(AppLogic *logic, void *record);
// Request 102200 on a record of at least 75,228 bytes.
ZelUint32 OnGuiGetWindowsAndDesktops(AppLogic *logic, void *record, ZelUint32 size);
// IN event 201600: every top-level window, in chunks of 128, with the
// event's first word as context; nothing for missing data.
void GetExtendedWindowList(const void *data, ZelUint32 size, AppLogic *logic);

// Registers the requests and the IN event above.
void AppLogicShareWindowsRegister(void);

#endif  // SARVO_CLIENT_WINDOW_LIST_WIN32_H
