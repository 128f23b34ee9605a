#include "ZelAudioG711.h"

#include "ZelAudioKernels.h"

#define ZEL_AUDIO_G711_OUTPUT_BYTES 1024u
// mu-law bias and clip (G.711 table 2a): magnitude + 132 fits 15 bits.
#define ZEL_AUDIO_MULAW_BIAS 132
#define ZEL_AUDIO_MULAW_CLIP 32635

ZelInt16 ZelAudioG711MulawToLinear(ZelUint8 code)
{
    ZelInt32 c = (ZelUint8)~code;
    ZelInt32 exponent = (c >> 4) & 7;
    ZelInt32 mantissa = c & 0x0F;
    ZelInt32 magnitude = ((2 * mantissa + 33) << (exponent + 2)) - ZEL_AUDIO_MULAW_BIAS;
    return (ZelInt16)((code & 0x80) ? magnitude : -magnitude);
}

ZelInt16 ZelAudioG711AlawToLinear(ZelUint8 code)
{
    ZelInt32 c = code ^ 0x55;
    ZelInt32 segment = (c >> 4) & 7;
    ZelInt32 t = (c & 0x0F) << 4;
    ZelInt32 magnitude = segment == 0 ? t + 8 : segment == 1 ? t + 264 : (t + 264) << (segment - 1);
    return (ZelInt16)((code & 0x80) ? magnitude : -magnitude);
}

// Sign and magnitude: the magnitude of a negative sample is -x (G.191's
// reference coder takes ~x), so the two differ at the interval edges of
// negative inputs.
static inline ZelUint8 ZelAudioG711MulawCode(ZelInt16 sample)
{
    ZelInt32 x = sample;
    ZelInt32 sign = x < 0 ? 0x80 : 0;
    ZelInt32 magnitude = x < 0 ? -x : x;
    if (magnitude > ZEL_AUDIO_MULAW_CLIP)
        magnitude = ZEL_AUDIO_MULAW_CLIP;
    magnitude += ZEL_AUDIO_MULAW_BIAS;
    // The biased magnitude is 132 ... 32767: its top bit is bit 7 ... 14.
    ZelInt32 exponent = (31 - __builtin_clz((unsigned)magnitude)) - 7;
    ZelInt32 mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return (ZelUint8)~(sign | exponent << 4 | mantissa);
}

static inline ZelUint8 ZelAudioG711AlawCode(ZelInt16 sample)
{
    static const ZelInt32 segmentEnds[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};
    ZelInt32 x = sample;
    ZelInt32 v = (x >> 3) ^ (x >> 15);  // the magnitude in 13 bits; one's complement below 0
    ZelInt32 segment = 0;
    while (segment < 8 && v > segmentEnds[segment])
        segment++;
    ZelInt32 a = segment >= 8 ? 0x7F : segment << 4 | ((v >> (segment > 1 ? segment : 1)) & 0x0F);
    return (ZelUint8)(a ^ (x >= 0 ? 0xD5 : 0x55));
}

// The exported single-value forms; the loops below use the inline bodies,
// which a shared library's symbol interposition would otherwise keep out of
// line.
ZelUint8 ZelAudioG711LinearToMulaw(ZelInt16 sample)
{
    return ZelAudioG711MulawCode(sample);
}

ZelUint8 ZelAudioG711LinearToAlaw(ZelInt16 sample)
{
    return ZelAudioG711AlawCode(sample);
}

ZelAudioG711Decoder *ZelAudioG711DecoderConstruct(ZelAudioG711Decoder *decoder, ZelAllocator *allocator)
{
    if (decoder == nullptr || allocator == nullptr)
        return nullptr;
    decoder->allocator = allocator;
    for (ZelUint32 c = 0; c < 256; c++)
    {
        decoder->muLawTable[c] = ZelAudioG711MulawToLinear((ZelUint8)c);
        decoder->aLawTable[c] = ZelAudioG711AlawToLinear((ZelUint8)c);
    }
    if (ZelDataBufferConstruct(&decoder->output, ZEL_AUDIO_G711_OUTPUT_BYTES, allocator) == nullptr)
        return nullptr;
    return decoder;
}

void ZelAudioG711DecoderDestruct(ZelAudioG711Decoder *decoder)
{
    if (decoder != nullptr)
        ZelDataBufferDestruct(&decoder->output);
}

static ZelDataBuffer *ZelAudioG711Decode(ZelAudioG711Decoder *decoder, const ZelInt16 *table, const ZelUint8 *codes,
                                         ZelUint32 count)
{
    if (decoder == nullptr || (codes == nullptr && count != 0) || count > 0x7FFFFFFFu)
        return nullptr;
    ZelUint32 bytes = 2 * count;
    if (ZelDataBufferGetCapacity(&decoder->output) < bytes)
    {
        ZelDataBufferDestruct(&decoder->output);
        if (ZelDataBufferConstruct(&decoder->output, bytes, decoder->allocator) == nullptr)
            return nullptr;
    }
    ZelInt16 *out = (ZelInt16 *)ZelDataBufferGetData(&decoder->output);
    for (ZelUint32 i = 0; i < count; i++)
        out[i] = table[codes[i]];
    ZelDataBufferSetLength(&decoder->output, bytes);
    return &decoder->output;
}

ZelDataBuffer *ZelAudioG711DecoderDecodeMulaw(ZelAudioG711Decoder *decoder, const ZelUint8 *codes, ZelUint32 count)
{
    return decoder != nullptr ? ZelAudioG711Decode(decoder, decoder->muLawTable, codes, count) : nullptr;
}

ZelDataBuffer *ZelAudioG711DecoderDecodeAlaw(ZelAudioG711Decoder *decoder, const ZelUint8 *codes, ZelUint32 count)
{
    return decoder != nullptr ? ZelAudioG711Decode(decoder, decoder->aLawTable, codes, count) : nullptr;
}

void ZelAudioEncodeMulawPlain(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes)
{
    for (ZelUint32 i = 0; i < count; i++)
        codes[i] = ZelAudioG711MulawCode(samples[i]);
}

ZelUint32 ZelAudioG711EncodeMulaw(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes)
{
    if (samples == nullptr || codes == nullptr)
        return 0;
    ZelAudioGetKernels()->encodeMulaw(samples, count, codes);
    return count;
}

ZelUint32 ZelAudioG711EncodeAlaw(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes)
{
    if (samples == nullptr || codes == nullptr)
        return 0;
    for (ZelUint32 i = 0; i < count; i++)
        codes[i] = ZelAudioG711AlawCode(samples[i]);
    return count;
}
