// Codec selections racing each other on one sender while frames are encoded
// and sent, NACKs and FIRs arrive and references are taken and dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ZelClient.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientSender.h"
#include "ZelCoreTestSupport.h"
#include "ZelLog.h"
#include "ZelMediaSample.h"
#include "ZelOs.h"
#include "ZelTestCodecPlugIn.h"

namespace {

TEST(ClientSenderThreadedTest, RacingSelectionsLeaveOneEncoderAndReleaseEveryOther)
{
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelClientInitialize());
    zeltest::TestCodec().Reset();
    {
        zeltest::CountingAllocator alloc;
        ZelTimerManager timers;
        ZelTimerManagerConstruct(&timers, 8, 1, alloc.get());
        ZelString cname, name;
        ZelStringConstructCStr(&cname, "scxp:me@example.com", alloc.get());
        ZelStringConstructCStr(&name, "Me", alloc.get());
        ZelClientMediaSession session;
        ASSERT_NE(ZelClientMediaSessionConstructWithSrtp(&session, &cname, &name, ZEL_FALSE, nullptr, &timers, nullptr,
                                                         alloc.get(), nullptr),
                  nullptr);
        ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &zeltest::g_testEncoderOps, 0);
        ZelSource source;
        ZelSourceConstruct(&source, 0, 0x7070, alloc.get());
        ZelClientSender *sender = ZelClientSenderCreate(&source, &session, nullptr, alloc.get());
        ZelSourceDestruct(&source);
        ASSERT_NE(sender, nullptr);
        sender->enabled = 1;

        const int kSelectors = 50;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kSelectors; i++)
            threads.emplace_back([&, i] {
                ZelMedia format;
                ZelMediaConstruct(&format, 96 + (ZelUint32)(i % 30), "TEST", ZelAllocatorGetDefault());
                format.clockRate = 90000;
                for (int k = 0; k < 4; k++)
                {
                    format.payloadType = 96 + (ZelUint32)((i + k) % 30);
                    EXPECT_TRUE(ZelClientSenderSelectCodec(sender, &format));
                }
                ZelMediaDestruct(&format);
            });
        std::thread traffic([&] {
            ZelMediaFormat f;
            ZelMediaFormatConstruct(&f, 0);
            ZelUint16 seq = 0;
            while (!stop.load())
            {
                ZelMediaSample sample;
                ZelMediaSampleConstruct(&sample, "frame", 5, 1, &f, ZEL_MEDIA_TYPE_VIDEO, ZelAllocatorGetDefault());
                ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender);
                if (encoder != nullptr)
                {
                    ZelCodecInstanceEncoderOps(encoder)->sendFrame(encoder, &sample);
                    ZelClientSenderReleaseEncoder(sender, encoder);
                }
                ZelMediaSampleDestruct(&sample);
                ZelClientSenderProcessNack(sender, seq++);
                ZelClientSenderProcessFir(sender, (ZelUint8)seq);
            }
            ZelMediaFormatDestruct(&f);
        });
        std::thread holders([&] {
            while (!stop.load())
            {
                ZelClientSenderAddReference(sender);
                ZelClientSenderStatistics s;
                ZelClientSenderGetStatistics(sender, &s);
                ZelClientSenderRemoveReference(sender);
            }
        });
        for (int i = 0; i < kSelectors; i++)
            threads[i].join();
        stop = true;
        traffic.join();
        holders.join();

        ASSERT_NE(sender->encoder, nullptr);
        EXPECT_EQ(sender->pendingEncoder, nullptr);
        EXPECT_EQ(sender->selecting, 0);
        EXPECT_EQ(sender->encoder->refCount, 1);
        std::map<std::string, int> counts;
        for (const std::string &e : zeltest::TestCodec().Events())
            counts[e.substr(0, e.find(' '))]++;
        EXPECT_EQ(counts["create"], counts["destroy"] + 1);
        ZelClientSenderRemoveReference(sender);
        counts.clear();
        for (const std::string &e : zeltest::TestCodec().Events())
            counts[e.substr(0, e.find(' '))]++;
        EXPECT_EQ(counts["create"], counts["destroy"]);
        ZelClientMediaSessionDestruct(&session);
        ZelStringDestruct(&name);
        ZelStringDestruct(&cname);
        ZelTimerManagerDestruct(&timers);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }
    ZelClientUninitialize();
    ZelLogUninitialize();
    ZelOsUninitialize();
}

}  // namespace
