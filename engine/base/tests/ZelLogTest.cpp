/*
 * Exercises the log itself: category registration, level names and sets, record formatting,
 * delivery to listeners, and the HMAC-SHA1 digests that replace confidential strings. Tests that
 * need a running log open an OsScope first and declare their listener after it, so that the
 * listener normally goes away before the log stops. Messages are sent through ZelLog or
 * ZelLogPrintf and read back as captured records. Categories, the confidentiality level and the
 * digest key are shared by the whole process, so tests that raise the level set it back to 0 at
 * their end. Two tests run several threads at once to check the locking.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelLog.h"
#include "ZelString.h"
#include "ZelThread.h"

using zeltest::CapturedRecord;
using zeltest::CapturingListener;
using zeltest::OsScope;

namespace {

// A failure comes back as the text "<failed>", which can match neither a digest nor an input used
// here, so it shows up in the caller's comparison. The result is copied into a std::string before
// the engine strings are destructed.
std::string Obfuscate(const std::string &input)
{
    ZelString in, out;
    ZelStringConstructCStrLen(&in, input.data(), (ZelUint32)input.size(), ZelAllocatorGetDefault());
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    std::string result = ZelLogObfuscate(&in, &out) ? ZelStringCStr(&out) : "<failed>";
    ZelStringDestruct(&out);
    ZelStringDestruct(&in);
    return result;
}

// Collects standard output only and drops the exit status. A command that cannot be run yields an
// empty string, so callers have to check the output.
std::string RunCommand(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe))
        output += buffer;
    pclose(pipe);
    return output;
}

// Has the printf-like signature that ZelLogRecordFormat writes through; the argument is the
// std::string to append to. Appending lets a record arrive in several pieces, each of which must
// fit in 2,047 bytes.
int StringWriter(void *argument, const char *format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    *(std::string *)argument += buffer;
    return n;
}

}  // namespace

TEST(ZelLog, CutsLongMessagesAndWarnsAboutTheCut)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelInt32 category = ZelLogRegisterCategory("ZelLogTestCut", "log test");
    CapturingListener capture;

    // 1,023 bytes is the longest message that passes whole; one byte more is cut to 1,023 and
    // brings a second record.
    std::string exact(1023, 'a');
    ZelLogPrintf(ZEL_LOG_LEVEL_INFO, category, "file.c", 10, "Fn", "%s", exact.c_str());
    std::vector<CapturedRecord> records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, exact);

    capture.Clear();
    std::string longer(1024, 'b');
    ZelLogPrintf(ZEL_LOG_LEVEL_INFO, category, "file.c", 11, "Fn", "%s", longer.c_str());
    records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, std::string(1023, 'b'));
    EXPECT_EQ(records[1].level, ZEL_LOG_LEVEL_WARNING);
    // The warning repeats the category, file, line and function of the call that was cut, so a
    // reader can find the message that was too long.
    EXPECT_EQ(records[1].category, category);
    EXPECT_EQ(records[1].message, "Formatted log message truncated");
    EXPECT_EQ(records[1].file, "file.c");
    EXPECT_EQ(records[1].line, 11);
    EXPECT_EQ(records[1].function, "Fn");
}

TEST(ZelLog, RegistersCategoriesOnceAndAtMost512)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelInt32 first = ZelLogRegisterCategory("ZelLogTestTwice", "one");
    EXPECT_NE(first, -1);
    // A repeated name returns the existing index and leaves the first description in place; the
    // second one is ignored.
    EXPECT_EQ(ZelLogRegisterCategory("ZelLogTestTwice", "two"), first);
    EXPECT_STREQ(ZelLogCategoryGetDescription(first), "one");
    EXPECT_EQ(ZelLogCategoryFind("ZelLogTestTwice"), first);
    EXPECT_EQ(ZelLogCategoryFind("zellogtesttwice"), -1);

    static std::vector<std::string> names;
    names.clear();
    // Reserving room keeps the strings from moving as the vector grows, so the name pointers
    // already passed to registration stay valid. The vector is static so that they also outlast
    // the test.
    names.reserve(600);
    ZelInt32 last = 0;
    // 600 attempts are more than the table can take, so the loop ends at the first -1. Categories
    // registered earlier use up places too, which is why the total is checked and not the number
    // of successful rounds.
    for (int i = 0; i < 600 && last != -1; i++) {
        names.push_back("ZelLogTestMany" + std::to_string(i));
        last = ZelLogRegisterCategory(names.back().c_str(), "many");
    }
    EXPECT_EQ(last, -1);
    EXPECT_EQ(ZelLogGetCategoryCount(), 512u);
    EXPECT_EQ(ZelLogCategoryGetIndex(511), 511);
    EXPECT_EQ(ZelLogCategoryGetName(512), nullptr);
}

// A category registered on first use is registered again after the log has
// stopped and started: the second run numbers its categories in another
// order, so the first run's index names another category there.
TEST(ZelLog, LazyCategoryFollowsARestartOfTheLog)
{
    // Static, so the index cached in the first run is still in the slot when the second run
    // starts.
    static ZelLogLazyCategory slot = ZEL_LOG_LAZY_CATEGORY_INIT;
    ZelInt32 firstRunIndex = ZEL_LOG_CATEGORY_INVALID;
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        {
            OsScope os;
            ASSERT_TRUE(os.ok());
            if (run == 1) {
                // Occupies the index that the lazy category had in the first run. Without this the
                // category could get the same number again, and a stale cached index would go
                // unnoticed.
                ASSERT_EQ(ZelLogRegisterCategory("ZelLogTestTakesTheOldIndex", "other"), firstRunIndex);
            }
            CapturingListener capture;
            // The first call has to register the category and the second finds it registered; both
            // must give an index that carries the right name in this run.
            for (int call = 0; call < 2; call++) {
                ZelInt32 category = ZelLogLazyCategoryGet(&slot, "ZelLogTestLazy", "lazy");
                ASSERT_NE(category, ZEL_LOG_CATEGORY_INVALID);
                EXPECT_STREQ(ZelLogCategoryGetName(category), "ZelLogTestLazy");
                ZelLog(ZEL_LOG_LEVEL_INFO, category, "f.c", 1, "Caller", "lazy record");
                if (run == 0)
                    firstRunIndex = category;
            }
            std::vector<CapturedRecord> records = capture.Records();
            ASSERT_EQ(records.size(), 2u);
            for (const CapturedRecord &r : records)
                EXPECT_STREQ(ZelLogCategoryGetName(r.category), "ZelLogTestLazy");
        }
        // Stopped, the log hands out no index, cached or not.
        EXPECT_EQ(ZelLogLazyCategoryGet(&slot, "ZelLogTestLazy", "lazy"), ZEL_LOG_CATEGORY_INVALID);
    }
}

TEST(ZelLog, UnregisteredCategoryGoesToUnknownWithAWarning)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    CapturingListener capture;
    ZelInt32 unknown = ZelLogCategoryFind("ZelUnknown");
    ASSERT_EQ(unknown, 0);

    // Index 500 has no category. The message is not lost: it is delivered under ZelUnknown, and a
    // warning naming the same caller follows it.
    ZelLog(ZEL_LOG_LEVEL_ERROR, 500, "f.c", 7, "Caller", "lost");
    std::vector<CapturedRecord> records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, unknown);
    EXPECT_EQ(records[0].message, "lost");
    EXPECT_EQ(records[1].level, ZEL_LOG_LEVEL_WARNING);
    EXPECT_EQ(records[1].category, unknown);
    EXPECT_EQ(records[1].message, "Log called with unknown or uninitialized category");
    EXPECT_EQ(records[1].function, "Caller");
    // The test runs on a thread that was not created through ZelThread, so the record carries this
    // stand-by name.
    EXPECT_EQ(records[0].threadName, "[System thread]");
}

TEST(ZelLog, LevelNamesAndNumbers)
{
    struct Case
    {
        const char *text;
        ZelLogLevel level;
    } cases[] = {{"WaRnInG", ZEL_LOG_LEVEL_WARNING}, {"warn", ZEL_LOG_LEVEL_NONE}, {"received", 6},
                 {"LEAVE", 8},                         {"", ZEL_LOG_LEVEL_NONE}};
    // Names match in any letter case but only as a whole: "WaRnInG" is accepted, "warn" is not.
    for (const Case &c : cases)
        EXPECT_EQ(ZelLogLevelFromName(c.text), c.level) << c.text;
    EXPECT_STREQ(ZelLogLevelGetName(2), "WARNING");
    EXPECT_EQ(ZelLogLevelGetName(9), nullptr);
    EXPECT_EQ(ZelLogLevelFromNumber(8), 8u);
    EXPECT_EQ(ZelLogLevelFromNumber(12), ZEL_LOG_LEVEL_NONE);

    ZelLogLevelSet set;
    ZelLogLevelSetConstructLevel(&set, ZEL_LOG_LEVEL_INFO);
    ZelLogLevelSetAddLevel(&set, ZEL_LOG_LEVEL_FATAL);
    // 0x9 is bit 0 for fatal plus bit 3 for info, the two levels in the set. Outside that mask all
    // levels are equally off. With the mask 0x1, info is on while the others outside are off, so
    // they are not all the same.
    EXPECT_TRUE(ZelLogLevelSetTestAll(&set, 0x9));
    EXPECT_FALSE(ZelLogLevelSetTestLevel(&set, ZEL_LOG_LEVEL_ERROR));
    EXPECT_TRUE(ZelLogLevelSetAllSameOutside(&set, 0x9));
    EXPECT_FALSE(ZelLogLevelSetAllSameOutside(&set, 0x1));
}

TEST(ZelLog, DisabledCallsReachNoListenerAndFormatNothing)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelInt32 category = ZelLogRegisterCategory("ZelLogTestOff", "off");
    // With no listener there is nobody to receive a record, so even fatal is off until the
    // capturing listener exists.
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOG_LEVEL_FATAL, category));
    CapturingListener capture;
    EXPECT_TRUE(ZelLogIsEnabled(ZEL_LOG_LEVEL_FATAL, category));
    // Editing a listener's category set directly does not by itself update the sets that
    // ZelLogIsEnabled consults, so they are rebuilt, and both steps happen under the log's lock.
    ZelLogLock();
    ZelLogCategorySetRemove(&capture.listener()->levelCategories[ZEL_LOG_LEVEL_DEBUG], category);
    ZelLogRebuildGlobalSets();
    ZelLogUnlock();
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, category));
    // The argument would fault if the format were ever run.
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, category, "f", 1, "F", "%s", (const char *)(uintptr_t)1);
    EXPECT_TRUE(capture.Records().empty());
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOG_LEVEL_NONE, category));
}

TEST(ZelLog, AStoppedLogEnablesNothingItsListenersHad)
{
    // The listener outlives the log, as a test fixture's member outlives the
    // engine it stops: a query or record after the stop must not reach the
    // freed category sets or the deleted lock.
    ZelInt32 category;
    // Declared outside the inner scope so that the listener survives the OsScope, the reverse of
    // the order in the other tests.
    std::unique_ptr<CapturingListener> capture;
    {
        OsScope os;
        ASSERT_TRUE(os.ok());
        category = ZelLogRegisterCategory("ZelLogTestStopped", "stopped");
        capture = std::make_unique<CapturingListener>();
        ASSERT_TRUE(ZelLogIsEnabled(ZEL_LOG_LEVEL_ERROR, category));
    }
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOG_LEVEL_ERROR, category));
    ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, category, "f", 1, "F", "%s", "after the stop");
    EXPECT_TRUE(capture->Records().empty());
    // Destroying the listener after the log has stopped must work as well, so it is done
    // explicitly as the last step.
    capture.reset();
}

TEST(ZelLog, RecordFormats)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    // Record times are printed in local time; fixing the zone makes the expected text the same on
    // every machine. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    ZelInt32 category = ZelLogRegisterCategory("ZelLogTestFormatCategory", "format");
    // The time is in nanoseconds: 1,500 times 1,000,000 is 1.5 seconds after the epoch, printed as
    // 00:00:01.500.
    ZelLogRecord record = {ZEL_LOG_LEVEL_ENTER, category, "src/x.c", 42, "MyFunction", "hello",
                           "a-rather-long-thread-name", 1500LL * 1000000LL};
    std::string text;
    // The column layout pads the level to 8 characters and cuts the category and thread names to
    // 15. An enter record shows its function where others show the message, so "hello" does not
    // appear.
    ZelLogRecordFormat(&record, ZEL_TRUE, ZEL_TRUE, StringWriter, &text);
    EXPECT_EQ(text, "1970-01-01 00:00:01.500|ENTER   |ZelLogTestForma|a-rather-long-t|MyFunction\n");

    record.level = ZEL_LOG_LEVEL_INFO;
    record.message = nullptr;
    text.clear();
    // A null message leaves the last column empty, but the line is still ended.
    ZelLogRecordFormat(&record, ZEL_TRUE, ZEL_TRUE, StringWriter, &text);
    EXPECT_EQ(text, "1970-01-01 00:00:01.500|INFO    |ZelLogTestForma|a-rather-long-t|\n");

    record.message = "hello";
    text.clear();
    // The other layout separates the fields with colons, keeps the names whole and adds file, line
    // and function.
    ZelLogRecordFormat(&record, ZEL_TRUE, ZEL_FALSE, StringWriter, &text);
    EXPECT_EQ(text, "1970-01-01 00:00:01.500: INFO: ZelLogTestFormatCategory: a-rather-long-thread-name: "
                    "src/x.c:42: MyFunction: hello\n");

    record.line = 0;
    record.function = "";
    text.clear();
    ZelLogRecordFormat(&record, ZEL_TRUE, ZEL_FALSE, StringWriter, &text);
    EXPECT_EQ(text, "1970-01-01 00:00:01.500: INFO: ZelLogTestFormatCategory: a-rather-long-thread-name: hello\n");

    text.clear();
    ZelLogRecordFormat(&record, ZEL_FALSE, ZEL_FALSE, StringWriter, &text);
    EXPECT_EQ(text, "hello\n");
    // Without the leading fields an empty message writes nothing at all, not even a newline.
    record.message = "";
    text.clear();
    ZelLogRecordFormat(&record, ZEL_FALSE, ZEL_TRUE, StringWriter, &text);
    EXPECT_EQ(text, "");
}

TEST(ZelLog, RecordsNameTheEngineThreadInFull)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelInt32 category = ZelLogRegisterCategory("ZelLogTestThread", "thread");
    CapturingListener capture;
    ZelThread thread;
    auto entry = [](ZelThread *, void *argument) -> ZelInt32 {
        ZelLogPrintf(ZEL_LOG_LEVEL_INFO, *(ZelInt32 *)argument, "f", 1, "Worker", "from worker");
        return 0;
    };
    // The thread receives a pointer to the local category, which stays valid because the join
    // comes before the end of the test. The join also ensures that the record has been delivered
    // before it is looked up.
    ASSERT_NE(ZelThreadConstruct(&thread, "SocketTimerLoopThread#2", 0, 0, entry, &category), nullptr);
    ASSERT_TRUE(ZelThreadStart(&thread));
    ZelThreadJoin(&thread);
    std::vector<CapturedRecord> records = capture.Find(ZEL_LOG_LEVEL_INFO, "from worker");
    ASSERT_EQ(records.size(), 1u);
    // The system keeps 15 bytes of a thread name; records keep the engine's.
    EXPECT_EQ(records[0].threadName, "SocketTimerLoopThread#2");
    // Tells wall-clock nanoseconds since the epoch from a clock that counts from system start,
    // whose values would be far smaller.
    EXPECT_GT(records[0].time, 1600000000LL * 1000000000LL);
}

// RFC 2202 section 3 test cases for HMAC-SHA1.
TEST(ZelLogObfuscate, MatchesHmacSha1TestVectors)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    // At level 0 the input is merely copied; digests need a level above that.
    ZelLogSetConfidentialityLevel(1);
    struct Case
    {
        std::string key;
        std::string data;
        const char *digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const Case &c : cases) {
        // Key and data are passed with their lengths as raw bytes. The last key has 80 bytes, more
        // than SHA-1's 64-byte block, and so covers the case where HMAC hashes the key first.
        ASSERT_TRUE(ZelLogSetObfuscationKey((const ZelByte *)c.key.data(), (ZelUint32)c.key.size()));
        EXPECT_EQ(Obfuscate(c.data), c.digest);
        // The context is left keyed: the same input gives the same digest.
        EXPECT_EQ(Obfuscate(c.data), c.digest);
    }
    ZelLogSetConfidentialityLevel(0);
}

TEST(ZelLogObfuscate, MatchesOpensslCommandLine)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    std::string version = RunCommand("openssl version 2>/dev/null");
    ASSERT_FALSE(version.empty()) << "the openssl command is missing (scripts/packages.txt installs it)";
    ZelLogSetConfidentialityLevel(1);
    const std::string key = "engine-log-key";
    ASSERT_TRUE(ZelLogSetObfuscationKey((const ZelByte *)key.data(), (ZelUint32)key.size()));
    // The inputs and the key go into a shell command between single quotes, so none of them may
    // contain one. printf adds no newline, which would otherwise become part of the hashed data.
    for (const char *input : {"alice@example.com", "Conference Room 4", ""}) {
        std::string output =
            RunCommand(std::string("printf '%s' '") + input + "' | openssl dgst -sha1 -hmac '" + key + "'");
        // The digest follows the last space of the output. If there is no space, npos + 1 wraps to
        // 0 and the whole output is taken.
        std::string expected = output.substr(output.rfind(' ') + 1);
        expected.erase(expected.find_last_not_of("\r\n") + 1);
        EXPECT_EQ(Obfuscate(input), expected) << input;
    }
    ZelLogSetConfidentialityLevel(0);
}

TEST(ZelLogObfuscate, CopiesUnlessConfidentialAndKeyChangesPerRun)
{
    std::string first, second;
    {
        OsScope os;
        ASSERT_TRUE(os.ok());
        EXPECT_EQ(Obfuscate("bob"), "bob");
        ZelLogSetConfidentialityLevel(1);
        // No key is set here, so the log uses one of its own. SHA-1 gives 20 bytes, hence 40 hex
        // digits; the digest is stable within a run but differs after a restart.
        first = Obfuscate("bob");
        EXPECT_EQ(first.size(), 40u);
        EXPECT_EQ(Obfuscate("bob"), first);
        ZelLogSetConfidentialityLevel(0);
    }
    {
        OsScope os;
        ASSERT_TRUE(os.ok());
        ZelLogSetConfidentialityLevel(1);
        second = Obfuscate("bob");
        ZelLogSetConfidentialityLevel(0);
    }
    EXPECT_NE(first, second);
}

// One HMAC context serves the process; without a lock around it, digests of
// concurrent callers mix their inputs.
TEST(ZelLogObfuscate, ConcurrentCallersGetTheirOwnDigests)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelLogSetConfidentialityLevel(1);
    const int kThreads = 6;
    std::vector<std::string> inputs, expected;
    // The expected digests are computed one after another before any thread starts. Each input is
    // 213 bytes long, several SHA-1 blocks, and has its own fill letter, so mixed input would
    // change the result.
    for (int i = 0; i < kThreads; i++) {
        inputs.push_back("participant-" + std::to_string(i) + std::string(200, (char)('a' + i)));
        expected.push_back(Obfuscate(inputs.back()));
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        // The threads only read the two vectors, which are complete by now; the atomic counter is
        // the one thing they write in common.
        threads.emplace_back([&, i] {
            for (int n = 0; n < 300; n++)
                if (Obfuscate(inputs[i]) != expected[i])
                    mismatches++;
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    ZelLogSetConfidentialityLevel(0);
}

TEST(ZelLog, ConcurrentLoggingWhileListenersChange)
{
    OsScope os;
    ASSERT_TRUE(os.ok());
    ZelInt32 category = ZelLogRegisterCategory("ZelLogTestRace", "race");
    CapturingListener capture;
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; i++) {
        // The loggers use the category, the listener and the stop flag by reference, so they must
        // be joined before these leave scope.
        loggers.emplace_back([&] {
            while (!stop.load())
                ZelLogPrintf(ZEL_LOG_LEVEL_INFO, category, "f", 1, "F", "n=%d", 1);
        });
    }
    // Churn listeners until the loggers have been seen at work alongside.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Runs on while either count is short: at least 50 listener changes and 100 captured records.
    // The deadline bounds the wait if the loggers make no progress, and the final check then fails
    // if nothing was captured.
    for (int churns = 0; (churns < 50 || capture.Records().size() < 100) &&
                         std::chrono::steady_clock::now() < deadline;
         churns++) {
        // Construction adds a listener to the log and the end of the loop body removes it again,
        // while the other threads are delivering records.
        CapturingListener extra;
        (void)extra;
    }
    stop.store(true);
    for (std::thread &t : loggers)
        t.join();
    EXPECT_FALSE(capture.Records().empty());
}
