/*
 * Fills, copies and gives checked access to two plain structures: the decoder's settings and the
 * description of a decoded picture. Callers own the memory; nothing here allocates or frees, so
 * construction means writing defaults into storage the caller passes in. The accessors test their
 * pointer first and log a debug message when it is null, after which getters return a fixed
 * fallback. Setters on the settings return nothing, so a refused value shows only in the log,
 * while setters on the picture description return a result code.
 */
#include "ZelH264DecoderConfig.h"

#include <string.h>

#include "ZelLog.h"

ZelInt32 ZelH264DecoderGetLogCategory(void)
{
    // Registration is by name and repeatable; before the log module starts it
    // gives the invalid category, which logs nothing.
    return ZelLogRegisterCategory("ZelH264Decoder", "Decoder related log");
}

// The category is asked for where the message is logged rather than kept in a static, so an
// invalid one obtained before the log module starts is not held on to.
#define DEC_DEBUG(...) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelH264DecoderGetLogCategory(), __VA_ARGS__)

namespace {

bool CfgValid(const ZelH264DecCfg *cfg)
{
    if (cfg == nullptr)
        DEC_DEBUG("Invalid decoder");
    return cfg != nullptr;
}

bool InfoValid(const ZelH264DecodedImageInfo *info)
{
    if (info == nullptr)
        DEC_DEBUG("Invalid decoder");
    return info != nullptr;
}

}  // namespace

// Writes each setting directly instead of through the setters, so the defaults bypass their range
// checks and must themselves stay within the limits.
ZelH264DecCfg *ZelH264DecCfgConstruct(ZelH264DecCfg *cfg)
{
    if (!CfgValid(cfg))
        return nullptr;
    cfg->MaxThreads = 1;
    cfg->MaxSLyrs = ZEL_H264_DEC_MAX_DQ_LAYERS;
    cfg->DecLoopMode = 1;
    cfg->AnnexB = 0;
    cfg->InterpolationType = 0;
    cfg->MaxDRFrames = 1;
    return cfg;
}

ZelH264DecCfg *ZelH264DecCfgConstructCopy(ZelH264DecCfg *cfg, const ZelH264DecCfg *other)
{
    return ZelH264DecCfgAssign(cfg, other);
}

// The copy is all or nothing: a null on either side returns null with the destination untouched.
// When both are null, the short circuit logs just one message.
ZelH264DecCfg *ZelH264DecCfgAssign(ZelH264DecCfg *cfg, const ZelH264DecCfg *other)
{
    if (!CfgValid(cfg) || !CfgValid(other))
        return nullptr;
    // memcpy must not be given overlapping memory, so assigning a structure to itself skips the
    // copy and still succeeds.
    if (cfg != other)
        memcpy(cfg, other, sizeof *cfg);
    return cfg;
}

// The 0 returned for a null pointer is also a legal stored value (AnnexB starts at 0), so a caller
// cannot tell the two apart by the result.
#define CFG_GETTER(member)                                             \
    ZelUint32 ZelH264DecCfgGet##member(const ZelH264DecCfg *cfg)       \
    {                                                                  \
        return CfgValid(cfg) ? cfg->member : 0;                        \
    }
CFG_GETTER(MaxThreads)
CFG_GETTER(MaxSLyrs)
CFG_GETTER(DecLoopMode)
CFG_GETTER(AnnexB)
CFG_GETTER(InterpolationType)
CFG_GETTER(MaxDRFrames)

void ZelH264DecCfgSetMaxThreads(ZelH264DecCfg *cfg, ZelUint32 value)
{
    if (!CfgValid(cfg))
        return;
    // A value above the limit leaves the earlier setting in force; the limit itself is accepted,
    // and so is 0.
    if (value > ZEL_H264_DEC_MAX_THREADS)
        DEC_DEBUG("Unsupported number of threads %u", value);
    else
        cfg->MaxThreads = value;
}

void ZelH264DecCfgSetMaxSLyrs(ZelH264DecCfg *cfg, ZelUint32 value)
{
    if (!CfgValid(cfg))
        return;
    // This is a count, so the maximum itself is allowed, whereas a layer index must stay below the
    // same constant.
    if (value > ZEL_H264_DEC_MAX_DQ_LAYERS)
        DEC_DEBUG("Unsupported number of DQ layers %u", value);
    else
        cfg->MaxSLyrs = value;
}

void ZelH264DecCfgSetDecLoopMode(ZelH264DecCfg *cfg, ZelUint32 value)
{
    if (CfgValid(cfg))
        cfg->DecLoopMode = value;
}

void ZelH264DecCfgSetAnnexB(ZelH264DecCfg *cfg, ZelUint32 value)
{
    if (CfgValid(cfg))
        cfg->AnnexB = value;
}

void ZelH264DecCfgSetInterpolationType(ZelH264DecCfg *cfg, ZelUint32 value)
{
    if (CfgValid(cfg))
        cfg->InterpolationType = value;
}

void ZelH264DecCfgSetMaxDRFrames(ZelH264DecCfg *cfg, ZelUint32 value)
{
    if (!CfgValid(cfg))
        return;
    // Unlike the thread and layer counts, a value too large is lowered to the limit and stored, so
    // the earlier setting is replaced either way.
    if (value > ZEL_H264_DEC_MAX_DR_FRAMES)
    {
        DEC_DEBUG("Number of maximum DR Frames too large; setting to the maximum possible value!");
        value = ZEL_H264_DEC_MAX_DR_FRAMES;
    }
    cfg->MaxDRFrames = value;
}

ZelH264DecodedImageInfo *ZelH264DecodedImageInfoConstruct(ZelH264DecodedImageInfo *info, ZelUint32 timestamp,
                                                          ZelBool interpolated, ZelBool concealed, ZelBool display)
{
    if (!InfoValid(info))
        return nullptr;
    info->Timestamp = timestamp;
    info->Interpolated = interpolated ? 1 : 0;
    info->Concealed = concealed ? 1 : 0;
    info->Display = display ? 1 : 0;
    // Marks the QP of every layer as not set. 255 cannot be mistaken for a real one, since QP of
    // 8-bit H.264 video runs from 0 to 51.
    memset(info->Qp, 255, sizeof info->Qp);
    return info;
}

ZelH264DecodedImageInfo *ZelH264DecodedImageInfoConstructDefault(ZelH264DecodedImageInfo *info)
{
    return ZelH264DecodedImageInfoConstruct(info, 0, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
}

ZelH264DecodedImageInfo *ZelH264DecodedImageInfoConstructCopy(ZelH264DecodedImageInfo *info,
                                                              const ZelH264DecodedImageInfo *other)
{
    return ZelH264DecodedImageInfoAssign(info, other);
}

ZelH264DecodedImageInfo *ZelH264DecodedImageInfoAssign(ZelH264DecodedImageInfo *info,
                                                       const ZelH264DecodedImageInfo *other)
{
    if (!InfoValid(info) || !InfoValid(other))
        return nullptr;
    if (info != other)
        memcpy(info, other, sizeof *info);
    return info;
}

// There is nothing to release: the structure goes back to its defaults and remains usable
// afterwards.
void ZelH264DecodedImageInfoDestruct(ZelH264DecodedImageInfo *info)
{
    ZelH264DecodedImageInfoConstructDefault(info);
}

// The convert argument is an expression over the generated function's own parameter, which must
// therefore keep the name value. The flags use it to store exactly 0 or 1: a value of 4 is stored
// as 1.
#define INFO_SETTER(member, type, convert)                                                          \
    ZelH264Result ZelH264DecodedImageInfoSet##member(ZelH264DecodedImageInfo *info, type value)    \
    {                                                                                               \
        if (!InfoValid(info))                                                                       \
            return ZEL_H264_ERR_GENERAL;                                                            \
        info->member = convert;                                                                     \
        return ZEL_H264_OK;                                                                         \
    }
INFO_SETTER(Timestamp, ZelUint32, value)
INFO_SETTER(Interpolated, ZelBool, (ZelUint8)(value ? 1 : 0))
INFO_SETTER(Concealed, ZelBool, (ZelUint8)(value ? 1 : 0))
INFO_SETTER(Display, ZelBool, (ZelUint8)(value ? 1 : 0))

ZelH264Result ZelH264DecodedImageInfoSetQp(ZelH264DecodedImageInfo *info, ZelUint32 layer, ZelUint8 qp)
{
    if (!InfoValid(info))
        return ZEL_H264_ERR_GENERAL;
    // Checked before the write because layer indexes the array directly; a refused index leaves
    // all stored QPs as they were.
    if (layer >= ZEL_H264_DEC_MAX_DQ_LAYERS)
    {
        DEC_DEBUG("Invalid dependency/quality layer");
        return ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER;
    }
    info->Qp[layer] = qp;
    return ZEL_H264_OK;
}

ZelUint32 ZelH264DecodedImageInfoGetTimestamp(const ZelH264DecodedImageInfo *info)
{
    return InfoValid(info) ? info->Timestamp : 0;
}

ZelBool ZelH264DecodedImageInfoGetInterpolated(const ZelH264DecodedImageInfo *info)
{
    return InfoValid(info) && info->Interpolated ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelH264DecodedImageInfoGetConcealed(const ZelH264DecodedImageInfo *info)
{
    return InfoValid(info) && info->Concealed ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelH264DecodedImageInfoGetDisplay(const ZelH264DecodedImageInfo *info)
{
    // The test groups as (valid && flag) ? true : false, so a null pointer is never read through.
    // Null gives false here, although a default-constructed description gives true.
    return InfoValid(info) && info->Display ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint8 ZelH264DecodedImageInfoGetQp(const ZelH264DecodedImageInfo *info, ZelUint32 layer)
{
    // A null pointer, an index out of range and a layer whose QP was never set all give 255.
    if (!InfoValid(info) || layer >= ZEL_H264_DEC_MAX_DQ_LAYERS)
        return 255;
    return info->Qp[layer];
}
