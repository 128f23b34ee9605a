// The tone decoder: finds a sound token in 48 kHz microphone samples and
// turns it into token reports.
//
// A token on air is a two-tone preamble (symbol 1, then symbol 17) and 31
// data symbols, each a 2646-sample tone at bin 390 + 2s of a 1024-point FFT
// (s = 0..32; symbol 32 repeats the previous value). The decoder searches
// the preamble one 1024-sample frame at a time, then cuts the audio into
// symbol periods and decides each by votes of the three strongest spectral
// peaks of up to nine frames. After 31 data symbols the block goes through
// Reed-Solomon correction and becomes characters (Decode).
//
// A frame is analysed as the 1024-point forward transform's bins 389..455.
// While the decoder works through a window, frames 128 samples apart share
// seven eighths of their samples; so the window is cut into 128-sample
// blocks, each block's share of those bins is computed once, and a frame's
// bins are the sum of its eight blocks' shares, each turned by the block's
// offset (a power of the eighth root of unity). That gives the transform's
// values, rounded differently: AnalyseFrame runs KISS FFT itself and is the
// reference the block form is tested against.
//
// Fixed arrays throughout: Feed allocates nothing. Feed, Start and Stop take
// the decoder's mutex; Feed holds it while it reports, so the reports run on
// the feeding thread under that lock.
#pragma once

#include <pthread.h>

#include <cstdint>

#include <kiss_fft.h>

#include "PwRsCodec.h"

namespace PwSonicCore {
class IPwListenerLifecycle;
}

class PwSonicDecoder
{
public:
    static constexpr int kWindowSize = 2048;
    static constexpr int kFrameSize = 1024;
    static constexpr int kFirstBin = 389;   // analysis range, both ends included
    static constexpr int kLastBin = 455;
    static constexpr int kFirstSymbolBin = 390;
    static constexpr int kSymbolCount = 33;
    static constexpr int kMapSize = 455;    // bins 0 .. 454
    static constexpr int kCodeLength = 31;
    static constexpr double kPreambleThreshold = 200.0;

    struct Peak
    {
        double magnitude;
        int bin;
    };

    // The reports go to the lifecycle (not owned; may be null).
    explicit PwSonicDecoder(PwSonicCore::IPwListenerLifecycle* lifecycle);
    ~PwSonicDecoder();
    PwSonicDecoder(const PwSonicDecoder&) = delete;
    PwSonicDecoder& operator=(const PwSonicDecoder&) = delete;

    // True if it started now, false if it was already started.
    bool Start();
    // True if it stopped now.
    bool Stop();
    // False when not started, without samples, or on a window overrun.
    bool Feed(const int16_t* samples, int count);

    static constexpr int kBlockSize = 128;
    static constexpr int kBlocks = kWindowSize / kBlockSize;
    static constexpr int kBins = kLastBin - kFirstBin + 1;
    static constexpr int kBinStride = 72;  // kBins rounded up to whole vectors

    // How a frame inside the window is analysed: the transform itself, or
    // the blocks' shares summed (plainly, or with AVX2 and FMA when the
    // processor has them; the default).
    enum class Analysis
    {
        Fft,
        BlocksPlain,
        BlocksAvx2
    };
    // The block forms fall back to the plain one without AVX2 and FMA.
    void SetAnalysisForTesting(Analysis analysis);

    // The three peaks of the 1024 samples, strongest first, by KISS FFT.
    void AnalyseFrame(const int16_t* samples);
    // The same for the frame at start (a multiple of kBlockSize) of the
    // window, by the analysis in use.
    void AnalyseWindowFrame(int start);
    const Peak* Peaks() const { return peaks_; }
    // Magnitude of bin b (kFirstBin..kLastBin) of the last frame analysed.
    double Magnitude(int bin) const { return magnitudes_[bin - kFirstBin]; }
    // Frames analysed since creation (each one 1024-point FFT).
    uint64_t FramesAnalysed() const { return framesAnalysed_; }
    // The symbol of a bin, or -1.
    int SymbolOfBin(int bin) const { return bin >= 0 && bin < kMapSize ? binToSymbol_[bin] : -1; }

    // Token assembly over the received block (uses and corrects it).
    void Decode();
    // For tests: a whole window of samples, in place of what Feed gathered.
    void SetWindowForTesting(const int16_t* samples);
    // For tests: the received block as it stands.
    void SetReceivedForTesting(const uint8_t* symbols);

private:
    void ResetSymbolState();
    void Process();
    void Search();
    void ProcessSymbol();
    void DecideSymbol();
    void LoseSynchronisation();
    void KeepFrom(int first);
    void FindPeaks();
    void BlockShares(int first, int count);
    // Makes blocks first..last ready.
    void PrepareBlocks(int first, int last);
    int StrongestSymbol() const { return peaks_[0].bin > 0 ? SymbolOfBin(peaks_[0].bin) : -1; }

    // Coding constants of token assembly.
    const int bitsPerChar_ = 6;
    const int bitsPerSymbol_ = 5;
    const int maxChars_ = 25;
    int cachedChars_ = 0;
    int cachedDataSymbols_ = 0;
    const int codeLength_ = kCodeLength;

    int receivedCount_ = 0;
    uint8_t received_[kCodeLength] = {};

    bool started_ = false;
    bool synchronised_ = false;
    int previousSymbol_ = -1;
    int consumed_ = 0;
    int symbolLength_ = 0;
    int symbolIndex_ = 0;
    int dataSymbols_ = 31;
    int windowFill_ = 0;
    int sampleRate_ = 48000;
    float defaultDurationMs_ = 55.125f;
    // Per-index durations; nothing fills it, so every symbol has the
    // default duration.
    int32_t durations_[40] = {};
    int durationCount_ = 0;

    int32_t votes_[kSymbolCount] = {};
    double sums_[kSymbolCount] = {};
    Peak peaks_[3] = {};

    int16_t window_[kWindowSize] = {};
    int16_t binToSymbol_[kMapSize];
    kiss_fft_cfg fft_ = nullptr;
    kiss_fft_cpx fftIn_[kFrameSize];
    kiss_fft_cpx fftOut_[kFrameSize];
    double magnitudes_[kBins] = {};
    // Per block of the window: its share of each bin, valid while its bit in
    // blocksReady_ is set (cleared whenever the window moves).
    alignas(32) float blockRe_[kBlocks][kBinStride];
    alignas(32) float blockIm_[kBlocks][kBinStride];
    uint32_t blocksReady_ = 0;
    Analysis analysis_;
    uint64_t framesAnalysed_ = 0;

    PwRsCodec codec_;
    PwSonicCore::IPwListenerLifecycle* lifecycle_;
    pthread_mutex_t mutex_;
};
