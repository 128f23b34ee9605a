// Web-proxy discovery: the answer parsers, the lookup modes over a scripted
// back end, the 24-hour cache on the injected wall clock, the credentials,
// and the real back end: PAC scripts served by python3's http.server on
// loopback, evaluated in the limited evaluator process and compared with
// python3-pacparser, and DNS auto-detection of the script in a private
// namespace with its own name server and host name.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestRegex.h"
#include "AppTestNamespace.h"
#include "AppWpad.h"
#include "ZelCoreTestSupport.h"
#include "ZelCsConnMgrTestSupport.h"
#include "ZelOs.h"
#include "ZelTime.h"

namespace {

using zelconnmgrtest::Shell;
using zeltransporttest::Eventually;

const ZelTime kMsNs = ZEL_TIME_NS_PER_SEC / 1000;
const ZelTime kDayNs = 86400000LL * kMsNs;

// The scripted back end: what it answers, and the URLs it was asked for.
struct Scripted
{
    bool ok = true;
    AppWpadProxyInfo answer = {};
    AppWpadProxyInfo defaultAnswer = {};
    std::vector<std::string> urls;
    std::vector<std::string> scripts;
    std::vector<bool> autoDetects;

    static ZelBool Get(void *context, const char *url, ZelBool autoDetect, const char *scriptUrl,
                       AppWpadProxyInfo *info, ZelInt32 *error)
    {
        Scripted *s = static_cast<Scripted *>(context);
        s->urls.push_back(url);
        s->scripts.push_back(scriptUrl != nullptr ? scriptUrl : "(none)");
        s->autoDetects.push_back(autoDetect != 0);
        if (!s->ok)
        {
            *error = 12180;
            return ZEL_FALSE;
        }
        *info = s->answer;
        return ZEL_TRUE;
    }
    static ZelBool Default(void *context, AppWpadProxyInfo *info, ZelInt32 *)
    {
        *info = static_cast<Scripted *>(context)->defaultAnswer;
        return ZEL_TRUE;
    }
    void Answer(ZelUint32 access, const char *list)
    {
        answer.accessType = access;
        snprintf(answer.proxyList, sizeof answer.proxyList, "%s", list);
    }
};

std::atomic<ZelTime> s_wallClock{0};
ZelTime ReadWallClock(void *)
{
    return s_wallClock.load();
}

class AppWpadTest : public ::testing::Test
{
protected:
    // The client logic starts the runtime (and its log) before discovery.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelOsInitialize());
        AppWpadInitialize();
    }
    static void TearDownTestSuite()
    {
        AppWpadUninitialize();
        ZelOsUninitialize();
    }
    void SetUp() override
    {
        s_wallClock = 1700000000LL * ZEL_TIME_NS_PER_SEC;
        ZelTimeSetWallClockHook(ReadWallClock, nullptr);
        AppWpadCacheClear();
        AppWpadBackend backend = {Scripted::Get, Scripted::Default, &scripted_};
        AppWpadSetBackend(&backend);
        AppWpadSetEvaluatorPath(ZEL_PAC_EVALUATOR);
        AppWpadSetEvaluatorTimeLimitMs(5000);
    }
    void TearDown() override
    {
        AppWpadSetBackend(nullptr);
        ZelTimeSetWallClockHook(nullptr, nullptr);
    }
    // A result prefilled with the configured proxy.
    static AppWpadResult Configured()
    {
        AppWpadResult r = {};
        snprintf(r.host, sizeof r.host, "configured.test");
        snprintf(r.port, sizeof r.port, "8080");
        return r;
    }
    static AppWpadRequest Request(const char *destination, ZelUint32 flags, const char *script = "")
    {
        AppWpadRequest q;
        AppWpadRequestSet(&q, destination, script, flags);
        return q;
    }

    Scripted scripted_;
    zeltest::CapturingListener log_;
};

TEST_F(AppWpadTest, PacAnswersBecomeAccessTypesAndProxyLists)
{
    struct Row
    {
        const char *answer;
        bool ok;
        ZelUint32 access;
        const char *list;
    } rows[] = {
        {"PROXY 127.0.0.1:3128; DIRECT", true, APP_WPAD_ACCESS_NAMED_PROXY, "127.0.0.1:3128"},
        {"PROXY a.test:1; PROXY b.test:2", true, APP_WPAD_ACCESS_NAMED_PROXY, "a.test:1;b.test:2"},
        {"DIRECT", true, APP_WPAD_ACCESS_NO_PROXY, ""},
        {" direct ; PROXY a.test:1", true, APP_WPAD_ACCESS_NO_PROXY, ""},
        {"SOCKS s.test:1080; PROXY a.test:3", true, APP_WPAD_ACCESS_NAMED_PROXY, "a.test:3"},
        {"PROXY a.test:1; DIRECT; PROXY b.test:2", true, APP_WPAD_ACCESS_NAMED_PROXY, "a.test:1"},
        {"", false, 0, ""},
        {"PROXY", false, 0, ""},
        {"SOCKS s.test:1080", false, 0, ""},
        {";;;", false, 0, ""},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.answer);
        AppWpadProxyInfo info = {};
        ASSERT_EQ(AppWpadParsePacAnswer(r.answer, (ZelUint32)strlen(r.answer), &info) != 0, r.ok);
        if (!r.ok)
            continue;
        EXPECT_EQ(info.accessType, r.access);
        EXPECT_STREQ(info.proxyList, r.list);
    }
    std::string huge = "PROXY " + std::string(300, 'a') + ":1";
    AppWpadProxyInfo info = {};
    EXPECT_FALSE(AppWpadParsePacAnswer(huge.c_str(), (ZelUint32)huge.size(), &info));
}

TEST_F(AppWpadTest, FirstProxyListEntryMustBeAHostWithAPort)
{
    struct Row
    {
        const char *list;
        const char *host;  // nullptr: refused
        const char *port;
    } rows[] = {
        {"127.0.0.1:3128;10.0.0.1:80", "127.0.0.1", "3128"},
        {"proxy.test:8080 other.test:1", "proxy.test", "8080"},
        {"proxy.test", "proxy.test", "80"},
        {"proxy.test:65535", "proxy.test", "65535"},
        {"proxy.test:1", "proxy.test", "1"},
        {"proxy.test:0", nullptr, nullptr},
        {"proxy.test:65536", nullptr, nullptr},
        {"proxy.test:", nullptr, nullptr},
        {"proxy.test:80x", nullptr, nullptr},
        {"proxy.test:123456", nullptr, nullptr},
        {":80", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"bad$host:80", nullptr, nullptr},
        {"a/b:80", nullptr, nullptr},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.list);
        char host[APP_WPAD_URL_SIZE] = "unchanged";
        char port[APP_WPAD_PORT_SIZE] = "x";
        bool ok = AppWpadParseProxyList(r.list, host, sizeof host, port, sizeof port) != 0;
        ASSERT_EQ(ok, r.host != nullptr);
        if (ok)
        {
            EXPECT_STREQ(host, r.host);
            EXPECT_STREQ(port, r.port);
        }
    }
}

TEST_F(AppWpadTest, LookupModesUseConfigurationCacheAndDiscovery)
{
    const ZelUint32 kAuto = APP_WPAD_FLAG_AUTO_DETECT, kCfg = APP_WPAD_FLAG_CONFIGURED;
    struct Row
    {
        const char *name;
        ZelUint32 flags;
        ZelInt32 mode;
        bool discoveryOk;
        ZelUint32 access;
        const char *list;
        bool ok;
        ZelInt32 kind;
        const char *host;
        const char *port;
        size_t backendCalls;
    } rows[] = {
        {"configured only", kCfg, 1, true, APP_WPAD_ACCESS_NAMED_PROXY, "x.test:1", true, 1, "configured.test", "8080",
         0},
        {"cache only, empty, no fallback", kAuto, 2, true, APP_WPAD_ACCESS_NAMED_PROXY, "x.test:1", false, 0, "", "",
         0},
        {"cache only, empty, fallback", kAuto | kCfg, 2, true, APP_WPAD_ACCESS_NAMED_PROXY, "x.test:1", true, 1,
         "configured.test", "8080", 0},
        {"discovered list", kAuto, 1, true, APP_WPAD_ACCESS_NAMED_PROXY, "10.0.0.1:3128;10.0.0.2:81", true, 1,
         "10.0.0.1", "3128", 1},
        {"discovered without port", kAuto, 3, true, APP_WPAD_ACCESS_NAMED_PROXY, "10.0.0.3", true, 1, "10.0.0.3", "80",
         1},
        {"discovered direct", kAuto, 1, true, APP_WPAD_ACCESS_NO_PROXY, "", true, 2, "configured.test", "8080", 1},
        {"discovery fails, fallback", kAuto | kCfg, 1, false, 0, "", true, 1, "configured.test", "8080", 1},
        {"discovery fails", kAuto, 1, false, 0, "", false, 0, "configured.test", "8080", 1},
        {"discovered list not a host", kAuto, 1, true, APP_WPAD_ACCESS_NAMED_PROXY, "$evil:1", false, 0,
         "configured.test", "8080", 1},
        {"discovered port out of range", kAuto, 1, true, APP_WPAD_ACCESS_NAMED_PROXY, "p.test:70000", false, 0,
         "configured.test", "8080", 1},
        {"no flag at all", 0, 1, true, 0, "", false, 0, "configured.test", "8080", 0},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        AppWpadCacheClear();
        scripted_ = Scripted();
        scripted_.ok = r.discoveryOk;
        scripted_.Answer(r.access, r.list);
        AppWpadRequest q = Request("https://sm.test/x", r.flags);
        AppWpadResult result = Configured();
        ASSERT_EQ(AppWpadGetWebProxy(&q, &result, r.mode) != 0, r.ok);
        EXPECT_EQ(scripted_.urls.size(), r.backendCalls);
        if (!r.ok)
            continue;
        EXPECT_EQ(result.kind, r.kind);
        EXPECT_STREQ(result.host, r.host);
        EXPECT_STREQ(result.port, r.port);
    }
}

TEST_F(AppWpadTest, DiscoveredAnswerIsCachedAndTheDefaultConfigurationServesTypeZero)
{
    scripted_.Answer(APP_WPAD_ACCESS_DEFAULT, "");
    scripted_.defaultAnswer.accessType = APP_WPAD_ACCESS_NAMED_PROXY;
    snprintf(scripted_.defaultAnswer.proxyList, sizeof scripted_.defaultAnswer.proxyList, "env.test:3129");
    AppWpadRequest q = Request("sm.test/path", APP_WPAD_FLAG_SCRIPT_URL, "http://pac.test/p.pac");
    AppWpadResult result = Configured();
    ASSERT_TRUE(AppWpadGetWebProxy(&q, &result, 1));
    EXPECT_STREQ(result.host, "env.test");
    EXPECT_STREQ(result.port, "3129");
    // No scheme: the URL asked for is the https one.
    ASSERT_EQ(scripted_.urls.size(), 1u);
    EXPECT_EQ(scripted_.urls[0], "https://sm.test/path");
    EXPECT_EQ(scripted_.scripts[0], "http://pac.test/p.pac");
    EXPECT_FALSE(scripted_.autoDetects[0]);
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, "Web-proxy env.test:3129 for dest sm.test/path is cached").size(), 1u);
    // Mode 1 again: from the cache, no second discovery.
    AppWpadResult again = Configured();
    ASSERT_TRUE(AppWpadGetWebProxy(&q, &again, 1));
    EXPECT_STREQ(again.host, "env.test");
    EXPECT_EQ(scripted_.urls.size(), 1u);
    // Mode 3 ignores the cache.
    ASSERT_TRUE(AppWpadGetWebProxy(&q, &again, 3));
    EXPECT_EQ(scripted_.urls.size(), 2u);
    // A scheme in any case is kept in the URL; a script flag without a URL
    // is an incomplete configuration.
    AppWpadRequest upper = Request("HTTP://up.test/a", APP_WPAD_FLAG_AUTO_DETECT);
    ASSERT_TRUE(AppWpadAutoDiscoverWebProxyForUrl(&upper, &again));
    EXPECT_EQ(scripted_.urls.back(), "HTTP://up.test/a");
    AppWpadRequest incomplete = Request("x.test", APP_WPAD_FLAG_SCRIPT_URL, "");
    EXPECT_FALSE(AppWpadAutoDiscoverWebProxyForUrl(&incomplete, &again));
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_ERROR, "Incomplete automatic discovery configuration").size(), 1u);
}

TEST_F(AppWpadTest, CacheKeepsTenDestinationsForADay)
{
    AppWpadResult stored = {};
    stored.kind = APP_WPAD_KIND_PROXY;
    snprintf(stored.host, sizeof stored.host, "p.test");
    snprintf(stored.port, sizeof stored.port, "3128");
    for (int i = 0; i < 11; i++)
    {
        AppWpadStoreWebProxyInCache(("d" + std::to_string(i) + ".test").c_str(), &stored);
        s_wallClock += kMsNs;
    }
    AppWpadResult found = {};
    // The eleventh replaced the oldest.
    EXPECT_FALSE(AppWpadFindWebProxyInCache("d0.test", &found));
    for (int i = 1; i < 11; i++)
        EXPECT_TRUE(AppWpadFindWebProxyInCache(("d" + std::to_string(i) + ".test").c_str(), &found)) << i;
    EXPECT_STREQ(found.host, "p.test");
    // d1 was stored 10 ms before d10 was stored plus 1 ms: exactly a day
    // after d1 it still hits, a millisecond later it misses.
    s_wallClock = 1700000000LL * ZEL_TIME_NS_PER_SEC + kMsNs + kDayNs;
    EXPECT_TRUE(AppWpadFindWebProxyInCache("d1.test", &found));
    s_wallClock += kMsNs;
    EXPECT_FALSE(AppWpadFindWebProxyInCache("d1.test", &found));
    EXPECT_FALSE(AppWpadFindWebProxyInCache("d1.test", &found));
    // Two days on, a lookup drops every other destination's entry with a record.
    s_wallClock = 1700000000LL * ZEL_TIME_NS_PER_SEC + 2 * kDayNs;
    EXPECT_FALSE(AppWpadFindWebProxyInCache("d1.test", &found));
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_DEBUG,
                        "Web-proxy p.test:3128 for dest d2.test is invalidated from cache as it is too old. "
                        "Access method = 1")
                  .size(),
              1u);
    EXPECT_FALSE(AppWpadFindWebProxyInCache("d10.test", &found));
    // A clock set back gives age 0, not a negative one.
    AppWpadStoreWebProxyInCache("back.test", &stored);
    s_wallClock -= kDayNs * 2;
    EXPECT_TRUE(AppWpadFindWebProxyInCache("back.test", &found));
    EXPECT_EQ(ZelTimeDifferenceMs(5 * kMsNs, 7 * kMsNs), 0);
    EXPECT_EQ(ZelTimeDifferenceMs(7 * kMsNs + 999999, 5 * kMsNs), 2);
}

TEST_F(AppWpadTest, CredentialsAreStoredClearedAndNeverLogged)
{
    log_.Clear();
    AppWpadResult result = {};
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&result));
    std::string longUser(100, 'u');
    AppWpadSetWebProxyUsernamePassword(longUser.c_str(), "s3cret-pw");
    ASSERT_TRUE(AppWpadGetWebProxyUsernamePassword(&result));
    EXPECT_EQ(std::string(result.user), std::string(63, 'u'));
    EXPECT_STREQ(result.password, "s3cret-pw");
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_DEBUG, "WebProxy: Setting username to " + std::string(100, 'u') +
                                                 ", password to ***")
                  .size(),
              1u);
    for (const auto &r : log_.Records())
        EXPECT_EQ(r.message.find("s3cret-pw"), std::string::npos) << r.message;
    AppWpadCacheClear();
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&result));
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, "Webproxy cache is cleared").size(), 1u);
    AppWpadSetWebProxyUsernamePassword("u", "p");
    AppWpadSetWebProxyUsernamePassword(nullptr, "ignored");
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&result));
}

// The real back end against scripts served on loopback.
class AppWpadRealTest : public AppWpadTest
{
protected:
    void SetUp() override
    {
        AppWpadTest::SetUp();
        AppWpadSetBackend(nullptr);
        char dir[] = "/tmp/zel-wpad-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        Write("proxy.pac", "function FindProxyForURL(url, host) {\n"
                           "  if (shExpMatch(host, \"*.test\") && isPlainHostName(\"sm\") && dnsDomainIs(host, \".test\"))\n"
                           "    return \"PROXY 127.0.0.1:3128; DIRECT\";\n"
                           "  return \"DIRECT\";\n}\n");
        Write("direct.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
        Write("noport.pac", "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1\"; }\n");
        Write("loop.pac", "function FindProxyForURL(url, host) { while (true) {} }\n");
        Write("badport.pac", "function FindProxyForURL(url, host) { return \"PROXY p.test:99999\"; }\n");
        Write("broken.pac", "function FindProxyForURL(url, host) { return ; ; ( }\n");
        server_.reset(new zeltlstest::ChildProcess(
            {"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir_}));
        ASSERT_TRUE(server_->WaitFor("Serving HTTP on"));
        std::vector<std::string> m;
        std::string out = server_->Output();
        ASSERT_TRUE(quorveltest::Regex("port (\\d+)").Search(out, &m));
        base_ = "http://127.0.0.1:" + m[1] + "/";
    }
    void TearDown() override
    {
        server_->Stop(SIGKILL);
        Shell("rm -rf '" + dir_ + "'");
        AppWpadTest::TearDown();
    }
    void Write(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ + "/" + name) << text;
    }
    size_t Requests(const std::string &name)
    {
        std::string out = server_->Output();
        size_t n = 0;
        std::string needle = "\"GET /" + name;
        for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1))
            n++;
        return n;
    }

    std::string dir_;
    std::string base_;
    std::unique_ptr<zeltlstest::ChildProcess> server_;
};

TEST_F(AppWpadRealTest, ScriptsServedOnLoopbackGiveProxiesOrDirectAccess)
{
    struct Row
    {
        const char *script;
        ZelUint32 flags;
        bool ok;
        ZelInt32 kind;
        const char *host;
        const char *port;
    } rows[] = {
        {"proxy.pac", APP_WPAD_FLAG_SCRIPT_URL, true, 1, "127.0.0.1", "3128"},
        {"direct.pac", APP_WPAD_FLAG_SCRIPT_URL, true, 2, "configured.test", "8080"},
        {"noport.pac", APP_WPAD_FLAG_SCRIPT_URL, true, 1, "127.0.0.1", "80"},
        {"badport.pac", APP_WPAD_FLAG_SCRIPT_URL, false, 0, "", ""},
        {"broken.pac", APP_WPAD_FLAG_SCRIPT_URL, false, 0, "", ""},
        {"missing.pac", APP_WPAD_FLAG_SCRIPT_URL, false, 0, "", ""},
        {"missing.pac", APP_WPAD_FLAG_SCRIPT_URL | APP_WPAD_FLAG_CONFIGURED, true, 1, "configured.test", "8080"},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.script);
        AppWpadCacheClear();
        std::string url = base_ + r.script;
        AppWpadRequest q = Request("https://sm.test/epmp", r.flags, url.c_str());
        AppWpadResult result = Configured();
        ASSERT_EQ(AppWpadGetWebProxy(&q, &result, 1) != 0, r.ok);
        if (!r.ok)
            continue;
        EXPECT_EQ(result.kind, r.kind);
        EXPECT_STREQ(result.host, r.host);
        EXPECT_STREQ(result.port, r.port);
    }
    // The same answer as the reference evaluator gives for that script.
    std::string reference = Shell("/usr/bin/python3 -c 'import sys, pacparser; pacparser.init(); "
                                  "pacparser.parse_pac_file(sys.argv[1]); "
                                  "print(pacparser.find_proxy(\"https://sm.test/epmp\", \"sm.test\"))' '" +
                                  dir_ + "/proxy.pac' 2>/dev/null");
    EXPECT_EQ(reference, "PROXY 127.0.0.1:3128; DIRECT\n");
    char *script = nullptr;
    ZelUint32 length = 0;
    ASSERT_TRUE(AppWpadFetchScript((base_ + "proxy.pac").c_str(), &script, &length));
    char answer[256];
    ASSERT_TRUE(AppWpadEvaluateScript(script, length, "https://sm.test/epmp", "sm.test", answer, sizeof answer));
    free(script);
    EXPECT_EQ(std::string(answer) + "\n", reference);
}

TEST_F(AppWpadRealTest, ConfiguredProxyAloneFetchesNothing)
{
    std::string url = base_ + "proxy.pac";
    AppWpadRequest q = Request("https://sm.test/epmp", APP_WPAD_FLAG_CONFIGURED, url.c_str());
    AppWpadResult result = Configured();
    ASSERT_TRUE(AppWpadGetWebProxy(&q, &result, 1));
    EXPECT_STREQ(result.host, "configured.test");
    // A fetch of another script afterwards shows in the server's log; the
    // first never did.
    AppWpadRequest probe = Request("https://sm.test/epmp", APP_WPAD_FLAG_SCRIPT_URL, (base_ + "direct.pac").c_str());
    ASSERT_TRUE(AppWpadGetWebProxy(&probe, &result, 3));
    ASSERT_TRUE(Eventually([&] { return Requests("direct.pac") == 1; }));
    EXPECT_EQ(Requests("proxy.pac"), 0u);
}

TEST_F(AppWpadRealTest, ScriptThatNeverEndsIsKilledAtTheLimit)
{
    AppWpadSetEvaluatorTimeLimitMs(300);
    std::string url = base_ + "loop.pac";
    AppWpadRequest q = Request("https://sm.test/epmp", APP_WPAD_FLAG_SCRIPT_URL, url.c_str());
    AppWpadResult result = Configured();
    EXPECT_FALSE(AppWpadGetWebProxy(&q, &result, 1));
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_ERROR, "did not finish within 300 ms").size(), 1u);
    AppWpadRequest withFallback =
        Request("https://sm.test/epmp", APP_WPAD_FLAG_SCRIPT_URL | APP_WPAD_FLAG_CONFIGURED, url.c_str());
    ASSERT_TRUE(AppWpadGetWebProxy(&withFallback, &result, 1));
    EXPECT_EQ(result.kind, APP_WPAD_KIND_PROXY);
    EXPECT_STREQ(result.host, "configured.test");
    EXPECT_STREQ(result.port, "8080");
}

TEST_F(AppWpadRealTest, OversizedScriptIsRefused)
{
    Write("big.pac", std::string(1024 * 1024 + 1, ' '));
    char *script = nullptr;
    ZelUint32 length = 0;
    EXPECT_FALSE(AppWpadFetchScript((base_ + "big.pac").c_str(), &script, &length));
    std::string edge = "function FindProxyForURL(url, host) { return \"DIRECT\"; }";
    edge += std::string(1024 * 1024 - edge.size(), ' ');
    Write("edge.pac", edge);
    ASSERT_TRUE(AppWpadFetchScript((base_ + "edge.pac").c_str(), &script, &length));
    EXPECT_EQ(length, 1024u * 1024u);
    char answer[64];
    ASSERT_TRUE(AppWpadEvaluateScript(script, length, "http://a.test/", "a.test", answer, sizeof answer));
    EXPECT_STREQ(answer, "DIRECT");
    free(script);
}

// Auto-detection by DNS, inside private network, mount and host-name
// namespaces: the resolver asks a name server on 127.0.0.1 that knows only
// the wpad names given, and the script is served on port 80 of loopback.
// The host's DNS domain suffixes come from the resolver's search list or,
// without one, from the host name; each is tried from the longest down to
// two labels.
class AppWpadDnsTest : public AppWpadTest
{
protected:
    void SetUp() override
    {
        AppWpadTest::SetUp();
        AppWpadSetBackend(nullptr);
    }
    static void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
    // The names the server was asked for addresses, in order.
    static std::vector<std::string> Queries(zeltlstest::ChildProcess &dns)
    {
        std::vector<std::string> names;
        std::string out = dns.Output();
        for (const std::vector<std::string> &g : quorveltest::Regex("\\{\"query\": \"([^\"]*)\", \"type\": 1\\}").FindAll(out))
            names.push_back(g[1]);
        return names;
    }
    static size_t Count(const std::string &text, const std::string &needle)
    {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            n++;
        return n;
    }
};

TEST_F(AppWpadDnsTest, AutoDetectionFindsTheScriptThroughTheWpadNames)
{
    if (!apptest::AppTestInNamespace())
    {
        apptest::AppTestExpectPassInNamespace();
        return;
    }
    ASSERT_TRUE(apptest::AppTestLoopbackUp());
    char dir[] = "/tmp/zel-wpad-dns-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir;
    // Removed when the test ends, its peers gone. Each row's mount of its
    // resolv.conf stacks on the one before, which makes the file a mount
    // point that cannot be removed: those mounts go first.
    struct Remove
    {
        std::string folder;
        ~Remove()
        {
            const std::string file = folder + "/resolv.conf";
            struct stat mine, shown;
            while (stat(file.c_str(), &mine) == 0 && stat("/etc/resolv.conf", &shown) == 0 &&
                   mine.st_dev == shown.st_dev && mine.st_ino == shown.st_ino && umount("/etc/resolv.conf") == 0)
            {
            }
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removed{folder};
    zeltlstest::ChildProcess dns({"/usr/bin/python3", "-u", ZEL_WPAD_DNS_PEER, "--port", "53", "--name",
                                  "wpad.example.test=127.0.0.1", "--name", "wpad.dept.other.test=127.0.0.1"});
    ASSERT_TRUE(dns.WaitFor("{\"listening\": 53}")) << dns.Output();
    zeltlstest::ChildProcess web(
        {"/usr/bin/python3", "-u", "-m", "http.server", "80", "--bind", "127.0.0.1", "--directory", folder});
    ASSERT_TRUE(web.WaitFor("Serving HTTP on")) << web.Output();
    const std::string proxy = "function FindProxyForURL(url, host) {\n"
                              "  if (dnsDomainIs(host, \".test\")) return \"PROXY 127.0.0.1:3128; DIRECT\";\n"
                              "  return \"DIRECT\";\n}\n";
    const std::string direct = "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n";
    struct Row
    {
        const char *name;
        const char *resolver;  // after "nameserver 127.0.0.1"
        const char *hostName;
        const std::string *script;
        bool ok;
        ZelInt32 kind;
        const char *host;
        const char *port;
        std::vector<std::string> queried;  // wpad names asked for, in order
    } rows[] = {
        {"search list, found one label up", "search corp.example.test\n", "pc1", &proxy, true, APP_WPAD_KIND_PROXY,
         "127.0.0.1", "3128", {"wpad.corp.example.test", "wpad.example.test"}},
        {"domain line, direct access", "domain example.test\n", "pc1", &direct, true, APP_WPAD_KIND_DIRECT,
         "configured.test", "8080", {"wpad.example.test"}},
        {"host name's domain", "", "pc1.lab.dept.other.test", &proxy, true, APP_WPAD_KIND_PROXY, "127.0.0.1",
         "3128", {"wpad.lab.dept.other.test", "wpad.dept.other.test"}},
        {"no wpad name, never the top-level domain", "search a.unknown.test\n", "pc1", &proxy, false, 0, "", "",
         {"wpad.a.unknown.test", "wpad.unknown.test"}},
        {"no suffix at all", "", "pc1", &proxy, false, 0, "", "", {}},
    };
    size_t fetched = 0;
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        AppWpadCacheClear();
        Write(folder + "/wpad.dat", *r.script);
        ASSERT_TRUE(apptest::AppTestResolverConfiguration(folder, std::string("nameserver 127.0.0.1\n") + r.resolver));
        ASSERT_EQ(sethostname(r.hostName, strlen(r.hostName)), 0);
        size_t queriesBefore = Queries(dns).size();
        AppWpadRequest q = Request("https://sm.example.test/epmp", APP_WPAD_FLAG_AUTO_DETECT);
        AppWpadResult result = Configured();
        ASSERT_EQ(AppWpadGetWebProxy(&q, &result, 1) != 0, r.ok) << dns.Output() << web.Output();
        // The resolver itself may also try a name with its search list
        // appended; what counts is which wpad names discovery asked for, and
        // that it never went up to a top-level domain.
        auto asked = [&] {
            std::vector<std::string> queried;
            std::vector<std::string> all = Queries(dns);
            for (size_t i = queriesBefore; i < all.size(); i++)
                if ((std::find(r.queried.begin(), r.queried.end(), all[i]) != r.queried.end() ||
                     all[i] == "wpad.test" || all[i] == "wpad") &&
                    std::find(queried.begin(), queried.end(), all[i]) == queried.end())
                    queried.push_back(all[i]);
            return queried;
        };
        // The server prints each query before it answers; its output is read
        // by another thread.
        Eventually([&] { return asked() == r.queried; });
        EXPECT_EQ(asked(), r.queried) << dns.Output();
        if (r.ok)
        {
            fetched++;
            EXPECT_EQ(result.kind, r.kind);
            EXPECT_STREQ(result.host, r.host);
            EXPECT_STREQ(result.port, r.port);
            EXPECT_TRUE(Eventually([&] { return Count(web.Output(), "\"GET /wpad.dat HTTP/1.1\" 200") == fetched; }))
                << web.Output();
        }
    }
    // Without a script, the configured proxy serves when flag 4 allows it.
    AppWpadCacheClear();
    AppWpadRequest q = Request("https://sm.example.test/epmp", APP_WPAD_FLAG_AUTO_DETECT | APP_WPAD_FLAG_CONFIGURED);
    AppWpadResult result = Configured();
    ASSERT_TRUE(AppWpadGetWebProxy(&q, &result, 1));
    EXPECT_EQ(result.kind, APP_WPAD_KIND_PROXY);
    EXPECT_STREQ(result.host, "configured.test");
    EXPECT_EQ(log_.Find(ZEL_LOG_LEVEL_INFO, "Auto discovery did not provided WebProxy. So using configured Web-proxy "
                                            "configured.test:8080 for dest https://sm.example.test/epmp")
                  .size(),
              1u);
}

}  // namespace
