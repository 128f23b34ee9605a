/*
 * Chooses a QP for each picture and macroblock from what earlier pictures cost, and keeps a bit
 * buffer that steers later targets back to the bit rate. After ZelRcConstruct, each picture goes
 * through ZelRCGetFrameQP for targets and frame QP, ZelRcMacroblockQp for each macroblock, and
 * ZelRcUpdateAfterFrame, which feeds the spent bits back. History is held in four slots picked by
 * temporal id, and linked layers read each other's QP or pass bits upwards. Band threads share the
 * atomic refresh step slots; frame-level calls expect one thread at a time.
 */
#include "ZelH264RateControlModel.h"

#include <string.h>

#include <cassert>
#include <cstdlib>

#include "ZelLog.h"

namespace {

// Entry q is 2^(14 + q/6), so the value doubles every 6 QPs: 16384 at 0, 32768 at 6, 1048576 at
// 36. The model depends on this, since six times the log2 of an entry is a QP plus a constant.
const ZelInt64 kQstep[52] = {
    16384,   18390,   20643,   23170,   26008,   29193,   32768,   36781,   41285,   46341,   52016,
    58386,   65536,   73562,   82570,   92682,   104032,  116772,  131072,  147123,  165140,  185364,
    208064,  233544,  262144,  294247,  330281,  370728,  416128,  467088,  524288,  588493,  660561,
    741455,  832255,  934175,  1048576, 1176987, 1321123, 1482910, 1664511, 1868350, 2097152, 2353974,
    2642246, 2965821, 3329021, 3736700, 4194304, 4707947, 5284492, 5931642};

// Static counts at which the background refresh takes one more QP step down.
constexpr ZelInt32 kRefresh[52] = {0,   1,   3,   5,   7,   9,   11,  14,  17,  20,  23,  26,  29,
                               33,  37,  41,  45,  49,  53,  57,  61,  66,  71,  76,  82,  87,
                               92,  97,  102, 107, 112, 117, 122, 127, 132, 137, 142, 147, 151,
                               156, 161, 166, 171, 176, 181, 186, 191, 196, 201, 206, 211, 216};

// Subjective improvement 1: the QP a motion-boundary macroblock takes.
const ZelUint8 kSubjectiveQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 15, 16,
                                    17, 18, 18, 19, 20, 20, 21, 22, 23, 24, 24, 25, 26, 27, 28, 29, 30, 31,
                                    32, 33, 34, 35, 35, 35, 36, 37, 38, 39, 40, 41, 42, 43, 43, 44};

// 0.6, 0.6, 0.2 and 0.1 in Q20. A group of four counts slot 0 once, slot 2 once and slot 3 twice,
// so the shares sum to 0.6 + 0.2 + 2 * 0.1 = 1.
const ZelInt64 kDefaultRatio[4] = {0x99999, 0x99999, 0x33333, 0x19999};

// The message arguments are evaluated only when the category exists and the level is enabled, so
// they must not have side effects.
#define RC_LOG(level, ...)                                                                          \
    do                                                                                              \
    {                                                                                               \
        const ZelInt32 rcCategory = ZelH264EncoderStsLogCategory();                                 \
        if (rcCategory >= 0 && ZelLogIsEnabled(level, rcCategory))                                  \
            ZelLogPrintf(level, rcCategory, "ZelH264RateControl", __LINE__, __func__, __VA_ARGS__); \
    } while (0)

ZelInt64 Clamp(ZelInt64 v, ZelInt64 low, ZelInt64 high)
{
    return v < low ? low : (v > high ? high : v);
}

// The mask keeps the result in 0..3, the range of the per-slot arrays.
ZelUint32 SlotOf(const ZelH264EncLayer *layer)
{
    return layer->nalHeader.temporalId & 3u;
}

#ifndef NDEBUG
void CheckAtba(const ZelH264RcState *rc)
{
    assert(rc->atbaState <= ZEL_RC_ATBA_EQUAL);
    for (int i = 0; i < 4; i++)
        assert(rc->ratio[i] >= 0 && rc->ratio[i] <= ZEL_RC_Q20_ONE);
}
#else
void CheckAtba(const ZelH264RcState *) {}
#endif

// The largest s with kRefresh[s] <= a, for every a up to the last entry
// (from there on it is 51).
struct RefreshStepTable
{
    ZelUint8 steps[217];
    constexpr RefreshStepTable() : steps()
    {
        for (ZelInt32 a = 0, s = 0; a < 217; a++)
        {
            while (s + 1 < 52 && kRefresh[s + 1] <= a)
                s++;
            steps[a] = (ZelUint8)s;
        }
    }
};
constexpr RefreshStepTable kRefreshSteps;
static_assert(kRefresh[51] == 216, "the table ends at the last entry");

// Counts below 1 take no step and counts from 216 up take 51. A count of 10 gives 5, because entry
// 5 of kRefresh is 9 and entry 6 is 11.
ZelInt32 RefreshSteps(ZelInt32 a)
{
    return a <= 0 ? 0 : kRefreshSteps.steps[a < 216 ? a : 216];
}

// Carries out the change requested through atbaState, then recomputes the targets from the new
// ratios. Going back to HOLD makes a request count once. It is called for slot 0 pictures only, so
// the ratios do not change in the middle of a group.
void AdaptRatios(ZelH264RcState *rc, const ZelRcGdView *gd, ZelUint32 dependencyId)
{
    ZelInt64 *r = rc->ratio;
    switch (rc->atbaState)
    {
        case ZEL_RC_ATBA_START:
            for (int i = 0; i < 4; i++)
                r[i] = rc->configuredRatio[i];
            break;
        case ZEL_RC_ATBA_RAISE:
        {
            // A step of 0.05, cut so that slot 0 ends at its cap. Slots 2 and 3 each lose a third
            // of it, and slot 3 occurs twice in a group, so the sum stays near 1: slot 0 going
            // from 0.50 to 0.55 costs the others about 0.017 each. If the cap now lies below r[0],
            // delta is negative and slot 0 comes down to it.
            ZelInt64 delta = 0xCCCC;
            if (r[0] + delta > rc->atbaMaxSlot0Ratio)
                delta = rc->atbaMaxSlot0Ratio - r[0];
            r[0] += delta;
            r[2] -= (delta + 1) / 3;
            r[3] -= (delta + 1) / 3;
            break;
        }
        case ZEL_RC_ATBA_LOWER:
        {
            // The reverse of the raise; slot 0 ends at 0.2 or higher.
            ZelInt64 delta = 0xCCCC;
            if (r[0] - delta < 0x33333)
                delta = r[0] - 0x33333;
            r[0] -= delta;
            r[2] += (delta + 1) / 3;
            r[3] += (delta + 1) / 3;
            break;
        }
        // ZEL_RC_ATBA_EQUAL lands here: a quarter for each slot, which again sums to 1 with slot 3
        // counted twice.
        default:
            for (int i = 0; i < 4; i++)
                r[i] = 0x40000;
            break;
    }
    if (rc->limitMode && dependencyId != rc->layerCount - 1 && r[3] > rc->atbaMinSlot3Ratio)
    {
        // A cut in slot 3 frees its amount twice per group, so slot 0 and slot 2 each get it once.
        // With a limit of 0.1, ratios of 0.5, 0.2 and 0.15 become 0.55, 0.25 and 0.1, and the
        // group's sum is still 1.
        const ZelInt64 excess = r[3] - rc->atbaMinSlot3Ratio;
        r[0] += excess;
        r[2] += excess;
        r[3] = rc->atbaMinSlot3Ratio;
    }
    ZelRcComputeSlotTargets(rc, gd, dependencyId);
    rc->atbaState = ZEL_RC_ATBA_HOLD;
    CheckAtba(rc);
}

// Base QP of a method-3 IDR picture by the room left in the buffer.
ZelUint32 IdrLadder(ZelInt64 room, ZelUint32 mbCount)
{
    static const ZelInt64 kSmall[7] = {10000, 25000, 50000, 75000, 100000, 150000, 200000};
    static const ZelInt64 kMedium[7] = {10000, 50000, 100000, 150000, 200000, 300000, 400000};
    static const ZelInt64 kLarge[7] = {20000, 100000, 200000, 300000, 400000, 600000, 800000};
    static const ZelUint32 kQp[8] = {36, 32, 30, 28, 26, 24, 22, 20};
    const ZelInt64 *bounds = mbCount <= 400 ? kSmall : (mbCount <= 1200 ? kMedium : kLarge);
    int i = 0;
    while (i < 7 && room >= bounds[i])
        i++;
    return kQp[i];
}

// The frame QP of methods 1..3.
void ZelRCFrameQp_(ZelH264RcState *rc, const ZelH264EncLayer *layer, const ZelRcGdView *gd, ZelUint32 s)
{
    const ZelUint32 t = SlotOf(layer);
    const ZelInt64 qr = rc->referenceQp[t];
    const ZelInt64 h = rc->bufferHigh;
    const bool method3 = rc->method == 3;

    // Method 3 settles its buffer here, once per slot 0 picture, from the bits and pictures
    // ZelRCUpdateFrame_ has collected. At 300000 bit/s and 30 pictures a second, four pictures
    // drain 40000 bits. The buffer stops at 0, so unspent rate is not saved up.
    if (method3 && t == 0)
    {
        ZelInt64 &b = rc->buffer;
        if (rc->m3Frames != 0)
        {
            b += rc->m3Bits;
            const ZelUint32 rate = rc->encoderFrameRate ? rc->encoderFrameRate : 1;
            b -= (ZelInt64)((ZelUint64)rc->bitRate * rc->m3Frames / rate);
            if (b < 0)
                b = 0;
            rc->m3Frames = 0;
            rc->m3Bits = 0;
        }
        // A nearly full buffer moves part of its load to the layer above, at most half of what
        // that layer's pending pictures may spend. The amount leaves b and enters the upper
        // m3Bits, so it is counted once and reaches the upper buffer when that layer next settles.
        ZelH264RcState *above = rc->upper;
        if (above && above->m3Pending != 0 && b > 15 * h / 8)
        {
            const ZelUint32 rate = above->encoderFrameRate ? above->encoderFrameRate : 1;
            ZelInt64 x = (above->bitRate * above->m3Pending / rate) / 2;
            above->m3Pending = 0;
            if (x > b)
                x = b;
            above->m3Bits += x;
            b -= x;
        }
    }
    const ZelInt64 e = rc->buffer;
    if (method3 && e > h)
    {
        // Spreads the overrun over a group: 1000 bits above h become 600 for slot 0, 200 for slot
        // 2 and 100 for each of two slot 3 pictures.
        rc->m3Excess[0] = rc->m3Excess[1] = 6 * (e - h) / 10;
        rc->m3Excess[2] = 2 * (e - h) / 10;
        rc->m3Excess[3] = (e - rc->m3Excess[2] - rc->m3Excess[0] - h) >> 1;
    }

    const ZelUint32 mbCount = layer->mbCount ? layer->mbCount : 1;
    ZelInt64 activity = (ZelInt64)(ZelRcFrameActivity(layer, s) / mbCount);
    // The floor of 10 keeps this value usable as a divisor once it becomes the slot's
    // previousActivity, even when there is no analysis and the sum is 0.
    rc->activity = activity < 10 ? 10 : activity;

    const bool rich = rc->bitRate > (ZelInt64)1000 * rc->nominalKbps;
    if (rc->framesCounted == 0)
    {
        rc->frameQp = rich ? rc->initialQp : rc->initialQp + 4;
        return;
    }
    if (layer->nalHeader.idrFlag)
    {
        // The higher of the base and the slot's reference QP plus 2 or 4 wins: a reference of 22
        // with enough rate gives 24, which the base of 26 overrides. Method 3 reads the lower
        // layer's frameQp, so that layer's QP has to be chosen first.
        ZelInt64 base = 26;
        if (method3)
            base = rc->lower ? (ZelInt64)rc->lower->frameQp + 2 : IdrLadder(2 * h - e, layer->mbCount);
        const ZelInt64 qp = qr + (rich ? 2 : 4);
        rc->frameQp = (ZelUint32)Clamp(qp > base ? qp : base, 0, 51);
        return;
    }

    // The ratio is fixed at 1.0 for the first pictures, because the slot's previousActivity may
    // still be its starting value.
    ZelInt64 r = rc->framesCounted < 5 ? ZEL_RC_Q20_ONE : ZelRcDivQ20(rc->activity, rc->previousActivity[t]);
    if (gd->temporalLevel != 0)
        rc->atbaState = ZEL_RC_ATBA_EQUAL;
    if (rc->atbaOn)
    {
        if (t == 0 && rc->atbaState != ZEL_RC_ATBA_HOLD)
            AdaptRatios(rc, gd, s);
    }
    else if (ZelRcRefreshRatios(rc))
        ZelRcComputeSlotTargets(rc, gd, s);

    // Under doubleCharge slot 0 aims at half its target because ZelRCUpdateFrame_ books its bits
    // twice. A target of 10000 aims at 5000, which is charged as 10000 and leaves the buffer level
    // unchanged.
    ZelInt64 target = rc->target[t];
    if (rc->doubleCharge && t == 0)
        target /= 2;
    // The bounds are 0.7 and 3.3, so the activity term of the model, 6 log2(r), stays between
    // about -3 and +10 QPs. Screen content has no upper bound.
    if (r < 0xB3333)
        r = 0xB3333;
    if (!rc->screenContent && r > 0x34CCCC)
        r = 0x34CCCC;
    // The buffer may shift the target by at most 0.6 of its size. With a target of 10000, m is
    // 6000: a buffer of 8000 leaves 4000, and a buffer of -3000 allows 13000. Method 3 only ever
    // cuts, and by no more than 10000 bits.
    const ZelInt64 m = ZelRcMulQ20(target, 0x99999);
    if (method3)
    {
        if (e > h)
        {
            ZelInt64 cut = m < rc->m3Excess[t] ? m : rc->m3Excess[t];
            target -= cut < 10000 ? cut : 10000;
        }
    }
    else
        target -= Clamp(rc->buffer, -m, m);
    if (target == 0)
    {
        target = 1;
        RC_LOG(ZEL_LOG_LEVEL_WARNING, "rc->currentTargetB == 0");
    }
    rc->currentTarget = target;

    // The model: QP = Qr + 3 log2(previous bits / T) + 6 log2(r), in Q20
    // through log2(sqrt(X) * r * 16 * QSTEP[Qr]) = 18 + Qr/6 + ..., rounded
    // up with the excess carried to the slot's next frame so that fractions
    // do not drift.
    ZelInt64 x = target > 0 ? (rc->previousBits[t] << 20) / target : 0x500000;
    // The highest temporal level is held to 0.3..3 and the others to 0.2..5, so one odd picture
    // size moves the QP by at most about 7, which is 3 log2(5).
    if (gd->temporalLevel == gd->highestTemporalLevel)
        x = Clamp(x, 0x4CCCC, 0x300000);
    else
        x = Clamp(x, 0x33333, 0x500000);
    // A previous picture of twice the target gives x = 2.0, whose root adds 6 * 0.5 = 3 QPs. The
    // 108 taken off below is 6 * 18, from the factor 16 * 2^14 = 2^18 in this product.
    const ZelInt64 z = ZelRcMulQ20(ZelRcMulQ20(ZelRcSqrtQ20(x), r), 16 * kQstep[Clamp(qr, 0, 51)]);
    const ZelInt64 v = 6 * ZelRcLog2Q20(z) - rc->roundingRemainder[t];
    // If the model gives 30.25 four times in a row, the QPs are 31, 30, 30 and 30, with remainders
    // of 0.75, 0.5, 0.25 and 0, so the average is exact.
    const ZelInt64 n = (v + ZEL_RC_Q20_ONE - 1) >> 20;
    rc->roundingRemainder[t] = n * ZEL_RC_Q20_ONE - v;
    ZelInt64 qp = n - 108;

    if (method3)
    {
        // The QP may move 3 from the slot's reference, or 2 in slot 3, and the buffer then bars
        // one direction. Below 15/8 h, a slot at or above kHigh, or a picture with activity of 800
        // or more, may not go up; a calmer picture below kHigh may not go down once the buffer
        // passes h/4. The two additions at the end come after these bounds and can exceed them.
        qp = t == 3 ? Clamp(qp, qr - 2, qr + 2) : Clamp(qp, qr - 3, qr + 3);
        static const ZelInt64 kHigh[4] = {27, 27, 29, 30};
        if (rc->activity < 800)
        {
            if (qr >= kHigh[t])
            {
                if (e < 15 * h / 8)
                    qp = Clamp(qp, qr - 3, qr);
            }
            else if (e > h / 4)
                qp = Clamp(qp, qr, qr + 3);
        }
        else if (e < 15 * h / 8)
            qp = Clamp(qp, qr - 3, qr);
        if (t != 0 && qp <= (ZelInt64)rc->referenceQp[0] + 1)
            qp += 2;
        if (e >= 2 * h)
            qp += 3;
    }
    else
    {
        // The QP may rise further than it may fall: from a reference of 30, slot 0 can reach 25 to
        // 40 and slot 3 can reach 27 to 36. The buffer correction follows the limits, so it can go
        // 3 above or 1 below them.
        const ZelInt64 below = qr >= 28 ? (t == 3 ? 3 : 5) : 2;
        const ZelInt64 above = t == 3 ? 6 : 10;
        if (qp < qr - below)
            qp = qr - below;
        if (!rc->screenContent && qp > qr + above)
            qp = qr + above;
        if (rc->buffer > h)
            qp += 3;
        else if (rc->buffer < rc->bufferLow)
            qp -= 1;
    }

    // Taken before minQp and maxQp apply, so the long-term average behind filterLevel follows the
    // model and not the configured limits. The check against slot 0's reference comes last, which
    // keeps the other slots from getting a finer QP than slot 0 had.
    rc->modelQp = (ZelUint32)Clamp(qp, 0, 51);
    qp = Clamp(qp, rc->minQp, rc->maxQp);
    if (t != 0 && qp < (ZelInt64)rc->referenceQp[0])
        qp = rc->referenceQp[0];
    rc->frameQp = (ZelUint32)qp;

    if (rc->framesCounted >= 5 && ((ZelUint32)rc->framePosition & 3u) == 3u)
    {
        // Once per four positions, the QP gap between an upper slot and slot 0 decides the next
        // ratio change. A gap above 6, or 3 in limit mode, asks to lower slot 0's share; a gap
        // below 2 asks to raise it. This is only a request: ZelRCUpdateFrame_ may withdraw it, and
        // AdaptRatios applies it at the next slot 0 picture.
        const ZelInt64 d = rc->limitMode ? (ZelInt64)rc->referenceQp[2] - rc->referenceQp[0]
                                         : (ZelInt64)rc->frameQp - rc->referenceQp[0];
        if (d > (rc->limitMode ? 3 : 6))
            rc->atbaState = ZEL_RC_ATBA_LOWER;
        else if (d < 2)
            rc->atbaState = ZEL_RC_ATBA_RAISE;
        else
            rc->atbaState = ZEL_RC_ATBA_HOLD;
        CheckAtba(rc);
    }
}

// Averages are rounded to the nearest QP, and a slot without pictures shows 0. The sums are
// cleared even when logging is off, so each interval starts fresh. The 60 in the messages has to
// match the count at which ZelRCGetFrameQP calls this.
void LogAverages(ZelH264RcState *rc, ZelUint32 s)
{
    ZelUint32 avg[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; i++)
        if (rc->statFrames[i])
            avg[i] = (ZelUint32)((rc->statQpSum[i] + rc->statFrames[i] / 2) / rc->statFrames[i]);
    const int sl = (int)s;
    switch (rc->temporalMode)
    {
        case 0:
        case 1:
            RC_LOG(ZEL_LOG_LEVEL_INFO, "SL[%d] Average QP for interval of %d frames = %d", sl, 60, (int)avg[0]);
            break;
        case 2:
            RC_LOG(ZEL_LOG_LEVEL_INFO, "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d", sl, 60,
                   (int)avg[0], (int)avg[1]);
            break;
        case 3:
            RC_LOG(ZEL_LOG_LEVEL_INFO,
                   "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d, TL[2] = %d", sl, 60,
                   (int)avg[0], (int)avg[1], (int)avg[2]);
            break;
        default:
            RC_LOG(ZEL_LOG_LEVEL_INFO,
                   "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d, TL[2] = %d, TL[3] = %d", sl,
                   60, (int)avg[0], (int)avg[1], (int)avg[2], (int)avg[3]);
            break;
    }
    for (int i = 0; i < 4; i++)
    {
        rc->statQpSum[i] = 0;
        rc->statFrames[i] = 0;
    }
    rc->statCounter = 0;
}

void ZelRCUpdateFrame_(ZelH264RcState *rc, ZelH264EncLayer *layer, ZelInt64 bits, ZelInt64 textureBits)
{
    const ZelUint32 t = SlotOf(layer);
    const bool idr = layer->nalHeader.idrFlag != 0;
    const bool method3 = rc->method == 3;
    bool bufferStep = true;
    // A slot 0 IDR picture leaves previousBits and previousActivity alone, so its size does not
    // distort the ratios used for the next slot 0 picture.
    if (idr && t == 0)
    {
        if (method3)
        {
            rc->referenceQp[0] = rc->frameQp;
            bufferStep = false;
        }
    }
    else
    {
        if (textureBits == 0 && bits < 6)
            bits = 10;
        const ZelUint32 mbCount = layer->mbCount ? layer->mbCount : 1;
        rc->referenceQp[t] = (ZelUint32)((rc->mbQpSum + mbCount / 2) / mbCount);
        if (!rc->limitMode && ((ZelUint32)rc->framePosition & 3u) == 3u && rc->atbaState != ZEL_RC_ATBA_HOLD)
        {
            // A ratio change is dropped when real spending is far from the plan. With ratio[0] at
            // 0.6 and sizes of 10000, 1000, 1000 and 1000, slot 0's share is about 0.77, more than
            // 0.15 off, so the state goes to HOLD. previousBits is stored only after this, so a
            // slot 3 picture is counted beside the slot 3 picture before it.
            const ZelInt64 sum = rc->previousBits[0] + rc->previousBits[2] + rc->previousBits[3] + bits;
            if (sum > 0)
            {
                const ZelInt64 share = (rc->previousBits[0] << 20) / sum;
                const ZelInt64 off = share - rc->ratio[0];
                if (off > 0x26666 || off < -0x26666)
                    rc->atbaState = ZEL_RC_ATBA_HOLD;
            }
        }
        rc->previousBits[t] = bits > 10 ? bits : 10;
        rc->previousActivity[t] = rc->activity;
        bufferStep = !method3;
    }
    if (method3 && !bufferStep)
    {
        rc->m3Bits += bits;
        rc->m3Frames++;
    }
    if (bufferStep)
    {
        const ZelInt64 h = rc->bufferHigh;
        ZelInt64 b = rc->buffer + bits - rc->target[t];
        if (rc->doubleCharge && t == 0)
            b += bits;
        // No credit builds up while the QP sits at its floor.
        if (rc->referenceQp[t] == rc->minQp && !idr && b < 0)
            b = 0;
        if (b > 2 * h)
            b = 2 * h;
        // The lower limit lies 1% beyond -h on purpose: ZelRCFrameQp_ takes a QP off only when the
        // buffer is below bufferLow, which is -h, and a limit of exactly -h would never get there.
        // With h = 50000 the buffer can reach -50500.
        if (b < -h - h / 100)
            b = -h - h / 100;
        rc->buffer = b;
    }

    if (!rc->upper && t == 0)
    {
        // A running average in units of 1/1024 QP, where a new picture weighs 1/256. It is kept on
        // the topmost layer for slot 0. Each change of filterLevel restarts it at 31, between the
        // limits of 26 and 33, so the level cannot change again on the next picture.
        rc->longTermQp = (rc->longTermQp * 255 + (ZelInt64)rc->modelQp * 1024 + 128) >> 8;
        if (rc->spatialFiltering == 1)
        {
            const ZelInt64 whole = rc->longTermQp >> 10;
            if (whole >= 33 && rc->filterLevel < 2)
            {
                rc->filterLevel++;
                rc->longTermQp = 31 << 10;
                RC_LOG(ZEL_LOG_LEVEL_INFO, "Long-term average QP = %d, increasing spatial filtering filtering level %d",
                       31, (int)rc->filterLevel);
            }
            else if (whole <= 26 && rc->filterLevel > 0)
            {
                rc->filterLevel--;
                rc->longTermQp = 31 << 10;
                RC_LOG(ZEL_LOG_LEVEL_INFO, "Long-term average QP = %d, decreasing spatial filtering filtering level %d",
                       31, (int)rc->filterLevel);
            }
        }
    }
}

// The vector of 4x4 block (x, y) of a macroblock; the record keeps them in
// 8x8-quadrant order.
constexpr int VectorIndex(int x, int y)
{
    return ((y >> 1) * 2 + (x >> 1)) * 4 + (y & 1) * 2 + (x & 1);
}

const ZelH264Mv &Mv(const ZelH264MbRecord *mb, int x, int y)
{
    return mb->mvL0[VectorIndex(x, y)];
}

bool IsInter(const ZelH264MbRecord *mb)
{
    return mb->type >= 100;
}

// A neighbour side: the bit, the neighbour's offset in macroblocks, this
// macroblock's two blocks and the neighbour's facing blocks.
struct Side
{
    ZelUint32 bit;
    int dx, dy;
    int own[2][2];
    int facing[2][2];
};

constexpr Side kSides[4] = {
    {8, -1, 0, {{0, 0}, {0, 2}}, {{3, 0}, {3, 2}}},   // left
    {16, 1, 0, {{3, 0}, {3, 2}}, {{0, 0}, {0, 2}}},   // right
    {4, 0, -1, {{0, 0}, {2, 0}}, {{0, 3}, {2, 3}}},   // above
    {32, 0, 1, {{0, 3}, {2, 3}}, {{0, 0}, {2, 0}}},   // below
};

// The sides' blocks as indices into the record's vectors.
struct SideBlocks
{
    ZelUint8 index[4][2];
};
constexpr SideBlocks MakeSideBlocks(bool facing)
{
    SideBlocks blocks{};
    for (int s = 0; s < 4; s++)
        for (int p = 0; p < 2; p++)
        {
            const int *xy = facing ? kSides[s].facing[p] : kSides[s].own[p];
            blocks.index[s][p] = (ZelUint8)VectorIndex(xy[0], xy[1]);
        }
    return blocks;
}
constexpr SideBlocks kOwnBlocks = MakeSideBlocks(false), kFacingBlocks = MakeSideBlocks(true);

}  // namespace

// A macroblock that is not inter is never a boundary, and a neighbour that is not inter counts as
// absent. The neighbours' vectors are read directly, so their records must not be rewritten during
// the call.
ZelUint8 ZelRcIsMotionBoundary(const ZelH264MbRecord *mb, ZelUint32 widthInMbs, ZelUint32 neighbours,
                               ZelInt32 threshold, ZelUint32 mode)
{
    if (!IsInter(mb))
        return 0;
    const ZelH264MbRecord *other[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int s = 0; s < 4; s++)
        if (neighbours & kSides[s].bit)
        {
            const ZelH264MbRecord *n = mb + kSides[s].dx + kSides[s].dy * (ZelInt64)widthInMbs;
            if (IsInter(n))
                other[s] = n;
        }

    if (mode == 0)
    {
        // Every macroblock of a picture is asked, every picture: the answer
        // is whether some facing pair differs by the threshold and some
        // facing block stands still, which the pairs give in any order. Each
        // side's two pairs are taken as whole words, both questions at once;
        // most facing pairs carry one vector and differ by 0.
        bool still = false, far = false;
        for (int s = 0; s < 4; s++)
        {
            if (!other[s])
                continue;
            for (int p = 0; p < 2; p++)
            {
                const ZelH264Mv a = mb->mvL0[kOwnBlocks.index[s][p]], b = other[s]->mvL0[kFacingBlocks.index[s][p]];
                // Comparing whole words needs ZelH264Mv to be exactly four bytes with no padding;
                // a word of 0 is then the zero vector. memcpy makes the copy legal whatever the
                // alignment.
                ZelUint32 own, facing;
                memcpy(&own, &a, sizeof own);
                memcpy(&facing, &b, sizeof facing);
                still |= facing == 0;
                far |= own != facing && std::abs((ZelInt32)a.x - b.x) + std::abs((ZelInt32)a.y - b.y) >= threshold;
            }
        }
        // far leaves out equal pairs, whose difference is 0, so a threshold of 0 or less, which
        // even they meet, is handled here. still being set already proves that a facing pair
        // exists.
        return still && (threshold <= 0 || far) ? 1 : 0;
    }

    const ZelInt32 t = (ZelInt16)threshold;
    // Outside mode 0 the test is for motion that runs together, first inside the macroblock: with
    // t = 10, an x of 12 left of the middle and -3 right of it differ by 15 and mark it.
    if (Mv(mb, 1, 0).x - Mv(mb, 2, 0).x > t || Mv(mb, 1, 2).x - Mv(mb, 2, 2).x > t ||
        Mv(mb, 0, 1).y - Mv(mb, 0, 2).y > t || Mv(mb, 2, 1).y - Mv(mb, 2, 2).y > t)
        return 1;
    // Facing components of a side: the neighbour's, and this block's.
    auto facing = [&](int s, int p, bool y) {
        const ZelH264Mv &v = Mv(other[s], kSides[s].facing[p][0], kSides[s].facing[p][1]);
        return (ZelInt32)(y ? v.y : v.x);
    };
    auto own = [&](int s, int p, bool y) {
        const ZelH264Mv &v = Mv(mb, kSides[s].own[p][0], kSides[s].own[p][1]);
        return (ZelInt32)(y ? v.y : v.x);
    };
    auto any = [](auto f) { return f(0) || f(1); };
    // facing() uses other[s] without a null test, so these flags must stay ahead of it in each
    // condition, where && stops before the call.
    const bool left = other[0], right = other[1], above = other[2], below = other[3];
    // The neighbour on one side must outrun this macroblock by more than t while the opposite
    // neighbour moves against it. The two any() tests are independent, so they may be met by
    // different block pairs.
    if (left && right && any([&](int p) { return facing(0, p, false) - own(0, p, false) > t; }) &&
        any([&](int p) { return facing(1, p, false) < -t; }))
        return 1;
    if (left && right && any([&](int p) { return own(1, p, false) - facing(1, p, false) > t; }) &&
        any([&](int p) { return facing(0, p, false) > t; }))
        return 1;
    if (above && below && any([&](int p) { return facing(2, p, true) - own(2, p, true) > t; }) &&
        any([&](int p) { return facing(3, p, true) < -t; }))
        return 1;
    if (!below)
        return 0;
    if (own(3, 0, true) - facing(3, 0, true) <= t && own(3, 1, true) - facing(3, 1, true) <= t)
        return 0;
    if (!above || (facing(2, 0, true) <= t && facing(2, 1, true) >= -t))
        return 0;
    return 1;
}

ZelInt32 ZelH264EncoderStsLogCategory(void)
{
    static ZelLogLazyCategory category = ZEL_LOG_LAZY_CATEGORY_INIT;
    return ZelLogLazyCategoryGet(&category, "ZelH264EncoderSts",
                                 "Background detection, general rate control, and graceful degradation related log");
}

ZelInt64 ZelRcQstep(ZelUint32 qp)
{
    return kQstep[qp > 51 ? 51 : qp];
}

void ZelRcSetBufferThresholds(ZelH264RcState *rc)
{
    // h is an eighth of a second of bits for method 3 and a twentieth otherwise: 125000 or 49999
    // at 1000000 bit/s. It has to be recomputed whenever bitRate or method changes.
    const ZelInt64 k = rc->method == 3 ? 0x20000 : 0xCCCC;
    rc->bufferHigh = (k * rc->bitRate + ((ZelInt64)1 << 19)) >> 20;
    rc->bufferLow = -rc->bufferHigh;
}

// Resets the running state, but reads kbps, method, temporalMode, initialQp and pFrameQp, so these
// must be set before the call. A kbps of 0 becomes 100 bit/s. The first targets assume 15 pictures
// a second: at 300000 bit/s, modes 3 and 4 get a group of 80000 bits, with 48000 for slots 0 and
// 1, 16000 for slot 2 and 8000 for slot 3.
void ZelRcConstruct(ZelH264RcState *rc, ZelUint32 layerIndex, ZelUint32 layerCount)
{
    rc->layerIndex = layerIndex;
    rc->layerCount = layerCount;
    rc->frameRate = 15;
    rc->bitRate = rc->kbps ? (ZelInt64)rc->kbps * 1000 : 100;
    rc->framePosition = 0;
    rc->framesCounted = 0;
    rc->codedFrame = 0;
    rc->boundariesMarked = 0;
    rc->currentTarget = 0;
    rc->activity = 750;
    rc->buffer = 0;
    rc->mbQpSum = 0;
    rc->atbaState = ZEL_RC_ATBA_START;
    rc->atbaMaxSlot0Ratio = 0x99999;
    rc->atbaMinSlot3Ratio = 0x19999;
    rc->m3Frames = rc->m3Pending = 0;
    rc->m3Bits = 0;
    rc->refreshCounter.store(0, std::memory_order_relaxed);
    for (ZelRcRefreshSteps &slot : rc->refreshSteps)
        slot.steps.store(0, std::memory_order_relaxed);
    rc->refreshStepsHandedIn = 0;
    rc->refreshCounterAtFrame = 0;
    rc->refreshPeriod = 37;
    rc->longTermQp = 0x6C00;
    rc->filterLevel = 0;
    rc->statCounter = 0;
    for (int i = 0; i < 4; i++)
    {
        rc->ratio[i] = kDefaultRatio[i];
        rc->target[i] = 0;
        rc->previousActivity[i] = 250;
        rc->referenceQp[i] = rc->initialQp;
        rc->roundingRemainder[i] = 0;
        rc->m3Excess[i] = 0;
        rc->statQpSum[i] = 0;
        rc->statFrames[i] = 0;
    }
    const ZelInt64 b = rc->bitRate;
    switch (rc->temporalMode)
    {
        case 2:
            rc->groupBits = 2 * b / 15;
            break;
        case 3:
        case 4:
            rc->groupBits = 4 * b / 15;
            rc->target[0] = rc->target[1] = ZelRcMulQ20(rc->groupBits, 0x99999);
            rc->target[2] = ZelRcMulQ20(rc->groupBits, 0x33333);
            rc->target[3] = ZelRcMulQ20(rc->groupBits, 0x19999);
            break;
        default:
            rc->groupBits = rc->target[0] = b / 15;
            break;
    }
    for (int i = 0; i < 4; i++)
        rc->previousBits[i] = rc->target[i];
    ZelRcSetBufferThresholds(rc);
    rc->frameQp = rc->modelQp = rc->pFrameQp;
    CheckAtba(rc);
}

// Splits the bits of a group of one, two or four pictures into slot targets. An unknown rate case
// returns an error with groupBits set, but leaves the targets, previous sizes and thresholds as
// they were.
ZelUint32 ZelRcComputeSlotTargets(ZelH264RcState *rc, const ZelRcGdView *gd, ZelUint32 index)
{
    const ZelInt64 f = rc->frameRate ? rc->frameRate : 1;
    const ZelInt64 *r = rc->ratio;
    ZelInt64 *tg = rc->target;
    switch (gd->rateCase)
    {
        case 1:
            rc->groupBits = rc->bitRate / f;
            tg[0] = rc->groupBits;
            break;
        case 2:
        {
            const ZelInt64 g = rc->groupBits = 2 * rc->bitRate / f;
            // With two pictures in a group, each takes one of slot 3's two shares: 0.6 + 0.1 and
            // 0.2 + 0.1 by default, together 1.
            tg[0] = tg[1] = ZelRcMulQ20(g, r[0] + r[3]);
            tg[2] = ZelRcMulQ20(g, r[2] + r[3]);
            tg[3] = 0;
            break;
        }
        case 3:
        {
            const ZelInt64 g = rc->groupBits = 4 * rc->bitRate / f;
            tg[0] = ZelRcMulQ20(g, r[0]);
            tg[1] = ZelRcMulQ20(g, r[2]);
            tg[2] = tg[3] = ZelRcMulQ20(g, r[3]);
            break;
        }
        case 4:
        {
            ZelInt64 g = rc->groupBits = 4 * rc->bitRate / f;
            if (rc->limitMode && index == rc->layerCount - 1)
            {
                // The top layer keeps a fixed 144 bits for its thinned slot 3
                // and hands what the ratios leave over to slots 0 and 2.
                g -= 288;
                tg[0] = tg[1] = ZelRcMulQ20(g, r[0]);
                tg[2] = ZelRcMulQ20(g, r[2]);
                tg[3] = 144;
                // With g = 80000 and ratios of 0.6 and 0.2, slots 0 and 2 start at 48000 and
                // 16000, and 15856 is left. Slot 0 gets 0.6 of that, 9514, and slot 2 the other
                // 6342. The results, 57514 and 22342, give 80000 again with the 144.
                const ZelInt64 rest = g - tg[2] - tg[0] - 144;
                if (rest > 0)
                {
                    const ZelInt64 e = ZelRcMulQ20(rest, r[0]);
                    tg[0] += e;
                    tg[2] = tg[2] - e + rest;
                }
                rc->groupBits = g;
            }
            else
            {
                tg[0] = tg[1] = ZelRcMulQ20(g, r[0]);
                tg[2] = ZelRcMulQ20(g, r[2]);
                tg[3] = ZelRcMulQ20(g, r[3]);
            }
            break;
        }
        default:
            rc->groupBits = rc->bitRate / f;
            return ZEL_RC_ERROR_TEMPORAL_MODE;
    }
    // Until a picture has been counted, the previous sizes follow the targets, so a slot's first
    // modelled picture starts from a bits ratio near 1 and not from a size of 0.
    if (rc->framesCounted == 0)
        for (int i = 0; i < 4; i++)
            rc->previousBits[i] = tg[i];
    ZelRcSetBufferThresholds(rc);
    return 0;
}

ZelUint64 ZelRcFrameActivity(const ZelH264EncLayer *layer, ZelUint32 dependencyId)
{
    if (!layer->analysis)
        return 0;
    const bool temporal = dependencyId == 0 && layer->me.method == 2;
    ZelUint64 sum = 0;
    for (ZelUint32 i = 0; i < layer->mbCount; i++)
        sum += temporal ? layer->analysis[i].temporalCost : layer->analysis[i].zeroCost;
    return sum;
}

// Call once per picture before any ZelRcMacroblockQp, which reads the frameQp set here. bitRate is
// taken from kbps each time, so a changed rate acts from the next picture on. A temporalMode above
// 4 returns an error before a QP is chosen.
ZelUint32 ZelRCGetFrameQP(ZelH264RcState *rc, const ZelH264EncLayer *layer, const ZelRcGdView *gd,
                          ZelUint32 dependencyId, ZelInt32 position)
{
    rc->framePosition = position;
    // Where this picture's refresh cycle starts, before any band thread
    // moves the counter.
    rc->refreshCounterAtFrame = ZelRcRefreshCounter(rc);
    if (rc->temporalMode > 4)
        return ZEL_RC_ERROR_TEMPORAL_MODE;
    rc->bitRate = rc->kbps ? (ZelInt64)rc->kbps * 1000 : 100;
    if (rc->method != 0)
        ZelRcComputeSlotTargets(rc, gd, dependencyId);
    const ZelUint32 t = SlotOf(layer);
    // Method 0 uses neither targets nor buffer. A method above 3 leaves frameQp as it was, and
    // ZelRcUpdateAfterFrame then returns the error.
    if (rc->method == 0)
    {
        ZelInt64 qp = rc->pFrameQp;
        if (layer->nalHeader.idrFlag)
            qp = rc->initialQp;
        else if (t == 2)
            qp += rc->tl2Delta;
        else if (t == 3)
            qp += rc->tl3Delta;
        rc->frameQp = (ZelUint32)Clamp(qp, 0, 51);
    }
    else if (rc->method <= 3)
        ZelRCFrameQp_(rc, layer, gd, dependencyId);

    // The motion-boundary flags of an enhancement layer come from the
    // records as the previous picture left them. They are taken here, before
    // the band threads start, because a band thread recodes its neighbours'
    // records while it asks for its own macroblocks' QPs.
    if (layer->lowerLayer && layer->analysis)
    {
        const bool mark = rc->subjectiveOn && !layer->nalHeader.idrFlag && ((ZelUint32)position & 3u) == 0 &&
                          layer->macroblocks && layer->availability;
        for (ZelUint32 i = 0; i < layer->mbCount; i++)
        {
            ZelUint8 flag = 0;
            if (mark)
                flag = ZelRcIsMotionBoundary(&layer->macroblocks[i], layer->widthInMbs, layer->availability[i],
                                             rc->boundaryThreshold, rc->boundaryMode);
            // Bit 0 is rewritten for every picture, and cleared when nothing is marked, so a flag
            // from an earlier picture cannot affect this one. The other bits are kept.
            layer->analysis[i].boundary = (ZelUint8)((layer->analysis[i].boundary & ~1u) | flag);
        }
    }

    rc->statQpSum[t] += rc->frameQp;
    rc->statFrames[t]++;
    if (++rc->statCounter >= 60)
        LogAverages(rc, dependencyId);
    return 0;
}

// The comparison has to come before the copy, which would hide the difference. The caller
// recomputes the targets only when a ratio has changed.
ZelBool ZelRcRefreshRatios(ZelH264RcState *rc)
{
    ZelBool changed = ZEL_FALSE;
    for (int i = 0; i < 4; i++)
    {
        if (rc->ratio[i] != rc->configuredRatio[i])
            changed = ZEL_TRUE;
        rc->ratio[i] = rc->configuredRatio[i];
    }
    return changed;
}

ZelBool ZelRcIsZeroVector(const ZelH264Mv *mv)
{
    return mv->x == 0 && mv->y == 0 ? ZEL_TRUE : ZEL_FALSE;
}

// Gives a macroblock with a nonzero backgroundRun a QP that falls as the run grows, and returns
// true when it has written *qp. Only the run's magnitude matters, and its sign is kept. At
// position 0 the step is counted even when the run is 0, because the cycle goes by macroblock
// index.
ZelBool ZelRcBackgroundRefreshQp(ZelH264RcState *rc, ZelUint32 mbIndex, ZelH264EncMbInfo *info, ZelInt64 *qp,
                                 ZelUint32 *refreshSteps)
{
    const ZelInt64 f = rc->frameQp;
    const ZelUint32 step = rc->refreshStep;
    if (step == 0)
        return ZEL_FALSE;
    const bool first = rc->framePosition == 0;
    ZelUint32 counter = rc->refreshCounter.load(std::memory_order_relaxed);
    if (first)
    {
        // Every step counts (a lost step would shift every later
        // picture's cycle): in the caller's own count when it keeps one,
        // else in the slots band threads share. The value this macroblock
        // sees is the one raster order gives it: which thread got there
        // first must not change its QP, or the same input codes to
        // different streams.
        if (refreshSteps != nullptr)
            ++*refreshSteps;
        else
            rc->refreshSteps[mbIndex / ZEL_RC_REFRESH_STEP_BLOCK % ZEL_RC_REFRESH_STEP_SLOTS].steps.fetch_add(
                1, std::memory_order_relaxed);
        // With a period of 37 and a start of 0, macroblock 36 gets the value 37 and meets the
        // period; macroblock 74 is the next to do so.
        counter = (ZelUint32)(((ZelUint64)rc->refreshCounterAtFrame + mbIndex + 1) % ((ZelUint64)rc->refreshPeriod + 1));
        if (!rc->refreshMarking)
            info->background &= (ZelUint8)~ZEL_RC_REFRESH_MARK;
    }
    const ZelInt32 c = info->backgroundRun;
    if (!first || c == 0)
        return ZEL_FALSE;
    ZelInt32 a = c < 0 ? -c : c;
    if (a > 220)
        a = 220;
    const ZelInt64 maxQp = rc->maxQp;
    // When the steps would lead below refreshMinQp, the macroblock takes the frame QP and its run
    // stays as it is.
    if (maxQp - (ZelInt64)RefreshSteps(a) * step < rc->refreshMinQp)
    {
        *qp = f;
        return ZEL_TRUE;
    }
    // The run loses one when the frame QP is within 1 of maxQp or above it, or when the buffer is
    // above -3% of the target, which is -300 for a target of 10000. The macroblock whose turn it
    // is in the cycle is spared.
    if ((maxQp - 2 < f || rc->buffer > -3 * rc->currentTarget / 100) && counter != rc->refreshPeriod)
    {
        a--;
        info->backgroundRun = c < 0 ? -a : a;
    }
    ZelInt64 q = maxQp - (ZelInt64)RefreshSteps(a) * step;
    if (q > 51)
        q = 51;
    const ZelInt64 floor = f < rc->refreshMinQp ? f : rc->refreshMinQp;
    if (q < floor)
        q = floor;
    if (q > f)
        q = f;
    // Turns the QP back into a static count, so the run does not fall behind the QP already given.
    // With maxQp 40, a step of 2 and a = 10, the table gives 5 steps and q = 30; a frame QP of 26
    // lowers q to 26, which is 7 steps, and the run becomes kRefresh[7] = 14.
    const ZelInt32 mag = kRefresh[Clamp((maxQp - q) / step, 0, 51)];
    const ZelInt32 kept = mag > a ? mag : a;
    info->backgroundRun = c < 0 ? -kept : kept;
    *qp = q;
    return ZEL_TRUE;
}

// This is a plain addition, so the threads' counts must be handed in one after another, before the
// ZelRcRefreshCounter call that is to include them.
void ZelRcAddRefreshSteps(ZelH264RcState *rc, ZelUint32 steps)
{
    rc->refreshStepsHandedIn += steps;
}

// Folds the steps gathered since the last call into the counter and clears them, so a repeated
// call returns the same value. The load and the store are separate, so two threads must not call
// it at once.
ZelUint32 ZelRcRefreshCounter(ZelH264RcState *rc)
{
    ZelUint64 steps = rc->refreshStepsHandedIn;
    rc->refreshStepsHandedIn = 0;
    for (ZelRcRefreshSteps &slot : rc->refreshSteps)
        steps += slot.steps.exchange(0, std::memory_order_relaxed);
    ZelUint32 counter = rc->refreshCounter.load(std::memory_order_relaxed);
    if (steps == 0)
        return counter;
    // Past the period the first step goes to 0; from there on the steps
    // count round the period's values.
    const ZelUint64 values = (ZelUint64)rc->refreshPeriod + 1;
    // With a period of 37, a counter of 40 and 3 steps end at 2: one step to 0 and two more.
    if (counter > rc->refreshPeriod)
    {
        counter = 0;
        steps--;
    }
    counter = (ZelUint32)((counter + steps) % values);
    rc->refreshCounter.store(counter, std::memory_order_relaxed);
    return counter;
}

ZelUint32 ZelRcMacroblockQp(ZelH264RcState *rc, const ZelH264EncLayer *layer, ZelUint32 mbIndex, ZelH264EncMbInfo *info,
                            ZelUint32 *refreshSteps)
{
    const ZelInt64 f = rc->frameQp;
    if (rc->method == 0)
        return (ZelUint32)f;
    ZelInt64 best = f;
    bool candidate = false;

    if (rc->refreshStep == 0)
        info->backgroundRun = 0;
    else
        candidate = ZelRcBackgroundRefreshQp(rc, mbIndex, info, &best, refreshSteps) != 0;

    if (rc->subjectiveOn)
    {
        // The refresh has already run, so its steps count on IDR pictures too. An enhancement
        // layer reads the flag ZelRCGetFrameQP set for this picture; the lowest layer reads flags
        // marked after an earlier picture, and only in slot 0.
        if (layer->nalHeader.idrFlag)
            info->backgroundRun = 0;
        else if (layer->lowerLayer ? (info->boundary & 1) != 0
                                   : SlotOf(layer) == 0 && rc->codedFrame && layer->boundaryFlags &&
                                         layer->boundaryFlags[mbIndex])
        {
            // A delta of 100 selects the table and any other value is subtracted: a frame QP of 30
            // gives 26 from the table, or 27 with a delta of 3. If the refresh also gave a QP, the
            // lower one wins.
            const ZelInt64 q = rc->subjectiveDelta == 100 ? kSubjectiveQp[Clamp(f, 0, 51)]
                                                          : Clamp(f - (ZelInt64)rc->subjectiveDelta, 0, 51);
            if (!candidate || q < best)
                best = q;
        }
    }
    return (ZelUint32)best;
}

ZelUint32 ZelRcUpdateAfterFrame(ZelH264RcState *rc, ZelH264EncLayer *layer, const ZelRcGdView *gd,
                                ZelUint32 dependencyId, ZelInt32 position, ZelInt64 bits, ZelInt64 textureBits,
                                ZelInt64 overheadBits)
{
    (void)gd;
    (void)dependencyId;
    rc->framePosition = position;
    if (rc->method > 3)
        return ZEL_RC_ERROR_METHOD;
    if (rc->method != 0)
    {
        ZelRCUpdateFrame_(rc, layer, bits + overheadBits, textureBits);
        // The count stops at 8, past the 5 that the model tests for, so it cannot wrap.
        if (rc->framesCounted < 8)
            rc->framesCounted++;
    }
    // boundariesMarked prevents a second pass when the flags are already done, and the test of
    // mbCount keeps mbCount - 1 from wrapping. codedFrame must be set after this step: while it is
    // 0, the marking clears the flags.
    if (ZelRcMotionBoundariesDue(rc, layer, position) && !rc->boundariesMarked && layer->mbCount > 0)
        ZelRcMarkMotionBoundaries(rc, layer, 0, layer->mbCount - 1);
    rc->boundariesMarked = 0;
    rc->codedFrame = 1;
    CheckAtba(rc);
    return 0;
}

ZelBool ZelRcMotionBoundariesDue(const ZelH264RcState *, const ZelH264EncLayer *layer, ZelInt32 position)
{
    return !layer->lowerLayer && ((ZelUint32)position & 3u) == 0 && layer->boundaryFlags ? ZEL_TRUE : ZEL_FALSE;
}

// The range includes last and is cut at mbCount, so parts of a picture can be marked separately.
// boundaryFlags is written without a null test, so ZelRcMotionBoundariesDue must have agreed
// first.
void ZelRcMarkMotionBoundaries(const ZelH264RcState *rc, ZelH264EncLayer *layer, ZelUint32 first, ZelUint32 last)
{
    const bool clear = !rc->codedFrame || rc->subjectiveDelta == 0 || !layer->macroblocks || !layer->availability;
    for (ZelUint32 i = first; i <= last && i < layer->mbCount; i++)
        layer->boundaryFlags[i] =
            clear ? 0
                  : ZelRcIsMotionBoundary(&layer->macroblocks[i], layer->widthInMbs, layer->availability[i],
                                          rc->boundaryThreshold, rc->boundaryMode);
}

// Above 80 the old cap stays and 1 is returned. 60 gives 629145, the default 0x99999. The ratio
// itself moves only when AdaptRatios next handles a raise.
ZelUint32 ZelRcSetAtbaMaxRatio(ZelH264RcState *rc, ZelUint32 percent)
{
    if (percent > 80)
        return 1;
    rc->atbaMaxSlot0Ratio = ((ZelInt64)percent << 20) / 100;
    return 0;
}

void ZelRcSetLimitMode(ZelH264RcState *rc, ZelUint8 flag)
{
    // Targets and ratios already computed stay as they are; the flag acts from the next
    // calculation that reads it.
    rc->limitMode = flag;
}
