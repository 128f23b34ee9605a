#include "Startup.h"

#include "InstallEnv.h"
#include "ReportDetail.h"
#include "VersionFile.h"
#include "win/Environment.h"
#include "win/KnownFolders.h"
#include "win/Module.h"
#include "win/Text.h"

namespace quorvel {

void ReadStaticConfig(std::u16string& version, std::u16string& programName) {
  try {
    std::string bytes;
    if (!ReadWholeFile(win::Utf16ToUtf8(VersionFilePath()), &bytes) || bytes.empty()) return;
    auto text = win::MultiByteToWide(win::kCodePageGbk, bytes);
    if (!text) return;
    ExtractStaticConfig(*text, &version, &programName);
  } catch (...) {
    // A failed read or conversion leaves the texts as they were.
  }
}

std::u16string PublishStaticConfig() {
  std::u16string version, programName;
  ReadStaticConfig(version, programName);
  win::PutEnvironmentVariable(u"version", version);
  win::PutEnvironmentVariable(u"exename", programName);
  return programName;
}

std::unique_ptr<CExFilterInstaller> InstallCrashGuard(const std::u16string& programName) {
  std::u16string dumpProgram = win::Utf8ToUtf16(win::FolderOf(win::ExecutablePath()) + "FaultScribe");
  auto installer = std::make_unique<CExFilterInstaller>(dumpProgram.c_str());
  CReportDetail& details = CReportDetail::Instance();
  details.SetDetail(u"AppName", u"quorvel");
  details.SetDetail(u"MachineId", u"");
  // The report's own file name: on a case-sensitive file system a
  // lower-cased name would point at a file that does not exist.
  std::u16string report = CExFilterInstaller::ReportPath();
  details.AddFile((u"../" + report.substr(report.find_last_of(u"/\\") + 1)).c_str());
  details.SetDetailNumber(u"Silence", 1);
  auto localAppData = win::GetKnownFolderPath(win::KnownFolder::LocalAppData, win::FolderType::Current);
  std::u16string dumpRoot = (localAppData ? win::Utf8ToUtf16(*localAppData) : std::u16string()) + u"/" +
                            programName + u"/dumps/";
  details.SetDetail(u"DumpRootDir", dumpRoot.c_str());
  return installer;
}

ProcessType ProcessTypeFromSwitch(bool present, const std::string& valueUtf8) {
  if (!present) return ProcessType::none;
  if (valueUtf8 == "renderer") return ProcessType::renderer;
  if (valueUtf8 == "gpu-process") return ProcessType::gpu;
  return ProcessType::other;
}

}  // namespace quorvel
