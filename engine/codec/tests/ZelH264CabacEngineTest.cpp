#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264CabacEngine.h"
#include "ZelH264DecoderCabac.h"
#include "ZelH264Tables.h"
#include "ZelH264ReconstructionTestSupport.h"

namespace {

enum CabacBinKind
{
    kCabacDecision,
    kCabacBypass,
    kCabacTerminate
};

struct CabacBin
{
    CabacBinKind kind;
    ZelUint32 ctx;
    ZelUint32 value;
};

struct CabacBinSequence
{
    std::vector<ZelH264CabacContext> contexts;
    std::vector<CabacBin> bins;  // the last one terminates with 1
};

CabacBinSequence RandomCabacBins(std::mt19937 &rng)
{
    CabacBinSequence s;
    ZelUint32 n = 1 + rng() % 24;
    for (ZelUint32 i = 0; i < n; i++)
        s.contexts.push_back(ZelH264CabacContext{(ZelUint16)(rng() % 63), (ZelUint16)(rng() & 1)});
    // Each context leans its own way, so states climb high (long MPS runs
    // and long outstanding runs) as well as flip at state 0.
    std::vector<ZelUint32> lean(n);
    for (ZelUint32 &l : lean)
        l = rng() % 101;
    ZelUint32 length = rng() % 3 == 0 ? rng() % 8 : rng() % 3000;
    for (ZelUint32 i = 0; i < length; i++)
    {
        ZelUint32 r = rng() % 100;
        if (r < 78)
        {
            ZelUint32 c = rng() % n;
            s.bins.push_back(CabacBin{kCabacDecision, c, rng() % 100 < lean[c] ? 1u : 0u});
        }
        else if (r < 97)
            s.bins.push_back(CabacBin{kCabacBypass, 0, (ZelUint32)(rng() & 1)});
        else
            s.bins.push_back(CabacBin{kCabacTerminate, 0, 0});
    }
    s.bins.push_back(CabacBin{kCabacTerminate, 0, 1});
    return s;
}

std::vector<ZelUint8> EncodeCabacBins(const CabacBinSequence &s)
{
    std::vector<ZelUint8> buffer(s.bins.size() + 64);
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer.data(), (ZelUint32)buffer.size());
    ZelH264CabacEngine engine;
    ZelH264CabacEngineInit(&engine);
    std::vector<ZelH264CabacContext> contexts = s.contexts;
    for (const CabacBin &bin : s.bins)
    {
        if (bin.kind == kCabacDecision)
            ZelH264CabacEncodeDecision(&engine, &writer, &contexts[bin.ctx], bin.value);
        else if (bin.kind == kCabacBypass)
            ZelH264CabacEncodeBypass(&engine, &writer, bin.value);
        else
            ZelH264CabacEncodeTerminate(&engine, &writer, bin.value);
    }
    EXPECT_FALSE(ZelH264BitWriterOverflowed(&writer));
    EXPECT_EQ(writer.bitInByte, 0u);
    EXPECT_EQ(engine.bitsOutstanding, 0u);
    buffer.resize(writer.byteIndex);
    return buffer;
}

std::string CabacHex(const std::vector<ZelUint8> &bytes)
{
    std::string out;
    char two[3];
    for (ZelUint8 b : bytes)
    {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Random bins through this engine, back through the slice parser's engine:
// every bin comes back, and the parser's last bit is the flush's final 1,
// after which only alignment zeros remain.
TEST(H264CabacEngine, RoundTripsRandomBinsThroughTheParsersEngine)
{
    std::mt19937 rng(ZelCodecTestSeed("H264CabacEngine.RoundTrip"));
    for (int round = 0; round < 300; round++)
    {
        CabacBinSequence s = RandomCabacBins(rng);
        std::vector<ZelUint8> bytes = EncodeCabacBins(s);
        ASSERT_FALSE(bytes.empty());
        ASSERT_NE(bytes.back(), 0);
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, bytes.data(), (ZelUint32)bytes.size());
        ZelH264CabacDecoder decoder;
        for (size_t c = 0; c < s.contexts.size(); c++)
            decoder.contexts[c] = s.contexts[c];
        ZelH264CabacDecoderStart(&decoder, &reader);
        for (size_t i = 0; i < s.bins.size(); i++)
        {
            const CabacBin &bin = s.bins[i];
            ZelUint32 got = bin.kind == kCabacDecision ? ZelH264CabacDecodeDecision(&decoder, bin.ctx)
                            : bin.kind == kCabacBypass ? ZelH264CabacDecodeBypass(&decoder)
                                                  : ZelH264CabacDecodeTerminate(&decoder);
            ASSERT_EQ(got, bin.value) << "round " << round << " bin " << i << " of " << s.bins.size();
        }
        ZelUint32 lastOne = (ZelUint32)bytes.size() * 8 - 1 - (ZelUint32)__builtin_ctz(bytes.back());
        EXPECT_EQ(reader.bitPosition, lastOne + 1) << "round " << round;
    }
}

// The same engine written out in Python from the reference statement of
// clause 9.3.4 gives the same bytes.
TEST(H264CabacEngine, BytesEqualThePythonTranscription)
{
    std::mt19937 rng(ZelCodecTestSeed("H264CabacEngine.Python"));
    std::vector<CabacBinSequence> sequences;
    std::string input;
    for (int i = 0; i < 60; i++)
    {
        sequences.push_back(RandomCabacBins(rng));
        const CabacBinSequence &s = sequences.back();
        input += std::to_string(s.contexts.size()) + "\n";
        for (const ZelH264CabacContext &c : s.contexts)
            input += std::to_string(c.pStateIdx) + " " + std::to_string(c.valMPS) + "\n";
        for (const CabacBin &b : s.bins)
            input += (b.kind == kCabacDecision ? "d " + std::to_string(b.ctx) + " " : b.kind == kCabacBypass ? "b " : "t ") +
                     std::to_string(b.value) + "\n";
    }
    bool ok = false;
    std::vector<std::string> lines = ZelCodecReferenceLines("h264_cabac_encoder_reference.py", input, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(lines.size(), sequences.size());
    for (size_t i = 0; i < sequences.size(); i++)
        EXPECT_EQ(CabacHex(EncodeCabacBins(sequences[i])), lines[i]) << "sequence " << i;
}

// The engine's fixed points: the first bit settled is dropped, outstanding
// bits leave in words of 32 and a remainder, an empty slice's flush is the
// lone stop bit, and the renormalisation count.
TEST(H264CabacEngine, PutBitWidthOutstandingWordsAndFlush)
{
    ZelUint8 buffer[32] = {};
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
    ZelH264CabacEngine engine;
    ZelH264CabacEngineInit(&engine);
    EXPECT_EQ(engine.codIRange, 510);
    engine.bitsOutstanding = 3;
    EXPECT_EQ(ZelH264CabacPutBit(&engine, &writer, 0), 3u);  // the 0 itself dropped
    EXPECT_EQ(buffer[0], 0xE0);
    engine.bitsOutstanding = 70;
    EXPECT_EQ(ZelH264CabacPutBit(&engine, &writer, 1), 71u);
    EXPECT_EQ(writer.bitPosition, 74u);
    // 111 1 then seventy zeros.
    EXPECT_EQ(buffer[0], 0xF0);
    for (int i = 1; i < 9; i++)
        EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(engine.bitsOutstanding, 0u);

    // A slice holding only end_of_slice_flag = 1.
    ZelUint8 lone[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ZelH264BitReaderConstruct(&writer, lone, sizeof lone);
    ZelH264CabacEngineInit(&engine);
    ZelH264CabacEncodeTerminate(&engine, &writer, 1);
    // Seven outstanding bits settled by the dropped 0, then 0 and the stop
    // bit: nine bits, which the parser's first read takes whole.
    EXPECT_EQ(writer.byteIndex, 2u);
    EXPECT_EQ(writer.bitInByte, 0u);
    EXPECT_EQ(lone[0], 0xFE);
    EXPECT_EQ(lone[1], 0x80);
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, lone, 2);
    ZelH264CabacDecoder decoder;
    ZelH264CabacDecoderStart(&decoder, &reader);
    EXPECT_EQ(ZelH264CabacDecodeTerminate(&decoder), 1u);

    const ZelUint32 counts[][2] = {{510, 0}, {256, 0}, {255, 1}, {128, 1}, {127, 2}, {6, 6}, {2, 7}};
    for (const auto &c : counts)
        EXPECT_EQ(ZelH264CabacRenormCount(c[0]), c[1]) << c[0];
}

}  // namespace

namespace {

// RenormE as clause 9.3.4.2 states it, one bit at a time, for comparison
// with the engine's gathered writes.
void ReferenceRenorm(ZelH264CabacEngine *e, std::vector<int> *bits)
{
    auto putBit = [&](int b) {
        if (e->putBitWidth)
            bits->push_back(b);
        e->putBitWidth = 1;
        for (; e->bitsOutstanding > 0; e->bitsOutstanding--)
            bits->push_back(1 - b);
    };
    ZelUint32 range = e->codIRange, low = e->codILow;
    while (range < 256)
    {
        if (low < 256)
            putBit(0);
        else if (low >= 512)
        {
            low -= 512;
            putBit(1);
        }
        else
        {
            low -= 256;
            e->bitsOutstanding++;
        }
        range <<= 1;
        low <<= 1;
    }
    e->codIRange = (ZelUint16)range;
    e->codILow = (ZelUint16)low;
}

}  // namespace

// One decision from engine states with outstanding runs around the gathered
// word's 32- and 64-bit edges, with and without the first bit still to be
// dropped, on writers at every bit offset: the bits written and the state
// left equal the clause's bit-by-bit renormalisation.
TEST(H264CabacEngine, RenormalisationEqualsTheBitByBitStatement)
{
    const ZelUint32 outstandings[] = {0, 1, 2, 7, 30, 31, 32, 33, 55, 56, 57, 62, 63, 64, 65, 70, 96, 130};
    std::mt19937 rng(ZelCodecTestSeed("H264CabacEngine.Renorm"));
    for (ZelUint32 outstanding : outstandings)
        for (ZelUint32 width = 0; width < 2; width++)
            for (ZelUint32 offset = 0; offset < 8; offset++)
                for (int trial = 0; trial < 40; trial++)
                {
                    ZelH264CabacEngine engine;
                    engine.codIRange = (ZelUint16)(256 + rng() % 255);
                    engine.codILow = (ZelUint16)(rng() % 1024);
                    engine.bitsOutstanding = outstanding;
                    engine.putBitWidth = width;
                    ZelH264CabacContext context{(ZelUint16)(rng() % 63), (ZelUint16)(rng() & 1)};
                    const ZelUint32 bin = rng() & 1;

                    // The reference: the same interval step, then RenormE.
                    ZelH264CabacEngine expected = engine;
                    ZelH264CabacContext expectedContext = context;
                    {
                        const ZelUint32 state = expectedContext.pStateIdx;
                        const ZelUint32 lps = g_ZelH264CabacRangeTabLps[state][1 + ((expected.codIRange >> 6) & 3u)];
                        expected.codIRange = (ZelUint16)(expected.codIRange - lps);
                        if (bin != expectedContext.valMPS)
                        {
                            expected.codILow = (ZelUint16)(expected.codILow + expected.codIRange);
                            expected.codIRange = (ZelUint16)lps;
                        }
                    }
                    std::vector<int> want(offset, 1);
                    ReferenceRenorm(&expected, &want);

                    ZelUint8 buffer[64] = {};
                    ZelH264BitReader writer;
                    ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
                    if (offset)
                        ZelH264BitWriterPutBits(&writer, 0xFFu, offset);
                    ZelH264CabacEncodeDecision(&engine, &writer, &context, bin);
                    SCOPED_TRACE("outstanding " + std::to_string(outstanding) + " width " + std::to_string(width) +
                                 " offset " + std::to_string(offset) + " trial " + std::to_string(trial));
                    ASSERT_EQ(writer.bitPosition, (ZelUint32)want.size());
                    for (size_t i = 0; i < want.size(); i++)
                        ASSERT_EQ((buffer[i / 8] >> (7 - i % 8)) & 1, want[i]) << "bit " << i;
                    EXPECT_EQ(engine.codIRange, expected.codIRange);
                    EXPECT_EQ(engine.codILow, expected.codILow);
                    EXPECT_EQ(engine.bitsOutstanding, expected.bitsOutstanding);
                    EXPECT_EQ(engine.putBitWidth, expected.putBitWidth);
                }
}

// The held engine against the bit-by-bit one over long runs of bins, from
// starting states with and without an outstanding run and a first bit still
// to drop: the same bits, the same engine state and contexts at the end, the
// bit count read between holds the same. Each row skews the bins toward a
// case of the held word: LPS after LPS (the word fills after a few bins and
// low keeps bit 9), near-even probabilities that leave long outstanding runs
// (carried across holds and over the word's fill), bypass-heavy runs, and
// holds given back every few bins, carries into the run outstanding at the
// hold.
TEST(H264CabacEngine, HeldEngineCodesAsTheBitByBitOne)
{
    struct Row
    {
        const char *name;
        ZelUint32 lpsPercent;     // chance a decision bin is the less probable one
        ZelUint32 bypassPercent;  // chance of a bypass bin
        ZelUint32 statesBelow;    // contexts start at pStateIdx below this
        ZelUint32 holdEvery;      // bins between a release and the next hold (0: one hold)
        ZelUint32 outstanding;    // outstanding run at the start
        ZelUint32 width;          // putBitWidth at the start
    };
    const Row rows[] = {
        {"mostly MPS, fresh engine", 10, 5, 63, 0, 0, 0},
        // Six doublings at a time (an LPS at the top states) after bypass
        // bins have left the word one short of going out: its last bit.
        {"rare LPS at top states between bypass bins", 8, 40, 63, 0, 0, 1},
        {"LPS after LPS at high states", 90, 0, 63, 0, 0, 1},
        {"near even, long runs", 50, 0, 3, 0, 0, 1},
        {"near even with bypass", 50, 50, 2, 0, 5, 1},
        {"bypass only", 0, 100, 63, 0, 0, 1},
        {"held and given back every bin", 40, 20, 20, 1, 0, 0},
        {"held and given back every seven bins", 50, 30, 4, 7, 70, 1},
        {"long run at the hold", 30, 10, 10, 0, 130, 1},
        {"run at the hold, first bit still to drop", 30, 10, 10, 5, 9, 0},
        // A carry into the run held at the hold, then only deferred bits.
        {"carry into the held run, given back every two bins", 50, 20, 3, 2, 2, 1},
        {"carry into the held run, given back every three bins", 60, 0, 2, 3, 3, 1},
    };
    std::mt19937 rng(ZelCodecTestSeed("H264CabacEngine.Held"));
    for (const Row &row : rows)
        for (int trial = 0; trial < 30; trial++)
        {
            SCOPED_TRACE(std::string(row.name) + " trial " + std::to_string(trial));
            std::vector<ZelH264CabacContext> contexts(16);
            for (auto &c : contexts)
                c = ZelH264CabacContext{(ZelUint16)(rng() % row.statesBelow), (ZelUint16)(rng() & 1)};
            // The held engine takes its contexts packed in a byte each.
            std::vector<ZelH264CabacEncContext> heldContexts(contexts.size());
            ZelH264CabacEncPackStore(heldContexts.data(), contexts.data(), (ZelUint32)contexts.size());
            // A valid starting state: low plus range within 1024, low below
            // 512 while bits are outstanding.
            ZelH264CabacEngine plain;
            plain.codIRange = (ZelUint16)(256 + rng() % 255);
            ZelUint32 lowEnd = 1024u - plain.codIRange + 1;
            if (row.outstanding && lowEnd > 512)
                lowEnd = 512;
            plain.codILow = (ZelUint16)(rng() % lowEnd);
            plain.bitsOutstanding = row.outstanding;
            plain.putBitWidth = row.width;
            ZelH264CabacEngine held = plain;

            std::vector<ZelUint8> plainBuffer(4096, 0), heldBuffer(4096, 0);
            ZelH264BitReader plainWriter, heldWriter;
            ZelH264BitReaderConstruct(&plainWriter, plainBuffer.data(), (ZelUint32)plainBuffer.size());
            ZelH264BitReaderConstruct(&heldWriter, heldBuffer.data(), (ZelUint32)heldBuffer.size());
            const ZelUint32 offset = rng() % 8;
            if (offset)
            {
                ZelH264BitWriterPutBits(&plainWriter, 0x5Au, offset);
                ZelH264BitWriterPutBits(&heldWriter, 0x5Au, offset);
            }

            ZelH264CabacHeld h = ZelH264CabacHold(&held);
            ZelUint32 sinceHold = 0;
            const int bins = 200 + (int)(rng() % 2000);
            for (int i = 0; i < bins; i++)
            {
                const ZelUint32 ctx = rng() % 16;
                if (rng() % 100 < row.bypassPercent)
                {
                    const ZelUint32 bin = rng() & 1;
                    ZelH264CabacEncodeBypass(&plain, &plainWriter, bin);
                    ZelH264CabacEncodeBypassHeld(&h, &held, &heldWriter, bin);
                }
                else
                {
                    const ZelUint32 lps = rng() % 100 < row.lpsPercent ? 1u : 0u;
                    const ZelUint32 bin = contexts[ctx].valMPS ^ lps;
                    ZelH264CabacEncodeDecision(&plain, &plainWriter, &contexts[ctx], bin);
                    ZelH264CabacEncodeDecisionHeld(&h, &held, &heldWriter, &heldContexts[ctx], bin);
                }
                if (row.holdEvery && ++sinceHold == row.holdEvery)
                {
                    // Counted while held, then given back: the same count.
                    const ZelUint64 counted = ZelH264CabacHeldCount(&h, &held, &heldWriter);
                    ZelH264CabacRelease(&held, &heldWriter, &h);
                    ASSERT_EQ((ZelUint64)heldWriter.bitPosition + held.bitsOutstanding,
                              (ZelUint64)plainWriter.bitPosition + plain.bitsOutstanding)
                        << "bin " << i;
                    ASSERT_EQ(counted, (ZelUint64)plainWriter.bitPosition + plain.bitsOutstanding) << "bin " << i;
                    ASSERT_EQ(held.codILow, plain.codILow) << "bin " << i;
                    ASSERT_EQ(held.bitsOutstanding, plain.bitsOutstanding) << "bin " << i;
                    h = ZelH264CabacHold(&held);
                    sinceHold = 0;
                }
            }
            ZelH264CabacRelease(&held, &heldWriter, &h);
            EXPECT_EQ(held.codIRange, plain.codIRange);
            EXPECT_EQ(held.codILow, plain.codILow);
            EXPECT_EQ(held.bitsOutstanding, plain.bitsOutstanding);
            EXPECT_EQ(held.putBitWidth, plain.putBitWidth);
            std::vector<ZelH264CabacContext> heldUnpacked(contexts.size());
            ZelH264CabacEncUnpackStore(heldUnpacked.data(), heldContexts.data(), (ZelUint32)contexts.size());
            for (size_t c = 0; c < contexts.size(); c++)
            {
                EXPECT_EQ(heldUnpacked[c].pStateIdx, contexts[c].pStateIdx) << "context " << c;
                EXPECT_EQ(heldUnpacked[c].valMPS, contexts[c].valMPS) << "context " << c;
            }
            // Both end the same way, so the flush compares every bit.
            ZelH264CabacEncodeFlush(&plain, &plainWriter);
            ZelH264CabacEncodeFlush(&held, &heldWriter);
            ASSERT_EQ(heldWriter.bitPosition, plainWriter.bitPosition);
            ASSERT_FALSE(ZelH264BitWriterOverflowed(&plainWriter));
            EXPECT_EQ(0, memcmp(heldBuffer.data(), plainBuffer.data(), plainWriter.bitPosition / 8));
        }
}

// Every context state, either most probable symbol and either bin, at every
// range the four columns of the LPS table cover: one packed decision on a
// held engine leaves the same range, low and context as the bit-by-bit one.
TEST(H264CabacEngine, PackedContextsStepAsTheStateTables)
{
    for (ZelUint32 state = 0; state < 63; state++)
        for (ZelUint32 mps = 0; mps < 2; mps++)
            for (ZelUint32 bin = 0; bin < 2; bin++)
                for (ZelUint32 range = 256; range < 511; range += 13)
                {
                    SCOPED_TRACE("state " + std::to_string(state) + " mps " + std::to_string(mps) + " bin " +
                                 std::to_string(bin) + " range " + std::to_string(range));
                    ZelH264CabacContext context{(ZelUint16)state, (ZelUint16)mps};
                    ZelH264CabacEncContext packed = ZelH264CabacEncPack(&context);
                    ZelH264CabacEngine plain, held;
                    ZelH264CabacEngineInit(&plain);
                    plain.codIRange = (ZelUint16)range;
                    plain.codILow = (ZelUint16)((1024 - range) / 2);
                    held = plain;
                    ZelUint8 plainBuffer[16] = {}, heldBuffer[16] = {};
                    ZelH264BitReader plainWriter, heldWriter;
                    ZelH264BitReaderConstruct(&plainWriter, plainBuffer, sizeof plainBuffer);
                    ZelH264BitReaderConstruct(&heldWriter, heldBuffer, sizeof heldBuffer);
                    ZelH264CabacEncodeDecision(&plain, &plainWriter, &context, bin);
                    ZelH264CabacHeld h = ZelH264CabacHold(&held);
                    ZelH264CabacEncodeDecisionHeld(&h, &held, &heldWriter, &packed, bin);
                    ZelH264CabacRelease(&held, &heldWriter, &h);
                    const ZelH264CabacContext unpacked = ZelH264CabacEncUnpack(packed);
                    EXPECT_EQ(unpacked.pStateIdx, context.pStateIdx);
                    EXPECT_EQ(unpacked.valMPS, context.valMPS);
                    EXPECT_EQ(held.codIRange, plain.codIRange);
                    EXPECT_EQ(held.codILow, plain.codILow);
                    EXPECT_EQ(held.bitsOutstanding, plain.bitsOutstanding);
                    EXPECT_EQ(heldWriter.bitPosition, plainWriter.bitPosition);
                }
}
