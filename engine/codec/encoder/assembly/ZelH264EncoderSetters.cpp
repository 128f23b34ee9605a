/*
 * Changes an encoder's settings one field or small group at a time, with the encoder's lock held
 * around each store. The setters generally hand a lambda to Store, which runs it under the lock
 * and raises settingsChanged on success. Temporal-layer settings go through StoreTemporal, which
 * finds the layer's record, and motion-estimation fields through StoreMe, which edits a copy of
 * part of that record. Range checks are largely left to the configuration records' own functions,
 * whose codes come back to the caller.
 */
#include "ZelH264EncoderSetters.h"

#include "ZelH264Error.h"
#include "ZelH264GracefulDegradation.h"

namespace {

// Runs change on the configuration copy under the lock; a 0 from it makes
// the settings dump due when dump is set.
template <typename Change>
ZelUint32 Store(ZelH264Encoder *encoder, bool dump, Change change)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    ZelMutexLock(&encoder->lock);
    const ZelUint32 result = change(encoder);
    // A refusal leaves settingsChanged as it was, so a dump made due by an earlier setter stays
    // due.
    if (result == 0 && dump)
        encoder->settingsChanged = ZEL_TRUE;
    ZelMutexUnlock(&encoder->lock);
    return result;
}

// Lets change work on the record of temporal layer t in spatial layer s. That record sits in the
// encoder found for s, while the lock and the dump flag are those of the encoder passed in.
template <typename Change>
ZelUint32 StoreTemporal(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, Change change)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    // The first failing test decides the code: s = 3 with t = 4 reports the spatial layer, not the
    // temporal one. The bound on t also keeps the tLyr index within 0..3.
    if (s > 2)
        return ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    if (t > 3)
        return ZEL_H264_ERR_INVALID_TEMPORAL_LAYER;
    return Store(encoder, true, [&](ZelH264Encoder *e) {
        // A spatial layer that is not coded has no configuration to take it.
        ZelH264Encoder *layer = ZelH264EncoderGetLayerEncoder(e, s);
        return layer != nullptr ? change(&layer->slyr.tLyr[t]) : (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER;
    });
}

// One motion-estimation field through the record's own check.
template <typename Field>
ZelUint32 StoreMe(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, Field field)
{
    return StoreTemporal(encoder, s, t, [&](ZelH264EncTLyrCfg *l) {
        // Copying, editing and storing happen in one hold of the lock, so two callers changing
        // different fields cannot undo each other. field touches only the copy;
        // ZelH264EncTLyrCfgSetMe gets the whole set of fields to judge, not just the new one.
        ZelH264EncMeCfg me = l->me;
        field(&me);
        return ZelH264EncTLyrCfgSetMe(l, &me);
    });
}

}  // namespace

ZelUint32 ZelH264EncoderSetMultipleRefFrames(ZelH264Encoder *encoder, ZelBool on)
{
    return Store(encoder, true,
                 [&](ZelH264Encoder *e) { return ZelH264EncCfgSetMultipleRefFrames(&e->cfg, on ? 1 : 0); });
}

ZelUint32 ZelH264EncoderSetPreproc(ZelH264Encoder *encoder, const ZelH264EncPreprocCfg *preproc)
{
    // Tested before the encoder, so a call with both pointers null returns ZEL_H264_CFG_NULL.
    if (preproc == nullptr)
        return ZEL_H264_CFG_NULL;
    return Store(encoder, true, [&](ZelH264Encoder *e) { return ZelH264EncCfgSetPreproc(&e->cfg, preproc); });
}

ZelUint32 ZelH264EncoderSetBkgDetection(ZelH264Encoder *encoder, ZelUint8 value)
{
    return Store(encoder, true, [&](ZelH264Encoder *e) {
        e->cfg.preproc.bkgDetection = value;
        return 0u;
    });
}

ZelUint32 ZelH264EncoderSetPreprocWords(ZelH264Encoder *encoder, ZelUint16 lumaLevelThreshold,
                                        ZelUint16 chromaLevelThreshold, ZelUint8 lumaBlendSteady,
                                        ZelUint8 chromaBlendSteady, ZelUint8 lumaBlendChanged,
                                        ZelUint8 chromaBlendChanged)
{
    return Store(encoder, true, [&](ZelH264Encoder *e) {
        return ZelH264EncCfgSetPreprocWords(&e->cfg, lumaLevelThreshold, chromaLevelThreshold, lumaBlendSteady,
                                            chromaBlendSteady, lumaBlendChanged, chromaBlendChanged);
    });
}

ZelUint32 ZelH264EncoderSetPreprocParams(ZelH264Encoder *encoder, ZelUint32 bkgParam, ZelUint8 lumaChangeLimit,
                                         ZelUint8 chromaChangeLimit1, ZelUint8 chromaChangeLimit2)
{
    return Store(encoder, true, [&](ZelH264Encoder *e) {
        return ZelH264EncCfgSetPreprocParams(&e->cfg, bkgParam, lumaChangeLimit, chromaChangeLimit1,
                                             chromaChangeLimit2);
    });
}

ZelUint32 ZelH264EncoderSetBgRefresh(ZelH264Encoder *encoder, const ZelH264EncAuxCfg *bgRefresh)
{
    if (bgRefresh == nullptr)
        return ZEL_H264_CFG_NULL;
    return Store(encoder, true, [&](ZelH264Encoder *e) {
        // Works on a copy so that the three values are taken together or not at all: with a good
        // qpStep and a refused minQp, the copy holds the new step but r is nonzero and
        // cfg.bgRefresh keeps both old values.
        ZelH264EncAuxCfg copy = e->cfg.bgRefresh;
        ZelUint32 r = ZelH264EncAuxCfgSetQpStep(&copy, bgRefresh->qpStep);
        r |= ZelH264EncAuxCfgSetMinQp(&copy, bgRefresh->minQp);
        r |= ZelH264EncAuxCfgSetEnabled(&copy, bgRefresh->enabled);
        if (r == 0)
            e->cfg.bgRefresh = copy;
        // r may be several codes ORed together, so a failure is reported as one fixed code.
        return r == 0 ? 0u : ZEL_H264_CFG_OUT_OF_RANGE;
    });
}

ZelUint32 ZelH264EncoderSetBgRefreshQpStep(ZelH264Encoder *encoder, ZelUint32 qpStep)
{
    // Written out rather than passed to Store, which would raise the flag for any accepted value;
    // here storing the value already held returns 0 and leaves settingsChanged alone.
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    ZelMutexLock(&encoder->lock);
    // Must be read before the field is overwritten and in the same hold of the lock, or another
    // caller's change could be mistaken for this one.
    const ZelUint32 before = encoder->cfg.bgRefresh.qpStep;
    const ZelUint32 r = ZelH264EncAuxCfgSetQpStep(&encoder->cfg.bgRefresh, qpStep);
    if (r == 0 && before != qpStep)
        encoder->settingsChanged = ZEL_TRUE;
    ZelMutexUnlock(&encoder->lock);
    return r;
}

ZelUint32 ZelH264EncoderSetBgRefreshMinQp(ZelH264Encoder *encoder, ZelUint32 minQp)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    ZelMutexLock(&encoder->lock);
    const ZelUint32 before = encoder->cfg.bgRefresh.minQp;
    const ZelUint32 r = ZelH264EncAuxCfgSetMinQp(&encoder->cfg.bgRefresh, minQp);
    if (r == 0 && before != minQp)
        encoder->settingsChanged = ZEL_TRUE;
    ZelMutexUnlock(&encoder->lock);
    return r;
}

ZelUint32 ZelH264EncoderSetComputeAdaptation(ZelH264Encoder *encoder, ZelUint32 value)
{
    return Store(encoder, false,
                 [&](ZelH264Encoder *e) { return ZelH264EncCfgSetComputeAdaptation(&e->cfg, value); });
}

ZelH264EncPreprocCfg ZelH264EncoderGetPreproc(ZelH264Encoder *encoder)
{
    // Zeroed so that the null path returns defined contents. The record goes back by value, so
    // setters that run after the unlock do not show in its fields.
    ZelH264EncPreprocCfg preproc = {};
    if (encoder == nullptr)
        return preproc;
    ZelMutexLock(&encoder->lock);
    preproc = encoder->cfg.preproc;
    ZelMutexUnlock(&encoder->lock);
    return preproc;
}

ZelUint32 ZelH264EncoderSetTemporalDeltaQp(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreTemporal(encoder, s, t, [&](ZelH264EncTLyrCfg *l) { return ZelH264EncTLyrCfgSetDeltaQp(l, value); });
}

ZelUint32 ZelH264EncoderSetIntraSkipMode(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreTemporal(encoder, s, t,
                         [&](ZelH264EncTLyrCfg *l) { return ZelH264EncTLyrCfgSetIntraSkipMode(l, value); });
}

ZelUint32 ZelH264EncoderSetIntraMode(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreTemporal(encoder, s, t, [&](ZelH264EncTLyrCfg *l) { return ZelH264EncTLyrCfgSetIntraMode(l, value); });
}

ZelUint32 ZelH264EncoderSetMeMethod(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreMe(encoder, s, t, [&](ZelH264EncMeCfg *me) { me->method = value; });
}

ZelUint32 ZelH264EncoderSetMeAccuracy(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreMe(encoder, s, t, [&](ZelH264EncMeCfg *me) { me->accuracy = value; });
}

ZelUint32 ZelH264EncoderSetMeRange(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 x, ZelUint32 y)
{
    return StoreMe(encoder, s, t, [&](ZelH264EncMeCfg *me) {
        // Both axes go into the copy before it is checked, so the pair is judged as one and no
        // half-changed range is ever stored.
        me->rangeX = x;
        me->rangeY = y;
    });
}

ZelUint32 ZelH264EncoderSetMeEarlyExit(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreMe(encoder, s, t, [&](ZelH264EncMeCfg *me) { me->earlyExit = (ZelUint8)value; });
}

ZelUint32 ZelH264EncoderSetMeOptA(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreMe(encoder, s, t, [&](ZelH264EncMeCfg *me) { me->optA = (ZelUint8)value; });
}

ZelUint32 ZelH264EncoderSetMeOptB(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreMe(encoder, s, t, [&](ZelH264EncMeCfg *me) { me->optB = (ZelUint8)value; });
}

ZelUint32 ZelH264EncoderSetMeOptC(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreMe(encoder, s, t, [&](ZelH264EncMeCfg *me) { me->optC = (ZelUint8)value; });
}

ZelUint32 ZelH264EncoderSetMeNonSquareMode(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreMe(encoder, s, t, [&](ZelH264EncMeCfg *me) { me->nonSquareMode = value; });
}

ZelUint32 ZelH264EncoderSetMe4x4(ZelH264Encoder *encoder, ZelUint32 s, ZelUint32 t, ZelUint32 value)
{
    return StoreMe(encoder, s, t, [&](ZelH264EncMeCfg *me) { me->me4x4 = (ZelUint8)value; });
}

ZelUint32 ZelH264EncoderSetGdMiddleQp(ZelH264Encoder *encoder, ZelUint32 i, ZelUint32 qp)
{
    // i is unsigned, so this one bound protects the array index. The result of Store can be
    // dropped, as encoder is not null and the lambda returns 0.
    if (encoder != nullptr && i < 4)
        Store(encoder, false, [&](ZelH264Encoder *e) {
            // Goes into the configuration copy only; e->gd is not touched, unlike in
            // ZelH264EncoderSetGdLowestTemporalLevel.
            e->cfg.gd.middleQp[i] = qp;
            return 0u;
        });
    return 0;
}

ZelUint32 ZelH264EncoderSetGdHighQp(ZelH264Encoder *encoder, ZelUint32 i, ZelUint32 qp)
{
    if (encoder != nullptr && i < 4)
        Store(encoder, false, [&](ZelH264Encoder *e) {
            e->cfg.gd.highQp[i] = qp;
            return 0u;
        });
    return 0;
}

ZelUint32 ZelH264EncoderSetGdLowQp(ZelH264Encoder *encoder, ZelUint32 i, ZelUint32 qp)
{
    if (encoder != nullptr && i < 4)
        Store(encoder, false, [&](ZelH264Encoder *e) {
            e->cfg.gd.lowQp[i] = qp;
            return 0u;
        });
    return 0;
}

ZelUint32 ZelH264EncoderSetGdLowestTemporalLevel(ZelH264Encoder *encoder, ZelUint32 level)
{
    if (encoder == nullptr || level > 3)
        return ZEL_H264_CFG_OUT_OF_RANGE;
    return Store(encoder, false, [&](ZelH264Encoder *e) {
        e->cfg.gd.lowestTemporalLevel = level;
        // The level is kept in the configuration and in the running state e->gd; setting both in
        // one hold of the lock keeps them in step.
        ZelGdSetLowestTemporalLevel(&e->gd, level);
        return 0u;
    });
}

ZelUint32 ZelH264EncoderSetAtbaMaxRatio(ZelH264Encoder *encoder, ZelUint32 layer, ZelUint32 percent)
{
    if (encoder == nullptr)
        return ZEL_H264_ERR_INVALID_CODEC;
    if (layer > 5)
        return ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER;
    return Store(encoder, false, [&](ZelH264Encoder *e) {
        // An index can pass the bound above and still have no encoder, hence a second test with
        // the same code. The ratio goes straight into that layer's rate control, not into cfg.
        ZelH264Encoder *target = ZelH264EncoderGetLayerEncoder(e, layer);
        return target != nullptr ? ZelRcSetAtbaMaxRatio(&target->rc, percent)
                                 : (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER;
    });
}
