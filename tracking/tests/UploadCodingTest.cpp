// The upload request's coding and the response frame.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "KqPersistentManager.h"
#include "KqRecord.h"
#include "SdkContext.h"
#include "StoreTestSupport.h"
#include "UploadCoding.h"

namespace {

using Fields = std::map<std::string, std::string>;

TEST(UploadResponseTest, Frames) {
  // Byte 0 is the version, 1 to 3 dataLen, 4 the type, 5 the flag and 8 to 11 a signed errorCode,
  // high byte first: FF FF FF FB is -5. The two 9s at bytes 6 and 7 show up in no field.
  const std::vector<uint8_t> twelve = {1, 0, 0, 4, 1, 0x29, 9, 9, 0xFF, 0xFF, 0xFF, 0xFB};
  EXPECT_EQ(ParseUploadResponse(twelve.data(), twelve.size()),
            (Fields{{"allLength", "12"},
                    {"version", "1"},
                    {"dataLen", "4"},
                    {"type", "1"},
                    {"flag", "41"},
                    {"errorCode", "-5"},
                    {"recvData", "addtional data is nil"}}));
  // One byte short of the twelve, or a null pointer, gives an empty map and not a partly filled
  // one.
  EXPECT_TRUE(ParseUploadResponse(twelve.data(), 11).empty());
  EXPECT_TRUE(ParseUploadResponse(nullptr, 12).empty());

  std::string config = "{\"config\":{}}";
  // dataLen counts what follows the first eight bytes: 4 of errorCode, 13 of config and 3 of tail
  // make 20, in a frame of 28.
  std::vector<uint8_t> frame = {1, 0, 0, uint8_t(4 + config.size() + 3), 1, 0x29, 0, 0, 0, 0, 0, 5};
  frame.insert(frame.end(), config.begin(), config.end());
  frame.insert(frame.end(), {0, 'x', 'y'});  // the text ends at the first zero byte
  const Fields fields = ParseUploadResponse(frame.data(), frame.size());
  EXPECT_EQ(fields.at("errorCode"), "5");
  EXPECT_EQ(fields.at("recvData"), config);
  EXPECT_EQ(fields.at("allLength"), std::to_string(frame.size()));
  // A large dataLen is read as 24 unsigned bits.
  const std::vector<uint8_t> big = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0, 0, 0, 'z'};
  // The frame claims far more data than its 13 bytes hold and is still parsed. Its text has no
  // zero byte, so it runs to the end of the frame.
  const Fields wide = ParseUploadResponse(big.data(), big.size());
  EXPECT_EQ(wide.at("dataLen"), "16777215");
  EXPECT_EQ(wide.at("version"), "255");
  EXPECT_EQ(wide.at("errorCode"), "-2147483648");
  EXPECT_EQ(wide.at("recvData"), "z");
}

TEST(ConfigVersionQueryTest, StoredStampsOrZero) {
  storetest::OpenStore("version-key");
  EXPECT_EQ(BuildConfigVersionQuery(), "&_ap_stat=0&_kqap_system=0&_kq_sample=0&_ap_counter=0&_ap_alarm=0");
  KqPersistentManager::setUserDefault("ap_stat", "7");
  KqPersistentManager::setUserDefault("ap_alarm", "12");
  // Stamps never stored stay 0, and the order of the five is fixed, whichever were set.
  EXPECT_EQ(BuildConfigVersionQuery(), "&_ap_stat=7&_kqap_system=0&_kq_sample=0&_ap_counter=0&_ap_alarm=12");
}

// The bytes of a gzip stream, inflated.
std::string Gunzip(const uint8_t* bytes, size_t length) {
  z_stream stream{};
  // 31 is zlib's largest window, 15, plus 16 for a gzip header and trailer; a raw or zlib stream
  // is refused.
  if (inflateInit2(&stream, 31) != Z_OK) return "(init)";
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = uInt(length);
  std::string out;
  int result = Z_OK;
  // Leaves on the end of the stream or on any error. Truncated input ends the loop too, because
  // inflate reports Z_BUF_ERROR once it can make no progress.
  while (result == Z_OK) {
    char buffer[4096];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  // Bytes left after the stream count as bad, so a test also notices trailing data.
  return result == Z_STREAM_END && stream.avail_in == 0 ? out : "(bad stream)";
}

// SdkContext is one shared instance, so its fields are blanked before and after each test to keep
// values from leaking into the next.
class UploadRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storetest::OpenStore("request-key");
    SetContext("", "", "", "");
  }
  void TearDown() override { SetContext("", "", "", ""); }
  static void SetContext(const std::string& key, const std::string& version, const std::string& channel,
                         const std::string& debugKey) {
    SdkContext* context = SdkContext::Instance();
    auto guard = context->Lock();
    context->appKey = key;
    // One argument sets both versions, so av and avsys are equal in the queries expected below.
    context->appVersion = context->appSysVersion = version;
    context->channel = channel;
    context->debugKey = debugKey;
  }
};

TEST_F(UploadRequestTest, HeaderQueryInOrderWithDashesAndTheDebugKeyOnlyWhenSet) {
  const std::string device = SdkContext::Instance()->device.deviceId;
  const std::string sdk = SdkContext::Instance()->sdkVersion;
  const std::string versions = "&_ap_stat=0&_kqap_system=0&_kq_sample=0&_ap_counter=0&_ap_alarm=0";
  // Empty fields appear as a dash, but an empty debug key drops its dk pair altogether. When set,
  // dk stands between sv and the config stamps.
  EXPECT_EQ(BuildHeaderQuery(), "ak=-&av=-&avsys=-&c=-&d=" + device + "&sv=" + sdk + versions);
  SetContext("k1", "2.0", "beta", "dbg");
  bool debugKey = false;
  EXPECT_EQ(BuildHeaderQuery(&debugKey),
            "ak=k1&av=2.0&avsys=2.0&c=beta&d=" + device + "&sv=" + sdk + "&dk=dbg" + versions);
  EXPECT_TRUE(debugKey);
}

TEST_F(UploadRequestTest, FrameAndRecordsOfTheHttpsRequest) {
  const UploadGroups groups = {{"2101", {"2101", {"a", "b"}}}};
  // A debug key changes the flag by one bit, 0x10: 0x29 becomes 0x39.
  for (const auto& [debugKey, flag] : {std::pair<std::string, uint8_t>{"", 0x29}, {"dbg", 0x39}}) {
    SetContext("k", "1", "", debugKey);
    std::vector<uint8_t> request;
    ASSERT_EQ(GzipCompress(groups, &request), RequestBuild::kBuilt);
    ASSERT_GT(request.size(), 8u);
    const size_t dataLen = size_t(request[1]) << 16 | size_t(request[2]) << 8 | request[3];
    EXPECT_EQ(dataLen, request.size() - 8);
    // The length bytes are copied from the request itself, as the compressed size is not known
    // beforehand; dataLen was checked just above.
    EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 8),
              (std::vector<uint8_t>{1, request[1], request[2], request[3], 1, flag, 0, 0}));
    const std::string plain = Gunzip(request.data() + 8, request.size() - 8);
    const std::string query = BuildHeaderQuery();
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(size_t(uint8_t(plain[0])) << 8 | uint8_t(plain[1]), query.size());
    // After the query come the event id in four bytes (2101 is 0x0835), the length of the records
    // in four (3), and the records "a" and "b" with a 0x01 between them. The explicit 11 keeps the
    // zero bytes, at which the string would otherwise end.
    EXPECT_EQ(plain.substr(2), query + std::string("\x00\x00\x08\x35\x00\x00\x00\x03\x61\x01\x62", 11));
  }
  // Starts non-empty to show that a build with nothing to send clears the output.
  std::vector<uint8_t> request = {9};
  EXPECT_EQ(GzipCompress({}, &request), RequestBuild::kNothing);
  EXPECT_TRUE(request.empty());
}

TEST(UploadCodingTest, EventIdsReadAsAtoiDoesWithinThirtyTwoBits) {
  const std::pair<const char*, int32_t> cases[] = {
      {"2101", 2101}, {"  -7x", -7}, {"+19999", 19999}, {"x1", 0}, {"", 0},
      {"2147483647", 2147483647}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
  // Leading blanks and a sign are accepted, reading stops at the first non-digit, and text without
  // a number gives 0. Values out of range are clamped to the nearest limit and do not wrap.
  for (const auto& [text, value] : cases) EXPECT_EQ(EventIdValue(text), value) << text;
}

TEST(UploadCodingTest, GroupsByEventIdTextSkippingRecordsWithoutIdOrContent) {
  auto item = [](const std::string& eventId, const std::string& text) {
    LogItem one;
    one.eventId = eventId;
    one.content = text;
    // Content is encoded before grouping, yet the groups are expected to hold the plain text
    // again.
    EncodeLogContent(one);
    return one;
  };
  const UploadGroups groups =
      GroupUploadRecords({item("2001", "x"), item("19999", "y"), item("", "z"), item("1009", "w"),
                          item("2001", "v"), item("7", "")});
  std::vector<std::string> order;
  for (const auto& [eventId, group] : groups) order.push_back(group.eventId);
  // Ids are compared as text, so "19999" comes before "2001" although its number is larger. The
  // items with an empty id or empty content form no group.
  EXPECT_EQ(order, (std::vector<std::string>{"1009", "19999", "2001"}));
  // Records of one event keep the order in which they were passed in.
  EXPECT_EQ(groups.at("2001").records, (std::vector<std::string>{"x", "v"}));
}

TEST(UploadCodingTest, GzipOfAnyLengthInflatesBack) {
  // Length 0 must still give a complete gzip stream, since Gunzip returns "(bad stream)" and not
  // an empty string when the end is missing. 300000 bytes take Gunzip through many rounds of its
  // 4096-byte buffer.
  for (size_t length : {size_t(0), size_t(1), size_t(16384), size_t(300000)}) {
    std::string text(length, 'q');
    for (size_t i = 0; i < length; ++i) text[i] = char((i * 2654435761u) >> 13);  // poorly compressible
    std::vector<uint8_t> out;
    ASSERT_TRUE(GzipBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &out)) << length;
    EXPECT_EQ(Gunzip(out.data(), out.size()), text) << length;
  }
}

}  // namespace
