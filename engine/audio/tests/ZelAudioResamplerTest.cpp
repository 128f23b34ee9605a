/*
 * Drives the sample rate converter through its block call, its priming, copying and restarting,
 * and its one-sample mono loop, and checks the output against exact references. Signals are mostly
 * fed in 10 ms calls, because the resampler keeps its history ring and position between calls and
 * the stream must run on without a seam. A new resampler gives its first output once half the
 * filter has been pushed, while a primed one starts with silence in its history. Kernel mask and
 * default quality are process-wide settings, so tests that change them have to put them back.
 * Spectra, filter taps and hashes computed here serve as judges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "ZelAudioKernels.h"
#include "ZelAudioResampler.h"
#include "ZelAudioTestSupport.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

// Iterative radix-2 FFT, enough for measuring tones in the tests.
void Fft(std::vector<std::complex<double>> &x)
{
    // Puts the input into bit-reversed order, with j as the mirror of i. For n = 8, i = 1 gives j
    // = 4 and i = 3 gives j = 6. Swapping only when i < j exchanges each pair once. The length
    // must be a power of two.
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; i++)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        // The factor for one step round the circle of this stage. Multiplying wk by it in the
        // inner loop replaces a sine and cosine per butterfly, and double precision leaves the
        // build-up of error far below what these tests measure.
        std::complex<double> w = std::polar(1.0, -2 * M_PI / (double)len);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; k++, wk *= w)
            {
                // v must be taken before either element is written, since both results need the
                // old values of both.
                auto u = x[i + k], v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

// Amplitude spectrum (in sample units of a sine's peak) of 8192 samples
// taken from the middle of the signal: Blackman-Harris windowed for its low
// side lobes, or flat-top windowed to read a tone's amplitude between bins.
std::vector<double> Spectrum(const std::vector<ZelInt16> &signal, bool flatTop = false)
{
    const size_t n = 8192;
    // EXPECT_GE records the failure but does not leave the function, so the early return is needed
    // to keep the copy below within the signal. The amplitude of 1e9 it returns also fails the
    // callers' limits, both the one around 0 dB and the one at -60 dB.
    EXPECT_GE(signal.size(), n + 64);
    if (signal.size() < n + 64)
        return std::vector<double>(n / 2, 1e9);
    // The middle of the signal keeps clear of the start and end, where the filter is only partly
    // filled by the tone. With the 64 spare samples demanded above, at least 32 are left out at
    // the front.
    size_t start = (signal.size() - n) / 2;
    std::vector<std::complex<double>> x(n);
    double gain = 0;
    for (size_t i = 0; i < n; i++)
    {
        double t = 2 * M_PI * (double)i / (double)n;
        double w = flatTop ? 0.21557895 - 0.41663158 * std::cos(t) + 0.277263158 * std::cos(2 * t) -
                                 0.083578947 * std::cos(3 * t) + 0.006947368 * std::cos(4 * t)
                           : 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        // The sum of the window is what a constant signal of 1 would give in bin 0, so dividing by
        // it removes the window's own attenuation. The factor 2 below adds back the half of a
        // sine's energy in amplitude that sits in the mirrored negative bin, so a sine of peak
        // 29204 reads as about 29204.
        gain += w;
        x[i] = w * signal[start + i];
    }
    Fft(x);
    std::vector<double> amplitude(n / 2);
    for (size_t k = 0; k < n / 2; k++)
        amplitude[k] = 2 * std::abs(x[k]) / gain;
    return amplitude;
}

// The default is 32767 x 10^(-1/20), rounded. It leaves 1 dB of room, so ripple in the passband
// does not clip and distort the tone being measured.
std::vector<ZelInt16> Sine(double hz, int rate, size_t n, double amplitude = 29204)  // -1 dBFS
{
    std::vector<ZelInt16> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (ZelInt16)std::lround(amplitude * std::sin(2 * M_PI * hz * (double)i / rate));
    return v;
}

// Gives the tests an allocator that counts, and helpers that run a whole signal through a
// resampler. Any test built on it must destruct the resamplers that took memory, since TearDown
// expects nothing outstanding.
class ResamplerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The mask is shared by the whole process. Resetting it here also covers a test that
        // stopped at a failed ASSERT while the plain code was selected.
        ZelAudioSetKernelMask(ZEL_AUDIO_SIMD_ALL);
        EXPECT_EQ(counting_.Outstanding(), 0);
        EXPECT_EQ(counting_.SizeMismatches(), 0);
    }

    // Resamples the whole signal in 10 ms calls of the input rate.
    std::vector<ZelInt16> Run(ZelAudioResampler *r, const std::vector<ZelInt16> &in, int inRate, int outRate,
                              int channels = 1)
    {
        // The chunk is in frames, rounded down: 441 for 44100 Hz and 110 for 11025 Hz. A tail
        // shorter than one chunk is not converted. The buffer has room for eight times the input,
        // more than the sixfold rise from 8000 to 48000 Hz needs.
        std::vector<ZelInt16> out;
        size_t chunk = (size_t)inRate / 100;
        std::vector<ZelInt16> buffer(chunk * channels * 8 + 64);
        for (size_t at = 0; at + chunk * channels <= in.size(); at += chunk * channels)
        {
            ZelUint32 size = 0;
            // Capacity and the returned size are in bytes, the frame count is per channel. EXPECT
            // is used because a gtest ASSERT cannot return from a function that gives a value.
            EXPECT_TRUE(ZelAudioResamplerResample(r, in.data() + at, inRate, buffer.data(), outRate, &size,
                                                  (ZelUint32)chunk, 2, channels, (ZelUint32)buffer.size() * 2));
            out.insert(out.end(), buffer.begin(), buffer.begin() + size / 2);
        }
        return out;
    }

    std::vector<ZelInt16> Convert(const std::vector<ZelInt16> &in, int inRate, int outRate)
    {
        // A new resampler for every conversion, so no history of an earlier signal reaches the
        // output, and the first half filter of input gives none.
        ZelAudioResampler r;
        ZelAudioResamplerConstruct(&r, counting_.Get());
        auto out = Run(&r, in, inRate, outRate);
        ZelAudioResamplerDestruct(&r);
        return out;
    }

    // Counts allocations and can be told to fail a chosen one. It is made anew for each test, as
    // gtest builds a new fixture object every time.
    ZelRuntimeTestAllocator counting_;
};

TEST_F(ResamplerTest, EqualRatesDelayByHalfTheFilter)
{
    ZelAudioResampler r;
    ASSERT_NE(ZelAudioResamplerConstruct(&r, counting_.Get()), nullptr);
    // The values rise by 7 per sample, so no two are alike and a shift by even one frame would
    // show.
    std::vector<ZelInt16> in(1000);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (ZelInt16)(i * 7 + 1);
    std::vector<ZelInt16> out(1000);
    ZelUint32 size = 0;
    ASSERT_TRUE(ZelAudioResamplerResample(&r, in.data(), 16000, out.data(), 16000, &size, 400, 2, 1, 2000));
    EXPECT_EQ(r.half, 19);
    // The first output falls due once 19 frames, half of the 38-tap filter, have been pushed, so
    // 400 frames give 400 - 19 = 381. They are the input unchanged from in[0] on, which makes the
    // delay one of time and not of content.
    ASSERT_EQ(size, 381u * 2);
    for (size_t i = 0; i < 381; i++)
        ASSERT_EQ(out[i], in[i]) << i;
    // The history is full now, so 600 frames in give 600 out. They carry on at in[381], which
    // shows that the 19 frames held back by the first call were kept.
    ASSERT_TRUE(ZelAudioResamplerResample(&r, in.data() + 400, 16000, out.data(), 16000, &size, 600, 2, 1, 2000));
    ASSERT_EQ(size, 600u * 2);
    for (size_t i = 0; i < 600; i++)
        ASSERT_EQ(out[i], in[381 + i]) << i;
    ZelAudioResamplerDestruct(&r);
}

TEST_F(ResamplerTest, FilterAndCacheGeometry)
{
    const struct
    {
        // The filter is longer when the rate falls: 113, 151 and 226 taps at ratios of 3, 4 and 6,
        // against 38 otherwise. An entry is the next power of two that holds it, 113 in 128. The
        // entries cover the phases the same way: 44100 to 48000 reduces to 147:160, so 160 phases
        // take 256 entries, and 16000 to 48000 has 3 in 4.
        int in, out, length, entries, entryLength;
    } cases[] = {
        {44100, 48000, 38, 256, 64},  {48000, 16000, 113, 1, 128}, {32000, 8000, 151, 1, 256},
        {48000, 8000, 226, 1, 256},   {16000, 48000, 38, 4, 64},   {8000, 8000, 38, 1, 64},
    };
    for (const auto &c : cases)
    {
        ZelAudioResampler r;
        ZelAudioResamplerConstruct(&r, counting_.Get());
        // Silence will do, since the geometry depends on the rates alone. The largest output here,
        // three times 480 frames, fits the 4000 samples.
        std::vector<ZelInt16> in(480), out(4000);
        ZelUint32 size = 0;
        ASSERT_TRUE(ZelAudioResamplerResample(&r, in.data(), c.in, out.data(), c.out, &size, 480, 2, 1, 8000));
        EXPECT_EQ(r.filterLength, c.length) << c.in << "->" << c.out;
        EXPECT_EQ(r.cacheEntries, c.entries) << c.in << "->" << c.out;
        EXPECT_EQ(r.entryLength, c.entryLength) << c.in << "->" << c.out;
        ZelAudioResamplerDestruct(&r);
    }
}

TEST_F(ResamplerTest, RefusesWhatItCannotDo)
{
    std::vector<ZelInt16> in(9600), out(9600, 123);
    // A start value other than zero lets the checks see that a refused call sets the size to 0
    // itself.
    ZelUint32 size = 99;
    ZelAudioResampler r;
    ZelAudioResamplerConstruct(&r, counting_.Get());
    // 192000 -> 4000 needs 1808 taps.
    EXPECT_FALSE(ZelAudioResamplerResample(&r, in.data(), 192000, out.data(), 4000, &size, 1920, 2, 1, 19200));
    EXPECT_EQ(size, 0u);
    // In turn: nine channels, samples of 3 bytes, samples of 6 bytes, and an input rate of zero.
    // None of them may leave the resampler unable to take the valid call that follows.
    EXPECT_FALSE(ZelAudioResamplerResample(&r, in.data(), 16000, out.data(), 8000, &size, 160, 2, 9, 19200));
    EXPECT_FALSE(ZelAudioResamplerResample(&r, in.data(), 16000, out.data(), 8000, &size, 160, 3, 1, 19200));
    EXPECT_FALSE(ZelAudioResamplerResample(&r, in.data(), 16000, out.data(), 8000, &size, 160, 6, 1, 19200));
    EXPECT_FALSE(ZelAudioResamplerResample(&r, in.data(), 0, out.data(), 8000, &size, 160, 2, 1, 19200));
    ASSERT_TRUE(ZelAudioResamplerResample(&r, in.data(), 16000, out.data(), 8000, &size, 160, 2, 1, 19200));
    // Configured for one channel: a stereo call fails.
    EXPECT_FALSE(ZelAudioResamplerResample(&r, in.data(), 16000, out.data(), 8000, &size, 160, 2, 2, 19200));
    EXPECT_EQ(size, 0u);
    // Reconfiguring to a filter that is too long fails too, and the
    // resampler still works at its old rates afterwards.
    EXPECT_FALSE(ZelAudioResamplerResample(&r, in.data(), 192000, out.data(), 4000, &size, 1920, 2, 1, 19200));
    EXPECT_TRUE(ZelAudioResamplerResample(&r, in.data(), 16000, out.data(), 8000, &size, 160, 2, 1, 19200));
    ZelAudioResamplerDestruct(&r);

    // A rate above 16 bits beside one that its divisor rounds to nothing,
    // either way round, 16-bit and 32-bit samples, at the first call and on
    // a configured resampler: refused, and the old rates still work.
    const struct
    {
        ZelInt32 in, out, bytes;
    } apart[] = {{200000, 1, 2}, {1, 200000, 2}, {200000, 1, 4}, {1, 200000, 4}, {131071, 1, 2}};
    for (const auto &c : apart)
    {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << ", " << c.bytes << "-byte samples");
        // Without a first call the refusal happens while the resampler is still unconfigured. With
        // one, the new rates have to be rejected before anything of the working configuration is
        // replaced, which the repeated call at the end confirms.
        for (bool configuredFirst : {false, true})
        {
            ZelAudioResamplerConstruct(&r, counting_.Get());
            if (configuredFirst)
            {
                ASSERT_TRUE(ZelAudioResamplerResample(&r, in.data(), 16000, out.data(), 8000, &size, 160, c.bytes, 1,
                                                      19200));
            }
            // The successful call above has written the size, so it is marked again before the
            // refusal is tested.
            size = 99;
            EXPECT_FALSE(ZelAudioResamplerResample(&r, in.data(), c.in, out.data(), c.out, &size, 160, c.bytes, 1,
                                                   19200));
            EXPECT_EQ(size, 0u);
            if (configuredFirst)
            {
                EXPECT_TRUE(ZelAudioResamplerResample(&r, in.data(), 16000, out.data(), 8000, &size, 160, c.bytes, 1,
                                                      19200));
            }
            ZelAudioResamplerDestruct(&r);
        }
    }
}

TEST_F(ResamplerTest, TooSmallCapacityFailsAndWritesNothing)
{
    auto in = Sine(440, 16000, 1600);
    // Both get the same input. b always has room enough and tells how many bytes a call needs; a
    // is first offered one byte less, then exactly that many.
    ZelAudioResampler a, b;
    ZelAudioResamplerConstruct(&a, counting_.Get());
    ZelAudioResamplerConstruct(&b, counting_.Get());
    std::vector<ZelInt16> outA(2000, 0x5A5A), outB(2000);
    ZelUint32 size = 1;
    // 160 frames at 16 kHz -> 480 frames at 48 kHz once the history is full.
    ZelUint32 sizeB = 0;
    for (int call = 0; call < 10; call++)
    {
        ASSERT_TRUE(ZelAudioResamplerResample(&b, in.data() + call * 160, 16000, outB.data(), 48000, &sizeB, 160, 2, 1,
                                              4000));
        ZelUint32 needed = sizeB;
        // With the history full, 480 frames need 960 bytes and 959 are offered. The failing call
        // must not take in its input either: the same 160 frames are passed again below, and had
        // they been pushed twice the output would part from b's.
        EXPECT_FALSE(ZelAudioResamplerResample(&a, in.data() + call * 160, 16000, outA.data(), 48000, &size, 160, 2,
                                               1, needed - 1));
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(outA[0], 0x5A5A);
        ASSERT_TRUE(ZelAudioResamplerResample(&a, in.data() + call * 160, 16000, outA.data(), 48000, &size, 160, 2, 1,
                                              needed));
        ASSERT_EQ(size, sizeB);
        ASSERT_EQ(std::memcmp(outA.data(), outB.data(), size), 0) << call;
        // The successful call has overwritten the marker, so it is set again for the next refusal.
        outA[0] = 0x5A5A;
    }
    ZelAudioResamplerDestruct(&a);
    ZelAudioResamplerDestruct(&b);
}

TEST_F(ResamplerTest, CopiesAndPrimedResamplersContinueTheStream)
{
    auto in = Sine(1000, 44100, 44100);
    ZelAudioResampler a, b, c;
    ZelAudioResamplerConstruct(&a, counting_.Get());
    std::vector<ZelInt16> outA(2000), outB(2000);
    ZelUint32 sizeA = 0, sizeB = 0;
    // Ten calls bring the history, the position and the cache into the state of a running stream,
    // so the copies are taken from its middle and not from a fresh start.
    for (int call = 0; call < 10; call++)
        ASSERT_TRUE(ZelAudioResamplerResample(&a, in.data() + call * 441, 44100, outA.data(), 48000, &sizeA, 441, 2, 1,
                                              4000));
    ASSERT_NE(ZelAudioResamplerConstructCopy(&b, &a), nullptr);
    ASSERT_NE(ZelAudioResamplerConstructPrimed(&c, 8000, 16000, 2, 1, counting_.Get()), nullptr);
    // c is already configured for another pair and holds a cache for it. Assigning has to replace
    // both, and the old cache must be given back, or TearDown would find it outstanding.
    ASSERT_NE(ZelAudioResamplerAssign(&c, &a), nullptr);
    for (int call = 10; call < 20; call++)
    {
        // a goes first in each round and moves its own state on. If b or c shared history or
        // position with it, their output would no longer match.
        ASSERT_TRUE(ZelAudioResamplerResample(&a, in.data() + call * 441, 44100, outA.data(), 48000, &sizeA, 441, 2, 1,
                                              4000));
        ASSERT_TRUE(ZelAudioResamplerResample(&b, in.data() + call * 441, 44100, outB.data(), 48000, &sizeB, 441, 2, 1,
                                              4000));
        ASSERT_EQ(sizeA, sizeB);
        ASSERT_EQ(std::memcmp(outA.data(), outB.data(), sizeA), 0) << call;
        ASSERT_TRUE(ZelAudioResamplerResample(&c, in.data() + call * 441, 44100, outB.data(), 48000, &sizeB, 441, 2, 1,
                                              4000));
        ASSERT_EQ(std::memcmp(outA.data(), outB.data(), sizeA), 0) << call;
    }
    ZelAudioResamplerDestruct(&a);
    ZelAudioResamplerDestruct(&b);
    ZelAudioResamplerDestruct(&c);

    // A primed resampler has silence in its history: its first real call
    // gives output for every due frame.
    ZelAudioResampler p;
    ASSERT_NE(ZelAudioResamplerConstructPrimed(&p, 48000, 16000, 2, 1, counting_.Get()), nullptr);
    ASSERT_TRUE(ZelAudioResamplerResample(&p, in.data(), 48000, outA.data(), 16000, &sizeA, 480, 2, 1, 4000));
    // All of 480 / 3 = 160 frames, 320 bytes. A resampler that was merely constructed would hold
    // back until 56 frames were in and give 142 frames here.
    EXPECT_EQ(sizeA, 320u);
    ZelAudioResamplerDestruct(&p);
    // Priming a pair nothing primed before (another one each time the test
    // runs): its buffers (1, 2) and its cache (3), each refused in turn.
    // Then, once it is primed, the copy's cache.
    static ZelInt32 runs = 0;
    // The counter is static so that a repeated run within one process gets a rate not yet primed:
    // 47000, then 47010 and so on. A pair primed before takes fewer allocations, and the third one
    // would never come to fail.
    const ZelInt32 fresh = 47000 + 10 * runs++;
    counting_.FailAt(1);
    EXPECT_EQ(ZelAudioResamplerConstructPrimed(&p, fresh, 15000, 2, 1, counting_.Get()), nullptr);
    counting_.FailAt(3);
    EXPECT_EQ(ZelAudioResamplerConstructPrimed(&p, fresh, 15000, 2, 1, counting_.Get()), nullptr);
    counting_.FailAt(0);
    ASSERT_NE(ZelAudioResamplerConstructPrimed(&p, fresh, 15000, 2, 1, counting_.Get()), nullptr);
    ZelAudioResamplerDestruct(&p);
    counting_.FailAt(1);
    EXPECT_EQ(ZelAudioResamplerConstructPrimed(&p, fresh, 15000, 2, 1, counting_.Get()), nullptr);
    counting_.FailAt(0);
    // Forced failures are off here, so the null result comes from the filter that is too long for
    // these rates.
    EXPECT_EQ(ZelAudioResamplerConstructPrimed(&p, 192000, 4000, 2, 1, counting_.Get()), nullptr);
}

// A resampler's state bytes, without the pointers it holds.
std::vector<ZelUint8> ResamplerState(const ZelAudioResampler &r)
{
    ZelAudioResampler copy;
    // A copy of the bytes, never constructed or destructed, so it owns nothing and may have its
    // pointers cleared.
    std::memcpy(&copy, &r, sizeof(copy));
    // Cache and allocator differ between objects that behave alike, so they are left out.
    // filterTable stays in, so two states are equal only if both read the same filter table.
    copy.coefficientCache = nullptr;
    copy.allocator = nullptr;
    return std::vector<ZelUint8>((const ZelUint8 *)&copy, (const ZelUint8 *)&copy + sizeof(copy));
}

// A restarted resampler is what priming a new one makes of the pair, whatever
// it converted before: the same state, the same coefficient cache, the same
// output after. Restarted for the pair it had, it keeps its cache and
// allocates nothing (each reset of a suppressor restarts its converters);
// for another pair it takes a cache of that pair's size.
TEST_F(ResamplerTest, RestartedResamplersMatchNewlyPrimedOnes)
{
    // fromIn and fromOut are the rates converted first, in and out those of the restart. samePair
    // says that the restart must reuse what is there. The last two cases go from 2 phases to 160
    // and from 160 to 1, so a cache of another size is needed.
    struct Case
    {
        ZelInt32 fromIn, fromOut, in, out;
        bool samePair;
    };
    const Case cases[] = {
        {48000, 2000, 48000, 2000, true},
        {44100, 16000, 44100, 16000, true},
        {8000, 16000, 44100, 16000, false},
        {44100, 16000, 16000, 16000, false},
    };
    // One set of samples serves for all input rates. Its pitch then varies with the rate, which is
    // of no matter, as the outputs are compared with each other and not with a tone.
    auto tone = Sine(997, 48000, 4800);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.fromIn << " -> " << c.fromOut << " restarted as " << c.in << " -> "
                                          << c.out);
        ZelAudioResampler used, fresh;
        ASSERT_NE(ZelAudioResamplerConstructPrimed(&used, c.fromIn, c.fromOut, 2, 1, counting_.Get()), nullptr);
        std::vector<ZelInt16> outA(4000), outB(4000);
        ZelUint32 sizeA = 0, sizeB = 0;
        // Ten milliseconds at the first input rate. These calls leave sound in the history and
        // move the position, so a restart that failed to clear either would be found out below.
        const ZelUint32 frames = (ZelUint32)c.fromIn / 100;
        for (ZelUint32 at = 0; at + frames <= tone.size(); at += frames)
            ASSERT_TRUE(ZelAudioResamplerResample(&used, tone.data() + at, c.fromIn, outA.data(), c.fromOut, &sizeA,
                                                  frames, 2, 1, 8000));
        ASSERT_NE(ZelAudioResamplerConstructPrimed(&fresh, c.in, c.out, 2, 1, counting_.Get()), nullptr);
        // Taken after fresh is primed and directly before the restart, so that the count covers
        // the restart alone.
        const ZelInt16 *cache = used.coefficientCache;
        long calls = counting_.Calls();
        ASSERT_TRUE(ZelAudioResamplerRestartPrimed(&used, c.in, c.out, 2, 1));
        if (c.samePair)
        {
            EXPECT_EQ(counting_.Calls(), calls);
            EXPECT_EQ(used.coefficientCache, cache);
        }
        EXPECT_EQ(ResamplerState(used), ResamplerState(fresh));
        // An ASSERT, because the next line compares fresh.cacheSize bytes of both caches and may
        // do so only if both are that long.
        ASSERT_EQ(used.cacheSize, fresh.cacheSize);
        EXPECT_EQ(std::memcmp(used.coefficientCache, fresh.coefficientCache, (size_t)fresh.cacheSize), 0);
        const ZelUint32 step = (ZelUint32)c.in / 100;
        // Equal states at the start are not enough: the conversion that follows must also agree,
        // call by call, in size and in bytes.
        for (ZelUint32 at = 0; at + step <= tone.size(); at += step)
        {
            ASSERT_TRUE(ZelAudioResamplerResample(&used, tone.data() + at, c.in, outA.data(), c.out, &sizeA, step, 2, 1,
                                                  8000));
            ASSERT_TRUE(ZelAudioResamplerResample(&fresh, tone.data() + at, c.in, outB.data(), c.out, &sizeB, step, 2,
                                                  1, 8000));
            ASSERT_EQ(sizeA, sizeB);
            ASSERT_EQ(std::memcmp(outA.data(), outB.data(), sizeA), 0) << at;
        }
        ZelAudioResamplerDestruct(&used);
        ZelAudioResamplerDestruct(&fresh);
    }
}

// A primed resampler, whether primed afresh or copied from an earlier one
// primed alike, is what converting 1024 frames of silence makes of a new
// one: the same state and coefficient cache, the same output after. Pairs
// that differ only in channels, sample size or quality each get their own.
TEST_F(ResamplerTest, PrimedResamplersMatchOnesPrimedByHand)
{
    // The first four cases share one pair of rates and differ from the first in channels, sample
    // size or quality alone. If priming mixed them up, one of them would get the state or the
    // cache of another.
    struct Case
    {
        ZelInt32 in, out, bytes, channels;
        ZelUint32 quality;
    };
    const Case cases[] = {
        {44100, 16000, 2, 1, 15}, {44100, 16000, 2, 2, 15}, {44100, 16000, 4, 1, 15}, {44100, 16000, 2, 1, 7},
        {11025, 32000, 2, 1, 15}, {8000, 48000, 4, 2, 15},  {48000, 2000, 2, 1, 15},  {22050, 22050, 2, 1, 15},
        {32000, 11025, 2, 3, 3},
    };
    // The default quality belongs to the process. The destructor puts it back on every way out of
    // the test, also when a failed ASSERT returns early, so later tests do not run with another
    // filter.
    struct KeepQuality
    {
        ZelInt32 quality = ZelAudioResamplerGetDefaultQuality();
        ~KeepQuality() { ZelAudioResamplerSetDefaultQuality((ZelUint32)quality); }
    } keepQuality;
    // In the second round all of the settings have been primed before, so it tests copying an
    // earlier result where the first tests priming from nothing.
    for (int round = 0; round < 2; round++)
    {
        for (const Case &c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.in << " -> " << c.out << " bytes " << c.bytes << " channels "
                                              << c.channels << " quality " << c.quality << " round " << round);
            ZelAudioResamplerSetDefaultQuality(c.quality);
            ZelAudioResampler byHand, primed;
            ZelAudioResamplerConstruct(&byHand, counting_.Get());
            // Room for 1024 frames of 8 channels at 4 bytes, more than any case uses. The scratch
            // holds 524288 bytes, while the largest output, six times 1024 frames of two 4-byte
            // channels, is 49152.
            std::vector<ZelUint8> silence(1024 * 8 * 4), scratch(64 * 1024 * 8);
            ZelUint32 size = 0;
            ASSERT_TRUE(ZelAudioResamplerResample(&byHand, silence.data(), c.in, scratch.data(), c.out, &size, 1024,
                                                  c.bytes, c.channels, (ZelUint32)scratch.size()));
            ASSERT_NE(ZelAudioResamplerConstructPrimed(&primed, c.in, c.out, c.bytes, c.channels, counting_.Get()),
                      nullptr);
            // The copy must have a cache of its own. With a shared one, destructing either
            // resampler would take it from the other.
            ASSERT_NE(primed.coefficientCache, byHand.coefficientCache);
            EXPECT_EQ(ResamplerState(primed), ResamplerState(byHand));
            ASSERT_EQ(primed.cacheSize, byHand.cacheSize);
            EXPECT_EQ(std::memcmp(primed.coefficientCache, byHand.coefficientCache, (size_t)byHand.cacheSize), 0);
            // A tone in 10-ms calls: the outputs agree sample for sample.
            auto tone = Sine(997, c.in, c.in / 5);
            std::vector<ZelUint8> in((size_t)c.in / 5 * c.channels * c.bytes);
            for (size_t i = 0; i < in.size() / c.bytes; i++)
            {
                // i / channels is the frame and i % channels the channel. Each channel is shifted
                // right by its number, so it has half the level of the one before, and channels
                // that were swapped or mixed would not compare equal.
                ZelInt32 v = tone[i / c.channels] >> (i % c.channels);
                if (c.bytes == 2)
                    std::memcpy(&in[i * 2], &v, 2);
                else
                {
                    // The 16-bit value moves to the top half of the word. The shift is done
                    // unsigned because v may be negative.
                    ZelInt32 wide = (ZelInt32)((ZelUint32)v << 16);
                    std::memcpy(&in[i * 4], &wide, 4);
                }
            }
            std::vector<ZelUint8> outA(scratch.size()), outB(scratch.size());
            // frames is 10 ms per channel and step the same in bytes. For 44100 Hz with two
            // channels of 2 bytes that is 441 x 2 x 2 = 1764.
            const ZelUint32 frames = (ZelUint32)c.in / 100, step = frames * c.channels * c.bytes;
            for (ZelUint32 at = 0; at + step <= in.size(); at += step)
            {
                ZelUint32 sizeA = 0, sizeB = 0;
                ASSERT_TRUE(ZelAudioResamplerResample(&byHand, &in[at], c.in, outA.data(), c.out, &sizeA, frames,
                                                      c.bytes, c.channels, (ZelUint32)outA.size()));
                ASSERT_TRUE(ZelAudioResamplerResample(&primed, &in[at], c.in, outB.data(), c.out, &sizeB, frames,
                                                      c.bytes, c.channels, (ZelUint32)outB.size()));
                ASSERT_EQ(sizeA, sizeB);
                ASSERT_EQ(std::memcmp(outA.data(), outB.data(), sizeA), 0) << at;
            }
            ZelAudioResamplerDestruct(&byHand);
            ZelAudioResamplerDestruct(&primed);
        }
    }
}

// Components on several threads prime the same pairs at once: each gets a
// resampler of its own that converts as one primed alone would.
TEST_F(ResamplerTest, PrimedResamplersOnSeveralThreads)
{
    // Four pairs for four threads, with rates going up and down, so that different filters and
    // cache sizes are made at the same time.
    const ZelInt32 rates[][2] = {{16000, 44100}, {44100, 16000}, {48000, 32000}, {24000, 8000}};
    auto tone = Sine(440, 48000, 4800);
    std::vector<std::vector<ZelInt16>> expected;
    for (const auto &r : rates)
    {
        // The expected output is made before any thread starts, on a resampler given 1024 frames
        // of silence by hand, which is what priming amounts to.
        ZelAudioResampler alone;
        ZelAudioResamplerConstruct(&alone, counting_.Get());
        std::vector<ZelInt16> silence(1024), out(8192);
        ZelUint32 size = 0;
        ASSERT_TRUE(ZelAudioResamplerResample(&alone, silence.data(), r[0], out.data(), r[1], &size, 1024, 2, 1,
                                              (ZelUint32)out.size() * 2));
        ASSERT_TRUE(ZelAudioResamplerResample(&alone, tone.data(), r[0], out.data(), r[1], &size, 2400, 2, 1,
                                              (ZelUint32)out.size() * 2));
        expected.emplace_back(out.begin(), out.begin() + size / 2);
        ZelAudioResamplerDestruct(&alone);
    }
    // Counted by all the threads, hence atomic. The test judges the total after the threads are
    // joined.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
    {
        // t is captured by value, as the loop goes on to change it while the thread runs. The
        // other variables are captured by reference and must outlive the threads, which the join
        // below ensures.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; i++)
            {
                // At the same i the four threads take four different pairs, and they meet on one
                // pair as they drift apart. In 40 rounds each thread takes each pair ten times.
                const int which = (t + i) % 4;
                ZelAudioResampler r;
                // The threads use the default allocator, so the fixture's counter sees the main
                // thread alone.
                if (ZelAudioResamplerConstructPrimed(&r, rates[which][0], rates[which][1], 2, 1,
                                                     ZelAllocatorGetDefault()) == nullptr)
                {
                    mismatches++;
                    continue;
                }
                // 2400 frames from 16000 to 44100 Hz give 6615, the most of the four pairs, so
                // 8192 samples are enough.
                std::vector<ZelInt16> out(8192);
                ZelUint32 size = 0;
                if (!ZelAudioResamplerResample(&r, tone.data(), rates[which][0], out.data(), rates[which][1], &size,
                                               2400, 2, 1, (ZelUint32)out.size() * 2) ||
                    std::vector<ZelInt16>(out.begin(), out.begin() + size / 2) != expected[which])
                    mismatches++;
                ZelAudioResamplerDestruct(&r);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ResamplerTest, DownsamplingTakesOneFramePerThree)
{
    auto in = Sine(1000, 48000, 48000);
    auto out = Convert(in, 48000, 16000);
    // The first frame is due after half the filter (56 frames).
    EXPECT_EQ(out.size(), (48000u - 56 + 2) / 3);
}

TEST_F(ResamplerTest, VectorAndPlainPathsAgreeAndChannelsAreIndependent)
{
    unsigned seed = ZelAudioTestSeed("ResamplerTest.VectorAndPlainPathsAgreeAndChannelsAreIndependent");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    const int pairs[][2] = {{48000, 16000}, {44100, 48000}, {16000, 48000}, {8000, 11025}, {32000, 22050}};
    for (const auto &pair : pairs)
    {
        // 200 ms of noise per channel over the full 16-bit range, independent left and right, so
        // that sums also reach the ends of the sample range.
        std::vector<ZelInt16> left(pair[0] / 5), right(left.size()), stereo(left.size() * 2);
        for (size_t i = 0; i < left.size(); i++)
        {
            stereo[2 * i] = left[i] = (ZelInt16)sample(rng);
            stereo[2 * i + 1] = right[i] = (ZelInt16)sample(rng);
        }
        // Mask 0 leaves just the plain code. The left channel is converted once that way and once
        // with the vector kernels, each time on a new resampler, and the results must be
        // identical, with no tolerance for rounding.
        ZelAudioSetKernelMask(0);
        auto plainLeft = Convert(left, pair[0], pair[1]);
        ZelAudioSetKernelMask(ZEL_AUDIO_SIMD_ALL);
        auto simdLeft = Convert(left, pair[0], pair[1]);
        ASSERT_EQ(plainLeft, simdLeft) << pair[0] << "->" << pair[1] << " seed " << seed;
        auto simdRight = Convert(right, pair[0], pair[1]);
        ZelAudioResampler r;
        ZelAudioResamplerConstruct(&r, counting_.Get());
        // The interleaved stereo signal must give exactly the two mono results. Anything leaking
        // from one channel into the other would break this, as the channels are unrelated noise.
        auto both = Run(&r, stereo, pair[0], pair[1], 2);
        ZelAudioResamplerDestruct(&r);
        ASSERT_EQ(both.size(), 2 * simdLeft.size());
        for (size_t i = 0; i < simdLeft.size(); i++)
        {
            ASSERT_EQ(both[2 * i], simdLeft[i]) << i;
            ASSERT_EQ(both[2 * i + 1], simdRight[i]) << i;
        }
    }
}

TEST_F(ResamplerTest, ThirtyTwoBitSamplesCarryTheTopHalf)
{
    auto in16 = Sine(700, 16000, 1600);
    // Each word carries the 16-bit sample on top and 0x1234 below, so -1 becomes 0xFFFF1234. The
    // low half is there to be ignored: the output has to be that of the 16-bit resampler with a
    // low half of zero.
    std::vector<ZelInt32> in32(in16.size());
    for (size_t i = 0; i < in16.size(); i++)
        in32[i] = (ZelInt32)((ZelUint32)(ZelUint16)in16[i] << 16) | 0x1234;
    ZelAudioResampler a, b;
    ZelAudioResamplerConstruct(&a, counting_.Get());
    ZelAudioResamplerConstruct(&b, counting_.Get());
    std::vector<ZelInt16> out16(2000);
    std::vector<ZelInt32> out32(2000);
    ZelUint32 size16 = 0, size32 = 0;
    for (int call = 0; call < 10; call++)
    {
        ASSERT_TRUE(ZelAudioResamplerResample(&a, in16.data() + call * 160, 16000, out16.data(), 8000, &size16, 160, 2,
                                              1, 4000));
        ASSERT_TRUE(ZelAudioResamplerResample(&b, in32.data() + call * 160, 16000, out32.data(), 8000, &size32, 160, 4,
                                              1, 8000));
        // ceil(160 x 1 / 2) frames once the history is full; the first call
        // has only the frames that came due.
        if (call > 0)
        {
            ASSERT_EQ(size32, 80u * 4);
        }
        // Both give the same number of frames, and those of 4-byte samples take twice the bytes.
        ASSERT_EQ(size32, size16 * 2);
        for (ZelUint32 i = 0; i < size16 / 2; i++)
            ASSERT_EQ(out32[i], (ZelInt32)((ZelUint32)(ZelUint16)out16[i] << 16)) << call << " " << i;
    }
    ZelAudioResamplerDestruct(&a);
    ZelAudioResamplerDestruct(&b);
}

TEST_F(ResamplerTest, FilterTablesFollowTheirRule)
{
    for (int q = 0; q < ZEL_AUDIO_RESAMPLER_QUALITIES; q++)
    {
        // Quality q has a filter of q + 1 zero crossings on each side, at 512 table entries per
        // crossing. Only one side is stored, as the filter is symmetric. The odd stride of 37
        // falls on other places within each crossing.
        const int nz = q + 1;
        for (int i = 0; i < 512 * nz; i += 37)
        {
            double x = i / 512.0;
            // At i = 0 the formula would divide zero by zero, and its limit is 1.
            double sinc = i == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            // The table starts at the middle of the Blackman-Harris window. There t is pi and the
            // four terms add up to 1, so the first entry is the full 32767. Towards the end t
            // nears 2 pi and the window falls to 0.00006.
            double t = 2 * M_PI * (i / (1024.0 * nz) + 0.5);
            double bh = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
            ASSERT_NEAR(g_zelAudioFilterTables[q][i], 32767 * sinc * bh, 2) << q << " " << i;
        }
    }
    EXPECT_EQ(g_zelAudioFilterTables[15][0], 32767);
    // The setter returns the quality it settled on, so 16 comes back as the highest, 15. The last
    // of the three calls leaves 15 as the default, on which the filter lengths and hashes of other
    // tests rest.
    EXPECT_EQ(ZelAudioResamplerSetDefaultQuality(16), 15);
    EXPECT_EQ(ZelAudioResamplerSetDefaultQuality(3), 3);
    EXPECT_EQ(ZelAudioResamplerSetDefaultQuality(15), 15);
    ZelAudioResampler r;
    // Constructing must not take memory: r is never configured and gets no destruct, yet TearDown
    // expects nothing outstanding. A null resampler has no quality and gives -1.
    ZelAudioResamplerConstructWithQuality(&r, 99, counting_.Get());
    EXPECT_EQ(ZelAudioResamplerGetQuality(&r), 15);
    EXPECT_EQ(ZelAudioResamplerGetQuality(nullptr), -1);
}

// Band limits by FFT: -1 dBFS tones up to 0.6 x the lower Nyquist pass within
// 0.1 dB; tones from 1.05 x the output Nyquist up to the input Nyquist come out
// at least 60 dB down.
TEST_F(ResamplerTest, PassbandIsFlatAndStopbandIsSixtyDecibelsDown)
{
    const int pairs[][2] = {{48000, 16000}, {48000, 8000}, {32000, 8000}, {16000, 8000},
                            {44100, 48000}, {8000, 48000}, {16000, 32000}};
    const double amplitude = 29204;
    for (const auto &pair : pairs)
    {
        const int inRate = pair[0], outRate = pair[1];
        const double lowerNyquist = std::min(inRate, outRate) / 2.0;
        // Long enough for the analysis window at the output rate.
        const size_t length = (size_t)inRate * (outRate < 16000 ? 2 : 1);
        for (double f = 100; f <= 0.6 * lowerNyquist; f += 0.6 * lowerNyquist / 7)
        {
            auto out = Convert(Sine(f, inRate, length), inRate, outRate);
            auto spectrum = Spectrum(out, true);
            // The bin nearest to the tone. At 100 Hz and 48000 Hz output it is 17, the lowest that
            // occurs, so bin - 3 does not fall below zero. A few bins on either side are searched
            // because the tone seldom sits on a bin exactly.
            size_t bin = (size_t)std::lround(f * 8192 / outRate);
            double peak = 0;
            for (size_t k = bin - 3; k <= bin + 3; k++)
                peak = std::max(peak, spectrum[k]);
            EXPECT_NEAR(20 * std::log10(peak / amplitude), 0.0, 0.1) << inRate << "->" << outRate << " " << f << " Hz";
        }
        // When the rate does not fall, the input has nothing above the output's Nyquist frequency,
        // so there is no stopband to measure.
        if (outRate >= inRate)
            continue;
        // For 48000 to 16000 Hz the tones start at 8400 Hz and go up in steps of about 1733 Hz,
        // staying below 24000. All of them would fold into the output band if the filter let them
        // through.
        for (double f = 1.05 * outRate / 2; f < inRate / 2.0; f += (inRate / 2.0 - 1.05 * outRate / 2) / 9)
        {
            auto out = Convert(Sine(f, inRate, length), inRate, outRate);
            auto spectrum = Spectrum(out);
            // A folded tone can turn up at another frequency than it went in, so the largest bin
            // of the whole spectrum counts. The limit of -60 dB is about 29 units against the
            // tone's 29204.
            double worst = *std::max_element(spectrum.begin(), spectrum.end());
            EXPECT_LT(20 * std::log10(worst / amplitude), -60.0) << inRate << "->" << outRate << " " << f << " Hz";
        }
    }
}

}  // namespace

// The mono loop's output for the resampler's current position, evaluated in
// double precision from the same taps (same table positions, unrounded
// interpolation and gain). *absSum receives the sum of |sample| under the
// nonzero taps, which bounds what per-tap rounding can add up to.
double MonoReference(const ZelAudioResampler &r, double *absSum)
{
    // The low 49 bits of the position give the place between two input frames. Its upper 17 bits
    // are used as the fraction, so 0x20000 stands for a whole frame and 0x10000 for half of one.
    const ZelInt64 phi = r.position & (((ZelInt64)1 << 49) - 1);
    const ZelInt64 fraction = phi >> 32;
    const ZelInt64 step = r.tableStep;
    auto tap = [&](ZelInt64 e) {
        // e counts table entries in 1/256 steps. e = 0x180 is entry 1 plus 128/256, halfway from
        // t[1] to t[2]. Interpolating reads the following entry too, so the last entry cannot
        // start a pair, and from there on the tap is zero.
        if ((e >> 8) >= r.tableLength - 1)
            return 0.0;
        const ZelInt16 *t = r.filterTable + (e >> 8);
        return r.filterGain / 32768.0 * (t[0] + (t[1] - t[0]) * (double)(e & 255) / 256.0);
    };
    // j counts from the slot at writeIndex and wraps at filterLength, not at the size of the
    // history array, so slots beyond the filter are not read.
    auto sample = [&](ZelInt32 j) { return (double)r.history[(r.writeIndex + j) % r.filterLength]; };
    double sum = 0;
    *absSum = 0;
    // The wing from the middle of the filter down to j = 0. The first tap lies the fraction away
    // from the peak, and 0x10000 rounds the shift by 17 to the nearest. With a fraction of zero it
    // starts at the peak itself.
    ZelInt64 e = (step * fraction + 0x10000) >> 17;
    for (ZelInt32 j = r.half; j >= 0; j--, e += step)
    {
        double c = tap(e);
        sum += c * sample(j);
        *absSum += c != 0 ? std::fabs(sample(j)) : 0;
    }
    // The other wing starts at the rest of the frame. For a fraction of 0x8000, a quarter, the
    // first wing begins at a quarter of the step and this one at three quarters.
    e = (step * (0x20000 - fraction) + 0x10000) >> 17;
    for (ZelInt32 j = r.half + 1; j < r.filterLength; j++, e += step)
    {
        double c = tap(e);
        sum += c * sample(j);
        *absSum += c != 0 ? std::fabs(sample(j)) : 0;
    }
    // The table is scaled to 32767 at its peak, so dividing by 32768 brings the sum back to sample
    // units. The result is neither rounded nor limited here.
    return sum / 32768;
}

TEST_F(ResamplerTest, MonoLoopComputesFullScaleTapsAndFollowsTheCachedLoop)
{
    unsigned seed = ZelAudioTestSeed("ResamplerTest.MonoLoopComputesFullScaleTapsAndFollowsTheCachedLoop");
    std::mt19937 rng(seed);
    struct Case
    {
        ZelUint32 quality;
        int inRate, outRate, amplitude;
    };
    // Full-scale noise drives both loops into saturation; equal rates pass
    // the input through, delayed, in both.
    const Case cases[] = {{15, 44100, 48000, 12000}, {15, 48000, 16000, 12000}, {3, 16000, 44100, 12000},
                          {0, 32000, 22050, 12000}, {15, 8000, 11025, 32767},   {15, 16000, 16000, 12000}};
    for (const Case &k : cases)
    {
        SCOPED_TRACE(testing::Message() << "q" << k.quality << " " << k.inRate << "->" << k.outRate << " amplitude "
                                        << k.amplitude << " seed " << seed);
        // The range reaches one further down than up, so an amplitude of 32767 covers all of
        // -32768 to 32767.
        std::uniform_int_distribution<int> noise(-k.amplitude - 1, k.amplitude);
        std::vector<ZelInt16> in(4000);
        for (ZelInt16 &x : in)
            x = (ZelInt16)noise(rng);

        ZelAudioResampler cached, mono;
        ZelAudioResamplerConstructWithQuality(&cached, k.quality, counting_.Get());
        ZelAudioResamplerConstructWithQuality(&mono, k.quality, counting_.Get());
        // Six times the input is more than the largest rise here, from 16000 to 44100 Hz, needs.
        std::vector<ZelInt16> expected(in.size() * 6);
        ZelUint32 size = 0;
        ASSERT_TRUE(ZelAudioResamplerResample(&cached, in.data(), k.inRate, expected.data(), k.outRate, &size,
                                              (ZelUint32)in.size(), 2, 1, (ZelUint32)expected.size() * 2));
        expected.resize(size / 2);
        // An empty call configures the mono resampler for the same rates.
        ASSERT_TRUE(ZelAudioResamplerResample(&mono, nullptr, k.inRate, nullptr, k.outRate, &size, 0, 2, 1, 0));

        std::vector<ZelInt16> out;
        double squaredMono = 0, squaredCached = 0;
        bool odd = false;
        for (ZelInt16 x : in)
        {
            // Takes every output that is due before the next sample is pushed. When the rate
            // rises, one push may bring several outputs; when it falls, often none.
            for (;;)
            {
                double absSum = 0;
                // The reference has to be worked out before the output call, which moves the
                // position on to the next output.
                double reference = MonoReference(mono, &absSum);
                ZelInt16 y;
                if (!ZelAudioResamplerOutputMono(&mono, &y))
                    break;
                const size_t i = out.size();
                out.push_back(y);
                // Must hold before expected[i] is read, and ASSERT stops the test if the mono loop
                // gives more than the block call did.
                ASSERT_LT(i, expected.size());
                if (k.inRate == k.outRate)
                {
                    ASSERT_EQ(y, expected[i]) << i;
                    continue;
                }
                // Each full-scale tap is within one unit of the exact one and
                // the sum rounds to within half a unit.
                reference = std::clamp(reference, -32768.0, 32767.0);
                ASSERT_LE(std::fabs(y - reference), 0.5 + absSum / 32768 + 1e-9) << i;
                // The cached loop rounds every tap to half scale and doubles
                // the sum: it differs by that rounding (one unit per odd tap)
                // and its own final rounding.
                ASSERT_LE(std::abs(y - expected[i]), 2 + absSum / 32768) << i;
                // Doubling the sum makes the cached loop's output even, also where it saturates.
                // One odd value from the mono loop is enough to show that it does not double.
                ASSERT_EQ(expected[i] % 2, 0) << i;
                odd = odd || y % 2 != 0;
                squaredMono += (y - reference) * (y - reference);
                squaredCached += (expected[i] - reference) * (expected[i] - reference);
            }
            // The inner loop ended because no output was due, and in that state a push must be
            // accepted.
            ASSERT_TRUE(ZelAudioResamplerPushMono(&mono, x));
        }
        // The loop above does not ask for an output after the last push. Equal counts show that
        // the block call likewise leaves what falls due then to the next call.
        EXPECT_EQ(out.size(), expected.size());
        if (k.inRate != k.outRate)
        {
            // Without the doubling the lowest bit carries signal, and the
            // finer taps bring the output closer to the exact filter.
            EXPECT_TRUE(odd);
            // Squared errors against the exact filter, summed over the same outputs. The mono loop
            // must stay under half of the cached loop's.
            EXPECT_LT(squaredMono, squaredCached / 2);
        }
        std::printf("  q%u %d->%d: rms error mono %.3f cached %.3f\n", k.quality, k.inRate, k.outRate,
                    std::sqrt(squaredMono / (double)out.size()), std::sqrt(squaredCached / (double)out.size()));
        ZelAudioResamplerDestruct(&cached);
        ZelAudioResamplerDestruct(&mono);
    }
}

TEST_F(ResamplerTest, MonoLoopKeepsItsPositionAndSaturates)
{
    ZelAudioResampler r, stereo;
    ZelInt16 y = 0;
    ZelAudioResamplerConstruct(&r, counting_.Get());
    ZelAudioResamplerConstruct(&stereo, counting_.Get());
    // Unconfigured, or configured for two channels: nothing to drive.
    EXPECT_FALSE(ZelAudioResamplerPushMono(&r, 1));
    EXPECT_FALSE(ZelAudioResamplerOutputMono(&r, &y));
    EXPECT_FALSE(ZelAudioResamplerPushMono(nullptr, 1));
    ZelUint32 size = 0;
    // An empty call with null buffers sets rates and channels without taking input. The mono calls
    // must then refuse, as one sample is not a whole frame of two channels.
    ASSERT_TRUE(ZelAudioResamplerResample(&stereo, nullptr, 48000, nullptr, 16000, &size, 0, 2, 2, 0));
    EXPECT_FALSE(ZelAudioResamplerPushMono(&stereo, 1));
    EXPECT_FALSE(ZelAudioResamplerOutputMono(&stereo, &y));

    // Full-scale samples whose signs follow the taps: the exact sum exceeds
    // the sample range, so the output saturates rather than wrapping.
    ASSERT_TRUE(ZelAudioResamplerResample(&r, nullptr, 48000, nullptr, 16000, &size, 0, 2, 1, 0));
    const ZelInt32 half = r.half;
    // Nothing is due until half the filter has been pushed. The loop then pushes exactly that many
    // zeros, so the last push makes the first output due.
    EXPECT_FALSE(ZelAudioResamplerOutputMono(&r, &y));
    for (ZelInt32 i = 0; i < half; i++)
        ASSERT_TRUE(ZelAudioResamplerPushMono(&r, 0));
    // An output is due: a push now would skip it and leave the position behind
    // for good, so it is refused and consumes nothing.
    const ZelInt32 writeIndex = r.writeIndex;
    const ZelInt64 position = r.position;
    EXPECT_FALSE(ZelAudioResamplerPushMono(&r, 1));
    EXPECT_EQ(r.writeIndex, writeIndex);
    EXPECT_EQ(r.position, position);
    for (int sign : {1, -1})
    {
        SCOPED_TRACE(sign);
        // probe and full below are plain copies that share r's cache pointer, so they must not be
        // destructed. Working on copies also leaves r at its position, where an output is due, for
        // both signs.
        ZelAudioResampler probe = r;  // the taps of r's position, tested one by one
        ZelInt16 ring[ZEL_AUDIO_RESAMPLER_HISTORY];
        for (ZelInt32 j = 0; j < r.filterLength; j++)
        {
            double absSum = 0;
            // With a single 1 in an otherwise empty history, the sum is that slot's tap, scaled.
            // Its sign decides whether the slot gets the largest or the smallest sample, so that
            // all products pull the same way.
            memset(probe.history, 0, sizeof(probe.history));
            probe.history[(r.writeIndex + j) % r.filterLength] = 1;
            double tap = MonoReference(probe, &absSum);
            ring[(r.writeIndex + j) % r.filterLength] = (ZelInt16)(tap * sign >= 0 ? 32767 : -32768);
        }
        ZelAudioResampler full = r;
        memcpy(full.history, ring, sizeof(ring));
        double absSum = 0;
        double exact = MonoReference(full, &absSum);
        // Makes sure that the input does exceed the range. Without this, a sum that happened to
        // fit would let the test pass and show nothing about saturation.
        ASSERT_GT(std::fabs(exact), 32768.0);
        ASSERT_TRUE(ZelAudioResamplerOutputMono(&full, &y));
        EXPECT_EQ(y, sign > 0 ? 32767 : -32768);
    }
    ZelAudioResamplerDestruct(&r);
    ZelAudioResamplerDestruct(&stereo);
}

namespace {

// A fixed signal, the same on each run, because the expected hashes depend on it. The sine's speed
// changes with i % 3 and a spread of -1000 to 1000 is added, so the peak stays below 21000 and
// fits 16 bits. Words of 4 bytes carry the same sample in the top half.
std::vector<ZelUint8> CallSizeSignal(size_t samples, int bytes)
{
    std::vector<ZelUint8> v(samples * (size_t)bytes);
    for (size_t i = 0; i < samples; i++)
    {
        double x = 20000 * std::sin((double)i * 0.0137 * (double)(1 + i % 3)) + (double)((i * 7919) % 2001) - 1000.0;
        ZelInt16 s = (ZelInt16)x;
        ZelInt32 w = (ZelInt32)((ZelUint32)(ZelUint16)s << 16);
        if (bytes == 2)
            memcpy(v.data() + i * 2, &s, 2);
        else
            memcpy(v.data() + i * 4, &w, 4);
    }
    return v;
}

// Condenses the output to one number, so a table can stand for thousands of samples. The order of
// bytes counts, as each is mixed in before the multiplication. The start value and the hashes in
// the test belong together: changing one invalidates the others.
ZelUint64 Fnv(const ZelUint8 *p, size_t n)
{
    ZelUint64 h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace

// One call over 9,000 frames and calls of mixed sizes (single frames up to
// more than the loop takes in at once) give the same output and leave the
// same ring; the one-call output is the one this filter has always given.
TEST_F(ResamplerTest, OutputDoesNotDependOnCallSizes)
{
    // The hashes hold for the default quality of 15. A test that left another default behind would
    // change the filter, and with it the outputs.
    struct Case
    {
        int in, out, channels, bytes;
        ZelUint64 hash;  // of the one-call output
    } cases[] = {
        {44100, 48000, 2, 2, 0xccad0cc73bd4b1cfull}, {48000, 16000, 1, 2, 0x662d5a4f4853d604ull},
        {16000, 48000, 1, 2, 0x087afa0bf7a82c74ull}, {8000, 11025, 3, 2, 0x060d5568f918336eull},
        {32000, 22050, 2, 4, 0x7f7096c156fcd752ull}, {96000, 8000, 1, 4, 0x29d9d2653d956cc7ull},
        {48000, 48000, 2, 2, 0x43b1510b125aeeadull},
        // More phases than cache entries, and a step just short of half a
        // frame: every other output drifts out of its slot's set within a
        // few outputs and takes the slot for a new one.
        {44100, 48001, 1, 2, 0x161209173d31d05cull}, {44100, 48001, 2, 2, 0xc7259b1adf05099cull},
        {8000, 16001, 1, 2, 0xf39674abe221785full}, {8000, 16001, 2, 4, 0x311d240ffec9709full},
    };
    const ZelUint32 frames = 9000;
    // Taken in turn, 4744 frames a round. In the second round 3647 frames are left when 4100 is
    // due, so the last call is cut to that.
    const ZelUint32 sizes[] = {1, 7, 160, 441, 4100, 2, 33};
    // The processor's kernels, as the module's start picks them.
    ZelAudioSetKernelMask(ZEL_AUDIO_SIMD_ALL);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.in << "->" << c.out << " x" << c.channels << " " << c.bytes);
        auto in = CallSizeSignal((size_t)frames * c.channels, c.bytes);
        const ZelUint32 frameBytes = (ZelUint32)(c.channels * c.bytes);
        // For 44100 to 48000 this is 9795 + 16 frames. The product is formed in 64 bits, and the
        // 16 spare frames make up for the division rounding down.
        const ZelUint32 capacity = (ZelUint32)((ZelUint64)frames * c.out / c.in + 16) * frameBytes;
        ZelAudioResampler whole, pieces;
        ZelAudioResamplerConstruct(&whole, counting_.Get());
        ZelAudioResamplerConstruct(&pieces, counting_.Get());
        std::vector<ZelUint8> a(capacity), b, buffer(capacity);
        ZelUint32 size = 0;
        ASSERT_TRUE(ZelAudioResamplerResample(&whole, in.data(), c.in, a.data(), c.out, &size, frames, c.bytes,
                                              c.channels, capacity));
        a.resize(size);
        // k picks the size and at counts the frames already passed. Both n and the last call's
        // remainder come from the minimum, so the pieces end exactly at 9000.
        for (ZelUint32 at = 0, k = 0; at < frames; k++)
        {
            ZelUint32 n = std::min(sizes[k % 7], frames - at);
            ASSERT_TRUE(ZelAudioResamplerResample(&pieces, in.data() + (size_t)at * frameBytes, c.in, buffer.data(),
                                                  c.out, &size, n, c.bytes, c.channels, capacity));
            b.insert(b.end(), buffer.begin(), buffer.begin() + size);
            at += n;
        }
        EXPECT_EQ(a, b);
        // Matching output could still hide a state that differs and shows later. Write index,
        // position and the whole history array have to agree as well, so either resampler could
        // carry the stream on.
        EXPECT_EQ(whole.writeIndex, pieces.writeIndex);
        EXPECT_EQ(whole.position, pieces.position);
        EXPECT_EQ(0, memcmp(whole.history, pieces.history, sizeof(whole.history)));
        EXPECT_EQ(Fnv(a.data(), a.size()), c.hash);
        ZelAudioResamplerDestruct(&whole);
        ZelAudioResamplerDestruct(&pieces);
    }
}
