// The real discovery back end: the PAC script is fetched with libcurl (the
// given script URL, or for auto-detection http://wpad.<suffix>/wpad.dat for
// the host's DNS domain suffixes; Linux has no DHCP option for it) and
// evaluated by the evaluator program in a process of its own, under CPU-time
// and memory limits and killed after the time limit, because the script is
// code from the network. The default configuration is https_proxy or
// http_proxy from the environment.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "AppWpad.h"
#include "ZelCurlGlobal.h"
#include "ZelLog.h"

extern char **environ;

#define WP_LOG(level, ...) ZEL_LOG_PRINTF((level), AppWpadGetLogCategory(), __VA_ARGS__)

// Error codes of the back end (the values WinHTTP's callers saw for the
// same failures do not exist here).
#define APP_WPAD_ERROR_DOWNLOAD 12167
#define APP_WPAD_ERROR_NOT_FOUND 12180
#define APP_WPAD_ERROR_SCRIPT 12166

namespace {

const ZelUint32 kMaxScript = 1024 * 1024;
std::mutex s_settingsMutex;
std::string s_evaluatorPath;
std::atomic<ZelUint32> s_timeLimitMs{5000};

std::string EvaluatorPath()
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    if (!s_evaluatorPath.empty())
        return s_evaluatorPath;
    // Beside the module that holds this code (the engine's shared library
    // or a test program).
    Dl_info info;
    if (dladdr((void *)&EvaluatorPath, &info) != 0 && info.dli_fname != NULL && info.dli_fname[0] == '/')
    {
        std::string path = info.dli_fname;
        return path.substr(0, path.rfind('/') + 1) + "sarvo_pac_evaluator";
    }
    return "";
}

size_t Collect(char *data, size_t size, size_t count, void *user)
{
    std::string *body = static_cast<std::string *>(user);
    size_t n = size * count;
    if (body->size() + n > kMaxScript)
        return 0;  // aborts the transfer
    body->append(data, n);
    return n;
}

// The host's DNS domain suffixes from the resolver's configuration, each
// followed by its parents down to two labels.
std::vector<std::string> DomainSuffixes()
{
    std::vector<std::string> names;
    std::ifstream in("/etc/resolv.conf");
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key != "search" && key != "domain")
            continue;
        for (std::string name; words >> name;)
            names.push_back(name);
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && strchr(host, '.') != NULL)
        names.push_back(strchr(host, '.') + 1);
    std::vector<std::string> suffixes;
    for (std::string name : names)
    {
        while (!name.empty() && name.back() == '.')
            name.pop_back();
        while (std::count(name.begin(), name.end(), '.') >= 1)
        {
            if (std::find(suffixes.begin(), suffixes.end(), name) == suffixes.end())
                suffixes.push_back(name);
            name = name.substr(name.find('.') + 1);
        }
    }
    return suffixes;
}

bool ProxyFromScript(const std::string &script, const char *url, AppWpadProxyInfo *info, ZelInt32 *error)
{
    std::string host = url;
    size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host = host.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/:"));
    char answer[1024];
    if (!AppWpadEvaluateScript(script.data(), (ZelUint32)script.size(), url, host.c_str(), answer, sizeof answer))
    {
        *error = APP_WPAD_ERROR_SCRIPT;
        return false;
    }
    if (!AppWpadParsePacAnswer(answer, (ZelUint32)strlen(answer), info))
    {
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "PAC answer for %s is not usable", url);
        *error = APP_WPAD_ERROR_SCRIPT;
        return false;
    }
    return true;
}

ZelBool RealGetProxyForUrl(void *, const char *url, ZelBool autoDetect, const char *scriptUrl,
                           AppWpadProxyInfo *info, ZelInt32 *error)
{
    std::vector<std::string> sources;
    if (scriptUrl != NULL)
        sources.push_back(scriptUrl);
    if (autoDetect)
        for (const std::string &suffix : DomainSuffixes())
            sources.push_back("http://wpad." + suffix + "/wpad.dat");
    *error = APP_WPAD_ERROR_NOT_FOUND;
    for (const std::string &source : sources)
    {
        char *script = NULL;
        ZelUint32 length = 0;
        if (!AppWpadFetchScript(source.c_str(), &script, &length))
        {
            *error = APP_WPAD_ERROR_DOWNLOAD;
            continue;
        }
        std::string text(script, length);
        free(script);
        return ProxyFromScript(text, url, info, error) ? ZEL_TRUE : ZEL_FALSE;
    }
    return ZEL_FALSE;
}

ZelBool RealGetDefaultProxyConfiguration(void *, AppWpadProxyInfo *info, ZelInt32 *)
{
    const char *names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};
    for (const char *name : names)
    {
        const char *value = getenv(name);
        if (value == NULL || value[0] == '\0')
            continue;
        // [scheme://][user:password@]host[:port][/...]
        std::string text = value;
        size_t scheme = text.find("://");
        if (scheme != std::string::npos)
            text = text.substr(scheme + 3);
        text = text.substr(0, text.find('/'));
        size_t at = text.rfind('@');
        if (at != std::string::npos)
            text = text.substr(at + 1);
        if (text.empty() || text.size() >= sizeof info->proxyList)
            continue;
        info->accessType = APP_WPAD_ACCESS_NAMED_PROXY;
        memcpy(info->proxyList, text.c_str(), text.size() + 1);
        return ZEL_TRUE;
    }
    info->accessType = APP_WPAD_ACCESS_NO_PROXY;
    info->proxyList[0] = '\0';
    return ZEL_TRUE;
}

const AppWpadBackend kRealBackend = {RealGetProxyForUrl, RealGetDefaultProxyConfiguration, NULL};

ZelInt64 NowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (ZelInt64)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Writes all of data to fd and closes it; false on a write error.
bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0)
    {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

}  // namespace

const AppWpadBackend *AppWpadRealBackend()
{
    ZelCurlGlobalInitialize();
    return &kRealBackend;
}

void AppWpadSetEvaluatorPath(const char *path)
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    s_evaluatorPath = path != NULL ? path : "";
}

void AppWpadSetEvaluatorTimeLimitMs(ZelUint32 milliseconds)
{
    s_timeLimitMs = milliseconds;
}

ZelBool AppWpadFetchScript(const char *url, char **script, ZelUint32 *length)
{
    if (url == NULL || script == NULL || length == NULL)
        return ZEL_FALSE;
    AppWpadRealBackend();
    CURL *curl = curl_easy_init();
    if (curl == NULL)
        return ZEL_FALSE;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    // The script is asked for directly: no proxy of the environment, no
    // other protocol than HTTP(S), no redirect elsewhere.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE, (long)kMaxScript);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)s_timeLimitMs.load());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
    {
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "PAC script download from %s failed: %s", url, curl_easy_strerror(code));
        return ZEL_FALSE;
    }
    *script = (char *)malloc(body.size() + 1);
    if (*script == NULL)
        return ZEL_FALSE;
    memcpy(*script, body.data(), body.size());
    (*script)[body.size()] = '\0';
    *length = (ZelUint32)body.size();
    return ZEL_TRUE;
}

ZelBool AppWpadEvaluateScript(const char *script, ZelUint32 length, const char *url, const char *host, char *answer,
                              ZelUint32 answerSize)
{
    if (script == NULL || url == NULL || host == NULL || answer == NULL || answerSize == 0 || length > kMaxScript)
        return ZEL_FALSE;
    std::string program = EvaluatorPath();
    if (program.empty() || program[0] != '/')
    {
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "PAC evaluator has no absolute path");
        return ZEL_FALSE;
    }
    ZelUint32 limitMs = s_timeLimitMs.load();
    std::string cpuSeconds = std::to_string(limitMs / 1000 + 1);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return ZEL_FALSE;
    if (pipe2(out, O_CLOEXEC) != 0)
    {
        close(in[0]);
        close(in[1]);
        return ZEL_FALSE;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The evaluator sets its own CPU-time and memory limits before it reads
    // the script; the URL and host are arguments, never shell text.
    const char *argv[] = {program.c_str(), "--cpu", cpuSeconds.c_str(), url, host, NULL};
    const char *envp[] = {NULL};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, NULL, (char *const *)argv, (char *const *)envp);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0)
    {
        close(in[1]);
        close(out[0]);
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "PAC evaluator %s could not be started (%d)", program.c_str(), spawned);
        return ZEL_FALSE;
    }
    // A broken pipe (the child died early) must not end this process.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    bool written = WriteAll(in[1], script, length);
    close(in[1]);
    struct timespec none = {0, 0};
    while (sigtimedwait(&block, NULL, &none) > 0)
    {
    }
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    std::string text;
    ZelInt64 deadline = NowMs() + limitMs;
    bool timedOut = false;
    for (;;)
    {
        ZelInt64 left = deadline - NowMs();
        if (left <= 0)
        {
            timedOut = true;
            break;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        int ready = poll(&p, 1, (int)left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[512];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (text.size() < answerSize)
            text.append(buffer, (size_t)n);
    }
    close(out[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (timedOut)
    {
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "PAC script for %s did not finish within %u ms", url, (unsigned)limitMs);
        return ZEL_FALSE;
    }
    if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() >= answerSize ||
        text.find('\0') != std::string::npos)
    {
        WP_LOG(ZEL_LOG_LEVEL_ERROR, "PAC script for %s gave no answer", url);
        return ZEL_FALSE;
    }
    memcpy(answer, text.c_str(), text.size() + 1);
    return ZEL_TRUE;
}
