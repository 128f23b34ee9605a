#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <set>
#include <string>

#include "ApiTable.h"

namespace quorvel::renderer {
namespace {

TEST(ApiTable, TextHasExactLayoutAndSize) {
  std::string text = BuildApiTableJson();
  EXPECT_EQ(text.size(), 14368u);
  EXPECT_EQ(
      text.rfind("{\"createSequenceId\": \"1\",\"create\": \"1\",\"platform\": {\"invokeAPI\":\"0\"},", 0),
      0u);
  EXPECT_EQ(text.substr(text.size() - 2), "}}");
  EXPECT_NE(text.find(",\"streamLineMode\": {\"getStreamLineModeGroupName\":\"0\","
                      "\"openStreamLineModeManageMenu\":\"0\"}}"),
            std::string::npos);
  for (char c : text) ASSERT_TRUE(c > 0x1F && c < 0x7F) << "non-ASCII or control byte";
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// FNV-1a over the whole text: any change of a name, a flag or the order shows.
TEST(ApiTable, TextMatchesTheReleasedTable) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : BuildApiTableJson()) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  EXPECT_EQ(hash, 0x757bdc8285e4469cull);
}

TEST(ApiTable, CountsMethodsFlagsAndRegistrations) {
  std::string text = BuildApiTableJson();
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError());
  ASSERT_TRUE(doc.IsObject());

  size_t rootMethods = 0, namespaces = 0, methods = 0, ones = 0, zeros = 0;
  for (auto& m : doc.GetObject()) {
    if (m.value.IsObject()) {
      ++namespaces;
      for (auto& inner : m.value.GetObject()) {
        ASSERT_TRUE(inner.value.IsString());
        std::string flag = inner.value.GetString();
        ASSERT_TRUE(flag == "1" || flag == "0");
        ++methods;
        (flag == "1" ? ones : zeros)++;
      }
    } else {
      ASSERT_STREQ(m.value.GetString(), "1");
      ++rootMethods;
      ++methods;
      ++ones;
    }
  }
  EXPECT_EQ(rootMethods, 2u);
  EXPECT_EQ(namespaces, 48u);
  EXPECT_EQ(methods, 630u);
  EXPECT_EQ(ones, 51u);
  EXPECT_EQ(zeros, 579u);

  ApiTableCounts counts = GetApiTableCounts();
  EXPECT_EQ(counts.methods, 630u);
  EXPECT_EQ(counts.nativeMethods, 51u);
  EXPECT_EQ(counts.registeredMethods, 290u);
  EXPECT_EQ(ReplyFieldTableSize(), 277u);
}

TEST(ApiTable, DuplicateMembersKeepTheirOrderAndFirstWins) {
  std::string text = BuildApiTableJson();
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  const auto& util = doc["util"];
  // A reader that keeps duplicates finds the first member first.
  EXPECT_STREQ(util["setItem"].GetString(), "1");
  EXPECT_STREQ(util["getItem"].GetString(), "1");
  EXPECT_NE(text.find("\"checkNetwork\":\"0\",\"xdev\":\"0\",\"setItem\":\"0\",\"getItem\":\"0\","
                      "\"genThumbImg\":\"0\"}"),
            std::string::npos);
  size_t count = 0;
  for (auto& m : doc["window"].GetObject())
    if (std::string(m.name.GetString()) == "close") ++count;
  EXPECT_EQ(count, 2u);
}

TEST(ApiTable, ReplyFieldsFollowTheTable) {
  BuildApiTableJson();
  struct Case {
    const char* method;
    std::vector<std::string> fields;
  } cases[] = {
      {"getMessageById", {"msg"}},
      {"getLocale", {"locale"}},
      {"getSubscribeList", {"json"}},
      {"create", {"id"}},
      {"send", {"sessionId", "fileType"}},
      {"openFileDialog", {"file_path"}},
      {"xdev", {"xdev"}},
      {"getFrameNames", {"names"}},
      {"get", {"cookies"}},
      {"delete", {"deleteNum"}},
      {"getLanguage", {"language"}},
      {"logout", {"success"}},
      {"isGrayUserByKey", {"value"}},
      {"setLocale", {}},
      {"addCustomEmotion", {}},
      {"cancelTask", {}},
      {"close", {}},
      {"startCapture", {}},
  };
  for (const auto& c : cases) {
    const auto* fields = FindReplyFields(c.method);
    ASSERT_NE(fields, nullptr) << c.method;
    EXPECT_EQ(*fields, c.fields) << c.method;
  }
  // Names that are never registered: "1" methods and unregistered "0" ones.
  for (const char* absent : {"getLiveRecords", "invokeAPI", "getVersion", "getenv", "register",
                             "openSlidePanel", "getDropedFiles", "setItem", "copy"})
    EXPECT_EQ(FindReplyFields(absent), nullptr) << absent;
}

TEST(ApiTable, SecondBuildRegistersNothing) {
  std::string first = BuildApiTableJson();
  size_t size = ReplyFieldTableSize();
  std::string second = BuildApiTableJson();
  EXPECT_EQ(first, second);
  EXPECT_EQ(ReplyFieldTableSize(), size);
  EXPECT_EQ(*FindReplyFields("send"), (std::vector<std::string>{"sessionId", "fileType"}));
  EXPECT_EQ(GetApiTableCounts().methods, 630u);
}

TEST(ApiTable, RegisterReplyFieldAppendsButIgnoresEmptyFields) {
  RegisterReplyField("testOnlyMethod", "");
  EXPECT_TRUE(FindReplyFields("testOnlyMethod")->empty());
  RegisterReplyField("testOnlyMethod", "a");
  RegisterReplyField("testOnlyMethod", "");
  RegisterReplyField("testOnlyMethod", "b");
  EXPECT_EQ(*FindReplyFields("testOnlyMethod"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(FindReplyFields("TestOnlyMethod"), nullptr);
}

}  // namespace
}  // namespace quorvel::renderer
