// The language strings: files made with iconv, the tables' checks, language
// switching, the get-string request and the conversions.
#include <string.h>

#include "ApiTestSupport.h"
#include "AppLogicCommands.h"
#include "AppStrings.h"

namespace {

class LogicStrings : public EngineFolders
{
  protected:
    // A UTF-16LE file of text (UTF-8 here) made by iconv, plus extra bytes.
    std::string Write(const std::string &name, const std::string &text, const std::string &extra = "")
    {
        const std::string utf8 = folder_ + "/" + name + ".utf8";
        std::ofstream(utf8, std::ios::binary) << text;
        const std::string path = folder_ + "/" + name;
        const std::string command = "iconv -f UTF-8 -t UTF-16LE " + utf8 + " > " + path;
        EXPECT_EQ(0, system(command.c_str()));
        std::ofstream(path, std::ios::binary | std::ios::app) << extra;
        return name;
    }
};

TEST_F(LogicStrings, TablesAreCheckedAndLanguagesSwitch)
{
    const std::string english = Write("en.txt", "\xEF\xBB\xBFOne\r\n\r\nTwo\n\rThree\r\n");
    const std::string odd = Write("odd.txt", "Un\r\nDeux\r\nTrois\r\n", "x");
    const std::string longer = Write("de.txt", "Eins\nZwei\nDrei\nVier\n");
    const char *names[] = {english.c_str(), odd.c_str(), longer.c_str()};
    const char16_t *slots[4] = {};
    const std::string prefix = folder_ + "/";
    AppStringsConfiguration configuration{slots, 4, names, 3, prefix.c_str(), 0xFFFF};

    OutRecorder out;
    // The library's initialisation restarts the log: the recorder joins after.
    ASSERT_TRUE(SarvoClientInitialize(&OutRecorder::Callback, &out, &logParams_));
    LogRecorder log;
    ASSERT_TRUE(SarvoClientStart(&OutRecorder::Callback, &out, &logParams_, nullptr, nullptr, &configuration, nullptr,
                                 ZEL_FALSE));
    EXPECT_EQ(0b101u, configuration.loadedMask) << "the odd file is not read; the long one is read but refused";
    EXPECT_EQ(1u, log.Count("Table 2 with 4 entries does not match master table with 3 entries!"));
    EXPECT_EQ(0, AppStringsGetCurrentLanguage(&appStrings)) << "\"Current Language\" 0";
    EXPECT_EQ(u"\uFEFFOne", std::u16string(slots[0])) << "the byte-order mark stays in the first string";
    EXPECT_EQ(u"Three", std::u16string(slots[2]));
    EXPECT_EQ(nullptr, slots[3]);

    SarvoClientRequestGetString request{1, nullptr};
    ASSERT_EQ(0u, SarvoClientSendRequest(101700, &request, sizeof(request)));
    EXPECT_EQ(u"Two", std::u16string(request.text));
    for (ZelUint32 id : {3u, 4u, 1000u}) {
        request = {id, nullptr};
        ASSERT_EQ(0u, SarvoClientSendRequest(101700, &request, sizeof(request)));
        EXPECT_EQ(u"", std::u16string(request.text)) << id;
    }
    ZelUint32 language = 7;
    EXPECT_EQ(0u, SarvoClientSendRequest(101100, &language, sizeof(language)));
    EXPECT_EQ(0u, language);

    EXPECT_FALSE(AppStringsSetCurrentLanguage(&appStrings, 1));
    EXPECT_EQ(1u, log.Count("Table for language index 1 unavailable!"));
    EXPECT_TRUE(AppStringsSetCurrentLanguage(&appStrings, 25));
    EXPECT_EQ(1u, log.Count("Language index 25 invalid, only 3 languages supported. Setting to default (English)!"));
    EXPECT_EQ(0, AppStringsGetCurrentLanguage(&appStrings));

    ASSERT_TRUE(SarvoClientStop());
    EXPECT_EQ(nullptr, slots[0]) << "no slot points into freed tables after the stop";
}

TEST(LogicStringsUnit, SplitAndConversions)
{
    struct Case
    {
        std::u16string text;
        std::vector<std::u16string> strings;
    };
    const Case cases[] = {
        {u"", {}},
        {u"\r\n\n\r", {}},
        {u"a", {u"a"}},
        {u"a\r\n\r\nb", {u"a", u"b"}},
        {u"\nab\rc\n", {u"ab", u"c"}},
    };
    for (const Case &c : cases) {
        std::u16string text = c.text;
        std::vector<std::u16string> found;
        const ZelUint32 count = AppStringsSplit(
            text.data(), text.size(),
            [](const char16_t *s, size_t n, void *context) {
                static_cast<std::vector<std::u16string> *>(context)->emplace_back(s, n);
            },
            &found);
        EXPECT_EQ(c.strings.size(), count);
        EXPECT_EQ(c.strings, found);
    }

    char16_t wide[4];
    EXPECT_EQ(4u, AppStringsCharToWideChar("a\xC3\xA9z", wide, sizeof(wide)));
    EXPECT_EQ(u"a\u00E9z", std::u16string(wide));
    EXPECT_EQ(0u, AppStringsCharToWideChar("abcd", wide, sizeof(wide))) << "no room for the NUL";
    char narrow[5];
    EXPECT_EQ(5u, AppStringsWideCharToChar(u"a\u00E9z", narrow, sizeof(narrow)));
    EXPECT_STREQ("a\xC3\xA9z", narrow);
    EXPECT_EQ(0u, AppStringsTCharToChar(u"a\u00E9zz", narrow, sizeof(narrow)));

    char16_t formatted[8];
    EXPECT_EQ(5, AppStringsSprintf(formatted, 8, u"%s-%03d", "\xC3\xA9", 7));
    EXPECT_EQ(u"\u00E9-007", std::u16string(formatted));
    EXPECT_EQ(-1, AppStringsSprintf(formatted, 4, u"%d", 123456));
    EXPECT_EQ(u"123", std::u16string(formatted)) << "cut, and terminated";
}

}  // namespace
