// Client certificates from the personal certificate store against a portal
// that demands one issued by the test CA: the configured name (reversed
// subject and index among client-authentication certificates), the
// on-demand choice (smart-card logon first), and the store's own reading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ZelHttpStackTestSupport.h"
#include "win/PersonalCertificates.h"

namespace {

using zelhttptest::Cert;
using zelhttptest::Outcome;
using zelhttptest::Properties;
using zelhttptest::Send;
using zelhttptest::StartPortal;

class ZelHttpStackCertificateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelHttpStack *stack = ZelWinHttpStackCreate(ZelAllocatorGetMalloc());
        ASSERT_NE(stack, nullptr);
        ZelAllocatorDeallocate(ZelAllocatorGetMalloc(), stack, sizeof(ZelHttpStack));
        log.reset(new zeltest::CapturingListener());
        folder = win::PersonalCertificateFolder();
        ASSERT_FALSE(folder.empty());
        Clear();
    }
    void TearDown() override { Clear(); }
    void Clear()
    {
        system(("rm -rf '" + folder + "'").c_str());
        system(("mkdir -p '" + folder + "'").c_str());
    }
    // Copies certificate files into the store under the given names.
    void Install(const std::vector<std::pair<std::string, std::string>> &files)
    {
        for (const auto &f : files)
            system(("cp '" + Cert(f.first) + "' '" + folder + "/" + f.second + "'").c_str());
    }
    // One send to a portal that demands a client certificate; the subject
    // the portal saw ("" when none).
    std::string SubjectSeen(Properties &p, Outcome *outcome = nullptr)
    {
        auto portal = StartPortal("server", {"--client-ca", Cert("ca.pem")});
        int port = portal->Port();
        EXPECT_NE(port, 0) << portal->Output();
        p.Add("Connection", "Secure");
        p.Add("Certificate", Cert("ca.pem"));
        p.Add("SoapAction", "x");
        Outcome o = Send("https://localhost:" + std::to_string(port) + "/x", p, "");
        if (outcome != nullptr)
            *outcome = o;
        // The portal prints a request once it has answered it.
        std::vector<std::string> requests = portal->Requests(o.answer ? 1 : 0);
        if (requests.empty())
            return "";
        const std::string key = "\"client_subject\": \"";
        size_t at = requests[0].find(key) + key.size();
        return requests[0].substr(at, requests[0].find('"', at) - at);
    }
    size_t Logged(ZelLogLevel level, const std::string &text) { return log->Find(level, text).size(); }

    std::unique_ptr<zeltest::CapturingListener> log;
    std::string folder;
};

TEST_F(ZelHttpStackCertificateTest, StoreNamesCertificatesByReversedSubjectInFileOrder)
{
    Install({{"alice.pem", "2-alice.pem"}, {"bob.pem", "1-bob.pem"}, {"carol.pem", "3-carol.pem"},
             {"plain.pem", "4-plain.pem"}, {"portal.pem", "5-no-key.pem"}});
    auto store = win::OpenPersonalCertificateStore();
    std::vector<std::string> subjects;
    for (const auto &c : store)
        subjects.push_back(c->ReversedSubject() + (c->HasUsage(win::kClientAuthenticationUsage) ? " client" : "") +
                           (c->HasUsage(win::kSmartCardLogonUsage) ? " smartcard" : ""));
    // The certificate without its key is no personal certificate.
    EXPECT_EQ(subjects, (std::vector<std::string>{"CN=bob, O=Test client", "CN=alice, O=Test client",
                                                  "CN=carol, O=Test client smartcard", "CN=plain, O=Test"}));
}

TEST_F(ZelHttpStackCertificateTest, ConfiguredAndOnDemandChoices)
{
    Install({{"bob.pem", "1-bob.pem"}, {"alice.pem", "2-alice.pem"}, {"carol.pem", "3-carol.pem"},
             {"plain.pem", "4-plain.pem"}});
    struct Case
    {
        const char *cac;
        const char *name;  // null: no "CacCertificate"
        const char *seen;
        bool found;  // the configured name was found
    } cases[] = {
        {"True", "CN=alice, O=Test;1", "organizationName=Test, commonName=alice", true},
        {"True", "CN=bob, O=Test;0", "organizationName=Test, commonName=bob", true},
        // Not found: none is configured, and the demand picks the
        // smart-card logon certificate over the client-authentication ones.
        {"True", "CN=alice, O=Test;0", "organizationName=Test, commonName=carol", false},
        {"True", nullptr, "organizationName=Test, commonName=carol", false},
        {"False", "CN=alice, O=Test;1", "organizationName=Test, commonName=carol", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.cac) + " " + (c.name != nullptr ? c.name : "(none)"));
        log->Clear();
        Properties p({{"Cac", c.cac}});
        if (c.name != nullptr)
            p.Add("CacCertificate", c.name);
        Outcome o;
        EXPECT_EQ(SubjectSeen(p, &o), c.seen);
        EXPECT_TRUE(o.answer) << o;
        const bool configured = std::string(c.cac) == "True" && c.name != nullptr;
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Could not find the certificate"), configured && !c.found ? 1u : 0u);
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_WARNING, "Client certificate needed"), c.found ? 0u : 1u);
        EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "There is a path for Cac where we are not setting certificates"),
                  std::string(c.cac) == "True" && c.name == nullptr ? 1u : 0u);
    }
}

TEST_F(ZelHttpStackCertificateTest, OnDemandFallsBackToClientAuthenticationThenToNone)
{
    Install({{"plain.pem", "0-plain.pem"}, {"bob.pem", "1-bob.pem"}, {"alice.pem", "2-alice.pem"}});
    Properties withoutSmartCard;
    EXPECT_EQ(SubjectSeen(withoutSmartCard), "organizationName=Test, commonName=bob");
    Clear();
    Install({{"plain.pem", "0-plain.pem"}});
    Properties none;
    Outcome o;
    EXPECT_EQ(SubjectSeen(none, &o), "");
    EXPECT_FALSE(o.answer);
    EXPECT_GE(Logged(ZEL_LOG_LEVEL_ERROR, "from FindCert"), 1u);
}

TEST_F(ZelHttpStackCertificateTest, Pkcs12FilesWithoutAPasswordAreReadWithTheirChain)
{
    // A PKCS#12 file with a password cannot be opened and is left out.
    Install({{"dave.p12", "1-dave.p12"}, {"locked.p12", "2-locked.pfx"}, {"alice.pem", "3-alice.pem"}});
    auto store = win::OpenPersonalCertificateStore();
    ASSERT_EQ(store.size(), 2u);
    EXPECT_EQ(store[0]->ReversedSubject(), "CN=dave, O=Test");
    EXPECT_TRUE(store[0]->HasUsage(win::kClientAuthenticationUsage));
    EXPECT_EQ(store[0]->file, folder + "/1-dave.p12");
    ASSERT_EQ(store[0]->chain().size(), 1u);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(store[0]->chain()[0]),
                            X509_get_issuer_name(store[0]->certificate())),
              0) << "the chain holds the issuing CA";
    EXPECT_EQ(store[1]->ReversedSubject(), "CN=alice, O=Test");

    // The portal accepts it, configured by name and index and on demand.
    struct Case
    {
        const char *name;  // null: on demand
        const char *seen;
    } cases[] = {
        {"CN=dave, O=Test;0", "organizationName=Test, commonName=dave"},
        {"CN=alice, O=Test;1", "organizationName=Test, commonName=alice"},
        {nullptr, "organizationName=Test, commonName=dave"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(on demand)");
        Properties p;
        if (c.name != nullptr)
        {
            p.Add("Cac", "True");
            p.Add("CacCertificate", c.name);
        }
        Outcome o;
        EXPECT_EQ(SubjectSeen(p, &o), c.seen);
        EXPECT_TRUE(o.answer) << o;
    }
}

TEST_F(ZelHttpStackCertificateTest, AConfiguredCertificateTlsCannotUseGives58And406)
{
    // The certificate's key can only agree keys: OpenSSL refuses it as the
    // connection's certificate before anything is sent.
    Install({{"agreement.pem", "1-agreement.pem"}});
    ASSERT_EQ(win::OpenPersonalCertificateStore().size(), 1u);
    Properties p({{"Cac", "True"}, {"CacCertificate", "CN=agreement, O=Test;0"}});
    Outcome o;
    EXPECT_EQ(SubjectSeen(p, &o), "");
    EXPECT_FALSE(o.answer);
    EXPECT_EQ(o.result, 58);
    EXPECT_EQ(o.status, 406);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "from ReceiveResponse"), 1u);
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_ERROR, "Could not find the certificate"), 0u);
    // Not a connection failure: no retry.
    EXPECT_EQ(Logged(ZEL_LOG_LEVEL_INFO, "Retry with"), 0u);
}

}  // namespace
