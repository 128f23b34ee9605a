// The drawing board's clipboard: a copied region travels as the private
// "FenVoravadi" block (position and straight alpha kept) and as a plain
// bitmap for other programs; a paste takes the private block, else a foreign
// bitmap, else the first listed file. Dropped files are found in the drag's
// data object, by CF_HDROP or by the shell's one-name "FileNameW" format.
//
// The private block comes from whichever process put it there, so it is read
// only when its header's promise fits inside it.
//
// Everything runs on the canvas window's thread; the functions that touch the
// clipboard directly run inside a ClipboardSession.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "com/Shell.h"
#include "gdi/Gdiplus.h"
#include "win/Clipboard.h"
#include "win/GlobalMemory.h"
#include "win/Window.h"

inline constexpr char16_t kVoravadiClipFormat[] = u"FenVoravadi";
// The shell's format for one wide file name.
inline constexpr char16_t kShellFileNameFormat[] = u"FileNameW";

// The first 528 bytes of a "FenVoravadi" block, little-endian; straight BGRA
// rows of width * 4 bytes follow, top to bottom.
struct VoravadiClipHeader {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t reserved[512] = {};
};
inline constexpr size_t kVoravadiClipHeaderSize = 528;

// Longest "FileNameW" or other text read from a data object, in UTF-16 units.
inline constexpr size_t kMaxDataFormatTextUnits = 32768;

// Opens the clipboard for one copy or paste and closes it at the end. The
// open is tried once; when it fails the clipboard calls that follow fail one
// by one.
class ClipboardSession {
 public:
  explicit ClipboardSession(win::HWND window);
  ~ClipboardSession();
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;

  win::HWND Window() const { return window_; }
  bool IsOpen() const { return opened_; }

 private:
  win::HWND window_;
  bool opened_;
};

// The block of a region: header (left, top, size, 512 zeros) and the pixels.
std::string MakeVoravadiBlock(int32_t left, int32_t top, const gdi::Bitmap& pixels);
// Reads a block: the header is copied out whenever the block holds one; the
// bitmap (caller's) is made only for a positive size whose rows lie wholly
// inside the block and that a bitmap may hold. Null otherwise.
Gdiplus::Bitmap* ReadVoravadiBlock(std::span<const uint8_t> block, VoravadiClipHeader* header);

// Registers the format name and sets the bytes under it.
void SetClipboardBlock(const char16_t* formatName, const void* bytes, size_t count);
// Sets a standard format; for CF_BITMAP the block is the packed DIB the
// clipboard carries bitmaps as.
void SetClipboardHandle(uint16_t format, std::string_view block);

// The clipboard's private block read back; null as ReadVoravadiBlock, or
// when there is none (the header is then left as it was).
Gdiplus::Bitmap* GetVoravadiBitmap(VoravadiClipHeader* header);
// The clipboard's bitmap as a packed DIB, or nullopt.
std::optional<std::string> GetClipboardBitmapHandle();
// The first file of the clipboard's CF_HDROP list; false without one.
bool GetClipboardFirstFile(std::u16string& path);
// That file decoded (caller's); null without a file or when it does not load.
Gdiplus::Bitmap* GetClipboardFileBitmap();

// A heap copy of a whole global block, its size stored when asked; null for a
// null handle.
std::unique_ptr<uint8_t[]> CopyGlobalBlock(win::HGLOBAL memory, size_t* size = nullptr);

// The global block of the first readable format of a data object with this id
// (or whose registered name starts with the prefix, case-sensitively), or
// null. The caller frees the block (GlobalFree). Without a data object the
// clipboard's own is asked, each format counting while the clipboard has it.
win::HGLOBAL FindDataFormatById(com::IDataObject* data, uint16_t format);
win::HGLOBAL FindDataFormatByName(com::IDataObject* data, const char16_t* namePrefix);
// The first format matching the name, read as a wide text up to its first NUL
// or its end, at most kMaxDataFormatTextUnits units. False (text emptied) when
// there is none.
bool GetDataFormatText(com::IDataObject* data, const char16_t* namePrefix, std::u16string& text);
// The first file a drag or drop offers: CF_HDROP's first path, else the
// shell's "FileNameW" text.
bool GetDropFirstFile(com::IDataObject* data, std::u16string& path);

// What the canvas window's copy puts on the clipboard: the region (clipped
// to the page) as the private block and as a bitmap. False when the region
// misses the page or the clipboard cannot be opened.
bool CopyRegionToClipboard(win::HWND window, const gdi::Bitmap& page, int32_t left, int32_t top, int32_t width,
                           int32_t height);

// What a paste places: the picture and its top-left corner on the page.
struct PastedPicture {
  std::unique_ptr<Gdiplus::Bitmap> picture;
  int32_t x = 0;
  int32_t y = 0;
};
// The first picture of the three sources in order: the private block at its
// own position; else a foreign bitmap, else the first listed file, at `at`
// or (20, 20) without one. nullopt when none gives a picture.
std::optional<PastedPicture> ReadPastePicture(win::HWND window, const win::POINT* at);

// The clipboard calls the canvas window makes, under the names it uses; each
// forwards to the exchange above. Reads and writes happen inside an open
// session.
namespace VoravadiClipboardHelper {
// Open for the window until the session goes.
inline std::unique_ptr<ClipboardSession> OpenClipboard(win::HWND window) {
  return std::make_unique<ClipboardSession>(window);
}
inline void CloseClipboard(std::unique_ptr<ClipboardSession>& session) { session.reset(); }
inline void SetClipboardBlock(const char16_t* formatName, const void* bytes, size_t count) {
  ::SetClipboardBlock(formatName, bytes, count);
}
// The private block as a bitmap (caller's) with its left and top; null when
// there is none or it cannot be read (a width or height of 0 or less
// included), the position then left as it was.
inline Gdiplus::Bitmap* GetVoravadiBitmap(int32_t* left, int32_t* top) {
  VoravadiClipHeader header;
  Gdiplus::Bitmap* bitmap = ::GetVoravadiBitmap(&header);
  if (bitmap != nullptr) {
    if (left != nullptr) *left = header.left;
    if (top != nullptr) *top = header.top;
  }
  return bitmap;
}
inline std::optional<std::string> GetClipboardBitmap() { return GetClipboardBitmapHandle(); }
inline bool GetClipboardFirstFile(std::u16string& path) { return ::GetClipboardFirstFile(path); }
inline bool GetDropFirstFile(com::IDataObject* data, std::u16string& path) { return ::GetDropFirstFile(data, path); }
}  // namespace VoravadiClipboardHelper
