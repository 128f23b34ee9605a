// Which destinations bypass the web proxy: one entry against one address,
// and the walk over a whole exception list.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicConnectivity.h"
#include "AppLogicWebProxy.h"
#include "ZelCoreTestSupport.h"
#include "win/Registry.h"

namespace {

// Tests the web proxy decision at three depths: a single exception entry, a whole exception list,
// and a started engine that collects proxy settings and answers GUI requests. The first two tests
// feed tables of strings straight into the matching functions. The others share a fixture that
// starts the engine, fixes the proxy environment and registers the request operations; they write
// to the global appConfig and then read back what the collection or the request yields. As
// appConfig keeps its values between calls, a test must set the ones it depends on before it asks.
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
        // The answer is reduced to a bool first, so any non-zero value counts as a match.
        EXPECT_EQ(c.same, LogicIsSameWebHost(c.address, c.entry) != 0);
    }
    EXPECT_FALSE(LogicIsSameWebHost(nullptr, "a"));
    EXPECT_FALSE(LogicIsSameWebHost("a", nullptr));
    // Host parts are cut at their field size: text past it does not count.
    const std::string longHost(300, 'h');
    // The address has 300 h's and the entry 256 h's followed by "xyz". They can only be equal if
    // both hosts are cut at 256 characters or sooner.
    EXPECT_TRUE(LogicIsSameWebHost(longHost.c_str(), (longHost.substr(0, 256) + "xyz").c_str()));
}

// The destination stays the same and only the list varies, so a changed answer comes from the
// walk. The row with ";;" shows that an empty entry neither matches nor ends the walk.
TEST(LogicWebProxy, ListWalkStopsAtLimitAndLineEnd)
{
    struct Case
    {
        std::string list;
        bool listed;
    };
    // 2040 filler characters, the semicolon and the 11 of "portal.test" make 2052, so at most
    // "portal" lies within the 2047 and the entry cannot match. With 2030 the list is 2042 long
    // and the entry fits whole.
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
        // Two of the lists run to more than 2000 characters; the trace shows just their start.
        SCOPED_TRACE(c.list.substr(0, 40));
        EXPECT_EQ(c.listed, LogicIsDestinationInExceptionList("https://portal.test/services/", c.list.c_str()) != 0);
    }
    EXPECT_FALSE(LogicIsDestinationInExceptionList(nullptr, "portal.test"));
    EXPECT_FALSE(LogicIsDestinationInExceptionList("portal.test", nullptr));
}

}  // namespace

namespace {

// A started engine for the configuration, the system's proxy settings taken
// from the environment (no registry seeds), and the discovery client
// started for its in-memory credentials.
class LogicWebProxySettings : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(Start(&out_));
        AppWpadInitialize();
        win::RegistryClearViewSeeds();
        // The last argument replaces a value the environment already has, so the proxy settings of
        // the machine running the test do not count. The no_proxy list is split by commas, unlike
        // the semicolon lists above, and the first collection case needs its portal.test entry to
        // be recognised.
        setenv("http_proxy", "http://proxy.example.org:8888/", 1);
        setenv("no_proxy", "localhost,portal.test", 1);
        AppLogicConnectivityRegister();
    }
    void TearDown() override
    {
        // Environment variables belong to the whole process, so tests that run later would
        // otherwise see this proxy.
        unsetenv("http_proxy");
        unsetenv("no_proxy");
        // The null operations clear the two request entries before the discovery client and the
        // engine go down, in the reverse of the order in SetUp.
        AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, nullptr);
        AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, nullptr);
        AppWpadUninitialize();
        EngineFolders::TearDown();
    }
    // Stores all three manual values; bits in the proxy settings decide which of them count. A
    // failed assertion leaves only this helper, and the calling test carries on.
    void Manual(const char *address, const char *port, const char *script)
    {
        ASSERT_TRUE(AppConfigurationSetWebProxyAddress(&appConfig, address));
        ASSERT_TRUE(AppConfigurationSetWebProxyPort(&appConfig, port));
        ASSERT_TRUE(AppConfigurationSetWebProxyScriptUrl(&appConfig, script));
    }
    // Sends the credentials the way the GUI does, as one block of exact size, and returns the
    // request's status. strncpy pads a short text with zeros but writes no terminator when the
    // text fills the field, which the in-memory test uses on purpose.
    ZelUint32 SetCredentials(ZelUint8 save, const char *user, const char *password)
    {
        SarvoClientRequestWebProxyCredentials block;
        memset(&block, 0, sizeof block);
        block.save = save;
        strncpy(block.user, user, sizeof block.user);  // the host need not end its texts
        strncpy(block.password, password, sizeof block.password);
        return AppLogicOnGuiRequest(SARVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, &block, sizeof block,
                                    &appLogic);
    }
    OutRecorder out_;
};

TEST_F(LogicWebProxySettings, CollectionFollowsTheChosenSettings)
{
    // The manual values are present in every case, so the system rows also prove that they are
    // ignored there: the host has to be proxy.example.org and not manual.test.
    Manual("manual.test", "3128", "http://wpad.test/proxy.pac");
    struct Case
    {
        ZelUint32 settings;
        const char *destination;
        bool chosen;
        ZelUint32 methods;
        const char *host, *port, *script;
        bool exceptionLine;
    };
    // The three manual bits come back as method flags: 0x200 gives 1, 0x400 gives 2, 0x800 gives
    // 4, and 0xE00 therefore 7. Host and port are filled only with flag 4, the script only with
    // flag 2. The manual rows choose portal.test although no_proxy lists it, so the system's
    // exceptions do not apply to them. 0x28 alone names no method, and nothing is chosen.
    const Case cases[] = {
        // The default follows the system: its proxy, unless the destination is an exception.
        {0x18, "https://PORTAL.test/services/", false, 0, "", "", "", true},
        {0x18, "https://other.test/services/", true, 4, "proxy.example.org", "8888", "", false},
        // The manual settings, bit by bit.
        {0x28 | 0x200, "https://portal.test/", true, 1, "", "", "", false},
        {0x28 | 0x400, "https://portal.test/", true, 2, "", "", "http://wpad.test/proxy.pac", false},
        {0x28 | 0x800, "https://portal.test/", true, 4, "manual.test", "3128", "", false},
        {0x28 | 0xE00, "https://portal.test/", true, 7, "manual.test", "3128", "http://wpad.test/proxy.pac", false},
        {0x28, "https://portal.test/", false, 0, "", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.settings) + " " + c.destination);
        // A new listener for each case keeps an exception line logged by an earlier one from being
        // counted again.
        zeltest::CapturingListener log;
        ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, c.settings));
        AppWpadClientRequest request;
        AppLogicWebProxyConfiguration configuration;
        // The fill pattern makes sure that the empty strings and the zero kind are written by the
        // collection, even when it returns false.
        memset(&configuration, 0x5a, sizeof configuration);
        EXPECT_EQ(c.chosen ? ZEL_TRUE : ZEL_FALSE,
                  AppLogicCollectWebProxyConfiguration(&request, &configuration, c.destination));
        EXPECT_EQ(c.methods, request.flags);
        // The destination is recorded as given, with its case and path, also when no proxy is
        // chosen for it.
        EXPECT_STREQ(c.destination, request.destination);
        EXPECT_STREQ(c.script, request.scriptUrl);
        EXPECT_STREQ(c.host, configuration.host);
        EXPECT_STREQ(c.port, configuration.port);
        EXPECT_EQ(0, configuration.kind);
        // The last row is declined too, but for lack of a method, and must not log the exception
        // line.
        EXPECT_EQ(c.exceptionLine,
                  !log.Find(ZEL_LOG_LEVEL_INFO, "as it is present in configured exception list").empty());
    }
    AppWpadClientRequest request;
    AppLogicWebProxyConfiguration configuration;
    EXPECT_FALSE(AppLogicCollectWebProxyConfiguration(&request, &configuration, ""));
    EXPECT_FALSE(AppLogicCollectWebProxyConfiguration(&request, nullptr, "https://portal.test/"));
    EXPECT_FALSE(AppLogicCollectWebProxyConfiguration(nullptr, &configuration, "https://portal.test/"));
}

// The validity answer looks at the settings the collection uses (0x20),
// and needs configured credentials.
TEST_F(LogicWebProxySettings, ValidityRequestLooksAtTheSettingsInUse)
{
    ZelUint8 answer = 7;
    ZelUint32 wide = 0;
    // The answer is a single byte, and a four-byte buffer is refused rather than partly filled.
    EXPECT_EQ(SARVO_CLIENT_REQUEST_WRONG_SIZE,
              AppLogicOnGuiRequest(SARVO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, &wide, sizeof wide, &appLogic));
    struct Case
    {
        ZelUint32 settings;
        const char *manualAddress;
        bool credentials;
        ZelUint8 valid;
    };
    // The last row sets 0x10 and 0x20 together. Only the system has a proxy there, so the answer 0
    // shows that the manual side was consulted.
    const Case cases[] = {
        {0x18, "", true, 1},           // the system's proxy (0x100 from the environment)
        {0x18, "", false, 0},          // without credentials
        {0x10, "", true, 0},           // web proxy not in use
        {0x28 | 0x800, "", true, 0},   // manual, but no manual proxy: the system's does not count
        {0x28 | 0x800, "m.test", true, 1},
        {0x38 | 0x800, "", true, 0},   // 0x20 wins over 0x10
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.settings) + " " + c.manualAddress);
        ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, c.settings));
        Manual(c.manualAddress, "3128", "");
        // Both values are written in each round, since appConfig still holds those of the round
        // before.
        ASSERT_TRUE(AppConfigurationSetWebProxyUsername(&appConfig, c.credentials ? "user" : ""));
        ASSERT_TRUE(AppConfigurationSetWebProxyPassword(&appConfig, c.credentials ? "secret" : ""));
        // 7 is neither of the valid answers, so a request that returns OK without writing one is
        // noticed.
        answer = 7;
        EXPECT_EQ(SARVO_CLIENT_REQUEST_OK, AppLogicOnGuiRequest(SARVO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID,
                                                                &answer, 1, &appLogic));
        EXPECT_EQ(c.valid, answer);
    }
}

// Credentials with save 0 live in memory only and are used by the next
// collection; save 1 stores them and forgets the in-memory pair. No
// password reaches the log.
TEST_F(LogicWebProxySettings, CredentialsInMemoryOrStored)
{
    zeltest::CapturingListener log;
    ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, 0x18));
    // With the stored pair empty, credentials seen in the next collection can only come from
    // memory.
    ASSERT_TRUE(AppConfigurationSetWebProxyUsername(&appConfig, ""));
    ASSERT_TRUE(AppConfigurationSetWebProxyPassword(&appConfig, ""));
    const std::string longPassword(64, 'p');  // fills its field without an end
    EXPECT_EQ(SARVO_CLIENT_REQUEST_OK, SetCredentials(0, "mem-user", longPassword.c_str()));
    EXPECT_STREQ("", AppConfigurationGetWebProxyUsername(&appConfig));
    EXPECT_STREQ("", AppConfigurationGetWebProxyPassword(&appConfig));
    AppWpadClientRequest request;
    AppLogicWebProxyConfiguration configuration;
    ASSERT_TRUE(AppLogicCollectWebProxyConfiguration(&request, &configuration, "https://other.test/"));
    EXPECT_STREQ("mem-user", configuration.user);
    // 63 of the 64 characters survive, as the last place goes to the terminator.
    EXPECT_EQ(longPassword.substr(0, 63), configuration.password);

    EXPECT_EQ(SARVO_CLIENT_REQUEST_OK, SetCredentials(1, "kept-user", "kept-secret"));
    EXPECT_STREQ("kept-user", AppConfigurationGetWebProxyUsername(&appConfig));
    EXPECT_STREQ("kept-secret", AppConfigurationGetWebProxyPassword(&appConfig));
    AppWpadResult inMemory{};
    // Either outcome means forgotten: the call reports nothing, or it yields an empty user.
    EXPECT_TRUE(!AppWpadGetWebProxyUsernamePassword(&inMemory) || inMemory.user[0] == '\0');
    ASSERT_TRUE(AppLogicCollectWebProxyConfiguration(&request, &configuration, "https://other.test/"));
    EXPECT_STREQ("kept-user", configuration.user);
    EXPECT_STREQ("kept-secret", configuration.password);

    // These two lines must be present; without them the searches below would also pass on an empty
    // log.
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_DEBUG, "Web Proxy PWD set to").empty());
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_DEBUG, "UN = kept-user").empty());
    for (const auto &r : log.Records()) {
        EXPECT_EQ(r.message.find("kept-secret"), std::string::npos) << r.message;
        // A run of five p's also catches a password logged only in part.
        EXPECT_EQ(r.message.find("ppppp"), std::string::npos) << r.message;
    }
    ZelLogSetConfidentialityLevel(1);
    // The first listener already holds the user name in plain, so the confidential run needs
    // records of its own.
    zeltest::CapturingListener hidden;
    ASSERT_TRUE(AppLogicCollectWebProxyConfiguration(&request, &configuration, "https://other.test/"));
    // The level is set back before the checks, so that it does not hide text from later tests.
    ZelLogSetConfidentialityLevel(0);
    for (const auto &r : hidden.Records()) EXPECT_EQ(r.message.find("kept-user"), std::string::npos) << r.message;
    AppConfigurationSetWebProxyUsername(&appConfig, "");
    AppConfigurationSetWebProxyPassword(&appConfig, "");
}

}  // namespace
