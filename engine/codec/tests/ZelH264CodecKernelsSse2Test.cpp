// The processor-specific kernel forms against their plain forms: byte-equal
// results on seeded random inputs, edge values and the documented cases,
// with every input placed against an inaccessible page at the furthest
// sample the plain form reads, so a form that reads further faults.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZelH264CodecCommon.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264Deblock.h"
#include "ZelH264EncKernels.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelH264Tables.h"
#include "ZelProcessor.h"
#include "ZelVideoKernels.h"

#if defined(__SSE2__)

namespace {

// `size` bytes that end right before a PROT_NONE page.
class Sse2GuardedBuffer
{
public:
    explicit Sse2GuardedBuffer(size_t size) : size_(size)
    {
        size_t page = (size_t)sysconf(_SC_PAGESIZE);
        mapped_ = ((size + page - 1) / page + 1) * page;
        void *base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            std::abort();
        base_ = (unsigned char *)base;
        if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0)
            std::abort();
        data_ = base_ + mapped_ - page - size;
    }
    ~Sse2GuardedBuffer() { munmap(base_, mapped_); }
    Sse2GuardedBuffer(const Sse2GuardedBuffer &) = delete;
    Sse2GuardedBuffer &operator=(const Sse2GuardedBuffer &) = delete;

    unsigned char *data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_, mapped_;
    unsigned char *base_, *data_;
};

// Seeded random source; every test states its seed on failure.
class Sse2KernelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        seed_ = ZelCodecTestSeed(::testing::UnitTest::GetInstance()->current_test_info()->name());
        random_.seed(seed_);
    }
    void TearDown() override { ZelH264CodecKernelsInstall(); }

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // Random trials of a differential test: `normal` in the suite, or
    // ZEL_KERNEL_TRIALS when set (codec_kernels_bench --long sets a million).
    static int Trials(int normal)
    {
        const char *text = std::getenv("ZEL_KERNEL_TRIALS");
        const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
        return value > 0 && value <= 1000000000 ? (int)value : normal;
    }

    // Sample fills: random, random extremes only, all 255, all 0.
    void Fill(unsigned char *p, size_t n, int kind)
    {
        for (size_t i = 0; i < n; i++)
            p[i] = (unsigned char)(kind == 0 ? Uniform(0, 255) : kind == 1 ? 255 * Uniform(0, 1) : kind == 2 ? 255 : 0);
    }

    std::string Trace() const { return "ZEL_TEST_SEED=" + std::to_string(seed_); }

    unsigned seed_ = 0;
    std::mt19937 random_;
};

struct Sse2Partition
{
    int width, height;
};

// The standard's luma partitions, and width 2 which takes the plain path.
const Sse2Partition kSse2LumaPartitions[] = {{4, 4}, {4, 8}, {8, 4}, {8, 8}, {8, 16}, {16, 8}, {16, 16}, {2, 2}};

TEST_F(Sse2KernelTest, InterpolateLumaEqualsPlainForEveryFractionAndPartition)
{
    SCOPED_TRACE(Trace());
    for (const Sse2Partition &part : kSse2LumaPartitions)
    {
        // The plain form reads rows -2..height+2 and columns -2..width+2;
        // the last of them is the buffer's last byte.
        int pitch = part.width + 5;
        Sse2GuardedBuffer reference((size_t)(part.height + 5) * pitch);
        const unsigned char *g = reference.data() + 2 * pitch + 2;
        for (int kind = 0; kind < 3; kind++)
            for (int trial = 0, trials = kind == 0 ? Trials(4) : 1; trial < trials; trial++)
            {
                Fill(reference.data(), reference.size(), kind);
                for (int dy = 0; dy < 4; dy++)
                    for (int dx = 0; dx < 4; dx++)
                    {
                        if (dx == 0 && dy == 0)
                            continue;
                        unsigned char plain[16 * 16], simd[16 * 16];
                        memset(plain, 0xA5, sizeof(plain));
                        memset(simd, 0xA5, sizeof(simd));
                        ZelH264InterpolateLuma_c(g, pitch, plain, 16, dx, dy, part.width, part.height);
                        ZelH264InterpolateLuma_sse2(g, pitch, simd, 16, dx, dy, part.width, part.height);
                        ASSERT_EQ(0, memcmp(plain, simd, sizeof(plain)))
                            << part.width << "x" << part.height << " dx " << dx << " dy " << dy << " fill " << kind;
                    }
            }
    }
}

// Columns 0 and 1 of rows -2..3 drive the centre pair (the vertical sums
// next to the sample) to its extremes; j saturates whatever the outer
// columns hold.
TEST_F(Sse2KernelTest, CentreSampleSaturatesAtThePairsExtremes)
{
    SCOPED_TRACE(Trace());
    const struct
    {
        unsigned char column[6];
        int j;
    } cases[] = {
        {{255, 0, 255, 255, 0, 255}, 255},
        {{0, 255, 0, 0, 255, 0}, 0},
    };
    const int pitch = 9;
    Sse2GuardedBuffer reference(9 * pitch);
    unsigned char *g = reference.data() + 2 * pitch + 2;
    for (const auto &c : cases)
        for (int trial = 0; trial < 8; trial++)
        {
            Fill(reference.data(), reference.size(), 0);
            for (int row = 0; row < 6; row++)
                g[(row - 2) * pitch] = g[(row - 2) * pitch + 1] = c.column[row];
            unsigned char plain[16], simd[16];
            ZelH264InterpolateLuma_c(g, pitch, plain, 4, 2, 2, 4, 4);
            ZelH264InterpolateLuma_sse2(g, pitch, simd, 4, 2, 2, 4, 4);
            EXPECT_EQ(c.j, simd[0]);
            EXPECT_EQ(0, memcmp(plain, simd, sizeof(plain)));
        }
}

TEST_F(Sse2KernelTest, InterpolateChromaEqualsPlainForEveryFraction)
{
    SCOPED_TRACE(Trace());
    // Widths 2 and 16 take the plain path.
    const Sse2Partition parts[] = {{2, 2}, {2, 4}, {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}, {16, 8}};
    for (const Sse2Partition &part : parts)
    {
        int pitch = part.width + 1;  // reads rows 0..height, columns 0..width
        Sse2GuardedBuffer reference((size_t)(part.height + 1) * pitch);
        for (int kind = 0; kind < 4; kind++)
            for (int trial = 0, trials = kind == 0 ? Trials(1) : 1; trial < trials; trial++)
            {
                Fill(reference.data(), reference.size(), kind);
                for (int dy = 0; dy < 8; dy++)
                    for (int dx = 0; dx < 8; dx++)
                    {
                        unsigned char plain[8 * 16], simd[8 * 16];
                        memset(plain, 0x5A, sizeof(plain));
                        memset(simd, 0x5A, sizeof(simd));
                        ZelH264InterpolateChroma_c(reference.data(), pitch, plain, 16, dx, dy, part.width,
                                                   part.height);
                        ZelH264InterpolateChroma_sse2(reference.data(), pitch, simd, 16, dx, dy, part.width,
                                                      part.height);
                        ASSERT_EQ(0, memcmp(plain, simd, sizeof(plain)))
                            << part.width << "x" << part.height << " dx " << dx << " dy " << dy << " fill " << kind;
                    }
            }
    }
}

// A macroblock's luma differences by each vector form, against the plain
// quadrants: source and prediction blocks end at an inaccessible page (the
// prediction's last row at its last byte), with the sample pairs of the
// widest differences (255 - 0 and 0 - 255) among the fills, at the pitches
// the encoder passes and odd ones.
TEST_F(Sse2KernelTest, LumaDifferencesEqualPlain)
{
    SCOPED_TRACE(Trace());
    struct Form
    {
        const char *name;
        ZelH264LumaDifferencesFunc kernel;
        bool available;
    };
    const Form forms[] = {{"sse2", ZelH264LumaDifferences_sse2, true},
                          {"avx2", ZelH264LumaDifferences_avx2, ZelProcessorHasAvx2() != ZEL_FALSE}};
    for (const Form &form : forms)
        for (int sourcePitch : {16, 37, 1344})
            for (int predictionPitch : {16, 19})
                for (int kind = 0; kind < 4; kind++)
                    for (int trial = 0, trials = kind < 2 ? Trials(3) : 1; trial < trials && form.available; trial++)
                    {
                        Sse2GuardedBuffer source((size_t)15 * sourcePitch + 16);
                        Sse2GuardedBuffer prediction((size_t)15 * predictionPitch + 16);
                        Fill(source.data(), source.size(), kind);
                        Fill(prediction.data(), prediction.size(), kind < 2 ? kind : 5 - kind);
                        ZelInt16 plain[256], simd[256];
                        memset(plain, 0x55, sizeof plain);
                        memset(simd, 0x55, sizeof simd);
                        ZelH264LumaDifferences_c(source.data(), sourcePitch, prediction.data(), predictionPitch,
                                                 plain);
                        form.kernel(source.data(), sourcePitch, prediction.data(), predictionPitch, simd);
                        ASSERT_EQ(memcmp(plain, simd, sizeof plain), 0)
                            << form.name << " pitches " << sourcePitch << ", " << predictionPitch << " fill "
                            << kind;
                    }
}

// The vector forms of the half-sample planes: SSE2, and AVX2 where the
// processor has it.
struct HalfPlanesForm
{
    const char *name;
    ZelH264HalfSamplePlanesFunc kernel;
    bool available;
};

std::vector<HalfPlanesForm> HalfPlanesForms()
{
    return {{"sse2", ZelH264HalfSamplePlanes_sse2, true},
            {"avx2", ZelH264HalfSamplePlanes_avx2, ZelProcessorHasAvx2() != ZEL_FALSE}};
}

// Widths of whole groups, with a remainder, and below one group; every
// sample of the three planes matches and nothing is written past the width.
TEST_F(Sse2KernelTest, HalfSamplePlanesEqualPlain)
{
    SCOPED_TRACE(Trace());
    for (const HalfPlanesForm &form : HalfPlanesForms())
    for (int trial = 0, trials = Trials(1); trial < trials && form.available; trial++)
        for (int width : {24, 20, 16, 5, 31, 32, 47, 77, 64, 96, 101, 1344})
        {
            const int height = 6, pitch = width + 5;
            Sse2GuardedBuffer source((size_t)(height + 5) * pitch);
            Fill(source.data(), source.size(), 0);
            const unsigned char *area = source.data() + 2 * pitch + 2;
            std::vector<unsigned char> plain(3 * (size_t)height * pitch, 0x77), simd(plain.size(), 0x77);
            std::vector<ZelInt16> scratch(2 * (size_t)pitch + 16);
            size_t plane = (size_t)height * pitch;
            ZelH264HalfSamplePlanes_c(area, plain.data(), plain.data() + plane, plain.data() + 2 * plane, pitch, width,
                                      height, scratch.data());
            form.kernel(area, simd.data(), simd.data() + plane, simd.data() + 2 * plane, pitch, width, height,
                        scratch.data());
            EXPECT_EQ(plain, simd) << form.name << " width " << width;
        }
}

// Columns whose vertical six-tap sums at one row are the largest (10710) or
// the smallest (-2550) there are, in random mixes: the centre plane's
// second pass meets the extremes of its sums at that row, where a form
// that left 16 bits on the way would wrap.
TEST_F(Sse2KernelTest, HalfSamplePlanesEqualPlainAtTheSumsExtremes)
{
    SCOPED_TRACE(Trace());
    for (const HalfPlanesForm &form : HalfPlanesForms())
    for (int width : {37, 75})
    for (int trial = 0, trials = 50 * Trials(1); trial < trials && form.available; trial++)
    {
        const int height = 6, pitch = width + 5;
        Sse2GuardedBuffer source((size_t)(height + 5) * pitch);
        const int row = Uniform(0, height - 1);
        for (int x = 0; x < pitch; x++)
        {
            // The taps of weight 1 and 20 bright and those of -5 dark, or
            // the -5 taps alone bright; rows outside the reach dark.
            const bool largest = Uniform(0, 1) != 0;
            for (int y = 0; y < height + 5; y++)
            {
                const int r = y - 2 - row;
                const bool positive = r == -2 || r == 0 || r == 1 || r == 3, negative = r == -1 || r == 2;
                source.data()[(size_t)y * pitch + x] = (unsigned char)((largest ? positive : negative) ? 255 : 0);
            }
        }
        const unsigned char *area = source.data() + 2 * pitch + 2;
        std::vector<unsigned char> plain(3 * (size_t)height * pitch, 0x77), simd(plain.size(), 0x77);
        std::vector<ZelInt16> scratch(2 * (size_t)pitch + 16);
        const size_t plane = (size_t)height * pitch;
        ZelH264HalfSamplePlanes_c(area, plain.data(), plain.data() + plane, plain.data() + 2 * plane, pitch, width,
                                  height, scratch.data());
        form.kernel(area, simd.data(), simd.data() + plane, simd.data() + 2 * plane, pitch, width, height,
                    scratch.data());
        ASSERT_EQ(plain, simd) << form.name << " width " << width << " trial " << trial << " row " << row;
    }
}

TEST_F(Sse2KernelTest, WeightingEqualsPlain)
{
    SCOPED_TRACE(Trace());
    const int pitch = 8;
    Sse2GuardedBuffer block(8 * pitch);
    std::vector<unsigned char> source(8 * pitch);
    ZelH264PredWeightTable weights;
    memset(&weights, 0, sizeof(weights));
    for (int trial = 0, trials = Trials(400); trial < trials; trial++)
    {
        // The standard's ranges, with their ends drawn often.
        auto weight = [&] {
            return (ZelInt16)(Uniform(0, 3) == 0 ? (Uniform(0, 1) ? 127 : -128) : Uniform(-128, 127));
        };
        int r = Uniform(0, 15);
        weights.lumaLog2Denom = (ZelUint16)Uniform(0, 7);
        weights.chromaLog2Denom = (ZelUint16)Uniform(0, 7);
        weights.lumaWeight[r] = weight();
        weights.lumaOffset[r] = weight();
        for (int c = 0; c < 2; c++)
        {
            weights.chromaWeight[r][c] = weight();
            weights.chromaOffset[r][c] = weight();
        }
        Fill(source.data(), source.size(), trial % 3);

        std::vector<unsigned char> plain(source);
        ZelH264WeightLuma8x8_c(&weights, r, plain.data(), pitch);
        memcpy(block.data(), source.data(), source.size());
        ZelH264WeightLuma8x8_sse2(&weights, r, block.data(), pitch);
        ASSERT_EQ(0, memcmp(plain.data(), block.data(), plain.size())) << "luma, trial " << trial;

        // Cb in columns 0..3, Cr in 4..7, Cr's last row against the guard.
        plain = source;
        ZelH264WeightChroma4x4_c(&weights, r, plain.data() + 4 * pitch, plain.data() + 4 * pitch + 4, pitch);
        memcpy(block.data(), source.data(), source.size());
        ZelH264WeightChroma4x4_sse(&weights, r, block.data() + 4 * pitch, block.data() + 4 * pitch + 4, pitch);
        ASSERT_EQ(0, memcmp(plain.data(), block.data(), plain.size())) << "chroma, trial " << trial;
    }
}

TEST_F(Sse2KernelTest, UpsampleMotionEqualsPlain)
{
    SCOPED_TRACE(Trace());
    Sse2GuardedBuffer in(4 * sizeof(ZelH264Mv)), out(16 * sizeof(ZelH264Mv));
    for (int trial = 0, trials = Trials(50); trial < trials; trial++)
    {
        ZelH264Mv *vectors = (ZelH264Mv *)in.data();
        for (int i = 0; i < 4; i++)
        {
            vectors[i].x = (ZelInt16)(trial == 0 ? (i % 2 ? 32767 : -32768) : Uniform(-8192, 8191));
            vectors[i].y = (ZelInt16)(trial == 0 ? (i % 2 ? -32768 : 32767) : Uniform(-8192, 8191));
        }
        ZelH264Mv plain[16];
        ZelH264UpsampleMotion_c(plain, vectors);
        ZelH264UpsampleMotion_sse2((ZelH264Mv *)out.data(), vectors);
        ASSERT_EQ(0, memcmp(plain, out.data(), sizeof(plain))) << "trial " << trial;
    }
}

// Residual-like blocks: differences of 8-bit samples, with their extremes
// drawn often, and all-zero blocks.
void FillSse2Residual(std::mt19937 &random, ZelInt16 *p, size_t n, int kind)
{
    // Kind 3: any 16-bit value, beyond what a residual reaches.
    std::uniform_int_distribution<int> value(-255, 255), coin(0, 3), wide(-32768, 32767);
    for (size_t i = 0; i < n; i++)
    {
        int extreme = coin(random) ? 0 : (coin(random) & 1 ? 255 : -255);
        p[i] = (ZelInt16)(kind == 0 ? value(random) : kind == 1 ? extreme : kind == 3 ? wide(random) : 0);
    }
}

// Every transform and quantiser form on the same seeded blocks: identical
// values and count words for QP 0..51 and both intra flags; each input and
// output block ends against the guard page.
TEST_F(Sse2KernelTest, TransformsAndQuantisersEqualPlain)
{
    SCOPED_TRACE(Trace());
    const int pitch = 8;
    Sse2GuardedBuffer inBuffer(8 * pitch * sizeof(ZelInt16)), outBuffer(8 * pitch * sizeof(ZelInt16));
    ZelInt16 *in = (ZelInt16 *)inBuffer.data(), *out = (ZelInt16 *)outBuffer.data();
    ZelInt16 source[64], plain[64];
    // The 4x4 forms read and write the block's last four values at the end.
    ZelInt16 *in4 = in + 64 - (3 * pitch + 4), *out4 = out + 64 - (3 * pitch + 4);
    for (int trial = 0, trials = Trials(40); trial < trials; trial++)
    {
        FillSse2Residual(random_, source, 64, trial % 4 == 3 ? 2 : trial % 2);
        memcpy(in, source, sizeof(source));
        struct
        {
            const char *name;
            ZelH264TransformFunc c, simd;
            ZelInt16 *in, *out;
            int n;
        } transforms[] = {
            {"forward4x4", ZelH264Forward4x4_c, ZelH264Forward4x4_sse, in4, out4, 4},
            {"forward8x8", ZelH264Forward8x8_c, ZelH264Forward8x8_sse2, in, out, 8},
            {"inverse8x8", ZelH264Inverse8x8_c, ZelH264Inverse8x8_sse2, in, out, 8},
        };
        for (auto &t : transforms)
        {
            memcpy(in, source, sizeof(source));
            ZelInt16 expected[64];
            memset(expected, 0x11, sizeof(expected));
            t.c(t.in, pitch, expected, 8);
            memset(out, 0x11, 64 * sizeof(ZelInt16));
            t.simd(t.in, pitch, t.out, pitch);
            for (int y = 0; y < t.n; y++)
                ASSERT_EQ(0, memcmp(expected + 8 * y, t.out + pitch * y, t.n * sizeof(ZelInt16)))
                    << t.name << " row " << y << " trial " << trial;
        }
        // Quantisers take transformed residuals: scale the source up to the
        // forward transforms' range.
        ZelInt16 coefficients[64];
        ZelH264Forward8x8_c(source, 8, coefficients, 8);
        for (int qp = 0; qp <= 51; qp++)
            for (int intra = 0; intra <= 1; intra++)
            {
                ZelUint32 countC = 0, countS = 0;
                memcpy(in, coefficients, sizeof(coefficients));
                ZelH264Quant8x8_c(in, pitch, plain, 8, qp, intra, &countC);
                ZelH264Quant8x8_sse2(in, pitch, out, pitch, qp, intra, &countS);
                ASSERT_EQ(0, memcmp(plain, out, sizeof(plain))) << "quant8x8 qp " << qp << " intra " << intra;
                ASSERT_EQ(countC, countS) << "quant8x8 qp " << qp;

                ZelH264Forward4x4_c(source, 8, in4, pitch);
                ZelH264Quant4x4_c(in4, pitch, plain, 8, qp, intra, &countC);
                ZelH264Quant4x4_sse2(in4, pitch, out4, pitch, qp, intra, &countS);
                for (int y = 0; y < 4; y++)
                    ASSERT_EQ(0, memcmp(plain + 8 * y, out4 + pitch * y, 8)) << "quant4x4 qp " << qp;
                ASSERT_EQ(countC, countS) << "quant4x4 qp " << qp;

                // The luma DC block holds 4x4 DC sums, up to 16 times larger.
                for (int y = 0; y < 4; y++)
                    for (int x = 0; x < 4; x++)
                        in4[y * pitch + x] = (ZelInt16)(source[y * 8 + x] * 64 + source[y * 8 + x + 4]);
                ZelH264QuantLumaDc_c(in4, pitch, plain, 8, qp, &countC);
                ZelH264QuantLumaDc_sse2(in4, pitch, out4, pitch, qp, &countS);
                for (int y = 0; y < 4; y++)
                    ASSERT_EQ(0, memcmp(plain + 8 * y, out4 + pitch * y, 8)) << "quantLumaDc qp " << qp;
                ASSERT_EQ(countC, countS) << "quantLumaDc qp " << qp;

                ZelInt16 *dc = in + 60, *dcOut = out + 60;
                for (int k = 0; k < 4; k++)
                    dc[k] = (ZelInt16)(source[k] * 32);
                ZelH264QuantChromaDc_c(dc, plain, qp, intra, &countC);
                ZelH264QuantChromaDc_sse2(dc, dcOut, qp, intra, &countS);
                ASSERT_EQ(0, memcmp(plain, dcOut, 8)) << "quantChromaDc qp " << qp;
                ASSERT_EQ(countC, countS) << "quantChromaDc qp " << qp;

                // Levels for the scaling: the quantised block.
                memcpy(in, plain, sizeof(plain));
                ZelH264Quant8x8_c(coefficients, 8, in, pitch, qp, intra, &countC);
                ZelH264Dequant8x8_c(in, pitch, plain, 8, qp);
                ZelH264Dequant8x8_sse2(in, pitch, out, pitch, qp);
                ASSERT_EQ(0, memcmp(plain, out, sizeof(plain))) << "dequant8x8 qp " << qp;
                ZelH264Dequant4x4_c(in4, pitch, plain, 8, qp);
                ZelH264Dequant4x4_sse2(in4, pitch, out4, pitch, qp);
                for (int y = 0; y < 4; y++)
                    ASSERT_EQ(0, memcmp(plain + 8 * y, out4 + pitch * y, 8)) << "dequant4x4 qp " << qp;
            }
    }
}

TEST_F(Sse2KernelTest, DocumentedTransformCases)
{
    // inverse8x8 of a DC value v gives (v + 32) >> 6 everywhere.
    for (int v : {0, 64, -64, 100, -100, 2047})
    {
        ZelInt16 block[64] = {}, out[64];
        block[0] = (ZelInt16)v;
        ZelH264Inverse8x8_sse2(block, 8, out, 8);
        for (int k = 0; k < 64; k++)
            ASSERT_EQ((v + 32) >> 6, out[k]) << "v " << v << " at " << k;
    }
    // A lone DC level counts 0x81; zeros count 0.
    ZelInt16 zeros[16] = {}, dc[16] = {}, levels[16];
    dc[0] = 3000;
    ZelUint32 count = 99;
    ZelH264Quant4x4_sse2(zeros, 4, levels, 4, 28, 1, &count);
    EXPECT_EQ(0u, count);
    ZelH264Quant4x4_sse2(dc, 4, levels, 4, 28, 1, &count);
    EXPECT_EQ(0x81u, count);
}

// The whole-macroblock forms, each against the plain one.
struct MacroblockTransformQuantForm
{
    const char *name;
    ZelH264TransformQuantLumaFunc luma;
    ZelH264TransformQuantChromaFunc chroma;
    bool avx2;  // runs only where the processor has AVX2
};
const MacroblockTransformQuantForm kMacroblockTransformQuantForms[] = {
    {"sse2", ZelH264TransformQuantLuma_sse2, ZelH264TransformQuantChroma_sse2, false},
    {"avx2", ZelH264TransformQuantLuma_avx2, ZelH264TransformQuantChroma_avx2, true},
};

TEST_F(Sse2KernelTest, MacroblockTransformQuantEqualsPlain)
{
    SCOPED_TRACE(Trace());
    Sse2GuardedBuffer buffer(256 * sizeof(ZelInt16));
    ZelInt16 *coefficients = (ZelInt16 *)buffer.data();
    ZelInt16 source[256], plain[256];
    for (const MacroblockTransformQuantForm &form : kMacroblockTransformQuantForms)
    {
        if (form.avx2 && !ZelProcessorHasAvx2())
            continue;
        SCOPED_TRACE(form.name);
        for (int trial = 0, trials = Trials(8); trial < trials; trial++)
        {
            FillSse2Residual(random_, source, 256, trial % 4);
            for (int qp = 0; qp <= 51; qp += (trial == 0 ? 1 : 5))
                for (int intra = 0; intra <= 1; intra++)
                {
                    ZelUint32 bitsC = 7, bitsS = 9;
                    memcpy(plain, source, sizeof(source));
                    memcpy(coefficients, source, sizeof(source));
                    ZelH264TransformQuantLuma_c(plain, qp, intra, &bitsC);
                    form.luma(coefficients, qp, intra, &bitsS);
                    ASSERT_EQ(0, memcmp(plain, coefficients, sizeof(plain))) << "luma qp " << qp;
                    ASSERT_EQ(bitsC, bitsS) << "luma qp " << qp;

                    // The chroma form's 128 values end against the guard.
                    ZelInt16 *chroma = coefficients + 128;
                    ZelUint32 flagsC[2] = {0, 5}, flagsS[2] = {0, 5};
                    memcpy(plain, source, 128 * sizeof(ZelInt16));
                    memcpy(chroma, source, 128 * sizeof(ZelInt16));
                    ZelH264TransformQuantChroma_c(plain, qp, intra, &flagsC[0], &flagsC[1]);
                    form.chroma(chroma, qp, intra, &flagsS[0], &flagsS[1]);
                    ASSERT_EQ(0, memcmp(plain, chroma, 128 * sizeof(ZelInt16))) << "chroma qp " << qp;
                    ASSERT_EQ(flagsC[0], flagsS[0]) << "chroma qp " << qp;
                    ASSERT_EQ(flagsC[1], flagsS[1]) << "chroma qp " << qp;
                }
        }
    }
}

// Each quadrant's bit and each component's flag from one block alone: a
// flat residual in one 4x4 block gives it a DC level only, which marks its
// luma quadrant but no chroma component; a checkerboard gives AC levels,
// which mark its quadrant and its component.
TEST_F(Sse2KernelTest, MacroblockTransformQuantFlagsFollowTheirBlock)
{
    for (const MacroblockTransformQuantForm &form : kMacroblockTransformQuantForms)
    {
        if (form.avx2 && !ZelProcessorHasAvx2())
            continue;
        SCOPED_TRACE(form.name);
        for (int block = 0; block < 16; block++)
            for (bool checkerboard : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "block " << block << (checkerboard ? " checkerboard" : " flat"));
                auto fill = [&](ZelInt16 *at, int pitch) {
                    for (int y = 0; y < 4; y++)
                        for (int x = 0; x < 4; x++)
                            at[pitch * y + x] = (ZelInt16)(checkerboard && (x + y) % 2 ? -60 : 60);
                };
                ZelInt16 luma[256] = {}, plainLuma[256];
                fill(luma + 64 * (block / 4) + 32 * ((block / 2) % 2) + 4 * (block % 2), 8);
                memcpy(plainLuma, luma, sizeof luma);
                ZelUint32 bitsC = 0, bitsS = 0;
                ZelH264TransformQuantLuma_c(plainLuma, 20, 0, &bitsC);
                form.luma(luma, 20, 0, &bitsS);
                EXPECT_EQ(1u << (block / 4), bitsC);
                EXPECT_EQ(bitsC, bitsS);
                EXPECT_EQ(0, memcmp(plainLuma, luma, sizeof luma));

                if (block >= 8)
                    continue;
                ZelInt16 chroma[128] = {}, plainChroma[128];
                fill(chroma + 16 * block, 4);
                memcpy(plainChroma, chroma, sizeof chroma);
                ZelUint32 flagsC[2] = {0, 0}, flagsS[2] = {0, 0};
                ZelH264TransformQuantChroma_c(plainChroma, 20, 0, &flagsC[0], &flagsC[1]);
                form.chroma(chroma, 20, 0, &flagsS[0], &flagsS[1]);
                const ZelUint32 expected = checkerboard ? 2u : 0u;
                EXPECT_EQ(block < 4 ? expected : 0u, flagsC[0]);
                EXPECT_EQ(block < 4 ? 0u : expected, flagsC[1]);
                EXPECT_EQ(flagsC[0], flagsS[0]);
                EXPECT_EQ(flagsC[1], flagsS[1]);
                EXPECT_EQ(0, memcmp(plainChroma, chroma, sizeof chroma));
            }
    }
}

// A chroma component's flag counts AC levels only: a block whose residual
// is flat keeps its DC level and leaves the flag alone, one AC level sets it.
TEST_F(Sse2KernelTest, TransformQuantChromaFlagsCountOnlyAcLevels)
{
    struct Case
    {
        const char *name;
        ZelInt16 at0, at1;  // residual at positions 0 and 1 of every sample pair
        ZelUint32 flag;
    } cases[] = {
        {"flat blocks: DC levels only", 40, 40, 0},
        {"a step inside each block", 80, 0, 2},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelInt16 plain[128], simd[128];
        for (int k = 0; k < 128; k++)
            plain[k] = (k % 2) == 0 ? c.at0 : c.at1;
        memcpy(simd, plain, sizeof plain);
        ZelUint32 flagsC[2] = {0, 0}, flagsS[2] = {0, 0};
        ZelH264TransformQuantChroma_c(plain, 20, 0, &flagsC[0], &flagsC[1]);
        ZelH264TransformQuantChroma_sse2(simd, 20, 0, &flagsS[0], &flagsS[1]);
        EXPECT_NE(plain[0], 0);
        EXPECT_EQ(0, memcmp(plain, simd, sizeof plain));
        EXPECT_EQ(flagsC[0], c.flag);
        EXPECT_EQ(flagsC[1], c.flag);
        EXPECT_EQ(flagsS[0], c.flag);
        EXPECT_EQ(flagsS[1], c.flag);
    }
}

TEST_F(Sse2KernelTest, DropWeakChromaDcEqualsPlain)
{
    SCOPED_TRACE(Trace());
    Sse2GuardedBuffer buffer(8 * sizeof(ZelInt16));
    ZelInt16 *levels = (ZelInt16 *)buffer.data();
    const struct
    {
        ZelInt16 dc[8];
        ZelInt16 after[8];
        ZelUint32 flag;
    } cases[] = {
        {{1, 0, 0, 0, 0, -1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{1, 1, 0, 0, 0, -1, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0}, 7},
        {{-32768, 0, 0, 0, 0, 0, 0, 0}, {-32768, 0, 0, 0, 0, 0, 0, 0}, 7},
        {{0, 0, 0, 0, 2, 0, 0, 0}, {0, 0, 0, 0, 2, 0, 0, 0}, 7},
    };
    for (const auto &c : cases)
    {
        memcpy(levels, c.dc, sizeof(c.dc));
        ZelUint32 flag = 7;
        ZelH264DropWeakChromaDc_sse2(levels, &flag);
        EXPECT_EQ(0, memcmp(levels, c.after, sizeof(c.after)));
        EXPECT_EQ(c.flag, flag);
    }
    std::uniform_int_distribution<int> small(-2, 2);
    for (int trial = 0, trials = Trials(500); trial < trials; trial++)
    {
        ZelInt16 plain[8];
        for (int k = 0; k < 8; k++)
            plain[k] = levels[k] = (ZelInt16)(small(random_) * (trial % 7 == 0 ? 1000 : 1) / (1 + trial % 3));
        ZelUint32 flagC = 1, flagS = 1;
        ZelH264DropWeakChromaDc_c(plain, &flagC);
        ZelH264DropWeakChromaDc_sse2(levels, &flagS);
        ASSERT_EQ(0, memcmp(plain, levels, sizeof(plain))) << "trial " << trial;
        ASSERT_EQ(flagC, flagS) << "trial " << trial;
    }
}

// Both components' DC levels in one pass, against the plain form and
// against the one-component quantiser on each half, from a buffer ending
// at a guard page.
TEST_F(Sse2KernelTest, QuantChromaDcPairEqualsPlain)
{
    SCOPED_TRACE(Trace());
    Sse2GuardedBuffer buffer(8 * sizeof(ZelInt16));
    ZelInt16 *dc = (ZelInt16 *)buffer.data();
    const struct
    {
        ZelInt16 dc[8];
        ZelInt32 qp, intra;
        ZelUint32 coded;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 20, 0, 0x00},
        {{4000, 0, 0, 0, 0, 0, 0, -4000}, 20, 0, 0x81},
        {{0, 0, 0, 0, 4000, 4000, 4000, 4000}, 20, 1, 0xF0},
        {{-32768, 32767, -32768, 32767, -32768, 32767, -32768, 32767}, 0, 1, 0xFF},
        {{100, -100, 100, -100, 100, -100, 100, -100}, 51, 0, 0x00},
    };
    for (const auto &c : cases)
    {
        memcpy(dc, c.dc, sizeof(c.dc));
        ZelUint32 coded = 0x100;
        ZelH264QuantChromaDcPair_sse2(dc, c.qp, c.intra, &coded);
        EXPECT_EQ(c.coded, coded) << "qp " << c.qp;
    }
    std::uniform_int_distribution<int> value(-32768, 32767), scale(0, 15);
    for (int trial = 0, trials = Trials(2000); trial < trials; trial++)
    {
        ZelInt16 plain[8], single[8];
        const int shift = scale(random_);
        for (int k = 0; k < 8; k++)
            plain[k] = dc[k] = (ZelInt16)(value(random_) >> shift);
        const ZelInt32 qp = trial % 52, intra = (trial / 52) % 2;
        ZelUint32 codedC = 0x100, codedS = 0x100, countCb = 0, countCr = 0;
        ZelH264QuantChromaDc_c(plain, single, qp, intra, &countCb);
        ZelH264QuantChromaDc_c(plain + 4, single + 4, qp, intra, &countCr);
        ZelH264QuantChromaDcPair_c(plain, qp, intra, &codedC);
        ZelH264QuantChromaDcPair_sse2(dc, qp, intra, &codedS);
        ASSERT_EQ(0, memcmp(single, plain, sizeof(plain))) << "trial " << trial;
        ASSERT_EQ(0, memcmp(plain, dc, sizeof(plain))) << "trial " << trial;
        ASSERT_EQ(codedC, codedS) << "trial " << trial;
        ASSERT_EQ((ZelUint32)__builtin_popcount(codedC), (countCb & 0x7Fu) + (countCr & 0x7Fu)) << "trial " << trial;
    }
}

// Flags are compared for zero only: a form may mark a coded block with any
// non-zero byte.
TEST_F(Sse2KernelTest, NonZeroFlagsMatchPlainInZeroness)
{
    SCOPED_TRACE(Trace());
    const int pitch = 24;
    Sse2GuardedBuffer buffer((15 * pitch + 16) * sizeof(ZelInt16));
    ZelInt16 *values = (ZelInt16 *)buffer.data();
    std::uniform_int_distribution<int> where(0, 255), sparse(0, 9), value(-32768, 32767);
    for (int trial = 0, trials = Trials(200); trial < trials; trial++)
    {
        for (size_t k = 0; k < buffer.size() / sizeof(ZelInt16); k++)
            values[k] = 0;
        int n = sparse(random_);
        for (int k = 0; k < n; k++)
        {
            int at = where(random_);
            values[(at / 16) * pitch + at % 16] = (ZelInt16)(k == 0 ? -1 : value(random_));
        }
        // Values right of the 16 columns must not count.
        values[pitch * 3 + 16] = 5;
        ZelUint8 plain[16], simd[16];
        ZelH264NonZero4x4Flags_c(values, pitch, plain);
        ZelH264NonZero4x4Flags_sse2(values, pitch, simd);
        for (int b = 0; b < 16; b++)
            ASSERT_EQ(plain[b] != 0, simd[b] != 0) << "block " << b << " trial " << trial;
    }
}

// One deblocking form and its plain form with the area each reads: the
// columns (vertical edges) or rows (horizontal) before the first edge, and
// the last sample read is the buffer's last byte.
struct Sse2DeblockForm
{
    const char *name;
    ZelH264DeblockFunc plain, simd;
    int pitch, rows, origin;  // origin: offset of the macroblock's (0, 0)
    bool chroma, vertical;
    bool avx2;  // runs only where the processor has AVX2
};

const Sse2DeblockForm kSse2DeblockForms[] = {
    {"luma vertical", ZelH264DeblockLumaVertical_c, ZelH264DeblockLumaVertical_sse2, 20, 16, 4, false, true, false},
    {"luma horizontal", ZelH264DeblockLumaHorizontal_c, ZelH264DeblockLumaHorizontal_sse2, 16, 20, 64, false, false,
     false},
    {"chroma vertical", ZelH264DeblockChromaVertical_c, ZelH264DeblockChromaVertical_sse2, 8, 8, 2, true, true, false},
    {"chroma horizontal", ZelH264DeblockChromaHorizontal_c, ZelH264DeblockChromaHorizontal_sse2, 8, 10, 16, true,
     false, false},
    {"luma vertical avx2", ZelH264DeblockLumaVertical_c, ZelH264DeblockLumaVertical_avx2, 20, 16, 4, false, true,
     true},
    {"luma horizontal avx2", ZelH264DeblockLumaHorizontal_c, ZelH264DeblockLumaHorizontal_avx2, 16, 20, 64, false,
     false, true},
};

// Samples that the filters act on: each line a smooth ramp with small noise
// and, now and then, a step, so every filter case occurs.
void FillDeblockArea(std::mt19937 &random, unsigned char *p, const Sse2DeblockForm &form)
{
    std::uniform_int_distribution<int> level(0, 255), noise(0, 6), coin(0, 4);
    int lines = form.vertical ? form.rows : form.pitch, length = form.vertical ? form.pitch : form.rows;
    for (int line = 0; line < lines; line++)
    {
        int value = level(random), spread = noise(random);
        for (int k = 0; k < length; k++)
        {
            if (coin(random) == 0)
                value += std::uniform_int_distribution<int>(-12, 12)(random);
            int v = std::min(255, std::max(0, value + std::uniform_int_distribution<int>(-spread, spread)(random)));
            (form.vertical ? p[line * form.pitch + k] : p[k * form.pitch + line]) = (unsigned char)v;
        }
    }
}

// Strength patterns the derivation produces (inter edges of 0..2, intra
// macroblocks' 4 on the macroblock edge and 3 inside), arbitrary mixes, and
// mixes with one edge left out (chroma filters one of its two edges alone).
void DrawStrengths(std::mt19937 &random, int kind, unsigned char strengths[16])
{
    for (int i = 0; i < 16; i++)
    {
        int edge = i / 4;
        if (kind == 0)
            strengths[i] = (unsigned char)std::uniform_int_distribution<int>(0, 2)(random);
        else if (kind == 1)
            strengths[i] = edge == 0 ? 4 : 3;
        else
            strengths[i] = (unsigned char)std::uniform_int_distribution<int>(0, 4)(random);
    }
    if (kind == 3)
        memset(strengths + 4 * std::uniform_int_distribution<int>(0, 3)(random), 0, 4);
}

TEST_F(Sse2KernelTest, DeblockingEqualsPlainForEveryStrengthPattern)
{
    SCOPED_TRACE(Trace());
    for (const Sse2DeblockForm &form : kSse2DeblockForms)
    {
        if (form.avx2 && !ZelProcessorHasAvx2())
            continue;
        Sse2GuardedBuffer area((size_t)form.pitch * form.rows);
        std::vector<unsigned char> source(area.size()), plain(area.size());
        for (int trial = 0, trials = Trials(300); trial < trials; trial++)
        {
            unsigned char strengths[16], tc0[16], alpha[2], beta[2];
            DrawStrengths(random_, trial % 4, strengths);
            for (int e = 0; e < 2; e++)
            {
                int indexA = Uniform(0, 51), indexB = Uniform(0, 51);
                alpha[e] = g_ZelH264DeblockAlphaBeta[indexA][ZEL_H264_DEBLOCK_ALPHA_BETA_ALPHA];
                beta[e] = g_ZelH264DeblockAlphaBeta[indexB][ZEL_H264_DEBLOCK_ALPHA_BETA_BETA];
                // tc0 of each segment follows its strength (bS 4 takes none).
                for (int i = 0; i < 16; i++)
                {
                    int bS = !form.chroma ? strengths[i] : i < 8 ? strengths[(i / 4) * 8 + i % 4] : 0;
                    tc0[i] = bS >= 1 && bS <= 3 ? g_ZelH264DeblockTc0[indexA][bS] : 0;
                }
            }
            FillDeblockArea(random_, source.data(), form);
            plain = source;
            memcpy(area.data(), source.data(), source.size());
            form.plain(plain.data() + form.origin, form.pitch, alpha, beta, tc0, strengths);
            form.simd(area.data() + form.origin, form.pitch, alpha, beta, tc0, strengths);
            ASSERT_EQ(0, memcmp(plain.data(), area.data(), plain.size())) << form.name << " trial " << trial;
        }
    }
}

// Strengths 0, 2, 0, 2 on every luma edge touch only lines 4..7 and 12..15;
// with tC0 0 the normal filter moves p0 and q0 by at most 2 and nothing else.
TEST_F(Sse2KernelTest, DeblockingDocumentedCases)
{
    SCOPED_TRACE(Trace());
    const Sse2DeblockForm &form = kSse2DeblockForms[0];
    Sse2GuardedBuffer area((size_t)form.pitch * form.rows);
    std::vector<unsigned char> source(area.size());
    unsigned char strengths[16], tc0[16], alpha[2] = {255, 255}, beta[2] = {18, 18};
    for (int i = 0; i < 16; i++)
        strengths[i] = i % 2 ? 2 : 0;
    memset(tc0, 0, sizeof(tc0));
    bool changed = false;
    for (int trial = 0; trial < 50; trial++)
    {
        FillDeblockArea(random_, source.data(), form);
        memcpy(area.data(), source.data(), source.size());
        form.simd(area.data() + form.origin, form.pitch, alpha, beta, tc0, strengths);
        for (int y = 0; y < form.rows; y++)
            for (int x = 0; x < form.pitch; x++)
            {
                int before = source[y * form.pitch + x], after = area.data()[y * form.pitch + x];
                changed |= before != after;
                if ((y / 4) % 2 == 0)
                {
                    ASSERT_EQ(before, after) << "row " << y << " column " << x;
                }
                // p0 and q0 of each edge are columns 3 and 4 of its 8.
                int column = (x - form.origin) & 3;
                if (column == 1 || column == 2)
                {
                    ASSERT_EQ(before, after) << "row " << y << " column " << x;
                }
                ASSERT_LE(std::abs(before - after), 2) << "row " << y << " column " << x;
            }
    }
    EXPECT_TRUE(changed);
}

// Both orders of the 4x4 inverse over the whole 16-bit range (the first
// pass wraps as the plain forms' 16-bit intermediates do), over conforming
// blocks and over the blocks whose sums reach furthest in either pass; the
// block's last value ends against the guard.
TEST_F(Sse2KernelTest, Inverse4x4FormsEqualPlain)
{
    SCOPED_TRACE(Trace());
    const int pitch = 4;
    Sse2GuardedBuffer in(16 * sizeof(ZelInt16)), out(16 * sizeof(ZelInt16));
    ZelInt16 *c = (ZelInt16 *)in.data(), *r = (ZelInt16 *)out.data();
    // Extreme blocks by pattern: each value from the position's bit of two
    // masks (set: high, else low).
    struct Extreme
    {
        ZelUint16 highBits;
        ZelInt16 high, low;
    };
    const Extreme extremes[] = {
        {0xFFFF, 32767, 0},      {0xFFFF, -32768, 0},     {0xAAAA, 32767, -32768}, {0x5555, 32767, -32768},
        {0xF0F0, 32767, -32768}, {0x0F0F, 32767, -32768}, {0x6996, 32767, -32768}, {0x9669, -32768, 32767},
        {0x0001, -32768, 0},     {0x8421, 32767, -32768}, {0x1248, -32768, 32767}, {0x3CC3, 32767, -32768},
    };
    const int extremeCount = (int)(sizeof extremes / sizeof extremes[0]);
    // The table's forms under each mask, and each vector form itself (the
    // table holds only the widest the processor runs).
    struct Form
    {
        std::string name;
        ZelH264TransformFunc rowFirst, columnFirst;
    };
    std::vector<Form> forms;
    for (ZelUint32 mask : {0u, ZEL_VIDEO_CPU_SSE, ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2})
    {
        ZelH264CodecKernelsInstallWithFeatures(mask);
        forms.push_back({"mask " + std::to_string(mask), g_ZelH264CodecKernels.inverse4x4RowFirst,
                         g_ZelH264CodecKernels.inverse4x4ColumnFirst});
    }
    forms.push_back({"sse2", ZelH264Inverse4x4RowFirstMmx, ZelH264Inverse4x4ColumnFirstMmx});
    if (ZelProcessorHasAvx2())
        forms.push_back({"avx2", ZelH264Inverse4x4RowFirst_avx2, ZelH264Inverse4x4ColumnFirst_avx2});
    for (const Form &form : forms)
    {
        SCOPED_TRACE(form.name);
        for (int trial = 0, trials = Trials(2000); trial < trials + extremeCount; trial++)
        {
            if (trial >= trials)
            {
                const Extreme &e = extremes[trial - trials];
                for (int i = 0; i < 16; i++)
                    c[i] = (e.highBits >> i) & 1 ? e.high : e.low;
            }
            else
                for (int i = 0; i < 16; i++)
                    c[i] = (ZelInt16)(trial % 2 ? Uniform(-32768, 32767) : Uniform(-2048, 2047));
            if (trial == 0)
            {
                memset(c, 0, 16 * sizeof(ZelInt16));
                c[0] = 64;
            }
            ZelInt16 plain[16];
            ZelH264Inverse4x4RowFirst(c, pitch, plain, 4);
            form.rowFirst(c, pitch, r, pitch);
            ASSERT_EQ(0, memcmp(plain, r, sizeof(plain))) << "row first, trial " << trial;
            ZelH264Inverse4x4ColumnFirst(c, pitch, plain, 4);
            form.columnFirst(c, pitch, r, pitch);
            ASSERT_EQ(0, memcmp(plain, r, sizeof(plain))) << "column first, trial " << trial;
            for (int i = 0; trial == 0 && i < 16; i++)
                ASSERT_EQ(1, r[i]);
        }
    }
}

TEST_F(Sse2KernelTest, AverageBlockEqualsPlain)
{
    SCOPED_TRACE(Trace());
    const Sse2Partition sizes[] = {{16, 16}, {16, 8}, {8, 8}, {8, 4}, {4, 4}, {4, 8}, {12, 4}, {1, 3}};
    for (const Sse2Partition &size : sizes)
    {
        const int pitch = size.width + 3;
        Sse2GuardedBuffer a((size_t)(size.height - 1) * pitch + size.width),
            b((size_t)(size.height - 1) * pitch + size.width);
        for (int kind = 0; kind < 3; kind++)
            for (int trial = 0, trials = kind == 0 ? Trials(1) : 1; trial < trials; trial++)
            {
                Fill(a.data(), a.size(), kind);
                Fill(b.data(), b.size(), kind == 2 ? 3 : kind);  // all 255 against all 0 gives 128
                unsigned char plain[16 * 20], simd[16 * 20];
                memset(plain, 0x3C, sizeof(plain));
                memset(simd, 0x3C, sizeof(simd));
                ZelH264AverageBlock(a.data(), b.data(), pitch, plain, 20, size.width, size.height);
                ZelH264AverageBlockSse2(a.data(), b.data(), pitch, simd, 20, size.width, size.height);
                ASSERT_EQ(0, memcmp(plain, simd, sizeof(plain))) << size.width << "x" << size.height;
                if (kind == 2)
                {
                    EXPECT_EQ(128, simd[0]);
                }
            }
    }
}

// The search's fused sum equals the sum against the averaged block it
// replaces, in both forms.
TEST_F(Sse2KernelTest, SadOfAverageEqualsSumOverTheAveragedBlock)
{
    SCOPED_TRACE(Trace());
    const Sse2Partition sizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}, {12, 4}, {1, 3}};
    for (const Sse2Partition &size : sizes)
    {
        const int pitch = size.width + 3, sourcePitch = size.width + 5;
        Sse2GuardedBuffer a((size_t)(size.height - 1) * pitch + size.width),
            b((size_t)(size.height - 1) * pitch + size.width),
            source((size_t)(size.height - 1) * sourcePitch + size.width);
        for (int kind = 0; kind < 4; kind++)
            for (int trial = 0, trials = kind == 0 ? Trials(4) : 1; trial < trials; trial++)
            {
                Fill(a.data(), a.size(), kind);
                Fill(b.data(), b.size(), kind == 2 ? 3 : kind);
                Fill(source.data(), source.size(), kind == 3 ? 2 : kind);
                unsigned char averaged[16 * 16];
                ZelH264AverageBlock(a.data(), b.data(), pitch, averaged, 16, size.width, size.height);
                ZelUint32 expected = 0;
                for (int y = 0; y < size.height; y++)
                    for (int x = 0; x < size.width; x++)
                        expected += (ZelUint32)abs(source.data()[y * sourcePitch + x] - averaged[y * 16 + x]);
                EXPECT_EQ(expected, ZelH264SadAverage(source.data(), sourcePitch, a.data(), b.data(), pitch,
                                                      size.width, size.height))
                    << size.width << "x" << size.height << " kind " << kind;
                ASSERT_EQ(expected, ZelH264SadAverageSse2(source.data(), sourcePitch, a.data(), b.data(), pitch,
                                                          size.width, size.height))
                    << size.width << "x" << size.height << " kind " << kind;
            }
    }
}

TEST_F(Sse2KernelTest, UpsampleResidualEqualsPlain)
{
    SCOPED_TRACE(Trace());
    for (int n : {4, 8})
    {
        const int inPitch = n + 2, outPitch = 2 * n + 3;
        Sse2GuardedBuffer in(((size_t)(n - 1) * inPitch + n) * sizeof(ZelInt16)),
            out(((size_t)(2 * n - 1) * outPitch + 2 * n) * sizeof(ZelInt16));
        ZelInt16 *block = (ZelInt16 *)in.data(), *simd = (ZelInt16 *)out.data();
        for (int trial = 0, trials = Trials(200); trial < trials; trial++)
        {
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                {
                    int v = trial % 3 == 0 ? Uniform(-32768, 32767) : Uniform(-512, 511);
                    if (trial == 1)
                        v = -77;  // a constant block stays constant
                    if (trial == 2)
                        v = x == 0 && y == 0 ? 300 : 0;  // one corner: the ramp
                    block[y * inPitch + x] = (ZelInt16)v;
                }
            std::vector<ZelInt16> plain((size_t)(2 * n) * outPitch, 0x1234);
            for (int k = 0; k < (int)(out.size() / sizeof(ZelInt16)); k++)
                simd[k] = 0x1234;
            (n == 4 ? ZelH264UpsampleResidual8_c : ZelH264UpsampleResidual16_c)(block, inPitch, plain.data(), outPitch);
            (n == 4 ? ZelH264UpsampleResidual8_sse2 : ZelH264UpsampleResidual16_sse2)(block, inPitch, simd, outPitch);
            ASSERT_EQ(0, memcmp(plain.data(), simd, out.size())) << "n " << n << " trial " << trial;
            if (trial == 1)
            {
                for (int y = 0; y < 2 * n; y++)
                    for (int x = 0; x < 2 * n; x++)
                        ASSERT_EQ(-77, simd[y * outPitch + x]);
            }
            if (trial == 2)
            {
                EXPECT_EQ(300, simd[0]);
            }
        }
    }
}

TEST_F(Sse2KernelTest, UpsampleIntraMbEqualsPlain)
{
    SCOPED_TRACE(Trace());
    Sse2GuardedBuffer luma(11 * 16 + 12), cb(5 * 8 + 6), cr(5 * 8 + 6);
    auto plain = std::make_unique<ZelH264MbContext>(), simd = std::make_unique<ZelH264MbContext>();
    for (int trial = 0, trials = Trials(100); trial < trials; trial++)
    {
        int kind = trial < 4 ? trial : 0;
        Fill(luma.data(), luma.size(), kind);
        Fill(cb.data(), cb.size(), kind);
        Fill(cr.data(), cr.size(), kind == 1 ? 0 : kind);
        memset(plain.get(), 0, sizeof(ZelH264MbContext));
        memset(simd.get(), 0x55, sizeof(ZelH264MbContext));
        ZelH264UpsampleIntraMb_c(plain.get(), luma.data(), cb.data(), cr.data());
        ZelH264UpsampleIntraMb_sse2(simd.get(), luma.data(), cb.data(), cr.data());
        ASSERT_EQ(0, memcmp(plain->predLuma, simd->predLuma, sizeof(plain->predLuma))) << "trial " << trial;
        ASSERT_EQ(0, memcmp(plain->predCb, simd->predCb, sizeof(plain->predCb))) << "trial " << trial;
        ASSERT_EQ(0, memcmp(plain->predCr, simd->predCr, sizeof(plain->predCr))) << "trial " << trial;
    }
}

// The install: a mask with SSE alone replaces only the SSE slots; the full
// mask installs the SSE2 forms; mask 0 keeps every plain form.
TEST_F(Sse2KernelTest, InnerEdgeStrengthsEqualPlain)
{
    SCOPED_TRACE(Trace());
    const ZelUint16 types[] = {0, 3, 9, ZEL_H264_MB_INTRA_BASE, ZEL_H264_MB_INTRA_BASE + 1, 20, 30};
    ZelUint8 copyP[2][12], copyQ[2][12], copyVectors[2][24];
    memcpy(copyP, g_ZelH264InnerBlocksP, sizeof(copyP));
    memcpy(copyQ, g_ZelH264InnerBlocksQ, sizeof(copyQ));
    memcpy(copyVectors, g_ZelH264InnerVectors, sizeof(copyVectors));
    for (int round = 0, trials = Trials(4000); round < trials; round++)
    {
        ZelH264MbRecord r{};
        r.type = types[Uniform(0, 6)];
        r.partitionMode = (ZelUint8)Uniform(0, 9);
        r.residualPrediction = (ZelUint8)Uniform(0, 1);
        // Sparse flags, vectors around the 4 quarter-sample threshold (now
        // and then at the 16-bit range's ends, whose differences wrap to
        // within 4 of 0 in 16 bits) and a few pictures, so every rule
        // decides some segment.
        const ZelInt16 ends[] = {-32768, -32766, 0, 32765, 32767};
        auto component = [&] { return round % 8 == 7 ? ends[Uniform(0, 4)] : (ZelInt16)Uniform(-5, 5); };
        for (int b = 0; b < 16; b++)
        {
            r.nonZero[b] = Uniform(0, 5) == 0 ? (ZelUint8)Uniform(1, 16) : 0;
            r.predictedResidual[b] = Uniform(0, 5) == 0 ? (ZelUint8)Uniform(1, 255) : 0;
            r.mvL0[b] = {component(), component()};
        }
        for (int q = 0; q < 4; q++)
            r.refPicL0[q] = (ZelUint8)Uniform(0, 2);
        for (int direction = 0; direction < 2; direction++)
            for (int rule = 0; rule < 2; rule++)
            {
                ZelUint8 plain[12], vector[12], copied[12];
                ZelH264InnerEdgeStrengths_c(&r, g_ZelH264InnerBlocksP[direction], g_ZelH264InnerBlocksQ[direction],
                                            g_ZelH264InnerVectors[direction], direction == 0, rule, plain);
                ZelH264InnerEdgeStrengths_sse2(&r, g_ZelH264InnerBlocksP[direction],
                                               g_ZelH264InnerBlocksQ[direction], g_ZelH264InnerVectors[direction],
                                               direction == 0, rule, vector);
                // Tables other than the two fixed ones take the general path.
                ZelH264InnerEdgeStrengths_sse2(&r, copyP[direction], copyQ[direction], copyVectors[direction],
                                               direction == 0, rule, copied);
                ASSERT_EQ(memcmp(plain, vector, 12), 0)
                    << "round " << round << " type " << r.type << " partition " << int(r.partitionMode)
                    << " direction " << direction << " rule " << rule;
                ASSERT_EQ(memcmp(plain, copied, 12), 0)
                    << "copied tables, round " << round << " direction " << direction << " rule " << rule;
            }
    }
}

TEST_F(Sse2KernelTest, InstallFollowsTheFeatureMask)
{
    const size_t slots = ZEL_H264_CODEC_KERNEL_COUNT;
    auto table = [](ZelUint32 mask) {
        ZelH264CodecKernelsInstallWithFeatures(mask);
        std::vector<void *> entries(ZEL_H264_CODEC_KERNEL_COUNT);
        memcpy(entries.data(), &g_ZelH264CodecKernels, sizeof(g_ZelH264CodecKernels));
        return entries;
    };
    std::vector<void *> plain = table(0), sse = table(ZEL_VIDEO_CPU_SSE),
                        full = table(ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2);
    for (size_t i = 0; i < slots; i++)
    {
        bool sseSlot = i == 3 || i == 8;
        EXPECT_EQ(sseSlot, sse[i] != plain[i]) << "slot " << i;
        if (sseSlot)
        {
            EXPECT_EQ(sse[i], full[i]) << "slot " << i;
        }
    }
    // Every slot has a vector form.
    for (size_t i = 0; i < slots; i++)
        EXPECT_NE(full[i], plain[i]) << "slot " << i;
    EXPECT_EQ((void *)ZelH264InterpolateLuma_sse2, full[22]);
    EXPECT_EQ((void *)ZelH264InterpolateChroma_sse2, full[23]);
}

}  // namespace

#endif  // __SSE2__
