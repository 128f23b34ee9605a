// Shared pieces of the encoder's entropy-coding tests.
#ifndef ZEL_H264_ENC_TEST_SUPPORT_H
#define ZEL_H264_ENC_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <random>

#include "ZelH264DecoderCabac.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264MbRecord.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264SliceHeader.h"
#include "ZelTypes.h"

// A random non-zero coefficient level, weighted as residuals are: mostly ±1
// and small values, some medium ones, and now and then any 16-bit magnitude
// (the escape codes of both entropy coders).
inline ZelInt16 ZelCodecRandomLevel(std::mt19937 &rng)
{
    // The bands give 1 in 40 % of draws, 2 to 4 in 30 %, 5 to 64 in 22 % and 1 to 32767 in the
    // last 8 %. The magnitude is never 0, which callers rely on when they force a non-zero level,
    // and never 32768, so either sign fits 16 bits.
    ZelUint32 r = rng() % 100;
    ZelInt32 magnitude = r < 40   ? 1
                         : r < 70 ? 2 + (ZelInt32)(rng() % 3)
                         : r < 92 ? 5 + (ZelInt32)(rng() % 60)
                                  : 1 + (ZelInt32)(rng() % 32767);
    return (ZelInt16)(rng() & 1 ? -magnitude : magnitude);
}

// A picture of macroblocks written by a macroblock writer and read back
// by the slice parser.
struct ZelEncMbPicture
{
    static constexpr ZelUint32 kWidth = 5, kHeight = 4, kCount = kWidth * kHeight;
    ZelH264MbRecord records[kCount];
    ZelH264EncMbCoefficients coefficients[kCount];
    ZelUint8 chromaNonZero[kCount][8];
    ZelH264MbSyntax parsed[kCount];
    // Cleared before each parse and set by ZelEncMbSeen, so a macroblock the parser never reported
    // is caught instead of being compared with stale contents of parsed.
    bool seen[kCount];
    // What the parser must give back beyond the record's fields.
    ZelUint8 remIntra[kCount][16];
    // The 8x8 transform flag that can really be coded, which may be 0 where the random record asks
    // for 1.
    ZelBool transform8x8[kCount];
};

// The parser's per-macroblock callback; opaque is the picture that ZelEncParseSlice stored in the
// parse. The syntax is copied out so the checks can run after parsing ends. mbAddr indexes the
// arrays directly and must be below kCount.
inline ZelUint32 ZelEncMbSeen(void *opaque, ZelUint32 mbAddr, const ZelH264MbSyntax *mb)
{
    ZelEncMbPicture *p = static_cast<ZelEncMbPicture *>(opaque);
    p->parsed[mbAddr] = *mb;
    p->seen[mbAddr] = true;
    return 0;
}

// Fills count random levels (at least one when atLeastOne) of n.
inline void ZelEncFillLevels(std::mt19937 &rng, ZelInt16 *levels, ZelUint32 n, bool atLeastOne)
{
    std::memset(levels, 0, n * sizeof *levels);
    // A density of 0 to 69 % per call. At 0 the loop leaves the whole block zero, which is why
    // callers that need a coded block pass atLeastOne.
    ZelUint32 density = rng() % 70;
    for (ZelUint32 k = 0; k < n; k++)
        if (rng() % 100 < density)
            levels[k] = ZelCodecRandomLevel(rng);
    // The chosen position may already hold a level; overwriting it is harmless because the new one
    // is non-zero too.
    if (atLeastOne)
        levels[rng() % n] = ZelCodecRandomLevel(rng);
}

// A skipped macroblock returns early, leaving rem and *effective8x8 unwritten, so readers must
// check the type first. rem is filled for intra 4x4 only, and reference indices stay 0 until
// ZelEncRandomPicture draws them.
inline void ZelEncRandomMb(std::mt19937 &rng, bool pSlice, bool ppsTransform8x8, ZelH264MbRecord *mb,
                   ZelH264EncMbCoefficients *c, ZelUint8 rem[16], ZelBool *effective8x8)
{
    std::memset(mb, 0, sizeof *mb);
    std::memset(c, 0, sizeof *c);
    ZelUint32 r = rng() % 100;
    // Drawn for skipped macroblocks too, although their QP is inferred. ZelEncExpectParsed wants
    // the running QP there, so the record has to be updated between this call and that check.
    mb->qpY = (ZelUint8)(rng() % 52);
    if (pSlice && r < 20)
    {
        mb->type = ZEL_H264_MB_SKIP;
        return;
    }
    bool intra = !pSlice || r < 35;
    bool i16 = intra && (rng() & 1);
    bool noSub8x8 = true;
    if (intra)
    {
        mb->type = (ZelUint16)(i16 ? ZEL_H264_MB_INTRA16X16 : ZEL_H264_MB_INTRA4X4);
        mb->intraChromaPredMode = (ZelUint8)(rng() % 4);
        if (i16)
            mb->intraModes[0] = (ZelUint8)(rng() % 4);
        else
            for (ZelUint32 b = 0; b < 16; b++)
            {
                rem[b] = (ZelUint8)(rng() % 8);
                ZelUint32 above = rng() & 1;  // the mode lies above the predicted one
                // Bit 7 means the predicted mode is used and rem is not sent. Otherwise the low
                // bits hold the mode and bit 6 says it lies above the predicted one, where the
                // stream carries the mode minus one: rem 5 with above 1 gives 6 | 0x40 = 0x46, and
                // the parser must return 5. The largest mode is 8, so it never reaches bit 6.
                mb->intraModes[b] = (ZelUint8)(rng() % 3 == 0 ? 0x80 : ((rem[b] + above) | (above << 6)));
            }
    }
    else
    {
        mb->type = ZEL_H264_MB_INTER;
        mb->partitionMode = (ZelUint8)(rng() % 5);
        for (ZelUint32 q = 0; q < 4; q++)
        {
            // Both 8x8 partition modes pass this test, so they must be numbered after the larger
            // partitions. For the others the sub-modes stay 0 from the memset.
            if (mb->partitionMode >= ZEL_H264_P8X8)
                mb->subPartitionMode[q] = (ZelUint8)(rng() % 3 == 0 ? rng() % 4 : 0);
            if (mb->subPartitionMode[q])
                noSub8x8 = false;
        }
        for (ZelUint32 i = 0; i < 16; i++)
        {
            // One vector difference in four spans ±4000 and the others ±40, to reach long codes as
            // well as short ones. The remainder is made signed before span is subtracted: with
            // span 40, 0 to 80 becomes -40 to 40.
            ZelInt16 span = rng() % 4 == 0 ? 4000 : 40;
            mb->mvdL0[i].x = (ZelInt16)((ZelInt32)(rng() % (2 * span + 1)) - span);
            mb->mvdL0[i].y = (ZelInt16)((ZelInt32)(rng() % (2 * span + 1)) - span);
        }
        // Only a request: the effective flag also needs no split quadrant, the PPS flag and some
        // coded luma, since without luma levels the flag is not sent.
        mb->transform8x8 = (ZelUint8)(rng() & 1);
    }
    ZelUint32 cbpLuma = 0, cbpChroma = rng() % 3;
    // Intra 16x16 signals luma AC through the macroblock type, all or nothing, so only 0 and 15
    // can be expressed.
    if (i16)
        cbpLuma = rng() & 1 ? 15 : 0;
    else
        cbpLuma = rng() % 16;
    *effective8x8 = !intra && noSub8x8 && ppsTransform8x8 && cbpLuma && mb->transform8x8;
    if (i16)
    {
        // The DC levels may all be zero, because intra 16x16 codes its DC block whatever the
        // pattern says. Each AC block then has 15 levels instead of 16.
        ZelEncFillLevels(rng, c->lumaDc, 16, false);
        if (cbpLuma)
            for (ZelUint32 b = 0; b < 16; b++)
                ZelEncFillLevels(rng, c->luma[b], 15, b == 0);
    }
    else
        for (ZelUint32 q = 0; q < 4; q++)
            if (cbpLuma & (1u << q))
            {
                // Either way a quadrant whose pattern bit is set gets at least one non-zero level.
                // Quadrant 2 owns the 4x4 blocks 8 to 11.
                if (*effective8x8)
                    ZelEncFillLevels(rng, c->luma8x8[q], 64, true);
                else
                    for (ZelUint32 b = 0; b < 4; b++)
                        ZelEncFillLevels(rng, c->luma[4 * q + b], 16, b == 0);
            }
    // Pattern 1 promises DC only, so a DC level is forced; with pattern 2 the forced level goes
    // into the AC blocks below and DC may be empty.
    if (cbpChroma)
        for (ZelUint32 k = 0; k < 2; k++)
            ZelEncFillLevels(rng, c->chromaDc[k], 4, cbpChroma == 1 && k == 0);
    if (cbpChroma == 2)
        for (ZelUint32 k = 0; k < 2; k++)
            for (ZelUint32 b = 0; b < 4; b++)
                ZelEncFillLevels(rng, c->chromaAc[k][b], 15, k == 0 && b == 0);
    // Luma takes the low four bits and chroma the two above: luma 5 with chroma 2 gives 0x25.
    mb->codedBlockPattern = (ZelUint8)(cbpLuma | (cbpChroma << 4));
}

// Parses bytes as the slice data of the whole picture (CAVLC or CABAC)
// into p->parsed; returns the parser's result.
inline ZelUint32 ZelEncParseSlice(ZelEncMbPicture *p, const std::vector<ZelUint8> &bytes, bool cabac, bool pSlice,
                                  bool ppsTransform8x8, ZelUint32 refRange, ZelUint32 sliceQp,
                                  ZelUint32 cabacInitIdc)
{
    auto header = std::make_unique<ZelH264SliceHeader>();
    std::memset(header.get(), 0, sizeof *header);
    header->scan_idx_end = 15;  // the whole scan, as every slice but a scalable one has it
    header->slice_type = (ZelUint8)(pSlice ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_I);
    // refRange is the highest usable index, not a count, so it already is the "minus1" value.
    header->num_ref_idx_l0_active_minus1 = (ZelUint8)refRange;
    header->sliceQp = (ZelUint8)sliceQp;
    header->cabac_init_idc = (ZelUint8)cabacInitIdc;
    ZelH264Pps pps;
    std::memset(&pps, 0, sizeof pps);
    pps.entropy_coding_mode_flag = cabac ? 1 : 0;
    pps.transform_8x8_mode_flag = ppsTransform8x8;
    std::vector<ZelH264MbParseState> states(ZelEncMbPicture::kCount);
    ZelH264ResetMbStates(states.data(), ZelEncMbPicture::kCount);
    // The parse holds plain pointers to the header, PPS and states, all local, so it must not
    // outlive this call.
    ZelH264SliceParse parse = {};
    parse.pps = &pps;
    parse.header = header.get();
    parse.widthInMbs = ZelEncMbPicture::kWidth;
    parse.picSizeInMbs = ZelEncMbPicture::kCount;
    parse.mbs = states.data();
    parse.onMb = ZelEncMbSeen;
    parse.opaque = p;
    std::memset(p->seen, 0, sizeof p->seen);
    std::vector<ZelUint8> copy = bytes;
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, copy.data(), (ZelUint32)copy.size());
    ZelUint32 result = cabac ? ZelH264ParseSliceDataCabac(&reader, &parse) : ZelH264ParseSliceDataCavlc(&reader, &parse);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(parse.mbsDecoded, ZelEncMbPicture::kCount);
    return result;
}

// Every macroblock of the picture at random, reference indices within
// refRange (0 for P_8x8ref0).
inline void ZelEncRandomPicture(std::mt19937 &rng, ZelEncMbPicture *p, bool pSlice, bool t8, ZelUint32 refRange)
{
    for (ZelUint32 a = 0; a < ZelEncMbPicture::kCount; a++)
    {
        ZelEncRandomMb(rng, pSlice, t8, &p->records[a], &p->coefficients[a], p->remIntra[a], &p->transform8x8[a]);
        if (p->records[a].type == ZEL_H264_MB_INTER)
            for (ZelUint32 q = 0; q < 4; q++)
                p->records[a].refIdxL0[q] =
                    (ZelInt8)(p->records[a].partitionMode == ZEL_H264_P8X8REF0 ? 0 : rng() % (refRange + 1));
    }
}

// Checks the parsed macroblocks against the records and levels written: the
// elements, the QPs the writer says the decoder holds, every level.
inline void ZelEncExpectParsed(ZelEncMbPicture *p, ZelUint32 sliceQp, int round, bool cabac)
{
    // Follows the decoder's QP across the slice. From slice QP 30, a skip must report 30; an intra
    // 16x16 at 35 moves it to 35; a following inter macroblock with pattern 0 sends no QP delta
    // and must report 35.
    ZelUint32 qp = sliceQp;
    for (ZelUint32 a = 0; a < ZelEncMbPicture::kCount; a++)
    {
        SCOPED_TRACE("round " + std::to_string(round) + " macroblock " + std::to_string(a));
        ASSERT_TRUE(p->seen[a]);
        const ZelH264MbRecord &mb = p->records[a];
        const ZelH264MbSyntax &got = p->parsed[a];
        const ZelH264EncMbCoefficients &c = p->coefficients[a];
        bool i16 = mb.type == ZEL_H264_MB_INTRA16X16;
        if (mb.type == ZEL_H264_MB_SKIP || (mb.codedBlockPattern == 0 && !i16))
            EXPECT_EQ(mb.qpY, qp);  // the running QP, inferred
        else
            qp = mb.qpY;
        EXPECT_EQ(got.qp, qp);
        if (mb.type == ZEL_H264_MB_SKIP)
        {
            EXPECT_EQ(got.kind, ZEL_H264_DEC_MB_PSKIP);
            continue;
        }
        EXPECT_EQ(got.cbp, mb.codedBlockPattern);
        EXPECT_EQ(got.transform8x8, p->transform8x8[a] ? 1 : 0);
        // The record must by now hold the effective flag, not the random request it started with.
        EXPECT_EQ(mb.transform8x8, p->transform8x8[a] ? 1 : 0);
        if (mb.type == ZEL_H264_MB_INTRA4X4)
        {
            EXPECT_EQ(got.kind, ZEL_H264_DEC_MB_I4X4);
            for (ZelUint32 b = 0; b < 16; b++)
            {
                EXPECT_EQ(got.prevIntraPredModeFlag[b], mb.intraModes[b] >> 7) << b;
                if (!(mb.intraModes[b] & 0x80))
                {
                    EXPECT_EQ(got.remIntraPredMode[b], p->remIntra[a][b]) << b;
                }
            }
        }
        else if (i16)
        {
            EXPECT_EQ(got.kind, ZEL_H264_DEC_MB_I16X16);
            EXPECT_EQ(got.intra16x16PredMode, mb.intraModes[0]);
            EXPECT_EQ(0, std::memcmp(got.lumaDc, c.lumaDc, sizeof c.lumaDc));
        }
        else
        {
            // CABAC writes P_8x8ref0 as P_8x8 with zero references.
            EXPECT_EQ(got.kind, cabac && mb.partitionMode == ZEL_H264_P8X8REF0 ? ZEL_H264_DEC_MB_P8X8
                                                                               : ZEL_H264_DEC_MB_P16X16 + mb.partitionMode);
            ZelH264MbPartition parts[16];
            ZelUint32 n = ZelH264MbPartitions(mb.partitionMode, mb.subPartitionMode, parts);
            ZelUint32 inQuadrant[4] = {};
            for (ZelUint32 k = 0; k < n; k++)
            {
                // In the 8x8 modes each quadrant owns four slots, filled in order: the second
                // sub-partition of quadrant 2 is slot 4 * 2 + 1 = 9. Larger partitions are simply
                // numbered by k.
                ZelUint32 slot = mb.partitionMode >= ZEL_H264_P8X8
                                     ? 4 * parts[k].quadrant + inQuadrant[parts[k].quadrant]++
                                     : k;
                // The record keeps differences in z-scan order, while bx and by count 4x4 blocks:
                // bx 2, by 0 is raster 2 but z-scan 4. Only each partition's first block is
                // compared.
                ZelH264Mv mvd = mb.mvdL0[ZelH264ZScanOfRaster[4 * parts[k].by + parts[k].bx]];
                EXPECT_EQ(got.mvd[slot][0], mvd.x) << "partition " << k;
                EXPECT_EQ(got.mvd[slot][1], mvd.y) << "partition " << k;
                // The parser keeps one reference per partition for the larger shapes, but the
                // record keeps one per quadrant, so the two sides are indexed differently.
                ZelUint32 refSlot = mb.partitionMode >= ZEL_H264_P8X8 ? parts[k].quadrant : k;
                EXPECT_EQ(got.refIdx[refSlot], mb.refIdxL0[parts[k].quadrant]) << "partition " << k;
            }
            if (mb.partitionMode >= ZEL_H264_P8X8)
            {
                EXPECT_EQ(0, std::memcmp(got.subMbType, mb.subPartitionMode, 4));
            }
        }
        // Relies on the intra types being numbered below the inter type; skips have already left
        // the loop.
        if (mb.type < ZEL_H264_MB_INTER)
        {
            EXPECT_EQ(got.intraChromaPredMode, mb.intraChromaPredMode);
        }
        for (ZelUint32 q = 0; q < 4; q++)
        {
            // Levels of an uncoded quadrant are not sent, so there is nothing to compare.
            if (!((mb.codedBlockPattern & 15) & (1u << q)))
                continue;
            if (p->transform8x8[a])
                EXPECT_EQ(0, std::memcmp(got.luma8x8[q], c.luma8x8[q], sizeof c.luma8x8[q])) << q;
            else
                EXPECT_EQ(0, std::memcmp(got.luma[4 * q], c.luma[4 * q], 4 * sizeof c.luma[0])) << q;
        }
        // Chroma DC is present for patterns 1 and 2, AC for 2 only.
        if (mb.codedBlockPattern >> 4)
        {
            EXPECT_EQ(0, std::memcmp(got.chromaDc, c.chromaDc, sizeof c.chromaDc));
        }
        if (mb.codedBlockPattern >> 4 == 2)
        {
            EXPECT_EQ(0, std::memcmp(got.chromaAc, c.chromaAc, sizeof c.chromaAc));
        }
    }
}

#endif
