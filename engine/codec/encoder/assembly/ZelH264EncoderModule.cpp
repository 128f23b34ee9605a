#include "ZelH264EncoderModule.h"

#include <cstdarg>
#include <cstdio>

#include "ZelH264CodecCommon.h"
#include "ZelH264EncKernels.h"
#include "ZelH264Encoder.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelUtils.h"
#include "ZelVideo.h"

namespace {

ZelInt32 s_settingsCategory = -1;
ZelInt32 s_s0RateControlCategory = -1;
ZelInt32 s_appSharingCategory = -1;
ZelInt32 s_moduleRefCount = 0;

// The log draws its instance key from the random pool that the OS layer
// starts, so the OS layer comes before the log, as in the codec common
// module.
const ZelInitTablePair ZelH264EncoderModules[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},
    {ZelVideoInitialize, ZelVideoUninitialize},
    {ZelH264CodecCommonInitialize, ZelH264CodecCommonUninitialize},
    {ZelH264EncoderLogInitialize, nullptr},
};

std::string Format(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char *OnOff(ZelUint32 value)
{
    return value ? "on" : "off";
}

}  // namespace

ZelBool ZelH264EncoderInitialize(void)
{
    return ZelInitTableInitializeRefCounted(ZelH264EncoderModules, ZEL_ARRAY_SIZE(ZelH264EncoderModules), &s_moduleRefCount);
}

void ZelH264EncoderUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(ZelH264EncoderModules, ZEL_ARRAY_SIZE(ZelH264EncoderModules), &s_moduleRefCount);
}

ZelBool ZelH264EncoderLogInitialize(void)
{
    if (s_s0RateControlCategory == -1)
        s_s0RateControlCategory = ZelLogRegisterCategory(
            "ZelH264S0RateControl",
            "Rate control related log for the enhancement layer (spatial- or SNR-wise) of the lowest temporal layer");
    ZelH264EncoderStsLogCategory();
    if (s_settingsCategory == -1)
        s_settingsCategory = ZelLogRegisterCategory("ZelH264EncoderSettings", "Encoder settings related log");
    if (s_appSharingCategory == -1)
        s_appSharingCategory = ZelLogRegisterCategory("ZelH264EncoderAppSharing", "App sharing encoder related log");
    ZelH264EncKernelsInstall();
    return ZEL_TRUE;
}

ZelInt32 ZelH264EncoderSettingsLogCategory(void)
{
    return s_settingsCategory;
}

ZelInt32 ZelH264EncoderS0RateControlLogCategory(void)
{
    return s_s0RateControlCategory;
}

ZelInt32 ZelH264EncoderAppSharingLogCategory(void)
{
    return s_appSharingCategory;
}

std::vector<std::string> ZelH264EncoderSettingsLines(const ZelH264Encoder *e)
{
    std::vector<std::string> lines;
    const ZelH264EncCfg &cfg = e->cfg;
    lines.push_back("****** Encoder Settings ******");
    lines.push_back(Format("num spatial+quality layers     : %u", e->numSpatialLayers > 0 ? e->numSpatialLayers : 1u));
    lines.push_back(Format("maximum number of threads      : %u", cfg.maxNumThreads));
    lines.push_back(Format("width and height of the input  : %ux%u", cfg.width, cfg.height));
    lines.push_back(cfg.windowSharing ? "synthetic image coding (window sharing mode)"
                                      : "encoding input from the camera (NOT window sharing mode)");
    // One block per coded layer, lowest first.
    for (ZelUint32 d = 0; d < (e->numSpatialLayers > 0 ? e->numSpatialLayers : 1u); d++)
    {
        const ZelH264Encoder *l = d == 0 ? e : e->upper[d - 1];
        const ZelH264EncSLyrCfg &s = l->slyr;
        const ZelH264EncQLyrCfg &q = s.qLyr[0];
        const ZelH264EncLayer &layer = l->layer;
        const ZelH264RcState &rc = l->rc;
        lines.push_back(Format("*----- Spatial Layer %u Quality Layer %u Settings -----* \n", l->dependencyId, 0u));
        lines.push_back(Format("resolution                             :   %ux%u", layer.width, layer.height));
        lines.push_back(Format("entropy coding mode(0:cavlc/1:cabac)   :   %u", q.entropyMode));
        lines.push_back(Format("temporal layering mode                 :   %u", s.temporalMode));
        lines.push_back(Format("multiple reference frames              :   %s", OnOff(cfg.multipleRefFrames)));
        lines.push_back(Format("mark all frames as reference frames    :   %s", OnOff(cfg.markAllFramesAsRef)));
        lines.push_back(Format("use 1 bit for idr_pic_id               :   %s", OnOff(cfg.oneBitIdrPicId)));
        lines.push_back(Format("background refresh qp step             :   %u", cfg.bgRefresh.qpStep));
        lines.push_back(Format("background refresh min. qp             :   %u\n", cfg.bgRefresh.minQp));
        lines.push_back(Format("rc method(0:fixed qp/1:normal/2:hme RC):   %u", q.rc.rcMethod));
        lines.push_back(Format("fps                                    :   %u", l->frameRate.load(std::memory_order_relaxed)));
        lines.push_back(Format("bitrate(kbps)(current/next frame)      :   %u/%u", l->assignedRate, l->assignedRate));
        lines.push_back(Format("initial qp                             :   %u", q.rc.initialQp));
        lines.push_back(Format("min. qp                                :   %u", l->rcOn ? rc.minQp : q.rc.minQp));
        lines.push_back(Format("max. qp                                :   %u", l->rcOn ? rc.maxQp : q.rc.maxQp));
        lines.push_back(Format("enhance layer rc                       :   %s", OnOff(l->rcOn && rc.method != 0)));
        lines.push_back(Format("temporal layer 2 delta qp              :   %u", s.tLyr[1].deltaQp));
        lines.push_back(Format("temporal layer 3 delta qp              :   %u", s.tLyr[2].deltaQp));
        lines.push_back(Format("ATBA on                                :   %u", (ZelUint32)q.rc.atbaOn));
        const ZelInt64 ratios[3] = {l->rcOn ? rc.ratio[0] : ((ZelInt64)q.rc.tbaRatio0 << 20) / 100,
                                    l->rcOn ? rc.ratio[2] : ((ZelInt64)q.rc.tbaRatio2 << 20) / 100,
                                    l->rcOn ? rc.ratio[3] : ((ZelInt64)q.rc.tbaRatio3 << 20) / 100};
        lines.push_back(Format("temporal bit allocation ratio          :   0.%d 0.%d 0.%d", (int)((ratios[0] * 100) >> 20),
                               (int)((ratios[1] * 100) >> 20), (int)((ratios[2] * 100) >> 20)));
        lines.push_back(Format("subjective improvement 1               :   %s", OnOff(q.rcExt.deltaQp)));
        lines.push_back(Format("subjective improvement 1 delta qp      :   %u", q.rcExt.deltaQp));
        lines.push_back(Format("subjective improvement 2(dblk offset)  :   %s\n", OnOff(q.deblockOffsetOn)));
        lines.push_back(Format("*------ Temporal Layer Settings (for spatial layer %u, quality layer %u) -----* \n", l->dependencyId, 0u));
        lines.push_back("        Layer                   : 0 / 1 / 2 / 3");
        const ZelH264EncTLyrCfg *t = s.tLyr;
        lines.push_back(Format("intra skip mode(0~4)            : %u / %u / %u / %u", t[0].intraSkipMode, t[1].intraSkipMode,
                               t[2].intraSkipMode, t[3].intraSkipMode));
        lines.push_back(Format("intra coding mode               : %u / %u / %u / %u", t[0].intraMode, t[1].intraMode,
                               t[2].intraMode, t[3].intraMode));
        lines.push_back(Format("me method(0:full/1:dia/2:hme)   : %u / %u / %u / %u", t[0].me.method, t[1].me.method,
                               t[2].me.method, t[3].me.method));
        lines.push_back(Format("me accuracy(0:int/1:half/2:qrtr): %u / %u / %u / %u", t[0].me.accuracy, t[1].me.accuracy,
                               t[2].me.accuracy, t[3].me.accuracy));
        lines.push_back(Format("search range(x,y)               : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)",
                               t[0].me.rangeX, t[0].me.rangeY, t[1].me.rangeX, t[1].me.rangeY, t[2].me.rangeX,
                               t[2].me.rangeY, t[3].me.rangeX, t[3].me.rangeY));
        lines.push_back(Format("me early exit                   : %s / %s / %s / %s", OnOff(t[0].me.earlyExit),
                               OnOff(t[1].me.earlyExit), OnOff(t[2].me.earlyExit), OnOff(t[3].me.earlyExit)));
        lines.push_back(Format("non-sq. block mode              : %u / %u / %u / %u", t[0].me.nonSquareMode,
                               t[1].me.nonSquareMode, t[2].me.nonSquareMode, t[3].me.nonSquareMode));
        lines.push_back(Format("4x4 me                          : %s / %s / %s / %s", OnOff(t[0].me.me4x4),
                               OnOff(t[1].me.me4x4), OnOff(t[2].me.me4x4), OnOff(t[3].me.me4x4)));
        lines.push_back(Format("hme - number of layers          : %u / %u / %u / %u", t[0].me.hme.numLayers,
                               t[1].me.hme.numLayers, t[2].me.hme.numLayers, t[3].me.hme.numLayers));
        lines.push_back(Format("hme - bottom layer search range : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)",
                               t[0].me.hme.bottomRangeX, t[0].me.hme.bottomRangeY, t[1].me.hme.bottomRangeX,
                               t[1].me.hme.bottomRangeY, t[2].me.hme.bottomRangeX, t[2].me.hme.bottomRangeY,
                               t[3].me.hme.bottomRangeX, t[3].me.hme.bottomRangeY));
        lines.push_back(Format("hme - bottom layer sparse level : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)\n",
                               t[0].me.hme.sparseLevelX, t[0].me.hme.sparseLevelY, t[1].me.hme.sparseLevelX,
                               t[1].me.hme.sparseLevelY, t[2].me.hme.sparseLevelX, t[2].me.hme.sparseLevelY,
                               t[3].me.hme.sparseLevelX, t[3].me.hme.sparseLevelY));
    }
    return lines;
}

void ZelH264EncoderOutputSettings_(const ZelH264Encoder *encoder)
{
    const ZelInt32 category = s_settingsCategory;
    if (encoder == nullptr || category < 0 || !ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, category))
        return;
    for (const std::string &line : ZelH264EncoderSettingsLines(encoder))
        ZelLog(ZEL_LOG_LEVEL_INFO, category, __FILE__, __LINE__, __func__, line.c_str());
}
