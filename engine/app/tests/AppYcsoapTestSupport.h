// Helpers of the portal SOAP client's tests: the fixture (parsers started,
// the client's log captured, a counting allocator that must end empty), a
// scripted HTTP stack that answers every send with a set reply and keeps
// what it was given, and request contexts.
#ifndef APP_YCSOAP_TEST_SUPPORT_H
#define APP_YCSOAP_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "AppYcsoapClient.h"
#include "AppYcsoapOperations.h"
#include "ZelCoreTestSupport.h"
#include "ZelWinHttpStack.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

namespace ycsoaptest {

// The property names the client may set.
static const char *const kPropertyNames[] = {
    "UserName", "Password", "UserPass", "SoapAction", "User-Agent", "Cac", "CacCertificate", "WebProxyAddress",
    "WebProxyPort", "WebProxyAuthInfo", "Connection", "VerifyPeer", "Certificate", "FileDownload"};

// A stack whose sessions answer with the set status, reply and Location and
// keep the URL, body and properties of every send.
class ScriptedStack
{
public:
    // Makes this object the one that sessions report to. The pointer is shared by all instances,
    // so a second stack built in the same test would take over the first one's sends.
    ScriptedStack()
    {
        stack_.operations = &kStackOperations;
        stack_.allocator = ZelAllocatorGetMalloc();
        s_current = this;
    }
    // Points into this object, so the client must be given another stack before this one is
    // destroyed; the fixture does that in TearDown.
    ZelHttpStack *get() { return &stack_; }

    // A send succeeds only with status 200 and pluginResult 0 together; changing either one makes
    // it fail.
    int status = 200;
    int pluginResult = 0;
    std::string reply;
    std::string location;
    // Makes session creation return null, for the path where no request can be sent at all.
    bool refuseSessions = false;

    struct Send
    {
        std::string url;
        std::string body;
        // Holds only names from kPropertyNames that were set. A property missing from that list is
        // not recorded, so add it there before testing for it.
        std::map<std::string, std::string> properties;
        bool hasDestination = false;
    };
    std::vector<Send> sends;

private:
    // Called through the stack's operation table. The session comes from the caller's allocator,
    // which it remembers, and takes its own copy of the URL.
    static ZelHttpSession *Create(ZelHttpStack *stack, const ZelString *url, ZelAllocator *allocator)
    {
        (void)stack;
        ScriptedStack *self = s_current;
        if (self->refuseSessions)
            return nullptr;
        // Sized as a plain session, so ZelWinHttpSessionDelete gives it back
        // whole; the owner is found through the stack it was made from.
        ZelHttpSession *session = (ZelHttpSession *)ZelAllocatorAllocate(allocator, sizeof(ZelHttpSession));
        if (session == nullptr)
            return nullptr;
        session->operations = &kSessionOperations;
        session->allocator = allocator;
        ZelStringConstructCopy(&session->url, url);
        return session;
    }
    static ZelBool Slot0(ZelHttpSession *) { return ZEL_TRUE; }
    static void Slot1(ZelHttpSession *) {}
    // Records what was sent, then fills the response from the script.
    static ZelBool SendRequest(ZelHttpSession *session, const ZelString *body, ZelHttpPropertyMap *properties,
                               ZelHttpResponse *response)
    {
        ScriptedStack *self = s_current;
        Send send;
        send.url = ZelStringCStr(&session->url);
        send.body.assign(ZelStringCStr(body), ZelStringLength(body));
        for (const char *name : kPropertyNames)
        {
            const char *value = ZelHttpPropertyMapGet(properties, name);
            if (value != nullptr)
                send.properties[name] = value;
        }
        send.hasDestination = properties->destination != nullptr;
        // Kept before the outcome is worked out, so failing sends are recorded too.
        self->sends.push_back(send);
        response->httpStatus = self->status;
        response->pluginResult = self->pluginResult;
        // The response is filled in on failure as well: with status 500 the caller gets ZEL_FALSE
        // and still finds the reply body, for example a fault.
        ZelStringAssignCStrLen(&response->body, self->reply.data(), (ZelUint32)self->reply.size());
        ZelStringAssignCStr(&response->redirectUrl, self->location.c_str());
        return self->status == 200 && self->pluginResult == 0 ? ZEL_TRUE : ZEL_FALSE;
    }

    // Inline, so the header can define it without a separate source file.
    static inline ScriptedStack *s_current = nullptr;
    static constexpr ZelHttpStackOperations kStackOperations = {Create};
    static constexpr ZelHttpSessionOperations kSessionOperations = {Slot0, Slot1, SendRequest};
    ZelHttpStack stack_;
};

// A reply envelope around body.
inline std::string Envelope(const std::string &body)
{
    // The body goes in unescaped and may use the prefix ns1, which is declared here.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"http://portal.example.com/user\">"
           "<soapenv:Body>" +
           body + "</soapenv:Body></soapenv:Envelope>";
}

// A fault reply whose detail is an element name without prefix: "Busy" becomes an empty ns1:Busy
// element, and an empty detail leaves the detail element empty.
inline std::string Fault(const std::string &text, const std::string &detail)
{
    return Envelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>" + text +
                    "</faultstring><detail>" + (detail.empty() ? "" : "<ns1:" + detail + "/>") +
                    "</detail></soapenv:Fault>");
}

// Each test gets a fresh fixture, and with it its own allocator, scripted stack and context. The
// client's HTTP stack and the confidentiality level are process-wide, so TearDown puts those back.
class SoapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlParserInitialize());
        ASSERT_TRUE(ZelXsdParserInitialize());
        ASSERT_NE(AppYcsoapClientGetLogCategory(), ZEL_LOG_CATEGORY_INVALID);
        log_.reset(new zeltest::CapturingListener());
        // The replaced stack is kept so that TearDown can restore it.
        previousStack_ = AppYcsoapClientSetHttpStackForTest(scripted.get());
        memset(&context, 0, sizeof context);
        AppYcsoapRequestContextConstruct(&context, allocator.get(), "portal.test", "SarvoPortalUserService", "ann",
                                         "secret", "", "", "", "", 1);
    }
    void TearDown() override
    {
        // Done first, while the scripted stack still exists, so the client is not left pointing at
        // a destroyed member.
        AppYcsoapClientSetHttpStackForTest(previousStack_);
        // Resets a level that a test may have changed, so it does not carry over into the next
        // one.
        ZelLogSetConfidentialityLevel(0);
        log_.reset();
        ZelXsdParserUninitialize();
        ZelXmlParserUninitialize();
        // Comes last, after the shutdown steps; a string from Build that was not destructed would
        // be counted here.
        EXPECT_EQ(allocator.outstandingBlocks(), 0) << "blocks left by the client";
    }

    // Messages of the client's category at level (all levels when -1).
    std::vector<std::string> Lines(int level = -1)
    {
        std::vector<std::string> lines;
        // Other categories are dropped, so messages from the parsers or the core cannot satisfy a
        // check on the client's log.
        for (const zeltest::CapturedRecord &r : log_->Records())
            if (r.category == AppYcsoapClientGetLogCategory() && (level < 0 || r.level == (ZelLogLevel)level))
                lines.push_back(r.message);
        return lines;
    }
    std::string AllLines()
    {
        std::string all;
        for (const std::string &line : Lines())
            all += line + "\n";
        return all;
    }
    // Matches any part of a message, so tests need not repeat the whole line; level -1 searches
    // every level.
    bool Logged(int level, const std::string &text)
    {
        for (const std::string &line : Lines(level))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    zeltest::CountingAllocator allocator;
    ScriptedStack scripted;
    // Settings made by a test stay in force for its later calls until they are set again.
    AppYcsoapRequestContext context;
    std::unique_ptr<zeltest::CapturingListener> log_;
    ZelHttpStack *previousStack_ = nullptr;
};

}  // namespace ycsoaptest

#endif  // APP_YCSOAP_TEST_SUPPORT_H
