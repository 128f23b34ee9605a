// residual_block_cavlc: the codeword tables of coeff_token, total_zeros
// and run_before as direct look-ups, and the block reader over the bit
// window. The macroblock layer around it is ZelH264DecoderCavlc.cpp's.
#include <string.h>

#include "ZelH264DecoderBits.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelH264Nal.h"
#include "ZelH264Tables.h"

namespace {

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

// The codeword of class cls, known to be in the table, at the reader's
// position: its payload, or -1 when none begins there.
template <ZelUint32 Classes, ZelUint32 Seconds>
__attribute__((always_inline)) inline ZelInt32 ReadVlcOfClass(ZelH264BlockBits &bits,
                                                              const VlcTable<Classes, Seconds> &t, ZelUint32 cls)
{
    const ZelUint32 peek = bits.Peek(16);
    ZelUint32 entry = t.first[cls][peek >> 8];
    if (entry != 0 && (entry >> 11) == 0)
        entry = t.second[entry - 1][peek & 255u];
    if (entry == 0)
        return -1;
    bits.Skip(entry >> 11);
    return (ZelInt32)(entry & 2047u);
}

// The same for any class; -1 also for a class outside the table.
template <ZelUint32 Classes, ZelUint32 Seconds>
__attribute__((always_inline)) inline ZelInt32 ReadVlc(ZelH264BlockBits &bits, const VlcTable<Classes, Seconds> &t,
                                                       ZelUint32 cls)
{
    if (cls >= Classes)
        return -1;
    return ReadVlcOfClass(bits, t, cls);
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

// A level_prefix of 14 or more and its suffix (rare: a level of more than
// 14 << suffixLength), as levelCode before the first level's bump; -1 past
// what 16-bit levels of 8-bit video can hold.
__attribute__((noinline)) ZelInt32 ReadLongLevel(ZelH264BlockBits &bits, ZelInt32 levelPrefix, ZelInt32 suffixLength)
{
    ZelInt32 levelCode = (levelPrefix < 15 ? levelPrefix : 15) << suffixLength;
    const ZelInt32 suffixSize = levelPrefix == 14 && suffixLength == 0 ? 4
                                : levelPrefix >= 15                    ? levelPrefix - 3
                                                                       : suffixLength;
    bits.Skip((ZelUint32)levelPrefix + 1);
    levelCode += (ZelInt32)bits.Read((ZelUint32)suffixSize);
    if (levelPrefix >= 15 && suffixLength == 0)
        levelCode += 15;
    if (levelPrefix >= 16)
        levelCode += (1 << (levelPrefix - 3)) - 4096;
    return levelCode;
}

// A block of a restricted scan range reads its own tables; chroma DC keeps
// its table, and a block over the whole scan maps every pair onto itself.
inline bool RestrictedBlock(ZelBool restricted, ZelInt32 startIdx, ZelInt32 endIdx, ZelInt32 maxNumCoeff)
{
    return restricted && maxNumCoeff != 4 && endIdx - startIdx + 1 < 16;
}

// One residual block into levels, which hold zeros already, over the
// caller's window; tokenClass is nC's coeff_token table, restricted is
// RestrictedBlock's answer.
template <bool restricted>
__attribute__((always_inline)) inline ZelInt32 ReadBlock(ZelH264BlockBits &bits, ZelInt16 *levels, ZelInt32 startIdx,
                                                         ZelInt32 endIdx, ZelInt32 maxNumCoeff, ZelUint32 tokenClass)
{
    if (startIdx < 0 || endIdx < startIdx || endIdx >= maxNumCoeff)
        return -1;
    const ZelInt32 span = endIdx - startIdx + 1;
    if (restricted && tokenClass > 2)
        tokenClass = 2;  // nC limited to 7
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
    // The trailing ones' signs at once, most significant first: all three
    // places are written, the levels after the trailing ones overwrite
    // theirs.
    {
        const ZelUint32 signs = bits.Peek(3);
        level[0] = 1 - (ZelInt32)((signs >> 1) & 2u);
        level[1] = 1 - (ZelInt32)(signs & 2u);
        level[2] = 1 - (ZelInt32)((signs << 1) & 2u);
        bits.Skip((ZelUint32)trailingOnes);
    }
    // The first level after fewer than three trailing ones is at least 2
    // in magnitude: its code starts 2 higher.
    ZelInt32 bump = trailingOnes < 3 ? 2 : 0;
    for (ZelInt32 i = trailingOnes; i < totalCoeff; i++)
    {
        // The leading zeros at once. Past 25 the level cannot fit the
        // 16-bit coefficients of 8-bit video (and past the RBSP every bit
        // reads as 0).
        const ZelUint32 next = bits.Peek32();
        if (next < (1u << (31 - 25)))
            return -1;
        const ZelInt32 levelPrefix = __builtin_clz(next);
        ZelInt32 levelCode;
        if (levelPrefix < 14)
        {
            // The prefix and its suffixLength bits of suffix lie in the 32
            // bits looked at (at most 20): one skip takes both.
            const ZelUint32 suffix =
                (ZelUint32)(((ZelUint64)(next << (levelPrefix + 1)) << suffixLength) >> 32);
            levelCode = (levelPrefix << suffixLength) + (ZelInt32)suffix + bump;
            bits.Skip((ZelUint32)(levelPrefix + 1 + suffixLength));
        }
        else
        {
            levelCode = ReadLongLevel(bits, levelPrefix, suffixLength) + bump;
            // Up to 32767 positive (even codes) and 32768 negative.
            if (levelCode > 65535 - (~levelCode & 1) * 3)
                return -1;
        }
        bump = 0;
        // Even codes are positive, odd ones negative.
        const ZelInt32 magnitude = (levelCode >> 1) + 1;
        level[i] = levelCode & 1 ? -magnitude : magnitude;
        if (suffixLength == 0)
            suffixLength = 1;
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
    // one above the zeros left. Once no zeros are left the levels below
    // follow each other.
    ZelInt32 at = startIdx + totalCoeff - 1 + zerosLeft;
    ZelInt32 i = 0;
    for (; i < totalCoeff - 1 && zerosLeft > 0; i++)
    {
        levels[at] = (ZelInt16)level[i];
        const ZelInt32 run = ReadVlcOfClass(bits, g_RunBefore, (ZelUint32)(zerosLeft < 7 ? zerosLeft : 7));
        if (run < 0 || run > zerosLeft)
            return -1;
        zerosLeft -= run;
        at -= 1 + run;
    }
    for (; i < totalCoeff; i++)
        levels[at--] = (ZelInt16)level[i];
    return totalCoeff;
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
    ZelH264BlockBits bits(reader);
    return ZelH264ReadClearedBlockCavlc(&bits, levels, startIdx, endIdx, maxNumCoeff, ZelH264CavlcTokenClass(nC),
                                        restricted);
}

ZelInt32 ZelH264ReadClearedBlockCavlc(ZelH264BlockBits *bits, ZelInt16 *levels, ZelInt32 startIdx, ZelInt32 endIdx,
                                     ZelInt32 maxNumCoeff, ZelUint32 tokenClass, ZelBool restricted)
{
    if (RestrictedBlock(restricted, startIdx, endIdx, maxNumCoeff))
        return ReadBlock<true>(*bits, levels, startIdx, endIdx, maxNumCoeff, tokenClass);
    return ReadBlock<false>(*bits, levels, startIdx, endIdx, maxNumCoeff, tokenClass);
}
