// The entry of QuorvelHelper: the whole start-up, from the version file to
// the browser layer's sub-process runner, and the process's end.
#pragma once

#include "Startup.h"
#include "cef/CommandLine.h"

namespace quorvel {

// The kind of sub-process from the command line's `type` switch (its value
// compared as UTF-8).
ProcessType GetProcessType(CefRefPtr<CefCommandLine> commandLine);

// Runs the start-up. Returns -1 for a missing or unknown `type` without
// starting the browser layer; otherwise never returns: once the runner is
// done and the local store closed, the process ends at once with exit code 0
// (no static destructors or exit handlers run).
int HelperMain(int argc, char** argv);

}  // namespace quorvel
