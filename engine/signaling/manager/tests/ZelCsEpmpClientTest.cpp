// The EPMP client on its own: the manager's address, host name and TLS
// settings, the send contact, NoAck delivery and request time-outs. The
// exchanges with a manager are covered through the endpoint client against
// the manager peer (ZelCsEpClientTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCsConnMgrTestSupport.h"
#include "ZelCsEpClient.h"
#include "ZelCsEpmpClient.h"

namespace {

using namespace zelconnmgrtest;

std::vector<std::string> *g_calls = nullptr;

void Record(const std::string &call) { g_calls->push_back(call); }
std::string S(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "null"; }

ZelCsEpmpClientCallbacks RecordingCallbacks()
{
    ZelCsEpmpClientCallbacks c = {};
    c.startUpdates = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *) { Record("startUpdates"); };
    c.joinConf = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *, const ZelString *, const ZelString *,
                    ZelUint8, const ZelString *, const ZelString *, const ZelString *,
                    const ZelDataBuffer *) { Record("joinConf"); };
    c.leaveConf = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *) { Record("leaveConf"); };
    c.startRing = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *, const ZelString *, ZelUint32,
                     const ZelDataBuffer *) { Record("startRing"); };
    c.stopRing = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *) { Record("stopRing"); };
    c.startAlert = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *, const ZelString *,
                      const ZelDataBuffer *) { Record("startAlert"); };
    c.stopAlert = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *, ZelUint32) { Record("stopAlert"); };
    c.endpointStatus = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *) { Record("endpointStatus"); };
    c.appMsg = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *, const ZelDataBuffer *) {
        Record("appMsg");
    };
    c.reset = [](ZelCsEpmpClient *, void *, const ZelCsEpmpClientReplyTo *, ZelUint32) { Record("reset"); };
    c.joinAck = [](ZelCsEpmpClient *, void *, void *data, ZelUint8 received, ZelUint32 rejectCode,
                   const ZelString *version, const ZelString *sessionId, const ZelString *participantId) {
        Record("joinAck " + std::to_string((long)(intptr_t)data) + " " + std::to_string(received) + " " +
               std::to_string(rejectCode) + " " + S(version) + " " + S(sessionId) + " " + S(participantId));
    };
    c.exitAck = [](ZelCsEpmpClient *, void *, void *data, ZelUint8 received) {
        Record("exitAck " + std::to_string((long)(intptr_t)data) + " " + std::to_string(received));
    };
    c.heartbeatAck = [](ZelCsEpmpClient *, void *, void *data, ZelUint8 received, ZelUint32 status) {
        Record("heartbeatAck " + std::to_string((long)(intptr_t)data) + " " + std::to_string(received) + " " +
               std::to_string(status));
    };
    c.endpointChangedAck = [](ZelCsEpmpClient *, void *, void *data, ZelUint8 received, ZelUint32 resultCode) {
        Record("endpointChangedAck " + std::to_string((long)(intptr_t)data) + " " + std::to_string(received) + " " +
               std::to_string(resultCode));
    };
    c.appEventAck = [](ZelCsEpmpClient *, void *, void *data, ZelUint8 received, ZelUint32 resultCode) {
        Record("appEventAck " + std::to_string((long)(intptr_t)data) + " " + std::to_string(received) + " " +
               std::to_string(resultCode));
    };
    c.connCheckAck = [](ZelCsEpmpClient *, void *, void *data, ZelUint8 received, const ZelString *senderId,
                        const ZelString *localAddress) {
        Record("connCheckAck " + std::to_string((long)(intptr_t)data) + " " + std::to_string(received) + " " +
               S(senderId) + " " + S(localAddress));
    };
    c.connect = [](ZelCsEpmpClient *, void *, const ZelString *, const ZelString *, const ZelString *, ZelUint8) {
        Record("connect");
    };
    return c;
}

class ZelCsEpmpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelCsEpClientInitialize()); }
    static void TearDownTestSuite() { ZelCsEpClientUninitialize(); }
    void SetUp() override
    {
        g_calls = &calls_;
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
        ASSERT_NE(ZelTimerManagerConstruct(&timers_, 16, 1, ZelAllocatorGetDefault()), nullptr);
        callbacks_ = RecordingCallbacks();
        Text ep("ep1");
        ASSERT_NE(ZelCsEpmpClientConstruct(&client_, nullptr, ep.get(), &timers_, 1, 0, nullptr, -1, ZEL_TRUE,
                                           &callbacks_, nullptr),
                  nullptr);
        ZelCsEpmpClientStart(&client_);
    }
    void TearDown() override
    {
        ZelCsEpmpClientStop(&client_);
        ZelCsEpmpClientDestruct(&client_);
        ZelTimerManagerDestruct(&timers_);
        ZelCsEpmpSetCompatibilityMode(0);
        ZelTimeVirtualClockUninstall();
        g_calls = nullptr;
    }

    std::vector<std::string> calls_;
    ZelTimerManager timers_;
    ZelCsEpmpClientCallbacks callbacks_;
    ZelCsEpmpClient client_;
    zeltest::CapturingListener log_;
};

TEST_F(ZelCsEpmpClientTest, ConstructRefusesMissingArguments)
{
    Text ep("ep2"), empty("");
    ZelCsEpmpClient other;
    ZelCsEpmpClientCallbacks noConnect = callbacks_;
    noConnect.connect = nullptr;
    ZelCsEpmpClientCallbacks noConnCheck = callbacks_;
    noConnCheck.connCheckAck = nullptr;
    EXPECT_EQ(ZelCsEpmpClientConstruct(&other, nullptr, empty.get(), &timers_, 1, 0, nullptr, -1, 0, &callbacks_,
                                       nullptr),
              nullptr);
    EXPECT_EQ(ZelCsEpmpClientConstruct(&other, nullptr, ep.get(), nullptr, 1, 0, nullptr, -1, 0, &callbacks_, nullptr),
              nullptr);
    EXPECT_EQ(ZelCsEpmpClientConstruct(&other, nullptr, ep.get(), &timers_, 0, 0, nullptr, -1, 0, &callbacks_, nullptr),
              nullptr);
    EXPECT_EQ(ZelCsEpmpClientConstruct(&other, nullptr, ep.get(), &timers_, 1, 0, nullptr, -1, 0, &noConnect, nullptr),
              nullptr);
    // Slot 15 is optional; without a version the module's is announced.
    ASSERT_NE(ZelCsEpmpClientConstruct(&other, nullptr, ep.get(), &timers_, 1, 0, nullptr, -1, 0, &noConnCheck,
                                       nullptr),
              nullptr);
    EXPECT_STREQ(ZelStringCStr(&other.sysVersion), "1.6.2");
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO,
                        "EpmpClient ep2 constructed (sysVersion:1.6.2, socketEngines:1, enableTls:FALSE).")
                  .size(),
              1u);
    ZelCsEpmpClientDestruct(&other);
}

TEST_F(ZelCsEpmpClientTest, HostNameIsTheAddressUpToItsPort)
{
    struct Row
    {
        const char *address;
        const char *host;
    } rows[] = {
        {"[2001:db8::1]:5061", "[2001:db8::1]"},
        {"sm.example.com:443", "sm.example.com"},
        {"sm.example.com", "sm.example.com"},
        {":443", ""},
        {"[::1]", "[::1]"},
    };
    Text sm("sm1"), ca("/tmp/ca.pem");
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.address);
        Text address(r.address);
        ASSERT_TRUE(ZelCsEpmpClientChangeSmAddressSecure(&client_, sm.get(), address.get(), ca.get(), nullptr,
                                                         nullptr, nullptr));
        EXPECT_STREQ(ZelStringCStr(&client_.smHostName), r.host);
        EXPECT_EQ(client_.secure, 1);
        EXPECT_TRUE(client_.hasTls[ZEL_CS_EPMP_CLIENT_TLS_CA_LIST]);
        EXPECT_FALSE(client_.hasTls[ZEL_CS_EPMP_CLIENT_TLS_CERTIFICATE]);
    }
    // The plain form drops every TLS setting.
    Text plain("127.0.0.1:5000");
    ASSERT_TRUE(ZelCsEpmpClientChangeSmAddress(&client_, sm.get(), plain.get()));
    EXPECT_EQ(client_.secure, 0);
    EXPECT_FALSE(client_.hasTls[ZEL_CS_EPMP_CLIENT_TLS_CA_LIST]);
    EXPECT_STREQ(ZelStringCStr(&client_.smHostName), "");
}

TEST_F(ZelCsEpmpClientTest, FailedCopyOfASecuritySettingLeavesNothingSet)
{
    ZelRuntimeTestAllocator failing;
    ZelString certificate;
    std::string path(100, 'c');
    ASSERT_NE(ZelStringConstructCStr(&certificate, path.c_str(), failing.Get()), nullptr);
    failing.FailAt(1, true);
    Text sm("sm1"), address("sm.example.com:443"), ca("/tmp/ca.pem");
    EXPECT_FALSE(ZelCsEpmpClientChangeSmAddressSecure(&client_, sm.get(), address.get(), ca.get(), &certificate,
                                                      nullptr, nullptr));
    EXPECT_FALSE(client_.addressSet);
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(client_.hasTls[i]) << i;
    EXPECT_EQ(client_.secure, 0);
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_ERROR,
                        "EpmpClient ep1: SetSecurityInfo failed - StringConstructCopy of cert failed.")
                  .size(),
              1u);
    failing.FailAt(0);
    ZelStringDestruct(&certificate);
    EXPECT_EQ(failing.Outstanding(), 0);
}

TEST_F(ZelCsEpmpClientTest, SendsNeedAManagerAddress)
{
    EXPECT_FALSE(ZelCsEpmpClientSendHeartbeat(&client_, nullptr));
    EXPECT_EQ(ZelCsEpmpClientGetSendContact(&client_), nullptr);
    EXPECT_EQ(client_.managerContact, nullptr);
    EXPECT_EQ(client_.nextMessageId, 0u);
}

TEST_F(ZelCsEpmpClientTest, AnAddressWithoutManagerIdIsAcceptedOnlyInMode204)
{
    Text address("127.0.0.1:9");
    EXPECT_FALSE(ZelCsEpmpClientChangeSmAddress(&client_, nullptr, address.get()));
    EXPECT_FALSE(client_.addressSet);
    ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(204));
    ASSERT_TRUE(ZelCsEpmpClientChangeSmAddress(&client_, nullptr, address.get()));
    ZelCsContactMgrContact *contact = ZelCsEpmpClientGetSendContact(&client_);
    ASSERT_NE(contact, nullptr);
    EXPECT_STREQ(ZelStringCStr(&contact->id), "SarvoManager");
    ZelCsContactMgrContactRemoveReference(contact);
    ZelCsEpmpClientDisconnectSm(&client_);
    EXPECT_EQ(client_.managerContact, nullptr);
}

TEST_F(ZelCsEpmpClientTest, NoAckReachesTheSlotOfItsRequestType)
{
    for (ZelInt32 type = 0; type <= 7; type++)
        ZelCsEpmpClientSignalNoAck(&client_, type, (void *)(intptr_t)(10 + type));
    EXPECT_EQ(calls_, (std::vector<std::string>{
                          "joinAck 11 0 3 null null null",
                          "exitAck 12 0",
                          "heartbeatAck 13 0 2",
                          "endpointChangedAck 14 0 0",
                          "appEventAck 15 0 0",
                          "connCheckAck 16 0 null null",
                      }));
}

TEST_F(ZelCsEpmpClientTest, TimeOutOnAContactThatIsNotTheManagersIsIgnored)
{
    Text id("old");
    ZelCsContactMgrContact *contact = ZelCsContactMgrNewContact(&client_.contactManager, id.get(), ZEL_FALSE, &client_);
    ASSERT_NE(contact, nullptr);
    ZelCsEpmpClientContactRequestTimeout(contact, &client_, 4, ZEL_CS_EPMP_CLIENT_REQUEST_HEARTBEAT, nullptr);
    EXPECT_TRUE(calls_.empty());
    // The same time-out on the manager contact is a NoAck.
    client_.managerContact = ZelCsContactMgrContactAddReference(contact);
    ZelCsEpmpClientContactRequestTimeout(contact, &client_, 4, ZEL_CS_EPMP_CLIENT_REQUEST_HEARTBEAT, nullptr);
    EXPECT_EQ(calls_, std::vector<std::string>{"heartbeatAck 0 0 2"});
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, "EpmpClient ep1: no Heartbeat acknowledgement received from old.").size(),
              1u);
    ZelCsEpmpClientDisconnectSm(&client_);
    ZelCsContactMgrContactRemoveReference(contact);
}

TEST_F(ZelCsEpmpClientTest, KindNamesForRecords)
{
    EXPECT_STREQ(ZelCsEpmpClientCommandName(1), "Connect");
    EXPECT_STREQ(ZelCsEpmpClientCommandName(9), "EndpointStatus");
    EXPECT_STREQ(ZelCsEpmpClientCommandName(11), "Reset");
    EXPECT_STREQ(ZelCsEpmpClientCommandName(12), "UNKNOWN");
    EXPECT_STREQ(ZelCsEpmpClientCommandName(0), "UNKNOWN");
    EXPECT_STREQ(ZelCsEpmpClientNotificationName(6), "ConnCheck");
    EXPECT_STREQ(ZelCsEpmpClientNotificationName(7), "UNKNOWN");
    EXPECT_STREQ(ZelCsEpClientStatusName(14), "ZELCSEPCLIENT_Status_ClearRequested");
    EXPECT_STREQ(ZelCsEpClientStateName(9), "ZELCSEPCLIENT_State_Undefined");
    EXPECT_STREQ(ZelCsEpClientLastRingName(4), "ZELCSEPCLIENT_LastRing_Accepted");
    EXPECT_STREQ(ZelCsEpClientLastAlertName(2), "ZELCSEPCLIENT_LastAlert_Undefined");
}

}  // namespace
