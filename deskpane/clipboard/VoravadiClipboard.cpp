/*
 * Moves pictures, text and file paths between the program and the clipboard or a dropped data
 * object. Copying clips a region of a page and puts it out twice: as a private block that keeps
 * its position, and as a bitmap. Pasting tries the private block, then the bitmap, then the first
 * listed file. The format search hands global memory to its caller, so the readers here copy the
 * bytes, free the memory and decode the copy. The copy path opens a ClipboardSession and empties
 * the clipboard before it writes.
 */
#include "VoravadiClipboard.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "com/OleClipboard.h"
#include "win/Text.h"

namespace {

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not shift
// into a sign bit. The bytes 14 00 00 00 give 20, and FF FF FF FF gives -1, which lets negative
// positions survive the round trip.
int32_t ReadLe32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

void PutLe32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift & 0xFF));
}

std::string FormatNameUtf8(const char16_t* name) { return win::Utf16ToUtf8(name ? std::u16string_view(name) : u""); }

// Releases the enumerator however the walk ends.
struct EnumeratorRef {
  com::IEnumFORMATETC* p = nullptr;
  ~EnumeratorRef() {
    if (p) p->Release();
  }
};

// Walks the readable formats in the object's order; the first that matches
// and that the object says it can give is fetched as global memory.
// Without a data object the clipboard's own view is walked, and what it
// offers is taken only while the clipboard still says it has it.
template <class Match>
win::HGLOBAL FindDataFormat(com::IDataObject* given, Match&& matches) {
  struct ClipboardRef {
    com::IDataObject* p = nullptr;
    ~ClipboardRef() {
      if (p) p->Release();
    }
  } clipboard;
  com::IDataObject* data = given;
  if (!data) {
    // Only a data object obtained here goes into the guard and is released on return; one passed
    // in stays the caller's.
    if (com::Failed(com::OleGetClipboard(&clipboard.p)) || !clipboard.p) return nullptr;
    data = clipboard.p;
  }
  EnumeratorRef formats;
  void* raw = nullptr;
  if (com::Failed(data->EnumFormatEtc(com::DATADIR_GET, &raw)) || !raw) return nullptr;
  formats.p = static_cast<com::IEnumFORMATETC*>(raw);
  com::FORMATETC format{};
  com::ULONG fetched = 0;
  // Next is asked for one format at a time; at the end of the list it no longer answers S_OK with
  // one fetched, which ends the loop.
  while (formats.p->Next(1, &format, &fetched) == com::S_OK && fetched == 1) {
    if (!matches(format.cfFormat)) continue;
    const bool available =
        given ? com::Succeeded(data->QueryGetData(&format)) : win::IsClipboardFormatAvailable(format.cfFormat);
    if (!available) continue;
    com::STGMEDIUM medium{};
    // The first available match decides: if it cannot be fetched, or does not come as global
    // memory, the search gives null and tries no later format.
    if (com::Failed(data->GetData(&format, &medium))) return nullptr;
    if (medium.tymed != com::TYMED_HGLOBAL || !medium.hGlobal) {
      com::ReleaseStgMedium(&medium);
      return nullptr;
    }
    // With no pUnkForRelease the receiver owns the block, so it can go straight to the caller to
    // free.
    if (!medium.pUnkForRelease) return medium.hGlobal;
    // The object keeps that block; the caller gets a copy it may free.
    const size_t size = win::GlobalSize(medium.hGlobal);
    win::HGLOBAL copy = win::GlobalAlloc(win::GMEM_FIXED, size);
    const void* from = win::GlobalLock(medium.hGlobal);
    if (copy && from) std::memcpy(win::GlobalLock(copy), from, size);
    if (copy) win::GlobalUnlock(copy);
    win::GlobalUnlock(medium.hGlobal);
    com::ReleaseStgMedium(&medium);
    // When the source could not be locked, the copy holds nothing useful; GlobalFree discards it
    // and returns null on success, which becomes the result.
    return from ? copy : win::GlobalFree(copy);
  }
  return nullptr;
}

// Reads little-endian UTF-16 up to a zero unit, the end of the bytes or the length cap. The
// terminator is optional and an odd last byte is ignored: 41 00 42 00 43 gives "AB".
std::u16string WideTextOf(const uint8_t* bytes, size_t size) {
  std::u16string text;
  for (size_t at = 0; at + 1 < size && text.size() < kMaxDataFormatTextUnits; at += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::optional<std::u16string> FirstDropPath(std::string_view block) {
  if (win::DragQueryFileCount(block) == 0) return std::nullopt;
  return win::DragQueryFile(block, 0, std::numeric_limits<uint32_t>::max());
}

}  // namespace

ClipboardSession::ClipboardSession(win::HWND window) : window_(window), opened_(win::OpenClipboard()) {}

ClipboardSession::~ClipboardSession() {
  // A session that failed to open must not close the clipboard, since it may be open elsewhere.
  if (opened_) win::CloseClipboard();
}

// Layout: four 32-bit fields (left, top, width, height), 512 zero bytes, then four bytes a pixel.
// The pixels thus start at byte 528, and a 2 by 3 picture takes 528 + 24 = 552 bytes.
// ReadVoravadiBlock relies on the same layout, so the two must change together.
std::string MakeVoravadiBlock(int32_t left, int32_t top, const gdi::Bitmap& pixels) {
  std::string block;
  block.reserve(kVoravadiClipHeaderSize + pixels.pixels.size() * 4);
  PutLe32(block, static_cast<uint32_t>(left));
  PutLe32(block, static_cast<uint32_t>(top));
  PutLe32(block, static_cast<uint32_t>(pixels.width));
  PutLe32(block, static_cast<uint32_t>(pixels.height));
  block.append(512, '\0');
  for (uint32_t pixel : pixels.pixels) PutLe32(block, pixel);  // B, G, R, A
  return block;
}

// Gives a new bitmap the caller owns, or null when the block is too short or its size fields are
// unusable. Bytes after the last pixel are ignored.
Gdiplus::Bitmap* ReadVoravadiBlock(std::span<const uint8_t> block, VoravadiClipHeader* header) {
  if (block.size() < kVoravadiClipHeaderSize) return nullptr;
  VoravadiClipHeader read;
  read.left = ReadLe32(block.data());
  read.top = ReadLe32(block.data() + 4);
  read.width = ReadLe32(block.data() + 8);
  read.height = ReadLe32(block.data() + 12);
  std::memcpy(read.reserved, block.data() + 16, sizeof read.reserved);
  // The header is handed out before its size is checked, so it may be filled even when the result
  // is null.
  if (header) *header = read;
  if (read.width <= 0 || read.height <= 0) return nullptr;
  // The product is taken in 64 bits and capped before it is multiplied by 4. The subtraction below
  // cannot wrap, because the first check ensured a whole header.
  const uint64_t pixelCount = uint64_t(read.width) * uint64_t(read.height);
  if (pixelCount > uint64_t(gdi::kMaxBitmapPixels)) return nullptr;
  if (block.size() - kVoravadiClipHeaderSize < pixelCount * 4) return nullptr;
  std::optional<gdi::Bitmap> pixels = gdi::Bitmap::Create(read.width, read.height);
  if (!pixels) return nullptr;
  const uint8_t* from = block.data() + kVoravadiClipHeaderSize;
  for (uint32_t& pixel : pixels->pixels) {
    pixel = static_cast<uint32_t>(ReadLe32(from));
    from += 4;
  }
  return new Gdiplus::Bitmap(std::move(*pixels));
}

// Registering a name again yields the same format number, so nothing needs to be remembered
// between calls. Null bytes are accepted only with a count of 0.
void SetClipboardBlock(const char16_t* formatName, const void* bytes, size_t count) {
  const uint16_t format = win::RegisterClipboardFormat(FormatNameUtf8(formatName));
  if (format == 0 || (!bytes && count > 0)) return;
  win::SetClipboardData(format, std::string_view(static_cast<const char*>(bytes), count));
}

void SetClipboardHandle(uint16_t format, std::string_view block) { win::SetClipboardData(format, block); }

Gdiplus::Bitmap* GetVoravadiBitmap(VoravadiClipHeader* header) {
  win::HGLOBAL memory = FindDataFormatByName(nullptr, kVoravadiClipFormat);
  size_t size = 0;
  std::unique_ptr<uint8_t[]> block = CopyGlobalBlock(memory, &size);
  win::GlobalFree(memory);
  if (!block) return nullptr;
  return ReadVoravadiBlock(std::span<const uint8_t>(block.get(), size), header);
}

// The result is the bytes of a DIB, not a GDI handle: CopyRegionToClipboard stores MakeDib's
// output under CF_BITMAP, and ReadPastePicture gives these bytes to ParseDib.
std::optional<std::string> GetClipboardBitmapHandle() { return win::GetClipboardData(win::CF_BITMAP); }

// The path is written only on success; on false it keeps its old value.
bool GetClipboardFirstFile(std::u16string& path) {
  const std::optional<std::string> block = win::GetClipboardData(win::CF_HDROP);
  if (!block) return false;
  std::optional<std::u16string> first = FirstDropPath(*block);
  if (!first) return false;
  path = std::move(*first);
  return true;
}

Gdiplus::Bitmap* GetClipboardFileBitmap() {
  std::u16string path;
  if (!GetClipboardFirstFile(path)) return nullptr;
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromFile(path.c_str()));
  // FromFile can return an object that failed to load, so its status is checked as well as the
  // pointer; the smart pointer deletes such an object.
  if (!picture || picture->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return picture.release();
}

// The memory stays the caller's to free. Null means there was nothing to read, and then size is
// left alone; an empty block gives a non-null pointer with size 0, so callers can tell the two
// apart.
std::unique_ptr<uint8_t[]> CopyGlobalBlock(win::HGLOBAL memory, size_t* size) {
  if (!memory) return nullptr;
  const void* from = win::GlobalLock(memory);
  if (!from) return nullptr;
  const size_t bytes = win::GlobalSize(memory);
  std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(bytes, 1)]);
  std::memcpy(copy.get(), from, bytes);
  win::GlobalUnlock(memory);
  if (size) *size = bytes;
  return copy;
}

win::HGLOBAL FindDataFormatById(com::IDataObject* data, uint16_t format) {
  return FindDataFormat(data, [format](uint16_t id) { return id == format; });
}

// Matches the start of the name, case included: "Abc" finds "AbcDef" but not "abcDef". Formats
// without a registered name never match. Names are cut to 256 units before comparing, so a longer
// prefix finds nothing.
win::HGLOBAL FindDataFormatByName(com::IDataObject* data, const char16_t* namePrefix) {
  const std::u16string_view prefix = namePrefix ? namePrefix : u"";
  return FindDataFormat(data, [prefix](uint16_t id) {
    const std::optional<std::string> name = win::GetClipboardFormatName(id);
    if (!name) return false;
    std::u16string wide = win::Utf8ToUtf16(*name);
    if (wide.size() > 256) wide.resize(256);
    return wide.size() >= prefix.size() && std::u16string_view(wide).substr(0, prefix.size()) == prefix;
  });
}

// The text is cleared first, so false leaves it empty. True only says the format was read; the
// text may still be empty.
bool GetDataFormatText(com::IDataObject* data, const char16_t* namePrefix, std::u16string& text) {
  text.clear();
  win::HGLOBAL memory = FindDataFormatByName(data, namePrefix);
  size_t size = 0;
  std::unique_ptr<uint8_t[]> bytes = CopyGlobalBlock(memory, &size);
  win::GlobalFree(memory);
  if (!bytes) return false;
  text = WideTextOf(bytes.get(), size);
  return true;
}

// Prefers the file list and falls back to the shell's file name format, also when a list is
// present but names no file. The path changes only on success, which is why the fallback reads
// into its own string.
bool GetDropFirstFile(com::IDataObject* data, std::u16string& path) {
  win::HGLOBAL memory = FindDataFormatById(data, win::CF_HDROP);
  size_t size = 0;
  std::unique_ptr<uint8_t[]> bytes = CopyGlobalBlock(memory, &size);
  win::GlobalFree(memory);
  if (bytes) {
    std::optional<std::u16string> first = FirstDropPath(std::string_view(reinterpret_cast<char*>(bytes.get()), size));
    if (first) {
      path = std::move(*first);
      return true;
    }
  }
  std::u16string name;
  if (!GetDataFormatText(data, kShellFileNameFormat, name) || name.empty()) return false;
  path = std::move(name);
  return true;
}

bool CopyRegionToClipboard(win::HWND window, const gdi::Bitmap& page, int32_t left, int32_t top, int32_t width,
                           int32_t height) {
  // Clips the region to the page, adding in 64 bits so that left + width cannot overflow. With
  // left -10, width 50 and a page 800 wide, x0 is 0 and x1 is 40, so 40 columns are copied and the
  // block records left as 0.
  const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{left} + width, page.width);
  const int64_t y1 = std::min<int64_t>(int64_t{top} + height, page.height);
  if (x1 <= x0 || y1 <= y0) return false;
  std::optional<gdi::Bitmap> region = gdi::Bitmap::Create(int32_t(x1 - x0), int32_t(y1 - y0));
  if (!region) return false;
  for (int32_t y = 0; y < region->height; ++y)
    for (int32_t x = 0; x < region->width; ++x) region->at(x, y) = page.at(int32_t(x0) + x, int32_t(y0) + y);

  // The pixels are gathered before the clipboard is opened, so an empty region or a failed
  // allocation leaves its present content alone. Emptying comes before both writes, as it would
  // wipe whatever was set earlier.
  ClipboardSession session(window);
  if (!session.IsOpen() || !win::EmptyClipboard()) return false;
  const std::string block = MakeVoravadiBlock(int32_t(x0), int32_t(y0), *region);
  SetClipboardBlock(kVoravadiClipFormat, block.data(), block.size());
  SetClipboardHandle(win::CF_BITMAP, gdi::MakeDib(*region));
  return true;
}

std::optional<PastedPicture> ReadPastePicture(win::HWND window, const win::POINT* at) {
  ClipboardSession session(window);
  PastedPicture pasted;
  VoravadiClipHeader header;
  pasted.picture.reset(GetVoravadiBitmap(&header));
  if (pasted.picture) {
    // The private block knows where it was copied from, so its own position wins over the one
    // asked for.
    pasted.x = header.left;
    pasted.y = header.top;
    return pasted;
  }
  pasted.x = at ? int32_t(at->x) : 20;
  pasted.y = at ? int32_t(at->y) : 20;
  if (std::optional<std::string> dib = GetClipboardBitmapHandle()) {
    std::optional<gdi::Bitmap> pixels = gdi::ParseDib(std::span(reinterpret_cast<const uint8_t*>(dib->data()), dib->size()));
    if (pixels) pasted.picture = std::make_unique<Gdiplus::Bitmap>(std::move(*pixels));
  }
  // Also reached when a bitmap was present but could not be parsed.
  if (!pasted.picture) pasted.picture.reset(GetClipboardFileBitmap());
  if (!pasted.picture) return std::nullopt;
  return pasted;
}
