// Modules: the running program's path, the file of a loaded library, and
// loading libraries that the installation ships beside the program.
//
// Libraries are only ever opened by absolute path from the program's own
// folder, never through the loader's search path, so a library planted in the
// working folder or on LD_LIBRARY_PATH cannot stand in for ours.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace win {

// Opaque handle of a loaded library (null when loading failed).
using ModuleHandle = void*;

// Full path of the running program (/proc/self/exe), resolved once and
// cached. Empty if it cannot be read.
const std::string& ExecutablePath();

// Full path of the module that contains the address; nullptr (or an address
// in the program) gives the program's path. Empty when unknown.
std::string ModulePath(const void* addressInModule);

// A path up to and including its last '/' or '\' (whichever comes later);
// empty when it holds neither.
std::string FolderOf(std::string_view path);

// The platform's file name of a shared library: "Fenlog" -> "libFenlog.so".
std::string SharedLibraryFileName(std::string_view baseName);

// Loads <program folder><fileName>. fileName must be a bare file name (no
// separators); anything else is refused. Null on failure, with the reason
// available from LastLoadError() on this thread.
ModuleHandle LoadLibraryBesideExecutable(std::string_view fileName);
std::string LastLoadError();

void* GetProcAddress(ModuleHandle module, const char* name);
void FreeLibrary(ModuleHandle module);

// The debugger output of this platform: standard error, one write per call.
void OutputDebugString(std::string_view text);

}  // namespace win
