// The record text, its content coding and the digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KqLogBuilder.h"
#include "KqRecord.h"
#include "SdkContext.h"
#include "SdkFlags.h"
#include "SdkText.h"
#include "StoreTestSupport.h"

namespace {

std::string Dashes(int fields) {
  std::string out;
  for (int i = 0; i < fields; ++i) out += "-||";
  return out;
}

std::vector<unsigned char> Bytes(std::initializer_list<int> values) {
  return std::vector<unsigned char>(values.begin(), values.end());
}

TEST(RecordTextTest, ExampleMapGivesItsFieldsAndEchoesTheListOnlyWhenDebugging) {
  // The record's plain text reaches standard output and the debug log only
  // under the host's real-time debug switch, with the identifiers masked;
  // the record itself keeps them.
  const std::string tail = "Home||2001||xy||-||-||a=1,b=2";
  const struct Case {
    bool debug;
    std::string echoed;
    std::string dumped;  // empty: no dump line
  } cases[] = {
      {false, "", ""},
      {true, "a=1,b=2,\n", "The original log format:\n***||" + Dashes(13) + "***||" + Dashes(13) + tail + "\n"},
  };
  for (const Case& c : cases) {
    SdkFlags::realTimeDebug = c.debug;
    const std::string before = storetest::DebugText();
    testing::internal::CaptureStdout();
    const std::string text = kq_log_assemble({{"PAGE", "Home"}, {"EVENTID", "2001"}, {"ARG1", "x||y"}, {"b", "2"},
                                              {"a", "1"}, {"IMEI", "00:11:22:33:44:55"}, {"USERID", "uid-9"}});
    const std::string echoed = testing::internal::GetCapturedStdout();
    const std::string logged = storetest::DebugText().substr(before.size());
    SdkFlags::realTimeDebug = false;
    EXPECT_EQ(echoed, c.echoed) << c.debug;
    EXPECT_EQ(text, "00:11:22:33:44:55||" + Dashes(13) + "uid-9||" + Dashes(13) + tail) << c.debug;
    EXPECT_EQ(logged.find("00:11:22"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("uid-9"), std::string::npos) << logged;
    if (c.dumped.empty()) EXPECT_EQ(logged.find("The original log format"), std::string::npos) << logged;
    else EXPECT_NE(logged.find(c.dumped), std::string::npos) << logged;
  }
}

TEST(RecordTextTest, ListSortsByKeyBytesAndKeepsArgsAndRawValues) {
  testing::internal::CaptureStdout();
  const std::string text = kq_log_assemble({{"EVENTID", "1"}, {"b", "x||y"}, {"B", "z"}, {"ARGS", "w"}});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(text, Dashes(29) + "1||-||-||-||ARGS=w,B=z,b=x||y");
}

TEST(RecordTextTest, EscapeLogValueCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "-"},          {"a||b||c", "abc"}, {"|||", "|"},        {"||||", ""},
      {"\t", ""},         {"a\tb\nc", "abc"}, {"x\x01y", "xy"},    {"|\t|", ""},
      {"plain", "plain"}, {"|", "|"},         {"a|\x01|b", "a||b"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeLogValue(in), out) << "value [" << in << "]";
}

int64_t FixedWall() { return 1700000000123; }

// The record text made in one step against the two steps it stands for
// (device fields into the map, then the map into the text), for maps with
// and without own values in the context's and the device's fields, with
// the context's user texts empty and set. The sequence number each step
// draws is the one difference, and is left out.
TEST(RecordTextTest, OneStepTextIsTheTwoStepsText) {
  KqPC::SetClockHooks(&FixedWall, nullptr);
  const KqPC::PropertyMap maps[] = {
      {{"EVENTID", "7"}},
      {{"PAGE", "P"}, {"ARG1", "a"}},
      {{"EVENTID", "2202"}, {"RECORD_TIMESTAMP", "42"}, {"RESERVE1", "own"}, {"RESERVE3", "own"}},
      {{"EVENTID", "65502"}, {"ACCESS", ""}, {"ACCESS_SUBTYPE", ""}, {"OS", "mine"}, {"BRAND", ""},
       {"APPKEY", "ownkey"}, {"LL_USERNICK", "ownnick"}, {"USERNICK", "u"}, {"USERID", ""}, {"CHANNEL", "c"},
       {"SDKVERSION", "9"}, {"START_SESSION_TIMESTAMP", "1"}, {"ARGS", "w"}, {"a", "x||y"}, {"zz", "\t"},
       {"ARG2", "p||q\n"}, {"KqDID", ""}},
      {{"EVENTID", "1006"}, {"APPKEY", ""}, {"LL_USERNICK", ""}, {"RECORD_TIMESTAMP", ""}, {"b", ""}},
  };
  SdkContext* context = SdkContext::Instance();
  const int reserve3 = int(std::find(KqPC::kRecordKeys, KqPC::kRecordKeys + KqPC::kRecordFieldCount, std::string("RESERVE3")) -
                           KqPC::kRecordKeys);
  auto withoutSequence = [reserve3](const std::string& text) {
    std::vector<std::string> fields = Util::SplitString(text, "||");
    if (int(fields.size()) > reserve3) fields[reserve3].clear();
    return fields;
  };
  struct User {
    const char* nick;
    const char* longNick;
    const char* id;
    const char* longId;
    const char* channel;
  };
  const User users[] = {{"", "", "", "", ""}, {"nick", "ln", "uid", "luid", "ch"}};
  std::string keep[5];
  {
    auto guard = context->Lock();
    keep[0] = context->userNick, keep[1] = context->longNick, keep[2] = context->userId;
    keep[3] = context->longUserID, keep[4] = context->channel;
  }
  for (const User& user : users) {
    {
      auto guard = context->Lock();
      context->userNick = user.nick, context->longNick = user.longNick, context->userId = user.id;
      context->longUserID = user.longId, context->channel = user.channel;
    }
    for (size_t i = 0; i < std::size(maps); ++i) {
      SCOPED_TRACE(std::string(user.nick) + " map " + std::to_string(i));
      const std::string twoSteps = kq_log_assemble(AddDeviceFields(maps[i]));
      const std::string oneStep = AssembleRecordText(maps[i]);
      EXPECT_EQ(withoutSequence(oneStep), withoutSequence(twoSteps)) << oneStep << "\n" << twoSteps;
    }
  }
  {
    auto guard = context->Lock();
    context->userNick = keep[0], context->longNick = keep[1], context->userId = keep[2];
    context->longUserID = keep[3], context->channel = keep[4];
  }
  KqPC::SetClockHooks(nullptr, nullptr);
}

TEST(RecordTextTest, EmptyMapGivesNothingAndNoDebugLine) {
  const std::string before = storetest::DebugText();
  EXPECT_EQ(AssembleRecordText({}), "");
  EXPECT_EQ(kq_log_assemble({}), "");
  EXPECT_TRUE(AddDeviceFields({}).empty());
  EXPECT_EQ(storetest::DebugText(), before);
}

TEST(RecordTextTest, AddDeviceFieldsFillsContextAndKeepsOwnValues) {
  SdkContext* context = SdkContext::Instance();
  KqPC::PropertyMap map = AddDeviceFields({{"EVENTID", "7"}, {"APPKEY", "own"}, {"OS", "mine"},
                                           {"RECORD_TIMESTAMP", "42"}, {"RESERVE1", "x"}});
  EXPECT_EQ(map["APPKEY"], "own");
  EXPECT_EQ(map["OS"], "mine");  // device values only fill empty ones
  EXPECT_EQ(map["RECORD_TIMESTAMP"], "42");
  EXPECT_EQ(map["RESERVE1"], "windows");
  EXPECT_EQ(map["KqDID"], context->device.deviceId);
  EXPECT_EQ(map["IMEI"], context->device.imei);
  EXPECT_EQ(map["RESERVE3"].size(), 8u);
  EXPECT_EQ(map["START_SESSION_TIMESTAMP"], std::to_string(context->startSessionTimestamp));
  // An own value left empty is filled like a missing one.
  ASSERT_FALSE(context->device.os.empty());
  EXPECT_EQ(AddDeviceFields({{"EVENTID", "7"}, {"OS", ""}})["OS"], context->device.os);

  testing::internal::CaptureStdout();
  const std::string text = AssembleRecordText({{"EVENTID", "7"}});
  testing::internal::GetCapturedStdout();
  const auto fields = Util::SplitString(text, "||");
  ASSERT_EQ(fields.size(), 34u) << text;
  EXPECT_EQ(fields[16], "win");
  EXPECT_EQ(fields[21], "windows");
  EXPECT_EQ(fields[33], "-");
}

// RFC 6229, keys of 40 and 56 bits: the keystream at offsets 0, 16 and 4096.
TEST(ContentCipherTest, Rfc6229Keystreams) {
  struct Vector {
    std::vector<unsigned char> key;
    size_t offset;
    std::vector<unsigned char> stream;
  };
  const Vector vectors[] = {
      {Bytes({1, 2, 3, 4, 5}), 0,
       Bytes({0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27, 0xcc, 0xc3, 0x52, 0x4a, 0x0a, 0x11, 0x18, 0xa8})},
      {Bytes({1, 2, 3, 4, 5}), 16,
       Bytes({0x69, 0x82, 0x94, 0x4f, 0x18, 0xfc, 0x82, 0xd5, 0x89, 0xc4, 0x03, 0xa4, 0x7a, 0x0d, 0x09, 0x19})},
      {Bytes({1, 2, 3, 4, 5}), 4096,
       Bytes({0xff, 0x25, 0xb5, 0x89, 0x95, 0x99, 0x67, 0x07, 0xe5, 0x1f, 0xbd, 0xf0, 0x8b, 0x34, 0xd8, 0x75})},
      {Bytes({1, 2, 3, 4, 5, 6, 7}), 0,
       Bytes({0x29, 0x3f, 0x02, 0xd4, 0x7f, 0x37, 0xc9, 0xb6, 0x33, 0xf2, 0xaf, 0x52, 0x85, 0xfe, 0xb4, 0x6b})},
      {Bytes({1, 2, 3, 4, 5, 6, 7}), 16,
       Bytes({0xe6, 0x20, 0xf1, 0x39, 0x0d, 0x19, 0xbd, 0x84, 0xe2, 0xe0, 0xfd, 0x75, 0x20, 0x31, 0xaf, 0xc1})},
  };
  for (const auto& v : vectors) {
    std::vector<unsigned char> buffer(v.offset + 16, 0);
    ASSERT_TRUE(ContentCipher(buffer.data(), buffer.size(), v.key.data(), v.key.size()));
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + long(v.offset), buffer.end()), v.stream)
        << "key length " << v.key.size() << " offset " << v.offset;
  }
}

TEST(ContentCipherTest, RefusesNothingToDoAndUndoesItself) {
  unsigned char byte = 0;
  EXPECT_FALSE(ContentCipher(nullptr, 4));
  EXPECT_FALSE(ContentCipher(&byte, 0));
  std::string text = "IMEI||record text";
  std::string copy = text;
  ASSERT_TRUE(ContentCipher(reinterpret_cast<unsigned char*>(copy.data()), copy.size()));
  EXPECT_NE(copy, text);
  ContentCipher(reinterpret_cast<unsigned char*>(copy.data()), copy.size());
  EXPECT_EQ(copy, text);
  EXPECT_EQ(KqPC::ContentKey().size(), 256u);
}

TEST(ContentCodingTest, EncodeDecodeRoundTripAndEmptyContent) {
  LogItem item;
  EncodeLogContent(item);
  EXPECT_EQ(item.content, "");
  DecodeLogContent(item);
  EXPECT_EQ(item.content, "");
  // Long enough for the Base64 text to break into lines.
  const std::string text = Dashes(33) + std::string(200, 'z');
  item.content = text;
  EncodeLogContent(item);
  EXPECT_NE(item.content.find("\r\n"), std::string::npos);
  std::string raw = Util::Base64Decode(item.content);
  ContentCipher(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
  EXPECT_EQ(raw, text);
  DecodeLogContent(item);
  EXPECT_EQ(item.content, text);
}

TEST(DigestTest, Md5UpperAndHmacLower) {
  EXPECT_EQ(Md5Hex(std::string("abc")), "900150983CD24FB0D6963F7D28E17F72");  // RFC 1321
  EXPECT_EQ(Md5Hex(std::string()), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5Hex(nullptr, 3), "");
  // RFC 2202, test case 2.
  EXPECT_EQ(HmacSha1Hex("Jefe", "what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(BuilderTest, PropertiesAndHelpers) {
  KqBaseBuilder builder;
  builder.SetProperty("k", "first");
  builder.SetProperty("k", "second");
  const std::string before = storetest::DebugText();
  builder.SetProperty("e", "");
  EXPECT_NE(storetest::DebugText().find("public\\KqBaseBuilder|19|invalid property,data is NULL\n", before.size()),
            std::string::npos);
  EXPECT_EQ(builder.Properties(), (KqPC::PropertyMap{{"k", "first"}}));
  builder.SetProperties({{"k", "third"}, {"z", ""}});
  EXPECT_EQ(builder.Properties(), (KqPC::PropertyMap{{"k", "third"}, {"z", ""}}));
  EXPECT_EQ(KqPageBuilder().Properties(), (KqPC::PropertyMap{{"EVENTID", "2001"}}));

  EXPECT_EQ(DefaultPageName(""), "void *");
  EXPECT_EQ(DefaultPageName("Home"), "Home");
  EXPECT_EQ(PropertiesToString({{"a b", "x,y"}}, true), "a+b=x%2Cy");
  EXPECT_EQ(PropertiesToString({{"a b", "x,y"}}, false), "a b=x,y");
  EXPECT_EQ(PropertiesToString({{"a", "1"}, {"b", "2"}}, false), "a=1,b=2");
  EXPECT_EQ(PropertiesToString({}, true), "");
  EXPECT_EQ(PageHandleText(reinterpret_cast<void*>(0xABCDEF)), std::string(2 * sizeof(void*) - 6, '0') + "ABCDEF");
}

TEST(BuilderTest, BuildFillsTheItem) {
  KqLogBuilder builder;
  const std::string before = storetest::DebugText();
  const LogItem none = builder.Build({{"PAGE", "Home"}});
  EXPECT_EQ(none.eventId + none.content + none.time + none.priority, "");
  EXPECT_NE(storetest::DebugText().find("cache\\KqLogBuilder|26|eventId is NULL\n", before.size()), std::string::npos);

  testing::internal::CaptureStdout();
  const int64_t low = KqPC::LocalTimeMs() + SdkContext::Instance()->ServerTimeOffsetMs();
  LogItem item = builder.Build({{"EVENTID", "2101"}, {"PAGE", "Home"}, {"ARG1", "btn"}});
  const int64_t high = KqPC::LocalTimeMs() + SdkContext::Instance()->ServerTimeOffsetMs();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(item.eventId, "2101");
  EXPECT_EQ(item.priority, "3");
  EXPECT_EQ(item.page, "Home");
  EXPECT_EQ(item.arg1, Md5Hex(std::string("btn")));
  EXPECT_GE(std::stoll(item.time), low);
  EXPECT_LE(std::stoll(item.time), high);
  DecodeLogContent(item);
  EXPECT_NE(item.content.find("||Home||2101||btn||-||-||-"), std::string::npos) << item.content;
  EXPECT_EQ(builder.Build({{"EVENTID", "1"}}).arg1, "");
}

}  // namespace
