// The portal request threads against the test portal through the engine
// test host: thread names and serials, the joined-state and credential
// refusals, the 401 sign-out, the wire headers of user and guest services,
// the not-bound retries and the token failure on the virtual clock, the
// shutdown wait on a hanging request, and the response records judged by a
// Python struct script.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicConnectivity.h"
#include "AppLogicEvents.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "PortalCacheTestSupport.h"
#include "SarvoClientSoapInterface.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelThread.h"
#include "TestFileCache.h"
#include "TestFiles.h"

namespace {

// One result as a request thread delivered it. Make passes CollectReply to the engine; it stores
// the calling thread's name with a copy of the bytes and wakes WaitReplies, on which the tests
// block. Replies thus come through this path, while progress and other events for the host land in
// out_, and the portal's printed lines tell what went over the wire.
struct ThreadReply
{
    std::string thread;
    std::vector<unsigned char> block;
};

// What the request threads hand to the callback, with the thread's name.
std::mutex g_threadReplyLock;
// Signalled under g_threadReplyLock for each stored reply.
std::condition_variable g_replyArrived;
// In order of delivery. Requests that run side by side may finish in another order than they were
// made, so tests match such replies by type or request identifier.
std::vector<ThreadReply> g_threadReplies;

bool CollectReply(AppLogic *, uint32_t eventId, const void *data, uint32_t size)
{
    // Other events are accepted with true but not stored, so they do not disturb the counts in
    // WaitReplies.
    if (eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT)
        return true;
    std::lock_guard<std::mutex> hold(g_threadReplyLock);
    const auto *bytes = static_cast<const unsigned char *>(data);
    // The name is read here because the callback runs on the request's own thread; the test thread
    // could not ask for it later.
    g_threadReplies.push_back({ZelThreadGetName(ZelThreadGetCurrent()), std::vector<unsigned char>(bytes, bytes + size)});
    g_replyArrived.notify_all();
    return true;
}

// Waits until count replies have come since the test began; it is a total, not a number of new
// ones. After 60 seconds it returns what there is, so callers check the size. A count of 0 returns
// at once.
std::vector<ThreadReply> WaitReplies(size_t count)
{
    std::unique_lock<std::mutex> hold(g_threadReplyLock);
    g_replyArrived.wait_for(hold, std::chrono::seconds(60), [&] { return g_threadReplies.size() >= count; });
    return g_threadReplies;
}

// The base for the request thread tests. A test calls StartPortal or StartTlsPortal, which set
// address_, then Make, which sends to that address, and then waits for replies, log lines or
// portal output. Guest mode, manager status and token live in the engine's globals, so a test sets
// them before the request that depends on them.
class PortalThreadTest : public EngineFolders
{
protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        {
            // The list is global and would otherwise still hold the replies of the test before.
            std::lock_guard<std::mutex> hold(g_threadReplyLock);
            g_threadReplies.clear();
        }
        ASSERT_TRUE(Start(&out_));
        // The start sets the log up: listen from here on.
        log_ = std::make_unique<LogRecorder>();
        // Process-wide state of the request code; a proxy choice, password or session key from an
        // earlier test would change the outcome here.
        SoapInterfaceResetWebProxyChoice();
        SoapInterfaceClearRememberedPassword();
        SoapInterfaceSetSessionKey("");
    }
    void TearDown() override
    {
        // Guest mode and manager status may be read by running threads, so they are put back only
        // after the last one has ended.
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        AppLogicGetManager(&appLogic)->guestMode.store(0);
        AppLogicGetManager(&appLogic)->status.store(APP_MANAGER_INACTIVE);
        EngineFolders::TearDown();
        log_.reset();
        // The portal goes last, so that threads still waiting above could get their answers.
        portal_.reset();
    }

    // The test portal with its scenario answers; its address.
    void StartPortal(std::vector<std::string> answers = {}, const std::string &path = "/services/",
                     std::vector<std::string> argv = {})
    {
        // The interpreter and the script must lead the command line; the caller's own options
        // follow them.
        argv.insert(argv.begin(), {ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"});
        // Read at this point, so a test that wants strict_ off must clear it before it starts the
        // portal.
        if (strict_)
            argv.push_back("--strict");
        for (const std::string &a : answers)
            argv.insert(argv.end(), {"--answer", a});
        // A second call starts the new portal before the old one is destroyed, so the two get
        // different ports and address_ changes.
        portal_.reset(new zeltlstest::ChildProcess(argv));
        const int port = portal_->WaitForNumberAfter("{\"listening\": ");
        ASSERT_GT(port, 0);
        // The path may carry a scenario for the portal, as "/fault/extension/services/" does.
        address_ = "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // The portal over TLS; its self-signed certificate is accepted through
    // the certificate exception of the account "ann".
    void StartTlsPortal(const std::string &path, std::vector<std::string> argv = {})
    {
        const std::string certificates = folder_ + "/certs";
        std::filesystem::create_directories(certificates);
        ASSERT_TRUE(quorveltest::filecache::PortalCertificates(ZEL_PYTHON3, PORTAL_CERTIFICATES_SCRIPT, certificates));
        argv.insert(argv.end(), {"--cert", certificates + "/portal.pem", "--key", certificates + "/portal.key"});
        StartPortal({}, path, argv);
        // Replaces the four characters "http" and leaves "://" and the rest as they are.
        address_.replace(0, 4, "https");
        // The exception names the full address with its port, so it can be formed only after the
        // portal has started and the scheme is changed.
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(&appConfig, (address_ + ";ann").c_str()));
    }
    // The JSON lines of requests the portal printed (it prints a request
    // before answering it).
    static std::vector<std::string> RequestLines(const std::string &output)
    {
        // Works on a given text, so WaitRequests can apply it to the output it is handed while it
        // waits.
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("{\"request\": ", 0) == 0)
                lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Requests() { return RequestLines(portal_->Output()); }
    bool WaitRequests(size_t count)
    {
        // True as soon as at least count requests are printed. Tests that need an exact number
        // compare Requests().size() afterwards.
        return portal_->WaitUntil([&](const std::string &out) { return RequestLines(out).size() >= count; },
                                  std::chrono::seconds(60));
    }

    // An empty request of the given type. Its fields array begins at record offset 8, behind type
    // and identifier, so the tests write record offset 12 as fields + 4 or as 12 - 8.
    static SarvoClientPrivateSoapRequest Request(ZelUint32 type, ZelUint32 requestId = 7)
    {
        SarvoClientPrivateSoapRequest request;
        // Clears the raw fields too; text copied in later without its terminator relies on these
        // zeros.
        memset(&request, 0, sizeof request);
        request.type = type;
        request.requestId = requestId;
        return request;
    }
    // Sends to the address of the portal started last, with a user and password passed along.
    // Those alone do not sign the user in: without a token or a remembered password a user request
    // is rejected.
    void Make(const SarvoClientPrivateSoapRequest &request, SarvoClientSoapReplyCallback callback = CollectReply)
    {
        SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, address_.c_str(), "ann", "secret", callback);
    }
    // Puts a token in the configuration, which user requests need to get past the credential
    // check.
    static void SignInWithToken() { ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123")); }

    // Runs the layout script over one delivered record; its JSON output.
    std::string Layout(const std::string &kind, const std::vector<unsigned char> &block)
    {
        // Named by kind, so a second record of the same kind replaces the first.
        const std::string file = folder_ + "/record-" + kind + ".bin";
        FILE *f = fopen(file.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        fwrite(block.data(), 1, block.size(), f);
        fclose(f);
        // The script's error output is merged in, so a failed check shows its reason.
        const std::string command =
            std::string(ZEL_PYTHON3) + " " + PORTAL_RECORDS_SCRIPT + " " + kind + " " + file + " 2>&1";
        std::string output;
        FILE *p = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        // Reads up to the end of the output, so the script cannot block on a full pipe before
        // pclose waits for it.
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            output.append(buffer, n);
        // The script must end with status 0; otherwise its output becomes the failure message.
        EXPECT_EQ(pclose(p), 0) << output;
        return output;
    }

    OutRecorder out_;
    // A pointer, because it has to be made after the engine's start and dropped after its stop.
    std::unique_ptr<LogRecorder> log_;
    std::unique_ptr<zeltlstest::ChildProcess> portal_;
    std::string address_;
    bool strict_ = true;  // requests that are not SOAP posts are refused
};

TEST_F(PortalThreadTest, RequestsInARowRunOnConsecutiveSerialsWithTheWireHeaders)
{
    // Under /user/ the portal asks for the endpoint's Basic credentials,
    // which go only over TLS.
    StartTlsPortal("/user/services/", {"--user", "0123456789ABCDEF0123456789ABCDEF:tok-123"});
    SignInWithToken();
    Make(Request(20));
    Make(Request(20));
    // Both user requests must be answered before guest mode is switched on; one still running
    // could be refused as a guest's.
    ASSERT_EQ(WaitReplies(2).size(), 2u);
    // A guest service carries no credentials (and is refused here).
    AppLogicGetManager(&appLogic)->guestMode.store(1);
    Make(Request(54));
    const std::vector<ThreadReply> replies = WaitReplies(3);
    ASSERT_EQ(replies.size(), 3u) << portal_->Output();
    // The serial is the number at the end of the thread's name, one thread for each request.
    std::vector<unsigned> serials;
    for (const ThreadReply &reply : replies)
    {
        unsigned serial = 0;
        ASSERT_EQ(sscanf(reply.thread.c_str(), "SarvoClientYcsoapThread_%u", &serial), 1) << reply.thread;
        serials.push_back(serial);
    }
    // Completion order is open, so the serials are sorted before checking that they follow each
    // other, as 5, 6 and 7 would.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials[1], serials[0] + 1);
    EXPECT_EQ(serials[2], serials[0] + 2);

    ASSERT_TRUE(WaitRequests(3)) << portal_->Output();
    const std::vector<std::string> requests = Requests();
    // Basic credentials of the endpoint and its token on the user service.
    const std::string basic = "\"Basic MDEyMzQ1Njc4OUFCQ0RFRjAxMjM0NTY3ODlBQkNERUY6dG9rLTEyMw==\"";
    // A user-service line without the Authorization header falls into neither branch, so an
    // unauthenticated first try does not upset the counts.
    int user = 0, guest = 0;
    for (const std::string &r : requests)
    {
        EXPECT_NE(r.find("\"errors\": []"), std::string::npos) << r;  // quoted SOAPAction, agent
        EXPECT_NE(r.find("\"agent\": \"SarvoDesktop\""), std::string::npos) << r;
        if (r.find("SarvoPortalGuestService") != std::string::npos)
        {
            guest++;
            EXPECT_EQ(r.find("Authorization"), std::string::npos) << r;
        }
        else if (r.find("Authorization") != std::string::npos)
        {
            user++;
            EXPECT_NE(r.find("SarvoPortalUserService"), std::string::npos) << r;
            EXPECT_NE(r.find(basic), std::string::npos) << r;
        }
    }
    EXPECT_EQ(user, 2);
    EXPECT_EQ(guest, 1);
    // The first two replies are the user requests, since both had arrived before the guest request
    // was made.
    EXPECT_EQ(Word(replies[0].block, 8), 200u);
    EXPECT_EQ(Word(replies[1].block, 8), 200u);
}

// The portal's features answer: stored as the user's, logged, sent to the
// host as OUT 2715 in its layout, and the media proxy's TLS and the
// setting's mark follow it, whatever the setting said before.
TEST_F(PortalThreadTest, FeaturesAnswerReachesTheHostAndDecidesTheProxyTls)
{
    // One feature per case, with the number it must get in the host's record and what it means for
    // the proxy's TLS: TlsTunneling turns it on, a list without it turns it off.
    const struct Case
    {
        const char *names;
        ZelUint32 type;  // the one feature listed
        bool tls;
    } cases[] = {{"TlsTunneling", 6, true}, {"Guest", 2, false}};
    SignInWithToken();
    // Runs on across the cases, because WaitReplies counts from the start of the test.
    size_t replies = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names);
        // Drops the features of the case before, so that the new answer has to make them known
        // again.
        AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
        // Sets the opposite of what the answer should bring; otherwise a setting left alone would
        // pass as well.
        ASSERT_TRUE(c.tls ? AppConfigurationDisableSarvoProxyTls(&appConfig)
                          : AppConfigurationEnableSarvoProxyTls(&appConfig));
        ASSERT_EQ(c.tls ? ZEL_FALSE : ZEL_TRUE, IsSarvoProxyTlsEnabled(&appLogic)) << "the setting before the answer";
        // The address ends in "&service=", so the service name that the client appends becomes a
        // query value and the names reach the portal intact.
        StartPortal({}, std::string("/features/services/?names=") + c.names + "&service=");
        // Events of the case before stay recorded; this count skips them below.
        const size_t sent = out_.Count(SARVO_CLIENT_OUT_EVENT_PORTAL_FEATURES);
        Make(Request(54));
        ASSERT_EQ(WaitReplies(++replies).size(), replies) << portal_->Output();
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PORTAL_FEATURES, sent + 1);
        const std::vector<OutEvent> events = out_.WithId(SARVO_CLIENT_OUT_EVENT_PORTAL_FEATURES, sent);
        ASSERT_EQ(events.size(), 1u);
        const std::vector<unsigned char> &block = events[0].block;
        ASSERT_EQ(block.size(), 140u);
        EXPECT_EQ(Word(block, 0), 1u) << "count";
        EXPECT_EQ(Word(block, 4), c.type);
        EXPECT_EQ(block[8], 1u) << "enabled";
        // One feature ends at byte 8. The remaining bytes up to 139 must be zero, so no stale
        // memory goes to the host.
        for (size_t i = 9; i < block.size(); i++)
            ASSERT_EQ(block[i], 0u) << i;
        EXPECT_TRUE(AppLogicArePortalFeaturesKnown(&appLogic, ZEL_FALSE));
        EXPECT_EQ(c.tls ? ZEL_TRUE : ZEL_FALSE, IsSarvoProxyTlsEnabled(&appLogic));
        EXPECT_EQ(c.tls ? 1u : 0u, AppConfigurationGetSarvoProxyTls(&appConfig)) << "the mark";
        // Both cases log this same line, so the count can be above 1 in the second.
        EXPECT_GE(log_->Count("ListPortalFeature for guest=0"), 1u);
        EXPECT_GE(log_->Count(std::string("...PortalFeature: (") + std::to_string(c.type) + ",  " +
                              (c.tls ? "TLS_TUNNELING" : "GUEST") + ") = 1"),
                  1u);
    }
    // Features and setting would outlast the test, so both go back to unknown and off.
    AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
    ASSERT_TRUE(AppConfigurationDisableSarvoProxyTls(&appConfig));
}

TEST_F(PortalThreadTest, JoinedOnlyTypeAndMissingCredentialsStartNothingOrDeliverNothing)
{
    StartPortal();
    Make(Request(36));
    EXPECT_EQ(log_->Count("Soap request 36 is allowed only in connected state. Current state is 0"), 1u);
    // Type 36 is refused on the calling thread, before any thread starts; so the log and the count
    // can be checked without waiting.
    EXPECT_EQ(SoapInterfaceActiveThreadCount(), 0u);

    // No token and no remembered password: rejected on its thread.
    Make(Request(20));
    // The credential check runs on the request's thread, so its log line has to be waited for.
    ASSERT_TRUE(zeltransporttest::Eventually(
        [&] { return log_->Count("Invalid authentication credentials. SOAP request 20 is rejected") == 1; },
        std::chrono::seconds(30)));
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                             std::chrono::seconds(30)));
    // A guest signed in: user requests are refused.
    SignInWithToken();
    // The token is in place now, so the refusal that follows can only come from guest mode.
    AppLogicGetManager(&appLogic)->guestMode.store(1);
    Make(Request(16));
    ASSERT_TRUE(zeltransporttest::Eventually(
        [&] { return log_->Count("Rejecting SOAP request 16 received when Guest is loggedin") == 1; },
        std::chrono::seconds(30)));
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                             std::chrono::seconds(30)));
    // All request threads have ended by now, so no reply can still be on its way.
    EXPECT_TRUE(WaitReplies(0).empty());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(PortalThreadTest, RefusedCredentialsSignOutExceptForALogout)
{
    StartPortal({"LogoutRequest=401", "SearchMyContactsRequest=401"});
    SignInWithToken();
    Make(Request(9));
    // The logout is finished before the search is made; this fixes the order of their events, on
    // which the check at the end rests.
    ASSERT_EQ(WaitReplies(1).size(), 1u);
    Make(Request(16));
    ASSERT_EQ(WaitReplies(2).size(), 2u);
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
    const std::vector<ThreadReply> replies = WaitReplies(2);
    EXPECT_EQ(Word(replies[0].block, 0), 9u);
    // The word at 8 carries the portal's HTTP status; both replies report the 401, but only the
    // search signs the user out.
    EXPECT_EQ(Word(replies[0].block, 8), 401u);
    EXPECT_EQ(Word(replies[1].block, 0), 16u);
    EXPECT_EQ(Word(replies[1].block, 8), 401u);
    // Events are handled in order: the logout's would have come first.
    const std::vector<OutEvent> signedOut = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT);
    ASSERT_EQ(signedOut.size(), 1u);
    EXPECT_EQ(Word(signedOut[0].block, 0), 4u);  // cause 3: the credentials were refused
}

TEST_F(PortalThreadTest, EndpointDetailsNotBoundAreSentSixTimesOneSecondApart)
{
    StartPortal({"SetEndpointDetails=notbound"});
    SignInWithToken();
    AppLogicGetManager(&appLogic)->status.store(APP_MANAGER_ACTIVE);
    // The request identifier stays 0; this type carries its own identifier in the fields, and the
    // reply is checked for that one.
    SarvoClientPrivateSoapRequest request = Request(72, 0);
    const ZelUint32 id = 4242;
    memcpy(request.fields + 4, &id, 4);  // offset 12
    strcpy(reinterpret_cast<char *>(request.fields + 8), "EID-1");
    // Taken from the clock that the pump moves, so the pauses can be measured without sitting
    // through them in real time.
    const ZelTime before = ZelTimeGetCurrentMonotonicTime();
    std::vector<ThreadReply> replies;
    {
        // Must live until the reply is there, as the pauses between the tries pass only while the
        // clock is moved.
        ClockPump pump;
        Make(request);
        replies = WaitReplies(1);
    }
    const ZelTime elapsed = ZelTimeGetCurrentMonotonicTime() - before;
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(WaitRequests(6));
    EXPECT_EQ(Requests().size(), 6u);
    // Six tries have five pauses between them, so at least five seconds must have gone by.
    EXPECT_GE(elapsed, 5 * ZEL_TIME_NS_PER_SEC);
    EXPECT_EQ(Word(replies[0].block, 12), id);
    EXPECT_EQ(Word(replies[0].block, 16), 1019u);
    // The reply is its five-word header and nothing more, with the result 1019 in the last word.
    EXPECT_EQ(replies[0].block.size(), 20u);
}

TEST_F(PortalThreadTest, FailedTokenGenerationIsReportedAlsoWithARememberedPassword)
{
    StartPortal({"GenerateAuthTokenRequest=notbound"});
    // Session key and password are recognisable texts, so the loop at the end can look for them in
    // each log line.
    SoapInterfaceSetSessionKey("sak-secret-77");
    SoapInterfaceRememberPassword("remembered-pw");
    SarvoClientPrivateSoapRequest request = Request(53, 5);
    strcpy(reinterpret_cast<char *>(request.fields + 4), "EID-1");
    Make(request);
    const std::vector<ThreadReply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(log_->Count("GenerateAuthToken Request failed, but has password"), 1u);
    // The remembered password changes the log line, but the host still gets the failure as 1019.
    EXPECT_NE(Layout("text", replies[0].block).find("\"result\": 1019"), std::string::npos);
    for (const std::string &line : log_->Lines())
    {
        EXPECT_EQ(line.find("sak-secret-77"), std::string::npos) << line;
        EXPECT_EQ(line.find("remembered-pw"), std::string::npos) << line;
    }
}

TEST_F(PortalThreadTest, StopWaitsEighteenTimesForAHangingRequestOnTheVirtualClock)
{
    StartPortal({"MyAccountRequest=silent"});
    SignInWithToken();
    Make(Request(20));
    // The stop has to meet a request that is already open at the portal, and this makes sure of
    // it.
    ASSERT_TRUE(WaitRequests(1));
    // Declared outside the braces, so the result is still there when the pump has ended.
    ZelBool stopped;
    {
        ClockPump pump;
        // The request hangs for good, so the stop uses up its waits, logs each one, and returns
        // false with the thread still active.
        stopped = AppLogicStop(&appLogic);
    }
    EXPECT_FALSE(stopped);
    EXPECT_EQ(log_->Count("SOAP threads active = 1, shutdown delayed"), 18u);
    EXPECT_EQ(log_->Count("SOAP threads active = 1, shutdown continues"), 1u);
    // The portal goes; the thread fails, delivers and is joined by the reap.
    portal_.reset();
    // With the portal's process gone the connection breaks, which is what lets the hanging request
    // end.
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                             std::chrono::seconds(60)));
    EXPECT_TRUE(SoapInterfaceReapThreads());
}

TEST_F(PortalThreadTest, RefusingWebProxyIsLeftForTheDirectRoadAndLaterSkipped)
{
    // Over TLS the client has to ask the proxy for a tunnel, and this proxy grants one only to
    // port 9.
    StartTlsPortal("/services/", {"--answer", "SearchRequest=list"});
    // tinyproxy tunnels only to a port that is not the portal's.
    zeltlstest::ChildProcess proxy({ZEL_PYTHON3, QUORVEL_WEBPROXY_PEERS "/runpeer.py", "tinyproxy", "--connect-port", "9"});
    const int proxyPort = proxy.WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(proxyPort, 0);
    ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, 0x28 | 0x800));
    ASSERT_TRUE(AppConfigurationSetWebProxyAddress(&appConfig, "127.0.0.1"));
    ASSERT_TRUE(AppConfigurationSetWebProxyPort(&appConfig, std::to_string(proxyPort).c_str()));
    // Search is a user request and needs the token, whichever road it takes.
    SignInWithToken();
    Make(Request(12, 1));
    std::vector<ThreadReply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Word(replies[0].block, 28), 1000u);
    EXPECT_EQ(log_->Count("Search Request failed using web proxy and successful without web-proxy"), 1u);
    // The first search leaves this choice behind for the process; SetUp resets it, or the next
    // test would start with the proxy already ruled out.
    EXPECT_EQ(SoapInterfaceGetWebProxyChoice(), 2u);
    // The first search tried the proxy once. The same count after the second search shows that it
    // did not try again.
    const size_t discoveries = log_->Count("WebProxy might be required for SarvoPortalUserService");
    EXPECT_EQ(discoveries, 1u);
    Make(Request(12, 2));
    replies = WaitReplies(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Word(replies[1].block, 28), 1000u);
    EXPECT_EQ(log_->Count("WebProxy might be required for SarvoPortalUserService"), discoveries);
    // The portal saw the retry and the second request, both direct.
    ASSERT_TRUE(WaitRequests(2));
    // The proxy turned the first try down, so the portal saw one request for each search.
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(PortalThreadTest, ClientVersionWithoutPortalAddressIsAnsweredUnsent)
{
    // Runs just to show at the end that nothing reached it; the request itself gets an empty
    // address.
    StartPortal();
    SarvoClientPrivateSoapRequest request = Request(1, 3);
    // Any value but 0 comes back as 1: the 9 set here is checked as 1 at byte 16 of the reply.
    request.fields[4] = 9;  // the reply flag, any non-zero value
    SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, "", "ann", "secret", CollectReply);
    const std::vector<ThreadReply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].block.size(), 988u);
    EXPECT_EQ(Word(replies[0].block, 0), 1u);
    // The reason stands at 4, the place of the client error, and the request's identifier is still
    // returned at 12.
    EXPECT_EQ(Word(replies[0].block, 4), 2006u);
    EXPECT_EQ(Word(replies[0].block, 12), 3u);
    EXPECT_EQ(replies[0].block[16], 1u);
    EXPECT_NE(Layout("version", replies[0].block).find("\"replyFlag\": 1"), std::string::npos);
    EXPECT_EQ(log_->Count("No portal address. Client version request not sent"), 1u);
    EXPECT_TRUE(Requests().empty());
}

// A download request of mode 6 into path.
SarvoClientPrivateSoapRequest DownloadRequest(const std::string &url, const std::string &path)
{
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    request.type = 2;
    request.requestId = 21;
    // Copied without a terminator; the zeroed record supplies it. The field runs from record
    // offset 8 to 944, so the address must stay below 936 characters.
    memcpy(request.fields, url.data(), url.size());
    const ZelUint32 mode = 6;
    // 944 and 952 are offsets in the whole record; fields starts at 8, hence the subtraction.
    memcpy(request.fields + 944 - 8, &mode, 4);
    // Widens the path to two bytes per character, low byte first, with the high byte left at zero,
    // so it suits plain ASCII paths. The character at index 1 lands at fields[946]. Stopping at
    // 255 keeps the path's length bounded.
    for (size_t i = 0; i < path.size() && i < 255; i++)
        request.fields[952 - 8 + 2 * i] = (ZelUint8)path[i];
    return request;
}

TEST_F(PortalThreadTest, DownloadCreatesItsOwnFileAndNeverFollowsALink)
{
    strict_ = false;  // a download is no SOAP post
    StartPortal();
    SoapInterfaceSetSessionKey("sak-1");
    // Cuts the address before "/services/" and appends the portal's download page, which sends as
    // many bytes as size says.
    const std::string url = address_.substr(0, address_.find("/services/")) + "/download?size=5000";
    const std::string file = folder_ + "/download.bin";
    Make(DownloadRequest(url, file));
    std::vector<ThreadReply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].block.size(), 1064u);
    EXPECT_EQ(Word(replies[0].block, 16), 3u);  // done
    EXPECT_EQ(Word(replies[0].block, 12), 21u);
    const std::string decoded = Layout("download", replies[0].block);
    EXPECT_NE(decoded.find("\"path\": \"" + file + "\""), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("\"progress\": 0.0"), std::string::npos) << decoded;
    struct stat info;
    // lstat describes the path itself, so a link there would not pass for the file.
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 5000);
    std::string data = quorveltest::ReadFileText(file);
    // The size is checked first, so the loop covers the file in full: byte 250 is 250 and byte 251
    // starts again at 0. The odd period makes a block that was lost, doubled or shifted show up.
    ASSERT_EQ(data.size(), 5000u);
    for (size_t i = 0; i < data.size(); i++)
        ASSERT_EQ((unsigned char)data[i], i % 251) << i;
    // Progress went to the host as state 2 with its percentage.
    bool progress = false;
    // The final record went to the callback; the progress records went to the host and are looked
    // for among its events.
    for (const OutEvent &event : out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT))
        if (event.block.size() == 1064 && Word(event.block, 16) == 2)
        {
            progress = true;
            EXPECT_NE(Layout("download", event.block).find("\"file\": 0"), std::string::npos);
        }
    EXPECT_TRUE(progress);

    // A link planted at the path is not followed: its target stays as it was.
    const std::string target = folder_ + "/target.txt";
    { std::ofstream(target) << "keep"; }
    const std::string link = folder_ + "/link.bin";
    // The link is in place before the request, so the download finds its path already taken.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Make(DownloadRequest(url, link));
    replies = WaitReplies(2);
    ASSERT_EQ(replies.size(), 2u);
    // The request fails as a whole instead of picking another name, and the target is read
    // afterwards to show it was not written.
    EXPECT_EQ(Word(replies[1].block, 16), 5u);  // failed
    EXPECT_EQ(log_->Count("create for download file failed"), 1u);
    std::string text = quorveltest::ReadFileText(target);
    EXPECT_EQ(text, "keep");
}

TEST_F(PortalThreadTest, JoinByDisplayNameRunsAsAJoinWithTheEntityFound)
{
    StartPortal({"SearchRequest=list"});
    SignInWithToken();
    // Type 6 names the room by display name. The client first searches for the name and then joins
    // the entity found, which makes two requests for one reply.
    SarvoClientPrivateSoapRequest byName = Request(6, 31);
    strcpy(reinterpret_cast<char *>(byName.fields), "Entity 2");
    Make(byName);
    std::vector<ThreadReply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Word(replies[0].block, 0), 5u);  // answered as a plain join
    EXPECT_EQ(replies[0].block.size(), 24u);
    ASSERT_TRUE(WaitRequests(2));
    // The second request carries the identifier of "Entity 2" from the search answer, not the
    // name.
    EXPECT_NE(Requests()[1].find("<user:conferenceID>2</user:conferenceID>"), std::string::npos) << Requests()[1];

    // No one of that name on the first of several pages: a failure, and
    // nothing more is sent.
    strcpy(reinterpret_cast<char *>(byName.fields), "Entity 22");
    Make(byName);
    SarvoClientPrivateSoapRequest call = Request(19, 32);
    strcpy(reinterpret_cast<char *>(call.fields), "entity 1");  // names compare with case
    Make(call);
    replies = WaitReplies(3);
    ASSERT_EQ(replies.size(), 3u);
    // The two failures may arrive in either order, so the identifier at 12 tells them apart: 31 is
    // the join and 32 the call. Each is reported under its plain type, 6 as 5 and 19 as 18.
    for (size_t i = 1; i < 3; i++)
    {
        const bool join = Word(replies[i].block, 12) == 31;
        EXPECT_EQ(Word(replies[i].block, 0), join ? 5u : 18u);
        EXPECT_EQ(Word(replies[i].block, 16), 1001u);
    }
    ASSERT_TRUE(WaitRequests(4));
    // Two requests from the join that worked and one search for each name not found; neither
    // failure went on to a join or call.
    EXPECT_EQ(Requests().size(), 4u);
}

TEST_F(PortalThreadTest, HostRequestsReachTheHostAndShortOnesAreRefused)
{
    StartPortal({"SearchRequest=list"});
    SignInWithToken();
    // A request sent as an event names no portal, so the address has to come from the
    // configuration.
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, address_.c_str()));
    SarvoClientPrivateSoapRequest search = Request(12, 77);
    const ZelUint32 limit = 10;
    memcpy(search.fields + 4, &limit, 4);
    // Too short for a search's fields: refused before any thread.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP, &search, 100));
    // The same record at its full size passes. The event call returned true for the short one too,
    // so the refusal shows only in the log.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP, &search, sizeof search));
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, 1);
    const std::vector<OutEvent> results = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT);
    // One result, although two events were sent: the short one was dropped without an answer.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(Word(results[0].block, 12), 77u);
    EXPECT_EQ(Word(results[0].block, 24), 3u);
    EXPECT_EQ(log_->Count("SOAP request 12 of 100 bytes is too short, 152 needed"), 1u);
    ASSERT_TRUE(WaitRequests(1));
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(PortalThreadTest, LockOfTheCurrentRoomReportsAFailedConferenceIdentifierFetch)
{
    StartPortal({"GetConferenceIDRequest=notbound"});
    SignInWithToken();
    // With no conference identifier stored, the lock has to fetch one first, and that fetch is
    // what the portal refuses.
    SoapInterfaceSetConferenceId("");
    Make(Request(29, 9));
    const std::vector<ThreadReply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    // The fetch's outcome, combined into one code; no lock was sent.
    EXPECT_EQ(Word(replies[0].block, 0), 29u);
    EXPECT_EQ(Word(replies[0].block, 4), 65535u);
    EXPECT_EQ(Word(replies[0].block, 8), 500u);
    EXPECT_EQ(Word(replies[0].block, 16), 1019u);
    ASSERT_TRUE(WaitRequests(1));
    const std::vector<std::string> requests = Requests();
    // The fetch is the one request made; a lock sent without an identifier would be a second.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\"soapaction\": \"GetConferenceIDRequest\""), std::string::npos) << requests[0];
}

TEST_F(PortalThreadTest, ResponseRecordsKeepTheirLayout)
{
    StartPortal({"SearchRequest=list", "GetParticipantsRequest=list"});
    SignInWithToken();
    SarvoClientPrivateSoapRequest search = Request(12, 11);
    // The values differ from each other and from 0, so start and limit swapped in the record would
    // show in the decoded output.
    const ZelUint32 start = 4, limit = 40;
    memcpy(search.fields + 0, &start, 4);
    memcpy(search.fields + 4, &limit, 4);
    Make(search);
    Make(Request(20, 12));
    SarvoClientPrivateSoapRequest participants = Request(24, 13);
    strcpy(reinterpret_cast<char *>(participants.fields), "conf-1");
    // In this type the two numbers come behind a text field, at record offsets 140 and 144.
    memcpy(participants.fields + 140 - 8, &start, 4);
    memcpy(participants.fields + 144 - 8, &limit, 4);
    Make(participants);
    std::vector<ThreadReply> replies = WaitReplies(3);
    ASSERT_EQ(replies.size(), 3u);
    // The three requests run side by side, so each reply is recognised by the type in its first
    // word and not by its place.
    for (const ThreadReply &reply : replies)
    {
        if (Word(reply.block, 0) == 12)
        {
            const std::string decoded = Layout("entitylist", reply.block);
            EXPECT_NE(decoded.find("\"count\": 3"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("\"total\": 250"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("\"start\": 4"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("\"requestId\": 11"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("\"result\": 1000"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("\"displayName\": \"Entity 3\""), std::string::npos) << decoded;
            // Absent statuses take the record's defaults.
            EXPECT_NE(decoded.find("\"MemberMode\": 3"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("\"RoomStatus\": 3"), std::string::npos) << decoded;
        }
        else if (Word(reply.block, 0) == 24)
        {
            const std::string decoded = Layout("participants", reply.block);
            EXPECT_NE(decoded.find("\"count\": 3"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("\"start\": 4"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("\"guest\": 0"), std::string::npos) << decoded;
        }
        else
        {
            const std::string decoded = Layout("entity", reply.block);
            EXPECT_NE(decoded.find("\"type\": 20"), std::string::npos) << decoded;
            EXPECT_NE(decoded.find("\"requestId\": 12"), std::string::npos) << decoded;
        }
    }
}


// Internal events the request threads post, caught on the event thread.
std::mutex g_postedLock;
// The event's number with a copy of its data, in the order caught.
std::vector<std::pair<ZelUint32, std::vector<unsigned char>>> g_posted;

// A handler is not told which event it serves, so each number gets its own instance of the
// function, with the number built in.
template <ZelUint32 Id>
void CatchPosted(AppLogic *, const void *data, ZelUint32 size)
{
    std::lock_guard<std::mutex> hold(g_postedLock);
    const auto *bytes = static_cast<const unsigned char *>(data);
    // An event may come without data; it is then stored with an empty block, so it still counts.
    g_posted.push_back({Id, bytes != nullptr ? std::vector<unsigned char>(bytes, bytes + size)
                                             : std::vector<unsigned char>()});
}

// Takes g_postedLock itself, and the lock is not recursive: a caller must not hold it.
size_t PostedCount(ZelUint32 id)
{
    std::lock_guard<std::mutex> hold(g_postedLock);
    return static_cast<size_t>(
        std::count_if(g_posted.begin(), g_posted.end(), [id](const auto &event) { return event.first == id; }));
}

// Adds handlers for the internal events 13 and 31, so a test can see what request threads post
// inside the engine. Events are kept in g_posted until the next test clears it. Helpers set the
// user's own account and the portal's prefix directly, without a request.
class PortalThreadPostsTest : public PortalThreadTest
{
  protected:
    void SetUp() override
    {
        // The engine has to be started before its handlers can be set.
        PortalThreadTest::SetUp();
        {
            std::lock_guard<std::mutex> hold(g_postedLock);
            g_posted.clear();
        }
        ASSERT_TRUE(AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, 13, &CatchPosted<13>));
        ASSERT_TRUE(AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, 31, &CatchPosted<31>));
    }
    void TearDown() override
    {
        // Handlers, account and login type are taken back before the base class stops the engine
        // and the next test starts it again.
        AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, 13, nullptr);
        AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, 31, nullptr);
        AppLogicSetSelfAccountRecord(&appLogic, nullptr);
        appLogic.loginType.store(0);
        PortalThreadTest::TearDown();
    }
    // Stores an account that is empty but for its identifier; requests about the user's own entity
    // take it from there.
    static void SetSelf(const char *entityId)
    {
        SarvoClientPortalEntity self;
        memset(&self, 0, sizeof self);
        snprintf(self.entityID, sizeof self.entityID, "%s", entityId);
        AppLogicSetSelfAccountRecord(&appLogic, &self);
    }
    // The portal's prefix as a successful prefix answer leaves it.
    static void SetPrefix(const char *prefix)
    {
        // Feeds the logic a made-up answer: type 70 at 0, result 1000 at 16 and the prefix from
        // 20. The zeroed 40 bytes leave room for 19 characters and the terminator.
        unsigned char answer[40] = {};
        const ZelUint32 type = 70, result = 1000;
        memcpy(answer, &type, 4);
        memcpy(answer + 16, &result, 4);
        memcpy(answer + 20, prefix, strlen(prefix));
        AppLogicGetPortalPrefixResponse(&appLogic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, answer,
                                        sizeof answer);
    }
};

TEST_F(PortalThreadTest, DownloadCancelStopsTheRunningDownload)
{
    strict_ = false;  // a download is no SOAP post
    StartPortal();
    SoapInterfaceSetSessionKey("sak-1");
    // The portal sends half of the file, then waits for the release file.
    const std::string release = folder_ + "/release";
    // The size is large and half of it is held back, so the download cannot finish before the
    // cancel.
    const std::string url = address_.substr(0, address_.find("/services/")) + "/download?size=2000000&hold=" + release;
    const std::string file = folder_ + "/download.bin";
    Make(DownloadRequest(url, file));
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, 1);  // progress: it runs
    // A second download request, told apart by mode 4. It has identifier 22, so an answer of its
    // own would be noticed.
    SarvoClientPrivateSoapRequest cancel = Request(2, 22);
    const ZelUint32 mode = 4;
    memcpy(cancel.fields + 944 - 8, &mode, 4);
    Make(cancel);
    // The cancel only raises the flag and answers nothing. Its thread ends;
    // the download's may end too before this looks (curl asks its progress
    // callback during the stall as well).
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() <= 1; },
                                             std::chrono::seconds(60)));
    { std::ofstream(release) << "go"; }
    const std::vector<ThreadReply> replies = WaitReplies(1);
    // The one reply belongs to the download with identifier 21.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Word(replies[0].block, 12), 21u);
    EXPECT_EQ(Word(replies[0].block, 16), 4u);  // cancelled
    EXPECT_EQ(log_->Count("Downloading cancelled"), 1u);
    // A cancelled transfer breaks off like a failed one, but must not be logged as such.
    EXPECT_EQ(log_->Count("Download of " + url + " failed"), 0u);
    // The transfer stopped: the rest of the file never arrived.
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Some bytes had been written before the cancel; the file stays on disk, cut short.
    EXPECT_GE(info.st_size, 1);
    EXPECT_LT(info.st_size, 2000000);
}

TEST_F(PortalThreadPostsTest, MyEntitySearchAndInviteContentUseTheOwnEntity)
{
    StartPortal({"SearchByEntityIDRequest=list"});
    SignInWithToken();
    // Type 14 has no field for the entity; the search must take this identifier from the stored
    // account.
    SetSelf("self-77");
    // Type 14: filter flag, start, limit, sort and text at 8, 12, 16, 20, 28.
    SarvoClientPrivateSoapRequest mine = Request(14, 41);
    mine.fields[0] = 1;
    // The limit of 40 is above what one request asks for: the body checked below carries 32, while
    // the start of 5 goes out unchanged.
    const ZelUint32 start = 5, limit = 40;
    memcpy(mine.fields + 12 - 8, &start, 4);
    memcpy(mine.fields + 16 - 8, &limit, 4);
    strcpy(reinterpret_cast<char *>(mine.fields) + 28 - 8, "ab");
    Make(mine);
    std::vector<ThreadReply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Word(replies[0].block, 0), 13u);  // answered as a search by entity identifier
    EXPECT_EQ(Word(replies[0].block, 12), 41u);
    ASSERT_TRUE(WaitRequests(1));
    std::string body = Requests()[0];
    EXPECT_NE(body.find("\"soapaction\": \"SearchByEntityIDRequest\""), std::string::npos) << body;
    EXPECT_NE(body.find(">self-77<"), std::string::npos) << body;
    EXPECT_NE(body.find(">5<"), std::string::npos) << body;
    EXPECT_NE(body.find(">32<"), std::string::npos) << body;
    EXPECT_NE(body.find(">ab<"), std::string::npos) << body;

    // The invite content of the user's own room goes without its identifier;
    // another room keeps its own.
    SarvoClientPrivateSoapRequest invite = Request(51, 42);
    strcpy(reinterpret_cast<char *>(invite.fields), "self-77");
    Make(invite);
    // Waits before the record is changed for the next room, so the two invites cannot mix.
    ASSERT_EQ(WaitReplies(2).size(), 2u);
    strcpy(reinterpret_cast<char *>(invite.fields), "room-9");
    Make(invite);
    ASSERT_EQ(WaitReplies(3).size(), 3u);
    ASSERT_TRUE(WaitRequests(3));
    std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The search stays first. A request without "room-9" gives npos, the largest value, and so
    // sorts last.
    std::sort(requests.begin() + 1, requests.end(),
              [](const std::string &a, const std::string &b) { return a.find("room-9") < b.find("room-9"); });
    // Each of the two requests must fall on a different side: one names room-9, the other names no
    // room of the user's.
    size_t own = 0, other = 0;
    for (size_t i = 1; i < 3; i++)
    {
        EXPECT_NE(requests[i].find("\"soapaction\": \"GetInviteContentRequest\""), std::string::npos) << requests[i];
        EXPECT_EQ(requests[i].find("self-77"), std::string::npos) << requests[i];
        (requests[i].find("room-9") != std::string::npos ? other : own)++;
    }
    EXPECT_EQ(own, 1u);
    EXPECT_EQ(other, 1u);

    // Without a stored account the search is still sent, with an empty
    // identifier.
    AppLogicSetSelfAccountRecord(&appLogic, nullptr);
    Make(mine);
    ASSERT_EQ(WaitReplies(4).size(), 4u);
    EXPECT_EQ(log_->Count("SearchByMyEntityId is not valid when entityID is null"), 1u);
    ASSERT_TRUE(WaitRequests(4));
    // The fourth request is the search made after the account was removed, so the old identifier
    // must not linger in it.
    EXPECT_EQ(Requests()[3].find("self-77"), std::string::npos);
    // Too short for type 14's fields: no thread.
    EXPECT_FALSE(SarvoClientSoapInterfaceMakeSoapRequestSized(&appLogic, &mine, 100, address_.c_str(), "ann",
                                                              "secret", CollectReply));
    // The size is checked against the type: 14 needs 156 bytes, where a plain search needs 152.
    EXPECT_EQ(log_->Count("SOAP request 14 of 100 bytes is too short, 156 needed"), 1u);
}

TEST_F(PortalThreadPostsTest, LinkEndpointPostsTheLinkedAccountAndBrowserLinkSendsNothing)
{
    StartPortal();
    SignInWithToken();
    SarvoClientPrivateSoapRequest link = Request(10, 51);
    strcpy(reinterpret_cast<char *>(link.fields), "0123456789ABCDEF0123456789ABCDEF");
    Make(link);
    std::vector<ThreadReply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Word(replies[0].block, 0), 10u);
    // The event is handled on the event thread, so it may be caught after the reply has arrived.
    ASSERT_TRUE(zeltransporttest::Eventually([] { return PostedCount(13) == 1; }, std::chrono::seconds(60)));
    {
        // Taken after the wait, since PostedCount needs the same lock.
        std::lock_guard<std::mutex> hold(g_postedLock);
        ASSERT_EQ(g_posted[0].second.size(), 1164u);
        EXPECT_STREQ(reinterpret_cast<const char *>(g_posted[0].second.data()), "77");
        // The same entity as the response carries after its header.
        EXPECT_EQ(memcmp(g_posted[0].second.data(), replies[0].block.data() + 20, 1164), 0);
    }
    EXPECT_EQ(log_->Count("EntityID of linked user is 77"), 1u);

    // The browser-based link forms the link page's address and sends
    // nothing; its result is the failure of an unsent request.
    SarvoClientPrivateSoapRequest browser = Request(11, 52);
    // The link page needs three texts, at record offsets 8, 268 and 300.
    strcpy(reinterpret_cast<char *>(browser.fields), "0123456789ABCDEF0123456789ABCDEF");
    strcpy(reinterpret_cast<char *>(browser.fields) + 268 - 8, "build-7");
    strcpy(reinterpret_cast<char *>(browser.fields) + 300 - 8, "https://portal.example");
    Make(browser);
    replies = WaitReplies(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Word(replies[1].block, 0), 11u);
    EXPECT_EQ(Word(replies[1].block, 12), 52u);
    EXPECT_EQ(Word(replies[1].block, 16), 1001u);
    EXPECT_EQ(replies[1].block.size(), 20u);
    EXPECT_EQ(log_->Count("Sending SOAP browser based link endpoint request"), 1u);
    // Nothing was sent, so the status 200 is no answer from the portal; the failure stands in the
    // error 2000 and in the reply's 1001.
    EXPECT_EQ(log_->Count("browser based link endpoint Request failed with plugin error = 2000 and HTTP status code = 200"),
              1u);
    ASSERT_TRUE(WaitRequests(1));
    // Still the one request of the first link, so the browser-based one added none.
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(PortalThreadPostsTest, FailedDirectCallsAreReported)
{
    StartPortal({"DirectCallRequest=notbound", "SearchRequest=list"});
    SignInWithToken();
    struct Case
    {
        ZelUint32 type;
        const char *text;  // entity identifier (18) or display name (19)
        size_t reports;    // reports after this case
    };
    // The reports column is a running total over the cases, as the caught events are not cleared
    // in between.
    const Case cases[] = {
        {18, "e-1", 1},       // the portal refuses the call
        {19, "Nobody", 2},    // no one of that name
        {19, "Entity 2", 3},  // found, and the call refused
    };
    size_t n = 0;
    for (const Case &c : cases)
    {
        SarvoClientPrivateSoapRequest call = Request(c.type, 60 + (ZelUint32)n);
        // The two types differ in layout: 18 has a form number before the identifier, 19 starts
        // with the name.
        if (c.type == 18)
        {
            const ZelUint32 form = 1;
            memcpy(call.fields, &form, 4);
            strcpy(reinterpret_cast<char *>(call.fields) + 4, c.text);
        }
        else
            strcpy(reinterpret_cast<char *>(call.fields), c.text);
        Make(call);
        ASSERT_EQ(WaitReplies(++n).size(), n);
        // The report is posted apart from the reply and may come later, so it is polled for.
        EXPECT_TRUE(zeltransporttest::Eventually([&] { return PostedCount(31) == c.reports; },
                                                 std::chrono::seconds(60)))
            << c.type << " " << c.text;
    }
    EXPECT_EQ(PostedCount(31), 3u);
}

TEST_F(PortalThreadPostsTest, RefusedExtensionRefreshesThePrefixForCacUsers)
{
    StartPortal({}, "/fault/extension/services/");
    SignInWithToken();
    // The logic starts the refresh itself, not through Make, so it finds portal and user in the
    // configuration.
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, address_.c_str()));
    ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "ann"));
    // Stands for a CAC user here; with 0, at the end of the test, the refresh must not happen.
    appLogic.loginType.store(4);
    struct Case
    {
        const char *prefix;     // the logic's prefix before the join
        const char *extension;  // the join's extension
        bool refresh;
    };
    // A refresh is due when the extension is not empty and begins with the known prefix. "12"
    // leads "123" and an empty prefix leads anything, so both refresh; "9" does not, and without
    // an extension there is nothing to compare.
    const Case cases[] = {{"", "123", true}, {"12", "123", true}, {"9", "123", false}, {"", "", false}};
    size_t requests = 0, replies = 0;
    for (const Case &c : cases)
    {
        SetPrefix(c.prefix);
        // Counts the prefix events so far, so the wait below is for the one this refresh brings.
        const size_t prefixEvents = out_.WithId(SARVO_CLIENT_OUT_EVENT_PORTAL_PREFIX).size();
        SarvoClientPrivateSoapRequest join = Request(5, 70);
        strcpy(reinterpret_cast<char *>(join.fields) + 137 - 8, c.extension);
        Make(join);
        // One reply per case, with or without a refresh: the refresh's answer does not go to this
        // callback.
        ASSERT_EQ(WaitReplies(++replies).size(), replies);
        EXPECT_EQ(Word(WaitReplies(replies).back().block, 16), 1024u);
        // The join is one request and a refresh a second, so the total runs 2, 4, 5, 6 over the
        // four cases.
        requests += c.refresh ? 2 : 1;
        ASSERT_TRUE(WaitRequests(requests)) << c.prefix << " " << c.extension;
        // With no thread left, a refresh that should not have happened would already be in the
        // count.
        ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        const std::vector<std::string> seen = Requests();
        EXPECT_EQ(seen.size(), requests) << c.prefix << " " << c.extension;
        if (c.refresh)
        {
            EXPECT_NE(seen.back().find("\"soapaction\": \"GetPortalPrefixRequest\""), std::string::npos)
                << seen.back();
            // The refresh's own answer reaches the host as the prefix event.
            out_.WaitFor(SARVO_CLIENT_OUT_EVENT_PORTAL_PREFIX, prefixEvents + 1);
            const std::vector<OutEvent> events = out_.WithId(SARVO_CLIENT_OUT_EVENT_PORTAL_PREFIX);
            ASSERT_EQ(events.back().block.size(), 24u);
            // The portal refuses each request under this path, so the refresh fails with 1024 too,
            // and the host is told so.
            EXPECT_EQ(Word(events.back().block, 0), 1024u);
        }
    }
    EXPECT_EQ(log_->Count("Failed to retrieve Portal Prefix. Reason = 1024"), 2u);
    // Not a CAC user: no refresh.
    appLogic.loginType.store(0);
    SetPrefix("");
    SarvoClientPrivateSoapRequest join = Request(5, 71);
    strcpy(reinterpret_cast<char *>(join.fields) + 137 - 8, "123");
    Make(join);
    ASSERT_EQ(WaitReplies(++replies).size(), replies);
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                             std::chrono::seconds(60)));
    // Seven in all: the six from the cases and this join, although the empty prefix would have
    // called for a refresh.
    EXPECT_EQ(Requests().size(), requests + 1);
}

// The cache's windows filled through request threads from the portal's
// paged lists: the searches of all contacts, my contacts and my rooms and
// the my-contacts ID list, and the ID list following the contacts the
// portal added and removed.
std::string g_cacheAddress;

// Gives the cache the address and credentials for its own requests. It is a plain function, so the
// portal's address reaches it through g_cacheAddress.
void CacheSignIn(AppLogic *, PortalDataCacheSignIn *texts)
{
    snprintf(texts->portalAddress, sizeof texts->portalAddress, "%s", g_cacheAddress.c_str());
    snprintf(texts->user, sizeof texts->user, "ann");
    snprintf(texts->password, sizeof texts->password, "secret");
    snprintf(texts->selfEntityId, sizeof texts->selfEntityId, "self-77");
}

TEST_F(PortalThreadPostsTest, CacheWindowsFillThroughRequestThreadsFromThePortal)
{
    StartPortal({"SearchRequest=paged", "SearchMyContactsRequest=paged", "SearchByEntityIDRequest=paged"},
                "/services/", {"--paged-total", "75"});
    SignInWithToken();
    SetSelf("self-77");
    // Set before the service is installed, as the cache may call CacheSignIn from then on.
    g_cacheAddress = address_;
    PortalDataCacheSetServices(nullptr, &CacheSignIn);
    auto send = [](const std::vector<unsigned char> &record) {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, record.data(),
                                         static_cast<ZelUint32>(record.size())));
    };
    const ZelUint32 ids[] = {PORTAL_CACHE_ALL_CONTACTS, PORTAL_CACHE_MY_CONTACTS, PORTAL_CACHE_MY_ROOMS};
    size_t answers = 0;
    // One cache after the other: each is complete before the next starts, which fixes the order of
    // requests checked below.
    for (ZelUint32 id : ids)
    {
        // The identifier 10 + id is different for each cache, so an answer to another cache's
        // start would be noticed.
        send(portalcache::StartRecord(10 + id, id));
        // Two start answers, then the sync-complete one.
        answers += 3;
        out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, answers);
        const OutEvent done = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE).back();
        // Nine words of four bytes, compared one by one with the table below.
        ASSERT_EQ(done.block.size(), 36u);
        // type, AppReqId, result, cache id, Max, PortalRec, CacheRec, first, last
        const ZelUint32 expected[9] = {2, 10 + id, id, 1, 100, 75, 75, 0, 74};
        for (size_t w = 0; w < 9; w++)
            EXPECT_EQ(Word(done.block, w * 4), expected[w]) << id << " word " << w;

        // Created zeroed; the call fills the entries and writes back how many it found.
        std::unique_ptr<PortalDataCachePage> page(new PortalDataCachePage());
        page->cacheId = id;
        // Records 30 to 39 span two portal pages, as the first ends with record 31, so the join
        // between pages is covered.
        page->start = 30;
        page->count = 10;
        SarvoClientPrivateRequest request{SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE, page.get(),
                                          sizeof(*page), 0};
        ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)));
        ASSERT_EQ(page->count, 10u) << id;
        for (ZelUint32 i = 0; i < 10; i++)
        {
            // The portal numbers its entities from 1: record 30 is entity 31.
            EXPECT_STREQ(page->entries[i].entity.entityID, std::to_string(31 + i).c_str()) << id << " " << i;
            EXPECT_STREQ(page->entries[i].entity.displayName, ("Entity " + std::to_string(31 + i)).c_str());
        }
    }
    // 75 entities in pages of 32 take three requests (32, 32 and 11) for each of the three caches.
    ASSERT_TRUE(WaitRequests(9));
    const std::vector<std::string> requests = Requests();
    const char *actions[] = {"SearchRequest", "SearchMyContactsRequest", "SearchByEntityIDRequest"};
    for (size_t i = 0; i < 9; i++)
    {
        // Requests come in groups of three: i / 3 picks the cache's action and i % 3 the page, so
        // request 5 is the my-contacts search from 64.
        EXPECT_NE(requests[i].find(std::string("\"soapaction\": \"") + actions[i / 3] + "\""), std::string::npos)
            << requests[i];
        EXPECT_NE(requests[i].find(">" + std::to_string(32 * (i % 3)) + "<"), std::string::npos) << requests[i];
    }
    EXPECT_NE(requests[6].find(">self-77<"), std::string::npos) << requests[6];

    // The ID list of my contacts: 75 from the portal and the user's own (the
    // debug dump tells its counts).
    LogRecorder log;
    // The debug switch can only be toggled, so its state is kept; it is turned on if it was off
    // and put back at the end.
    const bool debug = PortalDataCacheDebugIsOn();
    if (!debug)
        PortalDataCacheToggleDebug();
    // True once the log shows the ID list complete with that many records, both cached and at the
    // portal.
    auto counted = [&log](ZelUint32 count) {
        const std::string line = "Cache ID = 3, CacheRec = " + std::to_string(count) +
                                 ", PortalRec = " + std::to_string(count) + ", SyncStatus = 2";
        return zeltransporttest::Eventually([&] { return log.Count(line) >= 1; }, std::chrono::seconds(60));
    };
    PortalDataCacheSendRequest(&appLogic, 1, PORTAL_CACHE_ENTITY_IDS);
    ASSERT_TRUE(counted(76));
    // Contacts the portal added or removed follow into the list.
    struct Step
    {
        ZelUint32 type;
        const char *entity;
        ZelUint32 count;
    };
    // Type 21 adds a contact and 22 removes one: 76 becomes 77 with "new-1", 76 without "5" and 75
    // without "new-1".
    const Step steps[] = {{21, "new-1", 77}, {22, "5", 76}, {22, "new-1", 75}};
    size_t replies = 0;
    for (const Step &step : steps)
    {
        SarvoClientPrivateSoapRequest change = Request(step.type, 80);
        strcpy(reinterpret_cast<char *>(change.fields), step.entity);
        Make(change);
        // Waits for each change before the next, so the counts are reached one at a time.
        ASSERT_EQ(WaitReplies(++replies).size(), replies);
        EXPECT_EQ(Word(WaitReplies(replies).back().block, 16), 1000u) << Requests().back();
        EXPECT_TRUE(counted(step.count)) << step.type << " " << step.entity;
    }
    {
        ClockPump pump;  // the stop's bounded wait for the cache thread
        SarvoClientStop();
    }
    // Removed only after the stop, when the cache thread no longer asks for its sign-in texts.
    PortalDataCacheSetServices(nullptr, nullptr);
    if (!debug)
        PortalDataCacheToggleDebug();
}

}  // namespace
