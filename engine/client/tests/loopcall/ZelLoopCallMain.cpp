// zel_loopcall: a call between two endpoints in this process at the pace of
// a real call, audio both ways and, when asked, A's camera to B; then a
// hang-up. Prints what arrived, the delay through the two engines and the
// CPU time per second of call.
//
//   zel_loopcall [--codec PCMU|SPEEX|RED] [--rate 8000|16000|32000]
//                [--seconds N] [--video] [--width W --height H]
//                [--fps N] [--layers 1..3] [--kbps N] [--srtp] [--wav PREFIX]
//                [--loss P] [--reverse-loss P] [--gap N] [--seed N]
//                [--pictures PREFIX]
//
// With --video the call is made twice, audio only and then with video, and
// the CPU figures of the two are given with their ratio. With --wav, what
// each side decoded is written as PREFIX-a.wav (what A heard of B) and
// PREFIX-b.wav, each frame at the place its RTP timestamp gives it (what
// never arrived is silence). With --loss or --reverse-loss, the RTP goes
// through the link relay (RTCP goes direct), which drops that share of A's
// packets to B or of B's to A, with --gap N every loss taking the N - 1
// packets after it too, from the seed's random sequence. With --pictures,
// every picture B shows is appended to PREFIX.i420 (planes without padding)
// and listed in PREFIX.md5 as "index picture width height elapsed-time-ns
// md5", where picture is the number of A's picture whose RTP timestamp it
// carries (-1: none).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelAudioSamples.h"
#include "ZelClientMediaSession.h"
#include "ZelClientStatistics.h"
#include "ZelLinkRelayRunner.h"
#include "ZelLoopCall.h"
#include "ZelMediaFrame.h"
#include "ZelMediaSample.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace {

using Clock = std::chrono::steady_clock;

void Usage()
{
    fprintf(stderr,
            "usage: zel_loopcall [--codec PCMU|SPEEX|RED] [--rate HZ] [--seconds N] [--video] [--width W]\n"
            "                    [--height H] [--fps N] [--layers 1..3] [--kbps N] [--srtp] [--wav PREFIX]\n"
            "                    [--loss P] [--reverse-loss P] [--gap N] [--seed N] [--pictures PREFIX]\n");
}

double CpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// When each frame left and when the far end had it, in order.
struct Timeline
{
    std::mutex mutex;
    std::vector<Clock::time_point> sent, arrived;
    void Arrive()
    {
        std::lock_guard<std::mutex> g(mutex);
        arrived.push_back(Clock::now());
    }
    // Mean and largest delay in milliseconds over the frames that arrived,
    // the first skipped ones never arriving.
    void Delay(double *mean, double *largest, size_t skipped = 0)
    {
        std::lock_guard<std::mutex> g(mutex);
        const size_t n = sent.size() > skipped ? std::min(sent.size() - skipped, arrived.size()) : 0;
        double sum = 0, top = 0;
        for (size_t i = 0; i < n; i++)
        {
            const double ms = std::chrono::duration<double, std::milli>(arrived[i] - sent[i + skipped]).count();
            sum += ms;
            top = std::max(top, ms);
        }
        *mean = n == 0 ? 0 : sum / (double)n;
        *largest = top;
    }
};

struct Extras
{
    double loss = 0, reverseLoss = 0;
    unsigned gap = 1;
    unsigned seed = 1;
    std::string pictures;
    bool Relayed() const { return loss > 0 || reverseLoss > 0; }
};

// Decoded audio laid out by RTP timestamp: each frame's samples at the
// offset its media time gives, what never came left silent.
struct AlignedAudio
{
    std::mutex mutex;
    std::vector<ZelInt16> pcm;
    void Add(const ZelMediaFrame *frame, ZelUint32 rate)
    {
        ZelAudioSamples *samples = ZelMediaFrameGetAudioSamples(frame);
        if (samples == nullptr || frame->mediaTime < 0)
            return;
        const ZelInt16 *p = ZelAudioSamplesGetData(samples);
        const size_t n = ZelAudioSamplesGetNumSamples(samples);
        const size_t at = (size_t)((frame->mediaTime * (ZelInt64)rate + 500000000) / 1000000000);
        std::lock_guard<std::mutex> g(mutex);
        if (pcm.size() < at + n)
            pcm.resize(at + n, 0);
        std::copy(p, p + n, pcm.begin() + (ptrdiff_t)at);
    }
};

// A picture B showed, listed once the call is over.
struct ShownPicture
{
    ZelUint32 width, height;
    ZelTime elapsed;
    std::string md5;
};

struct RunResult
{
    bool ok = false;
    double cpuPerSecond = 0;
};

RunResult Run(const zelloopcall::CallOptions &options, double seconds, const std::string &wav, const Extras &extras)
{
    RunResult result;
    // The timelines and files outlive the call, whose decoder threads write
    // them.
    Timeline audio, video;
    AlignedAudio heardByA, heardByB;
    std::mutex shownMutex;
    std::vector<ShownPicture> shown;
    FILE *planes = nullptr, *hashes = nullptr;
    if (!extras.pictures.empty() && options.video.on)
    {
        planes = fopen((extras.pictures + ".i420").c_str(), "wb");
        hashes = fopen((extras.pictures + ".md5").c_str(), "w");
        if (planes == nullptr || hashes == nullptr)
        {
            fprintf(stderr, "zel_loopcall: cannot write %s.*\n", extras.pictures.c_str());
            if (planes != nullptr)
                fclose(planes);
            if (hashes != nullptr)
                fclose(hashes);
            return result;
        }
    }
    struct Closer
    {
        FILE *&a, *&b;
        ~Closer()
        {
            if (a != nullptr)
                fclose(a);
            if (b != nullptr)
                fclose(b);
        }
    } closer{planes, hashes};
    zelloopcall::LoopCall call(options);
    const ZelUint32 rate = options.audio.rate;
    call.a.onFrame = [&](ZelRemoteSource *, ZelMediaSample *frame) {
        if (frame->mediaType == ZEL_MEDIA_TYPE_AUDIO)
            heardByA.Add(reinterpret_cast<const ZelMediaFrame *>(frame), rate);
    };
    call.b.onFrame = [&](ZelRemoteSource *, ZelMediaSample *frame) {
        (frame->mediaType == ZEL_MEDIA_TYPE_AUDIO ? audio : video).Arrive();
        if (frame->mediaType == ZEL_MEDIA_TYPE_AUDIO)
            heardByB.Add(reinterpret_cast<const ZelMediaFrame *>(frame), rate);
        if (planes == nullptr || frame->mediaType != ZEL_MEDIA_TYPE_VIDEO)
            return;
        const ZelVideoFrame *picture = reinterpret_cast<const ZelVideoFrame *>(frame);
        const ZelYuv420Image *image = static_cast<const ZelYuv420Image *>(ZelVideoFrameGetImage(picture));
        if (image == nullptr)
            return;
        const ZelUint32 w = ZelYuv420ImageGetWidth(image), h = ZelYuv420ImageGetHeight(image);
        const std::vector<ZelUint8> packed = zelloopcall::PackI420(
            ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetU(image),
            ZelYuv420ImageGetV(image), ZelYuv420ImageGetUPitch(image), w, h);
        fwrite(packed.data(), 1, packed.size(), planes);
        std::lock_guard<std::mutex> g(shownMutex);
        shown.push_back(ShownPicture{w, h, picture->elapsedTime, zelloopcall::Md5Hex(packed)});
    };
    if (!call.ok() || !call.Connect())
    {
        fprintf(stderr, "zel_loopcall: the call does not connect\n");
        return result;
    }
    std::unique_ptr<zellinkrelay::LinkRelay> relay;
    if (extras.Relayed())
    {
        std::vector<std::string> args;
        std::vector<ZelUint32> types = {ZEL_SOURCE_TYPE_AUDIO};
        if (options.video.on)
            types.push_back(ZEL_SOURCE_TYPE_VIDEO);
        for (ZelUint32 type : types)
            args.insert(args.end(), {"--pair", std::to_string(call.Port(&call.a, type, 0)) + ":" +
                                                   std::to_string(call.Port(&call.b, type, 0))});
        if (extras.loss > 0)
            args.insert(args.end(), {"--loss", std::to_string(extras.loss)});
        if (extras.reverseLoss > 0)
            args.insert(args.end(), {"--reverse-loss", std::to_string(extras.reverseLoss)});
        args.insert(args.end(), {"--gap", std::to_string(extras.gap), "--seed", std::to_string(extras.seed),
                                 "--duration", std::to_string((int)seconds * 4 + 60)});
        relay = std::make_unique<zellinkrelay::LinkRelay>(ZEL_LINKRELAY_PATH, args);
        bool aimed = relay->ports.size() == 2 * types.size();
        for (size_t i = 0; aimed && i < types.size(); i++)
            aimed = call.AimAt(&call.a, types[i], relay->ports[2 * i], call.Port(&call.b, types[i], 1)) &&
                    call.AimAt(&call.b, types[i], relay->ports[2 * i + 1], call.Port(&call.a, types[i], 1));
        if (!aimed)
        {
            fprintf(stderr, "zel_loopcall: the media do not go through the link relay\n");
            return result;
        }
    }
    if (!call.ShowPeersSources())
    {
        fprintf(stderr, "zel_loopcall: the peers' sources do not start\n");
        return result;
    }
    const ZelUint32 frameSize = rate / 50;
    const ZelUint32 frames = (ZelUint32)(seconds * 50);
    const ZelUint32 idA = call.AudioSourceId(&call.a), idB = call.AudioSourceId(&call.b);
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    std::vector<ZelInt16> tone(frameSize);
    ZelUint32 refused = 0, pictures = 0;
    const double pictureSpacing = options.video.on ? 1.0 / options.video.frameRate : 0;
    for (ZelUint32 f = 0; f < frames; f++)
    {
        const auto due = start + std::chrono::microseconds((long long)f * 20000);
        std::this_thread::sleep_until(due);
        for (ZelUint32 i = 0; i < frameSize; i++)
            tone[i] = (ZelInt16)(8000 * std::sin(2 * M_PI * 440.0 * (f * frameSize + i) / rate));
        {
            std::lock_guard<std::mutex> g(audio.mutex);
            audio.sent.push_back(Clock::now());
        }
        refused += call.SendAudio(&call.a, tone) != ZEL_CLIENT_SEND_FRAME_OK;
        refused += call.SendAudio(&call.b, tone) != ZEL_CLIENT_SEND_FRAME_OK;
        // The pictures due by this audio period.
        while (options.video.on && pictures * pictureSpacing <= f * 0.02)
        {
            {
                std::lock_guard<std::mutex> g(video.mutex);
                video.sent.push_back(Clock::now());
            }
            refused += call.SendVideo(pictures++) != ZEL_CLIENT_SEND_FRAME_OK;
        }
    }
    // The CPU time of the call's own length; the wait for the last frames
    // is not part of it.
    const double cpu = CpuSeconds() - cpuBefore;
    // A RED call's first frame travels only as redundancy.
    const ZelUint32 expected = frames - (options.audio.name == "RED" ? 1 : 0);
    zelloopcall::WaitUntil([&] {
        return call.b.AudioFrames(idA) >= expected && call.a.AudioFrames(idB) >= expected &&
               call.b.ShownCount() >= pictures;
    });
    double audioMean = 0, audioTop = 0, videoMean = 0, videoTop = 0;
    audio.Delay(&audioMean, &audioTop, frames - expected);
    video.Delay(&videoMean, &videoTop);
    printf("%s: codec %s/%u, %u frames each way (%u at B, %u at A)", options.video.on ? "audio+video" : "audio only",
           options.audio.name.c_str(), rate, frames, call.b.AudioFrames(idA), call.a.AudioFrames(idB));
    if (options.video.on)
        printf(", %u pictures %ux%u in %u layers at %u/s (%zu shown)", pictures, options.video.width,
               options.video.height, options.video.layers, options.video.frameRate, call.b.ShownCount());
    printf(", %u refused%s\n", refused, options.srtp ? ", SRTP" : "");
    printf("  audio delay A to B: mean %.2f ms, largest %.2f ms\n", audioMean, audioTop);
    if (options.video.on)
        printf("  video delay A to B: mean %.2f ms, largest %.2f ms\n", videoMean, videoTop);
    result.cpuPerSecond = cpu / seconds;
    printf("  cpu %.3f s per second of call\n", result.cpuPerSecond);
    if (relay != nullptr)
    {
        relay->Stop();
        ZelClientReceiverStatistics s = {}, r = {};
        ZelClientMediaSessionGetReceiverStatistics(&call.b.lp.mediaSession, idA, &s);
        ZelClientMediaSessionGetReceiverStatistics(&call.a.lp.mediaSession, idB, &r);
        printf("  the relay dropped %u of A's packets and %u of B's; B's audio receiver counts %u lost, %u "
               "concealed; A's %u lost, %u concealed\n",
               relay->lostForward, relay->lostReverse, s.lostPackets, s.concealedFrames, r.lostPackets,
               r.concealedFrames);
    }
    if (hashes != nullptr)
    {
        std::lock_guard<std::mutex> g(shownMutex);
        for (size_t i = 0; i < shown.size(); i++)
            fprintf(hashes, "%zu %ld %u %u %lld %s\n", i, call.PictureAt(shown[i].elapsed), shown[i].width,
                    shown[i].height, (long long)shown[i].elapsed, shown[i].md5.c_str());
    }
    std::vector<ZelInt16> pcmA, pcmB;
    {
        std::lock_guard<std::mutex> g(heardByA.mutex);
        pcmA = heardByA.pcm;
    }
    {
        std::lock_guard<std::mutex> g(heardByB.mutex);
        pcmB = heardByB.pcm;
    }
    if (!wav.empty() &&
        (!zelloopcall::WriteWav(wav + "-a.wav", pcmA, rate) || !zelloopcall::WriteWav(wav + "-b.wav", pcmB, rate)))
    {
        fprintf(stderr, "zel_loopcall: cannot write %s-*.wav\n", wav.c_str());
        return result;
    }
    if (!call.HangUp(&call.b))
    {
        fprintf(stderr, "zel_loopcall: the hang-up does not end the call\n");
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    zelloopcall::CallOptions options;
    double seconds = 2;
    std::string wav;
    Extras extras;
    for (int i = 1; i < argc; i++)
    {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        auto number = [&] { return (ZelUint32)strtoul(argv[++i], nullptr, 10); };
        if (arg == "--codec" && more)
            options.audio.name = argv[++i];
        else if (arg == "--rate" && more)
            options.audio.rate = number();
        else if (arg == "--seconds" && more)
            seconds = strtod(argv[++i], nullptr);
        else if (arg == "--wav" && more)
            wav = argv[++i];
        else if (arg == "--video")
            options.video.on = true;
        else if (arg == "--width" && more)
            options.video.width = number();
        else if (arg == "--height" && more)
            options.video.height = number();
        else if (arg == "--fps" && more)
            options.video.frameRate = number();
        else if (arg == "--layers" && more)
            options.video.layers = number();
        else if (arg == "--kbps" && more)
            options.video.bandwidth = number() * 1000;
        else if (arg == "--srtp")
            options.srtp = true;
        else if (arg == "--loss" && more)
            extras.loss = strtod(argv[++i], nullptr);
        else if (arg == "--reverse-loss" && more)
            extras.reverseLoss = strtod(argv[++i], nullptr);
        else if (arg == "--gap" && more)
            extras.gap = number();
        else if (arg == "--seed" && more)
            extras.seed = number();
        else if (arg == "--pictures" && more)
            extras.pictures = argv[++i];
        else
        {
            Usage();
            return 2;
        }
    }
    if (options.audio.name == "PCMU")
        options.audio.rate = 8000;
    const zelloopcall::VideoOptions &v = options.video;
    if ((options.audio.name != "PCMU" && options.audio.name != "SPEEX" && options.audio.name != "RED") ||
        (options.audio.rate != 8000 && options.audio.rate != 16000 && options.audio.rate != 32000) ||
        !(seconds > 0 && seconds <= 3600) || v.layers < 1 || v.layers > 3 || v.frameRate < 1 || v.frameRate > 60 ||
        v.width < 64 || v.width > 1920 || v.height < 64 || v.height > 1080 || !(extras.loss >= 0 && extras.loss < 1) ||
        !(extras.reverseLoss >= 0 && extras.reverseLoss < 1) || extras.gap < 1 || extras.gap > 100 ||
        (extras.Relayed() && options.srtp) ||
        (v.width >> (v.layers - 1)) % 2 != 0 || (v.height >> (v.layers - 1)) % 2 != 0)
    {
        Usage();
        return 2;
    }
    if (!zelloopcall::InitializeModules())
    {
        fprintf(stderr, "zel_loopcall: the engine modules do not start\n");
        return 1;
    }
    int status = 0;
    if (options.video.on)
    {
        zelloopcall::CallOptions audioOnly = options;
        audioOnly.video.on = false;
        Extras audioExtras = extras;
        audioExtras.pictures.clear();
        RunResult a = Run(audioOnly, seconds, "", audioExtras);
        RunResult b = a.ok ? Run(options, seconds, wav, extras) : RunResult{};
        if (a.ok && b.ok && a.cpuPerSecond > 0)
            printf("ratio %.2f (cpu per second of call, audio+video against audio only)\n",
                   b.cpuPerSecond / a.cpuPerSecond);
        status = a.ok && b.ok ? 0 : 1;
    }
    else
        status = Run(options, seconds, wav, extras).ok ? 0 : 1;
    zelloopcall::UninitializeModules();
    return status;
}
