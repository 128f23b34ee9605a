// The scene's 4 x 4 matrix functions against glm: multiply, inversion, the
// orthographic, frustum and look-at builders, and a 32-deep push, multiply
// and pop run of the OpenGL 2.0 renderer's matrix stack against the same run
// over a glm stack. Ratios (engine / glm) print after the table.
//
// The frame path: a 1280 x 720 I420 frame through an image node (add to its
// buffer, request, upload of the three planes, textured draw) on Mesa's
// OpenGL 2.0 renderer, against the same three planes loaded with bare
// glTexSubImage2D calls and one quad over the same area drawn with direct GL
// calls through a minimal program that samples the three planes and turns
// them into RGB, on the same context; each iteration ends with glFinish so
// the driver's work is counted. Before it is timed, the bare path's picture
// is checked against the node's at a few points, so that both do the same
// work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "RatioReporter.h"
#include "ZelScene.h"
#include "ZelSceneImage.h"
#include "ZelSceneMatrix.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelWindow.h"

namespace {

void Seed(float *m, float base)
{
    for (int i = 0; i < 16; ++i)
        m[i] = base + 0.37f * i + (i % 5 == 0 ? 3.0f : 0.0f);
}

void BM_ZelMultiply(benchmark::State &state)
{
    float a[16], b[16], r[16];
    Seed(a, 1.0f);
    Seed(b, -2.0f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        ZelSceneMatrixMultiply(r, a, b);
        benchmark::DoNotOptimize(r);
    }
}
void BM_GlmMultiply(benchmark::State &state)
{
    float a[16], b[16];
    Seed(a, 1.0f);
    Seed(b, -2.0f);
    glm::mat4 ga = glm::make_mat4(a), gb = glm::make_mat4(b), r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ga);
        benchmark::DoNotOptimize(gb);
        r = ga * gb;
        benchmark::DoNotOptimize(r);
    }
}

void BM_ZelInvert(benchmark::State &state)
{
    float m[16];
    ZelSceneMatrixRotation(m, 33, 1, 2, 3);
    ZelSceneMatrixTranslate(m, 1, -2, 3);
    for (auto _ : state) {
        float copy[16];
        memcpy(copy, m, sizeof copy);
        benchmark::DoNotOptimize(copy);
        ZelSceneMatrixInvert(copy);
        benchmark::DoNotOptimize(copy);
    }
}
void BM_GlmInvert(benchmark::State &state)
{
    float m[16];
    ZelSceneMatrixRotation(m, 33, 1, 2, 3);
    ZelSceneMatrixTranslate(m, 1, -2, 3);
    glm::mat4 g = glm::make_mat4(m), r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g);
        r = glm::inverse(g);
        benchmark::DoNotOptimize(r);
    }
}

// Every argument is opaque to the compiler on both sides, so that glm's
// inlined builders are not folded into constants.
void BM_ZelOrtho(benchmark::State &state)
{
    float m[16];
    double l = -160, r = 160, b = -120, t = 120, n = -10, f = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(f);
        ZelSceneMatrixOrthographic(m, l, r, b, t, n, f);
        benchmark::DoNotOptimize(m);
    }
}
void BM_GlmOrtho(benchmark::State &state)
{
    glm::mat4 m;
    float l = -160, r = 160, b = -120, t = 120, n = -10, f = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(f);
        m = glm::ortho(l, r, b, t, n, f);
        benchmark::DoNotOptimize(m);
    }
}

void BM_ZelFrustum(benchmark::State &state)
{
    float m[16];
    double l = -1, r = 1, b = -0.75, t = 0.75, n = 1, f = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(f);
        ZelSceneMatrixFrustum(m, l, r, b, t, n, f);
        benchmark::DoNotOptimize(m);
    }
}
void BM_GlmFrustum(benchmark::State &state)
{
    glm::mat4 m;
    float l = -1, r = 1, b = -0.75f, t = 0.75f, n = 1, f = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(f);
        m = glm::frustum(l, r, b, t, n, f);
        benchmark::DoNotOptimize(m);
    }
}

void BM_ZelLookAt(benchmark::State &state)
{
    float m[16];
    float eye[3] = {3, -2, 4}, centre[3] = {1, 1, -1}, up[3] = {0, 1, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(eye);
        benchmark::DoNotOptimize(centre);
        benchmark::DoNotOptimize(up);
        ZelSceneMatrixLookAt(m, eye, centre, up);
        benchmark::DoNotOptimize(m);
    }
}
void BM_GlmLookAt(benchmark::State &state)
{
    glm::mat4 m;
    glm::vec3 eye(3, -2, 4), centre(1, 1, -1), up(0, 1, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(eye);
        benchmark::DoNotOptimize(centre);
        benchmark::DoNotOptimize(up);
        m = glm::lookAt(eye, centre, up);
        benchmark::DoNotOptimize(m);
    }
}

// 31 nested pushes, each multiplying by a node's matrix, then 31 pops: the
// deepest run the renderer's stack allows.
void BM_ZelStack(benchmark::State &state)
{
    ZelSceneMatrixStack stack;
    ZelSceneMatrixOrthographic(stack.levels[0], -160, 160, -120, 120, -10, 10);
    stack.index = 0;
    float t[16];
    ZelSceneMatrixRotation(t, 10, 0, 0, 1);
    ZelSceneMatrixTranslate(t, 2, 3, 0);
    for (auto _ : state) {
        for (int i = 1; i < ZEL_SCENE_MATRIX_STACK_DEPTH; ++i)
            ZelSceneMatrixStackPushMultiply(&stack, t);
        benchmark::DoNotOptimize(stack.levels);
        for (int i = 1; i < ZEL_SCENE_MATRIX_STACK_DEPTH; ++i)
            ZelSceneMatrixStackPop(&stack);
    }
}
void BM_GlmStack(benchmark::State &state)
{
    glm::mat4 levels[ZEL_SCENE_MATRIX_STACK_DEPTH];
    int index = 0;
    levels[0] = glm::ortho(-160.0f, 160.0f, -120.0f, 120.0f, -10.0f, 10.0f);
    glm::mat4 t = glm::translate(glm::rotate(glm::mat4(1.0f), glm::radians(10.0f), glm::vec3(0, 0, 1)),
                                 glm::vec3(2, 3, 0));
    for (auto _ : state) {
        for (int i = 1; i < ZEL_SCENE_MATRIX_STACK_DEPTH; ++i) {
            if (index + 1 >= ZEL_SCENE_MATRIX_STACK_DEPTH)
                break;
            levels[index + 1] = levels[index] * t;
            ++index;
        }
        benchmark::DoNotOptimize(levels);
        for (int i = 1; i < ZEL_SCENE_MATRIX_STACK_DEPTH; ++i)
            if (index > 0)
                --index;
    }
}

// A 1280 x 720 window with a scene whose units are its pixels and one image
// node over all of it, the context current on the benchmark's thread.
struct FrameScene
{
    ZelWindow window;
    ZelScene scene;
    ZelSceneImage node;
    ZelYuv420Image image;
    bool ok = false;

    FrameScene()
    {
        setenv("MESA_SHADER_CACHE_DISABLE", "1", 1);
        ZelAllocator *a = ZelAllocatorGetDefault();
        if (!ZelVideoInitialize() || !ZelUiInitialize() ||
            ZelWindowConstruct(&window, "Frame path", 1280, 720, nullptr, nullptr, a) == nullptr)
            return;
        if (ZelSceneConstruct(&scene, &window.hwnd, 1280, 720, nullptr, nullptr, a) == nullptr)
            return;
        ZelSceneSetOrthographic(&scene, 1280, 720, -10, 10, ZEL_TRUE);
        ZelSceneImageConstruct(&node, a);
        ZelSceneNodeSetRect(&node, -640, -360, 640, 360, 0);
        ZelSceneGroupAddNode(&scene.root, &node.header);
        ZelYuv420ImageConstruct(&image, 1280, 720, a, a);
        for (ZelUint32 row = 0; row < 720; ++row)
            for (ZelUint32 x = 0; x < 1280; ++x)
                ZelYuv420ImageGetY(&image)[row * ZelYuv420ImageGetYPitch(&image) + x] = (ZelUint8)(x + row);
        for (ZelUint32 row = 0; row < 360; ++row)
            for (ZelUint32 x = 0; x < 640; ++x) {
                ZelYuv420ImageGetU(&image)[row * ZelYuv420ImageGetUPitch(&image) + x] = (ZelUint8)(x * 3);
                ZelYuv420ImageGetV(&image)[row * ZelYuv420ImageGetVPitch(&image) + x] = (ZelUint8)(row * 5);
            }
        // One whole frame sets the renderer's state up.
        ZelSceneRenderOnce(&scene);
        ok = ZelOpenGlContextMakeCurrent(&scene.renderer->context);
    }
    ~FrameScene()
    {
        if (!ok)
            return;
        ZelOpenGlContextRelease(&scene.renderer->context);
        ZelSceneGroupRemoveNode(&scene.root, &node.header);
        ZelSceneImageDestruct(&node);
        ZelYuv420ImageDestruct(&image);
        ZelSceneDestruct(&scene);
        ZelWindowDestruct(&window);
        ZelUiUninitialize();
        ZelVideoUninitialize();
    }

    // One frame through the node: added to its buffer, taken out, loaded
    // and drawn, and the driver's work waited for.
    void NodeFrame()
    {
        ZelOpenGlScene *renderer = scene.renderer;
        ZelVideoFrame frame;
        ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                               ZelAllocatorGetDefault());
        ZelSceneImageAddFrame(&node, &frame);
        ZelVideoFrameDestruct(&frame);
        renderer->ops->loadProjection(renderer);
        node.header.ops->draw(&node.header, &scene);
        glFinish();
    }

    // The drawn colour at a point of the picture.
    static void ReadPixel(int x, int y, ZelUint8 *rgba)
    {
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
};

void BM_ZelFramePath(benchmark::State &state)
{
    FrameScene s;
    if (!s.ok) {
        state.SkipWithError("no scene");
        return;
    }
    glViewport(0, 0, 1280, 720);
    // The first frame defines the textures and has the driver compile the
    // program's code; both are one-off costs outside the loop.
    s.NodeFrame();
    const ZelUint32 before = s.node.buffer.framesOut;
    for (auto _ : state)
        s.NodeFrame();
    state.counters["shown"] = (double)(s.node.buffer.framesOut - before) / (double)state.iterations();
}

// The bare path does the same work by hand: the three planes go up with
// glTexSubImage2D into textures made once, and one quad over the viewport is
// drawn through a minimal program that samples all three planes and turns
// them into RGB (BT.601 studio range), as the node's program does.
const char s_bareVertex[] =
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = gl_Vertex;\n"
    "    texCoord = gl_MultiTexCoord0.xy;\n"
    "}\n";
const char s_bareFragment[] =
    "uniform sampler2D planeY;\n"
    "uniform sampler2D planeU;\n"
    "uniform sampler2D planeV;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    vec3 yuv = vec3(texture2D(planeY, texCoord).r - 0.0625, texture2D(planeU, texCoord).r - 0.5,\n"
    "                    texture2D(planeV, texCoord).r - 0.5);\n"
    "    vec3 rgb = mat3(1.164, 1.164, 1.164, 0.0, -0.391, 2.018, 1.596, -0.813, 0.0) * yuv;\n"
    "    gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

GLuint BareProgram(ZelOpenGlContext *c)
{
    const char *sources[2] = {s_bareVertex, s_bareFragment};
    const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    const GLuint program = c->glCreateProgram();
    for (int i = 0; i < 2; ++i) {
        const GLuint shader = c->glCreateShader(types[i]);
        c->glShaderSource(shader, 1, &sources[i], nullptr);
        c->glCompileShader(shader);
        c->glAttachShader(program, shader);
        c->glDeleteShader(shader);
    }
    c->glLinkProgram(program);
    GLint linked = 0;
    c->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        c->glDeleteProgram(program);
        return 0;
    }
    c->glUseProgram(program);
    c->glUniform1i(c->glGetUniformLocation(program, "planeY"), 0);
    c->glUniform1i(c->glGetUniformLocation(program, "planeU"), 1);
    c->glUniform1i(c->glGetUniformLocation(program, "planeV"), 2);
    return program;
}

void BM_BareGlFramePath(benchmark::State &state)
{
    FrameScene s;
    if (!s.ok) {
        state.SkipWithError("no scene");
        return;
    }
    // The node's picture at a few points, for the check below that the
    // bare path draws the same one.
    static const int probes[4][2] = {{5, 5}, {640, 360}, {1001, 77}, {333, 700}};
    ZelUint8 expected[4][4];
    glViewport(0, 0, 1280, 720);
    s.NodeFrame();
    for (int i = 0; i < 4; ++i)
        FrameScene::ReadPixel(probes[i][0], probes[i][1], expected[i]);
    ZelOpenGlContext *c = &s.scene.renderer->context;
    const GLuint program = BareProgram(c);
    if (program == 0) {
        state.SkipWithError("bare program does not link");
        return;
    }
    GLuint textures[3];
    glGenTextures(3, textures);
    const ZelUint32 widths[3] = {1280, 640, 640}, heights[3] = {720, 360, 360};
    const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(&s.image), ZelYuv420ImageGetUPitch(&s.image),
                                 ZelYuv420ImageGetVPitch(&s.image)};
    const ZelUint8 *planes[3] = {ZelYuv420ImageGetY(&s.image), ZelYuv420ImageGetU(&s.image),
                                 ZelYuv420ImageGetV(&s.image)};
    for (int p = 0; p < 3; ++p) {
        c->glActiveTexture(GL_TEXTURE0 + p);
        glBindTexture(GL_TEXTURE_2D, textures[p]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, (GLsizei)pitches[p], (GLsizei)heights[p], 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, nullptr);
    }
    const float s1 = (float)widths[0] / (float)pitches[0];
    const auto once = [&] {
        for (int p = 0; p < 3; ++p) {
            c->glActiveTexture(GL_TEXTURE0 + p);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)pitches[p], (GLsizei)heights[p], GL_LUMINANCE,
                            GL_UNSIGNED_BYTE, planes[p]);
        }
        glBegin(GL_QUADS);
        glTexCoord2f(0, 1);
        glVertex2f(-1, -1);
        glTexCoord2f(s1, 1);
        glVertex2f(1, -1);
        glTexCoord2f(s1, 0);
        glVertex2f(1, 1);
        glTexCoord2f(0, 0);
        glVertex2f(-1, 1);
        glEnd();
        glFinish();
    };
    once();
    bool same = true;
    for (int i = 0; i < 4; ++i) {
        ZelUint8 got[4];
        FrameScene::ReadPixel(probes[i][0], probes[i][1], got);
        for (int k = 0; k < 3; ++k)
            same = same && abs(got[k] - expected[i][k]) <= 3;
    }
    if (!same)
        state.SkipWithError("the bare path draws another picture than the node");
    else
        for (auto _ : state)
            once();
    c->glActiveTexture(GL_TEXTURE0);
    c->glUseProgram(0);
    c->glDeleteProgram(program);
    glDeleteTextures(3, textures);
}

BENCHMARK(BM_ZelMultiply);
BENCHMARK(BM_GlmMultiply);
BENCHMARK(BM_ZelInvert);
BENCHMARK(BM_GlmInvert);
BENCHMARK(BM_ZelOrtho);
BENCHMARK(BM_GlmOrtho);
BENCHMARK(BM_ZelFrustum);
BENCHMARK(BM_GlmFrustum);
BENCHMARK(BM_ZelLookAt);
BENCHMARK(BM_GlmLookAt);
BENCHMARK(BM_ZelStack);
BENCHMARK(BM_GlmStack);
BENCHMARK(BM_ZelFramePath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareGlFramePath)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_ZelMultiply", "BM_GlmMultiply", "4x4 multiply (goal <= 1.0)");
    reporter.PrintRatio("BM_ZelInvert", "BM_GlmInvert", "4x4 inversion");
    reporter.PrintRatio("BM_ZelOrtho", "BM_GlmOrtho", "orthographic");
    reporter.PrintRatio("BM_ZelFrustum", "BM_GlmFrustum", "frustum");
    reporter.PrintRatio("BM_ZelLookAt", "BM_GlmLookAt", "look-at");
    reporter.PrintRatio("BM_ZelStack", "BM_GlmStack", "32-deep push/multiply/pop (goal <= 1.0)");
    reporter.PrintRatio("BM_ZelFramePath", "BM_BareGlFramePath", "1280x720 I420 frame path (goal <= 1.3)");
    benchmark::Shutdown();
    return 0;
}
