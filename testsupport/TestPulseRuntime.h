// The sound server's client library keeps its runtime folder under the
// temporary folder, found through a link in the configuration folder
// ($XDG_CONFIG_HOME/pulse/<machine id>-runtime). A test that points
// XDG_CONFIG_HOME at a folder of its own gets a new runtime folder, which
// outlives that configuration folder unless removed with it.
#ifndef QUORVEL_TEST_PULSE_RUNTIME_H
#define QUORVEL_TEST_PULSE_RUNTIME_H

#include <filesystem>
#include <string>

namespace quorveltest {

// Removes the runtime folders that the links under configHome name; call it
// before removing configHome.
inline void RemovePulseRuntimeFolders(const std::string &configHome)
{
    namespace fs = std::filesystem;
    static const std::string kSuffix = "-runtime";
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(configHome) / "pulse", error))
    {
        const std::string name = entry.path().filename().string();
        if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0 ||
            !entry.is_symlink(error))
            continue;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.is_absolute() && target.filename().string().rfind("pulse-", 0) == 0)
            fs::remove_all(target, error);
    }
}

}  // namespace quorveltest

#endif  // QUORVEL_TEST_PULSE_RUNTIME_H
