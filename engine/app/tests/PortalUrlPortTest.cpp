// URL port extraction and the request-option map under the request senders'
// names: the port rule's table, each port compared with Python's
// urllib.parse.urlsplit, and option names compared exactly.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "ZelHttpPropertyMap.h"

namespace {

// The port Python reads from url: -1 for none, for 0 and for one it refuses.
int PythonPort(const std::string &url)
{
    // The url sits in single quotes, so the shell hands characters such as brackets and question
    // marks to Python unread. Port 0 is false in Python and prints -1, and so does 70000, whose
    // port raises ValueError.
    const std::string command = std::string(ZEL_PYTHON3) +
                                " -c 'import sys, urllib.parse\ntry:\n p = urllib.parse.urlsplit(sys.argv[1]).port\n"
                                "except ValueError:\n p = None\nprint(p if p else -1)' '" +
                                url + "'";
    FILE *p = popen(command.c_str(), "r");
    // -2 is neither a port nor the -1 that means none, so a Python that does not start or prints
    // no number fails the comparison instead of agreeing with a row that has no port.
    int port = -2;
    if (p == nullptr || fscanf(p, "%d", &port) != 1)
        port = -2;
    if (p != nullptr)
        pclose(p);
    return port;
}

TEST(PortalUrlPortTest, PortsComeOnlyFromTheAuthority)
{
    // Where a port is found, out is the url without it: 443 gives an https url whatever scheme
    // came in, 8080 keeps http, and a url that ends at its port gains a slash.
    struct Case
    {
        const char *url;
        int port;
        const char *out;  // null: untouched
        bool python;      // compared with urlsplit
    } cases[] = {
        {"http://h:443/p", 443, "https://h/p", true},
        {"https://h:443/p", 443, "https://h/p", true},
        {"h:443/p", 443, "https://h/p", false},
        {"http://h:8080/p", 8080, "http://h/p", true},
        {"http://h:8080", 8080, "http://h/", true},
        {"http://h/p", -1, nullptr, true},
        {"http://h:0/p", -1, nullptr, true},
        {"http://h:x/p", -1, nullptr, false},
        {"http://h:/p", -1, nullptr, true},
        {"http://u:1234@h/x", -1, nullptr, true},
        {"http://u:1234@h:81/x", 81, "http://u:1234@h/x", true},
        {"http://[1:2::3]:8443/x", 8443, "http://[1:2::3]/x", true},
        {"http://[1:2::3]/x", -1, nullptr, true},
        {"http://h:70000/x", -1, nullptr, true},
        {"http://h:65535/x", 65535, "http://h/x", true},
        {"http://h/p?q=a:5", -1, nullptr, true},
        // Blanks and a sign before the digits are read, as before.
        {"http://h: +8080/p", 8080, "http://h/p", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.url);
        ZelString out;
        // The known word lets a row with a null out prove that the extractor left the string
        // alone.
        ASSERT_NE(ZelStringConstructCStr(&out, "untouched", ZelAllocatorGetMalloc()), nullptr);
        EXPECT_EQ(ZelWinHttpExtractUrlPort(c.url, &out), c.port);
        EXPECT_STREQ(ZelStringCStr(&out), c.out != nullptr ? c.out : "untouched");
        ZelStringDestruct(&out);
        if (c.python) {
            EXPECT_EQ(PythonPort(c.url), c.port);
        }
    }
}

TEST(PortalUrlPortTest, OptionsKeepTheirFirstValueAndNamesDifferInCase)
{
    ZelUnordered_ZelString__ZelProperty map;
    ASSERT_NE(ZelHttpPropertyMapConstruct(ZelAllocatorGetMalloc(), ZelAllocatorGetMalloc(), &map), nullptr);
    EXPECT_TRUE(ZelHttpStackOptionsAdd(&map, "SoapAction", "SearchRequest"));
    // A second add under the same name returns false and drops its value, which the first Get
    // below confirms.
    EXPECT_FALSE(ZelHttpStackOptionsAdd(&map, "SoapAction", "\"other\""));
    EXPECT_TRUE(ZelHttpStackOptionsAdd(&map, "soapaction", "lower"));
    // An empty value still counts as present: Get returns "" for it, while a name that was not
    // added gives null.
    EXPECT_TRUE(ZelHttpStackOptionsAdd(&map, "Cac", ""));
    EXPECT_STREQ(ZelHttpStackOptionsGet(&map, "SoapAction"), "SearchRequest");
    EXPECT_STREQ(ZelHttpStackOptionsGet(&map, "soapaction"), "lower");
    EXPECT_STREQ(ZelHttpStackOptionsGet(&map, "Cac"), "");
    EXPECT_EQ(ZelHttpStackOptionsGet(&map, "SOAPACTION"), nullptr);
    ZelHttpPropertyMapDestruct(&map);
}

}  // namespace
