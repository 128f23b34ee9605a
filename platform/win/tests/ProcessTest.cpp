#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "win/CommandLine.h"
#include "win/Module.h"
#include "win/Process.h"

namespace {

std::string Child() { return win::FolderOf(win::ExecutablePath()) + "platform_win_test_child"; }

uint32_t RunChild(std::vector<std::string> args, int* signal = nullptr) {
  args.insert(args.begin(), Child());
  std::string error;
  auto child = win::ChildProcess::Start(Child(), args, &error);
  EXPECT_TRUE(child) << error;
  if (!child) return 0xDEAD;
  uint32_t code = child->Wait();
  EXPECT_EQ(child->Wait(), code);
  if (signal) *signal = child->TerminatingSignal();
  return code;
}

TEST(Process, CarriesFullWidthExitCodes) {
  EXPECT_EQ(RunChild({"report", "1024"}), 1024u);
  EXPECT_EQ(RunChild({"report", "0xC0000005"}), 0xC0000005u);
  EXPECT_EQ(RunChild({"report", "0"}), 0u);
  EXPECT_EQ(RunChild({"status", "7"}), 7u);
  int signal = 0;
  EXPECT_EQ(RunChild({"signal", "9"}, &signal), 128u + 9);
  EXPECT_EQ(signal, 9);
}

TEST(Process, PassesEachArgumentUnchanged) {
  char dir[] = "/tmp/procXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string out = std::string(dir) + "/args";
  std::vector<std::string> args = {"/a:\"x\" /b:\"y\"", "$(touch nope)", "semi;colon", "\\\""};
  std::vector<std::string> full = {"args", out};
  full.insert(full.end(), args.begin(), args.end());
  EXPECT_EQ(RunChild(full), 0u);
  std::ifstream in(out);
  std::string line;
  for (const std::string& expected : args) {
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, expected);
  }
  unlink(out.c_str());
  rmdir(dir);
}

TEST(Process, SignalSafeSpawnWaitsForTheCode) {
  std::string path = Child();
  char mode[] = "report";
  char value[] = "1024";
  char* argv[] = {path.data(), mode, value, nullptr};
  uint32_t code = 0;
  ASSERT_TRUE(win::SpawnAndWaitSignalSafe(path.c_str(), argv, &code));
  EXPECT_EQ(code, 1024u);
  char missing[] = "/nonexistent/FaultScribe";
  char* argv2[] = {missing, nullptr};
  EXPECT_FALSE(win::SpawnAndWaitSignalSafe(missing, argv2, &code));
  EXPECT_FALSE(win::ChildProcess::Start(missing, {missing}));
}

TEST(Process, Ids) {
  EXPECT_EQ(win::GetCurrentProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(win::GetCurrentThreadId(), static_cast<uint32_t>(gettid()));
}

TEST(CommandLine, QuotingRoundTrips) {
  std::vector<std::u16string> args = {u"C:\\Program Files\\Q.exe", u"--type=renderer", u"", u"a b",
                                      u"say \"hi\"", u"end\\", u"tail\\\\ x\\", u"x\\\"y"};
  std::u16string line;
  for (const auto& a : args) {
    if (!line.empty()) line += u' ';
    line += win::QuoteCommandLineArgument(a);
  }
  EXPECT_EQ(win::CommandLineToArgvW(line), args);
  EXPECT_EQ(win::CommandLineToArgvW(u"prog a\\\\\\\"b \"c d\"e"),
            (std::vector<std::u16string>{u"prog", u"a\\\"b", u"c de"}));
}

TEST(CommandLine, ReadsThisProcessArguments) {
  auto args = win::GetCommandLineArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(win::CommandLineToArgvW(win::GetCommandLineW()).size(), args.size());
}

}  // namespace
