#include "ConfigTestSupport.h"
#include "SarvoClientMachineInformation.h"

namespace {

const char16_t kSystemInformation[] = u"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
const char16_t kInternetSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class MachineAndProxyTest : public ConfigFolders
{
  protected:
    void TearDown() override
    {
        SarvoClientMachineInformationSetVersionForTest(6, 2, ZEL_TRUE, 10, 0);
        ConfigFolders::TearDown();
    }
};

TEST_F(MachineAndProxyTest, OsCodesFollowTheReportedAndRealVersions)
{
    const struct {
        ZelUint32 major, minor;
        bool hasReal;
        ZelUint32 realMajor, realMinor;
        ZelInt32 code;
        bool atLeast63;
    } cases[] = {{5, 0, true, 10, 0, 7, false}, {5, 1, true, 10, 0, 1, false}, {5, 2, true, 10, 0, 6, false},
                 {6, 0, true, 10, 0, 5, false}, {6, 1, true, 10, 0, 2, false}, {6, 2, true, 6, 2, 3, false},
                 {6, 2, false, 0, 0, 3, false}, {6, 2, true, 6, 3, 4, true},   {6, 2, true, 10, 0, 12, true},
                 {10, 0, true, 10, 0, 13, true}};
    for (const auto &c : cases) {
        SarvoClientMachineInformationSetVersionForTest(c.major, c.minor, c.hasReal, c.realMajor, c.realMinor);
        EXPECT_EQ(SarvoClientMachineInformationGetOsVersion(), c.code) << c.major << "." << c.minor;
        EXPECT_EQ(SarvoClientMachineInformationIsOsVersionAtLeast(6, 3) != 0, c.atLeast63) << c.major << "." << c.minor;
    }
    // The stand-in's own answer: 6.2 reported, 10.0 real.
    SarvoClientMachineInformationSetVersionForTest(6, 2, ZEL_TRUE, 10, 0);
    EXPECT_EQ(SarvoClientMachineInformationGetOsVersion(), 12);
    EXPECT_TRUE(SarvoClientMachineInformationIsWindows8Point1OrLater());
    ZelUint32 major = 1, minor = 1;
    SarvoClientMachineInformationSetVersionForTest(6, 2, ZEL_FALSE, 0, 0);
    SarvoClientMachineInformationGetRealOsVersion(&major, &minor);
    EXPECT_EQ(major, 1u);
    EXPECT_FALSE(SarvoClientMachineInformationIsWindows8Point1OrLater());
    EXPECT_TRUE(SarvoClientMachineInformationIsWindows8OrLater());
}

TEST_F(MachineAndProxyTest, SystemModelIsCutTo23Bytes)
{
    const struct {
        const char16_t *manufacturer;  // null: absent
        const char16_t *product;
        const char *model;
    } cases[] = {
        {u"ABCDEFGHIJKLMNOPQRS", u"123456789", "ABCDEFGHIJKLMNOPQRS - 1"},
        {nullptr, u"Abcd", " - Abcd"},
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", nullptr, "ABCDEFGHIJKLMNOPQRSTUVW"},
        {u"ABCDEFGHIJKLMNOPQRSTUV\u00e9", nullptr, "Invalid System Model"},
        {u"Maker", u"Model", "Maker - Model"},
        {nullptr, nullptr, "Unknown Windows device"},
    };
    for (const auto &c : cases) {
        win::RegistryClearViewSeeds();
        win::RegistrySeedViewKey(HKEY_LOCAL_MACHINE, kSystemInformation);
        if (c.manufacturer)
            win::RegistrySeedViewValue(HKEY_LOCAL_MACHINE, kSystemInformation, u"SystemManufacturer", win::REG_SZ,
                                       win::RegistryStringData(c.manufacturer));
        if (c.product)
            win::RegistrySeedViewValue(HKEY_LOCAL_MACHINE, kSystemInformation, u"SystemProductName", win::REG_SZ,
                                       win::RegistryStringData(c.product));
        char text[64];
        memset(text, 'x', sizeof text);
        ASSERT_TRUE(SarvoClientMachineInformationGetSystsemModel(text, sizeof text));
        EXPECT_STREQ(text, c.model);
    }
    // A value over 511 bytes is skipped.
    win::RegistryClearViewSeeds();
    win::RegistrySeedViewValue(HKEY_LOCAL_MACHINE, kSystemInformation, u"SystemManufacturer", win::REG_SZ,
                               win::RegistryStringData(std::u16string(300, u'a')));
    char text[24];
    ASSERT_TRUE(SarvoClientMachineInformationGetSystsemModel(text, sizeof text));
    EXPECT_STREQ(text, "Unknown Windows device");
    char small[23] = "unchanged";
    EXPECT_FALSE(SarvoClientMachineInformationGetSystsemModel(small, sizeof small));
    EXPECT_STREQ(small, "unchanged");
}

TEST_F(MachineAndProxyTest, ProxyServerFormsGiveHostAndPort)
{
    const struct {
        const char16_t *server;
        const char *host, *port;
    } cases[] = {
        {u"proxy.example.net:3128", "proxy.example.net", "3128"},
        {u"http=web.example.net:8080;https=secure.example.net:8443;ftp=f.example.net:21", "web.example.net", "8080"},
        {u"proxy.example.net", "proxy.example.net", ""},
        // Entries per protocol without any port: no host rather than the
        // rest of the list.
        {u"http=web.example.net;https=secure.example.net", "", ""},
        {u"https=secure.example.net:8443;http=web.example.net:81", "web.example.net", "81"},
    };
    for (const auto &c : cases) {
        win::RegistryClearViewSeeds();
        win::RegistrySeedViewValue(HKEY_CURRENT_USER, kInternetSettings, u"ProxyServer", win::REG_SZ,
                                   win::RegistryStringData(c.server));
        EXPECT_STREQ(AppConfigurationGetSystemWebProxyAddress(&appConfig), c.host);
        EXPECT_STREQ(AppConfigurationGetSystemWebProxyPort(&appConfig), c.port);
    }
    win::RegistryClearViewSeeds();
    win::RegistrySeedViewValue(HKEY_CURRENT_USER, kInternetSettings, u"ProxyServer", win::REG_SZ,
                               win::RegistryStringData(std::u16string(255, u'a')));
    EXPECT_STREQ(SystemWebProxyAddress(), "");
    win::RegistrySeedViewValue(HKEY_CURRENT_USER, kInternetSettings, u"AutoConfigURL", win::REG_SZ,
                               win::RegistryStringData(u"http://wpad.example.net/proxy.pac"));
    EXPECT_STREQ(AppConfigurationGetSystemWebProxyScriptUrl(&appConfig), "http://wpad.example.net/proxy.pac");
    EXPECT_EQ(GetSystemWebProxyExceptionList(), nullptr);

    // Without seeds the view follows the environment.
    win::RegistryClearViewSeeds();
    setenv("http_proxy", "http://user@proxy.example.org:8888/", 1);
    setenv("no_proxy", "localhost,127.0.0.1", 1);
    EXPECT_STREQ(SystemWebProxyAddress(), "proxy.example.org");
    EXPECT_STREQ(SystemWebProxyPort(), "8888");
    ASSERT_NE(GetSystemWebProxyExceptionList(), nullptr);
    EXPECT_STREQ(GetSystemWebProxyExceptionList(), "localhost;127.0.0.1");
    ZelUint32 flags = 0;
    ASSERT_TRUE(SystemReadDefaultConnectionSettings(&flags));
    EXPECT_EQ(flags, 0x100u);
    unsetenv("http_proxy");
    unsetenv("no_proxy");
}

TEST_F(MachineAndProxyTest, ConnectionFlagsMapByte8)
{
    const struct {
        ZelUint8 byte8;
        ZelUint32 flags;
    } cases[] = {{0x0B, 0x140}, {0x01, 0x0}, {0x04, 0x80}, {0x0E, 0x1C0}};
    for (const auto &c : cases) {
        SetConnectionFlags(c.byte8);
        ZelUint32 flags = 0x1;
        ASSERT_TRUE(SystemReadDefaultConnectionSettings(&flags));
        EXPECT_EQ(flags, c.flags | 0x1) << int(c.byte8);
    }
    win::RegistryClearViewSeeds();
    win::RegistrySeedViewValue(HKEY_CURRENT_USER,
                               u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
                               u"DefaultConnectionSettings", win::REG_BINARY, std::vector<uint8_t>(2024, 0xFF));
    ZelUint32 flags = 0x7;
    EXPECT_FALSE(SystemReadDefaultConnectionSettings(&flags));
    EXPECT_EQ(flags, 0x7u);
}

}  // namespace
