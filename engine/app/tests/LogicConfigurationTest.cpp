// The configuration record: what the get fills, what the set applies and the
// refusal bits it answers, through the engine's request export.
#include <string.h>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicConfiguration.h"

namespace {

// A device-selection manager with fixed lists that records selections.
struct FakeDevices
{
    // The type indexes the four-entry arrays without a check, so it must be below 4.
    static ZelBool List(ZelUint32 type, ZelUint32 *count, ZelInt32 *selected)
    {
        *count = counts[type];
        *selected = selections[type];
        return ZEL_TRUE;
    }
    static ZelBool NameAt(ZelUint32 type, ZelUint32 index, char *name, ZelUint32 size)
    {
        // The name carries type and index, so a test can tell which entry landed in a slot:
        // "device 2.29" is entry 29 of type 2. snprintf cuts a long name and still ends it with a
        // NUL.
        snprintf(name, size, "device %u.%u", type, index);
        return ZEL_TRUE;
    }
    static ZelBool Select(ZelUint32 type, ZelInt32 index)
    {
        // The call is logged and also takes effect, so a later List reports the new index; -1
        // stands for no selection.
        selected.emplace_back(type, index);
        selections[type] = index;
        return ZEL_TRUE;
    }
    // These arrays are static and outlive a test, so a test that installs the table first sets the
    // entries it depends on.
    static inline ZelUint32 counts[4] = {};
    static inline ZelInt32 selections[4] = {-1, -1, -1, -1};
    static inline std::vector<std::pair<ZelUint32, ZelInt32>> selected;
    static constexpr AppLogicDeviceOperations kOperations = {List, NameAt, Select, nullptr, nullptr};
};

using Record = std::vector<unsigned char>;

class LogicConfiguration : public EngineFolders
{
  protected:
    void SetUp() override
    {
        // The base prepares the folders before the engine starts. A failed ASSERT in SetUp makes
        // the test framework skip the test body.
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
    }
    void TearDown() override
    {
        AppLogicSetDeviceOperations(nullptr);
        EngineFolders::TearDown();
    }
    Record Get()
    {
        // The 0xEE fill makes a field the get leaves out visible: a count that was not written
        // would read 0xEEEEEEEE instead of 0.
        Record record(SARVO_CLIENT_CONFIGURATION_SIZE, 0xEE);
        EXPECT_EQ(0u, SarvoClientSendRequest(100100, record.data(), record.size()));
        return record;
    }
    ZelUint32 Set(Record record) { return SarvoClientSendRequest(100101, record.data(), record.size()); }
    static void Put(Record &record, ZelUint32 offset, ZelUint32 value) { memcpy(&record[offset], &value, 4); }
    static void PutText(Record &record, ZelUint32 offset, const char *text) { strcpy((char *)&record[offset], text); }
    // Reads up to the first NUL, so the text at this offset must be ended within the record.
    static std::string Text(const Record &record, ZelUint32 offset) { return (const char *)&record[offset]; }
    OutRecorder out_;
};

TEST_F(LogicConfiguration, UnchangedRecordAppliesNothingAndWrongSizesAreNotRead)
{
    const Record first = Get();
    EXPECT_EQ(0xFFFFFFFFu, Word(first, SARVO_CLIENT_CONFIGURATION_MIC_SELECTED)) << "no device manager: no selection";
    EXPECT_EQ(0u, Word(first, SARVO_CLIENT_CONFIGURATION_MIC_COUNT));
    EXPECT_EQ(AppConfigurationGetMediaLowPort(&appConfig), Word(first, SARVO_CLIENT_CONFIGURATION_MEDIA_LOW_PORT));
    EXPECT_EQ(AppConfigurationGetAutoStart(&appConfig), Word(first, SARVO_CLIENT_CONFIGURATION_AUTO_START));
    EXPECT_EQ(0u, Set(first));
    // Compares every byte, so setting a record just read must leave no trace in any field.
    EXPECT_EQ(first, Get());

    // Heap blocks one byte short: AddressSanitizer catches any read or write.
    Record shortRecord(SARVO_CLIENT_CONFIGURATION_SIZE - 1, 0x5A);
    EXPECT_EQ(2u, SarvoClientSendRequest(100101, shortRecord.data(), shortRecord.size()));
    EXPECT_EQ(2u, SarvoClientSendRequest(100100, shortRecord.data(), shortRecord.size()));
    // Both refused requests must leave the caller's buffer as it was, the get included.
    EXPECT_EQ(Record(SARVO_CLIENT_CONFIGURATION_SIZE - 1, 0x5A), shortRecord);
}

TEST_F(LogicConfiguration, EachRefusalAddsItsBitAndTheRestIsApplied)
{
    struct Case
    {
        const char *what;
        ZelUint32 offset;
        ZelUint32 value;
        // The set's whole return value, where 0 means accepted. The refusals use separate bits (8,
        // 32, 128, 1048576, 2097152), so several in one set could be told apart.
        ZelUint32 result;
    };
    // No device table is installed in this test, so the device counts are 0 and even index 0 is
    // out of range: microphone index 0 answers 8.
    const Case cases[] = {
        {"microphone index equal to the count", SARVO_CLIENT_CONFIGURATION_MIC_SELECTED, 0, 8},
        {"speaker index past the count", SARVO_CLIENT_CONFIGURATION_SPEAKER_SELECTED, 3, 32},
        {"camera index past the count", SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED, 0, 128},
        {"video preference 5", SARVO_CLIENT_CONFIGURATION_VIDEO_PREFERENCE, 5, 1048576},
        {"video preference 50", SARVO_CLIENT_CONFIGURATION_VIDEO_PREFERENCE, 50, 0},
        {"video preference 22", SARVO_CLIENT_CONFIGURATION_VIDEO_PREFERENCE, 22, 0},
        {"self-view policy 3", SARVO_CLIENT_CONFIGURATION_SELF_VIEW_POLICY, 3, 2097152},
        {"self-view policy 1", SARVO_CLIENT_CONFIGURATION_SELF_VIEW_POLICY, 1, 0},
    };
    for (const Case &c : cases) {
        Record record = Get();
        const bool autoAnswer = Word(record, SARVO_CLIENT_CONFIGURATION_AUTO_ANSWER) != 0;
        Put(record, c.offset, c.value);
        // Auto answer is turned over in the same record as the tested value; reading it back shows
        // that a refusal does not stop the remaining fields from being applied.
        Put(record, SARVO_CLIENT_CONFIGURATION_AUTO_ANSWER, !autoAnswer);
        EXPECT_EQ(c.result, Set(record)) << c.what;
        const Record after = Get();
        EXPECT_EQ(!autoAnswer, Word(after, SARVO_CLIENT_CONFIGURATION_AUTO_ANSWER) != 0) << c.what;
        // An accepted value must be read back and a refused one must not. This works because the
        // refused values differ from the stored ones, such as microphone 0 against 0xFFFFFFFF.
        EXPECT_EQ(c.result == 0, Word(after, c.offset) == c.value) << c.what;
    }
}

TEST_F(LogicConfiguration, DeviceListsAreCutToThirtyAndCameraMinusOneDeselects)
{
    FakeDevices::counts[APP_DEVICE_MICROPHONE] = 31;
    // Index 30 is the 31st microphone, the one that falls off a list of 30, so the record has to
    // report no selection instead of an index past its own count.
    FakeDevices::selections[APP_DEVICE_MICROPHONE] = 30;
    FakeDevices::counts[APP_DEVICE_CAMERA] = 2;
    FakeDevices::selections[APP_DEVICE_CAMERA] = 1;
    FakeDevices::selected.clear();
    AppLogicSetDeviceOperations(&FakeDevices::kOperations);
    const std::string longProxy(100, 'p');
    ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, longProxy.c_str()));

    LogRecorder log;
    Record record = Get();
    EXPECT_EQ(1u, log.Count("Found 31 microphones. Will return only 30"));
    EXPECT_EQ(30u, Word(record, SARVO_CLIENT_CONFIGURATION_MIC_COUNT));
    EXPECT_EQ(0xFFFFFFFFu, Word(record, SARVO_CLIENT_CONFIGURATION_MIC_SELECTED));
    // Names lie 128 bytes apart, so the last of the 30 starts 29 * 128 = 3712 bytes into the
    // block.
    EXPECT_EQ("device 2.29", Text(record, SARVO_CLIENT_CONFIGURATION_MIC_NAMES + 29 * 128));
    EXPECT_EQ("", Text(record, SARVO_CLIENT_CONFIGURATION_MIC_DEVICE_NAMES));
    EXPECT_EQ(1u, Word(record, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED));
    EXPECT_EQ(1u, Word(record, SARVO_CLIENT_CONFIGURATION_PROXY_COUNT));
    // Of the 100 characters 63 are kept, and the NUL takes the 64th byte of the slot.
    EXPECT_EQ(std::string(63, 'p'), Text(record, SARVO_CLIENT_CONFIGURATION_PROXIES));
    // The rest of the slot must be zero although Get handed in a buffer full of 0xEE, so the get
    // has to clear the tail itself.
    for (ZelUint32 i = 64; i < SARVO_CLIENT_CONFIGURATION_PROXY_SLOT; ++i)
        ASSERT_EQ(0, record[SARVO_CLIENT_CONFIGURATION_PROXIES + i]) << i;

    Put(record, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED, 0xFFFFFFFFu);
    EXPECT_EQ(0u, Set(record));
    // One selection is expected although the record shows the microphone as unselected too. That
    // field was sent back as it was read, so microphone 30 stays selected in the device table.
    ASSERT_EQ(1u, FakeDevices::selected.size());
    EXPECT_EQ(std::make_pair(APP_DEVICE_CAMERA, -1), FakeDevices::selected[0]);
    EXPECT_EQ(1u, log.Count("Camera selection changed via GUI to no selection"));
}

TEST_F(LogicConfiguration, PasswordsTravelInTheRecordButNeverToTheLog)
{
    Record record = Get();
    PutText(record, SARVO_CLIENT_CONFIGURATION_PASSWORD, "AccountS3cret");
    PutText(record, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PASSWORD, "ProxyS3cret");
    PutText(record, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_USERNAME, "proxyuser");
    // A text without its NUL is cut at its slot's end, never read past.
    memset(&record[SARVO_CLIENT_CONFIGURATION_SERVER_PORT], '7', SARVO_CLIENT_CONFIGURATION_SERVER_PORT_SIZE);
    // Recording starts before the set and goes on through the following get, so the search for
    // passwords covers both directions.
    LogRecorder log;
    EXPECT_EQ(0u, Set(record));
    const Record after = Get();
    EXPECT_EQ("AccountS3cret", Text(after, SARVO_CLIENT_CONFIGURATION_PASSWORD));
    EXPECT_EQ("ProxyS3cret", Text(after, SARVO_CLIENT_CONFIGURATION_WEB_PROXY_PASSWORD));
    // The slot was filled with sevens and no NUL; five of them come back.
    EXPECT_EQ("77777", Text(after, SARVO_CLIENT_CONFIGURATION_SERVER_PORT));
    EXPECT_EQ(1u, log.Count("Web Proxy PWD set to *****"));
    EXPECT_EQ(1u, log.Count("Web Proxy UN set to proxyuser"));
    // Both test passwords contain "S3cret", so one search finds either of them in a line.
    for (const std::string &line : log.Lines()) EXPECT_EQ(std::string::npos, line.find("S3cret")) << line;
}

TEST_F(LogicConfiguration, PrivateGetConfigurationAlwaysAnswers)
{
    Record block(SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE, 0);
    // This leading word comes back in the answer, where the record follows it at offset 4.
    Put(block, 0, 0x01020304);
    ASSERT_TRUE(SarvoClientSendEvent(200700, block.data(), block.size()));
    // A block of 100 bytes is too short for the get, yet it must still be answered with a block of
    // full size.
    ASSERT_TRUE(SarvoClientSendEvent(200700, block.data(), 100));
    // The answers arrive as OUT events after the sends have returned, so both are awaited before
    // they are read.
    out_.WaitFor(200800, 2);
    const auto answers = out_.WithId(200800);
    const Record expected = Get();
    // ASSERT rather than EXPECT, because the comparisons below step through the blocks at fixed
    // offsets.
    for (const OutEvent &answer : answers) ASSERT_EQ(SARVO_CLIENT_PRIVATE_CONFIGURATION_SIZE, answer.block.size());
    EXPECT_EQ(0x01020304u, Word(answers[0].block, 0));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), answers[0].block.begin() + 4));
    EXPECT_EQ(Record(SARVO_CLIENT_CONFIGURATION_SIZE, 0), Record(answers[1].block.begin() + 4, answers[1].block.end()))
        << "a refused get leaves the record as sent";
}

// The record the get fills, judged by the layout script; a byte written
// into a proxy slot's unfilled tail must fail it.
TEST_F(LogicConfiguration, FilledRecordMatchesTheSharedLayout)
{
    FakeDevices::counts[APP_DEVICE_MICROPHONE] = 3;
    FakeDevices::selections[APP_DEVICE_MICROPHONE] = 1;
    FakeDevices::counts[APP_DEVICE_SPEAKER] = 2;
    FakeDevices::selections[APP_DEVICE_SPEAKER] = 0;
    FakeDevices::counts[APP_DEVICE_CAMERA] = 1;
    // One camera with none selected gives the layout script a -1 beside the valid indexes of the
    // other two lists.
    FakeDevices::selections[APP_DEVICE_CAMERA] = -1;
    AppLogicSetDeviceOperations(&FakeDevices::kOperations);
    // 90 characters overfill a proxy slot, while the next proxy leaves most of its slot unused, so
    // the script sees a cut text and a short one.
    ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, std::string(90, 'a').c_str()));
    ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, "proxy.example:443"));
    ASSERT_TRUE(AppConfigurationSetRingtoneDeviceName(&appConfig, std::string(80, 'r').c_str()));
    ASSERT_TRUE(AppConfigurationSetWebProxyPort(&appConfig, "8080"));

    Record record = Get();
    const std::string path = folder_ + "/record.bin";
    const std::string command = std::string("python3 ") + CONFIGURATION_LAYOUT_SCRIPT + " " +
                                SARVO_CONFIGURATION_HEADER + " " + path;
    // The stream is closed when the lambda returns, so the bytes are on file before the script
    // opens it. Opening again replaces the former content.
    auto write = [&](const Record &bytes) {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(record);
    EXPECT_EQ(0, system(command.c_str()));
    // Byte 64 of the second proxy slot lies beyond the longest text and its NUL, so no valid
    // record has anything but zero there.
    record[SARVO_CLIENT_CONFIGURATION_PROXIES + SARVO_CLIENT_CONFIGURATION_PROXY_SLOT + 64] = 'x';
    write(record);
    // Proves that the script can fail at all; its expected complaint is kept out of the test
    // output.
    EXPECT_NE(0, system((command + " >/dev/null").c_str()));
}

}  // namespace

namespace {

// The far-end camera control flags are stored through their setters, each
// logging the value it stores; an unchanged flag is not stored again.
TEST_F(LogicConfiguration, FarEndCameraFlagsAreStoredAndLogged)
{
    struct Case
    {
        ZelUint32 offset;
        const char *name;
        // Reads the flag from the configuration directly, so the check does not rest on the
        // record's own get.
        ZelUint32 (*stored)(AppConfiguration_ *);
    };
    const Case cases[] = {
        {SARVO_CLIENT_CONFIGURATION_FECC_ENDPOINT, "Endpoint", AppConfigurationGetFeccEndpoint},
        {SARVO_CLIENT_CONFIGURATION_FECC_CONTROLLER, "Controller", AppConfigurationGetFeccController},
    };
    for (const Case &c : cases) {
        // Each flag is turned over and back.
        const ZelUint32 first = Word(Get(), c.offset) != 0 ? 0u : 1u;
        // The first value is the opposite of the stored one, so both rounds are real changes: a
        // stored 1 gives 0, then 1, and the flag ends as it began.
        for (const ZelUint32 value : {first, 1u - first}) {
            const std::string line = std::string("Setting FECC ") + c.name + " to " + std::to_string(value);
            Record record = Get();
            Put(record, c.offset, value);
            // A new recorder for each value lets the counts below start from zero.
            LogRecorder log;
            EXPECT_EQ(0u, Set(record)) << line;
            EXPECT_EQ(1u, log.Count(line)) << line;
            EXPECT_EQ(value, c.stored(&appConfig)) << line;
            // The same record again changes nothing and logs nothing.
            EXPECT_EQ(0u, Set(record)) << line;
            EXPECT_EQ(1u, log.Count(line)) << line;
        }
    }
}

}  // namespace
