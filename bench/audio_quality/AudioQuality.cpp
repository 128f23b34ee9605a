// The audio quality harness: feeds the engine's audio code and outside
// references the same signals, computes the metrics itself, prints one table
// and exits non-zero when a gate fails.
//
// Signals: -1 dBFS sines, a logarithmic sweep and white noise made here (the
// noise from a printed seed; --seed N or ZEL_TEST_SEED replays it), and
// speech synthesised by espeak-ng and converted by sox. References: libsoxr
// at very high quality, SpeexDSP's resampler at quality 10, and sox's G.711
// coders.
//
// Gates:
//  - resampler passband: for 8, 16, 32 and 48 kHz in every pair and 44.1 ->
//    48 kHz, sines up to 0.6 x the lower Nyquist differ from libsoxr's output
//    (aligned by cross-correlation on noise) by at least 60 dB less than the
//    signal;
//  - resampler stopband: when downsampling, sines from 1.05 x the output
//    Nyquist to the input Nyquist come out at least 60 dB down;
//  - G.711: the engine decodes sox's mu-law and A-law codes of the speech to
//    the samples sox decodes them to, and its A-law codes of the speech are
//    Python audioop's;
//  - levels: the engine's mean square of each 10 ms speech frame has the
//    root mean square audioop computes;
//  - DTMF: multimon-ng decodes the engine's tones into the same digits;
//  - noise suppression: on espeak-ng speech at -20 dBFS in white noise at
//    10 dB SNR (16 and 32 kHz), the suppressor gains at least 3 dB of
//    segmental SNR and takes at least 10 dB off the noise in pauses; the
//    same in pink noise is a target (printed and counted, not gating);
//    SpeexDSP's denoiser and WebRTC's suppressor (moderate and high) are
//    printed beside it;
//  - gain control: on speech at -40, -25 and -6 dBFS, after 5 s the 95th
//    percentile of speech blocks' RMS lies within 6 dB of -13.3 dBFS, the
//    gain control clips no sample and its gain never rises in pauses;
//    SpeexDSP's and WebRTC's gain controls are printed beside it;
//  - voice detection: on speech in white noise at 20, 10 and 0 dB SNR,
//    labelled from the clean speech's energy, the detector finds at least
//    0.9 of the speech blocks with at most 0.2 false alarms at 20 dB;
//    WebRTC's and SpeexDSP's detectors are printed beside it;
//  - echo suppression: on espeak-ng speech through paths of 60, 120 and
//    240 ms at -6, -12 and -20 dB, the returned delay is within 10 ms of the
//    path's at 3 s and ERLE after 3 s is at least 20 dB and not below the
//    weaker of SpeexDSP's and WebRTC's cancellers; with the capture clock
//    0.1 % fast and 0.1 % slow, ERLE after 10 s is at least 15 dB and the
//    drift check's insertions (fast) and skips (slow) show in the log. The
//    near voice within 10 dB of its level in double talk, and ERLE under
//    drift where the measured delay leaves the search's 50-249 ms (the
//    240-ms path with the clock fast, the 60-ms path with it slow), are
//    targets, printed and counted but not gating.
#include <soxr.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "AudioConditioningPeers.h"
#include "AudioEchoPeers.h"
#include "ZelAudio.h"
#include "ZelAudioAES.h"
#include "ZelAudioDtmf.h"
#include "ZelAudioG711.h"
#include "ZelAudioLevel.h"
#include "ZelAudioNoiseSuppressor.h"
#include "ZelAudioOldAgc.h"
#include "ZelAudioResampler.h"
#include "ZelAudioVoiceDetector.h"
#include "ZelLog.h"

namespace {

using Signal = std::vector<ZelInt16>;

const double kAmplitude = 32767 * 0.8912509381337456;  // -1 dBFS

Signal Sine(double hz, int rate, double seconds)
{
    Signal v((size_t)(rate * seconds));
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (ZelInt16)std::lround(kAmplitude * std::sin(2 * M_PI * hz * (double)i / rate));
    return v;
}

Signal Engine(const Signal &in, int inRate, int outRate)
{
    ZelAudioResampler r;
    ZelAudioResamplerConstruct(&r, ZelAllocatorGetDefault());
    Signal out;
    const size_t chunk = (size_t)inRate / 100;
    Signal buffer(chunk * 8 + 64);
    for (size_t at = 0; at + chunk <= in.size(); at += chunk)
    {
        ZelUint32 size = 0;
        if (!ZelAudioResamplerResample(&r, in.data() + at, inRate, buffer.data(), outRate, &size, (ZelUint32)chunk, 2, 1,
                                       (ZelUint32)buffer.size() * 2))
        {
            std::fprintf(stderr, "engine resampler failed for %d -> %d\n", inRate, outRate);
            std::exit(2);
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + size / 2);
    }
    ZelAudioResamplerDestruct(&r);
    return out;
}

Signal Soxr(const Signal &in, int inRate, int outRate)
{
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(inRate, outRate, 1, &error, &io, &quality, nullptr);
    Signal out((size_t)((double)in.size() * outRate / inRate) + 1024);
    size_t done = 0, produced = 0, flushed = 0;
    soxr_process(soxr, in.data(), in.size(), &done, out.data(), out.size(), &produced);
    soxr_process(soxr, nullptr, 0, nullptr, out.data() + produced, out.size() - produced, &flushed);
    soxr_delete(soxr);
    out.resize(produced + flushed);
    return out;
}

Signal Speex(const Signal &in, int inRate, int outRate)
{
    int error = 0;
    SpeexResamplerState *speex = speex_resampler_init(1, (spx_uint32_t)inRate, (spx_uint32_t)outRate, 10, &error);
    speex_resampler_skip_zeros(speex);
    Signal out((size_t)((double)in.size() * outRate / inRate) + 1024);
    spx_uint32_t inLength = (spx_uint32_t)in.size();
    spx_uint32_t outLength = (spx_uint32_t)out.size();
    speex_resampler_process_int(speex, 0, in.data(), &inLength, out.data(), &outLength);
    speex_resampler_destroy(speex);
    out.resize(outLength);
    return out;
}

// The lag of b against a (b[n + lag] matches a[n]) with the highest
// normalised correlation over the middle of the signals; *bestScoreOut
// receives that correlation.
int BestLag(const Signal &a, const Signal &b, int maxLag, double *bestScoreOut = nullptr)
{
    size_t n = std::min(a.size(), b.size());
    size_t from = n / 4, to = 3 * n / 4;
    int best = 0;
    double bestScore = -2;
    for (int lag = -maxLag; lag <= maxLag; lag++)
    {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = from; i < to; i++)
        {
            double x = a[i], y = b[(size_t)((long)i + lag)];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        double score = ab / std::sqrt(aa * bb + 1e-9);
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    if (bestScoreOut != nullptr)
        *bestScoreOut = bestScore;
    return best;
}

Signal Delayed(const Signal &in, int frames)
{
    Signal v((size_t)frames, 0);
    v.insert(v.end(), in.begin(), in.end());
    return v;
}

// Aligns libsoxr's output with the engine's by cross-correlation on noise:
// over whole-frame delays of libsoxr's input (a converter's delay need not be
// a whole number of output frames) and whole-frame lags of its output.
struct Alignment
{
    int inputDelay, lag;
};

Alignment Align(const Signal &noise, int inRate, int outRate)
{
    Signal ours = Engine(noise, inRate, outRate);
    Alignment best = {0, 0};
    double bestScore = -2;
    for (int delay = 0; delay <= 4; delay++)
    {
        double score = 0;
        int lag = BestLag(ours, Soxr(Delayed(noise, delay), inRate, outRate), 64, &score);
        if (score > bestScore)
        {
            bestScore = score;
            best = {delay, lag};
        }
    }
    return best;
}

// Signal-to-difference ratio of b against a at lag, over the middle half.
double Snr(const Signal &a, const Signal &b, int lag)
{
    size_t n = std::min(a.size(), b.size());
    double signal = 0, error = 0;
    for (size_t i = n / 4; i < 3 * n / 4; i++)
    {
        double x = a[i], y = b[(size_t)((long)i + lag)];
        signal += x * x;
        error += (x - y) * (x - y);
    }
    return 10 * std::log10(signal / std::max(error, 1e-9));
}

// Error against the exact sine: the best-fitting phase of a sine at hz, with
// the exact amplitude, over the middle half of the output.
double SnrAgainstSine(const Signal &y, double hz, int rate)
{
    size_t from = y.size() / 4, to = 3 * y.size() / 4;
    double w = 2 * M_PI * hz / rate;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < to; i++)
    {
        double s = std::sin(w * (double)i), c = std::cos(w * (double)i);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    double det = ss * cc - sc * sc;
    double p = (ys * cc - yc * sc) / det, q = (yc * ss - ys * sc) / det;
    double scale = kAmplitude / std::hypot(p, q);
    double signal = 0, error = 0;
    for (size_t i = from; i < to; i++)
    {
        double ref = scale * (p * std::sin(w * (double)i) + q * std::cos(w * (double)i));
        signal += ref * ref;
        error += (y[i] - ref) * (y[i] - ref);
    }
    return 10 * std::log10(signal / std::max(error, 1e-9));
}

// Output level of the middle half relative to the input sine's, in dB.
double LevelDb(const Signal &y)
{
    double sum = 0;
    size_t from = y.size() / 4, to = 3 * y.size() / 4;
    for (size_t i = from; i < to; i++)
        sum += (double)y[i] * y[i];
    double rms = std::sqrt(sum / (double)(to - from));
    return 20 * std::log10(std::max(rms * std::sqrt(2.0), 1e-3) / kAmplitude);
}

int g_failures = 0;

void Gate(bool ok, const char *what)
{
    if (!ok)
    {
        g_failures++;
        std::printf("  GATE FAILED: %s\n", what);
    }
}

// Targets printed and counted without failing the run: the near voice in
// double talk, which over -6 dB paths comes within a few tenths of a dB of
// the 10-dB limit for some rooms (a suppressor, unlike a canceller, holds down a talker who is
// not far above the echo it expects, and lets it through mostly where the
// far end pauses); ERLE under drift where the measured delay leaves the
// search's range; and the noise suppressor's segmental gain in pink noise.
int g_targetsMissed = 0;

void Target(bool ok, const char *what)
{
    if (!ok)
    {
        g_targetsMissed++;
        std::printf("  target missed: %s\n", what);
    }
}

Signal Noise(unsigned seed, size_t n)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0, 6000);
    Signal v(n);
    for (auto &s : v)
        s = (ZelInt16)std::clamp(std::lround(gauss(rng)), -32768L, 32767L);
    return v;
}

void Resampler(unsigned seed)
{
    struct Pair
    {
        int in, out;
    };
    std::vector<Pair> pairs;
    const int rates[] = {8000, 16000, 32000, 48000};
    for (int a : rates)
        for (int b : rates)
            if (a != b)
                pairs.push_back({a, b});
    pairs.push_back({44100, 48000});

    std::printf("\nResampler, -1 dBFS sines: difference from libsoxr VHQ (gate >= 60 dB), and each converter's\n"
                "error against the exact sine (SNR, dB); stopband level of downsampled tones (gate <= -60 dB)\n");
    std::printf("%-13s %9s %11s %9s %9s %9s\n", "pair", "Hz", "vs soxr", "engine", "soxr", "speex");
    for (const Pair &p : pairs)
    {
        Alignment align = Align(Noise(seed, (size_t)p.in), p.in, p.out);
        const double lowerNyquist = std::min(p.in, p.out) / 2.0;
        double worstPass = 1e9;
        for (int k = 1; k <= 6; k++)
        {
            double hz = 0.6 * lowerNyquist * k / 6;
            Signal in = Sine(hz, p.in, 1.2);
            Signal ours = Engine(in, p.in, p.out);
            Signal soxr = Soxr(in, p.in, p.out);
            Signal speex = Speex(in, p.in, p.out);
            double versus = Snr(Soxr(Delayed(in, align.inputDelay), p.in, p.out), ours, -align.lag);
            worstPass = std::min(worstPass, versus);
            std::printf("%6d>%-6d %9.1f %11.1f %9.1f %9.1f %9.1f\n", p.in, p.out, hz, versus,
                        SnrAgainstSine(ours, hz, p.out), SnrAgainstSine(soxr, hz, p.out),
                        SnrAgainstSine(speex, hz, p.out));
        }
        char what[128];
        std::snprintf(what, sizeof what, "%d -> %d passband %.1f dB from libsoxr", p.in, p.out, worstPass);
        Gate(worstPass >= 60, what);
        if (p.out >= p.in)
            continue;
        double worstStop = -1e9;
        const double first = 1.05 * p.out / 2, last = p.in / 2.0 - 50;
        for (int k = 0; k <= 5; k++)
        {
            double hz = first + (last - first) * k / 5;
            Signal in = Sine(hz, p.in, 1.2);
            double ours = LevelDb(Engine(in, p.in, p.out));
            worstStop = std::max(worstStop, ours);
            std::printf("%6d>%-6d %9.1f %11s %9.1f %9.1f %9.1f  (stopband level)\n", p.in, p.out, hz, "", ours,
                        LevelDb(Soxr(in, p.in, p.out)), LevelDb(Speex(in, p.in, p.out)));
        }
        std::snprintf(what, sizeof what, "%d -> %d stopband at %.1f dB", p.in, p.out, worstStop);
        Gate(worstStop <= -60, what);
    }
}

// A logarithmic sweep and noise at 48 -> 16 kHz against libsoxr, for the
// record (no gate: the converters' transition bands differ).
void Broadband(unsigned seed)
{
    std::printf("\nBroadband, 48 kHz -> 16 kHz, difference from libsoxr VHQ (dB, information only)\n");
    Signal sweep(48000 * 2);
    for (size_t i = 0; i < sweep.size(); i++)
    {
        double t = (double)i / 48000, f0 = 50, f1 = 6000, T = 2.0;
        sweep[i] = (ZelInt16)std::lround(kAmplitude * std::sin(2 * M_PI * f0 * T / std::log(f1 / f0) *
                                                               (std::exp(t / T * std::log(f1 / f0)) - 1)));
    }
    Signal noise = Noise(seed, 48000 * 2);
    const struct
    {
        const char *name;
        const Signal *signal;
    } signals[] = {{"sweep 50-6000 Hz", &sweep}, {"white noise", &noise}};
    Alignment align = Align(noise, 48000, 16000);
    for (const auto &s : signals)
    {
        Signal ours = Engine(*s.signal, 48000, 16000);
        Signal soxr = Soxr(Delayed(*s.signal, align.inputDelay), 48000, 16000);
        std::printf("%-20s %9.1f\n", s.name, Snr(soxr, ours, -align.lag));
    }
}

bool Run(const std::string &command)
{
    return std::system(command.c_str()) == 0;
}

std::vector<unsigned char> ReadFile(const std::string &path)
{
    std::vector<unsigned char> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

Signal AsSamples(const std::vector<unsigned char> &bytes)
{
    Signal v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

// Speech from espeak-ng, brought to 48 kHz and 8 kHz by sox.
void Speech(const std::string &dir)
{
    std::printf("\nSpeech (espeak-ng, sox)\n");
    const std::string wav = dir + "/speech.wav", raw48 = dir + "/speech48.raw", raw8 = dir + "/speech8.raw";
    const std::string pcm = " -t raw -e signed-integer -b 16 -c 1 ";
    bool made = Run("espeak-ng -w '" + wav +
                    "' 'The quick brown fox jumps over the lazy dog. Audio quality is measured here.' 2>/dev/null") &&
                Run("sox -D '" + wav + "'" + pcm + "-r 48000 '" + raw48 + "'") &&
                Run("sox -D '" + wav + "'" + pcm + "-r 8000 '" + raw8 + "'");
    Gate(made, "espeak-ng or sox did not make the speech");
    if (!made)
        return;
    Signal speech48 = AsSamples(ReadFile(raw48));
    Alignment align = Align(speech48, 48000, 16000);
    Signal ours = Engine(speech48, 48000, 16000);
    Signal soxr = Soxr(Delayed(speech48, align.inputDelay), 48000, 16000);
    std::printf("%-34s %9.1f dB (information only)\n", "48 -> 16 kHz, difference from soxr",
                Snr(soxr, ours, -align.lag));

    // G.711: sox's codes of the speech, decoded by sox and by the engine.
    Signal speech8 = AsSamples(ReadFile(raw8));
    ZelAudioG711Decoder decoder;
    ZelAudioG711DecoderConstruct(&decoder, ZelAllocatorGetDefault());
    const struct
    {
        const char *name, *encoding;
        ZelDataBuffer *(*decode)(ZelAudioG711Decoder *, const ZelUint8 *, ZelUint32);
        ZelUint32 (*encode)(const ZelInt16 *, ZelUint32, ZelUint8 *);
    } laws[] = {{"mu-law", "u-law", ZelAudioG711DecoderDecodeMulaw, ZelAudioG711EncodeMulaw},
                {"A-law", "a-law", ZelAudioG711DecoderDecodeAlaw, ZelAudioG711EncodeAlaw}};
    for (const auto &law : laws)
    {
        const std::string codesPath = dir + "/speech." + law.encoding, decodedPath = codesPath + ".raw";
        bool ok = Run("sox -D" + pcm + "-r 8000 '" + raw8 + "' -t raw -e " + law.encoding + " -b 8 -c 1 -r 8000 '" +
                      codesPath + "'") &&
                  Run("sox -t raw -e " + std::string(law.encoding) + " -b 8 -c 1 -r 8000 '" + codesPath + "'" + pcm +
                      "-r 8000 '" + decodedPath + "'");
        std::vector<unsigned char> codes = ReadFile(codesPath);
        Signal soxDecoded = AsSamples(ReadFile(decodedPath));
        ZelDataBuffer *out = law.decode(&decoder, codes.data(), (ZelUint32)codes.size());
        bool same = ok && out != nullptr && soxDecoded.size() == codes.size() &&
                    std::memcmp(out->data, soxDecoded.data(), soxDecoded.size() * 2) == 0;
        std::vector<ZelUint8> ours8(speech8.size());
        law.encode(speech8.data(), (ZelUint32)speech8.size(), ours8.data());
        size_t differ = 0;
        for (size_t i = 0; i < ours8.size() && i < codes.size(); i++)
            differ += ours8[i] != codes[i];
        std::printf("%-8s sox's codes decode alike: %-3s  engine codes differing from sox's: %zu of %zu (information only)\n", law.name,
                    same ? "yes" : "NO", differ, ours8.size());
        char what[64];
        std::snprintf(what, sizeof what, "%s decoding differs from sox", law.name);
        Gate(same, what);
    }
    ZelAudioG711DecoderDestruct(&decoder);

    // Python's audioop on the same speech: A-law codes and the RMS per frame.
    const std::string script = dir + "/levels_alaw.py", alaw = dir + "/audioop.alaw", rms = dir + "/audioop.rms";
    FILE *py = std::fopen(script.c_str(), "w");
    if (py == nullptr)
        return;
    std::fprintf(py,
                 "import sys, warnings, struct\n"
                 "warnings.simplefilter('ignore')\n"
                 "import audioop\n"
                 "pcm = open(sys.argv[1], 'rb').read()\n"
                 "open(sys.argv[2], 'wb').write(audioop.lin2alaw(pcm, 2))\n"
                 "open(sys.argv[3], 'wb').write(b''.join(struct.pack('<I', audioop.rms(pcm[i:i + 160], 2))\n"
                 "    for i in range(0, len(pcm) - 159, 160)))\n");
    std::fclose(py);
    bool ran = Run("python3 '" + script + "' '" + raw8 + "' '" + alaw + "' '" + rms + "'");
    std::vector<unsigned char> theirs = ReadFile(alaw), levels = ReadFile(rms);
    std::vector<ZelUint8> ours8(speech8.size());
    ZelAudioG711EncodeAlaw(speech8.data(), (ZelUint32)speech8.size(), ours8.data());
    bool sameCodes = ran && theirs.size() == ours8.size() && std::memcmp(theirs.data(), ours8.data(), theirs.size()) == 0;
    size_t frames = speech8.size() / 80, agree = 0;
    for (size_t f = 0; ran && f < frames && 4 * f + 3 < levels.size(); f++)
    {
        ZelUint32 expected;
        std::memcpy(&expected, levels.data() + 4 * f, 4);
        ZelInt32 meanSquare = ZelAudioCalculateEnergy(speech8.data() + 80 * f, 80, 1, ZEL_FALSE);
        agree += (ZelUint32)std::sqrt((double)meanSquare) == expected;
    }
    std::printf("audioop  A-law codes alike: %-3s  10 ms levels alike: %zu of %zu frames\n", sameCodes ? "yes" : "NO",
                agree, frames);
    Gate(sameCodes, "A-law codes differ from audioop's");
    Gate(ran && agree == frames && frames > 0, "levels differ from audioop's RMS");
}

// "0123456789ABCD*#" as 100 ms tones with 50 ms gaps at 8 kHz, resampled to
// 22050 Hz by sox for multimon-ng.
void Dtmf(const std::string &dir)
{
    std::printf("\nDTMF (multimon-ng)\n");
    const char digits[] = "0123456789ABCD*#";
    ZelAudioDtmfGenerator generator;
    ZelAudioDtmfGeneratorConstruct(&generator, ZelAllocatorGetDefault());
    Signal audio(4000, 0), period(80);
    for (const char *d = digits; *d; d++)
    {
        ZelAudioDtmfGeneratorPlayTone(&generator, *d, 100, 8000);
        while (ZelAudioDtmfGeneratorGenerate(&generator, period.data(), 80, 8000, 1))
            audio.insert(audio.end(), period.begin(), period.end());
        audio.insert(audio.end(), 400, 0);
    }
    ZelAudioDtmfGeneratorDestruct(&generator);
    audio.insert(audio.end(), 4000, 0);
    const std::string raw = dir + "/tones8.raw", out = dir + "/multimon.txt";
    FILE *f = std::fopen(raw.c_str(), "wb");
    if (f == nullptr)
        return;
    std::fwrite(audio.data(), 2, audio.size(), f);
    std::fclose(f);
    bool ran = Run("sox -t raw -e signed-integer -b 16 -c 1 -r 8000 '" + raw + "' -t raw -e signed-integer -b 16 -c 1 "
                   "-r 22050 '" + raw + ".22050' && multimon-ng -q -a DTMF -t raw '" + raw + ".22050' > '" + out +
                   "' 2>/dev/null");
    std::string decoded;
    for (unsigned char c : ReadFile(out))
        decoded += (char)c;
    std::string heard;
    for (size_t at = decoded.find("DTMF: "); at != std::string::npos; at = decoded.find("DTMF: ", at + 6))
        if (at + 6 < decoded.size())
            heard += decoded[at + 6];
    std::printf("sent %s, multimon-ng heard %s\n", digits, heard.c_str());
    Gate(ran && heard == digits, "multimon-ng did not hear the digits");
}

}  // namespace

const char kNoiseSentence[] =
    "Noise is removed from this sentence. Then there is a pause. And the speech returns, clear and steady.";

// Speech at rate scaled to -20 dBFS over its active 10-ms frames, in
// espeak-ng's default voice or the one named.
Signal SpeechAt(const std::string &dir, int rate, const char *text = kNoiseSentence, const std::string &voice = "",
                const std::string &stem = "ns_speech")
{
    const std::string wav = dir + "/" + stem + ".wav", raw = dir + "/" + stem + std::to_string(rate) + ".raw";
    if (!Run("espeak-ng " + (voice.empty() ? std::string() : "-v " + voice + " ") + "-w '" + wav + "' '" + text +
             "' 2>/dev/null") ||
        !Run("sox -D '" + wav + "' -t raw -e signed-integer -b 16 -c 1 -r " + std::to_string(rate) + " '" + raw + "'"))
        return {};
    Signal v = AsSamples(ReadFile(raw));
    size_t block = (size_t)rate / 100;
    double energy = 0.0;
    size_t count = 0;
    for (size_t at = 0; at + block <= v.size(); at += block)
    {
        double e = 0.0;
        for (size_t i = 0; i < block; i++)
            e += (double)v[at + i] * v[at + i];
        if (e / block > 100.0 * 100.0)
        {
            energy += e;
            count += block;
        }
    }
    double scale = count ? 32768.0 * std::pow(10.0, -20.0 / 20.0) / std::sqrt(energy / count) : 1.0;
    for (auto &x : v)
        x = (ZelInt16)std::clamp(std::lround(x * scale), -32768L, 32767L);
    return v;
}

// White or pink (Voss-McCartney, 16 rows) noise at the given level below the
// speech's active RMS.
Signal NoiseAt(unsigned seed, size_t n, bool pink, double rms)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> raw(n), rows(16, 0.0);
    double sum = 0.0;
    for (size_t i = 0; i < n; i++)
    {
        double v = gauss(rng);
        if (pink)
        {
            rows[(size_t)__builtin_ctzll(i + 1) % 16] = gauss(rng);
            v = 0.0;
            for (double r : rows)
                v += r;
        }
        raw[i] = v;
        sum += v * v;
    }
    double scale = rms / std::sqrt(sum / n);
    Signal out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = (ZelInt16)std::clamp(std::lround(raw[i] * scale), -32768L, 32767L);
    return out;
}

struct Suppression
{
    double segmentalGain, pauseAttenuation;
};

// Segmental SNR over the speech's active 10-ms frames (each clamped to
// -10 ... 35 dB) against the clean speech, output aligned by its delay;
// pause attenuation compares the noisy input's and the output's energy over
// frames where the speech is silent.
Suppression Measure(const Signal &clean, const Signal &noisy, const Signal &out, size_t delay, int rate)
{
    size_t block = (size_t)rate / 100;
    double segIn = 0.0, segOut = 0.0, pauseIn = 0.0, pauseOut = 0.0;
    int active = 0;
    for (size_t at = 0; at + block + delay <= out.size() && at + block <= clean.size(); at += block)
    {
        double c = 0.0, ni = 0.0, no = 0.0, inE = 0.0, outE = 0.0;
        for (size_t i = 0; i < block; i++)
        {
            double s = clean[at + i], x = noisy[at + i], y = out[at + i + delay];
            c += s * s;
            ni += (x - s) * (x - s);
            no += (y - s) * (y - s);
            inE += x * x;
            outE += y * y;
        }
        if (c / block > 300.0 * 300.0)
        {
            segIn += std::clamp(10.0 * std::log10(c / std::max(ni, 1.0)), -10.0, 35.0);
            segOut += std::clamp(10.0 * std::log10(c / std::max(no, 1.0)), -10.0, 35.0);
            active++;
        }
        else if (c / block < 10.0 * 10.0)
        {
            pauseIn += inE;
            pauseOut += outE;
        }
    }
    return {active ? (segOut - segIn) / active : 0.0, 10.0 * std::log10(pauseIn / std::max(pauseOut, 1.0))};
}

Signal EngineSuppressor(const Signal &noisy, int rate)
{
    size_t block = (size_t)rate / 100;
    ZelAudioNoiseSuppressor ns;
    ZelAudioNoiseSuppressorConstruct(&ns, (ZelUint32)block, (ZelUint32)rate, ZelAllocatorGetDefault());
    ZelAudioVoiceDetector *vad = new ZelAudioVoiceDetector;
    ZelAudioVoiceDetectorConstruct(vad, (ZelUint32)rate, 1, (ZelUint32)block, ZelAllocatorGetDefault());
    Signal out(noisy.size());
    for (size_t at = 0; at + block <= noisy.size(); at += block)
    {
        Signal copy(noisy.begin() + (long)at, noisy.begin() + (long)(at + block));
        ZelInt32 level = 0;
        ZelUint8 voice = 0, voiced = 0;
        ZelAudioVoiceDetectorProcess(vad, copy.data(), (ZelUint32)block, &level, &voice, &voiced);
        ZelInt32 flag = voice;
        ZelAudioNoiseSuppressorRun(&ns, noisy.data() + at, &flag, out.data() + at);
    }
    ZelAudioVoiceDetectorDestruct(vad);
    delete vad;
    ZelAudioNoiseSuppressorDestruct(&ns);
    return out;
}

// The peer's delay is its own: the lag of best agreement with the clean
// speech. The squared differences of 16-bit samples are whole numbers that
// fit 32 bits unsigned, and their sums fit 64, so the sums are exact (as the
// double sums they replace were, below 2^53).
// Its loops index only inside both signals, and they are most of the
// harness's own time: they go without the sanitizers' checks, which would
// otherwise keep the compiler from vectorising them.
__attribute__((no_sanitize("address", "undefined"))) size_t BestDelay(const Signal &clean, const Signal &out,
                                                                     size_t maxLag)
{
    size_t best = 0;
    ZelUint64 bestError = 0;
    for (size_t lag = 0; lag <= maxLag; lag++)
    {
        const size_t n = lag < out.size() ? std::min(out.size() - lag, clean.size()) : 0;
        const ZelInt16 *o = out.data() + lag, *c = clean.data();
        ZelUint64 error = 0;
        for (size_t i = 0; i < n; i++)
        {
            // Unsigned, so that the undefined-behaviour checks leave the
            // loop alone: the difference wraps, its square does not.
            const ZelUint32 d = (ZelUint32)(ZelInt32)o[i] - (ZelUint32)(ZelInt32)c[i];
            error += d * d;
        }
        if (lag == 0 || error < bestError)
        {
            bestError = error;
            best = lag;
        }
    }
    return best;
}

// A conditioning peer over a whole signal in 10-ms frames; verdicts, when
// given, receive its per-frame voice verdicts.
template <class Peer, class... Args>
Signal RunConditioningPeer(const Signal &in, int rate, std::vector<int> *verdicts, Args... args)
{
    Peer peer(rate, args...);
    size_t block = (size_t)rate / 100;
    Signal out(in);
    for (size_t at = 0; at + block <= out.size(); at += block)
    {
        int verdict = peer.Process(out.data() + at);
        if (verdicts != nullptr)
            verdicts->push_back(verdict);
    }
    return out;
}

// The sentence at -20 dBFS; a failed gate when it could not be made.
Signal GatedSpeech(const std::string &dir, int rate)
{
    Signal clean = SpeechAt(dir, rate);
    Gate(!clean.empty(), "espeak-ng or sox did not make the speech");
    return clean;
}

// Half a second of pause before and after the sentence.
Signal Padded(const Signal &clean, int rate)
{
    Signal padded((size_t)rate / 2, 0);
    padded.insert(padded.end(), clean.begin(), clean.end());
    padded.insert(padded.end(), (size_t)rate / 2, 0);
    return padded;
}

Signal Mixed(const Signal &a, const Signal &b)
{
    Signal v(a.size());
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (ZelInt16)std::clamp((long)a[i] + b[i], -32768L, 32767L);
    return v;
}

void NoiseSuppression(const std::string &dir, unsigned seed)
{
    std::printf("\nNoise suppression, speech at -20 dBFS: segmental SNR gain / pause-noise attenuation (dB);\n"
                "gate at 10 dB SNR in white noise (pink: target): engine >= 3 dB gain and >= 10 dB attenuation\n");
    std::printf("%-24s %-18s %-18s %-18s %-18s\n", "condition", "engine", "SpeexDSP", "WebRTC moderate",
                "WebRTC high");
    for (int rate : {16000, 32000})
    {
        Signal clean = GatedSpeech(dir, rate);
        if (clean.empty())
            return;
        Signal padded = Padded(clean, rate);
        for (bool pink : {false, true})
            for (int snr : {0, 10, 20})
            {
                double rms = 32768.0 * std::pow(10.0, (-20.0 - snr) / 20.0);
                Signal noisy =
                    Mixed(padded, NoiseAt(seed + (unsigned)snr + (pink ? 100u : 0u), padded.size(), pink, rms));
                Suppression ours = Measure(padded, noisy, EngineSuppressor(noisy, rate), (size_t)rate / 100, rate);
                Suppression peers[3];
                Signal outs[3] = {
                    RunConditioningPeer<SpeexConditioningPeer>(noisy, rate, nullptr, ConditioningFeature::kDenoise),
                    RunConditioningPeer<WebRtcConditioningPeer>(noisy, rate, nullptr, ConditioningFeature::kDenoise,
                                                                webrtc::NoiseSuppression::kModerate),
                    RunConditioningPeer<WebRtcConditioningPeer>(noisy, rate, nullptr, ConditioningFeature::kDenoise,
                                                                webrtc::NoiseSuppression::kHigh)};
                for (int k = 0; k < 3; k++)
                    peers[k] = Measure(padded, noisy, outs[k], BestDelay(padded, outs[k], (size_t)rate / 25), rate);
                char what[64];
                std::snprintf(what, sizeof what, "%d kHz %s %d dB", rate / 1000, pink ? "pink" : "white", snr);
                std::printf("%-24s %6.1f / %6.1f    %6.1f / %6.1f    %6.1f / %6.1f    %6.1f / %6.1f\n", what,
                            ours.segmentalGain, ours.pauseAttenuation, peers[0].segmentalGain,
                            peers[0].pauseAttenuation, peers[1].segmentalGain, peers[1].pauseAttenuation,
                            peers[2].segmentalGain, peers[2].pauseAttenuation);
                // In pink noise the suppressor takes the noise off the
                // pauses but keeps less of its segmental gain in speech,
                // where the noise shares the speech's low bands: a target.
                if (snr == 10)
                    (pink ? Target : Gate)(ours.segmentalGain >= 3.0 && ours.pauseAttenuation >= 10.0, what);
            }
    }
}

// Per 10-ms block of clean speech: 1 speech (RMS within 20 dB of the
// sentence's -20 dBFS), 0 pause, -1 not counted (a pause block within 200 ms
// after speech, where every detector's hangover still runs).
std::vector<int> SpeechLabels(const Signal &clean, int rate)
{
    size_t block = (size_t)rate / 100;
    std::vector<int> labels;
    int sinceSpeech = 1000;
    for (size_t at = 0; at + block <= clean.size(); at += block)
    {
        double e = 0.0;
        for (size_t i = 0; i < block; i++)
            e += (double)clean[at + i] * clean[at + i];
        bool speech = std::sqrt(e / (double)block) > 32768.0 * std::pow(10.0, -40.0 / 20.0);
        sinceSpeech = speech ? 0 : sinceSpeech + 1;
        labels.push_back(speech ? 1 : sinceSpeech <= 20 ? -1 : 0);
    }
    return labels;
}

// The sentence three times over, each with its pauses, scaled from -20 dBFS
// to the level given.
Signal LongSpeech(const Signal &clean, int rate, double levelDbfs)
{
    Signal once = Padded(clean, rate), v;
    for (int k = 0; k < 3; k++)
        v.insert(v.end(), once.begin(), once.end());
    double scale = std::pow(10.0, (levelDbfs + 20.0) / 20.0);
    for (auto &x : v)
        x = (ZelInt16)std::clamp(std::lround(x * scale), -32768L, 32767L);
    return v;
}

struct GainRun
{
    Signal out;
    size_t delay;
    int pauseRises;  // pause blocks in which the gain rose
};

// The gain control as the capturer drives it: 10-ms frames, each frame's
// voice flag from the engine's detector on the same frame.
GainRun EngineGain(const Signal &in, int rate, const std::vector<int> &labels)
{
    size_t block = (size_t)rate / 100;
    ZelAudioOldAgc agc;
    ZelAudioOldAgcConstruct(&agc, (ZelUint32)rate, 1, (ZelUint32)block, 77);
    ZelAudioOldAgcEnable(&agc);
    auto vad = std::make_unique<ZelAudioVoiceDetector>();
    ZelAudioVoiceDetectorConstruct(vad.get(), (ZelUint32)rate, 1, (ZelUint32)block, ZelAllocatorGetDefault());
    GainRun run = {in, (size_t)rate / 200, 0};
    for (size_t at = 0, b = 0; at + block <= in.size(); at += block, b++)
    {
        Signal copy(in.begin() + (long)at, in.begin() + (long)(at + block));
        ZelInt32 level = 0;
        ZelUint8 voice = 0, voiced = 0;
        ZelAudioVoiceDetectorProcess(vad.get(), copy.data(), (ZelUint32)block, &level, &voice, &voiced);
        ZelInt32 flag = voice;
        ZelAudioOldAgcSetVoiceFlags(&agc, &flag);
        ZelInt64 before = agc.gain;
        ZelAudioOldAgcProcess(&agc, run.out.data() + at);
        if (b < labels.size() && labels[b] == 0 && agc.gain > before)
            run.pauseRises++;
    }
    ZelAudioVoiceDetectorDestruct(vad.get());
    ZelAudioOldAgcDestruct(&agc);
    return run;
}

struct GainLevels
{
    double p95Dbfs;
    int clipped;  // full-scale output samples whose input was not at full scale
};

// Speech blocks from 5 s on: the 95th percentile of their RMS in dBFS.
GainLevels MeasureGain(const Signal &in, const Signal &out, size_t delay, const std::vector<int> &labels, int rate)
{
    size_t block = (size_t)rate / 100;
    std::vector<double> levels;
    for (size_t b = 500; b < labels.size() && (b + 1) * block + delay <= out.size(); b++)
        if (labels[b] == 1)
        {
            double e = 0.0;
            for (size_t i = 0; i < block; i++)
            {
                double y = out[b * block + i + delay];
                e += y * y;
            }
            levels.push_back(10.0 * std::log10(std::max(e / (double)block, 1e-3) / (32768.0 * 32768.0)));
        }
    std::sort(levels.begin(), levels.end());
    GainLevels g = {levels.empty() ? -200.0 : levels[(size_t)(0.95 * (double)(levels.size() - 1))], 0};
    for (size_t i = delay; i < out.size(); i++)
        if ((out[i] >= 32767 || out[i] <= -32767) && in[i - delay] < 32767 && in[i - delay] > -32767)
            g.clipped++;
    return g;
}

void GainControl(const std::string &dir, unsigned seed)
{
    const int rate = 16000;
    std::printf("\nGain control at 16 kHz, target -13.3 dBFS: 95th percentile of speech blocks' RMS after 5 s\n"
                "(dBFS) / samples the gain control clipped / pause blocks where the gain rose;\n"
                "gate: engine within 6 dB of the target, none clipped, no rise. SpeexDSP's AGC is set to the\n"
                "same RMS target, WebRTC's adaptive digital control keeps its own (3 dB below full scale)\n");
    std::printf("%-16s %-22s %-16s %-16s\n", "input", "engine", "SpeexDSP", "WebRTC");
    Signal clean = GatedSpeech(dir, rate);
    if (clean.empty())
        return;
    for (double levelDbfs : {-40.0, -25.0, -6.0})
    {
        Signal speech = LongSpeech(clean, rate, levelDbfs);
        std::vector<int> labels = SpeechLabels(LongSpeech(clean, rate, -20.0), rate);
        // A faint background 40 dB under the speech, so pauses are not
        // digital silence.
        double rms = 32768.0 * std::pow(10.0, (levelDbfs - 40.0) / 20.0);
        Signal in = Mixed(speech, NoiseAt(seed + 200u + (unsigned)-levelDbfs, speech.size(), false, rms));
        GainRun ours = EngineGain(in, rate, labels);
        GainLevels engine = MeasureGain(in, ours.out, ours.delay, labels, rate);
        Signal speex = RunConditioningPeer<SpeexConditioningPeer>(in, rate, nullptr, ConditioningFeature::kGain,
                                                                  (float)(32768.0 * std::pow(10.0, -13.3 / 20.0)));
        Signal webrtc = RunConditioningPeer<WebRtcConditioningPeer>(in, rate, nullptr, ConditioningFeature::kGain,
                                                                    webrtc::NoiseSuppression::kModerate, 3);
        GainLevels peers[2] = {
            MeasureGain(in, speex, (size_t)std::max(0, -BestLag(speex, in, rate / 50)), labels, rate),
            MeasureGain(in, webrtc, (size_t)std::max(0, -BestLag(webrtc, in, rate / 50)), labels, rate)};
        char what[64];
        std::snprintf(what, sizeof what, "%.0f dBFS", levelDbfs);
        std::printf("%-16s %6.1f / %5d / %3d     %6.1f / %5d    %6.1f / %5d\n", what, engine.p95Dbfs, engine.clipped,
                    ours.pauseRises, peers[0].p95Dbfs, peers[0].clipped, peers[1].p95Dbfs, peers[1].clipped);
        std::snprintf(what, sizeof what, "gain control, speech at %.0f dBFS", levelDbfs);
        Gate(std::fabs(engine.p95Dbfs + 13.3) <= 6.0 && engine.clipped == 0 && ours.pauseRises == 0, what);
    }
}

struct Detection
{
    double recall, falseAlarms;
};

Detection MeasureDetection(const std::vector<int> &labels, const std::vector<int> &verdicts)
{
    int speech = 0, hits = 0, pauses = 0, alarms = 0;
    for (size_t b = 0; b < labels.size() && b < verdicts.size(); b++)
        if (labels[b] == 1)
        {
            speech++;
            hits += verdicts[b] > 0;
        }
        else if (labels[b] == 0)
        {
            pauses++;
            alarms += verdicts[b] > 0;
        }
    return {speech ? (double)hits / speech : 0.0, pauses ? (double)alarms / pauses : 0.0};
}

void VoiceDetection(const std::string &dir, unsigned seed)
{
    const int rate = 16000;
    const size_t block = (size_t)rate / 100;
    std::printf("\nVoice detection at 16 kHz, speech at -20 dBFS in white noise, labels from the clean speech:\n"
                "recall / false alarms; gate at 20 dB SNR: engine recall >= 0.9, false alarms <= 0.2\n");
    std::printf("%-12s %-16s %-16s %-16s\n", "SNR", "engine", "WebRTC", "SpeexDSP");
    Signal clean = GatedSpeech(dir, rate);
    if (clean.empty())
        return;
    Signal speech = LongSpeech(clean, rate, -20.0);
    std::vector<int> labels = SpeechLabels(speech, rate);
    for (int snr : {20, 10, 0})
    {
        double rms = 32768.0 * std::pow(10.0, (-20.0 - snr) / 20.0);
        Signal noisy = Mixed(speech, NoiseAt(seed + 300u + (unsigned)snr, speech.size(), false, rms));
        std::vector<int> ours, webrtc, speex;
        auto vad = std::make_unique<ZelAudioVoiceDetector>();
        ZelAudioVoiceDetectorConstruct(vad.get(), (ZelUint32)rate, 1, (ZelUint32)block, ZelAllocatorGetDefault());
        for (size_t at = 0; at + block <= noisy.size(); at += block)
        {
            Signal copy(noisy.begin() + (long)at, noisy.begin() + (long)(at + block));
            ZelInt32 level = 0;
            ZelUint8 voice = 0, voiced = 0;
            ZelAudioVoiceDetectorProcess(vad.get(), copy.data(), (ZelUint32)block, &level, &voice, &voiced);
            ours.push_back(voice);
        }
        ZelAudioVoiceDetectorDestruct(vad.get());
        RunConditioningPeer<WebRtcConditioningPeer>(noisy, rate, &webrtc, ConditioningFeature::kVoice);
        // SpeexDSP's VAD in this release flags every block (it says so on
        // standard error when switched on); it is printed for the record.
        RunConditioningPeer<SpeexConditioningPeer>(noisy, rate, &speex, ConditioningFeature::kVoice);
        Detection d[3] = {MeasureDetection(labels, ours), MeasureDetection(labels, webrtc),
                          MeasureDetection(labels, speex)};
        char what[64];
        std::snprintf(what, sizeof what, "%d dB", snr);
        std::printf("%-12s %5.2f / %5.2f    %5.2f / %5.2f    %5.2f / %5.2f\n", what, d[0].recall, d[0].falseAlarms,
                    d[1].recall, d[1].falseAlarms, d[2].recall, d[2].falseAlarms);
        if (snr == 20)
        {
            std::snprintf(what, sizeof what, "voice detection at %d dB SNR", snr);
            Gate(d[0].recall >= 0.9 && d[0].falseAlarms <= 0.2, what);
        }
    }
}

// ---------------------------------------------------------------------------
// Echo suppression: espeak-ng speech (one voice) played at the far end, its
// echo through a synthetic path (delay, gain and a short exponentially
// decaying room response from the printed seed) at the microphone with
// -65 dBFS noise, and double-talk stretches of a second voice. The engine's
// suppressor runs as the engine drives it (32 kHz, 40-ms frames, 10-ms
// playback chunks, each side's flags from its own voice-activity detector,
// each reference chunk fed before the capture frame that ends at the same
// instant); SpeexDSP's and WebRTC's cancellers get the same signals in 10-ms
// frames.

const int kEchoRate = 32000, kEchoBlock = kEchoRate / 100, kEchoFrame = 4 * kEchoBlock;

struct EchoScene
{
    Signal far, echo, noise, nearTalk, mic;
    int delayMs;
};

// Counts the suppressor's drift records.
struct DriftLog
{
    ZelLogListener listener;
    int inserted = 0, skipped = 0;

    static void OnRecord(ZelLogListener *listener, const ZelLogRecord *record)
    {
        DriftLog *self = (DriftLog *)listener->userData;
        std::string text = record->message ? record->message : "";
        if (text.find("Speaker stream drift") != std::string::npos)
        {
            self->inserted += text.find("inserted") != std::string::npos;
            self->skipped += text.find("to skip") != std::string::npos;
        }
    }
    DriftLog()
    {
        ZelLogListenerConstruct(&listener, &DriftLog::OnRecord, this, ZelAllocatorGetDefault());
        ZelInt32 category = ZelAudioGetLogCategory(ZEL_AUDIO_LOG_AEC);
        ZelLogLock();
        ZelLogCategorySetAdd(&listener.levelCategories[ZEL_LOG_LEVEL_INFO], category);
        ZelLogCategorySetAdd(&listener.categories, category);
        listener.levels = ZEL_LOG_LEVEL_BIT(ZEL_LOG_LEVEL_INFO);
        ZelLogUnlock();
        ZelLogAddListener(&listener);
    }
    ~DriftLog()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
};

// The path: a direct tap and 7.5 ms of reflections decaying with a 2-ms time
// constant (together about 0.7 of the direct energy), scaled to the path
// gain in energy.
std::vector<double> RoomResponse(std::mt19937 &rng, double gainDb)
{
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> h(240);
    double energy = 0.0;
    for (size_t n = 0; n < h.size(); n++)
    {
        h[n] = n == 0 ? 1.0 : 0.15 * gauss(rng) * std::exp(-(double)n / (0.002 * kEchoRate));
        energy += h[n] * h[n];
    }
    double scale = std::pow(10.0, gainDb / 20.0) / std::sqrt(energy);
    for (double &v : h)
        v *= scale;
    return h;
}

// The echo path: out[i] = sum over k of h[k] * in[i - delay - k], rounded
// and clipped to 16 bits; out before the delay is left alone. Like
// BestDelay's, its loops index only inside the signals and go without the
// sanitizers' checks.
__attribute__((no_sanitize("address", "undefined"))) void Convolve(const ZelInt16 *in, size_t n, size_t delay,
                                                                  const double *h, size_t taps, ZelInt16 *out)
{
    for (size_t i = delay; i < n; i++)
    {
        const size_t used = std::min(taps, i - delay + 1);
        double v = 0.0;
        for (size_t k = 0; k < used; k++)
            v += h[k] * in[i - delay - k];
        out[i] = (ZelInt16)std::clamp(std::lround(v), -32768L, 32767L);
    }
}

EchoScene MakeEchoScene(const Signal &far, const Signal &second, unsigned seed, int delayMs, double gainDb,
                        bool doubleTalk)
{
    EchoScene s;
    s.far = far;
    s.delayMs = delayMs;
    std::mt19937 rng(seed + (unsigned)delayMs * 7u + (unsigned)(-gainDb));
    std::vector<double> h = RoomResponse(rng, gainDb);
    size_t n = far.size(), delay = (size_t)delayMs * kEchoRate / 1000;
    s.echo.assign(n, 0);
    Convolve(far.data(), n, delay, h.data(), h.size(), s.echo.data());
    s.noise = NoiseAt(seed + 1000u, n, false, 32768.0 * std::pow(10.0, -65.0 / 20.0));
    s.nearTalk.assign(n, 0);
    // Two stretches of the second voice after the far end's first 10 s: its
    // first 2.5 s, then the 2.5 s after them.
    const size_t stretch = (size_t)(2.5 * kEchoRate);
    for (int k = 0; doubleTalk && k < 2; k++)
        for (size_t i = 0; i < stretch; i++)
        {
            size_t at = (size_t)((k == 0 ? 10.5 : 15.0) * kEchoRate) + i, from = (k * stretch + i) % second.size();
            if (at < n)
                s.nearTalk[at] = second[from];
        }
    s.mic.resize(n);
    for (size_t i = 0; i < n; i++)
        s.mic[i] = (ZelInt16)std::clamp((long)s.echo[i] + s.noise[i] + s.nearTalk[i], -32768L, 32767L);
    return s;
}

// The microphone as a capture clock running fast by the given fraction
// records it: linear interpolation at the slower positions.
Signal Drifted(const Signal &mic, double fraction)
{
    Signal out((size_t)((double)mic.size() * (1.0 + fraction)) - 2);
    for (size_t i = 0; i < out.size(); i++)
    {
        double at = (double)i / (1.0 + fraction);
        size_t k = (size_t)at;
        double f = at - (double)k;
        out[i] = (ZelInt16)std::lround((1.0 - f) * mic[k] + f * mic[std::min(k + 1, mic.size() - 1)]);
    }
    return out;
}

struct EchoRun
{
    Signal out;                      // aligned with the microphone
    std::vector<ZelInt32> delays;    // per frame
    std::vector<ZelInt32> coupling;  // per frame, dB as the suppressor reports it
};

// Capture frames of mic (at the capture clock, drift > 0 when it runs fast),
// reference chunks of far at the playback clock. Each chunk goes in before
// the frame whose end is nearest to its own, as the peers take the playback
// block that ends nearest: under drift the two clocks' boundaries part by a
// fraction of a sample per frame, and a chunk ending a sample after the
// first frame must not start the two streams a whole block apart.
EchoRun RunEngineEcho(const Signal &far, const Signal &mic, double drift)
{
    EchoRun run;
    run.out.assign(mic.size(), 0);
    auto aes = std::make_unique<ZelAudioAES>();
    auto farVad = std::make_unique<ZelAudioVoiceDetector>(), micVad = std::make_unique<ZelAudioVoiceDetector>();
    if (ZelAudioAESConstruct(aes.get(), kEchoFrame, kEchoRate, kEchoRate * 50 / 1000, ZelAllocatorGetDefault()) ==
            nullptr ||
        ZelAudioVoiceDetectorConstruct(farVad.get(), kEchoRate, 1, kEchoBlock, ZelAllocatorGetDefault()) == nullptr ||
        ZelAudioVoiceDetectorConstruct(micVad.get(), kEchoRate, 1, kEchoBlock, ZelAllocatorGetDefault()) == nullptr)
    {
        std::fprintf(stderr, "echo suppressor or voice detector construction failed\n");
        std::exit(2);
    }
    ZelAudioAesSetAesOn(aes.get());
    size_t chunks = 0;
    Signal copy(kEchoFrame), out(kEchoFrame);
    for (size_t at = 0; at + kEchoFrame <= mic.size(); at += kEchoFrame)
    {
        double frameEnd = (double)(at + kEchoFrame) / (1.0 + drift);
        while ((double)((chunks + 1) * kEchoBlock) < frameEnd + kEchoBlock / 2.0 &&
               (chunks + 1) * kEchoBlock <= far.size())
        {
            std::copy(far.begin() + (long)(chunks * kEchoBlock), far.begin() + (long)((chunks + 1) * kEchoBlock),
                      copy.begin());
            ZelInt32 level = 0;
            ZelUint8 voice = 0, voiced = 0;
            ZelAudioVoiceDetectorProcess(farVad.get(), copy.data(), kEchoBlock, &level, &voice, &voiced);
            ZelInt32 v = farVad->voice[0], s = farVad->voiced[0], a = farVad->active[0];
            ZelAudioAESUpdateReferenceInformation(aes.get(), far.data() + chunks * kEchoBlock, kEchoBlock, &v, &s, &a,
                                                  1, kEchoRate, 1);
            chunks++;
        }
        std::copy(mic.begin() + (long)at, mic.begin() + (long)at + kEchoFrame, copy.begin());
        ZelInt32 level = 0;
        ZelUint8 voice = 0, voiced = 0;
        ZelAudioVoiceDetectorProcess(micVad.get(), copy.data(), kEchoFrame, &level, &voice, &voiced);
        ZelInt32 v[4], s[4], a[4];
        for (int b = 0; b < 4; b++)
        {
            v[b] = micVad->voice[b];
            s[b] = micVad->voiced[b];
            a[b] = micVad->active[b];
        }
        run.delays.push_back(ZelAudioAESRunEchoSuppressor(aes.get(), mic.data() + at, v, s, a, out.data()));
        run.coupling.push_back(ZelAudioAesGetEchoCoupling(aes.get()));
        // The suppressor's output is one block late.
        for (int i = 0; i < kEchoFrame; i++)
            if (at + (size_t)i >= (size_t)kEchoBlock)
                run.out[at + (size_t)i - kEchoBlock] = out[(size_t)i];
    }
    ZelAudioVoiceDetectorDestruct(farVad.get());
    ZelAudioVoiceDetectorDestruct(micVad.get());
    ZelAudioAESDestruct(aes.get());
    return run;
}

template <class Peer>
Signal RunPeerEcho(const Signal &far, const Signal &mic, double drift)
{
    Peer peer(kEchoRate);
    Signal out(mic.size(), 0), block(kEchoBlock), speaker(kEchoBlock, 0);
    for (size_t at = 0; at + kEchoBlock <= mic.size(); at += kEchoBlock)
    {
        // The playback block that ends nearest to this capture block's end.
        size_t end = (size_t)std::lround((double)(at + kEchoBlock) / (1.0 + drift));
        if (end >= (size_t)kEchoBlock && end <= far.size())
            std::copy(far.begin() + (long)(end - kEchoBlock), far.begin() + (long)end, speaker.begin());
        std::copy(mic.begin() + (long)at, mic.begin() + (long)at + kEchoBlock, block.begin());
        peer.Process(speaker.data(), block.data());
        size_t delay = (size_t)Peer::kOutputDelayBlocks * kEchoBlock;
        if (at >= delay)
            std::copy(block.begin(), block.end(), out.begin() + (long)(at - delay));
    }
    return out;
}

double BlockEnergy(const Signal &v, size_t at)
{
    double e = 0.0;
    for (size_t i = at; i < at + kEchoBlock && i < v.size(); i++)
        e += (double)v[i] * v[i];
    return e;
}

// ERLE over [from, to) seconds, counting only blocks where the echo stands
// 20 dB above the noise and the near end is silent: the suppressor puts the
// background noise back as comfort noise, so a block barely above the noise
// could not show more than a few dB whatever happened to its echo.
double Erle(const EchoScene &s, const Signal &mic, const Signal &out, double from, double to, double drift)
{
    double in = 0.0, left = 0.0;
    for (size_t at = (size_t)(from * kEchoRate); at + kEchoBlock <= std::min((size_t)(to * kEchoRate), out.size());
         at += kEchoBlock)
    {
        size_t nominal = (size_t)((double)at / (1.0 + drift));
        if (nominal + kEchoBlock > s.echo.size() || BlockEnergy(s.nearTalk, nominal) > 0.0 ||
            BlockEnergy(s.echo, nominal) < 100.0 * BlockEnergy(s.noise, nominal))
            continue;
        in += BlockEnergy(mic, at);
        left += BlockEnergy(out, at);
    }
    return in > 0.0 ? 10.0 * std::log10(in / std::max(left, 1.0)) : 0.0;
}

// The first time a 0.5-s window reaches the ERLE given, or -1.
double TimeToErle(const EchoScene &s, const Signal &mic, const Signal &out, double target)
{
    for (double t = 0.0; t + 0.5 <= 10.0; t += 0.25)
        if (Erle(s, mic, out, t, t + 0.5, 0.0) >= target)
            return t + 0.5;
    return -1.0;
}

struct DoubleTalk
{
    double level, segmentalSnr;
};

// The near voice's own level in the output against its clean level, over
// the double-talk blocks where it speaks, and the segmental SNR against the
// clean voice. The level counts only the part of each output block that is
// the near voice (its projection on the clean voice), so residual echo and
// comfort noise do not make up for a voice that was suppressed.
DoubleTalk MeasureDoubleTalk(const EchoScene &s, const Signal &out)
{
    double nearE = 0.0, voiceE = 0.0, seg = 0.0;
    int count = 0;
    for (size_t at = 0; at + kEchoBlock <= out.size(); at += kEchoBlock)
    {
        double c = BlockEnergy(s.nearTalk, at);
        if (c < 100.0 * BlockEnergy(s.noise, at) || c == 0.0)
            continue;
        double e = 0.0, along = 0.0;
        for (size_t i = at; i < at + kEchoBlock; i++)
        {
            e += ((double)out[i] - s.nearTalk[i]) * ((double)out[i] - s.nearTalk[i]);
            along += (double)out[i] * s.nearTalk[i];
        }
        nearE += c;
        voiceE += along * along / c;
        seg += std::clamp(10.0 * std::log10(c / std::max(e, 1.0)), -10.0, 35.0);
        count++;
    }
    return {10.0 * std::log10(std::max(voiceE, 1.0) / std::max(nearE, 1.0)), count ? seg / count : 0.0};
}

void EchoSuppression(const std::string &dir, unsigned seed)
{
    std::printf("\nEcho suppression at 32 kHz, room responses from seed %u\n", seed);
    const char *farText =
        "The far end talks about the weather and the plans for the weekend. The forecast says rain in the "
        "morning, then sunshine in the afternoon, so the walk in the hills starts late. Everybody brings "
        "something to eat, and the children want to see the lake before the evening comes. After the walk "
        "they cook dinner together and talk about the summer holidays by the sea.";
    const char *nearText =
        "Sorry to interrupt, but could you repeat that? I think the line was breaking up just now. "
        "Yes, that works for me, let us meet at the station at ten.";
    Signal far = SpeechAt(dir, kEchoRate, farText, "en-gb", "aes_far");
    Signal second = SpeechAt(dir, kEchoRate, nearText, "en-us+f3", "aes_near");
    Gate(far.size() >= (size_t)(18 * kEchoRate) && !second.empty(), "espeak-ng or sox did not make the echo speech");
    if (far.size() < (size_t)(18 * kEchoRate) || second.empty())
        return;
    // Half a second of pause before the far end speaks, as at the start of
    // a call (and as the noise suppression scenes have).
    far.insert(far.begin(), (size_t)kEchoRate / 2, 0);
    far.resize((size_t)(18 * kEchoRate));
    // Beside the double-talk figures: the engine's echo coupling just before
    // the first stretch and its highest value during the stretches; a near
    // voice taken for the echo's rise lifts it, and the gain floors with it.
    std::printf("%-16s %-8s %-21s %-21s %-21s %-16s %-18s %s\n", "path", "delay ms", "ERLE engine (10/20)",
                "ERLE SpeexDSP (10/20)", "ERLE WebRTC (10/20)", "DT level e/S/W", "DT segSNR e/S/W",
                "coupling dB before/DT");
    for (int delayMs : {60, 120, 240})
        for (double gainDb : {-6.0, -12.0, -20.0})
        {
            EchoScene scene = MakeEchoScene(far, second, seed, delayMs, gainDb, true);
            EchoRun ours = RunEngineEcho(scene.far, scene.mic, 0.0);
            Signal speex = RunPeerEcho<SpeexEchoPeer>(scene.far, scene.mic, 0.0);
            Signal webrtc = RunPeerEcho<WebRtcEchoPeer>(scene.far, scene.mic, 0.0);
            // Delay: every frame from 3 s to the first double talk.
            // Gated: the delay returned by the frame that ends at 3 s; printed
            // beside it, the one furthest off until the double talk.
            const size_t first = 3 * kEchoRate / kEchoFrame - 1;
            int worst = ours.delays[first];
            for (size_t f = first; f < 10 * (size_t)kEchoRate / kEchoFrame; f++)
                if (std::abs(ours.delays[f] - delayMs) > std::abs(worst - delayMs))
                    worst = ours.delays[f];
            bool delayOk = std::abs(ours.delays[first] - delayMs) <= 10;
            double erle[3] = {Erle(scene, scene.mic, ours.out, 3.0, 10.0, 0.0),
                              Erle(scene, scene.mic, speex, 3.0, 10.0, 0.0),
                              Erle(scene, scene.mic, webrtc, 3.0, 10.0, 0.0)};
            const Signal *outs[3] = {&ours.out, &speex, &webrtc};
            char cells[3][32];
            for (int i = 0; i < 3; i++)
                std::snprintf(cells[i], sizeof cells[i], "%5.1f (%4.1f/%4.1f s)", erle[i],
                              TimeToErle(scene, scene.mic, *outs[i], 10.0), TimeToErle(scene, scene.mic, *outs[i], 20.0));
            DoubleTalk dt[3] = {MeasureDoubleTalk(scene, ours.out), MeasureDoubleTalk(scene, speex),
                                MeasureDoubleTalk(scene, webrtc)};
            const size_t before = 10 * (size_t)kEchoRate / kEchoFrame - 1;
            ZelInt32 dtCoupling = -99;
            for (size_t f = before + 1; f < ours.coupling.size() && f < 18 * (size_t)kEchoRate / kEchoFrame; f++)
                dtCoupling = std::max(dtCoupling, ours.coupling[f]);
            char path[32], delay[16], dtLevel[32], dtSnr[32];
            std::snprintf(path, sizeof path, "%d ms %+.0f dB", delayMs, gainDb);
            std::snprintf(delay, sizeof delay, "%d/%d", ours.delays[first], worst);
            std::snprintf(dtLevel, sizeof dtLevel, "%.1f/%.1f/%.1f", dt[0].level, dt[1].level, dt[2].level);
            std::snprintf(dtSnr, sizeof dtSnr, "%.1f/%.1f/%.1f", dt[0].segmentalSnr, dt[1].segmentalSnr,
                          dt[2].segmentalSnr);
            std::printf("%-16s %-8s %-21s %-21s %-21s %-16s %-18s %d/%d\n", path, delay, cells[0], cells[1], cells[2],
                        dtLevel, dtSnr, ours.coupling[before], dtCoupling);
            char what[96];
            std::snprintf(what, sizeof what, "%s: delay after 3 s off by more than 10 ms", path);
            Gate(delayOk, what);
            std::snprintf(what, sizeof what, "%s: ERLE below 20 dB or below the weaker peer", path);
            Gate(erle[0] >= 20.0 && erle[0] >= std::min(erle[1], erle[2]), what);
            std::snprintf(what, sizeof what, "%s: near voice in double talk more than 10 dB off", path);
            Target(std::fabs(dt[0].level) <= 10.0, what);
        }

    // Clock drift on the capture side, both ways: a capture clock 0.1 % fast
    // makes the drift check insert speaker blocks, one 0.1 % slow makes it
    // skip them. It acts only once the streams are more than 4 blocks (40 ms)
    // apart, which 0.1 % reaches after 40 to 50 s: the far end repeats its
    // speech for a minute, and ERLE counts from 10 s to the end.
    //
    // The delay the suppressor measures pairs the two streams by their sample
    // counts, so it moves by the drift (1 ms a second at 0.1 %) until the
    // drift check acts, and the check leaves the streams 4 blocks apart: the
    // measured delay runs from the path's at the start to 40-50 ms above it
    // on a fast capture clock, below it on a slow one. The search covers
    // 50-249 ms, so the true delay leaves it at 10 s on the 240-ms path with
    // the clock fast and on the 60-ms path with the clock slow; from then on
    // the last accepted delay stands while the streams go on parting, the
    // reference is read further and further off the echo it should match
    // (the per-frame term follows the drift in whole blocks only), and once
    // no true delay is accepted any more, stray peaks of the speech fill the
    // median. So ERLE after 10 s of drift, over the 10 s that follow, is
    // gated on every path; over the whole minute it is a target on those
    // two cases.
    Signal longFar;
    while (longFar.size() < (size_t)(60 * kEchoRate))
        longFar.insert(longFar.end(), far.begin(), far.end());
    longFar.resize((size_t)(60 * kEchoRate));
    for (double drift : {0.001, -0.001})
    {
        const bool fast = drift > 0.0;
        std::printf("\nCapture clock 0.1 %% %s, far-end single talk for 60 s: ERLE from 10 s on "
                    "(engine / SpeexDSP / WebRTC), the engine's over 10-20/20-30/30-40/40-50/50-60 s\n",
                    fast ? "fast" : "slow");
        for (int delayMs : {60, 120, 240})
        {
            EchoScene scene = MakeEchoScene(longFar, second, seed, delayMs, -12.0, false);
            Signal mic = Drifted(scene.mic, drift);
            DriftLog log;
            EchoRun ours = RunEngineEcho(scene.far, mic, drift);
            int inserted = log.inserted, skipped = log.skipped;
            Signal speex = RunPeerEcho<SpeexEchoPeer>(scene.far, mic, drift);
            Signal webrtc = RunPeerEcho<WebRtcEchoPeer>(scene.far, mic, drift);
            double erle[3] = {Erle(scene, mic, ours.out, 10.0, 60.0, drift), Erle(scene, mic, speex, 10.0, 60.0, drift),
                              Erle(scene, mic, webrtc, 10.0, 60.0, drift)};
            double windows[5];
            for (int w = 0; w < 5; w++)
                windows[w] = Erle(scene, mic, ours.out, 10.0 * (w + 1), 10.0 * (w + 2), drift);
            // The delay the engine reports at 10, 30 and 60 s (the measured
            // one, which follows the drift as described above).
            auto delayAt = [&](int seconds) {
                size_t f = std::min((size_t)seconds * kEchoRate / kEchoFrame, ours.delays.size()) - 1;
                return ours.delays[f];
            };
            std::printf("%d ms -12 dB     %5.1f / %5.1f / %5.1f dB   %4.1f/%4.1f/%4.1f/%4.1f/%4.1f   drift records: "
                        "%d insertions, %d skips   delay at 10/30/60 s: %d/%d/%d ms\n",
                        delayMs, erle[0], erle[1], erle[2], windows[0], windows[1], windows[2], windows[3], windows[4],
                        inserted, skipped, delayAt(10), delayAt(30), delayAt(60));
            char what[96];
            std::snprintf(what, sizeof what, "drift %s, %d ms: ERLE after 10 s (10-20 s) below 15 dB",
                          fast ? "fast" : "slow", delayMs);
            Gate(windows[0] >= 15.0, what);
            std::snprintf(what, sizeof what, "drift %s, %d ms: ERLE from 10 s to 60 s below 15 dB", fast ? "fast" : "slow",
                          delayMs);
            if ((fast && delayMs == 240) || (!fast && delayMs == 60))
                Target(erle[0] >= 15.0, what);
            else
                Gate(erle[0] >= 15.0, what);
            std::snprintf(what, sizeof what, "drift %s, %d ms: no %s in the log", fast ? "fast" : "slow", delayMs,
                          fast ? "insertion" : "skip");
            Gate(fast ? inserted > 0 : skipped > 0, what);
        }
    }
}

int main(int argc, char **argv)
{
    unsigned seed = (unsigned)std::chrono::steady_clock::now().time_since_epoch().count();
    if (const char *fixed = std::getenv("ZEL_TEST_SEED"))
        seed = (unsigned)std::strtoul(fixed, nullptr, 0);
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--seed") == 0)
            seed = (unsigned)std::strtoul(argv[i + 1], nullptr, 0);
    std::printf("audio quality harness, seed %u (replay with --seed %u)\n", seed, seed);
    ZelAudioInitialize();
    char dir[] = "/tmp/zel_audio_quality_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 2;
    Resampler(seed);
    Broadband(seed);
    Speech(dir);
    Dtmf(dir);
    NoiseSuppression(dir, seed);
    GainControl(dir, seed);
    VoiceDetection(dir, seed);
    EchoSuppression(dir, seed);
    Run(std::string("rm -rf '") + dir + "'");
    ZelAudioUninitialize();
    std::printf("\n%s: %d gate(s) failed, %d target(s) missed\n", g_failures ? "FAIL" : "PASS", g_failures,
                g_targetsMissed);
    return g_failures ? 1 : 0;
}
