/*
 * Builds small DIB blocks byte by byte and small bitmaps pixel by pixel, then checks what comes
 * back from parsing, encoding, decoding and composing them. Header and Cat assemble the blocks
 * that two DibTest tables feed to ParseDib, one of layouts to be read and one of blocks to be
 * refused. The PNG and JPEG tests find their encoder by MIME type and send the result back through
 * DecodeImage. The JPEG test also writes its files under /tmp and questions them with the identify
 * and file commands, so it needs both installed. Pixels are 0xAARRGGBB words, top row first.
 */
#include "gdi/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

namespace {

// The result is 40 bytes long whatever `size` says: that value only goes into the size field, so a
// test can claim 12 or 200 bytes that are not there. A negative height survives the cast as two's
// complement and marks a top-down image.
std::vector<uint8_t> Header(int32_t width, int32_t height, uint16_t bits, uint32_t compression = gdi::BI_RGB,
                            uint32_t used = 0, uint32_t size = 40) {
  std::vector<uint8_t> out(40, 0);
  // Copies in the host's byte order, which matches the format on a little-endian machine.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  put32(0, size);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  out[12] = 1;
  // The bit count is a 16-bit field; its low byte is enough for counts up to 255.
  out[14] = static_cast<uint8_t>(bits);
  put32(16, compression);
  // Entries in the colour table. The palette cases pass 2, so their table takes 8 bytes and the
  // rows start at byte 48.
  put32(32, used);
  return out;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DibTest, ReadsEachPixelLayout) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::vector<uint32_t> expected;  // top-down
    int32_t width;
  };
  // Bytes run blue, green, red, so 1, 2, 3 reads as 0xFF030201. In the 1-bit row 0xA0 starts with
  // the bits 1, 0, 1, highest first, which pick white, black, white. 0x7C00 has its five red bits
  // set, and these must widen to 255, not stop at 248.
  const Case cases[] = {
      // Bottom-up 32 bits: the first row in the block is the bottom one; the
      // fourth byte is reserved, so pixels are opaque.
      {"32 bottom-up", Cat(Header(1, 2, 32), {1, 2, 3, 0, 4, 5, 6, 0}), {0xFF060504, 0xFF030201}, 1},
      {"32 top-down", Cat(Header(1, -2, 32), {1, 2, 3, 0, 4, 5, 6, 0}), {0xFF030201, 0xFF060504}, 1},
      // 24 bits, rows padded to 4 bytes.
      {"24 padded", Cat(Header(1, 2, 24), {10, 20, 30, 0, 40, 50, 60, 0}), {0xFF3C3228, 0xFF1E140A}, 1},
      // 8 bits with a two-entry table: index 5 lies beyond it and reads black.
      {"8 palette", Cat(Header(2, 1, 8, gdi::BI_RGB, 2), {1, 2, 3, 0, 7, 8, 9, 0, 1, 5, 0, 0}),
       {0xFF090807, 0xFF000000}, 2},
      {"1 bit", Cat(Header(3, 1, 1, gdi::BI_RGB, 2), {0, 0, 0, 0, 255, 255, 255, 0, 0xA0, 0, 0, 0}),
       {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}, 3},
      // 16 bits 5-5-5: pure red; then bit fields 5-6-5: pure green.
      {"16 rgb", Cat(Header(1, 1, 16), {0x00, 0x7C, 0, 0}), {0xFFFF0000}, 1},
      {"16 fields", Cat(Header(1, 1, 16, gdi::BI_BITFIELDS), {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0, 0xE0, 0x07, 0, 0}),
       {0xFF00FF00}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<gdi::Bitmap> bitmap = gdi::ParseDib(c.block);
    // Leaves the test at the first block that does not parse, since the optional is read right
    // below.
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, c.width);
    EXPECT_EQ(bitmap->pixels, c.expected);
  }
}

TEST(DibTest, RefusesBlocksThatDoNotHoldWhatTheirHeaderSays) {
  const std::vector<uint8_t> pixel = {1, 2, 3, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
  };
  std::vector<uint8_t> shortHeader = Header(1, 1, 32);
  shortHeader.resize(39);
  // The sizes sit at the edges of the arithmetic. Two rows of two 32-bit pixels need 16 bytes and
  // get 15; INT32_MIN has no positive counterpart in 32 bits; 0x40000000 table entries of 4 bytes
  // make 2^32, which wraps to 0 in 32 bits; three masks need 12 bytes and get 4.
  const Case cases[] = {
      {"shorter than a header", shortHeader},
      {"core header", Cat(Header(1, 1, 32, gdi::BI_RGB, 0, 12), pixel)},
      {"header larger than block", Cat(Header(1, 1, 32, gdi::BI_RGB, 0, 200), pixel)},
      {"rows cut short", Cat(Header(2, 2, 32), {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 1, 2, 3})},
      {"zero width", Cat(Header(0, 1, 32), pixel)},
      {"zero height", Cat(Header(1, 0, 32), pixel)},
      {"most negative height", Cat(Header(1, INT32_MIN, 32), pixel)},
      {"huge", Cat(Header(0x7FFFFFFF, 0x7FFFFFFF, 32), pixel)},
      {"odd bit count", Cat(Header(1, 1, 7), pixel)},
      {"run-length rows", Cat(Header(1, 1, 8, 1), pixel)},
      {"colour table past the end", Cat(Header(1, 1, 8, gdi::BI_RGB, 0x40000000), pixel)},
      {"masks past the end", Cat(Header(1, 1, 32, gdi::BI_BITFIELDS), {0, 0, 0xFF, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(gdi::ParseDib(c.block));
  }
}

TEST(ImageTest, PngAndBmpRoundTrip) {
  std::optional<gdi::Bitmap> bitmap = gdi::Bitmap::Create(2, 1);
  ASSERT_TRUE(bitmap);
  // A half-transparent pixel must come back exactly. Passing it through premultiplied bytes would
  // show: 0x11 (17) at alpha 0x80 becomes 9, and 9 goes back to 18.
  bitmap->pixels = {0x80112233, 0x00000000};
  std::string clsid;
  for (const auto& encoder : gdi::ImageEncoders())
    if (encoder.mimeType == u"image/png") clsid = encoder.clsid;
  const std::optional<std::string> png = gdi::EncodeImage(*bitmap, clsid);
  ASSERT_TRUE(png);
  std::optional<gdi::Bitmap> back = gdi::DecodeImage({reinterpret_cast<const uint8_t*>(png->data()), png->size()});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, bitmap->pixels);
  // Half of a valid file has a good signature but lacks its end, and must give no bitmap instead
  // of a partly filled one.
  EXPECT_FALSE(gdi::DecodeImage({reinterpret_cast<const uint8_t*>(png->data()), png->size() / 2}));

  bitmap->pixels = {0xFF112233, 0xFF445566};
  // Picks the encoder by position, so this step depends on the order of the list. The pixels are
  // opaque because plain DIB rows bring no alpha back.
  const std::optional<std::string> bmp = gdi::EncodeImage(*bitmap, gdi::ImageEncoders()[0].clsid);
  ASSERT_TRUE(bmp);
  back = gdi::DecodeImage({reinterpret_cast<const uint8_t*>(bmp->data()), bmp->size()});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, bitmap->pixels);
  EXPECT_FALSE(gdi::EncodeImage(*bitmap, "no such encoder"));
  const uint8_t junk[] = {'G', 'I', 'F', '8'};
  EXPECT_FALSE(gdi::DecodeImage(junk));
}

// The first line a shell command prints.
std::string FirstLine(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    // fgets stops after the newline, or after 255 characters; the loop below strips the line end.
    // No output leaves the result empty.
    if (fgets(buffer, sizeof buffer, pipe) != nullptr) out = buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(ImageTest, JpegEncodesAtTheQualityAskedOrSeventyFive) {
  std::string clsid;
  for (const auto& encoder : gdi::ImageEncoders())
    if (encoder.mimeType == u"image/jpeg") clsid = encoder.clsid;
  ASSERT_FALSE(clsid.empty());
  std::optional<gdi::Bitmap> bitmap = gdi::Bitmap::Create(40, 30);
  ASSERT_TRUE(bitmap);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) bitmap->at(x, y) = (x < 20 ? 0x80C04020u : 0xFF2080E0u);
  char folder[] = "/tmp/gdi-jpeg-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // `reported` is at once the value identify must print, the file name and the trace label. 250
  // lies above the scale and must come out as 100.
  struct Case {
    std::optional<uint32_t> quality;
    const char* reported;
  } cases[] = {{std::nullopt, "75"}, {90, "90"}, {250, "100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    gdi::EncoderParameters parameters;
    parameters.quality = c.quality;
    // The default case passes no parameters at all, rather than an object with an empty quality.
    const std::optional<std::string> jpeg = gdi::EncodeImage(*bitmap, clsid, c.quality ? &parameters : nullptr);
    ASSERT_TRUE(jpeg);
    const std::string path = std::string(folder) + "/q" + c.reported + ".jpg";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(jpeg->data(), 1, jpeg->size(), file);
    fclose(file);
    // identify works the quality out from the quantisation tables in the file, so this judges the
    // written bytes without help from the gdi decoder.
    EXPECT_EQ(FirstLine("identify -format %Q " + path), c.reported);
    EXPECT_EQ(FirstLine("file -b --mime-type " + path), "image/jpeg");
    // Alpha is dropped: the colours come back opaque, near what was written.
    std::optional<gdi::Bitmap> back = gdi::DecodeImage({reinterpret_cast<const uint8_t*>(jpeg->data()), jpeg->size()});
    ASSERT_TRUE(back);
    // Columns 5 and 35 lie well away from the colour edge at x = 20. JPEG may mix colours across a
    // 16-pixel block, here columns 16 to 31, so samples nearer the edge could miss the tolerance.
    for (auto [x, expected] : {std::pair{5, 0xFFC04020u}, std::pair{35, 0xFF2080E0u}}) {
      const uint32_t got = back->at(x, 15);
      EXPECT_EQ(got >> 24, 0xFFu);
      for (int shift = 0; shift < 24; shift += 8)
        EXPECT_NEAR(int((got >> shift) & 0xFF), int((expected >> shift) & 0xFF), 12) << "x " << x;
    }
    std::remove(path.c_str());
  }
  // rmdir removes only an empty folder, which is why each pass deletes its file first.
  rmdir(folder);
  gdi::Bitmap empty;
  EXPECT_FALSE(gdi::EncodeImage(empty, clsid));
}

TEST(ComposeTest, PaintsWithAlphaOverTheBackground) {
  std::optional<gdi::Bitmap> bitmap = gdi::Bitmap::Create(3, 1);
  ASSERT_TRUE(bitmap);
  bitmap->pixels = {0x00123456, 0xFF102030, 0x80FFFFFF};
  const std::optional<gdi::Bitmap> composed = gdi::ComposeOverColor(*bitmap, 245, 246, 247);
  ASSERT_TRUE(composed);
  // 245, 246, 247 is F5F6F7: the colour stored under alpha 0 must not show through.
  EXPECT_EQ(composed->pixels[0], 0xFFF5F6F7u);
  EXPECT_EQ(composed->pixels[1], 0xFF102030u);
  // Half white over the background: about halfway between, each channel.
  const uint32_t mixed = composed->pixels[2];
  EXPECT_NEAR(static_cast<int>((mixed >> 16) & 0xFF), (255 + 245) / 2, 2);
  EXPECT_NEAR(static_cast<int>(mixed & 0xFF), (255 + 247) / 2, 2);
  EXPECT_EQ(mixed >> 24, 0xFFu);
}

TEST(DibTest, DeviceBitmapReadsBackAsItsDib) {
  std::optional<gdi::Bitmap> bitmap = gdi::Bitmap::Create(2, 2);
  ASSERT_TRUE(bitmap);
  bitmap->pixels = {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C};
  const std::string dib = gdi::MakeDib(*bitmap);
  // A 40-byte header and four 4-byte pixels: the block has no file header and no colour table, so
  // ParseDib can take it as it is.
  EXPECT_EQ(dib.size(), 40u + 16u);
  const std::optional<gdi::Bitmap> back = gdi::ParseDib({reinterpret_cast<const uint8_t*>(dib.data()), dib.size()});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, bitmap->pixels);
}

}  // namespace
