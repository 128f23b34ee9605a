// Shared fixture pieces of the configuration tests: a private registry and
// data folder per test, a fixed endpoint identity and helpers that read
// stored values back.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppConfiguration.h"
#include "AppEndpointIdentifier.h"
#include "ZelOs.h"
#include "win/Registry.h"
#include "win/Text.h"

class ConfigFolders : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelOsInitialize());
        char pattern[] = "/tmp/app-config-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        win::RegistryClearViewSeeds();
        SetConnectionFlags(0x1);
        UseIdentity("0123456789ABCDEF0123456789ABCDEF", 0x42);
    }
    void TearDown() override
    {
        AppConfigurationDestruct(&appConfig);
        win::RegistryClearViewSeeds();
        AppEndpointIdentifierSetFailForTest(ZEL_FALSE);
        AppEndpointIdentifierResetForTest();
        AppConfigurationResetCipherForTest();
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(folder_);
        ZelOsUninitialize();
    }

    static void UseIdentity(const char *identifier, ZelUint8 fill)
    {
        ZelUint8 companion[16];
        for (int i = 0; i < 16; ++i) companion[i] = static_cast<ZelUint8>(fill + i);
        AppEndpointIdentifierSetForTest(identifier, companion);
        AppConfigurationResetCipherForTest();
    }

    // Byte 8 of the system's "DefaultConnectionSettings".
    static void SetConnectionFlags(ZelUint8 flags)
    {
        std::vector<uint8_t> data(16, 0);
        data[8] = flags;
        win::RegistrySeedViewValue(HKEY_CURRENT_USER,
                                   u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
                                   u"DefaultConnectionSettings", win::REG_BINARY, data);
    }

    static void Start() { ASSERT_EQ(AppConfigurationConstruct(&appConfig, "", nullptr), &appConfig); }
    static void Restart()
    {
        AppConfigurationDestruct(&appConfig);
        Start();
    }

    // The stored value of the settings key, or false when absent.
    static bool Stored(const char *name, win::DWORD *type, std::vector<uint8_t> *data)
    {
        const std::u16string path = win::Utf8ToUtf16(AppConfigurationSettingsKeyPath());
        win::HKEY key = nullptr;
        if (win::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), win::KEY_READ, &key) != win::ERROR_SUCCESS)
            return false;
        const std::u16string value = win::Utf8ToUtf16(name);
        win::DWORD size = 0;
        bool found = win::RegQueryValueExW(key, value.c_str(), type, nullptr, &size) == win::ERROR_SUCCESS;
        if (found) {
            data->resize(size);
            found = win::RegQueryValueExW(key, value.c_str(), type, data->data(), &size) == win::ERROR_SUCCESS;
        }
        win::RegCloseKey(key);
        return found;
    }

    // Writes a raw value into the settings key (or the product key).
    static void Put(const char *name, win::DWORD type, const std::vector<uint8_t> &data, bool productKey = false)
    {
        const std::u16string path =
            win::Utf8ToUtf16(productKey ? std::string(appConfigProductKeyPath) : AppConfigurationSettingsKeyPath());
        win::HKEY key = nullptr;
        ASSERT_EQ(win::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), win::KEY_WRITE, &key), win::ERROR_SUCCESS);
        const std::u16string value = win::Utf8ToUtf16(name);
        ASSERT_EQ(win::RegSetValueExW(key, value.c_str(), type, data.data(), static_cast<win::DWORD>(data.size())),
                  win::ERROR_SUCCESS);
        win::RegCloseKey(key);
    }

    std::string RunTool(const std::string &args)
    {
        std::string out;
        FILE *pipe = popen((std::string(QUORVEL_REG_PATH) + " " + args).c_str(), "r");
        char buffer[512];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) pclose(pipe);
        return out;
    }

    std::string folder_;
};
