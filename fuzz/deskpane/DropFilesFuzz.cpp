// The first dropped file of any data object: the input's first byte picks
// which formats are offered and which say they are available; the rest is
// the block under each (the same bytes), so drop lists and wide names of any
// shape are read.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "../../deskpane/tests/FakeDataObject.h"
#include "VoravadiClipboard.h"

namespace {

// Format names live in the per-user clipboard store; the fuzzer keeps a
// store of its own so nothing is written into the user's.
uint16_t FileNameFormat() {
  static const uint16_t format = [] {
    static std::string folder = (std::filesystem::temp_directory_path() / "deskpane-drop-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data())) return uint16_t{0};
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    atexit([] { std::filesystem::remove_all(folder); });
    return win::RegisterClipboardFormat("FileNameW");
  }();
  return format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string block(reinterpret_cast<const char*>(data + 1), size - 1);
  FakeDataObject object;
  if (choice & 1) object.entries.push_back({win::CF_HDROP, block, (choice & 2) != 0});
  if (choice & 4) object.entries.push_back({FileNameFormat(), block, (choice & 8) != 0});
  if (choice & 16) object.entries.push_back({win::CF_BITMAP, block, true});
  std::u16string path;
  const bool found = GetDropFirstFile(&object, path);
  if (found && path.size() > block.size()) abort();  // every unit came from the block
  return 0;
}
