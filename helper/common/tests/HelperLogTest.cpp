/*
 * Checks how a log record becomes a line of text and how it reaches the logging library. One test
 * formats lines directly, one sends a record through the real library and reads back both the log
 * file and the library's own journal of calls, and one tries a library that does not exist. The
 * file and the journal are compared in full, so an additional record or logger created earlier in
 * the same process would change the result.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "CppModuleLoader.h"
#include "HelperLog.h"
#include "TestFiles.h"
#include "fenlog/Fenlog.h"
#include "win/Environment.h"
#include "win/Module.h"

namespace {

// The result is itself a printf format: %d in the message stays for a later step to fill, while a
// % in the file name is doubled so that the later step prints it as a plain character.
TEST(HelperLog, LineFormat) {
  quorvel::LogTime t{2026, 3, 4, 5, 6, 7, 7};
  EXPECT_EQ(quorvel::FormatLogLine(12, 34, quorvel::kLogError, t, "LocalStorage.cpp", 27, "error code=%d"),
            "[12:34:ERROR 2026/03/04 05:06:07.007] LocalStorage.cpp(27) error code=%d\n");
  EXPECT_EQ(quorvel::FormatLogLine(1, 2, 7, t, "a%b.cpp", 1, "x"), "[1:2:UNKNOWN 2026/03/04 05:06:07.007] a%%b.cpp(1) x\n");
  const char* levels[] = {"INFO", "WARNING", "ERROR", "FATAL", "UNKNOWN"};
  // Levels 0 to 3 have names. 4 gives UNKNOWN, as 7 does in the line above.
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(quorvel::LogLevelText(i), levels[i]);
  EXPECT_EQ(quorvel::LogFileBaseName("/src/helper/local_storage.cpp"), u"local_storage.cpp");
  EXPECT_EQ(quorvel::LogFileBaseName("C:\\src\\x.cpp"), u"x.cpp");
  EXPECT_EQ(quorvel::LogFileBaseName("plain.cpp"), u"plain.cpp");
}

TEST(HelperLog, WritesThroughTheLoggingLibrary) {
  char dir[] = "/tmp/helperlogXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string file = std::string(dir) + "/helper.log";
  // Names the file the library writes to, so it has to be set before the record is sent.
  win::SetEnvironmentVariable("FENLOG_FILE", file);

  unsigned char result = quorvel::WriteLogRecord(quorvel::GetDefaultLogger(), quorvel::kLogError, u"local_storage.cpp",
                                                 "LocalStorage::Init", 27, "error code=%d, reason=%s", 1, "empty");
  EXPECT_EQ(result, 1);
  std::string text = quorveltest::ReadFileText(file);
  // "[pid:tid:ERROR yyyy/mm/dd hh:mm:ss.mmm] file(27) text\n": digits where
  // the time and thread id go.
  const std::string head = "[" + std::to_string(getpid()) + ":";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  std::string shape = text.substr(head.size());
  for (char& c : shape) {
    if (c >= '0' && c <= '9') c = '9';
  }
  size_t tidEnd = shape.find(':');
  ASSERT_NE(tidEnd, std::string::npos);
  // The thread id can have any number of digits, so everything before the first remaining colon is
  // replaced by a single T.
  shape.replace(0, tidEnd, "T");
  EXPECT_EQ(shape, "T:ERROR 9999/99/99 99:99:99.999] local_storage.cpp(99) error code=9, reason=empty\n") << text;
  // The function name is passed to WriteLogRecord but does not appear in the written line.
  EXPECT_EQ(text.find("LocalStorage::Init"), std::string::npos);

  // The library saw one module, one logger with an empty name and 1, one line.
  win::ModuleHandle lib = win::LoadLibraryBesideExecutable(FENLOG_LIBRARY_FILE_NAME);
  ASSERT_TRUE(lib);
  auto journal = reinterpret_cast<FenlogTestJournalFn>(win::GetProcAddress(lib, "FenlogTestJournal"));
  ASSERT_TRUE(journal);
  char buffer[4096];
  journal(buffer, sizeof(buffer));
  // The order shows the path of a first record: fetch the module interface, create the logger,
  // then log. Level 2 is ERROR.
  EXPECT_EQ(std::string(buffer), "GetLogModuleInterface\nCreateLogger name= number=1\nLog level=2\n");
  win::FreeLibrary(lib);
  win::RemoveEnvironmentVariable("FENLOG_FILE");
  unlink(file.c_str());
  rmdir(dir);
}

// Without the library there is no interface and no logger. A null logger is accepted and the
// result is 0, where a written record gives 1.
TEST(HelperLog, MissingLibraryMeansSilentNoOps) {
  quorvel::CppModuleLoader loader("libNoSuchFenlog.so");
  EXPECT_FALSE(loader.loaded());
  EXPECT_EQ(loader.moduleInterface(), nullptr);
  EXPECT_EQ(quorvel::WriteLogRecord(nullptr, quorvel::kLogInfo, u"x.cpp", "f", 1, "nothing"), 0);
}

}  // namespace
