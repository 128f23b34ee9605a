/*
 * Takes the coefficients of one macroblock through a refinement between layers of the same size:
 * its levels are scaled, summed with those a picture holds for the same macroblock position, and
 * inverse transformed into a residual. All steps share one ZelH264DecMbLevels, with luma 16 values
 * to a row and each chroma plane 8. Scaling must come first because it clears that structure, and
 * the kept levels are then added in place. The inverse transform only reads it, so the same sums
 * can still be stored for a further layer or tested for coded blocks afterwards.
 */
#include "ZelH264DecoderMgs.h"

#include <string.h>

#include "ZelBlockKernels.h"
#include "ZelH264CodecKernels.h"
#include "ZelH264DecoderKernels.h"
#include "ZelH264EncMbDecision.h"
#include "ZelH264EncResidual.h"
#include "ZelH264Tables.h"
#include "ZelTsanAnnotate.h"

namespace {

// The pitch counts 16-bit values, not bytes. With a pitch of 64, macroblock (2, 1) starts at 16 *
// 64 + 32 = 1056.
ZelInt16 *LumaAt(const ZelH264Picture *p, ZelUint32 mbX, ZelUint32 mbY) {
  return p->wideLuma[0] + (ZelIntPtr)(16 * mbY) * p->lumaPitch + 16 * mbX;
}

ZelInt16 *ChromaAt(const ZelH264Picture *p, int c, ZelUint32 mbX,
                   ZelUint32 mbY) {
  return p->wideChroma[c] + (ZelIntPtr)(8 * mbY) * p->chromaPitch + 8 * mbX;
}

// Whether a block has a level: an OR over all of them, which the compiler
// does a vector at a time. A block without one scales to zeros, which the
// output holds already.
template <int n> bool AnyLevel(const ZelInt16 *levels) {
  ZelInt16 any = 0;
  for (int i = 0; i < n; i++)
    any |= levels[i];
  return any != 0;
}

// The 64-bit parameter lets callers pass a sum that has already left the 16-bit range: 30000 +
// 5000 arrives as 35000 and becomes 32767.
ZelInt16 Clip16(ZelInt64 v) {
  return (ZelInt16)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

} // namespace

void ZelH264DecMgsScaleLevels(const ZelH264MbSyntax *mb, ZelBool transform8x8,
                              const ZelInt32 qpC[2], ZelH264DecMbLevels *out) {
  const ZelH264CodecKernels *k = &g_ZelH264CodecKernels;
  // Blocks skipped below, by cbp or for want of a level, are never written and rely on these
  // zeros.
  memset(out, 0, sizeof *out);
  for (int b8 = 0; b8 < 4; b8++) {
    if (!((mb->cbp >> b8) & 1))
      continue;
    // Block 3 starts at 8 * 16 + 8 = 136, which is row 8, column 8.
    ZelInt16 *quadrant = out->luma + 8 * (b8 >> 1) * 16 + 8 * (b8 & 1);
    if (transform8x8) {
      if (!AnyLevel<64>(mb->luma8x8[b8]))
        continue;
      ZelInt16 c[64];
      // Levels arrive in scan order and the kernel takes them by position. The zigzag visits each
      // position once, so c needs no clearing first.
      for (int i = 0; i < 64; i++)
        c[g_ZelH264Scan8x8[i][ZEL_H264_SCAN8X8_ZIGZAG_POS]] =
            mb->luma8x8[b8][i];
      k->dequant8x8(c, 8, quadrant, 16, mb->qp);
      continue;
    }
    for (int b = 0; b < 4; b++) {
      const ZelUint32 blk = (ZelUint32)(4 * b8 + b);
      if (!AnyLevel<16>(mb->luma[blk]))
        continue;
      ZelInt16 c[16];
      for (int i = 0; i < 16; i++)
        c[g_ZelH264Scan4x4[i][ZEL_H264_SCAN4X4_ZIGZAG_POS]] = mb->luma[blk][i];
      k->dequant4x4(c, 4,
                    out->luma + 4 * ZelH264LumaBlockY(blk) * 16 +
                        4 * ZelH264LumaBlockX(blk),
                    16, mb->qp);
    }
  }
  // 0 means no chroma levels, 1 DC only, 2 DC and AC. A cbp of 47 gives 2, with all four luma bits
  // set.
  const ZelUint32 chromaCbp = mb->cbp >> 4;
  ZelInt16 *planes[2] = {out->cb, out->cr};
  for (int c = 0; c < 2; c++) {
    if (chromaCbp == 0)
      continue;
    ZelInt32 scaled[4];
    ZelH264ChromaDcDequant(mb->chromaDc[c], qpC[c], scaled);
    for (int b = 0; b < 4; b++) {
      ZelInt16 *block = planes[c] + 4 * (b >> 1) * 8 + 4 * (b & 1);
      if (chromaCbp == 2 && AnyLevel<15>(mb->chromaAc[c][b])) {
        // The 15 AC levels belong to scan positions 1 to 15, hence the i - 1. Position 0 stays
        // zero because the DC is scaled separately.
        ZelInt16 levels[16] = {};
        for (int i = 1; i < 16; i++)
          levels[g_ZelH264Scan4x4[i][ZEL_H264_SCAN4X4_ZIGZAG_POS]] =
              mb->chromaAc[c][b][i - 1];
        k->dequant4x4(levels, 4, block, 8, qpC[c]);
      }
      // Stored after the AC scaling, whose result for position 0 would otherwise replace it. The
      // value has not been through the 2x2 transform yet; ZelH264DecMgsInverse applies that.
      block[0] = (ZelInt16)scaled[b];
    }
  }
}

void ZelH264DecMgsAddKept(ZelH264DecMbLevels *levels,
                          const ZelH264Picture *picture, ZelUint32 mbX,
                          ZelUint32 mbY) {
  const ZelInt16 *luma = LumaAt(picture, mbX, mbY);
  // Every kept value of the macroblock is added in, by kernels the race
  // detector does not check (ZelTsanAnnotate.h).
  const ZelIntPtr word = (ZelIntPtr)sizeof(ZelInt16);
  ZelTsanReadRows(luma, picture->lumaPitch * word, 16 * word, 16);
  for (int c = 0; c < 2; c++)
    ZelTsanReadRows(ChromaAt(picture, c, mbX, mbY), picture->chromaPitch * word,
                    8 * word, 8);
  for (int q = 0; q < 4; q++) {
    const int x = 8 * (q & 1), y = 8 * (q >> 1);
    // Source and destination are the same block, so the sums replace this layer's own levels.
    ZelVideoAddWords8x8(levels->luma + 16 * y + x, 16,
                        luma + (ZelIntPtr)y * picture->lumaPitch + x,
                        picture->lumaPitch, levels->luma + 16 * y + x, 16);
  }
  ZelInt16 *planes[2] = {levels->cb, levels->cr};
  for (int c = 0; c < 2; c++) {
    const ZelInt16 *kept = ChromaAt(picture, c, mbX, mbY);
    for (int b = 0; b < 4; b++) {
      const int x = 4 * (b & 1), y = 4 * (b >> 1);
      ZelInt16 *block = planes[c] + 8 * y + x;
      const ZelInt16 *keptBlock =
          kept + (ZelIntPtr)y * picture->chromaPitch + x;
      // The DC values sum before their inverse transform, kept in range.
      const ZelInt16 dc = Clip16((ZelInt64)block[0] + keptBlock[0]);
      ZelVideoAddWords4x4(block, 8, keptBlock, picture->chromaPitch, block, 8);
      // The addition above ran over position 0 too, so the clamped sum, taken before it, goes in
      // last.
      block[0] = dc;
    }
  }
}

void ZelH264DecMgsInverse(const ZelH264MbContext *context,
                          const ZelH264DecMbLevels *levels,
                          ZelBool transform8x8, ZelInt16 luma[256],
                          ZelInt16 cb[64], ZelInt16 cr[64]) {
  const ZelH264CodecKernels *k = &g_ZelH264CodecKernels;
  for (int q = 0; q < 4; q++) {
    const int x = 8 * (q & 1), y = 8 * (q >> 1);
    // One transform size serves the whole sum, so the levels added together must have been scaled
    // for that same size.
    if (transform8x8) {
      k->inverse8x8(levels->luma + 16 * y + x, 16, luma + 16 * y + x, 16);
      continue;
    }
    for (int b = 0; b < 4; b++) {
      const int o = 16 * (y + 4 * (b >> 1)) + x + 4 * (b & 1);
      context->inverse4x4(levels->luma + o, 16, luma + o, 16);
    }
  }
  const ZelInt16 *in[2] = {levels->cb, levels->cr};
  ZelInt16 *out[2] = {cb, cr};
  for (int c = 0; c < 2; c++) {
    ZelInt32 dc[4];
    // Offsets 0, 4, 32 and 36 are the top left corners of the four 4x4 blocks in a plane 8 values
    // wide.
    ZelH264ChromaDcHadamard2x2(in[c][0], in[c][4], in[c][32], in[c][36], dc);
    for (int b = 0; b < 4; b++) {
      const int o = 8 * 4 * (b >> 1) + 4 * (b & 1);
      // Works on a copy because the DC is replaced: levels must keep its DC values as they were
      // before the 2x2 transform, the form in which ZelH264DecMgsAddKept sums them.
      ZelInt16 block[16];
      for (int r = 0; r < 4; r++)
        memcpy(block + 4 * r, in[c] + o + 8 * r, 4 * sizeof(ZelInt16));
      block[0] = Clip16(dc[b]);
      context->inverse4x4(block, 4, out[c] + o, 8);
    }
  }
}

void ZelH264DecMgsKeep(ZelH264Picture *picture, ZelUint32 mbX, ZelUint32 mbY,
                       const ZelH264DecMbLevels *levels) {
  ZelInt16 *luma = LumaAt(picture, mbX, mbY);
  ZelInt16 *cb = ChromaAt(picture, 0, mbX, mbY),
           *cr = ChromaAt(picture, 1, mbX, mbY);
  // Null stands for a macroblock without levels. Its area is still cleared, so that a later
  // ZelH264DecMgsAddKept on this picture adds zeros and not earlier contents.
  if (levels == nullptr) {
    g_ZelH264DecoderKernels.clearMbCoefficients(
        luma, cb, cr, picture->lumaPitch, picture->chromaPitch);
    return;
  }
  for (int y = 0; y < 16; y++)
    memcpy(luma + (ZelIntPtr)y * picture->lumaPitch, levels->luma + 16 * y,
           16 * sizeof(ZelInt16));
  for (int y = 0; y < 8; y++) {
    memcpy(cb + (ZelIntPtr)y * picture->chromaPitch, levels->cb + 8 * y,
           8 * sizeof(ZelInt16));
    memcpy(cr + (ZelIntPtr)y * picture->chromaPitch, levels->cr + 8 * y,
           8 * sizeof(ZelInt16));
  }
}

void ZelH264DecMgsCodedFlags(const ZelH264DecMbLevels *levels,
                             ZelBool wholeBlocks, ZelUint8 flags[16]) {
  // Flags follow the block order of the scaling, not raster order. With wholeBlocks, blocks 4 to 7
  // all test columns 8 to 15 of rows 0 to 7 and get the same flag; without it, block 6 tests only
  // the 4x4 area at column 8, row 4. After an addition the sums count, so 5 and -5 at one position
  // leave nothing coded there.
  for (ZelUint32 blk = 0; blk < 16; blk++) {
    // The block's area, or its 8x8 block's.
    const ZelUint32 size = wholeBlocks ? 8 : 4;
    const ZelUint32 x =
        wholeBlocks ? 8 * ((blk >> 2) & 1) : 4 * ZelH264LumaBlockX(blk);
    const ZelUint32 y =
        wholeBlocks ? 8 * (blk >> 3) : 4 * ZelH264LumaBlockY(blk);
    ZelUint8 any = 0;
    for (ZelUint32 r = 0; r < size && !any; r++)
      for (ZelUint32 c = 0; c < size; c++)
        any |= levels->luma[16 * (y + r) + x + c] != 0;
    flags[blk] = any;
  }
}
