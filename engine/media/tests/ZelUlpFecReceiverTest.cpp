// The FEC receiver: recovery on arrival and in cascade, the window's moves,
// packets and FEC packets that come too late, resizing, and random mixes in
// any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "ZelPcapWriter.h"
#include "ZelUlpFecReceiver.h"
#include "ZelUlpFecTestSupport.h"

using namespace zelmediatest;
using namespace zelcapture;

namespace {

// Log messages print this SSRC in decimal, so 0x1234 appears in the expected texts below as 4660.
const std::uint32_t kSsrc = 0x1234;

// Drives one receiver with numbered media packets and FEC packets built from them. Whatever the
// receiver rebuilds comes back through OnRecovered and is kept in recovered and recoveredWire,
// which the tests compare with the packets they would have sent.
class UlpFecReceiverTest : public UlpFecTest
{
protected:
    // Tests start with a window of 256 slots, which the numbers in them rely on: 745 to 1000 is
    // exactly 256 packets. A test that wants another size destructs this receiver first and
    // constructs its own.
    void SetUp() override { ASSERT_NE(Construct(256), nullptr); }
    void TearDown() override
    {
        // The receiver was built on alloc, so it is destructed before the base fixture's teardown
        // runs.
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
        // The callback is a static function, so the fixture reaches it as the userData pointer
        // that Construct passes in.
        auto *self = static_cast<UlpFecReceiverTest *>(userData);
        // The vector keeps delivery order and would show a packet delivered twice, while the map
        // holds just the last bytes seen for a number. Tests of order or of duplicates therefore
        // look at recovered.
        self->recovered.push_back(header->sequenceNumber);
        self->recoveredWire[header->sequenceNumber] = MediaPacket::WireOf(header, payload);
        return ZEL_TRUE;
    }
    // The media packet of a number: its contents follow from the number, so
    // a rebuilt one can be compared with what was sent.
    std::unique_ptr<MediaPacket> Packet(std::uint16_t seq)
    {
        // Length, contents, marker and CSRC all vary with the number, so a mix-up between packets
        // shows in the bytes. Packet 12 has 10 + 12 % 7 = 15 bytes of 0x0C and the marker set;
        // packet 10 has 13 bytes, no marker and one CSRC.
        Bytes payload(10 + seq % 7, (std::uint8_t)seq);
        auto p = std::make_unique<MediaPacket>(alloc.Get(), seq, payload, kSsrc);
        p->header.marker = seq % 3 == 0;
        if (seq % 5 == 0)
            ZelRtpHeaderAddCsrc(&p->header, 0xC0000000u + seq);
        return p;
    }
    // True means that the receiver accepted the call, not that the packet was of use: duplicates
    // and packets from before the window also return true.
    bool Media(std::uint16_t seq)
    {
        auto p = Packet(seq);
        return ZelUlpFecReceiverMediaPacketReceived(&receiver, &p->header, &p->payload) != 0;
    }
    // The wire payload of a FEC packet over the given numbers.
    Bytes FecPayload(const std::vector<std::uint16_t> &seqs)
    {
        // The packets are made afresh from their numbers, so a FEC packet can protect numbers that
        // the test never feeds as media. The engine refuses a number given twice or one outside
        // the 48 offsets, and the expectation below then fails.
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
        // The test gives up its own buffer at once, even when the FEC packet has to wait in the
        // receiver. Later recovery thus depends on the receiver holding the bytes by itself.
        ZelDataBufferDestruct(&b);
        return ok;
    }
    // What the receiver rebuilds of wires[missing] from the other packets
    // and the FEC packet; empty when it rebuilds nothing.
    Bytes RecoveredWithout(const std::vector<Bytes> &wires, std::size_t missing, const Bytes &fecPayload)
    {
        // Reset lets the same numbers be fed again for the next loss; without it they would count
        // as duplicates and the number left out could already be there from the round before.
        ZelUlpFecReceiverReset(&receiver);
        recoveredWire.clear();
        for (std::size_t k = 0; k < wires.size(); k++)
        {
            if (k == missing)
                continue;
            MediaPacket p(alloc.Get(), wires[k]);
            EXPECT_TRUE(p.ok() && ZelUlpFecReceiverMediaPacketReceived(&receiver, &p.header, &p.payload));
        }
        EXPECT_TRUE(FecBytes(fecPayload));
        // Bytes 2 and 3 of an RTP packet are its sequence number, high byte first: 0x00 0x64 is
        // 100.
        const std::uint16_t seq = (std::uint16_t)(wires[missing][2] << 8 | wires[missing][3]);
        EXPECT_EQ(recoveredWire.count(seq), 1u);
        // The count is tested again because an expectation does not stop the function, and
        // indexing the map with an absent number would insert an empty entry.
        return recoveredWire.count(seq) ? recoveredWire[seq] : Bytes();
    }
    bool Fec(std::uint16_t first, std::uint16_t last)
    {
        std::vector<std::uint16_t> seqs;
        // Both ends are included. Comparing for inequality with last + 1 in 16 bits lets a range
        // cross the wrap: 65534 to 1 gives 65534, 65535, 0 and 1, where a less-than test would
        // give nothing.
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
            // A fatal failure here ends this helper but not the test that called it, so the test
            // goes on with the rest of the range not fed.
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
            // Names the step in a failure message, since many steps share the same expectation
            // lines.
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
        // The presence check has to come first and be fatal: the indexing below would otherwise
        // create an empty entry for a number that was never rebuilt.
        ASSERT_TRUE(recoveredWire.count(seq)) << seq;
        EXPECT_EQ(recoveredWire[seq], Packet(seq)->Wire()) << seq;
    }

    // Tests read its fields directly, such as latestSeqSeen, window, held and sawSomething, so
    // they depend on its layout as well as on its functions.
    ZelUlpFecReceiver receiver;
    std::vector<std::uint16_t> recovered;
    std::map<std::uint16_t, Bytes> recoveredWire;
};

// Each script ends with an exact list of rebuilt numbers in order of delivery. In the first
// cascade case m33 leaves 32 as the single gap of f32-33; once 32 is rebuilt, f30-32 lacks just
// 31, which gives 32 and then 31. The m31 that follows is late and must not deliver 31 again.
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
        // Reset clears the receiver's state but knows nothing of the fixture's records, so both
        // are emptied by hand.
        recovered.clear();
        recoveredWire.clear();
        Run(c.script);
        EXPECT_EQ(recovered, c.recovered);
        for (std::uint16_t seq : c.recovered)
            ExpectRecoveredExactly(seq);
        // This compares with the count of the current case alone, so it also requires Reset to set
        // the receiver's counter back to zero.
        EXPECT_EQ(ZelUlpFecReceiverGetRecoveredCount(&receiver), c.recovered.size());
    }
}

TEST_F(UlpFecReceiverTest, RebuiltPacketIsStoredAndLogged)
{
    Run("m10 m11 m13 f10-13");
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Recovered packet 12 from FEC packet in ULP FEC receiver"), 1u);
    ExpectRecoveredExactly(12);
    log.Clear();
    // The rebuilt packet must fill its slot in the window just as a received one does. If it did
    // not, the real packet 12 would be taken as new instead of being logged as a duplicate.
    EXPECT_TRUE(Media(12));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "received duplicate media packet seq=12"), 1u);
    EXPECT_EQ(recovered.size(), 1u) << "delivered once";
}

TEST_F(UlpFecReceiverTest, FecPacketsTheWindowCannotUseAreIgnored)
{
    // Fills all 256 slots, so the earliest number that the window still covers is 1000 - 255 =
    // 745.
    MediaRange(745, 1000);
    log.Clear();
    // One protected number, 745, is still inside the window, but 700 to 744 have passed out of it,
    // so the FEC packet is ignored as a whole. Ignoring is not an error: the call returns true.
    EXPECT_TRUE(Fec(700, 745));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO,
                     "Ignoring ULP FEC packet protecting seqs 700 - 745.  ULP FEC receiver"),
              1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "has earliest seq 745."), 1u);
    EXPECT_TRUE(Fec(600, 610));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Ignoring ULP FEC packet protecting seqs 600 - 610."), 1u);
    // FEC packets that lie behind must not pull the window back to their own numbers.
    EXPECT_EQ(receiver.latestSeqSeen, 1000);

    // Everything it protects has already arrived, so there is nothing to rebuild or wait for. This
    // ordinary case is logged at debug level, unlike the info level used for FEC packets that come
    // too late.
    EXPECT_TRUE(Fec(990, 1000));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "Ignoring ULP FEC packet protecting seqs 990 - 1000.  Already have all "
                                          "protected packets in ULP FEC receiver"),
              1u);
    EXPECT_TRUE(recovered.empty());
}

TEST_F(UlpFecReceiverTest, FirstFecPacketSetsTheWindowWhereverItLies)
{
    // The first packet may carry any number. Measured from a latest number of 0, 40010 would count
    // as behind, since the 16-bit difference read as signed is -25526; sawSomething is what tells
    // a window not yet placed from one placed at 0.
    EXPECT_TRUE(Fec(40000, 40010));
    EXPECT_TRUE(receiver.sawSomething);
    EXPECT_EQ(receiver.latestSeqSeen, 40010);
    // Recovery comes with the last packet, 40010: until then the FEC packet lacks both 40004 and
    // at least one number still to come.
    MediaRange(40000, 40010, {40004});
    EXPECT_EQ(recovered, std::vector<std::uint16_t>{40004});
    ExpectRecoveredExactly(40004);

    ZelUlpFecReceiverReset(&receiver);
    recovered.clear();
    // After Reset the window is placed anew, here by a FEC packet whose last number, 110, becomes
    // the latest seen.
    EXPECT_TRUE(Fec(100, 110));
    EXPECT_EQ(receiver.latestSeqSeen, 110);
    MediaRange(101, 110);
    EXPECT_EQ(recovered, std::vector<std::uint16_t>{100});
}

// An old number must neither move the window nor touch its slots. Later steps prove that the FEC
// packet waiting for 900 and 901 survived, and so did the media packets already held.
TEST_F(UlpFecReceiverTest, OldMediaPacketLeavesTheWindowAlone)
{
    MediaRange(745, 1000, {900, 901});
    ASSERT_TRUE(Fec(900, 903));  // waits for 900 and 901
    log.Clear();
    EXPECT_TRUE(Media(600));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "ignoring seq 600 before the window (745 - 1000)"), 1u);
    // 600 and 856 share slot 88 of 256, and 856 is held. The range check must come before the slot
    // is looked at, or 600 would pass for a duplicate of 856.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "duplicate"), 0u);
    EXPECT_EQ(receiver.latestSeqSeen, 1000);
    // Moving on by one reuses slot 233, from which 745 departs, and leaves the others as they
    // were.
    EXPECT_TRUE(Media(1001));
    EXPECT_EQ(receiver.latestSeqSeen, 1001);
    // 901 fills one of the two gaps, so the waiting FEC packet can now rebuild 900.
    EXPECT_TRUE(Media(901));
    EXPECT_EQ(recovered, std::vector<std::uint16_t>{900});
    ExpectRecoveredExactly(900);
    log.Clear();
    // 857 is held from the first range. Its being called a duplicate shows that packet 600 was not
    // mistaken for a jump ahead, which would have emptied the window.
    EXPECT_TRUE(Media(857));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "received duplicate media packet seq=857"), 1u);
}

TEST_F(UlpFecReceiverTest, JumpAheadEmptiesThePassedSlots)
{
    ASSERT_TRUE(Media(10));
    ASSERT_TRUE(Fec(10, 12));  // waits for 11 and 12
    // The jump from about 12 to 1010 is longer than the window, so no slot may keep what it held
    // before.
    ASSERT_TRUE(Media(1010));
    EXPECT_EQ(receiver.latestSeqSeen, 1010);
    for (ZelUint32 i = 0; i < receiver.windowSize; ++i)
    {
        // A number lives in slot seq % windowSize, which puts 1010 in slot 242, the one slot that
        // may be filled.
        EXPECT_EQ(receiver.window[i].received != 0, i == 1010 % 256) << i;
        // A reference left behind would tie an old FEC packet to a new number: slot 11, where the
        // FEC packet waited for 11, now stands for 779.
        EXPECT_EQ(receiver.window[i].waiting.begin, receiver.window[i].waiting.end) << i;
    }
}

TEST_F(UlpFecReceiverTest, DuplicatesAndForeignSsrcsAreLogged)
{
    ASSERT_TRUE(Media(5));
    log.Clear();
    ASSERT_TRUE(Media(5));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "(mediaSsrc 4660): received duplicate media packet seq=5"), 1u);
    // A packet of another SSRC draws a warning with both SSRCs in decimal, yet the call still
    // returns true.
    MediaPacket foreign(alloc.Get(), 6, Bytes(3, 1), 99);
    EXPECT_TRUE(ZelUlpFecReceiverMediaPacketReceived(&receiver, &foreign.header, &foreign.payload));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "has mediaSsrc 4660, but media packet (seq 6) has ssrc 99"), 1u);
}

TEST_F(UlpFecReceiverTest, BadFecPacketsAreRefused)
{
    // These are 13 bytes, one fewer than the shortest form: 10 bytes of FEC header, 2 of
    // protection length and 2 of short mask.
    EXPECT_FALSE(FecBytes(Hex("00 00 0064 00000000 0000 0000 00")));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Error decoding ULP FEC packet for ULP FEC receiver"), 1u);
    // With 14 bytes the packet parses, but its mask is zero. The receiver has to refuse that
    // itself, as the parser accepts it.
    EXPECT_FALSE(FecBytes(Hex("00 00 0064 00000000 0000 0000 0000")));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "(media ssrc 4660) protects no packets!"), 1u);
    // Refused packets must not place the window, or the first good packet would be judged against
    // a number taken from a bad one.
    EXPECT_FALSE(receiver.sawSomething);

    ZelUlpFecReceiverDestruct(&receiver);
    // A window of no slots refuses FEC packets but still accepts media, so a stream can run with
    // recovery turned off. TearDown destructs this second receiver.
    ASSERT_NE(Construct(0), nullptr);
    EXPECT_FALSE(Fec(1, 2));
    EXPECT_TRUE(Media(1));
}

// A resize moves packets to new slots, because the slot is the number modulo the size: 450 goes
// from slot 194 of 256 to slot 50 of 100. Held packets and waiting FEC packets must both follow.
TEST_F(UlpFecReceiverTest, ShrinkingKeepsTheNewestPacketsAndTheirFecPackets)
{
    MediaRange(245, 500, {450, 451});
    ASSERT_TRUE(Fec(449, 452));
    log.Clear();
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 100));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_DEBUG, "old size = 256, new size = 100, sawSomething = true, latestSeqSeen = 500"),
              1u);
    // Setting the size it already has is accepted, and the steps after it show that nothing was
    // lost.
    EXPECT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 100));
    ASSERT_TRUE(Media(451));
    EXPECT_EQ(recovered, std::vector<std::uint16_t>{450});
    log.Clear();
    // The 100 newest numbers are kept, so 500 - 99 = 401 is the oldest one still held and 400 is
    // the first one outside.
    ASSERT_TRUE(Media(401));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "received duplicate media packet seq=401"), 1u);
    ASSERT_TRUE(Media(400));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "ignoring seq 400 before the window (401 - 500)"), 1u);

    // Growing must keep the packets too: 499 is still known after the slots are laid out again for
    // 300.
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 300));
    ASSERT_TRUE(Media(499));
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "received duplicate media packet seq=499"), 1u);

    // Size 0 also forgets the window's place. When slots return, number 7 is taken as a first
    // packet and not as one far behind 500.
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 0));
    EXPECT_FALSE(receiver.sawSomething);
    ASSERT_TRUE(ZelUlpFecReceiverSetFecWindow(&receiver, 16));
    ASSERT_TRUE(Media(7));
    EXPECT_EQ(receiver.latestSeqSeen, 7);
}

// FEC packets over packets that never come wait at most as many as the
// window has slots: the oldest go first and are counted, and the newest
// still recover. Each FEC packet here differs in its timestamp recovery, so
// the rebuilt packet's timestamp names the one that rebuilt it.
TEST_F(UlpFecReceiverTest, WaitingFecPacketsAreBoundedOldestFirst)
{
    ZelUlpFecReceiverDestruct(&receiver);
    ASSERT_NE(Construct(32), nullptr);
    Bytes base = FecPayload({10, 11});
    const std::uint32_t sent = 100;
    for (std::uint32_t i = 0; i < sent; ++i)
    {
        Bytes fec = base;
        // Byte 7 is the low byte of the timestamp recovery field. Changing it by i leaves mask and
        // payload alone, so the 100 FEC packets protect the same two numbers and can still be told
        // apart.
        fec[7] ^= (std::uint8_t)i;
        ASSERT_TRUE(FecBytes(fec));
    }
    // With 32 slots, 32 FEC packets may wait. Those numbered 0 to 67 are dropped as later ones
    // come in, and 68 to 99 remain.
    EXPECT_EQ(ZelUlpFecReceiverGetDroppedFecCount(&receiver), sent - 32);
    EXPECT_EQ(receiver.held.end - receiver.held.begin, 32);
    // A dropped FEC packet must also leave the list of every slot it waited in. Slot 10 would
    // otherwise still list those no longer held.
    EXPECT_EQ(receiver.window[10].waiting.end - receiver.window[10].waiting.begin, 32);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "dropping the oldest waiting FEC packet (seqs 10 - 11), 32 waiting"),
              sent - 32);

    // The oldest one left rebuilds 11.
    ASSERT_TRUE(Media(10));
    ASSERT_EQ(recovered, std::vector<std::uint16_t>{11});
    auto p11 = Packet(11);
    // Taking packet 10 out of FEC packet i leaves the timestamp of 11 XORed with i. The oldest one
    // left is number 68, so the low byte differs from the true one by 68 exactly.
    EXPECT_EQ(recoveredWire[11][7], (std::uint8_t)(p11->Wire()[7] ^ (sent - 32)));

    // Used FEC packets leave without counting as dropped.
    Bytes other = FecPayload({20, 21});
    ASSERT_TRUE(FecBytes(other));
    // Once 11 is rebuilt, the other 31 have nothing left to recover and go as well. The new FEC
    // packet over 20 and 21 is then the single one held.
    EXPECT_EQ(receiver.held.end - receiver.held.begin, 1);
    EXPECT_EQ(ZelUlpFecReceiverGetDroppedFecCount(&receiver), sent - 32);
    ZelUlpFecReceiverReset(&receiver);
    EXPECT_EQ(receiver.held.end - receiver.held.begin, 0);
    EXPECT_EQ(ZelUlpFecReceiverGetDroppedFecCount(&receiver), 0u);
}

TEST_F(UlpFecReceiverTest, AllocationFailuresAreReportedAndLeakNothing)
{
    // Built before failures are switched on, so that its own allocations neither fail nor shift
    // the count.
    Bytes fec = FecPayload({10, 11, 12, 13});
    for (long failAt = 1; failAt < 40; ++failAt)
    {
        SCOPED_TRACE(failAt);
        ZelUlpFecReceiverReset(&receiver);
        alloc.FailAt(failAt);
        // Results are ignored on purpose in this loop: whether a call succeeds depends on which
        // allocation is made to fail.
        FecBytes(fec);
        Media(10);
        Media(11);
        Media(13);
        // Zero turns the failures off again before the next round's Reset.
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
    // Puts the seed into each failure message, so that a failing mix can be run again.
    SCOPED_TRACE("ZEL_ULP_FEC_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE(round);
        ZelUlpFecReceiverReset(&receiver);
        recovered.clear();
        recoveredWire.clear();
        const std::uint16_t base = (std::uint16_t)rng();
        // At most 79 numbers and 39 + 78 = 117 FEC packets are made. Both stay below the 256
        // slots, so nothing leaves the window and no waiting FEC packet is dropped, which the
        // comparison with peeling needs.
        const std::uint32_t n = 20 + rng() % 60;
        std::vector<std::vector<std::uint16_t>> fecs(n / 2 + rng() % n);
        for (auto &set : fecs)
        {
            std::uint32_t start = rng() % n, span = 1 + rng() % 12;
            // The first number is always put in, since the receiver refuses a FEC packet that
            // protects nothing. A span of at most 12 stays well within the 48 offsets.
            for (std::uint32_t i = start; i < n && i < start + span; ++i)
                if (i == start || rng() % 2)
                    set.push_back((std::uint16_t)(base + i));
        }
        std::set<std::uint16_t> lost;
        for (std::uint32_t i = 0; i < n; ++i)
            if (rng() % 4 == 0)
                lost.insert((std::uint16_t)(base + i));

        // Peeling on plain sets serves as the reference. A pass that removes nothing ends the
        // loop, and it must end because each step forward takes one number out. What remains in
        // missing cannot be rebuilt in this way.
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
        // Media and FEC packets are shuffled together, so a FEC packet may come before, between or
        // after the packets it protects.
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
        // The set drops repeats, so equal sizes mean that no number was delivered twice.
        EXPECT_EQ(got.size(), recovered.size()) << "each delivered once";
        for (std::uint16_t s : expected)
            EXPECT_TRUE(got.count(s)) << "not rebuilt: " << s;
        for (std::uint16_t s : got)
        {
            // A rebuilt number is either one that peeling reaches or one that was never lost and
            // simply had not arrived yet. Anything else would have been made up from too little
            // data.
            EXPECT_TRUE(expected.count(s) || !lost.count(s)) << "rebuilt beyond what peeling allows: " << s;
            ExpectRecoveredExactly(s);
        }
    }
}

}  // namespace

namespace {

// A FEC packet over whole RTP packets as RFC 5109 section 7.3 builds it,
// from their wire bytes alone: the XOR of the first 8 header bytes and of
// the lengths after the fixed header (CSRCs, extension, payload and
// padding), then the XOR of those bytes, zero-filled to the longest.
Bytes Rfc5109FecPayload(const std::vector<Bytes> &packets, bool longMask)
{
    std::uint8_t first = 0, second = 0;
    std::uint8_t ts[4] = {0, 0, 0, 0};
    std::uint16_t lengthRecovery = 0;
    std::size_t protectionLength = 0;
    std::uint16_t snBase = 0xFFFF;
    bool haveBase = false;
    for (const Bytes &p : packets)
    {
        std::uint16_t seq = (std::uint16_t)(p[2] << 8 | p[3]);
        // The signed 16-bit difference finds the earliest number across the wrap: 65530 - 7 reads
        // as -13, so 65530 comes before 7 and becomes the base.
        if (!haveBase || (std::int16_t)(seq - snBase) < 0)
            snBase = seq;
        haveBase = true;
    }
    std::uint64_t mask = 0;
    for (const Bytes &p : packets)
    {
        first ^= p[0];
        second ^= p[1];
        for (int i = 0; i < 4; i++)
            ts[i] ^= p[4 + i];
        // Lengths leave out the 12-byte fixed header, so each packet must have at least those 12
        // bytes or the subtraction would wrap.
        lengthRecovery ^= (std::uint16_t)(p.size() - 12);
        protectionLength = std::max(protectionLength, p.size() - 12);
        std::uint16_t offset = (std::uint16_t)((p[2] << 8 | p[3]) - snBase);
        // Offset 0 is bit 47 and offset 47 is bit 0. Offset 15 falls on bit 32, the last one that
        // the short mask carries.
        mask |= 1ull << (47 - offset);
    }
    // The top two bits of an RTP packet hold its version, while here they are E and L. They are
    // cleared first, and L is then set for the long mask.
    Bytes out = {(std::uint8_t)((first & 0x3F) | (longMask ? 0x40 : 0)), second, (std::uint8_t)(snBase >> 8),
                 (std::uint8_t)snBase, ts[0], ts[1], ts[2], ts[3], (std::uint8_t)(lengthRecovery >> 8),
                 (std::uint8_t)lengthRecovery, (std::uint8_t)(protectionLength >> 8), (std::uint8_t)protectionLength};
    // The bytes are taken from the top of the 48 bits: two of them give bits 47 to 32, six give
    // the whole mask.
    for (int i = 0; i < (longMask ? 6 : 2); i++)
        out.push_back((std::uint8_t)(mask >> (40 - 8 * i)));
    std::size_t start = out.size();
    out.resize(start + protectionLength, 0);
    for (const Bytes &p : packets)
        for (std::size_t i = 12; i < p.size(); i++)
            out[start + i - 12] ^= p[i];
    return out;
}

// Padded media as senders write it: 206 payload bytes with 58 of padding,
// padding of other contents (only its last byte, the count, is defined),
// padding behind CSRCs and an extension, and a packet without any.
std::vector<Bytes> PaddedMedia(const std::vector<std::uint16_t> &seqs)
{
    std::vector<Bytes> packets;
    for (std::size_t k = 0; k < seqs.size(); k++)
    {
        std::uint16_t seq = seqs[k];
        Bytes header = Hex("80 60 0000 0001D4C0 00001234");
        header[2] = (std::uint8_t)(seq >> 8);
        header[3] = (std::uint8_t)seq;
        // Gives each packet its own timestamp, so that the timestamp recovery field is put to use.
        header[7] = (std::uint8_t)(0xC0 + k);
        // The second packet is much shorter than the rest, so its loss leaves a zero-filled tail
        // that recovery has to cut off.
        Bytes payload(k == 1 ? 61 : 206), padding;
        for (std::size_t i = 0; i < payload.size(); i++)
            payload[i] = (std::uint8_t)(seq * 7 + i);
        switch (k % 4)
        {
        case 0:
            padding.assign(58, 0);
            break;
        case 1:
            padding.assign(3, 0xA5);
            header[1] |= 0x80;
            break;
        case 2:
            header[0] |= 0x12;  // two CSRCs and an extension of one word
            header.insert(header.end(), {0xC1, 0xC1, 0xC1, 0xC1, 0xC2, 0xC2, 0xC2, 0xC2, 0xBE, 0xDE, 0x00, 0x01,
                                         0x10, 0xAA, 0x00, 0x00});
            padding.assign(4, 0);
            break;
        default:
            break;
        }
        // Padding needs both marks: the P bit in the first header byte and the count in the last
        // padding byte, which counts itself. For the first packet that last byte is 58.
        if (!padding.empty())
        {
            header[0] |= 0x20;
            padding.back() = (std::uint8_t)padding.size();
        }
        Bytes wire = header;
        wire.insert(wire.end(), payload.begin(), payload.end());
        wire.insert(wire.end(), padding.begin(), padding.end());
        packets.push_back(wire);
    }
    return packets;
}

// The FEC packet the engine's sender side writes over whole RTP packets;
// empty when one does not parse or is refused.
Bytes EngineFecPayload(ZelAllocator *allocator, const std::vector<Bytes> &wires)
{
    ZelUlpFecPacket fec;
    ZelUlpFecPacketConstruct(&fec, allocator);
    bool added = true;
    for (const Bytes &w : wires)
    {
        MediaPacket p(allocator, w);
        // After the first failure the rest are skipped, and the empty result reports it. Each
        // parsed packet lasts for one turn of the loop, so the FEC packet must not depend on it
        // afterwards.
        added = added && p.ok() && ZelUlpFecPacketAddMediaPacket(&fec, &p.header, &p.payload);
    }
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, allocator);
    Bytes bytes;
    if (added && ZelUlpFecPacketWrite(&fec, &out, allocator))
        bytes = Of(&out);
    ZelDataBufferDestruct(&out);
    ZelUlpFecPacketDestruct(&fec);
    return bytes;
}

// The engine's FEC packet over padded media is the one RFC 5109 gives, byte
// for byte, with the short and the long mask.
TEST_F(UlpFecReceiverTest, FecPacketOverPaddedMediaIsRfc5109s)
{
    // The first group has offsets 0 to 3. The second crosses the wrap with offsets 0, 13, 25 and
    // 41, and an offset above 15 needs the long mask.
    const std::vector<std::uint16_t> shortSeqs = {100, 101, 102, 103}, longSeqs = {65530, 7, 19, 35};
    for (const auto *seqs : {&shortSeqs, &longSeqs})
    {
        std::vector<Bytes> wires = PaddedMedia(*seqs);
        EXPECT_EQ(EngineFecPayload(alloc.Get(), wires), Rfc5109FecPayload(wires, seqs == &longSeqs));
    }
}

// FEC packets written to RFC 5109 over padded media give back each missing
// packet as it was sent, padding and all, and the capture tool reads it as
// well-formed RTP with its padding.
TEST_F(UlpFecReceiverTest, PaddedMediaIsRecoveredAsSent)
{
    const std::string path = TemporaryPcapPath("zel-fec-padding");
    ASSERT_FALSE(path.empty());
    std::vector<Bytes> expected;
    {
        // The writer lives in a block of its own, so it is destroyed before tshark opens the
        // capture.
        PcapWriter pcap(path);
        ASSERT_TRUE(pcap.ok());
        const std::vector<std::uint16_t> shortSeqs = {100, 101, 102, 103}, longSeqs = {65530, 7, 19, 35};
        for (const auto *seqs : {&shortSeqs, &longSeqs})
        {
            std::vector<Bytes> wires = PaddedMedia(*seqs);
            Bytes fecPayload = Rfc5109FecPayload(wires, seqs == &longSeqs);
            for (std::size_t missing = 0; missing < wires.size(); missing++)
            {
                SCOPED_TRACE(testing::Message() << "missing " << (*seqs)[missing]);
                const Bytes got = RecoveredWithout(wires, missing, fecPayload);
                EXPECT_EQ(got.size(), wires[missing].size());
                EXPECT_EQ(got, wires[missing]);
                ASSERT_TRUE(pcap.AddUdp(5004, 5004, got));
                expected.push_back(wires[missing]);
            }
        }
    }
    int status = 0;
    // The -d option binds UDP port 5004 to the RTP dissector instead of leaving the choice to
    // tshark. The fields come back as columns in the order asked for, which the row indexes below
    // follow.
    std::string out = Tshark(path,
                             {"-d", "udp.port==5004,rtp", "-T", "fields", "-E", "occurrence=a", "-e", "rtp.seq", "-e",
                              "rtp.padding", "-e", "rtp.padding.count", "-e", "rtp.payload", "-e", "_ws.malformed"},
                             &status);
    // The file is removed before the results are checked, as a fatal check would leave the
    // function early.
    unlink(path.c_str());
    ASSERT_EQ(status, 0) << "tshark failed";
    std::vector<std::vector<std::string>> rows = TsharkRows(out, 5);
    ASSERT_EQ(rows.size(), expected.size()) << out;
    for (std::size_t i = 0; i < rows.size(); i++)
    {
        const Bytes &w = expected[i];
        SCOPED_TRACE(testing::Message() << "row " << i);
        // The expected payload is cut from the sent bytes without the engine's parser. For the
        // third packet, 12 + 2 * 4 = 20 bytes reach the extension, whose length of one word adds 4
        // + 4, so the payload starts at 28.
        std::size_t headerLength = 12 + 4 * (w[0] & 0x0F);
        if (w[0] & 0x10)
            headerLength += 4 + 4 * (w[headerLength + 2] << 8 | w[headerLength + 3]);
        std::size_t padding = (w[0] & 0x20) ? w.back() : 0;
        std::ostringstream hex;
        for (std::size_t k = headerLength; k < w.size() - padding; k++)
            hex << "0123456789abcdef"[w[k] >> 4] << "0123456789abcdef"[w[k] & 15];
        EXPECT_EQ(rows[i][0], std::to_string(w[2] << 8 | w[3]));
        EXPECT_EQ(rows[i][1], padding ? "1" : "0");
        EXPECT_EQ(rows[i][2], padding ? std::to_string(padding) : "");
        EXPECT_EQ(rows[i][3], hex.str());
        EXPECT_EQ(rows[i][4], "") << "malformed";
    }
}

}  // namespace

namespace {

// Every single loss of a padded packet comes back byte for byte, whatever
// the mask length, the padding's length, and whether the padded packet is
// the longest of its group or shorter than the others, with the FEC packet
// written by the engine's own sender side.
TEST_F(UlpFecReceiverTest, EverySingleLossOfAPaddedPacketIsRebuiltWhole)
{
    struct Case
    {
        const char *name;
        std::vector<std::uint16_t> seqs;
        std::vector<std::size_t> payloads, paddings;
    };
    // The cases sit on the limits: 415 is offset 15, the last of the short mask, and 647 is offset
    // 47, the last of the long one. A padding of 255 is the most that a one-byte count can state,
    // and one packet has padding but no payload.
    const Case cases[] = {
        {"short mask, padded shortest", {200, 201, 202}, {37, 80, 64}, {2, 0, 0}},
        {"short mask, padded longest", {300, 301, 302, 303}, {39, 20, 10, 30}, {12, 0, 0, 1}},
        {"short mask, padding of one", {400, 402, 415}, {38, 5, 38}, {1, 1, 0}},
        {"short mask, all padded", {500, 501}, {1, 1}, {255, 3}},
        {"long mask, padded shortest", {600, 620, 647}, {37, 80, 64}, {2, 0, 0}},
        {"long mask, all padded", {65530, 7, 19}, {33, 0, 200}, {6, 4, 2}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> wires;
        for (std::size_t k = 0; k < c.seqs.size(); k++)
        {
            Bytes w = Hex("80 61 0000 00015F90 00001234");
            w[2] = (std::uint8_t)(c.seqs[k] >> 8);
            w[3] = (std::uint8_t)c.seqs[k];
            for (std::size_t i = 0; i < c.payloads[k]; i++)
                w.push_back((std::uint8_t)(c.seqs[k] + 3 * i));
            if (c.paddings[k] != 0)
            {
                w[0] |= 0x20;
                // The filler differs from byte to byte, so padding that was rebuilt as zeros
                // instead of its real contents would be noticed.
                for (std::size_t i = 1; i < c.paddings[k]; i++)
                    w.push_back((std::uint8_t)(0x5A ^ i));
                w.push_back((std::uint8_t)c.paddings[k]);
            }
            wires.push_back(w);
        }
        const Bytes fecPayload = EngineFecPayload(alloc.Get(), wires);
        ASSERT_FALSE(fecPayload.empty());
        // Numbers are listed in sending order, so last minus first is the widest offset, also
        // across the wrap: 19 - 65530 is 25 in 16 bits.
        const bool longMask = (std::uint16_t)(c.seqs.back() - c.seqs.front()) >= 16;
        EXPECT_EQ(fecPayload, Rfc5109FecPayload(wires, longMask));
        for (std::size_t missing = 0; missing < wires.size(); missing++)
        {
            SCOPED_TRACE(testing::Message() << "missing " << c.seqs[missing]);
            EXPECT_EQ(RecoveredWithout(wires, missing, fecPayload), wires[missing]);
        }
    }
}

}  // namespace
