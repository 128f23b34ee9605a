#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <memory>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264DecoderCabac.h"
#include "ZelH264EncCabac.h"
#include "ZelH264EncTestSupport.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264SliceHeader.h"
#include "ZelH264Tables.h"

namespace {

// residual_block_cabac() read as clause 7.3.5.3.3 and 9.3.2.3 state it,
// through the slice parser's engine: the oracle for the writer.
ZelInt32 ReadCabacResidualOracle(ZelH264CabacDecoder *d, ZelUint32 cat, ZelInt16 *levels, ZelUint32 maxNumCoeff,
                                 ZelInt32 cbfInc)
{
    const ZelH264CabacBlockCatOffsetsRow &row = g_ZelH264CabacBlockCatOffsets[cat];
    std::memset(levels, 0, maxNumCoeff * sizeof *levels);
    if (cbfInc >= 0 && !ZelH264CabacDecodeDecision(d, (ZelUint32)(row.cbf_offset + row.cbf_cat_offset + cbfInc)))
        return 0;
    bool sig[64] = {};
    ZelUint32 numCoeff = maxNumCoeff, i = 0;
    for (; i + 1 < numCoeff; i++)
    {
        ZelUint32 sigInc = cat == 5 ? g_ZelH264CabacCtxIdxInc8x8[i][1] : cat == 3 ? (i < 2 ? i : 2) : i;
        ZelUint32 lastInc = cat == 5 ? g_ZelH264CabacCtxIdxInc8x8[i][3] : sigInc;
        sig[i] = ZelH264CabacDecodeDecision(d, (ZelUint32)(row.sig_frame_offset + row.sig_last_cat_offset) + sigInc);
        if (sig[i] &&
            ZelH264CabacDecodeDecision(d, (ZelUint32)(row.last_frame_offset + row.sig_last_cat_offset) + lastInc))
        {
            numCoeff = i + 1;
            break;
        }
    }
    sig[numCoeff - 1] = true;
    ZelUint32 absBase = (ZelUint32)(row.abs_offset + row.abs_cat_offset);
    ZelUint32 numEq1 = 0, numGt1 = 0;
    ZelInt32 count = 0;
    for (ZelInt32 k = (ZelInt32)numCoeff - 1; k >= 0; k--)
    {
        if (!sig[k])
            continue;
        count++;
        ZelUint32 value = 0;
        if (ZelH264CabacDecodeDecision(d, absBase + (numGt1 ? 0 : std::min(4u, 1 + numEq1))))
        {
            value = 1;
            ZelUint32 inc = 5 + std::min(4u - (cat == 3 ? 1u : 0u), numGt1);
            while (value < 14 && ZelH264CabacDecodeDecision(d, absBase + inc))
                value++;
            if (value == 14)
            {
                ZelUint32 k0 = 0;
                while (ZelH264CabacDecodeBypass(d))
                    value += 1u << k0++;
                while (k0--)
                    value += ZelH264CabacDecodeBypass(d) << k0;
            }
        }
        if (value == 0)
            numEq1++;
        else
            numGt1++;
        ZelInt32 magnitude = (ZelInt32)value + 1;
        levels[k] = (ZelInt16)(ZelH264CabacDecodeBypass(d) ? -magnitude : magnitude);
    }
    return count;
}

const ZelUint32 kMaxNumCoeff[6] = {16, 15, 16, 4, 15, 64};

// A residual block of a random 4:2:0 category, its coded_block_flag
// increment and levels of a random density, as written.
struct RandomBlock
{
    ZelUint32 cat;
    ZelInt32 cbfInc;
    ZelInt16 levels[64];
    ZelUint8 count;
};

// Draws the block and writes it; returns the bits the writer counted.
ZelUint64 WriteRandomBlock(std::mt19937 &rng, ZelH264CabacEngine *engine, ZelH264BitReader *writer,
                           ZelH264CabacContext *store, RandomBlock *b)
{
    b->cat = rng() % 6;
    b->cbfInc = b->cat == 5 ? -1 : (ZelInt32)(rng() % 4);
    std::memset(b->levels, 0, sizeof b->levels);
    ZelUint32 density = rng() % 3 == 0 ? 0 : rng() % 101;
    for (ZelUint32 k = 0; k < kMaxNumCoeff[b->cat]; k++)
        if (rng() % 100 < density)
            b->levels[k] = ZelCodecRandomLevel(rng);
    // Without a coded_block_flag a block has at least one level.
    if (b->cbfInc < 0)
        b->levels[rng() % 64] = ZelCodecRandomLevel(rng);
    return ZelH264CabacWriteResidualBlock(engine, writer, store, b->cat, b->levels, kMaxNumCoeff[b->cat], b->cbfInc,
                                          &b->count);
}

// Up to maxBlocks random blocks written from the contexts of a random model
// and QP (I or P as the round is even or odd), end_of_slice_flag not yet
// coded: the starting contexts, the blocks, the bytes and the bits counted.
struct RandomBlockSlice
{
    ZelH264CabacContext start[ZEL_H264_CABAC_CONTEXT_COUNT];
    std::vector<ZelUint8> buffer;
    ZelH264BitReader writer;
    ZelH264CabacEngine engine;
    std::vector<RandomBlock> blocks;
    ZelUint64 counted = 0;

    RandomBlockSlice(std::mt19937 &rng, int round, ZelUint32 maxBlocks, size_t bytes) : buffer(bytes)
    {
        ZelH264CabacInitContexts(start, round % 2 ? 0u : 2u, (ZelInt32)(rng() % 52), rng() % 3);
        ZelH264CabacContext store[ZEL_H264_CABAC_CONTEXT_COUNT];
        std::memcpy(store, start, sizeof store);
        ZelH264BitReaderConstruct(&writer, buffer.data(), (ZelUint32)buffer.size());
        ZelH264CabacEngineInit(&engine);
        blocks.resize(1 + rng() % maxBlocks);
        for (RandomBlock &b : blocks)
            counted += WriteRandomBlock(rng, &engine, &writer, store, &b);
    }
};

// Runs of random blocks of every 4:2:0 category through one engine and
// context store, the slice ended by end_of_slice_flag, read back by the
// oracle over the parser's engine from the same starting contexts: every
// coefficient returns.
TEST(H264EncCabac, ResidualBlocksRoundTripThroughTheParsersEngine)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncCabac.Residual"));
    for (int round = 0; round < 300; round++)
    {
        RandomBlockSlice slice(rng, round, 40, 64 * 1024);
        const auto &start = slice.start;
        std::vector<ZelUint8> &buffer = slice.buffer;
        ZelH264BitReader &writer = slice.writer;
        ZelH264CabacEngine &engine = slice.engine;
        const std::vector<RandomBlock> &blocks = slice.blocks;
        const ZelUint64 counted = slice.counted;
        // Every settled bit is written or outstanding, bar the dropped first.
        EXPECT_EQ(counted, (ZelUint64)writer.bitPosition + engine.bitsOutstanding) << "round " << round;
        ZelH264CabacEncodeTerminate(&engine, &writer, 1);
        ASSERT_FALSE(ZelH264BitWriterOverflowed(&writer));

        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, buffer.data(), writer.byteIndex);
        ZelH264CabacDecoder decoder;
        std::memcpy(decoder.contexts, start, sizeof start);
        ZelH264CabacDecoderStart(&decoder, &reader);
        for (size_t n = 0; n < blocks.size(); n++)
        {
            const RandomBlock &b = blocks[n];
            ZelInt16 back[64];
            ZelInt32 count = ReadCabacResidualOracle(&decoder, b.cat, back, kMaxNumCoeff[b.cat], b.cbfInc);
            ASSERT_EQ(count, b.count) << "round " << round << " block " << n << " cat " << b.cat;
            ASSERT_EQ(0, std::memcmp(back, b.levels, kMaxNumCoeff[b.cat] * sizeof(ZelInt16)))
                << "round " << round << " block " << n << " cat " << b.cat;
        }
        EXPECT_EQ(ZelH264CabacDecodeTerminate(&decoder), 1u);
    }
}

// The decoder's block reader against the oracle over the parser's engine,
// bin by bin, on the same streams of random blocks: whole, and cut short at
// every few bytes so that later blocks read the zero bits past the RBSP's
// end. Block by block both give the same levels and count, and leave the
// engine's range and offset, the context store and the reader's position
// the same.
TEST(H264EncCabac, BlockReaderReadsAsTheEngineBinByBinAlsoPastTheEnd)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncCabac.BlockReader"));
    int compared = 0, pastTheEnd = 0;
    for (int round = 0; round < 60; round++)
    {
        RandomBlockSlice slice(rng, round, 24, 16 * 1024);
        ZelH264CabacEncodeTerminate(&slice.engine, &slice.writer, 1);
        ASSERT_FALSE(ZelH264BitWriterOverflowed(&slice.writer));
        const ZelUint32 written = slice.writer.byteIndex;
        for (ZelUint32 length = written;; length = length > 7 ? length - 7 : 0)
        {
            ZelH264BitReader oracleReader, blockReader;
            ZelH264BitReaderConstruct(&oracleReader, slice.buffer.data(), length);
            ZelH264BitReaderConstruct(&blockReader, slice.buffer.data(), length);
            ZelH264CabacDecoder oracle, reader;
            std::memcpy(oracle.contexts, slice.start, sizeof slice.start);
            std::memcpy(reader.contexts, slice.start, sizeof slice.start);
            ZelH264CabacDecoderStart(&oracle, &oracleReader);
            ZelH264CabacDecoderStart(&reader, &blockReader);
            for (size_t n = 0; n < slice.blocks.size(); n++)
            {
                const RandomBlock &b = slice.blocks[n];
                ZelInt16 expected[64], got[64];
                const ZelInt32 want = ReadCabacResidualOracle(&oracle, b.cat, expected, kMaxNumCoeff[b.cat], b.cbfInc);
                const ZelInt32 count = ZelH264CabacReadResidualBlock(&reader, b.cat, got, (ZelInt32)kMaxNumCoeff[b.cat], 0,
                                                                     (ZelInt32)kMaxNumCoeff[b.cat] - 1, b.cbfInc);
                if (count < 0 && length < written)
                    break;  // a level the zeros made too large: the oracle knows no such refusal
                const std::string where = "round " + std::to_string(round) + " length " + std::to_string(length) +
                                          " block " + std::to_string(n) + " cat " + std::to_string(b.cat);
                ASSERT_EQ(count, want) << where;
                ASSERT_EQ(0, std::memcmp(got, expected, kMaxNumCoeff[b.cat] * sizeof(ZelInt16))) << where;
                ASSERT_EQ(reader.range, oracle.range) << where;
                ASSERT_EQ(reader.offset, oracle.offset) << where;
                ASSERT_EQ(blockReader.bitPosition, oracleReader.bitPosition) << where;
                ASSERT_EQ(blockReader.byteIndex, oracleReader.byteIndex) << where;
                ASSERT_EQ(blockReader.bitInByte, oracleReader.bitInByte) << where;
                ASSERT_EQ(0, std::memcmp(reader.contexts, oracle.contexts, sizeof reader.contexts)) << where;
                compared++;
                if (blockReader.bitPosition > 8 * length)
                    pastTheEnd++;
            }
            if (length == 0)
                break;
        }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(pastTheEnd, 100);
}

// The neighbour rules as tables.
TEST(H264EncCabac, ContextIncrementRules)
{
    const ZelUint32 mvd[][3] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 0, 1}, {1, 2, 1},
                                {16, 16, 1}, {32, 0, 1}, {33, 0, 2}, {20, 13, 2}};
    for (const auto &m : mvd)
    {
        EXPECT_EQ(ZelH264CabacCtxIncMvdX(m[0], m[1]), m[2]) << m[0] << " + " << m[1];
        EXPECT_EQ(ZelH264CabacCtxIncMvdY(m[1], m[0]), m[2]) << m[1] << " + " << m[0];
    }
    EXPECT_EQ(ZelH264CabacCtxIncCondTerms(0, 0), 0u);
    EXPECT_EQ(ZelH264CabacCtxIncCondTerms(3, 0), 1u);
    EXPECT_EQ(ZelH264CabacCtxIncCondTerms(0, 1), 2u);
    EXPECT_EQ(ZelH264CabacCtxIncCondTerms(1, 5), 3u);
    EXPECT_EQ(ZelH264CabacCtxIncTransform8x8(1, 1), 2u);
    EXPECT_EQ(ZelH264CabacCtxIncTransform8x8(0, 1), 1u);
    EXPECT_EQ(ZelH264CabacCtxIncLeftUp(1, 1), 3u);
    EXPECT_EQ(ZelH264CabacCtxIncLeftUp(0, 1), 2u);
}

}  // namespace

namespace {

ZelUint32 CabacWriteAndParse(ZelEncMbPicture *p, bool pSlice, bool ppsTransform8x8, ZelUint32 refRange,
                             ZelUint32 sliceQp, ZelUint32 cabacInitIdc, std::vector<ZelUint8> *bytes)
{
    bytes->assign(64 * 1024, 0);
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, bytes->data(), (ZelUint32)bytes->size());
    auto slice = std::make_unique<ZelH264EncCabacSlice>();
    std::memset(slice.get(), 0, sizeof *slice);
    std::vector<ZelH264EncCabacMbState> states(ZelEncMbPicture::kCount);
    slice->writer = &writer;
    slice->sliceType = pSlice ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_I;
    slice->numRefIdxL0ActiveMinus1 = refRange;
    slice->transform8x8Mode = ppsTransform8x8;
    slice->widthInMbs = ZelEncMbPicture::kWidth;
    slice->mbs = states.data();
    ZelH264EncStartSliceCabac(slice.get(), sliceQp, cabacInitIdc);
    for (ZelUint32 a = 0; a < ZelEncMbPicture::kCount; a++)
    {
        ZelUint32 availability = (a % ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_A : 0u) |
                                 (a >= ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_B : 0u);
        ZelUint32 texture = 0;
        ZelUint64 before = (ZelUint64)writer.bitPosition + slice->engine.bitsOutstanding;
        ZelUint32 bits =
            ZelH264EncWriteMbCabac(slice.get(), p->records, a, availability, &p->coefficients[a], &texture);
        EXPECT_EQ(bits, (ZelUint64)writer.bitPosition + slice->engine.bitsOutstanding - before);
        EXPECT_LE(texture, bits);
        ZelH264CabacEncodeTerminate(&slice->engine, &writer, a + 1 == ZelEncMbPicture::kCount);
    }
    EXPECT_FALSE(ZelH264BitWriterOverflowed(&writer));
    bytes->resize(writer.byteIndex);

    return ZelEncParseSlice(p, *bytes, true, pSlice, ppsTransform8x8, refRange, sliceQp, cabacInitIdc);
}

// Random I and P slices through the CABAC macroblock writer, every context
// choice exercised by neighbours of every kind, read back by the slice
// parser element for element. P_8x8ref0 macroblocks with several active
// references come back as P_8x8 with zero references; sub-8x8 macroblocks
// carry no transform flag.
TEST(H264EncCabacMb, RandomSlicesParseBackElementForElement)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncCabacMb.Random"));
    auto p = std::make_unique<ZelEncMbPicture>();
    for (int round = 0; round < 120; round++)
    {
        bool pSlice = round % 3 != 0;
        bool t8 = (round / 3) % 2;
        ZelUint32 refRange = pSlice ? rng() % 3 : 0;
        ZelUint32 sliceQp = rng() % 52;
        ZelEncRandomPicture(rng, p.get(), pSlice, t8, refRange);
        std::vector<ZelUint8> bytes;
        ASSERT_EQ(CabacWriteAndParse(p.get(), pSlice, t8, refRange, sliceQp, rng() % 3, &bytes), 0u)
            << "round " << round;
        ZelEncExpectParsed(p.get(), sliceQp, round, true);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
}

}  // namespace

namespace {

// Both macroblock writers over a buffer far too small for the picture: the
// writer reports the overflow and not one byte past its capacity changes
// (the guard after it), whatever the macroblocks.
TEST(H264EncMbWriters, NeverWritePastTheBuffer)
{
    std::mt19937 rng(ZelCodecTestSeed("H264EncMbWriters.Guard"));
    auto p = std::make_unique<ZelEncMbPicture>();
    for (int round = 0; round < 40; round++)
    {
        bool pSlice = round % 2;
        ZelEncRandomPicture(rng, p.get(), pSlice, true, 2);
        const ZelUint32 capacity = 1 + rng() % 12, guard = 64;
        std::vector<ZelUint8> buffer(capacity + guard, 0xA5);
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer.data(), capacity);
        if (round % 4 < 2)
        {
            ZelH264EncCavlcSlice slice = {};
            slice.writer = &writer;
            slice.sliceType = pSlice ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_I;
            slice.numRefIdxL0ActiveMinus1 = 2;
            slice.transform8x8Mode = ZEL_TRUE;
            slice.widthInMbs = ZelEncMbPicture::kWidth;
            slice.qpPred = 26;
            slice.chromaNonZero = p->chromaNonZero;
            for (ZelUint32 a = 0; a < ZelEncMbPicture::kCount; a++)
                ZelH264EncWriteMbCavlc(&slice, p->records, a,
                                       (a % ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_A : 0u) |
                                           (a >= ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_B : 0u),
                                       &p->coefficients[a], nullptr, nullptr);
            ZelH264EncFinishSliceCavlc(&slice);
        }
        else
        {
            auto slice = std::make_unique<ZelH264EncCabacSlice>();
            std::memset(slice.get(), 0, sizeof *slice);
            std::vector<ZelH264EncCabacMbState> states(ZelEncMbPicture::kCount);
            slice->writer = &writer;
            slice->sliceType = pSlice ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_I;
            slice->numRefIdxL0ActiveMinus1 = 2;
            slice->transform8x8Mode = ZEL_TRUE;
            slice->widthInMbs = ZelEncMbPicture::kWidth;
            slice->mbs = states.data();
            ZelH264EncStartSliceCabac(slice.get(), 26, 0);
            for (ZelUint32 a = 0; a < ZelEncMbPicture::kCount; a++)
            {
                ZelH264EncWriteMbCabac(slice.get(), p->records, a,
                                       (a % ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_A : 0u) |
                                           (a >= ZelEncMbPicture::kWidth ? ZEL_H264_NEIGHBOUR_B : 0u),
                                       &p->coefficients[a], nullptr);
                ZelH264CabacEncodeTerminate(&slice->engine, &writer, a + 1 == ZelEncMbPicture::kCount);
            }
        }
        EXPECT_TRUE(ZelH264BitWriterOverflowed(&writer)) << "round " << round;
        for (ZelUint32 i = capacity; i < capacity + guard; i++)
            ASSERT_EQ(buffer[i], 0xA5) << "round " << round << " byte " << i;
    }
}

}  // namespace
