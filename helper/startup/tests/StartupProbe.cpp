// Runs the start-up's first two steps as QuorvelHelper does and prints what
// they left: the published variables and the crash guard's command line,
// as name=value lines into the file given as the one argument.
#include <cstdio>

#include "InstallEnv.h"
#include "ReportDetail.h"
#include "Startup.h"
#include "win/Environment.h"
#include "win/Text.h"

int main(int argc, char** argv) {
  if (argc != 2 || !freopen(argv[1], "w", stdout)) return 2;
  std::u16string programName = quorvel::PublishStaticConfig();
  auto installer = quorvel::InstallCrashGuard(programName);
  auto show = [](const char* name) {
    auto value = win::GetEnvironmentVariable(std::string_view(name));
    printf("%s=%s\n", name, value ? value->c_str() : "(unset)");
  };
  show("version");
  show("exename");
  printf("installed=%d\n", CExFilterInstaller::IsInstalled() ? 1 : 0);
  printf("report=%s\n", win::Utf16ToUtf8(CExFilterInstaller::ReportPath()).c_str());
  printf("scribe=%s\n", win::Utf16ToUtf8(CExFilterInstaller::DumpProgramPath()).c_str());
  printf("cmdline=%s\n", win::Utf16ToUtf8(CReportDetail::Instance().BuildFaultScribeCommandLine()).c_str());
  // What the local store's start-up composes next, publishing the channel.
  printf("appdata=%s\n", win::Utf16ToUtf8(quorvel::GetAppDataDir()).c_str());
  show("env");
  return 0;
}
