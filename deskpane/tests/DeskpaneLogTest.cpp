/*
 * Sends lines through the deskpane log writer into a temporary file and compares the bytes, then
 * reads the logging library's own journal to see which of its entry points was called. The
 * environment variable and the fixed identity outlast a single call, so the first test resets both
 * before it ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "DeskpaneLog.h"
#include "TestFiles.h"
#include "fenlog/Fenlog.h"
#include "win/Environment.h"
#include "win/Module.h"

namespace {

std::string ReadFile(const std::string& path) {
  return quorveltest::ReadFileText(path);
}

// The buffer starts zeroed, so a library without the journal export gives an empty string, while a
// failed load gives a text that shows in the failure message.
std::string Journal() {
  win::ModuleHandle lib = win::LoadLibraryBesideExecutable(FENLOG_LIBRARY_FILE_NAME);
  if (!lib) return "no library";
  auto journal = reinterpret_cast<FenlogTestJournalFn>(win::GetProcAddress(lib, "FenlogTestJournal"));
  char buffer[4096] = {};
  if (journal) journal(buffer, sizeof(buffer));
  win::FreeLibrary(lib);
  return buffer;
}

TEST(DeskpaneLog, WritesAWideLineThroughTheLoggingLibrary) {
  char dir[] = "/tmp/deskpanelogXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string file = std::string(dir) + "/deskpane.log";
  win::SetEnvironmentVariable("FENLOG_FILE", file);
  const deskpane::LogIdentity identity{1234, 5678, {2024, 3, 5, 7, 8, 9, 10}};
  deskpane::SetLogIdentityForTesting(&identity);

  EXPECT_EQ(deskpane::FormatLogHeader(2), u"1234:5678:ERROR ");
  EXPECT_EQ(deskpane::FormatLogHeader(7), u"1234:5678:UNKNOWN ");
  EXPECT_EQ(deskpane::FormatLogTime(), u"2024/03/05 07:08:09.010");
  // The narrow UTF-8 argument fills a %s in a wide format and must reach the file as the same
  // bytes.
  EXPECT_TRUE(deskpane::WriteLogLine(quorvel::GetDefaultLogger(), 2, u"TextEditLayer", 1018, u"closed %d, %s", 3,
                                     "caf\xc3\xa9"));
  // The format is expanded even without arguments, so "%%" leaves one percent sign. Level 7 has no
  // name but is still written.
  EXPECT_TRUE(deskpane::WriteLogLine(quorvel::GetDefaultLogger(), 7, u"TextEditLayer", 1, u"\u00e9%%"));
  EXPECT_EQ(ReadFile(file),
            "[1234:5678:ERROR 2024/03/05 07:08:09.010] TextEditLayer(1018) closed 3, caf\xc3\xa9\n"
            "[1234:5678:UNKNOWN 2024/03/05 07:08:09.010] TextEditLayer(1) \xc3\xa9%\n");
  const std::string journal = Journal();
  EXPECT_NE(journal.find("LogW level=2\nLogW level=7\n"), std::string::npos) << journal;
  // "LogW level=" does not contain "Log level=", so this fails only if the other entry point was
  // used.
  EXPECT_EQ(journal.find("Log level="), std::string::npos) << journal;

  // The macro names this file without its folders.
  EXPECT_TRUE(DESKPANE_LOG(0, u"from the macro %d", 5));
  EXPECT_NE(ReadFile(file).find("] DeskpaneLogTest.cpp("), std::string::npos) << ReadFile(file);
  EXPECT_NE(ReadFile(file).find(") from the macro 5\n"), std::string::npos);

  // Without a logger nothing is written.
  EXPECT_FALSE(deskpane::WriteLogLine(nullptr, 0, u"x", 1, u"dropped"));
  EXPECT_EQ(ReadFile(file).find("dropped"), std::string::npos);

  deskpane::SetLogIdentityForTesting(nullptr);
  win::RemoveEnvironmentVariable("FENLOG_FILE");
  // The file goes first, since rmdir refuses a folder that is not empty.
  unlink(file.c_str());
  rmdir(dir);
}

TEST(DeskpaneLog, TheMacroNamesTheFileWithoutFolders) {
  EXPECT_EQ(std::u16string(deskpane::internal::BaseName(u"a/b\\c/TextEditLayer.cpp")), u"TextEditLayer.cpp");
  EXPECT_EQ(std::u16string(deskpane::internal::BaseName(u"plain")), u"plain");
}

}  // namespace
