// The HTTP stack against real peers in the program's private network
// namespace: the test portal over TLS and plain HTTP (certificate checks,
// the port rule, the wire, replies and failures, downloads), openssl
// s_server (TLS 1.1, client certificates) and proxies (tinyproxy with
// Basic, the scripted CONNECT proxy for NTLM and refusals).
#include <gtest/gtest.h>
#include <ctype.h>
#include <signal.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "ZelHttpStackTestSupport.h"

namespace {

using zelhttptest::Cert;
using zelhttptest::kPython;
using zelhttptest::Outcome;
using zelhttptest::Peer;
using zelhttptest::Properties;
using zelhttptest::Send;
using zelhttptest::StartPortal;
using zelhttptest::TempDir;

const char kEnvelope[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "<soapenv:Body>\n<Ping/>\n</soapenv:Body>\n</soapenv:Envelope>\n";

std::string At(int port, const std::string &path, const char *scheme = "https")
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

class ZelHttpStackPortalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The category is registered by the first stack; the listener
        // takes the categories that exist when it starts.
        ZelHttpStack *stack = ZelWinHttpStackCreate(ZelAllocatorGetMalloc());
        ASSERT_NE(stack, nullptr);
        ZelAllocatorDeallocate(ZelAllocatorGetMalloc(), stack, sizeof(ZelHttpStack));
        log.reset(new zeltest::CapturingListener());
        ZelWinHttpSetTimeLimits(10000, 1000);
        ZelWinHttpSetDefaultAuthScheme(ZEL_WIN_HTTP_AUTH_SCHEME_BASIC);
    }
    void TearDown() override { ZelWinHttpSetTimeLimits(60000, 30000); }
    size_t Logged(ZelLogLevel level, const std::string &text) { return log->Find(level, text).size(); }

    std::unique_ptr<zeltest::CapturingListener> log;
};

TEST_F(ZelHttpStackPortalTest, ServerCertificateChecks)
{
    struct Case
    {
        const char *stem;        // the portal's certificate
        const char *trusted;     // "Certificate", or ""
        const char *verifyPeer;  // "VerifyPeer"
        bool answer;
        int status, result;
    } cases[] = {
        {"portal", "portal.pem", "True", true, 200, 0},
        {"portal", "", "True", false, 408, 60},
        {"portal", "", "False", true, 200, 0},
        {"server", "ca.pem", "True", true, 200, 0},
        {"server", "portal.pem", "True", false, 408, 60},
        // Forgiving an unknown issuer never forgives a wrong name or an
        // expired certificate.
        {"other", "", "False", false, 408, 60},
        {"other", "other.pem", "True", false, 408, 60},
        {"expired", "", "False", false, 408, 60},
        {"expired", "expired.pem", "True", false, 408, 60},
    };
    // Rows in a row with the same certificate share one portal: each send
    // is a fresh stack and session, and the portal keeps nothing between
    // connections.
    std::unique_ptr<Peer> portal;
    std::string portalStem;
    int port = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.stem) + " trusting " + c.trusted + " VerifyPeer " + c.verifyPeer);
        if (portal == nullptr || portalStem != c.stem)
        {
            portal.reset();
            portal = StartPortal(c.stem);
            portalStem = c.stem;
            port = portal->Port();
        }
        ASSERT_NE(port, 0) << portal->Output();
        Properties p({{"Connection", "Secure"}, {"VerifyPeer", c.verifyPeer}, {"SoapAction", "x"}});
        if (c.trusted[0] != '\0')
            p.Add("Certificate", Cert(c.trusted));
        // By name, so that the host name check has a name to match.
        Outcome o = Send("https://localhost:" + std::to_string(port) + "/x", p, kEnvelope);
        EXPECT_EQ(o.answer, c.answer) << o;
        EXPECT_EQ(o.status, c.status) << o;
        EXPECT_EQ(o.result, c.result) << o;
        if (c.answer)
        {
            EXPECT_NE(o.body.find("<OK>OK</OK>"), std::string::npos) << o;
        }
    }
    // Every forgiving acceptance was logged.
    EXPECT_GE(Logged(ZEL_LOG_LEVEL_WARNING, "VerifyPeer is False"), 1u);
}

// The trusted file is read again once it changes: a store kept from an
// earlier send must neither keep trusting nor keep refusing.
TEST_F(ZelHttpStackPortalTest, ATrustedFileIsReadAgainWhenItChanges)
{
    auto portal = StartPortal("portal");
    int port = portal->Port();
    ASSERT_NE(port, 0) << portal->Output();
    TempDir dir;
    const std::string trusted = dir.File("trusted.pem");
    const char *contents[] = {"other.pem", "portal.pem", "other.pem"};
    const bool answers[] = {false, true, false};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(contents[i]);
        // Replaced as an installer does (a new file renamed over the old).
        ASSERT_EQ(system(("cp '" + Cert(contents[i]) + "' '" + trusted + ".new' && mv '" + trusted + ".new' '" +
                          trusted + "'")
                             .c_str()),
                  0);
        Properties p({{"Connection", "Secure"}, {"SoapAction", "x"}, {"Certificate", trusted}});
        Outcome o = Send("https://localhost:" + std::to_string(port) + "/x", p, kEnvelope);
        EXPECT_EQ(o.answer, answers[i]) << o;
    }
}

TEST_F(ZelHttpStackPortalTest, RefusesATls11Server)
{
    Peer server({"openssl", "s_server", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-accept", "127.0.0.1:4433",
                 "-cert", Cert("portal.pem"), "-key", Cert("portal.key"), "-www"});
    ASSERT_TRUE(server.WaitFor("ACCEPT")) << server.Output();
    Properties p({{"Connection", "Secure"}, {"Certificate", Cert("portal.pem")}});
    Outcome o = Send("https://localhost:4433/x", p, kEnvelope);
    EXPECT_FALSE(o.answer);
    EXPECT_EQ(o.status, 401) << o;
    EXPECT_EQ(o.result, -1) << o;
}

TEST_F(ZelHttpStackPortalTest, PortRuleChoosesTlsAndPort)
{
    {
        // "http://...:443" is posted over TLS to 443.
        auto portal = StartPortal("portal", {"--port", "443"});
        ASSERT_EQ(portal->Port(), 443) << portal->Output();
        Properties p({{"Certificate", Cert("portal.pem")}, {"SoapAction", "x"}});
        Outcome o = Send("http://localhost:443/x", p, kEnvelope);
        EXPECT_TRUE(o.answer) << o;
        ASSERT_EQ(portal->Requests(1).size(), 1u);
        EXPECT_NE(portal->Requests()[0].find("\"tls\": true, "), std::string::npos);
        EXPECT_NE(portal->Requests()[0].find("\"path\": \"/x\""), std::string::npos);
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Port = 443, found in url = http://localhost:443/x"), 1u);
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Modified url = https://localhost/x"), 1u);
    }
    {
        auto portal = StartPortal("portal", {"--port", "8443"});
        ASSERT_EQ(portal->Port(), 8443) << portal->Output();
        Properties secure({{"Connection", "Secure"}, {"Certificate", Cert("portal.pem")}, {"SoapAction", "x"}});
        EXPECT_TRUE(Send("https://localhost:8443/x", secure, kEnvelope).answer);
    }
    {
        auto portal = StartPortal("", {"--port", "8443"});
        ASSERT_EQ(portal->Port(), 8443) << portal->Output();
        Properties plain({{"Connection", "NonSecure"}, {"SoapAction", "x"}});
        Outcome o = Send("https://localhost:8443/x", plain, kEnvelope);
        EXPECT_TRUE(o.answer) << o;
        ASSERT_EQ(portal->Requests(1).size(), 1u);
        EXPECT_NE(portal->Requests()[0].find("\"tls\": false, "), std::string::npos);
    }
}

TEST_F(ZelHttpStackPortalTest, WireCarriesTheSoapHeadersOnOneConnectionPerSend)
{
    auto portal = StartPortal("", {"--agent", "SarvoDesktop"});
    int port = portal->Port();
    ASSERT_NE(port, 0);
    for (int i = 0; i < 2; i++)
    {
        Properties p({{"User-Agent", "SarvoDesktop"}, {"SoapAction", "x"}, {"SoapAction", "y"}});
        Outcome o = Send(At(port, "/svc/SarvoPortalUserService", "http"), p, kEnvelope);
        EXPECT_TRUE(o.answer) << o;
        EXPECT_EQ(o.status, 200);
        EXPECT_EQ(o.result, 0);
    }
    std::vector<std::string> requests = portal->Requests(2);
    ASSERT_EQ(requests.size(), 2u) << portal->Output();
    std::vector<std::string> peers;
    for (const std::string &r : requests)
    {
        EXPECT_NE(r.find("\"errors\": []"), std::string::npos) << r;
        EXPECT_NE(r.find("\"method\": \"POST\""), std::string::npos) << r;
        EXPECT_NE(r.find("[\"SOAPAction\", \"\\\"x\\\"\"]"), std::string::npos) << r;
        EXPECT_NE(r.find("[\"Content-Type\", \"text/xml;charset=UTF-8\"]"), std::string::npos) << r;
        EXPECT_NE(r.find("[\"User-Agent\", \"SarvoDesktop\"]"), std::string::npos) << r;
        EXPECT_EQ(r.find("Expect"), std::string::npos) << r;
        size_t at = r.find("\"peer\": ");
        peers.push_back(r.substr(at, r.find(']', at) - at));
    }
    // Two sends, two TCP connections (the client ports differ).
    EXPECT_NE(peers[0], peers[1]);
}

// The same exchange as captured on the loopback interface, so the check does
// not rest on the portal's own reading of the request: each line tshark
// prints is "<TCP stream>|<method>|<header lines, comma-joined>". Requests
// are dissected from their header segments alone (no body reassembly), with
// a large capture buffer, so a busy machine does not lose one.
TEST_F(ZelHttpStackPortalTest, CapturedWireCarriesTheSoapHeadersOnTwoConnections)
{
    auto portal = StartPortal("", {"--agent", "SarvoDesktop"});
    int port = portal->Port();
    ASSERT_NE(port, 0);
    const std::string portText = std::to_string(port);
    // tshark keeps its capture file in TMPDIR: a folder of the test's own,
    // so no file outlives the test however it ends.
    TempDir captures;
    zeltlstest::ChildProcess tshark({"env", "TMPDIR=" + captures.path(), "tshark", "-i", "lo", "-l", "-n", "-B", "64",
                                     "-o", "http.desegment_body:FALSE", "-f", "tcp port " + portText, "-d",
                                     "tcp.port==" + portText + ",http", "-Y", "http.request", "-T", "fields",
                                     "-E", "separator=|", "-e", "tcp.stream", "-e", "http.request.method", "-e",
                                     "http.request.line"});
    // Interrupted, tshark stops its capture process too, which would
    // otherwise keep the output pipe open after a failed assertion.
    struct Interrupt
    {
        zeltlstest::ChildProcess &process;
        ~Interrupt() { process.Stop(SIGINT); }
    } interrupt{tshark};
    ASSERT_TRUE(tshark.WaitFor("Capture started")) << tshark.Output();
    // An envelope above 1 MiB: from there on libcurl asks
    // "Expect: 100-continue" unless told not to.
    std::string body = kEnvelope;
    body.replace(body.find("<Ping/>"), 7, "<Ping>" + std::string(1100000, 'a') + "</Ping>");
    for (int i = 0; i < 2; i++)
    {
        Properties p({{"User-Agent", "SarvoDesktop"}, {"SoapAction", "x"}});
        Outcome o = Send(At(port, "/svc/SarvoPortalUserService", "http"), p, body);
        EXPECT_TRUE(o.answer) << o;
    }
    std::vector<std::string> captured;
    auto read = [&] {
        captured.clear();
        std::istringstream in(tshark.Output());
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && isdigit((unsigned char)line[0]) && line.find('|') != std::string::npos)
                captured.push_back(line);
        return captured.size() >= 2;
    };
    ASSERT_TRUE(zeltransporttest::Eventually(read, std::chrono::seconds(30))) << tshark.Output();
    ASSERT_EQ(captured.size(), 2u) << tshark.Output();
    std::vector<std::string> streams;
    for (const std::string &line : captured)
    {
        SCOPED_TRACE(line);
        const size_t bar = line.find('|');
        streams.push_back(line.substr(0, bar));
        EXPECT_EQ(line.compare(bar, 6, "|POST|"), 0);
        EXPECT_NE(line.find("SOAPAction: \"x\"\\r\\n"), std::string::npos);
        EXPECT_NE(line.find("Content-Type: text/xml;charset=UTF-8\\r\\n"), std::string::npos);
        EXPECT_NE(line.find("User-Agent: SarvoDesktop\\r\\n"), std::string::npos);
        EXPECT_EQ(line.find("Expect"), std::string::npos);
    }
    EXPECT_NE(streams[0], streams[1]);
}

TEST_F(ZelHttpStackPortalTest, RepliesThatAreNot200)
{
    auto portal = StartPortal("");
    int port = portal->Port();
    ASSERT_NE(port, 0);
    const std::string elsewhere = "https://other.test/landing";
    struct Case
    {
        std::string path;
        int status, result;
        std::string redirect;
        const char *bodyHas;
    } cases[] = {
        {"/redirect?to=" + elsewhere, 302, 0, elsewhere, ""},
        {"/redirect?to=/same/host", 302, 0, "/same/host", ""},
        {"/redirect?to=https://other.test/" + std::string(300, 'a'), 302, 0, "", ""},
        {"/fault/500?detail=InvalidArgumentFault&text=Bad+room", 500, 0, "", "<InvalidArgumentFault/>"},
        {"/truncated", 408, -1, "", ""},
    };
    size_t before = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.path);
        Properties p({{"SoapAction", "x"}});
        Outcome o = Send(At(port, c.path, "http"), p, kEnvelope);
        EXPECT_FALSE(o.answer);
        EXPECT_EQ(o.status, c.status) << o;
        EXPECT_EQ(o.result, c.result) << o;
        EXPECT_EQ(o.redirect, c.redirect);
        EXPECT_NE(o.body.find(c.bodyHas), std::string::npos) << o;
        // No redirect followed, nothing retried: one request each.
        ASSERT_TRUE(zeltransporttest::Eventually([&] { return portal->Requests().size() >= before + 1; }));
        EXPECT_EQ(portal->Requests().size(), before + 1);
        before = portal->Requests().size();
    }
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "server returned: "), 1u);
}

TEST_F(ZelHttpStackPortalTest, SilentAndRefusedPeersAreRetriedOnceThen408)
{
    auto portal = StartPortal("");
    int port = portal->Port();
    ASSERT_NE(port, 0);
    Properties p({{"SoapAction", "x"}});
    Outcome silent = Send(At(port, "/silent", "http"), p, kEnvelope);
    EXPECT_FALSE(silent.answer);
    EXPECT_EQ(silent.status, 408);
    EXPECT_EQ(silent.result, -1);
    EXPECT_EQ(portal->Requests(2).size(), 2u);
    Outcome refused = Send(At(9, "/x", "http"), p, kEnvelope);
    EXPECT_FALSE(refused.answer);
    EXPECT_EQ(refused.status, 408);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retry with ntlm "), 2u);
    // A failed retry changes no default.
    EXPECT_EQ(ZelWinHttpGetDefaultAuthScheme(), ZEL_WIN_HTTP_AUTH_SCHEME_BASIC);
}

TEST_F(ZelHttpStackPortalTest, ServerCredentialsGoOverTlsOnly)
{
    auto tls = StartPortal("portal", {"--user", "alice:se:cret"});
    int port = tls->Port();
    ASSERT_NE(port, 0);
    Properties p({{"SoapAction", "x"}, {"UserPass", "alice:se:cret"}, {"Certificate", Cert("portal.pem")},
                  {"Connection", "Secure"}});
    Outcome o = Send("https://localhost:" + std::to_string(port) + "/user/x", p, kEnvelope);
    EXPECT_TRUE(o.answer) << o;
    auto plain = StartPortal("", {"--user", "alice:se:cret"});
    int plainPort = plain->Port();
    Properties q({{"SoapAction", "x"}, {"UserPass", "alice:se:cret"}});
    Outcome refused = Send(At(plainPort, "/user/x", "http"), q, kEnvelope);
    EXPECT_EQ(refused.status, 401);
    ASSERT_EQ(plain->Requests(1).size(), 1u);
    EXPECT_EQ(plain->Requests()[0].find("Authorization"), std::string::npos);
    // The password is in no log line.
    for (const auto &r : log->Records())
        EXPECT_EQ(r.message.find("se:cret"), std::string::npos) << r.message;
}

// Downloads ---------------------------------------------------------------------

struct Progress
{
    std::vector<std::pair<double, double>> calls;
    static int Note(void *data, double total, double received, double, double)
    {
        static_cast<Progress *>(data)->calls.push_back({total, received});
        return 0;
    }
};

TEST_F(ZelHttpStackPortalTest, DownloadsStreamEveryByteWithProgressWhenTheLengthIsKnown)
{
    auto portal = StartPortal("");
    int port = portal->Port();
    ASSERT_NE(port, 0);
    const int size = 300000;
    std::string expected;
    for (int i = 0; i < size; i++)
        expected += (char)(i % 251);
    for (bool known : {true, false})
    {
        SCOPED_TRACE(known ? "with length" : "without length");
        TempDir dir;
        FILE *file = fopen(dir.File("download").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        Progress progress;
        Properties p({{"FileDownload", "True"}});
        p.get()->destination = file;
        p.get()->progressCallback = Progress::Note;
        p.get()->progressData = &progress;
        Outcome o = Send(At(port, "/download?size=" + std::to_string(size) + (known ? "" : "&nolength"), "http"), p,
                         "ignored body");
        fclose(file);
        EXPECT_TRUE(o.answer) << o;
        EXPECT_TRUE(o.body.empty());
        EXPECT_EQ(zelhttptest::ReadFile(dir.File("download")), expected);
        if (known)
        {
            ASSERT_FALSE(progress.calls.empty());
            for (size_t i = 0; i < progress.calls.size(); i++)
            {
                EXPECT_EQ(progress.calls[i].first, (double)size);
                if (i > 0)
                {
                    EXPECT_GT(progress.calls[i].second, progress.calls[i - 1].second);
                }
            }
            EXPECT_EQ(progress.calls.back().second, (double)size);
        }
        else
            EXPECT_TRUE(progress.calls.empty());
    }
    // Downloads send no body.
    for (const std::string &r : portal->Requests())
        EXPECT_NE(r.find("\"body\": \"\""), std::string::npos) << r;
}

}  // namespace
