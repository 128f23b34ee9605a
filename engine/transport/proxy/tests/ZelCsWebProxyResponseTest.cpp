// The web proxy's response reader (the byte scanner, fed chunks cut
// anywhere) and the parse of the header it finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelCsWebProxyTestPeers.h"
#include "ZelCsWebProxyTransport.h"

namespace {

struct Outcome
{
    bool ok = true;
    bool complete = false;
    std::string response;
    std::string rest;  // the bytes after the header
};

// Feeds stream cut at the given positions.
Outcome Feed(ZelCsWebProxyResponseProcessor *p, const std::string &stream, std::vector<size_t> cuts)
{
    Outcome out;
    cuts.push_back(stream.size());
    size_t start = 0;
    for (size_t cut : cuts)
    {
        if (cut < start)
            continue;
        ZelBool complete = ZEL_FALSE;
        ZelUint32 consumed = 0;
        ZelString response;
        if (out.complete)
        {
            out.rest += stream.substr(start, cut - start);
            start = cut;
            continue;
        }
        if (!ZelCsWebProxyTransportRecvConnectResponse(p, (const ZelUint8 *)stream.data() + start,
                                                       (ZelUint32)(cut - start), &complete, &consumed, &response))
        {
            out.ok = false;
            return out;
        }
        if (complete)
        {
            out.complete = true;
            out.response.assign(ZelStringCStr(&response), ZelStringLength(&response));
            ZelStringDestruct(&response);
            out.rest += stream.substr(start + consumed, cut - start - consumed);
        }
        else
        {
            EXPECT_EQ(consumed, cut - start);
        }
        start = cut;
    }
    return out;
}

Outcome FeedFresh(const std::string &stream, std::vector<size_t> cuts, ZelUint32 skip = 0)
{
    ZelCsWebProxyResponseProcessor p;
    ZelCsWebProxyResponseProcessorConstruct(&p, ZelAllocatorGetDefault());
    p.skip = skip;
    Outcome out = Feed(&p, stream, cuts);
    ZelCsWebProxyResponseProcessorDestruct(&p);
    return out;
}

class ZelCsWebProxyResponseTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(module.ok()); }
    zelwebproxytest::WebProxyModuleScope module;
};

TEST_F(ZelCsWebProxyResponseTest, SameOutcomeWhereverTheStreamIsCut)
{
    const struct
    {
        const char *name;
        std::string stream;
        std::string response;
        std::string rest;
    } cases[] = {
        {"plain", "HTTP/1.0 200 Connection established\r\n\r\n", "HTTP/1.0 200 Connection established\r\n\r\n", ""},
        {"junk before HTTP", "garbage\r\nHTP HTTX\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n", ""},
        {"tunnel bytes after the header", "HTTP/1.0 200 OK\r\nVia: x\r\n\r\n\x01tunnel\r\n\r\n",
         "HTTP/1.0 200 OK\r\nVia: x\r\n\r\n", "\x01tunnel\r\n\r\n"},
        {"lone CR LF CR inside a header", "HTTP/1.0 407 x\r\nA: \r\n\rb\r\n\r\n", "HTTP/1.0 407 x\r\nA: \r\n\rb\r\n\r\n",
         ""},
    };
    for (const auto &c : cases)
    {
        for (size_t first = 0; first <= c.stream.size(); first++)
        {
            Outcome out = FeedFresh(c.stream, {first});
            ASSERT_TRUE(out.ok) << c.name << " cut at " << first;
            ASSERT_TRUE(out.complete) << c.name << " cut at " << first;
            EXPECT_EQ(out.response, c.response) << c.name << " cut at " << first;
            EXPECT_EQ(out.rest, c.rest) << c.name << " cut at " << first;
        }
        // One byte at a time.
        std::vector<size_t> each;
        for (size_t i = 1; i < c.stream.size(); i++)
            each.push_back(i);
        Outcome out = FeedFresh(c.stream, each);
        EXPECT_TRUE(out.complete) << c.name;
        EXPECT_EQ(out.response, c.response) << c.name;
        EXPECT_EQ(out.rest, c.rest) << c.name;
    }
}

TEST_F(ZelCsWebProxyResponseTest, DoubledHIsNotAStatusLine)
{
    // After the second 'H' fails to match 'T', the match restarts with the
    // next byte: "HTTP" never completes.
    Outcome out = FeedFresh("HHTTP/1.0 200 OK\r\n\r\n", {});
    EXPECT_TRUE(out.ok);
    EXPECT_FALSE(out.complete);
}

TEST_F(ZelCsWebProxyResponseTest, RefusesAHeaderPastTheLimit)
{
    zeltest::CapturingListener log;
    const std::string response = "HTTP/1.0 200 OK\r\n\r\n";
    std::string fits = std::string(ZEL_CS_WEB_PROXY_RESPONSE_LIMIT - response.size(), 'j') + response;
    Outcome out = FeedFresh(fits, {1000, 40000});
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(out.complete);
    out = FeedFresh("j" + fits, {1000, 40000});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "WebProxyTransportRecvConnectResponse: Too much data, saftey limit "
                                              "reached. Aborting response wait.")
                  .size(),
              1u);
}

TEST_F(ZelCsWebProxyResponseTest, SkipsABodyByItsLengthHoweverItIsCut)
{
    const std::string body = "HTTP/1.0 200 OK\r\n\r\n";
    const std::string stream = body + "HTTP/1.0 200 Connection established\r\n\r\nX";
    for (size_t first = 0; first <= stream.size(); first++)
    {
        Outcome out = FeedFresh(stream, {first}, (ZelUint32)body.size());
        ASSERT_TRUE(out.complete) << first;
        EXPECT_EQ(out.response, "HTTP/1.0 200 Connection established\r\n\r\n") << first;
        EXPECT_EQ(out.rest, "X") << first;
    }
}

struct Parsed
{
    bool ok = false;
    bool success = false;
    ZelInt32 scheme = 0;
    std::string challenge;
    ZelInt64 bodyLength = -1;
};

Parsed Parse(const std::string &text, ZelCsWebProxySchemes schemes)
{
    Parsed p;
    ZelString response, challenge;
    ZelStringConstructCStrLen(&response, text.data(), (ZelUint32)text.size(), ZelAllocatorGetDefault());
    ZelStringConstructDefault(&challenge, ZelAllocatorGetDefault());
    ZelBool success = ZEL_FALSE;
    p.ok = ZelCsWebProxyTransportParseConnectResponse(&response, &schemes, &success, &p.scheme, &challenge,
                                                      &p.bodyLength);
    p.success = success;
    p.challenge.assign(ZelStringCStr(&challenge), ZelStringLength(&challenge));
    ZelStringDestruct(&challenge);
    ZelStringDestruct(&response);
    return p;
}

TEST_F(ZelCsWebProxyResponseTest, ParsesStatusAndChoosesTheFirstUsableScheme)
{
    const ZelCsWebProxySchemes all = {1, 1, 1}, noCredentials = {0, 0, 0}, basicOnly = {1, 0, 0};
    const std::string h407 = "HTTP/1.0 407 Proxy Authentication Required\r\n";
    const struct
    {
        const char *name;
        std::string response;
        ZelCsWebProxySchemes schemes;
        bool ok;
        bool success;
        ZelInt32 scheme;
        std::string challenge;
        ZelInt64 bodyLength;
        const char *log;  // a warning or info text the parse logs, or null
    } cases[] = {
        {"1.0 200", "HTTP/1.0 200 Connection established\r\n\r\n", all, true, true, 0, "", -1, nullptr},
        {"1.1 200", "HTTP/1.1 200 OK\r\nProxy-agent: x\r\n\r\n", all, true, true, 0, "", -1, nullptr},
        {"200 without reason", "HTTP/1.1 200\r\n\r\n", all, true, true, 0, "", -1, nullptr},
        {"200 only in the reason", "HTTP/1.0 407 Needs 200\r\n\r\n", all, false, false, 0, "", -1,
         "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 response."},
        {"four digits", "HTTP/1.0 2000 OK\r\n\r\n", all, false, false, 0, "", -1,
         "WebProxyTransportParseConnectResponse: Unexpected response: HTTP/1.0 2000 OK"},
        {"forbidden", "HTTP/1.0 403 Forbidden\r\n\r\n", all, false, false, 0, "", -1,
         "WebProxyTransportParseConnectResponse: Unexpected response: HTTP/1.0 403 Forbidden"},
        {"basic", h407 + "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n", all, true, false, 2, "", -1, nullptr},
        {"any letter case", h407 + "proxy-AUTHENTICATE:\tnTlM\r\n\r\n", all, true, false, 3, "", -1, nullptr},
        {"ntlm challenge and body length",
         h407 + "Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\nContent-Length: 42\r\n\r\n", all, true, false, 3,
         std::string("NTLMSSP\0\x02\0\0\0", 12), 42, nullptr},
        {"body length before the header", h407 + "Content-Length:7\r\nProxy-Authenticate: Basic\r\n\r\n", all, true,
         false, 2, "", 7, nullptr},
        {"name not at the start of a line", h407 + "X-Proxy-Authenticate: Basic\r\n\r\n", all, false, false, 0, "",
         -1, "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 response."},
        {"longer header name", h407 + "Proxy-Authenticated: Basic\r\n\r\n", all, false, false, 0, "", -1,
         "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 response."},
        {"unsupported, then supported", h407 + "Proxy-Authenticate: Digest nonce=\"secret\"\r\nProxy-Authenticate: Basic\r\n\r\n",
         all, true, false, 2, "", -1,
         "WebProxyTransportParseConnectResponse: Skipping unsupported authentication scheme: Proxy-Authenticate: Digest ***"},
        {"word must end", h407 + "Proxy-Authenticate: NTLMv2\r\nProxy-Authenticate: Basic\r\n\r\n", all, true, false,
         2, "", -1, nullptr},
        {"order of the headers decides", h407 + "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic\r\n\r\n", all,
         true, false, 3, "", -1, nullptr},
        {"ntlm not allowed", h407 + "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic\r\n\r\n", basicOnly, true,
         false, 2, "", -1, nullptr},
        {"only negotiate, not available", h407 + "Proxy-Authenticate: Negotiate\r\n\r\n", basicOnly, false, false, 0,
         "", -1,
         "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 response."},
        {"only basic without credentials", h407 + "Proxy-Authenticate: Basic\r\n\r\n", noCredentials, false, false, 0,
         "", -1,
         "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 response."},
        {"no colon", h407 + "Proxy-Authenticate NTLM\r\n\r\n", all, false, false, 0, "", -1,
         "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have proper delimeter."},
        {"no value", h407 + "Proxy-Authenticate: \t \r\n\r\n", all, false, false, 0, "", -1,
         "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have any data."},
        {"bad base64", h407 + "Proxy-Authenticate: NTLM T*==\r\n\r\n", all, false, false, 0, "", -1,
         "WebProxyTransportParseConnectResponse: Base64Decode failed for challengeInfo."},
        {"no status line end", "HTTP/1.0 200 OK", all, false, false, 0, "", -1, nullptr},
    };
    for (const auto &c : cases)
    {
        zeltest::CapturingListener log;
        Parsed p = Parse(c.response, c.schemes);
        EXPECT_EQ(p.ok, c.ok) << c.name;
        EXPECT_EQ(p.success, c.success) << c.name;
        if (c.ok && !c.success)
        {
            EXPECT_EQ(p.scheme, c.scheme) << c.name;
            EXPECT_EQ(p.challenge, c.challenge) << c.name;
            EXPECT_EQ(p.bodyLength, c.bodyLength) << c.name;
        }
        if (c.log != nullptr)
        {
            bool found = false;
            for (const auto &r : log.Records())
                found = found || r.message == c.log;
            EXPECT_TRUE(found) << c.name;
        }
        for (const auto &r : log.Records())
            EXPECT_EQ(r.message.find("secret"), std::string::npos) << c.name;
    }
}

}  // namespace
