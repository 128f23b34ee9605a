// Where Deskpane finds its files: the program's folder, the version folder
// that Vedaz.ini names under it, the drawing board's picture folder
// "images/Voravadi/" below that with its "guiconfiguration.ini", and the
// per-user temporary folders there.
//
// The program path and the resource folder are found once per process and
// kept. Called on the client's user-interface thread.
#pragma once

#include <string>

namespace deskpane {

// The file name of the module holding `address` (at most 260 characters);
// for null the program's own, found once and kept.
std::u16string GetModulePath(const void* address);
// The module path up to and with its last separator; empty when it has none.
std::u16string GetModuleFolder(const void* address);
// The program's folder followed by the "Version" of its Vedaz.ini (at most
// 99 characters) and a separator, or the program's folder alone.
std::u16string GetResourceFolder();
// The resource folder followed by "images/Voravadi/"; empty when the core
// runtime gives no per-user context.
std::u16string GetVoravadiImagesFolder();
// The integer under the key in the picture folder's "guiconfiguration.ini",
// as GetPrivateProfileIntW reads it; the default when there is no picture
// folder, no file or no key.
int32_t ReadGuiConfigInt(const std::u16string& section, const std::u16string& key, int32_t defaultValue);
// Deletes the files (not the sub-folders, and no link's target) of
// "temp/<user>/<name>/" under the picture folder.
void ClearVoravadiTempFolder(const std::u16string& name);

// Test hook: the program path the folders are found from, and forgetting
// the kept resource folder.
void SetProgramPathForTesting(const std::u16string& path);

}  // namespace deskpane
