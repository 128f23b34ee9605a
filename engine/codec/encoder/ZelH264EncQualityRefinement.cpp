/*
 * Links the inter coding of two quality layers: one layer's residual and levels are kept in wide
 * pictures, and a layer above refines against those levels. After a macroblock is coded, its
 * buffers are copied from the coder into the layer's pictures at the macroblock's position. The
 * layer above first asks whether the macroblock below has levels to refine, then takes pointers to
 * them, and passes those to the refinement, which transforms, quantises and optionally
 * reconstructs. Both pictures are optional, and a null one turns its part off.
 */
#include "ZelH264EncQualityRefinement.h"

#include <cstring>

namespace
{

// Copies a 16x16 luma and two 8x8 chroma blocks of 16-bit values (pitches
// 16 and 8) into a wide picture at macroblock (x, y), or zeroes them there
// when luma is null.
void StoreWideMb(ZelH264Picture *picture, ZelUint32 x, ZelUint32 y, const ZelInt16 *luma, const ZelInt16 *cb,
                 const ZelInt16 *cr)
{
    // The pitch counts 16-bit samples, not bytes, because it is added to a ZelInt16 pointer. With
    // a pitch of 64, macroblock (2, 1) starts at 16 * 64 + 32 = sample 1056.
    ZelInt16 *lumaOut = picture->wideLuma[0] + (ZelIntPtr)(16 * y) * picture->lumaPitch + 16 * x;
    for (ZelUint32 row = 0; row < 16; row++)
    {
        ZelInt16 *line = lumaOut + (ZelIntPtr)row * picture->lumaPitch;
        if (luma != nullptr)
            memcpy(line, luma + 16 * row, 16 * sizeof(ZelInt16));
        else
            memset(line, 0, 16 * sizeof(ZelInt16));
    }
    const ZelInt16 *chroma[2] = {cb, cr};
    for (ZelUint32 c = 0; c < 2; c++)
    {
        ZelInt16 *plane = picture->wideChroma[c] + (ZelIntPtr)(8 * y) * picture->chromaPitch + 8 * x;
        for (ZelUint32 row = 0; row < 8; row++)
        {
            ZelInt16 *line = plane + (ZelIntPtr)row * picture->chromaPitch;
            // Luma decides for chroma too, so cb and cr may be null only together with luma.
            if (luma != nullptr)
                memcpy(line, chroma[c] + 8 * row, 8 * sizeof(ZelInt16));
            else
                memset(line, 0, 8 * sizeof(ZelInt16));
        }
    }
}

}  // namespace

void ZelH264EncKeepForUpperLayer(ZelH264EncLayer *layer, const ZelH264EncMbCoder *coder, const ZelH264MbRecord *mb)
{
    const bool coded = mb->type >= ZEL_H264_MB_INTER && mb->type != ZEL_H264_MB_SKIP;
    // The address comes from pointer distance, so mb must be an element of this layer's own array,
    // not a copy. At a width of 20, record 45 gives x = 5, y = 2.
    const ZelUint32 mbAddr = (ZelUint32)(mb - layer->macroblocks);
    const ZelUint32 x = mbAddr % layer->widthInMbs, y = mbAddr / layer->widthInMbs;
    if (coded && layer->residual != nullptr)
        StoreWideMb(layer->residual, x, y, coder->lumaResidual, coder->cbResidual, coder->crResidual);
    // Unlike the residual, which is stored only for coded macroblocks, the levels are written for
    // every macroblock passed in, so none from an earlier picture remain there.
    if (layer->levels == nullptr)
        return;
    // Without a coded block pattern the level buffers were not written.
    if (coded && mb->codedBlockPattern != 0)
        StoreWideMb(layer->levels, x, y, coder->lumaLevels, coder->cbLevels, coder->crLevels);
    else
        StoreWideMb(layer->levels, x, y, nullptr, nullptr, nullptr);
}

ZelBool ZelH264EncRefinesLowerLevels(const ZelH264EncLayer *lower, const ZelH264MbRecord *lowerMb)
{
    // The null test also guards ZelH264EncLowerLevelsAt, which dereferences the levels picture
    // unchecked.
    return lower->levels != nullptr && lowerMb->type >= ZEL_H264_MB_INTER && lowerMb->type != ZEL_H264_MB_SKIP
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelH264EncRefLevels ZelH264EncLowerLevelsAt(const ZelH264EncLayer *lower, ZelUint32 mbX, ZelUint32 mbY)
{
    const ZelH264Picture *p = lower->levels;
    // These point into the lower layer's picture without copying, so its levels must stay
    // unchanged while the reference is in use.
    ZelH264EncRefLevels reference = {p->wideLuma[0] + (ZelIntPtr)(16 * mbY) * p->lumaPitch + 16 * mbX,
                                     p->wideChroma[0] + (ZelIntPtr)(8 * mbY) * p->chromaPitch + 8 * mbX,
                                     p->wideChroma[1] + (ZelIntPtr)(8 * mbY) * p->chromaPitch + 8 * mbX, p->lumaPitch,
                                     p->chromaPitch};
    return reference;
}

void ZelH264EncRefineInterMb(const ZelUint8 *luma, const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 lumaPitch,
                             ZelInt32 chromaPitch, const ZelH264EncRefLevels *reference,
                             const ZelH264EncPredictedResidual *predicted, const ZelH264EncMbOutputs *out,
                             ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC, ZelBool transform8x8,
                             ZelBool eliminate, ZelBool reconstruct, ZelUint8 blockFlags[16])
{
    // The forward transform is exact and linear: transforming source -
    // prediction - the lower residual gives the transform-domain
    // difference between this layer's residual and the lower one's.
    ZelH264InterMbResidual(luma, cb, cr, lumaPitch, chromaPitch, mb, ZEL_TRUE);
    ZelH264InterMbTransformQuantise(mb, qpY, qpC, ZEL_FALSE, transform8x8, eliminate);
    // The quantised levels stay in mb, but out and blockFlags are not filled on this path.
    if (!reconstruct)
        return;
    if (predicted == nullptr)
    {
        ZelH264InterMbReconstructRefined(reference, out, mb, qpY, qpC, transform8x8, blockFlags);
        return;
    }
    // The reconstruction call below has no parameter for the predicted residual and gets it
    // through mb, so these copies must come first.
    memcpy(mb->baseResidualLuma, predicted->luma, sizeof mb->baseResidualLuma);
    memcpy(mb->baseResidualCb, predicted->cb, sizeof mb->baseResidualCb);
    memcpy(mb->baseResidualCr, predicted->cr, sizeof mb->baseResidualCr);
    ZelH264InterMbReconstructRefinedResidual(reference, out, mb, qpY, qpC, transform8x8, blockFlags);
}
