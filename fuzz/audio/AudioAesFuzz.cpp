// Drives the echo suppressor with a format and a sequence of reference
// chunks (any supported playback rate, one or two channels, up to ten frames
// of samples) and capture frames, all with flags and samples from the input.
// Every buffer has exactly the size the call is told, so a read or write past
// it is caught by the sanitizer. Inputs in one format share a suppressor,
// reset between them.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "AudioFuzzReader.h"
#include "ZelAllocator.h"
#include "ZelAudio.h"
#include "ZelAudioAES.h"

namespace {

using Reader = AudioFuzzReader;

// Detector flags: mostly 0 and 1, now and then anything.
void Flags(Reader &in, std::vector<ZelInt32> &out)
{
    for (ZelInt32 &f : out)
    {
        uint32_t v = in.Take(1);
        f = v < 250 ? (ZelInt32)(v & 1) : (ZelInt32)in.Take(4);
    }
}

const ZelUint32 kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};

// Building a suppressor costs several times what an input does, so the
// last few are kept, one per format: an input in a kept format gets its
// suppressor back as it stands, and turning it on (which every input does
// first) resets it to its initial state; any other format gets a new one in
// the place of the one least recently used. libFuzzer mutates a corpus
// input several times over and keeps most of its leading bytes, so the
// formats of a few recent inputs come back often. Static storage, so that
// what they hold stays reachable when the run ends.
struct Kept
{
    ZelAudioAES storage;
    ZelAudioAES *aes = nullptr;
    ZelUint32 frame = 0, rate = 0, extra = 0;
    ZelUint64 lastUse = 0;
};

constexpr int kKeptCount = 8;

ZelAudioAES *Suppressor(ZelUint32 frame, ZelUint32 rate, ZelUint32 extra)
{
    static Kept kept[kKeptCount];
    static ZelUint64 uses = 0;
    Kept *slot = &kept[0];
    for (Kept &k : kept)
    {
        if (k.aes != nullptr && k.frame == frame && k.rate == rate && k.extra == extra)
        {
            k.lastUse = ++uses;
            return k.aes;
        }
        if (k.lastUse < slot->lastUse)
            slot = &k;
    }
    if (slot->aes != nullptr)
        ZelAudioAESDestruct(slot->aes);
    slot->aes = ZelAudioAESConstruct(&slot->storage, frame, rate, extra, ZelAllocatorGetDefault());
    slot->frame = frame;
    slot->rate = rate;
    slot->extra = extra;
    slot->lastUse = slot->aes != nullptr ? ++uses : 0;
    return slot->aes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelAudioInitialize() != 0;
    (void)started;
    Reader in{data, size, 0};
    ZelUint32 rate = kRates[in.Take(1) % 8];
    ZelUint32 blocks = in.Take(1) % 10;  // 0 and 9 are refused
    ZelUint32 frame = blocks * (rate / 100) + (in.Take(1) % 16 == 0 ? 1 : 0);
    ZelUint32 extra = in.Take(2) % (rate / 5);
    ZelAudioAES *a = Suppressor(frame, rate, extra);
    if (a == nullptr)
        return 0;
    ZelAudioAesSetAesOn(a);
    for (int ops = in.Take(1) % 64; ops > 0 && in.at < in.size; ops--)
    {
        switch (in.Take(1) % 5)
        {
            case 0:
            case 1:
            {
                ZelUint32 chunkRate = kRates[in.Take(1) % 8], channels = 1 + in.Take(1) % 2;
                std::vector<ZelInt16> samples(in.Count(10 * frame + 1));
                in.Samples(samples);
                std::vector<ZelInt32> voice(in.Take(1) % 48 + 1), voiced(voice.size()), active(voice.size());
                Flags(in, voice);
                Flags(in, voiced);
                Flags(in, active);
                ZelAudioAESUpdateReferenceInformation(a, samples.data(), (ZelUint32)samples.size(), voice.data(),
                                                      voiced.data(), active.data(), (ZelUint32)voice.size(),
                                                      chunkRate, channels);
                break;
            }
            case 2:
            case 3:
            {
                std::vector<ZelInt16> samples(frame), out(frame);
                in.Samples(samples);
                std::vector<ZelInt32> voice(blocks), voiced(blocks), active(blocks);
                Flags(in, voice);
                Flags(in, voiced);
                Flags(in, active);
                ZelInt32 delay = ZelAudioAESRunEchoSuppressor(a, samples.data(), voice.data(), voiced.data(),
                                                              active.data(), out.data());
                if (delay < 10 || delay > 300)
                    abort();
                break;
            }
            default:
            {
                ZelInt32 far[ZEL_AUDIO_AES_MAX_BLOCKS], history[64];
                ZelUint32 count = 0;
                ZelAudioAesGetFarEndVoice(a, far, &count);
                ZelAudioAesGetSpeakerVoiceHistory(a, history, in.Take(1) % 65);
                if (ZelAudioAesGetEchoCoupling(a) > 100 || count != blocks)
                    abort();
                if (in.Take(1) % 8 == 0)
                    ZelAudioAESReset(a, 2);
                break;
            }
        }
    }
    return 0;
}
