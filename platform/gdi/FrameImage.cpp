// Multi-frame images (see gdi/FrameImage.h); GIF frames through giflib.
#include "gdi/FrameImage.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "FileInternal.h"
#include "win/Text.h"

namespace gdi {
namespace {

struct MemorySource {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

int ReadMemory(GifFileType* file, GifByteType* out, int count) {
  auto* source = static_cast<MemorySource*>(file->UserData);
  if (count <= 0) return 0;
  const size_t n = std::min(size_t(count), source->bytes.size() - source->position);
  std::memcpy(out, source->bytes.data() + source->position, n);
  source->position += n;
  return int(n);
}

struct GifCloser {
  void operator()(GifFileType* file) const {
    int error = 0;
    DGifCloseFile(file, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

GifHandle OpenGif(MemorySource& source) {
  int error = 0;
  GifHandle file(DGifOpen(&source, &ReadMemory, &error));
  if (file == nullptr) return nullptr;
  const int64_t w = file->SWidth, h = file->SHeight;
  if (w < 1 || h < 1 || w > kMaxBitmapSide || h > kMaxBitmapSide || w * h > kMaxBitmapPixels) return nullptr;
  return file;
}

bool FrameSizeFits(const GifImageDesc& desc) {
  const int64_t w = desc.Width, h = desc.Height;
  return desc.Left >= 0 && desc.Top >= 0 && w >= 1 && h >= 1 && w <= kMaxBitmapSide && h <= kMaxBitmapSide &&
         w * h <= kMaxBitmapPixels;
}

// An LZW code is at least one bit wider than the smallest code size and
// stands for at most as many pixels as the code table has entries.
constexpr int64_t kMaxLzwString = 4096;

// A screen up to this many pixels may stand mostly empty around small
// frames; a larger one must be one the frames' coded data could fill, or a
// header of a few dozen bytes would have the whole screen allocated for
// every frame.
constexpr int64_t kMaxUnfilledScreen = int64_t{1} << 22;

// Counts the frames without decoding them (their coded blocks are skipped),
// refusing a frame size beyond the limits, a frame larger than its coded
// data could hold (cut or forged), and a large screen the frames could not
// fill; -1 for a file that cannot be read that far. A file cut inside a
// frame's blocks or an extension's, or with a frame its data could not
// hold, counts the frames before that, and those must fill a large screen
// as a whole file's frames must.
int64_t CountGifFrames(std::span<const uint8_t> bytes) {
  MemorySource source{bytes};
  GifHandle file = OpenGif(source);
  if (file == nullptr) return -1;
  const int64_t screenWidth = file->SWidth, screenHeight = file->SHeight;
  int64_t frames = 0, filled = 0;
  bool cut = false;
  GifRecordType record;
  do {
    if (DGifGetRecordType(file.get(), &record) == GIF_ERROR) break;
    if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(file.get()) == GIF_ERROR) break;
      if (!FrameSizeFits(file->Image)) return -1;
      int codeSize = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(file.get(), &codeSize, &block) == GIF_ERROR) break;
      int64_t coded = 0;
      while (block != nullptr && !cut) {
        coded += block[0];
        cut = DGifGetCodeNext(file.get(), &block) == GIF_ERROR;
      }
      if (cut) break;
      const GifImageDesc& desc = file->Image;
      const int64_t pixels = int64_t(desc.Width) * desc.Height;
      const int64_t codable = (coded * 8 / (std::max(codeSize, 1) + 1) + 1) * kMaxLzwString;
      if (pixels > codable) break;
      const int64_t shownWidth = std::clamp<int64_t>(screenWidth - desc.Left, 0, desc.Width);
      const int64_t shownHeight = std::clamp<int64_t>(screenHeight - desc.Top, 0, desc.Height);
      filled += shownWidth * shownHeight;
      ++frames;
    } else if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* data = nullptr;
      if (DGifGetExtension(file.get(), &code, &data) == GIF_ERROR) break;
      while (data != nullptr && !cut) cut = DGifGetExtensionNext(file.get(), &data) == GIF_ERROR;
      if (cut) break;
    }
  } while (record != TERMINATE_RECORD_TYPE);
  if (frames > 0 && screenWidth * screenHeight > kMaxUnfilledScreen && filled < screenWidth * screenHeight) return -1;
  return frames;
}

// What a walk over a GIF's frames keeps: every frame composed, nothing but
// how many decode, or only whether the first does.
enum class GifWalk { kFrames, kCount, kFirst };

// Decodes the frames in order, stopping at the first that does not decode;
// returns how many did. Every frame's coded data is decoded whatever the
// walk keeps, so the count and the first frame's fate are those of a full
// decode; only a kFrames walk makes the screen's bitmap, which a large
// screen around small frames makes the greater part of the work. A kFrames
// walk keeps at most `limit` frames (0: all), the first ones, each as a
// full decode composes it: no frame depends on those after it.
int64_t WalkGif(std::span<const uint8_t> bytes, GifWalk walk, DecodedFrames* out, uint32_t limit = 0) {
  const int64_t count = CountGifFrames(bytes);
  MemorySource source{bytes};
  GifHandle file = OpenGif(source);
  if (count < 1 || file == nullptr) return 0;
  const int32_t w = file->SWidth, h = file->SHeight;
  if (count * int64_t(w) * h > kMaxBitmapPixels) return 0;
  const bool compose = walk == GifWalk::kFrames;
  const int64_t last = compose && limit > 0 ? std::min<int64_t>(count, limit) : count;
  std::optional<Bitmap> canvas = compose ? Bitmap::Create(w, h) : std::nullopt;
  if (compose && !canvas) return 0;
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  bool haveControl = false;
  std::vector<GifPixelType> line;
  int64_t decoded = 0;
  GifRecordType record;
  do {
    if (DGifGetRecordType(file.get(), &record) == GIF_ERROR) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* data = nullptr;
      if (DGifGetExtension(file.get(), &code, &data) == GIF_ERROR) break;
      if (code == GRAPHICS_EXT_FUNC_CODE && data != nullptr && data[0] >= 4 &&
          DGifExtensionToGCB(data[0], data + 1, &control) == GIF_OK)
        haveControl = true;
      bool failed = false;
      while (data != nullptr && !failed) failed = DGifGetExtensionNext(file.get(), &data) == GIF_ERROR;
      if (failed) break;
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(file.get()) == GIF_ERROR || !FrameSizeFits(file->Image) || decoded >= count) break;
      const GifImageDesc desc = file->Image;
      const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : file->SColorMap;
      // The last frame the count allows is never disposed of.
      const bool keep = compose && control.DisposalMode == DISPOSE_PREVIOUS && decoded + 1 < last;
      const Bitmap before = keep ? *canvas : Bitmap{};
      line.resize(size_t(desc.Width));
      // Interlaced rows come in four passes.
      static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      std::vector<int> rows;
      rows.reserve(size_t(desc.Height));
      if (desc.Interlace) {
        for (int pass = 0; pass < 4; ++pass)
          for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) rows.push_back(y);
      } else {
        for (int y = 0; y < desc.Height; ++y) rows.push_back(y);
      }
      bool failed = false;
      for (int row : rows) {
        if (DGifGetLine(file.get(), line.data(), desc.Width) == GIF_ERROR) {
          failed = true;
          break;
        }
        const int64_t cy = int64_t(desc.Top) + row;
        if (!compose || cy >= h) continue;
        for (int x = 0; x < desc.Width; ++x) {
          const int64_t cx = int64_t(desc.Left) + x;
          const int index = line[size_t(x)];
          if (cx >= w || index == control.TransparentColor) continue;
          uint32_t pixel = 0xFF000000u;
          if (colours != nullptr && index < colours->ColorCount) {
            const GifColorType& c = colours->Colors[index];
            pixel |= uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
          }
          canvas->at(int32_t(cx), int32_t(cy)) = pixel;
        }
      }
      if (failed) break;
      ++decoded;
      if (walk == GifWalk::kFirst) break;
      if (!compose) continue;
      // No frame follows the last the count (or the limit) allows, so that
      // one takes the screen rather than a copy of it.
      if (decoded == last) {
        out->frames.push_back(std::move(*canvas));
        out->delays.push_back(haveControl ? control.DelayTime : -1);
        break;
      }
      out->frames.push_back(*canvas);
      out->delays.push_back(haveControl ? control.DelayTime : -1);
      if (control.DisposalMode == DISPOSE_BACKGROUND) {
        for (int64_t y = desc.Top; y < std::min<int64_t>(int64_t(desc.Top) + desc.Height, h); ++y)
          for (int64_t x = desc.Left; x < std::min<int64_t>(int64_t(desc.Left) + desc.Width, w); ++x)
            canvas->at(int32_t(x), int32_t(y)) = 0;
      } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
        *canvas = before;
      }
      control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
      haveControl = false;
    }
  } while (record != TERMINATE_RECORD_TYPE);
  return decoded;
}

bool IsGif(std::span<const uint8_t> bytes) {
  return bytes.size() >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0);
}

std::optional<std::string> ReadFile(const char16_t* path) {
  if (path == nullptr) return std::nullopt;
  return internal::ReadRegularFile(win::Utf16ToUtf8(path));
}

std::span<const uint8_t> BytesOf(const std::string& bytes) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

DecodedFrames DecodeFrames(std::span<const uint8_t> bytes, uint32_t maxFrames) {
  DecodedFrames out;
  if (IsGif(bytes)) {
    WalkGif(bytes, GifWalk::kFrames, &out, maxFrames);
    return out;
  }
  if (std::optional<Bitmap> single = DecodeImage(bytes)) {
    out.frames.push_back(std::move(*single));
    out.delays.push_back(-1);
  }
  return out;
}

DecodedFrames DecodeFileFrames(const char16_t* path, uint32_t maxFrames) {
  const std::optional<std::string> bytes = ReadFile(path);
  return bytes ? DecodeFrames(BytesOf(*bytes), maxFrames) : DecodedFrames{};
}

uint32_t CountFrames(std::span<const uint8_t> bytes) {
  if (IsGif(bytes)) return uint32_t(WalkGif(bytes, GifWalk::kCount, nullptr));
  return DecodeImage(bytes).has_value() ? 1 : 0;
}

uint32_t CountFileFrames(const char16_t* path) {
  const std::optional<std::string> bytes = ReadFile(path);
  return bytes ? CountFrames(BytesOf(*bytes)) : 0;
}

bool FileLoads(const char16_t* path) {
  const std::optional<std::string> bytes = ReadFile(path);
  if (!bytes) return false;
  if (IsGif(BytesOf(*bytes))) return WalkGif(BytesOf(*bytes), GifWalk::kFirst, nullptr) > 0;
  return DecodeImage(BytesOf(*bytes)).has_value();
}

bool FrameImage::LoadBytes(std::span<const uint8_t> bytes, uint32_t maxFrames) {
  Clear();
  DecodedFrames decoded = DecodeFrames(bytes, maxFrames);
  if (decoded.frames.empty()) return false;
  frames_ = std::move(decoded.frames);
  delays_ = std::move(decoded.delays);
  ShowFirstFrame();
  return true;
}

bool FrameImage::LoadBitmap(const Gdiplus::Bitmap& bitmap) {
  Clear();
  if (bitmap.GetLastStatus() != Gdiplus::Ok || bitmap.GetWidth() == 0 || bitmap.GetHeight() == 0) return false;
  if (const std::vector<Bitmap>* frames = bitmap.Frames(); frames != nullptr && !frames->empty())
    frames_ = *frames;
  else
    frames_.push_back(bitmap.Pixels());
  delays_.assign(frames_.size(), -1);
  ShowFirstFrame();
  return true;
}

bool FrameImage::Load(const char16_t* path, uint32_t maxFrames) {
  Clear();
  const std::optional<std::string> bytes = ReadFile(path);
  if (!bytes || !LoadBytes(BytesOf(*bytes), maxFrames)) return false;
  path_ = path;
  return true;
}

void FrameImage::ShowFirstFrame() {
  // A single frame is never selected back, so it lives only in the image:
  // a picture may be as large as the layer allows, and is held once.
  if (frames_.size() == 1) {
    image_ = std::make_unique<Gdiplus::Bitmap>(std::move(frames_.front()));
    frames_.front() = Bitmap{};
  } else {
    image_ = std::make_unique<Gdiplus::Bitmap>(frames_.front());
  }
}

Gdiplus::Bitmap* FrameImage::SelectFrame(int32_t index) {
  if (image_ == nullptr || index < 0 || uint32_t(index) >= frames_.size()) return nullptr;
  if (uint32_t(index) != activeFrame_) {
    if (frames_[size_t(index)].pixels.empty()) return nullptr;
    image_->Pixels() = frames_[size_t(index)];
    activeFrame_ = uint32_t(index);
  }
  return image_.get();
}

int32_t FrameImage::GetFrameDelay() const {
  if (image_ == nullptr || delays_.empty() || delays_.front() < 0) return -1;
  return delays_.front() * 10;
}

std::unique_ptr<Gdiplus::Bitmap> FrameImage::DetachImage() {
  std::unique_ptr<Gdiplus::Bitmap> taken = std::move(image_);
  Clear();
  return taken;
}

std::unique_ptr<Gdiplus::Bitmap> FrameImage::TakeFrame(int32_t index) {
  if (image_ == nullptr || index < 0 || uint32_t(index) >= frames_.size()) return nullptr;
  // The only frame lives in the image alone.
  if (frames_.size() == 1) return DetachImage();
  if (frames_[size_t(index)].pixels.empty()) return nullptr;
  return std::make_unique<Gdiplus::Bitmap>(std::exchange(frames_[size_t(index)], Bitmap{}));
}

void FrameImage::ReleaseImage() {
  if (image_ == nullptr || !FileLoads(path_.c_str())) return;
  Clear();
}

void FrameImage::Clear() {
  image_.reset();
  frames_.clear();
  delays_.clear();
  path_.clear();
  activeFrame_ = 0;
}

}  // namespace gdi
