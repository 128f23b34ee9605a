#include <gtest/gtest.h>

#include "win/Text.h"

namespace {

TEST(Text, Utf8ToUtf16ReplacesEachIllFormedSubpart) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\x80z", u"a\uFFFDz"},
      {"\xE2\x82", u"\uFFFD"},            // truncated three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate: each byte ill-formed
      {"\xC0\xAF", u"\uFFFD\uFFFD"},      // over-long "/"
      {"\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(win::Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(Text, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  EXPECT_EQ(win::Utf16ToUtf8(u"\U0001F600x"), "\xF0\x9F\x98\x80x");
  EXPECT_EQ(win::Utf16ToUtf8(std::u16string(u"\xD800" u"A")), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(win::Utf16ToUtf8(std::u16string(u"A\xDC00")), "A\xEF\xBF\xBD");
}

TEST(Text, DecodesCodePage936) {
  auto text = win::MultiByteToWide(win::kCodePageGbk, "\xC4\xE3\xBA\xC3 ok");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, u"\u4F60\u597D ok");
  // A lone lead byte at the end cannot form a character.
  EXPECT_EQ(*win::MultiByteToWide(win::kCodePageGbk, "a\xC4"), u"a\uFFFD");
  // A byte no GBK character starts with is replaced and decoding goes on.
  EXPECT_EQ(*win::MultiByteToWide(win::kCodePageGbk, "a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(*win::MultiByteToWide(win::kCodePageAnsi, "\xC3\xA9"), u"\u00E9");
  EXPECT_FALSE(win::MultiByteToWide(1252, "x"));
}

}  // namespace
