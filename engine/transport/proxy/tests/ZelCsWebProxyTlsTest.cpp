// TLS to the proxy: socat terminates TLS with a certificate from a test CA
// in front of tinyproxy. The proxy is named proxy.test, which a private
// mount namespace's hosts file maps to 127.0.0.1: with the CA list the
// tunnel opens; a certificate for another name fails the host check;
// without a CA list the system's trusted certificates (which do not hold
// the test CA) refuse the chain.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>

#include "ZelCoreTestSupport.h"
#include "ZelCsTlsTestPki.h"
#include "ZelCsWebProxyTestPeers.h"
#include "ZelCsWebProxyTransport.h"

namespace {

using zeltransporttest::Eventually;
using zelwebproxytest::kPython;
using zelwebproxytest::Peer;
using zelwebproxytest::PeerScript;
using zelwebproxytest::Stack;
using zelwebproxytest::TempDir;

// The outcome of one connect through the proxy at address: 1 opened (and
// echoed), 0 failed, -1 no answer.
int ConnectThrough(const std::string &address, const std::string &caList, int echoPort)
{
    Stack stack;
    if (!stack.Start(address, "user:pass", true, caList.empty() ? nullptr : caList.c_str()))
        return -1;
    if (stack.Connect("127.0.0.1:" + std::to_string(echoPort)) == nullptr)
        return -1;
    if (!Eventually([&] { return stack.owner.succeeded + stack.owner.failed > 0; }))
        return -1;
    if (stack.owner.failed > 0)
        return 0;
    ZelTransportConnection *c = stack.connections.front();
    const std::string text = "over TLS to the proxy";
    if (!ZelTransportConnectionSend(c, text.data(), (ZelUint32)text.size()) ||
        !Eventually([&] { return stack.owner.Data() == text; }))
        return -1;
    return 1;
}

int TlsToProxyScenario()
{
    int failures = 0;
    TempDir dir;
    std::string hosts = dir.Write("hosts", "127.0.0.1 localhost proxy.test other.test\n");
    std::string nss = dir.Write("nsswitch.conf", "hosts: files\n");
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
    {
        perror("bind mount");
        return 77;
    }
    zeltlstest::TestPki pki;
    ZEL_CHILD_CHECK(failures, pki.ok() && pki.MakeCa("ca"));
    ZEL_CHILD_CHECK(failures, pki.MakeLeaf("proxy", "ca", "/CN=proxy.test", "DNS:proxy.test"));
    ZEL_CHILD_CHECK(failures, pki.MakeLeaf("other", "ca", "/CN=other.test", "DNS:other.test"));
    if (failures > 0)
        return failures;
    Peer echo({kPython, PeerScript("webproxy.py"), "--echo"});
    int echoPort = echo.Port("echo");
    Peer tinyproxy({kPython, PeerScript("runpeer.py"), "tinyproxy", "--user", "user", "--password", "pass",
                    "--connect-port", std::to_string(echoPort)});
    int proxyPort = tinyproxy.Port("listening");
    Peer right({kPython, PeerScript("runpeer.py"), "socat", "--cert", pki.Path("proxy.pem"), "--key",
                pki.Path("proxy.key"), "--to", std::to_string(proxyPort)});
    Peer wrong({kPython, PeerScript("runpeer.py"), "socat", "--cert", pki.Path("other.pem"), "--key",
                pki.Path("other.key"), "--to", std::to_string(proxyPort)});
    int rightPort = right.Port("listening"), wrongPort = wrong.Port("listening");
    ZEL_CHILD_CHECK(failures, echoPort != 0 && proxyPort != 0 && rightPort != 0 && wrongPort != 0);
    if (failures > 0)
        return failures;

    zelwebproxytest::WebProxyModuleScope module;
    ZEL_CHILD_CHECK(failures, module.ok());
    const std::string ca = pki.Path("ca.pem");
    ZEL_CHILD_CHECK(failures, ConnectThrough("proxy.test:" + std::to_string(rightPort), ca, echoPort) == 1);
    {
        zeltest::CapturingListener log;
        ZEL_CHILD_CHECK(failures, ConnectThrough("proxy.test:" + std::to_string(wrongPort), ca, echoPort) == 0);
        bool hostCheck = false;
        for (const auto &r : log.Records())
            hostCheck = hostCheck || r.message.find("destination host name (proxy.test) did not verify") !=
                                         std::string::npos;
        ZEL_CHILD_CHECK(failures, hostCheck);
    }
    ZEL_CHILD_CHECK(failures, ConnectThrough("proxy.test:" + std::to_string(rightPort), "", echoPort) == 0);
    return failures;
}

zeltransporttest::ChildScenarioRegistrar tlsScenario("webproxy-tls", TlsToProxyScenario, false, true);

TEST(ZelCsWebProxyTlsTest, VerifiesTheProxyAgainstItsNameAndTheCaList)
{
    std::string output;
    int rc = zeltransporttest::RunChildScenario("webproxy-tls", &output);
    ASSERT_NE(rc, 77) << "no private mount namespace could be made here (the tests run as root): " << output;
    EXPECT_EQ(rc, 0) << output;
}

}  // namespace
