#include "ZelAudioRFFT.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "ZelAudio.h"
#include "ZelAudioVector.h"
#include "ZelLog.h"

#define ZEL_AUDIO_RFFT_LOG(...) \
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelAudioGetLogCategory(ZEL_AUDIO_LOG_RFFT), __VA_ARGS__)

// The butterflies, the split and the join carry no coverage instrumentation:
// loops whose counts follow the transform length alone, never the samples,
// whose counters the echo-suppressor fuzz target paid on every block.
// Their sanitizer checks stay. GCC builds no coverage.
#if defined(__clang__)
#define ZEL_AUDIO_RFFT_UNCOVERED __attribute__((no_sanitize("coverage")))
#else
#define ZEL_AUDIO_RFFT_UNCOVERED
#endif

// Stores the 4 x 4 block whose row j is r[j] as columns: p[4 i + j] = r[j][i].
static inline void ZelV4StoreTransposed(float *p, ZelV4 r0, ZelV4 r1, ZelV4 r2, ZelV4 r3)
{
    ZelV4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    ZelV4 t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    ZelV4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    ZelV4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    ZelV4Store(p, __builtin_shufflevector(t0, t1, 0, 1, 4, 5));
    ZelV4Store(p + 4, __builtin_shufflevector(t0, t1, 2, 3, 6, 7));
    ZelV4Store(p + 8, __builtin_shufflevector(t2, t3, 0, 1, 4, 5));
    ZelV4Store(p + 12, __builtin_shufflevector(t2, t3, 2, 3, 6, 7));
}

// One radix-4 decimation-in-frequency butterfly on complex a, b, c, d with
// the twiddles of its position; T is float or ZelV4, so the scalar and the
// vector loops share it. Position 0 of a stage has all twiddles 1 and skips
// their products, which would not change a finite value.
template <class T, bool kTwiddled = true>
struct ZelRFFTButterfly
{
    T y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;

    ZelRFFTButterfly(T ar, T ai, T br, T bi, T cr, T ci, T dr, T di, T w1r, T w1i, T w2r, T w2i, T w3r, T w3i)
    {
        T apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
        T bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;
        // j (b - d) = (-(bi - di), br - dr)
        T uR = amcR + bmdI, uI = amcI - bmdR;  // a - c - j (b - d)
        T vR = amcR - bmdI, vI = amcI + bmdR;  // a - c + j (b - d)
        T sR = apcR - bpdR, sI = apcI - bpdI;
        y0r = apcR + bpdR;
        y0i = apcI + bpdI;
        if (!kTwiddled)
        {
            y1r = uR;
            y1i = uI;
            y2r = sR;
            y2i = sI;
            y3r = vR;
            y3i = vI;
            return;
        }
        y1r = w1r * uR - w1i * uI;
        y1i = w1r * uI + w1i * uR;
        y2r = w2r * sR - w2i * sI;
        y2i = w2r * sI + w2i * sR;
        y3r = w3r * vR - w3i * vI;
        y3i = w3r * vI + w3i * vR;
    }

    // Hands output k (0 ... 3) to put(k, real, imaginary).
    template <class Put>
    void Emit(Put put) const
    {
        put(0, y0r, y0i);
        put(1, y1r, y1i);
        put(2, y2r, y2i);
        put(3, y3r, y3i);
    }
};

// The butterflies of position p of a stage whose stride s is a multiple of
// four, four neighbouring ones (q ... q + 3) per vector.
template <bool kTwiddled>
ZEL_AUDIO_RFFT_UNCOVERED
static inline void ZelAudioRFFTStridedStage(const float *xr, const float *xi, float *yr, float *yi, ZelUint32 p,
                                            ZelUint32 n1, ZelUint32 s, const float *w1r, const float *w1i,
                                            const float *w2r, const float *w2i, const float *w3r, const float *w3i)
{
    ZelV4 v1r = ZelV4Splat(w1r[p]), v1i = ZelV4Splat(w1i[p]), v2r = ZelV4Splat(w2r[p]), v2i = ZelV4Splat(w2i[p]),
          v3r = ZelV4Splat(w3r[p]), v3i = ZelV4Splat(w3i[p]);
    const ZelUint32 in0 = s * p, in1 = s * (p + n1), in2 = s * (p + 2 * n1), in3 = s * (p + 3 * n1);
    const ZelUint32 out = s * 4 * p;
    for (ZelUint32 q = 0; q < s; q += 4)
    {
        ZelRFFTButterfly<ZelV4, kTwiddled> b(ZelV4Load(xr + in0 + q), ZelV4Load(xi + in0 + q), ZelV4Load(xr + in1 + q),
                                             ZelV4Load(xi + in1 + q), ZelV4Load(xr + in2 + q), ZelV4Load(xi + in2 + q),
                                             ZelV4Load(xr + in3 + q), ZelV4Load(xi + in3 + q), v1r, v1i, v2r, v2i, v3r,
                                             v3i);
        b.Emit([&](ZelUint32 k, ZelV4 re, ZelV4 im) {
            ZelV4Store(yr + out + k * s + q, re);
            ZelV4Store(yi + out + k * s + q, im);
        });
    }
}

// The forward complex FFT of m points held as separate real and imaginary
// arrays (x), with y as the other buffer of the Stockham ping-pong. Each
// radix-4 stage of length n and stride s reads x[q + s (p + k n/4)] and writes
// y[q + s (4 p + k)], so the result comes out in natural order without a
// bit-reversal pass; a final radix-2 stage serves odd powers of two. Returns
// the buffer pair holding the result through *outR and *outI.
ZEL_AUDIO_RFFT_UNCOVERED
static void ZelAudioRFFTComplex(const ZelAudioRFFT *fft, ZelUint32 m, float *xr, float *xi, float *yr, float *yi,
                                float **outR, float **outI)
{
    const float *tw = fft->stageTwiddles;
    ZelUint32 n = m, s = 1;
    while (n >= 4)
    {
        ZelUint32 n1 = n / 4;
        const float *w1r = tw, *w1i = tw + n1, *w2r = tw + 2 * n1, *w2i = tw + 3 * n1, *w3r = tw + 4 * n1,
                    *w3i = tw + 5 * n1;
        tw += 6 * n1;
        if (s >= 4)
        {
            ZelAudioRFFTStridedStage<false>(xr, xi, yr, yi, 0, n1, s, w1r, w1i, w2r, w2i, w3r, w3i);
            for (ZelUint32 p = 1; p < n1; p++)
                ZelAudioRFFTStridedStage<true>(xr, xi, yr, yi, p, n1, s, w1r, w1i, w2r, w2i, w3r, w3i);
        }
        else if (n1 >= 4)
        {
            // First stage (s = 1): four neighbouring butterflies at once, their
            // outputs transposed into place.
            for (ZelUint32 p = 0; p < n1; p += 4)
            {
                ZelRFFTButterfly<ZelV4> b(ZelV4Load(xr + p), ZelV4Load(xi + p), ZelV4Load(xr + p + n1),
                                          ZelV4Load(xi + p + n1), ZelV4Load(xr + p + 2 * n1), ZelV4Load(xi + p + 2 * n1),
                                          ZelV4Load(xr + p + 3 * n1), ZelV4Load(xi + p + 3 * n1), ZelV4Load(w1r + p),
                                          ZelV4Load(w1i + p), ZelV4Load(w2r + p), ZelV4Load(w2i + p),
                                          ZelV4Load(w3r + p), ZelV4Load(w3i + p));
                ZelV4StoreTransposed(yr + 4 * p, b.y0r, b.y1r, b.y2r, b.y3r);
                ZelV4StoreTransposed(yi + 4 * p, b.y0i, b.y1i, b.y2i, b.y3i);
            }
        }
        else
        {
            for (ZelUint32 p = 0; p < n1; p++)
            {
                for (ZelUint32 q = 0; q < s; q++)
                {
                    ZelUint32 in0 = q + s * p, in1 = q + s * (p + n1), in2 = q + s * (p + 2 * n1),
                              in3 = q + s * (p + 3 * n1), out = q + s * 4 * p;
                    ZelRFFTButterfly<float> b(xr[in0], xi[in0], xr[in1], xi[in1], xr[in2], xi[in2], xr[in3], xi[in3],
                                              w1r[p], w1i[p], w2r[p], w2i[p], w3r[p], w3i[p]);
                    b.Emit([&](ZelUint32 k, float re, float im) {
                        yr[out + k * s] = re;
                        yi[out + k * s] = im;
                    });
                }
            }
        }
        std::swap(xr, yr);
        std::swap(xi, yi);
        n = n1;
        s *= 4;
    }
    if (n == 2)
    {
        ZelUint32 q = 0;
        for (; q + 4 <= s; q += 4)
        {
            ZelV4 ar = ZelV4Load(xr + q), ai = ZelV4Load(xi + q), br = ZelV4Load(xr + s + q), bi = ZelV4Load(xi + s + q);
            ZelV4Store(yr + q, ar + br);
            ZelV4Store(yi + q, ai + bi);
            ZelV4Store(yr + s + q, ar - br);
            ZelV4Store(yi + s + q, ai - bi);
        }
        for (; q < s; q++)
        {
            float ar = xr[q], ai = xi[q], br = xr[s + q], bi = xi[s + q];
            yr[q] = ar + br;
            yi[q] = ai + bi;
            yr[s + q] = ar - br;
            yi[s + q] = ai - bi;
        }
        xr = yr;
        xi = yi;
    }
    *outR = xr;
    *outI = xi;
}

static ZelUint32 ZelAudioRFFTStageFloats(ZelUint32 m)
{
    ZelUint32 floats = 0;
    for (ZelUint32 n = m; n >= 4; n /= 4)
        floats += 6 * (n / 4);
    return floats;
}

static void ZelAudioRFFTFillTables(ZelAudioRFFT *fft)
{
    ZelUint32 m = fft->size / 2;
    float *tw = fft->stageTwiddles;
    for (ZelUint32 n = m; n >= 4; n /= 4)
    {
        ZelUint32 n1 = n / 4;
        for (ZelUint32 p = 0; p < n1; p++)
        {
            for (ZelUint32 k = 1; k <= 3; k++)
            {
                double angle = 2.0 * M_PI * (double)(k * p) / (double)n;
                tw[(2 * k - 2) * n1 + p] = (float)std::cos(angle);
                tw[(2 * k - 1) * n1 + p] = (float)-std::sin(angle);
            }
        }
        tw += 6 * n1;
    }
    ZelUint32 quarter = fft->size / 4;
    for (ZelUint32 k = 0; k <= quarter; k++)
    {
        // The quarter turn is exact, so that the middle bin, its own mirror,
        // comes out the same from both halves of the split.
        double angle = 2.0 * M_PI * (double)k / (double)fft->size;
        fft->splitTwiddles[k] = k == quarter ? 0.0f : (float)std::cos(angle);
        fft->splitTwiddles[quarter + 1 + k] = k == quarter ? 1.0f : (float)std::sin(angle);
    }
}

static void ZelAudioRFFTRelease(ZelAudioRFFT *fft)
{
    if (fft->stageTwiddles != nullptr)
        ZelAllocatorDeallocate(fft->allocator, fft->stageTwiddles, fft->stageFloats * (ZelUint32)sizeof(float));
    if (fft->splitTwiddles != nullptr)
        ZelAllocatorDeallocate(fft->allocator, fft->splitTwiddles, fft->splitFloats * (ZelUint32)sizeof(float));
    if (fft->work != nullptr)
        ZelAllocatorDeallocate(fft->allocator, fft->work, 2 * fft->size * (ZelUint32)sizeof(float));
    fft->stageTwiddles = fft->splitTwiddles = fft->work = nullptr;
}

ZelAudioRFFT *ZelAudioRFFTConstruct(ZelAudioRFFT *fft, ZelUint32 size, ZelAllocator *allocator)
{
    if (fft == nullptr || allocator == nullptr)
        return nullptr;
    std::memset(fft, 0, sizeof(*fft));
    // The real transform pairs samples into a half-size complex one, so a
    // single point has no form here.
    if (size < 2 || (size & (size - 1)) != 0)
    {
        ZEL_AUDIO_RFFT_LOG("input length should be a power of 2");
        return nullptr;
    }
    if (size > ZEL_AUDIO_RFFT_MAX_SIZE)
    {
        ZEL_AUDIO_RFFT_LOG("input length should be less than or equal to %u", ZEL_AUDIO_RFFT_MAX_SIZE);
        return nullptr;
    }
    fft->size = size;
    fft->scale = 1.0f / (float)size;
    fft->allocator = allocator;
    // Sizes below 8 have no radix-4 stage; one float keeps the block real.
    ZelUint32 stageFloats = ZelAudioRFFTStageFloats(size / 2);
    fft->stageFloats = stageFloats != 0 ? stageFloats : 1;
    fft->splitFloats = 2 * (size / 4 + 1);
    fft->work = (float *)ZelAllocatorAllocate(allocator, 2 * size * (ZelUint32)sizeof(float));
    if (fft->work == nullptr)
    {
        ZEL_AUDIO_RFFT_LOG("can't allocate fft objects");
        return nullptr;
    }
    fft->stageTwiddles = (float *)ZelAllocatorAllocate(allocator, fft->stageFloats * (ZelUint32)sizeof(float));
    fft->splitTwiddles = (float *)ZelAllocatorAllocate(allocator, fft->splitFloats * (ZelUint32)sizeof(float));
    if (fft->stageTwiddles == nullptr || fft->splitTwiddles == nullptr)
    {
        ZEL_AUDIO_RFFT_LOG("can't construct fft objects.");
        ZelAudioRFFTRelease(fft);
        return nullptr;
    }
    ZelAudioRFFTFillTables(fft);
    return fft;
}

void ZelAudioRFFTDestruct(ZelAudioRFFT *fft)
{
    if (fft == nullptr || fft->allocator == nullptr)
        return;
    ZelAudioRFFTRelease(fft);
}

void ZelAudioRFFTSetScaling(ZelAudioRFFT *fft, ZelInt32 mode)
{
    if (fft != nullptr && (mode == 0 || mode == 1))
        fft->scaling = mode;
}

// The split of the half-size complex spectrum Z of z[t] = x[2t] + i x[2t+1]
// into the real spectrum X: with E = (Z[k] + conj Z[m-k]) / 2,
// O = (Z[k] - conj Z[m-k]) / 2i and T = e^(-2 pi i k/N) O,
// X[k] = E + T and X[m-k] = conj(E - T). Bins k and m - k are done together;
// h holds the output scale and the halving.
ZEL_AUDIO_RFFT_UNCOVERED
static void ZelAudioRFFTSplit(const ZelAudioRFFT *fft, const float *zr, const float *zi, float *output, float scale)
{
    ZelUint32 n = fft->size, m = n / 2, quarter = n / 4;
    const float *cosines = fft->splitTwiddles, *sines = fft->splitTwiddles + quarter + 1;
    output[0] = (zr[0] + zi[0]) * scale;
    output[n - 1] = (zr[0] - zi[0]) * scale;
    if (m < 2)
        return;
    float h = 0.5f * scale;
    ZelUint32 k = 1;
    ZelV4 vh = ZelV4Splat(h);
    for (; k + 4 <= quarter; k += 4)
    {
        ZelUint32 mk = m - k - 3;  // lowest index of the mirrored four
        ZelV4 ar = ZelV4Load(zr + k), ai = ZelV4Load(zi + k);
        ZelV4 br = ZelV4Reverse(ZelV4Load(zr + mk)), bi = ZelV4Reverse(ZelV4Load(zi + mk));
        ZelV4 c = ZelV4Load(cosines + k), s = ZelV4Load(sines + k);
        ZelV4 eR = (ar + br) * vh, eI = (ai - bi) * vh, oR = (ai + bi) * vh, oI = (br - ar) * vh;
        ZelV4 tR = c * oR + s * oI, tI = c * oI - s * oR;
        ZelV4Interleave(output + 2 * k - 1, eR + tR, eI + tI);
        ZelV4Interleave(output + 2 * mk - 1, ZelV4Reverse(eR - tR), ZelV4Reverse(tI - eI));
    }
    for (; k <= quarter; k++)
    {
        float ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
        float c = cosines[k], s = sines[k];
        float eR = (ar + br) * h, eI = (ai - bi) * h, oR = (ai + bi) * h, oI = (br - ar) * h;
        float tR = c * oR + s * oI, tI = c * oI - s * oR;
        output[2 * k - 1] = eR + tR;
        output[2 * k] = eI + tI;
        output[2 * (m - k) - 1] = eR - tR;
        output[2 * (m - k)] = tI - eI;
    }
}

// The inverse of the split: Z[k] = F + i e^(2 pi i k/N) G with
// F = X[k] + conj X[m-k] and G = X[k] - conj X[m-k], and
// Z[m-k] = conj F + i conj(e^(2 pi i k/N) G); an unscaled inverse transform
// of Z then gives N x[2t] + i N x[2t+1].
ZEL_AUDIO_RFFT_UNCOVERED
static void ZelAudioRFFTJoin(const ZelAudioRFFT *fft, const float *input, float *zr, float *zi)
{
    ZelUint32 n = fft->size, m = n / 2, quarter = n / 4;
    const float *cosines = fft->splitTwiddles, *sines = fft->splitTwiddles + quarter + 1;
    zr[0] = input[0] + input[n - 1];
    zi[0] = input[0] - input[n - 1];
    if (m < 2)
        return;
    ZelUint32 k = 1;
    for (; k + 4 <= quarter; k += 4)
    {
        ZelUint32 mk = m - k - 3;
        ZelV4 ar, ai, br, bi;
        ZelV4Deinterleave(input + 2 * k - 1, &ar, &ai);
        ZelV4Deinterleave(input + 2 * mk - 1, &br, &bi);
        br = ZelV4Reverse(br);
        bi = ZelV4Reverse(bi);
        ZelV4 c = ZelV4Load(cosines + k), s = ZelV4Load(sines + k);
        ZelV4 fR = ar + br, fI = ai - bi, gR = ar - br, gI = ai + bi;
        ZelV4 hR = c * gR - s * gI, hI = c * gI + s * gR;
        ZelV4Store(zr + k, fR - hI);
        ZelV4Store(zi + k, fI + hR);
        ZelV4Store(zr + mk, ZelV4Reverse(fR + hI));
        ZelV4Store(zi + mk, ZelV4Reverse(hR - fI));
    }
    for (; k <= quarter; k++)
    {
        float ar = input[2 * k - 1], ai = input[2 * k], br = input[2 * (m - k) - 1], bi = input[2 * (m - k)];
        float c = cosines[k], s = sines[k];
        float fR = ar + br, fI = ai - bi, gR = ar - br, gI = ai + bi;
        float hR = c * gR - s * gI, hI = c * gI + s * gR;
        zr[k] = fR - hI;
        zi[k] = fI + hR;
        zr[m - k] = fR + hI;
        zi[m - k] = hR - fI;
    }
}

ZelBool ZelAudioRFFTForwardTransform(ZelAudioRFFT *fft, const float *input, ZelUint32 length, float *output)
{
    if (fft == nullptr || input == nullptr || output == nullptr || fft->work == nullptr)
        return ZEL_FALSE;
    if (length != fft->size)
    {
        ZEL_AUDIO_RFFT_LOG("input length and fft length don't match.");
        return ZEL_FALSE;
    }
    ZelUint32 m = length / 2;
    float *ar = fft->work, *ai = ar + m, *br = ai + m, *bi = br + m;
    ZelUint32 t = 0;
    for (; t + 4 <= m; t += 4)
    {
        ZelV4 even, odd;
        ZelV4Deinterleave(input + 2 * t, &even, &odd);
        ZelV4Store(ar + t, even);
        ZelV4Store(ai + t, odd);
    }
    for (; t < m; t++)
    {
        ar[t] = input[2 * t];
        ai[t] = input[2 * t + 1];
    }
    float *zr, *zi;
    ZelAudioRFFTComplex(fft, m, ar, ai, br, bi, &zr, &zi);
    ZelAudioRFFTSplit(fft, zr, zi, output, fft->scaling == 1 ? fft->scale : 1.0f);
    return ZEL_TRUE;
}

ZelBool ZelAudioRFFTInverseTransform(ZelAudioRFFT *fft, const float *input, ZelUint32 length, float *output)
{
    if (fft == nullptr || input == nullptr || output == nullptr || fft->work == nullptr)
        return ZEL_FALSE;
    if (length != fft->size)
    {
        ZEL_AUDIO_RFFT_LOG("input length and fft length don't match.");
        return ZEL_FALSE;
    }
    ZelUint32 m = length / 2;
    float *ar = fft->work, *ai = ar + m, *br = ai + m, *bi = br + m;
    ZelAudioRFFTJoin(fft, input, ar, ai);
    // The inverse transform is the forward one with real and imaginary parts
    // exchanged on the way in and out, which the separate arrays make free.
    float *zr, *zi;
    ZelAudioRFFTComplex(fft, m, ai, ar, bi, br, &zi, &zr);
    float scale = fft->scaling == 0 ? fft->scale : 1.0f;
    ZelUint32 t = 0;
    if (scale == 1.0f)
    {
        for (; t + 4 <= m; t += 4)
            ZelV4Interleave(output + 2 * t, ZelV4Load(zr + t), ZelV4Load(zi + t));
    }
    else
    {
        ZelV4 v = ZelV4Splat(scale);
        for (; t + 4 <= m; t += 4)
            ZelV4Interleave(output + 2 * t, ZelV4Load(zr + t) * v, ZelV4Load(zi + t) * v);
    }
    for (; t < m; t++)
    {
        output[2 * t] = zr[t] * scale;
        output[2 * t + 1] = zi[t] * scale;
    }
    return ZEL_TRUE;
}
