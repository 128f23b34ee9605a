// The TCP transport on a socket/timer loop: a Python echo peer, many
// connections on high descriptor numbers, lingering closes on virtual time
// and a connection destroyed inside its own callback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::Eventually;
using zeltransporttest::ModuleScope;

// A receiver that keeps what arrives; it may destroy a connection from
// inside ProcessData.
struct Receiver
{
    ZelTransportReceiver base;
    ZelTransportSocket *socket = nullptr;
    std::mutex mutex;
    std::string data;
    std::atomic<int> accepted{0}, completed{0}, closed{0}, chunks{0};
    std::atomic<bool> destroyInProcessData{false};
    std::vector<ZelTransportConnection *> connections;
    static Receiver *Of(ZelTransportReceiver *r) { return reinterpret_cast<Receiver *>(r); }
};

void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
{
    Receiver *self = Receiver::Of(r);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->connections.push_back(c);
    self->accepted++;
    return self;
}
void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool success)
{
    if (success)
        Receiver::Of(r)->completed++;
}
void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *, void *)
{
    Receiver::Of(r)->closed++;
}
void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *data, ZelUint32 length,
                 ZelUint32, ZelUint32)
{
    Receiver *self = Receiver::Of(r);
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->data.append((const char *)data, length);
    }
    self->chunks++;
    if (self->destroyInProcessData.exchange(false))
        ZelTransportSocketDestroyConnection(self->socket, c);
}

const ZelTransportReceiverPlugIn *ReceiverTable()
{
    static ZelTransportReceiverPlugIn table;
    ZelTransportReceiverPlugInConstruct(&table, NewConnection, ConnectComplete, ConnectionClosed, ProcessData, nullptr);
    return &table;
}

class ZelTcpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        receiver.base.plugIn = ReceiverTable();
    }
    void Start()
    {
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        transport = ZelTcpTransportGetTransport(&tcp);
        started = true;
    }
    void TearDown() override
    {
        if (!started)
            return;
        // The loop's thread stops first, so no callback runs into the
        // transport as it goes; then the transport, whose lingering
        // connections leave the engine the loop still holds; then the loop.
        ZelSocketTimerLoopStop(&loop);
        ZelTcpTransportDestruct(&tcp);
        ZelSocketTimerLoopDestruct(&loop);
    }
    // A socket of the transport on text ("" for an active-only one).
    ZelTransportSocket *MakeSocket(const char *text)
    {
        ZelTransportAddress local;
        EXPECT_NE(ZelTransportAddressConstructFromString(&local, transport, text, (ZelUint32)strlen(text)), nullptr);
        ZelTransportSocket *s = ZelTransportCreateSocket(transport, &local);
        ZelTransportAddressDestruct(&local);
        return s;
    }
    ZelSocketAddress LocalOf(ZelTransportSocket *s)
    {
        ZelTransportAddress a;
        EXPECT_TRUE(ZelTransportSocketGetLocalAddress(s, &a));
        ZelSocketAddress sa = a.socketAddress;
        ZelTransportAddressDestruct(&a);
        return sa;
    }
    ModuleScope module;
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    ZelTransport *transport = nullptr;
    Receiver receiver;
    bool started = false;
};

TEST_F(ZelTcpTransportTest, SixteenMebibytesComeBackFromAnEchoPeer)
{
    Start();
    FILE *peer = popen("/usr/bin/python3 -u -c \""
                       "import socket\n"
                       "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1); print(s.getsockname()[1], flush=True)\n"
                       "c,_=s.accept()\n"
                       "while True:\n"
                       "  d=c.recv(65536)\n"
                       "  if not d: break\n"
                       "  c.sendall(d)\n"
                       "c.close()\n\"",
                       "r");
    ASSERT_NE(peer, nullptr);
    int port = 0;
    ASSERT_EQ(fscanf(peer, "%d", &port), 1);
    ZelTransportSocket *active = MakeSocket("");
    ASSERT_NE(active, nullptr);
    receiver.socket = active;
    ASSERT_TRUE(ZelTransportSocketStart(active, &receiver.base));
    std::string remoteText = "127.0.0.1:" + std::to_string(port);
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromString(&remote, transport, remoteText.c_str(),
                                                     (ZelUint32)remoteText.size()),
              nullptr);
    ZelInt32 state = -1;
    ZelTransportConnection *c = ZelTransportSocketCreateConnection(active, &remote, &receiver, &state);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(state == ZEL_TRANSPORT_CONNECT_PENDING || state == ZEL_TRANSPORT_CONNECT_CONNECTED);
    ASSERT_TRUE(Eventually([&] { return receiver.completed.load() == 1; }));
    EXPECT_EQ(ZelTransportConnectionGetConnectState(c), ZEL_TRANSPORT_CONNECT_CONNECTED);

    std::string sent;
    sent.reserve(16 << 20);
    for (int i = 0; i < 16 << 20; i++)
        sent.push_back((char)(i * 7 + (i >> 11)));
    const ZelUint32 kChunk = 1 << 20;
    for (size_t at = 0; at < sent.size(); at += kChunk)
        ASSERT_TRUE(Eventually([&] { return ZelTransportConnectionSend(c, sent.data() + at, kChunk); }));
    ASSERT_TRUE(Eventually(
        [&] {
            std::lock_guard<std::mutex> lock(receiver.mutex);
            return receiver.data.size() >= sent.size();
        },
        std::chrono::seconds(60)));
    {
        std::lock_guard<std::mutex> lock(receiver.mutex);
        EXPECT_TRUE(receiver.data == sent);
    }
    char text[64];
    ZelTransportConnectionGetRemoteAddressAsStr(c, text, sizeof(text));
    EXPECT_EQ(remoteText, text);
    ZelTransportSocketDestroyConnection(active, c);
    pclose(peer);
    ZelTransportSocketStop(active);
    ZelTransportDestroySocket(transport, active);
}

TEST_F(ZelTcpTransportTest, OneEngineServesTwoThousandConnectionsOnHighDescriptors)
{
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // 2000 connections need about 6000 descriptors; the tests run as root,
    // which may raise the hard limit too.
    struct rlimit raised = {6000, limit.rlim_max < 6000 ? 6000 : limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0)
        << "could not raise the descriptor limit to 6000 (hard limit " << limit.rlim_max << ")";
    // Push the descriptors of the connections above 1024.
    std::vector<int> fillers;
    for (int i = 0; i < 1100; i++)
        fillers.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    Start();
    ZelTransportSocket *listener = MakeSocket("127.0.0.1:0");
    ASSERT_NE(listener, nullptr);
    receiver.socket = listener;
    ASSERT_TRUE(ZelTransportSocketStart(listener, &receiver.base));
    ZelSocketAddress at = LocalOf(listener);
    const int kCount = 2000;
    std::vector<ZelSocket> clients(kCount);
    for (int i = 0; i < kCount; i++)
    {
        ASSERT_NE(ZelSocketConstructTcp(&clients[i], ZEL_IPADDRESSFAMILY_IPV4, ZEL_FALSE, nullptr, nullptr), nullptr);
        ASSERT_EQ(ZelSocketConnect(&clients[i], &at), 0u);
        ASSERT_GT(clients[i].handle, 1024);
        // Keep within the listen backlog, so no handshake waits for a retry.
        if (i % 32 == 31)
        {
            ASSERT_TRUE(Eventually([&] { return receiver.accepted.load() == i + 1; }));
        }
    }
    ASSERT_TRUE(Eventually([&] { return receiver.accepted.load() == kCount; }, std::chrono::seconds(60)));
    for (int i = 0; i < kCount; i++)
    {
        ZelUint32 n;
        ASSERT_EQ(ZelSocketSend(&clients[i], "x", 1, &n), 0u);
    }
    ASSERT_TRUE(Eventually([&] { return receiver.chunks.load() == kCount; }, std::chrono::seconds(60)));
    for (ZelSocket &client : clients)
        ZelSocketDestruct(&client);
    ASSERT_TRUE(Eventually([&] { return receiver.closed.load() == kCount; }, std::chrono::seconds(60)));
    for (ZelTransportConnection *c : receiver.connections)
        ZelTransportSocketDestroyConnection(listener, c);
    EXPECT_EQ(__atomic_load_n(&tcp.entries[0].connections, __ATOMIC_RELAXED), 0u);
    ZelTransportSocketStop(listener);
    ZelTransportDestroySocket(transport, listener);
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A connection its owner destroyed while the peer keeps it open lingers; the
// first connection made more than 10 s later (virtual time) closes it.
TEST_F(ZelTcpTransportTest, LingeringConnectionIsClosedByTheNextConnectionAfterTenSeconds)
{
    ZelTimeVirtualClockInstall(100 * ZEL_TIME_NS_PER_SEC);
    Start();
    zeltest::CapturingListener log;
    ZelTransportSocket *listener = MakeSocket("127.0.0.1:0");
    ASSERT_NE(listener, nullptr);
    receiver.socket = listener;
    ASSERT_TRUE(ZelTransportSocketStart(listener, &receiver.base));
    ZelSocketAddress at = LocalOf(listener);
    ZelSocket peer;
    ASSERT_NE(ZelSocketConstructTcp(&peer, ZEL_IPADDRESSFAMILY_IPV4, ZEL_FALSE, nullptr, nullptr), nullptr);
    ASSERT_EQ(ZelSocketConnect(&peer, &at), 0u);
    ASSERT_TRUE(Eventually([&] { return receiver.accepted.load() == 1; }));
    ZelTransportSocketDestroyConnection(listener, receiver.connections[0]);
    EXPECT_EQ(__atomic_load_n(&tcp.entries[0].connections, __ATOMIC_RELAXED), 1u);  // lingering: the peer has not closed

    ZelTimeVirtualClockAdvance(11 * ZEL_TIME_NS_PER_SEC);
    ZelSocket second;
    ASSERT_NE(ZelSocketConstructTcp(&second, ZEL_IPADDRESSFAMILY_IPV4, ZEL_FALSE, nullptr, nullptr), nullptr);
    ASSERT_EQ(ZelSocketConnect(&second, &at), 0u);
    ASSERT_TRUE(Eventually([&] { return receiver.accepted.load() == 2; }));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "failed. Remote end left open. Closing connection").size(), 1u);
    EXPECT_EQ(__atomic_load_n(&tcp.entries[0].connections, __ATOMIC_RELAXED), 1u);
    ZelTransportSocketDestroyConnection(listener, receiver.connections[1]);
    ZelSocketDestruct(&second);
    ZelSocketDestruct(&peer);
    ZelTransportSocketStop(listener);
    ZelTransportDestroySocket(transport, listener);
    ZelSocketTimerLoopStop(&loop);  // no callbacks while the transport goes
    ZelTcpTransportDestruct(&tcp);  // its lingering connection leaves the loop's engine
    ZelSocketTimerLoopDestruct(&loop);
    started = false;
    ZelTimeVirtualClockUninstall();
}

TEST_F(ZelTcpTransportTest, ConnectionDestroyedInsideItsOwnCallbackIsFreedAfterwards)
{
    Start();
    ZelTransportSocket *listener = MakeSocket("127.0.0.1:0");
    ASSERT_NE(listener, nullptr);
    receiver.socket = listener;
    receiver.destroyInProcessData = true;
    ASSERT_TRUE(ZelTransportSocketStart(listener, &receiver.base));
    ZelSocketAddress at = LocalOf(listener);
    ZelSocket peer;
    ASSERT_NE(ZelSocketConstructTcp(&peer, ZEL_IPADDRESSFAMILY_IPV4, ZEL_FALSE, nullptr, nullptr), nullptr);
    ASSERT_EQ(ZelSocketConnect(&peer, &at), 0u);
    ZelUint32 n;
    ASSERT_EQ(ZelSocketSend(&peer, "bye", 3, &n), 0u);
    ZelSocketShutdown(&peer, ZEL_SOCKET_SHUTDOWN_SEND);
    ASSERT_TRUE(Eventually([&] { return receiver.chunks.load() == 1; }));
    ASSERT_TRUE(Eventually([&] { return __atomic_load_n(&tcp.entries[0].connections, __ATOMIC_RELAXED) == 0; }));
    EXPECT_EQ(receiver.closed.load(), 0);  // no callback after the destroy
    ZelSocketDestruct(&peer);
    ZelTransportSocketStop(listener);
    ZelTransportDestroySocket(transport, listener);
}

TEST_F(ZelTcpTransportTest, ActiveOnlySocketsReportActAndPortRangesAreTried)
{
    Start();
    ZelTransportSocket *active = MakeSocket("");
    ASSERT_NE(active, nullptr);
    ZelTransportAddress local;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(active, &local));
    ZelUint32 mode = 0;
    EXPECT_TRUE(ZelTransportAddressGetConnectionMode(&local, &mode));
    EXPECT_STREQ(ZelTransportConnectionModeGetName(mode), "act");
    EXPECT_EQ(ZelTransportAddressGetSocketAddress(&local), nullptr);
    ZelTransportAddressDestruct(&local);
    EXPECT_TRUE(ZelTransportSocketStart(active, &receiver.base));
    ZelTransportAddress noAddress;
    ZelTransportAddressConstructDefault(&noAddress, transport);
    ZelInt32 state = -1;
    EXPECT_EQ(ZelTransportSocketCreateConnection(active, &noAddress, nullptr, &state), nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_CONNECT_FAILED);
    ZelTransportAddressDestruct(&noAddress);
    ZelTransportDestroySocket(transport, active);

    // A range of two ports, both taken: the socket cannot be made.
    // Two adjacent ports, both taken (a few tries to find a free pair).
    ZelSocket blockers[2];
    ZelSocketAddress any, first, second;
    ZelSocketAddressConstructFromCStr("127.0.0.1:0", &any);
    bool blocked = false;
    for (int attempt = 0; attempt < 20 && !blocked; attempt++)
    {
        ASSERT_NE(ZelSocketConstructTcpListener(&blockers[0], &any, nullptr), nullptr);
        ZelSocketGetLocalAddress(&blockers[0], &first);
        second = first;
        second.port = first.port + 1;
        blocked = first.port < 65535 && ZelSocketConstructTcpListener(&blockers[1], &second, nullptr) != nullptr;
        if (!blocked)
            ZelSocketDestruct(&blockers[0]);
    }
    ASSERT_TRUE(blocked);
    ZelTransportAddress ranged;
    ZelTransportAddressConstructFromSocketAddress(&ranged, transport, &any);
    ZelTransportAddressSetMinPort(&ranged, first.port);
    ZelTransportAddressSetMaxPort(&ranged, second.port);
    EXPECT_EQ(ZelTransportCreateSocket(transport, &ranged), nullptr);
    ZelSocketDestruct(&blockers[1]);
    ZelTransportSocket *inRange = ZelTransportCreateSocket(transport, &ranged);
    ASSERT_NE(inRange, nullptr);
    EXPECT_EQ(LocalOf(inRange).port, second.port);
    ZelTransportDestroySocket(transport, inRange);
    ZelTransportAddressDestruct(&ranged);
    ZelSocketDestruct(&blockers[0]);
}

TEST_F(ZelTcpTransportTest, PicksTheLeastLoadedEngineAndTheFirstOnATie)
{
    ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
    ZelSocketEngine engines[3];
    ZelSocketEngine *pointers[3];
    for (int i = 0; i < 3; i++)
    {
        ASSERT_NE(ZelSocketEngineConstruct(&engines[i], ZelAllocatorGetDefault()), nullptr);
        pointers[i] = &engines[i];
    }
    ZelTcpTransport multi;
    ASSERT_NE(ZelTcpTransportConstructMulti(&multi, pointers, 3, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelTcpTransportPickEngine(&multi), 0u);
    multi.entries[0].bytes = 10;
    EXPECT_EQ(ZelTcpTransportPickEngine(&multi), 1u);
    multi.entries[1].connections = 1;
    EXPECT_EQ(ZelTcpTransportPickEngine(&multi), 2u);
    multi.entries[2].connections = 1;
    multi.entries[2].sockets = 1;
    EXPECT_EQ(ZelTcpTransportPickEngine(&multi), 1u);
    // The load halves once per whole 5 s, and is gone after 32 halvings.
    multi.entries[0].bytes = 1000;
    multi.entries[0].packets = 8;
    ZelTimeVirtualClockAdvance(9 * ZEL_TIME_NS_PER_SEC);
    ZelTcpTransportPickEngine(&multi);
    EXPECT_EQ(multi.entries[0].bytes, 500u);
    EXPECT_EQ(multi.entries[0].packets, 4u);
    ZelTimeVirtualClockAdvance(1 * ZEL_TIME_NS_PER_SEC);
    ZelTcpTransportPickEngine(&multi);
    EXPECT_EQ(multi.entries[0].bytes, 250u);
    ZelTimeVirtualClockAdvance(160 * ZEL_TIME_NS_PER_SEC);
    EXPECT_EQ(ZelTcpTransportPickEngine(&multi), 0u);
    EXPECT_EQ(multi.entries[0].bytes, 0u);
    ZelTcpTransportDestruct(&multi);
    for (auto &engine : engines)
        ZelSocketEngineDestruct(&engine);
    ZelTcpTransport none;
    EXPECT_EQ(ZelTcpTransportConstructMulti(&none, pointers, 0, ZelAllocatorGetDefault()), nullptr);
    ZelTimeVirtualClockUninstall();
}

}  // namespace
