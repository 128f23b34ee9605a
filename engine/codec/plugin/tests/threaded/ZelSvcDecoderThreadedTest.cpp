// The receive, decode and destroy paths together: packets arrive on the
// caller's thread while the instance's worker decodes, and the instance is
// destroyed with work still queued.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <string>
#include <thread>

#include "../../../tests/ZelH264BitstreamTestSupport.h"
#include "../SvcPlugInTestSupport.h"
#include "ZelThread.h"
#include "ZelThreadPool.h"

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
// Two sources whose first decodes must meet inside the decoder proper: each
// waits there until the other has come in, so they pass only when the two
// decode at once. Meanwhile another thread takes the decoding instance's
// lock, which it gets only when the lock is down across the call.
struct DecodeMeeting
{
    ZelSvcDecoder *instances[2] = {nullptr, nullptr};
    std::mutex mutex;
    std::condition_variable arrived;
    int inside = 0;
    bool entered[2] = {false, false};
    bool met[2] = {false, false};
    bool lockFree[2] = {false, false};
    std::string threadName[2];
    std::thread takers[2];
};
DecodeMeeting *g_meeting = nullptr;

ZelUint32 MeetingDecode(ZelH264Decoder *decoder, const ZelUint8 *data, ZelUint32 size, ZelBool t0,
                        ZelUint32 timestamp, ZelUint32 *outLayers)
{
    DecodeMeeting &m = *g_meeting;
    int i = decoder == &m.instances[0]->decoder ? 0 : 1;
    bool first;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        first = !m.entered[i];
        m.entered[i] = true;
    }
    if (first)
    {
        m.threadName[i] = ZelThreadGetName(ZelThreadGetCurrent());
        auto taken = std::make_shared<std::promise<void>>();
        std::future<void> done = taken->get_future();
        ZelSvcDecoder *instance = m.instances[i];
        m.takers[i] = std::thread([instance, taken] {
            ZelSvcDecoderSetRecordCallback(instance, nullptr);  // takes the instance's lock
            taken->set_value();
        });
        bool free = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        std::unique_lock<std::mutex> lock(m.mutex);
        m.lockFree[i] = free;
        m.inside++;
        m.arrived.notify_all();
        m.met[i] = m.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m.inside >= 2; });
    }
    return ZelH264DecoderDecode(decoder, data, size, t0, timestamp, outLayers);
}

TEST(SvcDecoderThreadedTest, TwoSourcesDecodeAtOnceOnTheEnginePoolWithTheLockDown)
{
    std::vector<Packet> packets = ClipPackets();
    struct Case
    {
        bool sharedPool;
        const char *threadPrefix;  // of the threads the decodes run on
    } cases[] = {
        {true, "decoder thread-"},
        {false, "H264 Decoder (source 77)-"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.sharedPool ? "engine pool" : "instance pools");
        // The module starts before the engine's threads exist, as in the
        // engine.
        ASSERT_TRUE(ZelH264SvcPlugInInitialize());
        ZelThreadPool pool;
        ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
        ASSERT_NE(nullptr, ZelThreadPoolConstruct(&pool, "decoder thread", priority, 0, 4, 256, ZelAllocatorGetDefault()));
        DecodeMeeting meeting;
        g_meeting = &meeting;
        {
            svctest::PlugInHarness a("H264");
            svctest::PlugInHarness b("H264");
            ASSERT_NE(nullptr, a.head);
            ASSERT_NE(nullptr, b.head);
            meeting.instances[0] = a.decoder();
            meeting.instances[1] = b.decoder();
            if (c.sharedPool)
            {
                a.receiver.threadPool = &pool;
                b.receiver.threadPool = &pool;
            }
            ZelSvcDecoderSetDecodeFunction(a.decoder(), MeetingDecode);
            ZelSvcDecoderSetDecodeFunction(b.decoder(), MeetingDecode);
            // A picture at a time, as a camera sends them: a burst of every
            // picture at once would leave the earlier ones too old to show.
            for (size_t i = 0; i < packets.size();)
            {
                size_t j = i;
                for (; j < packets.size() && packets[j].timestamp == packets[i].timestamp; j++)
                {
                    EXPECT_TRUE(a.Send(packets[j]));
                    EXPECT_TRUE(b.Send(packets[j]));
                }
                a.Idle();
                b.Idle();
                i = j;
            }
            for (int i = 0; i < 2; i++)
            {
                SCOPED_TRACE(i);
                EXPECT_TRUE(meeting.met[i]);
                EXPECT_TRUE(meeting.lockFree[i]);
                EXPECT_EQ(0u, meeting.threadName[i].rfind(c.threadPrefix, 0)) << meeting.threadName[i];
                if (meeting.takers[i].joinable())
                    meeting.takers[i].join();
            }
            EXPECT_EQ(12u, a.receiver.Frames().size());
            EXPECT_EQ(12u, b.receiver.Frames().size());
            auto fa = a.receiver.Frames(), fb = b.receiver.Frames();
            for (size_t f = 0; f < fa.size() && f < fb.size(); f++)
                EXPECT_EQ(fa[f].i420, fb[f].i420) << f;
        }
        g_meeting = nullptr;
        ZelThreadPoolDestruct(&pool);
        ZelH264SvcPlugInUninitialize();
    }
}
}  // namespace
