#include <gtest/gtest.h>

#include <cstring>

#include "com/Automation.h"

namespace com {
namespace {

TEST(Automation, StringsCarryTheirByteCountAndEmbeddedNuls) {
  BSTR text = SysAllocString(u"ChatUI");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 6u);
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(text) - 4, 4);
  EXPECT_EQ(bytes, 12u);
  EXPECT_EQ(text[6], u'\0');
  SysFreeString(text);

  const char16_t withNul[] = {u'a', u'\0', u'b'};
  BSTR kept = SysAllocStringLen(withNul, 3);
  EXPECT_EQ(std::u16string(kept, SysStringLen(kept)), std::u16string(withNul, 3));
  SysFreeString(kept);
  BSTR blank = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(std::u16string(blank, 2), std::u16string(2, u'\0'));
  SysFreeString(blank);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocStringLen(u"", 0x7FFFFFFF), nullptr);

  CComBSTR owned(u"board");
  CComBSTR copy = owned;
  EXPECT_NE(copy.Get(), owned.Get());
  EXPECT_EQ(copy.View(), u"board");
  *copy.Out() = SysAllocString(u"x");
  EXPECT_EQ(copy.View(), u"x");
}

TEST(Automation, VariantsConvertTheIntegerKindsOnly) {
  struct Case {
    VARIANT value;
    bool integer;
    int64_t expected;
  };
  VARIANT i2, in, ui, b, bs;
  i2.vt = VT_I2, i2.iVal = -7;
  in.vt = VT_INT, in.intVal = 70000;
  ui.vt = VT_UINT, ui.uintVal = 0xFFFFFFFFu;
  b.vt = VT_BOOL, b.boolVal = VARIANT_TRUE;
  bs = MakeVariantBstr(u"12");
  const Case cases[] = {{i2, true, -7},          {MakeVariantI4(49), true, 49}, {in, true, 70000},
                        {ui, true, 0xFFFFFFFFll}, {b, true, -1},                 {bs, false, 0},
                        {VARIANT(), false, 0}};
  for (const Case& c : cases) {
    int64_t got = 0;
    EXPECT_EQ(VariantToInt(c.value, &got), c.integer) << c.value.vt;
    EXPECT_EQ(got, c.expected) << c.value.vt;
  }

  VARIANT copy;
  ASSERT_EQ(VariantCopy(&copy, &bs), S_OK);
  EXPECT_NE(copy.bstrVal, bs.bstrVal);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"12");
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&bs), S_OK);
  EXPECT_EQ(VariantCopy(nullptr, &bs), E_POINTER);
}

TEST(Automation, FailedCallsRaiseTheirCode) {
  EXPECT_EQ(ThrowIfFailed(S_FALSE), S_FALSE);
  try {
    ThrowIfFailed(STG_E_INVALIDPARAMETER);
    FAIL() << "no exception";
  } catch (const ComError& error) {
    EXPECT_EQ(error.Error(), STG_E_INVALIDPARAMETER);
    EXPECT_STREQ(error.what(), "COM error 0x80030057");
  }
}

}  // namespace
}  // namespace com
