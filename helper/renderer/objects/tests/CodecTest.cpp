#include <gtest/gtest.h>
#include <zlib.h>

#include "Base64.h"
#include "Deflate.h"

namespace quorvel::renderer {
namespace {

std::string Inflate(const std::string& stream) {
  std::string out(1 << 20, '\0');
  uLongf length = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(stream.data()),
                 stream.size()) != Z_OK) {
    return "<inflate failed>";
  }
  out.resize(length);
  return out;
}

// RFC 4648 section 10.
TEST(CodecTest, Base64PassesRfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(EncodeBase64(plain), encoded) << plain;
    EXPECT_EQ(DecodeBase64(encoded), plain) << encoded;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
}

TEST(CodecTest, Base64RefusesMalformedTextWhole) {
  const char* malformed[] = {"YWJ",       "YW=j",     "Y===",   "YWJj\n", "=WJj",   "YWJj YWJj", "YQ==YWJj",
                             "YWJjYQ=a", "YW\x80j", "YWJjY===", "Zg=A",  "===="};
  for (const char* text : malformed) EXPECT_EQ(DecodeBase64(text), "") << text;
  // Bits past the decoded bytes are ignored.
  EXPECT_EQ(DecodeBase64("YR=="), "a");
  EXPECT_EQ(DecodeBase64("YWJ="), "ab");
}

TEST(CodecTest, DeflateGivesZlibStreams) {
  const std::string empty = DeflateBuffer("", 9);
  EXPECT_EQ(empty.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(empty[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(empty[1]), 0xDA);  // level 9
  EXPECT_EQ(Inflate(empty), "");
  EXPECT_EQ(static_cast<unsigned char>(DeflateBuffer("x", 6)[1]), 0x9C);

  // Larger than one output chunk even after compression.
  std::string noisy;
  uint32_t seed = 12345;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1103515245u + 12345u;
    noisy += static_cast<char>(seed >> 24);
  }
  const std::string stream = DeflateBuffer(noisy, 9);
  EXPECT_GT(stream.size(), 16384u * 2);
  EXPECT_EQ(Inflate(stream), noisy);
}

TEST(CodecTest, DeflateReturnsInputWhenCompressorCannotStart) {
  EXPECT_EQ(DeflateBuffer("plain", 42), "plain");
}

}  // namespace
}  // namespace quorvel::renderer
