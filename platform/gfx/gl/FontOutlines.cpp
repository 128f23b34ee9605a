// wglUseFontOutlinesW from FreeType outlines: each glyph's contours, curves
// flattened into short segments, go through the GLU tessellator into a
// display list of triangles (or of line loops), in font units divided by
// the face's cell height (usWinAscent + usWinDescent), followed by a move
// of the pen by the advance.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <GL/gl.h>
#include <GL/glu.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "gdi/Font.h"
#include "gfx/Wgl.h"

namespace gfx {

// The window display context behind a GL device context (Wgl.cpp).
win::HDC DisplayContextOf(HDC dc);

namespace {

// Segments per curve: at the sizes text is shown, eight keep a curve's
// steps below a pixel.
constexpr int kCurveSteps = 8;

using Point = std::array<double, 3>;
using Contour = std::vector<Point>;

// Collects the contours of one glyph as FreeType walks its outline. Points are scaled as they are
// stored, but the last position stays in font units, because the curve callbacks combine it with
// control points that FreeType passes unscaled.
struct Outline
{
    std::vector<Contour> contours;
    double scale = 1.0;
    double lastX = 0.0, lastY = 0.0;

    // Appends to the newest contour, so one must exist; MoveTo, which FreeType calls first for
    // each contour, creates it.
    void Add(double x, double y)
    {
        contours.back().push_back({x * scale, y * scale, 0.0});
        lastX = x;
        lastY = y;
    }
};

// The previous contour needs no closing step, since GL_LINE_LOOP and the tessellator both join the
// last point to the first.
int MoveTo(const FT_Vector* to, void* user)
{
    auto* o = static_cast<Outline*>(user);
    o->contours.emplace_back();
    o->Add(to->x, to->y);
    return 0;
}

int LineTo(const FT_Vector* to, void* user)
{
    static_cast<Outline*>(user)->Add(to->x, to->y);
    return 0;
}

// Evaluates the quadratic Bézier curve at equal steps of t. The start is copied first because Add
// moves lastX and lastY. Step 0 is skipped, as that point is already stored, and the last step has
// t = 1 and lands exactly on the end point. For x from 0 by way of 100 to 200, step 4 gives 0.5 *
// 100 + 0.25 * 200 = 100.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user)
{
    auto* o = static_cast<Outline*>(user);
    const double x0 = o->lastX, y0 = o->lastY;
    for (int i = 1; i <= kCurveSteps; ++i) {
        const double t = static_cast<double>(i) / kCurveSteps, u = 1.0 - t;
        o->Add(u * u * x0 + 2 * u * t * control->x + t * t * to->x, u * u * y0 + 2 * u * t * control->y + t * t * to->y);
    }
    return 0;
}

// Same scheme as ConicTo, with the four cubic weights.
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto* o = static_cast<Outline*>(user);
    const double x0 = o->lastX, y0 = o->lastY;
    for (int i = 1; i <= kCurveSteps; ++i) {
        const double t = static_cast<double>(i) / kCurveSteps, u = 1.0 - t;
        o->Add(u * u * u * x0 + 3 * u * u * t * c1->x + 3 * u * t * t * c2->x + t * t * t * to->x,
               u * u * u * y0 + 3 * u * u * t * c1->y + 3 * u * t * t * c2->y + t * t * t * to->y);
    }
    return 0;
}

// Vertices the tessellator makes where contours cross; they must live
// until the polygon is finished.
thread_local std::deque<Point>* t_combined = nullptr;

// GLU keeps the returned address until the polygon ends. A deque does not move its elements on
// push_back; a vector could, and would leave GLU with dangling pointers. The blend weights are
// ignored because a vertex carries nothing but its position.
void GLAPIENTRY Combine(GLdouble coords[3], void*[4], GLfloat[4], void** out)
{
    t_combined->push_back({coords[0], coords[1], coords[2]});
    *out = t_combined->back().data();
}

void GLAPIENTRY Begin(GLenum type) { glBegin(type); }
void GLAPIENTRY Vertex(void* data) { glVertex3dv(static_cast<const GLdouble*>(data)); }
void GLAPIENTRY End() { glEnd(); }

// Compiles one glyph into the given list and, if asked, fills in its metrics in the same units.
// The outline is decomposed before glNewList, so a failure there leaves no list open.
bool BuildList(FT_Face face, uint32_t code, GLuint list, int format, double cell, GLYPHMETRICSFLOAT* metrics)
{
    // Without scaling, FreeType reports outline and metrics in font units, which is what dividing
    // by cell expects. A character the font lacks loads as the missing-glyph shape and is not an
    // error.
    if (FT_Load_Char(face, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return false;
    FT_GlyphSlot slot = face->glyph;
    Outline outline;
    outline.scale = 1.0 / cell;
    // A glyph without contours, such as a space, still gets a list, which then just moves the pen.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
        if (FT_Outline_Decompose(&slot->outline, &funcs, &outline) != 0)
            return false;
    }
    const double advance = slot->metrics.horiAdvance / cell;
    std::deque<Point> combined;
    glNewList(list, GL_COMPILE);
    if (format == WGL_FONT_LINES) {
        for (const Contour& c : outline.contours) {
            glBegin(GL_LINE_LOOP);
            for (const Point& p : c)
                glVertex3dv(p.data());
            glEnd();
        }
    } else if (!outline.contours.empty()) {
        GLUtesselator* tess = gluNewTess();
        if (tess == nullptr) {
            // The list is already open, so it must be closed before leaving.
            glEndList();
            return false;
        }
        // Combine has no user pointer and finds its storage here, so this must be set before GLU
        // runs. The deque is declared outside this block and outlives gluTessEndPolygon.
        t_combined = &combined;
        gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<void(GLAPIENTRY*)()>(&Begin));
        gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<void(GLAPIENTRY*)()>(&Vertex));
        gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<void(GLAPIENTRY*)()>(&End));
        gluTessCallback(tess, GLU_TESS_COMBINE, reinterpret_cast<void(GLAPIENTRY*)()>(&Combine));
        // TrueType fills by the non-zero rule.
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
        // All points have z = 0, so the normal is known and GLU need not work it out.
        gluTessNormal(tess, 0.0, 0.0, 1.0);
        gluTessBeginPolygon(tess, nullptr);
        for (Contour& c : outline.contours) {
            gluTessBeginContour(tess);
            // The first pointer is the position GLU reads, the second is the data it later passes
            // to Vertex. Contours must therefore not change until the polygon has ended.
            for (Point& p : c)
                gluTessVertex(tess, p.data(), p.data());
            gluTessEndContour(tess);
        }
        gluTessEndPolygon(tess);
        gluDeleteTess(tess);
        t_combined = nullptr;
    }
    // Part of the list, so calling lists in a row sets the glyphs side by side. An advance of 1024
    // in a cell of 2048 moves the pen by 0.5.
    glTranslated(advance, 0.0, 0.0);
    glEndList();
    if (metrics != nullptr) {
        metrics->gmfBlackBoxX = static_cast<float>(slot->metrics.width / cell);
        metrics->gmfBlackBoxY = static_cast<float>(slot->metrics.height / cell);
        metrics->gmfptGlyphOrigin = {static_cast<float>(slot->metrics.horiBearingX / cell),
                                     static_cast<float>(slot->metrics.horiBearingY / cell)};
        metrics->gmfCellIncX = static_cast<float>(advance);
        metrics->gmfCellIncY = 0.0f;
    }
    return true;
}

}  // namespace

// Builds lists listBase to listBase + count - 1 for consecutive character codes from the font
// selected in the window's context. The two unnamed floats are ignored. Work stops at the first
// glyph that fails; lists and metrics finished by then remain.
bool wglUseFontOutlinesW(HDC dc, uint32_t first, uint32_t count, uint32_t listBase, float, float, int format,
                         GLYPHMETRICSFLOAT* metrics)
{
    if (dc == nullptr || wglGetCurrentContext() == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    auto font = static_cast<gdi::HFONT>(win::GetCurrentObject(DisplayContextOf(dc), win::OBJ_FONT));
    if (font == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const std::string file = gdi::GetFontFileForTesting(font);
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    FT_Face face = nullptr;
    bool ok = FT_New_Face(library, file.c_str(), 0, &face) == 0;
    if (ok) {
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        // usWinDescent counts downwards as a positive number and is added, whereas the face's
        // descender is normally negative and is subtracted. A cell of zero or less would break the
        // division in BuildList, so the em size replaces it.
        double cell = os2 != nullptr ? os2->usWinAscent + os2->usWinDescent : face->ascender - face->descender;
        if (cell <= 0)
            cell = face->units_per_EM;
        for (uint32_t i = 0; i < count && ok; ++i)
            ok = BuildList(face, first + i, listBase + i, format, cell, metrics != nullptr ? &metrics[i] : nullptr);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    // One code covers both a font file that does not open and a glyph that fails; it is set after
    // the FreeType objects are released.
    if (!ok)
        SetLastError(ERROR_INVALID_DATA);
    return ok;
}

}  // namespace gfx
