// CExFilterInstaller: the crash guard. While an installer exists, a fatal
// signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) is caught on an
// alternate stack, written up as a report next to the program, and handed to
// the dump program FaultScribe (with the details of CReportDetail) while the
// process waits. FaultScribe's exit code 1024 hands the fault on to the
// default action (the process dies of the signal); any other code, or a
// dump program that cannot be started (1023), ends the process with the
// fault's exception code.
//
// Ownership and threading: create one early on the main thread, before other
// threads start, and keep it for as long as faults should be reported. The
// handler state is process-wide; the alternate stack is the creating
// thread's. Only the first fault is reported; a later one, on any thread,
// goes straight to the default action.
#pragma once

#include <string>

class CReportDetail;

class CExFilterInstaller {
 public:
  // dumpProgramPath: the dump program; null or empty means "FaultScribe" in
  // the program's folder. A path that names no file leaves the guard without
  // a dump program (faults are still reported).
  explicit CExFilterInstaller(const char16_t* dumpProgramPath = nullptr);
  virtual ~CExFilterInstaller();
  CExFilterInstaller(const CExFilterInstaller&) = delete;
  CExFilterInstaller& operator=(const CExFilterInstaller&) = delete;

  static bool IsInstalled();
  // Where the report goes: the program's path with a file-name extension of
  // three or more characters replaced by "RPT", else with ".RPT" appended
  // (programs here have no extension: QuorvelHelper gives QuorvelHelper.RPT).
  static std::u16string ReportPath();
  // The dump program's path, empty when it was not found.
  static std::u16string DumpProgramPath();

  static std::u16string ReportPathFor(const std::u16string& programPath);

  // The exit code of FaultScribe that hands the fault on.
  static constexpr unsigned kPassOnExitCode = 1024;
  // The launch result when the dump program cannot be started.
  static constexpr unsigned kLaunchFailed = 1023;
};
