// Reading the installation's version file; shared by the start-up and the
// installation environment.
#pragma once

#include <string>

namespace quorvel {

// GetVersionFolder() followed by configurations/staticconfig.xml.
std::u16string VersionFilePath();

// Reads a whole file; false when it cannot be opened. Reads until the size
// the file had at opening has arrived or a read returns nothing.
bool ReadWholeFile(const std::string& path, std::string* bytes);

}  // namespace quorvel
