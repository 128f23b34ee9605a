// Cursor images (see gdi/Cursor.h).
#include "gdi/Cursor.h"

#include <cstring>
#include <map>
#include <mutex>

#include "DcInternal.h"

namespace gdi {
namespace {

struct CursorImage
{
    int hotspotX = 0;
    int hotspotY = 0;
    Bitmap mask;
    // Empty for a cursor that has only a mask, whose height is then even, as creation enforces.
    std::optional<Bitmap> colour;
};

struct Cursors
{
    std::mutex lock;
    std::map<win::HCURSOR, CursorImage> images;
    // Number of the next handle, guarded by lock. It only grows, giving 0x70000, then 0x70010, so
    // a destroyed cursor's handle isn't handed out again.
    uintptr_t next = 0x70000;
};

Cursors& TheCursors()
{
    static Cursors* cursors = new Cursors;
    return *cursors;
}

// The copy length comes from the pixel vector, so it must hold exactly width * height entries;
// creation checks this for the mask. Returns null if no bitmap can be made.
HBITMAP CopyOf(const Bitmap& source)
{
    HBITMAP b = NewBitmap(source.width, source.height);
    if (b != nullptr)
        std::memcpy(b->pixels.get(), source.pixels.data(), source.pixels.size() * sizeof(uint32_t));
    return b;
}

}  // namespace

// The caller receives fresh bitmaps and must free each with DeleteObject. On failure *info is left
// untouched.
bool GetIconInfo(win::HCURSOR cursor, ICONINFO* info)
{
    if (info == nullptr)
        return false;
    Cursors& c = TheCursors();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.images.find(cursor);
    if (it == c.images.end())
        return false;
    const CursorImage& image = it->second;
    ICONINFO out{false, uint32_t(image.hotspotX), uint32_t(image.hotspotY), CopyOf(image.mask), nullptr};
    if (out.hbmMask == nullptr)
        return false;
    if (image.colour)
    {
        out.hbmColor = CopyOf(*image.colour);
        if (out.hbmColor == nullptr)
        {
            // The mask copy hasn't reached the caller yet, so it has to be freed here or it would
            // leak.
            DeleteObject(out.hbmMask);
            return false;
        }
    }
    *info = out;
    return true;
}

// Copies the images, so the caller may drop its own afterwards. Returns null if the mask is
// malformed or the colour image differs from it in size.
win::HCURSOR CreateCursorForTesting(int hotspotX, int hotspotY, const Bitmap& mask, const Bitmap* colour)
{
    if (mask.width <= 0 || mask.height <= 0 || mask.pixels.size() != size_t(mask.width) * size_t(mask.height))
        return nullptr;
    if (colour == nullptr && mask.height % 2 != 0)
        return nullptr;
    if (colour != nullptr && (colour->width != mask.width || colour->height != mask.height))
        return nullptr;
    Cursors& c = TheCursors();
    std::lock_guard<std::mutex> guard(c.lock);
    auto handle = reinterpret_cast<win::HCURSOR>(c.next);
    c.next += 16;
    CursorImage image{hotspotX, hotspotY, mask, std::nullopt};
    if (colour != nullptr)
        image.colour = *colour;
    c.images.emplace(handle, std::move(image));
    return handle;
}

// Bitmaps already handed out by GetIconInfo are separate copies and stay valid. Returns false for
// an unknown handle.
bool DestroyCursorForTesting(win::HCURSOR cursor)
{
    Cursors& c = TheCursors();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.images.erase(cursor) != 0;
}

}  // namespace gdi
