/*
 * Checks which page URLs reach the native API, which function names are open to other pages, and
 * the text of the injected script. The rules are called directly with strings, so no browser is
 * started. The URL decides first: an accepted page may call by any of the names tried here, while
 * other pages are limited to a short list.
 */
#include <gtest/gtest.h>

#include <string>

#include "BridgeScript.h"
#include "BridgeSettings.h"
#include "PageAccess.h"

namespace quorvel::renderer {
namespace {

// Each row gives the expected answer for a release and for a test channel. The two agree in all
// rows, so the channel must not change the outcome for these URLs. The host prefixes end in a
// slash or path because a bare host name would also match a longer one, such as the same name
// followed by ".evil.invalid".
TEST(PageAccess, TrustsOnlyPrefixesAtTheStartByteExact) {
  const std::string cloud = std::string("https://") + kCloudSpaceHost + "/";
  const std::string live = std::string("https://") + kLiveStreamingHost + kLiveStreamingPath;
  const std::string preHttps = std::string("https://") + kLiveStreamingPreReleaseHost + kLiveStreamingPath;
  const std::string preHttp = std::string("http://") + kLiveStreamingPreReleaseHost + kLiveStreamingPath;
  struct Case {
    std::string url;
    bool release;
    bool test;
  } cases[] = {
      {"app://main/index.html", true, true},
      {"app://", true, true},
      {"APP://x", false, false},
      {"https://example.invalid/?next=app://main", false, false},
      {"https://example.invalid/", false, false},
      {cloud + "docs", true, true},
      {std::string("https://") + kCloudSpaceHost, false, false},  // no slash: other host possible
      {std::string("https://") + kCloudSpaceHost + ".evil.invalid/", false, false},
      {std::string("http://") + kCloudSpaceHost + "/", false, false},
      {live + "room/1", true, true},
      {std::string("https://") + kLiveStreamingHost + "/other/", false, false},
      {preHttps + "room", true, true},
      // Plain HTTP never reaches the native API, not even on a pre-release channel.
      {preHttp + "room", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTrustedPageUrl(c.url, false), c.release) << c.url;
    EXPECT_EQ(IsTrustedPageUrl(c.url, true), c.test) << c.url;
  }
  // rfind with position 0 can only match at the start, so a result of 0 means the prefix begins
  // with https.
  EXPECT_EQ(TestUrlPrefix().rfind("https://", 0), 0u);
}

// The whole value has to match, including case and length: "beta " and "betarc" both fail. A null
// pointer, as getenv gives for a missing variable, counts as not a test channel.
TEST(PageAccess, TestChannelIsExactlyBetaOrRc) {
  EXPECT_TRUE(IsTestChannelValue("beta"));
  EXPECT_TRUE(IsTestChannelValue("rc"));
  for (const char* v : {"release", "Beta", "RC", "beta ", "", "betarc"})
    EXPECT_FALSE(IsTestChannelValue(v)) << v;
  EXPECT_FALSE(IsTestChannelValue(nullptr));
}

// Names are compared in full with their leading "quorvel.", so "platform.invokeAPI" is not on the
// list although the full name is.
TEST(PageAccess, FourFunctionsAreAlwaysAllowed) {
  for (const char* name : {"quorvel.platform.invokeAPI", "quorvel.app.getVersion", "quorvel.app.getBrowserId",
                           "quorvel.event.register"}) {
    EXPECT_TRUE(IsAlwaysAllowed(name)) << name;
    EXPECT_TRUE(IsCallAllowed("https://example.invalid/", name)) << name;
  }
  for (const char* name : {"quorvel.app.getenv", "quorvel.event.eventemit", "quorvel.app",
                           "platform.invokeAPI", "quorvel.util.crashRender"}) {
    EXPECT_FALSE(IsAlwaysAllowed(name)) << name;
    EXPECT_FALSE(IsCallAllowed("https://example.invalid/", name)) << name;
    EXPECT_TRUE(IsCallAllowed("app://main/", name)) << name;
  }
}

// The script is built from a template, so the origin must appear in quotes and its placeholder
// must be gone.
TEST(BridgeScriptText, UsesTheContainerOriginAndTheProtocolNames) {
  const std::string& script = BridgeScript();
  EXPECT_NE(script.find(std::string("\"") + kContainerOrigin + "\""), std::string::npos);
  EXPECT_EQ(script.find("__HOST_ORIGIN__"), std::string::npos);
  for (const char* text : {"SYS_openHubContainerInit", "openhub.event.emit", "app.util.openSlidePanel",
                           "11111111", "\"injected\"", "initMsgId", "U+0008"})
    EXPECT_NE(script.find(text), std::string::npos) << text;
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
  // the comparison. Stopping at the first failure avoids one report for each bad byte.
  for (char c : script) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80);
}

}  // namespace
}  // namespace quorvel::renderer
