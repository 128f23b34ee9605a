#include <gtest/gtest.h>

#include "cef/CefString.h"
#include "cef/ProcessMessage.h"
#include "cef/Values.h"

namespace {

TEST(CefStringTest, ConvertsBetweenUtf8AndUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE8\xA4\xB4", u"\u8934"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CefString(c.utf8).str(), c.utf16) << c.utf8;
    EXPECT_EQ(CefString(c.utf16).ToString(), c.utf8) << c.utf8;
  }
  // Ill-formed input becomes U+FFFD: a stray continuation byte, an overlong
  // form, an encoded surrogate, a truncated sequence; and a lone surrogate.
  EXPECT_EQ(CefString("a\x80z").str(), u"a\uFFFDz");
  EXPECT_EQ(CefString("\xC0\xAF").str(), u"\uFFFD\uFFFD");
  EXPECT_EQ(CefString("\xED\xA0\x80").str(), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(CefString("\xE8\xA4").str(), u"\uFFFD\uFFFD");
  EXPECT_EQ(CefString(std::u16string(1, char16_t(0xDC00))).ToString(), "\xEF\xBF\xBD");
  EXPECT_EQ(CefString(L"\U0001F600").str(), u"\U0001F600");
  EXPECT_EQ(CefString(u"\U0001F600").ToWString(), L"\U0001F600");
}

TEST(CefStringTest, ComparesAndConvertsImplicitly) {
  CefString s = "renderer";
  EXPECT_TRUE(s == "renderer");
  EXPECT_FALSE(s == "Renderer");
  std::string narrow = s;
  std::u16string wide = s;
  EXPECT_EQ(narrow, "renderer");
  EXPECT_EQ(wide, u"renderer");
  EXPECT_TRUE(CefString("a") < CefString("b"));
}

TEST(CefValuesTest, ListsPadCopyAndShareAsDocumented) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_TRUE(list->SetString(2, "x"));
  ASSERT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  EXPECT_EQ(list->GetType(3), VTYPE_INVALID);

  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("n", 1);
  list->SetDictionary(0, dict);
  dict->SetInt("n", 2);  // the list kept its own copy
  EXPECT_EQ(list->GetDictionary(0)->GetInt("n"), 1);
  list->GetDictionary(0)->SetInt("n", 3);  // a reference into the list
  EXPECT_EQ(list->GetDictionary(0)->GetInt("n"), 3);
  EXPECT_TRUE(list->GetDictionary(0)->IsOwned());

  EXPECT_EQ(list->GetInt(2), 0);
  list->SetDouble(1, 7.5);
  EXPECT_EQ(list->GetInt(1), 0);
  EXPECT_EQ(list->GetDouble(1), 7.5);
  list->SetInt(1, 7);
  EXPECT_EQ(list->GetDouble(1), 7.0);

  CefRefPtr<CefListValue> copy = list->Copy();
  EXPECT_TRUE(copy->IsEqual(list));
  copy->GetDictionary(0)->SetInt("n", 4);
  EXPECT_FALSE(copy->IsEqual(list));
}

TEST(CefValuesTest, DictionaryKeepsInsertionOrder) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  for (const char* k : {"zeta", "alpha", "mid"}) d->SetNull(k);
  d->SetBool("alpha", true);  // keeps its place
  d->Remove("zeta");
  d->SetString("last", "v");
  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  std::vector<std::string> got;
  for (auto& k : keys) got.push_back(k.ToString());
  EXPECT_EQ(got, (std::vector<std::string>{"alpha", "mid", "last"}));
  EXPECT_TRUE(d->GetBool("alpha"));
  EXPECT_EQ(d->GetType("zeta"), VTYPE_INVALID);
}

TEST(CefValuesTest, BinaryCopiesItsBytes) {
  unsigned char bytes[] = {0, 1, 2, 255};
  CefRefPtr<CefBinaryValue> b = CefBinaryValue::Create(bytes, sizeof bytes);
  bytes[0] = 9;
  unsigned char out[8] = {};
  EXPECT_EQ(b->GetData(out, sizeof out, 1), 3u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(b->GetData(out, sizeof out, 4), 0u);
}

TEST(CefValuesTest, ReceivedMessagesAreReadOnlyAndCopiesAreNot) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("dazad_eval_rpc_message");
  m->GetArgumentList()->SetString(0, "id");
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetInt(0, 1);
  m->GetArgumentList()->SetList(1, inner);
  m->SetReadOnlyInternal();
  EXPECT_TRUE(m->IsReadOnly());
  EXPECT_FALSE(m->GetArgumentList()->SetString(0, "changed"));
  EXPECT_FALSE(m->GetArgumentList()->GetList(1)->SetInt(0, 2));
  EXPECT_EQ(m->GetArgumentList()->GetString(0).ToString(), "id");
  CefRefPtr<CefProcessMessage> c = m->Copy();
  EXPECT_FALSE(c->IsReadOnly());
  EXPECT_TRUE(c->GetArgumentList()->GetList(1)->SetInt(0, 2));
  EXPECT_EQ(c->GetName().ToString(), "dazad_eval_rpc_message");
}

}  // namespace
