/*
 * Checks how a filter text such as "warning info@App" becomes the levels and categories a log
 * listener wants, and how that state is written back as text. The fixture starts the engine,
 * registers a fixed set of categories and constructs one listener on a test heap; the tests change
 * that listener and read it back through Describe and Wants. A filter may replace, extend or
 * reduce what an earlier one left, so the order of calls within a test matters. One test also adds
 * the listener to the log, to see its filter decide what the log lets through.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZelLogFilter.h"
#include "ZelOs.h"
#include "ZelTextTestAllocator.h"

namespace {

class ZelLogFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelOsInitialize());
        // The default filter gives info to the first five names but not to zelLower, so tests have
        // a registered category on either side of that line.
        for (const char *name : {"App", "AppEpmpClient", "ZelApp", "ZelH264SvcPace", "AppWebProxy", "zelLower"})
            ASSERT_GE(ZelLogRegisterCategory(name, "test category"), 0);
        ASSERT_NE(nullptr, ZelLogListenerConstruct(&listener_, &Ignore, nullptr, heap_.get()));
    }
    void TearDown() override
    {
        ZelLogListenerDestruct(&listener_);
        ZelOsUninitialize();
    }
    static void Ignore(ZelLogListener *, const ZelLogRecord *) {}

    // Doubles as a check for cut text: the returned length is that of the full description, so one
    // longer than 511 bytes would fail the comparison with strlen.
    std::string Describe()
    {
        char buffer[512];
        ZelUint32 length = ZelLogListenerDescribe(&listener_, buffer, sizeof(buffer));
        EXPECT_EQ(length, strlen(buffer));
        return buffer;
    }

    // The category has to be one that SetUp registered, in the same letter case, since
    // ZelLogCategoryFind gives -1 for a name it does not know.
    bool Wants(ZelLogLevel level, const char *category)
    {
        return ZelLogListenerWants(&listener_, level, ZelLogCategoryFind(category)) != 0;
    }

    // The listener is constructed on this heap, so the heap must outlive it; TearDown destructs
    // the listener before the members go away.
    ZelTextTestAllocator heap_;
    ZelLogListener listener_;
};

TEST_F(ZelLogFilterTest, DefaultTextDescribesBack)
{
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, ZEL_LOG_DEFAULT_FILTER, ZEL_FALSE));
    // Categories are listed in name order, not in order of registration: AppWebProxy was
    // registered after ZelApp but comes before it here.
    EXPECT_EQ("warning info@App info@AppEpmpClient info@AppWebProxy info@ZelApp info@ZelH264SvcPace", Describe());
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_WARNING, "zelLower"));
    EXPECT_FALSE(Wants(ZEL_LOG_LEVEL_INFO, "zelLower"));
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_INFO, "AppWebProxy"));
    EXPECT_FALSE(Wants(ZEL_LOG_LEVEL_DEBUG, "App"));
    // This is the union over the categories: 0xF is bits 0 to 3, fatal to info, although zelLower
    // itself stops at warning.
    EXPECT_EQ(0xFull, ZelLogListenerGetLevels(&listener_));
    EXPECT_EQ(0xFull, ZelLogListenerGetCategoryLevels(&listener_, ZelLogCategoryFind("ZelApp")));
}

TEST_F(ZelLogFilterTest, DescriptionsOfWordSets)
{
    // A plain level word brings the more severe levels with it, so "fatal error" reads back as
    // "error", while "=" takes a single level. In "info -warning", info sets bits 0 to 3 and the
    // removal clears bit 2; fatal, error and info remain, which is written "error =info". Spaces,
    // tabs and commas all separate words, and repeated separators add nothing.
    struct Case
    {
        const char *filter;
        const char *description;
    } cases[] = {
        {"", ""},
        {"all", "all"},
        {"fatal error", "error"},
        {"=error =debug", "=error =debug"},
        {"=error, =debug", "=error =debug"},
        {"\t=error,,\t =debug ,", "=error =debug"},
        {"ERROR", "error"},
        {"sent", "sent"},
        {"=received", "=received"},
        {"leave", "enter"},
        {"info -warning", "error =info"},
        {"debug@App", "debug@App"},
        {"warning =sent@zelLower", "warning =sent@zelLower"},
        {"*@*", "all"},
        {"none", ""},
    };
    // The rows share one listener without a reset, relying on a first word to replace what the row
    // before left.
    for (const Case &c : cases)
    {
        ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, c.filter, ZEL_FALSE)) << c.filter;
        EXPECT_EQ(c.description, Describe()) << c.filter;
    }
}

TEST_F(ZelLogFilterTest, RemovingACategoryEverywhereListsTheOthers)
{
    // With App taken out, a bare "info" would no longer be true, so the description has to name
    // the remaining categories one by one.
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "info none@App", ZEL_FALSE));
    std::string text = Describe();
    EXPECT_EQ(0u, text.find("info@AppEpmpClient info@AppWebProxy info@ZelApp ")) << text;
    EXPECT_NE(std::string::npos, text.find(" info@ZelH264SvcPace ")) << text;
    // The trailing space is needed: "@App" alone would also be found inside "@AppEpmpClient".
    EXPECT_EQ(std::string::npos, text.find("@App ")) << text;
    EXPECT_EQ(0u, ZelLogListenerGetCategoryLevels(&listener_, ZelLogCategoryFind("App")));
}

TEST_F(ZelLogFilterTest, FirstWordReplacesUnlessKeptOrRemoving)
{
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "debug@App", ZEL_FALSE));
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "warning", ZEL_FALSE));
    EXPECT_FALSE(Wants(ZEL_LOG_LEVEL_DEBUG, "App")) << "a first word replaces";
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "debug@App", ZEL_TRUE));
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_WARNING, "ZelApp")) << "keep";
    // The text reads as "+" followed by "=sent". The last argument is ZEL_FALSE, so the sign alone
    // preserves the debug level App had.
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "+=sent", ZEL_FALSE));
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_DEBUG, "App")) << "+ keeps";
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_SENT, "App"));
    EXPECT_FALSE(Wants(ZEL_LOG_LEVEL_RECEIVED, "App")) << "= takes one level";
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "-info", ZEL_FALSE));
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_DEBUG, "App")) << "a removal does not clear";
    EXPECT_FALSE(Wants(ZEL_LOG_LEVEL_INFO, "App"));
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_WARNING, "App"));
    // "!" removes just as "-" does, and takes only the named level: error stays although it is
    // more severe than warning.
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "!warning", ZEL_FALSE));
    EXPECT_FALSE(Wants(ZEL_LOG_LEVEL_WARNING, "App"));
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_ERROR, "App"));
}

TEST_F(ZelLogFilterTest, UnknownWordsStopWithFalse)
{
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "error", ZEL_FALSE));
    EXPECT_FALSE(ZelLogListenerApplyFilter(&listener_, "warn", ZEL_FALSE));
    EXPECT_EQ("error", Describe()) << "an unknown level changes nothing";
    // The word "info" has already replaced "error" when the unknown category is met, so a false
    // result does not mean that the listener is unchanged.
    EXPECT_FALSE(ZelLogListenerApplyFilter(&listener_, "info debug@NoSuch warning", ZEL_FALSE));
    EXPECT_EQ("info", Describe()) << "words before stay, words after are not read";
    EXPECT_FALSE(ZelLogListenerApplyFilter(&listener_, "info@app", ZEL_FALSE)) << "categories are case-sensitive";
    EXPECT_FALSE(ZelLogListenerApplyFilter(&listener_, "@App", ZEL_FALSE));
    // A null text is accepted here, whereas ZelLogListenerSetFilter refuses one.
    EXPECT_TRUE(ZelLogListenerApplyFilter(&listener_, nullptr, ZEL_TRUE));
}

// Setting a filter is all or nothing: a text with an unknown word leaves the
// earlier filter whole, where applying it would keep the words before.
TEST_F(ZelLogFilterTest, SettingAFilterIsAllOrNothing)
{
    struct Case
    {
        const char *text;
        bool accepted;
        const char *after;
    };
    const Case cases[] = {
        {"info", true, "info"},
        {"debug@App warning", true, "debug@App warning"},
        {"error debug@NoSuch", false, "debug@App warning"},
        {"warn", false, "debug@App warning"},
        {nullptr, false, "debug@App warning"},
        {"error", true, "error"},
    };
    // The rows run in order on one listener, so each starts from the state the row before left.
    // The three refused texts in a row must each leave "debug@App warning" standing.
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(ZelLogListenerSetFilter(&listener_, c.text, heap_.get()), c.accepted ? ZEL_TRUE : ZEL_FALSE);
        // The expected state is given as a filter, not as a description, so a second listener
        // turns it into one. Comparing two descriptions keeps word order and spelling in the table
        // from mattering.
        ZelLogListener expected;
        ASSERT_NE(nullptr, ZelLogListenerConstruct(&expected, &Ignore, nullptr, heap_.get()));
        ASSERT_TRUE(ZelLogListenerApplyFilter(&expected, c.after, ZEL_FALSE));
        char want[512];
        ZelLogListenerDescribe(&expected, want, sizeof(want));
        ZelLogListenerDestruct(&expected);
        EXPECT_EQ(want, Describe());
    }
    EXPECT_FALSE(ZelLogListenerSetFilter(nullptr, "info", heap_.get()));
}

TEST_F(ZelLogFilterTest, LongTextsApplyWhole)
{
    // The last word lies beyond the first 1,024 bytes: it applies whole, or
    // the text would set "info" on "App" and still report success.
    std::string text(1015, ' ');
    // "info@App" is 8 bytes long and fills offsets 1,015 to 1,022. A copy cut to 1,023 bytes and a
    // terminator would therefore end exactly after a valid word.
    text += "info@AppWebProxy";
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, text.c_str(), ZEL_FALSE));
    EXPECT_EQ("info@AppWebProxy", Describe());
    std::string longer(100000, ',');
    longer += "fatal debug";
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, longer.c_str(), ZEL_FALSE));
    EXPECT_EQ("debug", Describe());
}

TEST_F(ZelLogFilterTest, LevelAndCategoryOperations)
{
    ZelInt32 app = ZelLogCategoryFind("App");
    // Levels run from 0 to 8, so 9 is refused. In the next call the index 511 is within the
    // table's range, but no category has been registered there.
    EXPECT_FALSE(ZelLogListenerSetLevelCategory(&listener_, 9, app, ZEL_TRUE));
    EXPECT_FALSE(ZelLogListenerSetLevelCategory(&listener_, 1, 511, ZEL_TRUE)) << "unregistered";
    ASSERT_TRUE(ZelLogListenerSetLevelCategory(&listener_, ZEL_LOG_LEVEL_DEBUG, app, ZEL_TRUE));
    EXPECT_EQ(ZEL_LOG_LEVEL_BIT(ZEL_LOG_LEVEL_DEBUG), ZelLogListenerGetLevels(&listener_));
    EXPECT_EQ("=debug@App", Describe());

    ASSERT_TRUE(ZelLogListenerSetCategoryLevels(&listener_, 0x3, app));
    EXPECT_EQ(0x3ull, ZelLogListenerGetCategoryLevels(&listener_, app));
    // -1 stands for all the levels and is stored as the nine bits 0x1FF. Taking away 0x1F0, bits 4
    // to 8, then leaves 0xF.
    ASSERT_TRUE(ZelLogListenerAddCategoryLevels(&listener_, -1, app));
    EXPECT_EQ(0x1FFull, ZelLogListenerGetCategoryLevels(&listener_, app));
    ASSERT_TRUE(ZelLogListenerRemoveCategoryLevels(&listener_, 0x1F0, app));
    EXPECT_EQ(0xFull, ZelLogListenerGetCategoryLevels(&listener_, app));
    // 512 is bit 9, one past the last level. -513 is refused too, even though its low nine bits
    // are the same as those of -1.
    EXPECT_FALSE(ZelLogListenerAddCategoryLevels(&listener_, 512, app));
    EXPECT_FALSE(ZelLogListenerAddCategoryLevels(&listener_, -513, app));

    ZelLogCategorySet set;
    ZelLogCategorySetConstruct(&set, heap_.get());
    ZelLogCategorySetAdd(&set, ZelLogCategoryFind("ZelApp"));
    ASSERT_TRUE(ZelLogListenerAssignLevelCategories(&listener_, &set, ZEL_LOG_LEVEL_SENT));
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_SENT, "ZelApp"));
    ZelLogCategorySetAdd(&set, 500);  // one unregistered index but not all of them
    EXPECT_FALSE(ZelLogListenerAddLevelCategories(&listener_, &set, ZEL_LOG_LEVEL_SENT));
    // Refilling the set replaces the contents that were just refused, and the same kind of call
    // now succeeds and reaches zelLower as well.
    ZelLogGetAllCategories(&set);
    ASSERT_TRUE(ZelLogListenerAddLevelCategories(&listener_, &set, ZEL_LOG_LEVEL_ENTER));
    EXPECT_TRUE(Wants(ZEL_LOG_LEVEL_ENTER, "zelLower"));
    ASSERT_TRUE(ZelLogListenerRemoveLevelCategories(&listener_, &set, ZEL_LOG_LEVEL_ENTER));
    EXPECT_FALSE(Wants(ZEL_LOG_LEVEL_ENTER, "zelLower"));

    ZelLogCategorySet got;
    ZelLogCategorySetConstruct(&got, heap_.get());
    // A category counts if it has at least one level: App holds 0xF and ZelApp holds sent, while
    // AppWebProxy had only enter, which was removed above.
    ASSERT_TRUE(ZelLogListenerGetCategories(&listener_, &got));
    EXPECT_TRUE(ZelLogCategorySetTest(&got, app));
    EXPECT_TRUE(ZelLogCategorySetTest(&got, ZelLogCategoryFind("ZelApp")));
    EXPECT_FALSE(ZelLogCategorySetTest(&got, ZelLogCategoryFind("AppWebProxy")));
    // A level out of range is no error for this query: it succeeds and empties the set, which
    // still held App and ZelApp.
    ASSERT_TRUE(ZelLogListenerGetLevelCategories(&listener_, 12, &got));
    EXPECT_TRUE(ZelBitVectorIsEmpty(&got.bits));

    ASSERT_TRUE(ZelLogListenerClear(&listener_));
    EXPECT_EQ(0u, ZelLogListenerGetLevels(&listener_));
    EXPECT_EQ("", Describe());
    ZelLogCategorySetDestruct(&got);
    ZelLogCategorySetDestruct(&set);
}

TEST_F(ZelLogFilterTest, RegisteredListenerSteersTheLog)
{
    ZelInt32 app = ZelLogCategoryFind("App");
    ASSERT_TRUE(ZelLogAddListener(&listener_));
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "warning info@App", ZEL_FALSE));
    EXPECT_TRUE(ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, app));
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, ZelLogCategoryFind("ZelApp")));
    // The filter is changed while the listener is registered, and ZelLogIsEnabled must follow at
    // once, without adding the listener again.
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, "-info@App", ZEL_TRUE));
    EXPECT_FALSE(ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, app));
    // The listener has to leave the log before TearDown destructs it.
    EXPECT_TRUE(ZelLogRemoveListener(&listener_));
}

TEST_F(ZelLogFilterTest, DescribeCutsAndStringGrows)
{
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener_, ZEL_LOG_DEFAULT_FILTER, ZEL_FALSE));
    const std::string full = "warning info@App info@AppEpmpClient info@AppWebProxy info@ZelApp info@ZelH264SvcPace";
    char small[8];
    // Eight bytes hold the seven letters of "warning" and the terminator. The result is still the
    // full length, so a call with a null buffer and size 0 can measure the text first.
    EXPECT_EQ(full.size(), ZelLogListenerDescribe(&listener_, small, sizeof(small)));
    EXPECT_STREQ("warning", small);
    EXPECT_EQ(full.size(), ZelLogListenerDescribe(&listener_, nullptr, 0));

    ZelString text;
    ZelStringConstructCStr(&text, "old", heap_.get());
    ASSERT_TRUE(ZelLogListenerDescribeToString(&listener_, &text));
    EXPECT_EQ(full, ZelStringCStr(&text));
    EXPECT_EQ(full.size(), ZelStringLength(&text));
    ZelStringDestruct(&text);
    // The string is built anew because one that has held the full text could already have room for
    // it, and then no allocation would be there to fail. On failure the old text is gone and the
    // string is empty.
    ZelStringConstructCStr(&text, "old", heap_.get());
    heap_.FailAt(1);
    EXPECT_FALSE(ZelLogListenerDescribeToString(&listener_, &text));
    heap_.StopFailing();
    EXPECT_EQ(0u, ZelStringLength(&text));
    ZelStringDestruct(&text);
}

}  // namespace
