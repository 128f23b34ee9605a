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
// and libopenh264 decoding to the top.
//
// Times are wall-clock (threads take part); ratios are printed after the
// table, the one-thread goals also from CPU time, and beside the four-thread
// ratio how much of a picture its slowest slice is on one thread. The plain kernels are
// judged against libavcodec held to its C forms, the vector kernels against
// it held to SSE2 and against libopenh264.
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
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

bool IsSlice(const Bytes &unit)
{
    const int type = unit[0] & 31;
    return type == 1 || type == 5;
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
    Bytes au;
    bool slices = false;
    size_t pictureBegin = 0;
    for (size_t k = 0; k < starts.size(); k++)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        while (end > starts[k] && b[end - 1] == 0)
            end--;
        Bytes unit(b.begin() + (long)starts[k], b.begin() + (long)end);
        const bool vcl = IsSlice(unit);
        // A slice with first_mb_in_slice 0 begins the next picture.
        if (slices && (!vcl || (unit.size() > 1 && (unit[1] & 0x80))))
        {
            s->accessUnits.push_back(au);
            s->pictures.emplace_back(pictureBegin, s->units.size());
            au.clear();
            slices = false;
        }
        if (vcl && !slices)
            pictureBegin = s->units.size();
        slices = slices || vcl;
        static const unsigned char kStartCode[] = {0, 0, 0, 1};
        au.insert(au.end(), kStartCode, kStartCode + 4);
        au.insert(au.end(), unit.begin(), unit.end());
        s->units.push_back(std::move(unit));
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

// The decoder object, one NAL unit per call, `layers` DQ layers; every
// completed layer picture is fetched.
void OursSvc(benchmark::State &state, const Stream &s, ZelUint32 layers, ZelUint32 loopMode = 2)
{
    for (auto _ : state)
    {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        cfg.MaxSLyrs = layers;
        cfg.DecLoopMode = loopMode;
        ZelH264Decoder decoder;
        if (ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()) == nullptr)
        {
            state.SkipWithError("construct");
            return;
        }
        ZelUint32 sum = 0, failures = 0;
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
                ZelYuv420ImageDestruct(&image);
            }
        }
        ZelH264DecoderDestruct(&decoder);
        if (failures != 0)
        {
            state.SkipWithError("a unit failed");
            return;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// A peer that drops pictures does less work: every picture must come out.
void Openh264Svc(benchmark::State &state, const Stream &s)
{
    for (auto _ : state)
    {
        const size_t pictures = zelh264test::DecodeSvcWithOpenh264(s.bytes).size();
        if (pictures != g_svcBase.accessUnits.size())
        {
            state.SkipWithError("libopenh264 dropped pictures");
            return;
        }
    }
}

void CountPicture(void *opaque, const ZelH264DecodedPicture *picture)
{
    *static_cast<ZelUint32 *>(opaque) += picture->planes[0][0];
}

void Ours(benchmark::State &state, const Stream &s)
{
    for (auto _ : state)
    {
        ZelUint32 sum = 0;
        ZelH264SqLyrData layer;
        if (ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), CountPicture, &sum) == nullptr)
        {
            state.SkipWithError("construct");
            return;
        }
        for (const Bytes &unit : s.units)
            ZelH264SqLyrDataDecodeNal(&layer, unit.data(), (ZelUint32)unit.size());
        ZelH264SqLyrDataFlush(&layer);
        ZelH264SqLyrDataRelease(&layer);
        benchmark::DoNotOptimize(sum);
    }
}

// Four threads: the caller and three workers share each picture's slices.
// Units that are not slices go alone from the caller between pictures.
void OursThreaded(benchmark::State &state, const Stream &s)
{
    constexpr unsigned kThreads = 4;
    for (auto _ : state)
    {
        ZelUint32 sum = 0;
        ZelH264SqLyrData layer;
        ZelMutex lock;
        if (ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), CountPicture, &sum) == nullptr ||
            ZelMutexConstruct(&lock) == nullptr ||
            ZelH264SqLyrDataSetThreading(&layer, &lock, kThreads) != ZEL_H264_OK)
        {
            state.SkipWithError("construct");
            return;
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
        if (failed)
        {
            state.SkipWithError("a slice failed");
            return;
        }
        benchmark::DoNotOptimize(sum);
    }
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
        ZelUint32 sum = 0;
        ZelH264SqLyrData layer;
        if (ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), CountPicture, &sum) == nullptr)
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
        benchmark::DoNotOptimize(sum);
        shares.push_back(whole > 0 ? slowest / whole : 0);
    }
    std::sort(shares.begin(), shares.end());
    return shares[shares.size() / 2];
}

void Libavcodec(benchmark::State &state, const Stream &s, int threads, int flags)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    if (codec == nullptr || packet == nullptr || frame == nullptr)
    {
        state.SkipWithError("libavcodec");
        return;
    }
    for (auto _ : state)
    {
        AVCodecContext *context = avcodec_alloc_context3(codec);
        context->thread_count = threads;
        context->thread_type = FF_THREAD_SLICE;
        // The decoder takes its DSP tables when it opens and again when a
        // sequence parameter set becomes active, so the flags are held for
        // the whole stream.
        if (flags != -1)
            av_force_cpu_flags(flags);
        if (avcodec_open2(context, codec, nullptr) < 0)
        {
            avcodec_free_context(&context);
            av_force_cpu_flags(-1);
            state.SkipWithError("open");
            break;
        }
        ZelUint32 sum = 0;
        auto drain = [&]() {
            while (avcodec_receive_frame(context, frame) == 0)
            {
                sum += frame->data[0][0];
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
        avcodec_free_context(&context);
        av_force_cpu_flags(-1);
        benchmark::DoNotOptimize(sum);
    }
    av_frame_free(&frame);
    packet->data = nullptr;
    packet->size = 0;
    av_packet_free(&packet);
}

void Openh264(benchmark::State &state, const Stream &s)
{
    for (auto _ : state)
    {
        ISVCDecoder *decoder = nullptr;
        if (WelsCreateDecoder(&decoder) != 0)
        {
            state.SkipWithError("create");
            return;
        }
        SDecodingParam param;
        std::memset(&param, 0, sizeof param);
        param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        decoder->Initialize(&param);
        ZelUint32 sum = 0;
        for (const Bytes &au : s.accessUnits)
        {
            unsigned char *planes[3] = {nullptr, nullptr, nullptr};
            SBufferInfo info;
            std::memset(&info, 0, sizeof info);
            decoder->DecodeFrameNoDelay(au.data(), (int)au.size(), planes, &info);
            if (info.iBufferStatus == 1)
                sum += planes[0][0];
        }
        decoder->Uninitialize();
        WelsDestroyDecoder(decoder);
        benchmark::DoNotOptimize(sum);
    }
}

void OursPlain(benchmark::State &state, const Stream &stream)
{
    ZelH264CodecKernelsInstallWithFeatures(0);
    Ours(state, stream);
    ZelH264CodecKernelsInstall();
}

const char *const kModes[2] = {"Cavlc", "Cabac"};

// libavcodec held to SSE2 and what comes before it.
const int kSse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_CMOV;

void Register()
{
    for (int m = 0; m < 2; m++)
    {
        const Stream *s = &g_streams[m];
        const std::string mode = kModes[m];
        // Frames per second beside each time.
        auto add = [&](const std::string &name, auto function) {
            auto counted = [s, function](benchmark::State &st) {
                function(st);
                st.counters["fps"] = benchmark::Counter((double)st.iterations() * (double)s->pictures.size(),
                                                        benchmark::Counter::kIsRate);
            };
            benchmark::RegisterBenchmark(("BM_" + mode + name).c_str(), counted)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add("Ours", [s](benchmark::State &st) { Ours(st, *s); });
        add("LavcPlain", [s](benchmark::State &st) { Libavcodec(st, *s, 1, 0); });
        add("LavcSse2", [s](benchmark::State &st) { Libavcodec(st, *s, 1, kSse2); });
        add("Lavc", [s](benchmark::State &st) { Libavcodec(st, *s, 1, -1); });
        add("Openh264", [s](benchmark::State &st) { Openh264(st, *s); });
        add("OursPlain", [s](benchmark::State &st) { OursPlain(st, *s); });
        add("Ours4", [s](benchmark::State &st) { OursThreaded(st, *s); });
        add("LavcPlain4", [s](benchmark::State &st) { Libavcodec(st, *s, 4, 0); });
        add("Lavc4", [s](benchmark::State &st) { Libavcodec(st, *s, 4, -1); });
    }
    auto addSvc = [](const std::string &name, auto function) {
        auto counted = [function](benchmark::State &st) {
            function(st);
            st.counters["fps"] = benchmark::Counter((double)st.iterations() * (double)g_svcBase.pictures.size(),
                                                    benchmark::Counter::kIsRate);
        };
        benchmark::RegisterBenchmark(("BM_Svc" + name).c_str(), counted)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    addSvc("OursTop", [](benchmark::State &st) { OursSvc(st, g_svc, 3); });
    addSvc("OursTopLoop0", [](benchmark::State &st) { OursSvc(st, g_svc, 3, 0); });
    addSvc("OursTopLoop1", [](benchmark::State &st) { OursSvc(st, g_svc, 3, 1); });
    addSvc("OursBase", [](benchmark::State &st) { OursSvc(st, g_svcBase, 1); });
    // The enhancement layers' PPSs, left in, name subset SPSs libavcodec
    // never sees; it says so for each.
    addSvc("LavcBase", [](benchmark::State &st) {
        av_log_set_level(AV_LOG_FATAL);
        Libavcodec(st, g_svcBase, 1, -1);
        av_log_set_level(AV_LOG_ERROR);
    });
    addSvc("Openh264Top", [](benchmark::State &st) { Openh264Svc(st, g_svc); });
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
    for (const char *mode : kModes)
    {
        auto ratio = [&](const char *ours, const char *peer, const char *label) {
            const std::string o = std::string("BM_") + mode + ours, p = std::string("BM_") + mode + peer;
            const std::string l = std::string(mode) + ": " + label;
            reporter.PrintRatio(o.c_str(), p.c_str(), l.c_str());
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
    // The one-thread goals again from CPU time, which a loaded machine
    // disturbs less than wall time.
    for (const char *mode : kModes)
    {
        auto ratio = [&](const char *ours, const char *peer, const char *label) {
            const std::string o = std::string("BM_") + mode + ours, p = std::string("BM_") + mode + peer;
            const std::string l = std::string(mode) + ": " + label + " (CPU)";
            reporter.PrintCpuRatio(o.c_str(), p.c_str(), l.c_str());
        };
        ratio("Ours", "LavcSse2", "ours / libavcodec held to SSE2");
        ratio("Ours", "Lavc", "ours / libavcodec unmasked");
        ratio("Ours", "Openh264", "ours / libopenh264");
    }
    for (int m = 0; m < 2; m++)
        std::printf("%s: slowest slice of each picture, with the rows it frees / the picture, one thread: %.2f\n",
                    kModes[m], SlowestSliceShare(g_streams[m]));
    reporter.PrintRatio("BM_SvcOursTop", "BM_SvcLavcBase", "Scalable: top layer / libavcodec base layer");
    reporter.PrintRatio("BM_SvcOursBase", "BM_SvcLavcBase", "Scalable: base layer / libavcodec base layer");
    reporter.PrintRatio("BM_SvcOursTop", "BM_SvcOpenh264Top", "Scalable: top layer / libopenh264 top layer");
    benchmark::Shutdown();
    return 0;
}
