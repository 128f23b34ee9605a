// The OUT event table: ids in order, names by range, every layout inside
// its record, and the sender's refusal of a record of the wrong size.
#include <string.h>

#include <algorithm>
#include <fstream>

#include "ApiTestSupport.h"
#include "AppLogicOutEvents.h"
#include "SarvoClientInternal.h"
#include "TestRegex.h"

namespace {

// Bytes of one layout type: u8, u32, i32, ptr, char[n], u8[n], u32[n] or
// {inner}[n].
size_t TypeSize(const std::string &type)
{
    // The greedy first group leaves just the last bracket pair as the count, so "u32[8]" becomes
    // u32 times 8, or 32 bytes.
    static const quorveltest::Regex array(R"(^(.*)\[(\d+)\]$)");
    std::vector<std::string> match;
    // Groups are handled before the plain array pattern, which would otherwise match them and pass
    // the braces on as a type name. For "{u32 a,u32 b}[12]" the count is the text between "}[" and
    // the final "]", and the result is (4 + 4) * 12 = 96.
    if (type.size() > 1 && type[0] == '{') {
        const size_t close = type.rfind('}');
        const size_t count = std::stoul(type.substr(close + 2, type.size() - close - 3));
        size_t inner = 0;
        std::stringstream fields(type.substr(1, close - 1));
        std::string field;
        while (std::getline(fields, field, ',')) {
            // Only the first word of an inner field is its type; a name after it does not matter
            // for the size.
            std::stringstream words(field);
            std::string fieldType;
            words >> fieldType;
            inner += TypeSize(fieldType);
        }
        return inner * count;
    }
    if (array.Match(type, &match)) return TypeSize(match[1]) * std::stoul(match[2]);
    if (type == "u8") return 1;
    if (type == "u32" || type == "i32") return 4;
    if (type == "ptr") return sizeof(void *);
    if (type == "char") return 1;
    // An unknown type fails the test but returns 0, so the remaining fields are still checked.
    ADD_FAILURE() << "unknown type " << type;
    return 0;
}

TEST(LogicOutEvents, TableIsOrderedAndEveryLayoutFitsItsRecord)
{
    ZelUint32 count = 0;
    const AppOutEventRow *rows = AppOutEventTable(&count);
    ASSERT_GT(count, 100u);
    // A field reads "type name@offset". The braces come first in the pattern because a group
    // contains spaces, at which the second alternative would stop.
    static const quorveltest::Regex field(R"((\{[^}]*\}\[\d+\]|\S+) (\w+)@(\d+))");
    for (ZelUint32 i = 0; i < count; ++i) {
        const AppOutEventRow &row = rows[i];
        SCOPED_TRACE(row.name);
        // Strictly rising ids also rule out duplicates, and the lookup below must return this very
        // row, not an equal copy.
        if (i > 0) { EXPECT_LT(rows[i - 1].id, row.id); }
        EXPECT_EQ(&row, AppOutEventFind(row.id));
        const bool isPrivate = row.id >= 200000;
        // Searching backwards from position 0 can match only at the start, so 0 means that the
        // name begins with the prefix.
        EXPECT_EQ(0u, std::string(row.name).rfind(isPrivate ? "SARVO_CLIENT_PRIVATE_OUT_EVENT_" : "SARVO_CLIENT_OUT_EVENT_", 0));
        const std::string layout = row.layout;
        size_t end = 0;
        for (const std::vector<std::string> &m : field.FindAll(layout)) {
            const size_t offset = std::stoul(m[3]);
            // Gaps between fields are allowed as padding, overlaps are not: after a u32 at offset
            // 4, the next field must start at 8 or later.
            EXPECT_GE(offset, end) << "fields overlap at " << m[2];
            end = offset + TypeSize(m[1]);
        }
        // The last field may end before the record does, which leaves room for padding at the end.
        // A variable record has no fixed size to compare with.
        if (row.size != APP_OUT_EVENT_SIZE_VARIABLE) { EXPECT_LE(end, row.size); }
        if (row.size == 0) { EXPECT_TRUE(layout.empty()); }
    }
    struct Case
    {
        ZelUint32 id;
        ZelUint32 size;
    };
    const Case fixed[] = {{100, 276}, {200, 0}, {1210, 520}, {1300, 383}, {2300, 392}, {2305, 268},
                          {2500, 4},  {2715, 140}, {3100, 2048}, {200800, 22820}, {270002, 102804}};
    for (const Case &c : fixed) EXPECT_EQ(c.size, AppOutEventFind(c.id)->size) << c.id;
    EXPECT_EQ(nullptr, AppOutEventFind(101));
}

// A record must have exactly the size in the table, and a null pointer passes only where that size
// is 0. Event 2811 is accepted with 296 bytes but not empty, and an id that is not in the table is
// refused even without a record.
TEST(LogicOutEvents, RecordValidity)
{
    unsigned char record[300] = {};
    EXPECT_TRUE(AppOutEventRecordIsValid(200, nullptr, 0));
    EXPECT_FALSE(AppOutEventRecordIsValid(200, record, 4));
    EXPECT_TRUE(AppOutEventRecordIsValid(100, record, 276));
    EXPECT_FALSE(AppOutEventRecordIsValid(100, record, 275));
    EXPECT_FALSE(AppOutEventRecordIsValid(100, nullptr, 276));
    EXPECT_TRUE(AppOutEventRecordIsValid(2811, record, 296));
    EXPECT_FALSE(AppOutEventRecordIsValid(2811, nullptr, 0));
    EXPECT_FALSE(AppOutEventRecordIsValid(101, nullptr, 0));
}

using LogicOutEventSend = EngineFolders;

TEST_F(LogicOutEventSend, WrongSizedRecordIsNotSent)
{
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    LogRecorder log;
    unsigned char record[8] = {};
    // Event 2500 has a fixed size of 4, so the first call is dropped with a log line and only the
    // second reaches the host.
    AppLogicSendOutEvent(&appLogic, 2500, record, 8);
    AppLogicSendOutEvent(&appLogic, 2500, record, 4);
    const auto states = out.WithId(2500);
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ(4u, states[0].block.size());
    EXPECT_EQ(1u, log.Count("OUT event 2500 with a record of 8 bytes is not sent!"));
}

// The table and records the engine really sent go through a Python script
// that carries its own copy of every layout; a stray byte in a record's
// padding makes it fail.
TEST_F(LogicOutEventSend, TableAndSentRecordsAgreeWithTheLayoutScript)
{
    const std::string table = folder_ + "/table.jsonl", records = folder_ + "/records.jsonl";
    {
        std::ofstream out(table);
        ZelUint32 count = 0;
        const AppOutEventRow *rows = AppOutEventTable(&count);
        for (ZelUint32 i = 0; i < count; ++i) {
            // JSON has no name for the variable size, so the script gets -1 for it.
            const long long size = rows[i].size == APP_OUT_EVENT_SIZE_VARIABLE ? -1LL : static_cast<long long>(rows[i].size);
            out << "{\"id\": " << rows[i].id << ", \"name\": \"" << rows[i].name << "\", \"size\": " << size
                << ", \"layout\": \"" << rows[i].layout << "\"}\n";
        }
    }

    // An error from a start that cannot create its registry folder, then a
    // start, a console line and the end of a cancelled call's progress.
    std::vector<OutEvent> sent;
    {
        // A plain file stands where a folder is needed, so nothing can be created below it and the
        // start fails.
        std::ofstream(folder_ + "/blocker") << "x";
        setenv("XDG_CONFIG_HOME", (folder_ + "/blocker/config").c_str(), 1);
        OutRecorder failed;
        {
            ClockPump pump;
            EXPECT_FALSE(Start(&failed));
        }
        // The environment belongs to the whole process, so the usable folder has to be set again
        // before the second start.
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        sent = failed.Events();
    }
    OutRecorder out;
    SarvoClientConsoleLogConfigure(3);
    ASSERT_TRUE(Start(&out));
    SarvoClientConsoleLog("a console line");
    ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));  // CANCEL
    out.WaitFor(1100, 1);
    SarvoClientConsoleLogConfigure(0);
    for (const OutEvent &event : out.Events()) sent.push_back(event);
    // Makes sure that the script really gets each of these kinds; with one missing, it would pass
    // without having checked that layout.
    for (ZelUint32 id : {100u, 200u, 1100u, 3100u})
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [id](const OutEvent &e) { return e.id == id; })) << id;

    auto write = [&](const std::vector<OutEvent> &events) {
        // Opening the file empties it, so the second run sees only the altered records. The stream
        // closes when the lambda returns, before the script reads the file.
        std::ofstream lines(records);
        for (const OutEvent &event : events) {
            std::string hex;
            char pair[3];
            for (unsigned char byte : event.block) {
                snprintf(pair, sizeof(pair), "%02x", byte);
                hex += pair;
            }
            lines << "{\"out\": " << event.id << ", \"size\": " << event.block.size() << ", \"hex\": \"" << hex
                  << "\"}\n";
        }
    };
    const std::string command = std::string("python3 ") + OUT_EVENT_TABLE_SCRIPT + " " + table + " " + records;
    write(sent);
    EXPECT_EQ(0, system(command.c_str()));
    for (OutEvent &event : sent)
        if (event.id == 100) event.block[12] = 1;  // between the detail and the text
    write(sent);
    // A failure is expected here, so the script's normal output is hidden.
    EXPECT_NE(0, system((command + " >/dev/null").c_str()));
}

}  // namespace
