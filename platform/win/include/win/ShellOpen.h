// Opening a document or URL with the desktop's handler for it, the way the
// shell's "open" verb does: xdg-open with the target as its one argument (an
// argument vector, never a shell command line), not waited for. Tests put a
// recorder in its place.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/Window.h"

namespace win {

// Starts the opener; false when it could not be started. The owner window is
// kept for the recorder only.
bool ShellOpen(HWND owner, const std::string& target);

// Replaces the opener with `recorder`, which receives the owner and the
// argument vector (program first); an empty function restores xdg-open.
using ShellOpenRecorder = std::function<bool(HWND owner, const std::vector<std::string>& argv)>;
void SetShellOpenRecorderForTesting(ShellOpenRecorder recorder);

}  // namespace win
