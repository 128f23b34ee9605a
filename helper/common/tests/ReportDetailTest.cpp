/*
 * Checks the parts of the crash guard that work without a crash: the details collected for the
 * dump program and the arguments built from them, the name of the report file, the mapping from
 * signals to report codes, and the installing and restoring of signal handlers. Details are stored
 * under folded keys and turned into switches on request, so the tests set values first and then
 * compare the complete text. The last test changes this process's real signal handling and puts it
 * back at the end.
 */
#include <gtest/gtest.h>

#include "ExFilterInstaller.h"
#include "ExceptionCodes.h"
#include "ReportDetail.h"

namespace {

// Keys are stored in lower case, so AppName and APPNAME share one entry and the later value wins.
// An empty value is kept as an entry, a null value removes the entry, and a null key changes
// nothing.
TEST(ReportDetail, KeysAreCaseInsensitiveAndValuesOptional) {
  CReportDetail d;
  d.SetDetail(u"AppName", u"first");
  d.SetDetail(u"APPNAME", u"second");
  ASSERT_EQ(d.details().size(), 1u);
  EXPECT_EQ(d.details().at(u"appname"), u"second");
  d.SetDetail(u"MachineId", u"");
  EXPECT_EQ(d.details().at(u"machineid"), u"");
  d.SetDetail(u"machineID", nullptr);
  EXPECT_EQ(d.details().count(u"machineid"), 0u);
  d.SetDetail(nullptr, u"x");
  EXPECT_EQ(d.details().size(), 1u);
}

// Zero removes the entry, so a detail set through this method cannot appear as 0x0.
TEST(ReportDetail, NumbersAreLowerCaseHexAndZeroRemoves) {
  CReportDetail d;
  d.SetDetailNumber(u"Silence", 1);
  EXPECT_EQ(d.details().at(u"silence"), u"0x1");
  d.SetDetailNumber(u"pid", 0x1A2C);
  EXPECT_EQ(d.details().at(u"pid"), u"0x1a2c");
  d.SetDetailNumber(u"big", 0xFFFFFFFF);
  EXPECT_EQ(d.details().at(u"big"), u"0xffffffff");
  d.SetDetailNumber(u"Silence", 0);
  EXPECT_EQ(d.details().count(u"silence"), 0u);
}

// The details come first, sorted by key and not by the order of the calls; then the files to
// create, then the files to attach. A list becomes one switch with its names joined by ';'.
TEST(ReportDetail, CommandLineOrderAndLists) {
  CReportDetail d;
  EXPECT_EQ(d.BuildFaultScribeCommandLine(), u"");
  d.AddFile(u"../quorvelhelper.rpt");
  EXPECT_EQ(d.BuildFaultScribeCommandLine(), u" /files:\"../quorvelhelper.rpt\"");

  d.SetDetail(u"Tid", u"0x2");
  d.SetDetail(u"AppName", u"quorvel");
  d.SetDetail(u"Pid", u"0x1");
  d.SetDetail(u"MachineId", u"");
  d.SetDetailNumber(u"Silence", 1);
  d.SetDetail(u"Excp", u"0x10");
  d.SetDetail(u"DumpRootDir", u"/d/");
  // The keys files and registries are left out of the output when set as details; the /files
  // switch is built from AddFile alone.
  d.SetDetail(u"Files", u"never");
  d.SetDetail(u"registries", u"never");
  // The same name was already added above, and the list shows it once.
  d.AddFile(u"../quorvelhelper.rpt");
  d.AddFile(u"a.log");
  d.AddCreateFile(u"u=1.flag");
  EXPECT_EQ(d.BuildFaultScribeCommandLine(),
            u" /appname:\"quorvel\" /dumprootdir:\"/d/\" /excp:\"0x10\" /machineid:\"\" /pid:\"0x1\""
            u" /silence:\"0x1\" /tid:\"0x2\" /Createfiles:\"u=1.flag\" /files:\"../quorvelhelper.rpt;a.log\"");
  auto args = d.BuildFaultScribeArguments();
  // Seven details and two lists make nine arguments. Unlike in the command line text, they have no
  // space in front.
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0], u"/appname:\"quorvel\"");
  EXPECT_EQ(args[8], u"/files:\"../quorvelhelper.rpt;a.log\"");
}

// Both .exe and .bin are replaced, but .so is kept and .RPT goes after it. A dot in a folder name,
// as in .local, is not taken for an extension, so the path before the file name stays whole.
TEST(ExFilterInstaller, ReportPathReplacesOnlyAFileNameExtension) {
  struct Case {
    std::u16string program, report;
  } cases[] = {
      {u"/opt/q/QuorvelHelper", u"/opt/q/QuorvelHelper.RPT"},
      {u"C:\\Q\\QuorvelHelper.exe", u"C:\\Q\\QuorvelHelper.RPT"},
      {u"/home/u/.local/bin/QuorvelHelper", u"/home/u/.local/bin/QuorvelHelper.RPT"},
      {u"/opt/q/Helper.so", u"/opt/q/Helper.so.RPT"},
      {u"/opt/q/Helper.bin", u"/opt/q/Helper.RPT"},
  };
  for (const Case& c : cases) EXPECT_EQ(CExFilterInstaller::ReportPathFor(c.program), c.report);
}

// The signal alone is not enough: SIGFPE with FPE_INTDIV and with FPE_FLTDIV give different codes.
// The table passes a stack pointer of 0, and its SIGSEGV case comes out as an access violation,
// not a stack overflow.
TEST(ExceptionCodes, SignalsMapOntoTheReportCodes) {
  using namespace quorvel::crash;
  siginfo_t info{};
  struct Case {
    int signal, code;
    uint32_t expected;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, kAccessViolation}, {SIGBUS, BUS_ADRALN, kDatatypeMisalignment},
      {SIGBUS, BUS_ADRERR, kInPageError},       {SIGILL, ILL_ILLOPC, kIllegalInstruction},
      {SIGILL, ILL_PRVOPC, kPrivInstruction},   {SIGFPE, FPE_INTDIV, kIntDivideByZero},
      {SIGFPE, FPE_FLTDIV, kFltDivideByZero},   {SIGTRAP, TRAP_BRKPT, kBreakpoint},
      {SIGTRAP, TRAP_TRACE, kSingleStep},       {SIGABRT, 0, kFailFast},
  };
  for (const Case& c : cases) {
    info.si_code = c.code;
    EXPECT_EQ(ExceptionCodeForSignal(c.signal, &info, 0), c.expected) << c.signal;
  }
  // An access just below the stack pointer ran into the stack's guard.
  info.si_code = SEGV_MAPERR;
  // The address is 8 bytes below the stack pointer 0x70010000, so the same signal and si_code now
  // count as a stack overflow.
  info.si_addr = reinterpret_cast<void*>(0x7000fff8);
  EXPECT_EQ(ExceptionCodeForSignal(SIGSEGV, &info, 0x70010000), kStackOverflow);
  EXPECT_STREQ(ExceptionName(kAccessViolation), "ACCESS_VIOLATION");
  EXPECT_STREQ(ExceptionName(0xC00000FD), "STACK_OVERFLOW");
  // A code without a name gives an empty string and not null, so callers can print the result
  // directly.
  EXPECT_STREQ(ExceptionName(0xE06D7363), "");
}

}  // namespace

namespace {

void TrapHandler(int) {}

// The inner block ends the installer's life, and its destructor must put back the handler set
// here, not the system default.
TEST(ExFilterInstaller, InstallsForItsLifetimeAndRestoresWhatWasThere) {
  struct sigaction mine{}, seen{};
  mine.sa_handler = TrapHandler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGTRAP, &mine, nullptr), 0);
  {
    CExFilterInstaller installer(u"/nonexistent/FaultScribe");
    EXPECT_TRUE(CExFilterInstaller::IsInstalled());
    EXPECT_EQ(CExFilterInstaller::DumpProgramPath(), u"");  // not found: faults still get a report
    sigaction(SIGTRAP, nullptr, &seen);
    // SA_SIGINFO passes the handler the siginfo_t from which the report code is chosen, and
    // SA_ONSTACK lets it run when the normal stack is used up.
    EXPECT_TRUE(seen.sa_flags & SA_SIGINFO);
    EXPECT_TRUE(seen.sa_flags & SA_ONSTACK);
    stack_t stack{};
    // A null first argument only asks for the current setting. With the alternate stack disabled,
    // SA_ONSTACK would have no effect.
    sigaltstack(nullptr, &stack);
    EXPECT_FALSE(stack.ss_flags & SS_DISABLE);
  }
  EXPECT_FALSE(CExFilterInstaller::IsInstalled());
  sigaction(SIGTRAP, nullptr, &seen);
  EXPECT_EQ(seen.sa_handler, &TrapHandler);
  // Takes the test's own handler away again, so that later tests in this process start from the
  // default.
  signal(SIGTRAP, SIG_DFL);
}

}  // namespace
