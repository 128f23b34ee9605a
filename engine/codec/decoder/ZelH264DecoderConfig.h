// The decoder's configuration (ZelH264DecCfg) and the information of one
// decoded image (ZelH264DecodedImageInfo), with their accessors. A null
// record is logged as "Invalid decoder" in the decoder's log category.
#ifndef ZEL_H264_DECODER_CONFIG_H
#define ZEL_H264_DECODER_CONFIG_H

#include "ZelH264Error.h"
#include "ZelTypes.h"

#define ZEL_H264_DEC_MAX_THREADS 32u
#define ZEL_H264_DEC_MAX_DQ_LAYERS 6u
#define ZEL_H264_DEC_MAX_DR_FRAMES 6u

typedef struct ZelH264DecCfg
{
    ZelUint32 MaxThreads;         // slices decoded at once, 1 to 32
    ZelUint32 MaxSLyrs;           // DQ layers, 1 to 6
    ZelUint32 DecLoopMode;        // 0 single-loop, 1 single-loop but T0, 2 multi-loop
    ZelUint32 AnnexB;             // input carries start codes
    ZelUint32 InterpolationType;  // non-zero: frame interpolation
    ZelUint32 MaxDRFrames;        // delayed-reference rows, 0 to 6
} ZelH264DecCfg;

// The decoder's log category ("ZelH264Decoder"), registered on use.
ZelInt32 ZelH264DecoderGetLogCategory(void);

ZelH264DecCfg *ZelH264DecCfgConstruct(ZelH264DecCfg *cfg);
ZelH264DecCfg *ZelH264DecCfgConstructCopy(ZelH264DecCfg *cfg, const ZelH264DecCfg *other);
ZelH264DecCfg *ZelH264DecCfgAssign(ZelH264DecCfg *cfg, const ZelH264DecCfg *other);
ZelUint32 ZelH264DecCfgGetMaxThreads(const ZelH264DecCfg *cfg);
ZelUint32 ZelH264DecCfgGetMaxSLyrs(const ZelH264DecCfg *cfg);
ZelUint32 ZelH264DecCfgGetDecLoopMode(const ZelH264DecCfg *cfg);
ZelUint32 ZelH264DecCfgGetAnnexB(const ZelH264DecCfg *cfg);
ZelUint32 ZelH264DecCfgGetInterpolationType(const ZelH264DecCfg *cfg);
ZelUint32 ZelH264DecCfgGetMaxDRFrames(const ZelH264DecCfg *cfg);
// Values up to 32 are stored; a larger one is not ("Unsupported number of
// threads %u").
void ZelH264DecCfgSetMaxThreads(ZelH264DecCfg *cfg, ZelUint32 value);
// Values below 7 are stored ("Unsupported number of DQ layers %u").
void ZelH264DecCfgSetMaxSLyrs(ZelH264DecCfg *cfg, ZelUint32 value);
void ZelH264DecCfgSetDecLoopMode(ZelH264DecCfg *cfg, ZelUint32 value);
void ZelH264DecCfgSetAnnexB(ZelH264DecCfg *cfg, ZelUint32 value);
void ZelH264DecCfgSetInterpolationType(ZelH264DecCfg *cfg, ZelUint32 value);
// Above 6 stores 6 with a log.
void ZelH264DecCfgSetMaxDRFrames(ZelH264DecCfg *cfg, ZelUint32 value);

typedef struct ZelH264DecodedImageInfo
{
    ZelUint32 Timestamp;
    ZelUint8 Interpolated;
    ZelUint8 Concealed;
    ZelUint8 Display;
    ZelUint8 Qp[ZEL_H264_DEC_MAX_DQ_LAYERS];  // 255: no picture of that layer yet
} ZelH264DecodedImageInfo;

ZelH264DecodedImageInfo *ZelH264DecodedImageInfoConstruct(ZelH264DecodedImageInfo *info, ZelUint32 timestamp,
                                                          ZelBool interpolated, ZelBool concealed,
                                                          ZelBool display);
ZelH264DecodedImageInfo *ZelH264DecodedImageInfoConstructDefault(ZelH264DecodedImageInfo *info);
ZelH264DecodedImageInfo *ZelH264DecodedImageInfoConstructCopy(ZelH264DecodedImageInfo *info,
                                                              const ZelH264DecodedImageInfo *other);
ZelH264DecodedImageInfo *ZelH264DecodedImageInfoAssign(ZelH264DecodedImageInfo *info,
                                                       const ZelH264DecodedImageInfo *other);
void ZelH264DecodedImageInfoDestruct(ZelH264DecodedImageInfo *info);
ZelH264Result ZelH264DecodedImageInfoSetTimestamp(ZelH264DecodedImageInfo *info, ZelUint32 value);
ZelH264Result ZelH264DecodedImageInfoSetInterpolated(ZelH264DecodedImageInfo *info, ZelBool value);
ZelH264Result ZelH264DecodedImageInfoSetConcealed(ZelH264DecodedImageInfo *info, ZelBool value);
ZelH264Result ZelH264DecodedImageInfoSetDisplay(ZelH264DecodedImageInfo *info, ZelBool value);
// 9 with "Invalid dependency/quality layer" for a layer index above 5.
ZelH264Result ZelH264DecodedImageInfoSetQp(ZelH264DecodedImageInfo *info, ZelUint32 layer, ZelUint8 qp);
ZelUint32 ZelH264DecodedImageInfoGetTimestamp(const ZelH264DecodedImageInfo *info);
ZelBool ZelH264DecodedImageInfoGetInterpolated(const ZelH264DecodedImageInfo *info);
ZelBool ZelH264DecodedImageInfoGetConcealed(const ZelH264DecodedImageInfo *info);
ZelBool ZelH264DecodedImageInfoGetDisplay(const ZelH264DecodedImageInfo *info);
ZelUint8 ZelH264DecodedImageInfoGetQp(const ZelH264DecodedImageInfo *info, ZelUint32 layer);

#endif  // ZEL_H264_DECODER_CONFIG_H
