#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MessageText.h"

namespace {

std::vector<uint8_t> Record(uint8_t flags, uint32_t length, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> block = {0, flags, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

// The zlib stream Python's zlib.compress makes of "hello", as another
// endpoint would send it (made once: the interpreter starts slowly).
std::vector<uint8_t> MakeHello() {
  const char* text = "hello";
  const std::string command = std::string("python3 -c 'import zlib,sys; sys.stdout.buffer.write(zlib.compress(\"") +
                              text + "\".encode(\"utf-16-le\")))'";
  std::vector<uint8_t> out;
  FILE* pipe = popen(command.c_str(), "r");
  int c;
  while ((c = fgetc(pipe)) != EOF) out.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(pclose(pipe), 0);
  return out;
}

const std::vector<uint8_t>& PythonHello() {
  static const std::vector<uint8_t> hello = MakeHello();
  return hello;
}

TEST(MessageText, DecodesCompressedAndPlainRecords) {
  const std::vector<uint8_t>& hello = PythonHello();
  ASSERT_FALSE(hello.empty());
  EXPECT_EQ(DecodeMessageText(Record(1, 10, hello)), u"hello");
  EXPECT_EQ(DecodeMessageText(Record(0, 0, {'h', 'e', 'l', 'l', 'o', 0, 'x'})), u"hello");
  // Without the zero byte the text ends with the block.
  EXPECT_EQ(DecodeMessageText(Record(0, 0, {'h', 'i'})), u"hi");
  EXPECT_EQ(DecodeMessageText(Record(0, 0, {0xC3, 0xA9})), u"\u00e9");
  // A stated length shorter than the text keeps what fits.
  EXPECT_EQ(DecodeMessageText(Record(1, 4, hello)), u"he");
}

TEST(MessageText, RefusesShortDamagedAndOverstatedRecords) {
  const std::vector<uint8_t>& hello = PythonHello();
  EXPECT_EQ(DecodeMessageText({}), u"");
  EXPECT_EQ(DecodeMessageText(std::vector<uint8_t>{0, 1, 10, 0, 0}), u"");
  // An inflated length beyond the record's limits is refused before any
  // allocation (0xFFFFFFFF + 2 would also wrap a 32-bit size).
  EXPECT_EQ(DecodeMessageText(Record(1, 0xFFFFFFFFu, hello)), u"");
  EXPECT_EQ(DecodeMessageText(Record(1, static_cast<uint32_t>(hello.size() * 1024 + 1), hello)), u"");
  // Within the ratio of a 20,000-byte payload but over the size limit.
  EXPECT_EQ(DecodeMessageText(Record(1, 17u << 20, std::vector<uint8_t>(20000, 0x55))), u"");
  // A damaged or cut stream gives nothing rather than a partial text.
  std::vector<uint8_t> cut(hello.begin(), hello.end() - 6);
  EXPECT_EQ(DecodeMessageText(Record(1, 10, cut)), u"");
  std::vector<uint8_t> damaged = hello;
  damaged[0] ^= 0xFF;
  EXPECT_EQ(DecodeMessageText(Record(1, 10, damaged)), u"");
}

}  // namespace
