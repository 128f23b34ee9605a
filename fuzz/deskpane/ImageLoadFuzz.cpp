// Image files as the canvas window opens them: the frame count it reports
// (every frame decoded), the frames opened as pages, an insert as a picture,
// and a drop of the file, over bytes of any shape. PNG, BMP, JPEG and GIF
// loaders all see them.
//
// One window serves every input. An input that opened or placed its file
// ends by opening a fixed picture as the only page, so the next starts from
// the same pages and image placement whatever this one opened (a file that
// does not load keeps the pages), painted, and ends holding what the last
// one held.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "../../deskpane/tests/FakeDataObject.h"
#include "ScratchFolder.h"
#include "VoravadiEntry.h"
#include "VoravadiWnd.h"
#include "com/DragDrop.h"
#include "win/Clipboard.h"
#include "win/Display.h"
#include "win/Text.h"

namespace {

// A 64 by 1 BMP, 24 bits a pixel: as wide as the window, so opening it
// centred places the image at the origin, as in a new window.
std::string RestingPicture() {
  constexpr uint32_t kWidth = 64, kRow = kWidth * 3, kPixels = 54;
  std::string bytes(kPixels + kRow, '\xFF');
  auto put = [&bytes](size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + size_t(i)] = char(value >> (8 * i));
  };
  put(0, 'B' | 'M' << 8, 2);
  put(2, uint32_t(bytes.size()), 4);
  put(6, 0, 4);
  put(10, kPixels, 4);
  put(14, 40, 4);
  put(18, kWidth, 4);
  put(22, 1, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (size_t at = 30; at < kPixels; at += 4) put(at, 0, 4);
  return bytes;
}

struct Board {
  // Every input writes its file, and the window parks an undo picture in a
  // file of its cache folder and removes it again. The folder goes with the
  // process; the window and the files it made in it are the process's to
  // the end.
  ScratchFolder scratch{"deskpane-image-fuzz"};
  const std::string& folder = scratch.path;
  std::string file;
  std::u16string path;
  // The input file, open for the process: each input overwrites it in place.
  int input = -1;
  std::u16string resting;
  win::HWND handle = nullptr;
  deskpane::CVoravadiWnd* window = nullptr;

  Board() {
    // The drop reads its list through the clipboard's format store; the
    // cache folder is made under the temporary folder on first use.
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("TMPDIR", folder.c_str(), 1);
    file = folder + "/input";
    path = win::Utf8ToUtf16(file);
    input = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (input < 0) abort();
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 64, 48}, true)}, 0);
    const win::RECT where{0, 0, 64, 48};
    handle = CreateVoravadiWnd(nullptr, &where, false);
    window = deskpane::FindVoravadiWnd(handle);
    if (window == nullptr) abort();
    const std::string picture = RestingPicture();
    std::ofstream(folder + "/resting.bmp", std::ios::binary | std::ios::trunc)
        .write(picture.data(), std::streamsize(picture.size()));
    resting = win::Utf8ToUtf16(folder + "/resting.bmp");
    Rest();
  }

  ~Board() { close(input); }

  // The input's bytes become the file's whole content. They are written over
  // the old ones and the file then cut to their length: a file emptied and
  // written again is flushed to the disk when next closed (the file system
  // guarding a replaced file's content), and the window closes it after
  // every read.
  void Write(const uint8_t* data, size_t size) const {
    for (size_t done = 0; done < size;) {
      const ssize_t n = pwrite(input, data + done, size - done, off_t(done));
      if (n <= 0) abort();
      done += size_t(n);
    }
    if (ftruncate(input, off_t(size)) != 0) abort();
  }

  void Rest() {
    VoravadiParam record{};
    record.text = resting.c_str();
    record.value = 1;
    record.flag = 1;
    VoravadiCommand(handle, 515, reinterpret_cast<intptr_t>(&record));
    if (window->GetPageCount() != 1) abort();
    // Painted, as a new window is: nothing is left invalid for the next.
    window->UpdateNow();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board board;
  board.Write(data, size);
  const std::u16string& path = board.path;
  VoravadiParam record{};
  record.text = path.c_str();
  VoravadiCommand(board.handle, 2053, reinterpret_cast<intptr_t>(&record));
  if (record.count < 0) abort();
  const bool opens = record.count > 0;
  // At most three pages: a GIF of many tiny frames stays cheap.
  record.value = 3;
  record.flag = size & 1;
  if (VoravadiCommand(board.handle, 515, reinterpret_cast<intptr_t>(&record))) abort();
  if (board.window->GetCurrentPage() == nullptr || board.window->GetPageCount() > 3) abort();
  const bool inserted = board.window->InsertPicture(path);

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
  // A file that neither opens nor places a picture leaves the resting page
  // as it found it.
  if (opens || inserted || effect == com::DROPEFFECT_COPY) board.Rest();
  return 0;
}
