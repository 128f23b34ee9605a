// AppWpad: which web proxy, if any, a connection to a destination goes
// through. It combines the proxy the user configured, automatic discovery
// of a proxy auto-configuration (PAC) script (by DNS, or at a given script
// URL) and a process-wide cache of discovered answers that lives 24 hours;
// it also keeps the web-proxy user name and password the user entered.
//
// Discovery runs behind a narrow back end (AppWpadBackend): for a URL it
// answers with an access type and a proxy list, or fails with an error
// code; and it gives the default configuration. The real back end
// (AppWpadDiscovery.cpp) fetches the script with libcurl and evaluates it in
// a separate, limited evaluator process; tests install a scripted one.
//
// Threads: any thread. The cache and the credentials are guarded by the
// module mutex; a discovery runs outside it, so two threads may discover the
// same destination at once and the later store wins.
#ifndef APP_WPAD_H
#define APP_WPAD_H

#include "ZelTypes.h"

#define APP_WPAD_FLAG_AUTO_DETECT 1u  // discover the script by DNS
#define APP_WPAD_FLAG_SCRIPT_URL 2u   // the script at scriptUrl
#define APP_WPAD_FLAG_CONFIGURED 4u   // the configured proxy may be used

#define APP_WPAD_KIND_PROXY 1
#define APP_WPAD_KIND_DIRECT 2

#define APP_WPAD_URL_SIZE 257
#define APP_WPAD_PORT_SIZE 6
#define APP_WPAD_USER_SIZE 128
#define APP_WPAD_PASSWORD_SIZE 257
#define APP_WPAD_CACHE_ENTRIES 10
#define APP_WPAD_CACHE_LIFETIME_MS 86400000
#define APP_WPAD_CREDENTIAL_SIZE 64

typedef struct AppWpadRequest
{
    ZelUint32 flags;
    char scriptUrl[APP_WPAD_URL_SIZE];
    char destination[APP_WPAD_URL_SIZE];
} AppWpadRequest;

// The caller fills host and port with the configured proxy before asking;
// they come back unchanged when the configured proxy is the answer.
typedef struct AppWpadResult
{
    ZelInt32 kind;  // APP_WPAD_KIND_*, left as the caller set it otherwise
    char host[APP_WPAD_URL_SIZE];
    char port[APP_WPAD_PORT_SIZE];
    char user[APP_WPAD_USER_SIZE];
    char password[APP_WPAD_PASSWORD_SIZE];
} AppWpadResult;

// What a back end answers for one URL.
#define APP_WPAD_ACCESS_DEFAULT 0u      // read the default configuration
#define APP_WPAD_ACCESS_NO_PROXY 1u     // direct access
#define APP_WPAD_ACCESS_NAMED_PROXY 3u  // proxyList names the proxies

typedef struct AppWpadProxyInfo
{
    ZelUint32 accessType;
    char proxyList[APP_WPAD_URL_SIZE];  // "host:port" entries split by ";" or " "
} AppWpadProxyInfo;

typedef struct AppWpadBackend
{
    // The proxy for url, discovered by DNS (autoDetect) and/or from the
    // script at scriptUrl (null for none); false with *error set.
    ZelBool (*getProxyForUrl)(void *context, const char *url, ZelBool autoDetect, const char *scriptUrl,
                              AppWpadProxyInfo *info, ZelInt32 *error);
    // The system's default configuration; false with *error set.
    ZelBool (*getDefaultProxyConfiguration)(void *context, AppWpadProxyInfo *info, ZelInt32 *error);
    void *context;
} AppWpadBackend;

// Module start (zeroes the cache and the credentials, registers the
// "AppWebProxy" category) and stop. Every other function does nothing, or
// returns false, before the start.
void AppWpadInitialize(void);
void AppWpadUninitialize(void);
ZelInt32 AppWpadGetLogCategory(void);

// Replaces the discovery back end (copied); null restores the real one.
void AppWpadSetBackend(const AppWpadBackend *backend);

// Copies both strings (null gives "", at most 256 characters each) and the flags.
void AppWpadRequestSet(AppWpadRequest *request, const char *destination, const char *scriptUrl, ZelUint32 flags);

// mode 1: cache, then discovery; 2: cache only; 3: discovery without the cache.
ZelBool AppWpadGetWebProxy(const AppWpadRequest *request, AppWpadResult *result, ZelInt32 mode);
// One discovery, no cache: false unless the destination is non-empty, a
// result is given and the back end answers.
ZelBool AppWpadAutoDiscoverWebProxyForUrl(const AppWpadRequest *request, AppWpadResult *result);

ZelBool AppWpadFindWebProxyInCache(const char *destination, AppWpadResult *result);
void AppWpadStoreWebProxyInCache(const char *destination, const AppWpadResult *result);
// Empties the cache and the credentials.
void AppWpadCacheClear(void);

// With a user, stores both (each cut to 63 characters); null clears both.
void AppWpadSetWebProxyUsernamePassword(const char *user, const char *password);
// True with the stored user name and password copied into the result.
ZelBool AppWpadGetWebProxyUsernamePassword(AppWpadResult *result);

// Parsers of outside text (what a PAC script returns).
// A PAC answer ("PROXY h:p; DIRECT"): the PROXY entries before the first
// DIRECT become a named-proxy list; a leading DIRECT is direct access.
// False when nothing usable is in it or the list would not fit.
ZelBool AppWpadParsePacAnswer(const char *answer, ZelUint32 length, AppWpadProxyInfo *info);
// The first entry of a proxy list (entries split by ";" or " "): host and
// port, "80" when the port is missing. False unless the host is a host name
// or address and the port 1 to 65535.
ZelBool AppWpadParseProxyList(const char *list, char *host, ZelUint32 hostSize, char *port, ZelUint32 portSize);

// Settings of the real back end: the evaluator program's absolute path
// (default: "sarvo_pac_evaluator" beside the engine's module), and the time
// an evaluation may take before its process is killed (default 5000 ms).
void AppWpadSetEvaluatorPath(const char *path);
void AppWpadSetEvaluatorTimeLimitMs(ZelUint32 milliseconds);
// The real back end's parts, for tests: fetch a script (at most 1 MiB) and
// evaluate one in the limited process. The answer is the PAC text.
ZelBool AppWpadFetchScript(const char *url, char **script, ZelUint32 *length);
ZelBool AppWpadEvaluateScript(const char *script, ZelUint32 length, const char *url, const char *host, char *answer,
                              ZelUint32 answerSize);

#endif  // APP_WPAD_H
