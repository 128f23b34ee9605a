#include "ZelH264DecoderCavlc.h"

#include <stddef.h>
#include <string.h>

#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264Tables.h"

namespace {

// Rows [begin, end) of each class of a (class, value, length, code) table;
// the tables are sorted by class. `shortRow` answers the codewords of at
// most kShortBits bits at once: for each value of the next kShortBits bits,
// one more than the row whose codeword begins them (0 for none, when the
// codeword is longer). The tables are prefix-free per class, so that row is
// the one a search of the class would find.
const ZelUint32 kShortBits = 8;

struct ClassRanges
{
    ZelUint16 begin[16];
    ZelUint16 end[16];
    ZelUint32 classes;  // classes [0, classes) have short rows
    ZelUint16 shortRow[16][1u << kShortBits];
};

template <typename Row>
ClassRanges MakeRanges(const Row *rows, ZelUint32 count, ZelUint32 classCol, ZelUint32 lengthCol,
                       ZelUint32 codeCol)
{
    ClassRanges r = {};
    for (ZelUint32 i = count; i-- > 0;)
    {
        ZelUint32 cls = rows[i][classCol];
        if (cls >= 16)
            continue;
        if (r.end[cls] == 0)
            r.end[cls] = (ZelUint16)(i + 1);
        r.begin[cls] = (ZelUint16)i;
        if (cls + 1 > r.classes)
            r.classes = cls + 1;
    }
    for (ZelUint32 cls = 0; cls < r.classes; cls++)
        for (ZelUint32 i = r.begin[cls]; i < r.end[cls]; i++)
        {
            ZelUint32 length = rows[i][lengthCol];
            if (length == 0 || length > kShortBits)
                continue;
            ZelUint32 first = (ZelUint32)rows[i][codeCol] << (kShortBits - length);
            for (ZelUint32 v = first; v < first + (1u << (kShortBits - length)); v++)
                if (r.shortRow[cls][v] == 0)
                    r.shortRow[cls][v] = (ZelUint16)(i + 1);
        }
    return r;
}

// The reader's position held in a register across one residual block, the
// reader's three position fields written back once when the block ends (by
// the destructor, on every return). Reads are the reader's: bytes at or past
// the length read as 0.
struct BlockBits
{
    ZelH264BitReader *reader;
    const ZelUint8 *data;
    ZelUint32 length;
    ZelUint32 pos;

    explicit BlockBits(ZelH264BitReader *r) : reader(r), data(r->data), length(r->length), pos(r->bitPosition) {}
    ~BlockBits() { ZelH264BitReaderSetPosition(reader, pos); }
    BlockBits(const BlockBits &) = delete;
    BlockBits &operator=(const BlockBits &) = delete;

    // The next 32 bits, first bit most significant.
    ZelUint32 Peek32() const
    {
        const ZelUint32 byte = pos >> 3, bit = pos & 7;
        if ((ZelUint64)byte + 8 <= length)
        {
            ZelUint64 eight;
            memcpy(&eight, data + byte, sizeof eight);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            eight = __builtin_bswap64(eight);
#endif
            return (ZelUint32)((eight << bit) >> 32);
        }
        ZelUint64 word = 0;
        for (ZelUint32 i = 0; i < 5; i++)
        {
            const ZelUint64 index = (ZelUint64)byte + i;
            word = (word << 8) | (index < length ? data[index] : 0u);
        }
        return (ZelUint32)(word >> (8 - bit));
    }
    ZelUint32 Peek(ZelUint32 n) const { return Peek32() >> (32 - n); }  // n 1..32
    void Skip(ZelUint32 n) { pos += n; }
    ZelUint32 Read(ZelUint32 n)
    {
        const ZelUint32 v = Peek(n);
        pos += n;
        return v;
    }
};

// A codeword of `length` bits equal to `code` at the reader's position, among
// the rows of one class. The tables are prefix-free per class, so the first
// match is the only one.
template <typename Row>
__attribute__((always_inline)) inline ZelInt32 ReadVlc(BlockBits &bits, const Row *rows, const ClassRanges &ranges,
                                                       ZelUint32 cls, ZelUint32 lengthCol, ZelUint32 codeCol,
                                                       ZelUint32 *row)
{
    if (cls >= 16)
        return -1;
    ZelUint32 peek = bits.Peek(16);
    if (cls < ranges.classes)
    {
        ZelUint32 hit = ranges.shortRow[cls][peek >> (16 - kShortBits)];
        if (hit != 0)
        {
            bits.Skip(rows[hit - 1][lengthCol]);
            *row = hit - 1;
            return 0;
        }
    }
    for (ZelUint32 i = ranges.begin[cls]; i < ranges.end[cls]; i++)
    {
        ZelUint32 length = rows[i][lengthCol];
        if (length == 0 || length > 16)
            continue;
        if ((peek >> (16 - length)) == rows[i][codeCol])
        {
            bits.Skip(length);
            *row = i;
            return 0;
        }
    }
    return -1;
}

const ClassRanges &CoeffTokenRanges()
{
    static const ClassRanges r =
        MakeRanges(g_ZelH264CavlcCoeffToken, ZEL_H264_CAVLC_COEFF_TOKEN_ROWS, ZEL_H264_CAVLC_COEFF_TOKEN_NC_CLASS,
                   ZEL_H264_CAVLC_COEFF_TOKEN_LENGTH, ZEL_H264_CAVLC_COEFF_TOKEN_CODE);
    return r;
}

const ClassRanges &TotalZerosRanges()
{
    static const ClassRanges r = MakeRanges(g_ZelH264CavlcTotalZeros4x4, ZEL_H264_CAVLC_TOTAL_ZEROS4X4_ROWS,
                                            ZEL_H264_CAVLC_TOTAL_ZEROS4X4_TZ_VLC_INDEX,
                                            ZEL_H264_CAVLC_TOTAL_ZEROS4X4_LENGTH, ZEL_H264_CAVLC_TOTAL_ZEROS4X4_CODE);
    return r;
}

const ClassRanges &TotalZerosChromaDcRanges()
{
    static const ClassRanges r =
        MakeRanges(g_ZelH264CavlcTotalZerosChromaDc420, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_ROWS,
                   ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_TZ_VLC_INDEX, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_LENGTH,
                   ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_CODE);
    return r;
}

const ClassRanges &RunBeforeRanges()
{
    static const ClassRanges r = MakeRanges(g_ZelH264CavlcRunBefore, ZEL_H264_CAVLC_RUN_BEFORE_ROWS,
                                            ZEL_H264_CAVLC_RUN_BEFORE_ZEROS_LEFT_CLASS, ZEL_H264_CAVLC_RUN_BEFORE_LENGTH,
                                            ZEL_H264_CAVLC_RUN_BEFORE_CODE);
    return r;
}

const ClassRanges &TotalZerosChromaDc422Ranges()
{
    static const ClassRanges r =
        MakeRanges(g_ZelH264CavlcTotalZerosChromaDc422, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_ROWS,
                   ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_TZ_VLC_INDEX, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_LENGTH,
                   ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_CODE);
    return r;
}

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

}  // namespace

ZelInt32 ZelH264ReadResidualBlockCavlc(ZelH264BitReader *reader, ZelInt16 *levels, ZelInt32 startIdx,
                                       ZelInt32 endIdx, ZelInt32 maxNumCoeff, ZelInt32 nC)
{
    return ZelH264ReadRestrictedBlockCavlc(reader, levels, startIdx, endIdx, maxNumCoeff, nC, ZEL_FALSE);
}

ZelInt32 ZelH264ReadRestrictedBlockCavlc(ZelH264BitReader *reader, ZelInt16 *levels, ZelInt32 startIdx,
                                         ZelInt32 endIdx, ZelInt32 maxNumCoeff, ZelInt32 nC, ZelBool restricted)
{
    for (ZelInt32 i = 0; i < maxNumCoeff; i++)
        levels[i] = 0;
    if (startIdx < 0 || endIdx < startIdx || endIdx >= maxNumCoeff)
        return -1;
    ZelInt32 span = endIdx - startIdx + 1;
    // Chroma DC keeps its own table; a block over the whole scan maps every
    // pair onto itself.
    restricted = restricted && maxNumCoeff != 4 && span < 16;
    ZelUint32 tokenClass = CoeffTokenClass(nC);
    if (restricted && tokenClass > 2)
        tokenClass = 2;  // nC limited to 7
    BlockBits bits(reader);
    ZelUint32 row = 0;
    if (ReadVlc(bits, g_ZelH264CavlcCoeffToken, CoeffTokenRanges(), tokenClass, ZEL_H264_CAVLC_COEFF_TOKEN_LENGTH,
                ZEL_H264_CAVLC_COEFF_TOKEN_CODE, &row) != 0)
        return -1;
    ZelInt32 trailingOnes = g_ZelH264CavlcCoeffToken[row][ZEL_H264_CAVLC_COEFF_TOKEN_TRAILING_ONES];
    ZelInt32 totalCoeff = g_ZelH264CavlcCoeffToken[row][ZEL_H264_CAVLC_COEFF_TOKEN_TOTAL_COEFF];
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
            if (ReadVlc(bits, g_ZelH264CavlcTotalZerosChromaDc420, TotalZerosChromaDcRanges(),
                        (ZelUint32)tzIndex, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_LENGTH, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_CODE,
                        &row) != 0)
                return -1;
            zerosLeft = g_ZelH264CavlcTotalZerosChromaDc420[row][ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC420_TOTAL_ZEROS];
        }
        else if (restricted && span <= 8)
        {
            if (ReadVlc(bits, g_ZelH264CavlcTotalZerosChromaDc422, TotalZerosChromaDc422Ranges(),
                        (ZelUint32)tzIndex, ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_LENGTH,
                        ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_CODE, &row) != 0)
                return -1;
            zerosLeft = g_ZelH264CavlcTotalZerosChromaDc422[row][ZEL_H264_CAVLC_TOTAL_ZEROS_CHROMA_DC422_TOTAL_ZEROS];
        }
        else
        {
            if (ReadVlc(bits, g_ZelH264CavlcTotalZeros4x4, TotalZerosRanges(), (ZelUint32)tzIndex,
                        ZEL_H264_CAVLC_TOTAL_ZEROS4X4_LENGTH,
                        ZEL_H264_CAVLC_TOTAL_ZEROS4X4_CODE, &row) != 0)
                return -1;
            zerosLeft = g_ZelH264CavlcTotalZeros4x4[row][ZEL_H264_CAVLC_TOTAL_ZEROS4X4_TOTAL_ZEROS];
        }
        if (zerosLeft > span - totalCoeff)
            return -1;
    }

    ZelInt32 run[16];
    for (ZelInt32 i = 0; i < totalCoeff - 1; i++)
    {
        run[i] = 0;
        if (zerosLeft > 0)
        {
            if (ReadVlc(bits, g_ZelH264CavlcRunBefore, RunBeforeRanges(), (ZelUint32)(zerosLeft < 7 ? zerosLeft : 7),
                        ZEL_H264_CAVLC_RUN_BEFORE_LENGTH, ZEL_H264_CAVLC_RUN_BEFORE_CODE, &row) != 0)
                return -1;
            run[i] = g_ZelH264CavlcRunBefore[row][ZEL_H264_CAVLC_RUN_BEFORE_RUN_BEFORE];
            if (run[i] > zerosLeft)
                return -1;
            zerosLeft -= run[i];
        }
    }
    run[totalCoeff - 1] = zerosLeft;
    ZelInt32 coeffNum = -1;
    for (ZelInt32 i = totalCoeff - 1; i >= 0; i--)
    {
        coeffNum += run[i] + 1;
        levels[startIdx + coeffNum] = (ZelInt16)level[i];
    }
    return totalCoeff;
}

void ZelH264ResetMbStates(ZelH264MbParseState *mbs, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
    {
        memset(&mbs[i], 0, sizeof mbs[i]);
        mbs[i].slice = -1;
    }
}

void ZelH264MbParseStateStart(ZelH264MbParseState *state, ZelInt32 slice)
{
    static_assert(offsetof(ZelH264MbParseState, slice) == 0, "the slice number leads the state");
    memset(reinterpret_cast<char *>(state) + sizeof state->slice, 0, sizeof *state - sizeof state->slice);
    if (ZelH264MbParseStateOwner(state) != slice)
        __atomic_store_n(&state->slice, slice, __ATOMIC_RELAXED);
}

namespace {


// TotalCoeff of the 4x4 block at (x, y) in units of blocks relative to the
// macroblock (x or y may be -1 for a neighbour), or -1 when that block lies
// in a macroblock not available to this slice. plane 0 luma (4x4 grid),
// 1 and 2 chroma (2x2 grid).
ZelInt32 NeighbourCount(const ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelInt32 x, ZelInt32 y, int plane)
{
    ZelInt32 size = plane == 0 ? 4 : 2;
    ZelUint32 addr = mbAddr;
    if (x < 0)
    {
        if (mbAddr % slice->widthInMbs == 0)
            return -1;
        addr = mbAddr - 1;
        x += size;
    }
    else if (y < 0)
    {
        if (mbAddr < slice->widthInMbs)
            return -1;
        addr = mbAddr - slice->widthInMbs;
        y += size;
    }
    const ZelH264MbParseState *state = &slice->mbs[addr];
    if (ZelH264MbParseStateOwner(state) != slice->sliceNumber)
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

ZelInt32 PredictNc(const ZelH264SliceParse *slice, ZelUint32 mbAddr, ZelInt32 x, ZelInt32 y, int plane)
{
    ZelInt32 a = NeighbourCount(slice, mbAddr, x - 1, y, plane);
    ZelInt32 b = NeighbourCount(slice, mbAddr, x, y - 1, plane);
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
    if (i16 && start == 0 &&
        ZelH264ReadResidualBlockCavlc(reader, mb->lumaDc, 0, 15, 16, PredictNc(slice, mbAddr, 0, 0, 0)) < 0)
        return ZEL_FALSE;
    for (ZelUint32 blk = 0; blk < 16; blk++)
    {
        ZelUint32 x = ZelH264LumaBlockX(blk), y = ZelH264LumaBlockY(blk);
        ZelInt32 total = 0;
        if ((cbpLuma & (1u << (blk >> 2))) && (!i16 || acCoded))
        {
            ZelInt32 nC = PredictNc(slice, mbAddr, (ZelInt32)x, (ZelInt32)y, 0);
            if (i16)
                total = ZelH264ReadRestrictedBlockCavlc(reader, mb->luma[blk], acStart, end - 1, 15, nC, restricted);
            else
                total = ZelH264ReadRestrictedBlockCavlc(reader, mb->luma[blk], start, end, 16, nC, restricted);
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
            if (ZelH264ReadResidualBlockCavlc(reader, mb->chromaDc[c], 0, 3, 4, -1) < 0)
                return ZEL_FALSE;
    for (int c = 0; c < 2; c++)
        for (ZelUint32 b = 0; b < 4; b++)
        {
            ZelInt32 total = 0;
            if ((cbpChroma & 2u) && acCoded)
            {
                total = ZelH264ReadRestrictedBlockCavlc(
                    reader, mb->chromaAc[c][b], acStart, end - 1, 15,
                    PredictNc(slice, mbAddr, (ZelInt32)(b & 1), (ZelInt32)(b >> 1), c + 1), restricted);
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
    memset(mb, 0, sizeof *mb);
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
                if (!ZelH264MbParseStateClaim(state, slice->sliceNumber))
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
        if (!ZelH264MbParseStateClaim(&slice->mbs[mbAddr], slice->sliceNumber))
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
