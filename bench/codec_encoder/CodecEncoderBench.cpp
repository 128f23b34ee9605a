// The encoder against libx264 (presets veryfast and medium, no B pictures,
// zero latency, 1200-byte slices, VBV at the rate) and libopenh264's encoder
// (bit-rate mode, 1200-byte slices, no skipped pictures; with its default
// CAVLC and, as a fair peer to our CABAC streams, with CABAC), all in this
// process, on two 720p clips made by ffmpeg (its test pattern, and the
// pattern with sensor-like noise as a camera would give), one IDR picture
// each, at four rates, on 1 and 4 threads. Ours runs with graceful
// degradation off, so that it too codes every picture. For each clip, rate
// and thread count every encoder codes the whole clip once untimed, then
// again in interleaved passes (see codecbench::CodeInterleaved, 3 each
// unless --passes=N says otherwise), each pass timed alone; a row's time is
// the median of its passes. Each pass gives the stream as one buffer and
// nothing more: the input is the clip's I420 planes as they are for every
// encoder, and decoding and quality come after. The first pass's stream is
// decoded by ffmpeg and compared with the input for PSNR-Y and SSIM. The
// table gives frames per second, PSNR-Y, SSIM, the rate's error against the
// target, the median processor time (every thread) and the passes' spread;
// the ratio lines give our median time against each peer's and the BD-rate
// against libopenh264 (Bjøntegaard, cubic fit of log rate over PSNR-Y, over
// the four rates).
//
// Ours runs twice: with the configuration's defaults (the figures the goals
// are measured on), and beside it ("ours_tuned") with four settings a caller
// can choose that the defaults leave as they are, so that the table shows
// how much of the gap they carry: the first picture's QP (default 40, so a
// 720p IDR picture at these rates is coded at 40 or 44 and a clip of 30
// pictures spends the rest recovering), the deblocking offsets by slice QP
// (subjective improvement 2, which smooths the picture at the cost of
// PSNR), the coefficient elimination of inter macroblocks (off by default on
// temporal layers 0 and 1) and constrained intra prediction (on by default,
// off where the operating mode sets up a single layer).
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>


#include <algorithm>
#include <cmath>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EncoderBenchSupport.h"
#include "ThreeLayerRows.h"
#include "X264Peer.h"
#include "ZelAllocator.h"
#include "ZelH264EncCfg.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderModule.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kWidth = 1280, kHeight = 720, kFrames = 30, kFps = 30;
constexpr int kRates[4] = {600, 1000, 1600, 2500};  // kbps
constexpr size_t kFrameBytes = (size_t)kWidth * kHeight * 3 / 2;

std::string g_dir;
Bytes g_clips[2];  // pattern, camera-like
const char *const kClipNames[2] = {"pattern", "camera"};

using codecbench::ReadAll;
using codecbench::Run;
using codecbench::WriteAll;

// --- The three encoders: each codes the clip into one Annex B stream.

struct OurOutput
{
    std::vector<std::deque<Bytes>> perThread;  // a slice's block stays put while later ones come
};

ZelBool OurBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit, void *userData)
{
    return codecbench::GiveSliceBuffer(static_cast<OurOutput *>(userData)->perThread[thread], buffer, sizeLimit);
}

// The settings of the second run of ours: see the head of the file.
constexpr ZelUint32 kTunedInitialQp = 30;

Bytes EncodeOurs(const Bytes &clip, int kbps, int threads, bool tuned)
{
    ZelH264EncCfg cfg;
    ZelH264EncCfgConstructDefault(&cfg);
    cfg.maxNumThreads = (ZelUint32)threads;
    cfg.width = kWidth;
    cfg.height = kHeight;
    cfg.annexB = 1;
    // Every input picture is coded, as the peers are set to do: graceful
    // degradation (on by default) would drop pictures at the lower rates,
    // and a clip compared picture by picture must keep all of them.
    ZelH264EncCfgSetGdEnabled(&cfg, 0);
    if (tuned)
        cfg.constrainedIntraPredMode = 2;
    ZelH264EncSLyrCfg layer;
    ZelH264EncSLyrCfgConstructDefault(&layer);
    layer.temporalMode = 0;
    layer.qLyr[0].entropyMode = 1;
    layer.qLyr[0].rc.rcMethod = 1;
    layer.qLyr[0].rc.minQp = 10;
    layer.qLyr[0].rc.maxQp = 51;
    if (tuned)
    {
        layer.qLyr[0].rc.initialQp = kTunedInitialQp;
        layer.qLyr[0].deblockOffsetOn = 0;
        for (ZelH264EncTLyrCfg &t : layer.tLyr)
            t.me.optC = 1;
    }
    auto encoder = std::make_unique<ZelH264Encoder>();
    if (ZelH264EncoderConstruct(encoder.get(), ZelAllocatorGetDefault(), &cfg, &layer, nullptr) == nullptr)
        return {};
    ZelH264EncoderSetTargetBitRate(encoder.get(), (ZelUint32)kbps);
    ZelH264EncoderSetFrameRate(encoder.get(), kFps);
    Bytes stream;
    const ZelInt32 pitches[3] = {kWidth, kWidth / 2, kWidth / 2};
    for (int n = 0; n < kFrames; n++)
    {
        const unsigned char *f = clip.data() + (size_t)n * kFrameBytes;
        const ZelUint8 *planes[3] = {f, f + kWidth * kHeight, f + kWidth * kHeight * 5 / 4};
        OurOutput out;
        out.perThread.resize(ZelH264EncoderGetNumCodecThreads(encoder.get()));
        if (ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, kWidth, kHeight, OurBuffer,
                                      codecbench::KeepSliceLength, &out, nullptr) != 0)
            break;
        for (const auto &list : out.perThread)
            for (const Bytes &unit : list)
                stream.insert(stream.end(), unit.begin(), unit.end());
    }
    ZelH264EncoderDestruct(encoder.get());
    return stream;
}

Bytes EncodeOpenh264(const Bytes &clip, int kbps, int threads, bool cabac)
{
    return codecbench::EncodeWithOpenh264(clip, kWidth, kHeight, kFrames, kFps, [&](SEncParamExt *p) {
        SEncParamExt &param = *p;
        param.iUsageType = CAMERA_VIDEO_REAL_TIME;
        param.fMaxFrameRate = kFps;
        param.iPicWidth = kWidth;
        param.iPicHeight = kHeight;
        param.iTargetBitrate = kbps * 1000;
        param.iMaxBitrate = kbps * 1000;
        param.iRCMode = RC_BITRATE_MODE;
        param.bEnableFrameSkip = false;
        param.uiIntraPeriod = 0;
        param.iMultipleThreadIdc = (unsigned short)threads;
        param.iSpatialLayerNum = 1;
        param.iTemporalLayerNum = 1;
        param.uiMaxNalSize = 1200;
        param.iEntropyCodingModeFlag = cabac ? 1 : 0;
        SSpatialLayerConfig &s = param.sSpatialLayers[0];
        if (cabac)
            s.uiProfileIdc = PRO_MAIN;
        s.iVideoWidth = kWidth;
        s.iVideoHeight = kHeight;
        s.fFrameRate = kFps;
        s.iSpatialBitrate = kbps * 1000;
        s.iMaxSpatialBitrate = kbps * 1000;
        s.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
        s.sSliceArgument.uiSliceSizeConstraint = 1200;
    });
}

// --- Runs, results and the quality of each stream.

struct Result
{
    size_t bytes = 0;
    double psnr = 0, ssim = 0;
};
std::map<std::string, Result> g_results;  // by benchmark name

// PSNR-Y and SSIM of the stream's ffmpeg decode against the clip, picture
// by picture (the streams' own timing is ignored). A stream that decodes to
// fewer or more pictures than the clip has no such pairing: it gets no
// figures (0) and a line on stderr.
void Measure(const std::string &name, const Bytes &stream, int clip)
{
    Result &r = g_results[name];
    r.bytes = stream.size();
    const std::string in = g_dir + "/measure.264";
    WriteAll(in, stream);
    std::string count;
    Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" + in +
            "'",
        &count);
    if (std::atoi(count.c_str()) != kFrames)
    {
        std::fprintf(stderr, "%s: the stream decodes to %d pictures, not %d; no PSNR-Y or SSIM\n", name.c_str(),
                     std::atoi(count.c_str()), kFrames);
        return;
    }
    codecbench::MeasureQuality("-i '" + in + "'", g_dir + "/" + kClipNames[clip] + ".yuv", kWidth, kHeight, &r.psnr,
                               &r.ssim);
}

enum Peer { kOurs, kOursTuned, kX264VeryFast, kX264Medium, kOpenh264, kOpenh264Cabac };
constexpr int kPeers = 6;
const char *const kPeerNames[kPeers] = {"ours", "ours_tuned", "x264_veryfast", "x264_medium", "openh264",
                                        "openh264_cabac"};

std::string Name(Peer peer, int clip, int rate, int threads)
{
    return std::string(kPeerNames[peer]) + "/" + kClipNames[clip] + "/" + std::to_string(kRates[rate]) + "/t" +
           std::to_string(threads);
}

Bytes EncodePeer(Peer peer, int clip, int rate, int threads)
{
    const Bytes &in = g_clips[clip];
    const int kbps = kRates[rate];
    switch (peer)
    {
    case kOurs: return EncodeOurs(in, kbps, threads, false);
    case kOursTuned: return EncodeOurs(in, kbps, threads, true);
    case kX264VeryFast: return EncodeX264(in, kWidth, kHeight, kFrames, kFps, kbps, threads, "veryfast");
    case kX264Medium: return EncodeX264(in, kWidth, kHeight, kFrames, kFps, kbps, threads, "medium");
    case kOpenh264: return EncodeOpenh264(in, kbps, threads, false);
    case kOpenh264Cabac: return EncodeOpenh264(in, kbps, threads, true);
    }
    return {};
}

// Every encoder's passes over one clip at one rate and thread count, by
// peer, made when a row first asks for them.
using Group = std::vector<codecbench::SidePasses>;
std::map<std::string, Group> g_groups;  // by Name(kOurs, ...)

const Group &TimedGroup(int clip, int rate, int threads)
{
    const std::string key = Name(kOurs, clip, rate, threads);
    auto found = g_groups.find(key);
    if (found != g_groups.end())
        return found->second;
    std::vector<codecbench::Side> sides;
    for (int peer = 0; peer < kPeers; peer++)
        sides.push_back([=] { return EncodePeer((Peer)peer, clip, rate, threads); });
    return g_groups[key] = codecbench::CodeInterleaved(sides, codecbench::Passes());
}

// A row's time comes from its encoder's timed passes, its quality from the
// stream of the untimed first one.
void BM_Encode(benchmark::State &state, Peer peer, int clip)
{
    const int rate = (int)state.range(0), threads = (int)state.range(1);
    const codecbench::SidePasses &side = TimedGroup(clip, rate, threads)[peer];
    if (!codecbench::ReportPasses(state, side, kFrames))
        return;
    Measure(Name(peer, clip, rate, threads), side.stream, clip);
    const Result &r = g_results[Name(peer, clip, rate, threads)];
    state.counters["psnr_y"] = r.psnr;
    state.counters["ssim"] = r.ssim;
    const double kbps = r.bytes * 8.0 * kFps / kFrames / 1000;
    state.counters["rate_err_pct"] = (kbps - kRates[rate]) * 100.0 / kRates[rate];
}

void Register()
{
    for (int clip = 0; clip < 2; clip++)
        for (int peer = 0; peer < kPeers; peer++)
        {
            const std::string name = std::string("BM_") + kPeerNames[peer] + "_" + kClipNames[clip];
            auto *b = benchmark::RegisterBenchmark(name.c_str(), [peer, clip](benchmark::State &s) {
                BM_Encode(s, (Peer)peer, clip);
            });
            b->ArgsProduct({{0, 1, 2, 3}, {1, 4}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
        }
}

// Bjøntegaard delta rate of ours against the peer, over the four rates.
void PrintBdRate(Peer ours, Peer peer, int clip, int threads)
{
    auto figures = [&](Peer p) {
        return [=](int r) {
            const Result &f = g_results[Name(p, clip, r, threads)];
            return codecbench::RatePoint{(double)f.bytes, f.psnr};
        };
    };
    codecbench::PrintBdRate(std::string(kClipNames[clip]) + " t" + std::to_string(threads), kPeerNames[ours],
                            figures(ours), kPeerNames[peer], figures(peer));
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    codecbench::SetPassesFromArguments(argc, argv);
    char dir[] = "/tmp/codecencbenchXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    g_dir = dir;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string sources[2] = {"testsrc2=size=" + size + ":rate=30",
                                    "testsrc2=size=" + size + ":rate=30,noise=alls=6:allf=t,gblur=sigma=0.6"};
    for (int c = 0; c < 2; c++)
    {
        const std::string path = g_dir + "/" + kClipNames[c] + ".yuv";
        if (!Run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i '" + sources[c] + "' -frames:v " +
                 std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo '" + path + "'"))
        {
            std::fprintf(stderr, "could not make the clips\n");
            return 1;
        }
        g_clips[c] = ReadAll(path);
        if (g_clips[c].size() != kFrameBytes * kFrames)
            return 1;
    }
    if (!ZelH264EncoderInitialize())
        return 1;
    Register();
    if (!RegisterThreeLayerRows({g_dir, g_clips, kClipNames, 2, kWidth, kHeight, kFrames, kFps}))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (int clip = 0; clip < 2; clip++)
        for (int threads : {1, 4})
            for (int rate = 0; rate < 4; rate++)
            {
                auto group = g_groups.find(Name(kOurs, clip, rate, threads));
                if (group == g_groups.end())
                    continue;
                const Group &g = group->second;
                const std::string label = std::string(kClipNames[clip]) + " " + std::to_string(kRates[rate]) +
                                          " kbps t" + std::to_string(threads);
                codecbench::PrintTimeRatio(label + " / openh264", g[kOurs], g[kOpenh264]);
                codecbench::PrintTimeRatio(label + " / openh264 cabac", g[kOurs], g[kOpenh264Cabac]);
                codecbench::PrintTimeRatio(label + " / x264 veryfast", g[kOurs], g[kX264VeryFast]);
                codecbench::PrintTimeRatio(label + " / x264 medium", g[kOurs], g[kX264Medium]);
            }
    for (int clip = 0; clip < 2; clip++)
        for (int threads : {1, 4})
        {
            PrintBdRate(kOurs, kOpenh264, clip, threads);
            PrintBdRate(kOurs, kOpenh264Cabac, clip, threads);
            PrintBdRate(kOurs, kX264VeryFast, clip, threads);
            PrintBdRate(kOursTuned, kOpenh264, clip, threads);
            PrintBdRate(kOursTuned, kOpenh264Cabac, clip, threads);
        }
    PrintThreeLayerRows();
    ZelH264EncoderUninitialize();
    std::system(("rm -rf '" + g_dir + "'").c_str());
    benchmark::Shutdown();
    return 0;
}
