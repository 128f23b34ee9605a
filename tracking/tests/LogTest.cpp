// The debug log: masks, prefixes, long messages, the file's rotation and the
// memory buffer. The debugger output is standard error here.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <thread>
#include <vector>

#include "KqLog.h"
#include "KqSingleton.h"
#include "SdkSystem.h"
#include "TrackingTestSupport.h"

namespace {

using trackingtest::CaptureStderr;
using Util::Log::Log_Manager;

std::string Today() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // Eight digits and the terminator fit with room to spare.
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  return date;
}

// The masks crossinitKqPC sets.
void CrossInit(Log_Manager* log) {
  // The masks are public fields and are set before Init, as the other tests here do as well.
  log->outputMask = Util::Log::kOutputDebugger;
  log->levelMask = Util::Log::kLevelDebug;
  log->Init(0, "kqForpc");
}

// Holds as long as nothing else in the process has set up the shared manager before; the other log
// tests use managers of their own for that reason.
TEST(KqLogTest, SingletonIsOneFreshManager) {
  Log_Manager* log = Kq::Base::Singleton<Log_Manager>::Instance();
  EXPECT_EQ(log, Kq::Base::Singleton<Log_Manager>::Instance());
  EXPECT_EQ(log->outputMask, 0);
  EXPECT_EQ(log->levelMask, 0);
  EXPECT_EQ(log->State(), Kq::Common::Created);
}

TEST(KqLogTest, MasksDecideWhatReachesTheDebugger) {
  // With both masks at zero a message is dropped and Log returns -1.
  Log_Manager quiet;  // the masks initKqPC leaves
  std::string out = CaptureStderr([&] { EXPECT_EQ(quiet.Log(1, "dropped %d\n", 1), -1); });
  EXPECT_EQ(out, "");

  Log_Manager log;
  CrossInit(&log);
  EXPECT_EQ(log.State(), Kq::Common::Initialised);
  out = CaptureStderr([&] {
    EXPECT_EQ(log.Log(1, "upload %s %d\n", "done", 3), 0);
    EXPECT_EQ(log.Log(2, "info line\n"), -1);
    // Level 33 is 32 + 1, so its lowest bit passes the debug mask, while level 2 above shares no
    // bit with it and is dropped.
    EXPECT_EQ(log.Log(33, "no prefix\n"), 0);
  });
  EXPECT_EQ(out, "kqsdk:upload done 3\nkqsdk:no prefix\n");
}

// Prefix mask 11 is 8 + 2 + 1: level name, date and thread id. Mask 8 leaves the id alone, mask 1
// the level name. Level 3 has no name and gives "unkown", spelt that way in the output. Level 33
// drops the whole prefix even though mask 3 asks for name and date.
TEST(KqLogTest, Prefixes) {
  const std::string tid = std::to_string(static_cast<long>(syscall(SYS_gettid)));
  struct Case {
    int prefixMask;
    int level;
    std::string expected;
  } cases[] = {
      {11, 1, "kqsdk:[debg " + Today() + " " + tid + "] m\n"},
      {8, 1, "kqsdk:[" + tid + "] m\n"},
      {1, 3, "kqsdk:[unkown] m\n"},
      {3, 33, "kqsdk:m\n"},
  };
  for (const Case& c : cases) {
    Log_Manager log;
    CrossInit(&log);
    // Opened to all eight bits, so that levels 3 and 33 get as far as the prefix.
    log.levelMask = 0xFF;
    log.prefixMask = c.prefixMask;
    EXPECT_EQ(CaptureStderr([&] { log.Log(c.level, "m\n"); }), c.expected) << c.prefixMask;
  }
}

TEST(KqLogTest, LongMessageIsWrittenWhole) {
  Log_Manager log;
  CrossInit(&log);
  const std::string text(5000, 'x');
  EXPECT_EQ(CaptureStderr([&] { log.Log(1, "%s|\n", text.c_str()); }), "kqsdk:" + text + "|\n");
}

TEST(KqLogTest, LinesFromManyThreadsNeverInterleave) {
  trackingtest::TempDir dir;
  Log_Manager log;
  log.outputMask = Util::Log::kOutputFile;
  log.levelMask = 1;
  log.filePath = dir.File("sdk.log");
  log.Init(0, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes the same line, so the expected file is known without knowing the threads'
  // order: 4 x 200 = 800 equal lines. Any mixing of two lines would break the comparison.
  const std::string body(300, 'a');
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; i++) log.Log(1, "%s\n", body.c_str());
    });
  for (auto& thread : threads) thread.join();
  log.Fini();
  const std::string text = trackingtest::ReadFile(log.filePath);
  std::string expected;
  for (int i = 0; i < 800; i++) expected += "kqsdk:" + body + "\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(log.bytesWritten, expected.size());
}

TEST(KqLogTest, FileRotatesAtExactlyTheLimitKeepingNineOldFiles) {
  trackingtest::TempDir dir;
  Log_Manager log;
  log.outputMask = Util::Log::kOutputFile;
  log.levelMask = 1;
  log.filePath = dir.File("sdk.log");
  // Each old file holds its own number, so the shift by one place can be read from the contents.
  for (int n = 1; n <= 9; n++) trackingtest::WriteFile(log.filePath + "." + std::to_string(n), std::to_string(n));
  log.Init(0, nullptr);
  const std::string line = "kqsdk:last\n";
  // One byte short of the limit after this line: no rotation yet.
  log.bytesWritten = Util::Log::kRotateBytes - line.size() - 1;
  log.Log(1, "last\n");
  EXPECT_FALSE(Util::PathExists(log.filePath + ".10"));
  EXPECT_EQ(trackingtest::ReadFile(log.filePath + ".1"), "1");
  // This line reaches the limit exactly.
  log.bytesWritten = Util::Log::kRotateBytes - line.size();
  log.Log(1, "last\n");
  EXPECT_EQ(log.bytesWritten, 0u);
  EXPECT_EQ(trackingtest::ReadFile(log.filePath), "");
  // Both lines went to the file that has now become .1, because the first one did not rotate.
  EXPECT_EQ(trackingtest::ReadFile(log.filePath + ".1"), line + line);
  // Old .1 is now .2 and so on up to old .8 in .9; the former .9 is gone and no .10 appears.
  for (int n = 2; n <= 9; n++)
    EXPECT_EQ(trackingtest::ReadFile(log.filePath + "." + std::to_string(n)), std::to_string(n - 1)) << n;
  EXPECT_FALSE(Util::PathExists(log.filePath + ".10"));
  log.Log(1, "after\n");
  EXPECT_EQ(trackingtest::ReadFile(log.filePath), "kqsdk:after\n");
  log.Fini();
}

TEST(KqLogTest, UnopenableFileIsReportedAndOtherOutputsGoOn) {
  trackingtest::TempDir dir;
  Log_Manager log;
  log.outputMask = Util::Log::kOutputFile | Util::Log::kOutputMemory;
  log.levelMask = 1;
  // The folder "missing" does not exist, so opening the file fails.
  log.filePath = dir.File("missing/sdk.log");
  const std::string err = CaptureStderr([&] { log.Init(0, nullptr); });
  EXPECT_EQ(err, "open log file error: " + log.filePath + "\n");
  EXPECT_EQ(log.Log(1, "kept\n"), 0);
  EXPECT_EQ(log.MemoryText(), "kqsdk:kept\n");
  // The byte count grows with the message even though there is no open file to receive it.
  EXPECT_EQ(log.bytesWritten, std::string("kqsdk:kept\n").size());
}

TEST(KqLogTest, MemoryBufferDropsItsFirstThirdWhenFull) {
  Log_Manager log;
  log.outputMask = Util::Log::kOutputMemory;
  log.levelMask = 1;
  const std::string chunk(1000, 'm');
  size_t total = 0;
  // Each entry takes 1006 bytes: 1000 of text and 6 for "kqsdk:". The loop stops when one more
  // entry would reach or pass the limit, so the next Log call is the one that makes the buffer
  // drop its oldest part.
  while (total + 1006 < Util::Log::kMemoryLimit) {
    log.Log(1, "%s", chunk.c_str());
    total += 1006;
  }
  EXPECT_EQ(log.MemoryText().size(), total);
  log.Log(1, "%s", chunk.c_str());
  EXPECT_EQ(log.MemoryText().size(), total + 1006 - Util::Log::kMemoryDrop);
}

}  // namespace
