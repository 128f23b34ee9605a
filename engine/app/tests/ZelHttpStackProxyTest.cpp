// The HTTP stack through proxies: tinyproxy with Basic authentication, and
// the scripted CONNECT proxy of testpeers/webproxy for the NTLM retry (the
// proxy checks the MS-NLMP section 4.2.2 NTLMv1 response) and for a proxy
// that refuses both schemes.
#include <gtest/gtest.h>

#include <string>

#include "ZelBase64.h"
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

const char kBody[] =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body><Ping/></soapenv:Body></soapenv:Envelope>";

std::string WebProxyScript(const char *name) { return std::string(ZEL_WEBPROXY_PEERS_DIR) + "/" + name; }

std::string Base64(const std::string &bytes)
{
    std::string out(ZEL_BASE64_ENCODED_SIZE(bytes.size()), '\0');
    ZelBase64Encode(bytes.data(), (ZelUint32)bytes.size(), &out[0]);
    out.resize(out.size() - 1);
    return out;
}

class ZelHttpStackProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelHttpStack *stack = ZelWinHttpStackCreate(ZelAllocatorGetMalloc());
        ASSERT_NE(stack, nullptr);
        ZelAllocatorDeallocate(ZelAllocatorGetMalloc(), stack, sizeof(ZelHttpStack));
        log.reset(new zeltest::CapturingListener());
        ZelWinHttpSetTimeLimits(10000, 2000);
        ZelWinHttpSetDefaultAuthScheme(ZEL_WIN_HTTP_AUTH_SCHEME_BASIC);
        portal = StartPortal("portal");
        portalPort = portal->Port();
        ASSERT_NE(portalPort, 0) << portal->Output();
    }
    void TearDown() override
    {
        ZelWinHttpSetTimeLimits(60000, 30000);
        ZelWinHttpSetDefaultAuthScheme(ZEL_WIN_HTTP_AUTH_SCHEME_BASIC);
    }
    size_t Logged(ZelLogLevel level, const std::string &text) { return log->Find(level, text).size(); }
    // The scripted proxy with scenarios (a JSON list); its port.
    int StartScripted(const std::string &scenarios)
    {
        std::string file = dir.path() + "/scenarios.json";
        FILE *f = fopen(file.c_str(), "w");
        fputs(scenarios.c_str(), f);
        fclose(f);
        proxy.reset(new Peer({kPython, WebProxyScript("webproxy.py"), file}));
        return proxy->Port();
    }
    Outcome SendVia(int proxyPort, const std::string &authInfo)
    {
        Properties p({{"Connection", "Secure"}, {"Certificate", Cert("portal.pem")}, {"SoapAction", "x"},
                      {"WebProxyAddress", "127.0.0.1"}, {"WebProxyPort", std::to_string(proxyPort)},
                      {"WebProxyAuthInfo", authInfo}});
        return Send("https://localhost:" + std::to_string(portalPort) + "/x", p, kBody);
    }
    void ExpectNoSecretLogged(const std::string &secret)
    {
        for (const auto &r : log->Records())
            EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    }

    std::unique_ptr<zeltest::CapturingListener> log;
    std::unique_ptr<Peer> portal, proxy;
    int portalPort = 0;
    TempDir dir;
};

TEST_F(ZelHttpStackProxyTest, TinyproxyWithBasicCarriesTheTunnel)
{
    Peer tinyproxy({kPython, WebProxyScript("runpeer.py"), "tinyproxy", "--user", "user", "--password", "Secr3t",
                    "--connect-port", std::to_string(portalPort)});
    int port = tinyproxy.Port();
    ASSERT_NE(port, 0) << tinyproxy.Output();
    Outcome o = SendVia(port, "user:Secr3t");
    EXPECT_TRUE(o.answer) << o;
    EXPECT_EQ(o.status, 200);
    EXPECT_TRUE(tinyproxy.WaitFor("CONNECT localhost:" + std::to_string(portalPort))) << tinyproxy.Output();
    EXPECT_EQ(portal->Requests(1).size(), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retry with"), 0u);
    // A wrong password: tinyproxy refuses the CONNECT (with a 401, not a
    // 407), the tunnel's failure is retried once and nothing reaches the
    // portal.
    Outcome refused = SendVia(port, "user:wrong");
    EXPECT_FALSE(refused.answer);
    EXPECT_EQ(refused.status, 408) << refused;
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retry with ntlm "), 1u);
    EXPECT_EQ(portal->Requests(1).size(), 1u);
    ExpectNoSecretLogged("Secr3t");
}

TEST_F(ZelHttpStackProxyTest, NtlmRetryBecomesTheDefault)
{
    const std::string basic = Base64("Domain\\User:Password");
    int port = StartScripted(R"([
        [{"expect":"request"},{"check":"Basic","token":")" + basic + R"("},
         {"send":"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"},
         {"close":true}],
        [{"expect":"request"},{"check":"NTLM","type":1},
         {"ntlm_challenge":"0123456789abcdef","body":""},
         {"expect":"request"},
         {"check":"NTLM","type":3,"nt_response":"67c43011f30298a2ad35ece64f16331c44bdbed927841f94",
          "user":"User","domain":"Domain"},
         {"send":"HTTP/1.1 200 Connection established\r\n\r\n"},{"tunnel":true}]
    ])");
    ASSERT_NE(port, 0) << proxy->Output();
    Outcome first = SendVia(port, "Domain\\User:Password");
    EXPECT_TRUE(first.answer) << first << proxy->Output();
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retry with ntlm "), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Default authentication method changed: WINHTTP_AUTH_SCHEME_NTLM"), 1u);
    EXPECT_EQ(ZelWinHttpGetDefaultAuthScheme(), ZEL_WIN_HTTP_AUTH_SCHEME_NTLM);
    // The next send starts with NTLM (the last scenario serves it) and
    // needs no retry.
    Outcome second = SendVia(port, "Domain\\User:Password");
    EXPECT_TRUE(second.answer) << second << proxy->Output();
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retry with"), 1u);
    EXPECT_EQ(proxy->Output().find("\"error\""), std::string::npos) << proxy->Output();
    EXPECT_EQ(portal->Requests(2).size(), 2u);
    ExpectNoSecretLogged("Password");
}

TEST_F(ZelHttpStackProxyTest, ProxyRefusingBothSchemesGives407)
{
    int port = StartScripted(R"([
        [{"expect":"request"},
         {"send":"HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"p\"\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"},
         {"close":true}]
    ])");
    ASSERT_NE(port, 0) << proxy->Output();
    Outcome o = SendVia(port, "user:pass");
    EXPECT_FALSE(o.answer);
    EXPECT_EQ(o.status, 407) << o;
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retry with ntlm "), 1u);
    EXPECT_EQ(ZelWinHttpGetDefaultAuthScheme(), ZEL_WIN_HTTP_AUTH_SCHEME_BASIC);
    EXPECT_EQ(portal->Requests().size(), 0u);
}

TEST_F(ZelHttpStackProxyTest, RetryKeepsOnlyTheAnswerThatCounts)
{
    // Plain HTTP through the proxy: the 407 comes with a page of its own,
    // which must not stay in front of the retried reply.
    int port = StartScripted(R"([
        [{"expect":"request"},
         {"send":"HTTP/1.1 407 No\r\nProxy-Authenticate: NTLM\r\nContent-Length: 10\r\n\r\nfirst page"},
         {"close":true}],
        [{"expect":"request"},{"send":"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},{"close":true}]
    ])");
    ASSERT_NE(port, 0) << proxy->Output();
    Properties p({{"SoapAction", "x"}, {"WebProxyAddress", "127.0.0.1"}, {"WebProxyPort", std::to_string(port)}});
    Outcome o = Send("http://127.0.0.1:1/x", p, kBody);
    EXPECT_TRUE(o.answer) << o << proxy->Output();
    EXPECT_EQ(o.body, "ok");
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retry with ntlm "), 1u);
}

TEST_F(ZelHttpStackProxyTest, PortBeyond16BitsIsRefusedNotWrapped)
{
    // 65616 cut to 16 bits would be 80.
    Properties p({{"SoapAction", "x"}});
    Outcome o = Send("http://127.0.0.1:65616/x", p, kBody);
    EXPECT_FALSE(o.answer);
    EXPECT_EQ(o.status, 408);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Failed to connect to url: http://127.0.0.1/x, using port: 65616"), 1u);
    // Nothing was tried, so nothing is retried.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retry with"), 0u);
}

}  // namespace
