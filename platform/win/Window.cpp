// The headless window model (see win/Window.h).
//
// One process-wide lock guards classes, windows, queues and notification
// registrations; every queue has its own condition on that lock, which its
// thread waits on for posted messages, sent messages and the answers to its
// own sends. Procedures are always called with the lock released, so a
// procedure may create, destroy, post and send freely.
#include "win/Window.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace win {
namespace {

std::string Lower(const char* text)
{
    std::string s(text != nullptr ? text : "");
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

struct Queue;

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
};

struct Queue
{
    uint32_t threadId = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::condition_variable wake;
    bool quit = false;
    int quitCode = 0;
};

struct Window
{
    std::string classKey;
    WNDPROC procedure = nullptr;
    std::string title;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;
    HWND parent = nullptr;
    uint32_t threadId = 0;
    std::vector<std::pair<std::string, void*>> properties;
    bool destroying = false;
};

struct WindowClass
{
    WNDCLASSA fields;
    std::string name;
};

struct Registration
{
    HWND window;
    std::vector<unsigned char> filter;
};

struct Model
{
    std::mutex lock;
    std::map<std::string, WindowClass> classes;
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;
    std::map<uintptr_t, Registration> notifications;
    uintptr_t nextHandle = 0x100;
    int failCreations = 0;
    int failRegistrations = 0;
    HWND desktop = nullptr;
};

// Never destroyed: threads ending after main still clean up through it.
Model& TheModel()
{
    static Model* model = new Model;
    return *model;
}

uintptr_t Key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

std::shared_ptr<Window> FindLocked(Model& m, HWND window)
{
    auto it = m.windows.find(Key(window));
    return it == m.windows.end() ? nullptr : it->second;
}

void EndThreadLocked(Model& m, uint32_t id);

struct ThreadState
{
    uint32_t id = 0;
    ~ThreadState()
    {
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
    if (t_thread.id == 0)
        t_thread.id = GetCurrentThreadId();
    return t_thread.id;
}

std::shared_ptr<Queue> QueueOfLocked(Model& m, uint32_t id)
{
    auto& q = m.queues[id];
    if (!q)
    {
        q = std::make_shared<Queue>();
        q->threadId = id;
    }
    return q;
}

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
        for (auto& sent : it->second->sent)
            AnswerLocked(*sent, 0);
        m.queues.erase(it);
    }
    for (auto w = m.windows.begin(); w != m.windows.end();)
    {
        if (w->second->threadId == id)
        {
            HWND gone = reinterpret_cast<HWND>(w->first);
            for (auto r = m.notifications.begin(); r != m.notifications.end();)
                r = r->second.window == gone ? m.notifications.erase(r) : std::next(r);
            w = m.windows.erase(w);
        }
        else
            ++w;
    }
}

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
    if (queue.sent.empty())
        return false;
    std::shared_ptr<SentMessage> sent = queue.sent.front();
    queue.sent.pop_front();
    auto w = FindLocked(m, sent->hwnd);
    bool deliver = w && w->threadId == queue.threadId;
    lock.unlock();
    LRESULT result = deliver ? CallProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam) : 0;
    lock.lock();
    AnswerLocked(*sent, result);
    return true;
}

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
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it)
    {
        if (Matches(*it, window, filterMin, filterMax))
        {
            *out = *it;
            if (remove)
                queue.posted.erase(it);
            return true;
        }
    }
    if (queue.quit && queue.posted.empty())
    {
        *out = MSG{nullptr, WM_QUIT, WPARAM(queue.quitCode), 0, 0, {0, 0}};
        if (remove)
            queue.quit = false;
        return true;
    }
    return false;
}

LRESULT DesktopProcedure(HWND, UINT, WPARAM, LPARAM) { return 0; }

}  // namespace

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
    c.fields.lpszClassName = c.name.c_str();
    c.fields.lpszMenuName = nullptr;
    return ATOM(0xC000 + m.classes.size());
}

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

HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* windowName, uint32_t style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param)
{
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    HWND handle = nullptr;
    auto window = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> guard(m.lock);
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
        window->threadId = self;
        handle = reinterpret_cast<HWND>(m.nextHandle);
        m.nextHandle += 4;
        m.windows[Key(handle)] = window;
        QueueOfLocked(m, self);
    }
    std::string classText = className;
    CREATESTRUCTA create{param, instance, menu, parent, height, width, y, x, long(style), windowName,
                         classText.c_str(), exStyle};
    if (CallProcedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0)
    {
        std::lock_guard<std::mutex> guard(m.lock);
        m.windows.erase(Key(handle));
        return nullptr;
    }
    if (CallProcedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1)
    {
        DestroyWindow(handle);
        return nullptr;
    }
    return handle;
}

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
    CallProcedure(window, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> guard(m.lock);
    m.windows.erase(Key(window));
    auto q = m.queues.find(self);
    if (q != m.queues.end())
    {
        auto& posted = q->second->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& msg) { return msg.hwnd == window; }),
                     posted.end());
    }
    return true;
}

bool IsWindow(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return FindLocked(m, window) != nullptr;
}

uint32_t GetWindowThreadId(HWND window)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    auto w = FindLocked(m, window);
    return w ? w->threadId : 0;
}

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

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    switch (message)
    {
    case WM_NCCREATE:
        return 1;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    default:
        return 0;
    }
}

int GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax)
{
    Model& m = TheModel();
    uint32_t self = CurrentId(m);
    std::unique_lock<std::mutex> lock(m.lock);
    if (window != nullptr && !FindLocked(m, window))
        return -1;
    std::shared_ptr<Queue> queue = QueueOfLocked(m, self);
    for (;;)
    {
        if (DispatchOneSent(m, lock, *queue))
            continue;
        if (TakePosted(*queue, message, window, filterMin, filterMax, true))
            return message->message == WM_QUIT ? 0 : int(message->message);
        queue->wake.wait(lock);
    }
}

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

bool TranslateMessage(const MSG*) { return false; }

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
    q->second->posted.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
    q->second->wake.notify_all();
    return true;
}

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
        lock.unlock();
        return CallProcedure(window, message, wParam, lParam);
    }
    auto target = m.queues.find(w->threadId);
    if (target == m.queues.end())
        return 0;
    std::shared_ptr<Queue> own = QueueOfLocked(m, self);
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = own;
    target->second->sent.push_back(sent);
    target->second->wake.notify_all();
    // While waiting, answer what others send to this thread, so that two
    // threads sending to each other do not both wait for ever.
    while (!sent->done)
    {
        if (!DispatchOneSent(m, lock, *own))
            own->wake.wait(lock);
    }
    return sent->result;
}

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
    if ((flags & 0x3u) != DEVICE_NOTIFY_WINDOW_HANDLE || filter == nullptr || !FindLocked(m, window))
        return nullptr;
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    if (header->dbch_size < sizeof(DEV_BROADCAST_HDR) || header->dbch_size > 4096)
        return nullptr;
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name))
        return nullptr;
    uintptr_t key = m.nextHandle;
    m.nextHandle += 4;
    Registration& r = m.notifications[key];
    r.window = window;
    const auto* bytes = static_cast<const unsigned char*>(filter);
    r.filter.assign(bytes, bytes + header->dbch_size);
    return reinterpret_cast<HDEVNOTIFY>(key);
}

bool UnregisterDeviceNotification(HDEVNOTIFY notification)
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.notifications.erase(reinterpret_cast<uintptr_t>(notification)) != 0;
}

HCURSOR LoadCursorA(HINSTANCE, const char* cursorName) { return const_cast<char*>(cursorName); }

HINSTANCE GetModuleHandleA(const char* moduleName)
{
    static char programInstance;
    return moduleName == nullptr ? &programInstance : nullptr;
}

HWND GetDesktopWindow()
{
    Model& m = TheModel();
    std::lock_guard<std::mutex> guard(m.lock);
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
            sent->payload.assign(bytes, bytes + std::max<size_t>(header->dbch_size, sizeof(DEV_BROADCAST_HDR)));
            sent->lParam = reinterpret_cast<LPARAM>(sent->payload.data());
        }
        q->second->sent.push_back(sent);
        q->second->wake.notify_all();
        count++;
    }
    return count;
}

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

}  // namespace win
