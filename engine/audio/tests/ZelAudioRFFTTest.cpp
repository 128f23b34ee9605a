/*
 * Holds the real FFT to a plain DFT worked out in double precision, then to its own out-of-place
 * results, and checks what it refuses. Random input goes through the forward transform and is
 * compared with the reference element by element. The inverse must then bring the input back
 * whichever scaling mode is set. Both directions share one packed layout of n floats, so the
 * forward output is fed straight to the inverse. A transform object belongs to one size, and calls
 * with another length must fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ZelAudio.h"
#include "ZelAudioRFFT.h"
#include "ZelAudioTestSupport.h"
#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

// The judge: a plain double-precision DFT, laid out in the packed order.
std::vector<double> PackedDft(const std::vector<float> &x)
{
    // Real input makes the imaginary parts of bins 0 and n/2 zero, so n values hold the whole
    // spectrum. For n = 8 the order is re0, re1, im1, re2, im2, re3, im3, re4. For n = 2 just the
    // two real bins remain, at elements 0 and 1.
    size_t n = x.size();
    std::vector<double> packed(n);
    for (size_t k = 0; k <= n / 2; k++)
    {
        double re = 0.0, im = 0.0;
        for (size_t t = 0; t < n; t++)
        {
            // Reducing k * t modulo n keeps the angle within one turn, where cos and sin lose no
            // precision to a large argument.
            double angle = -2.0 * M_PI * (double)((k * t) % n) / (double)n;
            re += x[t] * std::cos(angle);
            im += x[t] * std::sin(angle);
        }
        if (k == 0)
            packed[0] = re;
        else if (k == n / 2)
            packed[n - 1] = re;
        else
        {
            packed[2 * k - 1] = re;
            packed[2 * k] = im;
        }
    }
    return packed;
}

using AudioRFFT = AudioModuleTest;

TEST_F(AudioRFFT, ForwardMatchesDftAndInverseRestoresInBothModes)
{
    std::mt19937 random(ZelAudioTestSeed("AudioRFFT.ForwardMatchesDftAndInverseRestoresInBothModes"));
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (ZelUint32 n = 2; n <= ZEL_AUDIO_RFFT_MAX_SIZE; n *= 2)
    {
        SCOPED_TRACE(n);
        ZelAudioRFFT fft;
        ASSERT_EQ(ZelAudioRFFTConstruct(&fft, n, allocator.Get()), &fft);
        std::vector<float> x(n), packed(n), back(n);
        for (float &v : x)
            v = sample(random);
        std::vector<double> judge = PackedDft(x);
        // Rounding in a bin follows the energy of the whole signal, not that bin's own size, so
        // the tolerance is taken from the largest element.
        double largest = 0.0;
        for (double v : judge)
            largest = std::max(largest, std::fabs(v));
        for (ZelInt32 mode : {0, 1})
        {
            SCOPED_TRACE(mode);
            ZelAudioRFFTSetScaling(&fft, mode);
            // Mode 1 divides the forward result by n, mode 0 leaves it unscaled. The round trip
            // below must give x in both, so the inverse has to follow the mode too.
            double scale = mode == 1 ? 1.0 / n : 1.0;
            ASSERT_TRUE(ZelAudioRFFTForwardTransform(&fft, x.data(), n, packed.data()));
            for (ZelUint32 i = 0; i < n; i++)
                ASSERT_NEAR(packed[i], judge[i] * scale, 1e-5 * largest * scale) << "element " << i;
            ASSERT_TRUE(ZelAudioRFFTInverseTransform(&fft, packed.data(), n, back.data()));
            for (ZelUint32 i = 0; i < n; i++)
                ASSERT_NEAR(back[i], x[i], 1e-5) << "sample " << i;
        }
        ZelAudioRFFTDestruct(&fft);
    }
}

// The suppressors transform buffers in place; both directions read all of
// their input before they write.
TEST_F(AudioRFFT, TransformsInPlaceAsOutOfPlace)
{
    std::mt19937 random(ZelAudioTestSeed("AudioRFFT.TransformsInPlaceAsOutOfPlace"));
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (ZelUint32 n : {2u, 16u, 512u, 1024u})
    {
        SCOPED_TRACE(n);
        std::vector<float> x(n), packed(n), back(n);
        std::generate(x.begin(), x.end(), [&] { return sample(random); });
        ZelAudioRFFT fft;
        ASSERT_EQ(ZelAudioRFFTConstruct(&fft, n, allocator.Get()), &fft);
        ASSERT_TRUE(ZelAudioRFFTForwardTransform(&fft, x.data(), n, packed.data()));
        ASSERT_TRUE(ZelAudioRFFTInverseTransform(&fft, packed.data(), n, back.data()));
        // The in-place results are compared exactly, without a tolerance: reading an element
        // already overwritten would change the output.
        std::vector<float> buffer = x;
        ASSERT_TRUE(ZelAudioRFFTForwardTransform(&fft, buffer.data(), n, buffer.data()));
        EXPECT_EQ(buffer, packed);
        ASSERT_TRUE(ZelAudioRFFTInverseTransform(&fft, buffer.data(), n, buffer.data()));
        EXPECT_EQ(buffer, back);
        ZelAudioRFFTDestruct(&fft);
    }
}

TEST_F(AudioRFFT, RefusesSizesAndLengthsWithTheirTexts)
{
    zeltest::CapturingListener log;
    struct
    {
        ZelUint32 size;
        const char *text;
    } cases[] = {
        {3000, "input length should be a power of 2"},
        {0, "input length should be a power of 2"},
        {8192, "input length should be less than or equal to 4096"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.size);
        log.Clear();
        ZelAudioRFFT fft;
        EXPECT_EQ(ZelAudioRFFTConstruct(&fft, c.size, allocator.Get()), nullptr);
        auto found = log.Find(ZEL_LOG_LEVEL_ERROR, c.text);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].message, c.text);
    }

    ZelAudioRFFT fft;
    ASSERT_EQ(ZelAudioRFFTConstruct(&fft, 256, allocator.Get()), &fft);
    std::vector<float> in(512), out(512);
    log.Clear();
    // The object was made for 256, so a longer and a shorter length are both refused. The buffers
    // hold 512 floats, enough for either call.
    EXPECT_FALSE(ZelAudioRFFTForwardTransform(&fft, in.data(), 512, out.data()));
    EXPECT_FALSE(ZelAudioRFFTInverseTransform(&fft, in.data(), 128, out.data()));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "input length and fft length don't match.").size(), 2u);
    ZelAudioRFFTDestruct(&fft);

    // Refuses the first, second and third allocation in turn. Construction must report each
    // failure by returning null.
    for (long failAt = 1; failAt <= 3; failAt++)
    {
        allocator.FailAt(failAt);
        EXPECT_EQ(ZelAudioRFFTConstruct(&fft, 1024, allocator.Get()), nullptr) << failAt;
    }
    // Turns the forced failures off, so the null result below comes from the null object alone.
    allocator.FailAt(0);
    EXPECT_EQ(ZelAudioRFFTConstruct(nullptr, 1024, allocator.Get()), nullptr);
    EXPECT_FALSE(ZelAudioRFFTForwardTransform(nullptr, in.data(), 256, out.data()));
    ZelAudioRFFTDestruct(nullptr);
}

}  // namespace
