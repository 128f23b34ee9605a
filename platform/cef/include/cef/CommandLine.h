// The framework's command-line object: program, switches and arguments.
//
// Parsing follows the framework's rules: an item beginning with "--" (or "-")
// is a switch, "--name=value" gives it a value, switch names are compared
// without regard to letter case (they are stored in lower case), values keep
// their case, and everything after a lone "--" is an argument. A switch given
// twice keeps its last value. InitFromString splits a Windows-style command
// line (quotes, backslash rules). Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "cef/CefString.h"
#include "cef/RefCounting.h"

class CefCommandLine final : public virtual CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The process's command line as CefExecuteProcess saw it (read-only), or an
  // empty command line before that.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  bool IsValid() const { return true; }
  bool IsReadOnly() const { return readOnly_; }
  CefRefPtr<CefCommandLine> Copy() const;

  void InitFromArgv(int argc, const char* const* argv);
  void InitFromString(const CefString& command_line);
  void Reset();

  void GetArgv(std::vector<CefString>& argv) const;
  // The items joined by spaces, quoted where they hold spaces or quotes.
  CefString GetCommandLineString() const;
  CefString GetProgram() const { return program_; }
  void SetProgram(const CefString& program);

  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const;
  CefString GetSwitchValue(const CefString& name) const;
  void GetSwitches(SwitchMap& switches) const { switches = switches_; }
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);

  bool HasArguments() const { return !arguments_.empty(); }
  void GetArguments(ArgumentList& arguments) const { arguments = arguments_; }
  void AppendArgument(const CefString& argument);
  void PrependWrapper(const CefString& wrapper);

  void SetReadOnlyInternal() { readOnly_ = true; }

 private:
  CefCommandLine() = default;
  void InitFromItems(const std::vector<std::u16string>& items);
  CefString program_;
  SwitchMap switches_;
  // Switches in the order given, for GetArgv/GetCommandLineString.
  std::vector<std::pair<CefString, CefString>> switchOrder_;
  ArgumentList arguments_;
  std::vector<CefString> wrappers_;
  bool readOnly_ = false;
  IMPLEMENT_REFCOUNTING(CefCommandLine);
};
