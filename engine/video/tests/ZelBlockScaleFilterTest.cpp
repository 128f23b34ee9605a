// Block primitives, scaling kernels and scalers, and plane and temporal
// filters: the worked cases, edges, and agreement with libyuv's box filter.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ZelAllocator.h"
#include "ZelBlockKernels.h"
#include "ZelFilterKernels.h"
#include "ZelScaleKernels.h"
#include "ZelVideoKernels.h"
#include "ZelVideoTestSupport.h"

namespace
{

// Checks the block, scaling and filter kernels against hand-computed values, and the scalers
// against constant pictures, smooth patterns and libyuv. Nearly every test first creates a
// PlainKernels object, which forces the plain forms into the process-wide kernel table and
// restores the processor's own choice when it goes out of scope, also when an ASSERT leaves the
// test early. The scaler tests pass a CountingAllocator to see that temporary memory is given
// back, and hold their images in Picture. Since the table is shared, these tests must not run in
// parallel threads of one process.
struct PlainKernels
{
    PlainKernels() { ZelVideoCpuDispatchWithFeatures(0); }
    ~PlainKernels() { ZelVideoCpuDispatch(); }
};

// A heap allocator that counts what is outstanding and can refuse.
struct CountingAllocator
{
    // Must stay the first member: the callbacks receive a pointer to base and cast it to the whole
    // CountingAllocator, which is valid only while both share one address.
    ZelAllocator base;
    // Counts blocks, not bytes. Zero after a scaler call means that every block it took was
    // returned.
    long outstanding = 0;
    bool refuse = false;
    static void *Allocate(ZelAllocator *a, ZelUint32 size)
    {
        CountingAllocator *self = reinterpret_cast<CountingAllocator *>(a);
        // A refused request is not counted, so the balance stays right when a scaler gives up.
        if (self->refuse)
            return nullptr;
        self->outstanding++;
        return malloc(size);
    }
    // The size is ignored because free does not need it; the count drops by one per call.
    static void Free(ZelAllocator *a, void *block, ZelUint32)
    {
        reinterpret_cast<CountingAllocator *>(a)->outstanding--;
        free(block);
    }
    // Hooks the two static callbacks into base. Tests hand out &alloc.base, so the object must
    // outlive the calls that use it and must stay where it is.
    CountingAllocator() { ZelAllocatorConstruct(&base, Allocate, Free, ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED, nullptr); }
};

// Owns the three planes of an I420 image without padding: the luma stride is w and the chroma
// stride w / 2.
struct Picture
{
    int w, h;
    std::vector<ZelUint8> y, u, v;
    // Chroma sizes round down, so a 9 x 9 picture has 4 x 4 chroma. The extra element keeps the
    // chroma vectors from being empty for sizes below 2; it lies behind the plane and is not a
    // sample.
    Picture(int width, int height, ZelUint8 fill = 0)
        : w(width), h(height), y((size_t)width * height, fill), u((size_t)(width / 2) * (height / 2) + 1, fill),
          v((size_t)(width / 2) * (height / 2) + 1, fill)
    {
    }
};

}  // namespace

TEST(ZelBlockKernels, WorkedSums)
{
    PlainKernels plain;
    ZelUint8 zeros[16 * 16] = {}, ones[16 * 16];
    std::memset(ones, 255, sizeof(ones));
    EXPECT_EQ(ZelSad16x16(zeros, 16, ones, 16), 65280u);
    // 256 squares of 255 add up to 16646400, which needs far more than 16 bits.
    EXPECT_EQ(ZelSsd16x16(zeros, 16, ones, 16), 256u * 255 * 255);
    EXPECT_EQ(ZelSad4x4(ones, 16, zeros, 16), 16u * 255);
    EXPECT_EQ(ZelSad8x16(ones, 16, zeros, 16), 128u * 255);
    EXPECT_EQ(ZelSsd4x4(ones, 16, zeros, 16), 16u * 255 * 255);

    ZelInt16 residual[16 * 16];
    for (auto &r : residual)
        r = -10;
    // Prediction 0 plus residual -10 against source 0 counts 10 per sample.
    EXPECT_EQ(ZelSadReconstructed16x16(zeros, 16, zeros, 16, residual, 16), 2560u);
}

TEST(ZelBlockKernels, ResidualsReconstructionAndWrappingSums)
{
    PlainKernels plain;
    ZelUint8 p250[16], p5[16], zeros[16] = {}, full[16];
    std::memset(p250, 250, 16);
    std::memset(p5, 5, 16);
    std::memset(full, 255, 16);
    ZelInt16 plus10[16], minus10[16], out16[16];
    ZelUint8 out8[16];
    for (int i = 0; i < 16; i++)
        plus10[i] = 10, minus10[i] = -10;
    // 250 + 10 = 260 is limited to 255, and below 5 - 10 = -5 is limited to 0.
    ZelReconstruct4x4(p250, 4, plus10, 4, out8, 4);
    EXPECT_EQ(out8[0], 255);
    ZelReconstruct4x4(p5, 4, minus10, 4, out8, 4);
    EXPECT_EQ(out8[15], 0);
    // The residual is the first block minus the second, 0 - 255, and keeps its sign in 16 bits.
    ZelResidual4x4(zeros, 4, full, 4, out16, 4);
    EXPECT_EQ(out16[5], -255);
    ZelInt16 c[16];
    for (auto &x : c)
        x = 32767;
    // The coefficient block is subtracted from the residual: 0 - 0 - 32767 = -32767.
    ZelResidualMinus4x4(zeros, 4, zeros, 4, c, 4, out16, 4);
    EXPECT_EQ(out16[0], -32767);
    ZelInt16 big[16], one[16];
    for (int i = 0; i < 16; i++)
        big[i] = 32767, one[i] = 1;
    // Coefficient sums wrap instead of saturating: 32767 + 1 becomes -32768.
    ZelAddCoefficients4x4(big, 4, one, 4, out16, 4);
    EXPECT_EQ(out16[3], -32768);
}

TEST(ZelBlockKernels, CopiesTouchOnlyTheirBlock)
{
    PlainKernels plain;
    struct Case
    {
        ZelBlockCopyFunc f;
        int w, h;
    } cases[] = {{ZelCopy4x4, 4, 4},   {ZelCopy8x4, 8, 4},   {ZelCopy4x8, 4, 8},    {ZelCopy8x8, 8, 8},
                 {ZelCopy16x8, 16, 8}, {ZelCopy8x16, 8, 16}, {ZelCopy16x16, 16, 16}};
    std::mt19937 rng(ZelVideoTestSeed());
    for (const Case &c : cases)
    {
        // The strides differ (19 and 21), and so do the start columns (1 and 3), so a kernel that
        // mixes up source and destination steps fails. The largest block covers destination
        // columns 3 to 18 and rows 0 to 15, which leaves guard bytes on all sides but the top.
        std::vector<ZelUint8> src(19 * 18), dst(21 * 18, 0xEE);
        for (auto &b : src)
            b = (ZelUint8)rng();
        c.f(src.data() + 1, 19, dst.data() + 3, 21);
        for (int r = 0; r < 18; r++)
            for (int x = 0; x < 21; x++)
            {
                bool inside = r < c.h && x >= 3 && x < 3 + c.w;
                // Destination column 3 corresponds to source column 1, hence x - 2. The source is
                // read only for positions inside the block, so the index never goes below the row.
                EXPECT_EQ(dst[r * 21 + x], inside ? src[r * 19 + x - 2] : 0xEE) << c.w << "x" << c.h;
            }
    }
}

// A constant plane survives only if the filter weights add up to the divisor. For the 2:1 scaler
// they sum to 64: (64 * 77 + 32) >> 6 = 77.
TEST(ZelScaleKernels, ConstantPlanesStayConstant)
{
    PlainKernels plain;
    std::vector<ZelUint8> src(48 * 48, 77), dst(48 * 48, 0), scratch(48 * 12);
    ZelScalePlaneHalf(src.data(), 48, dst.data(), 48, 24, 24, 0, 0);
    for (int r = 0; r < 24; r++)
        for (int x = 0; x < 24; x++)
            ASSERT_EQ(dst[r * 48 + x], 77);
    ZelScalePlaneQuarter(src.data(), 48, dst.data(), 48, scratch.data(), 12, 12);
    for (int r = 0; r < 12; r++)
        for (int x = 0; x < 12; x++)
            ASSERT_EQ(dst[r * 48 + x], 77);
    ZelScalePlaneThreeQuarters(src.data(), 48, dst.data(), 48, 36, 36);
    for (int r = 0; r < 36; r++)
        for (int x = 0; x < 36; x++)
            ASSERT_EQ(dst[r * 48 + x], 77);
    // One output row with both flags 0 takes both edge rules.
    ZelScalePlaneHalf(src.data(), 48, dst.data(), 48, 24, 1, 0, 0);
    EXPECT_EQ(dst[0], 77);
}

TEST(ZelScaleKernels, HalfTopLeftCornerWeights)
{
    PlainKernels plain;
    // A single 64 at the top-left corner: the corner output weighs it 16.
    std::vector<ZelUint8> src(8 * 8, 0), dst(16);
    // With a sample of 64 and a final shift by 6, the output equals the weight itself: (16 * 64 +
    // 32) >> 6 = 16. The neighbour below gives 13 in the same way.
    src[0] = 64;
    ZelScalePlaneHalf(src.data(), 8, dst.data(), 4, 4, 4, 0, 0);
    EXPECT_EQ(dst[0], (16 * 64 + 32) >> 6);
    src[0] = 0;
    src[1] = 64;  // weight 13
    ZelScalePlaneHalf(src.data(), 8, dst.data(), 4, 4, 4, 0, 0);
    EXPECT_EQ(dst[0], (13 * 64 + 32) >> 6);
}

TEST(ZelScaleKernels, BoxAndResamplerCases)
{
    PlainKernels plain;
    struct Box
    {
        // Four samples and their rounded mean, (sum + 2) >> 2: a sum of 2 gives 1, a sum of 1
        // gives 0, and 1019 gives 255.
        ZelUint8 s[4];
        int want;
    } boxes[] = {{{0, 1, 1, 1}, 1}, {{0, 0, 1, 1}, 1}, {{0, 0, 0, 1}, 0}, {{255, 255, 255, 254}, 255}};
    for (const Box &b : boxes)
    {
        ZelUint8 out;
        ZelScalePlaneHalfBox(b.s, 2, &out, 1, 1, 1);
        EXPECT_EQ(out, b.want);
    }
    // Linear 2 to 4.
    ZelUint8 ab[2] = {40, 200}, four[4];
    // Output 1 has its centre at source position 1.5 * 0.5 - 0.5 = 0.25, so the weights in 32nds
    // are 24 and 8 and the result is 2576 >> 5 = 80. Outputs 0 and 3 fall outside the two centres
    // and take the end samples unchanged.
    ZelResampleRowsLinear(ab, 2, 2, 1, four, 4, 4, nullptr);
    EXPECT_EQ(four[0], 40);
    EXPECT_EQ(four[1], (24 * 40 + 8 * 200 + 16) >> 5);
    EXPECT_EQ(four[2], (8 * 40 + 24 * 200 + 16) >> 5);
    EXPECT_EQ(four[3], 200);
    // The same two values read as one column of two rows must give the same result as the row
    // resampler.
    ZelResampleColumnsLinear(ab, 1, 1, 2, four, 1, 4);
    EXPECT_EQ(four[1], (24 * 40 + 8 * 200 + 16) >> 5);

    // The same size reproduces the input, for every resampler.
    std::mt19937 rng(ZelVideoTestSeed());
    std::vector<ZelUint8> src(37 * 5), out(37 * 5);
    for (auto &b : src)
        b = (ZelUint8)rng();
    ZelResampleRowsCubic(src.data(), 37, 37, 5, out.data(), 37, 37, nullptr);
    EXPECT_EQ(src, out);
    ZelResampleColumnsCubic(src.data(), 37, 37, 5, out.data(), 37, 5);
    EXPECT_EQ(src, out);
    std::vector<ZelInt16> wide(48 * 7);
    // The 16-bit plane starts one row down and two columns in, because the kernel also writes
    // padding: two samples before each row and three after it, up to index 39 for a 37-sample row.
    // The stride of 48 has room for all 42.
    ZelResampleColumnsCubicTo16(src.data(), 37, 37, 5, wide.data() + 48 + 2, 48, 5);
    EXPECT_EQ(wide[48 + 2], 32 * src[0]);
    EXPECT_EQ(wide[48 + 0], wide[48 + 2]) << "padding before the row";
    EXPECT_EQ(wide[48 + 2 + 39], wide[48 + 2 + 36]) << "padding after the row";
    ZelResampleRowsCubicFrom16(wide.data() + 48 + 2, 48, 37, 5, out.data(), 37, 37, nullptr);
    // (32 x 32 s + 512) >> 10 = s.
    EXPECT_EQ(src, out);
}

TEST(ZelScaleKernels, BoxMatchesLibyuv)
{
    PlainKernels plain;
    std::mt19937 rng(ZelVideoTestSeed());
    const int w = 128, h = 64;
    std::vector<ZelUint8> src(w * h), ours(w * h / 4), theirs(w * h / 4);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (ZelUint8)(i % 3 == 0 ? i : rng());
    // Compared byte for byte, so the rounding has to match as well as the averaging. PlainKernels
    // has no influence on which code libyuv runs.
    ZelScalePlaneHalfBox(src.data(), w, ours.data(), w / 2, w / 2, h / 2);
    libyuv::ScalePlane(src.data(), w, w, h, theirs.data(), w / 2, w / 2, h / 2, libyuv::kFilterBox);
    EXPECT_EQ(ours, theirs);
}

TEST(ZelScalers, BilinearTwoByTwoToFourByFour)
{
    PlainKernels plain;
    CountingAllocator alloc;
    ZelUint8 y[4] = {10, 50, 90, 200}, u = 100, v = 150;
    Picture out(4, 4);
    // The step is (2 << 8) / 4 = 128, half a source sample. Output 1 therefore lies midway between
    // the two source samples in each direction, and output 3 is held at the last one.
    ZelI420Scale(y, 2, &u, 1, &v, 1, 2, 2, out.y.data(), 4, out.u.data(), 2, out.v.data(), 2, 4, 4, &alloc.base);
    EXPECT_EQ(out.y[3 * 4 + 3], 200);
    // Rounded averages, first along the rows and then between them: a = 30, b = 145, and the
    // result is (30 + 145 + 1) >> 1 = 88.
    int a = (10 + 50 + 1) >> 1, b = (90 + 200 + 1) >> 1;
    EXPECT_EQ(out.y[1 * 4 + 1], (a + b + 1) >> 1);
    EXPECT_EQ(out.u[0], 100);
    EXPECT_EQ(alloc.outstanding, 0);

    // A zero destination size, and a refused allocation, write nothing.
    Picture untouched(4, 4, 0xEE);
    ZelI420Scale(y, 2, &u, 1, &v, 1, 2, 2, untouched.y.data(), 4, untouched.u.data(), 2, untouched.v.data(), 2, 0, 4,
                 &alloc.base);
    alloc.refuse = true;
    ZelI420Scale(y, 2, &u, 1, &v, 1, 2, 2, untouched.y.data(), 4, untouched.u.data(), 2, untouched.v.data(), 2, 4, 4,
                 &alloc.base);
    EXPECT_EQ(untouched.y, std::vector<ZelUint8>(16, 0xEE));
}

TEST(ZelScalers, ThreeQuartersOnlyForWholeBlocks)
{
    PlainKernels plain;
    CountingAllocator alloc;
    // 16 x 16 to 12 x 12 has 6 x 6 chroma: the 4:3 kernel. 8 x 8 to 6 x 6
    // has 3 x 3 chroma too. 12 x 12 to 9 x 9 has 4 x 4 chroma: bilinear,
    // and nothing is written beyond the destination.
    for (int s : {16, 12})
    {
        int d = 3 * s / 4;
        Picture src(s, s, 90), dst(d, d, 0xEE);
        // Luma is written here and not into dst.y, with 64 bytes of 0xEE behind the d * d samples
        // to reveal an overrun.
        std::vector<ZelUint8> guard(dst.y.size() + 64, 0xEE);
        ZelI420Scale(src.y.data(), s, src.u.data(), s / 2, src.v.data(), s / 2, s, s, guard.data(), d,
                     dst.u.data(), d / 2, dst.v.data(), d / 2, d, d, &alloc.base);
        for (size_t i = 0; i < guard.size(); i++)
            EXPECT_EQ(guard[i], i < (size_t)d * d ? 90 : 0xEE) << s << " at " << i;
    }
    EXPECT_EQ(alloc.outstanding, 0);
}

TEST(ZelScalers, FilteredScalerChecksSizesAndMatchesConstants)
{
    PlainKernels plain;
    CountingAllocator alloc;
    Picture src(640, 360, 60), dst(320, 180, 0xEE);
    // A source width of 639 must be rejected before any output is written, so the first
    // destination byte keeps its fill.
    EXPECT_FALSE(ZelI420ScaleFiltered(src.y.data(), 640, src.u.data(), 320, src.v.data(), 320, 639, 360,
                                      dst.y.data(), 320, dst.u.data(), 160, dst.v.data(), 160, 320, 180, &alloc.base));
    EXPECT_EQ(dst.y[0], 0xEE);
    struct Size
    {
        // Covers the ratios 1/2, 1/4 and 3/4, two free ratios, an enlargement, and reductions in
        // only one direction. Each has even sides, so the chroma planes are exactly half as large.
        int w, h;
    } sizes[] = {{320, 180}, {160, 90}, {480, 270}, {500, 282}, {1000, 562}, {640, 200}, {300, 360}};
    for (const Size &s : sizes)
    {
        Picture out(s.w, s.h, 0);
        ASSERT_TRUE(ZelI420ScaleFiltered(src.y.data(), 640, src.u.data(), 320, src.v.data(), 320, 640, 360,
                                         out.y.data(), s.w, out.u.data(), s.w / 2, out.v.data(), s.w / 2, s.w, s.h,
                                         &alloc.base))
            << s.w << "x" << s.h;
        for (int i = 0; i < s.w * s.h; i++)
            ASSERT_EQ(out.y[i], 60) << s.w << "x" << s.h << " at " << i;
        for (int i = 0; i < s.w / 2 * (s.h / 2); i++)
            ASSERT_EQ(out.u[i], 60) << s.w << "x" << s.h << " at " << i;
    }
    EXPECT_EQ(alloc.outstanding, 0);
}

// Luma of ramps and sinusoids scaled by both scalers, against the
// continuous pattern (averaged over each output sample's footprint): at
// least 40 dB for the filtered scaler and for the fixed ratios. The
// bilinear path's integer step (source << 8) / destination is truncated, so
// at other ratios its positions drift by up to several source samples
// towards the right and bottom edges; its figures there are printed only.
TEST(ZelScalers, QualityOfBothScalersOnSmoothPictures)
{
    PlainKernels plain;
    CountingAllocator alloc;
    const int w = 1280, h = 720;
    struct Pattern
    {
        const char *name;
        // All three patterns stay within 16 to 228, so converting the rounded value to a byte
        // never overflows.
        double (*f)(double x, double y);
    } patterns[] = {
        {"ramp", [](double x, double y) { return 16 + 200 * (x / 1280.0 * 0.6 + y / 720.0 * 0.4); }},
        {"sine64", [](double x, double y) { return 128 + 80 * std::sin(2 * M_PI * x / 64) * std::cos(2 * M_PI * y / 96); }},
        {"sine128", [](double x, double) { return 128 + 100 * std::sin(2 * M_PI * x / 128); }},
    };
    struct Size
    {
        int w, h;
    } sizes[] = {{960, 540}, {640, 360}, {320, 180}, {1000, 562}, {1920, 1080}};
    for (const Pattern &p : patterns)
    {
        Picture src(w, h);
        for (int r = 0; r < h; r++)
            for (int x = 0; x < w; x++)
                src.y[r * w + x] = (ZelUint8)std::lround(p.f(x, r));
        for (const Size &s : sizes)
        {
            // The ideal: the continuous pattern sampled at the output
            // positions' centres, averaged over the footprint for reductions.
            Picture out(s.w, s.h);
            double sx = (double)w / s.w, sy = (double)h / s.h;
            for (int filtered = 0; filtered < 2; filtered++)
            {
                if (filtered)
                    ASSERT_TRUE(ZelI420ScaleFiltered(src.y.data(), w, src.u.data(), w / 2, src.v.data(), w / 2, w, h,
                                                     out.y.data(), s.w, out.u.data(), s.w / 2, out.v.data(), s.w / 2,
                                                     s.w, s.h, &alloc.base));
                else
                    ZelI420Scale(src.y.data(), w, src.u.data(), w / 2, src.v.data(), w / 2, w, h, out.y.data(), s.w,
                                 out.u.data(), s.w / 2, out.v.data(), s.w / 2, s.w, s.h, &alloc.base);
                double se = 0;
                int n = 0;
                // A margin of 8 samples is left out on each side, so the edge handling of the
                // scalers does not enter the figure.
                for (int r = 8; r < s.h - 8; r++)
                    for (int x = 8; x < s.w - 8; x++)
                    {
                        // Maps the centre of an output sample to source coordinates. At 4:1, x = 0
                        // gives 0.5 * 4 - 0.5 = 1.5, the middle of source samples 0 to 3.
                        double cx = (x + 0.5) * sx - 0.5, cy = (r + 0.5) * sy - 0.5;
                        double want = 0;
                        int taps = 0;
                        // Averages as many points as the rounded ratio, and a single one for
                        // enlargements. At 4:1 the offsets are -1.5, -0.5, 0.5 and 1.5; at 1.33:1
                        // there is just the centre.
                        int kx = sx > 1 ? (int)std::lround(sx) : 1, ky = sy > 1 ? (int)std::lround(sy) : 1;
                        for (int j = 0; j < ky; j++)
                            for (int i = 0; i < kx; i++, taps++)
                                want += p.f(cx + (i - (kx - 1) / 2.0), cy + (j - (ky - 1) / 2.0));
                        want /= taps;
                        double d = out.y[r * s.w + x] - want;
                        se += d * d;
                        n++;
                    }
                // The small term avoids a division by zero for a perfect match. The 40 dB limit
                // allows a mean squared error of about 6.5.
                double psnr = 10 * std::log10(255.0 * 255.0 / (se / n + 1e-9));
                std::printf("%s %dx%d %s: %.1f dB\n", p.name, s.w, s.h, filtered ? "filtered" : "bilinear", psnr);
                // True for the widths 640, 320 and 960, whose heights have the same ratio to 720.
                bool fixedRatio = s.w * 2 == w || s.w * 4 == w || s.w * 4 == w * 3;
                if (filtered || fixedRatio)
                {
                    EXPECT_GE(psnr, 40.0) << p.name << " " << s.w << "x" << s.h << (filtered ? " filtered" : "");
                }
            }
        }
    }
    EXPECT_EQ(alloc.outstanding, 0);
}

TEST(ZelFilterKernels, SmoothingAndSharpening)
{
    PlainKernels plain;
    const int w = 20, h = 12;
    std::vector<ZelUint8> flat(w * (h + 2), 123), out(w * h, 0);
    for (int above = 0; above < 2; above++)
        for (int below = 0; below < 2; below++)
        {
            // The plane starts one row into flat, so rows exist above and below it for the calls
            // that set the flags.
            ZelSmoothPlane(flat.data() + w, w, w, h, out.data(), w, above, below);
            EXPECT_EQ(out, std::vector<ZelUint8>(w * h, 123));
        }
    // The interior filter without neighbours leaves the edges.
    std::mt19937 rng(ZelVideoTestSeed());
    std::vector<ZelUint8> noise(w * h);
    for (auto &b : noise)
        b = (ZelUint8)rng();
    // out still holds 123 from the loop above, so matching edges show that the kernel copies them
    // instead of skipping them.
    ZelSmoothPlaneInterior(noise.data(), w, w, h, out.data(), w, 0, 0);
    for (int x = 0; x < w; x++)
    {
        EXPECT_EQ(out[x], noise[x]);
        EXPECT_EQ(out[(h - 1) * w + x], noise[(h - 1) * w + x]);
    }
    for (int r = 0; r < h; r++)
    {
        EXPECT_EQ(out[r * w], noise[r * w]);
        EXPECT_EQ(out[r * w + w - 1], noise[r * w + w - 1]);
    }

    std::vector<ZelUint8> scratch(w * h);
    ZelSharpenPlane(flat.data(), w, w, h, scratch.data(), w, out.data(), w, 2);
    EXPECT_EQ(out, std::vector<ZelUint8>(w * h, 123));
    std::vector<ZelUint8> dot(w * h, 10);
    dot[5 * w + 7] = 200;
    // A bright dot on a dark ground is pushed past the top of the range and must stop at 255.
    ZelSharpenPlane(dot.data(), w, w, h, scratch.data(), w, out.data(), w, 0);
    EXPECT_EQ(out[5 * w + 7], 255);
}

TEST(ZelFilterKernels, BlurStrengthsAndEdges)
{
    PlainKernels plain;
    const int w = 16, h = 10;
    std::vector<ZelUint8> src(w * h, 50), out(w * h, 0);
    src[5 * w + 8] = 250;
    ZelBlurPlane5x5(src.data(), w, w, h, out.data(), w, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(out, src) << "strength 0 keeps the plane";
    ZelBlurPlane5x5(src.data(), w, w, h, out.data(), w, 0, 0, 0, 0, 0, 10);
    // With strength 10 the 24 neighbours weigh 10 each and the centre keeps 256 - 240 = 16. The
    // dot becomes (12000 + 4000 + 128) >> 8 = 63.
    EXPECT_EQ(out[5 * w + 8], (10 * 24 * 50 + 16 * 250 + 128) >> 8);
    // Two columns to the left the dot is just inside the 5 x 5 window and counts as one of the 24
    // neighbours: 14928 >> 8 = 58.
    EXPECT_EQ(out[5 * w + 6], (10 * (23 * 50 + 250) + 16 * 50 + 128) >> 8);
    EXPECT_EQ(out[0], 50);
}

TEST(ZelFilterKernels, BrightnessContrast)
{
    PlainKernels plain;
    std::vector<ZelUint8> src(16 * 16), out(16 * 16);
    // The block holds each byte value exactly once, so one call covers the whole input range.
    for (int i = 0; i < 256; i++)
        src[i] = (ZelUint8)i;
    ZelBrightnessContrast16x16(src.data(), 16, out.data(), 16, 0, 255, 40, 0);
    EXPECT_EQ(out, src);
    // Here only the limits act: 5 becomes 16, 100 stays, and 250 becomes 235.
    ZelBrightnessContrast16x16(src.data(), 16, out.data(), 16, 16, 235, 0, 128);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(out[i], std::min(235, std::max(16, i)));
}

TEST(ZelFilterKernels, TemporalNoiseFilters)
{
    PlainKernels plain;
    ZelTemporalNoiseParameters prm = {};
    // The Steady and Changed thresholds are alternatives, chosen by comparing the level difference
    // with the level threshold. Luma differs by 4 per sample, which lies between the two values of
    // each luma pair, while both chroma planes equal their predecessors.
    prm.lumaChangeLimit = 4;
    prm.chromaChangeLimit1 = 4;
    prm.chromaChangeLimit2 = 4;
    prm.lumaLevelThreshold = 256;
    prm.chromaLevelThreshold = 64;
    prm.lumaBlendThresholdSteady = 6;
    prm.chromaBlendThresholdSteady = 6;
    prm.lumaBlendThresholdChanged = 2;
    prm.chromaBlendThresholdChanged = 2;
    prm.lumaDifferenceSumLimit = 2048;
    prm.textureLimit = 10;
    prm.changeThresholdSteady = 10;
    prm.changeThresholdChanged = 2;
    std::vector<ZelUint8> cy(256, 100), py(256, 104), cu(64, 80), pu(64, 80), cv(64, 90), pv(64, 90);
    std::vector<ZelUint8> oy(256), ou(64), ov(64), scratch(256);
    ZelUint32 level = 0;
    ZelUint32 bits = ZelTemporalNoiseBlend(&prm, cy.data(), cu.data(), cv.data(), 16, 8, py.data(), pu.data(),
                                           pv.data(), 16, 8, oy.data(), ou.data(), ov.data(), 16, 8, &level, 0, 255, 0,
                                           0, scratch.data());
    // Level difference 1024 > 256: changed, blend threshold 2 < 4, so the
    // current samples pass; change threshold 2: all 256 samples count.
    EXPECT_EQ(level, 1024u);
    EXPECT_EQ(oy[0], 100);
    EXPECT_EQ(bits, ZEL_TEMPORAL_NOISE_U_STILL | ZEL_TEMPORAL_NOISE_V_STILL | ZEL_TEMPORAL_NOISE_FLAT);
    // A steady level blends: (700 + 936 + 8) >> 4 = 102.
    prm.lumaLevelThreshold = 2000;
    // A level difference of 1024 is now below 2000, so the steady thresholds apply: 4 is under the
    // blend limit 6, which gives 7 parts current and 9 parts previous, and under the change limit
    // 10, so no luma sample counts as changed.
    bits = ZelTemporalNoiseBlend(&prm, cy.data(), cu.data(), cv.data(), 16, 8, py.data(), pu.data(), pv.data(), 16, 8,
                                 oy.data(), ou.data(), ov.data(), 16, 8, &level, 0, 255, 0, 0, scratch.data());
    EXPECT_EQ(oy[17], 102);
    EXPECT_EQ(bits, 0x17u);
    bits = ZelTemporalNoiseMeasure(&prm, cy.data(), cu.data(), cv.data(), 16, 8, py.data(), pu.data(), pv.data(), 16,
                                   8, oy.data(), ou.data(), ov.data(), 16, 8, &level, 0, 255, 0, 0, scratch.data());
    // The measuring kernel reports the same flags as the blend but writes the current sample,
    // replacing the 102 left in oy.
    EXPECT_EQ(oy[17], 100);
    EXPECT_EQ(bits, 0x17u);

    // Select with flags 0 writes nothing; with all flags it picks per sample.
    std::vector<ZelUint8> sy(256, 0xEE), su(64, 0xEE), sv(64, 0xEE);
    ZelTemporalNoiseSelect(3, cy.data(), cu.data(), cv.data(), 16, 8, py.data(), pu.data(), pv.data(), 16, 8, sy.data(),
                           su.data(), sv.data(), 16, 8, 0);
    EXPECT_EQ(sy, std::vector<ZelUint8>(256, 0xEE));
    EXPECT_EQ(su, std::vector<ZelUint8>(64, 0xEE));
    ZelTemporalNoiseSelect(3, cy.data(), cu.data(), cv.data(), 16, 8, py.data(), pu.data(), pv.data(), 16, 8, sy.data(),
                           su.data(), sv.data(), 16, 8, 7);
    EXPECT_EQ(sy[0], 100);
    EXPECT_EQ(su[0], 80);
}

TEST(ZelVideoKernelTable, EverySlotHoldsAKernel)
{
    // Only looks at the pointers and calls none of them, so the wide masks can be tried on a
    // processor without those instructions.
    for (ZelUint32 mask : {0u, ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3,
                           ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2 | ZEL_VIDEO_CPU_SSSE3 | ZEL_VIDEO_CPU_AVX2})
    {
        ZelVideoCpuDispatchWithFeatures(mask);
        for (int i = 0; i < ZEL_VIDEO_KERNEL_COUNT; i++)
            EXPECT_NE((void *)g_ZelVideoKernels[i], nullptr) << "slot " << i;
    }
    // No PlainKernels object restores the table here, so it is done by hand. The checks use
    // EXPECT, which lets the test reach this line after a failure.
    ZelVideoCpuDispatch();
}
