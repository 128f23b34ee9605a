#include "AppLogicWebProxy.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicCommands.h"
#include "ZelLog.h"

#define WEB_PROXY_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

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

namespace {

bool HasText(const char *text) { return text != nullptr && text[0] != '\0'; }

// A bounded copy into a fixed field: at most limit characters, NUL-ended.
void CopyField(char *field, size_t fieldSize, const char *text, size_t limit)
{
    const size_t room = limit < fieldSize - 1 ? limit : fieldSize - 1;
    const size_t length = text != nullptr ? strnlen(text, room) : 0;
    memcpy(field, text != nullptr ? text : "", length);
    field[length] = '\0';
}

// A user name as it may be logged: behind the confidentiality switch.
const char *LoggedUser(const char *user) { return ZelLogGetConfidentialityLevel() == 1 ? "*****" : user; }
// A password is never logged: only whether there is one.
const char *LoggedPassword(const char *password) { return HasText(password) ? "********" : ""; }

}  // namespace

ZelBool IsDestinationAddressInWebProxyExceptionList(const char *destination)
{
    if (!HasText(destination)) return ZEL_FALSE;
    return LogicIsDestinationInExceptionList(destination, GetSystemWebProxyExceptionList());
}

ZelBool AppLogicCollectWebProxyConfiguration(AppWpadClientRequest *request, AppLogicWebProxyConfiguration *configuration,
                                             const char *destination)
{
    if (request == nullptr || configuration == nullptr || !HasText(destination)) return ZEL_FALSE;
    memset(request, 0, sizeof *request);
    memset(configuration, 0, sizeof *configuration);
    const ZelUint32 settings = AppConfigurationGetProxySettings(&appConfig);
    ZelUint32 methods = 0;
    std::string scriptUrl;
    if (settings & 0x20) {
        WEB_PROXY_LOG(ZEL_LOG_LEVEL_DEBUG, "Webproxy configuration is to follow manually configured setting");
        if (settings & 0x200) methods |= APP_WPAD_FLAG_AUTO_DETECT;
        if (settings & 0x400) {
            methods |= APP_WPAD_FLAG_SCRIPT_URL;
            const char *url = AppConfigurationGetWebProxyScriptUrl(&appConfig);
            scriptUrl = url != nullptr ? url : "";
        }
        if (settings & 0x800) {
            methods |= APP_WPAD_FLAG_CONFIGURED;
            CopyField(configuration->host, sizeof configuration->host, AppConfigurationGetWebProxyAddress(&appConfig), 256);
            CopyField(configuration->port, sizeof configuration->port, AppConfigurationGetWebProxyPort(&appConfig), 5);
        }
    } else {
        WEB_PROXY_LOG(ZEL_LOG_LEVEL_DEBUG, "Webproxy configuration is to follow OS or IE setting");
        if (settings & 0x40) methods |= APP_WPAD_FLAG_AUTO_DETECT;
        if (settings & 0x80) {
            methods |= APP_WPAD_FLAG_SCRIPT_URL;
            const char *url = AppConfigurationGetSystemWebProxyScriptUrl(&appConfig);
            scriptUrl = url != nullptr ? url : "";
        }
        if ((settings & 0x100) && !IsDestinationAddressInWebProxyExceptionList(destination)) {
            methods |= APP_WPAD_FLAG_CONFIGURED;
            CopyField(configuration->host, sizeof configuration->host,
                      AppConfigurationGetSystemWebProxyAddress(&appConfig), 256);
            CopyField(configuration->port, sizeof configuration->port,
                      AppConfigurationGetSystemWebProxyPort(&appConfig), 5);
        }
    }
    AppWpadResult inMemory;
    memset(&inMemory, 0, sizeof inMemory);
    if (AppWpadGetWebProxyUsernamePassword(&inMemory) && inMemory.user[0] != '\0') {
        CopyField(configuration->user, sizeof configuration->user, inMemory.user, 127);
        CopyField(configuration->password, sizeof configuration->password, inMemory.password, 256);
    } else {
        CopyField(configuration->user, sizeof configuration->user, AppConfigurationGetWebProxyUsername(&appConfig), 127);
        CopyField(configuration->password, sizeof configuration->password,
                  AppConfigurationGetWebProxyPassword(&appConfig), 256);
    }
    memset(&inMemory, 0, sizeof inMemory);
    AppWpadRequestSet(request, destination, scriptUrl.c_str(), methods);
    WEB_PROXY_LOG(ZEL_LOG_LEVEL_DEBUG,
                  "Webproxy configuration for destination %s are: UN = %s PW = %s, Script URL = %s and discovery "
                  "method = %d, Proxy Setting = %d, WebProxy URL = %s and Port = %s",
                  destination, LoggedUser(configuration->user), LoggedPassword(configuration->password),
                  request->scriptUrl, (int)methods, (int)settings, configuration->host, configuration->port);
    return methods != 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool LogicIsWebProxySettingValid(void)
{
    const ZelUint32 settings = AppConfigurationGetProxySettings(&appConfig);
    if (!(settings & 0x8)) return ZEL_FALSE;
    const bool credentials = HasText(AppConfigurationGetWebProxyUsername(&appConfig)) &&
                             HasText(AppConfigurationGetWebProxyPassword(&appConfig));
    // The same bit as the collection decides which settings are looked at,
    // so the answer is about the settings that are used.
    bool valid;
    if (settings & 0x20) {
        if ((settings & 0x200) && credentials) valid = true;
        else if ((settings & 0x400) && HasText(AppConfigurationGetWebProxyScriptUrl(&appConfig)) && credentials)
            valid = true;
        else
            valid = (settings & 0x800) && HasText(AppConfigurationGetWebProxyAddress(&appConfig)) &&
                    HasText(AppConfigurationGetWebProxyPort(&appConfig)) && credentials;
    } else {
        if ((settings & 0x40) && credentials) valid = true;
        else if ((settings & 0x80) && HasText(AppConfigurationGetSystemWebProxyScriptUrl(&appConfig)) && credentials)
            valid = true;
        else
            valid = (settings & 0x100) && HasText(AppConfigurationGetSystemWebProxyAddress(&appConfig)) &&
                    HasText(AppConfigurationGetSystemWebProxyPort(&appConfig)) && credentials;
    }
    return valid ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 GetWebProxySettings(AppLogic * /*logic*/, void *block, ZelUint32 size, ZelUint32 /*index*/)
{
    if (size != 1) {
        WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "GetWebProxySettings:Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    *static_cast<ZelUint8 *>(block) = LogicIsWebProxySettingValid() ? 1 : 0;
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 OnGuiSetWebProxyUsernamePassword(AppLogic * /*logic*/, void *block, ZelUint32 size, ZelUint32 /*index*/)
{
    if (size != sizeof(SarvoClientRequestWebProxyCredentials)) {
        WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    const auto *credentials = static_cast<const SarvoClientRequestWebProxyCredentials *>(block);
    // The host's texts need not end within their fields.
    char user[SARVO_CLIENT_WEB_PROXY_CREDENTIAL_SIZE], password[SARVO_CLIENT_WEB_PROXY_CREDENTIAL_SIZE];
    CopyField(user, sizeof user, credentials->user, sizeof user - 1);
    CopyField(password, sizeof password, credentials->password, sizeof password - 1);
    if (credentials->save == 1) {
        AppConfigurationSetWebProxyUsername(&appConfig, user);
        AppConfigurationSetWebProxyPassword(&appConfig, password);
        WEB_PROXY_LOG(ZEL_LOG_LEVEL_DEBUG, "Web Proxy UN set to %s", LoggedUser(user));
        WEB_PROXY_LOG(ZEL_LOG_LEVEL_DEBUG, "Web Proxy PWD set to %s", LoggedPassword(password));
        AppWpadSetWebProxyUsernamePassword(nullptr, nullptr);
    } else {
        AppWpadSetWebProxyUsernamePassword(user, password);
        WEB_PROXY_LOG(ZEL_LOG_LEVEL_DEBUG, "Web Proxy PWD set to %s", LoggedPassword(password));
    }
    memset(password, 0, sizeof password);
    return SARVO_CLIENT_REQUEST_OK;
}

void AppLogicWebProxyRegister(void)
{
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, &GetWebProxySettings);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, &OnGuiSetWebProxyUsernamePassword);
}
