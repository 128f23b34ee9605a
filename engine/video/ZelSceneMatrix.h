// ZelSceneMatrix: the 4 x 4 float matrices of the OpenGL scene, column-major
// as OpenGL keeps them (element m[column * 4 + row]), and the CPU matrix
// stack that the OpenGL 2.0 drawing operations upload instead of using the
// fixed-function stack.
//
// The functions are pure and run on any thread; a stack belongs to one
// renderer and is used on its render thread only.
#ifndef ZEL_SCENE_MATRIX_H
#define ZEL_SCENE_MATRIX_H

#include "ZelTypes.h"

#define ZEL_SCENE_MATRIX_STACK_DEPTH 32

// r = a x b; r may be a or b.
void ZelSceneMatrixMultiply(float *r, const float *a, const float *b);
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
ZelBool ZelSceneMatrixStackPushMultiply(ZelSceneMatrixStack *stack, const float *matrix);
ZelBool ZelSceneMatrixStackPop(ZelSceneMatrixStack *stack);
static inline float *ZelSceneMatrixStackTop(ZelSceneMatrixStack *stack)
{
    return stack->levels[stack->index];
}

#endif  // ZEL_SCENE_MATRIX_H
