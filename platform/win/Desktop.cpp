// The virtual desktop over the window model (see win/Desktop.h).
#include "win/Desktop.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace win {
namespace {

struct OwningProcess
{
    uint32_t id = 0;
    std::string moduleBaseName;
    bool canOpen = true;
};

// An open process handle: what the owning process was when it was opened.
struct ProcessHandle_
{
    std::string moduleBaseName;
};

struct DesktopState
{
    std::mutex lock;
    std::map<HWND, uint32_t> windowProcesses;     // windows of other programs
    std::map<uint32_t, OwningProcess> processes;  // those programs, by id
    POINT cursor{0, 0};
    bool cursorShowing = true;
    bool clipped = false;
    RECT clip{0, 0, 0, 0};
    CaretState caret;
    int caretHides = 0;
};

DesktopState& TheDesktop()
{
    static DesktopState* state = new DesktopState;
    return *state;
}

std::string OwnBaseName()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "";
    std::string full(path, size_t(n));
    size_t slash = full.find_last_of('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

OwningProcess ProcessOf(HWND window)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    auto it = d.windowProcesses.find(window);
    if (it != d.windowProcesses.end())
        return d.processes[it->second];
    return OwningProcess{GetCurrentProcessId(), OwnBaseName(), true};
}

}  // namespace

bool EnumWindows(WNDENUMPROC function, LPARAM data)
{
    for (HWND window : ListTopLevelWindowsInZOrder())
        if (IsWindow(window) && !function(window, data))
            return false;
    return true;
}

bool GetWindowInfo(HWND window, WINDOWINFO* info)
{
    RECT rect, client;
    POINT origin{0, 0};
    if (info == nullptr || !GetWindowRect(window, &rect) || !GetClientRect(window, &client) ||
        !ClientToScreen(window, &origin))
        return false;
    uint32_t size = info->cbSize;
    std::memset(info, 0, sizeof(*info));
    info->cbSize = size;
    info->rcWindow = rect;
    info->rcClient = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    info->dwStyle = uint32_t(GetWindowLongPtrA(window, GWL_STYLE));
    info->dwExStyle = uint32_t(GetWindowLongPtrA(window, GWL_EXSTYLE));
    info->cxWindowBorders = UINT(info->rcClient.left - rect.left);
    info->cyWindowBorders = UINT(rect.bottom - info->rcClient.bottom);
    return IsWindow(window);
}

bool GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement)
{
    RECT rect;
    if (placement == nullptr || !GetWindowRect(window, &rect))
        return false;
    placement->flags = 0;
    placement->showCmd = IsIconic(window) ? UINT(SW_SHOWMINIMIZED) : IsZoomed(window) ? UINT(SW_MAXIMIZE)
                                                                                       : UINT(SW_SHOWNORMAL);
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    placement->rcNormalPosition = rect;
    return true;
}

uint32_t GetWindowThreadProcessId(HWND window, uint32_t* processId)
{
    uint32_t thread = GetWindowThreadId(window);
    if (thread == 0 && !IsWindow(window))
        return 0;
    if (processId != nullptr)
        *processId = ProcessOf(window).id;
    return thread;
}

HANDLE OpenProcess(uint32_t, bool, uint32_t processId)
{
    if (processId == GetCurrentProcessId())
        return new ProcessHandle_{OwnBaseName()};
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    auto it = d.processes.find(processId);
    if (it == d.processes.end() || !it->second.canOpen)
        return nullptr;
    return new ProcessHandle_{it->second.moduleBaseName};
}

uint32_t GetModuleBaseNameA(HANDLE process, HANDLE, char* name, uint32_t size)
{
    if (process == nullptr || name == nullptr || size == 0)
        return 0;
    const std::string& base = static_cast<ProcessHandle_*>(process)->moduleBaseName;
    size_t n = std::min<size_t>(base.size(), size - 1);
    std::memcpy(name, base.data(), n);
    name[n] = '\0';
    return uint32_t(n);
}

bool CloseProcessHandle(HANDLE process)
{
    delete static_cast<ProcessHandle_*>(process);
    return process != nullptr;
}

bool GetCursorInfo(CURSORINFO* info)
{
    if (info == nullptr || info->cbSize != sizeof(CURSORINFO))
        return false;
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    info->flags = d.cursorShowing ? CURSOR_SHOWING : 0;
    info->hCursor = GetCursor();
    info->ptScreenPos = d.cursor;
    return true;
}

namespace
{
POINT KeepInClip(const DesktopState& d, POINT p)
{
    if (!d.clipped)
        return p;
    p.x = std::clamp<long>(p.x, d.clip.left, d.clip.right - 1);
    p.y = std::clamp<long>(p.y, d.clip.top, d.clip.bottom - 1);
    return p;
}
}  // namespace

bool SetCursorPos(int x, int y)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    d.cursor = KeepInClip(d, POINT{x, y});
    return true;
}

bool ClipCursor(const RECT* rect)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    d.clipped = rect != nullptr && rect->right > rect->left && rect->bottom > rect->top;
    if (d.clipped)
        d.clip = *rect;
    d.cursor = KeepInClip(d, d.cursor);
    return true;
}

bool GetClipCursor(RECT* rect)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    if (rect == nullptr || !d.clipped)
        return false;
    *rect = d.clip;
    return true;
}

bool GetCursorPos(POINT* point)
{
    if (point == nullptr)
        return false;
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    *point = d.cursor;
    return true;
}

bool CreateCaret(HWND window, void*, int width, int height)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    d.caret = CaretState{true, window, width, height, POINT{0, 0}, false};
    d.caretHides = 1;
    return true;
}

bool DestroyCaret()
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    const bool existed = d.caret.exists;
    d.caret = CaretState{};
    d.caretHides = 0;
    return existed;
}

bool SetCaretPos(int x, int y)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.caret.exists)
        return false;
    d.caret.position = POINT{x, y};
    return true;
}

bool GetCaretPos(POINT* point)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    if (point == nullptr || !d.caret.exists)
        return false;
    *point = d.caret.position;
    return true;
}

namespace
{
bool ChangeCaretHides(HWND window, int change)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.caret.exists || (window != nullptr && window != d.caret.window))
        return false;
    if (change < 0 && d.caretHides == 0)
        return true;
    d.caretHides += change;
    d.caret.showing = d.caretHides == 0;
    return true;
}
}  // namespace

bool ShowCaret(HWND window) { return ChangeCaretHides(window, -1); }

bool HideCaret(HWND window) { return ChangeCaretHides(window, 1); }

CaretState GetCaretStateForTesting()
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.caret;
}

void SetWindowProcessForTesting(HWND window, uint32_t processId, const std::string& moduleBaseName, bool canOpen)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    d.windowProcesses[window] = processId;
    d.processes[processId] = OwningProcess{processId, moduleBaseName, canOpen};
}

void SetCursorShowingForTesting(bool showing)
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    d.cursorShowing = showing;
}

void ResetDesktopForTesting()
{
    DesktopState& d = TheDesktop();
    std::lock_guard<std::mutex> guard(d.lock);
    d.windowProcesses.clear();
    d.processes.clear();
    d.cursor = POINT{0, 0};
    d.cursorShowing = true;
    d.clipped = false;
    d.caret = CaretState{};
    d.caretHides = 0;
}

}  // namespace win
