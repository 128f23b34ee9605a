// The client membership against the server member over two real SCXP stacks
// on loopback UDP or TCP: the membership protocol travels tunnelled as "CMCP" data
// inside the session, and the focus sets its listeners through the SCXP
// stack's own operations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelCmcpFocusApp.h"
#include "ZelCmcpMembership.h"
#include "ZelCmcpRecordingListener.h"
#include "ZelScxpSession.h"
#include "ZelScxpSignalingStack.h"
#include "ZelSocketTimerLoop.h"
#include "ZelStackTestSupport.h"
#include "ZelTcpTransport.h"
#include "ZelUdpTransport.h"
#include "ZelTransportManager.h"

using namespace zelcmcptest;
using namespace zelstacktest;

namespace {

// A loopback port nobody listens on at the moment of the call.
int FreePort(int type)
{
    int probe = socket(AF_INET, type, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(probe, (sockaddr *)&sin, sizeof sin);
    getsockname(probe, (sockaddr *)&sin, &len);
    close(probe);
    return ntohs(sin.sin_port);
}

// Yields until done() holds; false after 20 s of real time.
bool WaitUntil(const std::function<bool()> &done, int seconds = 20)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct Sessions
{
    ZelScxpSessionListener base;
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<ZelScxpSessionHandle> incoming;  // with a reference each
    void Add(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    bool Heard(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &x : events)
            if (x == e)
                return true;
        return false;
    }
};

Sessions *Of(ZelScxpSessionListener *l)
{
    return (Sessions *)l;
}

const ZelScxpSessionListenerOps kSessionOps = {
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle s, ZelBool, const ZelVector_ZelString *) -> ZelInt32 {
        ZelScxpSessionAddReference(s);
        {
            std::lock_guard<std::mutex> lock(Of(l)->mutex);
            Of(l)->incoming.push_back(s);
        }
        Of(l)->Add("Initiated");
        return 0;
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle) { Of(l)->Add("SessionEstablished"); },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelScxpTerminationReason) { Of(l)->Add("SessionTerminated"); },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle) { Of(l)->Add("TerminateCompleted"); },
    [](ZelScxpSessionListener *, ZelScxpSessionHandle, ZelBool) {},
    [](ZelScxpSessionListener *, ZelScxpSessionHandle, ZelBool) {},
    [](ZelScxpSessionListener *, ZelScxpSessionHandle, ZelUint32, const ZelShowParameters *) {},
    [](ZelScxpSessionListener *, ZelScxpSessionHandle, ZelUint32) {},
    [](ZelScxpSessionListener *, ZelScxpSessionHandle, const char *, const char *, ZelUint32) {},
};

bool HasLine(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

class CmcpOverScxpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelScxpSignalingStackInitialize());
        ASSERT_TRUE(ZelCmcpInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop_, "Cmcp Socket/Timer loop", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp_, ZelSocketTimerLoopGetSocketEngine(&loop_), ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp_, ZelSocketTimerLoopGetSocketEngine(&loop_), ZelAllocatorGetDefault()),
                  nullptr);
        transportsBuilt_ = true;
    }
    // The two stacks over UDP or TCP.
    void Start(bool tcp)
    {
        transport_ = tcp ? ZelTcpTransportGetTransport(&tcp_) : ZelUdpTransportGetTransport(&udp_);
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), transport_));
        const std::string name = tcp ? "TCP" : "UDP";
        port_ = FreePort(tcp ? SOCK_STREAM : SOCK_DGRAM);
        routerUri_ = "scxp:router@127.0.0.1:" + std::to_string(port_) + ";transport=" + name;
        Build(&server_, routerUri_.c_str(), (ZelUint16)port_);
        Build(&client_, ("scxp:client@127.0.0.1;transport=" + name).c_str(), 0);
        clientEvents_.base.ops = &kSessionOps;
        serverEvents_.base.ops = &kSessionOps;
        ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(&server_);
        (*api)->SetSessionListener(api, &serverEvents_.base, nullptr);
    }
    void Build(ZelScxpSignalingStack *stack, const char *uri, ZelUint16 port)
    {
        ASSERT_NE(ZelScxpSignalingStackConstruct(stack, ZelSocketTimerLoopGetTimerManager(&loop_),
                                                 ZelAllocatorGetDefault()),
                  nullptr);
        built_++;
        // Responses kept for duplicates would hold each remote entity 30 s
        // of real time past the test; on loopback a retransmission comes
        // well within 5 s, and the retained response still answers it.
        stack->unreliableConfig.responseRetention = 5 * kSec;
        ZelUri u;
        ZelUriConstructCStr(&u, uri, ZelAllocatorGetDefault());
        Address local(transport_, "127.0.0.1", port);
        ASSERT_TRUE(ZelScxpSignalingStackAddListener(stack, &u, local.get()));
        ZelUriDestruct(&u);
        ASSERT_TRUE(ZelScxpSignalingStackStart(stack));
    }
    void TearDown() override
    {
        std::vector<ZelScxpSessionHandle> sessions = sessions_;
        {
            std::lock_guard<std::mutex> lock(serverEvents_.mutex);
            sessions.insert(sessions.end(), serverEvents_.incoming.begin(), serverEvents_.incoming.end());
        }
        for (ZelScxpSessionHandle s : sessions)
        {
            (*s)->Stop(s);
            ZelScxpSessionRelease(s);
        }
        focus_.ReleaseAll();
        ZelScxpSignalingStack *stacks[] = {&client_, &server_};
        // Stopping releases the membership stacks' entities, whose tunnels
        // hold the sessions and through them the SCXP entities.
        for (int i = built_ - 1; i >= 0; i--)
            ZelScxpSignalingStackStop(stacks[i]);
        for (int i = built_ - 1; i >= 0; i--)
        {
            EXPECT_TRUE(WaitUntil([&] {
                ZelMutexLock(&stacks[i]->protocolStack.lock);
                ZelUint32 left = ZelUnordered_ZelString__ZelVoidPtrSize(&stacks[i]->protocolStack.remotes);
                ZelMutexUnlock(&stacks[i]->protocolStack.lock);
                return left == 0;
            }));
            ZelScxpSignalingStackDestruct(stacks[i]);
        }
        ZelSocketTimerLoopStop(&loop_);
        if (transport_ != nullptr)
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), transport_);
        if (transportsBuilt_)
        {
            ZelUdpTransportDestruct(&udp_);
            ZelTcpTransportDestruct(&tcp_);
        }
        ZelSocketTimerLoopDestruct(&loop_);
        ZelCmcpUninitialize();
        ZelScxpSignalingStackUninitialize();
    }
    void JoinSubscribeHearAndLeave();

    ZelSocketTimerLoop loop_;
    ZelUdpTransport udp_;
    ZelTcpTransport tcp_;
    bool transportsBuilt_ = false;
    ZelTransport *transport_ = nullptr;
    ZelScxpSignalingStack server_;
    ZelScxpSignalingStack client_;
    int built_ = 0;
    int port_ = 0;
    std::string routerUri_;
    Sessions clientEvents_;
    Sessions serverEvents_;
    std::vector<ZelScxpSessionHandle> sessions_;
    FocusApp focus_;
    Heard heard_;
};

void CmcpOverScxpTest::JoinSubscribeHearAndLeave()
{
    // The focus's listeners go in through the SCXP stack's operations.
    ZelScxpSignalingStackHandle serverApi = ZelScxpSignalingStackGetInterface(&server_);
    (*serverApi)->SetMemberListener(serverApi, focus_.MemberListener(), nullptr);
    (*serverApi)->SetSubscriptionListener(serverApi, (ZelScxpNotifierListener *)focus_.SubscriptionListener(),
                                          nullptr);
    focus_.acceptInside = true;
    focus_.FillExampleState();

    ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(&client_);
    ZelUri uri;
    ZelUriConstructCStr(&uri, routerUri_.c_str(), ZelAllocatorGetDefault());
    ZelScxpSessionHandle session = (*api)->CreateSession(api, &uri, nullptr, &clientEvents_.base);
    ZelUriDestruct(&uri);
    ASSERT_NE(session, nullptr);
    sessions_.push_back(session);
    ASSERT_TRUE((*session)->Initiate(session, nullptr));
    // The focus answers the incoming session.
    ASSERT_TRUE(WaitUntil([&] { return serverEvents_.Heard("Initiated"); }));
    ZelScxpSessionHandle incoming;
    {
        std::lock_guard<std::mutex> lock(serverEvents_.mutex);
        incoming = serverEvents_.incoming[0];
    }
    ZelSessionCapabilities caps;
    ZelSessionCapabilitiesConstructDefault(&caps, ZelAllocatorGetDefault());
    EXPECT_TRUE((*incoming)->SetLocalCapabilities(incoming, &caps));
    ZelSessionCapabilitiesDestruct(&caps);
    ASSERT_TRUE(WaitUntil([&] { return (*incoming)->Accept(incoming) != 0; }));
    ASSERT_TRUE(WaitUntil([&] { return clientEvents_.Heard("SessionEstablished"); }));

    ZelCmcpMembershipHandle m = (*api)->CreateMembership(api, "conf@router", (void *)session, &heard_.base, "mesh-1");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->ops->Join(m));
    ASSERT_TRUE(WaitUntil([&] { return heard_.Lines().size() >= 4; })) << heard_.Lines().size();
    std::vector<std::string> lines = heard_.Lines();
    EXPECT_EQ(lines[0], "OnJoinResult(0)");
    EXPECT_TRUE(HasLine(lines, "OnRoster[sip:alice@example.com/Alice,video:1]"));
    EXPECT_TRUE(HasLine(lines, "OnSelectedParticipants[sip:alice@example.com]"));
    EXPECT_TRUE(HasLine(lines, "OnMeshes[mesh-1+sip:f1@example.com]"));
    ASSERT_EQ(focus_.MemberCount(), 1u);
    ZelCmcpServerMemberHandle member = focus_.Member(0);
    EXPECT_EQ(ZelCmcpServerMemberGetState(member), ZEL_CMCPSERVERMEMBERSTATE_JOINED);

    // A roster change from the focus, then the client leaves.
    ZelVector_ZelRosterParticipant joined;
    ZelVector_ZelRosterParticipantConstructDefault(&joined, ZelAllocatorGetDefault());
    AddParticipant(&joined, "sip:bob@example.com", "Bob");
    EXPECT_TRUE(member->ops->NotifyRosterChange(member, &joined, nullptr, nullptr));
    ZelVector_ZelRosterParticipantDestruct(&joined);
    ASSERT_TRUE(WaitUntil([&] { return heard_.Lines().size() >= 5; }));
    EXPECT_EQ(heard_.Lines()[4], "OnRosterChange[sip:bob@example.com/Bob][][]");
    ASSERT_TRUE(m->ops->Leave(m));
    ASSERT_TRUE(WaitUntil([&] { return heard_.Lines().size() >= 6; }));
    EXPECT_EQ(heard_.Lines()[5], "OnLeft(true)");
    ASSERT_TRUE(WaitUntil([&] { return HasLine(focus_.Lines(), "terminated 3"); }));
    EXPECT_EQ(ZelCmcpSignalingStackParticipantCount(&server_.cmcpStack), 0u);
    EXPECT_TRUE(WaitUntil([&] { return ZelCmcpSignalingStackDialogCount(&server_.cmcpStack) == 0; }));
    m->ops->Terminate(m);
    ZelCmcpMembershipRelease(m);
}

TEST_F(CmcpOverScxpTest, ClientJoinsSubscribesHearsAndLeavesThroughTheSession)
{
    Start(false);
    ASSERT_FALSE(HasFatalFailure());
    JoinSubscribeHearAndLeave();
}

TEST_F(CmcpOverScxpTest, ClientJoinsSubscribesHearsAndLeavesThroughASessionOverTcp)
{
    Start(true);
    ASSERT_FALSE(HasFatalFailure());
    JoinSubscribeHearAndLeave();
}

}  // namespace
