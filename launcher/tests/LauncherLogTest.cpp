#include <gtest/gtest.h>
#include <unistd.h>

#include "HelperLog.h"
#include "LauncherLog.h"
#include "LauncherTestUtil.h"
#include "TestRegex.h"
#include "win/Environment.h"
#include "win/Process.h"

namespace {

using launcher_test::TempFolder;
using launcher_test::WriteFile;

std::string Pid() { return std::to_string(getpid()); }

TEST(LauncherLog, RecordPrefixShape) {
  const std::string record = launcher::RecordPrefix(launcher::kLauncherInfo, u"LauncherMain.cpp", 42);
  const quorveltest::Regex shape("\\[" + Pid() +
                                  ":[0-9]+:INFO [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] "
                                  "LauncherMain\\.cpp\\(42\\) ");
  EXPECT_TRUE(shape.Match(record)) << record;
  EXPECT_TRUE(quorveltest::Regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}")
                  .Match(quorvel::FormatLogTimeNarrow()));

  const std::pair<int, const char*> levels[] = {{0, "INFO"}, {1, "WARNING"}, {2, "ERROR"}, {3, "FATAL"},
                                                {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto& [level, name] : levels)
    EXPECT_EQ(launcher::FormatLevelTag(level),
              Pid() + ":" + std::to_string(win::GetCurrentThreadId()) + ":" + name + " ");
}

TEST(LauncherLog, SettingsOfLogProperty) {
  TempFolder folder;
  const std::string path = folder.path() + "log.property";
  const std::pair<const char*, bool> consoles[] = {
      {"True", true}, {"true", true}, {"TRUE", false}, {"1", false}, {"False", false}, {"yes", false},
  };
  for (const auto& [value, on] : consoles) {
    WriteFile(path, std::string("[fenlog]\nLogLevel=0\nEnableConsole=") + value + "\n");
    EXPECT_EQ(launcher::IsConsoleEnabled(path), on) << value;
    EXPECT_EQ(launcher::ReadLogLevel(path), 0);
  }
  EXPECT_FALSE(launcher::IsConsoleEnabled(folder.path() + "missing"));
  EXPECT_EQ(launcher::ReadLogLevel(folder.path() + "missing"), 2);
}

TEST(LauncherLog, RecordsReachFenlogWithTheirArguments) {
  TempFolder folder;
  const std::string file = folder.path() + "fenlog.txt";
  win::SetEnvironmentVariable("FENLOG_FILE", file);
  // A '%' in the file name prints as itself instead of acting as a conversion.
  ASSERT_TRUE(launcher::WriteLogRecordNarrow(launcher::GetLauncherLogger(), launcher::kLauncherWarning, u"f%s%n.cpp",
                                             7, "narrow %s %d", "text", 5));
  ASSERT_TRUE(launcher::WriteLogRecord(launcher::GetLauncherLogger(), 7, u"w.cpp", 8, u"wide %s", "utf8"));
  win::RemoveEnvironmentVariable("FENLOG_FILE");
  const std::string text = launcher_test::ReadFile(file);
  const std::string tid = std::to_string(win::GetCurrentThreadId());
  const quorveltest::Regex shape("\\[" + Pid() + ":" + tid +
                                  ":WARNING [0-9/]{10} [0-9:.]{12}\\] f%s%n\\.cpp\\(7\\) narrow text 5\n"
                                  "\\[" +
                                  Pid() + ":" + tid + ":UNKNOWN [0-9/]{10} [0-9:.]{12}\\] w\\.cpp\\(8\\) wide utf8\n");
  EXPECT_TRUE(shape.Match(text)) << text;
}

}  // namespace
