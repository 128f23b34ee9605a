/*
 * Keeps a client-area bitmap per window, which one call draws into and another reads back as a
 * copy. Both find the window's entry under the store lock, let that go, then take the entry's own
 * lock, so slow drawing in one window doesn't block the rest. An image counts only while its size
 * equals the current client area.
 */
#include "gdi/ClientImage.h"

#include <map>
#include <memory>
#include <mutex>

namespace gdi {
namespace {

struct Entry
{
    std::mutex lock;
    std::optional<Bitmap> image;
};

struct Store
{
    std::mutex lock;
    // Shared pointers keep an entry alive for a thread still using it after another thread has
    // pruned it.
    std::map<win::HWND, std::shared_ptr<Entry>> entries;
};

Store& TheStore()
{
    static Store* store = new Store;  // outlives threads ending after main
    return *store;
}

// Drops the entries of windows that no longer exist; the store lock is held.
void PruneLocked(Store& s)
{
    for (auto it = s.entries.begin(); it != s.entries.end();)
        it = win::IsWindow(it->first) ? std::next(it) : s.entries.erase(it);
}

std::shared_ptr<Entry> Find(win::HWND window, bool create)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    PruneLocked(s);
    if (!win::IsWindow(window))
        return nullptr;
    auto it = s.entries.find(window);
    if (it != s.entries.end())
        return it->second;
    if (!create)
        return nullptr;
    auto entry = std::make_shared<Entry>();
    s.entries.emplace(window, entry);
    return entry;
}

}  // namespace

bool DrawWindowClientImage(win::HWND window, const std::function<void(Bitmap&)>& draw)
{
    win::RECT client{};
    if (!win::GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return false;
    std::shared_ptr<Entry> entry = Find(window, true);
    if (!entry)
        return false;
    std::lock_guard<std::mutex> guard(entry->lock);
    // An image of the right size is kept, so draw sees what earlier calls left; a resize starts a
    // new one.
    if (!entry->image || entry->image->width != client.right || entry->image->height != client.bottom) {
        entry->image = Bitmap::Create(client.right, client.bottom);
        if (!entry->image)
            return false;
    }
    // Runs with the entry locked, so draw must not call back into this function or
    // GetWindowClientImage for the same window.
    draw(*entry->image);
    return true;
}

std::optional<Bitmap> GetWindowClientImage(win::HWND window)
{
    std::shared_ptr<Entry> entry = Find(window, false);
    if (!entry)
        return std::nullopt;
    win::RECT client{};
    if (!win::GetClientRect(window, &client))
        return std::nullopt;
    std::lock_guard<std::mutex> guard(entry->lock);
    if (!entry->image || entry->image->width != client.right || entry->image->height != client.bottom)
        return std::nullopt;
    return entry->image;
}

}  // namespace gdi
