/*
 * Fills, copies and checks the H.264 encoder's configuration records, which nest by value from a
 * stream-wide record down to rate control and motion search settings. A constructor writes the
 * defaults, including those of the records nested in it; setters then change single fields or
 * small groups, and whole sub-records are copied in, so the caller's source may change afterwards.
 * Many setters and getters come from the macros below, while those with several fields or extra
 * rules are written out. Setters mostly report a ZEL_H264_CFG_ code and leave the record as it was
 * when they refuse a value; the size setter of the stream record is an exception.
 */
#include "ZelH264EncCfg.h"

#include <string.h>

#include "ZelH264Error.h"

// Plain stores and reads of one field: a null record gives 2 (setters) or 0
// (getters).
#define ZEL_CFG_SETTER(Record, Name, Type, field)                     \
    ZelUint32 Record##Set##Name(Record *record, Type value)           \
    {                                                                 \
        if (record == nullptr)                                        \
            return ZEL_H264_CFG_NULL;                                 \
        record->field = value;                                        \
        return ZEL_H264_CFG_OK;                                       \
    }
// The function name is pasted together from the record, Get and the field part, so searching for a
// full name such as ZelH264EncMeCfgGetRangeX finds no definition here; look for the macro line
// with RangeX instead. A result of 0 may mean a null record as well as a stored 0.
#define ZEL_CFG_GETTER(Record, Name, Type, field)                     \
    Type Record##Get##Name(const Record *record)                      \
    {                                                                 \
        return record != nullptr ? record->field : (Type)0;           \
    }
// Only for fields where any value of the type is accepted; a field with a limit pairs the limited
// setter with a separate getter line.
#define ZEL_CFG_ACCESSORS(Record, Name, Type, field) \
    ZEL_CFG_SETTER(Record, Name, Type, field)        \
    ZEL_CFG_GETTER(Record, Name, Type, field)
// A setter refusing values above limit with 1.
#define ZEL_CFG_LIMITED_SETTER(Record, Name, Type, field, limit)      \
    ZelUint32 Record##Set##Name(Record *record, Type value)           \
    {                                                                 \
        if (record == nullptr)                                        \
            return ZEL_H264_CFG_NULL;                                 \
        if (value > (limit))                                          \
            return ZEL_H264_CFG_OUT_OF_RANGE;                         \
        record->field = value;                                        \
        return ZEL_H264_CFG_OK;                                       \
    }
// Assign: a field-wise copy, the record returned.
#define ZEL_CFG_ASSIGN(Record)                                        \
    Record *Record##Assign(Record *record, const Record *source)      \
    {                                                                 \
        if (record != source)                                         \
            memcpy(record, source, sizeof *record);                   \
        return record;                                                \
    }

// --- ZelH264EncRcCfg -------------------------------------------------------

ZelH264EncRcCfg *ZelH264EncRcCfgConstructDefault(ZelH264EncRcCfg *rc)
{
    // Clears the whole record first, so fields not named below start at 0. The pointer must be
    // valid: unlike the setters, this constructor does not test it.
    memset(rc, 0, sizeof *rc);
    rc->rcMethod = 2;
    rc->initialQp = 40;
    rc->minQp = 15;
    rc->maxQp = 37;
    rc->bitrateLimitOn = 0;
    rc->atbaOn = 1;
    rc->tbaRatio0 = 60;
    rc->tbaRatio1 = 60;
    rc->tbaRatio2 = 20;
    rc->tbaRatio3 = 10;
    rc->tbaRatio4 = 60;
    rc->rateRatio = 0;
    // Upper bound that ZelH264EncRcCfgSetQps checks against. A record that was only zeroed would
    // have a bound of 0 and refuse any QP above 0, so the constructor has to run before that
    // setter.
    rc->qpBound = ZEL_H264_MAX_QP;
    rc->bitrateLimit = 0;
    return rc;
}

ZelH264EncRcCfg *ZelH264EncRcCfgConstructCopy(ZelH264EncRcCfg *rc, const ZelH264EncRcCfg *source)
{
    // Assign overwrites all of rc, so it may be raw memory; no default construction is needed
    // first.
    return ZelH264EncRcCfgAssign(rc, source);
}

// Nothing to release, since the constructors here acquire no resources. The other Destruct
// functions below are empty for the same reason.
void ZelH264EncRcCfgDestruct(ZelH264EncRcCfg *rc)
{
    (void)rc;
}

// The generated Assign tests only for self-assignment, because memcpy must not be given
// overlapping memory. It does not test for null, so callers such as ZelH264EncQLyrCfgSetRc do that
// before calling it.
ZEL_CFG_ASSIGN(ZelH264EncRcCfg)

ZelUint32 ZelH264EncRcCfgSetQps(ZelH264EncRcCfg *rc, ZelUint32 initialQp, ZelUint32 minQp, ZelUint32 maxQp)
{
    // The null test must stay apart from and ahead of the range test, which already reads
    // rc->qpBound.
    if (rc == nullptr)
        return ZEL_H264_CFG_NULL;
    // Refused as one with code 2, like a missing record: the three QPs
    // change together or not at all.
    if (initialQp > rc->qpBound || minQp > rc->qpBound || maxQp > rc->qpBound || minQp > maxQp)
        return ZEL_H264_CFG_NULL;
    // At this point minQp <= maxQp <= qpBound holds. initialQp is held only to the bound, not to
    // the range between the other two: the defaults themselves have 40 beside a range of 15..37.
    rc->initialQp = initialQp;
    rc->minQp = minQp;
    rc->maxQp = maxQp;
    return ZEL_H264_CFG_OK;
}

ZEL_CFG_GETTER(ZelH264EncRcCfg, InitialQp, ZelUint32, initialQp)
ZEL_CFG_GETTER(ZelH264EncRcCfg, MinQp, ZelUint32, minQp)
ZEL_CFG_GETTER(ZelH264EncRcCfg, MaxQp, ZelUint32, maxQp)
ZEL_CFG_ACCESSORS(ZelH264EncRcCfg, RcMethod, ZelUint32, rcMethod)
ZEL_CFG_ACCESSORS(ZelH264EncRcCfg, BitrateLimitOn, ZelUint8, bitrateLimitOn)
ZEL_CFG_ACCESSORS(ZelH264EncRcCfg, TbaRatio4, ZelUint32, tbaRatio4)
ZEL_CFG_ACCESSORS(ZelH264EncRcCfg, RateRatio, ZelUint32, rateRatio)
ZEL_CFG_ACCESSORS(ZelH264EncRcCfg, BitrateLimit, ZelUint32, bitrateLimit)

ZelUint32 ZelH264EncRcCfgApplyDefaultRateRatio(ZelH264EncRcCfg *rc, ZelUint32 spatialLayer, ZelUint32 qualityLayer)
{
    // A rateRatio of 0 stands for "not chosen yet". The default is stored, not just returned, so
    // the first call decides: after a call for layers (0, 0) the record holds 100, and a later
    // call for (1, 0) on the same record still returns 100. A ratio set earlier by the caller is
    // kept.
    if (rc->rateRatio == 0)
        rc->rateRatio = (spatialLayer == 0 && qualityLayer == 0) ? 100u : 200u;
    return rc->rateRatio;
}

// --- ZelH264EncRcExtCfg ----------------------------------------------------

ZelH264EncRcExtCfg *ZelH264EncRcExtCfgConstruct(ZelH264EncRcExtCfg *ext, ZelUint32 deltaQp,
                                                ZelUint32 boundaryThreshold, ZelUint8 enabled)
{
    // Clears everything, then stores the three arguments unchecked. The reset in
    // ZelH264EncQLyrCfgResetRcExt reuses this on a live record, which works because no old content
    // needs releasing.
    memset(ext, 0, sizeof *ext);
    ext->deltaQp = deltaQp;
    ext->boundaryThreshold = boundaryThreshold;
    ext->enabled = enabled;
    return ext;
}

void ZelH264EncRcExtCfgDestruct(ZelH264EncRcExtCfg *ext)
{
    (void)ext;
}

ZEL_CFG_ASSIGN(ZelH264EncRcExtCfg)
ZEL_CFG_ACCESSORS(ZelH264EncRcExtCfg, DeltaQp, ZelUint32, deltaQp)
ZEL_CFG_ACCESSORS(ZelH264EncRcExtCfg, BoundaryThreshold, ZelUint32, boundaryThreshold)
ZEL_CFG_ACCESSORS(ZelH264EncRcExtCfg, Enabled, ZelUint8, enabled)

// --- ZelH264EncQLyrCfg -----------------------------------------------------

ZelH264EncQLyrCfg *ZelH264EncQLyrCfgConstructDefault(ZelH264EncQLyrCfg *q)
{
    // Must come before the nested constructors, as it would wipe what they write.
    memset(q, 0, sizeof *q);
    q->entropyMode = 0;
    ZelH264EncRcCfgConstructDefault(&q->rc);
    // The same three values appear in ZelH264EncQLyrCfgResetRcExt; change both together, or a
    // reset will no longer bring back the constructed state.
    ZelH264EncRcExtCfgConstruct(&q->rcExt, 100, 16, 1);
    q->deblockOffsetOn = 1;
    return q;
}

void ZelH264EncQLyrCfgDestruct(ZelH264EncQLyrCfg *q)
{
    (void)q;
}

ZelH264EncQLyrCfg *ZelH264EncQLyrCfgAssign(ZelH264EncQLyrCfg *q, const ZelH264EncQLyrCfg *source)
{
    // Stricter than the macro-made Assign functions: a null on either side gives a null result and
    // copies nothing.
    if (q == nullptr || source == nullptr)
        return nullptr;
    if (q != source)
        *q = *source;
    return q;
}

// Accepts 0 and 1; 2 or more is refused and the old mode stays.
ZEL_CFG_LIMITED_SETTER(ZelH264EncQLyrCfg, EntropyMode, ZelUint32, entropyMode, 1u)
ZEL_CFG_SETTER(ZelH264EncQLyrCfg, DeblockOffsetOn, ZelUint8, deblockOffsetOn)

ZelUint32 ZelH264EncQLyrCfgSetRc(ZelH264EncQLyrCfg *q, const ZelH264EncRcCfg *rc)
{
    if (q == nullptr || rc == nullptr)
        return ZEL_H264_CFG_NULL;
    // Copies the whole rate control record, including its qpBound, so later QP checks on this
    // layer use the bound of the source.
    ZelH264EncRcCfgAssign(&q->rc, rc);
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncQLyrCfgSetRcExt(ZelH264EncQLyrCfg *q, const ZelH264EncRcExtCfg *ext)
{
    if (q == nullptr)
        return ZEL_H264_CFG_NULL;
    // A missing ext gets a different code from a missing q, so the caller can tell which of the
    // two pointers was null.
    if (ext == nullptr)
        return ZEL_H264_CFG_OUT_OF_RANGE;
    ZelH264EncRcExtCfgAssign(&q->rcExt, ext);
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncQLyrCfgResetRcExt(ZelH264EncQLyrCfg *q)
{
    if (q == nullptr)
        return ZEL_H264_CFG_NULL;
    // Only the extension record goes back to its defaults; the layer's entropy mode, rate control
    // and deblocking flag are kept.
    ZelH264EncRcExtCfgConstruct(&q->rcExt, 100, 16, 1);
    return ZEL_H264_CFG_OK;
}

// --- ZelH264EncHmeCfg and ZelH264EncMeCfg ----------------------------------

ZEL_CFG_ASSIGN(ZelH264EncHmeCfg)

ZelUint32 ZelH264EncHmeCfgSetSparseLevel(ZelH264EncHmeCfg *hme, ZelUint32 x, ZelUint32 y)
{
    if (hme == nullptr)
        return ZEL_H264_CFG_NULL;
    // Both components are stored as given, without a range check.
    hme->sparseLevelX = x;
    hme->sparseLevelY = y;
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncHmeCfgSetBottomRange(ZelH264EncHmeCfg *hme, ZelUint32 x, ZelUint32 y)
{
    if (hme == nullptr)
        return ZEL_H264_CFG_NULL;
    hme->bottomRangeX = x;
    hme->bottomRangeY = y;
    return ZEL_H264_CFG_OK;
}

ZEL_CFG_SETTER(ZelH264EncHmeCfg, NumLayers, ZelUint32, numLayers)
ZEL_CFG_GETTER(ZelH264EncHmeCfg, SparseLevelX, ZelUint32, sparseLevelX)
ZEL_CFG_GETTER(ZelH264EncHmeCfg, SparseLevelY, ZelUint32, sparseLevelY)
ZEL_CFG_GETTER(ZelH264EncHmeCfg, BottomRangeX, ZelUint32, bottomRangeX)
ZEL_CFG_GETTER(ZelH264EncHmeCfg, BottomRangeY, ZelUint32, bottomRangeY)
ZEL_CFG_GETTER(ZelH264EncHmeCfg, NumLayers, ZelUint32, numLayers)

ZEL_CFG_ASSIGN(ZelH264EncMeCfg)
ZEL_CFG_ACCESSORS(ZelH264EncMeCfg, Method, ZelUint32, method)
ZEL_CFG_ACCESSORS(ZelH264EncMeCfg, Accuracy, ZelUint32, accuracy)
ZEL_CFG_GETTER(ZelH264EncMeCfg, RangeX, ZelUint32, rangeX)
ZEL_CFG_GETTER(ZelH264EncMeCfg, RangeY, ZelUint32, rangeY)
ZEL_CFG_ACCESSORS(ZelH264EncMeCfg, EarlyExit, ZelUint8, earlyExit)
ZEL_CFG_ACCESSORS(ZelH264EncMeCfg, NonSquareMode, ZelUint32, nonSquareMode)
ZEL_CFG_ACCESSORS(ZelH264EncMeCfg, OptA, ZelUint8, optA)
ZEL_CFG_ACCESSORS(ZelH264EncMeCfg, OptB, ZelUint8, optB)
ZEL_CFG_ACCESSORS(ZelH264EncMeCfg, OptC, ZelUint8, optC)
ZEL_CFG_ACCESSORS(ZelH264EncMeCfg, OptD, ZelUint8, optD)
ZEL_CFG_ACCESSORS(ZelH264EncMeCfg, Me4x4, ZelUint8, me4x4)

ZelUint32 ZelH264EncMeCfgSetRange(ZelH264EncMeCfg *me, ZelUint32 x, ZelUint32 y)
{
    if (me == nullptr)
        return ZEL_H264_CFG_NULL;
    me->rangeX = x;
    me->rangeY = y;
    return ZEL_H264_CFG_OK;
}

// Replaces the whole nested search record by copy, its layer count included, not only the sparse
// level or the bottom range.
ZelUint32 ZelH264EncMeCfgSetHme(ZelH264EncMeCfg *me, const ZelH264EncHmeCfg *hme)
{
    if (me == nullptr || hme == nullptr)
        return ZEL_H264_CFG_NULL;
    ZelH264EncHmeCfgAssign(&me->hme, hme);
    return ZEL_H264_CFG_OK;
}

// --- ZelH264EncTLyrCfg -----------------------------------------------------

ZelH264EncTLyrCfg *ZelH264EncTLyrCfgConstructDefault(ZelH264EncTLyrCfg *t)
{
    // These are the values for a temporal layer built on its own.
    // ZelH264EncSLyrCfgConstructDefault overrides some of them per level, so a change here to
    // intraSkipMode, accuracy, the ranges or the bottom range does not reach layers built through
    // it.
    memset(t, 0, sizeof *t);
    t->deltaQp = 0;
    t->intraSkipMode = 2;
    t->intraMode = 1;
    ZelH264EncMeCfg *me = &t->me;
    me->method = 2;
    me->accuracy = 2;
    me->rangeX = 8;
    me->rangeY = 8;
    me->earlyExit = 0;
    me->nonSquareMode = 1;
    me->optA = 1;
    me->optB = 0;
    me->optC = 0;
    me->hme.sparseLevelX = 2;
    me->hme.sparseLevelY = 2;
    me->hme.bottomRangeX = 8;
    me->hme.bottomRangeY = 8;
    me->hme.numLayers = 2;
    me->optD = 1;
    me->me4x4 = 0;
    return t;
}

void ZelH264EncTLyrCfgDestruct(ZelH264EncTLyrCfg *t)
{
    (void)t;
}

ZEL_CFG_ASSIGN(ZelH264EncTLyrCfg)
ZEL_CFG_SETTER(ZelH264EncTLyrCfg, DeltaQp, ZelUint32, deltaQp)
ZEL_CFG_SETTER(ZelH264EncTLyrCfg, IntraSkipMode, ZelUint32, intraSkipMode)
ZEL_CFG_SETTER(ZelH264EncTLyrCfg, IntraMode, ZelUint32, intraMode)

ZelUint32 ZelH264EncTLyrCfgSetMe(ZelH264EncTLyrCfg *t, const ZelH264EncMeCfg *me)
{
    // Both pointers are tested here because the generated Assign below would copy through a null
    // one.
    if (t == nullptr || me == nullptr)
        return ZEL_H264_CFG_NULL;
    ZelH264EncMeCfgAssign(&t->me, me);
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncTLyrCfgSetHme(ZelH264EncTLyrCfg *t, const ZelH264EncHmeCfg *hme)
{
    // Only t needs testing here, since &t->me may be formed only from a valid t; a null hme is
    // caught by ZelH264EncMeCfgSetHme and gives the same code.
    return t != nullptr ? ZelH264EncMeCfgSetHme(&t->me, hme) : ZEL_H264_CFG_NULL;
}

// --- ZelH264EncSLyrCfg -----------------------------------------------------

ZelH264EncSLyrCfg *ZelH264EncSLyrCfgConstructDefault(ZelH264EncSLyrCfg *s)
{
    // Also leaves width and height at 0. ZelH264EncSLyrCfgAssign never brings them over from
    // another record, so they have to be set on this record itself.
    memset(s, 0, sizeof *s);
    s->spatialRatio = 1;
    s->numQLyr = 1;
    s->temporalMode = 4;
    s->transform8x8 = 0;
    ZelH264EncQLyrCfgConstructDefault(&s->qLyr[0]);
    // Layer 1 gets its defaults although numQLyr is 1, so raising numQLyr to 2 later finds a
    // filled record and not zeros.
    ZelH264EncQLyrCfgConstructDefault(&s->qLyr[1]);
    // The lower temporal levels search wider; the top level searches at half
    // samples only.
    static const struct
    {
        // One row per temporal level, in the order of the member names. Level 0 gets intraSkipMode
        // 1, accuracy 2 and a range of 16 both ways; level 3 gets 2, 1 and 8.
        ZelUint32 intraSkipMode, accuracy, range;
    } levels[4] = {{1, 2, 16}, {1, 2, 16}, {2, 2, 8}, {2, 1, 8}};
    for (int t = 0; t < 4; t++)
    {
        // Has to run before the per-level stores: it clears the record and writes its own
        // intraSkipMode of 2, range of 8 and bottom range of 8, which the lines below then
        // replace.
        ZelH264EncTLyrCfgConstructDefault(&s->tLyr[t]);
        s->tLyr[t].intraSkipMode = levels[t].intraSkipMode;
        s->tLyr[t].me.accuracy = levels[t].accuracy;
        s->tLyr[t].me.rangeX = levels[t].range;
        s->tLyr[t].me.rangeY = levels[t].range;
        // The bottom range is 4 on all four levels, including those whose full range is 16.
        s->tLyr[t].me.hme.bottomRangeX = 4;
        s->tLyr[t].me.hme.bottomRangeY = 4;
    }
    s->profileFlag = 1;
    return s;
}

ZelH264EncSLyrCfg *ZelH264EncSLyrCfgConstruct(ZelH264EncSLyrCfg *s, ZelUint32 spatialRatio)
{
    ZelH264EncSLyrCfgConstructDefault(s);
    // The default constructor has already stored 1, the one ratio the setter takes. A refused
    // ratio therefore leaves 1 in place, and s is returned either way.
    ZelH264EncSLyrCfgSetSpatialRatio(s, spatialRatio);
    return s;
}

void ZelH264EncSLyrCfgDestruct(ZelH264EncSLyrCfg *s)
{
    (void)s;
}

ZelH264EncSLyrCfg *ZelH264EncSLyrCfgAssign(ZelH264EncSLyrCfg *s, const ZelH264EncSLyrCfg *source)
{
    if (s == nullptr || source == nullptr)
        return nullptr;
    if (s != source)
    {
        // The destination keeps its own width and height. They are saved around the structure copy
        // because that copy overwrites every member; a new member that belongs to the destination
        // alone needs the same treatment.
        ZelUint32 width = s->width, height = s->height;
        *s = *source;
        s->width = width;
        s->height = height;
    }
    return s;
}

ZelUint32 ZelH264EncSLyrCfgSetSpatialRatio(ZelH264EncSLyrCfg *s, ZelUint32 value)
{
    if (s == nullptr)
        return ZEL_H264_CFG_NULL;
    // 1 is the only ratio accepted; 0, 2 and the rest leave the record unchanged.
    if (value != 1)
        return ZEL_H264_CFG_OUT_OF_RANGE;
    s->spatialRatio = value;
    return ZEL_H264_CFG_OK;
}

// The limit of 2 matches the two entries of qLyr, so a stored count never runs past the array. The
// test is only for values above the limit, so 0 is accepted too.
ZEL_CFG_LIMITED_SETTER(ZelH264EncSLyrCfg, NumQLyr, ZelUint8, numQLyr, 2u)
ZEL_CFG_LIMITED_SETTER(ZelH264EncSLyrCfg, TemporalMode, ZelUint32, temporalMode, 4u)
ZEL_CFG_SETTER(ZelH264EncSLyrCfg, Transform8x8, ZelUint32, transform8x8)
ZEL_CFG_SETTER(ZelH264EncSLyrCfg, ProfileFlag, ZelUint32, profileFlag)

ZelUint32 ZelH264EncSLyrCfgResetTemporalMode(ZelH264EncSLyrCfg *s)
{
    // 4 is both the constructor's default and the highest mode the setter takes, so this can fail
    // only for a null record.
    return ZelH264EncSLyrCfgSetTemporalMode(s, 4);
}

ZelUint32 ZelH264EncSLyrCfgSetQLyr(ZelH264EncSLyrCfg *s, ZelUint32 q, const ZelH264EncQLyrCfg *qcfg)
{
    // This function and ZelH264EncSLyrCfgSetTLyr answer with the general ZEL_H264_ERR_ codes, not
    // the ZEL_H264_CFG_ ones used by the other setters here. Compare their results with
    // ZEL_H264_OK.
    if (s == nullptr || qcfg == nullptr)
        return ZEL_H264_ERR_INVALID_VALUE;
    // The index is held to the array size, not to numQLyr: layer 1 may be filled in while numQLyr
    // is still 1, so the two calls can come in either order.
    if (q >= 2)
        return ZEL_H264_ERR_INVALID_QUALITY_LAYER;
    ZelH264EncQLyrCfgAssign(&s->qLyr[q], qcfg);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264EncSLyrCfgSetTLyr(ZelH264EncSLyrCfg *s, ZelUint32 t, const ZelH264EncTLyrCfg *tcfg)
{
    if (s == nullptr || tcfg == nullptr)
        return ZEL_H264_ERR_INVALID_VALUE;
    if (t > 3)
        return ZEL_H264_ERR_INVALID_TEMPORAL_LAYER;
    // Replaces the complete level, motion search included. The wider range or coarser accuracy
    // given to this level by the constructor is lost unless tcfg carries it.
    ZelH264EncTLyrCfgAssign(&s->tLyr[t], tcfg);
    return ZEL_H264_OK;
}

ZelUint32 ZelH264EncSLyrCfgSetBitrateLimit(ZelH264EncSLyrCfg *s, ZelUint32 kbps)
{
    // The limit lives in quality layer 0 alone. bitrateLimitOn is not touched, so setting a limit
    // does not raise that flag, which the constructor leaves at 0.
    return s != nullptr ? ZelH264EncRcCfgSetBitrateLimit(&s->qLyr[0].rc, kbps) : ZEL_H264_CFG_NULL;
}

ZelUint32 ZelH264EncSLyrCfgGetBitrateLimit(const ZelH264EncSLyrCfg *s)
{
    // 0 is returned for a null record and also when no limit has been set, as 0 is the default.
    return s != nullptr ? s->qLyr[0].rc.bitrateLimit : 0;
}

// --- ZelH264EncPreprocCfg, ZelH264EncAuxCfg, ZelH264EncGdCfg ---------------

ZelH264EncPreprocCfg *ZelH264EncPreprocCfgConstructDefault(ZelH264EncPreprocCfg *p)
{
    // Reset does not write bkgDetection, so the flag is set separately here, and a later reset
    // keeps whatever the user chose.
    p->bkgDetection = 1;
    ZelH264EncPreprocCfgReset(p);
    // Must follow the reset, which stores 0 in this field; the other way round the 128 would be
    // lost.
    p->bkgDetectionLumaBlkThresh = 128;
    return p;
}

ZelH264EncPreprocCfg *ZelH264EncPreprocCfgReset(ZelH264EncPreprocCfg *p)
{
    p->lumaChangeLimit = 1;
    p->chromaChangeLimit1 = 1;
    p->chromaChangeLimit2 = 1;
    p->lumaLevelThreshold = 256;
    p->chromaLevelThreshold = 64;
    p->lumaBlendThresholdSteady = 10;
    p->chromaBlendThresholdSteady = 10;
    p->lumaBlendThresholdChanged = 2;
    p->chromaBlendThresholdChanged = 2;
    p->bkgParam = 1024;
    p->filterStrength = 20;
    p->textureLimit = 64;
    p->changeThresholds = 522;
    // A reset record differs from a constructed one here: 0 after a reset, 128 after construction.
    p->bkgDetectionLumaBlkThresh = 0;
    return p;
}

void ZelH264EncPreprocCfgGetNoiseParameters(const ZelH264EncPreprocCfg *p, ZelTemporalNoiseParameters *out)
{
    // Copies the leading bytes of the record as they lie in memory. The first members of
    // ZelH264EncPreprocCfg must therefore match ZelTemporalNoiseParameters in order, type and
    // padding, and the record must be at least as large; inserting or moving a member at its start
    // changes what out receives.
    memcpy(out, p, sizeof *out);
}

ZelH264EncAuxCfg *ZelH264EncAuxCfgConstructDefault(ZelH264EncAuxCfg *aux)
{
    return ZelH264EncAuxCfgConstruct(aux, 1, 25, 1);
}

ZelH264EncAuxCfg *ZelH264EncAuxCfgConstruct(ZelH264EncAuxCfg *aux, ZelUint32 qpStep, ZelUint32 minQp,
                                            ZelUint8 enabled)
{
    // The arguments are stored without the limits that the setters apply (20 for qpStep, 50 for
    // minQp), so a caller that passes outside values has to check them first.
    memset(aux, 0, sizeof *aux);
    aux->qpStep = qpStep;
    aux->minQp = minQp;
    aux->enabled = enabled;
    return aux;
}

void ZelH264EncAuxCfgDestruct(ZelH264EncAuxCfg *aux)
{
    (void)aux;
}

// The two limits are inclusive: a qpStep of 20 is stored, 21 is refused.
ZEL_CFG_ASSIGN(ZelH264EncAuxCfg)
ZEL_CFG_LIMITED_SETTER(ZelH264EncAuxCfg, QpStep, ZelUint32, qpStep, 20u)
ZEL_CFG_GETTER(ZelH264EncAuxCfg, QpStep, ZelUint32, qpStep)
ZEL_CFG_LIMITED_SETTER(ZelH264EncAuxCfg, MinQp, ZelUint32, minQp, 50u)
ZEL_CFG_GETTER(ZelH264EncAuxCfg, MinQp, ZelUint32, minQp)
ZEL_CFG_ACCESSORS(ZelH264EncAuxCfg, Enabled, ZelUint8, enabled)

ZelH264EncGdCfg *ZelH264EncGdCfgConstructDefault(ZelH264EncGdCfg *gd)
{
    // One QP per slot 0..3 in each table. In every slot the defaults rise from low to middle to
    // high, for example 30, 37, 44 in slot 0 and 30, 40, 48 in slot 3. The slot setters do not
    // enforce that order.
    static const ZelUint32 middle[4] = {37, 37, 39, 40}, high[4] = {44, 44, 46, 48}, low[4] = {30, 30, 30, 30};
    memset(gd, 0, sizeof *gd);
    // Off in a record built on its own; ZelH264EncCfgConstructDefault switches it on for the copy
    // inside the stream record.
    gd->enabled = 0;
    gd->thresholdsFromMaxQp = 0;
    gd->frameRatePreferenceHigh = 0;
    // Also the largest value that ZelH264EncCfgSetGdLowestTemporalLevel accepts.
    gd->lowestTemporalLevel = 3;
    memcpy(gd->middleQp, middle, sizeof middle);
    memcpy(gd->highQp, high, sizeof high);
    memcpy(gd->lowQp, low, sizeof low);
    return gd;
}

// --- ZelH264OperatingMode --------------------------------------------------

ZelH264OperatingMode *ZelH264OperatingModeConstructDefault(ZelH264OperatingMode *mode)
{
    // All three settings start at the same middle level. The constructors and setters of this
    // record need a valid pointer; only its getters accept null.
    mode->complexity = ZEL_H264_LEVEL_MED;
    mode->rate = ZEL_H264_LEVEL_MED;
    mode->scalability = ZEL_H264_LEVEL_MED;
    return mode;
}

ZelH264OperatingMode *ZelH264OperatingModeConstructCopy(ZelH264OperatingMode *mode,
                                                        const ZelH264OperatingMode *source)
{
    *mode = *source;
    return mode;
}

ZelH264OperatingMode *ZelH264OperatingModeAssign(ZelH264OperatingMode *mode, const ZelH264OperatingMode *source)
{
    if (mode != source)
        *mode = *source;
    return mode;
}

void ZelH264OperatingModeSetComplexity(ZelH264OperatingMode *mode, ZelUint32 value)
{
    // Stores any value and reports nothing, unlike the setters of the other records: there is no
    // range check and no result code.
    mode->complexity = value;
}

void ZelH264OperatingModeSetRate(ZelH264OperatingMode *mode, ZelUint32 value)
{
    mode->rate = value;
}

void ZelH264OperatingModeSetScalability(ZelH264OperatingMode *mode, ZelUint32 value)
{
    mode->scalability = value;
}

ZEL_CFG_GETTER(ZelH264OperatingMode, Complexity, ZelUint32, complexity)
ZEL_CFG_GETTER(ZelH264OperatingMode, Rate, ZelUint32, rate)
ZEL_CFG_GETTER(ZelH264OperatingMode, Scalability, ZelUint32, scalability)

// --- ZelH264EncCfg ---------------------------------------------------------

ZelH264EncCfg *ZelH264EncCfgConstructDefault(ZelH264EncCfg *cfg)
{
    // Tested before the clearing below, so a null record comes back as null and callers need only
    // look at the result.
    if (cfg == nullptr)
        return nullptr;
    // Fields not set below stay 0, among them mbWidth, mbHeight and the four luma map values,
    // which is also the state ZelH264EncCfgClearLumaMap restores.
    memset(cfg, 0, sizeof *cfg);
    cfg->maxNumThreads = 1;
    cfg->width = 352;
    cfg->height = 288;
    cfg->complexityLevel = 1;
    cfg->computeCounter = 4;
    cfg->denoiseLevel = 1;
    cfg->sarWidth = 1;
    cfg->sarHeight = 1;
    ZelH264OperatingModeConstructDefault(&cfg->operatingMode);
    ZelH264EncPreprocCfgConstructDefault(&cfg->preproc);
    ZelH264EncAuxCfgConstructDefault(&cfg->bgRefresh);
    ZelH264EncGdCfgConstructDefault(&cfg->gd);
    // Has to come after ZelH264EncGdCfgConstructDefault, which clears gd.enabled; SetGdEnabled
    // then turns it on. These setters refuse nothing but a null record, so with the test at the
    // top the chain runs to its end.
    if (ZelH264EncCfgSetCodecVersion(cfg, 2) != ZEL_H264_CFG_OK || ZelH264EncCfgSetGdEnabled(cfg, 1) != ZEL_H264_CFG_OK ||
        ZelH264EncCfgSetEstimatePacketCount(cfg, 1) != ZEL_H264_CFG_OK ||
        ZelH264EncCfgSetHighComplexityLowRate(cfg, 0) != ZEL_H264_CFG_OK)
        return nullptr;
    return cfg;
}

ZelH264EncCfg *ZelH264EncCfgConstruct(ZelH264EncCfg *cfg, ZelUint32 maxNumThreads, ZelUint32 width,
                                      ZelUint32 height)
{
    if (ZelH264EncCfgConstructDefault(cfg) == nullptr)
        return nullptr;
    // Both setters run before either result is looked at, so the size is applied even when the
    // thread count is refused.
    ZelUint32 threads = ZelH264EncCfgSetMaxNumThreads(cfg, maxNumThreads);
    ZelUint32 size = ZelH264EncCfgSetSize(cfg, width, height);
    // A null result does not mean the record is untouched: it holds the defaults plus what was
    // accepted. With 0 threads and 640x480, for instance, it has 1 thread and the size 640x480.
    return (threads == ZEL_H264_CFG_OK && size == ZEL_H264_CFG_OK) ? cfg : nullptr;
}

void ZelH264EncCfgDestruct(ZelH264EncCfg *cfg)
{
    (void)cfg;
}

ZelH264EncCfg *ZelH264EncCfgAssign(ZelH264EncCfg *cfg, const ZelH264EncCfg *source)
{
    if (cfg != source)
    {
        // mbWidth and mbHeight stay those of the destination, while width and height are copied
        // from the source. The structure copy overwrites all four, so the two to be kept are saved
        // first and put back.
        ZelUint16 mbWidth = cfg->mbWidth, mbHeight = cfg->mbHeight;
        *cfg = *source;
        cfg->mbWidth = mbWidth;
        cfg->mbHeight = mbHeight;
    }
    return cfg;
}

ZelUint32 ZelH264EncCfgSetMaxNumThreads(ZelH264EncCfg *cfg, ZelUint32 value)
{
    if (cfg == nullptr)
        return ZEL_H264_CFG_NULL;
    // 0 is refused rather than read as "choose automatically"; the previous count stays.
    if (value < 1 || value > ZEL_H264_MAX_THREADS)
        return ZEL_H264_CFG_OUT_OF_RANGE;
    cfg->maxNumThreads = value;
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncCfgSetSize(ZelH264EncCfg *cfg, ZelUint32 width, ZelUint32 height)
{
    if (cfg == nullptr)
        return ZEL_H264_CFG_NULL;
    // A zero dimension is replaced by 16 and still reported as out of range, so this setter
    // changes the record even when it fails. SetSize(cfg, 0, 720) stores 16x720 and returns
    // ZEL_H264_CFG_OUT_OF_RANGE. mbWidth and mbHeight are not updated here.
    cfg->width = width != 0 ? width : 16;
    cfg->height = height != 0 ? height : 16;
    return (width != 0 && height != 0) ? ZEL_H264_CFG_OK : ZEL_H264_CFG_OUT_OF_RANGE;
}

// The field argument may be a path into a nested record, such as preproc.bkgDetection or
// gd.enabled, so these setters write the same storage as the functions that replace a whole
// sub-record. Whichever call comes last wins.
ZEL_CFG_SETTER(ZelH264EncCfg, WindowSharing, ZelUint8, windowSharing)
ZEL_CFG_SETTER(ZelH264EncCfg, ModeFlag, ZelUint8, modeFlag)
ZEL_CFG_SETTER(ZelH264EncCfg, ConstrainedIntraPredMode, ZelUint32, constrainedIntraPredMode)
ZEL_CFG_SETTER(ZelH264EncCfg, MarkAllFramesAsRef, ZelUint8, markAllFramesAsRef)
ZEL_CFG_SETTER(ZelH264EncCfg, AnnexB, ZelUint8, annexB)
ZEL_CFG_SETTER(ZelH264EncCfg, OneBitIdrPicId, ZelUint8, oneBitIdrPicId)
ZEL_CFG_SETTER(ZelH264EncCfg, MultipleRefFrames, ZelUint8, multipleRefFrames)
ZEL_CFG_SETTER(ZelH264EncCfg, ComplexityLevel, ZelUint32, complexityLevel)
ZEL_CFG_SETTER(ZelH264EncCfg, BkgDetection, ZelUint8, preproc.bkgDetection)
ZEL_CFG_SETTER(ZelH264EncCfg, BgRefreshEnabled, ZelUint8, bgRefresh.enabled)
ZEL_CFG_SETTER(ZelH264EncCfg, GdEnabled, ZelUint8, gd.enabled)
ZEL_CFG_SETTER(ZelH264EncCfg, GdThresholdsFromMaxQp, ZelUint8, gd.thresholdsFromMaxQp)
ZEL_CFG_SETTER(ZelH264EncCfg, GdFrameRatePreferenceHigh, ZelUint32, gd.frameRatePreferenceHigh)
ZEL_CFG_LIMITED_SETTER(ZelH264EncCfg, GdLowestTemporalLevel, ZelUint32, gd.lowestTemporalLevel, 3u)
ZEL_CFG_SETTER(ZelH264EncCfg, EstimatePacketCount, ZelUint8, estimatePacketCount)
ZEL_CFG_SETTER(ZelH264EncCfg, HighComplexityLowRate, ZelUint8, highComplexityLowRate)
ZEL_CFG_GETTER(ZelH264EncCfg, HighComplexityLowRate, ZelUint8, highComplexityLowRate)
ZEL_CFG_GETTER(ZelH264EncCfg, ModeFlag, ZelUint8, modeFlag)
ZEL_CFG_SETTER(ZelH264EncCfg, ComputeAdaptation, ZelUint32, computeAdaptation)
ZEL_CFG_SETTER(ZelH264EncCfg, CodecVersion, ZelUint32, codecVersion)
ZEL_CFG_ACCESSORS(ZelH264EncCfg, DenoiseLevel, ZelUint32, denoiseLevel)
ZEL_CFG_ACCESSORS(ZelH264EncCfg, GdTopLayerMode, ZelUint32, gdTopLayerMode)
ZEL_CFG_GETTER(ZelH264EncCfg, LumaOffset, ZelUint8, lumaOffset)
ZEL_CFG_GETTER(ZelH264EncCfg, LumaGain, ZelUint8, lumaGain)
ZEL_CFG_GETTER(ZelH264EncCfg, LumaMin, ZelUint8, lumaMin)
ZEL_CFG_GETTER(ZelH264EncCfg, LumaMax, ZelUint8, lumaMax)

ZelUint32 ZelH264EncCfgResetConstrainedIntraPredMode(ZelH264EncCfg *cfg)
{
    return ZelH264EncCfgSetConstrainedIntraPredMode(cfg, 0);
}

ZelUint32 ZelH264EncCfgSetPreproc(ZelH264EncCfg *cfg, const ZelH264EncPreprocCfg *preproc)
{
    if (cfg == nullptr || preproc == nullptr)
        return ZEL_H264_CFG_NULL;
    // Overwrites all of the preprocessing record, including a bkgDetection flag set earlier
    // through ZelH264EncCfgSetBkgDetection.
    memcpy(&cfg->preproc, preproc, sizeof cfg->preproc);
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncCfgResetPreproc(ZelH264EncCfg *cfg)
{
    if (cfg == nullptr)
        return ZEL_H264_CFG_NULL;
    // Keeps bkgDetection but leaves bkgDetectionLumaBlkThresh at 0, not at the 128 of a freshly
    // constructed record.
    ZelH264EncPreprocCfgReset(&cfg->preproc);
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncCfgSetPreprocWords(ZelH264EncCfg *cfg, ZelUint16 lumaLevelThreshold,
                                       ZelUint16 chromaLevelThreshold, ZelUint8 lumaBlendSteady,
                                       ZelUint8 chromaBlendSteady, ZelUint8 lumaBlendChanged,
                                       ZelUint8 chromaBlendChanged)
{
    if (cfg == nullptr)
        return ZEL_H264_CFG_NULL;
    // Writes just these six thresholds, unchecked; the change limits and bkgParam have their own
    // setter below, and the two can be called in any order.
    cfg->preproc.lumaLevelThreshold = lumaLevelThreshold;
    cfg->preproc.chromaLevelThreshold = chromaLevelThreshold;
    cfg->preproc.lumaBlendThresholdSteady = lumaBlendSteady;
    cfg->preproc.chromaBlendThresholdSteady = chromaBlendSteady;
    cfg->preproc.lumaBlendThresholdChanged = lumaBlendChanged;
    cfg->preproc.chromaBlendThresholdChanged = chromaBlendChanged;
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncCfgSetPreprocParams(ZelH264EncCfg *cfg, ZelUint32 bkgParam, ZelUint8 lumaChangeLimit,
                                        ZelUint8 chromaChangeLimit1, ZelUint8 chromaChangeLimit2)
{
    if (cfg == nullptr)
        return ZEL_H264_CFG_NULL;
    cfg->preproc.bkgParam = bkgParam;
    cfg->preproc.lumaChangeLimit = lumaChangeLimit;
    cfg->preproc.chromaChangeLimit1 = chromaChangeLimit1;
    cfg->preproc.chromaChangeLimit2 = chromaChangeLimit2;
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncCfgSetBgRefresh(ZelH264EncCfg *cfg, const ZelH264EncAuxCfg *bgRefresh)
{
    if (cfg == nullptr || bgRefresh == nullptr)
        return ZEL_H264_CFG_NULL;
    // Replaces the enabled flag together with qpStep and minQp, and skips the limits that the
    // single-field setters apply.
    ZelH264EncAuxCfgAssign(&cfg->bgRefresh, bgRefresh);
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncCfgResetBgRefresh(ZelH264EncCfg *cfg)
{
    if (cfg == nullptr)
        return ZEL_H264_CFG_NULL;
    // Back to a step of 1, a minimum QP of 25 and enabled set to 1, so a refresh that had been
    // switched off is on again after this call.
    ZelH264EncAuxCfgConstructDefault(&cfg->bgRefresh);
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncCfgSetBgRefreshQpStep(ZelH264EncCfg *cfg, ZelUint32 value)
{
    // The limit of 20 is enforced by the nested setter; its result code is passed on unchanged.
    return cfg != nullptr ? ZelH264EncAuxCfgSetQpStep(&cfg->bgRefresh, value) : ZEL_H264_CFG_NULL;
}

ZelUint32 ZelH264EncCfgSetBgRefreshMinQp(ZelH264EncCfg *cfg, ZelUint32 value)
{
    return cfg != nullptr ? ZelH264EncAuxCfgSetMinQp(&cfg->bgRefresh, value) : ZEL_H264_CFG_NULL;
}

// Shared by the three Gd QP setters. cfg is passed only for the null test: qps is null exactly
// when cfg is, so that test must come before qps is used.
static ZelUint32 SetSlotQp(ZelH264EncCfg *cfg, ZelUint32 *qps, ZelUint32 slot, ZelUint32 qp)
{
    if (cfg == nullptr)
        return ZEL_H264_CFG_NULL;
    if (slot >= 4)
        return ZEL_H264_CFG_OUT_OF_RANGE;
    // Only the slot is checked; the QP is stored as given.
    qps[slot] = qp;
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncCfgSetGdMiddleQp(ZelH264EncCfg *cfg, ZelUint32 slot, ZelUint32 qp)
{
    // The conditional keeps cfg->gd from being read through a null cfg; SetSlotQp then returns the
    // null code without using the pointer.
    return SetSlotQp(cfg, cfg != nullptr ? cfg->gd.middleQp : nullptr, slot, qp);
}

ZelUint32 ZelH264EncCfgSetGdHighQp(ZelH264EncCfg *cfg, ZelUint32 slot, ZelUint32 qp)
{
    return SetSlotQp(cfg, cfg != nullptr ? cfg->gd.highQp : nullptr, slot, qp);
}

ZelUint32 ZelH264EncCfgSetGdLowQp(ZelH264EncCfg *cfg, ZelUint32 slot, ZelUint32 qp)
{
    return SetSlotQp(cfg, cfg != nullptr ? cfg->gd.lowQp : nullptr, slot, qp);
}

ZelUint32 ZelH264EncCfgClearHighComplexityLowRate(ZelH264EncCfg *cfg)
{
    return ZelH264EncCfgSetHighComplexityLowRate(cfg, 0);
}

ZelH264OperatingMode *ZelH264EncCfgGetOperatingMode(ZelH264EncCfg *cfg)
{
    // Hands out the nested record itself, not a copy: the ZelH264OperatingMode setters used on it
    // change cfg directly, and the pointer is valid only as long as cfg is.
    return cfg != nullptr ? &cfg->operatingMode : nullptr;
}

ZelUint32 ZelH264EncCfgSetSar(ZelH264EncCfg *cfg, ZelUint16 width, ZelUint16 height)
{
    // A ratio with a zero term is refused with code 2, as a missing record is.
    if (cfg == nullptr || width == 0 || height == 0)
        return ZEL_H264_CFG_NULL;
    // Both terms are non-zero here, so a reader may divide by either. The ratio is stored as
    // given, without reduction: 4:2 stays 4:2.
    cfg->sarWidth = width;
    cfg->sarHeight = height;
    return ZEL_H264_CFG_OK;
}

// A null cfg yields the square ratio 1:1, the same as the constructor's default. Both output
// pointers are written without a test and must be valid.
void ZelH264EncCfgGetSar(const ZelH264EncCfg *cfg, ZelUint16 *width, ZelUint16 *height)
{
    *width = cfg != nullptr ? cfg->sarWidth : 1;
    *height = cfg != nullptr ? cfg->sarHeight : 1;
}

ZelUint32 ZelH264EncCfgResetDenoiseLevel(ZelH264EncCfg *cfg)
{
    // 1 is the constructor's default too, so the reset does not switch the level to 0.
    return ZelH264EncCfgSetDenoiseLevel(cfg, 1);
}

ZelUint32 ZelH264EncCfgSetLumaMap(ZelH264EncCfg *cfg, ZelUint8 lumaMin, ZelUint8 lumaMax, ZelUint8 lumaOffset,
                                  ZelUint8 lumaGain)
{
    if (cfg == nullptr)
        return ZEL_H264_CFG_NULL;
    // The four values are stored without comparing them, so lumaMin above lumaMax is accepted;
    // ZelH264EncCfgClearLumaMap relies on all zeros being accepted as well.
    cfg->lumaMin = lumaMin;
    cfg->lumaMax = lumaMax;
    cfg->lumaOffset = lumaOffset;
    cfg->lumaGain = lumaGain;
    return ZEL_H264_CFG_OK;
}

ZelUint32 ZelH264EncCfgClearLumaMap(ZelH264EncCfg *cfg)
{
    return ZelH264EncCfgSetLumaMap(cfg, 0, 0, 0, 0);
}

ZelUint32 ZelH264QpToQualityLevel(ZelUint32 qp)
{
    // A lower QP means finer quantisation, so the level falls as QP rises: 0..17 gives 4, 18..22
    // gives 3, 23..32 gives 2, and 33 or more gives 1. The tests depend on their order, as each
    // one names only its upper end. There is no upper check on qp, so the result always lies in
    // 1..4.
    if (qp < 18)
        return 4;
    if (qp <= 22)
        return 3;
    if (qp <= 32)
        return 2;
    return 1;
}
