#include "AppConfiguration.h"

#include <sstream>

#include "ConfigTestSupport.h"

namespace {

using win::DWORD;

const std::string kSettingsKey = "'HKCU\\SOFTWARE\\Sarvo\\Sarvo Desktop\\2.0'";

class AppConfigurationTest : public ConfigFolders
{
};

std::string Line(const std::string &exported, const std::string &name)
{
    std::istringstream in(exported);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + "\t", 0) == 0) return line;
    return {};
}

TEST_F(AppConfigurationTest, FirstStartCreatesEveryCreatedValueAtItsDefault)
{
    Start();
    const std::string exported = RunTool("export " + kSettingsKey);
    EXPECT_EQ(Line(exported, "Speaker Volume V01"), "Speaker Volume V01\tREG_DWORD\t4\t13107");
    EXPECT_EQ(Line(exported, "Speaker Volume Boost"), "Speaker Volume Boost\tREG_DWORD\t4\t400");
    EXPECT_EQ(Line(exported, "Microphone Master Volume"), "Microphone Master Volume\tREG_DWORD\t4\t19661");
    EXPECT_EQ(Line(exported, "CameraStartStopTimer"), "CameraStartStopTimer\tREG_DWORD\t4\t500");
    EXPECT_EQ(Line(exported, "LostDeviceReportTimer"), "LostDeviceReportTimer\tREG_DWORD\t4\t500");
    EXPECT_EQ(Line(exported, "Proxy Settings"), "Proxy Settings\tREG_DWORD\t4\t24");
    EXPECT_EQ(Line(exported, "Enable Entry Tone"), "Enable Entry Tone\tREG_DWORD\t4\t1");
    EXPECT_EQ(Line(exported, "User ID"), "User ID\tREG_SZ\t2\t");
    EXPECT_EQ(Line(exported, "MicrophonesV01"), "MicrophonesV01\tREG_MULTI_SZ\t2\t");
    EXPECT_EQ(Line(exported, "Sharable Window White List"),
              "Sharable Window White List\tREG_MULTI_SZ\t110\tCreo Parametric|creo parametric|Hyperspace|hyperspace");
    EXPECT_EQ(Line(exported, "Protected Zone"), "Protected Zone\tREG_BINARY\t0\t");
    for (const char *absent : {"PortalIsCac2", "EnableAudioOnly", "MaxCaptureWidth", "LogLevelsAndCategories",
                               "EnableLogWindow", "Current Sarvo Proxy"})
        EXPECT_EQ(Line(exported, absent), "") << absent;
    // 10 lists, 27 created strings, 38 created numbers, 29 created booleans
    // and the protected block.
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 10 + 27 + 38 + 29 + 1);
    EXPECT_EQ(AppConfigurationGetNumOfSharableWindowWhiteList(&appConfig), 4u);
    EXPECT_STREQ(AppConfigurationGetSharableWindowWhiteListAt(&appConfig, 2), "Hyperspace");

    // A second start changes only "UpgradeToXmlCompleted".
    ASSERT_TRUE(AppConfigurationSetUpgradeToXmlCompleted(&appConfig, 1));
    const std::string before = RunTool("export " + kSettingsKey);
    Restart();
    const std::string after = RunTool("export " + kSettingsKey);
    EXPECT_EQ(Line(after, "UpgradeToXmlCompleted"), "UpgradeToXmlCompleted\tREG_DWORD\t4\t0");
    std::string expected = before;
    const std::string was = "UpgradeToXmlCompleted\tREG_DWORD\t4\t1";
    expected.replace(expected.find(was), was.size(), "UpgradeToXmlCompleted\tREG_DWORD\t4\t0");
    EXPECT_EQ(after, expected);
}

TEST_F(AppConfigurationTest, OldProductKeyValuesMigrateOnce)
{
    Put("Current Language", win::REG_DWORD, win::RegistryDwordData(5), true);
    Put("Media Low Port", win::REG_DWORD, win::RegistryDwordData(40000), true);
    Put("User ID", win::REG_SZ, win::RegistryStringData(u"old user"), true);  // not a migrated row
    Put("Enable Auto Answer", win::REG_DWORD, win::RegistryDwordData(1), true);
    Start();
    EXPECT_EQ(AppConfigurationGetCurrentLanguage(&appConfig), 5u);
    EXPECT_EQ(AppConfigurationGetMediaLowPort(&appConfig), 40000u);
    EXPECT_EQ(AppConfigurationGetAutoAnswer(&appConfig), 1);
    EXPECT_STREQ(AppConfigurationGetUserID(&appConfig), "");
    Put("Media Low Port", win::REG_DWORD, win::RegistryDwordData(30000), true);
    Restart();
    EXPECT_EQ(AppConfigurationGetMediaLowPort(&appConfig), 40000u);
}

TEST_F(AppConfigurationTest, VolumeUpgradeRunsOnceAndInstallerLanguageWinsAtEveryStart)
{
    Put("Speaker Volume V01", win::REG_DWORD, win::RegistryDwordData(20001));
    Put("Speaker Volume Boost", win::REG_DWORD, win::RegistryDwordData(0));
    Put("Installer Language", win::REG_SZ, win::RegistryStringData(u"1036"), true);
    Start();
    EXPECT_EQ(AppConfigurationGetSpeakerVolume(&appConfig), 10000u);
    EXPECT_EQ(AppConfigurationGetMicrophoneMasterVolume(&appConfig), 19661u);
    EXPECT_EQ(AppConfigurationGetSpeakerVolumeBoost(&appConfig), 400u);
    EXPECT_EQ(AppConfigurationGetCurrentLanguage(&appConfig), 3u);
    ASSERT_TRUE(AppConfigurationSetSpeakerVolume(&appConfig, 30000));
    // Changing the language also rewrites "Installer Language", so put the
    // installer's choice back before the restart.
    ASSERT_TRUE(AppConfigurationSetCurrentLanguage(&appConfig, 5));
    Put("Installer Language", win::REG_SZ, win::RegistryStringData(u"1036"), true);
    Restart();
    EXPECT_EQ(AppConfigurationGetSpeakerVolume(&appConfig), 30000u);
    EXPECT_EQ(AppConfigurationGetCurrentLanguage(&appConfig), 3u);

    Put("Installer Language", win::REG_SZ, win::RegistryStringData(u"9999"), true);
    ASSERT_TRUE(AppConfigurationSetCurrentLanguage(&appConfig, 7));
    Put("Installer Language", win::REG_SZ, win::RegistryStringData(u"9999"), true);
    Restart();
    EXPECT_EQ(AppConfigurationGetCurrentLanguage(&appConfig), 7u);

    ASSERT_TRUE(AppConfigurationSetCurrentLanguage(&appConfig, 17));
    EXPECT_EQ(AppConfigurationGetCurrentLanguage(&appConfig), 0u);
    std::string installer;
    ASSERT_TRUE(AppConfigurationQueryValueWithSubPath_("", "Installer Language", APP_CONFIG_TYPE_STRING, &installer,
                                                       nullptr));
    EXPECT_EQ(installer, "1033");
}

TEST_F(AppConfigurationTest, ProxySettingsAreCorrectedAtStartAndGainTheSystemBits)
{
    const struct {
        ZelUint32 stored, corrected;
    } cases[] = {{0x8, 0x18}, {0x0, 0x18}, {0x28, 0x28}, {0x18, 0x18}, {0x1C8, 0x18}, {0x1, 0x19}, {0x1E8, 0x1E8}};
    for (const auto &c : cases) {
        Put("Proxy Settings", win::REG_DWORD, win::RegistryDwordData(c.stored));
        Restart();
        std::vector<uint8_t> data;
        DWORD type = 0;
        ASSERT_TRUE(Stored("Proxy Settings", &type, &data));
        EXPECT_EQ(data, win::RegistryDwordData(c.corrected)) << std::hex << c.stored;
    }
    Put("Proxy Settings", win::REG_DWORD, win::RegistryDwordData(0x18));
    Restart();
    EXPECT_EQ(AppConfigurationGetProxySettings(&appConfig), 0x18u);
    SetConnectionFlags(0x0B);
    EXPECT_EQ(AppConfigurationGetProxySettings(&appConfig), 0x18u | 0x100 | 0x40);
    // Without a seed the view follows http_proxy.
    win::RegistryClearViewSeeds();
    setenv("http_proxy", "http://proxy.example.net:3128", 1);
    EXPECT_EQ(AppConfigurationGetProxySettings(&appConfig), 0x118u);
    unsetenv("http_proxy");
    EXPECT_EQ(AppConfigurationGetProxySettings(&appConfig), 0x18u);
    ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, 0x2019));
    EXPECT_EQ(AppConfigurationGetForceSarvoProxy(&appConfig), 0x1u);
    EXPECT_EQ(AppConfigurationGetSarvoProxyNoRetry(&appConfig), 0x2000u);
}

TEST_F(AppConfigurationTest, ValuesOfTheWrongTypeOrSizeTakeTheirDefault)
{
    Put("Media Low Port", win::REG_SZ, win::RegistryStringData(u"123"));
    Put("Media High Port", win::REG_DWORD, {0x10, 0x27});  // two bytes
    Put("Enable Auto LogIn", win::REG_BINARY, {0, 0, 0, 0});
    Put("User ID", win::REG_DWORD, win::RegistryDwordData(0x41));
    Put("Server Address", win::REG_SZ, {'a', 0, 'b', 0});  // no terminator: "b" stays
    Put("CamerasV01", win::REG_SZ, win::RegistryStringData(u"x"));
    Start();
    EXPECT_EQ(AppConfigurationGetMediaLowPort(&appConfig), 50000u);
    EXPECT_EQ(AppConfigurationGetMediaHighPort(&appConfig), 65535u);
    EXPECT_EQ(AppConfigurationGetAutoLogIn(&appConfig), 1);
    EXPECT_STREQ(AppConfigurationGetUserID(&appConfig), "");
    EXPECT_STREQ(AppConfigurationGetServerAddress(&appConfig), "ab");
    EXPECT_EQ(AppConfigurationGetNumOfCameras(&appConfig), 0u);
    // Defaults were written over the wrong values.
    std::vector<uint8_t> data;
    DWORD type = 0;
    ASSERT_TRUE(Stored("Media High Port", &type, &data));
    EXPECT_EQ(type, win::REG_DWORD);
    EXPECT_EQ(data, win::RegistryDwordData(65535));
}

TEST_F(AppConfigurationTest, ListsRoundTripWithEmptyEntriesAndEmptyLists)
{
    Start();
    ASSERT_TRUE(AppConfigurationAddMicrophone(&appConfig, "Mic \xc3\xa9"));
    ASSERT_TRUE(AppConfigurationAddMicrophone(&appConfig, ""));
    ASSERT_TRUE(AppConfigurationAddMicrophone(&appConfig, "Last"));
    ASSERT_TRUE(AppConfigurationAddPortalHistory(&appConfig, "portal.example.com"));
    Restart();
    ASSERT_EQ(AppConfigurationGetNumOfMicrophones(&appConfig), 3u);
    EXPECT_STREQ(AppConfigurationGetMicrophoneAt(&appConfig, 0), "Mic \xc3\xa9");
    EXPECT_STREQ(AppConfigurationGetMicrophoneAt(&appConfig, 1), "");
    EXPECT_STREQ(AppConfigurationGetMicrophoneAt(&appConfig, 2), "Last");
    EXPECT_STREQ(AppConfigurationGetPortalHistoryAt(&appConfig, 1), "");
    ASSERT_TRUE(AppConfigurationClearMicrophones(&appConfig));
    std::vector<uint8_t> data;
    DWORD type = 0;
    ASSERT_TRUE(Stored("MicrophonesV01", &type, &data));
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0}));
    Restart();
    EXPECT_EQ(AppConfigurationGetNumOfMicrophones(&appConfig), 0u);
}

TEST_F(AppConfigurationTest, ReturnedTextsStayValidAfterTheSettingChanges)
{
    Start();
    ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "first user with a long name beyond any small buffer"));
    const char *first = AppConfigurationGetUserID(&appConfig);
    ASSERT_TRUE(AppConfigurationAddCamera(&appConfig, "camera one with a long enough name to be on the heap"));
    const char *camera = AppConfigurationGetCameraAt(&appConfig, 0);
    ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "second"));
    ASSERT_TRUE(AppConfigurationClearCameras(&appConfig));
    // Under AddressSanitizer a freed text would fail here.
    EXPECT_STREQ(first, "first user with a long name beyond any small buffer");
    EXPECT_STREQ(camera, "camera one with a long enough name to be on the heap");
    EXPECT_STREQ(AppConfigurationGetUserID(&appConfig), "second");
}

TEST_F(AppConfigurationTest, SettingTheTextASettingHoldsKeepsTheTextItReturned)
{
    // Texts a change retires are kept to the end: the same text stored
    // again, as every sign-in does, must not add one each time.
    const struct
    {
        const char *name;
        ZelBool (*set)(AppConfiguration_ *, const char *);
        const char *(*get)(AppConfiguration_ *);
    } settings[] = {
        {"stored", AppConfigurationSetPortalVersion, AppConfigurationGetPortalVersion},
        {"memory only", AppConfigurationSetLogLevelsAndCategories, AppConfigurationGetLogLevelsAndCategories},
    };
    Start();
    for (const auto &setting : settings)
    {
        ASSERT_TRUE(setting.set(&appConfig, "a text long enough to be kept on the heap, version 18.2"));
        const char *first = setting.get(&appConfig);
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(setting.set(&appConfig, "a text long enough to be kept on the heap, version 18.2"));
            EXPECT_EQ(setting.get(&appConfig), first) << setting.name;
        }
        ASSERT_TRUE(setting.set(&appConfig, "18.3"));
        EXPECT_NE(setting.get(&appConfig), first) << setting.name;
        EXPECT_STREQ(setting.get(&appConfig), "18.3") << setting.name;
        EXPECT_STREQ(first, "a text long enough to be kept on the heap, version 18.2") << setting.name;
    }
    std::vector<uint8_t> data;
    DWORD type = 0;
    ASSERT_TRUE(Stored("Portal Version", &type, &data));
    EXPECT_EQ(data, win::RegistryStringData(u"18.3"));
}

TEST_F(AppConfigurationTest, StoringTheSameListAgainKeepsTheListAndTextsItReturned)
{
    // Every sign-in clears its proxy lists and adds the proxies again: the
    // same contents must not add kept copies each time.
    const char *const proxies[] = {"first proxy host with a name long enough for the heap:443",
                                   "second proxy host with a name long enough for the heap:8443"};
    Start();
    const AppConfigurationList *lists[3] = {};
    const char *texts[3][2] = {};
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE(AppConfigurationClearSarvoProxies(&appConfig));
        EXPECT_EQ(AppConfigurationGetNumOfSarvoProxies(&appConfig), 0u);
        for (const char *proxy : proxies) ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, proxy));
        lists[round] = appConfig.lists[APP_CONFIG_SarvoProxies].load();
        for (ZelUint32 i = 0; i < 2; ++i) texts[round][i] = AppConfigurationGetSarvoProxyAt(&appConfig, i);
    }
    for (int round = 1; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        EXPECT_EQ(lists[round], lists[0]);
        EXPECT_EQ(texts[round][0], texts[0][0]);
        EXPECT_EQ(texts[round][1], texts[0][1]);
    }
    EXPECT_STREQ(texts[0][0], proxies[0]);
    EXPECT_STREQ(texts[0][1], proxies[1]);
    // Other contents are lists of their own; the earlier ones stay valid.
    ASSERT_TRUE(AppConfigurationClearSarvoProxies(&appConfig));
    ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, proxies[1]));
    EXPECT_NE(appConfig.lists[APP_CONFIG_SarvoProxies].load(), lists[0]);
    EXPECT_EQ(AppConfigurationGetSarvoProxyAt(&appConfig, 0), texts[0][1]);
    EXPECT_EQ(lists[0]->entries.size(), 2u);
    EXPECT_STREQ(lists[0]->entries[0], proxies[0]);
}

TEST_F(AppConfigurationTest, MemoryOnlySettingsAreNotPersisted)
{
    Put("EnableAudioOnly", win::REG_DWORD, win::RegistryDwordData(1));
    Start();
    EXPECT_EQ(AppConfigurationGetAudioOnly(&appConfig), 1);  // read though neither created nor migrated
    ASSERT_TRUE(AppConfigurationSetLogLevelsAndCategories(&appConfig, "debug App"));
    ASSERT_TRUE(AppConfigurationEnableLogWindow(&appConfig));
    ASSERT_TRUE(AppConfigurationSetMaxCaptureWidth(&appConfig, 1280));
    ASSERT_TRUE(AppConfigurationSetCurrentSarvoProxy(&appConfig, 2));
    ASSERT_TRUE(AppConfigurationEnableEchoDetection(&appConfig));
    EXPECT_STREQ(AppConfigurationGetLogLevelsAndCategories(&appConfig), "debug App");
    EXPECT_EQ(AppConfigurationGetEchoDetection(&appConfig), 0);
    std::vector<uint8_t> data;
    DWORD type = 0;
    for (const char *name : {"LogLevelsAndCategories", "EnableLogWindow", "MaxCaptureWidth"})
        EXPECT_FALSE(Stored(name, &type, &data)) << name;
    ASSERT_TRUE(Stored("Enable Echo Detection", &type, &data));
    EXPECT_EQ(data, win::RegistryDwordData(1));
    Restart();
    EXPECT_STREQ(AppConfigurationGetLogLevelsAndCategories(&appConfig), "");
    EXPECT_EQ(AppConfigurationGetCurrentSarvoProxy(&appConfig), 2u);  // never read back at start
}

TEST_F(AppConfigurationTest, PublicPathFormsRefuseUnsafeKeyPathsAndUnknownTypes)
{
    const ZelUint32 value = 7;
    EXPECT_TRUE(AppConfigurationSetValueWithPath(1, "SOFTWARE\\Sarvo\\Sarvo Desktop\\2.0\\Plugins\\good", "v",
                                                 APP_CONFIG_TYPE_UNSIGNED, &value, nullptr));
    ZelUint32 read = 0;
    EXPECT_TRUE(AppConfigurationQueryValueWithPath(1, "software\\sarvo\\sarvo desktop\\2.0\\plugins\\GOOD", "V",
                                                   APP_CONFIG_TYPE_UNSIGNED, &read, nullptr));
    EXPECT_EQ(read, 7u);
    for (const char *bad : {"SOFTWARE\\Sarvo\\Plugins\\..\\..\\x", "SOFTWARE\\Sarvo\\Plugins\\a/b",
                            "SOFTWARE\\Sarvo\\\\x", "SOFTWARE\\Sarvo\\Plugins\\."})
        EXPECT_FALSE(AppConfigurationSetValueWithPath(1, bad, "v", APP_CONFIG_TYPE_UNSIGNED, &value, nullptr)) << bad;
    EXPECT_FALSE(AppConfigurationSetValueWithPath(1, "SOFTWARE\\x", "v", 4, &value, nullptr));
    // A machine key the system describes is read-only.
    EXPECT_FALSE(AppConfigurationSetValueWithPath(2, "SYSTEM\\CurrentControlSet\\Control\\SystemInformation", "v",
                                                  APP_CONFIG_TYPE_UNSIGNED, &value, nullptr));
}

}  // namespace
