#include "PageAccess.h"

#include <cstdlib>
#include <cstring>

#include "BridgeSettings.h"

namespace quorvel::renderer {
namespace {

// Longest value of `env` that is read at all; a longer one counts as missing.
constexpr size_t kMaxEnvChars = 259;

const std::string kTrustedPrefixes[] = {
    kPackagedPagesPrefix,
    std::string("https://") + kCloudSpaceHost + "/",
    std::string("https://") + kLiveStreamingHost + kLiveStreamingPath,
    std::string("https://") + kLiveStreamingPreReleaseHost + kLiveStreamingPath,
};

constexpr std::string_view kAlwaysAllowedNames[] = {
    "quorvel.platform.invokeAPI",
    "quorvel.app.getVersion",
    "quorvel.app.getBrowserId",
    "quorvel.event.register",
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

enum class Tristate { unknown, yes, no };
Tristate g_testChannel = Tristate::unknown;

}  // namespace

const std::string* TrustedUrlPrefixes(size_t* count) {
  *count = std::size(kTrustedPrefixes);
  return kTrustedPrefixes;
}

const std::string& TestUrlPrefix() {
  // The pre-release pages are trusted only over HTTPS: a plain-HTTP page can
  // be served or altered by anyone on the network path, and must never reach
  // the native API, whatever the channel.
  static const std::string* prefix =
      new std::string(std::string("https://") + kLiveStreamingPreReleaseHost + kLiveStreamingPath);
  return *prefix;
}

bool IsTestChannelValue(const char* env) {
  if (!env || std::strlen(env) > kMaxEnvChars) return false;
  return std::strcmp(env, "beta") == 0 || std::strcmp(env, "rc") == 0;
}

bool IsTestChannel() {
  if (g_testChannel == Tristate::unknown)
    g_testChannel = IsTestChannelValue(std::getenv("env")) ? Tristate::yes : Tristate::no;
  return g_testChannel == Tristate::yes;
}

bool IsTrustedPageUrl(std::string_view url, bool testChannel) {
  for (const std::string& prefix : kTrustedPrefixes)
    if (StartsWith(url, prefix)) return true;
  return testChannel && StartsWith(url, TestUrlPrefix());
}

bool IsTrustedPageUrl(std::string_view url) {
  for (const std::string& prefix : kTrustedPrefixes)
    if (StartsWith(url, prefix)) return true;
  return IsTestChannel() && StartsWith(url, TestUrlPrefix());
}

bool IsAlwaysAllowed(std::string_view fullName) {
  for (std::string_view name : kAlwaysAllowedNames)
    if (name == fullName) return true;
  return false;
}

bool IsCallAllowed(std::string_view pageUrl, std::string_view fullName) {
  return IsTrustedPageUrl(pageUrl) || IsAlwaysAllowed(fullName);
}

}  // namespace quorvel::renderer
