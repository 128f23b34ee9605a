// The interface of the logging library Fenlog, as its callers bind it.
//
// The library exports three C entry points, looked up by name. The module
// interface and the loggers are objects whose tables of operations are called
// by slot: the module's second slot creates a logger and its third releases
// one; a logger's second slot logs one line. The first slot of each table is
// reserved and never called by the client; a logger's third slot logs one
// wide (UTF-16) line. The objects belong to the library:
// callers release loggers through the module and the module through
// FreeLogModuleInterface, never by delete.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace fenlog {

class ILogger {
 public:
  virtual void ReservedSlot0() = 0;
  // Writes `format` filled from `args`; returns the library's result byte.
  virtual unsigned char Log(int level, const char* format, va_list args) = 0;
  // The same with a wide format. The project's stand-in converts the format
  // to UTF-8 before filling it, so its string arguments are 8-bit UTF-8.
  virtual unsigned char LogW(int level, const char16_t* format, va_list args) = 0;

 protected:
  ~ILogger() = default;
};

class ILogModule {
 public:
  virtual void ReservedSlot0() = 0;
  virtual ILogger* CreateLogger(const char* name, int number) = 0;
  virtual void ReleaseLogger(ILogger* logger) = 0;

 protected:
  ~ILogModule() = default;
};

}  // namespace fenlog

extern "C" {
// Stores the module interface in *module; 0 on success.
typedef int (*GetLogModuleInterfaceFn)(fenlog::ILogModule** module);
// Releases the module interface and clears *module.
typedef void (*FreeLogModuleInterfaceFn)(fenlog::ILogModule** module);
// Replaces the library's configuration; 0 on success.
typedef int (*SetLogConfigInterfaceFn)(void* config);

// Test hooks of the project's stand-in library (not part of the library's
// interface; absent from the real one).
//   FenlogTestJournal copies the journal of calls ("GetLogModuleInterface",
//   "CreateLogger name=<name> number=<n>", "Log level=<n>", "LogW level=<n>", ...; one per
//   line) into buffer (zero-terminated, cut to size) and returns its length.
//   FenlogTestReset clears the journal and the script.
//   FenlogTestScript: "log_result" sets the byte Log returns (default 1);
//   "module_missing" non-zero makes GetLogModuleInterface fail.
typedef size_t (*FenlogTestJournalFn)(char* buffer, size_t size);
typedef void (*FenlogTestResetFn)(void);
typedef void (*FenlogTestScriptFn)(const char* key, int value);
}

// The library's file name on this platform, beside the program.
#define FENLOG_LIBRARY_FILE_NAME "libFenlog.so"
