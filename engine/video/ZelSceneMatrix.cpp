#include "ZelSceneMatrix.h"

#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "ZelLog.h"
#include "ZelUi.h"

#define AT(m, row, column) (m)[(column) * 4 + (row)]

void ZelSceneMatrixTransformPoint(const float *m, const float *in, float *out)
{
    const float x = in[0], y = in[1], z = in[2];
    const float w = m[3] * x + m[7] * y + m[11] * z + m[15];
    out[0] = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w;
    out[1] = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
    out[2] = (m[2] * x + m[6] * y + m[10] * z + m[14]) / w;
}

void ZelSceneMatrixIdentity(float *m)
{
    memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void ZelSceneMatrixTranslation(float *m, double x, double y, double z)
{
    ZelSceneMatrixIdentity(m);
    m[12] = (float)x;
    m[13] = (float)y;
    m[14] = (float)z;
}

void ZelSceneMatrixScaling(float *m, double x, double y, double z)
{
    memset(m, 0, 16 * sizeof(float));
    m[0] = (float)x;
    m[5] = (float)y;
    m[10] = (float)z;
    m[15] = 1.0f;
}

void ZelSceneMatrixOrthographic(float *m, double left, double right, double bottom, double top, double near,
                                double far)
{
    const float l = (float)left, r = (float)right, b = (float)bottom, t = (float)top, n = (float)near,
                f = (float)far;
    const float rl = 1.0f / (r - l), tb = 1.0f / (t - b), fn = 1.0f / (f - n);
    // Stored entry by entry: building the matrix on the stack and copying
    // it stalls on store forwarding.
    m[0] = 2.0f * rl;
    m[1] = m[2] = m[3] = m[4] = 0.0f;
    m[5] = 2.0f * tb;
    m[6] = m[7] = m[8] = m[9] = 0.0f;
    m[10] = -2.0f * fn;
    m[11] = 0.0f;
    m[12] = -(r + l) * rl;
    m[13] = -(t + b) * tb;
    m[14] = -(f + n) * fn;
    m[15] = 1.0f;
}

void ZelSceneMatrixFrustum(float *m, double left, double right, double bottom, double top, double near, double far)
{
    memset(m, 0, 16 * sizeof(float));
    m[0] = (float)(2.0 * near / (right - left));
    m[5] = (float)(2.0 * near / (top - bottom));
    m[8] = (float)((right + left) / (right - left));
    m[9] = (float)((top + bottom) / (top - bottom));
    m[10] = (float)(-(far + near) / (far - near));
    m[11] = -1.0f;
    m[14] = (float)(-2.0 * far * near / (far - near));
}

void ZelSceneMatrixTranslate(float *m, double x, double y, double z)
{
    // Only the last column changes: m x T adds the first three columns
    // weighted by the translation.
    const float fx = (float)x, fy = (float)y, fz = (float)z;
    for (int row = 0; row < 4; ++row)
        m[12 + row] += m[row] * fx + m[4 + row] * fy + m[8 + row] * fz;
}

void ZelSceneMatrixScale(float *m, double x, double y, double z)
{
    const float fx = (float)x, fy = (float)y, fz = (float)z;
    for (int row = 0; row < 4; ++row) {
        m[row] *= fx;
        m[4 + row] *= fy;
        m[8 + row] *= fz;
    }
}

#if defined(__SSE2__)
template <int K>
static inline __m128 Broadcast(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(K, K, K, K));
}

// One elimination step of the inversion below, on pivot K. The row loops
// are unrolled by pragma: -O2 keeps them as loops, and a loop indexing a[]
// and r[] by a variable puts all eight rows on the stack, so every step went
// through memory. Unrolled, every index is a constant and the rows stay in
// registers; the arithmetic and its order are unchanged, so the results are
// bit for bit those of the loops.
template <int K>
static inline void InvertStep(__m128 *a, __m128 *r)
{
    if (K < 3 && _mm_cvtss_f32(Broadcast<K>(a[K])) < 0.0625f) {
#pragma GCC unroll 4
        for (int j = K + 1; j < 4; ++j) {
            const __m128 sign = _mm_set1_ps(_mm_cvtss_f32(Broadcast<K>(a[j])) > 0.0f ? 1.0f : -1.0f);
            a[K] = _mm_add_ps(a[K], _mm_mul_ps(sign, a[j]));
            r[K] = _mm_add_ps(r[K], _mm_mul_ps(sign, r[j]));
        }
    }
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), Broadcast<K>(a[K]));
    a[K] = _mm_mul_ps(a[K], inverse);
    r[K] = _mm_mul_ps(r[K], inverse);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        if (j == K)
            continue;
        const __m128 f = Broadcast<K>(a[j]);
        a[j] = _mm_sub_ps(a[j], _mm_mul_ps(f, a[K]));
        r[j] = _mm_sub_ps(r[j], _mm_mul_ps(f, r[K]));
    }
}
#endif

void ZelSceneMatrixInvert(float *m)
{
    // Gauss-Jordan on rows, without row swaps: a small pivot is first made
    // larger by adding the later rows, each signed so that its entry in the
    // pivot column adds to the pivot's magnitude. The matrices inverted here
    // (transforms and cameras) are never singular in practice.
#if defined(__SSE2__)
    // Rows of A are the columns of the stored matrix transposed; each row
    // of A and of the result is one vector, and the steps are unrolled so
    // that every entry is taken by a constant shuffle.
    __m128 a[4] = {_mm_loadu_ps(m), _mm_loadu_ps(m + 4), _mm_loadu_ps(m + 8), _mm_loadu_ps(m + 12)};
    _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
    __m128 r[4] = {_mm_setr_ps(1, 0, 0, 0), _mm_setr_ps(0, 1, 0, 0), _mm_setr_ps(0, 0, 1, 0), _mm_setr_ps(0, 0, 0, 1)};
    InvertStep<0>(a, r);
    InvertStep<1>(a, r);
    InvertStep<2>(a, r);
    InvertStep<3>(a, r);
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    for (int c = 0; c < 4; ++c)
        _mm_storeu_ps(m + c * 4, r[c]);
#else
    float a[4][4], r[4][4];
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c) {
            a[row][c] = AT(m, row, c);
            r[row][c] = row == c ? 1.0f : 0.0f;
        }
    for (int k = 0; k < 4; ++k) {
        if (a[k][k] < 0.0625f && k < 3) {
            for (int j = k + 1; j < 4; ++j) {
                const float sign = a[j][k] > 0.0f ? 1.0f : -1.0f;
                for (int c = 0; c < 4; ++c) {
                    a[k][c] += sign * a[j][c];
                    r[k][c] += sign * r[j][c];
                }
            }
        }
        const float pivot = a[k][k];
        for (int c = 0; c < 4; ++c) {
            a[k][c] /= pivot;
            r[k][c] /= pivot;
        }
        for (int j = 0; j < 4; ++j) {
            if (j == k)
                continue;
            const float f = a[j][k];
            for (int c = 0; c < 4; ++c) {
                a[j][c] -= f * a[k][c];
                r[j][c] -= f * r[k][c];
            }
        }
    }
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
            AT(m, row, c) = r[row][c];
#endif
}

void ZelSceneMatrixRotation(float *m, double degrees, double x, double y, double z)
{
    const double length = sqrt(x * x + y * y + z * z);
    if (length > 0.0) {
        x /= length;
        y /= length;
        z /= length;
    }
    const double angle = degrees * 0.017453292;
    const double c = cos(angle), s = sin(angle), t = 1.0 - c;
    ZelSceneMatrixIdentity(m);
    AT(m, 0, 0) = (float)(x * x * t + c);
    AT(m, 0, 1) = (float)(x * y * t - z * s);
    AT(m, 0, 2) = (float)(x * z * t + y * s);
    AT(m, 1, 0) = (float)(x * y * t + z * s);
    AT(m, 1, 1) = (float)(y * y * t + c);
    AT(m, 1, 2) = (float)(y * z * t - x * s);
    AT(m, 2, 0) = (float)(x * z * t - y * s);
    AT(m, 2, 1) = (float)(y * z * t + x * s);
    AT(m, 2, 2) = (float)(z * z * t + c);
}

void ZelSceneMatrixLookAt(float *m, const float *eye, const float *centre, const float *up)
{
    float f[3] = {eye[0] - centre[0], eye[1] - centre[1], eye[2] - centre[2]};
    float n = 1.0f / sqrtf(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    f[0] *= n;
    f[1] *= n;
    f[2] *= n;
    float s[3] = {up[1] * f[2] - up[2] * f[1], up[2] * f[0] - up[0] * f[2], up[0] * f[1] - up[1] * f[0]};
    n = 1.0f / sqrtf(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    s[0] *= n;
    s[1] *= n;
    s[2] *= n;
    const float u[3] = {f[1] * s[2] - f[2] * s[1], f[2] * s[0] - f[0] * s[2], f[0] * s[1] - f[1] * s[0]};
    // The rows of the rotation are the camera's axes; the translation moves
    // the eye to the origin.
    m[0] = s[0];
    m[1] = u[0];
    m[2] = f[0];
    m[3] = 0.0f;
    m[4] = s[1];
    m[5] = u[1];
    m[6] = f[1];
    m[7] = 0.0f;
    m[8] = s[2];
    m[9] = u[2];
    m[10] = f[2];
    m[11] = 0.0f;
    m[12] = -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]);
    m[13] = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
    m[14] = -(f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2]);
    m[15] = 1.0f;
}

void ZelSceneMatrixSimilarity(float *m, double a, double b, double c, double d, double e, double f, double g,
                              double h)
{
    const double vx = c - a, vy = d - b, wx = g - e, wy = h - f;
    const double n = vx * vx + vy * vy;
    const double p = (vx * wx + vy * wy) / n;
    const double q = (vx * wy - vy * wx) / n;
    ZelSceneMatrixIdentity(m);
    m[0] = (float)p;
    m[1] = (float)q;
    m[4] = (float)-q;
    m[5] = (float)p;
    m[12] = (float)(e - a * p + b * q);
    m[13] = (float)(f - b * p - a * q);
}

ZelBool ZelSceneMatrixStackOverflow(const ZelSceneMatrixStack *stack)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelUiGetLogCategory(), "Matrix stack overflow at level %d", (int)stack->index);
    return ZEL_FALSE;
}

ZelBool ZelSceneMatrixStackUnderflow(void)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelUiGetLogCategory(), "Matrix stack underflow");
    return ZEL_FALSE;
}

ZelBool ZelSceneMatrixStackPush(ZelSceneMatrixStack *stack)
{
    if (stack->index + 1 >= ZEL_SCENE_MATRIX_STACK_DEPTH)
        return ZelSceneMatrixStackOverflow(stack);
    memcpy(stack->levels[stack->index + 1], stack->levels[stack->index], sizeof stack->levels[0]);
    stack->index += 1;
    return ZEL_TRUE;
}
