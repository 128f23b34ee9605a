// What a configuration set starts beyond storing the fields: the portal's
// web-proxy choice is forgotten and the manager connection is reset when a
// server or proxy field changed.
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicCall.h"
#include "AppLogicConfiguration.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"
#include "ZelCsTlsTestProcess.h"
#include "LogicEventThreadHold.h"
#include "ZelTransportTestSupport.h"

namespace {

// Counts the manager client's starts.
struct ManagerStartLog
{
    static ZelBool Start(const AppEpmpClientStartParams *params, void *)
    {
        // Starts are recorded on the engine's event thread while a test reads the list from its
        // own, so both sides take this lock.
        std::lock_guard<std::mutex> hold(lock);
        addresses.push_back(params->smAddress);
        return ZEL_TRUE;
    }
    static ZelBool Yes(void *) { return ZEL_TRUE; }
    static ZelBool No(void *) { return ZEL_FALSE; }
    static ZelUint32 Type(void *) { return APP_EPMP_CONNECTION_DIRECT; }
    static ZelBool Participant(char *, ZelUint32, void *) { return ZEL_FALSE; }
    static ZelBool Send(const void *, ZelUint32, void *) { return ZEL_TRUE; }
    static std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Moving the vector out leaves the shared one empty, so a Take reports the starts since
        // the previous Take and also serves to discard old ones.
        return std::move(addresses);
    }
    static inline std::mutex lock;
    static inline std::vector<std::string> addresses;
};

using Record = std::vector<unsigned char>;

// Fixture for record round trips: Get reads the whole record, a Put or PutText changes one field,
// and Set sends it back, so the engine sees a difference in that field alone.
class LogicConfigurationResets : public EngineFolders
{
  protected:
    void TearDown() override
    {
        {
            // The stop waits on the engine's clock for the manager client.
            ClockPump pump;
            EngineFolders::TearDown();
        }
        // The counting client is removed after the engine has stopped, so the stop still runs
        // against the client the engine was started with.
        AppLogicSetManagerClientForTest(nullptr);
        // The proxy choice is not part of the engine object; without this a 2 set by the loop
        // below could reach the next test.
        SoapInterfaceResetWebProxyChoice();
    }
    // The engine, with the manager client's starts counted.
    bool StartWithStartLog()
    {
        // The entries are positional, and Yes and No share one signature, so swapped entries would
        // still compile.
        const AppLogicManagerClient client = {&ManagerStartLog::Start, &ManagerStartLog::Yes,
                                              &ManagerStartLog::No,    &ManagerStartLog::No,
                                              &ManagerStartLog::Type,  &ManagerStartLog::Participant,
                                              &ManagerStartLog::Send,  nullptr};
        // Installed before Start, so a start made while the engine comes up goes to the counter
        // too.
        AppLogicSetManagerClientForTest(&client);
        return Start(&out_);
    }
    Record Get()
    {
        Record record(SARVO_CLIENT_CONFIGURATION_SIZE, 0);
        EXPECT_EQ(0u, SarvoClientSendRequest(100100, record.data(), record.size()));
        return record;
    }
    // The record is taken by value because the request wants a writable buffer; the caller's copy
    // stays as it was and can be sent again.
    ZelUint32 Set(Record record) { return SarvoClientSendRequest(100101, record.data(), record.size()); }
    // strcpy does not know the slot's size, so the text and its NUL must fit the slot at this
    // offset. Bytes of a longer earlier text stay behind the NUL.
    static void PutText(Record &record, ZelUint32 offset, const char *text) { strcpy((char *)&record[offset], text); }
    static void Put(Record &record, ZelUint32 offset, ZelUint32 value) { memcpy(&record[offset], &value, 4); }
    OutRecorder out_;
};

TEST_F(LogicConfigurationResets, ServerAndProxyChangesResetTheManagerConnectionAndThePortalsProxyChoice)
{
    ASSERT_TRUE(StartWithStartLog());
    ASSERT_TRUE(AppConfigurationSetServerAddress(&appConfig, "manager.test"));
    ASSERT_TRUE(AppConfigurationSetServerPort(&appConfig, "17993"));
    ASSERT_TRUE(AppConfigurationSetSarvoManagerId(&appConfig, "sm1"));
    // Drops whatever starts the engine's own start-up recorded, so the first case counts from
    // zero.
    ManagerStartLog::Take();

    struct Case
    {
        const char *what;
        void (*change)(Record &);
        bool proxyChoiceForgotten;
        const char *managerStart;  // null: the connection is left alone
    };
    // The cases share one engine and build on each other, because each starts from a fresh Get.
    // The port 17994 set by "server port" is therefore still in the start expected for "portal
    // address".
    const Case cases[] = {
        {"auto answer", [](Record &r) { Put(r, SARVO_CLIENT_CONFIGURATION_AUTO_ANSWER, !r[SARVO_CLIENT_CONFIGURATION_AUTO_ANSWER]); },
         false, nullptr},
        {"web proxy address", [](Record &r) { PutText(r, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_ADDRESS, "proxy.test"); },
         false, nullptr},
        {"web proxy user name", [](Record &r) { PutText(r, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_USERNAME, "bob"); },
         true, "manager.test:17993"},
        {"web proxy password", [](Record &r) { PutText(r, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PASSWORD, "pw"); },
         true, "manager.test:17993"},
        {"proxy bit 0x10",
         [](Record &r) {
             ZelUint32 bits;
             memcpy(&bits, &r[SARVO_CLIENT_CONFIGURATION_PROXY_SETTINGS], 4);
             // The XOR turns the bit over whatever its stored value, so the record is sure to
             // differ from the configuration.
             Put(r, SARVO_CLIENT_CONFIGURATION_PROXY_SETTINGS, bits ^ 0x10);
         },
         true, "manager.test:17993"},
        {"proxy bit 0x1000",
         [](Record &r) {
             ZelUint32 bits;
             memcpy(&bits, &r[SARVO_CLIENT_CONFIGURATION_PROXY_SETTINGS], 4);
             // This bit lies in the same field as 0x10 but leaves the proxy choice alone: the
             // restart follows from either bit, the forgetting from 0x10.
             Put(r, SARVO_CLIENT_CONFIGURATION_PROXY_SETTINGS, bits ^ 0x1000);
         },
         false, "manager.test:17993"},
        {"server port", [](Record &r) { PutText(r, SARVO_CLIENT_CONFIGURATION_SERVER_PORT, "17994"); }, false,
         "manager.test:17994"},
        {"portal address", [](Record &r) { PutText(r, SARVO_CLIENT_CONFIGURATION_PORTAL_ADDRESS, "portal.test"); },
         false, "manager.test:17994"},
    };
    for (const Case &c : cases) {
        // 2 is a marker that differs from the 0 read back after the choice is forgotten.
        SoapInterfaceSetWebProxyChoice(2);
        Record record = Get();
        c.change(record);
        EXPECT_EQ(0u, Set(record)) << c.what;
        // Checked before the event thread is drained: the choice must be forgotten by the time the
        // set returns, unlike the restart.
        EXPECT_EQ(c.proxyChoiceForgotten ? 0u : 2u, SoapInterfaceGetWebProxyChoice()) << c.what;
        // The connection is restarted on the event thread.
        out_.Drain();
        const std::vector<std::string> starts = ManagerStartLog::Take();
        // The whole list is compared, so a second restart for one set fails as well as a missing
        // one.
        EXPECT_EQ(c.managerStart ? std::vector<std::string>{c.managerStart} : std::vector<std::string>{}, starts)
            << c.what;
    }
}

// The host's thread sets the configuration while the event thread is busy
// (a sign-in restarting the manager connection there): the reset waits
// for the event thread instead of restarting the connection beside it.
TEST_F(LogicConfigurationResets, TheManagerResetOfAConfigurationSetRunsOnTheEventThread)
{
    ASSERT_TRUE(StartWithStartLog());
    ASSERT_TRUE(AppConfigurationSetServerAddress(&appConfig, "manager.test"));
    ASSERT_TRUE(AppConfigurationSetSarvoManagerId(&appConfig, "sm1"));
    LogRecorder log;
    struct Case
    {
        const char *port;
        ZelUint32 callState;
        std::vector<std::string> starts;  // once the event thread goes on
    };
    const Case cases[] = {
        {"17994", APP_STATE_IDLE, {"manager.test:17994"}},
        {"17995", APP_STATE_JOINED, {}},
    };
    for (const Case &c : cases) {
        appLogic.callState.store(c.callState);
        // A chosen path is planted so that its reset to 0 can be seen.
        AppLogicGetManager(&appLogic)->pathChosen = 1;
        ManagerStartLog::Take();
        // The recorder spans both cases, so the reset lines are compared with this count and not
        // with zero.
        const size_t resets = log.Count("SarvoManager connection path reset");
        ASSERT_TRUE(EventThreadHold::Hold());
        Record record = Get();
        PutText(record, SARVO_CLIENT_CONFIGURATION_SERVER_PORT, c.port);
        // The set must return while the event thread is held; if it waited for that thread, the
        // test would hang here.
        EXPECT_EQ(0u, Set(record)) << c.port;
        EXPECT_EQ(resets, log.Count("SarvoManager connection path reset")) << c.port;
        EXPECT_TRUE(ManagerStartLog::Take().empty()) << c.port;
        EXPECT_EQ(1u, AppLogicGetManager(&appLogic)->pathChosen.load()) << c.port;
        EventThreadHold::Release();
        // Idle: the connection restarts; in a call: the path is forgotten.
        std::vector<std::string> starts;
        EXPECT_TRUE(zeltransporttest::Eventually([&] {
            // Take empties the shared list at every poll, so the starts are gathered here;
            // otherwise one found by an early poll would be missing from the comparison below.
            for (std::string &s : ManagerStartLog::Take()) starts.push_back(std::move(s));
            return c.callState == APP_STATE_IDLE ? !starts.empty() : AppLogicGetManager(&appLogic)->pathChosen == 0;
        })) << c.port;
        EXPECT_EQ(c.starts, starts) << c.port;
    }
    // The joined state was planted without a call, so it is taken back before the engine is
    // stopped.
    appLogic.callState.store(APP_STATE_IDLE);
}

TEST_F(LogicConfigurationResets, ANewManagerAddressReconnectsToTheTestManager)
{
    // Port 0 lets the system pick a free port, which the peer prints; -u keeps Python from
    // buffering that line.
    zeltlstest::ChildProcess peer({ZEL_PYTHON3, "-u", CONFMANAGER_PEER, "--listen", "0", "--epmp"});
    const int port = peer.WaitForNumberAfter("\"event\": \"listening\", \"port\": ");
    ASSERT_GT(port, 0) << peer.Output();
    // No counting client is installed here, so the engine's own client makes the connection.
    ASSERT_TRUE(Start(&out_));
    ASSERT_TRUE(AppConfigurationSetSarvoManagerId(&appConfig, "sm1"));

    Record record = Get();
    PutText(record, SARVO_CLIENT_CONFIGURATION_SERVER_ADDRESS, "127.0.0.1");
    PutText(record, SARVO_CLIENT_CONFIGURATION_SERVER_PORT, std::to_string(port).c_str());
    EXPECT_EQ(0u, Set(record));
    EXPECT_TRUE(zeltransporttest::Eventually([&] {
        return AppLogicGetEndpointStatus(&appLogic) == APP_MANAGER_REGISTERED;
    })) << peer.Output();
}

}  // namespace
