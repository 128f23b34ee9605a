// The text codings against their standards' vectors and the outside tools
// (base64(1) for the line-broken Base64, OpenSSL's MD5 for the digests).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>

#include "SdkText.h"
#include "TrackingTestSupport.h"

namespace {

using namespace Util;

unsigned TestSeed() {
  const char* given = std::getenv("ZEL_TEST_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 0)) : std::random_device{}();
  std::printf("ZEL_TEST_SEED=%u\n", seed);
  return seed;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(SdkTextTest, Rfc4648Vectors) {
  const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    const std::string plain = v[0];
    EXPECT_EQ(Base64Encode(plain), v[1]) << plain;
    EXPECT_EQ(Base64EncodeFlat(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()), v[1]) << plain;
    EXPECT_EQ(Base64Decode(v[1]), plain) << plain;
  }
}

TEST(SdkTextTest, LineBrokenBase64MatchesBase64Tool) {
  std::mt19937 random(TestSeed());
  trackingtest::TempDir dir;
  for (size_t length : {57u, 58u, 114u, 200u}) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    trackingtest::WriteFile(dir.File("in"), bytes);
    std::string expected = RunCommand("base64 -w 76 " + dir.File("in"));
    // base64(1) ends every line, the last included, with LF; ours ends lines
    // with CR LF and the text with a line end only after a full line.
    std::string crlf;
    for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    if (length % 57 != 0) crlf.resize(crlf.size() - 2);
    const std::string encoded = Base64Encode(bytes);
    EXPECT_EQ(encoded, crlf) << length;
    EXPECT_EQ(Base64Decode(encoded), bytes) << length;
  }
}

TEST(SdkTextTest, Base64DecodeEdges) {
  const char* cases[][2] = {
      {"YW Jj=", "abc"}, {"YWJj", "abc"},  {"YWJj=xyz", "abc"}, {"YQ==", "a"}, {"YQ", ""},
      {"Y===", ""},      {"YWJ", ""},      {"=", ""},           {"-_\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c[0]), c[1]) << c[0];
}

TEST(SdkTextTest, Md5HexIsUpperCase) {
  const char* vectors[][2] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& v : vectors) {
    unsigned char digest[16];
    unsigned int size = 0;
    EVP_Digest(v[0], std::strlen(v[0]), digest, &size, EVP_md5(), nullptr);
    EXPECT_EQ(Md5DigestToHex(digest), v[1]) << v[0];
  }
  EXPECT_EQ(Md5DigestToHex(nullptr), "");
}

TEST(SdkTextTest, UrlEncodeFlags) {
  EXPECT_EQ(UrlEncode(" .~\xC3\xA9", false, false), "%20%2E%7E%C3%A9");
  EXPECT_EQ(UrlEncode(" .~\xC3\xA9", true, true), "+.%7E%C3%A9");
  EXPECT_EQ(UrlEncode("aZ09_-/", false, false), "aZ09_-%2F");
}

TEST(SdkTextTest, SplitAndReplace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitString("a,,b,", ","), (V{"a", "", "b", ""}));
  EXPECT_EQ(SplitString("", ","), (V{""}));
  EXPECT_EQ(SplitString("a#L#b", "#L#"), (V{"a", "b"}));
  EXPECT_EQ(SplitString("a,b", ""), (V{"a,b"}));
  EXPECT_EQ(ReplaceFirst("a-b-c", "-", "+"), "a+b-c");
  EXPECT_EQ(ReplaceFirst("abc", "x", "+"), "abc");
  EXPECT_EQ(ReplaceFirst("abc", "", "+"), "+abc");
}

TEST(SdkTextTest, UtfConversions) {
  int status = 1;
  EXPECT_EQ(Utf8ToUtf16("h\xC3\xA9\xF0\x9F\x98\x80", &status), u"h\u00e9\U0001F600");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Utf8ToUtf16(std::string("ab\0cd", 5), &status), u"ab");
  EXPECT_EQ(Utf8ToUtf16("", &status), u"");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Utf16ToUtf8(u"h\u00e9\U0001F600", &status), "h\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"x\0y", 3), &status), "x");
}

}  // namespace
