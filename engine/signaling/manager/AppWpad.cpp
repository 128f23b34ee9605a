// Web-proxy discovery: the configured proxy, discovery through the back
// end, the 24-hour cache and the credentials.
#include "AppWpad.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>

#include "ZelLog.h"
#include "ZelMutex.h"
#include "ZelTime.h"

#define WP_LOG(level, ...) ZEL_LOG_PRINTF((level), AppWpadGetLogCategory(), __VA_ARGS__)

// The real back end (AppWpadDiscovery.cpp).
const AppWpadBackend *AppWpadRealBackend();

namespace {

struct CacheEntry
{
    ZelUint8 used;
    ZelTime timeStored;
    char destination[APP_WPAD_URL_SIZE];
    ZelInt32 kind;
    char host[APP_WPAD_URL_SIZE];
    char port[APP_WPAD_PORT_SIZE];
};

struct Module
{
    std::atomic<bool> initialized{false};
    ZelMutex mutex;
    CacheEntry cache[APP_WPAD_CACHE_ENTRIES];
    char user[APP_WPAD_CREDENTIAL_SIZE];
    char password[APP_WPAD_CREDENTIAL_SIZE];
    bool customBackend = false;
    AppWpadBackend backend;
};

Module s_module;
ZelInt32 s_category = ZEL_LOG_CATEGORY_INVALID;

// Copies at most size - 1 characters and always terminates.
void CopyText(char *to, ZelUint32 size, const char *from)
{
    if (size == 0)
        return;
    size_t n = from != NULL ? strnlen(from, size - 1) : 0;
    memcpy(to, from != NULL ? from : "", n);
    to[n] = '\0';
}

bool StartsWithNoCase(const char *text, const char *prefix)
{
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

const AppWpadBackend *Backend()
{
    return s_module.customBackend ? &s_module.backend : AppWpadRealBackend();
}

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

}  // namespace

ZelInt32 AppWpadGetLogCategory(void)
{
    return s_category;
}

void AppWpadInitialize(void)
{
    if (s_module.initialized.load())
        return;
    s_category = ZelLogRegisterCategory("AppWebProxy", "SarvoClient WebProxy");
    memset(s_module.cache, 0, sizeof s_module.cache);
    memset(s_module.user, 0, sizeof s_module.user);
    memset(s_module.password, 0, sizeof s_module.password);
    ZelMutexConstruct(&s_module.mutex);
    s_module.initialized = true;
}

void AppWpadUninitialize(void)
{
    if (!s_module.initialized.exchange(false))
        return;
    ZelMutexDestruct(&s_module.mutex);
}

void AppWpadSetBackend(const AppWpadBackend *backend)
{
    if (backend != NULL)
        s_module.backend = *backend;
    s_module.customBackend = backend != NULL;
}

void AppWpadRequestSet(AppWpadRequest *request, const char *destination, const char *scriptUrl, ZelUint32 flags)
{
    if (request == NULL)
        return;
    CopyText(request->destination, sizeof request->destination, destination);
    CopyText(request->scriptUrl, sizeof request->scriptUrl, scriptUrl);
    request->flags = flags;
}

ZelBool AppWpadParsePacAnswer(const char *answer, ZelUint32 length, AppWpadProxyInfo *info)
{
    if (answer == NULL || info == NULL)
        return ZEL_FALSE;
    std::string list;
    bool first = true;
    ZelUint32 at = 0;
    while (at < length)
    {
        ZelUint32 end = at;
        while (end < length && answer[end] != ';')
            end++;
        // One entry: a keyword, blanks, an optional "host:port".
        ZelUint32 a = at;
        while (a < end && (answer[a] == ' ' || answer[a] == '\t'))
            a++;
        ZelUint32 k = a;
        while (k < end && answer[k] != ' ' && answer[k] != '\t')
            k++;
        ZelUint32 v = k;
        while (v < end && (answer[v] == ' ' || answer[v] == '\t'))
            v++;
        ZelUint32 w = v;
        while (w < end && answer[w] != ' ' && answer[w] != '\t')
            w++;
        std::string keyword(answer + a, k - a);
        if (strcasecmp(keyword.c_str(), "DIRECT") == 0)
        {
            if (first)
            {
                info->accessType = APP_WPAD_ACCESS_NO_PROXY;
                info->proxyList[0] = '\0';
                return ZEL_TRUE;
            }
            break;
        }
        if (strcasecmp(keyword.c_str(), "PROXY") == 0 && w > v)
        {
            if (!list.empty())
                list += ';';
            list.append(answer + v, w - v);
        }
        if (!keyword.empty())
            first = false;
        at = end + 1;
    }
    if (list.empty() || list.size() >= sizeof info->proxyList || list.find('\0') != std::string::npos)
        return ZEL_FALSE;
    info->accessType = APP_WPAD_ACCESS_NAMED_PROXY;
    memcpy(info->proxyList, list.c_str(), list.size() + 1);
    return ZEL_TRUE;
}

ZelBool AppWpadParseProxyList(const char *list, char *host, ZelUint32 hostSize, char *port, ZelUint32 portSize)
{
    if (list == NULL || host == NULL || port == NULL || hostSize == 0 || portSize < 6)
        return ZEL_FALSE;
    const char *entry = list;
    while (*entry == ';' || *entry == ' ')
        entry++;
    size_t length = strcspn(entry, "; ");
    const char *colon = (const char *)memchr(entry, ':', length);
    size_t hostLength = colon != NULL ? (size_t)(colon - entry) : length;
    if (hostLength == 0 || hostLength >= hostSize)
        return ZEL_FALSE;
    for (size_t i = 0; i < hostLength; i++)
        if (!IsHostChar(entry[i]))
            return ZEL_FALSE;
    unsigned long value = 80;
    if (colon != NULL)
    {
        size_t digits = length - hostLength - 1;
        if (digits == 0 || digits > 5)
            return ZEL_FALSE;
        value = 0;
        for (size_t i = 0; i < digits; i++)
        {
            char c = colon[1 + i];
            if (c < '0' || c > '9')
                return ZEL_FALSE;
            value = value * 10 + (unsigned long)(c - '0');
        }
        if (value < 1 || value > 65535)
            return ZEL_FALSE;
    }
    memcpy(host, entry, hostLength);
    host[hostLength] = '\0';
    snprintf(port, portSize, "%lu", value);
    return ZEL_TRUE;
}

namespace {

// A named proxy from a back end's list into the result; false when the
// list holds no usable host and port.
bool TakeNamedProxy(const AppWpadProxyInfo *info, const char *destination, AppWpadResult *result)
{
    char host[APP_WPAD_URL_SIZE];
    char port[APP_WPAD_PORT_SIZE];
    if (!AppWpadParseProxyList(info->proxyList, host, sizeof host, port, sizeof port))
    {
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxy list for URL: %s is not a host with a port", destination);
        return false;
    }
    const char *entry = info->proxyList + strspn(info->proxyList, "; ");
    size_t length = strcspn(entry, "; ");
    if (memchr(entry, ':', length) == NULL)
        WP_LOG(ZEL_LOG_LEVEL_INFO, "WebProxy port is 0 for URL: %s. So set to 80", destination);
    result->kind = APP_WPAD_KIND_PROXY;
    CopyText(result->host, sizeof result->host, host);
    CopyText(result->port, sizeof result->port, port);
    WP_LOG(ZEL_LOG_LEVEL_INFO, "WinHttpGetProxyForUrl success for: %s and got WebProxy %s:%s", destination,
           result->host, result->port);
    return true;
}

}  // namespace

ZelBool AppWpadAutoDiscoverWebProxyForUrl(const AppWpadRequest *request, AppWpadResult *result)
{
    if (!s_module.initialized.load() || request == NULL || result == NULL || request->destination[0] == '\0')
        return ZEL_FALSE;
    const char *destination = request->destination;
    WP_LOG(ZEL_LOG_LEVEL_INFO, "Starting AppWpadAutoDiscoverWebProxyForUrl for: %s", destination);
    // Only a leading scheme, in any letter case, is taken off for the host;
    // "myhttpsproxy.test" stays whole.
    std::string host, url;
    if (StartsWithNoCase(destination, "https://"))
    {
        host = destination + 8;
        url = destination;
    }
    else if (StartsWithNoCase(destination, "http://"))
    {
        host = destination + 7;
        url = destination;
    }
    else
    {
        host = destination;
        url = std::string("https://") + destination;
    }
    host = host.substr(0, host.find('/'));
    WP_LOG(ZEL_LOG_LEVEL_DEBUG, "Final destination URL used to do winhttpconnet for WebProxy discovery is: %s",
           url.c_str());
    ZelBool autoDetect = (request->flags & APP_WPAD_FLAG_AUTO_DETECT) != 0;
    const char *scriptUrl = NULL;
    if (autoDetect)
        WP_LOG(ZEL_LOG_LEVEL_INFO, "DHCP and DNS Automatic WebProxy discovery is set for: %s", destination);
    if ((request->flags & APP_WPAD_FLAG_SCRIPT_URL) != 0 && request->scriptUrl[0] != '\0')
    {
        scriptUrl = request->scriptUrl;
        WP_LOG(ZEL_LOG_LEVEL_INFO, "Pac script based automatic WebProxy discovery is set for: %s", destination);
    }
    if (!autoDetect && scriptUrl == NULL)
    {
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "Incomplete automatic discovery configuration");
        return ZEL_FALSE;
    }
    const AppWpadBackend *backend = Backend();
    AppWpadProxyInfo info = {};
    ZelInt32 error = 0;
    WP_LOG(ZEL_LOG_LEVEL_INFO, "WinHttpGetProxyForUrl - call started");
    if (!backend->getProxyForUrl(backend->context, url.c_str(), autoDetect, scriptUrl, &info, &error))
    {
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "WinHttpGetProxyForUrl failed to get Proxy Info with error %d!", (int)error);
        return ZEL_FALSE;
    }
    WP_LOG(ZEL_LOG_LEVEL_INFO, "WinHttpGetProxyForUrl success for: %s", destination);
    if (info.accessType == APP_WPAD_ACCESS_DEFAULT)
    {
        info = AppWpadProxyInfo{};
        if (!backend->getDefaultProxyConfiguration(backend->context, &info, &error))
        {
            WP_LOG(ZEL_LOG_LEVEL_ERROR, "WinHttpGetDefaultProxyConfiguration failed with error %d!", (int)error);
            return ZEL_FALSE;
        }
    }
    if (info.accessType == APP_WPAD_ACCESS_NAMED_PROXY)
        return TakeNamedProxy(&info, destination, result) ? ZEL_TRUE : ZEL_FALSE;
    result->kind = APP_WPAD_KIND_DIRECT;
    WP_LOG(ZEL_LOG_LEVEL_INFO, "WinHttpGetProxyForUrl success for: %s and result is to direct access with no webproxy",
           destination);
    return ZEL_TRUE;
}

ZelBool AppWpadFindWebProxyInCache(const char *destination, AppWpadResult *result)
{
    if (!s_module.initialized.load() || destination == NULL || result == NULL)
        return ZEL_FALSE;
    ZelBool found = ZEL_FALSE;
    ZelTime now = ZelTimeGetCurrentWallClockTime();
    ZelMutexLock(&s_module.mutex);
    for (CacheEntry &e : s_module.cache)
    {
        if (!e.used)
            continue;
        bool fresh = ZelTimeDifferenceMs(now, e.timeStored) <= APP_WPAD_CACHE_LIFETIME_MS;
        bool same = strcmp(e.destination, destination) == 0;
        if (same && fresh && !found)
        {
            result->kind = e.kind;
            if (e.kind == APP_WPAD_KIND_PROXY)
            {
                CopyText(result->host, sizeof result->host, e.host);
                CopyText(result->port, sizeof result->port, e.port);
            }
            found = ZEL_TRUE;
        }
        else if (!fresh)
        {
            if (!same)
                WP_LOG(ZEL_LOG_LEVEL_DEBUG,
                       "Web-proxy %s:%s for dest %s is invalidated from cache as it is too old. Access method = %d",
                       e.host, e.port, e.destination, (int)e.kind);
            e.used = 0;
        }
    }
    ZelMutexUnlock(&s_module.mutex);
    return found;
}

void AppWpadStoreWebProxyInCache(const char *destination, const AppWpadResult *result)
{
    if (!s_module.initialized.load() || destination == NULL || result == NULL)
        return;
    ZelMutexLock(&s_module.mutex);
    CacheEntry *slot = NULL;
    for (CacheEntry &e : s_module.cache)
        if (!e.used || strcmp(e.destination, destination) == 0)
        {
            slot = &e;
            break;
        }
    if (slot == NULL)
    {
        slot = &s_module.cache[0];
        for (CacheEntry &e : s_module.cache)
            if (e.timeStored < slot->timeStored)
                slot = &e;
    }
    slot->used = 1;
    slot->timeStored = ZelTimeGetCurrentWallClockTime();
    slot->kind = result->kind;
    CopyText(slot->destination, sizeof slot->destination, destination);
    CopyText(slot->host, sizeof slot->host, result->host);
    CopyText(slot->port, sizeof slot->port, result->port);
    ZelMutexUnlock(&s_module.mutex);
}

void AppWpadCacheClear(void)
{
    if (!s_module.initialized.load())
        return;
    ZelMutexLock(&s_module.mutex);
    memset(s_module.cache, 0, sizeof s_module.cache);
    memset(s_module.user, 0, sizeof s_module.user);
    memset(s_module.password, 0, sizeof s_module.password);
    ZelMutexUnlock(&s_module.mutex);
    WP_LOG(ZEL_LOG_LEVEL_INFO, "Webproxy cache is cleared");
}

void AppWpadSetWebProxyUsernamePassword(const char *user, const char *password)
{
    if (!s_module.initialized.load())
        return;
    ZelMutexLock(&s_module.mutex);
    CopyText(s_module.user, sizeof s_module.user, user);
    CopyText(s_module.password, sizeof s_module.password, user != NULL ? password : NULL);
    ZelMutexUnlock(&s_module.mutex);
    // The password never reaches a log.
    if (user != NULL)
        WP_LOG(ZEL_LOG_LEVEL_DEBUG, "WebProxy: Setting username to %s, password to %s", user, "***");
}

ZelBool AppWpadGetWebProxyUsernamePassword(AppWpadResult *result)
{
    if (!s_module.initialized.load() || result == NULL)
        return ZEL_FALSE;
    ZelBool found = ZEL_FALSE;
    ZelMutexLock(&s_module.mutex);
    if (s_module.user[0] != '\0')
    {
        CopyText(result->user, sizeof result->user, s_module.user);
        CopyText(result->password, sizeof result->password, s_module.password);
        found = ZEL_TRUE;
    }
    ZelMutexUnlock(&s_module.mutex);
    return found;
}

ZelBool AppWpadGetWebProxy(const AppWpadRequest *request, AppWpadResult *result, ZelInt32 mode)
{
    if (!s_module.initialized.load() || request == NULL || result == NULL)
        return ZEL_FALSE;
    ZelUint32 flags = request->flags;
    const char *destination = request->destination;
    bool discover = (flags & (APP_WPAD_FLAG_AUTO_DETECT | APP_WPAD_FLAG_SCRIPT_URL)) != 0;
    bool configured = (flags & APP_WPAD_FLAG_CONFIGURED) != 0;
    if (discover)
    {
        if (mode != 3 && AppWpadFindWebProxyInCache(destination, result))
        {
            WP_LOG(ZEL_LOG_LEVEL_DEBUG, "Web-proxy %s:%s for dest %s is retrieved from cache. Access method = %d",
                   result->host, result->port, destination, (int)result->kind);
            return ZEL_TRUE;
        }
    }
    else if (configured)
    {
        result->kind = APP_WPAD_KIND_PROXY;
        WP_LOG(ZEL_LOG_LEVEL_INFO, "Configured to use Web-proxy %s:%s for dest %s", result->host, result->port,
               destination);
        return ZEL_TRUE;
    }
    if (mode != 2 && discover)
    {
        if (AppWpadAutoDiscoverWebProxyForUrl(request, result))
        {
            AppWpadStoreWebProxyInCache(destination, result);
            if (result->kind == APP_WPAD_KIND_PROXY)
                WP_LOG(ZEL_LOG_LEVEL_INFO, "Web-proxy %s:%s for dest %s is cached", result->host, result->port,
                       destination);
            else
                WP_LOG(ZEL_LOG_LEVEL_INFO, "Web-proxy cached for dest %s is direct access", destination);
            return ZEL_TRUE;
        }
        if (configured)
        {
            result->kind = APP_WPAD_KIND_PROXY;
            WP_LOG(ZEL_LOG_LEVEL_INFO,
                   "Auto discovery did not provided WebProxy. So using configured Web-proxy %s:%s for dest %s",
                   result->host, result->port, destination);
            return ZEL_TRUE;
        }
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "Auto discovery did not provided WebProxy for dest %s", destination);
        return ZEL_FALSE;
    }
    if (configured)
    {
        result->kind = APP_WPAD_KIND_PROXY;
        WP_LOG(ZEL_LOG_LEVEL_INFO, "Configured to use Web-proxy %s:%s for dest %s", result->host, result->port,
               destination);
        return ZEL_TRUE;
    }
    WP_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxy discovery for dest %s hit an unexpected state", destination);
    return ZEL_FALSE;
}
