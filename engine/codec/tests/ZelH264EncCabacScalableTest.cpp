#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264EncCabac.h"
#include "ZelH264EncTestSupport.h"
#include "ZelH264ReconstructionTestSupport.h"

// The CABAC macroblock layer of enhancement slices (and of ordinary ones, as
// a control): random EP and EI slices of macroblocks in base mode, with
// motion_prediction_flag_l0 and residual_prediction_flag, neighbours of every
// kind, under every combination of the slice header's adaptive and default
// flags, read back by an independent Python reader of the decoding process
// (h264_cabac_scalable_reference.py), element for element and level for
// level, its engine ending on the stop bit.

namespace {

struct ScalableFlags
{
    bool scalable, abm, dbm, amp, dmp, arp, drp;
    ZelUint32 scanStart, scanEnd;
};

// A macroblock coded in base mode: the kind of the layer below (intra or
// inter), a random pattern and levels, the transform flag where allowed.
void RandomBaseModeMb(std::mt19937 &rng, bool t8, ZelH264MbRecord *mb, ZelH264EncMbCoefficients *c)
{
    std::memset(mb, 0, sizeof *mb);
    std::memset(c, 0, sizeof *c);
    mb->type = (ZelUint16)(rng() % 2 ? ZEL_H264_MB_INTRA_BASE : ZEL_H264_MB_INTER);
    mb->cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] = 1;
    mb->qpY = (ZelUint8)(rng() % 52);
    mb->residualPrediction = (ZelUint8)(rng() & 1);
    ZelUint32 cbpLuma = rng() % 16, cbpChroma = rng() % 3;
    mb->transform8x8 = (ZelUint8)(t8 && cbpLuma && (rng() & 1));
    for (ZelUint32 q = 0; q < 4; q++)
        if (cbpLuma & (1u << q))
        {
            if (mb->transform8x8)
                ZelEncFillLevels(rng, c->luma8x8[q], 64, true);
            else
                for (ZelUint32 b = 0; b < 4; b++)
                    ZelEncFillLevels(rng, c->luma[4 * q + b], 16, b == 0);
        }
    for (ZelUint32 k = 0; cbpChroma && k < 2; k++)
        ZelEncFillLevels(rng, c->chromaDc[k], 4, cbpChroma == 1 && k == 0);
    for (ZelUint32 k = 0; cbpChroma == 2 && k < 2; k++)
        for (ZelUint32 b = 0; b < 4; b++)
            ZelEncFillLevels(rng, c->chromaAc[k][b], 15, k == 0 && b == 0);
    mb->codedBlockPattern = (ZelUint8)(cbpLuma | (cbpChroma << 4));
}

// The n levels of a block as the reader prints them: those outside
// first..last were never written and read back as 0.
std::string Join(const ZelInt16 *v, ZelUint32 n, ZelUint32 first = 0, ZelUint32 last = 63)
{
    std::string s;
    for (ZelUint32 i = 0; i < n; i++)
        s += (i ? "," : "") + std::to_string(i >= first && i <= last ? v[i] : 0);
    return s;
}

// Two blocks' levels compared as numbers; only blocks that differ are
// spelt out (as Join prints them), not every block of every macroblock.
::testing::AssertionResult SameLevels(const ZelInt16 *got, const ZelInt16 *want, ZelUint32 n)
{
    if (std::equal(got, got + n, want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Join(got, n) << "\n  against " << Join(want, n);
}

// What the reader must print for a written macroblock: the record as the
// writer left it (inferred flags and QPs filled in) and its levels.
// cbpWritten is the pattern before the writer (an Intra 16x16 type carries
// it even where an empty scan range leaves the record's at 0).
std::string Expected(const ZelH264MbRecord &mb, const ZelH264EncMbCoefficients &c, bool pSlice, bool t8Mode,
                     ZelUint32 refRange, const ScalableFlags &f, ZelUint32 cbpWritten, ZelUint32 *qpPred)
{
    if (pSlice && mb.type == ZEL_H264_MB_SKIP)
        return "skip";
    const bool baseMode = mb.cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] != 0;
    const bool intra = !baseMode && mb.type < ZEL_H264_MB_INTER;
    const bool i16 = !baseMode && mb.type == ZEL_H264_MB_INTRA16X16;
    const ZelUint32 cbp = mb.codedBlockPattern;
    std::string s = "bm=" + std::to_string(baseMode ? 1 : 0);
    if (!baseMode)
    {
        if (intra)
        {
            ZelUint32 t = i16 ? 1 + mb.intraModes[0] + 4 * (cbpWritten >> 4) + ((cbpWritten & 15) ? 12 : 0) : 0;
            s += " mt=" + std::to_string(t + (pSlice ? 5 : 0));
            if (!i16)
            {
                if (t8Mode)
                    s += " t8i=0";
                s += " im=";
                for (ZelUint32 b = 0; b < 16; b++)
                {
                    ZelUint32 m = mb.intraModes[b];
                    s += (b ? "," : "") + ((m & 0x80) ? std::string("p") : std::to_string((m & 15) - ((m >> 6) & 1)));
                }
            }
            s += " cpm=" + std::to_string(mb.intraChromaPredMode);
        }
        else
        {
            const ZelUint32 type = mb.partitionMode;
            const bool p8x8 = type >= ZEL_H264_P8X8;
            s += " mt=" + std::to_string(p8x8 ? 3u : type);
            if (p8x8)
                s += " sub=" + std::to_string(mb.subPartitionMode[0]) + "," + std::to_string(mb.subPartitionMode[1]) +
                     "," + std::to_string(mb.subPartitionMode[2]) + "," + std::to_string(mb.subPartitionMode[3]);
            const ZelUint32 count = p8x8 ? 4 : type == ZEL_H264_P16X16 ? 1 : 2;
            const ZelUint32 quadrant[3][2] = {{0, 0}, {0, 2}, {0, 1}};
            if (f.scalable)
            {
                s += " mp=";
                for (ZelUint32 k = 0; k < count; k++)
                    s += (k ? "," : "") + std::to_string(mb.motionPredictionFlag[k]);
            }
            s += " ref=";
            for (ZelUint32 k = 0; k < count; k++)
            {
                ZelUint32 q = p8x8 ? k : quadrant[type][k];
                s += k ? "," : "";
                if (f.scalable && mb.motionPredictionFlag[k])
                    s += "-";
                else
                    s += std::to_string(refRange == 0 || type == ZEL_H264_P8X8REF0 ? 0 : mb.refIdxL0[q]);
            }
            ZelH264MbPartition parts[16];
            ZelUint32 n = ZelH264MbPartitions(type, mb.subPartitionMode, parts);
            s += " mvd=";
            for (ZelUint32 k = 0; k < n; k++)
            {
                ZelH264Mv m = mb.mvdL0[ZelH264ZScanOfRaster[4 * parts[k].by + parts[k].bx]];
                s += (k ? ";" : "") + std::to_string(m.x) + "," + std::to_string(m.y);
            }
        }
    }
    if (f.scalable && pSlice && (baseMode || !intra))
        s += " rp=" + std::to_string(mb.residualPrediction);
    const ZelUint32 start = f.scalable ? f.scanStart : 0, end = f.scalable ? f.scanEnd : 15;
    if (start > end)
        return s;
    const ZelUint32 acStart = start ? start - 1 : 0;
    s += " cbp=" + std::to_string(cbp) + " t8=" + std::to_string(mb.transform8x8);
    if (cbp == 0 && !i16)
        return s;
    s += " dqp=" + std::to_string(ZelH264EncQpDelta(mb.qpY, *qpPred));
    *qpPred = mb.qpY;
    if (i16 && start == 0)
        s += " dc=" + Join(c.lumaDc, 16);
    for (ZelUint32 b8 = 0; b8 < 4; b8++)
    {
        if (!(cbp & (1u << b8)))
            continue;
        if (mb.transform8x8)
        {
            s += " q" + std::to_string(b8) + "=" + Join(c.luma8x8[b8], 64, 4 * start, 4 * end + 3);
            continue;
        }
        for (ZelUint32 j = 0; j < 4 && !(i16 && end == 0); j++)
            s += " l" + std::to_string(4 * b8 + j) + "=" +
                 (i16 ? Join(c.luma[4 * b8 + j], 15, acStart, end - 1) : Join(c.luma[4 * b8 + j], 16, start, end));
    }
    for (ZelUint32 k = 0; (cbp >> 4) && start == 0 && k < 2; k++)
        s += " cdc" + std::to_string(k) + "=" + Join(c.chromaDc[k], 4);
    for (ZelUint32 k = 0; (cbp >> 4) == 2 && end > 0 && k < 2; k++)
        for (ZelUint32 b = 0; b < 4; b++)
            s += " cac" + std::to_string(k) + std::to_string(b) + "=" + Join(c.chromaAc[k][b], 15, acStart, end - 1);
    return s;
}

struct SliceCase
{
    bool pSlice, t8;
    ZelUint32 refRange, qp, idc;
    ScalableFlags flags;
    std::vector<std::string> want;
    ZelUint32 stopBits;
    std::string kinds;                // 'i' or 'p' per macroblock, before writing
    std::vector<ZelUint32> cbpWritten;  // the patterns handed to the writer
};

// Slice `round` of the random walk through slice kinds, flags and scan
// ranges: its macroblocks in p (records as the writer left them), the case
// with what the reference must print in sc, the slice data returned.
std::vector<ZelUint8> WriteRandomSlice(std::mt19937 &rng, int round, ZelEncMbPicture *p, SliceCase *sc)
{
    const ZelUint32 count = ZelEncMbPicture::kCount;
    sc->pSlice = round % 4 != 0;
    sc->t8 = (round / 4) % 2;
    sc->refRange = sc->pSlice ? rng() % 3 : 0;
    sc->qp = rng() % 52;
    sc->idc = rng() % 3;
    // Every eighth slice is a base-layer one; the others walk through
    // the adaptive and default flags.
    ZelUint32 bits = rng();
    sc->flags = {round % 8 != 7, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                (bits & 8) != 0, (bits & 16) != 0, (bits & 32) != 0, 0, 15};
    // Half the scalable slices carry a part of the scan: one position,
    // the DC alone, the AC alone, a span, or none at all.
    if (round % 2)
    {
        const ZelUint32 ranges[][2] = {{0, 0}, {1, 15}, {3, 3}, {2, 9}, {0, 5}, {5, 4}, {15, 15}};
        const auto &r = ranges[rng() % 7];
        sc->flags.scanStart = r[0];
        sc->flags.scanEnd = r[1];
    }
    ZelEncRandomPicture(rng, p, sc->pSlice, sc->t8, sc->refRange);
    for (ZelUint32 a = 0; a < count; a++)
    {
        ZelH264MbRecord &mb = p->records[a];
        // Base mode as the decoder will hold it: written, or the slice's
        // default for every macroblock.
        bool baseMode = sc->flags.abm ? rng() % 3 == 0 : sc->flags.dbm;
        if (sc->flags.scalable && mb.type != ZEL_H264_MB_SKIP && baseMode)
        {
            RandomBaseModeMb(rng, sc->t8, &mb, &p->coefficients[a]);
            if (!sc->pSlice)
                mb.type = ZEL_H264_MB_INTRA_BASE;  // EI: the layer below is intra
        }
        else if (sc->flags.scalable)
        {
            for (ZelUint32 k = 0; k < 4; k++)
                mb.motionPredictionFlag[k] = (ZelUint8)(rng() & 1);
            mb.residualPrediction = (ZelUint8)(rng() & 1);
        }
        sc->kinds += mb.type < ZEL_H264_MB_INTER ? 'i' : 'p';
        // An 8x8 block carries no coded_block_flag: the pattern promises
        // a level inside the range.
        for (ZelUint32 q = 0; sc->flags.scalable && sc->flags.scanStart <= sc->flags.scanEnd && q < 4; q++)
        {
            bool any = false;
            for (ZelUint32 k = 4 * sc->flags.scanStart; k <= 4 * sc->flags.scanEnd + 3; k++)
                any = any || p->coefficients[a].luma8x8[q][k] != 0;
            if (!any)
                p->coefficients[a].luma8x8[q][4 * sc->flags.scanStart] = 1;
        }
    }

    std::vector<ZelUint8> bytes(64 * 1024, 0);
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, bytes.data(), (ZelUint32)bytes.size());
    auto slice = std::make_unique<ZelH264EncCabacSlice>();
    std::memset(slice.get(), 0, sizeof *slice);
    std::vector<ZelH264EncCabacMbState> states(count);
    slice->writer = &writer;
    slice->sliceType = sc->pSlice ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_I;
    slice->numRefIdxL0ActiveMinus1 = sc->refRange;
    slice->transform8x8Mode = sc->t8;
    slice->widthInMbs = ZelEncMbPicture::kWidth;
    slice->mbs = states.data();
    slice->scalable = sc->flags.scalable;
    slice->adaptiveBaseMode = sc->flags.abm;
    slice->defaultBaseMode = sc->flags.dbm;
    slice->adaptiveMotionPrediction = sc->flags.amp;
    slice->defaultMotionPrediction = sc->flags.dmp;
    slice->adaptiveResidualPrediction = sc->flags.arp;
    slice->defaultResidualPrediction = sc->flags.drp;
    slice->scanIdxStart = sc->flags.scanStart;
    slice->scanIdxEnd = sc->flags.scanEnd;
    ZelH264EncStartSliceCabac(slice.get(), sc->qp, sc->idc);
    ZelUint32 qpPred = sc->qp;
    for (ZelUint32 a = 0; a < count; a++)
    {
        ZelUint32 availability = (a % ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_A : 0u) |
                                 (a >= ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_B : 0u);
        ZelUint64 before = (ZelUint64)writer.bitPosition + slice->engine.bitsOutstanding;
        const ZelUint32 cbpWritten = p->records[a].codedBlockPattern;
        sc->cbpWritten.push_back(cbpWritten);
        ZelUint32 written = ZelH264EncWriteMbCabac(slice.get(), p->records, a, availability, &p->coefficients[a],
                                                   nullptr);
        EXPECT_EQ(written, (ZelUint64)writer.bitPosition + slice->engine.bitsOutstanding - before);
        ZelH264CabacEncodeTerminate(&slice->engine, &writer, a + 1 == count);
        sc->want.push_back(Expected(p->records[a], p->coefficients[a], sc->pSlice, sc->t8, sc->refRange, sc->flags,
                                   cbpWritten, &qpPred));
    }
    EXPECT_FALSE(ZelH264BitWriterOverflowed(&writer));
    bytes.resize(writer.byteIndex);
    if (bytes.empty())
        return bytes;
    sc->stopBits = (ZelUint32)bytes.size() * 8 - (ZelUint32)__builtin_ctz(bytes.back());
    return bytes;
}

TEST(H264EncCabacScalable, RandomSlicesReadBackByTheReference)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncCabacScalable.Random"));
    auto p = std::make_unique<ZelEncMbPicture>();
    std::vector<SliceCase> cases;
    std::string input;
    const ZelUint32 count = ZelEncMbPicture::kCount;
    for (int round = 0; round < 96; round++)
    {
        SliceCase sc;
        std::vector<ZelUint8> bytes = WriteRandomSlice(rng, round, p.get(), &sc);
        ASSERT_FALSE(bytes.empty());
        char line[160];
        std::snprintf(line, sizeof line, "slice %s %u %u %u %u %d %u %d %d %d %d %d %d %d %u %u %s\n",
                      sc.pSlice ? "P" : "I", ZelEncMbPicture::kWidth, count, sc.qp, sc.idc, sc.t8 ? 1 : 0,
                      sc.refRange, sc.flags.scalable, sc.flags.abm, sc.flags.dbm, sc.flags.amp, sc.flags.dmp,
                      sc.flags.arp, sc.flags.drp, sc.flags.scanStart, sc.flags.scanEnd, sc.kinds.c_str());
        input += line;
        for (ZelUint8 b : bytes)
        {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            input += hex;
        }
        input += "\n";
        cases.push_back(sc);
    }

    bool ok = false;
    std::vector<std::string> lines = ZelCodecReferenceLines("h264_cabac_scalable_reference.py", input, &ok);
    ASSERT_TRUE(ok);
    size_t at = 0;
    for (size_t i = 0; i < cases.size(); i++)
    {
        const SliceCase &sc = cases[i];
        SCOPED_TRACE("slice " + std::to_string(i) + (sc.pSlice ? " P" : " I") + (sc.flags.scalable ? " scalable" : ""));
        for (ZelUint32 a = 0; a < count; a++)
        {
            ASSERT_LT(at, lines.size());
            ASSERT_EQ(lines[at], sc.want[a]) << "macroblock " << a;
            at++;
        }
        ASSERT_LT(at, lines.size());
        EXPECT_EQ(lines[at], "end " + std::to_string(sc.stopBits));
        at++;
    }
    EXPECT_EQ(at, lines.size());
}

// The levels a decoder must read for a written macroblock, at the positions
// of the slice's scan range; every other position and block holds 0.
ZelH264MbSyntax ExpectedLevels(const ZelH264MbRecord &mb, const ZelH264EncMbCoefficients &c, bool pSlice,
                               const ScalableFlags &f)
{
    ZelH264MbSyntax want;
    std::memset(&want, 0, sizeof want);
    if (pSlice && mb.type == ZEL_H264_MB_SKIP)
        return want;
    const bool baseMode = mb.cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE] != 0;
    const bool i16 = !baseMode && mb.type == ZEL_H264_MB_INTRA16X16;
    const ZelUint32 cbp = mb.codedBlockPattern;
    const ZelUint32 start = f.scalable ? f.scanStart : 0, end = f.scalable ? f.scanEnd : 15;
    const ZelUint32 acStart = start ? start - 1 : 0;
    auto copy = [](ZelInt16 *to, const ZelInt16 *from, ZelUint32 first, ZelUint32 last) {
        for (ZelUint32 k = first; k <= last; k++)
            to[k] = from[k];
    };
    if (i16 && start == 0)
        copy(want.lumaDc, c.lumaDc, 0, 15);
    for (ZelUint32 b8 = 0; b8 < 4; b8++)
    {
        if (!(cbp & (1u << b8)))
            continue;
        if (mb.transform8x8)
            copy(want.luma8x8[b8], c.luma8x8[b8], 4 * start, 4 * end + 3);
        else
            for (ZelUint32 j = 0; j < 4 && !(i16 && end == 0); j++)
                copy(want.luma[4 * b8 + j], c.luma[4 * b8 + j], i16 ? acStart : start, i16 ? end - 1 : end);
    }
    for (ZelUint32 k = 0; (cbp >> 4) && start == 0 && k < 2; k++)
        copy(want.chromaDc[k], c.chromaDc[k], 0, 3);
    for (ZelUint32 k = 0; (cbp >> 4) == 2 && end > 0 && k < 2; k++)
        for (ZelUint32 b = 0; b < 4; b++)
            copy(want.chromaAc[k][b], c.chromaAc[k][b], acStart, end - 1);
    return want;
}

// The same random slices through the decoder's CABAC slice walk: scalable
// slices of whole and restricted scan ranges (one position, the DC alone,
// the AC alone, a span, the last position; 8x8 blocks over four positions
// per position) come back with every level at its scan position, nothing
// outside the range, and every macroblock read. (A range that ends before
// it starts never reaches the walk: the slice header refuses it.)
TEST(H264EncCabacScalable, RandomSlicesParseBackInTheDecoder)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncCabacScalable.Decoder"));
    auto p = std::make_unique<ZelEncMbPicture>();
    const ZelUint32 count = ZelEncMbPicture::kCount;
    for (int round = 0; round < 160; round++)
    {
        SliceCase sc;
        std::vector<ZelUint8> bytes = WriteRandomSlice(rng, round, p.get(), &sc);
        ASSERT_FALSE(bytes.empty());
        if (sc.flags.scanStart > sc.flags.scanEnd)
            continue;
        const std::string what = "round " + std::to_string(round) + (sc.pSlice ? " P" : " I") +
                                 (sc.flags.scalable ? " scalable " : " ") + std::to_string(sc.flags.scanStart) +
                                 ".." + std::to_string(sc.flags.scanEnd) + (sc.t8 ? " t8" : "");
        auto header = std::make_unique<ZelH264SliceHeader>();
        std::memset(header.get(), 0, sizeof *header);
        header->slice_type = (ZelUint8)(sc.pSlice ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_I);
        header->num_ref_idx_l0_active_minus1 = (ZelUint8)sc.refRange;
        header->sliceQp = (ZelUint8)sc.qp;
        header->cabac_init_idc = (ZelUint8)sc.idc;
        header->scan_idx_start = (ZelUint8)(sc.flags.scalable ? sc.flags.scanStart : 0);
        header->scan_idx_end = (ZelUint8)(sc.flags.scalable ? sc.flags.scanEnd : 15);
        ZelH264Pps pps;
        std::memset(&pps, 0, sizeof pps);
        pps.entropy_coding_mode_flag = 1;
        pps.transform_8x8_mode_flag = sc.t8;
        // The layer below as base mode sees it: the written records, whose
        // base-mode macroblocks carry the type of the one below.
        ZelH264DecSvcMbFlags svc = {};
        svc.adaptiveBaseMode = sc.flags.abm;
        svc.defaultBaseMode = sc.flags.dbm;
        svc.adaptiveMotionPrediction = sc.flags.amp;
        svc.defaultMotionPrediction = sc.flags.dmp;
        svc.adaptiveResidualPrediction = sc.flags.arp;
        svc.defaultResidualPrediction = sc.flags.drp;
        svc.inherited = p->records;
        std::vector<ZelH264MbParseState> states(count);
        ZelH264ResetMbStates(states.data(), count);
        ZelH264SliceParse parse = {};
        parse.pps = &pps;
        parse.header = header.get();
        parse.widthInMbs = ZelEncMbPicture::kWidth;
        parse.picSizeInMbs = count;
        parse.mbs = states.data();
        parse.svc = sc.flags.scalable ? &svc : nullptr;
        parse.onMb = ZelEncMbSeen;
        parse.opaque = p.get();
        std::memset(p->seen, 0, sizeof p->seen);
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, bytes.data(), (ZelUint32)bytes.size());
        ASSERT_EQ(ZelH264ParseSliceDataCabac(&reader, &parse), 0u) << what;
        ASSERT_EQ(parse.mbsDecoded, count) << what;
        for (ZelUint32 a = 0; a < count; a++)
        {
            const ZelH264MbSyntax want = ExpectedLevels(p->records[a], p->coefficients[a], sc.pSlice, sc.flags);
            const ZelH264MbSyntax &got = p->parsed[a];
            const std::string at = what + ", macroblock " + std::to_string(a);
            EXPECT_TRUE(SameLevels(got.lumaDc, want.lumaDc, 16)) << at;
            for (ZelUint32 b = 0; b < 16; b++)
                EXPECT_TRUE(SameLevels(got.luma[b], want.luma[b], 16)) << at << " luma " << b;
            for (ZelUint32 q = 0; q < 4; q++)
                EXPECT_TRUE(SameLevels(got.luma8x8[q], want.luma8x8[q], 64)) << at << " 8x8 " << q;
            for (ZelUint32 k = 0; k < 2; k++)
            {
                EXPECT_TRUE(SameLevels(got.chromaDc[k], want.chromaDc[k], 4)) << at << " chroma DC " << k;
                for (ZelUint32 b = 0; b < 4; b++)
                    EXPECT_TRUE(SameLevels(got.chromaAc[k][b], want.chromaAc[k][b], 15))
                        << at << " chroma AC " << k << b;
            }
            if (HasFailure())
                return;
        }
    }
}

}  // namespace

