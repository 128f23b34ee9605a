// The receive, decode and destroy paths together: packets arrive on the
// caller's thread while the instance's worker decodes, and the instance is
// destroyed with work still queued.
#include <gtest/gtest.h>

#include <thread>

#include "../../../tests/ZelH264BitstreamTestSupport.h"
#include "../SvcPlugInTestSupport.h"

namespace
{
using svctest::Bytes;
using svctest::Packet;

std::vector<Packet> ClipPackets()
{
    zelh264test::TempDir dir;
    Bytes stream = zelh264test::X264Clip(dir, "threaded", "bframes=0:keyint=10", "yuv420p", 12, "176x144");
    return svctest::Packetise(zelh264test::SplitAnnexB(stream), 300, 1, 0);
}

TEST(SvcDecoderThreadedTest, PacketsSentWithoutWaitingAllDecodeInOrder)
{
    std::vector<Packet> packets = ClipPackets();
    ASSERT_GT(packets.size(), 12u);
    svctest::PlugInHarness h("H264");
    ASSERT_NE(nullptr, h.head);
    std::thread receive([&] {
        for (const Packet &p : packets)
            EXPECT_TRUE(h.Send(p));
    });
    // Another thread of the application reads the instance's settings
    // meanwhile.
    std::thread reader([&] {
        for (int i = 0; i < 200; i++)
        {
            ZelSvcDecoderGetInterpolationType(h.decoder());
            ZelH264SvcDecoderPlugInSetMaxPacketAge(1, 70000000);
        }
    });
    receive.join();
    reader.join();
    h.Idle();
    EXPECT_EQ(12u, h.receiver.Frames().size());
}

TEST(SvcDecoderThreadedTest, DestroyWithWorkQueuedWaitsAndLeavesNothing)
{
    std::vector<Packet> packets = ClipPackets();
    for (int round = 0; round < 20; round++)
    {
        svctest::PlugInHarness h("H264-SVC");
        ASSERT_NE(nullptr, h.head);
        for (size_t i = 0; i < packets.size() && i < (size_t)(5 + round * 3); i++)
            EXPECT_TRUE(h.Send(packets[i]));
        // The harness destroys the instance now, with packets still queued,
        // and checks its allocator.
    }
}
}  // namespace
