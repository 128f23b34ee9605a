// CppModuleLoader binds the logging library: it loads it from the program's
// folder, looks up its three entry points and takes its module interface.
// One per process (Instance(), created at the first logger use, destroyed at
// exit after the default logger); a failed load is never retried.
// Constructing one directly with another file name is for tests.
#pragma once

#include "fenlog/Fenlog.h"
#include "win/Module.h"

namespace quorvel {

class CppModuleLoader {
 public:
  explicit CppModuleLoader(const char* fileName);
  ~CppModuleLoader();
  CppModuleLoader(const CppModuleLoader&) = delete;
  CppModuleLoader& operator=(const CppModuleLoader&) = delete;

  static CppModuleLoader& Instance();

  fenlog::ILogModule* moduleInterface() const { return moduleInterface_; }
  bool loaded() const { return module_ != nullptr; }

 private:
  win::ModuleHandle module_ = nullptr;
  GetLogModuleInterfaceFn getModule_ = nullptr;
  FreeLogModuleInterfaceFn freeModule_ = nullptr;
  SetLogConfigInterfaceFn setConfig_ = nullptr;  // looked up, never called: the library's own settings rule
  fenlog::ILogModule* moduleInterface_ = nullptr;
};

}  // namespace quorvel
