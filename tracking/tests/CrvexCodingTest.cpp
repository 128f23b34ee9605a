// The Corvex request: prefix integers, the session's string table, the
// entries, the session's deflate stream with its preset dictionary, and the
// answer frames read as they arrive.
#include <gtest/gtest.h>
#include <json/json.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CrvexCoding.h"
#include "CrvexHeaderCoder.h"
#include "SdkContext.h"
#include "StoreTestSupport.h"
#include "TestFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(std::initializer_list<int> values) { return Bytes(values.begin(), values.end()); }

Bytes Cat(Bytes head, const std::string& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(CrvexPrefixIntTest, RfcAndTableCases) {
  struct Case {
    uint8_t first;
    uint32_t value;
    int bits;
    Bytes expected;
  };
  const Case cases[] = {
      {0x00, 10, 5, Of({0x0A})},                // RFC 7541 C.1.1
      {0x00, 1337, 5, Of({0x1F, 0x9A, 0x0A})},  // C.1.2
      {0x00, 42, 8, Of({0x2A})},                // C.1.3
      {0x80, 0, 7, Of({0x80})},
      {0x80, 127, 7, Of({0xFF, 0x00})},
      {0x80, 300, 7, Of({0xFF, 0xAD, 0x01})},
      {0x00, 2101, 8, Of({0xFF, 0xB6, 0x0E})},
      {0x00, 254, 8, Of({0xFE})},
      {0x00, 255, 8, Of({0xFF, 0x00})},
      {0xE5, 3, 5, Of({0xE3})},  // the bits above the prefix stay, the prefix is cleared first
      {0x00, UINT32_MAX, 8, Of({0xFF, 0x80, 0xFE, 0xFF, 0xFF, 0x0F})},
  };
  for (const Case& c : cases) {
    uint8_t out[6] = {c.first};
    const size_t written = EncodePrefixInt(out, c.value, c.bits);
    EXPECT_EQ(Bytes(out, out + written), c.expected) << c.value << " in " << c.bits << " bits";
  }
}

TEST(CrvexHeaderCoderTest, RepresentationsAndLimits) {
  CrvexHeaderCoder coder;
  auto code = [&](const std::string& text) {
    Bytes out;
    EXPECT_TRUE(EncodeHeaderField(out, text, coder.LookupField(text)));
    return out;
  };
  const std::string s62(62, 'a'), s63(63, 'b'), s256(256, 'c'), s257(257, 'd'), s300(300, 'e');
  struct Case {
    std::string text;
    Bytes expected;
  };
  const Case cases[] = {
      {"", Of({0x40})},  // index 0
      {"", Of({0x80})},
      {s62, Cat(Of({0x7E}), s62)},  // index 1
      {s63, Cat(Of({0x7F, 0x00}), s63)},
      {s62, Of({0x81})},
      {s300, Cat(Of({0x3F, 0x8D, 0x02}), s300)},  // too long: never inserted
      {s300, Cat(Of({0x3F, 0x8D, 0x02}), s300)},
      {s256, Cat(Of({0x7F, 0xC1, 0x01}), s256)},  // exactly the field limit: inserted
      {s256, Of({0x83})},
      {s257, Cat(Of({0x3F, 0xE2, 0x01}), s257)},
      {std::string("x\0y", 3), Cat(Of({0x41}), "x")},  // texts end at a zero byte
      {"x", Of({0x84})},
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.text), c.expected) << c.text.size() << " bytes";
  EXPECT_EQ(coder.Count(), 5u);
  EXPECT_EQ(coder.Total(), 62u + 63 + 256 + 1);

  // A new session knows nothing of the old one's strings.
  CrvexHeaderCoder fresh;
  Bytes out;
  ASSERT_TRUE(EncodeHeaderField(out, s62, fresh.LookupField(s62)));
  EXPECT_EQ(out, Cat(Of({0x7E}), s62));

  const std::string header(1025, 'h');
  EXPECT_EQ(EncodeHeaderQuery(header, fresh), Cat(Of({0x3F, 0xE2, 0x07}), header));
  EXPECT_EQ(fresh.LookupHeader(std::string(1024, 'h')).kind, CrvexLookupKind::kInserted);

  out.clear();
  EXPECT_FALSE(EncodeHeaderField(out, "z", {-1, CrvexLookupKind(2)}));
  EXPECT_FALSE(EncodeHeaderField(out, "z", {-1, CrvexLookupKind::kIndexed}));
  EXPECT_TRUE(out.empty());
}

TEST(CrvexHeaderCoderTest, FullTableStillServesItsStrings) {
  CrvexHeaderCoder coder;
  // 128 strings of 256 bytes would fill it exactly; the last one of 255 plus
  // a one-byte string brings the total to exactly 32768.
  for (int i = 0; i < 127; ++i) {
    const std::string text = std::string(250, 'a') + std::to_string(100000 + i);
    ASSERT_EQ(coder.LookupField(text).kind, CrvexLookupKind::kInserted) << i;
  }
  ASSERT_EQ(coder.Total(), 127u * 256);
  ASSERT_EQ(coder.LookupField(std::string(255, 'z')).kind, CrvexLookupKind::kInserted);
  const CrvexLookup last = coder.LookupField("q");
  EXPECT_EQ(last.kind, CrvexLookupKind::kInserted);
  EXPECT_EQ(coder.Total(), 32768u);

  Bytes out;
  const CrvexLookup fresh = coder.LookupField("new");
  EXPECT_EQ(fresh.kind, CrvexLookupKind::kTableFull);
  EXPECT_EQ(coder.LookupField("").kind, CrvexLookupKind::kInserted);  // adds nothing to the total
  ASSERT_TRUE(EncodeHeaderField(out, "new", fresh));
  EXPECT_EQ(out, Cat(Of({0x23}), "new"));
  out.clear();
  ASSERT_TRUE(EncodeHeaderField(out, "q", coder.LookupField("q")));
  EXPECT_EQ(out, Of({0xFF, 0x01}));  // index 128
}

// Inflates each payload of one session on one stream primed with the file's
// dictionary, as the peer does.
class Inflater {
 public:
  explicit Inflater(const Bytes& dictionary) : dictionary_(dictionary) { inflateInit2(&stream_, 15); }
  ~Inflater() { inflateEnd(&stream_); }
  std::string Next(const uint8_t* bytes, size_t length) {
    stream_.next_in = const_cast<Bytef*>(bytes);
    stream_.avail_in = uInt(length);
    std::string out;
    while (stream_.avail_in > 0) {
      char buffer[4096];
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = sizeof buffer;
      int result = inflate(&stream_, Z_SYNC_FLUSH);
      if (result == Z_NEED_DICT)
        result = inflateSetDictionary(&stream_, dictionary_.data(), uInt(dictionary_.size()));
      if (result != Z_OK) return "(inflate " + std::to_string(result) + ")";
      out.append(buffer, sizeof buffer - stream_.avail_out);
    }
    return out;
  }

 private:
  Bytes dictionary_;
  z_stream stream_{};
};

class CrvexRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { storetest::OpenStore("crvex-key"); }
  void TearDown() override { SetDebugKey(""); }
  static void SetDebugKey(const std::string& key) {
    auto guard = SdkContext::Instance()->Lock();
    SdkContext::Instance()->debugKey = key;
  }
};

TEST_F(CrvexRequestTest, EntriesOfOneBatch) {
  CrvexHeaderCoder coder;
  Bytes content;
  ASSERT_TRUE(BuildCrvexContent({{"2101", {"2101", {"a", "b"}}}}, "q", coder, &content));
  EXPECT_EQ(content, Of({0x41, 'q', 0xFF, 0xB6, 0x0E, 0x06, 0x41, 0x61, 0x00, 0x41, 0x62, 0x00}));

  // Pieces at "||", the empty last one kept; a negative id has no value
  // byte; an empty list has a zero length; repeated strings are indexes.
  ASSERT_TRUE(BuildCrvexContent({{"-3", {"-3", {"a||", "x||b"}}}, {"7", {"7", {}}}}, "q", coder, &content));
  EXPECT_EQ(content, Of({0x80, 0x07, 0x81, 0x40, 0x00, 0x41, 'x', 0x82, 0x00, 0x07, 0x00}));
  EXPECT_FALSE(BuildCrvexContent({}, "q", coder, &content));
}

TEST_F(CrvexRequestTest, SessionStreamInflatesWithTheDictionaryRequestAfterRequest) {
  const Bytes dictionary = quorveltest::ReadFileBytes(CRVEX_DICTIONARY_PATH);
  ASSERT_EQ(dictionary.size(), 1203u);
  EXPECT_EQ(CrvexPresetDictionary(), dictionary);

  const UploadGroups groups = {{"2101", {"2101", {"a", "b"}}}, {"19999", {"19999", {"1920*1080||WIFI"}}}};
  const std::string query = BuildHeaderQuery();
  CrvexSession session;
  Inflater inflater(dictionary);
  CrvexHeaderCoder mirror;  // the same coding on a table of its own, to compare
  for (int round = 0; round < 3; ++round) {
    SetDebugKey(round == 2 ? "dbg" : "");
    const std::string roundQuery = BuildHeaderQuery();
    std::vector<uint8_t> request;
    ASSERT_EQ(CrvexCompress(groups, session, &request), RequestBuild::kBuilt);
    ASSERT_GT(request.size(), 8u);
    const size_t dataLen = size_t(request[1]) << 16 | size_t(request[2]) << 8 | request[3];
    EXPECT_EQ(dataLen, request.size() - 8);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 8),
              Of({2, request[1], request[2], request[3], 1, round == 2 ? 0x3A : 0x2A, 0, 0}));
    if (round == 0) {
      // zlib header announcing a preset dictionary, and its Adler-32.
      const uLong adler = adler32(adler32(0, nullptr, 0), dictionary.data(), uInt(dictionary.size()));
      EXPECT_EQ(request[9] & 0x20, 0x20);
      EXPECT_EQ(Bytes(request.begin() + 10, request.begin() + 14),
                Of({int(adler >> 24 & 0xFF), int(adler >> 16 & 0xFF), int(adler >> 8 & 0xFF), int(adler & 0xFF)}));
    }
    Bytes expected;
    ASSERT_TRUE(BuildCrvexContent(groups, roundQuery, mirror, &expected));
    const std::string plain = inflater.Next(request.data() + 8, request.size() - 8);
    EXPECT_EQ(plain, std::string(expected.begin(), expected.end())) << "round " << round;
    if (round == 1) {
      EXPECT_EQ(uint8_t(plain[0]) & 0x80, 0x80);  // the repeated query is one index byte
    }
  }
  EXPECT_EQ(mirror.Count(), session.Coder().Count());

  std::vector<uint8_t> request = {9};
  EXPECT_EQ(CrvexCompress({}, session, &request), RequestBuild::kNothing);
  EXPECT_TRUE(request.empty());
  Bytes out = {1};
  EXPECT_FALSE(session.Compress(nullptr, 0, &out));
  EXPECT_TRUE(out.empty());
}

// Every request of a session, read by the test peer on its own table and
// stream, gives back the groups that were sent.
TEST_F(CrvexRequestTest, PeerReadsEachRequestOfASessionIntoTheGroupsSent) {
  const std::vector<UploadGroups> batches = {
      {{"2101", {"2101", {"a", "b"}}}, {"19999", {"19999", {"1920*1080||WIFI||", "a||b||" + std::string(300, 'w')}}}},
      {{"2101", {"2101", {"b||a", ""}}}, {"7", {"7", {}}}},
      {{"1009", {"1009", {"1920*1080||WIFI", std::string(1000, 'p') + "||a"}}}},
  };
  CrvexSession session;
  std::string files;
  for (size_t i = 0; i < batches.size(); ++i) {
    std::vector<uint8_t> request;
    ASSERT_EQ(CrvexCompress(batches[i], session, &request), RequestBuild::kBuilt);
    const std::string path = storetest::Home() + "/crvex-request-" + std::to_string(i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(request.data()), request.size());
    files += " " + storetest::Quoted(path);
  }
  std::istringstream lines(storetest::Shell("python3 " CORVEXPEER_PATH " --decode" + files));
  const std::string query = BuildHeaderQuery();
  for (const UploadGroups& batch : batches) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    Json::Value decoded;
    ASSERT_TRUE(Json::Reader().parse(line, decoded)) << line;
    EXPECT_EQ(decoded["problems"].size(), 0u) << line;
    EXPECT_EQ(decoded["query"].asString(), query);
    ASSERT_EQ(decoded["groups"].size(), batch.size()) << line;
    Json::ArrayIndex g = 0;
    for (const auto& [eventId, group] : batch) {
      const Json::Value& got = decoded["groups"][g++];
      EXPECT_EQ(got["eventId"].asInt(), EventIdValue(eventId));
      ASSERT_EQ(got["records"].size(), group.records.size()) << eventId;
      for (Json::ArrayIndex r = 0; r < group.records.size(); ++r) {
        std::string joined;
        for (Json::ArrayIndex p = 0; p < got["records"][r].size(); ++p)
          joined += (p ? "||" : "") + got["records"][r][p].asString();
        EXPECT_EQ(joined, group.records[r]) << eventId;
      }
    }
  }
}

TEST(ResponseAccumulatorTest, FramesInPiecesBackToBackAndMalformed) {
  const Bytes accepted = {2, 0, 0, 4, 1, 0x2A, 0, 0, 0, 0, 0, 0};
  const Bytes withData = Cat(Of({2, 0, 0, 6, 1, 0x2A, 0, 0, 0, 0, 0, 107}), "{}");
  ResponseAccumulator accumulator;
  // One byte at a time: whole only at the last byte.
  for (size_t i = 0; i + 1 < withData.size(); ++i) ASSERT_EQ(accumulator.Append(&withData[i], 1), 1) << i;
  ASSERT_EQ(accumulator.Append(&withData.back(), 1), 0);
  auto frames = accumulator.Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].at("errorCode"), "107");
  EXPECT_EQ(frames[0].at("recvData"), "{}");
  EXPECT_TRUE(accumulator.Take().empty());

  // Two frames and the start of a third in one piece.
  Bytes joined = accepted;
  joined.insert(joined.end(), withData.begin(), withData.end());
  joined.insert(joined.end(), accepted.begin(), accepted.begin() + 5);
  ASSERT_EQ(accumulator.Append(joined.data(), joined.size()), 0);
  frames = accumulator.Take();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].at("recvData"), "addtional data is nil");
  EXPECT_EQ(frames[1].at("errorCode"), "107");
  EXPECT_EQ(accumulator.Pending(), 5u);
  ASSERT_EQ(accumulator.Append(accepted.data() + 5, accepted.size() - 5), 0);
  EXPECT_EQ(accumulator.Take().size(), 1u);

  // A dataLen that cannot hold the error code.
  for (uint8_t dataLen : {0, 3}) {
    const Bytes bad = {2, 0, 0, dataLen, 1, 0x2A, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(accumulator.Append(bad.data(), bad.size()), 2) << int(dataLen);
    EXPECT_EQ(accumulator.Pending(), 0u);
  }
}

}  // namespace
