// How a call ends besides the manager's commands: a network change during
// a call resets the manager connection once, when the call has been
// cleared; while idle it resets it at once.
#include "LogicCallSupport.h"

#include "AppLogicConnectivity.h"
#include "ZelNetworkInterface.h"

namespace {

// The interface list the logic sees while a test installs it: one wired
// interface with the address of the moment.
struct OneInterface
{
    static ZelBool Source(ZelVector_ZelNetworkInterface *interfaces, ZelAllocator *allocator)
    {
        ZelSocketAddress address;
        if (!ZelSocketAddressConstructFromCStr(current.c_str(), &address)) return ZEL_FALSE;
        ZelNetworkInterface record;
        if (ZelNetworkInterfaceConstruct(&record, "eth0", ZEL_TRUE, ZEL_NETWORK_INTERFACE_TYPE_ETHERNET, &address,
                                         nullptr, 0, allocator) == nullptr)
            return ZEL_FALSE;
        ZelVectorPushBack(ZelNetworkInterface)(interfaces, &record);
        ZelNetworkInterfaceDestruct(&record);
        return ZEL_TRUE;
    }
    static inline std::string current = "10.1.2.3:0";
};

class LogicCallEnd : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        OneInterface::current = "10.1.2.3:0";
        AppLogicSetInterfaceSourceForTest(&OneInterface::Source);
        LogicCallTest::SetUp();
    }
    void TearDown() override
    {
        // The stored addresses outlive the engine: the machine's own go back
        // before the next test joins anything.
        AppLogicSetInterfaceSourceForTest(nullptr);
        Drain();
        RefreshStoredValidIpAddress(&appLogic);
        LogicCallTest::TearDown();
    }
    // The manager's registrations (one per connection the endpoint made).
    size_t Registrations() { return ManagerCount("\"kind\": \"Join\", \"sender\": \"0123"); }
    void ChangeNetwork(const char *address)
    {
        OneInterface::current = address;
        ASSERT_TRUE(AppLogicOnCallbackEvent(APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER, nullptr, 0, &appLogic));
        Drain();
    }
};

TEST_F(LogicCallEnd, ANetworkChangeDuringACallResetsTheManagerConnectionOnceTheCallIsCleared)
{
    SignInToManager();
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return Registrations() >= 1; })) << manager_->Output();
    const size_t before = Registrations();
    Command("StartRing", "{\"Source\": \"Call: bob\", \"Duration\": \"30\"}");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_INCOMING_CALL)) << manager_->Output();
    ChangeNetwork("10.1.2.4:0");
    EXPECT_EQ(1u, log_->Count("Network interface changed when call fsm is in state = 1."));
    EXPECT_EQ(before, Registrations());
    Command("StopRing");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << manager_->Output();
    // The connection is made again once, after the call (its restart waits
    // on the engine's clock).
    {
        ClockPump pump;
        ASSERT_TRUE(zeltransporttest::Eventually([&] { return Registrations() == before + 1; })) << Trace();
    }
    // Idle: a change resets at once; the same list again changes nothing.
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        const auto events = out_.WithId(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING);
        return Word(events.back().block, 0) != APP_MANAGER_INACTIVE;
    }));
    ChangeNetwork("10.1.2.5:0");
    EXPECT_EQ(1u, log_->Count("Network interface changed when call fsm is idle and endpoint status = 1. Reset EPMP "
                              "connection & refresh Portal communication"));
    {
        ClockPump pump;
        ASSERT_TRUE(zeltransporttest::Eventually([&] { return Registrations() == before + 2; })) << Trace();
    }
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        const auto events = out_.WithId(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING);
        return Word(events.back().block, 0) != APP_MANAGER_INACTIVE;
    }));
    ChangeNetwork("10.1.2.5:0");
    EXPECT_EQ(1u, log_->Count("Network interface changed when call fsm is idle and endpoint status = 1. Reset EPMP "
                              "connection & refresh Portal communication"));
}

}  // namespace
