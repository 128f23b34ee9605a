// The async sender over a loopback TCP connection, its engine driven on the
// test's thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelAsyncSender.h"
#include "ZelCoreTestSupport.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::ModuleScope;

struct Closed
{
    int calls = 0;
    ZelTransportStatus status = 99;
};

void OnClose(ZelAsyncSender *sender, ZelTransportStatus status)
{
    Closed *closed = static_cast<Closed *>(ZelAsyncSenderGetOwner(sender));
    closed->calls++;
    closed->status = status;
}

class ZelAsyncSenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        ASSERT_NE(ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault()), nullptr);
        ZelSocketAddress any;
        ASSERT_TRUE(ZelSocketAddressConstructFromCStr("127.0.0.1:0", &any));
        ASSERT_NE(ZelSocketConstructTcpListener(&listenSocket, &any, nullptr), nullptr);
        // Small fixed buffers on both ends: a peer that stops reading stalls
        // the stream for good instead of letting the kernel grow its windows.
        ZelSocketSetReceiveBufferSize(&listenSocket, 4096);
        ZelSocketAddress at;
        ASSERT_EQ(ZelSocketGetLocalAddress(&listenSocket, &at), 0u);
        ASSERT_NE(ZelSocketConstructTcp(&client, ZEL_IPADDRESSFAMILY_IPV4, ZEL_FALSE, nullptr, nullptr), nullptr);
        ASSERT_EQ(ZelSocketConnect(&client, &at), 0u);
        ZelSocketAddress remote;
        ASSERT_NE(ZelSocketConstructAcceptInternal_(&listenSocket, &server, &remote, nullptr, ZEL_FALSE), nullptr);
        ASSERT_EQ(ZelSocketSetNonBlocking(&client, ZEL_TRUE), 0u);
        ZelSocketSetSendBufferSize(&client, 4096);
        ZelSocketListenerConstruct(&listener, &client);
        ASSERT_TRUE(ZelSocketEngineAddListener(&engine, &listener));
        ASSERT_NE(ZelAsyncSenderConstruct(&sender, &listener, OnClose, &closed, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        ZelAsyncSenderDestruct(&sender);
        ZelSocketEngineRemoveListener(&engine, &listener);
        ZelSocketEngineDestruct(&engine);
        ZelSocketDestruct(&client);
        ZelSocketDestruct(&server);
        ZelSocketDestruct(&listenSocket);
    }
    void Cycle() { ZelSocketEngineExecute(&engine, 0); }
    // Reads what is there without blocking; the bytes go to *into if given.
    size_t Drain(std::string *into = nullptr)
    {
        ZelSocketSetNonBlocking(&server, ZEL_TRUE);
        size_t total = 0;
        std::vector<char> chunk(1 << 16);
        for (;;)
        {
            ZelUint32 n = 0;
            if (ZelSocketReceive(&server, chunk.data(), (ZelUint32)chunk.size(), &n) != 0 || n == 0)
                return total;
            if (into != nullptr)
                into->append(chunk.data(), n);
            total += n;
        }
    }
    ModuleScope module;
    ZelSocketEngine engine;
    ZelSocket listenSocket, client, server;
    ZelSocketListener listener;
    ZelAsyncSender sender;
    Closed closed;
};

TEST_F(ZelAsyncSenderTest, BuffersTenMebibytesAndNotOneByteMore)
{
    zeltest::CapturingListener log;
    std::string data(ZEL_ASYNC_SENDER_MAX_BUFFER, 'd');
    ASSERT_TRUE(ZelAsyncSenderSend(&sender, data.data(), (ZelUint32)data.size()));
    EXPECT_FALSE(ZelAsyncSenderSend(&sender, "x", 1));
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "Send failed. Send buffer for async sender").empty());
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "requested send capacity 10485761 (10485760 old + 1 new) > max buffer size 10485760.").empty());
}

// Sends made while a full buffer goes out piece by piece arrive after it, in
// order; the limit counts what is still to send, so what went out makes room.
TEST_F(ZelAsyncSenderTest, SendsDuringADrainArriveInOrderAndWhatWentOutMakesRoom)
{
    std::string first(ZEL_ASYNC_SENDER_MAX_BUFFER, '\0');
    for (size_t i = 0; i < first.size(); i++)
        first[i] = (char)(i % 251);
    ASSERT_TRUE(ZelAsyncSenderSend(&sender, first.data(), (ZelUint32)first.size()));
    std::string expected = first, received;
    for (int i = 0; i < 20000 && received.size() < first.size() / 4; i++)
    {
        Drain(&received);
        Cycle();
    }
    ASSERT_GE(received.size(), first.size() / 4);
    // The pending bytes are now at most three quarters of the limit.
    std::string more(first.size() / 4, 'm');
    ASSERT_TRUE(ZelAsyncSenderSend(&sender, more.data(), (ZelUint32)more.size()));
    expected += more;
    for (int i = 0; i < 200000 && received.size() < expected.size(); i++)
    {
        if (i % 50 == 0)
        {
            const std::string piece = "piece " + std::to_string(i) + ";";
            ASSERT_TRUE(ZelAsyncSenderSend(&sender, piece.data(), (ZelUint32)piece.size()));
            expected += piece;
        }
        Drain(&received);
        Cycle();
    }
    Drain(&received);
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST_F(ZelAsyncSenderTest, WarnsOnceWhileCongestedAndOnceWhenCleared)
{
    zeltest::CapturingListener log;
    std::string data(4 << 20, 'c');
    ASSERT_TRUE(ZelAsyncSenderSend(&sender, data.data(), (ZelUint32)data.size()));
    for (int i = 0; i < 20; i++)
        Cycle();
    // The kernel may still move some bytes on after the first stall (a slow
    // run gives it time to settle its windows), which ends that episode and
    // starts another. Each episode warns once and is cleared once; the one in
    // progress is not cleared while the peer does not read.
    size_t warnings = log.Find(ZEL_LOG_LEVEL_WARNING, "congested,").size();
    ASSERT_GE(warnings, 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Socket congestion cleared").size(), warnings - 1);
    size_t received = 0;
    for (int i = 0; i < 10000 && received < data.size(); i++)
    {
        received += Drain();
        Cycle();
    }
    EXPECT_EQ(received, data.size());
    warnings = log.Find(ZEL_LOG_LEVEL_WARNING, "congested,").size();
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Socket congestion cleared").size(), warnings);
    // Graceful close once drained.
    ZelAsyncSenderShutDown(&sender);
    EXPECT_EQ(closed.calls, 1);
    EXPECT_EQ(closed.status, 0u);
    EXPECT_FALSE(ZelAsyncSenderSend(&sender, "x", 1));
}

TEST_F(ZelAsyncSenderTest, ShutdownWaitsForTheBufferAndAClosedPeerEndsTheSender)
{
    ASSERT_TRUE(ZelAsyncSenderSend(&sender, "hello", 5));
    ZelAsyncSenderShutDown(&sender);
    EXPECT_EQ(closed.calls, 0);
    Cycle();
    EXPECT_EQ(closed.calls, 1);
    EXPECT_EQ(closed.status, 0u);
    EXPECT_EQ(Drain(), 5u);
}

TEST_F(ZelAsyncSenderTest, SendingToAPeerThatClosedFailsWithoutASignal)
{
    ZelSocketDestruct(&server);
    std::string data(1 << 20, 'p');
    for (int i = 0; i < 50 && closed.calls == 0; i++)
    {
        ZelAsyncSenderSend(&sender, data.data(), (ZelUint32)data.size());
        Cycle();
    }
    EXPECT_EQ(closed.calls, 1);
    EXPECT_TRUE(closed.status == ZEL_TRANSPORT_STATUS_SHUT_DOWN || closed.status == ZEL_TRANSPORT_STATUS_CONNECTION_RESET)
        << ZelTransportStatusGetName(closed.status);
    EXPECT_FALSE(ZelAsyncSenderSend(&sender, "x", 1));
}

}  // namespace
