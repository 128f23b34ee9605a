// Which destinations bypass the web proxy: one entry against one address,
// and the walk over a whole exception list.
#include <string>

#include "ApiTestSupport.h"
#include "AppLogicWebProxy.h"

namespace {

TEST(LogicWebProxy, EntryMatchesHostByTheSystemListRules)
{
    struct Case
    {
        const char *address;
        const char *entry;
        bool same;
    };
    const Case cases[] = {
        {"https://portal.test/services/", "PORTAL.test", true},
        {"HTTPS://Portal.Test", "portal.test/other/", true},
        {"http://portal.test", "https://portal.test", true},
        {"portal.test", "portal.test", true},
        {"https://portal.test/", "portal.tes", false},
        {"https://portal.test/", "other.test", false},
        {"a.corp.test", "*.corp.test", true},
        {"https://A.CORP.test/x", "*.corp.test", true},
        {"corp.test", "*.corp.test", false},
        {"a.corp.test.evil", "*.corp.test", false},
        {"10.1.2.3", "10.*", true},
        {"10.1.2.3", "10.*.9", false},
        {"a.b.c", "*", true},
        {"intranet", "<local>", true},
        {"https://intranet/services/", "<LOCAL>", true},
        {"intranet.corp.test", "<local>", false},
        {"", "portal.test", false},
        {"portal.test", "", false},
        {"https://", "*", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " ~ " + c.entry);
        EXPECT_EQ(c.same, LogicIsSameWebHost(c.address, c.entry) != 0);
    }
    EXPECT_FALSE(LogicIsSameWebHost(nullptr, "a"));
    EXPECT_FALSE(LogicIsSameWebHost("a", nullptr));
    // Host parts are cut at their field size: text past it does not count.
    const std::string longHost(300, 'h');
    EXPECT_TRUE(LogicIsSameWebHost(longHost.c_str(), (longHost.substr(0, 256) + "xyz").c_str()));
}

TEST(LogicWebProxy, ListWalkStopsAtLimitAndLineEnd)
{
    struct Case
    {
        std::string list;
        bool listed;
    };
    const std::string filler(2040, 'f');
    const Case cases[] = {
        {"other.test;portal.test", true},
        {"other.test;;PORTAL.TEST;", true},
        {"other.test", false},
        {"", false},
        {"other.test\nportal.test", false},          // only the first line counts
        {filler + ";portal.test", false},             // past the 2047 characters looked at
        {std::string(2030, 'f') + ";portal.test", true},
        {"*.test", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list.substr(0, 40));
        EXPECT_EQ(c.listed, LogicIsDestinationInExceptionList("https://portal.test/services/", c.list.c_str()) != 0);
    }
    EXPECT_FALSE(LogicIsDestinationInExceptionList(nullptr, "portal.test"));
    EXPECT_FALSE(LogicIsDestinationInExceptionList("portal.test", nullptr));
}

}  // namespace
