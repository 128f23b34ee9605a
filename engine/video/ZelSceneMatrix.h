// ZelSceneMatrix: the 4 x 4 float matrices of the OpenGL scene, column-major
// as OpenGL keeps them (element m[column * 4 + row]), and the CPU matrix
// stack that the OpenGL 2.0 drawing operations upload instead of using the
// fixed-function stack.
//
// The functions are pure and run on any thread; a stack belongs to one
// renderer and is used on its render thread only.
#ifndef ZEL_SCENE_MATRIX_H
#define ZEL_SCENE_MATRIX_H

#include <string.h>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "ZelTypes.h"

#define ZEL_SCENE_MATRIX_STACK_DEPTH 32

// r = a x b; r may be a or b. Inline, as the stack's push is: a renderer
// multiplies per drawing operation, and a call costs as much as the product.
static inline void ZelSceneMatrixMultiply(float *r, const float *a, const float *b)
{
#if defined(__SSE2__)
    // Column c of the product is a's columns weighted by b's column c; all
    // of a and b are read before r is written, so r may alias either.
    const __m128 a0 = _mm_loadu_ps(a), a1 = _mm_loadu_ps(a + 4), a2 = _mm_loadu_ps(a + 8), a3 = _mm_loadu_ps(a + 12);
    __m128 out[4];
    // b's column is read whole and its elements spread by shuffles: four
    // loads instead of sixteen.
    for (int c = 0; c < 4; ++c) {
        const __m128 bc = _mm_loadu_ps(b + c * 4);
        out[c] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, _mm_shuffle_ps(bc, bc, 0x00)),
                                       _mm_mul_ps(a1, _mm_shuffle_ps(bc, bc, 0x55))),
                            _mm_add_ps(_mm_mul_ps(a2, _mm_shuffle_ps(bc, bc, 0xaa)),
                                       _mm_mul_ps(a3, _mm_shuffle_ps(bc, bc, 0xff))));
    }
    for (int c = 0; c < 4; ++c)
        _mm_storeu_ps(r + c * 4, out[c]);
#else
    float out[16];
    for (int c = 0; c < 4; ++c) {
        const float b0 = b[c * 4 + 0], b1 = b[c * 4 + 1], b2 = b[c * 4 + 2], b3 = b[c * 4 + 3];
        for (int row = 0; row < 4; ++row)
            out[c * 4 + row] = a[row] * b0 + a[4 + row] * b1 + a[8 + row] * b2 + a[12 + row] * b3;
    }
    memcpy(r, out, sizeof out);
#endif
}
// The point (x, y, z, 1) through m, divided by the resulting w.
void ZelSceneMatrixTransformPoint(const float *m, const float *in, float *out);

void ZelSceneMatrixIdentity(float *m);
void ZelSceneMatrixTranslation(float *m, double x, double y, double z);
void ZelSceneMatrixScaling(float *m, double x, double y, double z);
// The matrices glOrtho and glFrustum multiply by.
void ZelSceneMatrixOrthographic(float *m, double left, double right, double bottom, double top, double near,
                                double far);
void ZelSceneMatrixFrustum(float *m, double left, double right, double bottom, double top, double near,
                           double far);
// m = m x translation, m = m x scale.
void ZelSceneMatrixTranslate(float *m, double x, double y, double z);
void ZelSceneMatrixScale(float *m, double x, double y, double z);
// Inverts in place by Gauss-Jordan elimination; no singularity test, so a
// singular matrix gives meaningless entries.
void ZelSceneMatrixInvert(float *m);
// The right-handed rotation by degrees about the axis (normalised here).
void ZelSceneMatrixRotation(float *m, double degrees, double x, double y, double z);
// The view matrix of an eye at `eye` looking at `centre` with `up` up: the
// eye moves to the origin looking down -z.
void ZelSceneMatrixLookAt(float *m, const float *eye, const float *centre, const float *up);
// The 2D similarity (rotation, uniform scale, translation) that maps the
// segment (a, b) -> (c, d) onto (e, f) -> (g, h). A zero-length first
// segment divides by zero.
void ZelSceneMatrixSimilarity(float *m, double a, double b, double c, double d, double e, double f, double g,
                              double h);

// The OpenGL 2.0 renderer's matrix stack: level 0 holds the projection,
// every other level projection x model.
typedef struct ZelSceneMatrixStack
{
    float levels[ZEL_SCENE_MATRIX_STACK_DEPTH][16];
    ZelInt32 index;
} ZelSceneMatrixStack;

// Each returns false, logging at ERROR, and leaves the stack as it was when
// the push would go past the last level or the pop below level 0.
ZelBool ZelSceneMatrixStackPush(ZelSceneMatrixStack *stack);
// The failure paths of the inline operations below, kept out of line so that
// the operations stay small: each logs and returns false.
ZelBool ZelSceneMatrixStackOverflow(const ZelSceneMatrixStack *stack);
ZelBool ZelSceneMatrixStackUnderflow(void);
static inline ZelBool ZelSceneMatrixStackPushMultiply(ZelSceneMatrixStack *stack, const float *matrix)
{
    // The level is read once: the vector stores may alias anything, so a
    // second read of the index would go back to memory.
    const ZelInt32 at = stack->index;
    if (at + 1 >= ZEL_SCENE_MATRIX_STACK_DEPTH)
        return ZelSceneMatrixStackOverflow(stack);
    ZelSceneMatrixMultiply(stack->levels[at + 1], stack->levels[at], matrix);
    stack->index = at + 1;
    return ZEL_TRUE;
}
static inline ZelBool ZelSceneMatrixStackPop(ZelSceneMatrixStack *stack)
{
    if (stack->index <= 0)
        return ZelSceneMatrixStackUnderflow();
    stack->index -= 1;
    return ZEL_TRUE;
}
static inline float *ZelSceneMatrixStackTop(ZelSceneMatrixStack *stack)
{
    return stack->levels[stack->index];
}

#endif  // ZEL_SCENE_MATRIX_H
