// Runs a copy of the fault program in its own folder and looks at what the
// crash guard left: the report beside it, the dump program's arguments, and
// how the process ended.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "TestFiles.h"
#include "win/Environment.h"
#include "win/Module.h"
#include "win/Process.h"
#include "win/Text.h"

namespace {

namespace fs = std::filesystem;

// Each test works on its own copy of the fault program in a new temporary folder, so the report
// and the argument record it finds can come only from that test's run. Settings reach the fault
// program and the dump program through this process's environment, so they have to be in place
// before Run starts the child.
class CrashGuardProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the X characters, so the template has to be a
    // writable array and not a pointer to a literal.
    char dir[] = "/tmp/crashguardXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    program_ = dir_ + "/FaultProgram";
    // The report is written beside the program that faulted. Running the copy puts it in dir_,
    // where ReportLines looks for it and TearDown removes it.
    fs::copy_file(win::FolderOf(win::ExecutablePath()) + "crashguard_fault_program", program_);
    record_ = dir_ + "/record.jsonl";
    win::SetEnvironmentVariable("FAULTSCRIBE_RECORD", record_);
    // A value left in either variable would add a /Createfiles or /dumpdirprefix switch and break
    // the exact argument list that the null-write test expects.
    win::RemoveEnvironmentVariable("UserID");
    win::RemoveEnvironmentVariable("DumpDirPrefix");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program; returns its exit code, the ending signal in *signal.
  uint32_t Run(const std::string& mode, uint32_t scribeExit, int* signal, const std::string& dump = "") {
    // The dump program finds its exit code here, passed down through the fault program. That code
    // decides how the fault program ends.
    win::SetEnvironmentVariable("FAULTSCRIBE_EXIT_CODE", std::to_string(scribeExit));
    // The default dump program is taken from the folder of this test program, not from dir_, which
    // holds just the copied fault program.
    std::string scribe = dump.empty() ? win::FolderOf(win::ExecutablePath()) + "FaultScribe" : dump;
    auto child = win::ChildProcess::Start(program_, {program_, scribe, mode});
    EXPECT_TRUE(child);
    if (!child) return 0;
    // The process id is kept for the tests, which look for it in the /pid and /tid switches and as
    // the dump program's parent.
    pid_ = child->Id();
    // The ending signal is known once the child has been waited for, so the order of these two
    // calls matters. If the start failed, the early return above leaves *signal as the caller set
    // it.
    uint32_t code = child->Wait();
    *signal = child->TerminatingSignal();
    return code;
  }

  // Joins byte pairs, low byte first, into UTF-16 units: 2F 00 becomes '/'. A newline at the very
  // end adds no line of its own, so "a\n\n" gives "a" and "", and a last line that is empty means
  // the report closes with two newlines.
  std::vector<std::string> ReportLines() {
    std::string bytes = quorveltest::ReadFileText(program_ + ".RPT");
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    std::vector<std::string> lines;
    std::string utf8 = win::Utf16ToUtf8(text);
    size_t pos = 0;
    while (pos < utf8.size()) {
      size_t end = utf8.find('\n', pos);
      if (end == std::string::npos) end = utf8.size();
      lines.push_back(utf8.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

  // An index past the end gives a marker text, so a short report fails the comparison with a
  // readable message and nothing is read out of range.
  std::string ReportLine(size_t index) {
    auto lines = ReportLines();
    return index < lines.size() ? lines[index] : "(no line)";
  }

  // A missing record file gives an empty string, which the tests take to mean that the dump
  // program did not run.
  std::string Record() {
    std::ifstream in(record_);
    std::string line;
    std::getline(in, line);
    return line;
  }

  // Same form as CReportDetail::SetDetailNumber produces: lower-case digits without padding, as in
  // 0x1a2c.
  static std::string Hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%x", v);
    return buf;
  }

  std::string dir_, program_, record_;
  pid_t pid_ = 0;
};

// An exit code of 1024 from the dump program hands the fault on, so the process ends by SIGSEGV
// and Run's return value says nothing here.
TEST_F(CrashGuardProcess, NullWriteIsReportedAndHandedOnWith1024) {
  int signal = 0;
  Run("null", 1024, &signal);
  EXPECT_EQ(signal, SIGSEGV);

  auto lines = ReportLines();
  // Stops the test here on a short report, because the fixed indices below and lines.size() - 2
  // would otherwise reach outside the vector.
  ASSERT_GT(lines.size(), 20u);
  EXPECT_EQ(lines[0], "//=====================================================");
  EXPECT_EQ(lines[1], "Exception code: C0000005 ACCESS_VIOLATION");
  EXPECT_NE(lines[2].find(program_), std::string::npos) << lines[2];
  EXPECT_EQ(lines[4], "Registers:");
  EXPECT_EQ(lines[5].substr(0, 4), "EAX:");
  EXPECT_EQ(lines[11].substr(0, 7), "CS:EIP:");
  EXPECT_EQ(lines[16], "Call stack:");
  // The walk climbs from the faulting function through its callers in the
  // program (frame pointers kept) and ends cleanly.
  int inProgram = 0;
  // Frame lines start at index 18, after the column titles. The last two lines are the end mark
  // and an empty line, so the bound i + 2 leaves them out.
  for (size_t i = 18; i + 2 < lines.size(); ++i) inProgram += lines[i].find(program_) != std::string::npos;
  EXPECT_GE(inProgram, 3);
  EXPECT_EQ(lines[lines.size() - 1], "");
  EXPECT_TRUE(lines[lines.size() - 2].rfind("End Call stack with EBP(", 0) == 0) << lines[lines.size() - 2];

  // The switches in key order, each one argument with its text as written:
  // the quotation marks inside dumprootdir stay inside that one argument.
  // The excp value is an address; everything else is known.
  std::string record = Record();
  // The record is JSON, so a quotation mark inside an argument appears there as a backslash and a
  // quotation mark. The search text has to carry both.
  const std::string excp = "\"/excp:\\\"0x";
  size_t at = record.find(excp);
  ASSERT_NE(at, std::string::npos) << record;
  size_t end = record.find("\\\"", at + excp.size());
  ASSERT_NE(end, std::string::npos);
  EXPECT_GT(end, at + excp.size());
  EXPECT_EQ(record.substr(at + excp.size(), end - at - excp.size()).find_first_not_of("0123456789abcdef"),
            std::string::npos);
  // With the varying digits replaced by a fixed word, the whole argument list can be compared as
  // one string.
  record.replace(at + excp.size(), end - at - excp.size(), "ADDR");
  // /pid and /tid carry the same number because the fault happens on the main thread, whose thread
  // id on Linux equals the process id. The empty machine id still yields a switch, and the file
  // list comes after the sorted details.
  std::string expected = "\"argv\":[\"" + win::FolderOf(win::ExecutablePath()) + "FaultScribe\","
      "\"/appname:\\\"quorvel\\\"\","
      "\"/dumprootdir:\\\"/dumps/\\\"quoted\\\" /evil:\\\"x\\\"/\\\"\","
      "\"/excp:\\\"0xADDR\\\"\","
      "\"/machineid:\\\"\\\"\","
      "\"/pid:\\\"" + Hex(static_cast<uint32_t>(pid_)) + "\\\"\","
      "\"/silence:\\\"0x1\\\"\","
      "\"/tid:\\\"" + Hex(static_cast<uint32_t>(pid_)) + "\\\"\","
      "\"/files:\\\"../FaultProgram.RPT\\\"\"]}";
  EXPECT_NE(record.find(expected), std::string::npos) << record << "\n" << expected;
  EXPECT_NE(record.find("\"ppid\":" + std::to_string(pid_)), std::string::npos);
}

// With 0 from the dump program the fault is not handed on: the process exits by itself with the
// fault's code, and no signal ends it.
TEST_F(CrashGuardProcess, OtherExitCodesEndTheProcessWithTheFaultCode) {
  int signal = 0;
  EXPECT_EQ(Run("divide", 0, &signal), 0xC0000094u);
  EXPECT_EQ(signal, 0);
  EXPECT_EQ(ReportLine(1), "Exception code: C0000094 INT_DIVIDE_BY_ZERO");
  EXPECT_FALSE(Record().empty());
}

// The 1024 has no effect because nothing is there to return it. The fail-fast code has no name,
// which leaves a space at the end of the report's code line.
TEST_F(CrashGuardProcess, MissingDumpProgramStillWritesTheReport) {
  int signal = 0;
  EXPECT_EQ(Run("abort", 1024, &signal, dir_ + "/NoSuchScribe"), 0xC0000409u);
  EXPECT_EQ(signal, 0);
  EXPECT_EQ(ReportLine(1), "Exception code: C0000409 ");
  EXPECT_EQ(Record(), "");
}

// The ':' in the user id becomes '=' in the flag file's name: corp:alice gives corp=alice.flag.
// The prefix switch lands between appname and dumprootdir because the details are sorted by key.
// Exit code 7 is treated like 0, so no signal ends the process.
TEST_F(CrashGuardProcess, FlagFileAndDumpPrefixComeFromTheEnvironment) {
  win::SetEnvironmentVariable("UserID", "corp:alice");
  win::SetEnvironmentVariable("DumpDirPrefix", "pre");
  int signal = 0;
  Run("null", 7, &signal);
  EXPECT_EQ(signal, 0);
  std::string record = Record();
  EXPECT_NE(record.find("\"/appname:\\\"quorvel\\\"\",\"/dumpdirprefix:\\\"pre\\\"\",\"/dumprootdir:"), std::string::npos) << record;
  EXPECT_NE(record.find("\"/Createfiles:\\\"corp=alice.flag\\\"\",\"/files:"), std::string::npos) << record;
}

// The recursion uses up the normal stack with frames of more than 1 KiB, so a handler running on
// that same stack would have no room to write the report.
TEST_F(CrashGuardProcess, StackOverflowIsCaughtOnTheAlternateStack) {
  int signal = 0;
  EXPECT_EQ(Run("overflow", 0, &signal), 0xC00000FDu);
  EXPECT_EQ(ReportLine(1), "Exception code: C00000FD STACK_OVERFLOW");
}

// Installing the guard must not create the report file by itself; the file's presence means that a
// fault occurred.
TEST_F(CrashGuardProcess, NoFaultNoReport) {
  int signal = 0;
  EXPECT_EQ(Run("none", 0, &signal), 0u);
  EXPECT_FALSE(fs::exists(program_ + ".RPT"));
}

}  // namespace
