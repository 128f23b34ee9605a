// The registry layer of the configuration store: value primitives that turn
// the store's kinds into registry data and back, and the system web-proxy
// settings read from the current user's Internet settings.
#include <cstring>
#include <string>
#include <vector>

#include "AppConfigurationWin32.h"

#include "AppConfiguration.h"
#include "AppConfigurationLog.h"
#include "win/Registry.h"
#include "win/Text.h"

using namespace win;

ZelInt32 AppConfigurationLogCategory(void)
{
    static ZelLogLazyCategory category = ZEL_LOG_LAZY_CATEGORY_INIT;
    return ZelLogLazyCategoryGet(&category, "App", "Client logic and start-up");
}

char appConfigProductKeyPath[260] = "SOFTWARE\\Sarvo\\Sarvo Desktop\\";
char appConfigInstallSubFolder[260] = "/Sarvo/Sarvo Desktop/";
char appConfigDataFolderName[260] = "/Sarvo";

namespace {

HKEY RootOf(ZelInt32 root)
{
    switch (root) {
        case APP_CONFIG_ROOT_CLASSES: return HKEY_CLASSES_ROOT;
        case APP_CONFIG_ROOT_LOCAL_MACHINE: return HKEY_LOCAL_MACHINE;
        case APP_CONFIG_ROOT_USERS: return HKEY_USERS;
        default: return HKEY_CURRENT_USER;
    }
}

std::u16string Units(const std::vector<uint8_t> &data)
{
    std::u16string text;
    text.reserve(data.size() / 2);
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

// Every entry with its NUL, then one more NUL; the empty list is one NUL.
std::u16string ListOfStringToReg(const std::vector<std::string> &list)
{
    std::u16string units;
    for (const std::string &entry : list) {
        units += Utf8ToUtf16(entry);
        units.push_back(0);
    }
    units.push_back(0);
    return units;
}

// Each NUL-terminated text before the final NUL is one entry; an empty text
// in the middle is an empty entry.
std::vector<std::string> RegToListOfString(std::u16string units)
{
    std::vector<std::string> list;
    if (!units.empty() && units.back() == 0) units.pop_back();
    size_t start = 0;
    while (start < units.size()) {
        size_t end = units.find(u'\0', start);
        if (end == std::u16string::npos) end = units.size();
        list.push_back(Utf16ToUtf8(units.substr(start, end - start)));
        start = end + 1;
    }
    return list;
}

LONG ReadValue(HKEY key, const std::u16string &name, DWORD *type, std::vector<uint8_t> *data)
{
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name.c_str(), type, nullptr, &size);
    if (result != ERROR_SUCCESS) return result;
    data->assign(size, 0);
    result = RegQueryValueExW(key, name.c_str(), type, data->data(), &size);
    data->resize(size);
    return result;
}

}  // namespace

std::string AppConfigurationSettingsKeyPath(void)
{
    std::string path = std::string(appConfigProductKeyPath) + "2.0";
    if (path.size() > 255) path.resize(255);
    return path;
}

ZelBool AppConfigurationSetValueWithPath_(ZelInt32 root, const char *keyPath, const char *valueName, ZelUint32 type,
                                          const void *member, ZelAllocator *)
{
    if (type > APP_CONFIG_TYPE_BOOLEAN) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "unknown configuration type %u!", type);
        return ZEL_FALSE;
    }
    std::vector<uint8_t> data;
    DWORD regType = REG_DWORD;
    switch (type) {
        case APP_CONFIG_TYPE_LIST:
            regType = REG_MULTI_SZ;
            data = RegistryStringData(ListOfStringToReg(*static_cast<const std::vector<std::string> *>(member)));
            data.resize(data.size() - 2);  // the list's closing NUL is already in the units
            break;
        case APP_CONFIG_TYPE_STRING:
            regType = REG_SZ;
            data = RegistryStringData(Utf8ToUtf16(*static_cast<const std::string *>(member)));
            break;
        case APP_CONFIG_TYPE_UNSIGNED: data = RegistryDwordData(*static_cast<const ZelUint32 *>(member)); break;
        default: data = RegistryDwordData(*static_cast<const ZelUint8 *>(member) ? 1 : 0); break;
    }
    const std::u16string path = Utf8ToUtf16(keyPath);
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(RootOf(root), path.c_str(), KEY_WRITE, &key);
    if (result != ERROR_SUCCESS) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "RegCreateKeyEx() returned %lu!", static_cast<unsigned long>(result));
        return ZEL_FALSE;
    }
    const std::u16string name = Utf8ToUtf16(valueName);
    result = RegSetValueExW(key, name.c_str(), regType, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "RegSetValueEx() returned %lu!", static_cast<unsigned long>(result));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// A value of another registry type than the kind asks for, or a number of
// fewer than four bytes, reads as absent, so the setting takes its default
// instead of whatever bytes happen to be there.
ZelBool AppConfigurationQueryValueWithPath_(ZelInt32 root, const char *keyPath, const char *valueName,
                                            ZelUint32 type, void *member, ZelAllocator *)
{
    if (type > APP_CONFIG_TYPE_BOOLEAN) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "unknown configuration type %u!", type);
        return ZEL_FALSE;
    }
    const std::u16string path = Utf8ToUtf16(keyPath);
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(RootOf(root), path.c_str(), KEY_QUERY_VALUE, &key);
    if (result != ERROR_SUCCESS) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "RegOpenKeyEx() returned %lu", static_cast<unsigned long>(result));
        return ZEL_FALSE;
    }
    DWORD regType = REG_NONE;
    std::vector<uint8_t> data;
    result = ReadValue(key, Utf8ToUtf16(valueName), &regType, &data);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "RegQueryValueExW() for value %s returned %lu", valueName,
                       static_cast<unsigned long>(result));
        return ZEL_FALSE;
    }
    switch (type) {
        case APP_CONFIG_TYPE_LIST:
            if (regType != REG_MULTI_SZ) return ZEL_FALSE;
            *static_cast<std::vector<std::string> *>(member) = RegToListOfString(Units(data));
            return ZEL_TRUE;
        case APP_CONFIG_TYPE_STRING: {
            if (regType != REG_SZ && regType != REG_EXPAND_SZ) return ZEL_FALSE;
            std::u16string units = Units(data);
            // Only a terminator is dropped; a value stored without one keeps
            // its last character.
            if (!units.empty() && units.back() == 0) units.pop_back();
            *static_cast<std::string *>(member) = Utf16ToUtf8(units);
            return ZEL_TRUE;
        }
        default: {
            if (regType != REG_DWORD || data.size() < 4) return ZEL_FALSE;
            const ZelUint32 value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<ZelUint32>(data[3]) << 24;
            if (type == APP_CONFIG_TYPE_UNSIGNED)
                *static_cast<ZelUint32 *>(member) = value;
            else
                *static_cast<ZelUint8 *>(member) = value != 0;
            return ZEL_TRUE;
        }
    }
}

ZelBool AppConfigurationSetValueWithPath(ZelInt32 root, const char *keyPath, const char *valueName, ZelUint32 type,
                                         const void *member, ZelAllocator *allocator)
{
    return AppConfigurationSetValueWithPath_(root, keyPath, valueName, type, member, allocator);
}

ZelBool AppConfigurationQueryValueWithPath(ZelInt32 root, const char *keyPath, const char *valueName, ZelUint32 type,
                                           void *member, ZelAllocator *allocator)
{
    return AppConfigurationQueryValueWithPath_(root, keyPath, valueName, type, member, allocator);
}

ZelBool AppConfigurationSetValue_(const char *valueName, ZelUint32 type, const void *member, ZelAllocator *allocator)
{
    return AppConfigurationSetValueWithPath_(APP_CONFIG_ROOT_CURRENT_USER, AppConfigurationSettingsKeyPath().c_str(),
                                             valueName, type, member, allocator);
}

ZelBool AppConfigurationQueryValue_(const char *valueName, ZelUint32 type, void *member, ZelAllocator *allocator)
{
    return AppConfigurationQueryValueWithPath_(APP_CONFIG_ROOT_CURRENT_USER,
                                               AppConfigurationSettingsKeyPath().c_str(), valueName, type, member,
                                               allocator);
}

ZelBool AppConfigurationSetValueWithSubPath_(const char *subPath, const char *valueName, ZelUint32 type,
                                             const void *member, ZelAllocator *allocator)
{
    const std::string path = std::string(appConfigProductKeyPath) + (subPath ? subPath : "");
    return AppConfigurationSetValueWithPath_(APP_CONFIG_ROOT_CURRENT_USER, path.c_str(), valueName, type, member,
                                             allocator);
}

ZelBool AppConfigurationQueryValueWithSubPath_(const char *subPath, const char *valueName, ZelUint32 type,
                                               void *member, ZelAllocator *allocator)
{
    const std::string path = std::string(appConfigProductKeyPath) + (subPath ? subPath : "");
    return AppConfigurationQueryValueWithPath_(APP_CONFIG_ROOT_CURRENT_USER, path.c_str(), valueName, type, member,
                                               allocator);
}

ZelBool AppConfigurationSetValueWithLength_(const char *valueName, ZelUint32 type, const ZelUint8 *bytes,
                                            ZelUint32 length, ZelAllocator *)
{
    if (type != APP_CONFIG_TYPE_BINARY) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected type = %i", static_cast<int>(type));
        return ZEL_FALSE;
    }
    const std::u16string path = Utf8ToUtf16(AppConfigurationSettingsKeyPath());
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), KEY_WRITE, &key);
    if (result != ERROR_SUCCESS) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "RegCreateKeyEx() returned %lu!", static_cast<unsigned long>(result));
        return ZEL_FALSE;
    }
    const std::u16string name = Utf8ToUtf16(valueName);
    result = RegSetValueExW(key, name.c_str(), REG_BINARY, bytes, length);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "RegSetValueEx() returned %lu!", static_cast<unsigned long>(result));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool AppConfigurationQueryValueWithLength_(const char *valueName, ZelUint32 type, ZelUint8 *buffer,
                                              ZelUint32 *length, ZelAllocator *)
{
    const ZelUint32 room = *length;
    *length = 0;
    if (type != APP_CONFIG_TYPE_BINARY) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected type = %i", static_cast<int>(type));
        return ZEL_FALSE;
    }
    const std::u16string path = Utf8ToUtf16(AppConfigurationSettingsKeyPath());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return ZEL_FALSE;
    const std::u16string name = Utf8ToUtf16(valueName);
    DWORD regType = REG_NONE;
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name.c_str(), &regType, nullptr, &size);
    if (result == ERROR_SUCCESS) *length = size;
    if (result != ERROR_SUCCESS || size > room || regType != REG_BINARY) {
        RegCloseKey(key);
        return ZEL_FALSE;
    }
    result = RegQueryValueExW(key, name.c_str(), &regType, buffer, &size);
    RegCloseKey(key);
    *length = size;
    return result == ERROR_SUCCESS ? ZEL_TRUE : ZEL_FALSE;
}

// ---- system web-proxy settings ----------------------------------------------

namespace {

const char16_t kInternetSettingsKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char16_t kConnectionsKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

enum class TextRead { Ok, NoKey, NoValue, TooBig };

// A text value of the Internet settings, refused at or above limit bytes.
TextRead ReadInternetText(const char16_t *name, size_t limit, std::string *text, LONG *error, size_t *size)
{
    HKEY key = nullptr;
    *error = RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, KEY_READ, &key);
    if (*error != ERROR_SUCCESS) return TextRead::NoKey;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    *error = ReadValue(key, name, &type, &data);
    RegCloseKey(key);
    if (*error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        if (*error == ERROR_SUCCESS) *error = ERROR_FILE_NOT_FOUND;
        return TextRead::NoValue;
    }
    std::u16string units = Units(data);
    if (!units.empty() && units.back() == 0) units.pop_back();
    *text = Utf16ToUtf8(units);
    *size = text->size() + 1;
    if (*size >= limit) return TextRead::TooBig;
    return TextRead::Ok;
}

// The "ProxyServer" text from its "http=" entry on, or false (logged).
bool ProxyServerForHttp(std::string *text)
{
    LONG error = 0;
    size_t size = 0;
    switch (ReadInternetText(u"ProxyServer", 256, text, &error, &size)) {
        case TextRead::NoKey:
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "RegOpenKeyExA() returned error %i", static_cast<int>(error));
            return false;
        case TextRead::NoValue:
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "RegQueryValueExA() returned error %i", static_cast<int>(error));
            return false;
        case TextRead::TooBig:
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "RegQueryValueExA() failed, data size too big = %i bytes",
                           static_cast<int>(size));
            return false;
        case TextRead::Ok: break;
    }
    if (size_t at = text->find("http="); at != std::string::npos) text->erase(0, at + 5);
    return true;
}

// Each text function refills a buffer of its own; the buffers are per thread
// so that two threads asking at once do not tear each other's answer.
thread_local char t_address[256];
thread_local char t_port[256];
thread_local char t_scriptUrl[256];
thread_local char t_exceptions[2048];

const char *Fill(char *buffer, size_t size, const std::string &text)
{
    memset(buffer, 0, size);
    memcpy(buffer, text.data(), text.size() < size ? text.size() : size - 1);
    return buffer;
}

}  // namespace

const char *SystemWebProxyAddress(void)
{
    std::string text;
    if (!ProxyServerForHttp(&text)) return Fill(t_address, sizeof t_address, "");
    if (text.find(':') != std::string::npos) {
        text.erase(std::min(text.find(';'), text.size()));
        text.erase(std::min(text.find(':'), text.size()));
    } else if (text.find_first_of(";=") != std::string::npos) {
        // Entries per protocol and no port anywhere: there is no plain host
        // to take, and the rest of the list is not one.
        text.clear();
    }
    return Fill(t_address, sizeof t_address, text);
}

const char *SystemWebProxyPort(void)
{
    std::string text;
    if (!ProxyServerForHttp(&text)) return Fill(t_port, sizeof t_port, "");
    std::string port;
    if (text.find(':') != std::string::npos) {
        text.erase(std::min(text.find(';'), text.size()));
        if (size_t colon = text.find(':'); colon != std::string::npos) port = text.substr(colon + 1);
    }
    return Fill(t_port, sizeof t_port, port);
}

const char *SystemWebProxyConfigScriptUrl(void)
{
    std::string text;
    LONG error = 0;
    size_t size = 0;
    switch (ReadInternetText(u"AutoConfigURL", 256, &text, &error, &size)) {
        case TextRead::NoKey:
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "SystemWebProxyConfigScriptUrl:RegOpenKeyExA() returned error %i",
                           static_cast<int>(error));
            return Fill(t_scriptUrl, sizeof t_scriptUrl, "");
        case TextRead::NoValue:
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "SystemWebProxyConfigScriptUrl:RegQueryValueExA() returned error %i",
                           static_cast<int>(error));
            return Fill(t_scriptUrl, sizeof t_scriptUrl, "");
        case TextRead::TooBig:
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG,
                           "SystemWebProxyConfigScriptUrl:RegQueryValueExA() failed, data size too big = %i bytes",
                           static_cast<int>(size));
            return Fill(t_scriptUrl, sizeof t_scriptUrl, "");
        case TextRead::Ok: break;
    }
    APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "SystemWebProxyConfigScriptUrl:AutoConfigURL is %s", text.c_str());
    return Fill(t_scriptUrl, sizeof t_scriptUrl, text);
}

const char *GetSystemWebProxyExceptionList(void)
{
    std::string text;
    LONG error = 0;
    size_t size = 0;
    switch (ReadInternetText(u"ProxyOverride", 2048, &text, &error, &size)) {
        case TextRead::NoKey:
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "RegOpenKeyExA() returned error %i", static_cast<int>(error));
            return nullptr;
        case TextRead::NoValue: return nullptr;
        case TextRead::TooBig:
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyOverride data size too big = %i bytes", static_cast<int>(size));
            return nullptr;
        case TextRead::Ok: break;
    }
    return Fill(t_exceptions, sizeof t_exceptions, text);
}

ZelBool SystemReadDefaultConnectionSettings(ZelUint32 *flags)
{
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, kConnectionsKey, KEY_READ, &key);
    if (error != ERROR_SUCCESS) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "SystemReadDefaultConnectionSettings:RegOpenKeyExA() returned error %i",
                       static_cast<int>(error));
        return ZEL_FALSE;
    }
    DWORD size = 0;
    error = RegQueryValueExW(key, u"DefaultConnectionSettings", nullptr, nullptr, &size);
    if (error != ERROR_SUCCESS) {
        RegCloseKey(key);
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "SystemReadDefaultConnectionSettings:RegQueryValueExA() returned error %i",
                       static_cast<int>(error));
        return ZEL_FALSE;
    }
    if (size >= 2024) {
        RegCloseKey(key);
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG,
                       "SystemReadDefaultConnectionSettings:RegQueryValueExA() failed, data size too big = %i bytes",
                       static_cast<int>(size));
        return ZEL_FALSE;
    }
    uint8_t buffer[2024] = {};
    error = RegQueryValueExW(key, u"DefaultConnectionSettings", nullptr, buffer, &size);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR,
                       "SystemReadDefaultConnectionSettings:RegQueryValueExA() for DefaultConnectionSettings returned "
                       "error %i",
                       static_cast<int>(error));
        return ZEL_FALSE;
    }
    if (buffer[8] & 0x2) *flags |= 0x100;
    if (buffer[8] & 0x4) *flags |= 0x80;
    if (buffer[8] & 0x8) *flags |= 0x40;
    return ZEL_TRUE;
}

const char *AppConfigurationGetSystemWebProxyAddress(AppConfiguration_ *) { return SystemWebProxyAddress(); }
const char *AppConfigurationGetSystemWebProxyPort(AppConfiguration_ *) { return SystemWebProxyPort(); }
const char *AppConfigurationGetSystemWebProxyScriptUrl(AppConfiguration_ *) { return SystemWebProxyConfigScriptUrl(); }
