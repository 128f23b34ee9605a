#include "SarvoClientMachineInformation.h"

#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "AppConfigurationLog.h"
#include "win/Registry.h"
#include "win/Text.h"

using namespace win;

namespace {

struct Versions {
    ZelUint32 major, minor;
    bool hasReal;
    ZelUint32 realMajor, realMinor;
};
std::mutex g_versionMutex;
Versions g_versions{6, 2, true, 10, 0};

Versions CurrentVersions()
{
    std::lock_guard<std::mutex> guard(g_versionMutex);
    return g_versions;
}

void ReportedVersion(ZelUint32 *major, ZelUint32 *minor)
{
    const Versions v = CurrentVersions();
    *major = v.major;
    *minor = v.minor;
}

// The version as the checks see it: the real one where 6.2 is reported.
void EffectiveVersion(ZelUint32 *major, ZelUint32 *minor)
{
    ReportedVersion(major, minor);
    if (*major == 6 && *minor == 2) SarvoClientMachineInformationGetRealOsVersion(major, minor);
}

bool ValidUtf8(const std::string &text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A model value: its first 24 UTF-16 units in UTF-8, or false when absent or
// refused as too big.
bool ModelValue(HKEY key, const char16_t *name, const char *tooBig, std::string *text)
{
    DWORD size = 0;
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key, name, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (size > 511) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, tooBig, static_cast<int>(size));
        return false;
    }
    std::vector<uint8_t> data(size);
    if (RegQueryValueExW(key, name, &type, data.data(), &size) != ERROR_SUCCESS) return false;
    std::u16string units;
    for (size_t i = 0; i + 1 < size && units.size() < 24; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    *text = Utf16ToUtf8(units);
    return true;
}

}  // namespace

void SarvoClientMachineInformationSetVersionForTest(ZelUint32 major, ZelUint32 minor, ZelBool hasReal,
                                                    ZelUint32 realMajor, ZelUint32 realMinor)
{
    std::lock_guard<std::mutex> guard(g_versionMutex);
    g_versions = Versions{major, minor, hasReal != ZEL_FALSE, realMajor, realMinor};
}

void SarvoClientMachineInformationGetRealOsVersion(ZelUint32 *major, ZelUint32 *minor)
{
    const Versions v = CurrentVersions();
    if (!v.hasReal) return;
    *major = v.realMajor;
    *minor = v.realMinor;
}

ZelInt32 SarvoClientMachineInformationGetOsVersion(void)
{
    ZelUint32 major = 0, minor = 0;
    ReportedVersion(&major, &minor);
    if (major == 5 && minor == 0) return 7;
    if (major == 5 && minor == 1) return 1;
    if (major == 5 && minor == 2) return 6;
    if (major == 6 && minor == 0) return 5;
    if (major == 6 && minor == 1) return 2;
    if (major == 6 && minor == 2) {
        ZelUint32 realMajor = 6, realMinor = 2;
        SarvoClientMachineInformationGetRealOsVersion(&realMajor, &realMinor);
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "OS Version = %d, %ds", static_cast<int>(realMajor),
                       static_cast<int>(realMinor));
        if (realMajor == 6 && realMinor == 2) return 3;
        if (realMajor == 6 && realMinor == 3) return 4;
        return 12;
    }
    return 13;
}

ZelBool SarvoClientMachineInformationIsOsVersionAtLeast(ZelUint32 major, ZelUint32 minor)
{
    ZelUint32 haveMajor = 0, haveMinor = 0;
    EffectiveVersion(&haveMajor, &haveMinor);
    return haveMajor > major || (haveMajor == major && haveMinor >= minor) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool SarvoClientMachineInformationIsWindows8Point1OrLater(void)
{
    return SarvoClientMachineInformationIsOsVersionAtLeast(6, 3);
}

ZelBool SarvoClientMachineInformationIsWindows8OrLater(void)
{
    return SarvoClientMachineInformationIsOsVersionAtLeast(6, 2);
}

ZelBool SarvoClientMachineInformationGetSystsemModel(char *text, ZelUint32 size)
{
    if (size < 24) return ZEL_FALSE;
    std::string model;
    bool found = false;
    HKEY key = nullptr;
    const LONG opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\SystemInformation", KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "RegOpenKeyExA() returned error %i", static_cast<int>(opened));
    } else {
        std::string value;
        if (ModelValue(key, u"SystemManufacturer", "SystemManufacturer data size too big = %i bytes", &value)) {
            model = value.substr(0, 23);
            found = true;
        }
        if (ModelValue(key, u"SystemProductName", "SystemProductName data size too big = %i bytes", &value)) {
            // Each piece is appended only while the text is shorter than 24
            // bytes, and the whole is cut to 23.
            if (model.size() < 24) model += " - ";
            if (model.size() > 23) model.resize(23);
            if (model.size() < 24) model += value;
            if (model.size() > 23) model.resize(23);
            found = true;
        }
        RegCloseKey(key);
    }
    if (!found) {
        model = "Unknown Windows device";
    } else if (!ValidUtf8(model)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR,
                       "Found an invalid UTF8 System model - Markin it as Invalid system model");
        model = "Invalid System Model";
    }
    memset(text, 0, 24);
    memcpy(text, model.data(), model.size());
    return ZEL_TRUE;
}
