// The application object of a sub-process and the sub-process runner.
//
// CefExecuteProcess reads the process's command line (switch `type`):
// - no `type`: the browser process; returns -1 at once;
// - "renderer": runs the renderer until the browser process stand-in
//   (cef-host) tells it to quit or goes away, then returns 0; returns 1 when
//   no stand-in connection was given (switch `cef-standin-ipc`) or it fails;
// - any other type (e.g. "gpu-process"): reports its start to the stand-in, if
//   connected, and returns 0.
// In every sub-process it first calls OnBeforeCommandLineProcessing and
// OnRegisterCustomSchemes. Call it once per process, on the main thread,
// which becomes the renderer thread.
#pragma once

#include "cef/CefString.h"
#include "cef/CommandLine.h"
#include "cef/RefCounting.h"
#include "cef/RenderProcessHandler.h"

struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

// Collects the custom schemes an application registers.
class CefSchemeRegistrar final {
 public:
  struct Scheme {
    CefString name;
    bool is_standard, is_local, is_display_isolated, is_secure, is_cors_enabled, is_csp_bypassing;
  };
  // Returns false when the name is empty or already registered.
  bool AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                       bool is_display_isolated, bool is_secure = false, bool is_cors_enabled = false,
                       bool is_csp_bypassing = false);
  const std::vector<Scheme>& schemes() const { return schemes_; }

 private:
  std::vector<Scheme> schemes_;
};

// Browser-process interfaces; a sub-process never calls them.
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {};
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);
