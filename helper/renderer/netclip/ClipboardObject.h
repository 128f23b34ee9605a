// The clipboard object of quorvel.clip.create: plain text, images, file lists
// and named custom formats, read and written synchronously.
//
// ClipboardHandler (one per process, shared by every clipboard object) checks
// the script arguments and converts values; NativeClipboard, made afresh for
// each script call, opens the clipboard, does one read or write and closes it
// again, retrying a busy clipboard a few times. Images arrive as Base64 text
// of a JPEG, PNG or BMP file and leave as Base64 text of a PNG file.
//
// Renderer thread only; the clipboard itself is shared with other processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cef/V8.h"
#include "gdi/Bitmap.h"

namespace quorvel::renderer {

// A clipboard format as the data-transfer descriptor carries it.
struct ClipboardFormat {
  uint16_t cfFormat = 0;
  void* ptd = nullptr;     // target device: always none
  uint32_t dwAspect = 1;   // content
  int32_t lindex = -1;
  uint32_t tymed = 1;      // global memory
};

// "HDROP", "TEXT", "UNICODETEXT", "BITMAP" and "DIB" (exact case) name the
// standard formats; any other name is registered (with registerNew) or only
// looked up. The format number is 0 when the name cannot be registered (too
// long, or the table is full) or, for a lookup, was never registered.
ClipboardFormat FormatFromName(const std::string& name, bool registerNew = true);

class NativeClipboardBase {
 public:
  virtual ~NativeClipboardBase() = default;
  virtual void Clear() = 0;
  // Copies the format's whole block into *out; leaves it untouched when the
  // clipboard cannot be opened or lacks the format.
  virtual void GetData(const ClipboardFormat& format, std::string* out) = 0;
  // Writes one format. The bitmap format takes an image file, as Base64 text
  // unless `raw`; every other format takes the bytes as they are.
  virtual void SetData(const ClipboardFormat& format, const void* data, size_t length, bool raw) = 0;
};

class NativeClipboard : public NativeClipboardBase {
 public:
  NativeClipboard() = default;
  ~NativeClipboard() override = default;
  void Clear() override;
  void GetData(const ClipboardFormat& format, std::string* out) override;
  void SetData(const ClipboardFormat& format, const void* data, size_t length, bool raw) override;

  NativeClipboard(const NativeClipboard&) = delete;
  NativeClipboard& operator=(const NativeClipboard&) = delete;
};

// Holds the clipboard open for a scope: Open tries five times, 5 ms apart;
// Close (or the end of the scope) closes it only if this opener opened it.
class ClipboardOpener {
 public:
  ClipboardOpener() = default;
  ~ClipboardOpener() { Close(); }
  bool Open();
  void Close();

  ClipboardOpener(const ClipboardOpener&) = delete;
  ClipboardOpener& operator=(const ClipboardOpener&) = delete;

 private:
  bool opened_ = false;
};

class ClipboardHandler : public CefV8Handler {
 public:
  static CefRefPtr<ClipboardHandler> GetInstance();

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(ClipboardHandler);
};

// quorvel.clip.create: a new clipboard object (needs a current script
// context); null without one.
CefRefPtr<CefV8Value> CreateClipboardObject();

// The image conversions, apart from the clipboard.
//
// A device-independent bitmap block (as read from the clipboard, perhaps
// written by another process) as Base64 text of a PNG file; empty when the
// block is empty or malformed, or the conversion fails.
std::string DibBlockToPngBase64(std::string_view block);
// The bitmap of an image file: JPEG (3 colour components only) or what the
// image decoder reads; nullopt otherwise.
std::optional<gdi::Bitmap> BitmapFromImageBytes(std::string_view bytes);
// The index of the first image encoder with exactly this MIME type, and its
// class identifier; -1 when none.
int FindImageEncoder(const std::u16string& mimeType, std::string* clsid);

}  // namespace quorvel::renderer
