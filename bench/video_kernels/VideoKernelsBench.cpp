// The video kernels against libyuv and swscale: I420 copy, NV12 to I420,
// mirror, the three rotations, packed 4:2:2 to I420 and back, I420 to BGRA
// and back, both 24-bit RGB orders to I420, the 2:1 box, the bilinear scaler,
// the 4 x 4 2:1 scaler, the 4:1 and 4:3 scalers, the filtered scaler and signed YUY2
// to I420 (ours only: no peer reads it; its difference is to our plain form)
// at 640x480, 1280x720 and 1920x1080. Our plain, SSE2 and SSSE3 paths are
// forced through the dispatch mask; libyuv is held to SSE2, to SSSE3 and left
// unmasked; swscale converts NV12 and I420 to BGRA (SWS_BITEXACT). After the table the program prints
// each operation's time per frame, the ratios, and the largest byte
// difference between every path and libyuv (0 where the arithmetic is the
// same; the colour conversions and the bilinear scaler round differently).
// The block primitives run against naive loops built with -O3 -march=native;
// the plane filters, the temporal measure and blend, dithered packing and
// the half-turned YUY2 reader against our plain forms, and the temporal
// filters' and the 2:1 scaler's AVX2 forms against their SSE2 and SSSE3
// forms.
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "ZelBlockKernels.h"
#include "ZelColorKernels.h"
#include "ZelFilterKernels.h"
#include "ZelScaleKernels.h"
#include "ZelPlaneKernels.h"
#include "ZelVideoKernels.h"

// The naive loop, compiled for this machine at -O3 (NaiveBlocks.cpp).
uint32_t NaiveSad16x16(const uint8_t *a, int aPitch, const uint8_t *b, int bPitch);

namespace
{

const ZelUint32 kSse2 = ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2;
const ZelUint32 kSsse3 = kSse2 | ZEL_VIDEO_CPU_SSSE3;
const ZelUint32 kAvx2 = kSsse3 | ZEL_VIDEO_CPU_AVX2;
const int kYuvSse2 = libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2;
const int kYuvSsse3 = kYuvSse2 | libyuv::kCpuHasSSSE3;

struct Size
{
    int width, height;
};
const Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};

enum Op
{
    kCopy,
    kNv12,
    kMirror,
    kRotate90,
    kRotate180,
    kRotate270,
    kYuy2ToI420,
    kI420ToYuy2,
    kI420ToBgra,
    kBgraToI420,
    kRgb24ToI420,
    kBgr24ToI420,
    kBox,
    kBilinear,
    kHalf,
    kFiltered,
    kQuarter,
    kSignedYuy2ToI420,
    kThreeQuarters,
    kOpCount
};
const char *const kOpNames[] = {"copy",       "nv12",       "mirror",     "rotate90", "rotate180", "rotate270",
                                "yuy2toi420", "i420toyuy2", "i420tobgra", "bgratoi420", "rgb24toi420", "bgr24toi420",
                                "box2to1",    "bilinear",   "half2to1",   "filtered",   "quarter4to1", "syuy2toi420",
                                "threequarter4to3"};

int Angle(Op op)
{
    return op == kRotate90 ? 90 : op == kRotate180 ? 180 : 270;
}

// One picture in both layouts and a destination sized for any operation.
struct Frame
{
    int w, h;
    std::vector<uint8_t> i420, nv12, out, packed, bgra;
    explicit Frame(Size s)
        : w(s.width), h(s.height), i420((size_t)w * h * 3 / 2), nv12(i420.size()), out((size_t)w * h * 4),
          packed((size_t)w * h * 2), bgra((size_t)w * h * 4)
    {
        std::mt19937 fill(99);
        for (auto &b : packed)
            b = (uint8_t)fill();
        for (auto &b : bgra)
            b = (uint8_t)fill();
        std::mt19937 rng(1234);
        for (auto &b : i420)
            b = (uint8_t)rng();
        for (auto &b : nv12)
            b = (uint8_t)rng();
    }
    const uint8_t *Y() const { return i420.data(); }
    const uint8_t *U() const { return i420.data() + w * h; }
    const uint8_t *V() const { return i420.data() + w * h * 5 / 4; }
    int OutWidth(Op op) const
    {
        return op == kRotate90 || op == kRotate270 ? h
               : op == kBox || op == kHalf         ? w / 2
               : op == kQuarter                    ? w / 4
               : op == kThreeQuarters              ? w * 3 / 4
               : op == kBilinear || op == kFiltered ? w * 3 / 5
                                                    : w;
    }
    int OutHeight(Op op) const
    {
        return op == kRotate90 || op == kRotate270 ? w
               : op == kBox || op == kHalf         ? h / 2
               : op == kQuarter                    ? h / 4
               : op == kThreeQuarters              ? h * 3 / 4
               : op == kBilinear || op == kFiltered ? h * 3 / 5
                                                    : h;
    }
    uint8_t *OutY() { return out.data(); }
    uint8_t *OutU() { return out.data() + w * h; }
    uint8_t *OutV() { return out.data() + w * h * 5 / 4; }
};

void RunOurs(Frame &f, Op op)
{
    int dw = f.OutWidth(op);
    switch (op)
    {
    case kCopy:
        ZelI420Copy(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.w,
                    f.h);
        break;
    case kNv12:
        ZelNV12ToI420(f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.nv12.data(), f.nv12.data() + f.w * f.h, f.w,
                      f.w, f.h);
        break;
    case kMirror:
        ZelI420Mirror(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2,
                      f.w, f.h);
        break;
    case kYuy2ToI420:
        ZelConvertYUY2ToI420(f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.packed.data(), 2 * f.w, f.w, f.h);
        break;
    case kI420ToYuy2:
        ZelConvertI420ToYUY2(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.out.data(), 2 * f.w, f.w, f.h, 0);
        break;
    case kI420ToBgra:
        ZelConvertI420ToBgra(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.out.data(), 4 * f.w, f.w, f.h, 0);
        break;
    case kBgraToI420:
        ZelConvertBgraToI420(f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.bgra.data(), 4 * f.w, f.w, f.h);
        break;
    case kRgb24ToI420:
        ZelConvertRgb24ToI420(f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.bgra.data(), 3 * f.w, f.w, f.h);
        break;
    case kBgr24ToI420:
        ZelConvertBgr24ToI420(f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.bgra.data(), 3 * f.w, f.w, f.h);
        break;
    case kBox:
        ZelScalePlaneHalfBox(f.Y(), f.w, f.OutY(), dw, dw, f.OutHeight(op));
        break;
    case kBilinear:
        ZelI420Scale(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.w, f.h, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(),
                     dw / 2, dw, f.OutHeight(op), ZelAllocatorGetDefault());
        break;
    case kSignedYuy2ToI420:
        ZelConvertSignedYUY2ToI420(f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.packed.data(), 2 * f.w, f.w,
                                   f.h);
        break;
    case kHalf:
    case kQuarter:
    case kThreeQuarters:
        ZelI420Scale(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.w, f.h, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(),
                     dw / 2, dw, f.OutHeight(op), ZelAllocatorGetDefault());
        break;
    case kFiltered:
        ZelI420ScaleFiltered(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.w, f.h, f.OutY(), dw, f.OutU(), dw / 2,
                             f.OutV(), dw / 2, dw, f.OutHeight(op), ZelAllocatorGetDefault());
        break;
    default:
        ZelI420Rotate(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2,
                      f.w, f.h, Angle(op));
        break;
    }
}

void RunLibyuv(Frame &f, Op op)
{
    int dw = f.OutWidth(op);
    switch (op)
    {
    case kCopy:
        libyuv::I420Copy(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2,
                         f.w, f.h);
        break;
    case kNv12:
        libyuv::NV12ToI420(f.nv12.data(), f.w, f.nv12.data() + f.w * f.h, f.w, f.OutY(), dw, f.OutU(), dw / 2,
                           f.OutV(), dw / 2, f.w, f.h);
        break;
    case kMirror:
        libyuv::I420Mirror(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(),
                           dw / 2, f.w, f.h);
        break;
    case kYuy2ToI420:
        libyuv::YUY2ToI420(f.packed.data(), 2 * f.w, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.w, f.h);
        break;
    case kI420ToYuy2:
        libyuv::I420ToYUY2(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.out.data(), 2 * f.w, f.w, f.h);
        break;
    case kI420ToBgra:
        // libyuv names the byte order B, G, R, A by its 32-bit word: ARGB.
        libyuv::I420ToARGB(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.out.data(), 4 * f.w, f.w, f.h);
        break;
    case kBgraToI420:
        libyuv::ARGBToI420(f.bgra.data(), 4 * f.w, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.w, f.h);
        break;
    case kRgb24ToI420:
        // R, G, B in memory is libyuv's RAW; B, G, R its RGB24.
        libyuv::RAWToI420(f.bgra.data(), 3 * f.w, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.w, f.h);
        break;
    case kBgr24ToI420:
        libyuv::RGB24ToI420(f.bgra.data(), 3 * f.w, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.w, f.h);
        break;
    case kBox:
        libyuv::ScalePlane(f.Y(), f.w, f.w, f.h, f.OutY(), dw, dw, f.OutHeight(op), libyuv::kFilterBox);
        break;
    case kBilinear:
        libyuv::I420Scale(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.w, f.h, f.OutY(), dw, f.OutU(), dw / 2,
                          f.OutV(), dw / 2, dw, f.OutHeight(op), libyuv::kFilterBilinear);
        break;
    case kHalf:
        // At exactly 2:1 the bilinear filter runs libyuv's 2:1 box rows (four
        // taps an output), the closest operation it has to the 4 x 4 kernel;
        // HalfPeerIsBox checks it in the same run.
    case kQuarter:
    case kThreeQuarters:
        libyuv::I420Scale(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.w, f.h, f.OutY(), dw, f.OutU(), dw / 2,
                          f.OutV(), dw / 2, dw, f.OutHeight(op), libyuv::kFilterBilinear);
        break;
    case kFiltered:
        // libyuv's highest-quality filter; ours is cubic on luma.
        libyuv::I420Scale(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.w, f.h, f.OutY(), dw, f.OutU(), dw / 2,
                          f.OutV(), dw / 2, dw, f.OutHeight(op), libyuv::kFilterBox);
        break;
    default:
        libyuv::I420Rotate(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.OutY(), dw, f.OutU(), dw / 2, f.OutV(),
                           dw / 2, f.w, f.h, (libyuv::RotationMode)Angle(op));
        break;
    }
}

struct Swscale
{
    SwsContext *context;
    Op op;
    Swscale(const Frame &f, Op o) : op(o)
    {
        if (op == kI420ToBgra)
            context = sws_getContext(f.w, f.h, AV_PIX_FMT_YUV420P, f.w, f.h, AV_PIX_FMT_BGRA,
                                     SWS_BITEXACT | SWS_ACCURATE_RND | SWS_POINT, nullptr, nullptr, nullptr);
        else
            context = sws_getContext(f.w, f.h, AV_PIX_FMT_NV12, f.w, f.h, AV_PIX_FMT_YUV420P, SWS_BITEXACT | SWS_POINT,
                                     nullptr, nullptr, nullptr);
    }
    ~Swscale() { sws_freeContext(context); }
    void Run(Frame &f)
    {
        if (op == kI420ToBgra)
        {
            const uint8_t *src[4] = {f.Y(), f.U(), f.V(), nullptr};
            int srcStride[4] = {f.w, f.w / 2, f.w / 2, 0};
            uint8_t *dst[4] = {f.out.data(), nullptr, nullptr, nullptr};
            int dstStride[4] = {4 * f.w, 0, 0, 0};
            sws_scale(context, src, srcStride, 0, f.h, dst, dstStride);
            return;
        }
        const uint8_t *src[4] = {f.nv12.data(), f.nv12.data() + f.w * f.h, nullptr, nullptr};
        int srcStride[4] = {f.w, f.w, 0, 0};
        uint8_t *dst[4] = {f.OutY(), f.OutU(), f.OutV(), nullptr};
        int dstStride[4] = {f.w, f.w / 2, f.w / 2, 0};
        sws_scale(context, src, srcStride, 0, f.h, dst, dstStride);
    }
};

enum Path
{
    kZelPlain,
    kZelSse2,
    kZelSsse3,
    kYuvHeldSse2,
    kYuvHeldSsse3,
    kYuvUnmasked,
    kSwscale,
    kPathCount
};
const char *const kPathNames[] = {"zel_plain",  "zel_sse2",       "zel_ssse3", "libyuv_sse2",
                                  "libyuv_ssse3", "libyuv_unmasked", "swscale"};

void Select(Path path)
{
    switch (path)
    {
    case kZelPlain:
        ZelVideoCpuDispatchWithFeatures(0);
        break;
    case kZelSse2:
        ZelVideoCpuDispatchWithFeatures(kSse2);
        break;
    case kZelSsse3:
        ZelVideoCpuDispatchWithFeatures(kSsse3);
        break;
    case kYuvHeldSse2:
        libyuv::MaskCpuFlags(kYuvSse2);
        break;
    case kYuvHeldSsse3:
        libyuv::MaskCpuFlags(kYuvSsse3);
        break;
    default:
        libyuv::MaskCpuFlags(-1);
        break;
    }
}

void Run(Frame &f, Op op, Path path, Swscale *sws)
{
    if (path == kSwscale)
        sws->Run(f);
    else if (path <= kZelSsse3)
        RunOurs(f, op);
    else
        RunLibyuv(f, op);
}

std::string Name(Op op, Size s, Path path)
{
    return std::string(kOpNames[op]) + "/" + std::to_string(s.width) + "x" + std::to_string(s.height) + "/" +
           kPathNames[path];
}

void BM_Kernel(benchmark::State &state, Op op, Size size, Path path)
{
    Frame f(size);
    Swscale sws(f, op);
    Select(path);
    for (auto _ : state)
    {
        Run(f, op, path, &sws);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)f.i420.size());
}

bool HasPeer(Op op)
{
    return op != kSignedYuy2ToI420;
}

// Largest byte difference between a path's output and unmasked libyuv's (our
// plain form's where libyuv has no such conversion).
int LargestDifference(Op op, Size size, Path path)
{
    Frame f(size);
    Swscale sws(f, op);
    Path reference = HasPeer(op) ? kYuvUnmasked : kZelPlain;
    Select(reference);
    Run(f, op, reference, &sws);
    std::vector<uint8_t> expected = f.out;
    std::fill(f.out.begin(), f.out.end(), 0);
    Select(path);
    Run(f, op, path, &sws);
    int largest = 0;
    for (size_t i = 0; i < expected.size(); i++)
        largest = std::max(largest, std::abs((int)expected[i] - (int)f.out[i]));
    return largest;
}

// Largest difference between libyuv's output for the 4 x 4 2:1 scaler's
// operation, held to SSSE3, and each plane's 2:1 box (ours, bit-exact with
// libyuv's box): 0 when the peer is the box.
int HalfPeerDifference(Size size)
{
    Frame f(size);
    Select(kYuvHeldSsse3);
    RunLibyuv(f, kHalf);
    std::vector<uint8_t> peer = f.out;
    int dw = f.OutWidth(kHalf), dh = f.OutHeight(kHalf);
    ZelScalePlaneHalfBox_c(f.Y(), f.w, f.OutY(), dw, dw, dh);
    ZelScalePlaneHalfBox_c(f.U(), f.w / 2, f.OutU(), dw / 2, dw / 2, dh / 2);
    ZelScalePlaneHalfBox_c(f.V(), f.w / 2, f.OutV(), dw / 2, dw / 2, dh / 2);
    int largest = 0;
    for (size_t i = 0; i < peer.size(); i++)
        largest = std::max(largest, std::abs((int)peer[i] - (int)f.out[i]));
    return largest;
}

bool Applies(Op op, Path path)
{
    if (!HasPeer(op))
        return path <= kZelSsse3;
    return path != kSwscale || op == kNv12 || op == kI420ToBgra;
}

// Sum of the 16 x 16 SADs over a 1920 x 1080 frame pair, through the
// table (plain or vector) or through the naive loop.
struct MacroblockFrames
{
    std::vector<uint8_t> a, b;
    MacroblockFrames() : a(1920 * 1088), b(1920 * 1088)
    {
        std::mt19937 rng(7);
        for (size_t i = 0; i < a.size(); i++)
            a[i] = (uint8_t)rng(), b[i] = (uint8_t)rng();
    }
};

void BM_Sad16x16(benchmark::State &state, int path)
{
    MacroblockFrames f;
    ZelVideoCpuDispatchWithFeatures(path == 1 ? kSse2 : 0);
    for (auto _ : state)
    {
        uint32_t total = 0;
        for (int y = 0; y < 1088; y += 16)
            for (int x = 0; x < 1920; x += 16)
                total += path == 2 ? NaiveSad16x16(&f.a[y * 1920 + x], 1920, &f.b[y * 1920 + x], 1920)
                                   : ZelSad16x16(&f.a[y * 1920 + x], 1920, &f.b[y * 1920 + x], 1920);
        benchmark::DoNotOptimize(total);
    }
}

// The plane filters over a 1080p luma plane through the table, plain or
// SSE2: 0 the whole-plane smoothing, 1 the 5 x 5 blur at strength 6.
void BM_PlaneFilter(benchmark::State &state, int filter, bool vector)
{
    MacroblockFrames f;
    ZelVideoCpuDispatchWithFeatures(vector ? kSse2 : 0);
    for (auto _ : state)
    {
        if (filter == 0)
            ZelSmoothPlane(f.a.data(), 1920, 1920, 1080, f.b.data(), 1920, 0, 0);
        else
            ZelBlurPlane5x5(f.a.data(), 1920, 1920, 1080, f.b.data(), 1920, 0, 0, 0, 0, 0, 6);
        benchmark::DoNotOptimize(f.b.data());
        benchmark::ClobberMemory();
    }
}

// The temporal measure (0) or blend (1) over every 16 x 16 block of a 1080p
// frame pair and its chroma, through the table installed for mask.
void BM_Temporal(benchmark::State &state, int blend, ZelUint32 mask)
{
    MacroblockFrames f;
    std::vector<uint8_t> chromaA(960 * 544), chromaB(960 * 544), out(1920 * 1088), outC(960 * 544);
    for (size_t i = 0; i < chromaA.size(); i++)
        chromaA[i] = f.a[i], chromaB[i] = (uint8_t)(f.a[i] + (f.b[i] & 7));
    ZelTemporalNoiseParameters prm{};
    prm.lumaChangeLimit = 40;
    prm.chromaChangeLimit1 = prm.chromaChangeLimit2 = 10;
    prm.lumaLevelThreshold = 2000;
    prm.chromaLevelThreshold = 500;
    prm.lumaBlendThresholdSteady = prm.chromaBlendThresholdSteady = 12;
    prm.lumaBlendThresholdChanged = prm.chromaBlendThresholdChanged = 6;
    prm.lumaDifferenceSumLimit = 4000;
    prm.textureLimit = 3000;
    prm.changeThresholdSteady = 10;
    prm.changeThresholdChanged = 5;
    uint8_t scratch[256];
    ZelVideoCpuDispatchWithFeatures(mask);
    for (auto _ : state)
    {
        uint32_t bits = 0, level = 0;
        for (int y = 0; y < 1088; y += 16)
            for (int x = 0; x < 1920; x += 16)
            {
                size_t l = (size_t)y * 1920 + x, c = (size_t)y / 2 * 960 + x / 2;
                auto run = blend ? ZelTemporalNoiseBlend : ZelTemporalNoiseMeasure;
                bits += run(&prm, &f.a[l], &chromaA[c], &chromaA[c], 1920, 960, &f.b[l], &chromaB[c], &chromaB[c],
                            1920, 960, &out[l], &outC[c], &outC[c], 1920, 960, &level, 16, 235, 0, 0x80, scratch);
            }
        benchmark::DoNotOptimize(bits);
        benchmark::ClobberMemory();
    }
}

// The 2:1 scaler (the 4 x 4 kernel) over a 1080p frame's three planes,
// through the table installed for mask: the SSSE3 form, or with its inner
// steps in AVX2.
void BM_HalfScale(benchmark::State &state, ZelUint32 mask)
{
    Frame f(kSizes[2]);
    const int dw = f.w / 2, dh = f.h / 2;
    std::vector<uint8_t> out((size_t)dw * dh * 3 / 2);
    ZelVideoCpuDispatchWithFeatures(mask);
    for (auto _ : state)
    {
        ZelScalePlaneHalf(f.Y(), f.w, out.data(), dw, dw, dh, 0, 0);
        ZelScalePlaneHalf(f.U(), f.w / 2, out.data() + (size_t)dw * dh, dw / 2, dw / 2, dh / 2, 0, 0);
        ZelScalePlaneHalf(f.V(), f.w / 2, out.data() + (size_t)dw * dh * 5 / 4, dw / 2, dw / 2, dh / 2, 0, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// Dither starts from a seeded generator: the bench does not start the
// runtime that the default source draws from.
ZelBool BenchRandomBytes(ZelRandomSource *, void *buffer, ZelUint32 count)
{
    static std::mt19937 rng(5);
    for (ZelUint32 i = 0; i < count; i++)
        ((uint8_t *)buffer)[i] = (uint8_t)rng();
    return ZEL_TRUE;
}

// I420 to YUY2 at dither level 2 over a 1080p frame, plain or SSE2 (no
// peer dithers).
void BM_DitheredPacking(benchmark::State &state, bool vector)
{
    static const ZelRandomSourceOps ops = {BenchRandomBytes};
    static ZelRandomSource source = {&ops};
    ZelVideoSetRandomSource(&source);
    Frame f(kSizes[2]);
    ZelVideoCpuDispatchWithFeatures(vector ? kSse2 : 0);
    for (auto _ : state)
    {
        ZelConvertI420ToYUY2(f.Y(), f.w, f.U(), f.w / 2, f.V(), f.w / 2, f.out.data(), 2 * f.w, f.w, f.h, 2);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    ZelVideoSetRandomSource(nullptr);
}

// YUY2 to I420 turned by a half or quarter turn over a 1080p frame, plain
// or SSE2; a quarter turn's planes are as wide as the frame is high.
void BM_PackedTurn(benchmark::State &state, int angle, bool vector)
{
    Frame f(kSizes[2]);
    int dw = angle == 180 ? f.w : f.h;
    ZelVideoCpuDispatchWithFeatures(vector ? kSse2 : 0);
    for (auto _ : state)
    {
        ZelConvertYUY2ToI420Rotate(f.OutY(), dw, f.OutU(), dw / 2, f.OutV(), dw / 2, f.packed.data(), 2 * f.w, f.w,
                                   f.h, angle);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::RegisterBenchmark("smooth/1080p/zel_plain", BM_PlaneFilter, 0, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("smooth/1080p/zel_sse2", BM_PlaneFilter, 0, true)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("blur5x5/1080p/zel_plain", BM_PlaneFilter, 1, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("blur5x5/1080p/zel_sse2", BM_PlaneFilter, 1, true)->Unit(benchmark::kMicrosecond);
    for (auto [name, blend] : {std::pair{"temporal_measure", 0}, {"temporal_blend", 1}})
        for (auto [path, mask] : {std::pair{"zel_plain", 0u}, {"zel_sse2", kSse2}, {"zel_avx2", kAvx2}})
            benchmark::RegisterBenchmark((std::string(name) + "/1080p/" + path).c_str(), BM_Temporal, blend, mask)
                ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("half2to1_planes/1080p/zel_ssse3", BM_HalfScale, kSsse3)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("half2to1_planes/1080p/zel_avx2", BM_HalfScale, kAvx2)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("i420toyuy2_dither/1080p/zel_plain", BM_DitheredPacking, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("i420toyuy2_dither/1080p/zel_sse2", BM_DitheredPacking, true)
        ->Unit(benchmark::kMicrosecond);
    for (int angle : {180, 90, 270})
        for (bool vector : {false, true})
            benchmark::RegisterBenchmark(("yuy2toi420_rotate" + std::to_string(angle) + "/1080p/" +
                                          (vector ? "zel_sse2" : "zel_plain"))
                                             .c_str(),
                                         BM_PackedTurn, angle, vector)
                ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sad16x16/1080p/zel_plain", BM_Sad16x16, 0)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sad16x16/1080p/zel_sse2", BM_Sad16x16, 1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sad16x16/1080p/naive_native", BM_Sad16x16, 2)->Unit(benchmark::kMicrosecond);
    for (Size size : kSizes)
        for (int op = 0; op < kOpCount; op++)
            for (int path = 0; path < kPathCount; path++)
                if (Applies((Op)op, (Path)path))
                    benchmark::RegisterBenchmark(Name((Op)op, size, (Path)path).c_str(), BM_Kernel, (Op)op, size,
                                                 (Path)path)
                        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto &times = reporter.Times();
    auto time = [&](Op op, Size s, Path p) {
        auto it = times.find(Name(op, s, p));
        return it == times.end() ? 0.0 : it->second;
    };
    std::printf("\n%-22s %10s %10s %10s %10s %10s %10s %10s  %8s %8s %8s %8s  %s\n", "operation (us/frame)", "plain",
                "sse2", "ssse3", "yuv_sse2", "yuv_ssse3", "yuv_all", "swscale", "sse2/yuv", "ssse3/yuv",
                "best/all", "sse2/plain", "max diff");
    for (Size size : kSizes)
    {
        for (int o = 0; o < kOpCount; o++)
        {
            Op op = (Op)o;
            double t[kPathCount];
            for (int p = 0; p < kPathCount; p++)
                t[p] = time(op, size, (Path)p);
            if (t[kZelPlain] == 0)
                continue;  // filtered out
            int largest = 0;
            for (int p = 0; p < kPathCount; p++)
                if (Applies(op, (Path)p))
                    largest = std::max(largest, LargestDifference(op, size, (Path)p));
            auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            double best = std::min(t[kZelSse2], t[kZelSsse3]);
            std::string label = std::string(kOpNames[op]) + " " + std::to_string(size.width) + "x" +
                                std::to_string(size.height);
            std::printf("%-22s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f  %8.2f %8.2f %8.2f %8.2f  %d\n",
                        label.c_str(), t[kZelPlain], t[kZelSse2], t[kZelSsse3], t[kYuvHeldSse2], t[kYuvHeldSsse3],
                        t[kYuvUnmasked], t[kSwscale], ratio(t[kZelSse2], t[kYuvHeldSse2]),
                        ratio(t[kZelSsse3], t[kYuvHeldSsse3]), ratio(best, t[kYuvUnmasked]),
                        ratio(t[kZelSse2], t[kZelPlain]), largest);
        }
    }
    std::printf("Ratios are engine time / peer time (below 1 is faster); the mirror has no vector form by design.\n");
    for (Size size : kSizes)
        if (time(kHalf, size, kZelSsse3) > 0)
            std::printf("half2to1 %dx%d: libyuv's output against the 2:1 box of each plane, largest difference %d\n",
                        size.width, size.height, HalfPeerDifference(size));
    reporter.PrintRatio("sad16x16/1080p/zel_sse2", "sad16x16/1080p/naive_native", "sad16x16 sse2 / naive -O3 native");
    reporter.PrintRatio("sad16x16/1080p/zel_sse2", "sad16x16/1080p/zel_plain", "sad16x16 sse2 / plain");
    reporter.PrintRatio("smooth/1080p/zel_sse2", "smooth/1080p/zel_plain", "smooth plane sse2 / plain");
    reporter.PrintRatio("blur5x5/1080p/zel_sse2", "blur5x5/1080p/zel_plain", "blur 5x5 sse2 / plain");
    reporter.PrintRatio("i420toyuy2_dither/1080p/zel_sse2", "i420toyuy2_dither/1080p/zel_plain",
                        "dithered packing sse2 / plain");
    reporter.PrintRatio("yuy2toi420_rotate180/1080p/zel_sse2", "yuy2toi420_rotate180/1080p/zel_plain",
                        "yuy2 to i420 half turn sse2 / plain");
    reporter.PrintRatio("yuy2toi420_rotate90/1080p/zel_sse2", "yuy2toi420_rotate90/1080p/zel_plain",
                        "yuy2 to i420 turn 90 sse2 / plain");
    reporter.PrintRatio("yuy2toi420_rotate270/1080p/zel_sse2", "yuy2toi420_rotate270/1080p/zel_plain",
                        "yuy2 to i420 turn 270 sse2 / plain");
    reporter.PrintRatio("temporal_measure/1080p/zel_sse2", "temporal_measure/1080p/zel_plain",
                        "temporal measure sse2 / plain");
    reporter.PrintRatio("temporal_blend/1080p/zel_sse2", "temporal_blend/1080p/zel_plain",
                        "temporal blend sse2 / plain");
    reporter.PrintRatio("temporal_measure/1080p/zel_avx2", "temporal_measure/1080p/zel_sse2",
                        "temporal measure avx2 / sse2");
    reporter.PrintRatio("temporal_blend/1080p/zel_avx2", "temporal_blend/1080p/zel_sse2",
                        "temporal blend avx2 / sse2");
    reporter.PrintRatio("half2to1_planes/1080p/zel_avx2", "half2to1_planes/1080p/zel_ssse3",
                        "2:1 scaler planes avx2 / ssse3");
    return 0;
}
