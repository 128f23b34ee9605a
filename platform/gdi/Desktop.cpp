// The composed screen of the virtual desktop, window images, PrintWindow and
// RedrawWindow (see gdi/Desktop.h).
//
// Composition works a logical row at a time: the windows' spans of that row
// are laid bottom-up over the background, then each physical pixel of the
// monitor takes the logical column it scales down to. The last composed
// rectangle is kept with a signature of everything it was made from
// (monitors, background, the stacked windows' rectangles and image
// generations), so reading an unchanged screen costs one copy.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "DcInternal.h"

namespace gdi {
namespace {

// Turns pixel images of single windows into one picture of the desktop and serves it to the
// capture calls. SetWindowImage and PaintWindowForTesting publish an image under a new generation
// number; ComposeScreenShared snapshots monitors and stacked windows, compares them with the
// cached signature and recomposes only on a difference. The shared state sits behind ThePixels:
// lock covers images, counters and recorded calls, cacheLock the cached picture. Window rectangles
// are logical, while composed rectangles and target bitmaps count physical pixels, so each read is
// scaled through a monitor's two rectangles.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kDefaultBackground = 0xFF3A6EA5u;

// One published picture of a window. Once in the map it is reached only through pointers to const,
// so a composer that took the pointer reads the pixels without a lock; a change publishes a new
// object instead.
struct WindowImage
{
    Bitmap bitmap;
    uint64_t generation = 0;
};

struct Monitor
{
    win::RECT logical;
    win::RECT physical;
};

struct Layer
{
    win::HWND window;
    win::RECT rect;
    std::shared_ptr<const WindowImage> image;
};

// Equal signatures mean the cached pixels can be handed out again. Anything new that affects the
// composed pixels has to be added here and filled in by ComposeScreenShared, or a stale screen
// would be returned.
struct Signature
{
    uint32_t background = 0;
    std::vector<long> monitors;  // the composed rectangle first, then each monitor's
    std::vector<uintptr_t> layers;
    bool operator==(const Signature&) const = default;
};

struct Pixels
{
    std::mutex lock;
    std::map<win::HWND, std::shared_ptr<const WindowImage>> images;
    // The last number given to an image. The first is 1, and even ResetDesktopPixelsForTesting
    // does not restart the count, so the signature can use 0 for a window without an image.
    uint64_t generation = 0;
    uint32_t background = kDefaultBackground;
    int failPrint = 0;
    int failDIBits = 0;
    std::vector<RedrawCall> redraws;
    std::mutex cacheLock;  // taken before lock, never inside it
    bool cached = false;
    Signature cachedSignature;
    std::shared_ptr<std::vector<uint32_t>> cache;  // replaced, never changed, while others hold it
};

Pixels& ThePixels()
{
    static Pixels* pixels = new Pixels;  // outlives threads ending after main
    return *pixels;
}

long Width(const win::RECT& r) { return r.right - r.left; }
long Height(const win::RECT& r) { return r.bottom - r.top; }

std::vector<Monitor> Monitors()
{
    std::vector<Monitor> out;
    for (const win::MonitorSpec& spec : win::GetMonitorsForTesting())
    {
        Monitor m{spec.rect, spec.rect};
        const win::DEVMODEA& mode = spec.current;
        // A usable mode needs both sizes and a logical rectangle that is not empty. Otherwise
        // physical stays equal to logical, a scale of 1. Without DM_POSITION the physical origin
        // is the logical one.
        if ((mode.dmFields & win::DM_PELSWIDTH) != 0 && (mode.dmFields & win::DM_PELSHEIGHT) != 0 &&
            mode.dmPelsWidth > 0 && mode.dmPelsHeight > 0 && Width(spec.rect) > 0 && Height(spec.rect) > 0)
        {
            long x = (mode.dmFields & win::DM_POSITION) != 0 ? mode.dmPosition.x : spec.rect.left;
            long y = (mode.dmFields & win::DM_POSITION) != 0 ? mode.dmPosition.y : spec.rect.top;
            m.physical = win::RECT{x, y, x + long(mode.dmPelsWidth), y + long(mode.dmPelsHeight)};
        }
        out.push_back(m);
    }
    return out;
}

std::shared_ptr<const WindowImage> ImageOf(win::HWND window)
{
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> guard(p.lock);
    auto it = p.images.find(window);
    return it == p.images.end() ? nullptr : it->second;
}

// The windows that show, bottom of the Z order first.
std::vector<Layer> Layers()
{
    std::vector<Layer> out;
    std::vector<win::HWND> stack = win::ListTopLevelWindowsInZOrder();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    {
        win::RECT rect;
        // Layered windows are left out along with hidden, minimised and empty ones. GetWindowRect
        // has to come before Width and Height, which read the rectangle it fills.
        if (!win::IsWindowVisible(*it) || win::IsIconic(*it) ||
            (uint32_t(win::GetWindowLongPtrA(*it, win::GWL_EXSTYLE)) & win::WS_EX_LAYERED) ||
            !win::GetWindowRect(*it, &rect) ||
            Width(rect) <= 0 || Height(rect) <= 0)
            continue;
        out.push_back(Layer{*it, rect, ImageOf(*it)});
    }
    return out;
}

// One logical row [from, to) of the screen into row.
void ComposeLogicalRow(const std::vector<Layer>& layers, uint32_t background, long y, long from, long to,
                       uint32_t* row)
{
    std::fill(row, row + (to - from), background);
    for (const Layer& layer : layers)
    {
        if (y < layer.rect.top || y >= layer.rect.bottom)
            continue;
        long a = std::max(from, layer.rect.left), b = std::min(to, layer.rect.right);
        if (a >= b)
            continue;
        long iy = y - layer.rect.top;
        const Bitmap* image = layer.image ? &layer.image->bitmap : nullptr;
        if (image == nullptr || iy >= image->height)
        {
            std::fill(row + (a - from), row + (b - from), kWhite);
            continue;
        }
        // The image can be narrower than the window, and the rest is then white. With from 0, a
        // window from 30 to 90 and an image 50 wide, columns 30 to 79 are copied and 80 to 89
        // filled. When the span starts right of the image, inImage is below a, hence the max in
        // the fill.
        long inImage = std::min(b, layer.rect.left + long(image->width));
        if (inImage > a)
            std::memcpy(row + (a - from), &image->pixels[size_t(iy) * size_t(image->width) + size_t(a - layer.rect.left)],
                        size_t(inImage - a) * sizeof(uint32_t));
        if (inImage < b)
            std::fill(row + (std::max(a, inImage) - from), row + (b - from), kWhite);
    }
}

void ComposeUncached(win::RECT r, uint32_t background, const std::vector<Monitor>& monitors,
                     const std::vector<Layer>& layers, uint32_t* out, size_t pitch)
{
    // The whole rectangle starts black, so parts that no monitor covers stay black. Words between
    // the width and the pitch are not written.
    for (long y = 0; y < Height(r); y++)
        std::fill(out + size_t(y) * pitch, out + size_t(y) * pitch + size_t(Width(r)), kBlack);
    std::vector<uint32_t> logicalRow;
    std::vector<long> columns;
    for (const Monitor& m : monitors)
    {
        win::RECT i{std::max(r.left, m.physical.left), std::max(r.top, m.physical.top),
                    std::min(r.right, m.physical.right), std::min(r.bottom, m.physical.bottom)};
        // Skipping an empty overlap also keeps a monitor with an empty physical rectangle away
        // from the divisions below, and guarantees that columns has a front and a back.
        if (i.left >= i.right || i.top >= i.bottom)
            continue;
        const long pw = Width(m.physical), ph = Height(m.physical);
        const long lw = Width(m.logical), lh = Height(m.logical);
        columns.resize(size_t(Width(i)));
        // Each physical column reads a logical one, rounded down. With 1920 logical columns on
        // 2880 pixels, offsets 0, 1, 2 and 3 read columns 0, 0, 1 and 2. The mapping never
        // decreases, so its first and last entries bound the columns to compose.
        for (long x = i.left; x < i.right; x++)
            columns[size_t(x - i.left)] = m.logical.left + long(int64_t(x - m.physical.left) * lw / pw);
        const long from = columns.front(), to = columns.back() + 1;
        logicalRow.resize(size_t(to - from));
        for (long y = i.top; y < i.bottom; y++)
        {
            long ly = m.logical.top + long(int64_t(y - m.physical.top) * lh / ph);
            ComposeLogicalRow(layers, background, ly, from, to, logicalRow.data());
            uint32_t* dst = out + size_t(y - r.top) * pitch + size_t(i.left - r.left);
            // One ratio can repeat columns or skip them, but not both. If the logical span is as
            // long as the physical one, it did neither, and the row can be copied straight.
            if (to - from == Width(i))
                std::memcpy(dst, logicalRow.data(), size_t(Width(i)) * sizeof(uint32_t));
            else
                for (long x = 0; x < Width(i); x++)
                    dst[x] = logicalRow[size_t(columns[size_t(x)] - from)];
        }
    }
}

// The monitor holding most of the logical rectangle, else the first.
const Monitor* NearestMonitor(const std::vector<Monitor>& monitors, const win::RECT& rect)
{
    const Monitor* best = monitors.empty() ? nullptr : &monitors.front();
    long bestArea = 0;
    for (const Monitor& m : monitors)
    {
        long w = std::min(rect.right, m.logical.right) - std::max(rect.left, m.logical.left);
        long h = std::min(rect.bottom, m.logical.bottom) - std::max(rect.top, m.logical.top);
        // Both extents are tested because two negative ones would multiply to a positive area. The
        // strict comparison lets the earlier monitor win a tie.
        if (w > 0 && h > 0 && w * h > bestArea)
        {
            bestArea = w * h;
            best = &m;
        }
    }
    return best;
}

}  // namespace

std::shared_ptr<const std::vector<uint32_t>> ComposeScreenShared(win::RECT r)
{
    if (Width(r) <= 0 || Height(r) <= 0)
        return nullptr;
    Pixels& p = ThePixels();
    // The snapshot is taken before cacheLock, and both the signature and the pixels are made from
    // it, so the two agree even if windows change meanwhile.
    std::vector<Monitor> monitors = Monitors();
    std::vector<Layer> layers = Layers();
    Signature s;
    s.monitors = {r.left, r.top, r.right, r.bottom};
    {
        std::lock_guard<std::mutex> guard(p.lock);
        s.background = p.background;
    }
    for (const Monitor& m : monitors)
        s.monitors.insert(s.monitors.end(), {m.logical.left, m.logical.top, m.logical.right, m.logical.bottom,
                                             m.physical.left, m.physical.top, m.physical.right, m.physical.bottom});
    for (const Layer& l : layers)
        s.layers.insert(s.layers.end(), {reinterpret_cast<uintptr_t>(l.window), uintptr_t(l.rect.left),
                                         uintptr_t(l.rect.top), uintptr_t(l.rect.right), uintptr_t(l.rect.bottom),
                                         l.image ? uintptr_t(l.image->generation) : 0});
    std::lock_guard<std::mutex> cacheGuard(p.cacheLock);
    if (!p.cache || !p.cached || !(p.cachedSignature == s))
    {
        const size_t w = size_t(Width(r));
        // A count above 1 means a caller still holds the last picture, which must not change under
        // it, so a fresh vector takes its place. Otherwise the storage is reused; ComposeUncached
        // fills each pixel first, so no old content shows through.
        if (!p.cache || p.cache.use_count() > 1)
            p.cache = std::make_shared<std::vector<uint32_t>>();
        p.cache->resize(w * size_t(Height(r)));
        ComposeUncached(r, s.background, monitors, layers, p.cache->data(), w);
        p.cachedSignature = std::move(s);
        p.cached = true;
    }
    return p.cache;
}

void ComposeScreen(win::RECT r, uint32_t* out, size_t pitch)
{
    std::shared_ptr<const std::vector<uint32_t>> composed = ComposeScreenShared(r);
    if (!composed)
        return;
    const size_t w = size_t(Width(r));
    for (long y = 0; y < Height(r); y++)
        std::memcpy(out + size_t(y) * pitch, composed->data() + size_t(y) * w, w * sizeof(uint32_t));
}

double MonitorScaleOfWindow(win::HWND window)
{
    win::RECT rect;
    if (!win::GetWindowRect(window, &rect))
        return 1.0;
    std::vector<Monitor> monitors = Monitors();
    const Monitor* m = NearestMonitor(monitors, rect);
    return m == nullptr ? 1.0 : double(Width(m->physical)) / double(Width(m->logical));
}

bool PrintWindow(win::HWND window, HDC dc, uint32_t)
{
    win::RECT rect;
    if (dc == nullptr || dc->selected == nullptr || !win::GetWindowRect(window, &rect))
        return false;
    Pixels& p = ThePixels();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.failPrint > 0)
        {
            p.failPrint--;
            return false;
        }
    }
    std::vector<Monitor> monitors = Monitors();
    const Monitor* m = NearestMonitor(monitors, rect);
    long lw = m ? Width(m->logical) : 1, pw = m ? Width(m->physical) : 1;
    long lh = m ? Height(m->logical) : 1, ph = m ? Height(m->physical) : 1;
    std::shared_ptr<const WindowImage> image = ImageOf(window);
    Bitmap_& b = *dc->selected;
    // Fills the bitmap from its top left corner at the monitor's scale and stops at the window's
    // edge, so pixels beyond keep what they had. At 1920 logical on 2880 physical columns, a
    // window 100 wide covers 150 bitmap columns.
    for (int32_t y = 0; y < b.height; y++)
    {
        long iy = long(int64_t(y) * lh / ph);
        if (iy >= Height(rect))
            break;
        // Goes through row, not readRow, so that a deferred screen copy is made real before the
        // first pixel is written.
        uint32_t* row = b.row(y);
        for (int32_t x = 0; x < b.width; x++)
        {
            long ix = long(int64_t(x) * lw / pw);
            if (ix >= Width(rect))
                break;
            const Bitmap* img = image ? &image->bitmap : nullptr;
            row[x] = img != nullptr && ix < img->width && iy < img->height ? img->at(int32_t(ix), int32_t(iy)) : kWhite;
        }
    }
    return true;
}

// Paints nothing: the call is recorded for TakeRedrawCallsForTesting, and the rectangle and region
// are ignored.
bool RedrawWindow(win::HWND window, const win::RECT*, void*, uint32_t flags)
{
    if (!win::IsWindow(window))
        return false;
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> guard(p.lock);
    p.redraws.push_back(RedrawCall{window, flags});
    return true;
}

bool ConsumeGetDIBitsFailure()
{
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.failDIBits <= 0)
        return false;
    p.failDIBits--;
    return true;
}

bool SetWindowImage(win::HWND window, Bitmap image)
{
    win::RECT rect;
    if (!win::GetWindowRect(window, &rect) || Width(rect) <= 0 || Height(rect) <= 0)
        return false;
    auto next = std::make_shared<WindowImage>();
    if (image.width == Width(rect) && image.height == Height(rect))
        next->bitmap = std::move(image);
    else
    {
        // An image of another size is laid at the top left of a white one as large as the window.
        // For a window of 100 by 50 and an image of 80 by 60, fifty rows of 80 pixels are copied
        // and columns 80 to 99 stay white.
        std::optional<Bitmap> fitted = Bitmap::Create(int32_t(Width(rect)), int32_t(Height(rect)));
        if (!fitted)
            return false;
        std::fill(fitted->pixels.begin(), fitted->pixels.end(), kWhite);
        for (int32_t y = 0; y < std::min(fitted->height, image.height); y++)
            std::copy_n(&image.pixels[size_t(y) * size_t(image.width)], std::min(fitted->width, image.width),
                        &fitted->pixels[size_t(y) * size_t(fitted->width)]);
        next->bitmap = std::move(*fitted);
    }
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> guard(p.lock);
    for (auto it = p.images.begin(); it != p.images.end();)
        it = win::IsWindow(it->first) ? std::next(it) : p.images.erase(it);
    next->generation = ++p.generation;
    p.images[window] = std::move(next);
    return true;
}

bool PaintWindowForTesting(win::HWND window, const std::function<void(Bitmap&)>& paint)
{
    win::RECT rect;
    if (!win::GetWindowRect(window, &rect) || Width(rect) <= 0 || Height(rect) <= 0)
        return false;
    auto next = std::make_shared<WindowImage>();
    std::shared_ptr<const WindowImage> old = ImageOf(window);
    if (old && old->bitmap.width == Width(rect) && old->bitmap.height == Height(rect))
        next->bitmap = old->bitmap;
    else
    {
        std::optional<Bitmap> fresh = Bitmap::Create(int32_t(Width(rect)), int32_t(Height(rect)));
        if (!fresh)
            return false;
        std::fill(fresh->pixels.begin(), fresh->pixels.end(), kWhite);
        next->bitmap = std::move(*fresh);
    }
    // Works on a private copy and outside lock, so paint may itself call functions here that take
    // it. The old image stays intact for a composer still reading it.
    paint(next->bitmap);
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> guard(p.lock);
    for (auto it = p.images.begin(); it != p.images.end();)
        it = win::IsWindow(it->first) ? std::next(it) : p.images.erase(it);
    next->generation = ++p.generation;
    p.images[window] = std::move(next);
    return true;
}

void SetDesktopBackgroundForTesting(uint32_t pixel)
{
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> guard(p.lock);
    // The cache needs no reset: the colour is in the signature, so the next composition sees the
    // difference.
    p.background = pixel;
}

std::optional<Bitmap> ComposeScreenForTesting(win::RECT physical)
{
    std::optional<Bitmap> out = Bitmap::Create(int32_t(Width(physical)), int32_t(Height(physical)));
    if (out)
        ComposeScreen(physical, out->pixels.data(), size_t(out->width));
    return out;
}

void FailPrintWindowForTesting(int count)
{
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> guard(p.lock);
    p.failPrint = count;
}

void FailGetDIBitsForTesting(int count)
{
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> guard(p.lock);
    p.failDIBits = count;
}

std::vector<RedrawCall> TakeRedrawCallsForTesting()
{
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> guard(p.lock);
    return std::exchange(p.redraws, {});
}

void ResetDesktopPixelsForTesting()
{
    Pixels& p = ThePixels();
    std::lock_guard<std::mutex> cacheGuard(p.cacheLock);
    std::lock_guard<std::mutex> guard(p.lock);
    p.images.clear();
    p.background = kDefaultBackground;
    p.failPrint = 0;
    p.failDIBits = 0;
    p.redraws.clear();
    // Clearing the flag forces the next request to recompose. The vector stays, since a caller may
    // hold it and its storage may be used again.
    p.cached = false;
}

}  // namespace gdi
