// ZelOpenGlContext: the engine's WGL context for one window. It chooses a
// pixel format (through the WGL ARB extensions when the driver has them,
// else with the plain choice), creates the GL context, logs what the driver
// offers, loads the OpenGL 1.3 to 2.0 entry points by version, turns
// vertical sync on, and compiles and links shaders with their error logs.
// ZelOpenGlFont caches one engine font's characters as display lists of
// their outlines, per context.
//
// A context is current on at most one thread at a time: construction makes
// it current and releases it again; afterwards the scene's render thread
// (or the caller of a one-off render) makes it current. Font glyphs are
// built on the thread where the context is current.
#ifndef ZEL_OPENGL_CONTEXT_H
#define ZEL_OPENGL_CONTEXT_H

#include "ZelAllocator.h"
#include "ZelFont.h"
#include "ZelTypes.h"
#include "gfx/Gl.h"

typedef struct ZelOpenGlContextAttributes
{
    ZelUint8 doubleBuffer;
    ZelUint32 depthBits;    // 0: any
    ZelUint32 stencilBits;  // 0: any
    ZelUint8 useExtensions;
} ZelOpenGlContextAttributes;

// Loads the GL driver now rather than at the first context; false when
// there is none. See gfx::LoadDriver: whoever stops the scenes at exit
// loads it before registering that stop.
ZelBool ZelOpenGlContextLoadDriver(void);

// Double buffer on, depth and stencil any, extensions off.
ZelOpenGlContextAttributes *ZelOpenGlContextAttributesConstruct(ZelOpenGlContextAttributes *attributes);
void ZelOpenGlContextAttributesSetDepthBits(ZelOpenGlContextAttributes *attributes, ZelUint32 bits);
void ZelOpenGlContextAttributesSetStencilBits(ZelOpenGlContextAttributes *attributes, ZelUint32 bits);
void ZelOpenGlContextAttributesSetUseExtensions(ZelOpenGlContextAttributes *attributes, ZelBool on);

typedef struct ZelOpenGlContext
{
    void *window;         // the native window
    void *deviceContext;  // the window's device context
    void *glContext;
    ZelUint32 major, minor, release;
    ZelUint32 glslMajor, glslMinor, glslRelease;
    ZelUint32 samples;  // of the chosen format; 1 without the ARB choice
    ZelAllocator *allocator;

    // Version above 1.2.
    PFNGLACTIVETEXTUREPROC glActiveTexture;
    // Version above 1.4.
    PFNGLGENBUFFERSPROC glGenBuffers;
    PFNGLDELETEBUFFERSPROC glDeleteBuffers;
    PFNGLBINDBUFFERPROC glBindBuffer;
    PFNGLBUFFERDATAPROC glBufferData;
    PFNGLBUFFERSUBDATAPROC glBufferSubData;
    PFNGLGETBUFFERPARAMETERIVPROC glGetBufferParameteriv;
    PFNGLMAPBUFFERPROC glMapBuffer;
    PFNGLUNMAPBUFFERPROC glUnmapBuffer;
    // Major version 2 and above.
    PFNGLCREATESHADERPROC glCreateShader;
    PFNGLDELETESHADERPROC glDeleteShader;
    PFNGLSHADERSOURCEPROC glShaderSource;
    PFNGLCOMPILESHADERPROC glCompileShader;
    PFNGLGETSHADERIVPROC glGetShaderiv;
    PFNGLGETSHADERINFOLOGPROC glGetShaderInfoLog;
    PFNGLGETSHADERSOURCEPROC glGetShaderSource;
    PFNGLCREATEPROGRAMPROC glCreateProgram;
    PFNGLDELETEPROGRAMPROC glDeleteProgram;
    PFNGLATTACHSHADERPROC glAttachShader;
    PFNGLDETACHSHADERPROC glDetachShader;
    PFNGLLINKPROGRAMPROC glLinkProgram;
    PFNGLUSEPROGRAMPROC glUseProgram;
    PFNGLGETPROGRAMIVPROC glGetProgramiv;
    PFNGLGETPROGRAMINFOLOGPROC glGetProgramInfoLog;
    PFNGLBINDATTRIBLOCATIONPROC glBindAttribLocation;
    PFNGLVERTEXATTRIBPOINTERPROC glVertexAttribPointer;
    PFNGLENABLEVERTEXATTRIBARRAYPROC glEnableVertexAttribArray;
    PFNGLDISABLEVERTEXATTRIBARRAYPROC glDisableVertexAttribArray;
    PFNGLGETUNIFORMLOCATIONPROC glGetUniformLocation;
    PFNGLUNIFORM1IPROC glUniform1i;
    PFNGLUNIFORM2IPROC glUniform2i;
    PFNGLUNIFORM3IPROC glUniform3i;
    PFNGLUNIFORM4IPROC glUniform4i;
    PFNGLUNIFORM1FPROC glUniform1f;
    PFNGLUNIFORM2FPROC glUniform2f;
    PFNGLUNIFORM3FPROC glUniform3f;
    PFNGLUNIFORM4FPROC glUniform4f;
    PFNGLUNIFORM1IVPROC glUniform1iv;
    PFNGLUNIFORM2IVPROC glUniform2iv;
    PFNGLUNIFORM3IVPROC glUniform3iv;
    PFNGLUNIFORM4IVPROC glUniform4iv;
    PFNGLUNIFORM1FVPROC glUniform1fv;
    PFNGLUNIFORM2FVPROC glUniform2fv;
    PFNGLUNIFORM3FVPROC glUniform3fv;
    PFNGLUNIFORM4FVPROC glUniform4fv;
    PFNGLUNIFORMMATRIX2FVPROC glUniformMatrix2fv;
    PFNGLUNIFORMMATRIX3FVPROC glUniformMatrix3fv;
    PFNGLUNIFORMMATRIX4FVPROC glUniformMatrix4fv;
} ZelOpenGlContext;

// The context for the window *window; null (logged with the error number,
// nothing kept) when no pixel format fits or the context cannot be made.
ZelOpenGlContext *ZelOpenGlContextConstructEx(ZelOpenGlContext *context, void **window,
                                              const ZelOpenGlContextAttributes *attributes,
                                              ZelAllocator *allocator);
// Deletes the GL context and releases the device context.
void ZelOpenGlContextDestroy(ZelOpenGlContext *context);
ZelBool ZelOpenGlContextMakeCurrent(ZelOpenGlContext *context);
ZelBool ZelOpenGlContextRelease(ZelOpenGlContext *context);
// Copies the frame into the window (its main plane).
ZelBool ZelOpenGlContextSwap(ZelOpenGlContext *context);
// Makes the drawing surface the window's client size again when it
// changed; false when the new surface cannot be made. Current here.
ZelBool ZelOpenGlContextResize(ZelOpenGlContext *context);
// Turns vertical sync on (it is never switched off); false only when the
// driver has no extension string.
ZelBool ZelOpenGlContextSetVsync(ZelOpenGlContext *context, ZelBool on);
// Compiles a shader of the type from count source strings; false, with the
// driver's log at ERROR, when it does not compile.
ZelBool ZelOpenGlContextBuildShaderEx(ZelOpenGlContext *context, GLuint *shader, GLenum type,
                                      const char *const *sources, ZelUint32 count);
// Links; false, with the driver's log at ERROR, when it does not link.
ZelBool ZelOpenGlContextLinkProgramAndCheck(ZelOpenGlContext *context, GLuint program);
// True when the space-separated list holds the name as a whole word.
ZelBool ZelOpenGlContextHasExtension(const char *list, const char *name);

// One glyph of an outline font: the engine font's record of its box and
// advance (fractions of the cell height) and its display list.
typedef struct ZelOpenGlCharacter
{
    const ZelFontGlyph *metrics;
    GLuint displayList;
    GLuint vertexBuffer;  // unused with display lists
    ZelUint32 vertexCount;
} ZelOpenGlCharacter;

#define ZEL_OPENGL_FONT_PAGE_COUNT 512u
#define ZEL_OPENGL_FONT_PAGE_SIZE 128u

typedef struct ZelOpenGlFont
{
    ZelFontRef font;
    ZelOpenGlCharacter **pages[ZEL_OPENGL_FONT_PAGE_COUNT];
    ZelUint8 useDisplayLists;
    ZelOpenGlContext *context;
    ZelAllocator *allocator;
} ZelOpenGlFont;

// With null: the engine's default font. Null when there is none.
ZelOpenGlFont *ZelOpenGlFontConstruct(ZelOpenGlFont *font, ZelOpenGlContext *context, const ZelFontRef *source,
                                      ZelAllocator *allocator);
void ZelOpenGlFontDestruct(ZelOpenGlFont *font);
// The glyph of a UTF-16 unit, built on first use with the context current
// here; null when it cannot be built (tried again next time).
ZelOpenGlCharacter *ZelOpenGlFontGetCharacter(ZelOpenGlFont *font, ZelUint16 code);
void ZelOpenGlFontDrawGlyph(ZelOpenGlFont *font, const ZelOpenGlCharacter *glyph);
void ZelOpenGlFontDrawChar(ZelOpenGlFont *font, ZelUint16 code);
void ZelOpenGlFontDrawText8(ZelOpenGlFont *font, const char *text);
void ZelOpenGlFontDrawText16(ZelOpenGlFont *font, const ZelUint16 *text);

typedef struct ZelOpenGlTextExtents
{
    double penX, penY;
    double minX, minY, maxX, maxY;
    ZelUint8 empty;
} ZelOpenGlTextExtents;

void ZelOpenGlTextExtentsReset(ZelOpenGlTextExtents *box);
void ZelOpenGlTextExtentsExtendGlyph(ZelOpenGlTextExtents *box, const ZelOpenGlCharacter *glyph);
void ZelOpenGlTextExtentsExtendChar(ZelOpenGlTextExtents *box, ZelOpenGlFont *font, ZelUint16 code);
void ZelOpenGlTextExtentsExtendText8(ZelOpenGlTextExtents *box, ZelOpenGlFont *font, const char *text);
void ZelOpenGlTextExtentsExtendText16(ZelOpenGlTextExtents *box, ZelOpenGlFont *font, const ZelUint16 *text);

#endif  // ZEL_OPENGL_CONTEXT_H
