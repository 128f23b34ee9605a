#include "ClipboardObject.h"

// libjpeg's header needs the standard types declared first.
#include <cstdio>
#include <jpeglib.h>

#include <chrono>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Base64.h"
#include "NativeHandlers.h"
#include "win/Clipboard.h"

namespace quorvel::renderer {
namespace {

constexpr const char* kInvalidParameters = "Invalid function parameters";
constexpr int kOpenAttempts = 5;
constexpr auto kOpenRetryDelay = std::chrono::milliseconds(5);
constexpr uint32_t kDropPathChars = 4096;
constexpr const char* kFormatNotRegistered =
    "Clipboard format cannot be registered (a name of 1 to 255 characters, while format numbers remain)";
// Transparent parts of a pasted image show this colour.
constexpr uint8_t kBackgroundRed = 245, kBackgroundGreen = 246, kBackgroundBlue = 247;

// The block as UTF-16 code units: size / 2, rounded down.
std::u16string BlockUnits(std::string_view block) {
  std::u16string units(block.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(block[2 * i]) | static_cast<uint8_t>(block[2 * i + 1]) << 8);
  return units;
}

std::u16string UnitsToFirstNul(std::string_view block) {
  std::u16string units = BlockUnits(block);
  const size_t nul = units.find(u'\0');
  if (nul != std::u16string::npos) units.resize(nul);
  return units;
}

std::string UnitsToBlock(const std::u16string& units, bool terminate) {
  std::string block;
  block.reserve(2 * units.size() + 2);
  for (char16_t unit : units) {
    block.push_back(static_cast<char>(unit & 0xFF));
    block.push_back(static_cast<char>(unit >> 8));
  }
  if (terminate) block.append(2, '\0');
  return block;
}

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}
void JpegSilence(j_common_ptr, int) {}

// The decoder's state lives on the heap so nothing the jump skips over needs
// its destructor, and nothing it changes sits in a register.
struct JpegDecode {
  jpeg_decompress_struct info{};
  JpegErrorManager error{};
  std::optional<gdi::Bitmap> bitmap;
};

std::optional<gdi::Bitmap> DecodeJpeg(std::string_view bytes) {
  auto state = std::make_unique<JpegDecode>();
  JpegDecode* d = state.get();
  d->info.err = jpeg_std_error(&d->error.base);
  d->error.base.error_exit = JpegErrorExit;
  d->error.base.emit_message = JpegSilence;
  if (setjmp(d->error.jump)) {
    jpeg_destroy_decompress(&d->info);
    return std::nullopt;
  }
  jpeg_create_decompress(&d->info);
  jpeg_mem_src(&d->info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d->info, TRUE);
  // Refuse what the bitmap could not hold before the decoder allocates for it.
  const uint64_t imageWidth = d->info.image_width, imageHeight = d->info.image_height;
  if (imageWidth == 0 || imageHeight == 0 || imageWidth > gdi::kMaxBitmapSide || imageHeight > gdi::kMaxBitmapSide ||
      imageWidth * imageHeight > static_cast<uint64_t>(gdi::kMaxBitmapPixels)) {
    jpeg_destroy_decompress(&d->info);
    return std::nullopt;
  }
  jpeg_start_decompress(&d->info);
  if (d->info.output_components != 3) {
    jpeg_destroy_decompress(&d->info);
    return std::nullopt;
  }
  const int32_t width = static_cast<int32_t>(d->info.output_width);
  const int32_t height = static_cast<int32_t>(d->info.output_height);
  d->bitmap = gdi::Bitmap::Create(width, height);
  if (!d->bitmap) {
    jpeg_destroy_decompress(&d->info);
    return std::nullopt;
  }
  // Each scanline lands at the start of its own row and is widened in place,
  // last pixel first, from red-green-blue triples to opaque 32-bit pixels.
  while (d->info.output_scanline < d->info.output_height) {
    const int32_t y = static_cast<int32_t>(d->info.output_scanline);
    auto* row = reinterpret_cast<unsigned char*>(&d->bitmap->at(0, y));
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&d->info, rows, 1);
    for (int32_t x = width - 1; x >= 0; --x) {
      const uint32_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
      d->bitmap->at(x, y) = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  jpeg_finish_decompress(&d->info);
  jpeg_destroy_decompress(&d->info);
  return std::move(d->bitmap);
}

CefRefPtr<CefV8Value> EmptyString() { return CefV8Value::CreateString(CefString()); }

bool FirstIsString(const CefV8ValueList& arguments, size_t count) {
  if (arguments.size() < count) return false;
  for (size_t i = 0; i < count; ++i)
    if (!arguments[i] || !arguments[i]->IsString()) return false;
  return true;
}

}  // namespace

ClipboardFormat FormatFromName(const std::string& name, bool registerNew) {
  ClipboardFormat format;
  if (name == "HDROP")
    format.cfFormat = win::CF_HDROP;
  else if (name == "TEXT")
    format.cfFormat = win::CF_TEXT;
  else if (name == "UNICODETEXT")
    format.cfFormat = win::CF_UNICODETEXT;
  else if (name == "BITMAP")
    format.cfFormat = win::CF_BITMAP;
  else if (name == "DIB")
    format.cfFormat = win::CF_DIB;
  else
    format.cfFormat = registerNew ? win::RegisterClipboardFormat(name) : win::FindClipboardFormat(name);
  return format;
}

bool ClipboardOpener::Open() {
  if (opened_) return true;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kOpenRetryDelay);
    if (win::OpenClipboard()) {
      opened_ = true;
      return true;
    }
  }
  return false;
}

void ClipboardOpener::Close() {
  // The system version closes under an anonymous token so the clipboard's
  // owner cannot learn this process's identity; this platform has no tokens.
  if (!opened_) return;
  win::CloseClipboard();
  opened_ = false;
}

void NativeClipboard::Clear() {
  ClipboardOpener opener;
  if (opener.Open()) win::EmptyClipboard();
}

void NativeClipboard::GetData(const ClipboardFormat& format, std::string* out) {
  if (!out) return;
  ClipboardOpener opener;
  if (!opener.Open()) return;
  if (std::optional<std::string> block = win::GetClipboardData(format.cfFormat)) *out = std::move(*block);
}

void NativeClipboard::SetData(const ClipboardFormat& format, const void* data, size_t length, bool raw) {
  const std::string_view bytes(static_cast<const char*>(data), data ? length : 0);
  if (format.cfFormat != win::CF_BITMAP) {
    ClipboardOpener opener;
    if (opener.Open()) win::SetClipboardData(format.cfFormat, bytes);
    return;
  }
  const std::string image = raw ? std::string(bytes) : DecodeBase64(bytes);
  const std::optional<gdi::Bitmap> bitmap = BitmapFromImageBytes(image);
  if (!bitmap) return;
  ClipboardOpener opener;
  if (!opener.Open()) return;
  const std::optional<gdi::Bitmap> composed =
      gdi::ComposeOverColor(*bitmap, kBackgroundRed, kBackgroundGreen, kBackgroundBlue);
  if (composed) win::SetClipboardData(win::CF_BITMAP, gdi::MakeDib(*composed));
}

int FindImageEncoder(const std::u16string& mimeType, std::string* clsid) {
  const std::vector<gdi::ImageEncoder>& encoders = gdi::ImageEncoders();
  for (size_t i = 0; i < encoders.size(); ++i) {
    if (encoders[i].mimeType != mimeType) continue;
    if (clsid) *clsid = encoders[i].clsid;
    return static_cast<int>(i);
  }
  return -1;
}

std::string DibBlockToPngBase64(std::string_view block) {
  if (block.empty()) return std::string();
  // The block is measured against its header before any pixel is read: a
  // block that another process cut short or filled with a lying header is
  // refused, never read past.
  const std::optional<gdi::Bitmap> bitmap =
      gdi::ParseDib({reinterpret_cast<const uint8_t*>(block.data()), block.size()});
  if (!bitmap) return std::string();
  std::string clsid;
  if (FindImageEncoder(u"image/png", &clsid) < 0) return std::string();
  gdi::EncoderParameters parameters;
  parameters.quality = 100;
  const std::optional<std::string> png = gdi::EncodeImage(*bitmap, clsid, &parameters);
  return png ? EncodeBase64(*png) : std::string();
}

std::optional<gdi::Bitmap> BitmapFromImageBytes(std::string_view bytes) {
  if (bytes.size() > 3 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xD8 &&
      static_cast<uint8_t>(bytes[2]) == 0xFF)
    return DecodeJpeg(bytes);
  return gdi::DecodeImage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

CefRefPtr<ClipboardHandler> ClipboardHandler::GetInstance() { return GetHandlerInstance<ClipboardHandler>(); }

bool ClipboardHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                               CefString& exception) {
  const std::u16string function = name.ToString16();
  NativeClipboard clipboard;
  if (function == u"Clear") {
    clipboard.Clear();
    return true;
  }
  if (function == u"GetText") {
    std::string block;
    clipboard.GetData(FormatFromName("UNICODETEXT"), &block);
    retval = CefV8Value::CreateString(UnitsToFirstNul(block));
    return true;
  }
  if (function == u"SetText") {
    if (!FirstIsString(arguments, 1)) {
      exception = kInvalidParameters;
      return true;
    }
    const std::u16string text = arguments[0]->GetStringValue().ToString16();
    if (text.empty()) return true;
    const std::string block = UnitsToBlock(text, true);
    clipboard.SetData(FormatFromName("UNICODETEXT"), block.data(), block.size(), true);
    return true;
  }
  if (function == u"GetBitmap") {
    std::string block;
    clipboard.GetData(FormatFromName("DIB"), &block);
    retval = CefV8Value::CreateString(DibBlockToPngBase64(block));
    return true;
  }
  if (function == u"SetBitmap") {
    if (!FirstIsString(arguments, 1)) {
      exception = kInvalidParameters;
      return true;
    }
    const std::string text = arguments[0]->GetStringValue().ToString();
    if (text.empty()) return true;
    clipboard.SetData(FormatFromName("BITMAP"), text.data(), text.size(), false);
    return true;
  }
  if (function == u"GetFileNames") {
    std::string drop;
    clipboard.GetData(FormatFromName("HDROP"), &drop);
    if (!drop.empty()) {
      std::vector<std::u16string> paths = win::DragQueryFiles(drop, kDropPathChars);
      std::erase_if(paths, [](const std::u16string& path) { return path.empty(); });
      retval = CefV8Value::CreateArray(static_cast<int>(paths.size()));
      for (size_t i = 0; i < paths.size(); ++i)
        retval->SetValue(static_cast<int>(i), CefV8Value::CreateString(paths[i]));
      return true;
    }
    std::string names;
    clipboard.GetData(FormatFromName("FileNameW"), &names);
    retval = names.empty() ? EmptyString() : CefV8Value::CreateString(UnitsToFirstNul(names));
    return true;
  }
  if (function == u"GetCustomData") {
    if (!FirstIsString(arguments, 1)) {
      exception = kInvalidParameters;
      return true;
    }
    const std::string formatName = arguments[0]->GetStringValue().ToString();
    if (formatName.empty()) {
      retval = EmptyString();
      return true;
    }
    // A read registers nothing: a name never registered has no data.
    std::string block;
    const ClipboardFormat format = FormatFromName(formatName, false);
    if (format.cfFormat != 0) clipboard.GetData(format, &block);
    retval = CefV8Value::CreateString(BlockUnits(block));
    return true;
  }
  if (function == u"SetCustomData") {
    if (!FirstIsString(arguments, 2)) {
      exception = kInvalidParameters;
      return true;
    }
    const std::u16string data = arguments[0]->GetStringValue().ToString16();
    const std::string formatName = arguments[1]->GetStringValue().ToString();
    if (data.empty() || formatName.empty()) return true;
    const ClipboardFormat format = FormatFromName(formatName);
    if (format.cfFormat == 0) {
      exception = kFormatNotRegistered;
      return true;
    }
    const std::string block = UnitsToBlock(data, false);
    clipboard.SetData(format, block.data(), block.size(), true);
    return true;
  }
  // Copy and Paste exist on the object but do nothing.
  return false;
}

CefRefPtr<CefV8Value> CreateClipboardObject() {
  if (!CefV8Context::InContext()) return nullptr;
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return nullptr;
  static const std::pair<const char*, const char*> kMethods[] = {
      {"Clear", "clear"},           {"GetText", "getText"},
      {"SetText", "setText"},       {"GetBitmap", "getBitmap"},
      {"SetBitmap", "setBitmap"},   {"GetFileNames", "getFileNames"},
      {"GetCustomData", "getCustomData"}, {"SetCustomData", "setCustomData"},
      {"Copy", "copy"},             {"Paste", "paste"},
  };
  CefRefPtr<ClipboardHandler> handler = ClipboardHandler::GetInstance();
  for (const auto& [function, property] : kMethods) AddHandlerMethod(object, property, function, handler);
  return object;
}

}  // namespace quorvel::renderer
