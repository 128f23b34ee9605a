// Negotiate sessions over a scripted provider: the target name, the refusal
// of IPv6 literals, the order of tokens and challenges, and the release of
// the provider's handles. Without a provider the scheme is not offered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelCsWebProxyNegotiate.h"
#include "ZelCsWebProxyTransport.h"

namespace {

// Answers each context step from a list: status and token; records what it
// was given.
struct FakeProvider
{
    struct Step
    {
        ZelInt32 status;
        std::string token;
    };
    std::vector<Step> steps;
    size_t next = 0;
    int credentials = 0, contexts = 0;
    ZelInt32 acquireStatus = 0;
    std::string target;
    std::vector<std::string> inputs;
    std::vector<bool> hadInput;
    ZelUint32 requirements = 0;

    static FakeProvider *Of(void *p) { return (FakeProvider *)p; }
    static ZelInt32 Acquire(void *p, void **handle, ZelTime *)
    {
        if (Of(p)->acquireStatus != 0)
            return Of(p)->acquireStatus;
        Of(p)->credentials++;
        *handle = p;
        return 0;
    }
    static ZelInt32 Initialize(void *p, void *, void **context, const char *target, ZelUint32 requirements,
                               const ZelUint8 *input, ZelUint32 inputLength, ZelUint8 *output, ZelUint32 *outputLength)
    {
        FakeProvider *self = Of(p);
        self->target = target;
        self->requirements = requirements;
        self->hadInput.push_back(input != nullptr);
        self->inputs.push_back(input != nullptr ? std::string((const char *)input, inputLength) : "");
        if (*context == nullptr)
        {
            *context = p;
            self->contexts++;
        }
        const Step &step = self->steps.at(self->next++);
        memcpy(output, step.token.data(), step.token.size());
        *outputLength = (ZelUint32)step.token.size();
        return step.status;
    }
    static void Delete(void *p, void *) { Of(p)->contexts--; }
    static void Free(void *p, void *) { Of(p)->credentials--; }
};

class ZelCsWebProxyNegotiateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsWebProxyInitialize());
        table = ZelCsWebProxyNegotiateProvider{FakeProvider::Acquire, FakeProvider::Initialize, FakeProvider::Delete,
                                               FakeProvider::Free, 32, &provider};
        ZelCsWebProxyNegotiateSetProvider(&table);
    }
    void TearDown() override
    {
        ZelCsWebProxyNegotiateSetProvider(nullptr);
        ZelCsWebProxyUninitialize();
    }
    bool Construct(ZelCsWebProxyNegotiateSession *session, const std::string &address)
    {
        ZelString text;
        ZelStringConstructCStr(&text, address.c_str(), ZelAllocatorGetDefault());
        bool ok = ZelCsWebProxyNegotiateSessionConstruct(session, &text, ZelAllocatorGetDefault()) != nullptr;
        ZelStringDestruct(&text);
        return ok;
    }
    // The next token; "" with ok false when refused.
    std::string Token(ZelCsWebProxyNegotiateSession *session, const char *challenge, bool *ok, bool *complete)
    {
        ZelString in, out;
        if (challenge != nullptr)
            ZelStringConstructCStr(&in, challenge, ZelAllocatorGetDefault());
        ZelBool done = ZEL_FALSE;
        *ok = ZelCsWebProxyNegotiateSessionConstructToken(session, &out, challenge != nullptr ? &in : nullptr, &done);
        *complete = done;
        std::string token;
        if (*ok)
        {
            token.assign(ZelStringCStr(&out), ZelStringLength(&out));
            ZelStringDestruct(&out);
        }
        if (challenge != nullptr)
            ZelStringDestruct(&in);
        return token;
    }

    FakeProvider provider;
    ZelCsWebProxyNegotiateProvider table;
};

TEST_F(ZelCsWebProxyNegotiateTest, TargetIsTheProxyHostUnlessAnIpv6Literal)
{
    const struct
    {
        const char *address;
        const char *target;  // null: no session
    } cases[] = {
        {"proxy.example.com:8080", "HTTP/proxy.example.com"},
        {"192.0.2.7:3128", "HTTP/192.0.2.7"},
        {"proxy.example.com", "HTTP/proxy.example.com"},
        {"[2001:db8::1]:3128", nullptr},
    };
    for (const auto &c : cases)
    {
        zeltest::CapturingListener log;
        ZelCsWebProxyNegotiateSession session;
        bool made = Construct(&session, c.address);
        EXPECT_EQ(made, c.target != nullptr) << c.address;
        if (!made)
        {
            EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "WebProxyNegotiateSessionConstruct: webProxyAddress is an IP "
                                                    "address, not a name.")
                          .size(),
                      1u);
            EXPECT_EQ(provider.credentials, 0);
            continue;
        }
        EXPECT_STREQ(ZelStringCStr(&session.targetName), c.target);
        EXPECT_EQ(provider.credentials, 1);
        ZelCsWebProxyNegotiateSessionDestruct(&session);
        EXPECT_EQ(provider.credentials, 0);
    }
}

TEST_F(ZelCsWebProxyNegotiateTest, ContinuedExchangeNeedsAChallenge)
{
    provider.steps = {{ZEL_CS_WEB_PROXY_NEGOTIATE_CONTINUE_NEEDED, "first"}, {ZEL_CS_WEB_PROXY_NEGOTIATE_OK, "last"}};
    ZelCsWebProxyNegotiateSession session;
    ASSERT_TRUE(Construct(&session, "proxy.example.com:8080"));
    bool ok = false, complete = true;
    EXPECT_EQ(Token(&session, nullptr, &ok, &complete), "first");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(complete);
    EXPECT_EQ(provider.target, "HTTP/proxy.example.com");
    EXPECT_EQ(provider.requirements, ZEL_CS_WEB_PROXY_NEGOTIATE_REQ_MUTUAL_AUTH);
    {
        zeltest::CapturingListener log;
        Token(&session, nullptr, &ok, &complete);
        EXPECT_FALSE(ok);
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "WebProxyNegotiateSessionConstructToken: continued negotiation "
                                                "requires a challenge string.")
                      .size(),
                  1u);
        EXPECT_EQ(provider.next, 1u);
    }
    EXPECT_EQ(Token(&session, "from the proxy", &ok, &complete), "last");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(complete);
    ASSERT_EQ(provider.inputs.size(), 2u);
    EXPECT_FALSE(provider.hadInput[0]);
    EXPECT_EQ(provider.inputs[1], "from the proxy");
    EXPECT_EQ(provider.contexts, 1);
    ZelCsWebProxyNegotiateSessionDestruct(&session);
    EXPECT_EQ(provider.contexts, 0);
    EXPECT_EQ(provider.credentials, 0);
}

TEST_F(ZelCsWebProxyNegotiateTest, FirstTokenMayCompleteAndFailuresAreReported)
{
    provider.steps = {{ZEL_CS_WEB_PROXY_NEGOTIATE_OK, "only"}, {-2146893039, ""}};
    ZelCsWebProxyNegotiateSession session;
    ASSERT_TRUE(Construct(&session, "proxy.example.com:8080"));
    bool ok = false, complete = false;
    EXPECT_EQ(Token(&session, nullptr, &ok, &complete), "only");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(complete);
    zeltest::CapturingListener log;
    Token(&session, "again", &ok, &complete);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "pInitializeSecurityContext failed: -2146893039").size(), 1u);
    ZelCsWebProxyNegotiateSessionDestruct(&session);
    EXPECT_EQ(provider.contexts, 0);

    provider.acquireStatus = 5;
    {
        zeltest::CapturingListener acquireLog;
        EXPECT_FALSE(Construct(&session, "proxy.example.com:8080"));
        EXPECT_EQ(acquireLog.Find(ZEL_LOG_LEVEL_ERROR, "WebProxyNegotiateSessionConstruct: pAcquireCredentialsHandle "
                                                       "failed.")
                      .size(),
                  1u);
    }
    ZelCsWebProxyNegotiateSessionDestruct(nullptr);
}

TEST_F(ZelCsWebProxyNegotiateTest, WithoutAProviderTheSchemeIsNotOffered)
{
    ZelCsWebProxyNegotiateSetProvider(nullptr);
    EXPECT_FALSE(ZelCsWebProxyNegotiateInit());
    ZelCsWebProxyNegotiateSession session;
    EXPECT_FALSE(Construct(&session, "proxy.example.com:8080"));
    ZelCsWebProxyNegotiateSetProvider(&table);
    EXPECT_TRUE(ZelCsWebProxyNegotiateInit());
}

}  // namespace
