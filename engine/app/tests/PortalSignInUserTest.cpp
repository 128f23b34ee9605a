// The user's sign-in (request type 8) against the test portal speaking
// plain HTTP and TLS on one port: the probe without the password, the move
// to https before the password goes out, redirects, and a cancel during the
// log-in.
#include <string.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "AppYcsoapCatalog.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelTransportTestSupport.h"
#include "TestFileCache.h"

namespace {

// Runs the engine's sign-in against a portal in a child process and judges it from three records:
// the OUT events in out_, the log lines in log_ and the request lines the portal prints. SetUp
// starts the engine but no portal, so a test calls StartPortal first; that sets port_, which
// SignIn writes into its record. Linked and SignedOut then block until the sign-in has reported
// its end, and Requests parses what the portal has printed so far. TearDown needs the portal alive
// until the request threads are gone.
class PortalSignInUser : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        // Made only after Start, because the start sets the log up.
        log_ = std::make_unique<LogRecorder>();
        // The proxy choice and the remembered password belong to the process, not to one test;
        // left over, they would steer this test's requests.
        SoapInterfaceResetWebProxyChoice();
        SoapInterfaceClearRememberedPassword();
    }
    void TearDown() override
    {
        // Lets a sign-in that a failed test left running end early, so the wait below need not sit
        // through it.
        AppLogicCancelSignIn(&appLogic);
        // The request threads use the engine and the portal, so both stay up until the count is
        // zero.
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        {
            // Moves the virtual clock while the engine stops, so the stop's timed waits pass; it
            // ends with these braces.
            ClockPump pump;
            EngineFolders::TearDown();
        }
        log_.reset();
        portal_.reset();
    }
    void StartPortal(std::vector<std::string> answers)
    {
        const std::string certificates = folder_ + "/certs";
        std::filesystem::create_directories(certificates);
        ASSERT_TRUE(quorveltest::filecache::PortalCertificates(ZEL_PYTHON3, PORTAL_CERTIFICATES_SCRIPT, certificates));
        // Appended, so certificates already in the store stay. With the test authority in it the
        // portal's certificate verifies, which the move to https depends on.
        std::ofstream trusted(AppCertificateStoreFilePath, std::ios::app);
        trusted << Read(certificates + "/ca.pem");
        // Puts the certificate on disk before a sign-in can read the store.
        trusted.close();
        // Only the path is chosen here. The file does not exist until a test creates it to release
        // an answer held by "=gate".
        gate_ = folder_ + "/gate";
        std::vector<std::string> argv = {ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop", "--both",
                                         "--cert", certificates + "/server.pem", "--key", certificates + "/server.key",
                                         "--gate", gate_};
        // Each answer reads action=outcome, with an optional count:
        // "GetPortalVersionRequest=401:1" refuses the first version request and lets the second
        // through.
        for (const std::string &a : answers) argv.insert(argv.end(), {"--answer", a});
        portal_.reset(new zeltlstest::ChildProcess(argv));
        // No port is passed in; the portal prints the one it listens on, and this waits for that
        // line.
        port_ = portal_->WaitForNumberAfter("{\"listening\": ");
        ASSERT_GT(port_, 0);
    }
    struct Seen
    {
        std::string action;
        bool tls, authorized;
    };
    // Parses the portal's whole output anew on each call, in the order printed. A request may show
    // up late, so tests poll this before they index into the result.
    std::vector<Seen> Requests()
    {
        std::vector<Seen> seen;
        std::istringstream in(portal_->Output());
        for (std::string line; std::getline(in, line);) {
            // A search from position 0 backwards matches just at the line's start, so the
            // "listening" line and other output are skipped.
            if (line.rfind("{\"request\": ", 0) != 0) continue;
            // Points behind the key's opening quote; the value runs to the next quote, so
            // "soapaction": "logIn" yields logIn.
            const size_t at = line.find("\"soapaction\": \"") + strlen("\"soapaction\": \"");
            seen.push_back({line.substr(at, line.find('"', at) - at), line.find("\"tls\": true") != std::string::npos,
                            line.find("\"Authorization\"") != std::string::npos});
        }
        return seen;
    }
    // A user sign-in to a scheme-less address.
    void SignIn()
    {
        SarvoClientPrivateSoapRequest request;
        // Fields not set below, the request identifier among them, go out as zero or empty text.
        memset(&request, 0, sizeof request);
        request.type = 8;
        unsigned char *b = reinterpret_cast<unsigned char *>(&request);
        // The text fields lie back to back in the record: the address at 8 for 257 bytes, the user
        // at 265 for 128, the password at 393 for 257. snprintf keeps each within its field,
        // terminator included.
        snprintf(reinterpret_cast<char *>(b + 8), 257, "127.0.0.1:%d", port_);
        snprintf(reinterpret_cast<char *>(b + 265), 128, "%s", "ann");
        snprintf(reinterpret_cast<char *>(b + 393), 257, "%s", "s3cret-pw");
        b[652] = 2;
        // Address, user and password are null, so the record's own are the ones in play; without a
        // callback the outcome shows in the OUT events.
        SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, nullptr, nullptr, nullptr, nullptr);
    }
    std::vector<ZelUint32> SignedOut()
    {
        // Blocks until the first such event, so the index 0 below exists.
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
        const std::vector<unsigned char> b = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT)[0].block;
        // Two words and the byte at 8, so that a test can compare the event in one go, as in {0,
        // 6, 0}.
        return {Word(b, 0), Word(b, 4), b[8]};
    }
    // Waits for the event that ends a sign-in and returns its first word, the sign-in's result.
    // Tests that drop the result use it as a barrier.
    ZelUint32 Linked()
    {
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_LINKED, 1);
        return Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_LINKED)[0].block, 0);
    }
    // Counts lines that contain the text anywhere; a line with two matches counts once.
    size_t LinesWith(const std::string &text)
    {
        size_t n = 0;
        for (const std::string &line : log_->Lines()) n += line.find(text) != std::string::npos;
        return n;
    }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
    std::unique_ptr<zeltlstest::ChildProcess> portal_;
    int port_ = 0;
    std::string gate_;
};

TEST_F(PortalSignInUser, PlainProbeWithoutPasswordAndThe401MovesToHttpsFirst)
{
    // The 500 to linkEndpoint ends the run at a known step, after the log-in has succeeded.
    StartPortal({"GetPortalVersionRequest=401:1", "linkEndpoint=500"});
    SignIn();
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_LOGIN, 1);
    Linked();
    // The engine's events can overtake the portal's printed lines, so the output is polled until
    // the last step shows.
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        for (const Seen &s : Requests())
            if (s.action == "linkEndpoint") return true;
        return false;
    })) << portal_->Output();
    const std::vector<Seen> seen = Requests();
    // Two version requests and the log-in at least; it also guards the indexes below.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ("GetPortalVersionRequest", seen[0].action);
    EXPECT_FALSE(seen[0].tls);
    EXPECT_FALSE(seen[0].authorized);
    EXPECT_EQ("GetPortalVersionRequest", seen[1].action);
    EXPECT_TRUE(seen[1].tls);
    EXPECT_TRUE(seen[1].authorized);
    // Reads as: a request with credentials must have come over TLS. Plain requests pass only
    // without the header.
    for (const Seen &s : seen) EXPECT_TRUE(s.tls || !s.authorized) << s.action;
    bool loggedIn = false;
    for (const Seen &s : seen) loggedIn = loggedIn || (s.action == "logIn" && s.tls);
    EXPECT_TRUE(loggedIn) << portal_->Output();
    const std::vector<unsigned char> login = out_.WithId(SARVO_CLIENT_OUT_EVENT_LOGIN)[0].block;
    EXPECT_EQ(0u, Word(login, 0));
    // The host sent just address and port; scheme and "/services/" were added, and the scheme is
    // the one after the move.
    EXPECT_EQ("https://127.0.0.1:" + std::to_string(port_) + "/services/", std::string(reinterpret_cast<const char *>(&login[4])));
    // The status event belongs to the change of address: one here, none in the test that stays on
    // http.
    EXPECT_EQ(1u, out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_STATUS).size());
    for (const std::string &line : log_->Lines()) EXPECT_EQ(std::string::npos, line.find("s3cret-pw")) << line;
    EXPECT_EQ(1u, LinesWith("without password"));
}

// The switch for portals that speak only http keeps the sign-in there.
TEST_F(PortalSignInUser, PlainHttpPasswordSwitchKeepsTheHttpAddress)
{
    SoapInterfaceSetPlainHttpPassword(ZEL_TRUE);
    StartPortal({"GetPortalVersionRequest=401:1", "linkEndpoint=500"});
    SignIn();
    Linked();
    // The switch is process-wide, so it goes back before the first assertion in this body that
    // could leave the test.
    SoapInterfaceSetPlainHttpPassword(ZEL_FALSE);
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return Requests().size() >= 2; })) << portal_->Output();
    const std::vector<Seen> seen = Requests();
    EXPECT_FALSE(seen[0].authorized);
    // The port speaks TLS as well, so a plain request here is the client's choice and not the
    // portal's limit.
    for (const Seen &s : seen) EXPECT_FALSE(s.tls) << s.action;
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_STATUS).empty());
    EXPECT_EQ(0u, LinesWith("before sending the password"));
}

TEST_F(PortalSignInUser, RedirectToTheSameAddressOverHttpsIsFollowed)
{
    StartPortal({"GetPortalVersionRequest=redirect-https:1", "linkEndpoint=500"});
    SignIn();
    Linked();
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return Requests().size() >= 2; })) << portal_->Output();
    std::vector<Seen> seen = Requests();
    EXPECT_FALSE(seen[0].tls);
    EXPECT_TRUE(seen[1].tls);
    EXPECT_EQ("GetPortalVersionRequest", seen[1].action);
    EXPECT_EQ(1u, out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_STATUS).size());
    EXPECT_EQ(1u, Word(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_STATUS)[0].block, 0));
}

TEST_F(PortalSignInUser, RedirectElsewhereEndsWith6)
{
    // Without a count the answer holds for each version request, so a retry would be redirected
    // too.
    StartPortal({"GetPortalVersionRequest=redirect-other"});
    SignIn();
    EXPECT_EQ(SARVO_CLIENT_SIGN_IN_REDIRECT_REFUSED, Linked());
    EXPECT_EQ((std::vector<ZelUint32>{0, 6, 0}), SignedOut());
    EXPECT_TRUE(zeltransporttest::Eventually([&] { return Requests().size() == 1; })) << portal_->Output();
}

TEST_F(PortalSignInUser, CancelDuringTheLogInEndsWith2003AndStopsTheManager)
{
    StartPortal({"logIn=gate"});
    SignIn();
    // The cancel must meet a log-in already open at the portal; sent earlier, it would test a
    // different stage.
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        for (const Seen &s : Requests())
            if (s.action == "logIn") return true;
        return false;
    })) << portal_->Output();
    AppLogicCancelSignIn(&appLogic);
    // Creating the file releases the held answer. It comes after the cancel, since an answer let
    // go first could complete the log-in.
    std::ofstream(gate_) << "open";
    EXPECT_EQ(SARVO_CLIENT_SIGN_IN_CANCELLED, Linked());
    EXPECT_EQ((std::vector<ZelUint32>{0, 2003, 0}), SignedOut());
    EXPECT_TRUE(zeltransporttest::Eventually([&] { return LinesWith("STOP_EPMP") > 0; }));
    // The portal's answer did go out in the end, yet it must not turn into a log-in for the host.
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_OUT_EVENT_LOGIN).empty());
    EXPECT_TRUE(zeltransporttest::Eventually([] { return appLogic.loginState.load() == APP_LOGIN_IDLE; }));
}

// The callback runs on a request thread while the test reads, so both sides take this lock.
std::mutex g_replyLock;
// At file scope because the callback is a plain function without a context argument; each user
// clears it first.
std::vector<std::vector<unsigned char>> g_replies;

bool Collect(AppLogic *, uint32_t eventId, const void *data, uint32_t size)
{
    if (eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT) return true;
    std::lock_guard<std::mutex> hold(g_replyLock);
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Copies the bytes, so the test can read them after the callback has returned.
    g_replies.emplace_back(bytes, bytes + size);
    return true;
}

// The login type asked of a scheme-less address that first fails is asked
// once more of the same http address; its answer sets the logic's login
// type.
TEST_F(PortalSignInUser, LoginTypeRetriesTheSameHttpAddressAfterAFailure)
{
    StartPortal({"LogInTypeRequest=500:1"});
    {
        std::lock_guard<std::mutex> hold(g_replyLock);
        g_replies.clear();
    }
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    request.type = 81;
    request.requestId = 9;
    snprintf(reinterpret_cast<char *>(&request) + 8, 257, "127.0.0.1:%d/logintype/services/", port_);
    // Starts from 0, so the non-zero value checked below can only stem from the reply.
    appLogic.loginType.store(0);
    SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, nullptr, nullptr, nullptr, Collect);
    ASSERT_TRUE(zeltransporttest::Eventually([] {
        std::lock_guard<std::mutex> hold(g_replyLock);
        return !g_replies.empty();
    }));
    std::vector<unsigned char> reply;
    {
        std::lock_guard<std::mutex> hold(g_replyLock);
        reply = g_replies[0];
    }
    // The reply ends with the login type: its word at 280 plus 4 bytes makes 284.
    ASSERT_EQ(284u, reply.size());
    EXPECT_EQ(81u, Word(reply, 0));
    EXPECT_EQ(9u, Word(reply, 12));
    EXPECT_EQ("https://sso.portal.test/in", std::string(reinterpret_cast<const char *>(&reply[20])));
    EXPECT_EQ(appLogic.loginType.load(), Word(reply, 280));
    EXPECT_NE(0u, appLogic.loginType.load());
    // Waits for two, then the exact count below shows that a single retry was made.
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return Requests().size() >= 2; }));
    const std::vector<Seen> seen = Requests();
    ASSERT_EQ(2u, seen.size());
    for (const Seen &s : seen) {
        EXPECT_EQ("LogInTypeRequest", s.action);
        EXPECT_FALSE(s.tls);
        EXPECT_FALSE(s.authorized);
    }
    appLogic.loginType.store(0);
}

// The guest client version without a portal address answers the host
// with 2006 and asks no one.
TEST_F(PortalSignInUser, GuestClientVersionWithoutAddressAnswers2006)
{
    // All zero but one byte, so any address text in the record is empty. No portal is started
    // here, hence Requests() must not be called.
    unsigned char record[265] = {};
    record[260] = 1;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, record, sizeof record));
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_ROOM_LINK_CONFERENCE, 1);
    const std::vector<unsigned char> b = out_.WithId(SARVO_CLIENT_OUT_EVENT_ROOM_LINK_CONFERENCE)[0].block;
    EXPECT_EQ(296u, b.size());
    EXPECT_EQ(SARVO_CLIENT_SIGN_IN_NO_ADDRESS, Word(b, 0));
    EXPECT_EQ(1u, log_->Count("No portal address. Client guest version request not sent"));
}

// The certificate-card login asks the portal version and features of the
// guest service without credentials, on a client of its own; the log-in
// itself goes to the card service.
TEST_F(PortalSignInUser, CertificateCardLoginAsksTheGuestServiceForVersionAndFeatures)
{
    appLogic.loginType.store(APP_YCSOAP_SIGN_IN_CAC);
    StartPortal({"linkEndpoint=500"});
    SignIn();
    Linked();
    // Put back once the sign-in is over and before the checks, as later tests share appLogic.
    appLogic.loginType.store(0);
    // Like Seen, but with the path, which tells the services apart.
    struct Request
    {
        std::string action, path;
        bool authorized;
    };
    std::vector<Request> seen;
    std::istringstream in(portal_->Output());
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("{\"request\": ", 0) != 0) continue;
        auto field = [&](const char *name) {
            const std::string key = std::string("\"") + name + "\": \"";
            const size_t at = line.find(key) + key.size();
            return line.substr(at, line.find('"', at) - at);
        };
        seen.push_back({field("soapaction"), field("path"), line.find("\"Authorization\"") != std::string::npos});
    }
    bool version = false, features = false, logIn = false;
    for (const Request &r : seen) {
        if (r.action == "GetPortalVersionRequest" || r.action == "GetPortalFeaturesRequest") {
            EXPECT_NE(std::string::npos, r.path.find("SarvoPortalGuestService")) << r.action << " " << r.path;
            EXPECT_FALSE(r.authorized) << r.action;
            (r.action == "GetPortalVersionRequest" ? version : features) = true;
        }
        if (r.action == "logIn") {
            EXPECT_NE(std::string::npos, r.path.find("SarvoPortalCACService")) << r.path;
            logIn = true;
        }
    }
    // The checks in the loop say nothing about a request that never came, so each of the three
    // must have been seen.
    EXPECT_TRUE(version && features && logIn) << portal_->Output();
}

}  // namespace
