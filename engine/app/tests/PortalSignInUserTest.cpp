// The user's sign-in (request type 8) against the test portal speaking
// plain HTTP and TLS on one port: the probe without the password, the move
// to https before the password goes out, redirects, and a cancel during the
// log-in.
#include <string.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelTransportTestSupport.h"

namespace {

class PortalSignInUser : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
        SoapInterfaceResetWebProxyChoice();
        SoapInterfaceClearRememberedPassword();
    }
    void TearDown() override
    {
        AppLogicCancelSignIn(&appLogic);
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        {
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
        ASSERT_EQ(system((std::string(ZEL_PYTHON3) + " " + PORTAL_CERTIFICATES_SCRIPT + " " + certificates +
                          " >/dev/null 2>&1")
                             .c_str()),
                  0);
        std::ofstream trusted(AppCertificateStoreFilePath, std::ios::app);
        trusted << Read(certificates + "/ca.pem");
        trusted.close();
        gate_ = folder_ + "/gate";
        std::vector<std::string> argv = {ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop", "--both",
                                         "--cert", certificates + "/server.pem", "--key", certificates + "/server.key",
                                         "--gate", gate_};
        for (const std::string &a : answers) argv.insert(argv.end(), {"--answer", a});
        portal_.reset(new zeltlstest::ChildProcess(argv));
        port_ = portal_->WaitForNumberAfter("{\"listening\": ");
        ASSERT_GT(port_, 0);
    }
    struct Seen
    {
        std::string action;
        bool tls, authorized;
    };
    std::vector<Seen> Requests()
    {
        std::vector<Seen> seen;
        std::istringstream in(portal_->Output());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("{\"request\": ", 0) != 0) continue;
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
        memset(&request, 0, sizeof request);
        request.type = 8;
        unsigned char *b = reinterpret_cast<unsigned char *>(&request);
        snprintf(reinterpret_cast<char *>(b + 8), 257, "127.0.0.1:%d", port_);
        snprintf(reinterpret_cast<char *>(b + 265), 128, "%s", "ann");
        snprintf(reinterpret_cast<char *>(b + 393), 257, "%s", "s3cret-pw");
        b[652] = 2;
        SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, nullptr, nullptr, nullptr, nullptr);
    }
    std::vector<ZelUint32> SignedOut()
    {
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
        const std::vector<unsigned char> b = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT)[0].block;
        return {Word(b, 0), Word(b, 4), b[8]};
    }
    ZelUint32 Linked()
    {
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_LINKED, 1);
        return Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_LINKED)[0].block, 0);
    }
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
    StartPortal({"GetPortalVersionRequest=401:1", "linkEndpoint=500"});
    SignIn();
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_LOGIN, 1);
    Linked();
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        for (const Seen &s : Requests())
            if (s.action == "linkEndpoint") return true;
        return false;
    })) << portal_->Output();
    const std::vector<Seen> seen = Requests();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ("GetPortalVersionRequest", seen[0].action);
    EXPECT_FALSE(seen[0].tls);
    EXPECT_FALSE(seen[0].authorized);
    EXPECT_EQ("GetPortalVersionRequest", seen[1].action);
    EXPECT_TRUE(seen[1].tls);
    EXPECT_TRUE(seen[1].authorized);
    for (const Seen &s : seen) EXPECT_TRUE(s.tls || !s.authorized) << s.action;
    bool loggedIn = false;
    for (const Seen &s : seen) loggedIn = loggedIn || (s.action == "logIn" && s.tls);
    EXPECT_TRUE(loggedIn) << portal_->Output();
    const std::vector<unsigned char> login = out_.WithId(SARVO_CLIENT_OUT_EVENT_LOGIN)[0].block;
    EXPECT_EQ(0u, Word(login, 0));
    EXPECT_EQ("https://127.0.0.1:" + std::to_string(port_) + "/services/", std::string(reinterpret_cast<const char *>(&login[4])));
    EXPECT_EQ(1u, out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_STATUS).size());
    for (const std::string &line : log_->Lines()) EXPECT_EQ(std::string::npos, line.find("s3cret-pw")) << line;
    EXPECT_EQ(1u, LinesWith("without password"));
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
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        for (const Seen &s : Requests())
            if (s.action == "logIn") return true;
        return false;
    })) << portal_->Output();
    AppLogicCancelSignIn(&appLogic);
    std::ofstream(gate_) << "open";
    EXPECT_EQ(SARVO_CLIENT_SIGN_IN_CANCELLED, Linked());
    EXPECT_EQ((std::vector<ZelUint32>{0, 2003, 0}), SignedOut());
    EXPECT_TRUE(zeltransporttest::Eventually([&] { return LinesWith("STOP_EPMP") > 0; }));
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_OUT_EVENT_LOGIN).empty());
    EXPECT_TRUE(zeltransporttest::Eventually([] { return appLogic.loginState.load() == APP_LOGIN_IDLE; }));
}

}  // namespace
