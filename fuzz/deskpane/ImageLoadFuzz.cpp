// Image files as the canvas window opens them: the frame count it reports
// (every frame decoded), the frames opened as pages, an insert as a picture,
// and a drop of the file, over bytes of any shape. PNG, BMP, JPEG and GIF
// loaders all see them.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../deskpane/tests/FakeDataObject.h"
#include "VoravadiEntry.h"
#include "VoravadiWnd.h"
#include "com/DragDrop.h"
#include "win/Clipboard.h"
#include "win/Display.h"
#include "win/Text.h"

namespace {

struct Board {
  std::string folder;
  std::string file;
  win::HWND handle = nullptr;
  deskpane::CVoravadiWnd* window = nullptr;

  Board() {
    folder = (std::filesystem::temp_directory_path() / "deskpane-image-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data())) abort();
    // The drop reads its list through the clipboard's format store.
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    file = folder + "/input";
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 64, 48}, true)}, 0);
    const win::RECT where{0, 0, 64, 48};
    handle = CreateVoravadiWnd(nullptr, &where, false);
    window = deskpane::FindVoravadiWnd(handle);
    if (window == nullptr) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board board;
  std::ofstream(board.file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                       std::streamsize(size));
  const std::u16string path = win::Utf8ToUtf16(board.file);
  VoravadiParam record{};
  record.text = path.c_str();
  VoravadiCommand(board.handle, 2053, reinterpret_cast<intptr_t>(&record));
  if (record.count < 0) abort();
  // At most three pages: a GIF of many tiny frames stays cheap.
  record.value = 3;
  record.flag = size & 1;
  if (VoravadiCommand(board.handle, 515, reinterpret_cast<intptr_t>(&record))) abort();
  if (board.window->GetCurrentPage() == nullptr || board.window->GetPageCount() > 3) abort();
  board.window->InsertPicture(path);

  FakeDataObject dropped;
  dropped.entries.push_back({win::CF_HDROP, win::MakeDropFiles({path})});
  com::DWORD effect = 0;
  com::PlayDragForTesting(board.handle, &dropped, 0, {com::POINTL{30, 20}}, true, com::DROPEFFECT_COPY, &effect);
  if (effect != com::DROPEFFECT_NONE && effect != com::DROPEFFECT_COPY) abort();
  // The headless drag-image helper writes down every step for the tests to
  // read; left there, each input ends holding more than it started with,
  // and libFuzzer then runs it again and searches the heap for a leak.
  com::TakeDragImageStepsForTesting();
  board.window->GetCurrentPage()->CloseFloatLayer(false);
  return 0;
}
