// The audio codec plug-ins against the coders they wrap, CPU time per 60 s
// of speech-like audio in 20 ms frames: each frame is encoded through the
// encoder plug-in, whose payload goes straight into the decoder plug-in (as
// the engine's send and receive paths would hand it on), against the same
// encode and decode through direct libspeex calls, and through a plain loop
// over the engine's G.711 coder for PCMU.
#include <cmath>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include "RatioReporter.h"
#include "ZelAudio.h"
#include "ZelAudioG711.h"
#include "ZelMediaFrame.h"
#include "ZelPcmuPlugIn.h"
#include "ZelRtp.h"
#include "ZelSpeexPlugIn.h"

namespace {

// One benchmark iteration walks the whole signal, so a reported time covers 60 s of audio, or 3000
// frames of 20 ms.
constexpr int kSeconds = 60;
// The cast comes before the multiplication because the product, about 1.8e18, does not fit an int.
const ZelTime kCaptureStart = (ZelTime)1798000000 * 1000000000;  // nanoseconds since 1970
// The Speex benchmarks take an index into this table as their argument, and main uses the same
// index for its labels, so the order here must match both.
const ZelUint32 kRates[] = {8000, 16000, 32000};

// The fixed starting state makes the signal repeatable, so a plug-in run and its direct
// counterpart encode identical samples. The peak stays inside 16 bits: the six harmonics sum to at
// most 1 + 1/2 + ... + 1/6 = 2.45, times 6000 is 14700, and the noise adds at most 400.
std::vector<ZelInt16> SpeechLike(size_t count, ZelUint32 rate)
{
    std::vector<ZelInt16> out(count);
    ZelUint32 state = 12345;
    for (size_t i = 0; i < count; i++)
    {
        double t = (double)i / rate;
        double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        double pitch = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
        double v = 0;
        for (int h = 1; h <= 6; h++)
            v += std::sin(2 * M_PI * pitch * h * t) / h;
        // The state wraps modulo 2^32, and the noise is taken from its upper 16 bits, scaled to
        // -400 ... 400.
        state = state * 1664525u + 1013904223u;
        out[i] = (ZelInt16)(v * 6000 * envelope + ((double)(state >> 16) / 65536.0 - 0.5) * 800);
    }
    return out;
}

// The engine's side: the encoder's payload goes to the decoder, decoded
// frames are summed so nothing is optimised away.
struct Loop
{
    ZelCodecInstanceHead *decoder = nullptr;
    ZelRtpHeader header;
    ZelUint32 sink = 0;
};
// The callbacks reach the current run through this pointer. It refers to a local of RunPlugIns, so
// only one run may be active at a time.
Loop *g_loop;

// Decoding happens inside the encoder's callback, so a single sendFrame call covers both
// directions. The header moves on by one packet and by the encoder's own timestamp increment
// before each decode, which shows the decoder an unbroken stream.
ZelUint32 Send(ZelCodecInstanceHead *, const ZelMediaPayload *payload, const ZelClientFramePacketInfo *info, void *,
               ZelBool)
{
    g_loop->header.sequenceNumber++;
    g_loop->header.timestamp += info->timestampIncrement;
    ZelCodecInstanceDecoderOps(g_loop->decoder)->decode(g_loop->decoder, &g_loop->header, payload);
    return 1;
}
void Deliver(ZelCodecInstanceHead *, const ZelMediaSample *sample)
{
    ZelAudioSamples *samples = ZelMediaFrameGetAudioSamples((const ZelMediaFrame *)sample);
    // Going through ZelUint16 turns a negative sample into a positive addend (-1 adds 65535), and
    // the unsigned sum may wrap harmlessly.
    g_loop->sink += (ZelUint16)ZelAudioSamplesGetData(samples)[0];
}
// Hands the RTP timestamp back unconverted, and serves as both the elapsed and the presentation
// time.
ZelTime Elapsed(ZelCodecInstanceHead *, ZelUint32 ts) { return ts; }
void Count(ZelCodecInstanceHead *, ZelUint32) {}

template <typename EncoderOps, typename DecoderOps>
void RunPlugIns(benchmark::State &state, const EncoderOps *encoderOps, const DecoderOps *decoderOps,
                const char *name, ZelUint32 rate)
{
    ZelCodecOwnerOps owner = {};
    owner.sendEncodedFrame = Send;
    owner.deliverFrame = Deliver;
    owner.getElapsedTime = Elapsed;
    owner.getPresentationTime = Elapsed;
    owner.addLostPackets = Count;
    owner.addConcealedFrames = Count;
    ZelMedia format;
    ZelMediaConstruct(&format, 99, name, ZelAllocatorGetDefault());
    format.clockRate = rate;
    ZelCodecInstanceHead *encoder = encoderOps->create(nullptr, &format, nullptr, 0, ZelAllocatorGetDefault());
    Loop loop;
    loop.decoder = decoderOps->create(nullptr, &format, nullptr, 0, ZelAllocatorGetDefault());
    ZelMediaDestruct(&format);
    // The owner callbacks must be in place before the first sendFrame, since encoded payloads and
    // decoded frames come out only through them.
    encoder->ownerOps = &owner;
    loop.decoder->ownerOps = &owner;
    ZelRtpHeaderConstruct(&loop.header, ZelAllocatorGetDefault());
    g_loop = &loop;
    // A fiftieth of a second: 160 samples at 8000 Hz, 320 at 16000 and 640 at 32000.
    const ZelUint32 frame = rate / 50;
    std::vector<ZelInt16> audio = SpeechLike((size_t)rate * kSeconds, rate);
    // Both vectors get their full size here and never grow, so the addresses of their elements
    // stay valid while frames are built from blocks.
    std::vector<ZelMediaFrame> frames(audio.size() / frame);
    std::vector<ZelAudioSamples> blocks(frames.size());
    for (size_t i = 0; i < frames.size(); i++)
    {
        ZelAudioSamplesConstruct(&blocks[i], 16, rate, 1, ZelAllocatorGetDefault());
        ZelAudioSamplesSetData(&blocks[i], frame, audio.data() + i * frame);
        // The capturers stamp each frame with its wall-clock capture time.
        ZelMediaFrameConstructFromAudioSamples(&frames[i], &blocks[i], 0, kCaptureStart + (ZelTime)i * 20000000,
                                               ZelAllocatorGetDefault());
    }
    // Only this loop is timed. Codec state and the RTP header carry on from one iteration to the
    // next, while the capture times start again with the first frame.
    for (auto _ : state)
        for (const ZelMediaFrame &f : frames)
            encoderOps->sendFrame(encoder, &f.sample);
    benchmark::DoNotOptimize(loop.sink);
    for (size_t i = 0; i < frames.size(); i++)
    {
        ZelMediaFrameDestruct(&frames[i]);
        ZelAudioSamplesDestruct(&blocks[i]);
    }
    ZelRtpHeaderDestruct(&loop.header);
    // The encoder goes first, because its Send callback decodes through loop.decoder.
    ZelCodecInstanceRemoveReference(encoder);
    ZelCodecInstanceRemoveReference(loop.decoder);
}

void BM_SpeexPlugIn(benchmark::State &state)
{
    RunPlugIns(state, ZelSpeexEncoderPlugInGetOps(), ZelSpeexDecoderPlugInGetOps(), "SPEEX",
               kRates[state.range(0)]);
}

// What the plug-ins ask of libspeex, called directly.
void BM_SpeexDirect(benchmark::State &state)
{
    ZelUint32 rate = kRates[state.range(0)];
    int quality = 0;
    // Picks the mode and also fills in the quality that is set on the encoder below.
    const SpeexMode *mode = ZelSpeexModeForClockRate(rate, &quality);
    void *encoder = speex_encoder_init(mode);
    void *decoder = speex_decoder_init(mode);
    int tuning = 20, frameSize = 0;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(encoder, SPEEX_SET_PLC_TUNING, &tuning);
    speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frameSize);
    SpeexBits encodeBits, decodeBits;
    speex_bits_init(&encodeBits);
    speex_bits_init(&decodeBits);
    std::vector<ZelInt16> audio = SpeechLike((size_t)rate * kSeconds, rate);
    std::vector<ZelInt16> output(frameSize);
    char packet[1280];
    ZelUint32 sink = 0;
    for (auto _ : state)
        for (size_t at = 0; at + frameSize <= audio.size(); at += frameSize)
        {
            // Without the reset, each packet would still hold the bits of the frames before it.
            speex_bits_reset(&encodeBits);
            speex_encode_int(encoder, audio.data() + at, &encodeBits);
            int bytes = speex_bits_write(&encodeBits, packet, sizeof packet);
            speex_bits_read_from(&decodeBits, packet, bytes);
            // Decodes until libspeex reports the end of the packet, so a packet with one frame
            // costs two calls: one that yields samples and one that finds nothing left.
            while (speex_decode_int(decoder, &decodeBits, output.data()) == 0)
                sink += (ZelUint16)output[0];
        }
    benchmark::DoNotOptimize(sink);
    speex_bits_destroy(&encodeBits);
    speex_bits_destroy(&decodeBits);
    speex_encoder_destroy(encoder);
    speex_decoder_destroy(decoder);
}

void BM_PcmuPlugIn(benchmark::State &state)
{
    RunPlugIns(state, ZelPcmuEncoderPlugInGetOps(), ZelPcmuDecoderPlugInGetOps(), "PCMU", 8000);
}

void BM_PcmuDirect(benchmark::State &state)
{
    std::vector<ZelInt16> audio = SpeechLike((size_t)8000 * kSeconds, 8000);
    ZelAudioG711Decoder decoder;
    ZelAudioG711DecoderConstruct(&decoder, ZelAllocatorGetDefault());
    // Mu-law takes one byte per sample, so 160 codes are 20 ms at 8000 Hz, the same frame the
    // plug-in run uses.
    ZelUint8 codes[160];
    ZelUint32 sink = 0;
    for (auto _ : state)
        for (size_t at = 0; at + 160 <= audio.size(); at += 160)
        {
            ZelAudioG711EncodeMulaw(audio.data() + at, 160, codes);
            ZelDataBuffer *out = ZelAudioG711DecoderDecodeMulaw(&decoder, codes, 160);
            sink += (ZelUint16)((const ZelInt16 *)ZelDataBufferGetDataConst(out))[0];
        }
    benchmark::DoNotOptimize(sink);
    ZelAudioG711DecoderDestruct(&decoder);
}

}  // namespace

// The range yields the names BM_SpeexPlugIn/0 to /2, which main rebuilds to look up its pairs; a
// change to the range needs the same change there.
BENCHMARK(BM_SpeexPlugIn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeexDirect)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcmuPlugIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcmuDirect)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The audio module's start picks the processor's G.711 coder, as the
    // engine's start does.
    ZelAudioInitialize();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    char ours[64], peer[64], label[96];
    for (int i = 0; i < 3; i++)
    {
        std::snprintf(ours, sizeof ours, "BM_SpeexPlugIn/%d", i);
        std::snprintf(peer, sizeof peer, "BM_SpeexDirect/%d", i);
        std::snprintf(label, sizeof label, "Speex %u Hz plug-ins vs libspeex (goal 1.1)", kRates[i]);
        reporter.PrintRatio(ours, peer, label);
    }
    // The PCMU benchmarks take no argument, so their names carry no index.
    reporter.PrintRatio("BM_PcmuPlugIn", "BM_PcmuDirect", "PCMU plug-ins vs G.711 loop (goal <= 1.2)");
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
