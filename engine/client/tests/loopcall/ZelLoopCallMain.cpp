// zel_loopcall: one call between two endpoints in this process, audio both
// ways at the pace of a real call, then a hang-up; prints a summary.
//
//   zel_loopcall [--codec PCMU|SPEEX|RED] [--rate 8000|16000|32000]
//                [--seconds N] [--wav PREFIX]
//
// With --wav, what each side decoded is written as PREFIX-a.wav (what A
// heard of B) and PREFIX-b.wav.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZelLoopCall.h"

namespace {

void Usage()
{
    fprintf(stderr, "usage: zel_loopcall [--codec PCMU|SPEEX|RED] [--rate HZ] [--seconds N] [--wav PREFIX]\n");
}

void PutLe(std::vector<unsigned char> &out, unsigned value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back((unsigned char)(value >> (8 * i)));
}

bool WriteWav(const std::string &path, const std::vector<ZelInt16> &pcm, ZelUint32 rate)
{
    std::vector<unsigned char> out;
    const unsigned data = (unsigned)pcm.size() * 2;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    PutLe(out, 36 + data, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);
    PutLe(out, 1, 2);
    PutLe(out, rate, 4);
    PutLe(out, rate * 2, 4);
    PutLe(out, 2, 2);
    PutLe(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLe(out, data, 4);
    for (ZelInt16 s : pcm)
        PutLe(out, (unsigned)(ZelUint16)s, 2);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}

double CpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    zelloopcall::CallOptions options;
    double seconds = 2;
    std::string wav;
    for (int i = 1; i < argc; i++)
    {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--codec" && more)
            options.audio.name = argv[++i];
        else if (arg == "--rate" && more)
            options.audio.rate = (ZelUint32)strtoul(argv[++i], nullptr, 10);
        else if (arg == "--seconds" && more)
            seconds = strtod(argv[++i], nullptr);
        else if (arg == "--wav" && more)
            wav = argv[++i];
        else
        {
            Usage();
            return 2;
        }
    }
    if (options.audio.name == "PCMU")
        options.audio.rate = 8000;
    if ((options.audio.name != "PCMU" && options.audio.name != "SPEEX" && options.audio.name != "RED") ||
        (options.audio.rate != 8000 && options.audio.rate != 16000 && options.audio.rate != 32000) || seconds <= 0 ||
        seconds > 3600)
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
    {
        zelloopcall::LoopCall call(options);
        if (!call.ok() || !call.Connect() || !call.ShowPeersSources())
        {
            fprintf(stderr, "zel_loopcall: the call does not connect\n");
            status = 1;
        }
        else
        {
            const ZelUint32 frameSize = options.audio.rate / 50;
            const ZelUint32 frames = (ZelUint32)(seconds * 50);
            const double cpuBefore = CpuSeconds();
            auto next = std::chrono::steady_clock::now();
            std::vector<ZelInt16> tone(frameSize);
            ZelUint32 refused = 0;
            for (ZelUint32 f = 0; f < frames; f++)
            {
                for (ZelUint32 i = 0; i < frameSize; i++)
                    tone[i] = (ZelInt16)(8000 * std::sin(2 * M_PI * 440.0 * (f * frameSize + i) / options.audio.rate));
                refused += call.SendAudio(&call.a, tone) != ZEL_CLIENT_SEND_FRAME_OK;
                refused += call.SendAudio(&call.b, tone) != ZEL_CLIENT_SEND_FRAME_OK;
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
            const ZelUint32 idA = call.AudioSourceId(&call.a), idB = call.AudioSourceId(&call.b);
            zelloopcall::WaitUntil([&] { return call.b.AudioFrames(idA) >= frames && call.a.AudioFrames(idB) >= frames; });
            const double cpu = CpuSeconds() - cpuBefore;
            printf("codec %s/%u, %u frames each way, %u refused\n", options.audio.name.c_str(), options.audio.rate,
                   frames, refused);
            printf("A received %u frames, B received %u frames\n", call.a.AudioFrames(idB), call.b.AudioFrames(idA));
            printf("cpu %.3f s per second of call\n", cpu / seconds);
            if (!wav.empty() && (!WriteWav(wav + "-a.wav", call.a.Audio(idB), options.audio.rate) ||
                                 !WriteWav(wav + "-b.wav", call.b.Audio(idA), options.audio.rate)))
            {
                fprintf(stderr, "zel_loopcall: cannot write %s-*.wav\n", wav.c_str());
                status = 1;
            }
            if (!call.HangUp(&call.b))
            {
                fprintf(stderr, "zel_loopcall: the hang-up does not end the call\n");
                status = 1;
            }
        }
    }
    zelloopcall::UninitializeModules();
    return status;
}
