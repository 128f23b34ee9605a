// What the native dispatcher's immediate functions answer: folders, the
// channel, the version, directory creation, and the renderer crash test.
// Renderer thread; they read the environment and the file system each call.
#pragma once

#include <optional>
#include <string>

namespace quorvel::renderer {

// The application-data root: the folder above a redirected data folder, or
// the roaming application-data folder; ends in a separator.
std::string AppDataRootDir();
// The root for a given redirected data folder (empty: no redirect is set).
std::string AppDataRootFromRedirect(const std::string& redirected);

std::string TempDir();
// The user's profile folder; empty when it cannot be found.
std::optional<std::string> HomeDir();
// The profile's Downloads folder, only when it exists.
std::optional<std::string> DownloadDir();

// Creates a folder and every missing folder above it. True when the folder
// exists afterwards (also when it already did); false for a relative path.
bool MakeDirectoryChain(const std::string& path);

// The channel from the environment variable `env`: "beta", "rc" or "release".
std::string ChannelName();
// The environment variable `version`, empty when it is absent.
std::string InstalledVersion();

// Ends the renderer through the crash guard with the test exception.
[[noreturn]] void CrashRenderer();

}  // namespace quorvel::renderer
