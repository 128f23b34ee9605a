// Quality refinement of a layer of the same size as the layer below it:
// an inter macroblock with residual prediction refines the layer below's
// levels of the co-located macroblock in the transform domain. Both sets of
// levels are scaled, added, and the sum inverse-transformed once, with the
// layer below's transform size.
//
// A layer with a layer above keeps, per macroblock, its scaled levels (its
// refined ones in a quality layer) in a 16-bit picture laid out like the
// samples: luma 16x16, each 4x4 (or 8x8) transform block in its own area in
// raster order, and Cb and Cr 8x8, each 4x4 block's first value its DC
// scaled but before the inverse 2x2 transform. Intra and skipped
// macroblocks keep zeros there.
#ifndef ZEL_H264_DECODER_MGS_H
#define ZEL_H264_DECODER_MGS_H

#include "ZelH264CodecCommon.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelH264Picture.h"
#include "ZelTypes.h"

// One macroblock's scaled levels, pitches 16 and 8.
typedef struct ZelH264DecMbLevels {
  alignas(16) ZelInt16 luma[256];
  alignas(16) ZelInt16 cb[64];
  alignas(16) ZelInt16 cr[64];
} ZelH264DecMbLevels;

// The scaled levels of mb's residual (qpC: Cb's and Cr's QP), its luma in
// blocks of the given transform size.
void ZelH264DecMgsScaleLevels(const ZelH264MbSyntax *mb, ZelBool transform8x8,
                              const ZelInt32 qpC[2], ZelH264DecMbLevels *out);

// Adds the levels kept in picture for macroblock (mbX, mbY) to levels; the
// chroma DC values are added before their inverse transform.
void ZelH264DecMgsAddKept(ZelH264DecMbLevels *levels,
                          const ZelH264Picture *picture, ZelUint32 mbX,
                          ZelUint32 mbY);

// The residual of scaled levels: luma through 4x4 (context's inverse) or
// 8x8 blocks, chroma DC through the halved 2x2 transform; pitches 16, 8.
void ZelH264DecMgsInverse(const ZelH264MbContext *context,
                          const ZelH264DecMbLevels *levels,
                          ZelBool transform8x8, ZelInt16 luma[256],
                          ZelInt16 cb[64], ZelInt16 cr[64]);

// The coded flags of levels per 4x4 luma block in block index order, as a
// macroblock's record keeps them: with wholeBlocks an 8x8 block's flag for
// its four blocks, else each 4x4 area's own.
void ZelH264DecMgsCodedFlags(const ZelH264DecMbLevels *levels,
                             ZelBool wholeBlocks, ZelUint8 flags[16]);

// Keeps levels for macroblock (mbX, mbY) in picture; null levels clears
// the macroblock's area (the decoder kernel's clearMbCoefficients).
void ZelH264DecMgsKeep(ZelH264Picture *picture, ZelUint32 mbX, ZelUint32 mbY,
                       const ZelH264DecMbLevels *levels);

#endif // ZEL_H264_DECODER_MGS_H
