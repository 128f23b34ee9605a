/*
 * Exercises the clipboard exchange from both ends: regions copied out, pictures pasted in, and
 * file names taken from drops or from the clipboard. Small builders produce raw blocks byte by
 * byte, so the expected layout is spelled out here and not borrowed from the code under test. The
 * fixture gives each test its own runtime folder, and Put fills the clipboard before a lookup
 * reads it. Most checks run over case tables, where a refused or absent format must leave a
 * defined result. A null data object sends the lookups to the clipboard.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "FakeDataObject.h"
#include "VoravadiClipboard.h"
#include "win/Text.h"

namespace {

// The span borrows the string's storage, so the string must outlive the call that reads it.
std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Least significant byte first: 0x11223344 becomes 44 33 22 11. Signed values arrive converted to
// unsigned, so a height of -2 is written as FE FF FF FF.
std::string Le32(uint32_t v) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift & 0xFF));
  return out;
}

// Four 32-bit fields and 512 zero bytes make 528 bytes, after which the pixel rows follow
// directly.
std::string Header(int32_t left, int32_t top, int32_t width, int32_t height) {
  return Le32(left) + Le32(top) + Le32(width) + Le32(height) + std::string(512, '\0');
}

// Low byte first and no terminator. Cases that need a closing NUL append two zero bytes
// themselves.
std::string Utf16Bytes(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// Page pixels with every channel, alpha included, telling its place.
uint32_t PagePixel(int x, int y) {
  // At (30, 40) the bytes from low to high are 30, 40, 250 (30*7+40) and 240 (15600 & 0xFF),
  // giving 0xF0FA281E. A shifted, transposed or alpha-stripped copy therefore differs.
  return uint32_t(x & 0xFF) | uint32_t(y & 0xFF) << 8 | uint32_t((x * 7 + y) & 0xFF) << 16 |
         uint32_t((x * y * 13) & 0xFF) << 24;
}

// Isolates a test's clipboard state: the runtime directory points at a new folder before any
// clipboard call, and the busy setting starts at 0 even if an earlier test stopped before
// resetting it.
class ClipboardExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/deskpane-clip-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    win::SetClipboardBusyForTesting(0);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Replaces the clipboard's contents as another program would.
  void Put(const std::vector<std::pair<uint16_t, std::string>>& formats) {
    // ASSERT macros return without a value, which is why this helper is void. The emptying step
    // drops the formats of the previous case, so a table row sees just what it lists.
    ASSERT_TRUE(win::OpenClipboard());
    ASSERT_TRUE(win::EmptyClipboard());
    for (const auto& [format, block] : formats) ASSERT_TRUE(win::SetClipboardData(format, block));
    ASSERT_TRUE(win::CloseClipboard());
  }
  uint16_t Private() { return win::RegisterClipboardFormat("FenVoravadi"); }

  std::string WritePng(const std::string& name, const gdi::Bitmap& bitmap) {
    const std::string path = folder_ + "/" + name;
    std::optional<std::string> png = gdi::EncodeImage(bitmap, gdi::ImageEncoders()[1].clsid);
    // EXPECT is used because ASSERT cannot return from a function with a result. If encoding
    // fails, an empty file is written and the path is still returned.
    EXPECT_TRUE(png.has_value());
    std::ofstream(path, std::ios::binary) << png.value_or("");
    return path;
  }

  std::string folder_;
};

// Compares the copied block with one packed independently by Python, then pastes it back and
// checks position and pixels.
TEST_F(ClipboardExchangeTest, CopiedRegionIsThePythonBuiltBlockAndPastesBackInPlace) {
  gdi::Bitmap page = *gdi::Bitmap::Create(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) page.at(x, y) = PagePixel(x, y);
  // The numbers are left, top, width and height, the same order as the header fields. The region
  // lies wholly inside the 64 x 64 page.
  ASSERT_TRUE(CopyRegionToClipboard(nullptr, page, 30, 40, 10, 5));

  ASSERT_TRUE(win::OpenClipboard());
  const std::optional<std::string> block = win::GetClipboardData(Private());
  EXPECT_TRUE(win::IsClipboardFormatAvailable(win::CF_BITMAP)) << "other programs get a bitmap";
  ASSERT_TRUE(win::CloseClipboard());
  ASSERT_TRUE(block.has_value());
  // 528 header bytes plus 10 * 5 pixels of 4 bytes: 528 + 200 = 728.
  ASSERT_EQ(block->size(), 728u);

  // '<iiii' packs the four fields little-endian without padding, and px emits PagePixel's bytes
  // from low to high. Rows run top to bottom. The result is printed as hex, so it passes through
  // the pipe as plain text.
  const char* script =
      "python3 -c \"import struct,sys\n"
      "px=lambda x,y: bytes([x&255, y&255, (x*7+y)&255, (x*y*13)&255])\n"
      "b=struct.pack('<iiii',30,40,10,5)+bytes(512)+b''.join(px(x,y) for y in range(40,45) for x in range(30,40))\n"
      "sys.stdout.write(b.hex())\"";
  FILE* pipe = popen(script, "r");
  ASSERT_NE(pipe, nullptr);
  std::string hex;
  char chunk[512];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) hex.append(chunk, n);
  // pclose yields the shell's exit status, so a missing python3 or a failing script stops the test
  // here and not in a confusing block comparison.
  ASSERT_EQ(pclose(pipe), 0);
  std::string expected;
  // Two hex digits make one byte: the leading "1e" becomes 30, the low byte of left.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) expected.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  EXPECT_EQ(*block, expected);

  // The private block carries its own position, which takes precedence: the paste lands at (30,
  // 40), not at this point.
  const win::POINT ignored{3, 4};
  std::optional<PastedPicture> pasted = ReadPastePicture(nullptr, &ignored);
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(pasted->x, 30);
  EXPECT_EQ(pasted->y, 40);
  ASSERT_EQ(pasted->picture->GetWidth(), 10u);
  ASSERT_EQ(pasted->picture->GetHeight(), 5u);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(pasted->picture->Pixels().at(x, y), PagePixel(30 + x, 40 + y)) << x << "," << y;
  // This path lies outside folder_, so TearDown does not remove the picture.
  pasted->picture->Save(u"/tmp/deskpane-clipboard-paste.png", gdi::ImageEncoders()[1].clsid);
}

// Checks that a block yields a bitmap just when its sides are positive and its bytes cover the
// rows, and that the header fields are reported even for a refused block, provided all 528 header
// bytes are present.
TEST_F(ClipboardExchangeTest, PrivateBlockIsReadOnlyWhenItsHeaderFitsIt) {
  // 528 + 2 * 2 * 4 = 544 bytes, exactly enough. The second case drops one byte, leaving 543, and
  // must be refused.
  const std::string twoByTwo = Header(5, 6, 2, 2) + Le32(0x11223344) + Le32(0x80FF0000) + Le32(0) + Le32(0xFFFFFFFF);
  struct Case {
    const char* name;
    std::string block;
    bool bitmap;
    int32_t headerWidth;  // -7: header left untouched
    int32_t headerLeft;
  } cases[] = {
      {"whole 2x2", twoByTwo, true, 2, 5},
      {"one byte short of its rows", twoByTwo.substr(0, twoByTwo.size() - 1), false, 2, 5},
      {"shorter than the header", std::string(527, '\0'), false, -7, 0},
      {"width 0", Header(5, 6, 0, 2) + std::string(64, 'x'), false, 0, 5},
      {"negative height", Header(5, 6, 2, -2) + std::string(64, 'x'), false, 2, 5},
      {"65536 x 65536 in 600 bytes", Header(1, 0, 65536, 65536) + std::string(72, 'x'), false, 65536, 1},
      {"sides whose product overflows", Header(1, 0, 0x7FFFFFFF, 0x7FFFFFFF), false, 0x7FFFFFFF, 1},
      {"more pixels than a bitmap holds", Header(1, 0, 8193, 8193) + std::string(64, 'x'), false, 8193, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoravadiClipHeader header;
    // A value none of the blocks contains, so finding it afterwards proves that the header was not
    // written. The 527-byte case relies on this.
    header.width = -7;
    std::unique_ptr<Gdiplus::Bitmap> bitmap(ReadVoravadiBlock(Bytes(c.block), &header));
    EXPECT_EQ(bitmap != nullptr, c.bitmap);
    // For 65536 x 65536 the pixel count is 2^32, which wraps to 0 in 32 bits and would seem to fit
    // in 600 bytes. The sides must still come back as they were stored.
    EXPECT_EQ(header.width, c.headerWidth);
    EXPECT_EQ(header.left, c.headerLeft);
  }
  // The header pointer is optional: null skips the report and the pixels are still read, alpha 0
  // and 0x80 included.
  std::unique_ptr<Gdiplus::Bitmap> bitmap(ReadVoravadiBlock(Bytes(twoByTwo), nullptr));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Pixels().pixels, (std::vector<uint32_t>{0x11223344, 0x80FF0000, 0, 0xFFFFFFFF}));
}

// Without a usable private block the paste takes a foreign bitmap or the first listed file, placed
// at the caller's point, or at (20, 20) when none is given.
TEST_F(ClipboardExchangeTest, PasteFallsBackToAForeignBitmapThenToTheFirstFile) {
  gdi::Bitmap foreign = *gdi::Bitmap::Create(3, 2);
  for (uint32_t& p : foreign.pixels) p = 0xFF102030;
  // The widths differ on purpose: 3 means the foreign bitmap, 4 the first file and 6 the second,
  // so the width alone shows which source was used.
  gdi::Bitmap first = *gdi::Bitmap::Create(4, 4), second = *gdi::Bitmap::Create(6, 6);
  const std::string firstPath = WritePng("first.png", first), secondPath = WritePng("second.png", second);
  const std::string files = win::MakeDropFiles({win::Utf8ToUtf16(firstPath), win::Utf8ToUtf16(secondPath)});
  const win::POINT at{7, 9};
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, std::string>> formats;
    const win::POINT* at;
    int width;  // 0: nothing pasted
    int x, y;
  } cases[] = {
      {"width-0 block, foreign bitmap, no point", {{Private(), Header(30, 40, 0, 5)}, {win::CF_BITMAP, gdi::MakeDib(foreign)}}, nullptr, 3, 20, 20},
      {"foreign bitmap at the given point", {{win::CF_BITMAP, gdi::MakeDib(foreign)}}, &at, 3, 7, 9},
      {"refused block, foreign bitmap", {{Private(), Header(0, 0, 65536, 65536) + std::string(72, 'x')}, {win::CF_BITMAP, gdi::MakeDib(foreign)}}, nullptr, 3, 20, 20},
      {"two files: the first", {{win::CF_HDROP, files}}, nullptr, 4, 20, 20},
      {"a file that is no picture", {{win::CF_HDROP, win::MakeDropFiles({u"/nonexistent/x.png"})}}, nullptr, 0, 0, 0},
      {"empty clipboard", {}, nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.formats);
    std::optional<PastedPicture> pasted = ReadPastePicture(nullptr, c.at);
    ASSERT_EQ(pasted.has_value(), c.width != 0);
    // The remaining checks dereference the result, so cases that paste nothing end here.
    if (!pasted) continue;
    EXPECT_EQ(int(pasted->picture->GetWidth()), c.width);
    EXPECT_EQ(pasted->x, c.x);
    EXPECT_EQ(pasted->y, c.y);
  }
}

// Covers the file list, the fallback to a format whose name begins with "FileNameW", and the
// untouched output when neither gives a path.
TEST_F(ClipboardExchangeTest, DropFirstFileFromHdropOrTheShellsNameFormat) {
  const uint16_t fileName = win::RegisterClipboardFormat("FileNameW");
  // Shares the prefix "FileNameW" but is a different format, which shows that names are matched by
  // their beginning and that the order of the entries decides.
  const uint16_t other = win::RegisterClipboardFormat("FileNameWx other");
  const std::string twoFiles = win::MakeDropFiles({u"/p/a.png", u"/p/b.png"});
  struct Case {
    const char* name;
    std::vector<FakeDataObject::Entry> entries;
    bool found;
    std::u16string path;
  } cases[] = {
      {"two files: the first", {{win::CF_HDROP, twoFiles}}, true, u"/p/a.png"},
      {"only the shell's name format", {{fileName, Utf16Bytes(u"/q/c.bmp") + std::string(2, '\0')}}, true, u"/q/c.bmp"},
      {"a list without files falls to the name", {{win::CF_HDROP, win::MakeDropFiles({})}, {fileName, Utf16Bytes(u"/q/d")}}, true, u"/q/d"},
      {"name without its NUL, odd length", {{fileName, Utf16Bytes(u"/q/e") + "x"}}, true, u"/q/e"},
      {"the first name match wins", {{other, Utf16Bytes(u"/o")}, {fileName, Utf16Bytes(u"/q/f")}}, true, u"/o"},
      {"an unavailable match is passed over", {{other, Utf16Bytes(u"/o"), false}, {fileName, Utf16Bytes(u"/q/g")}}, true, u"/q/g"},
      {"nothing offered", {{win::CF_BITMAP, "dib"}}, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataObject data;
    data.entries = c.entries;
    // A preset value shows that a failed lookup leaves the caller's string alone and does not
    // clear it.
    std::u16string path = u"unchanged";
    EXPECT_EQ(GetDropFirstFile(&data, path), c.found);
    EXPECT_EQ(path, c.found ? c.path : u"unchanged");
  }
  FakeDataObject names;
  // The offered format is "FileNameW", so the search for "FileName" succeeds as a prefix while
  // "filename" fails on case.
  names.entries = {{fileName, Utf16Bytes(u"n")}};
  std::u16string text;
  EXPECT_FALSE(GetDataFormatText(&names, u"filename", text)) << "names compare with case";
  EXPECT_TRUE(GetDataFormatText(&names, u"FileName", text));
  EXPECT_EQ(text, u"n");
  // The null object redirects this lookup to the clipboard, which nothing in this test has filled.
  EXPECT_EQ(FindDataFormatById(nullptr, win::CF_HDROP), nullptr);
}

// Repeats the lookups with a null data object, so they must open the clipboard, and also covers
// the clipboard being unavailable.
TEST_F(ClipboardExchangeTest, WithoutADataObjectTheLookupsReadTheClipboard) {
  const uint16_t fileName = win::RegisterClipboardFormat("FileNameW");
  const uint16_t longer = win::RegisterClipboardFormat("FileNameWide extra");
  // Read back as the caller gets it: a block it frees.
  auto taken = [](win::HGLOBAL memory) -> std::optional<std::string> {
    size_t size = 0;
    // The bytes are copied before the handle is freed. A lookup that found nothing passes through
    // the same steps and ends as nullopt.
    std::unique_ptr<uint8_t[]> bytes = CopyGlobalBlock(memory, &size);
    win::GlobalFree(memory);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes.get()), size);
  };
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, std::string>> clipboard;
    int busy;
    std::optional<std::string> hdrop;
    std::optional<std::string> named;  // the first whose name begins "FileNameW"
    bool dropFile;
  } cases[] = {
      {"a file list and a name", {{win::CF_HDROP, win::MakeDropFiles({u"/c/a.png"})}, {fileName, Utf16Bytes(u"/c/n")}},
       0, win::MakeDropFiles({u"/c/a.png"}), Utf16Bytes(u"/c/n"), true},
      {"the lower-numbered of two matching names", {{longer, "L"}, {fileName, "F"}}, 0, std::nullopt, "F", false},
      {"the bitmap made from a DIB", {{win::CF_DIB, "dib"}}, 0, std::nullopt, std::nullopt, false},
      {"an empty clipboard", {}, 0, std::nullopt, std::nullopt, false},
      {"a busy clipboard", {{win::CF_HDROP, win::MakeDropFiles({u"/c/b.png"})}}, 1000, std::nullopt, std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.clipboard);
    // Set after Put, which has to open the clipboard itself, and reset at the end of the pass so
    // that the next Put succeeds.
    win::SetClipboardBusyForTesting(c.busy);
    EXPECT_EQ(taken(FindDataFormatById(nullptr, win::CF_HDROP)), c.hdrop);
    EXPECT_EQ(taken(FindDataFormatByName(nullptr, u"FileNameW")), c.named);
    std::u16string path;
    EXPECT_EQ(GetDropFirstFile(nullptr, path), c.dropFile);
    if (c.dropFile) {
      EXPECT_EQ(path, u"/c/a.png");
    }
    if (c.busy == 0 && !c.clipboard.empty() && c.clipboard.front().first == win::CF_DIB) {
      // Only a DIB was stored, yet asking for CF_BITMAP returns the same bytes.
      EXPECT_EQ(taken(FindDataFormatById(nullptr, win::CF_BITMAP)), std::optional<std::string>("dib"));
    }
    win::SetClipboardBusyForTesting(0);
  }
  // The closing NUL is two bytes of the block but must not appear in the returned text.
  Put({{fileName, Utf16Bytes(u"/t/x.gif") + std::string(2, '\0')}});
  std::u16string text;
  EXPECT_TRUE(GetDataFormatText(nullptr, u"FileNameW", text));
  EXPECT_EQ(text, u"/t/x.gif");
}

// Runs the helper functions through a full write, close, reopen and read cycle, once with a
// readable block and once with one of width 0.
TEST_F(ClipboardExchangeTest, HelperCallsForwardToTheExchange) {
  namespace helper = VoravadiClipboardHelper;
  const std::string twoByTwo = Header(5, 6, 2, 2) + Le32(0x11223344) + Le32(0x80FF0000) + Le32(0) + Le32(0xFFFFFFFF);
  const std::string empty = Header(7, 8, 0, 2) + std::string(16, 'x');
  for (const std::string* block : {&twoByTwo, &empty}) {
    std::unique_ptr<ClipboardSession> session = helper::OpenClipboard(nullptr);
    ASSERT_TRUE(session->IsOpen());
    ASSERT_TRUE(win::EmptyClipboard());
    helper::SetClipboardBlock(kVoravadiClipFormat, block->data(), block->size());
    // Takes the session by reference and resets it, so the caller's pointer is null afterwards.
    helper::CloseClipboard(session);
    EXPECT_EQ(session, nullptr);

    // This session is not closed by hand. It is destroyed when the pass ends, and the next open,
    // here or in Put, needs the clipboard released by then.
    session = helper::OpenClipboard(nullptr);
    int32_t left = -1, top = -1;
    std::unique_ptr<Gdiplus::Bitmap> bitmap(helper::GetVoravadiBitmap(&left, &top));
    if (block == &twoByTwo) {
      ASSERT_NE(bitmap, nullptr);
      EXPECT_EQ(left, 5);
      EXPECT_EQ(top, 6);
      EXPECT_EQ(bitmap->Pixels().pixels, (std::vector<uint32_t>{0x11223344, 0x80FF0000, 0, 0xFFFFFFFF}));
    } else {
      EXPECT_EQ(bitmap, nullptr) << "width 0";
      // Unlike ReadVoravadiBlock, which reports the header of a refused block, the helper leaves
      // the outputs as they were when there is no bitmap.
      EXPECT_EQ(left, -1);
    }
    EXPECT_EQ(helper::GetClipboardBitmap(), std::nullopt);
    std::u16string path;
    EXPECT_FALSE(helper::GetClipboardFirstFile(path));
  }
  Put({{win::CF_HDROP, win::MakeDropFiles({u"/p/a.png", u"/p/b.png"})}, {win::CF_BITMAP, "dib"}});
  std::unique_ptr<ClipboardSession> session = helper::OpenClipboard(nullptr);
  std::u16string path;
  EXPECT_TRUE(helper::GetClipboardFirstFile(path));
  EXPECT_EQ(path, u"/p/a.png");
  // The stored bytes come back undecoded, so "dib" need not be a real picture.
  EXPECT_EQ(helper::GetClipboardBitmap(), std::optional<std::string>("dib"));
  helper::CloseClipboard(session);

  FakeDataObject data;
  data.entries = {{win::RegisterClipboardFormat("FileNameW"), Utf16Bytes(u"/q/c.bmp")}};
  EXPECT_TRUE(helper::GetDropFirstFile(&data, path));
  EXPECT_EQ(path, u"/q/c.bmp");
}

}  // namespace
