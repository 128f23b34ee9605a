// Codec selections racing each other on one sender while frames are encoded
// and sent, NACKs and FIRs arrive and references are taken and dropped; and
// packets of two payload types racing on one receiver, each change replacing
// its decoder, while statistics are read and references come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ZelClient.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelCoreTestSupport.h"
#include "ZelLog.h"
#include "ZelMediaSample.h"
#include "ZelOs.h"
#include "ZelTestCodecPlugIn.h"
#include "ZelTestSessionSupport.h"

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

TEST(ClientReceiverThreadedTest, RacingPayloadTypesReplaceTheDecoderSafely)
{
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelClientInitialize());
    zeltest::TestCodec().Reset();
    {
        zeltest::TestTransport transport;  // outlives the session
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
        ZelClientMediaSessionRegisterDecoderPlugIn(&session, "TEST", &zeltest::g_testDecoderOps, 0);
        ASSERT_NE(zeltest::AddTestConnection(&session, &transport, ZEL_CLIENT_MEDIA_TYPE_VIDEO, zeltest::StandardTestFormats()),
                  nullptr);
        ZelSource source;
        ZelSourceConstruct(&source, 0, 0x3030, alloc.get());
        ZelClientReceiver *receiver = ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr);
        ZelSourceDestruct(&source);
        ASSERT_NE(receiver, nullptr);

        std::atomic<bool> stop{false};
        std::vector<std::thread> feeders;
        for (int t = 0; t < 8; t++)
            feeders.emplace_back([&, t] {
                ZelRtpHeader header;
                ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
                header.ssrc = 0x3030;
                ZelMediaPayload payload;
                ZelMediaPayloadConstruct(&payload, ZelAllocatorGetDefault());
                ZelMediaPayloadDescription d;
                ZelMediaPayloadDescriptionConstructAlloc(&d, ZEL_MEDIA_PAYLOAD_PKT, 4, ZelAllocatorGetDefault());
                memcpy(d.data.data, "data", 4);
                ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &d);
                ZelMediaPayloadDescriptionDestruct(&d);
                for (int i = 0; i < 200; i++)
                {
                    header.payloadType = (ZelUint8)(96 + ((i / 10 + t) % 2));
                    header.sequenceNumber = (ZelUint16)i;
                    header.timestamp = (ZelUint32)i * 3000u;
                    ZelClientReceiver *r = ZelClientMediaSessionFindReceiver(&session, 0x3030);
                    if (r != nullptr)
                    {
                        ZelClientReceiverReceivePacket(r, &header, &payload);
                        ZelClientReceiverRemoveReference(r);
                    }
                }
                ZelMediaPayloadDestruct(&payload);
                ZelRtpHeaderDestruct(&header);
            });
        std::atomic<ZelUint32> lost{0};
        std::thread readers([&] {
            while (!stop.load())
            {
                // A decoder reporting losses while it may be replaced.
                ZelCodecInstanceHead *decoder = ZelClientReceiverGetDecoder(receiver, 0, ZEL_TRUE);
                if (decoder != nullptr)
                {
                    ZelClientDecoderAddLostPackets(decoder, 1);
                    lost++;
                    ZelCodecInstanceRemoveReference(decoder);
                }
                ZelClientReceiverStatistics s;
                ZelClientMediaSessionGetReceiverStatistics(&session, 0x3030, &s);
                ZelClientReceiverGetElapsedTime(receiver, 90000, 90000);
                ZelClientReceiverGetPresentationTime(receiver, 90000);
            }
        });
        for (std::thread &f : feeders)
            f.join();
        stop = true;
        readers.join();
        ZelClientReceiverStatistics s;
        ZelClientMediaSessionGetReceiverStatistics(&session, 0x3030, &s);
        EXPECT_EQ(s.packetsReceived, 8u * 200u);
        EXPECT_EQ(s.lostPackets, lost.load());
        ZelClientMediaSessionUnregisterRemoteSource(&session, 0x3030);
        std::map<std::string, int> counts;
        for (const std::string &e : zeltest::TestCodec().Events())
            counts[e.substr(0, e.find(' '))]++;
        EXPECT_GT(counts["create"], 1);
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
