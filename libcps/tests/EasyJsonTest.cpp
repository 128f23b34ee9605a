#include <gtest/gtest.h>

#include "libcps/EasyJson.h"
#include "libcps/Log.h"

namespace {

TEST(EasyJsonTest, SettersBuildOneLineTextInInsertionOrder) {
  CpS::EasyJson json;
  EXPECT_EQ(json.ToString(), "{}");
  EXPECT_EQ(json.SetString("userId", "u1"), 0);
  EXPECT_EQ(json.SetInt("errCode", -1), 0);
  EXPECT_EQ(json.SetBool("ok", true), 0);
  EXPECT_EQ(json.SetBool("no", false), 0);
  EXPECT_EQ(json.ToString(), "{\"userId\": \"u1\", \"errCode\": -1, \"ok\": true, \"no\": false}");
}

TEST(EasyJsonTest, IllFormedUtf8StringIsRefused) {
  CpS::EasyJson json;
  EXPECT_EQ(json.SetString("bad", std::string("a\xff", 2)), -1);
  EXPECT_EQ(json.SetString("nul", std::string("a\0b", 3)), 0);
  EXPECT_EQ(json.ToString(), "{\"nul\": \"a\\u0000b\"}");
}

TEST(EasyJsonTest, AppendTakesOnlyObjectsIntoArrays) {
  CpS::EasyJson array("[]");
  CpS::EasyJson element;
  element.SetInt("n", 1);
  CpS::EasyJson notObject("\"text\"");
  CpS::EasyJson innerArray("[1]");
  EXPECT_EQ(array.Append(notObject), -1);
  EXPECT_EQ(array.Append(innerArray), -1);
  EXPECT_EQ(array.ToString(), "[]");
  EXPECT_EQ(array.Append(element), 0);
  EXPECT_EQ(array.ToString(), "[{\"n\": 1}]");

  CpS::EasyJson holder;
  EXPECT_EQ(holder.SetArray("list", element), -1);
  EXPECT_EQ(holder.SetArray("list", array), 0);
  EXPECT_EQ(holder.ToString(), "{\"list\": [{\"n\": 1}]}");
  // An object is not an array to append to.
  EXPECT_EQ(holder.Append(element), -1);
}

std::string g_hooked;
int g_hookLevel = 0;
void Hook(const char* text, size_t length, const char*, const char* function, int, int level) {
  g_hooked = std::string(text, length) + "|" + function;
  g_hookLevel = level;
}

TEST(EasyJsonTest, ParseFailureHoldsNothingAndLogs) {
  CpS::LogHook = Hook;
  CpS::EasyJson json("{broken");
  CpS::LogHook = nullptr;
  EXPECT_EQ(json.value(), nullptr);
  EXPECT_EQ(json.ToString(), "");
  EXPECT_EQ(json.SetInt("a", 1), -1);
  EXPECT_EQ(g_hookLevel, 3);
  EXPECT_EQ(g_hooked.rfind("json load error: {broken err:", 0), 0u) << g_hooked;
  EXPECT_NE(g_hooked.find("\n|CpS::EasyJson::EasyJson"), std::string::npos) << g_hooked;
}

}  // namespace
