#include <gtest/gtest.h>

#include <cmath>

#include "Wire.h"

namespace {

using namespace cefstandin::wire;

TEST(WireTest, ValuesRoundTripExactly) {
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetNull(0);
  l->SetBool(1, true);
  l->SetInt(2, -2147483647 - 1);
  l->SetDouble(3, -0.0);
  std::u16string s = u"x\U0001F600";
  s += char16_t(0xD800);
  l->SetString(4, s);
  unsigned char bytes[] = {0, 0xFF};
  l->SetBinary(5, CefBinaryValue::Create(bytes, 2));
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetDouble("z", 7.0);
  d->SetList("a", CefListValue::Create());
  l->SetDictionary(6, d);
  Writer w(kSent);
  w.List(l);
  std::string frame = w.Frame();
  FrameBuffer fb;
  fb.Append(frame.data(), 3);
  std::string payload;
  bool bad;
  EXPECT_FALSE(fb.Next(payload, bad));
  fb.Append(frame.data() + 3, frame.size() - 3);
  ASSERT_TRUE(fb.Next(payload, bad));
  Reader r(payload);
  uint8_t cmd;
  CefRefPtr<CefListValue> back;
  ASSERT_TRUE(r.U8(cmd) && r.List(back));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_TRUE(back->IsEqual(l));
  EXPECT_TRUE(std::signbit(back->GetDouble(3)));
  EXPECT_EQ(back->GetString(4).str(), s);
  CefDictionaryValue::KeyList keys;
  back->GetDictionary(6)->GetKeys(keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].ToString(), "z");
}

TEST(WireTest, RefusesTruncatedAndHostilePayloads) {
  Writer w(kMessage);
  w.I32(1);
  w.Str(CefString("name"));
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetString(0, "value");
  w.List(l);
  std::string frame = w.Frame();
  std::string payload = frame.substr(4);
  for (size_t cut = 0; cut < payload.size(); ++cut) {
    Reader r(std::string_view(payload.data(), cut));
    uint8_t c;
    int32_t b;
    CefString n;
    CefRefPtr<CefListValue> args;
    EXPECT_FALSE(r.U8(c) && r.I32(b) && r.Str(n) && r.List(args)) << cut;
  }
  // A huge element count with no data behind it is refused, not allocated.
  std::string hostile = std::string("\x08\xff\xff\xff\x7f", 5);
  Reader r(hostile);
  CefRefPtr<CefValue> v;
  EXPECT_FALSE(r.Value(v));
  // Nesting deeper than the limit is refused.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += std::string("\x08\x01\x00\x00\x00", 5);
  deep += '\x01';
  Reader rd(deep);
  EXPECT_FALSE(rd.Value(v));
  // An oversized frame length is reported.
  FrameBuffer fb;
  fb.Append("\xff\xff\xff\xff", 4);
  std::string p;
  bool bad = false;
  EXPECT_FALSE(fb.Next(p, bad));
  EXPECT_TRUE(bad);
}

// A list nested `depth` lists deep around a string. Built from the outside
// in, each new list set empty and then filled through the container's own
// reference: containers keep copies of what is set into them, so building
// from the inside out would copy the whole value at every level.
CefRefPtr<CefValue> Nested(int depth) {
  CefRefPtr<CefValue> v = CefValue::Create();
  if (depth == 0) {
    v->SetString("core");
    return v;
  }
  v->SetList(CefListValue::Create());
  CefRefPtr<CefListValue> inner = v->GetList();
  for (int i = 1; i < depth; ++i) {
    inner->SetList(0, CefListValue::Create());
    inner = inner->GetList(0);
  }
  inner->SetString(0, "core");
  return v;
}

// How many lists a value nests, and whether its innermost value is null.
int DepthOf(CefRefPtr<CefValue> v, bool& nullCore) {
  int depth = 0;
  while (v->GetType() == VTYPE_LIST) {
    v = v->GetList()->GetValue(0);
    ++depth;
  }
  nullCore = v->GetType() == VTYPE_NULL;
  return depth;
}

TEST(WireTest, DeepValuesArriveCutWithNull) {
  // Depth 63 arrives whole; from 64 on, what the writer cut to null reads back.
  struct Case { int depth; int lists; bool nullCore; } cases[] = {
      {63, 63, false}, {64, 64, true}, {65, 64, true}, {1000, 64, true}};
  for (const Case& c : cases) {
    Writer w(kSent);
    w.Value(Nested(c.depth));
    std::string payload = w.Frame().substr(4);
    Reader r(payload);
    uint8_t cmd;
    CefRefPtr<CefValue> back;
    ASSERT_TRUE(r.U8(cmd) && r.Value(back) && r.AtEnd()) << c.depth;
    bool nullCore = false;
    EXPECT_EQ(DepthOf(back, nullCore), c.lists) << c.depth;
    EXPECT_EQ(nullCore, c.nullCore) << c.depth;
  }
}

}  // namespace
