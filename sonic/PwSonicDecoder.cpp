#include "PwSonicDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "PwListenerLifecycle.h"

// The transform kernels carry no coverage instrumentation: fixed-count
// loops of sample arithmetic that no input steers, whose traced loop
// compares were most of a fuzz input's time. GCC builds no coverage.
#if defined(__clang__)
#define PW_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define PW_NO_COVERAGE
#endif

namespace {

// RAII over the decoder's POSIX mutex.
class Hold
{
public:
    explicit Hold(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~Hold() { pthread_mutex_unlock(m_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t* m_;
};

// The squares in single precision, their sum and root in double, as the
// detector has always weighed its bins.
inline double Weigh(float re, float im)
{
    const float re2 = re * re;
    const float im2 = im * im;
    return std::sqrt(double(re2) + double(im2));
}

constexpr int kBlockSize = PwSonicDecoder::kBlockSize;
constexpr int kStride = PwSonicDecoder::kBinStride;
constexpr int kFrameBlocks = PwSonicDecoder::kFrameSize / kBlockSize;

// W^(n b) for W = e^(-2 pi i / 1024), n the sample's place in its block and b
// the bin; and W^(128 j b), the turn of the block j places into its frame.
// The padding bins past the last are zero, so they stay zero.
struct BlockTables
{
    alignas(32) float re[kBlockSize][kStride];
    alignas(32) float im[kBlockSize][kStride];
    alignas(32) float turnRe[kFrameBlocks][kStride];
    alignas(32) float turnIm[kFrameBlocks][kStride];

    BlockTables()
    {
        for (int k = 0; k < kStride; ++k)
        {
            const int bin = PwSonicDecoder::kFirstBin + k;
            const bool used = bin <= PwSonicDecoder::kLastBin;
            for (int n = 0; n < kBlockSize; ++n)
            {
                const double angle = 2 * M_PI * double((n * bin) % PwSonicDecoder::kFrameSize) / PwSonicDecoder::kFrameSize;
                re[n][k] = used ? float(std::cos(angle)) : 0.0f;
                im[n][k] = used ? float(-std::sin(angle)) : 0.0f;
            }
            for (int j = 0; j < kFrameBlocks; ++j)
            {
                const double angle = 2 * M_PI * double((j * bin) % kFrameBlocks) / kFrameBlocks;
                turnRe[j][k] = used ? float(std::cos(angle)) : 0.0f;
                turnIm[j][k] = used ? float(-std::sin(angle)) : 0.0f;
            }
        }
    }
};

const BlockTables& Tables()
{
    static const BlockTables tables;
    return tables;
}

PW_NO_COVERAGE void SharesPlain(const BlockTables& t, const float* x, float* re, float* im)
{
    std::fill(re, re + kStride, 0.0f);
    std::fill(im, im + kStride, 0.0f);
    for (int n = 0; n < kBlockSize; ++n)
        for (int k = 0; k < kStride; ++k)
        {
            re[k] += x[n] * t.re[n][k];
            im[k] += x[n] * t.im[n][k];
        }
}

// X = sum over the frame's blocks j of turn_j P_j, in complex numbers.
PW_NO_COVERAGE void CombinePlain(const BlockTables& t, const float (*blockRe)[kStride], const float (*blockIm)[kStride], float* re,
                  float* im)
{
    std::fill(re, re + kStride, 0.0f);
    std::fill(im, im + kStride, 0.0f);
    for (int j = 0; j < kFrameBlocks; ++j)
        for (int k = 0; k < kStride; ++k)
        {
            re[k] += blockRe[j][k] * t.turnRe[j][k] - blockIm[j][k] * t.turnIm[j][k];
            im[k] += blockRe[j][k] * t.turnIm[j][k] + blockIm[j][k] * t.turnRe[j][k];
        }
}

#if defined(__x86_64__)
// One, or four, blocks at a time, one vector of bins at a time: the tables
// are read once per four blocks (read per block they cost more than the
// arithmetic), and the sums stay in registers over the samples. They are
// named values, not an array indexed by block: sanitizer builds kept such an
// array in memory, a checked load and store of every sum for every sample.
// The samples are read eight at a time and spread across a vector each in
// turn, one checked load where a broadcast of each would be eight.
template <int B>
PW_NO_COVERAGE __attribute__((target("avx2,fma"))) void SharesAvx2(const BlockTables& t, const float (*x)[kBlockSize],
                                                     float (*re)[kStride], float (*im)[kStride])
{
    static_assert(B == 1 || B == 4, "one block or four");
    const auto step = [](__m256 samples, __m256i lane, __m256 cr, __m256 ci, __m256& r, __m256& i)
                          __attribute__((always_inline, target("avx2,fma"))) {
                              const __m256 v = _mm256_permutevar8x32_ps(samples, lane);
                              r = _mm256_fmadd_ps(v, cr, r);
                              i = _mm256_fmadd_ps(v, ci, i);
                          };
    for (int k = 0; k < kStride; k += 8)
    {
        __m256 r0 = _mm256_setzero_ps(), i0 = r0, r1 = r0, i1 = r0, r2 = r0, i2 = r0, r3 = r0, i3 = r0;
        for (int n = 0; n < kBlockSize; n += 8)
        {
            const __m256 x0 = _mm256_load_ps(&x[0][n]);
            __m256 x1 = x0, x2 = x0, x3 = x0;
            if constexpr (B == 4)
            {
                x1 = _mm256_load_ps(&x[1][n]);
                x2 = _mm256_load_ps(&x[2][n]);
                x3 = _mm256_load_ps(&x[3][n]);
            }
            for (int m = 0; m < 8; ++m)
            {
                const __m256i lane = _mm256_set1_epi32(m);
                const __m256 cr = _mm256_load_ps(&t.re[n + m][k]), ci = _mm256_load_ps(&t.im[n + m][k]);
                step(x0, lane, cr, ci, r0, i0);
                if constexpr (B == 4)
                {
                    step(x1, lane, cr, ci, r1, i1);
                    step(x2, lane, cr, ci, r2, i2);
                    step(x3, lane, cr, ci, r3, i3);
                }
            }
        }
        _mm256_store_ps(re[0] + k, r0);
        _mm256_store_ps(im[0] + k, i0);
        if constexpr (B == 4)
        {
            _mm256_store_ps(re[1] + k, r1);
            _mm256_store_ps(im[1] + k, i1);
            _mm256_store_ps(re[2] + k, r2);
            _mm256_store_ps(im[2] + k, i2);
            _mm256_store_ps(re[3] + k, r3);
            _mm256_store_ps(im[3] + k, i3);
        }
    }
}

PW_NO_COVERAGE __attribute__((target("avx2,fma"))) void CombineAvx2(const BlockTables& t, const float (*blockRe)[kStride],
                                                      const float (*blockIm)[kStride], float* re, float* im)
{
    for (int k = 0; k < kStride; k += 8)
    {
        __m256 sr = _mm256_setzero_ps(), si = _mm256_setzero_ps();
        for (int j = 0; j < kFrameBlocks; ++j)
        {
            const __m256 pr = _mm256_load_ps(&blockRe[j][k]), pi = _mm256_load_ps(&blockIm[j][k]);
            const __m256 tr = _mm256_load_ps(&t.turnRe[j][k]), ti = _mm256_load_ps(&t.turnIm[j][k]);
            sr = _mm256_fmadd_ps(pr, tr, _mm256_fnmadd_ps(pi, ti, sr));
            si = _mm256_fmadd_ps(pr, ti, _mm256_fmadd_ps(pi, tr, si));
        }
        _mm256_store_ps(re + k, sr);
        _mm256_store_ps(im + k, si);
    }
}

// The magnitudes as Weigh gives them: the vector root is correctly rounded
// as the scalar one is.
PW_NO_COVERAGE __attribute__((target("avx2,fma"))) void MagnitudesAvx2(const float* re, const float* im, double* out, int count)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const __m128 r = _mm_loadu_ps(re + k), i = _mm_loadu_ps(im + k);
        const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(_mm_mul_ps(r, r)), _mm256_cvtps_pd(_mm_mul_ps(i, i)));
        _mm256_storeu_pd(out + k, _mm256_sqrt_pd(sum));
    }
    for (; k < count; ++k)
        out[k] = Weigh(re[k], im[k]);
}

bool HasAvx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#else
bool HasAvx2()
{
    return false;
}
#endif

}  // namespace

PwSonicDecoder::PwSonicDecoder(PwSonicCore::IPwListenerLifecycle* lifecycle)
    : codec_(kCodeLength), lifecycle_(lifecycle)
{
    std::fill(std::begin(binToSymbol_), std::end(binToSymbol_), int16_t(-1));
    for (int s = 0; s < kSymbolCount; ++s)
        binToSymbol_[kFirstSymbolBin + 2 * s] = int16_t(s);
    fft_ = kiss_fft_alloc(kFrameSize, 0, nullptr, nullptr);
    analysis_ = HasAvx2() ? Analysis::BlocksAvx2 : Analysis::BlocksPlain;
    Tables();
    pthread_mutex_init(&mutex_, nullptr);
}

void PwSonicDecoder::SetAnalysisForTesting(Analysis analysis)
{
    analysis_ = analysis == Analysis::BlocksAvx2 && !HasAvx2() ? Analysis::BlocksPlain : analysis;
    blocksReady_ = 0;
}

PwSonicDecoder::~PwSonicDecoder()
{
    kiss_fft_free(fft_);
    pthread_mutex_destroy(&mutex_);
}

bool PwSonicDecoder::Start()
{
    Hold hold(&mutex_);
    if (started_)
        return false;
    sampleRate_ = 48000;
    dataSymbols_ = 31;
    durationCount_ = 0;
    defaultDurationMs_ = 55.125f;
    windowFill_ = 0;
    blocksReady_ = 0;
    started_ = true;
    synchronised_ = false;
    symbolLength_ = 2646;
    return true;
}

bool PwSonicDecoder::Stop()
{
    Hold hold(&mutex_);
    if (!started_)
        return false;
    started_ = false;
    durationCount_ = 0;
    return true;
}

void PwSonicDecoder::AnalyseFrame(const int16_t* samples)
{
    for (int i = 0; i < kFrameSize; ++i)
    {
        fftIn_[i].r = float(samples[i]);
        fftIn_[i].i = 0.0f;
    }
    kiss_fft(fft_, fftIn_, fftOut_);
    ++framesAnalysed_;
    for (int b = kFirstBin; b <= kLastBin; ++b)
        magnitudes_[b - kFirstBin] = Weigh(fftOut_[b].r, fftOut_[b].i);
    FindPeaks();
}

PW_NO_COVERAGE void PwSonicDecoder::BlockShares(int first, int count)
{
    alignas(32) float x[kBlocks][kBlockSize];
    for (int j = 0; j < count; ++j)
    {
        const int16_t* samples = window_ + (first + j) * kBlockSize;
        for (int n = 0; n < kBlockSize; ++n)
            x[j][n] = float(samples[n]);
    }
#if defined(__x86_64__)
    if (analysis_ == Analysis::BlocksAvx2)
    {
        int j = 0;
        for (; j + 4 <= count; j += 4)
            SharesAvx2<4>(Tables(), x + j, blockRe_ + first + j, blockIm_ + first + j);
        for (; j < count; ++j)
            SharesAvx2<1>(Tables(), x + j, blockRe_ + first + j, blockIm_ + first + j);
        return;
    }
#endif
    for (int j = 0; j < count; ++j)
        SharesPlain(Tables(), x[j], blockRe_[first + j], blockIm_[first + j]);
}

void PwSonicDecoder::PrepareBlocks(int first, int last)
{
    // Runs of missing blocks go through together.
    for (int j = first; j <= last;)
    {
        if (blocksReady_ & (1u << j))
        {
            ++j;
            continue;
        }
        int end = j;
        while (end + 1 <= last && (blocksReady_ & (1u << (end + 1))) == 0)
            ++end;
        BlockShares(j, end - j + 1);
        for (int b = j; b <= end; ++b)
            blocksReady_ |= 1u << b;
        j = end + 1;
    }
}

void PwSonicDecoder::AnalyseWindowFrame(int start)
{
    if (analysis_ == Analysis::Fft || start % kBlockSize != 0 || start < 0 || start + kFrameSize > kWindowSize)
    {
        AnalyseFrame(window_ + start);
        return;
    }
    const int first = start / kBlockSize;
    PrepareBlocks(first, first + kFrameBlocks - 1);
    alignas(32) float re[kStride];
    alignas(32) float im[kStride];
    ++framesAnalysed_;
#if defined(__x86_64__)
    if (analysis_ == Analysis::BlocksAvx2)
    {
        CombineAvx2(Tables(), blockRe_ + first, blockIm_ + first, re, im);
        MagnitudesAvx2(re, im, magnitudes_, kBins);
        FindPeaks();
        return;
    }
#endif
    CombinePlain(Tables(), blockRe_ + first, blockIm_ + first, re, im);
    for (int k = 0; k < kBins; ++k)
        magnitudes_[k] = Weigh(re[k], im[k]);
    FindPeaks();
}

void PwSonicDecoder::FindPeaks()
{
    for (Peak& p : peaks_)
        p = {0.0, 0};
    for (int b = kFirstSymbolBin; b < kLastBin; ++b)
    {
        const double m = Magnitude(b);
        if (m < Magnitude(b - 1) || m < Magnitude(b + 1) || m <= peaks_[2].magnitude)
            continue;
        // Below every entry at least as strong; the weakest drops out.
        int at = 0;
        while (at < 3 && peaks_[at].magnitude >= m)
            ++at;
        for (int i = 2; i > at; --i)
            peaks_[i] = peaks_[i - 1];
        peaks_[at] = {m, b};
    }
    // A tone between two symbol bins peaks on the odd bin between them; it
    // counts for the symbol below, or above when there is none below.
    for (Peak& p : peaks_)
    {
        if (p.bin < kFirstBin || p.bin > kLastBin || SymbolOfBin(p.bin) >= 0)
            continue;
        if (SymbolOfBin(p.bin - 1) >= 0)
            p.bin -= 1;
        else if (SymbolOfBin(p.bin + 1) >= 0)
            p.bin += 1;
    }
}

void PwSonicDecoder::ResetSymbolState()
{
    consumed_ = 0;
    std::fill(std::begin(votes_), std::end(votes_), 0);
    std::fill(std::begin(sums_), std::end(sums_), 0.0);
    if (symbolIndex_ >= 33)
        return;
    float d = defaultDurationMs_;
    if (symbolIndex_ >= 2 && symbolIndex_ < durationCount_)
        d = float(durations_[symbolIndex_]);
    symbolLength_ = int(float(sampleRate_) * d / 1000.0f);
}

bool PwSonicDecoder::Feed(const int16_t* samples, int count)
{
    Hold hold(&mutex_);
    if (!started_ || samples == nullptr || count <= 0)
        return false;
    // The samples go in as runs up to the window's end; each full window is
    // processed, which always moves it on.
    for (int i = 0; i < count;)
    {
        if (windowFill_ >= kWindowSize)
            return false;
        const int n = std::min(count - i, kWindowSize - windowFill_);
        std::memcpy(window_ + windowFill_, samples + i, size_t(n) * sizeof window_[0]);
        windowFill_ += n;
        i += n;
        if (windowFill_ == kWindowSize)
            Process();
    }
    return true;
}

void PwSonicDecoder::KeepFrom(int first)
{
    std::memmove(window_, window_ + first, size_t(kWindowSize - first) * sizeof window_[0]);
    windowFill_ = kWindowSize - first;
    blocksReady_ = 0;
}

void PwSonicDecoder::Process()
{
    if (synchronised_)
        ProcessSymbol();
    else
        Search();
}

void PwSonicDecoder::Search()
{
    AnalyseWindowFrame(kFrameSize);
    if (StrongestSymbol() != 1 || peaks_[0].magnitude <= kPreambleThreshold)
    {
        KeepFrom(kFrameSize);
        return;
    }
    // Narrow down where the first tone starts to a quarter frame.
    int lo = 512, hi = 1536, cut = 1024;
    while (lo < hi - 256)
    {
        const int mid = (lo + hi) / 2;
        AnalyseWindowFrame(mid - 512);
        cut = mid;
        if (StrongestSymbol() == 1)
            hi = mid;
        else
            lo = mid;
    }
    symbolIndex_ = 0;
    previousSymbol_ = -1;
    ResetSymbolState();
    synchronised_ = true;
    KeepFrom(cut);
}

void PwSonicDecoder::ProcessSymbol()
{
    const int remaining = symbolLength_ - consumed_;
    const int used = std::min(remaining, kWindowSize);
    if (used >= kFrameSize && analysis_ != Analysis::Fft)
        PrepareBlocks(0, ((used - kFrameSize) / 128 * 128 + kFrameSize) / kBlockSize - 1);
    for (int start = 0; start + kFrameSize <= used; start += 128)
    {
        AnalyseWindowFrame(start);
        for (const Peak& p : peaks_)
        {
            if (p.bin <= kFirstBin || p.bin >= kLastBin)
                continue;
            const int s = SymbolOfBin(p.bin);
            if (s < 0 || s == previousSymbol_)
                continue;
            votes_[s] += 1;
            sums_[s] += p.magnitude;
        }
    }
    consumed_ += used;
    KeepFrom(used);
    if (consumed_ >= symbolLength_)
        DecideSymbol();
}

void PwSonicDecoder::DecideSymbol()
{
    int candidate = -1;
    int32_t bestVotes = 0;
    double bestSum = 0.0;
    for (int s = 0; s < kSymbolCount; ++s)
        if (votes_[s] > bestVotes && sums_[s] > bestSum)
        {
            candidate = s;
            bestVotes = votes_[s];
            bestSum = sums_[s];
        }
    for (int s = 0; s < kSymbolCount; ++s)
        if (votes_[s] == bestVotes && sums_[s] > bestSum)
        {
            candidate = s;
            bestSum = sums_[s];
        }
    if (candidate < 0 || (symbolIndex_ == 0 && candidate != 1) || (symbolIndex_ == 1 && candidate != 17))
    {
        LoseSynchronisation();
        return;
    }
    if (symbolIndex_ >= 2 && receivedCount_ < kCodeLength)
        received_[receivedCount_++] = uint8_t(candidate == 32 ? previousSymbol_ : candidate);
    previousSymbol_ = candidate;
    ++symbolIndex_;
    if (symbolIndex_ == 2)
    {
        if (lifecycle_ != nullptr)
            lifecycle_->OnTokenBegin();
        receivedCount_ = 0;
        std::fill(std::begin(received_), std::end(received_), uint8_t(0));
    }
    else if (symbolIndex_ == dataSymbols_ + 2)
    {
        Decode();
        synchronised_ = false;
    }
    ResetSymbolState();
}

void PwSonicDecoder::LoseSynchronisation()
{
    // Once the host has heard a token begin it waits for its end: a token
    // cut short ends as a failed one does, with nothing decoded.
    if (symbolIndex_ >= 2 && lifecycle_ != nullptr)
        lifecycle_->OnTokenEnd(-1);
    synchronised_ = false;
}

void PwSonicDecoder::SetWindowForTesting(const int16_t* samples)
{
    std::memcpy(window_, samples, sizeof window_);
    blocksReady_ = 0;
}

void PwSonicDecoder::SetReceivedForTesting(const uint8_t* symbols)
{
    std::memcpy(received_, symbols, sizeof received_);
    receivedCount_ = kCodeLength;
}

void PwSonicDecoder::Decode()
{
    auto end = [this](int result) {
        if (lifecycle_ != nullptr)
            lifecycle_->OnTokenEnd(result);
    };
    const int n = received_[0];
    if (n == 0)
    {
        end(-1);
        return;
    }
    if (n != cachedChars_)
    {
        const int k = (bitsPerChar_ * n + bitsPerSymbol_ - 1) / bitsPerSymbol_ + 1;
        if (k != cachedDataSymbols_)
        {
            codec_.SetDataLength(k);
            cachedDataSymbols_ = k;
        }
        cachedChars_ = n;
    }
    const int result = codec_.Decode(received_);
    if (result < 0 || n > maxChars_)
    {
        end(-1);
        return;
    }
    // The corrected count decides how many symbols carry characters. A
    // correction can land on a count no token has; its d would reach past
    // the block, so it fails as a count above 25 received does.
    const int m = received_[0];
    if (m == 0 || m > maxChars_)
    {
        end(-1);
        return;
    }
    const int d = (bitsPerChar_ * m + bitsPerSymbol_ - 1) / bitsPerSymbol_;
    // N = r[1] + r[2] 32 + ... as 5-bit digits; character j is bits 6j..6j+5.
    for (int j = 0; j < n; ++j)
    {
        int value = 0;
        if (j < (bitsPerSymbol_ * d) / bitsPerChar_)
            for (int bit = 0; bit < bitsPerChar_; ++bit)
            {
                const int at = bitsPerChar_ * j + bit;
                const int symbol = 1 + at / bitsPerSymbol_;
                if (symbol <= d && (received_[symbol] >> (at % bitsPerSymbol_) & 1))
                    value |= 1 << bit;
            }
        if (lifecycle_ != nullptr)
            lifecycle_->OnTokenChar(value);
    }
    end(result);
}
