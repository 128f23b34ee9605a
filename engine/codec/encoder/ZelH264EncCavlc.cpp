#include "ZelH264EncCavlc.h"

#include <assert.h>
#include <string.h>

#include "ZelH264BitWriter.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264SliceHeader.h"
#include "ZelH264Tables.h"

// The tables list every valid combination in order (class, then the count,
// then the smaller index), so a row is found by counting the rows before it
// instead of searching. The table test checks these against every row.

// coeff_token: per class a count of 0 has one row, 1 two, 2 three and every
// higher count four (trailing ones 0..3).
static ZelUint32 CoeffTokenRow(ZelUint32 ncClass, ZelUint32 trailingOnes, ZelUint32 totalCoeff)
{
    ZelUint32 base = ncClass * 62u;  // classes 0..3 take counts 0..16
    ZelUint32 offset = totalCoeff == 0 ? 0 : totalCoeff == 1 ? 1 : totalCoeff == 2 ? 3 : 6 + 4 * (totalCoeff - 3);
    return base + offset + trailingOnes;
}

// total_zeros of a 4x4 block: count t has 17 - t rows (total_zeros 0..16-t).
static ZelUint32 TotalZeros4x4Row(ZelUint32 totalCoeff, ZelUint32 totalZeros)
{
    ZelUint32 t = totalCoeff - 1;
    return t * 17 - t * (t + 1) / 2 + totalZeros;
}

// Chroma DC of 4:2:0: count t has 5 - t rows.
static ZelUint32 TotalZerosChromaDcRow(ZelUint32 totalCoeff, ZelUint32 totalZeros)
{
    ZelUint32 t = totalCoeff - 1;
    return t * 5 - t * (t + 1) / 2 + totalZeros;
}

// run_before: zerosLeft class c of 1..6 has c + 1 rows, class 7 fifteen.
static ZelUint32 RunBeforeRow(ZelUint32 zerosLeft, ZelUint32 runBefore)
{
    ZelUint32 c = zerosLeft < 7 ? zerosLeft : 7;
    return (c - 1) * (c + 2) / 2 + runBefore;
}

ZelUint32 ZelH264EncWriteCoeffTokenEntry(ZelH264BitReader *writer, ZelUint32 ncClass, ZelUint32 trailingOnes,
                                         ZelUint32 totalCoeff)
{
    const ZelUint16 *row = g_ZelH264CavlcCoeffToken[CoeffTokenRow(ncClass, trailingOnes, totalCoeff)];
    assert(row[ZEL_H264_CAVLC_COEFF_TOKEN_NC_CLASS] == ncClass &&
           row[ZEL_H264_CAVLC_COEFF_TOKEN_TOTAL_COEFF] == totalCoeff &&
           row[ZEL_H264_CAVLC_COEFF_TOKEN_TRAILING_ONES] == trailingOnes);
    return ZelH264BitWriterPutBits(writer, row[ZEL_H264_CAVLC_COEFF_TOKEN_CODE],
                                   row[ZEL_H264_CAVLC_COEFF_TOKEN_LENGTH]);
}

// One level other than a trailing one as level_prefix and level_suffix
// (clause 9.2.2.1 read backwards). levelCode counts magnitudes 1, -1, 2,
// -2, ... from 0; suffixLength 0 codes 0..13 in the prefix alone and 14..29
// with prefix 14 and a 4-bit suffix. Beyond that, prefix 15 carries a
// 12-bit suffix, and each further prefix one more suffix bit.
static ZelUint32 WriteLevel(ZelH264BitReader *writer, ZelUint32 levelCode, ZelUint32 suffixLength)
{
    ZelUint32 prefix, suffix = 0, suffixSize = 0;
    if (suffixLength == 0 && levelCode < 14)
        prefix = levelCode;
    else if (suffixLength == 0 && levelCode < 30)
    {
        prefix = 14;
        suffix = levelCode - 14;
        suffixSize = 4;
    }
    else if (suffixLength > 0 && levelCode < (15u << suffixLength))
    {
        prefix = levelCode >> suffixLength;
        suffix = levelCode & ((1u << suffixLength) - 1);
        suffixSize = suffixLength;
    }
    else
    {
        ZelUint32 escape = levelCode - (15u << suffixLength) - (suffixLength == 0 ? 15u : 0u);
        prefix = 15;
        // Prefix p (16 or more) adds 2^(p-3) - 4096 to its p-3 suffix bits,
        // so it covers escapes from 2^(p-3) - 4096 up to 2^(p-2) - 4096.
        while (escape >= (1u << (prefix - 2)) - 4096u)
            prefix++;
        if (prefix > 15)
            escape -= (1u << (prefix - 3)) - 4096;
        suffix = escape;
        suffixSize = prefix - 3;
    }
    ZelUint32 bits = 0;
    // level_prefix zeros and the 1; a prefix is at most 25 for 16-bit levels.
    bits += ZelH264BitWriterPutBits(writer, 1, prefix + 1);
    if (suffixSize)
        bits += ZelH264BitWriterPutBits(writer, suffix, suffixSize);
    return bits;
}

ZelBool ZelH264EncRestrictedScanSupported(ZelUint32 scanIdxStart, ZelUint32 scanIdxEnd)
{
    if (scanIdxStart > 15 || scanIdxEnd > 15)
        return ZEL_FALSE;
    if (scanIdxStart > scanIdxEnd)
        return ZEL_TRUE;
    // The luma span, and the chroma and Intra 16x16 AC span one below.
    ZelUint32 luma = scanIdxEnd - scanIdxStart + 1;
    ZelUint32 ac = scanIdxEnd - (scanIdxStart ? scanIdxStart - 1 : 0);
    return !(luma >= 5 && luma <= 8) && !(scanIdxEnd > 0 && ac >= 5 && ac <= 8);
}

void ZelH264EncRestrictedCoeffToken(ZelUint32 ncClass, ZelUint32 maxCoeff, ZelUint32 *trailingOnes,
                                    ZelUint32 *totalCoeff)
{
    ZelUint32 column = ncClass == 0 ? ZEL_H264_SVC_COEFF_TOKEN_IDX_IDX_NC0
                     : ncClass == 1 ? ZEL_H264_SVC_COEFF_TOKEN_IDX_IDX_NC2
                                    : ZEL_H264_SVC_COEFF_TOKEN_IDX_IDX_NC4;
    // Rows are in the coeff_token tables' order, so the pair's row is that
    // of class 0.
    ZelUint32 own = g_ZelH264SvcCoeffTokenIdx[CoeffTokenRow(0, *trailingOnes, *totalCoeff)][column];
    // The pairs a block of maxCoeff can hold take the shortest codes, in
    // the order of their indices: the pair's rank among them names the code.
    ZelUint32 rank = 0;
    for (ZelUint32 r = 0; r < ZEL_H264_SVC_COEFF_TOKEN_IDX_ROWS; r++)
    {
        const ZelUint8 *row = g_ZelH264SvcCoeffTokenIdx[r];
        if (row[ZEL_H264_SVC_COEFF_TOKEN_IDX_TOTAL_COEFF] <= maxCoeff && row[column] < own)
            rank++;
    }
    for (ZelUint32 r = 0; r < ZEL_H264_SVC_COEFF_TOKEN_IDX_ROWS; r++)
    {
        const ZelUint8 *row = g_ZelH264SvcCoeffTokenIdx[r];
        if (row[column] == rank)
        {
            *trailingOnes = row[ZEL_H264_SVC_COEFF_TOKEN_IDX_TRAILING_ONES];
            *totalCoeff = row[ZEL_H264_SVC_COEFF_TOKEN_IDX_TOTAL_COEFF];
            return;
        }
    }
}

ZelUint32 ZelH264EncWriteResidualBlockCavlc(ZelH264BitReader *writer, const ZelInt16 *coefficients,
                                            ZelUint32 maxNumCoeff, ZelUint32 startIdx, ZelUint32 endIdx,
                                            ZelUint32 ncClass, ZelUint8 *totalCoeffOut, ZelBool interleave,
                                            ZelUint32 part)
{
    return ZelH264EncWriteRestrictedBlockCavlc(writer, coefficients, maxNumCoeff, startIdx, endIdx, ncClass,
                                               totalCoeffOut, interleave, part, ZEL_FALSE);
}

ZelUint32 ZelH264EncWriteRestrictedBlockCavlc(ZelH264BitReader *writer, const ZelInt16 *coefficients,
                                              ZelUint32 maxNumCoeff, ZelUint32 startIdx, ZelUint32 endIdx,
                                              ZelUint32 ncClass, ZelUint8 *totalCoeffOut, ZelBool interleave,
                                              ZelUint32 part, ZelBool restricted)
{
    assert(startIdx <= endIdx && endIdx < maxNumCoeff);
    ZelUint32 span = endIdx - startIdx + 1;
    // Chroma DC keeps its own table; a block over the whole scan maps every
    // pair onto itself.
    restricted = restricted && maxNumCoeff != 4 && span < 16;
    assert(!restricted || span <= 4 || span > 8);
    // Non-zero levels from the highest scan position down, with the zeros
    // that precede each one in scan order.
    ZelInt32 level[16];
    ZelUint32 run[16];
    ZelUint32 totalCoeff = 0, totalZeros = 0;
    ZelUint32 zeros = 0;
    ZelBool seen = ZEL_FALSE;
    for (ZelInt32 k = (ZelInt32)endIdx; k >= (ZelInt32)startIdx; k--)
    {
        ZelInt32 v = coefficients[interleave ? 4 * k + (ZelInt32)part : k];
        if (v == 0)
        {
            if (seen)
                zeros++;
            continue;
        }
        if (seen)
        {
            run[totalCoeff - 1] = zeros;
            totalZeros += zeros;
        }
        zeros = 0;
        seen = ZEL_TRUE;
        level[totalCoeff++] = v;
    }
    if (totalCoeff)
        run[totalCoeff - 1] = zeros;  // the zeros below the lowest level
    totalZeros += totalCoeff ? zeros : 0;
    if (totalCoeffOut)
        *totalCoeffOut = (ZelUint8)totalCoeff;

    ZelUint32 trailingOnes = 0;
    while (trailingOnes < totalCoeff && trailingOnes < 3 && (level[trailingOnes] == 1 || level[trailingOnes] == -1))
        trailingOnes++;

    ZelUint32 tokenOnes = trailingOnes, tokenCoeff = totalCoeff, tokenClass = ncClass;
    if (restricted)
    {
        tokenClass = ncClass < 2 ? ncClass : 2;  // nC limited to 7
        ZelH264EncRestrictedCoeffToken(tokenClass, span, &tokenOnes, &tokenCoeff);
    }
    ZelUint32 bits = ZelH264EncWriteCoeffTokenEntry(writer, tokenClass, tokenOnes, tokenCoeff);
    if (totalCoeff == 0)
        return bits;
    for (ZelUint32 i = 0; i < trailingOnes; i++)
        bits += ZelH264BitWriterPutBits(writer, level[i] < 0 ? 1u : 0u, 1);

    ZelUint32 suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    for (ZelUint32 i = trailingOnes; i < totalCoeff; i++)
    {
        ZelInt32 v = level[i];
        ZelUint32 levelCode = v > 0 ? (ZelUint32)(2 * v - 2) : (ZelUint32)(-2 * v - 1);
        // The first level after fewer than three trailing ones cannot be ±1,
        // so its code starts two lower.
        if (i == trailingOnes && trailingOnes < 3)
            levelCode -= 2;
        bits += WriteLevel(writer, levelCode, suffixLength);
        if (suffixLength == 0)
            suffixLength = 1;
        ZelUint32 magnitude = (ZelUint32)(v < 0 ? -v : v);
        if (magnitude > (3u << (suffixLength - 1)) && suffixLength < 6)
            suffixLength++;
    }

    if (totalCoeff < span)
    {
        const ZelUint8 *dcRow = 0;
        const ZelUint16 *row = 0;
        // A shorter block reads the table of a larger count (tzVlcIndex):
        // the chroma DC table up to 4 coefficients, the 4x4 one from 9.
        ZelUint32 tzIndex = totalCoeff;
        if (restricted && span <= 4)
            tzIndex = totalCoeff + 4 - span;
        else if (restricted && span < 15)
            tzIndex = totalCoeff + 16 - span;
        if (maxNumCoeff == 4 || (restricted && span <= 4))
        {
            dcRow = g_ZelH264CavlcTotalZerosChromaDc420[TotalZerosChromaDcRow(tzIndex, totalZeros)];
            bits += ZelH264BitWriterPutBits(writer, dcRow[ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_CODE],
                                            dcRow[ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_LENGTH]);
        }
        else
        {
            row = g_ZelH264CavlcTotalZeros4x4[TotalZeros4x4Row(tzIndex, totalZeros)];
            bits += ZelH264BitWriterPutBits(writer, row[ZEL_H264_CAVLC_TOTAL_ZEROS4X4_CODE],
                                            row[ZEL_H264_CAVLC_TOTAL_ZEROS4X4_LENGTH]);
        }
    }
    ZelUint32 zerosLeft = totalZeros;
    for (ZelUint32 i = 0; i + 1 < totalCoeff && zerosLeft > 0; i++)
    {
        const ZelUint8 *row = g_ZelH264CavlcRunBefore[RunBeforeRow(zerosLeft, run[i])];
        bits += ZelH264BitWriterPutBits(writer, row[ZEL_H264_CAVLC_RUN_BEFORE_CODE],
                                        row[ZEL_H264_CAVLC_RUN_BEFORE_LENGTH]);
        zerosLeft -= run[i];
    }
    return bits;
}

// Coded coefficients of a neighbouring record's 4x4 block.
static ZelUint32 NeighbourCount(const ZelH264MbRecord *record, ZelUint32 block)
{
    return record->type == ZEL_H264_MB_IPCM ? 16u : record->nonZero[block];
}

ZelUint32 ZelH264CavlcPredictNc(ZelUint32 availability, const ZelH264MbRecord *left, const ZelH264MbRecord *upper,
                                const ZelH264MbRecord *current, ZelUint32 block)
{
    // z-scan index to (x, y) in 4x4 blocks and back.
    ZelUint32 x = ((block >> 1) & 2u) | (block & 1u);
    ZelUint32 y = ((block >> 2) & 2u) | ((block >> 1) & 1u);
#define ZEL_ZSCAN(bx, by) ((((by) & 2u) << 2) | (((bx) & 2u) << 1) | (((by) & 1u) << 1) | ((bx) & 1u))
    ZelBool hasA = ZEL_TRUE, hasB = ZEL_TRUE;
    ZelUint32 nA = 0, nB = 0;
    if (x > 0)
        nA = current->nonZero[ZEL_ZSCAN(x - 1, y)];
    else if ((availability & ZEL_H264_NEIGHBOUR_A) && left)
        nA = NeighbourCount(left, ZEL_ZSCAN(3u, y));
    else
        hasA = ZEL_FALSE;
    if (y > 0)
        nB = current->nonZero[ZEL_ZSCAN(x, y - 1)];
    else if ((availability & ZEL_H264_NEIGHBOUR_B) && upper)
        nB = NeighbourCount(upper, ZEL_ZSCAN(x, 3u));
    else
        hasB = ZEL_FALSE;
#undef ZEL_ZSCAN
    ZelUint32 nC = hasA && hasB ? (nA + nB + 1) >> 1 : hasA ? nA : hasB ? nB : 0;
    return nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

ZelUint32 ZelH264EncCodedBlockPatternCode(ZelUint32 codedBlockPattern, ZelBool intra)
{
    ZelUint32 column = intra ? ZEL_H264_CBP_MAPPING_CHROMA420422_CBP_INTRA : ZEL_H264_CBP_MAPPING_CHROMA420422_CBP_INTER;
    for (ZelUint32 code = 0; code < 48; code++)
        if (g_ZelH264CbpMappingChroma420422[code][column] == codedBlockPattern)
            return code;
    return 0xFF;
}

ZelInt32 ZelH264EncQpDelta(ZelUint32 qp, ZelUint32 qpPred)
{
    ZelInt32 delta = (ZelInt32)qp - (ZelInt32)qpPred;
    if (delta > 25)
        delta -= 52;
    else if (delta < -26)
        delta += 52;
    return delta;
}


// nC class of chroma AC block b (raster 2x2) of component c.
static ZelUint32 ChromaNcClass(const ZelH264EncCavlcSlice *slice, ZelUint32 mbAddr, ZelUint32 availability,
                               ZelUint32 c, ZelUint32 b)
{
    const ZelUint8 *own = slice->chromaNonZero[mbAddr] + 4 * c;
    ZelBool hasA = ZEL_TRUE, hasB = ZEL_TRUE;
    ZelUint32 nA = 0, nB = 0;
    if (b & 1u)
        nA = own[b - 1];
    else if (availability & ZEL_H264_NEIGHBOUR_A)
        nA = slice->chromaNonZero[mbAddr - 1][4 * c + b + 1];
    else
        hasA = ZEL_FALSE;
    if (b & 2u)
        nB = own[b - 2];
    else if (availability & ZEL_H264_NEIGHBOUR_B)
        nB = slice->chromaNonZero[mbAddr - slice->widthInMbs][4 * c + b + 2];
    else
        hasB = ZEL_FALSE;
    ZelUint32 nC = hasA && hasB ? (nA + nB + 1) >> 1 : hasA ? nA : hasB ? nB : 0;
    return nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

ZelUint32 ZelH264EncWriteMbCavlc(ZelH264EncCavlcSlice *slice, ZelH264MbRecord *records, ZelUint32 mbAddr,
                                 ZelUint32 availability, const ZelH264EncMbCoefficients *coefficients,
                                 ZelUint32 *textureBits, ZelH264BitReader *rollback)
{
    ZelH264BitReader *w = slice->writer;
    ZelH264MbRecord *mb = &records[mbAddr];
    ZelUint8 *chromaTotals = slice->chromaNonZero[mbAddr];
    ZelBool pSlice = slice->sliceType == ZEL_H264_SLICE_P;
    if (textureBits)
        *textureBits = 0;
    if (pSlice && mb->type == ZEL_H264_MB_SKIP)
    {
        mb->qpY = (ZelUint8)slice->qpPred;
        ZelH264EncSetChromaQp(mb, slice->chromaQpIndexOffset);
        mb->transform8x8 = 0;
        mb->codedBlockPattern = 0;
        memset(mb->nonZero, 0, sizeof mb->nonZero);
        memset(chromaTotals, 0, 8);
        if (slice->scalable)
        {
            mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = 0;
            memset(mb->motionPredictionFlag, 0, sizeof mb->motionPredictionFlag);
        }
        slice->skipRun++;
        return 1;
    }

    ZelUint32 start = w->bitPosition;
    if (rollback && (!pSlice || slice->skipRun == 0))
        *rollback = *w;
    if (pSlice)
    {
        ZelH264BitWriterWriteUe32(w, slice->skipRun);
        if (rollback && slice->skipRun)
            *rollback = *w;
        slice->skipRun = 0;
    }

    ZelBool svc = slice->scalable;
    ZelBool baseMode = ZEL_FALSE;
    if (svc && slice->adaptiveBaseMode)
    {
        baseMode = mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] != 0;
        ZelH264BitWriterPutBits(w, baseMode ? 1u : 0u, 1);
    }
    else if (svc)
        baseMode = slice->defaultBaseMode;
    mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = baseMode ? 1 : 0;
    ZelBool motionPredictionWritten = svc && slice->adaptiveMotionPrediction;
    ZelUint8 inferredMotionPrediction = svc && slice->defaultMotionPrediction ? 1 : 0;

    // With base mode the type is inferred from the layer below, so the
    // record's intra kinds name no written prediction.
    ZelBool intra = !baseMode && mb->type < ZEL_H264_MB_INTER;
    ZelBool i16 = !baseMode && mb->type == ZEL_H264_MB_INTRA16X16;
    ZelUint32 cbp = mb->codedBlockPattern;
    ZelUint32 cbpLuma = cbp & 15u, cbpChroma = cbp >> 4;
    ZelBool noSub8x8 = ZEL_TRUE;

    if (intra)
    {
        ZelUint32 mbType = i16 ? 1 + mb->intraModes[0] + 4 * cbpChroma + (cbpLuma ? 12 : 0) : 0;
        ZelH264BitWriterWriteUe32(w, mbType + (pSlice ? 5 : 0));
        if (!i16)
        {
            // No 8x8 intra prediction is produced: the flag is always 0.
            if (slice->transform8x8Mode)
                ZelH264BitWriterPutBits(w, 0, 1);
            mb->transform8x8 = 0;
            for (ZelUint32 b = 0; b < 16; b++)
            {
                ZelUint32 mode = mb->intraModes[b];
                ZelH264BitWriterPutBits(w, (mode >> 7) & 1u, 1);
                if (!(mode & 0x80u))
                    ZelH264BitWriterPutBits(w, (mode & 0x0Fu) - ((mode >> 6) & 1u), 3);
            }
        }
        ZelH264BitWriterWriteUe32(w, mb->intraChromaPredMode);
    }
    else if (!baseMode)
    {
        ZelUint32 type = mb->partitionMode;
        ZelH264BitWriterWriteUe32(w, type);
        ZelUint32 range = slice->numRefIdxL0ActiveMinus1;
        ZelH264MbPartition parts[16];
        ZelUint32 n = ZelH264MbPartitions(type, mb->subPartitionMode, parts);
        if (type == ZEL_H264_P8X8 || type == ZEL_H264_P8X8REF0)
        {
            for (ZelUint32 q = 0; q < 4; q++)
            {
                ZelH264BitWriterWriteUe32(w, mb->subPartitionMode[q]);
                if (mb->subPartitionMode[q] != ZEL_H264_SUB8X8)
                    noSub8x8 = ZEL_FALSE;
            }
            for (ZelUint32 q = 0; q < 4; q++)
                if (motionPredictionWritten)
                    ZelH264BitWriterPutBits(w, mb->motionPredictionFlag[q] ? 1u : 0u, 1);
                else
                    mb->motionPredictionFlag[q] = inferredMotionPrediction;
            if (range > 0 && type != ZEL_H264_P8X8REF0)
                for (ZelUint32 q = 0; q < 4; q++)
                    if (!mb->motionPredictionFlag[q])
                        ZelH264BitWriterWriteTe(w, range, (ZelUint32)mb->refIdxL0[q]);
        }
        else
        {
            ZelUint32 partitions = type == ZEL_H264_P16X16 ? 1u : 2u;
            for (ZelUint32 k = 0; k < 4; k++)
                if (k >= partitions)
                    mb->motionPredictionFlag[k] = 0;
                else if (motionPredictionWritten)
                    ZelH264BitWriterPutBits(w, mb->motionPredictionFlag[k] ? 1u : 0u, 1);
                else
                    mb->motionPredictionFlag[k] = inferredMotionPrediction;
            // The partitions' quadrants: {0}, {0, 2} or {0, 1}.
            if (range > 0)
                for (ZelUint32 k = 0; k < n; k++)
                    if (!mb->motionPredictionFlag[k])
                        ZelH264BitWriterWriteTe(w, range, (ZelUint32)mb->refIdxL0[parts[k].quadrant]);
        }
        for (ZelUint32 k = 0; k < n; k++)
        {
            ZelH264Mv mvd = mb->mvdL0[ZelH264ZScanOfRaster[4 * parts[k].by + parts[k].bx]];
            ZelH264BitWriterWriteSe(w, mvd.x);
            ZelH264BitWriterWriteSe(w, mvd.y);
        }
    }

    if (svc && slice->sliceType != ZEL_H264_SLICE_I && (baseMode || !intra))
    {
        if (slice->adaptiveResidualPrediction)
            ZelH264BitWriterPutBits(w, mb->residualPrediction ? 1u : 0u, 1);
        else
            mb->residualPrediction = slice->defaultResidualPrediction ? 1 : 0;
    }
    else if (svc)
        mb->residualPrediction = 0;

    memset(mb->nonZero, 0, sizeof mb->nonZero);
    memset(chromaTotals, 0, 8);
    ZelUint32 scanStart = svc ? slice->scanIdxStart : 0, scanEnd = svc ? slice->scanIdxEnd : 15;
    assert(!svc || ZelH264EncRestrictedScanSupported(scanStart, scanEnd));
    if (scanStart > scanEnd)
    {
        // A slice without residual: the decoder holds no coded block and
        // the running QP.
        mb->codedBlockPattern = 0;
        mb->qpY = (ZelUint8)slice->qpPred;
        ZelH264EncSetChromaQp(mb, slice->chromaQpIndexOffset);
        mb->transform8x8 = 0;
        return w->bitPosition - start;
    }
    ZelBool restricted = svc && scanEnd - scanStart < 15;
    // A restricted scan shifts the codes by one: codeNum 0 stands for the
    // neighbours' pattern, which this encoder never asks for.
    if (!i16)
        ZelH264BitWriterWriteUe32(w, ZelH264EncCodedBlockPatternCode(cbp, intra) + (restricted ? 1u : 0u));
    if (cbp == 0 && !i16)
    {
        // The decoder infers the running QP for a macroblock without
        // residual, whatever the decision chose.
        mb->qpY = (ZelUint8)slice->qpPred;
        ZelH264EncSetChromaQp(mb, slice->chromaQpIndexOffset);
        mb->transform8x8 = 0;
        return w->bitPosition - start;
    }
    // transform_size_8x8_flag exists only for inter macroblocks without
    // sub-8x8 partitions (noSubMbPartSizeLessThan8x8Flag): anywhere else it
    // would shift every later element for a standard decoder.
    if ((!baseMode && (intra || !noSub8x8)) || !slice->transform8x8Mode || !cbpLuma)
        mb->transform8x8 = 0;
    else
        ZelH264BitWriterPutBits(w, mb->transform8x8 ? 1u : 0u, 1);
    ZelH264BitWriterWriteSe8(w, (ZelInt8)ZelH264EncQpDelta(mb->qpY, slice->qpPred));
    slice->qpPred = mb->qpY;
    ZelH264EncSetChromaQp(mb, slice->chromaQpIndexOffset);

    // Neighbour records only where they exist: mbAddr - 1 of the first
    // macroblock is no record at all.
    const ZelH264MbRecord *left = (availability & ZEL_H264_NEIGHBOUR_A) ? mb - 1 : 0;
    const ZelH264MbRecord *upper = (availability & ZEL_H264_NEIGHBOUR_B) ? mb - slice->widthInMbs : 0;
    ZelUint32 texture = 0;
    // The AC blocks (Intra 16x16 luma, chroma) start one scan position
    // lower; a range that ends at DC leaves them out.
    ZelUint32 acStart = scanStart ? scanStart - 1 : 0;
    ZelBool acCoded = scanEnd > 0;
    if (i16 && scanStart == 0)
        texture += ZelH264EncWriteResidualBlockCavlc(w, coefficients->lumaDc, 16, 0, 15,
                                                     ZelH264CavlcPredictNc(availability, left, upper, mb, 0),
                                                     0, ZEL_FALSE, 0);
    for (ZelUint32 b = 0; b < 16; b++)
    {
        if (!(cbpLuma & (1u << (b >> 2))))
            continue;
        ZelUint32 ncClass = ZelH264CavlcPredictNc(availability, left, upper, mb, b);
        if (i16 && acCoded)
            texture += ZelH264EncWriteRestrictedBlockCavlc(w, coefficients->luma[b], 15, acStart, scanEnd - 1,
                                                           ncClass, &mb->nonZero[b], ZEL_FALSE, 0, restricted);
        else if (i16)
            continue;
        else if (mb->transform8x8)
            texture += ZelH264EncWriteRestrictedBlockCavlc(w, coefficients->luma8x8[b >> 2], 16, scanStart, scanEnd,
                                                           ncClass, &mb->nonZero[b], ZEL_TRUE, b & 3u, restricted);
        else
            texture += ZelH264EncWriteRestrictedBlockCavlc(w, coefficients->luma[b], 16, scanStart, scanEnd, ncClass,
                                                           &mb->nonZero[b], ZEL_FALSE, 0, restricted);
    }
    if (cbpChroma && scanStart == 0)
        for (ZelUint32 c = 0; c < 2; c++)
            texture += ZelH264EncWriteResidualBlockCavlc(w, coefficients->chromaDc[c], 4, 0, 3,
                                                         ZEL_H264_CAVLC_CLASS_CHROMA_DC, 0, ZEL_FALSE, 0);
    if (cbpChroma == 2 && acCoded)
        for (ZelUint32 c = 0; c < 2; c++)
            for (ZelUint32 b = 0; b < 4; b++)
                texture += ZelH264EncWriteRestrictedBlockCavlc(w, coefficients->chromaAc[c][b], 15, acStart,
                                                               scanEnd - 1,
                                                               ChromaNcClass(slice, mbAddr, availability, c, b),
                                                               &chromaTotals[4 * c + b], ZEL_FALSE, 0, restricted);
    if (textureBits)
        *textureBits = texture;
    return w->bitPosition - start;
}

ZelUint32 ZelH264EncFinishSliceCavlc(ZelH264EncCavlcSlice *slice)
{
    ZelUint32 bits = 0;
    if (slice->sliceType == ZEL_H264_SLICE_P && slice->skipRun)
        bits += ZelH264BitWriterWriteUe32(slice->writer, slice->skipRun);
    slice->skipRun = 0;
    return bits + ZelH264BitWriterTrailingBits(slice->writer);
}
