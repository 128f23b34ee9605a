#include "ZelH264EncFrameControl.h"

#include "ZelH264Error.h"
#include "ZelLog.h"

namespace {

ZelH264Encoder *LayerOf(ZelH264Encoder *e, ZelUint32 s)
{
    return s == 0 ? e : e->upper[s - 1];
}

bool TopLayerMode(const ZelH264Encoder *e)
{
    return e->cfg.gdTopLayerMode == 1;
}

void Warn(const char *text, ZelUint32 layer, ZelUint32 level)
{
    const ZelInt32 category = ZelH264EncoderStsLogCategory();
    if (category >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_WARNING, category))
        ZelLogPrintf(ZEL_LOG_LEVEL_WARNING, category, "ZelH264EncFrameControl", __LINE__, __func__, text, (int)layer,
                     (int)level);
}

// The rate-control states of every layer, lowest first; false when some
// layer codes at fixed QPs (its state holds no model).
bool RateStates(ZelH264Encoder *e, ZelH264RcState **states, ZelUint32 *rates)
{
    for (ZelUint32 s = 0; s < e->numSpatialLayers; s++)
    {
        ZelH264Encoder *l = LayerOf(e, s);
        if (!l->rcOn)
            return false;
        states[s] = &l->rc;
        rates[s] = l->assignedRate;
    }
    return true;
}

ZelUint32 SetSpatialLevel(ZelH264Encoder *e, ZelUint32 layer, ZelUint32 level, bool highest)
{
    if (level >= 3 || layer >= e->gd.layerCount)
    {
        Warn(highest ? "ZelH264EncoderSetGdHighestSpatialLevel_ : value not valid sqLyr = %d, l = %d"
                     : "ZelH264EncoderSetGdLowestSpatialLevel_ : value not valid sqLyr = %d, l = %d",
             layer, level);
        return 1;
    }
    return highest ? ZelGdSetHighestSpatialLevel(&e->gd, layer, level)
                   : ZelGdSetLowestSpatialLevel(&e->gd, layer, level);
}

}  // namespace

void ZelRcCountSkippedFrame(ZelH264RcState *rc, ZelInt64 bits)
{
    rc->m3Frames++;
    rc->m3Pending++;
    rc->m3Bits += bits;
}

void ZelH264EncFrameControlConfigure(ZelH264Encoder *e)
{
    ZelH264GdState *gd = &e->gd;
    const ZelUint32 n = e->numSpatialLayers < 1 ? 1 : e->numSpatialLayers;
    gd->layerCount = n;
    // The levels set below rebuild the flags: start from level 0 everywhere.
    for (ZelUint32 i = 0; i < ZEL_GD_MAX_LAYERS; i++)
        gd->spatialLevel[i] = gd->highestSpatialLevel[i] = 0;
    ZelGdRearm(gd);
    if (!e->cfg.gd.enabled || !TopLayerMode(e))
    {
        for (ZelUint32 i = 0; i < n; i++)
            gd->lowestSpatialLevel[i] = 0;
        if (n > 1)
            gd->lowestSpatialLevel[n - 1] = 1;
    }
    else
    {
        for (ZelUint32 i = 0; i + 1 < n; i++)
            gd->lowestSpatialLevel[i] = 0;
        ZelGdSetHighestSpatialLevel(gd, n - 1, 1);
    }
    ZelGdSetLowestTemporalLevel(gd, e->cfg.gd.lowestTemporalLevel);
}

void ZelH264EncFrameControlBegin(ZelH264Encoder *e)
{
    ZelH264GdState *gd = &e->gd;
    e->windowRestart = ZEL_FALSE;
    // Window sharing codes synthetic content: no picture is dropped, every
    // slot codes at the same QP, and after the IDR picture no layer's QP
    // goes above 46. The changes stay in the configuration copy.
    if (e->cfg.windowSharing)
    {
        const bool idrDue = e->frames == 0 || e->forceIntra.load(std::memory_order_relaxed) != 0;
        e->cfg.gd.enabled = 0;
        for (ZelUint32 s = 0; s < e->numSpatialLayers; s++)
        {
            ZelH264Encoder *l = LayerOf(e, s);
            for (ZelH264EncTLyrCfg &t : l->slyr.tLyr)
                t.deltaQp = 0;
            l->rc.tl2Delta = l->rc.tl3Delta = 0;
            if (!idrDue)
            {
                // (Never below the minimum: the range would be inverted.)
                ZelH264EncRcCfg &rc = l->slyr.qLyr[0].rc;
                rc.maxQp = rc.minQp > 46 ? rc.minQp : 46;
                if (l->rcOn)
                    l->rc.maxQp = rc.maxQp;
            }
        }
        // At a high QP the top layer's temporal structure restarts at every
        // picture, for at most 10 pictures in a row: each is a slot-0
        // picture (every layer moves to the next cycle of four together).
        const ZelH264Encoder *top = LayerOf(e, e->numSpatialLayers - 1);
        if (!idrDue && top->slyr.temporalMode == 4)
        {
            if (top->sliceQp < 27)
                e->windowRestarts = 0;
            else if (e->windowRestarts < 10)
            {
                e->windowRestart = ZEL_TRUE;
                e->windowRestarts++;
            }
        }
    }
    const bool topMode = TopLayerMode(e);
    gd->active = topMode || e->cfg.gd.enabled ? 1 : 0;
    ZelGdSetLowestTemporalLevel(gd, e->cfg.gd.lowestTemporalLevel);

    // The thresholds of the ladder: the configured ones (middle and high held
    // to the base layer's QP bound), or follow the base layer's maximum QP.
    const ZelH264EncRcCfg &rc = e->slyr.qLyr[0].rc;
    const ZelUint32 bound = rc.qpBound;
    const ZelUint32 maxQp = e->rcOn ? e->rc.maxQp : rc.maxQp;
    for (ZelUint32 k = 0; k < 4; k++)
    {
        ZelUint32 middle, high, low;
        if (!e->cfg.gd.thresholdsFromMaxQp)
        {
            middle = e->cfg.gd.middleQp[k];
            high = e->cfg.gd.highQp[k];
            low = e->cfg.gd.lowQp[k];
        }
        else
        {
            const ZelUint32 v = maxQp + (k >= 2 ? k : 0);
            middle = v;
            high = v + 7;
            low = maxQp > 7 ? maxQp - 7 : 0;
        }
        ZelGdSetMiddleQpThreshold(gd, k, middle < bound ? middle : bound);
        ZelGdSetHighQpThreshold(gd, k, high < bound ? high : bound);
        ZelGdSetLowQpThreshold(gd, k, low);
    }

    // Every layer's rate control sees the ladder's temporal level; the top
    // layer's targets change in top-layer mode.
    const ZelRcGdView view = ZelGdView(gd);
    for (ZelUint32 s = 0; s < e->numSpatialLayers; s++)
    {
        ZelH264Encoder *l = LayerOf(e, s);
        l->gdView.temporalLevel = view.temporalLevel;
        l->gdView.highestTemporalLevel = view.highestTemporalLevel;
        l->gdView.rateCase = l->slyr.temporalMode == 0 ? 1 : l->slyr.temporalMode;
        if (l->rcOn)
            ZelRcSetLimitMode(&l->rc, gd->active && topMode ? 1 : 0);
    }
}

ZelBool ZelH264EncFrameControlDropFrame(ZelH264Encoder *e, ZelBool idrDue)
{
    ZelH264GdState *gd = &e->gd;
    if (!e->cfg.gd.enabled || idrDue || !ZelGdShouldDropFrame(gd))
    {
        ZelGdFrameHistoryPush(&gd->history, 1);
        e->frameDropped.store(0, std::memory_order_relaxed);
        return ZEL_FALSE;
    }
    ZelGdFrameHistoryPush(&gd->history, 0);
    e->frameDropped.store(1, std::memory_order_relaxed);
    ZelH264RcState *states[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
    ZelUint32 rates[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
    if (!RateStates(e, states, rates))
        return ZEL_TRUE;
    const ZelUint32 n = e->numSpatialLayers;
    if (states[n - 1]->method == 3)
    {
        // The buffer method settles the missing picture at the next slot-0
        // picture of each layer.
        for (ZelUint32 s = 0; s < n; s++)
            ZelRcCountSkippedFrame(states[s], 0);
    }
    else
        ZelGdDrainOnDroppedFrame(gd, states, n, rates, e->frameRate.load(std::memory_order_relaxed));
    return ZEL_TRUE;
}

void ZelH264EncFrameControlPictureType(ZelH264Encoder *e)
{
    const ZelUint32 mode = e->slyr.temporalMode;
    const bool idrDue = e->frames == 0 || e->forceIntra.load(std::memory_order_relaxed) != 0;
    // The ladder reads the base layer's place in its temporal structure and
    // may pass over a slot-3 place; every layer's buffer then moves on with
    // it, so that all layers code the same temporal ids.
    ZelH264Dpb *dpb = e->layer.dpb;
    ZelUint32 counter = dpb != nullptr ? dpb->structureCounter : 0;
    ZelUint32 type = ZelGdDecidePictureType(&e->gd, idrDue ? 3 : 0, mode, 4, e->frames,
                                            e->frameRate.load(std::memory_order_relaxed), &counter);
    if (!idrDue && e->windowRestart)
        type = 1;
    for (ZelUint32 s = 0; s < e->numSpatialLayers; s++)
    {
        ZelH264Encoder *l = LayerOf(e, s);
        l->frameType = type;
        if (!idrDue && mode == 4 && l->layer.dpb != nullptr)
            l->layer.dpb->structureCounter = counter;
        if (mode == 4)
            l->gdView.rateCase = e->gd.rateCase;
    }
}

ZelBool ZelH264EncFrameControlSkipLayer(ZelH264Encoder *e, ZelUint32 s)
{
    if (s == 0 || s >= e->numSpatialLayers || !e->cfg.gd.enabled)
        return ZEL_FALSE;
    if (e->gd.paused)
        return ZEL_TRUE;
    const ZelH264Encoder *lower = LayerOf(e, s - 1);
    return ZelGdIsSlotDisabled(&e->gd, s, e->slot) && lower->sliceQp <= 37 ? ZEL_TRUE : ZEL_FALSE;
}

void ZelH264EncFrameControlAfterLayer(ZelH264Encoder *e, ZelUint32 s)
{
    if (!e->cfg.gd.enabled)
        return;
    ZelH264Encoder *l = LayerOf(e, s);
    if (!l->rcOn)
        return;
    if (s > 0 && l->allSkip)
    {
        // A skipped enhancement picture is not learnt from: the buffer method
        // gathers it for its next settlement, the others charge the slot's
        // share of the target to every layer.
        if (l->rc.method == 3)
        {
            ZelUint64 bytes = 0;
            for (ZelUint32 t = 0; t < l->numCodecThreads; t++)
                bytes += l->contexts[t].bytes;
            ZelRcCountSkippedFrame(&l->rc, (ZelInt64)bytes * 8);
        }
        else
        {
            ZelRcComputeSlotTargets(&l->rc, &l->gdView, s);
            ZelH264RcState *states[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
            ZelUint32 rates[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];
            if (RateStates(e, states, rates))
                ZelGdChargeSkippedLayer(&e->gd, states, e->numSpatialLayers, s, l->slot);
        }
    }
    ZelGdCalculateNextLevel_(&e->gd, s, l->slot, &l->rc);
}

void ZelH264EncFrameControlEnd(ZelH264Encoder *e)
{
    ZelGdEncoderView view;
    view.layer0FrameQp = e->sliceQp;
    view.layer0MinQp = e->rcOn ? e->rc.minQp : e->slyr.qLyr[0].rc.minQp;
    view.layer0MaxQp = e->rcOn ? e->rc.maxQp : e->slyr.qLyr[0].rc.maxQp;
    view.frameRate = e->frameRate.load(std::memory_order_relaxed);
    view.width = e->cfg.width;
    view.height = e->cfg.height;
    ZelGdResolutionChangeUpdate_(&e->gd, &view, e->slot);
}

void ZelH264EncoderRegisterGdCallback(ZelH264Encoder *encoder, ZelH264GdCallback callback, void *userData)
{
    if (encoder == nullptr)
        return;
    ZelMutexLock(&encoder->lock);
    ZelGdRegisterCallback(&encoder->gd, callback, userData);
    ZelMutexUnlock(&encoder->lock);
}

ZelUint32 ZelH264EncoderSetGdHighestSpatialLevel_(ZelH264Encoder *encoder, ZelUint32 sqLyr, ZelUint32 level)
{
    if (encoder == nullptr)
        return 1;
    ZelMutexLock(&encoder->lock);
    const ZelUint32 result = SetSpatialLevel(encoder, sqLyr, level, true);
    ZelMutexUnlock(&encoder->lock);
    return result;
}

ZelUint32 ZelH264EncoderSetGdLowestSpatialLevel_(ZelH264Encoder *encoder, ZelUint32 sqLyr, ZelUint32 level)
{
    if (encoder == nullptr)
        return 1;
    ZelMutexLock(&encoder->lock);
    const ZelUint32 result = SetSpatialLevel(encoder, sqLyr, level, false);
    ZelMutexUnlock(&encoder->lock);
    return result;
}

ZelUint32 ZelH264EncoderSetGdTopLayerMode(ZelH264Encoder *encoder, ZelUint32 mode)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    ZelMutexLock(&encoder->lock);
    const ZelUint32 top = encoder->gd.layerCount - 1;
    const ZelUint32 result = SetSpatialLevel(encoder, top, mode != 0 ? 1 : 0, true);
    encoder->cfg.gdTopLayerMode = mode;
    ZelMutexUnlock(&encoder->lock);
    return result;
}

ZelUint32 ZelH264EncoderGetGdTopLayerMode(ZelH264Encoder *encoder)
{
    if (encoder == nullptr)
        return 0;
    ZelMutexLock(&encoder->lock);
    const ZelUint32 mode = encoder->cfg.gdTopLayerMode;
    ZelMutexUnlock(&encoder->lock);
    return mode;
}

void ZelH264EncoderGetGdState(ZelH264Encoder *encoder, ZelH264GdState *out)
{
    if (encoder == nullptr || out == nullptr)
        return;
    ZelMutexLock(&encoder->lock);
    *out = encoder->gd;
    ZelMutexUnlock(&encoder->lock);
}
