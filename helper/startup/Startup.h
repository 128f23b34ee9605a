// The start-up steps of QuorvelHelper that come before the browser layer:
// reading the installation's version file, publishing what it says in the
// environment, installing the crash guard with the helper's report details,
// and telling the sub-process kind from the `type` switch.
//
// Main thread only, once, before any other thread exists.
#pragma once

#include <memory>
#include <string>

#include "ExFilterInstaller.h"

namespace quorvel {

// The kind of sub-process. No value 2 is produced.
enum class ProcessType { none = 0, renderer = 1, gpu = 3, other = 4 };

// The version text and program name (without ".exe") from
// configurations/staticconfig.xml in the version folder, decoded as code page
// 936 whatever the file declares. A text that cannot be read stays as it was.
void ReadStaticConfig(std::u16string& version, std::u16string& programName);

// Step one: ReadStaticConfig into empty texts, then `version` and `exename`
// set from them unconditionally (an empty text removes the variable).
// Returns the program name.
std::u16string PublishStaticConfig();

// Step two: the crash guard with FaultScribe beside the program and the
// helper's report details. The installer stays for the life of the process.
std::unique_ptr<CExFilterInstaller> InstallCrashGuard(const std::u16string& programName);

// The kind for a `type` switch: absent -> none; "renderer" -> renderer;
// "gpu-process" -> gpu (exact, case-sensitive); anything else -> other.
ProcessType ProcessTypeFromSwitch(bool present, const std::string& valueUtf8);

}  // namespace quorvel
