// ZelH264Decoder: the engine's H.264 decoder object for one received video
// source. It takes NAL units one buffer at a time (Annex B or one bare unit
// per call), decodes AVC pictures into DQ layer 0 through the layer's decode
// process, and hands the last completed picture out as an image with its
// information.
//
// Layers above 0 (SVC NAL unit types 14 and 20) are refused with 22. SEI
// units go to ZelDecodeSei (the codec version, the scalability
// information). The decoder lock guards every call; one slice is
// decoded at a time.
#ifndef ZEL_H264_DECODER_H
#define ZEL_H264_DECODER_H

#include "ZelAllocator.h"
#include "ZelH264DecoderConfig.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264DecoderSei.h"
#include "ZelMutex.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

typedef struct ZelH264Decoder
{
    ZelH264DecCfg cfg;
    ZelUint32 loopMode;  // the configured one with several layers, else 2
    ZelUint32 numSLyrsToDecode;
    ZelUint32 codecVersion;
    ZelAllocator *allocator;
    ZelMutex lock;
    ZelH264SqLyrData layer;
    ZelH264DecodedImageInfo di;
    ZelH264DecSeiState sei;
    ZelBool busy;
    // The last completed picture, cropped, as I420.
    ZelUint8 *image;
    ZelUint32 imageCapacity;
    ZelUint32 imageWidth, imageHeight;
    ZelBool imageReady;
    ZelBool completed;  // set by the layer's output during a call
} ZelH264Decoder;

// Null (logged) for a null decoder, MaxThreads 0 or above 32, MaxSLyrs 0 or
// above 6, or a failed allocation.
ZelH264Decoder *ZelH264DecoderConstruct(ZelH264Decoder *decoder, const ZelH264DecCfg *cfg, ZelAllocator *allocator);
void ZelH264DecoderDestruct(ZelH264Decoder *decoder);
ZelUint32 ZelH264DecoderGetMaxSLyrs(ZelH264Decoder *decoder);
ZelBool ZelH264DecoderIsBusy(ZelH264Decoder *decoder);
ZelUint32 ZelH264DecoderGetCodecVersion(ZelH264Decoder *decoder);
// False for a version above 3.
ZelBool ZelH264DecoderSetCodecVersion(ZelH264Decoder *decoder, ZelUint32 version);

// One buffer of NAL units: the result of the last unit (the first error
// ends the call). 34 for more than 100000 bytes; 22 for types 0, 2, 3, 4 and
// the SVC types 14 and 20; 29 / 30 for a refused SPS / PPS; the SEI codes of
// ZelDecodeSei. outLayer is 0,
// or 1 when a picture of layer 0 was completed.
ZelUint32 ZelH264DecoderDecode(ZelH264Decoder *decoder, const ZelUint8 *data, ZelUint32 size, ZelBool t0,
                               ZelUint32 timestamp, ZelUint32 *outLayer);

// The last completed picture of DQ layer `layer` as a new image of its own
// planes (the caller destructs it) and the information of its access unit.
// 6 for a layer not decoded, 56 before the first picture, 3 when the image
// cannot be made.
ZelUint32 ZelH264DecoderGetYuv420Image(ZelH264Decoder *decoder, ZelUint32 layer, ZelYuv420Image *image,
                                       ZelH264DecodedImageInfo *info);

#endif  // ZEL_H264_DECODER_H
