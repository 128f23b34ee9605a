/*
 * Checks the audio module's kernels, level and volume arithmetic, fixed-point helpers and DTMF
 * generator against values worked out apart from them: direct loops, libm formulas or numbers
 * written in the test. The kernel tests draw samples from a seeded generator and print the seed in
 * most failure messages, then run one input through the plain, SSE2 and widest tables and demand
 * bit-equal results. Input mixes random values with the ends of the integer range, since wrapping
 * and lane tails are where vector code drifts from scalar code. The DTMF tests share a fixture
 * that builds a generator on a counting allocator and expects no outstanding allocation after its
 * destruction.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZelAudio.h"
#include "ZelAudioDtmf.h"
#include "ZelAudioFixedPoint.h"
#include "ZelAudioKernels.h"
#include "ZelAudioLevel.h"
#include "ZelAudioTestSupport.h"
#include "ZelLog.h"
#include "ZelProcessor.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

TEST(AudioModule, StartRegistersNineCategoriesAndPicksSse2)
{
    // Categories and the shared kernel table are looked up between this call and
    // ZelAudioUninitialize at the end; a failure here stops the test before any lookup.
    ASSERT_TRUE(ZelAudioInitialize());
    // The order matters: category number i is compared with names[i], so a category added in the
    // middle must be added at the same place here.
    const char *names[] = {"ZelAudio",         "ZelAudioBuffer",    "ZelAudioAec",
                           "ZelAudioOldAgc",   "ZelAudioAutoGain",  "ZelAudioRecording",
                           "ZelAudioUtils",    "ZelAudioBgnTracker", "ZelAudioRfft"};
    for (ZelUint32 i = 0; i < ZEL_AUDIO_LOG_CATEGORY_COUNT; i++)
    {
        ZelInt32 index = ZelAudioGetLogCategory(i);
        // Fatal on purpose, because the next line uses the index to look up a name.
        ASSERT_GE(index, 0);
        EXPECT_STREQ(ZelLogCategoryGetName(index), names[i]);
    }
    EXPECT_STREQ(ZelLogCategoryGetDescription(ZelAudioGetLogCategory(ZEL_AUDIO_LOG_AEC)),
                 "Acoustic Echo Cancellation Audio logging");
    // x86-64 always has SSE2.
    EXPECT_EQ(ZelAudioGetKernels()->applyVolume, &ZelAudioApplyVolumeSse2);
    // The expectation follows the processor running the test. Kernels differ in what they fall
    // back to without AVX2: this one has an SSE2 form, while innerProductNarrow64, filterNarrow64,
    // correlateNarrow64 and innerProduct32 fall back to the plain loop.
    EXPECT_EQ(ZelAudioGetKernels()->innerProduct,
              ZelProcessorHasAvx2() ? &ZelAudioInnerProductAvx2 : &ZelAudioInnerProductSse2);
    EXPECT_EQ(ZelAudioGetKernels()->innerProductStereo, &ZelAudioInnerProductStereoSse2);
    EXPECT_EQ(ZelAudioGetKernels()->innerProducts,
              ZelProcessorHasAvx2() ? &ZelAudioInnerProductsAvx2 : &ZelAudioInnerProductsSse2);
    EXPECT_EQ(ZelAudioGetKernels()->innerProductsStereo,
              ZelProcessorHasAvx2() ? &ZelAudioInnerProductsStereoAvx2 : &ZelAudioInnerProductsStereoSse2);
    EXPECT_EQ(ZelAudioGetKernels()->innerProduct64,
              ZelProcessorHasAvx2() ? &ZelAudioInnerProduct64Avx2 : &ZelAudioInnerProduct64Sse2);
    EXPECT_EQ(ZelAudioGetKernels()->innerProductNarrow64,
              ZelProcessorHasAvx2() ? &ZelAudioInnerProductNarrow64Avx2 : &ZelAudioInnerProductNarrow64Plain);
    EXPECT_EQ(ZelAudioGetKernels()->filterNarrow64,
              ZelProcessorHasAvx2() ? &ZelAudioFilterNarrow64Avx2 : &ZelAudioFilterNarrow64Plain);
    EXPECT_EQ(ZelAudioGetKernels()->correlateNarrow64,
              ZelProcessorHasAvx2() ? &ZelAudioCorrelateNarrow64Avx2 : &ZelAudioCorrelateNarrow64Plain);
    EXPECT_EQ(ZelAudioGetKernels()->innerProduct32,
              ZelProcessorHasAvx2() ? &ZelAudioInnerProduct32Avx2 : &ZelAudioInnerProduct32Plain);
    EXPECT_EQ(ZelAudioGetKernels()->splitStereo, &ZelAudioSplitStereoSse2);
    EXPECT_EQ(ZelAudioGetKernels()->sumSquaresStereo,
              ZelProcessorHasAvx2() ? &ZelAudioSumSquaresStereoAvx2 : &ZelAudioSumSquaresStereoSse2);
    ZelAudioKernels plain;
    // A table filled with no SIMD flags gets the plain form even though the processor has SSE2,
    // which is what lets the kernel tests below use it as their reference.
    ZelAudioKernelsInit(&plain, 0);
    EXPECT_EQ(plain.applyVolume, &ZelAudioApplyVolumePlain);
    ZelAudioUninitialize();
}

TEST(AudioLevel, EnergyToDbfs)
{
    const struct
    {
        // Up to 2^30 the results equal -96 plus the last index k whose table entry does not exceed
        // the mean square. For 2, entries 2 and 3 are both 2 (1.58 and 1.995 rounded), so k is 3
        // and the result -93; for 10, k is 10 and the result -86. Zero and negative input give the
        // floor of -96.
        ZelInt32 meanSquare, dbfs;
    } cases[] = {{-5, -96}, {0, -96}, {1, -95}, {2, -93}, {10, -86}, {1000000, -36}, {1 << 30, -6}, {0x7FFFFFFF, -5}};
    for (const auto &c : cases)
        EXPECT_EQ(ZelAudioEnergyToDbfs(c.meanSquare), c.dbfs) << c.meanSquare;
    // Entry k is 10^(k/10) rounded to an integer, so the low entries repeat: k = 0 and k = 1 both
    // give 1. The last one, k = 92, is about 1.58e9 and still fits in 32 bits.
    for (int k = 0; k < 93; k++)
        EXPECT_EQ(g_zelAudioLevelTable[k], (ZelInt32)std::lround(std::pow(10.0, k / 10.0))) << k;
}

TEST(AudioLevel, EnergyTakesTheLouderChannel)
{
    // 1600 samples hold exactly 100 periods of 1000 Hz at 16 kHz, so the mean square is half the
    // squared peak, about 5.37e8. That is 87 whole decibels above 1, hence -9.
    std::vector<ZelInt16> sine(1600);
    for (size_t i = 0; i < sine.size(); i++)
        sine[i] = (ZelInt16)std::lround(32767.0 * std::sin(2 * M_PI * 1000.0 * i / 16000.0));
    EXPECT_EQ(ZelAudioCalculateEnergy(sine.data(), 1600, 1, ZEL_TRUE), -9);

    // Left 100, right -300: the right channel's 90000 wins.
    std::vector<ZelInt16> stereo = {100, -300, 100, -300, 100, -300};
    // The length counts samples over both channels, so 6 means three frames, and the mean is taken
    // per channel: 10000 on the left, 90000 on the right.
    EXPECT_EQ(ZelAudioCalculateEnergy(stereo.data(), 6, 2, ZEL_FALSE), 90000);
    EXPECT_EQ(ZelAudioCalculateEnergy(stereo.data(), 6, 2, ZEL_TRUE), ZelAudioEnergyToDbfs(90000));
    // Fewer samples than channels.
    EXPECT_EQ(ZelAudioCalculateEnergy(stereo.data(), 1, 2, ZEL_FALSE), 0);
    // No samples means zero energy, which in decibels is the floor of -96 rather than 0; the null
    // pointer below gives plain 0 because it asks for the linear value.
    EXPECT_EQ(ZelAudioCalculateEnergy(stereo.data(), 0, 2, ZEL_TRUE), -96);
    EXPECT_EQ(ZelAudioCalculateEnergy(nullptr, 6, 2, ZEL_FALSE), 0);
    // The loudest possible block: -32768 squared is 2^30, the same mean square that gives -6 in
    // the table above.
    std::vector<ZelInt16> loud(8, -32768);
    EXPECT_EQ(ZelAudioCalculateEnergy(loud.data(), 8, 1, ZEL_TRUE), -6);
}

TEST(AudioVolume, IdentitySaturationAndClamp)
{
    // 199 and -199 are there for the halving below, where 99.5 shows the rounding direction; 20000
    // doubles to 40000 and so must saturate at 200 percent.
    std::vector<ZelInt16> in = {0, 1, -1, 199, -199, 20000, -20000, 32767, -32768};
    std::vector<ZelInt16> out(in.size());
    ZelAudioApplyVolume(in.data(), out.data(), (ZelUint32)in.size(), 100);
    EXPECT_EQ(out, in);
    ZelAudioApplyVolume(in.data(), out.data(), (ZelUint32)in.size(), 200);
    EXPECT_EQ(out, (std::vector<ZelInt16>{0, 2, -2, 398, -398, 32767, -32768, 32767, -32768}));
    // Truncation toward zero, and negative percent clamped to 0.
    ZelAudioApplyVolume(in.data(), out.data(), (ZelUint32)in.size(), 50);
    EXPECT_EQ(out[3], 99);
    EXPECT_EQ(out[4], -99);
    ZelAudioApplyVolume(in.data(), out.data(), (ZelUint32)in.size(), -10);
    EXPECT_EQ(out, std::vector<ZelInt16>(in.size(), 0));
    // In place.
    ZelAudioApplyVolume(in.data(), in.data(), (ZelUint32)in.size(), 1);
    // 20000 at 1 percent is 200; reading and writing the same buffer must not disturb the samples
    // still to be read.
    EXPECT_EQ(in[5], 200);
}

TEST(AudioKernels, VectorFormsMatchThePlainForms)
{
    unsigned seed = ZelAudioTestSeed("AudioKernels.VectorFormsMatchThePlainForms");
    std::mt19937 rng(seed);
    ZelAudioKernels plain, simd;
    ZelAudioKernelsInit(&plain, 0);
    ZelAudioKernelsInit(&simd, ZEL_AUDIO_SIMD_SSE2);
    // If both tables held the same function, the comparisons below would compare it with itself
    // and prove nothing.
    ASSERT_NE(simd.applyVolume, plain.applyVolume);
    ZelAudioKernels widest;
    ZelAudioKernelsInit(&widest, ZEL_AUDIO_SIMD_ALL);
    {
        // -32768 times itself is 2^30, so two neighbouring products add up to 2^31, one more than
        // a signed 32-bit lane can hold. A form that adds pairs in 32 bits has to correct for that
        // to reach the exact 2^37.
        std::vector<ZelInt16> lowest(128, -32768);
        EXPECT_EQ(simd.innerProduct64(lowest.data(), lowest.data(), 128), 128ll << 30);
        EXPECT_EQ(widest.innerProduct64(lowest.data(), lowest.data(), 128), 128ll << 30);
    }
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::uniform_int_distribution<int> length(0, 200);
    for (int round = 0; round < 2000; round++)
    {
        // Lengths from 0 to 200 cover the empty block and tails that do not fill a vector.
        size_t n = (size_t)length(rng);
        std::vector<ZelInt16> a(n), b(n), x(n), y(n);
        for (size_t i = 0; i < n; i++)
        {
            a[i] = (ZelInt16)sample(rng);
            // Every seventh round b is all -32768, so pairs of extreme samples turn up far more
            // often than chance would give.
            b[i] = (ZelInt16)(round % 7 == 0 ? -32768 : sample(rng));
        }
        // Extremes of percent come up often: they are where rounding differs.
        int percent = round % 5 == 0 ? 32767 : (int)(rng() % 32768);
        plain.applyVolume(a.data(), x.data(), (ZelUint32)n, percent);
        simd.applyVolume(a.data(), y.data(), (ZelUint32)n, percent);
        ASSERT_EQ(x, y) << "percent " << percent << " seed " << seed;
        ASSERT_EQ(plain.innerProduct(a.data(), b.data(), (ZelUint32)n),
                  simd.innerProduct(a.data(), b.data(), (ZelUint32)n))
            << "seed " << seed;
        // The widest forms this processor has (AVX2 where present).
        ASSERT_EQ(plain.innerProduct(a.data(), b.data(), (ZelUint32)n),
                  widest.innerProduct(a.data(), b.data(), (ZelUint32)n))
            << "n " << n << " seed " << seed;
        // Exact 64-bit sums, with runs of -32768 x -32768 pairs (the one pair
        // sum past 32 bits) in every third round.
        if (round % 3 == 0)
            for (size_t i = 0; i < n; i += 3)
                a[i] = b[i] = -32768;
        // The 64-bit sum cannot overflow here: at most 200 products of at most 2^30 each.
        ZelInt64 exact = 0;
        for (size_t i = 0; i < n; i++)
            exact += (ZelInt64)a[i] * b[i];
        ASSERT_EQ(plain.innerProduct64(a.data(), b.data(), (ZelUint32)n), exact) << "seed " << seed;
        ASSERT_EQ(simd.innerProduct64(a.data(), b.data(), (ZelUint32)n), exact) << "n " << n << " seed " << seed;
        ASSERT_EQ(widest.innerProduct64(a.data(), b.data(), (ZelUint32)n), exact) << "n " << n << " seed " << seed;
        // Stereo: b interleaved with x, each channel against the mono form.
        std::vector<ZelInt16> stereo(2 * n);
        for (size_t i = 0; i < n; i++)
        {
            stereo[2 * i] = b[i];
            stereo[2 * i + 1] = (ZelInt16)(round % 11 == 0 ? -32768 : sample(rng));
            // x has served as volume output and is reused to hold the right channel alone, so the
            // mono kernel can give the expected second sum.
            x[i] = stereo[2 * i + 1];
        }
        // Computed anew instead of kept from the earlier comparison, because every third round has
        // overwritten parts of a and b since then.
        ZelInt32 expected[2] = {plain.innerProduct(a.data(), b.data(), (ZelUint32)n),
                                plain.innerProduct(a.data(), x.data(), (ZelUint32)n)};
        // The widest table is left out: innerProductStereo is expected to be the SSE2 form whether
        // or not AVX2 is present.
        for (const ZelAudioKernels *k : {&plain, &simd})
        {
            ZelInt32 sums[2] = {0, 0};
            k->innerProductStereo(a.data(), stereo.data(), (ZelUint32)n, sums);
            ASSERT_EQ(sums[0], expected[0]) << "n " << n << " seed " << seed;
            ASSERT_EQ(sums[1], expected[1]) << "n " << n << " seed " << seed;
        }
    }
}

// The plain, SSE2 and widest forms.
std::vector<ZelAudioKernels> KernelForms()
{
    // The order is relied on when reading failures: some tests print the index as the form, so 0
    // is plain, 1 is SSE2 and 2 the widest. Without AVX2 the last two can hold the same functions
    // for a kernel.
    std::vector<ZelAudioKernels> forms(3);
    ZelAudioKernelsInit(&forms[0], 0);
    ZelAudioKernelsInit(&forms[1], ZEL_AUDIO_SIMD_SSE2);
    ZelAudioKernelsInit(&forms[2], ZEL_AUDIO_SIMD_ALL);
    return forms;
}

// The batched forms against one plain product each: batch sizes around the
// vector forms' groups of two and four, lengths around their 16- and 8-tap
// steps, rows of -32768 (the pair sum that wraps), and stereo planes apart by
// an odd distance; each with its own taps, all with the same taps (one
// phase, as at an integer ratio), and the first four alone sharing theirs.
TEST(AudioKernels, BatchedProductsMatchOnePlainProductEach)
{
    unsigned seed = ZelAudioTestSeed("AudioKernels.BatchedProductsMatchOnePlainProductEach");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    const std::vector<ZelAudioKernels> forms = KernelForms();
    const ZelUint32 counts[] = {0, 1, 7, 8, 15, 16, 24, 40, 41, 120, 1024};
    const ZelUint32 batches[] = {0, 1, 2, 3, 4, 5, 7, 8, 16};
    for (ZelUint32 count : counts)
        for (ZelUint32 n : batches)
            for (int shared = 0; shared < 3; shared++)
            {
                SCOPED_TRACE(::testing::Message() << "count " << count << " n " << n << " shared " << shared
                                                  << " seed " << seed);
                // The right channel starts three samples after the left one ends. With count 8 it
                // begins at index 11 of a 19-sample row, and the gap holds ordinary row values, so
                // a kernel that assumes planes lie back to back reads wrong samples.
                const ZelUint32 plane = count + 3;
                std::vector<std::vector<ZelInt16>> a(n, std::vector<ZelInt16>(count)),
                    b(n, std::vector<ZelInt16>(plane + count));
                std::vector<const ZelInt16 *> ap(n), bp(n);
                std::vector<ZelInt32> mono(n), stereo(2 * n);
                for (ZelUint32 k = 0; k < n; k++)
                {
                    // Row 1 is the extreme one. Its taps are used only when shared is 0; in the
                    // other two modes that row is multiplied by the taps of row 0.
                    for (auto &v : a[k])
                        v = (ZelInt16)(k == 1 ? -32768 : sample(rng));
                    for (auto &v : b[k])
                        v = (ZelInt16)(k == 1 ? -32768 : sample(rng));
                    // Mode 0 gives each row its own taps, mode 1 gives all rows those of row 0,
                    // and mode 2 only the first four. With n = 5, mode 2 is a full group of equal
                    // pointers followed by one that differs, which catches a check that looks at
                    // part of the batch.
                    ap[k] = (shared == 1 || (shared == 2 && k < 4)) ? a[0].data() : a[k].data();
                    bp[k] = b[k].data();
                    mono[k] = ZelAudioInnerProductPlain(ap[k], bp[k], count);
                    // Stereo results are interleaved by row: left sum at 2k, right sum at 2k + 1.
                    // The left one is the mono product, since the left plane starts at the row
                    // pointer.
                    stereo[2 * k] = mono[k];
                    stereo[2 * k + 1] = ZelAudioInnerProductPlain(ap[k], bp[k] + plane, count);
                }
                for (const ZelAudioKernels &form : forms)
                {
                    // The element after the last expected sum is a guard. For mono that is
                    // sums[n]; with n = 0 nothing may be written at all, so sums[0] must keep the
                    // pattern.
                    std::vector<ZelInt32> sums(2 * n + 1, 0x5A5A5A5A);
                    form.innerProducts(ap.data(), bp.data(), count, n, sums.data());
                    EXPECT_EQ(std::vector<ZelInt32>(sums.begin(), sums.begin() + n), mono);
                    EXPECT_EQ(sums[n], 0x5A5A5A5A);
                    // Refilled so that sums left by the mono call cannot pass for stereo results.
                    sums.assign(2 * n + 1, 0x5A5A5A5A);
                    form.innerProductsStereo(ap.data(), bp.data(), count, n, plane, sums.data());
                    EXPECT_EQ(std::vector<ZelInt32>(sums.begin(), sums.begin() + 2 * n), stereo);
                    EXPECT_EQ(sums[2 * n], 0x5A5A5A5A);
                }
            }
}

// Splitting stereo into planes and the per-channel sums of squares, every
// form against a direct loop: lengths around the 8- and 4-frame steps, and
// channels at the extremes (-32768 squared is 2^30, the largest square).
TEST(AudioKernels, StereoSplitAndSquaresMatchADirectLoop)
{
    unsigned seed = ZelAudioTestSeed("AudioKernels.StereoSplitAndSquaresMatchADirectLoop");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    const std::vector<ZelAudioKernels> forms = KernelForms();
    const ZelUint32 counts[] = {0, 1, 3, 4, 7, 8, 9, 16, 17, 960, 4099};
    for (ZelUint32 count : counts)
        for (int fill = 0; fill < 3; fill++)
        {
            SCOPED_TRACE(::testing::Message() << "count " << count << " fill " << fill << " seed " << seed);
            std::vector<ZelInt16> frames(2 * count);
            for (ZelUint32 i = 0; i < count; i++)
            {
                // Fills 1 and 2 put opposite extremes in the two channels and then swap them.
                // Their squares differ, 2^30 against 32767 squared, so exchanged channels are
                // noticed in the sums as well as in the planes.
                frames[2 * i] = (ZelInt16)(fill == 1 ? -32768 : fill == 2 ? 32767 : sample(rng));
                frames[2 * i + 1] = (ZelInt16)(fill == 1 ? 32767 : fill == 2 ? -32768 : sample(rng));
            }
            std::vector<ZelInt16> left(count), right(count);
            // 64 bits are needed: 4099 squares of 2^30 come to about 4.4e12.
            ZelInt64 squares[2] = {0, 0};
            for (ZelUint32 i = 0; i < count; i++)
            {
                left[i] = frames[2 * i];
                right[i] = frames[2 * i + 1];
                squares[0] += (ZelInt64)left[i] * left[i];
                squares[1] += (ZelInt64)right[i] * right[i];
            }
            for (const ZelAudioKernels &form : forms)
            {
                // One extra element per plane as a guard, to catch a vector store that runs past
                // an odd tail.
                std::vector<ZelInt16> l(count + 1, 0x5A5A), r(count + 1, 0x5A5A);
                form.splitStereo(frames.data(), count, l.data(), r.data());
                EXPECT_EQ(std::vector<ZelInt16>(l.begin(), l.begin() + count), left);
                EXPECT_EQ(std::vector<ZelInt16>(r.begin(), r.begin() + count), right);
                EXPECT_EQ(l[count], 0x5A5A);
                EXPECT_EQ(r[count], 0x5A5A);
                // Starting from -1 shows that the kernel stores its sums instead of adding to what
                // is there, and that it stores zeros for an empty block.
                ZelInt64 sums[2] = {-1, -1};
                form.sumSquaresStereo(frames.data(), count, sums);
                EXPECT_EQ(sums[0], squares[0]);
                EXPECT_EQ(sums[1], squares[1]);
            }
        }
}

// 64-bit products of values within 32 bits, every form against a wrapping
// loop: lengths around the 8- and 4-value steps, values at both ends of the
// 32-bit range (whose sums wrap past 2^63), and the plain form with values
// past 32 bits.
TEST(AudioKernels, NarrowProductsMatchAWrappingLoop)
{
    unsigned seed = ZelAudioTestSeed("AudioKernels.NarrowProductsMatchAWrappingLoop");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<ZelInt64> narrow(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<ZelInt64> wide(INT64_MIN, INT64_MAX);
    const std::vector<ZelAudioKernels> forms = KernelForms();
    const ZelUint32 counts[] = {0, 1, 3, 4, 5, 8, 9, 12, 32, 161};
    for (ZelUint32 count : counts)
        for (int fill = 0; fill < 4; fill++)
        {
            SCOPED_TRACE(::testing::Message() << "count " << count << " fill " << fill << " seed " << seed);
            std::vector<ZelInt64> a(count), b(count);
            for (ZelUint32 i = 0; i < count; i++)
            {
                // With fill 1 every product is 2^62, so two of them already pass the signed range
                // and four wrap to exactly 0: the expected sum for count 4 is 0.
                a[i] = fill == 1 ? INT32_MIN : fill == 3 ? wide(rng) : narrow(rng);
                b[i] = fill == 1 ? INT32_MIN : fill == 2 ? INT32_MAX : fill == 3 ? wide(rng) : narrow(rng);
            }
            // Summed as unsigned because signed overflow is undefined in C++, while unsigned
            // arithmetic wraps modulo 2^64 as the kernels are expected to.
            ZelUint64 expected = 0;
            for (ZelUint32 i = 0; i < count; i++)
                expected += (ZelUint64)a[i] * (ZelUint64)b[i];
            EXPECT_EQ(ZelAudioInnerProductNarrow64Plain(a.data(), b.data(), count), (ZelInt64)expected);
            // Fill 3 holds values wider than 32 bits. The plain form must still multiply them in
            // full, but the table forms are held only to values within 32 bits.
            if (fill == 3)
                continue;
            for (const ZelAudioKernels &form : forms)
                EXPECT_EQ(form.innerProductNarrow64(a.data(), b.data(), count), (ZelInt64)expected);
        }
}

// Products of 32-bit values, every form against a 64-bit loop: lengths
// around the 8-value step, random values, both ends of the range (whose
// products are 2^62 and whose sums wrap past 2^63) and mixed signs.
TEST(AudioKernels, Products32MatchAWideLoop)
{
    unsigned seed = ZelAudioTestSeed("AudioKernels.Products32MatchAWideLoop");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<ZelInt32> any(INT32_MIN, INT32_MAX);
    const std::vector<ZelAudioKernels> forms = KernelForms();
    const ZelUint32 counts[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 400, 403};
    for (ZelUint32 count : counts)
        for (int fill = 0; fill < 3; fill++)
        {
            SCOPED_TRACE(::testing::Message() << "count " << count << " fill " << fill << " seed " << seed);
            std::vector<ZelInt32> a(count), b(count);
            for (ZelUint32 i = 0; i < count; i++)
            {
                a[i] = fill == 0 ? any(rng) : INT32_MIN;
                // Fill 2 alternates 2^62 with -2^62 + 2^31, so neighbours nearly cancel and a sign
                // mistake in half of the lanes shows clearly. Fill 1 makes every product 2^62
                // instead.
                b[i] = fill == 0 ? any(rng) : fill == 1 ? INT32_MIN : (i % 2 ? INT32_MAX : INT32_MIN);
            }
            ZelUint64 expected = 0;
            // Both factors are widened before multiplying; a 32-bit product would lose the upper
            // half. The sum is unsigned so that it may wrap.
            for (ZelUint32 i = 0; i < count; i++)
                expected += (ZelUint64)((ZelInt64)a[i] * (ZelInt64)b[i]);
            for (const ZelAudioKernels &form : forms)
                EXPECT_EQ(form.innerProduct32(a.data(), b.data(), count), (ZelInt64)expected);
        }
}

// Values for the narrow kernels: random within 32 bits (fill 0), all the
// least (fill 1), or all extreme (fill 2).
void FillNarrow(std::vector<ZelInt64> &values, int fill, ZelInt64 extreme, std::mt19937 &random)
{
    // The random engine comes in by reference, so a second call continues the sequence. A copy
    // would give both vectors of a test the same leading values.
    std::uniform_int_distribution<ZelInt64> narrow(INT32_MIN, INT32_MAX);
    for (ZelInt64 &v : values)
        v = fill == 0 ? narrow(random) : fill == 1 ? INT32_MIN : extreme;
}

// Every form of the predictor's filter against a wrapping loop: lengths
// around the vector form's eight outputs, one tap and ten, and values at
// both ends of 32 bits.
TEST(AudioKernels, FilterFormsMatchAWrappingLoop)
{
    std::mt19937 random(ZelAudioTestSeed("AudioKernels.FilterFormsMatchAWrappingLoop"));
    const std::vector<ZelAudioKernels> forms = KernelForms();
    for (ZelUint32 count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 161u})
        for (ZelUint32 taps : {1u, 3u, 10u})
            for (int fill = 0; fill < 3; fill++)
            {
                SCOPED_TRACE(::testing::Message() << "count " << count << ", taps " << taps << ", fill " << fill);
                std::vector<ZelInt64> c(taps), x(count + taps);
                FillNarrow(c, fill, INT32_MAX, random);
                FillNarrow(x, fill, INT32_MIN, random);
                // The filter looks backwards from each output, so the pointer starts taps - 1
                // values into x. With ten taps it points at x[9], and output 0 reads x[9] down to
                // x[0].
                const ZelInt64 *at = x.data() + taps - 1;
                std::vector<ZelInt64> expected(count);
                for (ZelUint32 k = 0; k < count; k++)
                {
                    ZelUint64 sum = 0;
                    // The index is computed in signed 64 bits because it goes negative: k = 0 with
                    // j = 1 is at[-1], which unsigned 32-bit subtraction would turn into a huge
                    // offset.
                    for (ZelUint32 j = 0; j < taps; j++)
                        sum += (ZelUint64)c[j] * (ZelUint64)at[(ZelInt64)k - (ZelInt64)j];
                    expected[k] = (ZelInt64)sum;
                }
                for (size_t f = 0; f < forms.size(); f++)
                {
                    std::vector<ZelInt64> out(count + 1, 12345);
                    forms[f].filterNarrow64(c.data(), taps, at, count, out.data());
                    out.pop_back();
                    EXPECT_EQ(out, expected) << "form " << f;
                }
            }
}

// Every form of the lag products against a wrapping loop: lag counts
// around the vector form's four at a time, lengths around its four-value
// steps, and values at both ends of 32 bits.
TEST(AudioKernels, CorrelationFormsMatchAWrappingLoop)
{
    std::mt19937 random(ZelAudioTestSeed("AudioKernels.CorrelationFormsMatchAWrappingLoop"));
    const std::vector<ZelAudioKernels> forms = KernelForms();
    for (ZelUint32 count : {0u, 1u, 3u, 4u, 5u, 32u, 161u, 164u})
        for (ZelUint32 lags : {0u, 1u, 3u, 4u, 5u, 8u, 17u, 26u})
            for (int fill = 0; fill < 3; fill++)
            {
                SCOPED_TRACE(::testing::Message() << "count " << count << ", lags " << lags << ", fill " << fill);
                // Lag i reads b from i to i + count - 1, so b needs lags extra values behind those
                // that pair with a.
                std::vector<ZelInt64> a(count), b(count + lags);
                FillNarrow(a, fill, INT32_MAX, random);
                FillNarrow(b, fill, INT32_MIN, random);
                std::vector<ZelInt64> expected(lags);
                for (ZelUint32 i = 0; i < lags; i++)
                {
                    ZelUint64 sum = 0;
                    for (ZelUint32 n = 0; n < count; n++)
                        sum += (ZelUint64)a[n] * (ZelUint64)b[n + i];
                    expected[i] = (ZelInt64)sum;
                }
                for (size_t f = 0; f < forms.size(); f++)
                {
                    // The filler also matters when count is 0: each lag must then be written as 0,
                    // and a kernel that returned early would leave 12345 behind.
                    std::vector<ZelInt64> out(lags + 1, 12345);
                    forms[f].correlateNarrow64(a.data(), b.data(), count, lags, out.data());
                    EXPECT_EQ(out[lags], 12345) << "form " << f << " wrote past the lags";
                    out.pop_back();
                    EXPECT_EQ(out, expected) << "form " << f;
                }
            }
}

TEST(AudioFixedPoint, PolynomialSineAndMath)
{
    // The phase is a 16-bit fraction of a turn, 65536 being a full circle. 16384 is a quarter
    // turn, and 8192 is 45 degrees: 32767 times 0.7071 rounds to 23170.
    EXPECT_EQ(ZelAudioSinQ15(16384), 32767);
    EXPECT_EQ(ZelAudioSinQ15(8192), 23170);
    EXPECT_EQ(ZelAudioSinQ15(49152), -32767);
    EXPECT_EQ(ZelAudioSinQ15(0), 0);
    EXPECT_EQ(ZelAudioSinQ15(32768), 0);
    int worst = 0, worstTable = 0;
    // Runs over every possible phase, so both bounds of two units hold for the whole circle and
    // not just for sampled points.
    for (int p = 0; p < 65536; p++)
    {
        int exact = (int)std::lround(32767.0 * std::sin(2 * M_PI * p / 65536.0));
        worst = std::max(worst, std::abs(ZelAudioSinQ15((ZelUint16)p) - exact));
        worstTable = std::max(worstTable, std::abs(ZelAudioSinTableQ15((ZelUint16)p) - exact));
    }
    EXPECT_LE(worst, 2);
    EXPECT_LE(worstTable, 2);

    // The true result, 32768, does not fit in 16 bits and is held at 32767.
    EXPECT_EQ(ZelAudioFixedAbsSat(-32768), 32767);
    EXPECT_EQ(ZelAudioFixedAbsSat(-5), 5);
    EXPECT_EQ(ZelAudioFixedHighestBit(0), -1);
    EXPECT_EQ(ZelAudioFixedHighestBit(1), 0);
    EXPECT_EQ(ZelAudioFixedHighestBit(0x8000), 15);
    // The shift that brings a value to the top of 16 bits without losing its sign: 1 shifted by 14
    // is 0x4000, which itself needs none, and -1 can go 15 places to reach -32768.
    EXPECT_EQ(ZelAudioFixedNormShift(0x4000), 0);
    EXPECT_EQ(ZelAudioFixedNormShift(1), 14);
    EXPECT_EQ(ZelAudioFixedNormShift(-1), 15);
    EXPECT_EQ(ZelAudioFixedNormShiftNegated(1), -14);
    // One half in Q31 times one half in Q15 is one quarter in Q15, 8192.
    EXPECT_EQ(ZelAudioFixedMulQ31Q15(0x40000000, 16384), 8192);
    // Compared as 16-bit counters that wrap: 65535 comes before 1 because only two steps lead from
    // it to 1.
    EXPECT_EQ(ZelAudioFixedWrapLess(65535, 1), 1);
    EXPECT_EQ(ZelAudioFixedWrapLess(1, 65535), 0);
    for (ZelUint32 x = 1; x <= 65535; x += 7)
    {
        // Input and result are both Q15, so 32768 stands for 1.0 and gives 0, and 16384 gives
        // -32768. The linear variant draws straight lines between powers of two, which is off by
        // at most about 0.086, hence its looser bound of 0.09.
        double exact = (std::log2((double)x) - 15) * 32768;
        EXPECT_NEAR(ZelAudioFixedLog2(x), exact, 4) << x;
        EXPECT_NEAR(ZelAudioFixedLog2Linear(x), exact, 0.09 * 32768) << x;
    }
    // The added 0x7FFFF is 15 * 32768 + 32767: it takes back the Q15 offset and rounds up. For 4
    // the logarithm is -425984, the sum 98303, and the shift gives 2; a logarithm one unit too
    // high would give 3, so exact powers of two leave no room for error.
    for (ZelUint32 phases = 1; phases <= 2048; phases++)
    {
        // The cache sizing rule: ceil(log2) from the fixed-point logarithm.
        ASSERT_EQ(ZelAudioFixedCeilLog2(phases), (ZelAudioFixedLog2(phases) + 0x7FFFF) >> 15) << phases;
    }
    for (ZelInt32 x = -16 * 32768; x <= 0; x += 97)
    {
        // Near x = 0 the exact value exceeds 32767, the largest Q15 number, so the expectation is
        // capped. The linear variant's error grows with the result, up to about 6 percent, and the
        // added 1 covers results close to zero.
        double exact = 32768 * std::pow(2.0, x / 32768.0);
        EXPECT_NEAR(ZelAudioFixedExp2(x), std::min(exact, 32767.0), 3) << x;
        EXPECT_NEAR(ZelAudioFixedExp2Linear(x), std::min(exact, 32767.0), 0.07 * exact + 1) << x;
    }
    // Zero gives 0 here, unlike ZelAudioFixedHighestBit, which reports it as -1.
    EXPECT_EQ(ZelAudioIntegerLog2(0), 0u);
    EXPECT_EQ(ZelAudioIntegerLog2(1), 0u);
    EXPECT_EQ(ZelAudioIntegerLog2(1024), 10u);
    EXPECT_EQ(ZelAudioIntegerLog2(0xFFFFFFFFu), 31u);
    for (int t = -16384; t <= 16384; t += 128)
    {
        // t runs from -0.5 to 0.5 of the window in Q15 with the peak at t = 0. The textbook
        // formula runs from 0 to 1, so half a turn is added; at the centre all four terms then add
        // up to 1.
        double exact = 0.35875 - 0.48829 * std::cos(2 * M_PI * (t / 32768.0 + 0.5)) +
                       0.14128 * std::cos(4 * M_PI * (t / 32768.0 + 0.5)) -
                       0.01168 * std::cos(6 * M_PI * (t / 32768.0 + 0.5));
        EXPECT_NEAR(ZelAudioWindowBlackmanHarrisQ15(t), 32768 * exact, 8) << t;
        EXPECT_NEAR(ZelAudioWindowBlackmanHarris(t / 32768.0f), exact, 1e-5) << t;
        // The Hann peak of 1.0 would be 32768, so the fixed-point expectation is capped at 32767.
        double hann = 0.5 + 0.5 * std::cos(2 * M_PI * t / 32768.0);
        EXPECT_NEAR(ZelAudioWindowHannQ15(t), std::min(32768 * hann, 32767.0), 4) << t;
        EXPECT_NEAR(ZelAudioWindowHann(t / 32768.0f), hann, 1e-5) << t;
    }
    // The last element would overflow if 10 were added to it; the calls below pass lengths of 3
    // and 2, which must keep them away from it.
    int vector[4] = {1, -2, 3, 0x7FFFFFFF};
    int copy[4];
    EXPECT_TRUE(ZelAudioVectorCopy(copy, vector, 4));
    EXPECT_TRUE(ZelAudioVectorAddConstant(copy, vector, 10, 3));
    EXPECT_EQ(copy[1], 8);
    EXPECT_TRUE(ZelAudioVectorMultiplyConstantInPlace(copy, -2, 3));
    // 3 + 10 is 13, and 13 times -2 is -26, so this depends on the addition before it. The scaling
    // afterwards starts from vector again and gives -2 * 3 = -6.
    EXPECT_EQ(copy[2], -26);
    EXPECT_TRUE(ZelAudioVectorScale(copy, 3, vector, 2));
    EXPECT_EQ(copy[1], -6);
}

class DtmfTest : public ::testing::Test
{
protected:
    // Each test starts with a fresh, empty generator whose memory comes from the counting
    // allocator.
    void SetUp() override { ASSERT_NE(ZelAudioDtmfGeneratorConstruct(&gen_, counting_.Get()), nullptr); }
    void TearDown() override
    {
        // Destruction must come before the count, since the generator may still own its queue
        // until then.
        ZelAudioDtmfGeneratorDestruct(&gen_);
        EXPECT_EQ(counting_.Outstanding(), 0);
    }
    // Generates until the generator reports nothing to play.
    std::vector<ZelInt16> Drain(ZelUint32 frames, ZelUint32 rate, ZelUint32 channels = 1)
    {
        // Whole periods are appended, including the zeros after a tone that ends midway, so the
        // result is a multiple of frames * channels. With a continuous tone playing the loop would
        // never end.
        std::vector<ZelInt16> all, period(frames * channels);
        while (ZelAudioDtmfGeneratorGenerate(&gen_, period.data(), frames, rate, channels))
            all.insert(all.end(), period.begin(), period.end());
        return all;
    }
    ZelRuntimeTestAllocator counting_;
    ZelAudioDtmfGenerator gen_;
};

size_t LastNonZero(const std::vector<ZelInt16> &v)
{
    // Returns a length rather than an index: one past the last nonzero sample, or 0 when all are
    // zero.
    size_t last = 0;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] != 0)
            last = i + 1;
    return last;
}

TEST_F(DtmfTest, ToneLastsDurationTimesRateThenZerosAndGoesIdle)
{
    ASSERT_TRUE(ZelAudioDtmfGeneratorPlayTone(&gen_, '5', 100, 16000));
    EXPECT_TRUE(ZelAudioDtmfGeneratorIsActive(&gen_));
    // 100 ms at 16 kHz is 1600 frames, so the first 1000 leave 600. The second buffer is prefilled
    // with 7 to prove that the generator writes the zeros after the tone itself.
    std::vector<ZelInt16> first(1000), second(1000, 7);
    ASSERT_TRUE(ZelAudioDtmfGeneratorGenerate(&gen_, first.data(), 1000, 16000, 1));
    EXPECT_EQ(gen_.queue[gen_.head].remaining, 600u);
    EXPECT_EQ(gen_.queue[gen_.head].played, 1000u);
    ASSERT_TRUE(ZelAudioDtmfGeneratorGenerate(&gen_, second.data(), 1000, 16000, 1));
    // The tone ended inside the second call, and the generator must be idle right after it,
    // without another call to notice.
    EXPECT_FALSE(ZelAudioDtmfGeneratorIsActive(&gen_));
    // 600 more tone frames, then zeros.
    EXPECT_NE(std::vector<ZelInt16>(second.begin() + 590, second.begin() + 600), std::vector<ZelInt16>(10, 0));
    EXPECT_EQ(std::vector<ZelInt16>(second.begin() + 600, second.end()), std::vector<ZelInt16>(400, 0));
    std::vector<ZelInt16> out(first);
    out.insert(out.end(), second.begin(), second.end());
    int peak = 0;
    for (auto v : out)
        peak = std::max(peak, std::abs((int)v));
    EXPECT_LE(peak, 14533);
    EXPECT_GT(peak, 13000);

    // 100 ms at 11025 Hz would be 1102.5 frames, yet the tone must be over by frame 1100, which is
    // 100 times 11 whole frames per millisecond.
    ASSERT_TRUE(ZelAudioDtmfGeneratorPlayTone(&gen_, '1', 100, 11025));
    std::vector<ZelInt16> period(2000, 7);
    ASSERT_TRUE(ZelAudioDtmfGeneratorGenerate(&gen_, period.data(), 2000, 11025, 1));
    EXPECT_GE(LastNonZero(period), 1090u);
    EXPECT_LE(LastNonZero(period), 1100u);
    EXPECT_EQ(period[1100], 0);
    // With nothing queued the call reports false and must leave the caller's buffer alone.
    EXPECT_FALSE(ZelAudioDtmfGeneratorGenerate(&gen_, period.data(), 2000, 11025, 1));
    EXPECT_EQ(period[1100], 0);  // untouched
}

TEST_F(DtmfTest, DigitsPlayBackToBackWithPhasesRestarted)
{
    ZelAudioDtmfGeneratorPlayTone(&gen_, '#', 10, 8000);
    ZelAudioDtmfGeneratorPlayTone(&gen_, 'x', 10, 8000);  // no tone: silence
    ZelAudioDtmfGeneratorPlayTone(&gen_, '#', 10, 8000);
    // 10 ms at 8 kHz is 80 frames, so each period holds exactly one queue entry, 160 samples in
    // stereo. That alignment makes the index arithmetic below valid.
    auto out = Drain(80, 8000, 2);
    ASSERT_EQ(out.size(), 3u * 160);
    for (size_t i = 0; i < 160; i++)
    {
        EXPECT_EQ(out[i], out[320 + i]) << i;  // same digit, same phases
        EXPECT_EQ(out[160 + i], 0);
    }
    EXPECT_EQ(out[0], 0);  // both sines start at phase 0
    EXPECT_EQ(out[2], out[3]);  // every channel carries the tone
}

TEST_F(DtmfTest, ContinuousToneRunsUntilClear)
{
    ASSERT_TRUE(ZelAudioDtmfGeneratorStartTone(&gen_, 'd'));
    std::vector<ZelInt16> period(441);
    // Fifty periods of 10 ms: the tone has no duration to run out of, and the last period must
    // still carry sound.
    for (int i = 0; i < 50; i++)
        ASSERT_TRUE(ZelAudioDtmfGeneratorGenerate(&gen_, period.data(), 441, 44100, 1));
    EXPECT_NE(LastNonZero(period), 0u);
    ZelAudioDtmfGeneratorClear(&gen_);
    EXPECT_FALSE(ZelAudioDtmfGeneratorIsActive(&gen_));
    EXPECT_FALSE(ZelAudioDtmfGeneratorGenerate(&gen_, period.data(), 441, 44100, 1));
}

TEST_F(DtmfTest, QueueGrowsKeepingOrderAndSurvivesFailedGrowth)
{
    const std::string digits = "0123456789ABCD*#0123456789abcd*#0123456789";
    for (char d : digits)
        ASSERT_TRUE(ZelAudioDtmfGeneratorPlayTone(&gen_, d, 1, 8000));
    // 42 digits are waiting, so 21 more fit and the remaining calls of the loop fail; their
    // results are ignored and the refusal is checked once afterwards.
    counting_.FailAt(1, true);
    for (int i = 0; i < 30; i++)
        ZelAudioDtmfGeneratorPlayTone(&gen_, '1', 1, 8000);  // fills to 63, then fails to grow
    EXPECT_FALSE(ZelAudioDtmfGeneratorPlayTone(&gen_, '1', 1, 8000));
    counting_.FailAt(0);
    // The same digit in either case sounds the same, in queue order.
    ZelAudioDtmfGenerator ref;
    // Built only after failures are switched off again, because it draws on the same allocator.
    ZelAudioDtmfGeneratorConstruct(&ref, counting_.Get());
    std::vector<ZelInt16> a(8), b(8);
    // A 1 ms tone at 8 kHz is 8 frames, so each call plays exactly one digit. The long queue and a
    // reference queue that holds one digit at a time thus stay in step, and a lost or reordered
    // entry shows at its digit.
    for (char d : digits)
    {
        ZelAudioDtmfGeneratorPlayTone(&ref, (char)toupper(d), 1, 8000);
        ASSERT_TRUE(ZelAudioDtmfGeneratorGenerate(&gen_, a.data(), 8, 8000, 1));
        ASSERT_TRUE(ZelAudioDtmfGeneratorGenerate(&ref, b.data(), 8, 8000, 1));
        ASSERT_EQ(a, b) << d;
    }
    // Shares the fixture's allocator, so it must be released before TearDown expects a count of
    // zero.
    ZelAudioDtmfGeneratorDestruct(&ref);
}

TEST_F(DtmfTest, QueueingFromAnotherThreadWhileGenerating)
{
    // The loop after this uses no fatal assertion: leaving the test before join would destroy a
    // running std::thread, which terminates the program.
    std::thread producer([this] {
        for (int i = 0; i < 500; i++)
            ZelAudioDtmfGeneratorPlayTone(&gen_, "123"[i % 3], 1, 8000);
    });
    std::vector<ZelInt16> period(8);
    int played = 0;
    // Each tone fills exactly one 8-frame period, so 500 successful calls mean that none was lost.
    // False just means the producer is behind at the moment, so the loop yields and asks again.
    while (played < 500)
        if (ZelAudioDtmfGeneratorGenerate(&gen_, period.data(), 8, 8000, 1))
            played++;
        else
            std::this_thread::yield();
    producer.join();
    EXPECT_FALSE(ZelAudioDtmfGeneratorIsActive(&gen_));
}

// The tones as a decoder hears them: "0123456789ABCD*#" as 100 ms tones with
// 50 ms gaps at 8 kHz, resampled by sox to 22050 Hz for multimon-ng.
TEST_F(DtmfTest, MultimonDecodesTheDigits)
{
    const std::string digits = "0123456789ABCD*#";
    std::vector<ZelInt16> audio(4000, 0);
    std::vector<ZelInt16> period(80);
    for (char d : digits)
    {
        // Each digit is queued and played out before its gap is appended, so tones cannot run
        // together. 800 frames make ten whole periods, and the 400 zeros are the 50 ms gap.
        ZelAudioDtmfGeneratorPlayTone(&gen_, d, 100, 8000);
        while (ZelAudioDtmfGeneratorGenerate(&gen_, period.data(), 80, 8000, 1))
            audio.insert(audio.end(), period.begin(), period.end());
        audio.insert(audio.end(), 400, 0);
    }
    audio.insert(audio.end(), 4000, 0);
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zel_dtmf_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string wav = std::string(dir) + "/tones.wav";
    std::string raw = std::string(dir) + "/tones.raw";
    {
        // A canonical 44-byte RIFF header, little-endian.
        FILE *f = std::fopen(wav.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The bytes go out in the machine's own order, so the header is little-endian only because
        // the host is.
        auto u32 = [f](ZelUint32 v) { std::fwrite(&v, 4, 1, f); };
        auto u16 = [f](ZelUint16 v) { std::fwrite(&v, 2, 1, f); };
        ZelUint32 bytes = (ZelUint32)audio.size() * 2;
        std::fwrite("RIFF", 1, 4, f);
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the
        // samples.
        u32(36 + bytes);
        std::fwrite("WAVEfmt ", 1, 8, f);
        // The format block: 16 bytes long, PCM, one channel, 8000 frames a second, 16000 bytes a
        // second, 2 bytes a frame, 16 bits a sample.
        u32(16);
        u16(1);
        u16(1);
        u32(8000);
        u32(16000);
        u16(2);
        u16(16);
        std::fwrite("data", 1, 4, f);
        u32(bytes);
        std::fwrite(audio.data(), 2, audio.size(), f);
        // Closing flushes the buffered samples, which must happen before sox opens the file.
        std::fclose(f);
    }
    // The && makes a sox failure the status of the whole command, which pclose reports below; both
    // programs must be installed for the test to pass.
    std::string cmd = "sox '" + wav + "' -t raw -e signed-integer -b 16 -c 1 -r 22050 '" + raw +
                      "' && multimon-ng -q -a DTMF -t raw '" + raw + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string decoded;
    char line[256];
    while (std::fgets(line, sizeof line, p) != nullptr)
    {
        std::string s(line);
        // The prefix is six characters long, so the digit is s[6]; other lines of output are
        // passed over.
        if (s.rfind("DTMF: ", 0) == 0 && s.size() > 6)
            decoded += s[6];
    }
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(decoded, digits);
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);
}

}  // namespace
