#include "gdi/FrameImage.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "IconFileWriter.h"
#include "LargestAllocation.h"
#include "gdi/Icon.h"
#include "win/Text.h"

namespace gdi {
namespace {

// One frame for the test writer: its place, its pixels as palette indices,
// and its graphic control (none when delay is below 0).
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<GifPixelType> indices;
  int delay = -1;
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  bool interlace = false;
};

int WriteToVector(GifFileType* file, const GifByteType* data, int count) {
  auto* out = static_cast<std::vector<uint8_t>*>(file->UserData);
  out->insert(out->end(), data, data + count);
  return count;
}

// A GIF written by giflib with a four-colour palette: 0 black, 1 red,
// 2 green, 3 blue. An interlaced frame's rows are given in display order.
std::vector<uint8_t> WriteGif(int width, int height, const std::vector<GifFrame>& frames) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, &WriteToVector, &error);
  EXPECT_NE(gif, nullptr);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 2, 0, map), GIF_OK);
  for (const GifFrame& f : frames) {
    if (f.delay >= 0) {
      GraphicsControlBlock gcb{f.disposal, false, f.delay, f.transparent};
      GifByteType ext[4];
      const size_t n = EGifGCBToExtension(&gcb, ext);
      EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext), GIF_OK);
    }
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, nullptr), GIF_OK);
    std::vector<int> rows;
    static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    if (f.interlace) {
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < f.height; y += kStep[pass]) rows.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) rows.push_back(y);
    }
    for (int y : rows)
      EXPECT_EQ(EGifPutLine(gif, const_cast<GifPixelType*>(&f.indices[size_t(y) * f.width]), f.width), GIF_OK);
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

GifFrame Solid(int left, int top, int w, int h, GifPixelType index) {
  GifFrame f;
  f.left = left;
  f.top = top;
  f.width = w;
  f.height = h;
  f.indices.assign(size_t(w) * h, index);
  return f;
}

std::vector<uint8_t> WriteJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(width) * 3);
  for (int x = 0; x < width; ++x) {
    row[size_t(x) * 3] = r;
    row[size_t(x) * 3 + 1] = g;
    row[size_t(x) * 3 + 2] = b;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  free(buffer);
  return out;
}

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

TEST(FrameImageTest, GifFramesComposeAsTheirDisposalLeavesThem) {
  // Frame 0 fills the screen red; frame 1 puts green at (2,2) 2x2 and is
  // cleared after (background); frame 2, its transparent index 0 over a
  // blue square at (0,0), is shown on what frame 1 left; frame 3 is
  // interlaced and drawn over the state that disposal "previous" restores.
  GifFrame green = Solid(2, 2, 2, 2, 2);
  green.delay = 7;
  green.disposal = DISPOSE_BACKGROUND;
  GifFrame blue = Solid(0, 0, 3, 3, 3);
  blue.indices[4] = 0;  // the middle pixel shows what lies below
  blue.delay = 7;
  blue.transparent = 0;
  blue.disposal = DISPOSE_PREVIOUS;
  GifFrame rows = Solid(0, 0, 1, 9, 1);
  for (int y = 0; y < 9; ++y) rows.indices[size_t(y)] = GifPixelType(y % 3 + 1);
  rows.interlace = true;
  rows.delay = 7;
  GifFrame first = Solid(0, 0, 6, 9, 1);
  first.delay = 7;
  const std::vector<uint8_t> bytes = WriteGif(6, 9, {first, green, blue, rows});

  FrameImage image;
  ASSERT_TRUE(image.LoadBytes(bytes));
  EXPECT_EQ(image.GetFrameCount(), 4u);
  EXPECT_EQ(image.GetWidth(), 6u);
  EXPECT_EQ(image.GetHeight(), 9u);
  EXPECT_EQ(image.GetFrameDelay(), 70);
  struct Case {
    int frame, x, y;
    uint32_t argb;
  };
  const Case cases[] = {
      {0, 5, 8, kRed},  {1, 2, 2, kGreen}, {1, 4, 4, kRed}, {2, 2, 2, kBlue}, {2, 1, 1, kRed} /*transparent*/,
      {2, 3, 3, 0},     // cleared by frame 1's disposal
      {3, 2, 2, 0},     // frame 2 taken back: frame 1's cleared square again
      {3, 0, 0, kRed},  {3, 0, 1, kGreen}, {3, 0, 5, kBlue}, {3, 0, 8, kBlue},
  };
  for (const Case& c : cases) {
    Gdiplus::Bitmap* shown = image.SelectFrame(c.frame);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->Pixels().at(c.x, c.y), c.argb) << "frame " << c.frame << " at " << c.x << "," << c.y;
    EXPECT_EQ(image.GetActiveFrame(), uint32_t(c.frame));
  }
  EXPECT_EQ(image.SelectFrame(4), nullptr);
  EXPECT_EQ(image.SelectFrame(-1), nullptr);
  EXPECT_EQ(image.SelectFrame(0)->Pixels().at(3, 3), kRed);  // back to the first after the last
}

TEST(FrameImageTest, SingleFrameFilesAndDelaysTheyLack) {
  GifFrame plain = Solid(0, 0, 4, 4, 3);  // no graphic control: no delay
  std::optional<Bitmap> png = Bitmap::Create(5, 3);
  png->pixels.assign(15, 0x80123456);
  const std::string pngBytes = *EncodeImage(*png, ImageEncoders()[1].clsid);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t width;
    uint32_t pixel;
    int tolerance;
  };
  const Case cases[] = {
      {"gif", WriteGif(4, 4, {plain}), 4, kBlue, 0},
      {"png", std::vector<uint8_t>(pngBytes.begin(), pngBytes.end()), 5, 0x80123456, 0},
      {"jpeg", WriteJpeg(16, 8, 200, 40, 90), 16, 0xFFC8285A, 3},
  };
  for (const Case& c : cases) {
    FrameImage image;
    ASSERT_TRUE(image.LoadBytes(c.bytes)) << c.name;
    EXPECT_EQ(image.GetFrameCount(), 1u) << c.name;
    EXPECT_EQ(image.GetWidth(), c.width) << c.name;
    EXPECT_EQ(image.GetFrameDelay(), -1) << c.name;
    const uint32_t got = image.SelectFrame(0)->Pixels().at(1, 1);
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_LE(std::abs(int((got >> shift) & 0xFF) - int((c.pixel >> shift) & 0xFF)), c.tolerance)
          << c.name << std::hex << " 0x" << got;
  }
}

TEST(FrameImageTest, RefusesDamagedAndOversizedData) {
  // A screen over the pixel limit, a frame over the side limit, and frames
  // whose pixels together pass the limit: refused from their headers.
  std::vector<uint8_t> bigScreen = WriteGif(4, 4, {Solid(0, 0, 1, 1, 1)});
  bigScreen[6] = 0x40, bigScreen[7] = 0x9C, bigScreen[8] = 0x40, bigScreen[9] = 0x9C;  // 40000 x 40000
  std::vector<uint8_t> manyFrames;
  {
    std::vector<GifFrame> frames(5, Solid(0, 0, 1, 1, 1));
    manyFrames = WriteGif(4, 4, frames);
    manyFrames[6] = 0x00, manyFrames[7] = 0x10, manyFrames[8] = 0x00, manyFrames[9] = 0x10;  // 4096 x 4096
  }
  std::vector<uint8_t> wideFrame = WriteGif(4, 4, {Solid(0, 0, 2, 1, 1)});
  // The image descriptor follows the 13-byte header and 12-byte palette.
  ASSERT_EQ(wideFrame[25], 0x2C);
  wideFrame[30] = 0xFF, wideFrame[31] = 0xFF;  // width 65535
  const std::vector<uint8_t> jpeg = WriteJpeg(8, 8, 1, 2, 3);
  const std::vector<uint8_t> cutJpeg(jpeg.begin(), jpeg.begin() + 40);
  const std::vector<uint8_t> garbage = {'G', 'I', 'F', '8', '9', 'a', 1};
  for (const auto& bytes : {bigScreen, manyFrames, wideFrame, cutJpeg, garbage, std::vector<uint8_t>{}}) {
    FrameImage image;
    EXPECT_FALSE(image.LoadBytes(bytes));
    EXPECT_EQ(image.GetFrameCount(), 0u);
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetFrameDelay(), -1);
    EXPECT_EQ(image.SelectFrame(0), nullptr);
  }
  // A file cut inside its third frame keeps the two frames before it.
  const std::vector<uint8_t> three = WriteGif(4, 4, {Solid(0, 0, 4, 4, 1), Solid(0, 0, 4, 4, 2), Solid(0, 0, 4, 4, 3)});
  FrameImage cut;
  ASSERT_TRUE(cut.LoadBytes(std::vector<uint8_t>(three.begin(), three.end() - 6)));
  EXPECT_EQ(cut.GetFrameCount(), 2u);
}

// A PNG chunk: big-endian length, type, data and the CRC of type and data.
void PutPngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  auto put = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  };
  put(uint32_t(data.size()));
  const size_t from = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < out.size(); ++i) {
    crc ^= out[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  put(~crc);
}

// An 8192 by 8192 RGBA PNG header and the first bytes of its data, cut there.
std::vector<uint8_t> CutHugePng() {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutPngChunk(png, "IHDR", {0, 0, 0x20, 0, 0, 0, 0x20, 0, 8, 6, 0, 0, 0});
  PutPngChunk(png, "IDAT", {0x78, 0x9C, 0xED, 0xC1, 0x01, 0x0D, 0, 0, 0, 0xC2, 0xA0, 0xF7, 0x4F, 0x6D, 0x0E, 0x37});
  return png;
}

void SetSides16(std::vector<uint8_t>& bytes, size_t at, uint16_t width, uint16_t height) {
  bytes[at] = uint8_t(width), bytes[at + 1] = uint8_t(width >> 8);
  bytes[at + 2] = uint8_t(height), bytes[at + 3] = uint8_t(height >> 8);
}

TEST(FrameImageTest, SmallFilesDeclaringHugePicturesAreRefusedBeforeTheyAreSized) {
  // 8192 by 8192 is within the layer's pixel limit; what these files lack
  // is the data to show it, so none may have a bitmap of that size made.
  constexpr size_t kHugeSide = 8192;
  constexpr size_t kMostAllowed = 16u << 20;

  std::vector<uint8_t> emptyScreen = WriteGif(4, 4, {Solid(0, 0, 1, 1, 1)});
  SetSides16(emptyScreen, 6, kHugeSide, kHugeSide);
  std::vector<uint8_t> cutGifFrame = WriteGif(4, 4, {Solid(0, 0, 4, 4, 1)});
  SetSides16(cutGifFrame, 6, kHugeSide, kHugeSide);
  ASSERT_EQ(cutGifFrame[25], 0x2C);
  SetSides16(cutGifFrame, 30, kHugeSide, kHugeSide);
  // A one-pixel frame that shows, then a file that ends inside the next
  // frame's data or its graphic control, or a next frame far larger than
  // its data: the frames before the end must fill the screen too.
  std::vector<uint8_t> cutAfterFrame = WriteGif(4, 4, {Solid(0, 0, 1, 1, 1), Solid(0, 0, 1, 1, 2)});
  SetSides16(cutAfterFrame, 6, kHugeSide, kHugeSide);
  std::vector<uint8_t> forgedAfterFrame = cutAfterFrame;
  cutAfterFrame.resize(cutAfterFrame.size() - 2);  // its block terminator and the trailer
  const size_t second = forgedAfterFrame.size() - 16;
  ASSERT_EQ(forgedAfterFrame[second], 0x2C);
  SetSides16(forgedAfterFrame, second + 5, kHugeSide, kHugeSide);
  GifFrame timed = Solid(0, 0, 1, 1, 2);
  timed.delay = 5;
  std::vector<uint8_t> cutControl = WriteGif(4, 4, {Solid(0, 0, 1, 1, 1), timed});
  SetSides16(cutControl, 6, kHugeSide, kHugeSide);
  ASSERT_EQ(cutControl[cutControl.size() - 24], 0x21);
  cutControl.resize(cutControl.size() - 17);  // after the control's four bytes

  std::vector<uint8_t> jpeg = WriteJpeg(8, 8, 1, 2, 3);
  size_t sof = 2;
  while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 9, jpeg.size());
  jpeg[sof + 5] = uint8_t(kHugeSide >> 8), jpeg[sof + 6] = 0;
  jpeg[sof + 7] = uint8_t(kHugeSide >> 8), jpeg[sof + 8] = 0;

  // 24 bits a pixel, 8192 by 8192, and no rows at all.
  std::vector<uint8_t> bmp = {'B', 'M'};
  for (uint32_t v : {54u, 0u, 54u, 40u, uint32_t(kHugeSide), uint32_t(kHugeSide)}) testing::Put32(bmp, v);
  testing::Put16(bmp, 1);
  testing::Put16(bmp, 24);
  for (int i = 0; i < 6; ++i) testing::Put32(bmp, 0);

  const std::vector<uint8_t> png = CutHugePng();
  const std::vector<uint8_t> pngIcon = testing::IconFile({{0, 32, png}});

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool icon;
  };
  const Case cases[] = {
      {"GIF screen around a one-pixel frame", emptyScreen, false},
      {"GIF frame cut after its first codes", cutGifFrame, false},
      {"GIF screen around a one-pixel frame, cut in the next", cutAfterFrame, false},
      {"GIF screen around a one-pixel frame, then one its data cannot fill", forgedAfterFrame, false},
      {"GIF screen around a one-pixel frame, cut in the next one's control", cutControl, false},
      {"JPEG whose blocks are missing", jpeg, false},
      {"BMP without rows", bmp, false},
      {"PNG cut in its data", png, false},
      {"icon holding the cut PNG", pngIcon, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), 1024u);
    testing::LargestAllocation probe;
    if (c.icon) {
      HICON icon = CreateIconFromIconFile(c.bytes, 0, 0);
      EXPECT_EQ(icon, nullptr);
      DestroyIcon(icon);
    } else {
      FrameImage image;
      EXPECT_FALSE(image.LoadBytes(c.bytes));
      EXPECT_EQ(image.GetFrameCount(), 0u);
      EXPECT_FALSE(DecodeImage(c.bytes).has_value());
    }
    EXPECT_LE(probe.Bytes(), kMostAllowed);
  }
}

TEST(FrameImageTest, LargePicturesThatHoldTheirDataStillLoad) {
  // As compressed as each format gets: one colour all over, large enough
  // that the checks on the data's size apply.
  std::optional<Bitmap> solid = Bitmap::Create(2048, 2048);
  ASSERT_TRUE(solid);
  std::fill(solid->pixels.begin(), solid->pixels.end(), kRed);
  const std::optional<std::string> png = EncodeImage(*solid, ImageEncoders()[1].clsid, nullptr);
  ASSERT_TRUE(png);
  const std::vector<uint8_t> pngBytes(png->begin(), png->end());
  const std::vector<uint8_t> jpeg = WriteJpeg(3000, 2000, 0, 0, 255);
  const std::vector<uint8_t> gif = WriteGif(2100, 2100, {Solid(0, 0, 2100, 2100, 2)});
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    uint32_t width, height, pixel;
  };
  const Case cases[] = {{"PNG", pngBytes, 2048, 2048, kRed},
                        {"JPEG", jpeg, 3000, 2000, kBlue},
                        {"GIF", gif, 2100, 2100, kGreen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameImage image;
    ASSERT_TRUE(image.LoadBytes(c.bytes));
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    const Gdiplus::Bitmap* frame = image.SelectFrame(0);
    ASSERT_NE(frame, nullptr);
    const uint32_t corner = frame->Pixels().at(int32_t(c.width) - 1, int32_t(c.height) - 1);
    for (int shift : {0, 8, 16, 24})
      EXPECT_NEAR(int(corner >> shift & 0xFF), int(c.pixel >> shift & 0xFF), 3) << "channel at bit " << shift;
  }
}

TEST(FrameImageTest, ReleaseFreesOnlyWhileTheFileStillLoads) {
  const std::string path = std::filesystem::temp_directory_path().string() + "/frame_image_" +
                           std::to_string(getpid()) + ".gif";
  const std::vector<uint8_t> gif = WriteGif(3, 3, {Solid(0, 0, 3, 3, 1)});
  auto write = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  write(gif);
  const std::u16string wide = win::Utf8ToUtf16(path);
  FrameImage image;
  ASSERT_TRUE(image.Load(wide.c_str()));
  write({'x'});
  image.ReleaseImage();
  EXPECT_NE(image.GetImage(), nullptr);
  write(gif);
  image.ReleaseImage();
  EXPECT_EQ(image.GetImage(), nullptr);
  EXPECT_EQ(image.GetFrameCount(), 0u);
  std::remove(path.c_str());
  EXPECT_FALSE(image.Load(wide.c_str()));
}

TEST(FrameImageTest, CountsAndLoadChecksDecodeEveryFrameButHoldNoPicture) {
  // A 2048 by 2048 screen (16 MiB as a bitmap) around one-pixel frames: a
  // count or a check that the file loads must not make that bitmap, and
  // must still give what a full decode gives.
  const std::vector<uint8_t> wide = WriteGif(2048, 2048, {Solid(0, 0, 1, 1, 1), Solid(5, 5, 1, 1, 2), Solid(9, 0, 1, 1, 3)});
  const std::vector<uint8_t> wideCut(wide.begin(), wide.end() - 6);  // inside the third frame's data
  std::vector<uint8_t> wideFirstCut = WriteGif(2048, 2048, {Solid(0, 0, 64, 64, 1)});
  wideFirstCut.resize(wideFirstCut.size() - 8);
  const std::vector<uint8_t> small = WriteGif(6, 9, {Solid(0, 0, 6, 9, 1), Solid(2, 2, 2, 2, 2)});
  const std::vector<uint8_t> jpeg = WriteJpeg(8, 8, 1, 2, 3);
  const std::vector<uint8_t> garbage = {'G', 'I', 'F', '8', '9', 'a', 1};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t frames;
    size_t mostAllocated;
  };
  const Case cases[] = {
      {"three frames on a wide screen", wide, 3, 64u << 10},
      {"wide screen cut in its third frame", wideCut, 2, 64u << 10},
      {"wide screen cut in its only frame", wideFirstCut, 0, 64u << 10},
      {"two frames", small, 2, 64u << 10},
      {"JPEG", jpeg, 1, 1u << 20},
      {"garbage", garbage, 0, 64u << 10},
      {"nothing", {}, 0, 64u << 10},
  };
  const std::string path = std::filesystem::temp_directory_path().string() + "/frame_count_" +
                           std::to_string(getpid()) + ".img";
  const std::u16string wideName = win::Utf8ToUtf16(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeFrames(c.bytes).frames.size(), c.frames);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    FrameImage loaded;
    EXPECT_EQ(loaded.Load(wideName.c_str()), c.frames > 0);
    // A file's frames are those of its bytes, delays and all.
    const DecodedFrames fromBytes = DecodeFrames(c.bytes), fromFile = DecodeFileFrames(wideName.c_str());
    ASSERT_EQ(fromFile.frames.size(), c.frames);
    EXPECT_EQ(fromFile.delays, fromBytes.delays);
    for (size_t i = 0; i < c.frames; ++i) {
      EXPECT_EQ(fromFile.frames[i].width, fromBytes.frames[i].width);
      EXPECT_EQ(fromFile.frames[i].height, fromBytes.frames[i].height);
      EXPECT_TRUE(fromFile.frames[i].pixels == fromBytes.frames[i].pixels) << "frame " << i;
    }
    EXPECT_EQ(DecodeFileFrames(wideName.c_str(), 1).frames.size(), std::min(c.frames, 1u));
    testing::LargestAllocation probe;
    EXPECT_EQ(CountFrames(c.bytes), c.frames);
    EXPECT_EQ(CountFileFrames(wideName.c_str()), c.frames);
    EXPECT_EQ(FileLoads(wideName.c_str()), c.frames > 0);
    EXPECT_LE(probe.Bytes(), c.mostAllocated);
  }
  std::remove(path.c_str());
  EXPECT_EQ(CountFileFrames(wideName.c_str()), 0u);
  EXPECT_FALSE(FileLoads(wideName.c_str()));
  EXPECT_EQ(CountFileFrames(nullptr), 0u);
  EXPECT_FALSE(FileLoads(nullptr));
  EXPECT_TRUE(DecodeFileFrames(wideName.c_str()).frames.empty());
  EXPECT_TRUE(DecodeFileFrames(nullptr).frames.empty());
}

TEST(FrameImageTest, AFrameLimitKeepsTheFirstFramesAsAFullDecodeComposesThem) {
  // Disposal to the background, to the previous picture, transparency and
  // interlacing, then a file cut inside its third frame.
  GifFrame green = Solid(2, 2, 2, 2, 2);
  green.delay = 7;
  green.disposal = DISPOSE_BACKGROUND;
  GifFrame blue = Solid(0, 0, 3, 3, 3);
  blue.indices[4] = 0;
  blue.delay = 9;
  blue.transparent = 0;
  blue.disposal = DISPOSE_PREVIOUS;
  GifFrame rows = Solid(0, 0, 1, 9, 1);
  rows.interlace = true;
  const std::vector<uint8_t> four = WriteGif(6, 9, {Solid(0, 0, 6, 9, 1), green, blue, rows});
  const std::vector<uint8_t> three = WriteGif(4, 4, {Solid(0, 0, 4, 4, 1), Solid(1, 1, 2, 2, 2), Solid(0, 0, 4, 4, 3)});
  const std::vector<uint8_t> cut(three.begin(), three.end() - 6);
  const std::vector<uint8_t> jpeg = WriteJpeg(8, 8, 1, 2, 3);
  for (const std::vector<uint8_t>* bytes : {&four, &cut, &jpeg}) {
    const DecodedFrames all = DecodeFrames(*bytes);
    ASSERT_FALSE(all.frames.empty());
    for (uint32_t limit : {1u, 2u, 3u, 4u, 10u}) {
      SCOPED_TRACE(::testing::Message() << all.frames.size() << " frames, limit " << limit);
      const DecodedFrames some = DecodeFrames(*bytes, limit);
      ASSERT_EQ(some.frames.size(), std::min<size_t>(limit, all.frames.size()));
      ASSERT_EQ(some.delays.size(), some.frames.size());
      for (size_t i = 0; i < some.frames.size(); ++i) {
        EXPECT_EQ(some.frames[i].width, all.frames[i].width);
        EXPECT_EQ(some.frames[i].height, all.frames[i].height);
        EXPECT_TRUE(some.frames[i].pixels == all.frames[i].pixels) << "frame " << i;
        EXPECT_EQ(some.delays[i], all.delays[i]) << "frame " << i;
      }
      FrameImage image;
      ASSERT_TRUE(image.LoadBytes(*bytes, limit));
      EXPECT_EQ(image.GetFrameCount(), some.frames.size());
      EXPECT_EQ(image.GetFrameDelay(), all.delays.front() < 0 ? -1 : all.delays.front() * 10);
      EXPECT_TRUE(image.SelectFrame(0)->Pixels().pixels == all.frames.front().pixels);
    }
  }
  // Refused whole is refused under a limit too: frames that together pass
  // the pixel limit.
  std::vector<uint8_t> many = WriteGif(4, 4, std::vector<GifFrame>(5, Solid(0, 0, 1, 1, 1)));
  many[6] = 0x00, many[7] = 0x10, many[8] = 0x00, many[9] = 0x10;  // 4096 x 4096
  EXPECT_TRUE(DecodeFrames(many, 1).frames.empty());
}

// A frame taken is the frame a full decode composes, handed over in the
// storage the loader held it in; it is gone from the loader afterwards.
TEST(FrameImageTest, TakenFramesAreTheDecodedFramesHandedOver) {
  const std::vector<uint8_t> three = WriteGif(4, 4, {Solid(0, 0, 4, 4, 1), Solid(1, 1, 2, 2, 2), Solid(0, 0, 2, 4, 3)});
  const std::vector<uint8_t> one = WriteGif(5, 3, {Solid(1, 0, 2, 2, 2)});
  const std::vector<uint8_t> jpeg = WriteJpeg(8, 8, 1, 2, 3);
  for (const std::vector<uint8_t>* bytes : {&three, &one, &jpeg}) {
    const DecodedFrames all = DecodeFrames(*bytes);
    SCOPED_TRACE(::testing::Message() << all.frames.size() << " frames");
    ASSERT_FALSE(all.frames.empty());
    const int32_t count = int32_t(all.frames.size());
    struct Case {
      const char* name;
      std::vector<int32_t> order;
    };
    std::vector<Case> cases = {{"in order", {}}, {"last first", {}}};
    for (int32_t i = 0; i < count; ++i) cases[0].order.push_back(i);
    cases[1].order = std::vector<int32_t>(cases[0].order.rbegin(), cases[0].order.rend());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      FrameImage image;
      ASSERT_TRUE(image.LoadBytes(*bytes));
      EXPECT_EQ(image.TakeFrame(-1), nullptr);
      EXPECT_EQ(image.TakeFrame(count), nullptr);
      // A one-frame image holds its frame in the image alone: that very
      // storage is what the caller gets.
      const uint32_t* held = count == 1 ? image.GetImage()->Pixels().pixels.data() : nullptr;
      for (int32_t index : c.order) {
        std::unique_ptr<Gdiplus::Bitmap> taken = image.TakeFrame(index);
        ASSERT_NE(taken, nullptr) << "frame " << index;
        EXPECT_EQ(taken->GetLastStatus(), Gdiplus::Ok);
        EXPECT_EQ(taken->GetPixelFormat(), Gdiplus::PixelFormat32bppARGB);
        EXPECT_EQ(taken->Frames(), nullptr);
        EXPECT_EQ(taken->Pixels().width, all.frames[size_t(index)].width);
        EXPECT_EQ(taken->Pixels().height, all.frames[size_t(index)].height);
        EXPECT_TRUE(taken->Pixels().pixels == all.frames[size_t(index)].pixels) << "frame " << index;
        if (held != nullptr) EXPECT_EQ(taken->Pixels().pixels.data(), held);
        EXPECT_EQ(image.TakeFrame(index), nullptr) << "frame " << index << " taken twice";
        // The active frame is still what the image shows; any other taken
        // frame cannot be shown again.
        if (count > 1 && uint32_t(index) != image.GetActiveFrame()) EXPECT_EQ(image.SelectFrame(index), nullptr);
      }
      if (count == 1) EXPECT_EQ(image.GetImage(), nullptr);
    }
  }
}

TEST(FrameImageTest, ADirectoryIsNoImage) {
  // Reading a directory as a stream throws; it must fail as a missing file.
  const std::u16string folder = win::Utf8ToUtf16(std::filesystem::temp_directory_path().string());
  FrameImage image;
  EXPECT_FALSE(image.Load(folder.c_str()));
  std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromFile(folder.c_str()));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->GetLastStatus(), Gdiplus::FileNotFound);
}

}  // namespace
}  // namespace gdi
