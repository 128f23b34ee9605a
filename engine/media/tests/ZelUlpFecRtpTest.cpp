// ULP FEC packets (RFC 5109 level 0) and the retransmission payload
// (RFC 4588): wire forms, masks and re-basing, taking packets out, header
// updates, recovery, the sender's lists, and random packets both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "ZelUlpFecTestSupport.h"

using namespace zelmediatest;

namespace {

// Works on a single FEC packet, fec, made empty for each test. Add and Subtract are the two halves
// of the scheme: the sender XORs packets in, the receiver XORs the ones it has out, and what is
// left describes the packet that was lost.
class UlpFecPacketTest : public UlpFecTest
{
protected:
    void SetUp() override { ZelUlpFecPacketConstruct(&fec, alloc.Get()); }
    void TearDown() override
    {
        ZelUlpFecPacketDestruct(&fec);
        UlpFecTest::TearDown();
    }
    bool Add(const MediaPacket &p) { return ZelUlpFecPacketAddMediaPacket(&fec, &p.header, &p.payload) != 0; }
    // For tests that care about numbers and masks and not about contents. The packet is gone when
    // this returns, so fec must have taken in what it needs.
    bool Add(std::uint16_t seq, const Bytes &payload = Bytes(4, 0x5A))
    {
        MediaPacket p(alloc.Get(), seq, payload);
        return Add(p);
    }
    bool Subtract(const MediaPacket &p)
    {
        return ZelUlpFecPacketSubtractMediaPacket(&fec, &p.header, &p.payload) != 0;
    }
    Bytes Write(const ZelUlpFecPacket *packet)
    {
        ZelDataBuffer out;
        ZelDataBufferConstruct(&out, 0, alloc.Get());
        EXPECT_TRUE(ZelUlpFecPacketWrite(packet, &out, alloc.Get()));
        Bytes bytes = Of(&out);
        ZelDataBufferDestruct(&out);
        return bytes;
    }
    // The payload's length is not required to be zero: taking packets out clears the bytes but
    // does not shrink the buffer. The base number is left out too, as it means nothing when the
    // mask is empty.
    static bool IsEmpty(const ZelUlpFecPacket *p)
    {
        bool zeros = std::all_of(p->payload.data, p->payload.data + p->payload.length, [](ZelUint8 b) { return b == 0; });
        return p->mask == 0 && p->pRecovery == 0 && p->xRecovery == 0 && p->ccRecovery == 0 && p->mRecovery == 0 &&
               p->ptRecovery == 0 && p->tsRecovery == 0 && p->lengthRecovery == 0 && zeros;
    }
    ZelUlpFecPacket fec;
};

// The short form needs 14 bytes before the payload and the long form 18. The cut long mask has
// just 16 bytes, and it must be refused although a short mask would have fitted.
TEST_F(UlpFecPacketTest, ParsesWellFormedPayloadsAndRefusesShortOnes)
{
    struct Case
    {
        const char *name;
        const char *wire;
        bool ok;
        std::uint16_t snBase;
        std::uint64_t mask;
        const char *payload;
        const char *log;
    } cases[] = {
        {"13 bytes", "00 00 0064 00000000 0000 0000 00", false, 0, 0, "", ""},
        {"14 bytes, short mask, nothing protected", "00 00 0064 00000000 0000 0000 0000", true, 100, 0, "", ""},
        {"short mask lands in bits 47..32", "00 00 0064 00000000 0000 0002 8001 AABB", true, 100,
         0x800100000000ull, "AABB", ""},
        {"long mask taken whole", "40 00 0064 00000000 0000 0001 8001 80000001 CC", true, 100, 0x800180000001ull,
         "CC", ""},
        {"long mask cut short", "40 00 0064 00000000 0000 0000 8001 8000", false, 0, 0, "", ""},
        {"protection length beyond the bytes", "00 00 0064 00000000 0000 0003 8000 AABB", false, 0, 0, "", ""},
        {"level 1 bytes ignored", "00 00 0064 00000000 0000 0001 8000 AA 0002 FFFF BBBB", true, 100,
         0x800000000000ull, "AA", "Ignoring FEC layers 1+ (6 extra bytes) in ULP FEC packet"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        ZelDataBuffer wire;
        Buf(&wire, Hex(c.wire));
        ZelUlpFecPacket parsed;
        bool ok = ZelUlpFecPacketConstructFromPayload(&parsed, &wire) != nullptr;
        ASSERT_EQ(ok, c.ok);
        if (ok)
        {
            EXPECT_EQ(parsed.snBase, c.snBase);
            EXPECT_EQ(parsed.mask, c.mask);
            EXPECT_EQ(Of(&parsed.payload), Hex(c.payload));
            // Sharing the block means that parsing copies no payload bytes.
            EXPECT_EQ(parsed.payload.block, wire.block) << "the payload is a view on the datagram";
            // Destructed only after a successful parse, because a refused one leaves no packet to
            // release.
            ZelUlpFecPacketDestruct(&parsed);
        }
        if (*c.log)
        {
            EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, c.log), 1u);
        }
        ZelDataBufferDestruct(&wire);
    }
}

TEST_F(UlpFecPacketTest, RecoveryFieldsRoundTripThroughTheWire)
{
    ZelDataBuffer wire;
    // The first byte, FF, sets E, L, P, X and a CSRC count of 15. 8C is the marker with payload
    // type 12. Six mask bytes follow the protection length of 2, so the total is 18 + 2 = 20.
    Buf(&wire, Hex("FF 8C 1234 DEADBEEF 0102 0002 FFFF 12345678 AB CD"));
    ZelUlpFecPacket parsed;
    ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&parsed, &wire), nullptr);
    EXPECT_EQ(parsed.pRecovery, 1);
    EXPECT_EQ(parsed.xRecovery, 1);
    EXPECT_EQ(parsed.ccRecovery, 15);
    EXPECT_EQ(parsed.mRecovery, 1);
    EXPECT_EQ(parsed.ptRecovery, 12);
    EXPECT_EQ(parsed.tsRecovery, 0xDEADBEEFu);
    EXPECT_EQ(parsed.lengthRecovery, 0x0102);
    EXPECT_EQ(ZelUlpFecPacketGetLength(&parsed), 20u);
    // E is not kept and the writer sets L from the mask.
    EXPECT_EQ(Write(&parsed), Hex("7F 8C 1234 DEADBEEF 0102 0002 FFFF 12345678 AB CD"));
    ZelUlpFecPacketDestruct(&parsed);
    ZelDataBufferDestruct(&wire);
}

// The mask form follows from the offsets: 115 is 15 after 100 and still fits the short mask, while
// 116 turns the packet into the long form, which is 4 bytes longer.
TEST_F(UlpFecPacketTest, ShortMaskUntilAnOffsetBeyond15)
{
    MediaPacket a(alloc.Get(), 100, Hex("01020304"));
    a.header.timestamp = 1000;
    MediaPacket b(alloc.Get(), 115, Hex("1020304050"));
    b.header.timestamp = 2000;
    b.header.marker = 1;
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b));
    EXPECT_EQ(ZelUlpFecPacketGetLength(&fec), 14u + 5u);
    // Worked by hand: 1000 ^ 2000 is 0x438, the lengths 4 ^ 5 give 1, and the protection length is
    // the longer one, 5. The equal payload types cancel and leave the marker alone, 0x80. The
    // fifth payload byte is XORed with zero and stays 0x50.
    EXPECT_EQ(Write(&fec), Hex("00 80 0064 00000438 0001 0005 8001 1122334450"));

    MediaPacket c(alloc.Get(), 116, Hex("FF"));
    c.header.timestamp = 3000;
    ASSERT_TRUE(Add(c));
    EXPECT_EQ(ZelUlpFecPacketGetLength(&fec), 18u + 5u);
    // The third packet brings the timestamp to 0x438 ^ 3000 = 0xF80 and the length recovery to 1 ^
    // 1 = 0. A length recovery of 0 is therefore valid and does not mean an empty packet. Offset
    // 16 is the first bit of the longer mask part.
    EXPECT_EQ(Write(&fec), Hex("40 E0 0064 00000F80 0000 0005 8001 80000000 EE22334450"));
    EXPECT_EQ(ZelUlpFecPacketGetFirstSeq(&fec), 100);
    EXPECT_EQ(ZelUlpFecPacketGetLastSeq(&fec), 116);
}

// The base is the earliest protected number, and the mask is counted from it, so an earlier number
// shifts the mask down. Adding 105 after 110 moves 110 to offset 5, which is bit 42, and leaves
// room up to 105 + 47 = 152. With 99 as the base, 147 would be offset 48 and is refused.
TEST_F(UlpFecPacketTest, MaskWindowAndRebasing)
{
    struct Case
    {
        const char *name;
        std::vector<std::uint16_t> added;  // accepted in order
        std::uint16_t next;
        bool accepted;
        std::uint16_t snBase;  // after the attempt
        std::uint64_t mask;
    } cases[] = {
        {"148 lies 48 after the first", {100}, 148, false, 100, 1ull << 47},
        {"147 is the 48th", {100}, 147, true, 100, (1ull << 47) | 1ull},
        {"99 re-bases by one", {100}, 99, true, 99, (1ull << 47) | (1ull << 46)},
        {"the same number twice", {100, 101}, 101, false, 100, (1ull << 47) | (1ull << 46)},
        {"a later number moves the base to the first protected",
         {100, 99},
         147,
         false,
         99,
         (1ull << 47) | (1ull << 46)},
        {"moving up keeps every protected offset", {110, 105}, 152, true, 105, (1ull << 47) | (1ull << 42) | 1ull},
        {"across the wrap", {65530}, 5, true, 65530, (1ull << 47) | (1ull << 36)},
        {"down across the wrap", {3}, 65534, true, 65534, (1ull << 47) | (1ull << 42)},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelUlpFecPacketDestruct(&fec);
        ZelUlpFecPacketConstruct(&fec, alloc.Get());
        for (std::uint16_t seq : c.added)
            ASSERT_TRUE(Add(seq));
        // Asking first and adding must agree, because a caller may start a new FEC packet on the
        // strength of the answer alone.
        EXPECT_EQ(ZelUlpFecPacketCanAdd(&fec, c.next) != 0, c.accepted);
        std::uint32_t ts = fec.tsRecovery;
        EXPECT_EQ(Add(c.next), c.accepted);
        EXPECT_EQ(fec.snBase, c.snBase);
        EXPECT_EQ(fec.mask, c.mask);
        if (!c.accepted)
        {
            EXPECT_EQ(fec.tsRecovery, ts) << "a refused add changes nothing";
        }
    }
}

TEST_F(UlpFecPacketTest, TakingOutTheFirstOfTwoLeavesTheSecond)
{
    // The packets differ in length and contents, so their XOR shows which one is still inside. The
    // lengths give 100 ^ 60 = 88, the length of neither.
    Bytes first(100), second(60);
    std::iota(first.begin(), first.end(), 1);
    std::iota(second.begin(), second.end(), 150);
    MediaPacket a(alloc.Get(), 500, first);
    MediaPacket b(alloc.Get(), 501, second);
    b.header.marker = 1;
    b.header.payloadType = 111;
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b));
    EXPECT_EQ(fec.payload.length, 100u);
    EXPECT_EQ(fec.lengthRecovery, 100 ^ 60);
    EXPECT_FALSE(ZelUlpFecPacketIsRecoverable(&fec));
    ZelRtpHeader header;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, alloc.Get());
    // A refused recovery leaves header without anything to release, so the same variables serve
    // for the successful call further down.
    EXPECT_FALSE(ZelUlpFecPacketRecover(&fec, 0x1234, &header, &payload)) << "two packets missing";

    ASSERT_TRUE(Subtract(a));
    // XOR is its own inverse, so a second subtraction would put the packet back in. The cleared
    // mask bit is what allows the refusal.
    EXPECT_FALSE(Subtract(a)) << "already taken out";
    Bytes expected = second;
    // The buffer stays at 100 bytes with zeros behind the 60 real ones. Recovery has to cut it to
    // the recovered length, or the rebuilt packet would be 40 bytes too long.
    expected.resize(100, 0);
    EXPECT_EQ(Of(&fec.payload), expected);
    EXPECT_EQ(fec.lengthRecovery, 60);
    ASSERT_TRUE(ZelUlpFecPacketIsRecoverable(&fec));
    ASSERT_TRUE(ZelUlpFecPacketRecover(&fec, 0x1234, &header, &payload));
    EXPECT_EQ(MediaPacket::WireOf(&header, &payload), b.Wire());
    EXPECT_EQ(header.sequenceNumber, 501);
    EXPECT_EQ(header.marker, 1);
    EXPECT_EQ(header.payloadType, 111);
    EXPECT_EQ(header.timestamp, b.header.timestamp);
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&payload);
}

// Each wire form parses and protects exactly one packet, so the refusal must come from the
// recovered fields. The extension case claims 4 + 2 * 4 = 12 bytes where 8 are present; the last
// case has one CSRC of 4 bytes but a recovered length of 2.
TEST_F(UlpFecPacketTest, RecoveryRefusesCorruptRecoveryData)
{
    struct Case
    {
        const char *name;
        const char *wire;
    } cases[] = {
        {"length recovery beyond the payload", "00 00 0001 00000000 0005 0004 8000 01020304"},
        {"CSRCs beyond the payload", "02 00 0001 00000000 0004 0004 8000 01020304"},
        {"extension words beyond the payload", "10 00 0001 00000000 0008 0008 8000 BEDE0002 01020304"},
        {"length recovery shorter than the CSRCs", "01 00 0001 00000000 0002 0004 8000 01020304"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelDataBuffer wire;
        Buf(&wire, Hex(c.wire));
        ZelUlpFecPacket parsed;
        ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&parsed, &wire), nullptr);
        ZelRtpHeader header;
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, 0, alloc.Get());
        // On refusal header is not destructed, as nothing was built in it, but payload was
        // constructed above and still has to go.
        EXPECT_FALSE(ZelUlpFecPacketRecover(&parsed, 1, &header, &payload));
        ZelDataBufferDestruct(&payload);
        ZelUlpFecPacketDestruct(&parsed);
        ZelDataBufferDestruct(&wire);
    }
}

TEST_F(UlpFecPacketTest, HeaderUpdateKeepsTheFecPacketRight)
{
    // The send path fills placeholder extension elements after the FEC
    // packet has taken the packet in.
    MediaPacket placeholder(alloc.Get(), 7, Hex("0A0B0C"));
    placeholder.SetExtension(0xBEDE, Hex("10000000"));
    MediaPacket real(alloc.Get(), 7, Hex("0A0B0C"));
    real.SetExtension(0xBEDE, Hex("10AB0000"));
    real.header.marker = 1;
    MediaPacket other(alloc.Get(), 8, Hex("0D"));
    ASSERT_TRUE(Add(placeholder));
    ASSERT_TRUE(Add(other));
    // The old header's share is exchanged for the new one without the payload, which the sender
    // need not keep. This relies on the old header being exactly the one that was added.
    ASSERT_TRUE(ZelUlpFecPacketReplaceMediaHeader(&fec, &placeholder.header, &real.header));

    // The reference is a FEC packet that took in the final header from the start. Equal wire bytes
    // mean that no trace of the placeholder is left.
    ZelUlpFecPacket direct;
    ZelUlpFecPacketConstruct(&direct, alloc.Get());
    ASSERT_TRUE(ZelUlpFecPacketAddMediaPacket(&direct, &real.header, &real.payload));
    ASSERT_TRUE(ZelUlpFecPacketAddMediaPacket(&direct, &other.header, &other.payload));
    EXPECT_EQ(Write(&fec), Write(&direct));
    ZelUlpFecPacketDestruct(&direct);

    // Both replacements must fail. A longer extension would move the payload bytes that are
    // already mixed in, and a new number would belong to another mask bit.
    MediaPacket longer(alloc.Get(), 7, Hex("0A0B0C"));
    longer.SetExtension(0xBEDE, Hex("10AB0000 00000000"));
    MediaPacket renumbered(alloc.Get(), 9, Hex("0A0B0C"));
    renumbered.SetExtension(0xBEDE, Hex("10AB0000"));
    Bytes before = Write(&fec);
    EXPECT_FALSE(ZelUlpFecPacketReplaceMediaHeader(&fec, &real.header, &longer.header));
    EXPECT_FALSE(ZelUlpFecPacketReplaceMediaHeader(&fec, &real.header, &renumbered.header));
    EXPECT_EQ(Write(&fec), before);
}

TEST_F(UlpFecPacketTest, FailedAllocationLeavesThePacketAsItWas)
{
    ASSERT_TRUE(Add(1, Bytes(10, 1)));
    // Made before the failure is set, so that the allocation which fails is the one that grows the
    // FEC payload from 10 to 200 bytes.
    MediaPacket big(alloc.Get(), 2, Bytes(200, 2));
    Bytes before = Write(&fec);
    alloc.FailAt(1);
    EXPECT_FALSE(Add(big));
    alloc.FailAt(0);
    EXPECT_EQ(Write(&fec), before);
}

TEST_F(UlpFecPacketTest, RandomPacketsAddedThenTakenOutLeaveAnEmptyPacket)
{
    std::uint32_t seed = UlpFecSeed();
    SCOPED_TRACE("ZEL_ULP_FEC_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; ++round)
    {
        ZelUlpFecPacketDestruct(&fec);
        ZelUlpFecPacketConstruct(&fec, alloc.Get());
        std::uint16_t base = (std::uint16_t)rng();
        std::uint32_t n = 1 + rng() % 6;
        std::vector<std::unique_ptr<MediaPacket>> packets;
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // Two packets can draw the same number: i = 1 with step 4 and i = 2 with step 2 both
            // give base + 4. Add refuses the second one, which is dropped here because it could
            // not be taken out later.
            packets.push_back(RandomMediaPacket(rng, alloc.Get(), (std::uint16_t)(base + i * (rng() % 8 + 1)), 7));
            if (!Add(*packets.back()))
                packets.pop_back();  // out of the 48 offsets
        }
        // XOR does not depend on order, so taking the packets out in another order than they went
        // in must give the same empty result.
        std::shuffle(packets.begin(), packets.end(), rng);
        for (const auto &p : packets)
            ASSERT_TRUE(Subtract(*p));
        ASSERT_TRUE(IsEmpty(&fec)) << "round " << round;
    }
}

TEST_F(UlpFecPacketTest, AnySingleMissingPacketOfUpTo48IsRebuiltExactly)
{
    std::uint32_t seed = UlpFecSeed();
    SCOPED_TRACE("ZEL_ULP_FEC_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::uint32_t ssrc = 0xCAFEF00D;
    for (int round = 0; round < 150; ++round)
    {
        // Up to 48 consecutive numbers fill the mask exactly. With n = 1 nothing is taken out, and
        // the FEC packet alone gives the media packet back.
        std::uint32_t n = 1 + rng() % 48;
        std::uint16_t base = (std::uint16_t)rng();
        std::vector<std::unique_ptr<MediaPacket>> packets;
        for (std::uint32_t i = 0; i < n; ++i)
            packets.push_back(RandomMediaPacket(rng, alloc.Get(), (std::uint16_t)(base + i), ssrc));
        // The encoder sees them in any order; every one fits the 48 offsets.
        std::vector<std::uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        ZelUlpFecPacket sent;
        ZelUlpFecPacketConstruct(&sent, alloc.Get());
        for (std::uint32_t i : order)
            ASSERT_TRUE(ZelUlpFecPacketAddMediaPacket(&sent, &packets[i]->header, &packets[i]->payload));
        ZelDataBuffer wire;
        ZelDataBufferConstruct(&wire, 0, alloc.Get());
        ASSERT_TRUE(ZelUlpFecPacketWrite(&sent, &wire, alloc.Get()));
        // The sender's packet goes before the receiving side begins, so recovery can rest on
        // nothing but the written bytes.
        ZelUlpFecPacketDestruct(&sent);

        std::uint32_t missing = rng() % n;
        ZelUlpFecPacket received;
        ASSERT_NE(ZelUlpFecPacketConstructFromPayload(&received, &wire), nullptr);
        for (std::uint32_t i = 0; i < n; ++i)
        {
            if (i == missing)
                continue;
            ASSERT_TRUE(ZelUlpFecPacketSubtractMediaPacket(&received, &packets[i]->header, &packets[i]->payload));
        }
        ZelRtpHeader header;
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, 0, alloc.Get());
        // The SSRC is handed in because the FEC payload does not carry it; the rebuilt header
        // could not have it otherwise.
        ASSERT_TRUE(ZelUlpFecPacketRecover(&received, ssrc, &header, &payload));
        EXPECT_EQ(MediaPacket::WireOf(&header, &payload), packets[missing]->Wire())
            << "round " << round << ", " << n << " packets, missing " << missing;
        ZelRtpHeaderDestruct(&header);
        ZelDataBufferDestruct(&payload);
        ZelUlpFecPacketDestruct(&received);
        ZelDataBufferDestruct(&wire);
    }
}

// Three references share one packet and one count. The packet has to outlive the first two
// releases, whatever their order of creation, and the last release must return both allocations.
TEST_F(UlpFecPacketTest, SharedReferencesFreeThePacketWithTheLastOne)
{
    ZelUlpFecPacketPtr a, b, c;
    ASSERT_NE(ZelUlpFecPacketPtrConstructNew(&a, alloc.Get()), nullptr);
    ZelUlpFecPacketPtrConstructCopy(&b, &a);
    ZelUlpFecPacketPtrConstructDefault(&c);
    EXPECT_EQ(ZelUlpFecPacketPtrGet(&c), nullptr);
    ZelUlpFecPacketPtrAssign(&c, &b);
    EXPECT_EQ(a.count->strong, 3);
    EXPECT_EQ(ZelUlpFecPacketPtrGet(&c), ZelUlpFecPacketPtrGet(&a));
    ZelUlpFecPacketPtrDestruct(&a);
    ZelUlpFecPacketPtrDestruct(&b);
    EXPECT_GT(alloc.Outstanding(), 0);
    ZelUlpFecPacketPtrDestruct(&c);
    EXPECT_EQ(alloc.Outstanding(), 0);

    // The packet itself is the first allocation, so it already exists when the second one fails
    // and has to be given back by the constructor.
    alloc.FailAt(2);  // the count block
    EXPECT_EQ(ZelUlpFecPacketPtrConstructNew(&a, alloc.Get()), nullptr);
    alloc.FailAt(0);
}

// A FEC packet moves to completed when the caller closes it or when the next media packet does not
// fit. In the second case the new media packet at once opens another FEC packet, so current is set
// again.
TEST_F(UlpFecPacketTest, SenderCompletesPacketsWhenClosedOrFull)
{
    ZelUlpFecPacketPtr current;
    ZelUlpFecPacketPtrConstructDefault(&current);
    ZelVector_ZelUlpFecPacketPtr completed, perPacket;
    ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&completed, alloc.Get());
    ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&perPacket, alloc.Get());
    struct Step
    {
        std::uint16_t seq;
        bool close;
        std::uint32_t completed;  // after the step
        bool open;
    } steps[] = {
        {10, false, 0, true}, {11, false, 0, true}, {12, true, 1, false},
        {20, false, 1, true}, {68, false, 2, true},  // 68 is 48 after 20: a new packet
        {68, false, 3, true},                         // the same number again: another new packet
    };
    for (const Step &s : steps)
    {
        SCOPED_TRACE(s.seq);
        MediaPacket p(alloc.Get(), s.seq, Bytes(3, (std::uint8_t)s.seq));
        // Emptied before each step, so that the size of 1 checked below speaks for this step
        // alone.
        ZelVectorClear(ZelUlpFecPacketPtr)(&perPacket);
        ASSERT_TRUE(ZelUlpFecSenderAddMediaPacket(&current, &p.header, &p.payload, s.close, &perPacket, &completed));
        EXPECT_EQ(ZelVectorSize(ZelUlpFecPacketPtr)(&completed), s.completed);
        EXPECT_EQ(ZelUlpFecPacketPtrGet(&current) != nullptr, s.open);
        ASSERT_EQ(ZelVectorSize(ZelUlpFecPacketPtr)(&perPacket), 1u);
        // The reference is given even when the step closes the FEC packet and current becomes
        // empty, so the caller can still reach the one that protects this media packet.
        EXPECT_TRUE(ZelUlpFecPacketProtects(ZelUlpFecPacketPtrGet(perPacket.begin), s.seq));
    }
    // The value has bits 47, 46 and 45 set: offsets 0, 1 and 2, for the numbers 10, 11 and 12.
    EXPECT_EQ(ZelUlpFecPacketPtrGet(&completed.begin[0])->mask, 0x7ull << 45);
    EXPECT_EQ(ZelUlpFecPacketPtrGet(&completed.begin[1])->snBase, 20);
    // The FEC packet opened by the second 68 was never completed, so current still holds a
    // reference to it.
    ZelUlpFecPacketPtrDestruct(&current);
    ZelVectorDestruct(ZelUlpFecPacketPtr)(&completed);
    ZelVectorDestruct(ZelUlpFecPacketPtr)(&perPacket);
}

// The payload starts with the original sequence number in two bytes, high byte first, and the rest
// is the original payload. Two bytes alone are valid and stand for an empty payload; fewer are
// refused.
TEST_F(UlpFecPacketTest, RetransmissionPayload)
{
    struct Case
    {
        const char *name;
        const char *wire;
        bool ok;
        std::uint16_t seq;
        const char *payload;
    } cases[] = {
        {"empty", "", false, 0, ""},
        {"one byte", "12", false, 0, ""},
        {"exactly the sequence number", "1234", true, 0x1234, ""},
        {"sequence number and payload", "FFFE 010203", true, 0xFFFE, "010203"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelDataBuffer wire;
        Buf(&wire, Hex(c.wire));
        ZelRtxPacket rtx;
        bool ok = ZelRtxPacketConstructFromPayload(&rtx, &wire) != nullptr;
        ASSERT_EQ(ok, c.ok);
        if (ok)
        {
            EXPECT_EQ(rtx.sequenceNumber, c.seq);
            EXPECT_EQ(Of(&rtx.payload), Hex(c.payload));
            ZelDataBuffer out;
            ZelDataBufferConstruct(&out, 0, alloc.Get());
            // Writing what was parsed must give the same bytes, which checks reader and writer
            // against each other and against the wire form in the table.
            ASSERT_TRUE(ZelRtxPacketWrite(&rtx, &out, alloc.Get()));
            EXPECT_EQ(Of(&out), Hex(c.wire));
            ZelDataBufferDestruct(&out);
            ZelRtxPacketDestruct(&rtx);
        }
        ZelDataBufferDestruct(&wire);
    }
    // A reused output buffer holds only the new payload.
    ZelDataBuffer original, out;
    Buf(&original, Hex("AABBCCDDEEFF"));
    // The buffer starts with 32 bytes, more than the 8 to be written, so leftovers at the end or
    // an append would show.
    Buf(&out, Bytes(32, 0x77));
    ZelRtxPacket rtx;
    ZelRtxPacketConstruct(&rtx, 0x0102, &original);
    ASSERT_TRUE(ZelRtxPacketWrite(&rtx, &out, alloc.Get()));
    EXPECT_EQ(Of(&out), Hex("0102 AABBCCDDEEFF"));
    ZelRtxPacketDestruct(&rtx);
    ZelDataBufferDestruct(&original);
    ZelDataBufferDestruct(&out);
}

}  // namespace
