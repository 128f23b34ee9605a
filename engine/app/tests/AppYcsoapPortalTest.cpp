// The operations against the test portal (testpeers/testportal) through the
// real HTTP stack: the guest road step by step, a user sign-in over TLS,
// faults and odd replies the portal makes, and a thousand operations that
// leave nothing behind.
#include "AppYcsoapTestSupport.h"
#include "ZelHttpStackTestSupport.h"

namespace {

using ycsoaptest::SoapTest;
using zelhttptest::Cert;
using zelhttptest::StartPortal;

// Swaps the scripted stack of SoapTest for a real one, so the same operations go over a socket to
// a portal process. The context, the allocator and the log capture stay those of the base.
class AppYcsoapPortalTest : public SoapTest
{
protected:
    void SetUp() override
    {
        SoapTest::SetUp();
        // The stack comes from the malloc allocator and not from the fixture's own. That keeps its
        // memory out of outstandingBlocks(), which the last test expects to be 0 while the stack
        // is alive.
        stack_ = ZelWinHttpStackCreate(ZelAllocatorGetMalloc());
        ASSERT_NE(stack_, nullptr);
        AppYcsoapClientSetHttpStackForTest(stack_);
    }
    void TearDown() override
    {
        // The client is pointed back at the scripted stack first, so it never holds a freed one.
        // The base is torn down last because the scripted stack belongs to it.
        AppYcsoapClientSetHttpStackForTest(scripted.get());
        ZelAllocatorDeallocate(stack_->allocator, stack_, sizeof(ZelHttpStack));
        SoapTest::TearDown();
    }
    // A guest's context for the portal at port, with path before the service.
    void Guest(int port, const std::string &path = "", const std::string &query = "")
    {
        std::string address = "127.0.0.1:" + std::to_string(port) + path;
        std::string service = "SarvoPortalGuestService" + query;
        AppYcsoapRequestContextConstruct(&context, allocator.get(), address.c_str(), service.c_str(), "", "", "", "",
                                         "", "", 1);
    }

    ZelHttpStack *stack_ = nullptr;
};

// Follows the order a guest's client needs: version, sign-in, linking the endpoint, joining. The
// guest id from the sign-in is carried into the later requests, and at the end the portal's own
// record of the requests is checked.
TEST_F(AppYcsoapPortalTest, GuestRoadStepByStep)
{
    auto portal = StartPortal("", {"--agent", "SarvoDesktop", "--strict"});
    int port = portal->Port();
    ASSERT_GT(port, 0) << portal->Output();
    Guest(port);

    AppYcsoapPortalVersionRecord version = {};
    ASSERT_EQ(AppYcsoapGetPortalVersionRequest(&context, &version, "SarvoPortalGuestService"), 0) << AllLines();
    EXPECT_STREQ(version.portalVersion, "3.4.0");
    EXPECT_STREQ(context.portalVersion, "3.4.0");
    EXPECT_EQ(version.header.faultCode, 1000);

    AppYcsoapLogInGuestRecord guest = {};
    strcpy(guest.roomKey, "KEY123");
    // The ampersand has to be escaped in the request. The last check of this test looks for it as
    // &amp; in the body the portal received.
    strcpy(guest.guestName, "Bea & Co");
    ASSERT_EQ(AppYcsoapLogInGuest(&context, &guest), 0) << AllLines();
    EXPECT_EQ(guest.guestId, 4007u);
    EXPECT_EQ(guest.roomLocked, 1);
    EXPECT_EQ(guest.roomHasPin, 1);
    EXPECT_STREQ(guest.signIn.pak, "guest-pak-secret");
    EXPECT_STREQ(guest.signIn.pak2, "guest-pak2-secret");
    EXPECT_STREQ(guest.signIn.smAddress, "sm.portal.test:17992");
    EXPECT_EQ(guest.signIn.proxyKind, 2u) << "both proxies came";
    EXPECT_STREQ(guest.signIn.proxyAddress, "mp.portal.test");
    EXPECT_STREQ(guest.signIn.reverseProxy, "rp.portal.test");
    EXPECT_STREQ(guest.signIn.clientIpAddress, "192.0.2.7");
    EXPECT_STREQ(guest.signIn.locTag, "DEFAULT");
    EXPECT_STREQ(guest.userName, "guest4007");

    AppYcsoapLinkEndpointGuestRecord link = {};
    link.guestId = guest.guestId;
    strcpy(link.endpointId, "EP-1");
    EXPECT_EQ(AppYcsoapLinkEndpointGuest(&context, &link), 0);
    EXPECT_EQ(link.ok, 1);

    AppYcsoapJoinConferenceGuestRecord join = {};
    join.guestId = guest.guestId;
    strcpy(join.pin, "4321");
    EXPECT_EQ(AppYcsoapJoinConferenceGuest(&context, &join), 0);
    EXPECT_EQ(join.ok, 1);
    // Building the context anew selects another reply for the same operation. Here the join
    // returns 0 although ok ends as 0, so a caller has to read ok as well as the return value. The
    // 7 shows that the field is really written.
    Guest(port, "", "?reply=joinConferenceGuest-lower");
    join.ok = 7;
    EXPECT_EQ(AppYcsoapJoinConferenceGuest(&context, &join), 0);
    EXPECT_EQ(join.ok, 0);
    EXPECT_EQ(join.header.result, 0);

    std::vector<std::string> requests = portal->Requests(5);
    // Five requests are the version, the sign-in, the link and two joins. The last join was sent
    // with a query, yet the portal lists the same bare path for it, so one path check fits all
    // five.
    ASSERT_EQ(requests.size(), 5u) << portal->Output();
    const char *actions[] = {"GetPortalVersionRequest", "logInGuest", "linkEndpointGuest", "joinConferenceGuest",
                             "joinConferenceGuest"};
    for (size_t i = 0; i < requests.size(); i++)
    {
        SCOPED_TRACE(requests[i]);
        EXPECT_NE(requests[i].find(std::string("\"soapaction\": \"") + actions[i] + "\""), std::string::npos);
        EXPECT_NE(requests[i].find("\"errors\": []"), std::string::npos);
        EXPECT_EQ(requests[i].find("Authorization"), std::string::npos);
        EXPECT_NE(requests[i].find("\"path\": \"/SarvoPortalGuestService\""), std::string::npos);
    }
    EXPECT_NE(requests[1].find("<gues:guestName>Bea &amp; Co</gues:guestName>"), std::string::npos);
}

// The password contains a colon. Name and password are joined to ann:pa:ss, and in Basic
// credentials only the first colon separates them, so the rest must arrive unchanged.
TEST_F(AppYcsoapPortalTest, UserSignInOverTlsCarriesBasicCredentials)
{
    auto portal = StartPortal("portal", {"--user", "ann:pa:ss"});
    int port = portal->Port();
    ASSERT_GT(port, 0) << portal->Output();
    std::string address = "https://localhost:" + std::to_string(port);
    AppYcsoapRequestContextConstruct(&context, allocator.get(), address.c_str(), "SarvoPortalUserService", "ann",
                                     "pa:ss", "", "", "", "", 1);
    // Peer verification is switched on by the last argument above, so the certificate file must be
    // set before the sign-in is sent.
    AppYcsoapRequestContextSetCertificate(&context, Cert("portal.pem").c_str());
    AppYcsoapRequestContextSetNamespaceVersion(&context, "v1_1");
    AppYcsoapLogInRecord login = {};
    // Client type 2 goes out as the letter W, which is checked in the recorded request below.
    login.clientType = 2;
    ASSERT_EQ(AppYcsoapLogIn(&context, &login, ZEL_TRUE), 0) << AllLines();
    EXPECT_STREQ(login.signIn.pak, "user-pak-secret");
    EXPECT_STREQ(login.signIn.locTag, "EAST");
    EXPECT_EQ(login.signIn.proxyKind, 0u);
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_INFO, "No Sarvo proxy address in login response!"));
    std::vector<std::string> requests = portal->Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\"tls\": true"), std::string::npos);
    EXPECT_NE(requests[0].find("[\"Authorization\", \"Basic YW5uOnBhOnNz\"]"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("<user:ClientType>W</user:ClientType>"), std::string::npos);
    EXPECT_EQ(AllLines().find("pa:ss"), std::string::npos) << "no credentials in the log";
}

TEST_F(AppYcsoapPortalTest, FaultsAndOddRepliesFromThePortal)
{
    auto portal = StartPortal("");
    int port = portal->Port();
    ASSERT_GT(port, 0) << portal->Output();

    // The query tells the portal which fault to make. "Wrong%20PIN" is percent-encoded because it
    // travels in the URL, and the detail WrongPinFault leads to kind 6 and code 1004, as in the
    // scripted tests.
    Guest(port, "/fault/500", "?detail=WrongPinFault&text=Wrong%20PIN");
    AppYcsoapJoinConferenceGuestRecord join = {};
    EXPECT_EQ(AppYcsoapJoinConferenceGuest(&context, &join), 500);
    EXPECT_EQ(join.header.faultKind, 6);
    EXPECT_EQ(join.header.faultCode, 1004);
    EXPECT_EQ(join.header.result, 65535);

    // With an empty detail the kind stays 0 and the text decides: "Room is full" gives 1021. The
    // guest sign-in does set its code here, because the portal answered with an HTTP error.
    Guest(port, "/fault/500", "?detail=&text=Room%20is%20full");
    AppYcsoapLogInGuestRecord guest = {};
    EXPECT_EQ(AppYcsoapLogInGuest(&context, &guest), 500);
    EXPECT_EQ(guest.header.faultKind, 0);
    EXPECT_EQ(guest.header.faultCode, 1021);

    Guest(port, "/fault/500", "?detail=PrefixNotConfiguredFault&text=x");
    EXPECT_EQ(AppYcsoapLogInGuest(&context, &guest), 500);
    EXPECT_EQ(guest.header.faultKind, 11);
    EXPECT_EQ(guest.header.faultCode, 1022);

    // From here the portal answers without an HTTP error, but the body is of no use, so the result
    // is 2001 and the log tells the causes apart.
    Guest(port, "", "?reply=logInGuest-nopaks");
    EXPECT_EQ(AppYcsoapLogInGuest(&context, &guest), 2001);
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "Paks are empty - login can not procceed!"));

    Guest(port, "/empty");
    EXPECT_EQ(AppYcsoapLogInGuest(&context, &guest), 2001);
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "no data to parse!"));

    Guest(port, "", "?reply=header");
    EXPECT_EQ(AppYcsoapJoinConferenceGuest(&context, &join), 2001);

    // The stack must not follow the redirect by itself: the caller gets the 302 and the target,
    // and decides what to do with it.
    Guest(port, "/redirect", "?to=https://other.test/portal");
    AppYcsoapPortalVersionRecord version = {};
    EXPECT_EQ(AppYcsoapGetPortalVersionRequest(&context, &version, "SarvoPortalGuestService"), 302);
    EXPECT_STREQ(version.redirectUrl, "https://other.test/portal");
}

TEST_F(AppYcsoapPortalTest, ThousandOperationsLeaveNoSession)
{
    auto portal = StartPortal("");
    int port = portal->Port();
    ASSERT_GT(port, 0) << portal->Output();
    Guest(port);
    // The log's own records would otherwise pile up in the capture.
    log_.reset();
    // All rounds share one context and one stack, so anything an operation keeps would add up.
    // While the loop runs log_ is null and must not be used.
    for (int i = 0; i < 1000; i++)
    {
        AppYcsoapJoinConferenceGuestRecord join = {};
        join.guestId = (ZelUint32)i;
        ASSERT_EQ(AppYcsoapJoinConferenceGuest(&context, &join), 0) << i;
        ASSERT_EQ(join.ok, 1);
        // Checking after each operation names the first one that leaves a block behind. The count
        // must be 0 with the context still in use, so the context may not hold blocks of this
        // allocator either.
        ASSERT_EQ(allocator.outstandingBlocks(), 0) << "after operation " << i;
    }
    log_.reset(new zeltest::CapturingListener());
}

}  // namespace
