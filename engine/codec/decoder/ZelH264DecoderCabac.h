// CABAC slice data of I and P slices (H.264 clauses 7.3.4, 7.3.5 and 9.3):
// the arithmetic decoding engine over the RBSP reader, the binarisations and
// context selections of every syntax element an I or P slice of a 4:2:0
// frame carries, and the walk over a slice's macroblocks. It fills the same
// macroblock syntax record and per-macroblock state as the CAVLC reader.
//
// The engine reads through the bounded reader (past the end every bit is
// 0), a residual block's bins through a window over it; the walk stops at end_of_slice_flag, at the picture's last
// macroblock, or with 33 when the reader has run past the RBSP.
#ifndef ZEL_H264_DECODER_CABAC_H
#define ZEL_H264_DECODER_CABAC_H

#include "ZelH264BitReader.h"
#include "ZelH264Cabac.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelTypes.h"

typedef struct ZelH264CabacDecoder
{
    ZelH264BitReader *reader;
    ZelUint32 range;
    ZelUint32 offset;
    ZelH264CabacContext contexts[ZEL_H264_CABAC_CONTEXT_COUNT];
} ZelH264CabacDecoder;

// codIRange 510 and the next 9 bits as codIOffset (clause 9.3.1.2).
void ZelH264CabacDecoderStart(ZelH264CabacDecoder *decoder, ZelH264BitReader *reader);
ZelUint32 ZelH264CabacDecodeDecision(ZelH264CabacDecoder *decoder, ZelUint32 ctxIdx);
ZelUint32 ZelH264CabacDecodeBypass(ZelH264CabacDecoder *decoder);
ZelUint32 ZelH264CabacDecodeTerminate(ZelH264CabacDecoder *decoder);

// residual_block_cabac of ctxBlockCat cat (0 to 5) over the scan positions
// startIdx..endIdx of maxNumCoeff levels, cbfInc < 0 for a block without
// coded_block_flag: the macroblock reader's own block reader, on its own.
// Returns the number of non-zero levels, or -1.
ZelInt32 ZelH264CabacReadResidualBlock(ZelH264CabacDecoder *decoder, ZelUint32 cat, ZelInt16 *levels,
                                       ZelInt32 maxNumCoeff, ZelInt32 startIdx, ZelInt32 endIdx, ZelInt32 cbfInc);

// One macroblock_layer (the skip flag already read); false for a value out
// of its range.
ZelBool ZelGetMbDataCabac(ZelH264CabacDecoder *decoder, ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelUint8 *qp,
                          ZelBool *lastQpDeltaNonZero, ZelH264MbSyntax *mb);

// Walks slice_data from first_mb_in_slice; the reader stands at the first
// bit after the slice header. Results as ZelH264ParseSliceDataCavlc.
ZelUint32 ZelH264ParseSliceDataCabac(ZelH264BitReader *reader, ZelH264SliceParse *slice);

#endif  // ZEL_H264_DECODER_CABAC_H
