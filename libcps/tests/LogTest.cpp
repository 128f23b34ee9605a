#include <gtest/gtest.h>

#include "libcps/LocalTime.h"
#include "libcps/Log.h"
#include "TestRegex.h"

namespace {

TEST(LogTest, SinkLineHoldsTimeFileFunctionLineAndText) {
  const std::string line = CpS::LogSink::Compose("hello", 5, "renderer\\videoaddon\\libcps\\EasyJson.cpp",
                                                 "CpS::EasyJson::EasyJson", 12);
  EXPECT_TRUE(quorveltest::Regex(R"(\d\d:\d\d:\d\d\.\d\d\d EasyJson\.cpp-CpS::EasyJson::EasyJson\(12\) hello)").Match(line))
      << line;
  const std::string unix = CpS::LogSink::Compose("x", 1, "/src/libcps/Thread.cpp", "Run", 3);
  EXPECT_NE(unix.find(" Thread.cpp-Run(3) x"), std::string::npos) << unix;
  const std::string bare = CpS::LogSink::Compose("x", 1, nullptr, nullptr, 0);
  EXPECT_TRUE(quorveltest::Regex(R"(\d\d:\d\d:\d\d\.\d\d\d x)").Match(bare)) << bare;
  EXPECT_EQ(CpS::LogSink::Compose("", 0, "f", "g", 1), "");
}

TEST(LogTest, LongTextPassesWholeThroughHeapBuffer) {
  EXPECT_EQ(CpS::LogSink::BufferSize(100), 2048u);
  EXPECT_EQ(CpS::LogSink::BufferSize(1848), 2048u);
  EXPECT_EQ(CpS::LogSink::BufferSize(1849), 2873u);
  EXPECT_EQ(CpS::LogSink::BufferSize(3000), 4024u);
  const std::string text(3000, 'z');
  const std::string line = CpS::LogSink::Compose(text.data(), text.size(), "a\\b.cpp", "f", 1);
  EXPECT_EQ(line.substr(line.size() - 3001), " " + text);
}

TEST(LogTest, MacroReachesStandardOutputWithoutHookOrSink) {
  testing::internal::CaptureStdout();
  CPS_LOG(2, "value " << 42);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 42\n\n");

  CpS::LogSinkEnabled = true;
  testing::internal::CaptureStdout();
  CPS_LOG(4, "failed");
  CpS::LogSinkEnabled = false;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("LogTest.cpp-TestBody("), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 9), " failed\n\n");
}

TEST(LogTest, LocalTimeFormats) {
  char small[23];
  EXPECT_EQ(CpS::FormatLocalTimeBuf(small, sizeof small, true, CpS::kTimeFormatTime), -1);
  EXPECT_STREQ(small, "");
  char buffer[24];
  EXPECT_EQ(CpS::FormatLocalTimeBuf(buffer, sizeof buffer, true, CpS::kTimeFormatTime), 12);
  EXPECT_TRUE(quorveltest::Regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")
                  .Match(CpS::FormatLocalTime(CpS::kTimeFormatDateTime, false)));
  EXPECT_TRUE(quorveltest::Regex(R"(\d{8})").Match(CpS::FormatLocalTime(CpS::kTimeFormatDate, false)));
  const uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000;
  const uint64_t millis = CpS::NowMillis();
  EXPECT_GE(millis + 1000, before);
  EXPECT_LE(millis, before + 2000);
  EXPECT_EQ(CpS::NowMicros() % 1000, 0u);
}

}  // namespace
