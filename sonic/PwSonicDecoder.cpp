#include "PwSonicDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PwListenerLifecycle.h"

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

}  // namespace

PwSonicDecoder::PwSonicDecoder(PwSonicCore::IPwListenerLifecycle* lifecycle)
    : codec_(kCodeLength), lifecycle_(lifecycle)
{
    std::fill(std::begin(binToSymbol_), std::end(binToSymbol_), int16_t(-1));
    for (int s = 0; s < kSymbolCount; ++s)
        binToSymbol_[kFirstSymbolBin + 2 * s] = int16_t(s);
    fft_ = kiss_fft_alloc(kFrameSize, 0, nullptr, nullptr);
    pthread_mutex_init(&mutex_, nullptr);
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
    {
        // The squares in single precision, their sum and root in double, as
        // the detector has always weighed its bins.
        const float re2 = fftOut_[b].r * fftOut_[b].r;
        const float im2 = fftOut_[b].i * fftOut_[b].i;
        magnitudes_[b - kFirstBin] = std::sqrt(double(re2) + double(im2));
    }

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
    for (int i = 0; i < count; ++i)
    {
        if (windowFill_ >= kWindowSize + 1)
            return false;
        window_[windowFill_++] = samples[i];
        if (windowFill_ == kWindowSize)
            Process();
    }
    return true;
}

void PwSonicDecoder::KeepFrom(int first)
{
    std::memmove(window_, window_ + first, size_t(kWindowSize - first) * sizeof window_[0]);
    windowFill_ = kWindowSize - first;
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
    AnalyseFrame(window_ + kFrameSize);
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
        AnalyseFrame(window_ + mid - 512);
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
    for (int start = 0; start + kFrameSize <= used; start += 128)
    {
        AnalyseFrame(window_ + start);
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
