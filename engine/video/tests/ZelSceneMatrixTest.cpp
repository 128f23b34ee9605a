// The scene's 4 x 4 matrices against glm's, and the renderer's CPU matrix
// stack with its bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ZelSceneMatrix.h"

namespace {

// Compares element by element with no transposing, so both sides must be column-major: element c *
// 4 + row. The tolerance is absolute, not relative to the size of the value.
void ExpectNear(const float *ours, const glm::mat4 &theirs, float tolerance = 1e-5f)
{
    const float *p = glm::value_ptr(theirs);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(ours[i], p[i], tolerance) << "element " << i;
}

TEST(ZelSceneMatrix, ProjectionsMatchGlm)
{
    float m[16];
    ZelSceneMatrixOrthographic(m, -160, 160, -120, 120, -10, 10);
    ExpectNear(m, glm::ortho(-160.0f, 160.0f, -120.0f, 120.0f, -10.0f, 10.0f));
    // Off-centre bounds, because the symmetric ones above make the offset terms zero. Here the x
    // offset is -(3 + 0.5) / (3 - 0.5) = -1.4.
    ZelSceneMatrixOrthographic(m, 0.5, 3, -2, 7, 1, 100);
    ExpectNear(m, glm::ortho(0.5f, 3.0f, -2.0f, 7.0f, 1.0f, 100.0f));
    ZelSceneMatrixFrustum(m, -1, 1, -0.75, 0.75, 1, 10);
    ExpectNear(m, glm::frustum(-1.0f, 1.0f, -0.75f, 0.75f, 1.0f, 10.0f));
    // Again off-centre: (2 - 0.5) / (2 + 0.5) = 0.6 lands in the third column, where the symmetric
    // frustum has 0.
    ZelSceneMatrixFrustum(m, -0.5, 2, -1, 0.25, 0.5, 20);
    ExpectNear(m, glm::frustum(-0.5f, 2.0f, -1.0f, 0.25f, 0.5f, 20.0f));
}

TEST(ZelSceneMatrix, LookAtRotationAndBuildersMatchGlm)
{
    const struct
    {
        float eye[3], centre[3], up[3];
    } views[] = {
        {{0, 0, 5}, {0, 0, 0}, {0, 1, 0}},
        {{3, -2, 4}, {1, 1, -1}, {0, 1, 0}},
        {{-1, 6, 2}, {0.5f, 0, 0}, {0, 0, 1}},
    };
    for (const auto &v : views) {
        float m[16];
        ZelSceneMatrixLookAt(m, v.eye, v.centre, v.up);
        ExpectNear(m, glm::lookAt(glm::make_vec3(v.eye), glm::make_vec3(v.centre), glm::make_vec3(v.up)));
    }
    const struct
    {
        // The axis (1, 2, 3) is not of unit length. glm::rotate normalises its axis, so ours has
        // to do the same to match. Angles are degrees on our side and radians for glm.
        double degrees, x, y, z;
    } rotations[] = {{90, 0, 0, 1}, {-30, 1, 0, 0}, {47.5, 1, 2, 3}, {200, 0, -1, 0}};
    for (const auto &r : rotations) {
        float m[16];
        ZelSceneMatrixRotation(m, r.degrees, r.x, r.y, r.z);
        ExpectNear(m, glm::rotate(glm::mat4(1.0f), glm::radians((float)r.degrees),
                                  glm::vec3((float)r.x, (float)r.y, (float)r.z)));
    }
    float m[16];
    ZelSceneMatrixTranslation(m, 1, 2, 3);
    // Scale and Translate multiply on the right, so the later translation is scaled by the earlier
    // step: x ends at 1 + 2 * -4 = -7, y at 2 - 5 = -3 and z at 3 + 3 = 6.
    ZelSceneMatrixScale(m, 2, -1, 0.5);
    ZelSceneMatrixTranslate(m, -4, 5, 6);
    glm::mat4 g = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    g = glm::scale(g, glm::vec3(2, -1, 0.5f));
    g = glm::translate(g, glm::vec3(-4, 5, 6));
    ExpectNear(m, g);
}

TEST(ZelSceneMatrix, MultiplyAndInvertMatchGlm)
{
    float a[16], b[16], r[16];
    // A rotation with a shift and a projection do not commute, so swapped operands would be
    // noticed.
    ZelSceneMatrixRotation(a, 33, 1, 1, 0);
    ZelSceneMatrixTranslate(a, 3, -2, 1);
    ZelSceneMatrixFrustum(b, -1, 1, -1, 1, 1, 10);
    const glm::mat4 ga = glm::make_mat4(a), gb = glm::make_mat4(b);
    ZelSceneMatrixMultiply(r, a, b);
    ExpectNear(r, ga * gb);
    // In place, on either side.
    float c[16];
    // The result may share storage with either operand. A multiply that wrote elements before it
    // had read all its inputs would fail one of these two cases.
    memcpy(c, a, sizeof c);
    ZelSceneMatrixMultiply(c, c, b);
    ExpectNear(c, ga * gb);
    memcpy(c, b, sizeof c);
    ZelSceneMatrixMultiply(c, a, c);
    ExpectNear(c, ga * gb);

    // Matrices whose leading entries are small or negative exercise the
    // pivot fix-up; a camera and a projection are what the scene inverts.
    float cases[4][16];
    // A half turn about z starts with a pivot of -1, and the quarter turn about y below with one
    // of about 0.
    ZelSceneMatrixRotation(cases[0], 180, 0, 0, 1);
    ZelSceneMatrixTranslate(cases[0], 5, 6, 7);
    ZelSceneMatrixRotation(cases[1], 90, 0, 1, 0);
    const float eye[3] = {2, 3, 4}, centre[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    ZelSceneMatrixLookAt(cases[2], eye, centre, up);
    ZelSceneMatrixOrthographic(cases[3], -3, 5, -2, 2, -10, 10);
    for (auto &m : cases) {
        const glm::mat4 expected = glm::inverse(glm::make_mat4(m));
        ZelSceneMatrixInvert(m);
        ExpectNear(m, expected);
    }
}

// The inversion step by step on plain floats, each row scaled by the
// reciprocal of its pivot as the vector form does, so that any change in
// the arithmetic or its order shows as a differing bit.
void ReferenceInvert(float *m)
{
    // Gauss-Jordan elimination: a is the input unpacked into rows and r starts as the identity.
    // Each row operation is applied to both, so once a has become the identity, r holds the
    // inverse.
    float a[4][4], r[4][4];
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c) {
            a[row][c] = m[c * 4 + row];
            r[row][c] = row == c ? 1.0f : 0.0f;
        }
    for (int k = 0; k < 4; ++k) {
        // Instead of swapping rows, a pivot below 0.0625, negative ones included, gets every lower
        // row added with the sign that makes its contribution positive. A pivot of 0.05 above 2,
        // -3 and 0 becomes 5.05. The last row has none below it and is taken as it is.
        if (k < 3 && a[k][k] < 0.0625f)
            for (int j = k + 1; j < 4; ++j) {
                const float sign = a[j][k] > 0.0f ? 1.0f : -1.0f;
                for (int c = 0; c < 4; ++c) {
                    a[k][c] = a[k][c] + sign * a[j][c];
                    r[k][c] = r[k][c] + sign * r[j][c];
                }
            }
        // Multiplying by the reciprocal rounds differently from dividing each element, so it must
        // stay this way for the bits to agree. A pivot of 0 gives an infinity here, and 0 times
        // that gives NaN.
        const float inverse = 1.0f / a[k][k];
        for (int c = 0; c < 4; ++c) {
            a[k][c] = a[k][c] * inverse;
            r[k][c] = r[k][c] * inverse;
        }
        // Clears the column above the pivot as well as below it, so no back substitution follows.
        for (int j = 0; j < 4; ++j) {
            if (j == k)
                continue;
            // Saved first, because the loop overwrites a[j][k] when c reaches k and the remaining
            // columns still need the old factor.
            const float f = a[j][k];
            for (int c = 0; c < 4; ++c) {
                a[j][c] = a[j][c] - f * a[k][c];
                r[j][c] = r[j][c] - f * r[k][c];
            }
        }
    }
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
            m[c * 4 + row] = r[row][c];
}

// Equal bits, or NaN on both sides: which NaN operand an instruction passes
// on is not part of the result.
bool SameFloat(float x, float y)
{
    // Comparing bytes tells 0 from -0, which == would treat as equal.
    return (std::isnan(x) && std::isnan(y)) || memcmp(&x, &y, sizeof x) == 0;
}

// Random matrices, with small and negative pivots for the fix-up, and
// singular ones (a zero column, two equal rows, all zero) whose infinities
// and NaNs must come out where they always did. ZEL_SCENE_MATRIX_SEED=<n>
// replays a run.
TEST(ZelSceneMatrix, InversionIsBitExactWithItsStepsOnRandomAndSingularMatrices)
{
    const char *env = getenv("ZEL_SCENE_MATRIX_SEED");
    const std::uint32_t seed = env ? (std::uint32_t)strtoul(env, nullptr, 10) : std::random_device{}();
    // Printed on every run, passing or not, so that a random failure can be repeated through the
    // environment variable.
    std::printf("ZEL_SCENE_MATRIX_SEED=%u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-4.0f, 4.0f), small(-0.1f, 0.1f);
    for (int round = 0; round < 20000; ++round) {
        float m[16];
        for (float &v : m)
            v = value(rng);
        // Remainders 0 and 5 keep the plain random matrix; each of the others makes one special
        // kind.
        switch (round % 6) {
        case 1:  // small pivots everywhere
            for (int k = 0; k < 4; ++k)
                m[k * 5] = small(rng);
            break;
        case 2:  // a zero column
            // The zeroed column moves on with each cycle of six: round 2 clears column 0, round 8
            // column 1, and after column 3 it starts again.
            for (int row = 0; row < 4; ++row)
                m[(round / 6 % 4) * 4 + row] = 0.0f;
            break;
        case 3:  // rows 1 and 2 equal
            for (int c = 0; c < 4; ++c)
                m[c * 4 + 2] = m[c * 4 + 1];
            break;
        case 4:
            memset(m, 0, sizeof m);
            break;
        default:
            break;
        }
        float ours[16], expected[16];
        memcpy(ours, m, sizeof m);
        memcpy(expected, m, sizeof m);
        ZelSceneMatrixInvert(ours);
        ReferenceInvert(expected);
        // ASSERT stops at the first differing element, which keeps one arithmetic change from
        // printing failures for thousands of rounds.
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE(SameFloat(ours[i], expected[i]))
                << "round " << round << " element " << i << ": " << ours[i] << " vs " << expected[i];
    }
}

TEST(ZelSceneMatrix, TransformPointDividesByW)
{
    float m[16];
    // With this frustum w is -z, here 2, so a missing division would be off by that factor: x must
    // be 0.5 / 2 = 0.25 and y -0.125.
    ZelSceneMatrixFrustum(m, -1, 1, -1, 1, 1, 10);
    const float in[3] = {0.5f, -0.25f, -2.0f};
    float out[3];
    ZelSceneMatrixTransformPoint(m, in, out);
    const glm::vec4 g = glm::make_mat4(m) * glm::vec4(0.5f, -0.25f, -2.0f, 1.0f);
    EXPECT_NEAR(out[0], g.x / g.w, 1e-6);
    EXPECT_NEAR(out[1], g.y / g.w, 1e-6);
    EXPECT_NEAR(out[2], g.z / g.w, 1e-6);
}

TEST(ZelSceneMatrix, SimilarityMapsItsSegment)
{
    const struct
    {
        // The segment (a, b) to (c, d) must land on (e, f) to (g, h). In the last case (3, 4)
        // becomes (-8, 6), a quarter turn with scale 2.
        double a, b, c, d, e, f, g, h;
    } cases[] = {
        {0, 0, 1, 0, 0, 0, 0, 1},      // a quarter turn
        {1, 1, 3, 1, 10, 20, 14, 20},  // scale 2 and a shift
        {-2, 3, 1, 7, 5, -1, -3, 5},   // both turned and scaled
    };
    for (const auto &s : cases) {
        float m[16];
        ZelSceneMatrixSimilarity(m, s.a, s.b, s.c, s.d, s.e, s.f, s.g, s.h);
        float out[3];
        const float start[3] = {(float)s.a, (float)s.b, 0}, end[3] = {(float)s.c, (float)s.d, 0};
        ZelSceneMatrixTransformPoint(m, start, out);
        EXPECT_NEAR(out[0], s.e, 1e-5);
        EXPECT_NEAR(out[1], s.f, 1e-5);
        ZelSceneMatrixTransformPoint(m, end, out);
        EXPECT_NEAR(out[0], s.g, 1e-5);
        EXPECT_NEAR(out[1], s.h, 1e-5);
    }
}

TEST(ZelSceneMatrix, StackHoldsThirtyOneNestedPushesAndRefusesBeyond)
{
    ZelSceneMatrixStack stack;
    // The bottom level and the index are filled in by hand, since the stack is an uninitialised
    // local.
    ZelSceneMatrixOrthographic(stack.levels[0], -1, 1, -1, 1, -1, 1);
    stack.index = 0;
    EXPECT_FALSE(ZelSceneMatrixStackPop(&stack));
    EXPECT_EQ(stack.index, 0);
    float t[16];
    ZelSceneMatrixTranslation(t, 1, 0, 0);
    // Odd steps push a plain copy and even ones multiply, so both kinds climb to the last level.
    // The index ends one below the depth, because level 0 is in use from the start.
    for (int i = 1; i < ZEL_SCENE_MATRIX_STACK_DEPTH; ++i)
        ASSERT_TRUE(i % 2 ? ZelSceneMatrixStackPush(&stack) : ZelSceneMatrixStackPushMultiply(&stack, t)) << i;
    EXPECT_EQ(stack.index, 31);
    // A refused push must change neither the index nor the top matrix, hence the byte comparison
    // with this copy.
    float before[16];
    memcpy(before, ZelSceneMatrixStackTop(&stack), sizeof before);
    EXPECT_FALSE(ZelSceneMatrixStackPush(&stack));
    EXPECT_FALSE(ZelSceneMatrixStackPushMultiply(&stack, t));
    EXPECT_EQ(stack.index, 31);
    EXPECT_EQ(memcmp(before, ZelSceneMatrixStackTop(&stack), sizeof before), 0);
    // Fifteen translations by one unit were multiplied in.
    glm::mat4 expected = glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f);
    expected = glm::translate(expected, glm::vec3(15, 0, 0));
    ExpectNear(ZelSceneMatrixStackTop(&stack), expected);
    // As many pops as pushes lead back to level 0, where the next one is refused again.
    for (int i = 0; i < 31; ++i)
        ASSERT_TRUE(ZelSceneMatrixStackPop(&stack));
    EXPECT_FALSE(ZelSceneMatrixStackPop(&stack));
}

}  // namespace
