// The FEC receiver: recovery on arrival and in cascade, the window's moves,
// packets and FEC packets that come too late, resizing, and random mixes in
// any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "ZelUlpFecReceiver.h"
#include "ZelUlpFecTestSupport.h"

using namespace zelmediatest;

namespace {

const std::uint32_t kSsrc = 0x1234;

class UlpFecReceiverTest : public UlpFecTest
{
protected:
    void SetUp() override { ASSERT_NE(Construct(256), nullptr); }
    void TearDown() override
    {
        ZelUlpFecReceiverDestruct(&receiver);
        UlpFecTest::TearDown();
    }
    ZelUlpFecReceiver *Construct(ZelUint32 size)
    {
        return ZelUlpFecReceiverConstruct(&receiver, kSsrc, size, &UlpFecReceiverTest::OnRecovered, this, alloc.Get());
    }
    static ZelBool OnRecovered(ZelUlpFecReceiver *, void *userData, const ZelRtpHeader *header,
                               const ZelDataBuffer *payload)
    {
        auto *self = static_cast<UlpFecReceiverTest *>(userData);
        self->recovered.push_back(header->sequenceNumber);
        self->recoveredWire[header->sequenceNumber] = MediaPacket::WireOf(header, payload);
        return ZEL_TRUE;
    }
    // The media packet of a number: its contents follow from the number, so
    // a rebuilt one can be compared with what was sent.
    std::unique_ptr<MediaPacket> Packet(std::uint16_t seq)
    {
        Bytes payload(10 + seq % 7, (std::uint8_t)seq);
        auto p = std::make_unique<MediaPacket>(alloc.Get(), seq, payload, kSsrc);
        p->header.marker = seq % 3 == 0;
        if (seq % 5 == 0)
            ZelRtpHeaderAddCsrc(&p->header, 0xC0000000u + seq);
        return p;
    }
    bool Media(std::uint16_t seq)
    {
        auto p = Packet(seq);
        return ZelUlpFecReceiverMediaPacketReceived(&receiver, &p->header, &p->payload) != 0;
    }
    // The wire payload of a FEC packet over the given numbers.
    Bytes FecPayload(const std::vector<std::uint16_t> &seqs)
    {
        ZelUlpFecPacket fec;
        ZelUlpFecPacketConstruct(&fec, alloc.Get());
        for (std::uint16_t seq : seqs)
        {
            auto p = Packet(seq);
            EXPECT_TRUE(ZelUlpFecPacketAddMediaPacket(&fec, &p->header, &p->payload));
        }
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, alloc.Get());
        EXPECT_TRUE(ZelUlpFecPacketWrite(&fec, &out, alloc.Get()));
        Bytes bytes = Of(&out);
        ZelDataBufferDestruct(&out);
        ZelUlpFecPacketDestruct(&fec);
        return bytes;
    }
    bool FecBytes(const Bytes &bytes)
    {
        ZelDataBuffer b;
        Buf(&b, bytes);
        bool ok = ZelUlpFecReceiverFecPacketReceived(&receiver, &b) != 0;
        ZelDataBufferDestruct(&b);
        return ok;
    }
    bool Fec(std::uint16_t first, std::uint16_t last)
    {
        std::vector<std::uint16_t> seqs;
        for (std::uint16_t s = first; s != (std::uint16_t)(last + 1); ++s)
            seqs.push_back(s);
        return FecBytes(FecPayload(seqs));
    }
    void MediaRange(std::uint16_t first, std::uint16_t last, std::set<std::uint16_t> skip = {})
    {
        for (std::uint16_t s = first; s != (std::uint16_t)(last + 1); ++s)
        {
            if (skip.count(s))
                continue;
            ASSERT_TRUE(Media(s));
        }
    }
    // "m12" feeds media packet 12, "f10-13" a FEC packet over 10..13.
    void Run(const std::string &script)
    {
        std::istringstream in(script);
        std::string step;
        while (in >> step)
        {
            SCOPED_TRACE(step);
            unsigned a = 0, b = 0;
            if (step[0] == 'm' && sscanf(step.c_str(), "m%u", &a) == 1)
                EXPECT_TRUE(Media((std::uint16_t)a));
            else if (step[0] == 'f' && sscanf(step.c_str(), "f%u-%u", &a, &b) == 2)
                EXPECT_TRUE(Fec((std::uint16_t)a, (std::uint16_t)b));
            else
                FAIL() << "bad step";
        }
    }
    void ExpectRecoveredExactly(std::uint16_t seq)
    {
        ASSERT_TRUE(recoveredWire.count(seq)) << seq;
        EXPECT_EQ(recoveredWire[seq], Packet(seq)->Wire()) << seq;
    }

    ZelUlpFecReceiver receiver;
    std::vector<std::uint16_t> recovered;
    std::map<std::uint16_t, Bytes> recoveredWire;
};

TEST_F(UlpFecReceiverTest, RecoversTheOneMissingPacketInAnyArrivalOrder)
{
    struct Case
    {
        const char *name;
        const char *script;
        std::vector<std::uint16_t> recovered;
    } cases[] = {
        {"FEC after the others", "m10 m11 m13 f10-13", {12}},
        {"FEC first, then the three others", "f10-13 m10 m11 m13", {12}},
        {"two missing: waits until one comes", "m10 m13 f10-13 m11", {12}},
        {"two missing and only one FEC", "m10 m13 f10-13", {}},
        {"one FEC recovers, the next uses it", "m20 m22 f20-21 f20-22 m23", {21}},
        {"cascade: a rebuilt packet frees another FEC", "m30 f30-32 f32-33 m33 m31", {32, 31}},
        {"cascade the other way", "m33 f32-33 f30-32 m30 m31", {32, 31}},
        {"nothing missing", "m40 m41 f40-41", {}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelUlpFecReceiverReset(&receiver);
        recovered.clear();
        recoveredWire.clear();
        Run(c.script);
        EXPECT_EQ(recovered, c.recovered);
        for (std::uint16_t seq : c.recovered)
            ExpectRecoveredExactly(seq);
        EXPECT_EQ(ZelUlpFecReceiverGetRecoveredCount(&receiver), c.recovered.size());
    }
}

TEST_F(UlpFecReceiverTest, RebuiltPacketIsStoredAndLogged)
{
    Run("m10 m11 m13 f10-13");
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Recovered packet 12 from FEC packet in ULP FEC receiver"), 1u);
    ExpectRecoveredExactly(12);
    log.Clear();
    EXPECT_TRUE(Media(12));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "received duplicate media packet seq=12"), 1u);
    EXPECT_EQ(recovered.size(), 1u) << "delivered once";
}

TEST_F(UlpFecReceiverTest, FecPacketsTheWindowCannotUseAreIgnored)
{
    MediaRange(745, 1000);
    log.Clear();
    EXPECT_TRUE(Fec(700, 745));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO,
                     "Ignoring ULP FEC packet protecting seqs 700 - 745.  ULP FEC receiver"),
              1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "has earliest seq 745."), 1u);
    EXPECT_TRUE(Fec(600, 610));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Ignoring ULP FEC packet protecting seqs 600 - 610."), 1u);
    EXPECT_EQ(receiver.latestSeqSeen, 1000);

    EXPECT_TRUE(Fec(990, 1000));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Ignoring ULP FEC packet protecting seqs 990 - 1000.  Already have all "
                                          "protected packets in ULP FEC receiver"),
              1u);
    EXPECT_TRUE(recovered.empty());
}

TEST_F(UlpFecReceiverTest, FirstFecPacketSetsTheWindowWhereverItLies)
{
    EXPECT_TRUE(Fec(40000, 40010));
    EXPECT_TRUE(receiver.sawSomething);
    EXPECT_EQ(receiver.latestSeqSeen, 40010);
    MediaRange(40000, 40010, {40004});
    EXPECT_EQ(recovered, std::vector<std::uint16_t>{40004});
    ExpectRecoveredExactly(40004);

    ZelUlpFecReceiverReset(&receiver);
    recovered.clear();
    EXPECT_TRUE(Fec(100, 110));
    EXPECT_EQ(receiver.latestSeqSeen, 110);
    MediaRange(101, 110);
    EXPECT_EQ(recovered, std::vector<std::uint16_t>{100});
}

TEST_F(UlpFecReceiverTest, OldMediaPacketLeavesTheWindowAlone)
{
    MediaRange(745, 1000, {900, 901});
    ASSERT_TRUE(Fec(900, 903));  // waits for 900 and 901
    log.Clear();
    EXPECT_TRUE(Media(600));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "ignoring seq 600 before the window (745 - 1000)"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "duplicate"), 0u);
    EXPECT_EQ(receiver.latestSeqSeen, 1000);
    EXPECT_TRUE(Media(1001));
    EXPECT_EQ(receiver.latestSeqSeen, 1001);
    EXPECT_TRUE(Media(901));
    EXPECT_EQ(recovered, std::vector<std::uint16_t>{900});
    ExpectRecoveredExactly(900);
    log.Clear();
    EXPECT_TRUE(Media(857));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "received duplicate media packet seq=857"), 1u);
}

TEST_F(UlpFecReceiverTest, JumpAheadEmptiesThePassedSlots)
{
    ASSERT_TRUE(Media(10));
    ASSERT_TRUE(Fec(10, 12));  // waits for 11 and 12
    ASSERT_TRUE(Media(1010));
    EXPECT_EQ(receiver.latestSeqSeen, 1010);
    for (ZelUint32 i = 0; i < receiver.windowSize; ++i)
    {
        EXPECT_EQ(receiver.window[i].received != 0, i == 1010 % 256) << i;
        EXPECT_EQ(receiver.window[i].waiting.begin, receiver.window[i].waiting.end) << i;
    }
}

TEST_F(UlpFecReceiverTest, DuplicatesAndForeignSsrcsAreLogged)
{
    ASSERT_TRUE(Media(5));
    log.Clear();
    ASSERT_TRUE(Media(5));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "(mediaSsrc 4660): received duplicate media packet seq=5"), 1u);
    MediaPacket foreign(alloc.Get(), 6, Bytes(3, 1), 99);
    EXPECT_TRUE(ZelUlpFecReceiverMediaPacketReceived(&receiver, &foreign.header, &foreign.payload));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "has mediaSsrc 4660, but media packet (seq 6) has ssrc 99"), 1u);
}

TEST_F(UlpFecReceiverTest, BadFecPacketsAreRefused)
{
    EXPECT_FALSE(FecBytes(Hex("00 00 0064 00000000 0000 0000 00")));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Error decoding ULP FEC packet for ULP FEC receiver"), 1u);
    EXPECT_FALSE(FecBytes(Hex("00 00 0064 00000000 0000 0000 0000")));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "(media ssrc 4660) protects no packets!"), 1u);
    EXPECT_FALSE(receiver.sawSomething);

    ZelUlpFecReceiverDestruct(&receiver);
    ASSERT_NE(Construct(0), nullptr);
    EXPECT_FALSE(Fec(1, 2));
    EXPECT_TRUE(Media(1));
}

TEST_F(UlpFecReceiverTest, ShrinkingKeepsTheNewestPacketsAndTheirFecPackets)
{
    MediaRange(245, 500, {450, 451});
    ASSERT_TRUE(Fec(449, 452));
    log.Clear();
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 100));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "old size = 256, new size = 100, sawSomething = true, latestSeqSeen = 500"),
              1u);
    EXPECT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 100));
    ASSERT_TRUE(Media(451));
    EXPECT_EQ(recovered, std::vector<std::uint16_t>{450});
    log.Clear();
    ASSERT_TRUE(Media(401));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "received duplicate media packet seq=401"), 1u);
    ASSERT_TRUE(Media(400));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "ignoring seq 400 before the window (401 - 500)"), 1u);

    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 300));
    ASSERT_TRUE(Media(499));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "received duplicate media packet seq=499"), 1u);

    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 0));
    EXPECT_FALSE(receiver.sawSomething);
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 16));
    ASSERT_TRUE(Media(7));
    EXPECT_EQ(receiver.latestSeqSeen, 7);
}

TEST_F(UlpFecReceiverTest, AllocationFailuresAreReportedAndLeakNothing)
{
    Bytes fec = FecPayload({10, 11, 12, 13});
    for (long failAt = 1; failAt < 40; ++failAt)
    {
        SCOPED_TRACE(failAt);
        ZelUlpFecReceiverReset(&receiver);
        alloc.FailAt(failAt);
        FecBytes(fec);
        Media(10);
        Media(11);
        Media(13);
        alloc.FailAt(0);
    }
}

// Random FEC packets over random subsets of the numbers, random losses, and
// everything fed in random order: the receiver must rebuild at least what
// peeling (rebuild wherever one packet of a FEC packet is missing, repeat)
// gives, each packet byte for byte and once. It may also rebuild a packet
// that is merely late, before that packet arrives.
TEST_F(UlpFecReceiverTest, CascadedRecoveryNeedsNoOrder)
{
    std::uint32_t seed = UlpFecSeed();
    SCOPED_TRACE("ZEL_ULP_FEC_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE(round);
        ZelUlpFecReceiverReset(&receiver);
        recovered.clear();
        recoveredWire.clear();
        const std::uint16_t base = (std::uint16_t)rng();
        const std::uint32_t n = 20 + rng() % 60;
        std::vector<std::vector<std::uint16_t>> fecs(n / 2 + rng() % n);
        for (auto &set : fecs)
        {
            std::uint32_t start = rng() % n, span = 1 + rng() % 12;
            for (std::uint32_t i = start; i < n && i < start + span; ++i)
                if (i == start || rng() % 2)
                    set.push_back((std::uint16_t)(base + i));
        }
        std::set<std::uint16_t> lost;
        for (std::uint32_t i = 0; i < n; ++i)
            if (rng() % 4 == 0)
                lost.insert((std::uint16_t)(base + i));

        std::set<std::uint16_t> missing = lost;
        for (bool progress = true; progress;)
        {
            progress = false;
            for (const auto &set : fecs)
            {
                std::vector<std::uint16_t> gone;
                for (std::uint16_t s : set)
                    if (missing.count(s))
                        gone.push_back(s);
                if (gone.size() == 1)
                {
                    missing.erase(gone[0]);
                    progress = true;
                }
            }
        }

        std::vector<std::pair<bool, std::uint32_t>> events;  // (is FEC, index)
        for (std::uint32_t i = 0; i < n; ++i)
            if (!lost.count((std::uint16_t)(base + i)))
                events.push_back({false, i});
        for (std::uint32_t i = 0; i < fecs.size(); ++i)
            events.push_back({true, i});
        std::shuffle(events.begin(), events.end(), rng);
        for (const auto &e : events)
        {
            if (e.first)
                ASSERT_TRUE(FecBytes(FecPayload(fecs[e.second])));
            else
                ASSERT_TRUE(Media((std::uint16_t)(base + e.second)));
        }
        std::set<std::uint16_t> expected;
        for (std::uint16_t s : lost)
            if (!missing.count(s))
                expected.insert(s);
        std::set<std::uint16_t> got(recovered.begin(), recovered.end());
        EXPECT_EQ(got.size(), recovered.size()) << "each delivered once";
        for (std::uint16_t s : expected)
            EXPECT_TRUE(got.count(s)) << "not rebuilt: " << s;
        for (std::uint16_t s : got)
        {
            EXPECT_TRUE(expected.count(s) || !lost.count(s)) << "rebuilt beyond what peeling allows: " << s;
            ExpectRecoveredExactly(s);
        }
    }
}

}  // namespace
