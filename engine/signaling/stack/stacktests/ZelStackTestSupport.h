// Helpers of the protocol stack tests: an in-process transport whose sockets
// record what the stack sends and let the test deliver what a peer would,
// a stack fixture on the virtual clock with its timer slot driven by hand,
// and a fixed random byte for the retransmission jitter.
#ifndef ZEL_STACK_TEST_SUPPORT_H
#define ZEL_STACK_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelIpAddress.h"
#include "ZelProtocolStack.h"
#include "ZelRandom.h"
#include "ZelSocketAddress.h"
#include "ZelStackConfig.h"
#include "ZelTime.h"
#include "ZelTimer.h"
#include "ZelTransportAddress.h"

namespace zelstacktest {

constexpr ZelTime kMs = 1000000LL;
constexpr ZelTime kSec = 1000 * kMs;
constexpr ZelTime kStart = 1000 * kSec;

// One send of the stack: the destination and the bytes, at a clock time.
struct Sent
{
    std::string to;
    std::string bytes;
    ZelTime at;
};

struct FakeTransport;

struct FakeConnection
{
    ZelTransportConnection base;
    FakeTransport *owner;
    std::string remote;
    void *userData;
    bool destroyed;
};

struct FakeSocket
{
    ZelTransportSocket base;
    FakeTransport *owner;
    ZelTransportReceiver *receiver;
};

// A transport without a network. Message-oriented, it stands for a datagram
// transport; otherwise for a stream transport whose sends go through the
// stack's framer.
struct FakeTransport
{
    ZelTransport base;
    ZelTransportPlugIn table;
    std::mutex mutex;
    // Held around every callback into the stack and by DestroyConnection,
    // which thus waits for a callback running on another thread, as the
    // real transports do.
    std::recursive_mutex callbackLock;
    std::vector<Sent> sent;
    std::vector<FakeConnection *> connections;
    std::vector<FakeSocket *> sockets;
    ZelInt32 connectState = ZEL_TRANSPORT_CONNECT_CONNECTED;
    bool failSends = false;
    // Runs first in DestroyConnection, on the destroying thread.
    std::function<void(FakeConnection *)> onDestroyConnection;

    explicit FakeTransport(bool messageOriented, const char *name = "FAKE");
    ~FakeTransport();
    FakeTransport(const FakeTransport &) = delete;
    FakeTransport &operator=(const FakeTransport &) = delete;

    ZelTransport *get() { return &base; }
    std::vector<Sent> Sends()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    void ClearSends()
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.clear();
    }
    FakeSocket *socket(size_t i = 0) { return sockets.at(i); }
};

// An address of transport for "a.b.c.d:port".
class Address
{
public:
    Address(ZelTransport *transport, const char *ip, ZelUint16 port)
    {
        ZelIpAddress a;
        ZelIpAddressConstructFromCStr(&a, ip);
        ZelSocketAddress s;
        ZelSocketAddressConstruct(&s, &a, port);
        ZelTransportAddressConstructFromSocketAddress(&address_, transport, &s);
    }
    ~Address() { ZelTransportAddressDestruct(&address_); }
    Address(const Address &) = delete;
    Address &operator=(const Address &) = delete;
    ZelTransportAddress *get() { return &address_; }

private:
    ZelTransportAddress address_;
};

// Strips the 8-byte frame headers of a stream send (one complete frame).
std::string Unframe(const std::string &bytes);
// A frame of the packet stream framer around text.
std::string Frame(const std::string &text, bool last = true);

// A random byte source that hands out one fixed value.
void FixRandomByte(ZelUint8 value);
void ReleaseRandomByte();

// The module, the virtual clock, a hand-driven timer slot and a stack.
class StackFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the stack over transport with a listener at localUri.
    void Build(FakeTransport *transport, const ZelStackConfig &config, const char *localUri,
               const char *ip = "127.0.0.1", ZelUint16 port = 5000);
    void DestroyStack();
    // Fires what is due now.
    void RunTimers() { ZelTimerManagerExecute(&timers_, 0); }
    // Moves the clock to now + by, firing every timer on its way at its time.
    void Advance(ZelTime by);
    ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }
    // A datagram from ip:port into the stack.
    void Deliver(FakeTransport *transport, const std::string &text, const char *ip = "127.0.0.1",
                 ZelUint16 port = 6000);

    FakeTransport udp_{true, "UDP"};
    FakeTransport tcp_{false, "TCP"};
    zeltest::CapturingListener *log_ = nullptr;
    ZelTimerManager timers_;
    ZelProtocolStack stack_;
    bool stackBuilt_ = false;
};

}  // namespace zelstacktest

#endif  // ZEL_STACK_TEST_SUPPORT_H
