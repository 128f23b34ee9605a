#include "AppLogicWebProxy.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "AppLogic.h"
#include "ZelLog.h"

namespace {

// The host part of a web address or entry: no scheme, nothing from the
// first "/", at most APP_WEB_PROXY_HOST_MAX characters.
std::string HostPart(const char *text)
{
    size_t start = 0;
    if (strncasecmp(text, "http://", 7) == 0)
        start = 7;
    else if (strncasecmp(text, "https://", 8) == 0)
        start = 8;
    std::string host;
    for (size_t i = start; text[i] != '\0' && text[i] != '/' && host.size() < APP_WEB_PROXY_HOST_MAX; ++i)
        host += static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
    return host;
}

// "*" matches any run (the empty one too); everything else itself. Linear
// in practice: the last star is the only one retried from.
bool WildcardMatch(const std::string &pattern, const std::string &text)
{
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

ZelBool LogicIsSameWebHost(const char *address, const char *entry)
{
    if (address == nullptr || entry == nullptr || address[0] == '\0' || entry[0] == '\0') return ZEL_FALSE;
    const std::string host = HostPart(address);
    if (host.empty()) return ZEL_FALSE;
    if (strcasecmp(entry, "<local>") == 0) return host.find('.') == std::string::npos ? ZEL_TRUE : ZEL_FALSE;
    const std::string pattern = HostPart(entry);
    if (pattern.find('*') != std::string::npos) return WildcardMatch(pattern, host) ? ZEL_TRUE : ZEL_FALSE;
    return pattern == host ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool LogicIsDestinationInExceptionList(const char *destination, const char *list)
{
    if (destination == nullptr || destination[0] == '\0' || list == nullptr || list[0] == '\0') return ZEL_FALSE;
    // A bounded copy: the list is cut at its limit and at the first line end.
    const std::string copy(list, strnlen(list, APP_WEB_PROXY_EXCEPTIONS_MAX));
    const std::string text = copy.substr(0, copy.find_first_of("\r\n"));
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        if (!entry.empty() && LogicIsSameWebHost(destination, entry.c_str())) {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, AppLogicGetLogCategory(),
                           "No webproxy is used for destination %s as it is present in configured exception list (%s)",
                           destination, entry.c_str());
            return ZEL_TRUE;
        }
        start = end + 1;
    }
    return ZEL_FALSE;
}
