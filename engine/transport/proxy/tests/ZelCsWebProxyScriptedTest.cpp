// The web-proxy transport against the scripted CONNECT proxy of
// testpeers/webproxy: responses cut at every byte and preceded by junk,
// tunnel bytes in the 200's own write, status lines that only mention 200,
// NTLM with the MS-NLMP section 4.2.2 challenge (the proxy checks the NT
// response) and a 407 body that looks like a response, Basic tokens, data
// queued before the tunnel, and Negotiate with and without a provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelCsWebProxyNegotiate.h"
#include "ZelCsWebProxyTestPeers.h"
#include "ZelCsWebProxyTransport.h"

namespace {

using zeltransporttest::Eventually;
using zelwebproxytest::kPython;
using zelwebproxytest::Peer;
using zelwebproxytest::Base64;
using zelwebproxytest::PeerScript;
using zelwebproxytest::Stack;
using zelwebproxytest::TempDir;

// Serves both as the proxy address given to Stack::Start and as the destination text that reaches
// the echo service through a tunnel.
std::string Port(int port) { return "127.0.0.1:" + std::to_string(port); }

// JSON string text (the scenario files).
std::string Json(const std::string &text)
{
    std::string out = "\"";
    // The loop variable is unsigned so that a byte of 0x80 or more is not negative and does not
    // fall into the control-byte branch below.
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            out += std::string("\\") + (char)c;
        else if (c < 0x20)
        {
            // An escape is six characters and a terminating null, so eight bytes hold it.
            char buffer[8];
            snprintf(buffer, sizeof(buffer), "\\u%04x", c);
            out += buffer;
        }
        else
            out += (char)c;
    }
    return out + "\"";
}

class ZelCsWebProxyScriptedTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a module
    // that did not start.
    void SetUp() override { ASSERT_TRUE(module.ok()); }

    // Starts the proxy with scenarios (a JSON list); its port, or 0.
    int StartProxy(const std::string &scenarios, bool withEcho = false)
    {
        // A second call in the same test overwrites this file and replaces the proxy. The new
        // process is created before reset destroys the old Peer, so a Stack that used the old one
        // should be gone by then.
        std::string file = dir.Write("scenario.json", scenarios);
        std::vector<std::string> argv = {kPython, PeerScript("webproxy.py"), file};
        if (withEcho)
            argv.push_back("--echo");
        proxy.reset(new Peer(argv));
        // Without the echo service echoPort keeps its earlier value, which is 0 in a new fixture.
        if (withEcho)
            echoPort = proxy->Port("echo");
        return proxy->Port("listening");
    }
    // Waits until the connect ended one way or the other.
    bool Ended(Stack &stack)
    {
        // The counters run from the last Owner::Reset, so a test that reuses its Stack has to
        // reset before each Connect, or the previous outcome ends this wait at once. Which way the
        // connect ended is left to the caller to check.
        return Eventually([&] { return stack.owner.succeeded + stack.owner.failed > 0; });
    }

    // Members are destroyed in reverse order: the proxy goes before the folder with its scenario
    // file, and the module is shut down last. A Stack is local to a test body, so it is gone
    // before any of them.
    zelwebproxytest::WebProxyModuleScope module;
    TempDir dir;
    std::unique_ptr<Peer> proxy;
    int echoPort = 0;
};

// Sends the same 57 bytes, a 39-byte response and 18 tunnel bytes, cut at each inner position.
// Cuts 1 to 38 fall inside the response, 39 exactly between response and tunnel data, and 40 to 56
// inside the tunnel data. The owner must see the same result each time.
TEST_F(ZelCsWebProxyScriptedTest, SameOutcomeWhereverTheProxyCutsItsAnswer)
{
    const std::string response = "HTTP/1.0 200 Connection established\r\n\r\n";
    const std::string tunnel = "first tunnel bytes";
    const std::string write = response + tunnel;
    // The junk holds near misses of the status line, "HTT" followed by X and a lone H, and it ends
    // in a blank line of its own, which must not be taken for the end of the proxy's header.
    const std::string junk = "HTTX garbage H\r\n\r\n";
    // One scenario per cut, then junk before the status line, then one byte
    // per write.
    std::string scenarios = "[";
    // Each scenario added here and by the junk step ends in a comma. The one-byte scenario comes
    // last and closes the outer list, which keeps the text valid JSON.
    for (size_t cut = 1; cut < write.size(); cut++)
        scenarios += "[{\"expect\":\"request\"},{\"send\":" + Json(response) + ",\"extra\":" + Json(tunnel) +
                     ",\"split\":[" + std::to_string(cut) + "]}],";
    scenarios += "[{\"expect\":\"request\"},{\"junk\":" + Json(junk) + ",\"send\":" + Json(response) +
                 ",\"extra\":" + Json(tunnel) + "}],";
    scenarios += "[{\"expect\":\"request\"},{\"send\":" + Json(response) + ",\"extra\":" + Json(tunnel) +
                 ",\"each\":true}]]";
    int port = StartProxy(scenarios);
    ASSERT_NE(port, 0) << proxy->Output();
    Stack stack;
    ASSERT_TRUE(stack.Start(Port(port), nullptr));
    // There are 56 cuts and two more scenarios, so the loop makes 58 connections, run 1 to 58. The
    // proxy has to hand out its scenarios in order for the run number in a failure message to name
    // the cut.
    for (size_t run = 1; run < write.size() + 2; run++)
    {
        stack.owner.Reset();
        ZelTransportConnection *c = stack.Connect("127.0.0.1:9");
        ASSERT_NE(c, nullptr);
        // The proxy closes once it has written: every byte it sent is in.
        ASSERT_TRUE(Eventually([&] { return stack.owner.closed > 0 || stack.owner.failed > 0; })) << run;
        EXPECT_EQ(stack.owner.succeeded, 1) << run;
        // Exact equality covers both directions of error: junk or header bytes handed on to the
        // owner, and tunnel bytes swallowed together with the header.
        EXPECT_EQ(stack.owner.Data(), tunnel) << run;
        std::vector<std::string> events = stack.owner.Events();
        ASSERT_FALSE(events.empty());
        // Tunnel bytes that came in the same read as the 200 must wait until the owner has been
        // told that the connect completed.
        EXPECT_EQ(events.front(), "complete") << run;
        stack.Destroy(c);
    }
}

TEST_F(ZelCsWebProxyScriptedTest, AnswersThatOnlyLookLikeA200DoNotOpen)
{
    // The first and third answers carry 200 in the reason phrase behind another status code. In
    // the second, a well-formed 200 line starts one byte in, after a doubled H, and the proxy then
    // closes.
    int port = StartProxy(R"([
        [{"expect":"request"},{"send":"HTTP/1.0 407 Needs 200\r\n\r\n"}],
        [{"expect":"request"},{"send":"HHTTP/1.0 200 OK\r\n\r\n"},{"close":true}],
        [{"expect":"request"},{"send":"HTTP/1.0 502 Bad Gateway 200\r\n\r\n"}]
    ])");
    ASSERT_NE(port, 0) << proxy->Output();
    Stack stack;
    // Credentials are given so that the 407 does not fail merely because there was nothing to
    // answer it with. It names no scheme at all.
    ASSERT_TRUE(stack.Start(Port(port), "user:pass"));
    for (int run = 0; run < 3; run++)
    {
        stack.owner.Reset();
        ZelTransportConnection *c = stack.Connect("127.0.0.1:9");
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(Ended(stack)) << run;
        EXPECT_EQ(stack.owner.failed, 1) << run;
        EXPECT_EQ(stack.owner.succeeded, 0) << run;
        EXPECT_EQ(ZelCsWebProxyTransportConnectionGetState(c), ZEL_CS_WEB_PROXY_STATE_CLOSED) << run;
        stack.Destroy(c);
    }
}

// The first proxy connection gets a bare request and answers 407 with NTLM. The second carries the
// type 1 message, the challenge and the type 3 message, because NTLM authenticates a connection
// and its legs cannot be spread over several. The challenge comes with a body that reads as a
// complete 200 response and has to be skipped by its length.
TEST_F(ZelCsWebProxyScriptedTest, NtlmAnswersTheChallengeOnTheSameConnectionPastABodyThatLooksLikeAResponse)
{
    // MS-NLMP section 4.2.2: the NTLMv1 response of "Password" to the
    // server challenge 0123456789abcdef.
    int port = StartProxy(R"([
        [{"expect":"request"},{"check":"none"},
         {"send":"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"}],
        [{"expect":"request"},{"check":"NTLM","type":1},
         {"ntlm_challenge":"0123456789abcdef","body":"HTTP/1.0 200 OK\r\n\r\n"},
         {"expect":"request"},
         {"check":"NTLM","type":3,"nt_response":"67c43011f30298a2ad35ece64f16331c44bdbed927841f94",
          "user":"User","domain":"Domain"},
         {"send":"HTTP/1.0 200 Connection established\r\n\r\n"},{"tunnel":true}]
    ])",
                          true);
    ASSERT_NE(port, 0) << proxy->Output();
    ASSERT_NE(echoPort, 0);
    Stack stack;
    // The scenario checks user and domain separately, so this text has to be split at the
    // backslash and at the first colon after it.
    ASSERT_TRUE(stack.Start(Port(port), "Domain\\User:Password"));
    // The destination is the echo service because this scenario ends in a real tunnel, unlike
    // those that name port 9.
    ZelTransportConnection *c = stack.Connect(Port(echoPort));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Ended(stack));
    EXPECT_EQ(stack.owner.succeeded, 1) << proxy->Output();
    // The checks of the scenario run inside the proxy process. The test learns of a mismatch from
    // "error" in the proxy's output, which would show even if the connect succeeded.
    EXPECT_EQ(proxy->Output().find("\"error\""), std::string::npos) << proxy->Output();
    EXPECT_EQ(stack.web.lastGoodScheme, ZEL_CS_WEB_PROXY_AUTH_NTLM);
    // Negotiate on the first connection, then negotiate and authenticate on
    // the second: the body's status line was not taken for the answer.
    // The proxy prints a request before it answers, but its line may still
    // be on the way to the test when the answer has been taken.
    auto requests = [&] {
        // Output is taken once per count, so the search runs over one unchanging text while the
        // proxy may still be printing.
        std::string out = proxy->Output();
        size_t n = 0;
        for (size_t at = out.find("\"request\""); at != std::string::npos; at = out.find("\"request\"", at + 1))
            n++;
        return n;
    };
    // Waiting for at least three allows for a late line, and the exact comparison after it catches
    // a fourth request. The three are the bare one, type 1 and type 3.
    ASSERT_TRUE(Eventually([&] { return requests() >= 3; })) << proxy->Output();
    EXPECT_EQ(requests(), 3u) << proxy->Output();
    const std::string text = "through an NTLM tunnel";
    // The echoed text shows that the tunnel carries data both ways and that nothing of the
    // handshake is left in front of it.
    ASSERT_TRUE(ZelTransportConnectionSend(c, text.data(), (ZelUint32)text.size()));
    ASSERT_TRUE(Eventually([&] { return stack.owner.Data() == text; })) << stack.owner.Data();
}

TEST_F(ZelCsWebProxyScriptedTest, BasicTokenIsTheWholeCredentialsTextAndIsSentAtOnceNextTime)
{
    // One text has the backslash before the user name and a second colon in the password, the
    // other has the backslash inside the password. A token built from split parts could lose or
    // move one of these characters.
    for (const char *credentials : {"DOM\\user:pa:ss", "user:pa\\ss"})
    {
        std::string token = Base64(credentials);
        // The five body bytes of the 407 are "HTTP/", the start of a status line. They must not be
        // joined to the response that the next connection brings.
        int port = StartProxy(std::string(R"([
            [{"expect":"request"},{"check":"none"},
             {"send":"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 5\r\n\r\nHTTP/"}],
            [{"expect":"request"},{"check":"Basic","token":)") + "\"" + token + R"("},
             {"send":"HTTP/1.1 200 Connection established\r\n\r\n"},{"tunnel":true}]
        ])",
                              true);
        ASSERT_NE(port, 0) << proxy->Output();
        // A new Stack for each credentials text has no scheme remembered from the round before, so
        // the first request has to go out without a token again, as the "none" check demands.
        Stack stack;
        ASSERT_TRUE(stack.Start(Port(port), credentials));
        // The pointer need not be kept: Stack holds it in its own list and destroys the connection
        // in Stop.
        ASSERT_NE(stack.Connect(Port(echoPort)), nullptr);
        ASSERT_TRUE(Ended(stack));
        EXPECT_EQ(stack.owner.succeeded, 1) << proxy->Output();
        // The second connection gets the last scenario: Basic at once.
        stack.owner.Reset();
        ASSERT_NE(stack.Connect(Port(echoPort)), nullptr);
        ASSERT_TRUE(Ended(stack));
        EXPECT_EQ(stack.owner.succeeded, 1) << proxy->Output();
        // Looked at after both connects, so it also covers the token check of the second one,
        // which has to pass without a 407 first.
        EXPECT_EQ(proxy->Output().find("\"error\""), std::string::npos) << proxy->Output();
    }
}

TEST_F(ZelCsWebProxyScriptedTest, DataSentBeforeTheTunnelArrivesFirstInOrder)
{
    // The split at 7 delivers "HTTP/1." and then the rest, so the 200 arrives in two pieces while
    // the sends below are being made.
    int port = StartProxy(R"([
        [{"expect":"request"},{"send":"HTTP/1.0 200 OK\r\n\r\n","split":[7]},{"tunnel":true}]
    ])",
                          true);
    ASSERT_NE(port, 0) << proxy->Output();
    Stack stack;
    ASSERT_TRUE(stack.Start(Port(port), nullptr));
    ZelTransportConnection *c = stack.Connect(Port(echoPort));
    ASSERT_NE(c, nullptr);
    const std::string one = "one,", two = "two,", three = "three";
    // No wait comes before these sends. They have to be accepted while the CONNECT exchange may
    // still be running, and kept until the tunnel is open.
    ASSERT_TRUE(ZelTransportConnectionSend(c, one.data(), (ZelUint32)one.size()));
    // The gather call goes through a second entry point. Its two buffers have to line up behind
    // the bytes of the plain send, in list order.
    ZelGatherBuffer list[] = {{two.data(), (ZelUint32)two.size()}, {three.data(), (ZelUint32)three.size()}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(c, list, 2));
    ASSERT_TRUE(Ended(stack));
    ASSERT_EQ(stack.owner.succeeded, 1);
    const std::string after = ",after";
    // Sent after the completion was seen, this must still come behind whatever was queued earlier.
    // The echo returns one stream, so a swap or a loss shows in the comparison below.
    ASSERT_TRUE(ZelTransportConnectionSend(c, after.data(), (ZelUint32)after.size()));
    ASSERT_TRUE(Eventually([&] { return stack.owner.Data() == "one,two,three,after"; })) << stack.owner.Data();
}

TEST_F(ZelCsWebProxyScriptedTest, AddressFromASocketAddressNamesItByItsText)
{
    int port = StartProxy(R"([
        [{"expect":"request"},{"send":"HTTP/1.0 403 Forbidden\r\n\r\n"}]
    ])");
    ASSERT_NE(port, 0) << proxy->Output();
    Stack stack;
    ASSERT_TRUE(stack.Start(Port(port), nullptr));
    // The bracketed IPv6 text checks that the brackets are kept, both in the address text and in
    // the CONNECT line. Without them the port could not be told from the address.
    for (const char *text : {"127.0.0.1:9", "[::1]:4433"})
    {
        ZelSocketAddress socketAddress;
        ASSERT_TRUE(ZelSocketAddressConstructFromCStr(text, &socketAddress));
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromSocketAddress(&remote, stack.transport(), &socketAddress), nullptr);
        char buffer[64];
        EXPECT_EQ(ZelTransportAddressGetAddressAsStr(&remote, buffer, sizeof(buffer)), strlen(text));
        EXPECT_STREQ(buffer, text);
        ZelInt32 state = -1;
        // Stack::Connect builds its address from a string, so this test creates the connection
        // itself and passes the same owner and context that Connect does.
        ZelTransportConnection *c = ZelTransportSocketCreateConnection(stack.socket, &remote, &stack.owner, &state);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(c, nullptr);
        // Registering the connection by hand lets Stop destroy it before the socket it belongs to.
        stack.connections.push_back(c);
        // The double backslashes are meant: the proxy prints the request in escaped form, so the
        // match is on the characters \r\n and not on a real line end.
        EXPECT_TRUE(proxy->WaitFor(std::string("CONNECT ") + text + " HTTP/1.0\\r\\n")) << proxy->Output();
    }
}

TEST_F(ZelCsWebProxyScriptedTest, QueuedDataThatCannotBeSentFailsTheConnect)
{
    // The proxy answers once the test has queued 32 MiB and then stops
    // reading: the queue cannot all go into the socket buffers and the TCP
    // sender's 10 MiB, and a tunnel that lost part of it must not open.
    int port = StartProxy(R"([
        [{"expect":"request"},{"wait_stdin":true},{"send":"HTTP/1.0 200 OK\r\n\r\n"},{"pause":60}]
    ])");
    ASSERT_NE(port, 0) << proxy->Output();
    // Declared before the Stack, the listener is destroyed after it and so still captures what is
    // logged while the Stack stops.
    zeltest::CapturingListener log;
    Stack stack;
    ASSERT_TRUE(stack.Start(Port(port), nullptr));
    ZelTransportConnection *c = stack.Connect("127.0.0.1:9");
    ASSERT_NE(c, nullptr);
    const std::string piece(1 << 20, 'q');
    // 32 pieces of 1 MiB. Each send has to be accepted, since the data is only queued at this
    // point. The failure comes later, when the queue is flushed into the tunnel.
    for (int i = 0; i < 32; i++)
        ASSERT_TRUE(ZelTransportConnectionSend(c, piece.data(), (ZelUint32)piece.size()));
    // This line releases the proxy's wait_stdin step. An earlier 200 could open the tunnel in the
    // middle of the loop, and the later pieces would then no longer pass through the queue.
    ASSERT_TRUE(proxy->Write("queued\n"));
    ASSERT_TRUE(Ended(stack));
    EXPECT_EQ(stack.owner.failed, 1);
    EXPECT_EQ(stack.owner.succeeded, 0);
    EXPECT_EQ(ZelCsWebProxyTransportConnectionGetState(c), ZEL_CS_WEB_PROXY_STATE_CLOSED);
    // A connection whose connect failed must refuse data rather than queue it for a tunnel that
    // will not come.
    EXPECT_FALSE(ZelTransportConnectionSend(c, "x", 1));
    std::vector<zeltest::CapturedRecord> lost = log.Find(
        ZEL_LOG_LEVEL_WARNING, "WebProxyReceiverProcessData: Could not send buffered data, data will be lost.");
    // A fatal check, because the next line reads the first element.
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(lost.front().category, ZelCsWebProxyGetLogCategory());
}

// Every warning the CONNECT exchange can end with reaches a listener, in the
// web proxy's category, while the connect fails.
TEST_F(ZelCsWebProxyScriptedTest, FailedAnswersLeaveTheirWarningInTheWebProxyCategory)
{
    // The header is left open here. Each 407 case adds its own field and the closing blank line.
    const std::string h407 = "HTTP/1.0 407 Proxy Authentication Required\r\n";
    // The warnings are compared as whole messages, so a change of wording in the transport has to
    // be made here too. The run of 70000 'j' has no blank line, which means the header never ends
    // and only the size limit can stop the wait.
    const struct
    {
        const char *name;
        std::string answer;
        const char *warning;
    } cases[] = {
        {"header past the limit", std::string(70000, 'j'),
         "WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. Aborting response wait."},
        {"no usable scheme", h407 + "Proxy-Authenticate: Digest nonce=1\r\n\r\n",
         "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 response."},
        {"no colon", h407 + "Proxy-Authenticate NTLM\r\n\r\n",
         "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have proper delimeter."},
        {"no value", h407 + "Proxy-Authenticate: \t \r\n\r\n",
         "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have any data."},
        {"neither 200 nor 407", "HTTP/1.0 502 Bad Gateway\r\n\r\n",
         "WebProxyTransportParseConnectResponse: Unexpected response: HTTP/1.0 502 Bad Gateway"},
    };
    std::string scenarios = "[";
    // The comma is added once the text is longer than the opening bracket, so from the second case
    // on. The pause after the answer keeps the connection open, so the connect has to fail because
    // of the answer and not because the proxy closed.
    for (const auto &k : cases)
        scenarios += std::string(scenarios.size() > 1 ? "," : "") + "[{\"expect\":\"request\"},{\"send\":" +
                     Json(k.answer) + "},{\"pause\":60}]";
    int port = StartProxy(scenarios + "]");
    ASSERT_NE(port, 0) << proxy->Output();
    Stack stack;
    ASSERT_TRUE(stack.Start(Port(port), "user:pass"));
    // Runs over the same array, in the same order, as the loop that built the scenarios, which is
    // how an answer meets its expected warning.
    for (const auto &k : cases)
    {
        SCOPED_TRACE(k.name);
        // A listener per case keeps the records of earlier cases out of the count.
        zeltest::CapturingListener log;
        stack.owner.Reset();
        ZelTransportConnection *c = stack.Connect("127.0.0.1:9");
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(Ended(stack));
        EXPECT_EQ(stack.owner.failed, 1);
        EXPECT_EQ(ZelCsWebProxyTransportConnectionGetState(c), ZEL_CS_WEB_PROXY_STATE_CLOSED);
        // Records are picked by message alone. One with the wrong level or category is then
        // reported by its own check below rather than as missing.
        std::vector<zeltest::CapturedRecord> found;
        for (const zeltest::CapturedRecord &r : log.Records())
            if (r.message == k.warning)
                found.push_back(r);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].level, ZEL_LOG_LEVEL_WARNING);
        EXPECT_EQ(found[0].category, ZelCsWebProxyGetLogCategory());
        stack.Destroy(c);
    }
}

TEST_F(ZelCsWebProxyScriptedTest, OnlyNegotiateIsRefusedWithoutAProvider)
{
    int port = StartProxy(R"([
        [{"expect":"request"},{"send":"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n\r\n"}]
    ])");
    ASSERT_NE(port, 0) << proxy->Output();
    // The cast gives both list elements the type const char *. A bare nullptr has another type,
    // and the element type could not be deduced.
    for (const char *credentials : {"user:pass", (const char *)nullptr})
    {
        zeltest::CapturingListener log;
        Stack stack;
        ASSERT_TRUE(stack.Start(Port(port), credentials));
        // No provider is set in this test, so Negotiate, the one scheme the proxy offers, cannot
        // be used with or without credentials.
        EXPECT_FALSE(stack.web.negotiateAvailable);
        ASSERT_NE(stack.Connect("127.0.0.1:9"), nullptr);
        ASSERT_TRUE(Ended(stack));
        EXPECT_EQ(stack.owner.failed, 1);
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "WebProxyTransportParseConnectResponse: Supported "
                                                  "Proxy-Authenticate field not found in 407 response.")
                      .size(),
                  1u);
    }
}

// A provider that answers from a script: the first call gives "leg-1" and
// asks to continue, the second must get "challenge-1" and completes with
// "leg-2".
struct ScriptedProvider
{
    // The two held counters go up when a handle is given out and down when it is returned, so 0
    // means that nothing is still held. They are atomic because the test reads them while the
    // transport may be calling in.
    std::atomic<int> credentialsHeld{0}, contextsHeld{0}, calls{0};
    std::atomic<ZelUint32> requirements{0};
    std::string lastInput;
    // The pointer is the one Table puts in its last field, the provider object itself.
    static ScriptedProvider *Of(void *p) { return (ScriptedProvider *)p; }
    static ZelInt32 Acquire(void *p, void **credentials, ZelTime *expiry)
    {
        // The provider's own address doubles as the credentials handle and, in Initialize, as the
        // context, so there is nothing to allocate or free.
        Of(p)->credentialsHeld++;
        *credentials = p;
        *expiry = 0;
        return 0;
    }
    static ZelInt32 Initialize(void *p, void *, void **context, const char *, ZelUint32 requirements,
                               const ZelUint8 *input, ZelUint32 inputLength, ZelUint8 *output, ZelUint32 *outputLength)
    {
        ScriptedProvider *self = Of(p);
        self->requirements = requirements;
        int call = ++self->calls;
        // The context is null on the first leg only. The second leg finds it set, so contextsHeld
        // is raised once per exchange.
        if (*context == nullptr)
        {
            *context = p;
            self->contextsHeld++;
        }
        std::string in = input != nullptr ? std::string((const char *)input, inputLength) : "";
        self->lastInput = in;
        std::string out = call == 1 ? "leg-1" : "leg-2";
        // A second leg with any other input returns before it writes a token, and the connect then
        // cannot reach "leg-2".
        if (call == 2 && in != "challenge-1")
            return -5;
        // The token is copied without a terminating null, and its length, 5 for either leg,
        // travels in outputLength.
        memcpy(output, out.data(), out.size());
        *outputLength = (ZelUint32)out.size();
        return call == 1 ? ZEL_CS_WEB_PROXY_NEGOTIATE_CONTINUE_NEEDED : ZEL_CS_WEB_PROXY_NEGOTIATE_OK;
    }
    static void Delete(void *p, void *) { Of(p)->contextsHeld--; }
    static void Free(void *p, void *) { Of(p)->credentialsHeld--; }
    ZelCsWebProxyNegotiateProvider Table()
    {
        // The fields are filled by position, so the order of the four functions has to follow the
        // structure. The table points back to this object, which must outlive its use.
        return ZelCsWebProxyNegotiateProvider{Acquire, Initialize, Delete, Free, 64, this};
    }
};

TEST_F(ZelCsWebProxyScriptedTest, NegotiateRunsTwoLegsOnOneConnectionWithAProvider)
{
    ScriptedProvider provider;
    ZelCsWebProxyNegotiateProvider table = provider.Table();
    // Set before the Stack is started, because the transport is expected to report
    // negotiateAvailable as soon as Start returns.
    ZelCsWebProxyNegotiateSetProvider(&table);
    // The proxy offers Basic ahead of Negotiate, and the test gives no credentials, so Basic must
    // be passed over. Both tokens are checked as Base64: "leg-1" has to arrive as bGVnLTE= and
    // "leg-2" as bGVnLTI=.
    int port = StartProxy(std::string(R"([
        [{"expect":"request"},{"check":"none"},
         {"send":"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\nProxy-Authenticate: Negotiate\r\n\r\n"}],
        [{"expect":"request"},{"check":"Negotiate","token":")") + Base64("leg-1") + R"("},
         {"send":"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate )" + Base64("challenge-1") + R"(\r\n\r\n"},
         {"expect":"request"},{"check":"Negotiate","token":")" + Base64("leg-2") + R"("},
         {"send":"HTTP/1.0 200 Connection established\r\n\r\n"},{"tunnel":true}]
    ])",
                          true);
    ASSERT_NE(port, 0) << proxy->Output();
    {
        // The inner block ends the Stack, and with it the transport, while the provider is still
        // set and alive.
        Stack stack;
        ASSERT_TRUE(stack.Start(Port(port), nullptr));
        EXPECT_TRUE(stack.web.negotiateAvailable);
        ZelTransportConnection *c = stack.Connect(Port(echoPort));
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(Ended(stack));
        EXPECT_EQ(stack.owner.succeeded, 1) << proxy->Output();
        EXPECT_EQ(proxy->Output().find("\"error\""), std::string::npos) << proxy->Output();
        EXPECT_EQ(provider.calls, 2);
        // Mutual authentication only: never delegation.
        EXPECT_EQ(provider.requirements, ZEL_CS_WEB_PROXY_NEGOTIATE_REQ_MUTUAL_AUTH);
        // The session went as soon as the exchange completed.
        EXPECT_EQ(provider.contextsHeld, 0);
        // Read without waiting, so the release has to happen before the owner is told that the
        // connect completed.
        EXPECT_EQ(provider.credentialsHeld, 0);
        EXPECT_EQ(stack.web.lastGoodScheme, ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE);
        const std::string text = "negotiated";
        ASSERT_TRUE(ZelTransportConnectionSend(c, text.data(), (ZelUint32)text.size()));
        ASSERT_TRUE(Eventually([&] { return stack.owner.Data() == text; }));
    }
    // The provider and its table are locals of this test, so they are taken out before they go out
    // of scope. Tests that expect no provider depend on this as well.
    ZelCsWebProxyNegotiateSetProvider(nullptr);
}

}  // namespace
