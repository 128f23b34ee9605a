/*
 * Checks the text helpers through tables of input and expected output: path joining and trimming,
 * both UTF conversions, printf-style formatting and the ASCII test. The tables concentrate on
 * edges, such as roots, drive letters, embedded zeros, ill-formed sequences and lengths around a
 * buffer boundary. The helpers keep no state, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "StringUtil.h"

namespace {

using quorvel::AppendPathComponent;

// Trailing separators are trimmed first, then one is added unless the path ends in a separator or
// in a drive's colon, so C: stays relative to that drive. A path of just "." disappears. The
// explicit lengths in the last case keep the embedded zeros in the strings, and both parts are cut
// there.
TEST(StringUtil, AppendPathComponentRules) {
  struct Case {
    std::u16string path, component, expected;
  } cases[] = {
      {u"/data/", u"localstorage.db3", u"/data/localstorage.db3"},
      {u"/data", u"localstorage.db3", u"/data/localstorage.db3"},
      {u"C:", u"localstorage.db3", u"C:localstorage.db3"},
      {u".", u"x", u"x"},
      {u".", u"", u""},
      {u"/data//", u"", u"/data"},
      {u"dir\\\\\\", u"f", u"dir/f"},  // three trailing separators all go
      {u"/", u"f", u"/f"},
      {u"\\\\", u"server", u"\\\\server"},   // a network prefix stays whole
      {u"////", u"f", u"/f"},
      {u"C:\\\\\\", u"f", u"C:\\f"},
      {u"", u"f", u"f"},
      {std::u16string(u"/a\0junk", 7), std::u16string(u"b\0c", 3), u"/a/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppendPathComponent(c.path, c.component), c.expected);
  }
  EXPECT_EQ(quorvel::AppendAsciiPathComponent(u"/d", "x.db", 4), u"/d/x.db");
}

// Where the separators are not a root, as in a//, they all go. After a drive the count matters
// just as at the start of a path: two stay two, and four become one.
TEST(StringUtil, TrimTrailingSeparatorsKeepsTheRoot) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"/", u"/"}, {u"//", u"//"}, {u"///", u"/"}, {u"a/", u"a"}, {u"a//", u"a"},
      {u"C:\\", u"C:\\"}, {u"C:\\\\", u"C:\\\\"}, {u"C:\\\\\\\\", u"C:\\"}, {u"C:", u"C:"},
  };
  for (const Case& c : cases) {
    std::u16string p = c.in;
    quorvel::TrimTrailingSeparators(&p);
    EXPECT_EQ(p, c.out);
  }
  EXPECT_EQ(quorvel::DriveLetterEnd(u"z:"), 1);
  EXPECT_EQ(quorvel::DriveLetterEnd(u"1:"), -1);
}

// An ill-formed sequence is replaced as a whole, so the four bytes F4 90 80 80 give one U+FFFD. FE
// and FF cannot start a sequence, so they give one each. In E4 z the z is not a continuation byte
// and is kept.
TEST(StringUtil, Utf8ToUtf16ReplacesIllFormedSequencesOnce) {
  struct Case {
    std::string in;
    std::u16string out;
    bool wellFormed;
  } cases[] = {
      {"abc", u"abc", true},
      {"\xE4\xBD\xA0\xF0\x9F\x98\x80", u"\u4F60\U0001F600", true},
      {"a\x80z", u"a\uFFFDz", false},                 // lone continuation byte
      {"ab\xE4\xBD", u"ab\uFFFD", false},             // truncated three-byte form at the end
      {"\xED\xA0\x80z", u"\uFFFDz", false},           // encoded surrogate
      {"\xC0\xAF", u"\uFFFD", false},                 // over-long "/"
      {"\xF4\x90\x80\x80", u"\uFFFD", false},         // above U+10FFFF
      {"\xF8\x88\x80\x80\x80!", u"\uFFFD!", false},   // five-byte form
      {"\xE4z", u"\uFFFDz", false},                   // lead without its continuation
      {"\xFE\xFF", u"\uFFFD\uFFFD", false},
  };
  for (const Case& c : cases) {
    std::u16string out;
    // A false result does not mean missing output: the converted text is complete, with the
    // replacements in it.
    EXPECT_EQ(quorvel::Utf8ToUtf16Text(c.in.data(), c.in.size(), &out), c.wellFormed) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(StringUtil, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  // The literal is split because a hex escape takes in every hex digit that follows, and A is one.
  std::u16string in = u"\xD800" u"A";
  std::string out;
  EXPECT_FALSE(quorvel::Utf16ToUtf8Text(in.data(), in.size(), &out));
  EXPECT_EQ(out, "\xEF\xBF\xBD" "A");
  in = u"\U0001F600\u00E9";
  // out still holds the text of the first conversion, so the exact match below shows that it is
  // replaced and not appended to.
  EXPECT_TRUE(quorvel::Utf16ToUtf8Text(in.data(), in.size(), &out));
  EXPECT_EQ(out, "\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(quorvel::NarrowToUtf8(u"plain"), "plain");
  EXPECT_EQ(quorvel::WidenUtf8("\xC3\xA9"), u"\u00E9");
  // The explicit length 4 keeps the zero and the b in the string; a plain literal would already
  // end at the zero.
  EXPECT_EQ(quorvel::PathFromUtf8(std::string("/a\0b", 4)), u"/a");
  std::string system;
  EXPECT_TRUE(quorvel::WideToUtf8System(u"", &system));
  EXPECT_EQ(system, "");
}

// 1023 characters and the terminating zero fill 1024 bytes exactly, and 1024 characters need one
// more. The lengths lie on both sides of that edge and far beyond it, and the text must come back
// uncut for all three.
TEST(StringUtil, PrintfUsesASecondAttemptOnlyBeyond1023Characters) {
  EXPECT_EQ(quorvel::PrintfToString("%s=%d", "a", 5), "a=5");
  for (size_t n : {size_t{1023}, size_t{1024}, size_t{70000}}) {
    std::string long_text(n, 'x');
    std::string out = "pre:";
    out += quorvel::PrintfToString("%s", long_text.c_str());
    EXPECT_EQ(out, "pre:" + long_text);
  }
  EXPECT_TRUE(quorvel::IsPlainAscii("abc", 3));
  EXPECT_FALSE(quorvel::IsPlainAscii("a\x80", 2));
}

}  // namespace
