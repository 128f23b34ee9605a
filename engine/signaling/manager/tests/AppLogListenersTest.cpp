#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppConsoleLog.h"
#include "AppFileLogListener.h"
#include "AppLogListenerFormat.h"
#include "ZelCoreTestSupport.h"
#include "ZelLogFilter.h"
#include "ZelRuntimeTestAllocator.h"

namespace fs = std::filesystem;

namespace {

// 2026-12-14 00:30:05.123 UTC, 08:30:05.123 in the tests' time zone.
const ZelTime kStart = 1797208205LL * ZEL_TIME_NS_PER_SEC + 123 * ZEL_TIME_NS_PER_MS;
const char kStartName[] = "20261214_083005";

ZelTime s_now;
std::vector<std::string> s_consoleLines;

ZelTime FakeWallClock(void *)
{
    return s_now;
}

void CollectConsoleLine(const char *line)
{
    s_consoleLines.push_back(line);
}

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CurrentFileName()
{
    char name[APP_FILE_LOG_PATH_SIZE];
    AppFileLogGetFileName(name, sizeof(name));
    return name;
}

class AppLogListenersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        // Eight hours east of UTC, without summer time.
        setenv("TZ", "XST-8", 1);
        tzset();
        char pattern[] = "/tmp/applog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        s_now = kStart;
        AppFileLogSetWallClockHook(FakeWallClock, nullptr);
        AppFileLogListenerSetMaxFiles(APP_FILE_LOG_DEFAULT_MAX_FILES);
        s_consoleLines.clear();
        AppConsoleLogSetCallback(CollectConsoleLine);
        AppConsoleLogEnable();
        category_ = ZelLogRegisterCategory("AppLogTest", "listener tests");
    }

    void TearDown() override
    {
        AppConsoleLogDisable();
        AppConsoleLogSetCallback(nullptr);
        AppFileLogSetWallClockHook(nullptr, nullptr);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        EXPECT_EQ(allocator_.Outstanding(), 0);
    }

    AppFileLogListener *Open(const char *prefix, ZelInt32 maxSize)
    {
        return AppFileLogListenerConstruct(&file_, dir_.c_str(), prefix, maxSize, allocator_.Get());
    }

    ZelLogRecord Record(ZelLogLevel level, const char *message)
    {
        return ZelLogRecord{level, category_, "src/app.c", 77, "Run", message, "Main", kStart};
    }

    static void Deliver(ZelLogListener *listener, const ZelLogRecord &record)
    {
        listener->callback(listener, &record);
    }

    // The folder's file names, sorted.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void Touch(const std::string &name) { std::ofstream(fs::path(dir_) / name) << "old\n"; }

    zeltest::OsScope os_;
    ZelRuntimeTestAllocator allocator_;
    std::string dir_;
    ZelInt32 category_ = -1;
    AppFileLogListener file_;
};

TEST_F(AppLogListenersTest, WritesGoldenLinesPerLevelToFileAndConsole)
{
    struct Case
    {
        ZelLogLevel level;
        const char *fileLine;
        const char *consoleLine;
    };
    const Case cases[] = {
        {0,
         "12-14 08:30:05.123 FATAL AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n",
         "12-14 08:30:05.123 FATAL AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n"},
        {1,
         "12-14 08:30:05.123 ERROR AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n",
         "12-14 08:30:05.123 ERROR AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n"},
        {2,
         "12-14 08:30:05.123 WARN  AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n",
         "12-14 08:30:05.123 WARNING AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n"},
        {3,
         "12-14 08:30:05.123 INFO  AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n",
         "12-14 08:30:05.123 INFO  AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n"},
        {4,
         "12-14 08:30:05.123 DEBUG AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n",
         "12-14 08:30:05.123 DEBUG AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n"},
        {5,
         "12-14 08:30:05.123 SENT  AppLogTest    [ Main, Run, src/app.c:77 ] hello\n",
         "12-14 08:30:05.123 SENT  AppLogTest    [ Main, Run, src/app.c:77] hello\n"},
        {6,
         "12-14 08:30:05.123 RCVD  AppLogTest    [ Main, Run, src/app.c:77 ] hello\n",
         "12-14 08:30:05.123 RECEIVED AppLogTest    [ Main, Run, src/app.c:77] hello\n"},
        {7,
         "12-14 08:30:05.123 ENTER AppLogTest    [ Main, Run, src/app.c:77 ] hello\n",
         "12-14 08:30:05.123 ENTER AppLogTest    [ Main, Run, src/app.c:77] hello\n"},
        {8,
         "12-14 08:30:05.123 LEAVE AppLogTest    [ Main, Run, src/app.c:77 ] hello\n",
         "12-14 08:30:05.123 LEAVE AppLogTest    [ Main, Run, src/app.c:77] hello\n"},
        {9,
         "12-14 08:30:05.123       AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n",
         "12-14 08:30:05.123       AppLogTest    hello                                                    [ Main, Run, src/app.c:77 ]\n"},
    };
    ASSERT_NE(Open("Golden_", -1), nullptr);
    AppConsoleLogListener console;
    ASSERT_NE(AppConsoleLogListenerConstruct(&console, allocator_.Get()), nullptr);
    std::string expectedFile;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        s_consoleLines.clear();
        Deliver(&file_.base, Record(c.level, "hello"));
        Deliver(&console.base, Record(c.level, "hello"));
        expectedFile += c.fileLine;
        EXPECT_EQ(ReadFile(CurrentFileName()), expectedFile);  // flushed after every record
        EXPECT_EQ(s_consoleLines, std::vector<std::string>{c.consoleLine});
    }
    // Later and earlier seconds, and milliseconds within them.
    for (ZelTime offset : {877 * ZEL_TIME_NS_PER_MS, 878 * ZEL_TIME_NS_PER_MS, -124 * ZEL_TIME_NS_PER_MS}) {
        ZelLogRecord record = Record(ZEL_LOG_LEVEL_SENT, "t");
        record.time = kStart + offset;
        Deliver(&file_.base, record);
    }
    expectedFile += "12-14 08:30:06.000 SENT  AppLogTest    [ Main, Run, src/app.c:77 ] t\n"
                    "12-14 08:30:06.001 SENT  AppLogTest    [ Main, Run, src/app.c:77 ] t\n"
                    "12-14 08:30:04.999 SENT  AppLogTest    [ Main, Run, src/app.c:77 ] t\n";
    EXPECT_EQ(ReadFile(CurrentFileName()), expectedFile);
    AppConsoleLogListenerDestruct(&console);
    AppFileLogListenerDestruct(&file_);
}

TEST_F(AppLogListenersTest, NamesMissingOriginsAndWritesMessagesAloneWhenAsked)
{
    ASSERT_NE(Open("Alone_", -1), nullptr);
    std::string path = CurrentFileName();
    ZelLogRecord record = Record(ZEL_LOG_LEVEL_SENT, nullptr);
    record.file = nullptr;
    record.function = "";
    Deliver(&file_.base, record);
    EXPECT_EQ(ReadFile(path), "12-14 08:30:05.123 SENT  AppLogTest    [ Main, <unknown func>, <unknown file>:77 ] \n");

    EXPECT_FALSE(AppLogListenerIsMessageOnly(&file_.base));
    AppLogListenerSetMessageOnly(&file_.base, ZEL_TRUE);
    EXPECT_TRUE(AppLogListenerIsMessageOnly(&file_.base));
    Deliver(&file_.base, Record(ZEL_LOG_LEVEL_INFO, "just this"));
    Deliver(&file_.base, Record(ZEL_LOG_LEVEL_INFO, ""));
    Deliver(&file_.base, Record(ZEL_LOG_LEVEL_RECEIVED, nullptr));
    AppFileLogListenerDestruct(&file_);
    EXPECT_EQ(ReadFile(path), "12-14 08:30:05.123 SENT  AppLogTest    [ Main, <unknown func>, <unknown file>:77 ] \n"
                              "just this\n### END ###");

    s_consoleLines.clear();
    AppConsoleLogListener console;
    ASSERT_NE(AppConsoleLogListenerConstruct(&console, allocator_.Get()), nullptr);
    AppLogListenerSetMessageOnly(&console.base, ZEL_TRUE);
    Deliver(&console.base, Record(ZEL_LOG_LEVEL_INFO, "console text"));
    Deliver(&console.base, Record(ZEL_LOG_LEVEL_INFO, ""));
    EXPECT_EQ(s_consoleLines, std::vector<std::string>{"console text\n"});
    AppConsoleLogListenerDestruct(&console);
}

// A record whose file line is exactly 300 bytes.
ZelLogRecord Line300(ZelLogRecord record, std::string &message)
{
    record.level = ZEL_LOG_LEVEL_INFO;
    // Time, level, category, the message and " [ Main, Run, src/app.c:77 ]\n".
    const size_t fixed = 18 + 1 + 5 + 1 + 13 + 1 + 29;
    message.assign(300 - fixed, 'm');
    record.message = message.c_str();
    return record;
}

TEST_F(AppLogListenersTest, MovesToANewFilePastTheSizeLimit)
{
    ASSERT_NE(Open(nullptr, 1000), nullptr);
    const std::string first = dir_ + "/SarvoDesktop_" + kStartName + ".log";
    EXPECT_EQ(CurrentFileName(), first);
    std::string message;
    ZelLogRecord record = Line300(Record(ZEL_LOG_LEVEL_INFO, ""), message);
    std::string line = "12-14 08:30:05.123 INFO  AppLogTest    " + message + " [ Main, Run, src/app.c:77 ]\n";
    ASSERT_EQ(line.size(), 300u);

    for (int i = 0; i < 3; i++)
        Deliver(&file_.base, record);
    EXPECT_EQ(CurrentFileName(), first);
    s_now += 2 * ZEL_TIME_NS_PER_SEC;
    Deliver(&file_.base, record);  // 1,200 bytes: past the limit

    EXPECT_EQ(ReadFile(first), line + line + line + line + "### MOVED TO NEW LOG ###");
    const std::string second = dir_ + "/SarvoDesktop_20261214_083007.log";
    EXPECT_EQ(CurrentFileName(), second);
    EXPECT_EQ(ReadFile(second), "");
    Deliver(&file_.base, record);

    // No limit: the file grows for ever.
    AppFileLogListenerSetMaxSize(&file_, -1);
    EXPECT_EQ(AppFileLogListenerGetMaxSize(&file_), -1);
    for (int i = 0; i < 20; i++)
        Deliver(&file_.base, record);
    EXPECT_EQ(CurrentFileName(), second);
    AppFileLogListenerDestruct(&file_);
    std::string expected;
    for (int i = 0; i < 21; i++)
        expected += line;
    EXPECT_EQ(ReadFile(second), expected + "### END ###");
    EXPECT_EQ(Files().size(), 2u);
}

TEST_F(AppLogListenersTest, KeepsSeparateFilesForChangesWithinOneSecondAndCopiesThePrefix)
{
    char prefix[16] = "Mine_";
    ASSERT_NE(Open(prefix, 100), nullptr);
    strcpy(prefix, "Evil_");
    std::string message;
    ZelLogRecord record = Line300(Record(ZEL_LOG_LEVEL_INFO, ""), message);
    Deliver(&file_.base, record);
    Deliver(&file_.base, record);
    s_now += 800 * ZEL_TIME_NS_PER_MS;  // 08:30:05.923, still the same second
    Deliver(&file_.base, record);
    AppFileLogListenerDestruct(&file_);

    const std::string base = std::string("Mine_") + kStartName;
    EXPECT_EQ(Files(), (std::vector<std::string>{base + ".log", base + "_1.log", base + "_2.log", base + "_3.log"}));
    const std::string line = "12-14 08:30:05.123 INFO  AppLogTest    " + message + " [ Main, Run, src/app.c:77 ]\n";
    for (const char *name : {".log", "_1.log", "_2.log"})
        EXPECT_EQ(ReadFile(dir_ + "/" + base + name), line + "### MOVED TO NEW LOG ###") << name;
    EXPECT_EQ(ReadFile(dir_ + "/" + base + "_3.log"), "### END ###");
}

TEST_F(AppLogListenersTest, DeletesTheOldestFilesBeyondTheNumberKept)
{
    // Oldest first; a second's later files carry _2, _10 (by value, not by byte).
    for (const char *stamp : {"20261201_000000", "20261201_000000_2", "20261201_000000_10", "20261202_000000",
                              "20261203_000000", "20261204_000000"})
        Touch(std::string("SarvoDesktop_") + stamp + ".log");
    Touch("SarvoDesktop_x.log");
    Touch("SarvoDesktop_.log");
    Touch("Other_20200101_000000.log");

    ASSERT_NE(Open(nullptr, -1), nullptr);  // a file change with five kept
    AppFileLogListenerDestruct(&file_);
    EXPECT_EQ(Files(), (std::vector<std::string>{"Other_20200101_000000.log", "SarvoDesktop_.log",
                                                 "SarvoDesktop_20261201_000000_10.log",
                                                 "SarvoDesktop_20261202_000000.log",
                                                 "SarvoDesktop_20261203_000000.log",
                                                 "SarvoDesktop_20261204_000000.log",
                                                 std::string("SarvoDesktop_") + kStartName + ".log",
                                                 "SarvoDesktop_x.log"}));

    AppFileLogListenerSetMaxFiles(1);
    s_now += ZEL_TIME_NS_PER_SEC;
    ASSERT_NE(Open(nullptr, -1), nullptr);
    AppFileLogListenerDestruct(&file_);
    EXPECT_EQ(Files(), (std::vector<std::string>{"Other_20200101_000000.log", "SarvoDesktop_.log",
                                                 "SarvoDesktop_20261214_083006.log", "SarvoDesktop_x.log"}));
    EXPECT_TRUE(s_consoleLines.empty());
}

TEST_F(AppLogListenersTest, OpensTheNewFileWhenAnOldOneCannotBeDeleted)
{
    // A folder in place of the oldest log file cannot be removed while it holds a file.
    fs::create_directory(fs::path(dir_) / "SarvoDesktop_20261201_000000.log");
    Touch("SarvoDesktop_20261201_000000.log/inside");
    Touch("SarvoDesktop_20261202_000000.log");
    AppFileLogListenerSetMaxFiles(0);

    ASSERT_NE(Open(nullptr, -1), nullptr);
    AppFileLogListenerDestruct(&file_);
    EXPECT_EQ(s_consoleLines, std::vector<std::string>{"Error in AppFileLogListenerLogFilesCleanup(): _wremove() "
                                                       "returned " + std::to_string(ENOTEMPTY)});
    EXPECT_EQ(Files(), (std::vector<std::string>{"SarvoDesktop_20261201_000000.log",
                                                 std::string("SarvoDesktop_") + kStartName + ".log"}));
}

TEST_F(AppLogListenersTest, ReportsNamesThatCannotBeMadeOrOpened)
{
    // An empty folder: nothing to clean up, said on the console, and the file opens.
    ASSERT_NE(Open(nullptr, -1), nullptr);
    AppFileLogListenerDestruct(&file_);
    EXPECT_EQ(s_consoleLines,
              std::vector<std::string>{"Error in AppFileLogListenerLogFilesCleanup(): getFileList() returned ZEL_FALSE"});

    s_consoleLines.clear();
    std::string missing = dir_ + "/missing";
    EXPECT_EQ(AppFileLogListenerConstruct(&file_, missing.c_str(), nullptr, -1, allocator_.Get()), nullptr);

    s_consoleLines.clear();
    std::string tooLong = dir_ + "/" + std::string(APP_FILE_LOG_PATH_SIZE, 'd');
    EXPECT_EQ(AppFileLogListenerConstruct(&file_, tooLong.c_str(), nullptr, -1, allocator_.Get()), nullptr);
    ASSERT_FALSE(s_consoleLines.empty());
    EXPECT_EQ(s_consoleLines.back(), "CreateFileName(): ZelSNPrintf() filename too long!\n");
}

TEST_F(AppLogListenersTest, KeepsTheFolderWithOneTrailingSeparatorAndCutsCopies)
{
    struct Case
    {
        const char *set;
        const char *kept;
    } cases[] = {{"logs", "logs/"}, {"/var/log/app/", "/var/log/app/"}, {"", ""}};
    char buffer[APP_FILE_LOG_PATH_SIZE];
    for (const Case &c : cases) {
        AppFileLogSetDirectory(c.set);
        AppFileLogGetDirectory(buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.kept);
    }
    AppFileLogSetFileName("/var/log/app/a.log");
    AppFileLogGetFileName(buffer, 5);
    EXPECT_STREQ(buffer, "/var");
    // The longest folder still gets its separator.
    std::string longest(APP_FILE_LOG_PATH_SIZE + 10, 'd');
    AppFileLogSetDirectory(longest.c_str());
    AppFileLogGetDirectory(buffer, sizeof(buffer));
    EXPECT_EQ(strlen(buffer), APP_FILE_LOG_PATH_SIZE - 1u);
    AppFileLogSetDirectory("");
}

TEST_F(AppLogListenersTest, ListenersTakeRecordsFromTheLog)
{
    ASSERT_NE(Open("Wired_", -1), nullptr);
    s_consoleLines.clear();
    AppConsoleLogListener console;
    ASSERT_NE(AppConsoleLogListenerConstruct(&console, allocator_.Get()), nullptr);
    ASSERT_TRUE(ZelLogListenerSetLevelCategory(&file_.base, ZEL_LOG_LEVEL_WARNING, category_, ZEL_TRUE));
    ASSERT_TRUE(ZelLogListenerSetLevelCategory(&console.base, ZEL_LOG_LEVEL_WARNING, category_, ZEL_TRUE));
    ASSERT_TRUE(ZelLogAddListener(&file_.base));
    ASSERT_TRUE(ZelLogAddListener(&console.base));
    ZelLogPrintf(ZEL_LOG_LEVEL_WARNING, category_, "src/w.c", 5, "Wire", "value %d", 42);
    ZelLogPrintf(ZEL_LOG_LEVEL_INFO, category_, "src/w.c", 6, "Wire", "not wanted");
    ZelLogRemoveListener(&console.base);
    ZelLogRemoveListener(&file_.base);
    std::string path = CurrentFileName();
    AppConsoleLogListenerDestruct(&console);
    AppFileLogListenerDestruct(&file_);

    std::string text = ReadFile(path);
    EXPECT_NE(text.find(" WARN  AppLogTest    value 42 "), std::string::npos) << text;
    EXPECT_EQ(text.find("not wanted"), std::string::npos);
    ASSERT_EQ(s_consoleLines.size(), 1u);
    EXPECT_NE(s_consoleLines[0].find(" WARNING AppLogTest    value 42 "), std::string::npos);
}

TEST_F(AppLogListenersTest, ConsoleWritesOnlyWhileOnAndCutsLongLines)
{
    AppConsoleLogFormatted("%s", "to the callback\n");
    AppConsoleLogFormatted("%s", std::string(3000, 'x').c_str());
    ASSERT_EQ(s_consoleLines.size(), 2u);
    EXPECT_EQ(s_consoleLines[0], "to the callback\n");
    EXPECT_EQ(s_consoleLines[1], std::string(APP_CONSOLE_LOG_LINE_MAX, 'x'));

    // Raw writes and lines without a callback go to standard output.
    ::testing::internal::CaptureStdout();
    AppConsoleLogWrite("raw\n");
    AppConsoleLogSetCallback(nullptr);
    AppConsoleLogFormatted("line %d\n", 2);
    AppConsoleLogDisable();
    AppConsoleLogFormatted("%s", "hidden\n");
    AppConsoleLogWrite("hidden\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "raw\nline 2\n");
    AppConsoleLogSetCallback(CollectConsoleLine);
    AppConsoleLogFormatted("%s", "hidden\n");
    EXPECT_EQ(s_consoleLines.size(), 2u);
}

}  // namespace
