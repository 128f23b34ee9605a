// The certificate host check: the name comparison as a table, and the
// subjectAltName / commonName / iPAddress rules on certificates made by the
// openssl command.
#include <gtest/gtest.h>

#include <string>

#include "ZelCoreTestSupport.h"
#include "ZelCsTlsCert.h"
#include "ZelCsTlsTestPki.h"
#include "ZelTransportTestSupport.h"

namespace {

struct ZelStr
{
    explicit ZelStr(const char *text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~ZelStr() { ZelStringDestruct(&s); }
    ZelString s;
};

TEST(ZelCsTlsCertTest, ComparesHostNamesWithAWildcardInTheLeftMostLabelOnly)
{
    struct Case
    {
        const char *pattern;
        const char *host;
        bool match;
    } cases[] = {
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "A.EXAMPLE.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.b.example.com", false},
        {"f*.example.com", "foo.example.com", true},
        {"f*.example.com", "bar.example.com", false},
        {"*o.example.com", "foo.example.com", false},  // the "*" already took the label
        {"a.*.com", "a.b.com", false},
        {"a.example.*", "a.example.com", false},
        {"tls.test", "TLS.Test", true},
        {"tls.test", "tls.test.", false},
        {"tls.test", "tls.tes", false},
        {"tls.test", "", false},
        {"a*", "a", false},  // the host ends before the "*" is reached
        {"a*", "ab", true},
        {"a-b.test", "a_b.test", false},
    };
    for (const Case &c : cases)
    {
        ZelStr host(c.host);
        EXPECT_EQ(ZelCsTlsCertCompareHostName(&host.s, c.pattern, (ZelUint32)strlen(c.pattern)) != 0, c.match)
            << c.pattern << " vs " << c.host;
    }
    ZelStr host("a");
    EXPECT_FALSE(ZelCsTlsCertCompareHostName(&host.s, nullptr, 1));
    EXPECT_FALSE(ZelCsTlsCertCompareHostName(&host.s, "a", 0));
    // A name with a NUL inside does not pass for its prefix.
    EXPECT_FALSE(ZelCsTlsCertCompareHostName(&host.s, "a\0.evil.test", 12));
}

class ZelCsTlsCertPkiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pki = new zeltlstest::TestPki();
        ASSERT_TRUE(pki->ok());
        ASSERT_TRUE(pki->MakeCa("ca"));
        struct Leaf
        {
            const char *name, *subject, *san;
        } leaves[] = {
            {"wildcard", "/CN=ignored.test", "DNS:*.example.com"},
            {"cnonly", "/O=Zel/CN=first.test/CN=second.test", ""},
            {"cnandsan", "/CN=host.test", "DNS:other.test,DNS:else.test"},
            {"cnandip", "/CN=host.test", "IP:127.0.0.1,IP:::1"},
            {"dnsonly", "/CN=127.0.0.1", "DNS:tls.test"},
            {"nocn", "/O=Zel", "email:a@example.com"},
        };
        for (const Leaf &l : leaves)
            ASSERT_TRUE(pki->MakeLeaf(l.name, "ca", l.subject, l.san)) << l.name;
    }
    static void TearDownTestSuite()
    {
        delete pki;
        pki = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(module.ok()); }
    static zeltlstest::TestPki *pki;
    zeltransporttest::ModuleScope module;
};

zeltlstest::TestPki *ZelCsTlsCertPkiTest::pki = nullptr;

TEST_F(ZelCsTlsCertPkiTest, NamesComeFromDnsEntriesThenCommonNameAndAddressesFromIpEntries)
{
    struct Case
    {
        const char *certificate;
        const char *host;
        bool match;
    } cases[] = {
        {"wildcard", "a.example.com", true},
        {"wildcard", "ignored.test", false},  // CN does not count beside DNS entries
        {"cnonly", "first.test", true},       // every commonName is tried
        {"cnonly", "second.test", true},
        {"cnonly", "third.test", false},
        {"cnandsan", "host.test", false},  // a CN match beside non-matching DNS entries fails
        {"cnandsan", "else.test", true},
        {"cnandip", "host.test", true},  // only IP entries: the commonName counts
        {"cnandip", "127.0.0.1", true},
        {"cnandip", "[::1]", true},
        {"cnandip", "::1", true},
        {"cnandip", "127.0.0.2", false},
        {"dnsonly", "127.0.0.1", false},  // an address never matches names, not even the CN
        {"dnsonly", "tls.test", true},
        {"nocn", "a.example.com", false},
    };
    for (const Case &c : cases)
    {
        X509 *x = pki->Load(c.certificate);
        ASSERT_NE(x, nullptr) << c.certificate;
        ZelStr host(c.host);
        EXPECT_EQ(ZelCsTlsCertVerifyHostName(x, &host.s) != 0, c.match) << c.certificate << " for " << c.host;
        X509_free(x);
    }
}

TEST_F(ZelCsTlsCertPkiTest, EmptyOrMissingArgumentsFailBeforeAnyFieldIsRead)
{
    X509 *x = pki->Load("cnonly");
    ASSERT_NE(x, nullptr);
    zeltest::CapturingListener log;
    ZelStr empty("");
    EXPECT_FALSE(ZelCsTlsCertVerifyHostName(x, &empty.s));
    EXPECT_FALSE(ZelCsTlsCertVerifyHostName(x, nullptr));
    ZelStr host("first.test");
    EXPECT_FALSE(ZelCsTlsCertVerifyHostName(nullptr, &host.s));
    EXPECT_TRUE(log.Records().empty());
    // The single steps log why they refuse.
    EXPECT_FALSE(ZelCsTlsCertVerifySubjectAltNameDns(x, &host.s));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "TlsCertVerifySubjectAltNameDns").at(0).message,
              "TlsCertVerifySubjectAltNameDns: certificate does not have a subjectAltName extention, verification "
              "failed.");
    X509 *other = pki->Load("cnandsan");
    EXPECT_FALSE(ZelCsTlsCertVerifyCommonName(other, &host.s));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "TlsCertVerifyCommonName").at(0).message,
              "TlsCertVerifyCommonName: verification failed (commonNameFound=1).");
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "TlsCertCompareHostName").at(0).message,
              "TlsCertCompareHostName: comparison failed (hostName=first.test, dnsName=host.test).");
    X509_free(other);
    X509_free(x);
}

}  // namespace
