// Drives the capture conditioning stages (gain control, noise suppressor,
// voice-activity detector) with formats, frame sizes, voice flags and
// samples from the input. Every buffer has exactly the size the call is
// told, so a read or write past it is caught by the sanitizer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "AudioFuzzReader.h"
#include "ZelAllocator.h"
#include "ZelAudio.h"
#include "ZelAudioNoiseSuppressor.h"
#include "ZelAudioOldAgc.h"
#include "ZelAudioVoiceDetector.h"

namespace {

using Reader = AudioFuzzReader;

const ZelUint32 kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 12000, 96000};

void RunAgc(Reader &in)
{
    ZelUint32 rate = kRates[in.Take(1) % 10];
    ZelUint32 channels = in.Take(1) % 4;
    ZelUint32 frameSamples = in.Take(2) % 9000;
    ZelAudioOldAgc agc;
    if (ZelAudioOldAgcConstruct(&agc, rate, channels, frameSamples, (ZelInt32)(in.Take(1) % 120)) == nullptr)
        return;
    ZelAudioOldAgcEnable(&agc);
    if (in.Take(1) & 1)
        agc.gain = (ZelInt64)(in.Take(4) % 0x32000000u);
    for (int frames = in.Take(1) % 8; frames > 0 && in.at < in.size; frames--)
    {
        ZelInt32 flags[ZEL_AUDIO_AGC_MAX_BLOCKS];
        for (ZelInt32 &f : flags)
            f = (ZelInt32)(in.Take(1) % 3) - 1;
        ZelAudioOldAgcSetVoiceFlags(&agc, flags);
        std::vector<ZelInt16> samples(frameSamples);
        in.Samples(samples);
        ZelAudioOldAgcProcess(&agc, samples.data());
    }
    ZelAudioOldAgcDestruct(&agc);
}

void RunSuppressor(Reader &in)
{
    ZelUint32 rate = kRates[in.Take(1) % 10];
    ZelUint32 frameSamples = in.Take(2) % 4000;
    ZelAudioNoiseSuppressor ns;
    if (ZelAudioNoiseSuppressorConstruct(&ns, frameSamples, rate, ZelAllocatorGetDefault()) == nullptr)
        return;
    ZelAudioNoiseSuppressorSetLevel(&ns, (ZelInt32)(in.Take(1) % 6) - 1);
    for (int frames = in.Take(1) % 8; frames > 0 && in.at < in.size; frames--)
    {
        std::vector<ZelInt32> flags(ns.blocksPerFrame > 0 ? ns.blocksPerFrame : 1);
        for (ZelInt32 &f : flags)
            f = (ZelInt32)(in.Take(1) % 2);
        std::vector<ZelInt16> samples(frameSamples), out(frameSamples);
        in.Samples(samples);
        ZelAudioNoiseSuppressorRun(&ns, samples.data(), flags.data(), out.data());
        if (in.Take(1) == 0xFF)
            ZelAudioNoiseSuppressorReset(&ns);
    }
    ZelAudioNoiseSuppressorDestruct(&ns);
}

void RunDetector(Reader &in)
{
    ZelUint32 rate = kRates[in.Take(1) % 10];
    ZelUint32 channels = 1 + in.Take(1) % 3;
    ZelAudioVoiceDetector *vad = (ZelAudioVoiceDetector *)malloc(sizeof(ZelAudioVoiceDetector));
    if (ZelAudioVoiceDetectorConstruct(vad, rate, channels, rate * channels / 100, ZelAllocatorGetDefault()) == nullptr)
    {
        free(vad);
        return;
    }
    for (int calls = in.Take(1) % 12; calls > 0 && in.at < in.size; calls--)
    {
        std::vector<ZelInt16> samples(in.Take(2) % 10000);
        in.Samples(samples);
        ZelInt32 level = 0;
        ZelUint8 voice = 0, voiced = 0;
        ZelUint32 slots = ZelAudioVoiceDetectorProcess(vad, samples.data(), (ZelUint32)samples.size(), &level,
                                                       &voice, &voiced);
        if (slots > ZEL_AUDIO_VAD_SLOTS || voice > 1 || voiced > 1 || level < -96)
            abort();
    }
    ZelAudioVoiceDetectorDestruct(vad);
    free(vad);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelAudioInitialize() != 0;
    (void)started;
    Reader in{data, size, 0};
    switch (in.Take(1) % 3)
    {
        case 0:
            RunAgc(in);
            break;
        case 1:
            RunSuppressor(in);
            break;
        default:
            RunDetector(in);
            break;
    }
    return 0;
}
