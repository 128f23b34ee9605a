#include "SarvoClientWindowListWin32.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicScreens.h"
#include "SarvoClientMachineInformation.h"
#include "ZelLog.h"
#include "win/Desktop.h"
#include "win/Display.h"
#include "win/Window.h"

#define WINDOWS_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

constexpr int kTitleRead = 260 * 4 + 1;  // 260 characters of at most four bytes
constexpr int kClassRead = 261;
constexpr ZelUint32 kEnumerationFailed = 8;

// The host's block need not be aligned: the record is read and written
// through its offsets.
constexpr size_t kWhiteListCount = offsetof(SarvoClientRequestSharableWindowWhiteList, count);
constexpr size_t kWhiteListEntries = offsetof(SarvoClientRequestSharableWindowWhiteList, entries);

unsigned char *At(void *record, size_t offset) { return static_cast<unsigned char *>(record) + offset; }

void PutWord(void *record, size_t offset, ZelUint32 value) { memcpy(At(record, offset), &value, sizeof(value)); }

ZelUint32 GetWord(const void *record, size_t offset)
{
    ZelUint32 value = 0;
    memcpy(&value, static_cast<const unsigned char *>(record) + offset, sizeof(value));
    return value;
}

ZelUint32 Handle32(win::HWND window) { return static_cast<ZelUint32>(reinterpret_cast<uintptr_t>(window)); }

// Copies a UTF-8 text into a field of size bytes, cut at a character
// boundary when it does not fit.
void CopyUtf8(char *field, size_t size, const char *text)
{
    size_t n = strlen(text);
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(field, text, n);
    field[n] = '\0';
}

// Copies at most max bytes of text and a terminator (the field has room).
void CopyBounded(char *field, size_t max, const char *text)
{
    const size_t n = strnlen(text, max);
    memcpy(field, text, n);
    field[n] = '\0';
}

std::string TitleOf(win::HWND window)
{
    if (window == nullptr) return "";
    char text[kTitleRead];
    const int n = win::GetWindowTextA(window, text, sizeof(text));
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

bool Contains(ZelUint32 value, ZelUint32 bits) { return (value & bits) == bits; }

// --- The detailed list -----------------------------------------------------------

struct ExtendedWindowInfo
{
    ZelUint32 window;
    ZelUint32 parent;
    char title[APP_SHARE_TEXT_SIZE];
    char parentTitle[APP_SHARE_TEXT_SIZE];
    char className[APP_SHARE_TEXT_SIZE];
    ZelUint32 style;
    ZelUint32 exStyle;
    ZelInt32 rect[4];  // left, top, width, height
};

bool WndEnumProc(win::HWND window, win::LPARAM data)
{
    auto *list = reinterpret_cast<std::vector<ExtendedWindowInfo> *>(data);
    ExtendedWindowInfo info = {};
    const win::HWND parent = win::GetParent(window);
    info.window = Handle32(window);
    info.parent = Handle32(parent);
    info.style = static_cast<ZelUint32>(win::GetWindowLongPtrA(window, win::GWL_STYLE));
    info.exStyle = static_cast<ZelUint32>(win::GetWindowLongPtrA(window, win::GWL_EXSTYLE));
    CopyUtf8(info.title, sizeof(info.title), TitleOf(window).c_str());
    CopyUtf8(info.parentTitle, sizeof(info.parentTitle), TitleOf(parent).c_str());
    if (win::GetClassNameA(window, info.className, sizeof(info.className)) == 0) info.className[0] = '\0';
    win::RECT rect = {};
    if (win::GetWindowRect(window, &rect)) {
        info.rect[0] = rect.left;
        info.rect[1] = rect.top;
        info.rect[2] = rect.right - rect.left;
        info.rect[3] = rect.bottom - rect.top;
    }
    list->push_back(info);
    return true;
}

void SendExtendedWindowList(ZelUint32 context, AppLogic *logic, const std::vector<ExtendedWindowInfo> &list)
{
    const ZelUint32 total = static_cast<ZelUint32>(list.size());
    if (total == 0) return;
    const ZelUint32 chunks = (total + APP_SHARE_MAX_WINDOWS - 1) / APP_SHARE_MAX_WINDOWS;
    std::vector<unsigned char> chunk(SARVO_CLIENT_WINDOWS_EXT_CHUNK_SIZE);
    for (ZelUint32 c = 0; c < chunks; ++c) {
        std::fill(chunk.begin(), chunk.end(), 0);
        const ZelUint32 first = c * APP_SHARE_MAX_WINDOWS;
        const ZelUint32 count = std::min(total - first, APP_SHARE_MAX_WINDOWS);
        void *record = chunk.data();
        PutWord(record, APP_CHUNK_CONTEXT, context);
        PutWord(record, APP_CHUNK_COUNT, chunks);
        PutWord(record, APP_CHUNK_INDEX, c);
        PutWord(record, APP_CHUNK_TOTAL, total);
        PutWord(record, APP_CHUNK_WINDOWS, count);
        for (ZelUint32 j = 0; j < count; ++j) {
            const ExtendedWindowInfo &w = list[first + j];
            PutWord(record, APP_CHUNK_STYLES + 4 * j, w.style);
            PutWord(record, APP_CHUNK_EX_STYLES + 4 * j, w.exStyle);
            PutWord(record, APP_CHUNK_PARENTS + 4 * j, w.parent);
            PutWord(record, APP_CHUNK_HANDLES + 4 * j, w.window);
            memcpy(At(record, APP_CHUNK_CLASSES + APP_SHARE_TEXT_SIZE * j), w.className, APP_SHARE_TEXT_SIZE);
            memcpy(At(record, APP_CHUNK_TITLES + APP_SHARE_TEXT_SIZE * j), w.title, APP_SHARE_TEXT_SIZE);
            memcpy(At(record, APP_CHUNK_PARENT_TITLES + APP_SHARE_TEXT_SIZE * j), w.parentTitle,
                   APP_SHARE_TEXT_SIZE);
            memcpy(At(record, APP_CHUNK_RECTS + 16 * j), w.rect, sizeof(w.rect));
        }
        AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_LIST_CHUNK, record,
                             SARVO_CLIENT_WINDOWS_EXT_CHUNK_SIZE);
    }
}

bool OnWindowForTitles(win::HWND window, win::LPARAM record)
{
    return GetWindowTitles(window, reinterpret_cast<void *>(record)) != ZEL_FALSE;
}

// --- Host commands ---------------------------------------------------------------

ZelUint32 AnswerWindowsAndDesktops(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetWindowsAndDesktops(logic, block, size);
}

ZelBool OnGetWindowsExt(AppLogic *logic, const void *block, ZelUint32 size)
{
    GetExtendedWindowList(block, size, logic);
    return ZEL_TRUE;
}

ZelUint32 AnswerEnableAppShare(AppLogic *, void *block, ZelUint32, ZelUint32)
{
    AppConfigurationSetLocalAppShare(&appConfig, *static_cast<const ZelUint8 *>(block));
    if (!SarvoClientMachineInformationIsWindows8OrLater())
        WINDOWS_LOG(ZEL_LOG_LEVEL_WARNING,
                    "Application share enable/disable is not supported on current version of Windows");
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerGetWhiteList(AppLogic *, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size != SARVO_CLIENT_WHITE_LIST_SIZE) {
        WINDOWS_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    memset(block, 0, size);
    ZelUint32 count = AppConfigurationGetNumOfSharableWindowWhiteList(&appConfig);
    if (count > APP_SHARE_MAX_WHITE_LIST) count = APP_SHARE_MAX_WHITE_LIST;
    PutWord(block, kWhiteListCount, count);
    for (ZelUint32 i = 0; i < count; ++i) {
        const char *entry = AppConfigurationGetSharableWindowWhiteListAt(&appConfig, i);
        CopyBounded(reinterpret_cast<char *>(At(block, kWhiteListEntries + APP_SHARE_TEXT_SIZE * i)), APP_SHARE_TEXT_SIZE - 1,
                    entry != nullptr ? entry : "");
    }
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerSetWhiteList(AppLogic *, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size != SARVO_CLIENT_WHITE_LIST_SIZE) {
        WINDOWS_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    ZelUint32 count = GetWord(block, kWhiteListCount);
    if (count > APP_SHARE_MAX_WHITE_LIST) {
        WINDOWS_LOG(ZEL_LOG_LEVEL_INFO,
                    "Invalid number of windows in SetSharableWindowWhiteList = %d. Taking first %d entries",
                    (int)count, (int)APP_SHARE_MAX_WHITE_LIST);
        count = APP_SHARE_MAX_WHITE_LIST;
        PutWord(block, kWhiteListCount, count);
    }
    if (!AppConfigurationClearSharableWindowWhiteList(&appConfig)) {
        WINDOWS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to clear sharable window white list. Aborting the request");
        return SARVO_CLIENT_REQUEST_OK;
    }
    for (ZelUint32 i = 0; i < count; ++i) {
        char entry[APP_SHARE_TEXT_SIZE];
        const auto *field = reinterpret_cast<const char *>(At(block, kWhiteListEntries + APP_SHARE_TEXT_SIZE * i));
        CopyBounded(entry, APP_SHARE_TEXT_SIZE - 1, field);
        if (entry[0] == '\0') {
            WINDOWS_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to add entry (%d) to sharable window white list as it is empty",
                        (int)i);
            continue;
        }
        if (!AppConfigurationAddSharableWindowWhiteList(&appConfig, entry))
            WINDOWS_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to add entry (%d - %s) to sharable window white list.", (int)i,
                        entry);
    }
    return SARVO_CLIENT_REQUEST_OK;
}

}  // namespace

ZelBool IsWhiteListedWindowTitle(const char *title)
{
    if (title == nullptr) return ZEL_FALSE;
    const ZelUint32 count = AppConfigurationGetNumOfSharableWindowWhiteList(&appConfig);
    for (ZelUint32 i = 0; i < count; ++i) {
        const char *entry = AppConfigurationGetSharableWindowWhiteListAt(&appConfig, i);
        if (entry != nullptr && entry[0] != '\0' && strstr(title, entry) != nullptr) return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

ZelBool GetWindowTitles(void *handle, void *record)
{
    const auto window = static_cast<win::HWND>(handle);
    const ZelUint32 style = static_cast<ZelUint32>(win::GetWindowLongPtrA(window, win::GWL_STYLE));
    const ZelUint32 exStyle = static_cast<ZelUint32>(win::GetWindowLongPtrA(window, win::GWL_EXSTYLE));
    const ZelUint32 count = GetWord(record, APP_WD_WINDOW_COUNT);
    if (count >= APP_SHARE_MAX_WINDOWS) {
        WINDOWS_LOG(ZEL_LOG_LEVEL_WARNING, "List of applications to be shared exceeds the limit = %d",
                    (int)APP_SHARE_MAX_WINDOWS);
        return ZEL_TRUE;
    }
    const std::string title = TitleOf(window);
    if (title.empty()) return ZEL_TRUE;
    win::RECT rect = {};
    if (!win::GetWindowRect(window, &rect)) return ZEL_TRUE;
    if (labs(static_cast<long>(rect.right) - rect.left) < 10 || labs(static_cast<long>(rect.bottom) - rect.top) < 10)
        return ZEL_TRUE;
    char className[kClassRead];
    if (win::GetClassNameA(window, className, sizeof(className)) == 0) {
        WINDOWS_LOG(ZEL_LOG_LEVEL_WARNING, "Empty share name");
        return ZEL_TRUE;
    }
    if (strcmp(className, "Progman") == 0 || strcmp(className, "MS-SDIb") == 0 || strcmp(className, "MS-SDIa") == 0)
        return ZEL_TRUE;

    char text[APP_SHARE_TEXT_SIZE];
    CopyUtf8(text, sizeof(text), title.c_str());
    const bool orphan = win::GetParent(window) == nullptr;
    const bool visible = (style & win::WS_VISIBLE) != 0;
    const bool palette = Contains(exStyle, 0x188u);
    const bool topmostTool = Contains(exStyle, 0xA8u);
    if (!(orphan && visible && !palette && !topmostTool)) {
        if (text[0] == '\0') return ZEL_TRUE;
        if (IsWhiteListedWindowTitle(text)) {
            WINDOWS_LOG(ZEL_LOG_LEVEL_INFO,
                        "Get sharable window list.Including the white listed window %s instead of skipping it. "
                        "Visible = %d and styles = %x and %x",
                        text, visible ? 1 : 0, style, exStyle);
        } else {
            const char *reason =
                !orphan    ? "Get sharable window list.Skipped window %s as parent window handle is not NULL"
                : !visible ? "Get sharable window list.Skipped window %s as window is not visible"
                : palette  ? "Get sharable window list.Skipped window %s as window's ext style is a palette window"
                           : "Get sharable window list.Skipped window %s as window's ext style is a topmost "
                             "transparent tool window";
            WINDOWS_LOG(ZEL_LOG_LEVEL_DEBUG, reason, text);
            return ZEL_TRUE;
        }
    }
    memcpy(At(record, APP_WD_TITLES + APP_SHARE_TEXT_SIZE * count), text, sizeof(text));
    PutWord(record, APP_WD_HANDLES + 4 * count, Handle32(window));
    PutWord(record, APP_WD_WINDOW_COUNT, count + 1);
    return ZEL_TRUE;
}

ZelBool CollectShareableWindows(void *record)
{
    PutWord(record, APP_WD_WINDOW_COUNT, 0);
    return win::EnumWindows(OnWindowForTitles, reinterpret_cast<win::LPARAM>(record)) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool GetDisplayList(void *record)
{
    ZelUint32 count = 0;
    for (ZelUint32 device = 0; device < 16; ++device) {
        win::DISPLAY_DEVICEA display = {};
        display.cb = sizeof(display);
        if (!win::EnumDisplayDevicesA(nullptr, device, &display, win::EDD_GET_DEVICE_INTERFACE_NAME)) continue;
        if (display.StateFlags & win::DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
        win::DEVMODEA mode = {};
        if (!win::EnumDisplaySettingsA(display.DeviceName, win::ENUM_CURRENT_SETTINGS, &mode)) continue;
        // Accepted displays go in order, whatever their device numbers.
        char *name = reinterpret_cast<char *>(At(record, APP_WD_SCREEN_NAMES + APP_SHARE_TEXT_SIZE * count));
        snprintf(name, APP_SHARE_TEXT_SIZE, "Display %i (%ix%i)", (int)device + 1, (int)mode.dmPelsWidth,
                 (int)mode.dmPelsHeight);
        snprintf(reinterpret_cast<char *>(At(record, APP_WD_SCREEN_IDS + APP_LOGIC_SCREEN_TEXT_SIZE * count)),
                 APP_LOGIC_SCREEN_TEXT_SIZE, "%i", (int)device + 1);
        ++count;
    }
    PutWord(record, APP_WD_SCREEN_COUNT, count);
    return ZEL_TRUE;
}

void LogicCopyScreenList(AppLogic *logic, void *record)
{
    LocalScreen screens[APP_LOGIC_MAX_SCREENS];
    const ZelUint32 count = AppLogicCopyLocalScreens(logic, screens, APP_LOGIC_MAX_SCREENS);
    PutWord(record, APP_WD_SCREEN_COUNT, count);
    for (ZelUint32 i = 0; i < count; ++i) {
        const LocalScreen &s = screens[i];
        CopyBounded(reinterpret_cast<char *>(At(record, APP_WD_SCREEN_NAMES + APP_SHARE_TEXT_SIZE * i)), 127, s.name);
        CopyBounded(reinterpret_cast<char *>(At(record, APP_WD_SCREEN_IDS + APP_LOGIC_SCREEN_TEXT_SIZE * i)), 127,
                    s.id);
        const ZelInt32 rect[4] = {s.x, s.y, abs(s.width), abs(s.height)};
        const ZelInt32 work[4] = {s.workX, s.workY, abs(s.workWidth), abs(s.workHeight)};
        memcpy(At(record, APP_WD_SCREEN_RECTS + 16 * i), rect, sizeof(rect));
        memcpy(At(record, APP_WD_WORK_RECTS + 16 * i), work, sizeof(work));
        unsigned char *extra = At(record, APP_WD_SCREEN_EXTRAS + 12 * i);
        memcpy(extra, &s.dpiX, 4);
        memcpy(extra + 4, &s.dpiY, 4);
        extra[8] = s.primary;
        memset(extra + 9, 0, 3);
    }
}

ZelUint32 OnGuiGetWindowsAndDesktops(AppLogic *logic, void *record, ZelUint32 size)
{
    if (record == nullptr || size < SARVO_CLIENT_WINDOWS_AND_DESKTOPS_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    memset(At(record, APP_WD_SHARE_DISABLED), 0, 4);
    bool enumerate = true;
    if (SarvoClientMachineInformationIsWindows8OrLater()) {
        if (!AppConfigurationGetLocalAppShare(&appConfig)) {
            *At(record, APP_WD_SHARE_DISABLED) = 1;
            WINDOWS_LOG(ZEL_LOG_LEVEL_INFO, "Application share is disabled on this system intentionally");
            // No windows then: the host reads no count it sent itself.
            PutWord(record, APP_WD_WINDOW_COUNT, 0);
            enumerate = false;
        } else {
            WINDOWS_LOG(ZEL_LOG_LEVEL_INFO, "Application share is enabled by overriding");
        }
    }
    if (enumerate && !CollectShareableWindows(record)) return kEnumerationFailed;
    LogicCopyScreenList(logic, record);
    return SARVO_CLIENT_REQUEST_OK;
}

void GetExtendedWindowList(const void *data, ZelUint32 size, AppLogic *logic)
{
    if (data == nullptr || size < 4) return;
    std::vector<ExtendedWindowInfo> list;
    if (!win::EnumWindows(WndEnumProc, reinterpret_cast<win::LPARAM>(&list))) return;
    SendExtendedWindowList(GetWord(data, 0), logic, list);
}

void AppLogicShareWindowsRegister(void)
{
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, AnswerWindowsAndDesktops);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_ENABLE_APP_SHARE, AnswerEnableAppShare);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST, AnswerGetWhiteList);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, AnswerSetWhiteList);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT, OnGetWindowsExt);
}
