// The user's known folders, mapped onto the XDG base directories.
//
//   local application data   -> $XDG_DATA_HOME   (default ~/.local/share)
//   roaming application data -> $XDG_CONFIG_HOME (default ~/.config)
//   temporary files          -> $TMPDIR          (default /tmp)
//
// Tests point a program at its own folders by setting these variables.
// A relative XDG value is ignored, as the XDG rules ask. Thread-safe as far
// as the environment is not being changed meanwhile.
#pragma once

#include <optional>
#include <string>

namespace win {

enum class KnownFolder {
  LocalAppData,    // CSIDL_LOCAL_APPDATA
  RoamingAppData,  // CSIDL_APPDATA
};

// Windows tells the folder's current (possibly redirected) location from its
// default one; both come from the same variables here.
enum class FolderType { Current, Default };

// The folder's path without a trailing separator; nullopt when neither the
// variable nor the home folder is known.
std::optional<std::string> GetKnownFolderPath(KnownFolder folder, FolderType type = FolderType::Current);

// The temporary folder, ending in '/'.
std::string GetTempPath();

}  // namespace win
