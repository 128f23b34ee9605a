// The HTTP stack's pieces that need no peer: the property map, the URL port
// rule, the Location limit, and the stack and session objects' storage.
#include <gtest/gtest.h>

#include <string>

#include "ZelHttpStackTestSupport.h"

namespace {

using zelhttptest::Properties;
using zeltest::CountingAllocator;

TEST(ZelHttpStackTest, PropertyMapKeepsTheFirstValueAndComparesNamesExactly)
{
    Properties p({{"SoapAction", "first"}, {"Empty", ""}});
    ASSERT_TRUE(p.ok());
    EXPECT_FALSE(p.Add("SoapAction", "second"));
    EXPECT_STREQ(ZelHttpPropertyMapGet(p.get(), "SoapAction"), "first");
    EXPECT_STREQ(ZelHttpPropertyMapGet(p.get(), "Empty"), "");
    EXPECT_EQ(ZelHttpPropertyMapGet(p.get(), "soapaction"), nullptr);
    EXPECT_EQ(ZelHttpPropertyMapGet(p.get(), "Missing"), nullptr);
    // Enough names to make the table grow past its first buckets.
    for (int i = 0; i < 40; i++)
        EXPECT_TRUE(p.Add(("n" + std::to_string(i)).c_str(), std::to_string(i)));
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(ZelHttpPropertyMapGet(p.get(), ("n" + std::to_string(i)).c_str()), std::to_string(i));
}

TEST(ZelHttpStackTest, PropertyMapGivesEveryBlockBackAndFailsCleanly)
{
    CountingAllocator nodes, buckets;
    ZelHttpPropertyMap map;
    buckets.FailRequest(1);
    EXPECT_EQ(ZelHttpPropertyMapConstruct(nodes.get(), buckets.get(), &map), nullptr);
    EXPECT_EQ(buckets.outstandingBlocks(), 0);
    CountingAllocator nodes2, buckets2;
    ASSERT_NE(ZelHttpPropertyMapConstruct(nodes2.get(), buckets2.get(), &map), nullptr);
    EXPECT_EQ(map.destination, nullptr);
    EXPECT_EQ(map.progressCallback, nullptr);
    EXPECT_TRUE(ZelHttpPropertyMapInsert("User-Agent", &map, "SarvoDesktop"));
    EXPECT_TRUE(ZelHttpPropertyMapInsert("Connection", &map, "Secure"));
    // A refused node leaves the table as it was.
    nodes2.FailRequest(nodes2.requests() + 1);
    EXPECT_FALSE(ZelHttpPropertyMapInsert("VerifyPeer", &map, "False"));
    EXPECT_EQ(ZelHttpPropertyMapGet(&map, "VerifyPeer"), nullptr);
    EXPECT_STREQ(ZelHttpPropertyMapGet(&map, "Connection"), "Secure");
    ZelHttpPropertyMapDestruct(&map);
    EXPECT_EQ(nodes2.outstandingBlocks(), 0);
    EXPECT_EQ(buckets2.outstandingBlocks(), 0);
}

TEST(ZelHttpStackTest, UrlExtractPortTable)
{
    struct Case
    {
        const char *url;
        int port;
        const char *out;  // null: left untouched
    } cases[] = {
        {"https://h:8443/p", 8443, "https://h/p"},
        {"http://h:443/p", 443, "https://h/p"},
        {"h:443/p", 443, "https://h/p"},
        {"https://h:443/p", 443, "https://h/p"},
        {"http://h:8080", 8080, "http://h/"},
        {"http://h:8080/", 8080, "http://h/"},
        // Whatever follows the digits, one character of it goes.
        {"http://h:8080?q", 8080, "http://h/q"},
        {"h:0/p", -1, nullptr},
        {"http://h:-8/p", -1, nullptr},
        {"http://h:x/p", -1, nullptr},
        {"http://h/p", -1, nullptr},
        {"", -1, nullptr},
        // The colon after "//" counts, not one in the scheme; one in the
        // path is no port.
        {"https://user@h/p:9/x", -1, nullptr},
        {"http://h:99999999999999/p", -1, nullptr},
    };
    for (const Case &c : cases)
    {
        ZelString out;
        ZelStringConstructCStr(&out, "untouched", ZelAllocatorGetMalloc());
        EXPECT_EQ(ZelHttpUrlExtractPort(c.url, &out), c.port) << c.url;
        EXPECT_STREQ(ZelStringCStr(&out), c.out != nullptr ? c.out : "untouched") << c.url;
        ZelStringDestruct(&out);
    }
}

TEST(ZelHttpStackTest, LocationLongerThanTheLimitIsRefusedNotCut)
{
    // The category exists once a stack was made; the listener takes it then.
    ZelHttpStack *stack = ZelWinHttpStackCreate(ZelAllocatorGetMalloc());
    ASSERT_NE(stack, nullptr);
    zeltest::CapturingListener log;
    ZelString redirect;
    ZelStringConstructCStr(&redirect, "before", ZelAllocatorGetMalloc());
    const std::string fits = "https://h/" + std::string(ZEL_WIN_HTTP_MAX_LOCATION - 10, 'a');
    EXPECT_TRUE(ZelWinHttpKeepLocation(fits.c_str(), fits.size(), &redirect));
    EXPECT_EQ(ZelStringCStr(&redirect), fits);
    const std::string overlong = fits + "b";
    EXPECT_FALSE(ZelWinHttpKeepLocation(overlong.c_str(), overlong.size(), &redirect));
    EXPECT_STREQ(ZelStringCStr(&redirect), "");
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_ERROR, "longer than 256").size(), 1u);
    ZelStringDestruct(&redirect);
    ZelAllocatorDeallocate(ZelAllocatorGetMalloc(), stack, sizeof(ZelHttpStack));
}

TEST(ZelHttpStackTest, StackAndSessionComeFromTheirAllocatorsAndGoBack)
{
    CountingAllocator stackAllocator, sessionAllocator;
    ZelHttpStack *stack = ZelWinHttpStackCreate(stackAllocator.get());
    ASSERT_NE(stack, nullptr);
    ZelString url;
    ZelStringConstructCStr(&url, "https://portal.example.com/x", ZelAllocatorGetMalloc());
    ZelHttpSession *session = stack->operations->sessionCreate(stack, &url, sessionAllocator.get());
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(ZelStringCStr(&session->url), "https://portal.example.com/x");
    EXPECT_TRUE(session->operations->slot0(session));
    session->operations->slot1(session);
    EXPECT_EQ(stackAllocator.outstandingBlocks(), 1);
    ZelWinHttpSessionDelete(session);
    EXPECT_EQ(sessionAllocator.outstandingBlocks(), 0);
    // An absent URL is an empty one.
    session = ZelWinHttpSessionCreate(stack, nullptr, sessionAllocator.get());
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(ZelStringCStr(&session->url), "");
    ZelWinHttpSessionDelete(session);
    // Each allocation refused in turn leaves nothing behind.
    for (long n = 1; n <= 2; n++)
    {
        CountingAllocator failing;
        failing.FailRequest(n);
        EXPECT_EQ(ZelWinHttpSessionCreate(stack, &url, failing.get()), nullptr) << n;
        EXPECT_EQ(failing.outstandingBlocks(), 0) << n;
    }
    ZelStringDestruct(&url);
    ZelAllocatorDeallocate(stackAllocator.get(), stack, sizeof(ZelHttpStack));
    EXPECT_EQ(stackAllocator.outstandingBlocks(), 0);
}

}  // namespace
