// The decoder cache and the decoders' life with the real H.264 SVC decoder:
// each of its instances runs a worker thread of its own, so a call with many
// remote video sources shows in the process's thread list, and a worker's
// calls into its receiver may meet the receiver's end. Packets go through
// the session's RTP handler as the socket engine hands them over.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZelClientSessionTestFixture.h"
#include "ZelDataBuffer.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelClientReceiver.h"
#include "ZelThreadPool.h"
#include "ZelMediaConnection.h"
#include "ZelRtp.h"

namespace {

// Threads of this process whose name starts with prefix (Linux keeps the
// first 15 bytes of a thread's name).
int CountThreads(const std::string &prefix)
{
    int count = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (dirent *entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.compare(0, prefix.size(), prefix) == 0)
            count++;
    }
    closedir(tasks);
    return count;
}

class ClientDecoderCacheTest : public zeltest::ClientSessionFixture
{
protected:
    ClientDecoderCacheTest()
    {
        // A video connection that receives H.264 SVC, as a call negotiates it.
        made = made && ZelClientMediaSessionRemoveMediaConnection(&session, ZEL_CLIENT_MEDIA_TYPE_VIDEO);
        made = made && ZelClientMediaSessionRegisterDecoderPlugIn(&session, "H264-SVC",
                                                                  ZelH264SvcDecoderPlugInGetOps(), 0) != nullptr &&
               zeltest::AddTestConnection(&session, &transport, ZEL_CLIENT_MEDIA_TYPE_VIDEO, {{102, "H264-SVC"}}) !=
                   nullptr;
    }

    // One packet of source ssrc: an access unit delimiter is enough for the
    // decoder to take it to its worker.
    void Packet(ZelUint32 ssrc, ZelUint16 sequence) { Packet(ssrc, sequence, {0x09, 0xF0}); }

    void Packet(ZelUint32 ssrc, ZelUint16 sequence, const std::vector<ZelUint8> &unit)
    {
        ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&session, ZEL_CLIENT_MEDIA_TYPE_VIDEO);
        ASSERT_NE(mc, nullptr);
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, alloc.get());
        header.ssrc = ssrc;
        header.payloadType = 102;
        header.sequenceNumber = sequence;
        header.timestamp = 3000u * sequence;
        ZelDataBuffer data;
        ZelDataBufferConstructWithBytes(&data, unit.data(), (ZelUint32)unit.size(), alloc.get());
        ZelClientMediaSessionOnRtpReceived(&mc->rtpSession, &header, &data, ZEL_TRUE, nullptr);
        ZelDataBufferDestruct(&data);
        ZelRtpHeaderDestruct(&header);
    }
};

// 30 remote video sources, each sending: with the capacity the client logic
// gives its participants' sessions, at most that many decoder threads run at
// once, and the evicted sources get a decoder back on their next packet.
TEST_F(ClientDecoderCacheTest, ThirtyVideoSourcesKeepAtMostTheCacheSizeOfDecoders)
{
    ASSERT_TRUE(made);
    ZelClientMediaSessionSetDecoderCacheSize(&session, ZEL_CLIENT_DECODER_CACHE_SIZE);
    const int before = CountThreads("H264 Decoder");
    ASSERT_GE(before, 0);
    const ZelUint32 kSources = 30;
    for (ZelUint32 i = 0; i < kSources; i++)
    {
        ZelSource source;
        ZelSourceConstruct(&source, ZEL_CLIENT_MEDIA_TYPE_VIDEO, 0x5000 + i, alloc.get());
        ASSERT_NE(ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr), nullptr);
        ZelSourceDestruct(&source);
    }
    int most = 0;
    for (ZelUint16 round = 1; round <= 2; round++)
        for (ZelUint32 i = 0; i < kSources; i++)
        {
            Packet(0x5000 + i, round);
            most = std::max(most, CountThreads("H264 Decoder") - before);
        }
    EXPECT_EQ(most, (int)ZEL_CLIENT_DECODER_CACHE_SIZE);
    EXPECT_EQ(session.state->decoderCacheLength, ZEL_CLIENT_DECODER_CACHE_SIZE);
    // Every packet of the second round found its decoder gone and made one.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Decoder cache size of 20 exceeded. Destroying decoder for source."),
              2 * kSources - ZEL_CLIENT_DECODER_CACHE_SIZE);
    ZelClientMediaSessionUnregisterAllRemoteSources(&session);
    EXPECT_EQ(CountThreads("H264 Decoder"), before);
}

// Polls until condition holds or 10 s have passed.
bool Eventually(const std::function<bool()> &condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The session's owner as the decoder notifications see it: it may keep a
// reference to the decoder it is told of beyond the decoder's receiver.
class ClientDecoderLifeTest : public ClientDecoderCacheTest
{
protected:
    static ClientDecoderLifeTest *Self(void *user)
    {
        return static_cast<ClientDecoderLifeTest *>(static_cast<zeltest::ClientSessionFixture *>(user));
    }
    static void Created(ZelClientMediaSession *, ZelUint32, ZelCodecInstanceHead *decoder, void *user,
                        ZelRemoteSource *)
    {
        ZelCodecInstanceAddReference(decoder);
        Self(user)->kept = decoder;
    }
    static void Destroying(ZelClientMediaSession *, ZelUint32, ZelCodecInstanceHead *decoder, void *user,
                           ZelRemoteSource *)
    {
        ClientDecoderLifeTest *self = Self(user);
        if (!self->keepBeyondReceiver && self->kept == decoder)
        {
            self->kept = nullptr;
            ZelCodecInstanceRemoveReference(decoder);
        }
    }
    // Holds the decoder's one worker until Unpark, behind the packets queued
    // before.
    static void Parked(void *argument)
    {
        auto *self = static_cast<ClientDecoderLifeTest *>(argument);
        self->parked = true;
        while (!self->unparked.load())
            std::this_thread::yield();
    }
    void Unpark() { unparked = true; }

    ZelCodecInstanceHead *kept = nullptr;
    bool keepBeyondReceiver = false;
    std::atomic<bool> parked{false};
    std::atomic<bool> unparked{false};
};

// A packet the decoder refuses on its worker, which then asks the receiver
// for an intra frame: an FU-A with both its start and end bits set.
const std::vector<ZelUint8> kRefused = {0x7C, 0xC1, 0x00};
const ZelUint32 kSource = 0x6000;
const char *const kIntraRequest = "Sending Intra request for source 24576";

// The receiver goes (its source unregistered) while its decoder's worker
// still has a packet to handle that makes it call the receiver. A decoder
// the receiver alone holds is released with it: the release waits for the
// worker, whose call reaches the receiver. A decoder its owner keeps beyond
// the receiver goes on working after the receiver has been freed: the call
// it makes then finds the receiver gone.
TEST_F(ClientDecoderLifeTest, AWorkersCallAfterTheReceiversEndFindsItGone)
{
    struct Case
    {
        const char *name;
        bool keepBeyondReceiver;
        size_t intraRequests;  // after the receiver's end began
    };
    const Case cases[] = {
        {"released with the receiver", false, 1},
        {"kept by the session's owner", true, 0},
    };
    ASSERT_TRUE(made);
    ZelClientMediaSessionSetDecoderCreatedCallback(&session, Created);
    ZelClientMediaSessionSetDecoderDestroyingCallback(&session, Destroying);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        keepBeyondReceiver = c.keepBeyondReceiver;
        parked = false;
        unparked = false;
        ZelSource source;
        ZelSourceConstruct(&source, ZEL_CLIENT_MEDIA_TYPE_VIDEO, kSource, alloc.get());
        ASSERT_NE(ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr), nullptr);
        ZelSourceDestruct(&source);
        // The first packet makes the decoder and starts its worker.
        Packet(kSource, 1);
        ASSERT_NE(kept, nullptr);
        ZelSvcDecoder *svc = &reinterpret_cast<ZelH264SvcDecoderPlugIn *>(kept)->decoder;
        ZelSvcDecoderWaitIdle(svc);
        ASSERT_TRUE(ZelThreadPoolExecuteWait(&svc->threadPool, Parked, this));
        ASSERT_TRUE(Eventually([&] { return parked.load(); }));
        Packet(kSource, 2, kRefused);
        const size_t before = Logged(ZEL_LOG_LEVEL_INFO, kIntraRequest);

        std::atomic<bool> unregistered{false};
        std::thread end([&] {
            ZelClientMediaSessionUnregisterRemoteSource(&session, kSource);
            unregistered = true;
        });
        if (c.keepBeyondReceiver)
        {
            // Nothing waits for the worker: the receiver is freed at once.
            ASSERT_TRUE(Eventually([&] { return unregistered.load(); }));
        }
        else
        {
            // The decoder's release waits for the packet left to handle.
            ASSERT_TRUE(Eventually([&] {
                ZelMutexLock(&svc->lock);
                const bool waiting = svc->idleWaiters > 0;
                ZelMutexUnlock(&svc->lock);
                return waiting;
            }));
            EXPECT_FALSE(unregistered.load());
        }
        Unpark();
        end.join();
        if (kept != nullptr)
        {
            ZelSvcDecoderWaitIdle(svc);
            ZelCodecInstanceRemoveReference(kept);
            kept = nullptr;
        }
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, kIntraRequest) - before, c.intraRequests);
    }
}

}  // namespace
