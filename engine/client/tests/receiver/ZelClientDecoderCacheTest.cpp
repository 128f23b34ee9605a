// The decoder cache with the real H.264 SVC decoder: each of its instances
// runs a worker thread of its own, so a call with many remote video sources
// shows in the process's thread list. Packets go through the session's RTP
// handler as the socket engine hands them over.
#include <dirent.h>

#include <fstream>
#include <string>

#include "ZelClientSessionTestFixture.h"
#include "ZelDataBuffer.h"
#include "ZelH264SvcDecoderPlugIn.h"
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
    void Packet(ZelUint32 ssrc, ZelUint16 sequence)
    {
        ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&session, ZEL_CLIENT_MEDIA_TYPE_VIDEO);
        ASSERT_NE(mc, nullptr);
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, alloc.get());
        header.ssrc = ssrc;
        header.payloadType = 102;
        header.sequenceNumber = sequence;
        header.timestamp = 3000u * sequence;
        const ZelUint8 unit[2] = {0x09, 0xF0};
        ZelDataBuffer data;
        ZelDataBufferConstructWithBytes(&data, unit, sizeof unit, alloc.get());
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

}  // namespace
