// The virtual desktop: what sharing code asks of the window model beyond
// geometry. The top-level windows in Z order, minimised placement, window
// information records, the process that owns a window with its main
// module's base name, and the mouse cursor's position and showing flag.
//
// It reads the one window model of win/Window.h (no copy of its windows);
// only what that model has no place for (a window's owning process, the
// cursor position) is kept here. The pixels of the desktop are composed by
// the GDI layer (gdi/Desktop.h). Every function may be called from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/Window.h"

namespace win {

// Z order, placement ---------------------------------------------------------

// Top-level windows (no WS_CHILD), the top of the Z order first: topmost
// windows above the others, then the most recently created or raised.
std::vector<HWND> ListTopLevelWindowsInZOrder();
using WNDENUMPROC = bool (*)(HWND window, LPARAM data);
// Calls the function for every top-level window in Z order; false when the
// function stopped the walk.
bool EnumWindows(WNDENUMPROC function, LPARAM data);
// Calls the function for every child of the window and, after each, for
// that child's own children: siblings in the order they were created.
// False for no such window or when the function stopped the walk.
bool EnumChildWindows(HWND parent, WNDENUMPROC function, LPARAM data);
// The first top-level window of that class (compared without ASCII case)
// and, when given, exactly that title; null for none.
HWND FindWindowA(const char* className, const char* windowName);
bool IsIconic(HWND window);

struct WINDOWINFO
{
    uint32_t cbSize;
    RECT rcWindow;  // screen coordinates
    RECT rcClient;  // screen coordinates
    uint32_t dwStyle;
    uint32_t dwExStyle;
    uint32_t dwWindowStatus;
    UINT cxWindowBorders;
    UINT cyWindowBorders;
    ATOM atomWindowType;
    uint16_t wCreatorVersion;
};
// False for a window that does not exist (any more).
bool GetWindowInfo(HWND window, WINDOWINFO* info);

struct WINDOWPLACEMENT
{
    UINT length;
    UINT flags;
    UINT showCmd;  // SW_SHOWMINIMIZED, SW_MAXIMIZE (shown maximised) or SW_SHOWNORMAL
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
bool GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);

// Processes ------------------------------------------------------------------

// The owning process's id (the thread id when asked); 0 for no window.
uint32_t GetWindowThreadProcessId(HWND window, uint32_t* processId);
inline constexpr uint32_t PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr uint32_t PROCESS_VM_READ = 0x0010;
// A handle to a process the desktop knows and may open; null otherwise.
HANDLE OpenProcess(uint32_t access, bool inherit, uint32_t processId);
// The base name of the process's main module (module null); the length
// copied, 0 on failure.
uint32_t GetModuleBaseNameA(HANDLE process, HANDLE module, char* name, uint32_t size);
bool CloseProcessHandle(HANDLE process);

// The cursor -----------------------------------------------------------------

inline constexpr uint32_t CURSOR_SHOWING = 0x00000001;
struct CURSORINFO
{
    uint32_t cbSize;
    uint32_t flags;
    HCURSOR hCursor;  // what SetCursor last set
    POINT ptScreenPos;
};
// False when cbSize is not the record's size.
bool GetCursorInfo(CURSORINFO* info);
// Moves the cursor, kept inside the confining rectangle when there is one.
bool SetCursorPos(int x, int y);
bool GetCursorPos(POINT* point);
// Confines the cursor to the rectangle in screen coordinates (right and
// bottom outside) and moves it inside; null (or an empty rectangle) frees
// it.
bool ClipCursor(const RECT* rect);
// The confining rectangle; false, with nothing written, while the cursor
// is free (the model has no screen rectangle to answer with).
bool GetClipCursor(RECT* rect);

// The caret -------------------------------------------------------------------
//
// One caret for the process, owned by the window that created it; it starts
// hidden, and each HideCaret needs a ShowCaret to undo it. Nothing is drawn.

bool CreateCaret(HWND window, void* bitmap, int width, int height);
// False when there is no caret.
bool DestroyCaret();
// In the owner's client coordinates.
bool SetCaretPos(int x, int y);
bool GetCaretPos(POINT* point);
// False without a caret or for a window that does not own it (null: the
// owner).
bool ShowCaret(HWND window);
bool HideCaret(HWND window);

struct CaretState
{
    bool exists = false;
    HWND window = nullptr;
    int width = 0;
    int height = 0;
    POINT position{0, 0};
    bool showing = false;
};
CaretState GetCaretStateForTesting();

// Test hooks ------------------------------------------------------------------

// The process a window belongs to: its id, the base name of its main module
// and whether it can be opened (the last call for an id describes that
// process). Windows without one belong to the running program (its
// executable's base name).
void SetWindowProcessForTesting(HWND window, uint32_t processId, const std::string& moduleBaseName,
                                bool canOpen);
void SetCursorShowingForTesting(bool showing);
// Cursor at (0, 0), showing, free; no caret; window processes forgotten.
void ResetDesktopForTesting();

}  // namespace win
