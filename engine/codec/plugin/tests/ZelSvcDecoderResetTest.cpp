// A reset instance behaves as a new one: after a first stream left it with
// lost packets asked for, a half-decoded picture, layer bookkeeping and a
// receive cache full of bytes, a second stream gives exactly what a new
// instance makes of it (frames, layer information, NACKs and their
// withdrawals, intra requests, skipped frames, byte counts). Its threads,
// the layered decoder's among them, are kept, not started again.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "SvcPlugInTestSupport.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelThreadIdsTestSupport.h"
#include "ZelTime.h"

namespace
{
using svctest::Frame;
using svctest::Packet;
using svctest::PlugInHarness;

struct Outcome
{
    std::vector<Frame> frames;
    std::vector<ZelUint16> nacks;
    std::vector<ZelUint16> cleared;
    int intraRequests = 0;
    int skipped = 0;
    long bytes[3] = {0, 0, 0};
};

// What the receiver saw after `frames`, `nacks` and `cleared` entries.
Outcome Since(PlugInHarness &h, size_t frames, size_t nacks, size_t cleared, int intra, int skipped,
              const long (&bytes)[3])
{
    Outcome o;
    std::vector<Frame> all = h.receiver.Frames();
    o.frames.assign(all.begin() + (long)frames, all.end());
    o.nacks.assign(h.receiver.nacks.begin() + (long)nacks, h.receiver.nacks.end());
    o.cleared.assign(h.receiver.cleared.begin() + (long)cleared, h.receiver.cleared.end());
    o.intraRequests = h.receiver.intraRequests.load() - intra;
    o.skipped = h.receiver.skipped.load() - skipped;
    for (int l = 0; l < 3; l++)
        o.bytes[l] = h.receiver.bytes[l].load() - bytes[l];
    return o;
}

void ExpectSame(const Outcome &fresh, const Outcome &reset)
{
    ASSERT_EQ(fresh.frames.size(), reset.frames.size());
    for (size_t i = 0; i < fresh.frames.size(); i++)
    {
        const Frame &a = fresh.frames[i], &b = reset.frames[i];
        EXPECT_TRUE(a.i420 == b.i420) << "frame " << i;
        EXPECT_EQ(a.width, b.width) << "frame " << i;
        EXPECT_EQ(a.height, b.height) << "frame " << i;
        EXPECT_EQ(a.interpolated, b.interpolated) << "frame " << i;
        EXPECT_EQ(a.hasLayerInfo, b.hasLayerInfo) << "frame " << i;
        EXPECT_EQ(a.layerInfo.layersRendered, b.layerInfo.layersRendered) << "frame " << i;
        EXPECT_EQ(a.layerInfo.temporalLevel, b.layerInfo.temporalLevel) << "frame " << i;
        EXPECT_EQ(a.layerInfo.imageConcealed, b.layerInfo.imageConcealed) << "frame " << i;
        EXPECT_EQ(a.layerInfo.layerCount, b.layerInfo.layerCount) << "frame " << i;
        for (ZelUint32 l = 0; l < a.layerInfo.layerCount && l < ZEL_SVC_FRAME_LAYER_ENTRIES; l++)
        {
            EXPECT_EQ(a.layerInfo.layers[l].width, b.layerInfo.layers[l].width) << "frame " << i << " layer " << l;
            EXPECT_EQ(a.layerInfo.layers[l].height, b.layerInfo.layers[l].height) << "frame " << i << " layer " << l;
            EXPECT_EQ(a.layerInfo.layers[l].frameRate, b.layerInfo.layers[l].frameRate)
                << "frame " << i << " layer " << l;
            EXPECT_EQ(a.layerInfo.layers[l].concealed, b.layerInfo.layers[l].concealed)
                << "frame " << i << " layer " << l;
        }
    }
    EXPECT_EQ(fresh.nacks, reset.nacks);
    EXPECT_EQ(fresh.cleared, reset.cleared);
    EXPECT_EQ(fresh.intraRequests, reset.intraRequests);
    EXPECT_EQ(fresh.skipped, reset.skipped);
    for (int l = 0; l < 3; l++)
        EXPECT_EQ(fresh.bytes[l], reset.bytes[l]) << "layer " << l;
}

struct Case
{
    const char *name;   // the payload name
    bool svc;           // PACSI STAP-As the tracker follows, or plain RFC 6184 packets
    int firstPercent;  // of the first stream's packets, sent before the reset
    size_t lostBack;   // one of them, this far from the last, left out
};

TEST(SvcDecoderResetTest, ResetThenFeedGivesWhatAFreshInstanceGives)
{
    const svctest::Clip &clip = svctest::X264Clip352();
    const Case cases[] = {
        {"H264-SVC", true, 30, 4},
        {"H264-SVC", true, 70, 12},
        {"H264", false, 30, 3},
        {"H264", false, 70, 7},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " first " + std::to_string(c.firstPercent) + "% lost " +
                     std::to_string(c.lostBack));
        // The first stream ends mid-picture (its last packet is a fragment
        // or a STAP-A before the picture's end) and with a loss asked for;
        // the second starts elsewhere in sequence and time.
        std::vector<Packet> first =
            c.svc ? svctest::PacketiseSvc(clip.units, 500, 100, 7000) : svctest::Packetise(clip.units, 500, 100, 7000);
        std::vector<Packet> second = c.svc ? svctest::PacketiseSvc(clip.units, 700, 40000, 900000)
                                           : svctest::Packetise(clip.units, 700, 40000, 900000);
        first.resize(first.size() * (size_t)c.firstPercent / 100);
        ASSERT_GT(first.size(), c.lostBack);
        first.erase(first.end() - 1 - (long)c.lostBack);
        second.erase(second.begin() + (long)second.size() / 2);

        ZelTime secondStart = 0;
        Outcome reset;
        {
            PlugInHarness h(c.name);
            ASSERT_NE(nullptr, h.head);
            h.SendAll(first);
            ASSERT_FALSE(h.receiver.Frames().empty());
            if (c.svc)
            {
                ASSERT_FALSE(h.receiver.nacks.empty());
            }
            const std::set<std::string> threads = zeltest::ThreadIds();
            ASSERT_TRUE(ZelH264SvcDecoderPlugInReset((ZelH264SvcDecoderPlugIn *)h.head));
            EXPECT_EQ(threads, zeltest::ThreadIds());
            // A reset withdraws what was asked for, as destruction does.
            EXPECT_EQ(h.receiver.nacks.size(), h.receiver.cleared.size());
            secondStart = ZelTimeGetCurrentMonotonicTime();
            size_t frames = h.receiver.Frames().size(), nacks = h.receiver.nacks.size(),
                   cleared = h.receiver.cleared.size();
            int intra = h.receiver.intraRequests.load(), skipped = h.receiver.skipped.load();
            long bytes[3] = {h.receiver.bytes[0].load(), h.receiver.bytes[1].load(), h.receiver.bytes[2].load()};
            h.SendAll(second);
            reset = Since(h, frames, nacks, cleared, intra, skipped, bytes);
        }
        Outcome fresh;
        {
            PlugInHarness h(c.name);
            ASSERT_NE(nullptr, h.head);
            ZelTimeVirtualClockAdvance(secondStart - ZelTimeGetCurrentMonotonicTime());
            long bytes[3] = {0, 0, 0};
            h.SendAll(second);
            fresh = Since(h, 0, 0, 0, 0, 0, bytes);
        }
        ASSERT_FALSE(fresh.frames.empty());
        ExpectSame(fresh, reset);
    }
}

}  // namespace
