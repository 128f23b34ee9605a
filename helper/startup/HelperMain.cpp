#include "HelperMain.h"

#include "LocalStorage.h"
#include "RendererApp.h"
#include "SarvoSupportImpl.h"
#include "GpuProcessApp.h"
#include "cef/App.h"
#include "win/CommandLine.h"
#include "win/Process.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quorvel {

ProcessType GetProcessType(CefRefPtr<CefCommandLine> commandLine) {
  bool present = commandLine->HasSwitch("type");
  return ProcessTypeFromSwitch(present, present ? commandLine->GetSwitchValue("type").ToString() : std::string());
}

int HelperMain(int argc, char** argv) {
  std::u16string programName = PublishStaticConfig();
  std::unique_ptr<CExFilterInstaller> crashGuard = InstallCrashGuard(programName);

  CefMainArgs mainArgs(argc, argv);
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromString(win::GetCommandLineW());

  CefRefPtr<CefApp> application;
  switch (GetProcessType(commandLine)) {
    case ProcessType::renderer:
      application = new renderer::RendererApp();
      break;
    case ProcessType::gpu:
      application = new ::GpuProcessApp();
      break;
    default:
      commandLine = nullptr;
      crashGuard.reset();
      win::ReportExitCode(static_cast<uint32_t>(-1));  // the full code, where a parent listens for it
      return -1;
  }

  // Composing the store's path is what first publishes the channel (`env`).
  LocalStorage* store = LocalStorage::GetInstance();
  store->Init();
  CefExecuteProcess(mainArgs, application, nullptr);
  // The process leaves through _exit: the conference add-on's thread is
  // stopped and joined, and the engine uninitialised, here rather than by a
  // static destructor or an exit handler.
  videoaddon::SarvoSupportImpl::EndOfProcess();
  store->Close();
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check that would run at exit.
  __lsan_do_leak_check();
#endif
  win::ExitProcess(0);
}

}  // namespace quorvel
