#include "ZelH264DecoderCavlc.h"

#include <stddef.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZelH264DecoderBits.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264Tables.h"

namespace {

// Clears n bytes (at least 16) with vector stores, the last overlapping the
// one before: the string store memset makes of these sizes takes longer to
// start than the clearing, and the level writes that follow wait for it.
inline void ClearBytes(void *p, size_t n)
{
#if defined(__SSE2__)
    unsigned char *bytes = static_cast<unsigned char *>(p);
    const __m128i zero = _mm_setzero_si128();
    size_t at = 0;
    for (; at + 16 <= n; at += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + at), zero);
    if (at < n)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + n - 16), zero);
#else
    memset(p, 0, n);
#endif
}

// A codeword table of one syntax element as two levels of direct look-up:
// the next 8 bits index a class's first level, whose entry is the codeword
// (when it has at most 8 bits) or a link to a second level indexed by the
// 8 bits after. An entry packs the codeword's length (bits 11 to 15) over
// what the caller needs of its row (bits 0 to 10); 0 is no codeword, a
// length of 0 with a value is a link (second level value - 1). The tables
// are prefix-free per class, so every position has at most one codeword.
template <ZelUint32 Classes, ZelUint32 Seconds>
struct VlcTable
{
    ZelUint16 first[Classes][256];
    ZelUint16 second[Seconds][256];
    ZelUint32 seconds;
};

template <ZelUint32 Classes, ZelUint32 Seconds, typename Row, typename Payload>
VlcTable<Classes, Seconds> MakeVlcTable(const Row *rows, ZelUint32 count, ZelUint32 classCol, ZelUint32 lengthCol,
                                        ZelUint32 codeCol, Payload payload)
{
    VlcTable<Classes, Seconds> t = {};
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelUint32 cls = rows[i][classCol], length = rows[i][lengthCol], code = rows[i][codeCol];
        if (cls >= Classes || length == 0 || length > 16)
            continue;
        const ZelUint16 entry = (ZelUint16)((length << 11) | payload(rows[i]));
        if (length <= 8)
        {
            const ZelUint32 from = code << (8 - length);
            for (ZelUint32 v = from; v < from + (1u << (8 - length)); v++)
                if (t.first[cls][v] == 0)
                    t.first[cls][v] = entry;
            continue;
        }
        const ZelUint32 prefix = code >> (length - 8);
        ZelUint16 &link = t.first[cls][prefix];
        if (link == 0)
        {
            if (t.seconds == Seconds)
                continue;  // sized below from the tables; never reached
            link = (ZelUint16)(++t.seconds);
        }
        if ((link >> 11) != 0)
            continue;  // a shorter codeword owns the prefix: not prefix-free
        ZelUint16 *second = t.second[link - 1];
        const ZelUint32 from = (code << (16 - length)) & 255u;
        for (ZelUint32 v = from; v < from + (1u << (16 - length)); v++)
            if (second[v] == 0)
                second[v] = entry;
    }
    return t;
}

// The codeword of class cls at the reader's position: its payload, or -1
// when none begins there.
template <ZelUint32 Classes, ZelUint32 Seconds>
__attribute__((always_inline)) inline ZelInt32 ReadVlc(ZelH264BlockBits &bits, const VlcTable<Classes, Seconds> &t,
                                                       ZelUint32 cls)
{
    if (cls >= Classes)
        return -1;
    const ZelUint32 peek = bits.Peek(16);
    ZelUint32 entry = t.first[cls][peek >> 8];
    if (entry != 0 && (entry >> 11) == 0)
        entry = t.second[entry - 1][peek & 255u];
    if (entry == 0)
        return -1;
    bits.Skip(entry >> 11);
    return (ZelInt32)(entry & 2047u);
}

// coeff_token: TrailingOnes in bits 0 and 1, TotalCoeff above. Six classes
// of nC; 20 codewords of more than 8 bits begin with distinct prefixes.
using CoeffTokenTable = VlcTable<6, 20>;
// total_zeros by tzVlcIndex (1 to 15, 3 and 7 for the chroma DC tables).
using TotalZerosTable = VlcTable<16, 2>;
using TotalZerosDcTable = VlcTable<8, 1>;
// run_before by zerosLeft (1 to 6, 7 above).
using RunBeforeTable = VlcTable<8, 1>;

const CoeffTokenTable g_CoeffTokens = MakeVlcTable<6, 20>(
        g_ZelH264CavlcCoeffToken, ZEL_H264_CAVLC_COEFF_TOKEN_ROWS, ZEL_H264_CAVLC_COEFF_TOKEN_NC_CLASS,
        ZEL_H264_CAVLC_COEFF_TOKEN_LENGTH, ZEL_H264_CAVLC_COEFF_TOKEN_CODE, [](const ZelUint16 *row) {
            return (ZelUint32)row[ZEL_H264_CAVLC_COEFF_TOKEN_TRAILING_ONES] |
                   ((ZelUint32)row[ZEL_H264_CAVLC_COEFF_TOKEN_TOTAL_COEFF] << 2);
        });

const TotalZerosTable g_TotalZeros = MakeVlcTable<16, 2>(
        g_ZelH264CavlcTotalZeros4x4, ZEL_H264_CAVLC_TOTAL_ZEROS4X4_ROWS, ZEL_H264_CAVLC_TOTAL_ZEROS4X4_TZ_VLC_INDEX,
        ZEL_H264_CAVLC_TOTAL_ZEROS4X4_LENGTH, ZEL_H264_CAVLC_TOTAL_ZEROS4X4_CODE,
        [](const ZelUint16 *row) { return (ZelUint32)row[ZEL_H264_CAVLC_TOTAL_ZEROS4X4_TOTAL_ZEROS]; });

const TotalZerosDcTable g_TotalZerosChromaDc = MakeVlcTable<8, 1>(
        g_ZelH264CavlcTotalZerosChromaDc420, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_ROWS,
        ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_TZ_VLC_INDEX, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_LENGTH,
        ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_CODE,
        [](const ZelUint8 *row) { return (ZelUint32)row[ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_TOTAL_ZEROS]; });

const TotalZerosDcTable g_TotalZerosChromaDc422 = MakeVlcTable<8, 1>(
        g_ZelH264CavlcTotalZerosChromaDc422, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_ROWS,
        ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_TZ_VLC_INDEX, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_LENGTH,
        ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_CODE,
        [](const ZelUint8 *row) { return (ZelUint32)row[ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_TOTAL_ZEROS]; });

const RunBeforeTable g_RunBefore = MakeVlcTable<8, 1>(
        g_ZelH264CavlcRunBefore, ZEL_H264_CAVLC_RUN_BEFORE_ROWS, ZEL_H264_CAVLC_RUN_BEFORE_ZEROS_LEFT_CLASS,
        ZEL_H264_CAVLC_RUN_BEFORE_LENGTH, ZEL_H264_CAVLC_RUN_BEFORE_CODE,
        [](const ZelUint8 *row) { return (ZelUint32)row[ZEL_H264_CAVLC_RUN_BEFORE_RUN_BEFORE]; });

// A restricted scan range of span coefficients (below 16) reads its
// coeff_token in the table of nC limited to 7 and maps the pair read onto
// the pairs such a block can hold: the pair's index (its column of the
// remapping table) counts those pairs in index order. False when the index
// names no such pair.
ZelBool RemapCoeffToken(ZelUint32 tokenClass, ZelInt32 span, ZelInt32 *trailingOnes, ZelInt32 *totalCoeff)
{
    const ZelUint32 column = tokenClass == 0   ? ZEL_H264_SVC_COEFF_TOKEN_IDX_IDX_NC0
                             : tokenClass == 1 ? ZEL_H264_SVC_COEFF_TOKEN_IDX_IDX_NC2
                                               : ZEL_H264_SVC_COEFF_TOKEN_IDX_IDX_NC4;
    ZelInt32 target = -1;
    for (ZelUint32 r = 0; r < ZEL_H264_SVC_COEFF_TOKEN_IDX_ROWS; r++)
    {
        const ZelUint8 *row = g_ZelH264SvcCoeffTokenIdx[r];
        if (row[ZEL_H264_SVC_COEFF_TOKEN_IDX_TRAILING_ONES] == *trailingOnes &&
            row[ZEL_H264_SVC_COEFF_TOKEN_IDX_TOTAL_COEFF] == *totalCoeff)
            target = row[column];
    }
    if (target < 0)
        return ZEL_FALSE;
    // The rows with index 0, 1, 2, ... of the column, kept when the block
    // can hold their count.
    for (ZelInt32 index = 0, seen = 0; index < (ZelInt32)ZEL_H264_SVC_COEFF_TOKEN_IDX_ROWS; index++)
        for (ZelUint32 r = 0; r < ZEL_H264_SVC_COEFF_TOKEN_IDX_ROWS; r++)
        {
            const ZelUint8 *row = g_ZelH264SvcCoeffTokenIdx[r];
            if (row[column] != index)
                continue;
            if (row[ZEL_H264_SVC_COEFF_TOKEN_IDX_TOTAL_COEFF] <= span && seen++ == target)
            {
                *trailingOnes = row[ZEL_H264_SVC_COEFF_TOKEN_IDX_TRAILING_ONES];
                *totalCoeff = row[ZEL_H264_SVC_COEFF_TOKEN_IDX_TOTAL_COEFF];
                return ZEL_TRUE;
            }
            break;
        }
    return ZEL_FALSE;
}

ZelUint32 CoeffTokenClass(ZelInt32 nC)
{
    if (nC == -1)
        return 4;
    if (nC < 2)
        return 0;
    if (nC < 4)
        return 1;
    if (nC < 8)
        return 2;
    return 3;
}

// One residual block into levels, which hold zeros already (the macroblock
// walk clears its whole record at once).
__attribute__((always_inline)) inline ZelInt32 ReadBlock(ZelH264BitReader *reader, ZelInt16 *levels,
                                                         ZelInt32 startIdx, ZelInt32 endIdx, ZelInt32 maxNumCoeff,
                                                         ZelInt32 nC, ZelBool restricted)
{
    if (startIdx < 0 || endIdx < startIdx || endIdx >= maxNumCoeff)
        return -1;
    ZelInt32 span = endIdx - startIdx + 1;
    // Chroma DC keeps its own table; a block over the whole scan maps every
    // pair onto itself.
    restricted = restricted && maxNumCoeff != 4 && span < 16;
    ZelUint32 tokenClass = CoeffTokenClass(nC);
    if (restricted && tokenClass > 2)
        tokenClass = 2;  // nC limited to 7
    ZelH264BlockBits bits(reader);
    const ZelInt32 token = ReadVlc(bits, g_CoeffTokens, tokenClass);
    if (token < 0)
        return -1;
    ZelInt32 trailingOnes = token & 3;
    ZelInt32 totalCoeff = token >> 2;
    if (restricted && !RemapCoeffToken(tokenClass, span, &trailingOnes, &totalCoeff))
        return -1;
    if (totalCoeff == 0)
        return 0;
    if (totalCoeff > span)
        return -1;

    ZelInt32 level[16];
    ZelInt32 suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    // The trailing ones' signs at once, most significant first.
    if (trailingOnes > 0)
    {
        const ZelUint32 signs = bits.Read((ZelUint32)trailingOnes);
        for (ZelInt32 i = 0; i < trailingOnes; i++)
            level[i] = (signs >> (trailingOnes - 1 - i)) & 1u ? -1 : 1;
    }
    for (ZelInt32 i = trailingOnes; i < totalCoeff; i++)
    {
        // The leading zeros at once. Past 25 the level cannot fit the
        // 16-bit coefficients of 8-bit video (and past the RBSP every bit
        // reads as 0).
        const ZelUint32 next = bits.Peek32();
        if (next < (1u << (31 - 25)))
            return -1;
        const ZelInt32 levelPrefix = __builtin_clz(next);
        ZelInt32 levelCode = (levelPrefix < 15 ? levelPrefix : 15) << suffixLength;
        ZelInt32 suffixSize = 0;
        if (suffixLength > 0 || levelPrefix >= 14)
            suffixSize = levelPrefix == 14 && suffixLength == 0 ? 4
                         : levelPrefix >= 15                    ? levelPrefix - 3
                                                                : suffixLength;
        // The suffix mostly lies in the same 32 bits as the prefix: one
        // skip takes both.
        const ZelInt32 used = levelPrefix + 1 + suffixSize;
        if (used <= 32)
        {
            if (suffixSize > 0)
                levelCode += (ZelInt32)((next << (levelPrefix + 1)) >> (32 - suffixSize));
            bits.Skip((ZelUint32)used);
        }
        else
        {
            bits.Skip((ZelUint32)levelPrefix + 1);
            levelCode += (ZelInt32)bits.Read((ZelUint32)suffixSize);
        }
        if (levelPrefix >= 15 && suffixLength == 0)
            levelCode += 15;
        if (levelPrefix >= 16)
            levelCode += (1 << (levelPrefix - 3)) - 4096;
        if (i == trailingOnes && trailingOnes < 3)
            levelCode += 2;
        ZelInt32 value = levelCode % 2 == 0 ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
        if (value < -32768 || value > 32767)
            return -1;
        level[i] = value;
        if (suffixLength == 0)
            suffixLength = 1;
        ZelInt32 magnitude = value < 0 ? -value : value;
        if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6)
            suffixLength++;
    }

    ZelInt32 zerosLeft = 0;
    if (totalCoeff < span)
    {
        // A shorter block reads the table of a larger count (tzVlcIndex):
        // the 2x2 chroma DC table up to 4 coefficients, the 2x4 one up to
        // 8, the 4x4 one from 9.
        ZelInt32 tzIndex = totalCoeff;
        if (restricted && span <= 4)
            tzIndex = totalCoeff + 4 - span;
        else if (restricted && span <= 8)
            tzIndex = totalCoeff + 8 - span;
        else if (restricted && span < 15)
            tzIndex = totalCoeff + 16 - span;
        if (maxNumCoeff == 4 || (restricted && span <= 4))
        {
            zerosLeft = ReadVlc(bits, g_TotalZerosChromaDc, (ZelUint32)tzIndex);
        }
        else if (restricted && span <= 8)
        {
            zerosLeft = ReadVlc(bits, g_TotalZerosChromaDc422, (ZelUint32)tzIndex);
        }
        else
        {
            zerosLeft = ReadVlc(bits, g_TotalZeros, (ZelUint32)tzIndex);
        }
        if (zerosLeft < 0 || zerosLeft > span - totalCoeff)
            return -1;
    }

    // Each level goes to its place as its run is read: the highest one
    // above all the zeros, each next one below the run before it, the last
    // one above the zeros left.
    ZelInt32 at = startIdx + totalCoeff - 1 + zerosLeft;
    for (ZelInt32 i = 0; i < totalCoeff - 1; i++)
    {
        levels[at] = (ZelInt16)level[i];
        ZelInt32 run = 0;
        if (zerosLeft > 0)
        {
            run = ReadVlc(bits, g_RunBefore, (ZelUint32)(zerosLeft < 7 ? zerosLeft : 7));
            if (run < 0 || run > zerosLeft)
                return -1;
            zerosLeft -= run;
        }
        at -= 1 + run;
    }
    levels[at] = (ZelInt16)level[totalCoeff - 1];
    return totalCoeff;
}

// Blocks of a macroblock record the walk cleared.
ZelInt32 ReadClearedBlock(ZelH264BitReader *reader, ZelInt16 *levels, ZelInt32 startIdx, ZelInt32 endIdx,
                          ZelInt32 maxNumCoeff, ZelInt32 nC, ZelBool restricted)
{
    return ReadBlock(reader, levels, startIdx, endIdx, maxNumCoeff, nC, restricted);
}

}  // namespace

ZelInt32 ZelH264ReadResidualBlockCavlc(ZelH264BitReader *reader, ZelInt16 *levels, ZelInt32 startIdx,
                                       ZelInt32 endIdx, ZelInt32 maxNumCoeff, ZelInt32 nC)
{
    return ZelH264ReadRestrictedBlockCavlc(reader, levels, startIdx, endIdx, maxNumCoeff, nC, ZEL_FALSE);
}

ZelInt32 ZelH264ReadRestrictedBlockCavlc(ZelH264BitReader *reader, ZelInt16 *levels, ZelInt32 startIdx,
                                         ZelInt32 endIdx, ZelInt32 maxNumCoeff, ZelInt32 nC, ZelBool restricted)
{
    if (maxNumCoeff > 0)
        memset(levels, 0, (size_t)maxNumCoeff * sizeof *levels);
    return ReadBlock(reader, levels, startIdx, endIdx, maxNumCoeff, nC, restricted);
}

void ZelH264ResetMbStates(ZelH264MbParseState *mbs, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
    {
        memset(&mbs[i], 0, sizeof mbs[i]);
        mbs[i].slice = -1;
    }
}

void ZelH264UnclaimMbStates(ZelH264MbParseState *mbs, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
        __atomic_store_n(&mbs[i].slice, -1, __ATOMIC_RELAXED);
}

void ZelH264MbParseStateStart(ZelH264MbParseState *state, ZelInt32 slice)
{
    static_assert(offsetof(ZelH264MbParseState, slice) == 0, "the slice number leads the state");
    memset(reinterpret_cast<char *>(state) + sizeof state->slice, 0, sizeof *state - sizeof state->slice);
    if (ZelH264MbParseStateOwner(state) != slice)
        __atomic_store_n(&state->slice, slice, __ATOMIC_RELAXED);
}

namespace {


// The macroblock's parse state and those of its left and upper neighbours
// when this slice holds them (else null), found once a macroblock: nC reads
// them for every block.
struct NcNeighbours
{
    const ZelH264MbParseState *current, *left, *above;

    NcNeighbours(const ZelH264SliceParse *slice, ZelUint32 mbAddr)
    {
        current = &slice->mbs[mbAddr];
        left = mbAddr % slice->widthInMbs != 0 ? &slice->mbs[mbAddr - 1] : nullptr;
        if (left != nullptr && ZelH264MbParseStateOwner(left) != slice->sliceNumber)
            left = nullptr;
        above = mbAddr >= slice->widthInMbs ? &slice->mbs[mbAddr - slice->widthInMbs] : nullptr;
        if (above != nullptr && ZelH264MbParseStateOwner(above) != slice->sliceNumber)
            above = nullptr;
    }
};

// TotalCoeff of the 4x4 block at (x, y) in units of blocks relative to the
// macroblock (x or y may be -1 for a neighbour), or -1 when that block lies
// in a macroblock not available to this slice. plane 0 luma (4x4 grid),
// 1 and 2 chroma (2x2 grid).
inline ZelInt32 NeighbourCount(const NcNeighbours &n, ZelInt32 x, ZelInt32 y, int plane)
{
    const ZelInt32 size = plane == 0 ? 4 : 2;
    const ZelH264MbParseState *state = n.current;
    if (x < 0)
    {
        state = n.left;
        x += size;
    }
    else if (y < 0)
    {
        state = n.above;
        y += size;
    }
    if (state == nullptr)
        return -1;
    if (plane == 0)
        return state->totalCoeffLuma[y * 4 + x];
    return state->totalCoeffChroma[plane - 1][y * 2 + x];
}

ZelBool ScanRestricted(const ZelH264SliceParse *slice)
{
    return slice->header->scan_idx_end - slice->header->scan_idx_start < 15 ? ZEL_TRUE : ZEL_FALSE;
}

// coded_block_pattern of the left macroblock when this slice holds it, else
// of the upper one, else 0.
ZelUint8 NeighbourCbp(const ZelH264SliceParse *slice, ZelUint32 mbAddr)
{
    if (mbAddr % slice->widthInMbs != 0 && ZelH264MbParseStateOwner(&slice->mbs[mbAddr - 1]) == slice->sliceNumber)
        return slice->mbs[mbAddr - 1].cbp;
    if (mbAddr >= slice->widthInMbs &&
        ZelH264MbParseStateOwner(&slice->mbs[mbAddr - slice->widthInMbs]) == slice->sliceNumber)
        return slice->mbs[mbAddr - slice->widthInMbs].cbp;
    return 0;
}

ZelInt32 PredictNc(const NcNeighbours &n, ZelInt32 x, ZelInt32 y, int plane)
{
    ZelInt32 a = NeighbourCount(n, x - 1, y, plane);
    ZelInt32 b = NeighbourCount(n, x, y - 1, plane);
    if (a >= 0 && b >= 0)
        return (a + b + 1) >> 1;
    if (a >= 0)
        return a;
    if (b >= 0)
        return b;
    return 0;
}

ZelBool ReadMvd(ZelH264BitReader *reader, ZelInt16 mvd[2])
{
    for (int c = 0; c < 2; c++)
    {
        ZelInt32 v = 0;
        ZelH264BitReaderReadSe32(reader, &v);
        if (v < -32768 || v > 32767)
            return ZEL_FALSE;
        mvd[c] = (ZelInt16)v;
    }
    return ZEL_TRUE;
}

ZelBool ReadRefIdx(ZelH264BitReader *reader, ZelUint32 range, ZelUint8 *refIdx)
{
    ZelH264BitReaderReadTe8(reader, range, refIdx);
    return *refIdx <= range;
}

ZelBool ReadResidual(ZelH264BitReader *reader, ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelH264MbSyntax *mb)
{
    ZelH264MbParseState *state = &slice->mbs[mbAddr];
    ZelUint32 cbpLuma = mb->cbp & 15u, cbpChroma = mb->cbp >> 4;
    ZelBool i16 = mb->kind == ZEL_H264_DEC_MB_I16X16;
    // The slice's scan range (0..15 outside scalable slices): the DC blocks
    // belong to position 0, the AC blocks start one position lower and are
    // absent from a range that ends at DC.
    const ZelInt32 start = slice->header->scan_idx_start, end = slice->header->scan_idx_end;
    const ZelBool restricted = ScanRestricted(slice);
    const ZelInt32 acStart = start > 0 ? start - 1 : 0;
    const ZelBool acCoded = end > 0 ? ZEL_TRUE : ZEL_FALSE;
    const NcNeighbours neighbours(slice, mbAddr);
    // The levels its readers look at: the DC blocks of the kinds that have
    // them, and every 4x4 block of a coded 8x8 block or chroma part.
    if (i16)
        ClearBytes(mb->lumaDc, sizeof mb->lumaDc);
    for (ZelUint32 b8 = 0; b8 < 4; b8++)
        if (cbpLuma & (1u << b8))
            ClearBytes(mb->luma[4 * b8], 4 * sizeof mb->luma[0]);
    if (cbpChroma != 0)
        ClearBytes(mb->chromaDc, sizeof mb->chromaDc);
    if (cbpChroma == 2)
        ClearBytes(mb->chromaAc, sizeof mb->chromaAc);
    if (i16 && start == 0 &&
        ReadClearedBlock(reader, mb->lumaDc, 0, 15, 16, PredictNc(neighbours, 0, 0, 0), ZEL_FALSE) < 0)
        return ZEL_FALSE;
    for (ZelUint32 blk = 0; blk < 16; blk++)
    {
        ZelUint32 x = ZelH264LumaBlockX(blk), y = ZelH264LumaBlockY(blk);
        ZelInt32 total = 0;
        if ((cbpLuma & (1u << (blk >> 2))) && (!i16 || acCoded))
        {
            ZelInt32 nC = PredictNc(neighbours, (ZelInt32)x, (ZelInt32)y, 0);
            if (i16)
                total = ReadClearedBlock(reader, mb->luma[blk], acStart, end - 1, 15, nC, restricted);
            else
                total = ReadClearedBlock(reader, mb->luma[blk], start, end, 16, nC, restricted);
            if (total < 0)
                return ZEL_FALSE;
            if (mb->transform8x8)
                for (ZelUint32 i = 0; i < 16; i++)
                    mb->luma8x8[blk >> 2][4 * i + (blk & 3)] = mb->luma[blk][i];
        }
        state->totalCoeffLuma[y * 4 + x] = (ZelUint8)total;
    }
    if ((cbpChroma & 3u) && start == 0)
        for (int c = 0; c < 2; c++)
            if (ReadClearedBlock(reader, mb->chromaDc[c], 0, 3, 4, -1, ZEL_FALSE) < 0)
                return ZEL_FALSE;
    for (int c = 0; c < 2; c++)
        for (ZelUint32 b = 0; b < 4; b++)
        {
            ZelInt32 total = 0;
            if ((cbpChroma & 2u) && acCoded)
            {
                total = ReadClearedBlock(
                    reader, mb->chromaAc[c][b], acStart, end - 1, 15,
                    PredictNc(neighbours, (ZelInt32)(b & 1), (ZelInt32)(b >> 1), c + 1), restricted);
                if (total < 0)
                    return ZEL_FALSE;
            }
            state->totalCoeffChroma[c][b] = (ZelUint8)total;
        }
    return ZEL_TRUE;
}

// motion_prediction_flag_l0 of `parts` partitions (read or inferred; none
// outside scalable slices).
void ReadMotionPredictionFlags(ZelH264BitReader *reader, const ZelH264DecSvcMbFlags *svc, ZelUint32 parts,
                               ZelH264MbSyntax *mb)
{
    for (ZelUint32 k = 0; svc != nullptr && k < parts; k++)
        mb->motionPrediction[k] =
            svc->adaptiveMotionPrediction ? (ZelUint8)ZelH264BitReaderReadBit(reader) : svc->defaultMotionPrediction;
}

}  // namespace

ZelBool ZelGetMbDataCavlc(ZelH264BitReader *reader, ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelUint8 *qp,
                          ZelH264MbSyntax *mb)
{
    // The fields before the levels and after the I_PCM samples are cleared
    // here; the levels where the residual is read (their readers look only
    // at the blocks coded_block_pattern codes, and I_PCM writes all its
    // samples).
    static_assert(offsetof(ZelH264MbSyntax, qp) < offsetof(ZelH264MbSyntax, lumaDc) &&
                      offsetof(ZelH264MbSyntax, pcm) < offsetof(ZelH264MbSyntax, baseIntra),
                  "the levels lie between the fields cleared here");
    char *bytes = reinterpret_cast<char *>(mb);
    ClearBytes(bytes, offsetof(ZelH264MbSyntax, lumaDc));
    memset(bytes + offsetof(ZelH264MbSyntax, baseIntra), 0, sizeof *mb - offsetof(ZelH264MbSyntax, baseIntra));
    ZelH264MbParseState *state = &slice->mbs[mbAddr];
    ZelH264MbParseStateStart(state, slice->sliceNumber);

    const ZelH264Pps *pps = slice->pps;
    ZelBool pSlice = slice->header->slice_type == ZEL_H264_SLICE_P;
    // Slices in scalable extension: base_mode_flag first; in base mode the
    // type comes from the layer below and no mb_type is coded.
    // Outside the layer below's window the macroblock is read as in a slice
    // without inter-layer prediction.
    const ZelH264DecSvcMbFlags *svc =
        slice->svc != nullptr && ZelH264DecSvcInWindow(slice->svc, mbAddr, slice->widthInMbs) ? slice->svc : nullptr;
    ZelBool baseMode = ZEL_FALSE;
    if (svc != nullptr)
        baseMode = svc->adaptiveBaseMode ? (ZelBool)ZelH264BitReaderReadBit(reader) : (ZelBool)svc->defaultBaseMode;
    ZelUint32 mbType = 0;
    if (!baseMode)
        ZelH264BitReaderReadUe32(reader, &mbType);
    // Inter types are 0 to 4 of a P slice; intra types count from 0 after them.
    ZelBool inter = !baseMode && pSlice && mbType < 5;
    ZelUint32 intraType = pSlice ? mbType - 5 : mbType;
    if (!baseMode && !inter && intraType > 25)
        return ZEL_FALSE;  // "Invalid mb_type value"
    mb->mbType = (ZelUint8)mbType;

    state->baseMode = baseMode ? 1 : 0;
    if (baseMode)
    {
        mb->kind = ZEL_H264_DEC_MB_BASE;
        mb->baseIntra = svc->inherited[mbAddr].type < ZEL_H264_MB_INTER ? 1 : 0;
    }
    else if (intraType == 25)
    {
        mb->kind = ZEL_H264_DEC_MB_IPCM;
        state->kind = mb->kind;
        state->qp = 0;
        ZelH264BitReaderSetPosition(reader, (reader->bitPosition + 7u) & ~7u);
        for (ZelUint32 i = 0; i < 384; i++)
            mb->pcm[i] = (ZelUint8)ZelH264BitReaderReadBits(reader, 8);
        memset(state->totalCoeffLuma, 16, sizeof state->totalCoeffLuma);
        memset(state->totalCoeffChroma, 16, sizeof state->totalCoeffChroma);
        mb->qp = *qp;
        return reader->bitPosition <= reader->length * 8u;
    }

    ZelBool noSubPartLessThan8x8 = ZEL_TRUE;
    ZelUint32 refRange = slice->header->num_ref_idx_l0_active_minus1;
    if (inter)
    {
        static const ZelUint8 kinds[5] = {ZEL_H264_DEC_MB_P16X16, ZEL_H264_DEC_MB_P16X8, ZEL_H264_DEC_MB_P8X16,
                                          ZEL_H264_DEC_MB_P8X8, ZEL_H264_DEC_MB_P8X8REF0};
        mb->kind = kinds[mbType];
        ZelUint32 parts = (ZelUint32)g_ZelH264MbTypesP[mbType].num_mb_part;
        if (parts == 4)
        {
            for (ZelUint32 i = 0; i < 4; i++)
            {
                ZelUint32 sub = 0;
                ZelH264BitReaderReadUe32(reader, &sub);
                if (sub > 3)
                    return ZEL_FALSE;  // "Invalid sub_mb_type value"
                mb->subMbType[i] = (ZelUint8)sub;
                if (sub != 0)
                    noSubPartLessThan8x8 = ZEL_FALSE;
            }
            ReadMotionPredictionFlags(reader, svc, 4, mb);
            if (refRange > 0 && mb->kind != ZEL_H264_DEC_MB_P8X8REF0)
                for (ZelUint32 i = 0; i < 4; i++)
                    if (!mb->motionPrediction[i] && !ReadRefIdx(reader, refRange, &mb->refIdx[i]))
                        return ZEL_FALSE;
            for (ZelUint32 i = 0; i < 4; i++)
            {
                ZelUint32 subParts = (ZelUint32)g_ZelH264SubMbTypesP[mb->subMbType[i]].num_sub_mb_part;
                for (ZelUint32 p = 0; p < subParts; p++)
                    if (!ReadMvd(reader, mb->mvd[4 * i + p]))
                        return ZEL_FALSE;
            }
        }
        else
        {
            ReadMotionPredictionFlags(reader, svc, parts, mb);
            if (refRange > 0)
                for (ZelUint32 i = 0; i < parts; i++)
                    if (!mb->motionPrediction[i] && !ReadRefIdx(reader, refRange, &mb->refIdx[i]))
                        return ZEL_FALSE;
            for (ZelUint32 i = 0; i < parts; i++)
                if (!ReadMvd(reader, mb->mvd[i]))
                    return ZEL_FALSE;
        }
    }
    else if (!baseMode)
    {
        // Row 0 of the I table is I_NxN with 4x4 transforms, row 1 with 8x8,
        // then mb_type 1 to 25.
        const ZelH264MbTypesIRow *info = &g_ZelH264MbTypesI[intraType == 0 ? 0 : intraType + 1];
        if (intraType == 0)
        {
            if (pps->transform_8x8_mode_flag)
                mb->transform8x8 = (ZelUint8)ZelH264BitReaderReadBit(reader);
            mb->kind = mb->transform8x8 ? ZEL_H264_DEC_MB_I8X8 : ZEL_H264_DEC_MB_I4X4;
            ZelUint32 count = mb->transform8x8 ? 4 : 16;
            for (ZelUint32 i = 0; i < count; i++)
            {
                mb->prevIntraPredModeFlag[i] = (ZelUint8)ZelH264BitReaderReadBit(reader);
                if (!mb->prevIntraPredModeFlag[i])
                    mb->remIntraPredMode[i] = (ZelUint8)ZelH264BitReaderReadBits(reader, 3);
            }
        }
        else
        {
            mb->kind = ZEL_H264_DEC_MB_I16X16;
            mb->intra16x16PredMode = (ZelUint8)info->intra16x16_pred_mode;
            mb->cbp = (ZelUint8)(info->cbp_luma + 16 * info->cbp_chroma);
        }
        ZelUint32 chroma = 0;
        ZelH264BitReaderReadUe32(reader, &chroma);
        if (chroma > 3)
            return ZEL_FALSE;
        mb->intraChromaPredMode = (ZelUint8)chroma;
    }

    // residual_prediction_flag of P slices, for base mode and inter
    // macroblocks.
    if (svc != nullptr && pSlice && (baseMode || inter))
        mb->residualPrediction = svc->adaptiveResidualPrediction ? (ZelUint8)ZelH264BitReaderReadBit(reader)
                                                                 : svc->defaultResidualPrediction;

    if (mb->kind != ZEL_H264_DEC_MB_I16X16)
    {
        ZelUint32 code = 0;
        ZelH264BitReaderReadUe32(reader, &code);
        // Over a layer below with a restricted scan range the codes are
        // shifted by one: code 0 repeats the pattern of the left neighbour,
        // else of the upper one, else none.
        const ZelUint32 shift = slice->svc != nullptr && ScanRestricted(slice) ? 1u : 0u;
        if (code > 47 + shift)
            return ZEL_FALSE;  // "Invalid cbp code num"
        // A macroblock in base mode maps its pattern as an inter one.
        ZelBool intra = !inter && !baseMode;
        if (shift != 0 && code == 0)
            mb->cbp = NeighbourCbp(slice, mbAddr);
        else
            mb->cbp = g_ZelH264CbpMappingChroma420422[code - shift][intra ? ZEL_H264_CBP_MAPPING_CHROMA420422_CBP_INTRA
                                                                          : ZEL_H264_CBP_MAPPING_CHROMA420422_CBP_INTER];
        if ((mb->cbp & 15u) != 0 && pps->transform_8x8_mode_flag && !intra && noSubPartLessThan8x8)
            mb->transform8x8 = (ZelUint8)ZelH264BitReaderReadBit(reader);
    }
    if (mb->cbp != 0 || mb->kind == ZEL_H264_DEC_MB_I16X16)
    {
        ZelInt32 delta = 0;
        ZelH264BitReaderReadSe32(reader, &delta);
        if (delta < -26 || delta > 25)
            return ZEL_FALSE;
        mb->qpDelta = (ZelInt8)delta;
        *qp = (ZelUint8)(((ZelInt32)*qp + delta + 52) % 52);
        if (!ReadResidual(reader, slice, mbAddr, mb))
            return ZEL_FALSE;
    }
    mb->qp = *qp;
    state->kind = mb->kind;
    state->qp = *qp;
    state->cbp = mb->cbp;
    return reader->bitPosition <= reader->length * 8u;
}

ZelUint32 ZelH264ParseSliceDataCavlc(ZelH264BitReader *reader, ZelH264SliceParse *slice)
{
    slice->mbsDecoded = 0;
    ZelUint32 mbAddr = slice->header->first_mb_in_slice;
    ZelUint8 qp = slice->header->sliceQp;
    ZelBool pSlice = slice->header->slice_type == ZEL_H264_SLICE_P;
    ZelH264MbSyntax mb;
    if (mbAddr >= slice->picSizeInMbs)
        return ZEL_H264_ERR_INVALID_BITSTREAM;
    for (;;)
    {
        if (pSlice)
        {
            ZelUint32 run = 0;
            ZelH264BitReaderReadUe32(reader, &run);
            if (run > slice->picSizeInMbs - mbAddr)
                return ZEL_H264_ERR_INVALID_BITSTREAM;
            for (ZelUint32 i = 0; i < run; i++, mbAddr++)
            {
                ZelH264MbParseState *state = &slice->mbs[mbAddr];
                if (!ZelH264MbParseStateClaim(state, slice->sliceNumber, slice->firstSliceNumber))
                    return ZEL_H264_ERR_DUPLICATE_SLICE;
                ZelH264MbParseStateStart(state, slice->sliceNumber);
                state->kind = ZEL_H264_DEC_MB_PSKIP;
                state->qp = qp;
                // The callback takes the record as const: one clearing
                // serves the whole run.
                if (i == 0)
                {
                    memset(&mb, 0, sizeof mb);
                    mb.kind = ZEL_H264_DEC_MB_PSKIP;
                    mb.qp = qp;
                }
                slice->mbsDecoded++;
                if (slice->onMb)
                {
                    ZelUint32 r = slice->onMb(slice->opaque, mbAddr, &mb);
                    if (r != ZEL_H264_OK)
                        return r;
                }
            }
            if (reader->bitPosition > reader->length * 8u)
                return ZEL_H264_ERR_INVALID_BITSTREAM;
            if (run > 0 && !ZelH264BitReaderMoreRbspData(reader))
                return ZEL_H264_OK;
            if (mbAddr >= slice->picSizeInMbs)
                return ZEL_H264_ERR_INVALID_BITSTREAM;
        }
        if (!ZelH264MbParseStateClaim(&slice->mbs[mbAddr], slice->sliceNumber, slice->firstSliceNumber))
            return ZEL_H264_ERR_DUPLICATE_SLICE;
        if (!ZelGetMbDataCavlc(reader, slice, mbAddr, &qp, &mb))
            return ZEL_H264_ERR_INVALID_BITSTREAM;
        slice->mbsDecoded++;
        if (slice->onMb)
        {
            ZelUint32 r = slice->onMb(slice->opaque, mbAddr, &mb);
            if (r != ZEL_H264_OK)
                return r;
        }
        mbAddr++;
        if (!ZelH264BitReaderMoreRbspData(reader))
            return ZEL_H264_OK;
        if (mbAddr >= slice->picSizeInMbs)
            return ZEL_H264_ERR_INVALID_BITSTREAM;
    }
}
