/*
 * Turns the difference between a macroblock's source and its prediction into quantised levels, and
 * turns levels back into scaled levels, a residual and picture samples. The work runs in place:
 * lumaLevels and chromaLevels of the macroblock state hold the differences first, then the
 * quantised levels, so each stage destroys the input of the one before. The order is therefore
 * difference, transform and quantise, optional elimination, then reconstruction, which relies on
 * the coded block patterns that the quantising stage stored. Luma levels lie quadrant by quadrant
 * (64 values, pitch 8) and chroma levels block by block (16 values, pitch 4), while predictions,
 * outputs and pictures are raster planes. Chroma DC takes its own path from the differences,
 * beside the 4x4 blocks. Inter macroblocks may also subtract a base residual or add a reference
 * layer's scaled levels; intra blocks have their own entry points, which reconstruct at once.
 */
#include "ZelH264EncResidual.h"

#include <stdlib.h>
#include <string.h>

#include "ZelBlockKernels.h"
#include "ZelH264CodecKernels.h"
#include "ZelH264EncKernels.h"
#include "ZelH264EncMbDecision.h"
#include "ZelH264MbRecord.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264Tables.h"
#include "ZelTsanAnnotate.h"

namespace {

// Offsets of the four 4x4 blocks of a luma quadrant (pitch 8).
const ZelInt32 kResidualQuadrantBlock[4] = {0, 4, 32, 36};
// Run-length cost of a non-zero level after `run` zeros.
const ZelUint32 kResidualRunCost[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The decoder holds scaled coefficients to 16 bits; so must the encoder's
// reconstruction.
inline ZelInt32 ResidualClip16(ZelInt64 v)
{
    return v < -32768 ? -32768 : v > 32767 ? 32767 : (ZelInt32)v;
}

inline ZelInt32 ResidualDcScale(ZelInt32 qp)
{
    // The remainder of qp by 6 picks the table row and the quotient the power of two: QP 28 takes
    // row 4 and multiplies by 16. A negative qp would index before the table and shift by a
    // negative count, so callers pass 0 or more.
    return g_ZelH264DequantNormAdjust4x4Full[qp % 6][ZEL_H264_DEQUANT_NORM_ADJUST4X4_FULL_P0] * (1 << (qp / 6));
}

// width values in each of rows rows, pitch apart, set to zero: rows that
// follow each other (the coder's own buffers) as one run.
inline void ResidualZeroRows(ZelInt16 *at, ZelInt32 pitch, ZelInt32 width, ZelInt32 rows)
{
    // With pitch equal to width there are no gaps, so a 16x16 block is one run of 256 values. In a
    // wider plane the values between the rows belong to neighbouring macroblocks and must stay as
    // they are, hence the row loop below.
    if (pitch == width)
    {
        ZelH264EncZeroLevels(at, (ZelUint32)(width * rows));
        return;
    }
    for (ZelInt32 row = 0; row < rows; row++)
        memset(at + row * pitch, 0, (size_t)width * sizeof *at);
}

inline void ResidualZeroBlock(ZelInt16 *block, ZelInt32 pitch)
{
    for (ZelInt32 y = 0; y < 4; y++)
        memset(block + y * pitch, 0, 4 * sizeof *block);
}

void ResidualZeroQuadrant(ZelInt16 *quadrant)
{
    // A quadrant in lumaLevels has pitch 8 and width 8, so its 64 values are contiguous and one
    // memset reaches exactly this quadrant. It does not fit a quadrant of an output plane;
    // ClearQuadrant handles those.
    memset(quadrant, 0, 64 * sizeof *quadrant);
}

// Raster position (within the 16x16 macroblock, in 4x4 blocks) of block k
// of quadrant q.
inline ZelInt32 LumaBlockColumn(ZelUint32 q, ZelUint32 k)
{
    // Block 1 of quadrant 3 gives column 2 * 1 + 1 = 3, and LumaBlockRow gives row 2 * 1 + 0 = 2.
    // The pair converts the quadrant order of the levels into the raster order of the 16 luma DC
    // values.
    return (ZelInt32)(2 * (q & 1) + (k & 1));
}
inline ZelInt32 LumaBlockRow(ZelUint32 q, ZelUint32 k)
{
    return (ZelInt32)(2 * (q >> 1) + (k >> 1));
}

// Both components' chroma DC sums through the 2x2 transform and the
// quantiser; returns whether a DC level survives.
bool CodeChromaDc(ZelInt16 dc[2][4], ZelInt32 qpC, ZelBool intra)
{
    ZelH264ChromaDcForwardHadamard(dc[0]);
    ZelH264ChromaDcForwardHadamard(dc[1]);
    ZelUint32 coded = 0;
    // The kernel gets the address of Cb's values alone; Cr's four follow them directly in dc, so
    // one call covers both components. The levels replace the transformed sums in place.
    ZelH264KernelEntry::quantChromaDcPair(dc[0], qpC, intra, &coded);
    return coded != 0;
}

// The sum of a 4x4 block's differences equals the DC coefficient of its forward transform, so the
// DC can be taken without transforming. This must run while chromaLevels still holds differences,
// as the transform overwrites them.
void ChromaDcSums(ZelH264EncMbResidual *mb)
{
    for (ZelUint32 c = 0; c < 2; c++)
        for (ZelUint32 b = 0; b < 4; b++)
            mb->chromaDc[c][b] = (ZelInt16)ZelH264Block4x4Sum(mb->chromaLevels + 64 * c + 16 * b, 4);
}

void ChromaDifferences(const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 pitch, const ZelUint8 *predCb,
                       const ZelUint8 *predCr, ZelH264EncMbResidual *mb, ZelBool residualPrediction)
{
    const ZelUint8 *source[2] = {cb, cr};
    const ZelUint8 *pred[2] = {predCb, predCr};
    // Without a base residual one kernel delivers differences and DC sums together. With one, the
    // base must come off each sample first, so the blocks are handled singly and the sums are
    // taken afterwards.
    if (!residualPrediction)
    {
        // The differences and their block sums in one pass.
        for (ZelUint32 c = 0; c < 2; c++)
            ZelH264EncChromaDifferences8x8(source[c], pitch, pred[c], mb->chromaLevels + 64 * c, mb->chromaDc[c]);
        return;
    }
    const ZelInt16 *base[2] = {mb->baseResidualCb, mb->baseResidualCr};
    for (ZelUint32 c = 0; c < 2; c++)
        for (ZelUint32 b = 0; b < 4; b++)
        {
            // Source, prediction and base are raster planes, while the output is in block order:
            // block 2 is read at x = 0, y = 4 and written 32 values into its component, with pitch
            // 4.
            ZelInt32 x = 4 * (ZelInt32)(b & 1), y = 4 * (ZelInt32)(b >> 1);
            ZelVideoDiff4x4MinusWords(source[c] + y * pitch + x, pitch, pred[c] + y * 8 + x, 8, base[c] + y * 8 + x, 8,
                                      mb->chromaLevels + 64 * c + 16 * b, 4);
        }
    ChromaDcSums(mb);
}

// Whether component c has neither a DC level nor an AC level that the
// chroma pattern codes (DC levels from 1, AC levels at 2: the decoder reads
// no others, and the quantiser leaves none).
bool ChromaComponentEmpty(const ZelH264EncMbResidual *mb, ZelUint32 c)
{
    // The pattern decides before the arrays do: with pattern 0 the component counts as empty
    // whatever chromaDc and chromaLevels still hold, because the decoder will be sent nothing for
    // it.
    if (mb->cbpChroma == 0)
        return true;
    // The four 16-bit DC levels are tested as one 64-bit word. Copying them with memcpy keeps the
    // access legal for any alignment and under the aliasing rules.
    ZelUint64 dc;
    memcpy(&dc, mb->chromaDc[c], sizeof dc);
    return dc == 0 && (mb->cbpChroma < 2 || ZelH264EncChromaAcZero(mb->chromaLevels + 64 * c));
}

// Component c without any level (most components of a P picture): every
// scaled DC, coefficient and residual is zero, so the reconstruction is the
// prediction, without the transforms. The levels (levelsOut may be null)
// and residual are cleared unless they are scratch; picture, when given,
// gets the prediction.
inline void ReconstructEmptyChroma(ZelH264EncMbResidual *mb, ZelUint32 c, ZelInt16 *levelsOut, ZelInt32 levelPitch,
                                   ZelInt16 *residual, ZelInt32 residualPitch, const ZelUint8 *pred,
                                   ZelUint8 *picture, ZelInt32 picturePitch, bool scratch)
{
    // Both DC arrays are written even though nothing is transformed, so that code reading them
    // after this macroblock finds zeros and not the values of an earlier one.
    for (ZelUint32 b = 0; b < 4; b++)
        mb->chromaDcScaled[c][b] = mb->chromaDcDequant[c][b] = 0;
    if (levelsOut != nullptr && !scratch)
        ResidualZeroRows(levelsOut, levelPitch, 8, 8);
    if (!scratch)
        ResidualZeroRows(residual, residualPitch, 8, 8);
    if (picture != nullptr)
        ZelVideoCopyBlock8x8(pred, 8, picture, picturePitch);
}

// The chroma reconstruction of one component: the DC path, then per block
// the dequantised levels (plus the reference layer's, when refining) with
// the block's DC, the inverse transform and (when picture is given) the
// reconstruction. levelsOut may be null. Returns whether the component had
// no level at all (its levels and residual are then zeros, or left as they
// were when they are scratch).
bool ReconstructChroma(ZelH264EncMbResidual *mb, ZelUint32 c, ZelInt32 qpC, const ZelInt16 *reference,
                       ZelInt32 referencePitch, ZelInt16 *levelsOut, ZelInt32 levelPitch, ZelInt16 *residual,
                       ZelInt32 residualPitch, const ZelUint8 *pred, ZelUint8 *picture, ZelInt32 picturePitch,
                       bool scratch = false)
{
    ZelInt32 *scaled = mb->chromaDcScaled[c], *dc = mb->chromaDcDequant[c];
    // The shortcut is closed to a refinement: even when this layer has no level of its own, the
    // reference's levels may be non-zero and still need scaling sums and an inverse transform.
    if (reference == nullptr && ChromaComponentEmpty(mb, c))
    {
        ReconstructEmptyChroma(mb, c, levelsOut, levelPitch, residual, residualPitch, pred, picture, picturePitch,
                               scratch);
        return true;
    }
    ZelH264ChromaDcDequant(mb->chromaDc[c], qpC, scaled);
    // The reference plane keeps each block's DC, from before the inverse 2x2 transform, at the
    // block's first position: block 3 is read at 4 * pitch + 4, index 36 with pitch 8. The two
    // layers' DC values must be added here, ahead of that transform, while they are in the same
    // domain.
    if (reference != nullptr)
        for (ZelUint32 b = 0; b < 4; b++)
            scaled[b] = ResidualClip16(
                (ZelInt64)scaled[b] + reference[4 * (ZelInt32)(b >> 1) * referencePitch + 4 * (ZelInt32)(b & 1)]);
    ZelH264ChromaDcHadamard2x2(scaled[0], scaled[1], scaled[2], scaled[3], dc);
    for (ZelUint32 b = 0; b < 4; b++)
    {
        // Clipping after the transform as well as before it keeps the value within 16 bits, so the
        // casts to ZelInt16 further down lose nothing.
        dc[b] = ResidualClip16(dc[b]);
        ZelInt32 x = 4 * (ZelInt32)(b & 1), y = 4 * (ZelInt32)(b >> 1);
        // The dequantised levels go straight to levelsOut when it is given.
        ZelInt16 own[16];
        ZelInt16 *coefficients = levelsOut != nullptr ? levelsOut + y * levelPitch + x : own;
        const ZelInt32 pitch = levelsOut != nullptr ? levelPitch : 4;
        const ZelInt16 *levels = mb->chromaLevels + 64 * c + 16 * b;
        // A block is skipped only if its DC is zero too. A single DC level of the component
        // spreads over all four blocks in the 2x2 transform, so a block without AC levels can
        // still have a flat residual.
        if (reference == nullptr && dc[b] == 0 && (mb->cbpChroma < 2 || ZelH264EncLevelsZero(levels, 4, 4, true)))
        {
            ResidualZeroBlock(coefficients, pitch);
            ResidualZeroBlock(residual + y * residualPitch + x, residualPitch);
        }
        else if (reference == nullptr)
        {
            // The DC is handed in separately because it went through the 2x2 path. The first value
            // in levels is not the coded DC and must not reach the inverse transform.
            const ZelInt16 blockDc = (ZelInt16)dc[b];
            ZelH264TransformQuantComposite::dequantInverse4x4(levels, 4, coefficients, pitch, qpC, &blockDc,
                                                              mb->inverse4x4, residual + y * residualPitch + x,
                                                              residualPitch);
        }
        else
        {
            // Scale, add the reference, then overwrite position 0. The addition also touches the
            // first value, but dc[b] already contains the reference's DC, so the overwrite keeps
            // it from counting in the wrong domain.
            ZelH264KernelEntry::dequant4x4(levels, 4, coefficients, pitch, qpC);
            ZelVideoAddWords4x4(coefficients, pitch, reference + y * referencePitch + x, referencePitch, coefficients,
                                pitch);
            coefficients[0] = (ZelInt16)dc[b];
            mb->inverse4x4(coefficients, pitch, residual + y * residualPitch + x, residualPitch);
        }
        // After the inverse transform the first position changes meaning: it now gets the scaled
        // DC from before the 2x2 transform, which is the form a refining layer adds at the top of
        // this method. Storing it earlier would feed the wrong DC to the inverse transform.
        if (levelsOut != nullptr)
            coefficients[0] = (ZelInt16)scaled[b];
        if (picture != nullptr)
            ZelVideoReconstruct4x4(pred + y * 8 + x, 8, residual + y * residualPitch + x, residualPitch,
                              picture + y * picturePitch + x, picturePitch);
    }
    return false;
}

// The scaled levels and residual of an 8x8 luma quadrant without levels.
void ClearQuadrant(ZelInt16 *levels, ZelInt32 levelPitch, ZelInt16 *residual, ZelInt32 residualPitch)
{
    // The levels and residual are parts of larger planes, possibly with different pitches, so just
    // eight values are cleared in each row of each.
    for (ZelInt32 row = 0; row < 8; row++)
    {
        memset(levels + row * levelPitch, 0, 8 * sizeof *levels);
        memset(residual + row * residualPitch, 0, 8 * sizeof *residual);
    }
}

// The plain inter reconstruction of luma (no reference layer's levels, the
// whole macroblock at once): only blocks with levels in the quadrants of the
// coded block pattern are scaled and transformed, the others' scaled levels
// and residual are zeros; without any level or base-layer residual the
// picture is the prediction.
void ReconstructPlainLuma(const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpY,
                          ZelBool transform8x8, bool residualPrediction)
{
    const ZelInt32 levelPitch = out->lumaLevelPitch, residualPitch = out->lumaResidualPitch;
    // The quadrants the pattern leaves out carry no levels for the decoder.
    const ZelUint32 coded = ZelH264EncLumaBlockMask(mb->lumaLevels, mb->cbpLuma & 0xFu);
    // A base residual rules out the shortcut: even without any level the picture is then
    // prediction plus base residual, and the residual plane must hold that base.
    if (coded == 0 && !residualPrediction)
    {
        // Most macroblocks of a P picture.
        if (!out->scratch)
        {
            ResidualZeroRows(out->lumaLevels, levelPitch, 16, 16);
            ResidualZeroRows(out->lumaResidual, residualPitch, 16, 16);
        }
        ZelVideoCopyBlock16x16(mb->predLuma, 16, out->luma, out->lumaPitch);
        return;
    }
    for (ZelUint32 q = 0; q < 4; q++)
    {
        ZelInt32 x = 8 * (ZelInt32)(q & 1), y = 8 * (ZelInt32)(q >> 1);
        const ZelInt16 *levels = mb->lumaLevels + 64 * q;
        ZelInt16 *levelOut = out->lumaLevels + y * levelPitch + x;
        ZelInt16 *residual = out->lumaResidual + y * residualPitch + x;
        // With the 8x8 transform the four bits serve only as a test for any level in the quadrant,
        // since the quadrant is then scaled and transformed as a unit.
        const ZelUint32 blocks = (coded >> (4 * q)) & 0xFu;
        if (blocks == 0)
            ClearQuadrant(levelOut, levelPitch, residual, residualPitch);
        else if (transform8x8)
        {
            ZelH264KernelEntry::dequant8x8(levels, 8, levelOut, levelPitch, qpY);
            ZelH264KernelEntry::inverse8x8(levelOut, levelPitch, residual, residualPitch);
        }
        else
            for (ZelUint32 b = 0; b < 4; b++)
            {
                ZelInt32 bx = 4 * (ZelInt32)(b & 1), by = 4 * (ZelInt32)(b >> 1);
                ZelInt16 *blockLevels = levelOut + by * levelPitch + bx;
                ZelInt16 *blockResidual = residual + by * residualPitch + bx;
                if (blocks & (1u << b))
                    ZelH264TransformQuantComposite::dequantInverse4x4(levels + kResidualQuadrantBlock[b], 8,
                                                                      blockLevels, levelPitch, qpY, nullptr,
                                                                      mb->inverse4x4, blockResidual, residualPitch);
                else
                {
                    ResidualZeroBlock(blockLevels, levelPitch);
                    ResidualZeroBlock(blockResidual, residualPitch);
                }
            }
    }
    // The base is added after the inverse transform, in the sample domain. The residual plane
    // therefore ends up with the full residual, while the level plane holds this layer's scaled
    // levels alone. The picture must be built after this sum.
    if (residualPrediction)
        ZelVideoAddWords16x16(out->lumaResidual, residualPitch, mb->baseResidualLuma, 16, out->lumaResidual,
                              residualPitch);
    ZelVideoReconstruct16x16(mb->predLuma, 16, out->lumaResidual, residualPitch, out->luma, out->lumaPitch);
}

// The inter reconstruction in all its forms: plain or refining the
// reference layer's levels, block by block or as a whole, with or without
// the base-layer residual; blockFlags (refining only) gets the non-zero
// flags of the combined luma levels.
// Its luma half: levels, residual, the non-zero flags and (whole) the
// reconstruction; the chroma half follows it.
void ReconstructInterLuma(const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpY,
                          ZelBool transform8x8, const ZelH264EncRefLevels *reference, bool blockwise,
                          bool residualPrediction, ZelUint8 blockFlags[16])
{
    // The common case leaves here and goes by cbpLuma. The general path below does not consult the
    // pattern but tests the levels themselves, so levels dropped from the pattern must also have
    // been zeroed in lumaLevels.
    if (reference == nullptr && !blockwise && blockFlags == nullptr)
    {
        ReconstructPlainLuma(out, mb, qpY, transform8x8, residualPrediction);
        return;
    }
    const ZelInt32 levelPitch = out->lumaLevelPitch, residualPitch = out->lumaResidualPitch;
    // The reference layer's levels (16x16 luma, 8x8 per chroma component)
    // are all added in, by kernels the race detector does not check
    // (ZelTsanAnnotate.h).
    if (reference != nullptr)
    {
        // Pitches are counted in 16-bit values, while these annotations take bytes, so pitch and
        // width are both multiplied by the size of a value; the row count is not.
        const ZelIntPtr word = (ZelIntPtr)sizeof(ZelInt16);
        ZelTsanReadRows(reference->luma, reference->lumaPitch * word, 16 * word, 16);
        ZelTsanReadRows(reference->cb, reference->chromaPitch * word, 8 * word, 8);
        ZelTsanReadRows(reference->cr, reference->chromaPitch * word, 8 * word, 8);
    }
    for (ZelUint32 q = 0; q < 4; q++)
    {
        ZelInt32 x = 8 * (ZelInt32)(q & 1), y = 8 * (ZelInt32)(q >> 1);
        const ZelInt16 *levels = mb->lumaLevels + 64 * q;
        ZelInt16 *levelOut = out->lumaLevels + y * levelPitch + x;
        ZelInt16 *residual = out->lumaResidual + y * residualPitch + x;
        const ZelInt16 *refLevels = reference ? reference->luma + y * reference->lumaPitch + x : nullptr;
        // With a reference, both sets of levels are scaled and summed, and one inverse transform
        // runs on the sum. That works only if both layers used the same transform size, so
        // transform8x8 must match the reference.
        if (transform8x8)
        {
            // A quadrant without levels has zero scaled levels and residual.
            if (refLevels == nullptr && ZelH264EncLevelsZero(levels, 4, 16))
                ClearQuadrant(levelOut, levelPitch, residual, residualPitch);
            else
            {
                ZelH264KernelEntry::dequant8x8(levels, 8, levelOut, levelPitch, qpY);
                if (refLevels)
                    ZelVideoAddWords8x8(levelOut, levelPitch, refLevels, reference->lumaPitch, levelOut, levelPitch);
                ZelH264KernelEntry::inverse8x8(levelOut, levelPitch, residual, residualPitch);
            }
            // The quadrant is written to the picture even when it was just cleared, because the
            // picture still needs the prediction there.
            if (blockwise)
                ZelVideoReconstruct8x8(mb->predLuma + 16 * y + x, 16, residual, residualPitch,
                                  out->luma + y * out->lumaPitch + x, out->lumaPitch);
            continue;
        }
        // A quadrant without levels (most of a P picture's) is cleared in
        // rows rather than block by block.
        if (refLevels == nullptr && !blockwise && ZelH264EncLevelsZero(levels, 4, 16))
        {
            ClearQuadrant(levelOut, levelPitch, residual, residualPitch);
            continue;
        }
        for (ZelUint32 b = 0; b < 4; b++)
        {
            ZelInt32 bx = 4 * (ZelInt32)(b & 1), by = 4 * (ZelInt32)(b >> 1);
            ZelInt16 *blockLevels = levelOut + by * levelPitch + bx;
            ZelInt16 *blockResidual = residual + by * residualPitch + bx;
            // Most blocks of an inter macroblock quantise to nothing: their
            // scaled levels and residual are zero without the transform.
            if (refLevels == nullptr && ZelH264EncLevelsZero(levels + kResidualQuadrantBlock[b], 8, 4))
            {
                ResidualZeroBlock(blockLevels, levelPitch);
                ResidualZeroBlock(blockResidual, residualPitch);
            }
            else if (refLevels == nullptr)
                ZelH264TransformQuantComposite::dequantInverse4x4(levels + kResidualQuadrantBlock[b], 8, blockLevels,
                                                                  levelPitch, qpY, nullptr, mb->inverse4x4,
                                                                  blockResidual, residualPitch);
            else
            {
                // The inverse transform must see the sum, so the own levels are scaled into the
                // output plane first and the reference is added on top there. The plane then keeps
                // the summed levels, which the flags below are taken from.
                ZelH264KernelEntry::dequant4x4(levels + kResidualQuadrantBlock[b], 8, blockLevels, levelPitch, qpY);
                ZelVideoAddWords4x4(blockLevels, levelPitch, refLevels + by * reference->lumaPitch + bx,
                                    reference->lumaPitch, blockLevels, levelPitch);
                mb->inverse4x4(blockLevels, levelPitch, blockResidual, residualPitch);
            }
            if (blockwise)
                ZelVideoReconstruct4x4(mb->predLuma + 16 * (y + by) + x + bx, 16, blockResidual, residualPitch,
                                  out->luma + (y + by) * out->lumaPitch + x + bx, out->lumaPitch);
        }
    }
    // The flags describe the output plane, that is the sum of both layers: a block without levels
    // of its own is flagged if the reference's are non-zero. This stands before the blockwise
    // return so that both modes deliver flags.
    if (blockFlags != nullptr)
    {
        ZelUint8 raster[16];
        // The kernel reports the blocks in raster order, while callers expect block order, so the
        // flags pass through a temporary array and are reordered or merged per quadrant.
        ZelH264KernelEntry::nonZero4x4Flags(out->lumaLevels, levelPitch, raster);
        if (transform8x8 && mb->blockFlagMode > 2)
            ZelH264Merge8x8BlockFlags(blockFlags, raster, ZEL_TRUE);
        else
            ZelH264Reorder4x4BlockFlags(blockFlags, raster, ZEL_TRUE);
    }
    // Blockwise mode has already written the picture, and it leaves before the base residual is
    // added. The two options therefore exclude each other, and the entry points in this code set
    // at most one of them.
    if (blockwise)
        return;
    if (residualPrediction)
        ZelVideoAddWords16x16(out->lumaResidual, residualPitch, mb->baseResidualLuma, 16, out->lumaResidual,
                                residualPitch);
    ZelVideoReconstruct16x16(mb->predLuma, 16, out->lumaResidual, residualPitch, out->luma, out->lumaPitch);
}

void ReconstructInterChroma(const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpC,
                            const ZelH264EncRefLevels *reference, bool blockwise, bool residualPrediction)
{
    ZelInt16 *chromaLevels[2] = {out->cbLevels, out->crLevels};
    ZelInt16 *chromaResidual[2] = {out->cbResidual, out->crResidual};
    const ZelInt16 *refChroma[2] = {reference ? reference->cb : nullptr, reference ? reference->cr : nullptr};
    const ZelUint8 *pred[2] = {mb->predCb, mb->predCr};
    ZelUint8 *picture[2] = {out->cb, out->cr};
    bool empty[2];
    // Scratch buffers may normally keep old contents for an empty component. With a base residual
    // they may not: the base is added onto the residual plane below, so that plane must really be
    // zero first.
    const bool scratch = out->scratch && !residualPrediction;
    for (ZelUint32 c = 0; c < 2; c++)
    {
        // An empty component (the most common) without the call.
        empty[c] = reference == nullptr && ChromaComponentEmpty(mb, c);
        if (empty[c])
            ReconstructEmptyChroma(mb, c, chromaLevels[c], out->chromaLevelPitch, chromaResidual[c],
                                   out->chromaResidualPitch, pred[c], blockwise ? picture[c] : nullptr,
                                   out->chromaPitch, scratch);
        else
            ReconstructChroma(mb, c, qpC, refChroma[c], reference ? reference->chromaPitch : 0, chromaLevels[c],
                              out->chromaLevelPitch, chromaResidual[c], out->chromaResidualPitch, pred[c],
                              blockwise ? picture[c] : nullptr, out->chromaPitch, scratch);
    }
    // As in the luma half, the picture is complete here in blockwise mode and no base residual is
    // applied.
    if (blockwise)
        return;
    if (residualPrediction)
    {
        ZelVideoAddWords8x8(out->cbResidual, out->chromaResidualPitch, mb->baseResidualCb, 8, out->cbResidual,
                            out->chromaResidualPitch);
        ZelVideoAddWords8x8(out->crResidual, out->chromaResidualPitch, mb->baseResidualCr, 8, out->crResidual,
                            out->chromaResidualPitch);
    }
    // A component without levels or base residual is its prediction.
    for (ZelUint32 c = 0; c < 2; c++)
        if (empty[c] && !residualPrediction)
            ZelVideoCopyBlock8x8(pred[c], 8, picture[c], out->chromaPitch);
        else
            ZelVideoReconstruct8x8(pred[c], 8, chromaResidual[c], out->chromaResidualPitch, picture[c],
                                   out->chromaPitch);
}

void ReconstructInterMb(const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC,
                        ZelBool transform8x8, const ZelH264EncRefLevels *reference, bool blockwise,
                        bool residualPrediction, ZelUint8 blockFlags[16])
{
    ReconstructInterLuma(out, mb, qpY, transform8x8, reference, blockwise, residualPrediction, blockFlags);
    ReconstructInterChroma(out, mb, qpC, reference, blockwise, residualPrediction);
}

// Chroma pattern from the AC flags and the DC levels, with the weak DC of a
// low-QP macroblock dropped.
ZelUint32 ChromaPattern(ZelH264EncMbResidual *mb, ZelUint32 cbFlag, ZelUint32 crFlag, bool dcCoded, ZelInt32 qpY)
{
    // Each flag is 0 or 2, so AC levels in either component make the pattern 2 for both. DC levels
    // matter only if there is no AC: flags 0 and 0 with a coded DC give 1.
    ZelUint32 chroma = cbFlag | crFlag;
    if (chroma == 0 && dcCoded)
        chroma = 1;
    // Only pattern 1 is eligible, as with AC levels the DC is sent along anyway. The kernel gets
    // the levels and the pattern by address and may change both, so the pattern must be read after
    // this call.
    if (qpY <= 17 && chroma == 1)
        ZelH264KernelEntry::dropWeakChromaDc(&mb->chromaDc[0][0], &chroma);
    return chroma;
}

}  // namespace

// Must run before any reconstruction, which calls through inverse4x4. The pointer is set after the
// memset, since clearing the structure later would leave it null.
void ZelH264EncMbResidualInit(ZelH264EncMbResidual *mb)
{
    memset(mb, 0, sizeof *mb);
    mb->inverse4x4 = ZelH264Inverse4x4RowFirst;
}

// Estimates how little a group of blocks contributes, for the elimination step. Each level of ±1
// adds a cost that falls with the number of zeros before it in zigzag order: 1, 0, 0, -1 costs 3 +
// 2 = 5. Zeros after the last level cost nothing. With n = 4 the fixed block offsets assume pitch
// 8; with n = 1 the pitch is free.
ZelUint32 ZelH264CoeffCost(const ZelInt16 *levels, ZelUint32 n, ZelInt32 pitch)
{
    ZelUint32 cost = 0;
    for (ZelUint32 b = 0; b < n; b++)
    {
        const ZelInt16 *block = levels + (n == 1 ? 0 : kResidualQuadrantBlock[b]);
        ZelUint32 run = 0;
        for (ZelUint32 k = 0; k < 16; k++)
        {
            // The table gives a raster position from 0 to 15 in a packed 4x4 block; row and column
            // are split off so that the block can sit in an array of another pitch.
            ZelUint32 position = g_ZelH264Scan4x4[k][ZEL_H264_SCAN4X4_ZIGZAG_POS];
            ZelInt32 level = block[(ZelInt32)(position / 4) * pitch + (ZelInt32)(position % 4)];
            if (level == 0)
            {
                run++;
                continue;
            }
            // One level above 1 in magnitude ends the count, as such blocks are worth keeping. 255
            // cannot be confused with a real sum: four blocks of sixteen ±1 levels reach 4 * 16 *
            // 3 = 192.
            if (level > 1 || level < -1)
                return 255;
            // The run starts again after each level and reaches at most 15, the last index of the
            // cost table.
            cost += kResidualRunCost[run];
            run = 0;
        }
    }
    return cost;
}

// Delivers a block's DC coefficient from its differences. Sixteen sample differences of 255 add up
// to 4080, so callers can store the sum in 16 bits.
ZelInt32 ZelH264Block4x4Sum(const ZelInt16 *values, ZelInt32 pitch)
{
    ZelInt32 sum = 0;
    for (ZelInt32 y = 0; y < 4; y++)
        for (ZelInt32 x = 0; x < 4; x++)
            sum += values[y * pitch + x];
    return sum;
}

// Works in four 4x4 steps but writes an 8x8 quadrant with pitch 8. The output offsets are 0, 4, 32
// and 36, the same as in kResidualQuadrantBlock, so the result can be transformed either as one
// 8x8 or as four 4x4 blocks.
void ZelH264Diff8x8MinusBase(const ZelUint8 *source, ZelInt32 sourcePitch, const ZelUint8 *prediction,
                             ZelInt32 predictionPitch, const ZelInt16 *base, ZelInt32 basePitch, ZelInt16 *out)
{
    for (ZelInt32 k = 0; k < 4; k++)
    {
        ZelInt32 x = 4 * (k & 1), y = 4 * (k >> 1);
        ZelVideoDiff4x4MinusWords(source + y * sourcePitch + x, sourcePitch, prediction + y * predictionPitch + x,
                            predictionPitch, base + y * basePitch + x, basePitch, out + 8 * y + x, 8);
    }
}

// Runs a 4x4 Hadamard transform over rows and then columns, in place, with 32-bit intermediates.
// Sixteen values of 100 give 400 per row, 1600 in the first column, and 800 at position 0 after
// halving, with zeros elsewhere. The halving is what keeps the result in 16 bits: sixteen block
// sums of 4080 give 65280, which becomes 32640.
void ZelH264LumaDcForwardHadamard(ZelInt16 dc[16])
{
    ZelInt32 t[16];
    for (int r = 0; r < 4; r++)
    {
        const ZelInt16 *x = dc + 4 * r;
        ZelInt32 s01 = x[0] + x[1], d01 = x[0] - x[1], s23 = x[2] + x[3], d23 = x[2] - x[3];
        t[4 * r + 0] = s01 + s23;
        t[4 * r + 1] = s01 - s23;
        t[4 * r + 2] = d01 - d23;
        t[4 * r + 3] = d01 + d23;
    }
    for (int c = 0; c < 4; c++)
    {
        ZelInt32 s01 = t[c] + t[4 + c], d01 = t[c] - t[4 + c], s23 = t[8 + c] + t[12 + c], d23 = t[8 + c] - t[12 + c];
        dc[c] = (ZelInt16)((s01 + s23) >> 1);
        dc[4 + c] = (ZelInt16)((s01 - s23) >> 1);
        dc[8 + c] = (ZelInt16)((d01 - d23) >> 1);
        dc[12 + c] = (ZelInt16)((d01 + d23) >> 1);
    }
}

// The same butterflies as the forward transform, since the matrix is symmetric, but without the
// halving. The output is 32 bits wide because it is not yet scaled; ZelH264LumaDcDequant scales
// and clips it next.
void ZelH264LumaDcInverseHadamard(const ZelInt16 levels[16], ZelInt32 out[16])
{
    ZelInt32 t[16];
    for (int r = 0; r < 4; r++)
    {
        const ZelInt16 *x = levels + 4 * r;
        ZelInt32 s01 = x[0] + x[1], d01 = x[0] - x[1], s23 = x[2] + x[3], d23 = x[2] - x[3];
        t[4 * r + 0] = s01 + s23;
        t[4 * r + 1] = s01 - s23;
        t[4 * r + 2] = d01 - d23;
        t[4 * r + 3] = d01 + d23;
    }
    for (int c = 0; c < 4; c++)
    {
        ZelInt32 s01 = t[c] + t[4 + c], d01 = t[c] - t[4 + c], s23 = t[8 + c] + t[12 + c], d23 = t[8 + c] - t[12 + c];
        out[c] = s01 + s23;
        out[4 + c] = s01 - s23;
        out[8 + c] = d01 - d23;
        out[12 + c] = d01 + d23;
    }
}

// Expects values that have already been through the inverse Hadamard transform, the reverse of the
// chroma order, where scaling comes first. Adding 2 before the shift rounds to nearest: with a
// scale of 10, a value of 3 gives 32 >> 2 = 8 and -3 gives -28 >> 2 = -7. The product is 64 bits
// wide, so it cannot overflow before the clip.
void ZelH264LumaDcDequant(ZelInt32 values[16], ZelInt32 qp)
{
    ZelInt64 s = ResidualDcScale(qp);
    for (int k = 0; k < 16; k++)
        values[k] = ResidualClip16((values[k] * s + 2) >> 2);
}

// The four sums stand for a 2x2 raster of blocks and are copied out first because the result
// replaces them. Sums of 10, 10, 2, 2 give 24, 0, 16, 0: total, left minus right, top minus
// bottom, and diagonal. Four sums of 4080 reach 16320, still within 16 bits.
void ZelH264ChromaDcForwardHadamard(ZelInt16 dc[4])
{
    ZelInt32 c0 = dc[0], c1 = dc[1], c2 = dc[2], c3 = dc[3];
    dc[0] = (ZelInt16)(c0 + c1 + c2 + c3);
    dc[1] = (ZelInt16)(c0 - c1 + c2 - c3);
    dc[2] = (ZelInt16)(c0 + c1 - c2 - c3);
    dc[3] = (ZelInt16)(c0 - c1 - c2 + c3);
}

// Stops before the inverse 2x2 transform on purpose of its callers: ReconstructChroma adds a
// reference layer's DC at this point and keeps these values for the level plane. The product is
// formed in 64 bits and then clipped.
void ZelH264ChromaDcDequant(const ZelInt16 levels[4], ZelInt32 qp, ZelInt32 scaled[4])
{
    ZelInt32 s = ResidualDcScale(qp);
    for (int k = 0; k < 4; k++)
        scaled[k] = ResidualClip16((ZelInt64)levels[k] * s);
}

// Scaling, inverse 2x2 transform and clipping in one call, for use without a reference layer. Both
// stages are returned: scaled from before the transform, dc from after it, one value per block.
void ZelH264ChromaDcDequantInverse(const ZelInt16 levels[4], ZelInt32 qp, ZelInt32 scaled[4], ZelInt32 dc[4])
{
    ZelH264ChromaDcDequant(levels, qp, scaled);
    ZelH264ChromaDcHadamard2x2(scaled[0], scaled[1], scaled[2], scaled[3], dc);
    for (int k = 0; k < 4; k++)
        dc[k] = ResidualClip16(dc[k]);
}

// Fills lumaLevels with differences in quadrant order, whichever branch runs, so the later stages
// need not know about the base residual. When residualPrediction is set, baseResidualLuma must
// already hold the base with pitch 16.
static void ZelH264InterMbLumaResidual(const ZelUint8 *luma, ZelInt32 lumaPitch, ZelH264EncMbResidual *mb,
                                ZelBool residualPrediction)
{
    if (!residualPrediction)
    {
        ZelH264KernelEntry::lumaDifferences(luma, lumaPitch, mb->predLuma, 16, mb->lumaLevels);
        return;
    }
    for (ZelUint32 q = 0; q < 4; q++)
    {
        ZelInt32 x = 8 * (ZelInt32)(q & 1), y = 8 * (ZelInt32)(q >> 1);
        ZelH264Diff8x8MinusBase(luma + y * lumaPitch + x, lumaPitch, mb->predLuma + 16 * y + x, 16,
                                mb->baseResidualLuma + 16 * y + x, 16, mb->lumaLevels + 64 * q);
    }
}

// Starts a macroblock: it overwrites the levels of the previous one and fills chromaDc with block
// sums, which must be taken before any transform runs.
void ZelH264InterMbResidual(const ZelUint8 *luma, const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 lumaPitch,
                            ZelInt32 chromaPitch, ZelH264EncMbResidual *mb, ZelBool residualPrediction)
{
    ZelH264InterMbLumaResidual(luma, lumaPitch, mb, residualPrediction);
    ChromaDifferences(cb, cr, chromaPitch, mb->predCb, mb->predCr, mb, residualPrediction);
}

// Transforms in place and expects the differences and DC sums from ZelH264InterMbResidual.
// ZelH264InterMbQuantise is its counterpart. ZelH264InterMbTransformQuantise contains its own
// transform, so running it afterwards would transform the data twice.
void ZelH264InterMbTransform(ZelH264EncMbResidual *mb, ZelBool transform8x8)
{
    for (ZelUint32 q = 0; q < 4; q++)
    {
        ZelInt16 *quadrant = mb->lumaLevels + 64 * q;
        if (transform8x8)
            ZelH264KernelEntry::forward8x8(quadrant, 8, quadrant, 8);
        else
            for (ZelUint32 b = 0; b < 4; b++)
                ZelH264KernelEntry::forward4x4(quadrant + kResidualQuadrantBlock[b], 8,
                                               quadrant + kResidualQuadrantBlock[b], 8);
    }
    // Blocks 0 to 3 belong to Cb and 4 to 7 to Cr, as the components lie 64 values apart. The DC
    // path goes on from the sums in chromaDc, not from the first values of these blocks.
    for (ZelUint32 b = 0; b < 8; b++)
        ZelH264KernelEntry::forward4x4(mb->chromaLevels + 16 * b, 4, mb->chromaLevels + 16 * b, 4);
    ZelH264ChromaDcForwardHadamard(mb->chromaDc[0]);
    ZelH264ChromaDcForwardHadamard(mb->chromaDc[1]);
}

// Quantises the coefficients in place and derives both patterns, without the elimination step. A
// quadrant's luma bit is set when any of its blocks kept a level.
void ZelH264InterMbQuantise(ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC, ZelBool intra, ZelBool transform8x8)
{
    ZelUint32 luma = 0;
    for (ZelUint32 q = 0; q < 4; q++)
    {
        ZelInt16 *quadrant = mb->lumaLevels + 64 * q;
        ZelUint32 count = 0;
        if (transform8x8)
            ZelH264KernelEntry::quant8x8(quadrant, 8, quadrant, 8, qpY, intra, &count);
        else
            for (ZelUint32 b = 0; b < 4; b++)
            {
                ZelUint32 blockCount = 0;
                ZelH264KernelEntry::quant4x4(quadrant + kResidualQuadrantBlock[b], 8,
                                             quadrant + kResidualQuadrantBlock[b], 8, qpY, intra, &blockCount);
                // The counts are merged with OR, so the result is no longer a count; it is only
                // compared with zero.
                count |= blockCount;
            }
        if (count != 0)
            luma |= 1u << q;
    }
    ZelUint32 flags[2] = {0, 0};
    for (ZelUint32 b = 0; b < 8; b++)
    {
        ZelUint32 count = 0;
        ZelH264KernelEntry::quant4x4(mb->chromaLevels + 16 * b, 4, mb->chromaLevels + 16 * b, 4, qpC, intra, &count);
        // Bits 0 to 6 hold the number of non-zero levels and bit 7 tells whether the DC is among
        // them. 0x81 is one level, the DC, and sets no flag; 0x83 is three levels with two AC ones
        // and sets flag 2. The DC is left out because it is coded through chromaDc.
        if ((count & 0x7Fu) != ((count & 0x80u) ? 1u : 0u))
            flags[b / 4] = 2;
    }
    ZelUint32 dcCoded = 0;
    // Has to precede ChromaPattern, which needs to know whether a DC level survived and may still
    // drop weak ones.
    ZelH264KernelEntry::quantChromaDcPair(mb->chromaDc[0], qpC, intra, &dcCoded);
    mb->cbpLuma = luma;
    mb->cbpChroma = ChromaPattern(mb, flags[0], flags[1], dcCoded != 0, qpY);
}

static void ZelH264InterMbEliminateLuma(ZelH264EncMbResidual *mb, ZelUint32 *luma)
{
    // A few isolated ±1 levels cost more bits than the quality they bring:
    // drop weak quadrants, then the whole luma when little is left.
    ZelUint32 total = 0;
    // The cost of a dropped quadrant still goes into the total. Costs of 5 and 1 drop the second
    // quadrant but make a total of 6, so the first one stays. A level above 1 costs 255 and keeps
    // its quadrant. The levels are cleared together with the bit, since reconstruction may test
    // either.
    for (ZelUint32 q = 0; q < 4; q++)
        if (*luma & (1u << q))
        {
            ZelUint32 cost = ZelH264CoeffCost(mb->lumaLevels + 64 * q, 4, 8);
            if (cost <= 4)
            {
                ResidualZeroQuadrant(mb->lumaLevels + 64 * q);
                *luma &= ~(1u << q);
            }
            total += cost;
        }
    // Catches what the quadrant test let through: a single quadrant with cost 5 survives the limit
    // of 4, but is dropped here if nothing else adds to the total.
    if (total <= 5)
    {
        for (ZelUint32 q = 0; q < 4; q++)
            if (*luma & (1u << q))
                ResidualZeroQuadrant(mb->lumaLevels + 64 * q);
        *luma = 0;
    }
}

// Entered only if one of the components has AC levels, but both are then measured. A single ±1
// level costs at most 3 and is dropped, while a level above 1 costs 255 and stays. The DC levels
// in chromaDc are not touched, so a component that loses its AC levels can still be coded by DC.
static void ZelH264InterMbEliminateChroma(ZelH264EncMbResidual *mb, ZelUint32 *cbFlag, ZelUint32 *crFlag)
{
    if (*cbFlag == 2 || *crFlag == 2)
    {
        ZelUint32 *flags[2] = {cbFlag, crFlag};
        for (ZelUint32 c = 0; c < 2; c++)
        {
            ZelUint32 cost = 0;
            for (ZelUint32 b = 0; b < 4; b++)
                cost += ZelH264CoeffCost(mb->chromaLevels + 64 * c + 16 * b, 1, 4);
            if (cost < 4)
            {
                memset(mb->chromaLevels + 64 * c, 0, 64 * sizeof *mb->chromaLevels);
                *flags[c] = 0;
            }
        }
    }
}

// Changes the levels and the caller's flags, but not cbpLuma or cbpChroma in mb. The caller must
// derive the patterns from the returned flags afterwards, or reconstruction will go by old ones.
void ZelH264InterMbEliminate(ZelH264EncMbResidual *mb, ZelUint32 *luma, ZelUint32 *cbFlag, ZelUint32 *crFlag)
{
    ZelH264InterMbEliminateLuma(mb, luma);
    ZelH264InterMbEliminateChroma(mb, cbFlag, crFlag);
}

// Takes differences in lumaLevels and leaves levels there. The pattern is stored last, after
// elimination, because the reconstruction picks its quadrants by it.
static void ZelH264InterMbTransformQuantiseLuma(ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelBool intra,
                                         ZelBool transform8x8, ZelBool eliminate)
{
    ZelUint32 luma = 0;
    if (transform8x8)
        for (ZelUint32 q = 0; q < 4; q++)
        {
            ZelInt16 *quadrant = mb->lumaLevels + 64 * q;
            ZelUint32 count = 0;
            ZelH264TransformQuantComposite::forwardQuant8x8(quadrant, 8, quadrant, 8, qpY, intra, &count);
            if (count != 0)
                luma |= 1u << q;
        }
    else
        ZelH264KernelEntry::transformQuantLuma(mb->lumaLevels, qpY, intra, &luma);
    // Elimination is for inter macroblocks only; with intra set all levels are kept, even when the
    // caller asks for it.
    if (!intra && eliminate)
        ZelH264InterMbEliminateLuma(mb, &luma);
    mb->cbpLuma = luma;
}

static void ZelH264InterMbTransformQuantiseChroma(ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC, ZelBool intra,
                                           ZelBool eliminate)
{
    ZelUint32 cbFlag = 0, crFlag = 0;
    ZelH264KernelEntry::transformQuantChroma(mb->chromaLevels, qpC, intra, &cbFlag, &crFlag);
    // The DC result is taken before elimination and stays valid, as elimination removes AC levels
    // only. If AC flags of 2 fall to 0 there and a DC level exists, the pattern becomes 1 and not
    // 0.
    const bool dcCoded = CodeChromaDc(mb->chromaDc, qpC, intra);
    if (!intra && eliminate)
        ZelH264InterMbEliminateChroma(mb, &cbFlag, &crFlag);
    mb->cbpChroma = ChromaPattern(mb, cbFlag, crFlag, dcCoded, qpY);
}

// The halves share no data and could run in either order. The chroma half also gets qpY, which
// decides whether a weak DC may be dropped; its quantiser uses qpC.
void ZelH264InterMbTransformQuantise(ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC, ZelBool intra,
                                     ZelBool transform8x8, ZelBool eliminate)
{
    ZelH264InterMbTransformQuantiseLuma(mb, qpY, intra, transform8x8, eliminate);
    ZelH264InterMbTransformQuantiseChroma(mb, qpY, qpC, intra, eliminate);
}

// Reconstructs from this layer's levels alone. The patterns in mb must belong to the current
// levels, and with residualPrediction the base buffers must still hold the residual that was
// subtracted before coding.
void ZelH264InterMbReconstruct(const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpY,
                               ZelInt32 qpC, ZelBool transform8x8, ZelBool residualPrediction)
{
    ReconstructInterMb(out, mb, qpY, qpC, transform8x8, nullptr, false, residualPrediction, nullptr);
}

// Blockwise mode: each block goes to the picture right after its inverse transform, from the
// prediction and the summed levels. The base-residual buffers in mb are not read here, even if
// they were used to form the levels.
void ZelH264InterMbReconstructRefined(const ZelH264EncRefLevels *reference, const ZelH264EncMbOutputs *out,
                                      ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC, ZelBool transform8x8,
                                      ZelUint8 blockFlags[16])
{
    ReconstructInterMb(out, mb, qpY, qpC, transform8x8, reference, true, false, blockFlags);
}

// Differs from the variant above in adding mb's base-residual buffers after the inverse transform,
// which requires building the picture as a whole at the end. The buffers are read at this moment,
// so they must hold the residual to add, which need not be the one subtracted before coding.
void ZelH264InterMbReconstructRefinedResidual(const ZelH264EncRefLevels *reference, const ZelH264EncMbOutputs *out,
                                              ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC,
                                              ZelBool transform8x8, ZelUint8 blockFlags[16])
{
    ReconstructInterMb(out, mb, qpY, qpC, transform8x8, reference, false, true, blockFlags);
}

// Runs the three luma stages for an inter macroblock and leaves chroma levels and cbpChroma alone.
// Together with ZelH264InterMbCodeChroma it covers a whole macroblock, and the two can be called
// apart.
void ZelH264InterMbCodeLuma(const ZelUint8 *luma, ZelInt32 lumaPitch, const ZelH264EncMbOutputs *out,
                            ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelBool transform8x8, ZelBool eliminate,
                            ZelBool residualPrediction)
{
    ZelH264InterMbLumaResidual(luma, lumaPitch, mb, residualPrediction);
    ZelH264InterMbTransformQuantiseLuma(mb, qpY, ZEL_FALSE, transform8x8, eliminate);
    ReconstructInterLuma(out, mb, qpY, transform8x8, nullptr, false, residualPrediction, nullptr);
}

// Needs no result of the luma half, just its QP for the weak-DC test. After it, chromaDcScaled and
// chromaDcDequant also describe this macroblock.
void ZelH264InterMbCodeChroma(const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 chromaPitch,
                              const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpY, ZelInt32 qpC,
                              ZelBool eliminate, ZelBool residualPrediction)
{
    ChromaDifferences(cb, cr, chromaPitch, mb->predCb, mb->predCr, mb, residualPrediction);
    ZelH264InterMbTransformQuantiseChroma(mb, qpY, qpC, ZEL_FALSE, eliminate);
    ReconstructInterChroma(out, mb, qpC, nullptr, false, residualPrediction);
}

void ZelH264InterMbCode(const ZelUint8 *luma, const ZelUint8 *cb, const ZelUint8 *cr, ZelInt32 lumaPitch,
                        ZelInt32 chromaPitch, const ZelH264EncMbOutputs *out, ZelH264EncMbResidual *mb, ZelInt32 qpY,
                        ZelInt32 qpC, ZelBool intra, ZelBool transform8x8, ZelBool eliminate, ZelBool reconstruct)
{
    ZelH264InterMbResidual(luma, cb, cr, lumaPitch, chromaPitch, mb, ZEL_FALSE);
    ZelH264InterMbTransformQuantise(mb, qpY, qpC, intra, transform8x8, eliminate);
    // Without reconstruction just the levels, DC levels and patterns in mb are updated, and out is
    // not accessed.
    if (reconstruct)
        ZelH264InterMbReconstruct(out, mb, qpY, qpC, transform8x8, ZEL_FALSE);
}

// Codes and reconstructs one block at once, because the prediction of later blocks is built from
// the reconstructed samples of earlier ones. The caller goes through the blocks in order and fills
// intra4x4Pred for each before the call.
void ZelH264Intra4x4BlockCode(const ZelUint8 *source, ZelInt32 sourcePitch, ZelInt16 *residual,
                              ZelInt32 residualPitch, ZelUint8 *picture, ZelInt32 picturePitch,
                              ZelH264EncMbResidual *mb, ZelInt32 qp, ZelUint32 block)
{
    const ZelUint8 *pred = mb->intra4x4Pred[block];
    // The block number is in coding order: block 6 is block 2 of quadrant 1, at 64 + 32 = 96.
    ZelInt16 *levels = mb->lumaLevels + 64 * (block / 4) + kResidualQuadrantBlock[block % 4];
    ZelVideoDiff4x4(source, sourcePitch, pred, 4, levels, 8);
    ZelUint32 count = 0;
    ZelH264TransformQuantComposite::forwardQuant4x4(levels, 8, levels, 8, qp, 1, &count);
    // Bits are only ever added here, so cbpLuma must be zero before the first block of a
    // macroblock. Any block with a level marks its whole quadrant.
    if (count != 0)
        mb->cbpLuma |= 1u << (block / 4);
    if (ZelH264EncLevelsZero(levels, 8, 4))
        ResidualZeroBlock(residual, residualPitch);
    else
    {
        // The scaled coefficients are needed only for the inverse transform, so they stay in a
        // local block and are not passed to an output plane.
        ZelInt16 coefficients[16];
        ZelH264TransformQuantComposite::dequantInverse4x4(levels, 8, coefficients, 4, qp, nullptr, mb->inverse4x4,
                                                          residual, residualPitch);
    }
    ZelVideoReconstruct4x4(pred, 4, residual, residualPitch, picture, picturePitch);
}

// Works in two passes, because the DC values of all 16 blocks form a block of their own. The first
// pass codes the AC levels and collects the DCs; these are then coded and restored together, and
// only after that can the second pass reconstruct any block.
void ZelH264Intra16x16LumaCode(const ZelUint8 *source, ZelInt32 sourcePitch, ZelInt16 *residual,
                               ZelInt32 residualPitch, ZelUint8 *picture, ZelInt32 picturePitch,
                               ZelH264EncMbResidual *mb, ZelInt32 qp)
{
    mb->intra16x16Ac = 0;
    for (ZelUint32 q = 0; q < 4; q++)
    {
        ZelInt32 x = 8 * (ZelInt32)(q & 1), y = 8 * (ZelInt32)(q >> 1);
        ZelInt16 *quadrant = mb->lumaLevels + 64 * q;
        ZelVideoDiff8x8(source + y * sourcePitch + x, sourcePitch, mb->intra16x16Pred + 16 * y + x, 16, quadrant, 8);
        for (ZelUint32 b = 0; b < 4; b++)
        {
            ZelInt16 *block = quadrant + kResidualQuadrantBlock[b];
            // The sum has to be read before the next call, which replaces the differences in block
            // by levels. It is stored in raster order, as the DC transform expects a 4x4 picture
            // of the blocks.
            mb->lumaDc[4 * LumaBlockRow(q, b) + LumaBlockColumn(q, b)] = (ZelInt16)ZelH264Block4x4Sum(block, 8);
            ZelUint32 count = 0;
            ZelH264TransformQuantComposite::forwardQuant4x4(block, 8, block, 8, qp, 1, &count);
            // Takes the DC flag in bit 7 off the number of levels, so that only AC levels count.
            // One AC level anywhere sets all four quadrant bits, since this macroblock type codes
            // luma AC for all quadrants or for none.
            if ((count & 0x7Fu) - ((count & 0x80u) ? 1u : 0u) != 0)
                mb->intra16x16Ac = 15;
        }
    }
    ZelUint32 count = 0;
    ZelH264TransformQuantComposite::forwardQuantLumaDc(mb->lumaDc, mb->lumaDc, qp, &count);
    // lumaDc keeps the quantised levels for writing; the restored values go to lumaDcDequant. For
    // luma the inverse transform comes before the scaling.
    ZelH264LumaDcInverseHadamard(mb->lumaDc, mb->lumaDcDequant);
    ZelH264LumaDcDequant(mb->lumaDcDequant, qp);
    for (ZelUint32 q = 0; q < 4; q++)
        for (ZelUint32 b = 0; b < 4; b++)
        {
            ZelInt32 column = LumaBlockColumn(q, b), row = LumaBlockRow(q, b);
            const ZelInt16 *levels = mb->lumaLevels + 64 * q + kResidualQuadrantBlock[b];
            // The scaled values were clipped to 16 bits, so the cast is exact. The position is 4 *
            // row + column, the same raster in which the sums were stored.
            const ZelInt16 dc = (ZelInt16)mb->lumaDcDequant[4 * row + column];
            ZelInt16 *blockResidual = residual + 4 * row * residualPitch + 4 * column;
            // The first value of levels is left out of the test, as the DC comes from its own
            // path. A block with no AC levels still needs the transform if its restored DC is
            // non-zero.
            if (dc == 0 && ZelH264EncLevelsZero(levels, 8, 4, true))
                ResidualZeroBlock(blockResidual, residualPitch);
            else
            {
                ZelInt16 coefficients[16];
                ZelH264TransformQuantComposite::dequantInverse4x4(levels, 8, coefficients, 4, qp, &dc,
                                                                  mb->inverse4x4, blockResidual, residualPitch);
            }
            // With pitch 16 a block row is 64 samples: row 2, column 3 starts at 128 + 12 = 140 in
            // the prediction.
            ZelVideoReconstruct4x4(mb->intra16x16Pred + 64 * row + 4 * column, 16, blockResidual, residualPitch,
                              picture + 4 * row * picturePitch + 4 * column, picturePitch);
        }
}

void ZelH264IntraChromaCode(const ZelUint8 *sourceCb, const ZelUint8 *sourceCr, ZelInt32 sourcePitch,
                            ZelInt16 *residualCb, ZelInt16 *residualCr, ZelInt32 residualPitch, ZelUint8 *pictureCb,
                            ZelUint8 *pictureCr, ZelInt32 picturePitch, ZelH264EncMbResidual *mb, ZelInt32 qpC)
{
    ChromaDifferences(sourceCb, sourceCr, sourcePitch, mb->intraPredCb, mb->intraPredCr, mb, ZEL_FALSE);
    ZelUint32 cbFlag = 0, crFlag = 0;
    ZelH264KernelEntry::transformQuantChroma(mb->chromaLevels, qpC, 1, &cbFlag, &crFlag);
    const bool dcCoded = CodeChromaDc(mb->chromaDc, qpC, ZEL_TRUE);
    // The pattern is formed as for inter macroblocks, but neither elimination nor the low-QP DC
    // test is applied. It must be set before the two reconstructions, which look at it to find
    // empty components.
    mb->cbpChroma = cbFlag | crFlag;
    if (mb->cbpChroma == 0 && dcCoded)
        mb->cbpChroma = 1;
    // No level plane is passed, so scaled levels stay local to the call, and the picture is
    // written block by block. The scratch default is false, so an empty component's residual is
    // really cleared and can be read afterwards.
    ReconstructChroma(mb, 0, qpC, nullptr, 0, nullptr, 0, residualCb, residualPitch, mb->intraPredCb, pictureCb, picturePitch);
    ReconstructChroma(mb, 1, qpC, nullptr, 0, nullptr, 0, residualCr, residualPitch, mb->intraPredCr, pictureCr, picturePitch);
}

// Rates a luma coding choice; a lower value is better. Distortion is the sum of absolute
// differences between source and reconstruction, so the macroblock must have been reconstructed
// first. Chroma and macroblock header costs are not part of the value.
double ZelH264MbRdCost(const ZelH264EncMbResidual *mb, ZelBool transform8x8, ZelInt32 qp, const ZelUint8 *source,
                       ZelInt32 sourcePitch, const ZelUint8 *reconstructed, ZelInt32 reconstructedPitch)
{
    ZelUint32 distortion = 0;
    ZelInt32 step = transform8x8 ? 8 : 4;
    for (ZelInt32 y = 0; y < 16; y += step)
        for (ZelInt32 x = 0; x < 16; x += step)
        {
            const ZelUint8 *a = source + y * sourcePitch + x;
            const ZelUint8 *b = reconstructed + y * reconstructedPitch + x;
            distortion += transform8x8 ? ZelVideoSad8x8(a, sourcePitch, b, reconstructedPitch)
                                       : ZelVideoSad4x4(a, sourcePitch, b, reconstructedPitch);
        }
    if (!mb->rateEstimation)
        return (double)distortion;
    // The rate is estimated from statistics of the levels. Levels 2, 0, -1 in one quadrant and
    // nothing elsewhere give magnitudes 3, two non-zero levels and 61 + 192 = 253 trailing zeros.
    // One preceding zero remains, and the estimate is 3.684 + 7.604 + 0.125 = 11.413 before the
    // lambda factor.
    ZelUint32 magnitudes = 0, nonZero = 0, trailingZeros = 0;
    for (ZelUint32 q = 0; q < 4; q++)
    {
        const ZelInt16 *quadrant = mb->lumaLevels + 64 * q;
        bool seen = false;
        // Scanning from the highest frequency down lets the zeros before the first hit be counted
        // as trailing. The 8x8 scan is used for either transform size, so for 4x4 blocks the order
        // is an approximation.
        for (ZelInt32 k = 63; k >= 0; k--)
        {
            ZelInt32 level = quadrant[g_ZelH264Scan8x8[k][ZEL_H264_SCAN8X8_ZIGZAG_POS]];
            if (level != 0)
            {
                seen = true;
                magnitudes += (ZelUint32)abs(level);
                nonZero++;
            }
            else if (!seen)
                trailingZeros++;
        }
    }
    // All 256 positions are visited, so what is neither trailing nor non-zero must be a zero ahead
    // of some level in its quadrant. Trailing zeros add nothing to the rate.
    ZelUint32 precedingZeros = 256u - trailingZeros - nonZero;
    return (double)distortion +
           (1.228 * magnitudes + 3.802 * nonZero + 0.125 * precedingZeros) * ZelH264EncLambdaTable[qp];
}
