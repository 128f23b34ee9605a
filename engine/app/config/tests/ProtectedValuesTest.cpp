#include <fstream>
#include <mutex>
#include <string>

#include "ConfigTestSupport.h"
#include "TestFiles.h"
#include "ZelLog.h"
#include "ZelLogFilter.h"
#include "ZelTime.h"

namespace {

using win::DWORD;

ZelTime g_now = 1700000000LL * 1000000000LL;
ZelTime FixedClock(void *) { return g_now; }

class ProtectedValuesTest : public ConfigFolders
{
  protected:
    void SetUp() override
    {
        ConfigFolders::SetUp();
        ZelTimeSetWallClockHook(&FixedClock, nullptr);
    }
    void TearDown() override
    {
        ZelTimeSetWallClockHook(nullptr, nullptr);
        ConfigFolders::TearDown();
    }
    static std::vector<uint8_t> Zone()
    {
        std::vector<uint8_t> data;
        DWORD type = 0;
        EXPECT_TRUE(Stored("Protected Zone", &type, &data));
        EXPECT_EQ(type, win::REG_BINARY);
        return data;
    }
};

std::string Hex(const ZelUint8 *bytes, size_t n)
{
    std::string out;
    char pair[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

TEST_F(ProtectedValuesTest, SecretsSurviveARestartCutToTheirSlots)
{
    Start();
    const std::string longPassword(300, 'p');
    const std::string longPassphrase(2000, 'q');
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, longPassword.c_str()));
    ASSERT_TRUE(AppConfigurationSetPassphrase(&appConfig, longPassphrase.c_str()));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "token"));
    ASSERT_TRUE(AppConfigurationSetWebProxyPassword(&appConfig, "proxy secret"));
    ASSERT_TRUE(AppConfigurationSetExternalAccessToken(&appConfig, "external"));
    const std::string name239(239, 'd');
    for (ZelUint32 i = 0; i < 9; ++i)
        ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&appConfig, ("d" + std::to_string(i)).c_str(), i));
    EXPECT_EQ(AppConfigurationGetNumOfApprovedDomainNames(&appConfig), 9u);
    // Slot 9 ends in the check bytes: 240 bytes do not fit, 239 do.
    EXPECT_FALSE(AppConfigurationSetApprovedDomainNamesListAt(&appConfig, std::string(240, 'x').c_str(), 9));
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&appConfig, name239.c_str(), 9));
    EXPECT_EQ(AppConfigurationGetNumOfApprovedDomainNames(&appConfig), 10u);
    EXPECT_EQ(Zone().size(), 5672u);
    Restart();
    EXPECT_EQ(AppConfigurationGetPassword(&appConfig), std::string(255, 'p'));
    EXPECT_EQ(AppConfigurationGetPassphrase(&appConfig), std::string(1023, 'q'));
    EXPECT_STREQ(AppConfigurationGetAuthToken(&appConfig), "token");
    EXPECT_STREQ(AppConfigurationGetWebProxyPassword(&appConfig), "proxy secret");
    EXPECT_STREQ(AppConfigurationGetExternalAccessToken(&appConfig), "external");
    EXPECT_EQ(AppConfigurationGetApprovedDomainNamesListAt(&appConfig, 9), name239);
    EXPECT_STREQ(AppConfigurationGetApprovedDomainNamesListAt(&appConfig, 3), "d3");
    EXPECT_EQ(AppConfigurationGetNumOfApprovedDomainNames(&appConfig), 10u);
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, ""));
    Restart();
    EXPECT_STREQ(AppConfigurationGetPassword(&appConfig), "");
}

TEST_F(ProtectedValuesTest, OpensslDeciphersTheStoredValueToTheWholeBlock)
{
    Start();
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "hunter2"));
    const std::vector<uint8_t> zone = Zone();
    ASSERT_EQ(zone.size(), 5672u);
    const std::string cipherFile = folder_ + "/zone.bin";
    const std::string plainFile = folder_ + "/zone.plain";
    std::ofstream(cipherFile, std::ios::binary).write(reinterpret_cast<const char *>(zone.data()), zone.size());
    ZelUint8 key[24];
    ZelUint8 iv[8];
    ASSERT_TRUE(AppConfigurationGetCipherInputsForTest(key, iv));
    const std::string command = "openssl enc -d -des-ede3-cbc -K " + Hex(key, 24) + " -iv " + Hex(iv, 8) + " -in " +
                                cipherFile + " -out " + plainFile;
    ASSERT_EQ(system(command.c_str()), 0) << command;
    const std::string plain = quorveltest::ReadFileText(plainFile);
    ASSERT_EQ(plain.size(), 5664u);
    EXPECT_EQ(plain.substr(0, 16), plain.substr(5648, 16));
    EXPECT_EQ(plain.substr(16, 8), std::string("hunter2\0", 8));
}

TEST_F(ProtectedValuesTest, StoresInOneSecondAreEqualAndInAnotherDiffer)
{
    Start();
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "same"));
    const std::vector<uint8_t> first = Zone();
    g_now += 999000000;  // still the same second
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "same"));
    EXPECT_EQ(Zone(), first);
    g_now += 1000000000;
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "same"));
    EXPECT_NE(Zone(), first);
}

TEST_F(ProtectedValuesTest, DamagedOrForeignValuesEmptyEverySecret)
{
    const struct {
        const char *what;
        int flip;            // byte to flip, or -1
        bool otherIdentity;  // read back under another endpoint identifier
        bool truncate;
    } cases[] = {{"flipped byte of the first block", 3, false, false},
                 {"flipped byte before the check bytes", 5650, false, false},
                 {"flipped padding byte", 5671, false, false},
                 {"other endpoint", -1, true, false},
                 {"cut short", -1, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UseIdentity("0123456789ABCDEF0123456789ABCDEF", 0x42);
        Restart();
        ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "secret"));
        ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&appConfig, "example.com", 0));
        std::vector<uint8_t> zone = Zone();
        if (c.flip >= 0) zone[static_cast<size_t>(c.flip)] ^= 0x01;
        if (c.truncate) zone.resize(5000);
        Put("Protected Zone", win::REG_BINARY, zone);
        if (c.otherIdentity) UseIdentity("FEDCBA9876543210FEDCBA9876543210", 0x11);
        Restart();
        EXPECT_STREQ(AppConfigurationGetPassword(&appConfig), "");
        EXPECT_EQ(AppConfigurationGetNumOfApprovedDomainNames(&appConfig), 0u);
        EXPECT_TRUE(Zone().empty());
    }
    // A value larger than the block plus its padding room is not read at all.
    Put("Protected Zone", win::REG_BINARY, std::vector<uint8_t>(8000, 1));
    Restart();
    EXPECT_TRUE(Zone().empty());
}

TEST_F(ProtectedValuesTest, WithoutAnEndpointIdentifierTheStoredValueIsEmptied)
{
    Start();
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "kept"));
    AppEndpointIdentifierSetFailForTest(ZEL_TRUE);
    AppConfigurationResetCipherForTest();
    EXPECT_TRUE(AppConfigurationSetPassword(&appConfig, "new"));  // the empty value was written
    EXPECT_TRUE(Zone().empty());
    EXPECT_STREQ(AppConfigurationGetPassword(&appConfig), "new");
    ZelUint8 buffer[64] = {};
    ZelUint32 length = 32;
    EXPECT_EQ(CryptBinaryField(buffer, &length, 1, nullptr), 1);
}

TEST_F(ProtectedValuesTest, KeyConstantsAreASettingAndTheKeyFollowsTheIdentifier)
{
    ZelUint8 key[24], iv[8], other[24], otherIv[8];
    ASSERT_TRUE(AppConfigurationGetCipherInputsForTest(key, iv));
    EXPECT_EQ(Hex(iv, 8), "4243444546474849");  // the companion's first 8 bytes
    UseIdentity("FEDCBA9876543210FEDCBA9876543210", 0x42);
    ASSERT_TRUE(AppConfigurationGetCipherInputsForTest(other, otherIv));
    EXPECT_NE(Hex(key, 24), Hex(other, 24));
    UseIdentity("0123456789ABCDEF0123456789ABCDEF", 0x42);
    ZelUint8 first[8], second[8];
    // The built-in pair, read back by setting it: any change must move the key.
    const ZelUint8 zeros[8] = {};
    AppConfigurationSetKeyConstants(zeros, zeros);
    ASSERT_TRUE(AppConfigurationGetCipherInputsForTest(other, otherIv));
    EXPECT_NE(Hex(key, 24), Hex(other, 24));
    const ZelUint8 builtInFirst[8] = {0x5a, 0x17, 0xc3, 0x88, 0x2e, 0x91, 0x4b, 0xf0};
    const ZelUint8 builtInSecond[8] = {0x39, 0xd4, 0x06, 0x7b, 0xe2, 0x5f, 0xa8, 0x13};
    memcpy(first, builtInFirst, 8);
    memcpy(second, builtInSecond, 8);
    AppConfigurationSetKeyConstants(first, second);
    ASSERT_TRUE(AppConfigurationGetCipherInputsForTest(other, otherIv));
    EXPECT_EQ(Hex(key, 24), Hex(other, 24));
}

std::mutex g_logMutex;
std::string g_logged;

void Capture(ZelLogListener *, const ZelLogRecord *record)
{
    std::lock_guard<std::mutex> guard(g_logMutex);
    g_logged += record->message;
    g_logged += '\n';
}

TEST_F(ProtectedValuesTest, NoLogLineHoldsASecret)
{
    ZelLogListener listener;
    ASSERT_NE(ZelLogListenerConstruct(&listener, &Capture, nullptr, ZelAllocatorGetDefault()), nullptr);
    const ZelInt32 category = ZelLogRegisterCategory("App", "Client logic and start-up");
    ASSERT_GE(category, 0);
    ASSERT_TRUE(ZelLogListenerAddCategoryLevels(&listener, static_cast<ZelLogLevelMask>(ZEL_LOG_LEVEL_SET_ALL_LEVELS),
                                                category));
    ASSERT_TRUE(ZelLogAddListener(&listener));
    Start();
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "Pa55-word-XYZ"));
    Put("Protected Zone", win::REG_BINARY, std::vector<uint8_t>(5672, 7));
    Restart();
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);
    EXPECT_NE(g_logged.find("Cryptography error"), std::string::npos);  // the listener did see the store
    EXPECT_EQ(g_logged.find("Pa55-word-XYZ"), std::string::npos);
}

}  // namespace

// A reader on another thread keeps the secret it read: a change publishes a
// new text rather than rewriting the one handed out, which could show a
// reader half of the old password and half of the new one.
TEST_F(ProtectedValuesTest, ATextReadBeforeAChangeKeepsItsValue)
{
    Start();
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "first password"));
    ASSERT_TRUE(AppConfigurationSetPassphrase(&appConfig, "first passphrase"));
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&appConfig, "first.test", 9));
    const char *password = AppConfigurationGetPassword(&appConfig);
    const char *passphrase = AppConfigurationGetPassphrase(&appConfig);
    const char *domain = AppConfigurationGetApprovedDomainNamesListAt(&appConfig, 9);
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "second"));
    ASSERT_TRUE(AppConfigurationSetPassphrase(&appConfig, ""));
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&appConfig, "b.test", 9));
    EXPECT_STREQ("first password", password);
    EXPECT_STREQ("first passphrase", passphrase);
    EXPECT_STREQ("first.test", domain);
    EXPECT_STREQ("second", AppConfigurationGetPassword(&appConfig));
    EXPECT_STREQ("", AppConfigurationGetPassphrase(&appConfig));
    EXPECT_STREQ("b.test", AppConfigurationGetApprovedDomainNamesListAt(&appConfig, 9));
    Restart();
    EXPECT_STREQ("second", AppConfigurationGetPassword(&appConfig));
    EXPECT_STREQ("b.test", AppConfigurationGetApprovedDomainNamesListAt(&appConfig, 9));
}

TEST_F(ProtectedValuesTest, ASecretStoredAgainKeepsTheCopyItReturned)
{
    // Copies of the secrets are kept to the end: every sign-in stores them
    // again, and an unchanged one must not add a copy each time.
    const struct
    {
        const char *name;
        ZelBool (*set)(AppConfiguration_ *, const char *);
        const char *(*get)(AppConfiguration_ *);
    } secrets[] = {
        {"password", AppConfigurationSetPassword, AppConfigurationGetPassword},
        {"auth token", AppConfigurationSetAuthToken, AppConfigurationGetAuthToken},
    };
    Start();
    for (const auto &secret : secrets)
    {
        for (const char *text : {"", "a secret long enough to be kept on the heap"})
        {
            ASSERT_TRUE(secret.set(&appConfig, text));
            const char *first = secret.get(&appConfig);
            ASSERT_TRUE(secret.set(&appConfig, text));
            EXPECT_EQ(secret.get(&appConfig), first) << secret.name << " '" << text << "'";
        }
        const char *before = secret.get(&appConfig);
        ASSERT_TRUE(secret.set(&appConfig, "another"));
        EXPECT_STREQ(secret.get(&appConfig), "another") << secret.name;
        EXPECT_STREQ(before, "a secret long enough to be kept on the heap") << secret.name;
    }
    Restart();
    EXPECT_STREQ("another", AppConfigurationGetPassword(&appConfig));
}
