// The decoder against libavcodec's h264 decoder and libopenh264's, all in
// this process, over the same libx264 streams (1280x720, 60 pictures, four
// slices a picture; CAVLC and CABAC): whole-stream decoding time.
//
// - Ours: one NAL unit per call; on four threads the slices of a picture are
//   handed to a pool of four (the caller and three workers) that decode them
//   at once under the layer's lock, as the decoder plug-in does.
// - libavcodec: one access unit per packet, with its slice threads (1 or 4),
//   held to its C forms (av_force_cpu_flags(0) while it decodes, so its
//   DSP tables take the plain functions; its CABAC reader's inline
//   assembly cannot be masked), held to SSE2, and unmasked.
// - libopenh264: one access unit per call; it has no slice threads.
// - Ours once more with the plain kernels, for the vector forms' gain.
//
// A three-layer scalable stream of libopenh264's encoder (1280x720 over
// 640x360 over 320x180, 30 pictures, each layer coded without inter-layer
// prediction): the decoder object decoding every layer to the top, and the
// base layer alone, beside libavcodec (unmasked) decoding the base layer
// and libopenh264 decoding to the top, fed whole access units.
//
// Every side decodes the whole stream in a pass, its decoder made and
// destroyed in it, and looks at the first sample of each picture it gives,
// copying none; a pass that does not give every picture, or whose decoder
// refuses a unit, stops the benchmark. The sides of a stream run in one
// Google Benchmark: each once untimed, then rounds of one pass of every side
// in turn (InterleavedPasses.h), the one-thread and four-thread passes among
// them. A side's figure is the median of its passes, on the wall clock
// (threads take part) and on the process's processor clock; the table after
// Google Benchmark's gives the medians with their quartiles, and the ratios
// are those of the medians: the one-thread goals also from processor time,
// and beside the four-thread ratio how much of a picture its slowest slice
// is on one thread. The plain kernels are judged against libavcodec held to
// its C forms, the vector kernels against it held to SSE2 and against
// libopenh264.
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../InterleavedPasses.h"
#include "../RatioReporter.h"
#include "ZelAllocator.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264Decoder.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264Error.h"
#include "../../engine/codec/tests/ZelH264SvcStreamTestSupport.h"
#include "ZelMutex.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Stream
{
    Bytes bytes;
    std::vector<Bytes> units;        // without start codes
    std::vector<Bytes> accessUnits;  // with start codes
    // Per access unit: the first unit of the picture and one past its last
    // (parameter sets and other units go alone, before the picture's slices).
    std::vector<std::pair<size_t, size_t>> pictures;
};

Stream g_streams[2];  // CAVLC, CABAC

bool IsBaseSlice(const Bytes &unit)
{
    const int type = unit[0] & 31;
    return type == 1 || type == 5;
}

// Slices of the base layer and of the layers above it (type 20).
bool IsSlice(const Bytes &unit)
{
    return IsBaseSlice(unit) || (unit[0] & 31) == 20;
}

// first_mb_in_slice 0: the single bit 1 after the header.
bool FirstSlice(const Bytes &unit)
{
    return unit.size() > 1 && (unit[1] & 0x80) != 0;
}

void SplitStream(Stream *s);

bool MakeStream(const char *params, Stream *s)
{
    char dir[] = "/tmp/codecdecbenchXXXXXX";
    if (!mkdtemp(dir))
        return false;
    std::string path = std::string(dir) + "/stream.264";
    std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 60 "
        "-pix_fmt yuv420p -c:v libx264 -x264-params " +
        std::string(params) + " -f h264 '" + path + "'";
    int status = std::system(command.c_str());
    std::ifstream in(path, std::ios::binary);
    s->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    if (status != 0 || s->bytes.empty())
        return false;
    SplitStream(s);
    return true;
}

void SplitStream(Stream *s)
{
    const Bytes &b = s->bytes;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < b.size(); i++)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    for (size_t k = 0; k < starts.size(); k++)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        while (end > starts[k] && b[end - 1] == 0)
            end--;
        if (end > starts[k])
            s->units.emplace_back(b.begin() + (long)starts[k], b.begin() + (long)end);
    }
    Bytes au;
    bool slices = false, begun = false;
    size_t pictureBegin = 0;
    for (size_t k = 0; k < s->units.size(); k++)
    {
        const Bytes &unit = s->units[k];
        const int type = unit[0] & 31;
        // A picture's units: its slices, and the prefix units before its
        // base slices.
        const bool ofPicture = IsSlice(unit) || type == 14;
        // A base slice with first_mb_in_slice 0 begins the next picture, or
        // the prefix unit before it does.
        const bool prefixed = k > 0 && (s->units[k - 1][0] & 31) == 14;
        const bool begins = (IsBaseSlice(unit) && FirstSlice(unit) && !prefixed) ||
                            (type == 14 && k + 1 < s->units.size() && IsBaseSlice(s->units[k + 1]) &&
                             FirstSlice(s->units[k + 1]));
        if (slices && (!ofPicture || begins))
        {
            s->accessUnits.push_back(au);
            s->pictures.emplace_back(pictureBegin, k);
            au.clear();
            slices = begun = false;
        }
        if (ofPicture && !begun)
        {
            pictureBegin = k;
            begun = true;
        }
        slices = slices || IsSlice(unit);
        static const unsigned char kStartCode[] = {0, 0, 0, 1};
        au.insert(au.end(), kStartCode, kStartCode + 4);
        au.insert(au.end(), unit.begin(), unit.end());
    }
    if (!au.empty())
    {
        s->accessUnits.push_back(au);
        if (slices)
            s->pictures.emplace_back(pictureBegin, s->units.size());
    }
}

// The scalable stream whole, and its base layer alone (the units of types
// 14, 15 and 20 left out).
Stream g_svc, g_svcBase;

bool MakeSvcStream()
{
    zelh264test::SvcStreamOptions o;
    o.spatialLayers = 3;
    o.baseWidth = 320;
    o.baseHeight = 180;
    o.frames = 30;
    o.qp = 32;
    o.slices = 4;
    g_svc.bytes = zelh264test::EncodeSvcWithOpenh264(o);
    if (g_svc.bytes.empty())
        return false;
    SplitStream(&g_svc);
    for (const Bytes &unit : g_svc.units)
    {
        const int type = unit[0] & 31;
        if (type == 14 || type == 15 || type == 20)
            continue;
        g_svcBase.bytes.insert(g_svcBase.bytes.end(), {0, 0, 0, 1});
        g_svcBase.bytes.insert(g_svcBase.bytes.end(), unit.begin(), unit.end());
    }
    SplitStream(&g_svcBase);
    return true;
}

// What a pass answers: the pictures it gave, or -1 when its decoder could
// not be made or refused a unit.
using Pass = std::function<long()>;

// The decoder object, one NAL unit per call, `layers` DQ layers; every
// completed layer picture is fetched (sharing the decoder's planes), and
// the pictures of the top layer are counted.
long OursSvc(const Stream &s, ZelUint32 layers, ZelUint32 loopMode = 2)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.MaxSLyrs = layers;
    cfg.DecLoopMode = loopMode;
    ZelH264Decoder decoder;
    if (ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()) == nullptr)
        return -1;
    ZelUint32 sum = 0, failures = 0;
    long pictures = 0;
    for (const Bytes &unit : s.units)
    {
        ZelUint32 outLayer = 0;
        if (ZelH264DecoderDecode(&decoder, unit.data(), (ZelUint32)unit.size(), ZEL_TRUE, 0, &outLayer) != 0)
            failures++;
        if (outLayer == 0)
            continue;
        ZelYuv420Image image;
        if (ZelH264DecoderGetYuv420Image(&decoder, outLayer - 1, &image, nullptr, nullptr) == 0)
        {
            sum += ZelYuv420ImageGetY(&image)[0];
            pictures += outLayer == layers;
            ZelYuv420ImageDestruct(&image);
        }
    }
    ZelH264DecoderDestruct(&decoder);
    benchmark::DoNotOptimize(sum);
    return failures == 0 ? pictures : -1;
}

struct Tally
{
    ZelUint32 sum = 0;
    long pictures = 0;
};

void CountPicture(void *opaque, const ZelH264DecodedPicture *picture)
{
    Tally *tally = static_cast<Tally *>(opaque);
    tally->sum += picture->planes[0][0];
    tally->pictures++;
}

long Ours(const Stream &s)
{
    Tally tally;
    ZelH264SqLyrData layer;
    if (ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), CountPicture, &tally) == nullptr)
        return -1;
    bool failed = false;
    for (const Bytes &unit : s.units)
        failed |= ZelH264SqLyrDataDecodeNal(&layer, unit.data(), (ZelUint32)unit.size()) != ZEL_H264_OK;
    ZelH264SqLyrDataFlush(&layer);
    ZelH264SqLyrDataRelease(&layer);
    benchmark::DoNotOptimize(tally.sum);
    return failed ? -1 : tally.pictures;
}

// Four threads: the caller and three workers share each picture's slices.
// Units that are not slices go alone from the caller between pictures.
long OursThreaded(const Stream &s)
{
    constexpr unsigned kThreads = 4;
    Tally tally;
    ZelH264SqLyrData layer;
    ZelMutex lock;
    if (ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), CountPicture, &tally) == nullptr)
        return -1;
    if (ZelMutexConstruct(&lock) == nullptr)
    {
        ZelH264SqLyrDataRelease(&layer);
        return -1;
    }
    if (ZelH264SqLyrDataSetThreading(&layer, &lock, kThreads) != ZEL_H264_OK)
    {
        ZelH264SqLyrDataRelease(&layer);
        ZelMutexDestruct(&lock);
        return -1;
    }
    std::atomic<bool> failed{false};
    auto decode = [&](const Bytes &unit) {
        for (;;)
        {
            ZelMutexLock(&lock);
            const ZelUint32 r = ZelH264SqLyrDataDecodeNal(&layer, unit.data(), (ZelUint32)unit.size());
            ZelMutexUnlock(&lock);
            if (r == ZEL_H264_ERR_DECODER_BUSY)
            {
                std::this_thread::yield();
                continue;
            }
            if (r != ZEL_H264_OK)
                failed = true;
            return;
        }
    };
    std::atomic<size_t> next{0};
    size_t end = 0;
    bool done = false;
    std::barrier<> start(kThreads), finish(kThreads);
    auto work = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < end;)
            decode(s.units[k]);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < kThreads; t++)
        pool.emplace_back([&]() {
            for (;;)
            {
                start.arrive_and_wait();
                if (done)
                    return;
                work();
                finish.arrive_and_wait();
            }
        });
    size_t unit = 0;
    for (const auto &picture : s.pictures)
    {
        for (; unit < picture.first; unit++)
            decode(s.units[unit]);
        next = picture.first;
        end = picture.second;
        start.arrive_and_wait();
        work();
        finish.arrive_and_wait();
        unit = picture.second;
    }
    for (; unit < s.units.size(); unit++)
        decode(s.units[unit]);
    done = true;
    start.arrive_and_wait();
    for (std::thread &t : pool)
        t.join();
    ZelH264SqLyrDataFlush(&layer);
    ZelH264SqLyrDataRelease(&layer);
    ZelMutexDestruct(&lock);
    benchmark::DoNotOptimize(tally.sum);
    return failed ? -1 : tally.pictures;
}

// How unequal the stream's slices are: on one thread, each picture's
// slowest slice (its call: the slice decoded and the rows it frees
// filtered) over the picture's time, summed over the stream, median of five
// passes. Four slice threads that also filtered each slice's rows on its
// own thread could take no less of one thread's time; moving the filtering
// to the threads whose slices ended first is what takes them below it.
double SlowestSliceShare(const Stream &s)
{
    std::vector<double> shares;
    for (int pass = 0; pass < 5; pass++)
    {
        Tally tally;
        ZelH264SqLyrData layer;
        if (ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), CountPicture, &tally) == nullptr)
            return 0;
        double slowest = 0, whole = 0;
        size_t unit = 0;
        for (const auto &picture : s.pictures)
        {
            for (; unit < picture.first; unit++)
                ZelH264SqLyrDataDecodeNal(&layer, s.units[unit].data(), (ZelUint32)s.units[unit].size());
            double most = 0;
            for (; unit < picture.second; unit++)
            {
                const auto begun = std::chrono::steady_clock::now();
                ZelH264SqLyrDataDecodeNal(&layer, s.units[unit].data(), (ZelUint32)s.units[unit].size());
                const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
                most = std::max(most, took);
                whole += took;
            }
            slowest += most;
        }
        ZelH264SqLyrDataFlush(&layer);
        ZelH264SqLyrDataRelease(&layer);
        benchmark::DoNotOptimize(tally.sum);
        shares.push_back(whole > 0 ? slowest / whole : 0);
    }
    return Median(shares);
}

long Libavcodec(const Stream &s, int threads, int flags)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    long pictures = -1;
    if (context != nullptr && packet != nullptr && frame != nullptr)
    {
        context->thread_count = threads;
        context->thread_type = FF_THREAD_SLICE;
        // The decoder takes its DSP tables when it opens and again when a
        // sequence parameter set becomes active, so the flags are held for
        // the whole stream.
        if (flags != -1)
            av_force_cpu_flags(flags);
        if (avcodec_open2(context, codec, nullptr) >= 0)
        {
            ZelUint32 sum = 0;
            pictures = 0;
            auto drain = [&]() {
                while (avcodec_receive_frame(context, frame) == 0)
                {
                    sum += frame->data[0][0];
                    pictures++;
                    av_frame_unref(frame);
                }
            };
            for (const Bytes &au : s.accessUnits)
            {
                packet->data = const_cast<uint8_t *>(au.data());
                packet->size = (int)au.size();
                avcodec_send_packet(context, packet);
                drain();
            }
            avcodec_send_packet(context, nullptr);
            drain();
            benchmark::DoNotOptimize(sum);
        }
        av_force_cpu_flags(-1);
    }
    avcodec_free_context(&context);
    av_frame_free(&frame);
    if (packet != nullptr)
    {
        packet->data = nullptr;
        packet->size = 0;
    }
    av_packet_free(&packet);
    return pictures;
}

// One access unit per call; the scalable stream is decoded to its top
// layer, and only pictures of the stream's full width are counted.
long Openh264(const Stream &s, bool scalable)
{
    ISVCDecoder *decoder = nullptr;
    if (scalable)
        decoder = zelh264test::CreateSvcOpenh264Decoder(0xFF);
    else if (WelsCreateDecoder(&decoder) == 0)
    {
        SDecodingParam param;
        std::memset(&param, 0, sizeof param);
        param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        decoder->Initialize(&param);
    }
    if (decoder == nullptr)
        return -1;
    ZelUint32 sum = 0;
    long pictures = 0;
    auto take = [&](unsigned char *const planes[3], const SBufferInfo &info) {
        if (info.iBufferStatus != 1)
            return;
        sum += planes[0][0];
        pictures += info.UsrData.sSystemBuffer.iWidth == 1280;
    };
    unsigned char *planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    for (const Bytes &au : s.accessUnits)
    {
        std::memset(&info, 0, sizeof info);
        decoder->DecodeFrameNoDelay(au.data(), (int)au.size(), planes, &info);
        take(planes, info);
    }
    // The picture it may still hold back at the end of the stream.
    std::memset(&info, 0, sizeof info);
    decoder->FlushFrame(planes, &info);
    take(planes, info);
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    benchmark::DoNotOptimize(sum);
    return pictures;
}

long OursPlain(const Stream &stream)
{
    ZelH264CodecKernelsInstallWithFeatures(0);
    const long pictures = Ours(stream);
    ZelH264CodecKernelsInstall();
    return pictures;
}

const char *const kModes[2] = {"Cavlc", "Cabac"};

// libavcodec held to SSE2 and what comes before it.
const int kSse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_CMOV;

// Passes of each side a run: some 40 seconds for each 720p stream's nine
// sides on a loaded machine, 25 for the scalable stream's six.
constexpr int kRounds = 21;

struct Side
{
    std::string name;
    Pass pass;
};

// A side's figures: medians of its passes, in milliseconds, the wall
// clock's quartiles, and pictures a second at the wall-clock median.
struct Figures
{
    double wall = 0, lower = 0, upper = 0, cpu = 0, fps = 0;
    int passes = 0;
};

std::map<std::string, Figures> g_figures;
std::vector<std::string> g_order;

// The sides of one stream, interleaved; every pass must give `pictures`.
void Interleaved(benchmark::State &state, const std::vector<Side> &sides, long pictures)
{
    std::string failure;
    auto pass = [&](size_t side) {
        const long given = sides[side].pass();
        if (given != pictures)
            failure = sides[side].name + (given < 0 ? ": a unit failed or no decoder"
                                                    : ": " + std::to_string(given) + " pictures of " +
                                                          std::to_string(pictures));
        return given == pictures;
    };
    std::vector<PassTimes> times;
    bool done = WarmUpSides(sides.size(), pass);
    for (auto _ : state)
        done = done && TimeInterleavedPasses(sides.size(), (int)state.range(0), pass, &times);
    if (!done)
    {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (size_t k = 0; k < sides.size(); k++)
    {
        Figures f;
        f.wall = Median(times[k].wall) * 1e3;
        f.lower = Quantile(times[k].wall, 0.25) * 1e3;
        f.upper = Quantile(times[k].wall, 0.75) * 1e3;
        f.cpu = Median(times[k].cpu) * 1e3;
        f.fps = f.wall > 0 ? (double)pictures * 1e3 / f.wall : 0;
        f.passes = (int)times[k].wall.size();
        if (g_figures.count(sides[k].name) == 0)
            g_order.push_back(sides[k].name);
        g_figures[sides[k].name] = f;
    }
    state.counters["passes_a_side"] = (double)state.range(0);
    state.counters["sides"] = (double)sides.size();
}

void Register()
{
    for (int m = 0; m < 2; m++)
    {
        const Stream *s = &g_streams[m];
        const std::string mode = std::string("BM_") + kModes[m];
        std::vector<Side> sides = {
            {mode + "Ours", [s] { return Ours(*s); }},
            {mode + "LavcPlain", [s] { return Libavcodec(*s, 1, 0); }},
            {mode + "LavcSse2", [s] { return Libavcodec(*s, 1, kSse2); }},
            {mode + "Lavc", [s] { return Libavcodec(*s, 1, -1); }},
            {mode + "Openh264", [s] { return Openh264(*s, false); }},
            {mode + "OursPlain", [s] { return OursPlain(*s); }},
            {mode + "Ours4", [s] { return OursThreaded(*s); }},
            {mode + "LavcPlain4", [s] { return Libavcodec(*s, 4, 0); }},
            {mode + "Lavc4", [s] { return Libavcodec(*s, 4, -1); }},
        };
        const long pictures = (long)s->pictures.size();
        benchmark::RegisterBenchmark(mode.c_str(),
                                     [sides, pictures](benchmark::State &st) { Interleaved(st, sides, pictures); })
            ->Arg(kRounds)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    std::vector<Side> svc = {
        {"BM_SvcOursTop", [] { return OursSvc(g_svc, 3); }},
        {"BM_SvcOursTopLoop0", [] { return OursSvc(g_svc, 3, 0); }},
        {"BM_SvcOursTopLoop1", [] { return OursSvc(g_svc, 3, 1); }},
        {"BM_SvcOursBase", [] { return OursSvc(g_svcBase, 1); }},
        // The enhancement layers' PPSs, left in, name subset SPSs
        // libavcodec never sees; it says so for each.
        {"BM_SvcLavcBase",
         [] {
             av_log_set_level(AV_LOG_FATAL);
             const long pictures = Libavcodec(g_svcBase, 1, -1);
             av_log_set_level(AV_LOG_ERROR);
             return pictures;
         }},
        {"BM_SvcOpenh264Top", [] { return Openh264(g_svc, true); }},
    };
    const long pictures = (long)g_svcBase.pictures.size();
    benchmark::RegisterBenchmark("BM_Svc", [svc, pictures](benchmark::State &st) { Interleaved(st, svc, pictures); })
        ->Arg(kRounds)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

// "ours / peer" of the medians, wall clock or processor time.
void PrintRatio(const std::string &ours, const std::string &peer, const std::string &label, bool cpu = false)
{
    auto o = g_figures.find(ours);
    auto p = g_figures.find(peer);
    if (o != g_figures.end() && p != g_figures.end())
        RatioReporter::PrintRatioLine(label.c_str(), cpu ? o->second.cpu : o->second.wall,
                                      cpu ? p->second.cpu : p->second.wall);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!MakeStream("bframes=0:cabac=0:8x8dct=0:ref=2:slices=4", &g_streams[0]) ||
        !MakeStream("bframes=0:ref=2:slices=4", &g_streams[1]))
    {
        std::fprintf(stderr, "could not make the libx264 streams\n");
        return 1;
    }
    if (!MakeSvcStream())
    {
        std::fprintf(stderr, "could not make the scalable stream\n");
        return 1;
    }
    std::printf("Scalable stream: %zu bytes, %zu NAL units; its base layer %zu pictures\n", g_svc.bytes.size(),
                g_svc.units.size(), g_svcBase.pictures.size());
    for (int m = 0; m < 2; m++)
        std::printf("%s stream: %zu bytes, %zu NAL units, %zu pictures\n", kModes[m], g_streams[m].bytes.size(),
                    g_streams[m].units.size(), g_streams[m].pictures.size());
    av_log_set_level(AV_LOG_ERROR);
    ZelH264CodecKernelsInstall();
    Register();
    RatioReporter reporter(RatioReporter::Clock::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!g_order.empty())
        std::printf("medians of %d interleaved passes a side, wall-clock quartiles in brackets:\n",
                    g_figures[g_order.front()].passes);
    for (const std::string &name : g_order)
    {
        const Figures &f = g_figures[name];
        std::printf("%-22s %8.1f ms (%.1f to %.1f), processor %8.1f ms, %7.1f fps\n", name.c_str(), f.wall, f.lower,
                    f.upper, f.cpu, f.fps);
    }
    for (const char *mode : kModes)
    {
        auto ratio = [&](const char *ours, const char *peer, const char *label) {
            PrintRatio(std::string("BM_") + mode + ours, std::string("BM_") + mode + peer,
                       std::string(mode) + ": " + label);
        };
        ratio("OursPlain", "LavcPlain", "plain kernels / libavcodec C forms");
        ratio("Ours", "LavcPlain", "ours / libavcodec C forms");
        ratio("Ours", "LavcSse2", "ours / libavcodec held to SSE2");
        ratio("Ours", "Lavc", "ours / libavcodec unmasked");
        ratio("Ours", "Openh264", "ours / libopenh264");
        ratio("Ours4", "LavcPlain4", "4 threads / libavcodec C forms");
        ratio("Ours4", "Lavc4", "4 threads / libavcodec unmasked");
        ratio("Ours", "OursPlain", "vector / plain kernels");
        ratio("Ours4", "Ours", "4 threads / 1 thread");
    }
    // The one-thread goals again from processor time, which a loaded
    // machine disturbs less than wall time.
    for (const char *mode : kModes)
    {
        auto ratio = [&](const char *ours, const char *peer, const char *label) {
            PrintRatio(std::string("BM_") + mode + ours, std::string("BM_") + mode + peer,
                       std::string(mode) + ": " + label + " (CPU)", true);
        };
        ratio("Ours", "LavcSse2", "ours / libavcodec held to SSE2");
        ratio("Ours", "Lavc", "ours / libavcodec unmasked");
        ratio("Ours", "Openh264", "ours / libopenh264");
    }
    for (int m = 0; m < 2; m++)
        std::printf("%s: slowest slice of each picture, with the rows it frees / the picture, one thread: %.2f\n",
                    kModes[m], SlowestSliceShare(g_streams[m]));
    PrintRatio("BM_SvcOursTop", "BM_SvcLavcBase", "Scalable: top layer / libavcodec base layer");
    PrintRatio("BM_SvcOursBase", "BM_SvcLavcBase", "Scalable: base layer / libavcodec base layer");
    PrintRatio("BM_SvcOursTop", "BM_SvcOpenh264Top", "Scalable: top layer / libopenh264 top layer");
    benchmark::Shutdown();
    return 0;
}
