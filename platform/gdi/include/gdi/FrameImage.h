// Multi-frame images as GDI+ gives them: an animated GIF is one image with a
// frame dimension whose frames are selected in turn, each frame the whole
// logical screen as the decoder composes it (earlier frames under the later
// ones, as their disposal methods leave them). PNG, BMP and JPEG files are
// one frame.
//
// The frame delay is the GIF's graphic-control delay of the first frame, as
// the frame-delay property (tag 0x5100) holds it in 10 ms units; it is
// reported in milliseconds, -1 when the file gives none.
//
// GIF data comes from outside, so its screen and frame sizes and the
// total of the frames' pixels are checked against the layer's bitmap limits
// (kMaxBitmapSide, kMaxBitmapPixels) before any frame is decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gdi/Gdiplus.h"

namespace gdi {

// The decoded frames of an image file held in memory, each a full 32-bit
// ARGB picture, and the delays the file gives (10 ms units, -1 for none).
struct DecodedFrames {
  std::vector<Bitmap> frames;
  std::vector<int32_t> delays;
};
// Nothing (no frames) for data that is not a PNG, BMP, JPEG or GIF, or that
// is damaged or too large. A GIF whose later frames are damaged keeps the
// frames read before them. With maxFrames above 0 only that many of the
// first frames are kept (and the later ones not decoded), each the same
// picture a full decode gives; the file is refused exactly as it would be.
DecodedFrames DecodeFrames(std::span<const uint8_t> bytes, uint32_t maxFrames = 0);
// The same for a file; nothing when it cannot be read. The frames are the
// caller's alone, with no shown copy of the first as a loader keeps.
DecodedFrames DecodeFileFrames(const char16_t* path, uint32_t maxFrames = 0);
// The number of frames DecodeFrames gives for the data, each frame's coded
// data decoded but no frame kept. A count, or a file that only has to be
// known to load, then costs no picture of the screen: a GIF may declare a
// screen of millions of pixels around frames of a few.
uint32_t CountFrames(std::span<const uint8_t> bytes);
// The same for a file; 0 when it cannot be read.
uint32_t CountFileFrames(const char16_t* path);
// Whether the file loads as an image (FrameImage::Load would succeed): for
// a GIF its first frame decodes; nothing is kept.
bool FileLoads(const char16_t* path);

class FrameImage {
 public:
  FrameImage() = default;
  ~FrameImage() = default;
  FrameImage(const FrameImage&) = delete;
  FrameImage& operator=(const FrameImage&) = delete;

  // Frees what is held, then loads the file; on failure nothing is held.
  // With maxFrames above 0 only that many of the first frames are loaded.
  bool Load(const char16_t* path, uint32_t maxFrames = 0);
  bool LoadBytes(std::span<const uint8_t> bytes, uint32_t maxFrames = 0);
  // Frees what is held, then takes a copy of the bitmap's frames (one for a
  // bitmap without frames); the bitmap stays the caller's. False for an
  // empty bitmap.
  bool LoadBitmap(const Gdiplus::Bitmap& bitmap);
  // 0 when nothing is held.
  uint32_t GetFrameCount() const { return uint32_t(frames_.size()); }
  uint32_t GetWidth() const { return image_ != nullptr ? image_->GetWidth() : 0; }
  uint32_t GetHeight() const { return image_ != nullptr ? image_->GetHeight() : 0; }
  // The image with that frame active; null for an index outside the frames.
  Gdiplus::Bitmap* SelectFrame(int32_t index);
  // The image with the active frame; null when nothing is held.
  Gdiplus::Bitmap* GetImage() const { return image_.get(); }
  uint32_t GetActiveFrame() const { return activeFrame_; }
  // The first frame's delay in milliseconds; -1 when nothing is held or the
  // file gives no delay.
  int32_t GetFrameDelay() const;
  // Hands the image (its active frame) to the caller and empties the loader.
  std::unique_ptr<Gdiplus::Bitmap> DetachImage();
  // Hands that frame to the caller as a one-frame 32-bit ARGB image of its
  // own, moved rather than copied; null for an index outside the frames or
  // a frame taken before. A frame taken cannot be selected again (unless it
  // is the active one, which the image still shows); taking the only frame
  // of a one-frame image detaches the image.
  std::unique_ptr<Gdiplus::Bitmap> TakeFrame(int32_t index);
  // Frees the image, but only while the stored path still loads as an image
  // (the file may be replaced under a running animation).
  void ReleaseImage();
  void Clear();
  const std::u16string& GetPath() const { return path_; }

 private:
  void ShowFirstFrame();

  std::unique_ptr<Gdiplus::Bitmap> image_;
  std::vector<gdi::Bitmap> frames_;
  std::vector<int32_t> delays_;
  std::u16string path_;
  uint32_t activeFrame_ = 0;
};

}  // namespace gdi
