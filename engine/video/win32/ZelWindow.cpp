// The native video windows: the library's message-loop thread with its
// creator window, the windows' construction and destruction, their window
// procedure and the geometry of window modes, sizing and anchoring.
#include "ZelWindow.h"

#include <stdint.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "ZelDirectXRenderer.h"
#include "ZelUi.h"
#include "ZelUtf.h"
#include "ZelVideoMediaFormat.h"
#include "win/Display.h"
#include "win/Window.h"

static const char16_t kRendererClass[] = u"ZEL Renderer";
static const char16_t kCreatorClass[] = u"ZEL Creator";
// Titles go to the system in a buffer of 256 UTF-16 units, terminator
// included.
static const size_t kTitleUnits = 256;

static ZelThread s_loopThread;
static ZelSemaphore s_loopReady;
static win::HWND s_creator = nullptr;
static ZelThreadId s_loopThreadId = 0;

static ZelInt32 MiddlePriority(void)
{
    return (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
}

// A span between two edges, which the owner may give as any two 32-bit
// values: held to what a window's size can be.
static ZelInt32 Span(ZelInt32 from, ZelInt32 to)
{
    const ZelInt64 span = (ZelInt64)to - from;
    return span > INT32_MAX ? INT32_MAX : span < INT32_MIN ? INT32_MIN : (ZelInt32)span;
}

static ZelInt32 RectWidth(const ZelRect *r) { return Span(r->x0, r->x1); }
static ZelInt32 RectHeight(const ZelRect *r) { return Span(r->y0, r->y1); }

static ZelRect FromNative(const win::RECT &r)
{
    return ZelRect{(ZelInt32)r.left, (ZelInt32)r.top, (ZelInt32)r.right, (ZelInt32)r.bottom};
}

static win::HWND Native(const ZelWindow *window)
{
    return static_cast<win::HWND>(window->hwnd);
}

// The title for the system, or false when it is not UTF-8 or does not fit
// its buffer.
static bool ConvertTitle(const char *utf8, std::u16string *out)
{
    const char *text = utf8 != NULL ? utf8 : "";
    std::vector<ZelUtf16Unit> units(strlen(text) + 1, 0);
    ZelUint32 count = 0;
    if (!ZelUtf8ToUtf16(text, units.data(), &count) || count >= kTitleUnits)
        return false;
    out->assign(units.data(), count);
    return true;
}

// The callback is read under the lock: a destruction on another thread
// clears it.
static void Raise(ZelWindow *window, ZelInt32 event, void *payload)
{
    ZelMutexLock(&window->lock);
    ZelWindowEventCallback callback = window->eventCallback;
    ZelMutexUnlock(&window->lock);
    if (callback != NULL)
        callback(window, event, payload, window->eventUserData);
}

// Ends the renderer thread once, whichever of the native destruction and
// ZelWindowDestruct comes first.
static void StopRendererThread(ZelWindow *window)
{
    ZelMutexLock(&window->syncLock);
    if (!window->rendererJoined)
    {
        __atomic_store_n(&window->stopping, 1, __ATOMIC_RELEASE);
        ZelSemaphoreRelease(&window->renderSemaphore);
        ZelThreadJoin(&window->rendererThread);
        window->rendererJoined = 1;
    }
    ZelMutexUnlock(&window->syncLock);
}

// The renderer thread's entry: it draws the window's queued pictures.
static ZelInt32 Render(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelWindowRunRenderer((ZelWindow *)argument);
    return 0;
}

static void FillMouse(ZelWindowMouseEvent *e, ZelInt32 action, ZelInt32 button, ZelInt32 clicks, win::WPARAM keys,
                      ZelInt32 x, ZelInt32 y)
{
    e->action = action;
    e->button = button;
    e->clicks = clicks;
    e->x = x;
    e->y = y;
    e->shift = (keys & win::MK_SHIFT) ? 1 : 0;
    e->control = (keys & win::MK_CONTROL) ? 1 : 0;
    e->alt = (win::GetKeyState(win::VK_MENU) & 0x8000) ? 1 : 0;
    e->zero = 0;
    e->reserved1 = 0;
    e->wheelSteps = 0;
    e->reserved2 = 0;
}

static bool IsTopLevel(const ZelWindow *window) { return window->parentHwnd == NULL; }

static void OnButton(ZelWindow *window, win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    ZelInt32 button = 0, event = ZEL_WINDOW_EVENT_BUTTON_DOWN, action = 0, clicks = 1;
    bool press = true;
    switch (message)
    {
    case win::WM_LBUTTONDOWN: button = 1; break;
    case win::WM_LBUTTONDBLCLK: button = 1; clicks = 2; break;
    case win::WM_LBUTTONUP: button = 1; press = false; break;
    case win::WM_RBUTTONDOWN: button = 2; break;
    case win::WM_RBUTTONDBLCLK: button = 2; clicks = 2; break;
    case win::WM_RBUTTONUP: button = 2; press = false; break;
    case win::WM_MBUTTONDOWN: button = 3; break;
    case win::WM_MBUTTONDBLCLK: button = 3; clicks = 2; break;
    case win::WM_MBUTTONUP: button = 3; press = false; break;
    default: return;
    }
    ZelInt32 x = win::GetXLParam(lParam), y = win::GetYLParam(lParam);
    if (!press)
    {
        event = ZEL_WINDOW_EVENT_BUTTON_UP;
        action = 1;
        clicks = 0;
    }
    bool down = message == win::WM_LBUTTONDOWN || message == win::WM_RBUTTONDOWN || message == win::WM_MBUTTONDOWN;
    if (message == win::WM_LBUTTONDOWN)
    {
        ZelMutexLock(&window->lock);
        window->panOrigin[0] = x;
        window->panOrigin[1] = y;
        ZelMutexUnlock(&window->lock);
        win::SetFocus(hwnd);
    }
    ZelWindowMouseEvent e;
    FillMouse(&e, action, button, clicks, wParam, x, y);
    Raise(window, event, &e);
    if (down)
        win::SetCapture(hwnd);
    else if (!press)
        win::ReleaseCapture();
}

static void OnMouseMove(ZelWindow *window, win::WPARAM wParam, win::LPARAM lParam)
{
    ZelInt32 x = win::GetXLParam(lParam), y = win::GetYLParam(lParam);
    ZelMutexLock(&window->lock);
    if (wParam & win::MK_LBUTTON)
    {
        window->panOffsetX += x - window->panOrigin[0];
        window->panOffsetY += y - window->panOrigin[1];
        window->panOrigin[0] = x;
        window->panOrigin[1] = y;
    }
    const char *cursor = win::IDC_ARROW;
    if (window->panEnabled)
        cursor = window->overflow ? win::IDC_HAND : win::IDC_ARROW;
    else
    {
        static const char *const kCursors[] = {win::IDC_ARROW, win::IDC_HAND, win::IDC_CROSS, win::IDC_WAIT};
        ZelInt32 n = window->cursorSelection;
        cursor = n >= 0 && n < 4 ? kCursors[n] : win::IDC_ARROW;
    }
    ZelMutexUnlock(&window->lock);
    win::SetCursor(win::LoadCursorA(NULL, cursor));
    ZelWindowMouseEvent e;
    FillMouse(&e, 2, 0, 0, wParam, x, y);
    Raise(window, ZEL_WINDOW_EVENT_MOUSE_MOVE, &e);
}

static void OnSize(ZelWindow *window, win::HWND hwnd, win::WPARAM wParam)
{
    win::RECT client;
    win::GetClientRect(hwnd, &client);
    ZelMutexLock(&window->lock);
    ZelRect old = window->clientRect;
    window->clientRect = FromNative(client);
    window->geometryValid = 0;
    ZelInt32 dx = RectWidth(&window->clientRect) - RectWidth(&old);
    ZelInt32 dy = RectHeight(&window->clientRect) - RectHeight(&old);
    bool hasChildren = window->children.begin != window->children.end;
    bool report = IsTopLevel(window) && window->eventCallback != NULL && (dx != 0 || dy != 0);
    ZelUint8 payload[2] = {(ZelUint8)(window->inSizeMove ? 0 : 1), (ZelUint8)(wParam == win::SIZE_MAXIMIZED)};
    if (report)
        window->resizedDuringMove = 1;
    ZelMutexUnlock(&window->lock);
    if (hasChildren)
        ZelWindowMoveChildren(window, dx, dy);
    if (report)
        Raise(window, ZEL_WINDOW_EVENT_RESIZED, payload);
}

static void OnSizing(ZelWindow *window, win::WPARAM edge, win::RECT *proposed)
{
    ZelMutexLock(&window->lock);
    ZelInt32 mode = window->windowMode;
    ZelRect current = window->windowRect;
    ZelMutexUnlock(&window->lock);
    if (mode == ZEL_WINDOW_MODE_FIXED || mode == ZEL_WINDOW_MODE_NATIVE_SIZE)
    {
        *proposed = win::RECT{current.x0, current.y0, current.x1, current.y1};
        return;
    }
    bool sides = edge == win::WMSZ_LEFT || edge == win::WMSZ_RIGHT;
    bool topBottom = edge == win::WMSZ_TOP || edge == win::WMSZ_BOTTOM;
    ZelRect rect = FromNative(*proposed);
    if (mode == ZEL_WINDOW_MODE_KEEP_ASPECT)
        ZelWindowConstrainSizing(window, &rect, sides ? 1 : (topBottom ? 0 : 2));
    else if (mode == ZEL_WINDOW_MODE_OWNER_SIZING)
    {
        ZelMutexLock(&window->lock);
        bool hasCallback = window->eventCallback != NULL;
        ZelMutexUnlock(&window->lock);
        if (!hasCallback)
            return;
        ZelWindowSizing sizing{&rect,
                               sides ? 0 : (topBottom ? 1 : 2),
                               win::GetSystemMetrics(win::SM_CXMIN),
                               win::GetSystemMetrics(win::SM_CYMIN),
                               win::GetSystemMetrics(win::SM_CXMAXTRACK),
                               win::GetSystemMetrics(win::SM_CYMAXTRACK)};
        Raise(window, ZEL_WINDOW_EVENT_SIZING, &sizing);
    }
    else
        return;
    *proposed = win::RECT{rect.x0, rect.y0, rect.x1, rect.y1};
}

static win::LRESULT ZelWindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    ZelWindow *window = (ZelWindow *)win::GetWindowLongPtrA(hwnd, win::GWL_USERDATA);
    if (message == win::WM_CREATE)
    {
        window = (ZelWindow *)reinterpret_cast<win::CREATESTRUCTA *>(lParam)->lpCreateParams;
        win::SetWindowLongPtrA(hwnd, win::GWL_USERDATA, (intptr_t)window);
        return win::DefWindowProcA(hwnd, message, wParam, lParam);
    }
    if (window == NULL)
        return win::DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message)
    {
    case win::WM_DESTROY:
        StopRendererThread(window);
        ZelMutexLock(&window->lock);
        window->hwnd = NULL;
        ZelMutexUnlock(&window->lock);
        win::SetWindowLongPtrA(hwnd, win::GWL_USERDATA, 0);
        Raise(window, ZEL_WINDOW_EVENT_DESTROYED, NULL);
        break;
    case win::WM_SIZE:
        OnSize(window, hwnd, wParam);
        break;
    case win::WM_WINDOWPOSCHANGED:
    {
        const auto *pos = reinterpret_cast<const win::WINDOWPOS *>(lParam);
        ZelMutexLock(&window->lock);
        window->windowRect = ZelRect{pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy};
        ZelMutexUnlock(&window->lock);
        break;
    }
    case win::WM_ENTERSIZEMOVE:
        ZelMutexLock(&window->lock);
        window->inSizeMove = 1;
        window->resizedDuringMove = 0;
        ZelMutexUnlock(&window->lock);
        break;
    case win::WM_EXITSIZEMOVE:
    {
        win::RECT client;
        win::GetClientRect(hwnd, &client);
        ZelRect now = FromNative(client);
        ZelMutexLock(&window->lock);
        bool changed = RectWidth(&now) != RectWidth(&window->clientRect) ||
                       RectHeight(&now) != RectHeight(&window->clientRect) || window->resizedDuringMove;
        window->clientRect = now;
        window->inSizeMove = 0;
        bool report = changed && IsTopLevel(window) && window->eventCallback != NULL;
        ZelMutexUnlock(&window->lock);
        if (report)
        {
            ZelUint8 payload[2] = {1, 0};
            Raise(window, ZEL_WINDOW_EVENT_RESIZED, payload);
        }
        break;
    }
    case win::WM_SIZING:
        OnSizing(window, wParam, reinterpret_cast<win::RECT *>(lParam));
        break;
    case win::WM_PAINT:
    case win::WM_TIMER:
        Raise(window, ZEL_WINDOW_EVENT_REPAINT, NULL);
        break;
    case win::WM_CLOSE:
        win::DestroyWindow(hwnd);
        return 0;
    case ZEL_WINDOW_MESSAGE_NOTIFY:
        Raise(window, ZEL_WINDOW_EVENT_NOTIFY, (void *)lParam);
        break;
    case win::WM_KEYDOWN:
    {
        ZelWindowKeyEvent e{0, (ZelInt32)wParam, (ZelInt32)(lParam & 0xFF)};
        Raise(window, ZEL_WINDOW_EVENT_KEY_DOWN, &e);
        break;
    }
    case win::WM_KEYUP:
    {
        ZelWindowKeyEvent e{1, (ZelInt32)wParam, 1};
        Raise(window, ZEL_WINDOW_EVENT_KEY_UP, &e);
        break;
    }
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP:
    case win::WM_LBUTTONDBLCLK:
    case win::WM_RBUTTONDOWN:
    case win::WM_RBUTTONUP:
    case win::WM_RBUTTONDBLCLK:
    case win::WM_MBUTTONDOWN:
    case win::WM_MBUTTONUP:
    case win::WM_MBUTTONDBLCLK:
        OnButton(window, hwnd, message, wParam, lParam);
        break;
    case win::WM_MOUSEMOVE:
        OnMouseMove(window, wParam, lParam);
        break;
    case win::WM_MOUSEWHEEL:
    {
        win::POINT p{win::GetXLParam(lParam), win::GetYLParam(lParam)};
        win::ScreenToClient(hwnd, &p);
        ZelWindowMouseEvent e;
        FillMouse(&e, 3, 0, 0, wParam & 0xFFFF, (ZelInt32)p.x, (ZelInt32)p.y);
        e.wheelSteps = win::GetWheelDeltaWParam(wParam) / win::WHEEL_DELTA;
        Raise(window, ZEL_WINDOW_EVENT_WHEEL, &e);
        break;
    }
    default:
        break;
    }
    return win::DefWindowProcA(hwnd, message, wParam, lParam);
}

// The creator window: it makes every native window on the message-loop
// thread, each request sent to it synchronously with the ZelWindow.
static win::LRESULT ZelCreatorProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    ZelWindow *window = (ZelWindow *)wParam;
    win::HINSTANCE instance = win::GetModuleHandleA(NULL);
    switch (message)
    {
    case ZEL_WINDOW_MESSAGE_CREATE_TOP_LEVEL:
    {
        const uint32_t style = win::WS_OVERLAPPEDWINDOW | win::WS_CLIPCHILDREN;
        win::RECT r{0, 0, RectWidth(&window->clientRect), RectHeight(&window->clientRect)};
        win::AdjustWindowRect(&r, style, false);
        std::u16string title;
        if (!ConvertTitle((const char *)lParam, &title))
            return 0;
        win::HWND created =
            win::CreateWindowExW(0, kRendererClass, title.c_str(), style, win::CW_USEDEFAULT, win::CW_USEDEFAULT,
                                 int(r.right - r.left), int(r.bottom - r.top), NULL, NULL, instance, window);
        window->hwnd = created;
        if (created != NULL)
        {
            win::RECT placed;
            win::GetWindowRect(created, &placed);
            window->windowRect = FromNative(placed);
        }
        return created != NULL;
    }
    case ZEL_WINDOW_MESSAGE_CREATE_CHILD:
    {
        uint32_t style = win::WS_CHILD | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN | (lParam ? win::WS_BORDER : 0);
        const ZelRect &r = window->windowRect;
        win::HWND created = win::CreateWindowExW(win::WS_EX_NOPARENTNOTIFY, kRendererClass, NULL, style, r.x0, r.y0,
                                                 RectWidth(&r), RectHeight(&r),
                                                 static_cast<win::HWND>(window->parentHwnd), NULL, instance, window);
        window->hwnd = created;
        return created != NULL;
    }
    case ZEL_WINDOW_MESSAGE_CREATE_ON_MONITOR:
    {
        std::u16string title;
        if (!ConvertTitle((const char *)lParam, &title))
            return 0;
        const ZelRect &r = window->windowRect;
        win::HWND created =
            win::CreateWindowExW(0, kRendererClass, title.c_str(), win::WS_POPUP | win::WS_CLIPCHILDREN, r.x0, r.y0,
                                 RectWidth(&r), RectHeight(&r), NULL, NULL, instance, window);
        window->hwnd = created;
        return created != NULL;
    }
    case win::WM_CLOSE:
        win::DestroyWindow(hwnd);
        return 0;
    case win::WM_DESTROY:
        win::PostQuitMessage(0);
        return 0;
    default:
        return win::DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

static ZelInt32 ZelWindowMessageLoop(ZelThread *thread, void *argument)
{
    (void)thread;
    (void)argument;
    s_creator = win::CreateWindowExW(0, kCreatorClass, u"Creator", 0, 0, 0, 0, 0, NULL, NULL,
                                     win::GetModuleHandleA(NULL), NULL);
    s_loopThreadId = ZelThreadGetCurrentId();
    ZelSemaphoreRelease(&s_loopReady);
    if (s_creator == NULL)
        return 1;
    win::MSG message;
    while (win::GetMessageA(&message, NULL, 0, 0) > 0)
    {
        win::TranslateMessage(&message);
        win::DispatchMessageA(&message);
    }
    return 0;
}

static ZelBool RegisterClass_(const char16_t *name, win::WNDPROC procedure)
{
    win::WNDCLASSEXW c{};
    c.cbSize = sizeof(c);
    c.style = win::CS_DBLCLKS;
    c.lpfnWndProc = procedure;
    c.hInstance = win::GetModuleHandleA(NULL);
    c.hCursor = win::LoadCursorA(NULL, win::IDC_ARROW);
    c.hbrBackground = win::CreateSolidBrush(0);
    c.lpszClassName = name;
    return win::RegisterClassExW(&c) != 0;
}

ZelBool ZelWindowLibraryInitialize(void)
{
    if (!RegisterClass_(kRendererClass, ZelWindowProc))
        return ZEL_FALSE;
    if (!RegisterClass_(kCreatorClass, ZelCreatorProc))
    {
        win::UnregisterClassW(kRendererClass, win::GetModuleHandleA(NULL));
        return ZEL_FALSE;
    }
    bool ok = ZelSemaphoreConstruct(&s_loopReady, 0) != NULL;
    if (ok)
    {
        ok = ZelThreadConstruct(&s_loopThread, "ZelWindow Message Loop", MiddlePriority(), 0, ZelWindowMessageLoop,
                                NULL) != NULL;
        if (ok && !ZelThreadStart(&s_loopThread))
        {
            ZelThreadDestruct(&s_loopThread);
            ok = false;
        }
        if (ok)
        {
            ZelSemaphoreWait(&s_loopReady);
            if (s_creator == NULL)
            {
                ZelThreadDestruct(&s_loopThread);
                ok = false;
            }
        }
        ZelSemaphoreDestruct(&s_loopReady);
    }
    if (!ok)
    {
        s_loopThreadId = 0;
        win::UnregisterClassW(kCreatorClass, win::GetModuleHandleA(NULL));
        win::UnregisterClassW(kRendererClass, win::GetModuleHandleA(NULL));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelWindowLibraryUninitialize(void)
{
    win::SendMessageA(s_creator, win::WM_CLOSE, 0, 0);
    ZelThreadDestruct(&s_loopThread);
    s_creator = NULL;
    s_loopThreadId = 0;
    win::UnregisterClassW(kCreatorClass, win::GetModuleHandleA(NULL));
    win::UnregisterClassW(kRendererClass, win::GetModuleHandleA(NULL));
}

ZelThreadId ZelWindowGetMessageLoopThreadId(void)
{
    return s_loopThreadId;
}

// Construction ------------------------------------------------------------------------------

// Steps 1 to 3 of every constructor: the defaults, the locks and semaphores,
// and the renderer thread, started and waiting.
static ZelWindow *ZelWindowConstructCommon(ZelWindow *window, ZelUint32 width, ZelUint32 height,
                                           ZelWindowEventCallback callback, void *userData, ZelAllocator *allocator)
{
    window->allocator = allocator;
    window->hwnd = NULL;
    window->parentHwnd = NULL;
    window->clientRect = ZelRect{0, 0, (ZelInt32)width, (ZelInt32)height};
    window->windowRect = window->clientRect;
    window->scalingMode = 1;
    window->stopping = 0;
    window->backgroundColour[0] = window->backgroundColour[1] = window->backgroundColour[2] = 0;
    window->videoRect = ZelRect{0, 0, 0, 0};
    window->geometryValid = 0;
    window->aspectWidth = width;
    window->aspectHeight = height;
    window->windowMode = ZEL_WINDOW_MODE_FREE;
    window->inSizeMove = 0;
    window->resizedDuringMove = 0;
    window->panEnabled = 1;
    window->overflow = 0;
    window->panOffsetX = window->panOffsetY = 0;
    window->panOrigin[0] = window->panOrigin[1] = 0;
    window->alignX = window->alignY = 1;
    window->childFlags = 0;
    ZelVector_ZelVoidPtrConstructDefault(&window->children, allocator);
    window->parent = NULL;
    window->cursorSelection = 0;
    window->ditherPolicy = 2;
    window->eventCallback = callback;
    window->eventUserData = userData;
    window->lastDrawResult = 0;
    window->renderer = NULL;
    window->noSharpen = 0;
    window->queueLimit = 3;
    window->drawResultCallback = NULL;
    window->renderDelay = 0;
    window->sharpenLevel = 0;
    window->rendererJoined = 0;
    ZelStringConstructDefault(&window->name, allocator);
    if (!ZelWindowPicturesConstruct(window))
    {
        ZelVector_ZelVoidPtrDestruct(&window->children);
        ZelStringDestruct(&window->name);
        return NULL;
    }
    int made = 0;
    if (ZelMutexConstruct(&window->lock) != NULL && ++made && ZelMutexConstruct(&window->syncLock) != NULL &&
        ++made && ZelMutexConstruct(&window->labelLock) != NULL && ++made &&
        ZelSemaphoreConstruct(&window->renderSemaphore, 0) != NULL && ++made &&
        ZelSemaphoreConstruct(&window->doneSemaphore, 0) != NULL && ++made &&
        ZelThreadConstruct(&window->rendererThread, "ZelWindow Renderer", MiddlePriority(), 0, Render, window) !=
            NULL &&
        ++made && ZelThreadStart(&window->rendererThread))
        return window;
    if (made >= 6)
        ZelThreadDestruct(&window->rendererThread);
    if (made >= 5)
        ZelSemaphoreDestruct(&window->doneSemaphore);
    if (made >= 4)
        ZelSemaphoreDestruct(&window->renderSemaphore);
    if (made >= 3)
        ZelMutexDestruct(&window->labelLock);
    if (made >= 2)
        ZelMutexDestruct(&window->syncLock);
    if (made >= 1)
        ZelMutexDestruct(&window->lock);
    ZelVector_ZelVoidPtrDestruct(&window->children);
    ZelWindowPicturesDestruct(window);
    ZelStringDestruct(&window->name);
    return NULL;
}

// Frees what the common construction made, the renderer thread ended.
static void ZelWindowFreeCommon(ZelWindow *window)
{
    ZelVector_ZelVoidPtrDestruct(&window->children);
    ZelThreadDestruct(&window->rendererThread);
    ZelSemaphoreDestruct(&window->doneSemaphore);
    ZelSemaphoreDestruct(&window->renderSemaphore);
    ZelMutexDestruct(&window->labelLock);
    ZelMutexDestruct(&window->syncLock);
    ZelMutexDestruct(&window->lock);
    ZelWindowPicturesDestruct(window);
    ZelStringDestruct(&window->name);
}

static void RemoveFromParent(ZelWindow *window)
{
    ZelWindow *parent = window->parent;
    if (parent == NULL)
        return;
    ZelMutexLock(&parent->lock);
    for (ZelVoidPtr *it = parent->children.begin; it != parent->children.end; it++)
        if (*it == window)
        {
            ZelVector_ZelVoidPtrErase(&parent->children, it);
            break;
        }
    ZelMutexUnlock(&parent->lock);
    window->parent = NULL;
}

static ZelBool AppendToParent(ZelWindow *window, ZelWindow *parent)
{
    ZelVoidPtr item = window;
    ZelMutexLock(&parent->lock);
    ZelBool ok = ZelVector_ZelVoidPtrPushBack(&parent->children, &item);
    ZelMutexUnlock(&parent->lock);
    if (ok)
        window->parent = parent;
    return ok;
}

// Steps 4 and 5: the native window from the creator, then the renderer.
// Undoes everything on failure.
static ZelWindow *ZelWindowFinishConstruct(ZelWindow *window, win::UINT request, win::LPARAM lParam)
{
    if (s_creator != NULL)
        win::SendMessageA(s_creator, request, (win::WPARAM)window, lParam);
    if (window->hwnd != NULL)
    {
        void *block = ZelAllocatorAllocate(window->allocator, sizeof(ZelDirectXRenderer));
        if (block != NULL)
        {
            window->renderer = ZelDirectXRendererConstruct((ZelDirectXRenderer *)block, window, window->allocator);
            if (window->renderer != NULL)
                return window;
            ZelAllocatorDeallocate(window->allocator, block, sizeof(ZelDirectXRenderer));
        }
    }
    StopRendererThread(window);
    RemoveFromParent(window);
    window->eventCallback = NULL;
    if (window->hwnd != NULL)
        win::SendMessageA(Native(window), win::WM_CLOSE, 0, 0);
    ZelWindowFreeCommon(window);
    return NULL;
}

ZelWindow *ZelWindowConstruct(ZelWindow *window, const char *title, ZelUint32 width, ZelUint32 height,
                              ZelWindowEventCallback callback, void *userData, ZelAllocator *allocator)
{
    if (ZelWindowConstructCommon(window, width, height, callback, userData, allocator) == NULL)
        return NULL;
    return ZelWindowFinishConstruct(window, ZEL_WINDOW_MESSAGE_CREATE_TOP_LEVEL, (win::LPARAM)title);
}

ZelWindow *ZelWindowConstructChild(ZelWindow *window, ZelWindow *parent, const ZelRect *rect, ZelInt32 childFlags,
                                   ZelBool border, ZelWindowEventCallback callback, void *userData,
                                   ZelAllocator *allocator)
{
    if (ZelWindowConstructCommon(window, (ZelUint32)RectWidth(rect), (ZelUint32)RectHeight(rect), callback, userData,
                                 allocator) == NULL)
        return NULL;
    window->parentHwnd = parent->hwnd;
    window->windowRect = *rect;
    window->childFlags = childFlags;
    if (childFlags != 0 && !AppendToParent(window, parent))
    {
        StopRendererThread(window);
        ZelWindowFreeCommon(window);
        return NULL;
    }
    return ZelWindowFinishConstruct(window, ZEL_WINDOW_MESSAGE_CREATE_CHILD, border ? 1 : 0);
}

ZelWindow *ZelWindowConstructInNativeWindow(ZelWindow *window, void *parentHwnd, const ZelRect *rect,
                                            ZelBool border, ZelWindowEventCallback callback, void *userData,
                                            ZelAllocator *allocator)
{
    if (ZelWindowConstructCommon(window, (ZelUint32)RectWidth(rect), (ZelUint32)RectHeight(rect), callback, userData,
                                 allocator) == NULL)
        return NULL;
    window->parentHwnd = parentHwnd;
    window->windowRect = *rect;
    return ZelWindowFinishConstruct(window, ZEL_WINDOW_MESSAGE_CREATE_CHILD, border ? 1 : 0);
}

ZelWindow *ZelWindowConstructOnMonitor(ZelWindow *window, ZelUint32 monitor, const char *title,
                                       ZelWindowEventCallback callback, void *userData, ZelAllocator *allocator)
{
    ZelRect rect = ZelWindowGetMonitorRect(monitor);
    if (ZelWindowConstructCommon(window, (ZelUint32)RectWidth(&rect), (ZelUint32)RectHeight(&rect), callback,
                                 userData, allocator) == NULL)
        return NULL;
    window->windowRect = rect;
    return ZelWindowFinishConstruct(window, ZEL_WINDOW_MESSAGE_CREATE_ON_MONITOR, (win::LPARAM)title);
}

void ZelWindowDestruct(ZelWindow *window)
{
    StopRendererThread(window);
    RemoveFromParent(window);
    ZelMutexLock(&window->lock);
    window->eventCallback = NULL;
    win::HWND hwnd = Native(window);
    ZelMutexUnlock(&window->lock);
    if (hwnd != NULL)
        win::SendMessageA(hwnd, win::WM_CLOSE, 0, 0);
    if (window->renderer != NULL)
    {
        ZelDirectXRendererDestruct(window->renderer);
        ZelAllocatorDeallocate(window->allocator, window->renderer, sizeof(ZelDirectXRenderer));
        window->renderer = NULL;
    }
    ZelWindowFreeCommon(window);
}

// Operations --------------------------------------------------------------------------------

static win::HWND LockedHandle(ZelWindow *window)
{
    ZelMutexLock(&window->lock);
    win::HWND hwnd = Native(window);
    ZelMutexUnlock(&window->lock);
    return hwnd;
}

void ZelWindowShow(ZelWindow *window)
{
    win::HWND hwnd = LockedHandle(window);
    if (hwnd == NULL)
        return;
    ZelDirectXRendererShow(window->renderer);
    win::ShowWindow(hwnd, win::SW_SHOW);
}

void ZelWindowHide(ZelWindow *window)
{
    win::HWND hwnd = LockedHandle(window);
    if (hwnd == NULL)
        return;
    win::ShowWindow(hwnd, win::SW_HIDE);
    ZelDirectXRendererHide(window->renderer);
}

void ZelWindowMove(ZelWindow *window, const ZelRect *rect)
{
    win::MoveWindow(LockedHandle(window), rect->x0, rect->y0, RectWidth(rect), RectHeight(rect), true);
}

void ZelWindowSetClientSize(ZelWindow *window, ZelUint32 width, ZelUint32 height)
{
    ZelMutexLock(&window->lock);
    ZelRect w = window->windowRect, c = window->clientRect;
    win::HWND hwnd = Native(window);
    ZelMutexUnlock(&window->lock);
    ZelInt32 frameW = RectWidth(&w) - RectWidth(&c), frameH = RectHeight(&w) - RectHeight(&c);
    win::MoveWindow(hwnd, w.x0, w.y0, frameW + (ZelInt32)width, frameH + (ZelInt32)height, true);
}

void ZelWindowSetTitle(ZelWindow *window, const char *title)
{
    win::HWND hwnd = LockedHandle(window);
    std::u16string text;
    if (hwnd == NULL || !ConvertTitle(title, &text))
        return;
    win::SetWindowTextW(hwnd, text.c_str());
}

void ZelWindowSetBorder(ZelWindow *window, ZelBool on)
{
    win::HWND hwnd = LockedHandle(window);
    uint32_t style = (uint32_t)win::GetWindowLongPtrA(hwnd, win::GWL_STYLE);
    style = on ? (style | win::WS_BORDER) : (style & ~win::WS_BORDER);
    win::SetWindowLongPtrA(hwnd, win::GWL_STYLE, (intptr_t)style);
    win::SetWindowPos(hwnd, NULL, 0, 0, 0, 0,
                      win::SWP_ASYNCWINDOWPOS | win::SWP_FRAMECHANGED | win::SWP_NOZORDER | win::SWP_NOMOVE |
                          win::SWP_NOSIZE);
}

void ZelWindowRaise(ZelWindow *window)
{
    win::HWND hwnd = LockedHandle(window);
    if (hwnd == NULL)
        return;
    win::SetWindowPos(hwnd, win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
}

void ZelWindowSetParent(ZelWindow *window, void *parentHwnd)
{
    win::SetParent(LockedHandle(window), static_cast<win::HWND>(parentHwnd));
}

void ZelWindowReparent(ZelWindow *window, ZelWindow *newParent)
{
    RemoveFromParent(window);
    win::SetParent(LockedHandle(window), LockedHandle(newParent));
    ZelMutexLock(&window->lock);
    window->parentHwnd = newParent->hwnd;
    ZelMutexUnlock(&window->lock);
    if (window->childFlags != 0)
        AppendToParent(window, newParent);
}

void ZelWindowReparentNative(ZelWindow *window, void *parentHwnd)
{
    RemoveFromParent(window);
    win::SetParent(LockedHandle(window), static_cast<win::HWND>(parentHwnd));
    ZelMutexLock(&window->lock);
    window->parentHwnd = parentHwnd;
    ZelMutexUnlock(&window->lock);
}

void ZelWindowSetMode(ZelWindow *window, ZelInt32 mode)
{
    ZelMutexLock(&window->lock);
    ZelInt32 old = window->windowMode;
    ZelMutexUnlock(&window->lock);
    if (mode == old)
        return;
    if (old == ZEL_WINDOW_MODE_FULL_SCREEN)
        ZelWindowSetFullScreen(window, ZEL_FALSE);
    ZelMutexLock(&window->lock);
    window->windowMode = mode;
    bool aspect = window->aspectWidth != 0 && window->aspectHeight != 0;
    ZelMutexUnlock(&window->lock);
    if (mode == ZEL_WINDOW_MODE_FULL_SCREEN)
        ZelWindowSetFullScreen(window, ZEL_TRUE);
    else if (aspect)
        ZelWindowResizeToAspect(window);
}

void ZelWindowSetScalingMode(ZelWindow *window, ZelInt32 mode)
{
    ZelMutexLock(&window->lock);
    if (window->scalingMode != mode)
    {
        window->scalingMode = mode;
        window->geometryValid = 0;
    }
    ZelMutexUnlock(&window->lock);
}

void ZelWindowSetBackgroundColour(ZelWindow *window, ZelUint8 red, ZelUint8 green, ZelUint8 blue)
{
    ZelMutexLock(&window->lock);
    window->backgroundColour[0] = red;
    window->backgroundColour[1] = green;
    window->backgroundColour[2] = blue;
    ZelMutexUnlock(&window->lock);
}

ZelBool ZelWindowSetName(ZelWindow *window, const char *name)
{
    ZelMutexLock(&window->lock);
    ZelBool ok = ZelStringAssignCStr(&window->name, name != NULL ? name : "") != NULL;
    ZelMutexUnlock(&window->lock);
    return ok;
}

void ZelWindowSetDrawResultCallback(ZelWindow *window, ZelWindowDrawResultCallback callback)
{
    ZelMutexLock(&window->lock);
    window->drawResultCallback = callback;
    ZelMutexUnlock(&window->lock);
}

void ZelWindowSetTimer(ZelWindow *window, ZelUint32 periodMs)
{
    win::SetTimer(LockedHandle(window), 1, periodMs, NULL);
}

void ZelWindowKillTimer(ZelWindow *window)
{
    win::KillTimer(LockedHandle(window), 1);
}

void ZelWindowNotify(ZelWindow *window, void *pointer, ZelBool wait)
{
    win::HWND hwnd = LockedHandle(window);
    if (wait)
        win::SendMessageA(hwnd, ZEL_WINDOW_MESSAGE_NOTIFY, 0, (win::LPARAM)pointer);
    else
        win::PostMessageA(hwnd, ZEL_WINDOW_MESSAGE_NOTIFY, 0, (win::LPARAM)pointer);
}

ZelBool ZelWindowSetVsync(ZelWindow *window, ZelBool on)
{
    if (window->renderer != NULL)
        ZelDirectXRendererSetVsync(window->renderer, on);
    return ZEL_TRUE;
}

ZelBool ZelWindowSetCpuColorConversion(ZelWindow *window, ZelBool on)
{
    if (window->renderer != NULL)
        ZelDirectXRendererSetCpuColorConversion(window->renderer, on);
    return ZEL_TRUE;
}

ZelUint32 ZelWindowGetMonitorCount(void)
{
    return (ZelUint32)win::GetSystemMetrics(win::SM_CMONITORS);
}

struct MonitorSearch
{
    ZelUint32 wanted;
    ZelUint32 seen;
    ZelRect rect;
};

static bool FindMonitor(win::HMONITOR, void *, win::RECT *rect, win::LPARAM data)
{
    MonitorSearch *search = (MonitorSearch *)data;
    if (search->seen++ == search->wanted)
    {
        search->rect = FromNative(*rect);
        return false;
    }
    return true;
}

void ZelWindowGetLargestSize(ZelInt32 *width, ZelInt32 *height)
{
    *width = win::GetSystemMetrics(win::SM_CXMAXTRACK);
    *height = win::GetSystemMetrics(win::SM_CYMAXTRACK);
}

ZelRect ZelWindowGetMonitorRect(ZelUint32 monitor)
{
    MonitorSearch search{monitor, 0, ZelRect{0, 0, 0, 0}};
    win::EnumDisplayMonitors(NULL, NULL, FindMonitor, (win::LPARAM)&search);
    return search.rect;
}

ZelUint32 ZelWindowGetMonitorIndex(ZelWindow *window)
{
    ZelMutexLock(&window->lock);
    ZelRect r = window->windowRect;
    ZelMutexUnlock(&window->lock);
    ZelInt32 cx = r.x0 + RectWidth(&r) / 2, cy = r.y0 + RectHeight(&r) / 2;
    ZelUint32 count = ZelWindowGetMonitorCount();
    for (ZelUint32 n = 0; n < count; n++)
    {
        ZelRect m = ZelWindowGetMonitorRect(n);
        if (m.x0 < cx && cx < m.x1 && m.y0 < cy && cy < m.y1)
            return n;
    }
    return 0;
}

ZelUint32 ZelWindowGetPixelScaleFactor(ZelWindow *window)
{
    (void)window;
    return 1;
}

ZelBool ZelWindowGetRenderFormats(ZelWindow *window, ZelVector_ZelMediaFormat *formats)
{
    (void)window;
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, ZEL_MEDIA_FORMAT_YUV420_IMAGE);
    return ZelVector_ZelMediaFormatPushBack(formats, &format);
}

ZelBool ZelWindowGetConvertibleFormats(ZelWindow *window, ZelVector_ZelMediaFormat *formats)
{
    return ZelWindowGetRenderFormats(window, formats) && ZelVideoMediaFormatGetSupported(formats);
}

// Geometry ----------------------------------------------------------------------------------

void ZelWindowSetFullScreen(ZelWindow *window, ZelBool on)
{
    win::HWND hwnd = LockedHandle(window);
    if (on)
    {
        ZelRect m = ZelWindowGetMonitorRect(ZelWindowGetMonitorIndex(window));
        win::SetWindowLongPtrA(hwnd, win::GWL_EXSTYLE, 0);
        win::SetWindowLongPtrA(hwnd, win::GWL_STYLE,
                               (intptr_t)(win::WS_POPUP | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN));
        win::SetWindowPos(hwnd, win::HWND_TOPMOST, 0, 0, 0, 0,
                          win::SWP_SHOWWINDOW | win::SWP_FRAMECHANGED | win::SWP_NOMOVE | win::SWP_NOSIZE);
        win::SetWindowPos(hwnd, win::HWND_TOPMOST, m.x0, m.y0, RectWidth(&m), RectHeight(&m), win::SWP_SHOWWINDOW);
    }
    else
    {
        win::SetWindowLongPtrA(hwnd, win::GWL_EXSTYLE, 0);
        win::SetWindowLongPtrA(hwnd, win::GWL_STYLE, (intptr_t)(win::WS_CLIPCHILDREN | win::WS_OVERLAPPEDWINDOW));
        win::SetWindowPos(hwnd, win::HWND_NOTOPMOST, 0, 0, 0, 0,
                          win::SWP_SHOWWINDOW | win::SWP_FRAMECHANGED | win::SWP_NOMOVE | win::SWP_NOSIZE);
    }
}

void ZelWindowResizeToAspect(ZelWindow *window)
{
    ZelMutexLock(&window->lock);
    ZelRect w = window->windowRect, c = window->clientRect;
    ZelInt32 mode = window->windowMode;
    ZelUint32 aw = window->aspectWidth, ah = window->aspectHeight;
    win::HWND hwnd = Native(window);
    ZelMutexUnlock(&window->lock);
    // Without an aspect there is nothing to keep; the division below needs one.
    if (aw == 0 || ah == 0)
        return;
    ZelInt32 frameW = RectWidth(&w) - RectWidth(&c), frameH = RectHeight(&w) - RectHeight(&c);
    if (mode == ZEL_WINDOW_MODE_NATIVE_SIZE)
    {
        w.x1 = w.x0 + frameW + (ZelInt32)aw;
        w.y1 = w.y0 + frameH + (ZelInt32)ah;
    }
    else if (mode == ZEL_WINDOW_MODE_KEEP_ASPECT)
        w.y1 = w.y0 + frameH + (ZelInt32)(ah * (ZelUint32)RectWidth(&c) / aw);
    win::MoveWindow(hwnd, w.x0, w.y0, RectWidth(&w), RectHeight(&w), true);
}

void ZelWindowConstrainSizing(ZelWindow *window, ZelRect *rect, ZelInt32 edgeClass)
{
    ZelMutexLock(&window->lock);
    ZelRect w = window->windowRect, c = window->clientRect;
    ZelInt64 aw = window->aspectWidth, ah = window->aspectHeight;
    ZelMutexUnlock(&window->lock);
    // An aspect of 0 keeps nothing and would divide by 0: the rectangle stays.
    if (aw == 0 || ah == 0)
        return;
    ZelInt64 frameW = RectWidth(&w) - RectWidth(&c), frameH = RectHeight(&w) - RectHeight(&c);
    ZelInt64 newW = RectWidth(rect) - frameW, newH = RectHeight(rect) - frameH;
    if (edgeClass == 2)
        edgeClass = newW * ah < newH * aw ? 0 : 1;
    if (edgeClass == 0)
        rect->x1 = (ZelInt32)(rect->x0 + frameW + newH * aw / ah);
    else
        rect->y1 = (ZelInt32)(rect->y0 + frameH + newW * ah / aw);
}

void ZelWindowMoveChildren(ZelWindow *window, ZelInt32 dx, ZelInt32 dy)
{
    ZelMutexLock(&window->lock);
    ZelUint32 count = (ZelUint32)(window->children.end - window->children.begin);
    ZelMutexUnlock(&window->lock);
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelMutexLock(&window->lock);
        ZelWindow *child = i < (ZelUint32)(window->children.end - window->children.begin)
                               ? (ZelWindow *)window->children.begin[i]
                               : NULL;
        ZelMutexUnlock(&window->lock);
        if (child == NULL)
            break;
        ZelMutexLock(&child->lock);
        ZelInt32 flags = child->childFlags;
        ZelRect *r = &child->windowRect;
        if (flags & ZEL_WINDOW_CHILD_ANCHOR_HORIZONTAL)
        {
            if (!(flags & ZEL_WINDOW_CHILD_STRETCH_WIDTH))
                r->x0 += dx;
            r->x1 += dx;
        }
        if (flags & ZEL_WINDOW_CHILD_ANCHOR_VERTICAL)
        {
            if (!(flags & ZEL_WINDOW_CHILD_STRETCH_HEIGHT))
                r->y0 += dy;
            r->y1 += dy;
        }
        ZelRect moved = *r;
        win::HWND hwnd = Native(child);
        ZelMutexUnlock(&child->lock);
        win::MoveWindow(hwnd, moved.x0, moved.y0, RectWidth(&moved), RectHeight(&moved), true);
    }
}
