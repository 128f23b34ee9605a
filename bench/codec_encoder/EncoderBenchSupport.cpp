/*
 * Supplies the encoder benchmark's shared steps: running ffmpeg through the shell, turning rate
 * and quality points into a delta rate, driving libopenh264 over a raw clip, and timing encoders
 * in turns. CodeInterleaved produces the SidePasses that ReportPasses turns into a row's counters
 * and PrintTimeRatio into a ratio line. GiveSliceBuffer and KeepSliceLength work as a pair through
 * the buffer's owner pointer. The pass count is the one piece of shared state, so the arguments
 * have to be parsed before a caller asks Passes() for it.
 */
#include "EncoderBenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "../InterleavedPasses.h"
#include "../RatioReporter.h"

namespace codecbench {

bool Run(const std::string &command, std::string *output)
{
    // popen hands over standard output only, while ffmpeg prints its figures on standard error;
    // the redirection brings both into the text.
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string text;
    char buffer[4096];
    size_t n;
    // The pipe is read to its end before pclose, since closing it on a command that is still
    // writing could kill it and change its status.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output != nullptr)
        *output = text;
    return status == 0;
}

Bytes ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

void MeasureQuality(const std::string &decoded, const std::string &reference, int width, int height, double *psnr,
                    double *ssim)
{
    std::string output;
    const std::string raw = "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(width) + "x" + std::to_string(height);
    // Renumbering the timestamps gives picture n of both inputs the time n/30, so that pictures
    // are paired by position. Each input is split because psnr and ssim both consume it.
    Run("ffmpeg -hide_banner -nostats " + decoded + " " + raw + " -i '" + reference +
            "' -lavfi '[0:v]settb=1/30,setpts=N,split[a0][a1];[1:v]settb=1/30,setpts=N,split[b0][b1];[a0][b0]psnr;[a1][b1]ssim' -f null -",
        &output);
    // Both labels are seven characters long, so adding 7 lands on the number, and atof stops at
    // the first character after it.
    const size_t y = output.find("PSNR y:");
    if (y != std::string::npos)
        *psnr = std::atof(output.c_str() + y + 7);
    const size_t all = output.find("SSIM Y:");
    if (all != std::string::npos)
        *ssim = std::atof(output.c_str() + all + 7);
}

namespace {

// Finds c with c[0] + c[1]x + c[2]x² + c[3]x³ passing through the four points, by Gauss-Jordan
// elimination on the 4x5 augmented matrix. c is written only on success.
bool Cubic(const double x[4], const double y[4], double c[4])
{
    double a[4][5];
    for (int i = 0; i < 4; i++)
    {
        for (int j = 0; j < 4; j++)
            a[i][j] = std::pow(x[i], j);
        a[i][4] = y[i];
    }
    for (int col = 0; col < 4; col++)
    {
        // The columns range from 1 to x cubed, 64000 at 40 dB, so the largest remaining entry is
        // taken as pivot to keep rounding errors small.
        int pivot = col;
        for (int r = col + 1; r < 4; r++)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        // Two points with the same x make two equal rows, which cancel to about zero here: no
        // single cubic fits them.
        if (std::fabs(a[pivot][col]) < 1e-12)
            return false;
        for (int j = 0; j < 5; j++)
            std::swap(a[col][j], a[pivot][j]);
        // Rows above the pivot are cleared as well as those below, which leaves a diagonal matrix
        // and needs no back substitution.
        for (int r = 0; r < 4; r++)
            if (r != col)
            {
                const double f = a[r][col] / a[col][col];
                for (int j = 0; j < 5; j++)
                    a[r][j] -= f * a[col][j];
            }
    }
    for (int i = 0; i < 4; i++)
        c[i] = a[i][4] / a[i][i];
    return true;
}

double Integral(const double c[4], double lo, double hi)
{
    auto f = [&](double x) { return c[0] * x + c[1] * x * x / 2 + c[2] * x * x * x / 3 + c[3] * x * x * x * x / 4; };
    return f(hi) - f(lo);
}

}  // namespace

bool BdRatePercent(const RatePoint a[4], const RatePoint b[4], double *percent)
{
    double psnrA[4], rateA[4], psnrB[4], rateB[4];
    for (int r = 0; r < 4; r++)
    {
        // The logarithm needs a positive size, and a point left at its zero defaults, such as a
        // row that never ran, must not enter the fit.
        if (a[r].bytes <= 0 || b[r].bytes <= 0 || a[r].psnr <= 0 || b[r].psnr <= 0)
            return false;
        psnrA[r] = a[r].psnr;
        rateA[r] = std::log10(a[r].bytes);
        psnrB[r] = b[r].psnr;
        rateB[r] = std::log10(b[r].bytes);
    }
    double ca[4], cb[4];
    if (!Cubic(psnrA, rateA, ca) || !Cubic(psnrB, rateB, cb))
        return false;
    // Only the shared range is integrated, because outside its own points a cubic is
    // extrapolation. With A over 34 to 42 dB and B over 35 to 43, this gives 35 to 42.
    const double lo = std::max(*std::min_element(psnrA, psnrA + 4), *std::min_element(psnrB, psnrB + 4));
    const double hi = std::min(*std::max_element(psnrA, psnrA + 4), *std::max_element(psnrB, psnrB + 4));
    if (hi <= lo)
        return false;
    // The mean gap between the curves in log10 bytes, so a power of ten turns it back into a
    // ratio: -0.0458 gives about 0.90, printed as -10 %.
    const double diff = (Integral(ca, lo, hi) - Integral(cb, lo, hi)) / (hi - lo);
    *percent = (std::pow(10.0, diff) - 1) * 100;
    return true;
}

void PrintBdRate(const std::string &label, const char *nameA, const RateFigures &a, const char *nameB,
                 const RateFigures &b, const std::string &note)
{
    RatePoint pointsA[4], pointsB[4];
    for (int r = 0; r < 4; r++)
    {
        pointsA[r] = a(r);
        pointsB[r] = b(r);
    }
    double percent = 0;
    if (BdRatePercent(pointsA, pointsB, &percent))
        std::printf("bd-rate %-40s %+.1f %% (%s against %s%s)\n", label.c_str(), percent, nameA, nameB, note.c_str());
}

Bytes EncodeWithOpenh264(const Bytes &clip, int width, int height, int frames, int fps,
                         const std::function<void(SEncParamExt *)> &configure)
{
    ISVCEncoder *encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr)
        return {};
    SEncParamExt param;
    encoder->GetDefaultParams(&param);
    // configure runs between the defaults and InitializeExt, so it needs to set only the fields
    // that differ.
    configure(&param);
    Bytes stream;
    if (encoder->InitializeExt(&param) == 0)
    {
        // I420 holds a full luma plane and two quarter-size chroma planes. At 1280x720 that is
        // 1382400 bytes, with the chroma planes starting at 921600 and 1152000. The clip must hold
        // this many bytes for each of the frames.
        const size_t frameBytes = (size_t)width * height * 3 / 2;
        SSourcePicture picture;
        std::memset(&picture, 0, sizeof picture);
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = width;
        picture.iPicHeight = height;
        picture.iStride[0] = width;
        picture.iStride[1] = picture.iStride[2] = width / 2;
        for (int n = 0; n < frames; n++)
        {
            unsigned char *f = const_cast<unsigned char *>(clip.data()) + (size_t)n * frameBytes;
            picture.pData[0] = f;
            picture.pData[1] = f + width * height;
            picture.pData[2] = f + width * height * 5 / 4;
            // Milliseconds, multiplied before dividing so that rounding does not add up: 0, 33,
            // 66, 100 at 30 fps.
            picture.uiTimeStamp = (long long)n * 1000 / fps;
            SFrameBSInfo info;
            std::memset(&info, 0, sizeof info);
            if (encoder->EncodeFrame(&picture, &info) != 0)
                break;
            for (int l = 0; l < info.iLayerNum; l++)
            {
                const SLayerBSInfo &layer = info.sLayerInfo[l];
                // The layer gives a length per unit but no total; its units lie back to back in
                // pBsBuf, so the sum is the size to copy.
                int bytes = 0;
                for (int k = 0; k < layer.iNalCount; k++)
                    bytes += layer.pNalLengthInByte[k];
                stream.insert(stream.end(), layer.pBsBuf, layer.pBsBuf + bytes);
            }
        }
        encoder->Uninitialize();
    }
    WelsDestroySVCEncoder(encoder);
    return stream;
}

namespace {

int g_passes = 3;

}  // namespace

std::vector<SidePasses> CodeInterleaved(const std::vector<Side> &sides, int rounds)
{
    const size_t n = sides.size();
    std::vector<SidePasses> out(n);
    for (size_t s = 0; s < n; s++)
        out[s].stream = sides[s]();
    // A side that failed its untimed pass is passed over, and one that fails
    // a timed pass keeps no times.
    std::vector<bool> failed(n);
    for (size_t s = 0; s < n; s++)
        failed[s] = out[s].stream.empty();
    std::vector<PassTimes> times;
    TimeInterleavedPasses(n, rounds, [&](size_t s) {
        if (!failed[s] && sides[s]().empty())
            failed[s] = true;
        return true;
    }, &times);
    for (size_t s = 0; s < n; s++)
    {
        // A side that failed only in a timed pass still has the stream of its first pass, so
        // callers have to check wallMs as well as the stream.
        if (failed[s])
            continue;
        for (double t : times[s].wall)
            out[s].wallMs.push_back(t * 1e3);
        for (double t : times[s].cpu)
            out[s].cpuMs.push_back(t * 1e3);
    }
    return out;
}

int Passes()
{
    return g_passes;
}

void SetPassesFromArguments(int argc, char **argv)
{
    // The last valid option wins; zero, negative or non-numeric counts leave the value as it was.
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--passes=", 9) == 0 && std::atoi(argv[i] + 9) > 0)
            g_passes = std::atoi(argv[i] + 9);
}

bool ReportPasses(benchmark::State &state, const SidePasses &side, int frames)
{
    const double median = Median(side.wallMs);
    // The encoding is already done, so the loop only reports the median, in seconds as manual time
    // expects.
    for (auto _ : state)
        state.SetIterationTime(median / 1000);
    if (side.stream.empty() || side.wallMs.empty())
    {
        state.SkipWithError("no stream");
        return false;
    }
    const auto [low, high] = std::minmax_element(side.wallMs.begin(), side.wallMs.end());
    state.counters["fps"] = frames * 1000.0 / median;
    state.counters["cpu_ms"] = Median(side.cpuMs);
    // Passes of 240, 250 and 265 ms give a spread of 10 %.
    state.counters["spread_pct"] = (*high - *low) * 100.0 / median;
    return true;
}

void PrintTimeRatio(const std::string &label, const SidePasses &ours, const SidePasses &peer)
{
    if (ours.wallMs.empty() || peer.wallMs.empty())
        return;
    RatioReporter::PrintRatioLine(label.c_str(), Median(ours.wallMs), Median(peer.wallMs));
    auto range = [](const std::vector<double> &ms) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f ms (%.0f-%.0f)", Median(ms), *std::min_element(ms.begin(), ms.end()),
                      *std::max_element(ms.begin(), ms.end()));
        return std::string(text);
    };
    const double peerCpu = Median(peer.cpuMs);
    std::printf("      %zu passes each: engine %s, peer %s; processor time %.2f\n", ours.wallMs.size(),
                range(ours.wallMs).c_str(), range(peer.wallMs).c_str(), peerCpu > 0 ? Median(ours.cpuMs) / peerCpu : 0.0);
}

ZelBool GiveSliceBuffer(std::deque<Bytes> &slices, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit)
{
    // A deque keeps its elements in place when it grows at the end, so the owner pointers of
    // earlier slices stay valid; a vector would move them. No lock is taken, so threads encoding
    // at once each need a list of their own.
    slices.emplace_back(8 * 1024);
    buffer->data = slices.back().data();
    buffer->room = (ZelUint32)slices.back().size();
    buffer->owner = &slices.back();
    *sizeLimit = 1200;
    return ZEL_TRUE;
}

void KeepSliceLength(ZelUint32, ZelH264EncOutputBuffer *buffer, void *)
{
    // Cuts the block to the bytes written, so that the list can be joined into a stream without
    // padding.
    static_cast<Bytes *>(buffer->owner)->resize(buffer->length);
}

}  // namespace codecbench
