/*
 * Creates an OpenGL context on an existing window through WGL and offers helpers to use it.
 * Construction picks a pixel format, by extension queries on a throwaway window or by the plain
 * Windows call, then sets it, creates the context, reads its version and loads the entry points
 * that version allows. The version has to be known before loading, and the shader helpers depend
 * on the loaded pointers and the stored allocator. Construction and vsync setup leave no context
 * current, so a thread must make the context current before it draws or builds shaders.
 */
#include "ZelOpenGlContext.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZelLog.h"
#include "ZelUi.h"
#include "ZelWindow.h"
#include "gfx/Wgl.h"

#define GL_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelUiGetLogCategory(), __VA_ARGS__)

static inline gfx::HDC DcOf(const ZelOpenGlContext *context)
{
    return (gfx::HDC)context->deviceContext;
}

static inline gfx::HGLRC RcOf(const ZelOpenGlContext *context)
{
    return (gfx::HGLRC)context->glContext;
}

ZelBool ZelOpenGlContextLoadDriver(void)
{
    return gfx::LoadDriver() ? ZEL_TRUE : ZEL_FALSE;
}

// Zero depth or stencil bits mean no demand: the extension path then leaves that attribute out of
// its list. With useExtensions at 0, construction goes straight to the plain ChoosePixelFormat
// call.
ZelOpenGlContextAttributes *ZelOpenGlContextAttributesConstruct(ZelOpenGlContextAttributes *attributes)
{
    attributes->doubleBuffer = 1;
    attributes->depthBits = 0;
    attributes->stencilBits = 0;
    attributes->useExtensions = 0;
    return attributes;
}

// FillDescriptor narrows this to a byte, so bits must stay below 256; the same holds for the
// stencil bits.
void ZelOpenGlContextAttributesSetDepthBits(ZelOpenGlContextAttributes *attributes, ZelUint32 bits)
{
    attributes->depthBits = bits;
}

void ZelOpenGlContextAttributesSetStencilBits(ZelOpenGlContextAttributes *attributes, ZelUint32 bits)
{
    attributes->stencilBits = bits;
}

void ZelOpenGlContextAttributesSetUseExtensions(ZelOpenGlContextAttributes *attributes, ZelBool on)
{
    attributes->useExtensions = on ? 1 : 0;
}

// Matches whole space-separated words. In "WGL_ARB_pixel_format_float WGL_ARB_pixel_format" a
// search for the shorter name rejects the first hit, which is followed by an underscore, and
// accepts the second. A null list gives false, so callers can pass a driver's answer on without
// testing it.
ZelBool ZelOpenGlContextHasExtension(const char *list, const char *name)
{
    if (list == NULL || name == NULL || *name == '\0')
        return ZEL_FALSE;
    const size_t length = strlen(name);
    // Skipping the full length of a rejected hit loses nothing, because a new word can start only
    // after a space and an extension name contains none.
    for (const char *p = list; (p = strstr(p, name)) != NULL; p += length) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == ' ' || p[length] == '\0';
        if (startsWord && endsWord)
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

// Describes the wanted format for ChoosePixelFormat, which returns the closest match rather than
// an exact one. Clearing the structure first leaves the fields not set here at zero.
static void FillDescriptor(gfx::PIXELFORMATDESCRIPTOR *pfd, const ZelOpenGlContextAttributes *attributes)
{
    memset(pfd, 0, sizeof *pfd);
    pfd->nSize = sizeof *pfd;
    pfd->nVersion = 1;
    pfd->dwFlags = gfx::PFD_DRAW_TO_WINDOW | gfx::PFD_SUPPORT_OPENGL |
                   (attributes->doubleBuffer ? gfx::PFD_DOUBLEBUFFER : 0u);
    pfd->iPixelType = gfx::PFD_TYPE_RGBA;
    pfd->cColorBits = 32;
    pfd->cDepthBits = (ZelUint8)attributes->depthBits;
    pfd->cStencilBits = (ZelUint8)attributes->stencilBits;
}

// The sample count's rank: four samples first, then three, two, five, six,
// seven, eight, one and none.
static int SampleScore(int samples)
{
    // Indexed by sample count, larger is better: 4 samples score 8, 2 score 6 and 8 score 2.
    // Counts above 8 fall below zero, so 16 samples score 8 - 16 = -8 and rank behind no
    // multisampling at all.
    static const int table[9] = {0, 1, 6, 7, 8, 5, 4, 3, 2};
    return samples >= 0 && samples <= 8 ? table[samples] : 8 - samples;
}

// Picks a pixel format index with the WGL extensions. Their functions can be fetched only while a
// context is current, and a window's pixel format can be set only once, so a dummy window takes
// the trial format and the real one stays untouched. The outputs are written on success alone;
// after false the caller falls back to ChoosePixelFormat.
static ZelBool ChooseWithExtensions(const ZelOpenGlContextAttributes *attributes, int *format, ZelUint32 *samples,
                                    ZelAllocator *allocator)
{
    ZelWindow dummy;
    if (ZelWindowConstruct(&dummy, "Dummy", 300, 300, NULL, NULL, allocator) == NULL)
        return ZEL_FALSE;
    win::HWND hwnd = (win::HWND)dummy.hwnd;
    gfx::HDC dc = gfx::GetDC(hwnd);
    gfx::HGLRC rc = NULL;
    int *formats = NULL;
    ZelUint32 formatBytes = 0;
    ZelBool ok = ZEL_FALSE;
    // Runs once. A break from any step leads to the shared cleanup below, which tests what was
    // acquired; ok turns true only as the last step.
    do {
        if (dc == NULL)
            break;
        gfx::PIXELFORMATDESCRIPTOR pfd;
        FillDescriptor(&pfd, attributes);
        const int plain = gfx::ChoosePixelFormat(dc, &pfd);
        if (plain == 0 || !gfx::SetPixelFormat(dc, plain, &pfd))
            break;
        rc = gfx::wglCreateContext(dc);
        if (rc == NULL || !gfx::wglMakeCurrent(dc, rc))
            break;
        auto getExtensions = (gfx::PFNWGLGETEXTENSIONSSTRINGARBPROC)gfx::wglGetProcAddress("wglGetExtensionsStringARB");
        if (getExtensions == NULL)
            break;
        const char *extensions = getExtensions(dc);
        if (!ZelOpenGlContextHasExtension(extensions, "WGL_ARB_pixel_format"))
            break;
        auto choose = (gfx::PFNWGLCHOOSEPIXELFORMATARBPROC)gfx::wglGetProcAddress("wglChoosePixelFormatARB");
        auto query = (gfx::PFNWGLGETPIXELFORMATATTRIBIVARBPROC)gfx::wglGetProcAddress("wglGetPixelFormatAttribivARB");
        if (choose == NULL || query == NULL)
            break;
        // For this attribute WGL ignores the pixel format index, hence the 0 passed below. The
        // total sizes the array so that it can hold every possible match.
        const int numberQuery = gfx::WGL_NUMBER_PIXEL_FORMATS_ARB;
        int total = 0;
        if (!query(dc, 0, 0, 1, &numberQuery, &total) || total <= 0)
            break;
        formatBytes = (ZelUint32)total * sizeof(int);
        formats = (int *)ZelAllocatorAllocate(allocator, formatBytes);
        if (formats == NULL)
            break;
        GL_LOG(ZEL_LOG_LEVEL_DEBUG, "Pixel formats found: %d", total);
        // Holds attribute and value pairs closed by a 0. Four fixed pairs, three optional pairs
        // and the terminator use at most 15 of the 20 entries, which leaves room for two more
        // pairs.
        int required[20];
        int n = 0;
        required[n++] = gfx::WGL_DRAW_TO_WINDOW_ARB;
        required[n++] = 1;
        required[n++] = gfx::WGL_SUPPORT_OPENGL_ARB;
        required[n++] = 1;
        required[n++] = gfx::WGL_PIXEL_TYPE_ARB;
        required[n++] = gfx::WGL_TYPE_RGBA_ARB;
        required[n++] = gfx::WGL_ACCELERATION_ARB;
        required[n++] = gfx::WGL_FULL_ACCELERATION_ARB;
        if (attributes->doubleBuffer) {
            required[n++] = gfx::WGL_DOUBLE_BUFFER_ARB;
            required[n++] = 1;
        }
        // WGL treats depth and stencil bits as minimums, so a request for 16 can also return
        // formats with 24; the ranking below then prefers the deeper one.
        if (attributes->depthBits != 0) {
            required[n++] = gfx::WGL_DEPTH_BITS_ARB;
            required[n++] = (int)attributes->depthBits;
        }
        if (attributes->stencilBits != 0) {
            required[n++] = gfx::WGL_STENCIL_BITS_ARB;
            required[n++] = (int)attributes->stencilBits;
        }
        required[n++] = 0;
        ZelUint32 matching = 0;
        if (!choose(dc, required, NULL, (ZelUint32)total, formats, &matching))
            break;
        GL_LOG(ZEL_LOG_LEVEL_DEBUG, "Matching pixel formats: %d", (int)matching);
        if (matching == 0)
            break;
        // The samples attribute may be queried only with this extension. Its presence shifts the
        // results: depth is values[1] with it and values[0] without it.
        const ZelBool multisample = ZelOpenGlContextHasExtension(extensions, "WGL_ARB_multisample");
        int queries[3];
        int q = 0;
        if (multisample)
            queries[q++] = gfx::WGL_SAMPLES_ARB;
        queries[q++] = gfx::WGL_DEPTH_BITS_ARB;
        queries[q++] = gfx::WGL_STENCIL_BITS_ARB;
        // Pixel format indices start at 1, so a best of 0 means none chosen yet.
        int best = 0, bestKey[3] = {0, 0, 0}, bestSamples = 1;
        ZelBool failed = ZEL_FALSE;
        for (ZelUint32 i = 0; i < matching; ++i) {
            int values[3] = {0, 0, 0};
            // One failed query gives up the whole selection. The flag is needed because this break
            // leaves just the inner loop.
            if (!query(dc, formats[i], 0, (ZelUint32)q, queries, values)) {
                failed = ZEL_TRUE;
                break;
            }
            int key[3];
            int formatSamples = 1;
            if (multisample) {
                formatSamples = values[0];
                key[0] = SampleScore(values[0]);
                key[1] = values[1];
                key[2] = values[2];
                GL_LOG(ZEL_LOG_LEVEL_DEBUG, "Pixel format %d: Samples = %d. Depth bits = %d. Stencil bits = %d.",
                       formats[i], values[0], values[1], values[2]);
            } else {
                key[0] = 0;
                key[1] = values[0];
                key[2] = values[1];
                GL_LOG(ZEL_LOG_LEVEL_DEBUG, "Pixel format %d: Depth bits = %d. Stencil bits = %d.", formats[i],
                       values[0], values[1]);
            }
            // Compares sample score first, then depth, then stencil. A key of {8, 16, 0} beats {6,
            // 24, 8}, because four samples outrank two whatever the depth.
            const bool greater = key[0] != bestKey[0]   ? key[0] > bestKey[0]
                                 : key[1] != bestKey[1] ? key[1] > bestKey[1]
                                                        : key[2] > bestKey[2];
            // The first format is taken whatever its key, since a score can be negative and would
            // lose to the zeroed bestKey. On a tie the earlier format stays.
            if (best == 0 || greater) {
                best = formats[i];
                memcpy(bestKey, key, sizeof key);
                bestSamples = formatSamples;
            }
        }
        if (failed)
            break;
        GL_LOG(ZEL_LOG_LEVEL_DEBUG, "Selected pixel format %d.", best);
        *format = best;
        *samples = (ZelUint32)bestSamples;
        ok = ZEL_TRUE;
    } while (0);
    if (formats != NULL)
        ZelAllocatorDeallocate(allocator, formats, formatBytes);
    // The context is detached before it is deleted, and the device context is released while its
    // window still exists. Detaching also leaves the calling thread without a current context.
    if (rc != NULL) {
        gfx::wglMakeCurrent(NULL, NULL);
        gfx::wglDeleteContext(rc);
    }
    if (dc != NULL)
        gfx::ReleaseDC(hwnd, dc);
    ZelWindowDestruct(&dummy);
    return ok;
}

// Reads up to three numbers separated by dots and stops at the first one not followed by a dot,
// leaving the rest 0. "3.3.12 Compatibility" gives 3, 3, 12 and "4.60 text" gives 4, 60, 0. Null
// text gives all zeros.
static void ParseVersion(const char *text, ZelUint32 *major, ZelUint32 *minor, ZelUint32 *release)
{
    *major = *minor = *release = 0;
    if (text == NULL)
        return;
    char *end = NULL;
    *major = (ZelUint32)strtoul(text, &end, 10);
    if (end == NULL || *end != '.')
        return;
    *minor = (ZelUint32)strtoul(end + 1, &end, 10);
    if (end == NULL || *end != '.')
        return;
    *release = (ZelUint32)strtoul(end + 1, &end, 10);
}

// Expects the context to be current and detaches it at the end. The version numbers stored here
// decide what LoadEntryPoints fetches.
static void ZelOpenGlContextIdentify_(ZelOpenGlContext *context)
{
    const char *version = (const char *)glGetString(GL_VERSION);
    ParseVersion(version, &context->major, &context->minor, &context->release);
    const char *glsl = NULL;
    context->glslMajor = context->glslMinor = context->glslRelease = 0;
    // The shading language string exists from OpenGL 2.0 on; asking an older context would raise a
    // GL error.
    if (context->major >= 2) {
        glsl = (const char *)glGetString(GL_SHADING_LANGUAGE_VERSION);
        if (glsl != NULL)
            ParseVersion(glsl, &context->glslMajor, &context->glslMinor, &context->glslRelease);
    }
    // The queries below serve the log alone, so they are skipped when info messages are off.
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, ZelUiGetLogCategory())) {
        GL_LOG(ZEL_LOG_LEVEL_INFO, "Created OpenGL context:");
        GL_LOG(ZEL_LOG_LEVEL_INFO, "Vendor: %s", (const char *)glGetString(GL_VENDOR));
        GL_LOG(ZEL_LOG_LEVEL_INFO, "Renderer: %s", (const char *)glGetString(GL_RENDERER));
        GL_LOG(ZEL_LOG_LEVEL_INFO, "Version: %s", version != NULL ? version : "");
        if (glsl != NULL)
            GL_LOG(ZEL_LOG_LEVEL_INFO, "Shading Language Version: %s", glsl);
        GL_LOG(ZEL_LOG_LEVEL_INFO, "Extensions:");
        const char *extensions = (const char *)glGetString(GL_EXTENSIONS);
        // Unformatted: the list is longer than a formatted message may be.
        ZelLog(ZEL_LOG_LEVEL_INFO, ZelUiGetLogCategory(), __FILE__, __LINE__, __func__,
               extensions != NULL ? extensions : "");
        GLboolean doubleBuffered = GL_FALSE;
        glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
        GL_LOG(ZEL_LOG_LEVEL_INFO, "%s buffered", doubleBuffered ? "Double" : "Single");
        GLint red = 0, green = 0, blue = 0, depth = 0, stencil = 0;
        glGetIntegerv(GL_RED_BITS, &red);
        glGetIntegerv(GL_GREEN_BITS, &green);
        glGetIntegerv(GL_BLUE_BITS, &blue);
        glGetIntegerv(GL_DEPTH_BITS, &depth);
        glGetIntegerv(GL_STENCIL_BITS, &stencil);
        GL_LOG(ZEL_LOG_LEVEL_INFO, "Color bits: Red = %d, Green = %d, Blue = %d", red, green, blue);
        GL_LOG(ZEL_LOG_LEVEL_INFO, "Depth bits = %d, Stencil bits = %d", depth, stencil);
        // GL_SAMPLES arrived with OpenGL 1.3, so older contexts are not asked for it.
        if (context->major > 1 || (context->major == 1 && context->minor > 2)) {
            GLint samples = 0;
            glGetIntegerv(GL_SAMPLES, &samples);
            GL_LOG(ZEL_LOG_LEVEL_INFO, "Samples = %u", (unsigned)samples);
        }
    }
    gfx::wglMakeCurrent(NULL, NULL);
}

// Stores a function's address in the context member of the same name, with decltype supplying the
// pointer type. It needs a current context, and a function the driver lacks leaves the member
// null.
#define LOAD(name) context->name = (decltype(context->name))gfx::wglGetProcAddress(#name)

// Loads functions by version, coded as major x 100 + minor: 1.5 becomes 105 and 2.1 becomes 201. A
// 1.4 context gets glActiveTexture alone, 1.5 adds the buffer functions and 2.0 the shader
// functions. Members not reached stay null from the clearing in the constructor, so check the
// version before calling through them.
static void LoadEntryPoints(ZelOpenGlContext *context)
{
    const ZelUint32 v = context->major * 100 + context->minor;
    if (v <= 102)
        return;
    if (!gfx::wglMakeCurrent(DcOf(context), RcOf(context)))
        return;
    LOAD(glActiveTexture);
    if (v > 104) {
        LOAD(glGenBuffers);
        LOAD(glDeleteBuffers);
        LOAD(glBindBuffer);
        LOAD(glBufferData);
        LOAD(glBufferSubData);
        LOAD(glGetBufferParameteriv);
        LOAD(glMapBuffer);
        LOAD(glUnmapBuffer);
    }
    if (context->major >= 2) {
        LOAD(glCreateShader);
        LOAD(glDeleteShader);
        LOAD(glShaderSource);
        LOAD(glCompileShader);
        LOAD(glGetShaderiv);
        LOAD(glGetShaderInfoLog);
        LOAD(glGetShaderSource);
        LOAD(glCreateProgram);
        LOAD(glDeleteProgram);
        LOAD(glAttachShader);
        LOAD(glDetachShader);
        LOAD(glLinkProgram);
        LOAD(glUseProgram);
        LOAD(glGetProgramiv);
        LOAD(glGetProgramInfoLog);
        LOAD(glBindAttribLocation);
        LOAD(glVertexAttribPointer);
        LOAD(glEnableVertexAttribArray);
        LOAD(glDisableVertexAttribArray);
        LOAD(glGetUniformLocation);
        LOAD(glUniform1i);
        LOAD(glUniform2i);
        LOAD(glUniform3i);
        LOAD(glUniform4i);
        LOAD(glUniform1f);
        LOAD(glUniform2f);
        LOAD(glUniform3f);
        LOAD(glUniform4f);
        LOAD(glUniform1iv);
        LOAD(glUniform2iv);
        LOAD(glUniform3iv);
        LOAD(glUniform4iv);
        LOAD(glUniform1fv);
        LOAD(glUniform2fv);
        LOAD(glUniform3fv);
        LOAD(glUniform4fv);
        LOAD(glUniformMatrix2fv);
        LOAD(glUniformMatrix3fv);
        LOAD(glUniformMatrix4fv);
    }
    gfx::wglMakeCurrent(NULL, NULL);
}

#undef LOAD

// Builds the context on the window that the pointer refers to, without taking the window over.
// Failure to get a device context, a format or a rendering context returns null; trouble with
// identification, entry points or vsync does not.
ZelOpenGlContext *ZelOpenGlContextConstructEx(ZelOpenGlContext *context, void **window,
                                              const ZelOpenGlContextAttributes *attributes,
                                              ZelAllocator *allocator)
{
    memset(context, 0, sizeof *context);
    context->window = window != NULL ? *window : NULL;
    win::HWND hwnd = (win::HWND)context->window;
    gfx::HDC dc = gfx::GetDC(hwnd);
    if (dc == NULL) {
        GL_LOG(ZEL_LOG_LEVEL_ERROR, "ChoosePixelFormat: error %d", (int)gfx::GetLastError());
        return NULL;
    }
    context->deviceContext = dc;
    int format = 0;
    ZelUint32 samples = 1;
    // The extension search runs only on request, and its failure is not fatal: the plain call then
    // chooses a format, which is recorded as having one sample.
    if (!attributes->useExtensions || !ChooseWithExtensions(attributes, &format, &samples, allocator)) {
        gfx::PIXELFORMATDESCRIPTOR pfd;
        FillDescriptor(&pfd, attributes);
        format = gfx::ChoosePixelFormat(dc, &pfd);
        samples = 1;
    }
    if (format == 0) {
        GL_LOG(ZEL_LOG_LEVEL_ERROR, "ChoosePixelFormat: error %d", (int)gfx::GetLastError());
        gfx::ReleaseDC(hwnd, dc);
        return NULL;
    }
    gfx::PIXELFORMATDESCRIPTOR pfd;
    // SetPixelFormat wants a descriptor along with the index, and the extension path yields just
    // an index, so the descriptor is read back from the chosen format for both paths.
    gfx::DescribePixelFormat(dc, format, sizeof pfd, &pfd);
    gfx::HGLRC rc = NULL;
    // A failure here leaves rc null and shares the error exit of a failed context creation.
    if (gfx::SetPixelFormat(dc, format, &pfd))
        rc = gfx::wglCreateContext(dc);
    if (rc == NULL) {
        GL_LOG(ZEL_LOG_LEVEL_ERROR, "wglCreateContext: error %d", (int)gfx::GetLastError());
        gfx::ReleaseDC(hwnd, dc);
        return NULL;
    }
    context->glContext = rc;
    context->samples = samples;
    // If the context cannot be made current, the version stays 0.0 and LoadEntryPoints returns
    // without loading anything.
    if (gfx::wglMakeCurrent(dc, rc))
        ZelOpenGlContextIdentify_(context);
    LoadEntryPoints(context);
    ZelOpenGlContextSetVsync(context, ZEL_TRUE);
    context->allocator = allocator;
    return context;
}

// Deletes the rendering context before releasing the device context it was made on. Clearing both
// handles makes a second call do nothing. The context must not be current on another thread, since
// wglDeleteContext fails then.
void ZelOpenGlContextDestroy(ZelOpenGlContext *context)
{
    if (context->glContext != NULL)
        gfx::wglDeleteContext(RcOf(context));
    if (context->deviceContext != NULL)
        gfx::ReleaseDC((win::HWND)context->window, DcOf(context));
    context->glContext = NULL;
    context->deviceContext = NULL;
}

ZelBool ZelOpenGlContextMakeCurrent(ZelOpenGlContext *context)
{
    return gfx::wglMakeCurrent(DcOf(context), RcOf(context)) ? ZEL_TRUE : ZEL_FALSE;
}

// Detaches whatever context is current on the calling thread; the argument plays no part.
ZelBool ZelOpenGlContextRelease(ZelOpenGlContext *)
{
    return gfx::wglMakeCurrent(NULL, NULL) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelOpenGlContextSwap(ZelOpenGlContext *context)
{
    return gfx::wglSwapLayerBuffers(DcOf(context), gfx::WGL_SWAP_MAIN_PLANE) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelOpenGlContextResize(ZelOpenGlContext *context)
{
    return gfx::ResizeWindowSurface(DcOf(context)) ? ZEL_TRUE : ZEL_FALSE;
}

// Makes the context current itself, because WGL looks up functions and applies the swap interval
// through the current context, and detaches it on both exits. A caller that was drawing must make
// it current again. False means that the extension list is unavailable; true does not prove that
// vsync took effect, as that result goes to the log alone.
ZelBool ZelOpenGlContextSetVsync(ZelOpenGlContext *context, ZelBool on)
{
    gfx::wglMakeCurrent(DcOf(context), RcOf(context));
    auto getExtensions = (gfx::PFNWGLGETEXTENSIONSSTRINGARBPROC)gfx::wglGetProcAddress("wglGetExtensionsStringARB");
    if (getExtensions == NULL) {
        gfx::wglMakeCurrent(NULL, NULL);
        return ZEL_FALSE;
    }
    if (ZelOpenGlContextHasExtension(getExtensions(DcOf(context)), "WGL_EXT_swap_control") && on) {
        auto setInterval = (gfx::PFNWGLSWAPINTERVALEXTPROC)gfx::wglGetProcAddress("wglSwapIntervalEXT");
        auto getInterval = (gfx::PFNWGLGETSWAPINTERVALEXTPROC)gfx::wglGetProcAddress("wglGetSwapIntervalEXT");
        if (setInterval != NULL) {
            setInterval(1);
            // The interval is read back because the driver may not honour the request. Without a
            // getter the result cannot be confirmed, so the warning is logged.
            if (getInterval != NULL && getInterval() == 1)
                GL_LOG(ZEL_LOG_LEVEL_DEBUG, "Turning On Vsync");
            else
                GL_LOG(ZEL_LOG_LEVEL_WARNING, "Unable to turn On Vsync");
        }
    }
    gfx::wglMakeCurrent(NULL, NULL);
    return ZEL_TRUE;
}

// Needs this context current and its 2.0 entry points loaded. The null lengths argument means that
// each source piece must end with a zero byte. On a compile error the shader object still exists
// in *shader, and deleting it is left to the caller.
ZelBool ZelOpenGlContextBuildShaderEx(ZelOpenGlContext *context, GLuint *shader, GLenum type,
                                      const char *const *sources, ZelUint32 count)
{
    *shader = context->glCreateShader(type);
    context->glShaderSource(*shader, (GLsizei)count, sources, NULL);
    context->glCompileShader(*shader);
    GLint status = GL_FALSE;
    context->glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
    if (status)
        return ZEL_TRUE;
    GLint length = 0;
    context->glGetShaderiv(*shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating zero, so the buffer fits the log exactly. No log
    // and a failed allocation both lead to the message without details.
    char *log = length > 0 ? (char *)ZelAllocatorAllocate(context->allocator, (ZelUint32)length) : NULL;
    if (log != NULL) {
        context->glGetShaderInfoLog(*shader, length, NULL, log);
        GL_LOG(ZEL_LOG_LEVEL_ERROR, "Error loading shader: %s", log);
        ZelAllocatorDeallocate(context->allocator, log, (ZelUint32)length);
    } else {
        GL_LOG(ZEL_LOG_LEVEL_ERROR, "Error loading shader: %s", "");
    }
    return ZEL_FALSE;
}

// Attach the shaders and bind attribute locations before this call, since bindings take effect at
// the next link. The program is not deleted when linking fails.
ZelBool ZelOpenGlContextLinkProgramAndCheck(ZelOpenGlContext *context, GLuint program)
{
    context->glLinkProgram(program);
    GLint status = GL_FALSE;
    context->glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status)
        return ZEL_TRUE;
    GLint length = 0;
    context->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    char *log = length > 0 ? (char *)ZelAllocatorAllocate(context->allocator, (ZelUint32)length) : NULL;
    if (log != NULL) {
        context->glGetProgramInfoLog(program, length, NULL, log);
        GL_LOG(ZEL_LOG_LEVEL_ERROR, "Error linking program: %s", log);
        ZelAllocatorDeallocate(context->allocator, log, (ZelUint32)length);
    } else {
        GL_LOG(ZEL_LOG_LEVEL_ERROR, "Error linking program. No log available");
    }
    return ZEL_FALSE;
}
