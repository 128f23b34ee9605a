/*
 * Gives each window a GL device context whose EGL pbuffer stands in for the window's back buffer,
 * and copies finished frames from it into the window's client image. The usual order is GetDC, a
 * pixel format choice, SetPixelFormat (which obtains the surface), wglCreateContext,
 * wglMakeCurrent, drawing, then wglSwapLayerBuffers. One process-wide State holds the display, the
 * formats, the device contexts and the test overrides behind a single mutex. What is current, and
 * the last error, is kept per thread. Helpers ending in Locked expect the caller to hold that
 * mutex already.
 */
#include "gfx/Wgl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "gdi/ClientImage.h"

namespace gfx {

// One per window, created by the first GetDC, held in State::dcs and deleted by the last
// ReleaseDC. SetPixelFormat fills the fields from pixelFormat to height together, so a non-zero
// pixelFormat comes with a surface.
struct GlDeviceContext_
{
    win::HWND window = nullptr;
    win::HDC display = nullptr;  // where fonts are selected
    int references = 0;
    // Index from 1 into the formats visible when it was set; 0 means no format has been set yet.
    int pixelFormat = 0;
    EGLConfig config = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    // The size the surface was made with, which lags behind the window's client size until
    // ResizeWindowSurface runs.
    int width = 0;
    int height = 0;
    int swapInterval = 0;
};

// Allocated by wglCreateContext and freed by wglDeleteContext; the caller holds the only lasting
// pointer to it.
struct GlContext_
{
    EGLContext context = EGL_NO_CONTEXT;
    EGLConfig config = nullptr;
};

namespace {

thread_local uint32_t t_lastError = 0;
// These two mirror what wglMakeCurrent last bound on this thread, so that the swap, resize and
// swap-interval calls can check it without asking EGL.
thread_local HDC t_currentDc = nullptr;
thread_local HGLRC t_currentContext = nullptr;

// A real EGL config with the three attributes that tell formats apart here, read once so that
// later choices need no EGL queries. Colour is left out because each one is 8-8-8-8.
struct Format
{
    EGLConfig config;
    int depth;
    int stencil;
    int samples;
};

// A released window's surface, kept for the next window of its config and
// size (see TakeSurfaceLocked).
struct KeptSurface
{
    EGLConfig config;
    int width;
    int height;
    EGLSurface surface;
};

// The surfaces kept at most (a renderer's and the one of the window its
// pixel format is chosen with); beyond it the oldest goes.
constexpr size_t kKeptSurfaces = 2;

// Everything the threads share. The scripted, extensions and attributeHook members are test
// overrides, and while they are empty the real values are used.
struct State
{
    // Not recursive: a function that holds it must not call another that takes it.
    std::mutex lock;
    EGLDisplay display = EGL_NO_DISPLAY;
    // Set once setup has been tried, whether or not it succeeded.
    bool initialised = false;
    std::vector<Format> formats;  // the real configs
    std::vector<KeptSurface> kept;  // oldest first
    std::optional<std::vector<PixelFormatSpec>> scripted;
    std::optional<std::string> extensions;
    std::function<std::optional<int>(int, int)> attributeHook;
    std::map<win::HWND, HDC> dcs;
};

State& TheState()
{
    static State* state = new State;  // outlives threads ending after main
    return *state;
}

const char kExtensions[] = "WGL_ARB_extensions_string WGL_ARB_pixel_format WGL_ARB_multisample WGL_EXT_swap_control";

// The display and the config list, made once; false when EGL has no
// surfaceless platform here. Called under the state lock.
bool InitialiseLocked(State& s)
{
    // Later calls answer from the outcome of the first attempt, so a missing driver is not
    // searched for again.
    if (s.initialised)
        return s.display != EGL_NO_DISPLAY;
    // Set before the work starts: the early returns below leave display at EGL_NO_DISPLAY, which
    // the check above turns into false from then on.
    s.initialised = true;
    // An extension entry point, so it has to be looked up by name; null means this EGL does not
    // offer it.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr)
        return false;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
        return false;
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                             EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                             EGL_NONE};
    // The first call, with no array, only counts the matches; the second fills an array of that
    // size.
    EGLint count = 0;
    if (!eglChooseConfig(display, wanted, nullptr, 0, &count) || count <= 0)
        return false;
    std::vector<EGLConfig> configs(count);
    eglChooseConfig(display, wanted, configs.data(), count, &count);
    for (EGLint i = 0; i < count; ++i) {
        EGLint r = 0, g = 0, b = 0, a = 0, depth = 0, stencil = 0, samples = 0;
        eglGetConfigAttrib(display, configs[i], EGL_RED_SIZE, &r);
        eglGetConfigAttrib(display, configs[i], EGL_GREEN_SIZE, &g);
        eglGetConfigAttrib(display, configs[i], EGL_BLUE_SIZE, &b);
        eglGetConfigAttrib(display, configs[i], EGL_ALPHA_SIZE, &a);
        eglGetConfigAttrib(display, configs[i], EGL_DEPTH_SIZE, &depth);
        eglGetConfigAttrib(display, configs[i], EGL_STENCIL_SIZE, &stencil);
        eglGetConfigAttrib(display, configs[i], EGL_SAMPLES, &samples);
        // Exactly 8-8-8-8: the choice above also returns deeper colour.
        if (r == 8 && g == 8 && b == 8 && a == 8)
            s.formats.push_back({configs[i], depth, stencil, samples});
    }
    // EGL keeps the bound API per thread, with OpenGL ES as the default. This covers only the
    // initialising thread, which is why wglCreateContext and wglMakeCurrent bind it again.
    eglBindAPI(EGL_OPENGL_API);
    // Published only after the configs have been read, so a failure above never leaves a display
    // behind in the state.
    s.display = display;
    return !s.formats.empty();
}

// The formats as queries see them.
std::vector<PixelFormatSpec> VisibleFormatsLocked(const State& s)
{
    // The result is a copy; position i in it is format index i + 1.
    if (s.scripted)
        return *s.scripted;
    std::vector<PixelFormatSpec> out;
    for (const Format& f : s.formats)
        out.push_back({f.depth, f.stencil, f.samples});
    return out;
}

// The real config behind a visible format: itself, or for a scripted one
// the real config with the same samples and the nearest depth and stencil.
EGLConfig ConfigForLocked(const State& s, int index)
{
    // The index counts from 1 and must already be in range, as SetPixelFormat checks; nothing is
    // checked here.
    if (!s.scripted)
        return s.formats[index - 1].config;
    const PixelFormatSpec& want = (*s.scripted)[index - 1];
    const Format* best = nullptr;
    int bestCost = 0;
    for (const Format& f : s.formats) {
        // A sample count that is off by one costs 100, so it outweighs ordinary depth and stencil
        // differences. For a wanted 24/8 with 4 samples, a real 24/8 with 0 samples costs 400 and
        // a real 0/0 with 4 samples costs 24 + 8 = 32, so the second is taken. On a tie the
        // earlier config stays.
        const int cost = std::abs(f.depth - want.depthBits) + std::abs(f.stencil - want.stencilBits) +
                         100 * std::abs(f.samples - want.samples);
        if (best == nullptr || cost < bestCost) {
            best = &f;
            bestCost = cost;
        }
    }
    return best->config;
}

// Raises each side to at least 1, so an empty client area still gets a 1 x 1 surface. Returns
// false, with the outputs untouched, when the window has no client rectangle to give.
bool ClientSize(win::HWND window, int* width, int* height)
{
    win::RECT r{};
    if (!win::GetClientRect(window, &r))
        return false;
    *width = std::max(1, static_cast<int>(r.right - r.left));
    *height = std::max(1, static_cast<int>(r.bottom - r.top));
    return true;
}

// A window's surface: the one a released window left with the same config
// and size, else a new one. Mesa's software rasteriser spends 40 to 80 ms
// setting up a new context the first time it draws into a new multisampled
// surface, and a few when the surface is one another context drew into: a
// framework start's new renderer, as large as the one it replaces, takes
// that one's surface. Until the first draw its pixels are the last
// window's, where a new surface's are undefined. Called under the state
// lock.
EGLSurface TakeSurfaceLocked(State& s, EGLConfig config, int width, int height)
{
    // Searched from the newest to the oldest. A match leaves the list, so the surface then belongs
    // to the caller alone and cannot be given to two windows.
    for (auto it = s.kept.rbegin(); it != s.kept.rend(); ++it) {
        if (it->config == config && it->width == width && it->height == height) {
            const EGLSurface surface = it->surface;
            // A reverse iterator's base() is one place past the element it refers to, so the next
            // one's base() is the element itself. The surface is copied out first because erasing
            // invalidates the iterator.
            s.kept.erase(std::next(it).base());
            return surface;
        }
    }
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    // Gives EGL_NO_SURFACE on failure, which both callers check.
    return eglCreatePbufferSurface(s.display, config, attributes);
}

// Keeps the surface of a released window for the next window of its config
// and size. Called under the state lock.
void KeepSurfaceLocked(State& s, EGLConfig config, int width, int height, EGLSurface surface)
{
    // The list owns the surface from here on, until TakeSurfaceLocked hands it out or it is pushed
    // out as the oldest. With two kept, a third arrival destroys the first.
    s.kept.push_back({config, width, height, surface});
    if (s.kept.size() > kKeptSurfaces) {
        eglDestroySurface(s.display, s.kept.front().surface);
        s.kept.erase(s.kept.begin());
    }
}

// Makes a row of pixels opaque, two at a time. In clang's fuzz builds the
// loop carries no coverage instrumentation: a fixed-count pixel loop that no
// input steers, whose traced compares were a good part of a drawn frame's
// cost there. Its sanitizer checks stay.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void MakeOpaque(uint32_t* row, int count)
{
    int x = 0;
    // Stops while a whole pair is left. For a count of 5 it handles pixels 0-1 and 2-3, and the
    // line after the loop handles pixel 4.
    for (; x + 1 < count; x += 2) {
        uint64_t two;
        // Copied through memcpy because a row is only sure to be aligned for 32-bit words, not
        // 64-bit ones. The mask has the same value in both halves, so the byte order does not
        // matter.
        std::memcpy(&two, row + x, sizeof(two));
        two |= 0xFF000000FF000000ull;
        std::memcpy(row + x, &two, sizeof(two));
    }
    if (x < count)
        row[x] |= 0xFF000000u;
}

// Returns false so that a bool function can record the error and leave in one statement.
// Successful calls do not clear the error, so it means something only after a failure.
bool Fail(uint32_t error)
{
    t_lastError = error;
    return false;
}

const char* GetExtensionsString(HDC)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    // Kept per thread: the caller reads it after the lock is gone.
    thread_local std::string text;
    // The returned pointer holds until the same thread asks again, since the assignment may move
    // the text.
    text = s.extensions ? *s.extensions : kExtensions;
    return text.c_str();
}

// Answers the attributes in order, each from the test hook first, then from the visible formats. A
// failure part way leaves the values already written in place. It takes the state lock itself, so
// callers must not hold it.
bool GetPixelFormatAttribiv(HDC, int format, int, uint32_t count, const int* attributes, int* values)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!InitialiseLocked(s))
        return Fail(ERROR_INVALID_PIXEL_FORMAT);
    const std::vector<PixelFormatSpec> formats = VisibleFormatsLocked(s);
    for (uint32_t i = 0; i < count; ++i) {
        const int attribute = attributes[i];
        if (s.attributeHook) {
            // The hook runs with the state lock held, so it must not call back into functions here
            // that take the lock.
            std::optional<int> answer = s.attributeHook(format, attribute);
            if (answer) {
                if (*answer == kFailAttributeQuery)
                    return Fail(ERROR_INVALID_DATA);
                values[i] = *answer;
                continue;
            }
        }
        // Comes before the range check because the number of formats does not depend on a format:
        // ChoosePixelFormatArb asks it with format 0.
        if (attribute == WGL_NUMBER_PIXEL_FORMATS_ARB) {
            values[i] = static_cast<int>(formats.size());
            continue;
        }
        if (format < 1 || format > static_cast<int>(formats.size()))
            return Fail(ERROR_INVALID_PIXEL_FORMAT);
        const PixelFormatSpec& f = formats[format - 1];
        switch (attribute) {
        case WGL_DRAW_TO_WINDOW_ARB:
        case WGL_SUPPORT_OPENGL_ARB:
        case WGL_DOUBLE_BUFFER_ARB:
            values[i] = 1;
            break;
        case WGL_ACCELERATION_ARB:
            values[i] = WGL_FULL_ACCELERATION_ARB;
            break;
        case WGL_PIXEL_TYPE_ARB:
            values[i] = WGL_TYPE_RGBA_ARB;
            break;
        case WGL_COLOR_BITS_ARB:
            values[i] = 32;
            break;
        case WGL_RED_BITS_ARB:
        case WGL_GREEN_BITS_ARB:
        case WGL_BLUE_BITS_ARB:
        case WGL_ALPHA_BITS_ARB:
            values[i] = 8;
            break;
        case WGL_DEPTH_BITS_ARB:
            values[i] = f.depthBits;
            break;
        case WGL_STENCIL_BITS_ARB:
            values[i] = f.stencilBits;
            break;
        case WGL_SAMPLE_BUFFERS_ARB:
            values[i] = f.samples > 0 ? 1 : 0;
            break;
        case WGL_SAMPLES_ARB:
            values[i] = f.samples;
            break;
        default:
            // One unknown attribute fails the whole query, and with it any ChoosePixelFormatArb
            // call that lists it.
            return Fail(ERROR_INVALID_PARAMETER);
        }
    }
    return true;
}

// Tests every visible format against a list of attribute and value pairs ended by a 0, and returns
// matches in index order, not ranked by closeness. A null list matches every format, and the float
// attributes are ignored. For example, a depth of 24 accepts a 32-bit format, while a
// double-buffer value of 1 accepts only 1.
bool ChoosePixelFormatArb(HDC dc, const int* intAttributes, const float*, uint32_t maxFormats, int* formats,
                          uint32_t* formatCount)
{
    int total = 0;
    const int numberQuery = WGL_NUMBER_PIXEL_FORMATS_ARB;
    // Goes through the public query rather than the state, so scripted formats and the test hook
    // shape the choice too. Each query locks for itself, so no lock is held across this function.
    if (!GetPixelFormatAttribiv(dc, 0, 0, 1, &numberQuery, &total))
        return false;
    uint32_t found = 0;
    for (int index = 1; index <= total; ++index) {
        bool matches = true;
        for (const int* a = intAttributes; a != nullptr && a[0] != 0 && matches; a += 2) {
            int value = 0;
            if (!GetPixelFormatAttribiv(dc, index, 0, 1, &a[0], &value))
                return false;
            // Bit counts ask for at least that many; the rest must equal.
            const bool minimum = a[0] == WGL_DEPTH_BITS_ARB || a[0] == WGL_STENCIL_BITS_ARB ||
                                 a[0] == WGL_COLOR_BITS_ARB || a[0] == WGL_SAMPLES_ARB;
            matches = minimum ? value >= a[1] : value == a[1];
        }
        // Once the caller's array is full, further matches are neither stored nor counted, so the
        // count reported is the number of indices written.
        if (matches && found < maxFormats)
            formats[found++] = index;
    }
    *formatCount = found;
    return true;
}

// Stores the interval on the device context current on this thread, where GetSwapInterval reads it
// back. wglSwapLayerBuffers does not consult it.
bool SwapInterval(int interval)
{
    if (t_currentDc == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    t_currentDc->swapInterval = interval;
    return true;
}

int GetSwapInterval()
{
    // Reports 0 with no current device context, and unlike SwapInterval records no error.
    if (t_currentDc == nullptr)
        return 0;
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    return t_currentDc->swapInterval;
}

}  // namespace

bool LoadDriver()
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    return InitialiseLocked(s);
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t error) { t_lastError = error; }

HDC GetDC(win::HWND window)
{
    if (!win::IsWindow(window)) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    // Indexing the map adds a null entry for a new window, which the block below fills before the
    // lock is released.
    HDC& dc = s.dcs[window];
    if (dc == nullptr) {
        dc = new GlDeviceContext_;
        dc->window = window;
        // Fetched once however many references follow, and given back once by the last ReleaseDC.
        dc->display = win::GetDC(window);
    }
    dc->references += 1;
    return dc;
}

int ReleaseDC(win::HWND window, HDC dc)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.dcs.find(window);
    // The pointer is compared with the map's entry before it is read, so one that is not this
    // window's live device context gives 0 without being dereferenced.
    if (dc == nullptr || it == s.dcs.end() || it->second != dc)
        return 0;
    // After two GetDC calls the first release only counts down and the second tears down. The
    // pixel format goes with the object, so a later GetDC starts without one.
    if (--dc->references > 0)
        return 1;
    // A surface still current on this thread is not handed on.
    if (dc->surface != EGL_NO_SURFACE && t_currentDc == dc)
        eglDestroySurface(s.display, dc->surface);
    else if (dc->surface != EGL_NO_SURFACE)
        KeepSurfaceLocked(s, dc->config, dc->width, dc->height, dc->surface);
    win::ReleaseDC(window, dc->display);
    s.dcs.erase(it);
    // Cleared before the delete so that this thread's later calls do not reach the freed object.
    if (t_currentDc == dc)
        t_currentDc = nullptr;
    delete dc;
    return 1;
}

win::HGDIOBJ SelectObject(HDC dc, win::HGDIOBJ object)
{
    return dc == nullptr ? nullptr : win::SelectObject(dc->display, object);
}

win::HDC DisplayContextOf(HDC dc) { return dc == nullptr ? nullptr : dc->display; }

// Scores each format that has enough depth and stencil by its surplus bits, plus 1000 if it is
// multisampled. Asked for 24/8, a 24/8 format with 4 samples scores 1000 and a 32/8 one without
// samples scores 8, so the latter is chosen.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor)
{
    if (dc == nullptr || descriptor == nullptr) {
        Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!InitialiseLocked(s)) {
        Fail(ERROR_INVALID_PIXEL_FORMAT);
        return 0;
    }
    const std::vector<PixelFormatSpec> formats = VisibleFormatsLocked(s);
    int best = 0, bestExtra = 0;
    for (size_t i = 0; i < formats.size(); ++i) {
        const PixelFormatSpec& f = formats[i];
        if (f.depthBits < descriptor->cDepthBits || f.stencilBits < descriptor->cStencilBits)
            continue;
        // The plain choice knows nothing of multisampling: a single-sampled
        // format wins over any multisampled one.
        const int extra = (f.depthBits - descriptor->cDepthBits) + (f.stencilBits - descriptor->cStencilBits) +
                          (f.samples > 0 ? 1000 : 0);
        // A best of 0 means nothing has been found yet, since indices start at 1. The strict
        // comparison keeps the lowest index on a tie.
        if (best == 0 || extra < bestExtra) {
            best = static_cast<int>(i) + 1;
            bestExtra = extra;
        }
    }
    if (best == 0)
        Fail(ERROR_INVALID_PIXEL_FORMAT);
    return best;
}

int DescribePixelFormat(HDC, int index, uint32_t size, PIXELFORMATDESCRIPTOR* descriptor)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!InitialiseLocked(s)) {
        Fail(ERROR_INVALID_PIXEL_FORMAT);
        return 0;
    }
    const std::vector<PixelFormatSpec> formats = VisibleFormatsLocked(s);
    if (index < 1 || index > static_cast<int>(formats.size())) {
        Fail(ERROR_INVALID_PIXEL_FORMAT);
        return 0;
    }
    // A null or too small descriptor is left alone, and the number of formats is still returned,
    // so a caller can use this just to count them.
    if (descriptor != nullptr && size >= sizeof(PIXELFORMATDESCRIPTOR)) {
        const PixelFormatSpec& f = formats[index - 1];
        std::memset(descriptor, 0, sizeof *descriptor);
        descriptor->nSize = sizeof *descriptor;
        descriptor->nVersion = 1;
        descriptor->dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        descriptor->iPixelType = PFD_TYPE_RGBA;
        descriptor->cColorBits = 32;
        descriptor->cRedBits = descriptor->cGreenBits = descriptor->cBlueBits = descriptor->cAlphaBits = 8;
        // The shifts describe a 0xAARRGGBB word, the layout that wglSwapLayerBuffers reads back.
        descriptor->cRedShift = 16;
        descriptor->cGreenShift = 8;
        descriptor->cBlueShift = 0;
        descriptor->cAlphaShift = 24;
        descriptor->cDepthBits = static_cast<uint8_t>(f.depthBits);
        descriptor->cStencilBits = static_cast<uint8_t>(f.stencilBits);
        descriptor->iLayerType = PFD_MAIN_PLANE;
    }
    return static_cast<int>(formats.size());
}

bool SetPixelFormat(HDC dc, int index, const PIXELFORMATDESCRIPTOR*)
{
    if (dc == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!InitialiseLocked(s))
        return Fail(ERROR_INVALID_PIXEL_FORMAT);
    const int count = static_cast<int>(VisibleFormatsLocked(s).size());
    if (index < 1 || index > count)
        return Fail(ERROR_INVALID_PIXEL_FORMAT);
    // Repeating the same index succeeds and changes nothing; the surface is not remade even if the
    // window has a new size.
    if (dc->pixelFormat != 0)
        return dc->pixelFormat == index ? true : Fail(ERROR_INVALID_PIXEL_FORMAT);
    int width = 1, height = 1;
    if (!ClientSize(dc->window, &width, &height))
        return Fail(ERROR_INVALID_HANDLE);
    EGLConfig config = ConfigForLocked(s, index);
    EGLSurface surface = TakeSurfaceLocked(s, config, width, height);
    if (surface == EGL_NO_SURFACE)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // The device context is written only after the surface exists, so a failed call leaves it
    // without a format and can be tried again.
    dc->pixelFormat = index;
    dc->config = config;
    dc->surface = surface;
    dc->width = width;
    dc->height = height;
    return true;
}

int GetPixelFormat(HDC dc) { return dc == nullptr ? 0 : dc->pixelFormat; }

HGLRC wglCreateContext(HDC dc)
{
    if (dc == nullptr || dc->pixelFormat == 0) {
        Fail(ERROR_INVALID_PIXEL_FORMAT);
        return nullptr;
    }
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    // The compatibility profile keeps the old fixed-function calls and display lists available.
    // The context shares no objects with any other, since EGL_NO_CONTEXT is passed as the share
    // context.
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    eglBindAPI(EGL_OPENGL_API);
    // Uses the config the surface was made with, because EGL requires the two to be compatible
    // when they are bound together.
    EGLContext context = eglCreateContext(s.display, dc->config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        Fail(ERROR_INVALID_PIXEL_FORMAT);
        return nullptr;
    }
    return new GlContext_{context, dc->config};
}

bool wglDeleteContext(HGLRC context)
{
    if (context == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    State& s = TheState();
    // Unbinds the context first if it is current on this thread. This must come before the lock
    // below, because wglMakeCurrent takes the same lock.
    if (t_currentContext == context)
        wglMakeCurrent(nullptr, nullptr);
    std::lock_guard<std::mutex> guard(s.lock);
    eglDestroyContext(s.display, context->context);
    delete context;
    return true;
}

bool wglMakeCurrent(HDC dc, HGLRC context)
{
    State& s = TheState();
    EGLDisplay display;
    {
        // Held only long enough to read the display; the EGL calls below run without it.
        std::lock_guard<std::mutex> guard(s.lock);
        display = s.display;
    }
    // With a null context the device context is ignored and the call succeeds, even before any
    // driver has been loaded.
    if (context == nullptr) {
        if (display != EGL_NO_DISPLAY)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        t_currentDc = nullptr;
        t_currentContext = nullptr;
        return true;
    }
    if (dc == nullptr || dc->surface == EGL_NO_SURFACE)
        return Fail(ERROR_INVALID_HANDLE);
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(display, dc->surface, dc->surface, context->context))
        return Fail(ERROR_INVALID_HANDLE);
    // Recorded only after EGL has accepted the binding, so a failed call leaves the earlier record
    // in place.
    t_currentDc = dc;
    t_currentContext = context;
    return true;
}

HGLRC wglGetCurrentContext() { return t_currentContext; }
HDC wglGetCurrentDC() { return t_currentDc; }

// The results are cast to a common function type, so the caller must cast each back to its real
// signature before calling it.
PROC wglGetProcAddress(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (std::strcmp(name, "wglGetExtensionsStringARB") == 0)
        return reinterpret_cast<PROC>(&GetExtensionsString);
    if (std::strcmp(name, "wglChoosePixelFormatARB") == 0)
        return reinterpret_cast<PROC>(&ChoosePixelFormatArb);
    if (std::strcmp(name, "wglGetPixelFormatAttribivARB") == 0)
        return reinterpret_cast<PROC>(&GetPixelFormatAttribiv);
    if (std::strcmp(name, "wglSwapIntervalEXT") == 0)
        return reinterpret_cast<PROC>(&SwapInterval);
    if (std::strcmp(name, "wglGetSwapIntervalEXT") == 0)
        return reinterpret_cast<PROC>(&GetSwapInterval);
    // Any other wgl name gets null here, because eglGetProcAddress may return a non-null pointer
    // even for a function that does not exist, and callers would take that for support.
    if (std::strncmp(name, "wgl", 3) == 0)
        return nullptr;
    return reinterpret_cast<PROC>(eglGetProcAddress(name));
}

bool wglSwapLayerBuffers(HDC dc, uint32_t planes)
{
    if (dc == nullptr || (planes & WGL_SWAP_MAIN_PLANE) == 0 || t_currentDc != dc)
        return Fail(ERROR_INVALID_HANDLE);
    // This is the surface's size, not the window's present client size; where the two differ, the
    // smaller width and height are copied.
    const int width = dc->width, height = dc->height;
    // Pixels are 4 bytes, so rows read back carry no padding. The alignment and the read buffer
    // are state of the current context and stay as set here.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    // The callback makes GL calls, so it has to run while the context is current. No EGL swap
    // takes place: the frame is read out of the pbuffer.
    return gdi::DrawWindowClientImage(dc->window, [width, height](gdi::Bitmap& bitmap) {
        const int w = std::min(width, bitmap.width), h = std::min(height, bitmap.height);
        if (w <= 0 || h <= 0)
            return;
        uint32_t* image = bitmap.pixels.data();
        // Counted in pixels, not bytes, and it is the image's full width, which may exceed the
        // part copied.
        const size_t pitch = static_cast<size_t>(bitmap.width);
        // The rows the image shows come in one read, each straight into an
        // image row (the driver's cost is per read, not per pixel). GL rows
        // run bottom-up and the image's top-down, so the read lands upside
        // down and the rows are then turned over in place. BGRA words in
        // little-endian order are the client image's 0xAARRGGBB.
        glPixelStorei(GL_PACK_ROW_LENGTH, bitmap.width);
        // Starts at height - h so that the top of the frame is kept when the image is shorter.
        // With a surface 100 high and an image 80 high, it reads GL rows 20 to 99.
        glReadPixels(0, height - h, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, image);
        // Put back to the default, so that later reads by the drawing code are not laid out with
        // this image's width.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        std::vector<uint32_t> held(static_cast<size_t>(w));
        // Swaps row y with row h - 1 - y. For 5 rows it swaps 0 with 4 and 1 with 3, and row 2 is
        // already in its place.
        for (int y = 0; y < h / 2; ++y) {
            uint32_t* top = image + static_cast<size_t>(y) * pitch;
            uint32_t* bottom = image + static_cast<size_t>(h - 1 - y) * pitch;
            std::memcpy(held.data(), top, held.size() * sizeof(uint32_t));
            std::memcpy(top, bottom, held.size() * sizeof(uint32_t));
            std::memcpy(bottom, held.data(), held.size() * sizeof(uint32_t));
        }
        // A separate pass over every copied row, as the loop above does not touch the middle row
        // of an odd height. Columns past w are left as they were.
        for (int y = 0; y < h; ++y)
            MakeOpaque(image + static_cast<size_t>(y) * pitch, w);
    });
}

bool ResizeWindowSurface(HDC dc)
{
    if (dc == nullptr || dc->surface == EGL_NO_SURFACE)
        return Fail(ERROR_INVALID_HANDLE);
    int width = 1, height = 1;
    if (!ClientSize(dc->window, &width, &height))
        return Fail(ERROR_INVALID_HANDLE);
    // Unchanged size is the cheap case, so this can be called often without costing a surface.
    if (width == dc->width && height == dc->height)
        return true;
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    EGLSurface surface = TakeSurfaceLocked(s, dc->config, width, height);
    if (surface == EGL_NO_SURFACE)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // The new surface is bound before the old one is destroyed. If binding fails, the new one is
    // dropped and the device context keeps its old surface and size.
    if (t_currentDc == dc && !eglMakeCurrent(s.display, surface, surface, t_currentContext->context)) {
        eglDestroySurface(s.display, surface);
        return Fail(ERROR_INVALID_HANDLE);
    }
    // A window being resized goes through many sizes it will not have
    // again: the surface of the last one is not kept.
    eglDestroySurface(s.display, dc->surface);
    // The new surface does not carry the old picture over, so the frame has to be drawn again
    // before the next swap.
    dc->surface = surface;
    dc->width = width;
    dc->height = height;
    return true;
}

void SetPixelFormatsForTesting(std::optional<std::vector<PixelFormatSpec>> formats)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    // Device contexts that already have a format keep their index and real config; only later
    // queries and choices see the new list.
    s.scripted = std::move(formats);
}

void SetExtensionsStringForTesting(std::optional<std::string> extensions)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.extensions = std::move(extensions);
}

void SetAttributeQueryHookForTesting(std::function<std::optional<int>(int format, int attribute)> hook)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    // Replaced under the lock that queries hold while they call the hook, so it never changes in
    // the middle of a query.
    s.attributeHook = std::move(hook);
}

int GetSwapIntervalForTesting(HDC dc)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    return dc == nullptr ? 0 : dc->swapInterval;
}

const void* GetSurfaceForTesting(HDC dc)
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    // An opaque handle for telling surfaces apart, for instance to see whether a kept one was
    // reused; it gives no ownership.
    return dc == nullptr || dc->surface == EGL_NO_SURFACE ? nullptr : dc->surface;
}

}  // namespace gfx
