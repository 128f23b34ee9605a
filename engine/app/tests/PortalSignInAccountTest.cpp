// The sign-in's address helpers and the portal account in the logic: the
// manager-address and redirect rules, the portal history, the portal
// communication status with the self-account record, and the cancel.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicEvents.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelTransportTestSupport.h"

namespace {

// A row gives the manager address, the sign-in address it may fall back on, and the expected
// parts. The result struct is made anew inside the loop, so a value left from one row can't
// satisfy the next.
TEST(PortalSignInAddress, ManagerAddressTable)
{
    struct Case
    {
        const char *smaddress, *signIn;
        bool identified;
        const char *identifier, *host, *port;
        ZelUint8 secure;
    };
    const Case cases[] = {
        {"id@127.0.0.1:18000;transport=tls", "", true, "id", "127.0.0.1", "18000", 1},
        {"[::1]", "", false, "", "[::1]", "17992", 0},
        {"sm9@[fe80::1]:18001", "", true, "sm9", "[fe80::1]", "18001", 0},
        {"sm1@sm.test;transport=tcp", "", true, "sm1", "sm.test", "17992", 0},
        {"sm1@sm.test?transport=tls", "", true, "sm1", "sm.test", "17992", 1},
        {"sm1@", "https://portal.test:8443/services/", true, "sm1", "portal.test:8443", "17992", 0},
        {"", "portal.test/services/", false, "", "portal.test", "17992", 0},
        {"@h:1", "", true, "", "h", "1", 0},
    };
    for (const Case &c : cases) {
        SoapManagerAddress m;
        // The return value tells whether the text had an identifier part, not whether parsing
        // worked: "[::1]" returns false with a filled host, and "@h:1" returns true with an empty
        // identifier.
        EXPECT_EQ(c.identified, SoapInterfaceParseManagerAddress(c.smaddress, c.signIn, &m) != 0) << c.smaddress;
        EXPECT_STREQ(c.identifier, m.identifier) << c.smaddress;
        EXPECT_STREQ(c.host, m.host) << c.smaddress;
        EXPECT_STREQ(c.port, m.port) << c.smaddress;
        EXPECT_EQ(c.secure, m.secure) << c.smaddress;
    }
}

TEST(PortalSignInAddress, ProxyRedirectAndSchemeRules)
{
    char host[128], port[8];
    SoapInterfaceParseProxyAddress("mp.test:5061", 1, host, sizeof host, port, sizeof port);
    EXPECT_STREQ("mp.test", host);
    EXPECT_STREQ("5061", port);
    // With kind 1 and no port in the text, the port becomes 443.
    SoapInterfaceParseProxyAddress("mp.test", 1, host, sizeof host, port, sizeof port);
    EXPECT_STREQ("443", port);
    SoapInterfaceParseProxyAddress("https://rp.test:4443", 2, host, sizeof host, port, sizeof port);
    EXPECT_STREQ("https://rp.test", host);
    EXPECT_STREQ("4443", port);

    struct Redirect
    {
        const char *current, *location, *result;
    };
    // A redirect is taken when it moves the same host from http to https and still holds the
    // services path. The result ends after "/services/", so "v1_1/x" is dropped. The scheme may be
    // in capitals, and the result keeps the spelling of the new location. Another host, an
    // unchanged scheme or a missing services path is refused.
    const Redirect redirects[] = {
        {"http://portal.test/services/", "https://portal.test/services/v1_1/x", "https://portal.test/services/"},
        {"HTTP://portal.test/services/", "HTTPS://portal.test/services/", "HTTPS://portal.test/services/"},
        {"http://portal.test/services/", "https://evil.test/services/", nullptr},
        {"http://portal.test/services/", "http://portal.test/services/", nullptr},
        {"https://portal.test/services/", "https://portal.test/services/", nullptr},
        {"http://portal.test/services/", "https://portal.test/", nullptr},
    };
    for (const Redirect &r : redirects) {
        // The preset text shows that a refused redirect leaves the caller's buffer as it was.
        char result[257] = "untouched";
        const bool taken = SoapInterfaceGetRedirectedPortalAddress(r.current, r.location, result, sizeof result) != 0;
        EXPECT_EQ(r.result != nullptr, taken) << r.location;
        EXPECT_STREQ(r.result != nullptr ? r.result : "untouched", result) << r.location;
    }

    // The next calls work on this one buffer, so their order matters. Adding a scheme succeeds
    // once and then returns false because one is there; switching succeeds on http and then
    // returns false on https.
    char address[257] = "portal.test";
    EXPECT_TRUE(SoapInterfaceAddHttpScheme(address, sizeof address));
    EXPECT_STREQ("http://portal.test", address);
    EXPECT_FALSE(SoapInterfaceAddHttpScheme(address, sizeof address));
    EXPECT_TRUE(SoapInterfaceSwitchToHttps(address, sizeof address));
    EXPECT_STREQ("https://portal.test", address);
    EXPECT_FALSE(SoapInterfaceSwitchToHttps(address, sizeof address));
    // A bare IPv6 address is recognised with or without scheme and path. The single colon before a
    // port, as in "portal.test:8443", doesn't count.
    EXPECT_TRUE(SoapInterfaceIsIpv6Host("fe80::1/services/"));
    EXPECT_TRUE(SoapInterfaceIsIpv6Host("http://fe80::1"));
    EXPECT_FALSE(SoapInterfaceIsIpv6Host("portal.test:8443"));
    EXPECT_FALSE(SoapInterfaceIsIpv6Host(""));
}

// Builds the block of a history update: the portal in the first 257 bytes and the user in the 128
// after them. snprintf cuts longer text to 256 and 127 characters and still ends it with a zero.
std::vector<unsigned char> HistoryEvent(const std::string &portal, const std::string &user)
{
    std::vector<unsigned char> block(APP_PORTAL_HISTORY_RECORD_SIZE, 0);
    snprintf(reinterpret_cast<char *>(&block[0]), 257, "%s", portal.c_str());
    snprintf(reinterpret_cast<char *>(&block[257]), 128, "%s", user.c_str());
    return block;
}

class PortalSignInAccount : public EngineFolders
{
  protected:
    // The log recorder is made after the start, so the counts in the tests leave out the lines of
    // the start. If the start fails, gtest skips the test body but still runs TearDown.
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        // Requests run on their own threads and must be finished before the engine under them is
        // torn down.
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; }));
        // A test stores the active status by hand with no connection behind it. The global logic
        // outlives the fixture, so the value is put back here.
        AppLogicGetManager(&appLogic)->status.store(APP_MANAGER_INACTIVE);
        {
            // The contact cache's requests and the stop wait on the engine's
            // clock.
            ClockPump pump;
            AppLogicForgetPortalAccount(&appLogic);
            EngineFolders::TearDown();
        }
        log_.reset();
    }
    // The record holds five slots of 392 bytes and then the count, at offset 1960. Reading stops
    // at the count, so unused slots don't show up as empty strings.
    std::vector<std::string> History()
    {
        std::vector<unsigned char> record(SARVO_CLIENT_PORTAL_HISTORY_SIZE);
        EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_PORTAL_HISTORY, record.data(),
                                             static_cast<ZelUint32>(record.size())));
        std::vector<std::string> entries;
        for (ZelUint32 i = 0; i < Word(record, 5 * 392); i++)
            entries.emplace_back(reinterpret_cast<const char *>(&record[i * 392]));
        return entries;
    }
    // Draining after the event lets the logic handle it before the caller reads the history. A
    // failed ASSERT here leaves this helper but not the calling test.
    void Update(const std::string &portal, const std::string &user)
    {
        const std::vector<unsigned char> block = HistoryEvent(portal, user);
        ASSERT_TRUE(AppLogicSendInternalEvent(APP_UPDATE_PORTAL_HISTORY, block.data(),
                                              static_cast<ZelUint32>(block.size()), &appLogic));
        out_.Drain();
    }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
};

TEST_F(PortalSignInAccount, HistoryMovesTheNewestToTheFrontAndKeepsFive)
{
    std::vector<unsigned char> wrong(100);
    EXPECT_EQ(2u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_PORTAL_HISTORY, wrong.data(), 100));
    Update("https://a.test/services/", "ann");
    Update("https://b.test/services/x", "bob");
    EXPECT_EQ((std::vector<std::string>{"portal=https://b.test&un=bob", "portal=https://a.test&un=ann"}), History());
    // The newest again writes nothing (the history as set by the host
    // stays); an older one moves to the front.
    std::vector<unsigned char> set(SARVO_CLIENT_PORTAL_HISTORY_SIZE, 0);
    snprintf(reinterpret_cast<char *>(&set[0]), 392, "%s", "portal=https://b.test&un=bob");
    // An entry that no update could have produced; if the list were rebuilt from updates, it would
    // be lost.
    snprintf(reinterpret_cast<char *>(&set[392]), 392, "%s", "host-entry");
    snprintf(reinterpret_cast<char *>(&set[784]), 392, "%s", "portal=https://a.test&un=ann");
    set[5 * 392] = 3;
    EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_PORTAL_HISTORY, set.data(),
                                         static_cast<ZelUint32>(set.size())));
    Update("https://b.test/services/", "bob");
    EXPECT_EQ(3u, History().size());
    // The entry moves from the third slot to the first, and the two before it shift back by one
    // without a duplicate.
    Update("https://a.test/services/", "ann");
    EXPECT_EQ((std::vector<std::string>{"portal=https://a.test&un=ann", "portal=https://b.test&un=bob", "host-entry"}),
              History());
    // Four new portals on top of three entries make seven. The five newest stay, in the order f,
    // e, d, c, a, so "b" and "host-entry" fall off the end.
    for (const char *p : {"c", "d", "e", "f"}) Update(std::string("https://") + p + ".test/services/", "u");
    const std::vector<std::string> five = History();
    ASSERT_EQ(5u, five.size());
    EXPECT_EQ("portal=https://f.test&un=u", five[0]);
    EXPECT_EQ("portal=https://a.test&un=ann", five[4]);
}

TEST_F(PortalSignInAccount, CommunicationStatusWaitsForTheOwnAccount)
{
    ASSERT_TRUE(AppConfigurationSetServerAddress(&appConfig, "127.0.0.1"));
    ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, "3.4.0"));
    AppLogicGetManager(&appLogic)->status.store(APP_MANAGER_ACTIVE);
    const ZelUint8 reachable = 1;
    // The own account is still unknown, so the report sends neither event to the host and asks the
    // portal for the account instead.
    ASSERT_TRUE(AppLogicSendInternalEvent(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &reachable, 1, &appLogic));
    out_.Drain();
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS).empty());
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE).empty());
    EXPECT_EQ(1u, log_->Count("Initiating request for my account"));

    // The account arrives: the status and the completion follow (the
    // contact cache starts on the engine's clock).
    ClockPump pump;
    SarvoClientPortalEntity self;
    memset(&self, 0, sizeof self);
    snprintf(self.entityID, sizeof self.entityID, "%s", "e-42");
    ASSERT_TRUE(AppLogicSendInternalEvent(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, &self, sizeof self, &appLogic));
    // The completion follows the status, so once it is here the status list can be read without
    // another wait.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE, 1);
    const std::vector<OutEvent> status = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS);
    ASSERT_EQ(1u, status.size());
    // The first byte is the reachability and the second the token flag, which is 1 for portal
    // 3.4.0 and 0 for 2.3.4 below.
    EXPECT_EQ((std::vector<unsigned char>{1, 1}), status[0].block);
    char id[129];
    AppLogicGetSelfEntityId(&appLogic, id, sizeof id);
    EXPECT_STREQ("e-42", id);

    // Known account: a reachable report on a 2.3 portal completes at once
    // with token flag 0; an unreachable one sends status 0 only.
    ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, "2.3.4"));
    ASSERT_TRUE(AppLogicSendInternalEvent(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &reachable, 1, &appLogic));
    // The recorder keeps the events of the whole test, so the 2 is a running total and not a count
    // since the last step.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE, 2);
    EXPECT_EQ((std::vector<unsigned char>{1, 0}),
              out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS).back().block);
    const ZelUint8 unreachable = 0;
    ASSERT_TRUE(AppLogicSendInternalEvent(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &unreachable, 1, &appLogic));
    out_.Drain();
    EXPECT_EQ((std::vector<unsigned char>{0, 0}),
              out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS).back().block);
    EXPECT_EQ(2u, out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE).size());

    // During a guest session the report is ignored.
    AppLogicGetManager(&appLogic)->guestMode.store(1);
    ASSERT_TRUE(AppLogicSendInternalEvent(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &reachable, 1, &appLogic));
    out_.Drain();
    // The flag must stay set until the drain has let the event through; cleared earlier, the
    // report could be handled as a user's.
    AppLogicGetManager(&appLogic)->guestMode.store(0);
    // Three statuses came before the guest session: after the account, for portal 2.3.4 and for
    // the unreachable report.
    EXPECT_EQ(3u, out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS).size());
}

TEST_F(PortalSignInAccount, CancelMarksTheSignInAndReleasesItsWait)
{
    // With no sign-in running, a cancel leaves the state idle, so a later sign-in doesn't find
    // itself cancelled.
    AppLogicCancelSignIn(&appLogic);
    EXPECT_EQ(APP_LOGIN_IDLE, appLogic.loginState.load());
    appLogic.loginState.store(APP_LOGIN_WAIT_LINK);
    // State 1 stands in for a sign-in that is waiting on its manager link; the cancel turns it to
    // 2 and signals the semaphore.
    appLogic.epmpWaiter.state.store(1);
    AppLogicCancelSignIn(&appLogic);
    EXPECT_EQ(APP_LOGIN_CANCELLED, appLogic.loginState.load());
    EXPECT_EQ(2u, appLogic.epmpWaiter.state.load());
    // Returns because the cancel signalled the semaphore. It also uses up that signal, which would
    // otherwise end the next real wait too early.
    ZelSemaphoreWait(&appLogic.epmpWaiter.semaphore);
    appLogic.epmpWaiter.state.store(0);
    appLogic.loginState.store(APP_LOGIN_IDLE);
}

}  // namespace
