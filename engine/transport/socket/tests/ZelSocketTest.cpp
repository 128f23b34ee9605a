// Sockets on loopback: statuses, marking, gather sends, the wake-up pair and
// a peer that closed.
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelSocket.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::ModuleScope;
using zeltransporttest::SendQueued;

ZelSocketAddress Sa(const char *text)
{
    ZelSocketAddress sa;
    EXPECT_TRUE(ZelSocketAddressConstructFromCStr(text, &sa)) << text;
    return sa;
}

// 127.0.0.1 port 0.
const ZelSocketAddress *Loopback()
{
    static ZelSocketAddress address;
    ZelSocketAddressConstructFromCStr("127.0.0.1:0", &address);
    return &address;
}

class ZelSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(module.ok()); }
    ModuleScope module;
};

TEST_F(ZelSocketTest, MapsSystemErrorsToStatuses)
{
    struct Row
    {
        int error;
        ZelTransportStatus status;
        const char *text;
    };
    const Row rows[] = {{0, 0, "OK"},
                        {EAFNOSUPPORT, 2, "Family not supported"},
                        {EADDRINUSE, 5, "Address in use"},
                        {EAGAIN, 7, "Would block"},
                        {EINPROGRESS, 8, "In progress"},
                        {EALREADY, 8, "In progress"},
                        {ECONNREFUSED, 14, "Connection refused"},
                        {EBADF, 16, "Invalid socket"},
                        {EPIPE, 17, "Socket shut down"},
                        {EMSGSIZE, 18, "Message too big"},
                        {ECONNRESET, 19, "Connection reset"},
                        {EPERM, 24, "Permission denied"},
                        {ENFILE, 25, "Too many open sockets"},
                        {ENOPROTOOPT, 27, "Protocol option not supported"},
                        {EINVAL, 28, "Miscellaneous error"}};
    zeltest::CapturingListener log;
    for (const Row &r : rows)
    {
        EXPECT_EQ(ZelSocketErrorCodeToStatus(r.error), r.status) << r.error;
        EXPECT_STREQ(ZelTransportStatusGetName(r.status), r.text);
    }
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_DEBUG, "Unmapped socket error code 22").empty());
    EXPECT_STREQ(ZelTransportStatusGetName(26), "No such socket exists");
    EXPECT_STREQ(ZelTransportStatusGetName(99), "Miscellaneous error");
}

TEST_F(ZelSocketTest, PrecedenceMarksIpv4AndIpv6AndIsRemembered)
{
    ZelSocket v4, v6;
    ASSERT_NE(ZelSocketConstructUdp(&v4, Loopback(), nullptr), nullptr);
    EXPECT_EQ(ZelSocketSetPrecedence(&v4, 46), 0u);
    ZelInt32 tos = 0, dscp = 0;
    EXPECT_EQ(ZelSocketGetTos(&v4, &tos), 0u);
    EXPECT_EQ(tos, 184);
    ASSERT_TRUE(ZelSocketGetPrecedence(&v4, &dscp));
    EXPECT_EQ(dscp, 46);
    ASSERT_NE(ZelSocketConstructUdpAny(&v6, ZEL_IPADDRESSFAMILY_IPV6, nullptr), nullptr);
    EXPECT_FALSE(ZelSocketGetPrecedence(&v6, &dscp));
    EXPECT_EQ(ZelSocketSetPrecedence(&v6, 46), 0u);
    EXPECT_EQ(ZelSocketGetTos(&v6, &tos), 0u);
    EXPECT_EQ(tos, 184);  // the traffic class
    ASSERT_TRUE(ZelSocketGetPrecedence(&v6, &dscp));
    EXPECT_EQ(dscp, 46);
    // The same value again makes no system call: a traffic class changed
    // behind the socket's back stays.
    int other = 0x20;
    ASSERT_EQ(setsockopt(v6.handle, IPPROTO_IPV6, IPV6_TCLASS, &other, sizeof(other)), 0);
    EXPECT_EQ(ZelSocketSetPrecedence(&v6, 46), 0u);
    EXPECT_EQ(ZelSocketGetTos(&v6, &tos), 0u);
    EXPECT_EQ(tos, 0x20);
    EXPECT_EQ(ZelSocketSetPrecedence(&v6, 34), 0u);
    EXPECT_EQ(ZelSocketGetTos(&v6, &tos), 0u);
    EXPECT_EQ(tos, 34 * 4);
    ZelSocketDestruct(&v4);
    ZelSocketDestruct(&v6);
}

TEST_F(ZelSocketTest, WholeTosPrecedenceReachesIpTosUnshifted)
{
    struct Row
    {
        ZelUint8 tos;
    } rows[] = {{0xb8}, {0x2e}, {0x00}, {0xff}, {0x03}};
    for (const Row &r : rows)
    {
        ZelSocket v4;
        ASSERT_NE(ZelSocketConstructUdp(&v4, Loopback(), nullptr), nullptr);
        EXPECT_EQ(ZelSocketSetPrecedence(&v4, ZelSocketPrecedenceFromTos(r.tos)), 0u);
        ZelInt32 tos = -1;
        EXPECT_EQ(ZelSocketGetTos(&v4, &tos), 0u);
        // The kernel keeps the two ECN bits of IP_TOS on a UDP socket.
        EXPECT_EQ(tos, r.tos) << (int)r.tos;
        ZelSocketDestruct(&v4);
    }
}

TEST_F(ZelSocketTest, DatagramsGatherAndRefuseElevenBuffers)
{
    ZelSocket a, b;
    ZelTransportStatus status = 99;
    ASSERT_NE(ZelSocketConstructUdp(&a, Loopback(), &status), nullptr);
    EXPECT_EQ(status, 0u);
    ASSERT_NE(ZelSocketConstructUdp(&b, Loopback(), nullptr), nullptr);
    ZelSocketAddress to;
    ASSERT_EQ(ZelSocketGetLocalAddress(&b, &to), 0u);
    ASSERT_EQ(ZelSocketSetNonBlocking(&b, ZEL_TRUE), 0u);
    char bytes[11] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A'};
    ZelGatherBuffer buffers[11];
    for (int i = 0; i < 11; i++)
        buffers[i] = {bytes + i, 1};
    ZelUint32 sent = 7;
    EXPECT_EQ(ZelSocketSendMsgTo(&a, buffers, 11, &sent, &to), 18u);
    EXPECT_EQ(sent, 0u);
    char in[32];
    ZelUint32 length = 0;
    ZelSocketAddress from;
    EXPECT_EQ(ZelSocketReceiveFrom(&b, in, sizeof(in), &length, &from), 7u);
    ASSERT_EQ(ZelSocketSendMsgTo(&a, buffers, 10, &sent, &to), 0u);
    EXPECT_EQ(sent, 10u);
    ASSERT_EQ(ZelSocketSetNonBlocking(&b, ZEL_FALSE), 0u);
    ASSERT_EQ(ZelSocketReceiveFrom(&b, in, sizeof(in), &length, &from), 0u);
    EXPECT_EQ(std::string(in, length), "0123456789");
    ZelSocketAddress aAddress;
    ASSERT_EQ(ZelSocketGetLocalAddress(&a, &aAddress), 0u);
    EXPECT_TRUE(ZelSocketAddressEqual(&from, &aAddress));
    ZelInt32 type = 0;
    EXPECT_EQ(ZelSocketGetType(&a, &type), 0u);
    EXPECT_EQ(type, ZEL_SOCKET_TYPE_DATAGRAM);
    ZelSocketDestruct(&a);
    ZelSocketDestruct(&b);
}

// Batch receives: nothing waiting is "would block"; a batch takes the
// waiting datagrams in order up to its count and leaves the rest for the
// next call; a count above the limit takes at most 64.
TEST_F(ZelSocketTest, BatchReceiveTakesWaitingDatagramsInOrder)
{
    ZelSocket a, b;
    ASSERT_NE(ZelSocketConstructUdp(&a, Loopback(), nullptr), nullptr);
    ASSERT_NE(ZelSocketConstructUdp(&b, Loopback(), nullptr), nullptr);
    ZelSocketAddress to, aAddress;
    ASSERT_EQ(ZelSocketGetLocalAddress(&b, &to), 0u);
    ASSERT_EQ(ZelSocketGetLocalAddress(&a, &aAddress), 0u);
    static char slots[ZEL_SOCKET_MAX_RECEIVE_BATCH + 6][16];
    ZelSocketDatagram datagrams[ZEL_SOCKET_MAX_RECEIVE_BATCH + 6];
    auto prepare = [&] {
        for (ZelUint32 i = 0; i < ZEL_SOCKET_MAX_RECEIVE_BATCH + 6; i++)
        {
            memset(&datagrams[i], 0, sizeof(datagrams[i]));
            datagrams[i].buffer = slots[i];
            datagrams[i].size = sizeof(slots[i]);
            datagrams[i].status = 99;
        }
    };
    prepare();
    ZelUint32 received = 7;
    EXPECT_EQ(ZelSocketReceiveBatch(&b, datagrams, 4, &received), 7u);
    EXPECT_EQ(received, 0u);

    // Five datagrams of growing length, each in b's queue before the next.
    ZelUint32 sent = 0;
    for (int i = 0; i < 5; i++)
    {
        std::string text = "d" + std::string((size_t)i, (char)('0' + i));
        ASSERT_TRUE(SendQueued(b.handle, [&] {
            return ZelSocketSendTo(&a, text.data(), (ZelUint32)text.size(), &sent, &to) == 0u;
        }));
    }
    struct Take
    {
        ZelUint32 ask;
        std::vector<std::string> expected;
    };
    const Take takes[] = {{3, {"d", "d1", "d22"}}, {8, {"d333", "d4444"}}, {8, {}}};
    for (const Take &take : takes)
    {
        prepare();
        ZelTransportStatus status = ZelSocketReceiveBatch(&b, datagrams, take.ask, &received);
        if (take.expected.empty())
        {
            EXPECT_EQ(status, 7u);
            EXPECT_EQ(received, 0u);
            continue;
        }
        ASSERT_EQ(status, 0u);
        ASSERT_EQ(received, take.expected.size());
        for (ZelUint32 i = 0; i < received; i++)
        {
            EXPECT_EQ(std::string(slots[i], datagrams[i].length), take.expected[i]);
            EXPECT_EQ(datagrams[i].status, 0u);
            EXPECT_TRUE(ZelSocketAddressEqual(&datagrams[i].source, &aAddress));
        }
        EXPECT_EQ(datagrams[received].status, 99u) << "a slot beyond the batch was written";
    }

    for (ZelUint32 i = 0; i < ZEL_SOCKET_MAX_RECEIVE_BATCH + 6; i++)
        ASSERT_TRUE(SendQueued(b.handle, [&] { return ZelSocketSendTo(&a, "x", 1, &sent, &to) == 0u; }));
    ZelUint32 total = 0;
    for (int round = 0; round < 2; round++)
    {
        prepare();
        ZelTransportStatus status = ZelSocketReceiveBatch(&b, datagrams, ZEL_SOCKET_MAX_RECEIVE_BATCH + 6, &received);
        ASSERT_EQ(status, 0u);
        EXPECT_LE(received, ZEL_SOCKET_MAX_RECEIVE_BATCH);
        EXPECT_EQ(datagrams[ZEL_SOCKET_MAX_RECEIVE_BATCH].status, 99u);
        total += received;
    }
    EXPECT_EQ(total, ZEL_SOCKET_MAX_RECEIVE_BATCH + 6);
    ZelSocketDestruct(&a);
    ZelSocketDestruct(&b);
}

TEST_F(ZelSocketTest, StreamConnectAcceptAndAClosedPeerIsAStatus)
{
    ZelSocket listener, client, server;
    ASSERT_NE(ZelSocketConstructTcpListener(&listener, Loopback(), nullptr), nullptr);
    ZelSocketAddress at;
    ASSERT_EQ(ZelSocketGetLocalAddress(&listener, &at), 0u);
    ASSERT_NE(ZelSocketConstructTcp(&client, ZEL_IPADDRESSFAMILY_IPV4, ZEL_TRUE, nullptr, nullptr), nullptr);
    ASSERT_EQ(ZelSocketConnect(&client, &at), 0u);
    ZelSocketAddress remote;
    ZelTransportStatus status = 99;
    ASSERT_NE(ZelSocketConstructAcceptInternal_(&listener, &server, &remote, &status, ZEL_FALSE), nullptr);
    EXPECT_EQ(status, 0u);
    ZelSocketAddress clientAddress;
    ASSERT_EQ(ZelSocketGetLocalAddress(&client, &clientAddress), 0u);
    EXPECT_TRUE(ZelSocketAddressEqual(&remote, &clientAddress));
    ZelSocketAddress peer;
    ASSERT_EQ(ZelSocketGetPeerAddress(&client, &peer), 0u);
    EXPECT_TRUE(ZelSocketAddressEqual(&peer, &at));
    EXPECT_EQ(ZelSocketSetNoDelay(&client, ZEL_TRUE), 0u);
    ZelBool noDelay = ZEL_FALSE, extra = ZEL_FALSE;
    EXPECT_EQ(ZelSocketGetNoDelay(&client, &noDelay), 0u);
    EXPECT_TRUE(noDelay);
    EXPECT_EQ(ZelSocketGetExtraOption(&client, &extra), 0u);
    EXPECT_TRUE(extra);
    ZelTransportStatus pending = 99;
    EXPECT_EQ(ZelSocketGetPendingError(&client, &pending), 0u);
    EXPECT_EQ(pending, 0u);

    // The peer goes away; sending fails with a status and no signal.
    ZelSocketDestruct(&server);
    ZelTransportStatus sendStatus = 0;
    char chunk[4096] = {0};
    for (int i = 0; i < 64 && sendStatus == 0; i++)
    {
        ZelUint32 sent = 0;
        sendStatus = ZelSocketSend(&client, chunk, sizeof(chunk), &sent);
    }
    EXPECT_TRUE(sendStatus == ZEL_TRANSPORT_STATUS_SHUT_DOWN || sendStatus == ZEL_TRANSPORT_STATUS_CONNECTION_RESET)
        << ZelTransportStatusGetName(sendStatus);

    // Nothing listens any more once the listener is gone.
    ZelSocketDestruct(&listener);
    ZelSocket late;
    ASSERT_NE(ZelSocketConstructTcp(&late, ZEL_IPADDRESSFAMILY_IPV4, ZEL_FALSE, nullptr, nullptr), nullptr);
    EXPECT_EQ(ZelSocketConnect(&late, &at), ZEL_TRANSPORT_STATUS_CONNECTION_REFUSED);
    ZelSocketDestruct(&late);
    ZelSocketDestruct(&client);
}

TEST_F(ZelSocketTest, PairCarriesAByteEachWayAtOnce)
{
    ZelSocket first, second;
    ASSERT_EQ(ZelSocketConstructPair(&first, &second), 0u);
    ZelUint32 n = 0;
    char c = 0;
    ASSERT_EQ(ZelSocketSend(&first, "U", 1, &n), 0u);
    ASSERT_EQ(ZelSocketReceive(&second, &c, 1, &n), 0u);
    EXPECT_EQ(c, 'U');
    ASSERT_EQ(ZelSocketSend(&second, "S", 1, &n), 0u);
    ASSERT_EQ(ZelSocketReceive(&first, &c, 1, &n), 0u);
    EXPECT_EQ(c, 'S');
    ZelSocketDestruct(&first);
    ZelSocketDestruct(&second);
}

TEST_F(ZelSocketTest, BindFailuresAreLoggedAndCloseTheSocket)
{
    ZelSocket a, b;
    ZelSocketAddress any = Sa("127.0.0.1:0");
    ASSERT_NE(ZelSocketConstructTcpListener(&a, &any, nullptr), nullptr);
    ZelSocketAddress taken;
    ASSERT_EQ(ZelSocketGetLocalAddress(&a, &taken), 0u);
    zeltest::CapturingListener log;
    ZelTransportStatus status = 0;
    EXPECT_EQ(ZelSocketConstructUdp(&b, &any, &status), &b);
    ZelSocketDestruct(&b);
    EXPECT_EQ(ZelSocketConstructTcp(&b, ZEL_IPADDRESSFAMILY_IPV4, ZEL_FALSE, &taken, &status), nullptr);
    EXPECT_EQ(status, ZEL_TRANSPORT_STATUS_ADDRESS_IN_USE);
    EXPECT_EQ(b.handle, -1);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "Bind error on socket").empty());
    ZelSocketDestruct(&a);
}

}  // namespace
