// The page access rule: which pages may call which `quorvel` functions.
//
// Pages under a trusted prefix may call every function; every other page only
// the four that the bridge script itself needs. The bridge handler asks at
// every call, with the URL the page's main frame has at that moment.
// Process-wide, renderer thread only; the cached channel answer is not locked.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::renderer {

// True when the URL starts with a trusted prefix (byte-exact, case-sensitive),
// or with the pre-release live-streaming prefix on a pre-release channel.
bool IsTrustedPageUrl(std::string_view url);
bool IsTrustedPageUrl(std::string_view url, bool testChannel);

// True when the installation runs a pre-release channel: the environment
// variable `env` is exactly "beta" or "rc". Read once per process.
bool IsTestChannel();
// The same rule for a given value (null: the variable is missing).
bool IsTestChannelValue(const char* env);

// True for the functions every page may call, by full dotted name.
bool IsAlwaysAllowed(std::string_view fullName);

// The access decision for one call.
bool IsCallAllowed(std::string_view pageUrl, std::string_view fullName);

// The trusted prefixes in their fixed order, and the pre-release prefix.
const std::string* TrustedUrlPrefixes(size_t* count);
const std::string& TestUrlPrefix();

}  // namespace quorvel::renderer
