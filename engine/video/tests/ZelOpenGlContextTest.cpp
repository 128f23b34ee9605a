// The OpenGL context on Mesa: what it logs, the entry points each version
// gets, the renderer each version and option set yields, the pixel-format
// choice over scripted format lists, and the scene's shaders.
#include <cstdio>
#include <fstream>

#include "ZelOpenGlContext.h"
#include "ZelSceneTestSupport.h"

namespace {

using scenetest::OverrideGlVersion;

class OpenGlContextTest : public scenetest::SceneFixture
{
protected:
    ZelOpenGlContext *Construct(bool extensions)
    {
        ZelOpenGlContextAttributes attributes;
        ZelOpenGlContextAttributesConstruct(&attributes);
        ZelOpenGlContextAttributesSetDepthBits(&attributes, 24);
        ZelOpenGlContextAttributesSetStencilBits(&attributes, 1);
        ZelOpenGlContextAttributesSetUseExtensions(&attributes, extensions);
        ZelOpenGlContext *c = ZelOpenGlContextConstructEx(&context_, &window_.hwnd, &attributes,
                                                          ZelAllocatorGetDefault());
        haveContext_ = c != nullptr;
        return c;
    }
    void TearDown() override
    {
        if (haveContext_)
            ZelOpenGlContextDestroy(&context_);
        SceneFixture::TearDown();
    }

    ZelOpenGlContext context_;
    bool haveContext_ = false;
};

TEST_F(OpenGlContextTest, LogsTheDriverInThePartsOrder)
{
    ASSERT_NE(Construct(true), nullptr);
    std::vector<std::string> m = Messages();
    size_t i = 0;
    while (i < m.size() && m[i] != "Created OpenGL context:")
        ++i;
    ASSERT_LT(i + 6, m.size());
    EXPECT_EQ(m[i + 1].rfind("Vendor: Mesa", 0), 0u) << m[i + 1];
    EXPECT_EQ(m[i + 2].rfind("Renderer: llvmpipe", 0), 0u) << m[i + 2];
    EXPECT_EQ(m[i + 3].rfind("Version: 4.5", 0), 0u) << m[i + 3];
    EXPECT_EQ(m[i + 4].rfind("Shading Language Version: ", 0), 0u) << m[i + 4];
    EXPECT_EQ(m[i + 5], "Extensions:");
    // The whole extension string, on one line.
    EXPECT_NE(m[i + 6].find("GL_ARB_multisample"), std::string::npos);
    EXPECT_NE(m[i + 6].find("GL_ARB_vertex_buffer_object"), std::string::npos);
    const size_t j = i + 7;
    ASSERT_LT(j + 3, m.size());
    // A pbuffer is single-buffered; the swap copies it out.
    EXPECT_EQ(m[j], "Single buffered");
    EXPECT_EQ(m[j + 1], "Color bits: Red = 8, Green = 8, Blue = 8");
    EXPECT_EQ(m[j + 2], "Depth bits = 24, Stencil bits = 8");
    EXPECT_EQ(m[j + 3].rfind("Samples = ", 0), 0u) << m[j + 3];
    EXPECT_EQ(context_.major, 4u);
    EXPECT_EQ(context_.minor, 5u);
    EXPECT_GE(context_.glslMajor, 1u);
    EXPECT_TRUE(Logged("Turning On Vsync"));
    EXPECT_EQ(gfx::GetSwapIntervalForTesting(static_cast<gfx::HDC>(context_.deviceContext)), 1);
}

// Mesa reads its version override once per process, so each version runs
// in a child process of its own, started afresh (the thread-safe death-test
// style re-executes the test binary), which prints what it found.
void ReportEntryPoints()
{
    ZelWindow window;
    ZelOpenGlContextAttributes attributes;
    ZelOpenGlContextAttributesConstruct(&attributes);
    ZelOpenGlContext context;
    if (ZelWindowConstruct(&window, "Version", 64, 64, nullptr, nullptr, ZelAllocatorGetDefault()) == nullptr ||
        ZelOpenGlContextConstructEx(&context, &window.hwnd, &attributes, ZelAllocatorGetDefault()) == nullptr)
        std::_Exit(1);
    const bool buffers = context.glGenBuffers != nullptr && context.glUnmapBuffer != nullptr;
    const bool shaders = context.glCreateShader != nullptr && context.glUniformMatrix4fv != nullptr;
    std::fprintf(stderr, "version %u.%u active=%d buffers=%d shaders=%d\n", context.major, context.minor,
                 context.glActiveTexture != nullptr, buffers, shaders);
    std::fflush(stderr);
    std::_Exit(0);
}

TEST_F(OpenGlContextTest, LoadsEntryPointsByVersion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        const char *version;
        const char *expected;
    } cases[] = {
        {"1.2", "version 1.2 active=0 buffers=0 shaders=0"},
        {"1.4", "version 1.4 active=1 buffers=0 shaders=0"},
        {"1.5", "version 1.5 active=1 buffers=1 shaders=0"},
        {"2.0", "version 2.0 active=1 buffers=1 shaders=1"},
    };
    for (const auto &c : cases) {
        OverrideGlVersion(c.version);
        EXPECT_EXIT(ReportEntryPoints(), ::testing::ExitedWithCode(0), c.expected);
        OverrideGlVersion(nullptr);
    }
}

void ReportRenderer(const ZelSceneOptions *options, zeltest::CapturingListener *log)
{
    ZelWindow window;
    if (ZelWindowConstruct(&window, "Renderer", 64, 64, nullptr, nullptr, ZelAllocatorGetDefault()) == nullptr)
        std::_Exit(1);
    ZelScene scene;
    ZelScene *made = ZelSceneConstruct(&scene, &window.hwnd, 64, 64, options, nullptr, ZelAllocatorGetDefault());
    std::string lines;
    for (const zeltest::CapturedRecord &r : log->Records())
        if (r.message.find("Scene Renderer") != std::string::npos || r.message.rfind("PBO ", 0) == 0)
            lines += "[" + r.message + "]";
    std::fprintf(stderr, "scene=%d pbo=%d %s\n", made != nullptr, made != nullptr && scene.renderer->usePbo,
                 lines.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST_F(OpenGlContextTest, VersionAndOptionsChooseTheRenderer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const ZelSceneOptions only20{0, 1, 0, 0}, pbo{1, 1, 1, 0};
    const struct
    {
        const char *version;
        const ZelSceneOptions *options;
        const char *expected;
    } cases[] = {
        {"1.4", nullptr, "scene=1 pbo=0 \\[PBO disabled\\]\\[Using OpenGL 1.1 Scene Renderer\\]"},
        {"1.4", &only20, "scene=0 pbo=0 \n"},
        {"2.0", nullptr, "scene=1 pbo=0 \\[PBO disabled\\]\\[Using OpenGL 2.0 Scene Renderer\\]"},
        {"2.0", &pbo, "scene=1 pbo=0 \\[PBO disabled\\]\\[Using OpenGL 2.0 Scene Renderer\\]"},
        {"2.1", &pbo, "scene=1 pbo=1 \\[PBO enabled\\]\\[Using OpenGL 2.0 Scene Renderer\\]"},
    };
    for (const auto &c : cases) {
        OverrideGlVersion(c.version);
        EXPECT_EXIT(ReportRenderer(c.options, log_), ::testing::ExitedWithCode(0), c.expected) << c.version;
        OverrideGlVersion(nullptr);
    }
}

TEST_F(OpenGlContextTest, ChoosesPixelFormatsFromScriptedLists)
{
    using gfx::PixelFormatSpec;
    const struct
    {
        const char *name;
        std::vector<PixelFormatSpec> formats;
        std::optional<std::string> extensions;
        bool failSecondQuery;
        std::string selected;  // the DEBUG line, empty when the plain choice ran
        ZelUint32 samples;
    } cases[] = {
        {"four samples before eight", {{24, 8, 8}, {24, 8, 4}}, std::nullopt, false, "Selected pixel format 2.", 4},
        {"deeper at equal samples", {{16, 8, 4}, {24, 8, 4}, {24, 1, 4}}, std::nullopt, false,
         "Selected pixel format 2.", 4},
        {"earliest of equals", {{24, 8, 2}, {24, 8, 2}}, std::nullopt, false, "Selected pixel format 1.", 2},
        {"failed query falls back", {{24, 8, 0}, {24, 8, 4}}, std::nullopt, true, "", 1},
        {"prefix is no match", {{24, 8, 0}, {24, 8, 4}}, std::string("WGL_ARB_pixel_formatX WGL_ARB_multisample"),
         false, "", 1},
        {"without multisample", {{24, 8, 4}, {24, 8, 0}}, std::string("WGL_ARB_pixel_format"), false,
         "Selected pixel format 1.", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gfx::SetPixelFormatsForTesting(c.formats);
        gfx::SetExtensionsStringForTesting(c.extensions);
        gfx::SetAttributeQueryHookForTesting(
            c.failSecondQuery ? std::function<std::optional<int>(int, int)>([](int format, int attribute) {
                return format == 2 && attribute == gfx::WGL_SAMPLES_ARB ? std::optional<int>(gfx::kFailAttributeQuery)
                                                                        : std::nullopt;
            })
                              : nullptr);
        log_->Clear();
        ZelWindow window;
        ASSERT_NE(ZelWindowConstruct(&window, "Formats", 64, 64, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
        ZelOpenGlContextAttributes attributes;
        ZelOpenGlContextAttributesConstruct(&attributes);
        ZelOpenGlContextAttributesSetDepthBits(&attributes, 16);
        ZelOpenGlContextAttributesSetUseExtensions(&attributes, ZEL_TRUE);
        ZelOpenGlContext context;
        ASSERT_NE(ZelOpenGlContextConstructEx(&context, &window.hwnd, &attributes, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(context.samples, c.samples);
        if (c.selected.empty())
            EXPECT_FALSE(Logged("Selected pixel format"));
        else
            EXPECT_TRUE(Logged(c.selected));
        ZelOpenGlContextDestroy(&context);
        ZelWindowDestruct(&window);
    }
}

TEST_F(OpenGlContextTest, ExtensionNamesMatchWholeWords)
{
    const struct
    {
        const char *list, *name;
        bool expected;
    } cases[] = {
        {"WGL_ARB_pixel_format", "WGL_ARB_pixel_format", true},
        {"A WGL_ARB_pixel_format B", "WGL_ARB_pixel_format", true},
        {"WGL_ARB_pixel_formatX", "WGL_ARB_pixel_format", false},
        {"XWGL_ARB_pixel_format", "WGL_ARB_pixel_format", false},
        {"WGL_ARB_pixel_formatX WGL_ARB_pixel_format", "WGL_ARB_pixel_format", true},
        {"", "WGL_ARB_pixel_format", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZelOpenGlContextHasExtension(c.list, c.name) != 0, c.expected) << c.list;
}

TEST_F(OpenGlContextTest, SceneShadersCompileOnMesaAndValidateAsGlsl110)
{
    ASSERT_TRUE(MakeScene(nullptr));
    RenderPicture();  // builds the programs
    EXPECT_FALSE(Logged("Error loading shader"));
    EXPECT_FALSE(Logged("Error linking program"));
    auto *r = reinterpret_cast<ZelOpenGlScene20 *>(scene_.renderer);
    for (GLuint program : {r->plain.program, r->gradient.program, r->yuv.program, r->rgba.program})
        EXPECT_NE(program, 0u);
    EXPECT_NE(r->plain.jitter, -1);
    EXPECT_NE(r->plain.color, -1);
    EXPECT_NE(r->yuv.texMatrix, -1);
    EXPECT_NE(r->plain.matrixStack[31], -1);

    // glslangValidator -d takes a source without a version line as GLSL 1.10.
    const char *stages[ZEL_OPENGL_SCENE_SHADER_COUNT] = {"vert", "vert", "vert", "frag", "frag", "frag", "frag"};
    for (ZelUint32 i = 0; i < ZEL_OPENGL_SCENE_SHADER_COUNT; ++i) {
        const std::string path = ::testing::TempDir() + "scene_shader_" + std::to_string(i) + "." + stages[i];
        std::ofstream(path) << ZelOpenGlSceneShaderSource(i);
        const std::string command = std::string(QUORVEL_GLSLANG_VALIDATOR) + " -d " + path + " > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ZelOpenGlSceneShaderSource(i);
    }
}

}  // namespace

// Mesa's software driver (swrast_dri.so, 22.3) keeps about 1 MB per
// multisampled depth-and-stencil surface after the surface and its context
// are destroyed; a plain EGL program with no code of ours shows the same.
// Only leaks allocated inside that driver are suppressed, in this test
// binary only.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:swrast_dri.so\n";
}

// llvmpipe rasterises on threads of its own that synchronise in ways the
// thread sanitizer cannot see; with no such threads it draws on the calling
// thread, the same pictures. Set before the first display is opened.
static const int s_driverThreads = setenv("LP_NUM_THREADS", "0", 0);
// Mesa's shader disk cache writes under the home folder and ends its own
// thread while the process exits, which races the leak checker's final scan
// (its tracer then crashes); tests build their few shaders afresh.
static const int s_noShaderCache = setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
