// Addresses of the TLS transport: the host name taken from the text, the
// setters and their refusals, copies, and a cipher list that leaves nothing.
#include <gtest/gtest.h>

#include <string>

#include "ZelCoreTestSupport.h"
#include "ZelCsTlsTransport.h"
#include "ZelSocketEngine.h"
#include "ZelTcpTransport.h"

namespace {

struct Str
{
    explicit Str(const char *text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
    ZelString s;
};

class ZelCsTlsTransportAddressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ok = ZelCsTlsInitialize();
        ASSERT_TRUE(ok);
        ASSERT_NE(ZelSocketEngineConstruct(&engine, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, &engine, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        if (!ok)
            return;
        ZelTcpTransportDestruct(&tcp);
        ZelSocketEngineDestruct(&engine);
        ZelCsTlsUninitialize();
    }
    ZelCsTlsTransport *Tls(ZelCsTlsTransport *t, const char *name)
    {
        return ZelCsTlsTransportConstruct(t, name, ZelTcpTransportGetTransport(&tcp), nullptr, ZelAllocatorGetDefault());
    }
    bool ok = false;
    ZelSocketEngine engine;
    ZelTcpTransport tcp;
};

TEST_F(ZelCsTlsTransportAddressTest, HostNameIsTheTextBeforeThePortAndSwitchesTheCheckOn)
{
    ZelCsTlsTransport tls;
    ASSERT_NE(Tls(&tls, nullptr), nullptr);
    EXPECT_STREQ(ZelTransportGetName(ZelCsTlsTransportGetTransport(&tls)), "TLS");
    struct Case
    {
        const char *text;
        const char *hostName;
        const char *socketAddress;
        ZelUint8 verifyHostName;
    } cases[] = {
        {"127.0.0.1:5061", "127.0.0.1", "127.0.0.1:5061", 1},
        {"[::1]:5061", "[::1]", "[::1]:5061", 1},
        {"localhost:443", "localhost", nullptr, 1},
        {"", "", nullptr, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelTransportAddress a;
        ASSERT_NE(ZelTransportAddressConstructFromString(&a, &tls.base, c.text, (ZelUint32)strlen(c.text)), nullptr);
        ZelCsTlsAddressData *data = ZelCsTlsTransportAddressGetData(&a);
        ASSERT_NE(data, nullptr);
        EXPECT_STREQ(ZelStringCStr(&data->hostName), c.hostName);
        EXPECT_EQ(data->verifyHostName, c.verifyHostName);
        EXPECT_EQ(data->verifyServerCertificate, 1);  // verification is on by default
        EXPECT_EQ(data->requireClientCertificate, 0);
        if (c.socketAddress != nullptr)
        {
            char text[64];
            ZelTransportAddressGetAddressAsStr(&a, text, sizeof(text));
            EXPECT_STREQ(text, c.socketAddress);
        }
        ZelTransportAddressDestruct(&a);
    }
    ZelCsTlsTransportDestruct(&tls);
}

TEST_F(ZelCsTlsTransportAddressTest, SettersCheckTheirArgumentsAndCopiesKeepEverything)
{
    ZelCsTlsTransport tls;
    ASSERT_NE(Tls(&tls, nullptr), nullptr);
    zeltest::CapturingListener log;
    ZelTransportAddress a;
    ASSERT_NE(ZelTransportAddressConstructFromString(&a, &tls.base, "127.0.0.1:5061", 14), nullptr);
    Str cert("c.pem"), key("k.pem"), pass("phrase"), ca("ca.pem"), ciphers("ECDHE+AESGCM"), host("tls.test");
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsInfo(&a, &cert.s, nullptr, nullptr, &ca.s, 0, 1));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "TlsTransportAddressSetTlsInfo: Failed - private key required with certificate.")
                  .size(),
              1u);
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&a, &cert.s, &key.s, &pass.s, &ca.s, 1, 0));
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsCipherList(&a, &ciphers.s));
    ASSERT_TRUE(ZelCsTlsTransportAddressSetHostName(&a, &host.s));
    ZelTransportAddress copy;
    ASSERT_NE(ZelTransportAddressConstructCopy(&copy, &a), nullptr);
    ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(&copy);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(ZelStringCStr(&d->certificate), "c.pem");
    EXPECT_STREQ(ZelStringCStr(&d->privateKey), "k.pem");
    EXPECT_STREQ(ZelStringCStr(&d->privateKeyPassword), "phrase");
    EXPECT_STREQ(ZelStringCStr(&d->authorityList), "ca.pem");
    EXPECT_STREQ(ZelStringCStr(&d->cipherList), "ECDHE+AESGCM");
    EXPECT_STREQ(ZelStringCStr(&d->hostName), "tls.test");
    EXPECT_EQ(d->requireClientCertificate, 1);
    EXPECT_EQ(d->verifyServerCertificate, 0);
    EXPECT_EQ(d->verifyHostName, 1);
    // Without a certificate, key and pass phrase go too; null lists empty.
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&copy, nullptr, &key.s, &pass.s, nullptr, 0, 1));
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsCipherList(&copy, nullptr));
    EXPECT_STREQ(ZelStringCStr(&d->certificate), "");
    EXPECT_STREQ(ZelStringCStr(&d->privateKey), "");
    EXPECT_STREQ(ZelStringCStr(&d->privateKeyPassword), "");
    EXPECT_STREQ(ZelStringCStr(&d->authorityList), "");
    EXPECT_STREQ(ZelStringCStr(&d->cipherList), "");
    EXPECT_EQ(ZelCsTlsTransportAddressSetVerifyHost(&copy), d);
    ZelTransportAddressDestruct(&copy);
    ZelTransportAddressDestruct(&a);
    ZelCsTlsTransportDestruct(&tls);
}

TEST_F(ZelCsTlsTransportAddressTest, TransportUnderAnotherNameBuildsAddressesButSettersRefuseThem)
{
    ZelCsTlsTransport other;
    ASSERT_NE(Tls(&other, "SIG-TLS"), nullptr);
    ZelTransportAddress a;
    ASSERT_NE(ZelTransportAddressConstructFromString(&a, &other.base, "127.0.0.1:5061", 14), nullptr);
    EXPECT_NE(ZelTransportAddressGetPlugInData(&a), nullptr);
    Str key("k.pem"), host("tls.test");
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsInfo(&a, nullptr, &key.s, nullptr, nullptr, 0, 1));
    EXPECT_FALSE(ZelCsTlsTransportAddressSetTlsCipherList(&a, nullptr));
    EXPECT_EQ(ZelCsTlsTransportAddressSetVerifyHost(&a), nullptr);
    EXPECT_FALSE(ZelCsTlsTransportAddressSetHostName(&a, &host.s));
    ZelTransportAddress copy;
    EXPECT_EQ(ZelTransportAddressConstructCopy(&copy, &a), nullptr);
    ZelTransportAddressDestruct(&a);
    ZelCsTlsTransportDestruct(&other);
    ZelCsTlsTransport none;
    EXPECT_EQ(ZelCsTlsTransportConstruct(&none, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelCsTlsTransportConstruct(&none, nullptr, ZelTcpTransportGetTransport(&tcp), nullptr, nullptr), nullptr);
}

TEST_F(ZelCsTlsTransportAddressTest, CipherListLeavingNoCipherFailsEveryConnection)
{
    ZelCsTlsTransport tls;
    ASSERT_NE(Tls(&tls, nullptr), nullptr);
    zeltest::CapturingListener log;
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstructDefault(&local, &tls.base), nullptr);
    // eNULL is never admitted, so a list of only null suites leaves nothing.
    Str ciphers("eNULL");
    ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsCipherList(&local, &ciphers.s));
    ZelTransportSocket *s = ZelTransportCreateSocket(&tls.base, &local);
    ASSERT_NE(s, nullptr);
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &tls.base, "127.0.0.1:9", 11), nullptr);
    ZelInt32 state = -1;
    EXPECT_EQ(ZelTransportSocketCreateConnection(s, &remote, nullptr, &state), nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_CONNECT_FAILED);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "SSL_set_cipher_list of eNULL resulted in no available ciphers").size(), 1u);
    ZelTransportAddressDestruct(&remote);
    ZelTransportDestroySocket(&tls.base, s);
    ZelTransportAddressDestruct(&local);
    ZelCsTlsTransportDestruct(&tls);
}

}  // namespace
