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
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelThread.h"

namespace {

struct Reply
{
    std::string thread;
    std::vector<unsigned char> block;
};

// What the request threads hand to the callback, with the thread's name.
std::mutex g_replyLock;
std::condition_variable g_replyArrived;
std::vector<Reply> g_replies;

bool Collect(AppLogic *, uint32_t eventId, const void *data, uint32_t size)
{
    if (eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT)
        return true;
    std::lock_guard<std::mutex> hold(g_replyLock);
    const auto *bytes = static_cast<const unsigned char *>(data);
    g_replies.push_back({ZelThreadGetName(ZelThreadGetCurrent()), std::vector<unsigned char>(bytes, bytes + size)});
    g_replyArrived.notify_all();
    return true;
}

std::vector<Reply> WaitReplies(size_t count)
{
    std::unique_lock<std::mutex> hold(g_replyLock);
    g_replyArrived.wait_for(hold, std::chrono::seconds(60), [&] { return g_replies.size() >= count; });
    return g_replies;
}

class PortalThreadTest : public EngineFolders
{
protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        {
            std::lock_guard<std::mutex> hold(g_replyLock);
            g_replies.clear();
        }
        ASSERT_TRUE(Start(&out_));
        // The start sets the log up: listen from here on.
        log_ = std::make_unique<LogRecorder>();
        SoapInterfaceResetWebProxyChoice();
        SoapInterfaceClearRememberedPassword();
        SoapInterfaceSetSessionKey("");
    }
    void TearDown() override
    {
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        AppLogicGetManager(&appLogic)->guestMode.store(0);
        AppLogicGetManager(&appLogic)->status.store(APP_MANAGER_INACTIVE);
        EngineFolders::TearDown();
        log_.reset();
        portal_.reset();
    }

    // The test portal with its scenario answers; its address.
    void StartPortal(std::vector<std::string> answers = {}, const std::string &path = "/services/",
                     std::vector<std::string> argv = {})
    {
        argv.insert(argv.begin(), {ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"});
        if (strict_)
            argv.push_back("--strict");
        for (const std::string &a : answers)
            argv.insert(argv.end(), {"--answer", a});
        portal_.reset(new zeltlstest::ChildProcess(argv));
        const int port = portal_->WaitForNumberAfter("{\"listening\": ");
        ASSERT_GT(port, 0);
        address_ = "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // The portal over TLS; its self-signed certificate is accepted through
    // the certificate exception of the account "ann".
    void StartTlsPortal(const std::string &path, std::vector<std::string> argv = {})
    {
        const std::string certificates = folder_ + "/certs";
        std::filesystem::create_directories(certificates);
        ASSERT_EQ(system((std::string(ZEL_PYTHON3) + " " + PORTAL_CERTIFICATES_SCRIPT + " " + certificates +
                          " >/dev/null 2>&1")
                             .c_str()),
                  0);
        argv.insert(argv.end(), {"--cert", certificates + "/portal.pem", "--key", certificates + "/portal.key"});
        StartPortal({}, path, argv);
        address_.replace(0, 4, "https");
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(&appConfig, (address_ + ";ann").c_str()));
    }
    // The JSON lines of requests the portal printed (it prints a request
    // before answering it).
    std::vector<std::string> Requests()
    {
        std::vector<std::string> lines;
        std::istringstream in(portal_->Output());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("{\"request\": ", 0) == 0)
                lines.push_back(line);
        return lines;
    }
    bool WaitRequests(size_t count)
    {
        return zeltransporttest::Eventually([&] { return Requests().size() >= count; }, std::chrono::seconds(60));
    }

    static SarvoClientPrivateSoapRequest Request(ZelUint32 type, ZelUint32 requestId = 7)
    {
        SarvoClientPrivateSoapRequest request;
        memset(&request, 0, sizeof request);
        request.type = type;
        request.requestId = requestId;
        return request;
    }
    void Make(const SarvoClientPrivateSoapRequest &request, SarvoClientSoapReplyCallback callback = Collect)
    {
        SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, address_.c_str(), "ann", "secret", callback);
    }
    static void SignInWithToken() { ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123")); }

    // Runs the layout script over one delivered record; its JSON output.
    std::string Layout(const std::string &kind, const std::vector<unsigned char> &block)
    {
        const std::string file = folder_ + "/record-" + kind + ".bin";
        FILE *f = fopen(file.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        fwrite(block.data(), 1, block.size(), f);
        fclose(f);
        const std::string command =
            std::string(ZEL_PYTHON3) + " " + PORTAL_RECORDS_SCRIPT + " " + kind + " " + file + " 2>&1";
        std::string output;
        FILE *p = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            output.append(buffer, n);
        EXPECT_EQ(pclose(p), 0) << output;
        return output;
    }

    OutRecorder out_;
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
    ASSERT_EQ(WaitReplies(2).size(), 2u);
    // A guest service carries no credentials (and is refused here).
    AppLogicGetManager(&appLogic)->guestMode.store(1);
    Make(Request(54));
    const std::vector<Reply> replies = WaitReplies(3);
    ASSERT_EQ(replies.size(), 3u) << portal_->Output();
    std::vector<unsigned> serials;
    for (const Reply &reply : replies)
    {
        unsigned serial = 0;
        ASSERT_EQ(sscanf(reply.thread.c_str(), "SarvoClientYcsoapThread_%u", &serial), 1) << reply.thread;
        serials.push_back(serial);
    }
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials[1], serials[0] + 1);
    EXPECT_EQ(serials[2], serials[0] + 2);

    ASSERT_TRUE(WaitRequests(3)) << portal_->Output();
    const std::vector<std::string> requests = Requests();
    // Basic credentials of the endpoint and its token on the user service.
    const std::string basic = "\"Basic MDEyMzQ1Njc4OUFCQ0RFRjAxMjM0NTY3ODlBQkNERUY6dG9rLTEyMw==\"";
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
    EXPECT_EQ(Word(replies[0].block, 8), 200u);
    EXPECT_EQ(Word(replies[1].block, 8), 200u);
}

TEST_F(PortalThreadTest, JoinedOnlyTypeAndMissingCredentialsStartNothingOrDeliverNothing)
{
    StartPortal();
    Make(Request(36));
    EXPECT_EQ(log_->Count("Soap request 36 is allowed only in connected state. Current state is 0"), 1u);
    EXPECT_EQ(SoapInterfaceActiveThreadCount(), 0u);

    // No token and no remembered password: rejected on its thread.
    Make(Request(20));
    ASSERT_TRUE(zeltransporttest::Eventually(
        [&] { return log_->Count("Invalid authentication credentials. SOAP request 20 is rejected") == 1; },
        std::chrono::seconds(30)));
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                             std::chrono::seconds(30)));
    // A guest signed in: user requests are refused.
    SignInWithToken();
    AppLogicGetManager(&appLogic)->guestMode.store(1);
    Make(Request(16));
    ASSERT_TRUE(zeltransporttest::Eventually(
        [&] { return log_->Count("Rejecting SOAP request 16 received when Guest is loggedin") == 1; },
        std::chrono::seconds(30)));
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                             std::chrono::seconds(30)));
    EXPECT_TRUE(WaitReplies(0).empty());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(PortalThreadTest, RefusedCredentialsSignOutExceptForALogout)
{
    StartPortal({"LogoutRequest=401", "SearchMyContactsRequest=401"});
    SignInWithToken();
    Make(Request(9));
    ASSERT_EQ(WaitReplies(1).size(), 1u);
    Make(Request(16));
    ASSERT_EQ(WaitReplies(2).size(), 2u);
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
    const std::vector<Reply> replies = WaitReplies(2);
    EXPECT_EQ(Word(replies[0].block, 0), 9u);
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
    SarvoClientPrivateSoapRequest request = Request(72, 0);
    const ZelUint32 id = 4242;
    memcpy(request.fields + 4, &id, 4);  // offset 12
    strcpy(reinterpret_cast<char *>(request.fields + 8), "EID-1");
    const ZelTime before = ZelTimeGetCurrentMonotonicTime();
    std::vector<Reply> replies;
    {
        ClockPump pump;
        Make(request);
        replies = WaitReplies(1);
    }
    const ZelTime elapsed = ZelTimeGetCurrentMonotonicTime() - before;
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(WaitRequests(6));
    EXPECT_EQ(Requests().size(), 6u);
    EXPECT_GE(elapsed, 5 * ZEL_TIME_NS_PER_SEC);
    EXPECT_EQ(Word(replies[0].block, 12), id);
    EXPECT_EQ(Word(replies[0].block, 16), 1019u);
    EXPECT_EQ(replies[0].block.size(), 20u);
}

TEST_F(PortalThreadTest, FailedTokenGenerationIsReportedAlsoWithARememberedPassword)
{
    StartPortal({"GenerateAuthTokenRequest=notbound"});
    SoapInterfaceSetSessionKey("sak-secret-77");
    SoapInterfaceRememberPassword("remembered-pw");
    SarvoClientPrivateSoapRequest request = Request(53, 5);
    strcpy(reinterpret_cast<char *>(request.fields + 4), "EID-1");
    Make(request);
    const std::vector<Reply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(log_->Count("GenerateAuthToken Request failed, but has password"), 1u);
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
    ASSERT_TRUE(WaitRequests(1));
    ZelBool stopped;
    {
        ClockPump pump;
        stopped = AppLogicStop(&appLogic);
    }
    EXPECT_FALSE(stopped);
    EXPECT_EQ(log_->Count("SOAP threads active = 1, shutdown delayed"), 18u);
    EXPECT_EQ(log_->Count("SOAP threads active = 1, shutdown continues"), 1u);
    // The portal goes; the thread fails, delivers and is joined by the reap.
    portal_.reset();
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                             std::chrono::seconds(60)));
    EXPECT_TRUE(SoapInterfaceReapThreads());
}

TEST_F(PortalThreadTest, RefusingWebProxyIsLeftForTheDirectRoadAndLaterSkipped)
{
    StartTlsPortal("/services/", {"--answer", "SearchRequest=list"});
    // tinyproxy tunnels only to a port that is not the portal's.
    zeltlstest::ChildProcess proxy({ZEL_PYTHON3, QUORVEL_WEBPROXY_PEERS "/runpeer.py", "tinyproxy", "--connect-port", "9"});
    const int proxyPort = proxy.WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(proxyPort, 0);
    ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, 0x28 | 0x800));
    ASSERT_TRUE(AppConfigurationSetWebProxyAddress(&appConfig, "127.0.0.1"));
    ASSERT_TRUE(AppConfigurationSetWebProxyPort(&appConfig, std::to_string(proxyPort).c_str()));
    SignInWithToken();
    Make(Request(12, 1));
    std::vector<Reply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Word(replies[0].block, 28), 1000u);
    EXPECT_EQ(log_->Count("Search Request failed using web proxy and successful without web-proxy"), 1u);
    EXPECT_EQ(SoapInterfaceGetWebProxyChoice(), 2u);
    const size_t discoveries = log_->Count("WebProxy might be required for SarvoPortalUserService");
    EXPECT_EQ(discoveries, 1u);
    Make(Request(12, 2));
    replies = WaitReplies(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Word(replies[1].block, 28), 1000u);
    EXPECT_EQ(log_->Count("WebProxy might be required for SarvoPortalUserService"), discoveries);
    // The portal saw the retry and the second request, both direct.
    ASSERT_TRUE(WaitRequests(2));
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(PortalThreadTest, ClientVersionWithoutPortalAddressIsAnsweredUnsent)
{
    StartPortal();
    SarvoClientPrivateSoapRequest request = Request(1, 3);
    request.fields[4] = 9;  // the reply flag, any non-zero value
    SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, "", "ann", "secret", Collect);
    const std::vector<Reply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].block.size(), 988u);
    EXPECT_EQ(Word(replies[0].block, 0), 1u);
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
    memcpy(request.fields, url.data(), url.size());
    const ZelUint32 mode = 6;
    memcpy(request.fields + 944 - 8, &mode, 4);
    for (size_t i = 0; i < path.size() && i < 255; i++)
        request.fields[952 - 8 + 2 * i] = (ZelUint8)path[i];
    return request;
}

TEST_F(PortalThreadTest, DownloadCreatesItsOwnFileAndNeverFollowsALink)
{
    strict_ = false;  // a download is no SOAP post
    StartPortal();
    SoapInterfaceSetSessionKey("sak-1");
    const std::string url = address_.substr(0, address_.find("/services/")) + "/download?size=5000";
    const std::string file = folder_ + "/download.bin";
    Make(DownloadRequest(url, file));
    std::vector<Reply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].block.size(), 1064u);
    EXPECT_EQ(Word(replies[0].block, 16), 3u);  // done
    EXPECT_EQ(Word(replies[0].block, 12), 21u);
    const std::string decoded = Layout("download", replies[0].block);
    EXPECT_NE(decoded.find("\"path\": \"" + file + "\""), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("\"progress\": 0.0"), std::string::npos) << decoded;
    struct stat info;
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 5000);
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(data.size(), 5000u);
    for (size_t i = 0; i < data.size(); i++)
        ASSERT_EQ((unsigned char)data[i], i % 251) << i;
    // Progress went to the host as state 2 with its percentage.
    bool progress = false;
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
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Make(DownloadRequest(url, link));
    replies = WaitReplies(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Word(replies[1].block, 16), 5u);  // failed
    EXPECT_EQ(log_->Count("create for download file failed"), 1u);
    std::ifstream kept(target);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep");
}

TEST_F(PortalThreadTest, JoinByDisplayNameRunsAsAJoinWithTheEntityFound)
{
    StartPortal({"SearchRequest=list"});
    SignInWithToken();
    SarvoClientPrivateSoapRequest byName = Request(6, 31);
    strcpy(reinterpret_cast<char *>(byName.fields), "Entity 2");
    Make(byName);
    std::vector<Reply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Word(replies[0].block, 0), 5u);  // answered as a plain join
    EXPECT_EQ(replies[0].block.size(), 24u);
    ASSERT_TRUE(WaitRequests(2));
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
    for (size_t i = 1; i < 3; i++)
    {
        const bool join = Word(replies[i].block, 12) == 31;
        EXPECT_EQ(Word(replies[i].block, 0), join ? 5u : 18u);
        EXPECT_EQ(Word(replies[i].block, 16), 1001u);
    }
    ASSERT_TRUE(WaitRequests(4));
    EXPECT_EQ(Requests().size(), 4u);
}

TEST_F(PortalThreadTest, HostRequestsReachTheHostAndShortOnesAreRefused)
{
    StartPortal({"SearchRequest=list"});
    SignInWithToken();
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, address_.c_str()));
    SarvoClientPrivateSoapRequest search = Request(12, 77);
    const ZelUint32 limit = 10;
    memcpy(search.fields + 4, &limit, 4);
    // Too short for a search's fields: refused before any thread.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP, &search, 100));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP, &search, sizeof search));
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, 1);
    const std::vector<OutEvent> results = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT);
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
    SoapInterfaceSetConferenceId("");
    Make(Request(29, 9));
    const std::vector<Reply> replies = WaitReplies(1);
    ASSERT_EQ(replies.size(), 1u);
    // The fetch's outcome, combined into one code; no lock was sent.
    EXPECT_EQ(Word(replies[0].block, 0), 29u);
    EXPECT_EQ(Word(replies[0].block, 4), 65535u);
    EXPECT_EQ(Word(replies[0].block, 8), 500u);
    EXPECT_EQ(Word(replies[0].block, 16), 1019u);
    ASSERT_TRUE(WaitRequests(1));
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\"soapaction\": \"GetConferenceIDRequest\""), std::string::npos) << requests[0];
}

TEST_F(PortalThreadTest, ResponseRecordsKeepTheirLayout)
{
    StartPortal({"SearchRequest=list", "GetParticipantsRequest=list"});
    SignInWithToken();
    SarvoClientPrivateSoapRequest search = Request(12, 11);
    const ZelUint32 start = 4, limit = 40;
    memcpy(search.fields + 0, &start, 4);
    memcpy(search.fields + 4, &limit, 4);
    Make(search);
    Make(Request(20, 12));
    SarvoClientPrivateSoapRequest participants = Request(24, 13);
    strcpy(reinterpret_cast<char *>(participants.fields), "conf-1");
    memcpy(participants.fields + 140 - 8, &start, 4);
    memcpy(participants.fields + 144 - 8, &limit, 4);
    Make(participants);
    std::vector<Reply> replies = WaitReplies(3);
    ASSERT_EQ(replies.size(), 3u);
    for (const Reply &reply : replies)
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

}  // namespace
