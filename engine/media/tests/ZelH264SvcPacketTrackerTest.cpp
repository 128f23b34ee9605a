/*
 * Drives the SVC packet tracker with hand-made PACSI headers and checks which sequence numbers it
 * asks for, which requests it withdraws and with what reason. The tracker reports through two
 * callbacks, which append to a shared recorder; tests drain that list with Take() after a step and
 * compare it, order included. One test also wires the callbacks to a real NACK tracker to check
 * the feedback that results. The tracker is rebuilt inside some tests, and it must be left
 * constructed because the fixture destructs it.
 */
#include <vector>

#include "ZelH264SvcPacketTracker.h"
#include "ZelMediaTestSupport.h"
#include "ZelNackTracker.h"

using namespace zelmediatest;

namespace {

struct Call
{
    int sequence;
    int reason;  // -1: needed
    bool operator==(const Call &o) const { return sequence == o.sequence && reason == o.reason; }
};

// Reached from the callbacks through the tracker's user data. With nacks null the callbacks just
// record; otherwise they also pass the verdict on to the NACK tracker.
struct Recorder
{
    std::vector<Call> calls;
    ZelNackTracker *nacks = nullptr;
};

ZelBool Needed(ZelH264SvcPacketTracker *t, ZelUint16 sequence)
{
    Recorder *r = (Recorder *)ZelH264SvcPacketTrackerGetUserData(t);
    r->calls.push_back({sequence, -1});
    // The result of the NACK tracker is handed back to the packet tracker; without one, each
    // request counts as accepted.
    return r->nacks ? ZelNackTrackerSendNack(r->nacks, sequence) : ZEL_TRUE;
}

void NotNeeded(ZelH264SvcPacketTracker *t, ZelUint16 sequence, ZelH264SvcPacketState reason)
{
    Recorder *r = (Recorder *)ZelH264SvcPacketTrackerGetUserData(t);
    // The reason is kept as its raw enum value, which is why the tables below hold plain numbers
    // such as 3 for a requested packet that then arrived.
    r->calls.push_back({sequence, (int)reason});
    // As the decoder does: a packet that arrived needs no clearing.
    if (r->nacks && reason != ZEL_SVC_PACKET_RECEIVED)
        ZelNackTrackerClearNack(r->nacks, sequence);
}

// One PACSI of the stream: temporal id, TL0PICIDX, IDR flag, S and E.
struct Packet
{
    int sequence;
    int temporalId;
    int tl0;
    bool idr;
    bool s, e;
    // Whether the scalability info is passed along with the packet.
    bool ssei;
    int idrPicId;
};

class ZelH264SvcPacketTrackerTest : public MediaTest
{
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelH264SvcPacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, &recorder, alloc.Get()),
                  nullptr);
        // One spatial layer, DQ 0, on temporal levels 0 to 2.
        ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&ssei, 3, alloc.Get()));
        ZelH264PacsiConstruct(&pacsi, alloc.Get());
    }
    void TearDown() override
    {
        ZelH264PacsiDestruct(&pacsi);
        ZelH264ScalabilityInfoClear(&ssei);
        ZelH264SvcPacketTrackerDestruct(&tracker);
        MediaTest::TearDown();
    }
    bool Receive(const Packet &p, bool *duplicate = nullptr)
    {
        // One PACSI serves each call, so the fields that vary are written afresh and nothing leaks
        // from the packet before.
        pacsi.header.temporalId = (ZelUint8)p.temporalId;
        pacsi.header.dependencyId = 0;
        pacsi.header.qualityId = 0;
        pacsi.header.idrFlag = p.idr;
        pacsi.y = 1;
        pacsi.s = p.s;
        pacsi.e = p.e;
        pacsi.tl0PicIdx = (ZelUint8)p.tl0;
        pacsi.idrPicId = (ZelUint16)p.idrPicId;
        ZelBool dup = ZEL_FALSE;
        bool ok = ZelH264SvcPacketTrackerPacketReceived(&tracker, (ZelUint16)p.sequence, &pacsi,
                                                         p.ssei ? &ssei : nullptr, nullptr, &dup);
        if (duplicate)
            *duplicate = dup;
        return ok;
    }
    std::vector<Call> Take()
    {
        std::vector<Call> out;
        out.swap(recorder.calls);
        return out;
    }
    int State(int sequence) { return ZelH264SvcPacketTrackerGetState(&tracker, (ZelUint16)sequence); }

    Recorder recorder;
    ZelH264SvcPacketTracker tracker;
    ZelH264ScalabilityInfo ssei;
    ZelH264Pacsi pacsi;
};

//                   seq  t  tl0  idr    S     E     SEI   idrPicId
const Packet kIdr = {100, 0, 0, true, true, true, true, 1};
// The first packet of an IDR picture that continues in 101.
const Packet kIdrStart = {100, 0, 0, true, true, false, true, 1};

TEST_F(ZelH264SvcPacketTrackerTest, JoiningMidStreamRequestsTheRingUntilAnIdrStart)
{
    ASSERT_TRUE(Receive({5000, 0, 2, false, true, true, false, 1}));
    std::vector<Call> calls = Take();
    // The window of 1024 holds packet 5000 itself and the 1023 before it, requested newest first
    // from 4999 down to 3977.
    ASSERT_EQ(calls.size(), 1023u);
    for (int k = 0; k < 1023; k++)
        ASSERT_EQ(calls[k], (Call{4999 - k, -1}));
    EXPECT_EQ(State(4999), ZEL_SVC_PACKET_TENTATIVE_MISSING);

    // The IDR start arrives late: released as received; everything older
    // is not needed; the tentative packet after it becomes missing.
    ASSERT_TRUE(Receive({4998, 0, 0, true, true, true, true, 1}));
    calls = Take();
    // One release for 4998 and 1021 for 4997 down to 3977. Packet 4999 gets no call because its
    // request stands.
    ASSERT_EQ(calls.size(), 1022u);
    EXPECT_EQ(calls[0], (Call{4998, ZEL_SVC_PACKET_RECEIVED}));
    for (int k = 1; k < 1022; k++)
        ASSERT_EQ(calls[k], (Call{4998 - k, ZEL_SVC_PACKET_NOT_NEEDED}));
    EXPECT_EQ(State(4999), ZEL_SVC_PACKET_MISSING);
    EXPECT_EQ(State(4000), ZEL_SVC_PACKET_NOT_NEEDED);
    // Ahead of the newest packet, 5000.
    EXPECT_EQ(State(6000), ZEL_SVC_PACKET_UNMENTIONED);
    // 2000 behind the newest, so outside the window.
    EXPECT_EQ(State(3000), ZEL_SVC_PACKET_PURGED);
}

TEST_F(ZelH264SvcPacketTrackerTest, PacketCases)
{
    struct Step
    {
        Packet packet;
        bool result;
        bool duplicate;
        std::vector<Call> calls;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
    };
    // In the first case 102 completes the next TL0 picture, so the TL2 packet 101 is no longer
    // needed. In the second, 1126 is exactly 1024 past 102, so the old window goes, and as an IDR
    // start it requests nothing older. In the third, 100 - 1024 wraps to 64612 as a 16-bit number
    // and still counts as behind. In the fourth, 100 and 101 are adjacent, so no lost packet could
    // have carried TL0 index 1.
    const Case cases[] = {
        {"lost TL2 between intact TL0 pictures; lost TL0 stays requested until it arrives",
         {
             {kIdr, true, false, {}},
             // 101 (TL2) and 102 (TL0 of the next picture) are lost.
             {{103, 2, 1, false, true, true, false, 1}, true, false, {{101, -1}, {102, -1}}},
             {{102, 0, 1, false, true, true, false, 1}, true, false, {{102, 3}, {101, 4}}},
         }},
        {"a whole window ahead resets, purging what was requested",
         {
             {kIdrStart, true, false, {}},
             {{102, 2, 0, false, true, true, false, 1}, true, false, {{101, -1}}},
             {{102 + 1024, 0, 5, true, true, true, true, 2}, true, false, {{101, 5}}},
         }},
        {"duplicates and packets a window behind are ignored",
         {
             {kIdr, true, false, {}},
             {kIdr, true, true, {}},
             {{100 - 1024, 0, 0, false, true, true, false, 1}, true, true, {}},
         }},
        {"TL0 index jumping by 2 with nothing missing is an inconsistency",
         {
             {kIdr, true, false, {}},
             {{101, 0, 2, false, true, true, false, 1}, false, false, {}},
         }},
        {"a scalability SEI on a non-IDR packet is an inconsistency",
         {
             {kIdr, true, false, {}},
             {{101, 0, 1, false, true, true, true, 1}, false, false, {}},
         }},
        {"one older than a first non-start packet is accepted as the earliest",
         {
             {{500, 1, 3, false, true, true, false, 1}, true, false, {}},
             {{499, 1, 3, false, true, true, false, 1}, true, false, {{499, 3}}},
         }},
    };
    for (const Case &c : cases)
    {
        ZelH264SvcPacketTrackerDestruct(&tracker);
        ASSERT_NE(ZelH264SvcPacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, &recorder, alloc.Get()),
                  nullptr);
        // Discards what the destruction above reported for requests left over from the previous
        // case.
        Take();
        int n = 0;
        for (const Step &s : c.steps)
        {
            bool duplicate = false;
            EXPECT_EQ(Receive(s.packet, &duplicate), s.result) << c.name << " step " << n;
            EXPECT_EQ(duplicate, s.duplicate) << c.name << " step " << n;
            std::vector<Call> calls = Take();
            // A first packet that is not IDR asks for the whole window before it; the joining test
            // checks that list, so it is skipped here.
            if (n > 0 || c.steps[0].packet.idr)
            {
                EXPECT_EQ(calls, s.calls) << c.name << " step " << n;
            }
            n++;
        }
    }
}

TEST_F(ZelH264SvcPacketTrackerTest, VerdictsDriveTheNackWindow)
{
    ZelNackTracker nacks;
    ASSERT_NE(ZelNackTrackerConstruct(&nacks, 1024, alloc.Get()), nullptr);
    recorder.nacks = &nacks;
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, alloc.Get());

    // The RTP layer sees every arrival; the tracker decides what is needed.
    auto arrive = [&](const Packet &p) {
        // The NACK tracker must see the arrival first, so that its window already covers the gap
        // when the Needed callback asks it for a NACK.
        ZelNackTrackerPacketReceived(&nacks, (ZelUint16)p.sequence);
        EXPECT_TRUE(Receive(p));
    };
    arrive(kIdr);
    arrive({103, 2, 1, false, true, true, false, 1});  // 101 and 102 lost
    arrive({106, 0, 2, false, true, true, false, 1});  // 104 and 105 lost too
    ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&nacks, 1, 2, &packet));
    ASSERT_EQ(ZelRtcpPacketGetCount(&packet), 1u);
    // The first lost number goes in pid, and bit i of blp stands for pid + 1 + i. 0x000D sets bits
    // 0, 2 and 3; bit 1 is clear because 103 arrived.
    EXPECT_EQ(ZelRtcpPacketGetSubpacket(&packet, 0)->nack.pid, 101);
    EXPECT_EQ(ZelRtcpPacketGetSubpacket(&packet, 0)->nack.blp, 0x000Du);  // 102, 104, 105

    // The TL0 packet 102 arrives: the pictures around the TL2 losses are
    // whole, so nothing is needed any more and every NACK is cleared.
    Take();
    arrive({102, 0, 1, false, true, true, false, 1});
    // The arrival is reported first, then the losses after it, then the one before it.
    EXPECT_EQ(Take(), (std::vector<Call>{{102, 3}, {104, 4}, {105, 4}, {101, 4}}));
    // Empties the packet so the count below covers the second append alone.
    ZelRtcpPacketTruncate(&packet, 0);
    ASSERT_TRUE(ZelNackTrackerAppendNackPackets(&nacks, 1, 2, &packet));
    EXPECT_EQ(ZelRtcpPacketGetCount(&packet), 0u);
    EXPECT_EQ(ZelNackTrackerGetNeeded(&nacks), 0u);

    ZelRtcpPacketDestruct(&packet);
    // Destroying the tracker can still call back into nacks, so it goes first. The new tracker is
    // there for TearDown, and the recorder must let go of the local NACK tracker before it leaves
    // scope.
    ZelH264SvcPacketTrackerDestruct(&tracker);
    ZelNackTrackerDestruct(&nacks);
    ASSERT_NE(ZelH264SvcPacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, &recorder, alloc.Get()), nullptr);
    recorder.nacks = nullptr;
}

TEST_F(ZelH264SvcPacketTrackerTest, DestructionWithdrawsOutstandingRequests)
{
    ASSERT_TRUE(Receive(kIdrStart));
    // Closes the picture begun in 100, leaving 101 and 102 requested.
    ASSERT_TRUE(Receive({103, 0, 0, false, false, true, false, 1}));
    Take();
    ZelH264SvcPacketTrackerDestruct(&tracker);
    // Each open request is withdrawn, oldest first, so that a NACK tracker would not keep asking
    // for it.
    EXPECT_EQ(Take(), (std::vector<Call>{{101, 7}, {102, 7}}));
    ASSERT_NE(ZelH264SvcPacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, &recorder, alloc.Get()), nullptr);
    ZelH264SvcPacketTracker other;
    // Half of the 16-bit number space is refused as a window size, as is zero. Since neither call
    // constructs other, it needs no destruction.
    EXPECT_EQ(ZelH264SvcPacketTrackerConstruct(&other, 32768, Needed, NotNeeded, &recorder, alloc.Get()), nullptr);
    EXPECT_EQ(ZelH264SvcPacketTrackerConstruct(&other, 0, Needed, NotNeeded, &recorder, alloc.Get()), nullptr);
}

}  // namespace
