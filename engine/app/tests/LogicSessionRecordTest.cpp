// The session's sign-in record: the sign-off forgets it (and with it a guest
// session's credentials) and, unless a log-in follows, the certificate
// exception; the contact cache's thread copies it under its lock while the
// event thread replaces it.
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "ApiTestSupport.h"
#include "LogicEventThreadHold.h"
#include "ZelCsTlsTestProcess.h"
#include "AppConfiguration.h"
#include "AppLogicGuiLogIn.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "PortalDataCache.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapRecords.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelTransportTestSupport.h"

namespace {

// Stands in for the manager client: always registered, sends nothing.
struct QuietManager
{
    static ZelBool Start(const AppEpmpClientStartParams *, void *) { return ZEL_TRUE; }
    static ZelBool Yes(void *) { return ZEL_TRUE; }
    static ZelBool No(void *) { return ZEL_FALSE; }
    static ZelUint32 Type(void *) { return APP_EPMP_CONNECTION_DIRECT; }
    static ZelBool Participant(char *out, ZelUint32 size, void *)
    {
        snprintf(out, size, "%s", "ep-5");
        return ZEL_TRUE;
    }
    static ZelBool Send(const void *, ZelUint32, void *) { return ZEL_TRUE; }
};

const char kException[] = "portal.test/services/;alice";

class LogicSessionRecord : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        const AppLogicManagerClient client = {&QuietManager::Start, &QuietManager::Yes,  &QuietManager::Yes,
                                              &QuietManager::No,    &QuietManager::Type, &QuietManager::Participant,
                                              &QuietManager::Send,  nullptr};
        AppLogicSetManagerClientForTest(&client);
        ASSERT_TRUE(Start(&out_));
    }
    void TearDown() override
    {
        AppLogicGetManager(&appLogic)->guestMode.store(0);
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        {
            ClockPump pump;
            EngineFolders::TearDown();
        }
        AppLogicSetManagerClientForTest(nullptr);
        appLogic.loginState.store(APP_LOGIN_IDLE);
    }
    void Drain()
    {
        // Not by a cancel: it would end the guest sign-in these tests make.
        ASSERT_TRUE(EventThreadHold::Drain());
    }
    static SarvoClientPortalSignInRecord Record(const char *user, const char *password, ZelUint8 guest,
                                    const char *portal = "http://portal.invalid/services/")
    {
        SarvoClientPortalSignInRecord record;
        memset(&record, 0, sizeof(record));
        snprintf(record.managerAddress, sizeof(record.managerAddress), "%s", "127.0.0.1");
        snprintf(record.managerPort, sizeof(record.managerPort), "%s", "17993");
        snprintf(record.userName, sizeof(record.userName), "%s", user);
        snprintf(record.password, sizeof(record.password), "%s", password);
        snprintf(record.portalAddress, sizeof(record.portalAddress), "%s", portal);
        record.guest = guest;
        return record;
    }
    // The user signed in through the host; then a guest session's record
    // came and the session became a guest session.
    void GuestSession(const char *guestPortal = "http://portal.invalid/services/")
    {
        const SarvoClientPortalSignInRecord user = Record("alice", "user-s3cret", 0);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGN_IN, &user, sizeof(user)));
        Drain();
        AppLogicGetManager(&appLogic)->guestMode.store(1);
        const SarvoClientPortalSignInRecord guest = Record("guest-7", "guest-key", 1, guestPortal);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGN_IN, &guest, sizeof(guest)));
        Drain();
        PortalDataCacheSignIn texts = {};
        AppLogicGetCacheSignIn(&appLogic, &texts);
        ASSERT_STREQ("guest-7", texts.user);
        ASSERT_STREQ("guest-key", texts.password);
    }

    // The host's portal request; output is the test portal's once it saw a
    // request.
    void SendHostRequest(const std::vector<unsigned char> &request, zeltlstest::ChildProcess &portal,
                         std::string *output)
    {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP, request.data(),
                                         static_cast<ZelUint32>(request.size())));
        Drain();
        ASSERT_TRUE(zeltransporttest::Eventually(
            [&] { return portal.Output().find("\"request\": ") != std::string::npos; }, std::chrono::seconds(30)))
            << portal.Output();
        *output = portal.Output();
    }

    OutRecorder out_;
};

// The host's sign-off forgets the session's record and the certificate
// exception; the sign-off before a host log-in keeps the exception, which
// the log-in then checks against its own account.
TEST_F(LogicSessionRecord, SignOffForgetsTheRecordAndTheExceptionUnlessALogInFollows)
{
    struct Case
    {
        const char *what;
        bool logIn;  // a refused host log-in (empty password) instead of the sign-off
    };
    for (const Case c : {Case{"sign-off", false}, Case{"log-in", true}}) {
        ASSERT_NO_FATAL_FAILURE(GuestSession());
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(&appConfig, kException));
        if (c.logIn) {
            std::vector<unsigned char> login(SARVO_CLIENT_LOGIN_RECORD_SIZE, 0);
            memcpy(login.data(), "http://portal.test/", 19);
            memcpy(login.data() + 257, "bob", 3);
            ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LOGIN, login.data(),
                                             static_cast<ZelUint32>(login.size())));
        } else {
            ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
        }
        Drain();
        SarvoClientPortalSignInRecord copy;
        EXPECT_FALSE(AppLogicCopySessionSignIn(&appLogic, &copy)) << c.what;
        EXPECT_EQ(0u, AppLogicGetManager(&appLogic)->guestMode.load()) << c.what;
        EXPECT_EQ(0u, AppLogicGetManager(&appLogic)->haveSecondary) << c.what;
        // The guest's key is gone from the record, not only hidden.
        EXPECT_STREQ("", AppLogicGetManager(&appLogic)->secondary.password) << c.what;
        PortalDataCacheSignIn texts = {};
        AppLogicGetCacheSignIn(&appLogic, &texts);
        EXPECT_STREQ("", texts.user) << c.what;
        EXPECT_STREQ("", texts.password) << c.what;
        EXPECT_STREQ(c.logIn ? kException : "", AppConfigurationGetverifyCertPortalAcct(&appConfig)) << c.what;
    }
}

// The contact cache's thread asks for the current sign-in while the event
// thread replaces a guest session's record: every copy is one whole record
// (ThreadSanitizer checks the lock as well).
TEST_F(LogicSessionRecord, TheCacheThreadCopiesAWholeGuestRecord)
{
    ASSERT_NO_FATAL_FAILURE(GuestSession());
    const std::string longKey(200, 'k'), shortKey = "s";
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread cache([&] {
        while (!done.load()) {
            PortalDataCacheSignIn texts = {};
            AppLogicGetCacheSignIn(&appLogic, &texts);
            const std::string password = texts.password, user = texts.user;
            const bool whole = (password == longKey && user == "guest-long") ||
                               (password == shortKey && user == "guest-short") ||
                               (password == "guest-key" && user == "guest-7");
            if (!whole) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 60; i++) {
        const bool even = i % 2 == 0;
        const SarvoClientPortalSignInRecord guest =
            Record(even ? "guest-long" : "guest-short", even ? longKey.c_str() : shortKey.c_str(), 1);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGN_IN, &guest, sizeof(guest)));
        if (i % 10 == 9) Drain();
    }
    EXPECT_TRUE(zeltransporttest::Eventually([&] { return reads.load() > 0; }));
    done.store(true);
    cache.join();
    EXPECT_EQ(0, torn.load());
}

// The host's own portal request (IN 201000) in a guest session goes to the
// guest's portal with the guest's credentials, as the logic's other portal
// requests do.
TEST_F(LogicSessionRecord, HostPortalRequestInAGuestSessionUsesTheGuestsAccount)
{
    zeltlstest::ChildProcess portal({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"});
    const int port = portal.WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(port, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/services/";
    ASSERT_NO_FATAL_FAILURE(GuestSession(address.c_str()));
    EXPECT_STREQ("http://portal.invalid/services/", AppConfigurationGetPortalAddress(&appConfig));
    // The portal features (type 54), which a guest session asks of the
    // guest service.
    std::vector<unsigned char> request(481, 0);
    request[0] = 54;
    std::string output;
    ASSERT_NO_FATAL_FAILURE(SendHostRequest(request, portal, &output));
    EXPECT_EQ(std::string::npos, output.find("alice")) << output;
}

// A host request that names its own portal gets the service path added
// there, within the address field's 256 characters; the others go to the
// current portal.
TEST(LogicSoapRequestPortalAddress, OwnPortalsGetTheirServicePath)
{
    const std::string longest(256, 'a');
    struct Case
    {
        ZelUint32 type;
        std::string given;
        const char *address;
        std::string record;
    } cases[] = {
        {55, "https://p.test", "https://p.test/services", "https://p.test/services"},
        {81, "https://p.test", "https://p.test/services/", "https://p.test/services/"},
        {81, "", "https://current.test/services/", ""},
        {54, "https://p.test", "https://current.test/services/", "https://p.test"},
        {81, longest.substr(0, 250), nullptr, longest.substr(0, 250) + "/servi"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.type);
        unsigned char request[SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE] = {};
        memcpy(request, &c.type, sizeof c.type);
        memcpy(request + 8, c.given.data(), c.given.size());
        char address[257] = "stale";
        LogicGetSoapRequestPortalAddress(request, "https://current.test/services/", address, sizeof address);
        EXPECT_EQ(c.address != nullptr ? std::string(c.address) : c.record, address);
        EXPECT_EQ(c.record, std::string(reinterpret_cast<const char *>(request + 8)));
        EXPECT_EQ(0, request[8 + 256]);
    }
}

// The host's login-type request (type 81) reaches the general service under
// the portal it names.
TEST_F(LogicSessionRecord, HostLoginTypeRequestGoesToTheServicesOfItsPortal)
{
    zeltlstest::ChildProcess portal({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"});
    const int port = portal.WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(port, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    std::vector<unsigned char> request(481, 0);
    request[0] = 81;
    memcpy(request.data() + 8, address.data(), address.size());
    std::string output;
    ASSERT_NO_FATAL_FAILURE(SendHostRequest(request, portal, &output));
    EXPECT_NE(std::string::npos, output.find("\"path\": \"/services/SarvoPortalGeneralService\"")) << output;
}

}  // namespace
