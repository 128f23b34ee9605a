// The headless window model (see win/Window.h).
//
// One process-wide lock guards classes, windows, queues and notification
// registrations; every queue has its own condition on that lock, which its
// thread waits on for posted messages, sent messages and the answers to its
// own sends. Procedures are always called with the lock released, so a
// procedure may create, destroy, post and send freely.
#include "win/Window.h"
#include "win/Desktop.h"
#include "win/Dialog.h"

#include <algorithm>
#include <climits>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "win/Display.h"
#include "win/Text.h"

namespace win {
namespace {

// Folds ASCII letters alone, so "MyClass" and "MYCLASS" both become "myclass" while the bytes of
// UTF-8 sequences pass through unchanged. Class names and property names go through here before
// they are stored or compared, which makes both case-insensitive. Null gives the empty string.
std::string Lower(const char* text)
{
    std::string s(text != nullptr ? text : "");
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

struct Queue;

// One message on its way to another thread's queue. The receiver's queue and a waiting sender
// share it, so whichever side lets go last frees it. The result and the done flag are written
// under the model's lock, where the waiting side reads them.
struct SentMessage
{
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;       // null for a notice nobody waits for
    std::vector<unsigned char> payload;  // what lParam points at, for notices
    std::function<LRESULT()> task;       // model work to run on the owner instead
};

// The message state of one thread, made on first need by QueueOfLocked. Posted and sent messages
// are kept apart because sent ones run first and may be answered in the middle of a wait, while
// posted ones are handed out just through GetMessageA and PeekMessageA.
struct Queue
{
    uint32_t threadId = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    // Goes with the model's lock. One condition serves posts, sends, answers and quit requests
    // alike, so a waiter must look at everything it cares about again after each wake.
    std::condition_variable wake;
    // A flag rather than an entry in posted, so that WM_QUIT can be held back until the posted
    // messages are used up.
    bool quit = false;
    int quitCode = 0;
};

// The record behind a handle. Its fields are guarded by the model's lock even for code that holds
// a shared pointer to it; such a pointer keeps the memory alive after the window leaves the map,
// but does not keep the window in existence.
struct Window
{
    // The class name in lower case, as used for the class map; empty for the desktop.
    std::string classKey;
    // Copied from the class at creation, so calling the procedure needs no class lookup.
    WNDPROC procedure = nullptr;
    std::string title;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    // The outer rectangle, frame included. For a WS_CHILD window with a parent, x and y count from
    // the parent's client origin; otherwise they are screen coordinates.
    int x = 0, y = 0, width = 0, height = 0;
    HWND parent = nullptr;
    // The thread that created the window and runs its procedure. It stays 0 for the desktop, and
    // posting or sending to a window with thread 0 is refused.
    uint32_t threadId = 0;
    std::vector<std::pair<std::string, void*>> properties;
    // Set before WM_DESTROY goes out. It makes a nested DestroyWindow on the same window fail
    // instead of recursing, and hides the window from the enumerations while it is being taken
    // down.
    bool destroying = false;
    intptr_t userData = 0;
    WPARAM font = 0;                // WM_SETFONT's handle
    intptr_t id = 0;                // a child's control id (its menu argument)
    // Visibility, maximised and minimised state live in these flags and not in the style bits;
    // GetWindowLongPtrA merges them in when the style is read.
    bool visible = false;
    bool topmost = false;
    bool maximized = false;
    bool minimized = false;         // shown as an icon; the rectangle is kept
    uint64_t zOrder = 0;            // larger is higher among its topmost class
    RECT restore{0, 0, 0, 0};       // the rectangle before a maximize
    long clientWidth = 0;           // the client size WM_SIZE last told
    long clientHeight = 0;
    struct Timer
    {
        uintptr_t id;
        UINT period;
        // Milliseconds gathered since the last WM_TIMER. Time moves by AdvanceTimersForTesting,
        // not by a real clock.
        UINT elapsed;
    };
    std::vector<Timer> timers;
};

// A registered class. The name pointer inside fields points into name, so a record must not be
// copied or moved to another place without setting that pointer again; the nodes of the class map
// stay where they are.
struct WindowClass
{
    WNDCLASSA fields;
    std::string name;
};

// One device notification request, with its own copy of the caller's filter bytes.
struct Registration
{
    HWND window;
    std::vector<unsigned char> filter;
};

// All the shared state of the window system. Members are read and written with lock held, and
// helpers whose names end in Locked expect the caller to hold it already, since the mutex is not
// recursive.
struct Model
{
    std::mutex lock;
    std::map<std::string, WindowClass> classes;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;
    std::map<uintptr_t, Registration> notifications;
    // Feeds windows and device notifications alike, so the two kinds never share a number: the
    // first handle is 0x100, the next 0x104. Starting above zero keeps null free to mean failure,
    // and the steady growth lets handle order stand for creation order.
    uintptr_t nextHandle = 0x100;
    uint64_t nextZOrder = 1;
    // How many of the coming window creations are to fail; each failure counts it down by one.
    int failCreations = 0;
    int failRegistrations = 0;
    HWND desktop = nullptr;
    // Focus, capture and cursor are held once for the whole process, not per thread.
    HWND focus = nullptr;
    HWND capture = nullptr;
    HCURSOR cursor = nullptr;
    std::map<int, bool> keysDown;
};

// Never destroyed: threads ending after main still clean up through it.
Model& TheModel()
{
    static Model* model = new Model;
    return *model;
}

// Handles are plain numbers used as map keys. They are never dereferenced, so a stale or made-up
// handle leads to a failed lookup and not to a bad memory access.
uintptr_t Key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// Declared early because its definition stands after GetDesktopWindow, which calls it.
HWND GetDesktopWindowLocked(Model& m);

// The lock must be held. The returned pointer keeps the record usable for a caller that drops the
// lock, but reading its fields still needs the lock again.
std::shared_ptr<Window> FindLocked(Model& m, HWND window)
{
    auto it = m.windows.find(Key(window));
    return it == m.windows.end() ? nullptr : it->second;
}


// The model's fixed frame and caption sizes.
constexpr long kBorder = 1;
constexpr long kDialogFrame = 3;
constexpr long kSizingFrame = 8;
constexpr long kCaption = 23;
constexpr long kMinTrackWidth = 136;
constexpr long kMinTrackHeight = 39;

// How far the client area lies inside the window rectangle on each side.
RECT FrameInsets(uint32_t style)
{
    // The widest frame wins, and the order of the tests matters: WS_CAPTION is made of WS_BORDER
    // and WS_DLGFRAME together, so testing WS_BORDER first would give a captioned window the thin
    // frame.
    long side = 0;
    if ((style & WS_THICKFRAME) != 0)
        side = kSizingFrame;
    else if ((style & WS_DLGFRAME) != 0)
        side = kDialogFrame;
    else if ((style & WS_BORDER) != 0)
        side = kBorder;
    RECT insets{side, side, side, side};
    // Both bits must be set, hence the comparison with the whole mask. With WS_CAPTION alone the
    // insets are 3 on each side and 3 + 23 = 26 on top; adding WS_THICKFRAME makes them 8 and 31.
    if ((style & WS_CAPTION) == WS_CAPTION)
        insets.top += kCaption;
    return insets;
}

// The client size is derived from the outer size and the style at each call, so a style change
// shows up at once. It stops at zero: a captioned sizing window 100 by 20 has a client width of
// 84, and a height of 20 - 31 - 8 = -19 that becomes 0.
void ClientSizeLocked(const Window& w, long* width, long* height)
{
    RECT insets = FrameInsets(w.style);
    *width = std::max<long>(0, w.width - insets.left - insets.right);
    *height = std::max<long>(0, w.height - insets.top - insets.bottom);
}

void EndThreadLocked(Model& m, uint32_t id);

// Its destructor runs at thread end and removes what the thread left in the model. It takes the
// lock itself, so the lock must be free on that thread by then.
struct ThreadState
{
    uint32_t id = 0;
    ~ThreadState()
    {
        // An id of 0 means the thread never asked for its id through CurrentId, so there is
        // nothing of its own to clean up.
        if (id == 0)
            return;
        Model& m = TheModel();
        std::lock_guard<std::mutex> guard(m.lock);
        EndThreadLocked(m, id);
    }
};

thread_local ThreadState t_thread;

// The kernel's thread id; the first use arms the clean-up at thread end,
// which runs before the id can be given to another thread.
uint32_t CurrentId(Model&)
{
    // Touches thread-local state and not the model, so callers may use it before they take the
    // lock.
    if (t_thread.id == 0)
        t_thread.id = GetCurrentThreadId();
    return t_thread.id;
}

std::shared_ptr<Queue> QueueOfLocked(Model& m, uint32_t id)
{
    // The lookup inserts an empty pointer for a new thread, which the next lines fill before
    // anyone else can see it, as the lock is held.
    auto& q = m.queues[id];
    if (!q)
    {
        q = std::make_shared<Queue>();
        q->threadId = id;
    }
    return q;
}

// Finishes a sent message under the lock. The sender waits on its own queue's condition, so that
// queue is notified and not the receiver's. Notices without a sender are just marked as done.
void AnswerLocked(SentMessage& sent, LRESULT result)
{
    sent.result = result;
    sent.done = true;
    if (sent.sender)
        sent.sender->wake.notify_all();
}

// A thread that ends takes its queue and its windows with it: their
// procedures are not called, and whoever waits on a send gets 0.
void EndThreadLocked(Model& m, uint32_t id)
{
    auto it = m.queues.find(id);
    if (it != m.queues.end())
    {
        // Senders waiting on this thread must be answered before the queue goes, or they would
        // wait for ever. Their own queues are kept alive by the sender pointer in each message.
        for (auto& sent : it->second->sent)
            AnswerLocked(*sent, 0);
        m.queues.erase(it);
    }
    for (auto w = m.windows.begin(); w != m.windows.end();)
    {
        if (w->second->threadId == id)
        {
            // The handle is taken out before the erase, which makes the iterator useless.
            HWND gone = reinterpret_cast<HWND>(w->first);
            // Registrations naming the window go with it, so none outlives the window of an ended
            // thread.
            for (auto r = m.notifications.begin(); r != m.notifications.end();)
                r = r->second.window == gone ? m.notifications.erase(r) : std::next(r);
            w = m.windows.erase(w);
        }
        else
            ++w;
    }
}

// The single way into a window procedure. The pointer is copied under the lock and called after
// the guard's scope has closed, because the procedure may call back into functions that lock. A
// window that is gone answers 0, which is also how a refused WM_NCCREATE looks.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Model& m = TheModel();
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        auto w = FindLocked(m, window);
        if (!w || w->procedure == nullptr)
            return 0;
        procedure = w->procedure;
    }
    return procedure(window, message, wParam, lParam);
}

// Runs one sent message waiting for the calling thread; false when none.
// The lock is held on entry and on return, released during the call.
bool DispatchOneSent(Model& m, std::unique_lock<std::mutex>& lock, Queue& queue)
{
    // Must be called on the thread that owns the queue, since the message's procedure or task runs
    // right here.
    if (queue.sent.empty())
        return false;
    // Taken off the queue before the lock is dropped, so a procedure that itself sends or fetches
    // messages cannot run the same one twice. The local pointer keeps the message and its payload
    // alive during the call.
    std::shared_ptr<SentMessage> sent = queue.sent.front();
    queue.sent.pop_front();
    auto w = FindLocked(m, sent->hwnd);
    // The window may have been destroyed since the message was queued. The message is then used up
    // without a call.
    bool deliver = w && w->threadId == queue.threadId;
    lock.unlock();
    LRESULT result = 0;
    if (deliver)
        result = sent->task ? sent->task() : CallProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam);
    lock.lock();
    // Answered even when it was not delivered; otherwise the sender would stay in
    // WaitForAnswerLocked. An undelivered message gives 0.
    AnswerLocked(*sent, result);
    // True means a message was taken from the queue, so callers loop again: the lock was free for
    // a while and anything may have changed.
    return true;
}

// A null window accepts messages for every window, and a range of 0 to 0 accepts every message.
// Otherwise both ends count: a range of 5 to 9 takes 5 and 9 as well.
bool Matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax)
{
    if (window != nullptr && msg.hwnd != window)
        return false;
    if (filterMin == 0 && filterMax == 0)
        return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Takes the first matching posted message, or WM_QUIT once nothing else is
// queued; false when there is neither.
bool TakePosted(Queue& queue, MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove)
{
    // Messages the filter passes over keep their place and order for a later call.
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it)
    {
        if (Matches(*it, window, filterMin, filterMax))
        {
            *out = *it;
            // When peeking without removal the message stays, and the next call with the same
            // filter finds it again.
            if (remove)
                queue.posted.erase(it);
            return true;
        }
    }
    // The filter is not applied to WM_QUIT, but posted messages that the filter rejects still hold
    // it back, as the whole queue has to be empty.
    if (queue.quit && queue.posted.empty())
    {
        *out = MSG{nullptr, WM_QUIT, WPARAM(queue.quitCode), 0, 0, {0, 0}};
        // Clearing the flag makes one quit request yield one WM_QUIT.
        if (remove)
            queue.quit = false;
        return true;
    }
    return false;
}

// Waits for the answer to a message this thread sent. While waiting, it
// answers what others send to this thread, so that two threads sending to
// each other do not both wait for ever.
LRESULT WaitForAnswerLocked(Model& m, std::unique_lock<std::mutex>& lock, Queue& own, SentMessage& sent)
{
    // The queue passed as own must be the message's sender, because AnswerLocked notifies that
    // condition. The answer is tested before another message is run, so once it is there the rest
    // of the incoming sends wait for the next fetch. Posted messages are not handed out during
    // this wait.
    while (!sent.done)
    {
        // Sleeps when there is nothing to run. The wait gives up the lock and starts sleeping in
        // one step, so an answer arriving after the test above cannot be missed.
        if (!DispatchOneSent(m, lock, own))
            own.wake.wait(lock);
    }
    return sent.result;
}

// Runs model work on the window's owning thread, as the system runs window
// changes there: directly on that thread, else among its sent messages,
// waiting for it unless asked not to. 0 when the window or its thread is
// gone.
LRESULT RunOnOwner(HWND window, std::function<LRESULT()> task, bool wait)
{
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    std::unique_lock<std::mutex> lock(m.lock);
    auto w = FindLocked(m, window);
    // Thread 0 marks the desktop, which has no thread to run anything on.
    if (!w || w->threadId == 0)
        return 0;
    if (w->threadId == self)
    {
        // Tasks take the model's lock themselves, so it has to be released before the direct call.
        lock.unlock();
        return task();
    }
    auto target = m.queues.find(w->threadId);
    if (target == m.queues.end())
        return 0;
    auto sent = std::make_shared<SentMessage>();
    // Naming the window lets DispatchOneSent drop the task, with 0 as its answer, if the window is
    // destroyed before its turn.
    sent->hwnd = window;
    sent->task = std::move(task);
    // A message without a sender is run with nobody woken for it, which is what the call that does
    // not wait needs.
    if (wait)
        sent->sender = QueueOfLocked(m, self);
    target->second->sent.push_back(sent);
    target->second->wake.notify_all();
    // Here 1 means the task was queued, not that it has run.
    if (!wait)
        return 1;
    return WaitForAnswerLocked(m, lock, *sent->sender, *sent);
}

// Gives the desktop's record a procedure to hold. The desktop has thread 0, so sending, posting
// and dispatching to it stop before they get this far.
LRESULT DesktopProcedure(HWND, UINT, WPARAM, LPARAM) { return 0; }

}  // namespace

// Registers a class under its lower-cased name. It returns 0 for a missing procedure, for a
// missing or empty name, and for a name already taken in any letter case.
ATOM RegisterClassA(const WNDCLASSA* windowClass)
{
    if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpszClassName[0] == '\0')
        return 0;
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    std::string key = Lower(windowClass->lpszClassName);
    if (m.classes.count(key) != 0)
        return 0;
    WindowClass& c = m.classes[key];
    c.fields = *windowClass;
    c.name = windowClass->lpszClassName;
    // The caller's string may be gone after this call, so the stored structure points to the
    // class's own copy. The menu name is cleared rather than copied, so that no pointer to the
    // caller's memory for it remains.
    c.fields.lpszClassName = c.name.c_str();
    c.fields.lpszMenuName = nullptr;
    // The count already includes the new class, so the first one gets 0xC001; the value is not
    // zero and tells success from failure.
    return ATOM(0xC000 + m.classes.size());
}

// Refuses while any window of the class exists, windows still being destroyed included. A null
// name turns into the empty key, which RegisterClassA never accepts, so the result is false.
bool UnregisterClassA(const char* className, HINSTANCE)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    std::string key = Lower(className);
    if (m.classes.count(key) == 0)
        return false;
    for (auto& w : m.windows)
        if (w.second->classKey == key)
            return false;
    m.classes.erase(key);
    return true;
}

// Creates in two stages: the record is filled and entered in the map under the lock, then
// WM_NCCREATE and WM_CREATE are sent straight to the procedure with the lock released. The calling
// thread becomes the owner. Null comes back for a forced failure, for an unknown class and when
// the procedure refuses either message.
HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* windowName, uint32_t style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param)
{
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    HWND handle = nullptr;
    auto window = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        // Tested before anything is set up, so a forced failure uses up no handle and sends no
        // message.
        if (m.failCreations > 0)
        {
            m.failCreations--;
            return nullptr;
        }
        auto c = m.classes.find(Lower(className));
        if (c == m.classes.end())
            return nullptr;
        window->classKey = c->first;
        window->procedure = c->second.fields.lpfnWndProc;
        window->title = windowName != nullptr ? windowName : "";
        window->style = style;
        window->exStyle = exStyle;
        window->x = x;
        window->y = y;
        window->width = width;
        window->height = height;
        window->parent = parent;
        // For a child window the menu argument carries the control id; for other windows it is not
        // an id, and 0 is kept.
        window->id = (style & WS_CHILD) != 0 ? intptr_t(reinterpret_cast<uintptr_t>(menu)) : 0;
        window->threadId = self;
        // A default x replaces both coordinates, whatever y says. These defaults have to be
        // settled before the restore rectangle and client size are worked out below.
        if (x == CW_USEDEFAULT)
        {
            window->x = kDefaultWindowX;
            window->y = kDefaultWindowY;
        }
        // A default width makes both sides zero, whatever height was given.
        if (width == CW_USEDEFAULT)
            window->width = window->height = 0;
        window->visible = (style & WS_VISIBLE) != 0;
        window->topmost = (exStyle & WS_EX_TOPMOST) != 0;
        window->zOrder = m.nextZOrder++;
        window->restore = RECT{window->x, window->y, window->x + window->width, window->y + window->height};
        // Records the first client size as already told. A later SetWindowPos that leaves the
        // client size alone therefore sends no WM_SIZE, and creation itself sends none.
        ClientSizeLocked(*window, &window->clientWidth, &window->clientHeight);
        handle = reinterpret_cast<HWND>(m.nextHandle);
        m.nextHandle += 4;
        // Entered before the first message, so the procedure can already use its handle with the
        // other functions, for instance to set properties or user data.
        m.windows[Key(handle)] = window;
        // Makes sure the owner has a queue; without one, posts and sends from other threads to
        // this window would fail.
        QueueOfLocked(m, self);
    }
    // Safe for a null class name, because such a call has already ended at the class lookup above.
    std::string classText = className;
    // The structure lists height before width and y before x. It carries the caller's arguments as
    // given, so a procedure sees CW_USEDEFAULT here and not the values chosen above.
    CREATESTRUCTA create{param, instance, menu, parent, height, width, y, x, long(style), windowName,
                         classText.c_str(), exStyle};
    // A refusal at this point just removes the record: neither WM_DESTROY nor WM_NCDESTROY
    // follows. The handle number is not given out again.
    if (CallProcedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0)
    {
        std::lock_guard<std::mutex> guard(m.lock);
        m.windows.erase(Key(handle));
        return nullptr;
    }
    // By now the procedure has accepted the window, so a failure goes through DestroyWindow and
    // the procedure gets its chance to clean up in WM_DESTROY and WM_NCDESTROY.
    if (CallProcedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1)
    {
        DestroyWindow(handle);
        return nullptr;
    }
    return handle;
}

// Takes a window down in a fixed order: WM_DESTROY, then the windows below it, then WM_NCDESTROY,
// then the record. It works on the owning thread alone and returns false elsewhere, for an unknown
// handle, and for a window already being destroyed.
bool DestroyWindow(HWND window)
{
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    {
        std::lock_guard<std::mutex> guard(m.lock);
        auto w = FindLocked(m, window);
        if (!w || w->threadId != self || w->destroying)
            return false;
        w->destroying = true;
    }
    CallProcedure(window, WM_DESTROY, 0, 0);
    // Children go with their parent, after its WM_DESTROY.
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        // The handles are collected first because destroying changes the map and needs the lock.
        // The test looks at the parent and not at WS_CHILD, so owned windows of this thread go
        // too; those of other threads stay.
        for (auto& entry : m.windows)
            if (entry.second->parent == window && entry.second->threadId == self)
                children.push_back(reinterpret_cast<HWND>(entry.first));
    }
    // A child that a handler has destroyed in the meantime makes this call return false, which
    // does no harm.
    for (HWND child : children)
        DestroyWindow(child);
    // The record is still in the map here, as CallProcedure would otherwise not find the procedure
    // for this last message.
    CallProcedure(window, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> guard(m.lock);
    m.windows.erase(Key(window));
    // Focus and capture must not go on naming a handle that has ended.
    if (m.focus == window)
        m.focus = nullptr;
    if (m.capture == window)
        m.capture = nullptr;
    auto q = m.queues.find(self);
    if (q != m.queues.end())
    {
        auto& posted = q->second->posted;
        // Posted messages go to the owner's queue, and the owner is this thread, so one queue is
        // enough to search. Sent messages still waiting are left in place; DispatchOneSent answers
        // them with 0.
        posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& msg) { return msg.hwnd == window; }),
                     posted.end());
    }
    return true;
}

// Stays true while the window handles WM_DESTROY and WM_NCDESTROY, since the record is erased
// after them.
bool IsWindow(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return FindLocked(m, window) != nullptr;
}

// Gives 0 for an unknown handle and also for the desktop.
uint32_t GetWindowThreadId(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    return w ? w->threadId : 0;
}

// Adds a property or replaces the one with the same name in any letter case. The pointer is kept
// as it is: the model neither copies nor frees what it points at, and destroying the window just
// drops the entry.
bool SetPropA(HWND window, const char* name, void* data)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || name == nullptr)
        return false;
    std::string key = Lower(name);
    for (auto& p : w->properties)
        if (p.first == key)
        {
            p.second = data;
            return true;
        }
    w->properties.emplace_back(key, data);
    return true;
}

// A null result can mean an unknown window, a missing property or a property whose stored value is
// null.
void* GetPropA(HWND window, const char* name)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || name == nullptr)
        return nullptr;
    std::string key = Lower(name);
    for (auto& p : w->properties)
        if (p.first == key)
            return p.second;
    return nullptr;
}

// The wide forms turn the name into UTF-8 and use the same list, so a property set through one
// form is found through the other.
bool SetPropW(HWND window, const char16_t* name, void* data)
{
    return name != nullptr && SetPropA(window, Utf16ToUtf8(name).c_str(), data);
}

void* GetPropW(HWND window, const char16_t* name)
{
    return name == nullptr ? nullptr : GetPropA(window, Utf16ToUtf8(name).c_str());
}

// Returns a copy of the names, lower-cased as stored and in the order they were first set, so a
// caller can remove properties while walking through it.
std::vector<std::string> GetPropNamesA(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    std::vector<std::string> names;
    if (auto w = FindLocked(m, window))
        for (const auto& p : w->properties)
            names.push_back(p.first);
    return names;
}

// Hands the stored pointer back so that the caller can release what it points at; the model has no
// further hold on it.
void* RemovePropA(HWND window, const char* name)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || name == nullptr)
        return nullptr;
    std::string key = Lower(name);
    for (auto it = w->properties.begin(); it != w->properties.end(); ++it)
        if (it->first == key)
        {
            void* data = it->second;
            w->properties.erase(it);
            return data;
        }
    return nullptr;
}

// The default handling for messages a procedure does not treat itself. Messages not listed here
// give 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message)
    {
    case WM_NCCREATE:
        // Has to be nonzero, because CreateWindowExA takes 0 as a refusal.
        return 1;
    case WM_CLOSE:
        // DestroyWindow insists on the owning thread, so a procedure must pass WM_CLOSE on from
        // the thread it was called on.
        DestroyWindow(window);
        return 0;
    case WM_SETFONT:
    case WM_GETFONT: {
        Model& m = TheModel();
        std::lock_guard<std::mutex> guard(m.lock);
        auto w = FindLocked(m, window);
        if (!w)
            return 0;
        if (message == WM_GETFONT)
            return LRESULT(w->font);
        // The handle is stored for WM_GETFONT to return; the font behind it still belongs to
        // whoever made it.
        w->font = wParam;
        return 0;
    }
    default:
        return 0;
    }
}

// Blocks until a posted message matches or a quit is due. It returns -1 when the window to filter
// by does not exist at the start, 0 for WM_QUIT, and otherwise the number of the message.
int GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax)
{
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    std::unique_lock<std::mutex> lock(m.lock);
    if (window != nullptr && !FindLocked(m, window))
        return -1;
    // Held by shared pointer, since the lock is released and taken again while the queue is in
    // use.
    std::shared_ptr<Queue> queue = QueueOfLocked(m, self);
    for (;;)
    {
        // Sent messages run before a posted one is looked at, and going round again empties that
        // list first. They are handled in here and do not show up in the caller's loop.
        if (DispatchOneSent(m, lock, *queue))
            continue;
        if (TakePosted(*queue, message, window, filterMin, filterMax, true))
            return message->message == WM_QUIT ? 0 : int(message->message);
        queue->wake.wait(lock);
    }
}

// Looks once and does not wait. Even when it returns false it may have run procedures, because the
// waiting sent messages are handled first.
bool PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlag)
{
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    std::unique_lock<std::mutex> lock(m.lock);
    std::shared_ptr<Queue> queue = QueueOfLocked(m, self);
    while (DispatchOneSent(m, lock, *queue))
    {
    }
    return TakePosted(*queue, message, window, filterMin, filterMax, (removeFlag & PM_REMOVE) != 0);
}

// False says that no character message was made from a key message.
bool TranslateMessage(const MSG*) { return false; }

// Delivers a fetched message to its window. Messages without a window, such as WM_QUIT, and
// windows that have gone or belong to another thread give 0 without a call.
LRESULT DispatchMessageA(const MSG* message)
{
    if (message == nullptr || message->hwnd == nullptr)
        return 0;
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    {
        std::lock_guard<std::mutex> guard(m.lock);
        auto w = FindLocked(m, message->hwnd);
        if (!w || w->threadId != self)
            return 0;
    }
    return CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

// Queues a message for the window's owner and returns at once, from any thread. The parameters are
// stored as plain values, so anything lParam points at has to live until the message has been
// handled.
bool PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || w->threadId == 0)
        return false;
    auto q = m.queues.find(w->threadId);
    if (q == m.queues.end())
        return false;
    // The time and the cursor position of the message are left at zero.
    q->second->posted.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
    q->second->wake.notify_all();
    return true;
}

// Calls the procedure and returns its result. Since the caller waits, a pointer in lParam may
// refer to the caller's own stack. A result of 0 can also mean that the window, or the thread
// behind it, is gone.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    std::unique_lock<std::mutex> lock(m.lock);
    auto w = FindLocked(m, window);
    if (!w || w->threadId == 0)
        return 0;
    if (w->threadId == self)
    {
        // On the owning thread the call is direct and overtakes messages already queued for that
        // thread.
        lock.unlock();
        return CallProcedure(window, message, wParam, lParam);
    }
    auto target = m.queues.find(w->threadId);
    if (target == m.queues.end())
        return 0;
    // A thread without windows may have no queue yet, but it needs one here for its condition and
    // for sends that reach it while it waits.
    std::shared_ptr<Queue> own = QueueOfLocked(m, self);
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = own;
    target->second->sent.push_back(sent);
    target->second->wake.notify_all();
    return WaitForAnswerLocked(m, lock, *own, *sent);
}

// Marks the calling thread's queue; the message itself is made up by TakePosted later. A second
// call before WM_QUIT is fetched replaces the exit code and still leads to one WM_QUIT.
void PostQuitMessage(int exitCode)
{
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    std::lock_guard<std::mutex> guard(m.lock);
    std::shared_ptr<Queue> queue = QueueOfLocked(m, self);
    queue->quit = true;
    queue->quitCode = exitCode;
    queue->wake.notify_all();
}

// Stores a request for device messages and returns its handle, or null when the request is
// refused. The recipient must be an existing window.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, const void* filter, uint32_t flags)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    if (m.failRegistrations > 0)
    {
        m.failRegistrations--;
        return nullptr;
    }
    HWND window = static_cast<HWND>(recipient);
    // The two low flag bits choose the kind of recipient, and window handles are the one kind
    // accepted. Higher bits are ignored.
    if ((flags & 0x3u) != DEVICE_NOTIFY_WINDOW_HANDLE || filter == nullptr || !FindLocked(m, window))
        return nullptr;
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    // The size comes from the caller's own header and decides how many bytes are copied below, so
    // it is bounded at both ends first.
    if (header->dbch_size < sizeof(DEV_BROADCAST_HDR) || header->dbch_size > 4096)
        return nullptr;
    // An interface filter must at least reach its name field. The name itself may be missing,
    // which is why the offset is used and not the size of the structure.
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name))
        return nullptr;
    uintptr_t key = m.nextHandle;
    m.nextHandle += 4;
    Registration& r = m.notifications[key];
    r.window = window;
    const auto* bytes = static_cast<const unsigned char*>(filter);
    // Copied, so the caller may release the filter as soon as the call returns.
    r.filter.assign(bytes, bytes + header->dbch_size);
    return reinterpret_cast<HDEVNOTIFY>(key);
}

// False for a handle that is unknown or has already been unregistered.
bool UnregisterDeviceNotification(HDEVNOTIFY notification)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.notifications.erase(reinterpret_cast<uintptr_t>(notification)) != 0;
}

// The name pointer itself serves as the cursor handle, so loading with the same pointer twice
// gives equal cursors, and nothing has to be freed.
HCURSOR LoadCursorA(HINSTANCE, const char* cursorName) { return const_cast<char*>(cursorName); }

// The address of a static byte serves as a unique value that is not null for the program itself.
// Any named module is reported as not loaded.
HINSTANCE GetModuleHandleA(const char* moduleName)
{
    static char programInstance;
    return moduleName == nullptr ? &programInstance : nullptr;
}

HWND GetDesktopWindow()
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return GetDesktopWindowLocked(m);
}

namespace {
HWND GetDesktopWindowLocked(Model& m)
{
    // The desktop is made when first asked for, takes the next handle like any window, and keeps
    // the same one from then on. It has no class and no owning thread.
    if (m.desktop == nullptr)
    {
        auto w = std::make_shared<Window>();
        w->procedure = DesktopProcedure;
        m.desktop = reinterpret_cast<HWND>(m.nextHandle);
        m.nextHandle += 4;
        m.windows[Key(m.desktop)] = w;
    }
    return m.desktop;
}
}  // namespace

// Queues WM_DEVICECHANGE once for each registration whose window and queue still exist, so a
// window registered twice gets two. It does not wait; the result counts the messages queued, not
// those handled.
size_t BroadcastDeviceChangeForTesting(UINT event, const DEV_BROADCAST_HDR* header)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    size_t count = 0;
    for (auto& entry : m.notifications)
    {
        auto w = FindLocked(m, entry.second.window);
        if (!w)
            continue;
        auto q = m.queues.find(w->threadId);
        if (q == m.queues.end())
            continue;
        auto sent = std::make_shared<SentMessage>();
        sent->hwnd = entry.second.window;
        sent->message = WM_DEVICECHANGE;
        sent->wParam = event;
        if (header != nullptr)
        {
            const auto* bytes = reinterpret_cast<const unsigned char*>(header);
            // The message owns a copy of the data, because the caller may return long before the
            // procedure reads it. At least a whole header is copied, even if the stated size is
            // smaller.
            sent->payload.assign(bytes, bytes + std::max<size_t>(header->dbch_size, sizeof(DEV_BROADCAST_HDR)));
            // Points into the message's own buffer, which is filled by now and left alone
            // afterwards. It is valid during the procedure's call, so a handler that needs the
            // data later must copy it.
            sent->lParam = reinterpret_cast<LPARAM>(sent->payload.data());
        }
        q->second->sent.push_back(sent);
        q->second->wake.notify_all();
        count++;
    }
    return count;
}

// Makes the next count creations return null, including those made through CreateWindowExW; 0
// turns this off again.
void FailWindowCreationsForTesting(int count)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    m.failCreations = count;
}

void FailDeviceNotificationRegistrationsForTesting(int count)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    m.failRegistrations = count;
}

// The desktop is left out because it appears on first use, which would otherwise shift the count.
// Windows in the middle of being destroyed still count.
size_t CountWindowsForTesting()
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.windows.size() - (m.desktop != nullptr ? 1 : 0);
}

size_t CountDeviceNotificationsForTesting()
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.notifications.size();
}


// Geometry, styles and state -------------------------------------------------

namespace {

// Relative to the parent for a child window, as x and y are.
RECT Bounds(const Window& w) { return RECT{w.x, w.y, w.x + w.width, w.y + w.height}; }

// The screen position of a window's client origin; its ancestors' client
// origins add up for children.
bool ClientOriginLocked(Model& m, HWND window, long* x, long* y, int depth = 0)
{
    auto w = FindLocked(m, window);
    // The depth limit ends the recursion when SetParent has closed a loop of parents; the position
    // is then reported as unknown.
    if (!w || depth > 64)
        return false;
    RECT insets = FrameInsets(w->style);
    long px = 0, py = 0;
    // Just WS_CHILD windows count from their parent. With a captioned sizing parent at (100, 50)
    // the parent's client origin is (108, 81), so a frameless child at (10, 10) has its origin at
    // (118, 91). An owned window without WS_CHILD adds nothing.
    if (w->parent != nullptr && (w->style & WS_CHILD) != 0 && !ClientOriginLocked(m, w->parent, &px, &py, depth + 1))
        return false;
    *x = px + w->x + insets.left;
    *y = py + w->y + insets.top;
    return true;
}

// Applies a change of position, size, stacking or visibility on the owning
// thread, then tells the procedure.
LRESULT ApplyWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags,
                       std::optional<bool> maximized = std::nullopt)
{
    // Callers get here through RunOnOwner, since the procedure is called directly below. The
    // changes are made in one go under the lock, and the values for the messages are copied out
    // before it is released.
    Model& m = TheModel();
    WINDOWPOS pos{};
    bool sized = false;
    long cw = 0, ch = 0;
    bool isMaximized = false;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        auto w = FindLocked(m, window);
        if (!w)
            return 0;
        if ((flags & SWP_NOMOVE) == 0)
        {
            w->x = x;
            w->y = y;
        }
        if ((flags & SWP_NOSIZE) == 0)
        {
            // Negative sizes become 0.
            w->width = std::max(cx, 0);
            w->height = std::max(cy, 0);
        }
        if ((flags & SWP_NOZORDER) == 0)
        {
            if (insertAfter == HWND_TOPMOST)
                w->topmost = true;
            else if (insertAfter == HWND_NOTOPMOST)
                w->topmost = false;
            // Taking the next number puts the window above all others of its group, topmost or
            // not.
            if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)
                w->zOrder = m.nextZOrder++;
        }
        if ((flags & SWP_SHOWWINDOW) != 0)
            w->visible = true;
        if ((flags & SWP_HIDEWINDOW) != 0)
            w->visible = false;
        // ShowWindow states the maximised flag outright. For other callers a call that sets the
        // size ends the maximised state, while a pure move, restacking or show keeps it.
        if (maximized.has_value())
            w->maximized = *maximized;
        else if ((flags & SWP_NOSIZE) == 0)
            w->maximized = false;
        isMaximized = w->maximized;
        ClientSizeLocked(*w, &cw, &ch);
        // Compared with the size last told and not with the size before this call, so a frame
        // change made through SetWindowLongPtrA is noticed at the next call here, even one with
        // SWP_NOSIZE.
        sized = cw != w->clientWidth || ch != w->clientHeight;
        w->clientWidth = cw;
        w->clientHeight = ch;
        // Holds the resulting rectangle, also for the parts that the flags left unchanged.
        pos = WINDOWPOS{window, insertAfter, w->x, w->y, w->width, w->height, flags};
    }
    // The general notice comes first, and WM_SIZE follows just when the client size has changed.
    CallProcedure(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    if (sized)
        CallProcedure(window, WM_SIZE, isMaximized ? SIZE_MAXIMIZED : SIZE_RESTORED, MakeLParam(int(cw), int(ch)));
    return 1;
}

// Takes the lock itself, so it must not be called with the lock held. The answer is a snapshot:
// the window may be destroyed right after, and its fields need the lock again.
std::shared_ptr<Window> Find(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return FindLocked(m, window);
}

// Queues a message for each top-level window without waiting, for the calling thread's own windows
// too. A pointer in lParam is not copied, so it has to outlive the handling. Returns how many were
// queued.
size_t NotifyTopLevelWindows(UINT message, WPARAM wParam, LPARAM lParam)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    size_t count = 0;
    for (auto& entry : m.windows)
    {
        const Window& w = *entry.second;
        HWND handle = reinterpret_cast<HWND>(entry.first);
        // Owned windows are left out here as well as children, unlike in
        // ListTopLevelWindowsInZOrder.
        if (handle == m.desktop || w.destroying || (w.style & WS_CHILD) != 0 || w.parent != nullptr)
            continue;
        auto q = m.queues.find(w.threadId);
        if (q == m.queues.end())
            continue;
        auto sent = std::make_shared<SentMessage>();
        sent->hwnd = handle;
        sent->message = message;
        sent->wParam = wParam;
        sent->lParam = lParam;
        q->second->sent.push_back(sent);
        q->second->wake.notify_all();
        count++;
    }
    return count;
}

}  // namespace

// Frame metrics come from the same constants as FrameInsets, so sizes a caller computes agree with
// the model's client areas. The others are derived from the current monitors at each call; an
// unknown index gives 0.
int GetSystemMetrics(int index)
{
    switch (index)
    {
    case SM_CYCAPTION:
        return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return kDialogFrame;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return kSizingFrame;
    case SM_CXMIN:
        return kMinTrackWidth;
    case SM_CYMIN:
        return kMinTrackHeight;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
        return 15;
    default:
        break;
    }
    std::vector<RECT> monitors = GetMonitorRectsForTesting(false);
    if (index == SM_CMONITORS)
        return int(monitors.size());
    // Starts from a real monitor, because starting from an empty rectangle at the origin would
    // pull the point (0, 0) into the result. Monitors (0, 0, 1920, 1080) and (-1280, 0, 0, 1024)
    // give a left edge of -1280 and a width of 3200.
    RECT all = monitors.empty() ? RECT{0, 0, 0, 0} : monitors.front();
    for (const RECT& r : monitors)
    {
        all.left = std::min(all.left, r.left);
        all.top = std::min(all.top, r.top);
        all.right = std::max(all.right, r.right);
        all.bottom = std::max(all.bottom, r.bottom);
    }
    const RECT primary = GetPrimaryMonitorRectForTesting();
    switch (index)
    {
    case SM_CXSCREEN:
        return int(primary.right - primary.left);
    case SM_CYSCREEN:
        return int(primary.bottom - primary.top);
    case SM_XVIRTUALSCREEN:
        return int(all.left);
    case SM_YVIRTUALSCREEN:
        return int(all.top);
    case SM_CXVIRTUALSCREEN:
        return int(all.right - all.left);
    case SM_CYVIRTUALSCREEN:
        return int(all.bottom - all.top);
    case SM_CXMAXTRACK:
        // A window may cover the whole virtual desktop with its sizing frame outside on both
        // sides: 3200 becomes 3216.
        return int(all.right - all.left + 2 * kSizingFrame);
    case SM_CYMAXTRACK:
        return int(all.bottom - all.top + 2 * kSizingFrame);
    default:
        return 0;
    }
}

bool AdjustWindowRect(RECT* rect, uint32_t style, bool menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// The reverse of the client size calculation: it grows a client rectangle to the window rectangle.
// For a captioned sizing window (0, 0, 640, 480) becomes (-8, -31, 648, 488). The menu and the
// extended style have no effect.
bool AdjustWindowRectEx(RECT* rect, uint32_t style, bool, uint32_t)
{
    if (rect == nullptr)
        return false;
    RECT insets = FrameInsets(style);
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return true;
}

// Screen coordinates for any window: a child's stored rectangle is moved by its parent's client
// origin. It fails when the chain of parents cannot be followed, for example because one is gone.
bool GetWindowRect(HWND window, RECT* rect)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || rect == nullptr)
        return false;
    long px = 0, py = 0;
    if (w->parent != nullptr && (w->style & WS_CHILD) != 0 && !ClientOriginLocked(m, w->parent, &px, &py))
        return false;
    *rect = Bounds(*w);
    rect->left += px;
    rect->right += px;
    rect->top += py;
    rect->bottom += py;
    return true;
}

// The origin is (0, 0) by definition, so right and bottom are the client width and height.
bool GetClientRect(HWND window, RECT* rect)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || rect == nullptr)
        return false;
    long cw = 0, ch = 0;
    ClientSizeLocked(*w, &cw, &ch);
    *rect = RECT{0, 0, cw, ch};
    return true;
}

bool ClientToScreen(HWND window, POINT* point)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    long x = 0, y = 0;
    // The null test comes first, so the point is not touched on failure.
    if (point == nullptr || !ClientOriginLocked(m, window, &x, &y))
        return false;
    point->x += x;
    point->y += y;
    return true;
}

bool ScreenToClient(HWND window, POINT* point)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    long x = 0, y = 0;
    if (point == nullptr || !ClientOriginLocked(m, window, &x, &y))
        return false;
    // Undoes ClientToScreen by subtracting the same origin.
    point->x -= x;
    point->y -= y;
    return true;
}

// True means that the window existed when asked, not that the change has been made: with
// SWP_ASYNCWINDOWPOS it may still be in the owner's queue.
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    if (!Find(window))
        return false;
    // Everything is captured by value, because the queued form runs after this function has
    // returned.
    RunOnOwner(window, [=] { return ApplyWindowPos(window, insertAfter, x, y, cx, cy, flags); },
               (flags & SWP_ASYNCWINDOWPOS) == 0);
    return true;
}

// Keeps the stacking; the repaint argument has no effect.
bool MoveWindow(HWND window, int x, int y, int width, int height, bool)
{
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Applies a show command on the owning thread, waits for it, and returns whether the window was
// visible before, not whether the command succeeded.
bool ShowWindow(HWND window, int command)
{
    auto w = Find(window);
    if (!w)
        return false;
    // Read before the work is handed over, as the command may change it.
    bool wasVisible = IsWindowVisible(window);
    RunOnOwner(
        window,
        [=, command = command]() mutable -> LRESULT {
            // Looked up again because another message handled first may have destroyed the window.
            auto current = Find(window);
            if (!current)
                return 0;
            // Leaves position, size and stacking alone, so that just the visibility changes.
            const UINT keep = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE;
            {
                // Minimising keeps the rectangle and the maximised state, so
                // a restore brings back whichever placement the window had.
                Model& m = TheModel();
                std::lock_guard<std::mutex> guard(m.lock);
                bool wasMinimized = current->minimized;
                // Any command other than the two minimising ones clears the flag, hiding included.
                current->minimized = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
                // Restoring a minimised window must not also undo its maximised state, so the
                // command becomes a plain show. Maximise, minimise, restore thus ends maximised,
                // and a second restore brings the old rectangle back.
                if (wasMinimized && command == SW_RESTORE)
                    command = SW_SHOW;
            }
            switch (command)
            {
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
                // A minimised window still counts as visible.
                return ApplyWindowPos(window, nullptr, 0, 0, 0, 0, keep | SWP_SHOWWINDOW);
            case SW_HIDE:
                return ApplyWindowPos(window, nullptr, 0, 0, 0, 0, keep | SWP_HIDEWINDOW);
            case SW_MAXIMIZE:
            {
                HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
                MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
                if (!GetMonitorInfoA(monitor, &info))
                    return 0;
                {
                    Model& m = TheModel();
                    std::lock_guard<std::mutex> guard(m.lock);
                    // Stored just on the way from normal to maximised. Maximising twice would
                    // otherwise replace the remembered rectangle with the maximised one, and
                    // restore would have nothing to return to.
                    if (!current->maximized)
                        current->restore = Bounds(*current);
                }
                const RECT& r = info.rcWork;
                // Passing true is needed because setting a size would otherwise clear the
                // maximised flag. The window fills the monitor's work area.
                return ApplyWindowPos(window, nullptr, int(r.left), int(r.top), int(r.right - r.left),
                                      int(r.bottom - r.top), SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW, true);
            }
            case SW_RESTORE:
            {
                RECT r;
                bool wasMaximized;
                {
                    Model& m = TheModel();
                    std::lock_guard<std::mutex> guard(m.lock);
                    r = current->restore;
                    wasMaximized = current->maximized;
                }
                // Nothing to go back to, so the window is just shown; applying the stored
                // rectangle would throw away moves made since it was recorded.
                if (!wasMaximized)
                    return ApplyWindowPos(window, nullptr, 0, 0, 0, 0, keep | SWP_SHOWWINDOW);
                return ApplyWindowPos(window, nullptr, int(r.left), int(r.top), int(r.right - r.left),
                                      int(r.bottom - r.top), SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW, false);
            }
            default:
                return ApplyWindowPos(window, nullptr, 0, 0, 0, 0, keep | SWP_SHOWWINDOW);
            }
        },
        true);
    return wasVisible;
}

// Reports the window's own flag; a hidden parent does not count.
bool IsWindowVisible(HWND window)
{
    // Find takes and releases the lock itself, so it has to come before the guard. The same order
    // is used in the other state queries of this kind.
    auto w = Find(window);
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return w && w->visible;
}

bool IsZoomed(HWND window)
{
    auto w = Find(window);
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return w && w->maximized;
}

bool IsTopmostForTesting(HWND window)
{
    auto w = Find(window);
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return w && w->topmost;
}

// Returns the previous value, or 0 for an unknown window or index. It changes the record directly,
// from any thread, and sends no message.
intptr_t SetWindowLongPtrA(HWND window, int index, intptr_t value)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w)
        return 0;
    intptr_t old = 0;
    switch (index)
    {
    case GWL_STYLE:
        old = intptr_t(w->style);
        w->style = uint32_t(value);
        // Setting WS_VISIBLE shows the window, but leaving the bit out does not hide it. Code that
        // writes a new frame style without the bit keeps its window on screen.
        w->visible = (w->style & WS_VISIBLE) != 0 || w->visible;
        break;
    case GWL_EXSTYLE:
        old = intptr_t(w->exStyle);
        w->exStyle = uint32_t(value);
        break;
    case GWL_USERDATA:
        old = w->userData;
        w->userData = value;
        break;
    case GWLP_ID:
        old = w->id;
        w->id = value;
        break;
    default:
        break;
    }
    return old;
}

intptr_t GetWindowLongPtrA(HWND window, int index)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w)
        return 0;
    switch (index)
    {
    case GWL_STYLE:
        // The state flags are added to the stored style, so the bits follow ShowWindow even though
        // the stored style does not. SetWindowLongPtrA returns the stored value without this
        // addition.
        return intptr_t(w->style | (w->visible ? WS_VISIBLE : 0) | (w->maximized ? WS_MAXIMIZE : 0) |
                        (w->minimized ? WS_MINIMIZE : 0));
    case GWL_EXSTYLE:
        return intptr_t(w->exStyle | (w->topmost ? WS_EX_TOPMOST : 0));
    case GWL_USERDATA:
        return w->userData;
    case GWLP_ID:
        return w->id;
    default:
        return 0;
    }
}

// Searches direct children and not their descendants.
HWND GetDlgItem(HWND parent, int id)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    HWND found = nullptr;
    uintptr_t lowest = 0;
    // The first created of equal ids, as a dialog's template order gives.
    for (const auto& entry : m.windows)
    {
        const Window& w = *entry.second;
        if (w.parent == parent && (w.style & WS_CHILD) != 0 && w.id == id && !w.destroying &&
            (found == nullptr || entry.first < lowest))
        {
            found = reinterpret_cast<HWND>(entry.first);
            lowest = entry.first;
        }
    }
    return found;
}

// Changes the link alone: style and coordinates stay, so a child's x and y now count from the new
// parent. Null detaches the window. Loops of parents are not refused here; the code that walks
// parents copes with them.
HWND SetParent(HWND window, HWND parent)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || (parent != nullptr && !FindLocked(m, parent)))
        return nullptr;
    HWND old = w->parent;
    w->parent = parent;
    // A window that had no parent reports the desktop, which leaves null to mean failure.
    return old != nullptr ? old : GetDesktopWindowLocked(m);
}

HWND GetParent(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    return w ? w->parent : nullptr;
}

// Stores the title without sending a message, so it works from any thread and does not wait for
// the owner.
bool SetWindowTextA(HWND window, const char* text)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w)
        return false;
    w->title = text != nullptr ? text : "";
    return true;
}

bool SetWindowTextW(HWND window, const char16_t* text)
{
    // The converted string lives until the end of the whole expression, which covers the call that
    // copies it.
    return SetWindowTextA(window, text != nullptr ? Utf16ToUtf8(text).c_str() : "");
}

// The lower-cased name, ready for comparing; GetClassNameA gives the spelling used at
// registration.
std::string GetClassKeyA(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    return w ? w->classKey : std::string();
}

int GetWindowTextA(HWND window, char* text, int size)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || text == nullptr || size <= 0)
        return 0;
    // The size counts the terminating zero: with room for 4, "Hello" comes back as "Hel" and the
    // result is 3. Lengths are in bytes.
    size_t n = std::min(w->title.size(), size_t(size - 1));
    std::memcpy(text, w->title.data(), n);
    text[n] = '\0';
    return int(n);
}

int GetClassNameA(HWND window, char* name, int size)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || name == nullptr || size <= 0)
        return 0;
    // The name as registered; the key alone once the class is gone.
    auto c = m.classes.find(w->classKey);
    // Refers to a string inside the model and not to a copy, which is valid because the lock is
    // held to the end. The desktop has no class and yields its empty key.
    const std::string& text = c != m.classes.end() ? c->second.name : w->classKey;
    size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return int(n);
}

// Records the focus and returns the previous holder; no message is sent to either window. Null
// clears the focus, while an unknown handle changes nothing and returns null.
HWND SetFocus(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    if (window != nullptr && !FindLocked(m, window))
        return nullptr;
    HWND old = m.focus;
    m.focus = window;
    return old;
}

namespace {

// A process-wide piece of input state, read or replaced under the lock.
template <typename T>
T ReadState(T Model::*field)
{
    // Returns a copy, so the caller holds no reference into the guarded state.
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.*field;
}

template <typename T>
T ReplaceState(T Model::*field, T value)
{
    // Reading and writing happen under one hold of the lock, so two callers replacing the value at
    // once cannot both receive the same old one.
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    T old = m.*field;
    m.*field = value;
    return old;
}

}  // namespace

HWND GetFocus() { return ReadState(&Model::focus); }

HWND SetCapture(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    HWND old = m.capture;
    // An unknown or null handle leaves the capture where it is, yet the holder is returned all the
    // same; ReleaseCapture is the call that clears it.
    if (FindLocked(m, window))
        m.capture = window;
    return old;
}

bool ReleaseCapture()
{
    // The type is named because the compiler cannot deduce one from both the member and nullptr.
    ReplaceState<HWND>(&Model::capture, nullptr);
    return true;
}

HWND GetCapture() { return ReadState(&Model::capture); }

HCURSOR SetCursor(HCURSOR cursor) { return ReplaceState(&Model::cursor, cursor); }

HCURSOR GetCursor() { return ReadState(&Model::cursor); }

int16_t GetKeyState(int virtualKey)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto it = m.keysDown.find(virtualKey);
    // A held key sets the top bit, which makes the result negative. The low toggle bit is not
    // modelled and stays 0.
    return it != m.keysDown.end() && it->second ? int16_t(0x8000) : int16_t(0);
}

// Sets or restarts a timer of the window. The id must not be 0, and the callback argument has no
// effect: expiry shows up as a posted WM_TIMER.
uintptr_t SetTimer(HWND window, uintptr_t id, UINT periodMs, void*)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w || id == 0)
        return 0;
    // A known id restarts its timer with the new period, so a window has at most one timer for
    // each id.
    for (auto& t : w->timers)
        if (t.id == id)
        {
            t.period = std::max<UINT>(periodMs, 10);
            t.elapsed = 0;
            return id;
        }
    // The system raises periods below 10 ms to 10 ms.
    w->timers.push_back(Window::Timer{id, std::max<UINT>(periodMs, 10), 0});
    return id;
}

// Stops further messages; a WM_TIMER already posted stays in the queue.
bool KillTimer(HWND window, uintptr_t id)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    if (!w)
        return false;
    auto it = std::find_if(w->timers.begin(), w->timers.end(), [&](const Window::Timer& t) { return t.id == id; });
    if (it == w->timers.end())
        return false;
    w->timers.erase(it);
    return true;
}

// Converts the name and hands over to RegisterClassA, so both forms share one set of classes and
// the same duplicate check. The size field has to match exactly.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) || windowClass->lpszClassName == nullptr)
        return 0;
    std::string name = Utf16ToUtf8(windowClass->lpszClassName);
    // The name pointer refers to a local string, which is enough because RegisterClassA makes its
    // own copy.
    WNDCLASSA narrow{windowClass->style,     windowClass->lpfnWndProc, windowClass->cbClsExtra,
                     windowClass->cbWndExtra, windowClass->hInstance,   windowClass->hIcon,
                     windowClass->hCursor,    windowClass->hbrBackground, nullptr,
                     name.c_str()};
    return RegisterClassA(&narrow);
}

bool UnregisterClassW(const char16_t* className, HINSTANCE instance)
{
    return className != nullptr && UnregisterClassA(Utf16ToUtf8(className).c_str(), instance);
}

HWND CreateWindowExW(uint32_t exStyle, const char16_t* className, const char16_t* windowName, uint32_t style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param)
{
    if (className == nullptr)
        return nullptr;
    // The local strings must last through the creation messages, which CreateWindowExA sends
    // before it returns. The procedure therefore receives a narrow structure with UTF-8 text, and
    // a missing title arrives as an empty string.
    std::string name = Utf16ToUtf8(className);
    std::string title = windowName != nullptr ? Utf16ToUtf8(windowName) : std::string();
    return CreateWindowExA(exStyle, name.c_str(), title.c_str(), style, x, y, width, height, parent, menu, instance,
                           param);
}

namespace {
std::atomic<uintptr_t> g_nextBrush{0x10000};
}

// The first brush is 0x10000, the next 0x10004. The colour is not kept; the value serves as a
// distinct handle, and the atomic counter needs no lock.
HBRUSH CreateSolidBrush(uint32_t) { return reinterpret_cast<HBRUSH>(g_nextBrush.fetch_add(4)); }

// Brush handles own nothing, so there is nothing to free; any value but null counts as deleted.
bool DeleteObject(void* object) { return object != nullptr; }

// Like SendMessageA on the caller's own thread, where the procedure runs before the return. For
// another thread the message is queued and nobody waits, so a pointer in lParam has to stay valid
// after this call.
bool SendNotifyMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A broadcast succeeds even when no window was there to receive it.
    if (window == HWND_BROADCAST)
        return NotifyTopLevelWindows(message, wParam, lParam), true;
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    std::unique_lock<std::mutex> lock(m.lock);
    auto w = FindLocked(m, window);
    if (!w || w->threadId == 0)
        return false;
    if (w->threadId == self)
    {
        lock.unlock();
        CallProcedure(window, message, wParam, lParam);
        return true;
    }
    auto q = m.queues.find(w->threadId);
    if (q == m.queues.end())
        return false;
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    q->second->sent.push_back(sent);
    q->second->wake.notify_all();
    return true;
}

size_t NotifyTopLevelWindowsForTesting(UINT message, WPARAM wParam, LPARAM lParam)
{
    return NotifyTopLevelWindows(message, wParam, lParam);
}

// The user at work ---------------------------------------------------------

bool DragSizeForTesting(HWND window, UINT edge, const RECT* steps, size_t count)
{
    // Without steps a null pointer is accepted; the drag then consists of the messages at its
    // start and end.
    if (!Find(window) || (count > 0 && steps == nullptr))
        return false;
    // A private copy, since WM_SIZING lets the procedure change each rectangle.
    std::vector<RECT> proposed(steps, steps + count);
    return RunOnOwner(
               window,
               [=]() mutable -> LRESULT {
                   CallProcedure(window, WM_ENTERSIZEMOVE, 0, 0);
                   MINMAXINFO limits = {};
                   // The limits start wide open, from 0 up to the largest long, and apply as they
                   // stand if the procedure leaves them alone. A procedure that changes them must
                   // keep each minimum at or below its maximum, as std::clamp requires.
                   limits.ptMaxTrackSize = {LONG_MAX, LONG_MAX};
                   CallProcedure(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
                   // The side being dragged takes up any correction, and the opposite side stays
                   // where it is.
                   const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
                   const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
                   for (RECT& r : proposed)
                   {
                       CallProcedure(window, WM_SIZING, edge, reinterpret_cast<LPARAM>(&r));
                       // The limits are applied after the procedure has had its say. Dragging the
                       // left edge to give left 50 and right 300 with a minimum width of 300 turns
                       // 250 into 300 and moves left to 0.
                       long width = std::clamp(r.right - r.left, limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x);
                       long height = std::clamp(r.bottom - r.top, limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y);
                       if (left)
                           r.left = r.right - width;
                       else
                           r.right = r.left + width;
                       if (top)
                           r.top = r.bottom - height;
                       else
                           r.bottom = r.top + height;
                       // Called directly because this already runs on the owning thread; each step
                       // can bring its own WM_SIZE before the next WM_SIZING.
                       ApplyWindowPos(window, nullptr, int(r.left), int(r.top), int(r.right - r.left),
                                      int(r.bottom - r.top), SWP_NOZORDER | SWP_NOACTIVATE);
                   }
                   CallProcedure(window, WM_EXITSIZEMOVE, 0, 0);
                   // Tells a finished drag from the 0 that RunOnOwner gives when the window has
                   // gone.
                   return 1;
               },
               true) != 0;
}

bool DragMoveForTesting(HWND window, int x, int y)
{
    if (!Find(window))
        return false;
    return RunOnOwner(
               window,
               [=]() -> LRESULT {
                   CallProcedure(window, WM_ENTERSIZEMOVE, 0, 0);
                   // A single jump to the target between the start and end messages, with the size
                   // kept.
                   ApplyWindowPos(window, nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
                   CallProcedure(window, WM_EXITSIZEMOVE, 0, 0);
                   return 1;
               },
               true) != 0;
}

bool ButtonForTesting(HWND window, UINT message, int x, int y, WPARAM keys)
{
    if (!Find(window))
        return false;
    // Sent and not posted, so the procedure has finished when this returns, on whichever thread it
    // runs. Its result is dropped.
    SendMessageA(window, message, keys, MakeLParam(x, y));
    return true;
}

// Presses and releases a button, numbered 1 for left, 2 for right and 3 for middle. A double click
// sends the double-click message in place of the press, so a full sequence is a plain click
// followed by this one.
bool ClickForTesting(HWND window, int button, int x, int y, WPARAM keys, bool doubleClick)
{
    static const UINT kMessages[3][3] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
                                         {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
                                         {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK}};
    static const WPARAM kHeld[3] = {MK_LBUTTON, MK_RBUTTON, MK_MBUTTON};
    if (button < 1 || button > 3)
        return false;
    const UINT* m = kMessages[button - 1];
    // The button's own bit is set during the press and absent on release. If the press destroys
    // the window, no release is sent and the result is false.
    return ButtonForTesting(window, doubleClick ? m[2] : m[0], x, y, keys | kHeld[button - 1]) &&
           ButtonForTesting(window, m[1], x, y, keys);
}

bool MouseMoveForTesting(HWND window, int x, int y, WPARAM keys)
{
    return ButtonForTesting(window, WM_MOUSEMOVE, x, y, keys);
}

bool WheelForTesting(HWND window, int delta, int screenX, int screenY, WPARAM keys)
{
    if (!Find(window))
        return false;
    // The wheel delta goes into the high word, so -120 appears there as 0xFF88. The position is in
    // screen coordinates, unlike that of the button messages.
    SendMessageA(window, WM_MOUSEWHEEL, MakeWParam(unsigned(keys), unsigned(delta)), MakeLParam(screenX, screenY));
    return true;
}

bool KeyForTesting(HWND window, int virtualKey, bool down, unsigned repeat)
{
    if (!Find(window))
        return false;
    // Bit 30: the key was down before; bit 31: it is being released.
    LPARAM flags = down ? LPARAM(repeat & 0xFFFFu) : LPARAM(1u | 0xC0000000u);
    // The repeat count is used for presses; a release carries a count of 1. The state that
    // GetKeyState reads is not changed, so a test that needs it also calls SetKeyStateForTesting.
    SendMessageA(window, down ? WM_KEYDOWN : WM_KEYUP, WPARAM(virtualKey), flags);
    return true;
}

void SetKeyStateForTesting(int virtualKey, bool down)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    m.keysDown[virtualKey] = down;
}

// Asks the window to close as a user would. The procedure may ignore the request, so true does not
// mean that the window is gone.
bool CloseForTesting(HWND window)
{
    if (!Find(window))
        return false;
    SendMessageA(window, WM_CLOSE, 0, 0);
    return true;
}

namespace {
// The model's clock, starting at 0. It moves just when AdvanceTimersForTesting is called, and
// being atomic it is read without the lock.
std::atomic<uint32_t> g_tickCount{0};
}  // namespace

uint32_t GetTickCount() { return g_tickCount.load(); }

void AdvanceTimersForTesting(UINT ms)
{
    // The clock moves first, so a thread woken by a WM_TIMER from this call already reads the new
    // time.
    g_tickCount.fetch_add(ms);
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    for (auto& entry : m.windows)
    {
        Window& w = *entry.second;
        auto q = m.queues.find(w.threadId);
        for (auto& t : w.timers)
        {
            t.elapsed += ms;
            if (t.elapsed < t.period)
                continue;
            // One advance gives at most one WM_TIMER for each timer, however many periods it
            // spans, and the remainder is kept. With a period of 100 and 30 gathered, advancing by
            // 250 makes 280: one message, and 80 carried over.
            t.elapsed %= t.period;
            if (q != m.queues.end())
            {
                q->second->posted.push_back(MSG{reinterpret_cast<HWND>(entry.first), WM_TIMER, t.id, 0, 0, {0, 0}});
                q->second->wake.notify_all();
            }
        }
    }
}

// The virtual desktop's view of the stacking -----------------------------------

bool IsIconic(HWND window)
{
    auto w = Find(window);
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return w && w->minimized;
}

// Lists the highest window first. Hidden and owned windows are included; children, the desktop and
// windows being destroyed are not.
std::vector<HWND> ListTopLevelWindowsInZOrder()
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    // Plain pointers are enough here, because the lock is held until the list is sorted and copied
    // out.
    std::vector<std::pair<const Window*, HWND>> found;
    for (auto& entry : m.windows)
    {
        HWND handle = reinterpret_cast<HWND>(entry.first);
        const Window& w = *entry.second;
        if (handle != m.desktop && !w.destroying && (w.style & WS_CHILD) == 0)
            found.emplace_back(&w, handle);
    }
    // Topmost windows come before all others whatever their number; within each group the larger
    // number, meaning the one raised last, comes first.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first->topmost != b.first->topmost)
            return a.first->topmost;
        return a.first->zOrder > b.first->zOrder;
    });
    std::vector<HWND> out;
    for (auto& f : found)
        out.push_back(f.second);
    return out;
}

// Calls the function for all descendants, each window before its own children. The list is drawn
// up under the lock and the calls are made without it, so the function may use the whole model.
// Windows created meanwhile are not visited. False means an unknown parent or a function that
// stopped the walk.
bool EnumChildWindows(HWND parent, WNDENUMPROC function, LPARAM data)
{
    std::vector<HWND> order;
    {
        Model& m = TheModel();
        std::lock_guard<std::mutex> guard(m.lock);
        if (!FindLocked(m, parent))
            return false;
        // Handles grow with each creation, so an ordered map of each
        // parent's children gives them in creation order.
        std::map<HWND, std::map<uintptr_t, HWND>> children;
        // One pass groups the children of all parents, which saves searching every window again
        // for each level.
        for (const auto& entry : m.windows)
        {
            const Window& w = *entry.second;
            if ((w.style & WS_CHILD) != 0 && w.parent != nullptr && !w.destroying)
                children[w.parent].emplace(entry.first, reinterpret_cast<HWND>(entry.first));
        }
        // SetParent can close a loop of parents; each window comes once.
        std::map<HWND, bool> seen;
        std::vector<HWND> stack{parent};
        while (!stack.empty())
        {
            HWND next = stack.back();
            stack.pop_back();
            if (seen[next])
                continue;
            seen[next] = true;
            // The starting window itself is not reported, even if a loop of parents leads back to
            // it.
            if (next != parent)
                order.push_back(next);
            // Pushed in reverse so that the first created is popped first. If 0x104 and 0x10C are
            // children of the parent and 0x108 is a child of 0x104, the order is 0x104, 0x108,
            // 0x10C.
            auto it = children.find(next);
            if (it != children.end())
                for (auto child = it->second.rbegin(); child != it->second.rend(); ++child)
                    stack.push_back(child->second);
        }
    }
    // The function may destroy windows; those gone by their turn are
    // skipped.
    for (HWND window : order)
        if (IsWindow(window) && !function(window, data))
            return false;
    return true;
}

// Returns the highest top-level window that matches. The class compares without regard to case,
// while the title must match exactly unless it is null. A null class name becomes the empty key,
// which no registered class has, so nothing is found.
HWND FindWindowA(const char* className, const char* windowName)
{
    std::string key = Lower(className);
    for (HWND handle : ListTopLevelWindowsInZOrder())
    {
        // The list was made under an earlier hold of the lock, so a window may have gone since and
        // is then passed over.
        auto w = Find(handle);
        Model& m = TheModel();
        std::lock_guard<std::mutex> guard(m.lock);
        if (w && w->classKey == key && (windowName == nullptr || w->title == windowName))
            return handle;
    }
    return nullptr;
}

}  // namespace win
