// The steps of the temporal measure and blend: the plain form runs them as
// the template below over its block operations; the vector form runs the
// same steps fused into fewer passes over the rows. The flags come from one
// piece of code for both.
#ifndef ZEL_FILTER_KERNELS_INTERNAL_H
#define ZEL_FILTER_KERNELS_INTERNAL_H

#include <string.h>

#include "ZelFilterKernels.h"

// Counts of samples that changed by more than a threshold, and the sum of
// all absolute differences, over a block.
struct ZelTemporalChange
{
    ZelUint32 count = 0, sum = 0;
};

inline void ZelTemporalCopyBlock(const ZelUint8 *s, ZelInt32 sPitch, ZelUint8 *o, ZelInt32 oPitch, int size)
{
    for (int r = 0; r < size; r++)
        memmove(o + (ptrdiff_t)oPitch * r, s + (ptrdiff_t)sPitch * r, (size_t)size);
}

// The block's flags from its measures, whichever form measured them.
inline ZelUint32 ZelTemporalNoiseBits(const ZelTemporalNoiseParameters *prm, ZelTemporalChange luma,
                                      const ZelUint32 chromaCount[2], ZelUint32 texture)
{
    ZelUint32 bits = 0;
    if (luma.count <= prm->lumaChangeLimit && luma.sum <= prm->lumaDifferenceSumLimit)
        bits |= ZEL_TEMPORAL_NOISE_LUMA_STILL;
    if (chromaCount[0] <= prm->chromaChangeLimit1)
        bits |= ZEL_TEMPORAL_NOISE_U_STILL;
    if (chromaCount[1] <= prm->chromaChangeLimit2)
        bits |= ZEL_TEMPORAL_NOISE_V_STILL;
    if (texture < prm->textureLimit)
        bits |= ZEL_TEMPORAL_NOISE_FLAT;
    return bits;
}

// A pair form from a single form: the first macroblock, then the second.
template <ZelTemporalNoiseFunc kSingle>
ZelUint32 ZelTemporalNoisePairOf(const ZelTemporalNoiseParameters *prm, const ZelUint8 *curY, const ZelUint8 *curU,
                                 const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY,
                                 const ZelUint8 *prevU, const ZelUint8 *prevV, ZelInt32 prevYPitch,
                                 ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV,
                                 ZelInt32 outYPitch, ZelInt32 outCPitch, ZelUint32 lumaLevelDifference[2],
                                 ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain,
                                 ZelUint8 *scratch)
{
    const ZelUint32 first =
        kSingle(prm, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch, prevCPitch, outY, outU,
                outV, outYPitch, outCPitch, &lumaLevelDifference[0], minimum, maximum, offset, gain, scratch);
    const ZelUint32 second =
        kSingle(prm, curY + 16, curU + 8, curV + 8, curYPitch, curCPitch, prevY + 16, prevU + 8, prevV + 8,
                prevYPitch, prevCPitch, outY + 16, outU + 8, outV + 8, outYPitch, outCPitch, &lumaLevelDifference[1],
                minimum, maximum, offset, gain, scratch);
    return first | second << 8;
}

// Defines a pair form with the given body, in which the arguments go by the
// names ZEL_TEMPORAL_PAIR_ARGUMENTS lists.
#define ZEL_TEMPORAL_PAIR_FUNCTION(attributes, name, body)                                                        \
    attributes ZelUint32 name(const ZelTemporalNoiseParameters *prm, const ZelUint8 *curY, const ZelUint8 *curU,  \
                              const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch, const ZelUint8 *prevY, \
                              const ZelUint8 *prevU, const ZelUint8 *prevV, ZelInt32 prevYPitch,                  \
                              ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU, ZelUint8 *outV,                 \
                              ZelInt32 outYPitch, ZelInt32 outCPitch, ZelUint32 lumaLevelDifference[2],           \
                              ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset, ZelInt32 gain,                  \
                              ZelUint8 *scratch)                                                                   \
    {                                                                                                              \
        return body;                                                                                               \
    }
#define ZEL_TEMPORAL_PAIR_ARGUMENTS                                                                                \
    prm, curY, curU, curV, curYPitch, curCPitch, prevY, prevU, prevV, prevYPitch, prevCPitch, outY, outU, outV,    \
        outYPitch, outCPitch, lumaLevelDifference, minimum, maximum, offset, gain, scratch
// The pair form of a single form.
#define ZEL_TEMPORAL_PAIR_OF(name, single) \
    ZEL_TEMPORAL_PAIR_FUNCTION(, name, ZelTemporalNoisePairOf<single>(ZEL_TEMPORAL_PAIR_ARGUMENTS))

// Ops provides, for blocks of 16 and 8 samples a side:
//   Brightness(src, srcPitch, dst, dstPitch, minimum, maximum, offset, gain)
//   Level<kSize>(a, aPitch, b, bPitch)                -> |sum a - sum b|
//   Measure<kSize>(a, aPitch, b, bPitch, threshold)    -> ZelTemporalChange
//   Blend<kSize>(s, sPitch, p, pPitch, o, oPitch, threshold)
//   Texture16(s, pitch)
template <typename Ops>
ZelUint32 ZelTemporalNoiseSteps(bool blend, const ZelTemporalNoiseParameters *prm, const ZelUint8 *curY,
                                const ZelUint8 *curU, const ZelUint8 *curV, ZelInt32 curYPitch, ZelInt32 curCPitch,
                                const ZelUint8 *prevY, const ZelUint8 *prevU, const ZelUint8 *prevV,
                                ZelInt32 prevYPitch, ZelInt32 prevCPitch, ZelUint8 *outY, ZelUint8 *outU,
                                ZelUint8 *outV, ZelInt32 outYPitch, ZelInt32 outCPitch,
                                ZelUint32 *lumaLevelDifference, ZelInt32 minimum, ZelInt32 maximum, ZelInt32 offset,
                                ZelInt32 gain, ZelUint8 *scratch)
{
    const ZelUint8 *lumaSource = curY;
    ZelInt32 lumaPitch = curYPitch;
    if ((gain & 0xFF) != 0)
    {
        Ops::Brightness(curY, curYPitch, scratch, 16, minimum, maximum, offset, gain);
        lumaSource = scratch;
        lumaPitch = 16;
    }
    ZelUint32 level = Ops::template Level<16>(lumaSource, lumaPitch, prevY, prevYPitch);
    *lumaLevelDifference = level;
    bool steady = level <= prm->lumaLevelThreshold;
    ZelTemporalChange luma = Ops::template Measure<16>(
        lumaSource, lumaPitch, prevY, prevYPitch, steady ? prm->changeThresholdSteady : prm->changeThresholdChanged);
    ZelUint32 texture;
    if (blend)
    {
        Ops::template Blend<16>(lumaSource, lumaPitch, prevY, prevYPitch, outY, outYPitch,
                                steady ? prm->lumaBlendThresholdSteady : prm->lumaBlendThresholdChanged);
        texture = Ops::Texture16(outY, outYPitch);
    }
    else
    {
        texture = Ops::Texture16(lumaSource, lumaPitch);
        ZelTemporalCopyBlock(lumaSource, lumaPitch, outY, outYPitch, 16);
    }
    const ZelUint8 *cur[2] = {curU, curV}, *prev[2] = {prevU, prevV};
    ZelUint8 *out[2] = {outU, outV};
    ZelUint32 chromaCount[2];
    for (int c = 0; c < 2; c++)
    {
        bool chromaSteady =
            Ops::template Level<8>(cur[c], curCPitch, prev[c], prevCPitch) <= prm->chromaLevelThreshold;
        chromaCount[c] = Ops::template Measure<8>(cur[c], curCPitch, prev[c], prevCPitch,
                                                  chromaSteady ? prm->changeThresholdSteady
                                                               : prm->changeThresholdChanged)
                             .count;
        if (blend)
            Ops::template Blend<8>(cur[c], curCPitch, prev[c], prevCPitch, out[c], outCPitch,
                                   chromaSteady ? prm->chromaBlendThresholdSteady : prm->chromaBlendThresholdChanged);
        else
            ZelTemporalCopyBlock(cur[c], curCPitch, out[c], outCPitch, 8);
    }
    return ZelTemporalNoiseBits(prm, luma, chromaCount, texture);
}

#endif  // ZEL_FILTER_KERNELS_INTERNAL_H
