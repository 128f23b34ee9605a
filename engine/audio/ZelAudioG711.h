// The ITU-T G.711 sample coder: 16-bit linear PCM to and from mu-law and
// A-law bytes.
//
// A decoder owns its expansion tables and an output buffer that each decode
// call reuses, so the caller copies the samples before the next call; one
// decoder is used by one thread at a time. The encoders are stateless.
#ifndef ZEL_AUDIO_G711_H
#define ZEL_AUDIO_G711_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelTypes.h"

typedef struct ZelAudioG711Decoder
{
    ZelAllocator *allocator;
    ZelInt16 muLawTable[256];  // indexed by the code byte
    ZelInt16 aLawTable[256];
    ZelDataBuffer output;
} ZelAudioG711Decoder;

// Builds both tables and a 1024-byte output block; null when the block
// cannot be allocated.
ZelAudioG711Decoder *ZelAudioG711DecoderConstruct(ZelAudioG711Decoder *decoder, ZelAllocator *allocator);
void ZelAudioG711DecoderDestruct(ZelAudioG711Decoder *decoder);
// The decoder's output buffer holding count samples (2 x count bytes), valid
// until the next decode; null when a larger block cannot be allocated.
ZelDataBuffer *ZelAudioG711DecoderDecodeMulaw(ZelAudioG711Decoder *decoder, const ZelUint8 *codes, ZelUint32 count);
ZelDataBuffer *ZelAudioG711DecoderDecodeAlaw(ZelAudioG711Decoder *decoder, const ZelUint8 *codes, ZelUint32 count);

// Write count code bytes; return count (0 for null buffers).
ZelUint32 ZelAudioG711EncodeMulaw(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes);
ZelUint32 ZelAudioG711EncodeAlaw(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes);

// One value each way.
ZelInt16 ZelAudioG711MulawToLinear(ZelUint8 code);
ZelInt16 ZelAudioG711AlawToLinear(ZelUint8 code);
ZelUint8 ZelAudioG711LinearToMulaw(ZelInt16 sample);
ZelUint8 ZelAudioG711LinearToAlaw(ZelInt16 sample);

// The names the media engine's codec plug-ins use for the same coder.
typedef ZelAudioG711Decoder ZelG711Decoder;

static inline ZelG711Decoder *ZelG711DecoderConstruct(ZelG711Decoder *decoder, ZelAllocator *allocator)
{
    return ZelAudioG711DecoderConstruct(decoder, allocator);
}

static inline void ZelG711DecoderDestruct(ZelG711Decoder *decoder)
{
    ZelAudioG711DecoderDestruct(decoder);
}

static inline ZelDataBuffer *ZelG711DecoderDecodeMuLaw(ZelG711Decoder *decoder, const ZelUint8 *codes, ZelUint32 count)
{
    return ZelAudioG711DecoderDecodeMulaw(decoder, codes, count);
}

static inline ZelUint32 ZelG711EncodeMuLaw(const ZelInt16 *samples, ZelUint32 count, ZelUint8 *codes)
{
    return ZelAudioG711EncodeMulaw(samples, count, codes);
}

#endif  // ZEL_AUDIO_G711_H
