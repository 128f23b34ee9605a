// Three dyadic spatial layers (320x180, 640x360 and 1280x720 of the 720p
// clips), ours against libopenh264's encoder, at the same rates of the whole
// stream, on 1 and 4 threads, every layer in 1200-byte slices. The rates are
// higher than the single-layer rows': below about 1600 kbps libopenh264's
// top layer stays at the size of its IDR picture and the rest of the
// one-second clip (some 1100 kbps whatever the target), so that its top
// layer's PSNR-Y hardly moves and the fit over PSNR-Y has no range.
//
// Ours is set up the way the encoder plug-in sets up three layers: the
// operating mode the plug-in's pacing asks for three layers at a rate that
// is not low (high complexity, rate and scalability: four-picture temporal
// hierarchy, CAVLC base and CABAC upper layers, the 8x8 transform on the
// top layer, constrained intra prediction), the default rate split of 1:2:4
// over the layers, and every upper layer predicting from the one below it.
// As in the single-layer rows, graceful degradation is off (every picture
// is coded) and the QP range is 10 to 51. libopenh264 gets the same three
// layers, the same split, a temporal hierarchy of three levels (the same
// four-picture structure), prefix units, and its default CAVLC or, as in
// the single-layer rows, CABAC.
//
// "ours_tuned" takes those of the single-layer rows' tuned settings that
// are a layer's own, on every layer: the first picture's QP, no deblocking
// offsets by slice QP and coefficient elimination on every temporal layer.
// Constrained intra prediction stays as the mode sets it: the upper layers
// predict intra texture from the layers below.
//
// Our stream is decoded by the engine's decoder, every layer; libopenh264's
// top layer by libopenh264's decoder (which reads no inter-layer prediction
// of ours), its base layer and, as a check of the top, its whole stream by
// the engine's decoder too. The top layer is compared with the clip for
// PSNR-Y and SSIM, the base layer for PSNR-Y with ffmpeg's area-averaged
// 320x180 of the clip. That figure counts each encoder's own downsampling
// as much as its coding: ours pre-filters and keeps every other sample, and
// its base layer stays near 34.5 dB of the area average on these clips
// however high the rate. The BD-rate is the whole stream's rate against
// the top layer's PSNR-Y.
#include "ThreeLayerRows.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EncoderBenchSupport.h"
#include "ZelAllocator.h"
#include "ZelH264AnnexB.h"
#include "ZelH264DecoderKernels.h"
#include "ZelH264EncBitRate.h"
#include "ZelH264EncCfg.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264Encoder.h"
#include "ZelH264Error.h"
#include "ZelH264Openh264Picture.h"
#include "ZelH264SvcDecoderBox.h"

namespace {

using codecbench::Bytes;

constexpr int kLayers = 3;
// The single-layer rows' tuned first-picture QP.
constexpr ZelUint32 kTunedInitialQp = 30;

EncoderBenchClips g_in;
// kbps of the whole stream.
constexpr int kRates[4] = {1600, 2500, 4000, 6000};

enum Peer { kOurs, kOursTuned, kOpenh264, kOpenh264Cabac };
constexpr int kPeers = 4;
const char *const kPeerNames[kPeers] = {"ours_3l", "ours_tuned_3l", "openh264_3l", "openh264_cabac_3l"};

size_t FrameBytes()
{
    return (size_t)g_in.width * g_in.height * 3 / 2;
}

// Layer d's size: each layer half the one above it, rounded down to even.
int LayerSize(int full, int d)
{
    for (int s = kLayers - 1; s > d; s--)
        full = (full / 2) & ~1;
    return full;
}

// --- Ours.

struct OurSetup
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layers[kLayers];
};

bool MakeOurSetup(int threads, bool tuned, OurSetup *s)
{
    ZelH264EncCfgConstructDefault(&s->cfg);
    s->cfg.maxNumThreads = (ZelUint32)threads;
    s->cfg.width = (ZelUint32)g_in.width;
    s->cfg.height = (ZelUint32)g_in.height;
    s->cfg.annexB = 1;
    for (ZelH264EncSLyrCfg &l : s->layers)
        ZelH264EncSLyrCfgConstructDefault(&l);
    const ZelH264OperatingMode mode = {ZEL_H264_LEVEL_HIGH, ZEL_H264_LEVEL_HIGH, ZEL_H264_LEVEL_HIGH};
    if (!ZelH264EncCfgSetOperatingMode(&s->cfg, s->layers, kLayers, &mode) ||
        ZelH264OperatingModeNumSpatialLayers(&mode) != kLayers)
        return false;
    ZelH264EncCfgSetGdEnabled(&s->cfg, 0);
    for (ZelH264EncSLyrCfg &l : s->layers)
    {
        l.qLyr[0].rc.minQp = 10;
        l.qLyr[0].rc.maxQp = 51;
        if (tuned)
        {
            l.qLyr[0].rc.initialQp = kTunedInitialQp;
            l.qLyr[0].deblockOffsetOn = 0;
            for (ZelH264EncTLyrCfg &t : l.tLyr)
                t.me.optC = 1;
        }
    }
    return true;
}

// The kbps of each layer, lowest first, as our encoder splits kbps.
std::vector<ZelUint32> LayerRates(int kbps)
{
    OurSetup s;
    std::vector<ZelUint32> rates(kLayers);
    if (!MakeOurSetup(1, false, &s))
        return rates;
    ZelUint32 widths[kLayers], heights[kLayers];
    for (int d = 0; d < kLayers; d++)
    {
        widths[d] = (ZelUint32)LayerSize(g_in.width, d);
        heights[d] = (ZelUint32)LayerSize(g_in.height, d);
    }
    ZelH264EncoderCalculateBitrate_(s.layers, widths, heights, kLayers, (ZelUint32)kbps, (ZelUint32)g_in.fps,
                                    s.cfg.gd.frameRatePreferenceHigh != 0, rates.data());
    return rates;
}

struct LayeredOutput
{
    ZelH264Encoder *encoder;
    std::vector<std::vector<std::deque<Bytes>>> units;  // [layer][codec thread], in order
};

ZelBool LayeredBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit, void *userData)
{
    auto *out = static_cast<LayeredOutput *>(userData);
    ZelUint32 layer = ZelH264EncoderGetSliceLayer(out->encoder, thread);
    if (layer >= (ZelUint32)kLayers)
        layer = kLayers - 1;
    return codecbench::GiveSliceBuffer(out->units[layer][thread], buffer, sizeLimit);
}

// The NAL unit type of an Annex B unit that starts with its start code.
int UnitType(const Bytes &unit)
{
    size_t i = 0;
    while (i < unit.size() && unit[i] == 0)
        i++;
    return i + 1 < unit.size() ? unit[i + 1] & 31 : -1;
}

Bytes EncodeOurs(const Bytes &clip, int kbps, int threads, bool tuned)
{
    OurSetup s;
    if (!MakeOurSetup(threads, tuned, &s))
        return {};
    const ZelH264EncSLyrCfg *list[kLayers + 1] = {&s.layers[0], &s.layers[1], &s.layers[2], nullptr};
    auto encoder = std::make_unique<ZelH264Encoder>();
    ZelUint32 status = 0;
    if (ZelH264EncoderConstructLayers(encoder.get(), ZelAllocatorGetDefault(), &s.cfg, list, &status) == nullptr)
    {
        std::fprintf(stderr, "three layers: our encoder refused the set-up (%s)\n", ZelH264ErrorGetName(status));
        return {};
    }
    ZelH264EncoderSetInterLayerPrediction(encoder.get(), ZEL_TRUE);
    ZelH264EncoderSetTargetBitRate(encoder.get(), (ZelUint32)kbps);
    ZelH264EncoderSetFrameRate(encoder.get(), (ZelUint32)g_in.fps);
    const int w = g_in.width, h = g_in.height;
    const ZelInt32 pitches[3] = {w, w / 2, w / 2};
    Bytes stream;
    for (int n = 0; n < g_in.frames; n++)
    {
        const unsigned char *f = clip.data() + (size_t)n * FrameBytes();
        const ZelUint8 *planes[3] = {f, f + w * h, f + w * h * 5 / 4};
        LayeredOutput out;
        out.encoder = encoder.get();
        out.units.assign(kLayers, std::vector<std::deque<Bytes>>(ZelH264EncoderGetNumCodecThreads(encoder.get())));
        if (ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, (ZelUint32)w, (ZelUint32)h, LayeredBuffer,
                                      codecbench::KeepSliceLength, &out, nullptr) != 0)
            break;
        // Every base-layer slice goes behind a prefix unit, as a scalable
        // stream's base layer must.
        ZelUint8 prefixUnit[32];
        ZelH264EncOutputBuffer prefix = {prefixUnit, sizeof prefixUnit, 0, nullptr};
        if (ZelH264EncoderWritePrefixNal(encoder.get(), &prefix) != 0)
            prefix.length = 0;
        for (const auto &perLayer : out.units)
            for (const auto &units : perLayer)
                for (const Bytes &unit : units)
                {
                    const int type = UnitType(unit);
                    if (type == 1 || type == 5)
                        stream.insert(stream.end(), prefixUnit, prefixUnit + prefix.length);
                    stream.insert(stream.end(), unit.begin(), unit.end());
                }
    }
    ZelH264EncoderDestruct(encoder.get());
    return stream;
}

// --- libopenh264.

// rates: each layer's kbps, lowest first.
Bytes EncodeOpenh264(const Bytes &clip, int kbps, const std::vector<ZelUint32> &rates, int threads, bool cabac)
{
    return codecbench::EncodeWithOpenh264(clip, g_in.width, g_in.height, g_in.frames, g_in.fps, [&](SEncParamExt *p) {
        p->iUsageType = CAMERA_VIDEO_REAL_TIME;
        p->fMaxFrameRate = (float)g_in.fps;
        p->iPicWidth = g_in.width;
        p->iPicHeight = g_in.height;
        p->iTargetBitrate = kbps * 1000;
        p->iMaxBitrate = kbps * 1000;
        p->iRCMode = RC_BITRATE_MODE;
        p->bEnableFrameSkip = false;
        p->uiIntraPeriod = 0;
        p->iMultipleThreadIdc = (unsigned short)threads;
        p->iSpatialLayerNum = kLayers;
        p->iTemporalLayerNum = 3;
        p->bPrefixNalAddingCtrl = true;
        p->uiMaxNalSize = 1200;
        p->iEntropyCodingModeFlag = cabac ? 1 : 0;
        for (int d = 0; d < kLayers; d++)
        {
            SSpatialLayerConfig &s = p->sSpatialLayers[d];
            if (d == 0)
                s.uiProfileIdc = cabac ? PRO_MAIN : PRO_BASELINE;
            else
                s.uiProfileIdc = cabac ? PRO_SCALABLE_HIGH : PRO_SCALABLE_BASELINE;
            s.iVideoWidth = LayerSize(g_in.width, d);
            s.iVideoHeight = LayerSize(g_in.height, d);
            s.fFrameRate = (float)g_in.fps;
            s.iSpatialBitrate = (int)rates[d] * 1000;
            s.iMaxSpatialBitrate = (int)rates[d] * 1000;
            s.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
            s.sSliceArgument.uiSliceSizeConstraint = 1200;
        }
    });
}

// --- Decoding and quality.

// Every layer's pictures by the engine's decoder (all layers reconstructed),
// lowest layer first; *failures counts the units it refused.
std::vector<std::vector<Bytes>> DecodeLayers(const Bytes &stream, int *failures)
{
    std::vector<std::vector<Bytes>> pictures(kLayers);
    zelh264test::SvcDecoderBox box(kLayers);
    if (!box.made)
    {
        (*failures)++;
        return pictures;
    }
    ZelBool t0 = ZEL_TRUE;
    for (const Bytes &unit : zelh264test::SplitAnnexB(stream))
    {
        const int type = unit[0] & 31;
        if ((type == 14 || type == 20) && unit.size() > 3)
            t0 = (unit[3] >> 5) == 0;
        ZelUint32 outLayer = 0;
        if (box.Decode(unit, &outLayer, t0) != 0)
            (*failures)++;
        // A slice that completed its layer's picture (dependency_id is the
        // layer's index in both encoders' streams) answers the index plus
        // one.
        const ZelUint32 sliceLayer = type == 20 && unit.size() > 3 ? (unit[2] >> 4) & 7u : 0u;
        if ((type != 1 && type != 5 && type != 20) || outLayer != sliceLayer + 1 || sliceLayer >= (ZelUint32)kLayers)
            continue;
        ZelUint32 r = 0;
        Bytes picture = zelh264test::SvcLayerBytes(&box.decoder, outLayer - 1, &r);
        if (r == 0)
            pictures[outLayer - 1].push_back(std::move(picture));
        else if (r != ZEL_H264_ERR_NO_BASE_IMAGE)
            (*failures)++;
    }
    return pictures;
}

struct Result
{
    size_t bytes = 0;
    double psnr = 0, ssim = 0, basePsnr = 0;
};
std::map<std::string, Result> g_results;  // by benchmark name

std::string BaseReference(int clip)
{
    return g_in.dir + "/" + g_in.names[clip] + "_base.yuv";
}

// The quality of pictures (raw I420 of w x h, one after another) against
// the reference; nothing when there are not as many as the clip has.
bool Quality(const std::string &name, const std::vector<Bytes> &pictures, int w, int h, const std::string &reference,
             double *psnr, double *ssim)
{
    if ((int)pictures.size() != g_in.frames)
    {
        std::fprintf(stderr, "%s: %dx%d decodes to %zu pictures, not %d; no figures\n", name.c_str(), w, h,
                     pictures.size(), g_in.frames);
        return false;
    }
    Bytes all;
    for (const Bytes &p : pictures)
        all.insert(all.end(), p.begin(), p.end());
    const std::string path = g_in.dir + "/layers.yuv";
    codecbench::WriteAll(path, all);
    codecbench::MeasureQuality("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" + std::to_string(h) +
                                   " -i '" + path + "'",
                               reference, w, h, psnr, ssim);
    return true;
}

void Measure(const std::string &name, Peer peer, const Bytes &stream, int clip)
{
    Result &r = g_results[name];
    r.bytes = stream.size();
    int failures = 0;
    const std::vector<std::vector<Bytes>> layers = DecodeLayers(stream, &failures);
    std::vector<Bytes> top = layers[kLayers - 1];
    if (failures != 0)
        std::fprintf(stderr, "%s: the engine's decoder refused %d units\n", name.c_str(), failures);
    if (peer == kOpenh264 || peer == kOpenh264Cabac)
    {
        int refused = 0;
        top = zelh264test::DecodeOpenh264TopLayer(stream, &refused);
        if (refused != 0)
            std::fprintf(stderr, "%s: libopenh264 refused %d access units\n", name.c_str(), refused);
        if (failures == 0 && top != layers[kLayers - 1])
            std::fprintf(stderr, "%s: the engine's decoder and libopenh264 differ on the top layer\n", name.c_str());
    }
    Quality(name, top, g_in.width, g_in.height, g_in.dir + "/" + g_in.names[clip] + ".yuv", &r.psnr, &r.ssim);
    double baseSsim = 0;
    Quality(name, layers[0], LayerSize(g_in.width, 0), LayerSize(g_in.height, 0), BaseReference(clip), &r.basePsnr,
            &baseSsim);
}

std::string Name(int peer, int clip, int rate, int threads)
{
    return std::string(kPeerNames[peer]) + "/" + g_in.names[clip] + "/" + std::to_string(kRates[rate]) + "/t" +
           std::to_string(threads);
}

// Every encoder's passes over one clip at one rate and thread count, by
// peer, made when a row first asks for them. libopenh264's layer rates are
// worked out before, not in its passes.
using Group = std::vector<codecbench::SidePasses>;
std::map<std::string, Group> g_groups;  // by Name(kOurs, ...)

const Group *FindGroup(int clip, int rate, int threads)
{
    auto found = g_groups.find(Name(kOurs, clip, rate, threads));
    return found == g_groups.end() ? nullptr : &found->second;
}

const Group &TimedGroup(int clip, int rate, int threads)
{
    if (const Group *g = FindGroup(clip, rate, threads))
        return *g;
    const Bytes &in = g_in.clips[clip];
    const int kbps = kRates[rate];
    const std::vector<ZelUint32> rates = LayerRates(kbps);
    const std::vector<codecbench::Side> sides = {
        [&in, kbps, threads] { return EncodeOurs(in, kbps, threads, false); },
        [&in, kbps, threads] { return EncodeOurs(in, kbps, threads, true); },
        [&in, kbps, rates, threads] { return EncodeOpenh264(in, kbps, rates, threads, false); },
        [&in, kbps, rates, threads] { return EncodeOpenh264(in, kbps, rates, threads, true); },
    };
    return g_groups[Name(kOurs, clip, rate, threads)] = codecbench::CodeInterleaved(sides, codecbench::Passes());
}

// As the single-layer rows: the median of the timed passes, the quality of
// the untimed first pass's stream.
void BM_Layers(benchmark::State &state, Peer peer, int clip)
{
    const int rate = (int)state.range(0), threads = (int)state.range(1);
    const int kbps = kRates[rate];
    const codecbench::SidePasses &side = TimedGroup(clip, rate, threads)[peer];
    if (!codecbench::ReportPasses(state, side, g_in.frames))
        return;
    const std::string name = Name(peer, clip, rate, threads);
    Measure(name, peer, side.stream, clip);
    const Result &r = g_results[name];
    state.counters["psnr_y"] = r.psnr;
    state.counters["ssim"] = r.ssim;
    state.counters["base_psnr_y"] = r.basePsnr;
    const double streamKbps = r.bytes * 8.0 * g_in.fps / g_in.frames / 1000;
    state.counters["rate_err_pct"] = (streamKbps - kbps) * 100.0 / kbps;
}

std::string BenchmarkName(int peer, int clip)
{
    return std::string("BM_") + kPeerNames[peer] + "_" + g_in.names[clip];
}

void PrintBdRate(Peer ours, Peer peer, int clip, int threads)
{
    auto figures = [&](Peer p) {
        return [=](int r) {
            const Result &f = g_results[Name(p, clip, r, threads)];
            return codecbench::RatePoint{(double)f.bytes, f.psnr};
        };
    };
    char label[64];
    std::snprintf(label, sizeof label, "%s t%d 3 layers", g_in.names[clip], threads);
    codecbench::PrintBdRate(label, kPeerNames[ours], figures(ours), kPeerNames[peer], figures(peer),
                            "; goal <= +5 %");
}

}  // namespace

bool RegisterThreeLayerRows(const EncoderBenchClips &clips)
{
    g_in = clips;
    if (!ZelH264DecoderInitialize())
        return false;
    const std::string base = std::to_string(LayerSize(g_in.width, 0)) + ":" + std::to_string(LayerSize(g_in.height, 0));
    for (int c = 0; c < g_in.count; c++)
    {
        const std::string raw = "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(g_in.width) + "x" +
                                std::to_string(g_in.height);
        if (!codecbench::Run("ffmpeg -hide_banner -loglevel error -y " + raw + " -i '" + g_in.dir + "/" +
                             g_in.names[c] + ".yuv' -vf scale=" + base + ":flags=area -pix_fmt yuv420p -f rawvideo '" +
                             BaseReference(c) + "'"))
            return false;
    }
    for (int clip = 0; clip < g_in.count; clip++)
        for (int peer = 0; peer < kPeers; peer++)
        {
            auto *b = benchmark::RegisterBenchmark(BenchmarkName(peer, clip).c_str(), [peer, clip](benchmark::State &s) {
                BM_Layers(s, (Peer)peer, clip);
            });
            b->ArgsProduct({{0, 1, 2, 3}, {1, 4}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
        }
    return true;
}

void PrintThreeLayerRows()
{
    for (int clip = 0; clip < g_in.count; clip++)
        for (int threads : {1, 4})
        {
            const char *goal = threads == 1 ? "goal <= 1.5" : "goal <= 1.0";
            for (int rate = 0; rate < 4; rate++)
            {
                const Group *g = FindGroup(clip, rate, threads);
                if (g == nullptr)
                    continue;
                char label[128];
                std::snprintf(label, sizeof label, "%s %d kbps t%d 3 layers / openh264 (%s)", g_in.names[clip],
                              kRates[rate], threads, goal);
                codecbench::PrintTimeRatio(label, (*g)[kOurs], (*g)[kOpenh264]);
                std::snprintf(label, sizeof label, "%s %d kbps t%d 3 layers / openh264 cabac (%s)", g_in.names[clip],
                              kRates[rate], threads, goal);
                codecbench::PrintTimeRatio(label, (*g)[kOurs], (*g)[kOpenh264Cabac]);
            }
        }
    for (int clip = 0; clip < g_in.count; clip++)
        for (int threads : {1, 4})
        {
            PrintBdRate(kOurs, kOpenh264, clip, threads);
            PrintBdRate(kOurs, kOpenh264Cabac, clip, threads);
            PrintBdRate(kOursTuned, kOpenh264, clip, threads);
            PrintBdRate(kOursTuned, kOpenh264Cabac, clip, threads);
        }
}
