// CAVLC slice data of I and P slices (H.264 clauses 7.3.4, 7.3.5 and 9.2):
// the residual block reader, the macroblock layer reader and the walk over a
// slice's macroblocks that keeps the per-4x4 coefficient counts the nC of
// clause 9.2.1 needs.
//
// Every read is bounded by the RBSP reader (past its end bits read as 0) and
// the end test runs after every macroblock, so no stream makes a read leave
// the buffer or a walk go past the picture. Only 4:2:0 8-bit streams reach
// here (the SPS reader refuses the others).
#ifndef ZEL_H264_DECODER_CAVLC_H
#define ZEL_H264_DECODER_CAVLC_H

#include "ZelH264BitReader.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264MbRecord.h"
#include "ZelTypes.h"

// Clause 6.4.3: the position of a luma 4x4 block in 4x4 units.
inline ZelUint32 ZelH264LumaBlockX(ZelUint32 blk)
{
    return ((blk >> 2) & 1) * 2 + (blk & 1);
}
inline ZelUint32 ZelH264LumaBlockY(ZelUint32 blk)
{
    return ((blk >> 3) & 1) * 2 + ((blk >> 1) & 1);
}

// Macroblock kinds the parser gives.
#define ZEL_H264_DEC_MB_I4X4 0u
#define ZEL_H264_DEC_MB_I8X8 1u
#define ZEL_H264_DEC_MB_I16X16 2u
#define ZEL_H264_DEC_MB_IPCM 3u
#define ZEL_H264_DEC_MB_P16X16 4u
#define ZEL_H264_DEC_MB_P16X8 5u
#define ZEL_H264_DEC_MB_P8X16 6u
#define ZEL_H264_DEC_MB_P8X8 7u
#define ZEL_H264_DEC_MB_P8X8REF0 8u
#define ZEL_H264_DEC_MB_PSKIP 9u
// base_mode_flag 1: type, partitions and motion come from the layer below
// (intra or inter as the macroblock there).
#define ZEL_H264_DEC_MB_BASE 10u

// Reads one residual_block_cavlc (clause 7.3.5.3.2): coefficients
// startIdx..endIdx of a block of maxNumCoeff into levels (zeroed first), nC
// chooses the coeff_token table (-1 chroma DC). Returns TotalCoeff, or -1
// for a code outside its table ("Invalid coefficient bits").
ZelInt32 ZelH264ReadResidualBlockCavlc(ZelH264BitReader *reader, ZelInt16 *levels, ZelInt32 startIdx,
                                       ZelInt32 endIdx, ZelInt32 maxNumCoeff, ZelInt32 nC);
// The same for a slice in scalable extension whose scan range is restricted
// (scan_idx_end - scan_idx_start below 15): a block of fewer than 16
// positions other than chroma DC reads coeff_token with nC limited to 7 and
// re-mapped to the pairs it can hold, and total_zeros in the table of its
// span (clause G.9.2.1). -1 also for a range outside the block.
ZelInt32 ZelH264ReadRestrictedBlockCavlc(ZelH264BitReader *reader, ZelInt16 *levels, ZelInt32 startIdx,
                                         ZelInt32 endIdx, ZelInt32 maxNumCoeff, ZelInt32 nC, ZelBool restricted);
// The coeff_token table of nC: 4 for chroma DC (-1), else 0 below 2, 1
// below 4, 2 below 8, 3 from 8.
inline ZelUint32 ZelH264CavlcTokenClass(ZelInt32 nC)
{
    return nC == -1 ? 4u : nC < 2 ? 0u : nC < 4 ? 1u : nC < 8 ? 2u : 3u;
}
// The macroblock reader's form: levels hold zeros already (the walk clears
// them where the pattern codes), the blocks of a macroblock are read from
// one window over the reader (which takes the position back when the
// window ends), nC is given as its table.
struct ZelH264BlockBits;
ZelInt32 ZelH264ReadClearedBlockCavlc(ZelH264BlockBits *bits, ZelInt16 *levels, ZelInt32 startIdx, ZelInt32 endIdx,
                                     ZelInt32 maxNumCoeff, ZelUint32 tokenClass, ZelBool restricted);

// The syntax of one macroblock as read (clause 7.3.5), before any
// reconstruction. Luma levels are per 4x4 block in block index order
// (clause 6.4.3) and scan order; an 8x8 block's 64 levels are interleaved
// from its four 4x4 reads as clause 7.3.5.3.2 states.
typedef struct ZelH264MbSyntax
{
    ZelUint8 kind;        // ZEL_H264_DEC_MB_*
    ZelUint8 mbType;      // mb_type as coded in its slice type
    ZelUint8 transform8x8;
    ZelUint8 intra16x16PredMode;
    ZelUint8 intraChromaPredMode;
    ZelUint8 prevIntraPredModeFlag[16];
    ZelUint8 remIntraPredMode[16];
    ZelUint8 subMbType[4];
    ZelUint8 refIdx[4];
    ZelInt16 mvd[16][2];  // per partition (16x16: 0; 16x8/8x16: 0, 1; 8x8: 4·sub + part)
    ZelUint8 cbp;         // luma + 16·chroma
    ZelInt8 qpDelta;
    ZelUint8 qp;          // QPY after mb_qp_delta
    ZelInt16 lumaDc[16];
    ZelInt16 luma[16][16];
    ZelInt16 luma8x8[4][64];
    ZelInt16 chromaDc[2][4];
    ZelInt16 chromaAc[2][4][15];
    ZelUint8 pcm[384];
    // Slices in scalable extension: the macroblock's inter-layer flags
    // (read or inferred); per partition (per 8x8 block of P_8x8) whether its
    // reference index and vector predictor come from the layer below; and
    // for a macroblock in base mode whether that layer's one is intra.
    ZelUint8 baseIntra;
    ZelUint8 residualPrediction;
    ZelUint8 motionPrediction[4];
} ZelH264MbSyntax;

// What the slice walk keeps per macroblock of the picture.
typedef struct ZelH264MbParseState
{
    ZelInt32 slice;  // slice number that decoded it, -1 before
    ZelUint8 kind;
    ZelUint8 qp;
    ZelUint8 totalCoeffLuma[16];   // raster order of the 4x4 blocks
    ZelUint8 totalCoeffChroma[2][4];
    // What CABAC's context selection reads of a neighbour.
    ZelUint8 cbp;                  // I_PCM: 0x2F
    ZelUint8 intraChromaPredMode;  // 0 for inter and I_PCM
    ZelUint8 transform8x8;
    ZelUint8 dcCodedBlockFlag[3];  // luma (I_16x16 only), Cb, Cr; I_PCM: 1
    ZelInt8 refIdx[16];            // raster 4x4; -1 intra
    ZelUint8 absMvd[16][2];        // raster 4x4, clipped to 127
    ZelUint8 baseMode;             // base_mode_flag (scalable slices)
} ZelH264MbParseState;

// What the macroblock layer of a slice in scalable extension reads beyond
// an AVC one: the slice header's adaptive and default flags for
// base_mode_flag, motion_prediction_flag_l0 and residual_prediction_flag,
// and per macroblock of the picture the record inherited from the layer
// below (type ZEL_H264_MB_INTRA_BASE over an intra macroblock there).
// With right or bottom scaled reference-layer offsets the layer below covers
// only the first windowWidthInMbs columns and windowHeightInMbs rows (0: the
// whole picture); a macroblock outside reads none of the three flags and
// infers them 0.
typedef struct ZelH264DecSvcMbFlags
{
    ZelUint8 adaptiveBaseMode, defaultBaseMode;
    ZelUint8 adaptiveMotionPrediction, defaultMotionPrediction;
    ZelUint8 adaptiveResidualPrediction, defaultResidualPrediction;
    const ZelH264MbRecord *inherited;
    ZelUint32 windowWidthInMbs, windowHeightInMbs;
} ZelH264DecSvcMbFlags;

// Whether macroblock mbAddr of a picture widthInMbs wide has a macroblock of
// the layer below under it.
inline ZelBool ZelH264DecSvcInWindow(const ZelH264DecSvcMbFlags *svc, ZelUint32 mbAddr, ZelUint32 widthInMbs)
{
    return (svc->windowWidthInMbs == 0 || mbAddr % widthInMbs < svc->windowWidthInMbs) &&
                   (svc->windowHeightInMbs == 0 || mbAddr / widthInMbs < svc->windowHeightInMbs)
               ? ZEL_TRUE
               : ZEL_FALSE;
}

typedef struct ZelH264SliceParse
{
    const ZelH264Sps *sps;
    const ZelH264Pps *pps;
    const ZelH264SliceHeader *header;
    ZelUint32 widthInMbs;
    ZelUint32 picSizeInMbs;
    // picSizeInMbs entries; a state whose slice number is below
    // firstSliceNumber (-1 after ZelH264ResetMbStates) belongs to no slice
    // of the picture.
    ZelH264MbParseState *mbs;
    ZelInt32 sliceNumber;
    // The number of the picture's first slice: slices count on from one
    // picture to the next, so a picture begins without touching the states
    // (0 with states reset).
    ZelInt32 firstSliceNumber;
    // No other slice of the picture is walked while this one is (the layer
    // takes one slice at a time): a macroblock is claimed without an atomic
    // exchange (ZelH264MbParseStateClaim).
    ZelBool alone;
    // Null for AVC slices and layers without inter-layer prediction.
    const ZelH264DecSvcMbFlags *svc;
    // Called for every macroblock after its syntax is read (skipped ones
    // included); may be null. A non-zero return stops the walk with it.
    ZelUint32 (*onMb)(void *opaque, ZelUint32 mbAddr, const ZelH264MbSyntax *mb);
    void *opaque;
    ZelUint32 mbsDecoded;  // set by the walk
} ZelH264SliceParse;

// Marks every macroblock of the picture as not decoded.
void ZelH264ResetMbStates(ZelH264MbParseState *mbs, ZelUint32 count);
// The same, leaving the rest of each state as it is: a slice claiming a
// macroblock clears its state (ZelH264MbParseStateStart), and no other
// part of a state not claimed is read.
void ZelH264UnclaimMbStates(ZelH264MbParseState *mbs, ZelUint32 count);

// Several slices of a picture may be walked at once, each on its own
// thread. A macroblock belongs to the slice that claims it first; the slice
// number is the only part of a state another slice reads (to learn that a
// neighbour is not its own), so it is read and written atomically and the
// rest of the state only by its owner. A number below the picture's first
// slice's is left from an earlier picture.
inline ZelInt32 ZelH264MbParseStateOwner(const ZelH264MbParseState *state)
{
    return __atomic_load_n(&state->slice, __ATOMIC_RELAXED);
}
// False when a slice of the picture (slice numbers from firstSlice on)
// holds the macroblock. A slice walked alone (the parts of one slice that
// threads share take disjoint macroblocks) takes it with a plain store: the
// exchange costs a wait for every store before it, with each macroblock.
inline ZelBool ZelH264MbParseStateClaim(ZelH264MbParseState *state, ZelInt32 slice, ZelInt32 firstSlice,
                                        ZelBool alone = ZEL_FALSE)
{
    ZelInt32 expected = ZelH264MbParseStateOwner(state);
    if (alone)
    {
        if (expected >= firstSlice)
            return ZEL_FALSE;
        __atomic_store_n(&state->slice, slice, __ATOMIC_RELAXED);
        return ZEL_TRUE;
    }
    while (expected < firstSlice)
        if (__atomic_compare_exchange_n(&state->slice, &expected, slice, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return ZEL_TRUE;
    return ZEL_FALSE;
}
// Clears the state for its owner `slice`.
void ZelH264MbParseStateStart(ZelH264MbParseState *state, ZelInt32 slice);

// Reads one macroblock_layer at mbAddr (its position already set in the
// walk); false for a value out of its range or an unreadable residual.
ZelBool ZelGetMbDataCavlc(ZelH264BitReader *reader, ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelUint8 *qp,
                          ZelH264MbSyntax *mb);

// Walks slice_data from first_mb_in_slice to the end of the RBSP: 0; 25 for
// a macroblock an earlier slice decoded; 33 for an unreadable macroblock, a
// skip run past the picture or data after its last macroblock. The reader
// stands at the first bit of slice_data.
ZelUint32 ZelH264ParseSliceDataCavlc(ZelH264BitReader *reader, ZelH264SliceParse *slice);

#endif  // ZEL_H264_DECODER_CAVLC_H
